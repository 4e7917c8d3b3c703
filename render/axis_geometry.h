#pragma once
// Small pieces shared by the frame, tick, grid and 3-D box drawing: tick
// walks, one value mapped to a pixel, a segment drawn through the device, the
// axis labels of a scale record, and a guard that puts the y-axis bytes
// back.

#include <cmath>
#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"
#include "render/ticks.h"

namespace orv::axis {

// Option bits per axis (axis lines, ticks, grid, tick labels, explicit).
enum : int64_t {
    kXLines = 0x1,
    kXTicks = 0x2,
    kXGrid = 0x4,
    kXLabels = 0x8,
    kXExplicit = 0x10,
    kYLines = 0x20,
    kYTicks = 0x40,
    kYGrid = 0x80,
    kYLabels = 0x100,
    kYExplicit = 0x200,
    kZGrid = 0x1000,
};

// Pixel of a data value on the x axis, or on the y axis that mapping
// currently uses (y2 while currentY2 is set). NaN when it does not map.
inline double pixelX(const ScaleRecord& s, double v) {
    double p = NAN;
    mapToPixels(s, &v, nullptr, nullptr, 1, &p, nullptr, nullptr);
    return p;
}
inline double pixelY(const ScaleRecord& s, double v) {
    double p = NAN;
    mapToPixels(s, nullptr, &v, nullptr, 1, nullptr, &p, nullptr);
    return p;
}

// A 2-point polyline; nothing when a coordinate is not finite.
inline void drawSegment(double x0, double y0, double x1, double y1, const DrawStyle& style,
                        const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawPolyline) return;
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    const double xs[2] = {x0, x1};
    const double ys[2] = {y0, y1};
    ops->drawPolyline(xs, ys, 2, &style, context);
}

// Axis label number index (0 x, 1 y, 2 y2) of the record: its bytes and
// length. Empty when the field holds fewer texts.
inline const char* axisLabel(const ScaleRecord& s, int index, int64_t* length) {
    constexpr int64_t kSize = int64_t(sizeof s.axisLabels);
    int64_t start = 0;
    for (int k = 0; k < index; ++k) {
        while (start < kSize && s.axisLabels[start] != '\0') ++start;
        ++start;  // past the NUL
    }
    if (start >= kSize) {
        *length = 0;
        return "";
    }
    int64_t end = start;
    while (end < kSize && s.axisLabels[end] != '\0') ++end;
    *length = end - start;
    return s.axisLabels + start;
}

// Saves limitsOnY2 and currentY2 and puts them back when it goes.
struct YAxisBytes {
    ScaleRecord& s;
    uint8_t limits, mapping;
    explicit YAxisBytes(ScaleRecord& record)
        : s(record), limits(record.limitsOnY2), mapping(record.currentY2) {}
    ~YAxisBytes() {
        s.limitsOnY2 = limits;
        s.currentY2 = mapping;
    }
    YAxisBytes(const YAxisBytes&) = delete;
    YAxisBytes& operator=(const YAxisBytes&) = delete;
    // Ranges and mapping both on the y axis (false) or the y2 axis (true).
    void use(bool y2) {
        s.limitsOnY2 = y2 ? 1 : 0;
        s.currentY2 = y2 ? 1 : 0;
    }
};

// Sign that leads from the edge `from` towards the edge `to`.
inline double towards(double from, double to) { return to >= from ? 1.0 : -1.0; }

// Tick and line walks end long before this; it only bounds a walk whose
// step is lost in the rounding of its start.
constexpr int64_t kMaxTicks = 100000;

// first + k * step for k = 0, 1, ... while below end.
template <class Visit>
void walkLinear(double first, double step, double end, Visit&& visit) {
    if (!(step > 0) || !std::isfinite(first)) return;
    for (int64_t k = 0; k < kMaxTicks; ++k) {
        const double v = first + double(k) * step;
        if (!(v < end)) break;
        visit(v);
    }
}

// The values of a logarithmic tick list from the start decade while below
// end.
template <class Visit>
void walkLog(const double* list, double start, double end, Visit&& visit) {
    LogTickWalk walk(list, start, end);
    double v;
    for (int64_t k = 0; k < kMaxTicks && walk.next(&v); ++k) visit(v);
}

}  // namespace orv::axis
