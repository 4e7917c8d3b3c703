// The sort builtin: doubles through the strided Shell-sort kernels, other
// classes and lists of strings through an index sort with an element
// comparator.

#include "builtins/core/sortbuiltins.h"

#include <cmath>
#include <cstring>

#include "builtins/core/reduce_util.h"

namespace zem {

using reduce::ArrayClass;
using reduce::ArrayView;
using reduce::Split;

namespace {

// Element numbers a and b count along the vector, and the stride turns them into array offsets.
// The result comes from comparisons and not from x - y, which would wrap for uint64_t: 3 - 5 gives
// a huge positive number.
template <typename T>
int64_t compareIntegers(int64_t a, int64_t b, void* userData) {
    const auto* r = static_cast<const ElementCompareRecord*>(userData);
    const T* v = static_cast<const T*>(r->values);
    const T x = v[a * r->stride];
    const T y = v[b * r->stride];
    return x < y ? -1 : (x > y ? 1 : 0);
}

// The NaN rule of compareSingleElements: a number against a NaN.
inline int64_t nanOrder(bool xNaN, bool yNaN, uint8_t ascending) {
    // The sign follows the direction because a descending sort puts the larger element first: a
    // number must then count as larger than a NaN (+1) to come before it, while in an ascending
    // sort it must count as smaller (-1). Two NaNs give 0.
    if (!xNaN && yNaN) return ascending ? -1 : 1;
    if (xNaN && !yNaN) return ascending ? 1 : -1;
    return 0;
}

inline int64_t compareFloats(float x, float y) { return x < y ? -1 : (x > y ? 1 : 0); }

}  // namespace

int64_t compareUint8Elements(int64_t a, int64_t b, void* u) { return compareIntegers<uint8_t>(a, b, u); }
int64_t compareUint16Elements(int64_t a, int64_t b, void* u) { return compareIntegers<uint16_t>(a, b, u); }
int64_t compareUint32Elements(int64_t a, int64_t b, void* u) { return compareIntegers<uint32_t>(a, b, u); }
int64_t compareUint64Elements(int64_t a, int64_t b, void* u) { return compareIntegers<uint64_t>(a, b, u); }
int64_t compareInt8Elements(int64_t a, int64_t b, void* u) { return compareIntegers<int8_t>(a, b, u); }
int64_t compareInt16Elements(int64_t a, int64_t b, void* u) { return compareIntegers<int16_t>(a, b, u); }
int64_t compareInt32Elements(int64_t a, int64_t b, void* u) { return compareIntegers<int32_t>(a, b, u); }
int64_t compareInt64Elements(int64_t a, int64_t b, void* u) { return compareIntegers<int64_t>(a, b, u); }

int64_t compareSingleElements(int64_t a, int64_t b, void* userData) {
    const auto* r = static_cast<const ElementCompareRecord*>(userData);
    const float* re = static_cast<const float*>(r->values);
    const float xr = re[a * r->stride];
    const float yr = re[b * r->stride];
    if (r->imagValues == nullptr) {
        if (xr < yr) return -1;
        if (xr > yr) return 1;
        if (xr == yr) return 0;
        // Reached only with a NaN on at least one side, since the three tests above settle any two
        // numbers; -0 and 0 are equal there.
        return nanOrder(std::isnan(xr), std::isnan(yr), r->ascending);
    }
    const float xi = r->imagValues[a * r->stride];
    const float yi = r->imagValues[b * r->stride];
    const bool xNaN = std::isnan(xr) || std::isnan(xi);
    const bool yNaN = std::isnan(yr) || std::isnan(yi);
    // This has to come before the keys are compared: a NaN key fails both < and >, so
    // compareFloats would call the element equal to every number.
    if (xNaN || yNaN) return nanOrder(xNaN, yNaN, r->ascending);
    // Three keys in turn: squared modulus, squared real part, imaginary part. 3+4i and 5+0i tie at
    // 25, then 9 < 25 puts 3+4i first. The sign of the real part does not count, so -3+4i and 3+4i
    // compare equal.
    const float xr2 = xr * xr;
    const float yr2 = yr * yr;
    const float xk = xr2 + xi * xi;
    const float yk = yr2 + yi * yi;
    if (int64_t c = compareFloats(xk, yk)) return c;
    if (int64_t c = compareFloats(xr2, yr2)) return c;
    return compareFloats(xi, yi);
}

// Index 0 is the string just below the scratch column, hence depth k + 1, and it is the last
// element of the list. The reversed sense makes the permutation run from the last wanted string to
// the first, which is why sortStringList and reorderStringsOnStack read it from its end. The
// return codes are not looked at; sortStringList has checked beforehand that the elements are char
// arrays.
int64_t compareStringElements(int64_t a, int64_t b, void* userData) {
    auto* ctx = static_cast<EngineContext*>(userData);
    uint16_t* sa = nullptr;
    uint16_t* sb = nullptr;
    int64_t la = 0;
    int64_t lb = 0;
    getWideString(ctx, a + 1, &sa, &la);
    getWideString(ctx, b + 1, &sb, &lb);
    const int64_t n = la < lb ? la : lb;
    for (int64_t k = 0; k < n; ++k) {
        if (sa[k] != sb[k]) return sa[k] < sb[k] ? 1 : -1;
    }
    if (la == lb) return 0;
    return la < lb ? 1 : -1;
}

// The width is in bytes. sortByComparator turns the null result into kErrIllegal.
ElementComparator integerComparator(int64_t width, bool isUnsigned) {
    switch (width) {
        case 1: return isUnsigned ? compareUint8Elements : compareInt8Elements;
        case 2: return isUnsigned ? compareUint16Elements : compareInt16Elements;
        case 4: return isUnsigned ? compareUint32Elements : compareInt32Elements;
        case 8: return isUnsigned ? compareUint64Elements : compareInt64Elements;
        default: return nullptr;
    }
}

void sortStringsOnStack(EngineContext* ctx, int64_t n, uint8_t descending) {
    // The permutation is written as integers straight into the n data words of the scratch column,
    // which must therefore be the last value on the data stack.
    int64_t* perm = ctx->dataBase + ctx->dataTop - n;
    sortIndicesByComparator(n, compareStringElements, perm, ctx, descending);
}

void reorderStringsOnStack(EngineContext* ctx, int64_t n) {
    // These words are already free, so nothing may be pushed on the data stack before the loop
    // ends, or the permutation would be overwritten.
    const int64_t* perm = ctx->dataBase + ctx->dataTop;
    // Move the wanted strings to the top one at a time, the first wanted
    // first; the strings not yet moved keep their relative order below
    // those already moved.
    for (int64_t m = 0; m < n; ++m) {
        // Indices in perm refer to the stack before any move. For c, a, b (b on top) perm is [2 0
        // 1]: index 1 (a) is moved first, then 0 (b), then 2 (c), leaving a, b, c with c on top.
        const int64_t wanted = perm[n - 1 - m];
        int64_t rank = 0;
        // The current depth of the wanted string is m, for the strings already moved above it,
        // plus the number of unmoved strings that started nearer the top. In the example a has b
        // above it, so its rank is 1 and the top two values are rolled.
        for (int64_t j = 0; j < n - 1 - m; ++j) {
            if (perm[j] < wanted) ++rank;
        }
        rollValues(ctx, m + rank + 1, 1);
    }
}

namespace {

int sortStringList(EngineContext* ctx, int64_t nargin, int64_t nargout, uint8_t descending) {
    if (nargin > 2) return kErrTooManyArgin;
    if (nargin == 2) return kErrWrongType;  // a dimension with a list
    int64_t n = 0;
    if (int rc = expandList(ctx, &n)) return rc;
    // The elements now lie on the stack in place of the list, the first one deepest. They are
    // checked before the sort because the comparator has no way to report an error.
    for (int64_t depth = 0; depth < n; ++depth) {
        const Word* d = descriptorAt(ctx, depth);
        if (!reduce::isTypedValue(d) || d[2] != kKindChar) return kErrWrongType;
    }
    // Nothing is left on the stack here, so the empty positions go first and the empty list ends
    // on top.
    if (n == 0) {
        if (nargout == 2) {
            if (int rc = pushEmptyMatrix(ctx)) return rc;
        }
        return pushEmptyList(ctx);
    }
    double* scratch = nullptr;
    if (int rc = pushNewMatrix(ctx, n, 1, &scratch, nullptr)) return rc;
    sortStringsOnStack(ctx, n, descending);
    if (nargout == 2) {
        const int64_t* perm = ctx->dataBase + ctx->dataTop - n;
        double* row = nullptr;
        if (int rc = pushNewMatrix(ctx, 1, n, &row, nullptr)) return rc;
        // Turns a stack index into a 1-based list position. For the list b, a perm is [1 0]; k = 0
        // reads perm[1] = 0 and gives 2 - 0 = 2, the place of a in the list.
        for (int64_t k = 0; k < n; ++k) row[k] = double(n - perm[n - 1 - k]);
        // Moves the row from the top to beneath the other n + 1 values. The scratch column is on
        // top again afterwards, as the pop and the reordering below require.
        rollValues(ctx, n + 2, n + 1);  // below the strings and the scratch
    }
    popValue(ctx);  // the permutation stays just above the top
    reorderStringsOnStack(ctx, n);
    return packList(ctx, n, 0, nullptr, 0);
}

// Sorts the vectors of a single, integer, char or logical array through a
// permutation and a buffer in the free words at the end of the data stack.
int sortByComparator(EngineContext* ctx, const ArrayView& x, const Split& s, uint8_t descending,
                     double* index) {
    // A vector of one element is already sorted, and its position was set to 1 by sort before this
    // call.
    if (s.length < 2) return 0;
    // Two words are needed per element, one for the permutation and one for the buffer, whose
    // slots take at most 8 bytes (a 64-bit integer or both parts of a complex single). Dividing
    // the free space avoids overflow in 2 * s.length.
    if (s.length > (ctx->dataCapacity - ctx->dataTop) / 2) return kErrDataOverflow;
    Word* scratch = ctx->dataBase + ctx->dataCapacity - 2 * s.length;
    int64_t* perm = scratch;
    uint8_t* buffer = reinterpret_cast<uint8_t*>(scratch + s.length);
    ElementComparator comparator = nullptr;
    uint8_t* base = nullptr;
    uint8_t* imagBase = nullptr;
    int64_t width = x.width;
    if (x.cls == ArrayClass::Single) {
        comparator = compareSingleElements;
        base = reinterpret_cast<uint8_t*>(x.fre);
        imagBase = reinterpret_cast<uint8_t*>(x.fim);
        width = 4;
    } else {
        comparator = integerComparator(x.width, x.isUnsigned != 0);
        if (comparator == nullptr) return kErrIllegal;
        base = static_cast<uint8_t*>(x.data);
    }
    // Bytes of one element in the buffer: both parts of a complex single.
    const int64_t slot = imagBase ? 2 * width : width;
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            // The base is a byte pointer, so the start is scaled by the width here; the imaginary
            // pointer is typed and is not. The stride stays in elements for the comparator.
            ElementCompareRecord record{base + start * width,
                                        imagBase ? x.fim + start : nullptr,
                                        uint8_t(descending ? 0 : 1), s.stride};
            sortIndicesByComparator(s.length, comparator, perm, &record, descending);
            // Copy the vector (both parts) to the buffer, then write it back
            // in permutation order.
            for (int64_t k = 0; k < s.length; ++k) {
                const int64_t at = (start + k * s.stride) * width;
                std::memcpy(buffer + k * slot, base + at, size_t(width));
                if (imagBase) std::memcpy(buffer + k * slot + width, imagBase + at, size_t(width));
            }
            // perm[k] is the old 0-based place of the element that belongs at k. For [30 10 20]
            // ascending, perm [1 2 0] writes back 10 20 30 and the positions 2 3 1. The buffer is
            // needed because writing in place would overwrite elements still to be read.
            for (int64_t k = 0; k < s.length; ++k) {
                const int64_t at = (start + k * s.stride) * width;
                const int64_t from = perm[k];
                std::memcpy(base + at, buffer + from * slot, size_t(width));
                if (imagBase) {
                    std::memcpy(imagBase + at, buffer + from * slot + width, size_t(width));
                }
                if (index) index[start + k * s.stride] = double(from + 1);
            }
        }
    }
    return 0;
}

}  // namespace

// Arguments are taken off from the top: first a trailing direction, then the dimension, until x
// itself is on top. x is then sorted in its own storage and becomes the result.
int sort(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 1 || nargin > 3) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    if (nargout == 0) {
        dropValues(ctx, 0, nargin);
        return 0;
    }
    if (nargout < 0) nargout = 1;
    if (nargout > 2) return kErrTooManyArgout;
    uint8_t descending = 0;
    if (nargin >= 2) {
        // A char array counts as a direction only with another argument below it, so sort of a
        // single string sorts its codes. Just the first character is tested, and an empty string
        // leaves the order ascending.
        const Word* d = descriptorAt(ctx, 0);
        if (reduce::isTypedValue(d) && d[2] == kKindChar) {
            const char* bytes = nullptr;
            int64_t length = 0;
            if (int rc = getByteStringInPlace(ctx, 0, &bytes, &length)) return rc;
            if (length > 0) {
                if (bytes[0] == 'd') {
                    descending = 1;
                } else if (bytes[0] != 'a') {
                    return kErrUnknownOpt;
                }
            }
            popValue(ctx);
            --nargin;
        }
    }
    const Word* dx = descriptorAt(ctx, nargin - 1);
    if (reduce::isListValue(dx) &&
        (dx[2] == kListPlain || dx[2] == kListCell || dx[2] == kListStruct)) {
        return sortStringList(ctx, nargin, nargout, descending);
    }
    // A third argument that is not a direction (for example a direction
    // given before the dimension) is refused.
    if (nargin == 3) return kErrTooManyArgin;
    ArrayView x;
    if (int rc = reduce::viewArray(ctx, nargin - 1, &x)) return rc;
    if (x.tooManyDims) return kErrOutOfRangeArg;
    int64_t dim = -1;
    if (nargin == 2) {
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
    }
    const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
    double* index = nullptr;
    if (nargout == 2) {
        // An empty 0-by-n matrix keeps its column count in the positions, so 0-by-3 gives 0-by-3;
        // other empty shapes pass 0 columns.
        if (x.count == 0) {
            const int64_t columns = x.ndims == 2 && x.dims[0] == 0 ? x.dims[1] : 0;
            if (int rc = reduce::pushEmptyWithColumns(ctx, columns)) return rc;
        } else {
            if (int rc = pushNewArray(ctx, x.ndims, x.dims, &index, nullptr)) return rc;
            // Each vector starts with the positions 1, 2, 3 and so on. sortRealWithIndex and
            // sortComplexStrided receive them together with the values, while sortByComparator
            // overwrites them from its permutation.
            for (int64_t b = 0; b < s.blocks; ++b) {
                for (int64_t j = 0; j < s.stride; ++j) {
                    const int64_t start = reduce::vectorStart(s, b, j);
                    for (int64_t a = 0; a < s.length; ++a) index[start + a * s.stride] = double(a + 1);
                }
            }
        }
    }
    if (x.count > 0) {
        if (x.cls == ArrayClass::Double) {
            for (int64_t b = 0; b < s.blocks; ++b) {
                for (int64_t j = 0; j < s.stride; ++j) {
                    const int64_t start = reduce::vectorStart(s, b, j);
                    double* idx = index ? index + start : nullptr;
                    if (x.im) {
                        sortComplexStrided(x.re + start, x.im + start, idx, s.length, s.stride,
                                           descending);
                    } else if (idx) {
                        sortRealWithIndex(x.re + start, idx, s.length, s.stride, descending);
                    } else {
                        sortRealStrided(x.re + start, s.length, s.stride, descending);
                    }
                }
            }
        } else if (int rc = sortByComparator(ctx, x, s, descending, index)) {
            return rc;
        }
    }
    // The positions were pushed above x, so the two are swapped to bring the sorted value to the
    // top.
    if (nargout == 2) rollValues(ctx, 2, 1);
    return 0;
}

}  // namespace zem
