// Stepping over a subplot's elements, and rectangles through the device.

#include "figures/subplot_render.h"

#include "figures/plot_memory.h"

namespace orv {

namespace {

// Length in words of the element at p: its four header words and its count
// of payload words; 0 when it does not fit the list.
int64_t elementWords(const double* list, int64_t length, int64_t p) {
    if (p < 0 || length - p < 4) return 0;
    const double count = list[p + 3];
    if (!(count >= 0) || count > double(length - p - 4)) return 0;
    return 4 + int64_t(count);
}

}  // namespace

bool renderSubplotElements(const double* list, int64_t length, double*, int64_t, SubplotRecord&,
                           int64_t* position, const FigureStyle*, bool, int64_t, int64_t, int64_t,
                           int64_t, const DeviceOps*, intptr_t) {
    int64_t p = *position;
    int64_t n = elementWords(list, length, p);
    if (n == 0 || list[p] != double(kPlotKindSubplotStart)) return false;
    p += n;
    while (p < length) {
        n = elementWords(list, length, p);
        if (n == 0) {
            *position = length;
            return false;
        }
        if (list[p] == double(kPlotKindSubplotStart)) {
            *position = p;
            return true;
        }
        p += n;
    }
    *position = length;
    return false;
}

DrawStyle rectOutlineStyle() {
    DrawStyle s{};
    s.lineWidth = 0;
    s.markerSize = 0;
    s.lineStyle = '-';
    s.marker = 0;
    s.styleFlags = 0;
    s.lineColor = 0xFF000000u;
    return s;
}

namespace {

void polylineRect(double x0, double x1, double y0, double y1, const DrawStyle& style,
                  const DeviceOps* ops, intptr_t context) {
    const double x[5] = {x0, x1, x1, x0, x0};
    const double y[5] = {y0, y0, y1, y1, y0};
    ops->drawPolyline(x, y, 5, &style, context);
}

}  // namespace

void drawSelectionFrame(double x0, double x1, double y0, double y1, const DrawStyle& style,
                        const DeviceOps* ops, intptr_t context) {
    if (ops == nullptr || ops->drawPolyline == nullptr) return;
    if (ops->clip != nullptr) ops->clip(x0, x1, y0, y1, context);
    polylineRect(x0, x1, y0, y1, style, ops, context);
    if (ops->unclip != nullptr) ops->unclip(context);
}

void drawRectOutline(double x0, double x1, double y0, double y1, const DeviceOps* ops,
                     intptr_t context) {
    if (ops == nullptr || ops->drawPolyline == nullptr) return;
    polylineRect(x0, x1, y0, y1, rectOutlineStyle(), ops, context);
}

}  // namespace orv
