// Cumulative operations in place, and min and max along a dimension or
// element by element.

#include "builtins/core/cumulative.h"

#include <cmath>
#include <limits>

#include "builtins/core/reduce_util.h"

namespace zem {

using reduce::ArrayClass;
using reduce::ArrayView;
using reduce::compareModulus;
using reduce::hasNaN;
using reduce::Split;

namespace {

// Combines element x with its already updated predecessor p.
inline void combineReal(int64_t type, double p, double* x) {
    // For the running extrema p counts as the best value so far. A NaN in x takes p, while a NaN
    // in p loses because comparing with it is false. So cummax of NaN 3 NaN 2 gives NaN 3 3 3,
    // leading NaNs staying until the first number.
    switch (type) {
        case 0: *x = p + *x; break;
        case 1: *x = p * *x; break;
        case 2:
            if (std::isnan(*x) || *x < p) *x = p;
            break;
        default:
            if (std::isnan(*x) || *x > p) *x = p;
            break;
    }
}

// The predecessor and the element are passed as separate parts; the element is updated through xr
// and xi, and neither may be stored before both new parts are known.
inline void combineComplex(int64_t type, double pr, double pi, double* xr, double* xi) {
    switch (type) {
        case 0:
            *xr = pr + *xr;
            *xi = pi + *xi;
            break;
        case 1: {
            // Both parts go through temporaries, since the formula for the imaginary part still
            // needs the old *xr.
            const double r = pr * *xr - pi * *xi;
            const double i = pr * *xi + pi * *xr;
            *xr = r;
            *xi = i;
            break;
        }
        case 2:
            // The predecessor replaces x when x holds a NaN or when the predecessor is a number of
            // at least equal modulus. On a tie the earlier value is therefore carried on.
            if (hasNaN(*xr, *xi) || (!hasNaN(pr, pi) && compareModulus(pr, pi, *xr, *xi) >= 0)) {
                *xr = pr;
                *xi = pi;
            }
            break;
        default:
            // The arguments of compareModulus are swapped against the maximum, so >= 0 here means
            // that x is at least as large; ties again keep the predecessor.
            if (hasNaN(*xr, *xi) || (!hasNaN(pr, pi) && compareModulus(*xr, *xi, pr, pi) >= 0)) {
                *xr = pr;
                *xi = pi;
            }
            break;
    }
}

// The scan of the one-array form over floating-point vectors: the position
// of the extremum of each vector (NaN skipped, the first of equal values).
template <typename T>
int64_t bestFloat(const T* re, const T* im, const Split& s, int64_t start, bool isMax) {
    // Position 0 is the provisional winner even if it holds a NaN, and the first number found
    // displaces it. A vector of nothing but NaN keeps 0, so the caller reports NaN at position 1.
    int64_t best = 0;
    for (int64_t a = 1; a < s.length; ++a) {
        const int64_t at = start + a * s.stride;
        const int64_t bt = start + best * s.stride;
        if (im) {
            if (hasNaN(double(re[at]), double(im[at]))) continue;
            // Only here can the winner so far be a NaN. It has to be replaced without a
            // comparison, because ordering by modulus means nothing for it.
            if (hasNaN(double(re[bt]), double(im[bt]))) {
                best = a;
                continue;
            }
            const int c = compareModulus(double(re[at]), double(im[at]), double(re[bt]),
                                         double(im[bt]));
            // The strict comparison keeps the first of equal values: for 2 5 5 the maximum is at
            // 1, not 2.
            if (isMax ? c > 0 : c < 0) best = a;
        } else {
            const T x = re[at];
            if (std::isnan(x)) continue;
            const T b = re[bt];
            // A NaN winner gives way to x, which is known to be a number at this point. The strict
            // comparison again leaves ties with the earlier position.
            if (std::isnan(b) || (isMax ? x > b : x < b)) best = a;
        }
    }
    return best;
}

// The integer counterpart of bestFloat needs no NaN handling. It reads nothing at s.length 0 and
// answers 0 then, so callers must treat empty vectors before using the position.
template <typename T>
int64_t bestInteger(const T* x, const Split& s, int64_t start, bool isMax) {
    int64_t best = 0;
    for (int64_t a = 1; a < s.length; ++a) {
        const T v = x[start + a * s.stride];
        const T b = x[start + best * s.stride];
        if (isMax ? v > b : v < b) best = a;
    }
    return best;
}

// T must match the class and sign of both data and out, as they are reinterpreted without a check.
// index may be null when no positions are wanted.
template <typename T>
void scanInteger(const void* data, void* out, double* index, const Split& s, bool isMax) {
    const T* x = static_cast<const T*>(data);
    T* o = static_cast<T*>(out);
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            // The result has length 1 along the dimension, so its blocks are just s.stride
            // elements apart. With stride 3, the vectors of block 1 write to elements 3, 4 and 5.
            const int64_t at = b * s.stride + j;
            // An empty vector has no element that could be copied, so it must be handled before x
            // is read. Integers have no NaN and give 0, with position 0 as the mark that nothing
            // was found.
            if (s.length == 0) {
                o[at] = T(0);
                if (index) index[at] = 0.0;
                continue;
            }
            const int64_t best = bestInteger(x, s, start, isMax);
            o[at] = x[start + best * s.stride];
            // The scan counts from 0, the builtin's second result from 1.
            if (index) index[at] = double(best + 1);
        }
    }
}

// outIm and im go together: im is read whenever outIm is set, so an imaginary output may be
// requested only for complex input.
template <typename T>
void scanFloat(const T* re, const T* im, T* outRe, T* outIm, double* index, const Split& s,
               bool isMax) {
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            const int64_t at = b * s.stride + j;
            if (s.length == 0) {
                // Nothing along the dimension: NaN with position 0.
                outRe[at] = std::numeric_limits<T>::quiet_NaN();
                if (outIm) outIm[at] = T(0);
                if (index) index[at] = 0.0;
                continue;
            }
            const int64_t best = bestFloat(re, im, s, start, isMax);
            outRe[at] = re[start + best * s.stride];
            // The imaginary part comes from the same winning position as the real one, so the
            // result is an element of x and not a mix of two.
            if (outIm) outIm[at] = im[start + best * s.stride];
            if (index) index[at] = double(best + 1);
        }
    }
}

// Element-wise rule of two floating-point values (imaginary parts 0 for a
// real operand); answers true when x is the result.
inline bool pickFirst(double xr, double xi, bool xc, double yr, double yi, bool yc, bool isMax) {
    // The order of the two NaN tests matters: when both values are NaN the first test answers, and
    // x is the result.
    if (!xc && !yc) {
        if (std::isnan(yr)) return true;
        if (std::isnan(xr)) return false;
        // Both directions include equality, so x is taken on a tie for min as well as for max.
        return isMax ? xr >= yr : yr >= xr;
    }
    if (xc && yc) {
        if (hasNaN(yr, yi)) return true;
        if (hasNaN(xr, xi)) return false;
        const int c = compareModulus(xr, xi, yr, yi);
        return isMax ? c >= 0 : c <= 0;
    }
    // One complex and one real value: ties give the real one.
    const double cr = xc ? xr : yr;
    // From here on the values are named by kind (cr, ci complex, r real) instead of by side, so
    // that one rule serves both argument orders.
    const double ci = xc ? xi : yi;
    const double r = xc ? yr : xr;
    bool realWins = false;
    // The complex value is tested first, so if both are NaN the real one is still chosen.
    if (hasNaN(cr, ci)) {
        realWins = true;
    } else if (std::isnan(r)) {
        realWins = false;
    } else {
        const int c = compareModulus(cr, ci, r, 0.0);  // |complex| against |real|
        // The real value takes part by its modulus: for max, -7 beats 3+4i because 7 > 5. For 3+4i
        // against 5 the moduli are equal, c is 0, and 5 is the result.
        realWins = isMax ? c <= 0 : c >= 0;
    }
    // Turns the answer back from "the real one wins" into "x wins", which depends on the side the
    // complex operand is on.
    return xc ? !realWins : realWins;
}

// xs and ys say whether an operand has an element per result; a scalar operand is read at index 0
// throughout. Equal values give a, which is the same number anyway.
template <typename T>
void pairInteger(const void* xd, bool xs, const void* yd, bool ys, void* out, int64_t count,
                 bool isMax) {
    const T* x = static_cast<const T*>(xd);
    const T* y = static_cast<const T*>(yd);
    T* o = static_cast<T*>(out);
    for (int64_t k = 0; k < count; ++k) {
        const T a = x[xs ? k : 0];
        const T b = y[ys ? k : 0];
        o[k] = isMax ? (a >= b ? a : b) : (a <= b ? a : b);
    }
}

// The two-operand form finds x at depth 1 and y on top. It brings them to one class, pushes the
// result above them and removes them only at the end, because the loops read through pointers into
// the operands.
int minOfTwo(EngineContext* ctx, bool isMax, int64_t nargout) {
    // There is no dimension along which a position could be counted, so a second result is refused
    // before the operands are touched.
    if (nargout >= 2) return kErrTooManyArgout;
    // The general type error is translated to the code that min and max report for non-numeric
    // arguments; other errors pass through as they are.
    if (int rc = unifyNumericClass(ctx, 2)) return rc == kErrWrongType ? kErrWrongType47 : rc;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t count = 0;
    double* re[2];
    double* im[2];
    float* fre[2];
    float* fim[2];
    void* idata[2];
    int64_t widths[2];
    uint8_t uns[2];
    uint8_t nonScalar[2];
    if (int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, im, fre, fim, idata, widths,
                                    uns, nonScalar)) {
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    const bool xs = nonScalar[0] != 0;
    const bool ys = nonScalar[1] != 0;
    if (re[0] && re[1]) {
        // One complex operand is enough to make the whole result complex, even if every chosen
        // element comes from the real operand.
        const bool complex = im[0] || im[1];
        double* outRe = nullptr;
        double* outIm = nullptr;
        if (int rc = pushNewArray(ctx, ndims, dims, &outRe, complex ? &outIm : nullptr)) return rc;
        for (int64_t k = 0; k < count; ++k) {
            const int64_t a = xs ? k : 0;
            const int64_t b = ys ? k : 0;
            const double xr = re[0][a];
            const double xi = im[0] ? im[0][a] : 0.0;
            const double yr = re[1][b];
            const double yi = im[1] ? im[1][b] : 0.0;
            // Whether an operand counts as complex is decided for the whole array by its imaginary
            // pointer. An element with a zero imaginary part is still compared by modulus when its
            // array is complex.
            const bool first = pickFirst(xr, xi, im[0] != nullptr, yr, yi, im[1] != nullptr, isMax);
            outRe[k] = first ? xr : yr;
            if (outIm) outIm[k] = first ? xi : yi;
        }
    } else if (fre[0] && fre[1]) {
        const bool complex = fim[0] || fim[1];
        float* outRe = nullptr;
        float* outIm = nullptr;
        if (int rc = pushNewSingleArray(ctx, ndims, dims, &outRe, complex ? &outIm : nullptr)) {
            return rc;
        }
        for (int64_t k = 0; k < count; ++k) {
            const int64_t a = xs ? k : 0;
            const int64_t b = ys ? k : 0;
            const float xr = fre[0][a];
            const float xi = fim[0] ? fim[0][a] : 0.0f;
            const float yr = fre[1][b];
            const float yi = fim[1] ? fim[1][b] : 0.0f;
            // The floats widen to double exactly, so the choice is the one a float comparison
            // would make, and the value stored is the untouched float.
            const bool first = pickFirst(xr, xi, fim[0] != nullptr, yr, yi, fim[1] != nullptr,
                                         isMax);
            outRe[k] = first ? xr : yr;
            if (outIm) outIm[k] = first ? xi : yi;
        }
    } else if (idata[0] && idata[1] && widths[0] == widths[1]) {
        const int64_t width = widths[0];
        const bool isUnsigned = uns[0] != 0;
        void* out = nullptr;
        if (int rc = pushIntegerArray(ctx, ndims, dims, width, isUnsigned ? 1 : 0, &out)) {
            return rc;
        }
        // The width carries the sign of the class as its own sign: -2 selects uint16_t and 2
        // selects int16_t. The same key is used in min.
        switch (width * (isUnsigned ? -1 : 1)) {
            case 1: pairInteger<int8_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case 2: pairInteger<int16_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case 4: pairInteger<int32_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case 8: pairInteger<int64_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case -1: pairInteger<uint8_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case -2: pairInteger<uint16_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case -4: pairInteger<uint32_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            case -8: pairInteger<uint64_t>(idata[0], xs, idata[1], ys, out, count, isMax); break;
            default: return kErrIllegal;
        }
    } else {
        return kErrWrongType47;
    }
    // Keeps the one result on top and removes the two operands beneath it.
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace

int cumsum(EngineContext* ctx, int64_t type, int64_t nargin) {
    if (type < 0 || type > 3) return kErrIllegal;
    if (nargin < 1) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, nargin, "A*")) return rc;
    bool reverse = false;
    // A direction can only be the last argument. It is recognised by its char kind, which tells
    // cumsum(x, 'r') from cumsum(x, dim).
    if (nargin >= 2) {
        const Word* d = descriptorAt(ctx, 0);
        if (reduce::isTypedValue(d) && d[2] == kKindChar) {
            const char* bytes = nullptr;
            int64_t length = 0;
            if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
            // Only the first byte is looked at, and an empty string keeps the forward direction.
            if (length > 0) {
                if (bytes[0] == 'r') {
                    reverse = true;
                } else if (bytes[0] != 'f') {
                    return kErrUnknownOpt;
                }
            }
            // Taking the direction off the stack and out of nargin leaves the same layout as a
            // call without one: x at depth nargin - 1 and the dimension, if any, on top.
            popValue(ctx);
            --nargin;
        }
    }
    // Reached with three arguments only when the last one was not a string.
    if (nargin > 2) return kErrWrongType;
    ArrayView x;
    if (reduce::viewArray(ctx, nargin - 1, &x, false, false) != 0) return kErrWrongType47;
    if (x.tooManyDims) return kErrOutOfRangeArg;
    // -1 means that no dimension was given; splitDimension then picks one and stores it in dim.
    int64_t dim = -1;
    if (nargin == 2) {
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
        // Beyond the last dimension each vector has a single element, which is its own running
        // result, so x is already the answer.
        if (dim >= x.ndims) return 0;
    }
    if (x.count == 0) return 0;
    const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            // The first element of each vector in scan order has no predecessor and stays as it
            // is, hence the start at 1.
            for (int64_t step = 1; step < s.length; ++step) {
                // In reverse the scan goes from the end, so that p is always updated before a.
                // With length 4 the steps visit 2, 1, 0 with predecessors 3, 2, 1, and cumsum of 1
                // 2 3 becomes 6 5 3.
                const int64_t a = reverse ? s.length - 1 - step : step;
                const int64_t p = reverse ? a + 1 : a - 1;
                const int64_t at = start + a * s.stride;
                const int64_t pt = start + p * s.stride;
                if (x.im) {
                    combineComplex(type, x.re[pt], x.im[pt], &x.re[at], &x.im[at]);
                } else {
                    combineReal(type, x.re[pt], &x.re[at]);
                }
            }
        }
    }
    return 0;
}

// The reducing form scans each vector along the dimension into new arrays pushed above x, then
// removes x. Two arguments go to minOfTwo instead.
int min(EngineContext* ctx, uint8_t subCode, int64_t nargin, int64_t nargout) {
    const bool isMax = subCode != 0;
    // A call that asks for no result still leaves one value on the stack.
    if (nargout < 1) nargout = 1;
    if (nargin == 2) return minOfTwo(ctx, isMax, nargout);
    if (nargin != 1 && nargin != 3) return kErrIllegal;
    if (nargout > 2) return kErrTooManyArgout;
    const int64_t xDepth = nargin - 1;
    ArrayView x;
    if (reduce::viewArray(ctx, xDepth, &x) != 0) return kErrWrongType47;
    if (x.tooManyDims) return kErrOutOfRangeArg;
    int64_t dim = -1;
    if (nargin == 3) {
        int64_t middleCount = 0;
        // The dimension is on top here, so the middle argument is at depth 1. It must be empty,
        // which keeps min(x, [], dim) apart from a comparison with an array.
        if (getDims(ctx, 1, nullptr, nullptr, &middleCount) != 0 || middleCount != 0) {
            return kErrBadSize;
        }
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
        // The second pop removes the empty middle argument, leaving x on top as in the
        // one-argument form.
        popValue(ctx);
    }
    const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
    int64_t rdims[kMaxDims];
    for (int64_t k = 0; k < x.ndims; ++k) rdims[k] = x.dims[k];
    // A dimension past the last leaves the shape unchanged, and each element is then its own
    // extremum.
    if (dim < x.ndims) rdims[dim] = 1;
    double* index = nullptr;
    // The positions are pushed before the extrema, so that the extrema, the first result, end up
    // on top.
    if (nargout == 2) {
        if (int rc = pushNewArray(ctx, x.ndims, rdims, &index, nullptr)) return rc;
    }
    void* out = nullptr;
    void* outIm = nullptr;
    if (int rc = reduce::pushLikeView(ctx, x, x.ndims, rdims, x.complex(), &out, &outIm, true)) {
        return rc;
    }
    switch (x.cls) {
        case ArrayClass::Double:
            scanFloat<double>(x.re, x.im, static_cast<double*>(out), static_cast<double*>(outIm),
                              index, s, isMax);
            break;
        case ArrayClass::Single:
            scanFloat<float>(x.fre, x.fim, static_cast<float*>(out), static_cast<float*>(outIm),
                             index, s, isMax);
            break;
        case ArrayClass::Integer:
            switch (x.width * (x.isUnsigned ? -1 : 1)) {
                case 1: scanInteger<int8_t>(x.data, out, index, s, isMax); break;
                case 2: scanInteger<int16_t>(x.data, out, index, s, isMax); break;
                case 4: scanInteger<int32_t>(x.data, out, index, s, isMax); break;
                case 8: scanInteger<int64_t>(x.data, out, index, s, isMax); break;
                case -1: scanInteger<uint8_t>(x.data, out, index, s, isMax); break;
                case -2: scanInteger<uint16_t>(x.data, out, index, s, isMax); break;
                case -4: scanInteger<uint32_t>(x.data, out, index, s, isMax); break;
                case -8: scanInteger<uint64_t>(x.data, out, index, s, isMax); break;
                default: return kErrIllegal;
            }
            break;
    }
    // x lies below one or two results, so the number to keep is nargout.
    dropValues(ctx, nargout, 1);
    return 0;
}

}  // namespace zem
