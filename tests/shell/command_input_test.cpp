/*
 * Checks when commandNeedsMoreInput asks for another line: while a block, bracket, block comment
 * or "..." continuation is still open. Each row pairs an input with the expected answer, and a
 * mismatch prints the input.
 */
#include <gtest/gtest.h>

#include "shell/session.h"

namespace {

struct Case {
    const char* text;
    bool more;
};

// Many rows are near misses. In "y = a(end)" the word closes no block, and a doubled quote stays
// inside its string. In "x = a'; for k = 1:2" the quote must be read as a transpose, or the open
// for would vanish into a string.
TEST(CommandInput, BlocksBracketsAndContinuations) {
    const Case cases[] = {
        {"x = 1 + 2", false},
        {"for i = 1:3", true},
        {"for i = 1:3\n  s = s + i;\nend", false},
        {"for i = 1:3, s = s + i; end", false},
        {"function y = sq(x)", true},
        {"function y = sq(x)\n y = x^2;\nendfunction", false},
        {"if a\n  for k = 1:2\n  end", true},
        {"if a\n  for k = 1:2\n  end\nend", false},
        {"repeat\n k = k + 1;", true},
        {"repeat\n k = k + 1;\nuntil k >= 3", false},
        {"y = a(end)", false},                 // an index, not a block end
        {"y = a(end) + b{end}", false},
        {"x = [1 2", true},                    // bracket left open
        {"x = [1 2\n3 4]", false},
        {"x = 1 + ...", true},                 // continued line
        {"x = 1 + ... comment\n 2", false},
        {"s = 'for if while'", false},          // keywords inside a string
        {"s = 'it''s for'", false},
        {"x = a'; for k = 1:2", true},          // transpose, then a block
        {"% for ever", false},                  // keywords inside a comment
        {"x = 1 // while", false},
        {"/* if\n while */ x = 1", false},
        {"/* unterminated", true},
        {"s.end = 1", false},                   // a field name
        {"try, error('boom'), catch, disp('caught'), end", false},
        {"switch x\n case 1\n  y = 2;", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::commandNeedsMoreInput(c.text), c.more) << c.text;
    }
}

}  // namespace
