// Command lines, eval-style texts, temporary code, fragments and code
// values, run through the interpreter.

#include "compiler/run.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/opcodes.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/interp_support.h"
#include "tests/support/disasm.h"

namespace {

using namespace zem;

// Compiles command texts and runs them in a small engine, then checks variables, error codes and
// how far the stacks and frames have moved. Compiling and running are separate steps: the entry
// points leave a code position, and runInterpreter is called until it stops answering
// kRunSuspended. line() does this for commands and eval() for expressions, both working on the
// variables of the base frame, which persist from one call to the next. Other tests build code by
// hand or call the lower entry points to look at the state between the two steps.
class CommandLineTest : public zem_test::InterpTest {
protected:
    // The base fixture has to come first, since it creates the ctx that installCompiler works on.
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
    }
    // Runs a typed line to its end; the answer of runCommandLine or of the
    // interpreter.
    int line(const std::string& text, uint8_t display = 0) {
        int rc = runCommandLine(ctx, text.data(), int64_t(text.size()), display);
        // kRunSuspended means that code is ready to run. Any other answer, such as a compile
        // error, is final, and the interpreter must not be started.
        if (rc != kRunSuspended) return rc;
        do {
            rc = runInterpreter(ctx, 0);
        } while (rc == kRunSuspended);
        // As the host does after an error the code did not catch.
        if (rc != 0) unwindFrames(ctx, 0);
        return rc;
    }
    // The value of an expression (a real scalar), evaluated as temporary code.
    double eval(const std::string& text) {
        int64_t values = 0;
        int rc = compileTemporaryCode(ctx, text.data(), int64_t(text.size()), &values);
        EXPECT_EQ(rc, 0) << text;
        // -999 stands for a failure and is a value no test expects, so the caller's comparison
        // fails too instead of matching by luck.
        if (rc != 0) return -999;
        EXPECT_EQ(values, 1);
        rc = runInterpreter(ctx, 0);
        while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
        EXPECT_EQ(rc, 0) << text;
        double x = -999;
        EXPECT_EQ(getRealScalar(ctx, 0, &x), 0) << text;
        // The result is taken off again, so repeated calls do not pile up values on the base
        // frame.
        popValue(ctx);
        return x;
    }
    // Names of the base frame's variables, in slot order.
    std::vector<std::string> baseNames() {
        std::vector<std::string> out;
        // The base frame starts at the bottom of the descriptor stack. Its name table follows the
        // header and the embedded names, with 32 bytes for each local.
        const Word* frame = ctx->descriptorBase;
        const char* names =
            reinterpret_cast<const char*>(frame + kFrameHeaderWords + frame[kFrameEmbeddedNameCount]);
        for (int64_t i = 0; i < frame[kFrameLocalCount]; ++i) {
            // A name of the full 32 characters has no terminator, so the length is capped at the
            // field size.
            out.emplace_back(names + 32 * i, strnlen(names + 32 * i, 32));
        }
        return out;
    }
    int64_t cliLibrary() {
        const int64_t id = findName(ctx, "_cli", 4);
        for (int64_t i = 0; id != 0 && i < ctx->functionCount; ++i) {
            const FunctionEntry& e = functionEntries(ctx)[i];
            // Both tests are needed: the name alone could also match entries of another kind that
            // belong to the library. The answer is -1 while no "_cli" has been created.
            if (e.kindName == kEntryLibrary && e.library == id) return i;
        }
        return -1;
    }
    // Temporary code made by hand at the data top.
    void prepareCode(const std::vector<int16_t>& units) {
        int16_t* code = reinterpret_cast<int16_t*>(ctx->dataBase + ctx->dataTop);
        std::memcpy(code, units.data(), units.size() * 2);
        // Rounds the bytes up to whole 8-byte words: 7 units are 14 bytes, and (14 + 7) / 8 gives
        // 2 words.
        const int64_t words = (int64_t(units.size()) * 2 + 7) / 8;
        Word* d = ctx->descriptorBase + ctx->descriptorTop;
        d[0] = 0;
        d[1] = words;
        d[2] = words;
        ctx->codePosition.areaKind = kAreaData;
        // dataTop counts words while the code position counts bytes, hence the factor 8. This must
        // be read before dataTop is advanced below.
        ctx->codePosition.offset = ctx->dataTop * 8;
        ctx->codePosition.safeCodeActive = 0;
        ctx->descriptorTop += 3;
        ctx->dataTop += words;
    }
};

TEST_F(CommandLineTest, AssignmentsPersistBetweenLines) {
    EXPECT_EQ(line("x = 1; y = x + 2;"), 0);
    EXPECT_EQ(line("z = x .* 10 + y;"), 0);
    // x is 1 and y is 3 from the line before, so z = 1 * 10 + 3.
    EXPECT_EQ(eval("z"), 13.0);
    EXPECT_EQ(ctx->frameIndex, 0);
    EXPECT_EQ(output.fd2, "");
}

// The same programs give the same results without optimisation and with
// every optimisation.
TEST_F(CommandLineTest, OptimisationLevelsZeroAndFourAgree) {
    struct Case {
        const char* program;
        const char* variable;
        double value;
    };
    // In the first program k = 3 is skipped and the loop breaks at k = 8, leaving 1 + 2 + 4 + 5 +
    // 6 + 7 = 25. In the second repeat loop, continue must still reach the until test, so r = 3 +
    // 4 + 5. The break inside try has to leave the try block as well as the loop. Nested errors
    // give 1 from the inner catch and 10 more from the outer.
    const Case cases[] = {
        {"s = 0; k = 0; while k < 10, k = k + 1; if k == 3, continue, end, if k > 7, break, end, "
         "s = s + k; end",
         "s", 25},
        {"s = 0; k = 0; while k < 10, k = k + 1; if k == 3, continue, end, if k > 7, break, end, "
         "s = s + k; end",
         "k", 8},
        {"r = 0; repeat, r = r + 2; until r >= 7", "r", 8},
        {"r = 0; n = 0; repeat, n = n + 1; if n < 3, continue, end, r = r + n; until n >= 5", "r", 12},
        {"t = 0; try, error('boom'); t = 1; catch, t = 2; end", "t", 2},
        {"t = 0; try, t = 5; catch, t = 2; end", "t", 5},
        {"t = 0; try, error('x'), end, t = t + 1;", "t", 1},
        {"t = 0; while t < 4, try, t = t + 1; if t == 2, break, end, end, end", "t", 2},
        {"t = 0; try, try, error('a'); catch, t = 1; end, error('b'); catch, t = t + 10; end", "t", 11},
        {"u = 0; if 0, u = 1; elseif 1, u = 2; else, u = 3; end", "u", 2},
        {"u = 0; if 0, u = 1; elseif 0, u = 2; else, u = 3; end", "u", 3},
        {"u = 0; if 1, u = 7; end, 3; 4;", "u", 7},
        {"w = 0; while 1, w = w + 1; if w >= 3, break, end, end", "w", 3},
        {"w = 0; while 0, w = 1; end", "w", 0},
        {"m = 1; if m == 1, m = 10; end, if m == 1, m = 20; end", "m", 10},
    };
    for (int64_t level : {0, 4}) {
        // The variables stay alive between the two levels, but each program first resets the ones
        // it uses, so a result of level 0 cannot pass for one of level 4.
        ctx->optimizationLevel = level;
        for (const Case& c : cases) {
            ASSERT_EQ(line(c.program), 0) << level << ": " << c.program << "\n" << output.fd2;
            EXPECT_EQ(eval(c.variable), c.value) << level << ": " << c.program;
        }
    }
}

TEST_F(CommandLineTest, FunctionTypedAtThePrompt) {
    // A line holding only a definition defines it in "_cli" and runs
    // nothing else; the base library uses "_cli" from then on.
    EXPECT_EQ(line("function r = f(a, b)\nr = a + b;\n"), 0);
    const int64_t cli = cliLibrary();
    ASSERT_GT(cli, 0);
    // Index 0 is the base library. Without this link the next line would not find f.
    EXPECT_TRUE(isLibraryUsed(ctx, 0, cli));
    EXPECT_EQ(line("z = f(1, 2);"), 0) << output.fd2;
    EXPECT_EQ(eval("z"), 3.0);
    // A redefinition replaces the code.
    EXPECT_EQ(line("function r = f(a, b)\nr = a - b;\n"), 0);
    EXPECT_EQ(line("y = f(1, 10);"), 0) << output.fd2;
    // 1 - 10 is -9, while the old body would have given 11, so stale code cannot go unnoticed.
    EXPECT_EQ(eval("y"), -9.0);
    // Definition and use on one line.
    EXPECT_EQ(line("function r = g(a)\nr = a + a;\nendfunction\nq = g(21);"), 0) << output.fd2;
    EXPECT_EQ(eval("q"), 42.0);
}

TEST_F(CommandLineTest, RedefinitionTakesTheSandboxFlagOfItsText) {
    ASSERT_EQ(line("function r = h(a)\nr = a;\n"), 0);
    const int64_t index = findFunctionEntry(ctx, "h", 1, nullptr, 0, cliLibrary(), 0, nullptr);
    ASSERT_GE(index, 0);
    // As if an earlier text had defined it sandboxed.
    functionEntries(ctx)[index].library |= kEntrySandboxedBit;
    ASSERT_EQ(line("function r = h(a)\nr = a + 1;\n"), 0);
    const FunctionEntry& e = functionEntries(ctx)[index];
    EXPECT_EQ(e.library & kEntrySandboxedBit, 0);
    // The flag is kept twice, in the entry and in the header of the code, and both have to be
    // clear. The offset is checked first because it is used to index codeBase.
    ASSERT_GT(e.code, 0);
    EXPECT_EQ(ctx->codeBase[e.code] & kCodeSandboxed, 0);
}

TEST_F(CommandLineTest, GlobalAndPersistentVariables) {
    ctx->lineInfo = 1;
    // n is empty at the first call, so the else branch sets it to 1. The two later calls find the
    // kept value and raise it to 3.
    ASSERT_EQ(line("function r = counter()\npersistent n\nif n, n = n + 1; else, n = 1; end\n"
                   "r = n;\n"),
              0);
    EXPECT_EQ(line("a = counter(); a = counter(); a = counter();"), 0) << output.fd2;
    EXPECT_EQ(eval("a"), 3.0);
    // readg declares G itself; without that declaration its G would be a local and not the
    // variable set at the prompt.
    ASSERT_EQ(line("function r = readg()\nglobal G\nr = G;\n"), 0);
    EXPECT_EQ(line("global G\nG = 42;"), 0) << output.fd2;
    EXPECT_EQ(line("b = readg();"), 0) << output.fd2;
    EXPECT_EQ(eval("b"), 42.0);
}

TEST_F(CommandLineTest, ReturnEndsTheCommand) {
    // The assignment ahead of return is kept, so ending a command early does not undo it.
    EXPECT_EQ(line("v = 1; return; v = 2;"), 0);
    EXPECT_EQ(eval("v"), 1.0);
    ASSERT_EQ(line("function r = early(a)\nr = 1;\nif a, return, end\nr = 2;\n"), 0);
    // A return inside a function ends that function only. The command goes on and assigns w, with
    // a = 0 passing the if and reaching r = 2.
    EXPECT_EQ(line("v = early(1); w = early(0);"), 0) << output.fd2;
    EXPECT_EQ(eval("v"), 1.0);
    EXPECT_EQ(eval("w"), 2.0);
}

TEST_F(CommandLineTest, CompileErrorsAreReportedWithTheirCodes) {
    struct Case {
        std::string text;
        int code;
        std::string message;
    };
    // 33 characters are one more than the 32-byte name field holds.
    const std::string longName(33, 'n');
    const Case cases[] = {
        {"break", kErrUnexpectedBreak, ""},
        {"x = 1; if x, continue, end", kErrUnexpectedBreak, ""},
        {"function f(a, a)\nend", kErrReusedVarName, ""},
        {longName + " = 1;", kErrNameTooLong, longName},
        {"while 1", kErrUnboundedConstruct, "while"},
        {"end", kErrUnexpectedEnd, ""},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so the message of an earlier error cannot satisfy the checks. An
        // empty expected message is found in any text, which leaves the check above it to prove
        // that something was printed.
        output.fd2.clear();
        const int64_t top = ctx->descriptorTop;
        EXPECT_EQ(line(c.text), c.code) << c.text;
        EXPECT_NE(output.fd2, "") << c.text;
        EXPECT_NE(output.fd2.find(c.message), std::string::npos) << output.fd2;
        // Nothing is left to run and no frame stays above the base frame.
        EXPECT_EQ(ctx->frameIndex, 0) << c.text;
        EXPECT_EQ(ctx->codePosition.areaKind, kAreaNone) << c.text;
        // A bound instead of equality, because room for new variable slots may stay on the stack
        // after the error.
        EXPECT_LE(ctx->descriptorTop, top + 5 * kTextSlotGrowth) << c.text;
    }
    // The variables survive an error.
    EXPECT_EQ(line("keep = 5;"), 0);
    // The text fails to compile, so no part of the assignment runs and keep holds its old value.
    EXPECT_NE(line("keep = (1"), 0);
    EXPECT_EQ(eval("keep"), 5.0);
}

TEST_F(CommandLineTest, RunTimeErrorUnwindsToTheBaseFrame) {
    ASSERT_EQ(line("function r = fails(a)\nerror('deep trouble');\n"), 0);
    output.fd2.clear();
    // The error is raised one frame up, inside fails. line() then unwinds, and the next assignment
    // shows that the base frame is still usable.
    EXPECT_NE(line("x = fails(1);"), 0);
    EXPECT_NE(output.fd2.find("deep trouble"), std::string::npos) << output.fd2;
    EXPECT_EQ(ctx->frameIndex, 0);
    EXPECT_EQ(line("x = 2;"), 0);
    EXPECT_EQ(eval("x"), 2.0);
}

TEST_F(CommandLineTest, BlankAndCommentLinesRunNothing) {
    for (const char* text : {"", "   ", "% a comment", "// another\n", "/* block */"}) {
        // A blank line still answers kRunSuspended, so a host can treat it like any other command;
        // the interpreter then finishes at once with 0. The length -1 means that the text ends at
        // its terminator.
        EXPECT_EQ(runCommandLine(ctx, text, -1, 0), kRunSuspended) << text;
        EXPECT_EQ(runInterpreter(ctx, 0), 0) << text;
        EXPECT_EQ(ctx->frameIndex, 0);
    }
}

TEST_F(CommandLineTest, ManyNewVariablesInOneCommand) {
    std::string text;
    for (int i = 1; i <= 40; ++i) text += "a" + std::to_string(i) + " = " + std::to_string(i) + ";";
    ASSERT_EQ(line(text), 0) << output.fd2;
    // Uses the first and the last new variable, which would go wrong if growing the table moved
    // names and values apart.
    EXPECT_EQ(eval("a40 + a1"), 41.0);
    // The 40 new names and "ans", which has a slot of its own.
    EXPECT_EQ(baseNames().size(), size_t(41));
}

TEST_F(CommandLineTest, UnsetVariablesLeaveTheBaseTable) {
    ASSERT_EQ(line("a = 1; b = 2;"), 0);
    ASSERT_EQ(line("clear('a')"), 0) << output.fd2;
    ASSERT_EQ(line("c = 3;"), 0);
    // The cleared name is gone after the next command, and b has moved up. The sum 2 + 3 below
    // shows that its value moved along with its name.
    EXPECT_EQ(baseNames(), (std::vector<std::string>{"ans", "b", "c"}));
    EXPECT_EQ(eval("b + c"), 5.0);
}

TEST_F(CommandLineTest, KeepAnsStoresResults) {
    // With display at 1, the result of an expression statement is stored in ans even though the
    // semicolon silences it.
    ASSERT_EQ(line("40 + 2;", 1), 0);
    EXPECT_EQ(eval("ans"), 42.0);
}

TEST_F(CommandLineTest, TextWithResultsAndItsErrors) {
    ASSERT_EQ(line("x = 5;"), 0);
    // Taken before both calls: the refused text must leave this count as it was, and the accepted
    // one may add a single value until it is popped.
    const int64_t values = getFrameValueCount(ctx);
    // Statements where values are wanted: refused, nothing left behind.
    const std::string text = "y = 3; y * 2";
    EXPECT_EQ(compileAndRunText(ctx, text.data(), int64_t(text.size()), 1, 0, 0, 0, 1, 1, 0, 0, 0),
              kErrUnexpectedStatement);
    EXPECT_EQ(getFrameValueCount(ctx), values);
    EXPECT_EQ(ctx->frameIndex, 0);
    const std::string expr = "x + x";
    ASSERT_EQ(compileAndRunText(ctx, expr.data(), int64_t(expr.size()), 1, 0, 0, 0, 0, 1, 0, 0, 0), 0);
    int rc = runInterpreter(ctx, 0);
    while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
    EXPECT_EQ(rc, 0);
    double v = 0;
    ASSERT_EQ(getRealScalar(ctx, 0, &v), 0);
    // x is 5 in the base frame, so the text sees the caller's variables, and x + x leaves 10 as
    // its result.
    EXPECT_EQ(v, 10.0);
    popValue(ctx);
    EXPECT_EQ(getFrameValueCount(ctx), values);
    EXPECT_EQ(ctx->frameIndex, 0);
}

TEST_F(CommandLineTest, TemporaryCodeSafety) {
    struct Case {
        const char* text;
        int safe;
    };
    const Case cases[] = {
        {"1 + 2", 1}, {"[1, 2; 3, 4]'", 1}, {"zeros(2)", 1}, {"-3", 1}, {"'text'", 1},
        {"sin(1)", 0}, {"rand(2)", 0},
    };
    for (const Case& c : cases) {
        // Both tops are saved because temporary code uses the descriptor stack and the data stack,
        // and discarding it has to restore the two.
        const int64_t top = ctx->descriptorTop;
        const int64_t dataTop = ctx->dataTop;
        int64_t values = 0;
        ASSERT_EQ(compileTemporaryCode(ctx, c.text, -1, &values), 0) << c.text;
        EXPECT_EQ(values, 1);
        EXPECT_EQ(isSafeCode(ctx), c.safe) << c.text;
        // The compiler records its verdict in the code position, and it must agree with what
        // isSafeCode finds by reading the code.
        EXPECT_EQ(ctx->codePosition.safeCodeActive, c.safe) << c.text;
        EXPECT_EQ(discardTemporaryCode(ctx), 0);
        EXPECT_EQ(ctx->descriptorTop, top) << c.text;
        EXPECT_EQ(ctx->dataTop, dataTop) << c.text;
    }
    // Several values are counted; an error leaves nothing behind.
    int64_t values = 0;
    // Commas separate values, and the count tells the caller how many results to expect. The code
    // is discarded here without being run.
    ASSERT_EQ(compileTemporaryCode(ctx, "1, 2, 3", -1, &values), 0);
    EXPECT_EQ(values, 3);
    EXPECT_EQ(discardTemporaryCode(ctx), 0);
    const int64_t top = ctx->descriptorTop;
    EXPECT_NE(compileTemporaryCode(ctx, "1 +", -1, &values), 0);
    EXPECT_EQ(ctx->descriptorTop, top);
    EXPECT_EQ(ctx->frameIndex, 0);
}

// Gives the table records a function to point to. The code built below is examined by isSafeCode
// and never executed, so this is not called.
int nativeDummy(EngineContext*, int64_t, int64_t, intptr_t) { return 0; }

TEST_F(CommandLineTest, SafeCodeAndNativeBuiltins) {
    // Constructors are safe only in a section opened by a "!" record; the
    // first record of a table never is.
    static BuiltinRecord table[6];
    table[0] = makeBuiltin("first", &nativeDummy, 0, 0, 1, 0, 1, -1);
    table[1] = makeMarker("@plainlib");
    table[2] = makeBuiltin("plainctor", &nativeDummy, 0, 0, 1, 0, 1, -1);
    table[3] = makeMarker("!safelib");
    table[4] = makeBuiltin("safector", &nativeDummy, 0, 0, 1, 0, 1, -1);
    table[5] = tableEnd();
    // Must be read before registering: it is the global index of record 0, and markers count as
    // well, so table[4] is first + 4.
    const int64_t first = nextGlobalIndex(0);
    ASSERT_EQ(registerBuiltinTable(ctx, table, 0), 0);
    // A plain record is safe only when an inline builtin of its name is.
    static BuiltinRecord named[3];
    named[0] = makeMarker("@other");
    // zeros and sin differ in what their inline builtins are judged to be, so two otherwise equal
    // records get opposite answers.
    named[1] = makeBuiltin("zeros", &nativeDummy, 0, 0, 1, 0, 1);
    named[2] = tableEnd();
    const int64_t second = nextGlobalIndex(0);
    ASSERT_EQ(registerBuiltinTable(ctx, named, 0), 0);
    static BuiltinRecord unsafeNamed[3];
    unsafeNamed[0] = makeMarker("@third");
    unsafeNamed[1] = makeBuiltin("sin", &nativeDummy, 0, 0, 1, 0, 1);
    unsafeNamed[2] = tableEnd();
    const int64_t third = nextGlobalIndex(0);
    ASSERT_EQ(registerBuiltinTable(ctx, unsafeNamed, 0), 0);
    // A native builtin is called by an opcode of its own, its global index added to
    // kFirstNativeOpcode.
    const auto native = [&](int64_t globalIndex) { return int16_t(kFirstNativeOpcode + globalIndex); };
    struct Case {
        std::vector<int16_t> code;
        int safe;
    };
    // The second entry checks that operands are skipped: the -1 behind kOpStmtinfo must not be
    // read as an opcode. third + 50 lies beyond the three records of the last table and has to be
    // refused, as is a call by name.
    const Case cases[] = {
        {{kOpPush1, kOpRetexpr}, 1},
        {{kOpNop, kOpPushrealint, 3, kOpStmtinfo, -1, 0, kOpRetexpr}, 1},
        {{kOpPush1, kOpSin, kOpRetexpr}, 0},
        {{kOpPush1, native(first + 4), 1, 1, kOpRetexpr}, 1},
        {{kOpPush1, native(first + 2), 1, 1, kOpRetexpr}, 0},
        {{kOpPush1, native(first + 0), 1, 1, kOpRetexpr}, 0},
        {{kOpPush1, native(second + 1), 1, 1, kOpRetexpr}, 1},
        {{kOpPush1, native(third + 1), 1, 1, kOpRetexpr}, 0},
        {{kOpPush1, native(third + 50), 1, 1, kOpRetexpr}, 0},
        {{kOpPush1, kOpCall, -5, 0, 1, kOpRetexpr}, 0},
        {{kOpPush1, kOpPush1}, 0},  // no retexpr: not accepted
    };
    for (const Case& c : cases) {
        const int64_t top = ctx->descriptorTop;
        const int64_t dataTop = ctx->dataTop;
        prepareCode(c.code);
        EXPECT_EQ(isSafeCode(ctx), c.safe) << zem_test::disassemble(c.code);
        // Undone by hand, since prepareCode moved the tops itself. Otherwise the next case would
        // be laid on top of this one.
        ctx->descriptorTop = top;
        ctx->dataTop = dataTop;
        ctx->codePosition.areaKind = kAreaNone;
    }
}

TEST_F(CommandLineTest, BytecodeFragment) {
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    // Two scalars take three descriptor words each, so this is the top as it was before the
    // arguments.
    const int64_t below = ctx->descriptorTop - 6;
    // (2 + 3) kept in an extra slot, then doubled.
    const std::vector<int16_t> code = {kOpPlus, kOpSetvar, 0, kOpGetvar, 0, kOpGetvar, 0, kOpPlus};
    // Takes two values from the stack, gives one extra slot and returns one result. 2 + 3 = 5 goes
    // to slot 0, is read twice and added, which makes 10.
    ASSERT_EQ(runBytecodeFragment(ctx, code.data(), int64_t(code.size()), 2, 1, 1, 0), 0);
    int rc = runInterpreter(ctx, 0);
    while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
    ASSERT_EQ(rc, 0) << output.fd2;
    // Both arguments are gone and one value of three descriptor words has taken their place.
    EXPECT_EQ(ctx->descriptorTop, below + 3);
    double v = 0;
    ASSERT_EQ(getRealScalar(ctx, 0, &v), 0);
    EXPECT_EQ(v, 10.0);
    popValue(ctx);
}

TEST_F(CommandLineTest, CodeValueLayout) {
    const int64_t top = ctx->descriptorTop;
    ASSERT_EQ(compileCodeValue(ctx, "1 + 2", -1, 0, 1), 0);
    ASSERT_EQ(ctx->descriptorTop, top + 3);
    const Word* d = descriptorAt(ctx, 0);
    EXPECT_EQ(d[0], kFlagTyped);
    EXPECT_EQ(d[2], kKindInline);
    // Unit 0 holds the length, the header starts at unit 1 and the instructions follow it; length
    // covers header and instructions together.
    const int16_t* units = reinterpret_cast<const int16_t*>(valueData(ctx, 0));
    const int64_t length = units[0];
    ASSERT_GE(length, 6);
    EXPECT_EQ(units[1 + kHeaderFlags], kCodeNoNames);
    EXPECT_EQ(units[1 + kHeaderNargin], 0);
    EXPECT_EQ(units[1 + kHeaderNargout], 1);
    EXPECT_EQ(units[1 + kHeaderLine], 1);
    EXPECT_EQ(zem_test::disassemble(units + 1 + kCodeHeaderUnits, length - kCodeHeaderUnits),
              "push1\npushrealint 2\nplus\nretexpr\n");
    EXPECT_EQ(units[1 + length], 0);
    // The two extra units are the length itself and the closing zero. A length of 11 gives 13
    // units or 26 bytes, which round up to 4 words.
    EXPECT_EQ(d[1], (2 * (length + 2) + 7) / 8);
    // The value reads as an inline function without text.
    const char* text = nullptr;
    // Starts at -1, so the 0 expected below proves that the call wrote it.
    int64_t textLength = -1;
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &textLength, nullptr), 0);
    EXPECT_EQ(textLength, 0);
    popValue(ctx);
}


TEST_F(CommandLineTest, VariablesFromAndToAStructure) {
    // {a: 1} becomes the variables of a new frame; the frame's variables
    // come back as a structure.
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    int64_t a = 0;
    ASSERT_EQ(internName(ctx, "a", 1, 32, &a), 0);
    ASSERT_EQ(appendNamedElement(ctx, a), 0);
    // Counted with the structure already on the stack. The run takes it away and leaves the new
    // structure, so the count is the same afterwards.
    const int64_t values = getFrameValueCount(ctx);
    const std::string text = "b = a + 1; c = b + b;";
    ASSERT_EQ(compileAndRunText(ctx, text.data(), int64_t(text.size()), 0, 1, 1, 0, 1, 1, 0, 1, 0), 0);
    int rc = runInterpreter(ctx, 0);
    while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
    ASSERT_EQ(rc, 0) << output.fd2;
    ASSERT_EQ(ctx->frameIndex, 0);
    ASSERT_EQ(getFrameValueCount(ctx), values);
    ASSERT_TRUE(isStruct(ctx, 0));
    const char* names[] = {"a", "b", "c"};
    const double expected[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        const int64_t id = findName(ctx, names[i], 1);
        // Puts the field on top of the structure. It is popped at the end of each turn, so that
        // index 0 is the structure again for the next name.
        ASSERT_EQ(getStructField(ctx, 0, id), 0) << names[i];
        double v = 0;
        EXPECT_EQ(getRealScalar(ctx, 0, &v), 0);
        // a comes back unchanged as 1, b is 1 + 1 and c is 2 + 2.
        EXPECT_EQ(v, expected[i]) << names[i];
        popValue(ctx);
    }
    popValue(ctx);
}

TEST_F(CommandLineTest, StoppedDebuggerRunsLinesInTheStoppedFrame) {
    // A frame stopped for debugging (as the interpreter leaves it).
    ASSERT_EQ(line("x = 1;"), 0);
    const std::string text = "x = 2;";
    // Compiled but not run, which leaves a frame above the base frame with its code still to come.
    ASSERT_EQ(compileAndRunText(ctx, text.data(), int64_t(text.size()), 0, 0, 0, 0, 0, 1, 0, 1, 0), 0);
    Word* frame = currentFrame(ctx);
    ASSERT_NE(frame, nullptr);
    // The position is saved in the frame because compiling the next line replaces
    // ctx->codePosition, and the stopped code could not be resumed without it.
    frame[kFrameResumeKind] = ctx->codePosition.areaKind;
    frame[kFrameResumeOffset] = ctx->codePosition.offset;
    const int64_t stopped = ctx->frameIndex;
    // A blank line is a step: it compiles to a call of dbstep.
    ASSERT_EQ(runCommandLine(ctx, "  % nothing\n", -1, 0), kRunSuspended);
    const int64_t dbstep = findName(ctx, "dbstep", 6);
    ASSERT_NE(dbstep, 0);
    EXPECT_GT(ctx->frameIndex, stopped);
    const std::string listing = zem_test::disassemble(getCodePosition(ctx), 5);
    // The name id is printed as the signed 16-bit operand it is stored in, hence the cast. rfind
    // with position 0 tests for a prefix, since what follows the call does not matter here.
    EXPECT_EQ(listing.rfind("-call " + std::to_string(int16_t(dbstep)) + " 0", 0), 0u) << listing;
    // Errors leave the frames down to the stopped one.
    EXPECT_EQ(runCommandLine(ctx, "end", -1, 0), kErrUnexpectedEnd);
    // Unwinding down to the base frame, as at an ordinary prompt, would throw away the program
    // being debugged.
    EXPECT_EQ(ctx->frameIndex, stopped);
    unwindFrames(ctx, 0);
}


class SmallEngineCommandLineTest : public CommandLineTest {
protected:
    // Set in the constructor because SetUp creates the engine afterwards. 72 << 10 is 73728 bytes.
    SmallEngineCommandLineTest() { bytes_ = int64_t(72) << 10; }
};

TEST_F(SmallEngineCommandLineTest, VariableTableThatCannotGrow) {
    // The descriptor stack is too small to grow the base table while
    // keeping its reserve: the 15 free slots are all there is.
    ASSERT_LT(ctx->descriptorCapacity - ctx->descriptorTop, kTextDescriptorReserve + 5);
    std::string fits;
    for (int i = 1; i <= 15; ++i) fits += "a" + std::to_string(i) + " = " + std::to_string(i) + ";";
    ASSERT_EQ(line(fits), 0) << output.fd2;
    EXPECT_EQ(eval("a15"), 15.0);
    std::string tooMany;
    for (int i = 1; i <= 16; ++i) tooMany += "b" + std::to_string(i) + " = 1;";
    // The first text has used up the free slots, so the new names find no room. The command is
    // refused as a whole, and the sum 1 + 15 below shows that the table was not damaged.
    EXPECT_EQ(line(tooMany), kErrVarTableOverflow);
    EXPECT_EQ(ctx->frameIndex, 0);
    // The earlier variables survive.
    EXPECT_EQ(eval("a1 + a15"), 16.0);
}

}  // namespace
