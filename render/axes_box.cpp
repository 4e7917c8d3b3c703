// The axes box of 3-D subplots: back faces, grid, ticks and labels.

#include "render/axes_box.h"

#include <cmath>

#include "render/axis_geometry.h"
#include "render/ticks.h"

namespace orv {

namespace {

using axis::drawSegment;
using axis::walkLinear;

// Option bits of the three axes.
constexpr int64_t kTicksBit[3] = {0x2, 0x40, 0x800};
constexpr int64_t kGridBit[3] = {0x4, 0x80, 0x1000};
constexpr int64_t kLabelsBit[3] = {0x8, 0x100, 0x2000};


bool isFinitePixel(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

// Pixels of one data point; NaN when it does not project to finite pixels.
void project(const ScaleRecord& s, const double p[3], double* px, double* py) {
    *px = *py = NAN;
    mapToPixels(s, &p[0], &p[1], &p[2], 1, px, py, nullptr);
    if (!isFinitePixel(*px, *py)) *px = *py = NAN;
}

double labelFactor(const ScaleRecord& s, int axis) {
    return axis == 0 ? s.tickScaleX : axis == 1 ? s.tickScaleY : s.tickScaleZ;
}

// A pixels-per-unit value that ticks can be laid out with.
bool usable(double ppu) { return std::isfinite(ppu) && ppu > 0; }

// The box and the pixels per data unit of each axis at the back corner.
struct Box {
    const ScaleRecord& s;
    double lo[3], hi[3], B[3], F[3];
    double outlineX[7], outlineY[7];
    double ppu[3];

    explicit Box(const ScaleRecord& record) : s(record) {
        computeBoxOutline(s, lo, hi, B, F, outlineX, outlineY);
        for (int k = 0; k < 3; ++k) ppu[k] = pixelsPerUnit(k);
    }

    // The projected length of a short step from B towards F along the
    // axis, over the step's length.
    double pixelsPerUnit(int k) const {
        double moved[3] = {B[0], B[1], B[2]};
        moved[k] += 1e-6 * (F[k] - B[k]);
        const double step = std::fabs(moved[k] - B[k]);
        double x0, y0, x1, y1;
        project(s, B, &x0, &y0);
        project(s, moved, &x1, &y1);
        return std::hypot(x1 - x0, y1 - y0) / step;  // NaN for a zero step
    }

    // The point with coordinate v on axis j, a on axis n and b on axis p.
    static void point(int j, double v, double a, double b, double out[3]) {
        out[j] = v;
        out[(j + 1) % 3] = a;
        out[(j + 2) % 3] = b;
    }

    void segment(const double a[3], const double b[3], const DrawStyle& style,
                 const DeviceOps* ops, intptr_t context) const {
        double x0, y0, x1, y1;
        project(s, a, &x0, &y0);
        project(s, b, &x1, &y1);
        drawSegment(x0, y0, x1, y1, style, ops, context);
    }

    // Data units on axis k that `pixels` pixels stand for, pointing from
    // F towards B.
    double towardsBack(int k, double pixels) const {
        return (B[k] >= F[k] ? 1.0 : -1.0) * pixels / ppu[k];
    }
};

// Grid lines and ticks of axis j.
void drawAxisTicks(const Box& box, int j, const DrawStyle& frameStyle, const DrawStyle& gridStyle,
                   const DeviceOps* ops, intptr_t context) {
    const ScaleRecord& s = box.s;
    const int64_t opt = s.options;
    const bool grid = (opt & kGridBit[j]) != 0, ticks = (opt & kTicksBit[j]) != 0;
    if (!grid && !ticks) return;
    const double ppu = box.ppu[j];
    if (!usable(ppu)) return;
    const double f = labelFactor(s, j);
    double fMin, sMin, fMaj, sMaj;
    if (!computeTickSpacing(f * box.lo[j], f * box.hi[j], f * box.hi[j], f * s.tickLayout[0] / ppu,
                            f * 6 * s.tickCharWidth / ppu, &fMin, &sMin, &fMaj, &sMaj, nullptr,
                            nullptr))
        return;
    const double end = f * box.hi[j];
    const int n = (j + 1) % 3, p = (j + 2) % 3;
    const double* B = box.B;
    const double* F = box.F;

    if (grid)
        walkLinear(fMaj, sMaj, end, [&](double v) {
            const double d = v / f;
            double a[3], b[3];
            // On the back face of axis p, then on that of axis n.
            Box::point(j, d, F[n], B[p], a);
            Box::point(j, d, B[n], B[p], b);
            box.segment(a, b, gridStyle, ops, context);
            Box::point(j, d, B[n], F[p], a);
            box.segment(a, b, gridStyle, ops, context);
        });
    if (!ticks) return;
    auto tick = [&](double v, double length) {
        const double d = v / f;
        double a[3], b[3];
        if (usable(box.ppu[n])) {
            Box::point(j, d, F[n], B[p], a);
            Box::point(j, d, F[n] + box.towardsBack(n, length), B[p], b);
            box.segment(a, b, frameStyle, ops, context);
        }
        if (usable(box.ppu[p])) {
            Box::point(j, d, B[n], F[p], a);
            Box::point(j, d, B[n], F[p] + box.towardsBack(p, length), b);
            box.segment(a, b, frameStyle, ops, context);
        }
    };
    walkLinear(fMin, sMin, end, [&](double v) { tick(v, s.tickLayout[2]); });
    walkLinear(fMaj, sMaj, end, [&](double v) { tick(v, s.tickLayout[1]); });
}

// How far a label pushed one character width along axis k stands from the
// line of an edge along axis j, as a share of that width: the sine of the
// angle between the two axes on the device; 0 when k does not project to
// a length.
double apartness(const Box& box, int j, int k) {
    if (!usable(box.ppu[j]) || !usable(box.ppu[k])) return 0;
    const double* B = box.B;
    double alongJ[3] = {B[0], B[1], B[2]}, alongK[3] = {B[0], B[1], B[2]};
    alongJ[j] += 1e-6 * (box.F[j] - B[j]);
    alongK[k] += 1e-6 * (box.F[k] - B[k]);
    double x0, y0, xj, yj, xk, yk;
    project(box.s, B, &x0, &y0);
    project(box.s, alongJ, &xj, &yj);
    project(box.s, alongK, &xk, &yk);
    const double jx = xj - x0, jy = yj - y0, kx = xk - x0, ky = yk - y0;
    const double sine = std::fabs(jx * ky - jy * kx) / (std::hypot(jx, jy) * std::hypot(kx, ky));
    return std::isfinite(sine) ? sine : 0;
}

// Below this share a label pushed along the axis stands on its own edge,
// and one pushed along the other axis is taken when it stands clearer.
constexpr double kEdgeOnApartness = 0.25;

// The device rectangle a tick label covers, from its anchor, alignment and
// size.
struct LabelRect {
    double x0, x1, y0, y1;
};

LabelRect labelRect(double x, double y, uint64_t align, double w, double h, bool yAxisUp) {
    LabelRect r;
    r.x0 = (align & 0x1) ? x : (align & 0x2) ? x - w : x - w / 2;
    r.x1 = r.x0 + w;
    // Below the anchor is further down the page: larger y unless y points up.
    const double down = yAxisUp ? -1 : 1;
    const double top = (align & 0x4) ? y : (align & 0x8) ? y - down * h : y - down * h / 2;
    const double bottom = top + down * h;
    r.y0 = std::fmin(top, bottom);
    r.y1 = std::fmax(top, bottom);
    return r;
}

// Two labels too close to read apart: the 2-D frame keeps at least a
// character width between labels side by side and half a line between
// labels one above the other.
bool crowds(const LabelRect& a, const LabelRect& b, const ScaleRecord& s) {
    const double gapX = std::fabs(s.tickCharWidth), gapY = 0.5 * std::fabs(s.tickCharHeight);
    const bool apartX = a.x1 + gapX <= b.x0 || b.x1 + gapX <= a.x0;
    const bool apartY = a.y1 + gapY <= b.y0 || b.y1 + gapY <= a.y0;
    return !apartX && !apartY;
}

// Tick labels and the axis label of axis j.
void drawAxisLabels(const Box& box, int j, const DeviceOps* ops, intptr_t context) {
    const ScaleRecord& s = box.s;
    if (!(s.options & kLabelsBit[j])) return;
    const double ppu = box.ppu[j];
    if (!usable(ppu)) return;
    // Labels stand outside the front edge of the back face of axis p,
    // pushed away from B along n. Seen along n (that face edge-on, as a
    // surface from straight above), they stand outside the front edge of
    // the back face of axis n instead, pushed along p.
    int out = (j + 1) % 3, kept = (j + 2) % 3;
    const double apartN = apartness(box, j, out), apartP = apartness(box, j, kept);
    if (apartN < kEdgeOnApartness && apartP > apartN) {
        out = (j + 2) % 3;
        kept = (j + 1) % 3;
    }
    if (!usable(box.ppu[out])) return;
    const double* B = box.B;
    const double* F = box.F;

    int64_t labelLength = 0;
    const char* label = axis::axisLabel(s, j, &labelLength);
    double w, h;
    if (ops->measureText) {
        w = 0;
        h = 0;
        ops->measureText(label, labelLength, &w, &h, nullptr, nullptr, context);
    } else {
        w = double(labelLength) * s.tickCharWidth;
        h = std::fabs(s.tickCharHeight);
    }

    // Room for the axis label and the smallest label step: heights along
    // an edge that runs up the page, widths along one that runs across.
    double edgeStart[3] = {B[0], B[1], B[2]}, edgeEnd[3] = {B[0], B[1], B[2]};
    edgeEnd[j] = F[j];
    double ex0, ey0, ex1, ey1;
    project(s, edgeStart, &ex0, &ey0);
    project(s, edgeEnd, &ex1, &ey1);
    const bool upright = std::fabs(ey1 - ey0) > std::fabs(ex1 - ex0);
    const double room = upright ? 1.5 * std::fabs(h) : w;
    const double minStep = upright ? 2 * std::fabs(s.tickCharHeight) : 6 * s.tickCharWidth;

    const double f = labelFactor(s, j);
    const double limit = f * (box.hi[j] - room / ppu);
    double fMin, sMin, fMaj, sMaj, fLab, sLab;
    if (!computeTickSpacing(f * box.lo[j], f * box.hi[j], limit, f * s.tickLayout[0] / ppu,
                            f * minStep / ppu, &fMin, &sMin, &fMaj, &sMaj, &fLab, &sLab))
        return;

    // One tick-character width outside the front edge, away from B.
    const double outside = F[out] - box.towardsBack(out, s.tickCharWidth);
    // The point with v on axis j, c on the axis pushed along and B on the
    // other.
    auto point = [&](double v, double c, double result[3]) {
        result[j] = v;
        result[out] = c;
        result[kept] = B[kept];
    };

    // The side the labels stand on decides their alignment.
    double a[3];
    double x0, y0, x1, y1, x2, y2;
    point(fLab / f, outside, a);
    project(s, a, &x0, &y0);
    point(fLab / f, F[out], a);
    project(s, a, &x1, &y1);
    point((fLab + sLab) / f, F[out], a);
    project(s, a, &x2, &y2);
    const double dx = x2 - x1, rise = y1 - y2;
    const bool beyond = rise * x0 + dx * y0 > rise * x1 + dx * y1;
    uint64_t align;
    if (std::fabs(y2 - y1) > std::fabs(dx))
        align = beyond != (rise > 0) ? 2 : 1;
    else
        align = ((s.tickCharHeight > 0) != beyond) != (dx > 0) ? 4 : 8;

    // A label that would crowd the last one drawn is left out.
    const TickLabelForm form = chooseTickLabelForm(fLab, sLab, limit, kBoxLabelDigits);
    bool drawnOne = false;
    LabelRect last{};
    walkLinear(fLab, sLab, limit, [&](double v) {
        char text[kBoxLabelBytes];
        if (std::fabs(v) < 0.01 * sLab) v = 0;
        const int64_t length = formatBoxTickLabel(v, form, text);
        double at[3], x, y;
        point(v / f, outside, at);
        project(s, at, &x, &y);
        if (length <= 0 || !isFinitePixel(x, y)) return;
        // The label's size in the font it is drawn in, as the device
        // measures it; without a measure operation its bytes as wide as the
        // tick font's "0".
        double width = double(length) * std::fabs(s.tickCharWidth);
        double height = std::fabs(s.tickCharHeight);
        if (ops->measureText) {
            double lineHeight = 0;
            width = 0;
            ops->measureText(text, length, &width, &lineHeight, nullptr, nullptr, context);
            if (lineHeight > 0) height = lineHeight;
        }
        const LabelRect rect = labelRect(x, y, align, width, height, ops->yAxisUp != 0);
        if (drawnOne && crowds(rect, last, s)) return;
        ops->drawText(x, y, text, length, align, nullptr, context);
        last = rect;
        drawnOne = true;
    });
    if (labelLength > 0) {
        double at[3], x, y;
        point(box.hi[j], outside, at);
        project(s, at, &x, &y);
        if (isFinitePixel(x, y)) ops->drawText(x, y, label, labelLength, align, nullptr, context);
    }
}

}  // namespace

void computeBoxOutline(const ScaleRecord& s, double lo[3], double hi[3], double back[3],
                       double front[3], double outlineX[7], double outlineY[7]) {
    for (int k = 0; k < 3; ++k) {
        lo[k] = s.limitMin[k];
        hi[k] = s.limitMax[k];
        // The camera looks from the upper side of an axis: the back is low.
        const bool upper = s.orthographic ? s.viewPoint[k] >= 0 : s.viewPoint[k] >= s.target[k];
        back[k] = upper ? lo[k] : hi[k];
        front[k] = upper ? hi[k] : lo[k];
    }
    // Which coordinates of the six corners come from F (x, y, z bits).
    constexpr int kFrontBits[6] = {0x1, 0x3, 0x2, 0x6, 0x4, 0x5};
    double rawX[6], rawY[6];
    for (int i = 0; i < 6; ++i) {
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = (kFrontBits[i] >> k & 1) ? front[k] : back[k];
        project(s, c, &rawX[i], &rawY[i]);
    }
    if (isFinitePixel(rawX[0], rawY[0])) {
        outlineX[0] = rawX[0], outlineY[0] = rawY[0];
    } else if (isFinitePixel(rawX[5], rawY[5])) {
        outlineX[0] = rawX[5], outlineY[0] = rawY[5];
    } else {
        outlineX[0] = outlineY[0] = 0;
    }
    for (int i = 1; i < 6; ++i) {
        const bool ok = isFinitePixel(rawX[i], rawY[i]);
        outlineX[i] = ok ? rawX[i] : outlineX[i - 1];
        outlineY[i] = ok ? rawY[i] : outlineY[i - 1];
    }
    outlineX[6] = outlineX[0];
    outlineY[6] = outlineY[0];
}

void draw3DAxesBox(const ScaleRecord& s, const DrawStyle& frameStyle, const DrawStyle& gridStyle,
                   const DrawStyle& backgroundStyle, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline || !s.is3D) return;
    const Box box(s);
    ops->drawPolyline(box.outlineX, box.outlineY, 7, &backgroundStyle, context);
    // The edges where the back faces meet.
    for (int k = 0; k < 3; ++k) {
        double a[3] = {box.B[0], box.B[1], box.B[2]}, b[3] = {box.B[0], box.B[1], box.B[2]};
        a[k] = box.lo[k];
        b[k] = box.hi[k];
        box.segment(a, b, gridStyle, ops, context);
    }
    for (int j = 0; j < 3; ++j) drawAxisTicks(box, j, frameStyle, gridStyle, ops, context);
}

void draw3DAxisLabels(const ScaleRecord& s, const DrawStyle& frameStyle, const DeviceOps* ops,
                      intptr_t context) {
    if (!ops || !ops->drawPolyline || !s.is3D) return;
    const Box box(s);
    ops->drawPolyline(box.outlineX, box.outlineY, 7, &frameStyle, context);
    if (!ops->drawText) return;
    for (int j = 0; j < 3; ++j) drawAxisLabels(box, j, ops, context);
}

int64_t formatBoxTickLabel(double v, double labelStep, char* buffer) {
    if (std::fabs(v) < 0.01 * std::fabs(labelStep)) v = 0;
    return formatBoxTickLabel(v, TickLabelForm{'K', kBoxLabelDigits}, buffer);
}

int64_t formatBoxTickLabel(double v, const TickLabelForm& form, char* buffer) {
    return formatTickLabel(buffer, v, form);
}

}  // namespace orv
