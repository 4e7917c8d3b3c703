#pragma once
// Running sums, products, maxima and minima along a dimension, and the
// builtins min and max.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// cumsum (type 0), cumprod (1), cummax (2) and cummin (3) of the double
// array x, in place: cumsum(x), cumsum(x, dim), cumsum(x, direction),
// cumsum(x, dim, direction), the direction a string beginning with 'f'
// (forward, the default) or 'r' (reverse). A NaN is replaced by the running
// extremum; complex values are ordered by modulus. Errors: 47 when x is not
// a double array, 109 for an unknown direction, 46 for extra arguments, 34
// for a dimension below 1, and those of reading the dimension.
int cumsum(EngineContext* ctx, int64_t type, int64_t nargin);

// min (sub-code 0) and max (sub-code 1): min(x), min(x, [], dim) with an
// optional second result holding the 1-based position of the extremum along
// the dimension (the first of equal values; NaN skipped), or min(x, y)
// element by element (a NaN loses to a number, ties give x). Complex values
// are ordered by modulus. Char and logical arrays give unsigned integer
// results. Errors: 47 for a non-numeric argument, 21 for a non-empty middle
// argument, 34 for a dimension below 1, 20 for sizes that differ, 126 for
// two results of the two-array form, 104 above 16 dims.
int min(EngineContext* ctx, uint8_t subCode, int64_t nargin, int64_t nargout);

}  // namespace zem
