#pragma once
// The builtin latex2mathml (a row of the "!xml" table of mathml_values.cpp).

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int latex2mathmlBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
