// The statement parser: records, line numbers, the function header, the
// variable tables and the errors.

#include "compiler/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compiler/lexer.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

namespace {

using namespace zem;

// The array is static, so the pointer given to registerBuiltinTable stays valid after this
// function returns. tableEnd() closes the list behind its single record.
const BuiltinRecord* errorTables() {
    static const BuiltinRecord table[] = {makeErrorTableRecord(engineErrorTable()), tableEnd()};
    return table;
}

// The hook is a plain function pointer and can't carry test state, so its log lives at namespace
// scope. It outlives each fixture object, which is why SetUp clears it.
std::vector<std::pair<char, std::string>> gEvents;
// Returned by the hook when the event equals gHookStopAt. Other events get 0, which lets the parse
// go on.
int gHookAnswer = 0;
char gHookStopAt = 0;

// The event is logged before the answer is chosen, so the event that stops a parse is still in
// gEvents. A null name is replaced by "<null>", because building a std::string from a null pointer
// is undefined.
int recordingHook(EngineContext*, intptr_t, int64_t event, const char* name) {
    gEvents.emplace_back(char(event), name ? std::string(name) : std::string("<null>"));
    return char(event) == gHookStopAt ? gHookAnswer : 0;
}

// A decoded copy of a statement record. The expected tables fill it by position, so the field
// order must stay kind, line, targets, left, right.
struct Rec {
    Word kind;
    Word line;
    // The number of names on the left side: 2 for "[a, b] = deal(1, 2)" and for "global a b", 0
    // for a bare expression.
    Word targets;
    std::string left;
    std::string right;
};

struct Options {
    int64_t functionIndex = kParseFragment;
    uint8_t stopAtHeader = 0;
    uint8_t skipDefinitions = 0;
    int64_t firstLine = 1;
    // Counted in 16-bit units, while recordCapacity below is counted in Words.
    int64_t headerRoom = 4096;
    int64_t recordCapacity = 4096;
    // Must not exceed the 16 entries of names_, because the parser is told it may fill this many.
    int64_t variableCapacity = 16;
    bool noTable = false;  // no variable table at all (code values)
};

// Switches to function mode, where the text must begin with a header and the variable names are
// read back from the CodeHeader area instead of names_.
Options function(int64_t index = 0) {
    Options o;
    o.functionIndex = index;
    return o;
}

class ParserTest : public zem_test::EngineTest {
protected:
    // The base class runs first because ctx must exist before the error table is registered. The
    // table supplies the message texts that lastMessage() compares.
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(registerBuiltinTable(ctx, errorTables(), 0), 0);
        gEvents.clear();
        gHookAnswer = 0;
        gHookStopAt = 0;
    }

    // The start value -1 of headerLength can't be mistaken for a result, so a test that expects 0
    // proves that the parser stored it.
    struct Result {
        int error = 0;
        std::vector<Rec> records;
        int64_t headerLength = -1;
        int64_t words = 0;
    };

    // Runs the parser on fresh record and header areas, checks the guard zones and decodes the
    // records. names_ and count_ are deliberately carried over: a test can preload them, and one
    // that parses several fragments has to set count_ to 0 itself when it wants an empty table.
    Result parse(const std::string& text, Options o = Options()) {
        // Eight extra words behind the stated capacity serve as a guard zone. The pattern is not
        // zero, so a stray write of zeros shows up too.
        records_.assign(size_t(o.recordCapacity) + 8, Word(0x5a5a5a5a5a5a5a5a));
        // The same guard scheme for the header area. The pattern also lets a test see that the
        // parser left the header untouched.
        units_.assign(size_t(o.headerRoom) + 8, int16_t(0x7777));
        Result r;
        int64_t position = 0;
        // An exact-size copy: a read past the end is caught by the sanitizer.
        std::vector<char> exact(text.begin(), text.end());
        // The text is passed by pointer and length without a terminating zero. When noTable is
        // set, both the name table and its counter are null.
        r.error = parseStatements(ctx, records_.data(), o.recordCapacity, &position, exact.data(),
                                  int64_t(exact.size()), o.stopAtHeader,
                                  reinterpret_cast<CodeHeader*>(units_.data()), o.headerRoom,
                                  &r.headerLength, o.noTable ? nullptr : names_,
                                  o.noTable ? nullptr : &count_, o.variableCapacity,
                                  o.functionIndex, o.skipDefinitions, o.firstLine);
        // The position starts at 0 and is advanced by the parser, so afterwards it is the number
        // of record words written.
        r.words = position;
        // Nothing beyond the areas is written.
        for (size_t i = size_t(o.recordCapacity); i < records_.size(); ++i) {
            EXPECT_EQ(records_[i], Word(0x5a5a5a5a5a5a5a5a));
        }
        for (size_t i = size_t(o.headerRoom); i < units_.size(); ++i) {
            EXPECT_EQ(units_[i], int16_t(0x7777));
        }
        // Return after the guard checks, so failed parses are tested for stray writes as well. The
        // records of a failed parse are not decoded and the list stays empty.
        if (r.error != 0) return r;
        // Records vary in size with their texts, so the walk steps by the size of the current
        // record until it reaches the written length.
        for (int64_t p = 0; p < position; p += statementWords(records_.data(), p)) {
            const StatementRecord* s = statementAt(records_.data(), p);
            // Both texts are cut by their stored lengths, since the padding up to the next word is
            // not part of them.
            r.records.push_back(Rec{s->kind, s->line, s->targets,
                                    std::string(statementLeftText(records_.data(), p),
                                                size_t(s->leftLength)),
                                    std::string(statementRightText(records_.data(), p),
                                                size_t(s->rightLength))});
        }
        return r;
    }

    // Looks into units_, so it describes the latest parse. The next call of parse() refills the
    // area with the guard pattern.
    const CodeHeader& header() const { return *reinterpret_cast<const CodeHeader*>(units_.data()); }
    // The slots follow the fixed header units, one for each declared input. A slot holds the
    // zero-based variable number, or -1 for an ignored input: "function [a, ~] = f(~, x)" gives -1
    // and 1, with x as variable 1 behind a.
    int16_t inputSlot(int i) const { return units_[size_t(kCodeHeaderUnits + i)]; }
    // Name of a local slot in the header's name table.
    std::string headerName(int slot) const {
        // The name table starts behind the input slots, so its place depends on nargin.
        const char* names = reinterpret_cast<const char*>(units_.data() + kCodeHeaderUnits +
                                                          header().nargin);
        // An entry is 32 bytes, and a name of exactly 32 characters leaves no room for a zero.
        // strnlen keeps the read inside the entry.
        return std::string(names + 32 * slot, strnlen(names + 32 * slot, 32));
    }
    std::vector<std::string> headerNames() const {
        std::vector<std::string> v;
        for (int i = 0; i < header().variableCount; ++i) v.push_back(headerName(i));
        return v;
    }
    // Reads the caller's table, which fragments use. It has the same 32-byte entries as the table
    // inside a function header.
    std::vector<std::string> fragmentNames() const {
        std::vector<std::string> v;
        for (int64_t i = 0; i < count_; ++i) v.emplace_back(names_ + 32 * i, strnlen(names_ + 32 * i, 32));
        return v;
    }
    // Fetches the text for an error code, including details such as the offending token. The tests
    // call it right after the failing parse. The returned length sets the end of the string, so no
    // terminator is needed.
    std::string lastMessage(int code) {
        char buffer[200];
        int64_t length = 0;
        getErrorMessageText(ctx, code, 1, buffer, sizeof(buffer), &length);
        return std::string(buffer, size_t(length));
    }

    // The areas are members rather than locals of parse(), because header(), inputSlot() and
    // several tests inspect them after the call.
    std::vector<Word> records_;
    std::vector<int16_t> units_;
    // Sixteen entries of 32 bytes, zeroed at the start. A test can therefore preload a name by
    // copying its characters without a terminator.
    char names_[16 * 32] = {};
    // Goes in as the number of names already known and comes back as the new total.
    int64_t count_ = 0;
};

// The size check must come first and must be an ASSERT, since the loop indexes both lists. It
// leaves this helper but not the calling test, which goes on to its next case.
void expectRecords(const std::vector<Rec>& got, const std::vector<Rec>& want, const std::string& text) {
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].kind, want[i].kind) << text << " record " << i;
        EXPECT_EQ(got[i].line, want[i].line) << text << " record " << i;
        EXPECT_EQ(got[i].targets, want[i].targets) << text << " record " << i;
        EXPECT_EQ(got[i].left, want[i].left) << text << " record " << i;
        EXPECT_EQ(got[i].right, want[i].right) << text << " record " << i;
    }
}

// ---------------------------------------------------------------------------
// Statement records

TEST_F(ParserTest, StatementRecordsOfFragments) {
    struct Case {
        const char* text;
        std::vector<Rec> records;
    };
    // Kind 1 is a statement whose result is shown, kind 0 one ended by ";"; a semicolon inside a
    // comment does not count. Keywords have kinds of their own, such as 3 for "if" and 6 for
    // "end". Blanks decide between command and expression: in "x -1" the sign touches the next
    // word, giving the command x('-1'), while "x - 1" stays the expression x-1. Keywords match as
    // whole words, so "endx", "if_1" and "ifx" are names.
    const Case cases[] = {
        {"hold on", {{1, 1, 0, "", "hold('on')"}}},
        {"hold on;", {{0, 1, 0, "", "hold('on')"}}},
        {"hold on ;", {{0, 1, 0, "", "hold('on')"}}},
        {"format long", {{1, 1, 0, "", "format('long')"}}},
        {"disp 'a b'", {{1, 1, 0, "", "disp('a b')"}}},
        {"x -1", {{1, 1, 0, "", "x('-1')"}}},
        {"a -(b)", {{1, 1, 0, "", "a('-(b)')"}}},
        {"a ./b", {{1, 1, 0, "", "a('./b')"}}},
        {"x - 1", {{1, 1, 0, "", "x-1"}}},
        {"x -", {{1, 1, 0, "", "x-"}}},
        {"a = 3", {{1, 1, 1, "a", "3"}}},
        {"a = 3;", {{0, 1, 1, "a", "3"}}},
        {"a = 3 ; % quiet", {{0, 1, 1, "a", "3"}}},
        {"a = 3 % not quiet;", {{1, 1, 1, "a", "3"}}},
        {"a(2)", {{1, 1, 0, "", "a(2)"}}},
        {"a (2)", {{1, 1, 0, "", "a(2)"}}},
        {"a = b'", {{1, 1, 1, "a", "b'"}}},
        {"x", {{1, 1, 0, "", "x"}}},
        {"3 + 4", {{1, 1, 0, "", "3+4"}}},
        {"a = 1, b = 2; c", {{1, 1, 1, "a", "1"}, {0, 1, 1, "b", "2"}, {1, 1, 0, "", "c"}}},
        {";;, x;", {{0, 1, 0, "", "x"}}},
        {"", {}},
        {"  % nothing\n\n", {}},
        {"endx = 1", {{1, 1, 1, "endx", "1"}}},
        {"if_1 = 2", {{1, 1, 1, "if_1", "2"}}},
        {"ifx", {{1, 1, 0, "", "ifx"}}},
        {"end", {{6, 1, 0, "", ""}}},
        {"end;", {{6, 1, 0, "", ""}}},
        {"end % comment", {{6, 1, 0, "", ""}}},
        {"if x, y = 1, end", {{3, 1, 0, "", "x"}, {1, 1, 1, "y", "1"}, {6, 1, 0, "", ""}}},
        {"if(x), y, end", {{3, 1, 0, "", "(x)"}, {1, 1, 0, "", "y"}, {6, 1, 0, "", ""}}},
        {"while k < 3", {{11, 1, 0, "", "k<3"}}},
        {"switch s\ncase {1, 2}\notherwise\nend",
         {{7, 1, 0, "", "s"}, {8, 2, 0, "", "{1,2}"}, {9, 3, 0, "", ""}, {6, 4, 0, "", ""}}},
        {"if a\nelseif b\nelse c = 1\nend",
         {{3, 1, 0, "", "a"}, {4, 2, 0, "", "b"}, {5, 3, 0, "", ""}, {1, 3, 1, "c", "1"},
          {6, 4, 0, "", ""}}},
        {"repeat x = 1, until x > 0",
         {{12, 1, 0, "", ""}, {1, 1, 1, "x", "1"}, {13, 1, 0, "", "x>0"}}},
        {"try x, catch err, end",
         {{20, 1, 0, "", ""}, {1, 1, 0, "", "x"}, {21, 1, 1, "err", ""}, {6, 1, 0, "", ""}}},
        {"break\ncontinue\nreturn\nspmd",
         {{14, 1, 0, "", ""}, {15, 2, 0, "", ""}, {18, 3, 0, "", ""}, {17, 4, 0, "", ""}}},
        {"for i = 1:3", {{10, 1, 1, "i", "1:3"}}},
        {"for k=v, end", {{10, 1, 1, "k", "v"}, {6, 1, 0, "", ""}}},
        {"parfor k = 1:n", {{16, 1, 1, "k", "1:n"}}},
        {"catch err", {{21, 1, 1, "err", ""}}},
        {"catch", {{21, 1, 0, "", ""}}},
        {"catch, x = 1", {{21, 1, 0, "", ""}, {1, 1, 1, "x", "1"}}},
        {"catch; x", {{21, 1, 0, "", ""}, {1, 1, 0, "", "x"}}},
        {"global a b", {{22, 1, 2, "a,b", ""}}},
        {"global a, b", {{22, 1, 1, "a", ""}, {1, 1, 0, "", "b"}}},
        {"global a; b", {{22, 1, 1, "a", ""}, {1, 1, 0, "", "b"}}},
        {"global", {{22, 1, 0, "", ""}}},
        {"use lib1, lib2\nx", {{1, 2, 0, "", "x"}}},
        {"useifexists lib; x", {{1, 1, 0, "", "x"}}},
        {"private\npublic\nhideimplementation\nx", {{1, 4, 0, "", "x"}}},
        {"[a, b] = deal(1, 2)", {{1, 1, 2, "[a,b]", "deal(1,2)"}}},
    };
    for (const Case& c : cases) {
        // parse() leaves the names of the previous case in the table, so each case starts over
        // with an empty one.
        count_ = 0;
        Result r = parse(c.text);
        ASSERT_EQ(r.error, 0) << c.text;
        expectRecords(r.records, c.records, c.text);
        // A fragment has no header, and the parser reports that as length 0.
        EXPECT_EQ(r.headerLength, 0) << c.text;
    }
}

TEST_F(ParserTest, RecordLayoutInTheArea) {
    Result r = parse("abc = 12345678; x = 'a long right text'");
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.records.size(), 2u);
    // 5 words, 1 word of left text, 1 of right text; then 5 + 1 + 3.
    EXPECT_EQ(statementWords(records_.data(), 0), 7);
    // The right text is 19 characters with its quotes, which rounds up to 3 words; "x" still takes
    // a whole word.
    EXPECT_EQ(statementWords(records_.data(), 7), 9);
    EXPECT_EQ(r.words, 16);
    // Words 3 and 4 hold the text lengths in characters, not in words.
    EXPECT_EQ(records_[3], 3);
    EXPECT_EQ(records_[4], 8);
    // The left text starts right behind the five fixed words. The right text starts on the next
    // word boundary, so the 3 characters of "abc" push it to word 6.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records_[5]), 3), "abc");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&records_[6]), 8), "12345678");
    EXPECT_EQ(r.records[1].right, "'a long right text'");
}

TEST_F(ParserTest, LineNumbersFollowEveryLineEndForm) {
    Options o;
    o.firstLine = 10;
    Result r = parse("a\n\nb\r\nc\rd\r\r\ne % x\n/* 1\n2 */ f\ng = 1 + ...\n  2\nh", o);
    ASSERT_EQ(r.error, 0);
    std::vector<Word> lines;
    for (const Rec& rec : r.records) lines.push_back(rec.line);
    EXPECT_EQ(lines, (std::vector<Word>{10, 12, 13, 14, 16, 18, 19, 21}));
    EXPECT_EQ(r.records[6].right, "1+2");
}

TEST_F(ParserTest, LinesInsideBracketsAndTextBlocksAreCounted) {
    Result r = parse("m = [1 2\n3 4];\ns = @/text END\nx\ny\nEND\nz");
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].right, "[1,2;3,4]");
    EXPECT_EQ(r.records[1].line, 3);
    EXPECT_EQ(r.records[1].right, "'x\ny\n'");
    EXPECT_EQ(r.records[2].line, 7);
}

TEST_F(ParserTest, StatementErrors) {
    struct Case {
        const char* text;
        int error;
    };
    // A row with 0 expects the text to be accepted. "a b" passes because a name followed by a word
    // is a command; inside parentheses or behind "=" the same words are a syntax error.
    const Case cases[] = {
        {"if", kErrMissingExpr},
        {"if % c", kErrMissingExpr},
        {"while ;", kErrMissingExpr},
        {"elseif, x", kErrMissingExpr},
        {"switch\nx", kErrMissingExpr},
        {"case", kErrMissingExpr},
        {"until", kErrMissingExpr},
        {"for (i = 1:3)", kErrBadForAssignment},
        {"for i", kErrBadForAssignment},
        {"for [a, b] = c", kErrBadForAssignment},
        {"parfor k", kErrBadParforAssignment},
        {"end x", kErrUnexpectedExpr},
        {"break 2", kErrUnexpectedExpr},
        {"continue x", kErrUnexpectedExpr},
        {"return 1", kErrUnexpectedExpr},
        {"spmd x", kErrUnexpectedExpr},
        {"persistent p", kErrUnexpectedPersistent},
        {"include other", kErrIncludeNotPermitted},
        {"includeifexists other", kErrIncludeNotPermitted},
        {"endfunction", kErrUnexpectedEndFunction},
        {"function f", kErrUnexpectedFunHeader},
        {"define c = 1", kErrUnexpectedConstDef},
        {"x = (1", 0},
        {"x = 1)", kErrUnexpectedRightPar},
        {"a b", 0},  // a command
        {"(a b)", kErrSyntaxErr},
        {"x = a b", kErrSyntaxErr},
        {"x = " "((((((((((((((((((((((((((((((" "(1", kErrTooManyNestedPar},
        {"catch a b", kErrSyntaxErr},
    };
    for (const Case& c : cases) {
        count_ = 0;
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
        EXPECT_EQ(parse(c.text).error, c.error) << c.text;
    }
}

// A declaration takes plain names until a separator. A number or a parenthesis is refused, and the
// message must quote just that token.
TEST_F(ParserTest, DeclarationsRaiseUnrecognizedTokens) {
    EXPECT_EQ(parse("global a 3").error, kErrUnrecognizedToken);
    EXPECT_EQ(lastMessage(kErrUnrecognizedToken), "Unrecognized token '3'");
    EXPECT_EQ(parse("global a (b)").error, kErrUnrecognizedToken);
    EXPECT_EQ(lastMessage(kErrUnrecognizedToken), "Unrecognized token '('");
}

// ---------------------------------------------------------------------------
// Variable tables of fragments

TEST_F(ParserTest, AssignmentTargetsEnterTheCallersTable) {
    // The table already holds one name, as a caller's would. New names must be appended behind it,
    // in the order of their first assignment.
    std::memcpy(names_, "ans", 3);
    count_ = 1;
    // What is entered is the base name: s for "s.f(2).g", w for a dynamic field. "~" is skipped,
    // names merely read, such as f, u and v, are not entered, and the comma inside 'k,l' must not
    // split the target. The second assignment to x adds nothing.
    Result r = parse(
        "x = 1; [a, ~, b] = f; s.f(2).g = 1; c{3} = 2; d('k,l') = 3; x = 2;\n"
        "for i = 1:2, end; catch e; global g1 g2; [p q] = f; t(u, v) = 1; w.('dyn') = 2");
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(fragmentNames(), (std::vector<std::string>{"ans", "x", "a", "b", "s", "c", "d", "i",
                                                         "e", "g1", "g2", "p", "q", "t", "w"}));
}

TEST_F(ParserTest, FragmentWithoutCapacityMayOnlyAssignKnownNames) {
    std::memcpy(names_, "y", 1);
    count_ = 1;
    Options o;
    // Capacity 0 means that no name can be added. Assigning a known name still works, also through
    // an index, while a new one is reported as not found rather than as a table overflow.
    o.variableCapacity = 0;
    Result r = parse("y = 1; y(2) = 3", o);
    EXPECT_EQ(r.error, 0);
    r = parse("z = 1", o);
    EXPECT_EQ(r.error, kErrVarNotFound);
    EXPECT_EQ(lastMessage(kErrVarNotFound), "Variable not found 'z'");
    // The refused name must not have been counted.
    EXPECT_EQ(count_, 1);
}

TEST_F(ParserTest, FullVariableTable) {
    Options o;
    o.variableCapacity = 2;
    // Two entries suffice for three assignments, since the second "a" finds its existing entry.
    // The third distinct name below is what overflows.
    EXPECT_EQ(parse("a = 1; b = 2; a = 3", o).error, 0);
    count_ = 0;
    EXPECT_EQ(parse("a = 1; b = 2; c = 3", o).error, kErrVarTableOverflow);
}

TEST_F(ParserTest, LongTargetNameIsRaised) {
    // One character more than a table entry holds. The message must still give the whole name, not
    // a cut one.
    std::string name(33, 'v');
    EXPECT_EQ(parse(name + " = 1").error, kErrNameTooLong);
    EXPECT_EQ(lastMessage(kErrNameTooLong), "Name too long '" + name + "'");
    count_ = 0;
    // Exactly 32 characters is the longest name allowed. It fills its entry completely, without a
    // terminating zero.
    EXPECT_EQ(parse(std::string(32, 'v') + " = 1").error, 0);
    EXPECT_EQ(fragmentNames(), (std::vector<std::string>{std::string(32, 'v')}));
}

// ---------------------------------------------------------------------------
// Record area

TEST_F(ParserTest, RecordAreaOverflow) {
    Options o;
    // The fixed part of a record takes 5 words, so 4 can't hold even an empty one.
    o.recordCapacity = 4;
    EXPECT_EQ(parse("x", o).error, kErrCompOutOfMemory);
    // Five fixed words and one for text: 8 characters fit and 9 do not. A text that doesn't fit is
    // reported as too large, unlike a missing fixed part. "global abcd efgh" fails because its
    // left text "abcd,efgh" has 9 characters.
    o.recordCapacity = 6;
    EXPECT_EQ(parse("abcdefgh", o).error, 0);
    EXPECT_EQ(parse("abcdefghi", o).error, kErrExprTooLarge);
    EXPECT_EQ(parse("end", o).error, 0);
    EXPECT_EQ(parse("global abcd efgh", o).error, kErrExprTooLarge);
    // An "end" record has no text and takes 5 words, so two need exactly 10. With 9 the second one
    // fails.
    o.recordCapacity = 10;
    EXPECT_EQ(parse("end; end", o).error, 0);
    o.recordCapacity = 9;
    EXPECT_EQ(parse("end; end", o).error, kErrCompOutOfMemory);
    o.recordCapacity = 11;
    EXPECT_EQ(parse("hold on", o).error, 0);
    // The command becomes "hold('on')", whose 10 characters take 2 words. With the fixed part that
    // makes 7, one more than there is here.
    o.recordCapacity = 6;
    EXPECT_EQ(parse("hold on", o).error, kErrCompOutOfMemory);
}

// ---------------------------------------------------------------------------
// Pragmas

TEST_F(ParserTest, PragmaLineSetsTheLineCounter) {
    struct Case {
        const char* text;
        std::vector<Word> lines;
    };
    const Case cases[] = {
        {"_pragma line 100\nx", {101}},
        {"_pragma line 100 % why\r\nx\ny", {101, 102}},
        {"a\n_pragma line 0\nb\nc\n_pragma line 3\nd", {1, 1, 2, 4}},
        {"_pragma foo bar\nx", {2}},
        {"_pragma\nx", {2}},
        {"_pragma line\nx", {2}},
        {"_pragma line x\nx", {2}},
        {"_pragma linex 5\nx", {2}},
    };
    for (const Case& c : cases) {
        Result r = parse(c.text);
        ASSERT_EQ(r.error, 0) << c.text;
        std::vector<Word> lines;
        for (const Rec& rec : r.records) lines.push_back(rec.line);
        EXPECT_EQ(lines, c.lines) << c.text;
    }
    EXPECT_EQ(parse("_pragma 3").error, kErrUnrecognizedToken);
    EXPECT_EQ(lastMessage(kErrUnrecognizedToken), "Unrecognized token '3'");
}

TEST_F(ParserTest, IncludedTextKeepsTheNumberingOfBothFiles) {
    // What the source reader makes of "include other" on line 2 of a file
    // whose next statement is on line 4: the directive becomes a pragma, the
    // included text (two lines) follows, and a pragma restores the line of
    // the including file.
    std::string expanded =
        "a = 1\n"
        "\n_pragma line 0\n"
        "inc1 = 1\n"
        "inc2 = 2\n"
        "\n_pragma line 3\n"
        "b = 2\n"
        "c = 3\n";
    Result r = parse(expanded);
    ASSERT_EQ(r.error, 0);
    std::vector<std::pair<std::string, Word>> got;
    for (const Rec& rec : r.records) got.emplace_back(rec.left, rec.line);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, Word>>{
                       {"a", 1}, {"inc1", 1}, {"inc2", 2}, {"b", 4}, {"c", 5}}));
}

TEST_F(ParserTest, PragmaInFunctionModeBeforeTheHeader) {
    Result r = parse("_pragma line 41\nfunction f\nx", function());
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(header().line, 42);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].line, 43);
}

// ---------------------------------------------------------------------------
// Function headers

TEST_F(ParserTest, FunctionHeaders) {
    struct Case {
        const char* text;
        int nargout;
        int nargin;
        // A bit set: 0x01 for varargin, 0x02 for namedargin, 0x04 for varargout. The test of
        // "define" covers 0x08.
        int flags;
        // The expected input slots, with variable numbers that index the names list below and -1
        // for "~".
        std::vector<int16_t> inputs;
        std::vector<std::string> names;
    };
    // Outputs enter the table first, then inputs, then the names assigned in the body. A name that
    // is both output and input shares one entry, so "y = f(y)" has slot 0 and a single name. "~"
    // is treated differently on the two sides: an ignored output is not counted in nargout, while
    // an ignored input is counted in nargin, because the positions of the later inputs depend on
    // it.
    const Case cases[] = {
        {"function f", 0, 0, 0, {}, {}},
        {"function f % comment", 0, 0, 0, {}, {}},
        {"function f()", 0, 0, 0, {}, {}},
        {"function y = f", 1, 0, 0, {}, {"y"}},
        {"function y=f", 1, 0, 0, {}, {"y"}},
        {"function [a, b] = f(x)", 2, 1, 0, {2}, {"a", "b", "x"}},
        {"function [a b] = f(x)", 2, 1, 0, {2}, {"a", "b", "x"}},
        {"function (a, b) = f(x)", 2, 1, 0, {2}, {"a", "b", "x"}},
        {"function [] = f", 0, 0, 0, {}, {}},
        {"function y = f(y)", 1, 1, 0, {0}, {"y"}},
        {"function [~, b] = f()", 1, 0, 0, {}, {"b"}},
        {"function [a, ~] = f(~, x)", 1, 2, 0, {-1, 1}, {"a", "x"}},
        {"function f(varargin, namedargin)", 0, 2, 0x03, {0, 1}, {"varargin", "namedargin"}},
        {"function f(a, varargin)", 0, 2, 0x01, {0, 1}, {"a", "varargin"}},
        {"function f(namedargin)", 0, 1, 0x02, {0}, {"namedargin"}},
        {"function varargout = f", 1, 0, 0x04, {}, {"varargout"}},
        {"function [a, varargout] = f(b)", 2, 1, 0x04, {2}, {"a", "varargout", "b"}},
        {"function r = Cls::m(self)", 1, 1, 0, {1}, {"r", "self"}},
        {"function f(a, ...\n b)", 0, 2, 0, {0, 1}, {"a", "b"}},
        {"function [r, s] = f(s, t)\n  u = r; [v, s] = g", 2, 2, 0, {1, 2},
         {"r", "s", "t", "u", "v"}},
    };
    for (const Case& c : cases) {
        Result r = parse(c.text, function());
        ASSERT_EQ(r.error, 0) << c.text;
        EXPECT_EQ(header().nargout, c.nargout) << c.text;
        EXPECT_EQ(header().nargin, c.nargin) << c.text;
        EXPECT_EQ(header().flags, c.flags) << c.text;
        EXPECT_EQ(header().line, 1) << c.text;
        std::vector<int16_t> inputs;
        for (int i = 0; i < header().nargin; ++i) inputs.push_back(inputSlot(i));
        EXPECT_EQ(inputs, c.inputs) << c.text;
        EXPECT_EQ(headerNames(), c.names) << c.text;
        // Lengths are in 16-bit units: 5 fixed, one per input and 16 for each 32-byte name.
        // "function [a, b] = f(x)" gives 5 + 1 + 48 = 54.
        EXPECT_EQ(r.headerLength, 5 + c.nargin + 16 * int64_t(c.names.size())) << c.text;
    }
}

TEST_F(ParserTest, FunctionHeaderErrors) {
    struct Case {
        const char* text;
        int error;
    };
    // The special names are bound to a place: varargin may be followed by namedargin and nothing
    // else, not even "~"; namedargin must be the last input and varargout the last output. A name
    // may not repeat within one list, though an input may share its name with an output. Blanks
    // may separate outputs but not inputs, so "[a b]" is fine and "f(a b)" is not.
    const Case cases[] = {
        {"function", kErrMissingFunName},
        {"function % nothing", kErrMissingFunName},
        {"function ;", kErrMissingFunName},
        {"function f(a, a)", kErrReusedVarName},
        {"function [a, a] = f", kErrReusedVarName},
        {"function [a, b] = f(x, b, x)", kErrReusedVarName},
        {"function f(varargin, x)", kErrMisplacedVarargin},
        {"function f(varargin, ~)", kErrMisplacedVarargin},
        {"function varargin = f", kErrMisplacedVarargin},
        {"function [varargin] = f", kErrMisplacedVarargin},
        {"function namedargin = f", kErrMisplacedNamedargin},
        {"function [a, namedargin] = f", kErrMisplacedNamedargin},
        {"function f(namedargin, x)", kErrMisplacedNamedargin},
        {"function f(namedargin, varargin)", kErrMisplacedNamedargin},
        {"function [varargout, b] = f", kErrMisplacedVarargout},
        {"function [varargout b] = f", kErrMisplacedVarargout},
        {"function f(varargout)", kErrMisplacedVarargout},
        {"function [a, b = f", kErrBadFunHeader},
        {"function [a, b", kErrBadFunHeader},
        {"function [a, b]", kErrBadFunHeader},
        {"function [a, b] f", kErrBadFunHeader},
        {"function [a, b] = ", kErrBadFunHeader},
        {"function [a, b] = 3", kErrBadFunHeader},
        {"function [a ~] = f", kErrBadFunHeader},
        {"function [a, 1] = f", kErrBadVarName},
        {"function [a,] = f", kErrBadVarName},
        {"function 3", kErrBadVarName},
        {"function f x", kErrBadFunHeader},
        {"function f(1)", kErrBadVarName},
        {"function f(a b)", kErrBadFunHeader},
        {"function f(a", kErrBadFunHeader},
        {"function f(a,)", kErrBadVarName},
        {"function y = C::", kErrBadFunHeader},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text, function()).error, c.error) << c.text;
    }
}

// Longer names that begin with a special name set no flag and fall under no rule about position: y
// may follow varargoutx, and z may follow namedarginy.
TEST_F(ParserTest, VarargNamesAreRecognisedOnlyAsWholeWords) {
    Result r = parse("function [varargoutx, y] = f(vararginx, namedarginy, z)", function());
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(header().flags, 0);
    EXPECT_EQ(header().nargin, 3);
    EXPECT_EQ(header().nargout, 2);
}

TEST_F(ParserTest, LongNameInHeaderIsRaised) {
    std::string name(33, 'p');
    EXPECT_EQ(parse("function f(" + name + ")", function()).error, kErrNameTooLong);
    EXPECT_EQ(lastMessage(kErrNameTooLong), "Name too long '" + name + "'");
    // The same limit holds for names that first appear as targets in the body.
    EXPECT_EQ(parse("function f\n" + name + " = 2", function()).error, kErrNameTooLong);
}

TEST_F(ParserTest, HeaderLineAndBody) {
    Options o = function(3);
    o.firstLine = 20;
    Result r = parse("\n% help text\nfunction y = f(x)\n  y = x + 1;\nend", o);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(header().line, 22);
    // The final "end" closes the function: no record.
    expectRecords(r.records, {{0, 23, 1, "y", "x+1"}}, "body");
}

TEST_F(ParserTest, EndClosesTheFunctionWhenNoBlockIsOpen) {
    struct Case {
        const char* text;
        std::vector<Rec> records;
    };
    // The parser has to keep track of open blocks to know which "end" is the function's. "try" and
    // "if" open one each, "catch" opens none, and "repeat" is closed by "until" without any "end".
    // In the first two cases the name c behind the closing "end" must leave no record.
    const Case cases[] = {
        // The block's own "end" stays a record; the next one ends the parse.
        {"function f\nif a\nb\nend\nend\nc", {{3, 2, 0, "", "a"}, {1, 3, 0, "", "b"}, {6, 4, 0, "", ""}}},
        {"function f\ntry if a, b, end, catch, end\nend\nc",
         {{20, 2, 0, "", ""}, {3, 2, 0, "", "a"}, {1, 2, 0, "", "b"}, {6, 2, 0, "", ""},
          {21, 2, 0, "", ""}, {6, 2, 0, "", ""}}},
        {"function f\nrepeat, a, until b\nend\nc",
         {{12, 2, 0, "", ""}, {1, 2, 0, "", "a"}, {13, 2, 0, "", "b"}}},
    };
    for (const Case& c : cases) {
        Result r = parse(c.text, function());
        ASSERT_EQ(r.error, 0) << c.text;
        expectRecords(r.records, c.records, c.text);
    }
    // As after "endfunction", the statement must end there.
    EXPECT_EQ(parse("function f\nend x", function()).error, kErrUnexpectedExpr);
    // Outside a function "end" with no open block stays a record (the code
    // generator refuses it).
    expectRecords(parse("a, end").records, {{1, 1, 0, "", "a"}, {6, 1, 0, "", ""}}, "fragment");
}

// A default turns into three records on the header's line: a test that the input is undefined, a
// quiet assignment and an "end". They come in input order, and y, which has no default, yields
// none. The comma inside g(1, 2) must not end the default value.
TEST_F(ParserTest, DefaultValuesBecomeRecordsAheadOfTheBody) {
    Result r = parse("function f(x = 2, y, z = g(1, 2))\ndisp(x)", function());
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(header().nargin, 3);
    expectRecords(r.records,
                  {{3, 1, 0, "", "~isdefined(x)"},
                   {0, 1, 1, "x", "2"},
                   {6, 1, 0, "", ""},
                   {3, 1, 0, "", "~isdefined(z)"},
                   {0, 1, 1, "z", "g(1,2)"},
                   {6, 1, 0, "", ""},
                   {1, 2, 0, "", "disp(x)"}},
                  "defaults");
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"x", "y", "z"}));
}

// Empty text, a lone comment, "use" and "endfunction" all give the same error as an ordinary
// statement before the header.
TEST_F(ParserTest, FunctionModeNeedsTheHeaderFirst) {
    EXPECT_EQ(parse("x = 1\nfunction f", function()).error, kErrExpectedFunHeader);
    EXPECT_EQ(parse("", function()).error, kErrExpectedFunHeader);
    EXPECT_EQ(parse("% only a comment\n", function()).error, kErrExpectedFunHeader);
    EXPECT_EQ(parse("use lib\nfunction f", function()).error, kErrExpectedFunHeader);
    EXPECT_EQ(parse("endfunction", function()).error, kErrExpectedFunHeader);
}

TEST_F(ParserTest, EndfunctionEndsTheFunction) {
    Result r = parse("function f\nx = 1\nendfunction\ny = 2", function());
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].left, "x");
    // The absence of y shows that nothing behind "endfunction" was parsed.
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(parse("function f\nendfunction; % done", function()).error, 0);
    // A separator or comment may follow the keyword on its line, but further text may not.
    EXPECT_EQ(parse("function f\nendfunction x", function()).error, kErrSyntaxErr);
}

TEST_F(ParserTest, AnotherHeaderStopsOrFails) {
    // Without the stop flag a second header is an error. With it the parse ends successfully
    // before that header, and "define" counts as a header here too.
    EXPECT_EQ(parse("function f\nx = 1\nfunction g\ny = 2", function()).error,
              kErrUnexpectedFunHeader);
    Options o = function();
    o.stopAtHeader = 1;
    Result r = parse("function f\nx = 1\nfunction g\ny = 2", o);
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"x"}));
    r = parse("function f\nx = 1\ndefine c = 2", o);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.records.size(), 1u);
    // In a fragment with the stop flag the first header ends the parse.
    Options fragment;
    fragment.stopAtHeader = 1;
    r = parse("x = 1\nfunction g\ny = 2", fragment);
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(r.records.size(), 1u);
}

TEST_F(ParserTest, VariablesFillTheHeaderBehindTheInputSlots) {
    Result r = parse("function r = f(a, b)\n  c = a + b; r = c; d.e = 1;", function());
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(header().variableCount, 5);
    EXPECT_EQ(inputSlot(0), 1);
    EXPECT_EQ(inputSlot(1), 2);
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"r", "a", "b", "c", "d"}));
    // The names start right after the two input slots.
    const char* names = reinterpret_cast<const char*>(units_.data() + 7);
    EXPECT_STREQ(names, "r");
    EXPECT_STREQ(names + 32, "a");
    EXPECT_STREQ(names + 96, "c");
    // The area was filled with a pattern beforehand, so zeros here prove that the parser clears
    // the rest of an entry.
    for (int i = 1; i < 32; ++i) EXPECT_EQ(names[96 + i], '\0');
    // In units: 5 fixed, 2 slots and 5 names of 16 each, 87 in all.
    EXPECT_EQ(r.headerLength, 5 + 2 + 16 * 5);
}

TEST_F(ParserTest, VariableCapacityFollowsTheHeaderRoom) {
    // floor(119 / 17) - 5 = 2 variables.
    Options o = function();
    // The room limits outputs, inputs and body variables together. The output a and the new name b
    // use up both entries, so a body that also assigns c overflows.
    o.headerRoom = 119;
    EXPECT_EQ(parse("function [a, b] = f", o).error, 0);
    EXPECT_EQ(parse("function [a, b, c] = f", o).error, kErrVarTableOverflow);
    EXPECT_EQ(parse("function a = f\nb = 1; a = b;", o).error, 0);
    EXPECT_EQ(parse("function a = f\nb = 1; c = b;", o).error, kErrVarTableOverflow);
    // Inputs that are "~" take slots in the header but no variable.
    EXPECT_EQ(parse("function f(~, ~, ~, ~)", o).error, 0);
    EXPECT_EQ(header().nargin, 4);
    // Too small for a header at all.
    o.headerRoom = 4;
    EXPECT_EQ(parse("function f", o).error, kErrCodeOverflow);
}

// "define" produces a header with no inputs, outputs or names, so just the 5 fixed units. The
// defined name does not enter the variable table, and the record holds the right side as a bare
// expression.
TEST_F(ParserTest, DefineMakesAnExpressionFunction) {
    Result r = parse("\ndefine c = 3;", function(2));
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(header().flags, 0x08);
    EXPECT_EQ(header().nargin, 0);
    EXPECT_EQ(header().nargout, 0);
    EXPECT_EQ(header().variableCount, 0);
    EXPECT_EQ(header().line, 2);
    EXPECT_EQ(r.headerLength, 5);
    // Kind 1 even with ";".
    expectRecords(r.records, {{1, 2, 0, "", "3"}}, "define");

    struct Case {
        const char* text;
        int error;
    };
    // The definition needs a name, "=" and a value. With the stop flag off, a second "define", or
    // one inside a function, is refused.
    const Case cases[] = {
        {"define", kErrBadDefinition},
        {"define 3 = 4", kErrBadDefinition},
        {"define c 4", kErrBadDefinition},
        {"define c", kErrBadDefinition},
        {"define c =", kErrBadDefinition},
        {"define c = ;", kErrBadDefinition},
        {"define c = [1 2]", 0},
        {"define c = 1\ndefine d = 2", kErrUnexpectedConstDef},
        {"function f\ndefine d = 2", kErrUnexpectedConstDef},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text, function()).error, c.error) << c.text;
    }
}

TEST_F(ParserTest, PersistentNeedsAFunctionAndLineInfo) {
    EXPECT_EQ(parse("persistent p").error, kErrUnexpectedPersistent);
    // Without line information a persistent declaration is refused even in a function. The setting
    // is turned back on below, before the parse that has to succeed.
    ctx->lineInfo = 0;
    EXPECT_EQ(parse("function f\npersistent p", function()).error, kErrNotSupported);
    ctx->lineInfo = 1;
    Result r = parse("function f\npersistent p q", function());
    ASSERT_EQ(r.error, 0);
    expectRecords(r.records, {{23, 2, 2, "p,q", ""}}, "persistent");
    EXPECT_EQ(headerNames(), (std::vector<std::string>{"p", "q"}));
}

TEST_F(ParserTest, CompileHookSeesTheFunctionsNames) {
    ctx->compileHook = recordingHook;
    Result r = parse("function [a, b] = f(x, ~, a)\n t = 1; b = t;", function());
    ASSERT_EQ(r.error, 0);
    // Events come in a fixed order: the function, its inputs, its outputs, then variables that
    // first appear in the body. "~" is reported as an input. The name a appears twice, as input
    // and as output, but b is not repeated as a body variable.
    std::vector<std::pair<char, std::string>> want = {
        {'{', "f"}, {'i', "x"}, {'i', "~"}, {'i', "a"}, {'o', "a"}, {'o', "b"}, {'O', "t"}};
    EXPECT_EQ(gEvents, want);

    gEvents.clear();
    r = parse("define c = 1", function());
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(gEvents, (std::vector<std::pair<char, std::string>>{{'<', "c"}}));

    gEvents.clear();
    r = parse("function r = Cls::m(self)\n_pragma line 7 % set\nr = 1", function());
    ASSERT_EQ(r.error, 0);
    EXPECT_EQ(gEvents, (std::vector<std::pair<char, std::string>>{
                           {'#', "line 7 % set"}, {'{', "Cls::m"}, {'i', "self"}, {'o', "r"}}));

    // Fragments report nothing but pragmas.
    gEvents.clear();
    r = parse("x = 1");
    ASSERT_EQ(r.error, 0);
    EXPECT_TRUE(gEvents.empty());
}

// A non-zero answer from the hook ends the parse and becomes its error code unchanged.
TEST_F(ParserTest, CompileHookAnswerEndsTheParse) {
    ctx->compileHook = recordingHook;
    gHookStopAt = 'o';
    gHookAnswer = 77;
    EXPECT_EQ(parse("function [a, b] = f", function()).error, 77);
    EXPECT_EQ(gEvents.size(), 2u);  // "{" and the first "o"
    gHookStopAt = '#';
    EXPECT_EQ(parse("_pragma anything\nx").error, 77);
}

// ---------------------------------------------------------------------------
// Skipped definitions

TEST_F(ParserTest, SkippedDefinitions) {
    Options o;
    o.skipDefinitions = 1;
    struct Case {
        const char* text;
        std::vector<Rec> records;
    };
    const Case cases[] = {
        {"function f\n disp(1)\nendfunction\nx", {{1, 4, 0, "", "x"}}},
        {"function y = f(x), y = [x\n 1], endfunction, z", {{1, 2, 0, "", "z"}}},
        {"function f\n s = ')'; t = (1)) ;\nendfunction\nx", {{1, 4, 0, "", "x"}}},
        {"function f\n_pragma line 50\nendfunction\nx", {{1, 52, 0, "", "x"}}},
        {"function f\nx = 1\n", {}},
        {"define c = [1\n 2]\nx", {{1, 3, 0, "", "x"}}},
        {"a\nfunction f\nb\nendfunction\nc", {{1, 1, 0, "", "a"}, {1, 5, 0, "", "c"}}},
        // "end" closes the skipped function once its own blocks are closed.
        {"function f\nif a\nb\nend\nend\nx", {{1, 6, 0, "", "x"}}},
        {"function f, for k = 1:2, while a, end, end, end, x", {{1, 1, 0, "", "x"}}},
        {"function f\ntry if a, b, end, catch, end\nend\nx", {{1, 4, 0, "", "x"}}},
        {"function f\nrepeat, a, until b\nend\nx", {{1, 4, 0, "", "x"}}},
        {"function f\nswitch a\ncase 1\nb\notherwise\nc\nend\nend\nx", {{1, 9, 0, "", "x"}}},
    };
    for (const Case& c : cases) {
        Result r = parse(c.text, o);
        ASSERT_EQ(r.error, 0) << c.text;
        expectRecords(r.records, c.records, c.text);
    }
}

// ---------------------------------------------------------------------------
// Errors are reported at the statement

TEST_F(ParserTest, ErrorLineIsStoredInTheFrame) {
    // Start from the base frame, so that descriptorBase below addresses the frame the parser
    // writes its position into.
    ASSERT_EQ(resetEngine(ctx), 0);
    ASSERT_EQ(ctx->frameIndex, 0);
    Result r = parse("a = 1\n\nb = )");
    EXPECT_EQ(r.error, kErrUnexpectedRightPar);
    EXPECT_EQ(ctx->errorLine, 3);
    EXPECT_EQ(ctx->descriptorBase[kFrameLine], 3);
    // A fragment belongs to no function, which the frame shows as index -1.
    EXPECT_EQ(ctx->descriptorBase[kFrameFunctionIndex], -1);

    Options o = function(5);
    o.firstLine = 10;
    r = parse("function f\n\n  x = [1\n  2) + 3", o);
    EXPECT_EQ(r.error, kErrUnexpectedRightPar);
    EXPECT_EQ(ctx->errorLine, 12);
    EXPECT_EQ(ctx->descriptorBase[kFrameLine], 12);
    EXPECT_EQ(ctx->descriptorBase[kFrameFunctionIndex], 5);
}

TEST_F(ParserTest, CodeValuesHaveNoHeaderWorkAndNoVariables) {
    Options o;
    o.functionIndex = kParseCodeValue;
    // The parser gets null for the table and its counter. An assignment must then be refused as an
    // unknown variable, without touching either pointer.
    o.noTable = true;
    o.variableCapacity = 0;
    Result r = parse("a + 1", o);
    ASSERT_EQ(r.error, 0);
    expectRecords(r.records, {{1, 1, 0, "", "a+1"}}, "code value");
    EXPECT_EQ(r.headerLength, 0);
    EXPECT_EQ(units_[0], int16_t(0x7777));  // the caller's header is left alone
    EXPECT_EQ(parse("x = 1", o).error, kErrVarNotFound);
    EXPECT_EQ(lastMessage(kErrVarNotFound), "Variable not found 'x'");
    EXPECT_EQ(parse("function f", o).error, kErrUnexpectedFunHeader);
}

TEST_F(ParserTest, CurrentLineBecomesTheErrorLineWhileParsing) {
    Result r = parse("a\nb\nc");
    ASSERT_EQ(r.error, 0);
    // The line is updated during a successful parse too, so it ends up as that of the last
    // statement.
    EXPECT_EQ(ctx->errorLine, 3);
}

}  // namespace
