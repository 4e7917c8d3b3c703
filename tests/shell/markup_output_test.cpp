// The command window's rendering of markup written to fd 4.

#include <gtest/gtest.h>

#include <string>

#include "shell/markup_output.h"

namespace {

// EXPECT_TRUE doesn't stop the test, so after a failed rendering the caller still compares
// whatever reached out.
std::string render(const std::string& source, bool terminal) {
    std::string out;
    EXPECT_TRUE(orv::renderMarkup(source.data(), int64_t(source.size()), terminal, &out)) << source;
    return out;
}

TEST(MarkupOutput, PlainWhenNotATerminal) {
    EXPECT_EQ(render("== Title ==\nSome **bold** text\n", false), "Title\nSome bold text\n");
    EXPECT_EQ(render("##[[help:sin|sin]]## Sine of the argument.\n", false), "sin Sine of the argument.\n");
    // Empty input stays empty: no line end is added, unlike the unterminated "plain" below, which
    // gains one.
    EXPECT_EQ(render("", false), "");
}

TEST(MarkupOutput, AttributesOnATerminal) {
    const struct {
        const char* source;
        const char* want;
    } cases[] = {
        {"== Title ==\nSome **bold** text\n", "\033[0;1mTitle\033[0m\nSome \033[0;1mbold\033[0m text\n"},
        {"//i// __u__ ^^s^^", "\033[0;3mi\033[0m \033[0;4mu\033[0m s\n"},
        {"**a //b**//", "\033[0;1ma \033[0;1;3mb\033[0m\n"},
        {"; term : def", "\033[0;1mterm  \033[0mdef\n"},
        {"|= h | c", "\033[0;1mh\t\033[0mc\t\n"},
        // Bytes of a four-byte character keep the runs in place.
        {"\xF0\x9F\x98\x80 **x**", "\xF0\x9F\x98\x80 \033[0;1mx\033[0m\n"},
        {"plain", "plain\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(c.source, true), c.want) << c.source;
}

}  // namespace
