#pragma once
// Bit operations on numbers: bitget, bitset, bitand, bitor, bitxor, bitcmp,
// bitshift, bitall, bitany, graycode and igraycode. Integer arrays work in
// their own width and class; doubles as 32-bit unsigned integers (graycode
// and igraycode: 64-bit).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int bitgetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int bitsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// data: '&' and, '|' or, '^' xor.
int bitopBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int bitcmpBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int bitshiftBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// data: '&' bitall, '|' bitany.
int bitreduceBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// data: 'g' graycode, 'i' igraycode.
int graycodeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Writes the rows of the bit builtins into table from index `at`; returns
// the next free index.
int appendBitBuiltins(BuiltinRecord* table, int at);

}  // namespace zem
