// Text and math in figures: plain labels through the device's text
// operations, math through the MathML layout with this file's callbacks.
//
// The layout works with y growing upwards. On a device whose y grows
// downwards every y the layout hands out is negated, so the formula keeps
// its orientation on the page; drawMath places the baseline at -y there.

#include "render/figure_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "markup/tex/tex_convert.h"

namespace orv {

namespace {

constexpr Color kOpaqueBlack = 0xFF000000u;

DeviceColor deviceColorOf(Color c) {
    return DeviceColor{colorRed(c), colorGreen(c), colorBlue(c), colorAlpha(c)};
}

// The colour with its alpha halved (the top seven bits of the alpha kept).
Color dimmedColor(Color c) { return (c & 0x00FFFFFFu) | (Color(colorAlpha(c) >> 1) << 24); }

// Swapping a null table for the empty one lets the rest of the file test single operations without
// testing the table first.
const DeviceOps* opsOrEmpty(const DeviceOps* ops) { return ops ? ops : &kEmptyDeviceOps; }

int64_t lengthOf(const char* text, int64_t length) {
    if (text == nullptr) return 0;
    return length < 0 ? int64_t(std::strlen(text)) : length;
}

// Here "$" opens TeX, which must go through convertTeX first, and "<" opens MathML, which the
// layout reads directly.
bool startsMath(const char* text, int64_t length) {
    return length > 0 && (text[0] == '$' || text[0] == '<');
}

// TeX (a text beginning with "$") to MathML in the first quarter of the
// scratch area; the rest of the area is left for the layout. False when the
// converter fails or has less than its minimum work area.
bool convertTeX(const char* text, int64_t length, double* scratch, int64_t scratchDoubles,
                const char** outText, int64_t* outLength, double** restScratch,
                int64_t* restDoubles) {
    if (scratch == nullptr || scratchDoubles <= 0) return false;
    // A scratch area of 1000 doubles gives the converter 250 doubles, or 500 units, and leaves 750
    // for the layout. Below 512 doubles the converter's share drops under 256 units and the
    // conversion is refused.
    const int64_t quarter = scratchDoubles / 4;  // doubles
    const int64_t words = quarter * 2;           // 32-bit units
    if (words < 256) return false;
    auto* work = reinterpret_cast<uint32_t*>(scratch);
    if (tex::convertTeXToMathML(text, length, tex::decodeUtf8Char, tex::writeDefaultMathMLNode,
                                nullptr, 7, work, words) != 0) {
        return false;
    }
    const char* mathml = nullptr;
    int64_t bytes = 0;
    // The converted text depends on the work area in the first quarter, so that part must stay
    // untouched until the formula has been laid out and drawn. This is why the remaining scratch
    // handed back starts after it. On failure the four outputs keep their old values.
    if (tex::getMathMLOutputUtf8(work, &mathml, &bytes) != 0 || mathml == nullptr) return false;
    *outText = mathml;
    *outLength = bytes;
    *restScratch = scratch + quarter;
    *restDoubles = scratchDoubles - quarter;
    return true;
}

// Font size of math: the given size when positive, else the height of "M"
// in the current font / 1.25, else 14.
double mathFontSize(double given, const DeviceOps* ops, intptr_t context) {
    // A NaN size fails this test too and falls through to the measured size.
    if (given > 0) return given;
    if (ops->measureText) {
        double h = 0;
        // The height is that of whatever font the device has selected at this moment, so a caller
        // that wants its own font's size must pass it. A height of 15 gives size 12.
        ops->measureText("M", 1, nullptr, &h, nullptr, nullptr, context);
        const double size = h / 1.25;
        if (size > 0 && std::isfinite(size)) return size;
    }
    return 14;
}

void selectGlyphFont(const MathContext& m, int32_t scriptLevel, int italic, int bold,
                     const DeviceColor* colour) {
    if (!m.ops->selectFont) return;
    const uint32_t style = (italic ? 2u : 0u) | (bold ? 1u : 0u);
    // There is one reduction for all script levels: at size 12, level 1 and level 2 are both set
    // at 9.
    const double size = scriptLevel != 0 ? m.fontSize * 0.75 : m.fontSize;
    m.ops->selectFont("Times", size, style, colour, m.context);
}

bool allBytesIn(const uint8_t* t, int32_t n, const char* set) {
    for (int32_t i = 0; i < n; ++i) {
        // strchr also finds the terminating zero of the set, so a zero byte in the text has to be
        // refused separately. An empty run passes, and its pointer is not read.
        if (t[i] == 0 || std::strchr(set, t[i]) == nullptr) return false;
    }
    return true;
}

// Letters without ascenders and the operators that sit as low.
bool isLowRun(const uint8_t* t, int32_t n) { return allBytesIn(t, n, "acegmnopqrsuvwxyz.-:= "); }

// Capitals, digits and letters without descenders.
bool isShallowRun(const uint8_t* t, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t c = t[i];
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        if (c == 0 || std::strchr("abcdehiklmnorstuvwxz.!?+-*:= ", c) == nullptr) return false;
    }
    return true;
}

// Layout memory comes from the arena, which does not take back single blocks; the space is
// reclaimed as a whole when the scratch area is used again.
void releaseNothing(void*, void*) {}

// Line widths are stored as whole millionths, so 1.5 becomes 1500000. A value that is not finite
// or would not fit in 64 bits becomes 0, because casting it would be undefined.
int64_t widthInMillionths(double w) {
    const double v = w * 1e6;
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) return 0;
    return int64_t(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Fonts

void selectFigureFont(const FontStyle& font, bool dimmed, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->selectFont) return;
    // The name field may come from plot memory: never read past it.
    char name[sizeof font.fontName + 1];
    std::memcpy(name, font.fontName, sizeof font.fontName);
    name[sizeof font.fontName] = '\0';
    Color c = font.fontColor;
    // Dimming acts through the colour passed to the device, so it has no effect on a font flagged
    // kFontNoColor, for which no colour is passed.
    if (dimmed) c = dimmedColor(c);
    const DeviceColor dc = deviceColorOf(c);
    // The device knows the style bits bold, italic and underlined.
    ops->selectFont(name[0] ? name : nullptr, font.fontSize,
                    font.fontFlags & (kFontBold | kFontItalic | kFontUnderline),
                    (font.fontFlags & kFontNoColor) ? nullptr : &dc, context);
}

// The drawing and measuring functions call this after using a font of their own, so that a
// selected font does not leak into the device's later text.
void selectDefaultFont(const DeviceOps* ops, intptr_t context) {
    if (ops && ops->selectFont) ops->selectFont(nullptr, 0, 0, nullptr, context);
}

// ---------------------------------------------------------------------------
// Layout callbacks

void measureMathGlyphs(const void* text, int32_t length, int32_t scriptLevel, int italic,
                       int bold, zem::MathGeometry* out, void* run) {
    const auto& m = *static_cast<const MathContext*>(run);
    if (out == nullptr) return;
    if (length < 0 || text == nullptr) length = 0;
    // Without a measuring operation each byte counts as 10 wide, with fixed extents of 20 above
    // and 5 below, so the layout still gets usable boxes.
    if (!m.ops->measureText) {
        out->bottom = -5;
        out->top = 20;
        out->width = 10.0 * length;
        return;
    }
    const DeviceColor colour = deviceColorOf(m.colour);
    selectGlyphFont(m, scriptLevel, italic, bold, &colour);
    double w = 0, h = 0, descent = 0, axis = 0;
    m.ops->measureText(length > 0 ? static_cast<const char*>(text) : "", length, &w, &h, &descent,
                       &axis, m.context);
    selectDefaultFont(m.ops, m.context);
    // This is the offset from the layout's y to the line on which drawMathGlyphs anchors the text.
    // Both functions must use the same expression, or the glyphs would leave the boxes measured
    // for them.
    const double d = descent - axis;
    const auto* t = static_cast<const uint8_t*>(text);
    out->width = w;
    // Runs without tall letters get a lower top, so that what is placed above them sits closer.
    // With h = 15, descent = -2 and axis = 3, d is -5: the top is 4 for a low run and 7 otherwise,
    // and the bottom is -2.5 for a shallow run and -5 otherwise.
    out->top = isLowRun(t, length) ? 0.6 * h + d : 0.8 * h + d;
    out->bottom = isShallowRun(t, length) ? d / 2 : d;
}

bool drawMathGlyphs(const void* text, int32_t length, int32_t scriptLevel, int italic, int bold,
                    const uint8_t* rgb, double x, double y, void* run) {
    const auto& m = *static_cast<const MathContext*>(run);
    // Having nothing to draw, or no operation to draw it with, is answered with true like a
    // successful call.
    if (!m.ops->drawText || text == nullptr || length <= 0) return true;
    // A colour set inside the formula is opaque. The context's colour, which carries any dimming,
    // applies to runs without one.
    const Color c = rgb ? makeColor(rgb[0], rgb[1], rgb[2], 255) : m.colour;
    const DeviceColor colour = deviceColorOf(c);
    selectGlyphFont(m, scriptLevel, italic, bold, &colour);
    const char* t = static_cast<const char*>(text);
    if (!m.ops->yAxisUp) y = -y;
    if (m.ops->measureText) {
        double descent = 0, axis = 0;
        m.ops->measureText(t, length, nullptr, nullptr, &descent, &axis, m.context);
        // The offset is upwards in the layout's sense, so it changes sign together with y on a
        // device whose y grows downwards.
        const double s = m.ops->yAxisUp ? 1 : -1;
        // Alignment 9 is bit 0x1 (left end) with bit 0x8 (text above the anchor). Without
        // measurements the other branch passes 0x1 alone, which centres the text vertically on y.
        m.ops->drawText(x, y + s * (descent - axis), t, length, 9, &colour, m.context);
    } else {
        m.ops->drawText(x, y, t, length, 1, &colour, m.context);
    }
    selectDefaultFont(m.ops, m.context);
    return true;
}

bool drawMathRule(const double* xs, const double* ys, int32_t count, int32_t thickness,
                  const uint8_t* rgb, int filled, void* run) {
    auto& m = *static_cast<MathContext*>(run);
    if (xs == nullptr || ys == nullptr || count <= 0) return true;
    // A single point is drawn as a small disc when the device has ellipses; otherwise it goes to
    // the polyline operation like any other rule.
    const bool dot = count == 1 && m.ops->drawEllipse;
    if (!dot && !m.ops->drawPolyline) return true;

    const Color c = rgb ? makeColor(rgb[0], rgb[1], rgb[2], 255) : m.colour;
    // A thickness of 1000 means a width of exactly 1. Other rules scale with the font: at size 16,
    // a thickness below 1 gives 1.0 and a larger one about 0.84.
    const double width = thickness == 1000 ? 1.0 : m.fontSize / (thickness < 1 ? 16.0 : 19.0);
    DrawStyle style = builtinDrawStyle();
    style.lineStyle = '_';
    style.styleFlags = kStyleDefaultColor;
    style.joinCap = 0x3;
    style.lineColor = c;
    style.fillColor = c;
    style.lineWidth = widthInMillionths(width);

    // The negated copy lives only for this call: the arena is set back after it.
    const int64_t mark = m.arena.used;
    const double* yv = ys;
    if (!m.ops->yAxisUp) {
        // The count is widened before multiplying, so the byte size cannot overflow 32 bits. If
        // the arena is full the rule is skipped and the call still answers true.
        auto* copy = static_cast<double*>(m.arena.allocate(int64_t(count) * 8));
        if (copy == nullptr) return true;
        for (int32_t i = 0; i < count; ++i) copy[i] = -ys[i];
        yv = copy;
    }
    if (dot) {
        style.lineStyle = ' ';
        style.styleFlags |= kStyleFill;
        m.ops->drawEllipse(xs[0], yv[0], width / 2, width / 2, &style, m.context);
    } else {
        if (filled) style.styleFlags |= kStyleFill;
        m.ops->drawPolyline(xs, yv, count, &style, m.context);
    }
    // Without this reset each rule would keep its copy for good, and a formula with many rules
    // could use up the room its remaining glyph runs need.
    m.arena.used = mark;
    return true;
}

void* allocFromScratch(int64_t size, void* run) {
    return static_cast<MathContext*>(run)->arena.allocate(size);
}

void initMathContext(MathContext* math, double fontSize, Color colour, bool displayStyle,
                     uint8_t mathFlag, double rootPadding, double* scratch,
                     int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    zem::MathMLRenderContext& L = math->layout;
    // Everything is cleared first, so a layout field not set below is zero or null.
    std::memset(static_cast<void*>(&L), 0, sizeof L);
    L.parser.read = zem::readUtf8Input;
    // This pointer leads into the context itself, and drawUser and allocUser point back at it as
    // well. An initialised MathContext must therefore stay where it is: a copy would still refer
    // to the original.
    L.parser.readData = &L.input;
    L.parser.trim = 1;
    L.parser.entities = zem::kMathMLEntities;
    L.utf8Text = 1;
    // The caller's displayStyle flag ends up as the layout's plain text switch. measureFigureText
    // sets it for labels without math markup, while drawMath receives false from drawFigureText.
    L.plainText = displayStyle ? 1 : 0;
    L.measureText = measureMathGlyphs;
    L.drawText = drawMathGlyphs;
    L.drawPolyline = drawMathRule;
    L.drawPath = nullptr;  // curves come flattened to drawMathRule
    L.drawUser = math;
    L.allocate = allocFromScratch;
    L.release = releaseNothing;
    L.allocUser = math;
    L.pointUnit = 1.0;
    L.pixelUnit = 0.72;
    // measureMath passes 0 here, while drawMath and measureDrawnTextWidth pass 0.1. A width that
    // must match the drawn formula therefore has to come from measureDrawnTextWidth.
    L.rootPadding = rootPadding;
    L.outlineBoxes = (mathFlag & 0x1) ? 1 : 0;
    math->ops = opsOrEmpty(ops);
    math->context = context;
    math->fontSize = fontSize;
    math->colour = colour;
    math->displayStyle = displayStyle ? 1 : 0;
    math->mathFlag = mathFlag;
    // The arena starts empty over the given scratch area, so setting up a second context on the
    // same area overwrites the results of the first.
    math->arena = ScratchArena(scratch, scratchDoubles);
}

// ---------------------------------------------------------------------------
// Math

void measureMath(const char* text, int64_t length, bool displayStyle, double fontSize,
                 double* outWidth, double* outHeight, double* scratch, int64_t scratchDoubles,
                 const DeviceOps* ops, intptr_t context) {
    // The outputs are cleared before anything can fail, so empty text, text that is too long and a
    // failed layout all report 0 by 0.
    if (outWidth) *outWidth = 0;
    if (outHeight) *outHeight = 0;
    length = lengthOf(text, length);
    // The layout takes a 32-bit length, so longer text is refused here rather than cut by the
    // cast.
    if (length <= 0 || length > INT32_MAX) return;
    ops = opsOrEmpty(ops);
    MathContext m;
    initMathContext(&m, mathFontSize(fontSize, ops, context), kOpaqueBlack, displayStyle, 0, 0.0,
                    scratch, scratchDoubles, ops, context);
    zem::MathGeometry* root = nullptr;
    if (zem::layoutMathML(&m.layout, text, int32_t(length), &root) == 0 && root != nullptr) {
        if (outWidth) *outWidth = root->width;
        // The larger extent counts on both sides, which gives a box centred on the formula's own
        // y: top 7 and bottom -5 give a height of 14, not 12.
        if (outHeight) *outHeight = 2 * std::max(root->top, -root->bottom);
    }
    zem::freeMathMLLayout(&m.layout);
}

void drawMath(double x, double y, uint64_t alignment, const char* text, int64_t length,
              bool displayStyle, double fontSize, const Color* colour, bool dimmed,
              uint8_t mathFlag, double* scratch, int64_t scratchDoubles, const DeviceOps* ops,
              intptr_t context) {
    length = lengthOf(text, length);
    if (length <= 0 || length > INT32_MAX) return;
    ops = opsOrEmpty(ops);
    Color c = colour ? *colour : kOpaqueBlack;
    // Halving turns an opaque alpha of 255 into 127.
    if (dimmed) c = dimmedColor(c);
    MathContext m;
    initMathContext(&m, mathFontSize(fontSize, ops, context), c, displayStyle, mathFlag, 0.1,
                    scratch, scratchDoubles, ops, context);
    zem::MathGeometry* root = nullptr;
    if (zem::layoutMathML(&m.layout, text, int32_t(length), &root) != 0 || root == nullptr) {
        zem::freeMathMLLayout(&m.layout);
        return;
    }
    // Drawing converts every glyph run again and takes at most what the
    // layout took; without that room left the formula is not drawn at all,
    // rather than cut off half way.
    if (m.arena.remaining() < m.arena.used) {
        zem::freeMathMLLayout(&m.layout);
        return;
    }
    const double w = root->width;
    // Bit 0x1 keeps x as the left end, bit 0x2 makes it the right end, and neither centres the
    // formula on x.
    if (alignment & 0x1) {
    } else if (alignment & 0x2) {
        x -= w;
    } else {
        x -= w / 2;
    }
    // On a device with y down this negation cancels the one in the drawing callbacks: y = 200
    // becomes -200 here and 200 again when a glyph is drawn.
    double baseline = ops->yAxisUp ? y : -y;
    // Bit 0x4 hangs the formula below the anchor and bit 0x8 stands it on the anchor. With y = 200
    // downwards, top 7 and bottom -5, the layout's y becomes -207 or -195, which is 207 or 195 on
    // the device.
    if (alignment & 0x4) {
        baseline -= root->top;
    } else if (alignment & 0x8) {
        baseline -= root->bottom;
    }
    // The offsets are added to the root's own position, not assigned, so whatever position the
    // layout gave it is kept.
    root->x += x;
    root->y += baseline;
    zem::drawMathML(&m.layout, text, int32_t(length));
}

// ---------------------------------------------------------------------------
// Labels

double measureFigureText(const char* text, int64_t length, const ScaleRecord& scale,
                         const FontStyle* font, bool wantWidth, double* scratch,
                         int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    length = lengthOf(text, length);
    ops = opsOrEmpty(ops);
    if (scale.options & kOptionMath) {
        const char* mathText = text;
        int64_t mathLength = length;
        double* rest = scratch;
        int64_t restDoubles = scratchDoubles;
        // This is decided on the original text, before any conversion. In math mode a label
        // without markup still goes through the math layout, but as plain text.
        const bool markup = startsMath(text, length);
        double result = 0;
        // A failed conversion measures as 0, matching drawFigureText, which draws nothing in that
        // case.
        if (length > 0 && text[0] == '$' &&
            !convertTeX(text, length, scratch, scratchDoubles, &mathText, &mathLength, &rest,
                        &restDoubles)) {
            if (font) selectDefaultFont(ops, context);
            return 0;
        }
        // Without a font, -1 makes mathFontSize derive the size from the device's current font.
        const double size = font ? font->fontSize : -1;
        double w = 0, h = 0;
        measureMath(mathText, mathLength, !markup, size, &w, &h, rest, restDoubles, ops, context);
        result = w;
        if (!wantWidth) {
            double w0 = 0, h0 = 0;
            // Half the height of a "0" is added as spacing: a formula 14 high with a "0" of height
            // 10 reports 19. The call may reuse the same scratch because the first measurement is
            // finished and its results are plain numbers.
            measureMath("0", 1, true, size, &w0, &h0, rest, restDoubles, ops, context);
            result = h + h0 / 2;
        }
        if (font) selectDefaultFont(ops, context);
        return result;
    }
    // Without a measuring operation the answer is the margin already reserved between the outer
    // and the plot rectangle: plot edge 50 and outer edge 10 give a height of 40. The width adds
    // one tick character.
    if (!ops->measureText) {
        if (!wantWidth) return std::fabs(scale.plotRect[2] - scale.outerRect[2]);
        return scale.plotRect[0] - scale.outerRect[0] + scale.tickCharWidth;
    }
    if (font) selectFigureFont(*font, false, ops, context);
    double w = 0, h = 0;
    ops->measureText(length > 0 ? text : "", length, &w, &h, nullptr, nullptr, context);
    if (font) selectDefaultFont(ops, context);
    // The width of a plain label includes one tick character as spacing; its height and the math
    // results above do not.
    return wantWidth ? w + scale.tickCharWidth : h;
}

double measureDrawnTextWidth(const char* text, int64_t length, const FontStyle* font,
                             bool mathEnabled, double* scratch, int64_t scratchDoubles,
                             const DeviceOps* ops, intptr_t context) {
    length = lengthOf(text, length);
    ops = opsOrEmpty(ops);
    if (length <= 0) return 0;
    // This is the same test drawFigureText makes, so a text without markup is measured by the
    // device even when math is enabled, just as it will be drawn.
    if (mathEnabled && startsMath(text, length)) {
        const char* mathText = text;
        int64_t mathLength = length;
        double* rest = scratch;
        int64_t restDoubles = scratchDoubles;
        if (text[0] == '$' && !convertTeX(text, length, scratch, scratchDoubles, &mathText,
                                          &mathLength, &rest, &restDoubles))
            return 0;
        if (mathLength <= 0 || mathLength > INT32_MAX) return 0;
        // Laid out as drawMath lays it out, with the padding of the root box.
        MathContext m;
        initMathContext(&m, mathFontSize(font ? font->fontSize : -1, ops, context),
                        kOpaqueBlack, false, 0, 0.1, rest, restDoubles, ops, context);
        zem::MathGeometry* root = nullptr;
        double w = 0;
        if (zem::layoutMathML(&m.layout, mathText, int32_t(mathLength), &root) == 0 && root)
            w = root->width;
        zem::freeMathMLLayout(&m.layout);
        // A NaN, infinite or negative width is reported as 0, so callers can add the result
        // without checking it.
        return std::isfinite(w) && w > 0 ? w : 0;
    }
    if (!ops->measureText) return 0;
    if (font) selectFigureFont(*font, false, ops, context);
    double w = 0, h = 0;
    ops->measureText(text, length, &w, &h, nullptr, nullptr, context);
    if (font) selectDefaultFont(ops, context);
    return std::isfinite(w) && w > 0 ? w : 0;
}

void drawFigureText(double x, double y, const char* text, int64_t length, uint64_t alignment,
                    const FontStyle* font, bool mathEnabled, bool dimmed, double* scratch,
                    int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    length = lengthOf(text, length);
    ops = opsOrEmpty(ops);
    // Empty text returns before any font is selected, so the device's state is untouched.
    if (length <= 0) return;
    if (mathEnabled && startsMath(text, length)) {
        const char* mathText = text;
        int64_t mathLength = length;
        double* rest = scratch;
        int64_t restDoubles = scratchDoubles;
        // MathML goes straight to drawMath, and TeX only after a successful conversion. If that
        // fails nothing is drawn, rather than the raw TeX source.
        if (text[0] != '$' || convertTeX(text, length, scratch, scratchDoubles, &mathText,
                                         &mathLength, &rest, &restDoubles)) {
            // The null colour makes drawMath start from opaque black, so of the font only the size
            // reaches the formula.
            drawMath(x, y, alignment, mathText, mathLength, false, font ? font->fontSize : -1,
                     nullptr, dimmed, 0, rest, restDoubles, ops, context);
        }
    } else if (ops->drawText) {
        // Colour and dimming of plain text travel with the selected font, which is why the draw
        // call itself passes a null colour.
        if (font) selectFigureFont(*font, dimmed, ops, context);
        ops->drawText(x, y, text, length, alignment, nullptr, context);
    }
    if (font) selectDefaultFont(ops, context);
}

}  // namespace orv
