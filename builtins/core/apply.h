#pragma once
// Builtins that call a function given as a value (a function name as a char
// row, an inline function or a function reference): apply, map, cellfun,
// arrayfun and fevalx. They are builtin-table rows, not opcodes:
// applyBuiltinTable() gives the five rows, ending with an empty row, for the
// host to register.
//
// A builtin cannot run a ZEM function inside its own call: each of them sets
// the call up with scheduleFunctionCall, returns 0, and is entered again
// with nargin = -1 - k when the function returns its k results (the first
// on top). Between entries their state lives as ordinary values on the
// stack below the call's arguments or results.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// apply(fun, args), apply(fun, args, n), apply(fun, args, s),
// apply(fun, args, n, s): calls fun once with the elements of the list or
// cell array args, n outputs requested (the function's declared count when
// absent), the fields of the structure s added as named arguments; the
// result is the list of the function's results.
int apply(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// map(fun, L1, ..., LL) (sub-code 'm'): the k-th results of fun(L1{i}, ...,
// LL{i}) collected in the k-th result list (one list per output of map);
// arguments of one element are passed to every call.
// cellfun(fun, C, A2, ..., AL) (sub-code 'c'): the results of fun(C{i}, A2,
// ..., AL) collected in a numeric, char or logical array of C's size.
int map(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The rows apply, map, cellfun, arrayfun and fevalx, ending with tableEnd().
const BuiltinRecord* applyBuiltinTable();

}  // namespace zem
