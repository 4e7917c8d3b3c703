#pragma once
// Dumps: ZEM source text that evaluates back to a value ("x = [1:3];",
// "struct('a',1)"). Dumps carry values where only text can travel: saved
// variables, task arguments between engines, `dumpvar`.
//
// Digits: a positive count writes doubles in the general style with that
// precision (singles with 7 digits), as a user may ask for. kDumpExact (the
// default of `dumpvar` and of every dump the system makes for itself) writes
// the shortest text that reads back as exactly the same double or single,
// negative zero included, and keeps runs only of bit-identical elements.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

constexpr int64_t kDumpExact = -1;

// Writes the dump of the top value and removes it. Target: fd >= 0, or a
// UTF-16 buffer of capacity units (fd negative) written from *position,
// which is advanced. With a name: name, " = ", the dump, ";" and a line
// break. oneLine separates rows by "; " and elements by ", " instead of line
// breaks. 0, 3 (buffer full), 46 (a value without dump form), 501 (abort),
// or a write error. On failure the value stays on the stack.
int dumpValue(EngineContext* ctx, uint16_t* buffer, int64_t capacity, int64_t* position,
              int64_t fd, const char* name, int64_t nameLength, uint8_t oneLine, int64_t digits);

// dumpValue to an fd with a name, for values that must read back one
// statement at a time, each statement small enough to be compiled alone.
// A numeric, char or logical array with more than `slice` elements is
// written as a row of its class and length ("name = zeros(1,n);"),
// statements that assign slices of at most `slice` elements into it
// ("name(1:2000) = [...];"), and a last one that gives it its shape with
// reshape. A cell, list, struct, struct array or object whose whole dump
// would compile to more code than `slice` doubles is written by parts, at
// any depth, each part again by these rules under its own place
// ("name.x{3}(1:2000) = ..."): a cell as "name = cell(1,n);", runs of its
// elements ("name(4:90) = {...};") and the reshape; a list grown to its
// length by "name{n} = [];" and filled the same way; a struct as
// "name = struct();" and one assignment per field; a struct array through
// a pair of cells, its field names and its values in storage order,
// turned into the struct array by cell2struct and reshape; an object as
// its struct and then class. Other values are written as dumpValue writes
// them.
int dumpValueInSlices(EngineContext* ctx, int64_t fd, const char* name, int64_t nameLength,
                      int64_t digits, int64_t slice);

// Writes one numeric, char or logical 2-D array given by pointers (rows by
// columns, row by row; imaginary parts or null). Exactly one of the class
// flags, or an integer width (1, 2, 4, 8) with its signedness, gives the
// element type; data point to doubles, floats, integers, 16-bit characters
// or bytes. Same target and name conventions as dumpValue.
int dumpArray(EngineContext* ctx, uint16_t* buffer, int64_t capacity, int64_t* position,
              int64_t fd, const char* name, int64_t nameLength, const void* re, const void* im,
              int64_t rows, int64_t columns, uint8_t isDouble, uint8_t isSingle, uint8_t isChar,
              uint8_t isLogical, int64_t width, uint8_t isUnsigned, uint8_t oneLine,
              int64_t digits);

// Writes UTF-16 text to fd: through the host encoder when installed, else
// the low byte of each unit.
int writeDumpText(EngineContext* ctx, int64_t fd, const uint16_t* text, int64_t length);

// Converts UTF-16 text into output bytes with the line end of kind (0 CR,
// 1 LF, 2 CR LF) and a terminating NUL; *outLength excludes the NUL. True
// when the whole text fit in the capacity (5 bytes are kept free for the
// last character and the NUL). The two buffers must not overlap.
bool encodeOutputText(EngineContext* ctx, int newlineKind, const uint16_t* text, int64_t length,
                      uint8_t* bytes, int64_t capacity, int64_t* outLength);

// Replaces the top value by a char row holding its (multi-line, exact) dump.
int dumpTopValueToChars(EngineContext* ctx);

// Writes, to fd 2, "global " or "persistant " and the name on a line of its
// own when kind is 'g' or 'p', then the variable of local slot `slot` as a
// named dump (nothing for an unset variable).
int dumpDeclaredVariable(EngineContext* ctx, int64_t slot, const char* name, int64_t nameLength,
                         char kind, int64_t digits);
// Writes every set variable of the innermost frame with local slots to fd 2
// with dumpDeclaredVariable.
int dumpFrameVariables(EngineContext* ctx, int64_t digits);

// dumpvar(value), dumpvar(name, value), dumpvar(fd, name, value); named fd
// and NPrec; with one output the text is returned.
int dumpvarBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
