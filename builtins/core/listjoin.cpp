// Joining lists and cell arrays, prepending values to a list, and the
// complex and imag builtins.

#include <cstdint>
#include <cstring>

#include "builtins/core/arith_util.h"
#include "builtins/core/core.h"

namespace zem {

namespace {

using arith::isDoubleMatrix;
using arith::isListValue;
using arith::isTypedValue;
using arith::typedCount;

// Joins lists by rewriting descriptors: the data of neighbouring stack values are already
// contiguous, so one descriptor covering them all is enough. Cell arrays must first lose the dims
// record at the start of their data, or it would end up among the joined elements. The
// complex-number builtins here are separate from that; one combines two real arrays and the other
// extracts the imaginary part in place.
bool isListOrCellDescriptor(const Word* d) {
    return isListValue(d) && (d[2] == kListPlain || d[2] == kListCell);
}

// The top n values, all lists (cell arrays already converted), become one
// list: their data lie one after the other already.
void mergeTopLists(EngineContext* ctx, int64_t n) {
    // Summed while the n descriptors still exist. Lists of 4, 0 and 6 words become one of 10.
    const int64_t words = dataWordsOfTop(ctx, n);
    // A descriptor takes three words. The deepest of the n remains and is rewritten, and dataTop
    // stays as it is.
    ctx->descriptorTop -= 3 * (n - 1);
    Word* d = descriptorAt(ctx, 0);
    d[0] = kFlagList;
    d[1] = words;
    d[2] = kListPlain;
}

// Converts every cell array among the top n values into a list, in place.
void convertCellsAmongTop(EngineContext* ctx, int64_t n) {
    for (int64_t depth = 0; depth < n; ++depth) {
        if (descriptorAt(ctx, depth)[2] != kListCell) continue;
        // The conversion shortens the data stack and so works only on the top value. Rolling by 1
        // brings the cell array up, and rolling by depth puts it back in its place.
        if (depth > 0) rollValues(ctx, depth + 1, 1);
        convertCellArrayToList(ctx);
        if (depth > 0) rollValues(ctx, depth + 1, depth);
    }
}

}  // namespace

void convertCellArrayToList(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    Word* data = valueData(ctx, 0);
    // If data[1] is 2, the record takes 6 words, and a value of 10 words keeps 4.
    int64_t size = data[1] + 4;  // the dims record
    if (size > d[1]) size = d[1];
    const int64_t rest = d[1] - size;
    if (rest > 0) std::memmove(data, data + size, size_t(rest) * 8);
    d[1] = rest;
    d[2] = kListPlain;
    // Correct only for the top value, since nothing lies above the removed words.
    ctx->dataTop -= size;
}

int join(EngineContext* ctx, int64_t nargin) {
    if (nargin < 0 || nargin > ctx->descriptorTop / 3) return kErrIllegal;
    if (nargin == 0) return pushEmptyList(ctx);
    // Types are checked for all arguments before the first conversion, so a refused call leaves
    // the stack as it was.
    for (int64_t depth = 0; depth < nargin; ++depth) {
        if (!isListOrCellDescriptor(descriptorAt(ctx, depth))) return kErrWrongType47;
    }
    convertCellsAmongTop(ctx, nargin);
    mergeTopLists(ctx, nargin);
    return 0;
}

int prependtolist(EngineContext* ctx, int64_t n) {
    if (n < 1 || n > ctx->descriptorTop / 3) return kErrIllegal;
    // L below x(1) .. x(n-1), which become the list P; then L back on top.
    rollValues(ctx, n, n - 1);
    // With n = 1 there is nothing to prepend and the packed list has no elements, so the result is
    // L's elements alone.
    if (int rc = packList(ctx, n - 1, 0, nullptr, 0)) return rc;
    rollValues(ctx, 2, 1);
    // L is tested only now, so on this error the values are already rearranged and packed.
    if (!isListOrCellDescriptor(descriptorAt(ctx, 0)) ||
        !isListOrCellDescriptor(descriptorAt(ctx, 1))) {
        return kErrWrongType47;
    }
    convertCellsAmongTop(ctx, 2);
    mergeTopLists(ctx, 2);
    return 0;
}

int complex(EngineContext* ctx) {
    if (ctx->descriptorTop < 6) return kErrIllegal;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t n = 0;
    double* re[2];
    uint8_t nonScalar[2];
    if (int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &n, re, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nonScalar)) {
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    double* outRe = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewArray(ctx, ndims, dims, &outRe, &outIm)) return rc;
    // A step of 0 makes a scalar serve every element: for [1 2 3] and 4 the imaginary parts are 4,
    // 4, 4.
    const int64_t sa = nonScalar[0] ? 1 : 0;
    const int64_t sb = nonScalar[1] ? 1 : 0;
    for (int64_t i = 0; i < n; ++i) {
        outRe[i] = re[0][i * sa];
        outIm[i] = re[1][i * sb];
    }
    dropValues(ctx, 1, 2);
    return 0;
}

int imag(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrWrongType47;
    Word* d = descriptorAt(ctx, 0);
    if (isDoubleMatrix(d)) {
        Word* data = valueData(ctx, 0);
        if (d[0] & kFlagComplex) {
            // The imaginary parts follow all the real ones. With 3 elements the value has 6 words;
            // the last 3 move to the front and dataTop falls by 3.
            const int64_t half = d[1] / 2;
            if (half > 0) std::memmove(data, data + half, size_t(half) * 8);
            d[0] &= ~Word(kFlagComplex);
            ctx->dataTop -= d[1] - half;
            d[1] = half;
        } else if (d[1] > 0) {
            std::memset(data, 0, size_t(d[1]) * 8);  // +0.0 in every element
        }
        return 0;
    }
    // At least two words are needed before the class code and the number of dims can be read.
    if (!isTypedValue(d) || d[2] != kKindNumeric || d[1] < 2) return kErrWrongType47;
    Word* p = valueData(ctx, 0);
    const int64_t count = typedCount(p);
    // The elements follow the two header words and the dims, so with 3 dims they start at word 5.
    double* elements = reinterpret_cast<double*>(p + 2 + p[1]);
    if (p[0] == kCodeComplexDouble) {
        // The imaginary parts replace the real ones first, and the value is then cut down to its
        // real part.
        if (count > 0) std::memmove(elements, elements + count, size_t(count) * 8);
        return makeTopReal(ctx);
    }
    if (p[0] == kCodeDouble) {
        if (count > 0) std::memset(elements, 0, size_t(count) * 8);
        return 0;
    }
    return kErrWrongType47;
}

}  // namespace zem
