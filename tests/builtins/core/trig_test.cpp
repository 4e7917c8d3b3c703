// Circular and hyperbolic functions of doubles.

#include "builtins/core/trig.h"

#include <cmath>
#include <functional>
#include <string>

#include "tests/builtins/core/matrix_test_support.h"

namespace {

using zem_test::kInf;
using zem_test::kPi;
using zem_test::MathTest;
using zem_test::nan;

// Checks the circular and hyperbolic functions against tables of expected values. Each row pushes
// its operand onto the engine stacks, run() picks circularFunction or hyperbolicFunction by the
// family letter, and expectTop is given the wanted dims, real and imaginary parts and tolerance.
// Lower-case function letters stand for the direct functions and capitals for their inverses. The
// last two tests call the functions without run(), for operand classes that are refused and for an
// N-D array.
constexpr double kAcosh2 = 1.3169578969248166;  // ln(2 + sqrt 3)

struct Case {
    std::string name;
    // Held as a callable, not a value, because the push has to happen after run() has reset the
    // stack tops.
    std::function<void(MathTest*)> operand;
    char family;  // 'o' circular, 'h' hyperbolic
    char fn;
    // For direct functions the result is inverted, so cot 0 is Inf. For inverse functions the
    // argument is: asec 0.5 expects the same numbers as acos 2.
    bool reciprocal;
    std::vector<int64_t> dims;
    std::vector<double> re;
    // Left empty where a real result is expected. A listed {0} marks a result that is complex with
    // a zero imaginary part, as in "atan stays complex" against "atan 1".
    std::vector<double> im;
    double tol;
};

class TrigTest : public MathTest {
protected:
    // The ASSERT on the return code leaves run() at the first refused row, so later rows of that
    // table are not tried. The trace puts the row's name into the failure message.
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Both tops return to the same values before each row, which drops the previous row's
            // result and keeps a long table from filling the stacks.
            ctx->descriptorTop = 3;
            ctx->dataTop = 1;
            c.operand(this);
            // Any family letter other than 'o' takes the hyperbolic path.
            const int rc = c.family == 'o' ? zem::circularFunction(ctx, c.fn, c.reciprocal)
                                           : zem::hyperbolicFunction(ctx, c.fn, c.reciprocal);
            ASSERT_EQ(rc, 0);
            expectTop(c.dims, c.re, c.im, c.tol);
        }
    }
};

// x is captured by value because the lambda runs later, inside run(), when this call has long
// returned.
auto scalar(double x) {
    return [x](MathTest* t) { t->pushScalar(x); };
}
// Also used with y = 0, where the operand must still count as complex: those rows expect {0} and
// not an empty imaginary part.
auto complexScalar(double x, double y) {
    return [x, y](MathTest* t) { t->pushScalar(x, y, true); };
}

// Real arguments outside [-1, 1] must give complex results. The signs are chosen so that asin x +
// acos x = pi/2: for 2 that is (pi/2 - 1.317i) + (0 + 1.317i), for -2 it is (-pi/2 + 1.317i) + (pi
// - 1.317i).
TEST_F(TrigTest, CircularRealArguments) {
    // In "asin row" one element out of range makes the whole result complex, so 0.5 gets a zero
    // imaginary part. For 1e200 the magnitude is ln(2e200) = 461.21, which a formula that squares
    // the argument would miss by overflowing. "sinc 1" expects sin(kPi)/kPi, about 3.9e-17 and not
    // 0, because kPi is a rounded pi.
    run({
        {"asin 2", scalar(2), 'o', 'S', false, {1, 1}, {kPi / 2}, {-kAcosh2}, 1e-15},
        {"asin -2", scalar(-2), 'o', 'S', false, {1, 1}, {-kPi / 2}, {kAcosh2}, 1e-15},
        {"acos 2", scalar(2), 'o', 'C', false, {1, 1}, {0}, {kAcosh2}, 1e-15},
        {"acos -2", scalar(-2), 'o', 'C', false, {1, 1}, {kPi}, {-kAcosh2}, 1e-15},
        {"asin row", [](MathTest* t) { t->push(1, 2, {0.5, 2}); }, 'o', 'S', false, {1, 2},
         {0.5235987755982989, kPi / 2}, {0, -kAcosh2}, 1e-15},
        {"asin far outside", scalar(1e200), 'o', 'S', false, {1, 1}, {kPi / 2},
         {-461.2101657793691}, 1e-15},
        {"asin far negative", scalar(-1e10), 'o', 'S', false, {1, 1}, {-kPi / 2},
         {23.7189981105004}, 1e-14},
        {"acos far negative", scalar(-1e10), 'o', 'C', false, {1, 1}, {kPi},
         {-23.7189981105004}, 1e-14},
        {"asec 0.5", scalar(0.5), 'o', 'C', true, {1, 1}, {0}, {kAcosh2}, 1e-15},
        {"acot 0", scalar(0), 'o', 'T', true, {1, 1}, {kPi / 2}, {}, 0},
        {"cot 0", scalar(0), 'o', 't', true, {1, 1}, {kInf}, {}, 0},
        {"csc 0", scalar(0), 'o', 's', true, {1, 1}, {kInf}, {}, 0},
        {"sec pi", scalar(kPi), 'o', 'c', true, {1, 1}, {-1}, {}, 0},
        {"sin cos tan", [](MathTest* t) { t->push(1, 1, {kPi / 6}); }, 'o', 's', false, {1, 1},
         {0.49999999999999994}, {}, 1e-15},
        {"atan 1", scalar(1), 'o', 'T', false, {1, 1}, {kPi / 4}, {}, 0},
        {"sinc 0", scalar(0), 'o', 'n', false, {1, 1}, {1}, {}, 0},
        {"sinc 1", scalar(1), 'o', 'n', false, {1, 1}, {std::sin(kPi) / kPi}, {}, 0},
        {"sinc half", scalar(0.5), 'o', 'n', false, {1, 1}, {2 / kPi}, {}, 1e-15},
    });
}

// Complex operands keep complex results even when the imaginary part vanishes: sinc of i is
// sinh(pi)/pi with im {0}. As with real arguments, asin and acos of 1+i add up to pi/2, their
// imaginary parts cancelling.
TEST_F(TrigTest, CircularComplexArguments) {
    run({
        {"sin", complexScalar(1, 1), 'o', 's', false, {1, 1}, {1.2984575814159773},
         {0.6349639147847361}, 1e-15},
        {"cos", complexScalar(1, 1), 'o', 'c', false, {1, 1}, {0.8337300251311491},
         {-0.9888977057628651}, 1e-15},
        {"tan", complexScalar(1, 1), 'o', 't', false, {1, 1}, {0.2717525853195118},
         {1.0839233273386946}, 1e-15},
        {"tan i", complexScalar(0, 1), 'o', 't', false, {1, 1}, {0}, {0.7615941559557649}, 1e-15},
        {"asin", complexScalar(1, 1), 'o', 'S', false, {1, 1}, {0.6662394324925153},
         {1.0612750619050357}, 1e-15},
        {"acos", complexScalar(1, 1), 'o', 'C', false, {1, 1}, {0.9045568943023814},
         {-1.0612750619050357}, 1e-15},
        {"atan", complexScalar(1, 1), 'o', 'T', false, {1, 1}, {1.0172219678978514},
         {0.40235947810852507}, 1e-15},
        {"atan stays complex", complexScalar(1, 0), 'o', 'T', false, {1, 1}, {kPi / 4}, {0},
         1e-15},
        {"sec of complex zero", complexScalar(0, 0), 'o', 'c', true, {1, 1}, {1}, {0}, 0},
        {"csc of complex zero", complexScalar(0, 0), 'o', 's', true, {1, 1}, {kInf}, {0}, 0},
        {"acsc of 1+i", complexScalar(1, 1), 'o', 'S', true, {1, 1}, {0.45227844715119064},
         {-0.5306375309525178}, 1e-15},
        {"sinc complex", complexScalar(0.5, 0), 'o', 'n', false, {1, 1}, {2 / kPi}, {0}, 1e-15},
        {"sinc complex zero", complexScalar(0, 0), 'o', 'n', false, {1, 1}, {1}, {0}, 0},
        {"sinc imaginary", complexScalar(0, 1), 'o', 'n', false, {1, 1},
         {std::sinh(kPi) / kPi}, {0}, 1e-15},
    });
}

// The tiny arguments must come back exactly. A formula built on exp(x) - exp(-x) would return 0
// for 1e-20, since 1 + 1e-20 rounds to 1. In the same way tanh 1000 must be 1, where a quotient of
// two overflowed exponentials would be NaN.
TEST_F(TrigTest, HyperbolicRealArguments) {
    // cosh 710 is 1.117e308 and fits a double, although exp(710), twice as large, does not;
    // halving after the exponential would give Inf. The reciprocal inverses share expectations
    // with the plain ones: acoth 0.5 equals atanh 2, and asech 2 equals acosh 0.5.
    run({
        {"tanh large", [](MathTest* t) { t->push(1, 3, {1000, -1000, kInf}); }, 'h', 't', false,
         {1, 3}, {1, -1, 1}, {}, 0},
        {"sinh Inf", scalar(kInf), 'h', 's', false, {1, 1}, {kInf}, {}, 0},
        {"cosh -1000", scalar(-1000), 'h', 'c', false, {1, 1}, {kInf}, {}, 0},
        {"cosh 710 is finite", scalar(710), 'h', 'c', false, {1, 1}, {1.1169973830808557e308}, {}, 1e-14},
        {"sinh tiny", scalar(1e-20), 'h', 's', false, {1, 1}, {1e-20}, {}, 0},
        {"tanh tiny", scalar(1e-20), 'h', 't', false, {1, 1}, {1e-20}, {}, 0},
        {"asinh tiny", scalar(1e-20), 'h', 'S', false, {1, 1}, {1e-20}, {}, 0},
        {"atanh tiny", scalar(-1e-20), 'h', 'T', false, {1, 1}, {-1e-20}, {}, 0},
        {"sinh 1", scalar(1), 'h', 's', false, {1, 1}, {1.1752011936438014}, {}, 1e-15},
        {"acosh 0.5", scalar(0.5), 'h', 'C', false, {1, 1}, {0}, {1.0471975511965976}, 1e-15},
        {"acosh -1", scalar(-1), 'h', 'C', false, {1, 1}, {0}, {kPi}, 0},
        {"acosh -2", scalar(-2), 'h', 'C', false, {1, 1}, {-kAcosh2}, {kPi}, 1e-15},
        {"acosh far negative", scalar(-1e10), 'h', 'C', false, {1, 1}, {-23.7189981105004},
         {kPi}, 1e-15},
        {"acosh hugely negative", scalar(-1e200), 'h', 'C', false, {1, 1}, {-461.2101657793691},
         {kPi}, 1e-15},
        {"acosh 2", scalar(2), 'h', 'C', false, {1, 1}, {kAcosh2}, {}, 1e-15},
        {"asinh -1e10", scalar(-1e10), 'h', 'S', false, {1, 1}, {-23.7189981105004}, {}, 1e-15},
        {"atanh 2", scalar(2), 'h', 'T', false, {1, 1}, {0.5493061443340549},
         {1.5707963267948966}, 1e-15},
        {"atanh 1", scalar(1), 'h', 'T', false, {1, 1}, {kInf}, {}, 0},
        {"acoth 0.5", scalar(0.5), 'h', 'T', true, {1, 1}, {0.5493061443340549},
         {1.5707963267948966}, 1e-15},
        {"sech 0", scalar(0), 'h', 'c', true, {1, 1}, {1}, {}, 0},
        {"coth 0", scalar(0), 'h', 't', true, {1, 1}, {kInf}, {}, 0},
        {"asech 2", scalar(2), 'h', 'C', true, {1, 1}, {0}, {1.0471975511965976}, 1e-15},
    });
}

// At 1+i these values mirror the circular ones: sinh, tanh, asinh and atanh have the real and
// imaginary parts of sin, tan, asin and atan swapped. A change to one family can therefore be
// checked against the other table.
TEST_F(TrigTest, HyperbolicComplexArguments) {
    run({
        {"sinh", complexScalar(1, 1), 'h', 's', false, {1, 1}, {0.6349639147847361},
         {1.2984575814159773}, 1e-15},
        {"cosh", complexScalar(1, 1), 'h', 'c', false, {1, 1}, {0.8337300251311491},
         {0.9888977057628651}, 1e-15},
        {"tanh", complexScalar(1, 1), 'h', 't', false, {1, 1}, {1.0839233273386946},
         {0.2717525853195118}, 1e-15},
        {"asinh", complexScalar(1, 1), 'h', 'S', false, {1, 1}, {1.0612750619050357},
         {0.6662394324925153}, 1e-15},
        {"acosh", complexScalar(1, 1), 'h', 'C', false, {1, 1}, {1.0612750619050357},
         {0.9045568943023813}, 1e-15},
        {"atanh", complexScalar(1, 1), 'h', 'T', false, {1, 1}, {0.40235947810852507},
         {1.0172219678978514}, 1e-15},
        {"csch", complexScalar(1, 1), 'h', 's', true, {1, 1}, {0.30393100162842646},
         {-0.6215180171704284}, 1e-15},
    });
}

// The stacks are not reset between these calls; each works on the operand pushed just before it.
TEST_F(TrigTest, OtherClassesAreRefused) {
    pushInt8({1, 1}, {1});
    EXPECT_EQ(zem::circularFunction(ctx, 's', false), zem::kErrWrongType47);
    pushSingle({1, 1}, {1.0f});
    EXPECT_EQ(zem::circularFunction(ctx, 'c', false), zem::kErrWrongType47);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::hyperbolicFunction(ctx, 't', false), zem::kErrWrongType47);
}

TEST_F(TrigTest, NdArrayTurnsComplexInPlace) {
    // Only the 2 lies outside atanh's real range, yet the whole array must turn complex and keep
    // its three dimensions. 2 and 0.5 share the real part ln(3)/2 = 0.5493 because they are
    // reciprocals; just the 2 gets pi/2 as imaginary part.
    pushArray({1, 1, 3}, {0, 2, 0.5});
    ASSERT_EQ(zem::hyperbolicFunction(ctx, 'T', false), 0);
    expectTop({1, 1, 3}, {0, 0.5493061443340549, 0.5493061443340549},
              {0, 1.5707963267948966, 0}, 1e-15);
}

}  // namespace
