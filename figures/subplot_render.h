#pragma once
// Drawing one subplot's elements and plain rectangles through a device.
//
// renderSubplotElements is the renderer's entry point. Until the element
// renderer exists it draws nothing: it steps over the elements of the
// subplot whose start element lies at *position and leaves the position at
// the next subplot-start element or at the end of the list.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// True when the list continues with another subplot-start element after
// the subplot at *position; false at the end of the list, or when the
// element at the position is no subplot start or the list is broken.
bool renderSubplotElements(const double* list, int64_t length, double* scratch,
                           int64_t scratchDoubles, SubplotRecord& subplot, int64_t* position,
                           const FigureStyle* style, bool highlight, int64_t focusSubplot,
                           int64_t focusElement, int64_t caret, int64_t selectionEnd,
                           const DeviceOps* ops, intptr_t context);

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
