#pragma once
// Ranges (arithmetic progressions) and magic squares.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Pushes the real range start:step:end as a 1-by-k row (double, or single
// with the flag): element i is start + i·step in double, the last one held
// at the end when the product passes it; [] when it has no element, 110
// when the element count exceeds 2^63.
int pushintrange(EngineContext* ctx, double start, double end, double step, uint8_t single);

// Pushes a range in the complex plane: the values start + k·step while they
// have not passed end in the direction of step. Equal start and
// end give the scalar start.
int pushComplexRange(EngineContext* ctx, double startRe, double startIm, double endRe,
                     double endIm, double stepRe, double stepIm, uint8_t single);

// colon(a, b) and colon(a, step, b) (nargin 2 or 3) for every numeric class:
// the arguments are brought to one class and replaced by the range.
int colon(EngineContext* ctx, int64_t nargin);

// Replaces the order n on top by the n-by-n magic square.
int magic(EngineContext* ctx);

}  // namespace zem
