// Projection and data-to-pixel mapping of one subplot: independent linear or
// logarithmic axes in 2-D, a view matrix built from the camera in 3-D.

#include <cmath>
#include <limits>

#include "figures/scale.h"

namespace orv {

namespace {

// Builds the mapping from data units to pixels for one subplot and applies it in both directions.
// In 3-D, updateProjection turns limits, aspect ratios and camera settings into a view matrix,
// offsets and factors stored in the ScaleRecord, and project3D then reads them for each point. In
// 2-D the same record holds an offset and a factor per axis, with logarithmic axes working on
// natural logarithms. The mapping functions trust what is stored, so a change to limits, camera or
// rectangle shows only after the factors have been recomputed.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double dot3(const double a[3], const double b[3]) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The products are held in locals until all three are known, so out may be the same array as a or
// b.
void cross3(const double a[3], const double b[3], double out[3]) {
    const double c0 = a[1] * b[2] - a[2] * b[1];
    const double c1 = a[2] * b[0] - a[0] * b[2];
    const double c2 = a[0] * b[1] - a[1] * b[0];
    out[0] = c0;
    out[1] = c1;
    out[2] = c2;
}

double norm3(const double a[3]) { return std::sqrt(dot3(a, a)); }

void scale3(double a[3], double k) {
    a[0] *= k;
    a[1] *= k;
    a[2] *= k;
}

bool axisUsed(const ScaleRecord& s, int axis) {
    return axisModeLevel(s.axisMode[axis]) >= kAxisFromData;
}

// Camera coordinates of a point given in data units.
void cameraCoordinates(const ScaleRecord& s, double x, double y, double z, double out[3]) {
    // The aspect division comes before the matrix because the matrix is built from target and
    // viewPoint, which are in aspect-scaled units rather than data units.
    const double p[3] = {x * s.inverseAspect[0], y * s.inverseAspect[1], z * s.inverseAspect[2]};
    for (int row = 0; row < 3; ++row) {
        // The fourth value of each row is the translation. The last matrix row is constant 0, 0,
        // 0, 1 and needs no evaluation.
        const double* m = s.viewMatrix + 4 * row;
        out[row] = m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3];
    }
}

// One point through the 3-D projection.
void project3D(const ScaleRecord& s, double x, double y, double z, double* px, double* py,
               double* depth) {
    double c[3];
    cameraCoordinates(s, x, y, z, c);
    if (!s.orthographic) {
        // The camera looks along negative z, so visible points have a negative c[2]. The negated
        // test also sends NaN here. Dividing by the negative depth explains the minus signs below:
        // c[0] = 2 at depth -4 with factor 100 gives the offset plus 50.
        if (!(c[2] < 0)) {  // at the eye's depth or behind it
            *px = *py = kNaN;
            if (depth != nullptr) *depth = kNaN;
            return;
        }
        *px = s.xOffset - s.xFactor * c[0] / c[2];
        *py = s.yOffset - s.yFactor * c[1] / c[2];
    } else {
        *px = s.xOffset + s.xFactor * c[0];
        *py = s.yOffset + s.yFactor * c[1];
    }
    if (depth != nullptr) *depth = c[2];
}

// The 2-D mapping of one axis: offset + factor * value (ln value when
// logarithmic); a value that is not positive on a logarithmic axis repeats
// the previous point's pixel, except for the first point.
void mapAxis(const double* in, int64_t count, double offset, double factor, bool logarithmic,
             double* out) {
    double previous = 0;
    // The input value is read before the output is written, so in and out may be the same array. A
    // non-positive first value on a logarithmic axis still goes through the logarithm and gives a
    // non-finite pixel, which directly following non-positive values repeat.
    for (int64_t i = 0; i < count; ++i) {
        const double v = in[i];
        double p;
        if (!logarithmic)
            p = offset + factor * v;
        else if (i > 0 && v <= 0)
            p = previous;
        else
            p = offset + factor * std::log(v);
        out[i] = p;
        previous = p;
    }
}

}  // namespace

// Ratios from 5 up are rounded to whole numbers, so 5.5 becomes 6. Below that the first candidate
// closer than 0.05 wins, so list order matters: 1.24 becomes 1.2. A ratio near no candidate, such
// as 1.1, is returned unchanged.
double snapAspectRatio(double ratio) {
    if (ratio >= 5) return std::floor(ratio + 0.5);
    static const double candidates[] = {1, 1.2, 1.25, 4.0 / 3.0, 1.5, 5.0 / 3.0, 1.75,
                                        2, 2.25, 2.5, 3, 3.5, 4, 4.5};
    for (double c : candidates)
        if (std::fabs(ratio - c) < 0.05) return c;
    return ratio;
}

// Passing null hands the ratios back to automatic choice. Given ratios must not be zero, because
// updateProjection takes their reciprocals.
void setDataAspectRatio(ScaleRecord& s, const double* ratios) {
    if (ratios != nullptr) {
        s.dataAspect[0] = ratios[0];
        s.dataAspect[1] = ratios[1];
        s.dataAspect[2] = ratios[2];
        s.autoAspect = 0;
    } else {
        s.autoAspect = 1;
    }
    updateProjection(s);
}

// The steps build on each other: aspect ratios scale the target, the target places the automatic
// eye, target and eye give the view axes, and the factors need the eye distance. The fill step
// comes last because it projects through the finished matrix.
void updateProjection(ScaleRecord& s) {
    const double X0 = s.plotRect[0], X1 = s.plotRect[1], Y0 = s.plotRect[2], Y1 = s.plotRect[3];
    double width = X1 - X0;
    double height = std::fabs(Y0 - Y1);
    // Only the usable size shrinks, by the margin on both sides; the projection stays centred on
    // the full plot rectangle.
    if (s.options & kOptionFrame) {
        width -= 2 * s.marginLeft * s.tickCharWidth;
        height -= 2 * s.marginBottom * std::fabs(s.tickCharHeight);
    }

    double range[3];
    for (int a = 0; a < 3; ++a) range[a] = axisUsed(s, a) ? s.limitMax[a] - s.limitMin[a] : 0;

    if (s.autoAspect) {
        double e = range[0];
        if (range[1] < e) e = range[1];
        if (range[2] < e) e = range[2];
        // An unused axis has range 0, so it also leads to equal ratios. Otherwise ranges of 10, 20
        // and 5 give ratios 2, 4 and 1, and every side of the scaled box becomes 5.
        if (!(e > 0) || (s.scaleFlags & kScaleEqual)) {
            s.dataAspect[0] = s.dataAspect[1] = s.dataAspect[2] = 1;
        } else {
            for (int a = 0; a < 3; ++a)
                s.dataAspect[a] = axisUsed(s, a) ? snapAspectRatio(range[a] / e) : 1;
        }
    }
    for (int a = 0; a < 3; ++a) s.inverseAspect[a] = 1 / s.dataAspect[a];

    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        if (!axisUsed(s, a)) continue;
        const double n = range[a] * s.inverseAspect[a];
        sum += n * n;
    }
    // This is the diagonal of the aspect-scaled box. An empty box counts as 1 because the pixel
    // factor is divided by it.
    const double d = sum == 0 ? 1 : std::sqrt(sum);

    if (s.cameraFlags & kCameraAutoTarget) {
        for (int a = 0; a < 3; ++a)
            s.target[a] = axisUsed(s, a)
                              ? (s.limitMin[a] + s.limitMax[a]) / 2 * s.inverseAspect[a]
                              : 0;
    }
    // Both defaults look from the same direction, since (-7.8, -5.2, 2.6) is 2.6 times (-3, -2,
    // 1). In orthographic mode only the direction counts; in perspective the eye stands about 9.7
    // diagonals from the target.
    if (s.cameraFlags & kCameraAutoViewPoint) {
        if (s.orthographic) {
            s.viewPoint[0] = -3;
            s.viewPoint[1] = -2;
            s.viewPoint[2] = 1;
        } else {
            s.viewPoint[0] = s.target[0] + d * -7.8;
            s.viewPoint[1] = s.target[1] + d * -5.2;
            s.viewPoint[2] = s.target[2] + d * 2.6;
        }
    }
    if (s.cameraFlags & kCameraAutoUp) {
        s.upVector[0] = 0;
        s.upVector[1] = 0;
        s.upVector[2] = 1;
    }

    double f[3];
    if (s.orthographic) {
        f[0] = s.viewPoint[0];
        f[1] = s.viewPoint[1];
        f[2] = s.viewPoint[2];
    } else {
        f[0] = s.viewPoint[0] - s.target[0];
        f[1] = s.viewPoint[1] - s.target[1];
        f[2] = s.viewPoint[2] - s.target[2];
    }
    // f points from the target towards the eye. It must have a length above zero, or no direction
    // exists.
    scale3(f, 1 / norm3(f));

    double r[3];
    cross3(s.upVector, f, r);
    // The reciprocal is infinite for a zero vector, so exactly parallel vectors pass this test as
    // well as nearly parallel ones.
    if (1 / norm3(r) > 450359962737049.6) {
        // The up vector is parallel to the view direction: take a right
        // vector across the up vector's main direction.
        const double* up = s.upVector;
        if (std::fabs(up[2]) > std::fabs(up[0]) + std::fabs(up[1])) {
            // This vector is perpendicular to f by construction: with f = (0, 0, 1) it is (1, 0,
            // 0).
            r[0] = f[2];
            r[1] = 0;
            r[2] = -f[0];
        } else {
            r[0] = -f[1];
            r[1] = f[0];
            r[2] = 0;
        }
    }
    // upVector need not have unit length, and the cross product shrinks with the angle. Once r is
    // normalized, u below has unit length without further scaling.
    scale3(r, 1 / norm3(r));
    double u[3];
    cross3(f, r, u);

    double* m = s.viewMatrix;
    const double* p = s.orthographic ? s.target : s.viewPoint;
    for (int i = 0; i < 3; ++i) {
        m[i] = r[i];
        m[4 + i] = u[i];
        m[8 + i] = f[i];
    }
    m[3] = -dot3(r, p);
    m[7] = -dot3(u, p);
    // In orthographic mode depth does not influence the pixel position, so a constant shift is
    // enough and depths still compare correctly.
    m[11] = s.orthographic ? -1 : -dot3(f, p);
    m[12] = m[13] = m[14] = 0;
    m[15] = 1;

    s.xOffset = (X0 + X1) / 2;
    s.yOffset = (Y0 + Y1) / 2;
    if (s.cameraFlags & kCameraAutoViewAngle) s.zoom3D = 1;

    double factor = (width < height ? width : height) * s.zoom3D / d;
    if (!s.orthographic) {
        const double v[3] = {s.viewPoint[0] - s.target[0], s.viewPoint[1] - s.target[1],
                             s.viewPoint[2] - s.target[2]};
        // The perspective division at the target's depth cancels this distance. With 200 pixels
        // per unit and an eye 20 units away the factor is 4000, and 4000 / 20 is 200 again.
        factor *= norm3(v);
    }
    s.xFactor = factor;
    // When pixel y grows downwards, the sign turns so that the camera's up direction leads to
    // smaller pixel values.
    s.yFactor = Y1 > Y0 ? -factor : factor;

    if (s.cameraFlags & kCameraFill) {
        // Scale the projected data box so that it fills the plot rectangle.
        double lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = axisUsed(s, a) ? s.limitMin[a] : 0;
            hi[a] = axisUsed(s, a) ? s.limitMax[a] : 0;
        }
        double farX = 0, farY = 0;
        for (int corner = 0; corner < 8; ++corner) {
            double px, py;
            // Each bit of corner picks the low or high end of one axis: corner 5 is high x, low y,
            // high z.
            project3D(s, (corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1],
                      (corner & 4) ? hi[2] : lo[2], &px, &py, nullptr);
            const double dx = std::fabs(px - s.xOffset), dy = std::fabs(py - s.yOffset);
            if (dx > farX) farX = dx;
            if (dy > farY) farY = dy;
        }
        double ratio = std::numeric_limits<double>::infinity();
        if (farX > 0) ratio = (width / 2) / farX;
        if (farY > 0 && (height / 2) / farY < ratio) ratio = (height / 2) / farY;
        // One ratio for both directions keeps the proportions. A half width of 200 over farX 100
        // gives 2, a half height of 150 over farY 100 gives 1.5, and 1.5 is used. If all corners
        // fall on the centre, the ratio stays infinite and the factors are kept.
        if (std::isfinite(ratio)) {
            s.xFactor *= ratio;
            s.yFactor *= ratio;
        }
    }
}

// In 2-D each axis is mapped on its own and a null array skips it. In 3-D a pixel depends on all
// coordinates, so x, y and both outputs are required, while a null z counts as 0.
void mapToPixels(const ScaleRecord& s, const double* x, const double* y, const double* z,
                 int64_t count, double* outX, double* outY, double* outDepth) {
    if (count <= 0) return;
    if (!s.is3D) {
        if (x != nullptr && outX != nullptr) mapAxis(x, count, s.xOffset, s.xFactor, isLogX(s), outX);
        if (y != nullptr && outY != nullptr) {
            if (s.currentY2)
                mapAxis(y, count, s.y2Offset, s.y2Factor, isLogY2(s), outY);
            else
                mapAxis(y, count, s.yOffset, s.yFactor, isLogY(s), outY);
        }
        if (outDepth != nullptr)
            for (int64_t i = 0; i < count; ++i) outDepth[i] = 0;
        return;
    }
    if (x == nullptr || y == nullptr || outX == nullptr || outY == nullptr) return;
    for (int64_t i = 0; i < count; ++i) {
        double px, py, depth;
        project3D(s, x[i], y[i], z != nullptr ? z[i] : 0, &px, &py, &depth);
        outX[i] = px;
        outY[i] = py;
        if (outDepth != nullptr) outDepth[i] = depth;
    }
}

// Offsets are left out because distances are mapped. On a logarithmic axis the input is a ratio:
// 10 gives the pixel length of one decade.
void mapDeltasToPixels(const ScaleRecord& s, const double* x, const double* y, int64_t count,
                       double* outX, double* outY) {
    if (s.is3D || count <= 0) return;
    if (x != nullptr && outX != nullptr) {
        const bool lg = isLogX(s);
        for (int64_t i = 0; i < count; ++i) outX[i] = s.xFactor * (lg ? std::log(x[i]) : x[i]);
    }
    if (y != nullptr && outY != nullptr) {
        const bool lg = s.currentY2 ? isLogY2(s) : isLogY(s);
        const double factor = s.currentY2 ? s.y2Factor : s.yFactor;
        for (int64_t i = 0; i < count; ++i) outY[i] = factor * (lg ? std::log(y[i]) : y[i]);
    }
}

// Rewrites the line a*x + b*y = c for pixel coordinates; a and b must not both be 0. Lines along
// an axis are solved for their one value, so a logarithm can be applied to it.
void mapLineToPixels(const ScaleRecord& s, double a, double b, double c, double* outA,
                     double* outB, double* outC) {
    const double yOffset = s.currentY2 ? s.y2Offset : s.yOffset;
    const double yFactor = s.currentY2 ? s.y2Factor : s.yFactor;
    const bool yLog = s.currentY2 ? isLogY2(s) : isLogY(s);
    double A, B, C;
    if (a == 0) {
        const double v = c / b;
        A = 0;
        B = 1;
        C = yOffset + yFactor * (yLog ? std::log(v) : v);
    } else if (b == 0) {
        const double v = c / a;
        A = 1;
        B = 0;
        C = s.xOffset + s.xFactor * (isLogX(s) ? std::log(v) : v);
    } else {
        A = a / s.xFactor;
        B = b / yFactor;
        // Follows from replacing x by (X - xOffset) / xFactor, and y likewise. For x + y = 2 with
        // factors 10 and -10 and offsets 5 and 100 this gives 0.1, -0.1 and -7.5; the point (1, 1)
        // lies at pixel (15, 90), and 1.5 - 9 is -7.5.
        C = c + A * s.xOffset + B * yOffset;
    }
    if (outA != nullptr) *outA = A;
    if (outB != nullptr) *outB = B;
    if (outC != nullptr) *outC = C;
}

void pixelToData(const ScaleRecord& s, double px, double py, double* outX, double* outY) {
    if (outX != nullptr) {
        const double v = (px - s.xOffset) / s.xFactor;
        *outX = isLogX(s) ? std::exp(v) : v;
    }
    if (outY != nullptr) {
        const double v = s.currentY2 ? (py - s.y2Offset) / s.y2Factor : (py - s.yOffset) / s.yFactor;
        const bool lg = s.currentY2 ? isLogY2(s) : isLogY(s);
        *outY = lg ? std::exp(v) : v;
    }
}

void getVisibleXRange(const ScaleRecord& s, double* low, double* high) {
    double lo = s.limitMin[kAxisX], hi = s.limitMax[kAxisX];
    // With a factor larger than 1e9 the stored limits are the answer. Otherwise the rectangle's
    // edges are mapped back, and a NaN result leaves the stored limit in place.
    if (!(std::fabs(s.xFactor) > 1e9)) {
        double a, b;
        pixelToData(s, s.plotRect[0], 0, &a, nullptr);
        pixelToData(s, s.plotRect[1], 0, &b, nullptr);
        if (!std::isnan(a)) lo = a;
        if (!std::isnan(b)) hi = b;
    }
    if (low != nullptr) *low = lo;
    if (high != nullptr) *high = hi;
}

void getVisibleYRange(const ScaleRecord& s, double* low, double* high) {
    const int axis = addressedYAxis(s);
    const double offset = axis == kAxisY2 ? s.y2Offset : s.yOffset;
    const double factor = axis == kAxisY2 ? s.y2Factor : s.yFactor;
    const bool lg = axis == kAxisY2 ? isLogY2(s) : isLogY(s);
    double lo = s.limitMin[axis], hi = s.limitMax[axis];
    if (!(std::fabs(factor) > 1e9)) {
        // The low end comes from plotRect[3], since small y values sit at that edge.
        double a = (s.plotRect[3] - offset) / factor;
        double b = (s.plotRect[2] - offset) / factor;
        if (lg) {
            a = std::exp(a);
            b = std::exp(b);
        }
        if (!std::isnan(a)) lo = a;
        if (!std::isnan(b)) hi = b;
    }
    if (low != nullptr) *low = lo;
    if (high != nullptr) *high = hi;
}

// Returns whether a coordinate was moved. An empty rectangle takes the second branch on each axis,
// where a point exactly on the edge also counts as moved. NaN fails every comparison and passes
// through unchanged.
bool clampToPlotRect(const ScaleRecord& s, double* px, double* py) {
    bool set = false;
    const double X0 = s.plotRect[0], X1 = s.plotRect[1], Y0 = s.plotRect[2], Y1 = s.plotRect[3];
    if (X0 < X1) {
        if (*px < X0) { *px = X0; set = true; }
        else if (*px > X1) { *px = X1; set = true; }
    } else {
        if (*px >= X0) { *px = X0; set = true; }
        else if (*px <= X1) { *px = X1; set = true; }
    }
    if (Y0 > Y1) {
        if (*py > Y0) { *py = Y0; set = true; }
        else if (*py < Y1) { *py = Y1; set = true; }
    } else {
        if (*py <= Y0) { *py = Y0; set = true; }
        else if (*py >= Y1) { *py = Y1; set = true; }
    }
    return set;
}

}  // namespace orv
