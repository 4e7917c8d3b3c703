// Grids, polar axes, the scale overview and lines and circles in data units.

#include "render/grids.h"

#include <cmath>

#include "render/axis_geometry.h"
#include "render/ticks.h"

namespace orv {

namespace {

using namespace axis;

// Draws the background of a 2-D subplot by turning tick positions and data values into device
// polylines and ellipses. The grid functions take the visible range, get a tick step from
// computeTickSpacing or computeLogTicks in display units (data times the label factor), then
// divide by that factor before mapping to pixels. The functions taking a changeable scale record
// select a y axis through a YAxisBytes object, and this must happen before a visible y range or
// pixel position is computed. The data-unit helpers take a const record and follow whichever y
// axis is current, so the polar grid and axes rely on their caller's selection.
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn10 = 2.302585092994045684;

// px is already a device coordinate and isn't checked against the plot rectangle, so callers drop
// positions outside the visible range themselves. plotRect holds the two x edges in 0 and 1 and
// the two y edges in 2 and 3.
void verticalLine(const ScaleRecord& s, double px, const DrawStyle& style, const DeviceOps* ops,
                  intptr_t context) {
    drawSegment(px, s.plotRect[3], px, s.plotRect[2], style, ops, context);
}

void horizontalLine(const ScaleRecord& s, double py, const DrawStyle& style, const DeviceOps* ops,
                    intptr_t context) {
    drawSegment(s.plotRect[0], py, s.plotRect[1], py, style, ops, context);
}


// Lines at the minor ticks of one axis: x (vertical lines) or the y axis.
// lo, hi: its visible range; factor: its pixel factor; f: its label
// factor; labelSize: the label distance in pixels (for the label ratio).
template <class Line>
void minorTickLines(const ScaleRecord& s, bool logAxis, double lo, double hi, double factor,
                    double f, double labelSize, Line&& line) {
    const double af = std::fabs(factor);
    // On a linear axis a pixel distance becomes a data distance by dividing by the absolute pixel
    // factor; the sign only tells the axis direction. Ticks are walked in display units and
    // divided by f again, so the lines fall where the labels have round values.
    if (!logAxis) {
        double fMin, sMin, fMaj, sMaj;
        if (!computeTickSpacing(f * lo, f * hi, f * hi, f * s.tickLayout[0] / af, labelSize / af,
                                &fMin, &sMin, &fMaj, &sMaj, nullptr, nullptr))
            return;
        walkLinear(fMin, sMin, f * hi, [&](double v) { line(v / f); });
        return;
    }
    double start;
    const double* minor;
    // On a logarithmic axis the factor is pixels per unit of natural logarithm, so a pixel
    // distance becomes a ratio of values: 10 pixels at a factor of 100 give exp(0.1), about 1.105.
    if (!computeLogTicks(f * lo, f * hi, std::exp(s.tickLayout[0] / af), std::exp(labelSize / af),
                         &start, &minor, nullptr, nullptr))
        return;
    LogTickWalk walk(minor, start, f * hi);
    double v;
    // kMaxTicks bounds the walk even if the step hardly advances. The range test works in data
    // units, after the division by f, and drops ticks of the walk that lie outside the visible
    // range.
    for (int64_t k = 0; k < kMaxTicks && walk.next(&v); ++k) {
        const double d = v / f;
        if (d >= lo && d <= hi) line(d);
    }
}

void drawPolarGrid(const ScaleRecord& s, const DrawStyle& style, const DeviceOps* ops,
                   intptr_t context) {
    const int64_t opt = s.options;
    if (opt & kXGrid)
        for (int k = 0; k < 12; ++k) {
            // Twelve full lines, 15 degrees apart, give 24 rays. cos(angle) x + sin(angle) y = 0
            // is the line perpendicular to that angle; as the set repeats after 90 degrees, the
            // same directions are covered.
            const double angle = k * kPi / 12;
            drawDataLine(s, std::cos(angle), std::sin(angle), 0, style, ops, context);
        }
    if (!(opt & kYGrid) || !ops->drawEllipse) return;
    double xlo, xhi, ylo, yhi;
    getVisibleXRange(s, &xlo, &xhi);
    getVisibleYRange(s, &ylo, &yhi);
    // R is the distance from the origin to the farthest corner of the visible range, so the rings
    // also fill the corners beyond the nearest edges. The signs of X and Y vanish in the squares.
    const double X = std::fabs(xlo) > std::fabs(xhi) ? xlo : xhi;
    const double Y = std::fabs(ylo) > std::fabs(yhi) ? ylo : yhi;
    const double R = std::sqrt(X * X + Y * Y);
    // Rings at the minor steps of the radius axis, found in display units
    // (radius times the label factor) like the cartesian grid's lines.
    const double f = s.tickScaleY, ax = std::fabs(s.xFactor);
    double fMin, sMin, fMaj, sMaj;
    if (!computeTickSpacing(0, f * R, 0, f * s.tickLayout[0] / ax,
                            f * 6 * s.labelCharWidth / ax, &fMin, &sMin, &fMaj, &sMaj, nullptr,
                            nullptr))
        return;
    if (!(sMin > 0)) return;
    // Starts at 1 because ring 0 would have no radius. Each radius is a multiple of the step, so
    // rounding errors don't add up; with f = 1, R = 5 and a step of 1 the rings are 1, 2, 3 and 4.
    for (int64_t k = 1; k < kMaxTicks; ++k) {
        const double v = double(k) * sMin;
        if (!(v < f * R)) break;
        drawDataCircle(s, 0, 0, v / f, style, ops, context);
    }
}

}  // namespace

void drawGrid(ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline || scale.is3D) return;
    const int64_t opt = scale.options;
    // Explicit x ticks replace the automatic grid lines; drawExplicitGrid draws lines at those
    // positions instead.
    const bool xGrid = (opt & kXGrid) && !(opt & kXExplicit);
    if (!xGrid && !(opt & kYGrid) && !(opt & kYExplicit)) return;
    // Ticks elements of the y2 axis leave the grid of the y axis alone.
    const bool yGrid = (opt & kYGrid) && !hasExplicitYTicks(scale, false);
    // The grid belongs to the y axis, never to y2.
    YAxisBytes saved(scale);
    // Must precede getVisibleYRange and pixelY, which would otherwise work on the y2 axis while
    // that one is current. s refers to the same record and so sees the change.
    saved.use(false);
    const ScaleRecord& s = scale;
    if (s.polar) {
        drawPolarGrid(s, style, ops, context);
        return;
    }
    if (xGrid) {
        double xlo, xhi;
        getVisibleXRange(s, &xlo, &xhi);
        minorTickLines(s, isLogX(s), xlo, xhi, s.xFactor, s.tickScaleX, 6 * s.labelCharWidth,
                       [&](double x) { verticalLine(s, pixelX(s, x), style, ops, context); });
    }
    if (!yGrid) return;
    double ylo, yhi;
    getVisibleYRange(s, &ylo, &yhi);
    const double labelSize = 2 * std::fabs(s.labelCharHeight);
    auto line = [&](double y) { horizontalLine(s, pixelY(s, y), style, ops, context); };
    if (s.scaleFlags & kScaleLogY) {
        minorTickLines(s, true, ylo, yhi, s.yFactor, s.tickScaleY, labelSize, line);
    } else if (s.scaleFlags & kScaleDbY) {
        // Decibels need a positive upper limit for the logarithm. A lower limit of 0 turns lo into
        // minus infinity, which is why fMin is tested for being finite before the loop.
        if (!(yhi > 0)) return;
        const double f = s.tickScaleY;
        const double g = 20 * std::log10(f);
        // One decibel is ln(10)/20, about 0.115, of a natural logarithm unit, and yFactor is
        // pixels per such unit: a yFactor of 100 gives about 11.5 pixels per decibel. The label
        // factor, a multiplier on the values, becomes the added term g in decibels.
        const double p = kLn10 * s.yFactor / 20;  // pixels per decibel
        const double lo = 20 * std::log10(ylo) + g, hi = 20 * std::log10(yhi) + g;
        double fMin, sMin, fMaj, sMaj;
        if (!computeTickSpacing(lo, hi, hi, s.tickLayout[0] / std::fabs(p),
                                labelSize / std::fabs(p), &fMin, &sMin, &fMaj, &sMaj, nullptr,
                                nullptr))
            return;
        const double end = std::log(yhi * f), lnF = std::log(f);
        if (!(sMin > 0) || !std::isfinite(fMin)) return;
        for (int64_t k = 0; k < kMaxTicks; ++k) {
            const double v = fMin + double(k) * sMin;
            if (!(v * kLn10 / 20 < end)) break;
            // Turns decibels back into a natural logarithm, removes the label factor and applies
            // the axis mapping directly, without going through pixelY. With f = 1, 20 dB gives
            // ln(10), thus 2.3026 * yFactor + yOffset.
            horizontalLine(s, (v * kLn10 / 20 - lnF) * s.yFactor + s.yOffset, style, ops, context);
        }
    } else {
        minorTickLines(s, false, ylo, yhi, s.yFactor, s.tickScaleY, labelSize, line);
    }
}

void drawPolarAxes(ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops,
                   intptr_t context) {
    if (!scale.polar || !ops || scale.is3D) return;
    YAxisBytes saved(scale);
    saved.use(false);
    const ScaleRecord& s = scale;
    const int64_t opt = s.options;
    // The axes need the polyline operation and the circle needs the ellipse operation; they are
    // tested separately, so one is still drawn when the other operation is missing.
    if ((opt & kXTicks) && ops->drawPolyline) {
        drawHorizontalDataLine(s, 0, style, ops, context);
        drawVerticalDataLine(s, 0, style, ops, context);
    }
    // With the y grid on, the rings of drawPolarGrid take the place of this single circle.
    if (!(opt & kYTicks) || (opt & kYGrid) || !ops->drawEllipse) return;
    double xlo, xhi, ylo, yhi;
    getVisibleXRange(s, &xlo, &xhi);
    getVisibleYRange(s, &ylo, &yhi);
    double R = std::fmax(std::fabs(xhi), std::fabs(yhi));
    double minimum, pixels;
    // The axis with the larger upper limit sets the label spacing, measured in character widths
    // along x and in character heights along y.
    if (xhi > yhi) {
        minimum = 6 * s.labelCharWidth / std::fabs(s.xFactor);
        pixels = std::fabs(s.xFactor);
    } else {
        minimum = 2 * std::fabs(s.labelCharHeight / s.yFactor);
        pixels = std::fabs(s.yFactor);
    }
    // The circle stands at the last radius label inside the edge: a display
    // value, turned back into data units.
    const double f = s.tickScaleY;
    double fMin, sMin, fMaj, sMaj, fLab, sLab;
    // Rounds the radius down to a multiple of the label step: with f = 1000, R = 0.0047 and a step
    // of 2, the display value 4.7 becomes 4 and R becomes 0.004. If no spacing is found, R stays
    // at the range limit.
    if (computeTickSpacing(0, f * R, f * R, f * s.tickLayout[0] / pixels, f * minimum, &fMin,
                           &sMin, &fMaj, &sMaj, &fLab, &sLab))
        R = std::floor(f * R / sLab) * sLab / f;
    drawDataCircle(s, 0, 0, R, style, ops, context);
}

void drawExplicitGrid(ScaleRecord& scale, const DrawStyle& style, int64_t axis, int64_t count,
                      const double* positions, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline || scale.is3D || !positions || count <= 0) return;
    if (axis < 0 || axis > 2) return;
    const int64_t bit = axis == 0 ? kXGrid : axis == 1 ? kYGrid : kZGrid;
    if (!(scale.options & bit)) return;
    // Nothing is drawn while y2 is the current axis, whichever axis the tick record names.
    if (scale.hasY2 && scale.currentY2) return;
    YAxisBytes saved(scale);
    double lo, hi;
    if (axis == 0) {
        getVisibleXRange(scale, &lo, &hi);
    } else {
        saved.use(axis == 2);
        getVisibleYRange(scale, &lo, &hi);
    }
    // The test below needs lo < hi, so a range delivered in descending order is swapped.
    if (lo > hi) {
        const double t = lo;
        lo = hi;
        hi = t;
    }
    for (int64_t k = 0; k < count; ++k) {
        const double v = positions[k];
        // Strict comparison keeps lines off the frame itself, and the negated form also skips NaN
        // positions.
        if (!(v > lo && v < hi)) continue;
        if (axis == 0)
            verticalLine(scale, pixelX(scale, v), style, ops, context);
        else
            horizontalLine(scale, pixelY(scale, v), style, ops, context);
    }
}

void drawScaleOverview(ScaleRecord& scale, const DrawStyle& style, const DeviceOps* ops,
                       intptr_t context) {
    if (!scale.showsOverview || scale.is3D || !ops || !ops->drawPolyline) return;
    YAxisBytes saved(scale);
    saved.use(false);
    const double* o = scale.overviewRect;  // x min, x max, y min, y max
    double x0 = pixelX(scale, o[0]), x1 = pixelX(scale, o[1]);
    double y0 = pixelY(scale, o[2]), y1 = pixelY(scale, o[3]);
    // An equal pair of limits means no restriction on that axis, so the rectangle then takes the
    // full plot width or height.
    if (o[0] == o[1]) x0 = scale.plotRect[0], x1 = scale.plotRect[1];
    if (o[2] == o[3]) y0 = scale.plotRect[2], y1 = scale.plotRect[3];
    if (!std::isfinite(x0) || !std::isfinite(x1) || !std::isfinite(y0) || !std::isfinite(y1))
        return;
    // The first corner is repeated as the fifth point to close the outline.
    const double xs[5] = {x0, x1, x1, x0, x0};
    const double ys[5] = {y0, y0, y1, y1, y0};
    ops->drawPolyline(xs, ys, 5, &style, context);
}

void drawDataCircle(const ScaleRecord& s, double cx, double cy, double r, const DrawStyle& style,
                    const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawEllipse || s.is3D) return;
    // Starting from NaN lets the finite test below reject a centre that the mapping leaves unset.
    double px = NAN, py = NAN;
    mapToPixels(s, &cx, &cy, nullptr, 1, &px, &py, nullptr);
    // Each radius is scaled by its own axis, so unequal factors give an ellipse: r = 2 with
    // factors 50 and -40 gives radii 100 and 80. On a logarithmic axis r = 0 becomes infinite and
    // the circle is dropped.
    const double rx = std::fabs((isLogX(s) ? std::log(r) : r) * s.xFactor);
    const bool y2 = s.currentY2 != 0;
    const bool logY = y2 ? isLogY2(s) : isLogY(s);
    const double ry = std::fabs((logY ? std::log(r) : r) * (y2 ? s.y2Factor : s.yFactor));
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(rx) || !std::isfinite(ry))
        return;
    ops->drawEllipse(px, py, rx, ry, &style, context);
}

void drawUnitCircle(const ScaleRecord& s, const DrawStyle& style, const DeviceOps* ops,
                    intptr_t context) {
    if (!ops || !ops->drawEllipse || s.is3D) return;
    const bool y2 = s.currentY2 != 0;
    // log(1) is 0, so a unit circle would shrink to nothing on a logarithmic axis.
    if (isLogX(s) || (y2 ? isLogY2(s) : isLogY(s))) return;
    double px = NAN, py = NAN;
    const double zero = 0;
    mapToPixels(s, &zero, &zero, nullptr, 1, &px, &py, nullptr);
    const double rx = std::fabs(s.xFactor), ry = std::fabs(y2 ? s.y2Factor : s.yFactor);
    if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(rx) || !std::isfinite(ry))
        return;
    ops->drawEllipse(px, py, rx, ry, &style, context);
}

void drawDataLine(const ScaleRecord& s, double a, double b, double c, const DrawStyle& style,
                  const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline || s.is3D) return;
    // The y2 bits count only while y2 is current, since mapToPixels then uses that axis.
    const int64_t logBits = kScaleLogX | kScaleLogY | kScaleLogX2 | kScaleDbY |
                            (s.currentY2 ? kScaleLogY2 | kScaleDbY2 : 0);
    if (s.scaleFlags & logBits) return;
    double xs[2], ys[2];
    // Solves for the coordinate with the larger coefficient, so steep lines aren't divided by a
    // tiny number. For x + 2y = 4 and x from 0 to 10, the end points have y = 2 and y = -3; they
    // may lie outside the visible y range. a and b must not both be 0.
    if (std::fabs(b) > std::fabs(a)) {
        getVisibleXRange(s, &xs[0], &xs[1]);
        for (int i = 0; i < 2; ++i) ys[i] = (c - a * xs[i]) / b;
    } else {
        getVisibleYRange(s, &ys[0], &ys[1]);
        for (int i = 0; i < 2; ++i) xs[i] = (c - b * ys[i]) / a;
    }
    double px[2] = {NAN, NAN}, py[2] = {NAN, NAN};
    mapToPixels(s, xs, ys, nullptr, 2, px, py, nullptr);
    drawSegment(px[0], py[0], px[1], py[1], style, ops, context);
}

void drawHorizontalDataLine(const ScaleRecord& s, double y, const DrawStyle& style,
                            const DeviceOps* ops, intptr_t context) {
    // Unlike drawDataLine this works on logarithmic axes too, as a constant value stays a straight
    // line there.
    if (!ops || !ops->drawPolyline || s.is3D) return;
    horizontalLine(s, pixelY(s, y), style, ops, context);
}

void drawVerticalDataLine(const ScaleRecord& s, double x, const DrawStyle& style,
                          const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline || s.is3D) return;
    verticalLine(s, pixelX(s, x), style, ops, context);
}

}  // namespace orv
