// Option structures: the common body of the option-set builtins, the
// gathering of a builtin's option arguments and the reading of single
// options with their defaults.

#include "engine/options.h"

#include <cmath>
#include <cstring>

namespace zem {

const OptionRecord kThreadOptionTable[] = {
    {"Priority", kOptionNumber, 0, 0.0},
    {"Running", kOptionLogical, 1, 1.0},
    {"Sandbox", kOptionLogical, 0, 0.0},
    {"StackSize", kOptionNumber, 0, 8192.0},
    {"", kOptionEnd, 0, 0.0},
};

namespace {

// Longest option name handled; longer names match no row.
constexpr int64_t kOptionNameMax = 255;

inline bool isMarker(const Word* d) { return d[0] == kFlagNamedArg; }
inline bool isListLike(const Word* d) { return (d[0] & kKindFlagMask) == kFlagList; }
inline bool isPlainStruct(const Word* d) { return isListLike(d) && d[2] == kListStruct; }
inline bool isAnyStruct(const Word* d) {
    return isListLike(d) && (d[2] == kListStruct || d[2] == kListStructArray);
}
inline bool isDouble(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
// [] in the option sense: a double matrix without data.
inline bool isEmptyDouble(const Word* d) { return isDouble(d) && d[1] == 0; }

// Moves the top value below the n - 1 values under it, data included.
void sinkTop(EngineContext* ctx, int64_t n) {
    if (n >= 2) rollValues(ctx, n, n - 1);
}

// Walks element records {flags, words, third, name id, data...}; a record
// that claims more words than remain ends the walk.
struct Records {
    Word* data;
    int64_t size;
    int64_t at = 0;
    Word* next() {
        if (at + 4 > size) return nullptr;
        Word* r = data + at;
        if (r[1] < 0 || r[1] > size - at - 4) return nullptr;
        at += 4 + r[1];
        return r;
    }
};

// Text of the name id of a marker; false when the id is unknown.
bool markerName(EngineContext* ctx, const Word* d, const char** text, int64_t* length) {
    return getNameText(ctx, d[2], text, length) == 0;
}

// True when the marker at depth names a row of the table.
bool markerIsOption(EngineContext* ctx, int64_t depth, const OptionRecord* table) {
    const char* text = nullptr;
    int64_t length = 0;
    if (!markerName(ctx, descriptorAt(ctx, depth), &text, &length)) return false;
    return findOptionRecord(table, text, length) >= 0;
}

// True when the structure (plain or array) at depth has at least one field
// and every field names a row of the table.
bool isOptionStruct(EngineContext* ctx, int64_t depth, const OptionRecord* table) {
    if (!isAnyStruct(descriptorAt(ctx, depth))) return false;
    int64_t fields = 0;
    for (int64_t n = 1;; ++n) {
        int64_t nameId = 0;
        if (getFieldNameId(ctx, depth, n, &nameId) != 0) break;
        const char* text = nullptr;
        int64_t length = 0;
        if (nameId == 0 || getNameText(ctx, nameId, &text, &length) != 0) return false;
        if (findOptionRecord(table, text, length) < 0) return false;
        ++fields;
    }
    return fields > 0;
}

// Low byte of a default truncated to an integer, as a truth value; values
// that no integer holds count as false.
uint8_t logicalDefault(double x) {
    if (!(x > -9.0e18 && x < 9.0e18)) return 0;
    return (int64_t(x) & 0xFF) != 0 ? 1 : 0;
}

int pushDefault(EngineContext* ctx, const OptionRecord& row) {
    switch (row.type) {
        case kOptionNumber:
            return pushRealScalar(ctx, row.defaultValue);
        case kOptionLogical:
            return pushLogicalScalar(ctx, logicalDefault(row.defaultValue));
        case kOptionList:
            return pushEmptyList(ctx);
        case kOptionText: {
            const int64_t dims[2] = {0, 0};
            return pushCharArray(ctx, 2, dims, nullptr);
        }
        default:  // kOptionNumberOrEmpty and anything unknown
            return pushEmptyMatrix(ctx);
    }
}

// Builds the structure of every row that is not hidden, with its default,
// on top.
int pushDefaultStruct(EngineContext* ctx, const OptionRecord* table) {
    const int64_t topBefore = ctx->descriptorTop;
    const int64_t dataBefore = ctx->dataTop;
    int rc = pushEmptyStruct(ctx);
    for (int64_t i = 0; rc == 0 && table[i].type != kOptionEnd; ++i) {
        if (table[i].hidden) continue;
        int64_t nameId = 0;
        rc = internName(ctx, table[i].name, -1, kMaxNameLength, &nameId);
        if (rc == 0) rc = pushDefault(ctx, table[i]);
        if (rc == 0) rc = appendNamedElement(ctx, nameId);
    }
    if (rc != 0) {
        ctx->descriptorTop = topBefore;
        ctx->dataTop = dataBefore;
    }
    return rc;
}

// Name id of the name of a pair at depth: a char array (looked up, 109 when
// it is no row, then interned) or a named-argument marker (130 when no
// row); 46 for anything else.
int pairNameId(EngineContext* ctx, int64_t depth, const OptionRecord* table, int64_t* outId) {
    const Word* d = descriptorAt(ctx, depth);
    if (isMarker(d)) {
        const char* text = nullptr;
        int64_t length = 0;
        if (!markerName(ctx, d, &text, &length) || findOptionRecord(table, text, length) < 0) {
            return kErrUnknownNamedArg;
        }
        *outId = d[2];
        return 0;
    }
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (!isChar(ctx, depth) || getWideString(ctx, depth, &chars, &length) != 0) {
        return kErrWrongType;
    }
    if (length > kOptionNameMax) return kErrUnknownOpt;
    char name[kOptionNameMax + 1];
    for (int64_t i = 0; i < length; ++i) name[i] = char(chars[i] & 0xFF);
    name[length] = '\0';
    if (findOptionRecord(table, name, length) < 0) return kErrUnknownOpt;
    return internName(ctx, name, length, kMaxNameLength, outId);
}

// Sets field nameId of the structure on top to a copy of the value at
// valueDepth (which lies below it): replaced in place, or appended.
int setTopField(EngineContext* ctx, int64_t nameId, int64_t valueDepth) {
    Word* sd = descriptorAt(ctx, 0);
    if (!isListLike(sd)) return kErrWrongType;
    const Word* vd = descriptorAt(ctx, valueDepth);
    const Word flags = vd[0];
    const Word words = vd[1];
    const Word third = vd[2];
    const Word* source = valueData(ctx, valueDepth);
    Word* data = ctx->dataBase + ctx->dataTop - sd[1];
    const int64_t size = sd[1];

    Records walk{data, size};
    Word* found = nullptr;
    for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
        if (r[3] == nameId) {
            found = r;
            break;
        }
    }
    if (found != nullptr) {
        const int64_t oldWords = found[1];
        const int64_t delta = words - oldWords;
        if (delta > 0 && !dataRoom(ctx, delta)) return kErrDataOverflow;
        Word* tail = found + 4 + oldWords;
        const int64_t tailWords = (data + size) - tail;
        if (tailWords > 0 && delta != 0) std::memmove(tail + delta, tail, size_t(tailWords) * 8);
        // The value lies below the structure, untouched by the move.
        if (words > 0) std::memmove(found + 4, source, size_t(words) * 8);
        found[0] = flags;
        found[1] = words;
        found[2] = third;
        sd[1] += delta;
        ctx->dataTop += delta;
        return 0;
    }
    if (words > freeDataWords(ctx) || !dataRoom(ctx, 4 + words)) return kErrDataOverflow;
    Word* record = data + size;
    if (words > 0) std::memmove(record + 4, source, size_t(words) * 8);
    record[0] = flags;
    record[1] = words;
    record[2] = third;
    record[3] = nameId;
    sd[1] += 4 + words;
    ctx->dataTop += 4 + words;
    return 0;
}

}  // namespace

int64_t findOptionRecord(const OptionRecord* table, const char* name, int64_t length) {
    if (table == nullptr || name == nullptr) return -1;
    if (length < 0) length = int64_t(std::strlen(name));
    for (int64_t i = 0; table[i].type != kOptionEnd; ++i) {
        const char* row = table[i].name;
        if (row == nullptr) continue;
        if (int64_t(std::strlen(row)) == length && std::memcmp(row, name, size_t(length)) == 0) {
            return i;
        }
    }
    return -1;
}

int setOptions(EngineContext* ctx, int64_t nargin, const OptionRecord* table) {
    if (table == nullptr || nargin < 0 || nargin > ctx->descriptorTop / 3) return kErrIllegal;
    int64_t pairs = nargin / 2;
    if (nargin % 2 == 1) {
        const Word* first = descriptorAt(ctx, nargin - 1);
        if (isPlainStruct(first)) {
            rollValues(ctx, nargin, 1);
        } else if (isEmptyDouble(first)) {
            dropValues(ctx, nargin - 1, 1);
            if (int rc = pushEmptyStruct(ctx)) return rc;
        } else {
            return kErrWrongType47;
        }
    } else {
        if (int rc = pushDefaultStruct(ctx, table)) return rc;
    }
    // The structure is on top; pair i has its name at depth 2 (pairs - i)
    // and its value just above.
    for (int64_t i = 0; i < pairs; ++i) {
        const int64_t nameDepth = 2 * (pairs - i);
        int64_t nameId = 0;
        if (int rc = pairNameId(ctx, nameDepth, table, &nameId)) return rc;
        if (!isListLike(descriptorAt(ctx, 0))) return kErrWrongType;
        if (int rc = setTopField(ctx, nameId, nameDepth - 1)) return rc;
    }
    dropValues(ctx, 1, 2 * pairs);
    return 0;
}

int collectOptionsAt(EngineContext* ctx, int64_t* inOutNargin, int64_t position, uint8_t keepNone,
                     const OptionRecord* table, int64_t* outDepth) {
    if (outDepth) *outDepth = -1;
    if (inOutNargin == nullptr || table == nullptr) return kErrIllegal;
    int64_t nargin = *inOutNargin;
    if (nargin < 0 || nargin > ctx->descriptorTop / 3) return kErrIllegal;

    // Trailing named arguments: markers at depths 1, 3, 5, ... within nargin.
    int64_t named = 0;
    while (2 * named + 1 < nargin && isMarker(descriptorAt(ctx, 2 * named + 1))) ++named;

    if (position == -4) {
        position = -1;
        for (int64_t depth = 2 * named; depth < nargin; ++depth) {
            if (isOptionStruct(ctx, depth, table)) {
                // Moved just below the trailing named arguments.
                rollValues(ctx, depth + 1, 1);
                sinkTop(ctx, 2 * named + 1);
                position = 2 * named;
                break;
            }
        }
    }

    // The group: the top `group` values, the option value (when there is
    // one) deepest.
    bool hasValue = false;
    int64_t group = 0;
    if (position < 0) {
        if (2 * named < nargin) {
            const Word* below = descriptorAt(ctx, 2 * named);
            if (position == -2) hasValue = isPlainStruct(below);
            if (position == -3) hasValue = isAnyStruct(below) || isEmptyDouble(below);
        }
        if (named == 0 && !hasValue) {
            if (keepNone) return 0;
            if (int rc = pushEmptyStruct(ctx)) return rc;
            *inOutNargin = nargin + 1;
            if (outDepth) *outDepth = 0;
            return 0;
        }
        group = 2 * named + (hasValue ? 1 : 0);
    } else {
        if (position >= nargin) return kErrBadArg;
        const Word* d = descriptorAt(ctx, position);
        hasValue = isDouble(d) || isOptionStruct(ctx, position, table);
        group = hasValue ? position + 1 : position;
    }

    bool pushed = false;
    if (!hasValue) {
        if (int rc = pushEmptyStruct(ctx)) return rc;
        sinkTop(ctx, group + 1);
        ++group;
        ++nargin;
        pushed = true;
    }

    // The option value goes to the top; then each named option, in order,
    // is brought above it. What stays below keeps its order.
    rollValues(ctx, group, 1);
    int64_t moved = 0;
    for (;;) {
        // Unmoved values lie at depths 2 moved + 1 ... group - 1.
        int64_t found = -1;
        for (int64_t depth = group - 1; depth > 2 * moved;) {
            if (isMarker(descriptorAt(ctx, depth)) && depth - 1 > 2 * moved) {
                if (markerIsOption(ctx, depth, table)) {
                    found = depth;
                    break;
                }
                depth -= 2;
            } else {
                depth -= 1;
            }
        }
        if (found < 0) break;
        rollValues(ctx, found + 1, 2);
        ++moved;
    }
    if (moved == 0 && pushed && keepNone) {
        // Nothing to gather: the added structure, now on top with the values
        // that were above it below it in their order, goes again.
        popValue(ctx);
        *inOutNargin = nargin - 1;
        return 0;
    }
    if (int rc = setOptions(ctx, 2 * moved + 1, table)) return rc;
    const int64_t others = group - 1 - 2 * moved;
    sinkTop(ctx, others + 1);
    *inOutNargin = nargin - 2 * moved;
    if (outDepth) *outDepth = others;
    return 0;
}

int collectOptions(EngineContext* ctx, int64_t* inOutNargin, int64_t position, uint8_t keepNone,
                   const OptionRecord* table) {
    return collectOptionsAt(ctx, inOutNargin, position, keepNone, table, nullptr);
}

int pushOption(EngineContext* ctx, int64_t depth, const char* name, const OptionRecord* table) {
    if (name == nullptr || depth < 0 || depth >= ctx->descriptorTop / 3) return kErrIllegal;
    const Word* d = descriptorAt(ctx, depth);
    if (!isEmptyDouble(d)) {
        const int64_t nameId = findName(ctx, name, -1);
        if (nameId != 0) {
            if (!isListLike(d)) return kErrWrongType;
            Records walk{valueData(ctx, depth), d[1]};
            for (Word* r = walk.next(); r != nullptr; r = walk.next()) {
                if (r[3] != nameId) continue;
                if (isEmptyDouble(r)) break;
                if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
                return pushValueRecord(ctx, r);
            }
        }
    }
    const int64_t row = findOptionRecord(table, name, -1);
    if (row < 0) return kErrUndefField;
    return pushDefault(ctx, table[row]);
}

int popOptionalScalar(EngineContext* ctx, double defaultValue, double* outValue) {
    if (ctx->descriptorTop < 3) return kErrIllegal;
    if (!isDouble(descriptorAt(ctx, 0))) {
        uint8_t converted = 0;
        if (int rc = convertToFloat(ctx, 0, 0, &converted)) return rc;
    }
    int64_t rows = 0;
    int64_t columns = 0;
    double* re = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &columns, &re, nullptr) != 0) return kErrWrongType;
    const double first = rows * columns >= 1 ? re[0] : 0.0;
    popValue(ctx);
    if (rows == 0 || columns == 0) {
        if (outValue) *outValue = defaultValue;
        return 0;
    }
    if (rows != 1 || columns != 1) return kErrBadSize;
    if (outValue) *outValue = first;
    return 0;
}

int getOptionScalar(EngineContext* ctx, int64_t depth, const char* name, const OptionRecord* table,
                    double defaultValue, double* outValue) {
    if (int rc = pushOption(ctx, depth, name, table)) return rc;
    const int64_t row = findOptionRecord(table, name, -1);
    double fallback = defaultValue;
    if (row >= 0 && (table[row].type == kOptionNumber || table[row].type == kOptionLogical)) {
        fallback = table[row].defaultValue;
    }
    return popOptionalScalar(ctx, fallback, outValue);
}

int getOptionBoolean(EngineContext* ctx, int64_t depth, const char* name,
                     const OptionRecord* table, uint8_t defaultValue, uint8_t* outValue) {
    double x = 0.0;
    if (int rc = getOptionScalar(ctx, depth, name, table, defaultValue ? 1.0 : 0.0, &x)) return rc;
    if (outValue) *outValue = (x != 0.0 || std::isnan(x)) ? 1 : 0;
    return 0;
}

}  // namespace zem
