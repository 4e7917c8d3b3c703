#pragma once
// Concatenation of values on the stack.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Concatenates the top n values along a dimension (1 vertically, 2
// horizontally) and replaces them by the result. A negative dimension is
// read from the deepest of the n values, which is not itself concatenated.
// Structures concatenated give a structure array (n-by-1 along dimension 1,
// 1-by-n along dimension 2), all with the same field names in the same
// order (else 20); real double matrices concatenate when their sizes agree
// (else 20), empty matrices being left out. Other values answer 46.
// The stacks are unchanged on failure.
int horzcat(EngineContext* ctx, int64_t n, int64_t dimension);

}  // namespace zem
