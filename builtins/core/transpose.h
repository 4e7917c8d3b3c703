#pragma once
// Small matrix builtins: transposition (plain and conjugate), covariance,
// trace, cross and dot products. Each takes its arguments from the value
// stacks and leaves its one result in their place; each answers 0 or an
// engine error code.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// The top value with its first two dimensions exchanged: arrays of every
// class, lists (which become cell arrays), cell arrays and structure arrays.
int transpose(EngineContext* ctx);
// As transpose, complex double and single values conjugated.
int ctranspose(EngineContext* ctx);
// cov(x) and cov(x, flag): covariance of the columns of a double matrix.
int cov(EngineContext* ctx, int64_t nargin);
// Sum of the diagonal of a double matrix.
int trace(EngineContext* ctx);
// cross(x, y) and cross(x, y, dim) of real double arrays.
int cross(EngineContext* ctx, int64_t nargin);
// dot(x, y) and dot(x, y, dim) of double arrays, the first conjugated.
int dot(EngineContext* ctx, int64_t nargin);

// Installs the handlers of the opcodes above.
void installTransposeBuiltins();

}  // namespace zem
