// The arithmetic, comparison, conversion and list opcodes run through the
// interpreter, the way compiled code reaches them.

#include <functional>

#include "tests/engine/interp_support.h"

namespace {

using zem_test::BytecodeAsm;
using zem_test::InterpTest;

// Assembles short opcode sequences with BytecodeAsm and runs them on the interpreter, so operand
// order and counts encoded in the code are tested along with the results.
class ArithInterp : public InterpTest {
protected:
    // Runs the code (which leaves one value) and answers the truth of the
    // logical scalar it leaves.
    bool runTruth(BytecodeAsm& a) {
        a.op("retexpr");
        EXPECT_EQ(run(a.code()), 0);
        EXPECT_EQ(values(), 1);
        // 2 is neither truth value, so if getBoolean fails without writing, the answer is false
        // and not a stray true.
        uint8_t truth = 2;
        EXPECT_EQ(zem::getBoolean(ctx, 0, &truth), 0);
        return truth == 1;
    }
};

// Each case leaves one logical scalar. The same opcode tells classes and signs of zero apart,
// which makes it fit for checking the class of a computed result; eq and isequal compare across
// classes.
TEST_F(ArithInterp, IdentityOfComputedValues) {
    struct Case {
        const char* name;
        std::function<void(BytecodeAsm&)> code;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"int8(100) + int8(100) === int8(-56)",
         [](BytecodeAsm& a) {
             // Integer sums wrap instead of saturating: 200 - 256 = -56.
             a.op("pushint8", {100}).op("pushint8", {100}).op("plus").op("pushint8", {-56});
             a.op("same");
         },
         true},
        {"int16(-7) ./ int16(2) === int16(-3)",
         [](BytecodeAsm& a) {
             // -3.5 is cut toward zero to -3; rounding would give -4.
             a.op("pushint16", {-7}).op("pushint16", {2}).op("rdivide").op("pushint16", {-3});
             a.op("same");
         },
         true},
        {"'a' + 'b' === uint16(195)",
         [](BytecodeAsm& a) {
             // The character codes 97 and 98 add up to 195, and the sum has class uint16.
             a.text("a").text("b").op("plus").op("pushuint16", {195}).op("same");
         },
         true},
        {"-uint8(5) === uint8(251)",
         [](BytecodeAsm& a) {
             // Negating an unsigned value wraps: 256 - 5 = 251.
             a.op("pushuint8", {5}).op("uminus").op("pushuint8", {251}).op("same");
         },
         true},
        {"0 === -0", [](BytecodeAsm& a) { a.op("push0").op("push0").op("uminus").op("same"); },
         false},
        {"0 ~== -0", [](BytecodeAsm& a) { a.op("push0").op("push0").op("uminus").op("unsame"); },
         true},
        {"cast(300, 'int8') === int8(44)",
         [](BytecodeAsm& a) {
             // The cast keeps the low byte: 300 - 256 = 44.
             a.op("pushrealint", {300}).text("int8").op("cast").op("pushint8", {44}).op("same");
         },
         true},
        {"NaN == NaN", [](BytecodeAsm& a) {
             // 0 / 0 is computed twice to get two NaN operands.
             a.op("push0").op("push0").op("rdivide").op("push0").op("push0").op("rdivide");
             a.op("eq");
         }, false},
        {"int8(-1) == uint8(255)",
         [](BytecodeAsm& a) { a.op("pushint8", {-1}).op("pushuint8", {255}).op("eq"); }, true},
        {"mod(-7, 3) == 2",
         [](BytecodeAsm& a) {
             // The result takes the sign of the divisor: the remainder -1 plus 3 gives 2.
             a.op("pushrealint", {-7}).op("pushrealint", {3}).op("mod").op("pushrealint", {2});
             a.op("eq");
         },
         true},
        {"isnan(rem(5, 0))",
         [](BytecodeAsm& a) {
             // A zero divisor gives NaN for rem.
             a.op("pushrealint", {5}).op("push0").op("rem").op("isnan");
         },
         true},
        {"isequal(1, 1, int8(1))",
         [](BytecodeAsm& a) {
             // The operand 3 is the number of values compared; the differing class of the last
             // does not matter.
             a.op("push1").op("push1").op("pushint8", {1}).op("isequal", {3});
         },
         true},
        {"not(logical(1))", [](BytecodeAsm& a) { a.op("push1").op("logical").op("not"); }, false},
        {"xor(1, 0)", [](BytecodeAsm& a) { a.op("push1").op("push0").op("xor"); }, true},
        {"ischar('x')", [](BytecodeAsm& a) { a.text("x").op("ischar"); }, true},
        {"isrow('xy')", [](BytecodeAsm& a) { a.text("xy").op("isrow"); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BytecodeAsm a;
        c.code(a);
        EXPECT_EQ(runTruth(a), c.expected);
        // The frame left by the run goes first, then the values, so that the next case again finds
        // exactly one value in runTruth.
        zem::unwindFrames(ctx, 0);
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(ArithInterp, TypecastThroughTheInterpreter) {
    BytecodeAsm b;
    // Typecast keeps the bits: single 1.0 is 0x3F800000, which read as uint32 is 1065353216.
    b.real(1.0, "-pushsinglereal").text("uint32").op("typecast").op("retexpr");
    ASSERT_EQ(run(b.code()), 0);
    int64_t value = 0;
    ASSERT_EQ(zem::getIntegerScalar(ctx, 0, 1, &value), 0);
    EXPECT_EQ(value, 1065353216);
}

TEST_F(ArithInterp, ListsJoinAndPrepend) {
    BytecodeAsm a;
    a.op("push1").op("pushrealint", {2}).op("makelist", {2});
    a.op("pushrealint", {3}).op("makelist", {1});
    a.op("join", {2});
    // The stack holds the joined list {1, 2, 3} with 0 above it. The roll swaps the two, since the
    // element has to lie below the list, and prepending then takes both and leaves {0, 1, 2, 3}.
    a.op("pushrealint", {0}).op("rolln", {2, 1}).op("prependtolist", {2});
    a.op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    int64_t n = 0;
    ASSERT_EQ(zem::getListItems(ctx, 0, &n, nullptr), 0);
    ASSERT_EQ(n, 4);
    for (int64_t k = 1; k <= 4; ++k) {
        // Items count from 1, so item k holds k - 1. The item is pushed above the list and must be
        // popped, or the list would no longer be at depth 0 in the next round.
        ASSERT_EQ(zem::getListItem(ctx, 0, k), 0);
        EXPECT_EQ(topScalar(), double(k - 1));
        zem::popValue(ctx);
    }
}

TEST_F(ArithInterp, IncompatibleSizesAreReported) {
    BytecodeAsm a;
    // Rows of two and three elements: neither is a scalar that could be expanded, so plus fails
    // and the run ends with its code.
    a.op("push1").op("pushrealint", {2}).op("horzcat", {2});
    a.op("push1").op("pushrealint", {2}).op("pushrealint", {3}).op("horzcat", {3});
    a.op("plus").op("retexpr");
    EXPECT_EQ(run(a.code()), zem::kErrIncompSize);
}

}  // namespace
