// Element styles, markers and arrow heads on the recording device. The
// expected corners are worked out by hand from the marker size s, h = s/2
// and t = s/3 around the point.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "render/markers.h"
#include "tests/support/recording_device.h"

namespace {

using orv::DrawStyle;
using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

// Alpha is the top byte and red the lowest, so kRed ends in FF while kBlue has its FF just below
// the alpha.
constexpr orv::Color kBlack = 0xFF000000u;
constexpr orv::Color kWhite = 0xFFFFFFFFu;
constexpr orv::Color kRed = 0xFF0000FFu;
constexpr orv::Color kGreen = 0xFF00FF00u;
constexpr orv::Color kBlue = 0xFFFF0000u;

// Line, edge and face colours all differ, so a check on one colour also tells which of the three
// was used. Sizes are in millionths of a unit: 6000000 is size 6. Size 0 asks for the default,
// which is 8 for markers and 6 for arrow heads.
DrawStyle markerStyle(char marker, int64_t size = 0) {
    DrawStyle s = orv::builtinDrawStyle();
    s.marker = marker;
    s.markerSize = size;
    s.markerEdgeColor = kRed;
    s.markerFaceColor = kGreen;
    s.lineColor = kBlue;
    return s;
}

// Compares corner by corner, so the order of the points counts as well as their places. The ASSERT
// leaves only this helper, not the calling test. The small tolerance takes up rounding from thirds
// and unit vectors. ys must be as long as xs, since only the length of x is checked.
void expectPoints(const DrawCall& c, const std::vector<double>& xs, const std::vector<double>& ys) {
    ASSERT_EQ(c.x.size(), xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        EXPECT_NEAR(c.x[i], xs[i], 1e-12) << "x " << i;
        EXPECT_NEAR(c.y[i], ys[i], 1e-12) << "y " << i;
    }
}

// The marker style every symbol is drawn with.
void expectMarkerStyle(const DrawCall& c, orv::Color fill) {
    // Stops here if the call carried no style, as the fields read below would then mean nothing.
    ASSERT_TRUE(c.hasStyle);
    EXPECT_EQ(c.style.lineStyle, '_');
    // Masked, so other flag bits may be set without failing the check.
    EXPECT_EQ(c.style.styleFlags & orv::kStyleFill, orv::kStyleFill);
    EXPECT_EQ(c.style.joinCap, 0x3);
    EXPECT_EQ(c.style.lineColor, kRed);
    EXPECT_EQ(c.style.fillColor, fill);
}

// Size 0 becomes 8, so h = 4 and the bars run from 10 - 4 = 6 to 10 + 4 = 14 and from 20 - 4 = 16
// to 20 + 4 = 24.
TEST(Markers, SizeZeroPlusIsTwoEightUnitSegments) {
    RecordingDevice dev;
    const double x = 10, y = 20;
    drawMarkers(&x, &y, 1, markerStyle('+'), &dev.ops, dev.context());
    const auto lines = dev.of(DrawOp::Polyline);
    // The line comes first, even for a single point, and the strokes of the marker follow. Callers
    // that look at markers therefore start at index 1.
    ASSERT_EQ(lines.size(), 3u);
    expectPoints(*lines[0], {10}, {20});  // the line itself
    // The line keeps the caller's own colour; the edge colour is used for the marker only.
    EXPECT_EQ(lines[0]->style.lineColor, kBlue);
    expectPoints(*lines[1], {6, 14}, {20, 20});
    expectPoints(*lines[2], {10, 10}, {16, 24});
    expectMarkerStyle(*lines[1], kGreen);
}

// Open symbols give one polyline per stroke, closed ones a single polyline that repeats its first
// corner. For '^' the apex is at 20 - h = 17 and the base at 20 + t = 22, because y grows
// downwards. The slanted strokes of '*' span t sideways and h up and down: x 8 to 12, y 23 to 17.
TEST(Markers, EachSymbolHasItsCorners) {
    // Size 6: h = 3, t = 2, around (10, 20), y downwards.
    struct Case {
        char marker;
        std::vector<std::vector<double>> xs, ys;  // one pair per polyline
    } cases[] = {
        {'+', {{7, 13}, {10, 10}}, {{20, 20}, {17, 23}}},
        {'x', {{7, 13}, {7, 13}}, {{17, 23}, {23, 17}}},
        {'*', {{8, 12}, {12, 8}, {7, 13}}, {{23, 17}, {23, 17}, {20, 20}}},
        {'[', {{7, 7, 13, 13, 7}}, {{17, 23, 23, 17, 17}}},
        {'d', {{13, 10, 7, 10, 13}}, {{20, 23, 20, 17, 20}}},
        {'^', {{10, 7, 13, 10}}, {{17, 22, 22, 17}}},
        {'v', {{10, 7, 13, 10}}, {{23, 18, 18, 23}}},
        {'<', {{7, 12, 12, 7}}, {{20, 17, 23, 20}}},
        {'>', {{13, 8, 8, 13}}, {{20, 17, 23, 20}}},
        {'q', {}, {}},  // not a symbol: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        RecordingDevice dev;
        const double x = 10, y = 20;
        drawMarkers(&x, &y, 1, markerStyle(c.marker, 6000000), &dev.ops, dev.context());
        const auto lines = dev.of(DrawOp::Polyline);
        // The extra one is the line itself, so for 'q' exactly that one polyline is expected.
        ASSERT_EQ(lines.size(), 1 + c.xs.size());
        for (size_t k = 0; k < c.xs.size(); ++k) {
            expectPoints(*lines[k + 1], c.xs[k], c.ys[k]);
            expectMarkerStyle(*lines[k + 1], kGreen);
        }
        // This device does offer ellipses, so the count shows that none of these symbols uses one.
        EXPECT_EQ(dev.count(DrawOp::Ellipse), 0u);
    }
}

TEST(Markers, CirclesDotsAndTheirReplacements) {
    const double x = 10, y = 20;
    {
        // 'o': one ellipse of radius h in the face colour, outlined in the edge colour.
        RecordingDevice dev;
        drawMarkers(&x, &y, 1, markerStyle('o', 6000000), &dev.ops, dev.context());
        const auto e = dev.of(DrawOp::Ellipse);
        ASSERT_EQ(e.size(), 1u);
        // The recorded arguments are the centre x and y, then the two radii.
        EXPECT_DOUBLE_EQ(e[0]->a[0], 10);
        EXPECT_DOUBLE_EQ(e[0]->a[1], 20);
        EXPECT_DOUBLE_EQ(e[0]->a[2], 3);
        EXPECT_DOUBLE_EQ(e[0]->a[3], 3);
        expectMarkerStyle(*e[0], kGreen);
    }
    {
        // '.': size 8 / 5, radius 0.8, filled with the edge colour.
        RecordingDevice dev;
        drawMarkers(&x, &y, 1, markerStyle('.'), &dev.ops, dev.context());
        const auto e = dev.of(DrawOp::Ellipse);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_DOUBLE_EQ(e[0]->a[2], 0.8);
        EXPECT_DOUBLE_EQ(e[0]->a[3], 0.8);
        expectMarkerStyle(*e[0], kRed);
        // The one polyline is the line through the point; the dot itself adds none.
        EXPECT_EQ(dev.count(DrawOp::Polyline), 1u);
    }
    {
        // Without an ellipse operation 'o' is a diamond (size 8: h = 4) ...
        RecordingDevice dev(test_support::kNoEllipse);
        // The diamond has the corner order of 'd', starting on the right: 10 + 4 = 14, then 20 + 4
        // = 24, and so on round to the start.
        drawMarkers(&x, &y, 1, markerStyle('o'), &dev.ops, dev.context());
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 2u);
        expectPoints(*lines[1], {14, 10, 6, 10, 14}, {20, 24, 20, 16, 20});
        expectMarkerStyle(*lines[1], kGreen);
    }
    {
        // ... and '.' a small diamond in the edge colour (h = 0.8).
        RecordingDevice dev(test_support::kNoEllipse);
        drawMarkers(&x, &y, 1, markerStyle('.'), &dev.ops, dev.context());
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 2u);
        expectPoints(*lines[1], {10.8, 10, 9.2, 10, 10.8}, {20, 20.8, 20, 19.2, 20});
        expectMarkerStyle(*lines[1], kRed);
    }
}

// The triangle must point the same way to the viewer whichever way the y axis of the device runs.
// With size 6 around y = 20, '^' has its apex at 17 and its base at 22 when y runs down, but at 23
// and 18 when y runs up.
TEST(Markers, UpTriangleStaysUpOnTheDevicesPage) {
    const double x = 10, y = 20;
    for (unsigned variant : {0u, unsigned(test_support::kYAxisUp)}) {
        const bool up = variant != 0;
        for (char marker : {'^', 'v'}) {
            RecordingDevice dev(variant);
            drawMarkers(&x, &y, 1, markerStyle(marker, 6000000), &dev.ops, dev.context());
            const auto lines = dev.of(DrawOp::Polyline);
            ASSERT_EQ(lines.size(), 2u);
            const DrawCall& t = *lines[1];
            // The apex is the first point; the base lies on the other two.
            const double apex = t.y[0], base = t.y[1];
            // With y upwards the larger value is the higher one on the page, otherwise the
            // smaller.
            const bool apexAbove = up ? apex > base : apex < base;
            EXPECT_EQ(apexAbove, marker == '^') << marker << " y-up " << up;
            EXPECT_DOUBLE_EQ(std::fabs(apex - y), 3);
            EXPECT_DOUBLE_EQ(std::fabs(base - y), 2);
        }
    }
}

// Such a device receives all points in one call with the marker still in the style, and no symbol
// is drawn on top of it. This holds even for 's', which has no corners listed in the tests above.
TEST(Markers, DeviceDrawingItsOwnMarkersGetsOnePolyline) {
    RecordingDevice dev(test_support::kOwnMarkers);
    const double xs[3] = {1, 2, 3}, ys[3] = {4, 5, 6};
    for (char marker : {'o', '+', '.', 's'}) {
        // The device is shared by all rounds, so earlier calls must go before the count is taken.
        dev.clear();
        drawMarkers(xs, ys, 3, markerStyle(marker), &dev.ops, dev.context());
        ASSERT_EQ(dev.calls.size(), 1u) << marker;
        EXPECT_EQ(dev.calls[0].op, DrawOp::Polyline);
        expectPoints(dev.calls[0], {1, 2, 3}, {4, 5, 6});
        EXPECT_EQ(dev.calls[0].style.marker, marker);
    }
}

// One bad coordinate is enough to drop a marker: the second point fails in x, the third in y, and
// only (1, 4) gets its circle.
TEST(Markers, PointsThatAreNotFiniteGetNoMarker) {
    RecordingDevice dev;
    const double xs[3] = {1, NAN, 3}, ys[3] = {4, 5, INFINITY};
    const double xs2[2] = {1, 2}, ys2[2] = {4, 5};
    drawMarkers(xs, ys, 3, markerStyle('o'), &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Ellipse), 1u);
    dev.clear();
    drawMarkers(xs2, ys2, 2, markerStyle(0), &dev.ops, dev.context());
    EXPECT_EQ(dev.calls.size(), 1u);  // no marker: the line alone
    dev.clear();
    // With no points, not even the line is sent to the device.
    drawMarkers(xs2, ys2, 0, markerStyle('o'), &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

// The corners lie 2s back from the tip along the direction u and s to either side along v. In the
// second case the tip (3, 4) less 4 * (0.6, 0.8) gives (0.6, 0.8); adding and taking away 2 *
// (-0.8, 0.6) gives (-1, 2) and (2.2, -0.4).
TEST(Markers, ArrowHeadCorners) {
    struct Case {
        double xTip, yTip, xFrom, yFrom;
        int64_t size;
        double p1x, p1y, p2x, p2y;
    } cases[] = {
        // s = 6: two back along u = (1, 0), one aside along v = (0, 1).
        {10, 0, 0, 0, 0, -2, 6, -2, -6},
        // s = 2, u = (0.6, 0.8), v = (-0.8, 0.6).
        {3, 4, 0, 0, 2000000, -1, 2, 2.2, -0.4},
        // Pointing left, s = 1: u = (-1, 0), v = (0, -1).
        {0, 5, 7, 5, 1000000, 2, 4, 2, 6},
    };
    for (const Case& c : cases) {
        for (bool open : {false, true}) {
            SCOPED_TRACE(open ? "open" : "filled");
            RecordingDevice dev;
            // The marker and the dotted line are set on purpose: the head must come out solid and
            // without a marker, as checked below.
            DrawStyle s = markerStyle('o', c.size);
            s.lineStyle = ':';
            // Each variant starts from the opposite fill flag. The open head has fill set and must
            // lose it, the filled one has it clear and must gain it.
            s.styleFlags = open ? (orv::kStyleNoFaceColor | orv::kStyleFill) : 0;
            drawArrowHead(c.xTip, c.yTip, c.xFrom, c.yFrom, s, &dev.ops, dev.context());
            const auto lines = dev.of(DrawOp::Polyline);
            ASSERT_EQ(lines.size(), 1u);
            ASSERT_EQ(dev.calls.size(), 1u);
            const DrawCall& a = *lines[0];
            if (open) {
                expectPoints(a, {c.p1x, c.xTip, c.p2x}, {c.p1y, c.yTip, c.p2y});
                EXPECT_EQ(a.style.styleFlags & orv::kStyleFill, 0);
            } else {
                // The filled head returns to its first corner; the open one stops after three
                // points, leaving the back undrawn.
                expectPoints(a, {c.p1x, c.xTip, c.p2x, c.p1x}, {c.p1y, c.yTip, c.p2y, c.p1y});
                EXPECT_EQ(a.style.styleFlags & orv::kStyleFill, orv::kStyleFill);
                EXPECT_EQ(a.style.fillColor, kGreen);
            }
            EXPECT_EQ(a.style.lineStyle, '_');
            EXPECT_EQ(a.style.marker, 0);
            EXPECT_EQ(a.style.joinCap, 0x3);
            EXPECT_EQ(a.style.lineColor, kRed);
        }
    }
    // No direction between equal points: no head.
    RecordingDevice dev;
    drawArrowHead(1, 1, 1, 1, markerStyle(0), &dev.ops, dev.context());
    // A tip that is not a number gives no direction either.
    drawArrowHead(NAN, 1, 0, 0, markerStyle(0), &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

// A packed style as the plot commands store it (eight payload slots).
std::vector<double> packedStyle(double width, char lineStyle, uint8_t flags, orv::Color line,
                                orv::Color fill, double size, char marker, orv::Color edge,
                                orv::Color face) {
    std::vector<double> p(8, 0.0);
    // Puts n bytes, at most 8, at the start of a slot and zeroes the rest. The slot then holds raw
    // bytes, not a number, so it may only be copied and never used in arithmetic.
    auto putBytes = [&](int slot, const void* bytes, size_t n) {
        uint8_t b[8] = {};
        std::memcpy(b, bytes, n);
        std::memcpy(&p[size_t(slot)], b, 8);
    };
    p[0] = width;
    // Line style and flags share one slot, in its first and second byte.
    const uint8_t b1[2] = {uint8_t(lineStyle), flags};
    putBytes(1, b1, 2);
    putBytes(2, &line, 4);
    putBytes(3, &fill, 4);
    p[4] = size;
    putBytes(5, &marker, 1);
    putBytes(6, &edge, 4);
    putBytes(7, &face, 4);
    return p;
}

// Colours come from the record, from the base or from fixed defaults, depending on the flags, on
// lineOnly and on whether a base is given. The base has values of its own in each field, so a row
// shows where a result came from: size 7 or marker '*' can only be the base's.
TEST(Markers, ReadElementStyleTakesWhatTheFlagsAllow) {
    DrawStyle base = orv::builtinDrawStyle();
    base.lineColor = kBlue;
    base.fillColor = kGreen;
    base.markerEdgeColor = kGreen;
    base.markerFaceColor = kBlue;
    base.marker = '*';
    base.markerSize = 7;
    base.joinCap = 2;
    struct Case {
        const char* what;
        uint8_t flags;
        char marker;
        bool lineOnly;
        bool withBase;
        orv::Color line, fill, edge, face;
        char expectMarker;
        int64_t expectSize;
    } cases[] = {
        {"colours given", 0x04, 'o', false, false, kRed, kGreen, kBlue, kRed, 'o', 3000000},
        {"default colours ignore the stored ones", 0x01, 'o', false, false, kBlack, kBlack, kBlack,
         kWhite, 'o', 3000000},
        {"default colours keep the base's line", 0x01, 'o', false, true, kBlue, kGreen, kBlack,
         kWhite, 'o', 3000000},
        {"default colours without a marker keep the base's marker colours", 0x01, 0, false, true,
         kBlue, kGreen, kGreen, kBlue, 0, 3000000},
        {"line only: no marker, black edge, white face", 0x00, 'o', true, false, kRed, kGreen,
         kBlack, kWhite, 0, 0},
        {"line only with a base keeps its marker part", 0x00, 'o', true, true, kRed, kGreen, kGreen,
         kBlue, '*', 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> record = {99, 98};  // two words before the style
        const std::vector<double> style =
            packedStyle(2.5e6, '-', c.flags, kRed, kGreen, 3e6, c.marker, kBlue, kRed);
        record.insert(record.end(), style.begin(), style.end());
        DrawStyle out;
        // Filled with a pattern first, so that a field the function leaves unwritten shows up as a
        // wrong value.
        std::memset(&out, 0x5a, sizeof out);
        // The 2 skips the two leading words; the style is read from the third one on.
        orv::readElementStyle(record.data(), 2, c.lineOnly, c.withBase ? &base : nullptr, &out);
        EXPECT_EQ(out.lineWidth, 2500000);
        EXPECT_EQ(out.lineStyle, '-');
        EXPECT_EQ(out.styleFlags, c.flags);
        EXPECT_EQ(out.lineColor, c.line);
        EXPECT_EQ(out.fillColor, c.fill);
        EXPECT_EQ(out.marker, c.expectMarker);
        EXPECT_EQ(out.markerSize, c.expectSize);
        EXPECT_EQ(out.markerEdgeColor, c.edge);
        EXPECT_EQ(out.markerFaceColor, c.face);
        // The packed style has no slot for joinCap, so it comes from the base, or is 0 without
        // one.
        EXPECT_EQ(out.joinCap, c.withBase ? 2 : 0);
    }
    // A width that is not a number counts as the default width.
    const std::vector<double> bad = packedStyle(NAN, '_', 0, kRed, kRed, 1e300, 'o', kRed, kRed);
    DrawStyle out;
    orv::readElementStyle(bad.data(), 0, false, nullptr, &out);
    EXPECT_EQ(out.lineWidth, 0);
    // The size 1e300 is finite but far beyond what int64_t can hold, and it too falls back to 0.
    EXPECT_EQ(out.markerSize, 0);
}

TEST(Markers, DefaultFigureStyleJoinsAndCaps) {
    orv::FigureStyle s;
    orv::initDefaultFigureStyle(&s);
    EXPECT_EQ(s.winbg.joinCap, 1);
    EXPECT_EQ(s.plotbg.joinCap, 1);
    EXPECT_EQ(s.controlbg.joinCap, 1);
    EXPECT_EQ(s.scaleoverview.joinCap, 1);
    EXPECT_EQ(s.legend.joinCap, 3);
    for (const DrawStyle* d : {&s.draw, &s.grid, &s.xygrid, &s.frame, &s.hilight})
        EXPECT_EQ(d->joinCap, 0);
    // memcmp looks at every byte, padding included, so both objects have to be filled alike, not
    // just hold equal fields.
    EXPECT_EQ(std::memcmp(&s, &orv::builtinFigureStyle(), sizeof s), 0);
}

// Most of these calls have nothing to check afterwards; the test passes if they return without
// crashing.
TEST(Markers, EmptyDeviceAndNoDeviceDrawNothingAndDoNotFail) {
    const double xs[2] = {1, 2}, ys[2] = {3, 4};
    for (char marker : {'o', '.', '+', '^'}) {
        drawMarkers(xs, ys, 2, markerStyle(marker), &orv::kEmptyDeviceOps, 0);
        drawMarkers(xs, ys, 2, markerStyle(marker), nullptr, 0);
    }
    drawArrowHead(1, 2, 3, 4, markerStyle(0), &orv::kEmptyDeviceOps, 0);
    drawArrowHead(1, 2, 3, 4, markerStyle(0), nullptr, 0);
    // Without a target there is nowhere to write, and the call must simply return.
    orv::readElementStyle(nullptr, 0, false, nullptr, nullptr);
    DrawStyle out;
    // Without a record the target still gets a usable style, with a solid line.
    orv::readElementStyle(nullptr, 0, false, nullptr, &out);
    EXPECT_EQ(out.lineStyle, '_');
}

}  // namespace
