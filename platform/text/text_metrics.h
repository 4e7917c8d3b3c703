#pragma once
// Text metrics of the four DejaVu Sans faces (book, oblique, bold, bold
// oblique) through FreeType and fontconfig, for math typesetting and figure
// text: ink extents about the baseline and advance widths with kerning, in
// points, computed from the faces' design units (no hinting, no rounding to
// pixels).

#include <cstdint>

namespace platform {

struct TextExtents {
    double bottom;  // lowest ink below the baseline (<= 0 for most text)
    double top;     // highest ink above the baseline
    double width;   // sum of advances and kerning
};

// Measures UTF-8 text at a point size. The invisible operators U+E89C,
// U+E89E and U+E8A0 take no room. False when the face cannot be found or
// loaded (the extents are then all 0).
bool measureTextUtf8(const char* text, int64_t length, double pointSize, bool italic, bool bold,
                     TextExtents* out);

// Path of the font file used for a style, or null when none was found.
const char* textFontFile(bool italic, bool bold);

}  // namespace platform
