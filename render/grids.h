#pragma once
// What is drawn behind the elements of a 2-D subplot: the grid, the polar
// axes with their outer circle, grid lines at explicit tick positions and
// the scale-overview rectangle; and the lines and circles given in data
// units that these and the control-system grids use.
//
// All take the scale record first and the device last; a missing device
// operation draws less, a 3-D subplot draws nothing. The record's y-axis
// bytes are changed only for the duration of a call.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// Grid lines at the minor tick positions of a cartesian subplot (x grid,
// y grid bits), or the rays and rings of a polar one. Always on the y axis.
void drawGrid(ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops, intptr_t context);

// A polar subplot's axes through the origin (x ticks bit) and its outer
// circle at the last radius label (y ticks bit without the y grid bit).
void drawPolarAxes(ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops,
                   intptr_t context);

// Grid lines at the positions of one explicit tick record (axis 0 x, 1 y,
// 2 the y2 axis) strictly inside the visible range, when that axis's grid
// bit is set (x 0x4, y 0x80, third 0x1000).
void drawExplicitGrid(ScaleRecord& scale, const DrawStyle& style, int64_t axis, int64_t count,
                      const double* positions, const DeviceOps* ops, intptr_t context);

// The rectangle of the region a synchronised subplot shows, when shown.
void drawScaleOverview(ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops,
                       intptr_t context);

// Circle of centre (cx, cy) and radius r in data units (radii through the
// logarithm on logarithmic axes).
void drawDataCircle(const ScaleRecord& scale, double cx, double cy, double r,
                    const DrawStyle& style, const DeviceOps* ops, intptr_t context);
// The circle of radius 1 about the origin; nothing on logarithmic axes.
void drawUnitCircle(const ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops,
                    intptr_t context);
// The line a x + b y = c across the visible range; nothing on logarithmic
// or decibel axes.
void drawDataLine(const ScaleRecord& scale, double a, double b, double c, const DrawStyle& style,
                  const DeviceOps* ops, intptr_t context);
// Lines at a data value across the whole plot rectangle.
void drawHorizontalDataLine(const ScaleRecord& scale, double y, const DrawStyle& style,
                            const DeviceOps* ops, intptr_t context);
void drawVerticalDataLine(const ScaleRecord& scale, double x, const DrawStyle& style,
                          const DeviceOps* ops, intptr_t context);

}  // namespace orv
