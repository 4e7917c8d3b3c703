// Finding help entries in help-file texts and the end of a function's
// header line.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/introspection.h"

namespace {

using namespace zem;

// Runs the help lookups and the keyword table on small literal texts. The entry helper gives
// findHelpEntry the text and the name with explicit lengths, and gets back the byte offset where
// the entry's help begins, or -1 when there is none. skipFunctionHeaderLine is checked by
// comparing what remains of the text from the offset it returns. These routines take no engine
// context, so each case stands alone.
int64_t entry(const std::string& text, const char* name) {
    return findHelpEntry(text.data(), int64_t(text.size()), name, int64_t(std::strlen(name)));
}

TEST(HelpEntries, FindsEntriesAfterTheFirstLine) {
    const std::string text =
        "sin % first line is never an entry\n"
        "sin % Sine.\n"
        "% the line above documents sin\n"
        "  cos % a line beginning with a blank begins no entry\n"
        "// tan a comment line begins no entry\n"
        "/*\n"
        "exp inside a block comment\n"
        "*/\n"
        "exp\n"
        "  /*\n"
        "  Exponential. */ stays in the text\n"
        "*/\n"
        "||  // Logical or.\n"
        "vec::norm % Norm of a vector.\n";
    struct Case {
        const char* name;
        int64_t expected;
    } cases[] = {
        {"sin", int64_t(text.find("% Sine."))},
        {"cos", -1},
        {"tan", -1},
        {"exp", int64_t(text.find("  /*\n  Exp")) + 2},
        {"||", int64_t(text.find("// Logical or."))},
        {"vec::norm", int64_t(text.find("% Norm of"))},
        {"norm", -1},
        {"nosuch", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(entry(text, c.name), c.expected) << c.name;
}

TEST(HelpEntries, OnlyEntryOnTheFirstLineIsNotFound) {
    EXPECT_EQ(entry("alone % help\n", "alone"), -1);
    EXPECT_EQ(entry("", "x"), -1);
}

TEST(HelpEntries, SkipsTheFunctionHeaderLine) {
    struct Case {
        std::string text;
        std::string rest;
    } cases[] = {
        {"function y = f(x)\n% Help.\n", "% Help.\n"},
        {"function y = f(a, ...\n   b)\n% Help.\n", "% Help.\n"},
        {"function y = f(a, ...  \n   b)\r\n\r\n% Help.\n", "% Help.\n"},
        {"function f\n", ""},
        {"function f", ""},
    };
    for (const Case& c : cases) {
        const int64_t at = skipFunctionHeaderLine(c.text.data(), int64_t(c.text.size()));
        // The range is asserted first because substr throws when the start lies beyond the size.
        // An offset equal to the size is valid and leaves "", as for a header without a line end.
        ASSERT_GE(at, 0);
        ASSERT_LE(at, int64_t(c.text.size()));
        EXPECT_EQ(c.text.substr(size_t(at)), c.rest) << c.text;
    }
}

TEST(Keywords, TableAndLookup) {
    EXPECT_STREQ(keywordTable[0], "break");
    EXPECT_STREQ(keywordTable[kKeywordCount - 1], "_pragma");
    struct Case {
        const char* word;
        bool expected;
    } cases[] = {{"end", true},     {"End", false},  {"define", false}, {"endfunction", true},
                 {"useifexists", true}, {"", false}, {"whil", false},   {"_pragma", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(isKeyword(c.word, int64_t(std::strlen(c.word))), c.expected) << c.word;
    }
}

}  // namespace
