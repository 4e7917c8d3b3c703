// Dumps as source text, timing, the library search path, and the fd
// operations of the output path (reading, closing, fd numbers, line ends,
// redirection, the writability probe).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "builtins/io/dump.h"
#include "builtins/io/fd.h"
#include "builtins/io/io_module.h"
#include "builtins/io/search_path.h"
#include "builtins/io/timing.h"
#include "compiler/opcodes.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Checks dumps, timing, path search and fd handling by swapping the engine's write hook for one
// that appends to two strings, so text sent to fd 1 or fd 2 can be compared exactly. Each test
// starts from a reset engine, pushes its operands, calls the function under test and looks at the
// stack, a buffer or the captured strings. The strings keep growing within a test until it clears
// them. Reading, closing, the clock and the path search get fakes of their own. The search path
// and its separator are set without an engine context, so the tests that change them set them back
// at the end.
struct Captured {
    std::string fd1, fd2;
};

// Takes the place of real output. The data argument is the address of a Captured, and any fd other
// than 1 or 2 is answered with 302, the same answer the read and close hooks below give for fds
// they do not serve.
int captureHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    auto* c = reinterpret_cast<Captured*>(data);
    std::string* s = fd == 1 ? &c->fd1 : fd == 2 ? &c->fd2 : nullptr;
    if (s == nullptr) return 302;
    s->append(bytes, size_t(count));
    return 0;
}

class DumpTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        table_[0] = zem::makeErrorTableRecord(zem::engineErrorTable());
        // The generic hook type hides the real signature, so the compiler cannot check it. The
        // parameters of captureHook must match what the engine passes to a "+write" hook.
        table_[1] = zem::makeHook(
            "+write", reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&captureHook)), 0,
            reinterpret_cast<intptr_t>(&out));
        table_[1].minNargin = 1;
        table_[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, table_, 0), 0);
        // Taken last, so that values() counts just what the test itself leaves on the stack.
        base_ = ctx->descriptorTop;
    }
    // A value takes three descriptor words, so a top six words above the base means two values.
    int64_t values() const { return (ctx->descriptorTop - base_) / 3; }
    // A failed ASSERT in a void helper returns from the helper only. The calling test goes on, so
    // the first failure reported is the one to look at.
    void pushString(const char* s) { ASSERT_EQ(zem::pushCString(ctx, -1, s), 0); }
    // Fills the matrix in storage order, which is row by row: 1 to 6 in a 2x3 matrix gives the
    // rows 1 2 3 and 4 5 6. The vector must not hold more than rows times columns numbers; an
    // empty one writes nothing.
    void pushMatrix(int64_t rows, int64_t columns, const std::vector<double>& v) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &re, nullptr), 0);
        for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
    }
    void pushScalar(double x) { ASSERT_EQ(zem::pushRealScalar(ctx, x), 0); }
    // Pushes the marker only. The caller pushes the argument's value next, and both count towards
    // nargin.
    void pushNamed(const char* name) {
        int64_t id = 0;
        ASSERT_EQ(zem::internName(ctx, name, -1, 32, &id), 0);
        ASSERT_EQ(zem::pushNamedArgMarker(ctx, id), 0);
    }
    // Reads the top value without popping it. Each 16-bit unit is cut to one char, so this suits
    // ASCII text only.
    std::string topString() {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_EQ(zem::getWideString(ctx, 0, &chars, &n), 0);
        std::string s;
        for (int64_t i = 0; i < n; ++i) s.push_back(char(chars[i]));
        return s;
    }
    // The dump of the top value into a buffer (consumed).
    std::string dump(uint8_t oneLine = 0, int64_t digits = zem::kDumpExact, const char* name = nullptr) {
        uint16_t buffer[4096];
        int64_t position = 0;
        // With a buffer as the target the fd is -1; to write to an fd instead, the buffer is null
        // and the fd is given, as in the class object test. The position ends up as the number of
        // units written.
        EXPECT_EQ(zem::dumpValue(ctx, buffer, 4096, &position, -1, name, -1, oneLine, digits), 0);
        std::string s;
        for (int64_t i = 0; i < position; ++i) s.push_back(char(buffer[i]));
        return s;
    }
    Captured out;
    zem::BuiltinRecord table_[3];
    int64_t base_ = 0;
};

// ---------------------------------------------------------------------------
// Dumps

TEST_F(DumpTest, DumpsOfDoubleArrays) {
    struct Case {
        int64_t rows, columns;
        std::vector<double> values;
        uint8_t oneLine;
        const char* expected;
    };
    // The rows fix when numbers are shortened. Three consecutive numbers become a range, four 7s
    // become 7*ones(1,4), but four 1s are written out and only the case with five gives ones(1,5).
    // A row break is a newline, or "; " in the one-line form. Minus zero keeps its sign.
    const Case cases[] = {
        {1, 3, {1, 2, 3}, 0, "[1:3]"},
        {1, 1, {5}, 0, "5"},
        {2, 3, {1, 2, 3, 4, 5, 6}, 0, "[1:3\n4:6]"},
        {2, 3, {1, 2, 3, 4, 5, 6}, 1, "[1:3; 4:6]"},
        {1, 10, std::vector<double>(10, 0.0), 0, "[zeros(1,10)]"},
        {1, 4, {7, 7, 7, 7}, 0, "[7*ones(1,4)]"},
        {1, 4, {1, 1, 1, 1}, 0, "[1,1,1,1]"},
        {1, 6, {1, 1, 1, 1, 1, 2}, 0, "[ones(1,5),2]"},
        {1, 3, {NAN, INFINITY, -INFINITY}, 0, "[nan,inf,-inf]"},
        {0, 0, {}, 0, "[]"},
        {1, 2, {0.5, 1.5}, 0, "[0.5,1.5]"},
        {1, 1, {-0.0}, 0, "-0"},
        {1, 1, {1.0000001}, 0, "1.0000001"},
        {1, 1, {0.1}, 0, "0.1"},
        {1, 1, {1e-300}, 0, "1e-300"},
    };
    for (const Case& c : cases) {
        pushMatrix(c.rows, c.columns, c.values);
        EXPECT_EQ(dump(c.oneLine), c.expected);
        // A successful dump consumes its operand, so nothing may be left over.
        EXPECT_EQ(values(), 0);
    }
}

// The digits count decimals, not significant figures: pi with 4 gives 3.1416. Trailing zeros are
// dropped, so 1.0000001 rounds to plain 1.
TEST_F(DumpTest, DumpsWithFixedDigits) {
    pushScalar(1.0000001);
    EXPECT_EQ(dump(0, 4), "1");
    pushScalar(M_PI);
    EXPECT_EQ(dump(0, 4), "3.1416");
}

TEST_F(DumpTest, ComplexAndNamedDumps) {
    ASSERT_EQ(zem::pushComplexScalar(ctx, 1, 2), 0);
    EXPECT_EQ(dump(), "1+2j");
    // The sign of the imaginary part doubles as the separator, so a negative part must not give
    // "1+-0.5j".
    ASSERT_EQ(zem::pushComplexScalar(ctx, 1, -0.5), 0);
    EXPECT_EQ(dump(), "1-0.5j");
    pushMatrix(1, 3, {1, 2, 3});
    // A name turns the dump into a whole statement that ends in a semicolon and a newline, even
    // without the one-line flag.
    EXPECT_EQ(dump(0, zem::kDumpExact, "x"), "x = [1:3];\n");
    pushScalar(5);
    EXPECT_EQ(dump(0, zem::kDumpExact, "x"), "x = 5;\n");
}

TEST_F(DumpTest, DumpsOfIntegerLogicalAndCharArrays) {
    const int64_t one[2] = {1, 1};
    const int64_t row3[2] = {1, 3};
    const int64_t empty[2] = {0, 0};
    void* data = nullptr;
    // The argument after the dimensions is the element size in bytes and the next one marks
    // unsigned, so 1, 0 is int8 and 2, 1 further down is uint16. The cast of data has to agree
    // with that pair.
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, one, 1, 0, &data), 0);
    static_cast<int8_t*>(data)[0] = 5;
    EXPECT_EQ(dump(), "5int8");
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, row3, 1, 0, &data), 0);
    for (int i = 0; i < 3; ++i) static_cast<int8_t*>(data)[i] = int8_t(i + 1);
    // Unlike a double row, 1 2 3 in an integer array is not written as a range.
    EXPECT_EQ(dump(), "int8([1,2,3])");
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, row3, 8, 0, &data), 0);
    static_cast<int64_t*>(data)[0] = INT64_MIN;
    static_cast<int64_t*>(data)[1] = 0;
    // This is 2^53 + 1, which a double cannot hold. Each int64 element therefore carries its own
    // suffix; inside int64([...]) the literal would be read as a double first and lose its last
    // digit.
    static_cast<int64_t*>(data)[2] = 9007199254740993;
    EXPECT_EQ(dump(), "[-9223372036854775808int64,0int64,9007199254740993int64]");
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, empty, 8, 0, &data), 0);
    EXPECT_EQ(dump(), "int64([])");
    const int64_t row6[2] = {1, 6};
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, row6, 2, 1, &data), 0);
    for (int i = 0; i < 6; ++i) static_cast<uint16_t*>(data)[i] = 7;
    // Runs are still shortened inside the type wrapper: six 7s become one ones() term.
    EXPECT_EQ(dump(), "uint16([7*ones(1,6)])");

    uint8_t* bytes = nullptr;
    const int64_t row4[2] = {1, 4};
    ASSERT_EQ(zem::pushLogicalArray(ctx, 2, row4, &bytes), 0);
    bytes[0] = bytes[1] = bytes[2] = 1;
    bytes[3] = 0;
    // Three true values in a row are already joined, while a single false is written as a word.
    EXPECT_EQ(dump(), "[true(1,3),false]");
    ASSERT_EQ(zem::pushLogicalArray(ctx, 2, empty, &bytes), 0);
    EXPECT_EQ(dump(), "logical([])");

    // A quote, a tab, code 1, a letter and a backslash. The letter a is also a hex digit, so
    // having it right after code 1 shows that the hex escape is written with exactly two digits.
    const uint16_t text[] = {'\'', 9, 1, 'a', '\\'};
    ASSERT_EQ(zem::pushWideString(ctx, 5, text), 0);
    EXPECT_EQ(dump(), "'\\'\\t\\x01a\\\\'");
    uint16_t* chars = nullptr;
    const int64_t twoRows[2] = {2, 2};
    ASSERT_EQ(zem::pushCharArray(ctx, 2, twoRows, &chars), 0);
    // Char arrays are stored row by row too, so a and b form the first row.
    chars[0] = 'a', chars[1] = 'b', chars[2] = 'c', chars[3] = 'd';
    EXPECT_EQ(dump(), "['ab'\n'cd']");

    float* f = nullptr;
    ASSERT_EQ(zem::pushNewSingleArray(ctx, 2, one, &f, nullptr), 0);
    // The digits must come from the single itself. Widened to a double first, 0.1f would show as
    // 0.10000000149 and so on.
    f[0] = 0.1f;
    EXPECT_EQ(dump(), "0.1single");
}

TEST_F(DumpTest, DumpsOfContainers) {
    int64_t a = 0, b = 0;
    ASSERT_EQ(zem::internName(ctx, "a", 1, 32, &a), 0);
    ASSERT_EQ(zem::internName(ctx, "b", 1, 32, &b), 0);
    // Leaves one struct on the stack. Each append takes the value just pushed and files it under
    // the name id, and the order of the appends is the order of the fields in the dump.
    auto pushStruct = [&]() {
        ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
        pushScalar(1);
        ASSERT_EQ(zem::appendNamedElement(ctx, a), 0);
        pushString("x");
        ASSERT_EQ(zem::appendNamedElement(ctx, b), 0);
    };
    pushStruct();
    EXPECT_EQ(dump(), "struct('a',1,\n'b','x')");
    pushStruct();
    EXPECT_EQ(dump(1), "struct('a',1, 'b','x')");
    // A struct without fields still has a dump form of its own.
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    EXPECT_EQ(dump(), "struct()");

    pushScalar(1);
    pushString("a");
    // Replaces the two top values by one list that keeps the order in which they were pushed.
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(dump(1), "{1, 'a'}");

    const int64_t dims[2] = {2, 2};
    // Cells that were never filled dump as []. A 2x2 cell array is written as a flat list with its
    // dimensions after it.
    ASSERT_EQ(zem::pushCellArray(ctx, 2, dims), 0);
    EXPECT_EQ(dump(1), "reshape({[], [], [], []},[2,2])");

    const int64_t cube[3] = {2, 2, 2};
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewArray(ctx, 3, cube, &re, nullptr), 0);
    // Even numbers have a step of 2 and are not shortened to a range. With three dimensions there
    // is no bracket form, so the elements follow in storage order inside reshape().
    for (int i = 0; i < 8; ++i) re[i] = 2 * i;
    EXPECT_EQ(dump(), "reshape([0,2,4,6,8,10,12,14],[2,2,2])");

    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(dump(), "null");

    // A struct array of two elements with the fields a and b.
    pushStruct();
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushScalar(2);
    ASSERT_EQ(zem::appendNamedElement(ctx, a), 0);
    pushString("y");
    ASSERT_EQ(zem::appendNamedElement(ctx, b), 0);
    // Both structs have the same fields in the same order, and they are packed into a list because
    // the conversion works on a list.
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    // The struct array is 2x1; its field-by-element cell is 2x2x1, stored row
    // by row: the field a of both elements, then the field b.
    EXPECT_EQ(dump(1), "cell2struct(reshape({1, 2, 'x', 'y'},[2,2,1]),{'a','b'})");
}

// A library class whose "+wdump" hook writes "quat(" and the object's first
// payload byte.
int wdumpHook(zem::EngineContext* ctx, void* area, int64_t capacity, int64_t* count, intptr_t) {
    void* payload = nullptr;
    int64_t size = 0;
    // The capacity is tested before anything is written. The text takes seven units: five for
    // "quat(", one digit and the bracket.
    if (zem::getClassObject(ctx, 0, &size, &payload) != 0 || capacity < 8) return 46;
    const char text[] = "quat(";
    uint16_t* out = static_cast<uint16_t*>(area);
    int64_t n = 0;
    for (const char* p = text; *p; ++p) out[n++] = uint16_t(*p);
    // Gives a single digit, so the payload byte has to be between 0 and 9, such as the 7 and 3
    // used below.
    out[n++] = uint16_t('0' + static_cast<uint8_t*>(payload)[0]);
    out[n++] = ')';
    *count = n;
    return 0;
}

TEST_F(DumpTest, LibraryClassObjectsDumpThroughTheirHook) {
    zem::BuiltinRecord t[3];
    t[0] = zem::makeMarker("^quat", 1);
    t[1] = zem::makeHook("+wdump", reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&wdumpHook)), 1);
    t[2] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, t, 0), 0);
    // pushClassObject has no class argument and takes the class from the context, so the id must
    // be set before the call. The table just registered is the last one, hence tableCount - 1, and
    // the 1 matches the number given to the marker.
    ctx->currentClassId = zem::builtinClassId(ctx->tableCount - 1, 1);
    void* payload = nullptr;
    ASSERT_EQ(zem::pushClassObject(ctx, 8, &payload), 0);
    static_cast<uint8_t*>(payload)[0] = 7;
    ctx->currentClassId = 0;
    EXPECT_EQ(dump(), "quat(7)");
    EXPECT_EQ(values(), 0);
    // Inside a list, and to an fd.
    ctx->currentClassId = zem::builtinClassId(ctx->tableCount - 1, 1);
    ASSERT_EQ(zem::pushClassObject(ctx, 8, &payload), 0);
    static_cast<uint8_t*>(payload)[0] = 3;
    ctx->currentClassId = 0;
    ASSERT_EQ(zem::packList(ctx, 1, 0, nullptr, 0), 0);
    // No buffer and fd 1, so the text goes through captureHook. The hook's text is placed inside
    // the list braces and the named statement around it.
    ASSERT_EQ(zem::dumpValue(ctx, nullptr, 0, nullptr, 1, "q", 1, 0, zem::kDumpExact), 0);
    EXPECT_EQ(out.fd1, "q = {quat(3)};\n");
    // A class without a hook has no dump form.
    zem::BuiltinRecord u[2] = {zem::makeMarker("^other", 1), zem::tableEnd()};
    ASSERT_EQ(zem::registerBuiltinTable(ctx, u, 0), 0);
    ctx->currentClassId = zem::builtinClassId(ctx->tableCount - 1, 1);
    ASSERT_EQ(zem::pushClassObject(ctx, 8, &payload), 0);
    ctx->currentClassId = 0;
    uint16_t buffer[100];
    int64_t position = 0;
    EXPECT_EQ(zem::dumpValue(ctx, buffer, 100, &position, -1, nullptr, 0, 0, zem::kDumpExact),
              zem::kErrWrongType);
    // A failed dump leaves its operand on the stack, unlike a successful one.
    EXPECT_EQ(values(), 1);
}

TEST_F(DumpTest, LongRowsBreakAfterAComma) {
    std::vector<double> v;
    // Alternating values keep runs and ranges from forming, so the row stays long: 105 characters
    // of numbers, 29 commas and two brackets make 136, too much for one line.
    for (int i = 0; i < 30; ++i) v.push_back(i % 2 ? 0.5 : 0.25);
    pushMatrix(1, int64_t(v.size()), v);
    const std::string text = dump();
    size_t lineStart = 0;
    // Runs one step past the end so that the last line, which has no newline, is measured as well.
    // The size test comes first and keeps text[i] within bounds.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            EXPECT_LE(i - lineStart, 66u);
            if (i < text.size()) {
                EXPECT_EQ(text[i - 1], ',');
            }
            lineStart = i + 1;
        }
    }
    // Without this the loop would also pass on a short text with no break in it.
    EXPECT_NE(text.find('\n'), std::string::npos);
}

// Every exact dump of a double reads back bit for bit (read here with the C
// library's own conversion).
TEST_F(DumpTest, ExactDumpsReadBackBitIdentical) {
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937_64 rng(12345);
    std::vector<double> samples = {1.0000001, 0.1, 1.0 / 3, 2.0 / 3, 1e-310, 5e-324,
                                   1.7976931348623157e308, 123456789.123456789, -2.5e-8, 4.35};
    for (int i = 0; i < 400; ++i) {
        // Random bit patterns reach all exponents and both signs, which random numbers from a
        // plain range would not. Infinities and NaNs are left out, since a NaN's bits do not
        // survive the text.
        uint64_t bits = rng();
        double x = 0;
        std::memcpy(&x, &bits, 8);
        if (std::isfinite(x)) samples.push_back(x);
    }
    for (double x : samples) {
        pushScalar(x);
        const std::string text = dump();
        const double back = std::strtod(text.c_str(), nullptr);
        // Compares bytes, since == would accept 0 for -0.
        EXPECT_EQ(std::memcmp(&back, &x, 8), 0) << text;
    }
    // Singles through their own shortest digits.
    const int64_t one[2] = {1, 1};
    for (float x : {0.1f, 1.0000001f, 3.4028235e38f, 1e-45f, 16777217.0f, -7.25f}) {
        float* f = nullptr;
        ASSERT_EQ(zem::pushNewSingleArray(ctx, 2, one, &f, nullptr), 0);
        f[0] = x;
        std::string text = dump();
        // Keeps the subtraction below from wrapping around on a short text.
        ASSERT_GT(text.size(), 6u);
        EXPECT_EQ(text.substr(text.size() - 6), "single");
        // strtof stops at the first character that cannot belong to a number, so the "single"
        // suffix does not have to be cut off.
        const float back = std::strtof(text.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&back, &x, 4), 0) << text;
    }
}

TEST_F(DumpTest, RunsKeepNegativeZero) {
    // 0 and -0 compare equal, so a run found with == alone would swallow the second element. The
    // row must split into one 0, one -0 and the six zeros left.
    pushMatrix(1, 8, {0, -0.0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(dump(), "[0,-0,zeros(1,6)]");
    pushMatrix(1, 6, {-0.0, -0.0, -0.0, -0.0, -0.0, -0.0});
    // zeros(1,6) would lose the sign, so the run is written as a product.
    EXPECT_EQ(dump(), "[-0*ones(1,6)]");
}

TEST_F(DumpTest, DumpvarBuiltin) {
    pushString("x");
    pushMatrix(1, 3, {1, 2, 3});
    // The arguments are an optional fd, an optional name and the value. The second number after
    // the context is nargout: 0 leaves nothing on the stack, -1 leaves a void value and 1 returns
    // the text instead of writing it.
    ASSERT_EQ(zem::dumpvarBuiltin(ctx, 2, 0, 0), 0);
    EXPECT_EQ(out.fd1, "x = [1:3];\n");
    EXPECT_EQ(values(), 0);
    // The hook appends, so the earlier text has to go before the next comparison.
    out.fd1.clear();
    pushMatrix(1, 3, {1, 2, 3});
    ASSERT_EQ(zem::dumpvarBuiltin(ctx, 1, -1, 0), 0);
    EXPECT_EQ(out.fd1, "[1:3]");
    EXPECT_EQ(values(), 1);  // the void value
    zem::popValue(ctx);
    pushScalar(2);
    pushString("y");
    pushScalar(0.5);
    ASSERT_EQ(zem::dumpvarBuiltin(ctx, 3, 0, 0), 0);
    EXPECT_EQ(out.fd2, "y = 0.5;\n");
    // One output: the text.
    pushString("z");
    pushScalar(M_PI);
    pushNamed("NPrec");
    pushScalar(3);
    // Four arguments: name, value, the marker and its value. Three decimals turn pi into 3.142.
    ASSERT_EQ(zem::dumpvarBuiltin(ctx, 4, 1, 0), 0);
    EXPECT_EQ(topString(), "z = 3.142;\n");
    EXPECT_EQ(values(), 1);
    zem::popValue(ctx);
}

TEST_F(DumpTest, DumpvarErrors) {
    pushScalar(1);
    pushNamed("Bad");
    pushScalar(1);
    EXPECT_EQ(zem::dumpvarBuiltin(ctx, 3, 0, 0), zem::kErrUnknownNamedArg);
    // Failed calls leave their arguments behind. Dropping values() of them clears the stack
    // whatever their number.
    zem::dropValues(ctx, 0, values());
    for (int i = 0; i < 4; ++i) pushScalar(1);
    EXPECT_EQ(zem::dumpvarBuiltin(ctx, 4, 0, 0), zem::kErrTooManyArgin);
    zem::dropValues(ctx, 0, values());
    for (int i = 0; i < 3; ++i) pushScalar(1);
    // Three plain arguments are too many once an output is asked for, because the text is returned
    // and there is no place for an fd.
    EXPECT_EQ(zem::dumpvarBuiltin(ctx, 3, 1, 0), zem::kErrTooManyArgin);
    zem::dropValues(ctx, 0, values());
    pushScalar(-1);
    pushString("x");
    pushScalar(1);
    EXPECT_EQ(zem::dumpvarBuiltin(ctx, 3, 0, 0), zem::kErrBadFileID);
    zem::dropValues(ctx, 0, values());
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    pushString("x");
    pushScalar(1);
    EXPECT_EQ(zem::dumpvarBuiltin(ctx, 3, 0, 0), zem::kErrWrongType47);
}

TEST_F(DumpTest, DumpIntoATooSmallBufferIsDataOverflow) {
    std::vector<double> v;
    // The steps are uneven decimals, so nothing shortens and 40 numbers cannot fit into 60 units.
    for (int i = 0; i < 40; ++i) v.push_back(0.1234 * i + 0.5);
    pushMatrix(1, 40, v);
    uint16_t buffer[60];
    int64_t position = 0;
    EXPECT_EQ(zem::dumpValue(ctx, buffer, 60, &position, -1, nullptr, 0, 0, zem::kDumpExact),
              zem::kErrDataOverflow);
    // The position must stay within the buffer on failure too, and the operand stays on the stack.
    EXPECT_LE(position, 60);
    EXPECT_EQ(values(), 1);
}

TEST_F(DumpTest, FrameVariablesGoToStandardError) {
    pushMatrix(1, 3, {1, 2, 3});
    ASSERT_EQ(zem::setVariable(ctx, 0), 0);  // the base frame's "ans"
    ASSERT_EQ(zem::dumpFrameVariables(ctx, zem::kDumpExact), 0);
    EXPECT_EQ(out.fd2, "ans = [1:3];\n");
    out.fd2.clear();
    // The 'g' adds a line that declares the variable global ahead of the assignment. The name
    // comes with its length, 3.
    ASSERT_EQ(zem::dumpDeclaredVariable(ctx, 0, "ans", 3, 'g', zem::kDumpExact), 0);
    EXPECT_EQ(out.fd2, "global ans\nans = [1:3];\n");
    EXPECT_EQ(values(), 0);
}

TEST_F(DumpTest, DumpTopValueToChars) {
    pushMatrix(1, 3, {1, 2, 3});
    ASSERT_EQ(zem::dumpTopValueToChars(ctx), 0);
    EXPECT_EQ(topString(), "[1:3]");
    // The text takes the place of the dumped value, so the count stays at one.
    EXPECT_EQ(values(), 1);
}

TEST_F(DumpTest, EncodeOutputTextLineEnds) {
    const uint16_t text[] = {'a', 10, 'b'};
    uint8_t bytes[16];
    int64_t n = 0;
    ctx->encodeCallback = nullptr;
    // The second argument selects the line end: 2 turns the newline into CR LF, four bytes in all,
    // and 0 turns it into a lone CR.
    EXPECT_TRUE(zem::encodeOutputText(ctx, 2, text, 3, bytes, sizeof bytes, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(n)), "a\r\nb");
    EXPECT_TRUE(zem::encodeOutputText(ctx, 0, text, 3, bytes, sizeof bytes, &n));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size_t(n)), "a\rb");
}

// ---------------------------------------------------------------------------
// Timing

double gFakeNow = 0;
// Returns the time since the stored reference and moves the reference only afterwards, so a
// restart still reports the old interval. Processor time is set 1000 apart so a test can tell
// which clock was asked.
double fakeClock(void* state, uint8_t cpuTime, uint8_t restart, intptr_t) {
    double* reference = static_cast<double*>(state);
    const double now = gFakeNow + (cpuTime ? 1000 : 0);
    const double elapsed = now - reference[0];
    if (restart) reference[0] = now;
    return elapsed;
}

TEST_F(DumpTest, TicAndToc) {
    // Must come before the clock callback is set, since it checks the error given without one.
    EXPECT_EQ(zem::ticBuiltin(ctx, 0, 0, 0), zem::kErrIllegal);
    double reference[1] = {0};
    ctx->clockCallback = fakeClock;
    ctx->clockState = reinterpret_cast<uint8_t*>(reference);
    gFakeNow = 10;
    ASSERT_EQ(zem::tocBuiltin(ctx, 0, 1, 0), 0);  // from the initial reference
    EXPECT_EQ(doubles(0), std::vector<double>{10});
    zem::popValue(ctx);
    // Without an output, tic moves the reference to 10, so the reading at 12.5 is 2.5.
    ASSERT_EQ(zem::ticBuiltin(ctx, 0, 0, 0), 0);
    gFakeNow = 12.5;
    ASSERT_EQ(zem::tocBuiltin(ctx, 0, 1, 0), 0);
    EXPECT_EQ(doubles(0), std::vector<double>{2.5});
    zem::popValue(ctx);
    ASSERT_EQ(zem::ticBuiltin(ctx, 0, 1, 0), 0);  // a reading, reference kept
    EXPECT_EQ(doubles(0), std::vector<double>{2.5});
    gFakeNow = 13;
    // Takes the reading that tic left on the stack as its argument. The clock is now 3 past the
    // reference, and 3 - 2.5 gives 0.5.
    ASSERT_EQ(zem::tocBuiltin(ctx, 1, 1, 0), 0);
    EXPECT_EQ(doubles(0), std::vector<double>{0.5});
    zem::popValue(ctx);
    // Processor time through the named argument.
    pushNamed("CPUTime");
    ASSERT_EQ(zem::pushLogicalScalar(ctx, 1), 0);
    ASSERT_EQ(zem::tocBuiltin(ctx, 2, 1, 0), 0);
    // 1013 on the processor clock minus the reference of 10.
    EXPECT_EQ(doubles(0), std::vector<double>{1003});
    zem::popValue(ctx);
    EXPECT_EQ(values(), 0);
    // Errors.
    pushScalar(1);
    EXPECT_EQ(zem::ticBuiltin(ctx, 1, 0, 0), zem::kErrTooManyArgin);
    pushScalar(1);
    // Two arguments are on the stack here, because the failed tic left its own in place.
    EXPECT_EQ(zem::tocBuiltin(ctx, 2, 1, 0), zem::kErrTooManyArgin);
    zem::dropValues(ctx, 0, values());
    // Differs from the accepted name in case only, so names are matched case-sensitively.
    pushNamed("CpuTime");
    pushScalar(1);
    EXPECT_EQ(zem::tocBuiltin(ctx, 2, 1, 0), zem::kErrUnknownNamedArg);
}

// ---------------------------------------------------------------------------
// Search path

std::vector<std::string> gCandidates;
std::vector<int> gUrlFlags;
std::string gFoundAt;
// Records each candidate with its URL flag, then answers 300 unless the path is the one in
// gFoundAt. A refusal sends the search on to the next candidate, so the recorded list shows the
// whole order of the search.
int fakeReader(const char* path, uint8_t isUrl, char* destination, int64_t capacity,
               int64_t* outLength, int64_t) {
    gCandidates.push_back(path);
    gUrlFlags.push_back(isUrl);
    if (gFoundAt != path) return 300;
    const char text[] = "text";
    if (destination && capacity >= 4) std::memcpy(destination, text, 4);
    *outLength = 4;
    return 0;
}

TEST_F(DumpTest, SearchPathCandidates) {
    struct Case {
        const char* path;
        const char* referencing;
        const char* extension;
        std::vector<std::string> candidates;
    };
    // In an entry %f stands for the file name with extension, %b for the bare name, %s for the
    // extension with its dot and %% for a percent sign. An entry without such a mark, or with an
    // unknown one such as %q, gets the separator and file name added. An empty entry gives the
    // bare file name, and the folder of the referencing file is tried before the path.
    const Case cases[] = {
        {"C:\\Lib", nullptr, "zmk", {"C:\\Lib\\stdlib.zmk"}},
        {"%f", nullptr, "zmk", {"stdlib.zmk"}},
        {"lib/%b.txt", nullptr, "zmk", {"lib/stdlib.txt"}},
        {"a%%b%s", nullptr, "zmk", {"a%b.zmk"}},
        {"x%qy", nullptr, "zmk", {"x%qy\\stdlib.zmk"}},
        {";dir\\", nullptr, "hlp", {"stdlib.hlp", "dir\\stdlib.hlp"}},
        {"p", "src\\main.ov", "zmk", {"src\\stdlib.zmk", "p\\stdlib.zmk"}},
        {"p", "main.ov", "zmk", {"stdlib.zmk", "p\\stdlib.zmk"}},
        {"http://host/lib/", nullptr, "zmk", {"http://host/lib/\\stdlib.zmk"}},
        {"http://host/lib/%f", nullptr, "zmk", {"http://host/lib/stdlib.zmk"}},
    };
    zem::setPathSeparator('\\');
    for (const Case& c : cases) {
        ASSERT_EQ(zem::setSearchPath(c.path, -1), 0);
        gCandidates.clear();
        gUrlFlags.clear();
        // With no path to match, the reader refuses everything and the search has to go through
        // all candidates.
        gFoundAt.clear();
        int64_t length = 0;
        EXPECT_EQ(zem::searchLibraryPath("stdlib", c.extension, c.referencing, fakeReader, nullptr,
                                         0, &length, 0, nullptr),
                  300);
        EXPECT_EQ(gCandidates, c.candidates) << c.path;
    }
    // Found: a URL is read sandboxed, a drive letter is a plain folder.
    ASSERT_EQ(zem::setSearchPath("C:\\x;http://h/%f", -1), 0);
    gFoundAt = "http://h/stdlib.zmk";
    gCandidates.clear();
    gUrlFlags.clear();
    char text[8];
    int64_t length = 0;
    // Starts at a value that is neither 0 nor 1, so the check below proves that the call wrote it.
    uint8_t sandboxed = 9;
    EXPECT_EQ(zem::searchLibraryPath("stdlib", "zmk", nullptr, fakeReader, text, sizeof text,
                                     &length, 0, &sandboxed),
              0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(sandboxed, 1);
    // The folder on drive C is tried first and refused, then the URL is found.
    EXPECT_EQ(gUrlFlags, (std::vector<int>{0, 1}));
    EXPECT_EQ(zem::searchLibraryPath("stdlib", "zmk", nullptr, nullptr, text, sizeof text, &length,
                                     0, &sandboxed),
              300);
    // Leaves the tests that follow a '/' separator and a path made of one empty entry.
    zem::setPathSeparator('/');
    ASSERT_EQ(zem::setSearchPath(";", -1), 0);
}

TEST_F(DumpTest, PathBuiltin) {
    struct Case {
        std::vector<const char*> args;
        const char* stored;
    };
    // The stored path ends in a semicolon after each entry. One is added where it is missing and
    // not doubled where it is there, so "a;" and "b;" give "a;b;".
    const Case cases[] = {
        {{"a;b"}, "a;b;"},
        {{"a;b;"}, "a;b;"},
        {{""}, ";"},
        {{"a", "b"}, "a;b;"},
        {{"a;", "b;"}, "a;b;"},
    };
    for (const Case& c : cases) {
        for (const char* a : c.args) pushString(a);
        ASSERT_EQ(zem::pathBuiltin(ctx, int64_t(c.args.size()), 1, 0), 0);
        EXPECT_EQ(topString(), c.stored);
        EXPECT_STREQ(zem::getSearchPath(), c.stored);
        zem::popValue(ctx);
    }
    ASSERT_EQ(zem::setSearchPath(";lib;", -1), 0);
    ASSERT_EQ(zem::pathBuiltin(ctx, 0, -1, 0), 0);
    // Prints one line per entry; the empty first entry gives the empty line.
    EXPECT_EQ(out.fd1, "\nlib\n");
    zem::popValue(ctx);
    std::string big(1023, 'a');
    pushString(big.c_str());
    EXPECT_EQ(zem::pathBuiltin(ctx, 1, 0, 0), zem::kErrObjTooLarge);
    zem::popValue(ctx);
    pushScalar(1);
    EXPECT_EQ(zem::pathBuiltin(ctx, 1, 0, 0), zem::kErrWrongType);
    zem::popValue(ctx);
    ASSERT_EQ(zem::setSearchPath(";", -1), 0);
}

TEST_F(DumpTest, SandboxCheckOfTheIoOpcodes) {
    zem::Word* frame = zem::currentFrame(ctx);
    ASSERT_NE(frame, nullptr);
    struct Case {
        int64_t opcode;
        std::vector<double> args;
        int expected;
    };
    // In a sandboxed frame only fds 1 and 2 pass, and a redirection is checked for both of its
    // fds. The 5 given to sprintf is no fd, so it is not refused.
    const Case cases[] = {
        {zem::kOpFclose, {5}, zem::kErrSecViolation}, {zem::kOpFclose, {1}, 0},
        {zem::kOpFgetl, {1024}, zem::kErrSecViolation}, {zem::kOpFflush, {2}, 0},
        {zem::kOpFeof, {0}, zem::kErrSecViolation},   {zem::kOpRedirect, {1, 2}, 0},
        {zem::kOpRedirect, {1, 9}, zem::kErrSecViolation}, {zem::kOpSprintf, {5}, 0},
    };
    for (const Case& c : cases) {
        for (double v : c.args) pushScalar(v);
        frame[zem::kFrameSandbox] = 1;
        EXPECT_EQ(zem::checkSandboxedIoOpcode(ctx, c.opcode, int64_t(c.args.size())), c.expected)
            << c.opcode;
        frame[zem::kFrameSandbox] = 0;
        // The same call passes once the flag is cleared, so the refusals come from the flag alone.
        // The check does not consume the arguments, which is why they can be used twice and are
        // dropped after it.
        EXPECT_EQ(zem::checkSandboxedIoOpcode(ctx, c.opcode, int64_t(c.args.size())), 0);
        zem::dropValues(ctx, 0, int64_t(c.args.size()));
    }
    // A name such as 'all' instead of an fd reaches other fds.
    pushString("all");
    frame[zem::kFrameSandbox] = 1;
    EXPECT_EQ(zem::checkSandboxedIoOpcode(ctx, zem::kOpFclose, 1), zem::kErrSecViolation);
    frame[zem::kFrameSandbox] = 0;
}

// ---------------------------------------------------------------------------
// fd operations

struct ReadSource {
    std::string bytes;
    // Index of the next byte to hand out. It has to go back to 0 whenever the bytes are replaced.
    size_t at = 0;
};

int byteReadHook(zem::EngineContext*, int64_t fd, char* buffer, int64_t maximum, int64_t* count,
                 intptr_t data) {
    if (fd != 9) return 302;
    auto* src = reinterpret_cast<ReadSource*>(data);
    // The end is reported only when nothing is left, so the last bytes still arrive with a success
    // code.
    if (src->at >= src->bytes.size()) return zem::kErrEof;
    int64_t n = 0;
    while (n < maximum && src->at < src->bytes.size()) buffer[n++] = src->bytes[src->at++];
    *count = n;
    return 0;
}

int gClosed = 0;
// An fd of -1 asks to close everything. The call is counted even when the hook then answers 302,
// so a test can see that each hook was reached.
int closeHook(zem::EngineContext*, int64_t fd, intptr_t data) {
    if (fd == -1) {
        ++gClosed;
        return data == 1 ? 302 : 0;
    }
    if (fd != 9) return 302;
    ++gClosed;
    return 0;
}

TEST_F(DumpTest, ByteWiseLineReads) {
    ReadSource src{std::string("ab\r\ncd")};
    zem::BuiltinRecord t[2];
    t[0] = zem::makeHook("+read", reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&byteReadHook)),
                         0, reinterpret_cast<intptr_t>(&src));
    t[1] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, t, 0), 0);
    char buffer[16];
    int64_t n = 0;
    // In line mode a CR ends the line and is handed over as a newline. The LF after it then counts
    // as an empty line of its own, and "cd" comes without a newline because the data ends there.
    ASSERT_EQ(zem::readFromFd(ctx, 9, buffer, sizeof buffer, 1, &n), 0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "ab\n");
    ASSERT_EQ(zem::readFromFd(ctx, 9, buffer, sizeof buffer, 1, &n), 0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "\n");
    ASSERT_EQ(zem::readFromFd(ctx, 9, buffer, sizeof buffer, 1, &n), 0);
    EXPECT_EQ(std::string(buffer, size_t(n)), "cd");
    EXPECT_EQ(zem::readFromFd(ctx, 9, buffer, sizeof buffer, 1, &n), zem::kErrEof);
    // A line longer than the buffer comes in pieces.
    src.bytes = "abcdef\n";
    src.at = 0;
    ASSERT_EQ(zem::readFromFd(ctx, 9, buffer, 4, 1, &n), 0);
    // The piece fills the buffer to the last byte and has no terminator, so its length comes from
    // n alone.
    EXPECT_EQ(std::string(buffer, size_t(n)), "abcd");
    // Unknown fds and fd 0.
    EXPECT_EQ(zem::readFromFd(ctx, 5, buffer, 4, 1, &n), zem::kErrBadFileID);
    // The hook refuses fd 0 just as it refuses fd 5, yet fd 0 reads as the end of the data and not
    // as a bad fd.
    EXPECT_EQ(zem::readFromFd(ctx, 0, buffer, 4, 1, &n), zem::kErrEof);
}

TEST_F(DumpTest, CloseAllAndFdNumbers) {
    zem::BuiltinRecord t[3];
    auto fn = reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&closeHook));
    // Two records with the same name but different data. Closing everything must reach both, and
    // the 302 from the second must not turn the result into an error.
    t[0] = zem::makeHook("+fclose", fn, 0, 2);
    t[1] = zem::makeHook("+fclose", fn, 0, 1);
    t[2] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, t, 0), 0);
    gClosed = 0;
    EXPECT_EQ(zem::closeFd(ctx, -1), 0);  // the last answered 302
    EXPECT_EQ(gClosed, 2);
    EXPECT_EQ(zem::closeFd(ctx, 9), 0);
    EXPECT_EQ(zem::closeFd(ctx, 8), zem::kErrBadFileID);
    EXPECT_EQ(zem::reserveFdNumbers(ctx, 1024), 1024);
    // Each call hands out the first number of a fresh block: 1024 numbers from 1024 on, so the
    // next block starts at 2048.
    EXPECT_EQ(zem::reserveFdNumbers(ctx, 1024), 2048);
}

TEST_F(DumpTest, RedirectBuiltin) {
    // Listing without output.
    ASSERT_EQ(zem::redirectBuiltin(ctx, 0, 0), 0);
    EXPECT_EQ(out.fd1, "stdout (fd=1) -> fd=1\nstderr (fd=2) -> fd=2\n");
    out.fd1.clear();
    // stderr to stdout; then stdout to stderr is a loop.
    pushScalar(2);
    pushScalar(1);
    ASSERT_EQ(zem::redirectBuiltin(ctx, 2, 0), 0);
    // The array is indexed by fd - 1, so entry 1 belongs to stderr.
    EXPECT_EQ(ctx->redirectTarget[1], 1);
    pushScalar(1);
    pushScalar(2);
    const int code = zem::redirectBuiltin(ctx, 2, 0);
    // The code of this error is looked up by its name. If the lookup gives 0, the comparison holds
    // by itself and the message below identifies the error.
    EXPECT_EQ(code, zem::getErrorCode(ctx, "ZEM:redirectLoop", -1) != 0
                        ? zem::getErrorCode(ctx, "ZEM:redirectLoop", -1)
                        : code);
    EXPECT_NE(code, 0);
    char message[80];
    int64_t n = 0;
    zem::commitLastError(ctx);
    zem::getErrorMessageText(ctx, code, 0, message, sizeof message, &n);
    EXPECT_STREQ(message, "stdout <-> stderr redirection loop");
    zem::dropValues(ctx, 0, values());
    // The state as values: [target copy] of one fd, the 2x2 matrix of both.
    pushScalar(2);
    ASSERT_EQ(zem::redirectBuiltin(ctx, 1, 1), 0);
    // Still fd 1 without a copy: the refused loop left the earlier redirection of stderr as it
    // was.
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 0}));
    zem::popValue(ctx);
    pushScalar(1);
    pushScalar(1);
    ASSERT_EQ(zem::pushLogicalScalar(ctx, 1), 0);
    // The third argument turns copying on. The matrix below has one row of target and copy flag
    // per fd: 1, 1 for stdout and 1, 0 for stderr.
    ASSERT_EQ(zem::redirectBuiltin(ctx, 3, 0), 0);
    ASSERT_EQ(zem::redirectBuiltin(ctx, 0, 1), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 1, 1, 0}));
    zem::popValue(ctx);
    // A listing of one fd with its copy flag.
    pushScalar(1);
    ASSERT_EQ(zem::redirectBuiltin(ctx, 1, 0), 0);
    // stdout targets itself with copying on, and the text still arrives once.
    EXPECT_EQ(out.fd1, "stdout (fd=1) -> fd=1 copy\n");
    pushScalar(3);
    EXPECT_EQ(zem::redirectBuiltin(ctx, 1, 0), zem::kErrBadFileID);
}

TEST_F(DumpTest, ProbeNewlineAndWideText) {
    EXPECT_EQ(zem::probeFdWritable(ctx, 1), 0);
    EXPECT_EQ(zem::probeFdWritable(ctx, 2), 0);
    // This fd passes although captureHook does not serve it, so the answer cannot come from that
    // hook alone.
    EXPECT_EQ(zem::probeFdWritable(ctx, 6), 0);
    EXPECT_EQ(zem::probeFdWritable(ctx, 7), zem::kErrBadFileID);
    ctx->redirectTarget[0] = 7;  // fd 1 sent elsewhere without copy
    EXPECT_EQ(zem::probeFdWritable(ctx, 1), zem::kErrBadFileID);
    // With copying on, the text also goes to fd 1 itself, so fd 1 counts as writable again
    // although its target is still bad.
    ctx->redirectCopy[0] = 1;
    EXPECT_EQ(zem::probeFdWritable(ctx, 1), 0);
    // The redirection has to be undone before the write below, or the text would not reach the
    // captured string.
    ctx->redirectTarget[0] = 1;
    ctx->redirectCopy[0] = 0;
    char newline[3];
    zem::newlineOfFd1(ctx, newline);
    EXPECT_STREQ(newline, "\n");
    // The closing 0 is needed because the length is passed as -1. The code 0xE9 becomes the two
    // UTF-8 bytes C3 A9.
    const uint16_t text[] = {'h', 0xE9, 0};
    ctx->encodeCallback = zem::utf8EncodeCallback;
    ASSERT_EQ(zem::writeWideTextToFd(ctx, 1, text, -1), 0);
    EXPECT_EQ(out.fd1, "h\xC3\xA9");
    EXPECT_EQ(values(), 0);
}

}  // namespace
