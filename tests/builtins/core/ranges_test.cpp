// Ranges, colon and magic squares.

#include "builtins/core/ranges.h"

#include <functional>
#include <numeric>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Checks pushintrange, colon and magic by calling them directly on the engine context ctx and
// reading the result back from the top of its value stack. The operands of colon and magic are
// pushed first, while pushintrange takes its bounds as plain arguments. Table rows begin with
// clear(), so a stack count or a read at depth 0 concerns that row alone. A refused row ends at
// its return code, and an accepted one goes on to class, elements and dimensions. Elements are
// compared exactly, so expected values must be built with the same arithmetic as the results.
class RangeTest : public ArrayTest {};

TEST_F(RangeTest, RealRanges) {
    struct Case {
        const char* name;
        double start, end, step;
        int code;
        std::vector<double> values;
    };
    // Element i is start + i·step, computed afresh; the last one is held at
    // the end when the product passes it (7·0.1 does, 0.7 is kept).
    std::vector<double> tenths;
    // Each value is a fresh product, so it has the same rounding as the range: 3 · 0.1 gives
    // 0.30000000000000004, which the literal 0.3 would not match.
    for (int i = 0; i < 7; ++i) tenths.push_back(0 + i * 0.1);
    tenths.push_back(0.7);
    std::vector<double> fifths;
    // Six values, because (2 - 1) / 0.2 is five steps; 1 + 5 · 0.2 is exactly 2, so nothing has to
    // be held at the end here.
    for (int i = 0; i < 6; ++i) fifths.push_back(1 + i * 0.2);
    // The names read start:step:end, but the numbers follow in the order start, end, step. A zero
    // step is refused when start is below end, since the range would never finish, and gives an
    // empty range when start equals or passes end. Ends such as 1e300 are refused as too large by
    // count, not for lack of room.
    const std::vector<Case> cases = {
        {"1:5", 1, 5, 1, 0, {1, 2, 3, 4, 5}},
        {"1:0", 1, 0, 1, 0, {}},
        {"5:-1:1", 5, 1, -1, 0, {5, 4, 3, 2, 1}},
        {"0:0.1:0.7", 0, 0.7, 0.1, 0, tenths},
        {"1:0.2:2", 1, 2, 0.2, 0, fifths},
        {"1:0:5", 1, 5, 0, zem::kErrObjTooLarge, {}},
        {"5:0:1", 5, 1, 0, 0, {}},
        {"1:0:1", 1, 1, 0, 0, {}},
        {"1:1e300", 1, 1e300, 1, zem::kErrObjTooLarge, {}},
        {"1:2^63-ish", 0, 9223372036854774000.0, 1, zem::kErrObjTooLarge, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        // The last argument is the single flag; 0 asks for double elements.
        ASSERT_EQ(zem::pushintrange(ctx, k.start, k.end, k.step, 0), k.code);
        if (k.code != 0) {
            // A refused range must leave nothing behind on the stack.
            EXPECT_EQ(depthCount(), 0);
            continue;
        }
        EXPECT_EQ(classOf(0), "double");
        EXPECT_EQ(reals(0), k.values);
        if (k.values.empty()) {
            // An empty range is the 0-by-0 value whose three descriptor words are zero, not a
            // 1-by-0 row.
            EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{0, 0, 0}));
        } else {
            EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, int64_t(k.values.size())}));
        }
    }
    // Element k is start + k·step, never accumulated, and the last one does
    // not pass the end: 1:0.2:2 and 0:0.1:1 end exactly at it, 0:0.1:0.3
    // (whose 3·0.1 passes 0.3) is held at it (as GNU Octave gives them).
    clear();
    // The results from here on pile up without a clear(), which is harmless because each read at
    // depth 0 sees the newest one.
    ASSERT_EQ(zem::pushintrange(ctx, 1, 2, 0.2, 0), 0);
    EXPECT_EQ(reals(0), (std::vector<double>{1, 1.2, 1.4, 1 + 3 * 0.2, 1.8, 2}));
    ASSERT_EQ(zem::pushintrange(ctx, 0, 1, 0.1, 0), 0);
    EXPECT_EQ(reals(0).size(), 11u);
    // Adding 0.1 ten times would give 0.9999999999999999, so this equality fails if the elements
    // are accumulated.
    EXPECT_EQ(reals(0).back(), 1.0);
    EXPECT_EQ(reals(0)[3], 3 * 0.1);
    ASSERT_EQ(zem::pushintrange(ctx, 0, 0.3, 0.1, 0), 0);
    // The same product 3 · 0.1 that stayed unrounded as an inner element above is replaced by the
    // end value 0.3 when it is the last element.
    EXPECT_EQ(reals(0), (std::vector<double>{0, 0.1, 0.2, 0.3}));
    ASSERT_EQ(zem::pushintrange(ctx, 0, 5, 0.01, 0), 0);
    // 5 / 0.01 is 500 steps, hence 501 elements; losing one to rounding in the division would show
    // here.
    EXPECT_EQ(reals(0).size(), 501u);
    EXPECT_EQ(reals(0).back(), 5.0);
    EXPECT_EQ(reals(0)[499], 499 * 0.01);
    // Downwards, and the single flag (values computed in double).
    ASSERT_EQ(zem::pushintrange(ctx, 5, 0, -0.1, 0), 0);
    EXPECT_EQ(reals(0).size(), 51u);
    EXPECT_EQ(reals(0)[49], 5 + 49 * -0.1);
    EXPECT_EQ(reals(0).back(), 0.0);
    ASSERT_EQ(zem::pushintrange(ctx, 0, 1, 0.1, 1), 0);
    EXPECT_EQ(singleReals(0).back(), 1.0f);
    // The product is formed in double and rounded to float once, so the expected value is built
    // the same way.
    EXPECT_EQ(singleReals(0)[7], float(7 * 0.1));

    // Single ranges; an empty one is the double [].
    clear();
    ASSERT_EQ(zem::pushintrange(ctx, 1, 3, 1, 1), 0);
    EXPECT_EQ(classOf(0), "single");
    EXPECT_EQ(singleReals(0), (std::vector<float>{1, 2, 3}));
    ASSERT_EQ(zem::pushintrange(ctx, 3, 1, 1, 1), 0);
    // The single flag has no effect on an empty result.
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{0, 0, 0}));

    // No room.
    clear();
    // One element more than there are free words, measured after clear(). The size itself is
    // possible, so the code is the one for missing room, unlike the too-large code of the table
    // above.
    EXPECT_EQ(zem::pushintrange(ctx, 1, double(zem::freeDataWords(ctx) + 1), 1, 0),
              zem::kErrDataOverflow);
}

// With two arguments the stack holds start and end; with three it holds start, step and end, so
// the step sits in the middle here, not last as in pushintrange.
TEST_F(RangeTest, ColonOfEveryClass) {
    struct Case {
        const char* name;
        // Captures the fixture by reference to reach its push helpers, so a row must not outlive
        // the test body.
        std::function<void()> push;
        int64_t nargin;
        int code;
        std::string cls;
        std::vector<double> re;
        // Empty means that the result must have no imaginary part.
        std::vector<double> im;
    };
    // A real start drops the imaginary part of the end, and a complex start gives its own to each
    // element. Two singles give single, but an empty result of them is double; an empty integer
    // range keeps its class. A double operand beside a single or an integer one gives double.
    // Integer ranges stop before leaving the class: 120 with step 5 stops at 125, since 130 does
    // not fit int8, and 250 to 255 ends without wrapping. Zero integer steps report a data
    // overflow.
    const std::vector<Case> cases = {
        {"colon(1, 3+2i)", [&] { scalar(1); matrix(1, 1, {3}, {2}); }, 2, 0, "double", {1, 2, 3},
         {}},
        {"colon(1i, 1, 3+1i)", [&] { matrix(1, 1, {0}, {1}); scalar(1); matrix(1, 1, {3}, {1}); },
         3, 0, "complex", {0, 1, 2, 3}, {1, 1, 1, 1}},
        {"colon(2+1i, 2+1i)", [&] { matrix(1, 1, {2}, {1}); matrix(1, 1, {2}, {1}); }, 2, 0,
         "complex", {2}, {1}},
        {"colon(1i, 0, 2i)", [&] { matrix(1, 1, {0}, {1}); scalar(0); matrix(1, 1, {0}, {2}); }, 3,
         zem::kErrDataOverflow, "", {}, {}},
        {"colon(0, 0, 1i)", [&] { scalar(0); scalar(0); matrix(1, 1, {0}, {1}); }, 3, 0, "double",
         {}, {}},
        {"colon(single(1), single(3))", [&] { singles({1, 1}, {1}); singles({1, 1}, {3}); }, 2, 0,
         "single", {1, 2, 3}, {}},
        {"colon(single(3), single(1))", [&] { singles({1, 1}, {3}); singles({1, 1}, {1}); }, 2, 0,
         "double", {}, {}},
        {"colon(single(1), 3)", [&] { singles({1, 1}, {1}); scalar(3); }, 2, 0, "double",
         {1, 2, 3}, {}},
        {"colon(int8(1), int8(2), int8(6))", [&] { int8s({1}); int8s({2}); int8s({6}); }, 3, 0,
         "int8", {1, 3, 5}, {}},
        {"colon(int8(5), int8(-2), int8(0))", [&] { int8s({5}); int8s({-2}); int8s({0}); }, 3, 0,
         "int8", {5, 3, 1}, {}},
        {"colon(int8(5), int8(1))", [&] { int8s({5}); int8s({1}); }, 2, 0, "int8", {}, {}},
        {"colon(uint32(5), uint32(1))",
         [&] { integers(4, true, {1, 1}, {5}); integers(4, true, {1, 1}, {1}); }, 2, 0, "uint32",
         {}, {}},
        {"colon(int8(1), int8(0), int8(5))", [&] { int8s({1}); int8s({0}); int8s({5}); }, 3,
         zem::kErrDataOverflow, "", {}, {}},
        {"colon(uint8(1), 5)", [&] { integers(1, true, {1, 1}, {1}); scalar(5); }, 2, 0, "double",
         {1, 2, 3, 4, 5}, {}},
        {"colon(uint8(9), int8(-3), uint8(1))",
         [&] { integers(1, true, {1, 1}, {9}); int8s({-3}); integers(1, true, {1, 1}, {1}); }, 3,
         0, "uint8", {9, 6, 3}, {}},
        {"colon(uint8(250), uint8(255))",
         [&] { integers(1, true, {1, 1}, {250}); integers(1, true, {1, 1}, {255}); }, 2, 0,
         "uint8", {250, 251, 252, 253, 254, 255}, {}},
        {"colon(int8(120), int8(5), int8(127))", [&] { int8s({120}); int8s({5}); int8s({127}); },
         3, 0, "int8", {120, 125}, {}},
        {"colon('a', 'c')", [&] { text("a"); text("c"); }, 2, 0, "uint16", {97, 98, 99}, {}},
        {"colon([1 2], 3)", [&] { row({1, 2}); scalar(3); }, 2, zem::kErrWrongType, "", {}, {}},
        {"colon(single([1 2]), single(3))", [&] { singles({1, 2}, {1, 2}); singles({1, 1}, {3}); },
         2, zem::kErrNonScalarArg, "", {}, {}},
        {"colon(int8([1 2]), int8(3))", [&] { int8s({1, 2}); int8s({3}); }, 2,
         zem::kErrNonScalarArg, "", {}, {}},
        {"colon(list, 1)", [&] { list({1}); scalar(1); }, 2, zem::kErrWrongType47, "", {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::colon(ctx, k.nargin), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), k.cls);
        std::vector<double> got;
        if (k.cls == "double" || k.cls == "complex") {
            got = reals(0);
            EXPECT_EQ(imags(0), k.im);
        } else if (k.cls == "single") {
            // Widening float to double is exact, so one list of doubles serves for each class.
            for (float f : singleReals(0)) got.push_back(f);
        } else {
            // The integer classes land here, and so does colon('a', 'c'), whose result is uint16
            // character codes.
            for (int64_t v : ints(0)) got.push_back(double(v));
        }
        EXPECT_EQ(got, k.re);
        if (k.re.empty()) {
            EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{0, 0}));
        } else {
            EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, int64_t(k.re.size())}));
        }
    }
}

TEST_F(RangeTest, MagicSquares) {
    struct Case {
        double order;
        int code;
        int64_t n;
        std::vector<double> values;
    };
    // Orders are cut towards zero, so 2.9 gives order 2, and 0.5 and negative orders give an empty
    // square. Values are listed row by row. The order 2^30 asks for 2^60 elements and is refused
    // as too large.
    const std::vector<Case> cases = {
        {3, 0, 3, {8, 1, 6, 3, 5, 7, 4, 9, 2}},
        {4, 0, 4, {16, 2, 3, 13, 5, 11, 10, 8, 9, 7, 6, 12, 4, 14, 15, 1}},
        {2.9, 0, 2, {1, 3, 4, 2}},
        {1, 0, 1, {1}},
        {0, 0, 0, {}},
        {-2, 0, 0, {}},
        {0.5, 0, 0, {}},
        {1073741824.0, zem::kErrObjTooLarge, 0, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.order);
        clear();
        scalar(k.order);
        ASSERT_EQ(zem::magic(ctx), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(reals(0), k.values);
        EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{k.n, k.n}));
    }
    // Every row, column and diagonal of magic(6) sums to 111.
    clear();
    scalar(6);
    // Order 6 is even but not a multiple of 4, unlike the 3 and 4 of the table. The numbers 1 to
    // 36 add up to 666, which over six rows is 111 each.
    ASSERT_EQ(zem::magic(ctx), 0);
    const std::vector<double> m = reals(0);
    for (int i = 0; i < 6; ++i) {
        double r = 0, c = 0;
        for (int j = 0; j < 6; ++j) {
            // Elements are stored row by row, so i · 6 + j walks along row i, and swapping the two
            // indices walks down column i.
            r += m[size_t(i * 6 + j)];
            c += m[size_t(j * 6 + i)];
        }
        EXPECT_EQ(r, 111);
        EXPECT_EQ(c, 111);
    }
    // Refusals.
    clear();
    // A non-scalar order and an order of integer class are refused with the same code.
    row({3, 4});
    EXPECT_EQ(zem::magic(ctx), zem::kErrWrongType47);
    clear();
    int8s({3});
    EXPECT_EQ(zem::magic(ctx), zem::kErrWrongType47);
    clear();
    // 1e9 squared is 1e18 elements, just below the 2^60 of the table, so the request gets past the
    // size limit and fails for lack of room instead.
    scalar(1e9);
    EXPECT_EQ(zem::magic(ctx), zem::kErrDataOverflow);
}

}  // namespace
