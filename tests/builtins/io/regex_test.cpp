/*
 * Compiles patterns into a flat array of nodes and runs the matcher over UTF-16 text, checking
 * spans, node layout, group positions and error codes. A pattern goes through compileRegexp, then
 * optionally simplifyRegexp, and is then tried with matchRegexpNode at one start position at a
 * time. Group positions are kept in the node array itself, so the groups are reset before a match
 * and collected from the same array afterwards. The last tests go through regexpBuiltin, which
 * takes its text and pattern from the engine stack and leaves its results there.
 */
#include "builtins/io/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "tests/engine/engine_fixture.h"

namespace {

using zem::RegexpNode;
using Spans = std::vector<std::pair<int64_t, int64_t>>;  // 1-based [start end]

// Turns each byte into one UTF-16 unit without decoding UTF-8. Going through unsigned char keeps
// bytes from 0x80 up from being sign-extended into units such as 0xFFE9.
std::u16string wide(const std::string& s) {
    std::u16string w;
    for (unsigned char c : s) w.push_back(char16_t(c));
    return w;
}

// Owns the node array of one pattern. The rc of -1 stands until compile stores the real code, and
// the nodes mean something only when rc is 0.
struct Compiled {
    std::vector<RegexpNode> nodes = std::vector<RegexpNode>(65536);
    int rc = -1;
};

// Returns the parse result without judging it, so the error tests can use it too. Passing false
// for simplify keeps the nodes just as the parser laid them out.
Compiled compile(const std::string& pattern, int flags = 0, bool simplify = true) {
    Compiled c;
    const std::u16string p = wide(pattern);
    int64_t consumed = 0;
    c.rc = zem::compileRegexp(reinterpret_cast<const uint16_t*>(p.data()), int64_t(p.size()),
                              &consumed, flags, c.nodes.data(), int64_t(c.nodes.size()));
    // Simplifying is skipped after a parse error, when the array may hold only part of a pattern.
    if (c.rc == 0 && simplify) zem::simplifyRegexp(c.nodes.data());
    return c;
}

// Every non-overlapping match, the way the builtin scans the text.
Spans findAll(const std::string& text, const std::string& pattern, int flags = 0,
              bool simplify = true) {
    Compiled c = compile(pattern, flags, simplify);
    EXPECT_EQ(c.rc, 0) << pattern.substr(0, 40);
    Spans out;
    if (c.rc != 0) return out;
    const std::u16string t = wide(text);
    const auto* tp = reinterpret_cast<const uint16_t*>(t.data());
    const int64_t n = int64_t(t.size());
    // The end of the text is never tried as a start, so an empty text gives no match even for a*,
    // and $ finds nothing in abc.
    for (int64_t p = 0; p < n;) {
        // The groups live in the nodes, so without the reset a back reference could see a span
        // left by an earlier start position.
        zem::resetRegexpGroups(c.nodes.data());
        int64_t len = 0;
        const int r = zem::matchRegexpNode(c.nodes.data(), tp, n, p, true, nullptr, nullptr, &len);
        if (r == zem::kRegexpNoMatch) {
            ++p;
            continue;
        }
        EXPECT_TRUE(r == zem::kRegexpMatched || r == zem::kRegexpMore) << pattern.substr(0, 40);
        if (r != zem::kRegexpMatched && r != zem::kRegexpMore) break;
        // The zero-based start and the length become a 1-based closed span. An empty match at
        // position 0 is {1, 0}, its end one below its start.
        out.push_back({p + 1, p + len});
        // An empty match still moves on by one unit; otherwise the loop would find it again
        // forever.
        p += len > 0 ? len : 1;
    }
    return out;
}

// The table holds pairs that differ in one feature, such as greedy against lazy or possessive
// repeats. For a{1,2}a{1,2} on seven a's, the first match takes 2 + 2 and gives {1, 4}; the second
// has three left, takes 2 + 1 and gives {5, 7}. In (x)(a|ab)c the matcher has to come back from
// the branch a to the branch ab before c fits.
TEST(Regexp, FindsMatches) {
    struct Case {
        const char* text;
        const char* pattern;
        int flags;
        Spans expected;
    };
    const Case cases[] = {
        {"abcabc", "b", 0, {{2, 2}, {5, 5}}},
        {"aaaa", "a{2,3}", 0, {{1, 3}}},
        {"aaaa", "a{2,3}?", 0, {{1, 2}, {3, 4}}},
        {"b", "a*", 0, {{1, 0}}},
        {"", "a*", 0, {}},
        {"abc", "$", 0, {}},
        {"xabc", "(x)(a|ab)c", 0, {{1, 4}}},
        {"ABC", "b", zem::kRegexpCaseInsensitive, {{2, 2}}},
        {"ABC", "[bc]", zem::kRegexpCaseInsensitive, {{2, 2}, {3, 3}}},
        {"a.b", "[.]", 0, {{2, 2}}},
        {"a]b", "[]]", 0, {{2, 2}}},
        {"a]b^", "[^]a]", 0, {{3, 3}, {4, 4}}},
        {"foo123bar45", "\\d+", 0, {{4, 6}, {10, 11}}},
        {"a1_ b", "\\w+", 0, {{1, 3}, {5, 5}}},
        {"ab ab", "\\bab", 0, {{1, 2}, {4, 5}}},
        {"hello world", "o w", 0, {{5, 7}}},
        {"<a><b>", "<.*>", 0, {{1, 6}}},
        {"<a><b>", "<.*?>", 0, {{1, 3}, {4, 6}}},
        {"aaa", "a*+a", 0, {}},
        {"aaa", "a++", 0, {{1, 3}}},
        {"cat dog", "cat|dog", 0, {{1, 3}, {5, 7}}},
        {"abab", "(ab)\\1", 0, {{1, 4}}},
        {"abac", "(a)b\\1", 0, {{1, 3}}},
        {"foobar foobaz", "foo(?=baz)", 0, {{8, 10}}},
        {"foobar foobaz", "foo(?!baz)", 0, {{1, 3}}},
        {"abc", "a(?#note)b", 0, {{1, 2}}},
        {"abcabd", "ab(?:c|d)", 0, {{1, 3}, {4, 6}}},
        {"x\ty", "\\t", 0, {{2, 2}}},
        {"aA", "\\x41", 0, {{2, 2}}},
        {"aA", "\\u0061", 0, {{1, 1}}},
        {"Q1z9", "[a-zA-Z0-9]", 0, {{1, 1}, {2, 2}, {3, 3}, {4, 4}}},
        {"Q1z9-", "[[:alnum:]]+", 0, {{1, 4}}},
        {"ab12", "[[:digit:]]", 0, {{3, 3}, {4, 4}}},
        {"AbC", "[a-c]+", zem::kRegexpCaseInsensitive, {{1, 3}}},
        {"a+b", "a\\+b", 0, {{1, 3}}},
        {"ab", "^b", 0, {}},
        {"ab", "^a", 0, {{1, 1}}},
        {"aaa", "(a{1,2}){2}", 0, {{1, 3}}},
        {"aaaaa", "a{1,2}a{1,2}", 0, {{1, 4}}},
        {"aaaaaaa", "a{1,2}a{1,2}", 0, {{1, 4}, {5, 7}}},
        {"xyz", "", 0, {{1, 0}, {2, 1}, {3, 2}}},
        {"ab", "a|", 0, {{1, 1}, {2, 1}}},
        {"aab", "(a|)*ab", 0, {{1, 3}}},
        {"aab", "(?:a*)*b", 0, {{1, 3}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findAll(c.text, c.pattern, c.flags), c.expected) << c.pattern << " on " << c.text;
        // The simplifier never changes what matches.
        EXPECT_EQ(findAll(c.text, c.pattern, c.flags, false), c.expected)
            << c.pattern << " (not simplified) on " << c.text;
    }
}

// Each pattern has to fail in the parser, not later in the matcher. Some are stricter than in
// other dialects: an escaped dot is refused, while [.] is accepted, and so is a count of {0}. A
// lower count of 256 is refused because the lower count is packed below a factor of 256 in the
// node's value.
TEST(Regexp, ParseErrors) {
    const char* patterns[] = {
        "\\.",   "\\",    "\\q",    "\\x4",    "\\xg0",  "\\u12",  "[[:bogus:]]", "*a",
        "a{",    "a{x}",  "a{2",    "a{0}",    "a{3,2}", "a{2,3",  "|a",          "a||b",
        "(a",    "a)",    "[abc",   "[\\]]",   "a**",    "a{2}{3}", "]",          "}",
        "a{1000000}", "a{99999999999999999999}", "a{256}", "(?x)", "(?#abc", "[z-a]",
    };
    for (const char* p : patterns) EXPECT_EQ(compile(p).rc, zem::kRegexpParseError) << p;
    // Counts up to the limits are fine.
    EXPECT_EQ(compile("a{255,999999}").rc, 0);
    // A missing upper count means no upper limit, unlike the unclosed a{2 above.
    EXPECT_EQ(compile("a{2,}").rc, 0);
}

// A node's size counts itself and all nodes below it, which is how the next sibling is found. For
// a*b*c* the root has 1 + 2 + 5 = 8: itself, a* with two nodes, and the inner sequence with 1 + 2
// + 2 = 5.
TEST(Regexp, NodeLayout) {
    // a sequence is a right-nested chain: (a*, (b*, c*)) in prefix order
    Compiled c = compile("a*b*c*", 0, false);
    ASSERT_EQ(c.rc, 0);
    // Columns are kind, size and value. Kind 7 is a sequence, 10 a repeat and 0 a character. A
    // repeat's value is the lower count plus 256 times the upper one, so 256000000 is 0 with
    // 1000000, the mark for no upper limit.
    const int32_t expected[][4] = {
        {7, 8, 0, 0},       {10, 2, 256000000, 0}, {0, 1, 'a', 0}, {7, 5, 0, 0},
        {10, 2, 256000000, 0}, {0, 1, 'b', 0},     {10, 2, 256000000, 0}, {0, 1, 'c', 0},
    };
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(c.nodes[size_t(i)].kind, expected[i][0]) << i;
        EXPECT_EQ(c.nodes[size_t(i)].size, expected[i][1]) << i;
        EXPECT_EQ(c.nodes[size_t(i)].value, expected[i][2]) << i;
    }
    Compiled g = compile("(a)|[^x-z]", 0, false);
    ASSERT_EQ(g.rc, 0);
    // The alternation has size 5: itself, the group with its character, and the negation with its
    // range. The second branch therefore starts at index 1 + 2 = 3.
    EXPECT_EQ(g.nodes[0].kind, 9);
    EXPECT_EQ(g.nodes[0].size, 5);
    EXPECT_EQ(g.nodes[1].kind, 16);
    // Before any match the group node holds -1, the same value that collecting gives for a group
    // that took no part.
    EXPECT_EQ(g.nodes[1].value, -1);
    EXPECT_EQ(g.nodes[3].kind, 6);
    EXPECT_EQ(g.nodes[4].kind, 3);
    EXPECT_EQ(g.nodes[4].value, 'x');
    EXPECT_EQ(g.nodes[4].second, 'z');
}

TEST(Regexp, Simplifier) {
    // Three ranges become the class alnum alone.
    Compiled s = compile("[a-zA-Z0-9]");
    ASSERT_EQ(s.rc, 0);
    EXPECT_EQ(s.nodes[0].kind, 2);
    EXPECT_EQ(s.nodes[0].value, 10);
    EXPECT_EQ(s.nodes[0].size, 1);
    // Runs of characters become one string.
    Compiled t = compile("ab.c");
    // The dot joins the string as well: one string node and four children make the size 5.
    EXPECT_EQ(t.nodes[0].kind, 8);
    EXPECT_EQ(t.nodes[0].size, 5);
    // Twin repeats merge: a{1,2}a{1,2} is a{2,4}.
    Compiled r = compile("a{1,2}a{1,2}");
    EXPECT_EQ(r.nodes[0].kind, 10);
    // The lower counts add up to 2 and the upper ones to 4, packed as 2 + 256 * 4 = 1026.
    EXPECT_EQ(r.nodes[0].value, 2 + 256 * 4);
    // Possessive twins do not merge (a++a++ can never match).
    Compiled p = compile("a++a++");
    // The root is still a sequence. Merged into a single a++ the pattern would start to match,
    // which would change its meaning.
    EXPECT_EQ(p.nodes[0].kind, 7);
    // Nested repeats merge only when every count stays reachable.
    Compiled n = compile("(?:a*)*");
    EXPECT_EQ(n.nodes[0].kind, 10);
    EXPECT_EQ(n.nodes[0].size, 2);
    // This one can match zero or two a's but not one. Merged into a{0,2} it would also accept a
    // single a, so both repeats stay: two repeat nodes and the character make the size 3.
    Compiled k = compile("(?:a{2}){0,1}");
    EXPECT_EQ(k.nodes[0].kind, 10);
    EXPECT_EQ(k.nodes[0].size, 3);
}

// Groups are numbered by their opening parenthesis, so the nested (c) comes last of the four. The
// match starts at position 1 of zabc and covers three units.
TEST(Regexp, Groups) {
    Compiled c = compile("(a)(x)?(b(c))");
    ASSERT_EQ(c.rc, 0);
    ASSERT_EQ(zem::countRegexpGroups(c.nodes.data()), 4);
    const std::u16string t = u"zabc";
    zem::resetRegexpGroups(c.nodes.data());
    int64_t len = 0;
    const int r = zem::matchRegexpNode(c.nodes.data(), reinterpret_cast<const uint16_t*>(t.data()),
                                       4, 1, true, nullptr, nullptr, &len);
    ASSERT_TRUE(r == zem::kRegexpMatched || r == zem::kRegexpMore);
    EXPECT_EQ(len, 3);
    int32_t g[8] = {};
    zem::collectRegexpGroups(c.nodes.data(), 4, g);
    // Pairs of zero-based start and length, one per group: a at 1, the unused (x) as -1 -1, bc at
    // 2 with length 2, and c at 3.
    const int32_t expected[8] = {1, 1, -1, -1, 2, 2, 3, 1};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(g[i], expected[i]) << i;
    // Group indexes are zero-based here, so with four groups index 4 is the first that does not
    // exist.
    EXPECT_EQ(zem::findRegexpGroup(c.nodes.data(), 4), nullptr);
}

// The parser accepts a reference to a group that is not there; the matcher reports it when it gets
// that far. The text starts with a so that the reference is actually reached.
TEST(Regexp, BackReferenceWithoutGroupIsInternalError) {
    Compiled c = compile("a\\2");
    ASSERT_EQ(c.rc, 0);
    zem::resetRegexpGroups(c.nodes.data());
    const std::u16string t = u"aa";
    int64_t len = 0;
    EXPECT_EQ(zem::matchRegexpNode(c.nodes.data(), reinterpret_cast<const uint16_t*>(t.data()), 2, 0,
                                   true, nullptr, nullptr, &len),
              zem::kRegexpInternal);
}

// A nonzero answer asks the matcher to stop. The argument is the context pointer, passed as null
// below.
int stopAtOnce(void*) { return 1; }

// The text has no b, so the matcher would have to go through 2 * 2 * 2 = 8 combinations of
// branches before giving up. The callback ends that, and the result is the aborted code rather
// than no match.
TEST(Regexp, AbortCallbackStopsBacktracking) {
    Compiled c = compile("(a|a)(a|a)(a|a)b");
    ASSERT_EQ(c.rc, 0);
    zem::resetRegexpGroups(c.nodes.data());
    const std::u16string t = u"aaaa";
    int64_t len = 0;
    EXPECT_EQ(zem::matchRegexpNode(c.nodes.data(), reinterpret_cast<const uint16_t*>(t.data()), 4, 0,
                                   true, stopAtOnce, nullptr, &len),
              zem::kRegexpAborted);
}

TEST(Regexp, DeepAndLongPatterns) {
    // 100,000 nested groups: refused, no stack exhaustion.
    std::string deep(100000, '(');
    deep += 'a';
    deep += std::string(100000, ')');
    // Large enough for the 100,000 groups and the character, so the refusal comes from the depth
    // and not from a full array.
    std::vector<RegexpNode> nodes(300000);
    const std::u16string d = wide(deep);
    int64_t consumed = 0;
    EXPECT_EQ(zem::compileRegexp(reinterpret_cast<const uint16_t*>(d.data()), int64_t(d.size()),
                                 &consumed, 0, nodes.data(), int64_t(nodes.size())),
              zem::kRegexpParseError);
    // A long literal is one string node.
    std::string lit;
    for (int i = 0; i < 20000; ++i) lit += char('a' + i % 26);
    // Two units come before the literal, so it covers 3 to 20002. The spans are compared inside
    // EXPECT_TRUE.
    EXPECT_TRUE(findAll("xx" + lit + "y", lit) == (Spans{{3, 20002}}));
    // Moderately nested groups work.
    std::string nested = std::string(500, '(') + "ab" + std::string(500, ')');
    EXPECT_EQ(findAll("zab", nested), (Spans{{2, 3}}));
    // Node capacity exhausted is a parse error.
    std::vector<RegexpNode> few(3);
    // Two repeats in a sequence need 1 + 2 + 2 = 5 nodes, and only 3 are offered.
    const std::u16string p = u"a*b*";
    EXPECT_EQ(zem::compileRegexp(reinterpret_cast<const uint16_t*>(p.data()), 4, &consumed, 0,
                                 few.data(), 3),
              zem::kRegexpParseError);
}

// Calls the builtin as the engine would, with its arguments on the value stack.
class RegexpBuiltinTest : public zem_test::EngineTest {
protected:
    // Pushes the text first and the pattern second, then asks for nargout results. The code
    // selects the variant: r respects case and i ignores it. Results stay on the stack for the
    // caller to read.
    int run(const std::string& text, const std::string& pattern, char code, int64_t nargout) {
        const std::u16string t = wide(text), p = wide(pattern);
        EXPECT_EQ(zem::pushWideString(ctx, int64_t(t.size()), reinterpret_cast<const uint16_t*>(t.data())), 0);
        EXPECT_EQ(zem::pushWideString(ctx, int64_t(p.size()), reinterpret_cast<const uint16_t*>(p.data())), 0);
        return zem::regexpBuiltin(ctx, 2, nargout, code);
    }
};

TEST_F(RegexpBuiltinTest, StartsEndsAndGroups) {
    const int64_t before = ctx->descriptorTop;
    ASSERT_EQ(run("xabcxab", "(x)(a|ab)c", 'r', 3), 0);
    // Each value takes three descriptor words, so three results make 9, and the two arguments are
    // gone. Only the first xabc matches; the xab at the end lacks its c.
    EXPECT_EQ(ctx->descriptorTop, before + 9);
    EXPECT_EQ(doubles(0), (std::vector<double>{1}));
    EXPECT_EQ(doubles(1), (std::vector<double>{4}));
    int64_t count = 0;
    zem::Word* first = nullptr;
    ASSERT_EQ(zem::getListItems(ctx, 2, &count, &first), 0);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(zem::getListItem(ctx, 2, 1), 0);
    // Rows [start end] per group, row by row.
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 1, 2, 3}));
}

TEST_F(RegexpBuiltinTest, CaseInsensitiveAndEmpty) {
    ASSERT_EQ(run("ABC", "[bc]", 'i', 1), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{2, 3}));
    // Removes the first run's only result before the second run pushes its own values.
    zem::popValue(ctx);
    // An empty text gives empty starts and ends, although a* could match nothing at all.
    ASSERT_EQ(run("", "a*", 'r', 2), 0);
    EXPECT_TRUE(doubles(0).empty());
    EXPECT_TRUE(doubles(1).empty());
}

TEST_F(RegexpBuiltinTest, ParseErrorRaised) {
    const int64_t before = ctx->descriptorTop;
    // Only a nonzero code is expected here, not a particular one, because the builtin raises the
    // parse error through the engine.
    EXPECT_NE(run("a.b", "\\.", 'r', 1), 0);
    // The scratch row is gone; only the arguments stay for unwinding.
    EXPECT_EQ(ctx->descriptorTop, before + 6);
}

}  // namespace
