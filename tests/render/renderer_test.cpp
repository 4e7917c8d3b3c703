// The subplot renderer on the recording device. Most scenes use the shared
// scale: plot rectangle x 100..500, y 50 (top) .. 350 (bottom) inside a
// 600 x 400 subplot, showing x 0..4 and y 0..4, so that a data point (x, y)
// lands on pixel (100 + 100 x, 350 - 75 y). The plot's centre is (300, 200)
// and the reach of far points 100 x (400 + 300) = 70000 pixels from it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "figures/element_kinds.h"
#include "figures/style_words.h"
#include "render/markers.h"
#include "render/subplot_render.h"
#include "tests/render/scale_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

constexpr orv::Color kLineColour = 0xFF0000FFu;  // opaque red
constexpr orv::Color kEdgeColour = 0xFF00FF00u;  // opaque green
constexpr orv::Color kWhite = 0xFFFFFFFFu;

// ---------------------------------------------------------------------------
// Plot lists

void packText(std::vector<double>& p, const std::string& text) {
    const size_t at = p.size();
    p.resize(at + (text.size() + 7) / 8, 0.0);
    if (!text.empty()) std::memcpy(p.data() + at, text.data(), text.size());
}

struct List {
    std::vector<double> w;
    int64_t add(int64_t kind, const std::vector<double>& payload, double id = -1, double index = -1) {
        const int64_t at = int64_t(w.size());
        w.push_back(double(kind));
        w.push_back(id);
        w.push_back(index);
        w.push_back(double(payload.size()));
        w.insert(w.end(), payload.begin(), payload.end());
        return at;
    }
    int64_t start(double index = 0) { return add(orv::kPlotKindSubplotStart, {index}); }
    int64_t length() const { return int64_t(w.size()); }
};

orv::DrawStyle makeStyle(char line, char marker = 0, uint8_t flags = 0) {
    orv::DrawStyle s = orv::builtinDrawStyle();
    s.lineStyle = line;
    s.marker = marker;
    s.styleFlags = flags;
    s.lineColor = kLineColour;
    s.fillColor = 0xFF808080u;
    s.markerEdgeColor = kEdgeColour;
    s.markerFaceColor = kWhite;
    return s;
}

std::vector<double> styleWords(const orv::DrawStyle& s, bool lineOnly = false) {
    std::vector<double> w(orv::kStyleWordCount);
    orv::writeStyleWords(w.data(), s);
    if (lineOnly) w.resize(4);
    return w;
}

// A polyline payload (kinds 1, 2, 4; 15 with zs).
std::vector<double> polyline(const orv::DrawStyle& s, const std::vector<double>& xs,
                             const std::vector<double>& ys, const std::vector<double>& zs = {}) {
    std::vector<double> p = styleWords(s);
    p.push_back(double(xs.size()));
    p.insert(p.end(), xs.begin(), xs.end());
    p.insert(p.end(), ys.begin(), ys.end());
    p.insert(p.end(), zs.begin(), zs.end());
    return p;
}

// A slider: minimum, maximum, column, 4 written words, one value, its
// colour (default), the label.
std::vector<double> slider(double value, const std::string& label) {
    std::vector<double> p = {0, 10, 0, -7, -7, -7, -7, 1, value, 1, double(label.size())};
    packText(p, label);
    return p;
}

// A text field: the written box, column, colour (default), the label and
// value bytes.
std::vector<double> textField(const std::string& label, const std::string& value) {
    std::string block = label;
    block.push_back('\0');
    block += value;
    std::vector<double> p = {-7, -7, -7, -7, 0, 0, 1, 0, 0, double(block.size())};
    packText(p, block);
    return p;
}

std::vector<double> tabbedText(const std::string& text) {
    std::vector<double> p = {double(text.size())};
    packText(p, text);
    return p;
}

// ---------------------------------------------------------------------------
// Scenes

struct Scene {
    orv::SubplotRecord sub{};
    List list;
    std::vector<double> scratch = std::vector<double>(1 << 16, 0.0);

    explicit Scene(int64_t options = 0) {
        sub.scale = render_test::makeScale(0, 4, 0, 4, options);
        sub.scale.marginsStale = 0;
    }
    orv::ScaleRecord& s() { return sub.scale; }

    bool draw(const orv::DeviceOps* ops, intptr_t context, int64_t* position = nullptr,
              const orv::FigureStyle* style = nullptr, bool highlight = false,
              int64_t focusSubplot = -1, int64_t focusElement = -1, int64_t caret = -1,
              int64_t selectionEnd = -1) {
        int64_t p = 0;
        if (!position) position = &p;
        return orv::renderSubplotElements(list.w.data(), list.length(), scratch.data(),
                                          int64_t(scratch.size()), sub, position, style, highlight,
                                          focusSubplot, focusElement, caret, selectionEnd, ops,
                                          context);
    }
    bool draw(RecordingDevice& dev, int64_t* position = nullptr, const orv::FigureStyle* style = nullptr,
              bool highlight = false) {
        return draw(&dev.ops, dev.context(), position, style, highlight);
    }
};

// A 3-D subplot whose projection is the identity: pixel x, y = data x, y,
// depth z (orthographic), plot rectangle 0..1000 both ways.
orv::ScaleRecord identity3D() {
    orv::ScaleRecord s = render_test::identity3D();
    s.marginsStale = 0;
    return s;
}

// The polylines drawn with the line colour (the element's own lines, not
// its markers or the background).
std::vector<const DrawCall*> linesOf(const RecordingDevice& dev, orv::Color colour = kLineColour) {
    std::vector<const DrawCall*> out;
    for (const DrawCall* c : dev.of(DrawOp::Polyline))
        if (c->style.lineColor == colour) out.push_back(c);
    return out;
}

// Everything a drawing did, as text: equal texts for equal call sequences.
std::string signature(const RecordingDevice& dev) {
    std::ostringstream o;
    o.precision(17);
    for (const DrawCall& c : dev.calls) {
        o << int(c.op) << ':';
        for (double a : c.a) o << a << ',';
        o << '|' << c.text << '|' << c.align << '|';
        for (size_t i = 0; i < c.x.size(); ++i) o << c.x[i] << ' ' << c.y[i] << ';';
        if (c.hasStyle) o << c.style.lineStyle << c.style.lineColor << '/' << c.style.fillColor;
        if (c.hasColor) o << '#' << c.colorWord();
        unsigned sum = 0;
        for (uint8_t v : c.r) sum = sum * 31 + v;
        for (uint8_t v : c.g) sum = sum * 31 + v;
        for (uint8_t v : c.b) sum = sum * 31 + v;
        o << '@' << sum << '\n';
    }
    return o.str();
}

size_t visibleCalls(const RecordingDevice& dev) {
    return dev.count(DrawOp::Polyline) + dev.count(DrawOp::Ellipse) + dev.count(DrawOp::Text) +
           dev.count(DrawOp::Image) + dev.count(DrawOp::FrameRect);
}

// ---------------------------------------------------------------------------
// Polylines

TEST(Renderer, NaNSplitsAPolylineAndItsMarkersSkipThePoint) {
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('-', '+'), {0, 1, 2, 3, 4}, {1, 1, NAN, 1, 1}));
    RecordingDevice dev;
    EXPECT_FALSE(sc.draw(dev));
    const auto runs = linesOf(dev);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]->x, std::vector<double>({100, 200}));
    EXPECT_EQ(runs[1]->x, std::vector<double>({400, 500}));
    for (const DrawCall* r : runs) EXPECT_EQ(r->y, std::vector<double>({275, 275}));
    // '+' of size 8: two segments per finite point, none near x = 300.
    const auto marks = linesOf(dev, kEdgeColour);
    EXPECT_EQ(marks.size(), 8u);
    for (const DrawCall* m : marks)
        for (double x : m->x) EXPECT_GT(std::fabs(x - 300), 10);
}

TEST(Renderer, FarPointsArePulledWithinReachOfThePlot) {
    constexpr double kReach = 70000;
    struct Case {
        const char* what;
        double x, y;    // data
        double px, py;  // expected pixel at the device
    };
    // x 1e9 pixels right: both coordinates scaled to |x| + |y| = 70000.
    const double far = (1e9 - 100) / 100;
    const double f1 = kReach / (1e9 + 275);
    // y 1e9 pixels down, x within reach: y alone is cut to the reach.
    const double farY = (350 - 1e9) / 75;
    // Both far: x decides; the point keeps its direction from the origin.
    const double x3 = 100 - 1e9, y3 = 1e9;
    const double f3 = kReach / (std::fabs(x3) + y3);
    const Case cases[] = {
        {"far right", far, 1, 1e9 * f1, 275 * f1},
        {"far down", 1, farY, 200, kReach},
        {"far left and down", -1e7, farY, x3 * f3, y3 * f3},
        {"inside", 3, 3, 400, 125},
    };
    for (const Case& c : cases) {
        Scene sc;
        sc.list.start();
        // The far point between two ordinary ones.
        sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {2, c.x, 2}, {2, c.y, 2}));
        RecordingDevice dev;
        sc.draw(dev);
        const auto lines = linesOf(dev);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        const DrawCall& l = *lines[0];
        ASSERT_EQ(l.x.size(), 3u) << c.what;
        EXPECT_EQ(l.x[0], 300) << c.what;
        EXPECT_EQ(l.y[0], 200) << c.what;
        EXPECT_NEAR(l.x[1], c.px, 1e-6) << c.what;
        EXPECT_NEAR(l.y[1], c.py, 1e-6) << c.what;
        EXPECT_LE(std::fabs(l.x[1]), kReach * (1 + 1e-12)) << c.what;
        EXPECT_LE(std::fabs(l.y[1]), kReach * (1 + 1e-12)) << c.what;
    }
    // A plot of 10 by 10 pixels far from the origin, at x 3000: its reach
    // is 100 times its far edge, so its own points stay where they are.
    Scene sc;
    orv::ScaleRecord& s = sc.s();
    const double plot[4] = {3000, 3010, 3000, 3010};
    for (int k = 0; k < 4; ++k) s.plotRect[k] = plot[k];
    s.xFactor = 2.5, s.xOffset = 3000;  // x 0..4
    s.yFactor = -2.5, s.yOffset = 3010;
    sc.list.start();
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {0, 4, 1e9}, {0, 4, 0}));
    RecordingDevice dev;
    sc.draw(dev);
    const auto lines = linesOf(dev);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->x[0], 3000);
    EXPECT_EQ(lines[0]->y[1], 3000);
    EXPECT_EQ(lines[0]->x[1], 3010);
    EXPECT_NEAR(std::fabs(lines[0]->x[2]) + std::fabs(lines[0]->y[2]), 301000, 1e-6);
}

TEST(Renderer, StemsReplaceTheConnectingLine) {
    for (const bool polar : {false, true}) {
        Scene sc;
        sc.s().polar = polar;
        sc.list.start();
        sc.list.add(orv::kPlotKindLine2D,
                    polyline(makeStyle('-', 'o', orv::kStyleStems), {1, 2, 3}, {1, 2, 3}));
        RecordingDevice dev;
        sc.draw(dev);
        const auto lines = linesOf(dev);
        // Three stems from the foot (0, 0) = (100, 350), then the run with
        // no line, which carries the markers.
        ASSERT_EQ(lines.size(), 4u);
        const double px[3] = {200, 300, 400}, py[3] = {275, 200, 125};
        for (int k = 0; k < 3; ++k) {
            const DrawCall& stem = *lines[size_t(k)];
            EXPECT_EQ(stem.style.lineStyle, '-');
            EXPECT_EQ(stem.style.marker, 0);
            EXPECT_EQ(stem.x, std::vector<double>({polar ? 100 : px[k], px[k]}));
            EXPECT_EQ(stem.y, std::vector<double>({350, py[k]}));
        }
        EXPECT_EQ(lines[3]->style.lineStyle, ' ');
        EXPECT_EQ(lines[3]->x.size(), 3u);
        EXPECT_EQ(dev.count(DrawOp::Ellipse), 3u);
    }
}

TEST(Renderer, ArrowHeadsAtTheEndsWithFinitePoints) {
    struct Case {
        uint8_t flags;
        std::vector<double> ys;
        size_t heads;
    };
    const Case cases[] = {
        {orv::kStyleArrowStart, {1, 1, 1}, 1},
        {orv::kStyleArrowEnd, {1, 1, 1}, 1},
        {orv::kStyleArrowStart | orv::kStyleArrowEnd, {1, 1, 1}, 2},
        {orv::kStyleArrowStart | orv::kStyleArrowEnd, {1, NAN, 1}, 0},
    };
    for (const Case& c : cases) {
        Scene sc;
        sc.list.start();
        sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_', 0, c.flags), {1, 2, 3}, c.ys));
        RecordingDevice dev;
        sc.draw(dev);
        // Heads are drawn in the edge colour.
        EXPECT_EQ(linesOf(dev, kEdgeColour).size(), c.heads) << int(c.flags);
    }
}

// ---------------------------------------------------------------------------
// Subplots and styles

TEST(Renderer, TwoSubplotsInOneList) {
    Scene sc;
    sc.list.start(0);
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {1, 2}, {1, 2}));
    const int64_t second = sc.list.start(1);
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {3, 4}, {3, 4}));
    RecordingDevice dev;
    int64_t p = 0;
    EXPECT_TRUE(sc.draw(dev, &p));
    EXPECT_EQ(p, second);
    EXPECT_EQ(linesOf(dev).size(), 1u);
    EXPECT_FALSE(sc.draw(dev, &p));
    EXPECT_EQ(p, sc.list.length());
    EXPECT_EQ(linesOf(dev).size(), 2u);
    // A position without a start record: nothing, false.
    dev.clear();
    p = 5;
    EXPECT_FALSE(sc.draw(dev, &p));
    EXPECT_TRUE(dev.calls.empty());
    EXPECT_EQ(p, 5);
}

TEST(Renderer, ALateSubplotStyleStylesTheWholeSubplot) {
    orv::FigureStyle late = orv::builtinFigureStyle();
    late.plotbg.fillColor = 0xFF445566u;
    std::strcpy(late.figfont.fontName, "Late");
    std::vector<double> image((sizeof late + 7) / 8, 0.0);
    std::memcpy(image.data(), &late, sizeof late);
    for (const bool withStyle : {false, true}) {
        Scene sc(orv::kOptionFrame);
        sc.list.start();
        sc.list.add(orv::kPlotKindFontReset, {});  // selects the figure font
        if (withStyle) sc.list.add(orv::kPlotKindSubplotStyle, image);
        RecordingDevice dev;
        sc.draw(dev);
        // The background is the first polyline.
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0]->style.fillColor, withStyle ? 0xFF445566u : kWhite);
        bool lateFont = false;
        for (const DrawCall* f : dev.of(DrawOp::Font)) lateFont |= f->text == "Late";
        EXPECT_EQ(lateFont, withStyle);
    }
}

TEST(Renderer, ATitleOnlySubplotDrawsItsTitleAndLaysOutItsSliders) {
    Scene sc(orv::kOptionFrame | orv::kOptionMargin | orv::kOptionLabel);
    orv::setSubplotTitle(sc.sub, "Hi", -1);
    // No plot rectangle is left.
    sc.s().rectStatus = orv::kRectEmpty;
    for (int k = 0; k < 2; ++k) sc.s().plotRect[k] = 100, sc.s().plotRect[k + 2] = 50;
    sc.list.start();
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {1, 2}, {1, 2}));
    const int64_t at = sc.list.add(orv::kPlotKindSlider, slider(5, "S"), 1);
    sc.list.add(orv::kPlotKindText2D, {1, 1, 0, 0, 1, 0});
    RecordingDevice dev;
    sc.draw(dev);
    EXPECT_EQ(dev.texts(), std::vector<std::string>({"Hi"}));
    EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    // Clipped to the outer rectangle for the title alone.
    const auto clips = dev.of(DrawOp::Clip);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0]->a[0], 0);
    EXPECT_EQ(clips[0]->a[1], 600);
    EXPECT_EQ(dev.count(DrawOp::Unclip), 1u);
    // The slider's words 3 to 6 were written.
    const double* w = sc.list.w.data() + at + 4;
    for (int k = 3; k <= 6; ++k) {
        EXPECT_NE(w[k], -7) << k;
        EXPECT_TRUE(std::isfinite(w[k])) << k;
    }
    // Without the label option: no title either.
    sc.s().options &= ~orv::kOptionLabel;
    dev.clear();
    sc.draw(dev);
    EXPECT_TRUE(dev.texts().empty());
}

TEST(Renderer, FramedSubplotOrder) {
    for (const bool highlight : {false, true}) {
        Scene sc(orv::kOptionFrame | 0x1 | 0x20);  // frame, x and y axis lines
        sc.list.start();
        RecordingDevice dev;
        sc.draw(dev, nullptr, nullptr, highlight);
        // Clipped to the plot rectangle for the background and elements,
        // then to the outer rectangle for the frame.
        const auto clips = dev.of(DrawOp::Clip);
        ASSERT_EQ(clips.size(), 2u);
        EXPECT_EQ(std::vector<double>(clips[0]->a, clips[0]->a + 4), std::vector<double>({100, 500, 50, 350}));
        EXPECT_EQ(std::vector<double>(clips[1]->a, clips[1]->a + 4), std::vector<double>({0, 600, 0, 400}));
        EXPECT_EQ(dev.count(DrawOp::Unclip), 2u);
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_GE(lines.size(), 2u);
        // The white background: a closed rectangle.
        EXPECT_EQ(lines[0]->x, std::vector<double>({100, 500, 500, 100, 100}));
        EXPECT_EQ(lines[0]->y, std::vector<double>({50, 50, 350, 350, 50}));
        EXPECT_EQ(lines[0]->style.fillColor, kWhite);
        // The frame lines in the frame (black) or hilight (red) colour.
        const orv::Color frame = highlight ? 0xFF0000FFu : 0xFF000000u;
        EXPECT_EQ(lines.back()->style.lineColor, frame);
    }
}

TEST(Renderer, ControlRowsGetABandOfTheControlBackground) {
    // One line of tabbed text in a subplot without a frame: a band of the
    // label row's height across the plot, centred, or at the top with
    // FixedControlVPos; on a device whose y axis points up the top is the
    // larger y and the band runs down from it.
    for (const bool yUp : {false, true}) {
        for (const bool fixedTop : {false, true}) {
            orv::FigureStyle style = orv::builtinFigureStyle();
            style.plotmargin.FixedControlVPos = fixedTop;
            style.controlbg.fillColor = 0xFF010203u;
            Scene sc;
            if (yUp) {
                orv::ScaleRecord& s = sc.s();
                s.plotRect[2] = 350, s.plotRect[3] = 50;
                s.outerRect[2] = 400, s.outerRect[3] = 0;
                s.yFactor = 75, s.yOffset = 50;
                s.tickCharHeight = s.labelCharHeight = -12;
            }
            sc.list.start();
            sc.list.add(orv::kPlotKindTextLine, tabbedText("a\tb"));
            RecordingDevice dev(yUp ? unsigned(test_support::kYAxisUp) : 0u);
            sc.draw(dev, nullptr, &style);
            const DrawCall* band = nullptr;
            for (const DrawCall* c : dev.of(DrawOp::Polyline))
                if (!band && c->style.fillColor == 0xFF010203u && c->x.size() == 5) band = c;
            ASSERT_NE(band, nullptr) << fixedTop;
            EXPECT_EQ(band->x, std::vector<double>({100, 500, 500, 100, 100}));
            const double top = band->y[0], bottom = band->y[2];
            const double h = yUp ? top - bottom : bottom - top;
            EXPECT_GT(h, 0);
            EXPECT_LT(h, 300);
            if (fixedTop) {
                EXPECT_EQ(top, yUp ? 350 : 50);
            } else {
                EXPECT_DOUBLE_EQ((top + bottom) / 2, 200);
            }
            EXPECT_EQ(dev.texts(), std::vector<std::string>({"a", "b"}));
        }
    }
}

// ---------------------------------------------------------------------------
// Lines, circles, bars, branches

TEST(Renderer, InfiniteLinesAndTheirFilledSide) {
    struct Case {
        const char* what;
        double a, b, c;
        bool fill;
        std::vector<double> xs, ys;
    };
    const Case cases[] = {
        // x = 0.5 over the visible y range 0..4; filled towards the left edge.
        {"2x = 1", 2, 0, 1, true, {150, 150, 100, 100}, {350, 50, 50, 350}},
        {"-2x = -1", -2, 0, -1, true, {150, 150, 500, 500}, {350, 50, 50, 350}},
        {"2x = 1 unfilled", 2, 0, 1, false, {150, 150}, {350, 50}},
        // y = 1 over the visible x range 0..4; filled towards the bottom.
        {"2y = 2", 0, 2, 2, true, {100, 500, 500, 100}, {275, 275, 350, 350}},
        {"-2y = -2", 0, -2, -2, true, {100, 500, 500, 100}, {275, 275, 50, 50}},
        // x + 2y = 4: y = 2 - x/2.
        {"x + 2y = 4", 1, 2, 4, false, {100, 500}, {200, 350}},
    };
    for (const Case& c : cases) {
        Scene sc;
        sc.list.start();
        std::vector<double> p = styleWords(makeStyle('_', 0, c.fill ? orv::kStyleFill : 0), true);
        p.insert(p.end(), {c.a, c.b, c.c});
        sc.list.add(orv::kPlotKindInfiniteLine, p);
        RecordingDevice dev;
        sc.draw(dev);
        const auto lines = linesOf(dev);
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_EQ(lines[0]->x, c.xs) << c.what;
        EXPECT_EQ(lines[0]->y, c.ys) << c.what;
    }
    // 0x + 0y = 1 has no points; on a logarithmic x axis x = -1 is skipped.
    for (const auto& abc : {std::vector<double>{0, 0, 1}, std::vector<double>{1, 0, -1}}) {
        Scene sc;
        if (abc[0] == 1) sc.s().scaleFlags = orv::kScaleLogX;
        sc.list.start();
        std::vector<double> p = styleWords(makeStyle('_'), true);
        p.insert(p.end(), abc.begin(), abc.end());
        sc.list.add(orv::kPlotKindInfiniteLine, p);
        RecordingDevice dev;
        sc.draw(dev);
        EXPECT_TRUE(linesOf(dev).empty());
    }
}

TEST(Renderer, CirclesNeedTheEllipseOperationAndLinearAxes) {
    std::vector<double> p = styleWords(makeStyle('_'), true);
    p.insert(p.end(), {2, 1, 3, 1, 2, 0.5, 2});  // centres (1, 1), (3, 2); radii 0.5, 2
    struct Case {
        unsigned variant;
        int64_t flags;
        size_t ellipses;
    };
    const Case cases[] = {{0, 0, 2}, {test_support::kNoEllipse, 0, 0}, {0, orv::kScaleLogY, 0}};
    for (const Case& c : cases) {
        Scene sc;
        sc.s().scaleFlags = c.flags;
        sc.list.start();
        sc.list.add(orv::kPlotKindCircles, p);
        RecordingDevice dev(c.variant);
        sc.draw(dev);
        const auto e = dev.of(DrawOp::Ellipse);
        ASSERT_EQ(e.size(), c.ellipses);
        if (e.empty()) continue;
        EXPECT_EQ(std::vector<double>(e[0]->a, e[0]->a + 4), std::vector<double>({200, 275, 50, 37.5}));
        EXPECT_EQ(std::vector<double>(e[1]->a, e[1]->a + 4), std::vector<double>({400, 200, 200, 150}));
    }
}

TEST(Renderer, BarsArePulledToOnePlotExtentBeyondTheEdges) {
    std::vector<double> p = styleWords(makeStyle('_', 0, orv::kStyleFill), true);
    // Vertical bars of width 1 at 1 and 3 with values 2 and 100; then a
    // horizontal bar at y 2 of length 1, with base -100.
    p.insert(p.end(), {0, 1, 2, 1, 3, 2, 100});
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindBars, p);
    std::vector<double> h = styleWords(makeStyle('_', 0, orv::kStyleFill), true);
    h.insert(h.end(), {3, 1, 1, 2, 1, -100});
    sc.list.add(orv::kPlotKindBars, h);
    RecordingDevice dev;
    sc.draw(dev);
    const auto bars = linesOf(dev);
    ASSERT_EQ(bars.size(), 3u);
    EXPECT_EQ(bars[0]->x, std::vector<double>({150, 250, 250, 150, 150}));
    EXPECT_EQ(bars[0]->y, std::vector<double>({350, 350, 200, 200, 350}));
    // 100 maps to 350 - 7500: beyond the top by more than the plot height,
    // so it becomes 50 - 300.
    EXPECT_EQ(bars[1]->y, std::vector<double>({350, 350, -250, -250, 350}));
    // x from base -100 (left of the plot: 100 - 400) to 1 (200), y 2 +- 0.5.
    EXPECT_EQ(bars[2]->x, std::vector<double>({-300, 200, 200, -300, -300}));
    EXPECT_EQ(bars[2]->y, std::vector<double>({237.5, 237.5, 162.5, 162.5, 237.5}));
}

std::vector<double> branches() {
    std::vector<double> p = styleWords(makeStyle('_'), true);
    p.insert(p.end(), {2, 0, 1, 0, 1});        // (0, 0) to (1, 1)
    p.insert(p.end(), {3, 1, 2, 3, 1, 2, 3});  // three points
    p.insert(p.end(), {-1});
    return p;
}

TEST(Renderer, BranchSetsAndTheirScratchNeeds) {
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindLineSet, branches());
    RecordingDevice dev;
    sc.draw(dev);
    auto lines = linesOf(dev);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->x, std::vector<double>({100, 200}));
    EXPECT_EQ(lines[1]->y, std::vector<double>({275, 200, 125}));
    // Room for the first branch (4 doubles) but not the second (6): the
    // record stops there.
    sc.scratch.resize(5);
    dev.clear();
    sc.draw(dev);
    EXPECT_EQ(linesOf(dev).size(), 1u);
    // A table without a polyline operation: nothing, and no call through
    // the missing slot.
    sc.scratch.resize(4096);
    RecordingDevice noLines;
    noLines.ops.drawPolyline = nullptr;
    sc.draw(noLines);
    EXPECT_EQ(noLines.count(DrawOp::Polyline), 0u);
    sc.draw(&orv::kEmptyDeviceOps, 0);
}

// ---------------------------------------------------------------------------
// Control-design grids

// A grid record: the line part of a style, and a value for the single
// lines.
std::vector<double> gridRecord(char line, uint8_t flags, orv::Color colour, double value = NAN) {
    orv::DrawStyle st = makeStyle(line, 0, flags);
    st.lineColor = colour;
    std::vector<double> p = styleWords(st, true);
    if (!std::isnan(value)) p.push_back(value);
    return p;
}

TEST(Renderer, WholeGridsFollowTheGridOptionSingleLinesDoNot) {
    constexpr orv::Color kGridColour = 0xFF00AA00u;
    struct Case {
        int64_t options;
        size_t wholeCalls;  // unit circle of kind 49
    };
    const Case cases[] = {{0, 0}, {0x20000, 1}, {0x40000, 1}};
    for (const Case& c : cases) {
        Scene sc(c.options);
        sc.list.start();
        sc.list.add(orv::kPlotKindZGrid, gridRecord(':', 0, kGridColour));
        RecordingDevice dev;
        sc.draw(dev);
        size_t grid = 0;
        for (const DrawCall& call : dev.calls)
            grid += call.hasStyle && call.style.lineColor == kGridColour;
        if (c.wholeCalls == 0) {
            EXPECT_EQ(grid, 0u) << c.options;
        } else {
            EXPECT_GE(grid, c.wholeCalls) << c.options;
        }
    }
    // The full grid draws more than the basic one (the spirals and curves).
    size_t basic = 0, full = 0;
    for (const int64_t options : {0x20000, 0x40000}) {
        Scene sc(options);
        sc.list.start();
        sc.list.add(orv::kPlotKindZGrid, gridRecord(':', 0, kGridColour));
        RecordingDevice dev;
        sc.draw(dev);
        (options == 0x20000 ? basic : full) = visibleCalls(dev);
    }
    EXPECT_GT(full, basic);
    // Kind 53 with the grid off: the curve of wT = pi/2 and its mirror
    // image, in the record's line style and colour.
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindZGridFrequency, gridRecord(':', 0, kGridColour, M_PI / 2));
    RecordingDevice dev;
    sc.draw(dev);
    const auto lines = linesOf(dev, kGridColour);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]->style.lineStyle, ':');
    EXPECT_EQ(lines[0]->x.size(), 16u);
    // Point 0 = (cos wT, sin wT) = (0, 1): pixel (100, 275); mirrored (100, 425).
    EXPECT_NEAR(lines[0]->x[0], 100, 1e-9);
    EXPECT_NEAR(lines[0]->y[0], 275, 1e-9);
    EXPECT_NEAR(lines[1]->y[0], 425, 1e-9);
}

TEST(Renderer, GridRecordsKeepTheFigureGridColourWithDefaultColours) {
    // Flag 0x1: the record's colour is not read; the figure style's grid
    // colour stays, its width and line style are the record's.
    orv::FigureStyle style = orv::builtinFigureStyle();
    style.grid.lineColor = 0xFF0A0B0Cu;
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindSGridFrequency, gridRecord('-', orv::kStyleDefaultColor, kLineColour, 1));
    RecordingDevice dev;
    sc.draw(dev, nullptr, &style);
    const auto e = dev.of(DrawOp::Ellipse);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0]->style.lineColor, 0xFF0A0B0Cu);
    EXPECT_EQ(e[0]->style.lineStyle, '-');
    // Circle of radius 1 about (0, 0): 100 by 75 pixels at (100, 350).
    EXPECT_EQ(std::vector<double>(e[0]->a, e[0]->a + 4), std::vector<double>({100, 350, 100, 75}));
}

TEST(Renderer, ADampingRatioOfNaNDrawsNothingAndEnds) {
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindZGridDamping, gridRecord(':', 0, kLineColour, NAN));
    sc.list.add(orv::kPlotKindZGridDamping, gridRecord(':', 0, kLineColour, 1));
    RecordingDevice dev;
    sc.draw(dev);
    // Only zeta = 1: the segment (0, 0) to (1, 0), and its mirror image.
    const auto lines = linesOf(dev);
    ASSERT_GE(lines.size(), 1u);
    for (const DrawCall* l : lines) {
        EXPECT_EQ(l->x.front(), 100);
        EXPECT_EQ(l->x.back(), 200);
    }
}

// ---------------------------------------------------------------------------
// Kinds that draw nothing, the y2 mapping

TEST(Renderer, KindsWithoutDrawingDrawNothing) {
    Scene empty;
    empty.list.start();
    RecordingDevice reference;
    empty.draw(reference);
    std::vector<int64_t> kinds = {3, 7, 14, 20, 45, 46, 57, 58, 66, 67, 81, 83, 200, -4};
    for (int64_t k = orv::kRespBodeMagTf; k <= orv::kRespRlocusTf; ++k) kinds.push_back(k);
    for (const int64_t kind : kinds) {
        Scene sc;
        sc.list.start();
        sc.list.add(kind, std::vector<double>(12, 1.0));
        RecordingDevice dev;
        sc.draw(dev);
        EXPECT_EQ(signature(dev), signature(reference)) << kind;
    }
}

TEST(Renderer, AlternateScaleRecordsMapOnY2AndEndOnY) {
    Scene sc;
    render_test::addY2(sc.s(), 0, 8);
    // As the altscale command leaves them while plotting.
    sc.s().limitsOnY2 = 1;
    sc.s().currentY2 = 1;
    sc.list.start();
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {0, 4}, {2, 2}));
    sc.list.add(orv::kPlotKindAltScale, {1});
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {0, 4}, {4, 4}));
    sc.list.add(orv::kPlotKindAltScale, {0});
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {0, 4}, {4, 4}));
    sc.list.add(orv::kPlotKindAltScale, {1});
    RecordingDevice dev;
    sc.draw(dev);
    const auto lines = linesOf(dev);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]->y, std::vector<double>({200, 200}));  // 2 on y 0..4: before any record
    EXPECT_EQ(lines[1]->y, std::vector<double>({200, 200}));  // 4 on y2 0..8
    EXPECT_EQ(lines[2]->y, std::vector<double>({50, 50}));    // 4 on y 0..4
    EXPECT_EQ(sc.s().currentY2, 0);
    EXPECT_EQ(sc.s().limitsOnY2, 1);
}

// ---------------------------------------------------------------------------
// Text, fonts, legends, text fields

TEST(Renderer, TextAndFontRecords) {
    orv::FigureStyle style = orv::builtinFigureStyle();
    std::strcpy(style.figfont.fontName, "Fig");
    style.figfont.fontSize = 11;
    style.figfont.fontColor = 0xFF112233u;
    style.figfont.fontFlags = 0;
    struct Case {
        const char* what;
        std::string name;
        double size, flags, colour;
        const char* wantName;
        double wantSize;
        bool wantColour;
        uint32_t colourWord;
    };
    const Case cases[] = {
        {"its own", "Mono", 9, 1, double(0xFF0000AAu), "Mono", 9, true, 0xFF0000AAu},
        {"figure font's name and size", "", 0, 2, double(0xFF0000AAu), "Fig", 11, true, 0xFF0000AAu},
        {"no colour: the figure font's", "Mono", 9, 0x40, 0, "Mono", 9, true, 0xFF112233u},
    };
    for (const Case& c : cases) {
        Scene sc;
        sc.list.start();
        std::vector<double> font = {c.size, c.flags, c.colour};
        std::string name = c.name;
        name.push_back('\0');
        packText(font, name);
        sc.list.add(orv::kPlotKindFont, font);
        std::vector<double> text = {1, 2, 0, 9, 2};
        packText(text, "ab");
        sc.list.add(orv::kPlotKindText2D, text);
        RecordingDevice dev;
        sc.draw(dev, nullptr, &style);
        // The font record's selection is the last before the text.
        const DrawCall* chosen = nullptr;
        for (const DrawCall& call : dev.calls) {
            if (call.op == DrawOp::Font) chosen = &call;
            if (call.op == DrawOp::Text) break;
        }
        ASSERT_NE(chosen, nullptr) << c.what;
        EXPECT_EQ(chosen->text, c.wantName) << c.what;
        EXPECT_EQ(chosen->a[0], c.wantSize) << c.what;
        EXPECT_EQ(chosen->align, uint64_t(c.flags) & 0x7) << c.what;
        EXPECT_EQ(chosen->hasColor, c.wantColour) << c.what;
        if (c.wantColour) {
            EXPECT_EQ(chosen->colorWord(), c.colourWord) << c.what;
        }
        const auto texts = dev.of(DrawOp::Text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0]->text, "ab");
        EXPECT_EQ(texts[0]->a[0], 200);
        EXPECT_EQ(texts[0]->a[1], 200);
        EXPECT_EQ(texts[0]->align, 9u);
        EXPECT_FALSE(texts[0]->hasColor);
    }
    // Without a figure-font colour the record without one selects none.
    style.figfont.fontFlags = orv::kFontNoColor;
    Scene sc;
    sc.list.start();
    std::vector<double> font = {9, 0x40, 0};
    packText(font, std::string("X\0", 2));
    sc.list.add(orv::kPlotKindFont, font);
    RecordingDevice dev;
    sc.draw(dev, nullptr, &style);
    const DrawCall* last = dev.of(DrawOp::Font).back();
    EXPECT_EQ(last->text, "X");
    EXPECT_FALSE(last->hasColor);
}

TEST(Renderer, MathAtAPointIsTypesetInItsColour) {
    Scene sc;
    sc.list.start();
    const std::string mathml = "<mi>x</mi>";
    std::vector<double> math = {1, 2, 0, 0, 0, double(0xFF0000FFu), 0, double(mathml.size())};
    packText(math, mathml);
    sc.list.add(orv::kPlotKindMath2D, math);
    RecordingDevice dev;
    sc.draw(dev);
    const auto texts = dev.of(DrawOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0]->text, "x");
    ASSERT_TRUE(texts[0]->hasColor);
    EXPECT_EQ(texts[0]->colorWord(), 0xFF0000FFu);
    // Near its point (200, 200), centred: within a glyph's size.
    EXPECT_NEAR(texts[0]->a[0], 200, 12);
    EXPECT_NEAR(texts[0]->a[1], 200, 12);
    // A text record of the same point without a text operation: nothing.
    RecordingDevice noText;
    noText.ops.drawText = nullptr;
    Scene plain;
    plain.list.start();
    std::vector<double> text = {1, 2, 0, 0, 1};
    packText(text, "t");
    plain.list.add(orv::kPlotKindText2D, text);
    plain.draw(noText);
    EXPECT_EQ(visibleCalls(noText), 0u);
}

TEST(Renderer, LegendsAreDrawnWithTheLegendOption) {
    for (const bool option : {false, true}) {
        Scene sc(option ? int64_t(orv::kOptionLegend) : 0);
        sc.list.start();
        std::vector<double> legend = {1, 2, -7, -7, -7, -7};
        const std::vector<double> entry = styleWords(makeStyle('_'));
        legend.insert(legend.end(), entry.begin(), entry.end());
        packText(legend, "ab");
        const int64_t at = sc.list.add(orv::kPlotKindLegend, legend);
        RecordingDevice dev;
        sc.draw(dev);
        const double* box = sc.list.w.data() + at + 4 + 2;
        if (option) {
            EXPECT_NE(box[0], -7);
            EXPECT_GT(box[2], 0);
            EXPECT_EQ(dev.texts(), std::vector<std::string>({"ab"}));
        } else {
            EXPECT_EQ(box[0], -7);
            EXPECT_TRUE(dev.texts().empty());
        }
    }
}

TEST(Renderer, OnlyTheFocusedFieldOfThisSubplotShowsItsSelection) {
    Scene sc;
    sc.list.start(2);  // subplot index 2
    const int64_t field = sc.list.add(orv::kPlotKindTextField, textField("N", "1234"), 1);
    auto run = [&](int64_t focusSubplot, int64_t focusElement) {
        RecordingDevice dev;
        int64_t p = 0;
        sc.draw(&dev.ops, dev.context(), &p, nullptr, false, focusSubplot, focusElement, 1, 3);
        return signature(dev);
    };
    const std::string none = run(-1, -1);
    EXPECT_NE(run(2, field), none);
    EXPECT_EQ(run(2, -1), none);
    EXPECT_EQ(run(0, field), none);
    // The same holds on a device drawing vector controls.
    RecordingDevice a(test_support::kNoImage), b(test_support::kNoImage);
    int64_t p = 0;
    sc.draw(&a.ops, a.context(), &p, nullptr, false, 2, -1, 1, 3);
    p = 0;
    sc.draw(&b.ops, b.context(), &p, nullptr, false, -1, -1, 1, 3);
    EXPECT_EQ(signature(a), signature(b));
}

// ---------------------------------------------------------------------------
// Images, the erlocus element, metrics

TEST(Renderer, ErlocusAndImagesIn2DOnly) {
    for (const bool threeD : {false, true}) {
        Scene sc;
        if (threeD) sc.sub.scale = identity3D();
        sc.list.start();
        // p = s, M = 1: n 1, p {1, 0}, M {1}, no thresholds.
        sc.list.add(orv::kPlotKindErlocus, {1, 1, 0, 1, 0});
        // A 1 x 2 grey image at (1, 1) of size 1 x 1.
        double samples = 0;
        const uint8_t bytes[2] = {0, 255};
        std::memcpy(&samples, bytes, 2);
        sc.list.add(orv::kPlotKindImage8, {0, 1, 2, 1, 1, 1, 1, samples});
        RecordingDevice dev;
        sc.draw(dev);
        if (threeD) {
            EXPECT_EQ(dev.count(DrawOp::Image), 0u);
            continue;
        }
        // 199 erlocus rows... at least one, then the image: 100 x 75 pixels.
        const auto images = dev.of(DrawOp::Image);
        ASSERT_GE(images.size(), 2u);
        const DrawCall& image = *images.back();
        EXPECT_EQ(image.a[2], 100);
        EXPECT_EQ(image.a[3], 75);
        EXPECT_TRUE(image.g.empty());
    }
}

TEST(Renderer, StaleMetricsAreMeasuredFirst) {
    Scene sc(orv::kOptionMargin);
    sc.s().marginsStale = 1;
    sc.list.start();
    RecordingDevice dev;
    sc.draw(dev);
    EXPECT_EQ(sc.s().marginsStale, 0);
    EXPECT_EQ(sc.s().tickCharWidth, 6);
    EXPECT_EQ(sc.s().tickCharHeight, 12);
    // The built-in style's margins: 5 characters left of 6 units.
    EXPECT_EQ(sc.s().marginLeft, 5);
    EXPECT_EQ(sc.s().plotRect[0], 30);
}

// ---------------------------------------------------------------------------
// 3-D

TEST(Renderer, ThreeDPrimitivesAreCollectedAndDrawnAtTheEnd) {
    Scene sc;
    sc.sub.scale = identity3D();
    sc.list.start();
    sc.list.add(orv::kPlotKindLine3D, polyline(makeStyle('_'), {10, 20, 30}, {10, 20, 10}, {1, 2, 3}));
    std::vector<double> text = {5, 5, 9, 0, 1};
    packText(text, "t");
    sc.list.add(orv::kPlotKindText3D, text);
    RecordingDevice dev;
    sc.draw(dev);
    const auto lines = linesOf(dev);
    ASSERT_EQ(lines.size(), 2u);  // the two segments
    for (const DrawCall* l : lines) EXPECT_EQ(l->x.size(), 2u);
    EXPECT_EQ(dev.texts(), std::vector<std::string>({"t"}));
    // Stems in 3-D: a segment from each foot (z 0) and the feet's markers.
    Scene st;
    st.sub.scale = identity3D();
    st.list.start();
    st.list.add(orv::kPlotKindLine3D,
                polyline(makeStyle('_', '+', orv::kStyleStems), {10, 20}, {10, 20}, {1, 2}));
    dev.clear();
    st.draw(dev);
    // One run segment and two stems; '+' at two points and two feet (each
    // point also a one-point polyline of the element's style).
    size_t segments = 0;
    for (const DrawCall* l : linesOf(dev)) segments += l->x.size() == 2;
    EXPECT_EQ(segments, 3u);
    EXPECT_EQ(linesOf(dev, kEdgeColour).size(), 8u);
    // A scratch area too small for the list draws nothing and ends.
    sc.scratch.resize(8);
    dev.clear();
    sc.draw(dev);
    EXPECT_EQ(visibleCalls(dev), 0u);
}

TEST(Renderer, TheAxesBoxComesFirstItsLabelsLastInOrthographicView) {
    // A 3-D subplot with a frame, tick labels on every axis: the box's
    // background outline is the first polyline; the label texts come before
    // the elements' primitives in perspective, after them in orthographic
    // projection.
    for (const bool orthographic : {false, true}) {
        Scene sc;
        orv::ScaleRecord& s = sc.s();
        s = identity3D();
        s.hasScale = 1;
        s.options = orv::kOptionFrame | 0x8 | 0x100 | 0x2000;
        s.tickCharWidth = 6, s.tickCharHeight = 12;
        for (int a = 0; a < 3; ++a) s.limitMin[a] = 0, s.limitMax[a] = 100;
        s.orthographic = orthographic;
        if (!orthographic) {
            // A camera 1000 units up the z axis looking down at the origin:
            // pixel = 500 - 1000 x / (z - 1000), likewise for y.
            s.viewPoint[0] = s.viewPoint[1] = 0, s.viewPoint[2] = 1000;
            s.target[0] = s.target[1] = s.target[2] = 0;
            s.viewMatrix[11] = -1000;
            s.xOffset = s.yOffset = 500;
            s.xFactor = s.yFactor = 1000;
        }
        sc.list.start();
        sc.list.add(orv::kPlotKindLine3D, polyline(makeStyle('_'), {10, 20}, {10, 20}, {1, 2}));
        RecordingDevice dev;
        sc.draw(dev);
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_FALSE(lines.empty());
        // The outline of the box: 7 points in the plot background style.
        EXPECT_EQ(lines[0]->x.size(), 7u);
        EXPECT_EQ(lines[0]->style.fillColor, kWhite);
        size_t element = dev.calls.size(), firstText = dev.calls.size(), lastText = 0;
        for (size_t k = 0; k < dev.calls.size(); ++k) {
            const DrawCall& c = dev.calls[k];
            if (c.op == DrawOp::Polyline && c.style.lineColor == kLineColour && element == dev.calls.size())
                element = k;
            if (c.op == DrawOp::Text) {
                firstText = std::min(firstText, k);
                lastText = k;
            }
        }
        ASSERT_LT(element, dev.calls.size()) << orthographic;
        ASSERT_LT(firstText, dev.calls.size()) << orthographic;
        if (orthographic) {
            EXPECT_GT(firstText, element);
        } else {
            EXPECT_LT(lastText, element);
        }
    }
}

// ---------------------------------------------------------------------------
// Robustness

// A list with a record of every kind, laid out as the plot commands write
// them where the renderer reads them, and a bare one otherwise.
List everyKind(double subplotIndex) {
    List l;
    l.start(subplotIndex);
    const orv::DrawStyle s = makeStyle('-', 'o', orv::kStyleStems | orv::kStyleArrowEnd);
    l.add(13, {2, 0, 1, 0, 1, 0, 1});
    l.add(19, {1, 0, 0, 0, 0, 0});
    l.add(18, {0.2, 0.8});
    l.add(1, polyline(s, {0, 1, NAN, 3}, {0, 1, 2, 3}));
    l.add(2, polyline(s, {0, 1}, {0, 1}));
    l.add(4, polyline(s, {0, 1}, {0, 1}));
    l.add(15, polyline(s, {0, 1}, {0, 1}, {0, 1}));
    std::vector<double> line = styleWords(s, true);
    line.insert(line.end(), {1, 1, 1});
    l.add(5, line);
    std::vector<double> circles = styleWords(s, true);
    circles.insert(circles.end(), {1, 1, 1, 1});
    l.add(6, circles);
    std::vector<double> bars = styleWords(s, true);
    bars.insert(bars.end(), {2, 1, 1, 1, 2, -1});
    l.add(8, bars);
    l.add(9, branches());
    l.add(10, {0, 1, 1, 0, 0, 1, 1, 0});
    l.add(11, {1, 1, 1, 0, 0, 1, 1, 0, 0, 0});
    std::vector<double> pc = styleWords(s, true);
    pc.insert(pc.end(), {0, 2, 2, 0, 1, 1, 0});
    l.add(12, pc);
    std::vector<double> planes = styleWords(s, true);
    planes.insert(planes.end(), {1, 0, 0, 1, 0, 1, 0, 1});
    l.add(16, planes);
    l.add(17, {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 2});
    l.add(48, {1, 1, 0, 1, 0});
    for (int64_t kind = 49; kind <= 59; ++kind) {
        std::vector<double> g = styleWords(s, true);
        g.push_back(0.5);
        l.add(kind, g);
    }
    l.add(60, tabbedText("a\tb\nc"));
    std::vector<double> text = {1, 1, 1, 0, 2};
    packText(text, "ab");
    l.add(61, text);
    l.add(63, text);
    std::vector<double> math = {1, 1, 1, 0, 0, 0, 0, 5};
    packText(math, "<mi>");
    l.add(62, math);
    l.add(64, math);
    std::vector<double> legend = {1, 2, 0, 0, 0, 0};
    const std::vector<double> entry = styleWords(s);
    legend.insert(legend.end(), entry.begin(), entry.end());
    packText(legend, "ab");
    l.add(65, legend);
    std::vector<double> ticks = {0, 1, 2, 1, 1.5, 1};
    packText(ticks, "T");
    l.add(66, ticks);
    std::vector<double> format = {1, 4};
    packText(format, "%.1f");
    l.add(67, format);
    l.add(68, {1});
    l.add(69, slider(5, "s"), 1);
    l.add(70, slider(5, "s"), 1);
    for (int64_t kind = 71; kind <= 73; ++kind) {
        std::vector<double> b = {1, 0, 0, 0, 0, 0, 3};
        packText(b, "x\ty");
        l.add(kind, b, 1);
    }
    std::vector<double> popup(14, 0.0);
    popup[0] = 1, popup[1] = 1, popup[3] = 1, popup[4] = 4, popup[13] = 1;
    packText(popup, std::string("La\0b\0", 5));
    l.add(74, popup, 1);
    l.add(75, textField("N", "1"), 1);
    l.add(76, textField("T", "x"), 1);
    std::vector<double> tabs = {1, 0, 1};
    packText(tabs, "x");
    l.add(77, tabs);
    l.add(78, {0});
    std::vector<double> font = {9, 0, 0};
    packText(font, std::string("F\0", 2));
    l.add(79, font);
    l.add(80, {});
    for (int64_t kind : {3, 7, 14, 20, 21, 45, 46, 47}) l.add(kind, {1, 2, 3});
    return l;
}

TEST(Renderer, EveryKindThroughTheEmptyTableDrawsNothing) {
    const int64_t options = orv::kOptionFrame | orv::kOptionLegend | orv::kOptionMargin |
                            orv::kOptionLabel | 0x60000 | 0x3ff;
    for (const bool threeD : {false, true}) {
        Scene sc(options);
        if (threeD) {
            sc.sub.scale = identity3D();
            sc.s().options = options;
            sc.s().hasScale = 1;
        }
        sc.list = everyKind(0);
        orv::setSubplotTitle(sc.sub, "T", -1);
        int64_t p = 0;
        EXPECT_FALSE(sc.draw(&orv::kEmptyDeviceOps, 0, &p, nullptr, true, 0, 40, 0, 1));
        EXPECT_EQ(p, sc.list.length());
        EXPECT_EQ(sc.s().currentY2, 0);
        p = 0;
        EXPECT_FALSE(sc.draw(nullptr, 0, &p));
        // The same list on the recording device draws, and also ends.
        RecordingDevice dev;
        p = 0;
        sc.draw(&dev.ops, dev.context(), &p);
        EXPECT_GT(visibleCalls(dev), 0u);
        EXPECT_EQ(sc.s().currentY2, 0);
    }
}

TEST(Renderer, DamagedRecordsDrawWhatTheyHoldAndNothingMore) {
    // Each kind with payloads cut short or filled with numbers of every
    // sort; the sanitizer build checks that nothing reads outside them.
    std::mt19937_64 random(40);
    const double specials[] = {0, 1, -1, 2, 3, 8, 0.5, NAN, INFINITY, -INFINITY, 1e300, -1e300,
                               4.9e-324, 1e9, 255, 65535, 4294967295.0, 1e18};
    std::uniform_int_distribution<size_t> pick(0, std::size(specials) - 1);
    std::uniform_real_distribution<double> any(-10, 10);
    for (const bool threeD : {false, true}) {
        for (int64_t kind = 0; kind <= 84; ++kind) {
            for (int64_t length = 0; length <= 30; length += 3) {
                Scene sc(orv::kOptionFrame | orv::kOptionLegend | 0x60000 | 0x3ff);
                if (threeD) sc.sub.scale = identity3D();
                sc.list.start();
                std::vector<double> payload(static_cast<size_t>(length), 0.0);
                for (double& v : payload) v = random() % 3 == 0 ? any(random) : specials[pick(random)];
                sc.list.add(kind, payload);
                sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {1}, {1}));
                RecordingDevice dev;
                int64_t p = 0;
                // A start record ends the subplot before it.
                const bool start = kind == orv::kPlotKindSubplotStart;
                EXPECT_EQ(sc.draw(dev, &p), start) << kind;
                EXPECT_EQ(p, start ? 5 : sc.list.length()) << kind;
                EXPECT_EQ(sc.s().currentY2, 0) << kind;
            }
        }
    }
    // A record whose count runs past the list ends the subplot there.
    Scene sc;
    sc.list.start();
    sc.list.add(orv::kPlotKindLine2D, polyline(makeStyle('_'), {1, 2}, {1, 2}));
    sc.list.w.push_back(orv::kPlotKindLine2D);
    sc.list.w.insert(sc.list.w.end(), {-1, -1, 1e6});
    RecordingDevice dev;
    int64_t p = 0;
    EXPECT_FALSE(sc.draw(dev, &p));
    EXPECT_EQ(p, sc.list.length());
    EXPECT_EQ(linesOf(dev).size(), 1u);
}

}  // namespace
