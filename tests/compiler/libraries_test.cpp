// Libraries without running code: the scanner of function headers, library
// entries, use statements and use lists (their order, growth and
// directory), and the declaration of a library's functions when it is
// loaded through the "+readlib" hook.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/sources.h"
#include "engine/engine.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// Library source texts by name, served by readLib in place of files. A test must fill this before
// it calls use or load.
std::map<std::string, std::string> gLibs;
// The order is the order of the reads. The name is pushed before the size check, so a read that
// ends in overflow is recorded too.
std::vector<std::string> gReads;  // names read with a destination
// Runs parallel to gReads, one entry per recorded read. A null directory becomes "(none)", which
// keeps it apart from an empty one.
std::vector<std::string> gDirectories;

// Works in two modes. With a null destination it answers whether the library exists and records
// nothing; with a buffer it records the read, copies the text without a terminator and reports the
// length through outLength.
int readLib(EngineContext*, const char* name, const char* extension, const char* directory,
            char* destination, int64_t capacity, int64_t* outLength, int64_t, int64_t*, uint8_t*,
            intptr_t) {
    // The extension is checked before the name, so a known library asked for with another
    // extension, or with none, is still not found.
    if (extension == nullptr || std::strcmp(extension, "zmk") != 0) return kErrFileNotFound;
    auto it = gLibs.find(name);
    if (it == gLibs.end()) return kErrFileNotFound;
    // This has to come before the two pushes: UseIfExistsSkipsMissingLibraries tells a test for
    // existence from a read by gReads staying empty.
    if (destination == nullptr) return 0;
    gReads.push_back(name);
    gDirectories.push_back(directory ? directory : "(none)");
    // A text of exactly capacity bytes still fits, as no terminator is added.
    if (int64_t(it->second.size()) > capacity) return kErrDataOverflow;
    std::memcpy(destination, it->second.data(), it->second.size());
    *outLength = int64_t(it->second.size());
    return 0;
}

// Slot 0 holds the read hook, slot 1 the error table and slot 2 the end record. A further record
// needs a larger array, with tableEnd() still last.
BuiltinRecord gTable[3];

class LibrariesTest : public zem_test::EngineTest {
protected:
    // The base SetUp goes first because the registration below needs ctx. The three containers are
    // globals, so without the clearing one test would see the libraries and reads of another.
    void SetUp() override {
        EngineTest::SetUp();
        gLibs.clear();
        gReads.clear();
        gDirectories.clear();
        gTable[0] = makeReadSourceHook(1, &readLib);
        gTable[1] = makeErrorTableRecord(engineErrorTable());
        gTable[2] = tableEnd();
        ASSERT_EQ(registerBuiltinTable(ctx, gTable, 0), 0);
    }

    // Every header of a text: "class::name@line" (or "name@line"), with
    // ".p" for private and ".h" for hidden.
    int scan(const std::string& text, std::vector<std::string>* out, uint8_t strict = 0) {
        // Position, line and the two flags live outside the loop and go to the scanner by pointer.
        // Each call therefore resumes where the last one stopped, and a "private" line keeps its
        // effect on later headers.
        int64_t position = -1;
        int64_t line = 1;
        uint8_t priv = 0, hidden = 0;
        for (;;) {
            const char* name = nullptr;
            const char* cls = nullptr;
            int64_t nameLength = 0, classLength = 0;
            int rc = scanFunctionHeader(ctx, text.data(), int64_t(text.size()), &position, &line,
                                        &name, &nameLength, &cls, &classLength, &priv, &hidden,
                                        strict, 0);
            // The end of the text is the normal way out and becomes 0. Any other code is returned
            // as it is, with the headers found so far left in out.
            if (rc == kErrEof) return 0;
            if (rc != 0) return rc;
            std::string s;
            // The scanner hands back pointers with lengths, so the strings are cut by length. A
            // class length of 0 means a plain function and adds no "::".
            if (classLength > 0) s = std::string(cls, size_t(classLength)) + "::";
            s += std::string(name, size_t(nameLength)) + "@" + std::to_string(line);
            if (priv) s += ".p";
            if (hidden) s += ".h";
            out->push_back(s);
        }
    }

    // Registers with the fourth argument 1, which gives a new entry code 0, that is, already read.
    // For a known name it returns the existing index, so tests also use it as a lookup.
    int64_t library(const char* name) {
        int64_t index = -1;
        EXPECT_EQ(registerLibrary(ctx, name, -1, 1, &index), 0);
        return index;
    }

    // Lists the names in slot order, which is also rising precedence: the last name wins a lookup.
    std::vector<std::string> useList(int64_t lib) {
        std::vector<std::string> names;
        int64_t capacity = 0;
        const int16_t* list = getUseList(ctx, lib, &capacity);
        for (int64_t s = 0; list != nullptr && s < capacity; ++s) {
            // The capacity counts slots, not libraries; a negative slot is free and is skipped.
            if (list[s] < 0) continue;
            const char* text = nullptr;
            int64_t length = 0;
            EXPECT_EQ(getFunctionName(ctx, list[s], &text, &length), 0);
            names.emplace_back(text, size_t(length));
        }
        return names;
    }

    // Handles just the use statements of the text. With the default path no directory is given,
    // and reload and mark are off.
    int use(int64_t lib, const std::string& text, const char* path = nullptr, uint8_t reload = 0,
            uint8_t mark = 0) {
        return processUseStatements(ctx, lib, text.data(), int64_t(text.size()), path, 1, reload,
                                    mark);
    }

    // Runs without a path and without reload. Tests that need either call loadLibrarySource
    // themselves.
    int load(int64_t lib, const std::string& text, uint8_t strict = 0) {
        return loadLibrarySource(ctx, lib, text.data(), int64_t(text.size()), nullptr, 1, 0,
                                 strict);
    }

    // Passes 0 after lib, where the tests that look through use lists pass 1.
    const FunctionEntry* entry(const char* name, int64_t lib) {
        return getFunctionEntry(ctx, findFunctionEntry(ctx, name, -1, nullptr, 0, lib, 0, nullptr));
    }
};

// ---------------------------------------------------------------------------
// Function headers

TEST_F(LibrariesTest, HeaderForms) {
    // Each line holds one header, so the line number in a result also tells which form produced
    // it.
    std::vector<std::string> found;
    ASSERT_EQ(scan("function f\n"
                   "function y = g(x)\n"
                   "function [a, b] = h(x)\n"
                   "function (a) = k\n"
                   "function cls::m(x)\n"
                   "function y=cls2::n\n"
                   "define c = 3\n"
                   "function\tlast_1\n",
                   &found),
              0);
    // Result lists and arguments are dropped: "function [a, b] = h(x)" leaves h@3. A define counts
    // as a header and gives the constant's name, c@7.
    EXPECT_EQ(found, (std::vector<std::string>{"f@1", "g@2", "h@3", "k@4", "cls::m@5",
                                               "cls2::n@6", "c@7", "last_1@8"}));
}

TEST_F(LibrariesTest, HeaderErrors) {
    struct Case {
        const char* text;
        int rc;
        int64_t line;
    } cases[] = {
        {"function [a, b] h(x)\n", kErrBadFunHeader, 1},
        {"function\n", kErrBadFunHeader, 1},
        {"x = 1;\n\nfunction y =\n", kErrBadFunHeader, 3},
        {"function [a, b\n", kErrBadFunHeader, 1},
        {"define = 3\n", kErrBadDefinition, 1},
        {"define\n", kErrBadDefinition, 1},
        {"function f\ninclude x\n", kErrIncludeNotPermitted, 2},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        EXPECT_EQ(scan(c.text, &found), c.rc) << c.text;
        EXPECT_EQ(ctx->errorLine, c.line) << c.text;
    }
}

// The last argument of scan turns strict mode on. Outside a function, use statements, comments and
// blank lines are then accepted and other statements are not.
TEST_F(LibrariesTest, StatementsOutsideFunctionsInStrictMode) {
    std::vector<std::string> found;
    EXPECT_EQ(scan("use a\n% comment\n\nfunction f\nx = 1;\n", &found, 1), 0);
    found.clear();
    EXPECT_EQ(scan("x = 1;\nfunction f\n", &found, 1), kErrExpectedFunHeader);
    EXPECT_EQ(ctx->errorLine, 1);
    found.clear();
    // The end of the function's block leaves it.
    EXPECT_EQ(scan("function f\nif a\nb\nend\nend\ny = 2;\n", &found, 1), kErrExpectedFunHeader);
    EXPECT_EQ(ctx->errorLine, 6);
    found.clear();
    EXPECT_EQ(scan("function f\nif a, b, end\nc = 1;\nfunction g\n", &found, 1), 0);
    EXPECT_EQ(found, (std::vector<std::string>{"f@1", "g@4"}));
    found.clear();
    // The same text that failed above passes when strict is 0.
    EXPECT_EQ(scan("x = 1;\nfunction f\n", &found, 0), 0);
}

TEST_F(LibrariesTest, PrivatePublicAndHidden) {
    std::vector<std::string> found;
    ASSERT_EQ(scan("private\nfunction a\nfunction b\npublic\nfunction c\nhideimplementation\n"
                   "function d\nprivate\nfunction e\n",
                   &found),
              0);
    EXPECT_EQ(found, (std::vector<std::string>{"a@2.p", "b@3.p", "c@5", "d@7.h", "e@9.p.h"}));
}

TEST_F(LibrariesTest, PragmaLineSetsTheLineCounter) {
    std::vector<std::string> found;
    ASSERT_EQ(scan("function a\n_pragma line 40\nfunction b\n\nfunction c\n", &found), 0);
    EXPECT_EQ(found, (std::vector<std::string>{"a@1", "b@41", "c@43"}));
}

TEST_F(LibrariesTest, HeadersInsideStringsAndCommentsAreNotHeaders) {
    std::vector<std::string> found;
    ASSERT_EQ(scan("function a\ns = 'function b';\n% function c\n/* function d\n*/\nfunction e\n",
                   &found),
              0);
    EXPECT_EQ(found, (std::vector<std::string>{"a@1", "e@6"}));
}

// ---------------------------------------------------------------------------
// Library entries

TEST_F(LibrariesTest, RegisterLibrary) {
    // The name ends at a '+', so "alib+x" and "alib" share one entry.
    int64_t a = -1, again = -1, b = -1;
    ASSERT_EQ(registerLibrary(ctx, "alib+x", -1, 0, &a), 0);
    // Registered with the fourth argument 0, a new library has code -1, which stands for not yet
    // read.
    EXPECT_EQ(functionEntries(ctx)[a].code, -1);
    ASSERT_EQ(registerLibrary(ctx, "alib", 4, 1, &again), 0);
    EXPECT_EQ(again, a);
    ASSERT_EQ(registerLibrary(ctx, "blib", -1, 1, &b), 0);
    EXPECT_EQ(functionEntries(ctx)[b].code, 0);
    const char* name = nullptr;
    int64_t length = 0;
    ASSERT_EQ(getFunctionName(ctx, a, &name, &length), 0);
    EXPECT_EQ(std::string(name, size_t(length)), "alib");
    int64_t bad = -1;
    // Nothing is left in front of the '+', which makes the name empty.
    EXPECT_EQ(registerLibrary(ctx, "+", -1, 0, &bad), kErrNullName);
    EXPECT_EQ(registerLibrary(ctx, std::string(33, 'q').c_str(), -1, 0, &bad), kErrNameTooLong);
}

TEST_F(LibrariesTest, RegisterLibraryDoesNotGrowTheTable) {
    int64_t index = -1;
    int rc = 0;
    // The loop is meant to end on the error; the bound of 10000 just keeps it finite. Count equal
    // to capacity afterwards shows that the last slot was used and that the table was refused room
    // beyond it.
    for (int i = 0; i < 10000 && rc == 0; ++i) {
        rc = registerLibrary(ctx, ("l" + std::to_string(i)).c_str(), -1, 0, &index);
    }
    EXPECT_EQ(rc, kErrTooManyUserFun);
    EXPECT_EQ(ctx->functionCount, ctx->functionCapacity);
}

// ---------------------------------------------------------------------------
// Use statements and use lists

TEST_F(LibrariesTest, UseStatementOrder) {
    const int64_t main = library("main");
    // The assignment between the two use statements is skipped, and c is appended to the same
    // list.
    ASSERT_EQ(use(main, "use a, b\nx = 1;\nuse c\n"), 0);
    EXPECT_EQ(useList(main), (std::vector<std::string>{"a", "b", "c"}));
    // Named again, a library moves behind the others and takes precedence.
    ASSERT_EQ(use(main, "use a"), 0);
    EXPECT_EQ(useList(main), (std::vector<std::string>{"b", "c", "a"}));
    // A library does not use itself; "use" alone does nothing.
    ASSERT_EQ(use(main, "use main\nuse\nuse % nothing\n"), 0);
    EXPECT_EQ(useList(main), (std::vector<std::string>{"b", "c", "a"}));
    // library("c") returns the index that the use statement already registered, so the question is
    // about the same entry.
    EXPECT_TRUE(isLibraryUsed(ctx, main, library("c")));
    EXPECT_FALSE(isLibraryUsed(ctx, main, main));
}

// Both libraries define f and main does not, so the answer depends on list order alone. With a, b
// the last one gives fb; "use a" turns the list into b, a and the answer into fa.
TEST_F(LibrariesTest, LaterUseTakesPrecedenceInLookups) {
    const int64_t main = library("main");
    const int64_t a = library("a");
    const int64_t b = library("b");
    int64_t fa = -1, fb = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, a, 0, 0, 0, 0, &fa), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, b, 0, 0, 0, 0, &fb), 0);
    ASSERT_EQ(use(main, "use a, b"), 0);
    EXPECT_EQ(findFunctionEntry(ctx, "f", -1, nullptr, 0, main, 1, nullptr), fb);
    ASSERT_EQ(use(main, "use a"), 0);
    EXPECT_EQ(findFunctionEntry(ctx, "f", -1, nullptr, 0, main, 1, nullptr), fa);
}

TEST_F(LibrariesTest, BadLibraryNames) {
    const int64_t main = library("main");
    struct Case {
        const char* text;
        int64_t line;
    } cases[] = {
        {"use 1abc\n", 1}, {"x=1;\nuse a b\n", 2}, {"use a,\n", 1}, {"use ('a')\n", 1},
        {"useifexists a.b\n", 1}, {"x = 2;\n\nuse a;b c\nuse d e\n", 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(use(main, c.text), kErrBadLibName) << c.text;
        EXPECT_EQ(ctx->errorLine, c.line) << c.text;
    }
}

// nolib is tested through the hook and dropped without an error, while "there" joins the list.
TEST_F(LibrariesTest, UseIfExistsSkipsMissingLibraries) {
    gLibs["there"] = "function t\n";
    const int64_t main = library("main");
    ASSERT_EQ(use(main, "useifexists nolib, there"), 0);
    EXPECT_EQ(useList(main), (std::vector<std::string>{"there"}));
    EXPECT_EQ(findName(ctx, "nolib", 5), 0);  // not even registered
    EXPECT_TRUE(gReads.empty());              // only tested
}

// The entry starts with code -1. Processing its text sets it to 0 even though the text has no use
// statement.
TEST_F(LibrariesTest, UseMarksTheLibraryItselfRead) {
    int64_t self = -1;
    ASSERT_EQ(registerLibrary(ctx, "self", -1, 0, &self), 0);
    ASSERT_EQ(use(self, "x = 1;"), 0);
    EXPECT_EQ(functionEntries(ctx)[self].code, 0);
}

TEST_F(LibrariesTest, ListsGrowInPlaceWhenLast) {
    const int64_t main = library("main");
    std::string text = "use";
    // Builds "use l0,l1,...,l19": a space before the first name and commas before the others.
    for (int i = 0; i < 20; ++i) text += std::string(i ? "," : " ") + "l" + std::to_string(i);
    ASSERT_EQ(use(main, text), 0);
    EXPECT_EQ(useList(main).size(), 20u);
    int64_t capacity = 0;
    ASSERT_NE(getUseList(ctx, main, &capacity), nullptr);
    // Twenty names do not fit the 16 slots of a first list, so the capacity becomes 32.
    EXPECT_EQ(capacity, 32);
    const Word block = functionEntries(ctx)[main].code;
    // The block ends exactly at codeEnd, so the list was extended where it stood and no second
    // copy was made.
    EXPECT_EQ(block + 3 + 32, ctx->codeEnd);  // no directory: list at unit 3
}

TEST_F(LibrariesTest, ListThatMustMoveKeepsItsDirectory) {
    const int64_t main = library("main");
    const int64_t other = library("other");
    ASSERT_EQ(use(main, "use a", "/lib/zem/main.zmk"), 0);
    const Word oldBlock = functionEntries(ctx)[main].code;
    // Another block follows it.
    ASSERT_EQ(use(other, "use b", "/elsewhere/"), 0);
    std::string text = "use";
    for (int i = 0; i < 20; ++i) text += std::string(i ? "," : " ") + "l" + std::to_string(i);
    // The path given here must be ignored: the directory was set with the first list and is
    // carried along in the move.
    ASSERT_EQ(use(main, text, "/not/this/one/"), 0);
    const Word newBlock = functionEntries(ctx)[main].code;
    EXPECT_GT(newBlock, oldBlock);
    // The new block begins at a multiple of 4 units.
    EXPECT_EQ(newBlock % 4, 0);
    std::vector<std::string> expected{"a"};
    for (int i = 0; i < 20; ++i) expected.push_back("l" + std::to_string(i));
    // The move must keep the order, a first, since the order decides lookups.
    EXPECT_EQ(useList(main), expected);
    ASSERT_NE(getLibraryDirectory(ctx, main), nullptr);
    EXPECT_STREQ(getLibraryDirectory(ctx, main), "/lib/zem/");
    EXPECT_STREQ(getLibraryDirectory(ctx, other), "/elsewhere/");
    // The old block stays in place, unchanged.
    const int16_t* old = reinterpret_cast<const int16_t*>(ctx->codeBase + oldBlock);
    // The second unit of the old block still reads 16, the capacity before the move.
    EXPECT_EQ(old[1], 16);
}

// The directory runs up to and including the last '/' or '\'. A path with neither is taken whole,
// and an empty path gives no directory.
TEST_F(LibrariesTest, DirectoryOfAPath) {
    struct Case {
        const char* path;
        const char* directory;  // null: none
    } cases[] = {
        {"/a/b/c.zmk", "/a/b/"}, {"c:\\libs\\x.zmk", "c:\\libs\\"}, {"folder", "folder"},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        int64_t lib = -1;
        // functionCount grows with each new entry, which gives each case a fresh name and so a
        // library without a list.
        ASSERT_EQ(registerLibrary(ctx, (std::string("d") + std::to_string(ctx->functionCount)).c_str(),
                                  -1, 1, &lib),
                  0);
        int16_t* list = nullptr;
        int64_t capacity = 0;
        ASSERT_EQ(growUseList(ctx, lib, &list, &capacity, c.path), 0);
        EXPECT_EQ(capacity, 16);
        const char* directory = getLibraryDirectory(ctx, lib);
        if (c.directory == nullptr) {
            EXPECT_EQ(directory, nullptr) << c.path;
        } else {
            ASSERT_NE(directory, nullptr) << c.path;
            EXPECT_STREQ(directory, c.directory);
        }
    }
    EXPECT_EQ(getLibraryDirectory(ctx, 0), nullptr);
}

TEST_F(LibrariesTest, FullCodeMemoryIsCodeOverflow) {
    const int64_t main = library("main");
    // Leave almost nothing free.
    ctx->codeEnd = ctx->codeCapacity - (-ctx->namePoolSize) / 2 - 20;
    int16_t* list = nullptr;
    int64_t capacity = 0;
    // The call must fail cleanly: the entry keeps code 0 and does not point at a block that was
    // never made.
    EXPECT_EQ(growUseList(ctx, main, &list, &capacity, nullptr), kErrCodeOverflow);
    EXPECT_EQ(functionEntries(ctx)[main].code, 0);
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(LibrariesTest, LoadDeclaresFunctionsAndReadsUsedLibraries) {
    gLibs["mylib"] = "use helpers\nfunction y = sq(x)\ny = x;\nprivate\nfunction aux\n";
    gLibs["helpers"] = "function h1\nfunction h2\n";
    const int64_t main = library("main");
    ASSERT_EQ(load(main, "use mylib\nfunction top\n"), 0);
    // The reads follow the chain of use statements: main names mylib, and the text of mylib names
    // helpers.
    EXPECT_EQ(gReads, (std::vector<std::string>{"mylib", "helpers"}));
    int64_t mylib = -1, helpers = -1;
    // Registering a known name changes nothing here and serves to get its index.
    ASSERT_EQ(registerLibrary(ctx, "mylib", -1, 0, &mylib), 0);
    ASSERT_EQ(registerLibrary(ctx, "helpers", -1, 0, &helpers), 0);
    ASSERT_NE(entry("top", main), nullptr);
    // Code 0 shows that loading declares the function from its header and does not compile it.
    EXPECT_EQ(entry("top", main)->code, 0);
    ASSERT_NE(entry("sq", mylib), nullptr);
    EXPECT_EQ(entry("sq", mylib)->code, 0);
    ASSERT_NE(entry("aux", mylib), nullptr);
    // The library field holds the private bit next to the library index, so it has to be masked
    // before it is compared with an index.
    EXPECT_NE(entry("aux", mylib)->library & kEntryPrivateBit, 0);
    EXPECT_NE(entry("h2", helpers), nullptr);
    // Visible through the use lists: sq from main, aux only from mylib.
    EXPECT_GE(findFunctionEntry(ctx, "sq", -1, nullptr, 0, main, 1, nullptr), 0);
    // A negative index means not found. aux is private, so main cannot see it although mylib is in
    // its use list.
    EXPECT_LT(findFunctionEntry(ctx, "aux", -1, nullptr, 0, main, 1, nullptr), 0);
    EXPECT_GE(findFunctionEntry(ctx, "aux", -1, nullptr, 0, mylib, 1, nullptr), 0);
    EXPECT_GE(findFunctionEntry(ctx, "h1", -1, nullptr, 0, mylib, 1, nullptr), 0);
    // Loaded again without reload: nothing is read again.
    gReads.clear();
    // mylib no longer has the unread code -1, so the hook is not called for it.
    ASSERT_EQ(load(main, "use mylib\n"), 0);
    EXPECT_TRUE(gReads.empty());
}

TEST_F(LibrariesTest, MissingLibraryIsReportedAfterTheOthers) {
    gLibs["good"] = "function g\n";
    const int64_t main = library("main");
    // The error is held back until good has been read. nolib is absent from gReads because the
    // hook refuses it before recording.
    EXPECT_EQ(load(main, "use nolib, good\n"), kErrLibNotFound);
    EXPECT_EQ(gReads, (std::vector<std::string>{"good"}));
    int64_t nolib = -1;
    ASSERT_EQ(registerLibrary(ctx, "nolib", -1, 0, &nolib), 0);
    EXPECT_EQ(functionEntries(ctx)[nolib].code, 0);  // counts as read
    // Not retried by the next load.
    EXPECT_EQ(load(main, "x = 1;\n"), 0);
}

TEST_F(LibrariesTest, UsedLibraryWithStatementsOutsideFunctionsFails) {
    gLibs["script"] = "x = 1;\nfunction f\n";
    const int64_t main = library("main");
    // main is loaded with strict 0, so its own "x = 2;" is allowed. The error comes from script: a
    // used library is read in strict mode.
    EXPECT_EQ(load(main, "use script\nx = 2;\n"), kErrExpectedFunHeader);
}

TEST_F(LibrariesTest, LibraryIncludingItselfFails) {
    gLibs["selfinc"] = "include selfinc\nfunction f\n";
    const int64_t main = library("main");
    // Each include of selfinc brings in the same include again, so the depth limit is what ends
    // the nesting.
    EXPECT_EQ(load(main, "use selfinc\n"), kErrIncludeDepth);
}

TEST_F(LibrariesTest, LoadPassesTheDirectoryOfItsPath) {
    gLibs["lib"] = "function f\n";
    const int64_t main = library("main");
    const std::string text = "use lib\n";
    ASSERT_EQ(loadLibrarySource(ctx, main, text.data(), int64_t(text.size()), "/here/main.zmk",
                                1, 0, 0),
              0);
    // The hook gets the directory part of the loading library's path, with the slash kept.
    EXPECT_EQ(gDirectories, (std::vector<std::string>{"/here/"}));
}

TEST_F(LibrariesTest, ReloadMarksUsedLibrariesForReading) {
    gLibs["lib"] = "function f\n";
    const int64_t main = library("main");
    ASSERT_EQ(load(main, "use lib\n"), 0);
    gReads.clear();
    const std::string text = "use lib\n";
    // The second to last argument, 1, asks for a reload, so lib is read again. gReads was cleared
    // above to show this load alone.
    ASSERT_EQ(loadLibrarySource(ctx, main, text.data(), int64_t(text.size()), nullptr, 1, 1, 0),
              0);
    EXPECT_EQ(gReads, (std::vector<std::string>{"lib"}));
}

TEST_F(LibrariesTest, PublicFunctionOfTheFirstLibraryMovesToAUsedOne) {
    // A function declared in the loading library and defined again in a
    // library it uses belongs to the used library afterwards.
    gLibs["lib"] = "function shared\n";
    const int64_t main = library("main");
    int64_t index = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "shared", -1, nullptr, 0, main, 0, 0, 0, 0, &index), 0);
    ASSERT_EQ(load(main, "use lib\n"), 0);
    int64_t lib = -1;
    ASSERT_EQ(registerLibrary(ctx, "lib", -1, 0, &lib), 0);
    // The entry keeps its index and only its owner changes, so the definition in lib reuses it.
    // The mask removes the flag bits before the comparison.
    EXPECT_EQ(functionEntries(ctx)[index].library & kEntryLibraryMask, lib);
}

}  // namespace
