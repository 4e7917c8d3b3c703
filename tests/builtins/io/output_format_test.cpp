// Formatted output (sprintf, fprintf), rational approximation (rat) and the
// display of values (disp, format, the show instructions).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/display.h"
#include "builtins/io/fd.h"
#include "builtins/io/printf.h"
#include "builtins/io/rational.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Holds the text written to fds 1, 2 and 5 in separate strings. The fixture stores the address of
// one instance in its "+write" hook record, and captureHook casts that integer back to reach the
// strings. A test then compares what arrived on a given fd, not just the status code of a builtin.
struct Captured {
    std::string fd1, fd2, fd5;
    int lineEnd = 1;
};

// Stands in for the real output device. The record's data value must be the address of a live
// Captured, because it is cast back without a check.
int captureHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    auto* c = reinterpret_cast<Captured*>(data);
    std::string* s = fd == 1 ? &c->fd1 : fd == 2 ? &c->fd2 : fd == 5 ? &c->fd5 : nullptr;
    // An fd without a string is turned down with a nonzero status and stores nothing. This is how
    // fd 99 ends up as kErrBadFileID in the fprintf test.
    if (s == nullptr) return 302;
    // The byte count decides the length, so the text need not end in a zero byte.
    s->append(bytes, size_t(count));
    return 0;
}

// Fixture that gives a test a reset engine whose output lands in `out`. Tests push arguments in
// call order, call a builtin with the argument count, then read the result from the top of the
// stack.
class OutputTest : public zem_test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        // The error records come first in the table, then the write hook, then the end mark that
        // closes it. Looking up the text "Bad file ID" later relies on the engine's error records
        // being known.
        table_[0] = zem::makeErrorTableRecord(zem::engineErrorTable());
        table_[1] = zem::makeHook(
            "+write", reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&captureHook)), 0,
            reinterpret_cast<intptr_t>(&out));
        // With 1 here a line feed reaches the hook unchanged. The console record in the fprintf
        // test sets 2 and gets CR LF instead.
        table_[1].minNargin = 1;
        table_[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, table_, 0), 0);
        // Taken after the reset and the registration, so values() counts just what the test itself
        // leaves on the stack.
        base_ = ctx->descriptorTop;
    }
    void pushString(const char* s) { ASSERT_EQ(zem::pushCString(ctx, -1, s), 0); }
    // Creates the matrix on the stack and then fills its storage through `re`. The data is given
    // row by row, and v must not hold more than rows * columns elements, since the loop runs to
    // v.size() with no other bound.
    void pushMatrix(int64_t rows, int64_t columns, const std::vector<double>& v) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &re, nullptr), 0);
        for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
    }
    void pushScalar(double x) { ASSERT_EQ(zem::pushRealScalar(ctx, x), 0); }
    // Pushes only the marker for a named argument. The caller must push its value right after it,
    // and both count towards the argument count: one value plus "fd" and 2 makes 3.
    void pushNamed(const char* name) {
        int64_t id = 0;
        ASSERT_EQ(zem::internName(ctx, name, -1, 32, &id), 0);
        ASSERT_EQ(zem::pushNamedArgMarker(ctx, id), 0);
    }
    // Reads the string at index 0 without popping it, so callers that go on must pop it
    // themselves. Characters are narrowed from 16 bits to char, which suits the ASCII texts
    // expected here. EXPECT is used because ASSERT cannot return from a function with a result.
    std::string topString() {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getWideString(ctx, 0, &chars, &n), 0);
        std::string s;
        for (int64_t i = 0; i < n; ++i) s.push_back(char(chars[i]));
        return s;
    }
    // One value takes three descriptor slots, so a top that is 6 above base_ means two values.
    int64_t values() const { return (ctx->descriptorTop - base_) / 3; }
    // Shows the top value, which is consumed, and hands back what reached fd 1. Clearing the
    // capture afterwards keeps one display from leaking into the next comparison; text already in
    // fd1 before the call would be returned as well.
    std::string display() {
        EXPECT_EQ(zem::displayValue(ctx, 1), 0);
        std::string s = out.fd1;
        out.fd1.clear();
        return s;
    }
    // The hook record keeps this object's address, so it has to live as long as hooks can be
    // called. As a fixture member it outlasts the test body.
    Captured out;
    zem::BuiltinRecord table_[3];
    int64_t base_ = 0;
};

// ---------------------------------------------------------------------------
// sprintf

struct SprintfCase {
    const char* format;
    std::vector<std::vector<double>> args;  // each a row (one element: a scalar)
    const char* expected;
};

TEST_F(OutputTest, SprintfFormatsValuesElementByElement) {
    // Arguments form one stream of elements, and the format repeats until the stream is used up:
    // "%d," with 1 and {2, 3} gives "1,2,3,". Output stops at the first conversion left without
    // data, hence "a=1 b=". %s takes the rest of a row, so {65, 66, 67} under "%d %s" gives "65
    // BC". A format with no conversion is written once, whatever the arguments. Zero padding
    // applies to "%05.1f" but not to "%05d". For a double, %x of 2^32 + 1 gives 1, while %d writes
    // large values in full.
    const SprintfCase cases[] = {
        {"%5.2f|%-5d|", {{3.14159}, {42}}, " 3.14|42   |"},
        {"%d,", {{1, 2, 3}}, "1,2,3,"},
        {"%d,", {{1}, {2, 3}}, "1,2,3,"},
        {"a=%d b=%d", {{1}}, "a=1 b="},
        {"%f", {{M_PI}}, "3.1416"},
        {"%.6f", {{M_PI}}, "3.141593"},
        {"%x %X %#x %o", {{255}, {255}, {255}, {8}}, "ff FF 0xff 10"},
        {"%05d", {{5}}, "    5"},
        {"%.3d", {{5}}, "005"},
        {"%05.1f", {{2.5}}, "002.5"},
        {"%y", {{1}}, "%y"},
        {"abc%", {}, "abc%"},
        {"hello", {{1}, {2}, {3}}, "hello"},
        {"%d %s", {{65, 66, 67}}, "65 BC"},
        {"%d", {{INFINITY}}, "inf"},
        {"%x", {{-1}}, "-1"},
        {"%c%c", {{72, 105}}, "Hi"},
        {"%5s|", {{65, 66}}, "   AB|"},
        {"%-4c|", {{65}}, "A   |"},
        {"%*d|", {{4, 7}}, "   7|"},
        {"%%%d", {{3}}, "%3"},
        // Values beyond 32 bits are written whole (no wrap-around).
        {"%d", {{4294967296.0}}, "4294967296"},
        {"%d", {{-3e10}}, "-30000000000"},
        {"%i", {{1e30}}, "1e30"},
        {"%x", {{4294967297.0}}, "1"},
    };
    for (const SprintfCase& c : cases) {
        SCOPED_TRACE(c.format);
        // The format has to go on the stack before its data, as the builtin expects it as the
        // first argument.
        pushString(c.format);
        for (const auto& a : c.args) pushMatrix(1, int64_t(a.size()), a);
        // The count includes the format. The result replaces the format and all arguments, so with
        // two arguments it falls from 3 to 1, a drop of exactly args.size().
        const int64_t before = values();
        ASSERT_EQ(zem::sprintfBuiltin(ctx, 1 + int64_t(c.args.size()), 1), 0);
        EXPECT_EQ(values(), before - int64_t(c.args.size()));
        EXPECT_EQ(topString(), c.expected);
        // Removing the result brings the stack back to its starting height for the next case.
        zem::popValue(ctx);
    }
}

// These extremes need more than the 53 bits of precision of a double. INT64_MAX passed through one
// would round up to 2^63 and no longer print as 7fffffffffffffff.
TEST_F(OutputTest, SprintfWrites64BitIntegersExactly) {
    const int64_t row2[2] = {1, 2};
    void* data = nullptr;
    pushString("%x %d");
    // The last number before the pointer selects signed (0) or unsigned (1) elements, and the 8 is
    // the element size in bytes. `data` receives the storage, which is filled after the push.
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, row2, 8, 0, &data), 0);
    static_cast<int64_t*>(data)[0] = INT64_MAX;
    static_cast<int64_t*>(data)[1] = INT64_MIN;
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 2, 1), 0);
    EXPECT_EQ(topString(), "7fffffffffffffff -9223372036854775808");
    zem::popValue(ctx);
    pushString("%d,%i|");
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, row2, 8, 1, &data), 0);
    static_cast<uint64_t*>(data)[0] = UINT64_MAX;
    static_cast<uint64_t*>(data)[1] = 5;
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 2, 1), 0);
    EXPECT_EQ(topString(), "18446744073709551615,5|");
}

TEST_F(OutputTest, SprintfTakesMatricesRowByRow) {
    pushString("%d,");
    // The rows are {1, 2} and {3, 4}. Reading down the columns would give "1,3,2,4," instead.
    pushMatrix(2, 2, {1, 2, 3, 4});
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 2, 1), 0);
    EXPECT_EQ(topString(), "1,2,3,4,");
}

TEST_F(OutputTest, SprintfStringsAndPrecisionOfStrings) {
    // One %s consumes a whole string argument, so the second %s starts at "cd" and not at the next
    // character.
    pushString("%s-%s");
    pushString("ab");
    pushString("cd");
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 3, 1), 0);
    EXPECT_EQ(topString(), "ab-cd");
    zem::popValue(ctx);
    // For a string the precision is an upper limit on characters: 2 of the 6 are written.
    pushString("%.2s");
    pushString("abcdef");
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 2, 1), 0);
    EXPECT_EQ(topString(), "ab");
}

TEST_F(OutputTest, SprintfNamedPrecision) {
    pushString("%f");
    pushScalar(M_PI);
    // The named pair follows the data and is not formatted itself. It sets the digits for a %f
    // without its own precision, which otherwise gives 3.1416. All four stack entries are replaced
    // by the one result.
    pushNamed("NPrec");
    pushScalar(2);
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 4, 1), 0);
    EXPECT_EQ(topString(), "3.14");
    EXPECT_EQ(values(), 1);
}

TEST_F(OutputTest, SprintfErrors) {
    pushString("%d");
    pushNamed("Bogus");
    pushScalar(1);
    EXPECT_EQ(zem::sprintfBuiltin(ctx, 3, 1), zem::kErrUnknownNamedArg);
    // A failed call leaves its arguments on the stack, so the test has to drop them before the
    // next check.
    zem::dropValues(ctx, 0, 3);
    EXPECT_EQ(zem::sprintfBuiltin(ctx, 0, 1), zem::kErrTooFewArgin);
    // A number in the place of the format is a type error; it is not converted to text.
    pushScalar(3);
    EXPECT_EQ(zem::sprintfBuiltin(ctx, 1, 1), zem::kErrWrongType);
    zem::popValue(ctx);
    pushString("%d");
    // A list is refused as data even though the format itself is valid.
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::sprintfBuiltin(ctx, 2, 1), zem::kErrWrongType);
}

// No line end translation happens when the result is a string; that belongs to writing to an fd.
TEST_F(OutputTest, SprintfLineFeedIsKept) {
    pushString("x\n");
    ASSERT_EQ(zem::sprintfBuiltin(ctx, 1, 1), 0);
    EXPECT_EQ(topString(), "x\n");
}

// A console serving fds 1 and 7 with CR LF line ends.
int crlfHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    if (fd != 7 && fd != 1) return 302;
    // The bytes are stored as received. Any CR in the console text was therefore put in before the
    // hook was called.
    reinterpret_cast<std::string*>(data)->append(bytes, size_t(count));
    return 0;
}

TEST_F(OutputTest, FprintfWritesToFdAndTranslatesLineEnds) {
    // A console that ends lines with CR LF in front of the capture hook.
    std::string console;
    zem::BuiltinRecord t[2];
    t[0] = zem::makeHook("+write",
                         reinterpret_cast<zem::HookFn>(reinterpret_cast<zem::AnyFn>(&crlfHook)), 0,
                         reinterpret_cast<intptr_t>(&console));
    // This value asks for CR LF line ends; the fixture's own record has 1 and receives plain line
    // feeds.
    t[0].minNargin = 2;
    t[1] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, t, 1), 0);
    // A numeric first argument is the fd, and the format comes second.
    pushScalar(7);
    pushString("x\n");
    ASSERT_EQ(zem::fprintfBuiltin(ctx, 2, 1), 0);
    EXPECT_EQ(console, "x\r\n");
    double n = 0;
    ASSERT_EQ(zem::popRealScalar(ctx, &n), 0);
    // The result counts bytes after translation: "x", CR and LF make 3, although the format has
    // only two characters.
    EXPECT_EQ(n, 3);
    EXPECT_EQ(values(), 0);
}

TEST_F(OutputTest, FprintfDefaultsToStandardOutputAndNamedFd) {
    // With a string as first argument there is no fd, so the text goes to fd 1.
    pushString("%d;");
    pushMatrix(1, 2, {4, 5});
    ASSERT_EQ(zem::fprintfBuiltin(ctx, 2, 0), 0);
    EXPECT_EQ(out.fd1, "4;5;");
    pushString("e");
    pushNamed("fd");
    pushScalar(2);
    // With an output count of -1 the call leaves a void value on the stack, which the flag check
    // below looks for.
    ASSERT_EQ(zem::fprintfBuiltin(ctx, 3, -1), 0);
    EXPECT_EQ(out.fd2, "e");
    EXPECT_TRUE((zem::descriptorAt(ctx, 0)[0] & zem::kFlagVoid) != 0);
}

TEST_F(OutputTest, FprintfToAnUnknownFdIsBadFileId) {
    pushScalar(99);
    pushString("x");
    EXPECT_EQ(zem::fprintfBuiltin(ctx, 2, 0), zem::kErrBadFileID);
    const zem::ErrorRecord* r = zem::findErrorRecord(ctx, zem::kErrBadFileID, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->message, "Bad file ID");
    zem::dropValues(ctx, 0, values());
    // The fd must be a single number; a 1x2 matrix is rejected before it could be used as one.
    pushMatrix(1, 2, {1, 2});
    pushString("x");
    EXPECT_EQ(zem::fprintfBuiltin(ctx, 2, 0), zem::kErrNonScalarArg);
}

TEST_F(OutputTest, SandboxedFramesPrintOnlyToFdsOneAndTwo) {
    // The restriction is a field of the current frame, so it can be switched on and off between
    // calls. While it is set, only fds 1 and 2 may be written.
    zem::currentFrame(ctx)[zem::kFrameSandbox] = 1;
    pushScalar(5);
    pushString("x");
    EXPECT_EQ(zem::fprintfBuiltin(ctx, 2, 0), zem::kErrSecViolation);
    // captureHook would accept fd 5, so an empty string shows that the refusal came before any
    // byte was sent.
    EXPECT_EQ(out.fd5, "");
    zem::dropValues(ctx, 0, values());
    pushScalar(2);
    pushString("y");
    EXPECT_EQ(zem::fprintfBuiltin(ctx, 2, 0), 0);
    EXPECT_EQ(out.fd2, "y");
    // disp with fd=5 and redirect to fd 5 are refused as well.
    pushScalar(1);
    pushNamed("fd");
    pushScalar(5);
    EXPECT_EQ(zem::dispBuiltin(ctx, 3, 0), zem::kErrSecViolation);
    zem::dropValues(ctx, 0, values());
    pushScalar(1);
    pushScalar(5);
    EXPECT_EQ(zem::redirectBuiltin(ctx, 2, 0), zem::kErrSecViolation);
    // The refused redirect must leave the target as it was, at fd 1.
    EXPECT_EQ(ctx->redirectTarget[0], 1);
    // The same write to fd 5 succeeds once the field is cleared, which ties the refusals above to
    // this field alone.
    zem::currentFrame(ctx)[zem::kFrameSandbox] = 0;
    pushScalar(5);
    pushString("z");
    EXPECT_EQ(zem::fprintfBuiltin(ctx, 2, 0), 0);
    EXPECT_EQ(out.fd5, "z");
}

// ---------------------------------------------------------------------------
// rat

TEST_F(OutputTest, RationalApproximationTable) {
    struct Case {
        double x, tol;
        double n, d;
    };
    // The tolerance is an absolute error. For pi it is about 3.1e-6: 333/106 is off by 8.3e-5,
    // 355/113 by only 2.7e-7. For 0.333333, 1/3 misses by slightly more than the tolerance, so a
    // further term 333332 gives 333332 / (3 * 333332 + 1) = 333332/999997. With tolerance 1, 2.6
    // already stops at 2/1. The sign is carried by the numerator, and zero is 0/1.
    const Case cases[] = {
        {M_PI, 1e-6 * M_PI, 355, 113}, {0.75, 0.75e-6, 3, 4},   {-0.75, 0.75e-6, -3, 4},
        {0.333333, 0.333333e-6, 333332, 999997}, {2.6, 1, 2, 1}, {0.5, 1e-9, 1, 2},
        {0, 1, 0, 1},
    };
    // Work space for the expansion. Its size must agree with the term limit passed in the call.
    double terms[zem::kRatMaxTerms];
    for (const Case& c : cases) {
        double n = 0, d = 0;
        zem::rationalApproximation(c.x, c.tol, zem::kRatMaxTerms, terms, &n, &d);
        EXPECT_EQ(n, c.n) << c.x;
        EXPECT_EQ(d, c.d) << c.x;
    }
}

TEST_F(OutputTest, RatBuiltinOneAndTwoOutputs) {
    pushScalar(M_PI);
    // Two outputs deliver the fraction in parts, with the numerator at index 0 and the denominator
    // at index 1.
    ASSERT_EQ(zem::ratBuiltin(ctx, 1, 2), 0);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(doubles(0), std::vector<double>{355});
    EXPECT_EQ(doubles(1), std::vector<double>{113});
    zem::dropValues(ctx, 0, 2);
    pushMatrix(1, 3, {0.75, 0, 0.5});
    ASSERT_EQ(zem::ratBuiltin(ctx, 1, 1), 0);
    // With one output the result is the quotient of the fraction, element by element. These values
    // are exact in binary, so comparing with == is sound.
    EXPECT_EQ(doubles(0), (std::vector<double>{0.75, 0, 0.5}));
    zem::popValue(ctx);
    pushScalar(2.6);
    pushNamed("tol");
    // A tolerance of 1 accepts the first whole number, 2, for 2.6.
    pushScalar(1);
    ASSERT_EQ(zem::ratBuiltin(ctx, 3, 1), 0);
    EXPECT_EQ(doubles(0), std::vector<double>{2});
    zem::popValue(ctx);
}

TEST_F(OutputTest, RatErrors) {
    EXPECT_EQ(zem::ratBuiltin(ctx, 0, 1), zem::kErrTooFewArgin);
    pushScalar(1);
    pushScalar(1);
    pushScalar(1);
    EXPECT_EQ(zem::ratBuiltin(ctx, 3, 1), zem::kErrTooManyArgin);
    zem::dropValues(ctx, 0, 3);
    pushScalar(1);
    pushNamed("tol");
    // The tolerance applies to the whole input and must therefore be a scalar.
    pushMatrix(1, 2, {1, 2});
    EXPECT_EQ(zem::ratBuiltin(ctx, 3, 1), zem::kErrNonScalarArg);
    zem::dropValues(ctx, 0, 3);
    pushScalar(1);
    pushNamed("other");
    pushScalar(1);
    EXPECT_EQ(zem::ratBuiltin(ctx, 3, 1), zem::kErrUnknownNamedArg);
    zem::dropValues(ctx, 0, 3);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::ratBuiltin(ctx, 1, 1), zem::kErrWrongType);
}

// ---------------------------------------------------------------------------
// format and display

void setFormat(OutputTest* t, zem::EngineContext* ctx, std::vector<const char*> words) {
    // Words are pushed in the order they would be typed, and an empty list becomes a call without
    // arguments. A failing ASSERT leaves only this helper; the calling test carries on.
    for (const char* w : words) ASSERT_EQ(zem::pushCString(ctx, -1, w), 0);
    ASSERT_EQ(zem::formatBuiltin(ctx, int64_t(words.size()), 0), 0);
    (void)t;
}

TEST_F(OutputTest, FormatWordsSetTheState) {
    struct Case {
        std::vector<const char*> words;
        int64_t digits;
        char letter;
    };
    // The state carries over from case to case. "rat" has to yield 4 digits even though "bank e"
    // just left 2, so it sets the digits itself. The letter is a code and not always the first
    // letter of the word: "eng" is stored as 'n' and "rat" as '/'.
    const Case cases[] = {
        {{}, 4, 'f'},           {{"short"}, 4, 'f'},      {{"long"}, 15, 'f'},
        {{"short", "e"}, 4, 'e'}, {{"long", "g"}, 15, 'g'}, {{"long", "eng"}, 15, 'n'},
        {{"int"}, 0, 'd'},      {{"int", "x"}, 0, 'x'},   {{"bank"}, 2, 'F'},
        {{"bank", "e"}, 2, 'e'}, {{"rat"}, 4, '/'},        {{"+"}, 4, '+'},
    };
    for (const Case& c : cases) {
        setFormat(this, ctx, c.words);
        EXPECT_EQ(ctx->displayDigits, c.digits);
        EXPECT_EQ(ctx->displayFormat, c.letter);
    }
    setFormat(this, ctx, {"loose"});
    EXPECT_EQ(ctx->displayLoose, 1);
    setFormat(this, ctx, {"i"});
    EXPECT_EQ(ctx->imaginaryUnit, 'i');
    // "short g" then no argument: back to 'f'.
    setFormat(this, ctx, {"short", "g"});
    setFormat(this, ctx, {});
    EXPECT_EQ(ctx->displayFormat, 'f');
    EXPECT_EQ(values(), 0);
}

TEST_F(OutputTest, FormatErrors) {
    // Words are matched with regard to case, so "Short" is unknown.
    pushString("Short");
    EXPECT_EQ(zem::formatBuiltin(ctx, 1, 0), zem::kErrUnknownOpt);
    zem::popValue(ctx);
    pushScalar(1);
    EXPECT_EQ(zem::formatBuiltin(ctx, 1, 0), zem::kErrWrongType);
    zem::popValue(ctx);
    pushString("short");
    // 'f' is the letter stored for the fixed format, but it is not accepted as a second word.
    pushString("f");
    EXPECT_EQ(zem::formatBuiltin(ctx, 2, 0), zem::kErrUnknownOpt);
    zem::dropValues(ctx, 0, 2);
    pushString("int");
    pushString("q");
    EXPECT_EQ(zem::formatBuiltin(ctx, 2, 0), zem::kErrUnknownOpt);
}

TEST_F(OutputTest, DisplayOfDoubleScalarsAndMatrices) {
    struct Case {
        std::vector<const char*> format;
        int64_t rows, columns;
        std::vector<double> values;
        const char* expected;
    };
    // Whole numbers share a field of 6 characters, but one fraction in a matrix gives every
    // element four decimals: {1, 2.5} shows 1.0000 and 2.5000. A wide value such as 1e7 makes its
    // field grow instead of being cut. "int" drops the fraction towards zero, so -3.7 becomes -3.
    // Negative zero shows no sign, and "+" prints a blank for zero.
    const Case cases[] = {
        {{"short"}, 1, 1, {5}, "     5\n"},
        {{"short"}, 1, 1, {3.14159}, "    3.1416\n"},
        {{"short"}, 1, 2, {1, 2.5}, "    1.0000    2.5000\n"},
        {{"short"}, 1, 1, {1e7}, " 10000000.0000\n"},
        {{"short", "g"}, 1, 3, {NAN, INFINITY, -INFINITY}, "       nan       inf      -inf\n"},
        {{"short"}, 1, 1, {-0.0}, "     0\n"},
        {{"int", "x"}, 1, 1, {255}, "  0xff\n"},
        {{"int"}, 1, 1, {-3.7}, "    -3\n"},
        {{"rat"}, 1, 1, {0.5}, " 1/2 \n"},
        {{"rat"}, 1, 1, {0.75}, " 3/4 \n"},
        {{"rat"}, 1, 1, {1.0 / 3}, " 1/3 \n"},
        {{"rat"}, 1, 1, {0.333333}, " 333332/999997 \n"},
        {{"+"}, 1, 3, {1, 0, -2}, "+ -\n"},
        {{"short"}, 2, 2, {1, 2, 3, 4}, "     1     2\n     3     4\n"},
        {{"short"}, 0, 0, {}, " []\n"},
    };
    for (const Case& c : cases) {
        setFormat(this, ctx, c.format);
        pushMatrix(c.rows, c.columns, c.values);
        // The first format word labels a failure. Indexing is valid because every case here has at
        // least one word.
        EXPECT_EQ(display(), c.expected) << c.format[0];
        EXPECT_EQ(values(), 0);
    }
}

TEST_F(OutputTest, DisplayOfComplexScalar) {
    setFormat(this, ctx, {"short"});
    ASSERT_EQ(zem::pushComplexScalar(ctx, 1, 2), 0);
    // One space, then the complex field of total width 2D + 8 = 8: the parts
    // get (8 - 2) / 2 = 3 characters each; no second blank for an even width.
    EXPECT_EQ(display(), "   1 +  2j\n");
}

TEST_F(OutputTest, ShowWithVariableName) {
    pushScalar(3.14159);
    // Name id 0 appears as "ans" in the output.
    ASSERT_EQ(zem::showWithVarName(ctx, 0), 0);
    EXPECT_EQ(out.fd1, "ans =\n    3.1416\n");
    out.fd1.clear();
    setFormat(this, ctx, {"rat"});
    pushScalar(0.75);
    // This both assigns 0.75 to the variable and shows it. The showVariable call further down
    // prints that stored value without anything new being pushed.
    ASSERT_EQ(zem::setAndShowVariable(ctx, 0), 0);
    EXPECT_EQ(out.fd1, "ans =\n 3/4 \n");
    out.fd1.clear();
    // "short" does not undo "loose", so the blank lines around the name and the value stay in
    // effect.
    setFormat(this, ctx, {"loose"});
    setFormat(this, ctx, {"short"});
    ASSERT_EQ(zem::showVariable(ctx, 0), 0);
    EXPECT_EQ(out.fd1, "\nans =\n\n    0.7500\n\n");
    EXPECT_EQ(values(), 0);
    // A void value is assigned nothing and shows nothing.
    out.fd1.clear();
    ASSERT_EQ(zem::pushVoid(ctx), 0);
    ASSERT_EQ(zem::setAndShowVariable(ctx, 0), 0);
    EXPECT_EQ(out.fd1, "");
}

TEST_F(OutputTest, DisplayOfStructListCellAndEmpties) {
    int64_t a = 0, b = 0;
    ASSERT_EQ(zem::internName(ctx, "a", 1, 32, &a), 0);
    ASSERT_EQ(zem::internName(ctx, "b", 1, 32, &b), 0);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    pushScalar(1);
    // Takes the top value off the stack and adds it to the struct below it under the given name,
    // so the struct must be pushed first.
    ASSERT_EQ(zem::appendNamedElement(ctx, a), 0);
    pushString("hi");
    ASSERT_EQ(zem::appendNamedElement(ctx, b), 0);
    EXPECT_EQ(display(), "a: 1\nb: 'hi'\n");

    pushScalar(1);
    pushString("a");
    pushMatrix(1, 2, {1, 2});
    // Packs the top three values, with the first one pushed as the first element. In the list a
    // matrix is reduced to its kind and size, while scalars and short strings are shown in full.
    ASSERT_EQ(zem::packList(ctx, 3, 0, nullptr, 0), 0);
    EXPECT_EQ(display(), " {1,'a',real 1x2}\n");

    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    EXPECT_EQ(display(), " (empty struct)\n");
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(display(), " {}\n");

    const int64_t dims[2] = {2, 3};
    // Only size and kind are printed for a cell array, not its contents.
    ASSERT_EQ(zem::pushCellArray(ctx, 2, dims), 0);
    EXPECT_EQ(display(), "2x3 cell array\n");

    // A char field of 21 characters shows its description.
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    // The short text "hi" was shown in quotes above; at 21 characters only size and class appear.
    pushString("abcdefghijklmnopqrstu");
    ASSERT_EQ(zem::appendNamedElement(ctx, a), 0);
    EXPECT_EQ(display(), "a: 1x21 char array\n");
}

TEST_F(OutputTest, DisplayOfTypedArrays) {
    // int8 scalar and matrix.
    const int64_t one[2] = {1, 1};
    void* data = nullptr;
    // The 1 is the element size in bytes and the 0 means signed, so the storage may be written as
    // int8_t.
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, one, 1, 0, &data), 0);
    static_cast<int8_t*>(data)[0] = 5;
    // The class name follows the number of a scalar directly, with no blank. For a matrix it moves
    // to a heading line.
    EXPECT_EQ(display(), "    5int8\n");
    const int64_t two[2] = {2, 2};
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, two, 1, 0, &data), 0);
    for (int i = 0; i < 4; ++i) static_cast<int8_t*>(data)[i] = int8_t(i + 1);
    EXPECT_EQ(display(), "2x2 int8 array\n    1    2\n    3    4\n");

    // Logical arrays.
    uint8_t* bytes = nullptr;
    ASSERT_EQ(zem::pushLogicalArray(ctx, 2, one, &bytes), 0);
    // A logical scalar is spelled out as a word, while an array uses the letters T and F.
    bytes[0] = 1;
    EXPECT_EQ(display(), "true\n");
    const int64_t row3[2] = {1, 3};
    ASSERT_EQ(zem::pushLogicalArray(ctx, 2, row3, &bytes), 0);
    bytes[0] = 1, bytes[1] = 0, bytes[2] = 1;
    EXPECT_EQ(display(), " T F T\n");

    // A 2x2x2 double array shows its pages.
    const int64_t cube[3] = {2, 2, 2};
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewArray(ctx, 3, cube, &re, nullptr), 0);
    // Pages follow one another in storage, each row by row: elements 1 to 4 fill page one and 5 to
    // 8 page two.
    for (int i = 0; i < 8; ++i) re[i] = i + 1;
    setFormat(this, ctx, {"short"});
    EXPECT_EQ(display(),
              "2x2x2 array\n(:,:,1) =\n     1     2\n     3     4\n(:,:,2) =\n     5     6\n"
              "     7     8\n");
    // With four dimensions only the size line is printed, so the elements need no values.
    const int64_t four[4] = {2, 2, 2, 2};
    ASSERT_EQ(zem::pushNewArray(ctx, 4, four, &re, nullptr), 0);
    EXPECT_EQ(display(), "2x2x2x2 array\n");

    // Char matrix: rows without quotes; a line feed breaks the line.
    pushString("ab\ncd");
    EXPECT_EQ(display(), "ab\ncd\n");

    // Single scalar.
    float* f = nullptr;
    ASSERT_EQ(zem::pushNewSingleArray(ctx, 2, one, &f, nullptr), 0);
    f[0] = 2.5f;
    EXPECT_EQ(display(), "    2.5000single\n");
}

TEST_F(OutputTest, DisplayOfNullFunctionsAndObjects) {
    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(display(), "null\n");
    // A void value prints nothing but is still taken off the stack, unlike null, which prints a
    // word.
    ASSERT_EQ(zem::pushVoid(ctx), 0);
    EXPECT_EQ(display(), "");
    EXPECT_EQ(values(), 0);
}

TEST_F(OutputTest, DescribeValueClassTable) {
    struct Case {
        int cls;
        uint8_t uns, complex, logical, isChar;
        std::vector<int64_t> dims;
        int64_t fields;
        const char* expected;
    };
    // For integers the class number is the element size in bytes: 2 is int16, and 4 with the
    // unsigned flag is uint32. Text and logicals use the double class plus a flag. A numeric or
    // logical 1x1 drops its size and becomes "number" or "value", but cells and struct arrays keep
    // "1x1". The field count is -1 where it does not apply, and 1 selects the singular "field".
    const Case cases[] = {
        {zem::kDescribeCell, 0, 0, 0, 0, {2, 3}, -1, "2x3 cell array"},
        {zem::kDescribeCell, 0, 0, 0, 0, {1, 1}, -1, "1x1 cell array"},
        {zem::kDescribeStructArray, 0, 0, 0, 0, {1, 2}, 3, "1x2 struct array (3 fields)"},
        {zem::kDescribeStructArray, 0, 0, 0, 0, {1, 1}, 1, "1x1 struct array (1 field)"},
        {2, 0, 0, 0, 0, {2, 2}, -1, "2x2 int16 array"},
        {4, 1, 0, 0, 0, {1, 1}, -1, "uint32 number"},
        {zem::kDescribeSingle, 0, 0, 0, 0, {1, 3}, -1, "1x3 single array"},
        {zem::kDescribeDouble, 0, 1, 0, 0, {2, 2, 2}, -1, "2x2x2 complex array"},
        {zem::kDescribeDouble, 0, 0, 0, 1, {3, 5}, -1, "3x5 char array"},
        {zem::kDescribeDouble, 0, 0, 1, 0, {1, 1}, -1, "logical value"},
    };
    for (const Case& c : cases) {
        char text[64];
        // n is both the write position and the resulting length. It must be set before the call,
        // and the text is read back by length, not up to a zero byte.
        int64_t n = 0;
        zem::describeValueClass(text, sizeof text, &n, c.cls, c.uns, c.complex, c.logical, c.isChar,
                                int64_t(c.dims.size()), c.dims.data(), c.fields);
        EXPECT_EQ(std::string(text, size_t(n)), c.expected);
    }
    // Fewer than 20 free bytes: nothing.
    char small[30];
    // Starting at 15 in a buffer of 30 leaves 15 bytes, under the limit of 20, so n must come back
    // unchanged.
    int64_t n = 15;
    const int64_t d[2] = {2, 2};
    zem::describeValueClass(small, sizeof small, &n, 0, 0, 0, 0, 0, 2, d, -1);
    EXPECT_EQ(n, 15);
}

TEST_F(OutputTest, FormatRationalTable) {
    struct Case {
        double re, im;
        // Asks for a blank in the sign position. 0.5 becomes " 1/2", but -1.5 gives "-3/2" because
        // the minus takes that place.
        uint8_t space;
        char unit;
        const char* expected;
    };
    // The unit stands after the numerator, so 0.75i reads 3i/4. A zero real part is left out when
    // there is an imaginary one, giving "2j", but zero in both parts still prints "0". A
    // coefficient of 1 is written out, as in "2-1i".
    const Case cases[] = {
        {0.5, 0.75, 1, 'i', " 1/2+3i/4"}, {0, 0, 0, 'j', "0"},   {0, 2, 0, 'j', "2j"},
        {-1.5, 0, 1, 'j', "-3/2"},        {2, -1, 0, 'i', "2-1i"}, {NAN, 0, 0, 'j', "nan"},
    };
    for (const Case& c : cases) {
        char text[64];
        int64_t n = 0;
        zem::formatRational(text, sizeof text, &n, c.re, c.im, -1, c.space, c.unit);
        EXPECT_EQ(std::string(text, size_t(n)), c.expected);
    }
}

TEST_F(OutputTest, DispWithFdAndErrors) {
    // These three values stay below the later arguments. The disp call is told of 3 arguments and
    // works on the top three, so it prints 7 and not 1.
    pushScalar(1);
    pushNamed("fd");
    pushScalar(2);
    setFormat(this, ctx, {"short"});
    pushScalar(7);
    pushNamed("fd");
    pushScalar(2);
    ASSERT_EQ(zem::dispBuiltin(ctx, 3, 0), 0);
    EXPECT_EQ(out.fd2, "     7\n");
    zem::dropValues(ctx, 0, values());
    pushScalar(1);
    pushScalar(2);
    // Unlike fprintf, disp takes the fd only by name; a plain second argument is an error.
    EXPECT_EQ(zem::dispBuiltin(ctx, 2, 0), zem::kErrBadArg);
    zem::dropValues(ctx, 0, values());
    pushScalar(1);
    pushNamed("fd");
    // captureHook has no string for fd 9, and its refusal surfaces as a bad file ID.
    pushScalar(9);
    EXPECT_EQ(zem::dispBuiltin(ctx, 3, 0), zem::kErrBadFileID);
}

}  // namespace
