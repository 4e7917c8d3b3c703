#pragma once
// Shapes, areas and bars, contours and arrow fields:
//   line, line3      infinite 2-D lines (kind 5), 3-D lines and planes (kind 16)
//   circle           circles (kind 6)
//   activeregion     invisible polygons found by the hit tests (kind 14)
//   area             filled areas, stacked (kind 4)
//   bar, barh        grouped, stacked or interval bars (kind 8)
//   contour(3)       level lines traced through the grid (kinds 1 and 15)
//   quiver           arrows as shaft and head polylines (kind 1)
// Their table opens with the "!plots" marker like the frame's own table.

#include <cstdint>

#include "engine/engine.h"

namespace orv {

int lineBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int line3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int circleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int activeregionBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int areaBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int barBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int barhBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int contourBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int contour3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int quiverBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The rows above, after a "!plots" marker.
const zem::BuiltinRecord* shapePlotsBuiltinTable();

}  // namespace orv
