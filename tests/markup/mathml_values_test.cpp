// MathML of values: the formatting functions, output that does not fit, and
// a matrix's text read by xmllint.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "markup/mathml/mathml_values.h"

namespace {

using namespace zem;

// Formats v with 'g' and four digits into a stack buffer and returns the out.length bytes written,
// so the result doesn't depend on a terminator. The flag returned by formatMathmlReal goes to
// `one` when the caller asks for it; the Numbers test shows it true for values that print as 1 or
// -1.
std::string real(double v, bool inTerm, bool* one = nullptr) {
    char buffer[512];
    MathmlOut out{buffer, sizeof buffer, 0, false};
    const bool r = formatMathmlReal(out, v, 'g', 4, inTerm);
    if (one) *one = r;
    return std::string(buffer, size_t(out.length));
}

// Counterpart of real() for a complex value. With asTerm true a value of zero gives no text at all
// and a positive imaginary part starts with its own plus sign, so the result can follow an earlier
// term directly.
std::string complexTerm(double re, double im, bool asTerm) {
    char buffer[512];
    MathmlOut out{buffer, sizeof buffer, 0, false};
    formatMathmlComplex(out, re, im, 'g', 4, asTerm);
    return std::string(buffer, size_t(out.length));
}

TEST(MathmlValues, Numbers) {
    EXPECT_EQ(real(-2.5, true), "<mo>-</mo><mn>2.5</mn>");
    EXPECT_EQ(real(-INFINITY, true), "<mo>-</mo><mn>&#x221E;</mn>");
    EXPECT_EQ(real(1e-10, false), "<msup><mn>10</mn><mrow><mo>-</mo><mn>10</mn></mrow></msup>");
    // The flag is judged after rounding to four significant digits: 1.00001 prints as 1 and counts
    // as one, while 1.001 keeps its last digit and doesn't.
    bool one = false;
    real(1.00001, false, &one);
    EXPECT_TRUE(one);
    real(-1, false, &one);
    EXPECT_TRUE(one);
    real(1e0 + 1e-3, false, &one);
    EXPECT_FALSE(one);
    EXPECT_EQ(complexTerm(0, 0, true), "");
    EXPECT_EQ(complexTerm(-3, 0, true), "<mo>-</mo><mn>3</mn>");
    EXPECT_EQ(complexTerm(0, -1, true), "<mo>-</mo><mi>&ImaginaryI;</mi>");
    EXPECT_EQ(complexTerm(0, 2, true), "<mo>+</mo><mn>2</mn><mo>&it;</mo><mi>&ImaginaryI;</mi>");
    EXPECT_EQ(complexTerm(-1, -2, true),
              "<mo>-</mo><mn>1</mn><mo>-</mo><mn>2</mn><mo>&it;</mo><mi>&ImaginaryI;</mi>");
    // a full buffer is reported, never cut silently
    char small[8];
    // "<mn>2.5</mn>" takes 12 characters, so 8 bytes can't hold it.
    MathmlOut out{small, sizeof small, 0, false};
    formatMathmlReal(out, 2.5, 'g', 4, false);
    EXPECT_TRUE(out.overflow);
}

// An engine with the MathML functions registered, working in memory that it holds itself. The
// block must stay in place, at its size, for as long as ctx is used.
struct MathmlEngine {
    std::vector<Word> block;
    EngineContext* ctx = nullptr;
    explicit MathmlEngine(int64_t bytes) {
        // The size arrives in bytes but the block is counted in 8-byte words; the tests pass
        // powers of two, so nothing is lost in the division.
        block.assign(size_t(bytes / 8), 0);
        EXPECT_EQ(createEngine(block.data(), bytes, &ctx), 0);
        EXPECT_EQ(registerBuiltinTable(ctx, mathmlBuiltinTable(), 0), 0);
    }
    // Reads the text in slot 0, the top of the stack, and narrows it to ASCII. A unit of 0x80 or
    // more becomes '?', so a comparison can't mistake it for markup.
    std::string topText() {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        EXPECT_EQ(getWideString(ctx, 0, &chars, &n), 0);
        std::string s;
        for (int64_t i = 0; i < n; ++i) s += chars[i] < 0x80 ? char(chars[i]) : '?';
        return s;
    }
};

TEST(MathmlValues, OutputThatDoesNotFitIsAnOverflow) {
    MathmlEngine e(int64_t(1) << 18);
    // A matrix that takes half of the data stack: its text takes more than
    // three times as much.
    const int64_t n = int64_t(std::sqrt(double(freeDataWords(e.ctx)) / 2));
    double* re = nullptr;
    // Rounding down keeps n * n within half of the free words: with 20000 words free, n is 100 and
    // the matrix has 10000 elements.
    ASSERT_EQ(pushNewMatrix(e.ctx, n, n, &re, nullptr), 0);
    for (int64_t i = 0; i < n * n; ++i) re[i] = 1.5;
    EXPECT_EQ(mathmlBuiltin(e.ctx, 1, 1, 0), kErrDataOverflow);
    // Resetting both tops empties the stack, so the second matrix, a single row with the same
    // number of elements, finds the room the first one had.
    e.ctx->descriptorTop = 0;
    e.ctx->dataTop = 0;
    ASSERT_EQ(pushNewMatrix(e.ctx, 1, n * n, &re, nullptr), 0);
    for (int64_t i = 0; i < n * n; ++i) re[i] = 2.5;
    EXPECT_EQ(mathmlpolyBuiltin(e.ctx, 1, 1, 0), kErrDataOverflow);
}

// Replaces the entity names of the output by the characters they stand for.
std::string withCharacters(std::string s) {
    const std::pair<const char*, const char*> names[] = {
        {"&ImaginaryI;", "\xE2\x85\x88"}, {"&it;", "\xE2\x81\xA2"}, {"&CenterDot;", "\xC2\xB7"}};
    for (const auto& [name, utf8] : names) {
        // The search resumes at the replacement itself, which holds no '&' and so can't match
        // again.
        for (size_t at = s.find(name); at != std::string::npos; at = s.find(name, at)) {
            s.replace(at, std::strlen(name), utf8);
        }
    }
    return s;
}

TEST(MathmlValues, AMatrixIsWellFormedForXmllint) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    }
    MathmlEngine e(int64_t(1) << 20);
    double *re = nullptr, *im = nullptr;
    ASSERT_EQ(pushNewMatrix(e.ctx, 2, 2, &re, &im), 0);
    // Three elements have a zero imaginary part and the last is purely imaginary, so one matrix
    // covers both kinds of element.
    const double r[] = {1, 2, 3, 0}, i[] = {0, 0, 0, 4};
    for (int k = 0; k < 4; ++k) {
        re[k] = r[k];
        im[k] = i[k];
    }
    ASSERT_EQ(mathmlBuiltin(e.ctx, 1, 1, 0), 0);
    const std::string text = e.topText();
    EXPECT_NE(text.find("<math>\n<mfenced"), std::string::npos);
    const std::string path = ::testing::TempDir() + "orv_mathml_xmllint.xml";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string xml = withCharacters(text);
    std::fwrite(xml.data(), 1, xml.size(), f);
    std::fclose(f);
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0) << xml;
    // The entity names themselves are unknown to a plain XML reader.
    f = std::fopen(path.c_str(), "wb");
    // Opening with "wb" has emptied the file, so this run sees just the unreplaced text; xmllint
    // is expected to fail and its messages are discarded.
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    EXPECT_NE(std::system(("xmllint --noout '" + path + "' 2>/dev/null").c_str()), 0);
    std::remove(path.c_str());
}

}  // namespace
