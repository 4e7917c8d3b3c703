// A DrawStyle packed into the eight words of an element and read back.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "figures/style.h"
#include "figures/style_words.h"

namespace {

// Takes the raw 64 bits of a double through memcpy, since six of the words carry integers in their
// bits instead of a numeric value. Compared as doubles, a pattern that happens to be a NaN would
// not equal itself.
uint64_t bits(double v) {
    uint64_t b = 0;
    std::memcpy(&b, &v, 8);
    return b;
}

TEST(StyleWords, CarryEveryFieldOfAStyle) {
    orv::DrawStyle styles[3] = {orv::builtinDrawStyle(), orv::builtinDrawStyle(), {}};
    styles[1].lineWidth = 2500000;
    styles[1].markerSize = 7000000;
    styles[1].lineStyle = ':';
    styles[1].marker = 'o';
    // Flags and colours with their top bit set show that the fields are widened without sign
    // extension: with ':' as 0x3A, word 1 must hold 0xE63A.
    styles[1].styleFlags = 0xE6;
    styles[1].lineColor = 0x80FF0000u;
    styles[1].fillColor = 0x12345678u;
    styles[1].markerEdgeColor = 0xFFFFFFFFu;
    styles[1].markerFaceColor = 0x01020304u;
    for (const orv::DrawStyle& s : styles) {
        double words[orv::kStyleWordCount + 1];
        words[orv::kStyleWordCount] = 42;  // nothing beyond the eight words
        orv::writeStyleWords(words, s);
        EXPECT_EQ(words[0], double(s.lineWidth));
        EXPECT_EQ(words[4], double(s.markerSize));
        EXPECT_EQ(bits(words[1]), uint64_t(uint8_t(s.lineStyle)) | uint64_t(s.styleFlags) << 8);
        EXPECT_EQ(bits(words[2]), s.lineColor);
        EXPECT_EQ(bits(words[3]), s.fillColor);
        EXPECT_EQ(bits(words[5]), uint64_t(uint8_t(s.marker)));
        EXPECT_EQ(bits(words[6]), s.markerEdgeColor);
        EXPECT_EQ(bits(words[7]), s.markerFaceColor);
        EXPECT_EQ(words[orv::kStyleWordCount], 42);
        orv::DrawStyle back;
        orv::readStyleWords(words, &back);
        // joinCap has no word of its own, so a read leaves it 0. It is copied from the source
        // before the bytewise comparison, which would otherwise fail for a style with another
        // value there.
        EXPECT_EQ(back.joinCap, 0);
        back.joinCap = s.joinCap;
        EXPECT_EQ(std::memcmp(&back, &s, sizeof back), 0);
    }
}

// A width or size word that is no finite number within the int64 range
// reads as 0 (the default); a fractional one is truncated.
TEST(StyleWords, WidthsOutOfRangeReadAsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double word;
        int64_t read;
    } cases[] = {
        {std::nan(""), 0}, {inf, 0}, {-inf, 0}, {1e19, 0}, {-1e19, 0},
        {2.9, 2},          {-2.9, -2}, {8.5e18, 8500000000000000000},
    };
    // The int64 range ends near 9.22e18, so 8.5e18 must come through exactly while 1e19 reads as
    // 0.
    for (const auto& c : cases) {
        double words[orv::kStyleWordCount];
        orv::writeStyleWords(words, orv::builtinDrawStyle());
        words[0] = c.word;
        words[4] = c.word;
        orv::DrawStyle back;
        orv::readStyleWords(words, &back);
        EXPECT_EQ(back.lineWidth, c.read) << c.word;
        EXPECT_EQ(back.markerSize, c.read) << c.word;
        // A rejected width must not keep the other words from being read.
        EXPECT_EQ(back.lineColor, orv::builtinDrawStyle().lineColor);
    }
}

}  // namespace
