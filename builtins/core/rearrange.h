#pragma once
// Rearrangements that move elements without computing with them: flips,
// rot90 and repmat. They accept arrays of every numeric class, char and
// logical arrays, and lists, cell arrays, structures and structure arrays
// (rearranged through the positions of their elements: a list or cell
// array gives a cell array, a structure or structure array a structure
// array).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// flipud (selector 1), fliplr of a value that is not a plain list
// (selector 2), flipdim (selector 0: the dimension is the argument on top):
// x reversed along the dimension, arrays in place. Errors: 47 invalid kind,
// 46 unsupported class, 34 dimension below 1, and those of reading it.
int flipAlongDimension(EngineContext* ctx, int64_t selector);

// fliplr: x reversed along dimension 2; a plain list stays a plain list with
// its elements in reverse order (3 when the data stack cannot hold the
// copy).
int fliplr(EngineContext* ctx);

// rot90(x) and rot90(x, k): the first two dimensions rotated by k * 90
// degrees counterclockwise (k taken modulo 4). Errors: 47 unsupported kind,
// 102 and 105 for k, 1, 3 and 110 when the result does not fit.
int rot90(EngineContext* ctx, int64_t nargin);

// repmat(x, counts) or repmat(x, m, n): x tiled counts[d] times along each
// dimension d. A count below 1 gives an empty value of x's class. Errors:
// 47 unsupported kind or a size argument that is not a double matrix, 104
// for an empty or too long size vector or more than 16 dims, 102 and 105
// for m and n, 1, 3 and 110 when the result does not fit.
int repmat(EngineContext* ctx, int64_t nargin);

}  // namespace zem
