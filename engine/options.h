#pragma once
// Option structures: a ZEM structure whose fields are named options. Every
// option-set builtin (threadset, optimset, odeset, ...) shares one body,
// setOptions, driven by a static table of OptionRecords that gives each
// option's name, kind and default; builtins that take options gather them
// from their trailing arguments with collectOptions and read single options
// with defaults through pushOption, getOptionScalar and getOptionBoolean.
//
// Option names are compared byte for byte over their whole length: no case
// folding, no abbreviations.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Kinds of option values (OptionRecord::type).
enum OptionType : int64_t {
    kOptionNumber = 0,         // default pushed as a real scalar
    kOptionLogical = 4,        // default pushed as a logical scalar
    kOptionNumberOrEmpty = 5,  // default []
    kOptionList = 6,           // default: an empty list
    kOptionText = 7,           // default: an empty char array
    kOptionEnd = 13,           // ends a table
};

// One row of a static option table; a table ends with a row of type 13.
struct OptionRecord {
    const char* name;     // NUL-terminated, UpperCamelCase
    int64_t type;         // OptionType
    uint8_t hidden;       // accepted, but left out of the default structure
    double defaultValue;  // for kOptionNumber and kOptionLogical
};

// The interpreter-thread options read by threadnew and set by threadset.
extern const OptionRecord kThreadOptionTable[];

// Row index of a name (length negative: NUL-terminated), -1 when absent.
int64_t findOptionRecord(const OptionRecord* table, const char* name, int64_t length);

// Common body of the option-set builtins: replaces its nargin arguments by
// one option structure. Odd nargin: the first argument is a structure to
// update or [] (an empty structure); even nargin: the defaults of every row
// that is not hidden. The rest are name/value pairs (a char array or a
// named-argument marker as the name).
int setOptions(EngineContext* ctx, int64_t nargin, const OptionRecord* table);

// Gathers the option arguments of a builtin with *inOutNargin arguments
// into one option structure among them. position: the depth of the option
// value, or -1 (trailing named arguments only), -2 (and a structure below
// them), -3 (a structure or [] below them), -4 (search the arguments for a
// structure of option fields). Named arguments that are options are merged
// into the structure; the others stay above it. Without any option and
// with keepNone clear, an empty structure is added as one more argument.
int collectOptions(EngineContext* ctx, int64_t* inOutNargin, int64_t position, uint8_t keepNone,
                   const OptionRecord* table);
// The same, and the depth of the resulting option structure in *outDepth
// (-1 when there is none).
int collectOptionsAt(EngineContext* ctx, int64_t* inOutNargin, int64_t position, uint8_t keepNone,
                     const OptionRecord* table, int64_t* outDepth);

// Pushes the value of a named option of the structure at depth (before the
// push), or the table default when the value there is [], the structure has
// no such field or the field holds []. 39 when the name is neither a field
// nor a row; 46 when the value is not a structure.
int pushOption(EngineContext* ctx, int64_t depth, const char* name, const OptionRecord* table);
// Pops a number: [] gives defaultValue, a 1-by-1 value its real part, any
// other size 21. Non-double values are converted first.
int popOptionalScalar(EngineContext* ctx, double defaultValue, double* outValue);
// An option as a double; rows of type 0 and 4 use their own default.
int getOptionScalar(EngineContext* ctx, int64_t depth, const char* name, const OptionRecord* table,
                    double defaultValue, double* outValue);
// An option as a truth value: non-zero (NaN included) is true.
int getOptionBoolean(EngineContext* ctx, int64_t depth, const char* name,
                     const OptionRecord* table, uint8_t defaultValue, uint8_t* outValue);

}  // namespace zem
