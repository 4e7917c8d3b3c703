// sub2ind and ind2sub in element order (row by row within each page).

#include "builtins/core/subscripts.h"

#include <functional>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Calls sub2ind and ind2sub on the engine context and compares what they leave on its stack with
// tables of expected values. A table row pushes its operands through the fixture's helpers, the
// function is called with an argument or output count, and shapes and values are read back by
// position. The stack is shared by the rows, so it is cleared before each one. The two tests
// mirror each other: in a 2-by-3 array, subscripts 2, 1 give index 4, and index 4 gives back 2, 1.
class SubscriptTest : public ArrayTest {};

// The last subscript of a pair moves fastest, and pages follow whole rows: for size [2 3 4 5] and
// subscripts 2, 3, 4, 5 the index is 3 + 1*3 + 3*6 + 4*24 = 120.
TEST_F(SubscriptTest, Sub2ind) {
    struct Case {
        const char* name;
        std::function<void()> push;
        // Operand count including the size, so a size with two subscripts is 3.
        int64_t n;
        int code;
        std::vector<int64_t> dims;
        std::vector<double> values;
    };
    // Fractions are dropped (2.7, 1.2 act as 2, 1) and the range is not enforced: 5, 7 in [2 3]
    // gives 4*3 + 7 = 19.
    const std::vector<Case> cases = {
        {"sub2ind([2 3], 2, 1)", [&] { row({2, 3}); scalar(2); scalar(1); }, 3, 0, {1, 1}, {4}},
        {"sub2ind([2 3], 1, 3)", [&] { row({2, 3}); scalar(1); scalar(3); }, 3, 0, {1, 1}, {3}},
        {"sub2ind([2 3 4], 1, 1, 2)", [&] { row({2, 3, 4}); scalar(1); scalar(1); scalar(2); }, 4,
         0, {1, 1}, {7}},
        {"sub2ind([2 3 4 5], 2, 3, 4, 5)",
         [&] { row({2, 3, 4, 5}); scalar(2); scalar(3); scalar(4); scalar(5); }, 5, 0, {1, 1},
         {120}},
        {"sub2ind([2 3], [1 2], 1)", [&] { row({2, 3}); row({1, 2}); scalar(1); }, 3, 0, {1, 2},
         {1, 4}},
        {"sub2ind([2 3], [1; 2], [3; 3])",
         [&] { row({2, 3}); matrix(2, 1, {1, 2}); matrix(2, 1, {3, 3}); }, 3, 0, {2, 1}, {3, 6}},
        {"sub2ind(3, 2, 2)", [&] { scalar(3); scalar(2); scalar(2); }, 3, 0, {1, 1}, {5}},
        {"sub2ind([2 3], 2.7, 1.2)", [&] { row({2, 3}); scalar(2.7); scalar(1.2); }, 3, 0, {1, 1},
         {4}},
        {"sub2ind([2 3], 5, 7) beyond the size", [&] { row({2, 3}); scalar(5); scalar(7); }, 3, 0,
         {1, 1}, {19}},
        {"sub2ind([2 3], 5)", [&] { row({2, 3}); scalar(5); }, 2, 0, {1, 1}, {5}},
        {"sub2ind([2 3], [1 2], [1 2 3])", [&] { row({2, 3}); row({1, 2}); row({1, 2, 3}); }, 3,
         zem::kErrIncompSize, {}, {}},
        {"sub2ind([2 3 4], 1, 1)", [&] { row({2, 3, 4}); scalar(1); scalar(1); }, 3,
         zem::kErrTooFewArgin, {}, {}},
        {"sub2ind([2 3])", [&] { row({2, 3}); }, 1, zem::kErrTooFewArgin, {}, {}},
        {"sub2ind(int8 size, 1, 1)", [&] { int8s({2, 3}); scalar(1); scalar(1); }, 3,
         zem::kErrWrongType, {}, {}},
        {"sub2ind([2 3], int8(1), 1)", [&] { row({2, 3}); int8s({1}); scalar(1); }, 3,
         zem::kErrWrongType, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::sub2ind(ctx, k.n), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(dimsOf(0), k.dims);
        EXPECT_EQ(reals(0), k.values);
    }
    clear();
    // The size and 17 subscripts.
    for (int i = 0; i < 18; ++i) scalar(1);
    EXPECT_EQ(zem::sub2ind(ctx, 18), zem::kErrTooManyArgin);
}

TEST_F(SubscriptTest, Ind2sub) {
    struct Case {
        const char* name;
        std::function<void()> push;
        int64_t nargout;
        int code;
        std::vector<std::vector<double>> outputs;  // first output first
    };
    // An index past the end wraps: 7 in [2 3] has offset 6, and 6 mod 6 leads back to 1, 1. With
    // zero rows there is nothing to wrap by, so offset 4 in [0 3] stays at row 4/3 + 1 = 2.
    const std::vector<Case> cases = {
        {"[i, j] = ind2sub([2 3], 4)", [&] { row({2, 3}); scalar(4); }, 2, 0, {{2}, {1}}},
        {"[i, j] = ind2sub([2 3], 7)", [&] { row({2, 3}); scalar(7); }, 2, 0, {{1}, {1}}},
        {"[i, j, k] = ind2sub([2 3], 5)", [&] { row({2, 3}); scalar(5); }, 3, 0, {{2}, {2}, {1}}},
        {"i = ind2sub([2 3], 5)", [&] { row({2, 3}); scalar(5); }, 1, zem::kErrTooFewArgout, {}},
        {"[i, j] = ind2sub(3, 5)", [&] { scalar(3); scalar(5); }, 2, 0, {{2}, {2}}},
        {"[i, j] = ind2sub([2 3], 1:6)", [&] { row({2, 3}); row({1, 2, 3, 4, 5, 6}); }, 2, 0,
         {{1, 1, 1, 2, 2, 2}, {1, 2, 3, 1, 2, 3}}},
        {"[i, j, k] = ind2sub([2 3 4], 7)", [&] { row({2, 3, 4}); scalar(7); }, 3, 0,
         {{1}, {1}, {2}}},
        {"[i, j] = ind2sub([], 5)", [&] { empty(); scalar(5); }, 2, 0, {{1}, {1}}},
        {"a zero size does not fault", [&] { row({0, 3}); scalar(5); }, 2, 0, {{2}, {2}}},
        {"ind2sub(size, int8)", [&] { row({2, 3}); int8s({1}); }, 2, zem::kErrWrongType, {}},
        {"ind2sub(int8 size, 1)", [&] { int8s({2, 3}); scalar(1); }, 2, zem::kErrWrongType, {}},
        {"17 outputs", [&] { row({2, 3}); scalar(1); }, 17, zem::kErrTooManyArgout, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::ind2sub(ctx, k.nargout), k.code);
        if (k.code != 0) continue;
        // Each requested output must be one stack value, the first at position 0.
        ASSERT_EQ(depthCount(), k.nargout);
        for (int64_t i = 0; i < k.nargout; ++i) EXPECT_EQ(reals(i), k.outputs[size_t(i)]);
    }
    // The outputs have the shape of the index array.
    clear();
    // Index 2 is row 1, column 2 and index 6 is row 2, column 3, hence rows {1, 2} and columns {2,
    // 3}.
    row({2, 3});
    matrix(2, 1, {2, 6});
    ASSERT_EQ(zem::ind2sub(ctx, 2), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2}));
    EXPECT_EQ(reals(1), (std::vector<double>{2, 3}));
}

}  // namespace
