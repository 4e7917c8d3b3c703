// ndims, size, length and numel.

#include "builtins/core/size.h"

#include <functional>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Checks how ndims, size, length and numel describe values of different kinds. A query takes the
// value on top of the stack, or for size also a dimension lying above it, and pushes its answers
// with the first on top. One test puts the four questions to copies of the same value; the others
// cover size with several outputs, size along one dimension, and null, which has no shape and must
// stay on the stack when a query fails.
class SizeTest : public ArrayTest {};

struct ShapeCase {
    const char* name;
    std::function<void(SizeTest*)> push;
    std::vector<double> size;  // size(x)
    double ndims, length, numel;
};

TEST_F(SizeTest, ShapesOfEveryKind) {
    // length is the largest dimension even when another one is 0: zeros(0, 3) has length 3 but
    // numel 0. Lists and the single structure report one dimension although size gives two entries
    // for them, and an empty list is 0-by-0, not 1-by-0.
    const std::vector<ShapeCase> cases = {
        {"[]", [](SizeTest* t) { t->empty(); }, {0, 0}, 2, 0, 0},
        {"zeros(0, 3)", [](SizeTest* t) { t->emptyShape(3); }, {0, 3}, 2, 3, 0},
        {"5", [](SizeTest* t) { t->scalar(5); }, {1, 1}, 2, 1, 1},
        {"2-by-3 complex",
         [](SizeTest* t) { t->matrix(2, 3, {1, 2, 3, 4, 5, 6}, {1, 1, 1, 1, 1, 1}); }, {2, 3}, 2, 3,
         6},
        {"zeros(2, 3, 4)", [](SizeTest* t) { t->array({2, 3, 4}, std::vector<double>(24)); },
         {2, 3, 4}, 3, 4, 24},
        {"2-by-5-by-3 int8", [](SizeTest* t) { t->integers(1, false, {2, 5, 3}, {}); }, {2, 5, 3},
         3, 5, 30},
        {"'abc'", [](SizeTest* t) { t->text("abc"); }, {1, 3}, 2, 3, 3},
        {"logical 2-by-2", [](SizeTest* t) { t->logicals({2, 2}, {1, 0, 1, 0}); }, {2, 2}, 2, 2, 4},
        {"list of 3", [](SizeTest* t) { t->list({1, 2, 3}); }, {1, 3}, 1, 3, 3},
        {"empty list", [](SizeTest* t) { t->list({}); }, {0, 0}, 1, 0, 0},
        {"structure", [](SizeTest* t) { t->structure({t->id("a")}, {1}); }, {1, 1}, 1, 1, 1},
        {"2-by-3 cell", [](SizeTest* t) { t->cell({2, 3}, {1, 2, 3, 4, 5, 6}); }, {2, 3}, 2, 3, 6},
    };
    for (const ShapeCase& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push(this);
        // A query replaces its operand with the answer, so the original and three copies serve the
        // four calls. The pops in between bring the next copy to the top.
        ASSERT_EQ(zem::duplicateValues(ctx, 0, 1), 0);
        ASSERT_EQ(zem::duplicateValues(ctx, 0, 1), 0);
        ASSERT_EQ(zem::duplicateValues(ctx, 0, 1), 0);
        ASSERT_EQ(zem::size(ctx, 1, 1), 0);
        EXPECT_EQ(classOf(0), "double");
        EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, int64_t(k.size.size())}));
        EXPECT_EQ(reals(0), k.size);
        zem::popValue(ctx);
        ASSERT_EQ(zem::ndims(ctx), 0);
        EXPECT_EQ(scalarAt(0), k.ndims);
        zem::popValue(ctx);
        ASSERT_EQ(zem::lengthOrNumel(ctx, 0), 0);
        EXPECT_EQ(scalarAt(0), k.length);
        zem::popValue(ctx);
        ASSERT_EQ(zem::lengthOrNumel(ctx, 1), 0);
        EXPECT_EQ(scalarAt(0), k.numel);
        zem::popValue(ctx);
        EXPECT_EQ(depthCount(), 0);
    }
}

TEST_F(SizeTest, SeveralResults) {
    struct Case {
        const char* name;
        std::function<void()> push;
        int64_t nargout;
        std::vector<double> results;  // first result first
    };
    // Outputs past the last dimension are 1, but 0 for an empty array or list. With fewer outputs
    // than dimensions the rest is dropped and not folded into the last output: zeros(2, 3, 4)
    // gives 2 and 3, not 2 and 12.
    const std::vector<Case> cases = {
        {"[a, b, c] = size(ones(2, 3))", [&] { matrix(2, 3, {1, 1, 1, 1, 1, 1}); }, 3, {2, 3, 1}},
        {"[a, b, c] = size([])", [&] { empty(); }, 3, {0, 0, 0}},
        {"[r, c] = size(zeros(2, 3, 4))", [&] { array({2, 3, 4}, std::vector<double>(24)); }, 2,
         {2, 3}},
        {"[a, b, c] = size of a list", [&] { list({1, 2}); }, 3, {1, 2, 1}},
        {"[a, b, c] = size of an empty list", [&] { list({}); }, 3, {0, 0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::size(ctx, 1, k.nargout), 0);
        ASSERT_EQ(depthCount(), k.nargout);
        for (int64_t i = 0; i < k.nargout; ++i) EXPECT_EQ(scalarAt(i), k.results[size_t(i)]);
    }
}

TEST_F(SizeTest, SizeAlongADimension) {
    struct Case {
        const char* name;
        std::function<void()> push;  // the value; the dim is pushed after
        double dim;
        int code;
        double result;
    };
    // The same rule holds for a dimension past the last: 1 for a 2-by-3 array but 0 for a 0-by-3
    // one. Dimensions count from 1, so 0 is a bad dimension, while 1.5 fails earlier in kind, as
    // not being an integer.
    const std::vector<Case> cases = {
        {"size(zeros(2, 3, 4), 3)", [&] { array({2, 3, 4}, std::vector<double>(24)); }, 3, 0, 4},
        {"size(zeros(2, 3), 3)", [&] { matrix(2, 3, std::vector<double>(6)); }, 3, 0, 1},
        {"size(zeros(0, 3), 3)", [&] { emptyShape(3); }, 3, 0, 0},
        {"size(zeros(0, 3), 2)", [&] { emptyShape(3); }, 2, 0, 3},
        {"size(list, 2)", [&] { list({1, 2, 3}); }, 2, 0, 3},
        {"size(list, 1)", [&] { list({1, 2, 3}); }, 1, 0, 1},
        {"size(int8, 2)", [&] { integers(1, false, {2, 5}, {}); }, 2, 0, 5},
        {"size(x, 0)", [&] { scalar(1); }, 0, zem::kErrBadDim, 0},
        {"size(x, 1.5)", [&] { scalar(1); }, 1.5, zem::kErrNonIntArg, 0},
        {"size(null, 1)", [&] { zem::pushNull(ctx); }, 1, zem::kErrWrongType47, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        scalar(k.dim);
        ASSERT_EQ(zem::size(ctx, 2, 1), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(scalarAt(0), k.result);
    }
    clear();
    scalar(1);
    row({1, 2});
    EXPECT_EQ(zem::size(ctx, 2, 1), zem::kErrNonScalarArg);
    clear();
    scalar(1);
    scalar(1);
    // One dimension has one size, so a second output is refused.
    EXPECT_EQ(zem::size(ctx, 2, 2), zem::kErrTooManyArgout);
}

TEST_F(SizeTest, ValuesWithoutShape) {
    for (int op = 0; op < 4; ++op) {
        SCOPED_TRACE(op);
        clear();
        ASSERT_EQ(zem::pushNull(ctx), 0);
        // The four values of op stand for ndims, size, length and numel, in that order.
        const int rc = op == 0   ? zem::ndims(ctx)
                       : op == 1 ? zem::size(ctx, 1, 1)
                       : op == 2 ? zem::lengthOrNumel(ctx, 0)
                                 : zem::lengthOrNumel(ctx, 1);
        EXPECT_EQ(rc, zem::kErrWrongType47);
        EXPECT_EQ(depthCount(), 1);
    }
}

}  // namespace
