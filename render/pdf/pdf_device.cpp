// The PDF drawing device.

#include "render/pdf/pdf_device.h"

#include <cmath>
#include <cstring>

#include "render/export_text.h"
#include "render/long_lines.h"

namespace orv {

namespace {

// Coordinates the file can hold: a value that is not finite, or beyond
// 1e30, becomes -100000 or 100000 (NaN 100000).
double safe(double v) {
    // NaN has to be tested first: both comparisons below are false for it, and it would be
    // returned unchanged.
    if (std::isnan(v)) return 100000;
    if (v > 1e30) return 100000;
    if (v < -1e30) return -100000;
    return v;
}

// Values already passed through safe come out unchanged, so callers may clamp earlier when they
// need to calculate with the result.
PDFOperand num(double v) { return PDFOperand::number(safe(v)); }

// The context of every device operation is the PDFExport's address as an integer; it is not
// checked, so it must stay valid for as long as the device is used.
PDFExport* exportOf(intptr_t context) { return reinterpret_cast<PDFExport*>(context); }

DeviceColor deviceColor(Color c) {
    return DeviceColor{colorRed(c), colorGreen(c), colorBlue(c), colorAlpha(c)};
}

// Zero and the space character mean no line. The cast keeps characters above 127 from counting as
// negative.
bool hasLine(const DrawStyle* s) { return uint8_t(s->lineStyle) > 32; }
bool hasFill(const DrawStyle* s) { return (s->styleFlags & kStyleFill) != 0; }

// The paint operator of a path: fill only, fill and stroke, stroke only.
const char* paintOperator(const DrawStyle* s) {
    // With neither line nor fill this would still answer "f", so callers test for that case first
    // and write no path at all.
    if (!hasLine(s)) return "f";
    return hasFill(s) ? "B" : "S";
}

// Both ends of a segment far off on the same side: the pen only moves.
bool farApart(double x0, double y0, double x1, double y1) {
    // From x = -30000 to -25000 nothing can show, but from -30000 to 30000 the segment may cross
    // the page and is drawn. Two NaN points in a row, both clamped to 100000, also count as far
    // off.
    return (x0 < -20000 && x1 < -20000) || (x0 > 20000 && x1 > 20000) ||
           (y0 < -20000 && y1 < -20000) || (y0 > 20000 && y1 > 20000);
}

// Writes the path without painting it; the caller adds the operator. n must be at least 1, since
// the first point is read unconditionally.
void writePath(PDFExport* e, const double* x, const double* y, int64_t n) {
    PDFWriter* w = &e->writer;
    printPDFContent(w, "m", {num(x[0]), num(y[0])});
    // When the last point repeats the first, "h" takes the place of the last line, so that the
    // corner there gets a line join and not two line ends.
    const bool closed = n > 1 && x[n - 1] == x[0] && y[n - 1] == y[0];
    for (int64_t i = 1; i < n; ++i) {
        if (farApart(safe(x[i - 1]), safe(y[i - 1]), safe(x[i]), safe(y[i]))) {
            printPDFContent(w, "m", {num(x[i]), num(y[i])});
        } else if (i == n - 1 && closed) {
            printPDFContent(w, "h", {});
        } else {
            printPDFContent(w, "l", {num(x[i]), num(y[i])});
        }
    }
}

// A colour that setPDFColor gives an alpha (black is drawn opaque).
bool isTranslucent(Color c) {
    // This has to agree with setPDFColor, which returns before it reaches the alpha when the
    // colour is black.
    return colorAlpha(c) != 255 && (colorRed(c) != 0 || colorGreen(c) != 0 || colorBlue(c) != 0);
}

// The dash pattern that setPDFLineStyle sets for a line style.
DashPattern pdfDash(char lineStyle) {
    // The arrays must stay the same as those in setPDFLineStyle, or the dashes would change at the
    // first new piece. The period is the sum of one on-off cycle: 3 + 2 + 1 + 2 = 8, while "[3]"
    // means 3 on and 3 off, hence 6. Other styles count as solid.
    switch (lineStyle) {
        case '!': return DashPattern{"[3 2 1 2]", 8};
        case '-': return DashPattern{"[3]", 6};
        case ':': return DashPattern{"[1 2]", 3};
        default: return DashPattern{};
    }
}

// A long stroked line (more than kLongLinePoints points, no fill), its
// style set, written by writeLongLine.
struct PDFLineSink {
    PDFWriter* w;
    // Coordinates are clamped here once, which is why moveTo and lineTo below write them without
    // num.
    double value(double v) const { return safe(v); }
    // Receives the raw coordinates and clamps them itself, so that it judges a segment just as
    // writePath does.
    bool farOff(double x0, double y0, double x1, double y1) const {
        return farApart(safe(x0), safe(y0), safe(x1), safe(y1));
    }
    void stroke() { printPDFContent(w, "S", {}); }
    // writeLongLine calls this only when the pattern has lengths, and only between a stroke and
    // the next move, since PDF does not allow the dash operator while a path is being built.
    void dashPhase(const DashPattern& dash, double phase) {
        writePDFBytes(w, dash.lengths, -1);
        writePDFBytes(w, " ", 1);
        writePDFReal(w, phase);
        writePDFBytes(w, " d\n", -1);
    }
    // The flag for a new path is not needed: in PDF "m" begins a path and a further subpath alike.
    void moveTo(double x, double y, bool) {
        printPDFContent(w, "m", {PDFOperand::number(x), PDFOperand::number(y)});
    }
    void lineTo(double x, double y) {
        printPDFContent(w, "l", {PDFOperand::number(x), PDFOperand::number(y)});
    }
};

void writeLongStroke(PDFExport* e, const double* x, const double* y, int64_t n,
                     const DrawStyle* style) {
    // A translucent line stays one path: where two strokes overlapped, the
    // colour would show twice.
    const int64_t limit = isTranslucent(style->lineColor) ? INT64_MAX : kLongLinePoints;
    // With the limit at INT64_MAX the piece never fills up, so the line is still thinned but
    // stroked only once.
    PDFLineSink sink{&e->writer};
    writeLongLine(sink, x, y, n, limit, pdfDash(style->lineStyle));
}

// The four Bezier curves of an ellipse, from (cx - rx, cy) round and back.
void writeEllipsePath(PDFExport* e, double cx, double cy, double rx, double ry) {
    PDFWriter* w = &e->writer;
    // The distance of the control points from the axis points, as a fraction of the radius; about
    // 0.552 brings a cubic curve closest to a quarter circle. With a radius of 10 the handles are
    // 5.5 long.
    const double k = 0.55;
    printPDFContent(w, "m", {num(cx - rx), num(cy)});
    printPDFContent(w, "c", {num(cx - rx), num(cy + k * ry), num(cx - k * rx), num(cy + ry),
                             num(cx), num(cy + ry)});
    printPDFContent(w, "c", {num(cx + k * rx), num(cy + ry), num(cx + rx), num(cy + k * ry),
                             num(cx + rx), num(cy)});
    printPDFContent(w, "c", {num(cx + rx), num(cy - k * ry), num(cx + k * rx), num(cy - ry),
                             num(cx), num(cy - ry)});
    printPDFContent(w, "c", {num(cx - k * rx), num(cy - ry), num(cx - rx), num(cy - k * ry),
                             num(cx - rx), num(cy)});
    printPDFContent(w, "h", {});
}

// Adds a separate subpath without painting it, so that several strokes of one symbol can share the
// caller's paint operator.
void lineSegment(PDFExport* e, double xa, double ya, double xb, double yb) {
    printPDFContent(&e->writer, "m", {num(xa), num(ya)});
    printPDFContent(&e->writer, "l", {num(xb), num(yb)});
}

// Takes each corner once, without repeating the first: "h" draws the last side. count must be at
// least 1.
void closedShape(PDFExport* e, const double (*p)[2], int count) {
    printPDFContent(&e->writer, "m", {num(p[0][0]), num(p[0][1])});
    for (int i = 1; i < count; ++i) printPDFContent(&e->writer, "l", {num(p[i][0]), num(p[i][1])});
    printPDFContent(&e->writer, "h", {});
}

// The style's marker at each point, as the renderer draws markers on other
// devices: size 8 unless given, a filled symbol outlined in the edge colour,
// '.' a small disc, '^' and 'v' exchanged so that they keep their screen
// orientation on the y-up page.
void drawMarkerShapes(PDFExport* e, const double* x, const double* y, int64_t n,
                      const DrawStyle* style) {
    // The choices up to the symbol test mirror drawMarkers in render/markers.cpp; a change to one
    // without the other would make exported markers differ from those on other devices.
    char marker = style->marker;
    double s = style->markerSize > 0 ? double(style->markerSize) * 1e-6 : 8;
    DrawStyle ms = *style;
    ms.styleFlags |= kStyleFill;
    ms.joinCap |= 0x3;
    // The outline is solid even when the element's line is dashed or absent; hasLine is then true,
    // so the edge colour is set as well.
    ms.lineStyle = '_';
    ms.lineColor = style->markerEdgeColor;
    ms.fillColor = marker == '.' ? style->markerEdgeColor : style->markerFaceColor;
    if (marker == '.') {
        marker = 'o';
        s /= 5;
    }
    // The shapes below are written as for y growing downwards, while the page's y grows upwards.
    // '.' has already become 'o' and is not affected.
    if (marker == '^') marker = 'v';
    else if (marker == 'v') marker = '^';
    // The test for 0 is needed on its own, because strchr finds the terminating zero of the
    // string. Returning before "q" leaves nothing in the file for an unknown marker.
    if (marker == 0 || std::strchr("+x*[d^v<>o", marker) == nullptr) return;
    const double h = s / 2, t = s / 3;
    PDFWriter* w = &e->writer;
    // One saved state and one style serve all the markers, which keeps the output for many points
    // short.
    printPDFContent(w, "q", {});
    setPDFLineStyle(e, &ms);
    for (int64_t i = 0; i < n; ++i) {
        const double px = x[i], py = y[i];
        // A point that is not finite is skipped and not clamped; otherwise a marker would be
        // written at the substitute coordinates.
        if (!std::isfinite(px) || !std::isfinite(py)) continue;
        switch (marker) {
            case '+':
                lineSegment(e, px - h, py, px + h, py);
                lineSegment(e, px, py - h, px, py + h);
                break;
            case 'x':
                lineSegment(e, px - h, py - h, px + h, py + h);
                lineSegment(e, px - h, py + h, px + h, py - h);
                break;
            case '*':
                lineSegment(e, px - t, py + h, px + t, py - h);
                lineSegment(e, px + t, py + h, px - t, py - h);
                lineSegment(e, px - h, py, px + h, py);
                break;
            case '[': {
                const double p[4][2] = {{px - h, py - h}, {px - h, py + h}, {px + h, py + h},
                                        {px + h, py - h}};
                closedShape(e, p, 4);
                break;
            }
            case 'd': {
                const double p[4][2] = {{px + h, py}, {px, py + h}, {px - h, py}, {px, py - h}};
                closedShape(e, p, 4);
                break;
            }
            case '^': {
                const double p[3][2] = {{px, py - h}, {px - h, py + t}, {px + h, py + t}};
                closedShape(e, p, 3);
                break;
            }
            case 'v': {
                const double p[3][2] = {{px, py + h}, {px - h, py - t}, {px + h, py - t}};
                closedShape(e, p, 3);
                break;
            }
            case '<': {
                const double p[3][2] = {{px - h, py}, {px + t, py - h}, {px + t, py + h}};
                closedShape(e, p, 3);
                break;
            }
            case '>': {
                const double p[3][2] = {{px + h, py}, {px - t, py - h}, {px - t, py + h}};
                closedShape(e, p, 3);
                break;
            }
            // Only 'o' can get here, since the strchr test has let through no symbol without a
            // case of its own. A new symbol needs both an entry in that string and a case.
            default:  // 'o'
                writeEllipsePath(e, px, py, h, h);
                break;
        }
        // Each marker is painted before the next one begins, so where markers overlap the later
        // one covers the earlier.
        printPDFContent(w, "B", {});
    }
    printPDFContent(w, "Q", {});
}

// Saves the graphics state and leaves it open; each call needs a matching pdfUnclip, whose "Q"
// removes the clip again.
void pdfClip(double x0, double x1, double y0, double y1, intptr_t context) {
    PDFExport* e = exportOf(context);
    PDFWriter* w = &e->writer;
    // Clamping comes before the subtraction, because infinite bounds could otherwise give a NaN
    // size. Bounds of minus and plus infinity become -100000 and 100000, a width of 200000.
    x0 = safe(x0), x1 = safe(x1), y0 = safe(y0), y1 = safe(y1);
    printPDFContent(w, "q", {});
    // The rectangle starts at y1 with height y0 - y1, so it covers the same area whichever of the
    // two is larger; PDF accepts a negative height.
    printPDFContent(w, "re", {num(x0), num(y1), num(x1 - x0), num(y0 - y1)});
    // "W" only marks the path as a clip, which takes effect with the next painting operator; "n"
    // is that operator and paints nothing.
    printPDFContent(w, "W", {});
    printPDFContent(w, "n", {});
}

// Everything set since the matching pdfClip goes back too, not just the clip.
void pdfUnclip(intptr_t context) { printPDFContent(&exportOf(context)->writer, "Q", {}); }

void pdfPolyline(const double* x, const double* y, int64_t n, const DrawStyle* style,
                 intptr_t context) {
    if (x == nullptr || y == nullptr || n <= 0 || style == nullptr) return;
    PDFExport* e = exportOf(context);
    // An element with neither line nor fill writes no path but may still have markers, so this is
    // no early return.
    if (hasLine(style) || hasFill(style)) {
        printPDFContent(&e->writer, "q", {});
        // The style is set inside "q" and "Q", so its colours, dash and width do not reach the
        // next element.
        setPDFLineStyle(e, style);
        // A filled path must not be split: each piece would be filled as a shape of its own.
        if (n > kLongLinePoints && !hasFill(style)) {
            writeLongStroke(e, x, y, n, style);
        } else {
            writePath(e, x, y, n);
            printPDFContent(&e->writer, paintOperator(style), {});
        }
        printPDFContent(&e->writer, "Q", {});
    }
    // Markers come after the "Q", so they start from the page's state and not from the line's, and
    // they lie on top of the line.
    if (style->marker != 0) drawMarkerShapes(e, x, y, n, style);
}

void pdfEllipse(double cx, double cy, double rx, double ry, const DrawStyle* style,
                intptr_t context) {
    // paintOperator relies on this test, as it takes a style without a line to be a filled one.
    if (style == nullptr || (!hasLine(style) && !hasFill(style))) return;
    PDFExport* e = exportOf(context);
    printPDFContent(&e->writer, "q", {});
    setPDFLineStyle(e, style);
    writeEllipsePath(e, cx, cy, rx, ry);
    printPDFContent(&e->writer, paintOperator(style), {});
    printPDFContent(&e->writer, "Q", {});
}

// Text that layoutPDFText writes as it is: every character in Times-Roman
// (or "?"), no newline byte (which the layout takes for a line break).
bool isPlainTimesText(const char* text, int64_t length, bool* highBytes) {
    *highBytes = false;
    for (int64_t i = 0; i < length; ++i) {
        if (text[i] == '\n') return false;
        // After an early return at a newline this flag covers only the part before it, so it means
        // something only when the answer is true.
        if (uint8_t(text[i]) >= 0x80) *highBytes = true;
    }
    // Pure ASCII is accepted without asking; only text with higher bytes needs the search for
    // Symbol characters.
    return !*highBytes || !exportTextUsesSymbol(text, length, ExportCharset::kWindows1252);
}

// The text as runs of Times-Roman and Symbol in one text object, its left
// end where exportTextLeft puts it, every byte inside the string literals
// (newlines included) escaped by the writer. Nothing but the first
// operators when the baseline lies below the page, as layoutPDFText does.
void writeTextRuns(PDFExport* e, double x, double y, const char* text, int64_t length,
                   uint64_t align) {
    PDFWriter* w = &e->writer;
    // The width is measured over the whole text, all runs together, because alignment needs the
    // left end before the first run is written.
    const double size = e->fontSize;
    double width = 0;
    measureExportText(text, length, size, ExportCharset::kWindows1252, &width, nullptr, nullptr,
                      nullptr);
    const PDFOperand times = PDFOperand::raw("/FT"), symbol = PDFOperand::raw("/FS");
    printPDFContent(w, "BT", {});
    printPDFContent(w, "Tf", {times, num(size)});
    printPDFContent(w, "Td", {num(exportTextLeft(x, align, width)), num(y)});
    if (y >= 0) {
        // Starts as the font the "Tf" above has selected, so a text that begins in Times-Roman
        // does not select it again.
        int current = kExportTextFont;
        char chunk[256];
        int64_t position = 0;
        int font = kExportTextFont;
        while (true) {
            // Each call moves position on and reports the font of the piece it returns. A run
            // longer than the chunk comes in several pieces, and these join up because "Tj" leaves
            // the text position at the end of what it has shown.
            const int64_t n = nextExportRun(text, length, &position, ExportCharset::kWindows1252,
                                            chunk, int64_t(sizeof chunk), &font);
            if (n <= 0) break;
            if (font != current) {
                printPDFContent(w, "Tf", {font == kExportSymbolFont ? symbol : times, num(size)});
                current = font;
                // Times-Roman is marked as used from the start by initPDFWriter; Symbol is marked
                // here, once a run needs it.
                if (font == kExportSymbolFont) w->usedFonts |= int32_t(1) << kPDFFontSymbol;
            }
            printPDFContent(w, "Tj", {PDFOperand::string(chunk, n)});
        }
    }
    printPDFContent(w, "ET", {});
}

void pdfText(double x, double y, const char* text, int64_t length, uint64_t align,
             const DeviceColor* color, intptr_t context) {
    if (text == nullptr) return;
    if (length < 0) length = int64_t(std::strlen(text));
    PDFExport* e = exportOf(context);
    PDFWriter* w = &e->writer;
    // Bit 0x1 gives 0 (left), bit 0x2 gives 2 (right) and neither gives 1 (centred). With both
    // bits set, left wins.
    const int alignment = (align & 0x1) ? 0 : (align & 0x2) ? 2 : 1;
    // The baseline and the left end where the EPS device puts them.
    const double baseline = safe(exportTextBaseline(y, align, e->fontSize));

    bool highBytes = false;
    const bool plain = isPlainTimesText(text, length, &highBytes);
    // Plain text beyond ASCII goes out in Windows-1252, the fonts' encoding
    // ("?" for what it lacks): in a buffer on the stack, or for a long text
    // in one from the writer's memory callback (one byte per character at
    // most).
    char local[1024];
    // Stays null unless the text needs more than the stack buffer; the release at the end depends
    // on that.
    void* heap = nullptr;
    const char* shown = text;
    int64_t shownLength = length;
    // ASCII text goes out from the caller's own bytes, and text that is not plain is converted run
    // by run in writeTextRuns.
    if (plain && highBytes) {
        char* buffer = local;
        if (length > int64_t(sizeof local)) {
            // When there is no memory the text is dropped here, before any operator is written, so
            // no "q" is left without its "Q".
            if (w->memory == nullptr || w->memory(&heap, length, w->memoryUser) != 0 || !heap) return;
            buffer = static_cast<char*>(heap);
        }
        int64_t position = 0;
        int font = kExportTextFont;
        // One call converts the whole text: plain text has no Symbol run at which to stop, and the
        // capacity of length bytes allows one byte for each input byte.
        shownLength = nextExportRun(text, length, &position, ExportCharset::kWindows1252, buffer,
                                    length, &font);
        shown = buffer;
    }

    if (color) {
        printPDFContent(w, "q", {});
        // Set as the fill colour, because PDF paints text with the fill colour by default. Without
        // a colour the text takes whatever fill colour is current.
        setPDFColor(e, color, true);
    }
    if (plain) {
        PDFTextRequest request;
        request.font.family = "Times";
        request.font.size = e->fontSize;
        // Centred text 20 wide at x = 100 is handed over at 100.5 and moved by -10.5, so it starts
        // at 90. Right-aligned, it is handed over at 101 and moved by -21, so it starts at 80.
        request.alignment = alignment;
        // The layout moves the text by 0, -(w + 1) / 2 or -(w + 1) itself:
        // the left end lands where exportTextLeft puts it.
        request.x = safe(alignment == 0 ? x : alignment == 1 ? x + 0.5 : x + 1);
        request.y = baseline;
        request.text = shown;
        request.length = shownLength;
        layoutPDFText(w, request);
    } else {
        writeTextRuns(e, safe(x), baseline, text, length, align);
    }
    if (color) printPDFContent(w, "Q", {});
    // The same callback frees the buffer when called with -1. This has to wait until layoutPDFText
    // is done, since the request points into the buffer.
    if (heap != nullptr) w->memory(&heap, -1, w->memoryUser);
}

void pdfMeasure(const char* text, int64_t length, double* width, double* lineHeight,
                double* descent, double* axisHeight, intptr_t context) {
    // As the text is drawn, with the EPS device's metrics.
    measureExportText(text, length, exportOf(context)->fontSize, ExportCharset::kWindows1252, width,
                      lineHeight, descent, axisHeight);
}

// Writes nothing, but gives the operation table an entry that can be called.
void pdfFrameRect(double, double, double, double, intptr_t) {}

void pdfImage(double x, double y, int64_t width, int64_t height, int64_t pixelWidth,
              int64_t pixelHeight, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
              intptr_t context) {
    // The last test keeps 3 * width * height, the byte count of a colour image, within int64_t.
    // Dividing instead of multiplying means the test itself cannot overflow.
    if (red == nullptr || width <= 0 || height <= 0 || width > INT64_MAX / 3 / height) return;
    PDFExport* e = exportOf(context);
    PDFWriter* w = &e->writer;
    // Colour needs both further planes; if either is null, the red plane alone is written as grey
    // levels.
    const bool colour = green != nullptr && blue != nullptr;
    const int64_t pixels = width * height;
    printPDFContent(w, "q", {});
    // An image fills the unit square in PDF, and this matrix stretches the square to its size on
    // the page. An image of 100 by 50 with pixels of 2 by 2 covers 200 by 100, with its lower left
    // corner at (x, y).
    printPDFContent(w, "cm", {num(double(width) * double(pixelWidth)), num(0), num(0),
                              num(double(height) * double(pixelHeight)), num(x), num(y)});
    writePDFBytes(w, "BI\n/W ", -1);
    writePDFInteger(w, width, -1);
    writePDFBytes(w, "\n/H ", -1);
    writePDFInteger(w, height, -1);
    writePDFBytes(w, colour ? "\n/CS /RGB" : "\n/CS /G", -1);
    writePDFBytes(w, "\n/BPC 8\n/F [/A85]\nID ", -1);
    // The samples must go out in the encoding that the /A85 filter above announces, beginning with
    // an empty group.
    w->encoding = kPDFEncodeAscii85;
    w->groupCount = 0;
    if (colour) {
        // Three separate planes become red, green, blue triples, 256 pixels at a time, so no
        // memory is needed for the whole image. 600 pixels go out as 256, 256 and 88.
        uint8_t chunk[3 * 256];
        for (int64_t i = 0; i < pixels;) {
            int64_t n = 0;
            for (; n < 256 && i < pixels; ++n, ++i) {
                chunk[3 * n] = red[i];
                chunk[3 * n + 1] = green[i];
                chunk[3 * n + 2] = blue[i];
            }
            writePDFStreamData(w, chunk, 3 * n);
        }
    } else {
        writePDFStreamData(w, red, pixels);
    }
    // The encoded data has to be ended before "EI", or the operator would run into the samples.
    closePDFStreamData(w);
    writePDFBytes(w, "EI\n", -1);
    printPDFContent(w, "Q", {});
}

}  // namespace

// One device unit is one unit of the page in both directions. Either output may be null.
void unitDeviceScale(double* scaleX, double* scaleY, intptr_t) {
    if (scaleX) *scaleX = 1;
    if (scaleY) *scaleY = 1;
}

// The entries are matched to the fields of DeviceOps by position, so a field added or moved there
// needs the same change here. A null entry is an operation this device does not offer, which
// callers must test for.
const DeviceOps kPDFDeviceOps = {
    &pdfClip,
    &pdfUnclip,
    &pdfPolyline,
    &pdfEllipse,
    nullptr,
    &pdfText,
    &pdfMeasure,
    nullptr,
    &pdfFrameRect,
    &pdfImage,
    &unitDeviceScale,
    0.24,
    0.24,
    8,
    8,
    20,
    1,
    1,
};

void setPDFColor(PDFExport* e, const DeviceColor* color, bool fill) {
    // Black writes nothing and relies on PDF's initial colour, which is black. The drawing
    // functions here therefore set colours inside "q" and "Q"; a colour left over from an earlier
    // element would otherwise show instead.
    if (color == nullptr || (color->red == 0 && color->green == 0 && color->blue == 0)) return;
    printPDFContent(&e->writer, fill ? "rg" : "RG",
                    {PDFOperand::number(color->red / 255.0), PDFOperand::number(color->green / 255.0),
                     PDFOperand::number(color->blue / 255.0)});
    // An opaque colour leaves the current alpha alone, which is one more reason to restore the
    // state after each element.
    if (color->alpha != 255) {
        const double alpha = color->alpha / 255.0;
        setPDFAlpha(&e->writer, alpha, alpha);
    }
}

// Changes the graphics state and does not save it, so callers that want it undone write "q" before
// and "Q" after. It must come before the path begins.
void setPDFLineStyle(PDFExport* e, const DrawStyle* style) {
    PDFWriter* w = &e->writer;
    if (hasFill(style)) {
        const DeviceColor c = deviceColor(style->fillColor);
        setPDFColor(e, &c, true);
    }
    if (hasLine(style)) {
        const DeviceColor c = deviceColor(style->lineColor);
        setPDFColor(e, &c, false);
    }
    switch (style->lineStyle) {
        // These arrays also stand in pdfDash, which continues them in the later pieces of a long
        // line; here the phase is 0, the start of the pattern.
        case '!': writePDFBytes(w, "[3 2 1 2] 0 d\n", -1); break;
        case '-': writePDFBytes(w, "[3] 0 d\n", -1); break;
        case ':': writePDFBytes(w, "[1 2] 0 d\n", -1); break;
        case '_': writePDFBytes(w, "[] 0 d\n", -1); break;
        case 'n': printPDFContent(w, "w", {num(e->lineWidth / 2)}); break;
        default: break;
    }
    if (!hasLine(style)) return;
    // Later "w" operators replace earlier ones, so the order sets the priority: a width in the
    // style wins over the doubled width, and that over the half width of 'n'. A stored width of
    // 1500000 gives 1.5.
    if (style->styleFlags & 0x2) printPDFContent(w, "w", {num(2 * e->lineWidth)});
    if (style->lineWidth > 0) printPDFContent(w, "w", {num(double(style->lineWidth) / 1e6)});
    // The page starts with round joins and caps, set in initPDFWriter. Bit 0x1 asks for mitred
    // joins and bit 0x2 for butt caps, as the markers do to get sharp corners.
    if (style->joinCap & 0x1) printPDFContent(w, "j", {PDFOperand::whole(0)});
    if (style->joinCap & 0x2) printPDFContent(w, "J", {PDFOperand::whole(0)});
}

int initPDFWriter(PDFExport* e, double width, double height, double lineWidth, double fontSize,
                  OutputSink* sink) {
    e->frameFlag = 0;
    // Only negative values are replaced by the defaults; a width or font size of 0 is kept as
    // given.
    e->lineWidth = lineWidth < 0 ? 1 : lineWidth;
    e->fontSize = fontSize < 0 ? 9 : fontSize;
    resetPDFWriter(&e->writer, sink);
    // Set after the reset, so that the reset cannot undo it.
    e->writer.usedFonts = int32_t(1) << kPDFFontTimesRoman;
    // Whole points; a size that is not a number, or absurd, is kept in range.
    auto whole = [](double v) -> int64_t {
        // Written as a negated test so that NaN gives 0 as well. Fractions are cut off: 612.9
        // becomes 612.
        if (!(v > 0)) return 0;
        if (v > 1e9) return 1000000000;
        return int64_t(v);
    };
    // Each step runs only if the one before succeeded, so the first status other than 0 is the one
    // returned.
    int status = beginPDFPage(&e->writer, whole(width), whole(height));
    if (status == 0) status = printPDFContent(&e->writer, "j", {PDFOperand::whole(1)});
    if (status == 0) status = printPDFContent(&e->writer, "J", {PDFOperand::whole(1)});
    // A width of 1 is what a PDF page starts with, so it need not be written.
    if (status == 0 && e->lineWidth != 1)
        status = printPDFContent(&e->writer, "w", {num(e->lineWidth)});
    return status;
}

}  // namespace orv
