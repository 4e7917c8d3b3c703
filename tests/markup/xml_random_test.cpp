// Random XML-like texts: every parse ends (no step loops without progress),
// writes nothing outside its buffers, and gives the same events and answer
// whether the input arrives whole or in pieces.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/markup/xml_events.h"

namespace {

std::string randomText(std::mt19937& rng) {
    static const char* const pieces[] = {
        "<", ">", "/", "a", "b:c", " ", "\n", "\r", "=", "\"", "'", "&", ";", "#", "x", "1",
        "&amp;", "&#65;", "&#x1F600;", "&lt", "<!--", "-->", "--", "<?", "?>", "<![CDATA[", "]]>",
        "<!DOCTYPE", "<a>", "</a>", "<b/>", "<a x='1'>", "\xC3\xA9", "\xF0\x9F\x98\x80", "\x80",
        "<script>", "</script >", "text", "\t",
    };
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += pieces[std::uniform_int_distribution<size_t>(0, std::size(pieces) - 1)(rng)];
    }
    return s;
}

TEST(XmlRandom, WholeAndPiecesAgreeAndEveryParseEnds) {
    std::mt19937 rng(29);
    for (int round = 0; round < 4000; ++round) {
        const std::string text = randomText(rng);
        for (bool html : {false, true}) {
            for (bool trim : {false, true}) {
                xml_test::Options o;
                o.html = html;
                o.trim = trim;
                const auto whole = xml_test::parse(text, o);
                ASSERT_LT(whole.steps, 100000) << text;
                for (int32_t piece : {1, 2, 5}) {
                    o.piece = piece;
                    const auto cut = xml_test::parse(text, o);
                    ASSERT_LT(cut.steps, 100000) << text;
                    EXPECT_EQ(cut.result, whole.result) << text << " piece " << piece << html << trim;
                    EXPECT_EQ(cut.events, whole.events) << text << " piece " << piece << html << trim;
                }
                // Small buffers: the parse still ends, with 9 or 10 when a
                // token does not fit.
                o.piece = 1 << 30;
                o.capacity = 12;
                o.attributeCapacity = 6;
                const auto small = xml_test::parse(text, o);
                ASSERT_LT(small.steps, 100000) << text;
            }
        }
    }
}

}  // namespace
