// The array builtins reached through their opcodes in the interpreter.

#include <cmath>
#include <vector>

#include "tests/engine/interp_support.h"

namespace {

using zem_test::BytecodeAsm;

// Runs hand-assembled bytecode on the engine and reads the results from the value stack, where
// depth 0 is the top.
class ArrayOpcodes : public zem_test::InterpTest {
protected:
    // Copies the dims out, so the vector does not depend on the engine's memory. Two dims are read
    // even when ndims is below 2, and a null pointer gives an empty vector.
    std::vector<int64_t> dimsOf(int64_t depth) {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        EXPECT_EQ(zem::getDims(ctx, depth, &ndims, &dims, nullptr), 0);
        return dims ? std::vector<int64_t>(dims, dims + (ndims < 2 ? 2 : ndims))
                    : std::vector<int64_t>{};
    }
};

// Expected values are listed row by row, the element order of the engine's arrays.
TEST_F(ArrayOpcodes, RangeReshapeAndConcatenation) {
    struct Case {
        const char* name;
        BytecodeAsm code;
        std::vector<int64_t> dims;
        std::vector<double> values;
    };
    std::vector<Case> cases;
    {
        BytecodeAsm a;  // 1:5
        a.op("pushintrange", {1, 5, 1}).op("retexpr");
        cases.push_back({"1:5", a, {1, 5}, {1, 2, 3, 4, 5}});
    }
    {
        BytecodeAsm a;  // 5:-2:1
        // The operands are start, end, step, while the source writes start:step:end. The values 5,
        // 3, 1 land exactly on the end.
        a.op("pushintrange", {5, 1, -2}).op("retexpr");
        cases.push_back({"5:-2:1", a, {1, 3}, {5, 3, 1}});
    }
    {
        BytecodeAsm a;  // reshape(1:6, 2, 3)
        // The operand 3 of reshape counts the array and both sizes. Elements keep their order, so
        // the rows are 1 2 3 and 4 5 6.
        a.op("pushintrange", {1, 6, 1})
            .op("pushrealint", {2})
            .op("pushrealint", {3})
            .op("reshape", {3})
            .op("retexpr");
        cases.push_back({"reshape(1:6, 2, 3)", a, {2, 3}, {1, 2, 3, 4, 5, 6}});
    }
    {
        BytecodeAsm a;  // cat(3, [1 2], [3 4])
        // The dimension is pushed first, lies deepest and is included in cat's count of 3.
        a.op("pushrealint", {3})
            .op("pushintrange", {1, 2, 1})
            .op("pushintrange", {3, 4, 1})
            .op("cat", {3})
            .op("retexpr");
        cases.push_back({"cat(3, [1 2], [3 4])", a, {1, 2, 2}, {1, 2, 3, 4}});
    }
    {
        BytecodeAsm a;  // size(cat(3, [1 2], [3 4]))
        // The operands of size are the number of arguments and the number of results. With one
        // result, the sizes come as a row.
        a.op("pushrealint", {3})
            .op("pushintrange", {1, 2, 1})
            .op("pushintrange", {3, 4, 1})
            .op("cat", {3})
            .op("size", {1, 1})
            .op("retexpr");
        cases.push_back({"size(cat(3, [1 2], [3 4]))", a, {1, 3}, {1, 2, 2}});
    }
    {
        BytecodeAsm a;  // numel(0:0.1:0.7) through colon
        // In doubles 0.7 / 0.1 is slightly below 7, so plain truncation would lose the last
        // element; 8 values are expected.
        a.op("push0").real(0.1).real(0.7).op("colon", {3}).op("numel").op("retexpr");
        cases.push_back({"numel(0:0.1:0.7)", a, {1, 1}, {8}});
    }
    {
        BytecodeAsm a;  // [1, 2; 3, 4] made of horzcat and vertcat
        // Each horzcat leaves one row in place of its two numbers, so vertcat finds exactly two
        // operands.
        a.op("push1")
            .op("pushrealint", {2})
            .op("horzcat", {2})
            .op("pushrealint", {3})
            .op("pushrealint", {4})
            .op("horzcat", {2})
            .op("vertcat", {2})
            .op("retexpr");
        cases.push_back({"[1 2; 3 4]", a, {2, 2}, {1, 2, 3, 4}});
    }
    {
        BytecodeAsm a;  // eye(2, 3)
        a.op("pushrealint", {2}).op("pushrealint", {3}).op("eye", {2}).op("retexpr");
        cases.push_back({"eye(2, 3)", a, {2, 3}, {1, 0, 0, 0, 1, 0}});
    }
    {
        BytecodeAsm a;  // magic(4)
        a.op("pushrealint", {4}).op("magic").op("retexpr");
        cases.push_back({"magic(4)", a, {4, 4},
                         {16, 2, 3, 13, 5, 11, 10, 8, 9, 7, 6, 12, 4, 14, 15, 1}});
    }
    {
        BytecodeAsm a;  // inf(1, 2) then isinf-free check: the value itself
        // Infinity equals itself, so the ordinary comparison of values works here.
        a.op("push1").op("pushrealint", {2}).op("pushinf", {2}).op("retexpr");
        cases.push_back({"inf(1, 2)", a, {1, 2}, {INFINITY, INFINITY}});
    }
    {
        BytecodeAsm a;  // sub2ind([2 3], 2, 1)
        // Linear indices run along rows: row 2, column 1 of a 2-by-3 array is (2 - 1) * 3 + 1 = 4.
        // Counting down columns would give 2.
        a.op("pushrealint", {2})
            .op("pushrealint", {3})
            .op("horzcat", {2})
            .op("pushrealint", {2})
            .op("push1")
            .op("sub2ind", {3})
            .op("retexpr");
        cases.push_back({"sub2ind([2 3], 2, 1)", a, {1, 1}, {4}});
    }
    {
        BytecodeAsm a;  // permute([1 2 3; 4 5 6], [2 1])
        // The order vector [2 1] is built on the stack above the matrix. Swapping the dims turns
        // the columns 1 4, 2 5 and 3 6 into rows.
        a.op("pushintrange", {1, 6, 1})
            .op("pushrealint", {2})
            .op("pushrealint", {3})
            .op("reshape", {3})
            .op("pushrealint", {2})
            .op("push1")
            .op("horzcat", {2})
            .op("permute")
            .op("retexpr");
        cases.push_back({"permute", a, {3, 2}, {1, 4, 2, 5, 3, 6}});
    }
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The reset keeps one case's values from being read as the next one's result.
        ASSERT_EQ(zem::resetEngine(ctx), 0);
        ASSERT_EQ(run(k.code.code()), 0) << output.fd2;
        EXPECT_EQ(dimsOf(0), k.dims);
        EXPECT_EQ(doubles(0), k.values);
    }
}

TEST_F(ArrayOpcodes, SizeWithThreeResultsOfEmpty) {
    // [a, b, c] = size([]): three results, the first on top.
    BytecodeAsm a;
    // One argument and three results; run is told to expect three as well. The third size of [] is
    // 0, not 1.
    a.op("pushemptya").op("size", {1, 3}).op("retexpr");
    ASSERT_EQ(run(a.code(), 3), 0) << output.fd2;
    EXPECT_EQ(topScalar(0), 0);
    EXPECT_EQ(topScalar(1), 0);
    EXPECT_EQ(topScalar(2), 0);
}

TEST_F(ArrayOpcodes, ListConstructorWithNames) {
    const int64_t a = intern("a");
    BytecodeAsm code;
    // The count of makelist covers the name marker and its value, so one pair is 2.
    code.op("pushkey", {a}).op("pushrealint", {7}).op("makelist", {2}).op("retexpr");
    ASSERT_EQ(run(code.code()), 0) << output.fd2;
    // The same interned key that named the field finds it again, and the value is then read from
    // the top.
    ASSERT_EQ(zem::getStructField(ctx, 0, a), 0);
    EXPECT_EQ(topScalar(), 7);
}

}  // namespace
