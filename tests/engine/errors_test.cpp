// Error tables, the error state, message blocks, detailed messages, the error
// statements and the report on fd 2.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

namespace {

using zem::BuiltinRecord;
using zem::ErrorRecord;
using zem::Word;

// ---------------------------------------------------------------------------
// The table itself

int64_t plainCount(const ErrorRecord* t) {
    // Plain records come first with strictly rising codes, and the first code that does not rise
    // opens the detailed part. With codes 1, 4, 1000, 2 the loop stops at index 3, because 2 is
    // not above 1000. The n == 0 test keeps the first round from reading t[-1].
    int64_t n = 0;
    while (t[n].message != nullptr && (n == 0 || t[n].code > t[n - 1].code)) ++n;
    return n;
}

// The table is one array ended by a null message, with no stored boundary between its two parts,
// so the split is worked out by plainCount. A plain record inserted out of code order would end
// the plain part early and shift the counts below.
TEST(EngineErrorTable, PlainRecordsThenDetailedRecords) {
    const ErrorRecord* t = zem::engineErrorTable();
    int64_t total = 0;
    while (t[total].message != nullptr) ++total;
    const int64_t plain = plainCount(t);
    EXPECT_EQ(plain, 167);
    EXPECT_EQ(total - plain, 35);
    // A detailed record is a longer wording of a plain one. Its code must therefore already be
    // among the plain codes, so that a plain text is there whenever the details may not be shown.
    std::set<int64_t> codes;
    for (int64_t i = 0; i < plain; ++i) codes.insert(t[i].code);
    for (int64_t i = plain; i < total; ++i) {
        EXPECT_TRUE(codes.count(t[i].code)) << "detailed record of unknown code " << t[i].code;
    }
    // These two ends also pin the boundary: the last plain code is 1000 and the first detailed
    // code is 2, so the drop between them is what plainCount detects.
    EXPECT_EQ(t[0].code, 1);
    EXPECT_EQ(t[plain - 1].code, 1000);
}

TEST(EngineErrorTable, PlainRowsVerbatim) {
    struct Row {
        int64_t code;
        const char* identifier;
        const char* message;
    };
    const Row rows[] = {
        {1, "ZEM:stackOverflow", "Stack overflow"},
        {4, "ZEM:dataOverflow", "Data stack overflow"},
        {9, "ZEM:noConvergence", "Algorithm does not converge"},
        {30, "ZEM:delMultipleDim", "Deleting elements along multiple dimensions"},
        {41, "ZEM:invalidKey", "Invalid key ID"},
        {43, "ZEM:incompAsgnSize", "Incompatible size of right-hand side expression in assignment"},
        {47, "ZEM:wrongType", "Wrong type"},
        {103, "ZEM:nonPosIntArg", "Non positive integer argument"},
        {153, "ZEM:missingFunName", "\"function\" keyword without function name"},
        {157, "ZEM:misplacedVarargout", "\"varargout\" not as the last input argument"},
        {162, "ZEM:badInlineDataType", "bad inline data type"},
        {185, "ZEM:wrongIndex", "\"matrixrow\" or \"matrixcol\" used in the wrong index"},
        {190, "ZEM:tooManyNestedPar", "Too many nested (), [] and {}"},
        {204, "ZEM:illegalParBreak", "illegal \"break\" or \"continue\" in \"parfor\" or \"spmd\""},
        {208, "ZEM:funNotFound", "Can't find function definition"},
        {303, "ZEM:ioErr", "Read/write error"},
        {309, "ZEM:OS", "OS error"},
        {404, "ZEM:secViolationGlobal", "Security violation (global or persistent var)"},
        {500, "ZEM:suspended", "Execution halted"},
        {505, "ZEM:debugging", "Execution suspended for debugging"},
        {1000, "ZEM:notSupported", "Not supported"},
    };
    const ErrorRecord* t = zem::engineErrorTable();
    const int64_t plain = plainCount(t);
    // The search stays within the plain part, since a detailed record may carry the same code with
    // another message. Codes rise strictly there, so at most one record can match.
    for (const Row& row : rows) {
        const ErrorRecord* found = nullptr;
        for (int64_t i = 0; i < plain; ++i) {
            if (t[i].code == row.code) found = &t[i];
        }
        // A fatal check, because the next two lines read through found.
        ASSERT_NE(found, nullptr) << row.code;
        EXPECT_STREQ(found->identifier, row.identifier);
        EXPECT_STREQ(found->message, row.message);
    }
}

TEST(EngineErrorTable, DetailedRowsInOrder) {
    const ErrorRecord* t = zem::engineErrorTable();
    const int64_t plain = plainCount(t);
    // The first, a middle stretch (out of code order) and the last rows.
    EXPECT_EQ(t[plain].code, 2);
    EXPECT_STREQ(t[plain].message, "Stack overflow for variable %v");
    // Offsets count from the first detailed record. Code 194 is followed by 180, so this part is
    // not sorted, and a lookup cannot stop at the first code above the one it wants.
    EXPECT_EQ(t[plain + 22].code, 194);
    EXPECT_STREQ(t[plain + 22].message, "Named argument not accepted by function %n");
    EXPECT_EQ(t[plain + 23].code, 180);
    EXPECT_STREQ(t[plain + 23].message, "Unrecognized token %c");
    // Offset 34 is the last of the 35 detailed records.
    EXPECT_EQ(t[plain + 34].code, 226);
    EXPECT_STREQ(t[plain + 34].message, "Too many nested \"include\" statements in %S");
}

// ---------------------------------------------------------------------------
// Fixture: the engine table registered, hand-made function entries and
// frames, and a "+write" hook that keeps what reaches fd 2.

struct Captured {
    // Text written to fd 2, gathered over several writes until a test clears it.
    std::string fd2;
    // Text written to any other descriptor, kept apart so that a test can check that nothing went
    // astray.
    std::string other;
};

int captureWrite(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    // The hook record carries the address of the Captured object as a plain integer, and each
    // write hands it back here. The bytes come with a count, so no closing NUL is relied on.
    auto* c = reinterpret_cast<Captured*>(data);
    (fd == 2 ? c->fd2 : c->other).append(bytes, size_t(count));
    return 0;
}

class ErrorsTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        // The base class creates the engine first, since ctx is null until then and each later
        // step needs it.
        EngineTest::SetUp();
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        // A "+write" routine stored in a hook record (through the generic
        // function type, as the record keeps it).
        auto fn = reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&captureWrite));
        BuiltinRecord hook = zem::makeHook("+write", fn, 0, reinterpret_cast<intptr_t>(&captured));
        hook.minNargin = 1;  // LF
        // The rows are the error table, then the write hook, then the end marker that closes the
        // list. Later tables can be registered on top, and these codes still resolve.
        table_[0] = zem::makeErrorTableRecord(zem::engineErrorTable());
        table_[1] = hook;
        table_[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, table_, 0), 0);
    }

    // Gives the id of a name, entering it if needed. The length -1 means up to the NUL, and 127 is
    // the longest name accepted. On failure the check is recorded and the id stays 0.
    int64_t intern(const char* name) {
        int64_t id = 0;
        EXPECT_EQ(zem::internName(ctx, name, -1, 127, &id), 0);
        return id;
    }
    // An entry is four words, 32 bytes, so entry 2 starts at byte 64 of codeBase. The count grows
    // to index + 1 when needed and does not shrink, so entries can be written in any order; after
    // entry 4 it is at least 5.
    void setEntry(int64_t index, Word w0, Word w1, Word w2, Word w3) {
        const Word words[4] = {w0, w1, w2, w3};
        std::memcpy(reinterpret_cast<char*>(ctx->codeBase) + index * 32, words, 32);
        if (ctx->functionCount <= index) ctx->functionCount = index + 1;
    }
    // Library "mylib" at 1; its public function "fun" at 2, private method
    // cls::priv at 3; a function "secret" hiding its implementation at 4.
    void buildFunctionTable() {
        // The library entry keeps its name in word 1 and leaves word 0 at zero. The others have
        // their name in word 0, while word 1 holds the owning library's index in its low bits and
        // flags above: bit 31 for private, bit 29 for a hidden implementation. Word 3 names the
        // class. Entry 4 has owner 0, so its name is shown without a library prefix.
        setEntry(1, 0, intern("mylib"), 0, 0);
        setEntry(2, intern("fun"), 1, 0, 0);
        setEntry(3, intern("priv"), Word(1) | (Word(1) << 31), 0, intern("cls"));
        setEntry(4, intern("secret"), Word(1) << 29, 0, 0);
    }
    // A frame without slots above everything, called from the frame below.
    void pushFrame(Word function, Word line, Word returnKind = 1) {
        // The new frame starts at the current top. Its distance to the frame below must be taken
        // before frameIndex moves: with the current frame at 0 and the top at 40, it is 40. That
        // distance is the link by which the engine finds the caller when it looks for a location
        // or a hiding function.
        const int64_t index = ctx->descriptorTop;
        Word* f = ctx->descriptorBase + index;
        // Clearing the header first leaves each field not set below at zero, whatever an earlier
        // use of these words left behind.
        std::memset(f, 0, zem::kFrameHeaderWords * 8);
        f[zem::kFrameReturnKind] = returnKind;
        f[zem::kFrameCallerDistance] = index - ctx->frameIndex;
        f[zem::kFrameFunctionIndex] = function;
        // The line belongs to this frame's own function, not to the call in the frame below.
        f[zem::kFrameLine] = line;
        f[zem::kFrameNameTable] = -1;
        ctx->descriptorTop += zem::kFrameHeaderWords;
        ctx->frameIndex = index;
    }
    // Names local slot `slot` of the base frame.
    void nameBaseSlot(int64_t slot, const char* name) {
        Word* base = ctx->descriptorBase;
        // Slot names lie 16 words behind the base frame's header, 32 bytes per slot, so the name
        // of slot 1 begins at byte 32. The field is cleared before the copy, which gives a name of
        // up to 31 bytes its NUL.
        char* names = reinterpret_cast<char*>(base + zem::kFrameHeaderWords + 16);
        std::memset(names + 32 * slot, 0, 32);
        std::memcpy(names + 32 * slot, name, std::strlen(name));
        // The local count must cover the slot for its name to be used. After naming slot 1 the
        // count is at least 2.
        if (base[zem::kFrameLocalCount] <= slot) base[zem::kFrameLocalCount] = slot + 1;
    }
    std::string blockText(int64_t index) {
        const char* text = nullptr;
        int64_t length = 0;
        // An index without a block, such as -1, gives a marker text, so a comparison fails with
        // something readable and no null text is turned into a string.
        if (!zem::getMessageBlock(ctx, index, &text, &length, nullptr)) return "<none>";
        return std::string(text, size_t(length));
    }
    int blockCode(int64_t index) {
        int code = 0;
        EXPECT_TRUE(zem::getMessageBlock(ctx, index, nullptr, nullptr, &code));
        return code;
    }
    // Goes by the pending index in the context, so it must be read before a commit moves the block
    // on.
    std::string pending() { return blockText(ctx->pendingErrorBlock); }
    // Strings on the stack hold 16-bit characters. Each is cut to one byte here, which is exact
    // for the ASCII texts used in these tests. A failed read leaves n at 0 and gives an empty
    // string.
    std::string topString(int64_t depth = 0) {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getWideString(ctx, depth, &chars, &n), 0);
        std::string s;
        for (int64_t i = 0; i < n; ++i) s.push_back(char(chars[i]));
        return s;
    }
    void pushText(const char* text) { ASSERT_EQ(zem::pushCString(ctx, -1, text), 0); }
    // Height of the descriptor stack in words, not in values. A value takes three words, so a call
    // that leaves its three arguments in place shows up as base + 9, and one that consumes them as
    // base.
    int64_t values() { return ctx->descriptorTop; }

    BuiltinRecord table_[3];
    // The hook holds this object's address, so it is a member and lives as long as the engine of
    // the test does.
    Captured captured;
};

// ---------------------------------------------------------------------------
// Lookup

TEST_F(ErrorsTest, ErrorCodesOfIdentifiers) {
    // A length of -1 reads the identifier up to its NUL. A match needs the same length and the
    // same letters, and 0 is the answer when nothing matches, which leaves 0 free to mean no
    // error.
    struct Case {
        const char* identifier;
        int64_t length;
        int code;
    };
    const Case cases[] = {
        {"ZEM:wrongType", -1, 46},       // 47 repeats it: the first wins
        {"ZEM:invalidKey", -1, 41},
        {"ZEM:stackOverflow", -1, 1},
        {"ZEM:indexOutOfRange", -1, 29},
        {"ZEM:notSupported", -1, 1000},
        {"zem:wrongType", -1, 0},        // letter case counts
        {"ZEM:wrongTyp", -1, 0},         // cut short
        {"ZEM:wrongTypes", -1, 0},
        {"ZEM:wrongTypeXYZ", 13, 46},    // an explicit length
        {"", -1, 0},
        {"error", -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::getErrorCode(ctx, c.identifier, c.length), c.code) << c.identifier;
    }
    // A null identifier is accepted and counts as unknown.
    EXPECT_EQ(zem::getErrorCode(ctx, nullptr, -1), 0);
}

// The last argument picks the wording, 0 for plain and 1 for detailed. Code 29 has both, 41 has
// one, and 13 has none, so callers must be ready for a null result even with a table registered.
TEST_F(ErrorsTest, PlainAndDetailedRecords) {
    const ErrorRecord* plain = zem::findErrorRecord(ctx, 29, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(plain->message, "Index out of range");
    const ErrorRecord* detailed = zem::findErrorRecord(ctx, 29, 1);
    ASSERT_NE(detailed, nullptr);
    EXPECT_STREQ(detailed->message, "Index out of range (%i) for variable %v");
    // 41 has no detailed record: the plain one serves.
    EXPECT_EQ(zem::findErrorRecord(ctx, 41, 1), zem::findErrorRecord(ctx, 41, 0));
    EXPECT_EQ(zem::findErrorRecord(ctx, 13, 0), nullptr);
    EXPECT_EQ(zem::findErrorRecord(ctx, 0, 0), nullptr);
    // Compared as the low 32 bits.
    EXPECT_EQ(zem::findErrorRecord(ctx, 46, 0)->code, 46);
}

// A table added later has the same layout: plain records, then detailed ones that repeat a code,
// then a null message. Its codes are found beside those of the first table, which keeps answering
// for 108.
TEST_F(ErrorsTest, LaterTablesAnswerForTheirCodes) {
    static const ErrorRecord runtimeTable[] = {
        {10005, "OV:badThing", "Bad thing"},
        {10005, "OV:badThing", "Bad thing %s"},
        {0, nullptr, nullptr},
    };
    static const BuiltinRecord second[] = {zem::makeErrorTableRecord(runtimeTable),
                                           zem::tableEnd()};
    ASSERT_EQ(zem::registerBuiltinTable(ctx, second, 0), 0);
    EXPECT_EQ(zem::getErrorCode(ctx, "OV:badThing", -1), 10005);
    EXPECT_STREQ(zem::findErrorRecord(ctx, 10005, 1)->message, "Bad thing %s");
    EXPECT_STREQ(zem::findErrorRecord(ctx, 108, 0)->message, "Bad argument");
    // The text argument fills %s, and the engine adds the quotes around it.
    zem::raiseErrorDetailed(ctx, 10005, -1, 0, -1, "x.ov");
    EXPECT_EQ(pending(), "Bad thing 'x.ov'");
}

// Without any "+errmsgtable" record the lookup answers a built-in record.
using NoErrorTable = zem_test::EngineTest;

// With no table at all, any nonzero code gets one stand-by record with code 11, not the code asked
// for. The raising side therefore has to keep the caller's own code and append it to the text, so
// 7 reads "Error 7". Code 0 still has no record, and no identifier is known.
TEST_F(NoErrorTable, BuiltInRecord) {
    const ErrorRecord* plain = zem::findErrorRecord(ctx, 7, 0);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->code, 11);
    EXPECT_STREQ(plain->identifier, "error");
    EXPECT_STREQ(plain->message, "Error");
    EXPECT_EQ(zem::findErrorRecord(ctx, 0, 0), nullptr);
    EXPECT_EQ(zem::getErrorCode(ctx, "ZEM:wrongType", -1), 0);

    ASSERT_EQ(zem::resetEngine(ctx), 0);
    EXPECT_EQ(zem::raiseErrorDetailed(ctx, 7, -1, 0, -1, nullptr), 7);
    const char* text = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(zem::getMessageBlock(ctx, ctx->pendingErrorBlock, &text, &length, nullptr));
    EXPECT_EQ(std::string(text, size_t(length)), "Error 7");
    // Negative codes take the same path and keep their sign, both in the return value and in the
    // text.
    EXPECT_EQ(zem::raiseErrorDetailed(ctx, -40, -1, 0, -1, nullptr), -40);
    ASSERT_TRUE(zem::getMessageBlock(ctx, ctx->pendingErrorBlock, &text, &length, nullptr));
    EXPECT_EQ(std::string(text, size_t(length)), "Error -40");
}

// ---------------------------------------------------------------------------
// Detailed messages

TEST_F(ErrorsTest, DetailedMessages) {
    // Slot 1 is the one variable that can be named here. Slot 5 lies above the local count, so it
    // yields no name.
    nameBaseSlot(1, "x");
    const int64_t fld = intern("fld");
    // One row holds all that a message can be filled from. A slot of -1, a nameId of 0, a number
    // of -1 and a null text each mean not given. The number 0 is a real value.
    struct Case {
        int code;
        int64_t slot;
        int64_t nameId;
        int64_t number;
        const char* text;
        const char* expected;
    };
    // An absent %i removes its parentheses too, while an absent name just leaves the text before
    // it, trailing blank included. What the number means depends on the code: an index for 29, a
    // character for 180, a length for 209, where 3 of "abcdef" gives 'abc'. For 122 the text is
    // cut at the first character that cannot be in a name, so "foo_2(1)" gives 'foo_2' and "(x)"
    // gives nothing.
    const Case cases[] = {
        {29, 1, 0, 5, nullptr, "Index out of range (5) for variable 'x'"},
        {29, 1, 0, -1, nullptr, "Index out of range for variable 'x'"},
        {29, 1, 0, 0, nullptr, "Index out of range (0) for variable 'x'"},
        {32, 1, 0, 3, nullptr, "Wrong number of indices (3) for variable 'x'"},
        {120, 1, 0, -1, nullptr, "Undefined variable 'x'"},
        {120, 5, 0, -1, nullptr, "Undefined variable "},  // not a slot in use
        {39, -1, fld, -1, nullptr, "Undefined structure field 'fld'"},
        {37, 1, fld, -1, nullptr, "Attempt to access field 'fld' of non-struct variable 'x'"},
        {37, -1, fld, -1, nullptr, "Attempt to access field 'fld' of non-struct variable "},
        {38, 1, 0, 4, nullptr, "Attempt to access to element 4 of non-list variable 'x'"},
        {122, -1, 0, -1, "foo_2(1)", "Undefined function or variable 'foo_2'"},
        {122, -1, 0, -1, "(x)", "Undefined function or variable "},
        {192, -1, 0, 3, "f", "Wrong number of input arguments (3) for function 'f'"},
        {192, -1, 0, -1, "f", "Wrong number of input arguments for function 'f'"},
        {180, -1, 0, 'a', nullptr, "Unrecognized token 'a'"},
        {180, -1, 0, 10, nullptr, "Unrecognized token 0x0a"},
        {180, -1, 0, 0, nullptr, "Unrecognized token 0x00"},
        {180, -1, 0, 0x263A, nullptr, "Unrecognized token 0x263a"},
        {180, -1, 0, -1, nullptr, "Unrecognized token "},
        {209, -1, 0, 3, "abcdef", "Unknown variable or function 'abc'"},
        {209, -1, 0, 0, "abcdef", "Unknown variable or function "},
        {197, -1, 0, -1, "while", "Unbounded language construct 'while'"},
        {225, -1, 0, 5, "a.zmk", "\"include\" not followed by a file name in 'a.zmk'"},
        {34, -1, 0, 7, nullptr, "Bad dimension (7)"},
        {41, -1, 0, 7, nullptr, "Invalid key ID"},
        {13, -1, 0, -1, nullptr, "Error 13"},  // no record at all
    };
    // Each raise replaces the message of the row before. The code comes back unchanged and is
    // stored both in the block and in the context, even for 13, which has no record.
    for (const Case& c : cases) {
        EXPECT_EQ(zem::raiseErrorDetailed(ctx, c.code, c.slot, c.nameId, c.number, c.text), c.code);
        EXPECT_EQ(pending(), c.expected) << c.code;
        EXPECT_EQ(blockCode(ctx->pendingErrorBlock), c.code);
        EXPECT_EQ(ctx->errorCode, c.code);
    }
}

// Variable names would give away what a hidden function does, so the plain record is used while a
// frame in the call chain hides its implementation. The top frame here does not hide anything
// itself; its caller does. Setting privateVisible lifts the restriction.
TEST_F(ErrorsTest, HiddenImplementationGivesPlainMessages) {
    buildFunctionTable();
    nameBaseSlot(1, "x");
    pushFrame(4, 3);  // "secret" hides its implementation
    pushFrame(2, 7);  // called from it: the chain still hides
    zem::raiseErrorDetailed(ctx, 120, 1, 0, -1, nullptr);
    EXPECT_EQ(pending(), "Undefined variable");
    ctx->privateVisible = 1;
    zem::raiseErrorDetailed(ctx, 120, 1, 0, -1, nullptr);
    EXPECT_EQ(pending(), "Undefined variable 'x'");
}

TEST_F(ErrorsTest, LongTextsAreCutNeverOverrun) {
    // For code 209 the number is the text's length, so all 5000 bytes are offered. The words
    // around it take 31 bytes, which puts the longest possible message at 5031, within the bound
    // of 5040; a shorter, cut text passes too.
    std::string longText(5000, 'a');
    zem::raiseErrorDetailed(ctx, 209, -1, 0, int64_t(longText.size()), longText.c_str());
    const std::string message = pending();
    EXPECT_EQ(message.rfind("Unknown variable or function 'aaa", 0), 0u);
    EXPECT_LE(message.size(), longText.size() + 40);

    // A text lying in the free data-stack room itself.
    char* freeRoom = reinterpret_cast<char*>(ctx->dataBase + ctx->dataTop);
    // Seven bytes, so the NUL is copied as well. The text sits just above dataTop, where the next
    // data would go, so building the message there must not overwrite it before it has been read.
    std::memcpy(freeRoom, "inroom", 7);
    zem::raiseErrorDetailed(ctx, 197, -1, 0, -1, freeRoom);
    EXPECT_EQ(pending(), "Unbounded language construct 'inroom'");
}

// ---------------------------------------------------------------------------
// Location

TEST_F(ErrorsTest, LocationTexts) {
    // Entry 3 shows all parts of a location: the library and a slash, a dot for private, the class
    // with two colons, then the name. Values of 0 and below stand for places without an entry, and
    // an index past the table gives an empty text, not a read beyond it.
    buildFunctionTable();
    struct Case {
        Word function;
        const char* expected;
    };
    const Case cases[] = {
        {2, "mylib/fun"},
        {3, "mylib/.cls::priv"},
        {4, "secret"},
        {0, "(base)"},
        {-2, "(inline)"},
        {-1, ""},
        {99, ""},  // beyond the table
    };
    // The location is put into the context by hand, since getErrorLocation works from the recorded
    // state and not from the frames. The '#' filling shows that the call writes its own NUL, even
    // for an empty text.
    for (const Case& c : cases) {
        ctx->errorFunction = c.function;
        ctx->errorLine = 12;
        char text[66];
        std::memset(text, '#', sizeof(text));
        EXPECT_EQ(zem::getErrorLocation(ctx, text, sizeof(text), nullptr, 0), 12);
        EXPECT_STREQ(text, c.expected) << c.function;
    }
    // Cut to the buffer with its NUL.
    ctx->errorFunction = 3;
    char small[8];
    std::memset(small, '#', sizeof(small));
    // A size of 6 leaves room for five characters and the NUL, so "mylib/.cls::priv" ends before
    // the slash. The byte after that room must keep its '#'.
    zem::getErrorLocation(ctx, small, 6, nullptr, 0);
    EXPECT_STREQ(small, "mylib");
    EXPECT_EQ(small[6], '#');
}

// The last argument of setErrorMessage asks for the location suffix. The location is taken from
// the current frame at the time of the call and is also recorded in the context.
TEST_F(ErrorsTest, MessageWithLocation) {
    buildFunctionTable();
    pushFrame(2, 12);
    zem::setErrorMessage(ctx, 108, "oops", -1, 1);
    EXPECT_EQ(pending(), "oops (mylib/fun;12)");
    EXPECT_EQ(ctx->errorFunction, 2);
    EXPECT_EQ(ctx->errorLine, 12);

    ctx->descriptorBase[ctx->frameIndex + zem::kFrameLine] = 1;
    zem::setErrorMessage(ctx, 108, "oops", -1, 1);
    EXPECT_EQ(pending(), "oops");

    ctx->descriptorBase[ctx->frameIndex + zem::kFrameLine] = 12;
    zem::setErrorMessage(ctx, 108, "oops", -1, 0);
    EXPECT_EQ(pending(), "oops");

    // A frame without a function passes the location to its caller.
    pushFrame(-1, 40);
    zem::setErrorMessage(ctx, 108, nullptr, 0, 1);
    EXPECT_EQ(pending(), "Bad argument (mylib/fun;12)");

    // The base frame: its own line, the base entry's name.
    ctx->frameIndex = 0;
    // Setting frameIndex back to 0 makes the base frame current while the pushed frames stay on
    // the stack. The entry name has its own parentheses, hence the doubled ones in the result.
    ctx->descriptorBase[zem::kFrameFunctionIndex] = 0;
    ctx->descriptorBase[zem::kFrameLine] = 5;
    zem::setErrorMessage(ctx, 108, "x", -1, 1);
    EXPECT_EQ(pending(), "x ((base);5)");
}

TEST_F(ErrorsTest, ReportAsCallerNamesTheRaisingFunction) {
    buildFunctionTable();
    pushFrame(2, 12);  // mylib/fun calls
    pushFrame(4, 3);   // secret, which raises as its caller
    // With this flag set the error is blamed on the caller: function and line come from mylib/fun,
    // 2 and 12, while the name of the function that really raised it is kept in errorLocation. A
    // line argument of 0 means take it from the frame.
    ctx->errorFlag = 1;
    zem::recordErrorLocation(ctx, 108, 0);
    EXPECT_STREQ(ctx->errorLocation, "secret");
    EXPECT_EQ(ctx->errorFunction, 2);
    EXPECT_EQ(ctx->errorLine, 12);
    char name[66];
    // Either half can be left out by passing a null buffer of size 0. Here just the raising
    // function's name is fetched.
    zem::getErrorLocation(ctx, nullptr, 0, name, sizeof(name));
    EXPECT_STREQ(name, "secret");

    // An explicit line wins; a filled name stays; 501 never fills it.
    zem::recordErrorLocation(ctx, 108, 33);
    EXPECT_EQ(ctx->errorLine, 33);
    EXPECT_STREQ(ctx->errorLocation, "secret");
    // After clearing, the function is -1 and not 0, because 0 stands for the base entry.
    zem::clearError(ctx);
    EXPECT_EQ(ctx->errorCode, 0);
    EXPECT_EQ(ctx->errorFunction, -1);
    EXPECT_EQ(ctx->errorLine, 0);
    EXPECT_STREQ(ctx->errorLocation, "");
    zem::recordErrorLocation(ctx, 501, 0);
    EXPECT_STREQ(ctx->errorLocation, "");
}

TEST_F(ErrorsTest, LocationNameStaysInsideItsField) {
    // 67 characters and the NUL fill the whole field.
    std::memset(ctx->errorLocation, 'n', zem::kErrorLocationSize - 1);
    ctx->errorLocation[zem::kErrorLocationSize - 1] = '\0';
    char name[100];
    std::memset(name, '#', sizeof(name));
    zem::getErrorLocation(ctx, nullptr, 0, name, sizeof(name));
    EXPECT_EQ(std::string(name), std::string(67, 'n'));
    char small[10];
    std::memset(small, '#', sizeof(small));
    // A size of 5 gives four characters and a NUL at index 4, so index 5 must be untouched.
    zem::getErrorLocation(ctx, nullptr, 0, small, 5);
    EXPECT_STREQ(small, "nnnn");
    EXPECT_EQ(small[5], '#');
    // A name starting with a blank or control character counts as empty.
    ctx->errorLocation[0] = ' ';
    zem::getErrorLocation(ctx, nullptr, 0, name, sizeof(name));
    EXPECT_STREQ(name, "");
}

// ---------------------------------------------------------------------------
// Message blocks

TEST_F(ErrorsTest, MessageBlocksRoundTripThroughTheHeap) {
    zem::setErrorMessage(ctx, 108, "first", -1, 0);
    const int64_t first = ctx->pendingErrorBlock;
    ASSERT_GT(first, 0);
    // Word 0 the code as a double, the text behind it.
    double code = 0;
    // The code is stored as a double in a word of integers, so its bytes are copied out and not
    // read through a converted pointer.
    std::memcpy(&code, ctx->heapBase + first, 8);
    EXPECT_EQ(code, 108.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(ctx->heapBase + first + 1), "first");
    // The word just before a block is its header, and the used bit there tells whether the block
    // is allocated. The checks below use it to see blocks being freed.
    EXPECT_NE(uint64_t(ctx->heapBase[first - 1]) & zem::kHeapUsedBit, 0u);

    // A commit hands the same block over from pending to last error without copying, so the index
    // stays the same. Pending then becomes -1, which leaves one owner.
    zem::commitLastError(ctx);
    EXPECT_EQ(ctx->lastErrorBlock, first);
    EXPECT_EQ(ctx->pendingErrorBlock, -1);

    zem::setErrorMessage(ctx, -77, "second", 3, 0);  // a length cuts it
    const int64_t second = ctx->pendingErrorBlock;
    EXPECT_EQ(blockText(second), "sec");
    EXPECT_EQ(blockCode(second), -77);
    zem::commitLastError(ctx);
    EXPECT_EQ(ctx->lastErrorBlock, second);
    // The block that was the last error until now is freed by the commit. Without that, each
    // committed error would leak one block.
    EXPECT_EQ(uint64_t(ctx->heapBase[first - 1]) & zem::kHeapUsedBit, 0u);

    // A commit with nothing pending leaves no last error behind.
    zem::commitLastError(ctx);
    EXPECT_EQ(ctx->lastErrorBlock, -1);
    EXPECT_EQ(uint64_t(ctx->heapBase[second - 1]) & zem::kHeapUsedBit, 0u);
}

TEST_F(ErrorsTest, SettingAMessageReplacesThePendingOne) {
    const int64_t usedBefore = zem::getUsedHeapWords(ctx);
    zem::setErrorMessage(ctx, 108, "one", -1, 0);
    const int64_t usedByOne = zem::getUsedHeapWords(ctx) - usedBefore;
    // A text of n bytes takes (n + 11) / 8 + 2 words, plus one for the header. For "one" that is
    // 14 / 8 = 1, so 1 + 2 + 1 = 4 words.
    EXPECT_EQ(usedByOne, (3 + 11) / 8 + 2 + 1);  // the block and its header
    zem::setErrorMessage(ctx, 108, nullptr, 0, 0);
    EXPECT_EQ(pending(), "Bad argument");
    // The first block was freed: only the new one is in use.
    EXPECT_EQ(zem::getUsedHeapWords(ctx) - usedBefore, (12 + 11) / 8 + 2 + 1);
    // Code 0 without text only drops the pending block.
    zem::setErrorMessage(ctx, 0, nullptr, 0, 0);
    EXPECT_EQ(ctx->pendingErrorBlock, -1);
    // A text taken from the pending block itself.
    zem::setErrorMessage(ctx, 108, "again", -1, 0);
    const char* text = nullptr;
    ASSERT_TRUE(zem::getMessageBlock(ctx, ctx->pendingErrorBlock, &text, nullptr, nullptr));
    // The pointer leads into the block that this call replaces, so the text has to be copied to
    // the new block before the old one is given up.
    zem::setErrorMessage(ctx, 109, text, -1, 0);
    EXPECT_EQ(pending(), "again");
    EXPECT_EQ(blockCode(ctx->pendingErrorBlock), 109);
}

TEST_F(ErrorsTest, FullHeapKeepsNoMessage) {
    int64_t index = 0;
    // Repeats one small request until the heap refuses it, so that no room for a message block is
    // left.
    while (zem::allocVariableBlock(ctx, 1, 0, &index) == 0) {
    }
    zem::setErrorMessage(ctx, 108, "lost", -1, 0);
    // Losing the message must not lose the error: the code is still recorded, and the text is
    // later taken from the table, which needs no heap.
    EXPECT_EQ(ctx->pendingErrorBlock, -1);
    EXPECT_EQ(ctx->errorCode, 108);
    char buffer[124];
    int64_t length = 0;
    zem::getErrorMessageText(ctx, 108, 1, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "Bad argument");
}

TEST_F(ErrorsTest, MessageTexts) {
    char buffer[124];
    // An odd start value, so that a call that forgets to write the length is noticed.
    int64_t length = -5;
    zem::getErrorMessageText(ctx, 0, 0, buffer, sizeof(buffer), &length);
    EXPECT_EQ(length, 0);
    zem::getErrorMessageText(ctx, 13, 0, buffer, sizeof(buffer), &length);
    // Code 13 has no record, and this call gives an empty text for it. The wording "Error 13"
    // comes from raising, not from here.
    EXPECT_EQ(length, 0);
    EXPECT_STREQ(buffer, "");

    // No message block exists yet, so the table answers.
    zem::getErrorMessageText(ctx, 46, 0, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "Wrong type");
    EXPECT_EQ(length, 10);

    // With commit: a pending block of a positive code is committed.
    zem::setErrorMessage(ctx, 46, "custom", -1, 0);
    const int64_t block = ctx->pendingErrorBlock;
    // The argument after the code is the commit flag. The pending text wins over the table and
    // becomes the last error in the same step, so reading a text this way changes the state.
    zem::getErrorMessageText(ctx, 46, 1, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "custom");
    EXPECT_EQ(ctx->lastErrorBlock, block);
    EXPECT_EQ(ctx->pendingErrorBlock, -1);
    // Other codes take their table message with commit, the last error without.
    zem::getErrorMessageText(ctx, 108, 1, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "Bad argument");
    zem::getErrorMessageText(ctx, 108, 0, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "custom");
    // 10 and negative codes take the last error.
    zem::getErrorMessageText(ctx, 10, 1, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "custom");
    zem::getErrorMessageText(ctx, -60, 1, buffer, sizeof(buffer), &length);
    EXPECT_STREQ(buffer, "custom");
    // Cut to size - 1 with a NUL.
    std::memset(buffer, '#', sizeof(buffer));
    // With no commit the text comes from the last error, "custom". A size of 4 leaves three bytes
    // and a NUL, and the length returned is that of the cut text.
    zem::getErrorMessageText(ctx, 46, 0, buffer, 4, &length);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(buffer, "cus");
    EXPECT_EQ(buffer[4], '#');
}

// ---------------------------------------------------------------------------
// Raising by identifier

TEST_F(ErrorsTest, RaiseById) {
    // Without an identifier the code is the general 10. A known identifier gives its table code,
    // as 108 below, and the given text replaces the table's message.
    EXPECT_EQ(zem::raiseErrorById(ctx, nullptr, 0, "m", 1), 10);
    EXPECT_EQ(pending(), "m");
    EXPECT_EQ(zem::raiseErrorById(ctx, "ZEM:badArg", -1, "bad input", -1), 108);
    EXPECT_EQ(pending(), "bad input");
    EXPECT_EQ(blockCode(ctx->pendingErrorBlock), 108);

    // An identifier that is in no table is interned, and its name id, which is negative, serves as
    // the code. The sign keeps such codes apart from table codes, and raising the same identifier
    // again gives the same code.
    const int64_t before = ctx->pendingErrorBlock;
    const int code = zem::raiseErrorById(ctx, "ov:colorname", -1, nullptr, 0);
    EXPECT_LT(code, 0);
    EXPECT_EQ(code, zem::findName(ctx, "ov:colorname", -1));
    EXPECT_EQ(ctx->pendingErrorBlock, before);  // no message given: none set
    EXPECT_EQ(zem::raiseErrorById(ctx, "ov:colorname", -1, nullptr, 0), code);

    // This is the way back from code to identifier: negative codes through the name table,
    // positive ones through the error table. Codes with neither give an empty string, not a
    // failure.
    ASSERT_EQ(zem::pushErrorIdentifier(ctx, code), 0);
    EXPECT_EQ(topString(), "ov:colorname");
    ASSERT_EQ(zem::pushErrorIdentifier(ctx, 46), 0);
    EXPECT_EQ(topString(), "ZEM:wrongType");
    ASSERT_EQ(zem::pushErrorIdentifier(ctx, 0), 0);
    EXPECT_EQ(topString(), "");
    ASSERT_EQ(zem::pushErrorIdentifier(ctx, 13), 0);
    EXPECT_EQ(topString(), "");

    // Identifiers longer than 127 bytes cannot be interned.
    std::string longId(128, 'a');
    // At 128 bytes it is one over the limit, so no id can be made and 213 comes back instead of a
    // negative code.
    EXPECT_EQ(zem::raiseErrorById(ctx, longId.c_str(), -1, nullptr, 0), 213);
    EXPECT_EQ(zem::raiseError(ctx, 303), 303);
    EXPECT_EQ(pending(), "Read/write error");
}

// ---------------------------------------------------------------------------
// The report on fd 2

TEST_F(ErrorsTest, ReportFormats) {
    buildFunctionTable();
    struct Case {
        Word function;
        Word line;
        const char* name;
        const char* expected;
    };
    // For the base entry or no function just the line is shown, and not if it is 1 or below. A
    // named function shows its line even when that is 1, and drops it for 0. A filled
    // errorLocation is added last, in quotes.
    const Case cases[] = {
        {0, 5, "", "Bad argument (5)\n"},
        {0, 1, "", "Bad argument\n"},
        {-1, 5, "", "Bad argument (5)\n"},
        {-1, -1, "", "Bad argument\n"},
        {2, 12, "", "Bad argument (mylib/fun;12)\n"},
        {2, 1, "", "Bad argument (mylib/fun;1)\n"},
        {2, 0, "", "Bad argument (mylib/fun)\n"},
        {-2, 4, "", "Bad argument ((inline);4)\n"},
        {2, 12, "inner", "Bad argument (mylib/fun;12) 'inner'\n"},
        {0, 1, "inner", "Bad argument 'inner'\n"},
    };
    for (const Case& c : cases) {
        // The write hook appends, so text from the row before has to go first.
        captured.fd2.clear();
        ctx->errorFunction = c.function;
        ctx->errorLine = c.line;
        std::strcpy(ctx->errorLocation, c.name);
        // The 0 means no commit. As no error has been committed, the table message of 108 is used
        // in each row.
        zem::reportError(ctx, 108, 0);
        EXPECT_EQ(captured.fd2, c.expected) << c.function << " " << c.line;
    }
    EXPECT_EQ(captured.other, "");
}

TEST_F(ErrorsTest, ReportTextsAndCommit) {
    ctx->errorFunction = -1;
    ctx->errorLine = -1;
    // A pending message of a positive code is committed and reported.
    zem::setErrorMessage(ctx, 108, "custom text", -1, 0);
    // Set after the message call, so that the 7 in the report can come from nowhere else.
    ctx->errorLine = 7;
    zem::reportError(ctx, 108, 1);
    EXPECT_EQ(captured.fd2, "custom text (7)\n");
    EXPECT_EQ(blockText(ctx->lastErrorBlock), "custom text");
    EXPECT_EQ(ctx->pendingErrorBlock, -1);
    EXPECT_EQ(ctx->errorLine, 7);  // the report keeps the recorded location

    // Another code reports its table message and makes it the last error.
    captured.fd2.clear();
    // Nothing is pending any more, and with commit the older last error is not reused for a new
    // code. The table message is stored as a block of its own, so later questions about the last
    // error agree with what was printed.
    zem::reportError(ctx, 46, 1);
    EXPECT_EQ(captured.fd2, "Wrong type (7)\n");
    EXPECT_EQ(blockText(ctx->lastErrorBlock), "Wrong type");
    EXPECT_EQ(blockCode(ctx->lastErrorBlock), 46);

    // Without commit the last error is reported as it is.
    captured.fd2.clear();
    // The text belongs to the last error although the code passed is 108; the code does not select
    // a table message here.
    zem::reportError(ctx, 108, 0);
    EXPECT_EQ(captured.fd2, "Wrong type (7)\n");

    // Nothing at all for an empty text.
    captured.fd2.clear();
    zem::reportError(ctx, 0, 1);
    zem::reportError(ctx, 13, 1);
    EXPECT_EQ(captured.fd2, "");

    // At most 123 bytes of message text.
    zem::setErrorMessage(ctx, 10, std::string(300, 'z').c_str(), -1, 0);
    captured.fd2.clear();
    ctx->errorLine = -1;
    zem::reportError(ctx, 10, 1);
    // The 300 bytes are cut to 123, and the newline comes on top of that limit, so the line still
    // ends properly.
    EXPECT_EQ(captured.fd2, std::string(123, 'z') + "\n");
}

TEST_F(ErrorsTest, ReportSuffixStaysWithin120Bytes) {
    std::memset(ctx->errorLocation, 'n', zem::kErrorLocationSize - 1);
    ctx->errorLocation[zem::kErrorLocationSize - 1] = '\0';
    ctx->errorFunction = -1;
    ctx->errorLine = 123456789;
    zem::reportError(ctx, 108, 0);
    const std::string prefix = "Bad argument";
    ASSERT_EQ(captured.fd2.rfind(prefix, 0), 0u);
    // Takes what stands between the message and the closing newline. Uncut, that is 12 bytes for
    // the line with its blank and parentheses, then 70 for the quoted name of 67 characters.
    const std::string suffix = captured.fd2.substr(prefix.size(), captured.fd2.size() - prefix.size() - 1);
    EXPECT_LE(suffix.size(), 120u);
    // Line first, then the name, so if room ran short the name would be what gets cut.
    EXPECT_EQ(suffix.rfind(" (123456789) 'nnn", 0), 0u);
}

// ---------------------------------------------------------------------------
// error and warning

TEST_F(ErrorsTest, ErrorStatement) {
    // Apart from the codes, each step checks that the arguments are gone afterwards. The second
    // argument of errorOrWarning counts them and the third selects error (0) or warning (1).
    const int64_t base = values();

    pushText("");
    // An empty text raises nothing and returns 0, so error can be called with a message that may
    // turn out empty.
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 0), 0);
    EXPECT_EQ(values(), base);

    pushText("ZEM:badArg");
    // A single argument that looks like an identifier is taken as one, and the table supplies the
    // message. Text without a colon, as next, is itself the message under code 10.
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 0), 108);
    EXPECT_EQ(values(), base);
    EXPECT_EQ(pending(), "Bad argument");

    pushText("plain words");
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 0), 10);
    EXPECT_EQ(pending(), "plain words");
    EXPECT_EQ(values(), base);

    pushText("ZEM:badArg");
    pushText("value %d of %s too big");
    ASSERT_EQ(zem::pushRealScalar(ctx, 7), 0);
    pushText("xy");
    // The count of 4 covers the identifier, the format and its two values. The identifier decides
    // the code, and the format is filled to give the message.
    EXPECT_EQ(zem::errorOrWarning(ctx, 4, 0), 108);
    EXPECT_EQ(pending(), "value 7 of xy too big");
    EXPECT_EQ(values(), base);

    // Digits and a colon make an identifier too.
    pushText("1:2");
    const int code = zem::errorOrWarning(ctx, 1, 0);
    EXPECT_LT(code, 0);
    EXPECT_EQ(code, zem::findName(ctx, "1:2", -1));
    // An unknown identifier on its own has no table message to borrow, so a general word is used.
    EXPECT_EQ(pending(), "Error");
}

TEST_F(ErrorsTest, ErrorWithUnknownIdentifierAsLasterrorShowsIt) {
    pushText("my:failure");
    const int code = zem::errorOrWarning(ctx, 1, 0);
    EXPECT_LT(code, 0);
    zem::commitLastError(ctx);
    // The identifier is worked out from the code in the context, not from the message text, so the
    // code has to be in place before the struct is built.
    ctx->errorCode = code;
    ASSERT_EQ(zem::pushLastError(ctx, 1, 'L'), 0);
    ASSERT_EQ(zem::getStructField(ctx, 0, zem::findName(ctx, "identifier", -1)), 0);
    EXPECT_EQ(topString(), "my:failure");
    // getStructField puts the field on top of the struct. Taking it off brings the struct back to
    // depth 0 for the next field.
    zem::popValue(ctx);
    ASSERT_EQ(zem::getStructField(ctx, 0, zem::findName(ctx, "message", -1)), 0);
    EXPECT_EQ(topString(), "Error");
}

TEST_F(ErrorsTest, ErrorArgumentChecks) {
    const int64_t base = values();
    EXPECT_EQ(zem::errorOrWarning(ctx, 0, 0), 125);

    // throwAsCaller is taken out and sets the flag.
    pushText("ZEM:badArg");
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, ctx->internedNames[zem::kNameThrowAsCaller]), 0);
    ASSERT_EQ(zem::pushLogicalScalar(ctx, 1), 0);
    // A named argument counts as two, marker and value, so the total is 3. Both are removed before
    // the rest is looked at, which leaves a lone identifier.
    EXPECT_EQ(zem::errorOrWarning(ctx, 3, 0), 108);
    EXPECT_EQ(ctx->errorFlag, 1);
    EXPECT_EQ(values(), base);
    pushText("again");
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 0), 10);
    // The flag is set anew for each error, so one throwAsCaller does not carry over to the next.
    EXPECT_EQ(ctx->errorFlag, 0);

    // Any other named argument: 130, the arguments stay.
    pushText("text");
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, ctx->internedNames[zem::kNameFd]), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::errorOrWarning(ctx, 3, 0), 130);
    EXPECT_EQ(values(), base + 9);
    // The refused arguments were left on the stack, so they are removed here to get back to base.
    zem::dropValues(ctx, 0, 3);

    // NPrec sets the precision of numbers once the name exists.
    const int64_t nprec = intern("NPrec");
    pushText("%f and %f");
    ASSERT_EQ(zem::pushRealScalar(ctx, M_PI), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 2.5), 0);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, nprec), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 2), 0);
    // The 5 arguments are the format, two numbers, the NPrec marker and its value. The precision 2
    // applies to each %f without one of its own.
    EXPECT_EQ(zem::errorOrWarning(ctx, 5, 0), 10);
    EXPECT_EQ(pending(), "3.14 and 2.50");
    pushText("%f");
    ASSERT_EQ(zem::pushRealScalar(ctx, M_PI), 0);
    // NPrec held for that one call: the default of four decimals is back.
    EXPECT_EQ(zem::errorOrWarning(ctx, 2, 0), 10);
    EXPECT_EQ(pending(), "3.1416");

    // A format that is not text.
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 0), 46);
    EXPECT_EQ(values(), base + 3);
}

TEST_F(ErrorsTest, MessageFormatting) {
    struct Case {
        std::string format;
        std::vector<double> numbers;
        const char* expected;
    };
    // The format is reused while values are left, and stops at the first conversion without one:
    // "%d," with 1, 2, 3 gives "1,2,3,", and "a=%d b=%d" with 1 ends after "b=". A format that
    // takes no value is not repeated. Some results differ from C: %05d pads with blanks, exponents
    // have no sign or leading zero when positive, and an unknown %y is copied as it is.
    const Case cases[] = {
        {"%d,", {1, 2, 3}, "1,2,3,"},
        {"a=%d b=%d", {1}, "a=1 b="},
        {"hello", {1, 2}, "hello"},
        {"%5.2f|%-5d|", {3.14159, 42}, " 3.14|42   |"},
        {"%.3d", {5}, "005"},
        {"%05d", {5}, "    5"},
        {"%05.1f", {2.5}, "002.5"},
        {"%x %X %#x %o", {255, 255, 255, 8}, "ff FF 0xff 10"},
        {"%y", {1}, "%y"},
        {"abc%", {}, "abc%"},
        {"100%% sure", {}, "100% sure"},
        {"%d", {INFINITY}, "inf"},
        {"%x", {-1}, "-1"},
        {"%c%c", {72, 105}, "Hi"},
        {"%*d|", {4, 7}, "   7|"},
        {"%g", {1e10}, "1e10"},
        {"%e|%G", {1500, 2.5e-7}, "1.5000e3|2.5E-7"},
        {"%+d % d", {3, 4}, "+3  4"},
    };
    for (const Case& c : cases) {
        pushText(c.format.c_str());
        for (double x : c.numbers) ASSERT_EQ(zem::pushRealScalar(ctx, x), 0);
        // The count includes the format itself. None of these formats reads as an identifier, so
        // each comes back as code 10.
        EXPECT_EQ(zem::errorOrWarning(ctx, int64_t(c.numbers.size()) + 1, 0), 10) << c.format;
        EXPECT_EQ(pending(), c.expected) << c.format;
    }
    // Row by row through a matrix; text arguments; a precision on 's'.
    pushText("%d;");
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewMatrix(ctx, 2, 2, &re, nullptr), 0);
    // Elements are used up in the order they are stored, so these four come out as 1 to 4, with
    // the format run once for each.
    re[0] = 1, re[1] = 2, re[2] = 3, re[3] = 4;
    zem::errorOrWarning(ctx, 2, 0);
    EXPECT_EQ(pending(), "1;2;3;4;");
    pushText("%s-%s");
    pushText("ab");
    pushText("cd");
    zem::errorOrWarning(ctx, 3, 0);
    EXPECT_EQ(pending(), "ab-cd");
    pushText("%.2s|");
    pushText("abcdef");
    zem::errorOrWarning(ctx, 2, 0);
    EXPECT_EQ(pending(), "ab|");
    pushText("%d %s");
    double* row = nullptr;
    ASSERT_EQ(zem::pushNewMatrix(ctx, 1, 3, &row, nullptr), 0);
    row[0] = 65, row[1] = 66, row[2] = 67;
    // The %d takes the first element, and %s takes all that is left of the matrix as character
    // codes: 66 and 67 become "BC".
    zem::errorOrWarning(ctx, 2, 0);
    EXPECT_EQ(pending(), "65 BC");
}

TEST_F(ErrorsTest, WarningStatement) {
    const int64_t base = values();
    // A warning formats its text as error does, but writes it to fd 2 with a newline and returns
    // 0, so execution goes on.
    pushText("careful");
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 1), 0);
    EXPECT_EQ(captured.fd2, "careful\n");
    EXPECT_EQ(values(), base);

    captured.fd2.clear();
    pushText("ZEM:badArg");
    // A lone identifier prints the general word, even for one in the table, unlike error, which
    // shows the table's text.
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 1), 0);
    EXPECT_EQ(captured.fd2, "Warning\n");

    captured.fd2.clear();
    pushText("my:warn");
    EXPECT_EQ(zem::errorOrWarning(ctx, 1, 1), 0);
    EXPECT_EQ(captured.fd2, "Warning\n");

    captured.fd2.clear();
    pushText("my:warn");
    pushText("n=%d");
    ASSERT_EQ(zem::pushRealScalar(ctx, 3), 0);
    // The identifier is accepted but not printed. What reaches fd 2 is the filled format alone.
    EXPECT_EQ(zem::errorOrWarning(ctx, 3, 1), 0);
    EXPECT_EQ(captured.fd2, "n=3\n");
    EXPECT_EQ(values(), base);
    EXPECT_EQ(ctx->pendingErrorBlock, -1);  // a warning raises nothing
}

// ---------------------------------------------------------------------------
// rethrow

TEST_F(ErrorsTest, Rethrow) {
    const int64_t base = values();
    // Fields are matched by name id, so the names are interned first. Each block below builds a
    // struct by pushing a value and moving it into the struct under such an id.
    const int64_t message = intern("message");
    const int64_t identifier = intern("identifier");

    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushText("only a message");
    ASSERT_EQ(zem::appendNamedElement(ctx, message), 0);
    // The message alone is enough and gives the general code 10. With an identifier, as next, that
    // one sets the code, and the message stays as given.
    EXPECT_EQ(zem::rethrowError(ctx, 1), 10);
    EXPECT_EQ(pending(), "only a message");
    EXPECT_EQ(values(), base);

    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushText("ZEM:badArg");
    ASSERT_EQ(zem::appendNamedElement(ctx, identifier), 0);
    pushText("wrapped");
    ASSERT_EQ(zem::appendNamedElement(ctx, message), 0);
    EXPECT_EQ(zem::rethrowError(ctx, 1), 108);
    EXPECT_EQ(pending(), "wrapped");
    EXPECT_EQ(values(), base);

    // An empty identifier does not swallow the message.
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushText("");
    ASSERT_EQ(zem::appendNamedElement(ctx, identifier), 0);
    pushText("still raised");
    ASSERT_EQ(zem::appendNamedElement(ctx, message), 0);
    EXPECT_EQ(zem::rethrowError(ctx, 1), 10);
    EXPECT_EQ(pending(), "still raised");

    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushText("x");
    ASSERT_EQ(zem::appendNamedElement(ctx, intern("other")), 0);
    // A struct with neither field is refused, and the argument stays on the stack, so the next
    // push leaves two structs there.
    EXPECT_EQ(zem::rethrowError(ctx, 1), 39);
    EXPECT_EQ(values(), base + 3);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    // The second value is no named argument, so 2 are too many. Neither failing call removes
    // anything, which is why two values are dropped below.
    EXPECT_EQ(zem::rethrowError(ctx, 2), 124);
    EXPECT_EQ(zem::rethrowError(ctx, 0), 125);

    // throwAsCaller passes on to error.
    zem::dropValues(ctx, 0, 2);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushText("as caller");
    ASSERT_EQ(zem::appendNamedElement(ctx, message), 0);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, ctx->internedNames[zem::kNameThrowAsCaller]), 0);
    ASSERT_EQ(zem::pushLogicalScalar(ctx, 1), 0);
    EXPECT_EQ(zem::rethrowError(ctx, 3), 10);
    EXPECT_EQ(ctx->errorFlag, 1);
    EXPECT_EQ(values(), base);
}

// ---------------------------------------------------------------------------
// lasterr, lasterror

TEST_F(ErrorsTest, LastErrorValues) {
    pushText("ZEM:badArg");
    ASSERT_EQ(zem::errorOrWarning(ctx, 1, 0), 108);
    zem::commitLastError(ctx);
    const int64_t base = values();

    // With two results the identifier is pushed first and the message last, so the message is at
    // depth 0. Asking for one leaves the identifier out.
    ASSERT_EQ(zem::pushLastError(ctx, 2, 'l'), 0);
    EXPECT_EQ(values(), base + 6);
    EXPECT_EQ(topString(0), "Bad argument");
    EXPECT_EQ(topString(1), "ZEM:badArg");
    zem::dropValues(ctx, 0, 2);

    ASSERT_EQ(zem::pushLastError(ctx, 1, 'l'), 0);
    EXPECT_EQ(values(), base + 3);
    EXPECT_EQ(topString(), "Bad argument");
    zem::popValue(ctx);

    // Both letters give a struct with the same two fields in the same order, so one loop serves
    // for the two.
    for (char kind : {'L', 'M'}) {
        ASSERT_EQ(zem::pushLastError(ctx, 1, kind), 0);
        ASSERT_TRUE(zem::isStruct(ctx, 0));
        int64_t id = 0;
        const char* name = nullptr;
        int64_t length = 0;
        ASSERT_EQ(zem::getFieldNameId(ctx, 0, 1, &id), 0);
        zem::getNameText(ctx, id, &name, &length);
        EXPECT_EQ(std::string(name, size_t(length)), "message");
        ASSERT_EQ(zem::getFieldNameId(ctx, 0, 2, &id), 0);
        zem::getNameText(ctx, id, &name, &length);
        EXPECT_EQ(std::string(name, size_t(length)), "identifier");
        // Here id still holds the name id of the second field, the identifier, left by the lookup
        // above.
        ASSERT_EQ(zem::getStructField(ctx, 0, id), 0);
        EXPECT_EQ(topString(), "ZEM:badArg");
        // Removes the field value and the struct under it, so the next round starts from the same
        // height.
        zem::dropValues(ctx, 0, 2);
    }

    // With no message block the state's code gives the table message.
    ctx->lastErrorBlock = -1;
    // Without a block the code in the context picks the table message. A code of 0 means no error,
    // and then the result is an empty string, not a failure.
    ctx->errorCode = 46;
    ASSERT_EQ(zem::pushLastError(ctx, 1, 'l'), 0);
    EXPECT_EQ(topString(), "Wrong type");
    zem::popValue(ctx);
    ctx->errorCode = 0;
    ASSERT_EQ(zem::pushLastError(ctx, 1, 'l'), 0);
    EXPECT_EQ(topString(), "");
}

}  // namespace
