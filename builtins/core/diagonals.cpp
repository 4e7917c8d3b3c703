// diff, kron, tril, triu and diag.

#include "builtins/core/diagonals.h"

#include <cmath>
#include <cstring>

#include "builtins/core/reduce_util.h"

namespace zem {

using reduce::ArrayClass;
using reduce::ArrayView;
using reduce::Split;

namespace {

// Serves as the saturated order in diff and as the limit of the size products in kron.
constexpr int64_t kInt64Max = INT64_MAX;
// Offsets beyond this bound cannot address any element of an array that
// fits in memory; clamping to it keeps the index arithmetic in range.
constexpr int64_t kOffsetBound = int64_t(1) << 62;

// Keeps sums such as r + k in tril from overflowing for offsets near the int64_t limits, without
// changing which elements are selected.
inline int64_t clampOffset(int64_t k) {
    if (k > kOffsetBound) return kOffsetBound;
    if (k < -kOffsetBound) return -kOffsetBound;
    return k;
}

// Raw element blocks of a view.
struct RawData {
    // Bytes rather than typed elements, so that tril and diag handle every class with one loop.
    // imag is null for real and integer arrays, and width is the size in bytes of one part of an
    // element.
    uint8_t* real;
    uint8_t* imag;
    int64_t width;
};

RawData rawData(const ArrayView& x) {
    switch (x.cls) {
        case ArrayClass::Double:
            return {reinterpret_cast<uint8_t*>(x.re), reinterpret_cast<uint8_t*>(x.im), 8};
        case ArrayClass::Single:
            return {reinterpret_cast<uint8_t*>(x.fre), reinterpret_cast<uint8_t*>(x.fim), 4};
        case ArrayClass::Integer:
        default: return {static_cast<uint8_t*>(x.data), nullptr, x.width};
    }
}

}  // namespace

int diff(EngineContext* ctx, int64_t nargin) {
    if (nargin < 1 || nargin > 3) return kErrIllegal;
    int64_t k = 1;
    if (nargin >= 2) {
        // The order lies directly above x: on top with two arguments, below the dimension with
        // three.
        double* re = nullptr;
        int64_t count = 0;
        if (getDoubleArray(ctx, nargin - 2, nullptr, nullptr, &count, &re, nullptr) != 0) {
            return kErrWrongType47;
        }
        if (count > 1) return kErrBadSize;
        // An empty order leaves k at 1, as if it had not been given.
        if (count == 1) {
            // Fractions are cut towards zero, so 2.7 gives 2 and -0.5 gives 0, which passes the
            // test below.
            const double t = std::trunc(re[0]);
            if (!(t >= 0.0)) return kErrOutOfRangeArg;  // negative or NaN
            // Very large orders, infinity included, are saturated, because converting a double
            // outside the int64_t range is undefined.
            k = t >= 9.0e18 ? kInt64Max : int64_t(t);
        }
    }
    ArrayView x;
    if (reduce::viewArray(ctx, nargin - 1, &x, false, false) != 0) return kErrWrongType47;
    if (x.tooManyDims) return kErrOutOfRangeArg;
    int64_t dim = -1;
    if (nargin == 3) {
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
    }
    // The order goes after the dimension, which was above it, so x is now on top.
    if (nargin >= 2) popValue(ctx);
    const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
    const bool exists = dim < x.ndims;
    const int64_t L = s.length;
    // Each difference shortens the vector by one, so an order of L or more leaves nothing and the
    // answer is []. Past this test k < L holds, and L - k is at least 1.
    if ((exists && k >= L) || (!exists && k > 0)) {
        popValue(ctx);
        return pushEmptyMatrix(ctx);
    }
    for (int part = 0; part < 2; ++part) {
        double* v = part == 0 ? x.re : x.im;
        if (v == nullptr) continue;
        for (int64_t pass = 0; pass < k; ++pass) {
            for (int64_t b = 0; b < s.blocks; ++b) {
                for (int64_t j = 0; j < s.stride; ++j) {
                    const int64_t start = reduce::vectorStart(s, b, j);
                    // x itself is the work space. Going upwards, element i + 1 still holds the
                    // value of the previous pass when it is read, and each pass has one valid
                    // element fewer. With k = 2, 1 4 9 16 becomes 3 5 7 and then 2 2.
                    for (int64_t i = 0; i + 1 < L - pass; ++i) {
                        v[start + i * s.stride] = v[start + (i + 1) * s.stride] - v[start + i * s.stride];
                    }
                }
            }
        }
    }
    int64_t rdims[kMaxDims];
    for (int64_t i = 0; i < x.ndims; ++i) rdims[i] = x.dims[i];
    if (exists) rdims[dim] = L - k;
    double* out = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewArray(ctx, x.ndims, rdims, &out, x.im ? &outIm : nullptr)) return rc;
    const int64_t kept = L - k;
    for (int part = 0; part < 2; ++part) {
        const double* v = part == 0 ? x.re : x.im;
        double* o = part == 0 ? out : outIm;
        if (v == nullptr || o == nullptr) continue;
        for (int64_t b = 0; b < s.blocks; ++b) {
            for (int64_t j = 0; j < s.stride; ++j) {
                const int64_t start = reduce::vectorStart(s, b, j);
                // Blocks in the result hold only kept elements per vector, so they lie closer
                // together than in x. With L = 4, k = 1 and stride 2, block 1 starts at 6 instead
                // of 8.
                const int64_t target = b * kept * s.stride + j;
                for (int64_t i = 0; i < kept; ++i) o[target + i * s.stride] = v[start + i * s.stride];
            }
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

int kron(EngineContext* ctx) {
    int64_t ma = 0, na = 0, mb = 0, nb = 0;
    double* ar = nullptr;
    double* ai = nullptr;
    double* br = nullptr;
    double* bi = nullptr;
    if (getDoubleMatrix(ctx, 1, &ma, &na, &ar, &ai) != 0) return kErrWrongType47;
    if (getDoubleMatrix(ctx, 0, &mb, &nb, &br, &bi) != 0) return kErrWrongType47;
    // The products are tested by division before they are formed, since signed overflow is
    // undefined; the zero tests keep the divisions valid.
    if ((ma != 0 && mb > kInt64Max / ma) || (na != 0 && nb > kInt64Max / na)) {
        return kErrDataOverflow;
    }
    const int64_t rows = ma * mb;
    const int64_t columns = na * nb;
    const bool complex = ai != nullptr || bi != nullptr;
    double* out = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewMatrix(ctx, rows, columns, &out, complex ? &outIm : nullptr)) return rc;
    // The loops run in the order in which the result is stored, row ia * mb + ib and column ja *
    // nb + jb, so a plain counter is enough. [1 2] with [10 20] gives 10 20 20 40.
    int64_t at = 0;
    for (int64_t ia = 0; ia < ma; ++ia) {
        for (int64_t ib = 0; ib < mb; ++ib) {
            for (int64_t ja = 0; ja < na; ++ja) {
                for (int64_t jb = 0; jb < nb; ++jb) {
                    const double xr = ar[ia * na + ja];
                    const double yr = br[ib * nb + jb];
                    // A real operand gets its own branch instead of a zero imaginary part, because
                    // multiplying that zero by an infinity would bring in NaN.
                    if (ai && bi) {
                        const double xi = ai[ia * na + ja];
                        const double yi = bi[ib * nb + jb];
                        out[at] = xr * yr - xi * yi;
                        outIm[at] = xr * yi + xi * yr;
                    } else if (ai) {
                        out[at] = xr * yr;
                        outIm[at] = ai[ia * na + ja] * yr;
                    } else if (bi) {
                        out[at] = xr * yr;
                        outIm[at] = xr * bi[ib * nb + jb];
                    } else {
                        out[at] = xr * yr;
                    }
                    ++at;
                }
            }
        }
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// Clears the unwanted triangle directly in the array on top, so nothing is pushed and the class
// stays the same. A letter other than 'u' means the lower triangle.
int tril(EngineContext* ctx, char letter, int64_t nargin) {
    if (nargin < 1 || nargin > 2) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    int64_t k = 0;
    if (nargin == 2) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &k)) return rc;
        popValue(ctx);
    }
    k = clampOffset(k);
    const bool upper = letter == 'u';
    const Word* d = descriptorAt(ctx, 0);
    ArrayView x;
    if (reduce::isDoubleMatrix(d)) {
        reduce::viewArray(ctx, 0, &x, false, false);
    } else {
        // Double matrices took the branch above, so a double array seen here has another shape and
        // is refused with 47; other classes with more than two dimensions get kErrBadDim.
        if (reduce::viewArray(ctx, 0, &x) != 0 || x.cls == ArrayClass::Double) {
            return kErrWrongType47;
        }
        if (x.ndims > 2) return kErrBadDim;
        if (x.cls == ArrayClass::Integer && x.width != 1 && x.width != 2 && x.width != 4 &&
            x.width != 8) {
            return kErrIllegal;
        }
    }
    const int64_t m = x.dims[0];
    const int64_t n = x.dims[1];
    if (m == 0 || n == 0) return 0;
    const RawData raw = rawData(x);
    for (int part = 0; part < 2; ++part) {
        uint8_t* base = part == 0 ? raw.real : raw.imag;
        if (base == nullptr) continue;
        for (int64_t r = 0; r < m; ++r) {
            const int64_t edge = r + k;  // the diagonal's column in this row
            for (int64_t c = 0; c < n; ++c) {
                // The diagonal itself is kept in both cases. For tril with k = 1, row 0 has edge 1
                // and loses the columns from 2 on.
                const bool clear = upper ? c < edge : c > edge;
                // All-zero bytes are the value 0 in every integer width and in floating point, so
                // no typed store is needed.
                if (clear) std::memset(base + (r * n + c) * raw.width, 0, size_t(raw.width));
            }
        }
    }
    return 0;
}

int diag(EngineContext* ctx, int64_t nargin) {
    if (nargin < 1 || nargin > 2) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    int64_t k = 0;
    if (nargin == 2) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &k)) return rc;
        popValue(ctx);
    }
    ArrayView x;
    if (int rc = reduce::viewArray(ctx, 0, &x)) return rc;
    // An empty array is its own result, whatever its dimensions, so this comes before the test for
    // two dimensions.
    if (x.count == 0) return 0;
    if (x.ndims != 2) return kErrBadDim;
    const int64_t m = x.dims[0];
    const int64_t n = x.dims[1];
    const RawData raw = rawData(x);
    const int64_t w = raw.width;
    void* out = nullptr;
    void* outIm = nullptr;
    // A 1-by-1 value counts as a vector: diag(5, 1) builds a 2-by-2 matrix with 5 in the upper
    // right corner.
    if (m == 1 || n == 1) {
        const int64_t len = x.count;
        // The bound is applied before the sign is changed, as the smallest int64_t has no positive
        // counterpart.
        const int64_t absK = k < 0 ? (k < -kOffsetBound ? kOffsetBound : -k)
                                   : (k > kOffsetBound ? kOffsetBound : k);
        const int64_t B = absK + len;
        if (absK >= kOffsetBound) return kErrDataOverflow;
        const int64_t shape[2] = {B, B};
        if (int rc = reduce::pushLikeView(ctx, x, 2, shape, x.complex(), &out, &outIm)) return rc;
        const size_t bytes = size_t(B) * size_t(B) * size_t(w);
        // Only len elements are written below, so the rest of the matrix must be cleared first.
        std::memset(out, 0, bytes);
        if (outIm) std::memset(outIm, 0, bytes);
        for (int64_t j = 0; j < len; ++j) {
            // A negative offset moves the elements down, a positive one to the right. With two
            // elements and k = -1, B is 3 and they go to rows 1 and 2, columns 0 and 1, which are
            // elements 3 and 7.
            const int64_t row = k >= 0 ? j : j + absK;
            const int64_t col = k >= 0 ? j + absK : j;
            const int64_t at = row * B + col;
            std::memcpy(static_cast<uint8_t*>(out) + at * w, raw.real + j * w, size_t(w));
            if (outIm && raw.imag) {
                std::memcpy(static_cast<uint8_t*>(outIm) + at * w, raw.imag + j * w, size_t(w));
            }
        }
    } else {
        // D stays 0 when the diagonal lies outside the matrix. The range tests come first, so n -
        // k and m + k cannot overflow. A 3-by-4 matrix gives 3 elements for k = 1 and 2 for k = 2
        // or k = -1.
        int64_t D = 0;
        if (k >= 0 && k < n) {
            D = n - k < m ? n - k : m;
        } else if (k < 0 && k > -m) {
            D = m + k < n ? m + k : n;
        }
        // The result is a column, or 0-by-0 rather than 0-by-1 when there is nothing to extract.
        const int64_t shape[2] = {D, D > 0 ? 1 : 0};
        if (int rc = reduce::pushLikeView(ctx, x, 2, shape, x.complex(), &out, &outIm)) return rc;
        for (int64_t i = 0; i < D; ++i) {
            // The walk starts at column k of row 0, or at row -k of column 0 for a negative
            // offset, and goes one row and one column further each time.
            const int64_t row = k >= 0 ? i : i - k;
            const int64_t col = k >= 0 ? i + k : i;
            const int64_t from = row * n + col;
            std::memcpy(static_cast<uint8_t*>(out) + i * w, raw.real + from * w, size_t(w));
            if (outIm && raw.imag) {
                std::memcpy(static_cast<uint8_t*>(outIm) + i * w, raw.imag + from * w, size_t(w));
            }
        }
    }
    // x may be removed only now, since raw points into its elements.
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace zem
