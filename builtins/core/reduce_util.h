#pragma once
// Helpers shared by the reductions, cumulative operations, find, sort, set
// operations, rearrangements, grids and diagonal builtins: splitting an
// array along a dimension, a uniform view of an array argument of any
// numeric class, pushing a result of the same class, and an ordering of
// complex values by modulus that stays correct where the squared modulus
// overflows or underflows.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/engine.h"

namespace zem {
namespace reduce {

inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTypedValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isListValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }

// Counts of a strided vector along a 0-based dimension: element a of the
// vector of block o at offset i lies at o * length * stride + a * stride + i.
struct Split {
    int64_t blocks;
    int64_t stride;
    int64_t length;
};

// Splits dims along dimension *dim (0-based). A negative *dim is replaced,
// and written back, by the first dimension whose size exceeds 1 (0 when
// there is none). A dimension beyond the last has length 1.
Split splitDimension(int64_t ndims, const int64_t* dims, int64_t* dim);

// Start of the vector of block b at offset j.
inline int64_t vectorStart(const Split& s, int64_t b, int64_t j) {
    return b * s.length * s.stride + j;
}

enum class ArrayClass { Double, Single, Integer };

// An array argument of any numeric, char or logical class. The dims are
// copied (the engine reports those of a double matrix through a scratch
// pair that the next inspection overwrites).
struct ArrayView {
    ArrayClass cls = ArrayClass::Double;
    int64_t ndims = 0;
    int64_t dims[kMaxDims] = {};
    bool tooManyDims = false;  // more than kMaxDims dims; dims not copied
    int64_t count = 0;
    double* re = nullptr;  // doubles
    double* im = nullptr;
    float* fre = nullptr;  // singles
    float* fim = nullptr;
    void* data = nullptr;  // integer, char and logical elements
    int64_t width = 8;     // bytes of one element (one part for complex)
    uint8_t isUnsigned = 0;
    Word kind = kKindNumeric;  // typed kind of an integer view: 5, 6 (char) or 7 (logical)
    bool isMatrix = false;     // a 2-D double matrix (not a typed array)

    bool complex() const { return im != nullptr || fim != nullptr; }
};

inline void copyDims(ArrayView* v, int64_t ndims, const int64_t* dims) {
    v->ndims = ndims;
    v->tooManyDims = ndims > kMaxDims;
    if (!v->tooManyDims) {
        for (int64_t k = 0; k < ndims; ++k) v->dims[k] = dims[k];
    }
}

// Fills a view of the array at depth. Each class is tried only when its
// flag allows it; 46 when none fits.
inline int viewArray(EngineContext* ctx, int64_t depth, ArrayView* v, bool allowSingle = true,
                     bool allowInteger = true) {
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleArray(ctx, depth, &ndims, &dims, &count, &re, &im) == 0) {
        copyDims(v, ndims, dims);
        v->cls = ArrayClass::Double;
        v->count = count;
        v->re = re;
        v->im = im;
        v->width = 8;
        v->isMatrix = isDoubleMatrix(descriptorAt(ctx, depth));
        return 0;
    }
    float* fre = nullptr;
    float* fim = nullptr;
    if (allowSingle && getSingleArray(ctx, depth, &ndims, &dims, &count, &fre, &fim) == 0) {
        copyDims(v, ndims, dims);
        v->cls = ArrayClass::Single;
        v->count = count;
        v->fre = fre;
        v->fim = fim;
        v->width = 4;
        return 0;
    }
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (allowInteger &&
        getIntegerArray(ctx, depth, &ndims, &dims, &count, &width, &isUnsigned, &data) == 0) {
        copyDims(v, ndims, dims);
        v->cls = ArrayClass::Integer;
        v->count = count;
        v->data = data;
        v->width = width;
        v->isUnsigned = isUnsigned;
        v->kind = descriptorAt(ctx, depth)[2];
        return 0;
    }
    return kErrWrongType;
}

// Pushes an uninitialised array of the view's class with the given dims:
// double or single (complex with the flag), or an integer, char or logical
// array of the view's width and kind. With numericOnly a char or logical
// view gives an unsigned integer array of its width instead. Pointers to the
// real (or integer) data and to the imaginary block are given out.
inline int pushLikeView(EngineContext* ctx, const ArrayView& v, int64_t ndims, const int64_t* dims,
                        bool complex, void** outData, void** outImag,
                        bool numericOnly = false) {
    if (outImag) *outImag = nullptr;
    switch (v.cls) {
        case ArrayClass::Double: {
            double* re = nullptr;
            double* im = nullptr;
            int rc = pushNewArray(ctx, ndims, dims, &re, complex ? &im : nullptr);
            if (rc == 0) {
                *outData = re;
                if (outImag) *outImag = im;
            }
            return rc;
        }
        case ArrayClass::Single: {
            float* re = nullptr;
            float* im = nullptr;
            int rc = pushNewSingleArray(ctx, ndims, dims, &re, complex ? &im : nullptr);
            if (rc == 0) {
                *outData = re;
                if (outImag) *outImag = im;
            }
            return rc;
        }
        case ArrayClass::Integer:
        default: {
            if (!numericOnly && v.kind == kKindChar) {
                uint16_t* p = nullptr;
                int rc = pushCharArray(ctx, ndims, dims, &p);
                if (rc == 0) *outData = p;
                return rc;
            }
            if (!numericOnly && v.kind == kKindLogical) {
                uint8_t* p = nullptr;
                int rc = pushLogicalArray(ctx, ndims, dims, &p);
                if (rc == 0) *outData = p;
                return rc;
            }
            return pushIntegerArray(ctx, ndims, dims, v.width, v.isUnsigned, outData);
        }
    }
}

// Pushes a double matrix without elements that has `columns` columns
// (0-by-columns), a shape pushNewMatrix cannot make.
inline int pushEmptyWithColumns(EngineContext* ctx, int64_t columns) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = 0;
    d[1] = 0;
    d[2] = columns < 0 ? 0 : columns;
    ctx->descriptorTop += 3;
    return 0;
}

// Orders the moduli of a + bi and c + di: negative, zero or positive. The
// squared moduli are compared directly while both are normal numbers;
// otherwise (overflow to infinity, underflow to zero or a subnormal) the
// four parts are first scaled by a common power of two, which keeps the
// comparison right for every finite value. NaN parts are the caller's.
inline int compareModulus(double a, double b, double c, double d) {
    const double s = a * a + b * b;
    const double t = c * c + d * d;
    if (std::isnormal(s) && std::isnormal(t)) return s < t ? -1 : (s > t ? 1 : 0);
    const bool infL = std::isinf(a) || std::isinf(b);
    const bool infR = std::isinf(c) || std::isinf(d);
    if (infL || infR) return infL == infR ? 0 : (infL ? 1 : -1);
    double m = std::fabs(a);
    if (std::fabs(b) > m) m = std::fabs(b);
    if (std::fabs(c) > m) m = std::fabs(c);
    if (std::fabs(d) > m) m = std::fabs(d);
    if (m == 0.0) return 0;
    const int e = std::ilogb(m);
    const double sa = std::scalbn(a, -e);
    const double sb = std::scalbn(b, -e);
    const double sc = std::scalbn(c, -e);
    const double sd = std::scalbn(d, -e);
    const double u = sa * sa + sb * sb;
    const double w = sc * sc + sd * sd;
    return u < w ? -1 : (u > w ? 1 : 0);
}

inline bool hasNaN(double a, double b) { return std::isnan(a) || std::isnan(b); }

// Reads and writes doubles by memcpy where the storage may be shared with
// other element types.
inline double loadDouble(const void* p) {
    double x;
    std::memcpy(&x, p, 8);
    return x;
}

}  // namespace reduce
}  // namespace zem
