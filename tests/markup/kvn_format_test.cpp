// Templates, their expressions, the encoders and the word wrap.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "markup/kvn/kvn.h"
#include "tests/markup/kvn_test_util.h"

using namespace orv::kvn;

namespace {

struct Expanded {
    std::string text;
    bool ok;
};

// Expands a template into a fresh conversion record.
Expanded expand(const char* tpl, int32_t level = 0, int32_t item = 0, int32_t fontSize = 10, int32_t capacity = 4096) {
    std::vector<char> out(size_t(capacity) + 1);
    KVNConversion c{};
    c.output = out.data();
    c.outputCapacity = capacity;
    c.newline = "\n";
    c.escape = '%';
    c.level = level;
    c.item = item;
    c.fontSize = fontSize;
    c.line = 1;
    c.descriptor = &kvnTextFormat;
    const bool ok = expandTemplate(tpl, -1, '%', &c);
    return {std::string(out.data(), size_t(c.outputLength)), ok};
}

TEST(KvnTemplates, ExpressionsAndSections) {
    const struct {
        const char* tpl;
        const char* want;
    } cases[] = {
        {"%{0-12}", "-12"},
        {"%{0}", "0"},
        {"%{2*(3+4)}", "14"},
        {"%{10/3}", "3"},
        {"%{0-7/2}", "-3"},
        {"%{-12}", "1"},         // no unary minus: a syntax error gives 1
        {"%{1+}", "1"},
        {"%{q}", "1"},
        {"%{1/0}", "1"},
        {"%{(1+2}", "1"},
        {"%{1:2}", "1"},         // ":" without "?"
        {"%{1 ? 5 : 6}", "5"},
        {"%{0?5:6}", "6"},
        {"%{0?5}", "0"},
        {"%{3?5}", "5"},
        {"%{0?1:0?2:3}", "3"},   // right-associative
        {"%{1?0?7:8:9}", "8"},
        {"%{0|4}", "4"},
        {"%{2|4}", "2"},
        {"%{0&4}", "0"},
        {"%{2&4}", "4"},
        {"%{3=3}%{3!3}%{2<3}%{2>3}", "1010"},
        {"%{1+2*3-4}", "3"},
        {"%{7-2-1}", "4"},       // left to right
        {"%{((((((((((((((((1))))))))))))))))}", "1"},
        {"%{(((((((((((((((((1)))))))))))))))))}", "1"},  // 17 open parentheses: too deep
        {"%{x}", "0"},
        {"%{s}", "10"},
        {"%%{3}ab%%", "ababab"},
        {"%%{0}ab%%", ""},
        {"%%{0-1}ab%%", ""},
        {"%%{-1}ab%%", "ab"},    // "-1" is a syntax error, whose value is 1
        {"%%{2}a%{2*3}%%z", "a6a6z"},
        {"%%{2}open", "openopen"},  // a section without its end runs to the end
        {"a%{1", "a"},
        {"50%", "50%"},
        {"5%{", "5%{"},
        {"x\ny", "x\ny"},
    };
    for (const auto& c : cases) {
        const Expanded e = expand(c.tpl);
        EXPECT_TRUE(e.ok) << c.tpl;
        EXPECT_EQ(e.text, c.want) << c.tpl;
    }
    EXPECT_EQ(expand("%%{1000}-%%").text, std::string(100, '-'));
    int32_t v = 0;
    KVNConversion c{};
    EXPECT_EQ(evaluateTemplateExpression("(((((((((((((((((1)))))))))))))))))", 35, &c, &v), 5);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(evaluateTemplateExpression("1+", 2, &c, &v), 4);
    EXPECT_EQ(evaluateTemplateExpression("2*(3+4)", 7, &c, &v), 0);
    EXPECT_EQ(v, 14);
}

TEST(KvnTemplates, HeadingSizesOfRtfAndHtml) {
    const char* rtf = "%{l=1?3*s:l=2?5*s/2:l=3?2*s:3*s/2}";
    const char* html = "%{l=1?3*s:l=2?2*s:l=3?3*s/2:5*s/4}";
    const char* rtfWant[] = {"30", "25", "20", "15"};
    const char* htmlWant[] = {"30", "20", "15", "12"};
    for (int l = 1; l <= 4; ++l) {
        EXPECT_EQ(expand(rtf, l).text, rtfWant[l - 1]);
        EXPECT_EQ(expand(html, l).text, htmlWant[l - 1]);
        // The same numbers in whole documents with a base size of 10.
        const std::string marks(size_t(l), '=');
        const std::string rtfDoc = kvntest::convert(marks + " T", &kvnRtfFormat, 10);
        EXPECT_NE(rtfDoc.find(std::string("\\fs") + rtfWant[l - 1] + (l != 2 ? "\\b " : " ")), std::string::npos)
            << rtfDoc;
        const std::string htmlDoc = kvntest::htmlBody(marks + " T", 10);
        // No id attribute: its section repeats x times, and x is 0.
        EXPECT_EQ(htmlDoc, "<h" + std::to_string(l) + " style=\"font-size:" + htmlWant[l - 1] + "pt\">T</h" +
                               std::to_string(l) + ">\n");
    }
    EXPECT_EQ(expand("%%{l>3|i<1}*%%", 2, 1).text, "");
    EXPECT_EQ(expand("%%{l>3|i<1}*%%", 4, 1).text, "*");
    EXPECT_EQ(expand("%%{l>3|i<1}*%%", 2, 0).text, "*");
}

int32_t letterValue(char letter, void*) { return letter - 'A' + 100; }

TEST(KvnTemplates, Variables) {
    std::vector<char> out(256);
    KVNConversion c{};
    c.output = out.data();
    c.outputCapacity = 256;
    c.newline = "\n";
    c.escape = '%';
    c.line = 1;
    const char* source = "a\nb\r\nc\rd";
    c.source = source;
    c.sourceLength = 8;
    c.position = 8;
    c.sourceOffset = 1000;
    KVNFormatDescriptor f = kvnTextFormat;
    f.variableCallback = &letterValue;
    c.descriptor = &f;
    c.depth = 3;
    c.levels[0] = KVNListKind::Bullet;
    c.levels[1] = KVNListKind::Term;
    c.levels[2] = KVNListKind::Cell;
    ASSERT_TRUE(expandTemplate("%{L} %{o} %{p} %{C} %{Z} %Lx", -1, '%', &c));
    EXPECT_EQ(std::string(out.data(), size_t(c.outputLength)), "4 1008 7 102 125 *;|x");
    c.descriptor = &kvnTextFormat;  // no callback: 0
    int32_t v = -1;
    EXPECT_EQ(evaluateTemplateExpression("Q", 1, &c, &v), 0);
    EXPECT_EQ(v, 0);
}

TEST(KvnTemplates, FullOutputFails) {
    EXPECT_FALSE(expand("abcdef", 0, 0, 10, 5).ok);
    EXPECT_TRUE(expand("abcde", 0, 0, 10, 5).ok);
    EXPECT_FALSE(expand("%%{3}ab%%", 0, 0, 10, 5).ok);  // all copies must fit
    EXPECT_FALSE(expand("%{1}", 0, 0, 10, 11).ok);      // a number needs 12 bytes of room
}

// RTF escapes, checked against the UTF-16 units python3 gives
// ("\U0001F600".encode("utf-16-be") is D8 3D DE 00).
TEST(KvnEncoders, RtfCharacters) {
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"\xC3\xA9", "\\u233?"},
        {"\xE2\x82\xAC", "\\u8364?"},
        {"\xCF\xA8", "\\u1000?"},
        {"\xEF\xBE\x9C", "\\u-100?"},
        {"\xF0\x9F\x98\x80", "\\u-10179?\\u-8704?"},
        {"\xF4\x8F\xBF\xBF", "\\u-9217?\\u-8193?"},  // U+10FFFF: DBFF DFFF
        {"{", "\\{"},
        {"}", "\\}"},
        {"\\", "\\\\"},
        {"a", "a"},
        {"\xF4\x90\x80\x80", ""},  // above U+10FFFF: invalid, nothing written
        {"\xF7\xBF\xBF\xBF", ""},
        {"\xC3", ""},              // cut short
        {"\x80", ""},              // stray continuation byte
    };
    for (const auto& k : cases) {
        std::vector<char> out(64);
        KVNConversion c{};
        c.output = out.data();
        c.outputCapacity = 64;
        c.newline = "\n";
        c.escape = '%';
        int32_t position = 0;
        const int32_t length = int32_t(std::strlen(k.in));
        std::string written;
        while (position < length) {
            ASSERT_EQ(encodeRtfChar(k.in, length, &position, &c, nullptr), 0);
        }
        EXPECT_EQ(std::string(out.data(), size_t(c.outputLength)), k.want) << k.in;
    }
    // In a document: an invalid four-byte form vanishes, the text around stays.
    EXPECT_NE(kvntest::convert("a\xF4\x90\x80\x80z", &kvnRtfFormat).find(" az\\par}"), std::string::npos);
}

TEST(KvnEncoders, LatexEntities) {
    EXPECT_EQ(kvntest::latexBody("50% a_b R&D $x$"), "\n50\\% a\\_b R\\&D \\$x\\$\n");
    EXPECT_EQ(kvntest::latexBody("<>#^\\|'`{} ~"),
              "\n$<$$>$\\#$\\,\\hat{}\\,$$\\backslash$$|$'{}`{}\\{\\} $\\,\\tilde{}\\,$\n");
    EXPECT_EQ(kvntest::htmlBody("a<b & \"c\" > d"), "<p>a&lt;b &amp; &quot;c&quot; &gt; d</p>\n");
}

TEST(KvnWrap, PlainTextParagraphBreaksBeforeColumn70) {
    std::string words;
    for (int k = 0; k < 100; ++k) words += (k ? " " : "") + std::string("abcde");
    const std::string out = kvntest::convert(words, &kvnTextFormat);
    size_t start = 0;
    int lines = 0;
    std::string joined;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        EXPECT_LT(end - start, 70u) << out.substr(start, end - start);
        if (end > start) {
            ++lines;
            joined += (joined.empty() ? "" : " ") + out.substr(start, end - start);
        }
        start = end + 1;
    }
    EXPECT_GT(lines, 7);
    EXPECT_EQ(joined, words);  // every break replaced a space
    const std::string longWord(80, 'w');
    EXPECT_EQ(kvntest::convert(longWord, &kvnTextFormat), longWord + "\n\n");
    // Wrapped lines of a list item start at its indent.
    const std::string item = kvntest::convert("* " + words.substr(0, 200), &kvnTextFormat);
    EXPECT_EQ(item.substr(0, 9), " - abcde ");
    EXPECT_NE(item.find("\n   abcde"), std::string::npos) << item;
    // RTF breaks after a space, which stays.
    const std::string rtf = kvntest::convert(words, &kvnRtfFormat);
    EXPECT_NE(rtf.find("abcde \nabcde"), std::string::npos);
}

// A break test that counts how often the wrap asks it and answers as the
// format's own rule does: mode 1 at a blank, or mode 2 after a space.
struct CountingBreak {
    int64_t asked = 0;
    int32_t mode = 1;
};

int32_t countingBreak(const char* output, int32_t, int32_t index, KVNConversion*, const void* data) {
    auto* counter = static_cast<CountingBreak*>(const_cast<void*>(data));
    ++counter->asked;
    const char b = output[index];
    if (counter->mode == 2) return b == ' ' ? 2 : 0;
    return (b == ' ' || b == '\t') ? 1 : 0;
}

// The wrap's backward search asks about each output byte of a line about
// once, whatever the line's length: a line without break points costs one
// pass, not one pass per write.
TEST(KvnWrap, ALineWithoutBreakPointsIsSearchedOnce) {
    struct Format {
        const char* name;
        const KVNFormatDescriptor* format;
        int32_t mode;
    };
    const Format formats[] = {{"text", &kvnTextFormat, 1},
                              {"html", &kvnHtmlFormat, 1},
                              {"latex", &kvnLatexFormat, 1},
                              {"rtf", &kvnRtfFormat, 2}};
    std::string links;
    while (links.size() < 40000) links += "[[";
    const std::string inputs[] = {std::string(40000, 'w'), links, "* " + std::string(40000, 'w'),
                                  std::string(20000, 'w') + " " + std::string(20000, 'v')};
    for (const Format& f : formats) {
        for (const std::string& input : inputs) {
            SCOPED_TRACE(std::string(f.name) + " " + input.substr(0, 4));
            CountingBreak counter;
            counter.mode = f.mode;
            KVNFormatDescriptor counting = *f.format;
            counting.wrapBreak = &countingBreak;
            counting.wrapBreakData = &counter;
            const std::string out = kvntest::convert(input, &counting);
            // The same output as the format's own rule.
            EXPECT_EQ(out, kvntest::convert(input, f.format));
            EXPECT_GT(counter.asked, 0);
            EXPECT_LE(counter.asked, int64_t(2 * out.size())) << out.size();
        }
    }
}

// The blanks that start a line (an indent written by a wrap or a template)
// are no break point: breaking there only moves the text to a new line with
// the same indent, and did so again after every write.
TEST(KvnWrap, LeadingBlanksAreNoBreakPoint) {
    const std::string word(100, 'w');
    EXPECT_EQ(kvntest::convert("* " + word, &kvnTextFormat), " -\n   " + word + "\n\n");
    EXPECT_EQ(kvntest::htmlBody("* " + word), "\n<ul>\n  <li>" + word + "</li>\n</ul>\n");
    EXPECT_EQ(kvntest::htmlBody("* a\n** " + word),
              "\n<ul>\n  <li>a\n<ul>\n    <li>" + word + "</li>\n</ul>\n</li>\n</ul>\n");
    // A break after text on the line is still taken.
    const std::string item = kvntest::convert("* abc " + word, &kvnTextFormat);
    EXPECT_EQ(item, " - abc\n   " + word + "\n\n");
}

// A line of blanks (the text format writes a tab after every table cell, so
// a row of many cells is one) is walked once, not again after every write:
// the bytes looked at grow with the line, not with its square.
TEST(KvnWrap, ALineOfBlanksIsWalkedOnce) {
    for (const bool cutEachTime : {false, true}) {
        int64_t steps[2] = {0, 0};
        const int32_t sizes[2] = {4000, 32000};
        for (int r = 0; r < 2; ++r) {
            SCOPED_TRACE(std::to_string(sizes[r]) + (cutEachTime ? " cut" : ""));
            const int32_t n = sizes[r];
            std::vector<char> out(size_t(n) + 1024);
            KVNConversion c{};
            c.output = out.data();
            c.outputCapacity = int32_t(out.size());
            c.newline = "\n";
            c.descriptor = &kvnTextFormat;
            KVNWrapMemory memory;
            for (int32_t k = 0; k < n; ++k) {
                c.output[c.outputLength++] = k % 3 == 0 ? ' ' : '\t';
                ++c.outputChars;
                ++c.column;
                // A table cell's end cuts its trailing spaces first.
                if (cutEachTime) memory.cut(c.outputLength);
                ASSERT_EQ(wrapOutput(&c, &kvnTextFormat, &memory), 0);
            }
            // Nothing to break: blanks with nothing but blanks before them.
            EXPECT_EQ(c.outputLength, n);
            EXPECT_EQ(std::memchr(c.output, '\n', size_t(n)), nullptr);
            steps[r] = memory.steps;
            EXPECT_LE(memory.steps, 3 * int64_t(n));
        }
        // Eight times the line, at most about eight times the steps.
        EXPECT_LE(steps[1], 9 * steps[0]);
    }
    // After the blanks, the first word still breaks at the last of them.
    std::vector<char> out(4096);
    KVNConversion c{};
    c.output = out.data();
    c.outputCapacity = int32_t(out.size());
    c.newline = "\n";
    c.descriptor = &kvnTextFormat;
    KVNWrapMemory memory;
    const std::string line = std::string(100, '\t') + "abc def" + std::string(70, 'g');
    for (const char b : line) {
        c.output[c.outputLength++] = b;
        ++c.outputChars;
        ++c.column;
        ASSERT_EQ(wrapOutput(&c, &kvnTextFormat, &memory), 0);
    }
    EXPECT_EQ(std::string(c.output, size_t(c.outputLength)),
              std::string(100, '\t') + "abc\ndef" + std::string(70, 'g'));
}

}  // namespace
