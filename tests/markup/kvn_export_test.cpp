// Whole documents exported from a fixture with every construct of the
// markup, checked by the tools that read them where they are installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "markup/kvn/kvn_converter.h"

using namespace orv::kvn;

namespace {

// Binary mode keeps line ends and UTF-8 bytes as stored. A file that can't be opened yields an
// empty string.
std::string readFixture(const char* name) {
    std::ifstream in(std::string(ORV_MARKUP_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A failed conversion gives an empty string, so callers test for emptiness instead of a return
// code.
std::string exportAs(const std::string& source, const KVNFormatDescriptor& format) {
    KVNConverter k;
    k.format = format;
    k.source = source.data();
    k.sourceLength = int32_t(source.size());
    char* text = nullptr;
    int32_t length = 0;
    std::string out;
    // The text lies in the converter's own buffer, so it is copied before release() frees that.
    if (k.convert(&text, &length) == 0) out.assign(text, size_t(length));
    k.release();
    return out;
}

bool haveTool(const char* name) {
    const std::string probe = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(probe.c_str()) == 0;
}

// A fresh folder for the tool's files.
std::string scratchFolder() {
    // mkdtemp replaces the X's in place, so this must be a writable array, not a string literal.
    // The return copies the name before the array goes out of scope.
    char templ[] = "/tmp/kvn_export_XXXXXX";
    const char* dir = mkdtemp(templ);
    return dir != nullptr ? dir : "/tmp";
}

// The stream's destructor flushes and closes the file, so a tool started after the call reads all
// of it.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(KvnExport, EveryFormatConvertsTheFixture) {
    const std::string source = readFixture("every_construct.kvn");
    ASSERT_FALSE(source.empty());
    for (const KVNFormatDescriptor* f : {&kvnTextFormat, &kvnHtmlFormat, &kvnRtfFormat, &kvnLatexFormat,
                                         &kvnDisplayFormat}) {
        EXPECT_FALSE(exportAs(source, *f).empty());
    }
    const std::string text = exportAs(source, kvnTextFormat);
    EXPECT_NE(text.find("   Every construct of the markup\n\n"), std::string::npos);
    EXPECT_NE(text.find("----------\n\n"), std::string::npos);
    // The RTF braces balance (escaped braces aside).
    const std::string rtf = exportAs(source, kvnRtfFormat);
    int depth = 0;
    for (size_t i = 0; i < rtf.size(); ++i) {
        if (rtf[i] == '\\') {
            ++i;
            continue;
        }
        if (rtf[i] == '{') ++depth;
        if (rtf[i] == '}') --depth;
        // Checked at each step, because "}{" would also end at 0.
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);
}

TEST(KvnExport, HtmlPassesXmllint) {
    if (!haveTool("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    const std::string html = exportAs(readFixture("every_construct.kvn"), kvnHtmlFormat);
    ASSERT_FALSE(html.empty());
    const std::string dir = scratchFolder();
    writeFile(dir + "/doc.html", html);
    const std::string command = "xmllint --html --noout " + dir + "/doc.html > " + dir + "/lint.txt 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream lint(dir + "/lint.txt");
    std::ostringstream messages;
    messages << lint.rdbuf();
    EXPECT_EQ(status, 0) << messages.str() << html;
    // Both output streams go to lint.txt, so a mere warning fails the test even when the exit
    // status is 0.
    EXPECT_EQ(messages.str(), "") << html;
}

TEST(KvnExport, LatexCompilesAndKeepsPreformattedTextVerbatim) {
    if (!haveTool("pdflatex") || !haveTool("pdftotext")) GTEST_SKIP() << "pdflatex or pdftotext is not installed";
    // pdflatex has no glyphs for every character of the fixture: ASCII only.
    std::string source;
    for (const char b : readFixture("every_construct.kvn")) {
        // Without the cast, a signed char makes bytes from 0x80 up negative, and they would pass.
        // Lead and continuation bytes both go, so no partial UTF-8 character remains.
        if ((unsigned char)b < 0x80) source += b;
    }
    const std::string tex = exportAs(source, kvnLatexFormat);
    ASSERT_FALSE(tex.empty());
    const std::string dir = scratchFolder();
    writeFile(dir + "/doc.tex", tex);
    // The && chain makes any failing step fail the whole command, and nonstopmode keeps pdflatex
    // from waiting for input at an error.
    const std::string command = "cd " + dir +
                                " && pdflatex -interaction=nonstopmode -halt-on-error doc.tex > build.log 2>&1"
                                " && pdftotext doc.pdf doc.txt";
    ASSERT_EQ(std::system(command.c_str()), 0) << tex;
    std::ifstream in(dir + "/doc.txt");
    std::ostringstream text;
    text << in.rdbuf();
    // Finding these commands in the PDF's text shows that TeX printed them and did not run them.
    EXPECT_NE(text.str().find("\\end{verbatim}"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("\\input{x}"), std::string::npos) << text.str();
    // (The underscore of the default font is a rule, which pdftotext reads
    // as a space.)
    EXPECT_NE(text.str().find("50% a"), std::string::npos) << text.str();
    // Unescaped, % would start a comment and $ would switch to math, so neither would show up in
    // the text.
    EXPECT_NE(text.str().find("b R&D $x$."), std::string::npos) << text.str();
}

}  // namespace
