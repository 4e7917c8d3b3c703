#pragma once
// Random arrays and generator control: the opcodes rand, randn, randi and
// rng. Every number comes from the current interpreter thread's generator
// (kernels/rng.h); arrays are filled element by element in element order.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// rand (normal 0) and randn (normal 1): sizes as zeros reads them and an
// optional trailing option "double", "single" or (rand only) "raw"; the
// form (text, seed) seeds kiss with 1 to 4 words and gives [].
int rand(EngineContext* ctx, uint8_t normal, int64_t nargin);

// randi(range, sizes..., class): integers 1..m or a..b of a class.
int randi(EngineContext* ctx, int64_t nargin);

// rng(), rng(seed), rng(name), rng(seed, name), rng(s): selects, seeds and
// reports the generator as a structure {type, state, rawmax}.
int rng(EngineContext* ctx, int64_t nargin, int64_t nargout);

// Installs the handlers of the four opcodes.
void installRandomBuiltins();

}  // namespace zem
