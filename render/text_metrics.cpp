// Character sizes and margins of a subplot.

#include "render/text_metrics.h"

#include "render/figure_text.h"

namespace orv {

namespace {

// Width and line height of "0" in the current font.
void measureZero(const DeviceOps* ops, intptr_t context, double* width, double* height) {
    *width = 0;
    *height = 0;
    ops->measureText("0", 1, width, height, nullptr, nullptr, context);
}

}  // namespace

void updateSubplotTextMetrics(ScaleRecord& scale, const FigureStyle* style, const DeviceOps* ops,
                              intptr_t context) {
    if (!ops) ops = &kEmptyDeviceOps;
    // Without a measure operation: 10 by 12 for every font.
    double tickWidth = 10, tickHeight = 12;
    double labelWidth = 10, labelHeight = 12;
    double titleHeight = 12;
    if (ops->measureText) {
        if (ops->selectFont && style) {
            double titleWidth = 0;
            selectFigureFont(style->titlefont, false, ops, context);
            measureZero(ops, context, &titleWidth, &titleHeight);
            selectFigureFont(style->tickfont, false, ops, context);
            measureZero(ops, context, &tickWidth, &tickHeight);
            selectFigureFont(style->labelfont, false, ops, context);
            measureZero(ops, context, &labelWidth, &labelHeight);
            // Whatever is drawn next starts from the device's own font.
            selectDefaultFont(ops, context);
        } else {
            measureZero(ops, context, &tickWidth, &tickHeight);
            labelWidth = tickWidth;
            labelHeight = titleHeight = tickHeight;
        }
    }
    // The heights get the sign of the device's y direction here.
    setSubplotFontMetrics(scale, tickWidth, tickHeight, labelWidth, labelHeight, titleHeight);
    if (style) {
        const MarginStyle& m = style->plotmargin;
        setSubplotMargins(scale, m.Left, m.Right, m.Top, m.Bottom, m.CenteredLabelWidth,
                          m.CenteredLabelHeight);
    } else {
        setSubplotMargins(scale, 4, 1, 1.5, 1.5, 0, 0);
    }
}

}  // namespace orv
