/*
 * Checks which lines and ellipses the grid drawing calls send to a device, and at which pixels. A
 * test builds a scale record with makeScale, adjusts options, mapping or flags, and passes it with
 * a dotted style to a drawing call; RecordingDevice keeps what arrives. linesOf and ringRadii then
 * reduce the recorded calls to plain coordinates. The plot covers x 100..500 and y 350 (bottom) to
 * 50 (top), so with axes 0..10 a unit is 40 pixels across and 30 up. Recorders accumulate calls,
 * so a test that reuses one must clear it or count what it already holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "figures/scale.h"
#include "figures/style.h"
#include "render/grids.h"
#include "tests/render/scale_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

// Option bits that the tests pass to makeScale, combined with |. The explicit bits mark an axis
// whose ticks were set by hand, which takes its automatic grid away.
enum : int64_t {
    kXTicks = 0x2, kXGrid = 0x4, kXExplicit = 0x10,
    kYTicks = 0x40, kYGrid = 0x80, kYExplicit = 0x200, kZGrid = 0x1000,
};

using render_test::addY2;
using render_test::makeScale;

// The ':' differs from a plain solid line on purpose: linesOf looks for it in each recorded
// polyline, which proves that the caller's style reaches the device.
orv::DrawStyle gridStyle() {
    orv::DrawStyle st = orv::builtinDrawStyle();
    st.lineStyle = ':';
    return st;
}

// x of the vertical and y of the horizontal 2-point lines, in order.
struct Lines {
    std::vector<double> vertical, horizontal;
    // Polylines that do not cross the whole plot. A test that expects a pure grid checks that this
    // is 0.
    size_t other = 0;
};

// Sorts the recorded polylines by their end points. Direction counts: a vertical line must run
// from 350 to 50 and a horizontal one from 100 to 500, so a reversed or shortened line lands in
// other.
Lines linesOf(const RecordingDevice& dev) {
    Lines out;
    for (const DrawCall* c : dev.of(DrawOp::Polyline)) {
        if (c->x.size() == 2 && c->x[0] == c->x[1] && c->y[0] == 350 && c->y[1] == 50)
            out.vertical.push_back(c->x[0]);
        else if (c->x.size() == 2 && c->y[0] == c->y[1] && c->x[0] == 100 && c->x[1] == 500)
            out.horizontal.push_back(c->y[0]);
        else
            ++out.other;
        // EXPECT and not ASSERT, because ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_EQ(c->style.lineStyle, ':');
    }
    return out;
}

TEST(Grids, LinearLinesAtEveryMinorTick) {
    // x 0..10: step 10/40 gives minor 0.5 (20 lines from 0); y 0..10: step
    // 10/30 gives minor 0.5 too.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXGrid | kYGrid);
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    const Lines l = linesOf(dev);
    // The lines stand at 0, 0.5 .. 9.5; the upper limit 10 gets none, or there would be 21. ASSERT
    // stops here on a wrong count, before the loop below indexes past the end.
    ASSERT_EQ(l.vertical.size(), 20u);
    ASSERT_EQ(l.horizontal.size(), 20u);
    EXPECT_EQ(l.other, 0u);
    for (size_t k = 0; k < 20; ++k) {
        EXPECT_DOUBLE_EQ(l.vertical[k], 100 + 20.0 * double(k));
        // Pixel y falls as the value grows: half a unit is 15 pixels, so k = 1 (y = 0.5) stands at
        // 335.
        EXPECT_DOUBLE_EQ(l.horizontal[k], 350 - 15.0 * double(k));
    }
}

TEST(Grids, ExplicitBitsAndTheY2AxisLeaveTheAutomaticGrid) {
    struct Case {
        const char* name;
        // Two fields in one number: the low 32 bits are the scale's options, the bits above them
        // the explicitYTicks mask. A case without upper bits has mask 0, the unnamed y axis.
        int64_t options;
        size_t vertical, horizontal;
    };
    const Case cases[] = {
        {"x grid, x explicit", kXGrid | kXExplicit | kYGrid, 0, 20},
        {"y grid, y explicit", kXGrid | kYGrid | kYExplicit, 20, 0},
        {"no grid bit", kXTicks | kYTicks, 0, 0},
        // Ticks elements of the y2 axis alone leave the y grid; of y, or of
        // an unnamed y axis, they take it.
        {"y grid, y2 explicit", kXGrid | kYGrid | kYExplicit | (int64_t(orv::kExplicitTicksY2) << 32),
         20, 20},
        {"y grid, y explicit, named", kXGrid | kYGrid | kYExplicit | (int64_t(orv::kExplicitTicksY) << 32),
         20, 0},
        {"y grid, both explicit", kYGrid | kYExplicit | (int64_t(3) << 32), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, c.options & 0xffffffff);
        // Set after makeScale, which receives only the low half of the packed value.
        s.explicitYTicks = uint8_t(c.options >> 32);
        RecordingDevice dev;
        orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
        const Lines l = linesOf(dev);
        EXPECT_EQ(l.vertical.size(), c.vertical);
        EXPECT_EQ(l.horizontal.size(), c.horizontal);
    }
    // Mapping and ranges on y2 while drawing: the grid still follows y.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYGrid);
    // y2 0..30 has 10 pixels a unit against 30 on y, so a grid that followed y2 by mistake would
    // show in the positions below.
    addY2(s, 0, 30);
    s.limitsOnY2 = 1, s.currentY2 = 1;
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    const Lines l = linesOf(dev);
    ASSERT_EQ(l.horizontal.size(), 20u);
    // The second line is y = 0.5 on the y axis: 350 - 0.5 x 30.
    EXPECT_DOUBLE_EQ(l.horizontal[1], 335);
    // The call must leave both y2 switches as it found them, or later drawing in the same state
    // would map on the wrong axis.
    EXPECT_EQ(s.limitsOnY2, 1);
    EXPECT_EQ(s.currentY2, 1);
}

TEST(Grids, LogarithmicXLinesAtTheMinorList) {
    // x 1..150 over 400 pixels: 79.8 pixels per unit of ln x, tick ratio
    // exp(10/79.8) = 1.134: list 8 stops at 10/9, so list 7 (1 2 4 6 8).
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXGrid);
    s.scaleFlags = orv::kScaleLogX;
    // Replaces the linear mapping: pixel = 100 + xFactor ln x, so x = 1 falls on 100 and x = 150
    // on 500. The limits stay at 0..10, yet lines up to 100 are expected, so the visible range has
    // to come from the mapping.
    s.xFactor = 400 / std::log(150.0);
    s.xOffset = 100;
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    const Lines l = linesOf(dev);
    // Each decade repeats the list times ten. The third one ends after 100, because 200 lies
    // beyond 150.
    const double values[] = {1, 2, 4, 6, 8, 10, 20, 40, 60, 80, 100};
    ASSERT_EQ(l.vertical.size(), 11u);
    for (size_t k = 0; k < 11; ++k)
        EXPECT_NEAR(l.vertical[k], 100 + s.xFactor * std::log(values[k]), 1e-9) << values[k];
    // Lines at least 10 pixels apart.
    for (size_t k = 1; k < 11; ++k) EXPECT_GE(l.vertical[k] - l.vertical[k - 1], 10);
}

TEST(Grids, NegativeLabelFactorOnLogarithmicAxesDrawsNoLines) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXGrid | kYGrid);
    s.scaleFlags = orv::kScaleLogX | orv::kScaleLogY;
    s.xFactor = 400 / std::log(150.0), s.xOffset = 100;
    // y = 1 stands at the bottom (350) and y = 1000 at the top (50), three decades over 300
    // pixels.
    s.yFactor = -300 / std::log(1000.0), s.yOffset = 350;
    s.tickScaleX = s.tickScaleY = -1;
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
    // The same with factor 1 draws both.
    s.tickScaleX = s.tickScaleY = 1;
    // The same recorder can be used again without clearing, since the first call left no polylines
    // in it.
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    const Lines l = linesOf(dev);
    EXPECT_EQ(l.vertical.size(), 11u);
    EXPECT_GT(l.horizontal.size(), 3u);
}

TEST(Grids, DecibelLines) {
    // 0.009 .. 110: -40.9 .. 40.8 dB, 3.67 pixels per dB: minor 5 dB.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYGrid);
    s.scaleFlags = orv::kScaleDbY;
    // Factor and offset are solved from the two ends: magnitude 0.009 falls on 350 and 110 on 50.
    // The mapping itself is still a natural logarithm; only the choice of lines is in decibels.
    s.yFactor = -300 / std::log(110 / 0.009);
    s.yOffset = 350 - s.yFactor * std::log(0.009);
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    const Lines l = linesOf(dev);
    // From -40 to 40 in steps of 5 is 80 / 5 + 1 = 17 lines, so index 8 is the middle one.
    ASSERT_EQ(l.horizontal.size(), 17u);  // -40 .. 40
    EXPECT_NEAR(l.horizontal[8], s.yOffset, 1e-9);  // 0 dB: magnitude 1
    // -40 dB is the magnitude 10^(-40 / 20) = 0.01.
    EXPECT_NEAR(l.horizontal[0], s.yOffset + s.yFactor * std::log(0.01), 1e-9);

    // A visible top of 0 or below: no lines.
    s.yFactor = -2e9;
    s.limitMin[orv::kAxisY] = -5, s.limitMax[orv::kAxisY] = 0;
    // A fresh recorder, because dev still holds the 17 lines from above.
    RecordingDevice dev2;
    orv::drawGrid(s, gridStyle(), &dev2.ops, dev2.context());
    EXPECT_EQ(dev2.count(DrawOp::Polyline), 0u);
}

// For an ellipse a[0] and a[1] hold the centre, a[2] the x radius and a[3] the y radius. Only the
// x radii are returned, in drawing order.
std::vector<double> ringRadii(const RecordingDevice& dev) {
    std::vector<double> r;
    for (const DrawCall* c : dev.of(DrawOp::Ellipse)) r.push_back(c->a[2]);
    return r;
}

TEST(Grids, PolarRaysAndRings) {
    // x and y -1..1: R = sqrt 2; tick step 10/200 gives minor 0.1: rings
    // of radius 0.1 .. 1.4 (20 by 15 pixels each), rays every 15 degrees.
    orv::ScaleRecord s = makeScale(-1, 1, -1, 1, kXGrid | kYGrid);
    s.polar = 1;
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    // A ray runs through the centre to both sides, so 180 / 15 = 12 lines cover all 24 directions.
    EXPECT_EQ(dev.count(DrawOp::Polyline), 12u);
    const auto rings = dev.of(DrawOp::Ellipse);
    ASSERT_EQ(rings.size(), 14u);
    for (size_t k = 0; k < 14; ++k) {
        // A data unit is 200 pixels across and 150 up, so radius 0.1 gives 20 by 15. The 14th
        // ring, 1.4, is the last one below R = 1.414.
        EXPECT_NEAR(rings[k]->a[2], 20.0 * double(k + 1), 1e-9);
        EXPECT_NEAR(rings[k]->a[3], 15.0 * double(k + 1), 1e-9);
        EXPECT_EQ(rings[k]->a[0], 300);
        EXPECT_EQ(rings[k]->a[1], 200);
    }
    // Ray k = 0 is the line x = 0; k = 6 the line y = 0.
    const auto rays = dev.of(DrawOp::Polyline);
    EXPECT_EQ(rays[0]->x, (std::vector<double>{300, 300}));
    // A tolerance here, because rounding may move the end slightly off 200.
    EXPECT_NEAR(rays[6]->y[0], 200, 1e-9);

    // The label factor changes the labels, not the rings: 1e9 gives the
    // same 14, and -1 none.
    for (double f : {1e9, 100.0}) {
        // The rings follow the y label factor, even though their radii are measured on both axes.
        s.tickScaleY = f;
        RecordingDevice scaled;
        orv::drawGrid(s, gridStyle(), &scaled.ops, scaled.context());
        const std::vector<double> r = ringRadii(scaled);
        ASSERT_EQ(r.size(), 14u) << f;
        for (size_t k = 0; k < 14; ++k) EXPECT_NEAR(r[k], 20.0 * double(k + 1), 1e-6) << f;
    }
    s.tickScaleY = -1;
    RecordingDevice negative;
    orv::drawGrid(s, gridStyle(), &negative.ops, negative.context());
    EXPECT_EQ(negative.count(DrawOp::Ellipse), 0u);
    // Without an ellipse operation only the rays.
    s.tickScaleY = 1;
    RecordingDevice noEllipse(test_support::kNoEllipse);
    orv::drawGrid(s, gridStyle(), &noEllipse.ops, noEllipse.context());
    EXPECT_EQ(noEllipse.count(DrawOp::Polyline), 12u);
}

TEST(Grids, PolarAxesAndOuterCircle) {
    // x -1.1..1.1 reaches further than y -1..1: label step 36/181.8 gives
    // 0.2, and the circle stands at floor(1.1 / 0.2) x 0.2 = 1.
    for (double f : {1.0, 1e9}) {
        SCOPED_TRACE(f);
        orv::ScaleRecord s = makeScale(-1.1, 1.1, -1, 1, kXTicks | kYTicks);
        s.polar = 1;
        s.tickScaleY = f;
        RecordingDevice dev;
        orv::drawPolarAxes(s, gridStyle(), &dev.ops, dev.context());
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 2u);
        // The first line is the x axis at y = 0, across the plot at pixel 200; the second is the y
        // axis at x = 0, from bottom to top at pixel 300.
        EXPECT_EQ(lines[0]->x, (std::vector<double>{100, 500}));
        EXPECT_EQ(lines[0]->y, (std::vector<double>{200, 200}));
        EXPECT_NEAR(lines[1]->x[0], 300, 1e-9);
        EXPECT_EQ(lines[1]->y, (std::vector<double>{350, 50}));
        const auto circle = dev.of(DrawOp::Ellipse);
        ASSERT_EQ(circle.size(), 1u);
        // The circle has data radius 1: 400 / 2.2 = 181.8 pixels across and 300 / 2 = 150 up. A
        // factor of 1e9 must not change it.
        EXPECT_NEAR(circle[0]->a[2], 400 / 2.2, 1e-6);
        EXPECT_NEAR(circle[0]->a[3], 150, 1e-6);
    }
    // With the y grid bit, without an ellipse operation, or not polar: no circle.
    orv::ScaleRecord s = makeScale(-1.1, 1.1, -1, 1, kYTicks | kYGrid);
    s.polar = 1;
    RecordingDevice dev;
    orv::drawPolarAxes(s, gridStyle(), &dev.ops, dev.context());
    // Nothing at all is recorded, not even the two axis lines: the options here lack the x ticks
    // bit that the cases above had.
    EXPECT_TRUE(dev.calls.empty());
    s.options = kYTicks;
    RecordingDevice noEllipse(test_support::kNoEllipse);
    orv::drawPolarAxes(s, gridStyle(), &noEllipse.ops, noEllipse.context());
    EXPECT_TRUE(noEllipse.calls.empty());
    s.polar = 0;
    orv::drawPolarAxes(s, gridStyle(), &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

TEST(Grids, ExplicitGridStrictlyInside) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXGrid | kYGrid | kZGrid);
    addY2(s, 0, 30);
    const double xs[] = {0, 5, 10, 12};
    const double ys[] = {0, 2.5, 10};
    const double y2s[] = {15, 30};
    RecordingDevice dev;
    // The number after the style picks the axis: 0 is x, 1 is y, 2 is y2. The count and the values
    // follow it.
    orv::drawExplicitGrid(s, gridStyle(), 0, 4, xs, &dev.ops, dev.context());
    orv::drawExplicitGrid(s, gridStyle(), 1, 3, ys, &dev.ops, dev.context());
    orv::drawExplicitGrid(s, gridStyle(), 2, 2, y2s, &dev.ops, dev.context());
    const Lines l = linesOf(dev);
    // 0 and 10 lie on the limits and 12 outside, so only 5 remains: 100 + 5 x 40 = 300.
    EXPECT_EQ(l.vertical, std::vector<double>{300});
    // y = 2.5 gives 350 - 75 = 275. On y2, 15 gives 350 - 150 = 200, and 30 is dropped as the
    // limit.
    EXPECT_EQ(l.horizontal, (std::vector<double>{275, 200}));
    // Drawing on y2 needs that axis's mapping, but the record must come back with y current.
    EXPECT_EQ(s.currentY2, 0);
    EXPECT_EQ(s.limitsOnY2, 0);

    // Each axis needs its grid bit; nothing while mapping on y2.
    orv::ScaleRecord t = makeScale(0, 10, 0, 10, kXGrid);
    RecordingDevice dev2;
    orv::drawExplicitGrid(t, gridStyle(), 1, 3, ys, &dev2.ops, dev2.context());
    orv::drawExplicitGrid(t, gridStyle(), 2, 2, y2s, &dev2.ops, dev2.context());
    EXPECT_EQ(dev2.count(DrawOp::Polyline), 0u);
    addY2(t, 0, 30);
    // The x grid bit is set and 5 would be drawn, so the current y2 axis is the only thing that
    // stops this call.
    t.currentY2 = 1;
    orv::drawExplicitGrid(t, gridStyle(), 0, 4, xs, &dev2.ops, dev2.context());
    EXPECT_EQ(dev2.count(DrawOp::Polyline), 0u);
}

TEST(Grids, ScaleOverviewRectangle) {
    struct Case {
        const char* name;
        // In the order x from, x to, y from, y to, in data units. {2, 6, 1, 4} gives pixels x
        // 180..340 and y 320..230.
        double rect[4];
        std::vector<double> xs, ys;
    };
    const Case cases[] = {
        {"normal", {2, 6, 1, 4}, {180, 340, 340, 180, 180}, {320, 320, 230, 230, 320}},
        {"empty x range", {2, 2, 1, 4}, {100, 500, 500, 100, 100}, {320, 320, 230, 230, 320}},
        {"empty y range", {2, 6, 3, 3}, {180, 340, 340, 180, 180}, {50, 50, 350, 350, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0);
        s.showsOverview = 1;
        for (int i = 0; i < 4; ++i) s.overviewRect[i] = c.rect[i];
        RecordingDevice dev;
        orv::DrawStyle st = gridStyle();
        orv::drawScaleOverview(s, st, &dev.ops, dev.context());
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 1u);
        // Five points, the first repeated to close the outline. An empty range is replaced by the
        // whole plot extent on that axis; for y the outline then starts at the top edge, 50, not
        // at the bottom.
        EXPECT_EQ(lines[0]->x, c.xs);
        EXPECT_EQ(lines[0]->y, c.ys);
    }
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0);
    RecordingDevice dev;
    orv::drawScaleOverview(s, gridStyle(), &dev.ops, dev.context());  // not shown
    s.showsOverview = 1;
    s.is3D = 1;
    // Now the overview is switched on, so only the 3-D flag keeps the recorder empty.
    orv::drawScaleOverview(s, gridStyle(), &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

TEST(Grids, DataLinesAndCircles) {
    // drawDataLine takes a, b and c of a x + b y = c. It runs along the axis where the other
    // coordinate can be solved by the larger coefficient, which avoids dividing by a small or zero
    // one.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0);
    RecordingDevice dev;
    // x + y = 5 (|b| = |a|): along y, from (5, 0) to (-5, 10).
    orv::drawDataLine(s, 1, 1, 5, gridStyle(), &dev.ops, dev.context());
    // y = 2: along x.
    orv::drawDataLine(s, 0, 1, 2, gridStyle(), &dev.ops, dev.context());
    orv::drawHorizontalDataLine(s, 4, gridStyle(), &dev.ops, dev.context());
    orv::drawVerticalDataLine(s, 4, gridStyle(), &dev.ops, dev.context());
    const auto lines = dev.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 4u);
    // x = -5 maps to 100 - 200 = -100, left of the plot: the end points are passed on without
    // being cut to the plot rectangle.
    EXPECT_EQ(lines[0]->x, (std::vector<double>{300, -100}));
    EXPECT_EQ(lines[0]->y, (std::vector<double>{350, 50}));
    EXPECT_EQ(lines[1]->x, (std::vector<double>{100, 500}));
    EXPECT_EQ(lines[1]->y, (std::vector<double>{290, 290}));
    EXPECT_EQ(lines[2]->y, (std::vector<double>{230, 230}));
    EXPECT_EQ(lines[3]->x, (std::vector<double>{260, 260}));
    EXPECT_EQ(lines[3]->y, (std::vector<double>{350, 50}));
    // 0 x + 0 y = 1 has no points.
    orv::drawDataLine(s, 0, 0, 1, gridStyle(), &dev.ops, dev.context());
    // Still the 4 lines from before, so the degenerate equation added none.
    EXPECT_EQ(dev.count(DrawOp::Polyline), 4u);

    orv::drawUnitCircle(s, gridStyle(), &dev.ops, dev.context());
    orv::drawDataCircle(s, 5, 5, 2, gridStyle(), &dev.ops, dev.context());
    const auto circles = dev.of(DrawOp::Ellipse);
    ASSERT_EQ(circles.size(), 2u);
    // Centre x, centre y, x radius, y radius. The unit circle sits at data (0, 0), the lower left
    // corner; radius 2 around (5, 5) becomes 80 by 60 pixels.
    const double unit[4] = {100, 350, 40, 30}, data[4] = {300, 200, 80, 60};
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(circles[0]->a[i], unit[i]);
        EXPECT_DOUBLE_EQ(circles[1]->a[i], data[i]);
    }
    // On the y2 axis the y radius takes its factor.
    addY2(s, 0, 30);
    s.currentY2 = 1;
    // Needed so that calls[0] below is the new circle and not the first of the data lines.
    dev.clear();
    orv::drawDataCircle(s, 5, 15, 3, gridStyle(), &dev.ops, dev.context());
    ASSERT_EQ(dev.count(DrawOp::Ellipse), 1u);
    EXPECT_DOUBLE_EQ(dev.calls[0].a[1], 200);
    EXPECT_DOUBLE_EQ(dev.calls[0].a[2], 120);
    // y2 has 10 pixels a unit, so radius 3 is 30 pixels up but 3 x 40 = 120 across.
    EXPECT_DOUBLE_EQ(dev.calls[0].a[3], 30);
}

TEST(Grids, LogarithmicAxesRefuseLinesAndUnitCircles) {
    // Any one of these flags is enough to refuse, including the one for x2, an axis this scale
    // does not set up.
    const int64_t flags[] = {orv::kScaleLogX, orv::kScaleLogY, orv::kScaleLogX2, orv::kScaleDbY};
    for (int64_t flag : flags) {
        SCOPED_TRACE(flag);
        orv::ScaleRecord s = makeScale(1, 10, 1, 10, 0);
        s.scaleFlags = flag;
        RecordingDevice dev;
        orv::drawDataLine(s, 1, 2, 3, gridStyle(), &dev.ops, dev.context());
        orv::drawUnitCircle(s, gridStyle(), &dev.ops, dev.context());
        EXPECT_TRUE(dev.calls.empty());
    }
    // A circle in data units on a logarithmic x axis: the x radius through
    // the logarithm.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0);
    s.scaleFlags = orv::kScaleLogX;
    s.xFactor = 100, s.xOffset = 100;
    RecordingDevice dev;
    orv::drawDataCircle(s, 1, 5, std::exp(1.0), gridStyle(), &dev.ops, dev.context());
    ASSERT_EQ(dev.count(DrawOp::Ellipse), 1u);
    EXPECT_DOUBLE_EQ(dev.calls[0].a[0], 100);
    // The radius itself goes through the logarithm: 100 x ln e = 100. It is not the distance from
    // the centre to the mapped edge, which would be 100 x ln(1 + e), about 131.
    EXPECT_DOUBLE_EQ(dev.calls[0].a[2], 100);
    EXPECT_DOUBLE_EQ(dev.calls[0].a[3], 30 * std::exp(1.0));
    // Without an ellipse operation no circle at all.
    RecordingDevice noEllipse(test_support::kNoEllipse);
    orv::ScaleRecord t = makeScale(0, 10, 0, 10, 0);
    orv::drawUnitCircle(t, gridStyle(), &noEllipse.ops, noEllipse.context());
    orv::drawDataCircle(t, 1, 1, 1, gridStyle(), &noEllipse.ops, noEllipse.context());
    EXPECT_TRUE(noEllipse.calls.empty());
}

TEST(Grids, EmptyDeviceAndThreeDimensions) {
    // Many option bits at once, so that the calls are not skipped merely for want of a grid or
    // ticks bit.
    orv::ScaleRecord s = makeScale(-1, 1, -1, 1, 0x7fff);
    s.showsOverview = 1;
    const double at[] = {0.5};
    for (int polar = 0; polar < 2; ++polar) {
        s.polar = uint8_t(polar);
        // The table without operations and a null table must both be tolerated. Nothing can be
        // recorded here; the loop passes if every call returns.
        for (const orv::DeviceOps* ops : {&orv::kEmptyDeviceOps, static_cast<const orv::DeviceOps*>(nullptr)}) {
            orv::drawGrid(s, gridStyle(), ops, 0);
            orv::drawPolarAxes(s, gridStyle(), ops, 0);
            orv::drawExplicitGrid(s, gridStyle(), 0, 1, at, ops, 0);
            orv::drawScaleOverview(s, gridStyle(), ops, 0);
            orv::drawDataCircle(s, 0, 0, 1, gridStyle(), ops, 0);
            orv::drawUnitCircle(s, gridStyle(), ops, 0);
            orv::drawDataLine(s, 1, 1, 0, gridStyle(), ops, 0);
            orv::drawHorizontalDataLine(s, 0, gridStyle(), ops, 0);
            orv::drawVerticalDataLine(s, 0, gridStyle(), ops, 0);
        }
    }
    // polar is still 1 from the last pass of the loop, so the 3-D flag has to win over polar
    // drawing as well.
    s.is3D = 1;
    RecordingDevice dev;
    orv::drawGrid(s, gridStyle(), &dev.ops, dev.context());
    orv::drawPolarAxes(s, gridStyle(), &dev.ops, dev.context());
    orv::drawExplicitGrid(s, gridStyle(), 0, 1, at, &dev.ops, dev.context());
    orv::drawDataCircle(s, 0, 0, 1, gridStyle(), &dev.ops, dev.context());
    orv::drawUnitCircle(s, gridStyle(), &dev.ops, dev.context());
    orv::drawDataLine(s, 1, 1, 0, gridStyle(), &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

}  // namespace
