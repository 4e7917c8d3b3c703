// The HTML format writes well-formed markup for any source: random
// documents built from every kind of KVN token, each converted and wrapped
// into an XHTML page, all pass xmllint.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "markup/kvn/kvn.h"
#include "tests/markup/kvn_test_util.h"

namespace {

// A random document of `pieces` pieces: words, blanks, line ends, the marks
// of every block and inline construct, and the bytes that need escaping.
std::string randomDocument(std::mt19937& rng, int pieces) {
    static const char* const kPieces[] = {
        "a", "bc", "word", " ", "  ", "\t", "\n", "\n", "\n\n", "**", "//", "__", "^^", ",,", "##", "{{{",
        "}}}", "\n{{{\n", "\n}}}\n", "[[", "]]", "{{", "}}", "|", "|=", "\n|", "\\\\", "\n* ", "\n** ", "\n# ",
        "\n; ", "\n: ", ": ", "\n= ", "\n== ", " ==", "\n----\n", "<", ">", "&", "\"", "'", "\xc3\xa9", "~", "%",
        "<<", ">>", "<<<", ">>>", "[[u|", "{{i.png|", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"};
    std::string s;
    for (int i = 0; i < pieces; ++i) s += kPieces[rng() % (sizeof kPieces / sizeof *kPieces)];
    return s;
}

TEST(KvnHtml, RandomDocumentsAreWellFormedXhtml) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
    char folderName[] = "/tmp/kvn-xhtml-XXXXXX";
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    const std::string folder = folderName;
    std::mt19937 rng(20261217);
    const int kDocuments = 1000;
    for (int k = 0; k < kDocuments; ++k) {
        const std::string source = randomDocument(rng, int(rng() % 200));
        const std::string body = kvntest::htmlBody(source);
        ASSERT_NE(body.rfind("<bad document", 0), 0u) << source;
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.xhtml", k);
        std::ofstream(folder + name, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>\n"
            << body << "</body></html>\n";
        std::ofstream(folder + name + ".kvn", std::ios::binary) << source;
    }
    const std::string report = folder + "/xmllint.txt";
    const int status = std::system(("xmllint --noout --nonet " + folder + "/*.xhtml > " + report + " 2>&1").c_str());
    std::ifstream in(report);
    const std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0);
    // The first complaints name the page; its source is beside it (.kvn).
    EXPECT_EQ(errors.substr(0, 4000), "");
    if (status == 0) std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
