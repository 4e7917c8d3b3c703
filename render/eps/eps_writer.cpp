// The EPS writer and device.

#include "render/eps/eps_writer.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "builtins/io/charsets.h"
#include "builtins/io/numfmt.h"
#include "engine/version.h"
#include "render/export_text.h"
#include "render/long_lines.h"
#include "render/pdf/pdf_device.h"

namespace orv {

namespace {

// Turns device calls for lines, ellipses, text and images into PostScript, collected in the
// writer's buffer and passed to its sink when space runs short. writeEPSHeader has to run first:
// it sets up the writer and defines the short procedures that the drawing functions then call by
// name. endEPSExport closes the dictionary and sends what is left. The device context is the
// EPSWriter pointer itself. Drawing functions that set a colour, width or dash pattern do so
// between gs and gr, so the next call starts again from the inherited state.
EPSWriter* writerOf(intptr_t context) { return reinterpret_cast<EPSWriter*>(context); }

// Empties the buffer even when there is no sink; the bytes are then dropped, so writing can go on
// without one.
void flush(EPSWriter* w) {
    if (w->position > 0 && w->sink != nullptr) w->sink->put(w->buffer, w->position);
    w->position = 0;
}

int64_t freeBytes(const EPSWriter* w) { return w->capacity - w->position; }

// A byte is stored only while at least two bytes are free.
void storeByte(EPSWriter* w, char byte) {
    if (freeBytes(w) < 2) flush(w);
    w->buffer[w->position++] = byte;
}

// Mode 0 ends lines with CR alone, mode 1 with LF alone, and other values with CR LF.
void storeLineEnd(EPSWriter* w) {
    if (w->lineEndMode != 1) storeByte(w, '\r');
    if (w->lineEndMode != 0) storeByte(w, '\n');
}

// A number is never split: when it does not fit, the buffer goes first.
void storeNumber(EPSWriter* w, double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e30) v = v < 0 ? -10000 : 10000;
    char text[48];
    int64_t length = 0;
    zem::formatDouble(text, &length, v, 2, 'g', 0, 0, 0, 0, 0, 0, 0, int64_t(sizeof text));
    // The copy below has no check of its own, so room is made here for the whole number, with one
    // byte kept spare as in storeByte.
    if (freeBytes(w) - 1 < length) flush(w);
    std::memcpy(w->buffer + w->position, text, size_t(length));
    w->position += length;
}

// Flushes early at the end of a call. storeByte and storeNumber still test for space themselves,
// so correctness does not hang on the 10.
void endCall(EPSWriter* w) {
    if (freeBytes(w) < 10) flush(w);
}

// Passes no values, so "%f" and "%%" come out exactly as written, which the header's "%%" comment
// lines need.
void text(EPSWriter* w, const char* format) { writeEPSText(w, format, -1, false, nullptr, 0); }

void textWith(EPSWriter* w, const char* format, std::initializer_list<double> values) {
    writeEPSText(w, format, -1, false, values.begin(), int64_t(values.size()));
}

DeviceColor deviceColor(Color c) {
    return DeviceColor{colorRed(c), colorGreen(c), colorBlue(c), colorAlpha(c)};
}

// Style 0 and the space character mean no line. The cast keeps codes above 127 positive, so they
// count as a line where char is signed.
bool hasLine(const DrawStyle* s) { return uint8_t(s->lineStyle) > 32; }
bool hasFill(const DrawStyle* s) { return (s->styleFlags & kStyleFill) != 0; }

// A coordinate for the far-off test: what is not finite counts as far off.
double farValue(double v) {
    if (std::isnan(v)) return 100000;
    return v;
}

// True only when both ends lie beyond the same side, so that the segment cannot cross the drawing.
// x from 25000 to 30000 is dropped, while x from -25000 to 25000 is kept.
bool farApart(double x0, double y0, double x1, double y1) {
    x0 = farValue(x0), y0 = farValue(y0), x1 = farValue(x1), y1 = farValue(y1);
    return (x0 < -20000 && x1 < -20000) || (x0 > 20000 && x1 > 20000) ||
           (y0 < -20000 && y1 < -20000) || (y0 > 20000 && y1 > 20000);
}

// The fill part and the stroke part of a shape whose path is current.
void paint(EPSWriter* w, const DrawStyle* style) {
    const bool line = hasLine(style);
    if (hasFill(style)) {
        // f uses up the current path. With a line to follow, gs saves the path and gr brings it
        // back for the stroke, undoing the fill colour too. Without a line, the caller's own gr
        // ends the fill colour.
        if (line) text(w, "gs ");
        const DeviceColor fill = deviceColor(style->fillColor);
        setEPSColor(w, &fill);
        text(w, line ? "f gr\n" : "f\n");
    }
    if (line) {
        setEPSLineStyle(w, style);
        text(w, "s\n");
    }
}

// The gs here stays open after the call, so each clip needs one epsUnclip to restore the earlier
// clip region and graphics state.
void epsClip(double x0, double x1, double y0, double y1, intptr_t context) {
    textWith(writerOf(context), "gs n %f %f m %f %f l %f %f l %f %f l cl clip\n",
             {x0, y0, x1, y0, x1, y1, x0, y1});
}

void epsUnclip(intptr_t context) { text(writerOf(context), "gr\n"); }

// A coordinate as storeNumber writes it.
double writtenValue(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 1e30) return v < 0 ? -10000 : 10000;
    return v;
}

// The dash pattern of the prolog's procedure for a line style.
DashPattern epsDash(char lineStyle) {
    switch (lineStyle) {
        case '-': return DashPattern{"[8 5]", 13};
        case ':': return DashPattern{"[1 5]", 6};
        case '!': return DashPattern{"[8 5 1 5]", 19};
        default: return DashPattern{};
    }
}

// A long stroked line (more than kLongLinePoints points, no fill): its
// style set once, then written by writeLongLine.
struct EPSLineSink {
    EPSWriter* w;
    double value(double v) const { return writtenValue(v); }
    bool farOff(double x0, double y0, double x1, double y1) const { return farApart(x0, y0, x1, y1); }
    void stroke() { text(w, "s\n"); }
    // Replaces the pattern that the style's procedure set at phase 0, for example "[8 5] 3
    // setdash" to start 3 units into the pattern.
    void dashPhase(const DashPattern& dash, double phase) {
        text(w, dash.lengths);
        textWith(w, " %f setdash\n", {phase});
    }
    void moveTo(double x, double y, bool newPath) { textWith(w, newPath ? "n %f %f m\n" : "%f %f m\n", {x, y}); }
    void lineTo(double x, double y) { textWith(w, "%f %f l\n", {x, y}); }
};

// The style is set once for all strokes inside; gs and gr keep it, and the dash phases set on the
// way, from reaching later drawing.
void writeLongStroke(EPSWriter* w, const double* x, const double* y, int64_t n,
                     const DrawStyle* style) {
    text(w, "gs\n");
    setEPSLineStyle(w, style);
    EPSLineSink sink{w};
    writeLongLine(sink, x, y, n, kLongLinePoints, epsDash(style->lineStyle));
    text(w, "gr\n");
}

void epsPolyline(const double* x, const double* y, int64_t n, const DrawStyle* style,
                 intptr_t context) {
    if (x == nullptr || y == nullptr || n <= 0 || style == nullptr) return;
    if (!hasLine(style) && !hasFill(style)) return;
    EPSWriter* w = writerOf(context);
    // Only an unfilled line may be split into several strokes; a fill needs its whole outline in
    // one path, however many points it has.
    if (n > kLongLinePoints && !hasFill(style)) {
        writeLongStroke(w, x, y, n, style);
        return;
    }
    text(w, "gs\nn ");
    textWith(w, "%f %f m\n", {x[0], y[0]});
    // Exact equality is meant: only a repeated first point closes the outline. NaN never equals
    // itself, so such a line stays open.
    const bool closed = n > 1 && x[n - 1] == x[0] && y[n - 1] == y[0];
    for (int64_t i = 1; i < n; ++i) {
        // A segment wholly off one side becomes a move, which starts a new subpath at its end
        // point. This test comes before the closing one, so a far-off last segment is not closed.
        if (farApart(x[i - 1], y[i - 1], x[i], y[i])) {
            textWith(w, "%f %f m\n", {x[i], y[i]});
        } else if (i == n - 1 && closed) {
            // cl replaces the last line, so the corner at the start gets a line join instead of
            // two caps.
            text(w, "cl\n");
        } else {
            textWith(w, "%f %f l\n", {x[i], y[i]});
        }
    }
    paint(w, style);
    text(w, "gr\n");
}

void epsEllipse(double cx, double cy, double rx, double ry, const DrawStyle* style,
                intptr_t context) {
    if (style == nullptr || (!hasLine(style) && !hasFill(style))) return;
    EPSWriter* w = writerOf(context);
    // The procedure e takes both radii and the leftmost point, then builds the path from four
    // Bezier quarters without painting it. With cx 100 and rx 30 it starts at x 70.
    textWith(w, "gs %f %f %f %f e\n", {rx, ry, cx - rx, cy});
    paint(w, style);
    text(w, "gr\n");
}

// A negative size selects 9; zero is kept. The prolog's fonts and the text measuring both use this
// value, so widths agree with what is drawn.
double fontSizeOf(const EPSWriter* w) { return w->fontSize < 0 ? 9 : w->fontSize; }

// Bytes as a string literal's body: the delimiters and the backslash
// escaped, every byte below 32 and from 127 up as an escape ("\n", "\r",
// "\t", "\b", "\f" or three octal digits), so that the string means the
// same and no line of the file begins inside it.
void writeStringBody(EPSWriter* w, const char* bytes, int64_t length) {
    char chunk[64];
    int64_t used = 0;
    for (int64_t i = 0; i < length; ++i) {
        const uint8_t b = uint8_t(bytes[i]);
        // One byte takes up to four characters, so the chunk is sent once more than 60 of its 64
        // are used.
        if (used > int64_t(sizeof chunk) - 4) {
            // The chunk is not null-terminated, so its length is passed, and escape is off because
            // the backslashes are already in place.
            writeEPSText(w, chunk, used, false, nullptr, 0);
            used = 0;
        }
        const char* named = b == '\n' ? "n" : b == '\r' ? "r" : b == '\t' ? "t"
                          : b == '\b' ? "b" : b == '\f' ? "f" : nullptr;
        if (b == '(' || b == ')' || b == '\\') {
            chunk[used++] = '\\';
            chunk[used++] = char(b);
        } else if (named != nullptr) {
            chunk[used++] = '\\';
            chunk[used++] = named[0];
        } else if (b < 32 || b >= 127) {
            chunk[used++] = '\\';
            // Three octal digits from the top bits down: byte 233 is 3 * 64 + 5 * 8 + 1 and
            // becomes \351. With all three always written, a digit that follows cannot be read as
            // part of the escape.
            chunk[used++] = char('0' + ((b >> 6) & 7));
            chunk[used++] = char('0' + ((b >> 3) & 7));
            chunk[used++] = char('0' + (b & 7));
        } else {
            chunk[used++] = char(b);
        }
    }
    if (used > 0) writeEPSText(w, chunk, used, false, nullptr, 0);
}

// The text's characters in the font's ISO Latin-1 encoding as a string
// literal's body; a character beyond Latin-1 (or a broken sequence) becomes
// "?" (the caller has sent what Symbol draws elsewhere).
void writeLatin1(EPSWriter* w, const char* t, int64_t length) {
    char chunk[64];
    int64_t position = 0;
    int font = kExportTextFont;
    while (true) {
        // Each call fills the chunk with the next run and moves position past it, so text of any
        // length passes through the small chunk.
        const int64_t n = nextExportRun(t, length, &position, ExportCharset::kLatin1, chunk,
                                        int64_t(sizeof chunk), &font);
        if (n <= 0) break;
        // The byte codes of a Symbol run would show as unrelated Latin-1 characters in the Times
        // font, so each is overwritten.
        if (font == kExportSymbolFont) std::memset(chunk, '?', size_t(n));
        writeStringBody(w, chunk, n);
    }
}

// Text with characters that Symbol draws: an array of its runs, each string
// preceded by its font when that changes ("Fsy" Symbol, "Ftx" Times), shown
// by the prolog's rhl, rhc or rhr, which measure the runs in their fonts.
void writeRuns(EPSWriter* w, const char* t, int64_t length) {
    char chunk[64];
    int64_t position = 0;
    int current = kExportTextFont;
    int font = kExportTextFont;
    text(w, "[");
    while (true) {
        const int64_t n = nextExportRun(t, length, &position, ExportCharset::kLatin1, chunk,
                                        int64_t(sizeof chunk), &font);
        if (n <= 0) break;
        if (font != current) {
            text(w, font == kExportSymbolFont ? "Fsy" : "Ftx");
            current = font;
        }
        text(w, "(");
        writeStringBody(w, chunk, n);
        text(w, ")");
    }
    text(w, "]");
}

void epsText(double x, double y, const char* t, int64_t length, uint64_t align,
             const DeviceColor* color, intptr_t context) {
    if (t == nullptr) return;
    if (length < 0) length = int64_t(std::strlen(t));
    EPSWriter* w = writerOf(context);
    const double f = fontSizeOf(w);
    // Without a colour the text takes the current one and no state is saved; with one, gs and the
    // gr at the end confine it to this text.
    if (color) {
        text(w, "gs ");
        setEPSColor(w, color);
    }
    const double yAdjusted = exportTextBaseline(y, align, f);
    if (exportTextUsesSymbol(t, length, ExportCharset::kLatin1)) {
        writeRuns(w, t, length);
        // Bit 0 starts the text at x and wins over bit 1, which ends it at x; with neither, it is
        // centred on x. The array is already on the stack, below the two coordinates.
        const char* show = (align & 0x1) ? "%f %f rhl" : (align & 0x2) ? "%f %f rhr" : "%f %f rhc";
        textWith(w, show, {x, yAdjusted});
    } else {
        text(w, "(");
        writeLatin1(w, t, length);
        const char* show = (align & 0x1) ? ")%f %f shl" : (align & 0x2) ? ")%f %f shr" : ")%f %f shc";
        textWith(w, show, {x, yAdjusted});
    }
    text(w, color ? " gr\n" : "\n");
}

void epsMeasure(const char* t, int64_t length, double* width, double* lineHeight, double* descent,
                double* axisHeight, intptr_t context) {
    // The PDF device measures the same way.
    measureExportText(t, length, fontSizeOf(writerOf(context)), ExportCharset::kLatin1, width,
                      lineHeight, descent, axisHeight);
}

// Writes nothing; the device table still gets a function it can call.
void epsFrameRect(double, double, double, double, intptr_t) {}

void storeHex(EPSWriter* w, uint8_t byte) {
    static const char kDigits[] = "0123456789abcdef";
    storeByte(w, kDigits[byte >> 4]);
    storeByte(w, kDigits[byte & 0xF]);
}

void epsImage(double x, double y, int64_t width, int64_t height, int64_t pixelWidth,
              int64_t pixelHeight, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
              intptr_t context) {
    // The division tests that width * height fits in 64 bits before it is computed below.
    if (red == nullptr || width <= 0 || height <= 0 || width > INT64_MAX / height) return;
    EPSWriter* w = writerOf(context);
    // Unless both green and blue are given, red alone is written as grey levels.
    const bool colour = green != nullptr && blue != nullptr;
    // Upright: the corner at the top and a negative pixel height, so that the
    // first stored row is at the top.
    const double top = y + double(height) * double(pixelHeight);
    textWith(w, colour ? "%f %f %f %f %f %f imgc" : "%f %f %f %f %f %f img",
             {x, top, double(width), double(height), double(pixelWidth), -double(pixelHeight)});
    const int64_t pixels = width * height;
    for (int64_t i = 0; i < pixels; ++i) {
        // Sixteen pixels make a line, matching one read of the prolog's strings: 16 bytes for
        // grey, 48 for colour. The line end at pixel 0 also separates the operator's name from its
        // data.
        if (i % 16 == 0) {
            endCall(w);
            storeLineEnd(w);
        }
        storeHex(w, red[i]);
        if (colour) {
            storeHex(w, green[i]);
            storeHex(w, blue[i]);
        }
    }
    // Fills the last group up to 16 pixels, because readhexstring reads until its string is full
    // and would otherwise take hex digits from the PostScript that follows. For 20 pixels, 12 are
    // added; for a multiple of 16, none.
    for (int64_t i = pixels % 16 == 0 ? 16 : pixels % 16; i < 16; ++i) {
        text(w, colour ? "000000" : "00");
    }
    storeLineEnd(w);
    endCall(w);
}

// The prolog after its comment line; "%f" takes the default line width,
// then the font size.
const char* const kProlog[] = {
    "/lw %f def % default linewidth",
    "/S 3 def % half-size of marks",
    "/S3 S 3 sqrt 2 div mul def /S2 S 2 mul def /S6 S3 2 mul def",
    "/Sn S neg def /S3n S3 neg def /S2n S2 neg def /S6n S6 neg def",
    "/bd{bind def}bind def",
    "/gs{gsave}bd",
    "/gr{grestore}bd",
    "/n{newpath}bd",
    "/m{moveto}bd",
    "/l{lineto}bd",
    "/rm{rmoveto}bd",
    "/rl{rlineto}bd",
    "/rc{rcurveto}bd",
    "/cl{closepath}bd",
    "/s{stroke}bd",
    "/f{eofill}bd",
    "/i{index}bd",
    "/e{n m 0 1 i 0.55 mul 3 i 0.45 mul 3 i 5 i 5 i rc",
    "neg 1 i 0.55 mul 0 3 i 3 i 0.45 mul 5 i 5 i rc",
    "exch neg 0 2 i 0.55 mul 2 i 0.45 mul 4 i 4 i 6 i rc",
    "dup 0.55 mul 0 2 i 4 i -0.45 mul 6 -2 roll exch neg rc}bd",
    // Marks of half-size S around the point on the stack: a point, a plus,
    // a cross, a star, a square, a diamond, two triangles and a circle.
    "/Mpt{n S 3 div 0 360 arc f}bd",
    "/Mpl{n m Sn 0 rm S2 0 rl Sn Sn rm 0 S2 rl s}bd",
    "/Mcr{n m Sn Sn rm S2 S2 rl 0 S2n rm S2n S2 rl s}bd",
    "/Mst{2 copy Mpl Mcr}bd",
    "/Msq{n m Sn Sn rm S2 0 rl 0 S2 rl S2n 0 rl cl s}bd",
    "/Mdi{n m Sn 0 rm S Sn rl S S rl Sn S rl cl s}bd",
    "/Mtu{n m 0 S rm Sn S2n rl S2 0 rl cl s}bd",
    "/Mtd{n m 0 Sn rm Sn S2 rl S2 0 rl cl s}bd",
    "/Mci{n S 0 360 arc cl s}bd",
    "/ls{[] 0 setdash}bd",
    "/lds{[8 5] 0 setdash}bd",
    "/ldt{[1 5] 0 setdash}bd",
    "/ldd{[8 5 1 5] 0 setdash}bd",
    "/lth{0.5 lw mul setlinewidth}bd",
    "/lthk{2 lw mul setlinewidth}bd",
    // Colours: blue, red, magenta, green, cyan, yellow, white.
    "/Cb{0 0 1 setrgbcolor}bd",
    "/Cr{1 0 0 setrgbcolor}bd",
    "/Cm{1 0 1 setrgbcolor}bd",
    "/Cg{0 1 0 setrgbcolor}bd",
    "/Cc{0 1 1 setrgbcolor}bd",
    "/Cy{1 1 0 setrgbcolor}bd",
    "/Cw{1 1 1 setrgbcolor}bd",
    "lw setlinewidth",
    "/Times-Roman findfont dup length dict begin{1 index/FID ne{def}{pop pop}ifelse}forall",
    "/Encoding ISOLatin1Encoding def currentdict end/Times-Roman-Latin1 exch definefont pop",
    "/Times-Roman-Latin1 findfont %f scalefont setfont",
    // Text with Symbol characters: an array of strings and the fonts that
    // draw them, measured (rw) and shown (rs) run by run.
    "/Ftx currentfont def",
    "/Fsy/Symbol findfont %f scalefont def",
    "/rw{0 exch{dup type/stringtype eq{stringwidth pop add}{setfont}ifelse}forall Ftx setfont}bd",
    "/rs{{dup type/stringtype eq{show}{setfont}ifelse}forall Ftx setfont}bd",
    "/rhl{m rs}bd",
    "/rhc{exch 2 i rw 2 div sub exch m rs}bd",
    "/rhr{exch 2 i rw sub exch m rs}bd",
    "/shl{m show}bd",
    "/shc{exch 2 i stringwidth pop 2 div sub exch m show}bd",
    "/shr{exch 2 i stringwidth pop sub exch m show}bd",
    "/imgs 16 string def",
    "/img{8[1 5 4 roll div 0 0 1 7 6 roll div 10 9 roll neg 4 index mul 10 9 roll neg 2 index mul]",
    "{currentfile imgs readhexstring pop}image}bd",
    "/imgS 48 string def",
    "/imgc{8[1 5 4 roll div 0 0 1 7 6 roll div 10 9 roll neg 4 index mul 10 9 roll neg 2 index mul]",
    "{currentfile imgS readhexstring pop}false 3 colorimage}bd",
    "1 setlinejoin 1 setlinecap",
    "",
};

}  // namespace

// The entries are positional, so their order has to follow the members of DeviceOps. A null entry
// means this device supplies no function for that slot.
const DeviceOps kEPSDeviceOps = {
    &epsClip,
    &epsUnclip,
    &epsPolyline,
    &epsEllipse,
    nullptr,
    &epsText,
    &epsMeasure,
    nullptr,
    &epsFrameRect,
    &epsImage,
    &unitDeviceScale,
    0.24,
    0.24,
    8,
    8,
    20,
    1,
    0,
};

// A negative length means a null-terminated format. Each "%f" takes the next value; once the
// values run out, or when there are none, it is copied as it stands. Escaping applies to the
// format's own bytes, not to numbers.
void writeEPSText(EPSWriter* writer, const char* format, int64_t length, bool escape,
                  const double* values, int64_t valueCount) {
    if (format == nullptr) return;
    if (length < 0) length = int64_t(std::strlen(format));
    int64_t nextValue = 0;
    for (int64_t i = 0; i < length; ++i) {
        const char c = format[i];
        if (c == '\n') {
            // A newline becomes the writer's chosen line end, so a raw newline byte cannot be sent
            // through here unchanged in every mode.
            storeLineEnd(writer);
        } else if (c == '%' && values != nullptr && i + 1 < length && format[i + 1] == 'f' &&
                   nextValue < valueCount) {
            storeNumber(writer, values[nextValue++]);
            ++i;
        } else {
            if (escape && (c == '(' || c == ')' || c == '\\')) storeByte(writer, '\\');
            storeByte(writer, c);
        }
    }
    endCall(writer);
}

void setEPSColor(EPSWriter* writer, const DeviceColor* color) {
    // Black writes nothing, since a PostScript page starts in black. This holds only while the
    // current colour is still black, so a colour must be set inside gs and gr and not over another
    // colour.
    if (color == nullptr || (color->red == 0 && color->green == 0 && color->blue == 0)) return;
    textWith(writer, "%f %f %f setrgbcolor\n",
             {color->red / 255.0, color->green / 255.0, color->blue / 255.0});
}

// Later settings win: the half width of 'n' gives way to the double width of flag 0x2, and both to
// an explicit lineWidth. Nothing is reset afterwards, so the caller has to enclose the call in gs
// and gr.
void setEPSLineStyle(EPSWriter* writer, const DrawStyle* style) {
    const DeviceColor c = deviceColor(style->lineColor);
    setEPSColor(writer, &c);
    switch (style->lineStyle) {
        case '_': text(writer, "ls\n"); break;
        case '-': text(writer, "lds\n"); break;
        case ':': text(writer, "ldt\n"); break;
        case '!': text(writer, "ldd\n"); break;
        case 'n': text(writer, "lth\n"); break;
        default: break;
    }
    if (style->styleFlags & 0x2) text(writer, "lthk\n");
    // The width is stored in millionths: 1500000 is written as 1.5. Zero or less keeps the width
    // set so far.
    if (style->lineWidth > 0) textWith(writer, "%f setlinewidth\n", {double(style->lineWidth) / 1e6});
    // The prolog selects round joins and caps; these bits switch to mitred joins and butt caps.
    if (style->joinCap & 0x1) text(writer, "0 setlinejoin\n");
    if (style->joinCap & 0x2) text(writer, "0 setlinecap\n");
}

void writeEPSHeader(EPSWriter* writer, double width, double height, int64_t lineEndMode,
                    double lineWidth, double fontSize, OutputSink* sink) {
    EPSWriter* w = writer;
    // The fields have to be set before the first text call, which already uses the line end mode,
    // position and capacity, and may flush to the sink.
    w->sink = sink;
    w->lineEndMode = lineEndMode;
    w->capacity = kEPSBufferSize;
    w->position = 0;
    w->frameFlag = 0;
    w->fontSize = fontSize;
    text(w, "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: ");
    text(w, zem::kProductVersion);
    text(w, "\n%%BoundingBox: 0 0 ");
    textWith(w, "%f %f ", {width, height});
    text(w, "\n%%EndComments\n");
    // Keeps the procedures in a dictionary of their own, which the "end" in endEPSExport removes
    // again.
    text(w, "50 dict begin\n");
    text(w, "% Procedures of the figure export\n\n");
    for (const char* line : kProlog) {
        if (std::strstr(line, "%f") != nullptr) {
            // Only the line that defines lw takes the line width; the other lines with "%f" scale
            // the Times and Symbol fonts to the same size.
            const double value = std::strncmp(line, "/lw", 3) == 0 ? lineWidth : fontSizeOf(w);
            writeEPSText(w, line, -1, false, &value, 1);
        } else {
            text(w, line);
        }
        text(w, "\n");
    }
}

// Has to be the last call: "end" matches the header's "begin", and without the flush the bytes
// still in the buffer would never reach the sink.
void endEPSExport(EPSWriter* writer) {
    text(writer, "\nend\n%%EOF\n");
    flush(writer);
}

}  // namespace orv
