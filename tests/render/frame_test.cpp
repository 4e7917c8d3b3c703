#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figures/scale.h"
#include "figures/style.h"
#include "render/frame.h"
#include "tests/render/scale_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

// Bits for the options of a scale record, combined by the tests and passed to makeScale or set in
// s.options. They are written out as numbers here, so they must stay equal to the bits the drawing
// code looks at. The 64-bit underlying type lets them be joined and inverted at the width used for
// the options.
enum : int64_t {
    kXLines = 0x1, kXTicks = 0x2, kXLabels = 0x8, kXExplicit = 0x10,
    kYLines = 0x20, kYTicks = 0x40, kYLabels = 0x100, kYExplicit = 0x200,
};

using render_test::addY2;
using render_test::makeScale;

// A logarithmic (or decibel) y axis from y0 (bottom) to y1 (top).
void makeLogY(orv::ScaleRecord& s, double y0, double y1, int64_t flag) {
    // The flag is added to those already set, so a log x or y2 axis survives this call.
    s.scaleFlags |= flag;
    // The factor is negative because pixels grow downwards while values grow upwards. With y0 = 1
    // and y1 = 1000 it is -300 / 6.908 = -43.43, and the offset is 350, so the value 10 lands at
    // 350 - 100 = 250. Both ends must be positive and different, or the logarithm or the division
    // has no usable result.
    s.yFactor = -300 / std::log(y1 / y0);
    s.yOffset = 350 - s.yFactor * std::log(y0);
    // The limits stay plain magnitudes; the logarithm is held only in the factor and the offset.
    s.limitMin[orv::kAxisY] = y0, s.limitMax[orv::kAxisY] = y1;
}

// Packs the three axis labels back to back, each closed by a zero byte, in the order x, y, y2.
// "Time", "Amp", "" gives Time\0Amp\0\0, so an empty label still takes one byte and keeps the
// later ones in their place. The texts with their terminators must fit into axisLabels.
void setLabels(orv::ScaleRecord& s, const char* x, const char* y, const char* y2) {
    // Clearing first supplies the terminators, since the copies below leave them out, and removes
    // what an earlier, longer label left behind when a test calls this twice on one record.
    std::memset(s.axisLabels, 0, sizeof s.axisLabels);
    size_t at = 0;
    for (const char* t : {x, y, y2}) {
        std::memcpy(s.axisLabels + at, t, std::strlen(t));
        // Steps over the text and the zero byte after it.
        at += std::strlen(t) + 1;
    }
}

// A line between two points in device pixels, in drawing order: for a tick, the first point lies
// on the plot edge and the second inside the plot.
struct Segment {
    double x0, y0, x1, y1;
};

// Keeps the polylines of exactly two points, in the order they were drawn. The closed frame has
// five points and is left out, but a frame drawn for one axis alone consists of two-point lines
// and would be included.
std::vector<Segment> segments(const RecordingDevice& dev) {
    std::vector<Segment> out;
    for (const DrawCall* c : dev.of(DrawOp::Polyline))
        if (c->x.size() == 2) out.push_back({c->x[0], c->y[0], c->x[1], c->y[1]});
    return out;
}

// Short horizontal segments starting at x (ticks of a y axis on that side).
std::vector<double> ticksAt(const RecordingDevice& dev, double x) {
    // Positions stay in drawing order and duplicates are kept, so a minor and a major tick at the
    // same value count as two. The length limit of 4 is that of a major tick; it also shuts out
    // horizontal frame lines, which are 400 long.
    std::vector<double> ys;
    for (const Segment& g : segments(dev))
        if (g.x0 == x && g.y0 == g.y1 && std::fabs(g.x1 - g.x0) <= 4) ys.push_back(g.y0);
    return ys;
}

// Returns the first text call with exactly this text, padding included, or null when there is
// none. The pointer refers to a call held by the device, so the device must outlive it.
const DrawCall* textCall(const RecordingDevice& dev, const std::string& text) {
    for (const DrawCall* c : dev.of(DrawOp::Text))
        if (c->text == text) return c;
    return nullptr;
}

// The built-in style with a line colour of its own, so that a test can tell that the frame was
// drawn in the style passed in.
orv::DrawStyle frameStyle() {
    orv::DrawStyle st = orv::builtinDrawStyle();
    st.lineColor = 0xFF0000FF;
    return st;
}

// Draws the whole frame with optional formats and fonts. The formats, when given, are an array of
// three, for x, y and y2 in that order. The record is passed as a mutable reference, and the y2
// tests check that its axis state comes back unchanged.
void drawFrame(orv::ScaleRecord& s, RecordingDevice& dev, const orv::TickFormat* formats = nullptr,
               const orv::FontStyle* tickFont = nullptr, const orv::FontStyle* labelFont = nullptr) {
    // Working space for the drawing code; its capacity is passed separately and must match the
    // array.
    double scratch[64];
    orv::drawSubplotFrame(s, frameStyle(), tickFont, labelFont, formats, scratch, 64, &dev.ops,
                          dev.context());
}

// One combination of option bits with the polylines expected from it, in drawing order.
struct LineCase {
    const char* name;
    int64_t options;
    // The first half of each inner list holds the x values and the second half the y values, so
    // ten numbers describe five points.
    std::vector<std::vector<double>> lines;  // x..., y... of each polyline
};

// With both axes the frame is one closed line that starts and ends at the bottom left (100, 350).
// With a single axis it becomes two separate lines, on the two edges parallel to that axis.
TEST(Frame, FrameLinesByAxisBits) {
    const LineCase cases[] = {
        {"both", kXLines | kYLines, {{100, 500, 500, 100, 100, 350, 350, 50, 50, 350}}},
        {"x only: bottom, top", kXLines, {{100, 500, 350, 350}, {100, 500, 50, 50}}},
        {"y only: left, right", kYLines, {{100, 100, 350, 50}, {500, 500, 350, 50}}},
        {"none", 0, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, c.options);
        RecordingDevice dev;
        drawFrame(s, dev);
        const auto lines = dev.of(DrawOp::Polyline);
        // Must stop the test on a mismatch, because the loop below indexes the expected lines by
        // the drawn ones.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (size_t i = 0; i < lines.size(); ++i) {
            // Half the numbers are x values, so this is the number of points.
            const size_t n = c.lines[i].size() / 2;
            // Joins the recorded x and y values into the layout of the expected list, so one
            // comparison covers both.
            std::vector<double> xy(lines[i]->x);
            xy.insert(xy.end(), lines[i]->y.begin(), lines[i]->y.end());
            EXPECT_EQ(lines[i]->x.size(), n);
            EXPECT_EQ(xy, c.lines[i]);
            EXPECT_EQ(lines[i]->style.lineColor, 0xFF0000FFu);
        }
    }
}

// The order of the segments matters here: the minor ticks come first, and each value gives a
// segment at the bottom edge followed by one at the top. Segments 0 to 39 are therefore the 20
// minor ticks, and 40 and 41 the major one.
TEST(Frame, LinearXTicksAtBothEdges) {
    // x 0..10 over 400 pixels: W = 0 + 6 (empty label), tick step 10/40,
    // label step 36/40. Decade 10 holds 0: major step 10, 10 > 20 x 0.25
    // gives minor step 0.5; labels: tenths of 10 (1) fit below 10 - 6/40.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXTicks | kXLabels | orv::kOptionMargin);
    RecordingDevice dev;
    drawFrame(s, dev);
    const std::vector<Segment> g = segments(dev);
    ASSERT_EQ(g.size(), 42u);  // 20 minor (0 .. 9.5) and 1 major (0), bottom and top
    // Minor at 0.5: x 120, length 2 into the plot from each edge.
    EXPECT_EQ(g[2].x0, 120);
    // Ticks point into the plot: upwards from the bottom edge (350 to 348), downwards from the top
    // edge (50 to 52).
    EXPECT_EQ(g[2].y0, 350);
    EXPECT_EQ(g[2].y1, 348);
    EXPECT_EQ(g[3].y0, 50);
    EXPECT_EQ(g[3].y1, 52);
    // The major at 0 is 4 long.
    EXPECT_EQ(g[40].x0, 100);
    // The major tick at 0 repeats the position of the first minor one and is 4 long instead of 2.
    EXPECT_EQ(g[40].y1, 346);
    EXPECT_EQ(g[41].y1, 54);
    const std::vector<std::string> want = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
    EXPECT_EQ(dev.texts(), want);
    const DrawCall* nine = textCall(dev, "9");
    ASSERT_NE(nine, nullptr);
    // 100 + 9 x 40 = 460. The text hangs 0.15 of a line height below the bottom edge.
    EXPECT_EQ(nine->a[0], 460);
    EXPECT_DOUBLE_EQ(nine->a[1], 350 + 0.15 * 12);
    EXPECT_EQ(nine->align, 4u);
}

// The axis label stands at the right end of the tick labels' row, so the numbers must stop early
// to leave it room. The limit is 10 - 1.2 = 8.8, which keeps 8 and drops 9.
TEST(Frame, XLabelKeepsItsRoomAndUsesTheLabelFont) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXTicks | kXLabels | orv::kOptionMargin);
    // "Seconds" takes 7 x 6 + 6 = 48 pixels: labels stop below 10 - 48/40.
    setLabels(s, "Seconds", "", "");
    // Two fonts that differ in name, so that the recorded font selections show which one was used
    // for which text.
    orv::FontStyle tick{}, label{};
    std::strcpy(tick.fontName, "Tick");
    std::strcpy(label.fontName, "Label");
    label.fontFlags = tick.fontFlags = orv::kFontNoColor;
    RecordingDevice dev;
    drawFrame(s, dev, nullptr, &tick, &label);
    const std::vector<std::string> texts = dev.texts();
    ASSERT_EQ(texts.size(), 10u);  // 0 .. 8, then the label
    EXPECT_EQ(texts[8], "8");
    EXPECT_EQ(texts[9], "Seconds");
    const DrawCall* time = textCall(dev, "Seconds");
    EXPECT_EQ(time->a[0], 500);
    EXPECT_DOUBLE_EQ(time->a[1], 350 + 0.15 * 12);
    EXPECT_EQ(time->align, 6u);
    // Each text comes right after the selection of its font.
    for (size_t i = 1; i < dev.calls.size(); ++i) {
        if (dev.calls[i].op != DrawOp::Text) continue;
        ASSERT_EQ(dev.calls[i - 1].op, DrawOp::Font);
        EXPECT_EQ(dev.calls[i - 1].text, dev.calls[i].text == "Seconds" ? "Label" : "Tick");
    }
}

// When the range is too narrow to be divided into steps, neither ticks nor numbers appear on x,
// and the axis label is left out as well, whether it is centred or not.
TEST(Frame, DegenerateXRangeDrawsNothingOnX) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXTicks | kXLabels | orv::kOptionMargin);
    // 5e-9 wide: the factor exceeds 1e9, so the stored limits are shown.
    s.limitMin[orv::kAxisX] = 5, s.limitMax[orv::kAxisX] = 5 + 5e-9;
    // 400 / 5e-9 = 8e10 pixels per unit, well past the limit of 1e9. The offset still puts the
    // value 5 at the left edge, 100.
    s.xFactor = 400 / 5e-9;
    s.xOffset = 100 - s.xFactor * 5;
    setLabels(s, "X", "", "");
    // A height of 0 puts the axis label at the end of the row, a positive one centres it below the
    // numbers; both ways must stay empty.
    for (double centred : {0.0, 2.0}) {
        s.centeredLabelHeight = centred;
        RecordingDevice dev;
        drawFrame(s, dev);
        EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
        EXPECT_EQ(dev.count(DrawOp::Text), 0u);
    }
}

TEST(Frame, ZeroLabelAndYFormat) {
    // x -0.5..9.5: the labels start at ceil(-0.5) = -0, written "0", never "-0".
    orv::ScaleRecord s = makeScale(-0.5, 9.5, 0, 1, kXTicks | kXLabels | orv::kOptionMargin);
    RecordingDevice dev;
    drawFrame(s, dev);
    ASSERT_FALSE(dev.texts().empty());
    EXPECT_EQ(dev.texts()[0], "0");

    // y 0..1: step 10/300 and 24/300 give labels 0, 0.1, .. 0.9 at the left.
    orv::ScaleRecord t = makeScale(0, 1, 0, 1, kYTicks | kYLabels | orv::kOptionMargin);
    // The number beside each format is its length in characters: "%5.1f" has 5. A null format with
    // length 0 leaves the axis to the compact form. Only the middle entry, for y, is set.
    const orv::TickFormat formats[3] = {{nullptr, 0}, {"%5.1f", 5}, {nullptr, 0}};
    RecordingDevice dev2;
    drawFrame(t, dev2, formats);
    const std::vector<std::string> texts = dev2.texts();
    ASSERT_EQ(texts.size(), 10u);
    // The format pads to five characters, and the spaces are part of the recorded text, so the
    // search for the label must include them.
    EXPECT_EQ(texts[0], "  0.0");
    EXPECT_EQ(texts[5], "  0.5");
    const DrawCall* half = textCall(dev2, "  0.5");
    EXPECT_EQ(half->a[0], 97);  // 100 - 0.5 x 6
    // 0.5 of a 300 pixel range is 150 above the bottom: 350 - 150 = 200.
    EXPECT_DOUBLE_EQ(half->a[1], 200);
    EXPECT_EQ(half->align, 2u);
    // Without a format: the compact form with one digit.
    RecordingDevice dev3;
    drawFrame(t, dev3);
    EXPECT_EQ(dev3.texts()[5], "0.5");
}

// Without a y2 axis the y ticks are repeated on the right edge. Once there is one, the left edge
// belongs to y and the right edge to y2.
TEST(Frame, Y2TicksOnOneSideEach) {
    // y 0..10: step 10/30 gives minor 0.5 (21 ticks with the major at 0),
    // every 15 pixels. y2 0..30: step 1 gives minor 2 (15 ticks) and
    // majors 0, 10, 20, every 20 pixels.
    for (bool withY2 : {false, true}) {
        SCOPED_TRACE(withY2 ? "with y2" : "without y2");
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYTicks);
        if (withY2) addY2(s, 0, 30);
        // Set before drawing to show that the ticks do not depend on it and that the drawing code
        // puts it back, as checked at the end of the loop.
        s.limitsOnY2 = 1;
        RecordingDevice dev;
        drawFrame(s, dev);
        const std::vector<double> left = ticksAt(dev, 100), right = ticksAt(dev, 500);
        ASSERT_EQ(left.size(), 21u);
        // 0.5 is 15 pixels at 30 pixels per unit, so the distance from the bottom must be a
        // multiple of 15.
        for (double y : left) EXPECT_EQ(std::fmod(350 - y, 15), 0) << y;
        if (!withY2) {
            EXPECT_EQ(right, left);
        } else {
            // 15 minor ticks (0, 2, .. 28) and 3 major ones (0, 10, 20). At 10 pixels per unit, a
            // minor step of 2 is 20 pixels.
            ASSERT_EQ(right.size(), 18u);
            for (double y : right) EXPECT_EQ(std::fmod(350 - y, 20), 0) << y;
            EXPECT_EQ(std::count(right.begin(), right.end(), 250.0), 2);  // minor and major at 10
        }
        // Drawing the right side must leave the record on the axis it was on before, or later
        // drawing would use the wrong mapping.
        EXPECT_EQ(s.limitsOnY2, 1);
        EXPECT_EQ(s.currentY2, 0);
    }
}

TEST(Frame, Y2LabelsAtTheRight) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 1, kYTicks | kYLabels | orv::kOptionMargin);
    addY2(s, 0, 30);
    setLabels(s, "", "", "Speed");
    RecordingDevice dev;
    // The y2 label stands at the top right, above the numbers, which is why the room of 18 pixels
    // is kept free there: 18 / 10 = 1.8 below 30 rules out labels above 28.2.
    drawFrame(s, dev);
    // y2 labels 0, 10, 20 (below 30 - 18/10) at 500 + 3, aligned left.
    const DrawCall* ten = textCall(dev, "10");
    ASSERT_NE(ten, nullptr);
    EXPECT_EQ(ten->a[0], 503);
    EXPECT_DOUBLE_EQ(ten->a[1], 250);
    EXPECT_EQ(ten->align, 1u);
    // The axis label is at the same distance from the edge as the numbers, 0.5 x 6 = 3, but at the
    // top of the plot.
    const DrawCall* label = textCall(dev, "Speed");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->a[0], 503);
    EXPECT_EQ(label->a[1], 50);
    EXPECT_EQ(label->align, 5u);
}

// A level is 20 times the decimal logarithm of the magnitude times the label factor. A factor of
// 10 therefore raises the range by 20 dB, from -40.9 .. 40.8 to -20.9 .. 60.8.
TEST(Frame, DecibelAxis) {
    // 0.009 .. 110 is -40.9 .. 40.8 dB over 300 pixels (3.67 pixels per
    // dB): tick step 10/3.67, label step 24/3.67 = 6.5: majors every 10 dB,
    // minors every 5. Room h = label height 12 + 6, plus 12 for "[dB]" =
    // 30 pixels, that is 8.2 dB with the factor 20 (label absent) and
    // 16.3 dB with 40.
    struct Case {
        const char* label;
        // Multiplies the magnitude before the level is taken; it moves the numbers along the axis
        // but not the curve itself.
        double labelFactor;
        const char* last;   // last label below the limit
        double dbY;         // where "[dB]" stands
    };
    const Case cases[] = {
        {" ", 1, "30", 50},      // a single space counts as absent: below 40.8 - 8.2
        {"", 1, "30", 50},
        {"Gain", 1, "20", 68},   // below 40.8 - 16.3; "[dB]" 18 below the top
        {" ", 10, "50", 50},     // -20.9 .. 60.8 dB: g = 20
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYTicks | kYLabels | orv::kOptionMargin);
        makeLogY(s, 0.009, 110, orv::kScaleDbY);
        s.tickScaleY = c.labelFactor;
        setLabels(s, "", c.label, "");
        RecordingDevice dev;
        drawFrame(s, dev);
        std::vector<std::string> numbers;
        // The unit and the axis label are taken out, so that the front and back of the list are
        // the lowest and highest level.
        for (const std::string& t : dev.texts())
            if (t != "[dB]" && t != c.label) numbers.push_back(t);
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.back(), c.last);
        EXPECT_EQ(numbers.front(), c.labelFactor == 1 ? "-40" : "-20");
        // 0 dB stands at the magnitude 1 / labelFactor.
        const DrawCall* zero = textCall(dev, "0");
        ASSERT_NE(zero, nullptr);
        // With a factor of 10, level 0 belongs to the magnitude 0.1, because 0.1 x 10 = 1.
        EXPECT_NEAR(zero->a[1], s.yOffset + s.yFactor * std::log(1 / c.labelFactor), 1e-9);
        if (c.labelFactor != 1) {
            // A magnitude of 1 shows its own level, 20 dB.
            const DrawCall* twenty = textCall(dev, "20");
            ASSERT_NE(twenty, nullptr);
            // The logarithm of 1 is 0, so the magnitude 1 falls exactly on the offset.
            EXPECT_NEAR(twenty->a[1], s.yOffset, 1e-9);
        }
        const DrawCall* unit = textCall(dev, "[dB]");
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->a[0], 97);
        EXPECT_DOUBLE_EQ(unit->a[1], c.dbY);
        EXPECT_EQ(unit->align, 6u);
        // 17 minor ticks every 5 dB and 9 major ones every 10 dB.
        EXPECT_EQ(ticksAt(dev, 100).size(), 17u + 9u);
    }
}

// A top of 0 has no level, so the numbers and ticks are dropped, while the unit is still written.
TEST(Frame, DecibelAxisWithoutPositiveTopHasNoTicks) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYTicks | kYLabels | orv::kOptionMargin);
    // Replaces the flags instead of adding to them, so the y axis is marked as decibel and nothing
    // else is set.
    s.scaleFlags = orv::kScaleDbY;
    // A factor beyond 1e9 shows the stored limits, here -5 .. 0.
    s.yFactor = -2e9;
    s.limitMin[orv::kAxisY] = -5, s.limitMax[orv::kAxisY] = 0;
    RecordingDevice dev;
    drawFrame(s, dev);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
    EXPECT_EQ(dev.texts(), std::vector<std::string>{"[dB]"});
}

TEST(Frame, LogarithmicYLabelsTakeTheYFormat) {
    // 1 .. 1000: ratios exp(10/43.4) = 1.26 for ticks and exp(24/43.4) =
    // 1.74 for labels give list 6 (1, 2, 5) for both.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYTicks | kYLabels | orv::kOptionMargin);
    makeLogY(s, 1, 1000, orv::kScaleLogY);
    // The x format ends in "!" so that a mix-up of the axes would show in the y labels. The y
    // entry must be the one used.
    const orv::TickFormat formats[3] = {{"%g!", 3}, {"%.1f", 4}, {nullptr, 0}};
    RecordingDevice dev;
    drawFrame(s, dev, formats);
    const std::vector<std::string> texts = dev.texts();
    // Three decades with 1, 2 and 5 give nine labels. A tenth at the top limit, 1000, is allowed
    // but not required, so the comparison takes the first nine.
    ASSERT_GE(texts.size(), 9u);
    const std::vector<std::string> first(texts.begin(), texts.begin() + 9);
    const std::vector<std::string> want = {"1.0",  "2.0",   "5.0",   "10.0", "20.0",
                                           "50.0", "100.0", "200.0", "500.0"};
    EXPECT_EQ(first, want);
    const DrawCall* ten = textCall(dev, "10.0");
    EXPECT_NEAR(ten->a[1], 250, 1e-9);
    // Majors every decade (4 ticks at most), minors at 1, 2, 5 per decade.
    const std::vector<double> left = ticksAt(dev, 100);
    // The lower bound is 9 minor ticks plus 3 major ones; the upper bound adds one of each for the
    // tick at 1000.
    EXPECT_GE(left.size(), 9u + 3u);
    EXPECT_LE(left.size(), 10u + 4u);
}

// Each case draws the record twice, without and with explicit ticks, and compares the sides. This
// shows that the side not taken over keeps exactly the ticks it had, not merely some ticks.
TEST(Frame, ExplicitTicksOfOneYAxisLeaveTheOthersAutomaticTicks) {
    // y 0..10 and y2 0..30, linear and logarithmic: ticks elements of y
    // take the left side's automatic ticks and labels only, those of y2 the
    // right side's; a record that names neither (written before the axes
    // were told apart) takes both, as always.
    struct Case {
        const char* name;
        uint8_t axes;
        bool left, right;
    };
    const Case cases[] = {
        {"y", orv::kExplicitTicksY, false, true},
        {"y2", orv::kExplicitTicksY2, true, false},
        {"both", orv::kExplicitTicksY | orv::kExplicitTicksY2, false, false},
        {"unnamed", 0, false, false},
    };
    for (const bool log : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (log ? " log" : ""));
            // The y range starts at 1 instead of 0 so that the same limits also work on the
            // logarithmic axis.
            orv::ScaleRecord s = makeScale(0, 10, 1, 10, kYTicks | kYLabels | orv::kOptionMargin);
            addY2(s, 1, 30);
            if (log) {
                makeLogY(s, 1, 10, orv::kScaleLogY);
                s.scaleFlags |= orv::kScaleLogY2;
                s.y2Factor = -300 / std::log(30.0);
                // The offset is simply 350 because y2 starts at 1, whose logarithm is 0.
                s.y2Offset = 350;
            }
            // Without explicit ticks both sides have their own.
            RecordingDevice plain;
            drawFrame(s, plain);
            // Guards the comparison below: if both drawings had no ticks at all, equal lists would
            // prove nothing.
            ASSERT_GT(ticksAt(plain, 100).size(), 3u);
            ASSERT_GT(ticksAt(plain, 500).size(), 3u);
            // The option bit says that explicit ticks exist, the field says for which y axis. A
            // field of 0 with the bit set takes both sides.
            s.options |= kYExplicit;
            s.explicitYTicks = c.axes;
            RecordingDevice dev;
            drawFrame(s, dev);
            EXPECT_EQ(ticksAt(dev, 100), c.left ? ticksAt(plain, 100) : std::vector<double>{});
            EXPECT_EQ(ticksAt(dev, 500), c.right ? ticksAt(plain, 500) : std::vector<double>{});
            size_t leftLabels = 0, rightLabels = 0;
            for (const DrawCall* t : dev.of(DrawOp::Text)) {
                // Numbers on the left are recorded with alignment 2 and those on the right with 1,
                // so the alignment tells the sides apart.
                leftLabels += t->align == 2;
                rightLabels += t->align == 1;
            }
            EXPECT_EQ(leftLabels > 0, c.left);
            EXPECT_EQ(rightLabels > 0, c.right);
        }
    }
}

// The factor multiplies the values before they are labelled, so -1 turns 1 .. 1000 into negative
// numbers, for which there are no logarithmic steps. Ticks and numbers are both left out.
TEST(Frame, NegativeLabelFactorOnALogAxisDrawsNoLogTicks) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kYTicks | kYLabels | orv::kOptionMargin);
    makeLogY(s, 1, 1000, orv::kScaleLogY);
    s.tickScaleY = -1;
    RecordingDevice dev;
    drawFrame(s, dev);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
    EXPECT_EQ(dev.count(DrawOp::Text), 0u);
}

// Centred labels stand at the middle of their side, 300 for x and 200 for y, outside the row of
// numbers. The height moves the x label down and the width moves the y labels outwards. The label
// bits are set without the tick bits, and exactly three texts are expected, so no numbers appear.
TEST(Frame, CentredAxisLabels) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXLabels | kYLabels | orv::kOptionMargin);
    s.centeredLabelWidth = 3, s.centeredLabelHeight = 2;
    addY2(s, 0, 30);
    setLabels(s, "Time", "Amp", "Speed");
    RecordingDevice dev;
    drawFrame(s, dev);
    ASSERT_EQ(dev.count(DrawOp::Text), 3u);
    const DrawCall* x = textCall(dev, "Time");
    EXPECT_EQ(x->a[0], 300);
    // 1.65 lines of 12 give 19.8, so the x label stands at 369.8.
    EXPECT_DOUBLE_EQ(x->a[1], 350 + 1.65 * 12);
    EXPECT_EQ(x->align, 4u);
    const DrawCall* y = textCall(dev, "Amp");
    // 5.5 characters of 6 give 33, so y stands at 67 and y2, mirrored, at 533.
    EXPECT_EQ(y->a[0], 100 - 5.5 * 6);
    EXPECT_EQ(y->a[1], 200);
    EXPECT_EQ(y->align, 2u);
    const DrawCall* y2 = textCall(dev, "Speed");
    EXPECT_EQ(y2->a[0], 500 + 5.5 * 6);
    EXPECT_EQ(y2->align, 1u);
    // Without the margin bit no label at all.
    s.options &= ~orv::kOptionMargin;
    RecordingDevice dev2;
    drawFrame(s, dev2);
    EXPECT_EQ(dev2.count(DrawOp::Text), 0u);
}

// A polar plot shows the radius along the axis that reaches further and draws no tick lines, even
// with the tick bits set. The numbers start at the centre, so negative values do not appear.
TEST(Frame, PolarRadiusLabels) {
    // x -10..10 is wider than y -5..5: labels along x from 0, step 10/20
    // for ticks and 36/20 for labels: labels 0, 2, 4, 6, 8.
    orv::ScaleRecord s = makeScale(-10, 10, -5, 5, kXTicks | kXLabels | kYTicks | kYLabels |
                                                       orv::kOptionMargin);
    s.polar = 1;
    RecordingDevice dev;
    drawFrame(s, dev);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
    EXPECT_EQ(dev.texts(), (std::vector<std::string>{"0", "2", "4", "6", "8"}));
    // The centre is at 300 and a unit is 400 / 20 = 20 pixels, so 4 stands at 300 + 80.
    EXPECT_EQ(textCall(dev, "4")->a[0], 380);
    // Along y when y reaches further: labels left of the plot.
    orv::ScaleRecord t = makeScale(-5, 5, -10, 10, kXLabels | kYLabels | orv::kOptionMargin);
    t.polar = 1;
    RecordingDevice dev2;
    drawFrame(t, dev2);
    // Step 10/15 and 24/15: labels 0, 2, 4, 6, 8.
    EXPECT_EQ(dev2.texts(), (std::vector<std::string>{"0", "2", "4", "6", "8"}));
    EXPECT_EQ(textCall(dev2, "2")->align, 2u);
    // Here a unit is 300 / 20 = 15 pixels and the centre is at 200, so the label 2 is 30 above it.
    EXPECT_DOUBLE_EQ(textCall(dev2, "2")->a[1], 200 - 30);
}

// The text holds one label per line, and the lines are handed out to the major ticks in turn,
// starting again after the last. Seven ticks get a, b, c, a, b, c, a. A tick outside the range
// uses up its line without showing it, which leaves c for 4 and a for 5.
TEST(Frame, ExplicitTicksShareTheirLabels) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, kXTicks | kXExplicit | orv::kOptionMargin);
    const double majors[] = {1, 2, 3, -1, 0, 4, 5};
    const double minors[] = {0.5, 10, 1.5};
    const char* text = "a\nb\nc";
    RecordingDevice dev;
    double scratch[16];
    orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, 0, 7, majors, 3, minors,
                           std::strlen(text), text, scratch, 16, &dev.ops, dev.context());
    // -1 and 0 lie outside (0 is a limit) but take their lines.
    EXPECT_EQ(dev.texts(), (std::vector<std::string>{"a", "b", "c", "c", "a"}));
    const std::vector<Segment> g = segments(dev);
    // Two minor ticks remain, since 10 is a limit, and five major ones. Each is drawn at the
    // bottom and the top, 14 segments in all.
    ASSERT_EQ(g.size(), 2u * (2 + 5));
    EXPECT_EQ(g[0].x0, 120);
    EXPECT_EQ(g[0].y1, 348);  // minor: 2 long
    // The minor ticks take segments 0 to 3, so 4 is the first major one, at 1: 100 + 40 = 140.
    EXPECT_EQ(g[4].x0, 140);
    EXPECT_EQ(g[4].y1, 346);  // major: 4 long
    const DrawCall* a = textCall(dev, "a");
    EXPECT_DOUBLE_EQ(a->a[1], 351.8);
    EXPECT_EQ(a->align, 4u);
}

// Explicit labels are dropped one by one when they would run into the axis label, while the axis
// label itself is written last.
TEST(Frame, ExplicitLabelsKeepClearOfTheAxisLabel) {
    // x: "Time" takes 24 + 6 + 6 = 36: labels only left of 500 - 72.
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, orv::kOptionMargin);
    setLabels(s, "Time", "Amp", "");
    const double xs[] = {8, 8.5};  // 420 and 440
    RecordingDevice dev;
    orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, 0, 2, xs, 0, nullptr, 3, "p\nq",
                           nullptr, 0, &dev.ops, dev.context());
    // The limit is 428: "p" at 420 stays and "q" at 440 goes.
    EXPECT_EQ(dev.texts(), (std::vector<std::string>{"p", "Time"}));
    EXPECT_EQ(textCall(dev, "Time")->align, 6u);

    // y: "Amp" takes 12 + 6: labels at least 18 + 6 below the top (50).
    struct Case {
        unsigned variant;
        double top, bottom;
    };
    // The same layout is tried with y growing downwards and upwards. The distance must be taken
    // from the top edge in the direction of the plot, not by comparing raw pixel values.
    for (const Case c : {Case{0, 50, 350}, Case{test_support::kYAxisUp, 350, 50}}) {
        orv::ScaleRecord t = makeScale(0, 10, 0, 10, orv::kOptionMargin);
        t.plotRect[2] = c.top, t.plotRect[3] = c.bottom;
        // The factor takes its sign from the edges: (50 - 350) / 10 = -30 for the first case, +30
        // for the second. The value 9.5 is 15 pixels from the top either way.
        t.yFactor = (c.top - c.bottom) / 10, t.yOffset = c.bottom;
        setLabels(t, "", "Amp", "");
        const double ys[] = {9.5, 9};  // 15 and 30 from the top
        RecordingDevice d(c.variant);
        orv::drawExplicitTicks(t, frameStyle(), nullptr, nullptr, 1, 2, ys, 0, nullptr, 3, "p\nq",
                               nullptr, 0, &d.ops, d.context());
        // 15 is less than the required 24, so "p" is dropped; 30 is enough for "q".
        EXPECT_EQ(d.texts(), (std::vector<std::string>{"q", "Amp"}));
        EXPECT_EQ(textCall(d, "q")->a[0], 97);
        EXPECT_EQ(textCall(d, "Amp")->a[1], c.top);
    }
}

// Axis 1 follows the mapping in force: when the record is set to y2, the ticks, the number and the
// axis label go to the right side, as if axis 2 had been asked for. Axis 2 goes there whatever the
// mapping is.
TEST(Frame, ExplicitTicksOnTheY2Axis) {
    struct Case {
        const char* name;
        int64_t axis;
        uint8_t mapping;
        double x;       // side of the ticks
        const char* label;
    };
    const Case cases[] = {
        {"y", 1, 0, 100, "Amp"},
        {"y2", 2, 0, 500, "Speed"},
        {"y while mapping on y2", 1, 1, 500, "Speed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, orv::kOptionMargin);
        addY2(s, 0, 30);
        setLabels(s, "", "Amp", "Speed");
        s.currentY2 = c.mapping;
        // y has 30 pixels per unit, 350 - 6 x 30 = 170, and y2 has 10, 350 - 6 x 10 = 290, so the
        // position shows which mapping was used.
        const double ys[] = {6};  // y: pixel 170; y2: pixel 290
        RecordingDevice dev;
        orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, c.axis, 1, ys, 0, nullptr, 1,
                               "m", nullptr, 0, &dev.ops, dev.context());
        const std::vector<Segment> g = segments(dev);
        // A single segment: with a y2 axis present, a tick is not repeated on the opposite edge.
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g[0].x0, c.x);
        EXPECT_DOUBLE_EQ(g[0].y0, c.x == 100 ? 170 : 290);
        EXPECT_EQ(dev.texts(), (std::vector<std::string>{"m", c.label}));
        // Drawing on y2 may switch the record over for a while, but it must end in the state it
        // began in.
        EXPECT_EQ(s.currentY2, c.mapping);
        EXPECT_EQ(s.limitsOnY2, 0);
    }
}

// The unit is written even when there are no explicit ticks and no text at all. A label of a
// single space counts as absent for the placing of the unit.
TEST(Frame, ExplicitDecibelUnit) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, orv::kOptionMargin);
    makeLogY(s, 0.01, 100, orv::kScaleDbY);
    for (const char* label : {"Gain", " "}) {
        for (double centred : {0.0, 3.0}) {
            s.centeredLabelWidth = centred;
            setLabels(s, "", label, "");
            RecordingDevice dev;
            orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, 1, 0, nullptr, 0, nullptr, 0,
                                   nullptr, nullptr, 0, &dev.ops, dev.context());
            const DrawCall* unit = textCall(dev, "[dB]");
            ASSERT_NE(unit, nullptr);
            // 12 + 6 below the top under a present label, centred or not.
            EXPECT_DOUBLE_EQ(unit->a[1], label[0] == ' ' ? 50 : 68);
            EXPECT_EQ(unit->align, 6u);
            // A centred label is not written by this call, yet the unit keeps below the room for
            // it. When not centred, the single space is still sent as a text.
            EXPECT_EQ(textCall(dev, label) != nullptr, centred == 0);
        }
    }
}

// The margin bit governs the texts, not the ticks: the two lines are the tick at the bottom and
// the top. This must hold too when the device cannot measure text.
TEST(Frame, ExplicitLabelsNeedMarginAndText) {
    const double xs[] = {5};
    for (unsigned variant : {0u, unsigned(test_support::kNoMeasure)}) {
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0);  // no margin bit
        setLabels(s, "Time", "", "");
        RecordingDevice dev(variant);
        orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, 0, 1, xs, 0, nullptr, 1, "m",
                               nullptr, 0, &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Text), 0u);
        EXPECT_EQ(dev.count(DrawOp::Polyline), 2u);
    }
}

// The first three calls have no recorder behind them; they need only return, with an empty device
// table, a null one and no working space. The three-dimensional record is then drawn on a
// recording device, where not even a font selection may appear.
TEST(Frame, EmptyDeviceAndThreeDimensionsDrawNothing) {
    orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0x3ff | orv::kOptionMargin);
    setLabels(s, "X", "Y", "");
    const double xs[] = {5};
    orv::drawSubplotFrame(s, frameStyle(), nullptr, nullptr, nullptr, nullptr, 0,
                          &orv::kEmptyDeviceOps, 0);
    orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, 0, 1, xs, 1, xs, 1, "m", nullptr, 0,
                           &orv::kEmptyDeviceOps, 0);
    orv::drawSubplotFrame(s, frameStyle(), nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0);
    s.is3D = 1;
    RecordingDevice dev;
    drawFrame(s, dev);
    orv::drawExplicitTicks(s, frameStyle(), nullptr, nullptr, 0, 1, xs, 1, xs, 1, "m", nullptr, 0,
                           &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

TEST(Frame, DevicesWithoutMeasureOrFontStillLabel) {
    for (unsigned variant : {unsigned(test_support::kNoMeasure), unsigned(test_support::kNoFont), unsigned(test_support::kYAxisUp)}) {
        orv::ScaleRecord s = makeScale(0, 10, 0, 10, 0x3ff | orv::kOptionMargin);
        // The explicit bits are part of 0x3ff and would hold back the automatic ticks that this
        // test counts.
        s.options &= ~int64_t(kXExplicit | kYExplicit);
        setLabels(s, "X", "Y", "");
        RecordingDevice dev(variant);
        drawFrame(s, dev);
        // More than the two axis labels and more than the frame alone, so numbers and ticks must
        // have been drawn.
        EXPECT_GT(dev.count(DrawOp::Text), 2u);
        EXPECT_GT(dev.count(DrawOp::Polyline), 20u);
    }
}

// The automatic labels of one axis: each reads the value at its own pixel
// (to a thousandth of the label step, as far as the pixel keeps it; to a
// millionth of the value on a logarithmic axis) and differs from its neighbours; every tick value that
// GNU Octave 7.3 labels on such a range and that lies on the drawn label
// step is among them.
enum class Side { X, Y, Y2 };

// A value range for one axis, tried in turn on x, y and y2. An empty list of Octave values skips
// that comparison and leaves the checks on the labels themselves.
struct AxisRange {
    const char* name;
    double lo, hi;
    bool log;
    std::vector<double> octave;  // Octave's tick values for the range
};

const AxisRange kAxisRanges[] = {
    {"1.01..1.1", 1.01, 1.1, false, {1, 1.02, 1.04, 1.06, 1.08, 1.1}},
    {"124457..126619", 124457, 126619, false,
     {124000, 124500, 125000, 125500, 126000, 126500, 127000}},
    {"-0.001..0.001", -0.001, 0.001, false, {-0.001, -0.0005, 0, 0.0005, 0.001}},
    {"0..2e-8: 1e-9 steps", 0, 2e-8, false, {0, 5e-9, 1e-8, 1.5e-8, 2e-8}},
    {"1..1+2e-8: 1e-9 steps at 1", 1, 1 + 2e-8, false,
     {1, 1.000000005, 1.00000001, 1.000000015, 1.00000002}},
    {"1e6..1e6+1e-3", 1e6, 1e6 + 1e-3, false,
     {1000000, 1000000.0002, 1000000.0004, 1000000.0006, 1000000.0008, 1000000.001}},
    {"-1e9-1..-1e9", -1e9 - 1, -1e9, false, {}},
    {"1.5e-7..1.6e-7", 1.5e-7, 1.6e-7, false, {}},
    {"log 1..1e6", 1, 1e6, true, {1, 10, 100, 1000, 10000, 100000, 1000000}},
    {"log 10..20", 10, 20, true, {10}},
    {"log 0.001..1000", 0.001, 1000, true, {0.001, 0.01, 0.1, 1, 10, 100, 1000}},
    {"log 1e6..1.5e6", 1e6, 1.5e6, true, {}},
};

// A number as written, together with what the axis mapping says about the place where it was
// written.
struct AxisLabel {
    std::string text;
    double value;  // the axis value at the label's pixel
};

// Collects the numbers of one axis by their alignment, 4 for x, 2 for y and 1 for y2, and turns
// each pixel back into a value. With y2 from 0 to 30 the factor is -10 and the offset 350, so
// pixel 250 gives (250 - 350) / -10 = 10. Axis labels at the ends use other alignments and stay
// out.
std::vector<AxisLabel> axisLabelsOf(const RecordingDevice& dev, const orv::ScaleRecord& s,
                                    Side side) {
    const uint64_t align = side == Side::X ? 4 : side == Side::Y ? 2 : 1;
    // The scale flag of the axis decides whether the value found is still a logarithm and has to
    // go through the exponential.
    const bool log = side == Side::X ? (s.scaleFlags & 0x1) != 0
                     : side == Side::Y ? (s.scaleFlags & 0x2) != 0
                                       : (s.scaleFlags & 0x80) != 0;
    std::vector<AxisLabel> out;
    for (const DrawCall* c : dev.of(DrawOp::Text)) {
        if (c->align != align) continue;
        double u;
        if (side == Side::X) u = (c->a[0] - s.xOffset) / s.xFactor;
        else if (side == Side::Y) u = (c->a[1] - s.yOffset) / s.yFactor;
        else u = (c->a[1] - s.y2Offset) / s.y2Factor;
        out.push_back({c->text, log ? std::exp(u) : u});
    }
    return out;
}

// For each side and range, the test compares what a label says with where it stands, so it catches
// labels with too few digits as well as labels at the wrong place. The axes not under test keep
// their simple ranges.
TEST(Frame, AutomaticLabelsReadTheirTickValuesOnEveryAxis) {
    for (const Side side : {Side::X, Side::Y, Side::Y2}) {
        for (const AxisRange& r : kAxisRanges) {
            SCOPED_TRACE(std::string(side == Side::X ? "x " : side == Side::Y ? "y " : "y2 ") +
                         r.name);
            orv::ScaleRecord s = makeScale(0, 10, 0, 10,
                                           kXTicks | kXLabels | kYTicks | kYLabels |
                                               orv::kOptionMargin);
            if (side == Side::X) {
                if (r.log) {
                    s.scaleFlags |= 0x1;
                    s.xFactor = 400 / std::log(r.hi / r.lo);
                    s.xOffset = 100 - s.xFactor * std::log(r.lo);
                } else {
                    s.xFactor = 400 / (r.hi - r.lo);
                    s.xOffset = 100 - s.xFactor * r.lo;
                }
                s.limitMin[orv::kAxisX] = r.lo, s.limitMax[orv::kAxisX] = r.hi;
            } else if (side == Side::Y) {
                if (r.log) {
                    makeLogY(s, r.lo, r.hi, 0x2);
                } else {
                    // Builds the record anew with the range on y and the same options, which also
                    // sets the factor and offset.
                    s = makeScale(0, 10, r.lo, r.hi, s.options);
                }
            } else {
                addY2(s, r.lo, r.hi);
                if (r.log) {
                    s.scaleFlags |= 0x80;
                    s.y2Factor = -300 / std::log(r.hi / r.lo);
                    s.y2Offset = 350 - s.y2Factor * std::log(r.lo);
                }
            }
            RecordingDevice dev;
            drawFrame(s, dev);
            const std::vector<AxisLabel> labels = axisLabelsOf(dev, s, side);
            // Two labels are needed, because the step is taken from neighbours and labels[1] is
            // read below.
            ASSERT_GE(labels.size(), 2u);
            for (size_t i = 0; i < labels.size(); ++i) {
                SCOPED_TRACE(labels[i].text);
                char* end = nullptr;
                const double read = std::strtod(labels[i].text.c_str(), &end);
                // The whole label must be a number; anything left over after it would be text that
                // a reader of the axis cannot take as a value.
                EXPECT_EQ(*end, '\0');
                // The gap to the label before, or for the first one the gap to the label after.
                const double step = std::fabs(labels[i == 0 ? 1 : i].value -
                                              labels[i == 0 ? 0 : i - 1].value);
                const double tolerance = r.log ? 1e-6 * labels[i].value : 1e-3 * step;
                EXPECT_NEAR(read, labels[i].value, tolerance);
                if (i > 0) {
                    EXPECT_NE(labels[i].text, labels[i - 1].text);
                }
            }
            // Side by side on x, labels keep a "0" width (6) apart, however
            // long they are.
            if (side == Side::X) {
                for (size_t i = 1; i < labels.size(); ++i) {
                    // A text of n characters is 6n wide and centred on its tick, so 3n reaches to
                    // each side. Two labels of four characters need 24 + 6 = 30 pixels between
                    // their centres.
                    const double halfWidths =
                        3.0 * double(labels[i].text.size() + labels[i - 1].text.size());
                    const double apart = std::fabs(labels[i].value - labels[i - 1].value) *
                                         std::fabs(s.xFactor);
                    if (!r.log) {
                        EXPECT_GE(apart, halfWidths + 6 - 1e-6)
                            << labels[i - 1].text << " and " << labels[i].text;
                    }
                }
            }
            // Octave's tick values on the drawn label step are labelled.
            const double first = labels.front().value, last = labels.back().value;
            // The gap between the first two labels. On a linear axis it is the label step; on a
            // logarithmic one the gaps vary, and it serves only to size the tolerances.
            const double step = labels[1].value - labels[0].value;
            for (const double v : r.octave) {
                if (v < first - 1e-9 * std::fabs(step) || v > last + 1e-9 * std::fabs(step))
                    continue;
                if (!r.log) {
                    // The number of steps from the first label. With labels at 0, 2, 4 a value of
                    // 5 gives 2.5 and is passed over, since a coarser or shifted step may rightly
                    // leave it out. Logarithmic axes have no such exception.
                    const double k = (v - first) / step;
                    if (std::fabs(k - std::round(k)) > 1e-6) continue;
                }
                bool found = false;
                // Compares the number as read from the text. The step in the tolerance keeps it
                // above zero when the value is 0.
                for (const AxisLabel& l : labels)
                    found = found || std::fabs(std::strtod(l.text.c_str(), nullptr) - v) <=
                                         1e-9 * std::fmax(std::fabs(v), std::fabs(step));
                EXPECT_TRUE(found) << "no label " << v;
            }
        }
    }
}

// Two plots as the y axis shows them: 1 + (1:10)/100 and
// 123456 + 1000 * sqrt(1:10), and a y2 axis with the first.
TEST(Frame, NeighbouringYLabelsDiffer) {
    struct Case {
        double lo, hi;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {1.01, 1.1, {"1.01", "1.02", "1.03", "1.04", "1.05", "1.06", "1.07", "1.08", "1.09"}},
        {123456 + 1000, 123456 + 1000 * std::sqrt(10.0),
         {"124600", "124800", "125000", "125200", "125400", "125600", "125800", "126000",
          "126200", "126400", "126600"}},
    };
    for (const Case& c : cases) {
        for (const bool y2 : {false, true}) {
            SCOPED_TRACE(c.texts[0] + (y2 ? " y2" : " y"));
            // For the y2 case the left axis gets a plain 0 to 1 range; its numbers differ in
            // alignment and do not enter the list.
            orv::ScaleRecord s = makeScale(0, 10, y2 ? 0 : c.lo, y2 ? 1 : c.hi,
                                           kYTicks | kYLabels | orv::kOptionMargin);
            if (y2) addY2(s, c.lo, c.hi);
            RecordingDevice dev;
            drawFrame(s, dev);
            std::vector<std::string> texts;
            for (const AxisLabel& l : axisLabelsOf(dev, s, y2 ? Side::Y2 : Side::Y))
                texts.push_back(l.text);
            EXPECT_EQ(texts, c.texts);
        }
    }
}

}  // namespace
