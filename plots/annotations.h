#pragma once
// Plot commands that style and annotate a subplot: figure styles and plot
// options, axis labels, titles, ticks and legends, text and math labels,
// and the background grids of control-design plots.

#include <cstdint>

#include "engine/engine.h"
#include "engine/options.h"
#include "figures/style.h"

namespace orv {

// Option tables of fonts (also `fontset`'s) and of plot margins.
extern const zem::OptionRecord kFontOptionTable[];
extern const zem::OptionRecord kMarginOptionTable[];

// Edits one slot of a FigureStyle held by the caller from the arguments on
// the stack (the slot name first); pushes the slot as an option structure
// when a result is wanted. The arguments are dropped on success.
int applyFigureStyle(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, FigureStyle* style);

// Figure styles and options.
int defaultstyleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int figurestyleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int subplotstyleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int plotoptionBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Labels, title, ticks, tick format and legend.
int labelBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int titleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int ticksBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int tickformatBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int legendBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Text and math labels.
int textBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int mathBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int fontsetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Grids: z-plane, s-plane, Hall chart, Nichols chart.
int zgridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int sgridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int hgridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int ngridBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// Their table, a "!plots" section of its own.
const zem::BuiltinRecord* annotationBuiltinTable();

}  // namespace orv
