// Class and shape predicates, logical and not, uplus, swapbytes, cast and
// typecast.

#include <cstdint>
#include <cstring>

#include "builtins/core/arith_util.h"
#include "builtins/core/core.h"

namespace zem {

namespace {

using arith::isArrayDescriptor;
using arith::isDoubleMatrix;
using arith::isTypedValue;
using arith::typedCount;

// Element code of a typed numeric, char or logical array at a depth; 0 for
// any other value (double matrices included).
Word typedCode(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    // The element code is the first word of the value's data, so it is read only once the kind
    // lies in the numeric-to-logical range and d[1] is at least 2.
    if (!isTypedValue(d) || d[2] < kKindNumeric || d[2] > kKindLogical || d[1] < 2) return 0;
    return valueData(ctx, depth)[0];
}

// A range test, so it relies on the floating codes, real and complex, being numbered contiguously;
// a new code placed inside the range would count as floating.
bool isFloatCode(Word code) { return code >= kCodeDouble && code <= kCodeComplexSingle; }

// Replaces the top value by a logical scalar.
int replaceTopByTruth(EngineContext* ctx, bool truth) {
    // The truth arrives by value, so the caller has finished with the descriptor before the pop.
    // If the push fails, the operand is already gone and the caller gets the push's error code.
    popValue(ctx);
    return pushLogicalScalar(ctx, truth ? 1 : 0);
}

// Shape of the array on top with trailing singleton dimensions dropped;
// false when the top value is not an array.
bool topShape(EngineContext* ctx, int64_t* outNdims, int64_t* outRows, int64_t* outColumns,
              int64_t* outCount) {
    // The outputs are written only on success. A failing getDims gives the same false as a
    // non-array, which isscalar and isvector both turn into error 47. For dimensions 3x1x1 the
    // result is ndims 2, 3 rows, 1 column; 1x1x3 keeps ndims 3.
    if (!isArrayDescriptor(descriptorAt(ctx, 0))) return false;
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    if (getDims(ctx, 0, &ndims, &dims, &count) != 0) return false;
    while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
    *outNdims = ndims;
    *outRows = ndims >= 1 ? dims[0] : 1;
    *outColumns = ndims >= 2 ? dims[1] : 1;
    *outCount = count;
    return true;
}

// A class name of cast and typecast: its target class.
struct ClassTarget {
    const char* name;
    int64_t width;      // bytes per element
    // Read only for kind 'i'; the other kinds select their conversion or push function by kind
    // alone.
    uint8_t isUnsigned;
    char kind;          // 'd' double, 's' single, 'c' char, 'l' logical, 'i' integer
};

// The width is the divisor in typecastTop and must be non-zero, and it must match the element type
// that the kind pushes there. Names must stay below 16 characters to fit the buffer in cast.
constexpr ClassTarget kClassTargets[] = {
    {"double", 8, 0, 'd'}, {"single", 4, 0, 's'}, {"char", 2, 1, 'c'},   {"logical", 1, 1, 'l'},
    {"int8", 1, 0, 'i'},   {"int16", 2, 0, 'i'},  {"int32", 4, 0, 'i'},  {"int64", 8, 0, 'i'},
    {"uint8", 1, 1, 'i'},  {"uint16", 2, 1, 'i'}, {"uint32", 4, 1, 'i'}, {"uint64", 8, 1, 'i'},
};

const ClassTarget* findClassTarget(const char* name, int64_t length) {
    for (const ClassTarget& t : kClassTargets) {
        // Comparing lengths first keeps memcmp inside both strings, as name carries no terminator,
        // and stops a prefix such as "int" from matching "int8".
        if (int64_t(std::strlen(t.name)) == length && std::memcmp(t.name, name, size_t(length)) == 0) {
            return &t;
        }
    }
    return nullptr;
}

// Reverses the bytes of count elements of a width.
void reverseElementBytes(uint8_t* data, int64_t count, int64_t width) {
    if (width < 2) return;
    for (int64_t i = 0; i < count; ++i) {
        uint8_t* e = data + i * width;
        // Swaps from both ends towards the middle: for width 4, bytes 0 and 3, then 1 and 2.
        // Running it twice restores the data.
        for (int64_t j = 0; j < width / 2; ++j) {
            const uint8_t t = e[j];
            e[j] = e[width - 1 - j];
            e[width - 1 - j] = t;
        }
    }
}

int castTop(EngineContext* ctx, const ClassTarget& target) {
    switch (target.kind) {
    case 'd': return convertToFloat(ctx, 0, 0, nullptr);
    case 's': return convertToFloat(ctx, 0, 1, nullptr);
    case 'l': return arith::convertToLogicalValue(ctx, 0);
    case 'c': {
        // Char is built as an unsigned 2-byte integer array and then relabelled. The kind is
        // changed only after the conversion succeeds, through a descriptor fetched afresh.
        if (int rc = convertToInteger(ctx, 0, 2, 1, 0)) return rc;
        descriptorAt(ctx, 0)[2] = kKindChar;
        return 0;
    }
    default: return convertToInteger(ctx, 0, target.width, target.isUnsigned, 0);
    }
}

// Reinterprets the bytes of the top value: finds its real data, works out the new shape, pushes a
// result above it, copies the bytes across and drops the source from underneath.
int typecastTop(EngineContext* ctx, const ClassTarget& target) {
    // Bytes of the value's real data.
    const uint8_t* source = nullptr;
    int64_t count = 0;
    int64_t width = 0;
    double* re = nullptr;
    float* fre = nullptr;
    void* ints = nullptr;
    // The getters serve as type tests: the first to return 0 settles the source pointer, count and
    // width, and a value refused by all three is a wrong type.
    if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr) == 0) {
        source = reinterpret_cast<const uint8_t*>(re);
        width = 8;
    } else if (getSingleArray(ctx, 0, nullptr, nullptr, &count, &fre, nullptr) == 0) {
        source = reinterpret_cast<const uint8_t*>(fre);
        width = 4;
    } else if (getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, nullptr, &ints) == 0) {
        source = static_cast<const uint8_t*>(ints);
    } else {
        return kErrWrongType47;
    }
    const int64_t bytes = count * width;  // count * 8 fits: the value is in memory
    // The bytes must fill whole target elements: three uint8 values cannot become uint16 (3 % 2 =
    // 1), while one double becomes four int16. Zero bytes pass with n = 0.
    if (bytes % target.width != 0) return kErrBadSize;
    const int64_t n = bytes / target.width;

    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    if (int rc = getDims(ctx, 0, &ndims, &dims, nullptr)) return rc;
    int64_t shape[2];
    // A row stays a row and other non-empty values become a column, so a 2x3 double matrix (48
    // bytes) cast to int32 gives 12x1. Zero rows give 0x0, but 1x0 stays 1x0.
    if (ndims < 1 || dims[0] == 0) {
        shape[0] = shape[1] = 0;
    } else if (ndims == 2 && dims[0] == 1) {
        shape[0] = 1;
        shape[1] = n;
    } else {
        shape[0] = n;
        shape[1] = 1;
    }

    // Each push function returns its own pointer type; out collects them so that one byte copy
    // serves all the classes.
    void* out = nullptr;
    int rc;
    switch (target.kind) {
    case 'd': {
        double* p = nullptr;
        rc = pushNewArray(ctx, 2, shape, &p, nullptr);
        out = p;
        break;
    }
    case 's': {
        float* p = nullptr;
        rc = pushNewSingleArray(ctx, 2, shape, &p, nullptr);
        out = p;
        break;
    }
    case 'c': {
        uint16_t* p = nullptr;
        rc = pushCharArray(ctx, 2, shape, &p);
        out = p;
        break;
    }
    case 'l': {
        uint8_t* p = nullptr;
        rc = pushLogicalArray(ctx, 2, shape, &p);
        out = p;
        break;
    }
    default:
        rc = pushIntegerArray(ctx, 2, shape, target.width, target.isUnsigned, &out);
        break;
    }
    if (rc != 0) return rc;
    // An empty shape holds no bytes even when the value had some.
    const int64_t copied = shape[0] == 0 ? 0 : bytes;
    if (copied > 0) std::memcpy(out, source, size_t(copied));
    if (target.kind == 'l') {
        // A logical element is 0 or 1: any non-zero byte counts as true.
        uint8_t* flags = static_cast<uint8_t*>(out);
        // Elements are one byte wide here, so the byte count is also the element count.
        for (int64_t i = 0; i < copied; ++i) flags[i] = flags[i] != 0 ? 1 : 0;
    }
    // The source goes last, since its bytes had to remain readable until the copy was done.
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace

int ischar(EngineContext* ctx) {
    // A descriptor takes three words, so a smaller descriptorTop means there is no operand; cast
    // asks for six for its two.
    if (ctx->descriptorTop < 3) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    return replaceTopByTruth(ctx, isTypedValue(d) && d[2] == kKindChar);
}

int islogical(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    return replaceTopByTruth(ctx, isTypedValue(d) && d[2] == kKindLogical);
}

int isnumeric(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    // Double matrices have a descriptor form of their own, apart from typed values, so both are
    // tested. Char and logical answer false.
    const bool numeric = isDoubleMatrix(d) || (isTypedValue(d) && d[2] == kKindNumeric);
    return replaceTopByTruth(ctx, numeric);
}

int isfloat(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    bool result = isDoubleMatrix(d);
    // Complex double and complex single codes count as floating too.
    if (!result && isTypedValue(d) && d[2] == kKindNumeric) result = isFloatCode(typedCode(ctx, 0));
    return replaceTopByTruth(ctx, result);
}

int isinteger(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    const Word* d = descriptorAt(ctx, 0);
    bool result = false;
    // Char and logical arrays answer true here although isnumeric answers false for them.
    if (isTypedValue(d) && (d[2] == kKindChar || d[2] == kKindLogical)) {
        result = true;
    } else if (isTypedValue(d) && d[2] == kKindNumeric) {
        const Word code = typedCode(ctx, 0);
        // Code 0 is typedCode's refusal, and a code without an element width is not taken for an
        // integer.
        result = code != 0 && !isFloatCode(code) && elementWidth(code) != 0;
    }
    return replaceTopByTruth(ctx, result);
}

int isscalar(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    int64_t ndims = 0, rows = 0, columns = 0, count = 0;
    // Unlike the class predicates, the shape predicates report a non-array as an error instead of
    // answering false.
    if (!topShape(ctx, &ndims, &rows, &columns, &count)) return kErrWrongType47;
    return replaceTopByTruth(ctx, count == 1);
}

int isvector(EngineContext* ctx, char shape) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    int64_t ndims = 0, rows = 0, columns = 0, count = 0;
    if (!topShape(ctx, &ndims, &rows, &columns, &count)) return kErrWrongType47;
    bool result = ndims == 2;
    switch (shape) {
    // The tests use <= 1, so an empty 0x0 counts as a vector, a column and a row, as does a 1x1
    // scalar. 'm' asks only for two dimensions.
    case 'v': result = result && (rows <= 1 || columns <= 1); break;
    case 'c': result = result && columns <= 1; break;
    case 'r': result = result && rows <= 1; break;
    case 'm': break;
    default: return kErrIllegal;
    }
    return replaceTopByTruth(ctx, result);
}

int logical(EngineContext* ctx, uint8_t invert) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    if (!isArrayDescriptor(descriptorAt(ctx, 0))) return kErrWrongType47;
    int rc = arith::convertToLogicalValue(ctx, 0);
    // The conversion's general wrong-type code is replaced by the one used for a bad operand here;
    // other errors pass through.
    if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    if (invert) {
        Word* p = valueData(ctx, 0);
        const int64_t count = typedCount(p);
        // The flags start after two header words and p[1] further words, so at p + 4 when p[1] is
        // 2. The pointer is taken after the conversion, which may have replaced the data.
        uint8_t* bytes = reinterpret_cast<uint8_t*>(p + 2 + p[1]);
        for (int64_t i = 0; i < count; ++i) bytes[i] = bytes[i] == 0 ? 1 : 0;
    }
    return 0;
}

int uplus(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    Word* d = descriptorAt(ctx, 0);
    // Only the kind word changes; no element is touched, and a double matrix is left as it is.
    if (!isArrayDescriptor(d)) return kErrWrongType47;
    // Char (uint16 codes) and logical (uint8 bytes) keep their element code.
    if (isTypedValue(d)) d[2] = kKindNumeric;
    return 0;
}

int swapbytes(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    Word* d = descriptorAt(ctx, 0);
    if (!isArrayDescriptor(d)) return kErrWrongType47;
    if (isDoubleMatrix(d) || isFloatCode(typedCode(ctx, 0))) {
        // Must come before the getters below, so that the pointers and count they return describe
        // the value as makeTopReal leaves it.
        if (int rc = makeTopReal(ctx)) return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    int64_t count = 0;
    double* re = nullptr;
    float* fre = nullptr;
    void* ints = nullptr;
    int64_t width = 0;
    if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr) == 0) {
        reverseElementBytes(reinterpret_cast<uint8_t*>(re), count, 8);
    } else if (getSingleArray(ctx, 0, nullptr, nullptr, &count, &fre, nullptr) == 0) {
        reverseElementBytes(reinterpret_cast<uint8_t*>(fre), count, 4);
    } else if (getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, nullptr, &ints) == 0) {
        // Works in place: a uint16 holding 1 becomes 256, and one-byte elements stay unchanged.
        reverseElementBytes(static_cast<uint8_t*>(ints), count, width);
    } else {
        return kErrWrongType47;
    }
    return 0;
}

int cast(EngineContext* ctx, uint8_t reinterpret) {
    if (ctx->descriptorTop < 6) return kErrIllegal;
    // The signatures are tried in turn until one is accepted; if none is, the error of the last
    // attempt is returned.
    int rc = checkArgSignature(ctx, 2, "AS");
    if (rc != 0) rc = checkArgSignature(ctx, 2, "BS");
    if (rc != 0) rc = checkArgSignature(ctx, 2, "jS");
    if (rc != 0) return rc;

    // The class name, narrowed to bytes, then popped.
    const char* bytes = nullptr;
    int64_t length = 0;
    if ((rc = getByteStringInPlace(ctx, 0, &bytes, &length)) != 0) return rc;
    // The bytes belong to the value on the stack, so they are copied out before the pop. A name
    // too long for the buffer cannot match the table and is reported as an unknown option.
    char name[16];
    const bool fits = length >= 0 && length < int64_t(sizeof name);
    if (fits && length > 0) std::memcpy(name, bytes, size_t(length));
    popValue(ctx);
    const ClassTarget* target = fits ? findClassTarget(name, length) : nullptr;
    if (target == nullptr) return kErrUnknownOpt;

    // The class name is gone by now, so both paths find the value to convert on top.
    if (reinterpret) return typecastTop(ctx, *target);
    rc = castTop(ctx, *target);
    return rc == kErrWrongType ? kErrWrongType47 : rc;
}

}  // namespace zem
