// Control-design grids: z-plane, s-plane, Hall and Nichols charts.

#include "render/control_grids.h"

#include <cmath>

#include "render/grids.h"

namespace orv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2 * kPi;
// Points of one piece of curve handed to the device at a time.
constexpr int kChunk = 16;
// A damping spiral turns by 0.05 rad a step and crosses the negative real
// axis after 63 steps; this only bounds a walk that rounding stalls.
constexpr int kMaxSpiralSteps = 1000;
// Periods of phase a Nichols curve is drawn in.
constexpr int kMaxPeriods = 5;

bool canDraw(const ScaleRecord& s, const DeviceOps* ops) {
    return ops != nullptr && ops->drawPolyline != nullptr && !s.is3D;
}

// Draws the pixel points as polylines, one per run of finite points; a run
// of one point draws nothing.
void drawRuns(const double* px, const double* py, int n, const DrawStyle& style,
              const DeviceOps* ops, intptr_t context) {
    int start = 0;
    while (start < n) {
        while (start < n && !(std::isfinite(px[start]) && std::isfinite(py[start]))) ++start;
        int end = start;
        while (end < n && std::isfinite(px[end]) && std::isfinite(py[end])) ++end;
        if (end - start >= 2) ops->drawPolyline(px + start, py + start, end - start, &style, context);
        start = end;
    }
}

// The curve of n data points (n <= kChunk) and, with `mirror`, its image in
// the real axis (y negated; only y is mapped again).
void drawDataCurve(const ScaleRecord& s, const double* x, const double* y, int n, bool mirror,
                   const DrawStyle& style, const DeviceOps* ops, intptr_t context) {
    double px[kChunk], py[kChunk];
    mapToPixels(s, x, y, nullptr, n, px, py, nullptr);
    drawRuns(px, py, n, style, ops, context);
    if (!mirror) return;
    double negated[kChunk];
    for (int i = 0; i < n; ++i) negated[i] = -y[i];
    mapToPixels(s, nullptr, negated, nullptr, n, nullptr, py, nullptr);
    drawRuns(px, py, n, style, ops, context);
}

// Data x at the left edge of the plot rectangle; the stored lower x limit
// when the mapping cannot be inverted.
double leftEdgeX(const ScaleRecord& s) {
    double c = (s.plotRect[0] - s.xOffset) / s.xFactor;
    if (isLogX(s)) c = std::exp(c);
    if (std::fabs(s.xFactor) > 1e9 || std::isnan(c)) c = s.limitMin[kAxisX];
    return c;
}

// Damping ratios 0.1, 0.2, ... while below 0.9999 (the step added up: nine
// values).
template <class Visit>
void eachDampingRatio(Visit&& visit) {
    for (double zeta = 0.1; zeta < 0.9999; zeta += 0.1) visit(zeta);
}

// One Nichols curve, in (phase, magnitude) points.
struct NicholsCurve {
    double phase[kChunk];
    double magnitude[kChunk];
    int n = 0;

    // A point of the Nyquist plane; below unity magnitude the phase is
    // taken one period lower.
    void addNyquist(double re, double im, double M) {
        double p = std::atan2(im, re);
        if (M < 1) p -= kTwoPi;
        add(p, std::sqrt(re * re + im * im));
    }
    void add(double p, double m) {
        if (n >= kChunk) return;
        phase[n] = p;
        magnitude[n] = m;
        ++n;
    }
};

// The periods of phase a Nichols curve is drawn in: from `first` (the
// period whose copy is drawn first) `count` copies, each one period
// further to the left; `shift` is one period in pixels.
struct PhasePeriods {
    double first = 0;
    int count = 0;
    double shift = 0;
};

// Draws the curve in every period, then its mirror image about phase -pi
// likewise.
void drawNicholsCurve(const ScaleRecord& s, const NicholsCurve& curve, const PhasePeriods& periods,
                      const DrawStyle& style, const DeviceOps* ops, intptr_t context) {
    const int n = curve.n;
    double px[kChunk], py[kChunk], shifted[kChunk];
    mapToPixels(s, curve.phase, curve.magnitude, nullptr, n, px, py, nullptr);
    for (int mirror = 0; mirror < 2; ++mirror) {
        if (mirror) {
            double phase[kChunk];
            for (int i = 0; i < n; ++i) phase[i] = -kTwoPi - curve.phase[i];
            mapToPixels(s, phase, nullptr, nullptr, n, px, nullptr, nullptr);
        }
        for (int k = 0; k < periods.count; ++k) {
            const double offset = -(periods.first + double(k)) * periods.shift;
            for (int i = 0; i < n; ++i) shifted[i] = px[i] + offset;
            drawRuns(shifted, py, n, style, ops, context);
        }
    }
}

}  // namespace

void drawZGridFrequency(const ScaleRecord& s, double wT, const DrawStyle& style,
                        const DeviceOps* ops, intptr_t context) {
    if (!canDraw(s, ops)) return;
    // exp(sT) for |sT| = wT along the damping angles 0 to pi/2.
    double x[kChunk], y[kChunk];
    x[0] = std::cos(wT);
    y[0] = std::sin(wT);
    for (int k = 1; k < kChunk - 1; ++k) {
        const double a = double(k) * kPi / 30;
        const double r = std::exp(-wT * std::sin(a));
        x[k] = r * std::cos(wT * std::cos(a));
        y[k] = r * std::sin(wT * std::cos(a));
    }
    x[kChunk - 1] = std::exp(-wT);
    y[kChunk - 1] = 0;
    drawDataCurve(s, x, y, kChunk, true, style, ops, context);
}

void drawZGridDamping(const ScaleRecord& s, double zeta, const DrawStyle& style,
                      const DeviceOps* ops, intptr_t context) {
    if (!canDraw(s, ops)) return;
    if (!(zeta >= 0 && zeta <= 1)) return;  // NaN too: its spiral never ends
    if (zeta == 1) {
        const double x[2] = {0, 1}, y[2] = {0, 0};
        drawDataCurve(s, x, y, 2, false, style, ops, context);
        return;
    }
    // exp(sT) along the ray of damping zeta: each step turns by 0.05 rad
    // and shrinks by q, from (1, 0) to the negative real axis.
    const double q = std::exp(-0.05 * zeta / std::sqrt(1 - zeta * zeta));
    const double c = std::cos(0.05) * q, sn = std::sin(0.05) * q;
    double x[kChunk], y[kChunk];
    x[0] = 1;
    y[0] = 0;
    int n = 1;
    for (int step = 0; step < kMaxSpiralSteps; ++step) {
        const double px = x[n - 1], py = y[n - 1];
        double nx = px * c - py * sn;
        double ny = px * sn + py * c;
        if (ny < 0) {  // the crossing of this step's segment with the real axis
            nx = (py * nx - px * ny) / (py - ny);
            ny = 0;
        }
        x[n] = nx;
        y[n] = ny;
        ++n;
        const bool onAxis = !(ny > 0);
        if (n == kChunk || onAxis) {
            drawDataCurve(s, x, y, n, true, style, ops, context);
            x[0] = nx;
            y[0] = ny;
            n = 1;
        }
        if (onAxis && !(nx > 0)) return;
    }
    if (n > 1) drawDataCurve(s, x, y, n, true, style, ops, context);
}

void drawSGridDamping(const ScaleRecord& s, double zeta, const DrawStyle& style,
                      const DeviceOps* ops, intptr_t context) {
    if (!canDraw(s, ops)) return;
    if (zeta == 0) {
        drawVerticalDataLine(s, 0, style, ops, context);
        return;
    }
    const double c = leftEdgeX(s);
    const double k = std::sqrt(1 - zeta * zeta) / zeta * c;
    const double x[3] = {c, 0, c}, y[3] = {-k, 0, k};
    drawDataCurve(s, x, y, 3, false, style, ops, context);
}

void drawZGrid(const ScaleRecord& s, const DrawStyle& style, bool full, const DeviceOps* ops,
               intptr_t context) {
    if (!canDraw(s, ops)) return;
    drawUnitCircle(s, style, ops, context);
    if (!full) return;
    eachDampingRatio([&](double zeta) { drawZGridDamping(s, zeta, style, ops, context); });
    // pi/10, 2 pi/10, ... while not above pi (the step added up: ten curves).
    for (double wT = kPi / 10; wT <= kPi; wT += kPi / 10)
        drawZGridFrequency(s, wT, style, ops, context);
}

void drawSGrid(const ScaleRecord& s, const DrawStyle& style, bool full, const DeviceOps* ops,
               intptr_t context) {
    if (!canDraw(s, ops)) return;
    drawVerticalDataLine(s, 0, style, ops, context);
    if (!full) return;
    eachDampingRatio([&](double zeta) { drawSGridDamping(s, zeta, style, ops, context); });
    // Ten circles at a step of a tenth of the power-of-ten multiple of pi
    // that reaches the left edge.
    const double c = std::fabs(leftEdgeX(s));
    if (!ops->drawEllipse || !(c > 0) || !std::isfinite(c)) return;
    double d = kPi;
    while (d > c) d /= 10;
    while (c > d) d *= 10;
    for (int i = 1; i <= 10; ++i) drawDataCircle(s, 0, 0, double(i) * d / 10, style, ops, context);
}

void drawHallGrid(const ScaleRecord& s, const DrawStyle& style, bool full, const DeviceOps* ops,
                  intptr_t context) {
    if (!canDraw(s, ops) || !ops->drawEllipse) return;
    drawUnitCircle(s, style, ops, context);
    drawHorizontalDataLine(s, 0, style, ops, context);
    if (!full) return;
    // Closed-loop magnitude M = 10^v: -20, -10, -6, -4 and -2 dB, the 0 dB
    // line, then 2, 4, 6, 10 and 20 dB.
    auto magnitudeCircle = [&](double v) {
        const double M = std::pow(10.0, v), M2 = M * M;
        drawDataCircle(s, -M2 / (M2 - 1), 0, std::fabs(M / (M2 - 1)), style, ops, context);
    };
    constexpr double kBelow[5] = {-1, -0.5, -0.3, -0.2, -0.1};
    constexpr double kAbove[5] = {0.1, 0.2, 0.3, 0.5, 1};
    for (const double v : kBelow) magnitudeCircle(v);
    drawVerticalDataLine(s, -0.5, style, ops, context);
    for (const double v : kAbove) magnitudeCircle(v);
    // Closed-loop phase: 90 degrees, then the pairs of circles of the
    // other angles whose size suits the plot.
    drawDataCircle(s, -0.5, 0, 0.5, style, ops, context);
    const double size = ((s.limitMax[kAxisX] - s.limitMin[kAxisX]) +
                         (s.limitMax[kAxisY] - s.limitMin[kAxisY])) / 10;
    constexpr double kPhases[6] = {75, 60, 45, 30, 20, 10};  // degrees
    for (const double degrees : kPhases) {
        const double p = degrees * kPi / 180;
        const double r = 0.5 / std::sin(p);
        if (!(size < r && r < 25 * size)) continue;
        const double cy = 0.5 / std::tan(p);
        drawDataCircle(s, -0.5, cy, r, style, ops, context);
        drawDataCircle(s, -0.5, -cy, r, style, ops, context);
    }
}

void drawNicholsGrid(const ScaleRecord& s, const DrawStyle& style, bool full,
                     const DeviceOps* ops, intptr_t context) {
    if (!canDraw(s, ops)) return;
    for (int k = 0; k <= 4; ++k) drawVerticalDataLine(s, -kPi - kTwoPi * k, style, ops, context);
    drawHorizontalDataLine(s, 1, style, ops, context);
    if (!full) return;
    constexpr double kMagnitudes[7] = {4, 2, 1.4142135623731, 1, 0.70710678118655, 0.5, 0.25};
    for (const double M : kMagnitudes)
        drawNicholsMagnitude(s, M, style, ops, context);
}

void drawNicholsMagnitude(const ScaleRecord& s, double M, const DrawStyle& style,
                          const DeviceOps* ops, intptr_t context) {
    if (!canDraw(s, ops)) return;
    double plo, phi, mlo, mhi;
    getVisibleXRange(s, &plo, &phi);
    getVisibleYRange(s, &mlo, &mhi);
    if (!(mhi > 0) || !(phi > plo) || !(mhi > mlo)) return;

    // Period e holds the phases from -2 pi (e + 1) to -2 pi e; the visible
    // ones run from e (the rightmost) to f, at most five of them.
    PhasePeriods periods;
    const double e = std::floor(phi / -kTwoPi);
    double f = std::ceil(plo / -kTwoPi);
    if (!std::isfinite(e) || !std::isfinite(f)) return;
    if (f > e + (kMaxPeriods - 1)) f = e + (kMaxPeriods - 1);
    if (!(f >= e)) return;
    periods.first = e;
    periods.count = int(f - e) + 1;
    if (periods.count > kMaxPeriods) periods.count = kMaxPeriods;
    periods.shift = (isLogX(s) ? std::log(kTwoPi) : kTwoPi) * s.xFactor;

    if (M == 1) {
        // The line re = -0.5, up to the visible top magnitude.
        if (mhi < 0.5) return;
        const double h = std::sqrt(mhi * mhi - 0.25);
        NicholsCurve line;
        for (int i = 0; i < kChunk; ++i) {
            const double di = double(i);
            const double im = ((h > 10 && i < kChunk - 1) ? 10 * di : h * di) * di / 225;
            line.add(std::atan2(im, -0.5) - kTwoPi, std::sqrt(im * im + 0.25));
        }
        drawNicholsCurve(s, line, periods, style, ops, context);
        return;
    }

    // The circle of the Nyquist plane where |G / (1 + G)| = M.
    const double r = M / (1 - M * M), c = M * r;
    NicholsCurve first;
    first.add(M > 1 ? -kPi : -kTwoPi, std::fabs(c + r));
    for (int i = 1; i < kChunk; ++i) {
        const double t = double(i) * kPi / 30;
        first.addNyquist(c + r * std::cos(t), r * std::sin(t), M);
    }
    drawNicholsCurve(s, first, periods, style, ops, context);

    // The other half, over an angle shrunk until it stays near the visible
    // magnitudes.
    auto beyondTop = [&](double t) {
        const double re = c - r * std::cos(t), im = r * std::sin(t);
        return std::sqrt(re * re + im * im) > mhi;
    };
    double B = 1.4;
    do {
        B /= 1.4;
    } while (B > 0.001 && beyondTop(B * kPi / 4));
    NicholsCurve second;
    second.add(-kPi, std::fabs(c - r));
    for (int j = 1; j < kChunk; ++j) {
        const double t = double(j) * B * kPi / 30;
        second.addNyquist(c - r * std::cos(t), r * std::sin(t), M);
    }
    drawNicholsCurve(s, second, periods, style, ops, context);
}

}  // namespace orv
