// MathML layout and drawing with a fixed metric client (every character
// 0.5 size wide, ink from -0.2 to 0.7 size; size 10 at display level, 7 in
// scripts) and a client that records draw calls and counts allocations.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "markup/mathml/math_render.h"
#include "markup/tex/tex_convert.h"
#include "tests/markup/mathml_support.h"

namespace {

using namespace zem;

// One record serves text and shapes alike: text has a single point in xs and ys and leaves count
// at 0, while shapes store count points.
struct Call {
    std::string what;  // "text", "poly", "path"
    int32_t count = 0;
    int filled = 0;
    int32_t level = 0;
    bool coloured = false;
    uint8_t rgb[3] = {0, 0, 0};
    std::vector<double> xs, ys;
    std::u16string text;
    int italic = 0;
};

// State shared by all callbacks, which reach it through their user pointer. measured and
// measuredItalic grow together, so the same index in both describes one measurement.
struct Client {
    bool utf8 = false;
    int64_t live = 0;         // outstanding allocations
    int64_t allocations = 0;
    // Compared with a number that starts at 0, so 0 fails the first request and -1 fails none.
    int64_t failAt = -1;      // the allocation with this number fails
    std::vector<Call> calls;
    std::vector<std::u16string> measured;
    std::vector<int> measuredItalic;
};

// Scripts of scripts don't shrink further: level 2 is 7.0 just like level 1.
double sizeOf(int32_t level) { return level >= 1 ? 7.0 : 10.0; }

// length counts code units: 16-bit units or bytes, depending on the mode. Low surrogates and UTF-8
// continuation bytes are skipped, so U+1D400 counts once whether it arrives as two units or as
// four bytes, and widths agree in both modes.
int32_t charactersOf(const Client* c, const void* text, int32_t length) {
    if (!c->utf8) {
        const auto* u = static_cast<const uint16_t*>(text);
        int32_t n = 0;
        for (int32_t i = 0; i < length; ++i) {
            if (!(u[i] >= 0xDC00 && u[i] <= 0xDFFF)) ++n;
        }
        return n;
    }
    const auto* b = static_cast<const uint8_t*>(text);
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        if ((b[i] & 0xC0) != 0x80) ++n;
    }
    return n;
}

// Brings both encodings to UTF-16, so the tests can compare with u"" literals whichever mode the
// renderer runs in.
std::u16string textOf(const Client* c, const void* text, int32_t length) {
    if (!c->utf8) return std::u16string(static_cast<const char16_t*>(text), size_t(length));
    std::u16string s;
    const auto* b = static_cast<const uint8_t*>(text);
    for (int32_t i = 0; i < length;) {
        uint32_t cp = b[i];
        // The lead byte gives the number of continuation bytes, and the mask below keeps its
        // payload bits. For E2 88 92, extra is 2 and cp goes 0x2, 0x88, 0x2212.
        int extra = cp >= 0xF0 ? 3 : cp >= 0xE0 ? 2 : cp >= 0xC0 ? 1 : 0;
        cp &= extra == 3 ? 0x07 : extra == 2 ? 0x0F : extra == 1 ? 0x1F : 0x7F;
        // The check on i + k keeps a sequence cut off at the end of the text from reading past it.
        for (int k = 1; k <= extra && i + k < length; ++k) cp = (cp << 6) | (b[i + k] & 0x3F);
        i += 1 + extra;
        if (cp > 0xFFFF) {
            // Characters above U+FFFF need a surrogate pair: U+1D400 leaves 0xD400 after the
            // subtraction, which gives 0xD835 and 0xDC00.
            s += char16_t(0xD800 + ((cp - 0x10000) >> 10));
            s += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            s += char16_t(cp);
        }
    }
    return s;
}

// Logs the request before answering it, so the order of measurements can be tested as well. The
// tests find the first token of a formula at index 2 of the log, after two earlier measurements.
void measure(const void* text, int32_t length, int32_t level, int italic, int, MathGeometry* g,
             void* user) {
    auto* c = static_cast<Client*>(user);
    const double size = sizeOf(level);
    const int32_t n = charactersOf(c, text, length);
    c->measured.push_back(textOf(c, text, length));
    c->measuredItalic.push_back(italic);
    g->width = 0.5 * size * n;
    // Empty text has no ink, so its top and bottom are 0 and it can't raise or lower the box
    // around it.
    g->top = n > 0 ? 0.7 * size : 0;
    g->bottom = n > 0 ? -0.2 * size : 0;
}

// Text and colour are copied into the record, because the tests read the calls after drawing has
// released the layout. A null colour leaves coloured false, which keeps "no colour given" distinct
// from black.
bool drawText(const void* text, int32_t length, int32_t level, int italic, int,
              const uint8_t* colour, double x, double y, void* user) {
    auto* c = static_cast<Client*>(user);
    Call call;
    call.what = "text";
    call.level = level;
    call.text = textOf(c, text, length);
    call.italic = italic;
    call.xs = {x};
    call.ys = {y};
    if (colour != nullptr) {
        call.coloured = true;
        std::memcpy(call.rgb, colour, 3);
    }
    c->calls.push_back(call);
    return true;
}

// Common part of the two shape callbacks. The label in what is all that tells a polyline from a
// path later, so each callback must pass its own.
bool record(const char* what, const double* xs, const double* ys, int32_t count, int32_t level,
            const uint8_t* colour, int filled, void* user) {
    auto* c = static_cast<Client*>(user);
    Call call;
    call.what = what;
    call.count = count;
    call.level = level;
    call.filled = filled;
    call.xs.assign(xs, xs + count);
    call.ys.assign(ys, ys + count);
    if (colour != nullptr) {
        call.coloured = true;
        std::memcpy(call.rgb, colour, 3);
    }
    c->calls.push_back(call);
    return true;
}

bool drawPolyline(const double* xs, const double* ys, int32_t count, int32_t level,
                  const uint8_t* colour, int filled, void* user) {
    return record("poly", xs, ys, count, level, colour, filled, user);
}

bool drawPath(const double* xs, const double* ys, int32_t count, int32_t level,
              const uint8_t* colour, int filled, void* user) {
    return record("path", xs, ys, count, level, colour, filled, user);
}

// The counter moves on even when the request is refused, so just one allocation fails and later
// ones reach malloc again. A refused request doesn't count as live.
void* allocate(int64_t size, void* user) {
    auto* c = static_cast<Client*>(user);
    if (c->allocations++ == c->failAt) return nullptr;
    ++c->live;
    return std::malloc(size_t(size));
}

// Null is accepted and leaves live alone. Otherwise the count would fall below zero and a balanced
// run would look wrong.
void release(void* block, void* user) {
    auto* c = static_cast<Client*>(user);
    if (block == nullptr) return;
    --c->live;
    std::free(block);
}

// Bundles a context with its recording client. The context points at the client member, so a
// Renderer must stay where it was built; a copy would still report to the old client. There is no
// destructor to free the layout: after a successful layout, a test has to draw or call
// freeMathMLLayout.
struct Renderer {
    Client client;
    MathMLRenderContext ctx;
    MathGeometry* root = nullptr;
    std::string text;

    // The callbacks are set after initMathMLContext, so they hold whatever that call stores. With
    // withPath false, drawPath is null and curved shapes arrive as polylines with more points.
    explicit Renderer(bool withPath = true, bool utf8 = false) {
        zem_test::initMathMLContext(ctx, utf8);
        client.utf8 = utf8;
        ctx.measureText = measure;
        ctx.drawText = drawText;
        ctx.drawPolyline = drawPolyline;
        ctx.drawPath = withPath ? drawPath : nullptr;
        ctx.drawUser = &client;
        ctx.allocate = allocate;
        ctx.release = release;
        ctx.allocUser = &client;
        // One point is one unit, so a width of "2pt" shows up as 2.0 in the expectations.
        ctx.pointUnit = 1.0;
        ctx.pixelUnit = 0.72;
    }
    // The source is kept in a member because draw passes the same characters again, and a
    // temporary argument would be gone by then.
    int32_t layout(const std::string& mathml) {
        text = mathml;
        return layoutMathML(&ctx, text.data(), int32_t(text.size()), &root);
    }
    int32_t draw() { return drawMathML(&ctx, text.data(), int32_t(text.size())); }
    // Valid only between layout and draw or freeMathMLLayout, as the boxes live in the layout that
    // those two release. Box 0 is the root, and the others follow in the order of their start
    // tags.
    const MathBox& box(int32_t i) const { return ctx.layout->boxes[i]; }
    int32_t count() const { return ctx.layout->boxCount; }
};

// One character at display level, 0.5 * 10. Most spacing expectations below are fractions of it.
constexpr double kEm = 5.0;  // width of "M" at 10 points

TEST(MathLayout, TokensOperatorsAndSpacing) {
    {
        Renderer r;
        ASSERT_EQ(r.layout("<math><mi>x</mi></math>"), 0);
        // The math element takes a box of its own, so a single token makes two.
        ASSERT_EQ(r.count(), 2);
        EXPECT_DOUBLE_EQ(r.ctx.emSize, kEm);
        EXPECT_DOUBLE_EQ(r.ctx.scriptEmSize, 3.5);
        EXPECT_EQ(r.client.measured.back(), u"x");
        EXPECT_EQ(r.client.measuredItalic.back(), 1);
        EXPECT_DOUBLE_EQ(r.root->width, 5.0);
        EXPECT_DOUBLE_EQ(r.root->width, r.box(1).g.width);
        EXPECT_DOUBLE_EQ(r.root->top, 7.0);
        EXPECT_DOUBLE_EQ(r.root->bottom, -2.0);
        freeMathMLLayout(&r.ctx);
        EXPECT_EQ(r.client.live, 0);
    }
    {
        // A prefix minus becomes U+2212 with 0.1 em after it only.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mo>-</mo><mn>2</mn></math>"), 0);
        EXPECT_EQ(r.client.measured[2], u"\u2212");
        EXPECT_EQ(r.box(1).operatorClass, 4);
        EXPECT_DOUBLE_EQ(r.box(1).lspace, 0.0);
        EXPECT_DOUBLE_EQ(r.box(1).rspace, 0.1 * kEm);
        // The space after the sign is part of its own width: 5.0 + 0.5 = 5.5. Neighbours in a row
        // stand another 0.05 em apart, so the digit starts at 5.75.
        EXPECT_DOUBLE_EQ(r.box(1).g.width, 5.0 + 0.5);
        EXPECT_DOUBLE_EQ(r.box(2).g.x, 5.5 + 0.05 * kEm);
        freeMathMLLayout(&r.ctx);
    }
    {
        // A relation keeps 0.5 em on each side mid-row, loses it at the ends.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mi>a</mi><mo>=</mo><mi>b</mi></math>"), 0);
        EXPECT_DOUBLE_EQ(r.box(2).lspace, 0.5 * kEm);
        EXPECT_DOUBLE_EQ(r.box(2).rspace, 0.5 * kEm);
        EXPECT_DOUBLE_EQ(r.box(2).g.width, 5.0 + kEm);
        // x is the origin of the sign itself, past its left space: 5.0 + 0.25 + 2.5 = 7.75. The
        // width of 10.0 counts the spaces on both sides.
        EXPECT_DOUBLE_EQ(r.box(2).g.x, 5.0 + 0.25 + 0.5 * kEm);
        EXPECT_DOUBLE_EQ(r.root->width, 5.0 + 0.25 + 10.0 + 0.25 + 5.0);
        freeMathMLLayout(&r.ctx);
    }
    {
        // A relation at either end of the row gives up the inner space as well as the outer one,
        // so both signs are just 5.0 wide.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mo>=</mo><mi>b</mi><mo>&lt;</mo></math>"), 0);
        EXPECT_DOUBLE_EQ(r.box(1).lspace, 0.0);
        EXPECT_DOUBLE_EQ(r.box(1).rspace, 0.0);
        EXPECT_DOUBLE_EQ(r.box(1).g.x, 0.0);
        EXPECT_DOUBLE_EQ(r.box(1).g.width, 5.0);
        EXPECT_DOUBLE_EQ(r.box(3).g.width, 5.0);
        freeMathMLLayout(&r.ctx);
    }
    {
        // Invisible operators measure empty; variants choose the style.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mi>a</mi><mo>&it;</mo><mi mathvariant=\"normal\">b</mi>"
                           "<mi>sin</mi><mn mathvariant=\"bold-italic\">2</mn></math>"),
                  0);
        EXPECT_EQ(r.client.measured[3], u"");
        EXPECT_DOUBLE_EQ(r.box(2).g.width, 0.05 * kEm);
        // Entries 4, 5 and 6 are b, sin and 2. A single letter is italic unless its variant says
        // normal, a name of several letters is upright, and a number turns italic through
        // bold-italic.
        EXPECT_EQ(r.client.measuredItalic[4], 0);
        EXPECT_EQ(r.client.measuredItalic[5], 0);
        EXPECT_EQ(r.client.measuredItalic[6], 1);
        freeMathMLLayout(&r.ctx);
    }
}

TEST(MathLayout, FractionsSpacesScriptsAndColours) {
    {
        Renderer r;
        ASSERT_EQ(r.layout("<math><mfrac><mi>a</mi><mn>12</mn></mfrac></math>"), 0);
        const MathBox& num = r.box(2);
        const MathBox& den = r.box(3);
        // The gap to the bar is measured from the ink, not from the baselines. The numerator
        // reaches 2.0 below its baseline, so that baseline lies at 1.0 + 2.0 = 3.0; the
        // denominator's lies at -1.0 - 7.0 = -8.0.
        EXPECT_DOUBLE_EQ(num.g.y + num.g.bottom, 0.2 * kEm);
        EXPECT_DOUBLE_EQ(den.g.y + den.g.top, -0.2 * kEm);
        EXPECT_DOUBLE_EQ(r.box(1).g.width, 10.0);
        EXPECT_DOUBLE_EQ(num.g.x, 2.5);  // the narrower child is centred
        // The numerator is 9.0 tall and sits 1.0 above the bar.
        EXPECT_DOUBLE_EQ(r.box(1).g.top, 9.0 + 1.0);
        freeMathMLLayout(&r.ctx);
    }
    {
        Renderer r;
        ASSERT_EQ(r.layout("<math><mspace width=\"2pt\" height=\"1em\" depth=\"0.5em\"/></math>"),
                  0);
        // Height and depth are both given as positive lengths, but depth goes below the baseline
        // and so becomes a negative bottom.
        EXPECT_DOUBLE_EQ(r.box(1).g.top, kEm);
        EXPECT_DOUBLE_EQ(r.box(1).g.bottom, -0.5 * kEm);
        EXPECT_DOUBLE_EQ(r.box(1).g.width, 2.0);
        freeMathMLLayout(&r.ctx);
    }
    {
        // Scripts at level 1; a prime keeps its base's size and top.
        Renderer r;
        ASSERT_EQ(r.layout("<math><msup><mi>x</mi><mn>2</mn></msup><msup><mi>f</mi><mo>'</mo>"
                           "</msup></math>"),
                  0);
        EXPECT_EQ(r.box(3).scriptLevel, 1);
        // The exponent's baseline is at the top of the base, and it follows the base without a
        // gap, which makes the pair 5.0 + 3.5 = 8.5 wide.
        EXPECT_DOUBLE_EQ(r.box(3).g.y, 7.0);
        EXPECT_DOUBLE_EQ(r.box(1).g.width, 5.0 + 3.5);
        EXPECT_EQ(r.box(6).scriptLevel, 0);
        EXPECT_EQ(r.client.measured.back(), u"\u2032");
        EXPECT_DOUBLE_EQ(r.box(6).g.y, 0.0);
        freeMathMLLayout(&r.ctx);
    }
    {
        Renderer r;
        ASSERT_EQ(r.layout("<math><mi mathcolor=\"#f00\">x</mi><mrow mathcolor=\"teal\">"
                           "<mi mathcolor=\"Red\">y</mi><mn>1</mn></mrow>"
                           "<mi mathcolor=\"#0080ff\">z</mi></math>"),
                  0);
        // Each digit of the short form is doubled, so "#f00" gives 255, 0, 0.
        EXPECT_TRUE(r.box(1).flags & kBoxColour);
        EXPECT_EQ(r.box(1).red, 255);
        EXPECT_EQ(r.box(1).green, 0);
        EXPECT_EQ(r.box(1).blue, 0);
        // With the value "Red" this box gets no colour at all, not even the teal of its row. The
        // number beside it has no mathcolor and takes over the teal, whose green is 128.
        EXPECT_FALSE(r.box(3).flags & kBoxColour);
        EXPECT_TRUE(r.box(4).flags & kBoxColour);
        EXPECT_EQ(r.box(4).green, 128);
        EXPECT_EQ(r.box(5).blue, 255);
        EXPECT_EQ(r.box(5).green, 128);
        freeMathMLLayout(&r.ctx);
    }
    {
        // mpadded: an absolute zero is ignored, "+2pt" adds 2 points.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mpadded width=\"0\"><mi>x</mi></mpadded>"
                           "<mpadded width=\"+2pt\"><mi>x</mi></mpadded></math>"),
                  0);
        EXPECT_DOUBLE_EQ(r.box(1).g.width, 5.0);
        EXPECT_DOUBLE_EQ(r.box(3).g.width, 7.0);
        freeMathMLLayout(&r.ctx);
    }
    {
        // A table: column alignment and centring on the baseline.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mtable columnalign=\"left right\"><mtr><mtd><mi>a</mi></mtd>"
                           "<mtd><mn>1</mn></mtd><mtd><mn>1</mn></mtd></mtr><mtr><mtd><mn>22</mn>"
                           "</mtd><mtd><mn>22</mn></mtd></mtr></mtable></math>"),
                  0);
        const MathBox& t = r.box(1);
        // Column sets are bit masks: bit 0 for the left column gives 1, bit 1 for the right column
        // gives 2. The third column is in neither mask and is centred.
        EXPECT_EQ(t.leftColumns, 1u);
        EXPECT_EQ(t.rightColumns, 2u);
        EXPECT_DOUBLE_EQ(t.g.top, -t.g.bottom);
        // Two rows of 9.0 and 1.5 of spacing make 19.5, of which half, 9.75, lies above the
        // baseline.
        EXPECT_DOUBLE_EQ(t.g.top, (9.0 + 9.0 + 1.5) / 2);
        // The columns are as wide as their widest cells, 10, 10 and 5, with 1 em between them.
        // They start at 0, 15 and 30, which the cell positions below rely on.
        EXPECT_DOUBLE_EQ(t.g.width, 10 + 10 + 5 + 2 * kEm);
        EXPECT_DOUBLE_EQ(r.box(3).g.x, 0.0);           // left aligned
        EXPECT_DOUBLE_EQ(r.box(5).g.x, 15.0 + 5.0);    // right aligned in column 1
        EXPECT_DOUBLE_EQ(r.box(7).g.x, 30.0);          // centred, as wide as its column
        freeMathMLLayout(&r.ctx);
    }
}

TEST(MathLayout, FailuresAndReleases) {
    const struct {
        const char* text;
        int32_t code;
    } cases[] = {
        {"<math/>", kXmlEndElementRefused},
        {"<math></math>", kXmlEndElementRefused},
        {"", kXmlNoData},
        {"<!-- nothing -->", kXmlNoData},
        {"<math><mfrac><mi>a</mi></mfrac></math>", kXmlEndElementRefused},
        {"<math><msup><mi>a</mi></msup></math>", kXmlEndElementRefused},
        {"<math><mtd><mi>a</mi></mtd></math>", kXmlEndElementRefused},
        {"<math><mrow>x</mrow></math>", kXmlCharactersRefused},
        {"<math><mi>x</mo></math>", kXmlEndElementRefused},
        {"<math><mi>&nosuch;</mi></math>", 21},
    };
    // Malformed input must leave root null and still be releasable, although layout stopped
    // partway.
    for (const auto& c : cases) {
        Renderer r;
        EXPECT_EQ(r.layout(c.text), c.code) << c.text;
        EXPECT_EQ(r.root, nullptr);
        freeMathMLLayout(&r.ctx);
        // The second call is deliberate: releasing must be repeatable. A block handed back twice
        // would take live below zero and fail the check below.
        freeMathMLLayout(&r.ctx);
        EXPECT_EQ(r.client.live, 0) << c.text;
    }
    // Every allocation failing in turn: layout answers 30 (or the parser's
    // code when the work buffer is missing) and nothing leaks.
    const std::string deep =
        "<math><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow><mrow>"
        "<mrow><mrow><mrow><mi>x</mi><mi>y</mi><mi>z</mi></mrow></mrow></mrow></mrow></mrow></mrow>"
        "</mrow></mrow></mrow></mrow></mrow></mrow></mrow></mrow></mrow></mrow></mrow></math>";
    // Taken from one successful run, it tells the loop how many allocations there are to fail.
    int64_t needed = 0;
    {
        Renderer r(true, true);
        ASSERT_EQ(r.layout(deep), 0);
        needed = r.client.allocations;
        freeMathMLLayout(&r.ctx);
        EXPECT_EQ(r.client.live, 0);
    }
    // With needed at 0 the loop would not run at all and the test would pass without checking
    // anything.
    ASSERT_GT(needed, 5);
    // The same text in the same mode asks for blocks in the same order, so number k exists in each
    // run. A fresh renderer per round starts the count at 0 again.
    for (int64_t k = 0; k < needed; ++k) {
        Renderer r(true, true);
        r.client.failAt = k;
        const int32_t rc = r.layout(deep);
        EXPECT_NE(rc, 0) << k;
        EXPECT_TRUE(rc == 30 || rc == kXmlNoBuffer || rc == kXmlStartElementRefused) << k << " " << rc;
        freeMathMLLayout(&r.ctx);
        EXPECT_EQ(r.client.live, 0) << k;
    }
    {
        // A UTF-8 block missing in the drawing pass: 30, and all released.
        Renderer r(true, true);
        ASSERT_EQ(r.layout("<math><mi>x</mi></math>"), 0);
        // Layout has used the numbers below this one, so the very next request, the first one made
        // by draw, is refused.
        r.client.failAt = r.client.allocations;
        EXPECT_EQ(r.draw(), 30);
        EXPECT_EQ(r.client.live, 0);
        // Drawing releases the layout even when it fails, so no freeMathMLLayout call follows
        // here.
        EXPECT_EQ(r.ctx.layout, nullptr);
    }
}

int countCalls(const Renderer& r, const char* what) {
    int n = 0;
    for (const Call& c : r.client.calls) n += c.what == what ? 1 : 0;
    return n;
}

TEST(MathDraw, FencesIntegralsBarsAndNothingForPhantoms) {
    {
        Renderer r(true);
        ASSERT_EQ(r.layout("<math><mfenced><mi>x</mi></mfenced></math>"), 0);
        ASSERT_EQ(r.draw(), 0);
        EXPECT_EQ(r.client.live, 0);
        // One text call for x and one shape for each of the two parentheses that mfenced supplies
        // by default.
        ASSERT_EQ(r.client.calls.size(), 3u);
        EXPECT_EQ(countCalls(r, "path"), 2);
        EXPECT_EQ(countCalls(r, "text"), 1);
        for (const Call& c : r.client.calls) {
            if (c.what == "path") {
                EXPECT_EQ(c.count, 10);
                EXPECT_EQ(c.filled, 1);
            }
        }
    }
    {
        // The same formula without a path callback: each parenthesis is now a filled polygon of 46
        // points instead of a path of 10.
        Renderer r(false);
        ASSERT_EQ(r.layout("<math><mfenced><mi>x</mi></mfenced></math>"), 0);
        ASSERT_EQ(r.draw(), 0);
        ASSERT_EQ(countCalls(r, "poly"), 2);
        for (const Call& c : r.client.calls) {
            if (c.what == "poly") {
                EXPECT_EQ(c.count, 46);
                EXPECT_EQ(c.filled, 1);
            }
        }
    }
    // Integral signs are drawn as shapes and not as text, and the double integral is the single
    // shape drawn twice.
    for (const auto& [entity, signs] : {std::pair<const char*, int>{"&int;", 1}, {"&Int;", 2}}) {
        Renderer r(false);
        ASSERT_EQ(r.layout(std::string("<math><mo>") + entity + "</mo></math>"), 0);
        ASSERT_EQ(r.draw(), 0);
        ASSERT_EQ(int(r.client.calls.size()), signs) << entity;
        for (const Call& c : r.client.calls) {
            EXPECT_EQ(c.what, "poly");
            EXPECT_EQ(c.count, 106);
            EXPECT_EQ(c.filled, 1);
        }
    }
    {
        // The fraction bar spans the fraction on its baseline, in its colour.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mi>y</mi><mo>=</mo><mfrac mathcolor=\"blue\"><mi>a</mi>"
                           "<mn>12</mn></mfrac></math>"),
                  0);
        // The origin is set between the two passes: before layout there is no root to write to,
        // and draw adds it to every position.
        r.root->x = 100;
        r.root->y = 50;
        // A copy, not a reference, because draw releases the boxes and the checks below still need
        // the geometry.
        const MathBox frac = r.box(3);
        ASSERT_EQ(r.draw(), 0);
        int bars = 0;
        for (const Call& c : r.client.calls) {
            if (c.what != "poly") continue;
            ++bars;
            ASSERT_EQ(c.count, 2);
            EXPECT_DOUBLE_EQ(c.xs[0], 100 + frac.g.x);
            EXPECT_DOUBLE_EQ(c.xs[1], 100 + frac.g.x + frac.g.width);
            EXPECT_DOUBLE_EQ(c.ys[0], 50 + frac.g.y);
            EXPECT_DOUBLE_EQ(c.ys[1], 50 + frac.g.y);
            EXPECT_TRUE(c.coloured);
            EXPECT_EQ(c.rgb[2], 255);
        }
        EXPECT_EQ(bars, 1);
        // The tokens y, =, a and 12; the bar is the one call that is not text.
        EXPECT_EQ(countCalls(r, "text"), 4);
        // Tokens are drawn at their absolute origins.
        EXPECT_EQ(r.client.calls[0].text, u"y");
        EXPECT_DOUBLE_EQ(r.client.calls[0].xs[0], 100.0);
        EXPECT_DOUBLE_EQ(r.client.calls[0].ys[0], 50.0);
        EXPECT_EQ(r.client.calls[1].text, u"=");
    }
    // A phantom silences everything inside it, including the fraction bar and the integral sign.
    // Drawing still has to succeed and release the layout when it makes no calls.
    for (const char* quiet :
         {"<math><mphantom><mi>x</mi><mfrac><mi>a</mi><mi>b</mi></mfrac><mo>&int;</mo>"
          "</mphantom></math>",
          "<math><mo>&it;</mo><mo>&af; &ic;</mo></math>"}) {
        Renderer r(false);
        ASSERT_EQ(r.layout(quiet), 0) << quiet;
        ASSERT_EQ(r.draw(), 0);
        EXPECT_TRUE(r.client.calls.empty()) << quiet;
        EXPECT_EQ(r.client.live, 0);
    }
}

TEST(MathDraw, TeXFormulaThroughLayoutAndDrawing) {
    // \sum_{i=1}^n i^2 from the converter, laid out and drawn in UTF-8 mode.
    const std::string tex = "\\sum_{i=1}^n i^2 + \\sqrt{x} + \\left( \\frac{a}{b} \\right)";
    std::string mathml;
    ASSERT_TRUE(zem_test::texToMathML(tex, 1 << 14, &mathml));
    Renderer r(false, true);
    ASSERT_EQ(r.layout(mathml), 0);
    EXPECT_GT(r.root->width, 0);
    // A plain letter reaches from -2.0 to 7.0, so the limits of the sum and the fraction must push
    // the formula beyond both.
    EXPECT_GT(r.root->top, 7.0);
    EXPECT_LT(r.root->bottom, -2.0);
    ASSERT_EQ(r.draw(), 0);
    EXPECT_EQ(r.client.live, 0);
    int sums = 0;
    // Each match adds 1. The point count singles out the summation sign, since the parentheses
    // also arrive as filled polygons here but have 46 points.
    for (const Call& c : r.client.calls) sums += c.what == "poly" && c.count == 10 && c.filled;
    EXPECT_EQ(sums, 1);  // the summation sign
    EXPECT_GT(countCalls(r, "text"), 5);
}

TEST(MathDraw, PlainTextAndDebuggingMarks) {
    {
        Renderer r(true, true);
        // The source is taken as it stands, so the "<" is an ordinary character and the width is 3
        // * 5.0.
        r.ctx.plainText = 1;
        r.ctx.rootPadding = 0.1;
        ASSERT_EQ(r.layout("a<b"), 0);
        EXPECT_DOUBLE_EQ(r.root->width, 15.0);
        // Padding of 0.1 em shifts top and bottom up by 0.5 alike, so the height stays 9.0. The
        // text is still drawn at the root's own origin, as the position checks below show.
        EXPECT_DOUBLE_EQ(r.root->top, 7.0 + 0.5);
        EXPECT_DOUBLE_EQ(r.root->bottom, -2.0 + 0.5);
        r.root->x = 3;
        r.root->y = 4;
        ASSERT_EQ(r.draw(), 0);
        ASSERT_EQ(r.client.calls.size(), 1u);
        EXPECT_EQ(r.client.calls[0].text, u"a<b");
        EXPECT_DOUBLE_EQ(r.client.calls[0].xs[0], 3.0);
        EXPECT_DOUBLE_EQ(r.client.calls[0].ys[0], 4.0);
        EXPECT_EQ(r.client.live, 0);
    }
    {
        Renderer r;
        // Both marks are switched on together, so the order of the calls matters below: index 0 is
        // the token, 1 and 2 the cross, 3 and 4 the first box, 5 and 6 the second.
        r.ctx.outlineBoxes = 1;
        r.ctx.markOrigins = 1;
        ASSERT_EQ(r.layout("<math><mi>x</mi></math>"), 0);
        ASSERT_EQ(r.draw(), 0);
        // The token, its origin cross, then per box an outline and a baseline.
        ASSERT_EQ(r.client.calls.size(), 1u + 2u + 4u);
        EXPECT_EQ(r.client.calls[0].what, "text");
        for (size_t k = 1; k < r.client.calls.size(); ++k) {
            EXPECT_EQ(r.client.calls[k].level, 1000);
            EXPECT_TRUE(r.client.calls[k].coloured);
        }
        EXPECT_EQ(r.client.calls[1].rgb[0], 255);
        // An outline has 5 points and a baseline 2; their first colour bytes, 170 and 100, also
        // set them apart from the cross with 255.
        EXPECT_EQ(r.client.calls[3].count, 5);
        EXPECT_EQ(r.client.calls[3].rgb[0], 170);
        EXPECT_EQ(r.client.calls[4].count, 2);
        EXPECT_EQ(r.client.calls[4].rgb[0], 100);
    }
    {
        // A fence that is not stretchy is 1 em tall about the baseline.
        Renderer r;
        ASSERT_EQ(r.layout("<math><mo stretchy=\"false\">[</mo><mfrac><mi>a</mi><mi>b</mi>"
                           "</mfrac><mo>]</mo></math>"),
                  0);
        ASSERT_EQ(r.draw(), 0);
        // Tokens are drawn in document order, so the opening bracket is the first call and the
        // closing one the last. Square brackets come as polylines of 4 points even though a path
        // callback is set.
        const Call& open = r.client.calls[0];
        ASSERT_EQ(open.what, "poly");
        ASSERT_EQ(open.count, 4);
        EXPECT_DOUBLE_EQ(open.ys[0], 0.5 * kEm);
        EXPECT_DOUBLE_EQ(open.ys[2], -0.5 * kEm);
        const Call& close = r.client.calls.back();
        ASSERT_EQ(close.count, 4);
        // This bracket has no stretchy attribute, so it grows with its neighbour, whose top is
        // well above the 2.5 of the fixed bracket.
        EXPECT_GT(close.ys[0], 0.5 * kEm);  // the stretchy one spans the fraction
    }
}

TEST(MathLayout, EntityTable) {
    int n = 0;
    while (kMathMLEntities[n].entity != nullptr) ++n;
    // The table ends at an entry with a null name, which is not counted, so valid indexes run from
    // 0 to 152. Adding or moving entries means updating the positions checked below.
    EXPECT_EQ(n, 153);
    EXPECT_STREQ(kMathMLEntities[0].entity, "&InvisibleComma;");
    EXPECT_STREQ(kMathMLEntities[0].replacement, "\xEE\xA2\x9C");
    EXPECT_STREQ(kMathMLEntities[24].replacement, "NaN");
    EXPECT_STREQ(kMathMLEntities[152].entity, "&Omega;");
    EXPECT_STREQ(kMathMLEntities[152].replacement, "\u03A9");
    Renderer r;
    ASSERT_EQ(r.layout("<math><mo>&minus;</mo><mi>&alpha;&Upsilon;</mi><mo>&Sum;</mo></math>"), 0);
    EXPECT_EQ(r.client.measured[2], u"\u2212");
    // Two entities in one token are replaced before measuring and reach the client as a single
    // string.
    EXPECT_EQ(r.client.measured[3], u"\u03B1\u03D2");
    EXPECT_TRUE(r.box(3).flags & kBoxLargeOp);
    // The client is asked to measure the letter S here, not the summation character.
    EXPECT_EQ(r.client.measured[4], u"S");
    freeMathMLLayout(&r.ctx);
}

}  // namespace
