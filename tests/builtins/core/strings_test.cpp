// Character and string builtins against hand-worked cases.

#include "builtins/core/strings.h"

#include <functional>
#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Fixture for the character builtins. A test pushes operands with the ArrayTest helpers, calls the
// builtin directly and reads the result back by depth, where depth 0 is the top of the stack.
// Tables of cases share one context, so every pass starts with clear().
class StringsTest : public ArrayTest {
protected:
    // The codes of the char array at depth.
    std::vector<int64_t> codes(int64_t depth = 0) {
        // EXPECT_EQ is used because ASSERT_EQ returns void and cannot stand in a function with a
        // result. The starting values null and 0 describe an empty range.
        uint16_t* p = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getWideString(ctx, depth, &p, &n), 0);
        // Widening from uint16_t keeps codes unsigned, so 65535 stays 65535 and does not become
        // -1.
        return std::vector<int64_t>(p, p + n);
    }
    std::string textAt(int64_t depth = 0) {
        std::string s;
        // The cast to char drops the high byte, so text compares equal on low bytes alone. Use
        // codes() where the full 16-bit value matters.
        for (int64_t c : codes(depth)) s += char(c);
        return s;
    }
    std::vector<int64_t> dims(int64_t depth = 0) { return dimsOf(depth); }
};

TEST_F(StringsTest, CharBuildsFromCodesAndRows) {
    struct Case {
        const char* name;
        std::function<void()> push;
        // Argument count handed to setstr; it must match what push leaves on the stack.
        int64_t n;
        int rc;
        std::vector<int64_t> dims;
        std::string text;  // element order
    };
    // Text is listed row by row: "ab" and "cde" give a 2-by-3 array read as "ab " then "cde". An
    // empty argument adds no row, so "ab", empty, "c" stays at two rows. A lone list and a list
    // among several arguments are reported with different error codes.
    const std::vector<Case> cases = {
        {"no argument", [] {}, 0, 0, {0, 0}, ""},
        {"65", [&] { scalar(65); }, 1, 0, {1, 1}, "A"},
        {"65.9 truncated", [&] { scalar(65.9); }, 1, 0, {1, 1}, "A"},
        {"rows padded", [&] { text("ab"); text("cde"); }, 2, 0, {2, 3}, "ab cde"},
        {"empty adds nothing", [&] { text("ab"); empty(); text("c"); }, 3, 0, {2, 2}, "abc "},
        {"3-D argument", [&] { text("ab"); array({2, 2, 2}, {1, 1, 1, 1, 1, 1, 1, 1}); }, 2,
         zem::kErrBadSize, {}, ""},
        {"list alone", [&] { list({1}); }, 1, zem::kErrWrongType47, {}, ""},
        {"list then string", [&] { list({1}); text("ab"); }, 2, zem::kErrWrongType, {}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        // A wrong return code ends the whole test here, since the checks below would read a result
        // that may not exist.
        ASSERT_EQ(zem::setstr(ctx, k.n), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "char");
        EXPECT_EQ(dims(), k.dims);
        EXPECT_EQ(textAt(), k.text);
    }
    // Codes are kept in 16 bits, so -1 wraps to 65536 - 1 = 65535. textAt() could not show this.
    clear();
    scalar(-1);
    ASSERT_EQ(zem::setstr(ctx, 1), 0);
    EXPECT_EQ(codes(), std::vector<int64_t>{65535});
}

// The class of a character is decided by code modulo 256: 321 = 256 + 65 counts as the letter 'A',
// and 256 + '5' counts as a digit.
TEST_F(StringsTest, ClassifiesByLowByte) {
    struct Case {
        char selector;
        std::vector<int64_t> input;
        std::vector<double> expected;
    };
    // The non-letters '@', '[', '`' and '{' sit directly beside the ranges A-Z and a-z, and '/'
    // and ':' beside 0-9, so a range test that is off by one fails here.
    const std::vector<Case> cases = {
        {'l', {'a', '1', ' ', 'Z'}, {1, 0, 0, 1}},
        {'d', {'a', '1', ' ', 'Z'}, {0, 1, 0, 0}},
        {'s', {9, 10, 13, 32, 'x', 0}, {1, 1, 1, 1, 0, 0}},
        {'l', {321, '@', '[', '`', '{'}, {1, 0, 0, 0, 0}},
        {'d', {'0', '9', '/', ':', 256 + '5'}, {1, 1, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        clear();
        // The codes are written straight into the pushed row because values such as 321 do not fit
        // in the chars of a std::string.
        uint16_t* p = nullptr;
        ASSERT_EQ(zem::pushCharRow(ctx, int64_t(k.input.size()), &p), 0);
        for (size_t i = 0; i < k.input.size(); ++i) p[i] = uint16_t(k.input[i]);
        ASSERT_EQ(zem::isletter(ctx, k.selector), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "logical");
        std::vector<double> got;
        for (int64_t x : ints(0)) got.push_back(double(x));
        EXPECT_EQ(got, k.expected);
    }
    // The number 65 is refused although it is the code of a letter: the operand must be a char
    // array.
    clear();
    scalar(65);
    EXPECT_EQ(zem::isletter(ctx, 'l'), zem::kErrWrongType47);
}

TEST_F(StringsTest, UpperAndLowerInPlace) {
    text("abc1");
    ASSERT_EQ(zem::upper(ctx, 'u'), 0);
    EXPECT_EQ(textAt(), "ABC1");
    clear();
    // A 2-by-2 array shows that the shape survives the case change. '[' directly follows 'Z' in
    // ASCII, so it must come through unchanged.
    uint16_t* p = nullptr;
    const int64_t d[2] = {2, 2};
    ASSERT_EQ(zem::pushCharArray(ctx, 2, d, &p), 0);
    p[0] = 'A', p[1] = 'b', p[2] = 'Z', p[3] = '[';
    ASSERT_EQ(zem::upper(ctx, 'l'), 0);
    EXPECT_EQ(dims(), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(textAt(), "abz[");
    clear();
    scalar(1);
    EXPECT_EQ(zem::upper(ctx, 'u'), zem::kErrWrongType47);
}

// With a count, just the first count characters take part. "ab" and "abc" agree for count 2 but
// not for count 3, because the shorter string ends first, and count 0 makes even "x" and "y"
// equal.
TEST_F(StringsTest, Compare) {
    struct Case {
        const char* a;
        const char* b;
        int count;  // -1: none
        // 1 ignores case, 0 compares the codes exactly.
        uint8_t fold;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"abc", "abc", -1, 0, true},  {"abc", "abd", -1, 0, false}, {"abc", "ab", -1, 0, false},
        {"abc", "abd", 2, 0, true},   {"ab", "abc", 3, 0, false},   {"x", "y", 0, 0, true},
        {"ABC", "abc", -1, 1, true},  {"ABC", "abc", -1, 0, false}, {"", "", -1, 0, true},
        {"abc", "abx", 2, 1, true},   {"ab", "abc", 2, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.a) + " vs " + k.b);
        clear();
        text(k.a);
        text(k.b);
        // The count is pushed as a third operand when there is one, so the argument count below
        // has to follow the same condition.
        if (k.count >= 0) scalar(k.count);
        ASSERT_EQ(zem::strcmp(ctx, k.fold, k.count >= 0 ? 3 : 2), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "logical");
        EXPECT_EQ(ints(0), std::vector<int64_t>{k.expected ? 1 : 0});
    }
    // A number in place of the second string is an error, not a false result.
    clear();
    text("abc");
    scalar(5);
    EXPECT_EQ(zem::strcmp(ctx, 0, 2), zem::kErrWrongType47);
}

// Positions are 1-based and matches may overlap: "aba" starts at 1, 3 and 5 of "abababa". An empty
// pattern matches nowhere.
TEST_F(StringsTest, FindPositions) {
    struct Case {
        const char* text;
        const char* pattern;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"abababa", "aba", {1, 3, 5}}, {"abc", "d", {}}, {"", "a", {}},
        {"a", "", {}},                 {"ab", "abc", {}}, {"aaa", "a", {1, 2, 3}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.text) + " / " + k.pattern);
        clear();
        text(k.text);
        text(k.pattern);
        ASSERT_EQ(zem::strfind(ctx), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "double");
        // No match must give a 0-by-0 double, not a 1-by-0 row, so the empty case checks the dims
        // explicitly.
        if (k.expected.empty()) {
            EXPECT_EQ(dims(), (std::vector<int64_t>{0, 0}));
        } else {
            EXPECT_EQ(dims(), (std::vector<int64_t>{1, int64_t(k.expected.size())}));
            EXPECT_EQ(reals(0), k.expected);
        }
    }
}

// Matches are taken without overlap: in "aaa" the first "aa" becomes "b" and the remaining "a" is
// copied, giving "ba". An empty old string leaves the text as it is, and the result may be longer,
// shorter or empty.
TEST_F(StringsTest, Replace) {
    struct Case {
        const char* text;
        const char* old;
        const char* replacement;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"abcabc", "b", "xy", "axycaxyc"}, {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"},
        {"abc", "abc", "", ""},            {"", "a", "b", ""},       {"abab", "ab", "ab", "abab"},
        {"xay", "a", "", "xy"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        clear();
        text(k.text);
        text(k.old);
        text(k.replacement);
        ASSERT_EQ(zem::strrep(ctx), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "char");
        EXPECT_EQ(textAt(), k.expected);
    }
    clear();
    text("a");
    text("a");
    scalar(1);
    EXPECT_EQ(zem::strrep(ctx), zem::kErrWrongType47);
}

TEST_F(StringsTest, MatchInListsAndCharMatrices) {
    // Packs the strings into a list and, for cell, reshapes it to n-by-1. An ASSERT_EQ inside a
    // lambda leaves just the lambda, so the test itself goes on after such a failure.
    auto pushStrings = [&](std::vector<std::string> items, bool cell) {
        for (const std::string& s : items) text(s);
        ASSERT_EQ(zem::packList(ctx, int64_t(items.size()), 0, nullptr, 0), 0);
        if (cell) {
            const int64_t d[2] = {int64_t(items.size()), 1};
            ASSERT_EQ(zem::reshapeTopList(ctx, 2, d), 0);
        }
    };
    // Needs at least one row, and rows of equal length: the width comes from rows[0], and the copy
    // writes through p row by row without checking it.
    auto pushMatrix = [&](std::vector<std::string> rows) {
        const int64_t d[2] = {int64_t(rows.size()), int64_t(rows[0].size())};
        uint16_t* p = nullptr;
        ASSERT_EQ(zem::pushCharArray(ctx, 2, d, &p), 0);
        for (const std::string& r : rows) {
            for (char c : r) *p++ = uint16_t(c);
        }
    };
    struct Case {
        const char* name;
        std::function<void()> strings;
        // Null pushes no option at all, while "" pushes an empty string, which is accepted and
        // behaves like no option.
        const char* option;  // null: none
        int rc;
        double expected;
    };
    // The string sought is "ab". Without an option a prefix is enough, so "abc" at 2 wins and
    // "xab" does not count; with "exact" it is 3. In a char matrix the trailing blank of "ab "
    // counts, so the exact search finds nothing there.
    const std::vector<Case> cases = {
        {"list", [&] { pushStrings({"xab", "abc", "ab"}, false); }, nullptr, 0, 2},
        {"list exact", [&] { pushStrings({"xab", "abc", "ab"}, false); }, "exact", 0, 3},
        {"cell", [&] { pushStrings({"xab", "abc", "ab"}, true); }, nullptr, 0, 2},
        {"no match", [&] { pushStrings({"x", "y"}, false); }, nullptr, 0, 0},
        {"bad option", [&] { pushStrings({"ab"}, false); }, "x", zem::kErrUnknownOpt, 0},
        {"empty option", [&] { pushStrings({"abc"}, false); }, "", 0, 1},
        {"numeric option", [&] { pushStrings({"abc"}, false); scalar(1); }, nullptr,
         zem::kErrWrongType, 0},
        {"matrix", [&] { pushMatrix({"abx", "ab "}); }, nullptr, 0, 1},
        {"matrix exact", [&] { pushMatrix({"abx", "ab "}); }, "exact", 0, 0},
        {"matrix too narrow", [&] { pushMatrix({"a", "b"}); }, nullptr, 0, 0},
        {"element not a string", [&] { list({1, 2}); }, nullptr, zem::kErrWrongType, 0},
        {"not a container", [&] { scalar(1); }, nullptr, zem::kErrWrongType47, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        text("ab");
        k.strings();
        if (k.option) text(k.option);
        // The stack was empty before s was pushed, so its depth is the argument count, including
        // the number that one case pushes itself.
        ASSERT_EQ(zem::strmatch(ctx, depthCount()), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(scalarAt(0), k.expected);
    }
    // An empty s matches the first string (with exact, the first empty one).
    clear();
    text("");
    pushStrings({"abc", "", "d"}, false);
    ASSERT_EQ(zem::strmatch(ctx, 2), 0);
    EXPECT_EQ(scalarAt(0), 1);
    clear();
    text("");
    pushStrings({"abc", "", "d"}, false);
    // The abbreviation "e" is taken as the exact option: the answer is 2, the empty string, where
    // a prefix search gives 1.
    text("e");
    ASSERT_EQ(zem::strmatch(ctx, 3), 0);
    EXPECT_EQ(scalarAt(0), 2);
}

// Leading delimiters are skipped, and the remainder starts with the delimiter that ended the
// token: ",,a,," gives "a" and ",,". Text of delimiters alone gives an empty token and comes back
// whole as the remainder. With an empty delimiter set the whole text is the token.
TEST_F(StringsTest, Tokens) {
    struct Case {
        const char* s;
        const char* delimiters;  // null: default
        const char* token;
        const char* remainder;
    };
    const std::vector<Case> cases = {
        {"  hello world", nullptr, "hello", " world"},
        {"a,b", ",", "a", ",b"},
        {"   ", nullptr, "", "   "},
        {"abc", "", "abc", ""},
        {"", nullptr, "", ""},
        {"\tx\ny", nullptr, "x", "\ny"},
        {",,a,,", ",", "a", ",,"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.s);
        // The token must not depend on nargout. With two outputs the token is on top and the
        // remainder lies below it.
        for (int64_t nargout : {1, 2}) {
            clear();
            text(k.s);
            if (k.delimiters) text(k.delimiters);
            ASSERT_EQ(zem::strtok(ctx, k.delimiters ? 2 : 1, nargout), 0);
            ASSERT_EQ(depthCount(), nargout);
            EXPECT_EQ(textAt(0), k.token);
            if (nargout == 2) {
                EXPECT_EQ(textAt(1), k.remainder);
            }
        }
    }
    clear();
    scalar(1);
    EXPECT_EQ(zem::strtok(ctx, 1, 1), zem::kErrWrongType47);
}

// Trailing blanks are removed in both modes, leading ones when the flag is 1, and blanks between
// characters stay. A trailing NUL counts as blank; its case passes a length because a plain C
// string would end before it.
TEST_F(StringsTest, BlanksRemoved) {
    struct Case {
        std::string s;
        uint8_t leading;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {" ab  ", 0, " ab"}, {" ab  ", 1, "ab"}, {"   ", 0, ""},
        {std::string("ab\0", 3), 0, "ab"}, {"\t\r\na b\n", 1, "a b"}, {"", 1, ""},
    };
    for (const Case& k : cases) {
        clear();
        text(k.s);
        ASSERT_EQ(zem::deblank(ctx, k.leading), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "char");
        EXPECT_EQ(textAt(), k.expected);
        // When nothing is left the result is 0-by-0, not 1-by-0.
        if (k.expected.empty()) {
            EXPECT_EQ(dims(), (std::vector<int64_t>{0, 0}));
        }
    }
    clear();
    scalar(1);
    EXPECT_EQ(zem::deblank(ctx, 0), zem::kErrWrongType47);
}

// The operands "ab" and "AB" are equal only when case is ignored, so a result of 1 shows that the
// opcode reached the folding form of the comparison.
TEST_F(StringsTest, OpcodesReachTheHandlers) {
    text("ab");
    text("AB");
    scalar(2);
    zem::InlineOpFn fn = zem::inlineOpHandler(zem::kOpStrcmpi);
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(ctx, zem::kOpStrcmpi, 3, 1), 0);
    EXPECT_EQ(ints(0), std::vector<int64_t>{1});
    clear();
    text("xyz");
    fn = zem::inlineOpHandler(zem::kOpUpper);
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(ctx, zem::kOpUpper, 1, 1), 0);
    EXPECT_EQ(textAt(), "XYZ");
}

}  // namespace
