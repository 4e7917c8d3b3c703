#pragma once
// tic and toc: elapsed seconds measured with the engine's clock callback.
// Wall time and processor time (named argument CPUTime) share the one
// reference reading, so tic and toc must use the same kind.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// tic: without output resets the reference; with one output returns the
// current reading (seconds since the reference) and leaves it alone.
int ticBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// toc([t]): seconds since the reference, less t when given.
int tocBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
