// Projection and data-to-pixel mapping. Reference matrices were computed
// independently with python3 (classic look-at construction: F =
// normalize(center - eye), S = normalize(F x up), U = S x F, rows S, U, -F
// with translations -row . eye).

#include <gtest/gtest.h>

#include <cmath>

#include "scale_fixture.h"

using namespace orv;
using figures_test::kInf;
using figures_test::makeSubplot;
using figures_test::pixelX;
using figures_test::pixelY;
using figures_test::plotBox;

// Checks the path from a scale record to pixels and back. Apart from the aspect-snapping and
// clamping tables, the tests set limits or camera fields on a fresh subplot record, let a library
// call derive the matrix or the axis factors, and then map points or read the derived fields.
// Fields written directly take effect only through such a call, so the order of the lines matters.
// No record is shared between tests, but several tests change one record in stages, and later
// checks build on the earlier state.
TEST(ProjectionTest, SnapAspectRatio) {
    struct Case {
        double in, out;
    };
    // Above 5 the result is a whole number (7.4 gives 7). Below that, a value moves only to a
    // close candidate: 1.72 is 0.03 from 1.75 but 0.053 from 5/3. 1.1 has no close candidate and
    // stays, and 4.96 stays although 5 is only 0.04 away.
    const Case cases[] = {
        {1.97, 2},      {1.1, 1.1},  {7.4, 7},   {4.96, 4.96}, {5, 5},       {5.5, 6},
        {1.33, 4.0 / 3}, {1.7, 5.0 / 3}, {1.72, 1.75}, {0.97, 1}, {0.5, 0.5}, {3.04, 3},
        {1.225, 1.2},   // within 0.05 of 1.2 and 1.25: the first candidate wins
        {4.56, 4.56},   // 0.06 from 4.5
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(snapAspectRatio(c.in), c.out) << c.in;
}

TEST(ProjectionTest, OrthographicViewMatrixMatchesLookAt) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.is3D = 1;
    updateProjection(s);
    // Defaults: view direction (-3, -2, 1), target 0, up (0, 0, 1).
    const double rows[3][3] = {
        {0.55470019622522915, -0.83205029433784372, 0},
        {0.22237479499833038, 0.14824986333222026, 0.96362411165943174},
        {-0.80178372573727319, -0.53452248382484879, 0.2672612419124244},
    };
    // The matrix is stored by rows, four values each, so 4 * i + j reaches the rotation part. The
    // third row is the view direction scaled to length 1: -3 / sqrt(14) = -0.80178.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.viewMatrix[4 * i + j], rows[i][j], 1e-15);
    // The fourth column is the translation. It is 0, 0, -1 because the target is the origin and
    // the orthographic eye counts as one unit away from it.
    EXPECT_EQ(s.viewMatrix[3], 0);
    EXPECT_EQ(s.viewMatrix[7], 0);
    EXPECT_EQ(s.viewMatrix[11], -1);
    const double last[4] = {0, 0, 0, 1};
    for (int j = 0; j < 4; ++j) EXPECT_EQ(s.viewMatrix[12 + j], last[j]);
    // The target maps to the centre of the plot rectangle.
    const double zero = 0;
    double px, py;
    mapToPixels(s, &zero, &zero, &zero, 1, &px, &py, nullptr);
    EXPECT_NEAR(px, 500, 1e-9);
    EXPECT_NEAR(py, 500, 1e-9);
    // Up (0, 0, 1) is drawn upwards on a screen rectangle (y down).
    const double up = 1;
    mapToPixels(s, &zero, &zero, &up, 1, &px, &py, nullptr);
    EXPECT_LT(py, 500);
}

TEST(ProjectionTest, PerspectiveViewMatrixMatchesLookAt) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.is3D = 1;
    s.orthographic = 0;
    // With the automatic bits cleared, the eye and target assigned below are used as given.
    s.cameraFlags = 0;
    const double eye[3] = {4, -3, 2}, target[3] = {1, 1, 0.5};
    for (int i = 0; i < 3; ++i) {
        s.viewPoint[i] = eye[i];
        s.target[i] = target[i];
    }
    const double ratios[3] = {1, 1, 1};
    // Equal ratios leave the coordinates unscaled, so the result can be compared with a plain
    // look-at matrix. This call also has to refresh the matrix, since no updateProjection()
    // follows.
    setDataAspectRatio(s, ratios);
    EXPECT_EQ(s.autoAspect, 0);
    const double expect[12] = {
        0.80000000000000004,  0.59999999999999998, 0,                   -1.4000000000000004,
        -0.17240873133980722, 0.22987830845307633, 0.95782628522115132, -0.53638271972384488,
        0.57469577113269077,  -0.7662610281769211, 0.28734788556634538, -5.1722619401942165,
    };
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(s.viewMatrix[i], expect[i], 1e-14) << i;

    // Depth of a point in front of the eye is its camera z.
    const double P[3] = {2, 0.5, 1.5};
    double px, py, depth;
    mapToPixels(s, &P[0], &P[1], &P[2], 1, &px, &py, &depth);
    // Third row times the point plus its translation: 1.1494 - 0.3831 + 0.4310 - 5.1723 = -3.9750.
    // Points in front of the eye have negative depth.
    EXPECT_NEAR(depth, -3.9749790836677774, 1e-13);
    EXPECT_TRUE(std::isfinite(px));
    // The target is seen at the centre.
    mapToPixels(s, &target[0], &target[1], &target[2], 1, &px, &py, nullptr);
    EXPECT_NEAR(px, 500, 1e-9);
    EXPECT_NEAR(py, 500, 1e-9);
    // Points at the eye's depth or behind it have no image.
    const double behind[3][3] = {{7, -7, 3.5}, {4, -3, 2}, {4.8, -2.4, 2}};
    // In order: the target mirrored through the eye, the eye itself, and the eye moved one unit
    // along the right vector, which keeps its depth at 0.
    for (const auto& b : behind) {
        mapToPixels(s, &b[0], &b[1], &b[2], 1, &px, &py, &depth);
        EXPECT_TRUE(std::isnan(px) && std::isnan(py) && std::isnan(depth)) << b[0];
    }
}

TEST(ProjectionTest, UpVectorAlongViewDirection) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.is3D = 1;
    // Without this, updateProjection() would be free to replace the view point set below.
    s.cameraFlags &= ~kCameraAutoViewPoint;
    s.viewPoint[0] = 0;
    s.viewPoint[1] = 0;
    s.viewPoint[2] = 5;
    updateProjection(s);
    // The view runs along the default up vector (0, 0, 1), so F x up is zero and gives no right
    // vector; x is expected instead. The last value is -1 although the view point is 5 away:
    // orthographic distance does not count.
    const double expect[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -1};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(s.viewMatrix[i], expect[i], 1e-15) << i;
    // Up mostly across: the other choice of right vector.
    s.cameraFlags &= ~kCameraAutoUp;
    s.viewPoint[0] = 0;
    s.viewPoint[1] = 3;
    s.viewPoint[2] = 0;
    s.upVector[0] = 0;
    s.upVector[1] = 1;
    s.upVector[2] = 0;
    updateProjection(s);
    // Again up is parallel to the view, this time along y. The right vector is now -x, and U = S x
    // F gives z as the upward direction on screen.
    const double expect2[12] = {-1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, -1};
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(s.viewMatrix[i], expect2[i], 1e-15) << i;
}

TEST(ProjectionTest, AutomaticAspectTargetAndViewPoint) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.is3D = 1;
    const double x[2] = {0, 10}, y[2] = {0, 20}, z[2] = {0, 5};
    extendLimitsFromData(s, x, y, z, 2);
    // The extents 10, 20 and 5 divided by the smallest give 2, 4 and 1.
    EXPECT_EQ(s.dataAspect[0], 2);
    EXPECT_EQ(s.dataAspect[1], 4);
    EXPECT_EQ(s.dataAspect[2], 1);
    EXPECT_EQ(s.inverseAspect[1], 0.25);
    // The target is in aspect-scaled coordinates: the data centre (5, 10, 2.5) divided by (2, 4,
    // 1) is 2.5 on each axis.
    EXPECT_EQ(s.target[0], 2.5);
    EXPECT_EQ(s.target[1], 2.5);
    EXPECT_EQ(s.target[2], 2.5);
    EXPECT_EQ(s.hasScale, 1);
    // Perspective: the view point stands d x (-7.8, -5.2, 2.6) from the
    // target, d = |(5, 5, 5)|.
    s.orthographic = 0;
    updateProjection(s);
    // The scaled extents are 10 / 2, 20 / 4 and 5 / 1, hence the diagonal of a cube of side 5,
    // about 8.66.
    const double d = std::sqrt(75.0);
    EXPECT_NEAR(s.viewPoint[0], 2.5 - 7.8 * d, 1e-12);
    EXPECT_NEAR(s.viewPoint[1], 2.5 - 5.2 * d, 1e-12);
    EXPECT_NEAR(s.viewPoint[2], 2.5 + 2.6 * d, 1e-12);
    // Equal scales keep the aspect 1.
    s.scaleFlags = kScaleEqual;
    updateProjection(s);
    EXPECT_EQ(s.dataAspect[1], 1);
}

TEST(ProjectionTest, FillMakesTheBoxTouchTheRectangle) {
    SubplotRecord r = makeSubplot(0, 800, 0, 400);
    ScaleRecord& s = r.scale;
    s.is3D = 1;
    s.cameraFlags |= kCameraFill;
    const double x[2] = {0, 1}, y[2] = {0, 1}, z[2] = {0, 1};
    extendLimitsFromData(s, x, y, z, 2);
    double farX = 0, farY = 0;
    // Bits 0, 1 and 2 of c choose x, y and z, so the loop visits all eight corners of the unit
    // box; c = 5 is (1, 0, 1).
    for (int c = 0; c < 8; ++c) {
        const double cx = c & 1, cy = (c >> 1) & 1, cz = (c >> 2) & 1;
        double px, py;
        mapToPixels(s, &cx, &cy, &cz, 1, &px, &py, nullptr);
        farX = std::fmax(farX, std::fabs(px - 400));
        farY = std::fmax(farY, std::fabs(py - 200));
    }
    // Only the tighter side has to touch the edge; the width just has to stay inside.
    EXPECT_LE(farX, 400 + 1e-9);
    EXPECT_NEAR(farY, 200, 1e-9);  // the height is the tighter side here
}

TEST(ProjectionTest, LogarithmicSeriesRepeatsPreviousPixel) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    s.scaleFlags = kScaleLogX;
    s.limitMin[0] = 1;
    s.limitMax[0] = 100;
    s.limitMin[1] = 0;
    s.limitMax[1] = 1;
    // The limits were written directly, so the factors must be computed before mapping. Two
    // decades then span 1000 pixels without a margin, which puts 10 at 500.
    computeScaleFactors(s, false, 0);
    const double xs[4] = {1, 0, 10, -5};
    double px[4], depth[4] = {7, 7, 7, 7};
    // Null inputs and outputs are skipped, but depth is requested without z values and must be
    // overwritten with 0, hence the filler 7.
    mapToPixels(s, xs, nullptr, nullptr, 4, px, nullptr, depth);
    EXPECT_NEAR(px[0], 0, 1e-9);
    EXPECT_EQ(px[1], px[0]);
    EXPECT_NEAR(px[2], 500, 1e-9);
    EXPECT_EQ(px[3], px[2]);
    for (double d : depth) EXPECT_EQ(d, 0);
    // The first point always goes through the logarithm.
    const double first[2] = {0, 10};
    mapToPixels(s, first, nullptr, nullptr, 2, px, nullptr, nullptr);
    EXPECT_EQ(px[0], -kInf);
    // Back from pixels.
    double v;
    // Pixel 250 is a quarter of two decades, so the value is 10 to the power 0.5.
    pixelToData(s, 250, 0, &v, nullptr);
    EXPECT_NEAR(v, std::sqrt(10.0), 1e-12);
    // A log extent is a ratio.
    const double ratio = 10;
    double w;
    mapDeltasToPixels(s, &ratio, nullptr, 1, &w, nullptr);
    EXPECT_NEAR(w, 500, 1e-9);
}

TEST(ProjectionTest, Y2MappingWhenCurrent) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 10, 0, 10);
    // limitsOnY2 selects the axis whose limits are set or read, currentY2 the axis used for
    // mapping. They are switched separately here to show that neither stands in for the other.
    s.limitsOnY2 = 1;
    plotBox(s, 0, 10, 100, 200);
    s.limitsOnY2 = 0;
    EXPECT_NEAR(pixelY(s, 10), 20, 1e-9);
    s.currentY2 = 1;
    EXPECT_NEAR(pixelY(s, 200), 20, 1e-9);
    EXPECT_NEAR(pixelY(s, 100), 980, 1e-9);
    double v;
    pixelToData(s, 0, 500, nullptr, &v);
    EXPECT_NEAR(v, 150, 1e-9);
    s.currentY2 = 0;
    s.limitsOnY2 = 1;
    double lo, hi;
    getVisibleYRange(s, &lo, &hi);
    // The data fill 0.96 of the height with 0.02 left at each end, so 100 units gain 100 * 0.02 /
    // 0.96 = 2.083 per side: 97.917 to 202.083.
    EXPECT_NEAR(lo, 100 - 100 * 0.02 / 0.96, 1e-9);
    EXPECT_NEAR(hi, 200 + 100 * 0.02 / 0.96, 1e-9);
}

TEST(ProjectionTest, MapLineToPixels) {
    SubplotRecord r = makeSubplot(50, 650, 30, 430);
    ScaleRecord& s = r.scale;
    plotBox(s, -3, 7, -2, 9);
    // The pixel line passes through the pixels of points on the data line.
    const double a = 1, b = 2, c = 4;
    double A, B, C;
    mapLineToPixels(s, a, b, c, &A, &B, &C);
    // Each point satisfies x + 2y = 4. The last one lies left of the x limit -3, since the line is
    // not cut at the limits.
    const double pts[3][2] = {{2, 1}, {0, 2}, {-4, 4}};
    for (const auto& p : pts) {
        const double px = pixelX(s, p[0]), py = pixelY(s, p[1]);
        EXPECT_NEAR(A * px + B * py, C, 1e-9);
    }
    // 2y = 6 is the horizontal line y = 3, and its coefficients come back normalised to 0 and 1,
    // so C is directly the pixel row.
    mapLineToPixels(s, 0, 2, 6, &A, &B, &C);
    EXPECT_EQ(A, 0);
    EXPECT_EQ(B, 1);
    EXPECT_NEAR(C, pixelY(s, 3), 1e-9);
    mapLineToPixels(s, 4, 0, 2, &A, &B, &C);
    EXPECT_EQ(A, 1);
    EXPECT_EQ(B, 0);
    EXPECT_NEAR(C, pixelX(s, 0.5), 1e-9);
    // a = b = 0 stays on the horizontal branch.
    mapLineToPixels(s, 0, 0, 1, &A, &B, &C);
    EXPECT_EQ(A, 0);
    EXPECT_EQ(B, 1);
    // C follows c / b, so 1 / 0 is infinite and 0 / 0 below is NaN.
    EXPECT_TRUE(std::isinf(C));
    mapLineToPixels(s, 0, 0, 0, &A, &B, &C);
    EXPECT_TRUE(std::isnan(C));
}

TEST(ProjectionTest, VisibleXRangeWithHugeFactorGivesLimits) {
    SubplotRecord r = makeSubplot();
    ScaleRecord& s = r.scale;
    plotBox(s, 0, 10, 0, 10);
    double lo, hi;
    getVisibleXRange(s, &lo, &hi);
    EXPECT_NEAR(lo, -10 * 0.02 / 0.96, 1e-12);
    EXPECT_NEAR(hi, 10 + 10 * 0.02 / 0.96, 1e-12);
    s.limitMin[0] = 1;
    s.limitMax[0] = 1 + 1e-7;
    // Set by hand with no recomputation afterwards. With a factor this large the limits must come
    // back exactly, hence EXPECT_EQ rather than a tolerance.
    s.xFactor = 2e9;
    getVisibleXRange(s, &lo, &hi);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 1 + 1e-7);
    // NaN ends fall back to the limits.
    s.xFactor = 0;
    s.xOffset = 0;
    // With factor, offset and left edge all 0, solving for the data value is 0 / 0.
    s.plotRect[0] = 0;
    getVisibleXRange(s, &lo, nullptr);
    EXPECT_EQ(lo, 1);
}

TEST(ProjectionTest, ClampToPlotRect) {
    struct Case {
        double rect[4];
        double px, py;
        // Expected return value, which is not the same as whether the point moved: (50, 0) on the
        // first rectangle returns true with both coordinates unchanged.
        bool set;
        double ox, oy;
    };
    const Case cases[] = {
        // Screen rectangle (y0 < y1): the top and bottom edges count as beyond.
        {{0, 100, 0, 50}, 50, 25, false, 50, 25},
        {{0, 100, 0, 50}, 50, 0, true, 50, 0},
        {{0, 100, 0, 50}, 50, 50, true, 50, 50},
        {{0, 100, 0, 50}, -5, 60, true, 0, 50},
        {{0, 100, 0, 50}, 0, 25, false, 0, 25},
        {{0, 100, 0, 50}, 101, -1, true, 100, 0},
        // Rectangle with y upwards (y0 > y1): strict tests.
        {{0, 100, 50, 0}, 50, 50, false, 50, 50},
        {{0, 100, 50, 0}, 50, 0, false, 50, 0},
        {{0, 100, 50, 0}, 50, 60, true, 50, 50},
        {{0, 100, 50, 0}, 50, -2, true, 50, 0},
    };
    for (const Case& c : cases) {
        SubplotRecord r = makeSubplot();
        // The order is x0, x1, y0, y1. The y direction follows from the order of the last two
        // alone, as no flag is set.
        for (int i = 0; i < 4; ++i) r.scale.plotRect[i] = c.rect[i];
        // The clamp writes through its pointers, so it works on copies of the constant case.
        double px = c.px, py = c.py;
        EXPECT_EQ(clampToPlotRect(r.scale, &px, &py), c.set) << c.px << "," << c.py;
        EXPECT_EQ(px, c.ox);
        EXPECT_EQ(py, c.oy);
    }
}
