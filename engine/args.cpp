// Argument access for builtins: signature checking, scalar, matrix, size and
// string readers, truth values, and the encoding of char arguments to bytes.
// Everything reads the two value stacks in place; only the pop variants,
// getByteStringInPlace and encodeCharArg change them.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/engine.h"

namespace zem {

namespace {

// Reads and checks builtin arguments on the value stack, where depth 0 is the top. The readers
// look at a value's descriptor first, then hand out numbers, or pointers into its data, and return
// 0 or an error code. Each pop variant calls its reader at depth 0 and removes the value only if
// that succeeded, so a refused argument stays in place. Scalar, truth and size readers share the
// shape and float conversion helpers, and the text readers start from the same wide string access.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Both limits are exact as doubles, whereas the largest int64 is not and would round up to 2^63.
// The range tests therefore refuse values equal to the limit.
constexpr double kTwo63 = 9223372036854775808.0;   // 2^63
constexpr double kTwo64 = 18446744073709551616.0;  // 2^64


// Complex matrices pass this test too; the complex flag is tested separately.
inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTypedValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }
inline bool isListValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }
inline bool isComplexMatrix(const Word* d) { return (d[0] & kFlagComplex) != 0; }

bool isIntegerCode(Word code) {
    switch (code) {
        case kCodeInt8: case kCodeInt16: case kCodeInt32: case kCodeInt64:
        case kCodeUint8: case kCodeUint16: case kCodeUint32: case kCodeUint64:
            return true;
        default:
            return false;
    }
}

// Rows and columns of a double matrix descriptor.
void matrixShape(const Word* d, int64_t* rows, int64_t* columns) {
    // The descriptor holds the data word count and the columns, and rows follow by division. A
    // complex matrix stores two words per element, so 12 words in 3 columns are 2 rows. A column
    // count of 0 or less gives 0 by 0.
    int64_t c = d[2];
    int64_t words = d[1];
    if (isComplexMatrix(d)) words /= 2;
    *columns = c > 0 ? c : 0;
    *rows = c > 0 ? words / c : 0;
}

// Element code of a typed value (its first data word); 0 when it has none.
Word typedCode(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    // A value without data has no code word to read.
    if (d[1] < 1) return 0;
    return valueData(ctx, depth)[0];
}

// Element count of a typed kind-5..7 value from its header.
int64_t typedCount(EngineContext* ctx, int64_t depth) {
    const Word* p = valueData(ctx, depth);
    int64_t count = 1;
    // The header is the element code, the number of dimensions and then the dimensions. A negative
    // dimension counts as 0.
    for (int64_t i = 0; i < p[1]; ++i) count *= p[2 + i] < 0 ? 0 : p[2 + i];
    return count;
}

// Infinity equals its own floor and passes, so callers need a range test as well.
inline bool isIntegral(double x) { return x == std::floor(x); }  // false for NaN

// True when the element of width bytes at p is not zero.
bool elementNonZero(const uint8_t* p, int64_t width) {
    // Comparing bytes works for each integer width without knowing its type or sign.
    for (int64_t b = 0; b < width; ++b) {
        if (p[b] != 0) return true;
    }
    return false;
}


// Converts a double or single scalar to an integer under the rules of
// getIntegerScalar: signed within [-2^63, 2^63) or unsigned within [0, 2^64).
int convertFloatScalar(double x, bool isUnsigned, int64_t* out) {
    if (!isUnsigned) {
        // The range is tested before the cast, because converting a double that does not fit int64
        // is undefined behaviour.
        if (!isIntegral(x) || x < -kTwo63 || x >= kTwo63) return kErrNonIntArg;
        *out = static_cast<int64_t>(x);
        return 0;
    }
    // Values from 2^63 up come back as negative int64 with the same bits; 2^63 itself reads as the
    // smallest int64. The caller has to cast back to uint64.
    if (!isIntegral(x) || x < 0.0 || x >= kTwo64) return kErrNonPosIntArg;
    *out = static_cast<int64_t>(static_cast<uint64_t>(x));  // modular, bit pattern kept
    return 0;
}

// True for an object: a list-like value of a user class or a typed value of
// a builtin library class.
bool isObjectDescriptor(const Word* d) {
    if (isListValue(d)) return d[2] < 0 || d[2] > kListSequence;
    if (isTypedValue(d)) return d[2] > kKindPendingNamed;
    return false;
}

// Tests one signature letter against the value at a depth.
bool letterMatches(EngineContext* ctx, char letter, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    const bool matrix = isDoubleMatrix(d);
    const bool typed = isTypedValue(d);
    const bool list = isListValue(d);
    switch (letter) {
        case '?':
            return true;
        // For A and B the capital letter also admits complex values and the small one demands real
        // values. Matrices of doubles and typed numeric values with a double code are both
        // accepted.
        case 'A':
        case 'a': {
            if (matrix) return letter == 'A' || !isComplexMatrix(d);
            if (!typed || d[2] != kKindNumeric) return false;
            Word code = typedCode(ctx, depth);
            return code == kCodeDouble || (letter == 'A' && code == kCodeComplexDouble);
        }
        case 'B':
        case 'b': {
            if (!typed || d[2] != kKindNumeric) return false;
            Word code = typedCode(ctx, depth);
            return code == kCodeSingle || (letter == 'B' && code == kCodeComplexSingle);
        }
        // Both letters match the same values here; the small one gets its one-element test in
        // checkArgSignature.
        case 'C':
        case 'c':
            return matrix;
        case 'E':
            return list && (d[2] == kListPlain || d[2] == kListCell);
        case 'e':
            return list && d[2] == kListCell;
        case 'f':
            return typed && (d[2] == kKindInline || d[2] == kKindFunctionRef);
        case 'I':
        // Each element must be a whole number that fits int64. An empty matrix passes under the
        // capital letter, as there is nothing to refuse.
        case 'i': {
            if (!matrix || isComplexMatrix(d)) return false;
            const double* x = reinterpret_cast<const double*>(valueData(ctx, depth));
            for (int64_t k = 0; k < d[1]; ++k) {
                if (!isIntegral(x[k]) || x[k] < -kTwo63 || x[k] >= kTwo63) return false;
            }
            return true;
        }
        case 'j':
            return typed && d[2] >= kKindNumeric && d[2] <= kKindLogical &&
                   isIntegerCode(typedCode(ctx, depth));
        case 'L':
            return typed && d[2] == kKindLogical;
        case 'l':
            return list && d[2] == kListPlain;
        case 'R':
        case 'r':
            return matrix && !isComplexMatrix(d);
        case 'S':
            return typed && d[2] == kKindChar;
        case 's':
            // The single character is tested here by element count, because typed data starts with
            // a header and its word count does not tell the length.
            return typed && d[2] == kKindChar && typedCount(ctx, depth) == 1;
        case 'T':
            return list && (d[2] == kListStruct || d[2] == kListStructArray);
        case 't':
            return list && d[2] == kListStruct;
        // An unknown letter matches nothing, so a mistyped signature refuses the argument.
        default:
            return false;
    }
}

// The scalar letters also require one data word (two when complex).
bool isScalarLetter(char letter) { return letter == 'r' || letter == 'c' || letter == 'i'; }

// Multiplies dims into a count; false when the product does not fit int64.
bool checkedProduct(int64_t ndims, const int64_t* dims, int64_t* out) {
    int64_t count = 1;
    for (int64_t i = 0; i < ndims; ++i) {
        // Dividing the limit tests for overflow before multiplying, and a zero dimension skips the
        // division. For 2^32 times 2^31 the quotient is 2^32 - 1, so the product 2^63 is refused.
        // The dimensions must not be negative.
        if (dims[i] != 0 && count > kInt64Max / dims[i]) return false;
        count *= dims[i];
    }
    *out = count;
    return true;
}

// Writes the 0 by 0 size that stands for an empty result. The count is optional, the other two
// outputs are not.
void emptySize(int64_t* outNdims, int64_t* outDims, int64_t* outCount) {
    *outNdims = 2;
    outDims[0] = outDims[1] = 0;
    if (outCount) *outCount = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Signature checking

int checkArgSignature(EngineContext* ctx, int64_t n, const char* signature) {
    // Without a signature, arguments of any kind and number pass except objects.
    if (!signature) {
        for (int64_t depth = 0; depth < n; ++depth) {
            if (isObjectDescriptor(descriptorAt(ctx, depth))) return kErrWrongType47;
        }
        return 0;
    }
    const char* p = signature;
    bool skipNamed = false;
    if (*p == '$') {
        skipNamed = true;
        ++p;
    }
    bool optional = false;
    char previous = 0;     // last letter used, for '+'
    // Signature letters run from the first argument, which was pushed first and lies deepest, so
    // depth counts down while p moves forward.
    int64_t depth = n - 1;  // next argument, from the first (deepest) upward
    for (;;) {
        if (skipNamed) {
            // A marker and the value above it use no letter.
            while (depth >= 0 && descriptorAt(ctx, depth)[0] == kFlagNamedArg) depth -= 2;
        }
        char c = *p;
        // The end of the signature is a match even if arguments remain; the number of extra
        // arguments is not judged here.
        if (c == '\0') return 0;
        // Running out of arguments is fine after a '[' or when the next sign is '[', '*' or '+'.
        // With "rr[r", two arguments pass and one is refused.
        if (depth < 0) {
            return (optional || c == '[' || c == '*' || c == '+') ? 0 : kErrWrongType47;
        }
        if (c == '[') {
            optional = true;
            ++p;
            continue;
        }
        // The star accepts whatever arguments are left, without looking at them.
        if (c == '*') return 0;
        char letter = c;
        // The plus sign repeats the last letter for the remaining arguments, so "Sr+" with four
        // arguments checks S, r, r, r. Because p does not advance, the walk ends when the
        // arguments run out. A plus with no letter before it is refused.
        if (c == '+') {
            if (previous == 0) return kErrWrongType47;
            letter = previous;  // the walk stays on the '+'
        } else {
            previous = c;
            ++p;
        }
        if (!letterMatches(ctx, letter, depth)) return kErrWrongType47;
        if (isScalarLetter(letter)) {
            const Word* d = descriptorAt(ctx, depth);
            // The count is in data words, so a complex scalar has two.
            if (d[1] != (isComplexMatrix(d) ? 2 : 1)) return kErrWrongType47;
        }
        --depth;
    }
}

// ---------------------------------------------------------------------------
// Matrices and scalars

int getDoubleMatrix(EngineContext* ctx, int64_t depth, int64_t* outRows, int64_t* outColumns,
                    double** outReal, double** outImag) {
    // The pointers lead into the stack itself, so writing through them changes the argument. The
    // imaginary parts follow the whole real block, and outImag is set to null for a real matrix.
    // Each output may be null if it is not wanted.
    const Word* d = descriptorAt(ctx, depth);
    if (!isDoubleMatrix(d)) return kErrWrongType;
    int64_t rows, columns;
    matrixShape(d, &rows, &columns);
    double* re = reinterpret_cast<double*>(valueData(ctx, depth));
    if (outRows) *outRows = rows;
    if (outColumns) *outColumns = columns;
    if (outReal) *outReal = re;
    if (outImag) *outImag = isComplexMatrix(d) ? re + rows * columns : nullptr;
    return 0;
}

int popDoubleMatrix(EngineContext* ctx, int64_t* outRows, int64_t* outColumns, double** outReal,
                    double** outImag) {
    int rc = getDoubleMatrix(ctx, 0, outRows, outColumns, outReal, outImag);
    // The pointers handed out still lead to the popped value's data, so use them before the next
    // push, which may take the same space.
    if (rc == 0) popValue(ctx);
    return rc;
}

int getComplexScalar(EngineContext* ctx, int64_t depth, double* outRe, double* outIm) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isDoubleMatrix(d)) return kErrWrongType;
    int64_t rows, columns;
    matrixShape(d, &rows, &columns);
    // An empty matrix is refused here too, since its shape is 0 by 0.
    if (rows != 1 || columns != 1) return kErrNonScalarArg;
    const double* x = reinterpret_cast<const double*>(valueData(ctx, depth));
    if (outRe) *outRe = x[0];
    if (outIm) *outIm = isComplexMatrix(d) ? x[1] : 0.0;
    return 0;
}

int getRealScalar(EngineContext* ctx, int64_t depth, double* outValue) {
    double re = 0.0;
    double im = 0.0;
    int rc = getComplexScalar(ctx, depth, &re, &im);
    if (rc != 0) return rc;
    // A complex value is accepted as real if its imaginary part is exactly 0.
    if (im != 0.0) return kErrWrongType;  // NaN is not 0 either
    if (outValue) *outValue = re;
    return 0;
}

int popRealScalar(EngineContext* ctx, double* outValue) {
    int rc = getRealScalar(ctx, 0, outValue);
    if (rc == 0) popValue(ctx);
    return rc;
}

int popComplexScalar(EngineContext* ctx, double* outRe, double* outIm) {
    int rc = getComplexScalar(ctx, 0, outRe, outIm);
    if (rc == 0) popValue(ctx);
    return rc;
}

// Tries double, then single, then the integer types. isUnsigned selects the accepted range for a
// floating source. The output is written only on success.
int getIntegerScalar(EngineContext* ctx, int64_t depth, uint8_t isUnsigned, int64_t* outValue) {
    int64_t value = 0;
    const Word* d = descriptorAt(ctx, depth);
    if (isDoubleMatrix(d)) {
        int64_t rows, columns;
        matrixShape(d, &rows, &columns);
        const double* x = reinterpret_cast<const double*>(valueData(ctx, depth));
        // A complex scalar with zero imaginary part counts as real.
        if (rows == 1 && columns == 1 && (!isComplexMatrix(d) || x[1] == 0.0)) {
            int rc = convertFloatScalar(x[0], isUnsigned != 0, &value);
            if (rc == 0 && outValue) *outValue = value;
            return rc;
        }
        // Not a real scalar: falls through to the integer reader, which
        // refuses it with 46.
    }
    int64_t count = 0;
    float* singleRe = nullptr;
    float* singleIm = nullptr;
    // A non-zero return means the value is not a single array, so the integer types are tried
    // next. From here on, a single array settles the result within this block.
    if (getSingleArray(ctx, depth, nullptr, nullptr, &count, &singleRe, &singleIm) == 0) {
        if (count != 1) return kErrNonScalarArg;
        if (singleIm && singleIm[0] != 0.0f) return kErrWrongType;
        int rc = convertFloatScalar(double(singleRe[0]), isUnsigned != 0, &value);
        if (rc == 0 && outValue) *outValue = value;
        return rc;
    }
    int64_t width = 0;
    uint8_t sourceUnsigned = 0;
    void* data = nullptr;
    int rc = getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &sourceUnsigned, &data);
    if (rc != 0) return rc;
    if (count != 1) return kErrNonScalarArg;
    // The element's own signedness goes to the reader along with its width, because both are
    // needed to widen a narrow element to int64.
    if (outValue) *outValue = readIntegerElement(data, 0, width, sourceUnsigned != 0);
    return 0;
}

int popIntegerScalar(EngineContext* ctx, uint8_t isUnsigned, int64_t* outValue) {
    int rc = getIntegerScalar(ctx, 0, isUnsigned, outValue);
    if (rc == 0) popValue(ctx);
    return rc;
}

// ---------------------------------------------------------------------------
// Truth

int getBoolean(EngineContext* ctx, int64_t depth, uint8_t* outTruth) {
    // Accepts one element, where getTruthValue takes whole arrays. Wrong type and wrong size give
    // the same error.
    const Word* d = descriptorAt(ctx, depth);
    bool truth = false;
    int64_t count = 0;
    float* re = nullptr;
    float* im = nullptr;
    // NaN compares unequal to zero, so it counts as true.
    if (isDoubleMatrix(d)) {
        // One data word means one real element, so both empty and larger matrices are refused.
        if (d[1] != 1 || isComplexMatrix(d)) return kErrWrongType;
        double x = *reinterpret_cast<const double*>(valueData(ctx, depth));
        truth = x != 0.0;
    } else if (getSingleArray(ctx, depth, nullptr, nullptr, &count, &re, &im) == 0) {
        if (count != 1) return kErrWrongType;
        // A single value is true if either its real or its imaginary part is non-zero.
        truth = re[0] != 0.0f || (im && im[0] != 0.0f);
    } else {
        int64_t width = 0;
        void* data = nullptr;
        if (getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, nullptr, &data) != 0) {
            return kErrWrongType;
        }
        if (count != 1) return kErrWrongType;
        truth = elementNonZero(static_cast<const uint8_t*>(data), width);
    }
    if (outTruth) *outTruth = truth ? 1 : 0;
    return 0;
}

int popBoolean(EngineContext* ctx, uint8_t* outTruth) {
    int rc = getBoolean(ctx, 0, outTruth);
    if (rc == 0) popValue(ctx);
    return rc;
}

// An array is true when it has elements and none of them is zero, so {1, 2} is true while {1, 0}
// and an empty array are false. The null value is false as well. The branches try the integer,
// single and double readers in turn.
int getTruthValue(EngineContext* ctx, int64_t depth, uint8_t* outTruth) {
    const Word* d = descriptorAt(ctx, depth);
    bool truth = false;
    int64_t count = 0;
    void* data = nullptr;
    int64_t width = 0;
    float* singleRe = nullptr;
    float* singleIm = nullptr;
    double* re = nullptr;
    double* im = nullptr;
    if (isTypedValue(d) && d[2] == kKindNull) {
        truth = false;
    } else if (getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, nullptr, &data) ==
               0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        truth = count > 0;
        // The loop ends at the first zero element, and an empty array never enters it because
        // truth is already false.
        for (int64_t i = 0; truth && i < count; ++i) {
            truth = elementNonZero(bytes + i * width, width);
        }
    } else if (getSingleArray(ctx, depth, nullptr, nullptr, &count, &singleRe, &singleIm) == 0) {
        truth = count > 0;
        for (int64_t i = 0; truth && i < count; ++i) {
            truth = singleRe[i] != 0.0f || (singleIm && singleIm[i] != 0.0f);
        }
    } else if (getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im) == 0) {
        truth = count > 0;
        for (int64_t i = 0; truth && i < count; ++i) {
            truth = re[i] != 0.0 || (im && im[i] != 0.0);  // NaN is non-zero
        }
    } else {
        return kErrWrongBoolType;
    }
    if (outTruth) *outTruth = truth ? 1 : 0;
    return 0;
}

int popTruthValue(EngineContext* ctx, uint8_t* outTruth) {
    int rc = getTruthValue(ctx, 0, outTruth);
    if (rc == 0) popValue(ctx);
    return rc;
}

// ---------------------------------------------------------------------------
// Size arguments
//
// Every size handed out is representable: each dim fits int64 and so does
// the product of the dims; anything larger is refused with 110.

int getSizeArgs(EngineContext* ctx, int64_t depth, int64_t count, int64_t* outNdims,
                int64_t outDims[kMaxDims], int64_t* outCount) {
    // Reads a size from count arguments, the first at depth and the later ones nearer the top. No
    // argument gives 1 by 1, one number gives a square, one vector lists the dimensions, and
    // several arguments are one dimension each. outNdims and outDims must be valid, outCount may
    // be null.
    if (count < 0) count = 0;
    for (int64_t k = 0; k < count; ++k) {
        // The types are checked up front, so a wrong one is reported even if an earlier size would
        // already give an empty result.
        if (!isDoubleMatrix(descriptorAt(ctx, depth - k))) return kErrWrongType;
    }
    if (count == 0) {
        *outNdims = 2;
        outDims[0] = outDims[1] = 1;
        if (outCount) *outCount = 1;
        return 0;
    }
    if (count == 1) {
        const Word* d = descriptorAt(ctx, depth);
        int64_t rows, columns;
        matrixShape(d, &rows, &columns);
        const double* x = reinterpret_cast<const double*>(valueData(ctx, depth));
        int64_t m = rows * columns;
        if (m == 1) {
            // One number k: a k-by-k result.
            double v = x[0];
            // The limit is 2^30 - 1, so the k * k below stays under 2^60 and cannot overflow.
            if (std::isnan(v) || v > 1073741823.0) return kErrObjTooLarge;
            // Fractions are cut off, 3.7 giving 3, and anything below 1, negative infinity
            // included, gives 0.
            int64_t k = v < 1.0 ? 0 : static_cast<int64_t>(v);
            *outNdims = 2;
            outDims[0] = outDims[1] = k;
            if (outCount) *outCount = k * k;
            return 0;
        }
        if (m == 0) {
            // An empty size vector gives the empty array.
            emptySize(outNdims, outDims, outCount);
            return 0;
        }
        // This bound protects the local dims array and the caller's outDims, which both hold
        // kMaxDims entries.
        if (m > kMaxDims) return kErrObjTooLarge;
        for (int64_t i = 0; i < m; ++i) {
            // NaN is looked for first, in a pass of its own, because it would slip through the
            // comparison with 1 and must not reach the integer cast.
            if (std::isnan(x[i])) return kErrObjTooLarge;
        }
        for (int64_t i = 0; i < m; ++i) {
            // One dimension below 1 empties the whole size: {3, 0.5} gives 0 by 0. This pass comes
            // before the upper bound test, so {1e30, 0} is empty and not too large.
            if (x[i] < 1.0) {
                emptySize(outNdims, outDims, outCount);
                return 0;
            }
        }
        int64_t dims[kMaxDims];
        for (int64_t i = 0; i < m; ++i) {
            if (x[i] >= kTwo63) return kErrObjTooLarge;  // bound before converting
            dims[i] = static_cast<int64_t>(x[i]);
        }
        int64_t product = 0;
        // The caller's outputs are filled after the product is known to fit, so a refusal leaves
        // them untouched.
        if (!checkedProduct(m, dims, &product)) return kErrObjTooLarge;
        *outNdims = m;
        for (int64_t i = 0; i < m; ++i) outDims[i] = dims[i];
        if (outCount) *outCount = product;
        return 0;
    }
    if (count > kMaxDims) return kErrObjTooLarge;
    int64_t dims[kMaxDims];
    for (int64_t k = 0; k < count; ++k) {
        int64_t v = 0;
        // Separate arguments must be whole numbers, so 2.5 is an error here although the same
        // number inside a size vector is cut to 2.
        int rc = getIntegerScalar(ctx, depth - k, 0, &v);
        if (rc != 0) return rc;
        // Returns at once, so the arguments after a size below 1 are not checked for being whole
        // scalars.
        if (v < 1) {
            emptySize(outNdims, outDims, outCount);
            return 0;
        }
        dims[k] = v;
    }
    int64_t product = 0;
    if (!checkedProduct(count, dims, &product)) return kErrObjTooLarge;
    *outNdims = count;
    for (int64_t k = 0; k < count; ++k) outDims[k] = dims[k];
    if (outCount) *outCount = product;
    return 0;
}

// ---------------------------------------------------------------------------
// Byte strings

int getByteString(EngineContext* ctx, int64_t depth, char* buffer, int64_t bufferSize,
                  int64_t* outLength) {
    // Copies the low byte of each character, so 0x0141 arrives as 0x41. The length is tested
    // before anything is written. Four characters fit a buffer of 4 when outLength is given;
    // without it they need 5 for the terminator.
    uint16_t* chars = nullptr;
    int64_t length = 0;
    int rc = getWideString(ctx, depth, &chars, &length);
    if (rc != 0) return rc;
    // With a length the bytes are not terminated; without one a NUL follows.
    if (bufferSize < 0 || length > bufferSize || (!outLength && length == bufferSize)) {
        return kErrObjTooLarge;
    }
    for (int64_t i = 0; i < length; ++i) buffer[i] = static_cast<char>(chars[i] & 0xFF);
    if (outLength) {
        *outLength = length;
    } else {
        buffer[length] = '\0';
    }
    return 0;
}

int popByteString(EngineContext* ctx, char* buffer, int64_t bufferSize, int64_t* outLength) {
    int rc = getByteString(ctx, 0, buffer, bufferSize, outLength);
    if (rc == 0) popValue(ctx);
    return rc;
}

// Packs the characters into bytes within the value's own data and returns a pointer to them, so no
// buffer is needed. The value no longer holds its characters afterwards and must not be read as a
// char array again.
int getByteStringInPlace(EngineContext* ctx, int64_t depth, const char** outBytes,
                         int64_t* outLength) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    int rc = getWideString(ctx, depth, &chars, &length);
    if (rc != 0) return rc;
    if (length == 0) {
        // An empty char array has no byte to hold a terminator.
        if (outBytes) *outBytes = "";
        if (outLength) *outLength = 0;
        return 0;
    }
    // Byte i lands at or before character i, which has been read already; the
    // terminator at byte `length` lies inside the 2 * length bytes of data.
    uint8_t* bytes = reinterpret_cast<uint8_t*>(chars);
    // The order must be ascending. Byte i overwrites part of character i / 2, which is already
    // consumed, whereas a descending loop would destroy characters still to be read.
    for (int64_t i = 0; i < length; ++i) {
        uint16_t c;
        std::memcpy(&c, bytes + 2 * i, 2);
        bytes[i] = static_cast<uint8_t>(c & 0xFF);
    }
    bytes[length] = 0;
    if (outBytes) *outBytes = reinterpret_cast<const char*>(bytes);
    if (outLength) *outLength = length;
    return 0;
}

// Encodes through the context's callback if one is set, otherwise by keeping the low byte of each
// unit. Returns false when the destination is too small or the callback reports an impossible
// count. Bytes may already have been written by then. outByteCount leaves out the terminating NUL.
bool encodeChars(EngineContext* ctx, const uint16_t* source, int64_t units, uint8_t addNul,
                 uint8_t* destination, int64_t destinationSize, int64_t* outByteCount) {
    if (units < 0 || destinationSize < 0) return false;
    int64_t used = 0;
    if (ctx->encodeCallback) {
        int64_t position = 0;
        while (position < units) {
            // The source pointer advances with each call but destination does not. The callback
            // gets the running total in used and has to append after it.
            int64_t consumed = ctx->encodeCallback(source + position, units - position,
                                                   destination, &used, destinationSize);
            // Consuming nothing would repeat this loop forever, and consuming more than was
            // offered would move position past the source.
            if (consumed <= 0 || consumed > units - position) return false;
            if (used < 0 || used > destinationSize) return false;
            position += consumed;
        }
    } else {
        if (units > destinationSize) return false;
        for (int64_t i = 0; i < units; ++i) destination[i] = static_cast<uint8_t>(source[i]);
        used = units;
    }
    if (addNul) {
        // The NUL needs one byte beyond the encoded ones, so a destination that is exactly full is
        // refused.
        if (used >= destinationSize) return false;
        destination[used] = 0;
    }
    if (outByteCount) *outByteCount = used;
    return true;
}

// Replaces the char array at depth with a 1 by total uint8 array. The encoded length is unknown
// beforehand, so the bytes are written directly into free stack space and the array is then pushed
// around them with its true size. The byte count reported excludes the NUL, although the array
// includes it.
int encodeCharArg(EngineContext* ctx, int64_t depth, uint8_t addNul, uint8_t** outData,
                  int64_t* outByteCount) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    int rc = getWideString(ctx, depth, &chars, &length);
    if (rc != 0) return rc;

    // A 1-by-1 uint8 placeholder fixes where the payload of the result begins.
    const int64_t one[2] = {1, 1};
    void* placeholder = nullptr;
    rc = pushIntegerArray(ctx, 2, one, 1, 1, &placeholder);
    if (rc != 0) return rc;
    // The characters are read from the source value below while the bytes go above it, so the two
    // do not overlap.
    uint8_t* payload = static_cast<uint8_t*>(placeholder);

    // The result's payload may take every free word above the placeholder:
    // re-pushed at the placeholder's place, the value then still leaves its
    // required free word.
    int64_t capacity = freeDataWords(ctx) * 8;
    int64_t bytes = 0;
    if (!encodeChars(ctx, chars, length, addNul, payload, capacity, &bytes)) {
        // Dropping the placeholder restores the stack to what the caller had.
        popValue(ctx);
        return kErrDataOverflow;
    }
    // An empty text without a NUL makes total 0, and the guards on payloadWords then skip the
    // saving and restoring of the last word.
    int64_t total = bytes + (addNul ? 1 : 0);
    int64_t payloadWords = (total + 7) / 8;

    // The push zero-fills its last word; keep the encoded bytes of that word.
    Word lastWord = 0;
    if (payloadWords > 0) std::memcpy(&lastWord, payload + (payloadWords - 1) * 8, 8);
    // The bytes stay in memory after the pop. The next push must come directly after it, so that
    // the result begins at the same place and finds them there.
    popValue(ctx);
    const int64_t dims[2] = {1, total};
    void* result = nullptr;
    rc = pushIntegerArray(ctx, 2, dims, 1, 1, &result);
    if (rc != 0) return rc;
    if (payloadWords > 0) {
        uint8_t* last = static_cast<uint8_t*>(result) + (payloadWords - 1) * 8;
        std::memcpy(last, &lastWord, 8);
        // With 10 bytes and a NUL, total is 11 in 2 words; 3 bytes of the last word are used and
        // the other 5 are cleared, so no stray encoder output stays in the padding.
        int64_t usedInLast = total - (payloadWords - 1) * 8;
        std::memset(last + usedInLast, 0, size_t(8 - usedInLast));
    }

    // The result replaces the char array at its depth.
    dropValues(ctx, depth + 1, 1);
    // The drop leaves the result on top with depth values between it and the freed place. Rolling
    // depth + 1 values carries it down: above the old array, b, c, result becomes result, b, c.
    rollValues(ctx, depth + 1, depth);
    void* data = nullptr;
    // The roll moved the data, so the pointer from the push is stale and is fetched anew.
    getIntegerArray(ctx, depth, nullptr, nullptr, nullptr, nullptr, nullptr, &data);
    if (outData) *outData = static_cast<uint8_t*>(data);
    if (outByteCount) *outByteCount = bytes;
    return 0;
}

// ---------------------------------------------------------------------------
// Inline functions

int getInlineFunctionParts(EngineContext* ctx, int64_t depth, const char** outText,
                           int64_t* outTextLength, Word** outCaptured) {
    // Splits an inline function value into its text and the captured data after it, without
    // copying. The text has no terminator, so it must be used with its length. Each length is
    // checked against the data size before the part it describes is read.
    const Word* d = descriptorAt(ctx, depth);
    if (!isTypedValue(d) || d[2] != kKindInline) return kErrWrongType;
    int64_t size = d[1] * 8;
    uint8_t* data = reinterpret_cast<uint8_t*>(valueData(ctx, depth));
    // {int16 c, c code units, int16 L, L bytes of text}, every part inside the
    // value's data.
    if (size < 2) return kErrWrongType;
    int16_t codeUnits;
    std::memcpy(&codeUnits, data, 2);
    if (codeUnits < 0) return kErrWrongType;
    // Skips the first count and its 16-bit units. With 3 units the text length sits at byte 8 and
    // the text starts at byte 10.
    int64_t at = 2 + 2 * int64_t(codeUnits);
    if (at + 2 > size) return kErrWrongType;
    int16_t textLength;
    std::memcpy(&textLength, data + at, 2);
    if (textLength < 0) return kErrWrongType;
    at += 2;
    if (at + textLength > size) return kErrWrongType;
    const char* text = reinterpret_cast<const char*>(data + at);
    // Captured data starts at the next multiple of 8 after the text. Text of 5 bytes from byte 10
    // ends at 15, so it starts at 16. If the value ends there, nothing was captured and the caller
    // gets null.
    int64_t captured = (at + textLength + 7) / 8 * 8;
    if (outText) *outText = text;
    if (outTextLength) *outTextLength = textLength;
    if (outCaptured) {
        *outCaptured = captured < size ? reinterpret_cast<Word*>(data + captured) : nullptr;
    }
    return 0;
}

}  // namespace zem
