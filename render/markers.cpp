// Element styles, markers and arrow heads.
//
// The packed style of a record is eight payload slots (see readElementStyle
// in markers.h): slots 0 and 4 hold numbers, the others raw bytes, copied
// with memcpy and never converted.

#include "render/markers.h"

#include <cmath>
#include <cstring>

namespace orv {

namespace {

constexpr Color kOpaqueBlack = 0xFF000000u;
constexpr Color kOpaqueWhite = 0xFFFFFFFFu;

// A stored size (x 1e6) as an integer; anything that is not a finite number
// in the int64 range counts as 0 (the default).
int64_t storedSize(double v) {
    // The limit stays just under 2^63, beyond which the conversion to int64_t would be undefined.
    // NaN and the infinities are caught by the first test.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return int64_t(v);
}

// The index must be 0 to 7. The bytes are taken in memory order, so index 0 is the first byte
// stored and not the low byte of a number.
uint8_t slotByte(const double* slot, int index) {
    uint8_t bytes[8];
    std::memcpy(bytes, slot, 8);
    return bytes[index];
}

// The colour is the first four bytes of the slot; the other four are ignored.
Color slotColor(const double* slot) {
    uint32_t c;
    std::memcpy(&c, slot, 4);
    return c;
}

bool isFinitePoint(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

void polyline(const DeviceOps* ops, intptr_t context, const double* xs, const double* ys,
              int64_t n, const DrawStyle& style) {
    if (ops->drawPolyline) ops->drawPolyline(xs, ys, n, &style, context);
}

void segment(const DeviceOps* ops, intptr_t context, double x0, double y0, double x1, double y1,
             const DrawStyle& style) {
    const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
    polyline(ops, context, xs, ys, 2, style);
}

// One marker symbol centred at (x, y), size s, in device coordinates with y
// taken as growing downwards (the caller has already swapped the up and down
// triangles for a device whose y grows upwards).
void drawMarkerShape(char marker, double x, double y, double s, const DrawStyle& style,
                     const DeviceOps* ops, intptr_t context) {
    // Triangles reach h towards the tip and t towards the base, which puts their centroid near the
    // point. For s = 6 the tip is 3 away and the base 2.
    const double h = s / 2, t = s / 3;
    switch (marker) {
    case '+':
        segment(ops, context, x - h, y, x + h, y, style);
        segment(ops, context, x, y - h, x, y + h, style);
        break;
    case 'x':
        segment(ops, context, x - h, y - h, x + h, y + h, style);
        segment(ops, context, x - h, y + h, x + h, y - h, style);
        break;
    case '*':
        // The two slanted strokes span the full height but only t to each side, so that with the
        // level stroke they form a six-armed star.
        segment(ops, context, x - t, y + h, x + t, y - h, style);
        segment(ops, context, x + t, y + h, x - t, y - h, style);
        segment(ops, context, x - h, y, x + h, y, style);
        break;
    case '[': {
        // The outline shapes repeat their first corner as the last point, because the device
        // operation takes an open list of points and has no separate way to close it.
        const double xs[5] = {x - h, x - h, x + h, x + h, x - h};
        const double ys[5] = {y - h, y + h, y + h, y - h, y - h};
        polyline(ops, context, xs, ys, 5, style);
        break;
    }
    case 'd': {
        const double xs[5] = {x + h, x, x - h, x, x + h};
        const double ys[5] = {y, y + h, y, y - h, y};
        polyline(ops, context, xs, ys, 5, style);
        break;
    }
    case '^': {
        const double xs[4] = {x, x - h, x + h, x};
        const double ys[4] = {y - h, y + t, y + t, y - h};
        polyline(ops, context, xs, ys, 4, style);
        break;
    }
    case 'v': {
        const double xs[4] = {x, x - h, x + h, x};
        const double ys[4] = {y + h, y - t, y - t, y + h};
        polyline(ops, context, xs, ys, 4, style);
        break;
    }
    case '<': {
        const double xs[4] = {x - h, x + t, x + t, x - h};
        const double ys[4] = {y, y - h, y + h, y};
        polyline(ops, context, xs, ys, 4, style);
        break;
    }
    case '>': {
        const double xs[4] = {x + h, x - t, x - t, x + h};
        const double ys[4] = {y, y - h, y + h, y};
        polyline(ops, context, xs, ys, 4, style);
        break;
    }
    case 'o':
        if (ops->drawEllipse) ops->drawEllipse(x, y, h, h, &style, context);
        break;
    default:
        break;
    }
}

}  // namespace

const FigureStyle& builtinFigureStyle() {
    // Built on the first call and shared by all later ones; the language makes this initialisation
    // happen once even with several threads.
    static const FigureStyle style = [] {
        FigureStyle s;
        initDefaultFigureStyle(&s);
        return s;
    }();
    return style;
}

void readElementStyle(const double* elements, int64_t position, bool lineOnly,
                      const DrawStyle* base, DrawStyle* out) {
    if (out == nullptr) return;
    *out = base ? *base : builtinDrawStyle();
    // Without a packed style the caller still gets a complete DrawStyle, the base or the default
    // copied above.
    if (elements == nullptr || position < 0) return;
    const double* p = elements + position;
    out->lineWidth = storedSize(p[0]);
    // Line style and flags share slot 1, as its first and second byte. The flags must be read
    // before the colours, since they decide whether the colour slots count.
    out->lineStyle = char(slotByte(&p[1], 0));
    out->styleFlags = slotByte(&p[1], 1);
    const bool defaultColours = (out->styleFlags & kStyleDefaultColor) != 0;
    if (!defaultColours) {
        out->lineColor = slotColor(&p[2]);
        out->fillColor = slotColor(&p[3]);
    }
    if (lineOnly) return;
    out->markerSize = storedSize(p[4]);
    out->marker = char(slotByte(&p[5], 0));
    // With default colours and no marker, the edge and face colours stay those of the base.
    if (!defaultColours) {
        out->markerEdgeColor = slotColor(&p[6]);
        out->markerFaceColor = slotColor(&p[7]);
    } else if (out->marker != 0) {
        out->markerEdgeColor = kOpaqueBlack;
        out->markerFaceColor = kOpaqueWhite;
    }
}

void drawMarkers(const double* xs, const double* ys, int64_t n, const DrawStyle& style,
                 const DeviceOps* ops, intptr_t context) {
    if (ops == nullptr || xs == nullptr || ys == nullptr || n <= 0) return;
    polyline(ops, context, xs, ys, n, style);
    // Such a device has received the marker within the style of the polyline call above, so
    // drawing it here would show it twice.
    if (ops->drawsOwnMarkers) return;
    char marker = style.marker;
    if (marker == 0) return;
    // Sizes are stored in millionths: 5000000 is a marker 5 units across.
    double s = style.markerSize > 0 ? double(style.markerSize) * 1e-6 : 8.0;

    DrawStyle m = style;
    // The symbol takes the element's style but is always filled and has a solid outline, so that a
    // dashed line does not get dashed markers.
    m.styleFlags |= kStyleFill;
    m.joinCap |= 0x3;
    m.lineStyle = '_';
    m.lineColor = style.markerEdgeColor;
    m.fillColor = marker == '.' ? style.markerEdgeColor : style.markerFaceColor;
    // The dot is turned into 'o' before the ellipse test below, so it too falls back to a small
    // diamond. At the default size it is 8 / 5 = 1.6 across.
    if (marker == '.') {
        marker = 'o';
        s /= 5;
    }
    if (marker == 'o' && !ops->drawEllipse) marker = 'd';
    // drawMarkerShape assumes y growing downwards, so on a y-up device its '^' would point down.
    // The other shapes look the same either way up.
    if (ops->yAxisUp) {
        if (marker == '^') marker = 'v';
        else if (marker == 'v') marker = '^';
    }
    for (int64_t i = 0; i < n; ++i) {
        // A point that is not finite loses only its own marker; the loop goes on with the next.
        if (!isFinitePoint(xs[i], ys[i])) continue;
        drawMarkerShape(marker, xs[i], ys[i], s, m, ops, context);
    }
}

void drawArrowHead(double xTip, double yTip, double xFrom, double yFrom, const DrawStyle& style,
                   const DeviceOps* ops, intptr_t context) {
    if (ops == nullptr || !ops->drawPolyline) return;
    const double s = style.markerSize > 0 ? double(style.markerSize) * 1e-6 : 6.0;
    const double dx = xTip - xFrom, dy = yTip - yFrom;
    const double length = std::hypot(dx, dy);
    // Two equal points give no direction: no head rather than NaN corners.
    if (!(length > 0) || !std::isfinite(length) || !isFinitePoint(xTip, yTip)) return;
    // (ux, uy) is the unit direction towards the tip and (vx, vy) the same turned by a right
    // angle. An arrow from (0, 0) to (10, 0) with s = 3 has its back corners at (4, 3) and (4,
    // -3).
    const double ux = dx / length, uy = dy / length;
    const double vx = -uy, vy = ux;
    const double p1x = xTip - 2 * s * ux + s * vx, p1y = yTip - 2 * s * uy + s * vy;
    const double p2x = xTip - 2 * s * ux - s * vx, p2y = yTip - 2 * s * uy - s * vy;

    DrawStyle a = style;
    a.joinCap |= 0x3;
    a.lineStyle = '_';
    // Without this a device that draws markers from the style would put one on each corner of the
    // head.
    a.marker = 0;
    a.lineColor = style.markerEdgeColor;
    if (!(style.styleFlags & kStyleNoFaceColor)) {
        a.fillColor = style.markerFaceColor;
        a.styleFlags |= kStyleFill;
        // The first corner is repeated to close the triangle; the open head below leaves its back
        // side out by passing three points.
        const double xs[4] = {p1x, xTip, p2x, p1x}, ys[4] = {p1y, yTip, p2y, p1y};
        ops->drawPolyline(xs, ys, 4, &a, context);
    } else {
        // An open head is only stroked, whatever fill the element has.
        a.styleFlags &= uint8_t(~kStyleFill);
        const double xs[3] = {p1x, xTip, p2x}, ys[3] = {p1y, yTip, p2y};
        ops->drawPolyline(xs, ys, 3, &a, context);
    }
}

}  // namespace orv
