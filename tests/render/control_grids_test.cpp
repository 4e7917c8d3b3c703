/*
 * Draws z-plane, s-plane, Hall and Nichols grids into a recording device and checks the geometry
 * that comes out. A test builds a scale from data ranges, calls a draw function with a dotted
 * style, then turns the recorded device coordinates back into data units and compares them with
 * closed-form values or tables. Two invariants back up the coordinates: z = exp(sT) in the z
 * plane, and a constant |G/(1+G)| on Hall and Nichols curves. Expectations index calls by
 * position, so the order of drawing counts as well as the shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "figures/scale.h"
#include "figures/style.h"
#include "render/control_grids.h"
#include "tests/render/scale_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

constexpr double kPi = 3.14159265358979323846;

// Takes the visible data ranges, x first. The tests state ranges in data units and read the
// offsets and factors back from the record instead of assuming pixel positions.
orv::ScaleRecord makeScale(double x0, double x1, double y0, double y1) {
    return render_test::makeScale(x0, x1, y0, y1, 0);
}

// Changes just the line style of the built-in draw style. The colon is a marker that curvesOf
// looks for, which shows that the grid functions hand the caller's style through to the device.
orv::DrawStyle gridStyle() {
    orv::DrawStyle st = orv::builtinDrawStyle();
    st.lineStyle = ':';
    return st;
}

// A polyline in data units.
struct Curve {
    // Parallel arrays: point i is (x[i], y[i]), so both have the same length.
    std::vector<double> x, y;
};

// Inverts device = offset + factor * data for both axes. The factors must be nonzero. The division
// brings rounding with it, which is why most comparisons on the result allow a small tolerance.
Curve toData(const orv::ScaleRecord& s, const DrawCall& c) {
    Curve out;
    for (size_t i = 0; i < c.x.size(); ++i) {
        out.x.push_back((c.x[i] - s.xOffset) / s.xFactor);
        out.y.push_back((c.y[i] - s.yOffset) / s.yFactor);
    }
    return out;
}

// Returns the recorded polylines in data units, in the order the device lists them; callers rely
// on that order to pair a curve with its mirror. The style check is an EXPECT because the ASSERT
// macros of googletest need a function that returns void.
std::vector<Curve> curvesOf(const orv::ScaleRecord& s, const RecordingDevice& dev) {
    std::vector<Curve> out;
    for (const DrawCall* c : dev.of(DrawOp::Polyline)) {
        EXPECT_EQ(c->style.lineStyle, ':');
        out.push_back(toData(s, *c));
    }
    return out;
}

// A circle in data units.
struct Circle {
    // One radius is enough because circlesOf checks that the horizontal and vertical radii agree
    // in data units.
    double cx, cy, r;
};

// Reads an ellipse call as centre in a[0] and a[1] and radii in a[2] and a[3], all in device
// units. A circle in data units becomes an ellipse on the device when the two axis factors differ,
// so roundness is judged after scaling back.
std::vector<Circle> circlesOf(const orv::ScaleRecord& s, const RecordingDevice& dev) {
    std::vector<Circle> out;
    for (const DrawCall* c : dev.of(DrawOp::Ellipse)) {
        // Radii are lengths, so they are divided by the size of the factor; a negative factor, as
        // on an axis that runs the other way, must not give a negative radius. The centre below
        // keeps the sign.
        const double r = c->a[2] / std::fabs(s.xFactor);
        // The tolerance is absolute for small circles and relative for large ones: 1e-12 * (1 + r)
        // is about 2e-12 at radius 1 and about 1e-9 at radius 1000.
        EXPECT_NEAR(c->a[3] / std::fabs(s.yFactor), r, 1e-12 * (1 + r)) << "not round";
        out.push_back({(c->a[0] - s.xOffset) / s.xFactor, (c->a[1] - s.yOffset) / s.yFactor, r});
    }
    return out;
}

// Magnitude of the unity-feedback closed loop for the open-loop value G. G = -1 is the pole, so
// test points must keep away from it. Example: G = -2 gives |-2 / -1| = 2.
double closedLoopMagnitude(std::complex<double> G) { return std::abs(G / (1.0 + G)); }

// ---------------------------------------------------------------------------
// z plane

TEST(ControlGrids, ZGridDampingZeroIsTheUnitCircleInTwoMirroredHalves) {
    const orv::ScaleRecord s = makeScale(-1.25, 1.25, -1.25, 1.25);
    RecordingDevice dev;
    orv::drawZGridDamping(s, 0, gridStyle(), &dev.ops, dev.context());
    const std::vector<Curve> curves = curvesOf(s, dev);
    // Steps of 0.05 rad: points 0..62 lie on the upper half, step 63 passes
    // pi and is replaced by the chord's crossing of the real axis. Pieces of
    // at most 16 points (15 new ones each), each followed by its mirror.
    ASSERT_EQ(curves.size(), 10u);
    // 64 points in all: the first piece brings 16 and the next three 15 each, which makes 61, so
    // the last piece holds the shared point 60 and the new points 61, 62 and 63.
    const size_t sizes[5] = {16, 16, 16, 16, 4};
    // Running number of the point along the whole half circle, carried across the pieces, so the
    // expected angle is 0.05 * index.
    int index = 0;
    for (size_t k = 0; k < 5; ++k) {
        const Curve& upper = curves[2 * k];
        const Curve& lower = curves[2 * k + 1];
        ASSERT_EQ(upper.x.size(), sizes[k]);
        // Both lengths are asserted before the loop below, which uses one index for the two
        // curves.
        ASSERT_EQ(lower.x.size(), sizes[k]);
        if (k > 0) index -= 1;  // each piece starts at the last point of the one before
        for (size_t i = 0; i < upper.x.size(); ++i, ++index) {
            EXPECT_DOUBLE_EQ(lower.x[i], upper.x[i]);
            EXPECT_NEAR(lower.y[i], -upper.y[i], 1e-12);
            // Point 63 is the crossing on the real axis, not a point at 3.15 rad, so the circle
            // formula does not hold for it. It is checked after the loop.
            if (index == 63) continue;
            EXPECT_NEAR(upper.x[i], std::cos(0.05 * index), 1e-9) << index;
            EXPECT_NEAR(upper.y[i], std::sin(0.05 * index), 1e-9) << index;
        }
    }
    // The counter runs 16, 31, 46, 61 and 64 after the five pieces, one step back being taken
    // before each piece but the first. Reaching 64 shows that no point was missing or extra.
    EXPECT_EQ(index, 64);
    // The chord from 3.1 to 3.15 rad meets the axis at cos(0.025) /
    // cos(pi - 3.125) from the origin.
    const Curve& last = curves[8];
    // The middle of the chord lies at angle 3.125 and distance cos(0.025) from the origin.
    // Dividing by the cosine of the angle between that direction and the negative real axis gives
    // about 0.99983, slightly inside the unit circle.
    EXPECT_NEAR(last.x.back(), -std::cos(0.025) / std::cos(kPi - 3.125), 1e-9);
    EXPECT_NEAR(last.y.back(), 0, 1e-12);
}

// Checks the spiral through its logarithm: ln|z| must fall in proportion to the angle, whatever
// the spacing of the points. The piece count matches that of the unit circle, since the angle
// steps do not depend on zeta.
TEST(ControlGrids, ZGridDampingSpiralKeepsItsDampingRatio) {
    const orv::ScaleRecord s = makeScale(-1.25, 1.25, -1.25, 1.25);
    for (const double zeta : {0.3, 0.5, 0.9}) {
        SCOPED_TRACE(zeta);
        RecordingDevice dev;
        orv::drawZGridDamping(s, zeta, gridStyle(), &dev.ops, dev.context());
        const std::vector<Curve> curves = curvesOf(s, dev);
        ASSERT_EQ(curves.size(), 10u);
        // Angle 0 corresponds to s = 0, and exp(0) = 1, so a spiral starts at (1, 0) for any
        // damping ratio below 1.
        EXPECT_DOUBLE_EQ(curves[0].x[0], 1);
        EXPECT_DOUBLE_EQ(curves[0].y[0], 0);
        // exp(sT) on the ray of damping zeta: |z| = exp(-theta zeta / sqrt(1 - zeta^2)).
        const double slope = zeta / std::sqrt(1 - zeta * zeta);
        // Even entries are the upper pieces. Their angles stay between 0 and pi, so atan2 returns
        // theta without wrapping; on the mirrored pieces it would be negative and the formula
        // would fail.
        for (size_t k = 0; k < curves.size(); k += 2) {
            const Curve& c = curves[k];
            for (size_t i = 0; i < c.x.size(); ++i) {
                // Entry 8 is the last upper piece. Its final point is where a straight chord meets
                // the axis, which is not on the spiral.
                if (k == 8 && i + 1 == c.x.size()) continue;  // the crossing
                const double r = std::hypot(c.x[i], c.y[i]);
                const double theta = std::atan2(c.y[i], c.x[i]);
                EXPECT_NEAR(std::log(r), -theta * slope, 1e-9);
            }
        }
        const Curve& last = curves[8];
        // The exact crossing is left open here; it only has to lie on the negative real axis,
        // where the upper piece and its mirror meet.
        EXPECT_LT(last.x.back(), 0);
        EXPECT_NEAR(last.y.back(), 0, 1e-12);
    }
}

// Pins the edges of the valid range. NaN compares false with everything, so a pair of plain "less
// than" and "greater than" tests would let it through. Zeta = 1 is a case of its own because
// sqrt(1 - zeta^2) is 0 and the spiral slope has no finite value.
TEST(ControlGrids, ZGridDampingOutsideZeroToOne) {
    struct Case {
        double zeta;
        size_t polylines;
    };
    const Case cases[] = {
        {NAN, 0}, {-0.1, 0}, {1.5, 0}, {INFINITY, 0}, {-INFINITY, 0},
        {1, 1},  // the segment from 0 to 1
    };
    const orv::ScaleRecord s = makeScale(-1.25, 1.25, -1.25, 1.25);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zeta);
        RecordingDevice dev;
        orv::drawZGridDamping(s, c.zeta, gridStyle(), &dev.ops, dev.context());
        // Counts calls of all kinds, so a rejected ratio must leave no trace on the device, not
        // merely no polyline.
        EXPECT_EQ(dev.calls.size(), c.polylines);
    }
    RecordingDevice dev;
    orv::drawZGridDamping(s, 1, gridStyle(), &dev.ops, dev.context());
    const std::vector<Curve> curves = curvesOf(s, dev);
    // One curve and no mirror: the segment lies on the real axis and is its own mirror image.
    ASSERT_EQ(curves.size(), 1u);
    ASSERT_EQ(curves[0].x.size(), 2u);
    EXPECT_DOUBLE_EQ(curves[0].x[0], 0);
    EXPECT_DOUBLE_EQ(curves[0].x[1], 1);
    EXPECT_DOUBLE_EQ(curves[0].y[0], 0);
    EXPECT_DOUBLE_EQ(curves[0].y[1], 0);
}

// Follows a curve of constant |sT|. At damping angle a, sT = wT * (-sin a + i cos a), so |z| =
// exp(-wT sin a) and the angle of z is wT cos a. The sixteen points take a from 0, on the unit
// circle, to pi/2, on the real axis.
TEST(ControlGrids, ZGridFrequencyCurveAndItsMirror) {
    const orv::ScaleRecord s = makeScale(-1.25, 1.25, -1.25, 1.25);
    RecordingDevice dev;
    const double wT = kPi / 2;
    orv::drawZGridFrequency(s, wT, gridStyle(), &dev.ops, dev.context());
    const std::vector<Curve> curves = curvesOf(s, dev);
    ASSERT_EQ(curves.size(), 2u);
    ASSERT_EQ(curves[0].x.size(), 16u);
    ASSERT_EQ(curves[1].x.size(), 16u);
    // Point 0: exp(i wT); point 15: exp(-wT); point k: damping angle k pi/30.
    EXPECT_NEAR(curves[0].x[0], 0, 1e-12);
    EXPECT_NEAR(curves[0].y[0], 1, 1e-12);
    // At a = pi/2 the sine is 1 and the cosine 0, which leaves exp(-pi/2) on the positive real
    // axis.
    EXPECT_NEAR(curves[0].x[15], 0.20787957635076193, 1e-12);
    EXPECT_NEAR(curves[0].y[15], 0, 1e-12);
    // k = 5: a = pi/6, |z| = exp(-pi/4), angle pi/2 cos(pi/6) = 1.3603495231756635.
    const double r = std::exp(-kPi / 4);
    EXPECT_NEAR(curves[0].x[5], r * std::cos(1.3603495231756635), 1e-12);
    EXPECT_NEAR(curves[0].y[5], r * std::sin(1.3603495231756635), 1e-12);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_DOUBLE_EQ(curves[1].x[i], curves[0].x[i]);
        EXPECT_NEAR(curves[1].y[i], -curves[0].y[i], 1e-12);
        // Every point is exp(sT) with |sT| = wT.
        const std::complex<double> z(curves[0].x[i], curves[0].y[i]);
        // std::log returns the principal value, with an imaginary part from -pi to pi. It recovers
        // sT here because the angle wT cos a does not exceed pi/2.
        EXPECT_NEAR(std::abs(std::log(z)), wT, 1e-9);
    }
}

// Tells the pieces of the full grid apart by their shape instead of by position, since spirals and
// frequency curves arrive in one list of polylines.
TEST(ControlGrids, ZGridUnitCircleAloneOrWithSpiralsAndFrequencyCurves) {
    const orv::ScaleRecord s = makeScale(-1.25, 1.25, -1.25, 1.25);
    {
        RecordingDevice dev;
        orv::drawZGrid(s, gridStyle(), false, &dev.ops, dev.context());
        // The total is checked before the ellipses so that stray polylines would show up too.
        ASSERT_EQ(dev.calls.size(), 1u);
        const std::vector<Circle> c = circlesOf(s, dev);
        ASSERT_EQ(c.size(), 1u);
        EXPECT_NEAR(c[0].cx, 0, 1e-12);
        EXPECT_NEAR(c[0].cy, 0, 1e-12);
        EXPECT_DOUBLE_EQ(c[0].r, 1);
    }
    RecordingDevice dev;
    orv::drawZGrid(s, gridStyle(), true, &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Ellipse), 1u);
    // Nine spirals start at (1, 0), each with its mirror; ten frequency
    // curves of 16 points end at exp(-k pi/10), each with its mirror.
    size_t spiralStarts = 0;
    std::vector<double> frequencyEnds;
    for (const Curve& c : curvesOf(s, dev)) {
        if (std::fabs(c.x[0] - 1) < 1e-12 && std::fabs(c.y[0]) < 1e-12) ++spiralStarts;
        // Keeps curves of 16 points that end on the positive real axis. First pieces of spirals
        // also have 16 points, and the test on x[0] shuts them out. The size comes first in the
        // condition because x[15] and y[15] exist only when it holds.
        if (c.x.size() == 16 && std::fabs(c.y[15]) < 1e-12 && c.x[15] > 0 && c.x[0] < 1 - 1e-9)
            frequencyEnds.push_back(c.x[15]);
    }
    EXPECT_EQ(spiralStarts, 18u);
    ASSERT_EQ(frequencyEnds.size(), 20u);
    for (size_t k = 0; k < 10; ++k) {
        // Frequency k + 1 has wT = (k + 1) * pi / 10, and its curve ends at exp(-wT): about 0.730
        // for the first and 0.0432 for the tenth. A curve and its mirror share that end, so they
        // fill two neighbouring entries.
        const double expected = std::exp(-double(k + 1) * kPi / 10);
        EXPECT_NEAR(frequencyEnds[2 * k], expected, 1e-12);
        EXPECT_NEAR(frequencyEnds[2 * k + 1], expected, 1e-12);
    }
}

// ---------------------------------------------------------------------------
// s plane

TEST(ControlGrids, SGridLeftEdgeAtMinus25HasCirclesOfPiToTenPi) {
    const orv::ScaleRecord s = makeScale(-25, 5, -15, 15);
    RecordingDevice dev;
    orv::drawSGrid(s, gridStyle(), true, &dev.ops, dev.context());
    const std::vector<Circle> circles = circlesOf(s, dev);
    ASSERT_EQ(circles.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_NEAR(circles[i].cx, 0, 1e-12);
        EXPECT_NEAR(circles[i].cy, 0, 1e-12);
        EXPECT_NEAR(circles[i].r, double(i + 1) * kPi, 1e-9);
    }
    // The imaginary axis, then the nine damping lines.
    const std::vector<Curve> curves = curvesOf(s, dev);
    ASSERT_EQ(curves.size(), 10u);
    ASSERT_EQ(curves[0].x.size(), 2u);
    EXPECT_NEAR(curves[0].x[0], 0, 1e-12);
    EXPECT_NEAR(curves[0].x[1], 0, 1e-12);
    for (size_t k = 1; k < 10; ++k) {
        // A damping line is one polyline of three points: from the left edge to the origin and
        // back to the left edge, which draws the ray and its conjugate in a single call.
        ASSERT_EQ(curves[k].x.size(), 3u);
        EXPECT_NEAR(curves[k].x[0], -25, 1e-9);
        EXPECT_NEAR(curves[k].x[1], 0, 1e-12);
        EXPECT_NEAR(curves[k].y[1], 0, 1e-12);
        EXPECT_NEAR(curves[k].x[2], -25, 1e-9);
        // The rays make the angle acos(zeta) with the negative real axis.
        const double zeta = 0.1 * double(k);
        // The third point lies below the real axis, hence the minus sign. Negating x measures the
        // angle from the negative real axis, and for zeta = 0.5 it is -acos(0.5) = -pi/3.
        EXPECT_NEAR(std::atan2(curves[k].y[2], -curves[k].x[2]), -std::acos(zeta), 1e-9);
        EXPECT_NEAR(curves[k].y[0], -curves[k].y[2], 1e-9);
    }
    // zeta 0.5: k = sqrt(0.75) / 0.5 * -25.
    EXPECT_NEAR(curves[5].y[0], 43.30127018922193, 1e-9);
}

// In these cases the first radius is pi times the largest power of ten that does not exceed the
// distance to the left edge. So -25 gives pi, since 10 pi is 31.4, and -0.05 gives pi/100, which
// is 0.0314.
TEST(ControlGrids, SGridCircleStepFollowsTheLeftEdge) {
    struct Case {
        double left;
        double step;  // radius of the first circle; the last is ten times it
    };
    const Case cases[] = {
        {-25, kPi}, {-2, kPi / 10}, {-0.05, kPi / 100}, {-400, 100 * kPi}, {-3, kPi / 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.left);
        // The right edge follows the left one, so the origin stays visible at the same relative
        // place while the scale changes over four decades.
        const orv::ScaleRecord s = makeScale(c.left, -c.left / 5, -1, 1);
        RecordingDevice dev;
        orv::drawSGrid(s, gridStyle(), true, &dev.ops, dev.context());
        const std::vector<Circle> circles = circlesOf(s, dev);
        ASSERT_EQ(circles.size(), 10u);
        EXPECT_NEAR(circles[0].r, c.step, 1e-9 * c.step);
        // The tolerance is scaled by the step because the radii run from about 0.03 to over 3000;
        // a fixed one would be too loose at one end or too strict at the other.
        EXPECT_NEAR(circles[9].r, 10 * c.step, 1e-9 * c.step);
    }
    // Without the full grid: the imaginary axis only.
    const orv::ScaleRecord s = makeScale(-25, 5, -15, 15);
    RecordingDevice dev;
    orv::drawSGrid(s, gridStyle(), false, &dev.ops, dev.context());
    EXPECT_EQ(dev.calls.size(), 1u);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 1u);
}

// Reads device coordinates directly instead of going through toData. Data x = 0 maps to exactly
// xOffset, so the horizontal position can be compared without a rounding allowance.
TEST(ControlGrids, SGridDampingZeroIsTheImaginaryAxis) {
    const orv::ScaleRecord s = makeScale(-25, 5, -15, 15);
    RecordingDevice dev;
    orv::drawSGridDamping(s, 0, gridStyle(), &dev.ops, dev.context());
    const auto lines = dev.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0]->x.size(), 2u);
    EXPECT_DOUBLE_EQ(lines[0]->x[0], s.xOffset);
    EXPECT_DOUBLE_EQ(lines[0]->x[1], s.xOffset);
    // 350 and 50 are the device positions of the two ends of the plot area, so the axis spans its
    // full height.
    EXPECT_DOUBLE_EQ(lines[0]->y[0], 350);
    EXPECT_DOUBLE_EQ(lines[0]->y[1], 50);
    // A damping ratio above 1 has no ray.
    RecordingDevice none;
    orv::drawSGridDamping(s, 1.5, gridStyle(), &none.ops, none.context());
    EXPECT_EQ(none.calls.size(), 0u);
}

// ---------------------------------------------------------------------------
// Hall chart

// M, centre and radius of each constant-magnitude circle and two points on
// it (angles 0.3 and 2 rad about the centre), computed once in python3:
// M = 10^v, centre -M^2/(M^2 - 1), radius |M/(M^2 - 1)|; |G/(1+G)| = M was
// checked there for every point.
struct HallRow {
    // centre is the real part of the circle's centre, which lies on the real axis. The pairs (re1,
    // im1) and (re2, im2) are open-loop values G on the circle. Example: M = 10 gives centre
    // -100/99 = -1.0101 and radius 10/99 = 0.10101.
    double M, centre, radius, re1, im1, re2, im2;
};
// The rows are in drawing order, because the test matches row k with circle 1 + k. M = 1 has no
// row: M^2 - 1 is 0 there and the circle turns into the straight line x = -0.5. M and 1/M share a
// radius, as the first and last rows show.
const HallRow kHallTable[] = {
    {0.1, 0.010101010101010104, 0.10101010101010102, 0.10659964536622285, 0.029850525925387835, -0.03193402389365075, 0.09184822493188705},
    {0.31622776601683794, 0.11111111111111112, 0.35136418446315326, 0.44678213750062173, 0.10383521640594408, -0.03510798272919673, 0.31949454881104944},
    {0.5011872336272722, 0.33544983106018356, 0.6693104064770615, 0.9748664849192118, 0.1977947496426864, 0.056918422736672414, 0.6086022303572431},
    {0.6309573444801932, 0.6614253419825493, 1.0482885218294062, 1.6628936180177254, 0.3097904406117363, 0.22518338983456188, 0.9532060554703765},
    {0.7943282347242815, 1.7097138638119553, 2.152402230049663, 3.765982253453725, 0.6360783518426044, 0.8139984847997735, 1.9571738092780173},
    {1.2589254117941673, -2.709713863811955, 2.1524022300496624, -0.6534454741701858, 0.6360783518426043, -3.605429242824137, 1.957173809278017},
    {1.5848931924611136, -1.661425341982549, 1.048288521829406, -0.6599570659473732, 0.3097904406117362, -2.0976672941305363, 0.9532060554703764},
    {1.9952623149688795, -1.3354498310601837, 0.6693104064770616, -0.6960331772011553, 0.19779474964268642, -1.613981239383695, 0.6086022303572433},
    {3.1622776601683795, -1.1111111111111112, 0.3513641844631532, -0.7754400847216005, 0.10383521640594406, -1.257330204951419, 0.3194945488110494},
    {10, -1.0101010101010102, 0.10101010101010101, -0.9136023748357974, 0.02985052592538783, -1.052136044095671, 0.09184822493188705},
};

// Checks the circles twice: against the tabulated centre and radius, and by computing |G/(1+G)| at
// points that also have to lie on the drawn circle. The second check does not depend on the centre
// formula.
TEST(ControlGrids, HallCirclesHoldTheirClosedLoopMagnitude) {
    const orv::ScaleRecord s = makeScale(-2, 2, -2, 2);
    RecordingDevice dev;
    orv::drawHallGrid(s, gridStyle(), true, &dev.ops, dev.context());
    const std::vector<Circle> circles = circlesOf(s, dev);
    // The unit circle, ten magnitude circles, the 90-degree circle, and the
    // pairs of phase circles whose radius lies between the plot size 0.8
    // and 20: 30, 20 and 10 degrees.
    ASSERT_EQ(circles.size(), 18u);
    EXPECT_NEAR(circles[0].r, 1, 1e-12);
    for (size_t k = 0; k < 10; ++k) {
        const HallRow& row = kHallTable[k];
        const Circle& c = circles[1 + k];
        SCOPED_TRACE(row.M);
        EXPECT_NEAR(c.cx, row.centre, 1e-12);
        EXPECT_NEAR(c.cy, 0, 1e-12);
        EXPECT_NEAR(c.r, row.radius, 1e-12);
        for (const std::complex<double> G : {std::complex<double>(row.re1, row.im1),
                                             std::complex<double>(row.re2, row.im2)}) {
            EXPECT_NEAR(std::abs(G - std::complex<double>(c.cx, c.cy)), c.r, 1e-12);
            EXPECT_NEAR(closedLoopMagnitude(G), row.M, 1e-12 * row.M);
        }
    }
    // The 90-degree circle stands alone: its centre offset 0.5 / tan(90 degrees) is 0, so the
    // circles above and below the real axis coincide.
    EXPECT_NEAR(circles[11].cx, -0.5, 1e-12);
    EXPECT_NEAR(circles[11].r, 0.5, 1e-12);
    const double degrees[3] = {30, 20, 10};
    for (size_t k = 0; k < 3; ++k) {
        const double p = degrees[k] * kPi / 180;
        for (size_t side = 0; side < 2; ++side) {
            // The pairs follow the 90-degree circle, the upper one first. For 20 degrees, k = 1,
            // they are circles 14 and 15.
            const Circle& c = circles[12 + 2 * k + side];
            EXPECT_NEAR(c.cx, -0.5, 1e-12);
            EXPECT_NEAR(c.cy, (side ? -0.5 : 0.5) / std::tan(p), 1e-12);
            EXPECT_NEAR(c.r, 0.5 / std::sin(p), 1e-12);
            // Every phase circle passes through 0 and -1.
            EXPECT_NEAR(std::hypot(c.cx, c.cy), c.r, 1e-12);
            EXPECT_NEAR(std::hypot(c.cx + 1, c.cy), c.r, 1e-12);
        }
    }
    // The real axis and the 0 dB line x = -0.5.
    const std::vector<Curve> lines = curvesOf(s, dev);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NEAR(lines[0].y[0], 0, 1e-12);
    EXPECT_NEAR(lines[0].y[1], 0, 1e-12);
    EXPECT_NEAR(lines[1].x[0], -0.5, 1e-12);
    EXPECT_NEAR(lines[1].x[1], -0.5, 1e-12);
}

// A Hall chart also contains straight lines, which a device without ellipses could still draw. The
// expectation is that nothing at all is drawn, so such a device does not end up with a chart of
// bare axes.
TEST(ControlGrids, HallGridWithoutEllipseOperationDrawsNothing) {
    const orv::ScaleRecord s = makeScale(-2, 2, -2, 2);
    for (const bool full : {false, true}) {
        RecordingDevice dev(test_support::kNoEllipse);
        orv::drawHallGrid(s, gridStyle(), full, &dev.ops, dev.context());
        EXPECT_EQ(dev.calls.size(), 0u) << full;
    }
    // With ellipses available, the reduced grid is one circle and one line. This shows that the
    // zeros above come from the device and not from the full flag.
    RecordingDevice dev;
    orv::drawHallGrid(s, gridStyle(), false, &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Ellipse), 1u);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 1u);
}

// ---------------------------------------------------------------------------
// Nichols chart

// Points 0, 5, 10 and 15 of each half of the constant-magnitude curves with
// the visible magnitude reaching 5, computed once in python3 from the
// Nyquist circle |G/(1+G)| = M (radius M/(1 - M^2), centre M times that;
// phase atan2, one period lower below M = 1; M = 1 is the line re = -0.5),
// where |G/(1+G)| = M was checked for every point and its mirror image.
struct NicholsRow {
    // Doubles as a lookup key: the test compares it with == against its own list, so a value must
    // be written with the same digits in both places.
    double M;
    // half picks one of the two arcs of a curve, and index is the point's position from 0 to 15 in
    // that arc.
    int half, index;
    double phase, magnitude;
};
// For M = 4 the radius is 4 / (1 - 16) = -0.2667 and the centre -1.0667. Half 0 starts at their
// sum, magnitude 1.3333, and half 1 at their difference, magnitude 0.8. Each half covers a quarter
// circle, and both end at index 15 in the same point. For M = 1 the imaginary part grows with the
// square of the index up to sqrt(25 - 0.25).
const NicholsRow kNicholsTable[] = {
    {4, 0, 0, -3.141592653589793, 1.3333333333333333},
    {4, 0, 5, -3.0391987453577847, 1.3044390053189032},
    {4, 0, 10, -2.9514670502433265, 1.2220201853215573},
    {4, 0, 15, -2.896613990462929, 1.0994948334980428},
    {4, 1, 0, -3.141592653589793, 0.8},
    {4, 1, 5, -2.9833841700744608, 0.846295846132077},
    {4, 1, 10, -2.899028779494308, 0.9614803401237305},
    {4, 1, 15, -2.896613990462929, 1.0994948334980428},
    {2, 0, 0, -3.141592653589793, 2.0},
    {2, 0, 5, -2.9688732888637523, 1.9395419407842729},
    {2, 0, 10, -2.808119481337961, 1.7638342073763935},
    {2, 0, 15, -2.677945044588987, 1.49071198499986},
    {2, 1, 0, -3.141592653589793, 0.6666666666666666},
    {2, 1, 5, -2.726309414768267, 0.8262091166183172},
    {2, 1, 10, -2.6179938779914944, 1.1547005383792515},
    {2, 1, 15, -2.677945044588987, 1.4907119849998596},
    {1.4142135623731, 0, 0, -3.141592653589793, 3.4142135623730656},
    {1.4142135623731, 0, 5, -2.9257337323266883, 3.3013602477715405},
    {1.4142135623731, 0, 10, -2.7167294196458522, 2.9712669225005754},
    {1.4142135623731, 0, 15, -2.5261129449194075, 2.449489742783158},
    {1.4142135623731, 1, 0, -3.141592653589793, 0.5857864376269057},
    {1.4142135623731, 1, 5, -2.4021349567283936, 1.0492952465505745},
    {1.4142135623731, 1, 10, -2.383256247394022, 1.7808910340764141},
    {1.4142135623731, 1, 15, -2.5261129449194075, 2.449489742783157},
    {1, 0, 0, -3.141592653589793, 0.5},
    {1, 0, 5, -3.9770745275680213, 0.7453559924999299},
    {1, 0, 10, -4.489995910647245, 2.266911751455907},
    {1, 0, 15, -4.61222155922313, 5.000000000000001},
    {0.70710678118655, 0, 0, -6.283185307179586, 2.4142135623731242},
    {0.70710678118655, 0, 5, -5.975445452844393, 2.3344142183390053},
    {0.70710678118655, 0, 10, -5.6608509899269315, 2.101002989615484},
    {0.70710678118655, 0, 15, -5.327868689055078, 1.732050807568898},
    {0.70710678118655, 1, 0, -3.141592653589793, 0.4142135623730958},
    {0.70710678118655, 1, 5, -4.404649126049501, 0.7419637843027325},
    {0.70710678118655, 1, 10, -4.947126610982167, 1.2592801267497795},
    {0.70710678118655, 1, 15, -5.327868689055078, 1.7320508075688974},
    {0.5, 0, 0, -6.283185307179586, 1.0},
    {0.5, 0, 5, -5.932305896307328, 0.9697709703921363},
    {0.5, 0, 10, -5.569460928234821, 0.8819171036881969},
    {0.5, 0, 15, -5.176036589385496, 0.7453559924999299},
    {0.5, 1, 0, -3.141592653589793, 0.3333333333333333},
    {0.5, 1, 5, -4.080474668009618, 0.41310455830915854},
    {0.5, 1, 10, -4.71238898038469, 0.5773502691896257},
    {0.5, 1, 15, -5.176036589385496, 0.7453559924999298},
    {0.25, 0, 0, -6.283185307179586, 0.3333333333333333},
    {0.25, 0, 5, -5.861980439813296, 0.3261097513297258},
    {0.25, 0, 10, -5.426113359329455, 0.30550504633038933},
    {0.25, 0, 15, -4.957367643511554, 0.2748737083745107},
    {0.25, 1, 0, -3.141592653589793, 0.2},
    {0.25, 1, 5, -3.823399912703424, 0.21157396153301927},
    {0.25, 1, 10, -4.431354078881876, 0.24037008503093263},
    {0.25, 1, 15, -4.957367643511553, 0.2748737083745107},
};

// Verifies the repeats in device units, then the shape in data units by the closed-loop magnitude,
// the mirror relation and the table. For each half the calls come as three copies of the curve
// followed by three of its mirror image.
TEST(ControlGrids, NicholsCurvesHoldTheirClosedLoopMagnitude) {
    // Phase -7 .. -0.5: periods 0 to 2 are visible (three copies of each
    // curve and of its mirror image); magnitude 0 .. 5.
    const orv::ScaleRecord s = makeScale(-7, -0.5, 0, 5);
    // One phase period as a device distance. It is a difference of positions, so the offset plays
    // no part.
    const double period = 2 * kPi * s.xFactor;
    for (const double M : {4.0, 2.0, 1.4142135623731, 1.0, 0.70710678118655, 0.5, 0.25}) {
        SCOPED_TRACE(M);
        RecordingDevice dev;
        orv::drawNicholsMagnitude(s, M, gridStyle(), &dev.ops, dev.context());
        const auto calls = dev.of(DrawOp::Polyline);
        // M = 1 is a single open line instead of a closed circle, so it has no second half. The
        // exact comparison works because the value comes from a literal.
        const size_t halves = M == 1 ? 1 : 2;
        ASSERT_EQ(calls.size(), 6 * halves);
        for (size_t half = 0; half < halves; ++half) {
            const size_t base = 6 * half;
            for (size_t copy = 0; copy < 6; ++copy) {
                ASSERT_EQ(calls[base + copy]->x.size(), 16u);
                // Copies 1 and 2 lie one and two periods further left.
                const DrawCall& original = *calls[base + (copy < 3 ? 0 : 3)];
                const double shift = double(copy % 3) * period;
                for (size_t i = 0; i < 16; ++i) {
                    EXPECT_NEAR(calls[base + copy]->x[i], original.x[i] - shift, 1e-9);
                    EXPECT_DOUBLE_EQ(calls[base + copy]->y[i], original.y[i]);
                }
            }
            // The curve and its mirror image about -pi keep |G/(1+G)| = M.
            for (const size_t copy : {size_t(0), size_t(3)}) {
                const Curve c = toData(s, *calls[base + copy]);
                for (size_t i = 0; i < 16; ++i) {
                    // The chart's coordinates are the polar form of G: phase along x, magnitude
                    // along y. Whole periods of phase do not change G, so no unwrapping is needed.
                    const std::complex<double> G = std::polar(c.y[i], c.x[i]);
                    EXPECT_NEAR(closedLoopMagnitude(G), M, 1e-9 * M) << half << " " << i;
                }
            }
            // The curve and its mirror are compared directly because the magnitude check alone
            // would also pass if both were the same curve. Mirroring maps phase p to -2 pi - p,
            // the conjugate of G one period down, so -2.678 goes to -3.605.
            const Curve curve = toData(s, *calls[base]);
            const Curve mirror = toData(s, *calls[base + 3]);
            for (size_t i = 0; i < 16; ++i)
                EXPECT_NEAR(mirror.x[i], -2 * kPi - curve.x[i], 1e-12);
            for (const NicholsRow& row : kNicholsTable) {
                // Skips rows for other curves. With M = 1 just half 0 is visited, and the table
                // has no half 1 rows for it.
                if (row.M != M || size_t(row.half) != half) continue;
                EXPECT_NEAR(curve.x[size_t(row.index)], row.phase, 1e-12) << row.index;
                EXPECT_NEAR(curve.y[size_t(row.index)], row.magnitude, 1e-12) << row.index;
            }
        }
    }
}

TEST(ControlGrids, NicholsCurveOverTwentyPeriodsHasAtMostFiveCopies) {
    const orv::ScaleRecord s = makeScale(-40 * kPi - 1, -1, 0, 5);
    RecordingDevice dev;
    orv::drawNicholsMagnitude(s, 2, gridStyle(), &dev.ops, dev.context());
    const auto calls = dev.of(DrawOp::Polyline);
    // Two halves, each five copies and five of its mirror image.
    ASSERT_EQ(calls.size(), 20u);
    const double period = 2 * kPi * s.xFactor;
    // The four groups are curve and mirror of the first half, then curve and mirror of the second.
    // Inside a group the copies step left one period at a time, so the limit drops the periods
    // furthest left.
    for (size_t group = 0; group < 4; ++group)
        for (size_t copy = 1; copy < 5; ++copy)
            EXPECT_NEAR(calls[5 * group + copy]->x[0], calls[5 * group]->x[0] - double(copy) * period,
                        1e-9);
}

// Varies the visible phase and magnitude ranges and counts polylines. The count is copies times
// two, for curve and mirror, times the number of halves: 2 * 2 * 2 = 8 for M = 2 with two periods.
TEST(ControlGrids, NicholsVisibleRangesDecideWhatIsDrawn) {
    struct Case {
        const char* name;
        double x0, x1, y0, y1, M;
        size_t polylines;
    };
    const Case cases[] = {
        {"unit magnitude below 0.5", -7, -0.5, 0, 0.4, 1, 0},
        {"unit magnitude reaching 5", -7, -0.5, 0, 5, 1, 6},
        {"top magnitude 0", -7, -0.5, -1, 0, 2, 0},
        // The periods run from floor(hi / -2 pi) to ceil(lo / -2 pi): two
        // copies, the second one out of sight.
        {"inside one period", -6, -0.5, 0, 5, 2, 8},
        {"phase 0.5 .. 6: periods -1 and 0", 0.5, 6, 0, 5, 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const orv::ScaleRecord s = makeScale(c.x0, c.x1, c.y0, c.y1);
        RecordingDevice dev;
        orv::drawNicholsMagnitude(s, c.M, gridStyle(), &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Polyline), c.polylines);
    }
    // Phases 0.5 .. 6 show the curve one period up from -2 pi .. 0.
    const orv::ScaleRecord s = makeScale(0.5, 6, 0, 5);
    RecordingDevice dev;
    orv::drawNicholsMagnitude(s, 2, gridStyle(), &dev.ops, dev.context());
    // The first polyline belongs to period -1, so its starting phase of -pi moves up by 2 pi to
    // pi. The magnitude 2 is M / (M - 1) for M = 2, the far end of the circle on the real axis.
    const Curve c = toData(s, *dev.of(DrawOp::Polyline)[0]);
    EXPECT_NEAR(c.x[0], kPi, 1e-9);
    EXPECT_NEAR(c.y[0], 2, 1e-12);
}

TEST(ControlGrids, NicholsGridLinesAndCurves) {
    const orv::ScaleRecord s = makeScale(-7, -0.5, 0, 5);
    RecordingDevice dev;
    orv::drawNicholsGrid(s, gridStyle(), false, &dev.ops, dev.context());
    const std::vector<Curve> lines = curvesOf(s, dev);
    // Five vertical lines at the phases -pi, -3 pi, -5 pi, -7 pi and -9 pi, then the horizontal
    // line at magnitude 1. The number is fixed: only the first vertical line falls inside the
    // visible -7 .. -0.5.
    ASSERT_EQ(lines.size(), 6u);
    for (size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(lines[k].x[0], -kPi - 2 * kPi * double(k), 1e-9);
        EXPECT_NEAR(lines[k].x[1], -kPi - 2 * kPi * double(k), 1e-9);
    }
    EXPECT_NEAR(lines[5].y[0], 1, 1e-12);
    EXPECT_NEAR(lines[5].y[1], 1, 1e-12);
    // The full grid adds six curves of two halves and the unit-magnitude
    // line, each in three copies with three mirrored ones.
    RecordingDevice full;
    orv::drawNicholsGrid(s, gridStyle(), true, &full.ops, full.context());
    // The six lines of the reduced grid, six curves of 2 * (3 + 3) = 12 polylines, and 6 for the
    // unit-magnitude line: 84 together.
    EXPECT_EQ(full.count(DrawOp::Polyline), 6u + 6 * 12 + 6);
}

// ---------------------------------------------------------------------------
// Devices and subplots that cannot take a grid

TEST(ControlGrids, NothingWithoutPolylineOn3DOrThroughTheEmptyTable) {
    orv::ScaleRecord flat = makeScale(-2, 2, -2, 2);
    orv::ScaleRecord solid = flat;
    solid.is3D = 1;
    RecordingDevice noPolyline;
    // Removes one operation and leaves the rest of the table as it was, so a function that draws
    // its circles before looking for polylines would be caught by the call count.
    noPolyline.ops.drawPolyline = nullptr;
    RecordingDevice recorder;
    const orv::DrawStyle st = gridStyle();
    struct Target {
        const char* name;
        // The entries hold pointers to the scales, tables and devices above, which therefore have
        // to outlive the loop.
        const orv::ScaleRecord* scale;
        const orv::DeviceOps* ops;
        intptr_t context;
    };
    const Target targets[] = {
        {"empty table", &flat, &orv::kEmptyDeviceOps, 0},
        {"null table", &flat, nullptr, 0},
        {"no polyline", &flat, &noPolyline.ops, noPolyline.context()},
        {"3-D subplot", &solid, &recorder.ops, recorder.context()},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.name);
        const orv::ScaleRecord& s = *t.scale;
        for (const bool full : {false, true}) {
            orv::drawZGrid(s, st, full, t.ops, t.context);
            orv::drawSGrid(s, st, full, t.ops, t.context);
            orv::drawHallGrid(s, st, full, t.ops, t.context);
            orv::drawNicholsGrid(s, st, full, t.ops, t.context);
        }
        // The single-curve functions are called directly as well, because they are entry points of
        // their own and must refuse without help from the grid functions. The values 1, 0.5 and 2
        // are ordinary ones, so a refusal cannot come from the argument.
        orv::drawZGridFrequency(s, 1, st, t.ops, t.context);
        orv::drawZGridDamping(s, 0.5, st, t.ops, t.context);
        orv::drawSGridDamping(s, 0.5, st, t.ops, t.context);
        orv::drawNicholsMagnitude(s, 2, st, t.ops, t.context);
    }
    EXPECT_EQ(noPolyline.calls.size(), 0u);
    EXPECT_EQ(recorder.calls.size(), 0u);
}

}  // namespace
