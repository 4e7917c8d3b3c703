// Element reads and writes with real scalar indices, and field steps onto
// structures, that go straight to the element: they must give exactly what
// the general indexing rules give, and leave every other case to them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/assign.h"
#include "engine/index.h"
#include "engine/subscripts.h"
#include "tests/engine/interp_support.h"

using namespace zem;
using zem_test::BytecodeAsm;

namespace {

// Runs short bytecode programs against four variables of one function frame and compares the
// values left in them with the results of the general indexing rules. A program pushes the value
// to store, then a reference to the variable, optionally field steps, then the indices, and ends
// with a store or read instruction. The frame stays in place between programs, so a test can
// prepare variables, run code and inspect them in turn. A test that provokes an error has to drop
// the leftover operands itself before it counts stack values again.
class IndexInPlaceTest : public zem_test::InterpTest {
protected:
    // A function frame whose variables are x, y, s, t (slots 0 to 3).
    void SetUp() override {
        // The base class has to be set up first, because loading the header and entering the frame
        // both work on its context.
        InterpTest::SetUp();
        std::vector<int16_t> h = function(0, {"x", "y", "s", "t"}, {}, 0, {});
        int64_t at = load(h);
        ASSERT_EQ(enterFunction(ctx, nullptr, codeAt(at), 0, 0, 0, 0, 0, 0, 0), 0);
    }
    // The closing abort stops the interpreter without leaving the frame, so the variables can
    // still be read afterwards. Old error output is cleared, so that message checks see only this
    // run. The instruction is appended to the caller's program, so each one should be run once.
    int exec(BytecodeAsm& a) {
        a.op("abort");
        int64_t at = load(a.code());
        startAt(at);
        output.fd2.clear();
        return runInterpreter(ctx, 0);
    }
    void pushMatrix(int64_t rows, int64_t columns, const std::vector<double>& v) {
        double* re = nullptr;
        ASSERT_EQ(pushNewMatrix(ctx, rows, columns, &re, nullptr), 0);
        // Elements are written directly into the new matrix, in row by row order. v must not hold
        // more than rows * columns numbers, since nothing here checks the bound.
        for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
    }
    void setMatrix(int64_t slot, int64_t rows, int64_t columns, const std::vector<double>& v) {
        pushMatrix(rows, columns, v);
        ASSERT_EQ(setVariable(ctx, slot), 0);
    }
    // The variable's descriptor words and real elements.
    struct Value {
        // The third word depends on the type: for a real matrix it is the number of columns, for a
        // typed array the kind. The start value -1 cannot be mistaken for a real descriptor.
        Word flags = -1, words = -1, third = -1;
        std::vector<double> re;
        std::vector<double> im;
    };
    // Pushes the variable, copies its contents into vectors and pops it again, so the stack depth
    // does not change. For values that are not doubles the vectors stay empty and only the
    // descriptor words are filled.
    Value variable(int64_t slot) {
        Value v;
        EXPECT_EQ(getVariable(ctx, slot), 0);
        const Word* d = descriptorAt(ctx, 0);
        v.flags = d[0];
        v.words = d[1];
        v.third = d[2];
        double* re = nullptr;
        double* im = nullptr;
        int64_t count = 0;
        if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) == 0) {
            // The pointers refer to the pushed value, so the elements have to be copied before
            // popValue gives that space up.
            v.re.assign(re, re + count);
            if (im) v.im.assign(im, im + count);
        }
        popValue(ctx);
        return v;
    }
    int64_t depth() { return values(); }
    // Comparing doubles with == would not do here: NaN differs from itself, and -0.0 equals 0.0.
    static uint64_t bits(double x) {
        uint64_t b = 0;
        std::memcpy(&b, &x, 8);
        return b;
    }
};

// x(i) = v for every element, then x(i, j) = v.
TEST_F(IndexInPlaceTest, ScalarStoresWriteTheElement) {
    setMatrix(0, 2, 3, {1, 2, 3, 4, 5, 6});
    for (int i = 1; i <= 6; ++i) {
        BytecodeAsm a;
        // The value goes below the reference and the index above it. The first operand of the
        // store is the number of indices, and the store consumes all three entries, which the
        // depth check confirms.
        a.real(10.0 * i).op("pushvarrefset", {0}).op("pushrealint", {i}).op("setvarindfromref", {1, 0});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        EXPECT_EQ(depth(), 0);
    }
    Value v = variable(0);
    EXPECT_EQ(v.flags, 0);
    EXPECT_EQ(v.words, 6);
    // Six words and three columns mean the matrix still has two rows, so the stores did not
    // reshape it.
    EXPECT_EQ(v.third, 3);
    EXPECT_EQ(v.re, (std::vector<double>{10, 20, 30, 40, 50, 60}));
    // Row by row storage: (2, 1) is the fourth element.
    BytecodeAsm b;
    // With three columns, (2, 1) maps to position (2 - 1) * 3 + 1 = 4, so the old 40 is replaced.
    b.real(-1.0).op("pushvarrefset", {0}).op("pushrealint", {2}).op("pushrealint", {1});
    b.op("setvarindfromref", {2, 0});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(variable(0).re, (std::vector<double>{10, 20, 30, -1, 50, 60}));
}

TEST_F(IndexInPlaceTest, NanAndSignedZeroAreStoredBitForBit) {
    setMatrix(0, 1, 2, {1, 2});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BytecodeAsm a;
    // The sign bit of a NaN and the sign of a zero can get lost when a value is recomputed or
    // converted, so both stores are compared by their bits.
    a.real(-nan).op("pushvarrefset", {0}).op("pushrealint", {1}).op("setvarindfromref", {1, 0});
    a.real(-0.0).op("pushvarrefset", {0}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    Value v = variable(0);
    ASSERT_EQ(v.re.size(), 2u);
    EXPECT_EQ(bits(v.re[0]), bits(-nan));
    EXPECT_EQ(bits(v.re[1]), bits(-0.0));
}

// Indexes outside, zero, negative, fractional or NaN go the general way,
// with its growth and its messages.
TEST_F(IndexInPlaceTest, OtherIndexesKeepTheirRules) {
    struct Case {
        double index;
        int code;
        const char* message;
    } cases[] = {
        {0, kErrIndexOutOfRange, "Index out of range for variable 'x'"},
        {-1, kErrIndexOutOfRange, "Index out of range for variable 'x'"},
        {1.5, kErrNonIntegerIndex, "Non-integer index for variable 'x'"},
        {std::numeric_limits<double>::quiet_NaN(), kErrNonIntegerIndex, "Non-integer index for variable 'x'"},
        {std::numeric_limits<double>::infinity(), kErrIndexOutOfRange, "Index out of range for variable 'x'"},
    };
    for (const Case& c : cases) {
        // The variable is set afresh for each index, so a faulty store in one case cannot hide
        // behind the next.
        setMatrix(0, 1, 3, {1, 2, 3});
        BytecodeAsm a;
        a.real(9.0).op("pushvarrefset", {0}).real(c.index).op("setvarindfromref", {1, 0});
        EXPECT_EQ(exec(a), c.code) << c.index;
        EXPECT_EQ(output.fd2.rfind(c.message, 0), 0u) << output.fd2;
        // A failed store leaves operands on the stack. They are dropped here so that the next case
        // starts empty and variable() pushes onto a clean stack.
        dropValues(ctx, 0, depth());
        EXPECT_EQ(variable(0).re, (std::vector<double>{1, 2, 3}));
    }
    // Beyond the end: growth.
    BytecodeAsm g;
    // Index 5 lies two past the end of a row of three. The row grows to five columns, and the
    // skipped fourth element is filled with 0.
    g.real(9.0).op("pushvarrefset", {0}).op("pushrealint", {5}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(g), 0) << output.fd2;
    EXPECT_EQ(depth(), 0);
    Value v = variable(0);
    EXPECT_EQ(v.third, 5);
    EXPECT_EQ(v.re, (std::vector<double>{1, 2, 3, 0, 9}));
    // (2, 1) of a row grows it into two rows.
    BytecodeAsm r;
    // The row now has five columns, so a second row makes 10 words. The 7 becomes the sixth
    // element and the rest of the new row is 0.
    r.real(7.0).op("pushvarrefset", {0}).op("pushrealint", {2}).op("pushrealint", {1});
    r.op("setvarindfromref", {2, 0});
    ASSERT_EQ(exec(r), 0) << output.fd2;
    v = variable(0);
    EXPECT_EQ(v.words, 10);
    EXPECT_EQ(v.third, 5);
    EXPECT_EQ(v.re, (std::vector<double>{1, 2, 3, 0, 9, 7, 0, 0, 0, 0}));
}

// A complex right-hand side makes the variable complex; a complex variable
// takes a real scalar with a zero imaginary part.
TEST_F(IndexInPlaceTest, ComplexValuesTakeTheGeneralWay) {
    setMatrix(0, 1, 3, {1, 2, 3});
    BytecodeAsm a;
    // Stores 4 + 5i into the second element. The other elements keep their real parts and get an
    // imaginary part of 0.
    a.real(4.0).real(5.0).op("complex").op("pushvarrefset", {0}).op("pushrealint", {2});
    a.op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    Value v = variable(0);
    EXPECT_EQ(v.flags, kFlagComplex);
    EXPECT_EQ(v.re, (std::vector<double>{1, 4, 3}));
    EXPECT_EQ(v.im, (std::vector<double>{0, 5, 0}));
    BytecodeAsm b;
    b.real(8.0).op("pushvarrefset", {0}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    v = variable(0);
    EXPECT_EQ(v.re, (std::vector<double>{1, 8, 3}));
    // Three zeros, and not an empty vector, show that the variable keeps its complex storage
    // although no imaginary part is left.
    EXPECT_EQ(v.im, (std::vector<double>{0, 0, 0}));
}

// Integer and logical targets convert the stored double by their rules.
TEST_F(IndexInPlaceTest, TypedTargetsConvert) {
    void* data = nullptr;
    const int64_t dims[2] = {1, 3};
    ASSERT_EQ(pushLogicalArray(ctx, 2, dims, reinterpret_cast<uint8_t**>(&data)), 0);
    ASSERT_EQ(setVariable(ctx, 1), 0);
    BytecodeAsm a;
    // A logical element can only hold 0 or 1, so the stored 5 must arrive as 1. Writing the bits
    // of the double straight into the array would destroy its neighbours.
    a.real(5.0).op("pushvarrefset", {1}).op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    ASSERT_EQ(getVariable(ctx, 1), 0);
    const Word* d = descriptorAt(ctx, 0);
    EXPECT_EQ(d[2], kKindLogical);
    ArrayView v;
    // The view gives the elements as numbers whatever type they are stored in, which
    // getDoubleArray in variable() does not do for logical values.
    ASSERT_TRUE(arrayViewAt(ctx, 0, &v));
    EXPECT_EQ(v.real[0], 0);
    EXPECT_EQ(v.real[1], 1);
    EXPECT_EQ(v.real[2], 0);
    popValue(ctx);
}

// y = x copies: writing x leaves y alone.
TEST_F(IndexInPlaceTest, CopiesAreNotShared) {
    setMatrix(0, 1, 3, {1, 2, 3});
    BytecodeAsm a;
    // y is assigned in the same program, just before the store. If the two variables shared one
    // record, writing the 5 in place would change both.
    a.op("getvar", {0}).op("setvar", {1});
    a.real(5.0).op("pushvarrefset", {0}).op("pushrealint", {1}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(variable(0).re, (std::vector<double>{5, 2, 3}));
    EXPECT_EQ(variable(1).re, (std::vector<double>{1, 2, 3}));
}

// Reads of x(i) and x(i, j) through a reference and of values on the stack.
TEST_F(IndexInPlaceTest, ScalarReads) {
    setMatrix(0, 2, 3, {1, 2, 3, 4, 5, 6});
    for (int i = 1; i <= 6; ++i) {
        BytecodeAsm a;
        // The result has to be an ordinary real scalar, with flags 0, one word and one column,
        // just as if it had been pushed as a number.
        a.op("pushvarrefget", {0}).op("pushrealint", {i}).op("getvarindfromref", {1, 0, 1});
        ASSERT_EQ(exec(a), 0) << output.fd2;
        ASSERT_EQ(depth(), 1);
        const Word* d = descriptorAt(ctx, 0);
        EXPECT_EQ(d[0], 0);
        EXPECT_EQ(d[1], 1);
        EXPECT_EQ(d[2], 1);
        EXPECT_EQ(topScalar(), i);
        popValue(ctx);
    }
    BytecodeAsm b;
    // (2, 3) maps to (2 - 1) * 3 + 3 = 6, the last element.
    b.op("pushvarrefget", {0}).op("pushrealint", {2}).op("pushrealint", {3}).op("getvarindfromref", {2, 0, 1});
    ASSERT_EQ(exec(b), 0) << output.fd2;
    ASSERT_EQ(depth(), 1);
    EXPECT_EQ(topScalar(), 6);
    popValue(ctx);
    // [10 20; 30 40](2, 1) and (3) of a value.
    BytecodeAsm c;
    // Here the value itself lies on the stack and not a reference. The first extraction takes row
    // 2, column 1 and leaves 30.
    c.op("pushrealint", {10}).op("pushrealint", {20}).op("horzcat", {2});
    c.op("pushrealint", {30}).op("pushrealint", {40}).op("horzcat", {2}).op("vertcat", {2});
    c.op("pushrealint", {2}).op("pushrealint", {1}).op("extractmat", {2, 0, 1});
    // A second row vector goes on top of that 30. Taking its element 2 must replace only the
    // vector, so 8 ends up above an untouched 30.
    c.op("pushrealint", {7}).op("pushrealint", {8}).op("horzcat", {2});
    c.op("pushrealint", {2}).op("extractmat", {1, 0, 1});
    ASSERT_EQ(exec(c), 0) << output.fd2;
    ASSERT_EQ(depth(), 2);
    EXPECT_EQ(topScalar(), 8);
    popValue(ctx);
    EXPECT_EQ(topScalar(), 30);
    popValue(ctx);
}

TEST_F(IndexInPlaceTest, BadReadsKeepTheirMessages) {
    setMatrix(0, 1, 3, {1, 2, 3});
    struct Case {
        double index;
        int code;
        const char* message;
    } cases[] = {
        {4, kErrIndexOutOfRange, "Index out of range for variable 'x'"},
        {0, kErrIndexOutOfRange, "Index out of range for variable 'x'"},
        {2.5, kErrNonIntegerIndex, "Non-integer index for variable 'x'"},
        {std::numeric_limits<double>::quiet_NaN(), kErrNonIntegerIndex, "Non-integer index for variable 'x'"},
    };
    // Unlike a store, a read past the end does not grow the variable, so index 4 of three elements
    // is an error here.
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.op("pushvarrefget", {0}).real(c.index).op("getvarindfromref", {1, 0, 1});
        EXPECT_EQ(exec(a), c.code) << c.index;
        EXPECT_EQ(output.fd2.rfind(c.message, 0), 0u) << output.fd2;
        dropValues(ctx, 0, depth());
    }
    BytecodeAsm b;
    // The variable has a single row, so row 2 is out of range. A store to the same place would
    // have added the row.
    b.op("pushvarrefget", {0}).op("pushrealint", {2}).op("pushrealint", {1}).op("getvarindfromref", {2, 0, 1});
    EXPECT_EQ(exec(b), kErrIndexOutOfRange);
    dropValues(ctx, 0, depth());
}

// s.a(k) = v and s.b.c(k) = v write inside the structure; a new field and
// growth take the general way.
TEST_F(IndexInPlaceTest, FieldElementUpdates) {
    // Field names are passed to the instructions as numbers, so they are interned before the
    // program is put together.
    const int64_t fa = intern("a"), fb = intern("b"), fc = intern("c"), fz = intern("z");
    BytecodeAsm a;
    // Prepares s.a = [0 0 0] and s.b.c = [1 2], so that the stores that follow find existing
    // fields with existing elements.
    a.op("pushrealint", {0}).op("pushrealint", {0}).op("pushrealint", {0}).op("horzcat", {3});
    a.op("pushvarrefset", {2}).op("-extractfield", {int(fa)}).op("setvarfromref");
    a.op("pushrealint", {1}).op("pushrealint", {2}).op("horzcat", {2});
    a.op("pushvarrefset", {2}).op("-extractfield", {int(fb)}).op("-extractfield", {int(fc)}).op("setvarfromref");
    // Sets s.a(k) = 10 * k. The field step turns the reference to s into one to s.a, and the index
    // then applies to that field.
    for (int k = 1; k <= 3; ++k) {
        a.op("pushrealint", {k * 10}).op("pushvarrefset", {2}).op("-extractfield", {int(fa)});
        a.op("pushrealint", {k}).op("setvarindfromref", {1, 0});
    }
    // Two field steps in a row reach s.b.c, whose second element changes from 2 to -2.
    a.op("pushrealint", {-2}).op("pushvarrefset", {2}).op("-extractfield", {int(fb)}).op("-extractfield", {int(fc)});
    a.op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    // t is a copy of s at this point, with a = [10 20 30]. The 99 and the growth that follow must
    // not show up in it.
    a.op("getvar", {2}).op("setvar", {3});
    a.op("pushrealint", {99}).op("pushvarrefset", {2}).op("-extractfield", {int(fa)});
    a.op("pushrealint", {1}).op("setvarindfromref", {1, 0});
    // The field z does not exist yet. Storing 7 at index 2 creates it as [0 7].
    a.op("pushrealint", {7}).op("pushvarrefset", {2}).op("-extractfield", {int(fz)});
    a.op("pushrealint", {2}).op("setvarindfromref", {1, 0});
    // Index 5 is past the three elements of s.a, so the field grows inside the structure and its
    // fourth element becomes 0.
    a.op("pushrealint", {4}).op("pushvarrefset", {2}).op("-extractfield", {int(fa)});
    a.op("pushrealint", {5}).op("setvarindfromref", {1, 0});
    ASSERT_EQ(exec(a), 0) << output.fd2;
    EXPECT_EQ(depth(), 0);
    // Fetches a variable, follows the path of field numbers and returns the numbers found at its
    // end. Dropping the whole depth afterwards clears the stack however many values the steps left
    // on it.
    auto field = [&](int64_t slot, std::initializer_list<int64_t> path) {
        EXPECT_EQ(getVariable(ctx, slot), 0);
        for (int64_t f : path) EXPECT_EQ(getStructField(ctx, 0, f), 0);
        std::vector<double> out;
        double* re = nullptr;
        int64_t count = 0;
        if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr) == 0) out.assign(re, re + count);
        dropValues(ctx, 0, depth());
        return out;
    };
    EXPECT_EQ(field(2, {fa}), (std::vector<double>{99, 20, 30, 0, 4}));
    EXPECT_EQ(field(2, {fb, fc}), (std::vector<double>{1, -2}));
    EXPECT_EQ(field(2, {fz}), (std::vector<double>{0, 7}));
    // The copy still has the three values from before, with neither the 99 nor the two added
    // elements.
    EXPECT_EQ(field(3, {fa}), (std::vector<double>{10, 20, 30}));
    // A field step onto a missing field of a read reference names it.
    BytecodeAsm b;
    b.op("pushvarrefget", {2}).op("-extractfield", {int(intern("q"))});
    EXPECT_EQ(exec(b), kErrUndefField);
    EXPECT_EQ(output.fd2.rfind("Undefined structure field 'q'", 0), 0u) << output.fd2;
    dropValues(ctx, 0, depth());
}

// Where the general way could not convert the indices, it decides.
TEST_F(IndexInPlaceTest, FullDataStackLeavesTheDecisionToTheGeneralWay) {
    setMatrix(0, 1, 3, {1, 2, 3});
    // Stack: rhs, reference, index built by hand.
    ASSERT_EQ(pushRealScalar(ctx, 8.0), 0);
    ASSERT_EQ(pushVariableReference(ctx, 0, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2.0), 0);
    const int64_t saved = ctx->dataCapacity;
    // Leaves two free words on the data stack, too few for the general way to convert the index.
    // The shortcut must not succeed where the general way would report an error.
    ctx->dataCapacity = ctx->dataTop + 2;
    EXPECT_FALSE(storeScalarInPlace(ctx, 1, 0));
    // Declining has to leave the value, the reference and the index untouched, because the general
    // way works on the same three entries next.
    EXPECT_EQ(depth(), 3);
    ctx->dataCapacity = saved;
    // With the old capacity back, the very same operands are accepted and consumed, so it was only
    // the lack of room that prevented the store.
    EXPECT_TRUE(storeScalarInPlace(ctx, 1, 0));
    EXPECT_EQ(depth(), 0);
    EXPECT_EQ(variable(0).re, (std::vector<double>{1, 8, 3}));
    // A colon, three indices or a non-scalar index: not taken.
    ASSERT_EQ(pushRealScalar(ctx, 8.0), 0);
    ASSERT_EQ(pushVariableReference(ctx, 0, 1), 0);
    // The last argument marks a colon, which has no entry of its own on the stack, so only the
    // value and the reference are there.
    EXPECT_FALSE(storeScalarInPlace(ctx, 1, 1));
    ASSERT_EQ(pushRealScalar(ctx, 1.0), 0);
    EXPECT_FALSE(storeScalarInPlace(ctx, 1, 1));
    EXPECT_FALSE(storeScalarInPlace(ctx, 3, 0));
    // The calls above declined and left their operands in place, so these have to be removed by
    // hand.
    dropValues(ctx, 0, depth());
}

}  // namespace
