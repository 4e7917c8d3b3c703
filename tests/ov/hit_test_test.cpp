// Hit testing: priorities between elements, controls, 3-D sensors and
// response curves. Reference values: line feet and sensor parameters solved
// exactly (the 3 x 3 systems by Cramer's rule in rational arithmetic, as
// GNU Octave's A\b gives them), sphere points by the quadratic formula,
// response values as polyval(num, s) ./ polyval(den, s) (python3 cmath).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "figures/plot_memory.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"
#include "ov/plot_list.h"
#include "render/subplot_render.h"
#include "tests/ov/element_list_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using orv::HitRecord;

using ov_test::Elem;

class HitTest : public ov_test::ElementListFixture {
protected:
    void SetUp() override {
        ElementListFixture::SetUp();
        // Data x 0..10 over pixels 0..1000, y 0..10 over 1000..0.
        sp.scale.hasScale = 1;
        sp.scale.xOffset = 0;
        sp.scale.xFactor = 100;
        sp.scale.yOffset = 1000;
        sp.scale.yFactor = -100;
        const double rect[4] = {0, 1000, 0, 1000};
        for (int k = 0; k < 4; ++k) sp.scale.plotRect[k] = rect[k];
    }
    void draw(const std::vector<Elem>& elements) { writeList(elements); }
    // Payload of a curve (kind 1) with the given vertices.
    static std::vector<double> curve(const std::vector<double>& xs, const std::vector<double>& ys) {
        std::vector<double> p(8, 0);
        p.push_back(double(xs.size()));
        p.insert(p.end(), xs.begin(), xs.end());
        p.insert(p.end(), ys.begin(), ys.end());
        return p;
    }
    static std::vector<double> image(double x, double y, double w, double ht) {
        return {0, 0, 0, x, y, w, ht};
    }
    static std::vector<double> line(double a, double b, double c) { return {0, 0, 0, 0, a, b, c}; }
};

TEST_F(HitTest, NearerVertexWinsAndTheFirstOnATie) {
    // Pointer at pixel (500, 500) = data (5, 5); 0.1 data units are 10 pixels.
    struct Case {
        std::vector<double> xs;
        int64_t point;
    } cases[] = {
        {{5.1, 4.95}, 2},  // distances 10 and 5
        {{5.1, 4.9}, 1},   // 10 and 10: the first
        {{4.9, 5.3}, 1},   // the second is beyond the tolerance
    };
    for (const Case& c : cases) {
        draw({{1, 0, 1, curve(c.xs, {5, 5})}});
        ASSERT_TRUE(hit(500, 500));
        EXPECT_EQ(h.pointNumber, c.point);
        EXPECT_EQ(h.elementId, 0);
        EXPECT_DOUBLE_EQ(h.x0, c.xs[size_t(c.point - 1)]);
        EXPECT_EQ(h.flags, 0x2d | 0xe012);
    }
    // Two elements at the same distance: the first element.
    draw({{1, 7, 1, curve({5.1}, {5})}, {1, 8, 1, curve({4.9}, {5})}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.elementId, 7);
}

TEST_F(HitTest, AVertexIsHitWhereTheDrawingPutIt) {
    // The drawing measures the text first and applies the margins: the plot
    // rectangle shrinks inside the subplot and the vertex at (5, 5) moves
    // off pixel (500, 500). The hit test finds it at the pixel the device
    // received.
    sp.scale.options = orv::kOptionMargin;
    for (int k = 0; k < 4; ++k) sp.scale.outerRect[k] = sp.scale.plotRect[k];
    ASSERT_EQ(sp.scale.marginsStale, 1);
    draw({{1, 4, 1, curve({5}, {5})}});
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findElementList(memory, id, &data, &length));
    test_support::RecordingDevice dev;
    std::vector<double> scratch(4096);
    int64_t position = 0;
    orv::renderSubplotElements(data, length, scratch.data(), int64_t(scratch.size()), sp, &position,
                               nullptr, false, -1, -1, -1, -1, &dev.ops, dev.context());
    EXPECT_EQ(sp.scale.marginsStale, 0);
    const test_support::DrawCall* vertex = nullptr;
    for (const test_support::DrawCall* c : dev.of(test_support::DrawOp::Polyline))
        if (c->x.size() == 1) vertex = c;
    ASSERT_NE(vertex, nullptr);
    const double px = vertex->x[0], py = vertex->y[0];
    EXPECT_GT(std::fabs(px - 500) + std::fabs(py - 500), 1);
    ASSERT_TRUE(hit(px, py));
    EXPECT_EQ(h.elementId, 4);
    EXPECT_EQ(h.pointNumber, 1);
    EXPECT_DOUBLE_EQ(h.x0, 5);
}

TEST_F(HitTest, VertexBeatsLineLineBeatsImageLaterImageWins) {
    // The line y = 5 passes through the pointer; the vertex is 15 pixels off.
    draw({{5, 1, 1, line(0, 1, 5)}, {1, 2, 1, curve({5.15}, {5})}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.elementId, 2);
    draw({{1, 2, 1, curve({5.15}, {5})}, {5, 1, 1, line(0, 1, 5)}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.elementId, 2);
    // A line 5 pixels off beats the image under the pointer.
    draw({{5, 1, 1, line(0, 1, 5.05)}, {10, 3, 1, image(4, 4, 2, 2)}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.elementId, 1);
    EXPECT_EQ(h.flags, 0x2d | 0x6012);
    // Overlapping images: the later one.
    draw({{10, 3, 1, image(4, 4, 2, 2)}, {11, 4, 1, image(4.5, 4.5, 1, 1)}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.elementId, 4);
    EXPECT_DOUBLE_EQ(h.x0, 5);
    EXPECT_DOUBLE_EQ(h.y0, 5);
    // Outside both images nothing is hit.
    ASSERT_TRUE(hit(100, 100));
    EXPECT_EQ(h.elementId, -1);
}

TEST_F(HitTest, LegendWinsOverWhatCameBefore) {
    sp.scale.options |= orv::kOptionLegend;
    // Legend centred at (520, 490), half sizes 40 x 20 pixels.
    draw({{1, 2, 1, curve({5}, {5})}, {65, -1, -1, {0, 0, 520, 490, 40, 20}}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.flags & 0x40012, 0x40012);
    EXPECT_DOUBLE_EQ(h.x0, 480);
    EXPECT_DOUBLE_EQ(h.y0, 470);  // plot y1 > y0: the top edge
    EXPECT_DOUBLE_EQ(h.extraX, 20);
    EXPECT_DOUBLE_EQ(h.extraY, -10);
    // Without the legend option the record is ignored.
    sp.scale.options &= ~orv::kOptionLegend;
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.flags & 0x40000, 0);
    EXPECT_EQ(h.elementId, 2);
}

TEST_F(HitTest, ButtonRows) {
    // Rows of three buttons over pixels 0..1000 (333 each), y 10..30.
    struct Case {
        int64_t kind;
        double value, px;
        double x, x0;
        int64_t flags;
    } cases[] = {
        {72, 5, 500, 7, 5, 0x6003},  // check boxes: 5 xor 2
        {73, 1, 900, 3, 1, 0x6003},  // radio: the third
    };
    for (const Case& c : cases) {
        draw({{c.kind, 4, 2, {c.value, 0, 3, 10, 30}}});
        bool changed = false;
        ASSERT_TRUE(hit(c.px, 20, true, &changed));
        EXPECT_DOUBLE_EQ(h.x, c.x);
        EXPECT_DOUBLE_EQ(h.x0, c.x0);
        EXPECT_EQ(h.flags, c.flags);
        EXPECT_EQ(h.elementId, 4);
        EXPECT_EQ(h.elementIndex, 2);
        EXPECT_TRUE(changed);
        EXPECT_EQ(sp.scale.pressedControl.id, 4);
        // Releasing on the same button keeps the value as x1.
        orv::updateDragValues(memory, id, 0, sp, c.px, 20, false, &h, nullptr);
        EXPECT_DOUBLE_EQ(h.x1, c.x);
        EXPECT_EQ(h.flags & 0x20000, 0x20000);
        // Moving off the button gives back the old value.
        orv::updateDragValues(memory, id, 0, sp, c.px, 60, false, &h, nullptr);
        EXPECT_DOUBLE_EQ(h.x1, c.x0);
    }
    // A row of zero height ends the scan with false.
    draw({{73, 4, 2, {1, 0, 3, 10, 10}}});
    EXPECT_FALSE(hit(500, 10));
}

TEST_F(HitTest, LogarithmicSliderMiddleIsTen) {
    // Slider 1..100 from pixel 100 to 300 at y 50, one thumb at 1.
    draw({{70, 6, 1, {1, 100, 0, 100, 300, 50, 8, 1, 1}}});
    ASSERT_TRUE(hit(100, 52, true));
    EXPECT_EQ(h.flags, 0xe003);
    EXPECT_EQ(h.pointNumber, 1);
    EXPECT_DOUBLE_EQ(h.x0, 1);
    EXPECT_EQ(sp.scale.pressedControl.id, 6);
    EXPECT_DOUBLE_EQ(sp.scale.pressedControl.maximum, 100);
    orv::updateDragValues(memory, id, 0, sp, 200, 50, false, &h, nullptr);
    EXPECT_NEAR(h.x1, 10, 1e-12);
    // Beyond the end the value stays at the maximum.
    orv::updateDragValues(memory, id, 0, sp, 900, 50, false, &h, nullptr);
    EXPECT_DOUBLE_EQ(h.x1, 100);
    // Across the slider beyond its half width: not on it.
    ASSERT_TRUE(hit(200, 70));
    EXPECT_EQ(h.elementId, -1);
}

TEST_F(HitTest, EmptySubplotAndMissingLists) {
    draw({});
    ASSERT_TRUE(hit(300, 400));
    EXPECT_EQ(h.elementId, -1);
    EXPECT_EQ(h.flags, 0x2d);
    EXPECT_DOUBLE_EQ(h.x, 3);
    EXPECT_DOUBLE_EQ(h.y, 6);
    // No subplot 1, and no list at all for another id.
    EXPECT_FALSE(orv::hitTestElements(memory, id, 1, sp, 1, 1, kTol, false, false, nullptr, &h));
    EXPECT_FALSE(orv::hitTestElements(memory, id + 5, 0, sp, 1, 1, kTol, false, false, nullptr, &h));
    // Shift is recorded.
    ASSERT_TRUE(orv::hitTestElements(memory, id, 0, sp, 1, 1, kTol, true, false, nullptr, &h));
    EXPECT_EQ(h.flags, 0x2d | 0x1000);
}

TEST_F(HitTest, LineFootMatchesTheLinearSolve) {
    // x + 2 y = 4, pointer at data (2.85, 0.7): the foot solves
    // [1 2; 2 -1] \ [4; 2*2.85 - 0.7] = (2.8, 0.6).
    draw({{5, 3, 1, line(1, 2, 4)}});
    ASSERT_TRUE(hit(285, 930));
    EXPECT_EQ(h.elementId, 3);
    EXPECT_NEAR(h.x0, 2.8, 1e-12);
    EXPECT_NEAR(h.y0, 0.6, 1e-12);
}

TEST_F(HitTest, CirclesBarsTextsAndRegions) {
    // Circle at (5, 5) radius 1: the pointer 5 pixels outside at its right.
    draw({{6, 1, 1, {0, 0, 0, 0, 1, 5, 5, 1}}});
    ASSERT_TRUE(hit(605, 500));
    EXPECT_EQ(h.elementId, 1);
    EXPECT_EQ(h.elementIndex, 1);
    EXPECT_NEAR(h.x0, 6, 1e-12);
    EXPECT_NEAR(h.y0, 5, 1e-12);
    // Bars at 2 and 5, width 1, ends 3 and 6, bottoms 1 and 2.
    draw({{8, 2, 10, {0, 0, 0, 0, 2, 1, 2, 2, 5, 3, 6, 1, 2}}});
    ASSERT_TRUE(hit(510, 405));  // 5 pixels below the end of bar 2
    EXPECT_EQ(h.pointNumber, 2);
    EXPECT_EQ(h.elementIndex, 11);
    EXPECT_DOUBLE_EQ(h.y0, 6);
    ASSERT_TRUE(hit(190, 895));  // 5 pixels above the bottom of bar 1
    EXPECT_EQ(h.pointNumber, 1);
    EXPECT_EQ(h.elementIndex, 10);
    EXPECT_DOUBLE_EQ(h.y0, 1);
    ASSERT_TRUE(hit(260, 700));  // outside bar 1's width
    EXPECT_EQ(h.elementId, -1);
    // A text anchor and a 3-D text's z.
    draw({{61, 5, 1, {5, 5}}});
    ASSERT_TRUE(hit(505, 505));
    EXPECT_EQ(h.flags, 0x2d | 0x2012);
    // A triangle region: inside and outside.
    draw({{14, 9, 1, {3, 1, 9, 1, 1, 1, 9}}});
    ASSERT_TRUE(hit(300, 500));
    EXPECT_EQ(h.elementId, 9);
    EXPECT_EQ(h.flags, 0x2d | 0x2000);
    ASSERT_TRUE(hit(800, 300));
    EXPECT_EQ(h.elementId, -1);
    // A pcolor of 3 x 4 vertices at 1, 2, 3 ...: the cell (row 2, column 3).
    draw({{12, 4, 1, {0, 0, 0, 0, 0, 3, 4}}});
    ASSERT_TRUE(hit(250, 750));
    EXPECT_EQ(h.pointNumber, 2 + 4 * 1);
    EXPECT_EQ(h.flags, 0x2d | 0xa000);
    // Elements with a negative id take no part.
    draw({{1, -1, 1, curve({5}, {5})}});
    ASSERT_TRUE(hit(500, 500));
    EXPECT_EQ(h.elementId, -1);
}

TEST_F(HitTest, ResponseCurvesAgreeWithPolyvalQuotients) {
    // 1/(s + 1) at s = 2i: modulus 0.447213595499958, phase -1.1071487177940904.
    const double modulus = 0.447213595499958, phase = -1.1071487177940904;
    draw({{21, 1, 1, {0, 1, 1, 1, 1}}});
    ASSERT_TRUE(hit(200, 1000 - 100 * modulus + 3));
    EXPECT_EQ(h.elementId, 1);
    EXPECT_NEAR(h.y0, modulus, 1e-15);
    EXPECT_DOUBLE_EQ(h.x0, 2);
    draw({{22, 1, 1, {0, 1, 1, 1, 1}}});
    ASSERT_TRUE(hit(200, 1000 - 100 * phase));
    EXPECT_NEAR(h.y0, phase, 1e-15);
    // Discrete: T = 0.5, (z + 0.5) / (z^2 - 0.25 z + 0.125) at z = e^(i T 2).
    const double dmod = 1.6344485836401177, dphase = -1.4382792177107084;
    draw({{25, 1, 1, {0.5, 1, 2, 1, 0.5, 1, -0.25, 0.125}}});
    ASSERT_TRUE(hit(200, 1000 - 100 * dmod));
    EXPECT_NEAR(h.y0, dmod, 1e-14);
    draw({{26, 1, 1, {0.5, 1, 2, 1, 0.5, 1, -0.25, 0.125}}});
    ASSERT_TRUE(hit(200, 1000 - 100 * dphase));
    EXPECT_NEAR(h.y0, dphase, 1e-14);
    // A zero denominator: an infinite part and a NaN part, no failure.
    const double num[1] = {1}, den[2] = {1, 0};
    double re = 0, im = 0;
    orv::evalTransferFunction(num, 1, den, 2, 0, 0, &re, &im);
    EXPECT_TRUE(std::isinf(re));
    EXPECT_TRUE(std::isnan(im));
}

TEST_F(HitTest, PlaneSensorMatchesTheLinearSolve) {
    // View: rotation rows [0 -1 0; 1 0 0; 0 0 1], translation (1/2, -1/4, 2);
    // plane through (1, 2, 3) spanned by (1, 0, 1) and (0, 1, 1); pointer at
    // normalised (1.5, 1.5). Orthographic: s = 3/4, t = -3; perspective
    // (ray w (1.5, 1.5, -1)): s = -39/8, t = 21/8.
    orv::ScaleRecord& s = sp.scale;
    s.is3D = 1;
    const double m[16] = {0, -1, 0, 0.5, 1, 0, 0, -0.25, 0, 0, 1, 2, 0, 0, 0, 1};
    for (int k = 0; k < 16; ++k) s.viewMatrix[k] = m[k];
    for (int k = 0; k < 3; ++k) s.inverseAspect[k] = s.dataAspect[k] = 1;
    s.xOffset = 500;
    s.yOffset = 500;
    const double origin[3] = {1, 2, 3}, u[3] = {1, 0, 1}, v[3] = {0, 1, 1};
    struct Case {
        uint8_t orthographic;
        double s, t, x1, y1, z1;
    } cases[] = {{1, 0.75, -3, 1.75, -1, 0.75}, {0, -39.0 / 8, 21.0 / 8, -31.0 / 8, 37.0 / 8, 0.75}};
    for (const Case& c : cases) {
        s.orthographic = c.orthographic;
        orv::clearHitRecord(&h);
        orv::trackPlaneSensor(s, 650, 350, origin, u, v, &h);
        EXPECT_NEAR(h.q, c.s, 1e-12);
        EXPECT_NEAR(h.q2, c.t, 1e-12);
        EXPECT_NEAR(h.x1, c.x1, 1e-12);
        EXPECT_NEAR(h.y1, c.y1, 1e-12);
        EXPECT_NEAR(h.z1, c.z1, 1e-12);
        EXPECT_EQ(h.flags, 0x3a4);
    }
}

TEST_F(HitTest, SphereSensorPointByTheQuadraticFormula) {
    // Orthographic identity view; sphere around the origin through (0, 0, 2);
    // pointer at normalised (1, 1): the ray (1, 1, 1) + t (0, 0, 1) meets the
    // sphere at t = -1 + sqrt(2) (the first root is negative): (1, 1, sqrt 2).
    orv::ScaleRecord& s = sp.scale;
    s.is3D = 1;
    s.orthographic = 1;
    const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int k = 0; k < 16; ++k) s.viewMatrix[k] = m[k];
    for (int k = 0; k < 3; ++k) s.inverseAspect[k] = s.dataAspect[k] = 1;
    s.xOffset = 500;
    s.yOffset = 500;
    h.x0 = 0;
    h.y0 = 0;
    h.z0 = 2;
    const double centre[3] = {0, 0, 0};
    orv::trackSphereSensor(s, 600, 400, centre, &h);
    EXPECT_NEAR(h.q, M_PI / 4, 1e-12);
    EXPECT_NEAR(h.q2, M_PI / 4, 1e-12);
    EXPECT_NEAR(h.x1, 1, 1e-12);
    EXPECT_NEAR(h.y1, 1, 1e-12);
    EXPECT_NEAR(h.z1, std::sqrt(2.0), 1e-12);
}

TEST_F(HitTest, ItemsAndTabStops) {
    const double one[1] = {50}, three[3] = {10, 30, 60};
    struct Case {
        const double* tabs;
        int64_t tabCount;
        double p;
        int64_t item;
    } cases[] = {
        {nullptr, 0, 99, -1}, {nullptr, 0, 101, 0}, {nullptr, 0, 250, 1}, {nullptr, 0, 500, -1},  // 80 each, ends 180 .. 500
        {one, 1, 149, 0},     {one, 1, 150, 1},                             // 50 each from 100
        {three, 3, 125, 1},   {three, 3, 185, 3},   {three, 3, 215, 4},  // ends 110, 130, 160, then 30 each
    };
    for (const Case& c : cases)
        EXPECT_EQ(orv::itemIndexAtPosition(100, 300, 5, c.tabs, c.tabCount, c.p), c.item) << c.p;
}

TEST_F(HitTest, SubplotStarts) {
    orv::openPlotList(memory, id, 0, true);
    const double z = 0;
    ASSERT_EQ(orv::appendPlotElement(memory, 61, 1, 1, &z, 1), 0);  // no start element first
    ASSERT_EQ(orv::appendPlotElement(memory, orv::kPlotKindSubplotStart, -1, -1, &z, 1), 0);
    ASSERT_EQ(orv::appendPlotElement(memory, 61, 1, 1, &z, 1), 0);
    ASSERT_EQ(orv::closePlotList(memory), 0);
    int64_t p = -1;
    ASSERT_TRUE(orv::findSubplotStart(memory, id, 0, &p));
    EXPECT_EQ(p, 0);
    ASSERT_TRUE(orv::findSubplotStart(memory, id, 1, &p));
    EXPECT_EQ(p, 5);
    EXPECT_FALSE(orv::findSubplotStart(memory, id, 2, &p));
    ASSERT_TRUE(orv::findSubplotStart(memory, id, -1, &p));
    EXPECT_EQ(p, 10);
}

}  // namespace
