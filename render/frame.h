#pragma once
// The frame of a 2-D subplot's plot rectangle with its automatic ticks,
// tick labels and axis labels (x, y and the right-hand y2 axis; linear,
// logarithmic and decibel axes; radius labels of polar plots), and the
// ticks and labels of one explicit tick record.
//
// Both only draw; the scale record's y-axis bytes (limitsOnY2, currentY2)
// are changed while an axis is drawn and put back before they return.
// Math label text is laid out in the caller's scratch area.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// A user's printf-style tick-label format (one conversion), or none (null
// text or length 0).
struct TickFormat {
    const char* text;
    int64_t length;
};

// Draws the frame, ticks, tick labels and axis labels. formats: three
// entries (0 x, 1 y, 2 unused) or null; the y format also formats the y2
// and logarithmic labels. Without a format, labels are written in the
// compact form with 3 digits (x) or 1 digit (y, y2; 3 on logarithmic y
// axes), or with as many as the tick step needs for neighbouring labels to
// show their own values (chooseTickLabelForm). Nothing without a polyline
// operation or on a 3-D subplot.
void drawSubplotFrame(ScaleRecord& scale, const DrawStyle& lineStyle, const FontStyle* tickFont,
                      const FontStyle* labelFont, const TickFormat* formats, double* scratch,
                      int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// The width in device units of the widest automatic tick label that
// drawSubplotFrame would draw on the y and y2 axes (0 for none, and on
// polar and 3-D subplots), measured by the device in the tick font. Draws
// nothing.
double widestYTickLabel(ScaleRecord& scale, const FontStyle* tickFont, const FontStyle* labelFont,
                        const TickFormat* formats, double* scratch, int64_t scratchDoubles,
                        const DeviceOps* ops, intptr_t context);

// Draws one explicit tick record: axis 0 x, 1 y (the y2 axis while
// currentY2 is set), 2 y2; positions in data units, only those strictly
// inside the visible range; text: one label per major position, separated
// by '\n', used again from its first line when there are fewer lines.
void drawExplicitTicks(ScaleRecord& scale, const DrawStyle& lineStyle, const FontStyle* tickFont,
                       const FontStyle* labelFont, int64_t axis, int64_t majorCount,
                       const double* majors, int64_t minorCount, const double* minors,
                       int64_t textLength, const char* text, double* scratch,
                       int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

}  // namespace orv
