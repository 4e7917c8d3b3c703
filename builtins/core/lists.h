#pragma once
// Splitting arrays into lists and cell arrays, container kind tests, list
// repetition, and the builtins that call a function value for lists and
// cell arrays (apply, map, cellfun). Each replaces its arguments by its result and answers 0
// or an engine error code; on failure nothing is restored.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// num2cell(A[, dims]): a cell array of A's size holding its elements as
// scalars, or, with a vector of kept dimensions, a cell array of the slices
// spanning them. An empty A gives an empty list.
int num2cell(EngineContext* ctx, int64_t n);

// num2list(A[, dim]): the list of A's elements, or of its slices along dim.
int num2list(EngineContext* ctx, int64_t n);

// islist (cellFlag 0: plain lists only) and iscell (cellFlag 1: lists and
// cell arrays).
int islist(EngineContext* ctx, uint8_t cellFlag);

// replist(L, n): the elements of the list L repeated n times.
int replist(EngineContext* ctx);

// apply(fun, args[, n][, s]): calls fun once with the elements of the list
// or cell array args (and the fields of the structure s as named
// arguments) and answers the list of its results. Entered first with the
// argument count, then again with nargin = -1 - (number of results).
int apply(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// map(fun, L1, ..., LL) (data 'm') and cellfun(fun, C, A2, ..., AL) (data
// 'c'): one call of fun per element, results collected in lists (map) or in
// an array of C's size (cellfun). Re-entered after every call.
int map(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The builtin table holding apply, map and cellfun, ended by an empty
// record.
const BuiltinRecord* listBuiltinTable();

}  // namespace zem
