#pragma once
// Element styles, markers and arrow heads: the packed style of a plot
// element turned into a DrawStyle, and the polyline-with-markers and
// arrow-head drawing every element kind uses.

#include <cstdint>

#include "figures/device.h"
#include "figures/style.h"

namespace orv {

// The built-in default figure style (initDefaultFigureStyle's values), for
// drawing without an instance style.
const FigureStyle& builtinFigureStyle();

// Fills *out from the packed style whose first slot is elements[position]
// (slots 0-3 the line part, 4-7 the marker part). The fields start as a copy
// of *base, or of the default DrawStyle when base is null. Width, line style
// and flags are always read; the colours only without kStyleDefaultColor
// (with it and a marker: black edge, white face). lineOnly: slots 4-7 are
// not read (without a base: no marker, black edge, white face).
void readElementStyle(const double* elements, int64_t position, bool lineOnly,
                      const DrawStyle* base, DrawStyle* out);

// The polyline through n device points with the style, then the style's
// marker at each finite point (unless the device draws its own markers).
// Marker size: markerSize x 1e-6, 8 when not positive; '.' is a dot of a
// fifth of it in the edge colour, 'o' a diamond without an ellipse
// operation, and a device with y upwards gets '^' and 'v' exchanged.
void drawMarkers(const double* xs, const double* ys, int64_t n, const DrawStyle& style,
                 const DeviceOps* ops, intptr_t context);

// An arrow head with its tip at (xTip, yTip), pointing away from
// (xFrom, yFrom): size s = markerSize x 1e-6 (6 when not positive), corners
// 2s back and s aside; a filled triangle in the face colour, or an open
// one with kStyleNoFaceColor. Nothing when the two points coincide.
void drawArrowHead(double xTip, double yTip, double xFrom, double yFrom, const DrawStyle& style,
                   const DeviceOps* ops, intptr_t context);

}  // namespace orv
