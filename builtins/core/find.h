#pragma once
// find, nnz and isempty: the non-zero elements of an array and the
// emptiness of a value. Non-zero means not 0 (NaN counts as non-zero; a
// complex element when either part is).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// find(x), find(x, count), find(x, count, direction) with 1 to 3 results:
// the linear indices of the non-zero elements; or their row and column
// indices; or rows, columns and values (the first result on top). A row x
// gives rows, anything else columns. A negative count means no limit; the
// direction 'first' or 'last' picks the end the elements are taken from.
// Errors: 47 for a value that is not an array, 46 for a direction that is
// not a string, 109 for an unknown direction, 21 for row and column results
// of an array of more than two dims, and those of reading the count.
int find(EngineContext* ctx, int64_t nargin, int64_t nargout);

// The number of non-zero elements of the array on top (47 for other
// values), as a double scalar.
int nnz(EngineContext* ctx);

// Replaces the value on top by a logical scalar telling whether it has no
// element: arrays, lists, structures (empty without fields), cell arrays and
// structure arrays; 47 for other values.
int isempty(EngineContext* ctx);

}  // namespace zem
