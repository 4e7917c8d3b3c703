#pragma once
// Differences, the Kronecker product, triangular parts and diagonals.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// diff(x), diff(x, k), diff(x, k, dim): the k-th differences of the double
// array x along the dimension (k = 1 by default, [] meaning 1; k = 0 gives
// x). k at least the length along the dimension gives []. Errors: 47 for a
// non-double x or order, 21 for an order of more than one element, 104 for
// a negative order, 34 for a dimension below 1, and those of reading it.
int diff(EngineContext* ctx, int64_t nargin);

// kron(a, b) of two double matrices (real or complex): the (ma mb)-by-(na nb)
// matrix of blocks a(i, j) * b. 47 for other values.
int kron(EngineContext* ctx);

// tril (letter 'l') and triu (letter 'u') of a matrix and an optional
// diagonal offset k, in place: the elements above (tril) or below (triu)
// the k-th diagonal become zero. Double matrices, single, integer, char and
// logical arrays of at most two dims. Errors: 47 for other values, 34 for
// more than two dims, 12 for an impossible element width, and those of
// reading k.
int tril(EngineContext* ctx, char letter, int64_t nargin);

// diag(x) and diag(x, k): a vector made into a square matrix with it on the
// k-th diagonal, or the k-th diagonal of a matrix as a column; the class is
// kept. An empty x is returned unchanged. Errors: 47 invalid kind, 46 an
// unsupported class, 34 more than two dims, and those of reading k and of
// pushing the result.
int diag(EngineContext* ctx, int64_t nargin);

}  // namespace zem
