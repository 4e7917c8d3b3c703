// Scale limits, pixel factors and the plot rectangle: keeps the 2-D mapping
// of a subplot consistent with its limits, scale type and rectangle.

#include <cmath>

#include "figures/scale.h"

namespace orv {

namespace {

// Offset and factor of one axis fitted to the limits a..b over the pixel
// interval from p0 (small values) to p1 (large values). Answers false when
// the limits are inverted or not comparable, leaving the outputs alone.
bool fitAxis(double a, double b, bool logarithmic, double k, double m, double p0, double p1,
             double* offset, double* factor) {
    // The fraction m of the interval stays blank, half at each end. For pixels 0 to 100 and m =
    // 0.04, start is 2 and span is 96.
    const double start = (1 - m / 2) * p0 + (m / 2) * p1;
    const double span = (p1 - p0) * (1 - m);
    if (logarithmic && a <= b) {
        // With a positive b the lower end is raised to at least b * k, which keeps the logarithm
        // defined when a is zero or negative: limits 0 to 100 with k = 1e-6 start at 0.0001. The
        // upper end stays slightly above lo so that the logarithm of their ratio is not 0.
        const double lo = a > b * k ? a : b * k;
        const double hi = b > lo * 1.000001 ? b : lo * 1.000001;
        *factor = span / std::log(hi / lo);
        *offset = start - std::log(lo) * *factor;
        return true;
    }
    // A single value is shown as if the limits were one unit to either side, which puts it in the
    // middle. With start 2, span 96 and value 5, the factor is 48 and the offset -190, so 5 lands
    // on pixel 50.
    if (a == b) {
        *factor = span / 2;
        *offset = start - *factor * (a - 1);
        return true;
    }
    if (a < b) {
        // The range is taken as at least k wide, which bounds the factor for limits that nearly
        // coincide.
        const double hi = b > a + k ? b : a + k;
        *factor = span / (hi - a);
        // True when the factor is so large that adding 1 is lost in rounding, or when it is
        // infinite. An offset computed from it would carry no usable precision, so fixed values
        // replace both.
        if (*factor + 1 == *factor) {
            *factor = 1e6;
            *offset = 0;
        } else {
            *offset = start - *factor * a;
        }
        return true;
    }
    return false;
}

// A y axis (y or y2) from its limits; inverted limits show -1 to 1.
void fitYAxis(const ScaleRecord& s, int axis, bool logarithmic, double k, double m,
              double* offset, double* factor) {
    const double Y0 = s.plotRect[2], Y1 = s.plotRect[3];
    // Y1 is passed as the small-value end because plotRect[2] holds the edge for large values. If
    // the fit is refused, the factor spreads two units over the span and the offset puts -1 at its
    // start.
    if (!fitAxis(s.limitMin[axis], s.limitMax[axis], logarithmic, k, m, Y1, Y0, offset, factor)) {
        *factor = (Y0 - Y1) * (1 - m) / 2;
        *offset = (1 - m / 2) * Y1 + (m / 2) * Y0 + *factor;
    }
}

// Runs computeScaleFactors while the axes in fixedMask (bit i = axis i)
// count as fixed (mode 3) and the axes in freeMask as set by a command
// (mode 2), then gives every axis its mode back.
void computeWithModes(ScaleRecord& s, unsigned fixedMask, unsigned freeMask, bool loose,
                      double m) {
    // The modes decide which axes computeScaleFactors may refit, so they are changed only for the
    // duration of the call. An axis in both masks ends up free, because freeMask is applied
    // second.
    int64_t saved[4];
    for (int i = 0; i < 4; ++i) {
        saved[i] = s.axisMode[i];
        if (fixedMask & (1u << i)) s.axisMode[i] = kAxisByUser;
        if (freeMask & (1u << i)) s.axisMode[i] = kAxisByCommand;
    }
    computeScaleFactors(s, loose, m);
    for (int i = 0; i < 4; ++i) s.axisMode[i] = saved[i];
}

// Automatic limits follow the finite values only: NaN compares false
// anyway, and an infinite value would leave no range to show.
void widen(double v, double* lo, double* hi) {
    if (!std::isfinite(v)) return;
    if (v < *lo) *lo = v;
    if (v > *hi) *hi = v;
}

double centreOf(double a, double b) { return (a + b) / 2; }

}  // namespace

// Refits the axes that are not fixed; fixed ones keep their offset and factor. The order at the
// end matters: equal scaling works on the fitted factors, and pixel scaling comes last, so it
// decides when both flags are set.
void computeScaleFactors(ScaleRecord& s, bool loose, double m) {
    // k is the narrowest range a linear axis may show and the smallest ratio of lower to upper
    // limit on a logarithmic one.
    const double k = loose ? 1e-6 : 1e-24;
    const double X0 = s.plotRect[0], X1 = s.plotRect[1];

    // Written as a negation so that NaN limits end here too. The placeholder factors for x and y
    // are tiny but not zero, so dividing by them still works, and hasScale is left as it was.
    if (!(s.limitMax[kAxisX] >= s.limitMin[kAxisX])) {
        s.xOffset = 0;
        s.xFactor = 1e-9;
        s.yOffset = 0;
        s.yFactor = 1e-9;
        s.y2Offset = 0;
        s.y2Factor = 0;
        return;
    }
    // updateProjection derives offsets and factors for x and y from the camera, so the axis fits
    // and scale flags below do not apply.
    if (s.is3D && !isAxisFixed(s.axisMode[kAxisZ])) {
        updateProjection(s);
        s.hasScale = 1;
        return;
    }
    if (!isAxisFixed(s.axisMode[kAxisX]))
        fitAxis(s.limitMin[kAxisX], s.limitMax[kAxisX], isLogX(s), k, m, X0, X1, &s.xOffset,
                &s.xFactor);
    if (!isAxisFixed(s.axisMode[kAxisY]))
        fitYAxis(s, kAxisY, isLogY(s), k, m, &s.yOffset, &s.yFactor);
    if (!isAxisFixed(s.axisMode[kAxisY2]))
        fitYAxis(s, kAxisY2, isLogY2(s), k, m, &s.y2Offset, &s.y2Factor);

    // An empty rectangle gives factors of 0. They are replaced because both refactor and the
    // mapping back to data divide by them.
    if (s.xFactor == 0) s.xFactor = 1e-30;
    if (s.yFactor == 0) s.yFactor = 1e-30;
    if (s.y2Factor == 0) s.y2Factor = 1e-30;

    s.hasScale = 1;
    if (s.scaleFlags & kScaleEqual) equalizeScaleFactors(s);
    if (s.scaleFlags & kScalePixel) setPixelScaleFactors(s);
}

namespace {

// Gives the factor of one axis a new value, keeping the pixel at the centre
// of the plot rectangle on that axis in place.
void refactor(double centre, double* offset, double* factor, double newFactor) {
    *offset = centre - (centre - *offset) * (newFactor / *factor);
    *factor = newFactor;
}

}  // namespace

// The larger factor is reduced to the smaller one, so the axis that changes shows more data and
// loses none. With 4 pixels per unit on x and -10 on y, y becomes -4: copysign keeps the direction
// of the axis. If x or y is fixed, nothing happens.
void equalizeScaleFactors(ScaleRecord& s) {
    if (isAxisFixed(s.axisMode[kAxisX]) || isAxisFixed(s.axisMode[kAxisY])) return;
    const double cx = centreOf(s.plotRect[0], s.plotRect[1]);
    const double cy = centreOf(s.plotRect[2], s.plotRect[3]);
    const double ax = std::fabs(s.xFactor), ay = std::fabs(s.yFactor);
    if (ax > ay)
        refactor(cx, &s.xOffset, &s.xFactor, std::copysign(ay, s.xFactor));
    else if (ay > ax)
        refactor(cy, &s.yOffset, &s.yFactor, std::copysign(ax, s.yFactor));
}

// Gives both axes one pixel per unit, each in its present direction, and keeps the value at the
// centre of the rectangle in place. Does nothing if x or y is fixed.
void setPixelScaleFactors(ScaleRecord& s) {
    if (isAxisFixed(s.axisMode[kAxisX]) || isAxisFixed(s.axisMode[kAxisY])) return;
    const double cx = centreOf(s.plotRect[0], s.plotRect[1]);
    const double cy = centreOf(s.plotRect[2], s.plotRect[3]);
    refactor(cx, &s.xOffset, &s.xFactor, std::copysign(1.0, s.xFactor));
    refactor(cy, &s.yOffset, &s.yFactor, std::copysign(1.0, s.yFactor));
}

// Only axes that are unused or already follow the data are changed; limits set by a command or
// fixed stay as they are. Values go to the y axis that addressedYAxis selects.
void extendLimitsFromData(ScaleRecord& s, const double* x, const double* y, const double* z,
                          int64_t count) {
    const int ya = addressedYAxis(s);
    const int64_t xm = s.axisMode[kAxisX], ym = s.axisMode[ya];
    // The range of the values of one axis (those whose other coordinate
    // lies inside a fixed range of the other axis); an axis whose limits
    // are a default extent takes it, any other one widens by it.
    auto extend = [&](int axis, const double* v, const double* other, int otherAxis, bool filter) {
        // Starting from an inverted range lets the first finite value set both ends. If no finite
        // value turns up, lo stays above hi and the limits are left alone.
        double lo = INFINITY, hi = -INFINITY;
        for (int64_t i = 0; i < count; ++i) {
            // With y limits set to 0 and 10, the point (500, 20) does not widen x, because it
            // would not be visible. A NaN in the other coordinate drops the point as well.
            if (filter && !(other[i] >= s.limitMin[otherAxis] && other[i] <= s.limitMax[otherAxis]))
                continue;
            widen(v[i], &lo, &hi);
        }
        const uint8_t bit = uint8_t(1u << axis);
        // A default extent gives way only once, because its bit is cleared here. Over a default of
        // 0 to 1, data from 3 to 7 gives 3 to 7, and later data from 5 to 9 widens that to 3 to 9.
        if (lo <= hi && (s.defaultExtentAxes & bit) != 0) {
            s.limitMin[axis] = lo;
            s.limitMax[axis] = hi;
            s.defaultExtentAxes &= uint8_t(~bit);
        } else if (lo <= hi) {
            widen(lo, &s.limitMin[axis], &s.limitMax[axis]);
            widen(hi, &s.limitMin[axis], &s.limitMax[axis]);
        }
        s.axisMode[axis] = kAxisFromData;
    };
    if (x != nullptr && (xm == kAxisUnused || xm == kAxisFromData))
        extend(kAxisX, x, y, ya, y != nullptr && ym >= kAxisByCommand);
    if (y != nullptr && (ym == kAxisUnused || ym == kAxisFromData))
        extend(ya, y, x, kAxisX, x != nullptr && xm >= kAxisByCommand);
    const int64_t zm = s.axisMode[kAxisZ];
    if (zm == kAxisUnused || zm == kAxisFromData) {
        if (z != nullptr) {
            for (int64_t i = 0; i < count; ++i) widen(z[i], &s.limitMin[kAxisZ], &s.limitMax[kAxisZ]);
        } else {
            // Data without z lies in the plane z = 0, so the z limits must include that value.
            widen(0, &s.limitMin[kAxisZ], &s.limitMax[kAxisZ]);
        }
        s.axisMode[kAxisZ] = kAxisFromData;
    }
    // The margin of 0.04 leaves 2 percent of the rectangle blank at each end, so extreme points do
    // not sit on the edge.
    computeScaleFactors(s, true, 0.04);
}

void setDefaultExtent(ScaleRecord& s, double x0, double x1, double y0, double y1) {
    const int ya = addressedYAxis(s);
    const int64_t xm = s.axisMode[kAxisX], ym = s.axisMode[ya];
    const double x[2] = {x0, x1};
    const double y[2] = {y0, y1};
    // The two corners pass through the normal data path as if they were two points. The bits are
    // set only afterwards, since that path clears them; a later default extent therefore replaces
    // this one instead of widening it.
    extendLimitsFromData(s, x, y, nullptr, 2);
    if (xm == kAxisUnused || xm == kAxisFromData) s.defaultExtentAxes |= uint8_t(1u << kAxisX);
    if (ym == kAxisUnused || ym == kAxisFromData) s.defaultExtentAxes |= uint8_t(1u << ya);
}

// A pair is used only if its minimum is below its maximum. An axis without a usable pair counts as
// fixed during the refit, so its mapping does not move, and an axis that is already fixed keeps
// its limits.
void setAutoLimits(ScaleRecord& s, double xMin, double xMax, double yMin, double yMax,
                   double zMin, double zMax) {
    const int ya = addressedYAxis(s);
    const int axes[3] = {kAxisX, ya, kAxisZ};
    const double lo[3] = {xMin, yMin, zMin}, hi[3] = {xMax, yMax, zMax};
    unsigned keep = 0;
    for (int i = 0; i < 3; ++i) {
        const int a = axes[i];
        if (!(lo[i] < hi[i])) {
            keep |= 1u << a;
            continue;
        }
        if (isAxisFixed(s.axisMode[a])) continue;
        s.limitMin[a] = lo[i];
        s.limitMax[a] = hi[i];
        s.axisMode[a] = kAxisByCommand;
        if (a == kAxisX) s.zoomBoundsXSet = 0;
        if (a == ya) s.zoomBoundsYSet = 0;
    }
    computeWithModes(s, keep, 0, true, 0.04);
}

namespace {

// The axes are first marked as set by a command, because computeScaleFactors would skip an axis
// that is already fixed. Only after the fit do they become fixed. The margin of 0 puts the limits
// exactly on the rectangle's edges.
void setLimitsAndFix(ScaleRecord& s, const int* axes, const double* lo, const double* hi, int n) {
    bool given[3] = {false, false, false};
    for (int i = 0; i < n; ++i) {
        if (!(lo[i] < hi[i])) continue;
        s.limitMin[axes[i]] = lo[i];
        s.limitMax[axes[i]] = hi[i];
        s.axisMode[axes[i]] = kAxisByCommand;
        given[i] = true;
    }
    computeScaleFactors(s, false, 0);
    // Axes whose pair was refused keep the mode they had before the call.
    for (int i = 0; i < n; ++i)
        if (given[i]) s.axisMode[axes[i]] = kAxisByUser;
}

}  // namespace

void setXYLimits(ScaleRecord& s, double xMin, double xMax, double yMin, double yMax) {
    const int axes[2] = {kAxisX, addressedYAxis(s)};
    const double lo[2] = {xMin, yMin}, hi[2] = {xMax, yMax};
    setLimitsAndFix(s, axes, lo, hi, 2);
}

void setXYZLimits(ScaleRecord& s, double xMin, double xMax, double yMin, double yMax,
                  double zMin, double zMax) {
    // Uses the first y axis whatever y axis is currently addressed, unlike setXYLimits.
    const int axes[3] = {kAxisX, kAxisY, kAxisZ};
    const double lo[3] = {xMin, yMin, zMin}, hi[3] = {xMax, yMax, zMax};
    setLimitsAndFix(s, axes, lo, hi, 3);
}

// Limits and factors stay as they are until the next refit. The camera flag makes the next
// updateProjection set zoom3D back to 1.
void unlockScale(ScaleRecord& s) {
    for (int i = 0; i < 4; ++i)
        if (s.axisMode[i] == kAxisByUser) s.axisMode[i] = kAxisByCommand;
    s.cameraFlags |= kCameraAutoViewAngle;
}

// Reports the stored limits, not the range visible in the rectangle, and for y those of the first
// y axis. Null outputs are skipped.
void getScaleLimits(const ScaleRecord& s, double* xMin, double* xMax, double* yMin,
                    double* yMax, double* zMin, double* zMax) {
    if (xMin != nullptr) *xMin = s.limitMin[kAxisX];
    if (xMax != nullptr) *xMax = s.limitMax[kAxisX];
    if (yMin != nullptr) *yMin = s.limitMin[kAxisY];
    if (yMax != nullptr) *yMax = s.limitMax[kAxisY];
    if (zMin != nullptr) *zMin = s.limitMin[kAxisZ];
    if (zMax != nullptr) *zMax = s.limitMax[kAxisZ];
}

void setScaleFlags(ScaleRecord& s, int64_t userMask, int64_t flags) {
    s.userScaleFlagMask = userMask;
    // The first call takes the flags whole and refits. Later calls only merge them, so new
    // logarithmic settings reach the factors at the next computeScaleFactors.
    if (!s.scaleFlagsSet) {
        s.scaleFlags = flags;
        computeScaleFactors(s, true, 0.04);
        s.scaleFlagsSet = 1;
        return;
    }
    const int64_t user = userMask & (kScaleLogX | kScaleLogY | kScaleDbY);
    const int64_t old = s.scaleFlags;
    // Bits the user controls keep their old state and the rest come from flags. If userMask
    // contains kScaleLogX and the x axis is logarithmic, it stays so even when flags lacks that
    // bit.
    s.scaleFlags = (old & user) | (flags & ~user);
    if (!(old & kScaleEqual) && (s.scaleFlags & kScaleEqual) &&
        (isAxisFixed(s.axisMode[kAxisX]) || isAxisFixed(s.axisMode[kAxisY]))) {
        const int64_t mx = s.axisMode[kAxisX], my = s.axisMode[kAxisY];
        // equalizeScaleFactors does nothing while x or y is fixed, so both are released for this
        // one call and then get their modes back.
        s.axisMode[kAxisX] = s.axisMode[kAxisY] = kAxisByCommand;
        equalizeScaleFactors(s);
        s.axisMode[kAxisX] = mx;
        s.axisMode[kAxisY] = my;
    }
}

namespace {

// The plot rectangle that the margins leave in the outer rectangle x0, x1,
// y0, y1, with the rectStatus bit of margins that were dropped.
int64_t marginRect(const ScaleRecord& s, double x0, double x1, double y0, double y1,
                   double* rect) {
    // Character heights carry the sign of the y direction, so the same additions and subtractions
    // move the edges inwards whichever way y runs. setSubplotRect sets that sign before it calls
    // this.
    double left = x0, right = x1, top = y0, bottom = y1;
    int64_t status = 0;
    if (s.options & kOptionMargin) {
        // If the title margin alone is taller than the rectangle, all margins are dropped and the
        // outer rectangle is returned with the status bit.
        if (std::fabs(s.titleHeight * s.marginTop) > std::fabs(y1 - y0)) {
            status = kRectMarginsDropped;
        } else {
            top = y0 + s.titleHeight * s.marginTop;
            const double H = std::fabs(s.tickCharHeight) > std::fabs(s.labelCharHeight)
                                 ? s.tickCharHeight
                                 : s.labelCharHeight;
            // Without centred labels the larger of the two character heights is multiplied by the
            // margin. With them, tick and label space are added up: a tick height of 12 times 4
            // plus a label height of 15 times 2 takes 78 pixels. The width below works the same
            // way.
            bottom = y1 - (s.centeredLabelHeight == 0
                               ? H * s.marginBottom
                               : s.tickCharHeight * s.marginBottom +
                                     s.labelCharHeight * s.centeredLabelHeight);
            const double W = std::fabs(s.tickCharWidth) > std::fabs(s.labelCharWidth)
                                 ? s.tickCharWidth
                                 : s.labelCharWidth;
            const double inset = s.centeredLabelWidth == 0
                                     ? W * s.marginLeft
                                     : s.tickCharWidth * s.marginLeft +
                                           s.labelCharWidth * s.centeredLabelWidth;
            left = x0 + inset;
            // A second y axis needs room for its own labels, so the right side then gets the same
            // inset as the left.
            right = x1 - (s.hasY2 ? inset : s.tickCharWidth * s.marginRight);
        }
    }
    rect[0] = left;
    rect[1] = right;
    rect[2] = top;
    rect[3] = bottom;
    return status;
}

// Step 3 and 4 of a new rectangle: an empty plot rectangle, or the new one
// with the fixed axes keeping their range and the others refitted.
void placePlotRect(ScaleRecord& s, double left, double right, double top, double bottom,
                   bool upwards) {
    // The comparisons are negated so that NaN edges also count as empty.
    const bool emptyY = upwards ? !(top > bottom) : !(top < bottom);
    if (!(left < right) || emptyY) {
        s.rectStatus |= kRectEmpty;
        s.plotRect[0] = s.plotRect[1] = left;
        s.plotRect[2] = s.plotRect[3] = top;
        s.xOffset = s.xFactor = 0;
        s.yOffset = s.yFactor = 0;
        return;
    }
    // The old rectangle is read before it is overwritten, because the fixed axes are carried over
    // by the ratio of new to old size.
    const double X0 = s.plotRect[0], X1 = s.plotRect[1];
    const double Y0 = s.plotRect[2], Y1 = s.plotRect[3];
    const unsigned fixed = (isAxisFixed(s.axisMode[kAxisX]) ? 1u << kAxisX : 0u) |
                           (isAxisFixed(s.axisMode[kAxisY]) ? 1u << kAxisY : 0u) |
                           (isAxisFixed(s.axisMode[kAxisY2]) ? 1u << kAxisY2 : 0u);
    s.plotRect[0] = left;
    s.plotRect[1] = right;
    s.plotRect[2] = top;
    s.plotRect[3] = bottom;
    if (X1 - X0 == 0 || Y1 - Y0 == 0) {
        // The old rectangle was empty and its factors are 0: there is no
        // mapping to carry over, so the fixed axes are fitted afresh to
        // their limits (which hold their visible range).
        if (fixed != 0) computeWithModes(s, 0, fixed, false, 0);
    } else {
        double rx, ry;
        if (s.scaleFlags & kScaleEqual) {
            // Equal scaling needs one ratio for both axes, taken from the sums of the sides. Going
            // from 100 by 100 to 200 by 100 gives 300 / 200 = 1.5 for each, where separate ratios
            // would be 2 and 1. The signs below turn negative if an axis changes direction.
            const double r = (std::fabs(bottom - top) + std::fabs(right - left)) /
                             (std::fabs(Y1 - Y0) + std::fabs(X1 - X0));
            rx = (X1 - X0) * (right - left) >= 0 ? r : -r;
            ry = (Y0 - Y1) * (top - bottom) >= 0 ? r : -r;
        } else {
            rx = (right - left) / (X1 - X0);
            ry = (bottom - top) / (Y1 - Y0);
        }
        const double oldCx = centreOf(X0, X1), oldCy = centreOf(Y0, Y1);
        const double newCx = centreOf(left, right), newCy = centreOf(top, bottom);
        // Keeps the value at the old centre at the new centre. With old centre 50, offset 10,
        // ratio 2 and new centre 100, the offset becomes 20, and the value 40 pixels from the old
        // offset is now 80 from the new one, at 100.
        if (fixed & (1u << kAxisX)) s.xOffset = newCx - (oldCx - s.xOffset) * rx;
        if (fixed & (1u << kAxisY)) s.yOffset = newCy - (oldCy - s.yOffset) * ry;
        if (fixed & (1u << kAxisY2)) s.y2Offset = newCy - (oldCy - s.y2Offset) * ry;
        s.xFactor *= rx;
        s.yFactor *= ry;
        s.y2Factor *= ry;
    }
    // Refits the axes that are not fixed; the fixed ones keep the carried-over mapping.
    computeScaleFactors(s, true, 0.04);
}

}  // namespace

void setSubplotRect(ScaleRecord& s, double x0, double x1, double y0, double y1) {
    // Character heights point the way the rectangle's y runs.
    if ((s.tickCharHeight < 0) != (y0 > y1)) {
        s.tickCharHeight = -s.tickCharHeight;
        s.labelCharHeight = -s.labelCharHeight;
        s.titleHeight = -s.titleHeight;
    }

    double rect[4];
    // The status starts afresh here, and placePlotRect may add the bit for an empty rectangle to
    // it.
    s.rectStatus = marginRect(s, x0, x1, y0, y1, rect);
    placePlotRect(s, rect[0], rect[1], rect[2], rect[3], y0 > y1);

    // The margin functions below rebuild the plot rectangle from this stored copy, so it must hold
    // the full outer rectangle without margins.
    s.outerRect[0] = x0;
    s.outerRect[1] = x1;
    s.outerRect[2] = y0;
    s.outerRect[3] = y1;
}

void setPlotSideInsets(ScaleRecord& s, double leftInset, double rightInset) {
    if (!(s.options & kOptionMargin) || s.rectStatus != 0) return;
    const double x0 = s.outerRect[0], x1 = s.outerRect[1];
    const double y0 = s.outerRect[2], y1 = s.outerRect[3];
    double rect[4];
    // The starting point is always the rectangle made by the margins, not the present one, so
    // smaller insets in a later call let the sides move out again.
    if (marginRect(s, x0, x1, y0, y1, rect) != 0) return;
    // Only a rectangle that these margins made (its sides perhaps moved in
    // by an earlier call) is changed.
    if (rect[2] != s.plotRect[2] || rect[3] != s.plotRect[3] || s.plotRect[0] < rect[0] ||
        s.plotRect[1] > rect[1])
        return;
    // Never narrower than the margins make them.
    double left = rect[0], right = rect[1];
    // Insets count from the outer edges and can only narrow the rectangle. With x0 = 0 and a
    // margin edge at 40, an inset of 60 moves the side to 60, while 30 leaves it at 40. Non-finite
    // insets are ignored.
    if (std::isfinite(leftInset) && x0 + leftInset > left) left = x0 + leftInset;
    if (std::isfinite(rightInset) && x1 - rightInset < right) right = x1 - rightInset;
    // Sides that would meet leave the present rectangle in place instead of making it empty.
    if (!(left < right)) return;
    if (left == s.plotRect[0] && right == s.plotRect[1] && rect[2] == s.plotRect[2] &&
        rect[3] == s.plotRect[3])
        return;
    placePlotRect(s, left, right, rect[2], rect[3], y0 > y1);
}

// rect is filled even when the margins had to be dropped; it then holds the outer rectangle and
// the answer is false.
bool marginPlotRect(const ScaleRecord& s, double* rect) {
    if (!rect || !(s.options & kOptionMargin)) return false;
    return marginRect(s, s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3], rect) ==
           0;
}

void setSubplotMargins(ScaleRecord& s, double left, double right, double top, double bottom,
                       double centeredWidth, double centeredHeight) {
    s.marginLeft = left;
    s.marginRight = right;
    s.marginTop = top;
    s.marginBottom = bottom;
    s.centeredLabelWidth = centeredWidth;
    s.centeredLabelHeight = centeredHeight;
    // Applies the new margins to the outer rectangle of the last setSubplotRect call, which also
    // refits the scale.
    setSubplotRect(s, s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
    s.marginsStale = 0;
}

// A centred size of 0 means no centred label space in marginRect. Switching on therefore leaves
// sizes that are already set untouched, and a call that changes nothing returns before the scale
// is refitted.
void setCenteredLabelMargins(ScaleRecord& s, bool on) {
    if (on) {
        if (s.centeredLabelWidth != 0 || s.centeredLabelHeight != 0) return;
        s.centeredLabelWidth = s.marginLeft;
        s.centeredLabelHeight = s.marginBottom;
    } else {
        if (s.centeredLabelWidth == 0 && s.centeredLabelHeight == 0) return;
        s.centeredLabelWidth = 0;
        s.centeredLabelHeight = 0;
    }
    setSubplotRect(s, s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
    s.marginsStale = 0;
}

// Compares the mapping relative to the rectangle's left and top edges, so subplots in different
// places can match: offset 150 with edge 100 equals offset 450 with edge 400. Factors may differ
// by 0.1 percent and offsets by 0.1 pixel. The rectangle's size and the second y axis are not
// compared.
bool isSameScale(const ScaleRecord& s, const ScaleRecord& other, bool xOnly) {
    const int64_t xBits = kScaleLogX | kScaleLogX2 | kScaleEqual | kScalePixel;
    if ((s.scaleFlags ^ other.scaleFlags) & xBits) return false;
    if (std::fabs(s.xFactor / other.xFactor - 1) > 0.001) return false;
    if (std::fabs((s.xOffset - s.plotRect[0]) - (other.xOffset - other.plotRect[0])) > 0.1)
        return false;
    if (xOnly) return true;
    if ((s.scaleFlags ^ other.scaleFlags) & (kScaleLogY | kScaleDbY)) return false;
    if (std::fabs(s.yFactor / other.yFactor - 1) > 0.001) return false;
    if (std::fabs((s.yOffset - s.plotRect[2]) - (other.yOffset - other.plotRect[2])) > 0.1)
        return false;
    return true;
}

void copyScaleFrom(SubplotRecord& destination, const SubplotRecord& source, bool copyX,
                   bool copyY) {
    const ScaleRecord& S = source.scale;
    ScaleRecord& D = destination.scale;
    if (S.is3D) return;
    unsigned copied = 0;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0 ? !copyX : !copyY) continue;
        const int axis = pass == 0 ? kAxisX : kAxisY;
        const double* ov = S.overviewRect + 2 * pass;
        double lo, hi;
        int64_t mode;
        // A source showing an overview supplies its overview range unless that is empty. Otherwise
        // the visible range is copied, which can differ from the stored limits because of blank
        // margins or a moved rectangle.
        if (S.showsOverview && ov[0] != ov[1]) {
            lo = ov[0];
            hi = ov[1];
            mode = S.overviewMode;
        } else if (pass == 0) {
            getVisibleXRange(S, &lo, &hi);
            mode = S.axisMode[kAxisX];
        } else {
            getVisibleYRange(S, &lo, &hi);
            mode = S.axisMode[addressedYAxis(S)];
        }
        // An axis that is unused or still follows its data has no chosen range to pass on, so the
        // destination keeps its own.
        if (mode == kAxisUnused || mode == kAxisFromData) continue;
        if (D.showsOverview) {
            D.overviewRect[2 * pass] = lo;
            D.overviewRect[2 * pass + 1] = hi;
            D.overviewMode = mode;
        } else {
            D.limitMin[axis] = lo;
            D.limitMax[axis] = hi;
            D.axisMode[axis] = mode;
        }
        copied |= 1u << axis;
    }
    if (copied == 0) return;
    // A destination showing an overview only stores the range; its limits and factors are not
    // touched.
    if (D.showsOverview) {
        D.overviewMode = kAxisByUser;
        return;
    }
    // The copied axes are released for the fit and fixed afterwards, in the same order as in
    // setLimitsAndFix, since a fixed axis would keep its old factors.
    for (int a = 0; a < 4; ++a)
        if (copied & (1u << a)) D.axisMode[a] = kAxisByCommand;
    computeScaleFactors(D, false, 0);
    for (int a = 0; a < 4; ++a)
        if (copied & (1u << a)) D.axisMode[a] = kAxisByUser;
}

}  // namespace orv
