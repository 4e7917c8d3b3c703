#pragma once
// Unicode builtins: UTF-8 and UTF-32 coding of char arrays, the general
// category of a character and case mapping by the Unicode table.
//
// The character table describes all 65536 UTF-16 code units as consecutive
// runs starting at U+0000 (see UnicodeCategoryRun). It is generated from the
// Unicode Character Database by tools/gen_unicode_tables.py.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// General categories, in table order; the names are what unicodeclass
// answers.
enum UnicodeCategory : uint8_t {
    kUcLu, kUcLl, kUcLt, kUcLm, kUcLo, kUcMn, kUcMc, kUcMe, kUcNd, kUcNl,
    kUcNo, kUcPc, kUcPd, kUcPs, kUcPe, kUcPi, kUcPf, kUcPo, kUcSm, kUcSc,
    kUcSk, kUcSo, kUcZs, kUcZl, kUcZp, kUcCc, kUcCf, kUcCs, kUcCo, kUcCn,
    kUcCategoryCount,
    // Run kinds beyond the categories.
    kUcAlternating = 30,  // Lu at even offsets, its Ll partner at odd ones
    kUcLongRun = 31,      // length * 256 units, category of the next record
};

// One run of the character table (8 bytes). For a long run the next record
// gives the category and case delta, and also counts as a run of its own
// length (which may be 0).
struct UnicodeCategoryRun {
    uint8_t category;   // 0-29 a category, 30 alternating, 31 long run
    uint8_t length;     // units in the run (times 256 for a long run)
    uint8_t reserved[2];
    int32_t caseDelta;  // added to Lu to lower it, to Ll to upper it
};
static_assert(sizeof(UnicodeCategoryRun) == 8, "UnicodeCategoryRun is 8 bytes");

extern const UnicodeCategoryRun kUnicodeCategoryRuns[];
extern const int64_t kUnicodeCategoryRunCount;
// Running end of each record (the unit after the last unit it covers).
extern const uint32_t kUnicodeCategoryRunEnds[];

// Two-letter name of a category 0-29 ("Lu" ...), "" otherwise.
const char* unicodeCategoryName(int category);

// General category 0-29 of a UTF-16 code unit.
int unicodeCategory(uint16_t unit);

// The unit mapped to upper case (toUpper non-zero) or lower case, or the unit
// itself when it has no single-unit mapping.
uint16_t mapUnicodeCase(uint16_t unit, uint8_t toUpper);

// Builtin table rows: utf8encode, utf8decode, utf32encode, utf32decode,
// unicodeclass, lower and upper (one argument, one result each). The host
// registers it.
const BuiltinRecord* unicodeBuiltinTable();

// The builtins themselves, for tables of other engines (sub-code 'l' or 'u'
// for unicodeCaseBuiltin, 0 for the others).
int utf8encodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int utf8decodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int utf32encodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int utf32decodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int unicodeclassBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int unicodeCaseBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
