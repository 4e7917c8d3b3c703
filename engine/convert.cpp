// Numeric class conversions of values on the stack (double, single, the
// integer classes, char, logical), element-wise argument gathering, adding
// and dropping imaginary parts, and char values built from 8-bit, 16-bit,
// UTF-8 and host-charset text or from buffers that a writer has filled.
//
// Widening conversions work in place; narrowing and float-to-integer ones
// push a new array above the source and then remove the source. A value that
// is not on top is rolled up first and rolled back afterwards, so the order
// of the stack is kept. Whenever a value's data shrink, the bytes after its
// last element up to the end of its last word are zeroed.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "builtins/io/text.h"
#include "engine/engine.h"

namespace zem {

namespace {


inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTypedValue(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }

bool isIntegerCode(Word code) {
    switch (code) {
        case kCodeInt8: case kCodeInt16: case kCodeInt32: case kCodeInt64:
        case kCodeUint8: case kCodeUint16: case kCodeUint32: case kCodeUint64:
            return true;
        default:
            return false;
    }
}

// Element count from a typed header {code, ndims, dims...}.
int64_t headerCount(const Word* p) {
    int64_t count = 1;
    for (int64_t i = 0; i < p[1]; ++i) count *= p[2 + i] < 0 ? 0 : p[2 + i];
    return count;
}

// Zeroes the bytes of a value's data from usedBytes to the end of its words.
void zeroTail(Word* data, int64_t words, int64_t usedBytes) {
    int64_t end = words * 8;
    if (usedBytes < end) {
        std::memset(reinterpret_cast<uint8_t*>(data) + usedBytes, 0, size_t(end - usedBytes));
    }
}

enum class NumClass { Double, Single, Integer, Other };

struct ClassInfo {
    NumClass cls = NumClass::Other;
    int64_t width = 0;        // integer classes
    bool isUnsigned = false;  // integer classes (char and logical: true)
    bool complex = false;     // double and single
};

ClassInfo classify(EngineContext* ctx, int64_t depth) {
    ClassInfo info;
    const Word* d = descriptorAt(ctx, depth);
    if (isDoubleMatrix(d)) {
        info.cls = NumClass::Double;
        info.complex = (d[0] & kFlagComplex) != 0;
        return info;
    }
    if (!isTypedValue(d) || d[2] < kKindNumeric || d[2] > kKindLogical || d[1] < 1) return info;
    Word code = valueData(ctx, depth)[0];
    if (d[2] == kKindNumeric && (code == kCodeDouble || code == kCodeComplexDouble)) {
        info.cls = NumClass::Double;
        info.complex = code == kCodeComplexDouble;
    } else if (d[2] == kKindNumeric && (code == kCodeSingle || code == kCodeComplexSingle)) {
        info.cls = NumClass::Single;
        info.complex = code == kCodeComplexSingle;
    } else if (isIntegerCode(code)) {
        info.cls = NumClass::Integer;
        info.width = code & 127;
        info.isUnsigned = code >= 128;
    }
    return info;
}

// Moves the value at a depth to the top, and back.
void bringToTop(EngineContext* ctx, int64_t depth) {
    if (depth > 0) rollValues(ctx, depth + 1, 1);
}
void sendBack(EngineContext* ctx, int64_t depth) {
    if (depth > 0) rollValues(ctx, depth + 1, depth);
}

// Shape of a numeric value; the dims of a double matrix are copied to local.
void valueShape(EngineContext* ctx, int64_t depth, int64_t local[2], int64_t* ndims,
                const int64_t** dims) {
    const Word* d = descriptorAt(ctx, depth);
    if (isDoubleMatrix(d)) {
        int64_t columns = d[2] > 0 ? d[2] : 0;
        int64_t words = (d[0] & kFlagComplex) ? d[1] / 2 : d[1];
        local[0] = columns > 0 ? words / columns : 0;
        local[1] = columns;
        *ndims = 2;
        *dims = local;
        return;
    }
    const Word* p = valueData(ctx, depth);
    *ndims = p[1];
    *dims = p + 2;
}


// Writes the low width bytes of bits as an element.
void writeInteger(uint8_t* base, int64_t index, int64_t width, uint64_t bits) {
    uint8_t* p = base + index * width;
    switch (width) {
        case 1: {
            uint8_t v = uint8_t(bits);
            std::memcpy(p, &v, 1);
            break;
        }
        case 2: {
            uint16_t v = uint16_t(bits);
            std::memcpy(p, &v, 2);
            break;
        }
        case 4: {
            uint32_t v = uint32_t(bits);
            std::memcpy(p, &v, 4);
            break;
        }
        default:
            std::memcpy(p, &bits, 8);
            break;
    }
}

double integerAsDouble(int64_t v, int64_t width, bool isUnsigned) {
    if (isUnsigned && width == 8) return double(uint64_t(v));
    return double(v);
}

float integerAsSingle(int64_t v, int64_t width, bool isUnsigned) {
    if (isUnsigned && width == 8) return float(uint64_t(v));
    return float(v);
}

// Rounds a double to single; values beyond the single range round to the
// largest single or to infinity as round-to-nearest does.
float toSingle(double x) {
    constexpr double kMax = double(FLT_MAX);
    constexpr double kHalfway = 0x1.ffffffp127;  // midway between FLT_MAX and 2^128
    if (std::isnan(x)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return std::signbit(x) ? -nan : nan;
    }
    if (x > kMax) return x >= kHalfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
    if (x < -kMax) return x <= -kHalfway ? -std::numeric_limits<float>::infinity() : -FLT_MAX;
    return static_cast<float>(x);
}

// Bits of a double converted to an integer of width bytes, without check:
// below 8 bytes fmod by 2^(8w), truncated, low bytes kept (NaN, Inf -> 0);
// for 8 bytes [2^63, 2^64) wraps to the top half and anything else out of
// range (NaN included) gives 8000000000000000 hex.
uint64_t floatToIntegerBits(double x, int64_t width) {
    constexpr double kTwo63 = 9223372036854775808.0;
    constexpr double kTwo64 = 18446744073709551616.0;
    constexpr uint64_t kTopBit = uint64_t(1) << 63;
    if (width < 8) {
        if (!std::isfinite(x)) return 0;
        double r = std::fmod(x, std::ldexp(1.0, int(8 * width)));  // |r| < 2^32
        return uint64_t(static_cast<int64_t>(r));
    }
    if (std::isnan(x) || x >= kTwo64 || x < -kTwo63) return kTopBit;
    if (x >= kTwo63) return uint64_t(static_cast<int64_t>(x - kTwo63)) | kTopBit;
    return uint64_t(static_cast<int64_t>(x));
}

// Range test of an integer element against a target class.
bool integerInRange(int64_t v, bool sourceUnsigned, int64_t width, bool targetUnsigned) {
    const uint64_t maxUnsigned =
        width == 8 ? std::numeric_limits<uint64_t>::max() : (uint64_t(1) << (8 * width)) - 1;
    const int64_t maxSigned = width == 8 ? std::numeric_limits<int64_t>::max()
                                         : (int64_t(1) << (8 * width - 1)) - 1;
    if (sourceUnsigned || v >= 0) {
        uint64_t u = uint64_t(v);
        return targetUnsigned ? u <= maxUnsigned : u <= uint64_t(maxSigned);
    }
    // Negative signed value.
    return !targetUnsigned && v >= -maxSigned - 1;
}

// Range and integrality test of a float element against a target class.
int checkFloatElement(double x, int64_t width, bool targetUnsigned) {
    if (!(x == std::floor(x))) return kErrNonIntArg;  // NaN fails too
    if (targetUnsigned) {
        if (x < 0.0 || x >= std::ldexp(1.0, int(8 * width))) return kErrOutOfRangeArg;
    } else {
        double half = std::ldexp(1.0, int(8 * width - 1));
        if (x < -half || x >= half) return kErrOutOfRangeArg;
    }
    return 0;
}

// Rewrites the top value as a 2-D row of n elements whose payload already
// lies right after a 4-word header at the value's data start; the caller
// guarantees that the new size lies inside memory the value or the values
// above it occupied.
void setTopRow(EngineContext* ctx, Word kind, Word code, int64_t width, int64_t n) {
    Word* d = descriptorAt(ctx, 0);
    Word* p = valueData(ctx, 0);
    int64_t words = typedDataWords(2, n, width);
    p[0] = code;
    p[1] = 2;
    p[2] = n > 0 ? 1 : 0;
    p[3] = n > 0 ? n : 0;
    zeroTail(p, words, 32 + n * width);
    ctx->dataTop += words - d[1];
    d[0] = kFlagTyped;
    d[1] = words;
    d[2] = kind;
}

// Moves the payload of the top typed value so that it starts after a 4-word
// header (it already does for every 2-D value).
uint8_t* rowPayload(EngineContext* ctx, int64_t bytes) {
    Word* p = valueData(ctx, 0);
    int64_t header = 2 + p[1];
    if (header != 4 && bytes > 0) std::memmove(p + 4, p + header, size_t(bytes));
    return reinterpret_cast<uint8_t*>(p + 4);
}

// The top value is a char array (a text buffer)?
bool topIsChar(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return false;
    const Word* d = descriptorAt(ctx, 0);
    return isTypedValue(d) && d[2] == kKindChar;
}

// ---------------------------------------------------------------------------
// Conversions of the top value

// Integer, char or logical array on top to double or single, in place.
int integerTopToFloat(EngineContext* ctx, const ClassInfo& info, bool single) {
    Word* d = descriptorAt(ctx, 0);
    Word* p = valueData(ctx, 0);
    const int64_t ndims = p[1];
    const int64_t header = 2 + ndims;
    const int64_t count = headerCount(p);
    const int64_t oldWords = d[1];
    const int64_t w = info.width;
    const bool u = info.isUnsigned;
    // Elements widen in place behind the header (a matrix result drops the
    // header afterwards), so the header plus the new elements must fit.
    const int64_t workWords = single ? typedDataWords(ndims, count, 4) : header + count;
    if (workWords - oldWords > freeDataWords(ctx)) return kErrDataOverflow;
    uint8_t* data = reinterpret_cast<uint8_t*>(p + header);
    if (!single) {
        for (int64_t i = count - 1; i >= 0; --i) {
            double x = integerAsDouble(readIntegerElement(data, i, w, u), w, u);
            std::memcpy(data + 8 * i, &x, 8);
        }
        if (ndims == 2) {
            const int64_t columns = count > 0 ? p[3] : 0;
            if (count > 0) std::memmove(p, data, size_t(count) * 8);
            d[0] = 0;
            d[1] = count;
            d[2] = columns;
            ctx->dataTop += count - oldWords;
            return 0;
        }
        p[0] = kCodeDouble;
    } else {
        // Narrower or equal sources widen from the last element; 8-byte
        // sources narrow from the first.
        if (w == 8) {
            for (int64_t i = 0; i < count; ++i) {
                float x = integerAsSingle(readIntegerElement(data, i, w, u), w, u);
                std::memcpy(data + 4 * i, &x, 4);
            }
        } else {
            for (int64_t i = count - 1; i >= 0; --i) {
                float x = integerAsSingle(readIntegerElement(data, i, w, u), w, u);
                std::memcpy(data + 4 * i, &x, 4);
            }
        }
        p[0] = kCodeSingle;
        zeroTail(p, workWords, header * 8 + count * 4);
    }
    d[1] = workWords;
    d[2] = kKindNumeric;
    ctx->dataTop += workWords - oldWords;
    return 0;
}

// Single array on top to double, in place.
int singleTopToDouble(EngineContext* ctx, const ClassInfo& info) {
    Word* d = descriptorAt(ctx, 0);
    Word* p = valueData(ctx, 0);
    const int64_t ndims = p[1];
    const int64_t header = 2 + ndims;
    const int64_t count = headerCount(p);
    const int64_t oldWords = d[1];
    const int64_t n = info.complex ? 2 * count : count;  // real parts, then imaginary parts
    if (header + n - oldWords > freeDataWords(ctx)) return kErrDataOverflow;
    uint8_t* data = reinterpret_cast<uint8_t*>(p + header);
    for (int64_t i = n - 1; i >= 0; --i) {
        float f;
        std::memcpy(&f, data + 4 * i, 4);
        double x = f;
        std::memcpy(data + 8 * i, &x, 8);
    }
    if (ndims == 2) {
        const int64_t columns = count > 0 ? p[3] : 0;
        if (n > 0) std::memmove(p, data, size_t(n) * 8);
        d[0] = (info.complex && count > 0) ? Word(kFlagComplex) : Word(0);
        d[1] = count > 0 ? n : 0;
        d[2] = columns;
        ctx->dataTop += d[1] - oldWords;
        return 0;
    }
    p[0] = info.complex ? kCodeComplexDouble : kCodeDouble;
    d[1] = header + n;
    ctx->dataTop += header + n - oldWords;
    return 0;
}

// Double value on top to a new single array, which replaces it.
int doubleTopToSingle(EngineContext* ctx) {
    int64_t ndims = 0;
    int64_t count = 0;
    const int64_t* dims = nullptr;
    int64_t local[2];
    double* re = nullptr;
    double* im = nullptr;
    int rc = getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im);
    if (rc != 0) return rc;
    valueShape(ctx, 0, local, &ndims, &dims);
    float* fr = nullptr;
    float* fi = nullptr;
    rc = pushNewSingleArray(ctx, ndims, dims, &fr, im ? &fi : nullptr);
    if (rc != 0) return rc;
    for (int64_t i = 0; i < count; ++i) fr[i] = toSingle(re[i]);
    if (fi) {
        for (int64_t i = 0; i < count; ++i) fi[i] = toSingle(im[i]);
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// One value to double or single; it keeps its depth.
int convertOneToFloat(EngineContext* ctx, int64_t depth, bool single, bool* converted) {
    ClassInfo info = classify(ctx, depth);
    if (info.cls == NumClass::Other) return kErrWrongType;
    if ((info.cls == NumClass::Double && !single) || (info.cls == NumClass::Single && single)) {
        return 0;
    }
    bringToTop(ctx, depth);
    int rc;
    if (info.cls == NumClass::Integer) {
        rc = integerTopToFloat(ctx, info, single);
    } else if (info.cls == NumClass::Single) {
        rc = singleTopToDouble(ctx, info);
    } else {
        rc = doubleTopToSingle(ctx);
    }
    sendBack(ctx, depth);
    if (rc == 0) *converted = true;
    return rc;
}

// ---------------------------------------------------------------------------
// Text buffers

enum class Decoder { Utf8, Charset };

// Decodes the first n bytes of the char buffer on top into a char row that
// replaces it.
int decodeTopBuffer(EngineContext* ctx, int64_t n, Decoder decoder) {
    if (!topIsChar(ctx)) return kErrWrongType;
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    const int64_t capacity = 2 * headerCount(valueData(ctx, 0));
    if (n < 0) n = 0;
    if (n > capacity) n = capacity;

    // The buffer becomes a uint8 row of its n bytes; the free room then takes
    // the decoded characters.
    rowPayload(ctx, n);
    setTopRow(ctx, kKindNumeric, kCodeUint8, 1, n);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(valueData(ctx, 0) + 4);
    int64_t room = freeDataWords(ctx) * 4 - 32;
    if (room < 0) room = 0;
    uint16_t* out = nullptr;
    if (int rc = pushCharRow(ctx, room, &out)) return rc;

    const DecodeCallback callback = ctx->decodeCallback;
    const bool bytewise = decoder == Decoder::Charset && !callback;
    const int64_t need = bytewise ? 1 : 2;  // room for one more character
    int64_t position = 0;
    int64_t produced = 0;
    while (position < n && room - produced >= need) {
        const int64_t before = position;
        int64_t units;
        if (bytewise) {
            out[produced] = bytes[position++];
            units = 1;
        } else if (decoder == Decoder::Utf8) {
            units = decodeUtf8ToUtf16(bytes, n, &position, out + produced);
        } else {
            units = callback(bytes, out + produced, &position, n);
        }
        if (units < 0 || units > 2) units = 0;
        if (position <= before) position = before + 1;  // always make progress
        if (position > n) position = n;
        produced += units;
    }
    if (position < n) {
        popValue(ctx);  // the byte row stays
        return kErrDataOverflow;
    }
    // The characters move down over the byte row, which becomes a char row.
    popValue(ctx);
    uint8_t* payload = reinterpret_cast<uint8_t*>(valueData(ctx, 0) + 4);
    if (produced > 0) std::memmove(payload, out, size_t(produced) * 2);
    setTopRow(ctx, kKindChar, kCodeUint16, 2, produced);
    return 0;
}

// Pushes n bytes of text in a buffer and decodes it; stacks unchanged on
// failure.
int pushDecodedText(EngineContext* ctx, int64_t length, const char* text, Decoder decoder) {
    if (length < 0) length = text ? int64_t(std::strlen(text)) : 0;
    uint16_t* chars = nullptr;
    int rc = pushCharRow(ctx, length / 2 + length % 2, &chars);
    if (rc != 0) return rc;
    if (length > 0) std::memcpy(chars, text, size_t(length));
    rc = decodeTopBuffer(ctx, length, decoder);
    if (rc != 0) popValue(ctx);
    return rc;
}

}  // namespace

// ---------------------------------------------------------------------------
// Class tests

bool isChar(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return isTypedValue(d) && d[2] == kKindChar;
}

bool isLogical(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    return isTypedValue(d) && d[2] == kKindLogical;
}

// ---------------------------------------------------------------------------
// Conversions

int convertToFloat(EngineContext* ctx, int64_t depth, uint8_t single, uint8_t* outConverted) {
    if (outConverted) *outConverted = 0;
    int64_t first = depth;
    int64_t last = depth;
    if (depth < 0) {
        first = 0;
        last = -depth - 1;
    }
    for (int64_t k = first; k <= last; ++k) {
        bool converted = false;
        int rc = convertOneToFloat(ctx, k, single != 0, &converted);
        if (converted && outConverted) *outConverted = 1;
        if (rc != 0) return rc;
    }
    return 0;
}

int convertToInteger(EngineContext* ctx, int64_t depth, int64_t width, uint8_t isUnsigned,
                     uint8_t check) {
    if (width != 1 && width != 2 && width != 4 && width != 8) return kErrWrongType;
    const bool u = isUnsigned != 0;
    const ClassInfo info = classify(ctx, depth);
    if (info.cls == NumClass::Other) return kErrWrongType;

    // Elements of the source where it lies now (rolling moves them).
    int64_t count = 0;
    double* re = nullptr;
    float* singleRe = nullptr;
    const uint8_t* source = nullptr;
    auto locate = [&](int64_t at) {
        void* intData = nullptr;
        if (info.cls == NumClass::Double) {
            getDoubleArray(ctx, at, nullptr, nullptr, &count, &re, nullptr);
        } else if (info.cls == NumClass::Single) {
            getSingleArray(ctx, at, nullptr, nullptr, &count, &singleRe, nullptr);
        } else {
            getIntegerArray(ctx, at, nullptr, nullptr, &count, nullptr, nullptr, &intData);
        }
        source = static_cast<const uint8_t*>(intData);
    };
    locate(depth);

    if (check) {
        for (int64_t i = 0; i < count; ++i) {
            if (info.cls == NumClass::Integer) {
                int64_t v = readIntegerElement(source, i, info.width, info.isUnsigned);
                if (!integerInRange(v, info.isUnsigned, width, u)) return kErrOutOfRangeArg;
            } else {
                double x = re ? re[i] : double(singleRe[i]);
                if (int rc = checkFloatElement(x, width, u)) return rc;
            }
        }
    }

    const Word code = width + (u ? 128 : 0);
    if (info.cls == NumClass::Integer && info.width == width) {
        // Same width: a new label over the same bits.
        Word* d = descriptorAt(ctx, depth);
        d[2] = kKindNumeric;
        valueData(ctx, depth)[0] = code;
        return 0;
    }

    bringToTop(ctx, depth);
    locate(0);
    int64_t local[2];
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    valueShape(ctx, 0, local, &ndims, &dims);
    void* target = nullptr;
    int rc = pushIntegerArray(ctx, ndims, dims, width, isUnsigned, &target);
    if (rc != 0) {
        sendBack(ctx, depth);
        return rc;
    }
    uint8_t* out = static_cast<uint8_t*>(target);
    for (int64_t i = 0; i < count; ++i) {
        uint64_t bits;
        if (info.cls == NumClass::Integer) {
            bits = uint64_t(readIntegerElement(source, i, info.width, info.isUnsigned));
        } else {
            bits = floatToIntegerBits(re ? re[i] : double(singleRe[i]), width);
        }
        writeInteger(out, i, width, bits);
    }
    dropValues(ctx, 1, 1);
    sendBack(ctx, depth);
    return 0;
}

int convertToLogical(EngineContext* ctx, int64_t depth) {
    const ClassInfo info = classify(ctx, depth);
    if (info.cls == NumClass::Other || info.cls == NumClass::Single) return kErrWrongType;
    if (info.cls == NumClass::Integer && info.width == 1) {
        Word* d = descriptorAt(ctx, depth);
        Word* p = valueData(ctx, depth);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(p + 2 + p[1]);
        const int64_t count = headerCount(p);
        for (int64_t i = 0; i < count; ++i) bytes[i] = bytes[i] != 0 ? 1 : 0;
        d[2] = kKindLogical;
        p[0] = kCodeUint8;
        return 0;
    }
    bringToTop(ctx, depth);
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    void* intData = nullptr;
    if (info.cls == NumClass::Double) {
        getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im);
    } else {
        getIntegerArray(ctx, 0, nullptr, nullptr, &count, nullptr, nullptr, &intData);
    }
    int64_t local[2];
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    valueShape(ctx, 0, local, &ndims, &dims);
    uint8_t* out = nullptr;
    int rc = pushLogicalArray(ctx, ndims, dims, &out);
    if (rc != 0) {
        sendBack(ctx, depth);
        return rc;
    }
    const uint8_t* source = static_cast<const uint8_t*>(intData);
    for (int64_t i = 0; i < count; ++i) {
        bool truth;
        if (re) {
            // NaN compares unequal to zero, so it counts as true.
            truth = re[i] != 0.0 || (im && im[i] != 0.0);
        } else {
            truth = readIntegerElement(source, i, info.width, info.isUnsigned) != 0;
        }
        out[i] = truth ? 1 : 0;
    }
    dropValues(ctx, 1, 1);
    sendBack(ctx, depth);
    return 0;
}

int unifyNumericClass(EngineContext* ctx, int64_t n) {
    bool anyDouble = false;
    bool anySingle = false;
    int64_t width = 1;
    bool isUnsigned = false;
    for (int64_t depth = 0; depth < n; ++depth) {
        const ClassInfo info = classify(ctx, depth);
        switch (info.cls) {
            case NumClass::Double:
                anyDouble = true;
                break;
            case NumClass::Single:
                anySingle = true;
                break;
            case NumClass::Integer:
                if (info.width > width) {
                    width = info.width;
                    isUnsigned = info.isUnsigned;
                } else if (info.width == width) {
                    isUnsigned = isUnsigned || info.isUnsigned;
                }
                break;
            case NumClass::Other:
                return kErrWrongType;
        }
    }
    if (n <= 0) return 0;
    if (anyDouble || anySingle) return convertToFloat(ctx, -n, anyDouble ? 0 : 1, nullptr);
    for (int64_t depth = 0; depth < n; ++depth) {
        int rc = convertToInteger(ctx, depth, width, isUnsigned ? 1 : 0, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

int getElementwiseArgs(EngineContext* ctx, int64_t n, int64_t* outNdims, int64_t* outDims,
                       int64_t* outCount, double** realPtrs, double** imagPtrs, float** singleReal,
                       float** singleImag, void** intData, int64_t* intWidths,
                       uint8_t* unsignedFlags, uint8_t* nonScalar) {
    int64_t commonDims[kMaxDims];
    int64_t commonNdims = 2;
    int64_t commonCount = 1;
    bool haveCommon = false;
    for (int64_t depth = 0; depth < n; ++depth) {
        const int64_t k = n - 1 - depth;  // argument index, first argument 0
        if (realPtrs) realPtrs[k] = nullptr;
        if (imagPtrs) imagPtrs[k] = nullptr;
        if (singleReal) singleReal[k] = nullptr;
        if (singleImag) singleImag[k] = nullptr;
        if (intData) intData[k] = nullptr;
        if (intWidths) intWidths[k] = 0;
        if (unsignedFlags) unsignedFlags[k] = 0;
        if (nonScalar) nonScalar[k] = 0;

        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        int64_t count = 0;
        int rc = kErrWrongType;
        if (realPtrs || !intData) {
            double* re = nullptr;
            double* im = nullptr;
            rc = getDoubleArray(ctx, depth, &ndims, &dims, &count, &re, &im);
            if (rc == 0) {
                if (realPtrs) realPtrs[k] = re;
                if (imagPtrs) imagPtrs[k] = im;
            }
        }
        if (rc != 0 && singleReal) {
            float* re = nullptr;
            float* im = nullptr;
            rc = getSingleArray(ctx, depth, &ndims, &dims, &count, &re, &im);
            if (rc == 0) {
                singleReal[k] = re;
                if (singleImag) singleImag[k] = im;
            }
        }
        if (rc != 0 && intData) {
            int64_t width = 0;
            uint8_t isUnsigned = 0;
            void* data = nullptr;
            rc = getIntegerArray(ctx, depth, &ndims, &dims, &count, &width, &isUnsigned, &data);
            if (rc == 0) {
                intData[k] = data;
                if (intWidths) intWidths[k] = width;
                if (unsignedFlags) unsignedFlags[k] = isUnsigned;
            }
        }
        if (rc != 0) return rc;
        if (count == 1) continue;
        if (nonScalar) nonScalar[k] = 1;
        if (!haveCommon) {
            if (ndims > kMaxDims) return kErrObjTooLarge;
            haveCommon = true;
            commonNdims = ndims;
            commonCount = count;
            for (int64_t i = 0; i < ndims; ++i) commonDims[i] = dims[i];
            continue;
        }
        if (count != commonCount || ndims != commonNdims) return kErrIncompSize;
        for (int64_t i = 0; i < ndims; ++i) {
            if (dims[i] != commonDims[i]) return kErrIncompSize;
        }
    }
    if (!haveCommon) commonDims[0] = commonDims[1] = 1;
    if (outNdims) *outNdims = commonNdims;
    if (outDims) {
        for (int64_t i = 0; i < commonNdims; ++i) outDims[i] = commonDims[i];
    }
    if (outCount) *outCount = commonCount;
    return 0;
}

// ---------------------------------------------------------------------------
// Imaginary parts

int makeTopReal(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    if (isDoubleMatrix(d)) {
        if (d[0] & kFlagComplex) {
            const int64_t half = d[1] / 2;
            d[0] &= ~Word(kFlagComplex);
            ctx->dataTop -= d[1] - half;
            d[1] = half;
        }
        return 0;
    }
    const ClassInfo info = classify(ctx, 0);
    if (info.cls != NumClass::Double && info.cls != NumClass::Single) return kErrWrongType;
    if (!info.complex) return 0;
    Word* p = valueData(ctx, 0);
    const int64_t count = headerCount(p);
    const int64_t ndims = p[1];
    const int64_t width = info.cls == NumClass::Double ? 8 : 4;
    const int64_t words = typedDataWords(ndims, count, width);
    p[0] = info.cls == NumClass::Double ? kCodeDouble : kCodeSingle;
    // An odd count of singles leaves the first imaginary part in the last word.
    zeroTail(p, words, (2 + ndims) * 8 + count * width);
    ctx->dataTop -= d[1] - words;
    d[1] = words;
    return 0;
}

int makeTopComplex(EngineContext* ctx, void** outImag) {
    Word* d = descriptorAt(ctx, 0);
    Word* p = valueData(ctx, 0);
    if (isDoubleMatrix(d)) {
        const int64_t words = d[1];
        if (d[0] & kFlagComplex) {
            if (outImag) *outImag = p + words / 2;
            return 0;
        }
        if (words > 0) {
            if (!dataRoom(ctx, words)) return kErrDataOverflow;
            std::memset(p + words, 0, size_t(words) * 8);
            // The empty matrix has no elements to carry imaginary parts and
            // stays real, as pushNewMatrix makes it.
            d[0] |= kFlagComplex;
            d[1] = 2 * words;
            ctx->dataTop += words;
        }
        if (outImag) *outImag = p + words;
        return 0;
    }
    const ClassInfo info = classify(ctx, 0);
    if (info.cls != NumClass::Double && info.cls != NumClass::Single) return kErrWrongType;
    const int64_t count = headerCount(p);
    const int64_t header = 2 + p[1];
    const int64_t width = info.cls == NumClass::Double ? 8 : 4;
    uint8_t* imag = reinterpret_cast<uint8_t*>(p + header) + count * width;
    if (info.complex) {
        if (outImag) *outImag = imag;
        return 0;
    }
    const int64_t words = typedDataWords(p[1], 2 * count, width);
    const int64_t growth = words - d[1];
    if (growth > 0 && !dataRoom(ctx, growth)) return kErrDataOverflow;
    std::memset(imag, 0, size_t(count * width));
    zeroTail(p, words, header * 8 + 2 * count * width);
    p[0] = info.cls == NumClass::Double ? kCodeComplexDouble : kCodeComplexSingle;
    ctx->dataTop += growth;
    d[1] = words;
    if (outImag) *outImag = imag;
    return 0;
}

// ---------------------------------------------------------------------------
// Strings

int pushCString(EngineContext* ctx, int64_t length, const char* text) {
    if (length < 0) length = text ? int64_t(std::strlen(text)) : 0;
    uint16_t* chars = nullptr;
    int rc = pushCharRow(ctx, length, &chars);
    if (rc != 0) return rc;
    for (int64_t i = 0; i < length; ++i) chars[i] = static_cast<uint8_t>(text[i]);
    return 0;
}

int pushWideString(EngineContext* ctx, int64_t count, const uint16_t* chars) {
    if (count < 0) {
        count = 0;
        while (chars && chars[count] != 0) ++count;
    }
    uint16_t* out = nullptr;
    int rc = pushCharRow(ctx, count, &out);
    if (rc != 0) return rc;
    if (count > 0) std::memmove(out, chars, size_t(count) * 2);
    return 0;
}

namespace {

// Characters of a buffer for a requested length: -1 all free room, -2 half.
int64_t bufferChars(EngineContext* ctx, int64_t length) {
    const int64_t freeWords = freeDataWords(ctx);
    if (length == -1) length = freeWords * 4 - 32;
    else if (length == -2) length = freeWords * 2;
    return length < 0 ? 0 : length;
}

}  // namespace

int pushCharBuffer(EngineContext* ctx, int64_t* inOutLength, uint16_t** outChars) {
    const int64_t chars = bufferChars(ctx, *inOutLength);
    int rc = pushCharRow(ctx, chars, outChars);
    if (rc != 0) return rc;
    *inOutLength = chars;
    return 0;
}

int pushByteBuffer(EngineContext* ctx, int64_t* inOutLength, uint8_t** outBytes) {
    const bool allRoom = *inOutLength == -1 || *inOutLength == -2;
    const int64_t chars = bufferChars(ctx, *inOutLength);
    uint16_t* p = nullptr;
    int rc = pushCharRow(ctx, chars, &p);
    if (rc != 0) return rc;
    *inOutLength = allRoom ? 2 * chars : chars;
    if (outBytes) *outBytes = reinterpret_cast<uint8_t*>(p);
    return 0;
}

void widenTopToChars(EngineContext* ctx, int64_t n) {
    if (!topIsChar(ctx)) return;
    const int64_t capacity = headerCount(valueData(ctx, 0));
    if (n < 0) n = 0;
    if (n > capacity) n = capacity;
    uint8_t* bytes = rowPayload(ctx, n);
    for (int64_t i = n - 1; i >= 0; --i) {
        uint16_t c = bytes[i];
        std::memcpy(bytes + 2 * i, &c, 2);
    }
    setTopRow(ctx, kKindChar, kCodeUint16, 2, n);
}

void truncateTopCharBuffer(EngineContext* ctx, int64_t n) {
    if (!topIsChar(ctx)) return;
    const int64_t capacity = headerCount(valueData(ctx, 0));
    if (n < 0) n = 0;
    if (n > capacity) n = capacity;
    rowPayload(ctx, 2 * n);
    setTopRow(ctx, kKindChar, kCodeUint16, 2, n);
}

int decodeTopUtf8(EngineContext* ctx, int64_t n) {
    return decodeTopBuffer(ctx, n, Decoder::Utf8);
}

int decodeTopCharset(EngineContext* ctx, int64_t n) {
    return decodeTopBuffer(ctx, n, Decoder::Charset);
}

int pushUtf8String(EngineContext* ctx, int64_t length, const char* text) {
    return pushDecodedText(ctx, length, text, Decoder::Utf8);
}

int pushHostString(EngineContext* ctx, int64_t length, const char* text) {
    return pushDecodedText(ctx, length, text, Decoder::Charset);
}

}  // namespace zem
