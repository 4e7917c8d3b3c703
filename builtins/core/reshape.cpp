// Reshape rewrites dims in place; permute walks the source in element order
// and writes each element where its permuted subscripts put it.

#include "builtins/core/reshape.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "builtins/core/concat.h"

namespace zem {

namespace {

// Changes the shape of the value on the engine stack, either by replacing only its dims or by
// moving its elements into a new order. On the reshape path the requested sizes are read from the
// stack into a local array, popped, checked against the element count and then handed to
// reshapeTop. On the permute path a result is pushed, filled and left in place of the source.
// Containers take the same element walk, but over an array of element positions from which the
// container is rebuilt at the end. Both paths read operands by depth, so each pop, push and roll
// changes which value the next call sees.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// 2^63 is exact as a double while kInt64Max is not, so the range test before a cast to int64_t is
// written as >= against this.
constexpr double kTwo63 = 9223372036854775808.0;
// Also the length of the fixed local arrays, so a dimension or entry count must be tested against
// it before anything is copied into them.
constexpr int64_t kMaxDimension = 16;

inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTyped(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isListLike(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

// Element count of the value at depth; 47 when it has no shape.
int elementCount(EngineContext* ctx, int64_t depth, int64_t* outCount) {
    int rc = getDims(ctx, depth, nullptr, nullptr, outCount);
    return rc == kErrWrongType ? kErrWrongType47 : rc;
}

// Applies new dims to the value on top: trailing 1s dropped beyond two,
// 0-by-0 when it has no element.
int applyDims(EngineContext* ctx, int64_t ndims, int64_t* dims, int64_t count) {
    while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
    if (count == 0) {
        // Writes two entries whatever ndims was, so dims needs room for at least two.
        ndims = 2;
        dims[0] = dims[1] = 0;
    }
    return reshapeTop(ctx, ndims, dims);
}

// Keeps the dims that differ from 1, in order, and pads with 1s at the end up to two: 3-by-1-by-4
// becomes 3-by-4, and 1-by-1-by-5 becomes 5-by-1.
int squeeze(EngineContext* ctx) {
    int64_t ndims = 0;
    const int64_t* p = nullptr;
    int64_t count = 0;
    int rc = getDims(ctx, 0, &ndims, &p, &count);
    if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    if (ndims < 2) ndims = 2;  // a list or structure: 1-by-n, 1-by-1
    if (ndims > kMaxDimension) return kErrObjTooLarge;
    int64_t old[kMaxDimension];
    int64_t dims[kMaxDimension];
    int64_t kept = 0;
    for (int64_t i = 0; i < ndims; ++i) {
        old[i] = p[i];
        if (p[i] != 1) dims[kept++] = p[i];
    }
    while (kept < 2) dims[kept++] = 1;
    // Dims that come out unchanged, such as 3-by-4, skip the reshape. The counts are compared
    // first so that memcmp reads only filled entries.
    if (kept == ndims && std::memcmp(old, dims, size_t(kept) * 8) == 0) return 0;
    return reshapeTop(ctx, kept, dims);
}

// Sizes from a vector (the second argument).
int sizesFromVector(EngineContext* ctx, int64_t count, int64_t* outNdims, int64_t* dims) {
    int64_t rows = 0;
    int64_t columns = 0;
    double* x = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &columns, &x, nullptr) != 0) return kErrWrongType;
    const int64_t m = rows * columns;
    if (m > kMaxDimension) return kErrOutOfRangeArg;
    for (int64_t i = 0; i < m; ++i) {
        // NaN and sizes beyond 2^63 cannot match an element count.
        if (std::isnan(x[i]) || x[i] <= -1.0 || x[i] >= kTwo63) return kErrBadSize;
        dims[i] = int64_t(x[i]);
    }
    popValue(ctx);
    int64_t ndims = m;
    if (ndims == 0) {
        // No size at all: only a single element fits, as 1-by-1.
        if (count != 1) return kErrBadSize;
        dims[0] = dims[1] = 1;
        ndims = 2;
    }
    *outNdims = ndims;
    return 0;
}

// Sizes from separate arguments (n - 1 of them above the value).
int sizesFromScalars(EngineContext* ctx, int64_t k, int64_t count, int64_t* dims) {
    if (k > kMaxDimension) return kErrOutOfRangeArg;
    int64_t placeholder = -1;
    for (int64_t depth = 0; depth < k; ++depth) {
        // The last size is on top of the stack, so depth 0 fills the last entry of dims.
        const int64_t i = k - 1 - depth;
        const Word* d = descriptorAt(ctx, depth);
        if (isDoubleMatrix(d) && d[1] == 0) {
            if (placeholder >= 0) return kErrBadArg;
            placeholder = i;
            dims[i] = 1;
            continue;
        }
        // A complex scalar holds two words, a real and an imaginary part, so its data length is 2
        // rather than 1.
        if (isDoubleMatrix(d) && d[1] != ((d[0] & kFlagComplex) ? 2 : 1)) return kErrNonScalarArg;
        if (int rc = getIntegerScalar(ctx, depth, 0, &dims[i])) return rc;
        if (dims[i] < 0) return kErrBadSize;
    }
    for (int64_t i = 0; i < k; ++i) {
        if (dims[i] < 0) return kErrBadSize;
    }
    if (placeholder >= 0) {
        int64_t product = 1;
        bool overflow = false;
        for (int64_t i = 0; i < k; ++i) {
            if (i == placeholder) continue;
            if (dims[i] != 0 && product > kInt64Max / dims[i]) overflow = true;
            if (!overflow) product *= dims[i];
        }
        // With 12 elements and sizes 3 and [], this gives 12 / 3 = 4. The division truncates: 10
        // elements give 3, and the caller then refuses the shape because 3 * 3 is not 10.
        dims[placeholder] = (overflow || product == 0) ? 0 : count / product;
    }
    // Leaves the value itself on top, where reshapeTop expects it.
    dropValues(ctx, 0, k);
    return 0;
}

}  // namespace

int reshape(EngineContext* ctx, int64_t n) {
    if (n < 0) return squeeze(ctx);
    if (n == 0) return kErrIllegal;
    int64_t count = 0;
    if (int rc = elementCount(ctx, n - 1, &count)) return rc;
    if (n == 1) return reshapeTop(ctx, 0, nullptr);

    int64_t dims[kMaxDimension];
    int64_t ndims = 0;
    if (n == 2) {
        if (int rc = sizesFromVector(ctx, count, &ndims, dims)) return rc;
    } else {
        if (int rc = sizesFromScalars(ctx, n - 1, count, dims)) return rc;
        ndims = n - 1;
    }
    // The product must be the element count: in 64-bit integers without
    // overflow, and in doubles as a second guard.
    int64_t product = 1;
    double approximate = 1.0;
    for (int64_t i = 0; i < ndims; ++i) {
        if (dims[i] < 0) return kErrBadSize;
        approximate *= double(dims[i]);
        if (dims[i] != 0 && product > kInt64Max / dims[i]) {
            // No element count is negative, so -1 makes the comparison below fail unless a zero
            // size resets it.
            product = -1;
            break;
        }
        product *= dims[i];
    }
    // A separate pass, because the loop above may stop before reaching a zero: 2^40, 2^40, 0
    // overflows at the second size yet describes an empty shape.
    bool zero = false;
    for (int64_t i = 0; i < ndims; ++i) zero = zero || dims[i] == 0;
    if (zero) {
        product = 0;
        approximate = 0;
    }
    if (product != count || approximate != double(count)) return kErrBadSize;
    // A lone size means a column: 6 gives 6-by-1.
    if (ndims == 1) {
        dims[1] = 1;
        ndims = 2;
    }
    return applyDims(ctx, ndims, dims, count);
}

// Turns the order into a stride per source dimension, then copies the elements in one pass into a
// newly pushed array. The source is dropped only after the copy, since the input pointers refer to
// its data.
int permute(EngineContext* ctx, uint8_t inverse) {
    int64_t count = 0;
    if (int rc = elementCount(ctx, 1, &count)) return rc;
    // An empty value stays as it is; the order vector is popped without being examined.
    if (count == 0) {
        popValue(ctx);
        return 0;
    }
    const Word* value = descriptorAt(ctx, 1);
    const bool container = isListLike(value);
    // Stays -1 for a container that is not a structure or structure array, and is passed on to
    // gatherElementRecords.
    int64_t fieldCount = -1;
    if (container) {
        if (value[2] == kListStruct || value[2] == kListStructArray) {
            if (int rc = getListDims(ctx, 1, 's', nullptr, nullptr, nullptr, &fieldCount, nullptr)) {
                return rc == kErrWrongType ? kErrWrongType47 : rc;
            }
        }
        if (int rc = pushElementRecordPositions(ctx, 1, 0)) {
            return rc == kErrWrongType ? kErrWrongType47 : rc;
        }
        rollValues(ctx, 2, 1);  // the positions go below the order vector
    }

    // The value (or its positions) and its class.
    const Word* d = descriptorAt(ctx, 1);
    int64_t ndims = 0;
    const int64_t* p = nullptr;
    double* re = nullptr;
    double* im = nullptr;
    float* singleRe = nullptr;
    float* singleIm = nullptr;
    void* intData = nullptr;
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    // The getters are tried in turn, and whichever data pointer ends up non-null selects the copy
    // branch further down.
    bool ok = getDoubleArray(ctx, 1, &ndims, &p, &count, &re, &im) == 0;
    if (!ok) ok = getSingleArray(ctx, 1, &ndims, &p, &count, &singleRe, &singleIm) == 0;
    if (!ok) {
        ok = getIntegerArray(ctx, 1, &ndims, &p, &count, &width, &isUnsigned, &intData) == 0;
    }
    if (!ok || ndims > kMaxDimension) {
        if (container) dropValues(ctx, 1, 1);
        return kErrWrongType47;
    }
    int64_t source[kMaxDimension];
    for (int64_t i = 0; i < ndims; ++i) source[i] = p[i];
    // Char and logical data also come through the integer getter, so the kind is kept to push a
    // result of the same class.
    const Word kind = isTyped(d) ? d[2] : kKindNumeric;

    // The order vector.
    int64_t rows = 0;
    int64_t columns = 0;
    double* order = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &columns, &order, nullptr) != 0) return kErrWrongType;
    const int64_t m = rows * columns;
    if (m > kMaxDimension) return kErrOutOfRangeArg;
    int64_t perm[kMaxDimension];
    bool seen[kMaxDimension] = {};
    for (int64_t k = 0; k < m; ++k) {
        const double x = order[k];
        // Within 1..m after truncation toward zero (NaN is not).
        if (!(x >= 1.0 && x < double(m + 1))) return kErrNonPermutation;
        const int64_t e = int64_t(x) - 1;
        // m distinct entries within 1..m must use each value once, so perm is completely filled in
        // both directions.
        if (seen[e]) return kErrNonPermutation;
        seen[e] = true;
        // Order [3 1 2] gives perm {2, 0, 1}, taking 2-by-3-by-4 to 4-by-2-by-3. The inverse gives
        // {1, 2, 0}, which takes 4-by-2-by-3 back to 2-by-3-by-4.
        if (inverse) {
            perm[e] = k;
        } else {
            perm[k] = e;
        }
    }
    popValue(ctx);

    // Result dims: dimension k takes the size of the value's dimension
    // perm[k]; dims beyond the order keep their places.
    const int64_t resultNdims = m > ndims ? m : ndims;
    for (int64_t k = m; k < resultNdims; ++k) perm[k] = k;
    // An order longer than the value's dims sees trailing 1s: a 2-by-3 matrix under [3 1 2]
    // becomes 1-by-2-by-3.
    for (int64_t i = ndims; i < resultNdims; ++i) source[i] = 1;
    int64_t result[kMaxDimension];
    for (int64_t k = 0; k < resultNdims; ++k) result[k] = source[perm[k]];

    // Strides in element order: dimension 1 (index 1) fastest, then 0, 2, ...
    auto strides = [&](const int64_t* dims, int64_t* out) {
        int64_t s = 1;
        for (int64_t position = 0; position < resultNdims; ++position) {
            const int64_t i = position == 0 ? 1 : position == 1 ? 0 : position;
            out[i] = s;
            s *= dims[i];
        }
    };
    int64_t resultStride[kMaxDimension];
    strides(result, resultStride);
    // Destination stride of each source dimension.
    int64_t destination[kMaxDimension];
    // Transposing 2-by-3 gives a 3-by-2 result with strides 2 and 1, so a step along a source
    // column subscript moves 2 places and a step along a row subscript moves 1.
    for (int64_t k = 0; k < resultNdims; ++k) destination[perm[k]] = resultStride[k];

    uint8_t* outRe = nullptr;
    uint8_t* outIm = nullptr;
    const uint8_t* inRe = nullptr;
    const uint8_t* inIm = nullptr;
    int64_t bytes = 0;
    int rc = 0;
    if (re != nullptr) {
        double* r = nullptr;
        double* i = nullptr;
        rc = pushNewArray(ctx, resultNdims, result, &r, im ? &i : nullptr);
        outRe = reinterpret_cast<uint8_t*>(r);
        outIm = reinterpret_cast<uint8_t*>(i);
        inRe = reinterpret_cast<const uint8_t*>(re);
        inIm = reinterpret_cast<const uint8_t*>(im);
        bytes = 8;
    } else if (singleRe != nullptr) {
        float* r = nullptr;
        float* i = nullptr;
        rc = pushNewSingleArray(ctx, resultNdims, result, &r, singleIm ? &i : nullptr);
        outRe = reinterpret_cast<uint8_t*>(r);
        outIm = reinterpret_cast<uint8_t*>(i);
        inRe = reinterpret_cast<const uint8_t*>(singleRe);
        inIm = reinterpret_cast<const uint8_t*>(singleIm);
        bytes = 4;
    } else {
        void* out = nullptr;
        if (kind == kKindChar) {
            uint16_t* chars = nullptr;
            rc = pushCharArray(ctx, resultNdims, result, &chars);
            out = chars;
        } else if (kind == kKindLogical) {
            uint8_t* b = nullptr;
            rc = pushLogicalArray(ctx, resultNdims, result, &b);
            out = b;
        } else {
            rc = pushIntegerArray(ctx, resultNdims, result, width, isUnsigned, &out);
        }
        outRe = static_cast<uint8_t*>(out);
        inRe = static_cast<const uint8_t*>(intData);
        bytes = width;
    }
    if (rc != 0) return rc;

    // Walk the source in element order, advancing the destination.
    int64_t subscript[kMaxDimension] = {};
    int64_t at = 0;
    for (int64_t e = 0; e < count; ++e) {
        std::memcpy(outRe + at * bytes, inRe + e * bytes, size_t(bytes));
        if (outIm != nullptr) std::memcpy(outIm + at * bytes, inIm + e * bytes, size_t(bytes));
        // Works like an odometer: a subscript reaching its size is rewound, its whole travel taken
        // off the offset, and the next dimension advances. For the 2-by-3 transpose the offsets
        // run 0, 2, 4, then 1, 3, 5.
        for (int64_t position = 0; position < resultNdims; ++position) {
            const int64_t i = position == 0 ? 1 : position == 1 ? 0 : position;
            at += destination[i];
            if (++subscript[i] < source[i]) break;
            at -= destination[i] * source[i];
            subscript[i] = 0;
        }
    }
    // Removes the source from beneath the result; for a container this is the unpermuted position
    // array.
    dropValues(ctx, 1, 1);
    if (!container) return 0;

    // Stack: container, permuted positions.
    if (int rc2 = gatherElementRecords(ctx, 1, fieldCount)) return rc2;
    // Drops the container and the positions, leaving the rebuilt container on top.
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace zem
