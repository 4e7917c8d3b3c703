#pragma once
// Text and math in figures: labels, titles, legend entries and captions are
// measured and drawn through the device's text operations, or typeset as
// MathML (TeX when they begin with "$") when the subplot's math option is
// on. Math layout memory comes from the caller's scratch area; a layout that
// does not fit draws nothing.
//
// Alignment codes are those of the device text operation: 0x1 left end at
// the anchor, 0x2 right end, neither centred; 0x4 top at the anchor, 0x8
// bottom, neither centred.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// Selects a figure font on the device (when it can select fonts): its name
// (none when empty), size, flags and colour (none when kFontNoColor is set).
// dimmed halves the colour's alpha.
void selectFigureFont(const FontStyle& font, bool dimmed, const DeviceOps* ops, intptr_t context);
// Back to the device's default font (no name, size 0, flags 0, no colour).
void selectDefaultFont(const DeviceOps* ops, intptr_t context);

// Width (wantWidth; the text's width plus the record's tickCharWidth) or
// height of a label. With the record's math option every text is measured
// as math.
double measureFigureText(const char* text, int64_t length, const ScaleRecord& scale,
                         const FontStyle* font, bool wantWidth, double* scratch,
                         int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// Draws a label at (x, y) with the alignment, in the font (or the current
// one when null). With mathEnabled a text beginning with "$" (TeX) or "<"
// (MathML) is typeset.
void drawFigureText(double x, double y, const char* text, int64_t length, uint64_t alignment,
                    const FontStyle* font, bool mathEnabled, bool dimmed, double* scratch,
                    int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// Size of a MathML text laid out at fontSize (<= 0: from the device's "M").
void measureMath(const char* text, int64_t length, bool displayStyle, double fontSize,
                 double* outWidth, double* outHeight, double* scratch, int64_t scratchDoubles,
                 const DeviceOps* ops, intptr_t context);

// Draws a MathML text at (x, y) with the alignment. colour: 0xAABBGGRR or
// null (black).
void drawMath(double x, double y, uint64_t alignment, const char* text, int64_t length,
              bool displayStyle, double fontSize, const Color* colour, bool dimmed,
              uint8_t mathFlag, double* scratch, int64_t scratchDoubles, const DeviceOps* ops,
              intptr_t context);

}  // namespace orv
