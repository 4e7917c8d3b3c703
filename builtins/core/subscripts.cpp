// Conversions between linear indices and subscripts.

#include "builtins/core/subscripts.h"

#include <cmath>

namespace zem {

namespace {

constexpr int64_t kMaxSubscripts = 16;
constexpr double kLimit = 4611686018427387904.0;  // 2^62

// A size or index entry truncated toward zero, kept within +-2^62 so that
// the arithmetic on it cannot overflow; NaN counts as 0.
int64_t truncated(double x) {
    if (std::isnan(x)) return 0;
    if (x >= kLimit) return int64_t(1) << 62;
    if (x <= -kLimit) return -(int64_t(1) << 62);
    return int64_t(x);
}

// The size vector at depth: its entries (a single entry m meaning m-by-m),
// and their number. 46 when it is not a double matrix.
int readSizeVector(EngineContext* ctx, int64_t depth, double** outEntries, int64_t* outCount,
                   bool* outSquare) {
    int64_t rows = 0;
    int64_t columns = 0;
    double* x = nullptr;
    if (getDoubleMatrix(ctx, depth, &rows, &columns, &x, nullptr) != 0) return kErrWrongType;
    *outEntries = x;
    *outCount = rows * columns;
    *outSquare = rows * columns == 1;
    if (*outSquare) *outCount = 2;
    return 0;
}

}  // namespace

int sub2ind(EngineContext* ctx, int64_t n) {
    if (int rc = checkArgSignature(ctx, n, nullptr)) return rc;
    if (n < 2) return kErrTooFewArgin;
    if (n > kMaxSubscripts + 1) return kErrTooManyArgin;
    double* entries = nullptr;
    int64_t sizes = 0;
    bool square = false;
    if (int rc = readSizeVector(ctx, n - 1, &entries, &sizes, &square)) return rc;
    if (n == 2) {
        // A single subscript is the linear index.
        dropValues(ctx, 1, 1);
        return 0;
    }
    const int64_t k = n - 1;
    if (k < sizes) return kErrTooFewArgin;
    double d[kMaxSubscripts];
    for (int64_t i = 0; i < k; ++i) {
        const double e = square ? entries[0] : i < sizes ? entries[i] : 1.0;
        d[i] = double(truncated(e));
    }

    int64_t ndims = 0;
    int64_t dims[kMaxSubscripts];
    int64_t count = 0;
    double* re[kMaxSubscripts];
    uint8_t nonScalar[kMaxSubscripts];
    int rc = getElementwiseArgs(ctx, k, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nonScalar);
    if (rc != 0) return rc;
    double* out = nullptr;
    if (int rc2 = pushNewArray(ctx, ndims, dims, &out, nullptr)) return rc2;
    for (int64_t e = 0; e < count && out != nullptr; ++e) {
        double s[kMaxSubscripts];
        for (int64_t i = 0; i < k; ++i) {
            s[i] = double(truncated(re[i][nonScalar[i] ? e : 0])) - 1.0;
        }
        // Pages: the third and higher subscripts, the slowest last.
        double page = 0.0;
        for (int64_t i = k - 1; i >= 2; --i) page = s[i] + (i + 1 < k ? d[i] * page : 0.0);
        out[e] = (page * d[0] + s[0]) * d[1] + s[1] + 1.0;
    }
    dropValues(ctx, 1, n);
    return 0;
}

int ind2sub(EngineContext* ctx, int64_t nargout) {
    if (int rc = checkArgSignature(ctx, 2, nullptr)) return rc;
    if (nargout < 1) nargout = 1;
    double* entries = nullptr;
    int64_t sizes = 0;
    bool square = false;
    if (int rc = readSizeVector(ctx, 1, &entries, &sizes, &square)) return rc;
    if (nargout < sizes) return kErrTooFewArgout;
    if (nargout > kMaxSubscripts) return kErrTooManyArgout;
    int64_t d[kMaxSubscripts];
    for (int64_t i = 0; i < sizes; ++i) d[i] = truncated(square ? entries[0] : entries[i]);

    int64_t ndims = 0;
    const int64_t* p = nullptr;
    int64_t count = 0;
    double* index = nullptr;
    if (getDoubleArray(ctx, 0, &ndims, &p, &count, &index, nullptr) != 0) return kErrWrongType;
    if (ndims > kMaxSubscripts) return kErrObjTooLarge;
    int64_t dims[kMaxSubscripts];
    for (int64_t i = 0; i < ndims; ++i) dims[i] = p[i];

    // The outputs, the last deepest.
    for (int64_t k = nargout - 1; k >= 0; --k) {
        if (int rc = pushNewArray(ctx, ndims, dims, nullptr, nullptr)) return rc;
    }
    double* out[kMaxSubscripts];
    for (int64_t k = 0; k < nargout; ++k) {
        getDoubleArray(ctx, k, nullptr, nullptr, nullptr, &out[k], nullptr);
    }
    for (int64_t e = 0; e < count; ++e) {
        int64_t f = truncated(index[e]) - 1;
        int64_t s[kMaxSubscripts];
        // The second dimension first, then the first, third, fourth ...
        for (int64_t position = 0; position < sizes; ++position) {
            const int64_t i = position == 0 ? (sizes > 1 ? 1 : 0) : position == 1 ? 0 : position;
            const int64_t size = d[i];
            if (size == 0) {
                // A zero size takes the whole rest of the index.
                s[i] = f;
                f = 0;
            } else {
                s[i] = f % size;
                f /= size;
            }
        }
        for (int64_t k = 0; k < nargout; ++k) out[k][e] = k < sizes ? double(s[k] + 1) : 1.0;
    }
    dropValues(ctx, nargout, 2);
    return 0;
}

}  // namespace zem
