#pragma once
// A subplot's title and its legends. The legend box is laid out in a corner
// of the plot rectangle (or where the user dragged it) and written back into
// the legend record, where the hit test and the legend drag find it.
//
// The legend record (kind 65) holds, in doubles: the number of entries n,
// the text length, the box drawn (centre x, centre y, half width, half
// height; rewritten at each drawing), n entries of 8 doubles (each the
// packed style of readElementStyle: width, line style and flags, colours,
// marker size, marker, edge and face colours) and the text, one line per
// entry separated by '\n', packed 8 bytes to a double.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// The title at (plot x0, (outer y0 + plot y0) / 2), left-aligned and
// centred vertically, in the title font, typeset as math with the math
// option. style null: the built-in figure style.
void drawSubplotTitle(const ScaleRecord& subplot, const FigureStyle* style, double* scratch,
                      int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// The legend box of n entries for the plot rectangle, measured in the
// current font (the legend font for the entry texts when given): its centre
// and half sizes, the x of the samples and of the texts, the y of the first
// line and the step to the next (downwards on the page on either kind of
// device), and half the height of "M". False, with the outputs unchanged,
// when the box does not fit in the plot rectangle (or n is not positive).
bool layoutLegend(const ScaleRecord& subplot, int64_t n, int64_t textLength, const char* text,
                  bool framed, const FontStyle* legendFont, double* scratch,
                  int64_t scratchDoubles, const DeviceOps* ops, intptr_t context,
                  double* outCentreX, double* outCentreY, double* outHalfWidth,
                  double* outHalfHeight, double* outSampleX, double* outTextX,
                  double* outFirstLineY, double* outLineStep, double* outHalfM);

// Draws a legend of n entries (entries: 8 doubles each) and writes the box
// drawn to the four outputs (the record's words 2 to 5). A legend that does
// not fit draws nothing and leaves the outputs as they were. framed: the
// subplot has its frame. style null: the device's default font, a thin
// black box and black samples.
void drawLegend(const ScaleRecord& subplot, int64_t n, int64_t textLength, const char* text,
                const double* entries, bool framed, const FigureStyle* style, double* outCentreX,
                double* outCentreY, double* outHalfWidth, double* outHalfHeight, double* scratch,
                int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// drawLegend on a legend record's payload of payloadLength doubles, which
// receives the box in its words 2 to 5. A payload whose counts do not fit
// its length draws nothing.
void drawLegendRecord(const ScaleRecord& subplot, double* payload, int64_t payloadLength,
                      bool framed, const FigureStyle* style, double* scratch,
                      int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

}  // namespace orv
