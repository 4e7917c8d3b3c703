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
#include "markup/mathml/math_render.h"
#include "render/scratch.h"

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

// The width that drawFigureText gives a label on the device: its math box
// (root padding included) when mathEnabled and it begins with "$" or "<",
// else the device's width of the text in the font; 0 without a way to
// measure it.
double measureDrawnTextWidth(const char* text, int64_t length, const FontStyle* font,
                             bool mathEnabled, double* scratch, int64_t scratchDoubles,
                             const DeviceOps* ops, intptr_t context);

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

// ---------------------------------------------------------------------------
// The math layout's client: one layout or drawing run, built on the stack
// for each call. Glyph runs are measured and drawn in "Times" at fontSize
// (x 0.75 in scripts); rules and dots go to the polyline and ellipse
// operations; layout memory is bumped off the arena, never given back.

struct MathContext {
    zem::MathMLRenderContext layout;  // callbacks, entity table, parser; drawUser = this
    const DeviceOps* ops;
    intptr_t context;
    double fontSize;   // base size in points
    Color colour;      // text colour of glyphs and rules without their own
    uint8_t displayStyle;
    uint8_t mathFlag;
    ScratchArena arena;
};

// Sets up a run over scratch (the whole area is the arena). displayStyle
// lays a text that is not MathML out as one plain glyph run; rootPadding is
// the layout's padding of the root box (0.1 for drawing, 0 for measuring);
// bit 0x1 of mathFlag outlines every box (the debug view of math text).
void initMathContext(MathContext* math, double fontSize, Color colour, bool displayStyle,
                     uint8_t mathFlag, double rootPadding, double* scratch,
                     int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// Layout callbacks (run = the MathContext). measureMathGlyphs: without a
// measure operation every byte is 10 wide, depth -5, height 20; else, with
// d = descent - axis height of the run, depth d and height 0.8 line heights
// + d, lowered to 0.6 line heights + d for a run of small letters without
// ascenders, and the depth halved for a run without descenders.
void measureMathGlyphs(const void* text, int32_t length, int32_t scriptLevel, int italic,
                       int bold, zem::MathGeometry* out, void* run);
bool drawMathGlyphs(const void* text, int32_t length, int32_t scriptLevel, int italic, int bold,
                    const uint8_t* rgb, double x, double y, void* run);
// A rule, bracket or shape of count points (all of them are drawn), filled
// when asked; one point is a dot when the device has an ellipse operation.
// thickness: the line class of the layout (0 base level, above it scripts,
// 1000 one device unit). A device with y downwards gets a negated copy of
// the y values from the arena; without room nothing is drawn.
bool drawMathRule(const double* xs, const double* ys, int32_t count, int32_t thickness,
                  const uint8_t* rgb, int filled, void* run);
// The next size bytes of the run's arena, or null when fewer remain.
void* allocFromScratch(int64_t size, void* run);

}  // namespace orv
