// Labels and math on the recording device (6 units per byte, line height
// 12, descent 3, axis height 4: a glyph run's d = descent - axis = -1).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/figure_text.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

// Counted in elements, not bytes: 65536 doubles take 512 KiB. The library calls below take the
// size in the same unit.
constexpr int64_t kScratch = 1 << 16;  // doubles

// The work area handed to the math calls. The vector owns the memory, so a Scratch must outlive
// any context that was given its data().
struct Scratch {
    std::vector<double> area = std::vector<double>(kScratch, 0.0);
    double* data() { return area.data(); }
    int64_t size() const { return int64_t(area.size()); }
};

orv::FontStyle font(const char* name, double size, uint8_t flags, orv::Color colour) {
    orv::FontStyle f{};
    // Copies at most one character less than the field holds. The zero-initialised style keeps a
    // terminating null even when the name is cut.
    std::strncpy(f.fontName, name, sizeof f.fontName - 1);
    f.fontSize = size;
    f.fontFlags = flags;
    f.fontColor = colour;
    return f;
}

// The margins between the two rectangles are 50 on the left and right and 40 on the other two
// sides. MeasuringLabels relies on these when the device cannot measure.
orv::ScaleRecord scaleRecord(bool math) {
    orv::ScaleRecord s{};
    const double plot[4] = {50, 350, 40, 260}, outer[4] = {0, 400, 0, 300};
    for (int i = 0; i < 4; ++i) {
        s.plotRect[i] = plot[i];
        s.outerRect[i] = outer[i];
    }
    s.tickCharWidth = 6;
    s.tickCharHeight = 12;
    s.options = math ? int64_t(orv::kOptionMath) : 0;
    return s;
}

// Glyph runs drawn (texts whose font was "Times").
std::vector<std::string> glyphs(const RecordingDevice& dev) {
    std::vector<std::string> out;
    bool times = false;
    for (const DrawCall& c : dev.calls) {
        // A font selection holds until the next one, so the flag carries over to the texts that
        // follow. Any other selection, such as the return to the default font, clears it.
        if (c.op == DrawOp::Font) times = c.text == "Times";
        if (c.op == DrawOp::Text && times) out.push_back(c.text);
    }
    return out;
}

// Ties a context to the area it works in. The context is given the area's address and the device's
// operations, so the device must outlive the run and both members must stay together.
struct MathRun {
    orv::MathContext math;
    Scratch scratch;
    // The members are constructed before the body runs, so the area already has its full size when
    // its address is handed over.
    MathRun(RecordingDevice& dev, double size, bool displayStyle = false) {
        orv::initMathContext(&math, size, 0xFF000000u, displayStyle, 0, 0, scratch.data(),
                             scratch.size(), &dev.ops, dev.context());
    }
};

TEST(FigureText, PlainTextKeepsItsDollarsWithoutTheMathBit) {
    RecordingDevice dev;
    Scratch scratch;
    // Of these flags 0x80 is no style bit: the selection below is expected to carry 0x1 | 0x4 =
    // 0x5 without it.
    const orv::FontStyle f = font("Arial", 11, 0x1 | 0x4 | 0x80, 0xFF0000FFu);
    orv::drawFigureText(5, 6, "$x$", 3, 0x9, &f, false, false, scratch.data(), scratch.size(),
                        &dev.ops, dev.context());
    // Select, draw, restore. The assertion stops the test here on any other count, because the
    // lines below index the calls directly.
    ASSERT_EQ(dev.calls.size(), 3u);
    const DrawCall& select = dev.calls[0];
    EXPECT_EQ(select.op, DrawOp::Font);
    EXPECT_EQ(select.text, "Arial");
    EXPECT_DOUBLE_EQ(select.a[0], 11);
    EXPECT_EQ(select.align, 0x5u);  // the device's style bits only
    ASSERT_TRUE(select.hasColor);
    EXPECT_EQ(select.colorWord(), 0xFF0000FFu);
    const DrawCall& text = dev.calls[1];
    EXPECT_EQ(text.op, DrawOp::Text);
    EXPECT_EQ(text.text, "$x$");
    EXPECT_DOUBLE_EQ(text.a[0], 5);
    EXPECT_DOUBLE_EQ(text.a[1], 6);
    EXPECT_EQ(text.align, 0x9u);
    // The colour travels with the font selection; the text call itself carries none.
    EXPECT_FALSE(text.hasColor);
    // Back to the device's default font.
    EXPECT_EQ(dev.calls[2].op, DrawOp::Font);
    EXPECT_FALSE(dev.calls[2].nameGiven);
    EXPECT_DOUBLE_EQ(dev.calls[2].a[0], 0);
    EXPECT_EQ(dev.calls[2].align, 0u);
    EXPECT_FALSE(dev.calls[2].hasColor);

    // With the math bit but no markup it stays plain text.
    dev.clear();
    // A single dollar is no markup. With a null font nothing is selected, so nothing has to be
    // restored and no Font call is expected.
    orv::drawFigureText(5, 6, "x$", 2, 0x1, nullptr, true, false, scratch.data(), scratch.size(),
                        &dev.ops, dev.context());
    EXPECT_EQ(dev.texts(), std::vector<std::string>{"x$"});
    EXPECT_EQ(dev.count(DrawOp::Font), 0u);
}

// Dimming halves the alpha byte, rounding down, and leaves the other three bytes alone: 0xFF (255)
// becomes 0x7F (127), and 0x81 (129) becomes 0x40 (64). Flag 0x40 means the style has no colour,
// and dimming does not bring one back; the last column is not compared in that case.
TEST(FigureText, DimmedFontsAndFontsWithoutColour) {
    struct Case {
        uint8_t flags;
        orv::Color colour;
        bool dimmed;
        bool hasColour;
        uint32_t selected;
    } cases[] = {
        {0x00, 0xFF112233u, false, true, 0xFF112233u},
        {0x00, 0xFF112233u, true, true, 0x7F112233u},
        {0x00, 0x81112233u, true, true, 0x40112233u},
        {0x40, 0xFF112233u, true, false, 0},
    };
    for (const Case& c : cases) {
        RecordingDevice dev;
        const orv::FontStyle f = font("", 0, c.flags, c.colour);
        // Plain text needs no work area, so a null pointer with size 0 is enough here.
        orv::drawFigureText(0, 0, "a", 1, 0, &f, false, c.dimmed, nullptr, 0, &dev.ops,
                            dev.context());
        const DrawCall& select = dev.calls[0];
        EXPECT_FALSE(select.nameGiven);  // empty name: the device's family
        EXPECT_EQ(select.hasColor, c.hasColour);
        if (c.hasColour) {
            EXPECT_EQ(select.colorWord(), c.selected);
        }
    }
}

// Three spellings of one formula must give the same result: TeX between dollars, a bare MathML
// element, and the element wrapped in math. Length -1 means the label runs to its terminating
// null.
TEST(FigureText, MathBitTypesetsTeXAndMathML) {
    for (const char* label : {"$x$", "<mi>x</mi>", "<math><mi>x</mi></math>"}) {
        SCOPED_TRACE(label);
        RecordingDevice dev;
        Scratch scratch;
        orv::drawFigureText(100, 50, label, -1, 0x1, nullptr, true, false, scratch.data(),
                            scratch.size(), &dev.ops, dev.context());
        EXPECT_EQ(glyphs(dev), std::vector<std::string>{"x"});
        // Counts texts in any font, so markup that leaked out as plain text would show up here
        // although glyphs() ignores it.
        EXPECT_EQ(dev.texts().size(), 1u);
        // An identifier is set in italics.
        const DrawCall* lastFont = nullptr;
        // Layout selects fonts for measuring too, so only the last named selection before the
        // first text tells how the glyph is drawn. For Font calls the align field holds the style
        // bits, and 2 is italic.
        for (const DrawCall& c : dev.calls) {
            if (c.op == DrawOp::Font && c.nameGiven) lastFont = &c;
            if (c.op == DrawOp::Text) break;
        }
        ASSERT_NE(lastFont, nullptr);
        EXPECT_EQ(lastFont->align, 2u);
    }
    // TeX that does not convert draws nothing.
    RecordingDevice dev;
    Scratch scratch;
    orv::drawFigureText(0, 0, "$\\nosuchcommand$", -1, 0, nullptr, true, false, scratch.data(),
                        scratch.size(), &dev.ops, dev.context());
    // Conversion fails before layout starts, so not even a font selection for measuring may reach
    // the device.
    EXPECT_TRUE(dev.calls.empty());
}

// Height and depth are chosen separately from the letters in the run. For "Ag" the capital gives
// the height 0.8 x 12 - 1 = 8.6, while the g gives the full depth -1. For "ace" neither applies:
// 0.6 x 12 - 1 = 6.2 and -1 / 2 = -0.5.
TEST(FigureText, GlyphRunHeightsAndDepths) {
    // h = 12, d = -1: height 0.8 h + d = 8.6 or 0.6 h + d = 6.2; depth d or d/2.
    struct Case {
        const char* run;
        double top, bottom;
    } cases[] = {
        {"xyz", 6.2, -1},   // low letters, y descends
        {"ABC", 8.6, -0.5}, // capitals: half the depth
        {"ace", 6.2, -0.5}, // low and without descenders
        {"Ag", 8.6, -1},
        {"12", 8.6, -0.5},
        {"b", 8.6, -0.5},
        {"\xCE\xB1", 8.6, -1},  // a Greek letter: neither
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        RecordingDevice dev;
        MathRun run(dev, 10);
        zem::MathGeometry g{};
        // A length in bytes, not characters. The Greek letter is two bytes in UTF-8, so the
        // recording device reports it 12 units wide.
        const int32_t n = int32_t(std::strlen(c.run));
        orv::measureMathGlyphs(c.run, n, 0, 0, 0, &g, &run.math);
        EXPECT_DOUBLE_EQ(g.top, c.top);
        EXPECT_DOUBLE_EQ(g.bottom, c.bottom);
        EXPECT_DOUBLE_EQ(g.width, 6.0 * n);
    }
    // Scripts are measured at three quarters of the size, in "Times", with
    // the style bits; the default font follows.
    RecordingDevice dev;
    MathRun run(dev, 16);
    zem::MathGeometry g{};
    // At script level 1 the size is 16 x 3/4 = 12, and the two style arguments arrive as 1 | 2 = 3
    // in the selection.
    orv::measureMathGlyphs("x", 1, 1, 1, 1, &g, &run.math);
    const auto fonts = dev.of(DrawOp::Font);
    // One selection for measuring and one back to the default, so measuring leaves no font behind
    // on the device.
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0]->text, "Times");
    EXPECT_DOUBLE_EQ(fonts[0]->a[0], 12);
    EXPECT_EQ(fonts[0]->align, 3u);
    EXPECT_FALSE(fonts[1]->nameGiven);
    // Without a measure operation: 10 per byte, depth -5, height 20.
    RecordingDevice plain(test_support::kNoMeasure);
    MathRun run2(plain, 16);
    orv::measureMathGlyphs("abc", 3, 0, 0, 0, &g, &run2.math);
    EXPECT_DOUBLE_EQ(g.width, 30);
    EXPECT_DOUBLE_EQ(g.top, 20);
    EXPECT_DOUBLE_EQ(g.bottom, -5);
}

// For y = 10 a y-down device gets -10 + 1 = -9 and a y-up device 10 - 1 = 9. Align 9 is 0x1 | 0x8,
// left and bottom. Without measuring there is no descent to correct by, so the point stays at -10
// and the bottom bit is dropped.
TEST(FigureText, GlyphsArePlacedOnTheirBaseline) {
    struct Case {
        unsigned variant;
        double x, y;
        uint64_t align;
    } cases[] = {
        // y downwards: y negated, then lowered by -(descent - axis) = 1.
        {0, 5, -9, 9},
        // y upwards: y + (descent - axis).
        {test_support::kYAxisUp, 5, 9, 9},
        // No measure operation: left-aligned at the (negated) point.
        {test_support::kNoMeasure, 5, -10, 1},
    };
    for (const Case& c : cases) {
        RecordingDevice dev(c.variant);
        MathRun run(dev, 10);
        // Three different values expose a swapped byte order. Red goes into the lowest byte and
        // full alpha into the highest, which gives 0xFF030201.
        const uint8_t rgb[3] = {1, 2, 3};
        orv::drawMathGlyphs("ab", 2, 0, 0, 0, rgb, 5, 10, &run.math);
        const auto texts = dev.of(DrawOp::Text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_DOUBLE_EQ(texts[0]->a[0], c.x);
        EXPECT_DOUBLE_EQ(texts[0]->a[1], c.y);
        EXPECT_EQ(texts[0]->align, c.align);
        ASSERT_TRUE(texts[0]->hasColor);
        EXPECT_EQ(texts[0]->colorWord(), 0xFF030201u);
    }
}

TEST(FigureText, RulesDrawEveryPoint) {
    // 200 points: none is cut off; y negated on a device with y downwards.
    std::vector<double> xs(200), ys(200);
    // Multiples of 0.5 are exact in binary, so the comparisons below can demand equality instead
    // of a tolerance.
    for (int i = 0; i < 200; ++i) xs[size_t(i)] = i, ys[size_t(i)] = 0.5 * i;
    for (unsigned variant : {0u, unsigned(test_support::kYAxisUp)}) {
        RecordingDevice dev(variant);
        MathRun run(dev, 16);
        // The null colour makes the rule take the context's black, and the 1 after it asks for
        // filling.
        EXPECT_TRUE(orv::drawMathRule(xs.data(), ys.data(), 200, 0, nullptr, 1, &run.math));
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 1u);
        ASSERT_EQ(lines[0]->x.size(), 200u);
        const double sign = variant ? 1 : -1;
        for (size_t i = 0; i < 200; ++i) {
            EXPECT_EQ(lines[0]->x[i], xs[i]);
            EXPECT_EQ(lines[0]->y[i], sign * ys[i]);
        }
        EXPECT_EQ(lines[0]->style.styleFlags, orv::kStyleDefaultColor | orv::kStyleFill);
        EXPECT_EQ(lines[0]->style.lineColor, 0xFF000000u);
        // A rule must leave the arena as it found it, or a formula with many rules would use up
        // the work area while it is drawn.
        EXPECT_EQ(run.math.arena.used, 0);  // the copy is given back
    }
    // Without room for the copy: nothing is drawn.
    RecordingDevice dev;
    orv::MathContext math;
    // The context is told of 199 doubles only. The 200th is a guard whose value 7 must survive.
    std::vector<double> small(199 + 1, 7.0);
    orv::initMathContext(&math, 16, 0xFF000000u, false, 0, 0, small.data(), 199, &dev.ops,
                         dev.context());
    // The result is true here as well, so it does not tell whether anything was drawn; only the
    // recorded calls do.
    EXPECT_TRUE(orv::drawMathRule(xs.data(), ys.data(), 200, 0, nullptr, 0, &math));
    EXPECT_TRUE(dev.calls.empty());
    EXPECT_EQ(small[199], 7.0);
}

// Line widths are stored in millionths of a unit, cut to an integer: 16/19 = 0.8421052... becomes
// 842105. Levels 1 and 2 give the same width, so rules do not get thinner with deeper nesting.
TEST(FigureText, RuleWidthsColoursAndDots) {
    // Font size 16: width 1 at the base level, 16/19 in scripts, 1 for class 1000.
    struct Case {
        int32_t thickness;
        int64_t width;
    } cases[] = {{0, 1000000}, {1, 842105}, {2, 842105}, {1000, 1000000}};
    for (const Case& c : cases) {
        RecordingDevice dev;
        MathRun run(dev, 16);
        const double xs[2] = {0, 1}, ys[2] = {0, 0};
        const uint8_t rgb[3] = {10, 20, 30};
        orv::drawMathRule(xs, ys, 2, c.thickness, rgb, 0, &run.math);
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0]->style.lineWidth, c.width) << c.thickness;
        EXPECT_EQ(lines[0]->style.lineStyle, '_');
        EXPECT_EQ(lines[0]->style.joinCap, 3);
        // 10, 20 and 30 are 0x0A, 0x14 and 0x1E, again with red in the lowest byte.
        EXPECT_EQ(lines[0]->style.lineColor, 0xFF1E140Au);
        EXPECT_EQ(lines[0]->style.styleFlags & orv::kStyleFill, 0);
    }
    // One point: a filled dot of half the width, in the run's colour.
    RecordingDevice dev;
    // Size 32 doubles the base width of size 16 to 2, so half of it gives the 1 expected for both
    // extents of the dot.
    MathRun run(dev, 32);
    // Set after the context was initialised: the dot must use the current colour and keep its
    // alpha of 0x80.
    run.math.colour = 0x80112233u;
    const double x = 3, y = 4;
    orv::drawMathRule(&x, &y, 1, 0, nullptr, 0, &run.math);
    const auto dots = dev.of(DrawOp::Ellipse);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_DOUBLE_EQ(dots[0]->a[0], 3);
    EXPECT_DOUBLE_EQ(dots[0]->a[1], -4);
    EXPECT_DOUBLE_EQ(dots[0]->a[2], 1);
    EXPECT_DOUBLE_EQ(dots[0]->a[3], 1);
    // The cast makes a negative one-byte style compare as 128 or more; otherwise it would pass as
    // being below the blank.
    EXPECT_LE(uint8_t(dots[0]->style.lineStyle), ' ');
    EXPECT_EQ(dots[0]->style.fillColor, 0x80112233u);
    EXPECT_EQ(dots[0]->style.styleFlags & orv::kStyleFill, orv::kStyleFill);
    // Without an ellipse operation the point goes to the polyline.
    RecordingDevice noEllipse(test_support::kNoEllipse);
    MathRun run2(noEllipse, 32);
    // The single point must not get lost on such a device, so a polyline of one point is expected.
    orv::drawMathRule(&x, &y, 1, 0, nullptr, 0, &run2.math);
    EXPECT_EQ(noEllipse.count(DrawOp::Polyline), 1u);
}

TEST(FigureText, IntegralSignIsOneFilledPolygonOf106Points) {
    // Drawn at (0, 0), centred: the shape on a y-down device is the
    // mirror image of the one on a y-up device.
    std::vector<const DrawCall*> shapes[2];
    // Declared outside the loop because shapes keeps pointers into the recorded calls of both
    // devices, which are compared after it.
    RecordingDevice down, up(test_support::kYAxisUp);
    RecordingDevice* devices[2] = {&down, &up};
    for (int k = 0; k < 2; ++k) {
        Scratch scratch;
        orv::drawFigureText(0, 0, "$\\int x$", -1, 0, nullptr, true, false, scratch.data(),
                            scratch.size(), &devices[k]->ops, devices[k]->context());
        // Straight rules have two points, so the size test leaves only real outlines.
        for (const DrawCall* c : devices[k]->of(DrawOp::Polyline))
            if (c->x.size() > 2) shapes[k].push_back(c);
        ASSERT_EQ(shapes[k].size(), 1u);
        EXPECT_EQ(shapes[k][0]->x.size(), 106u);
        EXPECT_EQ(shapes[k][0]->style.styleFlags & orv::kStyleFill, orv::kStyleFill);
        // The integral sign must not appear among the glyphs: it is drawn as a shape and the x is
        // the only text.
        EXPECT_EQ(glyphs(*devices[k]), std::vector<std::string>{"x"});
    }
    for (size_t i = 0; i < 106; ++i) {
        EXPECT_DOUBLE_EQ(shapes[0][0]->x[i], shapes[1][0]->x[i]);
        EXPECT_DOUBLE_EQ(shapes[0][0]->y[i], -shapes[1][0]->y[i]);
    }
}

// A size of 0 or below asks the library to derive one from the device. Without measuring that is
// 14; otherwise it is the height of "M" divided by 1.25, here 12 / 1.25 = 9.6.
TEST(FigureText, MathWithoutMeasureOperationUsesSize14AndTenUnitGlyphs) {
    RecordingDevice dev(test_support::kNoMeasure);
    Scratch scratch;
    double w = 0, h = 0;
    orv::measureMath("<mn>123</mn>", -1, false, -1, &w, &h, scratch.data(), scratch.size(),
                     &dev.ops, dev.context());
    EXPECT_DOUBLE_EQ(w, 30);
    // The height is twice the larger of the extents above and below, so the box is symmetric and
    // can be centred on its anchor.
    EXPECT_DOUBLE_EQ(h, 40);  // 2 x max(20, 5)
    orv::drawMath(0, 0, 0x1, "<mn>123</mn>", -1, false, 0, nullptr, false, 0, scratch.data(),
                  scratch.size(), &dev.ops, dev.context());
    bool sawTimes = false;
    for (const DrawCall* f : dev.of(DrawOp::Font)) {
        if (!f->nameGiven) continue;
        sawTimes = true;
        EXPECT_DOUBLE_EQ(f->a[0], 14);  // glyphs are drawn at the base level
    }
    // Without this check the loop would also pass if no named font had been selected at all.
    EXPECT_TRUE(sawTimes);
    // With a measure operation the size is the height of "M" / 1.25.
    RecordingDevice measured;
    orv::drawMath(0, 0, 0x1, "<mn>1</mn>", -1, false, 0, nullptr, false, 0, scratch.data(),
                  scratch.size(), &measured.ops, measured.context());
    // (scripts at three quarters of it: the layout measures their "M" too)
    for (const DrawCall* f : measured.of(DrawOp::Font)) {
        if (f->nameGiven) {
            EXPECT_TRUE(f->a[0] == 9.6 || f->a[0] == 0.75 * 9.6) << f->a[0];
        }
    }
    // The first selection already has the derived size, so "M" was measured before any font of the
    // formula was chosen.
    EXPECT_EQ(measured.of(DrawOp::Font)[0]->a[0], 9.6);
}

// The sweep finds no fixed threshold; it only requires that a formula is never drawn in part. The
// first formula covers scripts, the second an integral sign, a fraction and a root.
TEST(FigureText, ScratchTooSmallDrawsNothingAndStaysInside) {
    // Every size from none to enough: either the whole formula or nothing,
    // and never a write past the area.
    auto drawn = [](const RecordingDevice& d) {
        return d.count(DrawOp::Text) + d.count(DrawOp::Polyline) + d.count(DrawOp::Ellipse);
    };
    for (const char* formula :
         {"<mrow><msup><mi>x</mi><mn>2</mn></msup><mo>+</mo><mi>y</mi></mrow>",
          "<mrow><mo>&int;</mo><mfrac><mi>ab</mi><msqrt><mi>c</mi></msqrt></mfrac></mrow>"}) {
        SCOPED_TRACE(formula);
        RecordingDevice full;
        {
            Scratch scratch;
            // The reference is drawn with ample room, and its count is what each successful size
            // in the sweep has to match.
            orv::drawMath(10, 10, 0, formula, -1, false, 12, nullptr, false, 0, scratch.data(),
                          scratch.size(), &full.ops, full.context());
        }
        const size_t complete = drawn(full);
        ASSERT_GE(complete, 3u);
        int drawnSizes = 0, emptySizes = 0;
        for (int64_t size = 0; size <= 4096; ++size) {
            // 64 extra doubles behind the announced size hold 3.25, so a write past the end
            // changes a value that is checked below.
            std::vector<double> area(size_t(size) + 64, 3.25);
            RecordingDevice dev;
            orv::drawMath(10, 10, 0, formula, -1, false, 12, nullptr, false, 0, area.data(), size,
                          &dev.ops, dev.context());
            for (size_t i = size_t(size); i < area.size(); ++i) ASSERT_EQ(area[i], 3.25) << size;
            if (drawn(dev) == 0) {
                ++emptySizes;
            } else {
                ++drawnSizes;
                EXPECT_EQ(drawn(dev), complete) << size;
            }
        }
        // Both outcomes have to occur, otherwise the range of sizes would not cross the point
        // where the formula starts to fit.
        EXPECT_GT(emptySizes, 0);
        EXPECT_GT(drawnSizes, 0);
    }
    // A TeX label whose converter has too little room draws nothing either.
    RecordingDevice dev;
    std::vector<double> area(100, 0.0);
    orv::drawFigureText(0, 0, "$x$", 3, 0, nullptr, true, false, area.data(), 100, &dev.ops,
                        dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

// Unlike drawMathGlyphs, drawMath takes its anchor in device coordinates: on the y-down device 50
// comes back as 51, not negated.
TEST(FigureText, MathIsAlignedByItsBox) {
    // A y-up device with the anchor on the baseline: the glyph sits at
    // y + (descent - axis) = y - 1; a y-down device puts the baseline at y.
    struct Case {
        unsigned variant;
        double y;
        double glyphY;
    } cases[] = {{test_support::kYAxisUp, 50, 49}, {0, 50, 51}};
    for (const Case& c : cases) {
        RecordingDevice dev(c.variant);
        Scratch scratch;
        double w = 0, h = 0;
        orv::measureMath("<mn>1</mn>", -1, false, 10, &w, &h, scratch.data(), scratch.size(),
                         &dev.ops, dev.context());
        ASSERT_GT(w, 0);
        double xs[3];
        // Left, right and centre, in this order. Left-aligned text starts at x = 100,
        // right-aligned text ends there, and centred text starts half a width before it.
        const uint64_t aligns[3] = {0x1, 0x2, 0x0};
        for (int k = 0; k < 3; ++k) {
            dev.clear();
            orv::drawMath(100, c.y, aligns[k], "<mn>1</mn>", -1, false, 10, nullptr, false, 0,
                          scratch.data(), scratch.size(), &dev.ops, dev.context());
            const auto t = dev.of(DrawOp::Text);
            ASSERT_EQ(t.size(), 1u);
            xs[k] = t[0]->a[0];
            EXPECT_DOUBLE_EQ(t[0]->a[1], c.glyphY);
        }
        EXPECT_NEAR(xs[0] - xs[1], w, 1e-9);
        EXPECT_NEAR(xs[0] - xs[2], w / 2, 1e-9);
        // Top alignment moves the text down the page, bottom alignment up.
        double ys[2];
        const uint64_t vertical[2] = {0x4, 0x8};
        for (int k = 0; k < 2; ++k) {
            dev.clear();
            // The left bit stays set, so that only the vertical alignment differs from the first
            // call above.
            orv::drawMath(100, c.y, vertical[k] | 0x1, "<mn>1</mn>", -1, false, 10, nullptr,
                          false, 0, scratch.data(), scratch.size(), &dev.ops, dev.context());
            ys[k] = dev.of(DrawOp::Text)[0]->a[1];
        }
        const double down = c.variant ? -1 : 1;  // the sign of "down the page"
        // Multiplying by the sign lets one comparison serve both directions of y: top alignment
        // hangs the text below the anchor, which lowers y on the y-up device and raises it on the
        // other.
        EXPECT_GT(down * (ys[0] - c.glyphY), 0);
        EXPECT_LT(down * (ys[1] - c.glyphY), 0);
    }
}

// Dimming applies to the colour passed in, whose alpha 0xFF becomes 0x7F. A mathcolor in the
// markup wins over it and is not dimmed: "#ff0000" arrives as 0xFF0000FF, with red in the lowest
// byte.
TEST(FigureText, MathColourAndDimming) {
    RecordingDevice dev;
    Scratch scratch;
    const orv::Color colour = 0xFF336699u;
    orv::drawMath(0, 0, 0x1, "<mn>1</mn>", -1, false, 10, &colour, true, 0, scratch.data(),
                  scratch.size(), &dev.ops, dev.context());
    const auto t = dev.of(DrawOp::Text);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->colorWord(), 0x7F336699u);
    // A coloured box keeps its own opaque colour.
    dev.clear();
    orv::drawMath(0, 0, 0x1, "<mstyle><mn mathcolor=\"#ff0000\">1</mn></mstyle>", -1, false, 10,
                  &colour, true, 0, scratch.data(), scratch.size(), &dev.ops, dev.context());
    const auto t2 = dev.of(DrawOp::Text);
    ASSERT_EQ(t2.size(), 1u);
    EXPECT_EQ(t2[0]->colorWord(), 0xFF0000FFu);
}

TEST(FigureText, MeasuringLabels) {
    RecordingDevice dev;
    Scratch scratch;
    const orv::ScaleRecord plain = scaleRecord(false);
    // The bool after the font picks the result: true asks for the width, here 3 x 6 + 6 = 24, and
    // false for the height, 12.
    const orv::FontStyle f = font("Courier", 9, 0, 0xFF000000u);
    // Plain text: the width plus the tick character width; the line height.
    EXPECT_DOUBLE_EQ(orv::measureFigureText("abc", 3, plain, &f, true, scratch.data(),
                                            scratch.size(), &dev.ops, dev.context()),
                     24);
    EXPECT_DOUBLE_EQ(orv::measureFigureText("abc", -1, plain, nullptr, false, scratch.data(),
                                            scratch.size(), &dev.ops, dev.context()),
                     12);
    const auto fonts = dev.of(DrawOp::Font);
    // Both selections come from the first measurement, Courier and the return to the default. The
    // second has a null font and adds none.
    ASSERT_EQ(fonts.size(), 2u);
    EXPECT_EQ(fonts[0]->text, "Courier");
    EXPECT_FALSE(fonts[1]->nameGiven);
    // Without a measure operation the record's margins stand in.
    RecordingDevice none(test_support::kNoMeasure);
    // The left margin of 50 plus the tick character width of 6 gives 56. The height below is the
    // margin of 40 with nothing added.
    EXPECT_DOUBLE_EQ(orv::measureFigureText("abc", 3, plain, nullptr, true, nullptr, 0, &none.ops,
                                            none.context()),
                     56);
    EXPECT_DOUBLE_EQ(orv::measureFigureText("abc", 3, plain, nullptr, false, nullptr, 0,
                                            &none.ops, none.context()),
                     40);
    // With the math option a plain text is one glyph run: "abc" is 18 wide,
    // 8.6 high and 0.5 deep; "0" the same height: 2 x 8.6 + 8.6 / 2 x 2.
    const orv::ScaleRecord math = scaleRecord(true);
    // No tick character width is added in math mode, so 18 is the bare run. The b in "abc" is a
    // tall letter, which gives the run its height of 8.6.
    EXPECT_DOUBLE_EQ(orv::measureFigureText("abc", 3, math, nullptr, true, scratch.data(),
                                            scratch.size(), &dev.ops, dev.context()),
                     18);
    EXPECT_DOUBLE_EQ(orv::measureFigureText("abc", 3, math, nullptr, false, scratch.data(),
                                            scratch.size(), &dev.ops, dev.context()),
                     17.2 + 8.6);
    // TeX that does not convert measures 0.
    EXPECT_EQ(orv::measureFigureText("$\\nosuchcommand$", -1, math, nullptr, true, scratch.data(),
                                     scratch.size(), &dev.ops, dev.context()),
              0);
    // A lone x is 6 wide, so anything above that shows that the exponent takes up room of its own.
    EXPECT_GT(orv::measureFigureText("$x^2$", -1, math, nullptr, true, scratch.data(),
                                     scratch.size(), &dev.ops, dev.context()),
              6);
}

// Runs the drawing, measuring and font entry points with an empty operation table and with a null
// one. Most calls have no expectation: returning normally is the test.
TEST(FigureText, EmptyDeviceNeverFails) {
    Scratch scratch;
    const orv::ScaleRecord math = scaleRecord(true);
    const orv::FontStyle f = font("Arial", 10, 0, 0xFF000000u);
    // The cast is needed because a braced list deduces one element type, and a bare nullptr has a
    // type of its own.
    for (const orv::DeviceOps* ops : {&orv::kEmptyDeviceOps, static_cast<const orv::DeviceOps*>(nullptr)}) {
        orv::drawFigureText(0, 0, "$\\int x$", -1, 0, &f, true, true, scratch.data(),
                            scratch.size(), ops, 0);
        orv::drawFigureText(0, 0, "abc", -1, 0, &f, false, true, scratch.data(), scratch.size(),
                            ops, 0);
        orv::drawMath(0, 0, 0, "<mfrac><mn>1</mn><mn>2</mn></mfrac>", -1, false, 0, nullptr,
                      false, 1, scratch.data(), scratch.size(), ops, 0);
        double w = -1, h = -1;
        orv::measureMath("<mi>x</mi>", -1, false, 0, &w, &h, scratch.data(), scratch.size(), ops,
                         0);
        EXPECT_DOUBLE_EQ(w, 10);
        EXPECT_GE(orv::measureFigureText("$x$", -1, math, &f, false, scratch.data(),
                                         scratch.size(), ops, 0),
                  0);
        orv::measureFigureText("abc", -1, scaleRecord(false), &f, true, nullptr, 0, ops, 0);
        orv::selectFigureFont(f, true, ops, 0);
        orv::selectDefaultFont(ops, 0);
    }
    // No scratch at all: math draws nothing.
    RecordingDevice dev;
    // A null area of size 0 is accepted even though the device works; the formula is dropped and
    // no text appears.
    orv::drawMath(0, 0, 0, "<mi>x</mi>", -1, false, 0, nullptr, false, 0, nullptr, 0, &dev.ops,
                  dev.context());
    EXPECT_EQ(dev.count(DrawOp::Text), 0u);
}

}  // namespace
