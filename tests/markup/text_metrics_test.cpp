// Text metrics of DejaVu Sans against a PostScript interpreter's values for
// the same face (stringwidth, and the path bounding box of the flattened
// glyph at 7200 dpi), and a formula laid out with them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "markup/mathml/math_render.h"
#include "markup/tex/tex_convert.h"
#include "platform/text/text_metrics.h"
#include "tests/markup/mathml_support.h"

namespace {

using platform::TextExtents;

// The lengths passed are in bytes of UTF-8, not in characters. Heights are measured from the
// baseline and grow upwards, so the foot of "x" is at 0 and a descender has a negative bottom.
TEST(TextMetrics, DejaVuSansAtTenPoints) {
    TextExtents m{}, x{};
    ASSERT_TRUE(platform::measureTextUtf8("M", 1, 10.0, false, false, &m));
    ASSERT_TRUE(platform::measureTextUtf8("x", 1, 10.0, false, false, &x));
    EXPECT_NEAR(m.width, 8.62793, 0.02);
    EXPECT_NEAR(x.width, 5.91797, 0.02);
    EXPECT_NEAR(x.top, 5.45953, 0.02);
    EXPECT_NEAR(x.bottom, 0.0, 0.02);
    // Widths add up with kerning; invisible operators take no room.
    TextExtents mx{}, invisible{};
    ASSERT_TRUE(platform::measureTextUtf8("Mx", 2, 10.0, false, false, &mx));
    // The wide tolerance leaves room for kerning between the two letters, which may move the sum a
    // little either way.
    EXPECT_NEAR(mx.width, m.width + x.width, 0.5);
    // Two characters of three bytes each, U+E89E and U+E8A0, in the private use area.
    ASSERT_TRUE(platform::measureTextUtf8("\xEE\xA2\x9E\xEE\xA2\xA0", 6, 10.0, false, false,
                                          &invisible));
    EXPECT_EQ(invisible.width, 0.0);
    EXPECT_EQ(invisible.top, 0.0);
    // Greek, relations and large operators are in the face; p descends.
    TextExtents sum{}, p{};
    // Three characters in 3 + 2 + 3 = 8 bytes.
    ASSERT_TRUE(platform::measureTextUtf8("\xE2\x88\x91\xCE\xB1\xE2\x89\xA4", 8, 10.0, false, false, &sum));
    EXPECT_GT(sum.width, 10.0);
    ASSERT_TRUE(platform::measureTextUtf8("p", 1, 10.0, true, true, &p));
    EXPECT_LT(p.bottom, -1.0);
    // Each of the four styles must find a file of the DejaVu Sans family; a substitute face would
    // make the numbers above meaningless.
    for (bool italic : {false, true}) {
        for (bool bold : {false, true}) {
            const char* file = platform::textFontFile(italic, bold);
            ASSERT_NE(file, nullptr);
            EXPECT_NE(std::string(file).find("DejaVuSans"), std::string::npos) << file;
        }
    }
}

// The layout's measuring callback. It takes the text as UTF-8, which holds because the context is
// set up with utf8Text true, and uses 10 points at level 0 and 7 at deeper levels, so scripts come
// out smaller.
void measure(const void* text, int32_t length, int32_t level, int italic, int bold,
             zem::MathGeometry* g, void*) {
    TextExtents e{};
    platform::measureTextUtf8(static_cast<const char*>(text), length, level >= 1 ? 7.0 : 10.0,
                              italic != 0, bold != 0, &e);
    g->bottom = e.bottom;
    g->top = e.top;
    g->width = e.width;
}

// This pair must stay matched: what operator new returned goes back through operator delete.
void* allocate(int64_t size, void*) { return ::operator new(size_t(size)); }
void release(void* block, void*) { ::operator delete(block); }

TEST(TextMetrics, SumLaysOutWithRealMetrics) {
    const std::string tex = "\\sum_{i=1}^n i^2";
    std::string text;
    ASSERT_TRUE(zem_test::texToMathML(tex, 4096, &text));
    zem::MathMLRenderContext ctx;
    // Must come before the callbacks and units are set, because it clears the whole context.
    zem_test::initMathMLContext(ctx, true);
    ctx.measureText = measure;
    ctx.allocate = allocate;
    ctx.release = release;
    ctx.pointUnit = 1.0;
    ctx.pixelUnit = 0.72;
    zem::MathGeometry* root = nullptr;
    ASSERT_EQ(zem::layoutMathML(&ctx, text.data(), int32_t(text.size()), &root), 0);
    // The width of "M" at 10 points, the same figure as in the test above, so the em comes from
    // the callback and not from a constant.
    EXPECT_NEAR(ctx.emSize, 8.62793, 0.02);
    EXPECT_GT(root->width, 10.0);
    EXPECT_GT(root->top, 8.0);
    // The limit i=1 hangs below the sum, which takes the formula well under the baseline.
    EXPECT_LT(root->bottom, -3.0);
    // Comes last, since root belongs to the layout that is freed here.
    zem::freeMathMLLayout(&ctx);
}

}  // namespace
