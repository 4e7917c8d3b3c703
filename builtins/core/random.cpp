// Random arrays and generator control.

#include "builtins/core/random.h"

#include <cmath>
#include <cstring>

#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "kernels/rng.h"

namespace zem {

namespace {

// The length is compared first, so memcmp stays inside both texts and the text needs no
// terminating zero; a mere prefix such as "int" does not match "int8".
bool textEquals(const char* text, int64_t length, const char* word) {
    return int64_t(std::strlen(word)) == length && std::memcmp(text, word, size_t(length)) == 0;
}

// Reads the char array on top as 8-bit text into buffer; false when it does
// not fit (no name of interest is that long).
bool readShortText(EngineContext* ctx, char* buffer, int64_t size, int64_t* outLength) {
    return getByteString(ctx, 0, buffer, size, outLength) == 0;
}

// Reads nargin size arguments (the first deepest), removes them and pushes a
// real double array of that size filled with draws of the given kind.
int pushDrawnArray(EngineContext* ctx, int64_t nargin, int kind) {
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t count = 0;
    // The first size argument lies deepest, at index nargin - 1: for two sizes it is at index 1
    // and the last at index 0.
    int rc = getSizeArgs(ctx, nargin - 1, nargin, &ndims, dims, &count);
    if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    // The sizes are already copied into dims and count, so the arguments can go before the result
    // is pushed in their place.
    dropValues(ctx, 0, nargin);
    double* re = nullptr;
    if (int prc = pushNewArray(ctx, ndims, dims, &re, nullptr)) return prc;
    if (re == nullptr) return 0;
    // One draw per element in storage order, so the element count decides how far the generator
    // advances.
    for (int64_t i = 0; i < count; ++i) re[i] = rngDrawDouble(ctx, kind);
    return 0;
}

// Converts the value on top to unsigned 32-bit words and copies 1 to 4 of
// them into words; 46 when it is not numeric, 21 for another count.
int readSeedWords(EngineContext* ctx, uint32_t* words, int64_t* outCount) {
    // Converts in place to 4-byte unsigned integers; the caller's stack value is changed and is
    // still there for the caller to remove.
    if (int rc = convertToInteger(ctx, 0, 4, 1, 0)) return rc;
    int64_t count = 0, width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, &isUnsigned, &data) != 0 ||
        width != 4) {
        return kErrWrongType;
    }
    // Must come before the copy: callers pass arrays of four words. An empty seed is refused here
    // too.
    if (count < 1 || count > 4) return kErrBadSize;
    std::memcpy(words, data, size_t(count) * sizeof(uint32_t));
    *outCount = count;
    return 0;
}

// Class of randi's result.
struct IntegerClass {
    int64_t width;  // 0 double, -1 single, else bytes
    uint8_t isUnsigned;
};

bool parseClassName(const char* text, int64_t length, IntegerClass* out) {
    if (textEquals(text, length, "double")) {
        *out = {0, 0};
        return true;
    }
    if (textEquals(text, length, "single")) {
        *out = {-1, 0};
        return true;
    }
    uint8_t isUnsigned = 0;
    // A leading u is stripped and remembered, so "uint16" is looked up as "int16" and gives width
    // 2, unsigned. The floating names were tested before this, so "udouble" finds no match.
    if (length > 0 && text[0] == 'u') {
        isUnsigned = 1;
        ++text;
        --length;
    }
    static const struct {
        const char* name;
        int64_t width;
    } kNames[] = {{"int8", 1}, {"int16", 2}, {"int32", 4}, {"int64", 8}};
    for (const auto& n : kNames) {
        if (textEquals(text, length, n.name)) {
            *out = {n.width, isUnsigned};
            return true;
        }
    }
    return false;
}

// Only rng is given nargout, since its result depends on it; the other three leave one value on
// success.
int opRandom(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t nargout) {
    switch (opcode) {
    case kOpRand: return rand(ctx, 0, nargin);
    case kOpRandn: return rand(ctx, 1, nargin);
    case kOpRandi: return randi(ctx, nargin);
    case kOpRng: return rng(ctx, nargin, nargout);
    default: return kErrIllegal;
    }
}

}  // namespace

int rand(EngineContext* ctx, uint8_t normal, int64_t nargin) {
    if (nargin < 0) return kErrTooFewArgin;
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;

    // rand('seed', words): reseeds kiss.
    if (nargin == 2 && isChar(ctx, 1)) {
        uint32_t words[4] = {};
        int64_t count = 0;
        if (int rc = readSeedWords(ctx, words, &count)) return rc;
        rngSeed(ctx, kRngKiss, words, count);
        // Both arguments go and an empty matrix replaces them, so this form also leaves one value.
        dropValues(ctx, 0, 2);
        return pushEmptyMatrix(ctx);
    }

    int kind = normal ? kRngDrawNormal : kRngDrawUniform;
    bool single = false;
    if (nargin >= 1 && isChar(ctx, 0)) {
        char text[16];
        int64_t length = 0;
        if (!readShortText(ctx, text, sizeof text, &length)) return kErrUnknownOpt;
        if (textEquals(text, length, "single")) {
            single = true;
        } else if (!normal && textEquals(text, length, "raw")) {
            // Reached only for the uniform generator; with normal set, "raw" falls through to the
            // unknown-option error.
            kind = kRngDrawRaw;
        } else if (!textEquals(text, length, "double")) {
            return kErrUnknownOpt;
        }
        // With the option word gone, only size arguments remain for pushDrawnArray: two sizes and
        // "single" leave nargin at 2.
        popValue(ctx);
        --nargin;
    }
    if (int rc = pushDrawnArray(ctx, nargin, kind)) return rc;
    // The draws are made in double and narrowed afterwards, so asking for single uses up as many
    // draws as asking for double.
    if (single) return convertToFloat(ctx, 0, 1, nullptr);
    return 0;
}

// The range lies deepest, then the sizes, then an optional class name. Uniform draws fill the
// result array first and are then scaled in place to integers.
int randi(EngineContext* ctx, int64_t nargin) {
    if (nargin < 1) return kErrTooFewArgin;
    if (int rc = checkArgSignature(ctx, nargin, "R*")) return rc;

    IntegerClass cls{0, 0};
    // At least two arguments are required because the first is the range; a lone text is not taken
    // for a class name.
    if (nargin >= 2 && isChar(ctx, 0)) {
        char text[16];
        int64_t length = 0;
        if (!readShortText(ctx, text, sizeof text, &length)) return kErrUnknownOpt;
        if (!parseClassName(text, length, &cls)) return kErrUnknownOpt;
        popValue(ctx);
        --nargin;
    }
    if (int rc = checkArgSignature(ctx, nargin - 1, nullptr)) return rc;
    // Only the sizes are consumed, so afterwards the drawn array is at index 0 and the range at
    // index 1.
    if (int rc = pushDrawnArray(ctx, nargin - 1, kRngDrawUniform)) return rc;

    int64_t rows = 0, columns = 0;
    double* range = nullptr;
    if (getDoubleMatrix(ctx, 1, &rows, &columns, &range, nullptr) != 0) return kErrWrongType47;
    const int64_t rangeCount = rows * columns;
    if (rangeCount < 1 || rangeCount > 2) return kErrBadSize;
    for (int64_t i = 0; i < rangeCount; ++i) {
        // The finiteness test is needed because an infinity equals its own floor and would pass
        // the second test.
        if (!std::isfinite(range[i]) || range[i] != std::floor(range[i])) return kErrNonIntArg;
    }
    double* u = nullptr;
    int64_t count = 0;
    if (int rc = getDoubleArray(ctx, 0, nullptr, nullptr, &count, &u, nullptr)) return rc;
    if (rangeCount == 1) {
        const double m = range[0];
        // For a range of 6, a draw of 0.5 gives 1 + floor(3.0) = 4.
        for (int64_t i = 0; i < count; ++i) u[i] = 1.0 + std::floor(m * u[i]);
    } else {
        const double a = range[0];
        // The added 1 makes the upper bound reachable: for [3 7] the span is 5, so a draw of 0.5
        // gives 3 + floor(2.5) = 5 and 0.9 gives 3 + floor(4.5) = 7.
        const double span = range[1] - range[0] + 1.0;
        for (int64_t i = 0; i < count; ++i) u[i] = a + std::floor(u[i] * span);
    }
    // Removes the range from beneath the result.
    dropValues(ctx, 1, 1);
    if (cls.width == -1) return convertToFloat(ctx, 0, 1, nullptr);
    if (cls.width > 0) return convertToInteger(ctx, 0, cls.width, cls.isUnsigned, 0);
    return 0;
}

// Seeding, if there are arguments, comes before the state is read, so a requested output describes
// the generator after reseeding.
int rng(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    int64_t stateId = 0, rawmaxId = 0;
    if (int rc = internName(ctx, "state", -1, kMaxNameLength, &stateId)) return rc;
    if (int rc = internName(ctx, "rawmax", -1, kMaxNameLength, &rawmaxId)) return rc;
    const int64_t typeId = ctx->internedNames[kNameType];
    const bool hadArgs = nargin > 0;

    if (hadArgs) {
        int64_t type = 0;
        int64_t left = nargin;
        if (isChar(ctx, 0)) {
            char text[16];
            int64_t length = 0;
            if (!readShortText(ctx, text, sizeof text, &length)) return kErrUnknownOpt;
            if (int rc = rngTypeFromName(text, length, &type)) return rc;
            popValue(ctx);
            --left;
        } else if (left == 2) {
            // Of two arguments the top one must be the type name; a larger count fails at the
            // check for exactly one remaining argument.
            return kErrWrongType;
        }

        if (left == 0) {
            rngSeed(ctx, type, nullptr, 0);
        } else {
            if (left != 1) return kErrWrongType;
            // A structure has the form returned below. Its type field, or kiss if it has none,
            // overrides a type name given as an argument.
            if (isStruct(ctx, 0)) {
                int rc = getStructArrayField(ctx, 0, 1, typeId);
                if (rc == 0) {
                    char text[16];
                    int64_t length = 0;
                    const bool named = isChar(ctx, 0) && readShortText(ctx, text, sizeof text, &length);
                    if (!named) return kErrUnknownOpt;
                    if (int nrc = rngTypeFromName(text, length, &type)) return nrc;
                    popValue(ctx);
                } else if (rc == kErrUndefField) {
                    type = kRngKiss;
                } else {
                    return rc;
                }
                rc = getStructArrayField(ctx, 0, 1, stateId);
                if (rc == kErrUndefField) {
                    // A missing state counts as seed 0, pushed where the field value would be, so
                    // the structure is at index 1 either way.
                    rc = pushRealScalar(ctx, 0.0);
                }
                if (rc != 0) return rc;
                dropValues(ctx, 1, 1);  // the structure
            }
            uint32_t words[4] = {};
            int64_t count = 0;
            if (int rc = readSeedWords(ctx, words, &count)) return rc;
            rngSeed(ctx, type, words, count);
            popValue(ctx);
        }
    }

    // One output, or a negative nargout without arguments, yields the structure; a negative
    // nargout with arguments yields a void value, and zero outputs push nothing.
    if (nargout == 1 || (nargout < 0 && !hadArgs)) {
        const RngTypeRecord& record = rngTypeRecord(ctx->rng.type);
        if (int rc = pushEmptyStruct(ctx)) return rc;
        const char* name = record.name != nullptr ? record.name : "";
        if (int rc = pushCString(ctx, int64_t(std::strlen(name)), name)) return rc;
        if (int rc = appendNamedElement(ctx, typeId)) return rc;
        // Trailing zero words are left out of the state: 5, 0, 7, 0 gives used = 3, keeping the
        // inner zero.
        int64_t used = 4;
        while (used > 0 && ctx->rng.s[used - 1] == 0) --used;
        double* state = nullptr;
        if (int rc = pushNewMatrix(ctx, used, 1, &state, nullptr)) return rc;
        for (int64_t i = 0; i < used; ++i) state[i] = double(ctx->rng.s[i]);
        if (int rc = appendNamedElement(ctx, stateId)) return rc;
        if (int rc = pushRealScalar(ctx, record.divisor)) return rc;
        return appendNamedElement(ctx, rawmaxId);
    }
    if (nargout < 0 && hadArgs) return pushVoid(ctx);
    return 0;
}

// A further opcode needs both an entry here and a case in opRandom, which otherwise answers
// kErrIllegal.
void installRandomBuiltins() {
    static const InlineOpEntry entries[] = {
        {kOpRand, opRandom},
        {kOpRandn, opRandom},
        {kOpRandi, opRandom},
        {kOpRng, opRandom},
    };
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
}

}  // namespace zem
