// fliplr, flipud, flipdim, rot90 and repmat; ndgrid, meshgrid, linspace
// and logspace.

#include "builtins/core/rearrange.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "builtins/core/grids.h"
#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

using Case = zem_test::ResultCase;

// Checks flips, rotation, tiling, grids and spaced vectors by pushing operands, calling the
// builtin and inspecting what it leaves on the stack. Array cases are table rows that pair a push
// function with a call whose extra arguments are already bound by the small helpers below, and the
// inherited runCases works through them. Lists and cell arrays are checked step by step instead,
// with elements() reducing each item to one number and descriptorKind() telling a plain list from
// a cell array. Calls with several results are read by depth, the first result on top. These
// hand-written scenarios call reset() before new operands unless they deliberately continue with
// the previous result.
class RearrangeTest : public zem_test::ResultCaseTest {
public:
    // Elements of the list or cell array on top as scalars (strings give
    // their first code).
    std::vector<double> elements() {
        std::vector<double> out;
        int64_t n = 0;
        zem::Word* first = nullptr;
        EXPECT_EQ(zem::getListItems(ctx, 0, &n, &first), 0);
        // The item count of a cell array is one higher than its number of elements, so a 2-by-2
        // cell reports five; the item after the elements is left out.
        if (descriptorKind() == zem::kListCell) --n;
        // List items are numbered from 1.
        for (int64_t k = 1; k <= n; ++k) {
            // Puts a copy of item k on top of the stack, where read() finds it.
            EXPECT_EQ(zem::getListItem(ctx, 0, k), 0);
            zem_test::Value v = read();
            // Only the first number is kept, so [2 3] becomes 2 and 'a' becomes 97; an item
            // without elements shows up as -1.
            out.push_back(v.re.empty() ? -1 : v.re[0]);
            // The item must go before the next round, because depth 0 has to mean the container
            // again.
            zem::popValue(ctx);
        }
        return out;
    }
    // The third descriptor word holds the kind.
    zem::Word descriptorKind() { return zem::descriptorAt(ctx, 0)[2]; }
};

// Selector 0 takes the dimension from the top of the stack, as flipdim does, while 1 flips along
// the first dimension with no extra operand. The selector is captured by value, since the callable
// is used after this function has returned.
auto flip(int64_t selector) {
    return [selector](zem::EngineContext* c) { return zem::flipAlongDimension(c, selector); };
}
int callFliplr(zem::EngineContext* c) { return zem::fliplr(c); }
// With nargin 1 there is one quarter turn; with 2 the number of turns is on top of the stack.
auto rot(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::rot90(c, nargin); };
}
// With nargin 2 one operand holds all the counts; with 3 the row and column counts are separate
// operands.
auto tile(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::repmat(c, nargin); };
}
// A nonzero flag turns the points into powers of ten, and nargin 2 leaves the number of points to
// its default.
auto spaced(int64_t nargin, uint8_t logarithmic) {
    return [nargin, logarithmic](zem::EngineContext* c) {
        return zem::linspace(c, nargin, logarithmic);
    };
}

TEST_F(RearrangeTest, FlipsOfArrays) {
    // The values are given row by row, so this is [1 2; 3 4].
    auto m22 = [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); };
    // Flipping along a dimension the array lacks, such as 3 for a matrix, changes nothing, while
    // dimension 0 is an error. Real and imaginary parts must move together: [1+2i, 3] becomes [3,
    // 1+2i]. In the 2-by-2-by-2 case the values lie page after page, so a flip along 3 swaps the
    // blocks 1 to 4 and 5 to 8 and leaves the order inside each block alone.
    const std::vector<Case> cases = {
        {"fliplr([1 2 3])", [](ArithTest& t) { t.pushRow({1, 2, 3}); }, callFliplr, 0, "double",
         {1, 3}, {3, 2, 1}},
        {"flipud([1 2 3])", [](ArithTest& t) { t.pushRow({1, 2, 3}); }, flip(1), 0, "double",
         {1, 3}, {1, 2, 3}},
        {"flipud([1 2; 3 4])", m22, flip(1), 0, "double", {2, 2}, {3, 4, 1, 2}},
        {"flipdim([1 2; 3 4], 2)", [&](ArithTest& t) { m22(t); t.pushS(2); }, flip(0), 0, "double",
         {2, 2}, {2, 1, 4, 3}},
        {"flipdim(x, 3)", [&](ArithTest& t) { m22(t); t.pushS(3); }, flip(0), 0, "double", {2, 2},
         {1, 2, 3, 4}},
        {"flipdim(x, 0)", [&](ArithTest& t) { m22(t); t.pushS(0); }, flip(0), zem::kErrBadDim, "",
         {}, {}},
        {"fliplr([1+2i, 3])", [](ArithTest& t) { t.pushZ(1, 2, {1, 3}, {2, 0}); }, callFliplr, 0,
         "double", {1, 2}, {3, 1}, {0, 2}},
        {"fliplr(int16)", [](ArithTest& t) { t.pushInt(2, false, {1, 3}, {-1, 2, 3}); }, callFliplr,
         0, "int16", {1, 3}, {3, 2, -1}},
        {"flipud(single complex)",
         [](ArithTest& t) { t.pushSingle({2, 1}, {1, 2}, {5, 6}); }, flip(1), 0, "single", {2, 1},
         {2, 1}, {6, 5}},
        {"flipdim of a 2x2x2 along 3",
         [](ArithTest& t) { t.pushND({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}); t.pushS(3); }, flip(0), 0,
         "double", {2, 2, 2}, {5, 6, 7, 8, 1, 2, 3, 4}},
        {"fliplr('abc')", [](ArithTest& t) { t.pushText("abc"); }, callFliplr, 0, "char", {1, 3},
         {'c', 'b', 'a'}},
        {"flipud(null)", [](ArithTest& t) { t.pushNull(); }, flip(1), zem::kErrWrongType, "", {},
         {}},
    };
    runCases(cases);
}

TEST_F(RearrangeTest, FlipsOfContainers) {
    // fliplr of the list {1, 'a', [2 3]} gives the list {[2 3], 'a', 1}.
    pushS(1);
    pushText("a");
    pushRow({2, 3});
    // Gathers the three values on top into one list, the first one pushed becoming the first item.
    ASSERT_EQ(zem::packList(ctx, 3, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::fliplr(ctx), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(descriptorKind(), zem::kListPlain);
    // The items differ in class and size, so this also shows that whole items move: the leading 2
    // stands for the intact [2 3].
    EXPECT_EQ(elements(), (std::vector<double>{2, 'a', 1}));
    // flipud of a list returns it unchanged.
    ASSERT_EQ(zem::flipAlongDimension(ctx, 1), 0);
    EXPECT_EQ(descriptorKind(), zem::kListPlain);
    EXPECT_EQ(elements(), (std::vector<double>{2, 'a', 1}));
    // flipdim of a list along 2 reverses it as a cell array.
    pushS(2);
    // Works on the list left by the two flips above, so reversing it once more restores the first
    // order 1, 'a', [2 3]. Only the kind differs, as fliplr kept a plain list.
    ASSERT_EQ(zem::flipAlongDimension(ctx, 0), 0);
    EXPECT_EQ(descriptorKind(), zem::kListCell);
    EXPECT_EQ(elements(), (std::vector<double>{1, 'a', 2}));
    // fliplr of a 2-by-2 cell array swaps its columns.
    reset();
    pushCellOf({2, 2}, {1, 2, 3, 4});
    ASSERT_EQ(zem::fliplr(ctx), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(descriptorKind(), zem::kListCell);
    // Each row {1, 2} and {3, 4} is reversed in itself, which shows that cell elements are stored
    // row by row too.
    EXPECT_EQ(elements(), (std::vector<double>{2, 1, 4, 3}));
}

TEST_F(RearrangeTest, Rot90) {
    auto m22 = [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); };
    // Positive counts turn counterclockwise: the last column 2, 4 of [1 2; 3 4] becomes the first
    // row. A count of -1 turns clockwise and gives [3 1; 4 2], and 4 is a full turn. An odd count
    // swaps the first two dimensions, so 2-by-3 becomes 3-by-2. Arrays with pages are turned page
    // by page, the page count staying in place. A fractional count is refused, not rounded.
    const std::vector<Case> cases = {
        {"rot90([1 2; 3 4])", m22, rot(1), 0, "double", {2, 2}, {2, 4, 1, 3}},
        {"rot90([1 2; 3 4], 2)", [&](ArithTest& t) { m22(t); t.pushS(2); }, rot(2), 0, "double",
         {2, 2}, {4, 3, 2, 1}},
        {"rot90([1 2; 3 4], -1)", [&](ArithTest& t) { m22(t); t.pushS(-1); }, rot(2), 0, "double",
         {2, 2}, {3, 1, 4, 2}},
        {"rot90(x, 4)", [&](ArithTest& t) { m22(t); t.pushS(4); }, rot(2), 0, "double", {2, 2},
         {1, 2, 3, 4}},
        {"rot90 of a 2x3 int8", [](ArithTest& t) { t.pushInt(1, false, {2, 3}, {1, 2, 3, 4, 5, 6}); },
         rot(1), 0, "int8", {3, 2}, {3, 6, 2, 5, 1, 4}},
        {"rot90('ab')", [](ArithTest& t) { t.pushText("ab"); }, rot(1), 0, "char", {2, 1},
         {'b', 'a'}},
        {"rot90(complex, 3)", [](ArithTest& t) { t.pushZ(1, 2, {1, 2}, {3, 4}); t.pushS(3); },
         rot(2), 0, "double", {2, 1}, {1, 2}, {3, 4}},
        {"rot90 of pages", [](ArithTest& t) { t.pushND({1, 2, 2}, {1, 2, 3, 4}); }, rot(1), 0,
         "double", {2, 1, 2}, {2, 1, 4, 3}},
        {"rot90([])", [](ArithTest& t) { t.pushD(0, 0, {}); t.pushS(1); }, rot(2), 0, "double",
         {0, 0}, {}},
        {"rot90(x, 1.5)", [&](ArithTest& t) { m22(t); t.pushS(1.5); }, rot(2), zem::kErrNonIntArg,
         "", {}, {}},
        {"rot90(null)", [](ArithTest& t) { t.pushNull(); }, rot(1), zem::kErrWrongType47, "", {},
         {}},
    };
    runCases(cases);
    // rot90 of a 1-by-2 list gives a 2-by-1 cell array of the reversed elements.
    reset();
    pushListOf({7, 8});
    ASSERT_EQ(zem::rot90(ctx, 1), 0);
    EXPECT_EQ(descriptorKind(), zem::kListCell);
    EXPECT_EQ(elements(), (std::vector<double>{8, 7}));
    // rot90 of a list by 4 returns it.
    reset();
    pushListOf({7, 8});
    pushS(4);
    // A full turn leaves even the kind alone, whereas the single turn above made a cell array out
    // of a plain list.
    ASSERT_EQ(zem::rot90(ctx, 2), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(descriptorKind(), zem::kListPlain);
}

TEST_F(RearrangeTest, Repmat) {
    // A lone count n means n by n, and a longer count vector adds dimensions. A zero count gives a
    // 0-by-0 result that keeps its class, here char. Fractions are treated in two ways: a scalar
    // count of 2.5 is refused, but inside a count vector it is cut to 2. Both an empty count
    // vector and one of 17 entries are out of range. The huge case asks for 2^32 by 2^32 copies,
    // whose product 2^64 would wrap to 0 in a 64-bit word, so the size has to be checked without
    // wrapping.
    const std::vector<Case> cases = {
        {"repmat([1 2], 2, 2)", [](ArithTest& t) { t.pushRow({1, 2}); t.pushS(2); t.pushS(2); },
         tile(3), 0, "double", {2, 4}, {1, 2, 1, 2, 1, 2, 1, 2}},
        {"repmat(5, [1 3])", [](ArithTest& t) { t.pushS(5); t.pushRow({1, 3}); }, tile(2), 0,
         "double", {1, 3}, {5, 5, 5}},
        {"repmat(7, 2)", [](ArithTest& t) { t.pushS(7); t.pushS(2); }, tile(2), 0, "double", {2, 2},
         {7, 7, 7, 7}},
        {"repmat([1 2], [2 1 2])", [](ArithTest& t) { t.pushRow({1, 2}); t.pushRow({2, 1, 2}); },
         tile(2), 0, "double", {2, 2, 2}, {1, 2, 1, 2, 1, 2, 1, 2}},
        {"repmat([1; 2], 1, 2)", [](ArithTest& t) { t.pushD(2, 1, {1, 2}); t.pushS(1); t.pushS(2); },
         tile(3), 0, "double", {2, 2}, {1, 1, 2, 2}},
        {"repmat(complex, 1, 2)", [](ArithTest& t) { t.pushC(1, 2); t.pushS(1); t.pushS(2); },
         tile(3), 0, "double", {1, 2}, {1, 1}, {2, 2}},
        {"repmat(int8, 2, 1)", [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {3, -4}); t.pushS(2); t.pushS(1); },
         tile(3), 0, "int8", {2, 2}, {3, -4, 3, -4}},
        {"repmat(x, 0, 3)", [](ArithTest& t) { t.pushText("ab"); t.pushS(0); t.pushS(3); }, tile(3),
         0, "char", {0, 0}, {}},
        {"repmat(x, zeros(1, 17))",
         [](ArithTest& t) { t.pushS(1); t.pushRow(std::vector<double>(17, 0)); }, tile(2),
         zem::kErrOutOfRangeArg, "", {}, {}},
        {"repmat(x, [])", [](ArithTest& t) { t.pushS(1); t.pushD(0, 0, {}); }, tile(2),
         zem::kErrOutOfRangeArg, "", {}, {}},
        {"repmat(x, 2.5, 1)", [](ArithTest& t) { t.pushS(1); t.pushS(2.5); t.pushS(1); }, tile(3),
         zem::kErrNonIntArg, "", {}, {}},
        {"repmat(x, [2.5 1])", [](ArithTest& t) { t.pushS(1); t.pushRow({2.5, 1}); }, tile(2), 0,
         "double", {2, 1}, {1, 1}},
        {"repmat(x, int8(2))", [](ArithTest& t) { t.pushS(1); t.pushIntScalar(1, false, 2); },
         tile(2), zem::kErrWrongType47, "", {}, {}},
        {"repmat(x, huge, huge)",
         [](ArithTest& t) { t.pushS(1); t.pushS(4294967296.0); t.pushS(4294967296.0); }, tile(3),
         zem::kErrObjTooLarge, "", {}, {}},
    };
    runCases(cases);
    // repmat of the list {1, 2} with counts (1, 2) is a 1-by-4 cell array.
    reset();
    pushListOf({1, 2});
    pushS(1);
    pushS(2);
    // The list and both counts are consumed, leaving the one result.
    ASSERT_EQ(zem::repmat(ctx, 3), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(descriptorKind(), zem::kListCell);
    EXPECT_EQ(elements(), (std::vector<double>{1, 2, 1, 2}));
    // An empty tiling of a structure is the empty structure.
    reset();
    pushStructOf({"a"}, {1});
    // A single zero stands for 0 by 0 copies.
    pushS(0);
    ASSERT_EQ(zem::repmat(ctx, 2), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(read().cls, "struct");
}

TEST_F(RearrangeTest, Grids) {
    // [X, Y] = meshgrid([1 2 3], [4 5]).
    pushRow({1, 2, 3});
    pushRow({4, 5});
    // After the context come the number of arguments, the number of results and a flag that
    // selects meshgrid.
    ASSERT_EQ(zem::ndgrid(ctx, 2, 2, 1), 0);
    ASSERT_EQ(count(), 2);
    // meshgrid uses its first argument for the columns, so lengths 3 and 2 give a 2-by-3 array; X
    // is on top and Y below it.
    EXPECT_EQ(read(0).dims, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(read(0).re, (std::vector<double>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(read(1).re, (std::vector<double>{4, 4, 4, 5, 5, 5}));
    // meshgrid([1 2]).
    reset();
    pushRow({1, 2});
    // A single argument serves both directions, so two elements give a 2-by-2 grid.
    ASSERT_EQ(zem::ndgrid(ctx, 1, 1, 1), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(read(0).dims, (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(read(0).re, (std::vector<double>{1, 2, 1, 2}));
    // [A, B] = ndgrid([1 2 3], [4 5]).
    reset();
    pushRow({1, 2, 3});
    pushRow({4, 5});
    ASSERT_EQ(zem::ndgrid(ctx, 2, 2, 0), 0);
    ASSERT_EQ(count(), 2);
    // Without the flag the first argument runs down the rows, so the same inputs give 3-by-2, the
    // transposed shape of the meshgrid result.
    EXPECT_EQ(read(0).dims, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(read(0).re, (std::vector<double>{1, 1, 2, 2, 3, 3}));
    EXPECT_EQ(read(1).re, (std::vector<double>{4, 5, 4, 5, 4, 5}));
    // A matrix counts by its elements in storage order.
    reset();
    pushD(2, 2, {1, 2, 3, 4});
    pushS(1);
    ASSERT_EQ(zem::ndgrid(ctx, 2, 1, 1), 0);
    ASSERT_EQ(count(), 1);
    // The 2-by-2 input counts as four columns and the scalar as one row.
    EXPECT_EQ(read(0).dims, (std::vector<int64_t>{1, 4}));
    EXPECT_EQ(read(0).re, (std::vector<double>{1, 2, 3, 4}));
    // ndgrid with three arguments and one result: the first 3-D array.
    reset();
    pushRow({1, 2});
    pushRow({3, 4, 5});
    pushS(6);
    ASSERT_EQ(zem::ndgrid(ctx, 3, 1, 0), 0);
    ASSERT_EQ(count(), 1);
    // The scalar third argument makes the last dimension 1, and it is dropped: the size reads
    // 2-by-3, not 2-by-3-by-1.
    EXPECT_EQ(read(0).dims, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(read(0).re, (std::vector<double>{1, 1, 1, 2, 2, 2}));
    // ndgrid(x) with three results equals ndgrid(x, x, x).
    reset();
    pushRow({1, 2});
    ASSERT_EQ(zem::ndgrid(ctx, 1, 3, 0), 0);
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(read(2).dims, (std::vector<int64_t>{2, 2, 2}));
    // Element order: the second subscript fastest, then the first, then the third.
    EXPECT_EQ(read(0).re, (std::vector<double>{1, 1, 2, 2, 1, 1, 2, 2}));  // x(i)
    EXPECT_EQ(read(1).re, (std::vector<double>{1, 2, 1, 2, 1, 2, 1, 2}));  // x(j)
    EXPECT_EQ(read(2).re, (std::vector<double>{1, 1, 1, 1, 2, 2, 2, 2}));  // x(k)
    // Errors.
    reset();
    pushS(1);
    pushS(2);
    // Repeating the argument to fill up the results works only for a single argument; two
    // arguments cannot supply three results.
    EXPECT_EQ(zem::ndgrid(ctx, 2, 3, 0), zem::kErrTooManyArgout);
    reset();
    // Each argument would add a dimension, and 17 of them are refused just like the 17 counts of
    // repmat above.
    for (int k = 0; k < 17; ++k) pushS(1);
    EXPECT_EQ(zem::ndgrid(ctx, 17, 1, 0), zem::kErrOutOfRangeArg);
    reset();
    pushNull();
    EXPECT_EQ(zem::ndgrid(ctx, 1, 1, 0), zem::kErrWrongType47);
}

TEST_F(RearrangeTest, SpacedVectors) {
    std::vector<double> fifty(50);
    // With one point the result is the start value, not the end. Zero or negative counts give a
    // 0-by-0 result, but a fractional count is an error. If an endpoint is complex, both parts are
    // spaced: 0 to 1i in three points has the imaginary parts 0, 0.5 and 1. The logarithmic form
    // takes exponents, so 0 to 2 in three points gives 1, 10 and 100.
    const std::vector<Case> cases = {
        {"linspace(0, 1, 5)", [](ArithTest& t) { t.pushS(0); t.pushS(1); t.pushS(5); },
         spaced(3, 0), 0, "double", {1, 5}, {0, 0.25, 0.5, 0.75, 1}},
        {"linspace(0, 1, 1)", [](ArithTest& t) { t.pushS(0); t.pushS(1); t.pushS(1); },
         spaced(3, 0), 0, "double", {1, 1}, {0}},
        {"linspace(0, 1, 0)", [](ArithTest& t) { t.pushS(0); t.pushS(1); t.pushS(0); },
         spaced(3, 0), 0, "double", {0, 0}, {}},
        {"linspace(0, 1, -3)", [](ArithTest& t) { t.pushS(0); t.pushS(1); t.pushS(-3); },
         spaced(3, 0), 0, "double", {0, 0}, {}},
        {"linspace(0, 1i, 3)", [](ArithTest& t) { t.pushS(0); t.pushC(0, 1); t.pushS(3); },
         spaced(3, 0), 0, "double", {1, 3}, {0, 0, 0}, {0, 0.5, 1}},
        {"linspace(1, 2+0i, 2) is real", [](ArithTest& t) { t.pushS(1); t.pushS(2); t.pushS(2); },
         spaced(3, 0), 0, "double", {1, 2}, {1, 2}},
        {"logspace(0, 2, 3)", [](ArithTest& t) { t.pushS(0); t.pushS(2); t.pushS(3); },
         spaced(3, 1), 0, "double", {1, 3}, {1, 10, 100}},
        {"linspace(0, 1, 2.5)", [](ArithTest& t) { t.pushS(0); t.pushS(1); t.pushS(2.5); },
         spaced(3, 0), zem::kErrNonIntArg, "", {}, {}},
        {"linspace([0 1], 1)", [](ArithTest& t) { t.pushRow({0, 1}); t.pushS(1); }, spaced(2, 0),
         zem::kErrNonScalarArg, "", {}, {}},
        {"linspace('a', 1)", [](ArithTest& t) { t.pushText("a"); t.pushS(1); }, spaced(2, 0),
         zem::kErrWrongType47, "", {}, {}},
    };
    runCases(cases);
    // linspace(0, 1) has 50 elements, the last exactly 1.
    reset();
    pushS(0);
    pushS(1);
    ASSERT_EQ(zem::linspace(ctx, 2, 0), 0);
    zem_test::Value v = read();
    // This size check must stop the test on failure, since the fixed indices below would otherwise
    // read outside the vector.
    ASSERT_EQ(v.re.size(), 50u);
    EXPECT_EQ(v.re[49], 1.0);
    EXPECT_EQ(v.re[0], 0.0);
    // 50 points leave 49 gaps between them, so the step is 1/49 and not 1/50.
    EXPECT_EQ(v.re[1], 1.0 / 49.0);
    // logspace(0, 1i, 2) = [1, cos(ln 10) + i sin(ln 10)].
    reset();
    pushS(0);
    pushC(0, 1);
    pushS(2);
    // Two points are just the endpoints, so the second is 10 to the power 1i, which equals e to
    // the power i · ln 10.
    ASSERT_EQ(zem::linspace(ctx, 3, 1), 0);
    v = read();
    ASSERT_EQ(v.re.size(), 2u);
    EXPECT_EQ(v.re[0], 1.0);
    // The sine and cosine may differ in the last bits from the engine's way of computing the
    // power, hence a tolerance here but an exact check for the first element.
    EXPECT_NEAR(v.re[1], std::cos(std::log(10.0)), 1e-15);
    EXPECT_NEAR(v.im[1], std::sin(std::log(10.0)), 1e-15);
}

}  // namespace
