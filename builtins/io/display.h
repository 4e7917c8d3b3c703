#pragma once
// Display of values in the command window: the text a statement without a
// semicolon shows (`showwithvarname`), `disp`, and the display format state
// (`format`). Text is built a line at a time in a fixed line buffer and
// handed to the fd layer in pieces; nothing is allocated.
//
// Display format state (fields of the context): displayDigits (precision of
// the numbers), displayFormat (the letter: 'f' fixed, 'e' exponent, 'g'
// general, 'n' engineering, 'F' bank, 'd' 'u' 'x' 'o' 'b' integer formats,
// '/' rational, '+' signs only), imaginaryUnit ('i' or 'j') and displayLoose
// (an empty line before and after each displayed value).
//
// Every routine answers 0, an engine error, or 501 when the abort check fired
// between two lines (the lines already written stay written).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Displays the top value on fd and removes it. A void value is removed
// silently. An fd that takes no output answers the probe's code; on any
// failure the value stays on the stack.
int displayValue(EngineContext* ctx, int64_t fd);

// Writes the name of local slot `slot` and " =" (cut to 35 characters; "??? ="
// for a slot without name) on fd 1, then displays the top value there.
int showWithVarName(EngineContext* ctx, int64_t slot);

// Matrix writers: one output line per row, each followed by the abort check.
int displayDoubleMatrix(EngineContext* ctx, int64_t fd, int64_t rows, int64_t columns,
                        const double* re, const double* im);
int displaySingleMatrix(EngineContext* ctx, int64_t fd, int64_t rows, int64_t columns,
                        const float* re, const float* im, uint8_t suffix, uint8_t matrix);
int displayIntegerMatrix(EngineContext* ctx, int64_t fd, int64_t width, uint8_t isUnsigned,
                         int64_t rows, int64_t columns, const void* data, uint8_t suffix,
                         uint8_t matrix, uint8_t plus);
int displayCharMatrix(EngineContext* ctx, int64_t fd, int64_t rows, int64_t columns,
                      const uint16_t* chars);
int displayLogicalMatrix(EngineContext* ctx, int64_t fd, uint8_t plus, int64_t rows,
                         int64_t columns, const uint8_t* bytes);

// Class codes of describeValueClass.
enum : int {
    kDescribeDouble = 0,
    kDescribeSingle = -1,
    kDescribeCell = -2,
    kDescribeStructArray = -3,
};

// Appends a size-and-class description ("2x3 cell array", "int8 number",
// "1x2 struct array (3 fields)") at buffer[*position] when at least 20 bytes
// of the capacity are free; never writes at or beyond buffer[capacity - 1].
// classCode: 1, 2, 4, 8 integer width; or one of the codes above.
void describeValueClass(char* buffer, int64_t capacity, int64_t* position, int classCode,
                        uint8_t isUnsigned, uint8_t complex, uint8_t logical, uint8_t isChar,
                        int64_t ndims, const int64_t* dims, int64_t fieldCount);

// Appends the rational text of re + im*unit ("1/2", "-3/4", " 1/2+3i/4"),
// each part with at most 9 continued-fraction terms. A negative tolerance
// means 1e-6 (|re| + |im|). leadingSpace writes a blank before a positive
// real numerator. NaN and infinite parts are written as "nan", "inf", "-inf".
void formatRational(char* buffer, int64_t capacity, int64_t* position, double re, double im,
                    double tolerance, uint8_t leadingSpace, char unit);

// The builtins (inline opcodes): disp(value, fd=n) and format(word [, word]).
int dispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int formatBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);

// The interpreter's show instructions. showvar: shows variable `slot`;
// setshowvar: assigns the top value to it and shows it (a void value is only
// dropped); showwithvarname: shows the top value under the slot's name.
int showVariable(EngineContext* ctx, int64_t slot);
int setAndShowVariable(EngineContext* ctx, int64_t slot);

}  // namespace zem
