// The debugger's breakpoint table, echo setting, function extents and the
// errors of its operations.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/debugger.h"
#include "compiler/functions.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// Exercises the debugger through the engine context the fixture supplies. Breakpoints live in one
// engine heap block of two-word records, function index then line. The helpers read that block
// straight from the heap, so the tests see the real layout, order and size and not just return
// codes. A test defines its functions first, because the breakpoint and echo calls look names up
// and fail for unknown ones. The later tests cover the messages for functions that cannot be
// broken, the length of a function's source text and the table of debug builtins.
class DebuggerTest : public zem_test::EngineTest {
protected:
    int64_t define(const char* name) {
        int64_t index = -1;
        // The check is EXPECT because an ASSERT cannot be used in a function that returns a value.
        // On failure index normally stays -1, which callers can catch with ASSERT_GE.
        EXPECT_EQ(defineFunctionEntry(ctx, name, -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
        return index;
    }
    // The records as {function, line} pairs.
    std::vector<std::pair<int64_t, int64_t>> records() {
        std::vector<std::pair<int64_t, int64_t>> out;
        for (int64_t i = 0; i < ctx->breakpointCount; ++i) {
            // breakpointBlock is a word index into the heap, not a pointer, so the address is
            // formed from heapBase on each pass. Record 3, for example, is in words 6 and 7 of the
            // block.
            const Word* r = ctx->heapBase + ctx->breakpointBlock;
            out.emplace_back(r[2 * i], r[2 * i + 1]);
        }
        return out;
    }
    int64_t blockWords() {
        // The word just before the block is its header, and the mask keeps only the size bits.
        // This needs an existing block: with breakpointBlock at -1 it would read outside the heap.
        return int64_t(uint64_t(ctx->heapBase[ctx->breakpointBlock - 1]) & kHeapSizeMask);
    }
};

TEST_F(DebuggerTest, StartsWithoutBreakpointsOrEcho) {
    EXPECT_EQ(ctx->breakpointBlock, -1);
    EXPECT_EQ(ctx->breakpointCount, 0);
    EXPECT_EQ(ctx->echoFunction, -1);
    EXPECT_EQ(ctx->interruptDebugging, 0);
}

TEST_F(DebuggerTest, RecordsKeepInsertionOrderAndGrowBySixteenWords) {
    const int64_t f = define("alpha");
    const int64_t g = define("beta");
    ASSERT_GE(f, 0);
    ASSERT_GE(g, 0);
    // Eight records of two words fill the first 16 words exactly. The ninth needs words 16 and 17,
    // so the block has to grow to 32.
    for (int64_t line = 1; line <= 8; ++line) {
        ASSERT_EQ(addBreakpoint(ctx, "alpha", 5, line), 0);
    }
    EXPECT_EQ(blockWords(), 16);
    ASSERT_EQ(addBreakpoint(ctx, "beta", 4, 0), 0);  // the ninth
    EXPECT_EQ(blockWords(), 32);
    auto r = records();
    ASSERT_EQ(r.size(), 9u);
    for (int64_t i = 0; i < 8; ++i) EXPECT_EQ(r[size_t(i)], std::make_pair(f, i + 1));
    EXPECT_EQ(r[8], std::make_pair(g, int64_t(0)));
}

TEST_F(DebuggerTest, ClearingRemovesMatchingRecordsOnly) {
    const int64_t f = define("alpha");
    const int64_t g = define("beta");
    struct Step {
        const char* name;
        int64_t line;
    };
    const Step adds[] = {{"alpha", 12}, {"beta", 3}, {"alpha", 12}, {"alpha", 0}, {"beta", 7}};
    for (const Step& s : adds) ASSERT_EQ(addBreakpoint(ctx, s.name, -1, s.line), 0);

    struct Case {
        const char* name;
        int64_t line;
        std::vector<std::pair<int64_t, int64_t>> left;
    };
    // The cases run in sequence on one table, so each expected list is what remains after that
    // case and the ones before it. Reordering them changes the expected results.
    const Case cases[] = {
        // Both records of alpha at 12 go; the others keep their order.
        {"alpha", 12, {{g, 3}, {f, 0}, {g, 7}}},
        // A line no record has changes nothing.
        {"beta", 5, {{g, 3}, {f, 0}, {g, 7}}},
        // The entry breakpoint (line 0).
        {"alpha", 0, {{g, 3}, {g, 7}}},
        // A negative line: every record of the function.
        {"beta", -1, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(clearBreakpoints(ctx, c.name, -1, c.line), 0) << c.name << " " << c.line;
        EXPECT_EQ(records(), c.left) << c.name << " " << c.line;
    }
    // The last record gone, the block is freed.
    EXPECT_EQ(ctx->breakpointCount, 0);
    EXPECT_EQ(ctx->breakpointBlock, -1);
    // Clearing an empty table does nothing.
    EXPECT_EQ(clearBreakpoints(ctx, "alpha", -1, -1), 0);
}

TEST_F(DebuggerTest, UnknownNamesAreUndefinedFunctions) {
    define("alpha");
    EXPECT_EQ(addBreakpoint(ctx, "nosuch", -1, 0), kErrUndefFun);
    // A refused add must not leave a half-made record behind.
    EXPECT_EQ(ctx->breakpointCount, 0);
    EXPECT_EQ(clearBreakpoints(ctx, "nosuch", -1, 0), kErrUndefFun);
    EXPECT_EQ(setEcho(ctx, true, "nosuch", -1, 2), kErrUndefFun);
    EXPECT_EQ(ctx->echoFunction, -1);
}

TEST_F(DebuggerTest, EchoSettings) {
    const int64_t f = define("alpha");
    struct Case {
        bool on;
        const char* name;
        int64_t fd;
        int64_t function;
        int64_t echoFd;
    };
    // These steps also build on each other. In echoFunction, -2 means every function and -1 none.
    // Switching echo off leaves echoFd alone, so it stays 5 from the second case although 1 is
    // passed.
    const Case cases[] = {
        {true, nullptr, 2, -2, 2},
        {true, "alpha", 5, f, 5},
        {false, "alpha", 1, -1, 5},  // off with a name: all echo off
        {false, nullptr, 1, -1, 5},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(setEcho(ctx, c.on, c.name, -1, c.fd), 0);
        EXPECT_EQ(ctx->echoFunction, c.function);
        EXPECT_EQ(ctx->echoFd, c.echoFd);
    }
}

TEST_F(DebuggerTest, NothingSuspendedIsABadContext) {
    EXPECT_FALSE(isDebuggerStopped(ctx));
    EXPECT_EQ(returnFromDebugFrame(ctx), kErrBadContext);
}

TEST_F(DebuggerTest, UnbreakableNames) {
    static BuiltinRecord errors[2];
    // The engine's error table has to be registered before the loop, since the message texts are
    // looked up through it.
    errors[0] = makeErrorTableRecord(engineErrorTable());
    errors[1] = tableEnd();
    ASSERT_EQ(registerBuiltinTable(ctx, errors, 0), 0);
    define("alpha");
    struct Case {
        const char* name;
        bool forBreakpoint;
        const char* message;
    };
    // The four cases return the same error code and differ only in the message. An empty or
    // unknown name is reported first; for a defined function the flag chooses between the last two
    // texts.
    const Case cases[] = {
        {"", true, "Empty function name"},
        {"nosuch", true, "Undefined function 'nosuch'"},
        {"alpha", true, "Cannot break function"},
        {"alpha", false, "No source code for function"},
    };
    for (const Case& c : cases) {
        const int code =
            reportUnbreakableFunction(ctx, c.name, int64_t(std::strlen(c.name)), c.forBreakpoint);
        EXPECT_EQ(code, kErrUndefFun) << c.name;
        char text[128];
        int64_t length = 0;
        getErrorMessageText(ctx, code, 1, text, sizeof text, &length);
        EXPECT_EQ(std::string(text, size_t(length)), c.message) << c.name;
    }
}

TEST_F(DebuggerTest, FunctionExtentEndsAtItsLastCodeLine) {
    struct Case {
        const char* text;
        bool stopAtDefine;
        const char* extent;
        int64_t lines;
    };
    // When another function follows, the extent stops before the line end of the last code line;
    // at the end of the text it keeps that line end. Both forms count two lines.
    const Case cases[] = {
        // Alone: to the end of the text.
        {"function f\n  a = 1;\n", false, "function f\n  a = 1;\n", 2},
        // Blank and comment lines before the next function are not its own.
        {"function f\n  a = 1;\n\n% note\n// more\nfunction g\n  b = 2;\n", false,
         "function f\n  a = 1;", 2},
        // A block comment over several lines, CR LF line ends.
        {"function f\r\n  a = 1;\r\n/* one\r\n   two */\r\nfunction g\r\n", false,
         "function f\r\n  a = 1;", 2},
        // A continuation line belongs to the run before the next function.
        {"function f\n  a = 1;\n... continued\nfunction g\n", false, "function f\n  a = 1;", 2},
        // "functional" is no keyword.
        {"function f\n  functional = 1;\nfunction g\n", false, "function f\n  functional = 1;", 2},
        // A comment between code lines is counted.
        {"function f\n  a = 1;\n  % inside\n  b = 2;\n\nfunction g\n", false,
         "function f\n  a = 1;\n  % inside\n  b = 2;", 4},
        // "define" ends the listing only when asked.
        {"function f\n  a = 1;\ndefine x 3\n", true, "function f\n  a = 1;", 2},
        {"function f\n  a = 1;\ndefine x 3\n", false, "function f\n  a = 1;\ndefine x 3\n", 3},
    };
    for (const Case& c : cases) {
        int64_t lines = 0;
        // The result is a character count from the start of the text, so the extent is compared as
        // a prefix.
        const int64_t n = functionExtent(ctx, c.text, int64_t(std::strlen(c.text)), c.stopAtDefine,
                                         &lines);
        EXPECT_EQ(std::string(c.text, size_t(n)), c.extent) << c.text;
        EXPECT_EQ(lines, c.lines) << c.text;
    }
}

TEST_F(DebuggerTest, TableHasTheDebugBuiltins) {
    const BuiltinRecord* t = debugBuiltinTable();
    std::vector<std::string> names;
    // The table has no stored length; a record with an empty name marks its end.
    for (; t->name[0] != '\0'; ++t) names.emplace_back(t->name);
    const std::vector<std::string> expected = {"@debug", "dbstop", "dbclear", "dbstatus",
                                               "dbstack", "dbtype", "dbcont", "dbstep",
                                               "dbquit", "dbhalt", "echo"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(registerBuiltinTable(ctx, debugBuiltinTable(), 0), 0);
}

}  // namespace
