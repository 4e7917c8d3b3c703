#pragma once
// The printf family: a format of 16-bit characters applied to values taken
// element by element (row by row) from any number of numeric, char or
// logical arguments, repeated while values remain. Default precision of the
// floating conversions is the NPrec option (4); the conversions include the
// engine's own 'k', 'n' and 'P' notations.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// The format is the char array at depth n - 1, the values the n - 1 values
// above it. Pushes the result as a char row (the arguments stay). With
// outBytes given the row is converted to bytes (host encoder or low bytes)
// and dropped: *outBytes points to the bytes (valid until the next push) and
// *outLength is their count; otherwise *outLength is the number of
// characters. With translateNewlines every LF of the format, of 'c' and of
// 's' becomes the line end of standard output. 3 when the output does not
// fit in the data stack, 46 for a format or value of the wrong kind.
int formatWithArguments(EngineContext* ctx, int64_t n, int64_t defaultPrecision,
                        uint8_t translateNewlines, uint8_t** outBytes, int64_t* outLength);

// Builtins (inline opcodes): sprintf(format, values..., NPrec=n) and
// fprintf([fd,] format, values..., fd=n, NPrec=n).
int sprintfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fprintfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);

}  // namespace zem
