#pragma once
// Coordinate grids (ndgrid, meshgrid) and rows of equally spaced values
// (linspace, logspace).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// ndgrid (meshgrid flag 0) of 1 to 16 vectors with 1 to 16 results, or
// meshgrid (flag 1) of x and an optional y with one or two results; the
// first result on top. Only the element count of an argument matters; its
// elements are taken in storage order. ndgrid(x, y) gives X(i, j) = x(i),
// Y(i, j) = y(j); meshgrid(x, y) gives X(i, j) = x(j), Y(i, j) = y(i); a
// single argument stands for as many copies as needed. Errors: 104 for more
// than 16 arguments or results, 126 for more results than arguments, 47 for
// an argument without elements, and those of reshaping and repmat.
int ndgrid(EngineContext* ctx, int64_t nargin, int64_t nargout, uint8_t meshgridFlag);

// linspace (logarithmic flag 0) and logspace (flag 1) of a, b and an
// optional count n (default 50, negative counting as 0): the 1-by-n row
// from a to b (both exact), complex when either end is; logspace gives the
// powers of ten of these values. Errors: 47 wrong kinds, 105 a non-scalar
// end point or count, 102 a non-integer count, 1 and 3 when the stacks are
// full.
int linspace(EngineContext* ctx, int64_t nargin, uint8_t logarithmic);

}  // namespace zem
