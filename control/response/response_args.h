// Argument reading shared by the response-plot builtins that take a system
// and then trailing arguments in any order (an id, an option structure,
// style words and property pairs): stack tests and moves, the response
// options and the style values. The named id, the style split and the
// named-argument test are the plot frame's (plots/plot_frame.h).

#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "plots/plot_frame.h"

namespace orv {

struct DrawStyle;

// Moves the top value, data included, below the other n - 1 of the top n.
void sinkTop(zem::EngineContext* ctx, int64_t n);
// A real or complex double matrix (no other flag bits).
bool isPlainDouble(zem::EngineContext* ctx, int64_t depth);

// Gathers the response options among the arguments after the first
// `accounted` into one structure and moves it right above them: true in
// *gathered when there was one (the caller counts it).
int gatherResponseOptions(zem::EngineContext* ctx, int64_t* nargin, int64_t accounted,
                          bool* gathered);

// Reads the last style value among the arguments after the first
// *accounted (one not following a name marker) into *styleCount styles and
// moves it right above them, counting it in *accounted; *placed tells
// whether there was one.
int placeStyleValue(zem::EngineContext* ctx, int64_t nargin, int64_t* accounted,
                    const DrawStyle& defaultStyle, int64_t* styleCount, bool* placed);

// The styles of the style value at depth (moved since they were read):
// *styles, or *count set to 0 when the value no longer holds them.
void findStylesAgain(zem::EngineContext* ctx, int64_t depth, const DrawStyle** styles,
                     int64_t* count);

}  // namespace orv
