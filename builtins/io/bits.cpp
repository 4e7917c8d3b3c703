/*
 * Implements bitwise builtins: reading and setting bits, and/or/xor, complement, shift, reduction
 * along a dimension and Gray code, for integer arrays and for doubles treated as integers. Each
 * builtin checks its argument count, converts or validates the arguments on the engine stack,
 * describes them as Operand values, pushes a result of the first operand's class, fills it element
 * by element and drops the arguments beneath it. Bits travel as uint64_t between readers and
 * writers, so one loop serves every width. Doubles count as 32-bit patterns, except for Gray code,
 * which uses 64 bits.
 */
#include "builtins/io/bits.h"

#include <cmath>
#include <cstring>

#include "engine/subscripts.h"

namespace zem {

namespace {

// One operand of an element-wise bit operation: double data (real parts) or
// integer data of a width.
struct Operand {
    // For a non-empty operand just one of real and ints is set, and width tells which: 0 selects
    // real.
    const double* real = nullptr;
    const void* ints = nullptr;
    int64_t width = 0;  // 0 for doubles
    bool isUnsigned = false;
    // When false, the readers use element 0 for every index, which spreads a scalar over the whole
    // result.
    bool nonScalar = false;
};

// A double truncated toward zero to a 64-bit integer (saturating, NaN 0).
int64_t truncToInt64(double x) {
    if (std::isnan(x)) return 0;
    // The bound is 2^63, because INT64_MAX itself has no exact double. Both limits are tested
    // first since casting an out-of-range double is undefined.
    if (x >= 9223372036854775808.0) return INT64_MAX;
    if (x < -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(x);
}

uint64_t onesOfWidth(int64_t width) {
    // A shift by 64 would be undefined, so the full width is a case of its own. Width 2 gives
    // 0xFFFF.
    return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}

// The element's bits: doubles give the low 32 bits of the truncated value,
// integers their bits zero-extended from their width.
uint64_t bitsOf(const Operand& op, int64_t i) {
    const int64_t k = op.nonScalar ? i : 0;
    // Negative doubles come out in two's complement: -1 gives 0xFFFFFFFF.
    if (op.width == 0) return uint64_t(truncToInt64(op.real[k])) & 0xFFFFFFFFu;
    // The mask removes the sign extension, so an int8 of -1 gives 0xFF and not 64 ones.
    return uint64_t(readIntegerElement(op.ints, k, op.width, op.isUnsigned)) &
           onesOfWidth(op.width);
}

// The element as a signed value (sign-extended from the width).
int64_t signedOf(const Operand& op, int64_t i) {
    const int64_t k = op.nonScalar ? i : 0;
    if (op.width == 0) return truncToInt64(op.real[k]);
    return readIntegerElement(op.ints, k, op.width, op.isUnsigned);
}

// Stores the low width bytes of bits and drops the rest. The memcpy calls avoid alignment and
// aliasing demands on data.
void writeBits(void* data, int64_t i, int64_t width, uint64_t bits) {
    uint8_t* p = static_cast<uint8_t*>(data) + i * width;
    switch (width) {
        case 1: { const uint8_t v = uint8_t(bits); std::memcpy(p, &v, 1); break; }
        case 2: { const uint16_t v = uint16_t(bits); std::memcpy(p, &v, 2); break; }
        case 4: { const uint32_t v = uint32_t(bits); std::memcpy(p, &v, 4); break; }
        default: std::memcpy(p, &bits, 8); break;
    }
}

bool isIntegerNumeric(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if ((d[0] & kKindFlagMask) != kFlagTyped || d[2] != kKindNumeric) return false;
    // Called with null outputs, purely to learn whether the elements are of an integer class.
    return getIntegerArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0;
}

bool isPlainOrTypedArray(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    const Word kind = d[0] & kKindFlagMask;
    if (kind == 0) return true;  // double matrix
    if (kind != kFlagTyped) return false;
    return d[2] == kKindNumeric || d[2] == kKindChar || d[2] == kKindLogical;
}

// Makes the value at depth an integer array or double data: chars, logicals
// and singles become doubles. 47 for lists, structures, objects and the like.
int prepareOperand(EngineContext* ctx, int64_t depth) {
    if (!isPlainOrTypedArray(ctx, depth)) return kErrWrongType47;
    // Integers stay as they are, because their width later decides the bit limits and the class of
    // the result.
    if (isIntegerNumeric(ctx, depth)) return 0;
    if (convertToFloat(ctx, depth, 0, nullptr) != 0) return kErrWrongType47;
    return 0;
}

// Reads the top n values as element-wise operands (first argument first).
int gatherOperands(EngineContext* ctx, int64_t n, Operand* ops, int64_t* ndims, int64_t* dims,
                   int64_t* count) {
    // These arrays hold four entries, so n must not exceed 4; the callers here ask for at most
    // three.
    double* re[4] = {};
    double* im[4] = {};
    void* ints[4] = {};
    int64_t widths[4] = {};
    uint8_t uns[4] = {};
    uint8_t nonScalar[4] = {};
    int rc = getElementwiseArgs(ctx, n, ndims, dims, count, re, im, nullptr, nullptr, ints,
                                widths, uns, nonScalar);
    // The general type error is mapped to the code that the builtins here report for unsuitable
    // operands.
    if (rc == kErrWrongType) rc = kErrWrongType47;
    if (rc != 0) return rc;
    for (int64_t k = 0; k < n; ++k) {
        ops[k].real = re[k];
        // Double data wins if present, and the integer fields are then cleared so that width 0
        // reliably means double.
        ops[k].ints = re[k] ? nullptr : ints[k];
        ops[k].width = re[k] ? 0 : widths[k];
        ops[k].isUnsigned = uns[k] != 0;
        ops[k].nonScalar = nonScalar[k] != 0;
        // Missing data is acceptable only for an empty result, where no element is ever read.
        if (!ops[k].real && !ops[k].ints && *count > 0) return kErrWrongType47;
    }
    return 0;
}

// Pushes the result array of the class of `like`; *outData is double data
// when like is a double operand.
int pushResultLike(EngineContext* ctx, const Operand& like, int64_t ndims, const int64_t* dims,
                   void** outData) {
    if (like.width == 0) {
        double* re = nullptr;
        int rc = pushNewArray(ctx, ndims, dims, &re, nullptr);
        *outData = re;
        return rc;
    }
    // The callers go on reading operands through pointers gathered before this push, so they
    // depend on the push leaving those values in place.
    return pushIntegerArray(ctx, ndims, dims, like.width, like.isUnsigned ? 1 : 0, outData);
}

void storeResult(const Operand& like, void* data, int64_t i, uint64_t bits) {
    if (like.width == 0) {
        // Results for doubles are never negative: a pattern of 32 ones is stored as 4294967295.
        static_cast<double*>(data)[i] = double(bits & 0xFFFFFFFFu);
    } else {
        writeBits(data, i, like.width, bits);
    }
}

// Number of value bits of an operand (32 for doubles).
int64_t bitWidth(const Operand& op) { return op.width == 0 ? 32 : 8 * op.width; }

// All-ones value of the operand's width shifted right to keep its low n
// bits; n = 0 keeps the whole width.
uint64_t lowBitsMask(const Operand& op, uint64_t n) {
    const uint64_t ones = op.width == 0 ? 0xFFFFFFFFu : onesOfWidth(op.width);
    if (n == 0) return ones;
    const uint64_t modulus = op.width == 8 ? 63 : 31;
    // For a 1-byte operand and n = 3 the shift is 8 - 3 = 5, and 0xFF >> 5 leaves 7. The modulus
    // keeps the shift count within the defined range.
    const uint64_t shift = (uint64_t(bitWidth(op)) - n) & modulus;
    return ones >> shift;
}

}  // namespace

int bitgetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    // The first argument lies deepest, so the value is at depth 1 and the bit number at depth 0.
    if (int rc = prepareOperand(ctx, 1)) return rc;
    if (int rc = convertToInteger(ctx, 0, 4, 0, 0)) return rc;
    Operand ops[2];
    int64_t ndims = 0, dims[kMaxDims], count = 0;
    if (int rc = gatherOperands(ctx, 2, ops, &ndims, dims, &count)) return rc;
    const int64_t limit = bitWidth(ops[0]);
    // All bit numbers are checked before the result is pushed, so an error leaves no half-filled
    // array on the stack. It also keeps the shifts below within 0 to 63.
    for (int64_t i = 0; i < count; ++i) {
        const int64_t n = signedOf(ops[1], i);
        if (n < 1 || n > limit) return kErrIndexOutOfRange;
    }
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, ops[0], ndims, dims, &out)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t n = signedOf(ops[1], i);
        // Bit numbers start at 1 for the lowest bit: for the value 6 and bit 2, (6 >> 1) & 1 gives
        // 1.
        storeResult(ops[0], out, i, (bitsOf(ops[0], i) >> (n - 1)) & 1);
    }
    dropValues(ctx, 1, 2);
    return 0;
}

int bitsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    // A missing third argument becomes a pushed logical 1, so the depths used below are the same
    // for both call forms.
    if (nargin == 2) {
        if (int rc = pushLogicalScalar(ctx, 1)) return rc;
    }
    if (int rc = prepareOperand(ctx, 2)) return rc;
    if (int rc = convertToInteger(ctx, 1, 4, 0, 0)) return rc;
    if (int rc = convertToLogical(ctx, 0)) return rc;
    Operand ops[3];
    int64_t ndims = 0, dims[kMaxDims], count = 0;
    if (int rc = gatherOperands(ctx, 3, ops, &ndims, dims, &count)) return rc;
    const int64_t limit = bitWidth(ops[0]);
    for (int64_t i = 0; i < count; ++i) {
        const int64_t n = signedOf(ops[1], i);
        if (n < 1 || n > limit) return kErrIndexOutOfRange;
    }
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, ops[0], ndims, dims, &out)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t bit = uint64_t(1) << (signedOf(ops[1], i) - 1);
        const uint64_t x = bitsOf(ops[0], i);
        // Setting bit 2 of 5 gives 5 | 2 = 7; clearing bit 1 of 5 gives 5 & ~1 = 4.
        storeResult(ops[0], out, i, bitsOf(ops[2], i) != 0 ? (x | bit) : (x & ~bit));
    }
    // Three values go in either case, since the default pushed above counts as an argument.
    dropValues(ctx, 1, 3);
    return 0;
}

int bitopBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    if (data != '&' && data != '|' && data != '^') return kErrIllegal;
    if (int rc = prepareOperand(ctx, 1)) return rc;
    if (int rc = prepareOperand(ctx, 0)) return rc;
    // Must follow both conversions. The loop stores with the class of ops[0] alone, so it relies
    // on the two operands sharing one class from here on.
    if (int rc = unifyNumericClass(ctx, 2)) return rc == kErrWrongType ? kErrWrongType47 : rc;
    Operand ops[2];
    int64_t ndims = 0, dims[kMaxDims], count = 0;
    if (int rc = gatherOperands(ctx, 2, ops, &ndims, dims, &count)) return rc;
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, ops[0], ndims, dims, &out)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t a = bitsOf(ops[0], i);
        const uint64_t b = bitsOf(ops[1], i);
        // For 12 and 10 the three operations give 8, 14 and 6.
        const uint64_t r = data == '&' ? (a & b) : data == '|' ? (a | b) : (a ^ b);
        storeResult(ops[0], out, i, r);
    }
    dropValues(ctx, 1, 2);
    return 0;
}

int bitcmpBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    // Depth of the value to complement: 0 when it is alone, 1 when a bit count lies above it.
    const int64_t a = nargin - 1;
    if (nargin == 1) {
        // Without a bit count the element width sets how many bits to invert, so only integer
        // classes are accepted.
        if (!isIntegerNumeric(ctx, 0)) return kErrWrongType;
    } else {
        if (int rc = prepareOperand(ctx, a)) return rc;
        if (int rc = convertToInteger(ctx, 0, 4, 1, 0)) return rc;
    }
    Operand ops[2];
    int64_t ndims = 0, dims[kMaxDims], count = 0;
    if (int rc = gatherOperands(ctx, nargin, ops, &ndims, dims, &count)) return rc;
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, ops[0], ndims, dims, &out)) return rc;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t m = nargin == 1 ? lowBitsMask(ops[0], 0) : lowBitsMask(ops[0], bitsOf(ops[1], i));
        // Bits above the requested count come out as zero: for 5 with a count of 3, ~5 & 7 gives
        // 2. A count of 0 keeps the full width.
        storeResult(ops[0], out, i, ~bitsOf(ops[0], i) & m);
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

int bitshiftBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    (void)nargout;
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    // The value is the deepest argument; the loop then turns the shift and the optional bit count
    // into 4-byte integers.
    if (int rc = prepareOperand(ctx, nargin - 1)) return rc;
    for (int64_t depth = nargin - 2; depth >= 0; --depth) {
        if (int rc = convertToInteger(ctx, depth, 4, 0, 0)) return rc;
    }
    Operand ops[3];
    int64_t ndims = 0, dims[kMaxDims], count = 0;
    if (int rc = gatherOperands(ctx, nargin, ops, &ndims, dims, &count)) return rc;
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, ops[0], ndims, dims, &out)) return rc;
    const Operand& a = ops[0];
    // Shift counts are taken modulo 32, or 64 for 8-byte integers, so they stay valid for the
    // 64-bit arithmetic below.
    const uint64_t modulus = a.width == 8 ? 63 : 31;
    const uint64_t ones = a.width == 0 ? 0xFFFFFFFFu : onesOfWidth(a.width);
    // Only signed integer classes copy the sign bit on a right shift; doubles and unsigned
    // integers are filled with zeros.
    const bool arithmetic = a.width != 0 && !a.isUnsigned;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t k = signedOf(ops[1], i);  // a 32-bit value: negation is safe
        uint64_t r = 0;
        if (k >= 0) {
            // The mask cuts off what leaves the width: a uint8 of 200 shifted by 1 is 400, stored
            // as 144.
            r = (bitsOf(a, i) << (uint64_t(k) & modulus)) & ones;
        } else {
            const uint64_t s = uint64_t(-k) & modulus;
            if (arithmetic) {
                // Shifting the sign-extended value brings in copies of the sign: an int8 of -8
                // shifted by -1 gives 0xFC, which is -4.
                r = uint64_t(signedOf(a, i) >> s) & ones;
            } else {
                // No mask is needed, as zero-extended bits can only get smaller here.
                r = bitsOf(a, i) >> s;
            }
        }
        if (nargin == 3) r &= lowBitsMask(a, uint64_t(signedOf(ops[2], i)) & 0xFFFFFFFFu);
        storeResult(a, out, i, r);
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

int bitreduceBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    if (data != '&' && data != '|') return kErrIllegal;
    // Zero means that no dimension was given; an explicit one must be at least 1.
    int64_t dim = 0;
    if (nargin == 2) {
        // The dimension is read from the top, while the array to reduce is at depth nargin - 1.
        if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
        if (dim < 1) return kErrBadDim;
    }
    const int64_t depth = nargin - 1;
    Operand a;
    int64_t ndims = 0, count = 0;
    const int64_t* dimsIn = nullptr;
    const Word* d = descriptorAt(ctx, depth);
    if ((d[0] & kKindFlagMask) == 0 || isIntegerNumeric(ctx, depth)) {
        if ((d[0] & kKindFlagMask) == 0) {
            double* re = nullptr;
            double* im = nullptr;
            if (getDoubleArray(ctx, depth, &ndims, &dimsIn, &count, &re, &im) != 0 || im) {
                return kErrWrongType47;
            }
            a.real = re;
        } else {
            void* ints = nullptr;
            uint8_t uns = 0;
            // The return code is not tested because isIntegerNumeric has just made the same query
            // successfully.
            getIntegerArray(ctx, depth, &ndims, &dimsIn, &count, &a.width, &uns, &ints);
            a.ints = ints;
            a.isUnsigned = uns != 0;
        }
    } else {
        // Typed double data (an N-D array) is double data too.
        double* re = nullptr;
        double* im = nullptr;
        if ((d[0] & kKindFlagMask) != kFlagTyped || d[2] != kKindNumeric ||
            getDoubleArray(ctx, depth, &ndims, &dimsIn, &count, &re, &im) != 0 || im) {
            return kErrWrongType47;
        }
        a.real = re;
    }
    // This operand is filled by hand, and the default of false would make bitsOf read element 0
    // each time.
    a.nonScalar = true;
    // Checked before the copy, since dims and outDims have room for kMaxDims entries only.
    if (ndims > kMaxDims) return kErrOutOfRangeArg;
    int64_t dims[kMaxDims];
    for (int64_t i = 0; i < ndims; ++i) dims[i] = dimsIn[i];
    if (dim == 0) {
        // The default is the first dimension whose extent is not 1, or dimension 1 if there is
        // none: extents 1, 1, 4 select dimension 3.
        dim = 1;
        for (int64_t i = 0; i < ndims; ++i) {
            if (dims[i] != 1) {
                dim = i + 1;
                break;
            }
        }
    }
    // Values are stored row by row: the split of the storage order around
    // the dimension gives element index = inner + stride * (j + length * outer).
    // Every dimension beyond the array's has extent 1 and splits alike.
    int64_t dimension = dim <= ndims ? dim - 1 : ndims;
    DimensionSplit split{};
    splitDimension(ndims, dims, &dimension, &split);
    const int64_t stride = split.before, length = split.along, outer = split.after;
    int64_t outDims[kMaxDims];
    for (int64_t i = 0; i < ndims; ++i) outDims[i] = dims[i];
    // The reduced dimension shrinks to 1; a dimension beyond the array's leaves the shape as it
    // was.
    if (dim <= ndims) outDims[dim - 1] = 1;
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, a, ndims, outDims, &out)) return rc;
    // The start value is neutral for the operation, all ones for and, zero for or. It is also the
    // result when length is 0.
    const uint64_t start = data == '&' ? (a.width == 0 ? 0xFFFFFFFFu : onesOfWidth(a.width)) : 0;
    for (int64_t o = 0; o < outer; ++o) {
        for (int64_t inner = 0; inner < stride; ++inner) {
            uint64_t r = start;
            for (int64_t j = 0; j < length; ++j) {
                // With stride 2, length 3 and outer 2, the first pass reads elements 0, 2 and 4
                // into result 0, and the pass for o = 1, inner = 0 reads 6, 8 and 10 into result
                // 2.
                const uint64_t x = bitsOf(a, inner + stride * (j + length * o));
                r = data == '&' ? (r & x) : (r | x);
            }
            storeResult(a, out, inner + stride * o, r);
        }
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

int graycodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    if (data != 'g' && data != 'i') return kErrIllegal;
    Operand a;
    int64_t ndims = 0, count = 0;
    const int64_t* dimsIn = nullptr;
    const Word* d = descriptorAt(ctx, 0);
    const bool typedNumeric = (d[0] & kKindFlagMask) == kFlagTyped && d[2] == kKindNumeric;
    // Integer arrays are tried first, because typedNumeric is true for them as well and would send
    // them to the double branch.
    if (isIntegerNumeric(ctx, 0)) {
        void* ints = nullptr;
        uint8_t uns = 0;
        getIntegerArray(ctx, 0, &ndims, &dimsIn, &count, &a.width, &uns, &ints);
        a.ints = ints;
        a.isUnsigned = uns != 0;
    } else if ((d[0] & kKindFlagMask) == 0 || typedNumeric) {
        double* re = nullptr;
        double* im = nullptr;
        if (getDoubleArray(ctx, 0, &ndims, &dimsIn, &count, &re, &im) != 0) return kErrWrongType47;
        a.real = re;
    } else {
        return kErrWrongType47;
    }
    if (ndims > kMaxDims) return kErrObjTooLarge;
    int64_t dims[kMaxDims];
    for (int64_t i = 0; i < ndims; ++i) dims[i] = dimsIn[i];
    void* out = nullptr;
    if (int rc = pushResultLike(ctx, a, ndims, dims, &out)) return rc;
    const int64_t bits = a.width == 0 ? 64 : 8 * a.width;
    for (int64_t i = 0; i < count; ++i) {
        uint64_t x = 0;
        if (a.width == 0) {
            // Truncating first turns -0.5 into -0.0, which passes the range test and gives 0,
            // whereas -1 and NaN fail it.
            const double v = std::trunc(a.real[i]);
            // Doubles as unsigned 64-bit integers; out of range: 2^63.
            x = (v >= 0.0 && v < 18446744073709551616.0) ? uint64_t(v) : (uint64_t(1) << 63);
        } else {
            x = bitsOf(a, i);
        }
        if (data == 'g') {
            // Neighbouring bits are combined: 6 is binary 110, and 110 ^ 011 gives 101, which is
            // 5.
            x ^= x >> 1;
        } else {
            // Each bit must become the xor of itself and all higher bits; doubling the shift gets
            // there in a logarithmic number of steps. From 5, shift 1 gives 5 ^ 2 = 7 and shift 2
            // gives 7 ^ 1 = 6.
            for (int64_t s = 1; s < bits; s *= 2) {
                const uint64_t shifted = x >> s;
                x ^= shifted;
                // Once the shifted value is 0 or 1, the next, doubled shift would yield zero, so
                // the result is complete.
                if (shifted <= 1) break;
            }
        }
        if (a.width == 0) {
            // Both halves convert exactly, so only the addition can round, for results beyond
            // 2^53.
            static_cast<double*>(out)[i] =
                double(x >> 32) * 4294967296.0 + double(x & 0xFFFFFFFFu);
        } else {
            writeBits(out, i, a.width, x);
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Writes eleven records starting at index at and returns the next free index. There is no bounds
// check, so the caller's table must have the room.
int appendBitBuiltins(BuiltinRecord* table, int at) {
    // The two numbers after the data code match the argument counts that each builtin checks
    // itself; keep them in step.
    table[at++] = makeBuiltin("bitget", bitgetBuiltin, 0, 2, 2, 0, 1);
    table[at++] = makeBuiltin("bitset", bitsetBuiltin, 0, 2, 3, 0, 1);
    table[at++] = makeBuiltin("bitand", bitopBuiltin, '&', 2, 2, 0, 1);
    table[at++] = makeBuiltin("bitor", bitopBuiltin, '|', 2, 2, 0, 1);
    table[at++] = makeBuiltin("bitxor", bitopBuiltin, '^', 2, 2, 0, 1);
    table[at++] = makeBuiltin("bitcmp", bitcmpBuiltin, 0, 1, 2, 0, 1);
    table[at++] = makeBuiltin("bitshift", bitshiftBuiltin, 0, 2, 3, 0, 1);
    table[at++] = makeBuiltin("bitall", bitreduceBuiltin, '&', 1, 2, 0, 1);
    table[at++] = makeBuiltin("bitany", bitreduceBuiltin, '|', 1, 2, 0, 1);
    table[at++] = makeBuiltin("graycode", graycodeBuiltin, 'g', 1, 1, 0, 1);
    table[at++] = makeBuiltin("igraycode", graycodeBuiltin, 'i', 1, 1, 0, 1);
    return at;
}

}  // namespace zem
