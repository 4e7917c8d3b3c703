// reshape, squeeze, permute and ipermute.

#include "builtins/core/reshape.h"

#include <functional>
#include <vector>

#include "builtins/core/concat.h"
#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Drives the builtins that change an array's shape or the order of its dimensions, through a value
// stack: a case pushes the value, then the sizes or the order, calls zem::reshape or zem::permute,
// and reads the result at depth 0. A successful call replaces its operands with one value. The
// count passed to reshape also picks the operation, since -1 means squeeze, and the last argument
// of permute is 1 for ipermute. Elements are stored with the column index running fastest, then
// the row, then the page, and the expected values of the permute cases depend on that order.
class ReshapeTest : public ArrayTest {
public:
    void oneToSix() { row({1, 2, 3, 4, 5, 6}); }
};

TEST_F(ReshapeTest, Reshape) {
    struct Case {
        const char* name;
        std::function<void()> push;  // value and sizes
        // Argument count handed to reshape: 3 when two sizes are pushed separately, 2 when one
        // vector holds them.
        int64_t n;
        int code;
        std::vector<int64_t> dims;
    };
    // An empty size is worked out from the other: 6 elements with [] and 2 give 6 / 2 = 3 rows,
    // while 4 does not divide 6, and two empties leave the shape open. Negative sizes fail even
    // though -2 * -3 is 6. Trailing ones are dropped, so [2 3 1 1] gives 2-by-3. A fraction is cut
    // off inside a size vector (2.9 counts as 2) but refused as a separate scalar. 4294967296 is
    // 2^32, so the product of the two huge sizes is 2^64, which does not fit in 64 bits and has to
    // come out as a bad size too.
    const std::vector<Case> cases = {
        {"reshape(1:6, 2, 3)", [&] { oneToSix(); scalar(2); scalar(3); }, 3, 0, {2, 3}},
        {"reshape(1:6, [], 2)", [&] { oneToSix(); empty(); scalar(2); }, 3, 0, {3, 2}},
        {"reshape(1:6, 4, [])", [&] { oneToSix(); scalar(4); empty(); }, 3, zem::kErrBadSize, {}},
        {"reshape(1:6, [], [])", [&] { oneToSix(); empty(); empty(); }, 3, zem::kErrBadArg, {}},
        {"reshape(1:6, -2, -3)", [&] { oneToSix(); scalar(-2); scalar(-3); }, 3, zem::kErrBadSize,
         {}},
        {"reshape(1:6, [2 3 1 1])", [&] { oneToSix(); row({2, 3, 1, 1}); }, 2, 0, {2, 3}},
        {"reshape(1:6, [2.9 3])", [&] { oneToSix(); row({2.9, 3}); }, 2, 0, {2, 3}},
        {"reshape(1:6, [1 2 3])", [&] { oneToSix(); row({1, 2, 3}); }, 2, 0, {1, 2, 3}},
        {"reshape(1:6, int8([2 3]))", [&] { oneToSix(); int8s({2, 3}); }, 2, zem::kErrWrongType,
         {}},
        {"17 sizes", [&] { oneToSix(); row(std::vector<double>(17, 1)); }, 2,
         zem::kErrOutOfRangeArg, {}},
        {"reshape(zeros(0, 3), 3, 0)", [&] { emptyShape(3); scalar(3); scalar(0); }, 3, 0, {0, 0}},
        {"reshape(1:6, 2.5, 3)", [&] { oneToSix(); scalar(2.5); scalar(3); }, 3,
         zem::kErrNonIntArg, {}},
        {"reshape(1:6, [2 3], 1)", [&] { oneToSix(); row({2, 3}); scalar(1); }, 3,
         zem::kErrNonScalarArg, {}},
        {"reshape(1:6, 2, 2)", [&] { oneToSix(); scalar(2); scalar(2); }, 3, zem::kErrBadSize, {}},
        {"reshape(1:6, huge, huge)",
         [&] { oneToSix(); scalar(4294967296.0); scalar(4294967296.0); }, 3, zem::kErrBadSize, {}},
        {"reshape(null, 1, 1)", [&] { zem::pushNull(ctx); scalar(1); scalar(1); }, 3,
         zem::kErrWrongType47, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        // Asserted, not just expected: after an unexpected code the stack need not hold a result
        // for the reads below.
        ASSERT_EQ(zem::reshape(ctx, k.n), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(dimsOf(0), k.dims);
    }

    // reshape(1:6, 2, 3) is [1 2 3; 4 5 6]: the elements keep their order.
    clear();
    oneToSix();
    scalar(2);
    scalar(3);
    ASSERT_EQ(zem::reshape(ctx, 3), 0);
    // The descriptor must follow the new shape as well: 6 elements in 3 columns.
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{0, 6, 3}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 3, 4, 5, 6}));

    // One argument: a column; a list becomes a cell array of 2-by-1.
    clear();
    matrix(2, 2, {1, 2, 3, 4});
    ASSERT_EQ(zem::reshape(ctx, 1), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{4, 1}));
    // The rows 1 2 and 3 4 follow each other in storage, so the column reads 1 2 3 4 and not 1 3 2
    // 4.
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 3, 4}));
    clear();
    list({1, 2});
    scalar(2);
    scalar(1);
    ASSERT_EQ(zem::reshape(ctx, 3), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 1}));

    // A char array keeps its class.
    clear();
    text("abcd");
    row({2, 2});
    ASSERT_EQ(zem::reshape(ctx, 2), 0);
    EXPECT_EQ(classOf(0), "char");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
}

// squeeze drops the dimensions of size 1 and pads what is left to two with a trailing 1. For
// 1-by-1-by-3 that leaves 3, giving 3-by-1; a plain 1-by-3 row loses its leading 1 in the same way
// and turns into a column. A scalar has nothing left and is padded to 1-by-1, and the empty array
// keeps 0-by-0.
TEST_F(ReshapeTest, Squeeze) {
    struct Case {
        const char* name;
        std::function<void()> push;
        std::vector<int64_t> dims;
    };
    const std::vector<Case> cases = {
        {"squeeze(ones(1, 1, 3))", [&] { array({1, 1, 3}, {1, 1, 1}); }, {3, 1}},
        {"squeeze([1 2 3])", [&] { row({1, 2, 3}); }, {3, 1}},
        {"squeeze(ones(2, 1, 3))", [&] { array({2, 1, 3}, {1, 1, 1, 1, 1, 1}); }, {2, 3}},
        {"squeeze(5)", [&] { scalar(5); }, {1, 1}},
        {"squeeze([])", [&] { empty(); }, {0, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::reshape(ctx, -1), 0);
        EXPECT_EQ(dimsOf(0), k.dims);
    }
    clear();
    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(zem::reshape(ctx, -1), zem::kErrWrongType47);
}

// Result dimension i takes the size of source dimension order[i], and an order longer than the
// rank counts the extra dimensions as 1: a 2-by-3 with [3 1 2] gives 1-by-2-by-3. That result has
// one row per page, so its pages are (1, 4), (2, 5) and (3, 6), the columns of A.
TEST_F(ReshapeTest, Permute) {
    struct Case {
        const char* name;
        std::function<void()> push;  // value and order
        // With 1 the order is applied backwards: source dimension i moves to place order[i]. B of
        // 1-by-2-by-3 with [3 1 2] becomes 2-by-3-by-1, and the trailing 1 is dropped.
        uint8_t inverse;
        int code;
        std::string cls;
        std::vector<int64_t> dims;
        std::vector<double> values;
    };
    // With [3 2 1] on the 2-by-3-by-2 array, rows and pages trade places: the source pages hold
    // rows 1 2 3, 4 5 6 and 7 8 9, 10 11 12, so the first result page collects the first rows, 1 2
    // 3 and 7 8 9. An order that repeats an entry or contains 0 is not a permutation. An int8
    // order is refused for its class, although its values would do.
    const std::vector<Case> cases = {
        {"permute(A, [2 1])", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); row({2, 1}); }, 0, 0,
         "double", {3, 2}, {1, 4, 2, 5, 3, 6}},
        {"permute(A, [3 1 2])", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); row({3, 1, 2}); }, 0, 0,
         "double", {1, 2, 3}, {1, 4, 2, 5, 3, 6}},
        {"permute(A, [2 3 1])", [&] { matrix(2, 3, {1, 2, 3, 4, 5, 6}); row({2, 3, 1}); }, 0, 0,
         "double", {3, 1, 2}, {1, 2, 3, 4, 5, 6}},
        {"ipermute(B, [3 1 2])", [&] { array({1, 2, 3}, {1, 2, 3, 4, 5, 6}); row({3, 1, 2}); }, 1,
         0, "double", {2, 3}, {1, 3, 5, 2, 4, 6}},
        {"permute of 2x3x2 with [3 2 1]",
         [&] { array({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); row({3, 2, 1}); }, 0, 0,
         "double", {2, 3, 2}, {1, 2, 3, 7, 8, 9, 4, 5, 6, 10, 11, 12}},
        {"int16 transposed", [&] { integers(2, false, {2, 2}, {1, -2, 3, -4}); row({2, 1}); }, 0, 0,
         "int16", {2, 2}, {1, 3, -2, -4}},
        {"chars transposed", [&] { text("ab"); row({2, 1}); }, 0, 0, "char", {2, 1}, {97, 98}},
        {"permute(A, [1 1])", [&] { matrix(2, 2, {1, 2, 3, 4}); row({1, 1}); }, 0,
         zem::kErrNonPermutation, "", {}, {}},
        {"permute(A, [0 1])", [&] { matrix(2, 2, {1, 2, 3, 4}); row({0, 1}); }, 0,
         zem::kErrNonPermutation, "", {}, {}},
        {"permute(A, 1:17)",
         [&] { matrix(2, 2, {1, 2, 3, 4}); row({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}); },
         0, zem::kErrOutOfRangeArg, "", {}, {}},
        {"permute(A, int8 order)", [&] { matrix(2, 2, {1, 2, 3, 4}); int8s({2, 1}); }, 0,
         zem::kErrWrongType, "", {}, {}},
        {"permute(null, [2 1])", [&] { zem::pushNull(ctx); row({2, 1}); }, 0,
         zem::kErrWrongType47, "", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::permute(ctx, k.inverse), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), k.cls);
        EXPECT_EQ(dimsOf(0), k.dims);
        std::vector<double> got;
        // Integers and char codes are widened to double so that one expected vector serves the
        // different classes; 'ab' is compared as 97, 98.
        if (k.cls == "double") {
            got = reals(0);
        } else {
            for (int64_t v : ints(0)) got.push_back(double(v));
        }
        EXPECT_EQ(got, k.values);
    }

    // permute([], [5 5]) gives [] unexamined.
    clear();
    empty();
    row({5, 5});
    ASSERT_EQ(zem::permute(ctx, 0), 0);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{0, 0, 0}));

    // ipermute(permute(A, p), p) is A, complex parts moved with the reals.
    clear();
    array({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
          {-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12});
    row({2, 3, 1});
    ASSERT_EQ(zem::permute(ctx, 0), 0);
    // Sizes 2, 3, 2 picked in the order 2, 3, 1 give 3, 2, 2.
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{3, 2, 2}));
    // The order is pushed again because the first call consumed it and left just the permuted
    // array.
    row({2, 3, 1});
    ASSERT_EQ(zem::permute(ctx, 1), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 3, 2}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(imags(0), (std::vector<double>{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12}));
}

TEST_F(ReshapeTest, PermuteContainers) {
    // A 1-by-3 list with [2 1]: a 3-by-1 cell array.
    list({1, 2, 3});
    row({2, 1});
    ASSERT_EQ(zem::permute(ctx, 0), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ((std::vector<double>{element(0, 1), element(0, 2), element(0, 3)}),
              (std::vector<double>{1, 2, 3}));

    // A 2-by-2 structure array: its transpose.
    clear();
    const int64_t v = id("v");
    for (double x : {1, 2, 3, 4}) structure({v}, {x});
    ASSERT_EQ(zem::horzcat(ctx, 4, 2), 0);
    const int64_t dims22[2] = {2, 2};
    // The four structures must be joined first, because this call shapes the single value on top.
    // The rows are then 1 2 and 3 4.
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims22), 0);
    row({2, 1});
    ASSERT_EQ(zem::permute(ctx, 0), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "struct array");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ((std::vector<double>{field(0, 1, v), field(0, 2, v), field(0, 3, v), field(0, 4, v)}),
              (std::vector<double>{1, 3, 2, 4}));

    // A 2-by-3 cell array with [2 1].
    clear();
    cell({2, 3}, {1, 2, 3, 4, 5, 6});
    row({2, 1});
    ASSERT_EQ(zem::permute(ctx, 0), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{3, 2}));
    std::vector<double> got;
    // Elements are numbered from 1 along the rows, so number 2 of the 3-by-2 result is row 1,
    // column 2, which was row 2, column 1 of the source: 4.
    for (int64_t n = 1; n <= 6; ++n) got.push_back(element(0, n));
    EXPECT_EQ(got, (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

}  // namespace
