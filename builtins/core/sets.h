#pragma once
// unique and the set operations union, intersect, setdiff, setxor and
// ismember, on numeric, char and logical arrays or on lists and cell arrays
// of strings. Results are in ascending order as sort gives it (NaN last,
// complex values by modulus, strings by code units with a proper prefix
// first); of equal elements the first occurrence represents the value.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// [c, i, j] = unique(x) with 1 to 3 results, c on top: the distinct
// elements of x; i (1-by-k) the position in x of the element representing
// each element of c; j (1-by-n) the position in c of each element of x.
// An array of more than one row becomes a column, a row stays a row; a list
// or cell array of strings gives a list. Errors: 47 for an object, 46 for an
// unsupported kind or a list element that is not a string, 3 and 1 when the
// stacks are full.
int unique(EngineContext* ctx, int64_t nargout);

// The two operands on top joined into one: two lists or cell arrays into one
// list (the deeper one's elements first), anything else into the column
// [a(:); b(:)].
int joinSetOperands(EngineContext* ctx);

// [c, ia, ib] = union(a, b): the distinct elements of both (a column for
// arrays, a list for lists); ia the positions in a of the elements taken
// from a, ib those in b of the elements only b holds. (union is a reserved
// word of C++.)
int setUnion(EngineContext* ctx, int64_t nargout);

// [c, ia, ib] = intersect(a, b): the values both hold, with c = a(ia) =
// b(ib) at their first occurrences.
int intersect(EngineContext* ctx, int64_t nargout);

// [c, ia] = setdiff(a, b): the distinct values of a that b lacks, c = a(ia).
// 126 for a third result.
int setdiff(EngineContext* ctx, int64_t nargout);

// [c, ia, ib] = setxor(a, b): the values only one of them holds; ia and ib
// index the elements of a and of b that are not in the other.
int setxor(EngineContext* ctx, int64_t nargout);

// [mask, loc] = ismember(a, b): a logical array shaped like a telling which
// elements b holds, and the position in b of the first occurrence of each
// (0 when absent).
int ismember(EngineContext* ctx, int64_t nargout);

}  // namespace zem
