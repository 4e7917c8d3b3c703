// Scale limits, pixel factors and the plot rectangle.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "scale_fixture.h"

using namespace orv;
using figures_test::makeSubplot;
using figures_test::pixelX;
using figures_test::pixelY;
using figures_test::plotBox;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double dataX(const ScaleRecord& s, double px) {
    double x;
    pixelToData(s, px, 0, &x, nullptr);
    return x;
}

}  // namespace

TEST(ScaleTest, SinglePointShowsOneUnitEachSide) {
    struct Case {
        double x0, x1;
    };
    const Case rects[] = {{0, 1000}, {100, 600}};
    for (const Case& c : rects) {
        SubplotRecord r = makeSubplot(c.x0, c.x1, 0, 400);
        const double x = 5, y = 7;
        extendLimitsFromData(r.scale, &x, &y, nullptr, 1);
        const double w = c.x1 - c.x0;
        EXPECT_NEAR(pixelX(r.scale, 4), c.x0 + 0.02 * w, 1e-9);
        EXPECT_NEAR(pixelX(r.scale, 6), c.x0 + 0.98 * w, 1e-9);
        // y runs up the screen: 8 at 2 % from the top, 6 at 98 %.
        EXPECT_NEAR(pixelY(r.scale, 8), 8, 1e-9);
        EXPECT_NEAR(pixelY(r.scale, 6), 392, 1e-9);
        EXPECT_EQ(r.scale.hasScale, 1);
        EXPECT_EQ(r.scale.axisMode[kAxisX], 1);
        EXPECT_EQ(r.scale.axisMode[kAxisZ], 1);
        EXPECT_EQ(r.scale.limitMin[kAxisZ], 0);
        EXPECT_EQ(r.scale.limitMax[kAxisZ], 0);
    }
}

TEST(ScaleTest, TinyAndLogarithmicRanges) {
    struct Case {
        int64_t flags;
        double lo, hi;
        bool loose;
        double shownLo, shownHi;
    };
    const Case cases[] = {
        {0, 0, 1e-30, true, 0, 1e-6},
        // Exact: 1e3 pixels over 1e-24 is a factor too large to add 1 to,
        // which becomes 1e6 with offset 0.
        {0, 0, 1e-30, false, 0, 1e-3},
        {kScaleLogX, 0, 100, true, 1e-4, 100},
        {kScaleLogX, 0, 100, false, 1e-22, 100},
        {kScaleLogX2, 0, 100, true, 1e-4, 100},
        {kScaleLogX, 5, 5, false, 5, 5 * 1.000001},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot();
        ScaleRecord& s = r.scale;
        s.scaleFlags = c.flags;
        s.limitMin[0] = c.lo;
        s.limitMax[0] = c.hi;
        computeScaleFactors(s, c.loose, 0);
        const double tolerance = 1e-9 * c.shownHi;
        EXPECT_NEAR(dataX(s, 0), c.shownLo, tolerance * (c.flags ? c.shownLo / c.shownHi : 1))
            << c.flags << " " << c.hi << " " << c.loose;
        EXPECT_NEAR(dataX(s, 1000), c.shownHi, tolerance) << c.flags << " " << c.hi;
    }
}

TEST(ScaleTest, InvalidAndUnsetLimits) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    computeScaleFactors(s, true, 0.04);  // x unset: no scale
    EXPECT_EQ(s.hasScale, 0);
    EXPECT_EQ(s.xFactor, 1e-9);
    EXPECT_EQ(s.yFactor, 1e-9);
    EXPECT_EQ(s.y2Factor, 0);
    s.limitMin[0] = kNaN;
    s.limitMax[0] = 1;
    computeScaleFactors(s, true, 0.04);
    EXPECT_EQ(s.hasScale, 0);
    // Valid x with unset y shows -1 to 1 on y (and on y2).
    s.limitMin[0] = 0;
    computeScaleFactors(s, true, 0.04);
    EXPECT_EQ(s.hasScale, 1);
    EXPECT_NEAR(pixelY(s, 1), 20, 1e-9);
    EXPECT_NEAR(pixelY(s, -1), 980, 1e-9);
    s.currentY2 = 1;
    EXPECT_NEAR(pixelY(s, 1), 20, 1e-9);
}

TEST(ScaleTest, UpwardRectangleAndHugeFactor) {
    SubplotRecord r = makeSubplot(0, 1000, 1000, 0);
    plotBox(r.scale, 0, 10, 0, 10);
    EXPECT_NEAR(pixelY(r.scale, 10), 980, 1e-9);
    EXPECT_NEAR(pixelY(r.scale, 0), 20, 1e-9);
    // A factor too large to add 1 to gives 1e6 and offset 0.
    ScaleRecord& s = r.scale;
    s.limitMin[0] = 0;
    s.limitMax[0] = 1e-320;
    computeScaleFactors(s, false, 0);
    EXPECT_EQ(s.xFactor, 1e6);
    EXPECT_EQ(s.xOffset, 0);
}

TEST(ScaleTest, EqualAndPixelScales) {
    SubplotRecord r = makeSubplot(0, 1000, 0, 500);
    ScaleRecord& s = r.scale;
    setScaleFlags(s, 0, kScaleEqual);
    plotBox(s, 0, 10, 0, 2);
    EXPECT_NEAR(s.xFactor, 96, 1e-12);
    EXPECT_NEAR(s.yFactor, -96, 1e-12);
    EXPECT_NEAR(pixelY(s, 1), 250, 1e-9);  // centre kept
    EXPECT_NEAR(pixelX(s, 5), 500, 1e-9);

    SubplotRecord p = makeSubplot(0, 1000, 0, 500);
    setScaleFlags(p.scale, 0, kScalePixel);
    plotBox(p.scale, 0, 10, 0, 2);
    EXPECT_EQ(p.scale.xFactor, 1);
    EXPECT_EQ(p.scale.yFactor, -1);
    EXPECT_NEAR(pixelX(p.scale, 5), 500, 1e-9);
    EXPECT_NEAR(pixelY(p.scale, 1), 250, 1e-9);
    // Fixed axes are left alone.
    p.scale.axisMode[0] = 3;
    p.scale.xFactor = 7;
    setPixelScaleFactors(p.scale);
    equalizeScaleFactors(p.scale);
    EXPECT_EQ(p.scale.xFactor, 7);
}

TEST(ScaleTest, ScaleFlagsKeepTheUsersLogChoice) {
    struct Case {
        int64_t mask, flags, expect;
    };
    // After a first "linlin" the user chose log x; a redraw then runs the
    // command again with its mask and flags.
    const Case cases[] = {
        {0x1, 0x0, 0x1},    // "loglin" mask: the user's log-x stays
        {0x0, 0x0, 0x0},    // "linlin" (mask 0): the command's flags win
        {0x13, 0x10, 0x1},  // "logdb" mask: the user's choice of x log and y dB stays
        {0x12, 0x10, 0x0},  // "lindb" mask: y dB stays the user's (off), log x goes
        {0x1, 0x240, 0x241},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot();
        ScaleRecord& s = r.scale;
        plotBox(s, 1, 10, 1, 10);
        setScaleFlags(s, 0, 0);
        EXPECT_EQ(s.scaleFlagsSet, 1);
        s.scaleFlags |= kScaleLogX;  // from the menu
        const double factor = s.xFactor;
        setScaleFlags(s, c.mask, c.flags);
        EXPECT_EQ(s.scaleFlags, c.expect) << c.mask << " " << c.flags;
        EXPECT_EQ(s.userScaleFlagMask, c.mask);
        EXPECT_EQ(s.xFactor, factor);  // no refit
    }
    // Turning equal scales on while x is fixed equalises once and keeps the modes.
    SubplotRecord r = makeSubplot(0, 1000, 0, 500);
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 10, 0, 2);
    setScaleFlags(s, 0, 0);
    setXYLimits(s, 0, 10, 0, 2);
    setScaleFlags(s, 0, kScaleEqual);
    EXPECT_EQ(s.axisMode[0], 3);
    EXPECT_EQ(s.axisMode[1], 3);
    EXPECT_NEAR(s.yFactor, -100, 1e-12);
    EXPECT_NEAR(s.xFactor, 100, 1e-12);
}

TEST(ScaleTest, ExtendLimitsFromData) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.limitMin[1] = 0;
    s.limitMax[1] = 1;
    s.axisMode[1] = 2;  // y limited by a command
    const double x[6] = {1, 5, -3, 7, kNaN, 0.5};
    const double y[6] = {0.5, 2, 1, kNaN, 0.5, 0};
    extendLimitsFromData(s, x, y, nullptr, 6);
    EXPECT_EQ(s.limitMin[0], -3);
    EXPECT_EQ(s.limitMax[0], 1);
    EXPECT_EQ(s.axisMode[0], 1);
    EXPECT_EQ(s.limitMin[1], 0);
    EXPECT_EQ(s.limitMax[1], 1);
    EXPECT_EQ(s.axisMode[1], 2);

    // The other way round: x limited, y widened by points inside x.
    SubplotRecord q = makeSubplot();
    q.scale.limitMin[0] = 0;
    q.scale.limitMax[0] = 2;
    q.scale.axisMode[0] = 3;
    extendLimitsFromData(q.scale, x, y, nullptr, 6);
    EXPECT_EQ(q.scale.limitMin[1], 0);
    EXPECT_EQ(q.scale.limitMax[1], 0.5);
    EXPECT_EQ(q.scale.axisMode[0], 3);

    // Data addressed to y2; z values widen z.
    SubplotRecord t = makeSubplot();
    t.scale.limitsOnY2 = 1;
    const double z[2] = {-4, 9};
    extendLimitsFromData(t.scale, x, y, z, 2);
    EXPECT_EQ(t.scale.limitMin[3], 0.5);
    EXPECT_EQ(t.scale.limitMax[3], 2);
    EXPECT_EQ(t.scale.axisMode[3], 1);
    EXPECT_EQ(t.scale.axisMode[1], 0);
    EXPECT_EQ(t.scale.limitMin[2], -4);
    EXPECT_EQ(t.scale.limitMax[2], 9);
    // Without z values z widens to include 0.
    const double zz = 12;
    t.scale.limitMin[2] = 3;
    t.scale.limitMax[2] = zz;
    extendLimitsFromData(t.scale, x, nullptr, nullptr, 1);
    EXPECT_EQ(t.scale.limitMin[2], 0);
    EXPECT_EQ(t.scale.limitMax[2], 12);
}

// Automatic limits follow the finite values only: an infinite value is
// left out as NaN is, coordinate by coordinate, on every axis.
TEST(ScaleTest, ExtendLimitsLeavesOutNonFiniteValues) {
    struct Case {
        const char* name;
        std::vector<double> x, y, z;
        double limits[6];  // x, y, z min and max; kInf marks an unset pair
    };
    const double u = kInf;
    const Case cases[] = {
        {"one infinite y", {1, 2, 3}, {1, kInf, 3}, {}, {1, 3, 1, 3, 0, 0}},
        {"both signs and NaN",
         {1, 2, kNaN, 4, 5, kInf, 7, -kInf, 9},
         {1, kNaN, 3, 4, kInf, 6, 7, 8, -kInf},
         {},
         {1, 9, 1, 8, 0, 0}},
        {"infinite x", {-kInf, 2, kInf}, {5, 6, 7}, {}, {2, 2, 5, 7, 0, 0}},
        {"only infinite values", {kInf, -kInf}, {kInf, kInf}, {}, {u, u, u, u, 0, 0}},
        {"infinite z", {0, 1}, {0, 1}, {-kInf, 4}, {0, 1, 0, 1, 4, 4}},
        {"largest finite values", {-1.7976931348623157e308, 1.7976931348623157e308}, {0, kInf}, {},
         {-1.7976931348623157e308, 1.7976931348623157e308, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubplotRecord r = makeSubplot();
        ScaleRecord& s = r.scale;
        resetAutoLimits(s, true);
        extendLimitsFromData(s, c.x.data(), c.y.data(), c.z.empty() ? nullptr : c.z.data(),
                             int64_t(c.x.size()));
        for (int a = 0; a < 3; ++a) {
            SCOPED_TRACE(a);
            if (c.limits[2 * a] == kInf) {
                // Nothing finite: the limits stay unset (inverted).
                EXPECT_GT(s.limitMin[a], s.limitMax[a]);
                continue;
            }
            EXPECT_EQ(s.limitMin[a], c.limits[2 * a]);
            EXPECT_EQ(s.limitMax[a], c.limits[2 * a + 1]);
        }
        EXPECT_TRUE(std::isfinite(s.xFactor) && std::isfinite(s.xOffset));
        EXPECT_TRUE(std::isfinite(s.yFactor) && std::isfinite(s.yOffset));
    }
    // The finite points keep a usable mapping: 1..3 on 1000 pixels with the
    // 4 % margin puts 1 at 20 and 3 at 980.
    SubplotRecord r = makeSubplot();
    resetAutoLimits(r.scale, true);
    const double x[3] = {1, 2, 3}, y[3] = {1, kInf, 3};
    extendLimitsFromData(r.scale, x, y, nullptr, 3);
    EXPECT_NEAR(pixelX(r.scale, 1), 20, 1e-9);
    EXPECT_NEAR(pixelX(r.scale, 3), 980, 1e-9);
    EXPECT_NEAR(pixelY(r.scale, 3), 20, 1e-9);
    EXPECT_NEAR(pixelY(r.scale, 1), 980, 1e-9);
}

// The side insets move the edges of a plot rectangle that the margins made,
// never inside the margins, and back to them; the mapping follows.
TEST(ScaleTest, PlotSideInsets) {
    SubplotRecord r = makeSubplot(0, 1000, 0, 800);
    ScaleRecord& s = r.scale;
    s.options |= kOptionMargin;
    setSubplotMargins(s, 4, 1, 1.5, 1.5, 0, 0);
    plotBox(s, 0, 10, 0, 1);
    const double base[4] = {s.plotRect[0], s.plotRect[1], s.plotRect[2], s.plotRect[3]};
    ASSERT_EQ(base[0], 48);
    ASSERT_EQ(base[1], 988);
    const double xFactor = s.xFactor, xOffset = s.xOffset, yFactor = s.yFactor;

    struct Case {
        double left, right;  // insets asked for
        double plotLeft, plotRight;
    };
    const Case cases[] = {
        {0, 0, 48, 988},       // inside the margins: the margins' rectangle
        {30, 5, 48, 988},
        {100, 0, 100, 988},    // wider on the left
        {100, 60, 100, 940},   // and on the right
        {48, 12, 48, 988},     // back to the margins
        {kInf, NAN, 48, 988},  // not finite: the margins
        {600, 500, 48, 988},   // edges that would cross: nothing moves
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        SCOPED_TRACE(c.right);
        setPlotSideInsets(s, c.left, c.right);
        EXPECT_EQ(s.plotRect[0], c.plotLeft);
        EXPECT_EQ(s.plotRect[1], c.plotRight);
        EXPECT_EQ(s.plotRect[2], base[2]);
        EXPECT_EQ(s.plotRect[3], base[3]);
        EXPECT_EQ(s.rectStatus, 0);
        // The data still fill the new width with the 4 % margin.
        EXPECT_NEAR(pixelX(s, 0), c.plotLeft + 0.02 * (c.plotRight - c.plotLeft), 1e-9);
        EXPECT_NEAR(pixelX(s, 10), c.plotLeft + 0.98 * (c.plotRight - c.plotLeft), 1e-9);
        EXPECT_EQ(s.yFactor, yFactor);
    }
    // Back at the margins the mapping is the one the margins gave, bit for bit.
    EXPECT_EQ(s.xFactor, xFactor);
    EXPECT_EQ(s.xOffset, xOffset);

    // A zoomed (fixed) x axis keeps its visible range.
    s.limitMin[kAxisX] = 2;
    s.limitMax[kAxisX] = 4;
    s.axisMode[kAxisX] = kAxisByCommand;
    computeScaleFactors(s, false, 0);
    s.axisMode[kAxisX] = kAxisByUser;
    setPlotSideInsets(s, 200, 100);
    EXPECT_NEAR(pixelX(s, 2), 200, 1e-9);
    EXPECT_NEAR(pixelX(s, 4), 900, 1e-9);
    setPlotSideInsets(s, 0, 0);
    EXPECT_NEAR(pixelX(s, 2), 48, 1e-9);
    EXPECT_NEAR(pixelX(s, 4), 988, 1e-9);

    // Nothing without the margin option, after dropped margins, or for a
    // rectangle that these margins did not make.
    SubplotRecord q = makeSubplot(0, 1000, 0, 800);
    q.scale.options &= ~kOptionMargin;
    setSubplotMargins(q.scale, 4, 1, 1.5, 1.5, 0, 0);
    setPlotSideInsets(q.scale, 100, 100);
    EXPECT_EQ(q.scale.plotRect[0], 0);
    EXPECT_EQ(q.scale.plotRect[1], 1000);
    SubplotRecord t = makeSubplot(0, 500, 0, 20);
    t.scale.options |= kOptionMargin;
    setSubplotMargins(t.scale, 4, 1, 1.5, 1.5, 0, 0);
    ASSERT_EQ(t.scale.rectStatus, kRectMarginsDropped);
    setPlotSideInsets(t.scale, 100, 100);
    EXPECT_EQ(t.scale.plotRect[0], 0);
    s.plotRect[2] = 40;  // moved by hand
    setPlotSideInsets(s, 300, 0);
    EXPECT_EQ(s.plotRect[0], 48);
}

TEST(ScaleTest, SetAutoLimitsRefitsOnlyAxesWithNewLimits) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 1, 0, 1);
    s.zoomBoundsXSet = s.zoomBoundsYSet = 1;
    s.yFactor = -123;  // stands for a y mapping that must stay
    setAutoLimits(s, 0, 10, 5, 5, 1, 0);
    EXPECT_EQ(s.limitMax[0], 10);
    EXPECT_EQ(s.axisMode[0], 2);
    EXPECT_EQ(s.zoomBoundsXSet, 0);
    EXPECT_EQ(s.zoomBoundsYSet, 1);
    EXPECT_EQ(s.axisMode[1], 1);
    EXPECT_EQ(s.limitMax[1], 1);
    EXPECT_EQ(s.yFactor, -123);
    EXPECT_NEAR(pixelX(s, 10), 980, 1e-9);
    // A user-fixed axis does not take the command's limits.
    s.axisMode[0] = 3;
    setAutoLimits(s, 0, 50, 0, 4, 0, 0);
    EXPECT_EQ(s.limitMax[0], 10);
    EXPECT_EQ(s.limitMax[1], 4);
    EXPECT_EQ(s.axisMode[1], 2);
    EXPECT_EQ(s.zoomBoundsYSet, 0);
}

TEST(ScaleTest, ExplicitLimitsFixAxesAndUnlock) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 1, 0, 1);
    setXYLimits(s, 2, 4, 7, 7);  // empty y range: y untouched
    EXPECT_EQ(s.axisMode[0], 3);
    EXPECT_EQ(s.axisMode[1], 1);
    EXPECT_NEAR(pixelX(s, 2), 0, 1e-9);
    EXPECT_NEAR(pixelX(s, 4), 1000, 1e-9);
    s.limitsOnY2 = 1;
    setXYLimits(s, 1, 0, -1, 1);
    EXPECT_EQ(s.axisMode[3], 3);
    EXPECT_EQ(s.limitMin[3], -1);
    s.limitsOnY2 = 0;
    setXYZLimits(s, 1, 0, 3, 6, -2, 2);
    EXPECT_EQ(s.axisMode[1], 3);
    EXPECT_EQ(s.axisMode[2], 3);
    EXPECT_EQ(s.limitMax[2], 2);
    EXPECT_NEAR(pixelY(s, 6), 0, 1e-9);
    double v[6];
    getScaleLimits(s, &v[0], &v[1], &v[2], &v[3], &v[4], nullptr);
    const double expect[5] = {2, 4, 3, 6, -2};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v[i], expect[i]);

    s.axisMode[3] = 0x43;  // a drag in progress keeps its marking
    s.cameraFlags = 0;
    unlockScale(s);
    EXPECT_EQ(s.axisMode[0], 2);
    EXPECT_EQ(s.axisMode[1], 2);
    EXPECT_EQ(s.axisMode[2], 2);
    EXPECT_EQ(s.axisMode[3], 0x43);
    EXPECT_EQ(s.cameraFlags, 8);
}

TEST(ScaleTest, PlotRectangleFromMargins) {
    struct Case {
        double outer[4];
        bool hasY2;
        double centred;  // centred-label margins on
        int64_t status;
        double plot[4];
    };
    const Case cases[] = {
        {{0, 1000, 0, 800}, false, 0, 0, {48, 988, 30, 770}},
        {{0, 1000, 0, 800}, true, 0, 0, {48, 952, 30, 770}},
        // Upward rectangle: the heights change sign.
        {{0, 1000, 800, 0}, false, 0, 0, {48, 988, 770, 30}},
        // The title margin does not fit: the whole rectangle.
        {{0, 500, 0, 20}, false, 0, 1, {0, 500, 0, 20}},
        // Too narrow: empty plot rectangle.
        {{0, 40, 0, 300}, false, 0, 2, {48, 48, 30, 30}},
        // Too low: top and bottom cross.
        {{0, 400, 0, 50}, false, 0, 2, {48, 48, 30, 30}},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot();
        ScaleRecord& s = r.scale;
        s.hasY2 = c.hasY2;
        setSubplotMargins(s, 4, 1, 1.5, 1.5, 0, 0);
        plotBox(s, 0, 1, 0, 1);
        setSubplotRect(s, c.outer[0], c.outer[1], c.outer[2], c.outer[3]);
        EXPECT_EQ(s.rectStatus, c.status) << c.outer[1] << " " << c.outer[3];
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(s.plotRect[i], c.plot[i]) << i;
            EXPECT_EQ(s.outerRect[i], c.outer[i]);
        }
        if (c.status & 2) {
            EXPECT_EQ(s.xFactor, 0);
            EXPECT_EQ(s.yFactor, 0);
        }
    }
    // Centred labels add the label font's insets left and below.
    SubplotRecord r = makeSubplot(0, 1000, 0, 800);
    ScaleRecord& s = r.scale;
    setSubplotMargins(s, 4, 1, 1.5, 1.5, 0, 0);
    setSubplotFontMetrics(s, 10, 16, 12, 20, 24);
    s.marginsStale = 1;
    setCenteredLabelMargins(s, true);
    EXPECT_EQ(s.centeredLabelWidth, 4);
    EXPECT_EQ(s.centeredLabelHeight, 1.5);
    EXPECT_EQ(s.marginsStale, 0);
    EXPECT_EQ(s.plotRect[0], 4 * 10 + 4 * 12);
    EXPECT_EQ(s.plotRect[3], 800 - (16 * 1.5 + 20 * 1.5));
    EXPECT_EQ(s.plotRect[2], 24 * 1.5);
    setCenteredLabelMargins(s, false);
    EXPECT_EQ(s.centeredLabelWidth, 0);
    EXPECT_EQ(s.plotRect[0], 4 * 12);             // the wider of the two widths
    EXPECT_EQ(s.plotRect[1], 1000 - 10);          // right margin in tick characters
    EXPECT_EQ(s.plotRect[3], 800 - 20 * 1.5);     // the taller of the two heights
}

// A zoomed and panned subplot keeps its visible range while its window is
// resized, also through sizes where the margins leave no plot rectangle.
TEST(ScaleTest, ZoomedSubplotKeepsItsRangeThroughResizes) {
    struct Case {
        int64_t flags;
        double x0, x1, y0, y1;      // data
        double zx0, zx1, zy0, zy1;  // zoomed range
    };
    const Case cases[] = {
        {0, 0, 10, 0, 5, 2, 6, 1, 4},
        {kScaleLogX | kScaleLogY, 1, 1000, 1, 1e4, 10, 100, 3, 300},
        {kScaleEqual, 0, 10, 0, 5, 2, 6, 1, 4},
    };
    const double sizes[][4] = {
        {0, 600, 0, 400},  {0, 500, 0, 20}, {0, 40, 0, 300}, {10, 910, 5, 705},
        {0, 30, 0, 30},    {0, 30, 0, 30},  {0, 1000, 0, 800}, {0, 1000, 800, 0},
        {0, 300, 0, 200},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot(0, 1000, 0, 800);
        ScaleRecord& s = r.scale;
        setSubplotMargins(s, 4, 1, 1.5, 1.5, 0, 0);
        setScaleFlags(s, 0, c.flags);
        plotBox(s, c.x0, c.x1, c.y0, c.y1);
        zoomIn(s, pixelX(s, c.zx0), pixelX(s, c.zx1), pixelY(s, c.zy0), pixelY(s, c.zy1));
        double lx, hx, ly, hy;
        getVisibleXRange(s, &lx, &hx);
        getVisibleYRange(s, &ly, &hy);
        if (!(c.flags & kScaleEqual)) {
            EXPECT_NEAR(lx / c.zx0, 1, 1e-9);
            EXPECT_NEAR(hx / c.zx1, 1, 1e-9);
            EXPECT_NEAR(ly / c.zy0, 1, 1e-9);
            EXPECT_NEAR(hy / c.zy1, 1, 1e-9);
        }
        for (const auto& z : sizes) {
            setSubplotRect(s, z[0], z[1], z[2], z[3]);
            if (s.rectStatus & kRectEmpty) continue;
            double a, b, c2, d;
            getVisibleXRange(s, &a, &b);
            getVisibleYRange(s, &c2, &d);
            if (c.flags & kScaleEqual) {
                // Equal scales: the centre stays and both axes keep one scale.
                EXPECT_NEAR((a + b) / 2, (lx + hx) / 2, 1e-9) << z[1];
                EXPECT_NEAR((c2 + d) / 2, (ly + hy) / 2, 1e-9) << z[1];
                EXPECT_NEAR(std::fabs(s.xFactor), std::fabs(s.yFactor), 1e-9);
                continue;
            }
            EXPECT_NEAR(a / lx, 1, 1e-9) << z[1] << "x" << z[3];
            EXPECT_NEAR(b / hx, 1, 1e-9) << z[1] << "x" << z[3];
            EXPECT_NEAR(c2 / ly, 1, 1e-9) << z[1] << "x" << z[3];
            EXPECT_NEAR(d / hy, 1, 1e-9) << z[1] << "x" << z[3];
        }
        EXPECT_EQ(s.axisMode[0], 3);
        EXPECT_EQ(s.axisMode[1], 3);
    }
}

TEST(ScaleTest, ResizeOfAnUnzoomedSubplotFollowsTheData) {
    SubplotRecord r = makeSubplot(0, 1000, 0, 800);
    ScaleRecord& s = r.scale;
    setSubplotMargins(s, 4, 1, 1.5, 1.5, 0, 0);
    plotBox(s, 0, 10, 0, 5);
    setSubplotRect(s, 0, 30, 0, 30);
    setSubplotRect(s, 0, 548, 0, 400);
    EXPECT_NEAR(pixelX(s, 0), 48 + 0.02 * 488, 1e-9);
    EXPECT_NEAR(pixelX(s, 10), 48 + 0.98 * 488, 1e-9);
}

TEST(ScaleTest, IsSameScale) {
    SubplotRecord a = makeSubplot(0, 500, 0, 400);
    SubplotRecord b = makeSubplot(600, 1100, 50, 350);
    plotBox(a.scale, 0, 10, 0, 1);
    plotBox(b.scale, 0, 10, 5, 7);
    EXPECT_TRUE(isSameScale(a.scale, b.scale, true));
    EXPECT_FALSE(isSameScale(a.scale, b.scale, false));
    b.scale.xOffset += 0.2;
    EXPECT_FALSE(isSameScale(a.scale, b.scale, true));
    b.scale.xOffset -= 0.2;
    b.scale.xFactor *= 1.002;
    EXPECT_FALSE(isSameScale(a.scale, b.scale, true));
    b.scale.xFactor = a.scale.xFactor;
    b.scale.scaleFlags = kScaleLogX2;
    EXPECT_FALSE(isSameScale(a.scale, b.scale, true));
    b.scale.scaleFlags = kScaleLogY2;  // y2 bits are not compared
    EXPECT_TRUE(isSameScale(a.scale, b.scale, true));

    SubplotRecord c = makeSubplot(0, 500, 100, 500);
    plotBox(c.scale, 0, 10, 0, 1);
    EXPECT_TRUE(isSameScale(a.scale, c.scale, false));
    c.scale.scaleFlags = kScaleDbY;
    EXPECT_FALSE(isSameScale(a.scale, c.scale, false));
}

TEST(ScaleTest, CopyScaleFrom) {
    SubplotRecord src = makeSubplot(0, 1000, 0, 500);
    plotBox(src.scale, 0, 10, 0, 10);
    SubplotRecord dst = makeSubplot(0, 400, 0, 300);
    plotBox(dst.scale, -5, 5, 0, 100);

    // The source follows its data: nothing is copied.
    copyScaleFrom(dst, src, true, true);
    EXPECT_EQ(dst.scale.limitMin[0], -5);
    EXPECT_EQ(dst.scale.axisMode[0], 1);

    setXYLimits(src.scale, 2, 4, 1, 3);
    copyScaleFrom(dst, src, true, false);
    EXPECT_NEAR(dst.scale.limitMin[0], 2, 1e-12);
    EXPECT_NEAR(dst.scale.limitMax[0], 4, 1e-12);
    EXPECT_EQ(dst.scale.axisMode[0], 3);
    EXPECT_EQ(dst.scale.axisMode[1], 1);
    EXPECT_NEAR(pixelX(dst.scale, 2), 0, 1e-9);
    EXPECT_NEAR(pixelX(dst.scale, 4), 400, 1e-9);
    EXPECT_TRUE(isSameScale(src.scale, dst.scale, true) == false);  // other widths
    copyScaleFrom(dst, src, false, true);
    EXPECT_NEAR(dst.scale.limitMin[1], 1, 1e-12);
    EXPECT_NEAR(pixelY(dst.scale, 3), 0, 1e-9);

    // Into an overview rectangle.
    SubplotRecord ov = makeSubplot(0, 400, 0, 300);
    plotBox(ov.scale, 0, 10, 0, 10);
    ov.scale.showsOverview = 1;
    copyScaleFrom(ov, src, true, true);
    EXPECT_NEAR(ov.scale.overviewRect[0], 2, 1e-12);
    EXPECT_NEAR(ov.scale.overviewRect[1], 4, 1e-12);
    EXPECT_NEAR(ov.scale.overviewRect[2], 1, 1e-12);
    EXPECT_NEAR(ov.scale.overviewRect[3], 3, 1e-12);
    EXPECT_EQ(ov.scale.overviewMode, 3);
    EXPECT_EQ(ov.scale.limitMax[0], 10);

    // From a subplot whose overview rectangle the user placed.
    ov.scale.overviewRect[0] = 6;
    ov.scale.overviewRect[1] = 7;
    ov.scale.overviewRect[2] = 8;
    ov.scale.overviewRect[3] = 8;  // empty y: the visible y range is used
    SubplotRecord d2 = makeSubplot(0, 400, 0, 300);
    plotBox(d2.scale, 0, 1, 0, 1);
    copyScaleFrom(d2, ov, true, true);
    EXPECT_EQ(d2.scale.limitMin[0], 6);
    EXPECT_EQ(d2.scale.limitMax[0], 7);
    EXPECT_EQ(d2.scale.axisMode[0], 3);
    EXPECT_EQ(d2.scale.limitMax[1], 1);  // ov's y follows its data
    EXPECT_EQ(d2.scale.axisMode[1], 1);

    // Nothing comes from a 3-D subplot.
    src.scale.is3D = 1;
    SubplotRecord d3 = makeSubplot();
    copyScaleFrom(d3, src, true, true);
    EXPECT_EQ(d3.scale.axisMode[0], 0);
}
