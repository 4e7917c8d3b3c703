#pragma once
// Probability distributions: density, distribution function, its inverse and
// random draws for a set of named distributions, in library "!ZEM" (callable
// from sandboxed code). The host registers the table after the numerics
// table; the worker table copies its rows by name.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* distributionsBuiltinTable();

// pdf, cdf and icdf (data 'p', 'c', 'i') and random.
int distributionBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int randomBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The inverse of the regularised incomplete gamma function in x,
// P(a, x/theta) = p, and of the regularised incomplete beta function,
// I_x(a, b) = p, by Newton iteration; false when the iteration did not
// converge.
bool inverseGamma(double p, double a, double theta, double* out);
bool inverseBeta(double p, double a, double b, double* out);

}  // namespace zem
