// Zoom, pan and the 3-D camera. Rotation references were computed with
// python3 from the matrix form of Rodrigues' formula, R = I + sin(t) K +
// (1 - cos(t)) K^2 with K the cross-product matrix of the unit axis.

#include <gtest/gtest.h>

#include <cmath>

#include "scale_fixture.h"

using namespace orv;
using figures_test::kInf;
using figures_test::makeSubplot;
using figures_test::pixelX;
using figures_test::pixelY;
using figures_test::plotBox;

namespace {

constexpr double kPi = 3.141592653589793;

double visibleXSpan(const ScaleRecord& s) {
    double lo, hi;
    getVisibleXRange(s, &lo, &hi);
    return hi - lo;
}

// Builds a 3-D subplot whose limits come from two opposite corners of the unit cube, so its
// centre, the automatic camera target, is 0.5 on each axis.
SubplotRecord make3D(bool orthographic) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.is3D = 1;
    s.orthographic = orthographic;
    const double x[2] = {0, 1}, y[2] = {0, 1}, z[2] = {0, 1};
    extendLimitsFromData(s, x, y, z, 2);
    return r;
}

double distance(const double a[3], const double b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

}  // namespace

TEST(ZoomTest, ClickHalvesTheVisibleRangesAboutThePoint) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 10, 0, 10);
    // The data take 96% of the box with 2% free on either side, so m is about 0.208 and the
    // visible width is 10 / 0.96, about 10.417.
    const double m = 10 * 0.02 / 0.96;  // the loose fit shows -m .. 10 + m
    const double px = pixelX(s, 3), py = pixelY(s, 7);
    // Equal corners make this a click. Each limit moves halfway to the point: x goes from -0.208
    // .. 10.208 to about 1.396 .. 6.604, half the visible width and not half the data range.
    zoomIn(s, px, px, py, py);
    EXPECT_NEAR(s.limitMin[0], (3 - m) / 2, 1e-12);
    EXPECT_NEAR(s.limitMax[0], (3 + 10 + m) / 2, 1e-12);
    EXPECT_NEAR(s.limitMin[1], (7 - m) / 2, 1e-12);
    EXPECT_NEAR(s.limitMax[1], (7 + 10 + m) / 2, 1e-12);
    EXPECT_EQ(s.axisMode[0], 3);
    EXPECT_EQ(s.axisMode[1], 3);
    // The new limits are shown exactly.
    EXPECT_NEAR(pixelX(s, s.limitMin[0]), 0, 1e-9);
    EXPECT_NEAR(pixelY(s, s.limitMax[1]), 0, 1e-9);
    EXPECT_EQ(s.zoomBoundsXSet, 1);
    // The bounds derive from the plotted range 10 and not from the wider visible one: 10 / 20 and
    // 10 * 20.
    EXPECT_NEAR(s.minXRange, 0.5, 1e-15);
    EXPECT_NEAR(s.maxXRange, 200, 1e-12);
}

TEST(ZoomTest, RectangleZoomAndNoScale) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    zoomIn(s, 100, 400, 100, 400);  // no scale yet: nothing
    EXPECT_EQ(s.axisMode[0], 0);
    plotBox(s, 0, 10, 0, 10);
    // The x corners are given right to left, so the limits must come out in ascending order
    // whichever way the rectangle was dragged.
    zoomIn(s, pixelX(s, 6), pixelX(s, 2), pixelY(s, 3), pixelY(s, 8));
    EXPECT_NEAR(s.limitMin[0], 2, 1e-12);
    EXPECT_NEAR(s.limitMax[0], 6, 1e-12);
    EXPECT_NEAR(s.limitMin[1], 3, 1e-12);
    EXPECT_NEAR(s.limitMax[1], 8, 1e-12);
    // An interval of x alone.
    zoomInX(s, pixelX(s, 5), pixelX(s, 3));
    EXPECT_NEAR(s.limitMin[0], 3, 1e-12);
    EXPECT_NEAR(s.limitMax[0], 5, 1e-12);
    EXPECT_NEAR(s.limitMin[1], 3, 1e-12);
    // A small interval halves x about its centre.
    const double c = pixelX(s, 4.5);
    // The limits 3 .. 5 now fill 1000 pixels, so one pixel is 0.002 in data. The interval 4.5 ..
    // 4.502 has its centre at 4.501, and halving about it gives 3.7505 .. 4.7505.
    zoomInX(s, c, c + 1);
    const double cx = (4.5 + 4.5 + 2.0 / 1000) / 2;  // centre of the interval in data
    EXPECT_NEAR(s.limitMin[0], (cx + 3) / 2, 1e-12);
    EXPECT_NEAR(s.limitMax[0], (cx + 5) / 2, 1e-12);
    // zoomOutX doubles x about a column.
    const double lo = s.limitMin[0], hi = s.limitMax[0];
    // The column is that of the lower limit, so that limit stays and the whole growth goes to the
    // upper one: 3.7505 .. 5.7505.
    zoomOutX(s, pixelX(s, lo));
    EXPECT_NEAR(s.limitMin[0], lo, 1e-12);
    EXPECT_NEAR(s.limitMax[0], 2 * hi - lo, 1e-12);
}

TEST(ZoomTest, ZoomBoundsStopZoomingInAndOut) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 100, 0, 100);
    double previous = visibleXSpan(s);
    double lastAllowed = 0;
    for (int i = 0; i < 20; ++i) {
        zoomIn(s, 500, 500, 500, 500);
        const double span = visibleXSpan(s);
        // A refused zoom leaves the span as it was, so a clear drop marks one that took place.
        // lastAllowed ends as the span before the last zoom that was let through.
        if (span < previous * 0.9) lastAllowed = previous;
        previous = span;
    }
    // Range 100 fixes the smallest range 5: a zoom is allowed while
    // 0.99 x range > 5.
    EXPECT_NEAR(previous, 100 / 0.96 / 32, 1e-9);
    EXPECT_GT(0.99 * (s.limitMax[0] - s.limitMin[0]) * 2, 5.0);
    EXPECT_LE(0.99 * previous, 5.0);
    EXPECT_GT(lastAllowed, 5 / 0.99);
    EXPECT_FALSE(canZoomFurther(s, true));
    EXPECT_TRUE(canZoomFurther(s, false));

    SubplotRecord q = makeSubplot();
    plotBox(q.scale, 0, 100, 0, 100);
    for (int i = 0; i < 20; ++i) zoomOut(q.scale, 500, 500);
    // The upper bound is 100 * 20 = 2000. The span 1666.7 is still below it and doubles to 3333.3,
    // where zooming out stops after five steps; zooming in stays possible.
    EXPECT_NEAR(visibleXSpan(q.scale), 100 / 0.96 * 32, 1e-6);
    EXPECT_GE(1.01 * visibleXSpan(q.scale), 2000.0);
    EXPECT_FALSE(canZoomXFurther(q.scale, false));
    EXPECT_TRUE(canZoomXFurther(q.scale, true));
}

TEST(ZoomTest, ZoomOutAboutAPoint) {
    struct Case {
        int64_t flags;
        double x0, x1, y0, y1, gx, gy;
        double ex0, ex1, ey0, ey1;
    };
    // On a logarithmic axis the doubling happens in exponents: 1 .. 100 about 10 is 0 .. 2 about
    // 1, which becomes -1 .. 3, that is 0.1 .. 1000. In the linear case 0 .. 10 about 2.5 gives
    // -2.5 .. 17.5.
    const Case cases[] = {
        {kScaleLogX, 1, 100, 0, 1, 10, 0.5, 0.1, 1000, -0.5, 1.5},
        {kScaleLogX | kScaleLogY, 1, 100, 1, 1e4, 10, 10, 0.1, 1000, 0.1, 1e7},
        {0, 0, 10, 0, 10, 2.5, 10, -2.5, 17.5, -10, 10},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot();
        ScaleRecord& s = r.scale;
        s.scaleFlags = c.flags;
        plotBox(s, c.x0, c.x1, c.y0, c.y1);
        // Explicit limits are shown without the 2% margins of the loose fit, which is what makes
        // the expected results round numbers.
        setXYLimits(s, c.x0, c.x1, c.y0, c.y1);
        zoomOut(s, pixelX(s, c.gx), pixelY(s, c.gy));
        EXPECT_NEAR(s.limitMin[0] / c.ex0, 1, 1e-12) << c.flags;
        EXPECT_NEAR(s.limitMax[0] / c.ex1, 1, 1e-12) << c.flags;
        EXPECT_NEAR(s.limitMin[1], c.ey0, 1e-12 * std::fabs(c.ey0)) << c.flags;
        EXPECT_NEAR(s.limitMax[1], c.ey1, 1e-12 * std::fabs(c.ey1)) << c.flags;
        EXPECT_EQ(s.axisMode[0], 3);
        EXPECT_EQ(s.axisMode[1], 3);
        // The point stays where it was.
        EXPECT_NEAR(pixelX(s, c.gx), c.flags & kScaleLogX ? 500 : 250, 1e-9);
    }
}

TEST(ZoomTest, ZoomIn3DChangesOnlyTheZoomFactor) {
    SubplotRecord r = make3D(true);
    ScaleRecord& s = r.scale;
    const double factor = s.xFactor;
    zoomIn(s, 100, 800, 100, 800);  // large rectangle: nothing in 3-D
    EXPECT_EQ(s.zoom3D, 1);
    EXPECT_EQ(s.cameraFlags & 8, 8);
    zoomIn(s, 500, 500, 500, 500);
    // A click doubles the zoom factor and clears bit 8 of the camera flags, which the ignored
    // rectangle above had left set. The scale factor follows, while the axis limits and their
    // modes stay.
    EXPECT_EQ(s.zoom3D, 2);
    EXPECT_EQ(s.cameraFlags & 8, 0);
    EXPECT_NEAR(s.xFactor, 2 * factor, 1e-9);
    EXPECT_EQ(s.axisMode[0], 1);
    zoomOut(s, 0, 0);
    zoomOut(s, 0, 0);
    // Two steps out from 2 pass through 1 to 0.5, so the factor may fall below its starting value.
    EXPECT_EQ(s.zoom3D, 0.5);
    EXPECT_EQ(s.limitMax[0], 1);
}

TEST(ZoomTest, Pan) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    panScale(s, 10, 10);  // no scale: nothing
    EXPECT_EQ(s.axisMode[0], 0);
    plotBox(s, 0, 10, 0, 10);
    setXYLimits(s, 0, 10, 0, 10);
    const double before = s.xOffset;
    // At 100 pixels per unit, 100 pixels to the right lower the x limits by 1. Pixel rows grow
    // downwards, so 50 pixels down raise the y limits by 0.5.
    panScale(s, 100, 50);
    EXPECT_EQ(s.xOffset, before + 100);
    EXPECT_NEAR(s.limitMin[0], -1, 1e-12);
    EXPECT_NEAR(s.limitMax[0], 9, 1e-12);
    EXPECT_NEAR(s.limitMin[1], 0.5, 1e-12);
    EXPECT_NEAR(s.limitMax[1], 10.5, 1e-12);
    EXPECT_EQ(s.axisMode[3], 3);
    double lo, hi;
    getVisibleXRange(s, &lo, &hi);
    EXPECT_NEAR(lo, -1, 1e-12);

    // Logarithmic x: the limits are multiplied.
    SubplotRecord g = makeSubplot();
    g.scale.scaleFlags = kScaleLogX;
    plotBox(g.scale, 1, 100, 0, 1);
    setXYLimits(g.scale, 1, 100, 0, 1);
    // The two decades of 1 .. 100 fill 1000 pixels, so 500 pixels are one decade and both limits
    // are divided by 10.
    panScaleX(g.scale, 500);
    EXPECT_NEAR(g.scale.limitMin[0], 0.1, 1e-14);
    EXPECT_NEAR(g.scale.limitMax[0], 10, 1e-12);
    EXPECT_EQ(g.scale.limitMin[1], 0);
    EXPECT_EQ(g.scale.axisMode[1], 3);  // from setXYLimits

    // panScaleX in an equal-scale subplot is a pan with dy = 0.
    SubplotRecord e = makeSubplot();
    setScaleFlags(e.scale, 0, kScaleEqual);
    plotBox(e.scale, 0, 10, 0, 10);
    // Equal scales tie the axes together, so the y limits get fixed as well, though a pan with dy
    // = 0 must leave their values exactly as they were.
    const double yLo = e.scale.limitMin[1];
    panScaleX(e.scale, 30);
    EXPECT_EQ(e.scale.limitMin[1], yLo);
    EXPECT_EQ(e.scale.axisMode[0], 3);
    EXPECT_EQ(e.scale.axisMode[1], 3);
    EXPECT_EQ(e.scale.axisMode[3], 3);
    // Otherwise only x is fixed.
    SubplotRecord l = makeSubplot();
    plotBox(l.scale, 0, 10, 0, 10);
    panScaleX(l.scale, 30);
    EXPECT_EQ(l.scale.axisMode[0], 3);
    EXPECT_EQ(l.scale.axisMode[1], 1);
}

TEST(ZoomTest, RotationAboutAxis) {
    struct Case {
        double axis[3];
        double angle;
        double R[9];
    };
    // The axis need not have unit length: {0, 0, 2} must give the plain rotation about z. The axis
    // of length 1e-16 must take the same fallback as the zero one instead of being normalised.
    const Case cases[] = {
        {{1, 2, 3}, 0.7,
         {0.78163917390702498, -0.48292928421421222, 0.39473979817379978, 0.55011723070435836,
          0.83203013377463464, -0.071392499417875857, -0.29395787843858057, 0.27295633888831433,
          0.91601506688731726}},
        {{0, 0, 2}, -1.1,
         {0.45359612142557726, 0.89120736006143542, 0, -0.89120736006143542,
          0.45359612142557726, 0, 0, 0, 1}},
        // A zero (or nearly zero) axis rotates about z.
        {{0, 0, 0}, -1.1,
         {0.45359612142557726, 0.89120736006143542, 0, -0.89120736006143542,
          0.45359612142557726, 0, 0, 0, 1}},
        {{1e-16, 0, 0}, -1.1,
         {0.45359612142557726, 0.89120736006143542, 0, -0.89120736006143542,
          0.45359612142557726, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        double R[9];
        rotationAboutAxis(c.axis, c.angle, R);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(R[i], c.R[i], 1e-15) << c.axis[0] << " " << i;
    }
    // Counter-clockwise about an axis pointing at the viewer: x goes to y.
    const double z[3] = {0, 0, 1};
    double R[9];
    rotationAboutAxis(z, kPi / 2, R);
    // R is stored row by row, so R[3] is the y component of the rotated x axis.
    EXPECT_NEAR(R[3], 1, 1e-15);
}

TEST(ZoomTest, ViewAngleAndCameraDistance) {
    SubplotRecord flat = makeSubplot();
    EXPECT_EQ(getCameraDistance(flat.scale), kInf);
    EXPECT_EQ(getViewAngle(flat.scale), 0);

    SubplotRecord r = make3D(false);
    ScaleRecord& s = r.scale;
    EXPECT_TRUE(std::isfinite(getCameraDistance(s)));
    EXPECT_GT(getViewAngle(s), 0);
    setViewAngle(s, 30);
    EXPECT_NEAR(getViewAngle(s), 30, 1e-9);
    // Setting an angle clears bit 8, the same flag that a 3-D zoom clears.
    EXPECT_EQ(s.cameraFlags & 8, 0);
    setViewAngle(s, 75);
    EXPECT_NEAR(getViewAngle(s), 75, 1e-9);
    // An angle of 0 switches to orthographic projection, where the eye counts as infinitely far
    // away. A tiny positive angle does the same, and a later ordinary angle must bring back a
    // finite perspective.
    setViewAngle(s, 0);
    EXPECT_EQ(s.orthographic, 1);
    EXPECT_EQ(getViewAngle(s), 0);
    EXPECT_EQ(getCameraDistance(s), kInf);
    setViewAngle(s, 1.49e-8);  // still orthographic
    EXPECT_EQ(s.orthographic, 1);
    // From orthographic to perspective.
    setViewAngle(s, 20);
    EXPECT_EQ(s.orthographic, 0);
    EXPECT_NEAR(getViewAngle(s), 20, 1e-9);
}

TEST(ZoomTest, OrbitRollAndPan) {
    SubplotRecord r = make3D(true);
    ScaleRecord& s = r.scale;
    // The box 0..1 has its automatic target at 0.5.
    double matrix[16];
    for (int i = 0; i < 16; ++i) matrix[i] = s.viewMatrix[i];
    // Even an orbit by nothing fixes the view point, clearing bit 2, but the matrix must stay
    // identical to the last bit.
    orbitCamera(s, 0, 0);
    EXPECT_EQ(s.cameraFlags, 15 & ~2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s.viewMatrix[i], matrix[i]);
    orbitCamera(s, kPi / 2, 0);
    // The orthographic view point starts as the direction (-3, -2, 1). A quarter turn about z maps
    // (x, y) to (-y, x), which gives (2, -3) and leaves the height 1 alone.
    EXPECT_NEAR(s.viewPoint[0], 2, 1e-15);
    EXPECT_NEAR(s.viewPoint[1], -3, 1e-15);
    EXPECT_NEAR(s.viewPoint[2], 1, 1e-15);

    // No data: the automatic target is the origin.
    SubplotRecord q = makeSubplot();
    q.scale.is3D = 1;
    rollCamera(q.scale, kPi / 2);
    // Up (0, 0, 1) turned by 90 degrees about target - view point = (3, 2, -1).
    EXPECT_NEAR(q.scale.upVector[0], 0.32023676953913449, 1e-15);
    EXPECT_NEAR(q.scale.upVector[1], -0.94464086859441609, 1e-15);
    EXPECT_NEAR(q.scale.upVector[2], 0.071428571428571508, 1e-15);
    EXPECT_EQ(q.scale.cameraFlags & 4, 0);

    // Perspective: orbiting keeps the distance, panning keeps the eye and
    // the distance to the target.
    SubplotRecord p = make3D(false);
    ScaleRecord& t = p.scale;
    const double d = getCameraDistance(t);
    orbitCamera(t, 0.4, -0.3);
    EXPECT_NEAR(getCameraDistance(t), d, 1e-12);
    EXPECT_EQ(t.target[0], 0.5);
    // The eye is copied before the pan so that it can be compared afterwards. The pan swings the
    // target around the eye at distance d, and the last check makes sure that the target really
    // moved.
    const double eye[3] = {t.viewPoint[0], t.viewPoint[1], t.viewPoint[2]};
    panCamera(t, 0.2, 0.1);
    EXPECT_EQ(t.cameraFlags & 1, 0);
    EXPECT_NEAR(getCameraDistance(t), d, 1e-12);
    EXPECT_EQ(distance(eye, t.viewPoint), 0);
    EXPECT_GT(std::fabs(t.target[0] - 0.5) + std::fabs(t.target[1] - 0.5), 0.01);
}

TEST(ZoomTest, Dolly) {
    const double D[3] = {1, -2, 0.5};
    SubplotRecord r = make3D(true);
    ScaleRecord& s = r.scale;
    // The target starts at the centre 0.5, so adding D gives 1.5 and -1.5. Only bit 1, the one
    // that goes with the target, is cleared.
    dollyCamera(s, D, false);
    EXPECT_EQ(s.target[0], 1.5);
    EXPECT_EQ(s.target[1], -1.5);
    EXPECT_EQ(s.viewPoint[0], -3);  // a direction in orthographic projection
    EXPECT_EQ(s.cameraFlags, 15 & ~1);
    dollyCamera(s, D, true);  // only the view point, which does not move here
    EXPECT_EQ(s.target[0], 1.5);

    SubplotRecord p = make3D(false);
    const double vp0 = p.scale.viewPoint[0];
    // In perspective the view point is a position, so moving it alone shifts it by D, leaves the
    // target at 0.5 and clears bit 2 instead of bit 1.
    dollyCamera(p.scale, D, true);
    EXPECT_EQ(p.scale.target[0], 0.5);
    EXPECT_EQ(p.scale.viewPoint[0], vp0 + 1);
    EXPECT_EQ(p.scale.cameraFlags, 15 & ~2);

    // Moving right by one factor's worth of pixels shifts the image left by
    // that many pixels.
    SubplotRecord o = make3D(true);
    // Despite its name this holds 0.5, the centre of the cube, used for all three coordinates of
    // the point that is tracked.
    const double zero = 0.5;
    double before, after, py;
    mapToPixels(o.scale, &zero, &zero, &zero, 1, &before, &py, nullptr);
    dollyCameraInView(o.scale, 40, 0, 0, false);
    mapToPixels(o.scale, &zero, &zero, &zero, 1, &after, &py, nullptr);
    EXPECT_NEAR(after, before - 40, 1e-9);
}

TEST(ZoomTest, DragOverviewRect) {
    // rect holds x0, x1, y0, y1 in data units. The bits of edges pick the dragged sides in that
    // order, 1, 2, 4 and 8, so 0x3 moves both x edges and 0xf the whole rectangle. minSize is in
    // pixels, and 100 pixels are one unit here.
    struct Case {
        int64_t flags;
        double rect[4];
        int64_t edges;
        double lastX, lastY, px, py, minSize;
        double expect[4];
        double expectLastX, expectLastY;
    };
    // The last position advances only by the move that was applied: dragging x0 from 200 to 900
    // stops at 750, and 750 is returned. A pointer at -50 counts as 0, so that move is 5 units.
    // With equal scales, one dragged edge resizes the other axis about its centre: width 6 to 7
    // turns height 4 into 4.667, or 1.667 .. 6.333. A dragged corner keeps the opposite corner,
    // and the minimum applies to the shorter side.
    const Case cases[] = {
        // The left edge stops 50 pixels left of the right edge.
        {0, {2, 8, 2, 8}, 0x1, 200, 500, 900, 500, 50, {7.5, 8, 2, 8}, 750, 500},
        {0, {2, 8, 2, 8}, 0x2, 800, 500, 0, 500, 50, {2, 2.5, 2, 8}, 250, 500},
        // The y0 edge (bottom on the screen) stops 50 pixels below the y1 edge.
        {0, {2, 8, 2, 8}, 0x4, 500, 800, 500, 100, 50, {2, 8, 7.5, 8}, 500, 250},
        {0, {2, 8, 2, 8}, 0x8, 500, 200, 500, 1100, 50, {2, 8, 2, 2.5}, 500, 750},
        // Whole rectangle.
        {0, {2, 8, 2, 8}, 0xf, 500, 500, 600, 400, 50, {3, 9, 3, 9}, 600, 400},
        {0, {2, 8, 2, 8}, 0x3, 500, 500, -50, 400, 50, {-3, 3, 2, 8}, 0, 500},
        // An empty x range drops the x edges.
        {0, {5, 5, 2, 8}, 0xf, 500, 500, 600, 400, 50, {5, 5, 3, 9}, 500, 400},
        // Equal scales keep the aspect ratio 4 / 6.
        {kScaleEqual, {2, 8, 2, 6}, 0x2, 800, 500, 900, 500, 10, {2, 9, 2 - 1.0 / 3, 6 + 1.0 / 3}, 900, 500},
        {kScaleEqual, {2, 8, 2, 6}, 0x5, 200, 800, 260, 760, 10, {2.6, 8, 2.4, 6}, 260, 760},
        {kScaleEqual, {2, 8, 2, 6}, 0x1, 200, 500, 1000, 500, 100, {6.5, 8, 3.5, 4.5}, 650, 500},
        {kScaleEqual, {2, 8, 2, 6}, 0x8, 500, 400, 500, 300, 10, {1.25, 8.75, 2, 7}, 500, 300},
        {kScaleEqual, {2, 8, 2, 2}, 0x2, 800, 500, 900, 500, 10, {2, 8, 2, 2}, 800, 500},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot();
        ScaleRecord& s = r.scale;
        plotBox(s, 0, 10, 0, 10);
        setXYLimits(s, 0, 10, 0, 10);
        // The flags are written after the box is plotted and its limits are set, so the mapping
        // stays at 100 pixels per unit on both axes.
        s.scaleFlags = c.flags;
        s.showsOverview = 1;
        for (int i = 0; i < 4; ++i) s.overviewRect[i] = c.rect[i];
        double lx = c.lastX, ly = c.lastY;
        dragOverviewRect(s, c.px, c.py, &lx, &ly, c.edges, c.minSize);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(s.overviewRect[i], c.expect[i], 1e-12) << c.edges << " " << i;
        EXPECT_NEAR(lx, c.expectLastX, 1e-9) << c.edges;
        EXPECT_NEAR(ly, c.expectLastY, 1e-9) << c.edges;
        // The mode becomes 3 only when the rectangle changed. The last case has no height and thus
        // no usable aspect ratio, so nothing moves and the mode stays 0.
        const bool moved = c.expect[0] != c.rect[0] || c.expect[1] != c.rect[1] ||
                           c.expect[2] != c.rect[2] || c.expect[3] != c.rect[3];
        EXPECT_EQ(s.overviewMode, moved ? 3 : 0) << c.edges;
    }
}
