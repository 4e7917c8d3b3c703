#pragma once
// The axes box of a 3-D subplot: the three faces of the data box that lie
// behind the data as seen from the camera, with their grid lines and
// ticks, and the tick labels and axis labels along the front edges of
// those faces.
//
// The box is described by two opposite corners: the back corner B, the
// corner farthest from the camera (on each axis the lower limit when the
// view point lies on the upper side: its coordinate >= 0 in orthographic
// projection, >= the target's in perspective), and the front corner F,
// which takes the other limit on every axis. Everything is given in data
// units and projected with the subplot's mapping; a point that does not
// project to finite pixels draws nothing.
//
// Tick positions follow the frame of 2-D subplots: they are found in
// display units (data times the axis's label factor) and drawn at display
// value / label factor.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"
#include "render/ticks.h"

namespace orv {

// Bytes of a tick-label buffer, and the fraction digits of the compact
// form that labels are written in unless their step needs more.
constexpr int64_t kBoxLabelBytes = kTickLabelBytes;
constexpr int64_t kBoxLabelDigits = 3;

// The box of a 3-D subplot: the stored limits lo and hi, the back and front
// corners and the outline of the box as seen from the camera: the six
// corners that are neither B nor F, (F,B,B), (F,F,B), (B,F,B), (B,F,F),
// (B,B,F), (F,B,F) (coordinates x, y, z taken from F or B), projected, and
// the first again. A corner that does not project takes the pixel of the
// one before it; the first that of the sixth, else (0, 0).
void computeBoxOutline(const ScaleRecord& scale, double lo[3], double hi[3], double back[3],
                       double front[3], double outlineX[7], double outlineY[7]);

// The outline filled and stroked in the background style, the three back
// edges through B in the grid style, and for each axis with its grid bit
// grid lines at the major ticks on both back faces along it, with its
// ticks bit minor and major ticks (frame style) on the front edges of
// those faces, pointing into the faces. Nothing without a polyline
// operation or on a 2-D subplot; an axis whose edge does not project to a
// length gets no grid or ticks.
void draw3DAxesBox(const ScaleRecord& scale, const DrawStyle& frameStyle,
                   const DrawStyle& gridStyle, const DrawStyle& backgroundStyle,
                   const DeviceOps* ops, intptr_t context);

// The outline in the frame style; then, with a text operation, for each
// axis with its tick-label bit the tick labels and the axis label (x, y,
// z: the three texts of the record's axisLabels) just outside the front
// edge along it, in the current font. The front edge is that of the back
// face of the next axis (x: of y, y: of z, z: of x); when the camera sees
// that face edge-on (a surface from straight above), that of the other
// back face along the axis. A tick label that would crowd the last one
// drawn on its edge (less than a "0" width apart across, or half a line
// up and down, as the device measures the labels) is left out.
void draw3DAxisLabels(const ScaleRecord& scale, const DrawStyle& frameStyle,
                      const DeviceOps* ops, intptr_t context);

// The text of a tick label: the display value v in the compact form with
// 3 digits; a value within 0.01 label steps of 0 reads "0". buffer holds
// kBoxLabelBytes bytes. Answers the length.
int64_t formatBoxTickLabel(double v, double labelStep, char* buffer);
// The same in a form chosen for the labels of one edge
// (chooseTickLabelForm), v already put to 0 near 0.
int64_t formatBoxTickLabel(double v, const TickLabelForm& form, char* buffer);

}  // namespace orv
