#pragma once
// Splitting arrays into lists and cell arrays, container kind tests and list
// repetition. Each replaces its arguments by its result and answers 0 or an
// engine error code; on failure nothing is restored.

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

}  // namespace zem
