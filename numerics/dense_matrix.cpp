// Dense matrix arguments and the data-stack scratch of the numerical
// builtins (see dense_matrix.h).

#include "numerics/dense_matrix.h"

#include <cstring>
#include <limits>

namespace zem {

namespace {

thread_local ScratchScope* tCurrentScope = nullptr;

// Words kept free between the top of the stack and the scratch, so that
// the small pushes a builtin makes (scalars, descriptors' data) never reach
// the scratch even where a caller forgets to ask checkPushRoom.
constexpr int64_t kPushReserve = 256;

}  // namespace

ScratchScope::ScratchScope(EngineContext* ctx) : ctx_(ctx), outer_(tCurrentScope) {
    // An enclosing scope of the same engine keeps what it has lent; this
    // one lends the words below them.
    base_ = ctx->dataCapacity;
    for (ScratchScope* s = outer_; s != nullptr; s = s->outer_) {
        if (s->ctx_ == ctx) {
            base_ = s->base_ - s->used_;
            break;
        }
    }
    tCurrentScope = this;
}

ScratchScope::~ScratchScope() { tCurrentScope = outer_; }

ScratchScope* ScratchScope::current() { return tCurrentScope; }

int64_t ScratchScope::lentWords() const { return ctx_->dataCapacity - (base_ - used_); }

void* ScratchScope::take(int64_t words) {
    if (words <= 0) words = 1;
    const int64_t room = base_ - used_ - ctx_->dataTop - kPushReserve;
    if (words > room) return nullptr;
    used_ += words;
    if (used_ > lowest_) lowest_ = used_;
    return ctx_->dataBase + (base_ - used_);
}

void ScratchScope::give(void* p, int64_t words) {
    if (words <= 0) words = 1;
    if (static_cast<Word*>(p) == ctx_->dataBase + (base_ - used_)) used_ -= words;
}

bool ScratchScope::findOwner(const void* p, ScratchScope** owner) {
    const Word* w = static_cast<const Word*>(p);
    // Innermost first: the live blocks of an enclosing scope lie above the
    // base of every scope opened inside it.
    for (ScratchScope* s = tCurrentScope; s != nullptr; s = s->outer_) {
        const Word* top = s->ctx_->dataBase + s->base_;
        if (w < top && w >= top - s->lowest_) {
            *owner = s;
            return true;
        }
    }
    return false;
}

int checkPushRoom(EngineContext* ctx, int64_t words) {
    const ScratchScope* s = ScratchScope::current();
    const int64_t lent = s != nullptr && s->context() == ctx ? s->lentWords() : 0;
    if (words < 0 || words > freeDataWords(ctx) - lent) return kErrDataOverflow;
    return 0;
}

int checkRoom(EngineContext* ctx, int64_t a, int64_t b, int64_t* out) {
    if (a < 0 || b < 0) return kErrDataOverflow;
    if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) return kErrDataOverflow;
    const int64_t p = a * b;
    if (p > freeDataWords(ctx)) return kErrDataOverflow;
    if (out != nullptr) *out = p;
    return 0;
}

int readDenseMatrix(EngineContext* ctx, int64_t depth, DenseMatrix* out, int wrongType) {
    int64_t rows = 0;
    int64_t cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    // Only plain double matrices: typed values (char, logical, integer,
    // single, N-D) and containers are refused rather than converted.
    if (getDoubleMatrix(ctx, depth, &rows, &cols, &re, &im) != 0) return wrongType;
    out->init(rows, cols, im != nullptr);
    const std::size_t count = std::size_t(rows * cols);
    if (count > 0) {
        std::memcpy(out->re.data(), re, count * sizeof(double));
        if (im != nullptr) std::memcpy(out->im.data(), im, count * sizeof(double));
    }
    return 0;
}

int pushDenseMatrix(EngineContext* ctx, const DenseMatrix& a) {
    double* re = nullptr;
    double* im = nullptr;
    if (a.empty() && (a.m != 0 || a.n != 0)) {
        if (int rc = checkPushRoom(ctx, 8)) return rc;
        const int64_t dims[2] = {a.m, a.n};
        void* payload = nullptr;
        return pushTypedArray(ctx, kKindNumeric, a.cx ? kCodeComplexDouble : kCodeDouble, 2, dims,
                              &payload);
    }
    int64_t words = 0;
    if (int rc = checkRoom(ctx, a.m, a.n, &words)) return rc;
    if (int rc = checkPushRoom(ctx, a.cx ? 2 * words : words)) return rc;
    if (int rc = pushNewMatrix(ctx, a.m, a.n, &re, a.cx ? &im : nullptr)) return rc;
    const std::size_t count = std::size_t(words);
    if (count > 0) {
        std::memcpy(re, a.re.data(), count * sizeof(double));
        if (a.cx) std::memcpy(im, a.im.data(), count * sizeof(double));
    }
    return 0;
}

int replaceArgsWith(EngineContext* ctx, int64_t nargin,
                    std::initializer_list<const DenseMatrix*> outs) {
    dropValues(ctx, 0, nargin);
    const DenseMatrix* const* list = outs.begin();
    for (std::size_t k = outs.size(); k-- > 0;) {
        if (int rc = pushDenseMatrix(ctx, *list[k])) return rc;
    }
    return 0;
}

}  // namespace zem
