// Array constructors and constants.

#include "builtins/core/constructors.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace zem {

// Builds new arrays on the engine's value stack from size arguments, an optional class name and a
// one-character selector. The class name is the topmost argument, so it is read and popped before
// the sizes beneath it. filledArray, logicalArray and cellArray share popSizeArgs, while
// constantArray reads its sizes itself and eps takes its shape from its operand. In this table a
// positive width is an integer's byte count, 0 selects double and -1 single; the null name ends
// the search.
const ClassNameRecord kArrayClassNames[] = {
    {"int8", 1, 0},   {"int16", 2, 0},  {"int32", 4, 0}, {"uint8", 1, 1},
    {"uint16", 2, 1}, {"uint32", 4, 1}, {"int64", 8, 0}, {"uint64", 8, 1},
    {"double", 0, 0}, {"single", -1, 0}, {nullptr, 0, 0},
};

namespace {

constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// 2^63 is exact as a double, whereas kInt64Max is not and would round up to this same value, so
// bounds are tested with >= against it.
constexpr double kTwo63 = 9223372036854775808.0;
// Capacity of the local dims buffers; a size list must be checked against it before it is copied
// in.
constexpr int64_t kMaxSizeDims = 16;

inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }

// Reads the class name on top (a char array) and pops it; 109 when it is
// not in the table.
int popClassName(EngineContext* ctx, const ClassNameRecord** outRecord) {
    char text[16];
    int64_t length = 0;
    if (getByteString(ctx, 0, text, sizeof text, &length) != 0) return kErrUnknownOpt;
    for (const ClassNameRecord* r = kArrayClassNames; r->name != nullptr; ++r) {
        // Comparing lengths first stops a mere prefix such as "int" from matching "int8" and keeps
        // memcmp inside the table's name.
        if (int64_t(std::strlen(r->name)) == length && std::memcmp(r->name, text, size_t(length)) == 0) {
            popValue(ctx);
            *outRecord = r;
            return 0;
        }
    }
    return kErrUnknownOpt;
}

// Reads nargin size arguments (the first deepest) with getSizeArgs and pops
// them; 46 becomes 47.
int popSizeArgs(EngineContext* ctx, int64_t nargin, int64_t* outNdims, int64_t* dims,
                int64_t* outCount) {
    // The first size is the deepest, at depth nargin - 1. No capacity is passed along, so dims
    // must have kMaxSizeDims slots.
    int rc = getSizeArgs(ctx, nargin - 1, nargin, outNdims, dims, outCount);
    if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    // Popping only after success leaves the size arguments on the stack when they are rejected.
    dropValues(ctx, 0, nargin);
    return 0;
}

// Writes value into count elements of the given width (bytes) at p.
void fillElements(uint8_t* p, int64_t count, int64_t width, const void* value) {
    for (int64_t i = 0; i < count; ++i) std::memcpy(p + i * width, value, size_t(width));
}

// A size taken from a double: truncated toward zero; false for NaN and
// values that cannot be a size.
bool sizeFromDouble(double x, int64_t* out) {
    // NaN fails every ordered comparison, so it needs its own test; converting it or a value of
    // 2^63 or more to int64_t would be undefined. Anything below 1, negatives included, becomes 0,
    // and 2.9 becomes 2.
    if (std::isnan(x) || x >= kTwo63) return false;
    *out = x < 1.0 ? 0 : int64_t(x);
    return true;
}

}  // namespace

// Pops the class name and sizes, pushes an array of that class, clears it and then writes ones as
// the selector asks. Once the sizes are popped, a later failure does not put them back.
int filledArray(EngineContext* ctx, char selector, int64_t nargin) {
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    const ClassNameRecord* cls = nullptr;
    if (nargin >= 1 && isChar(ctx, 0)) {
        if (int rc = popClassName(ctx, &cls)) return rc;
        // With the name popped, the last size is on top, and nargin must count sizes only.
        --nargin;
    }
    int64_t ndims = 0;
    int64_t dims[kMaxSizeDims];
    int64_t count = 0;
    if (int rc = popSizeArgs(ctx, nargin, &ndims, dims, &count)) return rc;
    while (ndims > 2 && dims[ndims - 1] == 1) --ndims;
    // Tested after trailing ones are trimmed, so 3-by-3-by-1 is accepted and 3-by-3-by-2 refused.
    if (selector == 'e' && ndims > 2) return kErrBadSize;

    // Without a class name the width is 0, which selects double just as the name "double" does.
    const int64_t width = cls ? cls->width : 0;
    uint8_t* data = nullptr;
    int64_t bytes = 0;
    int rc = 0;
    if (width == 0) {
        double* re = nullptr;
        rc = pushNewArray(ctx, ndims, dims, &re, nullptr);
        data = reinterpret_cast<uint8_t*>(re);
        bytes = 8;
    } else if (width < 0) {
        float* re = nullptr;
        rc = pushNewSingleArray(ctx, ndims, dims, &re, nullptr);
        data = reinterpret_cast<uint8_t*>(re);
        bytes = 4;
    } else {
        void* p = nullptr;
        rc = pushIntegerArray(ctx, ndims, dims, width, cls->isUnsigned, &p);
        data = static_cast<uint8_t*>(p);
        bytes = width;
    }
    if (rc != 0) return rc;
    // An array without elements is already complete once pushed.
    if (count == 0 || data == nullptr) return 0;

    // The element value 1 in the class.
    uint8_t one[8] = {};
    if (width == 0) {
        const double x = 1.0;
        std::memcpy(one, &x, 8);
    } else if (width < 0) {
        const float x = 1.0f;
        std::memcpy(one, &x, 4);
    } else {
        one[0] = 1;  // little-endian
    }
    // All-zero bytes are the value 0 in each of these classes, so a selector other than 'o' and
    // 'e' needs no further work.
    std::memset(data, 0, size_t(count * bytes));
    if (selector == 'o') {
        fillElements(data, count, bytes, one);
    } else if (selector == 'e') {
        const int64_t rows = dims[0];
        const int64_t columns = dims[1];
        const int64_t diagonal = rows < columns ? rows : columns;
        for (int64_t i = 0; i < diagonal; ++i) {
            std::memcpy(data + i * (columns + 1) * bytes, one, size_t(bytes));
        }
    }
    return 0;
}

int logicalArray(EngineContext* ctx, char selector, int64_t nargin) {
    int64_t ndims = 0;
    int64_t dims[kMaxSizeDims];
    int64_t count = 0;
    if (int rc = popSizeArgs(ctx, nargin, &ndims, dims, &count)) return rc;
    uint8_t* bytes = nullptr;
    if (int rc = pushLogicalArray(ctx, ndims, dims, &bytes)) return rc;
    // Logical elements take one byte each, so count is also the byte length. Any selector but 't'
    // gives false.
    if (count > 0) std::memset(bytes, selector == 't' ? 1 : 0, size_t(count));
    return 0;
}

int cellArray(EngineContext* ctx, int64_t nargin) {
    int64_t ndims = 0;
    int64_t dims[kMaxSizeDims];
    int64_t count = 0;
    if (int rc = popSizeArgs(ctx, nargin, &ndims, dims, &count)) return rc;
    return pushCellArray(ctx, ndims, dims);
}

// Picks the value in both precisions first, because the class name is read later. Arguments are
// consumed as they are parsed, so an error midway can leave some already popped.
int constantArray(EngineContext* ctx, char selector, int64_t nargin) {
    double value = 0;
    float singleValue = 0;
    switch (selector) {
        case 'i':
            value = std::numeric_limits<double>::infinity();
            singleValue = std::numeric_limits<float>::infinity();
            break;
        case 'n':
            value = std::numeric_limits<double>::quiet_NaN();
            singleValue = std::numeric_limits<float>::quiet_NaN();
            break;
        case 'm':
            // The smallest normalized double; the single counterpart is 2^-126.
            value = std::ldexp(1.0, -1022);
            singleValue = std::ldexp(1.0f, -126);
            break;
        case 'M':
            value = std::numeric_limits<double>::max();
            singleValue = std::numeric_limits<float>::max();
            break;
        case 'f':
            // 2^53, and 2^24 for single: beyond these not every integer can be represented.
            value = 9007199254740992.0;
            singleValue = 16777216.0f;
            // With this selector the top argument must be a class name; the test runs before
            // anything is popped.
            if (nargin >= 1 && !isChar(ctx, 0)) return kErrWrongType47;
            break;
        default:
            return kErrIllegal;
    }
    if (nargin <= 0) return pushRealScalar(ctx, value);

    bool single = false;
    if (isChar(ctx, 0)) {
        char text[8];
        int64_t length = 0;
        if (getByteString(ctx, 0, text, sizeof text, &length) != 0) return kErrUnknownOpt;
        if (length == 6 && std::memcmp(text, "double", 6) == 0) {
            single = false;
        } else if (length == 6 && std::memcmp(text, "single", 6) == 0) {
            single = true;
        } else {
            return kErrUnknownOpt;
        }
        popValue(ctx);
        --nargin;
    }

    int64_t dims[kMaxSizeDims];
    // These 1-by-1 dims stand when a class name was the only argument.
    int64_t ndims = 2;
    dims[0] = dims[1] = 1;
    if (nargin == 1) {
        int64_t rows = 0;
        int64_t columns = 0;
        double* x = nullptr;
        if (getDoubleMatrix(ctx, 0, &rows, &columns, &x, nullptr) != 0) return kErrWrongType;
        const int64_t m = rows * columns;
        if (m == 1) {
            // The NaN test must precede the conversion below, since NaN would pass both
            // comparisons. This upper limit applies only to the single-number form, where 3 means
            // 3-by-3.
            if (std::isnan(x[0]) || x[0] > 1073741823.0) return kErrObjTooLarge;
            const int64_t s = x[0] < 1.0 ? 0 : int64_t(x[0]);
            dims[0] = dims[1] = s;
        } else if (m > kMaxSizeDims) {
            return kErrObjTooLarge;
        } else if (m == 0) {
            dims[0] = dims[1] = 0;
        } else {
            bool empty = false;
            // Every entry is converted before an empty size takes effect, so [0 NaN] is still an
            // error.
            for (int64_t i = 0; i < m; ++i) {
                int64_t s = 0;
                if (!sizeFromDouble(x[i], &s)) return kErrObjTooLarge;
                if (s < 1) empty = true;
                dims[i] = s;
            }
            ndims = m;
            if (ndims == 1) dims[ndims++] = 1;
            // One size below 1 collapses the whole shape: [4 0 2] gives 0-by-0, not 4-by-0-by-2.
            if (empty) {
                ndims = 2;
                dims[0] = dims[1] = 0;
            }
        }
        popValue(ctx);
    } else if (nargin > 1) {
        // Keeps dims[k] within the buffer in the loop below.
        if (nargin > kMaxSizeDims) return kErrObjTooLarge;
        ndims = nargin;
        bool empty = false;
        // The last size is on top, so filling dims from the end restores argument order. For sizes
        // 2, 0, 5 the loop stores 5, pops the 0 at k = 1, then drops the one remaining value. An
        // invalid size below a zero thus raises no error.
        for (int64_t k = nargin - 1; k >= 0; --k) {
            double x = 0;
            if (int rc = getRealScalar(ctx, 0, &x)) return rc;
            int64_t s = 0;
            if (!sizeFromDouble(x, &s)) return kErrObjTooLarge;
            popValue(ctx);
            if (s < 1) {
                // The sizes not yet read are removed unread.
                dropValues(ctx, 0, k);
                empty = true;
                break;
            }
            dims[k] = s;
        }
        if (empty) {
            ndims = 2;
            dims[0] = dims[1] = 0;
        }
    }
    int64_t count = 1;
    for (int64_t i = 0; i < ndims; ++i) {
        // Dividing first detects overflow before the multiplication: with two sizes of 2^32, count
        // is 2^32 and the quotient 2^31 - 1, so the request is refused. Zero sizes skip the
        // division.
        if (dims[i] != 0 && count > kInt64Max / dims[i]) return kErrObjTooLarge;
        count *= dims[i];
    }
    if (single) {
        float* re = nullptr;
        if (int rc = pushNewSingleArray(ctx, ndims, dims, &re, nullptr)) return rc;
        for (int64_t i = 0; i < count && re != nullptr; ++i) re[i] = singleValue;
    } else {
        double* re = nullptr;
        if (int rc = pushNewArray(ctx, ndims, dims, &re, nullptr)) return rc;
        for (int64_t i = 0; i < count && re != nullptr; ++i) re[i] = value;
    }
    return 0;
}

// Without arguments, or with a class name, the result is the spacing at 1: 2^-52 for double, 2^-23
// for single. A numeric operand gives an array of its own shape and class with the spacing at each
// element.
int eps(EngineContext* ctx, int64_t nargin) {
    if (nargin <= 0) return pushRealScalar(ctx, std::ldexp(1.0, -52));
    if (isChar(ctx, 0)) {
        char text[8];
        int64_t length = 0;
        if (getByteString(ctx, 0, text, sizeof text, &length) != 0) return kErrUnknownOpt;
        if (length == 6 && std::memcmp(text, "double", 6) == 0) {
            popValue(ctx);
            return pushRealScalar(ctx, std::ldexp(1.0, -52));
        }
        if (length == 6 && std::memcmp(text, "single", 6) == 0) {
            popValue(ctx);
            const int64_t one[2] = {1, 1};
            float* re = nullptr;
            if (int rc = pushNewSingleArray(ctx, 2, one, &re, nullptr)) return rc;
            re[0] = std::ldexp(1.0f, -23);
            return 0;
        }
        return kErrUnknownOpt;
    }
    int64_t ndims = 0;
    const int64_t* p = nullptr;
    int64_t count = 0;
    int64_t dims[kMaxSizeDims];
    double* re = nullptr;
    float* singleRe = nullptr;
    // Double is tried first, then single; whichever pointer gets set selects the branch below.
    if (getDoubleArray(ctx, 0, &ndims, &p, &count, &re, nullptr) != 0 &&
        getSingleArray(ctx, 0, &ndims, &p, &count, &singleRe, nullptr) != 0) {
        return kErrWrongType;
    }
    if (ndims > kMaxSizeDims) return kErrObjTooLarge;
    for (int64_t i = 0; i < ndims; ++i) dims[i] = p[i];
    if (re != nullptr) {
        double* out = nullptr;
        // The result goes above the operand, which must stay in place because the loop still reads
        // through re.
        if (int rc = pushNewArray(ctx, ndims, dims, &out, nullptr)) return rc;
        for (int64_t i = 0; i < count && out != nullptr; ++i) {
            uint64_t bits = 0;
            std::memcpy(&bits, re + i, 8);
            // Keeps the sign, the exponent and the top four fraction bits. With the low bits
            // clear, setting bit 0 gives the next representable value without a carry, so the
            // difference is one unit in the last place. For 10.7, y is 10.5 and the result 2^-49.
            // Zero gives the smallest subnormal, 2^-1074; infinity gives NaN, as its successor
            // pattern is a NaN.
            bits &= 0xFFFF000000000000ull;
            const uint64_t next = bits | 1;
            double y = 0, y1 = 0;
            std::memcpy(&y, &bits, 8);
            std::memcpy(&y1, &next, 8);
            out[i] = y1 - y;
        }
    } else {
        float* out = nullptr;
        if (int rc = pushNewSingleArray(ctx, ndims, dims, &out, nullptr)) return rc;
        for (int64_t i = 0; i < count && out != nullptr; ++i) {
            uint32_t bits = 0;
            std::memcpy(&bits, singleRe + i, 4);
            // The same method for single, keeping the exponent and the top seven fraction bits: 3
            // gives 2^-22.
            bits &= 0xFFFF0000u;
            const uint32_t next = bits | 1;
            float y = 0, y1 = 0;
            std::memcpy(&y, &bits, 4);
            std::memcpy(&y1, &next, 4);
            out[i] = y1 - y;
        }
    }
    // The operand now lies at depth 1, under the result; removing it leaves only the result.
    dropValues(ctx, 1, 1);
    return 0;
}

// Pushes a 1-by-1 integer of one or two bytes. The value is not range-checked: 300 in one byte
// keeps 0x2C, which is 44, and -1 in two unsigned bytes reads as 65535.
int pushImmediate(EngineContext* ctx, int64_t width, uint8_t isUnsigned, int64_t value) {
    if (width != 1 && width != 2) return kErrWrongType;
    const int64_t one[2] = {1, 1};
    void* data = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, one, width, isUnsigned, &data)) return rc;
    const uint64_t bits = uint64_t(value);
    std::memcpy(data, &bits, size_t(width));  // little-endian: the low bytes
    return 0;
}

}  // namespace zem
