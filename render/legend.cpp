// Title and legend of a subplot.

#include "render/legend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "render/figure_text.h"
#include "render/markers.h"

namespace orv {

namespace {

// The automatic place is kept only when legendDragX equals this value exactly, since drawLegend
// compares with !=; legendDragY is never compared with it.
constexpr double kNotMoved = -1e9;

// Replaces a null table with the empty one, so later code can test single operations without
// testing the pointer first.
const DeviceOps* opsOrEmpty(const DeviceOps* ops) { return ops ? ops : &kEmptyDeviceOps; }

// Line `index` of a '\n'-separated text; missing lines are empty.
void lineOf(const char* text, int64_t length, int64_t index, const char** outStart,
            int64_t* outLength) {
    // Skips `index` newlines. For "a\nb" (length 3), index 1 gives start 2 and length 1, while
    // index 2 finds no further newline and gives an empty line.
    int64_t start = 0;
    for (int64_t k = 0; k < index && start <= length; ++k) {
        const void* nl = start < length ? std::memchr(text + start, '\n', size_t(length - start))
                                        : nullptr;
        // length + 1 marks that the lines ran out: it ends the loop, and the test below then
        // returns an empty line.
        start = nl ? static_cast<const char*>(nl) - text + 1 : length + 1;
    }
    if (start >= length || text == nullptr) {
        *outStart = "";
        *outLength = 0;
        return;
    }
    const void* nl = std::memchr(text + start, '\n', size_t(length - start));
    *outStart = text + start;
    *outLength = (nl ? static_cast<const char*>(nl) - text : length) - start;
}

// Repeats the first corner as the fifth point so that the outline closes. Top and bottom may be
// swapped without changing the rectangle.
void closedBox(double left, double right, double top, double bottom, const DrawStyle& style,
               const DeviceOps* ops, intptr_t context) {
    if (!ops->drawPolyline) return;
    const double xs[5] = {left, left, right, right, left};
    const double ys[5] = {top, bottom, bottom, top, top};
    ops->drawPolyline(xs, ys, 5, &style, context);
}

uint8_t mixChannel(uint8_t fill, uint8_t line) { return uint8_t((3 * int(fill) + int(line)) / 4); }

}  // namespace

void drawSubplotTitle(const ScaleRecord& subplot, const FigureStyle* style, double* scratch,
                      int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    ops = opsOrEmpty(ops);
    if (!ops->drawText) return;
    const FigureStyle& fs = style ? *style : builtinFigureStyle();
    // The search is bounded by the array, so a title that fills it without a terminator is used at
    // its full size.
    const void* nul = std::memchr(subplot.title, 0, sizeof subplot.title);
    const int64_t length =
        nul ? static_cast<const char*>(nul) - subplot.title : int64_t(sizeof subplot.title);
    if (length == 0) return;
    const bool math = (subplot.options & kOptionMath) != 0;
    const double x = subplot.plotRect[0];
    // Midway between the outer and plot edges, for example 20 for edges 0 and 40; this works for
    // either direction of y.
    const double y = (subplot.outerRect[2] + subplot.plotRect[2]) / 2;
    if (math) {
        drawFigureText(x, y, subplot.title, length, 0x1, &fs.titlefont, true, false, scratch,
                       scratchDoubles, ops, context);
    } else {
        // Plain text gets no font argument, so the title font is selected on the device around the
        // call and the figure font put back afterwards. The math branch passes its font instead.
        selectFigureFont(fs.titlefont, false, ops, context);
        drawFigureText(x, y, subplot.title, length, 0x1, nullptr, false, false, scratch,
                       scratchDoubles, ops, context);
        selectFigureFont(fs.figfont, false, ops, context);
    }
}

// Measures all n lines, then places the box in the plot rectangle. "M" is measured in the device's
// current font, so the caller must select the legend font first. On false (n <= 0 or a box that
// does not fit) no output is written; on true each non-null output is.
bool layoutLegend(const ScaleRecord& subplot, int64_t n, int64_t textLength, const char* text,
                  bool framed, const FontStyle* legendFont, double* scratch,
                  int64_t scratchDoubles, const DeviceOps* ops, intptr_t context,
                  double* outCentreX, double* outCentreY, double* outHalfWidth,
                  double* outHalfHeight, double* outSampleX, double* outTextX,
                  double* outFirstLineY, double* outLineStep, double* outHalfM) {
    ops = opsOrEmpty(ops);
    if (n <= 0) return false;
    if (text == nullptr || textLength < 0) textLength = 0;
    const double mx = ops->textMarginX, my = ops->textMarginY;

    // Half the height of "M" in the current font; the record's character
    // height stands in without a measure operation.
    double hM = std::fabs(subplot.tickCharHeight);
    if (ops->measureText) {
        hM = 0;
        ops->measureText("M", 1, nullptr, &hM, nullptr, nullptr, context);
    }
    const double f = hM / 2;

    // The row height starts at hM, so a legend of blank lines still gets rows of at least that
    // height.
    double w = 0, g = hM;
    for (int64_t i = 0; i < n; ++i) {
        const char* line = nullptr;
        int64_t length = 0;
        lineOf(text, textLength, i, &line, &length);
        w = std::max(w, measureFigureText(line, length, subplot, legendFont, true, scratch,
                                          scratchDoubles, ops, context));
        g = std::max(g, measureFigureText(line, length, subplot, legendFont, false, scratch,
                                          scratchDoubles, ops, context));
    }

    const double plotX0 = subplot.plotRect[0], plotX1 = subplot.plotRect[1];
    const double plotY0 = subplot.plotRect[2], plotY1 = subplot.plotRect[3];
    // Across the box: 0.5 mx, the sample of width f, 0.5 mx, the text, 0.5 mx. With mx = 4, f = 6
    // and w = 50, W is 62, the sample spans 2 to 8 and the text 10 to 60.
    const double W = w + 1.5 * mx + f;
    // Written as a negated <= so that a NaN size is rejected too; the height test below does the
    // same.
    if (!(W <= (plotX1 - plotX0) - (framed ? 2 * mx : 2))) return false;
    const double p = g + 0.5 * my;
    const double nd = double(n);
    if (!(nd * p + my <= std::fabs(plotY0 - plotY1) - (framed ? 2 * my : 2))) return false;

    const double hw = W / 2;
    const double side = framed ? mx : 1;
    const double cx = (subplot.options & 0x400000) ? plotX0 + side + hw : plotX1 - side - hw;
    const double hh = nd * p / 2;
    const double t = framed ? my : 1;
    const bool bottom = (subplot.options & 0x800000) != 0;
    double cy, first, step;
    if (plotY0 < plotY1) {  // y downwards
        // Since 2 * hh equals nd * p, a bottom box ends my + t above the plot's lower edge. With
        // plotY1 = 300, my = t = 4, p = 10 and n = 3, cy is 277, the box ends at 292 and the lines
        // lie at 267, 277 and 287.
        cy = bottom ? plotY1 - my - t - nd * p + hh : plotY0 + t + hh;
        first = cy - hh + p / 2;
        step = p;
    } else {
        // Mirror image for y upwards: the top edge is cy + hh, so the first line lies below it and
        // the step is negative.
        cy = bottom ? plotY1 + my + t + nd * p - hh : plotY0 - t - hh;
        first = cy + hh - p / 2;
        step = -p;
    }
    if (outCentreX) *outCentreX = cx;
    if (outCentreY) *outCentreY = cy;
    if (outHalfWidth) *outHalfWidth = hw;
    if (outHalfHeight) *outHalfHeight = hh;
    if (outSampleX) *outSampleX = cx - hw + 0.5 * mx + 0.5 * f;
    if (outTextX) *outTextX = cx - hw + mx + f;
    if (outFirstLineY) *outFirstLineY = first;
    if (outLineStep) *outLineStep = step;
    if (outHalfM) *outHalfM = f;
    return true;
}

// Selects the font before layoutLegend measures with it, then draws the box and, on top, the
// entries. If entries is null or the box does not fit, nothing is drawn and the outputs keep their
// old values, but the figure font is still selected again when there is a style.
void drawLegend(const ScaleRecord& subplot, int64_t n, int64_t textLength, const char* text,
                const double* entries, bool framed, const FigureStyle* style, double* outCentreX,
                double* outCentreY, double* outHalfWidth, double* outHalfHeight, double* scratch,
                int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    ops = opsOrEmpty(ops);
    const FontStyle* font = style ? &style->legendfont : nullptr;
    if (font) {
        selectFigureFont(*font, false, ops, context);
    } else {
        selectDefaultFont(ops, context);
    }

    double cx, cy, hw, hh, sampleX, textX, firstY, step, f;
    if (entries != nullptr &&
        layoutLegend(subplot, n, textLength, text, framed, font, scratch, scratchDoubles, ops,
                     context, &cx, &cy, &hw, &hh, &sampleX, &textX, &firstY, &step, &f)) {
        const bool yDown = subplot.plotRect[2] < subplot.plotRect[3];
        const double dragX = subplot.legendDragX, dragY = subplot.legendDragY;
        if (dragX != kNotMoved && std::isfinite(dragX) && std::isfinite(dragY)) {
            // The automatic place stays shaded under a moved legend.
            DrawStyle shade = style ? style->legend : builtinDrawStyle();
            Color c = 0xFF636363u;
            if (style) {
                const Color fill = style->legend.fillColor, line = style->legend.lineColor;
                c = makeColor(mixChannel(colorRed(fill), colorRed(line)),
                              mixChannel(colorGreen(fill), colorGreen(line)),
                              mixChannel(colorBlue(fill), colorBlue(line)), 255);
            }
            shade.styleFlags |= kStyleFill;
            shade.lineWidth = 0;
            shade.lineColor = 0xFF000000u;
            shade.fillColor = c;
            closedBox(cx - hw, cx + hw, cy - hh, cy + hh, shade, ops, context);
            // Left edge at dragX, the top edge on the page at dragY.
            const double dx = dragX - (cx - hw);
            const double dy = dragY - (yDown ? cy - hh : cy + hh);
            cx += dx;
            sampleX += dx;
            textX += dx;
            cy += dy;
            firstY += dy;
        }

        DrawStyle box = style ? style->legend : builtinDrawStyle();
        if (!style) box.lineStyle = 'n';
        closedBox(cx - hw, cx + hw, cy - hh, cy + hh, box, ops, context);

        const DrawStyle base = style ? style->draw : builtinDrawStyle();
        const bool math = (subplot.options & kOptionMath) != 0;
        for (int64_t i = 0; i < n; ++i) {
            const double ly = firstY + double(i) * step;
            DrawStyle entry;
            // Each entry takes 8 doubles, so entry i starts at slot 8 * i.
            readElementStyle(entries, 8 * i, false, &base, &entry);
            const char lineStyle = entry.lineStyle;
            // The entry's own line style is kept aside for the sample line; the filled square is
            // drawn with the base line style.
            entry.lineStyle = base.lineStyle;
            if (ops->drawPolyline && (entry.styleFlags & kStyleFill)) {
                const double a = f / 2;
                const double xs[4] = {sampleX - a, sampleX + a, sampleX + a, sampleX - a};
                const double ys[4] = {ly - a, ly - a, ly + a, ly + a};
                ops->drawPolyline(xs, ys, 4, &entry, context);
            }
            // The cast keeps character codes above 127 from comparing as negative where char is
            // signed. Zero, control codes and space mean no sample line.
            if (ops->drawPolyline && uint8_t(lineStyle) > ' ') {
                DrawStyle line = entry;
                line.lineStyle = lineStyle;
                // The marker is drawn once, at the sample's middle, below; a
                // device that draws its own markers would put one at each end.
                line.marker = 0;
                const double xs[2] = {sampleX - f / 2, sampleX + f / 2}, ys[2] = {ly, ly};
                ops->drawPolyline(xs, ys, 2, &line, context);
            }
            if (ops->drawPolyline && entry.marker != 0) {
                DrawStyle marker = entry;
                marker.lineStyle = 0;
                drawMarkers(&sampleX, &ly, 1, marker, ops, context);
            }
            const char* lineText = nullptr;
            int64_t lineLength = 0;
            lineOf(text, text ? textLength : 0, i, &lineText, &lineLength);
            drawFigureText(textX, ly, lineText, lineLength, 0x1, font, math, false, scratch,
                           scratchDoubles, ops, context);
        }
        // Reported after any drag shift, so the caller gets the centre where the box was really
        // drawn.
        if (outCentreX) *outCentreX = cx;
        if (outCentreY) *outCentreY = cy;
        if (outHalfWidth) *outHalfWidth = hw;
        if (outHalfHeight) *outHalfHeight = hh;
    }
    if (style && ops->selectFont) selectFigureFont(style->figfont, false, ops, context);
}

// Payload layout: entry count, text length in bytes, four slots that receive the drawn box's
// centre and half sizes, 8 doubles per entry, then the text bytes. The payload must be writable
// because drawLegend stores into slots 2 to 5.
void drawLegendRecord(const ScaleRecord& subplot, double* payload, int64_t payloadLength,
                      bool framed, const FigureStyle* style, double* scratch,
                      int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    if (payload == nullptr || payloadLength < 6) return;
    const double nd = payload[0], td = payload[1];
    if (!(nd >= 0) || !(td >= 0)) return;  // also NaN
    const int64_t room = payloadLength - 6;
    // Compared as doubles before the conversion, so a huge or infinite count never reaches the
    // cast, and 8 * n cannot overflow. A payload of 30 doubles leaves room for 3 entries; with n =
    // 2, 8 doubles or 64 bytes remain for text.
    if (nd > double(room / 8)) return;
    const int64_t n = int64_t(nd);
    const int64_t textRoom = (room - 8 * n) * 8;  // bytes after the entries
    if (td > double(textRoom)) return;
    const int64_t textLength = int64_t(td);
    const char* text = reinterpret_cast<const char*>(payload + 6 + 8 * n);
    drawLegend(subplot, n, textLength, text, payload + 6, framed, style, &payload[2], &payload[3],
               &payload[4], &payload[5], scratch, scratchDoubles, ops, context);
}

}  // namespace orv
