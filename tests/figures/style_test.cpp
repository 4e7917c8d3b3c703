// Graphic styles: the default records, colour names and values, style
// strings, the readers of style arguments and option structures, their
// reverse, and plotset.

#include "figures/style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "engine/raise.h"
#include "engine/str2obj.h"
#include "tests/engine/interp_support.h"

namespace {

using orv::Color;
using orv::DrawStyle;
using orv::makeColor;
using zem::Word;

// Checks the figure style records from both ends: plain functions that fill records, parse colours
// and split style strings, then engine functions that turn stack values into records and back. The
// first tests need no engine and compare records with fixed tables. The later ones share a fixture
// that turns expression text into stack values, calls one reader or builtin, and counts what is
// left above a recorded stack base. Several tests feed the structure pushed by plotset or by a
// push function straight into the matching reader, so both directions must agree on field names,
// texts and units. Each test has to drop its values before its next count, because the counts are
// relative to that one base.
constexpr Color kRed = makeColor(255, 0, 0);
constexpr Color kBlue = makeColor(0, 0, 255);
constexpr Color kGreen = makeColor(0, 128, 0);
constexpr Color kBlack = makeColor(0, 0, 0);
constexpr Color kWhite = makeColor(255, 255, 255);

// ---------------------------------------------------------------------------
// Records without an engine

TEST(FigureStyleDefaults, SlotsByPositionAndFonts) {
    orv::FigureStyle s;
    // Filling the record with 0xAB first means a field that initDefaultFigureStyle skips shows up
    // as a wrong value instead of passing as a lucky zero. That matters here because many of the
    // expected values are 0.
    std::memset(&s, 0xAB, sizeof s);
    orv::initDefaultFigureStyle(&s);
    const Color g238 = makeColor(238, 238, 238);
    const Color g192 = makeColor(192, 192, 192);
    // One expected row per drawing slot. The rows must stand in the order of kFigureDrawSlotNames
    // and of the record itself, since the index picks the trace name and also the byte offset:
    // grid, at index 4, must begin at byte 160.
    struct Slot {
        const DrawStyle* style;
        char lineStyle;
        uint8_t flags;
        uint8_t joinCap;  // mitre joins for the areas, butt caps too for the legend
        Color line, fill, edge, face;
    };
    const Slot slots[] = {
        {&s.draw, '_', 0x1, 0, kBlack, kBlack, kWhite, kWhite},
        {&s.winbg, 0, 0x4, 1, g238, g238, kBlack, g238},
        {&s.plotbg, 0, 0x4, 1, kWhite, kWhite, kBlack, kWhite},
        {&s.controlbg, 0, 0x4, 1, g238, g238, kBlack, g238},
        {&s.grid, 'n', 0, 0, g192, kWhite, kWhite, kWhite},
        {&s.xygrid, 'n', 0, 0, g192, kWhite, kWhite, kWhite},
        {&s.frame, '_', 0x1, 0, kBlack, kBlack, kWhite, kWhite},
        {&s.hilight, '_', 0x1, 0, kRed, kBlack, kWhite, kWhite},
        {&s.legend, '_', 0x5, 3, kBlack, kWhite, kWhite, kWhite},
        {&s.scaleoverview, 0, 0x4, 1, g192, g192, kBlack, g192},
    };
    for (size_t i = 0; i < std::size(slots); ++i) {
        const Slot& e = slots[i];
        SCOPED_TRACE(orv::kFigureDrawSlotNames[i]);
        // Slot i lies at byte 40 i.
        EXPECT_EQ(reinterpret_cast<const char*>(e.style) - reinterpret_cast<const char*>(&s),
                  ptrdiff_t(40 * i));
        EXPECT_EQ(e.style->lineWidth, 0);
        EXPECT_EQ(e.style->markerSize, 0);
        EXPECT_EQ(e.style->marker, 0);
        EXPECT_EQ(e.style->lineStyle, e.lineStyle);
        EXPECT_EQ(e.style->styleFlags, e.flags);
        EXPECT_EQ(e.style->joinCap, e.joinCap);
        EXPECT_EQ(e.style->lineColor, e.line);
        EXPECT_EQ(e.style->fillColor, e.fill);
        EXPECT_EQ(e.style->markerEdgeColor, e.edge);
        EXPECT_EQ(e.style->markerFaceColor, e.face);
        EXPECT_EQ(e.style->reserved, 0u);
    }
    const orv::FontStyle* fonts[] = {&s.titlefont,  &s.tickfont, &s.labelfont,
                                     &s.legendfont, &s.figfont,  &s.controlfont};
    // Flag 0x40 says that no colour was chosen, yet fontColor still holds black as a usable value.
    // The title font differs from the other five by the extra bit 0x01.
    for (const orv::FontStyle* f : fonts) {
        EXPECT_EQ(f->fontName[0], '\0');
        EXPECT_EQ(f->fontSize, 0.0);
        EXPECT_EQ(f->fontColor, kBlack);
        EXPECT_EQ(f->fontFlags, f == &s.titlefont ? 0x41 : 0x40);
    }
    // These are the margins of a fresh figure record. readMarginOptions fills absent fields from
    // other values, 4 for Left and 1 for Right, as the MarginOptions test shows, so the two sets
    // must not be merged.
    EXPECT_EQ(s.plotmargin.Left, 5.0);
    EXPECT_EQ(s.plotmargin.Right, 3.0);
    EXPECT_EQ(s.plotmargin.Top, 1.5);
    EXPECT_EQ(s.plotmargin.Bottom, 1.5);
    EXPECT_EQ(s.plotmargin.CenteredLabelWidth, 0.0);
    EXPECT_EQ(s.plotmargin.CenteredLabelHeight, 0.0);
    EXPECT_EQ(s.plotmargin.FixedControlVPos, 0);
}

TEST(Colors, WordsHoldRedInTheLowestByte) {
    // Red goes to bits 0 to 7, green to 8 to 15, blue to 16 to 23 and alpha to the top byte.
    // Without a fourth argument alpha is 255, so opaque red is 0xFF0000FF and not 0x000000FF.
    EXPECT_EQ(makeColor(0x11, 0x22, 0x33, 0x44), 0x44332211u);
    EXPECT_EQ(makeColor(255, 0, 0), 0xFF0000FFu);
    // The built-in record is not the same as the draw slot of a default figure: its marker edge is
    // black, while that slot has a white one. Later tests rely on this record whenever a null base
    // is passed.
    const DrawStyle d = orv::builtinDrawStyle();
    EXPECT_EQ(d.lineStyle, '_');
    EXPECT_EQ(d.marker, 0);
    EXPECT_EQ(d.styleFlags, orv::kStyleDefaultColor);
    EXPECT_EQ(d.lineColor, kBlack);
    EXPECT_EQ(d.fillColor, kBlack);
    EXPECT_EQ(d.markerEdgeColor, kBlack);
    EXPECT_EQ(d.markerFaceColor, kWhite);
}

TEST(Colors, NamesAndHexCodes) {
    struct Case {
        const char* text;
        bool ok;
        Color color;
    };
    // Names match without regard to case, but must match whole. A hex code takes 3, 4, 6 or 8
    // digits; in the short forms each digit is doubled, so the 8 in #f008 becomes alpha 0x88. The
    // single letter r is refused here, although style strings accept it as a colour.
    const Case cases[] = {
        {"blue", true, kBlue},
        {"Blue", true, kBlue},
        {"BLUE", true, kBlue},
        {"darkGreen", true, makeColor(0, 64, 0)},
        {"orange", true, makeColor(255, 165, 0)},
        {"#f00", true, kRed},
        {"#f008", true, makeColor(255, 0, 0, 0x88)},
        {"#12AB34", true, makeColor(0x12, 0xAB, 0x34)},
        {"#12ab3480", true, makeColor(0x12, 0xAB, 0x34, 0x80)},
        {"#12", false, 0},
        {"#12345", false, 0},
        {"#12g", false, 0},
        {"#", false, 0},
        {"bluish", false, 0},
        {"blu", false, 0},
        {"", false, 0},
        {"r", false, 0},
    };
    for (const Case& c : cases) {
        // The odd start value reveals a successful call that forgets to store its colour. What a
        // failed call leaves in the output is not checked.
        Color got = 0x5A5A5A5A;
        EXPECT_EQ(orv::parseColorName(c.text, -1, &got), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(got, c.color) << c.text;
        }
    }
    // A length cuts the text.
    Color got = 0;
    // An explicit length lets a name be read from the middle of a longer text with no terminator
    // after it; -1 in the calls above reads up to the terminator.
    EXPECT_TRUE(orv::parseColorName("redx", 3, &got));
    EXPECT_EQ(got, kRed);
}

TEST(Colors, ReverseLookupTakesTheFirstName) {
    EXPECT_STREQ(orv::colorNameOf(makeColor(128, 128, 128)), "gray");
    EXPECT_STREQ(orv::colorNameOf(makeColor(0, 255, 255)), "cyan");
    EXPECT_STREQ(orv::colorNameOf(makeColor(255, 0, 255)), "magenta");
    EXPECT_STREQ(orv::colorNameOf(makeColor(169, 169, 169)), "darkgray");
    // Alpha takes part in the lookup: half-transparent gray has no name even though its red, green
    // and blue match. Callers must be ready for a null result.
    EXPECT_EQ(orv::colorNameOf(makeColor(128, 128, 128, 128)), nullptr);
    EXPECT_EQ(orv::colorNameOf(makeColor(1, 2, 3)), nullptr);
    // Every name reads back to a colour whose first name reads it again.
    for (const orv::ColorName& entry : orv::kColorNames) {
        Color c = 0;
        ASSERT_TRUE(orv::parseColorName(entry.name, -1, &c)) << entry.name;
        Color again = 0;
        ASSERT_TRUE(orv::parseColorName(orv::colorNameOf(c), -1, &again));
        // Colours are compared, not names, because two names may share one colour and the lookup
        // then returns the earlier one. The round trip keeps the colour but may change the
        // spelling.
        EXPECT_EQ(again, c) << entry.name;
    }
}

// Values outside 0 to 1 wrap instead of being clamped. For 1.5 the product is 383.85, cut to 383,
// and 383 - 256 gives 127; for -0.5 it is -127.95, cut towards zero to -127, whose low byte is
// 129.
TEST(Colors, ChannelFromUnitWrapsAndNonFiniteIsZero) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int expected;  // low byte of trunc(value * 255.9), two's complement
    };
    // The row near 2^40 needs an integer wider than 32 bits to give the right low byte. At 1e300 a
    // double is a multiple of 256, so 0 is the true low byte, and 1.7e308 times 255.9 overflows to
    // infinity, which also counts as 0.
    const Case cases[] = {
        {0.0, 0},       {0.5, 127},       {1.0, 255},        {0.999, 255},
        {-0.0, 0},      {-1e-9, 0},       {-0.5, 129},       {1.5, 127},
        {2.0, 255},     {-3.7, 78},       {123456789.123, 208}, {-98765.4321, 38},
        {1099511627776.3, 179},           {1e300, 0},        {-1e300, 0},
        {1.7e308, 0},   {-1.7e308, 0},    {std::nan(""), 0}, {inf, 0},
        {-inf, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(int(orv::colorChannelFromUnit(c.value)), c.expected) << c.value;
    }
}

// ---------------------------------------------------------------------------
// Style strings

TEST(StyleStrings, CountsAndErrors) {
    struct Case {
        const char* text;
        int rc;
        int64_t count;
    };
    // A new style begins at a comma, or when a kind of code already seen in the current style
    // comes again: in r-b the second colour starts style two, and -- is two line styles. One
    // trailing comma adds nothing, but an empty piece before a comma is an error. The letter d is
    // refused although it is the stored code of a marker.
    const Case cases[] = {
        {"", 0, 0},          {"r", 0, 1},         {"r-", 0, 1},       {"-r", 0, 1},
        {"rb", 0, 2},        {"--", 0, 2},        {"r,-", 0, 2},      {"b:,kx", 0, 2},
        {"r-b", 0, 2},       {"r,", 0, 1},        {"h(f008)", 0, 1},  {"h(f00)x", 0, 1},
        {"Hx(", 109, 0},     {",r", 109, 0},      {"r,,b", 109, 0},   {",", 109, 0},
        {"h(12345)", 109, 0}, {"h(f0)", 109, 0},  {"h(ggg)", 109, 0}, {"h(fff", 109, 0},
        {"hf00", 109, 0},    {"d", 109, 0},       {">", 109, 0},      {"q", 109, 0},
        {"r2", 109, 0},
    };
    for (const Case& c : cases) {
        int64_t count = -1;
        // No record is passed, so the call reports just its return code and the number of styles.
        // The start value -1 would expose a count left unset, also for the empty text, where 0 is
        // expected.
        EXPECT_EQ(orv::parseStyleString(c.text, int64_t(std::strlen(c.text)), -1, &count, nullptr),
                  c.rc)
            << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(count, c.count) << c.text;
        }
    }
}

TEST(StyleStrings, AppliedStyles) {
    // A base that already has a marker and a fill, for the row that shows where a lone colour
    // goes. Its default-colour flag is set at first, and the row expects that flag to be cleared
    // while the fill flag stays.
    DrawStyle markerFill = orv::builtinDrawStyle();
    markerFill.marker = 'o';
    markerFill.styleFlags |= orv::kStyleFill;
    struct Case {
        const char* text;
        int64_t index;
        const DrawStyle* base;  // null: the built-in default
        char lineStyle;
        char marker;
        uint8_t flags;
        Color line, fill, edge;
    };
    // Flags add up: in RA the capital colour gives 0x02 and the arrows at both ends 0x18, together
    // 0x1a. Naming a colour clears 0x01. A marker without a line style removes the line, and the
    // colour then goes to the marker edge, so g< leaves lineColor black; bt keeps its line and
    // adds marker o, so blue reaches both.
    const Case cases[] = {
        {"rb", 0, nullptr, '_', 0, 0x00, kRed, kBlack, kBlack},
        {"rb", 1, nullptr, '_', 0, 0x00, kBlue, kBlack, kBlack},
        {"rb", 3, nullptr, '_', 0, 0x00, kBlue, kBlack, kBlack},
        {"r:", 0, nullptr, ':', 0, 0x00, kRed, kBlack, kBlack},
        {":r", 0, nullptr, ':', 0, 0x00, kRed, kBlack, kBlack},
        {"h(f00)", 0, nullptr, '_', 0, 0x00, kRed, kBlack, kBlack},
        {"h(f008)", 0, nullptr, '_', 0, 0x00, makeColor(255, 0, 0, 0x88), kBlack, kBlack},
        {"H(00ff0080)", 0, nullptr, '_', 0, 0x02, makeColor(0, 255, 0, 0x80), kBlack, kBlack},
        {"R", 0, nullptr, '_', 0, 0x02, kRed, kBlack, kBlack},
        {"Kn", 0, nullptr, '_', 0, 0x02, kBlack, kBlack, kBlack},
        {"kn", 0, nullptr, 'n', 0, 0x00, kBlack, kBlack, kBlack},
        {"n", 0, nullptr, 'n', 0, 0x01, kBlack, kBlack, kBlack},
        {"x", 0, nullptr, ' ', 'x', 0x01, kBlack, kBlack, kBlack},
        {"g<", 0, nullptr, ' ', 'd', 0x00, kBlack, kBlack, kGreen},
        {"G.", 0, nullptr, ' ', '.', 0x02, kBlack, kBlack, kGreen},
        {" ", 0, nullptr, ' ', 0, 0x01, kBlack, kBlack, kBlack},
        {"a", 0, nullptr, '_', 0, 0x10, kBlack, kBlack, kBlack},
        {"rA", 0, nullptr, '_', 0, 0x18, kRed, kBlack, kBlack},
        {"RA", 0, nullptr, '_', 0, 0x1a, kRed, kBlack, kBlack},
        {"s", 0, nullptr, '_', 0, 0x40, kBlack, kBlack, kBlack},
        {"Bs", 0, nullptr, '_', 0, 0x42, kBlue, kBlack, kBlack},
        {"bt", 0, nullptr, '_', 'o', 0x20, kBlue, kBlack, kBlue},
        {"f", 0, nullptr, ' ', 0, 0x05, kBlack, kBlack, kBlack},
        {"rf", 0, nullptr, ' ', 0, 0x04, kRed, kRed, kBlack},
        // A colour alone colours the line, the marker edge of a record with
        // a marker and the fill of a filled record.
        {"m", 0, &markerFill, '_', 'o', 0x04, makeColor(255, 0, 255), makeColor(255, 0, 255),
         makeColor(255, 0, 255)},
        {"b:,kx", 1, nullptr, ' ', 'x', 0x00, kBlack, kBlack, kBlack},
    };
    for (const Case& c : cases) {
        DrawStyle out{};
        // The index wraps around the number of styles: rb with index 3 gives 3 mod 2 = 1, the blue
        // style. Stopping at the first failed row avoids comparing a record that was not filled.
        ASSERT_EQ(orv::getStyleForIndex(c.text, int64_t(std::strlen(c.text)), c.index, c.base, &out),
                  0)
            << c.text;
        EXPECT_EQ(out.lineStyle, c.lineStyle) << c.text;
        EXPECT_EQ(out.marker, c.marker) << c.text;
        EXPECT_EQ(out.styleFlags, c.flags) << c.text;
        EXPECT_EQ(out.lineColor, c.line) << c.text;
        EXPECT_EQ(out.fillColor, c.fill) << c.text;
        EXPECT_EQ(out.markerEdgeColor, c.edge) << c.text;
    }
}

TEST(StyleStrings, IndexWrapsAndEmptyTextGivesTheDefault) {
    DrawStyle base = orv::builtinDrawStyle();
    // A style string has no code for width, so the base is where it comes from. The field counts
    // millionths: 3000000 stands for a width of 3.
    base.lineWidth = 3000000;
    DrawStyle out{};
    ASSERT_EQ(orv::getStyleForIndex("r,b,g", 5, 4, &base, &out), 0);
    EXPECT_EQ(out.lineColor, kBlue);
    EXPECT_EQ(out.lineWidth, 3000000);
    // Negative indexes wrap as well, so -1 picks the last of the three styles. A plain C++
    // remainder would give -1 here and miss the list.
    ASSERT_EQ(orv::getStyleForIndex("r,b,g", 5, -1, &base, &out), 0);
    EXPECT_EQ(out.lineColor, kGreen);
    // Empty text has no styles to wrap around, so the index must not be divided by the count. The
    // base comes back byte for byte instead.
    ASSERT_EQ(orv::getStyleForIndex("", 0, 7, &base, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &base, sizeof out), 0);
    EXPECT_EQ(orv::getStyleForIndex(",r", 2, 0, &base, &out), zem::kErrUnknownOpt);
}

// ---------------------------------------------------------------------------
// Readers on the value stack

class Styles : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // push evaluates its text through str2obj, so the compiler and that builtin table are put
        // in place before a test body runs.
        zem::installCompiler(ctx);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::str2objBuiltinTable(), 0), 0);
        // Recorded last, so that anything left on the stack by the set-up does not count as a
        // value of the test.
        base_ = ctx->descriptorTop;
    }
    // A stack entry takes three descriptor words, hence the division: a top 6 words above the base
    // means 2 values.
    int64_t values() const { return (ctx->descriptorTop - base_) / 3; }
    // Pushes the value of a ZEM expression.
    void push(const std::string& expression) {
        ASSERT_EQ(zem::pushCString(ctx, int64_t(expression.size()), expression.data()), 0);
        // The call takes the text as its one argument and leaves one result in its place, so the
        // stack grows by exactly one value. A failure inside this helper ends the helper, not the
        // calling test.
        ASSERT_EQ(zem::str2objBuiltin(ctx, 1, 1, 0), 0) << expression;
    }
    void text(const char* s) { ASSERT_EQ(zem::pushCString(ctx, -1, s), 0); }
    // Pushes the name half of a Name=value argument. The marker takes a stack place of its own and
    // is counted in nargin, so a named argument counts as two, like a quoted name and its value.
    void marker(const char* name) {
        int64_t id = 0;
        ASSERT_EQ(zem::internName(ctx, name, -1, 32, &id), 0);
        ASSERT_EQ(zem::pushNamedArgMarker(ctx, id), 0);
    }
    // Copies the text at a depth into a narrow string by cutting each 16-bit unit to a char. That
    // is enough for the ASCII texts compared here, but other characters would be mangled.
    std::string charsAt(int64_t depth) {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getWideString(ctx, depth, &chars, &n), 0);
        return std::string(chars, chars + n);
    }
    std::vector<std::string> fieldNames(int64_t depth) {
        std::vector<std::string> names;
        EXPECT_TRUE(zem::isStruct(ctx, depth));
        // Field numbers start at 1, and the first number that fails ends the list. The names
        // therefore come out in stored order, which the tests compare, and a structure without
        // fields gives an empty list.
        for (int64_t n = 1;; ++n) {
            int64_t id = 0;
            if (zem::getFieldNameId(ctx, depth, n, &id) != 0) break;
            const char* t = nullptr;
            int64_t length = 0;
            EXPECT_EQ(zem::getNameText(ctx, id, &t, &length), 0);
            names.emplace_back(t, size_t(length));
        }
        return names;
    }
    // Pushes a copy of a field of the structure at depth.
    void field(int64_t depth, const char* name) {
        // A name that the engine has not yet seen gives id 0, which is reported here before it
        // could be used as a field id. On success the copy lies on top, so the structure is one
        // deeper until the copy is popped.
        const int64_t id = zem::findName(ctx, name, -1);
        ASSERT_NE(id, 0) << name;
        ASSERT_EQ(zem::getStructField(ctx, depth, id), 0) << name;
    }
    // The bytes of a uint8 value at depth.
    std::vector<int> bytesAt(int64_t depth) {
        int64_t count = 0, width = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        EXPECT_EQ(zem::getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &isUnsigned,
                                       &data),
                  0);
        // The element width and sign are checked because the data pointer is untyped: reading
        // wider integers as bytes would give count wrong values instead of an error.
        EXPECT_EQ(width, 1);
        EXPECT_EQ(isUnsigned, 1);
        const uint8_t* b = static_cast<const uint8_t*>(data);
        return std::vector<int>(b, b + count);
    }
    // Reads the colour of an expression.
    int color(const std::string& expression, Color* out, uint8_t* given) {
        push(expression);
        return orv::readColorArgument(ctx, out, given);
    }
    // Message and identifier of the error just raised by code.
    std::string errorMessage(int code) {
        char buf[200];
        int64_t length = 0;
        // The error has to be committed before its text is fetched. errorIdentifier does no commit
        // of its own, so the test that needs both asks for the message first.
        zem::commitLastError(ctx);
        zem::getErrorMessageText(ctx, code, 0, buf, sizeof buf, &length);
        return std::string(buf, size_t(length));
    }
    std::string errorIdentifier(int code) {
        EXPECT_EQ(zem::pushErrorIdentifier(ctx, code), 0);
        std::string id = charsAt(0);
        // The identifier arrives as a stack value, so it is copied out and popped at once to keep
        // the count of the caller unchanged.
        zem::popValue(ctx);
        return id;
    }
    int64_t base_ = 0;
};

using Names = std::vector<std::string>;

TEST_F(Styles, ColourArguments) {
    struct Case {
        const char* expression;
        int rc;
        bool given;
        Color color;
    };
    // Floating values go through the wrapping unit conversion, bytes are taken as they are, and
    // uint16 keeps the high byte: 256, 512 and 65535 become 1, 2 and 255. One element sets red,
    // green and blue alike, three set them singly, and a fourth is alpha. Empty values succeed but
    // count as not given; logical, complex and other integer types are refused.
    const Case cases[] = {
        {"'red'", 0, true, kRed},
        {"'Blue'", 0, true, kBlue},
        {"'#f008'", 0, true, makeColor(255, 0, 0, 0x88)},
        {"''", 0, false, 0},
        {"[]", 0, false, 0},
        {"zeros(1, 0)", 0, false, 0},
        {"[1 0 0]", 0, true, kRed},
        {"[0.5]", 0, true, makeColor(127, 127, 127)},
        {"[0; 0; 1; 0.5]", 0, true, makeColor(0, 0, 255, 127)},
        {"[-0.5 2 1.5]", 0, true, makeColor(129, 255, 127)},
        {"[NaN Inf -Inf]", 0, true, makeColor(0, 0, 0)},
        {"single([0 1 0.5])", 0, true, makeColor(0, 255, 127)},
        {"uint8([10 20 30])", 0, true, makeColor(10, 20, 30)},
        {"uint8([10 20 30 40])", 0, true, makeColor(10, 20, 30, 40)},
        {"uint8(200)", 0, true, makeColor(200, 200, 200)},
        {"uint16([256 512 65535])", 0, true, makeColor(1, 2, 255)},
        {"uint8([])", 0, false, 0},
        {"[1 2]", zem::kErrBadSize, false, 0},
        {"[1 2 3 4 5]", zem::kErrBadSize, false, 0},
        {"uint8([1 2])", zem::kErrBadSize, false, 0},
        {"single([1 2])", zem::kErrBadSize, false, 0},
        {"int8([1 2 3])", zem::kErrWrongType, false, 0},
        {"uint32([1 2 3])", zem::kErrWrongType, false, 0},
        {"[true false true]", zem::kErrWrongType, false, 0},
        {"[1 0 1i]", zem::kErrWrongType, false, 0},
        {"{1, 2, 3}", zem::kErrWrongType, false, 0},
        {"struct('r', 1)", zem::kErrWrongType, false, 0},
    };
    for (const Case& c : cases) {
        // For an empty value the colour must stay untouched, which lets callers preset a default;
        // the start value proves it. The flag starts at 2, so a call that fails to clear it is
        // caught on the empty rows.
        Color got = 0x12345678;
        uint8_t given = 2;
        EXPECT_EQ(color(c.expression, &got, &given), c.rc) << c.expression;
        EXPECT_EQ(values(), 0) << c.expression;  // read and dropped
        // After an error neither output has a defined meaning here, so only the return code and
        // the emptied stack are checked.
        if (c.rc != 0) continue;
        EXPECT_EQ(given != 0, c.given) << c.expression;
        EXPECT_EQ(got, c.given ? c.color : 0x12345678u) << c.expression;
    }
}

TEST_F(Styles, UnknownColourNameIsItsOwnError) {
    for (const char* expression : {"'bluish'", "'#12'", "'#12345g'", "'r'", "'red '"}) {
        Color got = 0;
        // The code itself is not compared with a constant: the error is recognised by its message
        // and identifier. The argument must be consumed on this path too, and the null pointer
        // shows that the flag output is optional.
        const int rc = color(expression, &got, nullptr);
        EXPECT_NE(rc, 0) << expression;
        EXPECT_EQ(values(), 0) << expression;
        EXPECT_EQ(errorMessage(rc), "Unknown color name") << expression;
        EXPECT_EQ(errorIdentifier(rc), "ov:colorname") << expression;
    }
}

TEST_F(Styles, PropertyArguments) {
    struct Case {
        const char* expression;
        bool expected;
    };
    // Text counts as a property argument whatever it says, since its meaning is checked later. A
    // structure needs fields, all with names from the property table in exact case; one foreign
    // field such as Foo spoils it. Cells depend on their contents, also when nested, and an empty
    // cell does not count.
    const Case cases[] = {
        {"'r'", true},
        {"'anything'", true},
        {"''", true},
        {"struct('Color', 'r', 'LineWidth', 2)", true},
        {"[struct('Color', 'r'), struct('Color', 'b')]", true},
        {"struct('Color', 'r', 'Foo', 1)", false},
        {"struct('color', 'r')", false},
        {"struct()", false},
        {"{struct('Marker', 'o')}", true},
        {"{struct('Foo', 1)}", false},
        {"{{'r'}}", true},
        {"{}", false},
        {"{1, 'r'}", false},
        {"[1 2]", false},
        {"uint8(1)", false},
    };
    for (const Case& c : cases) {
        push(c.expression);
        EXPECT_EQ(orv::isPropertyArgument(ctx, 0), c.expected) << c.expression;
        // Asking must not consume the value: a caller can test an argument and then still read it.
        ASSERT_EQ(values(), 1) << c.expression;
        zem::popValue(ctx);
    }
}

TEST_F(Styles, PlotsetGivesEveryPropertyInTableOrder) {
    // The expected order is also the alphabetical one. Properties that were not set are present
    // too, with their defaults, so the set of fields does not depend on the arguments.
    const Names all{"ArrowEnd", "ArrowStart", "Color",    "Fill",    "FillColor",
                    "LineStyle", "LineWidth", "Marker",   "MarkerEdgeColor",
                    "MarkerFaceColor", "Size", "Stairs", "Stems"};
    ASSERT_EQ(orv::plotsetBuiltin(ctx, 0, 1, 0), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(fieldNames(0), all);
    field(0, "LineStyle");
    EXPECT_EQ(charsAt(0), "-");
    zem::popValue(ctx);
    field(0, "Marker");
    EXPECT_EQ(charsAt(0), "");
    zem::popValue(ctx);
    field(0, "Stems");
    EXPECT_TRUE(zem::isLogical(ctx, 0));
    // Two values go: the copied Stems field and the structure below it. The next part then starts
    // with an empty stack, so its six arguments are the whole stack.
    zem::dropValues(ctx, 0, 2);

    // Pairs, also a LineStyle, keep the order; a named argument works too.
    text("LineWidth");
    push("2");
    text("LineStyle");
    text(":");
    marker("Color");
    text("r");
    // Six arguments make three properties: two quoted names with values, and one marker with its
    // value.
    ASSERT_EQ(orv::plotsetBuiltin(ctx, 6, 1, 0), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(fieldNames(0), all);
    field(0, "LineWidth");
    EXPECT_EQ(doubles(0), (std::vector<double>{2}));
    zem::popValue(ctx);
    field(0, "LineStyle");
    EXPECT_EQ(charsAt(0), ":");
    zem::popValue(ctx);
    field(0, "Color");
    EXPECT_EQ(charsAt(0), "r");
    zem::popValue(ctx);

    // A structure given first is updated.
    text("Fill");
    push("true");
    // The structure left by the previous call is still on the stack and becomes the first of the
    // three arguments. Its LineStyle must survive while Fill is changed.
    ASSERT_EQ(orv::plotsetBuiltin(ctx, 3, 1, 0), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(fieldNames(0), all);
    field(0, "LineStyle");
    EXPECT_EQ(charsAt(0), ":");
    zem::dropValues(ctx, 0, 2);

    // Without an output nothing is left.
    ASSERT_EQ(orv::plotsetBuiltin(ctx, 0, 0, 0), 0);
    EXPECT_EQ(values(), 0);

    // Names must match exactly: an unknown word, a wrong case and a mere beginning of a property
    // name all fail in the same way.
    for (const char* name : {"Foo", "linewidth", "Line"}) {
        text(name);
        push("1");
        EXPECT_EQ(orv::plotsetBuiltin(ctx, 2, 1, 0), zem::kErrUnknownOpt) << name;
        // The number of arguments left behind after a failure is not fixed, so whatever remains is
        // dropped before the next name.
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Styles, SplitGathersTrailingPropertiesIntoOneStructure) {
    // x, 'Color', 'r', LineWidth=2
    push("[1 2 3]");
    text("Color");
    text("r");
    marker("LineWidth");
    push("2");
    // The count goes in as 5 and comes back as 2, because the two pairs behind x are folded into
    // one structure. In contrast to plotset, the result holds just the properties that were given.
    int64_t nargin = 5;
    ASSERT_EQ(orv::splitStyleArguments(ctx, &nargin), 0);
    EXPECT_EQ(nargin, 2);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(fieldNames(0), (Names{"Color", "LineWidth"}));
    EXPECT_EQ(doubles(1), (std::vector<double>{1, 2, 3}));
    zem::dropValues(ctx, 0, 2);

    // x, a property structure, 'LineWidth', 3: the pair is applied last.
    push("[1 2]");
    push("struct('LineWidth', 1, 'Marker', 'o')");
    text("LineWidth");
    push("3");
    nargin = 4;
    ASSERT_EQ(orv::splitStyleArguments(ctx, &nargin), 0);
    EXPECT_EQ(nargin, 2);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(fieldNames(0), (Names{"LineWidth", "Marker"}));
    field(0, "LineWidth");
    EXPECT_EQ(doubles(0), (std::vector<double>{3}));
    // Three values are dropped here: the LineWidth copy, the merged structure and x. Width 3 shows
    // that the later pair replaced the 1 from the structure.
    zem::dropValues(ctx, 0, 3);

    // A structure array of several elements stays as it is.
    push("[1 2]");
    push("[struct('Color', 'r'), struct('Color', 'g'), struct('Color', 'b')]");
    nargin = 2;
    ASSERT_EQ(orv::splitStyleArguments(ctx, &nargin), 0);
    EXPECT_EQ(nargin, 2);
    int64_t count = 0;
    ASSERT_EQ(zem::getDims(ctx, 0, nullptr, nullptr, &count), 0);
    EXPECT_EQ(count, 3);
    zem::dropValues(ctx, 0, 2);

    // A style string is no pair: an empty structure joins it.
    push("[1 2]");
    text("r");
    nargin = 2;
    ASSERT_EQ(orv::splitStyleArguments(ctx, &nargin), 0);
    // The count can also grow. With neither pair nor structure at the end, an empty structure is
    // pushed on top, and the style string moves from depth 0 to depth 1.
    EXPECT_EQ(nargin, 3);
    EXPECT_EQ(fieldNames(0), Names{});
    EXPECT_EQ(charsAt(1), "r");
    zem::dropValues(ctx, 0, 3);
}

TEST_F(Styles, ReadDrawStylesFromAStyleString) {
    DrawStyle base = orv::builtinDrawStyle();
    base.lineWidth = 2000000;
    push("'rb'");
    push("7");  // a later argument above it
    DrawStyle* records = nullptr;
    int64_t count = 0;
    // Depth 1 addresses the style text below another argument. Both values must keep their places,
    // so that the depths a caller has worked out stay valid.
    ASSERT_EQ(orv::readDrawStyles(ctx, 1, &base, &records, &count), 0);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(doubles(0), (std::vector<double>{7}));  // still on top
    Word kind = -1;
    void* payload = nullptr;
    int64_t bytes = 0;
    ASSERT_EQ(zem::getTypedValueData(ctx, 1, &kind, &bytes, &payload), 0);
    // The records live in the value that now stands in place of the text, not in separate memory.
    // The pointer may therefore be used just as long as that value stays on the stack, and nothing
    // has to be freed. The size is a lower bound, since the block may be larger than two records.
    EXPECT_EQ(payload, static_cast<void*>(records));
    EXPECT_GE(bytes, int64_t(2 * sizeof(DrawStyle)));
    EXPECT_EQ(records[0].lineColor, kRed);
    EXPECT_EQ(records[1].lineColor, kBlue);
    EXPECT_EQ(records[1].lineWidth, 2000000);
    zem::dropValues(ctx, 0, 2);

    push("''");
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 1);
    const DrawStyle builtin = orv::builtinDrawStyle();
    // A null base means the built-in record, and empty text still yields one record rather than
    // none, so a caller can count on having something to draw with.
    EXPECT_EQ(std::memcmp(records, &builtin, sizeof builtin), 0);
    zem::popValue(ctx);

    for (const char* bad : {"',r'", "'h(12345)'", "'r2'", "'r\x1b'"}) {
        push(bad);
        EXPECT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), zem::kErrUnknownOpt)
            << bad;
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Styles, ReadDrawStylesFromStructures) {
    DrawStyle* records = nullptr;
    int64_t count = 0;
    // A plotset structure array of three elements styles three lines.
    push("[struct('Color', 'red', 'LineWidth', 1), struct('Color', [0 0 1], 'LineWidth', []), "
         "struct('Color', 'Green', 'LineWidth', 2.5)]");
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(records[0].lineColor, kRed);
    EXPECT_EQ(records[1].lineColor, kBlue);
    EXPECT_EQ(records[2].lineColor, makeColor(0, 128, 0));
    // Widths are given in units and stored in millionths: 2.5 becomes 2500000. The empty LineWidth
    // of the second element means not given, so the 0 of the built-in base remains.
    EXPECT_EQ(records[0].lineWidth, 1000000);
    EXPECT_EQ(records[1].lineWidth, 0);
    EXPECT_EQ(records[2].lineWidth, 2500000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].styleFlags & orv::kStyleDefaultColor, 0);
        // With no MarkerEdgeColor the edge follows Color. The face does not: it stays white, and
        // kStyleNoFaceColor records that nobody chose it.
        EXPECT_EQ(records[i].markerEdgeColor, records[i].lineColor);
        EXPECT_EQ(records[i].markerFaceColor, kWhite);
        EXPECT_NE(records[i].styleFlags & orv::kStyleNoFaceColor, 0);
    }
    zem::popValue(ctx);

    // A cell of structures; the fields of a plotset structure.
    push("{struct('Marker', '<>', 'Size', 4), struct('Stems', true, 'Color', [])}");
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 2);
    // The text <> is stored as the code d. As in style strings, a marker without a line style
    // removes the line, while Stems keeps the line and supplies marker o by itself. An empty Color
    // leaves the default-colour flag set.
    EXPECT_EQ(records[0].marker, 'd');
    EXPECT_EQ(records[0].lineStyle, ' ');
    EXPECT_EQ(records[0].markerSize, 4000000);
    EXPECT_EQ(records[0].styleFlags, orv::kStyleDefaultColor | orv::kStyleNoFaceColor);
    EXPECT_EQ(records[1].marker, 'o');
    EXPECT_EQ(records[1].lineStyle, '_');
    EXPECT_EQ(records[1].styleFlags,
              orv::kStyleDefaultColor | orv::kStyleStems | orv::kStyleNoFaceColor);
    zem::popValue(ctx);

    // Fill without a colour draws its outline in the fill colour; a line
    // width turns an absent line into the default line.
    push("struct('Marker', 'x', 'LineWidth', 0.5, 'Fill', 1, 'FillColor', 'navy', "
         "'MarkerFaceColor', 'yellow', 'ArrowEnd', true, 'ArrowStart', 0)");
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].marker, 'x');
    EXPECT_EQ(records[0].lineStyle, '_');
    EXPECT_EQ(records[0].lineWidth, 500000);
    EXPECT_EQ(records[0].fillColor, makeColor(0, 0, 128));
    EXPECT_EQ(records[0].lineColor, makeColor(0, 0, 128));
    EXPECT_EQ(records[0].markerEdgeColor, makeColor(0, 0, 128));
    EXPECT_EQ(records[0].markerFaceColor, makeColor(255, 255, 0));
    // Equality on the whole flag field also proves what is absent: the chosen fill colour cleared
    // the default-colour flag, the given face colour left out kStyleNoFaceColor, and ArrowStart 0
    // set nothing.
    EXPECT_EQ(records[0].styleFlags, orv::kStyleFill | orv::kStyleArrowEnd);
    zem::popValue(ctx);

    // An empty LineStyle text is no line; [] leaves the line as it was.
    push("{struct('LineStyle', ''), struct('LineStyle', [], 'Marker', ' ')}");
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(records[0].lineStyle, ' ');
    // The built-in base has a solid line, yet this record ends with neither line nor marker: a
    // blank Marker is stored as 0, and no usable LineStyle is there to keep the line.
    EXPECT_EQ(records[1].lineStyle, ' ');
    EXPECT_EQ(records[1].marker, 0);
    zem::popValue(ctx);

    // The default structure of plotset: a solid line, default colour.
    ASSERT_EQ(orv::plotsetBuiltin(ctx, 0, 1, 0), 0);
    // The plotset structure contains every property, most of them unset, so the reader must take
    // empty fields as not given. If the empty Marker counted as a marker, the solid line would be
    // lost here.
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(records[0].lineStyle, '_');
    EXPECT_EQ(records[0].marker, 0);
    EXPECT_EQ(records[0].styleFlags, orv::kStyleDefaultColor | orv::kStyleNoFaceColor);
    zem::popValue(ctx);
}

// LineStyle texts mean what the property table says: its default "-" is
// the solid line (stored '_'), "--" dashed ('-'), ":" dotted, "-." (or "!")
// dash-dot; "_" is solid too and "n" the grids' thin line. Every code reads
// back as a text that gives the same code again.
TEST_F(Styles, LineStyleTextsAndTheirReadBack) {
    // Text and stored code are easy to confuse: the text - is stored as _, while the stored code -
    // means dashed. The two-character texts belong to the LineStyle property; a style string reads
    // -- as two separate styles.
    struct Case {
        const char* text;
        char code;
    } cases[] = {{"-", '_'}, {"_", '_'}, {"--", '-'}, {":", ':'}, {"-.", '!'},
                 {"!", '!'},  {"n", 'n'}, {"", ' '},   {" ", ' '}};
    for (const Case& c : cases) {
        push(std::string("struct('LineStyle', '") + c.text + "')");
        DrawStyle* records = nullptr;
        int64_t count = 0;
        ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0) << c.text;
        ASSERT_EQ(count, 1);
        EXPECT_EQ(records[0].lineStyle, c.code) << c.text;
        zem::dropValues(ctx, 0, values());
    }
    // plotset's structures: unset LineStyle (the default) and the arrows
    // draw solid lines; a given one its own.
    struct Built {
        std::vector<const char*> arguments;
        char code;
    } built[] = {{{"'Color'", "'red'"}, '_'},       {{"'ArrowEnd'", "true"}, '_'},
                 {{"'Stems'", "true"}, '_'},         {{"'LineWidth'", "2"}, '_'},
                 {{"'LineStyle'", "'--'"}, '-'},     {{"'LineStyle'", "'-.'", "'Color'", "'red'"}, '!'},
                 {{"'LineStyle'", "':'"}, ':'}};
    for (const Built& b : built) {
        for (const char* a : b.arguments) push(a);
        ASSERT_EQ(orv::plotsetBuiltin(ctx, int64_t(b.arguments.size()), 1, 0), 0) << b.arguments[1];
        DrawStyle* records = nullptr;
        int64_t count = 0;
        ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0) << b.arguments[1];
        EXPECT_EQ(records[0].lineStyle, b.code) << b.arguments[1];
        zem::dropValues(ctx, 0, values());
    }
    struct Back {
        char code;
        const char* text;
    } backs[] = {{'_', "-"}, {'-', "--"}, {':', ":"}, {'!', "-."}, {'n', "n"}, {' ', " "}, {0, " "}};
    for (const Back& b : backs) {
        DrawStyle s = orv::builtinDrawStyle();
        s.lineStyle = b.code;
        // The codes ' ' and 0 both mean no line. They are given a marker, since the built-in
        // record has none and would otherwise describe a style that shows nothing.
        s.marker = b.code == ' ' || b.code == 0 ? 'o' : 0;
        ASSERT_EQ(orv::pushDrawStyleOptions(ctx, &s), 0);
        field(0, "LineStyle");
        EXPECT_EQ(charsAt(0), b.text) << int(b.code);
        // The copied text must go first, because the next call reads its structure at depth 0.
        zem::popValue(ctx);
        DrawStyle* records = nullptr;
        int64_t count = 0;
        ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0) << b.text;
        // Codes 0 and ' ' share one text, so 0 comes back as ' '. The other codes survive the
        // round trip unchanged.
        EXPECT_EQ(records[0].lineStyle, b.code == 0 ? ' ' : b.code) << b.text;
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Styles, ReadDrawStylesErrors) {
    struct Case {
        const char* expression;
        int rc;
    };
    // The kind of error depends on the property: two widths give kErrUnknownOpt, two Fill values
    // kErrWrongType and two colour elements kErrBadSize. Marker d is refused because d is the
    // stored code, not a text. In a cell, one element that is no structure fails the whole call.
    const Case cases[] = {
        {"struct('LineStyle', 'q')", zem::kErrUnknownOpt},
        {"struct('LineStyle', '---')", zem::kErrUnknownOpt},
        {"struct('LineStyle', '-_')", zem::kErrUnknownOpt},
        {"struct('LineStyle', '.-')", zem::kErrUnknownOpt},
        {"struct('LineStyle', 'N')", zem::kErrUnknownOpt},
        {"struct('Marker', 'd')", zem::kErrUnknownOpt},
        {"struct('LineStyle', 3)", zem::kErrWrongType},
        {"struct('LineWidth', [1 2])", zem::kErrUnknownOpt},
        {"struct('LineWidth', 'a')", zem::kErrWrongType},
        {"struct('Size', {})", zem::kErrWrongType},
        {"struct('Fill', [1 1])", zem::kErrWrongType},
        {"struct('Color', [1 2])", zem::kErrBadSize},
        {"struct('Color', int8([1 2 3]))", zem::kErrWrongType},
        {"{struct('Color', 'red'), 3}", zem::kErrWrongType},
        {"[1 2 3]", zem::kErrWrongType},
    };
    for (const Case& c : cases) {
        push(c.expression);
        DrawStyle* records = nullptr;
        int64_t count = 0;
        EXPECT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), c.rc) << c.expression;
        zem::dropValues(ctx, 0, values());
    }
    push("struct('Color', 'bluish')");
    DrawStyle* records = nullptr;
    int64_t count = 0;
    const int rc = orv::readDrawStyles(ctx, 0, nullptr, &records, &count);
    // The colour error passes through readDrawStyles with its own message instead of turning into
    // a general option error.
    EXPECT_EQ(errorMessage(rc), "Unknown color name");
    zem::dropValues(ctx, 0, values());
}

TEST_F(Styles, DrawStyleOptionsReadBack) {
    DrawStyle s = orv::builtinDrawStyle();
    // Assigning the flags instead of adding to them also clears the default-colour flag. Were it
    // still set, the style would have no chosen colour to report in a Color field.
    s.styleFlags = orv::kStyleArrowEnd;
    s.lineStyle = ':';
    s.lineColor = makeColor(128, 128, 128);
    s.lineWidth = 1500000;
    s.markerSize = 3000000;
    ASSERT_EQ(orv::pushDrawStyleOptions(ctx, &s), 0);
    // Fields appear for what the record actually holds: without a marker there are no marker
    // fields, and without the fill flag no Fill or FillColor.
    EXPECT_EQ(fieldNames(0), (Names{"ArrowEnd", "Color", "LineStyle", "LineWidth", "Size"}));
    field(0, "Color");
    EXPECT_EQ(charsAt(0), "gray");
    zem::dropValues(ctx, 0, 2);

    // Translucent colours are rows; a filled area without a line has no
    // LineStyle; a marker brings its colours unless the colour is default.
    s = orv::builtinDrawStyle();
    s.styleFlags = orv::kStyleFill | orv::kStyleStairs | orv::kStyleStems;
    s.lineStyle = ' ';
    s.marker = 'd';
    s.lineColor = makeColor(128, 128, 128, 128);
    s.fillColor = makeColor(1, 2, 3);
    s.markerEdgeColor = makeColor(0, 255, 255);
    s.markerFaceColor = kWhite;
    ASSERT_EQ(orv::pushDrawStyleOptions(ctx, &s), 0);
    EXPECT_EQ(fieldNames(0), (Names{"Color", "Fill", "FillColor", "Marker", "MarkerEdgeColor",
                                    "MarkerFaceColor", "Stairs", "Stems"}));
    field(0, "Color");
    // The same gray was written as a name above, but alpha 128 has no name, so all four bytes are
    // kept. The opaque colour 1, 2, 3 has no name either and needs just three.
    EXPECT_EQ(bytesAt(0), (std::vector<int>{128, 128, 128, 128}));
    zem::popValue(ctx);
    field(0, "FillColor");
    EXPECT_EQ(bytesAt(0), (std::vector<int>{1, 2, 3}));
    zem::popValue(ctx);
    field(0, "MarkerEdgeColor");
    EXPECT_EQ(charsAt(0), "cyan");
    zem::popValue(ctx);

    // Read back: the same marker, colours and flags.
    DrawStyle* records = nullptr;
    int64_t count = 0;
    ASSERT_EQ(orv::readDrawStyles(ctx, 0, nullptr, &records, &count), 0);
    ASSERT_EQ(count, 1);
    // The reader refuses the text d, so the pushed Marker must hold a text that it maps back to
    // this code.
    EXPECT_EQ(records[0].marker, 'd');
    EXPECT_EQ(records[0].lineColor, s.lineColor);
    EXPECT_EQ(records[0].fillColor, s.fillColor);
    EXPECT_EQ(records[0].markerEdgeColor, s.markerEdgeColor);
    EXPECT_EQ(records[0].markerFaceColor, s.markerFaceColor);
    // kStyleFilledMarker is masked out, so its state after reading a given face colour is left
    // open. Any other extra flag, such as kStyleNoFaceColor or the default-colour flag, would fail
    // the comparison.
    EXPECT_EQ(records[0].styleFlags & ~orv::kStyleFilledMarker,
              orv::kStyleFill | orv::kStyleStairs | orv::kStyleStems);
    zem::popValue(ctx);
}

TEST_F(Styles, FontOptions) {
    orv::FontStyle f{};
    push("struct('Font', 'Helvetica Neue Condensed Black Italic', 'Size', 12, 'Bold', 1, "
         "'Underline', true, 'Color', [0 0 1])");
    ASSERT_EQ(orv::readFontOptions(ctx, &f), 0);
    EXPECT_EQ(values(), 1);  // left in place
    zem::popValue(ctx);
    // The cut falls right behind a blank, so the kept name ends in a space. A longer name is
    // shortened without an error, and the result is still terminated.
    EXPECT_STREQ(f.fontName, "Helvetica Neue Condensed Black ");  // 31 bytes kept
    // Font sizes are stored as given, as a double, unlike the line widths and marker sizes, which
    // count millionths.
    EXPECT_EQ(f.fontSize, 12.0);
    EXPECT_EQ(f.fontColor, kBlue);
    EXPECT_EQ(f.fontFlags, orv::kFontBold | orv::kFontUnderline);

    ASSERT_EQ(orv::pushFontOptions(ctx, &f), 0);
    EXPECT_EQ(fieldNames(0), (Names{"Font", "Size", "Bold", "Italic", "Underline", "Color"}));
    orv::FontStyle again{};
    ASSERT_EQ(orv::readFontOptions(ctx, &again), 0);
    // A comparison of whole records includes the bytes behind the end of the font name, so the
    // reader must leave no stray bytes there. Both records start zeroed for the same reason.
    EXPECT_EQ(std::memcmp(&again, &f, sizeof f), 0);
    zem::popValue(ctx);

    // No colour given: flag 0x40 and no Color field; Outline only when set.
    push("struct('Outline', 1)");
    // The record still holds the name, size and blue colour from above. The reader must reset it
    // rather than merge into it, which the exact flags and the black colour below confirm.
    ASSERT_EQ(orv::readFontOptions(ctx, &f), 0);
    zem::popValue(ctx);
    EXPECT_EQ(f.fontFlags, orv::kFontOutline | orv::kFontNoColor);
    EXPECT_EQ(f.fontColor, kBlack);
    ASSERT_EQ(orv::pushFontOptions(ctx, &f), 0);
    EXPECT_EQ(fieldNames(0), (Names{"Font", "Size", "Bold", "Italic", "Underline", "Outline"}));
    field(0, "Size");
    // A size of 0 means unset and is pushed as an empty value, which shows as a zero in the second
    // descriptor word.
    EXPECT_EQ(zem::descriptorAt(ctx, 0)[1], 0);  // []
    zem::dropValues(ctx, 0, 2);

    push("[]");
    ASSERT_EQ(orv::readFontOptions(ctx, &f), 0);
    // An empty argument is accepted and gives the same unset state as a structure without known
    // choices, while a plain number is a type error.
    EXPECT_EQ(f.fontFlags, orv::kFontNoColor);
    zem::popValue(ctx);
    push("struct('Color', 'bluish')");
    EXPECT_NE(orv::readFontOptions(ctx, &f), 0);
    zem::dropValues(ctx, 0, values());
    push("3");
    EXPECT_EQ(orv::readFontOptions(ctx, &f), zem::kErrWrongType);
    zem::popValue(ctx);
}

TEST_F(Styles, MarginOptions) {
    orv::MarginStyle m{};
    push("struct('Top', 2, 'FixedControlVPos', true)");
    ASSERT_EQ(orv::readMarginOptions(ctx, &m), 0);
    zem::popValue(ctx);
    // Absent fields take the defaults of the reader, 4 and 1 here, although m was zeroed before
    // the call; what the record held does not show through.
    EXPECT_EQ(m.Left, 4.0);
    EXPECT_EQ(m.Right, 1.0);
    EXPECT_EQ(m.Top, 2.0);
    EXPECT_EQ(m.Bottom, 1.5);
    EXPECT_EQ(m.CenteredLabelWidth, 0.0);
    EXPECT_EQ(m.FixedControlVPos, 1);
    // A value other than the default makes sure that this field really travels through the
    // structure and back, since a lost 0 would go unnoticed.
    m.CenteredLabelHeight = 0.25;
    ASSERT_EQ(orv::pushMarginOptions(ctx, &m), 0);
    EXPECT_EQ(fieldNames(0), (Names{"Left", "Right", "Top", "Bottom", "CenteredLabelWidth",
                                    "CenteredLabelHeight", "FixedControlVPos"}));
    field(0, "FixedControlVPos");
    EXPECT_TRUE(zem::isLogical(ctx, 0));
    zem::popValue(ctx);
    orv::MarginStyle again{};
    ASSERT_EQ(orv::readMarginOptions(ctx, &again), 0);
    // The push writes all seven fields, so the second reading uses no defaults and has to
    // reproduce the record byte for byte.
    EXPECT_EQ(std::memcmp(&again, &m, sizeof m), 0);
    zem::popValue(ctx);
}

TEST_F(Styles, FigureTableHoldsPlotsetAfterItsSection) {
    const zem::BuiltinRecord* t = orv::figureBuiltinTable();
    // The entry whose name starts with an exclamation mark is a section heading, so the first
    // callable builtin is at index 1. The limits match the calls above: no argument is needed, and
    // at most one output is given. An empty name follows the last entry.
    EXPECT_STREQ(t[0].name, "!Orvaline");
    EXPECT_STREQ(t[1].name, "plotset");
    EXPECT_EQ(t[1].minNargin, 0);
    EXPECT_EQ(t[1].maxNargin, 65);
    EXPECT_EQ(t[1].maxNargout, 1);
    EXPECT_EQ(t[2].name[0], '\0');
}

}  // namespace
