#pragma once
// File names and directories: fullfile, fileparts, filesep, cd/pwd and dir.
// Paths use '/' as separator; splitting accepts '\' as well.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int fullfileBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int filepartsBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int filesepBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// cd and pwd: one routine, they differ by their counts.
int cdBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dirBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
