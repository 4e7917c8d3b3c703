// The function table: definition, lookup through libraries and use lists,
// growth, compilation through the registered compiler, removal of code,
// pending compilation, names.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/bytecode_asm.h"

using namespace zem;
using zem_test::BytecodeAsm;

namespace {

// ---------------------------------------------------------------------------
// A stand-in compiler. Text "V P" compiles to a function of no input and
// one output that returns the value V, with P nop units in front of its
// code (to vary the block size); text "fail" is a syntax error. The header
// line is the first line given, so every block can be recognised.

int gCompileCalls = 0;

// The result is headerless code. fakeCompile() puts the five header units in front of it, and
// tests call it again with the same arguments to learn a block's size or expected content.
std::vector<int16_t> functionCode(int value, int pad) {
    BytecodeAsm a;
    for (int i = 0; i < pad; ++i) a.op("nop");
    a.op("pushrealint", {value}).op("setvar", {0}).op("ret");
    return a.code();
}

// Stands in for the real compiler behind setFunctionCompiler(). It writes the block into code and
// sets outLength just on success; any other result is an error code that compileFunctionEntry()
// hands back to the test.
int fakeCompile(EngineContext* ctx, int64_t, const char* text, int64_t length, uint8_t, uint16_t* code,
                int64_t capacity, int64_t* outLength, int64_t, int64_t firstLine) {
    // Counted before the text is looked at, so failed attempts count too. Tests use this to tell a
    // refusal made before the compiler runs from one made by it.
    ++gCompileCalls;
    // The text comes with a length and sscanf needs a terminator, hence the copy.
    std::string source(text, size_t(length));
    if (source.rfind("fail", 0) == 0) return kErrSyntaxErr;
    if (source.rfind("grow", 0) == 0) {
        // A compiler that defines names meanwhile must not move the code
        // it is writing.
        const int64_t capacity = ctx->functionCapacity;
        // Code points into the area that growth would shift, so the call must do nothing here. A
        // changed capacity is turned into kErrIllegal, which makes the compilation itself fail in
        // the test.
        growFunctionTable(ctx);
        if (ctx->functionCapacity != capacity) return kErrIllegal;
        // Dropping the four letters leaves the usual form: "grow 6 0" becomes " 6 0", which gives
        // value 6 and no padding.
        source = source.substr(4);
    }
    int value = 0;
    int pad = 0;
    // The pad is optional and stays 0 when missing. Empty text makes sscanf return a negative
    // number, which also counts as a syntax error.
    if (std::sscanf(source.c_str(), "%d %d", &value, &pad) < 1) return kErrSyntaxErr;
    std::vector<int16_t> body = functionCode(value, pad);
    // Units 2 and 3 hold the input and output counts, 0 and 1 here, and unit 4 the first line,
    // which blockLine() reads back. The line is narrowed to 16 bits, so tests must use small line
    // numbers.
    const int16_t header[5] = {kCodeNoNames, 1, 0, 1, int16_t(firstLine)};
    const int64_t units = 5 + int64_t(body.size());
    // Checked before the first copy, so a block that is too large leaves the buffer untouched.
    if (units > capacity) return kErrCodeOverflow;
    std::memcpy(code, header, sizeof header);
    // Sizes are counted in 16-bit units while memcpy takes bytes, hence the factor 2.
    std::memcpy(code + 5, body.data(), body.size() * 2);
    *outLength = units;
    return 0;
}

// Sources by function name, for the source hook.
std::map<std::string, std::pair<std::string, int64_t>> gSources;

// Stands in for the source reader. It turns the index into a name through the table itself and
// looks that up in gSources, so a test gives a function a source by filling the map, even after
// the function is defined.
int fakeSource(EngineContext* ctx, int64_t index, char* buffer, int64_t capacity,
               int64_t* outLength, int64_t* outFirstLine) {
    const char* name = nullptr;
    int64_t length = 0;
    if (getFunctionName(ctx, index, &name, &length) != 0) return kErrSrcNotFound;
    auto it = gSources.find(std::string(name, size_t(length)));
    if (it == gSources.end()) return kErrSrcNotFound;
    const std::string& text = it->second.first;
    // The text is copied without a terminator, so it may fill the buffer exactly; the caller has
    // to rely on outLength.
    if (int64_t(text.size()) > capacity) return kErrDataOverflow;
    std::memcpy(buffer, text.data(), text.size());
    *outLength = int64_t(text.size());
    *outFirstLine = it->second.second;
    return 0;
}

// The engine's error messages.
const BuiltinRecord kErrorTable[] = {makeErrorTableRecord(engineErrorTable()), tableEnd()};

// Fixture whose helpers build table entries and blocks, either through the real calls (define,
// compile) or by writing the table directly (library, addUseList), and read the results back from
// the code area.
class FunctionTableTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(registerBuiltinTable(ctx, kErrorTable, 0), 0);
        // The hooks are set without a context, so they are shared by the whole process, as are the
        // source map and the call counter. Each test therefore starts by setting them afresh, and
        // TearDown() takes the hooks out again.
        setFunctionCompiler(fakeCompile, fakeSource);
        gSources.clear();
        gCompileCalls = 0;
    }
    void TearDown() override { setFunctionCompiler(nullptr, nullptr); }

    int64_t define(const char* name, int64_t library = 0, const char* cls = nullptr,
                   bool priv = false, bool sandboxed = false, bool hidden = false,
                   int64_t previous = 0) {
        // Stays -1 when the definition fails. The failure is reported but does not stop the test,
        // so later checks may see this index.
        int64_t index = -1;
        // A length of -1 stands for a terminated string; a null class goes with length 0, which
        // means a plain function.
        EXPECT_EQ(defineFunctionEntry(ctx, name, -1, cls, cls ? -1 : 0, library, priv, sandboxed,
                                      hidden, previous, &index),
                  0);
        return index;
    }
    int64_t id(const char* name) {
        int64_t out = 0;
        EXPECT_EQ(internName(ctx, name, -1, 32, &out), 0);
        return out;
    }
    FunctionEntry& entry(int64_t i) { return functionEntries(ctx)[i]; }

    // A library entry; with `uses`, a use-list block at the code end.
    int64_t library(const char* name, std::vector<int16_t> uses = {}, bool withBlock = false) {
        // The entry is appended by hand, without defineFunctionEntry(), so nothing here makes
        // room. The table must still have a free slot, which the next line checks.
        int64_t index = ctx->functionCount;
        EXPECT_LT(index, ctx->functionCapacity);
        Word code = 0;
        // The block is written first because its offset becomes the entry's code word. A library
        // without a use list keeps code 0.
        if (withBlock || !uses.empty()) code = addUseList(uses);
        functionEntries(ctx)[index] = FunctionEntry{kEntryLibrary, id(name), code, 0};
        ctx->functionCount = index + 1;
        return index;
    }
    // A use-list block without directory: {3, capacity, NUL unit, list}.
    Word addUseList(const std::vector<int16_t>& uses) {
        // Blocks start at multiples of 4 units: an end of 4097 is rounded up to 4100, while 4096
        // stays as it is.
        int64_t at = (ctx->codeEnd + 3) & ~int64_t(3);
        uint16_t* u = ctx->codeBase;
        u[at] = 3;
        u[at + 1] = uint16_t(uses.size());
        u[at + 2] = 0;
        for (size_t k = 0; k < uses.size(); ++k) u[at + 3 + k] = uint16_t(uses[k]);
        // The new end may be unaligned, for instance 6 units past the start for three libraries.
        // That is allowed, since whoever places the next block rounds the end up first.
        ctx->codeEnd = at + 3 + int64_t(uses.size());
        return at;
    }
    int64_t find(const char* name, int64_t library, bool useList = true, const char* cls = nullptr,
                 int64_t classLength = 0) {
        // A class given without a length is measured here. A null class passes classLength on
        // unchanged, so the default 0 looks for functions without a class.
        return findFunctionEntry(ctx, name, -1, cls, cls && classLength == 0 ? int64_t(strlen(cls))
                                                                              : classLength,
                                 library, useList, nullptr);
    }
    // The text is handed over directly, so the source hook plays no part and the block gets the
    // line given here.
    int compile(int64_t index, const std::string& text, int64_t line = 1) {
        return compileFunctionEntry(ctx, index, text.data(), int64_t(text.size()), 1, line);
    }
    // The header line word of an entry's compiled block.
    int16_t blockLine(int64_t index) {
        // A code word is an offset from codeBase in 16-bit units, not bytes. It must belong to a
        // compiled entry: 0 or a negative word would read an unrelated place.
        return int16_t(ctx->codeBase[entry(index).code + 4]);
    }
    // Returns a copy taken behind the five header units, so it can be compared with the block
    // after growth or removal has moved it. The caller has to know how many units the block really
    // has.
    std::vector<int16_t> blockCode(int64_t index, size_t units) {
        const int16_t* p = reinterpret_cast<const int16_t*>(ctx->codeBase + entry(index).code + 5);
        return std::vector<int16_t>(p, p + units);
    }
    std::string libraryName(int64_t index, int64_t start = 0) {
        char buffer[kLibraryNameBufferSize];
        // Filled with a visible letter so that the terminator check below can succeed only if the
        // call wrote the zero itself.
        std::memset(buffer, 'Z', sizeof buffer);
        // The position goes in as the place to start writing and comes back as the place of the
        // terminator, so the text written is what lies between the two.
        int64_t pos = start;
        getFunctionLibraryName(ctx, index, buffer, &pos);
        EXPECT_EQ(buffer[pos], '\0');
        EXPECT_LE(pos, kLibraryNameBufferSize - 1);
        return std::string(buffer + start, size_t(pos - start));
    }
};

// ---------------------------------------------------------------------------
// Definition

TEST_F(FunctionTableTest, FreshTableHoldsOnlyTheBaseLibrary) {
    EXPECT_EQ(ctx->functionCount, 1);
    // Table and code share one area: the entries take kEntryUnits each for the full capacity, used
    // or not, and code begins right behind them.
    EXPECT_EQ(ctx->codeEnd, kEntryUnits * ctx->functionCapacity);
    const FunctionEntry& base = entry(0);
    EXPECT_EQ(base.kindName, 0);
    EXPECT_EQ(base.library, 0);
    EXPECT_EQ(base.code, 0);
    EXPECT_EQ(base.classId, 0);
}

TEST_F(FunctionTableTest, DefineCreatesAnEntryWithItsFlags) {
    const int64_t lib = library("A");
    const int64_t f = define("f", lib, "cls", /*priv=*/true, /*sandboxed=*/true, /*hidden=*/true);
    ASSERT_EQ(f, lib + 1);
    EXPECT_EQ(entry(f).kindName, findName(ctx, "f", 1));
    // One word holds both the library index and the flag bits, so comparing it with a bare index
    // works just for entries without flags.
    EXPECT_EQ(entry(f).library,
              lib | kEntryHiddenBit | kEntrySandboxedBit | kEntryPrivateBit);
    // A new entry is pending until compileFunctionEntry() or compilePendingFunctions() deals with
    // it. A code word above 0 is the offset of a block, and 0 leaves compilation to the first
    // call.
    EXPECT_EQ(entry(f).code, kCodePending);
    EXPECT_EQ(entry(f).classId, findName(ctx, "cls", 3));
    EXPECT_EQ(ctx->functionCount, f + 1);
}

TEST_F(FunctionTableTest, RedefinitionKeepsTheEntryAndTakesTheNewFlags) {
    const int64_t f = define("f", 0, nullptr, true, true, true);
    // Same name and same library, so the entry is reused and the count stays as it was.
    const int64_t again = define("f", 0, nullptr, false, false, false);
    EXPECT_EQ(again, f);
    EXPECT_EQ(ctx->functionCount, f + 1);
    // Private, hidden and sandboxed all follow the text that redefines it.
    EXPECT_EQ(entry(f).library, 0);
    define("f", 0, nullptr, false, /*sandboxed=*/true, false);
    EXPECT_EQ(entry(f).library, kEntrySandboxedBit);
}

TEST_F(FunctionTableTest, PublicFunctionMovesFromThePreviousLibrary) {
    const int64_t a = library("A");
    const int64_t b = library("B");
    const int64_t f = define("f", a, nullptr, false, false, true);
    // Naming library A as the previous one lets B take over the existing entry. The index stays f,
    // while the library word is rebuilt from the new flags: hidden goes and sandboxed comes.
    const int64_t moved = define("f", b, nullptr, false, /*sandboxed=*/true, false, /*previous=*/a);
    EXPECT_EQ(moved, f);
    EXPECT_EQ(entry(f).library, b | kEntrySandboxedBit);
    // A private definition never takes the entry of another library.
    const int64_t g = define("g", a);
    const int64_t other = define("g", b, nullptr, /*priv=*/true, false, false, a);
    EXPECT_NE(other, g);
    EXPECT_EQ(entry(g).library, a);
}

TEST_F(FunctionTableTest, DefineRefusesBadNames) {
    int64_t index = -1;
    EXPECT_EQ(defineFunctionEntry(ctx, "", 0, nullptr, 0, 0, 0, 0, 0, 0, &index), kErrNullName);
    const std::string longName(33, 'x');
    EXPECT_EQ(defineFunctionEntry(ctx, longName.c_str(), -1, nullptr, 0, 0, 0, 0, 0, 0, &index),
              kErrNameTooLong);
    // Both refusals come before an entry is added, so the base library is still alone in the
    // table.
    EXPECT_EQ(ctx->functionCount, 1);
}

// ---------------------------------------------------------------------------
// Lookup

TEST_F(FunctionTableTest, PrivateFunctionOfALibraryIsInvisibleFromAnother) {
    const int64_t a = library("A");
    // Use lists hold table indexes of libraries, so A must be entered before B can name it.
    const int64_t b = library("B", {int16_t(a)});
    const int64_t aux = define("aux", a, nullptr, /*priv=*/true);
    const int64_t pub = define("pub", a);
    EXPECT_EQ(find("aux", a), aux);      // from its own library
    EXPECT_EQ(find("aux", b), -1);       // not through B's use list
    EXPECT_EQ(find("pub", b), pub);      // public functions are
    EXPECT_EQ(find("pub", b, false), -1);  // only with the use list
    // The switch lifts the privacy check, so the same lookup through B's use list now reaches the
    // private function.
    ctx->privateVisible = 1;
    EXPECT_EQ(find("aux", b), aux);
}

TEST_F(FunctionTableTest, LastUsedLibraryWins) {
    const int64_t a = library("A");
    const int64_t b = library("B");
    const int64_t fa = define("f", a);
    const int64_t fb = define("f", b);
    // The list is searched from its end and -1 slots are passed over: C ends with B and finds fb,
    // while D ends with A and finds fa.
    const int64_t c = library("C", {int16_t(a), -1, int16_t(b)});
    const int64_t d = library("D", {int16_t(b), int16_t(a)});
    EXPECT_EQ(find("f", c), fb);
    EXPECT_EQ(find("f", d), fa);
    // The library itself comes before its use list.
    const int64_t fc = define("f", c);
    EXPECT_EQ(find("f", c), fc);
}

// A constructor is a method whose name equals its class name. That is the one case here in which a
// lookup without a class returns a method.
TEST_F(FunctionTableTest, ConstructorIsFoundByItsPlainName) {
    const int64_t ctor = define("polynom", 0, "polynom");
    const int64_t method = define("disp", 0, "polynom");
    EXPECT_EQ(find("polynom", 0), ctor);
    EXPECT_EQ(find("disp", 0), -1);  // a method needs its class
    EXPECT_EQ(find("disp", 0, true, "polynom"), method);
    int64_t cls = 0;
    // The last argument receives the class of the entry found, which tells the caller that a plain
    // name led to a constructor.
    EXPECT_EQ(findFunctionEntry(ctx, "polynom", -1, nullptr, 0, 0, 1, &cls), ctor);
    EXPECT_EQ(cls, findName(ctx, "polynom", 7));
    // Any class.
    EXPECT_EQ(findFunctionEntry(ctx, "disp", -1, nullptr, -1, 0, 1, nullptr), method);
}

TEST_F(FunctionTableTest, QualifiedNames) {
    const int64_t plain = define("f");
    const int64_t method = define("f", 0, "cls");
    const int64_t ctor = define("g", 0, "g");
    struct Case {
        const char* text;
        int64_t expected;
    };
    // Only a double colon separates class and name. A class that lacks the function does not fall
    // back to a plain one ("other::f" fails although f exists), but it does fall back to a
    // constructor: "cls::g" finds g of class g. An empty class or name finds nothing.
    const Case cases[] = {
        {"f", plain},     {"cls::f", method}, {"a:b", -1},     {"cls:f", -1},
        {"other::f", -1}, {"cls::g", ctor},   {"g", ctor},     {"::f", -1},
        {"f(x)", plain},  {"unknown", -1},    {"cls::", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(findFunctionByQualifiedName(ctx, c.text, -1, 0), c.expected) << c.text;
    }
}

TEST_F(FunctionTableTest, NamesAreCutAtTheFirstNonIdentifierCharacter) {
    const int64_t f = define("f_1");
    EXPECT_EQ(find("f_1(2)", 0), f);
    EXPECT_EQ(find("f_1 ", 0), f);
    // An explicit length ends the name as well. Without it the letters after f_1 would belong to
    // the name, and nothing would be found.
    EXPECT_EQ(findFunctionEntry(ctx, "f_1xyz", 3, nullptr, 0, 0, 1, nullptr), f);
}

// ---------------------------------------------------------------------------
// Growth

TEST_F(FunctionTableTest, GrowingMovesCodeUpAndKeepsGlobalIndexes) {
    // The table is given one entry of each kind whose code word matters: compiled functions, a
    // global variable and a library with a use list. Growth has to shift some of these words and
    // leave others alone.
    const int64_t f = define("f");
    ASSERT_EQ(compile(f, "7 3", 11), 0);
    const int64_t g = define("g");
    ASSERT_EQ(compile(g, "8 0", 12), 0);
    // A global variable entry whose value lives in the heap.
    int64_t value = -1;
    ASSERT_EQ(allocVariableBlock(ctx, 4, 1, &value), 0);
    const int64_t var = ctx->functionCount;
    functionEntries(ctx)[var] = FunctionEntry{kEntryVariable, id("gv"), value, kOwnerGlobal};
    ctx->functionCount = var + 1;
    const int64_t lib = library("L", {0});
    const Word useList = entry(lib).code;

    const int64_t capacity = ctx->functionCapacity;
    const int64_t freeUnits = freeCodeUnits(ctx);
    // The table grows by one entry per 256 free units, but by at least 2: 5000 free units give 19
    // new entries, 300 would give 1 and so give 2. The free units must be read before the growth,
    // which uses some of them up.
    const int64_t n = freeUnits / 256 >= 2 ? freeUnits / 256 : 2;
    const Word codeF = entry(f).code;
    const Word codeG = entry(g).code;
    const int64_t end = ctx->codeEnd;
    const std::vector<int16_t> bodyF = blockCode(f, 6);

    growFunctionTable(ctx);
    EXPECT_EQ(ctx->functionCapacity, capacity + n);
    // Each new entry takes 16 units, and the code lies behind the table, so all blocks and the
    // code end move up by 16 times n.
    EXPECT_EQ(ctx->codeEnd, end + 16 * n);
    EXPECT_EQ(entry(f).code, codeF + 16 * n);
    EXPECT_EQ(entry(g).code, codeG + 16 * n);
    EXPECT_EQ(entry(lib).code, useList + 16 * n);
    EXPECT_EQ(entry(var).code, value);  // a heap index, not a code offset
    EXPECT_EQ(blockLine(f), 11);
    EXPECT_EQ(blockLine(g), 12);
    EXPECT_EQ(blockCode(f, 6), bodyF);
    int64_t capOut = 0;
    // Read through the library's shifted code word, so this shows that the block itself moved
    // along with the word.
    const int16_t* list = getUseList(ctx, lib, &capOut);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(capOut, 1);
    EXPECT_EQ(list[0], 0);
}

TEST_F(FunctionTableTest, TableDoesNotGrowWhileCodeRuns) {
    // Fill the table up.
    int64_t count = ctx->functionCount;
    while (count < ctx->functionCapacity) {
        // The count makes each name new. A repeated name would reuse its entry, the count would
        // stand still and the loop would not end.
        define(("f" + std::to_string(count)).c_str());
        count = ctx->functionCount;
    }
    const int64_t capacity = ctx->functionCapacity;
    // A nonzero area kind stands for running code. Growth would shift the blocks under the current
    // position, so a full table reports an error instead.
    ctx->codePosition.areaKind = 3;
    int64_t index = -1;
    EXPECT_EQ(defineFunctionEntry(ctx, "extra", -1, nullptr, 0, 0, 0, 0, 0, 0, &index),
              kErrTooManyUserFun);
    EXPECT_EQ(ctx->functionCapacity, capacity);
    ctx->codePosition.areaKind = 0;
    EXPECT_EQ(defineFunctionEntry(ctx, "extra", -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
    EXPECT_GT(ctx->functionCapacity, capacity);
    // The first new slot follows directly after the old last one, so existing indexes stay valid.
    EXPECT_EQ(index, capacity);
}

TEST_F(FunctionTableTest, TableDoesNotGrowWithoutRoom) {
    // Leave fewer than 32 free units: the pool takes the rest.
    const int64_t freeUnits = freeCodeUnits(ctx);
    // The pool size is in bytes and a code unit takes two, hence the factor 2: with 1020 free
    // units it drops by 2000 bytes and 20 units remain. That is less than the 32 units that the
    // smallest growth of two entries needs.
    ctx->namePoolSize -= 2 * (freeUnits - 20);
    ASSERT_LT(freeCodeUnits(ctx), 32);
    const int64_t capacity = ctx->functionCapacity;
    growFunctionTable(ctx);
    EXPECT_EQ(ctx->functionCapacity, capacity);
}

// ---------------------------------------------------------------------------
// Compilation

TEST_F(FunctionTableTest, CompilationPlacesTheBlockAndCopiesFlags) {
    const int64_t f = define("f", 0, nullptr, false, /*sandboxed=*/true, /*hidden=*/true);
    ctx->codeEnd += 1;  // an unaligned end is rounded up to 4 units
    const int64_t start = (ctx->codeEnd + 3) & ~int64_t(3);
    ASSERT_EQ(compile(f, "5 1", 9), 0);
    EXPECT_EQ(entry(f).code, start);
    const uint16_t flags = ctx->codeBase[start];
    EXPECT_EQ(flags, kCodeNoNames | kCodeSandboxed | kCodeHidden);
    const int64_t units = 5 + int64_t(functionCode(5, 1).size());
    // The end is rounded up as well as the start, so a block of 11 units moves it by 12.
    EXPECT_EQ(ctx->codeEnd, start + ((units + 3) & ~int64_t(3)));
    // The entry is noted as the one errors refer to even when its compilation succeeds.
    EXPECT_EQ(ctx->errorFunction, f);
}

TEST_F(FunctionTableTest, TableDoesNotGrowDuringACompilation) {
    const int64_t f = define("f");
    const int64_t capacity = ctx->functionCapacity;
    // Success is itself part of the check, because fakeCompile() returns an error if its attempt
    // to grow the table had any effect.
    ASSERT_EQ(compile(f, "grow 6 0"), 0);
    EXPECT_EQ(ctx->functionCapacity, capacity);
    growFunctionTable(ctx);  // afterwards it grows again
    EXPECT_GT(ctx->functionCapacity, capacity);
}

TEST_F(FunctionTableTest, CompiledEntryIsNotCompiledAgain) {
    const int64_t f = define("f");
    ASSERT_EQ(compile(f, "1 0"), 0);
    const int64_t end = ctx->codeEnd;
    EXPECT_EQ(compile(f, "2 0"), kErrFunAlreadyDefined);
    EXPECT_EQ(ctx->codeEnd, end);
    // The second attempt was refused before the compiler was called. To compile an entry anew, its
    // code has to be removed first.
    EXPECT_EQ(gCompileCalls, 1);
    char message[128];
    int64_t length = 0;
    getErrorMessageText(ctx, kErrFunAlreadyDefined, 1, message, sizeof message, &length);
    EXPECT_EQ(std::string(message, size_t(length)), "Attempt to redefine function 'f'");
}

TEST_F(FunctionTableTest, FailedCompilationLeavesCodeZero) {
    const int64_t f = define("f");
    const int64_t end = ctx->codeEnd;
    EXPECT_EQ(compile(f, "fail"), kErrSyntaxErr);
    // A failure turns the pending entry into one compiled at its first call, so it can be tried
    // again, and the code end shows that no partial block is left behind.
    EXPECT_EQ(entry(f).code, kCodeAtFirstCall);
    EXPECT_EQ(ctx->codeEnd, end);
    // The next attempt compiles.
    EXPECT_EQ(compile(f, "3 0"), 0);
    EXPECT_GT(entry(f).code, 0);
}

TEST_F(FunctionTableTest, WithoutACompilerNothingCompiles) {
    // Takes out both hooks for the rest of this test. With text given, the missing compiler is
    // reported; with no text either, the function counts as undefined.
    setFunctionCompiler(nullptr, nullptr);
    const int64_t f = define("f");
    EXPECT_EQ(compile(f, "3 0"), kErrNotSupported);
    EXPECT_EQ(entry(f).code, kCodeAtFirstCall);
    // Without text nor source reader the function is undefined.
    EXPECT_EQ(compileFunctionEntry(ctx, f, nullptr, 0, 1, 1), kErrUndefFunOrVar);
}

TEST_F(FunctionTableTest, SourceIsReadThroughTheHookAndTheStackIsLeftAlone) {
    const int64_t f = define("f");
    gSources["f"] = {"42 2", 17};
    const int64_t descriptorTop = ctx->descriptorTop;
    const int64_t dataTop = ctx->dataTop;
    ASSERT_EQ(compileFunctionEntry(ctx, f, nullptr, 0, 0, 1), 0);
    // The line reported by the source hook, 17, wins over the 1 passed in the call.
    EXPECT_EQ(blockLine(f), 17);
    EXPECT_EQ(ctx->descriptorTop, descriptorTop);
    EXPECT_EQ(ctx->dataTop, dataTop);
    const int64_t g = define("g");
    // The hook's own error, kErrSrcNotFound, does not reach the caller; a missing source is
    // reported as an undefined function. An index of -1 ends the same way.
    EXPECT_EQ(compileFunctionEntry(ctx, g, nullptr, 0, 0, 1), kErrUndefFunOrVar);
    EXPECT_EQ(entry(g).code, kCodeAtFirstCall);
    EXPECT_EQ(compileFunctionEntry(ctx, -1, nullptr, 0, 0, 1), kErrUndefFunOrVar);
}

TEST_F(FunctionTableTest, TemporaryFunctionLivesInTheBaseLibrary) {
    ASSERT_EQ(compileTemporaryFunction(ctx, "4 0", 3), 0);
    const int64_t d = find("_d_", 0, false);
    ASSERT_GT(d, 0);
    EXPECT_EQ(entry(d).library, 0);
    EXPECT_GT(entry(d).code, 0);
    EXPECT_EQ(blockLine(d), 1);
    // The temporary function follows the same rule as others: while it has code it cannot be
    // compiled again, so callers must remove the code before reusing the name.
    EXPECT_EQ(compileTemporaryFunction(ctx, "5 0", 3), kErrFunAlreadyDefined);
    removeFunctionCode(ctx, d);
    // Set by hand to show that the next temporary compilation reuses the entry but clears its
    // flags, leaving it public and visible in the base library.
    entry(d).library |= kEntryPrivateBit | kEntryHiddenBit;
    ASSERT_EQ(compileTemporaryFunction(ctx, "5 0", 3), 0);
    EXPECT_EQ(find("_d_", 0, false), d);
    EXPECT_EQ(entry(d).library, 0);
}

// ---------------------------------------------------------------------------
// Removal

TEST_F(FunctionTableTest, RemovingTheMiddleFunctionMovesLaterBlocksDown) {
    const int64_t f1 = define("f1");
    const int64_t f2 = define("f2");
    const int64_t f3 = define("f3");
    ASSERT_EQ(compile(f1, "1 2", 101), 0);
    ASSERT_EQ(compile(f2, "2 9", 102), 0);
    // Placed between f2 and f3 on purpose: the gap left by f2 must be closed for use lists as well
    // as for function blocks.
    const int64_t lib = library("L", {int16_t(0)});  // a use-list block after f2
    ASSERT_EQ(compile(f3, "3 1", 103), 0);
    int64_t value = -1;
    ASSERT_EQ(allocVariableBlock(ctx, 4, 1, &value), 0);
    const int64_t var = ctx->functionCount;
    functionEntries(ctx)[var] = FunctionEntry{kEntryVariable, id("gv"), value, kOwnerGlobal};
    ctx->functionCount = var + 1;

    const Word c1 = entry(f1).code;
    const Word c2 = entry(f2).code;
    const Word cl = entry(lib).code;
    const Word c3 = entry(f3).code;
    const int64_t removed = cl - c2;  // f2's block ends where the use list begins
    const std::vector<int16_t> body3 = blockCode(f3, functionCode(3, 1).size());
    const int64_t end = ctx->codeEnd;

    removeFunctionCode(ctx, f2);
    // The entry itself stays, with its index and name, so f2 can be compiled again later. Blocks
    // above the gap move down by the size of f2's block, while f1 below it keeps its place.
    EXPECT_EQ(entry(f2).code, kCodeAtFirstCall);
    EXPECT_EQ(entry(f1).code, c1);
    EXPECT_EQ(entry(lib).code, cl - removed);
    EXPECT_EQ(entry(f3).code, c3 - removed);
    // A variable's code word is a heap index. Shifting it along with the code offsets would make
    // the variable point at another value.
    EXPECT_EQ(entry(var).code, value);
    EXPECT_EQ(ctx->codeEnd, end - removed);
    EXPECT_EQ(blockLine(f1), 101);
    EXPECT_EQ(blockLine(f3), 103);
    EXPECT_EQ(blockCode(f3, body3.size()), body3);
    int64_t capacity = 0;
    const int16_t* list = getUseList(ctx, lib, &capacity);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(capacity, 1);
    EXPECT_EQ(list[0], 0);

    // Compiled anew, f2 goes to the end.
    const int64_t newEnd = ctx->codeEnd;
    ASSERT_EQ(compile(f2, "20 0", 202), 0);
    EXPECT_EQ(entry(f2).code, (newEnd + 3) & ~int64_t(3));
    EXPECT_EQ(blockLine(f2), 202);
    EXPECT_EQ(blockLine(f3), 103);
}

TEST_F(FunctionTableTest, RedefinedMiddleFunctionAndItsNeighboursStillRun) {
    ASSERT_EQ(resetEngine(ctx), 0);
    const int64_t f1 = define("f1");
    const int64_t f2 = define("f2");
    const int64_t f3 = define("f3");
    ASSERT_EQ(compile(f1, "1 2"), 0);
    ASSERT_EQ(compile(f2, "2 9"), 0);
    ASSERT_EQ(compile(f3, "3 1"), 0);
    removeFunctionCode(ctx, f2);
    // f2 is compiled again from its source at its first call.
    gSources["f2"] = {"20 5", 1};
    // The order matters: the first call compiles f2 from its source, f1 and f3 then show that
    // their blocks survived the move, and the last call runs the f2 block already made.
    const std::pair<const char*, double> calls[] = {{"f2", 20}, {"f1", 1}, {"f3", 3}, {"f2", 20}};
    for (const auto& [name, expected] : calls) {
        ASSERT_EQ(callFunctionByName(ctx, name, 0, 0, 1, 0, 0, 0), 0) << name;
        ASSERT_EQ(runInterpreter(ctx, 0), 0) << name;
        double x = 0;
        ASSERT_EQ(popRealScalar(ctx, &x), 0);
        EXPECT_EQ(x, expected) << name;
        // With the result popped, the stack must be back at its base level, or the next call would
        // start from a wrong state.
        EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
    }
    EXPECT_GT(entry(f2).code, entry(f3).code);
    // Three compilations by the test and one at f2's first call; the second call of f2 adds none.
    EXPECT_EQ(gCompileCalls, 4);
}

TEST_F(FunctionTableTest, RemovalIsRefusedWhileCompiledCodeRuns) {
    const int64_t f1 = define("f1");
    const int64_t f2 = define("f2");
    ASSERT_EQ(compile(f1, "1 0"), 0);
    ASSERT_EQ(compile(f2, "2 0"), 0);
    const Word c2 = entry(f2).code;
    ctx->codePosition.areaKind = 1;
    // The position is in bytes and the code word in units, hence the factor 2. It lies in f2,
    // which removing f1 would move down while it runs, so the removal does nothing.
    ctx->codePosition.offset = c2 * 2;
    removeFunctionCode(ctx, f1);
    EXPECT_GT(entry(f1).code, 0);
    EXPECT_EQ(entry(f2).code, c2);
    ctx->codePosition.areaKind = 0;
    removeFunctionCode(ctx, f1);
    EXPECT_EQ(entry(f1).code, 0);
}

TEST_F(FunctionTableTest, RemovalIgnoresEntriesWithoutCode) {
    const int64_t f = define("f");
    const int64_t end = ctx->codeEnd;
    removeFunctionCode(ctx, f);  // code word -1
    removeFunctionCode(ctx, 0);  // the base library
    // An index past the end of the table is ignored, like entries that have no block. The pending
    // entry must keep -1 and not drop to 0.
    removeFunctionCode(ctx, 999);
    EXPECT_EQ(entry(f).code, kCodePending);
    EXPECT_EQ(ctx->codeEnd, end);
}

// ---------------------------------------------------------------------------
// Pending compilation and reset

TEST_F(FunctionTableTest, PendingFunctionsAreCompiledAndMissingSourcesReported) {
    const int64_t a = define("a");
    const int64_t b = define("b");
    const int64_t c = define("c");
    const int64_t lazy = define("lazy");
    // Turns a pending entry into one left for its first call, to show that the two states are
    // treated differently below.
    entry(lazy).code = kCodeAtFirstCall;
    gSources["a"] = {"1 0", 3};
    gSources["c"] = {"3 0", 5};
    gSources["lazy"] = {"4 0", 7};
    // The missing source of b does not stop the run: c behind it is still compiled, and the error
    // is returned at the end. With argument 0, entries whose code word is 0, such as lazy, are
    // left alone.
    EXPECT_EQ(compilePendingFunctions(ctx, 0), kErrFunNotFound);
    EXPECT_GT(entry(a).code, 0);
    EXPECT_EQ(entry(b).code, kCodeAtFirstCall);
    EXPECT_GT(entry(c).code, 0);
    EXPECT_EQ(blockLine(c), 5);
    EXPECT_EQ(entry(lazy).code, kCodeAtFirstCall);
    gSources["b"] = {"2 0", 4};
    // With argument 1, entries with code word 0 are compiled too. This reaches lazy and also b,
    // which the failed first run had left at 0.
    EXPECT_EQ(compilePendingFunctions(ctx, 1), 0);
    EXPECT_GT(entry(b).code, 0);
    EXPECT_GT(entry(lazy).code, 0);
    EXPECT_EQ(blockLine(lazy), 7);
}

TEST_F(FunctionTableTest, PendingCompilationStopsAtACompileError) {
    const int64_t a = define("a");
    const int64_t b = define("b");
    gSources["a"] = {"fail", 1};
    gSources["b"] = {"2 0", 1};
    // Unlike a missing source, a compile error ends the run at once, so b stays pending although
    // its source is there.
    EXPECT_EQ(compilePendingFunctions(ctx, 0), kErrSyntaxErr);
    EXPECT_EQ(entry(a).code, kCodeAtFirstCall);
    EXPECT_EQ(entry(b).code, kCodePending);
}

TEST_F(FunctionTableTest, ResetLeavesOnlyTheBaseLibrary) {
    const int64_t f = define("f");
    ASSERT_EQ(compile(f, "1 0"), 0);
    library("L");
    resetFunctionTable(ctx);
    EXPECT_EQ(ctx->functionCount, 1);
    EXPECT_EQ(ctx->codeEnd, kEntryUnits * ctx->functionCapacity);
    EXPECT_EQ(find("f", 0), -1);
}

// ---------------------------------------------------------------------------
// Names

TEST_F(FunctionTableTest, EntryNames) {
    const int64_t lib = library("stdlib");
    const int64_t f = define("aux", lib, nullptr, true);
    const int64_t m = define("disp", 0, "polynom");
    const int64_t var = ctx->functionCount;
    functionEntries(ctx)[var] = FunctionEntry{kEntryVariable, id("counter"), -1, kOwnerGlobal};
    ctx->functionCount = var + 1;
    struct Case {
        int64_t index;
        const char* name;
        const char* display;
    };
    // The display name puts a library and a slash in front, adds a dot for a private function, and
    // joins a class with a double colon. Entries of the base library get no library part. Index -1
    // has a display text but no name, so the null skips the name check.
    const Case cases[] = {
        {0, "(base)", "(base)"},
        {lib, "stdlib", "stdlib"},
        {f, "aux", "stdlib/.aux"},
        {m, "disp", "polynom::disp"},
        {var, "counter", "counter"},
        {-1, nullptr, "(none)"},
    };
    for (const Case& c : cases) {
        if (c.name != nullptr) {
            const char* text = nullptr;
            int64_t length = 0;
            ASSERT_EQ(getFunctionName(ctx, c.index, &text, &length), 0);
            EXPECT_EQ(std::string(text, size_t(length)), c.name);
        }
        EXPECT_EQ(libraryName(c.index), c.display);
    }
    const char* text = nullptr;
    int64_t length = 0;
    // The count is the first index past the table, so it must be refused.
    EXPECT_EQ(getFunctionName(ctx, ctx->functionCount, &text, &length), kErrUndefFun);
    // Written from a position, the buffer keeps what lies before it.
    char buffer[kLibraryNameBufferSize] = "-> ";
    int64_t pos = 3;
    getFunctionLibraryName(ctx, f, buffer, &pos);
    EXPECT_STREQ(buffer, "-> stdlib/.aux");
    // The text "stdlib/.aux" has 11 characters and starts at 3, so the terminator lies at 14.
    EXPECT_EQ(pos, 14);
}

TEST_F(FunctionTableTest, DisplayNameStaysInsideItsBuffer) {
    const std::string n32(32, 'n');
    const int64_t lib = library(n32.c_str());
    const int64_t f = define(n32.c_str(), lib, n32.c_str());
    // The full text would be 32 + 1 + 32 + 2 + 32 = 99 characters. Starting at 40 with the
    // terminator at 99 at the latest, 59 remain: the library, the slash and 26 characters of the
    // class.
    const std::string display = libraryName(f, 40);
    EXPECT_EQ(display.substr(0, 33), n32 + "/");
    EXPECT_LE(40 + int64_t(display.size()), 99);
    EXPECT_EQ(display.size(), 59u);
}

// ---------------------------------------------------------------------------
// Arity of callable values

TEST_F(FunctionTableTest, ArityOfNamesReferencesAndTooLongNames) {
    const int64_t f = define("f");
    // The function is still without a block, and the counts stand in the block header, so its
    // source has to be available when the arity is asked for.
    gSources["f"] = {"9 0", 1};
    (void)f;
    ASSERT_EQ(pushCString(ctx, 1, "f"), 0);
    // No expected count is -5, so an output that the call leaves unset shows up in the checks.
    int64_t nargin = -5;
    int64_t nargout = -5;
    ASSERT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), 0);
    EXPECT_EQ(nargin, 0);
    EXPECT_EQ(nargout, 1);
    ASSERT_EQ(pushFunctionReference(ctx, "f", 1, 0), 0);
    nargin = nargout = -5;
    ASSERT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), 0);
    EXPECT_EQ(nargout, 1);
    const std::string longName(33, 'q');
    ASSERT_EQ(pushCString(ctx, 33, longName.c_str()), 0);
    // A name above the length limit is reported as an undefined function here, not as a name that
    // is too long as in defineFunctionEntry(). A number is not callable at all and gives a type
    // error.
    EXPECT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), kErrUndefFun);
    ASSERT_EQ(pushRealScalar(ctx, 1.0), 0);
    EXPECT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), kErrWrongType);
}

TEST_F(FunctionTableTest, ArityOfAnInlineFunctionCountsCapturedValues) {
    // {int16 R, header (5 units, nargin 2, nargout 1, no names), 2 input
    // slots, int16 text length 0}, then optionally a captured record.
    auto push = [&](bool captured) {
        const int16_t parts[] = {7, kCodeNoNames, 2, 2, 1, 1, 0, 1, 0};
        const int64_t bytes = sizeof parts;
        // The nine parts take 18 bytes, rounded up to 3 words. A captured record adds 5 more, four
        // words in front and one for the number, so the payload has 8 words.
        const int64_t words = (bytes + 7) / 8 + (captured ? 5 : 0);
        void* payload = nullptr;
        ASSERT_EQ(pushOpaqueValue(ctx, kKindInline, words * 8, &payload), 0);
        // Clears the 6 bytes between the parts and the next word boundary too, so that no leftover
        // bytes remain in the payload.
        std::memset(payload, 0, size_t(words) * 8);
        std::memcpy(payload, parts, sizeof parts);
        if (captured) {
            // The record starts at word 3, the first word boundary behind the parts.
            Word* record = static_cast<Word*>(payload) + (bytes + 7) / 8;
            const double one = 1.0;
            record[0] = 0;
            record[1] = 1;
            record[2] = 1;
            record[3] = 0;
            std::memcpy(record + 4, &one, 8);
        }
    };
    int64_t nargin = 0;
    int64_t nargout = 0;
    push(false);
    ASSERT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), 0);
    EXPECT_EQ(nargin, 2);
    EXPECT_EQ(nargout, 1);
    push(true);
    ASSERT_EQ(getCallableArity(ctx, 0, 0, 0, &nargin, &nargout), 0);
    // The header still says 2 inputs, but the captured value already fills one of them, so the
    // caller has 1 left to supply.
    EXPECT_EQ(nargin, 1);
    EXPECT_EQ(nargout, 1);
}

}  // namespace
