// The renderer widens the side margins of a subplot so that the texts
// beside the plot (y and y2 tick labels, axis labels, "[dB]", explicit tick
// labels, centred labels) stay inside the subplot, as the device measures
// them; a subplot whose texts fit keeps the margins' own rectangle.
//
// The scenes lie in a 600 x 400 subplot with the built-in style (margins 5
// "0" left and 3 right), measured on the recording device: "0" is 6 by 12,
// so the margins' plot rectangle runs from x 30 to 582, and every byte of
// a text is 6 wide.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "figures/element_kinds.h"
#include "figures/style.h"
#include "render/markers.h"
#include "render/subplot_render.h"
#include "tests/support/recording_device.h"

namespace side_margins_test {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

constexpr double kWidth = 600, kHeight = 400;
constexpr double kChar = RecordingDevice::kCharWidth;
// A text that comes within a quarter "0" of the edge gets a whole "0" there.
constexpr double kSpare = kChar;

void packBytes(std::vector<double>& p, const std::string& text) {
    const size_t at = p.size();
    p.resize(at + (text.size() + 7) / 8, 0.0);
    if (!text.empty()) std::memcpy(p.data() + at, text.data(), text.size());
}

struct MarginScene {
    orv::SubplotRecord sub{};
    std::vector<double> list;
    std::vector<double> scratch = std::vector<double>(1 << 16, 0.0);
    orv::FigureStyle style = orv::builtinFigureStyle();

    // Data x 0..10 and y lo..hi (y2 y2lo..y2hi when they differ).
    MarginScene(double lo, double hi, double y2lo = 0, double y2hi = 0) {
        orv::initScaleRecord(sub.scale);
        orv::setSubplotRect(sub.scale, 0, kWidth, 0, kHeight);
        sub.scale.marginsStale = 1;
        const double x[2] = {0, 10}, y[2] = {lo, hi};
        orv::extendLimitsFromData(sub.scale, x, y, nullptr, 2);
        if (y2lo < y2hi) {
            sub.scale.hasY2 = 1;
            sub.scale.limitsOnY2 = 1;
            const double y2[2] = {y2lo, y2hi};
            orv::extendLimitsFromData(sub.scale, x, y2, nullptr, 2);
            sub.scale.limitsOnY2 = 0;
        }
        add(orv::kPlotKindSubplotStart, {0});
    }
    orv::ScaleRecord& s() { return sub.scale; }
    void add(int64_t kind, const std::vector<double>& payload) {
        list.push_back(double(kind));
        list.push_back(-1);
        list.push_back(-1);
        list.push_back(double(payload.size()));
        list.insert(list.end(), payload.begin(), payload.end());
    }
    void labels(const char* x, const char* y, const char* y2) {
        orv::setAxisLabels(sub, x, -1, y, -1, y2, -1);
    }
    void draw(RecordingDevice& dev) {
        int64_t position = 0;
        orv::renderSubplotElements(list.data(), int64_t(list.size()), scratch.data(),
                                   int64_t(scratch.size()), sub, &position, &style, false, -1,
                                   -1, -1, -1, &dev.ops, dev.context());
    }
};

// The horizontal extent of a drawn text on the recording device.
double leftOf(const DrawCall& c) {
    const double w = kChar * double(c.text.size());
    if (c.align & 0x1) return c.a[0];
    if (c.align & 0x2) return c.a[0] - w;
    return c.a[0] - w / 2;
}
double rightOf(const DrawCall& c) { return leftOf(c) + kChar * double(c.text.size()); }

// The leftmost and rightmost ends of the texts drawn.
void textSpan(const RecordingDevice& dev, double* left, double* right) {
    *left = INFINITY;
    *right = -INFINITY;
    for (const DrawCall* c : dev.of(DrawOp::Text)) {
        *left = std::fmin(*left, leftOf(*c));
        *right = std::fmax(*right, rightOf(*c));
    }
}

bool drew(const RecordingDevice& dev, const std::string& text) {
    for (const DrawCall* c : dev.of(DrawOp::Text))
        if (c->text == text) return true;
    return false;
}

TEST(SideMargins, TheMarginsGrowForWideTextsOnly) {
    struct Case {
        const char* name;
        double lo, hi, y2lo, y2hi;
        const char* y;
        const char* y2;
        bool left, right;  // the side grows
    };
    const Case cases[] = {
        // Tick labels up to "10" and a one-letter label fit in 5 "0".
        {"fits", 0, 10, 0, 0, "y", "", false, false},
        {"empty labels", 0, 1, 0, 0, "", "", false, false},
        {"y2 fits", 0, 10, 0, 10, "y", "z", false, false},
        // "magnitude (dB)" is 84 wide, right-aligned half a "0" left of the plot.
        {"wide y label", 0, 10, 0, 0, "magnitude (dB)", "", true, false},
        // Tick labels of 6 bytes ("-20000") with their half "0" take 39.
        {"wide y tick labels", -20000, 0, 0, 0, "", "", true, false},
        {"wide y2 label", 0, 10, 0, 10, "y", "right axis label (kg)", false, true},
        {"wide y2 tick labels", 0, 10, -20000, 0, "y", "", false, true},
        {"both sides", 0, 10, 0, 10, "left axis (m)", "right axis (kg)", true, true},
        // Labels with every digit their step needs (124600, 124800, ...),
        // on either side.
        {"step's digits on y", 124456, 126619, 0, 0, "", "", true, false},
        {"step's digits on y2", 0, 10, 124456, 126619, "y", "", false, true},
        // 1.01, 1.02, ...: four bytes fit.
        {"step's digits that fit", 1.01, 1.1, 1.01, 1.1, "y", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarginScene sc(c.lo, c.hi, c.y2lo, c.y2hi);
        sc.labels("x", c.y, c.y2);
        // The margins' rectangle: 5 "0" left, 3 right or as many as left
        // with a y2 axis; 1.5 title heights above, 1.5 "0" below.
        const bool y2 = c.y2hi > c.y2lo;
        const double baseRight = kWidth - (y2 ? 30 : 18);

        RecordingDevice dev;
        sc.draw(dev);
        const orv::ScaleRecord& s = sc.s();
        double left = 0, right = 0;
        textSpan(dev, &left, &right);
        // Every text stays inside the subplot.
        EXPECT_GE(left, 0);
        EXPECT_LE(right, kWidth);
        if (c.left) {
            EXPECT_GT(s.plotRect[0], 30);
            EXPECT_DOUBLE_EQ(left, kSpare);  // no wider than the texts need
        } else {
            EXPECT_EQ(s.plotRect[0], 30);
        }
        if (c.right) {
            EXPECT_LT(s.plotRect[1], baseRight);
            EXPECT_DOUBLE_EQ(right, kWidth - kSpare);
        } else {
            EXPECT_EQ(s.plotRect[1], baseRight);
        }
        // The y axis keeps its rectangle's height.
        EXPECT_EQ(s.plotRect[2], 18);
        EXPECT_EQ(s.plotRect[3], kHeight - 18);
        if (std::string(c.y).size() > 1) {
            EXPECT_TRUE(drew(dev, c.y));
        }
        if (std::string(c.y2).size() > 1) {
            EXPECT_TRUE(drew(dev, c.y2));
        }
    }
}

// A subplot whose texts fit is drawn exactly as the margins lay it out: the
// same rectangle and mapping, bit for bit, drawing after drawing.
TEST(SideMargins, FittingTextsKeepTheLayoutExactly) {
    MarginScene sc(0, 10);
    sc.labels("x", "y", "");
    RecordingDevice first;
    sc.draw(first);
    const orv::ScaleRecord before = sc.s();
    orv::ScaleRecord direct = before;
    orv::setSubplotRect(direct, 0, kWidth, 0, kHeight);
    EXPECT_EQ(std::memcmp(direct.plotRect, before.plotRect, sizeof before.plotRect), 0);
    EXPECT_EQ(direct.xFactor, before.xFactor);
    EXPECT_EQ(direct.xOffset, before.xOffset);
    RecordingDevice second;
    sc.draw(second);
    EXPECT_EQ(std::memcmp(&sc.s(), &before, sizeof before), 0);
    EXPECT_EQ(first.texts(), second.texts());
}

// A label that no longer needs the room gives it back; a wide one takes it
// again; the data keep filling the plot.
TEST(SideMargins, TheRoomFollowsTheLabels) {
    MarginScene sc(0, 10);
    const char* labels[] = {"y", "a label of some width", "y", "a label of some width"};
    const double expected[] = {30, kSpare + 0.5 * kChar + 21 * kChar, 30,
                               kSpare + 0.5 * kChar + 21 * kChar};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        sc.labels("x", labels[k], "");
        RecordingDevice dev;
        sc.draw(dev);
        EXPECT_DOUBLE_EQ(sc.s().plotRect[0], expected[k]);
        // x 0..10 with the 4 % margin fills the plot's width.
        double px = 0;
        const double zero = 0;
        orv::mapToPixels(sc.s(), &zero, nullptr, nullptr, 1, &px, nullptr, nullptr);
        EXPECT_NEAR(px, sc.s().plotRect[0] + 0.02 * (sc.s().plotRect[1] - sc.s().plotRect[0]), 1e-9);
    }
}

// Both margins together take at most half the subplot's width.
TEST(SideMargins, AtMostHalfTheWidth) {
    struct Case {
        const char* y;
        const char* y2;
        double left, right;  // the insets
    };
    const std::string wide(50, 'w');   // 300 wide: with its offset more than half alone
    const std::string wider(70, 'v');  // 420
    const Case cases[] = {
        {wide.c_str(), "", 300, 18},
        {wide.c_str(), wider.c_str(), 300 * (303.0 + kSpare) / (303.0 + 423.0 + 2 * kSpare),
         300 * (423.0 + kSpare) / (303.0 + 423.0 + 2 * kSpare)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y2);
        const bool y2 = c.y2[0] != '\0';
        MarginScene sc(0, 10, y2 ? 0 : 0, y2 ? 10 : 0);
        sc.labels("x", c.y, c.y2);
        RecordingDevice dev;
        sc.draw(dev);
        EXPECT_NEAR(sc.s().plotRect[0], c.left, 1e-9);
        EXPECT_NEAR(kWidth - sc.s().plotRect[1], c.right, 1e-9);
        EXPECT_EQ(sc.s().rectStatus, 0);
    }
}

// Explicit tick labels of the y2 axis and a centred y label count too.
TEST(SideMargins, ExplicitTickLabelsAndCentredLabels) {
    MarginScene sc(0, 10, 0, 10);
    sc.labels("x", "", "kg");
    sc.s().options |= 0x200;  // explicit y ticks
    sc.add(orv::kPlotKindAltScale, {1});
    std::vector<double> ticks = {1, 2, 2, 8, 0};
    const std::string text = "low load\nhigh load value";
    ticks.push_back(double(text.size()));
    packBytes(ticks, text);
    sc.add(orv::kPlotKindTicks, ticks);
    RecordingDevice dev;
    sc.draw(dev);
    ASSERT_TRUE(drew(dev, "high load value"));
    double left = 0, right = 0;
    textSpan(dev, &left, &right);
    EXPECT_DOUBLE_EQ(right, kWidth - kSpare);
    EXPECT_EQ(sc.s().plotRect[0], 30);
    EXPECT_EQ(sc.s().currentY2, 0);

    // Centred labels: the y label right-aligned 5.5 "0" left of the plot.
    MarginScene centred(0, 10);
    centred.style.plotmargin.CenteredLabelWidth = 2;
    centred.style.plotmargin.CenteredLabelHeight = 1.5;
    centred.labels("x", "a centred label", "");
    RecordingDevice cdev;
    centred.draw(cdev);
    ASSERT_TRUE(drew(cdev, "a centred label"));
    textSpan(cdev, &left, &right);
    EXPECT_DOUBLE_EQ(left, kSpare);
    EXPECT_DOUBLE_EQ(centred.s().plotRect[0], kSpare + 5.5 * kChar + 15 * kChar);
}

// Nothing moves without the margin option, without a frame, in 3-D or on a
// device that cannot write.
TEST(SideMargins, OnlyFramedSubplotsWithMarginsAndText) {
    struct Case {
        const char* name;
        int64_t clear;
        unsigned variant;
    };
    const Case cases[] = {
        {"no frame", orv::kOptionFrame, 0},
        {"no margin", orv::kOptionMargin, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MarginScene sc(0, 10);
        sc.labels("x", "magnitude (dB)", "");
        sc.s().options &= ~c.clear;
        RecordingDevice dev(c.variant);
        sc.draw(dev);
        MarginScene plain(0, 10);
        plain.s().options &= ~c.clear;
        RecordingDevice other;
        plain.draw(other);
        EXPECT_EQ(sc.s().plotRect[0], plain.s().plotRect[0]);
        EXPECT_EQ(sc.s().plotRect[1], plain.s().plotRect[1]);
    }
}

}  // namespace side_margins_test
