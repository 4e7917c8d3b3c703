// Element-wise arithmetic operators and the complex power.

#include <cmath>
#include <functional>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::inf;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;
using zem_test::Value;

// One table row drives one operator call: push supplies the operands, op selects the operator, and
// code is the return value that check() demands. Rows with a code other than 0 are done at that
// point, so their cls, dims, re and im are left empty. A complex result whose imaginary part
// happens to be zero is written {0} and not {}, as in the rows that divide by a complex zero.
struct Case {
    const char* name;
    std::function<void(ArithTest*)> push;  // pushes x then y
    char op;
    int code;
    std::string cls;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;  // empty: a real result is expected
};

// Adds only a table runner to the shared fixture and keeps no state of its own, so tests can mix
// check() with direct pushes on ctx.
class Arith : public ArithTest {
protected:
    // Runs the rows in order, each on a reset engine. A failed ASSERT returns from check() alone,
    // which skips the remaining rows of that table, while a failed EXPECT reports and lets the
    // next comparison run. The trace names the row in either case.
    void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Needed before every row: the count checks below look at the whole stack, and a row
            // that ends in an error code may leave its operands behind.
            reset();
            c.push(this);
            // Confirms that the lambda left exactly x and y before the operator is applied, so a
            // push that went wrong is not mistaken for a fault of the operator.
            ASSERT_EQ(count(), 2);
            ASSERT_EQ(zem::applyElementwiseOperator(ctx, c.op), c.code);
            // After an error there is no result to read, and the expected fields of the row hold
            // nothing to compare with.
            if (c.code != 0) continue;
            ASSERT_EQ(count(), 1);
            const Value v = read();
            EXPECT_EQ(v.cls, c.cls);
            EXPECT_EQ(v.dims, c.dims);
            // A plain vector comparison would not do here, because some rows expect NaN and NaN ==
            // NaN is false in C++.
            EXPECT_TRUE(sameNumbers(v.re, c.re)) << show(v.re) << " vs " << show(c.re);
            EXPECT_TRUE(sameNumbers(v.im, c.im)) << show(v.im) << " vs " << show(c.im);
        }
    }
};

using P = ArithTest;

// Covers real operands: scalar expansion on either side, operand order, the zero and sign rules of
// division, and the shapes that may not be combined.
TEST_F(Arith, RealDoubles) {
    // Serves both as an expected value, since (-3)^-1 is -1/3, and as the exponent that makes
    // realpow of -8 leave the reals and give NaN.
    const double third = 1.0 / 3.0;
    check({
        {"scalar minus", [](P* t) { t->pushS(3); t->pushS(5); }, '-', 0, "double", {1, 1}, {-2}, {}},
        {"row minus scalar", [](P* t) { t->pushRow({1, 2, 3}); t->pushS(1); }, '-', 0, "double",
         {1, 3}, {0, 1, 2}, {}},
        {"scalar minus row", [](P* t) { t->pushS(1); t->pushRow({1, 2, 3}); }, '-', 0, "double",
         {1, 3}, {0, -1, -2}, {}},
        {"scalar plus matrix", [](P* t) { t->pushS(10); t->pushD(2, 2, {1, 2, 3, 4}); }, '+', 0,
         "double", {2, 2}, {11, 12, 13, 14}, {}},
        {"times", [](P* t) { t->pushRow({1, 2, 3}); t->pushRow({4, 5, 6}); }, '*', 0, "double",
         {1, 3}, {4, 10, 18}, {}},
        {"scalar times row", [](P* t) { t->pushS(2); t->pushRow({4, 5}); }, '*', 0, "double",
         {1, 2}, {8, 10}, {}},
        {"rdivide", [](P* t) { t->pushRow({1, 6}); t->pushRow({4, 3}); }, '/', 0, "double", {1, 2},
         {0.25, 2}, {}},
        {"divide by zero", [](P* t) { t->pushRow({1, -1, 0}); t->pushS(0); }, '/', 0, "double",
         {1, 3}, {inf(), -inf(), nan()}, {}},
        {"ldivide scalars", [](P* t) { t->pushS(2); t->pushS(6); }, '\\', 0, "double", {1, 1}, {3},
         {}},
        {"ldivide row by scalar", [](P* t) { t->pushRow({2, 4}); t->pushS(8); }, '\\', 0, "double",
         {1, 2}, {4, 2}, {}},
        {"rem by zero", [](P* t) { t->pushS(5); t->pushS(0); }, '%', 0, "double", {1, 1}, {nan()},
         {}},
        {"mod by zero", [](P* t) { t->pushS(5); t->pushS(0); }, 'o', 0, "double", {1, 1}, {5}, {}},
        {"mod negative dividend", [](P* t) { t->pushS(-7); t->pushS(3); }, 'o', 0, "double", {1, 1},
         {2}, {}},
        {"rem negative dividend", [](P* t) { t->pushS(-7); t->pushS(3); }, '%', 0, "double", {1, 1},
         {-1}, {}},
        {"mod negative divisor", [](P* t) { t->pushS(7); t->pushS(-3); }, 'o', 0, "double", {1, 1},
         {-2}, {}},
        {"mod by NaN", [](P* t) { t->pushS(5); t->pushS(nan()); }, 'o', 0, "double", {1, 1},
         {nan()}, {}},
        {"mod of a row", [](P* t) { t->pushRow({-7, 7, 6}); t->pushS(3); }, 'o', 0, "double",
         {1, 3}, {2, 1, 0}, {}},
        {"power by 2", [](P* t) { t->pushRow({1, -2, 3}); t->pushS(2); }, '^', 0, "double", {1, 3},
         {1, 4, 9}, {}},
        {"power of two scalars", [](P* t) { t->pushS(-2); t->pushS(3); }, '^', 0, "double", {1, 1},
         {-8}, {}},
        {"negative base, integer exponents", [](P* t) { t->pushS(-2); t->pushRow({2, 3}); }, '^', 0,
         "double", {1, 2}, {4, -8}, {}},
        {"powers of 2", [](P* t) { t->pushS(2); t->pushRow({1, 2, -1, 0}); }, '^', 0, "double",
         {1, 4}, {2, 4, 0.5, 1}, {}},
        {"negative base, odd scalar exponent", [](P* t) { t->pushRow({-3, 3}); t->pushS(-1); }, '^',
         0, "double", {1, 2}, {-third, third}, {}},
        {"realpow negative base", [third](P* t) { t->pushS(-8); t->pushS(third); }, 'r', 0, "double",
         {1, 1}, {nan()}, {}},
        {"realpow", [](P* t) { t->pushRow({2, 9}); t->pushRow({3, 0.5}); }, 'r', 0, "double",
         {1, 2}, {8, 3}, {}},
        {"empty plus scalar", [](P* t) { t->pushD(0, 0, {}); t->pushS(5); }, '+', 0, "double",
         {0, 0}, {}, {}},
        {"empty plus empty", [](P* t) { t->pushD(0, 0, {}); t->pushD(0, 0, {}); }, '+', 0, "double",
         {0, 0}, {}, {}},
        {"N-D plus scalar", [](P* t) { t->pushND({2, 1, 2}, {1, 2, 3, 4}); t->pushS(1); }, '+', 0,
         "double", {2, 1, 2}, {2, 3, 4, 5}, {}},
        {"row plus longer row", [](P* t) { t->pushRow({1, 2}); t->pushRow({1, 2, 3}); }, '+',
         zem::kErrIncompSize, "", {}, {}, {}},
        {"row plus column", [](P* t) { t->pushRow({1, 2, 3}); t->pushD(3, 1, {1, 2, 3}); }, '+',
         zem::kErrIncompSize, "", {}, {}, {}},
        {"empty plus row", [](P* t) { t->pushD(0, 0, {}); t->pushRow({1, 2}); }, '+',
         zem::kErrIncompSize, "", {}, {}, {}},
    });
}

// Checks the stack effect and not just the value: the two operands must be replaced by one result
// that takes up the space of a single scalar.
TEST_F(Arith, ScalarsAreCombinedInPlace) {
    pushS(7);  // a value below the operands stays
    pushS(3);
    pushS(5);
    // Taken once all three values are pushed, so the comparison below measures the operator alone.
    const int64_t dataTop = ctx->dataTop;
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '-'), 0);
    EXPECT_EQ(count(), 2);
    // Two scalars go and one comes back, so the net change is one word. A result placed above the
    // operands without giving back their space would leave a higher top.
    EXPECT_EQ(ctx->dataTop, dataTop - 1);
    // Depth 0 is the top of the stack. 3 - 5 is -2, which also shows that the value pushed first
    // is the left operand.
    EXPECT_EQ(doubles(0), std::vector<double>{-2});
    EXPECT_EQ(doubles(1), std::vector<double>{7});
}

// Covers complex operands, alone or paired with real ones, including the special results for zero
// divisors and zero bases.
TEST_F(Arith, ComplexDoubles) {
    // By Euler's formula 2^i is e^(i ln 2), that is cos(ln 2) + i sin(ln 2). These two parts are
    // the expected values of the row "2 to i".
    const double cr = std::cos(std::log(2.0));
    const double ci = std::sin(std::log(2.0));
    // The product (1 + 2i)(3 + 4i) has the real part 3 - 8 = -5 and the imaginary part 4 + 6 = 10.
    // Zero divisors need care: 1 + 2i over a real 0 gives Inf in both parts, over a complex zero
    // NaN in both, but when the dividend has no imaginary part the complex zero acts as a real
    // one, so 3 gives Inf + 0i. A complex zero to the power -1 is 0, and even NaN to a complex
    // zero is 1. Operator r squares just the real part of 2 + 3i and returns a real 4, while rem
    // and mod refuse complex operands.
    check({
        {"plus both complex", [](P* t) { t->pushC(1, 2); t->pushC(3, -5); }, '+', 0, "double",
         {1, 1}, {4}, {-3}},
        {"minus real from complex", [](P* t) { t->pushC(1, 2); t->pushS(3); }, '-', 0, "double",
         {1, 1}, {-2}, {2}},
        {"minus complex from real", [](P* t) { t->pushS(1); t->pushC(3, 4); }, '-', 0, "double",
         {1, 1}, {-2}, {-4}},
        {"times both complex", [](P* t) { t->pushC(1, 2); t->pushC(3, 4); }, '*', 0, "double",
         {1, 1}, {-5}, {10}},
        {"times real row", [](P* t) { t->pushC(1, 2); t->pushRow({2, 3}); }, '*', 0, "double",
         {1, 2}, {2, 3}, {4, 6}},
        {"complex over zero", [](P* t) { t->pushC(1, 2); t->pushS(0); }, '/', 0, "double", {1, 1},
         {inf()}, {inf()}},
        {"complex over complex zero", [](P* t) { t->pushC(1, 2); t->pushZ(1, 1, {0}, {0}); }, '/',
         0, "double", {1, 1}, {nan()}, {nan()}},
        {"zero imaginary over complex zero",
         [](P* t) { t->pushZ(1, 1, {3}, {0}); t->pushZ(1, 1, {0}, {0}); }, '/', 0, "double", {1, 1},
         {inf()}, {0}},
        {"real over complex zero", [](P* t) { t->pushS(5); t->pushZ(1, 1, {0}, {0}); }, '/', 0,
         "double", {1, 1}, {inf()}, {0}},
        {"negative over complex zero", [](P* t) { t->pushS(-5); t->pushZ(1, 1, {0}, {0}); }, '/', 0,
         "double", {1, 1}, {-inf()}, {0}},
        {"zero over complex zero", [](P* t) { t->pushS(0); t->pushZ(1, 1, {0}, {0}); }, '/', 0,
         "double", {1, 1}, {nan()}, {0}},
        {"complex ldivide", [](P* t) { t->pushS(2); t->pushC(4, 6); }, '\\', 0, "double", {1, 1},
         {2}, {3}},
        {"square of complex", [](P* t) { t->pushC(1, 2); t->pushS(2); }, '^', 0, "double", {1, 1},
         {-3}, {4}},
        {"complex zero to -1", [](P* t) { t->pushZ(1, 1, {0}, {0}); t->pushS(-1); }, '^', 0,
         "double", {1, 1}, {0}, {0}},
        {"any base to complex zero", [](P* t) { t->pushS(nan()); t->pushZ(1, 1, {0}, {0}); }, '^',
         0, "double", {1, 1}, {1}, {0}},
        {"2 to i", [](P* t) { t->pushS(2); t->pushC(0, 1); }, '^', 0, "double", {1, 1}, {cr}, {ci}},
        {"realpow ignores imaginary parts", [](P* t) { t->pushC(2, 3); t->pushS(2); }, 'r', 0,
         "double", {1, 1}, {4}, {}},
        {"rem of complex", [](P* t) { t->pushC(1, 2); t->pushS(2); }, '%', zem::kErrWrongType, "",
         {}, {}, {}},
        {"mod by complex", [](P* t) { t->pushS(2); t->pushC(0, 1); }, 'o', zem::kErrWrongType, "",
         {}, {}, {}},
    });
}

// Smith's method divides through by the larger part of the divisor. For (1 + 2i) / (3 + 4i) the
// ratio is 3/4 = 0.75 and the denominator 4 + 3 * 0.75 = 6.25, so the real part is (1 * 0.75 + 2)
// / 6.25 = 0.44 and the imaginary part (2 * 0.75 - 1) / 6.25 = 0.08.
TEST_F(Arith, SmithDivisionMatchesTheExactQuotient) {
    // (1 + 2i) / (3 + 4i) = (11 + 2i) / 25 and (3 + 4i) / (1 - 2i) = -1 + 2i.
    struct Q {
        // The quotient (a + bi) / (c + di) is expected to be re + im i.
        double a, b, c, d, re, im;
    };
    // The third entry divides 1 by 2i, where the real part of the divisor is zero: 1 / 2i is
    // -0.5i.
    for (const Q& q : {Q{1, 2, 3, 4, 0.44, 0.08}, Q{3, 4, 1, -2, -1, 2}, Q{1, 0, 0, 2, 0, -0.5}}) {
        reset();
        pushC(q.a, q.b);
        pushZ(1, 1, {q.c}, {q.d});
        ASSERT_EQ(zem::applyElementwiseOperator(ctx, '/'), 0);
        const Value v = read();
        // Stops before the indexing below if the result came back real, since im would then have
        // no element to read.
        ASSERT_EQ(v.im.size(), 1u);
        // Rounding in the intermediate steps may cost the last bits, so the parts are compared
        // with a tolerance. Doubles between 1 and 2 lie about 2.2e-16 apart, which makes 1e-15 a
        // few such steps.
        EXPECT_NEAR(v.re[0], q.re, 1e-15);
        EXPECT_NEAR(v.im[0], q.im, 1e-15);
    }
}

// A negative base with a fractional exponent has no real result, so the whole array must become
// complex, whatever its class or shape. Elements that do have a real result must keep it exactly.
TEST_F(Arith, PowerTurnsComplexWhereNeeded) {
    // (-8)^(1/3) is the principal cube root 1 + sqrt(3) i.
    pushS(-8);
    // 1/3 is not exact in binary, so the power is taken with a slightly smaller exponent. This is
    // one reason for the wider tolerance of 1e-14 below.
    pushS(1.0 / 3.0);
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '^'), 0);
    Value v = read();
    ASSERT_EQ(v.im.size(), 1u);
    EXPECT_NEAR(v.re[0], 1.0, 1e-14);
    // The modulus is 8^(1/3) = 2 and the angle 180 / 3 = 60 degrees, so the imaginary part is 2
    // sin 60 degrees, the square root of 3.
    EXPECT_NEAR(v.im[0], std::sqrt(3.0), 1e-14);

    // [4 -4] .^ 0.5: the first element stays 2 with a zero imaginary part.
    reset();
    // Mixes one element that has a real root with one that has none. The real one comes first, so
    // the need for an imaginary part shows up only after a result has been computed.
    pushRow({4, -4});
    pushS(0.5);
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '^'), 0);
    v = read();
    EXPECT_EQ(v.dims, (std::vector<int64_t>{1, 2}));
    // One imaginary part for each element, though only the second needs it.
    ASSERT_EQ(v.im.size(), 2u);
    // Compared exactly, unlike the second element: 4^0.5 is 2 with no rounding, and its imaginary
    // part must be a true 0.
    EXPECT_EQ(v.re[0], 2);
    EXPECT_EQ(v.im[0], 0);
    // The root of -4 is 2i. Its real part, 2 cos 90 degrees, may come out as a tiny remainder
    // instead of 0, because half of pi has no exact double.
    EXPECT_NEAR(v.re[1], 0, 1e-15);
    EXPECT_NEAR(v.im[1], 2, 1e-15);

    // So is a single result.
    reset();
    pushSingle({1, 2}, {4, -4});
    // Both operands are single, since a double exponent would turn the result into double.
    pushSingle({1, 1}, {0.5f});
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '^'), 0);
    v = read();
    EXPECT_EQ(v.cls, "single");
    ASSERT_EQ(v.im.size(), 2u);
    EXPECT_EQ(v.re[0], 2);
    EXPECT_EQ(v.im[0], 0);
    // Singles near 2 are about 2.4e-7 apart, so the tolerance has to be far wider than for the
    // doubles above.
    EXPECT_NEAR(v.re[1], 0, 1e-6);
    EXPECT_NEAR(v.im[1], 2, 1e-6);

    // An N-D result is made complex as well.
    reset();
    // The roots are 1, i, 2 and 3. A single negative element in the middle is enough to make all
    // four complex.
    pushND({1, 2, 2}, {1, -1, 4, 9});
    pushS(0.5);
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '^'), 0);
    v = read();
    // Turning the result complex must not change its three dimensions.
    EXPECT_EQ(v.dims, (std::vector<int64_t>{1, 2, 2}));
    ASSERT_EQ(v.im.size(), 4u);
    EXPECT_NEAR(v.im[1], 1, 1e-15);
    EXPECT_EQ(v.re[3], 3);
    // The last element lies after the one that forced the change, and it still has to be real in
    // value: 9^0.5 is 3 + 0i.
    EXPECT_EQ(v.im[3], 0);
}

// The choice between a real and a complex power depends on whether the exponent is whole, and the
// sign of the result on whether it is odd. Both have to be decided correctly where doubles are
// spaced a full 1 apart.
TEST_F(Arith, WholeExponentsNearTwoTo52StayReal) {
    // 2^52 + 1 is odd: (-1)^(2^52 + 1) is -1, for a scalar exponent and
    // element by element.
    const double odd = 4503599627370497.0;
    // Testing for a whole number by adding 0.5 and rounding down would fail here: 2^52 + 1.5 has
    // no double and rounds to 2^52 + 2, an even number. The value 2^52 + 1 and its successor are
    // themselves exact, so the row of both must give -1 and then 1.
    check({
        {"scalar exponent", [odd](P* t) { t->pushS(-1); t->pushS(odd); }, '^', 0, "double", {1, 1},
         {-1}, {}},
        {"exponent row", [odd](P* t) { t->pushS(-1); t->pushRow({odd, odd + 1}); }, '^', 0,
         "double", {1, 2}, {-1, 1}, {}},
        {"base row", [odd](P* t) { t->pushRow({-1, 1}); t->pushRow({odd, odd}); }, '^', 0, "double",
         {1, 2}, {-1, 1}, {}},
        {"single odd exponent", [](P* t) {
             // The same rule for singles: (-2)^3 is -8, still single and still real.
             t->pushSingle({1, 1}, {-2.0f});
             t->pushSingle({1, 1}, {3.0f});
         }, '^', 0, "single", {1, 1}, {-8}, {}},
    });
}

// Covers the class of the result when a single meets another class, and rounding and overflow in
// single precision.
TEST_F(Arith, Singles) {
    // Double wins over single, and single wins over an integer class. The quotient 1/3 is expected
    // as the single nearest to it, which differs from the double 1/3. The square of 3e38 is 9e76,
    // beyond the largest single of about 3.4e38, so it must be Inf although a double could hold
    // it. Operator r refuses two integer operands.
    check({
        {"ldivide", [](P* t) { t->pushSingle({1, 1}, {2}); t->pushSingle({1, 1}, {6}); }, '\\', 0,
         "single", {1, 1}, {3}, {}},
        {"ldivide row", [](P* t) { t->pushSingle({1, 2}, {2, 4}); t->pushSingle({1, 1}, {8}); }, '\\',
         0, "single", {1, 2}, {4, 2}, {}},
        {"single with double gives double", [](P* t) { t->pushSingle({1, 1}, {1.5f}); t->pushS(1); },
         '+', 0, "double", {1, 1}, {2.5}, {}},
        {"single with integer gives single",
         [](P* t) { t->pushIntScalar(1, false, 3); t->pushSingle({1, 1}, {1.5f}); }, '+', 0,
         "single", {1, 1}, {4.5}, {}},
        {"rounding to single", [](P* t) { t->pushSingle({1, 1}, {1}); t->pushSingle({1, 1}, {3}); },
         '/', 0, "single", {1, 1}, {double(1.0f / 3.0f)}, {}},
        {"mod", [](P* t) { t->pushSingle({1, 2}, {-7, 7}); t->pushSingle({1, 1}, {3}); }, 'o', 0,
         "single", {1, 2}, {2, 1}, {}},
        {"power overflows to infinity",
         [](P* t) { t->pushSingle({1, 1}, {3e38f}); t->pushSingle({1, 1}, {2}); }, '^', 0, "single",
         {1, 1}, {inf()}, {}},
        {"complex times real", [](P* t) {
             // The third argument holds the imaginary parts: (1 + 2i) * 3 is 3 + 6i.
             t->pushSingle({1, 1}, {1}, {2});
             t->pushSingle({1, 1}, {3});
         }, '*', 0, "single", {1, 1}, {3}, {6}},
        {"realpow of integers", [](P* t) { t->pushIntScalar(1, true, 2); t->pushIntScalar(1, true, 3); },
         'r', zem::kErrBadArg, "", {}, {}, {}},
    });
}

// Integer results wrap modulo 2 to the number of bits and do not saturate. Several rows sit where
// plain C++ arithmetic is undefined: the smallest value divided by -1, division by zero, signed
// overflow, and 65535 * 65535 once both are promoted to int.
TEST_F(Arith, IntegerClassesWrap) {
    // The arguments of pushIntScalar are the width in bytes, the unsigned flag and the value. 100
    // + 100 is 200 - 256 = -56 as int8, and 300 * 300 is 90000 - 65536 = 24464 as int16. Division
    // by zero gives 0, and the minimum over -1 stays the minimum. Mod by zero returns 5 for int8
    // but 0 for uint8. INT32_MIN mod INT32_MAX is -2147483648 + 2 * 2147483647 = 2147483646. Among
    // mixed classes int8 with uint8 works in uint8, so -1 becomes 255 and 255 + 255 wraps to 254.
    check({
        {"int8 sum wraps", [](P* t) { t->pushIntScalar(1, false, 100); t->pushIntScalar(1, false, 100); },
         '+', 0, "int8", {1, 1}, {-56}, {}},
        {"int16 quotient truncates",
         [](P* t) { t->pushIntScalar(2, false, -7); t->pushIntScalar(2, false, 2); }, '/', 0, "int16",
         {1, 1}, {-3}, {}},
        {"int32 division by zero", [](P* t) { t->pushIntScalar(4, false, 5); t->pushIntScalar(4, false, 0); },
         '/', 0, "int32", {1, 1}, {0}, {}},
        {"int8 min over -1", [](P* t) { t->pushIntScalar(1, false, -128); t->pushIntScalar(1, false, -1); },
         '/', 0, "int8", {1, 1}, {-128}, {}},
        {"int32 min over -1",
         [](P* t) { t->pushIntScalar(4, false, INT32_MIN); t->pushIntScalar(4, false, -1); }, '/', 0,
         "int32", {1, 1}, {double(INT32_MIN)}, {}},
        {"int64 min over -1",
         [](P* t) { t->pushIntScalar(8, false, INT64_MIN); t->pushIntScalar(8, false, -1); }, '/', 0,
         "int64", {1, 1}, {double(INT64_MIN)}, {}},
        {"int64 min rem -1",
         [](P* t) { t->pushIntScalar(8, false, INT64_MIN); t->pushIntScalar(8, false, -1); }, '%', 0,
         "int64", {1, 1}, {0}, {}},
        {"int32 min mod -1",
         [](P* t) { t->pushIntScalar(4, false, INT32_MIN); t->pushIntScalar(4, false, -1); }, 'o', 0,
         "int32", {1, 1}, {0}, {}},
        {"int8 mod", [](P* t) { t->pushIntScalar(1, false, -7); t->pushIntScalar(1, false, 3); }, 'o',
         0, "int8", {1, 1}, {2}, {}},
        {"int8 rem", [](P* t) { t->pushIntScalar(1, false, -7); t->pushIntScalar(1, false, 3); }, '%',
         0, "int8", {1, 1}, {-1}, {}},
        {"int8 mod by zero", [](P* t) { t->pushIntScalar(1, false, 5); t->pushIntScalar(1, false, 0); },
         'o', 0, "int8", {1, 1}, {5}, {}},
        {"int8 rem by zero", [](P* t) { t->pushIntScalar(1, false, 5); t->pushIntScalar(1, false, 0); },
         '%', 0, "int8", {1, 1}, {0}, {}},
        {"uint8 mod by zero", [](P* t) { t->pushIntScalar(1, true, 5); t->pushIntScalar(1, true, 0); },
         'o', 0, "uint8", {1, 1}, {0}, {}},
        {"int32 mod near the top",
         [](P* t) { t->pushIntScalar(4, false, INT32_MAX); t->pushIntScalar(4, false, INT32_MIN); },
         'o', 0, "int32", {1, 1}, {-1}, {}},
        {"int32 mod near the bottom",
         [](P* t) { t->pushIntScalar(4, false, INT32_MIN); t->pushIntScalar(4, false, INT32_MAX); },
         'o', 0, "int32", {1, 1}, {2147483646}, {}},
        {"int64 mod near the top",
         [](P* t) { t->pushIntScalar(8, false, INT64_MAX); t->pushIntScalar(8, false, INT64_MIN); },
         'o', 0, "int64", {1, 1}, {-1}, {}},
        {"int64 sum wraps",
         [](P* t) { t->pushIntScalar(8, false, INT64_MAX); t->pushIntScalar(8, false, 1); }, '+', 0,
         "int64", {1, 1}, {double(INT64_MIN)}, {}},
        {"int64 product wraps",
         [](P* t) { t->pushIntScalar(8, false, INT64_MIN); t->pushIntScalar(8, false, -1); }, '*', 0,
         "int64", {1, 1}, {double(INT64_MIN)}, {}},
        {"int16 product wraps",
         [](P* t) { t->pushIntScalar(2, false, 300); t->pushIntScalar(2, false, 300); }, '*', 0,
         "int16", {1, 1}, {24464}, {}},
        {"uint16 product wraps",
         [](P* t) { t->pushIntScalar(2, true, 65535); t->pushIntScalar(2, true, 65535); }, '*', 0,
         "uint16", {1, 1}, {1}, {}},
        {"uint8 difference wraps", [](P* t) { t->pushIntScalar(1, true, 3); t->pushIntScalar(1, true, 5); },
         '-', 0, "uint8", {1, 1}, {254}, {}},
        {"uint64 quotient", [](P* t) { t->pushIntScalar(8, true, -1); t->pushIntScalar(8, true, 2); }, '/',
         0, "uint64", {1, 1}, {9223372036854775807.0}, {}},
        {"int8 with uint8 gives uint8",
         [](P* t) { t->pushIntScalar(1, false, -1); t->pushIntScalar(1, true, 255); }, '+', 0, "uint8",
         {1, 1}, {254}, {}},
        {"uint8 with int16 gives int16",
         [](P* t) { t->pushIntScalar(1, true, 5); t->pushIntScalar(2, false, 1); }, '+', 0, "int16",
         {1, 1}, {6}, {}},
        {"int8 ldivide", [](P* t) { t->pushIntScalar(1, false, 2); t->pushIntScalar(1, false, 6); }, '\\',
         0, "int8", {1, 1}, {3}, {}},
        {"int8 ldivide row", [](P* t) {
             // Dividing 8 by each element of the left row gives 4 and 2, so the row sets the shape
             // even though it is the divisor.
             t->pushInt(1, false, {1, 2}, {2, 4});
             t->pushIntScalar(1, false, 8);
         }, '\\', 0, "int8", {1, 2}, {4, 2}, {}},
        {"integer row", [](P* t) {
             // Two rows of equal length, multiplied pair by pair; -2 * 20 = -40 shows that the
             // sign is kept.
             t->pushInt(4, false, {1, 3}, {1, -2, 3});
             t->pushInt(4, false, {1, 3}, {10, 20, 30});
         }, '*', 0, "int32", {1, 3}, {10, -40, 90}, {}},
        {"integer power", [](P* t) { t->pushIntScalar(1, false, 2); t->pushIntScalar(1, false, 2); }, '^',
         zem::kErrBadArg, "", {}, {}, {}},
        {"integer with double gives double",
         [](P* t) { t->pushIntScalar(1, false, 1); t->pushS(2.5); }, '+', 0, "double", {1, 1}, {3.5},
         {}},
        {"uint8 realpow with a double exponent is double",
         [](P* t) { t->pushIntScalar(1, true, 2); t->pushS(3); }, 'r', 0, "double", {1, 1}, {8}, {}},
    });
}

// Text and logical values take part as numbers, and the class of the other operand decides the
// class of the result.
TEST_F(Arith, CharAndLogicalOperands) {
    // Characters count as their codes: a is 97 and b is 98, so a plus b is 195 as uint16 and a
    // squared is 9409 as double. Two logicals add up to a uint8 2 and do not stay logical. A power
    // of two characters is refused in the same way as a power of two integers.
    check({
        {"char plus char", [](P* t) { t->pushText("a"); t->pushText("b"); }, '+', 0, "uint16", {1, 1},
         {195}, {}},
        {"char power double", [](P* t) { t->pushText("a"); t->pushS(2); }, '^', 0, "double", {1, 1},
         {9409}, {}},
        {"true plus true", [](P* t) { t->pushLogical({1, 1}, {1}); t->pushLogical({1, 1}, {1}); }, '+',
         0, "uint8", {1, 1}, {2}, {}},
        {"char power char", [](P* t) { t->pushText("a"); t->pushText("b"); }, '^', zem::kErrBadArg, "",
         {}, {}, {}},
        {"text minus scalar", [](P* t) { t->pushText("abc"); t->pushS(96); }, '-', 0, "double", {1, 3},
         {1, 2, 3}, {}},
    });
}

// Every operator must reject containers and null with the same code, and must do so before it
// changes anything on the stacks.
TEST_F(Arith, NonNumericOperandsAnswer47) {
    // The bad operand stands on the left in two of the pairs and on the right in the other two, so
    // a check of one side alone would not pass.
    const std::vector<std::function<void(P*)>> pushes = {
        [](P* t) { t->pushCellOf({1, 1}, {1}); t->pushS(1); },
        [](P* t) { t->pushS(1); t->pushListOf({1}); },
        [](P* t) { t->pushStructOf({"a"}, {1}); t->pushS(1); },
        [](P* t) { t->pushS(1); t->pushNull(); },
    };
    for (char op : std::string("+-*/\\%o^r")) {
        for (const auto& push : pushes) {
            SCOPED_TRACE(op);
            reset();
            push(this);
            // A copy from before the call. Comparing it afterwards catches changes that a mere
            // count of the values would miss.
            auto before = stacks();
            EXPECT_EQ(zem::applyElementwiseOperator(ctx, op), zem::kErrWrongType47);
            EXPECT_EQ(stacks(), before);
        }
    }
}

// Rows of 2 and 3 elements cannot be combined. Both must still be on the stack after the error,
// for the caller to drop or report.
TEST_F(Arith, FailuresLeaveTheOperands) {
    pushRow({1, 2});
    pushRow({1, 2, 3});
    EXPECT_EQ(zem::applyElementwiseOperator(ctx, '+'), zem::kErrIncompSize);
    EXPECT_EQ(count(), 2);
}

TEST_F(Arith, FullDataStackAnswers3) {
    // Fill the data stack so that only a few words remain free.
    pushRow({1, 2, 3, 4});
    // The sum of the two rows would need four more words of data.
    pushRow({5, 6, 7, 8});
    const int64_t keep = ctx->dataTop;
    // Lowers the limit in place of filling the stack with values: two words are free and the
    // result needs four.
    ctx->dataCapacity = keep + 2;
    EXPECT_EQ(zem::applyElementwiseOperator(ctx, '+'), zem::kErrDataOverflow);
    EXPECT_EQ(count(), 2);
    // A failed call must not keep space it had begun to reserve.
    EXPECT_EQ(ctx->dataTop, keep);
}

// Calls the power function directly, with no stack involved, on values known in closed form: (a +
// bi)^(c + di) = re + im i.
TEST(ComplexPower, KnownValues) {
    struct C {
        double a, b, c, d, re, im;
    };
    const double pi = 3.14159265358979323846;
    // Zero to the power zero is 1, and so is NaN to the power zero, while a zero base with any of
    // the other exponents listed gives 0. Some expected parts are written as cos(pi / 2) or
    // sin(pi) and not 0: with a rounded pi these are about 1e-16, well inside the tolerance.
    const C cases[] = {
        {0, 0, 0, 0, 1, 0},                  // 0^0
        {std::nan(""), 0, 0, 0, 1, 0},       // NaN^0
        {0, 0, -1, 0, 0, 0},                 // zero base, negative exponent
        {0, 0, 0, 1, 0, 0},                  // zero base, imaginary exponent
        {-1, 0, 0.5, 0, std::cos(pi / 2), 1},  // sqrt(-1)
        {0, 1, 2, 0, -1, std::sin(pi)},      // i^2
        {std::exp(1.0), 0, 0, pi, -1, 0},    // e^(i pi)
    };
    for (const C& c : cases) {
        double re = 0, im = 0;
        zem::computeComplexPower(c.a, c.b, c.c, c.d, &re, &im);
        // There is no trace in this loop, so the message carries the base and the exponent to
        // identify the failing entry.
        EXPECT_NEAR(re, c.re, 1e-15) << c.a << " " << c.b << " " << c.c << " " << c.d;
        EXPECT_NEAR(im, c.im, 1e-15) << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

}  // namespace
