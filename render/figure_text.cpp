// Text and math in figures (first form: plain text only).

#include "render/figure_text.h"

#include <cstring>

namespace orv {

void selectFigureFont(const FontStyle& font, bool dimmed, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->selectFont) return;
    Color c = font.fontColor;
    if (dimmed) c = (c & 0x00FFFFFF) | ((uint32_t(colorAlpha(c)) >> 1) << 24);
    const DeviceColor dc{colorRed(c), colorGreen(c), colorBlue(c), colorAlpha(c)};
    ops->selectFont(font.fontName[0] ? font.fontName : nullptr, font.fontSize, font.fontFlags & 0x7,
                    (font.fontFlags & kFontNoColor) ? nullptr : &dc, context);
}

void selectDefaultFont(const DeviceOps* ops, intptr_t context) {
    if (ops && ops->selectFont) ops->selectFont(nullptr, 0, 0, nullptr, context);
}

double measureFigureText(const char* text, int64_t length, const ScaleRecord& scale,
                         const FontStyle* font, bool wantWidth, double*, int64_t,
                         const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->measureText) {
        if (!wantWidth) return scale.plotRect[2] - scale.outerRect[2] < 0
                                   ? scale.outerRect[2] - scale.plotRect[2]
                                   : scale.plotRect[2] - scale.outerRect[2];
        return scale.plotRect[0] - scale.outerRect[0] + scale.tickCharWidth;
    }
    if (font) selectFigureFont(*font, false, ops, context);
    double w = 0, h = 0;
    ops->measureText(text, length, &w, &h, nullptr, nullptr, context);
    if (font) selectDefaultFont(ops, context);
    return wantWidth ? w + scale.tickCharWidth : h;
}

void drawFigureText(double x, double y, const char* text, int64_t length, uint64_t alignment,
                    const FontStyle* font, bool, bool dimmed, double*, int64_t,
                    const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawText) return;
    if (font) selectFigureFont(*font, dimmed, ops, context);
    ops->drawText(x, y, text, length, alignment, nullptr, context);
    if (font) selectDefaultFont(ops, context);
}

void measureMath(const char*, int64_t, bool, double, double* outWidth, double* outHeight, double*,
                 int64_t, const DeviceOps*, intptr_t) {
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
}

void drawMath(double, double, uint64_t, const char*, int64_t, bool, double, const Color*, bool,
              uint8_t, double*, int64_t, const DeviceOps*, intptr_t) {}

}  // namespace orv
