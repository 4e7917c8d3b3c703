// Libraries, includes, charsets, inline, exist and the function-value
// builtins run end to end: library texts come from tests/fixtures/libs
// through a "+readlib" hook, commands go through runCommandLine and the
// interpreter, and results are checked with assert statements (a failed
// assert ends the command with 401) or with the error report written to
// fd 2.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "compiler/codegen.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/opcodes.h"
#include "compiler/run.h"
#include "compiler/sources.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// The fixtures folder, beside this file's folder.
std::string fixturesFolder() {
    // The result keeps whatever form __FILE__ has. Compiled as
    // "tests/compiler/libraries_run_test.cpp" it gives "tests/compiler/../fixtures/libs/", a
    // relative path that resolves only from the matching working directory.
    std::string file = __FILE__;
    const size_t slash = file.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    return dir + "/../fixtures/libs/";
}

// The key is the bare library name, without the extension.
std::map<std::string, std::string> gMemory;  // texts served before the folder's
// Grows with each write and is emptied at the start of run(), so after a run() it holds the output
// of that one command.
std::string gOutput;

// Returning kErrFileNotFound for an unknown name lets the lookup go on to the folder hook. The
// libraries kept as fixtures, such as mylib, are reached that way although this hook is registered
// too.
int readFromMemory(EngineContext*, const char* name, const char* extension, const char*,
                   char* destination, int64_t capacity, int64_t* outLength, int64_t, int64_t*,
                   uint8_t*, intptr_t) {
    if (extension == nullptr || std::strcmp(extension, "zmk") != 0) return kErrFileNotFound;
    auto it = gMemory.find(name);
    if (it == gMemory.end()) return kErrFileNotFound;
    // Without a destination the call only asks whether the text exists: 0 means yes, and the
    // length is left untouched.
    if (destination == nullptr) return 0;
    // The size is checked before anything is copied. A text of exactly capacity bytes still fits,
    // because no terminator is appended.
    if (int64_t(it->second.size()) > capacity) return kErrDataOverflow;
    std::memcpy(destination, it->second.data(), it->second.size());
    *outLength = int64_t(it->second.size());
    return 0;
}

// Follows the same contract as readFromMemory, but takes any extension, which becomes part of the
// file name.
int readFromFolder(EngineContext*, const char* name, const char* extension, const char*,
                   char* destination, int64_t capacity, int64_t* outLength, int64_t, int64_t*,
                   uint8_t*, intptr_t) {
    if (extension == nullptr) return kErrFileNotFound;
    const std::string path = fixturesFolder() + name + "." + extension;
    // Binary mode hands over the bytes unchanged, so that charset conversion and line counting
    // start from what is really in the file.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return kErrFileNotFound;
    int rc = 0;
    if (destination != nullptr) {
        const size_t n = std::fread(destination, 1, size_t(capacity), f);
        // A full buffer alone does not tell whether the file ended there, so one more byte is
        // tried. With a capacity of 10, a file of 10 bytes hits EOF and succeeds, while one of 11
        // bytes is an overflow. In both cases the length reported is the 10 bytes read.
        if (n == size_t(capacity) && std::fgetc(f) != EOF) rc = kErrDataOverflow;
        *outLength = int64_t(n);
    }
    std::fclose(f);
    return rc;
}

// Looks at nothing but the bytes and their count, so normal output and error reports end up in the
// same string, in the order written.
int writeOut(EngineContext*, int64_t, const char* bytes, int64_t count, intptr_t) {
    gOutput.append(bytes, size_t(count));
    return 0;
}

// Five records and the closing tableEnd(). Another hook needs a larger array and has to go before
// the end mark.
BuiltinRecord gTable[6];

// Each test gets a freshly set up engine, but the commands within one test share it: variables,
// functions and used libraries stay from one run() to the next, and many tests build on that.
class LibrariesRunTest : public zem_test::EngineTest {
protected:
    // The base class goes first because the rest works on its ctx. The two strings are globals
    // that outlive a test, so they are emptied here to keep one test's texts from being served in
    // the next.
    void SetUp() override {
        EngineTest::SetUp();
        gMemory.clear();
        gOutput.clear();
        gTable[0] = makeReadSourceHook(1, &readFromMemory);
        gTable[1] = makeReadSourceHook(1, &readFromFolder);
        gTable[2] = makeHook("+write", nullptr);
        // The cast hides the signature from the compiler. If writeOut's parameters change, this
        // still builds, but the engine would call it with the wrong arguments.
        gTable[2].function = reinterpret_cast<AnyFn>(&writeOut);
        gTable[2].minNargin = 1;
        gTable[3] = makeConvertCharsetHook(&convertSourceCharset);
        gTable[4] = makeErrorTableRecord(engineErrorTable());
        gTable[5] = tableEnd();
        ASSERT_EQ(registerBuiltinTable(ctx, gTable, 0), 0);
        installCompiler(ctx);
        // The host's UTF-8 callbacks.
        ctx->bomCallback = detectUtf8Bom;
        ctx->decodeCallback = utf8DecodeCallback;
        ctx->encodeCallback = utf8EncodeCallback;
        ctx->lineInfo = 1;
        ASSERT_EQ(resetEngine(ctx), 0);
    }
    // Runs one command to its end; the output it wrote is in gOutput.
    int run(const std::string& line) {
        gOutput.clear();
        // kRunSuspended is not an outcome: the interpreter is entered again until it returns
        // something else. The caller then sees 0 or the error code of the command.
        int rc = runCommandLine(ctx, line.c_str(), int64_t(line.size()), 0);
        while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
        // As the host does after a failed command: leave the frames that
        // the failure left behind.
        if (rc != 0) unwindFrames(ctx, -1);
        return rc;
    }
};

// ---------------------------------------------------------------------------
// Libraries

TEST_F(LibrariesRunTest, PublicFunctionsOfAUsedLibraryAndItsPrivateHelper) {
    ASSERT_EQ(run("use mylib"), 0) << gOutput;
    EXPECT_EQ(run("assert(sq(3) == 9);"), 0) << gOutput;
    EXPECT_EQ(run("assert(twice(4) == 8);"), 0) << gOutput;  // calls the helper inside
    // A library that mylib uses serves mylib, not its users.
    EXPECT_EQ(run("assert(cubeplus(2) == 9);"), 0) << gOutput;
    // cubeplus(2) worked just above, yet cube itself is undefined at the prompt: names are
    // resolved from the library the calling code belongs to.
    EXPECT_EQ(run("y = cube(2);"), kErrUndefFun) << gOutput;
    EXPECT_EQ(run("y = aux(3);"), kErrUndefFun) << gOutput;
    EXPECT_NE(gOutput.find("aux"), std::string::npos) << gOutput;
}

TEST_F(LibrariesRunTest, PrivateFunctionsAreVisibleWhenAllowed) {
    // With this set, the same aux(3) that ends in kErrUndefFun in the test above is found from the
    // prompt.
    ctx->privateVisible = 1;
    ASSERT_EQ(run("use mylib"), 0) << gOutput;
    EXPECT_EQ(run("assert(aux(3) == 3);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, UseIfExistsOfAMissingLibraryIsSilent) {
    EXPECT_EQ(run("useifexists nolib"), 0);
    EXPECT_EQ(gOutput, "");
    // The missing name is skipped without dropping the rest of the list, so mylib is in use
    // afterwards.
    EXPECT_EQ(run("useifexists nolib, mylib"), 0) << gOutput;
    EXPECT_EQ(run("assert(sq(2) == 4);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, UseOfAMissingLibrary) {
    EXPECT_EQ(run("use nolib"), kErrLibNotFound);
    EXPECT_NE(gOutput.find("Library not found 'nolib'"), std::string::npos) << gOutput;
    // The other libraries of the statement are read all the same; the
    // failed command applies none of them.
    EXPECT_EQ(run("use nolib2, mylib"), kErrLibNotFound);
    EXPECT_EQ(run("use mylib"), 0) << gOutput;
    EXPECT_EQ(run("assert(sq(5) == 25);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, LibraryIncludingItself) {
    // The nesting limit turns endless inclusion into an ordinary error code.
    EXPECT_EQ(run("use selfinc"), kErrIncludeDepth) << gOutput;
}

TEST_F(LibrariesRunTest, CharsetDirectiveConvertsTheLibrary) {
    // Byte 0xE9 of an ISO-8859-1 text is the character 233.
    ASSERT_EQ(run("use latin1"), 0) << gOutput;
    // 0xE9 is 14 * 16 + 9 = 233. Left unconverted, the lone byte would not be a valid UTF-8
    // character, so the result depends on the directive being obeyed.
    EXPECT_EQ(run("assert(eacute() == 233);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, ErrorAfterAnIncludeReportsItsOwnLine) {
    ASSERT_EQ(run("use withinc"), 0) << gOutput;
    EXPECT_EQ(run("assert(before(2) == 2);"), 0) << gOutput;
    EXPECT_EQ(run("after(1);"), kErrUser);
    // error('boom') stands on line 5 of withinc.zmk.
    EXPECT_NE(gOutput.find("boom"), std::string::npos) << gOutput;
    // The report names library, function and line. The lines of the included text must not be
    // added to the count of the including one, or the number would be off.
    EXPECT_NE(gOutput.find("withinc/after;5)"), std::string::npos) << gOutput;
}

TEST_F(LibrariesRunTest, FunctionsDefinedAtThePrompt) {
    ASSERT_EQ(run("function y = f1(x)\n  y = x + 1;\nfunction y = f2(x)\n  y = f1(x) + 1;\n"),
              0)
        << gOutput;
    // f1(1) is 2, and f2 adds 1.
    EXPECT_EQ(run("assert(f2(1) == 3);"), 0) << gOutput;
    // Defined again: the new definition replaces the old one.
    ASSERT_EQ(run("function y = f1(x)\n  y = x + 10;\n"), 0) << gOutput;
    // f2 was not defined again, yet its call reaches the new f1: 1 + 10 + 1 = 12.
    EXPECT_EQ(run("assert(f2(1) == 12);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, LibraryNamedLastTakesPrecedence) {
    gMemory["first"] = "function r = which()\n  r = 1;\n";
    gMemory["second"] = "function r = which()\n  r = 2;\n";
    ASSERT_EQ(run("use first, second"), 0) << gOutput;
    EXPECT_EQ(run("assert(which() == 2);"), 0) << gOutput;
    // Naming a library that is already in use moves it to the last place, so its version of
    // which() wins again.
    ASSERT_EQ(run("use first"), 0) << gOutput;
    EXPECT_EQ(run("assert(which() == 1);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, UsedLibraryWithAStatementOutsideFunctions) {
    // The assignment stands before the first function header, which a used library may not have.
    gMemory["script"] = "x = 1;\nfunction f\n";
    EXPECT_EQ(run("use script"), kErrExpectedFunHeader) << gOutput;
}

// ---------------------------------------------------------------------------
// Calls by name

TEST_F(LibrariesRunTest, FevalAndBuiltin) {
    ASSERT_EQ(run("use mylib"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval('sq', 3) == 9);"), 0) << gOutput;
    // Shadows the builtin of the same name. From here on feval finds this function and returns 42,
    // while builtin() goes past it to the real addition, 1 + 2 = 3.
    ASSERT_EQ(run("function r = plus(a, b)\n  r = 42;\n"), 0) << gOutput;
    EXPECT_EQ(run("assert(builtin('plus', 1, 2) == 3);"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval('plus', 1, 2) == 42);"), 0) << gOutput;
}

// ---------------------------------------------------------------------------
// inline

TEST_F(LibrariesRunTest, InlineFunctions) {
    // No parameter is named, so it is taken from the expression: x = 3 gives 3 * 3 + 1 = 10.
    ASSERT_EQ(run("h = inline('x.*x+1');"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval(h, 3) == 10);"), 0) << gOutput;
    EXPECT_EQ(run("assert(isfun(h));"), 0) << gOutput;
    // The parameter here is t, which shows that the choice is not tied to the name x: 2 * 3 + 5 =
    // 11.
    ASSERT_EQ(run("g = inline('2.*t+5');"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval(g, 3) == 11);"), 0) << gOutput;
    // Named parameters are bound in the order listed: u = 5 and v = 2 give 3. The reverse order
    // would give -3.
    ASSERT_EQ(run("k = inline('u - v', 'u', 'v');"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval(k, 5, 2) == 3);"), 0) << gOutput;
    // A whole function definition is accepted as well. The doubled backslash leaves \n in the
    // command, so the line breaks are made by the string literal of the language and not by C++.
    ASSERT_EQ(run("d = inline('function r = f(s)\\nr = s + 100;\\n');"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval(d, 1) == 101);"), 0) << gOutput;
    EXPECT_EQ(run("e = inline('');"), kErrBadArg) << gOutput;
}

// ---------------------------------------------------------------------------
// exist

TEST_F(LibrariesRunTest, Exist) {
    ASSERT_EQ(run("v = 1;"), 0) << gOutput;
    EXPECT_EQ(run("assert(exist('v'));"), 0) << gOutput;
    EXPECT_EQ(run("assert(exist('v', 'var'));"), 0) << gOutput;
    // The error() is reached only if exist gives the wrong answer, and it would make run() return
    // a nonzero code. The other negative checks work the same way.
    EXPECT_EQ(run("if exist('v', 'f'), error('not a function'), end"), 0) << gOutput;
    EXPECT_EQ(run("if exist('nosuch'), error('nothing'), end"), 0) << gOutput;
    EXPECT_EQ(run("assert(exist('exist', 'b'));"), 0) << gOutput;
    ASSERT_EQ(run("use mylib"), 0) << gOutput;
    // Declared but never called: not compiled yet.
    EXPECT_EQ(run("if exist('twice', 'f'), error('compiled'), end"), 0) << gOutput;
    // The first call compiles the function, and only then does the 'f' query find it.
    EXPECT_EQ(run("twice(1);"), 0) << gOutput;
    EXPECT_EQ(run("assert(exist('twice', 'f'));"), 0) << gOutput;
    EXPECT_EQ(run("assert(exist('twice'));"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, ExistInsideAFunction) {
    ASSERT_EQ(run("use probes"), 0) << gOutput;
    EXPECT_EQ(run("assert(hasLocal());"), 0) << gOutput;
    // A local that is not assigned yet is no variable.
    EXPECT_EQ(run("if hasUnset(), error('unset'), end"), 0) << gOutput;
}

// ---------------------------------------------------------------------------
// eval, str2fun, deal

TEST_F(LibrariesRunTest, EvalRunsInTheCallersFrame) {
    ASSERT_EQ(run("c = 1;"), 0) << gOutput;
    EXPECT_EQ(run("eval('c = 8;'); assert(c == 8);"), 0) << gOutput;
    // Unlike c, b did not exist before. The variable made by eval outlives its command and is read
    // by the next one.
    ASSERT_EQ(run("eval('b = 7;');"), 0) << gOutput;
    EXPECT_EQ(run("assert(b == 7);"), 0) << gOutput;
    ASSERT_EQ(run("use probes"), 0) << gOutput;
    // Here the calling frame is that of a library function, not the prompt.
    EXPECT_EQ(run("assert(evalHere() == 42);"), 0) << gOutput;
    EXPECT_EQ(run("z = eval('1 +');"), kErrIncompleteExpr) << gOutput;
    EXPECT_EQ(run("eval(65);"), kErrWrongType47) << gOutput;
    // Used as an expression, eval returns the value of the string: c is 8 by now, so 9.
    EXPECT_EQ(run("assert(eval('c + 1') == 9);"), 0) << gOutput;
    // A failing string is caught like any error.
    EXPECT_EQ(run("caught = 0; try, eval('1 +'); catch, caught = 1; end, assert(caught == 1);"), 0)
        << gOutput;
    // Neither the failed strings nor the evaluation that only read c have changed it.
    EXPECT_EQ(run("assert(c == 8);"), 0) << gOutput;
}

TEST_F(LibrariesRunTest, FunctionReferencesFromNames) {
    ASSERT_EQ(run("use mylib"), 0) << gOutput;
    // The reference is accepted by feval and isfun just as the result of inline is.
    ASSERT_EQ(run("a = str2fun('sq');"), 0) << gOutput;
    EXPECT_EQ(run("assert(feval(a, 5) == 25);"), 0) << gOutput;
    EXPECT_EQ(run("assert(isfun(a));"), 0) << gOutput;
    EXPECT_EQ(run("n = str2fun(5);"), kErrWrongType47) << gOutput;
    EXPECT_EQ(run("n = fun2str(3);"), kErrWrongType47) << gOutput;
}

TEST_F(LibrariesRunTest, Deal) {
    // A single input is repeated for every output.
    ASSERT_EQ(run("[p, q] = deal(7);"), 0) << gOutput;
    EXPECT_EQ(run("assert(p == 7); assert(q == 7);"), 0) << gOutput;
    // With several inputs the outputs are filled in order, and the surplus 3 is dropped.
    ASSERT_EQ(run("[p, q] = deal(1, 2, 3);"), 0) << gOutput;
    EXPECT_EQ(run("assert(p == 1); assert(q == 2);"), 0) << gOutput;
    // Two inputs cannot fill three outputs, and since there is more than one, none is repeated.
    EXPECT_EQ(run("[p, q, r] = deal(1, 2);"), kErrTooManyArgout) << gOutput;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Compiling a text's functions at once

class CompileLibraryTest : public LibrariesRunTest {
protected:
    // Calls the compiler directly, without a command line. Unlike run(), it neither empties
    // gOutput nor unwinds frames after a failure.
    int compile(int64_t library, const std::string& text, uint8_t sandboxed = 0,
                uint8_t lenient = 0) {
        return compileLibrarySource(ctx, library, text.data(), int64_t(text.size()), nullptr, 1,
                                    sandboxed, lenient);
    }
    // An ASSERT macro needs a function returning void, so a failure is only recorded here and the
    // test continues with whatever index was left, -1 if none was set.
    int64_t newLibrary(const char* name) {
        int64_t index = -1;
        EXPECT_EQ(registerLibrary(ctx, name, -1, 1, &index), 0);
        return index;
    }
    // Looks the name up in the given library only. Compiling can change an entry's code, so the
    // tests fetch the entry again after each compile.
    const FunctionEntry* entry(const char* name, int64_t library) {
        return getFunctionEntry(ctx,
                                findFunctionEntry(ctx, name, -1, nullptr, 0, library, 0, nullptr));
    }
    // An entry's code is an offset from codeBase, and the word found there carries the flags.
    // Valid only for a compiled function, since an offset of 0 means there is no code yet.
    int16_t headerFlags(const FunctionEntry* e) { return int16_t(ctx->codeBase[e->code]); }
};

TEST_F(CompileLibraryTest, FunctionsAreCompiledAtOnceWithTheirFlags) {
    const int64_t lib = newLibrary("app");
    // The directives act from where they stand: hideimplementation comes after a and so covers b
    // but not a, and private comes before c. The final 1 asks for sandboxed code.
    ASSERT_EQ(compile(lib, "function a\nx = 1;\nhideimplementation\nfunction b\nprivate\n"
                           "function c\n",
                      1),
              0)
        << gOutput;
    const FunctionEntry* a = entry("a", lib);
    const FunctionEntry* b = entry("b", lib);
    const FunctionEntry* c = entry("c", lib);
    ASSERT_TRUE(a && b && c);
    EXPECT_GT(a->code, 0);
    EXPECT_GT(b->code, 0);
    EXPECT_GT(c->code, 0);
    // The library field holds flag bits too, so it must be masked. Sandboxing is recorded twice,
    // in the entry and in the header of the code.
    EXPECT_NE(a->library & kEntrySandboxedBit, 0);
    EXPECT_NE(headerFlags(a) & kCodeSandboxed, 0);
    EXPECT_EQ(headerFlags(a) & kCodeHidden, 0);
    EXPECT_NE(headerFlags(b) & kCodeHidden, 0);
    EXPECT_NE(c->library & kEntryPrivateBit, 0);
}

TEST_F(CompileLibraryTest, CompilingAgainReplacesTheCode) {
    const int64_t lib = newLibrary("app");
    ASSERT_EQ(compile(lib, "function r = v\nr = 1;\nfunction r = w\nr = 2;\n"), 0) << gOutput;
    // The offset is copied as a plain value, because the entry itself is updated by the next
    // compilation.
    const Word first = entry("w", lib)->code;
    ASSERT_EQ(compile(lib, "function r = v\nr = 10;\n"), 0) << gOutput;
    // v's old block is gone and w moved down into its place.
    EXPECT_LT(entry("w", lib)->code, first);
    // The new v is placed after w, although it was first before. Code offsets are therefore not
    // stable across compilations.
    EXPECT_GT(entry("v", lib)->code, entry("w", lib)->code);
}

TEST_F(CompileLibraryTest, TextWithoutFunctions) {
    const int64_t lib = newLibrary("app");
    EXPECT_EQ(compile(lib, "x = 1;\n"), kErrExpectedFunHeader);
    // The same text passes once lenient is set.
    EXPECT_EQ(compile(lib, "x = 1;\n", 0, 1), 0);
}

TEST_F(CompileLibraryTest, LongNames) {
    const int64_t lib = newLibrary("app");
    // An overlong name is an error and is not cut to fit.
    EXPECT_EQ(compile(lib, "function " + std::string(33, 'n') + "\n"), kErrNameTooLong);
}

TEST_F(CompileLibraryTest, ErrorsOfTheCompilerPassThrough) {
    const int64_t lib = newLibrary("app");
    // The parenthesis is never closed. Which error results is left open; it just has to be
    // reported.
    EXPECT_NE(compile(lib, "function r = v\nr = (1;\n"), 0);
    // A failed compilation leaves the function to be compiled at its call.
    ASSERT_NE(entry("v", lib), nullptr);
    EXPECT_EQ(entry("v", lib)->code, 0);
}

TEST_F(CompileLibraryTest, ReloadRecompilesUsedLibrariesAtTheirNextCall) {
    ASSERT_EQ(run("use mylib"), 0) << gOutput;
    ASSERT_EQ(run("assert(sq(3) == 9);"), 0) << gOutput;
    int64_t mylib = -1;
    // The name is already registered by the use command, so this yields the index of the existing
    // library.
    ASSERT_EQ(registerLibrary(ctx, "mylib", -1, 0, &mylib), 0);
    ASSERT_GT(entry("sq", mylib)->code, 0);
    const int64_t lib = newLibrary("app");
    ASSERT_EQ(compile(lib, "use mylib\nfunction r = z\nr = 2;\n"), 0) << gOutput;
    // Compiling a text that uses mylib has dropped the code of sq while keeping its entry, so an
    // offset held from before would be stale.
    EXPECT_EQ(entry("sq", mylib)->code, 0);
    // The call finds no code, compiles sq again and gives 4 * 4 = 16; the entry then has an offset
    // once more.
    EXPECT_EQ(run("assert(sq(4) == 16);"), 0) << gOutput;
    EXPECT_GT(entry("sq", mylib)->code, 0);
}

}  // namespace
