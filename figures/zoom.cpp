// Zoom, pan and the 3-D camera: what a subplot shows in answer to the user.
// 2-D zooms and pans fix the axes they change; 3-D zooms change zoom3D;
// camera moves clear the matching automatic-camera flags.

#include <cmath>
#include <limits>

#include "figures/scale.h"

namespace orv {

namespace {

// Turns zoom, pan and camera requests on a ScaleRecord into new limits, offsets or camera values.
// The 2-D zooms write limits and then call fixAxes, which recomputes the scale factors, while pans
// shift offsets and limits together and need no recomputation. Camera changes clear the automatic
// flag of the value they set and go through updateProjection. Zooms first ask whether a further
// step is allowed, and asking can record the bounds, so it is not a pure query. dragOverviewRect
// edits overviewRect, in data units, from moves in pixels.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Current range of an axis for the zoom bounds: the span of its limits, or
// when both limits are equal the span of the data visible in plotRect.
double currentXRange(const ScaleRecord& s) {
    const double lo = s.limitMin[kAxisX], hi = s.limitMax[kAxisX];
    // This is a plain difference of data values, on a logarithmic axis too.
    if (lo != hi) return hi - lo;
    double a, b;
    pixelToData(s, s.plotRect[0], 0, &a, nullptr);
    pixelToData(s, s.plotRect[1], 0, &b, nullptr);
    // The absolute value keeps the span positive when data values fall from the first pixel edge
    // to the second.
    return std::fabs(b - a);
}

double currentYRange(const ScaleRecord& s) {
    const double lo = s.limitMin[kAxisY], hi = s.limitMax[kAxisY];
    if (lo != hi) return hi - lo;
    double a, b;
    pixelToData(s, 0, s.plotRect[3], nullptr, &a);
    pixelToData(s, 0, s.plotRect[2], nullptr, &b);
    return std::fabs(b - a);
}

// Fixes the zoom bounds of an axis the first time it is looked at while in
// use; answers whether a further zoom step stays within them.
bool axisMayZoom(int64_t mode, double range, uint8_t* boundsSet, double* minRange,
                 double* maxRange, bool in) {
    // The bounds are set once and then kept, so repeated zooms are measured against the first
    // range and not the latest. A range of 10 gives bounds 0.5 and 200.
    if (!*boundsSet && mode >= kAxisFromData) {
        *minRange = 0.05 * range;
        *maxRange = 20 * range;
        *boundsSet = 1;
    }
    // An axis whose mode is below kAxisFromData has no bounds yet and may zoom freely.
    if (!*boundsSet) return true;
    // The test looks at the range before the step, so one step can end beyond a bound. With bounds
    // 0.5 and 200, a range of 0.625 still passes (0.619 > 0.5) and halves to 0.3125, after which
    // zooming in is refused.
    return in ? 0.99 * range > *minRange : 1.01 * range < *maxRange;
}

bool xMayZoom(ScaleRecord& s, bool in) {
    return axisMayZoom(s.axisMode[kAxisX], currentXRange(s), &s.zoomBoundsXSet, &s.minXRange,
                       &s.maxXRange, in);
}

bool yMayZoom(ScaleRecord& s, bool in) {
    return axisMayZoom(s.axisMode[kAxisY], currentYRange(s), &s.zoomBoundsYSet, &s.minYRange,
                       &s.maxYRange, in);
}

// Small means under a fiftieth of the plot extent: in a plot 400 pixels wide, 7 pixels are small
// and 8 are not. Extents may be negative, hence the absolute values.
bool isSmall(double extent, double plotExtent) { return std::fabs(extent) * 50 < std::fabs(plotExtent); }

// Halves the visible range lo..hi about c (geometric means on a log axis).
void halveAbout(double c, double lo, double hi, bool logarithmic, double* outLo, double* outHi) {
    // With c = 4, the linear range 0 to 10 becomes 2 to 7: half as wide, with 4 still at 40% of
    // it. With c = 10, the logarithmic range 1 to 100 becomes about 3.16 to 31.6, one decade
    // instead of two.
    if (logarithmic) {
        *outLo = std::sqrt(c * lo);
        *outHi = std::sqrt(c * hi);
    } else {
        *outLo = (c + lo) / 2;
        *outHi = (c + hi) / 2;
    }
}

void setOrdered(ScaleRecord& s, int axis, double a, double b) {
    // The two ends may come in either order, depending on the drag direction and the axis
    // direction; the stored limits ascend.
    s.limitMin[axis] = a < b ? a : b;
    s.limitMax[axis] = a < b ? b : a;
}

// Refits the given axes exactly to their new limits and fixes them.
void fixAxes(ScaleRecord& s, unsigned mask) {
    // Bit a of the mask selects axis a. The selected axes are kAxisByCommand only while
    // computeScaleFactors runs and are left as kAxisByUser, so these three steps must keep their
    // order.
    for (int a = 0; a < 4; ++a)
        if (mask & (1u << a)) s.axisMode[a] = kAxisByCommand;
    computeScaleFactors(s, false, 0);
    for (int a = 0; a < 4; ++a)
        if (mask & (1u << a)) s.axisMode[a] = kAxisByUser;
}

void zoom3DBy(ScaleRecord& s, double k) {
    // Runs before the flag is cleared, so the factor multiplies the zoom3D that the projection
    // holds under the old flags.
    updateProjection(s);
    s.zoom3D *= k;
    s.cameraFlags &= ~kCameraAutoViewAngle;
    updateProjection(s);
}

void apply3(const double m[9], const double v[3], double out[3]) {
    // The products go through locals because callers pass the same array as v and out; writing
    // out[0] directly would spoil the input of the next two rows.
    const double o0 = m[0] * v[0] + m[1] * v[1] + m[2] * v[2];
    const double o1 = m[3] * v[0] + m[4] * v[1] + m[5] * v[2];
    const double o2 = m[6] * v[0] + m[7] * v[1] + m[8] * v[2];
    out[0] = o0;
    out[1] = o1;
    out[2] = o2;
}

// Moves an offset and the limits of one axis by a pixel distance.
void panAxis(double d, double* offset, double factor, bool logarithmic, double* lo, double* hi) {
    *offset += d;
    // A pixel is offset + factor x value, so raising the offset by d lowers the value seen at a
    // fixed pixel by d / factor. At 10 pixels per unit, a move of 20 pixels turns limits 0 to 10
    // into -2 to 8. On a logarithmic axis the same shift applies to the logarithm, hence the
    // multiplication by exp.
    const double shift = -d / factor;
    if (logarithmic) {
        const double k = std::exp(shift);
        *lo *= k;
        *hi *= k;
    } else {
        *lo += shift;
        *hi += shift;
    }
}

}  // namespace

bool canZoomFurther(ScaleRecord& s, bool in) {
    // Both axes are asked before the results are combined; a direct && would skip recording the y
    // bounds whenever x refuses.
    const bool x = xMayZoom(s, in);
    const bool y = yMayZoom(s, in);
    return x && y;
}

bool canZoomXFurther(ScaleRecord& s, bool in) { return xMayZoom(s, in); }

void zoomIn(ScaleRecord& s, double x0, double x1, double y0, double y1) {
    if (!s.hasScale || !canZoomFurther(s, true)) return;
    const double X0 = s.plotRect[0], X1 = s.plotRect[1], Y0 = s.plotRect[2], Y1 = s.plotRect[3];
    // A tiny rectangle counts as a click and zooms by a factor of 2 about its centre; a larger one
    // becomes the new visible area.
    const bool small = isSmall(x1 - x0, X1 - X0) || isSmall(y1 - y0, Y0 - Y1);
    // In 3-D only the click form acts: a larger rectangle leaves the view as it is.
    if (s.is3D) {
        if (small) zoom3DBy(s, 2);
        return;
    }
    if (!small) {
        double ax, ay, bx, by;
        // Both corners are converted before either limit is written.
        pixelToData(s, x0, y0, &ax, &ay);
        pixelToData(s, x1, y1, &bx, &by);
        setOrdered(s, kAxisX, ax, bx);
        setOrdered(s, kAxisY, ay, by);
    } else {
        double cx, cy, lo, hi;
        pixelToData(s, (x0 + x1) / 2, (y0 + y1) / 2, &cx, &cy);
        getVisibleXRange(s, &lo, &hi);
        halveAbout(cx, lo, hi, isLogX(s), &s.limitMin[kAxisX], &s.limitMax[kAxisX]);
        getVisibleYRange(s, &lo, &hi);
        halveAbout(cy, lo, hi, isLogY(s), &s.limitMin[kAxisY], &s.limitMax[kAxisY]);
    }
    fixAxes(s, (1u << kAxisX) | (1u << kAxisY));
}

void zoomInX(ScaleRecord& s, double x0, double x1) {
    if (!s.hasScale || !canZoomXFurther(s, true)) return;
    const double X0 = s.plotRect[0], X1 = s.plotRect[1];
    // The choice is the same as in zoomIn, but only the width counts and only the x axis is fixed
    // afterwards.
    if (isSmall(x1 - x0, X1 - X0)) {
        double c, lo, hi;
        pixelToData(s, (x0 + x1) / 2, 0, &c, nullptr);
        getVisibleXRange(s, &lo, &hi);
        halveAbout(c, lo, hi, isLogX(s), &s.limitMin[kAxisX], &s.limitMax[kAxisX]);
    } else {
        double a, b;
        pixelToData(s, x0, 0, &a, nullptr);
        pixelToData(s, x1, 0, &b, nullptr);
        setOrdered(s, kAxisX, a, b);
    }
    fixAxes(s, 1u << kAxisX);
}

namespace {

// Doubles the visible x range about the data x of px.
void zoomOutXPart(ScaleRecord& s, double px) {
    double g, m, u;
    pixelToData(s, px, 0, &g, nullptr);
    if (isLogX(s)) {
        const double lo = s.limitMin[kAxisX], hi = s.limitMax[kAxisX];
        // Each limit moves away from g by its own ratio to g: limits 1 to 100 about g = 10 become
        // 0.1 to 1000, four decades instead of two.
        s.limitMin[kAxisX] = lo * lo / g;
        s.limitMax[kAxisX] = hi * hi / g;
    } else {
        pixelToData(s, s.plotRect[0], 0, &m, nullptr);
        pixelToData(s, s.plotRect[1], 0, &u, nullptr);
        // Each edge moves as far again from g as it already was. A visible range of 0 to 10 about
        // g = 4 becomes -4 to 16, twice as wide, and 4 stays at 40% of it, under the same pixel.
        s.limitMin[kAxisX] = 2 * m - g;
        s.limitMax[kAxisX] = 2 * u - g;
    }
}

}  // namespace

void zoomOut(ScaleRecord& s, double px, double py) {
    if (!s.hasScale || !canZoomFurther(s, false)) return;
    if (s.is3D) {
        // The exact inverse of the doubling in zoomIn; the pixel position plays no part in 3-D.
        zoom3DBy(s, 0.5);
        return;
    }
    zoomOutXPart(s, px);
    double h, lo, hi;
    pixelToData(s, 0, py, nullptr, &h);
    const bool logY = s.currentY2 ? isLogY2(s) : isLogY(s);
    if (logY) {
        const double a = s.limitMin[kAxisY], b = s.limitMax[kAxisY];
        s.limitMin[kAxisY] = a * a / h;
        s.limitMax[kAxisY] = b * b / h;
    } else {
        pixelToData(s, 0, s.plotRect[3], nullptr, &lo);
        pixelToData(s, 0, s.plotRect[2], nullptr, &hi);
        s.limitMin[kAxisY] = 2 * lo - h;
        s.limitMax[kAxisY] = 2 * hi - h;
    }
    fixAxes(s, (1u << kAxisX) | (1u << kAxisY));
}

void zoomOutX(ScaleRecord& s, double px) {
    if (!s.hasScale || !canZoomXFurther(s, false)) return;
    zoomOutXPart(s, px);
    fixAxes(s, 1u << kAxisX);
}

void panScale(ScaleRecord& s, double dx, double dy) {
    if (!s.hasScale) return;
    // Offset and limits of each axis change by the same move, so the record stays consistent
    // without a call to fixAxes. The two y axes share dy but use their own factors.
    panAxis(dx, &s.xOffset, s.xFactor, isLogX(s), &s.limitMin[kAxisX], &s.limitMax[kAxisX]);
    panAxis(dy, &s.yOffset, s.yFactor, isLogY(s), &s.limitMin[kAxisY], &s.limitMax[kAxisY]);
    panAxis(dy, &s.y2Offset, s.y2Factor, isLogY2(s), &s.limitMin[kAxisY2], &s.limitMax[kAxisY2]);
    s.axisMode[kAxisX] = s.axisMode[kAxisY] = s.axisMode[kAxisY2] = kAxisByUser;
}

void panScaleX(ScaleRecord& s, double dx) {
    // With equal or pixel scales the pan goes through panScale with dy = 0: the y limits keep
    // their values, but the y axes become kAxisByUser as well. Otherwise their modes are left
    // alone.
    if (s.scaleFlags & (kScaleEqual | kScalePixel)) {
        panScale(s, dx, 0);
        return;
    }
    if (!s.hasScale) return;
    panAxis(dx, &s.xOffset, s.xFactor, isLogX(s), &s.limitMin[kAxisX], &s.limitMax[kAxisX]);
    s.axisMode[kAxisX] = kAxisByUser;
}

void rotationAboutAxis(const double axis[3], double angle, double out[9]) {
    // A normalised copy is used, so the caller's axis is not altered.
    double k[3] = {axis[0], axis[1], axis[2]};
    const double n = std::sqrt(k[0] * k[0] + k[1] * k[1] + k[2] * k[2]);
    // An axis too short to normalise is replaced by the z axis. Written as a negated comparison,
    // the test also catches a NaN length.
    if (!(n > 2.220446049250313e-15)) {
        k[0] = 0;
        k[1] = 0;
        k[2] = 1;
    } else {
        k[0] /= n;
        k[1] /= n;
        k[2] /= n;
    }
    const double c = std::cos(angle), sn = std::sin(angle), t = 1 - c;
    // The matrix is stored by rows, as apply3 reads it. For the z axis and a quarter turn, out[1]
    // is -1 and out[3] is 1, so (1, 0, 0) goes to (0, 1, 0).
    out[0] = c + t * k[0] * k[0];
    out[1] = t * k[0] * k[1] - sn * k[2];
    out[2] = t * k[0] * k[2] + sn * k[1];
    out[3] = t * k[1] * k[0] + sn * k[2];
    out[4] = c + t * k[1] * k[1];
    out[5] = t * k[1] * k[2] - sn * k[0];
    out[6] = t * k[2] * k[0] - sn * k[1];
    out[7] = t * k[2] * k[1] + sn * k[0];
    out[8] = c + t * k[2] * k[2];
}

void dollyCamera(ScaleRecord& s, const double displacement[3], bool viewPointOnly) {
    // Moving target and viewpoint together keeps the viewing direction; moving the viewpoint alone
    // turns the view about the target.
    if (!viewPointOnly) {
        for (int i = 0; i < 3; ++i) s.target[i] += displacement[i];
        s.cameraFlags &= ~kCameraAutoTarget;
    }
    // An orthographic viewPoint serves as a direction, not a position, so a displacement must not
    // be added to it. With viewPointOnly set, an orthographic view therefore does not move.
    if (!s.orthographic) {
        for (int i = 0; i < 3; ++i) s.viewPoint[i] += displacement[i];
        s.cameraFlags &= ~kCameraAutoViewPoint;
    }
    updateProjection(s);
}

void dollyCameraInView(ScaleRecord& s, double right, double up, double forward,
                       bool viewPointOnly) {
    // Converts pixels to data units at the depth of the target: at distance 10 with xFactor 500, a
    // move of 50 pixels is 1 unit. The orthographic case needs its own factor because
    // getCameraDistance returns infinity there.
    const double scale = (s.orthographic ? 1 : getCameraDistance(s)) / s.xFactor;
    const double* m = s.viewMatrix;
    double d[3];
    // The rows of viewMatrix are four elements apart, and their first three elements are the
    // right, up and forward directions in data space.
    for (int i = 0; i < 3; ++i) d[i] = (right * m[i] + up * m[4 + i] + forward * m[8 + i]) * scale;
    dollyCamera(s, d, viewPointOnly);
}

void panCamera(ScaleRecord& s, double aboutUp, double aboutRight) {
    updateProjection(s);
    // The eye stays fixed while the target swings around it at an unchanged distance, so what the
    // camera looks at changes but not where it stands.
    const double eye[3] = {s.viewPoint[0], s.viewPoint[1], s.viewPoint[2]};
    const double r[3] = {s.viewMatrix[0], s.viewMatrix[1], s.viewMatrix[2]};
    double R[9];
    auto turn = [&](const double axis[3], double angle) {
        rotationAboutAxis(axis, angle, R);
        const double v[3] = {s.target[0] - eye[0], s.target[1] - eye[1], s.target[2] - eye[2]};
        double w[3];
        apply3(R, v, w);
        for (int i = 0; i < 3; ++i) s.target[i] = eye[i] + w[i];
    };
    if (aboutUp != 0) turn(s.upVector, aboutUp);
    if (aboutRight != 0) turn(r, aboutRight);
    s.cameraFlags &= ~kCameraAutoTarget;
    updateProjection(s);
}

void orbitCamera(ScaleRecord& s, double aboutUp, double aboutRight) {
    updateProjection(s);
    // Cleared after the first updateProjection, so the orbit starts from the current viewpoint,
    // and before the turns, because each turn calls updateProjection while the new viewpoint must
    // stand.
    s.cameraFlags &= ~kCameraAutoViewPoint;
    double R[9];
    auto turn = [&](const double axis[3], double angle) {
        rotationAboutAxis(axis, angle, R);
        if (s.orthographic) {
            // As a direction, the orthographic viewPoint is turned about the origin and the target
            // plays no part. Input and output are the same array, which apply3 allows.
            apply3(R, s.viewPoint, s.viewPoint);
        } else {
            const double v[3] = {s.target[0] - s.viewPoint[0], s.target[1] - s.viewPoint[1],
                                 s.target[2] - s.viewPoint[2]};
            double w[3];
            apply3(R, v, w);
            // Turning the vector from eye to target and stepping back from the target keeps the
            // distance. With the target at the origin and the eye at (-5, 0, 0), a quarter turn
            // about z puts the eye at (0, -5, 0).
            for (int i = 0; i < 3; ++i) s.viewPoint[i] = s.target[i] - w[i];
        }
        updateProjection(s);
    };
    if (aboutUp != 0) {
        const double up[3] = {s.upVector[0], s.upVector[1], s.upVector[2]};
        turn(up, aboutUp);
    }
    if (aboutRight != 0) {
        // Read only after the turn about the up vector, which ended in updateProjection, so the
        // second turn uses the right direction of the view as already turned.
        const double r[3] = {s.viewMatrix[0], s.viewMatrix[1], s.viewMatrix[2]};
        turn(r, aboutRight);
    }
    updateProjection(s);
}

void rollCamera(ScaleRecord& s, double angle) {
    // An angle of 0 turns nothing, yet the code below still fixes the up vector by clearing its
    // automatic flag.
    if (angle != 0) {
        updateProjection(s);
        const double axis[3] = {s.target[0] - s.viewPoint[0], s.target[1] - s.viewPoint[1],
                                s.target[2] - s.viewPoint[2]};
        double R[9];
        rotationAboutAxis(axis, angle, R);
        apply3(R, s.upVector, s.upVector);
    }
    s.cameraFlags &= ~kCameraAutoUp;
    updateProjection(s);
}

double getCameraDistance(const ScaleRecord& s) {
    // Infinity stands for a view without a finite eye distance; a caller that multiplies by the
    // result has to handle this case itself.
    if (!s.is3D || s.orthographic) return kInf;
    const double v[3] = {s.viewPoint[0] - s.target[0], s.viewPoint[1] - s.target[1],
                         s.viewPoint[2] - s.target[2]};
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

double getViewAngle(const ScaleRecord& s) {
    if (!s.is3D || s.orthographic) return 0;
    const double h = std::fabs(s.plotRect[2] - s.plotRect[3]) -
                     2 * s.marginBottom * std::fabs(s.labelCharHeight);
    const double w = s.plotRect[1] - s.plotRect[0] - 2 * s.marginLeft * s.labelCharWidth;
    // Half the smaller free extent, after margins on both sides, divided by xFactor is the tangent
    // of half the angle. A free area of 600 by 400 pixels with xFactor 200 gives 1, hence 45
    // degrees for the half and 90 for the whole.
    const double t = (h < w ? h : w) / 2 / s.xFactor;
    // Margins larger than the plot make the extent negative.
    if (t < 0) return 0;
    // The constant is 360 / pi: it converts radians to degrees and doubles the half angle.
    return std::atan(t) * 114.59155902616465;
}

void setViewAngle(ScaleRecord& s, double degrees) {
    // An angle of practically zero selects the orthographic projection and leaves zoom3D alone,
    // since the tangent in the divisor further down would vanish.
    if (degrees <= 1.4901161193847656e-8) {
        if (!s.orthographic) {
            updateProjection(s);
            s.orthographic = 1;
            updateProjection(s);
        }
        return;
    }
    if (s.orthographic) {
        updateProjection(s);
        s.orthographic = 0;
        updateProjection(s);
    }
    // Must be read after leaving the orthographic projection, where getViewAngle returns 0 and the
    // ratio below would set zoom3D to 0.
    const double old = getViewAngle(s);
    const double k = 0.008726646259971648;  // pi / 360
    // The zoom varies inversely with the tangent of the half angle: going from 90 to about 53.13
    // degrees gives 1 / 0.5, which doubles zoom3D.
    s.zoom3D *= std::tan(old * k) / std::tan(degrees * k);
    s.cameraFlags &= ~kCameraAutoViewAngle;
    updateProjection(s);
}

namespace {

// Pixel position of a data value on the x or y axis (logarithmic when asked).
double toPixel(double v, double offset, double factor, bool logarithmic) {
    // On a logarithmic axis the factor counts pixels per unit of natural logarithm, so v must be
    // positive.
    return offset + factor * (logarithmic ? std::log(v) : v);
}

// Moves a data value by a pixel distance.
double movedBy(double v, double move, double factor, bool logarithmic) {
    // Gives the value whose toPixel position lies move pixels further on; the offset cancels out,
    // so it is not needed.
    const double d = move / factor;
    return logarithmic ? v * std::exp(d) : v + d;
}

}  // namespace

void dragOverviewRect(ScaleRecord& s, double px, double py, double* lastX, double* lastY,
                      int64_t edges, double c) {
    // The pointer is held inside the plot before the differences are taken, so a drag beyond the
    // border acts like one that stops at it.
    clampToPlotRect(s, &px, &py);
    double* o = s.overviewRect;
    const bool logX = isLogX(s), logY = isLogY(s);
    const double X0 = toPixel(o[0], s.xOffset, s.xFactor, logX);
    const double X1 = toPixel(o[1], s.xOffset, s.xFactor, logX);
    const double Y0 = toPixel(o[2], s.yOffset, s.yFactor, logY);
    const double Y1 = toPixel(o[3], s.yOffset, s.yFactor, logY);
    // Neither less nor greater means equal limits or a NaN. The edges of such an axis are dropped
    // from the drag, since it has no extent to resize.
    const bool emptyX = !(o[0] < o[1]) && !(o[0] > o[1]);
    const bool emptyY = !(o[2] < o[3]) && !(o[2] > o[3]);
    if (emptyX) edges &= ~(kEdgeX0 | kEdgeX1);
    if (emptyY) edges &= ~(kEdgeY0 | kEdgeY1);

    const double dx = px - *lastX, dy = py - *lastY;
    // Moves of the four edges in pixels.
    double mX0 = 0, mX1 = 0, mY0 = 0, mY1 = 0;
    // Sign that turns a y pixel difference into "upwards" on the plot.
    const double sy = s.plotRect[3] > s.plotRect[2] ? -1 : 1;
    const int64_t xe = edges & (kEdgeX0 | kEdgeX1), ye = edges & (kEdgeY0 | kEdgeY1);
    const bool oneX = xe == kEdgeX0 || xe == kEdgeX1, oneY = ye == kEdgeY0 || ye == kEdgeY1;

    // Covers a single edge or a corner. Moving the whole rectangle selects both edges of an axis
    // and takes the general branch, as it cannot change the proportions.
    const bool equalDrag = (oneX && (ye == 0 || oneY)) || (oneY && xe == 0);
    if ((s.scaleFlags & kScaleEqual) && equalDrag) {
        if (emptyX || emptyY) return;
        // Keep the data aspect ratio: kxy pixels of y per pixel of x.
        const double w = (o[3] - o[2]) / (o[1] - o[0]);
        // The sign of kxy follows the factors, so it is negative when y pixels grow downwards. A
        // rectangle of 10 by 5 data units with factors 20 and -20 gives w = 0.5, kxy = -0.5 and
        // pixel extents 200 and -100.
        const double kxy = w * s.yFactor / s.xFactor;
        const double width = X1 - X0;
        // Scale of the rectangle after the move (1 = unchanged), as a
        // function of the move of the dragged x edge (or of the x edges'
        // equivalent), and the least scale the minimum size allows.
        const double shorter = w <= 1 ? std::fabs(Y1 - Y0) : std::fabs(width);
        // With a shorter side of 100 pixels and c = 10, the scale may fall to 0.1, leaving 20 by
        // 10 pixels.
        const double leastScale = shorter > 0 ? c / shorter : 0;
        if (oneX) {
            const double xSign = xe == kEdgeX0 ? -1 : 1;  // growth per pixel of move
            double m;
            if (!oneY) {
                m = dx;
            } else {
                // Corner: the mean of the x move and the converted y move.
                const double ySign = (ye == kEdgeY0) == (xe == kEdgeX0) ? 1 : -1;
                // Dividing by kxy turns the y move into the x move that would keep the
                // proportions. With kxy = -0.5, dragging the x1/y1 corner by dx = 20, dy = -10
                // gives (20 + 20) / 2 = 20.
                m = (dx + ySign * dy / kxy) / 2;
            }
            double scale = (width + xSign * m) / width;
            if (scale < leastScale) {
                scale = leastScale;
                // Recomputes the move from the limited scale so that the edge stops exactly at the
                // least size: for width 200 and scale 0.1, the x1 edge moves by -180.
                m = (scale * width - width) * xSign;
            }
            const double grow = xSign * m;  // pixel growth of the width
            if (xe == kEdgeX0) mX0 = m; else mX1 = m;
            if (!oneY) {
                // The y edges share the change of height symmetrically.
                mY0 = -kxy * grow / 2;
                mY1 = kxy * grow / 2;
            } else if (ye == kEdgeY0) {
                mY0 = -kxy * grow;
            } else {
                mY1 = kxy * grow;
            }
        } else {
            const double height = Y1 - Y0;
            const double ySign = ye == kEdgeY0 ? -1 : 1;
            double m = dy;
            double scale = (height + ySign * m) / height;
            if (scale < leastScale) {
                scale = leastScale;
                m = (scale * height - height) * ySign;
            }
            // Here y leads and x follows: with kxy = -0.5, moving y1 by -10 widens the rectangle
            // by 20 pixels, 10 on each side.
            const double grow = ySign * m / kxy;  // pixel growth of the width
            if (ye == kEdgeY0) mY0 = m; else mY1 = m;
            mX0 = -grow / 2;
            mX1 = grow / 2;
        }
    } else {
        if (xe == kEdgeX0) {
            // Moving x0 right shrinks the width, so the move is capped to leave c pixels: at width
            // 200 and c = 10 it stops at 190. At width 6 the cap is -4, which pushes the edge
            // outwards to restore the least width.
            mX0 = dx < X1 - X0 - c ? dx : X1 - X0 - c;
        } else if (xe == kEdgeX1) {
            const double least = c - (X1 - X0);
            mX1 = dx > least ? dx : least;
        } else if (xe != 0) {
            // Both edges selected means a shift of the whole rectangle; its size stays, so no
            // least size applies.
            mX0 = mX1 = dx;
        }
        // Height measured upwards on the plot from the y0 edge to the y1 edge.
        const double height = sy * (Y1 - Y0);
        if (ye == kEdgeY0) {
            const double up = sy * dy;  // upward move of the y0 edge shrinks
            // The limit is applied in the upward measure, then sy converts back to pixels. With y
            // growing downwards, dy = -30 gives up = 30 and a move of -30.
            mY0 = (up < height - c ? up : height - c) * sy;
        } else if (ye == kEdgeY1) {
            const double up = -sy * dy;  // downward move of the y1 edge shrinks
            mY1 = -(up < height - c ? up : height - c) * sy;
        } else if (ye != 0) {
            mY0 = mY1 = dy;
        }
    }

    if (mX0 != 0) o[0] = movedBy(o[0], mX0, s.xFactor, logX);
    if (mX1 != 0) o[1] = movedBy(o[1], mX1, s.xFactor, logX);
    if (mY0 != 0) o[2] = movedBy(o[2], mY0, s.yFactor, logY);
    if (mY1 != 0) o[3] = movedBy(o[3], mY1, s.yFactor, logY);
    s.overviewMode = kAxisByUser;
    // The reference point advances by the move actually made, not by the pointer's. When an edge
    // stops at the least size, the difference remains, and the edge does not follow again until
    // the pointer has come back to it. Edges that moved only to keep the proportions do not count
    // here, because xe and ye hold just the dragged ones.
    if (xe & kEdgeX0) *lastX += mX0;
    else if (xe & kEdgeX1) *lastX += mX1;
    if (ye & kEdgeY0) *lastY += mY0;
    else if (ye & kEdgeY1) *lastY += mY1;
}

}  // namespace orv
