// Rectangles through the device.

#include "figures/subplot_render.h"

namespace orv {

// Draws rectangles as polylines through a device's table of operations. Both drawing functions
// check the table and its polyline entry first, so polylineRect can call it untested. The
// selection frame also clips, and its two clipping operations are tested separately because either
// may be null.
DrawStyle rectOutlineStyle() {
    DrawStyle s{};
    s.lineWidth = 0;
    s.markerSize = 0;
    s.lineStyle = '-';
    s.marker = 0;
    s.styleFlags = 0;
    s.lineColor = 0xFF000000u;
    return s;
}

namespace {

void polylineRect(double x0, double x1, double y0, double y1, const DrawStyle& style,
                  const DeviceOps* ops, intptr_t context) {
    // Four corners need five points: the first is repeated to close the outline.
    const double x[5] = {x0, x1, x1, x0, x0};
    const double y[5] = {y0, y0, y1, y1, y0};
    ops->drawPolyline(x, y, 5, &style, context);
}

}  // namespace

void drawSelectionFrame(double x0, double x1, double y0, double y1, const DrawStyle& style,
                        const DeviceOps* ops, intptr_t context) {
    if (ops == nullptr || ops->drawPolyline == nullptr) return;
    if (ops->clip != nullptr) ops->clip(x0, x1, y0, y1, context);
    polylineRect(x0, x1, y0, y1, style, ops, context);
    if (ops->unclip != nullptr) ops->unclip(context);
}

void drawRectOutline(double x0, double x1, double y0, double y1, const DeviceOps* ops,
                     intptr_t context) {
    if (ops == nullptr || ops->drawPolyline == nullptr) return;
    polylineRect(x0, x1, y0, y1, rectOutlineStyle(), ops, context);
}

}  // namespace orv
