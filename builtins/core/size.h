#pragma once
// Shape queries: ndims, size, length and numel. Double matrices, numeric,
// char and logical arrays, lists (1-by-n), structures (1-by-1), cell arrays
// and structure arrays have a shape; other values give 47.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Replaces the top value by its number of dimensions (1 for a list or a
// structure).
int ndims(EngineContext* ctx);

// size(x) with nargin 1: one result is the row of the dims ([0 0] for an
// empty list, [1 n] for a list, [1 1] for a structure); with k results
// (at most 16) result i is dim i, or beyond the dims 1 (0 when x has no
// element), the first result on top. size(x, dim) with nargin 2 gives one
// scalar (126 for more results, 34 for dim < 1).
int size(EngineContext* ctx, int64_t nargin, int64_t nargout);

// Replaces the top value by its largest dimension (numelFlag 0, `length`)
// or its element count (numelFlag 1, `numel`).
int lengthOrNumel(EngineContext* ctx, uint8_t numelFlag);

}  // namespace zem
