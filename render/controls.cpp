// Figure UI controls: metrics, skins and drawers (see render/controls.h).

#include "render/controls.h"

#include <cmath>
#include <cstring>

#include "render/figure_text.h"
#include "render/scratch.h"

namespace orv {

namespace {

constexpr Color kBlack = 0xFF000000u;
constexpr Color kWhite = 0xFFFFFFFFu;
// Colours hold alpha in the top byte, then blue, green and red downwards. This one therefore has
// red 255, green 255 and blue 0, and the list highlight below has red 0, green 0x78 and blue 0xD7.
constexpr Color kSelectionYellow = 0xFF00FFFFu;
constexpr Color kListHighlight = 0xFFD77800u;

// Frame metrics of the skins in skin pixels: left, right, top, bottom.
struct FrameMetrics {
    // Content margins may be negative: the frame image then reaches past the control's own extent,
    // and drawFramedSkin cuts those rows off. Entries are divided by the skin divisor as integers
    // before scaling, so the push button's -16 becomes -8 at divisor 2.
    int64_t content[4];
    int64_t border[4];
    int64_t inner[4];
};
constexpr FrameMetrics kPushButtonFrame = {{4, 4, -16, -16}, {8, 8, 24, 24}, {4, 4, 4, 4}};
constexpr FrameMetrics kTextFieldFrame = {{4, 4, -2, -2}, {4, 4, 4, 4}, {6, 6, 8, 8}};
constexpr FrameMetrics kPopupMenuFrame = {{8, 8, -16, -16}, {8, 28, 24, 24}, {4, 4, 4, 4}};
constexpr FrameMetrics kPopupListFrame = {{0, 0, 0, 0}, {4, 4, 4, 4}, {4, 4, 0, 0}};

// Largest composed image side, in image pixels.
constexpr int64_t kMaxImageSide = int64_t(1) << 16;

bool finite(double v) { return std::isfinite(v); }

DeviceColor deviceColor(Color c) { return DeviceColor{colorRed(c), colorGreen(c), colorBlue(c), colorAlpha(c)}; }

// Alpha 255 becomes 127, and the three colour channels stay as they are.
Color halfAlpha(Color c) { return (c & 0x00FFFFFFu) | (Color(colorAlpha(c) >> 1) << 24); }

// A dimmed shape is drawn in an opaque colour halfway to white, never
// half transparent: the EPS file cannot show transparency, so that the PDF
// and EPS of a figure, and the screen's vector forms, dim alike, and no
// line behind a dimmed box shows through it.
Color lighter(Color c) {
    // The sum is formed in int because v + 255 does not fit in eight bits. Black 0 becomes 127,
    // and white 255 stays 255, so a dimmed white box keeps its fill while its edge turns grey.
    const auto half = [](uint8_t v) { return uint8_t((int(v) + 255) / 2); };
    return makeColor(half(colorRed(c)), half(colorGreen(c)), half(colorBlue(c)), colorAlpha(c));
}

Color dimmedShape(Color c, bool dimmed) { return dimmed ? lighter(c) : c; }

// Dimmed text: half transparent where skins draw the controls (the screen),
// as the control font dims there; in the lighter opaque colour elsewhere.
Color dimmedText(Color c, bool dimmed, const DeviceOps* ops) {
    // Both results must match the font that selectControlFont set up with the same dimmed flag,
    // since text drawn without an explicit colour takes its dimming from there.
    if (!dimmed) return c;
    return usesControlSkins(ops) ? halfAlpha(c) : lighter(c);
}

// Vector outlines need a real colour, so the default marker, which means "no tint" to the skins,
// is turned into black before any dimming.
Color shapeColour(Color c, bool dimmed) {
    const Color base = c == kDefaultControlColor ? kBlack : c;
    return dimmedShape(base, dimmed);
}

FontStyle defaultControlFont() {
    FontStyle f{};
    f.fontColor = kBlack;
    return f;
}

// Measuring and drawing text pass no font of their own, so they depend on the one selected on the
// device. Call this before measureControlText or drawText whenever a control starts, or sizes come
// from whatever font was used last. A null font means black text in an otherwise zeroed style.
void selectControlFont(const FontStyle* font, bool dimmed, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->selectFont) return;
    if (font) {
        selectFigureFont(*font, dimmed, ops, context);
    } else {
        const FontStyle f = defaultControlFont();
        selectFigureFont(f, dimmed, ops, context);
    }
}

// The pixel scale of the skins on this device for a size factor.
struct SkinScale {
    int64_t d = 2;
    double sx = 1, sy = 1;
    // The integer division comes before the scaling on purpose: the images are composed with the
    // same truncated sizes, so layout and pixels agree. With d = 4 a metric of 10 gives 2 pixels,
    // not 2.5. Truncation goes towards zero for negative margins too.
    double dx(int64_t v) const { return double(v / d) * sx; }
    double dy(int64_t v) const { return double(v / d) * sy; }
};

SkinScale skinScaleOf(double f, const DeviceOps* ops, intptr_t context) {
    SkinScale k;
    controlDeviceScale(ops, context, &k.sx, &k.sy);
    k.d = skinDivisor(f, ops, context);
    return k;
}

int64_t pixelSize(double scale) {
    // Rounds to the nearest whole number, with 1 as the fallback for scales that round to 0, for
    // huge ones and for NaN. A scale of 1.5 gives 2, and 0.4 gives 1.
    const double r = std::floor(scale + 0.5);
    return r >= 1 && r < 1e6 ? int64_t(r) : 1;
}

// A count of image pixels covering `units` device units at `scale`: at
// least 0, at most kMaxImageSide.
int64_t imagePixels(double units, double scale) {
    // Rounding up leaves room for the last partly covered pixel: 10.2 units at scale 1 need 11
    // pixels. The negated test below also sends NaN to 0, and the cap is applied before the
    // conversion so that a huge quotient never reaches the integer cast.
    const double v = std::ceil(units / scale);
    if (!(v > 0)) return 0;
    return v < double(kMaxImageSide) ? int64_t(v) : kMaxImageSide;
}

DrawStyle shapeStyle(char line, Color lineColour, bool fill, Color fillColour, bool emphasised,
                     bool sharp) {
    // Starting from the built-in style gives values to the fields not set here, such as the line
    // width, which the slider thumbs replace afterwards. Callers pass ' ' for areas that are just
    // filled and '_' for drawn lines.
    DrawStyle s = builtinDrawStyle();
    s.lineStyle = line;
    s.marker = 0;
    s.styleFlags = uint8_t((fill ? kStyleFill : 0) | (emphasised ? 0x2 : 0));
    s.joinCap = sharp ? 0x1 : 0;
    s.lineColor = lineColour;
    s.fillColor = fillColour;
    return s;
}

void polyline(const double* xs, const double* ys, int64_t n, const DrawStyle& style,
              const DeviceOps* ops, intptr_t context) {
    // Rectangles and segments go through this check as well, so a device without the callback gets
    // none of the polyline shapes and the callers need no test of their own.
    if (ops && ops->drawPolyline) ops->drawPolyline(xs, ys, n, &style, context);
}

void rectangle(double x0, double x1, double y0, double y1, const DrawStyle& style,
               const DeviceOps* ops, intptr_t context) {
    // The first corner is repeated as the fifth point to close the outline. The coordinates need
    // not be ordered: popup lists on devices with y upwards pass a y0 larger than y1.
    const double xs[5] = {x0, x1, x1, x0, x0};
    const double ys[5] = {y0, y0, y1, y1, y0};
    polyline(xs, ys, 5, style, ops, context);
}

void segment(double x0, double y0, double x1, double y1, const DrawStyle& style,
             const DeviceOps* ops, intptr_t context) {
    const double xs[2] = {x0, x1};
    const double ys[2] = {y0, y1};
    polyline(xs, ys, 2, style, ops, context);
}

// ---------------------------------------------------------------------------
// Canvas

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Three planes of w x h bytes from the scratch area, or false.
bool allocateCanvas(ScratchArena& arena, int64_t w, int64_t h, bool rotated, SkinCanvas* c) {
    // With both sides held to 65536 the product below is at most 2 to the 32nd, so it cannot
    // overflow int64_t. The canvas is written to just on success, and callers then fill it with
    // the background before composing anything, since later pixels are blended with what is there.
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide) return false;
    const int64_t n = w * h;
    // Dividing the remaining space by three, rather than tripling n, checks all three planes at
    // once, before the first of them is taken.
    if (n > arena.remaining() / 3) return false;
    auto* r = static_cast<uint8_t*>(arena.allocate(n));
    auto* g = static_cast<uint8_t*>(arena.allocate(n));
    auto* b = static_cast<uint8_t*>(arena.allocate(n));
    if (!r || !g || !b) return false;
    c->width = w;
    c->height = h;
    c->red = r;
    c->green = g;
    c->blue = b;
    c->rotated = rotated;
    return true;
}

int64_t canvasIndex(const SkinCanvas& c, int64_t x, int64_t y) {
    // A rotated canvas is stored a quarter turn round: logical x runs up the stored rows and
    // logical y along them. With width 4 and height 3, logical (0, 0) is index 9, the start of the
    // last stored row, and (3, 2) is index 2, the end of the first. This lets a vertical slider be
    // composed exactly like a horizontal one.
    return c.rotated ? (c.width - 1 - x) * c.height + y : y * c.width + x;
}

void putPixel(SkinCanvas& c, int64_t x, int64_t y, int r, int g, int b, int a) {
    // Clipping here is relied on by the composers: frame rows above a cut top have negative y, and
    // slider thumbs may hang over the ends of the canvas.
    if (x < 0 || y < 0 || x >= c.width || y >= c.height || a <= 0) return;
    const int64_t i = canvasIndex(c, x, y);
    if (a >= 255) {
        c.red[i] = uint8_t(r), c.green[i] = uint8_t(g), c.blue[i] = uint8_t(b);
        return;
    }
    // Integer blend of the new colour over the stored one: a = 127 with r = 255 over 0 gives 127.
    // The weights add up to 255, so for channels in 0 to 255 the result stays in that range.
    c.red[i] = uint8_t((a * r + (255 - a) * c.red[i]) / 255);
    c.green[i] = uint8_t((a * g + (255 - a) * c.green[i]) / 255);
    c.blue[i] = uint8_t((a * b + (255 - a) * c.blue[i]) / 255);
}

// Fills logical [x0, x1) x [y0, y1) with an opaque colour.
void fillCanvas(SkinCanvas& c, int64_t x0, int64_t y0, int64_t x1, int64_t y1, Color colour) {
    // Clamping first keeps the loops within the canvas even for far-off limits, such as a
    // selection that starts left of the image. If x1 is not above x0, or y1 not above y0, nothing
    // is filled.
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > c.width) x1 = c.width;
    if (y1 > c.height) y1 = c.height;
    for (int64_t y = y0; y < y1; ++y)
        for (int64_t x = x0; x < x1; ++x)
            putPixel(c, x, y, colorRed(colour), colorGreen(colour), colorBlue(colour), 255);
}

// A pixel after dimming and tinting.
void shadePixel(int* r, int* g, int* b, int* a, Color tint, bool dim, bool halfAlphaToo) {
    // Dimming comes before tinting because tintColor takes its brightness from this pixel: a
    // channel of 200 becomes 100 and the tinted result is darker to match. Only *a is changed by
    // the half alpha flag, so the blend strength and the colour stay independent.
    if (dim) *r /= 2, *g /= 2, *b /= 2;
    if (halfAlphaToo) *a /= 2;
    if (tint != kDefaultControlColor) {
        // The skin pixel is passed as the source of brightness and the tint as the source of hue,
        // so the shading of the skin survives. The alpha of the tint is not used.
        const Color t = tintColor(makeColor(uint8_t(*r), uint8_t(*g), uint8_t(*b)), tint);
        *r = colorRed(t), *g = colorGreen(t), *b = colorBlue(t);
    }
}

// Source pixel i of an image as r, g, b, a.
void sourcePixel(const SkinImage& im, int64_t i, int* r, int* g, int* b, int* a) {
    *r = im.red[i];
    *g = im.green ? im.green[i] : im.red[i];
    *b = im.blue ? im.blue[i] : im.red[i];
    *a = im.alpha ? im.alpha[i] : 255;
}

// An edge image (1 pixel long along the direction of repetition) reduced
// across by the divisor and repeated `length` pixels from (x, y): along x
// for top and bottom edges, along y for left and right ones.
void composeSkinStrip(const SkinImage& image, int64_t d, Color tint, bool dim, int64_t x, int64_t y,
                      int64_t length, bool alongX, SkinCanvas& c) {
    if (!image.red || image.width <= 0 || image.height <= 0 || d < 1 || length <= 0) return;
    // Source rows or columns that do not fill a whole group of d are dropped: 9 rows at d = 2 give
    // 4.
    const int64_t across = (alongX ? image.height : image.width) / d;
    for (int64_t k = 0; k < across; ++k) {
        int64_t sr = 0, sg = 0, sb = 0, sa = 0;
        for (int64_t j = 0; j < d; ++j) {
            // Samples are taken from the middle column for horizontal edges and the middle row for
            // vertical ones, stepping d source pixels across the edge for each output pixel.
            // Nothing is averaged along the direction of repetition.
            const int64_t i = alongX ? (k * d + j) * image.width + image.width / 2
                                     : (image.height / 2) * image.width + k * d + j;
            int r, g, b, a;
            sourcePixel(image, i, &r, &g, &b, &a);
            // Colours are weighted by alpha so that transparent pixels do not darken the average.
            // With d = 2, an opaque pixel of 200 beside a fully transparent 0 gives 51000 / 255 =
            // 200, while the alpha becomes 255 / 2 = 127.
            sr += int64_t(a) * r, sg += int64_t(a) * g, sb += int64_t(a) * b, sa += a;
        }
        int r = sa > 0 ? int(sr / sa) : 0, g = sa > 0 ? int(sg / sa) : 0, b = sa > 0 ? int(sb / sa) : 0;
        int a = int(sa / d);
        shadePixel(&r, &g, &b, &a, tint, dim, false);
        for (int64_t t = 0; t < length; ++t) {
            if (alongX) putPixel(c, x + t, y + k, r, g, b, a);
            else putPixel(c, x + k, y + t, r, g, b, a);
        }
    }
}

// A nine-slice frame of w x h image pixels whose top `shift` rows are not
// on the canvas (they lie in the content margin above the control).
void composeFrame(const FrameSkin& skin, const FrameMetrics& m, int64_t d, Color tint, bool dim,
                  int64_t w, int64_t h, int64_t shift, SkinCanvas& c) {
    // The border sizes are divided in the same way as in drawFramedSkin, which computed w and h
    // from them. The two must stay in step, or the corners and edges no longer meet.
    const int64_t bl = m.border[0] / d, br = m.border[1] / d, bt = m.border[2] / d, bb = m.border[3] / d;
    // The interior goes through the same dimming and tinting as the edge images, so the middle of
    // a tinted frame matches its border.
    Color inside = skin.background;
    int r = colorRed(inside), g = colorGreen(inside), b = colorBlue(inside), a = 255;
    shadePixel(&r, &g, &b, &a, tint, dim, false);
    inside = makeColor(uint8_t(r), uint8_t(g), uint8_t(b));
    // The interior is painted first and the eight parts are blended over it. Subtracting shift
    // moves the whole frame up, and the rows that end above the canvas are clipped.
    fillCanvas(c, bl, bt - shift, w - br, h - bb - shift, inside);
    // The parts run row by row: top left, top, top right, left, right, bottom left, bottom, bottom
    // right. Corners are copied once and edges repeated over what lies between them; an edge whose
    // length comes out as zero or less draws nothing.
    const SkinImage* p = skin.parts;
    composeSkinImage(p[0], d, tint, dim, false, 0, -shift, c);
    composeSkinStrip(p[1], d, tint, dim, bl, -shift, w - bl - br, true, c);
    composeSkinImage(p[2], d, tint, dim, false, w - br, -shift, c);
    composeSkinStrip(p[3], d, tint, dim, 0, bt - shift, h - bt - bb, false, c);
    composeSkinStrip(p[4], d, tint, dim, w - br, bt - shift, h - bt - bb, false, c);
    composeSkinImage(p[5], d, tint, dim, false, 0, h - bb - shift, c);
    composeSkinStrip(p[6], d, tint, dim, bl, h - bb - shift, w - bl - br, true, c);
    composeSkinImage(p[7], d, tint, dim, false, w - br, h - bb - shift, c);
}

void drawCanvas(double x, double y, const SkinCanvas& c, const SkinScale& k, const DeviceOps* ops,
                intptr_t context) {
    if (!ops || !ops->drawImage) return;
    // A rotated canvas is laid out in memory with its sides exchanged, so the device must be told
    // the stored width and height, not the logical ones.
    const int64_t w = c.rotated ? c.height : c.width, h = c.rotated ? c.width : c.height;
    // The device receives whole pixel sizes, while positions and outlines elsewhere use the
    // unrounded scale. At a scale of 1.5 each image pixel is sent with size 2.
    ops->drawImage(x, y, w, h, pixelSize(k.sx), pixelSize(k.sy), c.red, c.green, c.blue, context);
}

// ---------------------------------------------------------------------------
// Metrics

// Frame metrics scaled to device units (left, right, top, bottom each),
// content margins grown where the text would not fill them.
struct ScaledFrame {
    double content[4], border[4], inner[4];
};

ScaledFrame scaleFrame(const FrameMetrics& m, const SkinScale& k, double w, double h) {
    ScaledFrame s{};
    for (int i = 0; i < 4; ++i) {
        const bool horizontal = i < 2;
        s.content[i] = horizontal ? k.dx(m.content[i]) : k.dy(m.content[i]);
        s.border[i] = horizontal ? k.dx(m.border[i]) : k.dy(m.border[i]);
        s.inner[i] = horizontal ? k.dx(m.inner[i]) : k.dy(m.inner[i]);
    }
    // Checks that the text still outweighs the negative margins across the control, and further
    // down the same for its height. For a push button at divisor 2 and scale 1 with a line height
    // of 10, the vertical sum is -8 - 8 + 10 = -6; each margin grows by 3 + 1 to -4, which leaves
    // a sum of 2.
    const double across = s.content[0] + s.content[1] + w;
    if (across < 0) {
        const double grow = -across / 2 + 1;
        s.content[0] += grow, s.content[1] += grow;
    }
    const double down = s.content[2] + s.content[3] + h;
    if (down < 0) {
        const double grow = -down / 2 + 1;
        s.content[2] += grow, s.content[3] += grow;
    }
    return s;
}

// Kinds other than text field and popup menu get the push button's frame, so a new framed kind
// needs its own case here.
const FrameMetrics& frameMetricsOf(int kind) {
    return kind == kControlTextField ? kTextFieldFrame
           : kind == kControlPopupMenu ? kPopupMenuFrame
                                       : kPushButtonFrame;
}

// Shared sizing of the three framed controls. The font is selected first because the measurement
// depends on it, and null text is measured as "M" to give a usual size. Any output pointer may be
// null. The control font stays selected on the device afterwards.
void frameControlMetrics(int kind, const FontStyle* font, const char* text, int64_t length, double f,
                         const DeviceOps* ops, intptr_t context, double* width, double* above,
                         double* below, double* textWidth) {
    selectControlFont(font, false, ops, context);
    if (!text) text = "M", length = 1;
    double w = 0, h = 0;
    measureControlText(text, length, ops, context, &w, &h);
    if (textWidth) *textWidth = w;
    double W, A, B;
    // The skin sizes add margin, border and inner space to the text. A push button at divisor 2
    // and scale 1 with text 40 by 12 is 4 + 8 + 4 + 40 = 56 wide; its vertical margins grow from
    // -8 to -5, so it reaches -5 + 12 + 2 + 6 = 15 above and below the centre.
    if (usesControlSkins(ops)) {
        const SkinScale k = skinScaleOf(f, ops, context);
        const ScaledFrame s = scaleFrame(frameMetricsOf(kind), k, w, h);
        W = s.content[0] + s.content[1] + s.border[0] + s.border[1] + s.inner[0] + s.inner[1] + w;
        A = s.content[2] + s.border[2] + s.inner[2] + h / 2;
        B = s.content[3] + s.border[3] + s.inner[3] + h / 2;
    } else {
        // The vector box lies 5 f inside the control on each side and keeps 5 f between edge and
        // text, which adds 20 f to the width and 10 f above and below. drawFramedVector uses the
        // same offsets.
        W = w + 20 * f;
        A = B = h / 2 + 10 * f;
    }
    if (width) *width = W;
    if (above) *above = A;
    if (below) *below = B;
}

void boxMetrics(const SkinDescriptor& skin, double f, const DeviceOps* ops, intptr_t context,
                double* width, double* above, double* below) {
    double W, A, B;
    if (usesControlSkins(ops)) {
        const SkinScale k = skinScaleOf(f, ops, context);
        W = k.dx(skin.marginLeft + skin.marginRight + skin.width);
        // An odd skin height is split without losing a pixel: 25 puts 12 above the centre and 13
        // below. The margin is added before the division by the divisor, so truncation happens
        // once on each side.
        A = k.dy(skin.height / 2 + skin.marginTop);
        B = k.dy(skin.marginBottom + skin.height - skin.height / 2);
    } else {
        // The vector box is 12 f wide with 5 f of space on either side, which makes 22 f, and half
        // the box plus its space makes 11 f above and below.
        W = 22 * f;
        A = B = 11 * f;
    }
    if (width) *width = W;
    if (above) *above = A;
    if (below) *below = B;
}

// ---------------------------------------------------------------------------
// Text of framed controls

// The text placed in a frame: the kept bytes, their width and the text's
// left end relative to the start of the inner area.
struct PlacedText {
    // first and kept are byte offsets into the full text and mark what survives the cut. The
    // selection is counted from first, not from the start of the text, and -1 means that there is
    // nothing to show. Equal start and end stand for a caret.
    int64_t first = 0, kept = 0;
    double width = 0, lineHeight = 0, inner = 0, left = 0;
    int64_t selStart = -1, selEnd = -1;
};

// alignment: 1 left, 0 centred, 2 right.
PlacedText placeText(const char* text, int64_t length, double available, int alignment,
                     int64_t selStart, int64_t selEnd, const DeviceOps* ops, intptr_t context) {
    PlacedText p;
    // Null text or a negative length becomes an empty text, which still gets a line height so that
    // the box keeps its size.
    if (!text || length < 0) length = 0;
    double fullWidth = 0;
    measureControlText(text, length, ops, context, &fullWidth, &p.lineHeight);
    p.kept = length;
    // A negative or non-finite width asks for the natural size: nothing is cut and the inner area
    // is as wide as the text. Otherwise the inner area is exactly the available width, however
    // short the text.
    if (available >= 0 && finite(available)) {
        // Right-aligned text loses bytes at its start, so its end stays visible; other alignments
        // lose them at the end. When nothing was cut, the width measured above is reused.
        fitControlText(text, length, available, alignment == 2, ops, context, &p.first, &p.kept);
        if (p.kept == length) p.width = fullWidth;
        else measureControlText(text + p.first, p.kept, ops, context, &p.width, nullptr);
        p.inner = available;
    } else {
        p.width = fullWidth;
        p.inner = fullWidth;
    }
    // Offset of the text's left end. With an inner width of 100 and text 60 wide it is 0 for left,
    // 40 for right and 20 for centred.
    p.left = alignment == 1 ? 0 : alignment == 2 ? p.inner - p.width : (p.inner - p.width) / 2;
    // The selection follows the cut; what falls off is dropped.
    if (selStart >= 0 && alignment != 0) {
        if (selEnd < selStart) selEnd = selStart;
        if (selEnd > length) selEnd = length;
        if (selStart > length) selStart = length;
        // Moves the selection to the kept bytes. With 10 bytes of text, first = 4 and a selection
        // from 2 to 7, s is -2 and e is 3, and the clamps below show 0 to 3.
        int64_t s = selStart - p.first, e = selEnd - p.first;
        const bool caret = s == e;
        // A caret may stand at either end of the kept bytes, hence the inclusive limits. A range
        // has to share at least one byte with them, since an empty overlap would otherwise turn
        // into a caret.
        if (caret ? (s >= 0 && s <= p.kept) : (e > 0 && s < p.kept)) {
            if (s < 0) s = 0;
            if (e > p.kept) e = p.kept;
            p.selStart = s;
            p.selEnd = e;
        }
    }
    return p;
}

double prefixWidth(const char* text, const PlacedText& p, int64_t bytes, const DeviceOps* ops,
                   intptr_t context) {
    // The count is relative to p.first, as the selection in PlacedText is. Zero bytes are answered
    // here without asking the device.
    if (bytes <= 0) return 0;
    double w = 0;
    measureControlText(text + p.first, bytes, ops, context, &w, nullptr);
    return w;
}

void drawTextAt(double x, double y, const char* text, int64_t length, uint64_t align,
                const Color* colour, const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawText || !text) return;
    if (colour) {
        // The device takes a pointer to the converted colour, so the copy has to be a local that
        // lives through the call.
        const DeviceColor dc = deviceColor(*colour);
        ops->drawText(x, y, text, length, align, &dc, context);
    } else {
        ops->drawText(x, y, text, length, align, nullptr, context);
    }
}

// The vector form of a push button, text field or popup menu.
void drawFramedVector(double x, double y, const char* text, const PlacedText& p, int alignment,
                      bool pressed, const ControlLook& look, const DeviceOps* ops, intptr_t context,
                      double outRect[4]) {
    const double f = look.sizeFactor;
    const double h = p.lineHeight;
    // With x = 0, f = 1 and an inner width of 60, the box runs from 5 to 75 and the text area from
    // 10 to 70. The extra 5 on each side is the gap that frameControlMetrics counts around the
    // box.
    const double x0 = x + 5 * f, x1 = x + 15 * f + p.inner;
    const double y0 = y - (h / 2 + 5 * f), y1 = y + h / 2 + 5 * f;
    if (outRect) outRect[0] = x0, outRect[1] = x1, outRect[2] = y0, outRect[3] = y1;
    const Color white = dimmedShape(kWhite, look.dimmed);
    // The painting order matters: white ground, selection, outline, text and then the caret, each
    // over the one before. Filling the ground together with the outline would let the selection
    // cover part of the edge.
    rectangle(x0, x1, y0, y1, shapeStyle(' ', white, true, white, false, false), ops, context);
    const double textLeft = x + 10 * f + p.left;
    if (p.selStart >= 0 && p.selEnd > p.selStart) {
        const double s0 = textLeft + prefixWidth(text, p, p.selStart, ops, context);
        const double s1 = textLeft + prefixWidth(text, p, p.selEnd, ops, context);
        const Color yellow = dimmedShape(kSelectionYellow, look.dimmed);
        rectangle(s0, s1, y - h / 2, y + h / 2, shapeStyle(' ', yellow, true, yellow, false, false), ops,
                  context);
    }
    const Color edge = shapeColour(look.colour, look.dimmed);
    rectangle(x0, x1, y0, y1, shapeStyle('_', edge, false, kWhite, pressed, false), ops, context);
    // The anchor has to fit the alignment code handed to the device: the left end of the inner
    // area for 1, the right end for 2 and the middle for 0.
    const double anchor = alignment == 1 ? x + 10 * f : alignment == 2 ? x + 10 * f + p.inner
                                                                     : x + 10 * f + p.inner / 2;
    drawTextAt(anchor, y, text ? text + p.first : nullptr, p.kept, uint64_t(alignment), nullptr, ops,
               context);
    if (p.selStart >= 0 && p.selStart == p.selEnd) {
        const double cx = textLeft + prefixWidth(text, p, p.selStart, ops, context);
        segment(cx, y - h / 2, cx, y + h / 2, shapeStyle('_', shapeColour(kBlack, look.dimmed), false, kWhite, false, false),
                ops, context);
    }
}

// The skin form; false when the composed image does not fit the scratch
// area (nothing drawn then).
bool drawFramedSkin(int kind, const FrameSkin& skin, double x, double y, const char* text,
                    const PlacedText& p, int alignment, const ControlLook& look, const DeviceOps* ops,
                    intptr_t context, double outRect[4]) {
    const SkinScale k = skinScaleOf(look.sizeFactor, ops, context);
    const FrameMetrics& m = frameMetricsOf(kind);
    // The text area passed in is the placed one, so the margins grow exactly as they did in the
    // metrics when the box has its natural size.
    const ScaledFrame s = scaleFrame(m, k, p.inner, p.lineHeight);
    const int64_t bl = m.border[0] / k.d, br = m.border[1] / k.d, bt = m.border[2] / k.d,
                  bb = m.border[3] / k.d;
    const int64_t il = m.inner[0] / k.d, ir = m.inner[1] / k.d, it = m.inner[2] / k.d,
                  ib = m.inner[3] / k.d;
    // The text area is rounded up to whole pixels, so the image can be slightly larger than the
    // exact metrics when the text has a fractional size.
    const int64_t textPixels = imagePixels(p.inner, k.sx), linePixels = imagePixels(p.lineHeight, k.sy);
    const int64_t w = bl + il + textPixels + ir + br;
    const int64_t h = bt + it + linePixels + ib + bb;
    // Rows that lie in a negative content margin are left out: they belong
    // to the rows above and below the control.
    const int64_t cutTop = s.content[2] < 0 ? int64_t(std::floor(-s.content[2] / k.sy)) : 0;
    const int64_t cutBottom = s.content[3] < 0 ? int64_t(std::floor(-s.content[3] / k.sy)) : 0;
    // Worked case for a push button at divisor 2 and scale 1 with a line height of 12: the full
    // frame has 12 + 2 + 12 + 2 + 12 = 40 rows, the margins of -5 cut 5 rows at each end and 30
    // are shown, the same 15 above and below as in the metrics.
    const int64_t shown = h - cutTop - cutBottom;
    const double left = x + s.content[0];
    // Top of the uncut frame, found by going up from the centre line by half a line, the inner
    // space and the border. Subtracting to go up works because skins are used on devices whose y
    // axis points down.
    const double top = y - p.lineHeight / 2 - double(it + bt) * k.sy;
    ScratchArena arena(look.scratch, look.scratchDoubles);
    SkinCanvas c;
    // This must come before anything is sent to the device, because drawFramed answers false by
    // drawing the whole vector form. The pixels live in the caller's scratch memory, and no
    // pointer to them is kept after drawCanvas.
    if (shown <= 0 || !allocateCanvas(arena, w, shown, false, &c)) return false;
    fillCanvas(c, 0, 0, w, shown, look.background);
    composeFrame(skin, m, k.d, look.colour, look.dimmed, w, h, cutTop, c);
    const double textLeft = left + double(bl + il) * k.sx + p.left;
    if (p.selStart >= 0 && p.selEnd > p.selStart) {
        const double s0 = textLeft + prefixWidth(text, p, p.selStart, ops, context);
        const double s1 = textLeft + prefixWidth(text, p, p.selEnd, ops, context);
        // The edges are rounded outwards so that partly covered pixels belong to the selection. It
        // is painted into the canvas, before the image goes out, so that the text drawn later lies
        // over it.
        const int64_t px0 = int64_t(std::floor((s0 - left) / k.sx)), px1 = int64_t(std::ceil((s1 - left) / k.sx));
        fillCanvas(c, px0, bt + it - cutTop, px1, bt + it + linePixels - cutTop, skin.highlight);
    }
    // The uncut top is moved down by the rows left out, so the remaining rows land where they
    // would have been in the full frame.
    const double shownTop = top + double(cutTop) * k.sy;
    drawCanvas(left, shownTop, c, k, ops, context);
    if (outRect) {
        outRect[0] = left, outRect[1] = left + double(w) * k.sx;
        outRect[2] = shownTop, outRect[3] = shownTop + double(shown) * k.sy;
    }
    // The text is placed from the composed pixel sizes rather than the metrics, which keeps it
    // centred in the frame that was actually drawn.
    const double inner0 = left + double(bl + il) * k.sx;
    const double anchor = alignment == 1 ? inner0 : alignment == 2 ? inner0 + p.inner : inner0 + p.inner / 2;
    drawTextAt(anchor, y, text ? text + p.first : nullptr, p.kept, uint64_t(alignment), nullptr, ops,
               context);
    if (p.selStart >= 0 && p.selStart == p.selEnd) {
        const double cx = textLeft + prefixWidth(text, p, p.selStart, ops, context);
        segment(cx, y - p.lineHeight / 2, cx, y + p.lineHeight / 2,
                shapeStyle('_', shapeColour(kBlack, look.dimmed), false, kWhite, false, false), ops, context);
    }
    return true;
}

void drawFramed(int kind, const FrameSkin* skins, double x, double y, double available,
                const char* text, int64_t length, int alignment, bool pressed, int64_t selStart,
                int64_t selEnd, const ControlLook& look, const DeviceOps* ops, intptr_t context,
                double outRect[4]) {
    // The font comes first, since placing the text measures it. The placement is then computed
    // once and shared by both forms, so a fall back to vectors shows the same bytes and selection.
    selectControlFont(look.font, look.dimmed, ops, context);
    const PlacedText p = placeText(text, length, available, alignment, selStart, selEnd, ops, context);
    if (usesControlSkins(ops) &&
        drawFramedSkin(kind, skins[pressed ? 1 : 0], x, y, text, p, alignment, look, ops, context, outRect)) {
        return;
    }
    drawFramedVector(x, y, text, p, alignment, pressed, look, ops, context, outRect);
}

// ---------------------------------------------------------------------------
// Check boxes and radio buttons

void drawCheckShape(double x, double y, int state, const ControlLook& look, const DeviceOps* ops,
                    intptr_t context) {
    const double f = look.sizeFactor;
    // The box is 12 f on a side and starts 5 f from x, so its centre is at x + 11 f, the point on
    // which the radio button's circle is centred.
    const double x0 = x + 5 * f, x1 = x + 17 * f, y0 = y - 6 * f, y1 = y + 6 * f;
    const Color edge = shapeColour(look.colour, look.dimmed);
    const Color white = dimmedShape(kWhite, look.dimmed);
    rectangle(x0, x1, y0, y1, shapeStyle('_', edge, true, white, state == kControlPressed, true), ops,
              context);
    // The mark is a cross from corner to corner. A pressed box has no mark; it shows its state
    // through the emphasised outline.
    if (state == kControlMarked) {
        const DrawStyle line = shapeStyle('_', edge, false, white, false, true);
        segment(x0, y0, x1, y1, line, ops, context);
        segment(x0, y1, x1, y0, line, ops, context);
    }
}

void drawRadioShape(double x, double y, int state, const ControlLook& look, const DeviceOps* ops,
                    intptr_t context) {
    // A device without ellipses gets the square check box shape with the same state.
    if (!ops || !ops->drawEllipse) {
        drawCheckShape(x, y, state, look, ops, context);
        return;
    }
    const double f = look.sizeFactor;
    const double r = 6 * f;
    const Color edge = shapeColour(look.colour, look.dimmed);
    const Color white = dimmedShape(kWhite, look.dimmed);
    const DrawStyle ring = shapeStyle('_', edge, true, white, state == kControlPressed, false);
    ops->drawEllipse(x + 11 * f, y, r, r, &ring, context);
    if (state == kControlMarked) {
        // The dot leaves a rim of 2, then 3 units, and for larger circles a share of the radius: r
        // = 6 gives 4, r = 9 gives 6 and r = 12 gives 8.4. At r = 2 or less no dot remains, which
        // the next test catches.
        const double inner = r > 10 ? 0.7 * r : r > 8 ? r - 3 : r - 2;
        if (inner > 0) {
            const DrawStyle dot = shapeStyle(' ', edge, true, edge, false, false);
            ops->drawEllipse(x + 11 * f, y, inner, inner, &dot, context);
        }
    }
}

// The skin form; false when the image does not fit the scratch area.
bool drawBoxSkin(const SkinDescriptor& skin, double x, double y, int state, const ControlLook& look,
                 const DeviceOps* ops, intptr_t context) {
    const SkinScale k = skinScaleOf(look.sizeFactor, ops, context);
    const int64_t w = skin.width / k.d, h = skin.height / k.d;
    ScratchArena arena(look.scratch, look.scratchDoubles);
    SkinCanvas c;
    if (!allocateCanvas(arena, w, h, false, &c)) return false;
    // The skin is blended over the control's background because the image sent to the device has
    // no alpha plane of its own.
    fillCanvas(c, 0, 0, w, h, look.background);
    // States outside the three images show the first one instead of reading past the array.
    const int s = state < 0 || state > 2 ? 0 : state;
    composeSkinImage(skin.images[s], k.d, look.colour, look.dimmed, false, 0, 0, c);
    // Half the height is taken in floating point, so a skin 26 high at divisor 2 and scale 1
    // starts 6.5 above y.
    drawCanvas(x + k.dx(skin.marginLeft), y - double(skin.height) * k.sy / double(2 * k.d), c, k, ops,
               context);
    return true;
}

void drawBoxControl(bool radio, double x, double y, int state, const char* text, int64_t length,
                    const ControlLook& look, const DeviceOps* ops, intptr_t context) {
    const SkinDescriptor& skin = radio ? kRadioButtonSkin : kCheckBoxSkin;
    double width = 0;
    // The caption starts where the metrics say the box ends, so both forms and the layout code
    // agree on its place.
    boxMetrics(skin, look.sizeFactor, ops, context, &width, nullptr, nullptr);
    if (usesControlSkins(ops)) {
        drawBoxSkin(skin, x, y, state, look, ops, context);
    } else if (radio) {
        drawRadioShape(x, y, state, look, ops, context);
    } else {
        drawCheckShape(x, y, state, look, ops, context);
    }
    if (text && length > 0) {
        ControlLook caption = look;
        // The colour of the look belongs to the box. The caption uses a copy with the default
        // colour, so a tinted box does not tint its text, while the font and dimming carry over.
        caption.colour = kDefaultControlColor;
        drawControlLabel(x + width, y, text, length, caption, ops, context);
    }
}

// ---------------------------------------------------------------------------
// Sliders

// Along and across directions of a slider: horizontal sliders run along
// +x; vertical ones up the page.
double upThePage(const DeviceOps* ops) { return ops && ops->yAxisUp ? 1 : -1; }

void drawSliderVector(double first, double last, double across, bool vertical, const double* positions,
                      const Color* colours, int64_t count, const ControlLook& look, const DeviceOps* ops,
                      intptr_t context) {
    const double f = look.sizeFactor;
    const DrawStyle track = shapeStyle('_', shapeColour(kBlack, look.dimmed), false, kWhite, false, false);
    if (vertical) rectangle(across - 3 * f, across + 3 * f, first, last, track, ops, context);
    else rectangle(first, last, across - 3 * f, across + 3 * f, track, ops, context);
    // Thumbs are at least one unit thick, so they do not vanish at small size factors.
    const double w = 3 * f >= 1 ? 3 * f : 1;
    for (int64_t i = 0; i < count; ++i) {
        const double p = positions[i];
        if (!finite(p)) continue;
        // Positions are fractions of the track: 0.25 between 10 and 110 gives 35. last may be
        // smaller than first, as on a vertical track where y points down. The result is tested
        // again because a huge finite position can still overflow to infinity.
        const double along = first + p * (last - first);
        if (!finite(along)) continue;
        DrawStyle thumb = shapeStyle('_', shapeColour(colours ? colours[i] : kDefaultControlColor, look.dimmed),
                                     false, kWhite, false, false);
        // The line width is stored as an integer in millionths of a unit, so 3 becomes 3000000.
        // The cap at 9e18 keeps the rounding inside the range of int64_t.
        thumb.lineWidth = int64_t(std::llround(w * 1e6 < 9e18 ? w * 1e6 : 9e18));
        if (vertical) segment(across - 6 * f, along, across + 6 * f, along, thumb, ops, context);
        else segment(along, across - 6 * f, along, across + 6 * f, thumb, ops, context);
    }
}

// Track length of a skin slider in image pixels: at least one for a track
// of any length, so that its two ends never meet.
int64_t skinTrackPixels(double length, double scale) {
    // Zero, negative and NaN lengths give no track at all, while a length of 0.4 pixels still
    // gives 1.
    if (!(length > 0)) return 0;
    const double v = std::floor(length / scale);
    if (!(v >= 1)) return 1;
    return v < double(kMaxImageSide) ? int64_t(v) : kMaxImageSide;
}

bool drawSliderSkin(double x, double y, double length, const double* positions, const Color* colours,
                    int64_t count, bool narrow, bool vertical, const ControlLook& look,
                    const DeviceOps* ops, intptr_t context) {
    const SkinScale k = skinScaleOf(look.sizeFactor, ops, context);
    const int64_t d = k.d;
    const double along = vertical ? k.sy : k.sx;
    const int64_t L = skinTrackPixels(length, along);
    // The slider is always composed lying down: 20 / d pixels for the two ends plus the track, and
    // 36 / d across. At divisor 2 a track of 100 pixels gives a canvas of 110 by 18.
    const int64_t w = 20 / d + L, h = 36 / d;
    ScratchArena arena(look.scratch, look.scratchDoubles);
    SkinCanvas c;
    // For a vertical slider the canvas is rotated, and the code below goes on using horizontal
    // coordinates.
    if (!allocateCanvas(arena, w, h, vertical, &c)) return false;
    fillCanvas(c, 0, 0, w, h, look.background);
    const SliderSkin& s = kSliderSkin;
    // Centres the track across the canvas. At divisor 2 that is (18 - 4) / 2 = 7 rows from the
    // edge.
    const int64_t trackY = (36 / d - 8 / d) / 2;
    composeSkinImage(s.trackLeft, d, kDefaultControlColor, look.dimmed, false, 2 / d, trackY, c);
    composeSkinStrip(s.trackMiddle, d, kDefaultControlColor, look.dimmed, 10 / d, trackY, L, true, c);
    // At divisor 2 the middle covers pixels 5 up to 5 + L, and the right end starts at w - 5,
    // which is the same 5 + L, so the two join without a gap.
    composeSkinImage(s.trackRight, d, kDefaultControlColor, look.dimmed, false, w - 10 / d, trackY, c);
    for (int64_t i = 0; i < count; ++i) {
        const double p = positions[i];
        if (!finite(p)) continue;
        // A wide thumb is drawn for positions within the track alone. Narrow thumbs may lie
        // outside it, and the canvas clips what does not fit.
        if (!narrow && !(p >= 0 && p <= 1)) continue;
        const double offset = std::floor(p * double(L));
        // Bounds the offset before the cast, since converting a double beyond the range of int64_t
        // is undefined. Thumbs are blended in array order, so a later one covers an earlier one.
        if (!(offset > -1e9 && offset < 1e9)) continue;
        const Color tint = colours ? colours[i] : kDefaultControlColor;
        if (narrow) {
            composeSkinImage(s.narrowThumb, d, tint, look.dimmed, false, 4 / d + int64_t(offset), 0, c);
        } else {
            composeSkinImage(s.thumb, d, tint, look.dimmed, false, int64_t(offset), 0, c);
        }
    }
    if (vertical) {
        // The rotated image is h pixels wide and w high. It is centred on x, and its lower edge
        // sits just above y, so the slider grows up the page from y.
        drawCanvas(x - double(h) * k.sx / 2, y - k.dy(2) - double(w) * k.sy, c, k, ops, context);
    } else {
        drawCanvas(x + k.dx(2), y - double(h) * k.sy / 2, c, k, ops, context);
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Colours, scales and divisors

Color controlColorFromWord(double word) {
    // The range test is written so that NaN fails it too. Anything that does not fit 32 bits gives
    // the default colour, and so does the word 1; fractions are cut off in the conversion below.
    if (!(word >= 0 && word < 4294967296.0) || word == 1) return kDefaultControlColor;
    return Color(uint64_t(word));
}

// Metrics, track ends and drawers ask this one question, so a control is sized for the form in
// which it will be drawn. The skin code counts rows downwards, which is why a device with y
// upwards is turned down even if it can draw images.
bool usesControlSkins(const DeviceOps* ops) { return ops && ops->drawImage && ops->yAxisUp == 0; }

void controlDeviceScale(const DeviceOps* ops, intptr_t context, double* scaleX, double* scaleY) {
    // The results are always positive and finite, whatever the device reports, so callers divide
    // by them without a check. Each axis falls back to 1 on its own.
    double sx = 1, sy = 1;
    if (ops && ops->getDeviceScale) ops->getDeviceScale(&sx, &sy, context);
    if (!(sx > 0 && finite(sx))) sx = 1;
    if (!(sy > 0 && finite(sy))) sy = 1;
    *scaleX = sx;
    *scaleY = sy;
}

int64_t skinDivisor(double sizeFactor, const DeviceOps* ops, intptr_t context) {
    double sx = 1, sy = 1;
    controlDeviceScale(ops, context, &sx, &sy);
    // Compares the size factor with the finer of the two pixel scales. At scale 1 a factor of 1
    // halves the skins, 2 or more uses them at full size, and 0.5 or less takes a quarter. The
    // divisor is therefore 1, 2 or 4, and never 0.
    const double s = sizeFactor / (sx < sy ? sx : sy);
    if (s >= 2) return 1;
    if (s <= 0.5) return 4;
    return 2;
}

Color tintColor(Color colour, Color pixel) {
    // Works in YUV with the usual BT.601 weights: brightness comes from the first colour, hue from
    // the second. A mid grey of 128 tinted with pure red gives V = 156.8 and U = -37.5, hence red
    // 306.8 clamped to 255 and green and blue 52. A grey tint has U and V close to 0 and leaves
    // just the brightness.
    const double Y = 0.299 * colorRed(colour) + 0.587 * colorGreen(colour) + 0.114 * colorBlue(colour);
    const double rp = colorRed(pixel), gp = colorGreen(pixel), bp = colorBlue(pixel);
    const double V = 0.615 * rp - 0.51499 * gp - 0.10001 * bp;
    const double U = 0.436 * bp - (0.14713 * rp + 0.28886 * gp);
    auto channel = [](double v) {
        // Strong tints push channels out of range, so they are clamped before the cast. The
        // negated test also turns NaN into 0.
        if (!(v > 0)) return uint8_t(0);
        if (v >= 255) return uint8_t(255);
        return uint8_t(std::floor(v + 0.5));
    };
    return makeColor(channel(Y + 1.13983 * V), channel(Y - 0.39465 * U - 0.5806 * V),
                     channel(Y + 2.03211 * U), colorAlpha(colour));
}

void composeSkinImage(const SkinImage& image, int64_t divisor, Color tint, bool dim, bool halfAlpha,
                      int64_t x, int64_t y, SkinCanvas& destination) {
    if (!image.red || image.width <= 0 || image.height <= 0) return;
    if (!destination.red || !destination.green || !destination.blue) return;
    // A divisor below 1 counts as 1, which keeps the divisions below defined.
    const int64_t d = divisor < 1 ? 1 : divisor;
    const int64_t w = image.width / d, h = image.height / d;
    for (int64_t by = 0; by < h; ++by) {
        // Rows and columns outside the canvas are skipped before the averaging, which is the
        // costly part. The position may be negative, as it is for a frame with a cut top.
        const int64_t ty = y + by;
        if (ty < 0 || ty >= destination.height) continue;
        for (int64_t bx = 0; bx < w; ++bx) {
            const int64_t tx = x + bx;
            if (tx < 0 || tx >= destination.width) continue;
            int64_t sr = 0, sg = 0, sb = 0, sa = 0;
            for (int64_t j = 0; j < d; ++j) {
                for (int64_t i = 0; i < d; ++i) {
                    int r, g, b, a;
                    // Each output pixel covers a block of d by d source pixels, and source pixels
                    // beyond the last whole block are not read.
                    sourcePixel(image, (by * d + j) * image.width + bx * d + i, &r, &g, &b, &a);
                    sr += int64_t(a) * r, sg += int64_t(a) * g, sb += int64_t(a) * b, sa += a;
                }
            }
            // Colour is averaged by alpha weight and alpha over the whole block. At d = 2, two
            // opaque pixels of 200 and two transparent ones give colour 200 with alpha 510 / 4 =
            // 127, so edges soften without a dark fringe.
            int r = sa > 0 ? int(sr / sa) : 0, g = sa > 0 ? int(sg / sa) : 0, b = sa > 0 ? int(sb / sa) : 0;
            int a = int(sa / (d * d));
            shadePixel(&r, &g, &b, &a, tint, dim, halfAlpha);
            putPixel(destination, tx, ty, r, g, b, a);
        }
    }
}

// ---------------------------------------------------------------------------
// Text helpers

int64_t utf8CharacterCount(const char* text, int64_t length) {
    // Counts the bytes that start a character. A two-byte letter adds one, because its second byte
    // is a continuation byte.
    if (!text || length <= 0) return 0;
    int64_t n = 0;
    for (int64_t i = 0; i < length; ++i)
        if (!isContinuation(text[i])) ++n;
    return n;
}

void measureControlText(const char* text, int64_t length, const DeviceOps* ops, intptr_t context,
                        double* width, double* lineHeight) {
    if (!text || length < 0) length = 0;
    if (ops && ops->measureText) {
        double w = 0, h = 0;
        // The device is handed an empty string rather than null, and the length is already 0 in
        // that case.
        ops->measureText(text ? text : "", length, &w, &h, nullptr, nullptr, context);
        // Non-finite sizes become 0, so the comparisons in fitControlText and the layout sums work
        // with ordinary numbers.
        if (width) *width = finite(w) ? w : 0;
        if (lineHeight) *lineHeight = finite(h) ? h : 0;
        return;
    }
    // Without a measuring device each character counts as 8 units wide and each line as 10 high,
    // so "abc" is 24 by 10.
    if (width) *width = 8 * double(utf8CharacterCount(text, length));
    if (lineHeight) *lineHeight = 10;
}

void fitControlText(const char* text, int64_t length, double available, bool fromStart,
                    const DeviceOps* ops, intptr_t context, int64_t* first, int64_t* kept) {
    *first = 0;
    *kept = length > 0 && text ? length : 0;
    if (*kept == 0) return;
    // Measures the given bytes with the font now selected, so the caller has to select the control
    // font first.
    auto fits = [&](int64_t start, int64_t bytes) {
        double w = 0;
        measureControlText(text + start, bytes, ops, context, &w, nullptr);
        return w <= available;
    };
    if (fits(0, length)) return;
    // A boundary strictly between lo and hi, or -1.
    auto boundaryBetween = [&](int64_t lo, int64_t hi) -> int64_t {
        // Starts in the middle and steps back to the start of a character; if that reaches lo, it
        // looks forward instead. For a one-byte letter followed by a two-byte one, lo = 0 and hi =
        // 3 give 1. Then lo = 1 and hi = 3 find just a continuation byte and give -1, which ends
        // the search without splitting a character.
        int64_t b = lo + (hi - lo) / 2;
        while (b > lo && isContinuation(text[b])) --b;
        if (b <= lo) {
            b = lo + 1;
            while (b < hi && isContinuation(text[b])) ++b;
        }
        return b < hi ? b : -1;
    };
    if (!fromStart) {
        // Binary search that relies on longer prefixes not being narrower. Zero bytes are taken to
        // fit without being measured, so the result may be empty. The boundary lies strictly
        // between the limits, so every round shrinks the range and the loop ends.
        int64_t lo = 0, hi = length;  // the prefix of lo bytes fits, of hi does not
        for (int64_t b; (b = boundaryBetween(lo, hi)) >= 0;) {
            if (fits(0, b)) lo = b;
            else hi = b;
        }
        *kept = lo;
    } else {
        // The same search from the other side: hi moves left while the suffix still fits, and an
        // empty suffix is the starting point.
        int64_t lo = 0, hi = length;  // the suffix from hi fits, from lo does not
        for (int64_t b; (b = boundaryBetween(lo, hi)) >= 0;) {
            if (fits(b, length - b)) hi = b;
            else lo = b;
        }
        *first = hi;
        *kept = length - hi;
    }
}

// ---------------------------------------------------------------------------
// Metrics

void labelMetrics(const FontStyle* font, double sizeFactor, const DeviceOps* ops, intptr_t context,
                  double* width, double* above, double* below) {
    const int64_t d = skinDivisor(sizeFactor, ops, context);
    selectControlFont(font, false, ops, context);
    double w = 10, h = 10;
    if (ops && ops->measureText) {
        ops->measureText("M", 1, &w, &h, nullptr, nullptr, context);
        if (!finite(w)) w = 0;
        if (!finite(h)) h = 0;
    }
    // The total space around a label is 4, 2 or 1 for the divisors 1, 2 and 4, in device units
    // without the pixel scale.
    const double inset = double(4 / d);
    if (width) *width = inset + w;
    // Half the line height is rounded down, so a height of 15 at divisor 2 gives 2 + 7 = 9 both
    // above and below.
    const double half = std::floor(h / 2);
    if (above) *above = inset + half;
    if (below) *below = inset + half;
}

void checkBoxMetrics(double sizeFactor, const DeviceOps* ops, intptr_t context, double* width,
                     double* above, double* below) {
    boxMetrics(kCheckBoxSkin, sizeFactor, ops, context, width, above, below);
}

void radioButtonMetrics(double sizeFactor, const DeviceOps* ops, intptr_t context, double* width,
                        double* above, double* below) {
    boxMetrics(kRadioButtonSkin, sizeFactor, ops, context, width, above, below);
}

void pushButtonMetrics(const FontStyle* font, const char* text, int64_t length, double sizeFactor,
                       const DeviceOps* ops, intptr_t context, double* width, double* above,
                       double* below) {
    frameControlMetrics(kControlPushButton, font, text, length, sizeFactor, ops, context, width, above,
                        below, nullptr);
}

void textFieldMetrics(const FontStyle* font, const char* text, int64_t length, double sizeFactor,
                      const DeviceOps* ops, intptr_t context, double* width, double* above,
                      double* below) {
    frameControlMetrics(kControlTextField, font, text, length, sizeFactor, ops, context, width, above,
                        below, nullptr);
}

void popupMenuMetrics(const FontStyle* font, const char* text, int64_t length, double sizeFactor,
                      const DeviceOps* ops, intptr_t context, double* width, double* above,
                      double* below) {
    frameControlMetrics(kControlPopupMenu, font, text, length, sizeFactor, ops, context, width, above,
                        below, nullptr);
}

void sliderMetrics(double sizeFactor, const DeviceOps* ops, intptr_t context, double* width,
                   double* above, double* below) {
    const SkinScale k = skinScaleOf(sizeFactor, ops, context);
    // These sizes use the skin scale on all devices. The width leaves out the track: 24 is the two
    // ends of 10 plus a margin of 2 on each side, and 22 is half the 36 across plus 4. At divisor
    // 2 and scale 1 that is 12, 11 and 11.
    if (width) *width = k.dx(24);
    if (above) *above = k.dy(22);
    if (below) *below = k.dy(22);
}

void getControlMetrics(const FontStyle* font, double sizeFactor, const DeviceOps* ops,
                       intptr_t context, ControlMetrics* out) {
    // The index fixes the order: label, check box, radio button, push button, text field, popup
    // menu, slider. Null text makes the framed controls use "M". out must not be null, and the
    // font stays selected afterwards.
    ControlExtent* k = out->kinds;
    labelMetrics(font, sizeFactor, ops, context, &k[0].width, &k[0].above, &k[0].below);
    checkBoxMetrics(sizeFactor, ops, context, &k[1].width, &k[1].above, &k[1].below);
    radioButtonMetrics(sizeFactor, ops, context, &k[2].width, &k[2].above, &k[2].below);
    pushButtonMetrics(font, nullptr, 0, sizeFactor, ops, context, &k[3].width, &k[3].above, &k[3].below);
    textFieldMetrics(font, nullptr, 0, sizeFactor, ops, context, &k[4].width, &k[4].above, &k[4].below);
    popupMenuMetrics(font, nullptr, 0, sizeFactor, ops, context, &k[5].width, &k[5].above, &k[5].below);
    sliderMetrics(sizeFactor, ops, context, &k[6].width, &k[6].above, &k[6].below);
}

double controlFrameWidth(int kind, const FontStyle* font, double sizeFactor, const DeviceOps* ops,
                         intptr_t context) {
    double width = 0, text = 0;
    // Taking away the measured text leaves the frame alone. The answer does not depend on the
    // sample text, because the left and right margins of these frames are not negative and so
    // never grow. A push button at divisor 2 and scale 1 gives 16.
    frameControlMetrics(kind, font, nullptr, 0, sizeFactor, ops, context, &width, nullptr, nullptr, &text);
    return width - text;
}

// ---------------------------------------------------------------------------
// Drawers

void drawControlLabel(double x, double y, const char* text, int64_t length, const ControlLook& look,
                      const DeviceOps* ops, intptr_t context) {
    if (!ops || !ops->drawText || !text) return;
    selectControlFont(look.font, look.dimmed, ops, context);
    const int64_t d = skinDivisor(look.sizeFactor, ops, context);
    // Half of the space counted by labelMetrics goes before the text: 2, 1 or 0 units for the
    // divisors 1, 2 and 4.
    const double inset = double((4 / d) / 2);
    if (look.colour != kDefaultControlColor) {
        // An explicit colour goes out with the text call, so it has to be dimmed here. In the
        // other branch the dimming comes from the font selected above.
        const Color c = dimmedText(look.colour, look.dimmed, ops);
        drawTextAt(x + inset, y, text, length, 1, &c, ops, context);
    } else {
        drawTextAt(x + inset, y, text, length, 1, nullptr, ops, context);
    }
}

void drawCheckBox(double x, double y, int state, const char* text, int64_t length,
                  const ControlLook& look, const DeviceOps* ops, intptr_t context) {
    drawBoxControl(false, x, y, state, text, length, look, ops, context);
}

void drawRadioButton(double x, double y, int state, const char* text, int64_t length,
                     const ControlLook& look, const DeviceOps* ops, intptr_t context) {
    drawBoxControl(true, x, y, state, text, length, look, ops, context);
}

void drawPushButton(double x, double y, double available, const char* text, int64_t length,
                    bool pressed, const ControlLook& look, const DeviceOps* ops, intptr_t context,
                    double outRect[4]) {
    // Button text is centred, and the two -1 values mean that there is no selection or caret.
    drawFramed(kControlPushButton, kPushButtonSkins, x, y, available, text, length, 0, pressed, -1, -1,
               look, ops, context, outRect);
}

void drawTextField(double x, double y, double available, const char* text, int64_t length,
                   bool rightAligned, int64_t selectionStart, int64_t selectionEnd,
                   const ControlLook& look, const DeviceOps* ops, intptr_t context,
                   double outRect[4]) {
    // A selection start of 0 or more marks the field as being edited, which also picks the second
    // skin or, in vector form, the emphasised outline.
    const bool editing = selectionStart >= 0;
    drawFramed(kControlTextField, kTextFieldSkins, x, y, available, text, length, rightAligned ? 2 : 1,
               editing, selectionStart, selectionEnd, look, ops, context, outRect);
}

void drawPopupMenu(double x, double y, double available, const char* text, int64_t length,
                   bool pressed, const ControlLook& look, const DeviceOps* ops, intptr_t context,
                   double outRect[4]) {
    drawFramed(kControlPopupMenu, kPopupMenuSkins, x, y, available, text, length, 1, pressed, -1, -1,
               look, ops, context, outRect);
}

int64_t popupItemCount(const char* items, int64_t itemsLength) {
    if (!items || itemsLength <= 0) return 0;
    int64_t n = 0;
    for (int64_t i = 0; i < itemsLength; ++i)
        if (items[i] == '\0') ++n;
    // Items end at a NUL, and the last one may go without. "a NUL b" and "a NUL b NUL" both hold
    // two items, and two NULs in a row enclose an empty item that counts as well.
    if (items[itemsLength - 1] != '\0') ++n;
    return n;
}

const char* popupItem(const char* items, int64_t itemsLength, int64_t index, int64_t* length) {
    *length = 0;
    if (!items || itemsLength <= 0 || index < 1) return nullptr;
    int64_t start = 0, k = 1;
    // The loop goes one step past the last byte, so an item without a closing NUL is still found.
    // The test on i == itemsLength comes first and keeps that byte from being read.
    for (int64_t i = 0; i <= itemsLength; ++i) {
        if (i == itemsLength || items[i] == '\0') {
            // A list that ends in a NUL has no further empty item after it, in agreement with
            // popupItemCount.
            if (i == itemsLength && start == itemsLength) break;
            if (k == index) {
                *length = i - start;
                // The result points into the caller's list and need not be followed by a NUL, so
                // use it together with *length. Indices start at 1.
                return items + start;
            }
            ++k;
            start = i + 1;
        }
    }
    return nullptr;
}

void drawPopupList(double x, double y, double width, const char* items, int64_t itemsLength,
                   int64_t selected, int64_t highlighted, const ControlLook& look,
                   const DeviceOps* ops, intptr_t context, double outRect[4]) {
    const int64_t n = popupItemCount(items, itemsLength);
    // The selected index is brought into 1 to n because it sets the position of the whole list.
    // The highlighted one is left alone: out of range it simply means that no row is highlighted.
    if (selected < 1) selected = 1;
    if (selected > n) selected = n > 0 ? n : 1;
    selectControlFont(look.font, look.dimmed, ops, context);
    double h = 0;
    measureControlText("M", 1, ops, context, nullptr, &h);
    const bool skins = usesControlSkins(ops);
    const SkinScale k = skinScaleOf(look.sizeFactor, ops, context);
    const double itemHeight = h + (skins ? k.dy(4) : 4 * look.sizeFactor);
    const double down = ops && ops->yAxisUp ? -1 : 1;
    // Places the list so that the selected item lies over the closed control at y. With rows 20
    // high, item 3 selected and y = 100 on a device with y downwards, top is 100 - (10 + 40) = 50
    // and the centre of item 3 is 50 + 50 = 100.
    const double top = y - down * (itemHeight / 2 + double(selected - 1) * itemHeight);
    const double bottom = top + down * double(n) * itemHeight;
    // Set before the early return, so an empty list reports a rectangle of height zero. Where y
    // points up, the third value is larger than the fourth.
    if (outRect) outRect[0] = x, outRect[1] = x + width, outRect[2] = top, outRect[3] = bottom;
    if (n <= 0) return;
    const double textX = x + (skins ? k.dx(20) : 10 * look.sizeFactor);
    const FrameSkin& skin = kPopupListSkins[0];
    // Stays false without skins and also when the canvas does not fit the scratch area; either way
    // the vector form below is drawn in the same place.
    bool drawn = false;
    if (skins) {
        const int64_t w = imagePixels(width, k.sx);
        const int64_t hh = imagePixels(double(n) * itemHeight, k.sy);
        ScratchArena arena(look.scratch, look.scratchDoubles);
        SkinCanvas c;
        if (allocateCanvas(arena, w, hh, false, &c)) {
            fillCanvas(c, 0, 0, w, hh, look.background);
            composeFrame(skin, kPopupListFrame, k.d, look.colour, look.dimmed, w, hh, 0, c);
            if (highlighted >= 1 && highlighted <= n) {
                // Both edges of a row are rounded down from multiples of the item height, so the
                // end of one row is the start of the next and a moving highlight leaves no gaps.
                // The highlight is kept between the side borders of the frame.
                const int64_t r0 = int64_t(std::floor(double(highlighted - 1) * itemHeight / k.sy));
                const int64_t r1 = int64_t(std::floor(double(highlighted) * itemHeight / k.sy));
                const int64_t bl = kPopupListFrame.border[0] / k.d, br = kPopupListFrame.border[1] / k.d;
                fillCanvas(c, bl, r0, w - br, r1, skin.highlight);
            }
            drawCanvas(x, top, c, k, ops, context);
            drawn = true;
        }
    }
    if (!drawn) {
        const Color white = dimmedShape(kWhite, look.dimmed);
        // Ground, highlight and outline are drawn in this order so that the outline stays whole
        // over the highlighted row.
        rectangle(x, x + width, top, bottom, shapeStyle(' ', white, true, white, false, false), ops, context);
        if (highlighted >= 1 && highlighted <= n) {
            const double r0 = top + down * double(highlighted - 1) * itemHeight;
            const Color blue = dimmedShape(kListHighlight, look.dimmed);
            rectangle(x, x + width, r0, r0 + down * itemHeight, shapeStyle(' ', blue, true, blue, false, false),
                      ops, context);
        }
        rectangle(x, x + width, top, bottom,
                  shapeStyle('_', shapeColour(look.colour, look.dimmed), false, kWhite, false, false), ops,
                  context);
    }
    const Color white = dimmedText(kWhite, look.dimmed, ops);
    // The skin's text colour is used wherever skins apply, even if this list fell back to vectors.
    // Other devices get no explicit colour for rows that are not highlighted.
    const Color other = dimmedText(skin.text, look.dimmed, ops);
    for (int64_t i = 1; i <= n; ++i) {
        int64_t length = 0;
        const char* item = popupItem(items, itemsLength, i, &length);
        if (!item) break;
        // Centre of row i, counted from 1: the first lies half a row below top. The text is drawn
        // after the ground in both forms.
        const double cy = top + down * (double(i) - 0.5) * itemHeight;
        drawTextAt(textX, cy, item, length, 1, i == highlighted ? &white : (skins ? &other : nullptr), ops,
                   context);
    }
}

void sliderTrackEnds(double x, double y, double length, bool vertical, double sizeFactor,
                     const DeviceOps* ops, intptr_t context, double* first, double* last) {
    if (usesControlSkins(ops)) {
        // Repeats the layout of drawSliderSkin: a margin of 2 and an end of 10 come before the
        // track. The track is rounded to whole pixels in the same way, so the ends match the drawn
        // image. At x = 100, divisor 2, scale 1 and length 80.7 they are 106 and 186.
        const SkinScale k = skinScaleOf(sizeFactor, ops, context);
        if (vertical) {
            const int64_t L = skinTrackPixels(length, k.sy);
            *first = y - k.dy(2) - k.dy(10);
            *last = *first - double(L) * k.sy;
        } else {
            const int64_t L = skinTrackPixels(length, k.sx);
            *first = x + k.dx(2) + k.dx(10);
            *last = *first + double(L) * k.sx;
        }
        return;
    }
    const double f = sizeFactor;
    if (vertical) {
        // The sign makes the track run up the page on either kind of device, so the last end has
        // the smaller y where y points down.
        const double up = upThePage(ops);
        *first = y + up * 5 * f;
        *last = *first + up * length;
    } else {
        *first = x + 5 * f;
        *last = *first + length;
    }
}

void drawSlider(double x, double y, double length, const double* positions, const Color* colours,
                int64_t count, bool narrowThumbs, bool vertical, const ControlLook& look,
                const DeviceOps* ops, intptr_t context) {
    // Without positions the track is still drawn, with no thumbs on it.
    if (!positions || count < 0) count = 0;
    // Negative, infinite and NaN lengths become 0 before they reach the layout of either form.
    if (!(length >= 0) || !finite(length)) length = 0;
    if (usesControlSkins(ops) &&
        drawSliderSkin(x, y, length, positions, colours, count, narrowThumbs, vertical, look, ops, context)) {
        return;
    }
    // Vector form, along the track the skin would have had.
    double first = 0, last = 0;
    // On a device with skins this still returns the skin's track, so thumbs keep their places when
    // the image does not fit the scratch area.
    sliderTrackEnds(x, y, length, vertical, look.sizeFactor, ops, context, &first, &last);
    drawSliderVector(first, last, vertical ? x : y, vertical, positions, colours, count, look, ops, context);
}

}  // namespace orv
