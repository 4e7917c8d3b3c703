#pragma once
// Array constructors and floating-point constants: zeros, ones, eye (with
// an optional class name), true, false, cell, inf, nan, realmin, realmax,
// flintmax and eps. Each replaces its nargin arguments by the new value.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// One row of the class-name table of zeros, ones and eye.
struct ClassNameRecord {
    const char* name;
    int64_t width;  // 0 double, -1 single, else 1, 2, 4 or 8 bytes
    uint8_t isUnsigned;
};

// The class-name table; it ends with a row whose name is null.
extern const ClassNameRecord kArrayClassNames[];

// zeros ('z'), ones ('o') and eye ('e'): sizes as getSizeArgs reads them
// and an optional trailing class name (109 when unknown); eye refuses more
// than two dims with 21.
int filledArray(EngineContext* ctx, char selector, int64_t nargin);

// true ('t') and false ('f') arrays of the given size.
int logicalArray(EngineContext* ctx, char selector, int64_t nargin);

// A cell array of the given size whose elements are all [].
int cellArray(EngineContext* ctx, int64_t nargin);

// inf ('i'), nan ('n'), realmin ('m'), realmax ('M') and flintmax ('f'):
// optional sizes and an optional trailing class name "double" or "single".
int constantArray(EngineContext* ctx, char selector, int64_t nargin);

// eps: 2^-52; eps('single'); or the spacing of the floating-point numbers
// at every element of a double or single array.
int eps(EngineContext* ctx, int64_t nargin);

// Pushes a 1-by-1 unsigned integer of width 1 or 2 holding value (its low
// bytes).
int pushImmediate(EngineContext* ctx, int64_t width, uint8_t isUnsigned, int64_t value);

}  // namespace zem
