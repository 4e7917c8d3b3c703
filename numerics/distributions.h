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

}  // namespace zem
