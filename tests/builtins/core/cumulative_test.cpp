// cumsum, cumprod, cummax, cummin, min and max.

#include "builtins/core/cumulative.h"

#include <functional>
#include <vector>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

using Case = zem_test::ResultCase;

// Checks running sums, products and extremes, then the reducing and two-operand forms of min and
// max. A table row pairs a lambda that pushes operands with a callable that invokes the engine,
// followed by the expected code, class, dimensions, real parts and, for complex results, imaginary
// parts. The small factories below bind the operation and argument count into that callable, and
// runCases takes the finished table. The two-output form of min and max leaves two results, so it
// has its own table and loop.
class CumulativeTest : public zem_test::ResultCaseTest {};

// The type code selects the operation: 0 sum, 1 product, 2 running maximum, 3 running minimum.
// Both parameters are captured by value because the returned callable outlives this call. nargin
// counts the array as well as any dimension or direction text.
auto cum(int64_t type, int64_t nargin) {
    return [type, nargin](zem::EngineContext* c) { return zem::cumsum(c, type, nargin); };
}
// The final 1 requests a single output; PositionOutput passes 2 to get the positions as well.
auto minOf(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::min(c, 0, nargin, 1); };
}
// Maximum and minimum share the entry point zem::min, and the second argument, 1 here, turns it
// into a maximum.
auto maxOf(int64_t nargin) {
    return [nargin](zem::EngineContext* c) { return zem::min(c, 1, nargin, 1); };
}

TEST_F(CumulativeTest, CumulativeOperations) {
    // Values are given row by row, so this is [1 2; 3 4]. The cases that add more arguments
    // capture the lambda by reference, so it must stay alive until runCases returns.
    auto m22 = [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 4}); };
    // Without a dimension a 2x2 input accumulates down the columns: {1, 2, 1+3, 2+4} = {1, 2, 4,
    // 6}. Along dimension 2 it gives {1, 3, 3, 7}, and reversed along dimension 1 {4, 6, 3, 4}.
    // Dimension 3 has length 1, so the input comes back unchanged. Direction words are
    // case-sensitive: 'r' works and 'R' is an unknown option. Running extremes skip NaN, but a
    // leading NaN stays until the first number arrives, so [NaN 1 3 2] gives {NaN, 1, 3, 3}.
    const std::vector<Case> cases = {
        {"cumsum([1 2 3])", [](ArithTest& t) { t.pushRow({1, 2, 3}); }, cum(0, 1), 0, "double",
         {1, 3}, {1, 3, 6}},
        {"cumsum([1 2 3], 'r')", [](ArithTest& t) { t.pushRow({1, 2, 3}); t.pushText("r"); },
         cum(0, 2), 0, "double", {1, 3}, {6, 5, 3}},
        {"cumsum([1 2 3], '')", [](ArithTest& t) { t.pushRow({1, 2, 3}); t.pushText(""); },
         cum(0, 2), 0, "double", {1, 3}, {1, 3, 6}},
        {"cumsum([1 2; 3 4])", m22, cum(0, 1), 0, "double", {2, 2}, {1, 2, 4, 6}},
        {"cumsum([1 2; 3 4], 2)", [&](ArithTest& t) { m22(t); t.pushS(2); }, cum(0, 2), 0, "double",
         {2, 2}, {1, 3, 3, 7}},
        {"cumsum([1 2; 3 4], 1, 'reverse')",
         [&](ArithTest& t) { m22(t); t.pushS(1); t.pushText("reverse"); }, cum(0, 3), 0, "double",
         {2, 2}, {4, 6, 3, 4}},
        {"cumsum(x, 3) is x", [&](ArithTest& t) { m22(t); t.pushS(3); }, cum(0, 2), 0, "double",
         {2, 2}, {1, 2, 3, 4}},
        {"cumprod([1 2 3 4])", [](ArithTest& t) { t.pushRow({1, 2, 3, 4}); }, cum(1, 1), 0,
         "double", {1, 4}, {1, 2, 6, 24}},
        {"cumprod([1i 1i])", [](ArithTest& t) { t.pushZ(1, 2, {0, 0}, {1, 1}); }, cum(1, 1), 0,
         "double", {1, 2}, {0, -1}, {1, 0}},
        {"cummax([1 NaN 0 2])", [](ArithTest& t) { t.pushRow({1, nan(), 0, 2}); }, cum(2, 1), 0,
         "double", {1, 4}, {1, 1, 1, 2}},
        {"cummax([NaN 1 3 2])", [](ArithTest& t) { t.pushRow({nan(), 1, 3, 2}); }, cum(2, 1), 0,
         "double", {1, 4}, {nan(), 1, 3, 3}},
        {"cummin([3 1 2])", [](ArithTest& t) { t.pushRow({3, 1, 2}); }, cum(3, 1), 0, "double",
         {1, 3}, {3, 1, 1}},
        {"cummax complex by modulus", [](ArithTest& t) { t.pushZ(1, 3, {3, 0, 1}, {0, 4, 0}); },
         cum(2, 1), 0, "double", {1, 3}, {3, 0, 0}, {0, 4, 4}},
        {"cummax complex beyond 1e154",
         [](ArithTest& t) { t.pushZ(1, 2, {1e200, 0}, {0, 2e200}); }, cum(2, 1), 0, "double",
         {1, 2}, {1e200, 0}, {0, 2e200}},
        {"cummin complex below 1e-170",
         [](ArithTest& t) { t.pushZ(1, 2, {2e-170, 0}, {0, 1e-170}); }, cum(3, 1), 0, "double",
         {1, 2}, {2e-170, 0}, {0, 1e-170}},
        {"empty", [](ArithTest& t) { t.pushD(0, 0, {}); }, cum(0, 1), 0, "double", {0, 0}, {}},
        {"cumsum(x, 'x')", [](ArithTest& t) { t.pushRow({1}); t.pushText("x"); }, cum(0, 2),
         zem::kErrUnknownOpt, "", {}, {}},
        {"cumsum(x, 'R')", [](ArithTest& t) { t.pushRow({1}); t.pushText("R"); }, cum(0, 2),
         zem::kErrUnknownOpt, "", {}, {}},
        {"cumsum(int8(1))", [](ArithTest& t) { t.pushIntScalar(1, false, 1); }, cum(0, 1),
         zem::kErrWrongType47, "", {}, {}},
        {"cumsum(x, 0)", [](ArithTest& t) { t.pushRow({1}); t.pushS(0); }, cum(0, 2),
         zem::kErrBadDim, "", {}, {}},
        {"cumsum(x, 1, 2)", [](ArithTest& t) { t.pushRow({1}); t.pushS(1); t.pushS(2); },
         cum(0, 3), zem::kErrWrongType, "", {}, {}},
    };
    // The complex rows rank by modulus: 3, 4i, 1 gives 3, 4i, 4i. The extreme magnitudes rule out
    // comparing squared moduli, since 1e200 squared overflows to infinity and 1e-170 squared
    // underflows to zero, which would turn both pairs into ties.
    runCases(cases);
}

TEST_F(CumulativeTest, MinAndMax) {
    // One array is reduced along its first dimension longer than 1, so max([1 2; 3 0]) is {3, 2},
    // while dimension 2 gives the column {2, 3}. To name a dimension the second argument must be
    // an empty placeholder; a 5 there is a size error. NaN is skipped unless nothing else is
    // present. Char input yields uint16, so 'ba' gives 97, and logical input yields uint8. An
    // integer paired with a double yields double, which is why max(uint8(200), 300) is 300 and not
    // clamped to 255.
    const std::vector<Case> cases = {
        {"min([NaN 2 1])", [](ArithTest& t) { t.pushRow({nan(), 2, 1}); }, minOf(1), 0, "double",
         {1, 1}, {1}},
        {"max([NaN NaN])", [](ArithTest& t) { t.pushRow({nan(), nan()}); }, maxOf(1), 0, "double",
         {1, 1}, {nan()}},
        {"max([1 2; 3 0])", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 0}); }, maxOf(1), 0,
         "double", {1, 2}, {3, 2}},
        {"max([1 2; 3 0], [], 2)",
         [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 0}); t.pushD(0, 0, {}); t.pushS(2); }, maxOf(3),
         0, "double", {2, 1}, {2, 3}},
        {"min(x, 5, 1)", [](ArithTest& t) { t.pushRow({1}); t.pushS(5); t.pushS(1); }, minOf(3),
         zem::kErrBadSize, "", {}, {}},
        {"min(x, [], 0)", [](ArithTest& t) { t.pushRow({1}); t.pushD(0, 0, {}); t.pushS(0); },
         minOf(3), zem::kErrBadDim, "", {}, {}},
        {"max(int8([1 -5]))", [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {1, -5}); }, maxOf(1),
         0, "int8", {1, 1}, {1}},
        {"max(uint8([200 5]))", [](ArithTest& t) { t.pushInt(1, true, {1, 2}, {200, 5}); },
         maxOf(1), 0, "uint8", {1, 1}, {200}},
        {"min('ba')", [](ArithTest& t) { t.pushText("ba"); }, minOf(1), 0, "uint16", {1, 1}, {97}},
        {"max(logical)", [](ArithTest& t) { t.pushLogical({1, 2}, {0, 1}); }, maxOf(1), 0, "uint8",
         {1, 1}, {1}},
        {"max(single([1 NaN 3]))", [](ArithTest& t) { t.pushSingle({1, 3}, {1, nanf(""), 3}); },
         maxOf(1), 0, "single", {1, 1}, {3}},
        {"max complex by modulus", [](ArithTest& t) { t.pushZ(1, 2, {3, 0}, {0, -4}); }, maxOf(1),
         0, "double", {1, 1}, {0}, {-4}},
        {"max(1e200, 2e200i) one array", [](ArithTest& t) { t.pushZ(1, 2, {1e200, 0}, {0, 2e200}); },
         maxOf(1), 0, "double", {1, 1}, {0}, {2e200}},
        {"max(1i, -1) gives -1", [](ArithTest& t) { t.pushC(0, 1); t.pushS(-1); }, maxOf(2), 0,
         "double", {1, 1}, {-1}, {0}},
        {"max(-1, 1i) gives -1", [](ArithTest& t) { t.pushS(-1); t.pushC(0, 1); }, maxOf(2), 0,
         "double", {1, 1}, {-1}, {0}},
        {"max(1i, -1i) gives 1i", [](ArithTest& t) { t.pushC(0, 1); t.pushC(0, -1); }, maxOf(2), 0,
         "double", {1, 1}, {0}, {1}},
        {"max(1e200, 2e200i)", [](ArithTest& t) { t.pushS(1e200); t.pushC(0, 2e200); }, maxOf(2), 0,
         "double", {1, 1}, {0}, {2e200}},
        {"min(1e-200, 2e-200i)", [](ArithTest& t) { t.pushS(1e-200); t.pushC(0, 2e-200); },
         minOf(2), 0, "double", {1, 1}, {1e-200}, {0}},
        {"min(2, NaN)", [](ArithTest& t) { t.pushS(2); t.pushS(nan()); }, minOf(2), 0, "double",
         {1, 1}, {2}},
        {"max(NaN, NaN)", [](ArithTest& t) { t.pushS(nan()); t.pushS(nan()); }, maxOf(2), 0,
         "double", {1, 1}, {nan()}},
        {"min(int8([1 -5]), int8(0))",
         [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {1, -5}); t.pushIntScalar(1, false, 0); },
         minOf(2), 0, "int8", {1, 2}, {0, -5}},
        {"min(int8([1 -5]), 0)",
         [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {1, -5}); t.pushS(0); }, minOf(2), 0,
         "double", {1, 2}, {0, -5}},
        {"max(uint8(200), 300)", [](ArithTest& t) { t.pushIntScalar(1, true, 200); t.pushS(300); },
         maxOf(2), 0, "double", {1, 1}, {300}},
        {"min('a', 'b')", [](ArithTest& t) { t.pushText("a"); t.pushText("b"); }, minOf(2), 0,
         "uint16", {1, 1}, {97}},
        {"max(ones(2), ones(3))",
         [](ArithTest& t) { t.pushD(2, 2, {1, 1, 1, 1}); t.pushD(3, 3, std::vector<double>(9, 1)); },
         maxOf(2), zem::kErrIncompSize, "", {}, {}},
        {"max(list)", [](ArithTest& t) { t.pushListOf({1}); }, maxOf(1), zem::kErrWrongType47, "",
         {}, {}},
        {"max(x, list)", [](ArithTest& t) { t.pushS(1); t.pushListOf({1}); }, maxOf(2),
         zem::kErrWrongType47, "", {}, {}},
    };
    // With two operands, complex values of equal modulus are separated by angle, whatever their
    // order: -1 at pi beats 1i at pi/2, and 1i beats -1i at -pi/2. A scalar is stretched to the
    // other operand's size, but 2x2 against 3x3 fails.
    runCases(cases);
}

TEST_F(CumulativeTest, PositionOutput) {
    struct PCase {
        const char* name;
        std::function<void(ArithTest&)> push;
        // Passed straight to zem::min: 1 asks for the maximum, 0 for the minimum.
        uint8_t isMax;
        int64_t nargin;
        std::vector<double> values;
        // Counted from 1 along the reduced dimension, not through the whole array: for [1 2; 3 0]
        // the column maxima 3 and 2 sit in rows 2 and 1.
        std::vector<double> positions;
    };
    // On a tie the first position wins, so [3 7 7 1] reports 2. Skipped NaN elements still take up
    // a position, which puts the minimum of [NaN 2 1] at 3. If all the elements are NaN, the
    // result is NaN at position 1.
    const std::vector<PCase> cases = {
        {"[m,i] = max([3 7 7 1])", [](ArithTest& t) { t.pushRow({3, 7, 7, 1}); }, 1, 1, {7}, {2}},
        {"[m,i] = min([NaN 2 1])", [](ArithTest& t) { t.pushRow({nan(), 2, 1}); }, 0, 1, {1}, {3}},
        {"[m,i] = max([NaN NaN])", [](ArithTest& t) { t.pushRow({nan(), nan()}); }, 1, 1, {nan()},
         {1}},
        {"[m,i] = max([1 2; 3 0])", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 0}); }, 1, 1, {3, 2},
         {2, 1}},
        {"[m,i] = min(int16 column)", [](ArithTest& t) { t.pushInt(2, false, {3, 1}, {4, -2, -2}); },
         0, 1, {-2}, {2}},
    };
    for (const PCase& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        k.push(*this);
        ASSERT_EQ(zem::min(ctx, k.isMax, k.nargin, 2), 0);
        // Two results must be present before either is read: the values at index 0 and the
        // positions at index 1.
        ASSERT_EQ(count(), 2);
        // Expected values may be NaN, which == would never match, so the comparison goes through
        // sameNumbers.
        EXPECT_TRUE(sameNumbers(read(0).re, k.values)) << show(read(0).re);
        EXPECT_TRUE(sameNumbers(read(1).re, k.positions)) << show(read(1).re);
    }
    // Positions exist just for the reducing form. Comparing two operands while asking for a second
    // output must fail with the too-many-outputs code.
    reset();
    pushS(1);
    pushS(2);
    EXPECT_EQ(zem::min(ctx, 0, 2, 2), zem::kErrTooManyArgout);
}

}  // namespace
