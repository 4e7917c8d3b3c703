// TeX math to MathML: the converter's edge cases with the default writer,
// the writer's templates, decoders, small work areas, and well-formedness of
// every successful output as read by xmllint.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "markup/tex/tex_convert.h"

namespace {

using namespace tex;

// Outcome of one conversion. A code from reading the output is raised by 1000 to tell it from a
// code of the conversion itself: 7 from the converter stays 7, while 7 from getMathMLOutputUtf8
// becomes 1007. The text is empty unless the code is 0.
struct Result {
    int32_t code;
    std::string text;
};

// Runs both stages, conversion and then output, in a fresh work area of `words` 32-bit words. The
// text is copied into the result before the function returns, because the work area that it was
// obtained from is destroyed there.
Result convert(const std::string& input, uint32_t flags = 7, int64_t words = 1 << 16) {
    std::vector<uint32_t> work(size_t(words), 0);
    const int32_t rc = convertTeXToMathML(input.data(), int64_t(input.size()), decodeUtf8Char,
                                          writeDefaultMathMLNode, nullptr, flags, work.data(),
                                          words);
    if (rc != 0) return {rc, ""};
    const char* text = nullptr;
    int64_t n = 0;
    const int32_t orc = getMathMLOutputUtf8(work.data(), &text, &n);
    if (orc != 0) return {orc + 1000, ""};
    return {0, std::string(text, size_t(n))};
}

// One row of a table test: the TeX input, the expected code, and the expected MathML. A null
// output means that just the code is compared, as in the rows that expect a failure.
struct Case {
    const char* input;
    int32_t code;
    const char* output;
};

// Outputs with flags 7 (dollars allowed, MathML orders).
const Case kCases[] = {
    {"x", 0, "<mi>x</mi>"},
    {"a+b=c", 0, "<mrow><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mo>=</mo><mi>c</mi></mrow>"},
    {"a+b-c", 0, "<mrow><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow><mo>-</mo><mi>c</mi></mrow>"},
    {"a=b=c", 0, "<mrow><mi>a</mi><mo>=</mo><mi>b</mi><mo>=</mo><mi>c</mi></mrow>"},
    {"a\\cdot b\\cdot c", 0,
     "<mrow><mi>a</mi><mo>\u22C5</mo><mi>b</mi><mo>\u22C5</mo><mi>c</mi></mrow>"},
    {"a<b\\leq c", 0,
     "<mrow><mrow><mi>a</mi><mo>&lt;</mo><mi>b</mi></mrow><mo>\u2264</mo><mi>c</mi></mrow>"},
    {"a<=b", 0, "<mrow><mi>a</mi><mo>&lt;=</mo><mi>b</mi></mrow>"},
    {"ab", 0, "<mrow><mi>a</mi><mo>&it;</mo><mi>b</mi></mrow>"},
    {"2x", 0, "<mrow><mn>2</mn><mo>&it;</mo><mi>x</mi></mrow>"},
    {"a+bc", 0,
     "<mrow><mi>a</mi><mo>+</mo><mrow><mi>b</mi><mo>&it;</mo><mi>c</mi></mrow></mrow>"},
    {"f(x)", 0,
     "<mrow><mi>f</mi><mo>&af;</mo><mrow><mo stretchy=\"false\">(</mo><mi>x</mi>"
     "<mo stretchy=\"false\">)</mo></mrow></mrow>"},
    {"2(x)", 0,
     "<mrow><mn>2</mn><mo>&it;</mo><mrow><mo stretchy=\"false\">(</mo><mi>x</mi>"
     "<mo stretchy=\"false\">)</mo></mrow></mrow>"},
    {"-a+b", 0, "<mrow><mo>-</mo><mrow><mi>a</mi><mo>+</mo><mi>b</mi></mrow></mrow>"},
    {"\\sin x + y", 0,
     "<mrow><mi>sin</mi><mo>&af;</mo><mrow><mi>x</mi><mo>+</mo><mi>y</mi></mrow></mrow>"},
    {"x_i^2", 0, "<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>"},
    {"x^2_i", 0, "<msubsup><mi>x</mi><mi>i</mi><mn>2</mn></msubsup>"},
    {"x^2^3", 19, nullptr},
    {"x_1_2", 20, nullptr},
    {"x^2'", 19, nullptr},
    {"f''", 0, "<msup><mi>f</mi><mo>&Prime;</mo></msup>"},
    {"x_i'", 0, "<msubsup><mi>x</mi><mi>i</mi><mo>&prime;</mo></msubsup>"},
    {"x^12", 0, "<mrow><msup><mi>x</mi><mn>1</mn></msup><mo>&it;</mo><mn>2</mn></mrow>"},
    {"\\frac12", 0, "<mfrac><mn>1</mn><mn>2</mn></mfrac>"},
    {"{a \\over b}", 0, "<mfrac><mi>a</mi><mi>b</mi></mfrac>"},
    {"{a \\over b \\over c}", 10, nullptr},
    {"{a \\atop b}", 0,
     "<mtable><mtr><mtd><mi>a</mi></mtd></mtr><mtr><mtd><mi>b</mi></mtd></mtr></mtable>"},
    {"\\root 3 \\of x", 0, "<mroot><mi>x</mi><mn>3</mn></mroot>"},
    {"\\root 3 x", 13, nullptr},
    {"x \\of y", 28, nullptr},
    {"\\sum_{i=1}^n i", 0,
     "<mrow><munderover><mrow><mo>&sum;</mo></mrow><mrow><mi>i</mi><mo>=</mo><mn>1</mn></mrow>"
     "<mi>n</mi></munderover><mo>&af;</mo><mi>i</mi></mrow>"},
    {"\\int_0^1 f", 0,
     "<mrow><msubsup><mrow><mo>&int;</mo></mrow><mn>0</mn><mn>1</mn></msubsup><mo>&af;</mo>"
     "<mi>f</mi></mrow>"},
    {"\\lim_{x\\to 0} f", 0,
     "<mrow><munder><mi>lim</mi><mrow><mi>x</mi><mo>\u2192</mo><mn>0</mn></mrow></munder>"
     "<mo>&af;</mo><mi>f</mi></mrow>"},
    {"\\sum a \\cdot b", 0,
     "<mrow><mrow><mo>&sum;</mo><mi>a</mi></mrow><mo>\u22C5</mo><mi>b</mi></mrow>"},
    {"\\left( x \\right)", 0, "<mrow><mo>(</mo><mi>x</mi><mo>)</mo></mrow>"},
    {"\\left\\{ x \\right.", 0, "<mrow><mo>{</mo><mi>x</mi><none/></mrow>"},
    {"\\left< x \\right>", 0, "<mrow><mo>&lang;</mo><mi>x</mi><mo>&rang;</mo></mrow>"},
    {"\\left{ x \\right)", 9, nullptr},
    {"\\left", 11, nullptr},
    {"x \\right)", 25, nullptr},
    {"\\left( x", 17, nullptr},
    {"\\not=", 0, "<mrow><none/><mo>\u2260</mo><none/></mrow>"},
    {"\\not+", 14, nullptr},
    {"\\ldots", 0, "<mrow><none/><mo>\u2026</mo><none/></mrow>"},
    {"a\\,b", 0, "<mrow><mi>a</mi><mspace width=\"0.17em\"/><mi>b</mi></mrow>"},
    {"\\quad x", 0, "<mrow><mspace width=\"1em\"/><mi>x</mi></mrow>"},
    {"\\color{red}x", 0, "<mi mathcolor=\"red\">x</mi>"},
    {"\\color{pink}x", 29, nullptr},
    {"\\color{red", 17, nullptr},
    {"\\color red", 11, nullptr},
    {"\\bf x \\rm y", 0,
     "<mrow><mi mathvariant=\"bold\">x</mi><mo>&it;</mo><mi mathvariant=\"normal\">y</mi></mrow>"},
    {"\\hbox{a b}", 0, "<mtext>a b</mtext>"},
    {"\\hbox{a", 17, nullptr},
    {"\\matrix{a&b\\cr c&d}", 0,
     "<mtable><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr><mtr><mtd><mi>c</mi></mtd>"
     "<mtd><mi>d</mi></mtd></mtr></mtable>"},
    {"\\begin{array}{lr} a & b \\end{array}", 0,
     "<mtable columnalign=\"left right\"><mtr><mtd><mi>a</mi></mtd><mtd><mi>b</mi></mtd></mtr>"
     "</mtable>"},
    {"\\begin{matrix} a \\end{matrix}", 6, nullptr},
    {"\\begin{array}{c} a", 17, nullptr},
    {"\\end{array}", 26, nullptr},
    {"", 16, nullptr},
    {"   ", 16, nullptr},
    {"$ $", 16, nullptr},
    {"$x$", 0, "<mi>x</mi>"},
    {"$$x$$ ", 0, "<mi>x</mi>"},
    {"x$y", 31, nullptr},
    {"a & b", 22, nullptr},
    {"a \\cr b", 23, nullptr},
    {"\\mathrm{x}", 5, nullptr},
    {"x\\", 3, nullptr},
    {"\\abcdefghijabcdefghijabcdefghijk", 4, nullptr},
    {"\xEE\x80\x80", 8, nullptr},
    {"a\x01" "b", 8, nullptr},      // what XML text cannot carry
    {"\\hbox{a\x1F}", 8, nullptr},
    {"\xED\xA0\x80", 8, nullptr},  // an encoded surrogate
    {"\\hbox{a\tb}", 0, "<mtext>a\tb</mtext>"},
    {"x}", 18, nullptr},
    {"{x", 17, nullptr},
    {"\\frac1", 11, nullptr},
    {"\\frac1}", 11, nullptr},
    {"\\frac\\over b", 12, nullptr},
    {"\\frac\\alpha b", 0, "<mfrac><mi>\u03B1</mi><mi>b</mi></mfrac>"},
    {"x \\limits", 15, nullptr},
    {"x^#1", 33, nullptr},    // a parameter has no default template
    {"x^{#1}", 33, nullptr},
    {"x^#a", 21, nullptr},
    {"#", 21, nullptr},
};

// Runs the table with the default flags and work area. On a mismatch the message gives the input
// and the text of the code that came back, which is usually enough to find the row.
TEST(TeXConvert, EdgeCasesWithFlags7) {
    for (const Case& c : kCases) {
        const Result r = convert(c.input);
        EXPECT_EQ(r.code, c.code) << c.input << " (" << getTeXErrorText(r.code) << ")";
        // The failing rows have a null output, which must not reach the string comparison.
        if (c.output != nullptr) {
            EXPECT_EQ(r.text, c.output) << c.input;
        }
    }
}

// Covers the four flag bits one at a time against the default 7, which is 1 + 2 + 4. Bit 1 allows
// dollars, 2 puts the root's base before its index, 4 puts the lower script before the upper one,
// and 8 sets the scripts of \lim beside it instead of below.
TEST(TeXConvert, FlagsChangeOrdersLimitsAndDollars) {
    // Without flag 4 the upper script comes before the lower one; without
    // flag 2 the root's index first.
    EXPECT_EQ(convert("x_i^2", 1).text, "<msubsup><mi>x</mi><mn>2</mn><mi>i</mi></msubsup>");
    // 5 is 1 + 4, so bit 2 alone is missing and the index 3 comes before x.
    EXPECT_EQ(convert("\\root 3 \\of x", 5).text, "<mroot><mn>3</mn><mi>x</mi></mroot>");
    // 15 adds bit 8 to the default: the script of \lim comes out in msub, where the table above
    // has munder.
    EXPECT_EQ(convert("\\lim_{x} f", 15).text,
              "<mrow><msub><mi>lim</mi><mi>x</mi></msub><mo>&af;</mo><mi>f</mi></mrow>");
    // 6 leaves out bit 1, so a dollar gives code 24 wherever it stands, even where \frac expects
    // an argument. With 7 the dollar is accepted, and the same input fails with 11 for the missing
    // argument, as "\\frac1" does in the table.
    EXPECT_EQ(convert("$x$", 6).code, 24);
    EXPECT_EQ(convert("\\frac$", 6).code, 24);
    EXPECT_EQ(convert("\\frac$", 7).code, 11);
    // \limits and \nolimits move the scripts.
    EXPECT_EQ(convert("\\int\\limits_0 f").text,
              "<mrow><munder><mrow><mo>&int;</mo></mrow><mn>0</mn></munder><mo>&af;</mo>"
              "<mi>f</mi></mrow>");
    // The opposite of the case before it: \sum takes its scripts below and above by default, and
    // \nolimits turns munder into msub.
    EXPECT_EQ(convert("\\sum\\nolimits_0 f").text,
              "<mrow><msub><mrow><mo>&sum;</mo></mrow><mn>0</mn></msub><mo>&af;</mo>"
              "<mi>f</mi></mrow>");
}

// These rows test the text that the writer produces for each kind of node: colour names and their
// hexadecimal forms, accents, column alignment, fences and the escaping of text.
TEST(TeXWriter, TemplatesColoursAndEscapes) {
    const Case cases[] = {
        {"\\color{cyan}x", 0, "<mi mathcolor=\"aqua\">x</mi>"},
        {"\\color{magenta}x", 0, "<mi mathcolor=\"fuchsia\">x</mi>"},
        {"\\color{violet}x", 0, "<mi mathcolor=\"purple\">x</mi>"},
        {"\\color{orange}x", 0, "<mi mathcolor=\"#ff8000\">x</mi>"},
        {"\\color{lightgray}x", 0, "<mi mathcolor=\"#bfbfbf\">x</mi>"},
        {"\\color{white}x", 0, "<mi mathcolor=\"white\">x</mi>"},
        {"\\color{darkgray}x", 0, "<mi mathcolor=\"#404040\">x</mi>"},
        {"{\\bf\\color{red} x}", 0, "<mi mathvariant=\"bold\" mathcolor=\"red\">x</mi>"},
        {"-{a}", 0, "<mrow><mo>-</mo><mi>a</mi></mrow>"},
        {"\\acute x", 0, "<mover><mi>x</mi><mo>\u00B4</mo></mover>"},
        {"\\vec x", 0, "<mover><mi>x</mi><mo>&RightArrow;</mo></mover>"},
        {"\\underline x", 0, "<munder><mi>x</mi><mo>&UnderBar;</mo></munder>"},
        {"\\begin{array}{lcc} a \\end{array}", 0,
         "<mtable columnalign=\"left\"><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
        {"\\begin{array}{ccr} a \\end{array}", 0,
         "<mtable columnalign=\"center center right\"><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
        {"\\begin{array}{cc} a \\end{array}", 0, "<mtable><mtr><mtd><mi>a</mi></mtd></mtr></mtable>"},
        {"\\hbox{a<b\"}", 0, "<mtext>a&lt;b&quot;</mtext>"},
        // A bare "&" is escaped; complete references pass unchanged.
        {"\\hbox{R&D}", 0, "<mtext>R&amp;D</mtext>"},
        {"\\hbox{&alpha;&#65;&#x41;&;&#;&x}", 0,
         "<mtext>&alpha;&#65;&#x41;&amp;;&amp;#;&amp;x</mtext>"},
        {"\\operatorname{a&b} x", 0, "<mrow><mi>a&amp;b</mi><mo>&af;</mo><mi>x</mi></mrow>"},
        {"\\pmatrix{1}", 0, "<mfenced><mtable><mtr><mtd><mn>1</mn></mtd></mtr></mtable></mfenced>"},
        {"\\overset{a}{b}", 0, "<mover><mi>b</mi><mi>a</mi></mover>"},
        {"\\sqrt{x+1}", 0, "<msqrt><mrow><mi>x</mi><mo>+</mo><mn>1</mn></mrow></msqrt>"},
        {"a|b", 0, "<mrow><mi>a</mi><mo stretchy=\"false\">|</mo><mi>b</mi></mrow>"},
        {"\xF0\x9D\x90\x80", 0, "<mi>\xF0\x9D\x90\x80</mi>"},
    };
    for (const Case& c : cases) {
        const Result r = convert(c.input);
        EXPECT_EQ(r.code, c.code) << c.input;
        if (c.code == 0) {
            // A copy, since the row for the character above U+FFFF is replaced below by the form
            // that the writer gives.
            std::string expected = c.output;
            // A character above U+FFFF is written as two surrogate units,
            // each encoded on its own.
            if (expected == "<mi>\xF0\x9D\x90\x80</mi>") expected = "<mi>\xED\xA0\xB5\xED\xB0\x80</mi>";
            EXPECT_EQ(r.text, expected) << c.input;
        }
    }
}

// Calls the two decoders directly, without a conversion around them, and checks the error texts at
// both ends of their range.
TEST(TeXConvert, DecodersAndErrorTexts) {
    // The pair 0xD835, 0xDC00 joins to 0x10000 + (0x35 << 10) + 0 = 0x1D400. The lone 0xD800
    // becomes 0xFFFD and the 'b' after it is still delivered, so a broken pair costs one unit. The
    // length -1 makes the zero unit end the text.
    const uint16_t units[] = {'a', 0xD835, 0xDC00, 0xD800, 'b', 0};
    int64_t pos = 0;
    uint32_t c = 0;
    std::vector<uint32_t> got;
    while (decodeUtf16Char(units, -1, &pos, &c)) got.push_back(c);
    EXPECT_EQ(got, (std::vector<uint32_t>{'a', 0x1D400, 0xFFFD, 'b'}));
    // 0xC3 opens a two-byte sequence but '(' can't continue it. The decoder stops there with
    // false, after delivering 'x', and leaves the position at 2, just past the byte that opened
    // the sequence.
    const char bad[] = "x\xC3(";
    pos = 0;
    got.clear();
    while (decodeUtf8Char(bad, 3, &pos, &c)) got.push_back(c);
    EXPECT_EQ(got, (std::vector<uint32_t>{'x'}));
    EXPECT_EQ(pos, 2);
    EXPECT_STREQ(getTeXErrorText(0), "OK");
    EXPECT_STREQ(getTeXErrorText(13), "\\root without \\of");
    EXPECT_STREQ(getTeXErrorText(35), "Not implemented");
    EXPECT_STREQ(getTeXErrorText(36), "???");
    EXPECT_STREQ(getTeXErrorText(-1), "???");
}

// Going short of memory must end in a code at each stage: on entry, while the nodes are built, and
// when the text is written behind them.
TEST(TeXConvert, SmallWorkAreasFailCleanly) {
    // 255 words is one below the smallest area that is accepted, so the conversion is refused with
    // code 1 even for a single letter.
    EXPECT_EQ(convert("x", 7, 255).code, 1);
    // A long input in the smallest work area: the node memory runs out.
    std::string many;
    // 400 times "a+" and a last "a" make 801 characters. The same input succeeds in the default
    // area below, which shows that code 7 comes from the size and not from the formula.
    for (int k = 0; k < 400; ++k) many += "a+";
    many += "a";
    EXPECT_EQ(convert(many, 7, 256).code, 7);
    EXPECT_EQ(convert(many).code, 0);
    // Output that does not fit after the nodes.
    const Result r = convert("\\sum_{i=1}^n \\frac{a}{b}", 7, 256);
    // Which limit is met first depends on how much the nodes take, so three outcomes are accepted:
    // it fits, the conversion fails with 32, or reading the output fails with 7, seen here as
    // 1007.
    EXPECT_TRUE(r.code == 0 || r.code == 32 || r.code == 1007) << r.code;
    // Deep nesting is refused, not recursed without bound.
    std::string deep;
    // 3000 nested roots make 21001 characters of input, and the area has about fifty words for
    // each of them, far more than the flat formula above was given per character. Code 7 is
    // therefore also the answer to depth.
    for (int k = 0; k < 3000; ++k) deep += "\\sqrt{";
    deep += "x";
    for (int k = 0; k < 3000; ++k) deep += "}";
    EXPECT_EQ(convert(deep, 7, 1 << 20).code, 7);
}

// Entity names the writer uses, as characters, so that xmllint can read the
// text without a DTD.
const char* const kEntities[][2] = {
    {"prime", "&#x2032;"}, {"Prime", "&#x2033;"}, {"tprime", "&#x2034;"},
    {"qprime", "&#x2057;"}, {"it", "&#x2062;"}, {"af", "&#x2061;"}, {"lang", "&#x27E8;"},
    {"rang", "&#x27E9;"}, {"prod", "&#x220F;"}, {"coprod", "&#x2210;"}, {"sum", "&#x2211;"},
    {"int", "&#x222B;"}, {"Int", "&#x222C;"}, {"iiint", "&#x222D;"}, {"iiiint", "&#x2A0C;"},
    {"oint", "&#x222E;"}, {"Conint", "&#x222F;"}, {"bigwedge", "&#x22C0;"},
    {"bigvee", "&#x22C1;"}, {"bigcap", "&#x22C2;"}, {"bigcup", "&#x22C3;"},
    {"bigodot", "&#x2A00;"}, {"bigoplus", "&#x2A01;"}, {"bigotimes", "&#x2A02;"},
    {"biguplus", "&#x2A04;"}, {"bigsqcup", "&#x2A06;"}, {"OverBar", "&#x203E;"},
    {"breve", "&#x2D8;"}, {"caron", "&#x2C7;"}, {"TripleDot", "&#x20DB;"},
    {"DoubleDot", "&#xA8;"}, {"dot", "&#x2D9;"}, {"UnderBar", "&#x5F;"},
    {"RightArrow", "&#x2192;"}, {"Vert", "&#x2016;"}, {"alpha", "&#x3B1;"},
};

// Rewrites the named references in kEntities as numeric ones, which XML reads without a DTD:
// "&it;" becomes "&#x2062;". It goes through the text once and doesn't look at its own output
// again. References outside the table, such as "&lt;" and "&amp;", are copied as they are, so a
// name the writer uses that is neither in the table nor predefined in XML makes xmllint fail.
std::string withCharacters(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool replaced = false;
        if (s[i] == '&') {
            for (const auto& e : kEntities) {
                // The semicolon is part of the comparison, so a name can't match the start of a
                // longer one, and the case of the letters keeps "&int;" and "&Int;" apart.
                const std::string ref = std::string("&") + e[0] + ";";
                if (s.compare(i, ref.size(), ref) == 0) {
                    out += e[1];
                    i += ref.size();
                    replaced = true;
                    break;
                }
            }
        }
        // The index moves here just for copied bytes; after a replacement it already stands behind
        // the reference.
        if (!replaced) out += s[i++];
    }
    return out;
}

// Surrogate units written on their own are not UTF-8 for xmllint: join
// them into the four-byte form.
std::string joinSurrogates(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // char may be signed, and then a byte such as 0xED would be negative and equal none of the
        // constants below.
        const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
        // A high surrogate is encoded as ED A0..AF xx and a low one as ED B0..BF xx, so six bytes
        // must be left and both halves must be there in this order. A surrogate without its
        // partner is copied unchanged, and xmllint then rejects it.
        if (i + 5 < s.size() && b(i) == 0xED && (b(i + 1) & 0xF0) == 0xA0 && b(i + 3) == 0xED &&
            (b(i + 4) & 0xF0) == 0xB0) {
            // The lead byte ED stands for the top digit D and the other two bytes carry six bits
            // each. ED A0 B5 gives 0xD000 | 0x800 | 0x35 = 0xD835, and ED B0 80 gives 0xDC00.
            const uint32_t hi = 0xD000 | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
            const uint32_t lo = 0xD000 | ((b(i + 4) & 0x3F) << 6) | (b(i + 5) & 0x3F);
            // With those two units c is 0x10000 + 0xD400 = 0x1D400, which the next lines write as
            // F0 9D 90 80.
            const uint32_t c = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
            // Five here and one from the loop step over the six bytes of the pair.
            i += 5;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Converts the table's inputs and some extra ones, and gives xmllint all the successful outputs in
// one document, so that a single process checks them. The extra inputs bring in accents, large
// operators, fences and spaces that the table doesn't have.
TEST(TeXConvert, EverySuccessfulOutputIsWellFormed) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    }
    std::vector<std::string> inputs;
    for (const Case& c : kCases) inputs.push_back(c.input);
    for (const char* extra :
         {"\\hbox{R&D}", "\\operatorname{a&b} x", "\\hbox{a<b\"}", "\\color{orange}\\bf x",
          "\\acute x + \\bar y + \\breve z + \\check a + \\dddot b + \\ddot c + \\dot d",
          "\\grave e + \\hat f + \\overline g + \\phantom h + \\tilde i + \\underline j",
          "\\vec k + \\widehat l + \\widetilde m", "\\prod\\coprod\\iint\\iiint\\iiiint\\oint\\oiint",
          "\\bigwedge\\bigvee\\bigcap\\bigcup\\bigodot\\bigoplus\\bigotimes\\biguplus\\bigsqcup x",
          "\\bmatrix{1}\\Bmatrix{2}\\vmatrix{3}\\Vmatrix{4}\\pmatrix{5}", "x'''' + y'''''",
          "\\left/ x \\right\\backslash", "a\\!b\\:c\\;d\\qquad e", "\xF0\x9D\x90\x80"}) {
        inputs.push_back(extra);
    }
    std::string doc = "<all>";
    int successes = 0;
    for (const std::string& in : inputs) {
        const Result r = convert(in);
        // Failing inputs have no text; their codes are compared in the table test.
        if (r.code != 0) continue;
        ++successes;
        // Each output gets its own <math> element. The text must pass through both helpers first,
        // since xmllint knows neither the entity names nor surrogates encoded singly.
        doc += "<math>" + joinSurrogates(withCharacters(r.text)) + "</math>";
    }
    doc += "</all>";
    // Without a lower bound the test would pass on an empty <all></all>, for instance if the
    // converter began to refuse everything.
    ASSERT_GT(successes, 55);
    const std::string path = ::testing::TempDir() + "orv_tex_xmllint.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
    const std::string command = "xmllint --noout " + path + " 2>&1";
    // The whole document is printed on failure, so that the positions in xmllint's messages can be
    // looked up.
    EXPECT_EQ(std::system(command.c_str()), 0) << doc;
    std::remove(path.c_str());
}

// Joins random tokens into inputs that are mostly not valid TeX, with random flags and work area
// sizes. Each round checks that the converter stays within its area and answers with a permitted
// code; the outputs that succeed are then checked together for well-formedness.
TEST(TeXConvert, RandomTokenSoupGivesCodesOrWellFormedMathML) {
    static const char* const kTokens[] = {
        "x", "2", ".", "+", "-", "=", "<", "(", ")", "[", "]", "|", "^", "_", "'", "{", "}", "&",
        "\\\\", "\\cr", "\\frac", "\\over", "\\atop", "\\sqrt", "\\root", "\\of", "\\left(",
        "\\right)", "\\left.", "\\right|", "\\sum", "\\int", "\\lim", "\\sin", "\\limits",
        "\\nolimits", "\\matrix", "\\pmatrix", "\\begin{array}{lc}", "\\end{array}", "\\hbox{a&b}",
        "\\color{red}", "\\bf", "\\rm", "\\,", "\\quad", "\\not", "\\leq", "\\alpha", "\\{", "\\}",
        "\\overset", "\\operatorname{f}", "$", " ", "#1", "\\hat", "\\cdot", ";", "\\ldots"};
    const size_t nTokens = sizeof(kTokens) / sizeof(kTokens[0]);
    // The fixed seed gives the same 4000 inputs on each run, so a failure can be repeated. Adding
    // a token or another call of next() changes all the rounds after it.
    uint64_t seed = 12345;
    auto next = [&]() {
        // A linear congruential generator modulo 2^64, where the unsigned overflow does the
        // reduction. Its low bits repeat after short periods, so the upper 31 bits are returned;
        // next() % 12 would otherwise follow a visible pattern.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return uint32_t(seed >> 33);
    };
    std::string doc = "<all>";
    int successes = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string input;
        const int n = 1 + int(next() % 12);
        for (int k = 0; k < n; ++k) input += kTokens[next() % nTokens];
        // 256 to 2303 words: never below the smallest accepted size, but often small enough for an
        // input of up to 12 tokens to run short of memory.
        const int64_t words = 256 + int64_t(next() % 2048);
        // Eight extra words with a known pattern follow the area. The converter is told `words`,
        // not the size of the vector, so it has no business in them.
        std::vector<uint32_t> work(size_t(words) + 8, 0xA5A5A5A5u);
        // 0 to 15, which covers each combination of the four flag bits.
        const uint32_t flags = next() % 16;
        const int32_t rc = convertTeXToMathML(input.data(), int64_t(input.size()), decodeUtf8Char,
                                              writeDefaultMathMLNode, nullptr, flags, work.data(),
                                              words);
        // Checked before the code is looked at, because a write past the end matters in a failed
        // conversion as well.
        for (size_t k = size_t(words); k < work.size(); ++k) {
            ASSERT_EQ(work[k], 0xA5A5A5A5u) << input;
        }
        // The codes run from 0 to 35, and 2 and 34 are not expected from any of these inputs. A
        // new error code in the converter needs this range widened.
        ASSERT_TRUE(rc >= 0 && rc <= 35 && rc != 2 && rc != 34) << input << " " << rc;
        if (rc != 0) continue;
        const char* text = nullptr;
        int64_t length = 0;
        // The nodes may fit while the text behind them doesn't; that is an accepted end of a round
        // in a small area, not a failure.
        if (getMathMLOutputUtf8(work.data(), &text, &length) != 0) continue;
        ++successes;
        // The tokens are plain ASCII and none names a character above U+FFFF, so joinSurrogates
        // isn't needed here.
        doc += "<math>" + withCharacters(std::string(text, size_t(length))) + "</math>";
    }
    doc += "</all>";
    // Keeps the xmllint check meaningful: enough of the rounds must end in an output.
    EXPECT_GT(successes, 300);
    // Returns instead of skipping, since the checks of codes and memory have already been made and
    // count without xmllint.
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return;
    const std::string path = ::testing::TempDir() + "orv_tex_random.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(doc.data(), 1, doc.size(), f);
    std::fclose(f);
    const std::string command = "xmllint --noout " + path + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::remove(path.c_str());
}

// Checks how commands and characters map to symbols. Synonyms must give the same output, as \le
// and \leq or \gets and \leftarrow do, and \not merges with the relation after it into a single
// negated character.
TEST(TeXConvert, Vocabulary) {
    const Case cases[] = {
        {"a\\backslash b", 0, "<mrow><mi>a</mi><mo>\\</mo><mi>b</mi></mrow>"},
        {"a\\otimes b", 0, "<mrow><mi>a</mi><mo>\u2297</mo><mi>b</mi></mrow>"},
        {"a\u2298b", 0, "<mrow><mi>a</mi><mo>\u2298</mo><mi>b</mi></mrow>"},
        {"a\\le b", 0, "<mrow><mi>a</mi><mo>\u2264</mo><mi>b</mi></mrow>"},
        {"a\\leq b", 0, "<mrow><mi>a</mi><mo>\u2264</mo><mi>b</mi></mrow>"},
        {"a\\gets b", 0, "<mrow><mi>a</mi><mo>\u2190</mo><mi>b</mi></mrow>"},
        {"a\\leftarrow b", 0, "<mrow><mi>a</mi><mo>\u2190</mo><mi>b</mi></mrow>"},
        {"!?", 0, "<mrow><mi>!</mi><mo>&it;</mo><mi>?</mi></mrow>"},
        {"\\{x\\}", 0,
         "<mrow><mo stretchy=\"false\">{</mo><mi>x</mi><mo stretchy=\"false\">}</mo></mrow>"},
        {"\\lfloor x \\rfloor", 0,
         "<mrow><mo stretchy=\"false\">\u230A</mo><mi>x</mi><mo stretchy=\"false\">\u230B</mo>"
         "</mrow>"},
        {"a \\| b", 0, "<mrow><mi>a</mi><mo>\u2016</mo><mi>b</mi></mrow>"},
        {"\\injlim x", 0, "<mrow><mi>inj lim</mi><mo>&af;</mo><mi>x</mi></mrow>"},
        {"\\not\\in", 0, "<mrow><none/><mo>\u2209</mo><none/></mrow>"},
        {"\\not\\succeq", 0, "<mrow><none/><mo>\u22E1</mo><none/></mrow>"},
        {"\\mathrm{x}", 5, nullptr},
    };
    for (const Case& c : cases) {
        const Result r = convert(c.input);
        EXPECT_EQ(r.code, c.code) << c.input;
        // \mathrm is not in the vocabulary, so its row has a code and no output.
        if (c.output != nullptr) {
            EXPECT_EQ(r.text, c.output) << c.input;
        }
    }
}

}  // namespace
