#pragma once
// Formatted input: sscanf and fscanf share one scanner that reads numbers
// and text out of 16-bit characters under a printf-style format.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Scans text (length characters) with the format on top of the stack and
// pushes the requested results (values first on top, then the count, then
// the number of characters consumed); the arguments stay in place.
int scanWithFormat(EngineContext* ctx, const uint16_t* text, int64_t length, int64_t nargout);

int sscanfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);
int fscanfBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);

}  // namespace zem
