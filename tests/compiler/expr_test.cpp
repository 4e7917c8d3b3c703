// The expression compiler: operators and their precedence, brackets,
// literals, conditionals, the end of the expression and its errors; the
// values of compiled code checked by running it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/compiler/expr_support.h"

namespace {

using namespace zem_test;

// Checks the expression compiler from two sides. The tests on this class compare listings, error
// codes and positions of compiled text, and sweep small buffer sizes to see that code stays within
// its capacity. The ExprRun tests near the end run the compiled code and compare the resulting
// values. Both use the compile helper of ExprTest, which hands over names, item stack and buffer
// and checks the units behind the capacity. Engine options are set on the context before the
// compilation they are meant to affect.
class ExprCompile : public ExprTest {
protected:
    // The slots are numbered in list order: x 0, a 1, b 2, c 3, d 4, s 5 and n 6. Listings refer
    // to variables by these numbers.
    ExprOptions withLocals() {
        ExprOptions o;
        o.locals = {"x", "a", "b", "c", "d", "s", "n"};
        return o;
    }
};

// Pairs a source text with its full expected listing, so an extra, missing or reordered
// instruction fails the test.
struct Golden {
    const char* text;
    const char* listing;
};

TEST_F(ExprCompile, OperatorsAndPrecedence) {
    // Powers group from the left, so 2^3^2 is (2^3)^2. A leading minus binds less tightly than "^"
    // but more tightly than "/", and "~" applies after "==". A point after a digit joins an
    // operator in 1./x and 1.*x, but in 1.' it belongs to the number, leaving the conjugate
    // transpose. In a:b:c:d the first three operands form one range, which then starts a second
    // one.
    const Golden cases[] = {
        {"2^3^2", "pushrealint 2; pushrealint 3; mpower; pushrealint 2; mpower"},
        {"-2^2", "pushrealint 2; pushrealint 2; mpower; uminus"},
        {"a-b-c", "getvar 1; getvar 2; minus; getvar 3; minus"},
        {"~a==b", "getvar 1; getvar 2; eq; not"},
        {"-a/b", "getvar 1; uminus; getvar 2; mrdivide"},
        {"a+b*c", "getvar 1; getvar 2; getvar 3; mtimes; plus"},
        {"a.*b./c", "getvar 1; getvar 2; times; getvar 3; rdivide"},
        {"a\\b", "getvar 1; getvar 2; mldivide"},
        {"a.^b", "getvar 1; getvar 2; power"},
        {"a<=b", "getvar 1; getvar 2; le"},
        {"a<b", "getvar 1; getvar 2; lt"},
        {"a===b", "getvar 1; getvar 2; same"},
        {"a~==b", "getvar 1; getvar 2; unsame"},
        {"a~=b", "getvar 1; getvar 2; ne"},
        {"a|b&c", "getvar 1; getvar 2; getvar 3; and; or"},
        {"x'", "getvar 0; ctranspose"},
        {"x.'", "getvar 0; transpose"},
        {"1.'", "push1; ctranspose"},
        {"1./x", "push1; getvar 0; rdivide"},
        {"1.*x", "push1; getvar 0; times"},
        {"+a", "getvar 1; uplus"},
        {"(a+b)*c", "getvar 1; getvar 2; plus; getvar 3; mtimes"},
        {"a:b", "getvar 1; getvar 2; colon 2"},
        {"a:b:c", "getvar 1; getvar 2; getvar 3; colon 3"},
        {"a:b:c:d", "getvar 1; getvar 2; getvar 3; colon 3; getvar 4; colon 2"},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text, withLocals()), g.listing) << g.text;
}

TEST_F(ExprCompile, ConditionalsAndShortCircuits) {
    // Jump distances are counted in code units from the end of the jump. In the first case
    // jumpiffalse 6 skips the four units of "yes" and the two of the jump, and jump 3 skips "no".
    // In the second, jump 10 passes over five instructions of two units each, the whole inner
    // conditional.
    const Golden cases[] = {
        {"1?'yes':'no'",
         "push1; jumpiffalse 6; -pushstring \"yes\"; jump 3; -pushstring \"no\""},
        // a ? b : (c ? d : e)
        {"a?b:c?d:e",
         "getvar 1; jumpiffalse 4; getvar 2; jump 10; getvar 3; jumpiffalse 4; getvar 4; jump 2; "
         "getvar 7"},
        // (a || b) ? c : d
        {"a||b?c:d", "getvar 1; jumpor 2; getvar 2; jumpiffalse 4; getvar 3; jump 2; getvar 4"},
        {"a&&b", "getvar 1; jumpand 2; getvar 2"},
        {"a||b||c", "getvar 1; jumpor 2; getvar 2; jumpor 2; getvar 3"},
    };
    ExprOptions o = withLocals();
    // Added as the eighth local, e has slot 7, the one read at the end of the nested conditional.
    o.locals.push_back("e");
    for (const Golden& g : cases) EXPECT_EQ(list(g.text, o), g.listing) << g.text;
    // A conditional without its ":" part is reported as a wrong number of inputs.
    EXPECT_EQ(compile("a?b", o).rc, zem::kErrIncorrectNargin);
}

TEST_F(ExprCompile, BracketsAndLiterals) {
    // Each row is joined first, and vertcat follows only when there are several rows. A list row
    // becomes a list of its own, so {1;2} joins two lists of one element. Empty square brackets
    // have a constant of their own, while empty braces are a list made from no elements.
    const Golden cases[] = {
        {"[]", "pushemptya"},
        {"{}", "makelist 0"},
        {"[1,2;3,4]",
         "push1; pushrealint 2; horzcat 2; pushrealint 3; pushrealint 4; horzcat 2; vertcat 2"},
        {"{1,'a'}", "push1; -pushstring \"a\"; makelist 2"},
        {"{1;2}", "push1; makelist 1; pushrealint 2; makelist 1; vertcat 2"},
        {"[[],1]", "pushemptya; push1; horzcat 2"},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text, withLocals()), g.listing) << g.text;
}

TEST_F(ExprCompile, NumberLiterals) {
    // The spelling matters as well as the value: 2e3 uses the short integer form, but 2.0 and
    // 20e-1 keep a full double, and 1.0 still becomes push1. The integer form holds 16 bits, so
    // 40000 needs a double. In -32768 the minus is a separate operator applied to 32768, which
    // does not fit either. A leading 0 means octal, so 017 is 15. An exponent without digits adds
    // nothing, as in 1e.
    const Golden cases[] = {
        {"20e-1", "-pushreal 2"},
        {"0x1Fuint16", "pushuint16 31"},
        {"017", "pushrealint 15"},
        {"0x1F", "pushrealint 31"},
        {"0b101", "pushrealint 5"},
        {"1.0", "push1"},
        {"0", "push0"},
        {"2e3", "pushrealint 2000"},
        {"2.0", "-pushreal 2"},
        {"3i", "pushintimag 3"},
        {"0i", "push0"},
        {"1j", "pushj"},
        {"2.5i", "-pushimag 2.5"},
        {"1single", "-pushsinglereal 1"},
        {"2isingle", "-pushsingleimag 2"},
        {"40000", "-pushreal 40000"},
        {"-32768", "-pushreal 32768; uminus"},
        {".5", "-pushreal 0.5"},
        {"1e", "push1"},
        {"5int8", "pushint8 5"},
        {"300uint8", "pushuint8 300"},
        {"70000int32", "pushint32wide 70000"},
        {"7uint32", "pushuint32 7"},
        {"5000000000int64", "pushint64wide 5000000000"},
        {"12int64", "pushint64 12"},
        {"0xFFuint64", "pushuint64 255"},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text), g.listing) << g.text;
}

TEST_F(ExprCompile, DecimalLiteralsAreCorrectlyRounded) {
    // Each literal must give exactly the double that strtod gives for it.
    const char* cases[] = {"0.3",   "0.1",         "2.675",     "1.7976931348623157e308",
                           "5e-324", "123.456e-2", "0.000001", "9007199254740993",
                           "1e23",  "4.35",        "0.1e1",     "1e400",
                           "1e-400", "1.e5", ".5e-3", "0.30000000000000004"};
    // The list includes values at the edges of the double range and hard rounding cases.
    // 9007199254740993 is 2^53 + 1, halfway between two doubles, and must go to the even
    // neighbour. 1e400 overflows to infinity and 1e-400 underflows to zero.
    for (const char* text : cases) {
        ExprResult r = compile(text);
        ASSERT_EQ(r.rc, 0) << text;
        double expected = std::strtod(text, nullptr);
        // The literal's instruction: the last 5 units hold opcode and double,
        // or it is a short form checked through its value.
        ASSERT_EQ(evaluate(text), 0) << text;
        double value = topScalar();
        // The bytes are compared, not the numbers, so a difference in the last bit or in the sign
        // of zero is caught.
        EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << text << " gave " << value;
        // Removes the result so that the next literal starts with the stack as it was.
        popValue(ctx);
    }
}

TEST_F(ExprCompile, DoubleOperandsAreAligned) {
    // Eight bytes are four code units, so starts 0 to 3 cover every possible offset of the first
    // instruction.
    for (int16_t start : {0, 1, 2, 3}) {
        ExprOptions o;
        o.codeStart = start;
        ExprResult r = compile("2.5+0.25", o);
        ASSERT_EQ(r.rc, 0);
        // The buffer has not been refilled since the compilation, so this is the same base the
        // code was written to.
        int16_t* base = aligned();
        int64_t at = start;
        const int64_t end = start + int64_t(r.code.size());
        int found = 0;
        while (at < end) {
            if (base[at] == zem::kOpPushreal) {
                // The double follows its opcode directly. For it to begin on a multiple of four
                // units, the opcode must stand one unit before that.
                EXPECT_EQ(reinterpret_cast<uintptr_t>(base + at + 1) & 7, 0u);
                ++found;
            }
            // Stepping by whole instructions keeps the loop from taking part of a double for an
            // opcode.
            at += zem::getInstructionLength(base + at);
        }
        // Both numbers need a full double. Without this count the alignment check would also pass
        // if none were found.
        EXPECT_EQ(found, 2);
    }
}

TEST_F(ExprCompile, StringLiterals) {
    // One character above 8 bits makes the whole literal 16-bit, including the characters before
    // it. U+1F600 does not fit one 16-bit unit and is stored as a surrogate pair, while a lone
    // surrogate such as D800 adds no character. \x without digits gives character 0, and up to
    // three octal digits are read, so \101 is A.
    const Golden cases[] = {
        {"'it''s'", "-pushstring \"it's\""},
        {"'\\x41'", "-pushstring \"A\""},
        {"'\\x'", "-pushstring \"\\x00\""},
        {"'a\\nb\\t'", "-pushstring \"a\\nb\\t\""},
        {"'\\101\\7'", "-pushstring \"A\\x07\""},
        {"'\\\\\\''", "-pushstring \"\\\\'\""},
        {"'\\u20ac'", "pushwstring \"\\u20ac\""},
        {"'ab\\u20ac'", "pushwstring \"ab\\u20ac\""},
        {"'\\U0001F600'", "pushwstring \"\\ud83d\\ude00\""},
        {"'\\UD800x'", "-pushstring \"x\""},
        {"''", "-pushstring \"\""},
    };
    for (const Golden& g : cases) EXPECT_EQ(list(g.text), g.listing) << g.text;
}

TEST_F(ExprCompile, WideStringOption) {
    ctx->stringLiteralOption = 1;
    // The same text without the option would be stored in 8 bits, since both characters fit.
    EXPECT_EQ(list("'ab'"), "pushwstring \"ab\"");
}

// The hook is a plain function without access to the fixture, so the events are collected in a
// global. Tests clear it before a compilation whose events they compare.
std::vector<std::string> gEvents;
int gStopAnswer = 0;

int recordEvent(zem::EngineContext*, intptr_t, int64_t event, const char* name) {
    // The event number is a character code: v for a variable and c for a call. A missing name is
    // recorded as empty text, since a string cannot be built from a null pointer.
    gEvents.push_back(std::string(1, char(event)) + ":" + (name ? name : ""));
    // Only the call of plus returns the chosen answer. Other events return 0, which lets the
    // compilation continue.
    return gEvents.back() == "c:plus" ? gStopAnswer : 0;
}

TEST_F(ExprCompile, CompileEvents) {
    const char* texts[] = {"1+2", "x(end)+s.a", "@(u)u+x", "{1,'a'}", "a?b:c", "-x'"};
    ExprOptions o = withLocals();
    for (const char* text : texts) {
        // The reference listing is made while no hook is set, which is why the hook is removed
        // again at the end of each pass.
        const std::string plain = list(text, o);
        ctx->compileHook = &recordEvent;
        gEvents.clear();
        gStopAnswer = 0;
        EXPECT_EQ(list(text, o), plain) << text;  // the same code with a hook
        EXPECT_FALSE(gEvents.empty()) << text;
        ctx->compileHook = nullptr;
    }
    ctx->compileHook = &recordEvent;
    gEvents.clear();
    EXPECT_EQ(list("a-b", o), "getvar 1; getvar 2; minus");
    // Events come in the order of the code: both operands before the operator that uses them.
    EXPECT_EQ(gEvents, (std::vector<std::string>{"v:a", "v:b", "c:minus"}));
    // A nonzero answer ends the compilation with that answer.
    gStopAnswer = 77;
    // The number is arbitrary. It only has to come back unchanged as the result of the
    // compilation.
    EXPECT_EQ(compile("1+2", o).rc, 77);
    ctx->compileHook = nullptr;
}

TEST_F(ExprCompile, DecodedCharacters) {
    // UTF-8 text through the host's decoder: e-acute fits 8 bits, the euro
    // sign makes the literal 16-bit.
    ctx->decodeCallback = zem::utf8DecodeCallback;
    EXPECT_EQ(list("'\xc3\xa9'"), "-pushstring \"\\xe9\"");
    EXPECT_EQ(list("'a\xe2\x82\xac'"), "pushwstring \"a\\u20ac\"");
    // Without a decoder each byte is one character.
    ctx->decodeCallback = nullptr;
    EXPECT_EQ(list("'\xc3\xa9'"), "-pushstring \"\\xc3\\xa9\"");
}

TEST_F(ExprCompile, EmbeddedText) {
    std::strcpy(ctx->commentOpenMarker, "%>");
    std::strcpy(ctx->commentCloseMarker, "<%");
    ExprResult r = compile("%>hello<%");
    // With the marker option at its initial setting, the text between the markers is an ordinary
    // string value and counts as one output.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(listing(r.code), "-pushstring \"hello\"");
    EXPECT_EQ(r.produced, 1);
    // With the option set the text is displayed and leaves nothing on the stack, so the expression
    // is compiled with no value wanted.
    ctx->commentMarkerOption = 1;
    ExprOptions o;
    o.wanted = 0;
    r = compile("%>hello<%", o);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(listing(r.code), "-dispstring \"hello\"");
    EXPECT_EQ(r.produced, 0);
}

TEST_F(ExprCompile, InlineData) {
    // Four base64 characters give three bytes, and each "=" at the end gives one byte less. Blanks
    // between groups are skipped.
    EXPECT_EQ(list("@/base64 QUJD"), "pushuint8array [41 42 43]");
    EXPECT_EQ(list("@/base64 QQ=="), "pushuint8array [41]");
    EXPECT_EQ(list("@/base64 QUI="), "pushuint8array [41 42]");
    EXPECT_EQ(list("@/base64 QUJD QUJD"), "pushuint8array [41 42 43 41 42 43]");
    // The characters must come in full groups of four, so QQ without its padding is refused. Q===
    // is refused because a single character carries only 6 bits, not a whole byte.
    EXPECT_EQ(compile("@/base64 QQ").rc, zem::kErrBadBase64Data);
    EXPECT_EQ(compile("@/base64 Q===").rc, zem::kErrBadBase64Data);
    EXPECT_EQ(compile("@/hex 41").rc, zem::kErrBadInlineDataType);
}

struct ErrorCase {
    const char* text;
    int code;
};

TEST_F(ExprCompile, Errors) {
    // The code depends on where the fault is noticed. [1,] is reported at the bracket because an
    // element is missing before it, while (1 runs out of text and is incomplete. A comma is
    // refused in plain parentheses, since they group and do not build a list. 12int7 has a size
    // that is not supported, but 12int has none and is no suffix at all.
    const ErrorCase cases[] = {
        {"09", zem::kErrUnrecognizedToken},
        {"'abc", zem::kErrUnterminatedString},
        {"1+", zem::kErrIncompleteExpr},
        {"", zem::kErrIncompleteExpr},
        {"(a,b)", zem::kErrUnexpectedComma},
        {"a;b", zem::kErrUnexpectedSemicolon},
        {"a)", zem::kErrUnexpectedExprEnd},
        {"[a)", zem::kErrUnexpectedRightPar},
        {"(a]", zem::kErrUnexpectedRightBracket},
        {"[1,]", zem::kErrUnexpectedRightBracket},
        {"(a}", zem::kErrUnexpectedRightBrace},
        {"12int7", zem::kErrUnsupportedIntSize},
        {"12ints8", zem::kErrUnsupportedIntSize},
        {"12int", zem::kErrUnrecognizedToken},
        {"12xint8", zem::kErrUnrecognizedToken},
        {"'\\q'", zem::kErrUnknownEscape},
        {"\"a\"", zem::kErrUnrecognizedToken},
        {"a b", zem::kErrUnrecognizedToken},
        {"a=b", zem::kErrUnrecognizedToken},
        {"#", zem::kErrUnrecognizedToken},
        {"(1", zem::kErrIncompleteExpr},
        {"[1", zem::kErrIncompleteExpr},
    };
    for (const ErrorCase& e : cases) {
        ExprOptions o = withLocals();
        EXPECT_EQ(compile(e.text, o).rc, e.code) << e.text;
    }
}

TEST_F(ExprCompile, ErrorMessagesNameTheToken) {
    EXPECT_EQ(compile("09").rc, zem::kErrUnrecognizedToken);
    char text[200];
    int64_t length = 0;
    zem::getErrorMessageText(ctx, zem::kErrUnrecognizedToken, 1, text, sizeof text, &length);
    // The 0 starts an octal number and 9 is no octal digit, so the number ends there. The message
    // names the rest, '9', and not the whole of 09.
    EXPECT_NE(std::string(text).find("'9'"), std::string::npos) << text;
    EXPECT_EQ(compile("1+").rc, zem::kErrIncompleteExpr);
    const zem::ErrorRecord* record = zem::findErrorRecord(ctx, zem::kErrIncompleteExpr, 0);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->message, "Incomplete expression");
}

TEST_F(ExprCompile, WantedAndProduced) {
    ExprOptions o = withLocals();
    o.wanted = 2;
    // An operator gives exactly one value, so asking for two fails at compile time.
    EXPECT_EQ(compile("x+1", o).rc, zem::kErrIncorrectNargout);
    o.wanted = 1;
    ExprResult r = compile("x+1", o);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.produced, 1);
    // The position is the number of characters consumed, here all three.
    EXPECT_EQ(r.position, 3);
}

TEST_F(ExprCompile, ForRange) {
    ExprOptions o = withLocals();
    // For a loop range the outermost colon uses makevec in place of colon. Inside parentheses the
    // range is an ordinary subexpression, so (1:n) keeps colon even with the flag set.
    o.flags = zem::forRange;
    EXPECT_EQ(list("1:n", o), "push1; getvar 6; makevec 2");
    EXPECT_EQ(list("1:2:n", o), "push1; pushrealint 2; getvar 6; makevec 3");
    EXPECT_EQ(list("(1:n)", o), "push1; getvar 6; colon 2");
    o.flags = 0;
    EXPECT_EQ(list("1:n", o), "push1; getvar 6; colon 2");
}

TEST_F(ExprCompile, ItemStackLimit) {
    ExprOptions o;
    // Room for three items of six words each. Two nested parentheses fit in it, four do not.
    o.itemWords = 6 * 3;
    EXPECT_EQ(compile("((1))", o).rc, 0);
    EXPECT_EQ(compile("((((1))))", o).rc, zem::kErrTooManyNestedSubexpr);
}

TEST_F(ExprCompile, CodeBufferFull) {
    ExprOptions o;
    o.capacity = 6;
    // Four numbers and three operators are seven instructions of at least one unit each, so six
    // units cannot hold them.
    EXPECT_EQ(compile("1+2+3+4", o).rc, zem::kErrCodeOverflow);
    o.capacity = 4;
    // The opcode and the four units of the double make five, one more than the buffer has.
    EXPECT_EQ(compile("2.5", o).rc, zem::kErrCodeOverflow);
    EXPECT_EQ(compile("'abcdefgh'", o).rc, zem::kErrCodeOverflow);
    o.locals = {"x"};
    // Trying each small size puts the end of the buffer inside different instructions in turn:
    // numbers, the string, the index and the inline data. The compile helper checks the units
    // after the capacity on each pass.
    for (int64_t capacity = 0; capacity < 40; ++capacity) {
        o.capacity = capacity;
        ExprResult r = compile("[1,2.5;'abc',x(end)]+@/base64 QUJD", o);
        EXPECT_TRUE(r.rc == 0 || r.rc == zem::kErrCodeOverflow || r.rc == zem::kErrUnknownFun)
            << capacity << " " << r.rc;
        EXPECT_LE(int64_t(r.code.size()), capacity);
    }
}

TEST_F(ExprCompile, NoWriteBeyondTheCapacity) {
    // The texts are chosen for code that is hard to bound: strings that become 16-bit after narrow
    // characters, inline data, matrices of doubles with their alignment, anonymous functions and
    // wide integers.
    const char* texts[] = {"'abcdefghij\\u20ac'", "'abc'+'\\u20acdefghijkl'", "@/base64 QUJDREVGR0hJSktM",
                           "[1.5,2.5;3.5,4.5]", "@(u)u+x+y", "70000int32+5000000000int64"};
    ExprOptions o;
    o.locals = {"x", "y"};
    for (const char* text : texts) {
        for (int64_t capacity = 0; capacity < 48; ++capacity) {
            o.capacity = capacity;
            ExprResult r = compile(text, o);
            EXPECT_TRUE(r.rc == 0 || r.rc == zem::kErrCodeOverflow) << text << " " << r.rc;
            // The reported length must stay within the capacity too, also when the compilation
            // failed.
            EXPECT_LE(int64_t(r.code.size()), capacity) << text;
        }
    }
}

TEST_F(ExprCompile, OneCompilationStaysWithin32767Units) {
    // 1+1+...: two units per term; far more than 32767 units of code.
    std::string text = "1";
    // With 17000 added terms the code would need 1 + 2 * 17000 = 34001 units. The buffer has
    // 60000, so the error can come only from the limit on one compilation.
    for (int i = 0; i < 17000; ++i) text += "+1";
    ExprOptions o;
    o.capacity = 60000;
    ExprResult r = compile(text, o);
    EXPECT_EQ(r.rc, zem::kErrCodeOverflow);
    EXPECT_LE(int64_t(r.code.size()), zem::kMaxCompilationUnits);
    // A shorter one fits.
    text = "1";
    for (int i = 0; i < 16000; ++i) text += "+1";
    r = compile(text, o);
    EXPECT_EQ(r.rc, 0);
    // The first number takes one unit and each further term two, a push and a plus, giving 32001
    // units, just below the limit.
    EXPECT_EQ(int64_t(r.code.size()), 1 + 2 * 16000);
}

// ---------------------------------------------------------------------------
// Values of compiled code

// mpower (data 1) and mtimes (data 2) of two real scalars, standing in for
// the matrix operators of the core builtins.
int scalarOperator(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin != 2) return zem::kErrIllegal;
    double a = 0, b = 0;
    // The right operand was pushed last and is therefore popped first. In the other order 2^3
    // would be computed as 9 instead of 8.
    if (int rc = zem::popRealScalar(ctx, &b)) return rc;
    if (int rc = zem::popRealScalar(ctx, &a)) return rc;
    return zem::pushRealScalar(ctx, data == 1 ? std::pow(a, b) : a * b);
}

// Fixture for tests that run their code. It registers native mpower and mtimes, so "^" and "*"
// compile to native calls here and not to the operator instructions listed by the ExprCompile
// tests.
class ExprRun : public ExprTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, before ctx is used for the registration.
        ExprTest::SetUp();
        table_[0] = zem::makeBuiltin("mpower", &scalarOperator, 1, 2, 2, 0, 1);
        table_[1] = zem::makeBuiltin("mtimes", &scalarOperator, 2, 2, 2, 0, 1);
        table_[2] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, table_, 0), 0);
    }
    double value(const std::string& text) {
        EXPECT_EQ(evaluate(text), 0) << text;
        double v = topScalar();
        // Takes the result off again, so that many expressions can be evaluated in one test
        // without filling the stack.
        popValue(ctx);
        return v;
    }
    zem::BuiltinRecord table_[3];
};

TEST_F(ExprRun, ScalarValues) {
    struct Case {
        const char* text;
        double value;
    };
    // The values confirm the grouping seen in the listings: 2^3^2 is 8^2 = 64, -2^2 is -(2^2) =
    // -4, and 0?1:0?2:3 reaches the last branch. 017+0x1F adds 15 and 31. The sums and products
    // with fractions are written as expressions so that they carry the same rounding as the
    // compiled code.
    const Case cases[] = {
        {"1+2", 3},           {"2^3^2", 64},       {"-2^2", -4},         {"017+0x1F", 46},
        {"1-2-3", -4},        {"2*3+4", 10},       {"2*(3+4)", 14},      {"0.1+0.2", 0.1 + 0.2},
        {"1?2:3", 2},         {"0?2:3", 3},        {"0?1:0?2:3", 3},     {"1.5e1", 15},
        {"0b1111", 15},       {"-3", -3},          {"5-+2", 3},          {"0.3*10", 0.3 * 10},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text), c.value) << c.text;
    EXPECT_EQ(value("0.3"), 3.0 / 10.0);
}

TEST_F(ExprRun, OptimisedCodeGivesTheSameValues) {
    // The level has to be set before compiling, since it governs the code that is produced.
    ctx->optimizationLevel = 4;
    struct Case {
        const char* text;
        double value;
    };
    // Many of these have a minus next to a constant, where the two could be merged. In -(1?2:1)
    // the minus comes after both branches have met. Merging it with the constant just before it
    // would negate only the second branch and give 2 instead of -2.
    const Case cases[] = {
        {"-1", -1},    {"abs(-3)", 3}, {"-2.5", -2.5}, {"--4", 4},      {"sign(-2.5)", -1},
        {"1+-2", -1},  {"1?-2:3", -2}, {"0?-2:-3", -3}, {"-(1?2:1)", -2}, {"-(0?2:1)", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(value(c.text), c.value) << c.text;
}

TEST_F(ExprRun, ConditionalStrings) {
    ASSERT_EQ(evaluate("1?'yes':'no'"), 0);
    EXPECT_EQ(topString(), "yes");
    // The first string is removed so that the next check sees the result of its own expression.
    popValue(ctx);
    ASSERT_EQ(evaluate("0?'yes':'no'"), 0);
    EXPECT_EQ(topString(), "no");
}

TEST_F(ExprRun, MatrixLiteral) {
    ASSERT_EQ(evaluate("[1,2;3,4]"), 0);
    // The four elements are expected row by row, in the order they are written.
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(ExprRun, NativeBuiltinTakesOverAnOperator) {
    // mpower is registered by the fixture: "^" calls it.
    ExprResult r = compile("2^3");
    ASSERT_EQ(r.rc, 0);
    // The fixture registered two records, mpower and then mtimes. The last one has the index just
    // below the next free one, so mpower is two below it.
    EXPECT_EQ(listing(r.code),
              "pushrealint 2; pushrealint 3; native " + std::to_string(nextGlobalIndex(0) - 2) +
                  " 2 1");
}

}  // namespace
