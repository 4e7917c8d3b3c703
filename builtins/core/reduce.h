#pragma once
// Reductions of an array along one dimension: the logical reductions any and
// all, and the numeric reductions sum, prod, mean, median, var, std, moment,
// skewness and kurtosis.
//
// Without an explicit dimension a reduction runs along the first dimension
// whose size exceeds 1 (dimension 1 when there is none); a dimension beyond
// the last reduces every element alone. The result has the argument's sizes
// with the reduced dimension set to 1 and replaces the arguments.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// any (sub-code 0) and all (sub-code 1) of x and an optional dimension
// (nargin 1 or 2): a logical array. Doubles (real or complex), integer,
// char and logical arrays; NaN counts as true. An empty x gives the logical
// scalar false (any) or true (all) whatever its sizes. Errors: 47 for
// another class, 34 for a dimension below 1, 104 above 16 dims, and those of
// reading the dimension.
int any(EngineContext* ctx, uint8_t subCode, int64_t nargin);

// The numeric reductions of a double array (real or complex), told apart by
// the sub-code: 's' sum, 'p' prod, 'm' mean, 'd' median, 'v' var, 't' std,
// 'M' moment, 'e' skewness, 'k' kurtosis. Arguments after x: the dimension
// (sum, prod, mean, median, skewness, kurtosis); the normalisation flag and
// the dimension (var, std); the order and the dimension (moment). var, std
// and median give real results. An empty x gives [] with an explicit
// dimension, else 0 (sum), 1 (prod) or NaN. Errors: 47 for another class,
// 34 for a dimension below 1, 104 for a negative order or above 16 dims, 12
// for an unknown sub-code, and those of reading the optional arguments.
int sum(EngineContext* ctx, char subCode, int64_t nargin);

// sum, prod or mean ('s', 'p', 'm') of n real doubles in a row: the
// reduction of `sum` along a vector.
double reduceRealVector(char op, const double* x, int64_t n);

// The median of the strided vector values[0], values[stride], ... of count
// elements, which it reorders: 0 for no element, NaN as soon as one element
// is NaN, the middle element for an odd count and the mean of the two middle
// ones for an even count. Runs in linear expected time and n log n at worst.
double selectMedian(double* values, int64_t count, int64_t stride);

// Installs the inline-opcode handlers of the reductions, cumulative
// operations, min and max, find, nnz, isempty, sort, unique and the set
// operations, flips, rot90, repmat, grids and spaced vectors, diff, kron,
// tril, triu and diag.
void installReductionBuiltins();

}  // namespace zem
