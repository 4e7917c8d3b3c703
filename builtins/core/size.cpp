// Shape queries read the descriptor, and the dims stored with typed arrays
// and containers, then push double results.

#include "builtins/core/size.h"

namespace zem {

namespace {

constexpr int64_t kMaxShapeDims = 16;

// The shape of the value at depth: at least two dims (a list or structure
// as 1-by-n or 1-by-1), its element count, and whether it reports one
// dimension. 47 for values without a shape.
int readShape(EngineContext* ctx, int64_t depth, int64_t* outNdims, int64_t* dims,
              int64_t* outCount, bool* outOneDim) {
    int64_t ndims = 0;
    const int64_t* p = nullptr;
    int64_t count = 0;
    int rc = getDims(ctx, depth, &ndims, &p, &count);
    if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    *outOneDim = ndims == 1;
    if (ndims < 2) ndims = 2;  // lists and structures write two entries
    if (ndims > kMaxShapeDims) return kErrObjTooLarge;
    for (int64_t i = 0; i < ndims; ++i) dims[i] = p[i];
    *outNdims = ndims;
    *outCount = count;
    return 0;
}

// Size along a 0-based dimension: beyond the dims 1 when the value has an
// element, else 0.
inline int64_t sizeAlong(int64_t ndims, const int64_t* dims, int64_t count, int64_t i) {
    if (i < ndims) return dims[i];
    return count > 0 ? 1 : 0;
}

}  // namespace

int ndims(EngineContext* ctx) {
    int64_t n = 0;
    int64_t dims[kMaxShapeDims];
    int64_t count = 0;
    bool oneDim = false;
    if (int rc = readShape(ctx, 0, &n, dims, &count, &oneDim)) return rc;
    popValue(ctx);
    return pushRealScalar(ctx, oneDim ? 1.0 : double(n));
}

int size(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargout < 1) nargout = 1;
    int64_t n = 0;
    int64_t dims[kMaxShapeDims];
    int64_t count = 0;
    bool oneDim = false;
    if (nargin >= 2) {
        if (nargout > 1) return kErrTooManyArgout;
        if (int rc = readShape(ctx, 1, &n, dims, &count, &oneDim)) return rc;
        int64_t dim = 0;
        const Word* d = descriptorAt(ctx, 0);
        if ((d[0] & kKindFlagMask) == 0 && d[1] != ((d[0] & kFlagComplex) ? 2 : 1)) {
            return kErrNonScalarArg;  // a double matrix of other than one element
        }
        if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
        if (dim < 1) return kErrBadDim;
        const int64_t value = sizeAlong(n, dims, count, dim - 1);
        popValue(ctx);
        popValue(ctx);
        return pushRealScalar(ctx, double(value));
    }
    if (int rc = readShape(ctx, 0, &n, dims, &count, &oneDim)) return rc;
    if (nargout == 1) {
        double* row = nullptr;
        if (int rc = pushNewMatrix(ctx, 1, n, &row, nullptr)) return rc;
        for (int64_t i = 0; i < n; ++i) row[i] = double(dims[i]);
        dropValues(ctx, 1, 1);
        return 0;
    }
    if (nargout > kMaxShapeDims) return kErrTooManyArgout;
    for (int64_t i = nargout - 1; i >= 0; --i) {
        if (int rc = pushRealScalar(ctx, double(sizeAlong(n, dims, count, i)))) return rc;
    }
    dropValues(ctx, nargout, 1);
    return 0;
}

int lengthOrNumel(EngineContext* ctx, uint8_t numelFlag) {
    int64_t n = 0;
    int64_t dims[kMaxShapeDims];
    int64_t count = 0;
    bool oneDim = false;
    if (int rc = readShape(ctx, 0, &n, dims, &count, &oneDim)) return rc;
    int64_t value = count;
    if (!numelFlag) {
        value = 0;
        for (int64_t i = 0; i < n; ++i) value = dims[i] > value ? dims[i] : value;
    }
    popValue(ctx);
    return pushRealScalar(ctx, double(value));
}

}  // namespace zem
