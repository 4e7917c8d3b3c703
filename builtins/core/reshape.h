#pragma once
// Reshaping and permuting the dimensions of arrays and containers.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// n >= 2: reshape(x, sizes...) with the value deepest and either one size
// vector or n - 1 separate sizes (one of which may be [] for the size to be
// computed); n = 1: the value on top becomes a column (a cell array a list);
// n < 0: squeeze, dropping the singleton dims of the top value. Elements
// never move; trailing 1s are dropped beyond two dims and an empty value
// becomes 0-by-0. 21 when the element count differs.
int reshape(EngineContext* ctx, int64_t n);

// permute (inverse 0) or ipermute (inverse 1) of the value below the order
// vector on top: the dims are reordered and the elements moved with them.
// Lists, cell arrays, structures and structure arrays are permuted through
// the positions of their elements. 107 when the order is not a
// permutation, 104 for more than 16 entries.
int permute(EngineContext* ctx, uint8_t inverse);

}  // namespace zem
