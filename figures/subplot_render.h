#pragma once
// Plain rectangles through a device: the selection frame around a figure
// and the outline of a rectangle. (Subplots are drawn by the renderer,
// render/subplot_render.h.)

#include <cstdint>

#include "figures/device.h"
#include "figures/style.h"

namespace orv {

// The rectangle (x0, x1, y0, y1) as a closed polyline with the style,
// clipped to itself where the device can clip. Nothing without a device or
// without its polyline operation.
void drawSelectionFrame(double x0, double x1, double y0, double y1, const DrawStyle& style,
                        const DeviceOps* ops, intptr_t context);
// The outline of the rectangle with the fixed outline style (opaque black,
// the device's default width, solid), without clipping.
void drawRectOutline(double x0, double x1, double y0, double y1, const DeviceOps* ops,
                     intptr_t context);
DrawStyle rectOutlineStyle();

}  // namespace orv
