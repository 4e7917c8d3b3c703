#pragma once
// The line plots: plot, plot3, polar and fplot.

#include <cstdint>

#include "engine/engine.h"

namespace orv {

int plotBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int plot3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int polarBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int fplotBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace orv
