// The reader: forms, numbers, characters, strings, escapes and errors.

#include <gtest/gtest.h>

#include "tests/lisp/lisp_fixture.h"

namespace zem {
namespace {

// A failed read shows as "error" and its status. Blank or comment-only text gives 4, but text that
// ends inside a form gives 5. Integers wrap at 32 bits: 4294967297 - 4294967296 = 1. In a string
// the CR becomes a line feed and the LF stays, so CR LF turns into two. #(1 2) reads as a call to
// vector, not as a finished array.
TEST(LispReader, FormsAndErrors) {
    LispFixture f;
    ASSERT_EQ(f.status, 0);
    struct Case {
        const char* text;
        const char* printed;
    } cases[] = {
        {"", "error 4"},
        {"  ; only a comment\n  ", "error 4"},
        {"(a . b)", "(a . b)"},
        {"(a . b c)", "error 9"},
        {"( . a)", "error 7"},
        {"(a .)", "error 6"},
        {")", "error 6"},
        {"(a (b", "error 5"},
        {"'", "error 5"},
        {"(a . (b c))", "(a b c)"},
        {"(a . (b . c))", "(a b . c)"},
        {"((a . 1) (b . 2) . 3)", "((a . 1) (b . 2) . 3)"},
        {"()", "nil"},
        {"(nil)", "(nil)"},
        {"-", "-"},
        {"-x", "-x"},
        {"-12", "-12"},
        {"-.5", "-0.5"},
        {"5.", "5."},
        {"1.5.3", "1.3"},
        {"4294967297", "1"},
        {"2147483648", "-2147483648"},
        {"1e5", "1e5"},
        {"+5", "+5"},
        {".", "error 7"},
        {"...", "error 8"},
        {"#\\newline", "#\\\n"},
        {"#\\linefeed", "#\\\n"},
        {"#\\n", "#\\n"},
        {"#\\", "error 5"},
        {"\"a\\\"b\"", "\"a\"b\""},
        {"\"a\\nb\"", "error 11"},
        {"\"abc", "error 12"},
        {"\"a\r\nb\"", "\"a\n\nb\""},
        {"|a b|", "|a b|"},
        {"a\\(b", "|a(b|"},
        {"|12|3", "123"},
        {"|abc", "error 14"},
        {"abc\\", "error 13"},
        {"#(1 2)", "(vector 1 2)"},
        {"'x", "'x"},
        {"`(a ,b ,@c)", "`(a ,b ,@c)"},
        {"#'car", "(function car)"},
        {"''(a 'b)", "''(a 'b)"},
        {"(quote x y)", "(quote x y)"},
        {"; c\n (a ;c2\n b)", "(a b)"},
    };
    for (const Case& c : cases) EXPECT_EQ(f.readPrint(c.text), c.printed) << c.text;
}

TEST(LispReader, SpaceCharacterThenSymbol) {
    LispFixture f;
    std::string text = "#\\spaces";
    int64_t p = 0;
    EXPECT_EQ(f.readPrint(text, &p), "#\\ ");
    // The name "space" matches without needing a delimiter after it: "#\space" is 7 characters,
    // and the s left over is read as the next form.
    EXPECT_EQ(p, 7);
    EXPECT_EQ(f.readPrint(text, &p), "s");
    EXPECT_EQ(f.readPrint(text, &p), "error 4");
}

TEST(LispReader, ErrorLeavesPositionAtTheForm) {
    LispFixture f;
    std::string text = "(a) (b . c d)";
    int64_t p = 0;
    EXPECT_EQ(f.readPrint(text, &p), "(a)");
    EXPECT_EQ(f.readPrint(text, &p), "error 9");
    // The first read stops at 3, just after "(a)". The failed one leaves the position at 4, past
    // the blank and at its opening parenthesis, not at the place where the error was noticed.
    EXPECT_EQ(p, 4);
}

// Printed text cannot tell the symbol 123 from the number 123, so this test looks at the kind
// stored in the holder. Bars anywhere in a token make it a symbol, even when its characters are
// all digits.
TEST(LispReader, NameAndNilSymbols) {
    LispFixture f;
    int32_t holder;
    ASSERT_EQ(newCell(f.s, kRootGlobals, false, &holder), 0);
    int64_t p = 0;
    ASSERT_EQ(readLispForm(f.s, "nil", 3, &p, holder), 0);
    EXPECT_TRUE(f.s.isNil(holder, 0));
    // The read moves p past the form, so it goes back to 0 before the next text.
    p = 0;
    ASSERT_EQ(readLispForm(f.s, "12|3|", 5, &p, holder), 0);
    EXPECT_EQ(f.s.kind(holder, 0), kLispSymbol);
    p = 0;
    ASSERT_EQ(readLispForm(f.s, "-7", 2, &p, holder), 0);
    EXPECT_EQ(f.s.kind(holder, 0), kLispInteger);
    EXPECT_EQ(f.s.car(holder), -7);
}

// Deep nesting costs cells, not C++ stack: a million "(" in a block with more
// cells reads to "Unexpected end of file"; in a small block it runs out of
// cells; closed, the nesting reads back whole.
TEST(LispReader, DeepNestingWithoutRecursion) {
    {
        LispFixture f(32 << 20);  // about 3.7 million cells
        std::string open(1000000, '(');
        EXPECT_EQ(f.readPrint(open), "error 5");
        std::string closed = open + std::string(1000000, ')');
        int32_t holder;
        // The result is read into a cell linked to a root, which keeps the deep list reachable
        // while the reader goes on allocating.
        ASSERT_EQ(newCell(f.s, kRootGlobals, false, &holder), 0);
        int64_t p = 0;
        ASSERT_EQ(readLispForm(f.s, closed.data(), int64_t(closed.size()), &p, holder), 0);
        EXPECT_EQ(p, int64_t(closed.size()));
        int64_t depth = 0;
        // The loop goes down through the cars. The innermost "()" is nil and takes no cell, so
        // "(())" is one cell and a million pairs make 999999.
        for (int32_t c = f.s.car(holder); c != kLispNil; c = f.s.car(c)) {
            ASSERT_TRUE(f.s.isCons(c, 0) || f.s.isNil(c, 0));
            // A nil cdr shows that this level holds a single element.
            EXPECT_TRUE(f.s.isNil(c, 1));
            ++depth;
        }
        EXPECT_EQ(depth, 999999);
        // Nested quotes are a second way to go deep, with no closing characters. Comparing four
        // characters is enough to see that the form was read and printed as quotes.
        std::string quotes(1000000, '\'');
        EXPECT_EQ(f.readPrint(quotes + "x").substr(0, 4), "''''");
    }
    {
        LispFixture f;
        std::string open(1000000, '(');
        EXPECT_EQ(f.run(open), "Not enough cons\n");
        EXPECT_EQ(f.run("(car (cons 1 2))"), "1\n");  // the interpreter goes on
    }
}

}  // namespace
}  // namespace zem
