// Math on the screen device: the glyph runs that the MathML layout draws
// through the device's text operation against the rules it draws, read from
// the ink of the runs painted alone (the rules recorded, not painted):
// a fraction bar between its numerator and denominator with a gap to each
// (of the layout's 0.2 em, less what the glyph boxes hold above the ink),
// on the math axis where the bar of "+" lies; a root's bar above its
// radicand; scripts above and below their base. The export devices are held
// to the same in tests/render/export_text_test.cpp.
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "figures/device.h"
#include "figures/style.h"
#include "render/figure_text.h"
#include "shell/screen/screen_device.h"

namespace screen_math_test {

using orv::DeviceColor;
using orv::DeviceOps;
using orv::DrawStyle;

// A device that hands the text calls of the math layout on to the screen
// device and records them, and records the rules without drawing them.
struct Tee {
    struct Text {
        double x, y;
        std::string text;
    };
    struct Segment {
        double x0, y0, x1, y1;
    };
    DeviceOps ops{};
    const DeviceOps* inner = nullptr;
    intptr_t innerContext = 0;
    std::vector<Text> texts;
    std::vector<Segment> horizontal;  // the horizontal segments of the rules

    static Tee* of(intptr_t c) { return reinterpret_cast<Tee*>(c); }
    static void text(double x, double y, const char* t, int64_t n, uint64_t align,
                     const DeviceColor* colour, intptr_t c) {
        of(c)->texts.push_back({x, y, std::string(t, size_t(n < 0 ? std::strlen(t) : size_t(n)))});
        of(c)->inner->drawText(x, y, t, n, align, colour, of(c)->innerContext);
    }
    static void polyline(const double* x, const double* y, int64_t n, const DrawStyle*,
                         intptr_t c) {
        for (int64_t i = 0; i + 1 < n; ++i)
            if (y[i] == y[i + 1]) of(c)->horizontal.push_back({x[i], y[i], x[i + 1], y[i + 1]});
    }
    static void ellipse(double, double, double, double, const DrawStyle*, intptr_t) {}
    static void measure(const char* t, int64_t n, double* w, double* h, double* d, double* a,
                        intptr_t c) {
        of(c)->inner->measureText(t, n, w, h, d, a, of(c)->innerContext);
    }
    static void font(const char* name, double size, uint32_t style, const DeviceColor* colour,
                     intptr_t c) {
        of(c)->inner->selectFont(name, size, style, colour, of(c)->innerContext);
    }

    Tee(const DeviceOps* device, intptr_t context) : inner(device), innerContext(context) {
        ops = *device;
        ops.drawText = &text;
        ops.drawPolyline = &polyline;
        ops.drawEllipse = &ellipse;
        ops.measureText = &measure;
        ops.selectFont = &font;
    }
    intptr_t context() { return reinterpret_cast<intptr_t>(this); }

    const Text* run(const std::string& t) const {
        for (const Text& r : texts)
            if (r.text == t) return &r;
        return nullptr;
    }
    // The y of the horizontal rule that spans x, nearest to y (NAN: none).
    double ruleOver(double x, double y) const {
        double best = NAN;
        for (const Segment& s : horizontal) {
            if (x < std::min(s.x0, s.x1) || x > std::max(s.x0, s.x1)) continue;
            if (std::isnan(best) || std::fabs(s.y0 - y) < std::fabs(best - y)) best = s.y0;
        }
        return best;
    }
};

// Rows and columns with ink (inclusive) in the columns [x0, x1).
struct Ink {
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    bool any() const { return bottom >= 0; }
    double middle() const { return (top + bottom + 1) / 2.0; }
};

Ink inkIn(const QImage& image, int x0, int x1) {
    Ink k;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            const QRgb c = image.pixel(x, y);
            if (255 - std::min({qRed(c), qGreen(c), qBlue(c)}) < 96) continue;
            k.top = std::min(k.top, y);
            k.bottom = std::max(k.bottom, y);
            k.left = std::min(k.left, x);
            k.right = std::max(k.right, x);
        }
    }
    return k;
}

class ScreenMath : public testing::Test {
protected:
    // Paints formula centred at (200, 120) at the font size (points) and
    // records what the layout drew.
    void paint(const char* formula, double size) {
        image_ = QImage(400, 240, QImage::Format_ARGB32_Premultiplied);
        image_.fill(qRgb(255, 255, 255));
        {
            QPainter painter(&image_);
            painter.setRenderHint(QPainter::TextAntialiasing, true);
            orv::gui::ScreenDrawing record;
            orv::gui::initScreenDrawing(&record, &painter, orv::gui::screenFigureFont());
            const DeviceOps* ops = &orv::gui::screenDeviceOps();
            tee_ = std::make_unique<Tee>(ops, reinterpret_cast<intptr_t>(&record));
            orv::FontStyle font{};
            font.fontSize = size;
            std::vector<double> scratch(1 << 16);
            orv::drawFigureText(200, 120, formula, -1, 0, &font, true, false, scratch.data(),
                                int64_t(scratch.size()), &tee_->ops, tee_->context());
            // The size in pixels: points at the image's resolution.
            em_ = size * image_.logicalDpiY() / 72.0;
        }
    }

    QImage image_;
    std::unique_ptr<Tee> tee_;
    double em_ = 0;
};

// The ink of the columns [x0, x1) above the row y (rows < y) or below it.
Ink inkAbove(const QImage& image, int x0, int x1, double y) {
    QImage part = image.copy();
    for (int row = std::max(0, int(std::floor(y))); row < part.height(); ++row)
        for (int x = 0; x < part.width(); ++x) part.setPixel(x, row, qRgb(255, 255, 255));
    return inkIn(part, x0, x1);
}
Ink inkBelow(const QImage& image, int x0, int x1, double y) {
    QImage part = image.copy();
    for (int row = 0; row <= std::min(part.height() - 1, int(std::ceil(y))); ++row)
        for (int x = 0; x < part.width(); ++x) part.setPixel(x, row, qRgb(255, 255, 255));
    return inkIn(part, x0, x1);
}

// The middle of the rows with the most ink in the columns [x0, x1): the
// horizontal stroke of a "+" drawn there.
double strokeRow(const QImage& image, int x0, int x1) {
    int most = 0, first = -1, last = -1;
    for (int y = 0; y < image.height(); ++y) {
        int count = 0;
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x) {
            const QRgb c = image.pixel(x, y);
            count += 255 - std::min({qRed(c), qGreen(c), qBlue(c)}) >= 96;
        }
        if (count > most) most = count, first = last = y;
        else if (count == most && count > 0) last = y;
    }
    return first < 0 ? NAN : (first + last + 1) / 2.0;
}

TEST_F(ScreenMath, FractionBarsLieBetweenTheirPartsOnTheAxisOfPlus) {
    struct Case {
        const char* formula;
        const char* numerator;
        const char* denominator;
    } cases[] = {
        {"$\\frac{a}{b}+\\sqrt{x}$", "a", "b"},  // the figure's formula
        {"$\\frac{y}{A}+1$", "y", "A"},          // a descender above, a capital below
        {"$\\frac{g}{x}+1$", "g", "x"},          // a descender above, a low letter below
        {"$\\frac{12}{7}+c$", "12", "7"},        // digits
    };
    for (const double size : {18.0, 30.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.formula << " at " << size);
            paint(c.formula, size);
            const Tee::Text* n = tee_->run(c.numerator);
            const Tee::Text* d = tee_->run(c.denominator);
            const Tee::Text* plus = tee_->run("+");
            ASSERT_NE(n, nullptr);
            ASSERT_NE(d, nullptr);
            ASSERT_NE(plus, nullptr);
            // The bar spans both parts; on screen y grows downwards.
            const double bar = tee_->ruleOver(n->x + 1, 120);
            ASSERT_FALSE(std::isnan(bar));
            ASSERT_FALSE(std::isnan(tee_->ruleOver(d->x + 1, 120)));
            // The columns of the fraction (left of "+").
            const int x0 = int(std::floor(std::min(n->x, d->x)));
            const int x1 = int(std::floor(plus->x));
            const Ink above = inkAbove(image_, x0, x1, bar - 0.5);
            const Ink below = inkBelow(image_, x0, x1, bar + 0.5);
            ASSERT_TRUE(above.any());
            ASSERT_TRUE(below.any());
            const double gapAbove = bar - (above.bottom + 1);
            const double gapBelow = below.top - bar;
            // Each part clear of the bar by a small gap, the two gaps alike.
            EXPECT_GE(gapAbove, std::max(1.0, 0.05 * em_)) << "numerator ink ends at " << above.bottom;
            EXPECT_LE(gapAbove, 0.4 * em_);
            EXPECT_GE(gapBelow, std::max(1.0, 0.05 * em_)) << "denominator ink begins at " << below.top;
            EXPECT_LE(gapBelow, 0.4 * em_);
            // The bar of "+" (its rows with the most ink) on the fraction bar.
            const double stroke = strokeRow(image_, int(std::floor(plus->x)),
                                            int(std::ceil(plus->x + 0.6 * em_)));
            EXPECT_NEAR(stroke, bar, 0.06 * em_ + 1) << "the bar of + at " << stroke;
        }
    }
}

TEST_F(ScreenMath, RootBarsClearTheRadicandAndScriptsSitAboveAndBelow) {
    for (const double size : {18.0, 30.0}) {
        SCOPED_TRACE(testing::Message() << "size " << size);
        for (const char* radicand : {"x", "b", "y"}) {
            const std::string formula = std::string("$1+\\sqrt{") + radicand + "}$";
            SCOPED_TRACE(formula);
            paint(formula.c_str(), size);
            const Tee::Text* r = tee_->run(radicand);
            ASSERT_NE(r, nullptr);
            const double bar = tee_->ruleOver(r->x + 1, 0);
            ASSERT_FALSE(std::isnan(bar));
            const Ink k = inkBelow(image_, int(std::floor(r->x)), int(std::floor(r->x + 0.4 * em_)),
                                   bar + 0.5);
            ASSERT_TRUE(k.any());
            EXPECT_GE(k.top - bar, std::max(1.0, 0.05 * em_)) << "radicand ink begins at " << k.top;
            EXPECT_LE(k.top - bar, 0.5 * em_);
        }
        // x^2 and x_1: the superscript's ink ends at the middle of the base's
        // at the lowest and rises above the base, the subscript's begins well
        // below the base's top and reaches below the base.
        paint("$x^2$", size);
        const Tee::Text* sup = tee_->run("2");
        ASSERT_NE(sup, nullptr);
        const Ink base = inkIn(image_, 0, int(std::floor(sup->x)));
        const Ink two = inkIn(image_, int(std::floor(sup->x)), 400);
        ASSERT_TRUE(base.any());
        ASSERT_TRUE(two.any());
        EXPECT_LE(two.bottom, base.middle() + 1);
        EXPECT_LT(two.top, base.top - 0.2 * em_);
        paint("$x_1$", size);
        const Tee::Text* sub = tee_->run("1");
        ASSERT_NE(sub, nullptr);
        const Ink base1 = inkIn(image_, 0, int(std::floor(sub->x)));
        const Ink one = inkIn(image_, int(std::floor(sub->x)), 400);
        ASSERT_TRUE(base1.any());
        ASSERT_TRUE(one.any());
        EXPECT_GT(one.top, base1.top + 0.1 * em_);
        EXPECT_GT(one.bottom, base1.bottom + 0.1 * em_);
    }
}

// Plain text: every alignment puts the baseline where textBaselineFor
// says with the font's own ascent and descent (the bottom of the descent on
// the anchor for 'b', the top of the ascent for 't', the box centred on it
// otherwise) and the left end where textLeftFor says, as the export devices
// do with theirs. The ink of "H" sits on the baseline.
TEST(ScreenText, EveryAlignmentFollowsTheOneBaselineRule) {
    const double ax = 150.3, ay = 100.6;
    for (const double size : {12.0, 20.0, 33.0}) {
        for (const uint64_t align : {0x0u, 0x1u, 0x2u, 0x4u, 0x5u, 0x6u, 0x8u, 0x9u, 0xAu, 0xCu, 0x3u}) {
            SCOPED_TRACE(testing::Message() << "align " << align << " size " << size);
            QImage image(300, 200, QImage::Format_ARGB32_Premultiplied);
            image.fill(qRgb(255, 255, 255));
            double ascent = 0, descent = 0, width = 0;
            {
                QPainter painter(&image);
                orv::gui::ScreenDrawing record;
                orv::gui::initScreenDrawing(&record, &painter, orv::gui::screenFigureFont());
                const DeviceOps& ops = orv::gui::screenDeviceOps();
                const intptr_t context = reinterpret_cast<intptr_t>(&record);
                ops.selectFont("DejaVu Sans", size, 0, nullptr, context);
                double d = 0;
                ops.measureText("H", 1, &width, nullptr, &d, nullptr, context);
                const QFontMetricsF m(record.font, &image);
                ascent = m.ascent();
                descent = m.descent();
                EXPECT_DOUBLE_EQ(d, -descent);  // what the math layout is told
                ops.drawText(ax, ay, "H", 1, align, nullptr, context);
            }
            const double baseline = orv::textBaselineFor(ay, align, ascent, descent, false);
            const double left = orv::textLeftFor(ax, align, width);
            if (align & 0x8) EXPECT_DOUBLE_EQ(baseline, ay - descent);
            else if (align & 0x4) EXPECT_DOUBLE_EQ(baseline, ay + ascent);
            else EXPECT_DOUBLE_EQ(baseline, ay + (ascent - descent) / 2);
            const Ink k = inkIn(image, 0, 300);
            ASSERT_TRUE(k.any());
            EXPECT_NEAR(k.bottom + 1, baseline, 1.0) << "ink rows " << k.top << " to " << k.bottom;
            EXPECT_GE(k.left, left - 1);
            EXPECT_LE(k.left, left + 0.2 * size);
            EXPECT_LE(k.right, left + width + 1);
        }
    }
}

}  // namespace screen_math_test
