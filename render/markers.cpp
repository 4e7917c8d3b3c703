// Element styles, markers and arrow heads (first form: the line only).

#include "render/markers.h"

#include <cstring>

namespace orv {

const FigureStyle& builtinFigureStyle() {
    static const FigureStyle style = [] {
        FigureStyle s;
        initDefaultFigureStyle(&s);
        return s;
    }();
    return style;
}

void readElementStyle(const double* elements, int64_t position, bool lineOnly,
                      const DrawStyle* base, DrawStyle* out) {
    *out = base ? *base : builtinDrawStyle();
    const double* p = elements + position;
    out->lineWidth = int64_t(p[0]);
    uint8_t bytes[8];
    std::memcpy(bytes, &p[1], 8);
    out->lineStyle = char(bytes[0]);
    out->styleFlags = bytes[1];
    (void)lineOnly;
}

void drawMarkers(const double* xs, const double* ys, int64_t n, const DrawStyle& style,
                 const DeviceOps* ops, intptr_t context) {
    if (ops && ops->drawPolyline) ops->drawPolyline(xs, ys, n, &style, context);
}

void drawArrowHead(double, double, double, double, const DrawStyle&, const DeviceOps*, intptr_t) {}

}  // namespace orv
