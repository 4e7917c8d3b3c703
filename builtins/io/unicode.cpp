#include "builtins/io/unicode.h"

#include <algorithm>

#include "builtins/io/text.h"
#include "engine/engine.h"
#include "engine/errors.h"

namespace zem {

namespace {

constexpr const char* kCategoryNames[kUcCategoryCount] = {
    "Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No", "Pc", "Pd", "Ps", "Pe",
    "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So", "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"};

// Category and case delta of a unit: the first run whose end lies above the
// unit (the running ends make this a binary search instead of a walk from the
// first run; the answer is the same).
void lookupUnit(uint16_t unit, int* outCategory, int32_t* outDelta) {
    const uint32_t* ends = kUnicodeCategoryRunEnds;
    const uint32_t* hit = std::upper_bound(ends, ends + kUnicodeCategoryRunCount, uint32_t(unit));
    int64_t index = hit - ends;
    if (index >= kUnicodeCategoryRunCount) {  // cannot happen: the last run ends at 65536
        *outCategory = kUcCn;
        *outDelta = 0;
        return;
    }
    const UnicodeCategoryRun* run = &kUnicodeCategoryRuns[index];
    if (run->category == kUcAlternating) {
        const int64_t start = index > 0 ? int64_t(ends[index - 1]) : 0;
        const bool odd = ((int64_t(unit) - start) & 1) != 0;
        *outCategory = odd ? kUcLl : kUcLu;
        *outDelta = odd ? -run->caseDelta : run->caseDelta;
        return;
    }
    if (run->category == kUcLongRun && index + 1 < kUnicodeCategoryRunCount) run = run + 1;
    *outCategory = run->category < kUcCategoryCount ? int(run->category) : int(kUcCn);
    *outDelta = run->caseDelta;
}

bool isTypedDescriptor(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }

// Units of the char array on top of the stack; 47 for anything else.
int topChars(EngineContext* ctx, uint16_t** outUnits, int64_t* outCount) {
    if (!isChar(ctx, 0)) return kErrWrongType47;
    if (getWideString(ctx, 0, outUnits, outCount) != 0) return kErrWrongType47;
    return 0;
}

// Data of the integer array on top when its element code is one of the two
// given (or it is logical and allowLogical is set); 47 otherwise.
int topIntegers(EngineContext* ctx, Word codeA, Word codeB, bool allowLogical, int64_t* outCount,
                int64_t* outWidth, uint8_t* outUnsigned, void** outData) {
    const Word* d = descriptorAt(ctx, 0);
    if (!isTypedDescriptor(d)) return kErrWrongType47;
    if (d[2] != kKindNumeric && !(allowLogical && d[2] == kKindLogical)) return kErrWrongType47;
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    if (getIntegerArray(ctx, 0, &ndims, &dims, outCount, outWidth, outUnsigned, outData) != 0) {
        return kErrWrongType47;
    }
    if (d[2] == kKindLogical) return 0;
    const Word code = valueData(ctx, 0)[0];
    return (code == codeA || code == codeB) ? 0 : kErrWrongType47;
}

// Pushes a 1 x n row of unsigned integers of the given width (0 x 0 when n is
// 0).
int pushUnsignedRow(EngineContext* ctx, int64_t n, int64_t width, void** outData) {
    int64_t dims[2] = {1, n};
    if (n <= 0) dims[0] = dims[1] = 0;
    return pushIntegerArray(ctx, 2, dims, width, 1, outData);
}

bool isHigh(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLow(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Bytes of the UTF-8 form of units[k...] and the units it takes; a lone
// surrogate is written as three bytes like any other unit.
int64_t utf8Size(const uint16_t* units, int64_t count, int64_t k, int64_t* outTaken) {
    const uint32_t u = units[k];
    *outTaken = 1;
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (isHigh(u) && k + 1 < count && isLow(units[k + 1])) {
        *outTaken = 2;
        return 4;
    }
    return 3;
}

// One result pushed over the single argument below it.
int replaceArgument(EngineContext* ctx) {
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace

const char* unicodeCategoryName(int category) {
    return (category >= 0 && category < kUcCategoryCount) ? kCategoryNames[category] : "";
}

int unicodeCategory(uint16_t unit) {
    int category = 0;
    int32_t delta = 0;
    lookupUnit(unit, &category, &delta);
    return category;
}

uint16_t mapUnicodeCase(uint16_t unit, uint8_t toUpper) {
    int category = 0;
    int32_t delta = 0;
    lookupUnit(unit, &category, &delta);
    if (category != (toUpper ? kUcLl : kUcLu)) return unit;
    const int64_t mapped = int64_t(unit) + delta;
    // Unassigned units that share a run may map outside the unit range.
    if (mapped < 0 || mapped > 0xFFFF) return unit;
    return uint16_t(mapped);
}

int utf8encodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrWrongType47;
    uint16_t* units = nullptr;
    int64_t count = 0;
    if (int rc = topChars(ctx, &units, &count)) return rc;
    int64_t bytes = 0;
    for (int64_t k = 0, taken = 0; k < count; k += taken) bytes += utf8Size(units, count, k, &taken);
    void* data = nullptr;
    if (int rc = pushUnsignedRow(ctx, bytes, 1, &data)) return rc;
    // The argument lies below the new row and is left as it was.
    uint8_t* out = static_cast<uint8_t*>(data);
    int64_t at = 0;
    for (int64_t k = 0, taken = 0; k < count; k += taken) {
        const uint32_t u = units[k];
        const int64_t size = utf8Size(units, count, k, &taken);
        uint32_t cp = u;
        if (size == 4) cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[k + 1]) - 0xDC00);
        switch (size) {
            case 1: out[at] = uint8_t(cp); break;
            case 2:
                out[at] = uint8_t(0xC0 | (cp >> 6));
                out[at + 1] = uint8_t(0x80 | (cp & 0x3F));
                break;
            case 3:
                out[at] = uint8_t(0xE0 | (cp >> 12));
                out[at + 1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
                out[at + 2] = uint8_t(0x80 | (cp & 0x3F));
                break;
            default:
                out[at] = uint8_t(0xF0 | (cp >> 18));
                out[at + 1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
                out[at + 2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
                out[at + 3] = uint8_t(0x80 | (cp & 0x3F));
                break;
        }
        at += size;
    }
    return replaceArgument(ctx);
}

int utf8decodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrWrongType47;
    int64_t count = 0;
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (int rc = topIntegers(ctx, kCodeInt8, kCodeUint8, true, &count, &width, &isUnsigned, &data)) {
        return rc;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    int64_t units = 0;
    for (int64_t position = 0; position < count;) {
        units += decodeUtf8ToUtf16(bytes, count, &position, nullptr);
    }
    uint16_t* out = nullptr;
    if (int rc = pushCharRow(ctx, units, &out)) return rc;
    int64_t at = 0;
    for (int64_t position = 0; position < count;) {
        uint16_t pair[2] = {0, 0};
        const int64_t n = decodeUtf8ToUtf16(bytes, count, &position, pair);
        for (int64_t k = 0; k < n; ++k) out[at++] = pair[k];
    }
    return replaceArgument(ctx);
}

int utf32encodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrWrongType47;
    uint16_t* units = nullptr;
    int64_t count = 0;
    if (int rc = topChars(ctx, &units, &count)) return rc;
    auto next = [&](int64_t k, int64_t* outTaken) -> uint32_t {
        const uint32_t u = units[k];
        *outTaken = 1;
        if (!isHigh(u)) return u;  // a lone low surrogate stands for itself
        if (k + 1 < count && isLow(units[k + 1])) {
            *outTaken = 2;
            return 0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[k + 1]) - 0xDC00);
        }
        return 0xFFFD;
    };
    int64_t points = 0;
    for (int64_t k = 0, taken = 0; k < count; k += taken) {
        next(k, &taken);
        ++points;
    }
    void* data = nullptr;
    if (int rc = pushUnsignedRow(ctx, points, 4, &data)) return rc;
    uint32_t* out = static_cast<uint32_t*>(data);
    int64_t at = 0;
    for (int64_t k = 0, taken = 0; k < count; k += taken) out[at++] = next(k, &taken);
    return replaceArgument(ctx);
}

int utf32decodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrWrongType47;
    int64_t count = 0;
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (int rc = topIntegers(ctx, kCodeInt32, kCodeUint32, false, &count, &width, &isUnsigned,
                             &data)) {
        return rc;
    }
    // Units a code point gives: surrogates, the noncharacters U+xFFFE and
    // U+xFFFF of the supplementary planes, negative values and values beyond
    // U+10FFFF (which have no UTF-16 form) give none.
    auto unitsOf = [](int64_t cp) -> int64_t {
        if (cp < 0 || cp > 0x10FFFF) return 0;
        if (cp < 0x10000) return (cp >= 0xD800 && cp <= 0xDFFF) ? 0 : 1;
        return (cp & 0xFFFE) == 0xFFFE ? 0 : 2;
    };
    int64_t units = 0;
    for (int64_t i = 0; i < count; ++i) units += unitsOf(readIntegerElement(data, i, 4, isUnsigned));
    uint16_t* out = nullptr;
    if (int rc = pushCharRow(ctx, units, &out)) return rc;
    int64_t at = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t cp = readIntegerElement(data, i, 4, isUnsigned);
        switch (unitsOf(cp)) {
            case 1: out[at++] = uint16_t(cp); break;
            case 2:
                out[at++] = uint16_t(0xD800 | ((cp - 0x10000) >> 10));
                out[at++] = uint16_t(0xDC00 | (cp & 0x3FF));
                break;
            default: break;
        }
    }
    return replaceArgument(ctx);
}

int unicodeclassBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrWrongType47;
    uint16_t* units = nullptr;
    int64_t count = 0;
    if (int rc = topChars(ctx, &units, &count)) return rc;
    if (count != 1) return kErrBadSize;
    const char* name = unicodeCategoryName(unicodeCategory(units[0]));
    uint16_t* out = nullptr;
    if (int rc = pushCharRow(ctx, 2, &out)) return rc;
    out[0] = uint16_t(name[0]);
    out[1] = uint16_t(name[1]);
    return replaceArgument(ctx);
}

int unicodeCaseBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin != 1) return kErrWrongType47;
    if (data != 'l' && data != 'u') return kErrIllegal;
    uint16_t* units = nullptr;
    int64_t count = 0;
    if (int rc = topChars(ctx, &units, &count)) return rc;
    const uint8_t toUpper = data == 'u' ? 1 : 0;
    for (int64_t k = 0; k < count; ++k) units[k] = mapUnicodeCase(units[k], toUpper);
    return 0;
}

const BuiltinRecord* unicodeBuiltinTable() {
    static const BuiltinRecord* table = [] {
        static BuiltinRecord rows[9];
        // The rows belong to the core section: without a marker of their own
        // they would count as part of the library of the table registered
        // before this one (help and lookfor would look in its help file).
        rows[0] = makeMarker("!ZEM");
        rows[1] = makeBuiltin("utf8encode", utf8encodeBuiltin, 0, 1, 1, 0, 1);
        rows[2] = makeBuiltin("utf8decode", utf8decodeBuiltin, 0, 1, 1, 0, 1);
        rows[3] = makeBuiltin("utf32encode", utf32encodeBuiltin, 0, 1, 1, 0, 1);
        rows[4] = makeBuiltin("utf32decode", utf32decodeBuiltin, 0, 1, 1, 0, 1);
        rows[5] = makeBuiltin("unicodeclass", unicodeclassBuiltin, 0, 1, 1, 0, 1);
        rows[6] = makeBuiltin("lower", unicodeCaseBuiltin, 'l', 1, 1, 0, 1);
        rows[7] = makeBuiltin("upper", unicodeCaseBuiltin, 'u', 1, 1, 0, 1);
        rows[8] = tableEnd();
        return rows;
    }();
    return table;
}

}  // namespace zem
