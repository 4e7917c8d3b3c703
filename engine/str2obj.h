#pragma once
// str2obj and split, two builtins of the engine's own library.
//
// str2obj(text) reads values back from ZEM source text: the text is compiled
// as temporary code and run only when it holds nothing but safe operations
// (literals, arrays, structures, lists, cells and conversions), so that a
// value dump can be read back without running arbitrary code. The nargout
// values of the expression are returned, the first output on top. The text
// runs as sandboxed code, so that a function value read from it runs
// sandboxed wherever it is called later.
//
// split(string, separator) cuts a string at every whole occurrence of a
// non-empty separator and returns the non-empty pieces as a list of char
// rows.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int str2objBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// str2obj on the text on top for one value, read as sandboxed code reads it
// when `sandboxed` is set: function values in the text come out made by
// sandboxed code (for values that came from sandboxed work).
int readValueFromText(EngineContext* ctx, uint8_t sandboxed);
int splitBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The table holding str2obj and split, for registerBuiltinTable.
const BuiltinRecord* str2objBuiltinTable();

}  // namespace zem
