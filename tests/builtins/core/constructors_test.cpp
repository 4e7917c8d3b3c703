// Array constructors and floating-point constants.

#include "builtins/core/constructors.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Runs the array constructors on an engine stack and compares the class, dimensions and elements
// of what they leave there. A test pushes arguments with the fixture's helpers, calls the
// constructor with the argument count, then reads the result at index 0. The larger tests loop
// over a table of cases that share one context, so the stack has to be cleared before the next
// push. A nonzero expected code ends a case early, because there is no result to read.
class ConstructorTest : public ArrayTest {};

TEST_F(ConstructorTest, FilledArrays) {
    struct Case {
        const char* name;
        char selector;
        // Pushes the arguments in call order. The lambdas use the fixture's helpers, so they act
        // on the same stack that the loop below clears and reads.
        std::function<void()> push;
        // Must equal the number of values push leaves, with a trailing class name counted too:
        // ones(1, 2, 'single') has 3.
        int64_t nargin;
        int code;
        std::string cls;
        std::vector<int64_t> dims;
        std::vector<double> values;  // element order
    };
    // Elements are listed row by row: eye(2, 3) is {1, 0, 0, 0, 1, 0}, while eye(3, 2) is {1, 0,
    // 0, 1, 0, 0}. A zero or negative size gives 0x0, so zeros(3, 0) is not 3x0. A lone 2.5 is cut
    // to 2 and gives 2x2, but 2.5 as one of two sizes is an error. Class names are case-sensitive,
    // and with no sizes the result is a scalar. The error rows leave class, dimensions and values
    // blank, since they are not compared.
    const std::vector<Case> cases = {
        {"zeros(3)", 'z', [&] { scalar(3); }, 1, 0, "double", {3, 3}, std::vector<double>(9, 0)},
        {"zeros(2, 3)", 'z', [&] { scalar(2); scalar(3); }, 2, 0, "double", {2, 3},
         std::vector<double>(6, 0)},
        {"zeros([2 3 4])", 'z', [&] { row({2, 3, 4}); }, 1, 0, "double", {2, 3, 4},
         std::vector<double>(24, 0)},
        {"zeros(0)", 'z', [&] { scalar(0); }, 1, 0, "double", {0, 0}, {}},
        {"zeros(3, 0)", 'z', [&] { scalar(3); scalar(0); }, 2, 0, "double", {0, 0}, {}},
        {"zeros(-1)", 'z', [&] { scalar(-1); }, 1, 0, "double", {0, 0}, {}},
        {"zeros(2.5)", 'z', [&] { scalar(2.5); }, 1, 0, "double", {2, 2}, std::vector<double>(4, 0)},
        {"zeros(2.5, 3)", 'z', [&] { scalar(2.5); scalar(3); }, 2, zem::kErrNonIntArg, "", {}, {}},
        {"ones(2, 'int8')", 'o', [&] { scalar(2); text("int8"); }, 2, 0, "int8", {2, 2},
         {1, 1, 1, 1}},
        {"zeros(2, 'Int8')", 'z', [&] { scalar(2); text("Int8"); }, 2, zem::kErrUnknownOpt, "", {},
         {}},
        {"ones(2, 'uint64')", 'o', [&] { scalar(2); text("uint64"); }, 2, 0, "uint64", {2, 2},
         {1, 1, 1, 1}},
        {"ones(1, 2, 'single')", 'o', [&] { scalar(1); scalar(2); text("single"); }, 3, 0,
         "single", {1, 2}, {1, 1}},
        {"ones('double')", 'o', [&] { text("double"); }, 1, 0, "double", {1, 1}, {1}},
        {"eye(2, 3)", 'e', [&] { scalar(2); scalar(3); }, 2, 0, "double", {2, 3},
         {1, 0, 0, 0, 1, 0}},
        {"eye(3, 2)", 'e', [&] { scalar(3); scalar(2); }, 2, 0, "double", {3, 2},
         {1, 0, 0, 1, 0, 0}},
        {"eye(2, 2, 2)", 'e', [&] { scalar(2); scalar(2); scalar(2); }, 3, zem::kErrBadSize, "", {},
         {}},
        {"eye(3, 'single')", 'e', [&] { scalar(3); text("single"); }, 2, 0, "single", {3, 3},
         {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"eye(2, 'uint16')", 'e', [&] { scalar(2); text("uint16"); }, 2, 0, "uint16", {2, 2},
         {1, 0, 0, 1}},
        {"zeros with a list", 'z', [&] { list({1}); }, 1, zem::kErrWrongType47, "", {}, {}},
        {"zeros()", 'z', [] {}, 0, 0, "double", {1, 1}, {0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Drops whatever the previous case left, including after an expected error; otherwise the
        // depth check below would count old values.
        clear();
        k.push();
        // A failed ASSERT leaves the whole test, so later cases do not run on a stack in an
        // unexpected state.
        ASSERT_EQ(zem::filledArray(ctx, k.selector, k.nargin), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), k.cls);
        EXPECT_EQ(dimsOf(0), k.dims);
        std::vector<double> got;
        // The reader has to match the stored element type. Results are widened to double so that
        // one expected list serves all the classes; the zeros and ones used here convert exactly.
        if (k.cls == "double") {
            got = reals(0);
        } else if (k.cls == "single") {
            for (float f : singleReals(0)) got.push_back(f);
        } else {
            for (int64_t v : ints(0)) got.push_back(double(v));
        }
        EXPECT_EQ(got, k.values);
    }
}

TEST_F(ConstructorTest, LogicalAndCellArrays) {
    scalar(2);
    ASSERT_EQ(zem::logicalArray(ctx, 't', 1), 0);
    EXPECT_EQ(classOf(0), "logical");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(ints(0), (std::vector<int64_t>{1, 1, 1, 1}));
    clear();
    ASSERT_EQ(zem::logicalArray(ctx, 'f', 0), 0);
    EXPECT_EQ(classOf(0), "logical");
    EXPECT_EQ(ints(0), (std::vector<int64_t>{0}));
    clear();
    // Text is refused here with the wrong-type code, whereas filledArray reads trailing text as a
    // class name.
    text("x");
    EXPECT_EQ(zem::logicalArray(ctx, 't', 1), zem::kErrWrongType47);

    clear();
    scalar(2);
    scalar(3);
    ASSERT_EQ(zem::cellArray(ctx, 2), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 3}));
    // Items are numbered from 1, and a 2x3 cell has 6. A fetched item lands on top of the cell, so
    // it must be popped before the next round or index 0 would no longer be the cell.
    for (int64_t n = 1; n <= 6; ++n) {
        ASSERT_EQ(zem::getListItem(ctx, 0, n), 0);
        EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{0, 0, 0}));
        zem::popValue(ctx);
    }
    clear();
    scalar(0);
    ASSERT_EQ(zem::cellArray(ctx, 1), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{0, 0}));
}

TEST_F(ConstructorTest, Constants) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        char selector;
        std::function<void()> push;
        int64_t nargin;
        int code;
        // Stands in for a class name, since the successful cases yield either single or double.
        bool single;
        std::vector<int64_t> dims;
        double value;
    };
    // Sizes are treated differently from filledArray: inf(2.5, 3) cuts 2.5 to 2 and gives 2x3
    // instead of failing. A zero among several sizes still gives 0x0. inf(2^30) asks for 2^30 *
    // 2^30 = 2^60 elements and must be refused before any allocation, and a NaN size gets the same
    // code. flintmax takes a class name but no size, and flintmax('single') is 2^24 = 16777216.
    const std::vector<Case> cases = {
        {"inf", 'i', [] {}, 0, 0, false, {1, 1}, inf},
        {"realmin", 'm', [] {}, 0, 0, false, {1, 1}, 2.2250738585072014e-308},
        {"realmax", 'M', [] {}, 0, 0, false, {1, 1}, 1.7976931348623157e308},
        {"flintmax", 'f', [] {}, 0, 0, false, {1, 1}, 9007199254740992.0},
        {"inf(2.5, 3)", 'i', [&] { scalar(2.5); scalar(3); }, 2, 0, false, {2, 3}, inf},
        {"inf(2)", 'i', [&] { scalar(2); }, 1, 0, false, {2, 2}, inf},
        {"inf([2 3 4])", 'i', [&] { row({2, 3, 4}); }, 1, 0, false, {2, 3, 4}, inf},
        {"inf(2, 0, 3)", 'i', [&] { scalar(2); scalar(0); scalar(3); }, 3, 0, false, {0, 0}, inf},
        {"realmax('single')", 'M', [&] { text("single"); }, 1, 0, true, {1, 1},
         3.4028234663852886e38},
        {"realmin('single')", 'm', [&] { text("single"); }, 1, 0, true, {1, 1},
         1.1754943508222875e-38},
        {"flintmax('single')", 'f', [&] { text("single"); }, 1, 0, true, {1, 1}, 16777216.0},
        {"inf(1, 2, 'double')", 'i', [&] { scalar(1); scalar(2); text("double"); }, 3, 0, false,
         {1, 2}, inf},
        {"flintmax('int8')", 'f', [&] { text("int8"); }, 1, zem::kErrUnknownOpt, false, {}, 0},
        {"flintmax(3)", 'f', [&] { scalar(3); }, 1, zem::kErrWrongType47, false, {}, 0},
        {"inf(2^30)", 'i', [&] { scalar(1073741824.0); }, 1, zem::kErrObjTooLarge, false, {}, 0},
        {"inf(int8(2))", 'i', [&] { int8s({2}); }, 1, zem::kErrWrongType, false, {}, 0},
        {"inf(2, [1 2])", 'i', [&] { scalar(2); row({1, 2}); }, 2, zem::kErrNonScalarArg, false,
         {}, 0},
        {"inf(2, 1+2i)", 'i', [&] { scalar(2); matrix(1, 1, {1}, {2}); }, 2, zem::kErrWrongType,
         false, {}, 0},
        {"inf(NaN)", 'i', [&] { scalar(std::nan("")); }, 1, zem::kErrObjTooLarge, false, {}, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::constantArray(ctx, k.selector, k.nargin), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), k.single ? "single" : "double");
        EXPECT_EQ(dimsOf(0), k.dims);
        // Widening float to double is exact, so the single limits can be compared with ==. For a
        // 0x0 result the loop has no rounds, and the dimension check above carries the case.
        if (k.single) {
            for (float f : singleReals(0)) EXPECT_EQ(double(f), k.value);
        } else {
            for (double v : reals(0)) EXPECT_EQ(v, k.value);
        }
    }

    // nan(1, 3, 'single'): three single NaN.
    clear();
    // NaN compares unequal to itself, so this case cannot go in the table and is checked with
    // isnan.
    scalar(1);
    scalar(3);
    text("single");
    ASSERT_EQ(zem::constantArray(ctx, 'n', 3), 0);
    EXPECT_EQ(classOf(0), "single");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 3}));
    for (float f : singleReals(0)) EXPECT_TRUE(std::isnan(f));

    // 17 sizes.
    clear();
    // The sizes are 1 to 17, whose product is about 3.6e14 elements; the expected answer is the
    // too-large code.
    for (int i = 1; i <= 17; ++i) scalar(i);
    EXPECT_EQ(zem::constantArray(ctx, 'i', 17), zem::kErrObjTooLarge);
}

TEST_F(ConstructorTest, Eps) {
    struct Case {
        double x;
        double expected;
    };
    // The spacing is 2^(e-52) for 2^e <= |x| < 2^(e+1), with the sign of x kept. For 1000, e is 9
    // because 512 <= 1000 < 1024, which gives 2^-43; for 0.1, e is -4, which gives 2^-56. The
    // result never drops below the smallest subnormal, 2^-1074: 2^-1050 would otherwise need
    // 2^-1102, and zero also gets 2^-1074.
    const std::vector<Case> cases = {
        {1, std::ldexp(1.0, -52)},        {1000, std::ldexp(1.0, -43)},
        {-1, -std::ldexp(1.0, -52)},      {0, std::ldexp(1.0, -1074)},
        {1.5, std::ldexp(1.0, -52)},      {0.1, std::ldexp(1.0, -56)},
        {std::ldexp(1.0, -1050), std::ldexp(1.0, -1074)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.x);
        clear();
        scalar(k.x);
        ASSERT_EQ(zem::eps(ctx, 1), 0);
        EXPECT_EQ(scalarAt(0), k.expected);
    }
    clear();
    // The second list holds imaginary parts, and the expected values follow from the real parts
    // alone: 2 gives 2^(1-52) = 2^-51 whatever the 5 beside it. Infinity and NaN both give NaN.
    matrix(1, 3, {std::numeric_limits<double>::infinity(), std::nan(""), 2}, {5, 5, 5});
    ASSERT_EQ(zem::eps(ctx, 1), 0);
    EXPECT_EQ(classOf(0), "double");
    const std::vector<double> v = reals(0);
    EXPECT_TRUE(std::isnan(v[0]));
    EXPECT_TRUE(std::isnan(v[1]));
    EXPECT_EQ(v[2], std::ldexp(1.0, -51));

    clear();
    ASSERT_EQ(zem::eps(ctx, 0), 0);
    EXPECT_EQ(scalarAt(0), std::ldexp(1.0, -52));
    clear();
    // Single input uses the 23-bit fraction: 1 gives 2^-23, and -4 gives -2^(2-23) = -2^-21.
    singles({1, 2}, {1, -4});
    ASSERT_EQ(zem::eps(ctx, 1), 0);
    EXPECT_EQ(singleReals(0), (std::vector<float>{std::ldexp(1.0f, -23), -std::ldexp(1.0f, -21)}));
    clear();
    text("single");
    ASSERT_EQ(zem::eps(ctx, 1), 0);
    EXPECT_EQ(classOf(0), "single");
    EXPECT_EQ(singleReals(0), (std::vector<float>{std::ldexp(1.0f, -23)}));
    clear();
    text("double");
    ASSERT_EQ(zem::eps(ctx, 1), 0);
    EXPECT_EQ(scalarAt(0), std::ldexp(1.0, -52));
    clear();
    text("int8");
    EXPECT_EQ(zem::eps(ctx, 1), zem::kErrUnknownOpt);
    clear();
    int8s({1});
    EXPECT_EQ(zem::eps(ctx, 1), zem::kErrWrongType);
}

TEST_F(ConstructorTest, Immediate) {
    // Both values lie above the signed range of their width, so a signed read would show up: 200
    // would become -56 and 65535 would become -1. The second push goes on top of the first without
    // a clear, and index 0 then means the newer value.
    ASSERT_EQ(zem::pushImmediate(ctx, 1, 1, 200), 0);
    EXPECT_EQ(classOf(0), "uint8");
    EXPECT_EQ(ints(0), (std::vector<int64_t>{200}));
    ASSERT_EQ(zem::pushImmediate(ctx, 2, 1, 65535), 0);
    EXPECT_EQ(classOf(0), "uint16");
    EXPECT_EQ(ints(0), (std::vector<int64_t>{65535}));
}

}  // namespace
