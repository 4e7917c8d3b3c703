// The compiler's lexical routines: blanks, comments, continuations and line
// ends; keywords; names; statement text; command syntax; statement ends.

#include "compiler/lexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

namespace {

using namespace zem;

// Calls the lexical routines directly on short texts and checks what each returns, the position it
// reaches and the line ends it counts. The fixture's skip, read and command wrappers copy the text
// into an exactly sized buffer, supply the output buffers and gather the results in a small
// struct, so most tests are tables of cases. Positions are byte offsets that the routines move
// forward. errorTables supplies the engine's messages, which lets tests compare the wording of
// raised errors. Tests about embedded text set the comment markers and their option in ctx before
// they call a routine.
const BuiltinRecord* errorTables() {
    static const BuiltinRecord table[] = {makeErrorTableRecord(engineErrorTable()), tableEnd()};
    return table;
}

// The text in a buffer of its exact size, without a NUL behind it, so that
// a read past its end is caught by the address sanitizer.
std::vector<char> exact(const std::string& text) { return std::vector<char>(text.begin(), text.end()); }

class LexerTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(registerBuiltinTable(ctx, errorTables(), 0), 0);
    }

    // The result is 0 when nothing was skipped, 1 when only blanks, block comments or
    // continuations were passed, and 2 when a line end, the end of the text or an accepted
    // separator was reached. The number of line ends passed goes to lines.
    struct Skip {
        int result;
        int64_t position;
        int64_t lines;
    };
    Skip skip(const std::string& text, bool comments = true, bool separators = false,
              int64_t from = 0) {
        Skip s{0, from, 0};
        std::vector<char> t = exact(text);
        s.result = skipBlanksAndComments(ctx, t.data(), int64_t(t.size()), &s.position,
                                         comments, separators, &s.lines);
        return s;
    }

    // The left part and the target count are meaningful only when a split was asked for; otherwise
    // targets stays -1. The field position is also the start position handed to the routine, and
    // on an error it tells where reading stopped.
    struct Read {
        int error = 0;
        std::string left;
        std::string right;
        int64_t targets = -1;
        int64_t position = 0;
        int64_t lines = 0;
        int64_t rightOffset = 0;
    };
    Read read(const std::string& text, bool split = false, int64_t capacity = 4096,
              bool closerEnds = false) {
        Read r;
        // The buffer is 16 bytes larger than the capacity the routine is told, so a small overrun
        // stays inside the vector.
        std::vector<char> out(size_t(capacity) + 16, '#');
        int64_t right = -1;
        int64_t left = -1;
        int64_t targets = -1;
        std::vector<char> t = exact(text);
        // Null pointers for the target count and the left length ask for plain text, in which "="
        // has no special meaning.
        r.error = readStatementTextUntil(ctx, t.data(), int64_t(t.size()), &r.position,
                                         out.data(), capacity, &right, split ? &targets : nullptr,
                                         split ? &left : nullptr, &r.lines, closerEnds);
        // The lengths start at -1 and are used only after success, because a negative length
        // turned into size_t would be enormous.
        if (r.error == 0) {
            int64_t leftLength = split ? left : 0;
            // Both parts share one buffer, and the right one begins at the left length rounded up
            // to a multiple of 8. A left part of 9 bytes gives (9 + 7) / 8 * 8 = 16, and an empty
            // one gives 0.
            r.rightOffset = (leftLength + 7) / 8 * 8;
            r.left.assign(out.data(), size_t(leftLength));
            r.right.assign(out.data() + r.rightOffset, size_t(right));
            r.targets = split ? targets : -1;
        }
        return r;
    }

    struct Command {
        int error = 0;
        std::string out;
        int64_t position = 0;
        int64_t lines = 0;
    };
    // Converts one command from the start of the text. As in read, the buffer has spare bytes
    // behind the stated capacity, and the output is copied only when the call succeeded.
    Command command(const std::string& text, int64_t capacity = 4096) {
        Command c;
        std::vector<char> out(size_t(capacity) + 16, '#');
        int64_t length = -1;
        std::vector<char> t = exact(text);
        c.error = convertCommandSyntax(ctx, t.data(), int64_t(t.size()), &c.position,
                                       out.data(), capacity, &length, &c.lines);
        if (c.error == 0) c.out.assign(out.data(), size_t(length));
        return c;
    }

    // Must be called right after the failing routine, because the message includes the name that
    // was raised with the error.
    std::string lastMessage(int code) {
        char buffer[200];
        int64_t length = 0;
        getErrorMessageText(ctx, code, 1, buffer, sizeof(buffer), &length);
        return std::string(buffer, size_t(length));
    }
};

// ---------------------------------------------------------------------------
// skipBlanksAndComments

TEST_F(LexerTest, SkipAnswersAndLineCounts) {
    struct Case {
        const char* text;
        bool separators;
        int result;
        int64_t position;
        int64_t lines;
    };
    const Case cases[] = {
        {"x", false, 0, 0, 0},
        {"  x", false, 1, 2, 0},
        {"\t x", false, 1, 2, 0},
        {"% comment\nx", false, 2, 10, 1},
        {"// comment\r\nx", false, 2, 12, 1},
        {" ...\nb", false, 1, 5, 1},
        {" ... anything here\n   b", false, 1, 22, 1},
        {"...\n\n\nb", false, 1, 6, 1},
        {"\nx", false, 2, 1, 1},
        {"\r\nx", false, 2, 2, 1},
        {"\rx", false, 2, 1, 1},
        {"\r\r\n\n\rx", false, 2, 5, 4},
        {"", false, 2, 0, 0},
        {"   ", false, 2, 3, 0},
        {"% only a comment", false, 2, 16, 0},
        {"/*/x", false, 1, 3, 0},
        {"/**/x", false, 1, 4, 0},
        {"/* a\r\nb\rc\nd */x", false, 1, 14, 3},
        {"/* never closed\n", false, 2, 16, 1},
        {", x", false, 0, 0, 0},
        {", x", true, 2, 2, 0},
        {" ;;, x", true, 2, 5, 0},
        {"  ", true, 2, 2, 0},
        {"x...\n", false, 0, 0, 0},
        {" / x", false, 1, 1, 0},
        {" .5", false, 1, 1, 0},
    };
    for (const Case& c : cases) {
        Skip s = skip(c.text, true, c.separators);
        EXPECT_EQ(s.result, c.result) << c.text;
        EXPECT_EQ(s.position, c.position) << c.text;
        EXPECT_EQ(s.lines, c.lines) << c.text;
    }
}

TEST_F(LexerTest, SkipWithCommentsOffLeavesCommentsAlone) {
    Skip s = skip(" % x", false);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.position, 1);
    s = skip("/* x */", false);
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, 0);
    // Continuations and line ends are still stepped over.
    s = skip(" ...\n\nx", false);
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.position, 6);
    EXPECT_EQ(s.lines, 1);
}

TEST_F(LexerTest, SkipWithoutLineCounter) {
    // A null line counter is allowed. The result is 2 because line ends were crossed, and the
    // position also passes the blank behind them.
    std::string text = "\n\n x";
    int64_t p = 0;
    EXPECT_EQ(skipBlanksAndComments(ctx, text.data(), int64_t(text.size()), &p, 1, 0, nullptr), 2);
    EXPECT_EQ(p, 3);
}

TEST_F(LexerTest, EmbeddedOpenMarkerIsNoComment) {
    // The markers are stored with their closing NUL, hence three bytes for two characters. The
    // open marker begins with "%" and would otherwise be skipped as a comment, so it has to be
    // recognised first.
    std::memcpy(ctx->commentOpenMarker, "%{", 3);
    std::memcpy(ctx->commentCloseMarker, "}%", 3);
    Skip s = skip("%{ text }%");
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.position, 0);
    s = skip("  %{ text");
    EXPECT_EQ(s.result, 1);
    EXPECT_EQ(s.position, 2);
    // A plain "%" is still a comment.
    s = skip("% comment\nx");
    EXPECT_EQ(s.result, 2);
    EXPECT_EQ(s.position, 10);
}

// ---------------------------------------------------------------------------
// matchKeyword

TEST_F(LexerTest, KeywordsMatchOnlyAsWholeWords) {
    struct Case {
        const char* text;
        const char* keyword;
        bool match;
        int64_t position;
    };
    // A keyword must be followed by the end of the text or by a byte that cannot continue a name,
    // such as ";", "(" or a blank. Letters, digits and underscores continue it, so endx and end_1
    // do not match. A failed match leaves the position at 0, which lets a caller try the next
    // keyword from the same place.
    const Case cases[] = {
        {"end", "end", true, 3},      {"end;", "end", true, 3},   {"end(", "end", true, 3},
        {"end x", "end", true, 3},    {"endx", "end", false, 0},  {"end_1", "end", false, 0},
        {"end1", "end", false, 0},    {"End", "end", false, 0},   {"en", "end", false, 0},
        {"", "end", false, 0},        {"if(x)", "if", true, 2},   {"if_1", "if", false, 0},
        {"function f", "function", true, 8},
        {"endfunction", "end", false, 0},
        {"use\xC3\xA9", "use", true, 3},  // a byte of 128 or more is no identifier character
    };
    for (const Case& c : cases) {
        std::vector<char> text = exact(c.text);
        int64_t p = 0;
        EXPECT_EQ(matchKeyword(text.data(), int64_t(text.size()), &p, c.keyword), c.match)
            << c.text;
        EXPECT_EQ(p, c.position) << c.text;
    }
}

TEST_F(LexerTest, KeywordMatchesAtAPosition) {
    std::string text = "x; else";
    // The position is an offset into the whole text. It moves from 3 to 7, just behind the four
    // letters of else.
    int64_t p = 3;
    EXPECT_TRUE(matchKeyword(text.data(), int64_t(text.size()), &p, "else"));
    EXPECT_EQ(p, 7);
}

// ---------------------------------------------------------------------------
// parseNameList

TEST_F(LexerTest, NamesAreAppendedAndFound) {
    char names[4 * 32] = {};
    int64_t count = 0;
    struct Step {
        const char* text;
        int64_t index;
        int64_t count;
        int64_t position;
    };
    // The steps share one table, so their order matters. Entry i starts at byte 32 * i, and a new
    // name takes the next free entry while a known one returns its old index. After abc, ab and
    // abcd have taken entries 0 to 2, the last two steps find ab at 1 and abc at 0 without raising
    // the count. A shared beginning is no match.
    const Step steps[] = {
        {"abc=1", 0, 1, 3}, {"ab)", 1, 2, 2}, {"abcd ", 2, 3, 4}, {"ab", 1, 3, 2}, {"abc", 0, 3, 3},
    };
    for (const Step& s : steps) {
        std::vector<char> text = exact(s.text);
        int64_t p = 0;
        int64_t index = -5;
        ASSERT_EQ(parseNameList(text.data(), int64_t(text.size()), &p, names, &count, 4, 0, 0,
                                &index, nullptr, ctx),
                  0)
            << s.text;
        EXPECT_EQ(index, s.index) << s.text;
        EXPECT_EQ(count, s.count) << s.text;
        EXPECT_EQ(p, s.position) << s.text;
    }
    EXPECT_STREQ(names, "abc");
    EXPECT_STREQ(names + 32, "ab");
    EXPECT_STREQ(names + 64, "abcd");
    // Entries are NUL-padded.
    for (int i = 3; i < 32; ++i) EXPECT_EQ(names[i], '\0');
}

TEST_F(LexerTest, ReusedNameIsAnErrorOnlyWhenAsked) {
    char names[2 * 32] = {};
    int64_t count = 0;
    std::string text = "a";
    int64_t p = 0;
    int64_t index = -5;
    // The flag after the capacity makes a listed name an error, as in a parameter list where each
    // name may occur once. The next flag permits "~".
    ASSERT_EQ(parseNameList(text.data(), 1, &p, names, &count, 2, 1, 0, &index, nullptr, ctx), 0);
    p = 0;
    EXPECT_EQ(parseNameList(text.data(), 1, &p, names, &count, 2, 1, 0, &index, nullptr, ctx),
              kErrReusedVarName);
    // Even with the error the index of the earlier entry is reported and the position lies behind
    // the name, while the count stays as it was.
    EXPECT_EQ(index, 0);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(count, 1);
}

TEST_F(LexerTest, NameOf32CharactersFillsTheEntry) {
    std::string name(32, 'q');
    char names[2 * 32];
    // The filler shows whether a byte behind the entry is touched. A name of 32 characters leaves
    // no room for a NUL, so code that reads the table must stop at 32 bytes and not rely on a
    // terminator.
    std::memset(names, 'Z', sizeof(names));
    int64_t count = 0;
    int64_t p = 0;
    ASSERT_EQ(parseNameList(name.data(), 32, &p, names, &count, 2, 0, 0, nullptr, nullptr, ctx), 0);
    EXPECT_EQ(std::string(names, 32), name);
    EXPECT_EQ(names[32], 'Z');  // nothing written past the entry
    // Found again: the comparison stops at 32 bytes.
    p = 0;
    int64_t index = -5;
    EXPECT_EQ(parseNameList(name.data(), 32, &p, names, &count, 2, 1, 0, &index, nullptr, ctx),
              kErrReusedVarName);
    EXPECT_EQ(index, 0);
}

TEST_F(LexerTest, NameOf33CharactersIsRaisedWithTheName) {
    std::string name(33, 'n');
    char names[32] = {};
    int64_t count = 0;
    int64_t p = 0;
    EXPECT_EQ(parseNameList(name.data(), 33, &p, names, &count, 1, 0, 0, nullptr, nullptr, ctx),
              kErrNameTooLong);
    // The length is checked before the name is stored, so the table has gained no entry. The
    // message shows the full name of 33 characters.
    EXPECT_EQ(count, 0);
    EXPECT_EQ(lastMessage(kErrNameTooLong), "Name too long '" + name + "'");
}

TEST_F(LexerTest, UnknownNameWithoutCapacityIsRaisedAsVariableNotFound) {
    char names[32] = {};
    std::memcpy(names, "known", 5);
    int64_t count = 1;
    std::string text = "known";
    int64_t p = 0;
    int64_t index = -5;
    // A capacity of 0 turns the call into a pure lookup. The name known is found in entry 0, and
    // other is reported as a variable not found rather than as a table overflow.
    EXPECT_EQ(parseNameList(text.data(), 5, &p, names, &count, 0, 0, 0, &index, nullptr, ctx), 0);
    EXPECT_EQ(index, 0);
    text = "other";
    p = 0;
    EXPECT_EQ(parseNameList(text.data(), 5, &p, names, &count, 0, 0, 0, &index, nullptr, ctx),
              kErrVarNotFound);
    EXPECT_EQ(lastMessage(kErrVarNotFound), "Variable not found 'other'");
    // At most the first 32 characters are shown.
    std::string longName = std::string(32, 'v') + "w";
    p = 0;
    // The length check comes first.
    EXPECT_EQ(parseNameList(longName.data(), 33, &p, names, &count, 0, 0, 0, &index, nullptr, ctx),
              kErrNameTooLong);
}

TEST_F(LexerTest, NameErrors) {
    char names[32] = {};
    int64_t count = 0;
    struct Case {
        const char* text;
        char* table;
        int64_t capacity;
        int error;
    };
    const Case cases[] = {
        {"1a", names, 1, kErrBadVarName},
        {"~", names, 1, kErrBadVarName},
        {"", names, 1, kErrBadVarName},
        {"\xC3\xA9", names, 1, kErrBadVarName},
        {"a", nullptr, 1, kErrVarNotFound},
    };
    // Each failure leaves the position at the start and adds no entry. A table pointer of null
    // gives kErrVarNotFound although the capacity is 1. Digits, "~" without permission, an empty
    // text and bytes of 128 or more cannot begin a name.
    for (const Case& c : cases) {
        std::vector<char> text = exact(c.text);
        int64_t p = 0;
        EXPECT_EQ(parseNameList(text.data(), int64_t(text.size()), &p, c.table, &count, c.capacity,
                                0, 0, nullptr, nullptr, ctx),
                  c.error)
            << c.text;
        EXPECT_EQ(p, 0) << c.text;
    }
    // A full table.
    std::string text = "a";
    int64_t p = 0;
    // The loop above has stored nothing, so a takes the single entry. The new name b then exceeds
    // the capacity, and the count stays 1.
    ASSERT_EQ(parseNameList(text.data(), 1, &p, names, &count, 1, 0, 0, nullptr, nullptr, ctx), 0);
    text = "b";
    p = 0;
    EXPECT_EQ(parseNameList(text.data(), 1, &p, names, &count, 1, 0, 0, nullptr, nullptr, ctx),
              kErrVarTableOverflow);
    EXPECT_EQ(count, 1);
}

TEST_F(LexerTest, TildeWhenAllowed) {
    char names[32] = {};
    int64_t count = 0;
    std::string text = "~,x";
    int64_t p = 0;
    int64_t index = 7;
    // With the last flag set, "~" stands for an ignored position: it is consumed, yields index -1
    // and takes no table entry.
    EXPECT_EQ(parseNameList(text.data(), 3, &p, names, &count, 1, 0, 1, &index, nullptr, ctx), 0);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(p, 1);
    EXPECT_EQ(count, 0);
}

TEST_F(LexerTest, NameKindsAreWholeWords) {
    struct Case {
        const char* text;
        int64_t kind;
    };
    const Case cases[] = {
        {"varargin", kNameVarargin},   {"namedargin", kNameNamedargin},
        {"varargout", kNameVarargout}, {"vararginx", kNameOrdinary},
        {"varargin_", kNameOrdinary},  {"Varargin", kNameOrdinary},
        {"vararg", kNameOrdinary},     {"varargouts", kNameOrdinary},
        {"x", kNameOrdinary},
    };
    // Each case gets an empty table of one entry. The special names are recognised by their full
    // spelling and case, so vararginx and Varargin are ordinary, but they are still stored like
    // other names.
    for (const Case& c : cases) {
        char names[32] = {};
        int64_t count = 0;
        std::vector<char> text = exact(c.text);
        int64_t p = 0;
        int64_t kind = -1;
        ASSERT_EQ(parseNameList(text.data(), int64_t(text.size()), &p, names, &count, 1, 0, 0,
                                nullptr, &kind, ctx),
                  0);
        EXPECT_EQ(kind, c.kind) << c.text;
    }
}

// ---------------------------------------------------------------------------
// readStatementText

TEST_F(LexerTest, StatementTextIsNormalised) {
    struct Case {
        const char* text;
        const char* right;
    };
    // Within square brackets a blank between two elements becomes a comma and a line end becomes a
    // semicolon, while separators before the closing bracket are dropped. A sign with a blank
    // before it but none behind starts a new element: [1 -2] gives [1,-2], but [1 - 2] gives
    // [1-2]. A quote right behind an operand is a transpose, and one after a blank in brackets
    // opens a string. Quoted text keeps its blanks, and a ";" inside it does not end the
    // statement.
    const Case cases[] = {
        {"[a /* x */ b]", "[a,b]"},
        {"[1 -2]", "[1,-2]"},
        {"[1 - 2]", "[1-2]"},
        {"[1 , 2]", "[1,2]"},
        {"[1 2\n3 4]", "[1,2;3,4]"},
        {"[1 2\r\n3 4]", "[1,2;3,4]"},
        {"[1,2,]", "[1,2]"},
        {"[1;2;]", "[1;2]"},
        {"[1 ;2]", "[1;2]"},
        {"[1 2 ]", "[1,2]"},
        {"[ 1 2]", "[1,2]"},
        {"[1 2;\n3 4]", "[1,2;3,4]"},
        {"a'", "a'"},
        {"[x' y']", "[x',y']"},
        {"[a 'x']", "[a,'x']"},
        {"[a == b]", "[a==b]"},
        {"[a .* b]", "[a.*b]"},
        {"a + b * c", "a+b*c"},
        {"f (x)", "f(x)"},
        {"f(a,\n b)", "f(a,b)"},
        {"{1, 2}", "{1,2}"},
        {"{1,\n2}", "{1,2}"},
        {"x = 1 + ...\n 2", "x=1+2"},
        {"'a % b'", "'a % b'"},
        {"'a;b', c", "'a;b'"},
        {"\"a b\"'", "\"a b\"'"},
        {"x.'", "x.'"},
        {"x ./ y", "x./y"},
        {"a(1, :)", "a(1,:)"},
        {"[f(1, 2) 3]", "[f(1,2),3]"},
        {"'it\\'s' x", "'it\\'s'x"},
        {"x % comment", "x"},
        {"x // comment", "x"},
        {"@(x) x + 1", "@(x)x+1"},
    };
    for (const Case& c : cases) {
        Read r = read(c.text);
        ASSERT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(r.right, c.right) << c.text;
    }
}

TEST_F(LexerTest, AssignmentSplit) {
    struct Case {
        const char* text;
        const char* left;
        const char* right;
        int64_t targets;
    };
    // The split happens at an "=" outside all brackets that is not part of ==, <=, >= or ~=, so
    // x(a == 1) = 0 splits at the second one. The targets are the elements of a bracketed left
    // side, with "~" included, and any other left side counts as one. Without a split, or with
    // nothing before the "=", the left part is empty, the count is 0 and the whole text goes to
    // the right.
    const Case cases[] = {
        {"[a,b] = f(x)", "[a,b]", "f(x)", 2},
        {"[a b] = f(x)", "[a,b]", "f(x)", 2},
        {"[a ,b] = f", "[a,b]", "f", 2},
        {"[a, ~, c] = f", "[a,~,c]", "f", 3},
        {"(a, b) = f", "(a,b)", "f", 2},
        {"x = 3", "x", "3", 1},
        {"x=3", "x", "3", 1},
        {"s.a(2) = [1 2]", "s.a(2)", "[1,2]", 1},
        {"x(a == 1) = 0", "x(a==1)", "0", 1},
        {"x = 'it''s'", "x", "'it''s'", 1},
        {"x = y == 2", "x", "y==2", 1},
        {"x == 3", "", "x==3", 0},
        {"x <= 3", "", "x<=3", 0},
        {"x >= 3", "", "x>=3", 0},
        {"x ~= 3", "", "x~=3", 0},
        {"[a, b]", "", "[a,b]", 0},
        {"f(x = 2)", "", "f(x=2)", 0},
        {"= 3", "", "=3", 0},
        {"abcdefgh = 1", "abcdefgh", "1", 1},
        {"abcdefghi = 1", "abcdefghi", "1", 1},
    };
    for (const Case& c : cases) {
        Read r = read(c.text, true);
        ASSERT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(r.left, c.left) << c.text;
        EXPECT_EQ(r.right, c.right) << c.text;
        EXPECT_EQ(r.targets, c.targets) << c.text;
    }
    // The right part starts at the next multiple of 8 bytes.
    EXPECT_EQ(read("x = 1", true).rightOffset, 8);
    EXPECT_EQ(read("abcdefgh = 1", true).rightOffset, 8);
    EXPECT_EQ(read("abcdefghi = 1", true).rightOffset, 16);
    // Without a split "=" is an ordinary byte.
    EXPECT_EQ(read("x = 3").right, "x=3");
}

TEST_F(LexerTest, StatementEndsAndPositions) {
    struct Case {
        const char* text;
        const char* right;
        int64_t position;
        int64_t lines;
    };
    // The position stops at the comma, semicolon or line end that ends the statement and does not
    // pass it, so the ending line end is not counted. Line ends inside brackets or after a
    // continuation are counted. In "f(1,\n2); b" the ";" is at offset 7 and one line was crossed.
    // When a comment follows, the position stays right behind the text, as in "a  % c".
    const Case cases[] = {
        {"a = 1, b", "a=1", 5, 0},
        {"a; b", "a", 1, 0},
        {"a ; b", "a", 2, 0},
        {"a\nb", "a", 1, 0},
        {"a  % c\nb", "a", 1, 0},
        {"f(1,\n2); b", "f(1,2)", 7, 1},
        {"[1\n2]\nb", "[1;2]", 5, 1},
        {"x", "x", 1, 0},
        {"x ...\n + 1\ny", "x+1", 10, 1},
    };
    for (const Case& c : cases) {
        Read r = read(c.text);
        ASSERT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(r.right, c.right) << c.text;
        EXPECT_EQ(r.position, c.position) << c.text;
        EXPECT_EQ(r.lines, c.lines) << c.text;
    }
}

TEST_F(LexerTest, StatementTextErrors) {
    struct Case {
        const char* text;
        int error;
        int64_t position;
    };
    // A position of -1 means that the offset is not checked. For an unmatched or wrong closer the
    // position is that of the closer, so [1) gives 2, and for an open string it is the line end
    // that cut it off. Braces do not turn blanks into commas, so {1 2} is an error while [1 2] is
    // not.
    const Case cases[] = {
        {"a /* x */ b", kErrSyntaxErr, -1},
        {"a b", kErrSyntaxErr, -1},
        {"{1 2}", kErrSyntaxErr, -1},
        {")", kErrUnexpectedRightPar, 0},
        {"]", kErrUnexpectedRightBracket, 0},
        {"}", kErrUnexpectedRightBrace, 0},
        {"[1)", kErrUnexpectedRightPar, 2},
        {"[1}", kErrUnexpectedRightBrace, 2},
        {"(1]", kErrUnexpectedRightBracket, 2},
        {"{1]", kErrUnexpectedRightBracket, 2},
        {"x = (1))", kErrUnexpectedRightPar, 7},
        {"f(a\nb)", kErrSyntaxErr, -1},
        {"x = 'abc\ny = 2", kErrUnterminatedString, 8},
        {"[1 - ", kErrSyntaxErr, -1},
        {"@/xyz", kErrBadInlineDataType, 0},
    };
    // The split is requested here, so that the cases with an assignment go through that path as
    // well.
    for (const Case& c : cases) {
        Read r = read(c.text, true);
        EXPECT_EQ(r.error, c.error) << c.text;
        if (c.position >= 0) {
            EXPECT_EQ(r.position, c.position) << c.text;
        }
    }
}

TEST_F(LexerTest, BracketNestingLimitIs30) {
    std::string ok = "x = " + std::string(30, '(') + "1" + std::string(30, ')');
    Read r = read(ok, true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, std::string(30, '(') + "1" + std::string(30, ')'));
    std::string mixed;
    // Ten rounds of three openers make 30 levels, which shows that the limit counts all kinds of
    // bracket together.
    for (int i = 0; i < 10; ++i) mixed += "([{";
    EXPECT_EQ(read(mixed + "1").error, 0);
    std::string tooDeep = "x = " + std::string(31, '[');
    r = read(tooDeep, true);
    EXPECT_EQ(r.error, kErrTooManyNestedPar);
    // Four bytes precede the brackets and 30 of them are accepted, so the position 34 is that of
    // the 31st.
    EXPECT_EQ(r.position, 4 + 30);
}

TEST_F(LexerTest, DestinationCapacityIsRespected) {
    // Exactly enough room.
    Read r = read("abcdef", false, 6);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "abcdef");
    r = read("abcdefg", false, 6);
    EXPECT_EQ(r.error, kErrExprTooLarge);
    // The right part of a split starts at byte 8: a capacity of 8 holds
    // no right text at all.
    r = read("x = 1", true, 8);
    EXPECT_EQ(r.error, kErrExprTooLarge);
    // One byte more than the start of the right part is just enough for the single character 1.
    r = read("x = 1", true, 9);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "1");
    // Nothing is written past the capacity.
    std::vector<char> out(16, '#');
    std::string text = "abcdefghijkl";
    int64_t p = 0;
    int64_t right = 0;
    // The routine is told 5 although the buffer has 16 bytes. The eleven bytes behind the limit
    // must still hold the filler after the failed call.
    EXPECT_EQ(readStatementText(ctx, text.data(), int64_t(text.size()), &p, out.data(), 5, &right,
                                nullptr, nullptr, nullptr),
              kErrExprTooLarge);
    EXPECT_EQ(std::string(out.data() + 5, 11), std::string(11, '#'));
}

TEST_F(LexerTest, UnmatchedCloserCanEndADefaultValue) {
    // The last argument lets an unmatched ")" end the text, as is needed for a default value
    // inside a parameter list. The first ")" closes f( and belongs to the value; the second, at
    // offset 11, is left for the caller. A comma outside brackets still ends the value earlier.
    Read r = read("x = f(1, 2))", true, 4096, true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.left, "x");
    EXPECT_EQ(r.right, "f(1,2)");
    EXPECT_EQ(r.position, 11);
    r = read("x = 2, y)", true, 4096, true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "2");
    EXPECT_EQ(r.position, 5);
    // "]" and "}" still are errors.
    EXPECT_EQ(read("x = 2]", true, 4096, true).error, kErrUnexpectedRightBracket);
}

TEST_F(LexerTest, TextBlocksBecomeStrings) {
    // The word after @/text names the end marker, and the lines up to the one that begins with it
    // become one quoted string. Quotes and backslashes get a backslash in front, so that the
    // string reads back as the same characters. Three line ends are crossed: the one of the
    // opening line and those of the two text lines.
    Read r = read("x = @/text END\nab'c\nd\\e\nEND;", true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.left, "x");
    EXPECT_EQ(r.right, "'ab\\'c\nd\\\\e\n'");
    EXPECT_EQ(r.lines, 3);
    EXPECT_EQ(r.position, 27);  // at the ";" after the marker
    // CR LF and lone CR lines give one LF each; text after the marker goes on.
    r = read("@/text  ZZ \r\none\rtwo\r\nZZ + 1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "'one\ntwo\n'+1");
    EXPECT_EQ(r.lines, 3);
    // An empty block.
    r = read("@/text E\nE");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "''");
}

TEST_F(LexerTest, TextBlockErrors) {
    // In order: the end marker is missing, something other than blanks follows the marker's name,
    // the text stops before a first line, and no marker is named.
    EXPECT_EQ(read("@/text END\nno end marker\n").error, kErrSyntaxErr);
    EXPECT_EQ(read("@/text END x\nEND").error, kErrSyntaxErr);
    EXPECT_EQ(read("@/text END").error, kErrSyntaxErr);
    EXPECT_EQ(read("@/text\nfoo\n").error, kErrSyntaxErr);
    // Room for 10 more bytes before each byte of the block.
    EXPECT_EQ(read("@/text E\nabc\nE", false, 14).error, kErrCodeOverflow);
    // The finished string, with its quotes and line end, takes six bytes. A capacity of 14 still
    // fails because the spare room is demanded as well, and 16 satisfies it.
    EXPECT_EQ(read("@/text E\nabc\nE", false, 16).error, 0);
}

TEST_F(LexerTest, InlineBase64Data) {
    // The data is passed on as written and not decoded here. Blanks and line ends between its
    // pieces are removed, so three lines of data join into one run and two line ends are counted.
    Read r = read("y = @/base64 QUJD\n  RUZH\n  Rw== ;", true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "@/base64QUJDRUZHRw==");
    EXPECT_EQ(r.lines, 2);
    // The line end after the data still ends the statement.
    r = read("y = f(@/base64 QUJD)\nz", true);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "f(@/base64QUJD)");
    // Offset 20 is the line end behind the closing parenthesis, which is therefore not swallowed
    // as a gap in the data.
    EXPECT_EQ(r.position, 20);
    r = read("f(@/base64 QU\n)");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "f(@/base64QU)");
    EXPECT_EQ(r.lines, 1);
    // The output would need 12 bytes, yet 15 is too little, since spare room is required here too.
    EXPECT_EQ(read("@/base64 QUJD", false, 15).error, kErrCodeOverflow);
}

TEST_F(LexerTest, EmbeddedTextIsCopiedAsItStands) {
    std::memcpy(ctx->commentOpenMarker, "<%", 3);
    std::memcpy(ctx->commentCloseMarker, "%>", 3);
    // Between the markers blanks and the line end are kept and the line is counted. Behind the
    // close marker the usual rules apply again, so the blank before x disappears.
    Read r = read("<%a b\nc%> x");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "<%a b\nc%>x");
    EXPECT_EQ(r.lines, 1);
    // With the option set, text already written ends the statement before
    // the marker.
    ctx->commentMarkerOption = 1;
    r = read("x <%y%>");
    ASSERT_EQ(r.error, 0);
    // The position 2 is the start of the open marker, so the embedded text is read as a statement
    // of its own on the next call.
    EXPECT_EQ(r.right, "x");
    EXPECT_EQ(r.position, 2);
}

TEST_F(LexerTest, EmbeddedTextTakesTheSuffixOfAQuestionMarkRecord) {
    // A record named "?" carries a second string after the NUL of its name.
    static BuiltinRecord table[3];
    table[0] = makeMarker("?");
    // The name "?" occupies byte 0 and its NUL byte 1, so the second string starts at byte 2. The
    // four copied bytes are its three characters and the closing NUL.
    std::memcpy(table[0].name + 2, " + ", 4);
    table[1] = makeMarker("?");
    std::memcpy(table[1].name + 2, " - ", 4);
    table[2] = tableEnd();
    ASSERT_EQ(registerBuiltinTable(ctx, table, 0), 0);
    std::memcpy(ctx->commentOpenMarker, "<%", 3);
    std::memcpy(ctx->commentCloseMarker, "%>", 3);
    // Without the option the suffix is ordinary text.
    Read r = read("<%a%> - 1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "<%a%>-1");
    ctx->commentMarkerOption = 1;
    // With the option set, text right behind the close marker that equals one of the suffixes is
    // copied with its blanks. The suffix " - " belongs to the second record, so the search goes on
    // past the first. No record holds " * ", and that text loses its blanks as usual.
    r = read("<%a%> - 1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "<%a%> - 1");
    r = read("<%a%> * 1");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.right, "<%a%>*1");
}

// ---------------------------------------------------------------------------
// convertCommandSyntax

TEST_F(LexerTest, CommandsBecomeCalls) {
    struct Case {
        const char* text;
        const char* out;
    };
    // Blanks separate words, and each word becomes a quoted argument, even -1. Outside quotes an
    // apostrophe gets a backslash and a backslash is doubled, so that the string holds what was
    // typed. Quoted pieces keep their blanks and escapes, and they join with text that touches
    // them: 'a'b is the single word ab. A block comment separates words as a blank does, and a
    // command without words gets no parentheses.
    const Case cases[] = {
        {"format long", "format('long')"},
        {"hold on", "hold('on')"},
        {"disp a b", "disp('a','b')"},
        {"warning off all", "warning('off','all')"},
        {"disp 'a b'", "disp('a b')"},
        {"disp it's", "disp('it\\'s')"},
        {"disp 'it''s'", "disp('it''s')"},
        {"disp 'a\\'b'", "disp('a\\'b')"},
        {"disp a\\b", "disp('a\\\\b')"},
        {"disp 'a'b", "disp('ab')"},
        {"disp 'a' 'b'", "disp('a','b')"},
        {"disp x.y", "disp('x.y')"},
        {"disp -1", "disp('-1')"},
        {"hold", "hold"},
        {"hold on;", "hold('on')"},
        {"hold on ; x", "hold('on')"},
        {"hold on, x", "hold('on')"},
        {"hold on % comment", "hold('on')"},
        {"disp a ...\n b", "disp('a','b')"},
        {"disp a/*x*/b", "disp('a','b')"},
        {"cd /tmp", "cd('/tmp')"},
    };
    for (const Case& c : cases) {
        Command r = command(c.text);
        ASSERT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(r.out, c.out) << c.text;
    }
}

TEST_F(LexerTest, CommandPositionsAndErrors) {
    Command c = command("hold on;");
    // The position is the end of the last word. Blanks, the separator and the line end behind it
    // are left for the caller, and line ends are counted only when a continuation crosses them.
    EXPECT_EQ(c.position, 7);
    c = command("hold on ; x");
    EXPECT_EQ(c.position, 7);  // before the blanks and the ";"
    c = command("hold on\nx");
    EXPECT_EQ(c.position, 7);
    EXPECT_EQ(c.lines, 0);
    c = command("disp a ...\n b\nx");
    EXPECT_EQ(c.out, "disp('a','b')");
    EXPECT_EQ(c.position, 13);
    EXPECT_EQ(c.lines, 1);

    EXPECT_EQ(command("disp 'abc").error, kErrUnterminatedString);
    EXPECT_EQ(command("disp 'abc\nx = 'y'").error, kErrUnterminatedString);
    // Five bytes of room before each byte.
    EXPECT_EQ(command("hold on", 13).error, kErrCompOutOfMemory);
    c = command("hold on", 14);
    ASSERT_EQ(c.error, 0);
    EXPECT_EQ(c.out, "hold('on')");
    // The last byte of hold goes to index 3, and 3 + 5 = 8 is the smallest capacity that works.
    EXPECT_EQ(command("hold", 8).error, 0);
    EXPECT_EQ(command("hold", 7).error, kErrCompOutOfMemory);
}

// ---------------------------------------------------------------------------
// scanStatementEnd

TEST_F(LexerTest, ScanFindsTheStatementEnd) {
    struct Case {
        const char* text;
        bool moved;
        int64_t position;
        int64_t lines;
    };
    // A comma or semicolon is left unread, but a line end that ends the statement is passed and
    // counted: "x = 1\ny" stops at 6, not at 5. Separators in strings, comments, brackets and text
    // blocks are ignored. The result is false only for the lone ")", where an unmatched closer
    // stops the scan at once; an empty text gives true without moving. An open string simply ends
    // at its line end and raises no error, unlike in readStatementText.
    const Case cases[] = {
        {"a = 1, b", true, 5, 0},
        {"f(a, b); c", true, 7, 0},
        {"x = 1\ny", true, 6, 1},
        {"x = 1\r\ny", true, 7, 1},
        {")", false, 0, 0},
        {"x)", true, 1, 0},
        {"", true, 0, 0},
        {"abc", true, 3, 0},
        {"s = 'a;b'; t", true, 9, 0},
        {"s = 'it''s;'; t", true, 12, 0},
        {"s = 'a\\'b;'; t", true, 11, 0},
        {"x = a'; y", true, 6, 0},
        {"x = [1\n2]\nz", true, 10, 2},
        {"x % a;b\ny", true, 8, 1},
        {"x = 1 ...\n + 2; y", true, 14, 1},
        {"x = @/text E\n;;\nE\n, y", true, 18, 3},
        {"x = @/base64 QU\n JD; y", true, 19, 1},
        {"s = 'abc\ny", true, 9, 1},
        {"x = \"'\"; y", true, 10, 0},
    };
    for (const Case& c : cases) {
        std::vector<char> text = exact(c.text);
        int64_t p = 0;
        int64_t lines = 0;
        EXPECT_EQ(scanStatementEnd(ctx, text.data(), int64_t(text.size()), &p, &lines), c.moved)
            << c.text;
        EXPECT_EQ(p, c.position) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(LexerTest, ScanSkipsEmbeddedText) {
    std::memcpy(ctx->commentOpenMarker, "<%", 3);
    std::memcpy(ctx->commentCloseMarker, "%>", 3);
    std::string text = "<%a;b\n%>; y";
    int64_t p = 0;
    int64_t lines = 0;
    EXPECT_TRUE(scanStatementEnd(ctx, text.data(), int64_t(text.size()), &p, &lines));
    // The ";" inside the markers is passed over, and the scan stops at offset 8, the one behind
    // the close marker. The line end in the embedded text is counted.
    EXPECT_EQ(p, 8);
    EXPECT_EQ(lines, 1);
    ctx->commentMarkerOption = 1;
    text = "x <%y%>";
    p = 0;
    // The null line counter is accepted here as well. With the option set the statement ends at
    // offset 2, before the marker, which agrees with where readStatementText stops.
    EXPECT_TRUE(scanStatementEnd(ctx, text.data(), int64_t(text.size()), &p, nullptr));
    EXPECT_EQ(p, 2);
}

}  // namespace
