// The screen graphics device over QPainter.

#include "shell/screen/screen_device.h"

#include "shell/ov_host.h"
#include "shell/platform/text_utilities.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPen>
#include <QPointF>
#include <QRect>
#include <QWidget>

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "figures/style.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "render/pdf/pdf_device.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

namespace {

// Doubles the default line widths in penOf; widths given by a style stay as they are.
bool gThickLines = false;
// Until setScreenFigureFont sets this, screenFigureFont builds a default and does not read the
// stored font.
bool gFigureFontSet = false;
// A local static makes the font at first use and not during program start, when no QGuiApplication
// exists yet.
QFont& figureFontStore() {
    static QFont font;
    return font;
}

// Runs a device operation; nothing thrown by Qt (an allocation that fails)
// leaves it: the operation then draws less.
template <typename F>
void guarded(F&& body) {
    try {
        body();
    } catch (...) {
    }
}

// The context is the address of a ScreenDrawing, or 0 between drawings. The record is read here,
// so the context must be set back to 0 before the record goes away. An ended painter counts as no
// record.
ScreenDrawing* recordOf(intptr_t context) {
    ScreenDrawing* r = reinterpret_cast<ScreenDrawing*>(context);
    if (r == nullptr || r->painter == nullptr || !r->painter->isActive()) return nullptr;
    return r;
}

QColor qtColor(Color c) { return QColor(colorRed(c), colorGreen(c), colorBlue(c), colorAlpha(c)); }
QColor qtColor(const DeviceColor& c) { return QColor(c.red, c.green, c.blue, c.alpha); }

// The style is a character; a blank (32) or anything below it means no line.
bool hasLine(const DrawStyle* s) { return uint8_t(s->lineStyle) > 32; }
bool hasFill(const DrawStyle* s) { return (s->styleFlags & kStyleFill) != 0; }

// A negative length means the text ends at its NUL. This is Qt's own decoder, so unlike
// utf8BytesToString it turns four-byte forms into surrogate pairs.
QString utf16Of(const char* text, int64_t length) {
    if (text == nullptr) return QString();
    if (length < 0) length = int64_t(std::strlen(text));
    if (length > int64_t(INT_MAX)) length = INT_MAX;
    return QString::fromUtf8(text, qsizetype(length));
}

// The pen of a style: width in pixels (the defaults 1, or 2 emphasised,
// doubled with ThickLines), dash patterns in widths, mitre or round joins;
// dashed styles take the dash cap (round for dots, flat otherwise), solid
// ones the end caps (flat with join-and-cap bit 0x2, else round).
QPen penOf(const DrawStyle* s) {
    double width;
    // lineWidth counts millionths of a pixel: 1500000 gives 1.5. Below 1 it selects the default, 1
    // or 2, which ThickLines makes 2 or 4.
    if (s->lineWidth >= 1) {
        width = double(s->lineWidth) / 1e6;
    } else {
        width = (s->styleFlags & 0x2) != 0 ? 2 : 1;
        if (gThickLines) width *= 2;
    }
    QPen pen(qtColor(s->lineColor));
    pen.setWidthF(width);
    pen.setJoinStyle((s->joinCap & 0x1) != 0 ? Qt::MiterJoin : Qt::RoundJoin);
    // setDashPattern also switches the pen to a custom dash style, so the dashed cases need no
    // setStyle. At width 2 the pattern 8, 4 gives dashes of 16 pixels and gaps of 8.
    switch (s->lineStyle) {
        case '!':
            pen.setDashPattern({8, 4, 1, 4});
            pen.setCapStyle(Qt::FlatCap);
            break;
        case '-':
            pen.setDashPattern({8, 4});
            pen.setCapStyle(Qt::FlatCap);
            break;
        case ':':
            // Round caps add half a width at each end, so a mark of 1 looks 2 widths long and the
            // gap shrinks from 4 to 3.
            pen.setDashPattern({1, 4});
            pen.setCapStyle(Qt::RoundCap);
            break;
        default:
            pen.setStyle(Qt::SolidLine);
            pen.setCapStyle((s->joinCap & 0x2) != 0 ? Qt::FlatCap : Qt::RoundCap);
            break;
    }
    return pen;
}

void screenClip(double x0, double x1, double y0, double y1, intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    if (r == nullptr) return;
    guarded([&] {
        // Each save is counted: screenUnclip takes back one, and the end of the drawing restores
        // whatever is left.
        r->painter->save();
        ++r->savedStates;
        // normalized() lets the corners come in either order, and the intersection means that a
        // nested clip can only narrow the one around it.
        r->painter->setClipRect(QRectF(x0, y0, x1 - x0, y1 - y0).normalized(), Qt::IntersectClip);
    });
}

void screenUnclip(intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    // Without a clip of its own to undo, this must not restore, or it would pop a state that the
    // record did not save.
    if (r == nullptr || r->savedStates <= 0) return;
    r->painter->restore();
    --r->savedStates;
}

void screenPolyline(const double* x, const double* y, int64_t n, const DrawStyle* style,
                    intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    if (r == nullptr || x == nullptr || y == nullptr || style == nullptr || n < 1) return;
    if (!hasLine(style) && style->marker == 0 && !hasFill(style)) return;
    if (n > int64_t(INT_MAX)) return;  // more than a painter takes at once
    guarded([&] {
        std::vector<QPointF> points(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) points[size_t(i)] = QPointF(x[i], y[i]);
        QPainter* p = r->painter;
        p->save();
        // The fill goes first so that the line lies on top of its edge.
        if (hasFill(style)) {
            p->setPen(Qt::NoPen);
            p->setBrush(qtColor(style->fillColor));
            p->drawPolygon(points.data(), int(n), Qt::OddEvenFill);
        }
        if (hasLine(style)) {
            p->setPen(penOf(style));
            p->setBrush(Qt::NoBrush);
            // A line that returns exactly to its start is drawn as a polygon without the repeated
            // point, so that this corner gets a join and not two line ends. A square given as five
            // points is passed on as four.
            if (n >= 2 && x[n - 1] == x[0] && y[n - 1] == y[0]) {
                p->drawPolygon(points.data(), int(n - 1));
            } else {
                p->drawPolyline(points.data(), int(n));
            }
        }
        p->restore();
    });
}

void screenEllipse(double cx, double cy, double rx, double ry, const DrawStyle* style,
                   intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    if (r == nullptr || style == nullptr) return;
    // The negated comparisons also refuse a NaN radius, since NaN compares false with everything.
    if (!(rx <= 5000) || !(ry <= 5000) || !std::isfinite(cx) || !std::isfinite(cy)) return;
    if (!hasFill(style) && !hasLine(style)) return;
    guarded([&] {
        QPainter* p = r->painter;
        p->save();
        p->setPen(hasLine(style) ? penOf(style) : QPen(Qt::NoPen));
        p->setBrush(hasFill(style) ? QBrush(qtColor(style->fillColor)) : QBrush(Qt::NoBrush));
        p->drawEllipse(QRectF(cx - rx, cy - ry, 2 * rx, 2 * ry));
        p->restore();
    });
}

void screenText(double x, double y, const char* text, int64_t length, uint64_t align,
                const DeviceColor* color, intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    if (r == nullptr || text == nullptr || !std::isfinite(x) || !std::isfinite(y)) return;
    guarded([&] {
        const QString s = utf16Of(text, length);
        // The colour given with the call comes first, then the one chosen with the font, then
        // opaque black.
        QColor c(0, 0, 0, 255);
        if (color != nullptr) {
            c = qtColor(*color);
        } else if (r->textColorGiven) {
            c = qtColor(r->textColor);
        }
        // The rectangle passed to drawText is empty, so the flags place the text relative to the
        // point (x, y), and TextDontClip lets it be drawn outside that rectangle.
        int flags = Qt::TextDontClip;
        // Bit 0x1 goes before 0x2 and 0x8 before 0x4; without bits the text is centred. An align
        // of 0x9 puts the bottom left corner of the text at the point.
        flags |= (align & 0x1) ? Qt::AlignLeft : (align & 0x2) ? Qt::AlignRight : Qt::AlignHCenter;
        flags |= (align & 0x8) ? Qt::AlignBottom : (align & 0x4) ? Qt::AlignTop : Qt::AlignVCenter;
        QPainter* p = r->painter;
        p->save();
        p->setFont(r->font);
        p->setPen(c);
        p->drawText(QRectF(x, y, 0, 0), flags, s);
        p->restore();
    });
}

// Between drawings the screen table stays current without a record, and
// the runtime lays figures out then too (a program's plot, a redraw
// request): text is measured all the same, with the font that selectFont
// chose last without a record, on the screen's resolution, so that margins
// and legend boxes fit the labels that the next paint draws.
QFont& measuringFont() {
    // Starts as the figure font in force at first use. setScreenFigureFont replaces it later, as
    // does screenSelectFont with a context of 0.
    static QFont font = screenFontFromFigureFont(screenFigureFont());
    return font;
}

// The resolution of the views' back buffers.
QPaintDevice* measuringDevice() {
    // One pixel is enough, since only the image's resolution is asked for.
    static QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    return &image;
}

void screenMeasure(const char* text, int64_t length, double* width, double* lineHeight,
                   double* descent, double* axisHeight, intptr_t context) {
    if (text != nullptr && length < 0) length = int64_t(std::strlen(text));
    // Answered before the context is looked at: empty text measures 0 in height too, even for a
    // record that has ended. Each output pointer may be null.
    if (text == nullptr || length == 0) {
        if (width) *width = 0;
        if (lineHeight) *lineHeight = 0;
        if (descent) *descent = 0;
        if (axisHeight) *axisHeight = 0;
        return;
    }
    ScreenDrawing* r = recordOf(context);
    // Here the outputs keep the values the caller gave them.
    if (r == nullptr && context != 0) return;  // a record that is no longer drawing
    guarded([&] {
        // A font in points gets its pixel size from the device's resolution, so the metrics must
        // be those of the device drawn on.
        const QFontMetricsF metrics = r != nullptr ? QFontMetricsF(r->font, r->painter->device())
                                                   : QFontMetricsF(measuringFont(), measuringDevice());
        if (width) *width = metrics.horizontalAdvance(utf16Of(text, length));
        if (lineHeight) *lineHeight = metrics.lineSpacing();
        // The descent is handed over as a negative number: 3 pixels below the baseline give -3.
        if (descent) *descent = -metrics.descent();
        if (axisHeight) *axisHeight = 0.4 * metrics.ascent();
    });
}

// Point sizes a font is made with: 12 for none, at most 1000.
double pointSizeOf(double size) {
    // Written so that NaN also gives 12; an infinite size ends at 1000.
    if (!(size > 0)) return 12;
    return size > 1000 ? 1000 : size;
}

void screenSelectFont(const char* name, double size, uint32_t style, const DeviceColor* color,
                      intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    // Without a record only the measuring font changes.
    ScreenDrawing measuring;
    if (r == nullptr) {
        if (context != 0) return;  // a record that is no longer drawing
        // A temporary record lets the code below serve both cases. Only its font is copied back at
        // the end, so a colour chosen between drawings is not kept.
        measuring.font = measuringFont();
        r = &measuring;
    }
    const bool named = name != nullptr && name[0] != '\0';
    guarded([&] {
        // With no name, size or colour the call is a reset to the figure font, and the style bits
        // are ignored.
        if (!named && !(size > 0) && color == nullptr) {
            r->font = screenFontFromFigureFont(screenFigureFont());
            r->textColorGiven = 0;
            return;
        }
        QString family;
        if (named) {
            const QString wanted = QString::fromUtf8(name);
            // Asked beforehand, because Qt would quietly put a family of its own choice in place
            // of an unknown one.
            if (QFontDatabase::hasFamily(wanted)) family = wanted;
        }
        if (family.isEmpty()) family = genericSansSerifFamily();
        // The font is made anew and takes nothing from the one before: a call with only a name
        // gets 12 points and the given style bits.
        QFont font(family);
        font.setPointSizeF(pointSizeOf(size));
        font.setBold((style & 0x1) != 0);
        font.setItalic((style & 0x2) != 0);
        font.setUnderline((style & 0x4) != 0);
        r->font = font;
        if (color != nullptr) {
            r->textColor = *color;
            r->textColorGiven = 1;
        } else {
            r->textColorGiven = 0;
        }
    });
    // Copied back after the guarded body, so if Qt threw before the font was assigned, the old
    // measuring font returns unchanged.
    if (r == &measuring) measuringFont() = measuring.font;
}

// Frames wholly beyond the first 2000 pixels are left out.
void screenFrameRect(double x0, double y0, double x1, double y1, intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    if (r == nullptr) return;
    // Both edges must lie beyond the same side: a frame from -10 to 50 crosses into view and is
    // drawn.
    if ((x0 < 0 && x1 < 0) || (x0 > 2000 && x1 > 2000) || (y0 < 0 && y1 < 0) ||
        (y0 > 2000 && y1 > 2000)) {
        return;
    }
    // NaN makes the comparisons above false, so it has to be caught here.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    guarded([&] {
        QPainter* p = r->painter;
        p->save();
        QPen pen(QColor(128, 128, 128, 255));
        pen.setWidthF(1);
        p->setPen(pen);
        p->setBrush(Qt::NoBrush);
        p->drawRect(QRectF(x0, y0, x1 - x0, y1 - y0));
        p->restore();
    });
}

// An image of width x height pixels, each covering pixelWidth x pixelHeight
// device pixels: the planes copied once into an RGB image, which is drawn
// scaled by whole factors without smoothing (every pixel repeated).
void screenImage(double x, double y, int64_t width, int64_t height, int64_t pixelWidth,
                 int64_t pixelHeight, const uint8_t* red, const uint8_t* green, const uint8_t* blue,
                 intptr_t context) {
    ScreenDrawing* r = recordOf(context);
    if (r == nullptr || red == nullptr || pixelWidth <= 0 || pixelHeight <= 0) return;
    // These bounds also keep the int conversions and the products in the copying loop in range.
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return;
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    guarded([&] {
        QImage image(int(width), int(height), QImage::Format_RGB888);
        if (image.isNull()) return;
        // Only the red plane is required. If either of the others is missing, red serves for all
        // three channels.
        const bool grey = green == nullptr || blue == nullptr;
        for (int64_t row = 0; row < height; ++row) {
            uchar* line = image.scanLine(int(row));
            // The planes are packed without gaps, while QImage pads its lines to four bytes: a
            // width of 5 takes 5 bytes in each plane and 16 in the image. Hence scanLine for each
            // row.
            const int64_t at = row * width;
            for (int64_t c = 0; c < width; ++c) {
                const uint8_t v = red[at + c];
                line[3 * c] = v;
                line[3 * c + 1] = grey ? v : green[at + c];
                line[3 * c + 2] = grey ? v : blue[at + c];
            }
        }
        QPainter* p = r->painter;
        p->save();
        p->setRenderHint(QPainter::SmoothPixmapTransform, false);
        // Multiplied as doubles, so large pixel sizes cannot overflow an integer.
        p->drawImage(QRectF(x, y, double(width) * double(pixelWidth),
                            double(height) * double(pixelHeight)),
                     image, QRectF(0, 0, double(width), double(height)));
        p->restore();
    });
}

// The list is positional, so its order must stay that of the members of DeviceOps. The screen's
// and the printer's tables differ only in the margin, 8 against 24.
constexpr DeviceOps makeOps(double margin) {
    return DeviceOps{&screenClip,      &screenUnclip,    &screenPolyline,   &screenEllipse,
                     nullptr,          &screenText,      &screenMeasure,    &screenSelectFont,
                     &screenFrameRect, &screenImage,     &unitDeviceScale,  1,
                     1,                margin,           margin,            20,
                     0,                0};
}

// Not const, since screenDeviceOps hands it out for changing; installScreenDevice puts the scales
// and margins back.
DeviceOps gScreenOps = makeOps(8);

// Above 0 while drawInstanceOffscreen draws. A paint that arrives from within that drawing then
// shows the image as it stands, and beginDirectDrawing refuses.
int gPaintDepth = 0;

void setContext(OVMemory** memory, intptr_t context) {
    if (memory != nullptr && *memory != nullptr) (*memory)->deviceContext = context;
}

}  // namespace

// It uses the screen's functions, so its context too must be the address of a ScreenDrawing with
// an active painter.
const DeviceOps kPrinterDeviceOps = makeOps(24);

DeviceOps& screenDeviceOps() { return gScreenOps; }

void installScreenDevice(OVMemory** memory) {
    gScreenOps.unitScaleX = 1;
    gScreenOps.unitScaleY = 1;
    gScreenOps.textMarginX = 8;
    gScreenOps.textMarginY = 8;
    // The table is reset even without an engine memory. With one, the context becomes 0, so a
    // caller that wants to draw must set its record afterwards.
    if (memory == nullptr || *memory == nullptr) return;
    (*memory)->device = &gScreenOps;
    (*memory)->deviceContext = 0;
}

void setScreenThickLines(bool on) { gThickLines = on; }
bool screenThickLines() { return gThickLines; }

void setScreenFigureFont(const QFont& font) {
    figureFontStore() = font;
    gFigureFontSet = true;
    // Text measured between drawings follows the new font at once, and a font selected there
    // before is dropped.
    measuringFont() = screenFontFromFigureFont(font);
}

QFont screenFigureFont() {
    if (!gFigureFontSet) return figureFontFromSettings(QStringLiteral("Arial"), -11);
    return figureFontStore();
}

QFont figureFontFromSettings(const QString& faceName, int height) {
    QFont font(faceName.left(31));
    // Clamped first, because std::abs of INT_MIN is undefined. The sign is then dropped, so -11
    // and 11 both give 11 points, and 0 gives 9.
    const int size = std::abs(clampFontHeight(height));
    font.setPointSizeF(size == 0 ? 9 : pointSizeOf(double(size)));
    return font;
}

QString genericSansSerifFamily() {
    // The probe names no family, so the style hint alone decides; the answer is looked up once and
    // kept.
    static const QString family = [] {
        QFont probe;
        probe.setStyleHint(QFont::SansSerif);
        return probe.defaultFamily();
    }();
    return family;
}

QFont screenFontFromFigureFont(const QFont& figureFont) {
    const QString name = figureFont.family();
    // Only family, bold, italic, underline and size are carried over. A family that is not
    // installed becomes the generic sans serif.
    QFont font(!name.isEmpty() && QFontDatabase::hasFamily(name) ? name : genericSansSerifFamily());
    // Each weight above normal becomes plain bold, a medium one included.
    font.setBold(figureFont.weight() > QFont::Normal);
    font.setItalic(figureFont.italic());
    font.setUnderline(figureFont.underline());
    const double points = figureFont.pointSizeF();
    // A font sized in pixels reports -1 point and gets 9.
    font.setPointSizeF(points > 0 ? points : 9);
    return font;
}

// The record borrows the painter and does not delete it. savedStates must start at 0, since the
// ending loops restore by that count.
void initScreenDrawing(ScreenDrawing* record, QPainter* painter, const QFont& figureFont) {
    record->painter = painter;
    record->font = screenFontFromFigureFont(figureFont);
    record->textColor = DeviceColor{0, 0, 0, 255};
    record->textColorGiven = 0;
    record->savedStates = 0;
}

void drawInstanceOffscreen(OVMemory** memory, int64_t instanceId, QPainter* target,
                           const QFont& viewFont, const QRect& client, const QColor& windowColor,
                           int64_t* lastWidth, int64_t* lastHeight, ScreenBackBuffer* buffer) {
    if (buffer == nullptr) return;
    const int width = client.width() > 0 ? client.width() : 0;
    const int height = client.height() > 0 ? client.height() : 0;
    // In these cases the engine is not asked to draw, and the image from the last paint is only
    // copied. An open direct painter also forbids replacing the image it works on.
    const bool asItStands =
        gPaintDepth > 0 || buffer->showAsIs || buffer->directPainter != nullptr || engineHeld();
    if (!asItStands && width > 0 && height > 0) {
        ++gPaintDepth;
        // The image is kept between paints and made anew only when the size or format differs.
        if (buffer->image.width() != width || buffer->image.height() != height ||
            buffer->image.format() != QImage::Format_ARGB32_Premultiplied) {
            buffer->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        }
        if (!buffer->image.isNull()) {
            QColor clear = windowColor;
            clear.setAlpha(255);
            buffer->image.fill(clear);
            QPainter painter(&buffer->image);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            ScreenDrawing record;
            initScreenDrawing(&record, &painter, viewFont);
            // Installing the device clears the context, so the record's address can be set only
            // after it.
            installScreenDevice(memory);
            setContext(memory, reinterpret_cast<intptr_t>(&record));
            if (memory != nullptr && *memory != nullptr) {
                // A first paint or a new size gives the instance its rectangle and a redraw
                // request. Without both size pointers no resize is noticed, and only the repaint
                // flag is looked at.
                if (lastWidth != nullptr && lastHeight != nullptr &&
                    (*lastWidth != width || *lastHeight != height)) {
                    *lastWidth = width;
                    *lastHeight = height;
                    setInstanceRect(memory, instanceId, 0, width, 0, height);
                    redrawInstance(memory, instanceId);
                } else if (OVInstance* r = findInstance(*memory, instanceId);
                           r != nullptr && (r->flags & kInstRepaint) != 0) {
                    // The drawing changed since the last paint (a plot
                    // command, clf, a new subplot grid): its subplots are
                    // laid out again in the same rectangle, with the margins
                    // the last drawing measured. The size is the same, so
                    // this is no resize for the instance's handlers.
                    layoutSubplots(*r);
                }
                drawInstance(memory, instanceId, true);
            }
            // Restores the clips that the drawing left open, so that the painter ends with no
            // saved state.
            while (record.savedStates > 0) {
                painter.restore();
                --record.savedStates;
            }
            // The record is a local variable, so its address must leave the engine's memory before
            // this block ends.
            setContext(memory, 0);
            painter.end();
        }
        --gPaintDepth;
    }
    // The request to show the image as it is holds for one paint, but it stays set while
    // engineHeld() answers true.
    if (!engineHeld()) buffer->showAsIs = false;
    // This runs without a fresh drawing too. An image left from another size is copied unscaled to
    // the top left corner.
    if (target != nullptr && target->isActive() && !buffer->image.isNull()) {
        target->drawImage(client.topLeft(), buffer->image);
    }
}

bool beginDirectDrawing(OVMemory** memory, ScreenBackBuffer* buffer, const QFont& viewFont) {
    // Done before the checks, so even when the answer is false the table is current with a context
    // of 0: nothing is drawn, but text can be measured.
    installScreenDevice(memory);
    if (buffer == nullptr || buffer->image.isNull() || buffer->directPainter != nullptr ||
        gPaintDepth > 0) {
        return false;
    }
    QPainter* painter = new (std::nothrow) QPainter();
    if (painter == nullptr) return false;
    if (!painter->begin(&buffer->image)) {
        delete painter;
        return false;
    }
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    buffer->directPainter = painter;
    // The engine keeps the address of buffer->direct, so the buffer must stay where it is until
    // endDirectDrawing.
    initScreenDrawing(&buffer->direct, painter, viewFont);
    setContext(memory, reinterpret_cast<intptr_t>(&buffer->direct));
    return true;
}

void endDirectDrawing(OVMemory** memory, ScreenBackBuffer* buffer, QWidget* view) {
    // Cleared only when it is this buffer's record, so that a drawing on another record is not cut
    // off.
    if (memory != nullptr && *memory != nullptr && buffer != nullptr &&
        (*memory)->deviceContext == reinterpret_cast<intptr_t>(&buffer->direct)) {
        setContext(memory, 0);
    }
    if (buffer == nullptr || buffer->directPainter == nullptr) return;
    QPainter* painter = buffer->directPainter;
    while (buffer->direct.savedStates > 0) {
        painter->restore();
        --buffer->direct.savedStates;
    }
    painter->end();
    delete painter;
    buffer->directPainter = nullptr;
    buffer->direct.painter = nullptr;
    if (view != nullptr) {
        // repaint() paints at once. With the mark set, drawInstanceOffscreen copies the image
        // instead of clearing it and losing what was just drawn directly.
        buffer->showAsIs = true;
        view->repaint();
        // Cleared here as well, since a hidden view gets no paint and a held engine keeps the
        // mark.
        buffer->showAsIs = false;
    }
}

bool chooseBackgroundColor(QWidget* parent, uint32_t* value) {
    if (value == nullptr) return false;
    const uint32_t v = *value;
    // Red is in the lowest byte, then green, then blue: 0x00FF8000 is red 0, green 128, blue 255.
    // The top byte is ignored here and written back as 0.
    QColor color(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    // The value changes only after a confirmed, valid choice.
    if (!prompter().chooseColor(parent, QString(), &color) || !color.isValid()) return false;
    *value = uint32_t(color.red()) | (uint32_t(color.green()) << 8) | (uint32_t(color.blue()) << 16);
    return true;
}

}  // namespace orv::gui
