#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figures/scale.h"
#include "figures/style.h"
#include "render/axes_box.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

enum : int64_t {
    kXTicks = 0x2, kXGrid = 0x4, kXLabels = 0x8,
    kYTicks = 0x40, kYGrid = 0x80, kYLabels = 0x100,
    kZTicks = 0x800, kZGrid = 0x1000, kZLabels = 0x2000,
};

// A 3-D subplot with a hand-made view, so that pixels are easy to work
// out: orthographic, px = 200 + 10 (x + y/2), py = 200 - 10 (z + y/4) (py
// upwards on the page when yUp). Limits x 0..xHi, y and z 0..10; the
// camera looks from x > 0, y < 0, z > 0, so the back corner is
// (0, 10, 0). "0" is 6 by 12 units; tick distance 12, tick lengths 4, 2.
orv::ScaleRecord makeBox(int64_t options, double xHi = 25, bool yUp = false) {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    s.is3D = 1;
    s.hasScale = 1;
    s.orthographic = 1;
    const double hi[3] = {xHi, 10, 10};
    for (int k = 0; k < 3; ++k) {
        s.limitMin[k] = 0;
        s.limitMax[k] = hi[k];
        s.axisMode[k] = orv::kAxisFromData;
        s.inverseAspect[k] = 1;
        s.dataAspect[k] = 1;
    }
    const double m[16] = {1, 0.5, 0, 0, 0, 0.25, 1, 0, -0.4, 0.8, -0.4, -1, 0, 0, 0, 1};
    std::memcpy(s.viewMatrix, m, sizeof m);
    s.xOffset = 200;
    s.yOffset = 200;
    s.xFactor = 10;
    s.yFactor = yUp ? 10 : -10;
    s.viewPoint[0] = 1, s.viewPoint[1] = -2, s.viewPoint[2] = 1;
    s.target[0] = s.target[1] = s.target[2] = 0;
    s.tickCharWidth = 6;
    s.tickCharHeight = yUp ? -12 : 12;
    s.tickLayout[0] = 12, s.tickLayout[1] = 4, s.tickLayout[2] = 2;
    s.tickScaleX = s.tickScaleY = s.tickScaleZ = 1;
    s.options = options;
    std::memcpy(s.axisLabels, "X\0Y\0Z\0", 6);
    return s;
}

orv::DrawStyle styleWith(char line) {
    orv::DrawStyle st = orv::builtinDrawStyle();
    st.lineStyle = line;
    return st;
}
const orv::DrawStyle kFrame = styleWith('-');
const orv::DrawStyle kGrid = styleWith(':');
const orv::DrawStyle kBackground = [] {
    orv::DrawStyle st = styleWith('_');
    st.styleFlags |= 0x4;  // filled
    return st;
}();

struct Segment {
    double x0, y0, x1, y1;
};

void expectSegment(const DrawCall& c, const Segment& s, char line) {
    ASSERT_EQ(c.x.size(), 2u);
    EXPECT_NEAR(c.x[0], s.x0, 1e-9);
    EXPECT_NEAR(c.y[0], s.y0, 1e-9);
    EXPECT_NEAR(c.x[1], s.x1, 1e-9);
    EXPECT_NEAR(c.y[1], s.y1, 1e-9);
    EXPECT_EQ(c.style.lineStyle, line);
}

struct Label {
    std::string text;
    double x, y;
    uint64_t align;
};

std::vector<Label> labelsOf(const RecordingDevice& dev) {
    std::vector<Label> out;
    for (const DrawCall* c : dev.of(DrawOp::Text)) out.push_back({c->text, c->a[0], c->a[1], c->align});
    return out;
}

// ---------------------------------------------------------------------------
// The box and its back corner

TEST(ThreeD, AxesBoxBackCornerFollowsTheViewPoint) {
    // Limits x 0..10, y -5..5, z 1..2.
    struct Case {
        bool orthographic;
        double view[3], target[3];
        double back[3];
    };
    const Case cases[] = {
        {true, {-3, -2, 1}, {0, 0, 0}, {10, 5, 1}},   // (hi_x, hi_y, lo_z)
        {true, {3, 2, -1}, {0, 0, 0}, {0, -5, 2}},
        {true, {1, -2, 0.5}, {0, 0, 0}, {0, 5, 1}},
        {true, {-1, 1, -1}, {0, 0, 0}, {10, -5, 2}},
        {true, {0, 0, 0}, {9, 9, 9}, {0, -5, 1}},      // >= 0: the lower limits
        {false, {1, 5, 0}, {2, 2, 0}, {10, -5, 1}},    // compared with the target
        {false, {-1, -7, 3}, {-2, -7, 4}, {0, -5, 2}},
    };
    const double lo[3] = {0, -5, 1}, hi[3] = {10, 5, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.view[0]) + " " + std::to_string(c.view[1]) + " " +
                     std::to_string(c.view[2]));
        orv::ScaleRecord s;
        orv::initScaleRecord(s);
        s.is3D = 1;
        for (int k = 0; k < 3; ++k) {
            s.limitMin[k] = lo[k], s.limitMax[k] = hi[k];
            s.axisMode[k] = orv::kAxisFromData;
        }
        s.orthographic = c.orthographic ? 1 : 0;
        s.cameraFlags = orv::kCameraAutoUp | orv::kCameraAutoViewAngle;
        for (int k = 0; k < 3; ++k) s.viewPoint[k] = c.view[k], s.target[k] = c.target[k];
        s.plotRect[0] = 0, s.plotRect[1] = 400, s.plotRect[2] = 0, s.plotRect[3] = 300;
        s.options = 0;
        orv::updateProjection(s);
        double boxLo[3], boxHi[3], back[3], front[3], ox[7], oy[7];
        orv::computeBoxOutline(s, boxLo, boxHi, back, front, ox, oy);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(boxLo[k], lo[k]);
            EXPECT_EQ(boxHi[k], hi[k]);
            EXPECT_EQ(back[k], c.back[k]) << k;
            EXPECT_EQ(front[k], back[k] == lo[k] ? hi[k] : lo[k]) << k;
        }
        EXPECT_EQ(ox[6], ox[0]);
        EXPECT_EQ(oy[6], oy[0]);
        // In orthographic view the back corner is the farthest of the eight
        // and the front corner the nearest (depth grows towards the eye).
        if (!c.orthographic || c.view[0] == 0) continue;
        double depthBack = 0, depthFront = 0, px, py;
        orv::mapToPixels(s, &back[0], &back[1], &back[2], 1, &px, &py, &depthBack);
        orv::mapToPixels(s, &front[0], &front[1], &front[2], 1, &px, &py, &depthFront);
        for (int corner = 0; corner < 8; ++corner) {
            const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                                 (corner & 4) ? hi[2] : lo[2]};
            double depth = 0;
            orv::mapToPixels(s, &p[0], &p[1], &p[2], 1, &px, &py, &depth);
            EXPECT_GE(depth, depthBack) << corner;
            EXPECT_LE(depth, depthFront) << corner;
        }
    }
}

TEST(ThreeD, AxesBoxOutlineIsTheSilhouetteSeenFromTheCamera) {
    const orv::ScaleRecord s = makeBox(0);
    double lo[3], hi[3], back[3], front[3], ox[7], oy[7];
    orv::computeBoxOutline(s, lo, hi, back, front, ox, oy);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 10);
    EXPECT_EQ(back[2], 0);
    // (F,B,B) (F,F,B) (B,F,B) (B,F,F) (B,B,F) (F,B,F) and the first again.
    const double x[7] = {500, 450, 200, 200, 250, 500, 500};
    const double y[7] = {175, 200, 200, 100, 75, 75, 175};
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(ox[i], x[i], 1e-9) << i;
        EXPECT_NEAR(oy[i], y[i], 1e-9) << i;
    }
}

TEST(ThreeD, AxesBoxOutlineCornersThatDoNotProjectRepeatTheOneBefore) {
    // Perspective: px = 200 - 10 c0 / c2, py = 200 + 10 c1 / c2 with
    // c0 = x + y/2, c1 = z + y/4 and a depth row chosen per case; a corner
    // with c2 >= 0 is behind the eye. Limits 0..10 on every axis.
    struct Case {
        const char* name;
        double depthRow[4];
        double x[7], y[7];
    };
    const Case cases[] = {
        {"the three upper corners behind the eye", {0, 0, 1, -5},
         {230, 220, 200, 200, 200, 200, 230}, {195, 200, 200, 200, 200, 200, 195}},
        {"first and sixth behind the eye: (0, 0)", {1, 1, 0, -15},
         {0, 220, 200, 200, 210, 210, 0}, {0, 200, 200, 200 - 100.0 / 15, 175, 175, 0}},
        {"first behind the eye: the sixth's pixel", {1, 1, -1, -15},
         {230, 220, 200, 200, 200 + 50.0 / 15, 230, 230},
         {175, 200, 200, 196, 200 - 125.0 / 15, 175, 175}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::ScaleRecord s = makeBox(0, 10);
        s.orthographic = 0;
        for (int i = 0; i < 4; ++i) s.viewMatrix[8 + i] = c.depthRow[i];
        double lo[3], hi[3], back[3], front[3], ox[7], oy[7];
        orv::computeBoxOutline(s, lo, hi, back, front, ox, oy);
        for (int i = 0; i < 7; ++i) {
            EXPECT_NEAR(ox[i], c.x[i], 1e-9) << i;
            EXPECT_NEAR(oy[i], c.y[i], 1e-9) << i;
        }
    }
}

// ---------------------------------------------------------------------------
// Back faces, grid and ticks

TEST(ThreeD, AxesBoxBackEdgesGridAndTicksOfAnAxis) {
    const orv::ScaleRecord s = makeBox(kXTicks | kXGrid);
    RecordingDevice dev;
    orv::draw3DAxesBox(s, kFrame, kGrid, kBackground, &dev.ops, dev.context());
    const auto calls = dev.of(DrawOp::Polyline);
    // Outline; three back edges; x at 12 / 10 units: majors 0, 10, 20 with
    // two grid lines each, minors 0, 2, ..., 24 and the majors with two
    // ticks each.
    ASSERT_EQ(calls.size(), 1u + 3 + 6 + 26 + 6);
    ASSERT_EQ(calls[0]->x.size(), 7u);
    EXPECT_EQ(calls[0]->style.lineStyle, '_');
    EXPECT_TRUE(calls[0]->style.styleFlags & 0x4);
    expectSegment(*calls[1], {250, 175, 500, 175}, ':');  // x from lo to hi at (B_y, B_z)
    expectSegment(*calls[2], {200, 200, 250, 175}, ':');
    expectSegment(*calls[3], {250, 175, 250, 75}, ':');
    size_t at = 4;
    for (const double v : {0.0, 10.0, 20.0}) {
        SCOPED_TRACE(v);
        // (v, F_y to B_y, B_z) on the face z = 0, (v, B_y, F_z to B_z) on y = 10.
        expectSegment(*calls[at++], {200 + 10 * v, 200, 250 + 10 * v, 175}, ':');
        expectSegment(*calls[at++], {250 + 10 * v, 75, 250 + 10 * v, 175}, ':');
    }
    // A tick of L pixels from (v, 0, 0) along +y, one of 5.590 pixels a
    // unit, and from (v, 10, 10) along -z.
    const double ux = 5 / std::sqrt(31.25), uy = -2.5 / std::sqrt(31.25);
    auto expectTicks = [&](double v, double length) {
        SCOPED_TRACE(v);
        expectSegment(*calls[at++], {200 + 10 * v, 200, 200 + 10 * v + length * ux, 200 + length * uy},
                      '-');
        expectSegment(*calls[at++], {250 + 10 * v, 75, 250 + 10 * v, 75 + length}, '-');
    };
    for (int k = 0; k <= 12; ++k) expectTicks(2.0 * k, 2);
    for (const double v : {0.0, 10.0, 20.0}) expectTicks(v, 4);
    EXPECT_EQ(at, calls.size());
}

TEST(ThreeD, AxesBoxTicksAndGridOfEachAxisOnItsOwn) {
    // Minor and major counts of y (5.59 pixels a unit: minor 5, major 10)
    // and z (minor 2, major 10), on 0..10 (walks stop below the upper limit).
    struct Case {
        const char* name;
        int64_t options;
        size_t polylines;
    };
    const Case cases[] = {
        {"nothing", 0, 4},
        {"y grid", kYGrid, 4 + 2},
        {"y ticks", kYTicks, 4 + 2 * 2 + 2},
        {"z grid", kZGrid, 4 + 2},
        {"z ticks", kZTicks, 4 + 2 * 5 + 2},
        {"labels only", kXLabels | kYLabels | kZLabels, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const orv::ScaleRecord s = makeBox(c.options);
        RecordingDevice dev;
        orv::draw3DAxesBox(s, kFrame, kGrid, kBackground, &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Polyline), c.polylines);
        EXPECT_EQ(dev.calls.size(), c.polylines);
    }
}

TEST(ThreeD, AxesBoxAxisWhosePpuIsNaNGetsNothing) {
    struct Case {
        const char* name;
        double xLo, xHi;
        bool flattenX;  // x leaves the pixels unchanged: 0 pixels a unit
    };
    const Case cases[] = {
        {"empty x range", 5, 5, false},
        {"x projects to a point", 0, 25, true},
        {"NaN x limit", NAN, 25, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::ScaleRecord s = makeBox(kXTicks | kXGrid | kXLabels);
        s.limitMin[0] = c.xLo;
        s.limitMax[0] = c.xHi;
        if (c.flattenX) s.viewMatrix[0] = s.viewMatrix[4] = 0;
        RecordingDevice dev;
        orv::draw3DAxesBox(s, kFrame, kGrid, kBackground, &dev.ops, dev.context());
        // The outline and at most the three back edges.
        EXPECT_LE(dev.count(DrawOp::Polyline), 4u);
        for (const DrawCall* p : dev.of(DrawOp::Polyline)) EXPECT_NE(p->style.lineStyle, '-');
        dev.clear();
        orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Polyline), 1u);
        EXPECT_EQ(dev.count(DrawOp::Text), 0u);
    }
}

// ---------------------------------------------------------------------------
// Labels

TEST(ThreeD, AxesBoxTickLabelsAndAxisLabelsOutsideTheFrontEdges) {
    // x: labels 0, 10, 20 below 25 - 6/10, one character width (6 pixels)
    // beyond the front edge y = 0, hanging below it; y: across the page,
    // labels from 0 step 10 below 10 - 6/5.59, standing on the front edge
    // z = 10 plus 0.6; z: up the page, room 1.5 line heights, labels 0, 5
    // below 10 - 1.8, left-aligned at x = 25.6. The alignments are the same
    // on a device whose y axis points up.
    const double d = 6 / std::sqrt(31.25);  // 6 pixels along y, in y units
    for (const bool yUp : {false, true}) {
        SCOPED_TRACE(yUp);
        const double sy = yUp ? -1 : 1;  // py = 200 + sy * (py - 200) of the y-down case
        const orv::ScaleRecord s = makeBox(kXLabels | kYLabels | kZLabels, 25, yUp);
        RecordingDevice dev(yUp ? unsigned(test_support::kYAxisUp) : 0u);
        orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]->x.size(), 7u);
        EXPECT_EQ(lines[0]->style.lineStyle, '-');
        const Label expected[] = {
            {"0", 200 - 5 * d, 200 + sy * 2.5 * d, 4},
            {"10", 300 - 5 * d, 200 + sy * 2.5 * d, 4},
            {"20", 400 - 5 * d, 200 + sy * 2.5 * d, 4},
            {"X", 450 - 5 * d, 200 + sy * 2.5 * d, 4},
            {"0", 200, 200 - sy * 106, 8},
            {"Y", 250, 200 - sy * 131, 8},
            {"0", 506, 200 - sy * 25, 1},
            {"5", 506, 200 - sy * 75, 1},
            {"Z", 506, 200 - sy * 125, 1},
        };
        const std::vector<Label> got = labelsOf(dev);
        ASSERT_EQ(got.size(), std::size(expected));
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].text, expected[i].text);
            // Pixels per unit come from a short step: good to about 1e-10.
            EXPECT_NEAR(got[i].x, expected[i].x, 1e-6);
            EXPECT_NEAR(got[i].y, expected[i].y, 1e-6);
            EXPECT_EQ(got[i].align, expected[i].align);
        }
    }
}

TEST(ThreeD, AxesBoxLabelsWithoutTextOrMeasureOperations) {
    const orv::ScaleRecord s = makeBox(kXLabels | kYLabels | kZLabels);
    {
        RecordingDevice dev;
        dev.ops.drawText = nullptr;
        orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
        ASSERT_EQ(dev.calls.size(), 1u);  // the outline only
        EXPECT_EQ(dev.calls[0].op, DrawOp::Polyline);
    }
    // Without measuring, a label is one character width a byte and the
    // tick height tall: the same room as the recording device measures.
    RecordingDevice measured, unmeasured(test_support::kNoMeasure);
    orv::draw3DAxisLabels(s, kFrame, &measured.ops, measured.context());
    orv::draw3DAxisLabels(s, kFrame, &unmeasured.ops, unmeasured.context());
    // The three axis labels, and the six tick labels (x 0, 10, 20; y 0;
    // z 0, 5) for their room on the edge.
    EXPECT_EQ(measured.count(DrawOp::Measure), 3u + 6u);
    EXPECT_EQ(unmeasured.count(DrawOp::Measure), 0u);
    EXPECT_EQ(measured.texts(), unmeasured.texts());
    // A longer z label takes more room at the top: 1.5 line heights
    // regardless of its width, so z keeps 0 and 5; a long x label ends the
    // x labels before 25 - 60/10 = 19: 0 and 10.
    orv::ScaleRecord wide = s;
    std::memcpy(wide.axisLabels, "xxxxxxxxxx\0Y\0zzzzzzzzzz\0", 25);
    RecordingDevice dev;
    orv::draw3DAxisLabels(wide, kFrame, &dev.ops, dev.context());
    const std::vector<std::string> texts = dev.texts();
    const std::vector<std::string> expected = {"0", "10", "xxxxxxxxxx", "0", "Y", "0", "5",
                                               "zzzzzzzzzz"};
    EXPECT_EQ(texts, expected);
}

TEST(ThreeD, AxesBoxLabelFactorsScaleTheTextNotThePlace) {
    // Ticks and labels are found on the display values f * data and drawn
    // at display / f: the same places for every factor; 1e12 used to walk
    // 1e11 minor ticks.
    const orv::ScaleRecord plain = makeBox(kXTicks | kXGrid | kXLabels);
    RecordingDevice reference;
    orv::draw3DAxesBox(plain, kFrame, kGrid, kBackground, &reference.ops, reference.context());
    orv::draw3DAxisLabels(plain, kFrame, &reference.ops, reference.context());
    const std::vector<Label> referenceLabels = labelsOf(reference);
    ASSERT_EQ(referenceLabels.size(), 4u);

    struct Case {
        double factor;
        std::vector<std::string> texts;  // empty: not checked
    };
    const Case cases[] = {
        {1e5, {"0", "1e6", "2e6", "X"}},
        {1e12, {}},
        {0.001, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        orv::ScaleRecord s = plain;
        s.tickScaleX = c.factor;
        RecordingDevice dev;
        orv::draw3DAxesBox(s, kFrame, kGrid, kBackground, &dev.ops, dev.context());
        orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
        const auto got = dev.of(DrawOp::Polyline);
        const auto want = reference.of(DrawOp::Polyline);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i]->x.size(), want[i]->x.size());
            for (size_t k = 0; k < got[i]->x.size(); ++k) {
                EXPECT_NEAR(got[i]->x[k], want[i]->x[k], 1e-9);
                EXPECT_NEAR(got[i]->y[k], want[i]->y[k], 1e-9);
            }
        }
        const std::vector<Label> labels = labelsOf(dev);
        ASSERT_EQ(labels.size(), referenceLabels.size());
        for (size_t i = 0; i < labels.size(); ++i) {
            EXPECT_NEAR(labels[i].x, referenceLabels[i].x, 1e-9);
            EXPECT_NEAR(labels[i].y, referenceLabels[i].y, 1e-9);
            if (!c.texts.empty()) {
                EXPECT_EQ(labels[i].text, c.texts[i]);
            }
        }
    }
    // Factors that give no ticks finish without any.
    for (const double factor : {0.0, double(NAN), 1e30}) {
        SCOPED_TRACE(factor);
        orv::ScaleRecord s = plain;
        s.tickScaleX = factor;
        RecordingDevice dev;
        orv::draw3DAxesBox(s, kFrame, kGrid, kBackground, &dev.ops, dev.context());
        orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Polyline), 5u);  // two outlines, three edges
        EXPECT_EQ(dev.count(DrawOp::Text), 0u);
    }
    // A negative factor finishes too.
    orv::ScaleRecord negative = plain;
    negative.tickScaleX = -1;
    RecordingDevice dev;
    orv::draw3DAxesBox(negative, kFrame, kGrid, kBackground, &dev.ops, dev.context());
    orv::draw3DAxisLabels(negative, kFrame, &dev.ops, dev.context());
    EXPECT_GE(dev.count(DrawOp::Polyline), 5u);
}

TEST(ThreeD, AxesBoxLabelNearZeroReadsZero) {
    struct Case {
        double value, step;
        const char* text;  // null: anything but "0"
    };
    const Case cases[] = {
        {1e-17, 0.5, "0"},
        {-1e-17, 0.5, "0"},
        {-0.0, 0.5, "0"},
        {0.004, 0.5, "0"},     // below 0.01 steps
        {-0.004, 0.5, "0"},
        {0.006, 0.5, nullptr},  // above
        {1e-17, 1e-16, nullptr},
        {2.5, 0.5, "2.5"},
        {-1.5, 0.5, "-1.5"},
        {1e6, 1e5, "1e6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char buffer[orv::kBoxLabelBytes];
        const int64_t length = orv::formatBoxTickLabel(c.value, c.step, buffer);
        ASSERT_GT(length, 0);
        ASSERT_LT(length, orv::kBoxLabelBytes);
        const std::string text(buffer, size_t(length));
        if (c.text) {
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_NE(text, "0");
        }
    }
}

// ---------------------------------------------------------------------------
// Devices and subplots that cannot take a box

TEST(ThreeD, AxesBoxNothingWithoutPolylineOn2DOrThroughTheEmptyTable) {
    const orv::ScaleRecord solid = makeBox(0x7fff);
    orv::ScaleRecord flat = solid;
    flat.is3D = 0;
    orv::draw3DAxesBox(solid, kFrame, kGrid, kBackground, &orv::kEmptyDeviceOps, 0);
    orv::draw3DAxisLabels(solid, kFrame, &orv::kEmptyDeviceOps, 0);
    orv::draw3DAxesBox(solid, kFrame, kGrid, kBackground, nullptr, 0);
    orv::draw3DAxisLabels(solid, kFrame, nullptr, 0);
    RecordingDevice noPolyline;
    noPolyline.ops.drawPolyline = nullptr;
    orv::draw3DAxesBox(solid, kFrame, kGrid, kBackground, &noPolyline.ops, noPolyline.context());
    orv::draw3DAxisLabels(solid, kFrame, &noPolyline.ops, noPolyline.context());
    EXPECT_EQ(noPolyline.calls.size(), 0u);
    RecordingDevice dev;
    orv::draw3DAxesBox(flat, kFrame, kGrid, kBackground, &dev.ops, dev.context());
    orv::draw3DAxisLabels(flat, kFrame, &dev.ops, dev.context());
    EXPECT_EQ(dev.calls.size(), 0u);
}

// ---------------------------------------------------------------------------
// Boxes seen through the real projection

// surf(rand(10)) in a 640 x 480 plot rectangle: x and y 1..10, z 0..1,
// seen from the view point with the up vector (automatic when null). "0"
// is 6 by 12 units, the recording device's sizes.
orv::ScaleRecord surfaceBox(const double view[3], const double up[3], double width = 640,
                            double height = 480) {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    s.is3D = 1;
    s.hasScale = 1;
    const double lo[3] = {1, 1, 0}, hi[3] = {10, 10, 1};
    for (int k = 0; k < 3; ++k) {
        s.limitMin[k] = lo[k], s.limitMax[k] = hi[k];
        s.axisMode[k] = orv::kAxisFromData;
    }
    s.plotRect[0] = 0, s.plotRect[1] = width, s.plotRect[2] = 0, s.plotRect[3] = height;
    s.tickCharWidth = s.labelCharWidth = 6;
    s.tickCharHeight = s.labelCharHeight = 12;
    s.options = 0x7fff & ~int64_t(0x10 | 0x200 | 0x4000);
    s.cameraFlags = orv::kCameraAutoTarget | orv::kCameraAutoViewAngle;
    for (int k = 0; k < 3; ++k) s.viewPoint[k] = view[k];
    if (up) {
        for (int k = 0; k < 3; ++k) s.upVector[k] = up[k];
    } else {
        s.cameraFlags |= orv::kCameraAutoUp;
    }
    orv::updateProjection(s);
    std::memcpy(s.axisLabels, "X\0Y\0Z\0", 6);
    return s;
}

// The tick labels of each axis in drawing order: the axis labels "X", "Y"
// and "Z" close the groups.
std::vector<std::vector<Label>> labelGroups(const RecordingDevice& dev) {
    std::vector<std::vector<Label>> groups(1);
    for (const Label& l : labelsOf(dev)) {
        if (l.text == "X" || l.text == "Y" || l.text == "Z") {
            groups.back().push_back(l);
            groups.emplace_back();
        } else {
            groups.back().push_back(l);
        }
    }
    return groups;
}

// The box a label covers on the recording device: 6 units a byte, 12 tall.
struct Box2 {
    double x0, x1, y0, y1;
};
Box2 boxOf(const Label& l) {
    const double w = 6.0 * double(l.text.size()), h = 12;
    Box2 b;
    b.x0 = (l.align & 1) ? l.x : (l.align & 2) ? l.x - w : l.x - w / 2;
    b.x1 = b.x0 + w;
    b.y0 = (l.align & 4) ? l.y : (l.align & 8) ? l.y - h : l.y - h / 2;
    b.y1 = b.y0 + h;
    return b;
}

TEST(ThreeD, AxesBoxTickLabelsOnAnEdgeNeverOverlap) {
    // From the default direction and others, in a large and a small plot:
    // neighbouring tick labels on one edge keep apart (a tick-font "0"
    // width side by side or half its height one above the other), as the
    // device measures them. Labels are drawn in the current font, which may
    // be larger than the tick font whose "0" lays the labels out: here
    // twice as large (3 by 6 units in the record), which used to print the
    // labels of the x, y and z edges over each other.
    const double views[][3] = {{-3, -2, 1}, {1, -2, 1}, {-3, -2, 0.2}, {-1, -3, 4},
                               {3, 0.5, 1}, {-0.3, -3, 0.3}};
    const double sizes[][2] = {{640, 480}, {320, 240}};
    const double zeros[][2] = {{6, 12}, {3, 6}};
    for (int c = 0; c < 4; ++c) {
        const auto& zero = zeros[c / 2];
        const auto& size = sizes[c % 2];
        for (const auto& view : views) {
            SCOPED_TRACE(std::to_string(view[0]) + " " + std::to_string(view[1]) + " " +
                         std::to_string(view[2]) + " in " + std::to_string(size[0]) +
                         ", tick font " + std::to_string(zero[0]));
            orv::ScaleRecord s = surfaceBox(view, nullptr, size[0], size[1]);
            s.tickCharWidth = s.labelCharWidth = zero[0];
            s.tickCharHeight = s.labelCharHeight = zero[1];
            RecordingDevice dev;
            orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
            const auto groups = labelGroups(dev);
            EXPECT_EQ(groups.size(), 4u);  // x, y, z and nothing after Z
            const double gapX = zero[0], gapY = zero[1] / 2;
            for (const auto& group : groups) {
                for (size_t i = 1; i + 1 < group.size(); ++i) {
                    const Box2 a = boxOf(group[i - 1]), b = boxOf(group[i]);
                    const bool apartX = a.x1 + gapX <= b.x0 + 1e-9 || b.x1 + gapX <= a.x0 + 1e-9;
                    const bool apartY = a.y1 + gapY <= b.y0 + 1e-9 || b.y1 + gapY <= a.y0 + 1e-9;
                    EXPECT_TRUE(apartX || apartY)
                        << group[i - 1].text << " at " << group[i - 1].x << "," << group[i - 1].y
                        << " and " << group[i].text << " at " << group[i].x << "," << group[i].y;
                }
            }
        }
    }
}

TEST(ThreeD, AxesBoxSeenFromStraightAboveKeepsItsYLabels) {
    // campos([0 0 10]) with camup([0 1 0]): the y axis's labels stand
    // outside an edge of the box along y, left or right of it, and the y
    // label with them; the x labels stay where they were, above or below.
    // In orthographic projection the z axis points at the camera and gets
    // none.
    const double view[3] = {0, 0, 10}, up[3] = {0, 1, 0};
    for (const bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "perspective" : "orthographic");
        orv::ScaleRecord s = surfaceBox(view, up);
        if (perspective) {
            // The eye straight above the automatic target.
            s.orthographic = 0;
            orv::updateProjection(s);
            for (int k = 0; k < 3; ++k) s.viewPoint[k] = s.target[k] + (k == 2 ? 5 : 0);
            orv::updateProjection(s);
        }
        double lo[3], hi[3], back[3], front[3], ox[7], oy[7];
        orv::computeBoxOutline(s, lo, hi, back, front, ox, oy);
        double left = ox[0], right = ox[0], top = oy[0], bottom = oy[0];
        for (int i = 0; i < 7; ++i) {
            left = std::fmin(left, ox[i]), right = std::fmax(right, ox[i]);
            top = std::fmin(top, oy[i]), bottom = std::fmax(bottom, oy[i]);
        }
        RecordingDevice dev;
        orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
        const auto groups = labelGroups(dev);
        ASSERT_EQ(groups.size(), perspective ? 4u : 3u);  // x, y (z) and nothing after
        ASSERT_GE(groups[0].size(), 3u);
        ASSERT_GE(groups[1].size(), 3u);
        EXPECT_EQ(groups[0].back().text, "X");
        EXPECT_EQ(groups[1].back().text, "Y");
        // y labels: beside the box, from bottom to top in increasing value.
        for (size_t i = 0; i < groups[1].size(); ++i) {
            const Box2 b = boxOf(groups[1][i]);
            EXPECT_TRUE(b.x0 >= right - 1e-6 || b.x1 <= left + 1e-6) << groups[1][i].text;
            if (i > 0) {
                EXPECT_LT(groups[1][i].y, groups[1][i - 1].y);
            }
        }
        // x labels: left to right and, in orthographic projection, above or
        // below the box (in perspective they stand by the far face).
        for (size_t i = 0; i < groups[0].size(); ++i) {
            const Box2 b = boxOf(groups[0][i]);
            if (!perspective) {
                EXPECT_TRUE(b.y0 >= bottom - 1e-6 || b.y1 <= top + 1e-6) << groups[0][i].text;
            }
            if (i > 0) {
                EXPECT_GT(groups[0][i].x, groups[0][i - 1].x);
            }
        }
    }
}

TEST(ThreeD, AxesBoxLabelsTakeTheDigitsTheirStepNeeds) {
    // z from 1 to 1.001: the compact form with 3 digits gave "1" for every
    // label.
    const double view[3] = {-3, -2, 1};
    orv::ScaleRecord s = surfaceBox(view, nullptr);
    s.limitMin[2] = 1, s.limitMax[2] = 1.001;
    orv::updateProjection(s);
    RecordingDevice dev;
    orv::draw3DAxisLabels(s, kFrame, &dev.ops, dev.context());
    const auto groups = labelGroups(dev);
    ASSERT_EQ(groups.size(), 4u);
    const auto& z = groups[2];
    ASSERT_GE(z.size(), 3u);
    for (size_t i = 0; i + 1 < z.size(); ++i) {
        const double v = std::strtod(z[i].text.c_str(), nullptr);
        EXPECT_GE(v, 1);
        EXPECT_LE(v, 1.001);
        if (i > 0) {
            EXPECT_GT(v, std::strtod(z[i - 1].text.c_str(), nullptr));
        }
    }
}

}  // namespace
