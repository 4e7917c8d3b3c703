// Argument reading shared by the response-plot builtins that take a system
// and then trailing arguments in any order (an id, an option structure,
// style words and property pairs): stack tests and moves, and the steps
// that each of them applies to its trailing arguments.

#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace orv {

struct DrawStyle;

// Moves the top value, data included, below the other n - 1 of the top n.
void sinkTop(zem::EngineContext* ctx, int64_t n);
// A real or complex double matrix (no other flag bits).
bool isPlainDouble(zem::EngineContext* ctx, int64_t depth);
// The marker a name=value argument leaves before its value.
bool isNamedMarker(zem::EngineContext* ctx, int64_t depth);

// Takes id=value when more than `above` arguments are given: *haveId tells
// whether it was there; other named arguments stay for the caller.
int takeNamedId(zem::EngineContext* ctx, int64_t* nargin, int64_t above, double* id,
                bool* haveId);

// Splits the arguments after the first `accounted` into style values and
// property pairs, then drops the empty property structure the split adds
// when there were no pairs; *nargin counts the result.
int splitTrailingStyles(zem::EngineContext* ctx, int64_t* nargin, int64_t accounted);

// Gathers the response options among the arguments after the first
// `accounted` into one structure and moves it right above them: true in
// *gathered when there was one (the caller counts it).
int gatherResponseOptions(zem::EngineContext* ctx, int64_t* nargin, int64_t accounted,
                          bool* gathered);

// The styles of the style value at depth (moved since they were read):
// *styles, or *count set to 0 when the value no longer holds them.
void findStylesAgain(zem::EngineContext* ctx, int64_t depth, const DrawStyle** styles,
                     int64_t* count);

}  // namespace orv
