// Subplot records: initial state, reset, option bits, title and labels.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scale_fixture.h"

using namespace orv;
using figures_test::makeSubplot;
using figures_test::plotBox;

TEST(ScaleRecordTest, InitialStateAndAvailability) {
    SubplotRecord r;
    // Every byte starts as garbage, so a field that initScaleRecord fails to set shows up here
    // instead of passing by a lucky zero.
    std::memset(&r, 0xa5, sizeof r);
    initScaleRecord(r.scale);
    const ScaleRecord& s = r.scale;
    EXPECT_EQ(s.hasScale, 0);
    EXPECT_EQ(s.marginsStale, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.axisMode[i], 0);
        // A minimum above its maximum marks the pair as unset. The first value plotted then
        // replaces both ends, since it is below 1e30 and above -1e30.
        EXPECT_EQ(s.limitMin[i], 1e30);
        EXPECT_EQ(s.limitMax[i], -1e30);
        EXPECT_EQ(s.defaultMin[i], 1e30);
        EXPECT_EQ(s.defaultMax[i], -1e30);
    }
    const double rect[4] = {0, 1000, 0, 1000};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.plotRect[i], rect[i]);
        EXPECT_EQ(s.outerRect[i], rect[i]);
    }
    // The margin arithmetic in OptionFlagsRefitOnlyForFrameOrMargin rests on these starting sizes:
    // 4 x 12 = 48 across and 1.5 x 20 = 30 down.
    EXPECT_EQ(s.tickCharWidth, 12);
    EXPECT_EQ(s.tickCharHeight, 20);
    EXPECT_EQ(s.labelCharWidth, 12);
    EXPECT_EQ(s.labelCharHeight, 20);
    EXPECT_EQ(s.titleHeight, 20);
    // The default has 0x1000000, 0x200000 and 0x80000 on and 0x4 off. The tests below that switch
    // these bits depend on that.
    EXPECT_EQ(s.options, 0x1382d6b);
    EXPECT_EQ(s.cameraFlags, 15);
    EXPECT_EQ(s.orthographic, 1);
    EXPECT_EQ(s.zoom3D, 1);
    EXPECT_EQ(s.legendDragX, -1e9);
    EXPECT_EQ(s.legendDragY, -1e9);
    EXPECT_EQ(s.tickLayout[0], 10);
    EXPECT_EQ(s.tickLayout[1], 4);
    EXPECT_EQ(s.tickLayout[2], 2);
    EXPECT_EQ(s.tickScaleX, 1);
    EXPECT_EQ(s.title[0], 0);
    EXPECT_EQ(s.axisLabels[0], 0);
    // No scale and no title: only the margin option makes sense.
    EXPECT_EQ(getSubplotOptionAvailability(s), 0x1000000);
}

TEST(ScaleRecordTest, OptionAvailabilityUnion) {
    SubplotRecord r = makeSubplot();
    plotBox(r.scale, 0, 1, 0, 1);
    EXPECT_EQ(getSubplotOptionAvailability(r.scale), 0x1000000 | 0x80084);
    // The result is worked out from the record's current state at each call, so setting the field
    // directly is enough, and clearing it takes 0x1000 away again.
    r.scale.is3D = 1;
    EXPECT_EQ(getSubplotOptionAvailability(r.scale), 0x1000000 | 0x80084 | 0x1000);
    r.scale.is3D = 0;
    setSubplotTitle(r, "T", -1);
    // With all bits requested, only those in 0xe70000 get through from this field. The title
    // supplies 0x100000, which lies outside that mask, so the two sources can be told apart.
    r.scale.optionAvailability = 0xffffffff;
    EXPECT_EQ(getSubplotOptionAvailability(r.scale), 0x1000000 | 0x80084 | 0x100000 | 0xe70000);
    // Without the margin option the title gives no label option.
    setSubplotOptionFlags(r.scale, 0, 0x1000000);
    // 0x1000000 is still reported although the option was just switched off: availability says
    // what may be chosen, not what is on. Only 0x100000 disappears.
    EXPECT_EQ(getSubplotOptionAvailability(r.scale), 0x1000000 | 0x80084 | 0xe70000);
}

TEST(ScaleRecordTest, ResetKeepsRectanglesMarginsAndMetrics) {
    SubplotRecord r = makeSubplot(10, 510, 20, 420);
    setSubplotMargins(r.scale, 4, 1, 1.5, 1.5, 0, 0);
    setSubplotFontMetrics(r.scale, 7, 11, 8, 13, 15);
    plotBox(r.scale, 0, 5, 0, 5);
    r.scale.y2Offset = 3;
    r.scale.y2Factor = 4;
    r.scale.minXRange = 0.5;
    r.scale.zoomBoundsXSet = 1;
    r.syncGroup = 2;
    r.figureIndex = 4;
    setSubplotTitle(r, "title", -1);
    // The copy must come after the margins and metrics are set and before the reset, because it
    // holds the rectangles that have to survive byte for byte.
    ScaleRecord before = r.scale;
    resetScaleRecord(r.scale);
    const ScaleRecord& s = r.scale;
    EXPECT_EQ(std::memcmp(s.plotRect, before.plotRect, sizeof s.plotRect), 0);
    EXPECT_EQ(std::memcmp(s.outerRect, before.outerRect, sizeof s.outerRect), 0);
    EXPECT_EQ(s.marginLeft, 4);
    EXPECT_EQ(s.tickCharHeight, 11);
    EXPECT_EQ(s.titleHeight, 15);
    EXPECT_EQ(s.y2Offset, 3);
    EXPECT_EQ(s.y2Factor, 4);
    EXPECT_EQ(s.minXRange, 0.5);
    // The zoom bounds marker is cleared although minXRange, set beside it above, is kept.
    EXPECT_EQ(s.zoomBoundsXSet, 0);
    EXPECT_EQ(s.hasScale, 0);
    EXPECT_EQ(s.axisMode[0], 0);
    EXPECT_EQ(s.limitMin[0], 1e30);
    EXPECT_EQ(s.title[0], 0);
    // These two fields sit in the subplot record outside the scale that was passed in, so a reset
    // leaves the subplot's figure and sync group alone.
    EXPECT_EQ(r.syncGroup, 2);
    EXPECT_EQ(r.figureIndex, 4);
}

TEST(ScaleRecordTest, ResetAutoLimitsByMode) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    // x zoomed by the user (3), y limited by a command (2), z from data (1),
    // y2 limited by a command and running a manipulation drag (0x42: fixed).
    const int64_t modes[4] = {3, 2, 1, 0x42};
    // Each axis gets its own limits and all share the defaults -1 to 1, so a later value shows its
    // origin: 13 is y2's own minimum, -1 a restored default.
    for (int i = 0; i < 4; ++i) {
        s.axisMode[i] = modes[i];
        s.limitMin[i] = 10 + i;
        s.limitMax[i] = 20 + i;
        s.defaultMin[i] = -1;
        s.defaultMax[i] = 1;
    }
    s.limitsOnY2 = 1;
    s.currentY2 = 1;
    resetAutoLimits(s, false);
    EXPECT_EQ(s.axisMode[0], 3);
    EXPECT_EQ(s.limitMin[0], 10);
    // A command-limited axis drops back to mode 1 and takes its defaults, while the user-fixed x
    // above keeps both mode and limits.
    EXPECT_EQ(s.axisMode[1], 1);
    EXPECT_EQ(s.limitMin[1], -1);
    EXPECT_EQ(s.limitMax[1], 1);
    EXPECT_EQ(s.axisMode[2], 1);
    EXPECT_EQ(s.limitMin[2], -1);
    EXPECT_EQ(s.axisMode[3], 0x42);
    EXPECT_EQ(s.limitMin[3], 13);
    EXPECT_EQ(s.limitsOnY2, 1);
    // Only a true second argument also turns the y2 selection off; the call with false left
    // limitsOnY2 at 1.
    resetAutoLimits(s, true);
    EXPECT_EQ(s.limitsOnY2, 0);
    EXPECT_EQ(s.currentY2, 0);
}

TEST(ScaleRecordTest, FontMetricHeightsFollowTheRectangle) {
    SubplotRecord down = makeSubplot(0, 100, 0, 100);
    // The sign passed in is dropped and the rectangle's direction decides: -10 becomes 10 here
    // because y grows from 0 to 100, and 10 becomes -10 in the upward rectangle below.
    setSubplotFontMetrics(down.scale, 6, -10, 7, 12, -14);
    EXPECT_EQ(down.scale.tickCharWidth, 6);
    EXPECT_EQ(down.scale.tickCharHeight, 10);
    EXPECT_EQ(down.scale.labelCharHeight, 12);
    EXPECT_EQ(down.scale.titleHeight, 14);
    SubplotRecord up = makeSubplot(0, 100, 100, 0);
    setSubplotFontMetrics(up.scale, 6, 10, 7, -12, 14);
    EXPECT_EQ(up.scale.tickCharHeight, -10);
    EXPECT_EQ(up.scale.labelCharHeight, -12);
    EXPECT_EQ(up.scale.titleHeight, -14);
}

TEST(ScaleRecordTest, OptionFlagsRefitOnlyForFrameOrMargin) {
    SubplotRecord r = makeSubplot(0, 1000, 0, 1000);
    ScaleRecord& s = r.scale;
    // Margins stored without a refit: only a frame or margin change applies them.
    s.marginLeft = 4;
    s.marginRight = 1;
    s.marginTop = 1.5;
    s.marginBottom = 1.5;
    setSubplotOptionFlags(s, 0, 0x200000);  // legend off
    EXPECT_EQ(s.options, 0x1382d6b & ~0x200000);
    EXPECT_EQ(s.plotRect[0], 0);
    EXPECT_EQ(s.plotRect[1], 1000);
    setSubplotOptionFlags(s, 0, 0x80000);  // frame off
    EXPECT_EQ(s.plotRect[0], 48);   // 4 x 12
    EXPECT_EQ(s.plotRect[1], 988);  // 1000 - 1 x 12
    EXPECT_EQ(s.plotRect[2], 30);   // 1.5 x 20
    // 1000 - 1.5 x 20, the bottom margin measured in character heights.
    EXPECT_EQ(s.plotRect[3], 970);
    // Values outside the mask are ignored.
    setSubplotOptionFlags(s, 0x7fffffff, 0x4);
    // 0x280000 joins the two bits cleared earlier, 0x200000 and 0x80000. They stay off although
    // the flags argument contains them, because the mask admits only 0x4.
    EXPECT_EQ(s.options, (0x1382d6b & ~0x280000) | 0x4);
}

TEST(ScaleRecordTest, Title) {
    SubplotRecord r = makeSubplot();
    const std::string t200(200, 'q');
    std::string t128(128, 'a');
    // A distinct last byte shows that a title of exactly 128 bytes keeps its final character.
    // Anyone reading the field must therefore stop at 128 and not rely on a NUL.
    t128[127] = 'z';
    setSubplotTitle(r, t128.data(), 128);
    EXPECT_EQ(std::string(r.scale.title, 128), t128);  // no terminator
    EXPECT_EQ(r.scale.axisLabels[0], 0);               // nothing written beyond
    setSubplotTitle(r, t200.data(), 200);
    EXPECT_EQ(std::string(r.scale.title, 128), std::string(128, 'q'));
    // A length of -1 means up to the first NUL, so five characters are stored and "junk" is not.
    // The loop below checks that the rest of the previous 128-byte title is zeroed.
    setSubplotTitle(r, "Hello\0junk", -1);
    EXPECT_EQ(std::string(r.scale.title, 6), std::string("Hello\0", 6));
    for (int i = 5; i < 128; ++i) EXPECT_EQ(r.scale.title[i], 0) << i;
    setSubplotTitle(r, "ab", 1);
    EXPECT_EQ(r.scale.title[0], 'a');
    EXPECT_EQ(r.scale.title[1], 0);
    // A null title clears the field whatever length comes with it.
    setSubplotTitle(r, nullptr, 5);
    EXPECT_EQ(r.scale.title[0], 0);
}

TEST(ScaleRecordTest, AxisLabels) {
    SubplotRecord r = makeSubplot();
    // Filling the buffer first proves that setAxisLabels zeroes the unused tail too.
    std::memset(r.scale.axisLabels, 'x', sizeof r.scale.axisLabels);
    setAxisLabels(r, "abc", 3, "", 0, "z", 1);
    // The three labels are packed one after another, each ended by a NUL. The empty y leaves just
    // its NUL at index 4, so z starts at index 5.
    const char expect[7] = {'a', 'b', 'c', 0, 0, 'z', 0};
    EXPECT_EQ(std::memcmp(r.scale.axisLabels, expect, 7), 0);
    for (int i = 7; i < 128; ++i) EXPECT_EQ(r.scale.axisLabels[i], 0) << i;

    // Long labels: x keeps 125 bytes, y and z what is left before the NULs.
    const std::string big(300, 'x'), yy(300, 'y'), zz(300, 'z');
    setAxisLabels(r, big.data(), 300, yy.data(), 300, zz.data(), 300);
    EXPECT_EQ(std::string(r.scale.axisLabels, 125), std::string(125, 'x'));
    const char tail[3] = {0, 0, 0};
    EXPECT_EQ(std::memcmp(r.scale.axisLabels + 125, tail, 3), 0);
    setAxisLabels(r, "ab", -1, yy.data(), 300, "c", -1);
    // "ab" NUL, then y fills up to two bytes before the end, NUL, z gets 0 bytes, NUL.
    EXPECT_EQ(std::string(r.scale.axisLabels, 3), std::string("ab\0", 3));
    // "ab" and its NUL use 3 of the 128 bytes and two more are reserved for the NULs of y and z,
    // which leaves y 128 - 3 - 2 = 123.
    EXPECT_EQ(std::string(r.scale.axisLabels + 3, 123), std::string(123, 'y'));
    EXPECT_EQ(r.scale.axisLabels[126], 0);
    EXPECT_EQ(r.scale.axisLabels[127], 0);
}
