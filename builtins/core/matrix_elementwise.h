#pragma once
// Element-wise product, quotients and power for every numeric class, as the
// matrix operators need them for scalar operands and for operands that are
// not 2-D double matrices. The operands are the two values on top (x below
// the top, y on top); on success both are replaced by the result.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// op: '*' x.*y, '/' x./y, '\\' y./x, '^' x.^y. Errors: 47 for a non-numeric
// operand, 20 for two non-scalar operands of different sizes, 108 for a power
// of integer operands, 1 or 3 when the result cannot be pushed.
int matrixElementwiseOperator(EngineContext* ctx, char op);

// (a + bi)^(c + di): 1 for a zero exponent (whatever the base), 0 for a zero
// base with any other exponent, else exp(c*log(base) ...) from the principal
// logarithm of the base.
void matrixComplexPower(double a, double b, double c, double d, double* outRe, double* outIm);

// Rounds to the nearest integer with halves going up (toward +Inf), without
// the rounding error that floor(x + 0.5) makes near halves and beyond 2^52.
double roundHalfUp(double x);

}  // namespace zem
