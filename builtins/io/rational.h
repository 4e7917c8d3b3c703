#pragma once
// Rational approximation by continued fractions: the nearest simple fraction
// of a double within a tolerance, and the `rat` builtin.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Expands |x| into at most maxTerms continued-fraction terms (kept in
// terms[0 .. maxTerms-1]), stopping as soon as the fraction is closer to |x|
// than the tolerance, and folds them into *numerator / *denominator (the
// sign of x goes to the numerator). 0 gives 0/1. NaN and infinities have no
// expansion: the numerator is x itself and the denominator 1.
void rationalApproximation(double x, double tolerance, int64_t maxTerms, double* terms,
                           double* numerator, double* denominator);

// Terms the `rat` builtin allows.
constexpr int64_t kRatMaxTerms = 21;

// `rat` (inline opcode): rat(x [, tol]) with the named argument tol; one
// output: every element replaced by its fraction's value; two outputs:
// numerators (first result, on top) and denominators. Only real parts are
// approximated; with two outputs the imaginary parts are dropped.
int ratBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);

}  // namespace zem
