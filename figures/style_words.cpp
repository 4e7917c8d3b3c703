// Packing a DrawStyle into element words and back.

#include "figures/style_words.h"

#include <cmath>
#include <cstring>

namespace orv {

// Converts a DrawStyle to eight doubles and back. The writer builds 64-bit patterns, copies them
// out, then stores line width and marker size as true doubles. The reader takes each field from
// the same position, so the two functions must change together.
void writeStyleWords(double* out, const DrawStyle& style) {
    uint64_t bits[kStyleWordCount] = {};
    uint8_t b1[8] = {uint8_t(style.lineStyle), style.styleFlags, 0, 0, 0, 0, 0, 0};
    std::memcpy(&bits[1], b1, 8);
    bits[2] = style.lineColor;
    bits[3] = style.fillColor;
    uint8_t b5[8] = {uint8_t(style.marker), 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(&bits[5], b5, 8);
    bits[6] = style.markerEdgeColor;
    bits[7] = style.markerFaceColor;
    for (int64_t i = 0; i < kStyleWordCount; ++i) std::memcpy(&out[i], &bits[i], 8);
    // Must follow the copy loop, which has just filled words 0 and 4 with zero bits.
    out[0] = double(style.lineWidth);
    out[4] = double(style.markerSize);
}

void readStyleWords(const double* in, DrawStyle* out) {
    DrawStyle s{};
    uint64_t bits[kStyleWordCount];
    for (int64_t i = 0; i < kStyleWordCount; ++i) std::memcpy(&bits[i], &in[i], 8);
    uint8_t b[8];
    const double width = in[0], size = in[4];
    // The test precedes the cast because converting NaN, an infinity or a double beyond int64 is
    // undefined; 9e18 lies just below 2^63.
    s.lineWidth = std::isfinite(width) && std::fabs(width) < 9e18 ? int64_t(width) : 0;
    s.markerSize = std::isfinite(size) && std::fabs(size) < 9e18 ? int64_t(size) : 0;
    std::memcpy(b, &bits[1], 8);
    s.lineStyle = char(b[0]);
    s.styleFlags = b[1];
    s.lineColor = uint32_t(bits[2]);
    s.fillColor = uint32_t(bits[3]);
    std::memcpy(b, &bits[5], 8);
    s.marker = char(b[0]);
    s.markerEdgeColor = uint32_t(bits[6]);
    s.markerFaceColor = uint32_t(bits[7]);
    *out = s;
}

}  // namespace orv
