// The code generator: statement forms, jump chains, the construct stack,
// assignment targets, declarations and compile errors, checked on the
// bytecode listing.

#include "compiler/codegen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/expr.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/disasm.h"

namespace {

using namespace zem;

// Compiles short source texts into an int16 buffer and compares the disassembled listing, or the
// returned error code, with the expected one. The fixture installs the compiler on a prepared
// engine and turns optimisation and line information off; its compile() sets up a new variable
// table and code buffer at each call, so many cases can share one engine. Tests that need another
// level, line information or a hook set it in the context before they compile. The jump optimiser
// tests bypass the parser and hand assembled units straight to optimiseJumps.
const BuiltinRecord* errorTables() {
    // Static, because the function returns a pointer to the table, which must stay valid after the
    // call.
    static const BuiltinRecord table[] = {makeErrorTableRecord(engineErrorTable()), tableEnd()};
    return table;
}

// Keeps the buffers of the last compilation as members, so that listing() and the tests can read
// them afterwards. Settings made on ctx, such as optimizationLevel or compileHook, are not reset
// by compile() and stay in force for the rest of the test.
class CodegenTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(registerBuiltinTable(ctx, errorTables(), 0), 0);
        installCompiler(ctx);
        // With both at 0 the listings show the plain translation. From level 1 constant conditions
        // are folded, and lineInfo adds stmtinfo instructions that would shift the jump offsets.
        ctx->optimizationLevel = 0;
        ctx->lineInfo = 0;
    }

    // Compiles a fragment (statement mode unless nargout > 0) with a
    // variable table that starts with the given names.
    int compile(const std::string& text, std::vector<std::string> names = {},
                int64_t nargout = 0, uint8_t keepAns = 0) {
        // The table has 64 slots of 32 bytes, zero filled so that a shorter name ends in a NUL.
        // count_ goes in as the number of preset names, and new variables take the slots after
        // them: with x and v given, a new y becomes slot 2.
        names_.assign(32 * 64, '\0');
        count_ = int64_t(names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            std::memcpy(names_.data() + 32 * i, names[i].data(), names[i].size());
        }
        code_.assign(4096, int16_t(0x7777));
        // listing() reads length_ units, so a value left from the previous call must not survive
        // into this one.
        length_ = 0;
        return compileFunction(ctx, 0, text.data(), int64_t(text.size()), 0, code_.data(),
                               int64_t(code_.size()), &length_, names_.data(), &count_, 64,
                               kCodeFragment, 1, nargout, nullptr, keepAns, 1, 0);
    }
    std::string listing() const { return zem_test::disassemble(code_.data(), length_); }
    std::string name(int64_t i) const { return std::string(names_.data() + 32 * i); }

    std::vector<char> names_;
    int64_t count_ = 0;
    std::vector<int16_t> code_;
    int64_t length_ = 0;
};

// Listings compiled at optimisation level 0 without line information.
struct ListingCase {
    const char* text;
    const char* listing;
};

// Jump offsets count int16 units from the end of the jump instruction. In the while case,
// jumpiffalse 8 sits at units 2 and 3 and so leads to 4 + 8 = 12, the retexpr, while jump -12 at
// units 10 and 11 leads back to 12 - 12 = 0, the condition.
TEST_F(CodegenTest, StatementForms) {
    // Variables x (slot 0) and v (slot 1) exist; new targets follow.
    const ListingCase cases[] = {
        {"x = 1;", "push1\nsetvar 0\nretexpr\n"},
        {"x = 2", "pushrealint 2\nsetvar 0\nshowvar 0\nretexpr\n"},
        {"x", "getvar 0\nshowwithvarname 0\nretexpr\n"},
        {"3", "pushrealint 3\nshow 1\nretexpr\n"},
        {"[a, ~] = size(x);", "getvar 0\nsize 1 2\nsetvar 2\npop\nretexpr\n"},
        // Targets from left to right take the values from the top.
        {"[a, b] = deal(1, 2);", "push1\npushrealint 2\ndeal 2 2\nsetvar 2\nsetvar 3\nretexpr\n"},
        // Indexed targets keep their reference instructions.
        {"x(2) = 5;", "pushrealint 5\npushvarrefset 0\npushrealint 2\nsetvarindfromref 1 0\nretexpr\n"},
        {"x{1} = 2", "pushrealint 2\npushvarrefset 0\npush1\nextractlistel 1 0\nsetvarfromref\n"
                     "showvar 0\nretexpr\n"},
        // if / elseif / else: each branch jumps to the end.
        {"if x, y = 1; elseif v, y = 2; else, y = 3; end",
         "getvar 0\njumpiffalse 5\npush1\nsetvar 2\njump 14\ngetvar 1\njumpiffalse 6\n"
         "pushrealint 2\nsetvar 2\njump 4\npushrealint 3\nsetvar 2\nretexpr\n"},
        // while: the condition leaves, the end jumps back.
        {"while x, x = x - 1; end",
         "getvar 0\njumpiffalse 8\ngetvar 0\npush1\nminus\nsetvar 0\njump -12\nretexpr\n"},
        // repeat: continue goes to the condition, break past it.
        {"repeat, x = x - 1; if x, continue, end, break, until v",
         "getvar 0\npush1\nminus\nsetvar 0\ngetvar 0\njumpiffalse 2\njump 2\njump 4\n"
         "getvar 1\njumpiffalse -18\nretexpr\n"},
        // for over the columns of a value; break inside a switch drops the
        // switch value first; the loop state is dropped after the loop.
        {"for i = v, switch i, case 1, break, end, end",
         "getvar 1\ngetfor 17\nsetvar 2\ngetvar 2\njump 2\njump 6\npush1\njumpifdiff 3\npop\n"
         "jump 3\npop\njump -19\npop\nretexpr\n"},
        // A range ending in makevec is counted.
        {"for i = 1:10, end",
         "push1\npushrealint 10\nmakevec 2\ngetcount 4\nsetvar 2\njump -6\npop\nretexpr\n"},
        // switch with otherwise.
        {"switch x, case 1, y = 2; otherwise, y = 3; end",
         "getvar 0\njump 2\njump 13\npush1\njumpifdiff 6\npushrealint 2\nsetvar 2\njump 4\n"
         "pushrealint 3\nsetvar 2\npop\nretexpr\n"},
        // try / catch with a variable: the try part restores the handler
        // (none) and jumps over the handler.
        {"try, x = 1; catch err, x = 2; end",
         "setcatch 8 0\npush1\nsetvar 0\nsetcatch 0 0\njump 10\nsetcatch 0 0\npushcaughterror\n"
         "setvar 2\npushrealint 2\nsetvar 0\nretexpr\n"},
        // A handler inside a for loop knows the loop value below it.
        {"for i = v, try, x = 1; catch, end, end",
         "getvar 1\ngetfor 18\nsetvar 2\nsetcatch 8 1\npush1\nsetvar 0\nsetcatch 0 0\njump 3\n"
         "setcatch 0 0\njump -20\npop\nretexpr\n"},
        // try without catch: the handler is its end.
        {"try, error('x'), end", "setcatch 5 0\n-pushstring \"x\"\nerror 1\nsetcatch 0 0\nretexpr\n"},
        // break out of a try part restores the handler outside the loop.
        {"while x, try, break, end, end",
         "getvar 0\njumpiffalse 13\nsetcatch 5 0\nsetcatch 0 0\njump 5\nsetcatch 0 0\njump -17\n"
         "retexpr\n"},
        {"global g, g = 1;", "global 2 0\npush1\nsetvar 2\nretexpr\n"},
        {"return", "retexpr\nretexpr\n"},
        {"spmd, x = 1; end", "push1\nsetvar 0\nretexpr\n"},
    };
    // A failed compilation ends the test, since its listing would mean nothing. A wrong listing is
    // only recorded, and the remaining cases still run.
    for (const ListingCase& c : cases) {
        ASSERT_EQ(compile(c.text, {"x", "v"}), 0) << c.text;
        EXPECT_EQ(listing(), c.listing) << c.text;
    }
}

// From level 1 a constant condition is no longer pushed and tested at run time. A false one
// becomes a plain jump. A true one becomes donotjump, which keeps the offset as its operand and
// falls through to the body.
TEST_F(CodegenTest, ConditionFolding) {
    struct Case {
        int64_t level;
        const char* text;
        const char* listing;
    };
    // In the last case push1, setvar 0 and jump take units 0 to 4, so the offset -5 leads back to
    // unit 0 and the loop repeats without testing anything.
    const Case cases[] = {
        {0, "if 0, x = 1; end", "push0\njumpiffalse 3\npush1\nsetvar 0\nretexpr\n"},
        {1, "if 0, x = 1; end", "jump 3\npush1\nsetvar 0\nretexpr\n"},
        {1, "if 1, x = 1; end", "donotjump 3\npush1\nsetvar 0\nretexpr\n"},
        {1, "if true, x = 1; end", "donotjump 3\npush1\nsetvar 0\nretexpr\n"},
        {0, "if true, x = 1; end", "pushtrue 0\njumpiffalse 3\npush1\nsetvar 0\nretexpr\n"},
        {1, "while 0, end", "jump 2\njump -4\nretexpr\n"},
        {1, "repeat, x = 1; until 0", "push1\nsetvar 0\njump -5\nretexpr\n"},
    };
    for (const Case& c : cases) {
        ctx->optimizationLevel = c.level;
        ASSERT_EQ(compile(c.text, {"x"}), 0) << c.text;
        EXPECT_EQ(listing(), c.listing) << c.level << ": " << c.text;
    }
}

// What happens to an unassigned value depends on keepAns and on the level. With keepAns it is
// stored in ans, here slot 0, unless the expression is a plain variable, which is shown under its
// own name and leaves ans alone. Without keepAns a value ended by a semicolon is popped at level
// 3, and at level 4 its whole code disappears if it has no effect.
TEST_F(CodegenTest, ResultsOfExpressionStatements) {
    struct Case {
        int64_t level;
        uint8_t keepAns;
        const char* text;
        const char* listing;
    };
    const Case cases[] = {
        {0, 1, "3", "pushrealint 3\nsetshowvar 0\nretexpr\n"},
        {0, 1, "3;", "pushrealint 3\nsetvar 0\nretexpr\n"},
        {0, 1, "x", "getvar 1\nshowwithvarname 1\nretexpr\n"},
        {3, 0, "3;", "pushrealint 3\npop\nretexpr\n"},
        {4, 0, "3;", "retexpr\n"},
        {4, 0, "x;", "retexpr\n"},
        // An expression with an effect stays.
        {4, 0, "disp(x);", "getvar 1\nshow 1\nretexpr\n"},
    };
    for (const Case& c : cases) {
        ctx->optimizationLevel = c.level;
        ASSERT_EQ(compile(c.text, {"ans", "x"}, 0, c.keepAns), 0) << c.text;
        EXPECT_EQ(listing(), c.listing) << c.level << ": " << c.text;
    }
}

// A stmtinfo takes three units, which the offsets must include. The first jumpiffalse ends at unit
// 13 and leads to 13 + 9 = 22, the stmtinfo of the elseif. The jump after the first branch (22 +
// 10) and the second jumpiffalse (29 + 3) both lead to unit 32, the retexpr.
TEST_F(CodegenTest, LineInformation) {
    ctx->lineInfo = 1;
    ASSERT_EQ(compile("x = 1;\nif x\nx = 2;\nelseif v\nend", {"x", "v"}), 0);
    // One stmtinfo per statement; the elseif's comes after its jump, and
    // the jumps to the end land behind the end's own stmtinfo.
    EXPECT_EQ(listing(),
              "stmtinfo -1 1\npush1\nsetvar 0\nstmtinfo -1 2\ngetvar 0\njumpiffalse 9\n"
              "stmtinfo -1 3\npushrealint 2\nsetvar 0\njump 10\nstmtinfo -1 4\ngetvar 1\n"
              "jumpiffalse 3\nstmtinfo -1 5\nretexpr\n");
}

// A positive nargout selects expression mode: the value stays on the stack for retexpr and is
// neither shown nor stored. An assignment is refused there, and so is an empty text, which would
// leave no value.
TEST_F(CodegenTest, ExpressionMode) {
    ASSERT_EQ(compile("x", {"x"}, 1), 0);
    EXPECT_EQ(listing(), "getvar 0\nretexpr\n");
    EXPECT_EQ(compile("x = 1", {"x"}, 1), kErrUnexpectedStatement);
    EXPECT_EQ(compile("", {"x"}, 1), kErrUnexpectedStatement);

    // One value per expression, counted.
    names_.assign(32 * 4, '\0');
    count_ = 0;
    code_.assign(256, 0);
    // Starts at -1 so that the check for 3 proves the count was written.
    int64_t values = -1;
    const std::string text = "1, 2, 3";
    ASSERT_EQ(compileFunction(ctx, 0, text.data(), int64_t(text.size()), 0, code_.data(), 256,
                              &length_, names_.data(), &count_, 4, kCodeFragment, 1, 1, &values, 0,
                              1, 0),
              0);
    // The count follows the text and not the requested nargout, which is 1 in this call.
    EXPECT_EQ(values, 3);
    EXPECT_EQ(listing(), "push1\npushrealint 2\npushrealint 3\nretexpr\n");
    // The first expression is valid, so this shows that later parts of the text are checked too.
    const std::string bad = "1; x = 2";
    EXPECT_EQ(compileFunction(ctx, 0, bad.data(), int64_t(bad.size()), 0, code_.data(), 256,
                              &length_, names_.data(), &count_, 4, kCodeFragment, 1, 1, &values, 0,
                              1, 0),
              kErrUnexpectedStatement);
}

// The code for a misplaced break depends on what surrounds it. An if or a switch is no loop, so a
// break inside only these is unexpected. A parfor or spmd may not be left by a break, and that
// holds for spmd even when a while loop encloses it.
TEST_F(CodegenTest, CompileErrors) {
    struct Case {
        const char* text;
        int code;
    };
    // In "if x, while v, end" the only end closes the inner while, so the if is what remains open.
    // The last case must compile: the quote after the bracket is a transpose, and reading it as
    // the start of a string would swallow the end.
    const Case cases[] = {
        {"break", kErrUnexpectedBreak},
        {"continue", kErrUnexpectedBreak},
        {"if x, break, end", kErrUnexpectedBreak},
        {"switch x, case 1, break, end", kErrUnexpectedBreak},
        {"parfor i = v, break, end", kErrIllegalParBreak},
        {"while x, spmd, break, end, end", kErrIllegalParBreak},
        {"if x, else, elseif v, end", kErrUnexpectedElse},
        {"if x, else, else, end", kErrUnexpectedElse},
        {"else", kErrUnexpectedElse},
        {"while x, else, end", kErrUnexpectedElse},
        {"end", kErrUnexpectedEnd},
        {"x = 1; end", kErrUnexpectedEnd},
        {"repeat, end", kErrUnexpectedEnd},
        {"until x", kErrUnexpectedUntil},
        {"while x, until x", kErrUnexpectedUntil},
        {"try, catch, catch, end", kErrUnexpectedCatch},
        {"catch", kErrUnexpectedCatch},
        {"case 1", kErrUnexpectedCase},
        {"otherwise", kErrUnexpectedCase},
        {"if x, case 1, end", kErrUnexpectedCase},
        {"try, catch e.f, end", kErrBadCatchVar},
        {"while x", kErrUnboundedConstruct},
        {"repeat", kErrUnboundedConstruct},
        {"for i = v", kErrUnboundedConstruct},
        {"switch x", kErrUnboundedConstruct},
        {"try", kErrUnboundedConstruct},
        {"if x, while v, end", kErrUnboundedConstruct},
        {"if [1, 2; 3, 4]', end", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compile(c.text, {"x", "v"}), c.code) << c.text;
    }
}

TEST_F(CodegenTest, UnboundedConstructNamesTheKeywordAndItsLine) {
    const struct {
        const char* text;
        const char* message;
        int64_t line;
    } cases[] = {
        {"x = 1;\nwhile x\nx = 2;\n", "Unbounded language construct 'while'", 2},
        {"if x\nfor i = v\nend\n", "Unbounded language construct 'if'", 1},
        {"\n\nrepeat\n", "Unbounded language construct ''", 3},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(compile(c.text, {"x", "v"}), kErrUnboundedConstruct) << c.text;
        EXPECT_EQ(ctx->errorLine, c.line) << c.text;
        char text[128];
        int64_t n = 0;
        getErrorMessageText(ctx, kErrUnboundedConstruct, 1, text, sizeof text, &n);
        // The string is built from the returned length n, so the comparison does not rely on a
        // terminator in the buffer.
        EXPECT_EQ(std::string(text, size_t(n)), c.message) << c.text;
    }
}

// The conditional jump takes its value from the stack, and disp used as a statement form gives
// none, so the compiler has to refuse it as a condition.
TEST_F(CodegenTest, ConditionsMustGiveOneValue) {
    EXPECT_EQ(compile("if disp(1), end", {"x"}), kErrIncorrectNargout);
    EXPECT_EQ(compile("while disp(1), end", {"x"}), kErrIncorrectNargout);
}

// The statements need 3, 4 and 4 units and the retexpr one more, 12 in all. The capacity passed is
// 6, which the first two statements already exceed with 7. The vector itself holds 8 units, two
// more than the compiler is told about.
TEST_F(CodegenTest, CodeBufferFull) {
    // A buffer too small for the code answers the overflow error.
    names_.assign(32 * 4, '\0');
    count_ = 1;
    names_[0] = 'x';
    code_.assign(8, 0);
    const std::string text = "x = 1; x = 2; x = 3;";
    EXPECT_EQ(compileFunction(ctx, 0, text.data(), int64_t(text.size()), 0, code_.data(), 6,
                              &length_, names_.data(), &count_, 4, kCodeFragment, 1, 0, nullptr, 0,
                              1, 0),
              kErrCodeOverflow);
}

// Declarations leave variable entries in the function table, and the owner kept in each entry
// tells variables of the same name apart: kOwnerGlobal for a global, the index of the function for
// a persistent one.
TEST_F(CodegenTest, GlobalAndPersistentVariableEntries) {
    // Returns the owners of the entries for one name in table order, which is why the expected
    // lists below depend on the order of the declarations. In a variable entry the library field
    // is what holds the name's id.
    auto variableEntries = [&](int64_t nameId) {
        std::vector<Word> owners;
        for (int64_t i = 0; i < ctx->functionCount; ++i) {
            const FunctionEntry& e = functionEntries(ctx)[i];
            if (e.kindName == kEntryVariable && e.library == nameId) owners.push_back(e.classId);
        }
        return owners;
    };
    ASSERT_EQ(compile("global g h, g = 1;", {}), 0);
    EXPECT_EQ(listing(), "global 0 0\nglobal 1 0\npush1\nsetvar 0\nretexpr\n");
    const int64_t g = findName(ctx, "g", 1);
    // The name must have been interned by the compilation above. With an id of 0 the lookups that
    // follow would not be asking about g.
    ASSERT_NE(g, 0);
    EXPECT_EQ(variableEntries(g), std::vector<Word>{kOwnerGlobal});
    // Declaring it again adds no entry.
    ASSERT_EQ(compile("global g", {}), 0);
    EXPECT_EQ(variableEntries(g), std::vector<Word>{kOwnerGlobal});

    // Persistent variables belong to their function: two functions, two
    // entries, and none shared with the global of the same name.
    ctx->lineInfo = 1;
    int64_t f1 = -1, f2 = -1;
    // The entry has to exist before its text is compiled, because compileFunctionEntry takes its
    // index. The same index then appears as the owner of the persistent variable.
    ASSERT_EQ(defineFunctionEntry(ctx, "f1", -1, nullptr, 0, 0, 0, 0, 0, 0, &f1), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "f2", -1, nullptr, 0, 0, 0, 0, 0, 0, &f2), 0);
    const std::string t1 = "function f1\npersistent g\ng = 1;\n";
    const std::string t2 = "function f2\npersistent g\n";
    ASSERT_EQ(compileFunctionEntry(ctx, f1, t1.data(), int64_t(t1.size()), 1, 1), 0);
    ASSERT_EQ(compileFunctionEntry(ctx, f2, t2.data(), int64_t(t2.size()), 1, 1), 0);
    EXPECT_EQ(variableEntries(g), (std::vector<Word>{kOwnerGlobal, f1, f2}));
    // An entry that already has code cannot be compiled a second time, even from the same text.
    ASSERT_EQ(compileFunctionEntry(ctx, f1, t1.data(), int64_t(t1.size()), 1, 1),
              kErrFunAlreadyDefined);
}

// Slots go to the result first and then to the arguments: r is 0, a is 1 and b is 2, three
// variables in all. The default is code at the start of the function: if b is defined, jumpiffalse
// 4 skips the four units that would set it to 10.
TEST_F(CodegenTest, FunctionWithDefaultArgument) {
    int64_t f = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, 0, 0, 0, 0, 0, &f), 0);
    const std::string text = "function r = f(a, b = 10)\nr = a + b;\n";
    ASSERT_EQ(compileFunctionEntry(ctx, f, text.data(), int64_t(text.size()), 1, 1), 0);
    const FunctionEntry& e = functionEntries(ctx)[f];
    ASSERT_GT(e.code, 0);
    // The header is reached by adding e.code to codeBase, so the assertion above must hold before
    // anything is read through this pointer.
    const int16_t* header = reinterpret_cast<const int16_t*>(ctx->codeBase + e.code);
    EXPECT_EQ(header[kHeaderNargin], 2);
    EXPECT_EQ(header[kHeaderNargout], 1);
    EXPECT_EQ(header[kHeaderVariableCount], 3);
    const int64_t start = codeStartOffset(*reinterpret_cast<const CodeHeader*>(header));
    // Its code ends at the next block: the function's own length.
    int64_t end = start;
    while (header[end] != kOpRet) end += getInstructionLength(header + end);
    // The loop above advances by whole instructions, so an operand that happens to equal kOpRet
    // cannot end it early. It stops on the ret itself, and the + 1 brings that unit into the
    // listing.
    EXPECT_EQ(zem_test::disassemble(header + start, end + 1 - start),
              "isdefined 2\nnot\njumpiffalse 4\npushrealint 10\nsetvar 2\n"
              "getvar 1\ngetvar 2\nplus\nsetvar 0\nret\n");
}

TEST_F(CodegenTest, FunctionHeaderErrors) {
    struct Case {
        std::string text;
        int code;
    };
    // One character more than the 32 bytes of a name slot.
    const std::string longName(33, 'a');
    const Case cases[] = {
        {"function f(a, a)\n", kErrReusedVarName},
        {"function [a, a] = f\n", kErrReusedVarName},
        {"function f\n" + longName + " = 1;\n", kErrNameTooLong},
        {"function f(" + longName + ")\n", kErrNameTooLong},
        {"function f\nbreak\n", kErrUnexpectedBreak},
        {"x = 1;\n", kErrExpectedFunHeader},
    };
    for (const Case& c : cases) {
        int64_t f = -1;
        // Each round defines the function anew and works on the index it gets back, so no case
        // depends on what an earlier one left behind.
        ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, 0, 0, 0, 0, 0, &f), 0);
        EXPECT_EQ(compileFunctionEntry(ctx, f, c.text.data(), int64_t(c.text.size()), 1, 1), c.code)
            << c.text;
        // A failed compilation must not leave partial code behind; the entry still reads as not
        // yet compiled.
        EXPECT_EQ(functionEntries(ctx)[f].code, kCodeAtFirstCall);
    }
    // The long name is in the message.
    int64_t f = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, 0, 0, 0, 0, 0, &f), 0);
    const std::string text = "function f\n" + longName + " = 1;\n";
    ASSERT_EQ(compileFunctionEntry(ctx, f, text.data(), int64_t(text.size()), 1, 1), kErrNameTooLong);
    char message[128];
    int64_t n = 0;
    getErrorMessageText(ctx, kErrNameTooLong, 1, message, sizeof message, &n);
    // Only the presence of the name is checked, which leaves the wording of the message free to
    // change.
    EXPECT_NE(std::string(message, size_t(n)).find(longName), std::string::npos);
}


// Parsing and generating are called separately here, because generateCode takes the scratch area
// as a parameter and its size can then be chosen. Both runs use the same records, so the second
// also shows that a run which failed for lack of room leaves them usable.
TEST_F(CodegenTest, NestingLimitedByTheScratchArea) {
    // Records of three nested ifs, generated with room for two entries.
    const std::string text = "if x, if x, if x, end, end, end";
    std::vector<Word> records(256, 0);
    int64_t words = 0;
    std::vector<int16_t> header(64, 0);
    int64_t headerLength = 0;
    names_.assign(32 * 4, '\0');
    names_[0] = 'x';
    count_ = 1;
    ASSERT_EQ(parseStatements(ctx, records.data(), 256, &words, text.data(), int64_t(text.size()), 0,
                              reinterpret_cast<CodeHeader*>(header.data()), 64, &headerLength,
                              names_.data(), &count_, 4, kCodeFragment, 0, 1),
              0);
    std::vector<Word> scratch(64, 0);
    code_.assign(256, 0);
    // length_ goes back to 0 before each run, so that the second one starts at unit 0 and not
    // behind what the failed run wrote.
    auto generate = [&](int64_t scratchWords) {
        length_ = 0;
        return generateCode(ctx, 0, records.data(), words, scratch.data(), scratchWords,
                            code_.data(), 256, &length_, kCodeFragment, 0, 0, nullptr,
                            names_.data(), count_, 0, 0, 1);
    };
    EXPECT_EQ(generate(3 * kControlEntryWords), kErrTooManyNestedBlocks);
    EXPECT_EQ(generate(64), 0);
    // All three ends fall on the same unit. The jumps end at units 4, 8 and 12, and their offsets
    // 8, 4 and 0 each lead to unit 12, the retexpr.
    EXPECT_EQ(listing(), "getvar 0\njumpiffalse 8\ngetvar 0\njumpiffalse 4\ngetvar 0\n"
                         "jumpiffalse 0\nretexpr\n");
}

// The hook is a plain function and cannot carry state of its own, so it records into this global.
// It outlives a test and has to be cleared before use.
std::vector<std::string> gConstructEvents;
// What the hook answers on reaching a while; 0 lets the compilation go on.
int gStopAnswer = 0;

// Records the text of ':' events and ignores other kinds. The stop answer is given at "while"
// only, after the event has been recorded.
int constructEvents(EngineContext*, intptr_t, int64_t event, const char* text) {
    if (event == ':') gConstructEvents.emplace_back(text);
    if (event == ':' && gStopAnswer != 0 && std::string(text) == "while") return gStopAnswer;
    return 0;
}

TEST_F(CodegenTest, CompileEventsOfConstructs) {
    gConstructEvents.clear();
    gStopAnswer = 0;
    ctx->compileHook = &constructEvents;
    ASSERT_EQ(compile("if x, elseif v, else, end\nwhile x, break, end\nfor i = 1:2, end\n"
                      "for i = v, end\nrepeat, until x\nswitch x, case 1, otherwise, end\n"
                      "try, catch, end\ntry, catch e, end\ntry, end\nreturn",
                      {"x", "v"}),
              0);
    // Event names tell the variants of a construct apart. A for over 1:2 is "for-range" and one
    // over v is "for-array"; a catch with a variable is "catchv". A try closes with "endcatch" if
    // it had a handler and with "endtry" if not, and a repeat has no event after "until".
    EXPECT_EQ(gConstructEvents,
              (std::vector<std::string>{"if", "elseif", "else", "endif", "while", "break",
                                        "endwhile", "for-range", "endfor", "for-array", "endfor",
                                        "repeat", "until", "switch", "case", "otherwise",
                                        "endswitch", "try", "catch", "endcatch", "try", "catchv",
                                        "endcatch", "try", "endtry", "return"}));
    // A nonzero answer of the hook ends the compilation with that answer.
    gStopAnswer = 12345;
    // The hook answers 0 for everything before the while, so the assignment passes and the
    // construct is what stops the compilation.
    EXPECT_EQ(compile("x = 1; while x, end", {"x"}), 12345);
    ctx->compileHook = nullptr;
}

// ---------------------------------------------------------------------------
// The jump optimiser

std::vector<int16_t> optimised(std::vector<int16_t> code, uint8_t strong = 0) {
    // The optimiser works in place on the caller's copy and cannot change its length. This is why
    // units that are no longer needed appear as nops in the expected code.
    optimiseJumps(code.data(), int64_t(code.size()), strong);
    return code;
}

// Each case gives the units before and after. In the first, the jump ends at unit 2 and leads to a
// jump that ends at unit 4 and goes on to unit 6, so the new offset is 6 - 2 = 4. A jump to ret
// can itself become ret, but a conditional one cannot, since it must still be able to fall
// through.
TEST(JumpOptimiser, Rules) {
    struct Case {
        const char* what;
        std::vector<int16_t> code;
        std::vector<int16_t> expected;
    };
    // With two jumps to each other, the second leads to unit 0, so the first is redirected to
    // itself with offset -2. Following stops there, which keeps the optimiser from circling for
    // ever.
    const Case cases[] = {
        {"jump to a jump goes to its target",
         {kOpJump, 0, kOpJump, 2, kOpPop, kOpPop, kOpPush1},
         {kOpJump, 4, kOpJump, 2, kOpPop, kOpPop, kOpPush1}},
        {"nop skipped", {kOpJumpiffalse, 0, kOpNop, kOpPush1}, {kOpJumpiffalse, 1, kOpNop, kOpPush1}},
        {"donotjump skipped",
         {kOpJump, 0, kOpDonotjump, 0, kOpPush1},
         {kOpJump, 2, kOpDonotjump, 0, kOpPush1}},
        {"stmtinfo before a jump skipped, then the jump followed",
         {kOpJump, 0, kOpStmtinfo, -1, 5, kOpJump, 1, kOpPop, kOpPush1},
         {kOpJump, 6, kOpStmtinfo, -1, 5, kOpJump, 1, kOpPop, kOpPush1}},
        {"stmtinfo before a statement kept",
         {kOpJump, 0, kOpStmtinfo, -1, 5, kOpPush1},
         {kOpJump, 0, kOpStmtinfo, -1, 5, kOpPush1}},
        {"jump to ret becomes ret", {kOpJump, 0, kOpRet}, {kOpRet, kOpNop, kOpRet}},
        {"conditional jump to ret stays", {kOpJumpiffalse, 0, kOpRet}, {kOpJumpiffalse, 0, kOpRet}},
        {"a jump to itself is not followed",
         {kOpJump, 0, kOpJump, -2},
         {kOpJump, 0, kOpJump, -2}},
        {"two jumps to each other end at a jump to itself",
         {kOpJump, 0, kOpJump, -4},
         {kOpJump, -2, kOpJump, -4}},
        {"jumpor is not changed", {kOpJumpor, 0, kOpNop, kOpPush1}, {kOpJumpor, 0, kOpNop, kOpPush1}},
        {"a target past the end is left", {kOpJump, 5, kOpPush1}, {kOpJump, 5, kOpPush1}},
        {"loop instructions follow too",
         {kOpGetfor, 0, kOpNop, kOpPush1},
         {kOpGetfor, 1, kOpNop, kOpPush1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(optimised(c.code), c.expected) << c.what;
    }
}

// discardcount takes one unit where getcount took two, so setvar moves up by one. The new jump
// ends at unit 10 and skips the two nops to reach the retexpr at unit 12, which has not moved, so
// jumps from elsewhere to that point would stay valid.
TEST(JumpOptimiser, EmptyCountingLoop) {
    // push1, pushrealint 10, makevec 2, getcount 4, setvar 2, jump -6, pop, retexpr
    const std::vector<int16_t> code = {kOpPush1,  kOpPushrealint, 10, kOpMakevec, 2, kOpGetcount, 4,
                                       kOpSetvar, 2, kOpJump, -6, kOpPop, kOpRetexpr};
    // Not strong: unchanged.
    EXPECT_EQ(optimised(code, 0), code);
    // Strong: the loop only assigns the variable its final value.
    const std::vector<int16_t> expected = {kOpPush1, kOpPushrealint, 10, kOpMakevec, 2,
                                           kOpDiscardcount, kOpSetvar, 2, kOpJump, 2,
                                           kOpNop, kOpNop, kOpRetexpr};
    EXPECT_EQ(optimised(code, 1), expected);
    // With line information in the body the loop is still empty.
    std::vector<int16_t> withInfo = {kOpPush1, kOpPushrealint, 10, kOpMakevec, 2, kOpGetcount, 7,
                                     kOpSetvar, 2, kOpStmtinfo, -1, 1, kOpJump, -9, kOpPop,
                                     kOpRetexpr};
    // The stmtinfo goes as well. Its three units add to the nops, and the jump offset grows from 2
    // to 5.
    const std::vector<int16_t> withInfoExpected = {
        kOpPush1, kOpPushrealint, 10, kOpMakevec, 2, kOpDiscardcount, kOpSetvar, 2, kOpJump, 5,
        kOpNop,   kOpNop,         kOpNop, kOpNop, kOpNop, kOpRetexpr};
    EXPECT_EQ(optimised(withInfo, 1), withInfoExpected);
    // A body that does something keeps the loop.
    std::vector<int16_t> busy = {kOpPush1, kOpPushrealint, 10, kOpMakevec, 2, kOpGetcount, 5,
                                 kOpSetvar, 2, kOpPush1, kOpPop, kOpJump, -8, kOpPop, kOpRetexpr};
    // The push1 and pop cancel each other out, yet they count as a body: the optimiser does not
    // work out their combined effect.
    EXPECT_EQ(optimised(busy, 1), busy);
    // A loop over the columns of a value is never removed.
    std::vector<int16_t> columns = {kOpPush1, kOpGetfor, 4, kOpSetvar, 2, kOpJump, -6, kOpPop,
                                    kOpRetexpr};
    EXPECT_EQ(optimised(columns, 1), columns);
}

// The variable table starts empty in these calls, so the loop variable is slot 0 and not slot 2 as
// in the hand-assembled code above.
TEST_F(CodegenTest, OptimisationLevelsOnForLoops) {
    // Level 3 removes the empty counting loop; the variable is still set by
    // the runtime (left alone for an empty range).
    ctx->optimizationLevel = 3;
    ASSERT_EQ(compile("for i = 1:10, end", {}), 0);
    EXPECT_EQ(listing(),
              "push1\npushrealint 10\nmakevec 2\ndiscardcount\nsetvar 0\njump 2\nnop\nnop\nretexpr\n");
    ASSERT_EQ(compile("for i = 1:0, end", {}), 0);
    EXPECT_EQ(listing(),
              "push1\npush0\nmakevec 2\ndiscardcount\nsetvar 0\njump 2\nnop\nnop\nretexpr\n");
    // A range with a step is counted too.
    ASSERT_EQ(compile("for x = 0:0.1:1, end", {}), 0);
    // Only the tail is compared, which leaves open how the constants of the range are pushed.
    const std::string stepped = listing();
    EXPECT_NE(stepped.find("makevec 3\ndiscardcount\nsetvar 0\njump 2\nnop\nnop\nretexpr\n"),
              std::string::npos)
        << stepped;
    // Level 2 keeps it.
    ctx->optimizationLevel = 2;
    ASSERT_EQ(compile("for i = 1:10, end", {}), 0);
    EXPECT_EQ(listing(), "push1\npushrealint 10\nmakevec 2\ngetcount 4\nsetvar 0\njump -6\npop\nretexpr\n");
}

class LargeCodegenTest : public CodegenTest {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp, so the larger size is in
    // place when the engine fixture is prepared.
    LargeCodegenTest() : CodegenTest() { bytes_ = int64_t(64) << 20; }
};

// The sixteen numbers alone take 31 units, one for push1 and two for each of the other fifteen. At
// about 35 units a statement, 1200 statements come to some 42000 units and 900 to some 31500, on
// either side of the limit of a signed 16-bit offset.
TEST_F(LargeCodegenTest, OneCompilationStaysWithin32767Units) {
    // About 35 units per statement: 1200 of them need more than 32767
    // units, which would wrap the if's jump offset; the compiler answers the
    // code overflow error instead, however large the buffer.
    std::string text = "if x\n";
    for (int i = 0; i < 1200; ++i) text += "x=[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16];\n";
    text += "end\n";
    names_.assign(32 * 4, '\0');
    count_ = 1;
    names_[0] = 'x';
    code_.assign(100000, 0);
    ASSERT_GT(ctx->dataCapacity, int64_t(20000));
    EXPECT_EQ(compileFunction(ctx, 0, text.data(), int64_t(text.size()), 0, code_.data(),
                              int64_t(code_.size()), &length_, names_.data(), &count_, 4,
                              kCodeFragment, 1, 0, nullptr, 0, 1, 0),
              kErrCodeOverflow);
    // 900 statements fit.
    text = "if x\n";
    for (int i = 0; i < 900; ++i) text += "x=[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16];\n";
    text += "end\n";
    ASSERT_EQ(compileFunction(ctx, 0, text.data(), int64_t(text.size()), 0, code_.data(),
                              int64_t(code_.size()), &length_, names_.data(), &count_, 4,
                              kCodeFragment, 1, 0, nullptr, 0, 1, 0),
              0);
    EXPECT_LE(length_, kMaxCompilationUnits);
    // The if's jump lands on the retexpr.
    EXPECT_EQ(code_[2], kOpJumpiffalse);
    // The getvar takes units 0 and 1 and the jumpiffalse units 2 and 3, so its offset counts from
    // unit 4. The retexpr is the last unit, at length_ - 1.
    EXPECT_EQ(4 + code_[3], length_ - 1);
}

}  // namespace
