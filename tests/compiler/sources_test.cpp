// Source reading through the host's hooks: chaining of "+readlib" and
// "+readfn" records, the final line end, the byte-order mark, charset
// conversion, include expansion with its line numbering, and the source of
// one function cut out of its library.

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

// Texts served by the hooks, by name; the first-line report and the
// sandboxed flag of a text are optional.
struct Served {
    // An empty text is still a successful answer with length 0. The reader, not the hook, turns
    // that into "not found".
    std::string text;
    int64_t firstLine = 0;  // 0: not reported
    bool sandboxed = false;
};
std::map<std::string, Served> gFiles;   // served by the first record
std::map<std::string, Served> gFiles2;  // served by the second record
std::vector<std::string> gCalls;        // "record:name.ext" of every call
// The directory of the latest hook call only, with a null pointer kept apart from a real path as
// "(none)".
std::string gLastDirectory;
int gAnswer = 0;  // a forced answer of the first record (0: none)

// Common body of both hooks. The call is logged before the lookup, so gCalls also shows the tries
// that found nothing and reveals the search order. The key is name, a dot, then the extension as
// passed: name "f" with extension ".m" looks up "f..m".
int serve(const std::map<std::string, Served>& files, const char* tag, const char* name,
          const char* extension, const char* directory, char* destination, int64_t capacity,
          int64_t* outLength, int64_t* outFirstLine, uint8_t* outSandboxed) {
    const std::string ext = extension ? extension : "";
    gCalls.push_back(std::string(tag) + ":" + name + "." + ext);
    gLastDirectory = directory ? directory : "(none)";
    auto it = files.find(std::string(name) + "." + ext);
    if (it == files.end()) return kErrFileNotFound;
    // An existence test passes no destination. Answering here keeps the code below from writing
    // through pointers that such a caller leaves null.
    if (destination == nullptr) return 0;
    const std::string& text = it->second.text;
    // A text exactly as long as the capacity is accepted, since no terminator is written: 4 bytes
    // fit into a capacity of 4.
    if (int64_t(text.size()) > capacity) return kErrDataOverflow;
    std::memcpy(destination, text.data(), text.size());
    *outLength = int64_t(text.size());
    // Both reports are written only when the text has them, so otherwise the caller's initial
    // values stay in place.
    if (outFirstLine && it->second.firstLine > 0) *outFirstLine = it->second.firstLine;
    if (outSandboxed && it->second.sandboxed) *outSandboxed = 1;
    return 0;
}

int firstHook(EngineContext*, const char* name, const char* extension, const char* directory,
              char* destination, int64_t capacity, int64_t* outLength, int64_t, int64_t* outFirstLine,
              uint8_t* outSandboxed, intptr_t) {
    // A forced answer returns before serve, so it leaves no entry in gCalls.
    if (gAnswer != 0) return gAnswer;
    return serve(gFiles, "1", name, extension, directory, destination, capacity, outLength,
                 outFirstLine, outSandboxed);
}

// Ignores gAnswer and logs with tag "2", so a search that went on past the first record would show
// up in gCalls.
int secondHook(EngineContext*, const char* name, const char* extension, const char* directory,
               char* destination, int64_t capacity, int64_t* outLength, int64_t,
               int64_t* outFirstLine, uint8_t* outSandboxed, intptr_t) {
    return serve(gFiles2, "2", name, extension, directory, destination, capacity, outLength,
                 outFirstLine, outSandboxed);
}

BuiltinRecord gTable[6];

class SourcesTest : public zem_test::EngineTest {
protected:
    // The maps, the call log and the forced answer are globals that outlive a test, so they are
    // reset here. Otherwise a text served for one test could be found by the next.
    void SetUp() override {
        EngineTest::SetUp();
        gFiles.clear();
        gFiles2.clear();
        gCalls.clear();
        gAnswer = 0;
        // The first argument selects what a record reads: 1 for libraries, 0 for function files.
        // Library reads can therefore go through firstHook and then secondHook, while function
        // files reach firstHook alone.
        gTable[0] = makeReadSourceHook(1, &firstHook);
        gTable[1] = makeReadSourceHook(1, &secondHook);
        gTable[2] = makeReadSourceHook(0, &firstHook);
        gTable[3] = makeConvertCharsetHook(&convertSourceCharset);
        gTable[4] = makeErrorTableRecord(engineErrorTable());
        // No count is passed to the registration, so the table has to finish with this end record.
        gTable[5] = tableEnd();
        ASSERT_EQ(registerBuiltinTable(ctx, gTable, 0), 0);
    }

    // Reads a library text (depth 4, converted) into buf.
    int readLibrary(const char* name, std::string* out, uint8_t quiet = 0,
                    int64_t depth = kIncludeDepth, int64_t* firstLine = nullptr,
                    uint8_t* sandboxed = nullptr, int64_t capacity = 4096) {
        // The buffer gets exactly the capacity told to the reader, so tests can probe the limits
        // by passing a small capacity.
        buffer_.assign(size_t(capacity), '\0');
        int64_t length = 0;
        // The explicit \0 and the literal's own terminator together give the double NUL that ends
        // the extension list. A length of -1 means that the name ends at its NUL.
        const int rc = readSourceText(ctx, name, -1, "zmk\0", 1, nullptr, depth, 1, quiet,
                                      buffer_.data(), capacity, &length, 0, firstLine, sandboxed);
        // A failed read can leave the length at 0, which gives an empty string here.
        if (out) *out = std::string(buffer_.data(), size_t(length > 0 ? length : 0));
        return rc;
    }
    // Also used by tests that call readSourceText directly; they assign it anew first, so no bytes
    // of an earlier read remain.
    std::vector<char> buffer_;
};

// ---------------------------------------------------------------------------
// Hook chaining

TEST_F(SourcesTest, EveryExtensionThenTheNextRecord) {
    // Only the last combination, second record with second extension, has the text, so the search
    // has to pass through every earlier one.
    gFiles2["lib.b"] = {"x=1;\n"};
    buffer_.assign(64, '\0');
    int64_t length = 0;
    ASSERT_EQ(readSourceText(ctx, "lib", -1, "a\0b\0", 1, nullptr, -1, 0, 0, buffer_.data(), 64,
                             &length, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(buffer_.data(), size_t(length)), "x=1;\n");
    // The extensions form the inner loop: the first record is asked for "a" and "b" before the
    // second record is asked at all.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"1:lib.a", "1:lib.b", "2:lib.a", "2:lib.b"}));
}

TEST_F(SourcesTest, AnswerOtherThanNotFoundStopsTheSearch) {
    gAnswer = kErrBadFileID;
    // The second record could serve this text, so getting the error back shows that the search did
    // not go on to it.
    gFiles2["lib.zmk"] = {"x\n"};
    std::string text;
    EXPECT_EQ(readLibrary("lib", &text), kErrBadFileID);
    // Empty for two reasons: the forced answer returns before logging, and the second hook was not
    // called.
    EXPECT_TRUE(gCalls.empty());
}

TEST_F(SourcesTest, NotFoundIsRaisedWithTheName) {
    std::string text;
    EXPECT_EQ(readLibrary("nolib", &text), kErrLibNotFound);
    char message[128];
    // The name is part of the raised error, so the message is fetched from the context after the
    // failed read rather than built from the code alone.
    getErrorMessageText(ctx, kErrLibNotFound, 1, message, sizeof message, nullptr);
    EXPECT_NE(std::string(message).find("nolib"), std::string::npos) << message;
}

TEST_F(SourcesTest, FunctionFilesAnswerSourceNotFound) {
    buffer_.assign(64, '\0');
    int64_t length = 0;
    EXPECT_EQ(readSourceText(ctx, "f", -1, kFunctionFileExtensions, 0, nullptr, -1, 0, 1,
                             buffer_.data(), 64, &length, 0, nullptr, nullptr),
              kErrSrcNotFound);
    // One entry only, because a single record is registered for function files. The double dot
    // comes from the extension ".m" following the dot that serve adds.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"1:f..m"}));
}

TEST_F(SourcesTest, ExistenceTestNeedsNoDestinationAndStaysQuiet) {
    gFiles["lib.zmk"] = {"x\n"};
    EXPECT_EQ(readSourceText(ctx, "lib", -1, "zmk\0", 1, nullptr, 4, 1, 1, nullptr, 0, nullptr, 0,
                             nullptr, nullptr),
              0);
    // Reset so that a raise by the next call would be visible. Not-found must still come back as
    // the return code while the quiet argument keeps it from being raised.
    ctx->pendingErrorBlock = -1;
    EXPECT_EQ(readSourceText(ctx, "nolib", -1, "zmk\0", 1, nullptr, 4, 1, 1, nullptr, 0, nullptr,
                             0, nullptr, nullptr),
              kErrLibNotFound);
    EXPECT_LE(ctx->pendingErrorBlock, 0);  // nothing raised
}

TEST_F(SourcesTest, EmptyTextCountsAsNotFound) {
    // The hook finds this text and answers 0; the length of 0 alone makes the read fail.
    gFiles["empty.zmk"] = {""};
    std::string text;
    EXPECT_EQ(readLibrary("empty", &text, 1), kErrLibNotFound);
}

TEST_F(SourcesTest, LongNamesAreCutForTheHook) {
    // Served only under the 32-character name, so the 40-character request succeeds only if the
    // name is cut before the hook sees it.
    gFiles[std::string(32, 'a') + ".zmk"] = {"x\n"};
    std::string text;
    EXPECT_EQ(readLibrary(std::string(40, 'a').c_str(), &text), 0);
    EXPECT_EQ(text, "x\n");
}

// ---------------------------------------------------------------------------
// Preparation of a text

TEST_F(SourcesTest, LineEndAddedToLibrariesButNotToFunctionFiles) {
    gFiles["lib.zmk"] = {"x=1;"};
    gFiles["f..m"] = {"function f"};
    std::string text;
    ASSERT_EQ(readLibrary("lib", &text), 0);
    EXPECT_EQ(text, "x=1;\n");
    buffer_.assign(64, '\0');
    int64_t length = 0;
    // Read with depth -1 and the function-file kind; the text comes back byte for byte, without
    // the line end that the library above received.
    ASSERT_EQ(readSourceText(ctx, "f", -1, kFunctionFileExtensions, 0, nullptr, -1, 0, 0,
                             buffer_.data(), 64, &length, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(std::string(buffer_.data(), size_t(length)), "function f");
}

TEST_F(SourcesTest, LineEndNeedsRoom) {
    // The four bytes themselves fit into the capacity of 4, so the hook succeeds. The overflow
    // comes from the line end, which would be the fifth byte.
    gFiles["lib.zmk"] = {"abcd"};
    std::string text;
    EXPECT_EQ(readLibrary("lib", &text, 0, kIncludeDepth, nullptr, nullptr, 4), kErrDataOverflow);
}

TEST_F(SourcesTest, ByteOrderMarkIsRemoved) {
    ctx->bomCallback = detectUtf8Bom;
    // The escape \xBF stops at the x, which is no hexadecimal digit, so the text after the
    // three-byte mark is "x=1;" and a line end.
    gFiles["lib.zmk"] = {"\xEF\xBB\xBFx=1;\n"};
    std::string text;
    ASSERT_EQ(readLibrary("lib", &text), 0);
    EXPECT_EQ(text, "x=1;\n");
}

TEST_F(SourcesTest, FirstLineAndSandboxedFlagComeFromTheHook) {
    gFiles["lib.zmk"] = {"x\n", 12, true};
    int64_t firstLine = 0;
    uint8_t sandboxed = 0;
    ASSERT_EQ(readLibrary("lib", nullptr, 0, kIncludeDepth, &firstLine, &sandboxed), 0);
    EXPECT_EQ(firstLine, 12);
    EXPECT_EQ(sandboxed, 1);
}

// ---------------------------------------------------------------------------
// Charsets

TEST_F(SourcesTest, CharsetDirectives) {
    // A directive counts on the first or second line only, starts in the first column with % or
    // //, and may follow a byte-order mark. An unrecognised charset name gives Unknown, not None:
    // conversion fails on the former and leaves the text alone on the latter.
    struct Case {
        const char* text;
        int kind;
    } cases[] = {
        {"% charset=ISO-8859-1\nx\n", kSourceCharsetWindows1252},
        {"\xEF\xBB\xBF% charset=iso-latin-1\n", kSourceCharsetWindows1252},
        {"//\tcharset=UTF-8\n", kSourceCharsetUtf8},
        {"%charset=utf8", kSourceCharsetUtf8},
        {"x=1;\n% charset=macintosh\n", kSourceCharsetMacRoman},
        {"x=1;\r\n% charset=MacOSRoman\n", kSourceCharsetMacRoman},
        {"% charset=usascii\n", kSourceCharsetUtf8},
        {"% charset=ebcdic\n", kSourceCharsetUnknown},
        {"x\ny\n% charset=ISO-8859-1\n", kSourceCharsetNone},  // third line
        {" % charset=ISO-8859-1\n", kSourceCharsetNone},       // not in the first column
        {"% charset=", kSourceCharsetNone},                    // nothing after it
        {"", kSourceCharsetNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(getSourceCharset(c.text, int64_t(std::strlen(c.text))), c.kind) << c.text;
    }
}

TEST_F(SourcesTest, ConversionToUtf8) {
    // The bytes before and after conversion. Text declared ISO-8859-1 is read as Windows-1252,
    // which is why byte 80 becomes the euro sign, E2 82 AC, and not a control character.
    struct Case {
        std::string in;
        std::string out;
        int rc;
    } cases[] = {
        {"% charset=ISO-8859-1\n'\xE9'\n", "% charset=ISO-8859-1\n'\xC3\xA9'\n", 0},
        {"% charset=ISO-8859-1\n\x80\n", "% charset=ISO-8859-1\n\xE2\x82\xAC\n", 0},
        {"% charset=macintosh\n\x8E\n", "% charset=macintosh\n\xC3\xA9\n", 0},
        {"% charset=utf-8\n\xC3\xA9\n", "% charset=utf-8\n\xC3\xA9\n", 0},
        {"\xE9\n", "\xE9\n", 0},  // no directive: unchanged
        {"% charset=klingon\n", "% charset=klingon\n", kErrCharset},
    };
    for (const Case& c : cases) {
        // Room for the four bytes per input byte that the converter asks for, plus a little spare,
        // so these cases cannot fail for lack of space.
        std::vector<char> buf(c.in.size() * 4 + 4);
        std::memcpy(buf.data(), c.in.data(), c.in.size());
        // In and out: the length of the source text on entry, that of the converted text on
        // return.
        int64_t length = int64_t(c.in.size());
        EXPECT_EQ(convertSourceCharset(ctx, buf.data(), int64_t(buf.size()), &length, 0), c.rc);
        // Checked for the failing case too: an unknown charset must leave both the bytes and the
        // length as they were.
        EXPECT_EQ(std::string(buf.data(), size_t(length)), c.out);
    }
    // 4 bytes of room per byte of text.
    std::string in = "% charset=ISO-8859-1\n\xE9\n";
    // The text has 23 bytes, so 92 are asked for and 91 given. The result would need only 24, so
    // the overflow comes from the fixed rule and not from the actual size.
    std::vector<char> small(in.size() * 4 - 1);
    std::memcpy(small.data(), in.data(), in.size());
    int64_t length = int64_t(in.size());
    EXPECT_EQ(convertSourceCharset(ctx, small.data(), int64_t(small.size()), &length, 0),
              kErrDataOverflow);
}

TEST_F(SourcesTest, ReadingConvertsThroughTheHook) {
    // The charset line itself stays in the converted text; only the byte E9 grows to two bytes.
    gFiles["lib.zmk"] = {"% charset=ISO-8859-1\ns='\xE9';\n"};
    std::string text;
    ASSERT_EQ(readLibrary("lib", &text), 0);
    EXPECT_EQ(text, "% charset=ISO-8859-1\ns='\xC3\xA9';\n");
}

// ---------------------------------------------------------------------------
// Include directives

TEST_F(SourcesTest, FindIncludeDirective) {
    // The directive's length includes its line end and any blank lines after it. In the second
    // case that is 19 characters plus three line ends, 22. A continuation counts as well: 12 + 6 +
    // 1 = 19 in the third.
    struct Case {
        const char* text;
        int rc;
        int64_t position;
        int64_t directiveLength;
        uint8_t ifExists;
        const char* name;
    } cases[] = {
        {"x=1;\ninclude abc\ny\n", 0, 5, 12, 0, "abc"},
        {"includeifexists abc\n\n\ny\n", 0, 0, 22, 1, "abc"},
        {"include ...\n   abc\ny\n", 0, 0, 19, 0, "abc"},
        {"include abc  \n", 0, 0, 14, 0, "abc"},
        {"x = 'include abc'\n", 0, -1, 0, 0, ""},
        {"included = 3;\n", 0, -1, 0, 0, ""},
        {"include abc;\n", kErrIncludeSyntax, -1, 0, 0, ""},
        {"include abc % why\n", kErrIncludeSyntax, -1, 0, 0, ""},
        {"include\nabc\n", kErrIncludeSyntax, -1, 0, 0, ""},
        {"include", kErrIncludeSyntax, -1, 0, 0, ""},
        {"include +\n", kErrIncludeSyntax, -1, 0, 0, ""},
    };
    for (const Case& c : cases) {
        const int64_t n = int64_t(std::strlen(c.text));
        // -1 starts the search at the beginning of the text; on return, -1 means that no directive
        // was found.
        int64_t position = -1;
        int64_t directiveLength = 0;
        // Neither 0 nor 1, so a flag that was never written fails the comparison below.
        uint8_t ifExists = 9;
        int64_t nameStart = 0;
        int64_t nameLength = 0;
        const int rc = findIncludeDirective(c.text, n, &position, &directiveLength, &ifExists,
                                            &nameStart, &nameLength);
        EXPECT_EQ(rc, c.rc) << c.text;
        if (rc != 0) continue;
        EXPECT_EQ(position, c.position) << c.text;
        // Without a directive the remaining outputs have no meaning, so they are not compared.
        if (position < 0) continue;
        EXPECT_EQ(directiveLength, c.directiveLength) << c.text;
        EXPECT_EQ(ifExists, c.ifExists) << c.text;
        EXPECT_EQ(std::string(c.text + nameStart, size_t(nameLength)), c.name) << c.text;
    }
}

TEST_F(SourcesTest, FindIncludeDirectiveGoesOnAfterAPosition) {
    const char* text = "include a\ninclude b\n";
    // The search begins after this position, so 0 skips the directive that starts there. The first
    // line takes 10 bytes, which puts the second directive at 10.
    int64_t position = 0;
    int64_t directiveLength = 0, nameStart = 0, nameLength = 0;
    uint8_t ifExists = 0;
    ASSERT_EQ(findIncludeDirective(text, 20, &position, &directiveLength, &ifExists, &nameStart,
                                   &nameLength),
              0);
    EXPECT_EQ(position, 10);
    EXPECT_EQ(text[nameStart], 'b');
}

TEST_F(SourcesTest, IncludeIsExpandedAndLineNumbersRestored) {
    gFiles["main.zmk"] = {"a\ninclude inc\n\nc\n"};
    gFiles["inc.zmk"] = {"x\ny"};
    std::string text;
    ASSERT_EQ(readLibrary("main", &text), 0);
    // The included text starts at line 1; "c" is on line 4 of main again.
    EXPECT_EQ(text, "a\n\n_pragma line 0\nx\ny\n\n_pragma line 3\nc\n");
}

TEST_F(SourcesTest, NestedIncludesKeepEachFilesNumbering) {
    gFiles["main.zmk"] = {"include a\nm\n"};
    gFiles["a.zmk"] = {"p\ninclude b\nq\n"};
    gFiles["b.zmk"] = {"r\n"};
    std::string text;
    ASSERT_EQ(readLibrary("main", &text), 0);
    EXPECT_EQ(text,
              "\n_pragma line 0\n"
              "p\n\n_pragma line 0\nr\n\n_pragma line 2\nq\n"
              "\n_pragma line 1\nm\n");
}

TEST_F(SourcesTest, IncludeIfExistsOfAMissingTextIncludesNothing) {
    gFiles["main.zmk"] = {"includeifexists none\nc\n"};
    std::string text;
    ASSERT_EQ(readLibrary("main", &text), 0);
    EXPECT_EQ(text, "\n_pragma line 0\n\n_pragma line 1\nc\n");
}

TEST_F(SourcesTest, IncludeOfAMissingTextFails) {
    gFiles["main.zmk"] = {"include none\nc\n"};
    std::string text;
    // The plain form passes on the library's not-found code, unlike includeifexists.
    EXPECT_EQ(readLibrary("main", &text), kErrLibNotFound);
}

TEST_F(SourcesTest, SelfInclusionEndsAfterFourLevels) {
    gFiles["self.zmk"] = {"include self\n"};
    std::string text;
    // The text exists at every level, so the depth limit is what ends the recursion. One extension
    // and a hit in the first record make one log entry per read.
    EXPECT_EQ(readLibrary("self", &text), kErrIncludeDepth);
    // Five reads: the library and four levels of inclusion.
    EXPECT_EQ(gCalls.size(), 5u);
}

TEST_F(SourcesTest, IncludeSyntaxErrorIsRaised) {
    // No text named inc is served, yet the answer is the syntax error: the directive is rejected
    // before any lookup.
    gFiles["main.zmk"] = {"include inc;\n"};
    std::string text;
    EXPECT_EQ(readLibrary("main", &text), kErrIncludeSyntax);
}

TEST_F(SourcesTest, IncludeNeedsRoom) {
    gFiles["main.zmk"] = {"include inc\nrest\n"};
    gFiles["inc.zmk"] = {std::string(100, 'x') + "\n"};
    std::string text;
    EXPECT_EQ(readLibrary("main", &text, 0, kIncludeDepth, nullptr, nullptr, 120),
              kErrDataOverflow);
    EXPECT_EQ(readLibrary("main", &text, 0, kIncludeDepth, nullptr, nullptr, 400), 0);
}

TEST_F(SourcesTest, IncludedSandboxedTextMakesTheWholeSandboxed) {
    // The main text does not report the flag itself, so the 1 can only come from the included one.
    gFiles["main.zmk"] = {"include inc\n"};
    gFiles["inc.zmk"] = {"x\n", 0, true};
    uint8_t sandboxed = 0;
    ASSERT_EQ(readLibrary("main", nullptr, 0, kIncludeDepth, nullptr, &sandboxed), 0);
    EXPECT_EQ(sandboxed, 1);
}

TEST_F(SourcesTest, NoExpansionWithNegativeDepth) {
    gFiles["main.zmk"] = {"include inc"};
    std::string text;
    // With a negative depth the directive is not looked at, so the missing inc causes no error. No
    // final line end is added either, although this is a library read.
    ASSERT_EQ(readLibrary("main", &text, 0, -1), 0);
    EXPECT_EQ(text, "include inc");
}

// ---------------------------------------------------------------------------
// Source of one function

TEST_F(SourcesTest, FunctionSourceOfALibrary) {
    gFiles["lib.zmk"] = {"function a\nx=1;\n\nfunction y = cls::b(x)\ny=x;\nfunction b\n"};
    // The entries are defined by hand, without compiling the library, so the source is located by
    // function and class name in the text.
    int64_t library = -1;
    ASSERT_EQ(registerLibrary(ctx, "lib", -1, 1, &library), 0);
    int64_t plainB = -1, methodB = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "b", -1, nullptr, 0, library, 0, 0, 0, 0, &plainB), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "b", -1, "cls", -1, library, 0, 0, 0, 0, &methodB), 0);
    std::vector<char> buf(256);
    int64_t length = 0, firstLine = 0;
    // The source runs from the function's own line to the end of the library, so the functions
    // after it are included.
    ASSERT_EQ(getFunctionSource(ctx, methodB, buf.data(), 256, &length, &firstLine), 0);
    EXPECT_EQ(std::string(buf.data(), size_t(length)), "function y = cls::b(x)\ny=x;\nfunction b\n");
    EXPECT_EQ(firstLine, 4);
    ASSERT_EQ(getFunctionSource(ctx, plainB, buf.data(), 256, &length, &firstLine), 0);
    EXPECT_EQ(std::string(buf.data(), size_t(length)), "function b\n");
    EXPECT_EQ(firstLine, 6);
}

TEST_F(SourcesTest, FunctionSourceCountsFromTheHooksFirstLine) {
    gFiles["lib.zmk"] = {"x\nfunction f\n", 10};
    int64_t library = -1, f = -1;
    ASSERT_EQ(registerLibrary(ctx, "lib", -1, 1, &library), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, library, 0, 0, 0, 0, &f), 0);
    std::vector<char> buf(256);
    int64_t length = 0, firstLine = 0;
    ASSERT_EQ(getFunctionSource(ctx, f, buf.data(), 256, &length, &firstLine), 0);
    EXPECT_EQ(firstLine, 11);
}

TEST_F(SourcesTest, FunctionSourceAfterAnIncludeKeepsItsLine) {
    gFiles["lib.zmk"] = {"include inc\n\nfunction g(x)\ny=x;\n"};
    gFiles["inc.zmk"] = {"function h\nz=1;\nz=2;\nz=3;\n"};
    int64_t library = -1, g = -1;
    ASSERT_EQ(registerLibrary(ctx, "lib", -1, 1, &library), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "g", -1, nullptr, 0, library, 0, 0, 0, 0, &g), 0);
    std::vector<char> buf(512);
    int64_t length = 0, firstLine = 0;
    ASSERT_EQ(getFunctionSource(ctx, g, buf.data(), 512, &length, &firstLine), 0);
    EXPECT_EQ(firstLine, 3);
    EXPECT_EQ(std::string(buf.data(), size_t(length)), "function g(x)\ny=x;\n");
}

TEST_F(SourcesTest, FunctionSourceOfTheBaseLibraryComesFromItsFile) {
    gFiles["f..m"] = {"function f\nx=1;", 3};
    int64_t f = -1;
    // Library 0 is the base library, whose functions are read from files of their own and not cut
    // out of a library text.
    ASSERT_EQ(defineFunctionEntry(ctx, "f", -1, nullptr, 0, 0, 0, 0, 0, 0, &f), 0);
    std::vector<char> buf(256);
    int64_t length = 0, firstLine = 0;
    ASSERT_EQ(getFunctionSource(ctx, f, buf.data(), 256, &length, &firstLine), 0);
    EXPECT_EQ(std::string(buf.data(), size_t(length)), "function f\nx=1;");  // as it is
    EXPECT_EQ(firstLine, 3);
}

TEST_F(SourcesTest, FunctionSourceErrors) {
    gFiles["lib.zmk"] = {"function a\n"};
    int64_t library = -1, missing = -1, noFile = -1;
    ASSERT_EQ(registerLibrary(ctx, "lib", -1, 1, &library), 0);
    // The library's text is readable but has no function of this name; the next entry belongs to
    // the base library and has no file. Both end in the same error.
    ASSERT_EQ(defineFunctionEntry(ctx, "zz", -1, nullptr, 0, library, 0, 0, 0, 0, &missing), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "nofile", -1, nullptr, 0, 0, 0, 0, 0, 0, &noFile), 0);
    std::vector<char> buf(256);
    int64_t length = 0, firstLine = 0;
    EXPECT_EQ(getFunctionSource(ctx, missing, buf.data(), 256, &length, &firstLine),
              kErrSrcNotFound);
    EXPECT_EQ(getFunctionSource(ctx, noFile, buf.data(), 256, &length, &firstLine),
              kErrSrcNotFound);
    // No entry has this index, which is a different error from an entry whose source cannot be
    // found.
    EXPECT_EQ(getFunctionSource(ctx, 999, buf.data(), 256, &length, &firstLine),
              kErrUndefFunOrVar);
}

TEST_F(SourcesTest, FunctionSourceUsesTheLibrarysDirectory) {
    gFiles["lib.zmk"] = {"function a\n"};
    int64_t library = -1, a = -1;
    ASSERT_EQ(registerLibrary(ctx, "lib", -1, 1, &library), 0);
    int16_t* list = nullptr;
    int64_t capacity = 0;
    // Called for its last argument, the library's file path; the returned list is not used. The
    // hook later receives that path up to and including the last slash.
    ASSERT_EQ(growUseList(ctx, library, &list, &capacity, "/data/libs/lib.zmk"), 0);
    ASSERT_EQ(defineFunctionEntry(ctx, "a", -1, nullptr, 0, library, 0, 0, 0, 0, &a), 0);
    std::vector<char> buf(256);
    int64_t length = 0, firstLine = 0;
    ASSERT_EQ(getFunctionSource(ctx, a, buf.data(), 256, &length, &firstLine), 0);
    EXPECT_EQ(gLastDirectory, "/data/libs/");
}

}  // namespace
