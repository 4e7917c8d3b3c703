#pragma once
// Helpers shared by the layout and drawing passes of the MathML renderer.

#include "markup/mathml/math_render.h"

namespace zem {

// The em size at a script level.
double emAt(const MathMLRenderContext* ctx, int32_t level);
// Measures UTF-16 text (converted to UTF-8 in UTF-8 mode); false when the
// conversion block cannot be allocated (then layout->allocFailed is set).
bool measureUnits(MathMLRenderContext* ctx, MathLayout* layout, const uint16_t* text, int32_t n,
                  int32_t level, bool italic, bool bold, MathGeometry* geometry);
// UTF-8 copy of UTF-16 units in a block from the allocator, or null.
char* toUtf8Block(MathMLRenderContext* ctx, const uint16_t* text, int32_t n, int32_t* bytes);
// A length attribute; *sign tells whether it was written with + or -.
double readMathLength(MathMLRenderContext* ctx, const uint16_t* value, int32_t level, bool* sign);
// Input position and parser counters for a new pass.
void resetParser(MathMLRenderContext* ctx);

}  // namespace zem
