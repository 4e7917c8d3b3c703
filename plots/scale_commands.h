#pragma once
// The scale commands of the current subplot: scale (limits, log and dB
// axes, equal or pixel aspect, locking), altscale (the right-hand y axis),
// daspect (data aspect ratios) and scalefactor (factors of the tick values).

#include <cstdint>

#include "engine/engine.h"

namespace orv {

int scaleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int altscaleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int daspectBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int scalefactorBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace orv
