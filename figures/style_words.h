#pragma once
// StyleWords: one DrawStyle packed as the first eight payload words of a
// plot-list element, as the plot commands write it and drawing reads it.
//   0 line width x 1e6 (a double)       4 marker size x 1e6 (a double)
//   1 byte 0 line style, byte 1 flags   5 byte 0 marker character
//   2 low 32 bits: Color                6 low 32 bits: MarkerEdgeColor
//   3 low 32 bits: FillColor            7 low 32 bits: MarkerFaceColor
// Words 1-3 and 5-7 are bit patterns (their other bytes zero): they are
// copied with memcpy, never converted. Elements that hold only the line
// part keep words 0-3.

#include <cstdint>

#include "figures/style.h"

namespace orv {

constexpr int64_t kStyleWordCount = 8;
void writeStyleWords(double* out, const DrawStyle& style);
// Fields the words do not hold (joinCap, reserved) are 0; a width or size
// that is not a finite number within the int64 range reads as 0.
void readStyleWords(const double* in, DrawStyle* out);

}  // namespace orv
