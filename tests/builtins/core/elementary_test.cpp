// Element-wise elementary functions of doubles.

#include "builtins/core/elementary.h"

#include <functional>
#include <string>

#include "tests/builtins/core/matrix_test_support.h"

namespace {

using zem_test::kInf;
using zem_test::kPi;
using zem_test::MathTest;
using zem_test::nan;

// One table row: operands pushes the arguments, op runs the builtin on the context, and code is
// the return value it must give. Only rows with code 0 go on to compare the top value with dims,
// re and im within tol, so the error rows leave those three empty. An empty im stands for a real
// result, while a complex result lists its imaginary parts even when they are zero, as "sign of
// complex zero" does with {0}.
struct Case {
    std::string name;
    // Receives the fixture as an argument, so the free helper functions below can build these
    // callables without being members of a test class.
    std::function<void(MathTest*)> operands;
    std::function<int(zem::EngineContext*)> op;
    int code;
    std::vector<int64_t> dims;
    std::vector<double> re;
    std::vector<double> im;
    double tol;
};

// Runs tables of Case rows through one shared context. The tests that need to look at several
// results or at array shapes push their values directly and call expectTop themselves.
class ElementaryTest : public MathTest {
protected:
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Puts both stack tops back to their starting positions, so that whatever the previous
            // row left behind cannot sit below the operands of this one. The N-dimensional test
            // further down repeats the same two assignments between its values.
            ctx->descriptorTop = 3;
            ctx->dataTop = 1;
            c.operands(this);
            // A wrong return code leaves run at once, so the remaining rows of that table are not
            // tried; the trace set above names the row that stopped it.
            ASSERT_EQ(c.op(ctx), c.code);
            if (c.code == 0) expectTop(c.dims, c.re, c.im, c.tol);
        }
    }
};

// The closure captures x by value because it is called later from run, long after this function
// has returned. The return type is auto since a closure type has no name; it is converted to
// std::function when the Case is built.
auto scalar(double x) {
    return [x](MathTest* t) { t->pushScalar(x); };
}
// Passes true even when y is 0, so that a value such as 0+0i is still pushed as complex and the
// complex branch of the function gets tested.
auto complexScalar(double x, double y) {
    return [x, y](MathTest* t) { t->pushScalar(x, y, true); };
}
auto row(std::vector<double> v) {
    return [v](MathTest* t) { t->push(1, int64_t(v.size()), v); };
}
// Binds the mode letter to give the one-argument form that Case::op needs. In the rows below, 'r'
// rounds to nearest, 't' cuts towards zero, 'f' goes down and 'c' goes up.
auto rounding(char mode) {
    return [mode](zem::EngineContext* c) { return zem::roundElements(c, mode); };
}
// The mode letters are case-sensitive and easy to confuse: 'l' is the natural logarithm, the digit
// '1' is log10, '2' is log2 and 'L' is log1p, while 'e' is exp, 'E' is expm1 and 's' is the square
// root.
auto expLog(char mode) {
    return [mode](zem::EngineContext* c) { return zem::expLogElements(c, mode); };
}
// Modes 'l' and 's' mean logarithm and square root as in expLog, but the result stays real: a
// negative operand gives NaN where expLog would turn complex.
auto realOnly(char mode) {
    return [mode](zem::EngineContext* c) { return zem::realLogSqrt(c, mode); };
}

// The expected angles of -0 and NaN are 0 and pi. A plain atan2(0, x) would give pi and NaN
// instead, so these rows hold the function to its own rule for real input. The sign of a real NaN
// is 0, but a complex value with a NaN part gives NaN in both parts.
TEST_F(ElementaryTest, ModulusPhaseSign) {
    // The modulus of 1e200+1e200i must be found without squaring the parts, because 1e400 exceeds
    // the range of a double; the answer is 1e200 times sqrt(2). Complex sign is z/|z|, so 3+4i
    // gives 0.6+0.8i, and zero must be handled apart from that division, as 0/0 would be NaN.
    run({
        {"abs complex", complexScalar(3, 4), zem::elementAbs, 0, {1, 1}, {5}, {}, 0},
        {"abs minus zero", scalar(-0.0), zem::elementAbs, 0, {1, 1}, {0}, {}, 0},
        {"abs without overflow", complexScalar(1e200, 1e200), zem::elementAbs, 0, {1, 1},
         {1.4142135623730951e200}, {}, 1e-15},
        {"abs row", row({-1, 2, -3}), zem::elementAbs, 0, {1, 3}, {1, 2, 3}, {}, 0},
        {"abs of int8", [](MathTest* t) { t->pushInt8({1, 1}, {-5}); }, zem::elementAbs,
         zem::kErrWrongType47, {}, {}, {}, 0},
        {"angle of -1", scalar(-1), zem::elementAngle, 0, {1, 1}, {kPi}, {}, 0},
        {"angle of NaN", scalar(nan()), zem::elementAngle, 0, {1, 1}, {kPi}, {}, 0},
        {"angle of 2", scalar(2), zem::elementAngle, 0, {1, 1}, {0}, {}, 0},
        {"angle of -0", scalar(-0.0), zem::elementAngle, 0, {1, 1}, {0}, {}, 0},
        {"angle of i", complexScalar(0, 1), zem::elementAngle, 0, {1, 1}, {kPi / 2}, {}, 0},
        {"sign of NaN", scalar(nan()), zem::elementSign, 0, {1, 1}, {0}, {}, 0},
        {"sign of -3", scalar(-3), zem::elementSign, 0, {1, 1}, {-1}, {}, 0},
        {"sign of 3+4i", complexScalar(3, 4), zem::elementSign, 0, {1, 1}, {0.6}, {0.8}, 1e-15},
        {"sign of huge complex", complexScalar(3e200, -4e200), zem::elementSign, 0, {1, 1},
         {0.6}, {-0.8}, 1e-15},
        {"sign with NaN part", complexScalar(nan(), 1), zem::elementSign, 0, {1, 1}, {nan()},
         {nan()}, 0},
        {"abs of infinite parts", complexScalar(kInf, -kInf), zem::elementAbs, 0, {1, 1}, {kInf},
         {}, 0},
        {"abs with NaN part", complexScalar(nan(), 1), zem::elementAbs, 0, {1, 1}, {nan()}, {}, 0},
        {"sign of complex zero", complexScalar(0, 0), zem::elementSign, 0, {1, 1}, {0}, {0}, 0},
    });
}

// Halves go up, not away from zero: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
// Complex values are rounded part by part, so the floor of 2.5-3.5i is 2-4i.
TEST_F(ElementaryTest, Rounding) {
    // Two rows rule out a bare floor(x + 0.5). For 0.49999999999999994 the sum is rounded to 1 and
    // would give 1 instead of 0. For 4503599627370497, which is 2^52 + 1, adding a half lands on a
    // tie that goes to the even neighbour, one too high.
    run({
        {"round half up", scalar(2.5), rounding('r'), 0, {1, 1}, {3}, {}, 0},
        {"round negative half", scalar(-2.5), rounding('r'), 0, {1, 1}, {-2}, {}, 0},
        {"round -0.4", scalar(-0.4), rounding('r'), 0, {1, 1}, {0}, {}, 0},
        {"round just below a half", scalar(0.49999999999999994), rounding('r'), 0, {1, 1}, {0},
         {}, 0},
        {"round beyond 2^52", scalar(4503599627370497.0), rounding('r'), 0, {1, 1},
         {4503599627370497.0}, {}, 0},
        {"round -0.5", scalar(-0.5), rounding('r'), 0, {1, 1}, {0}, {}, 0},
        {"round infinity", scalar(-kInf), rounding('r'), 0, {1, 1}, {-kInf}, {}, 0},
        {"round NaN", scalar(nan()), rounding('r'), 0, {1, 1}, {nan()}, {}, 0},
        {"fix", scalar(-2.7), rounding('t'), 0, {1, 1}, {-2}, {}, 0},
        {"fix positive", scalar(2.7), rounding('t'), 0, {1, 1}, {2}, {}, 0},
        {"fix NaN", scalar(nan()), rounding('t'), 0, {1, 1}, {nan()}, {}, 0},
        {"floor complex", complexScalar(2.5, -3.5), rounding('f'), 0, {1, 1}, {2}, {-4}, 0},
        {"ceil", row({1.2, -1.2}), rounding('c'), 0, {1, 2}, {2, -1}, {}, 0},
        {"round complex parts", complexScalar(1.5, -1.5), rounding('r'), 0, {1, 1}, {2}, {-1}, 0},
        {"round single", [](MathTest* t) { t->pushSingle({1, 1}, {2.5f}); }, rounding('r'),
         zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

// A negative real operand of a logarithm gives log|x| plus i*pi in the units of the base:
// log10(-100) is 2 + i*pi/ln(10), about 1.364i, and log2(-8) is 3 + i*pi/ln(2), about 4.532i. One
// negative element makes the whole result complex, so the row [1 -1] expects zeros as well as pi
// among its imaginary parts.
TEST_F(ElementaryTest, ExponentialsAndLogarithms) {
    // The expm1 and log1p rows at 1e-20 fail if 1 is really added or subtracted, since 1 + 1e-20
    // rounds to 1 and the result would be 0. At 709 exp is still finite, about 8.2e307. The log of
    // 1e300+1e300i is 300*ln(10) + ln(2)/2 and needs a modulus that does not overflow. Complex
    // square roots have a non-negative real part: -3-4i gives 1-2i.
    run({
        {"log -1", scalar(-1), expLog('l'), 0, {1, 1}, {0}, {kPi}, 0},
        {"log 0", scalar(0), expLog('l'), 0, {1, 1}, {-kInf}, {}, 0},
        {"log of a row turning complex", row({1, -1}), expLog('l'), 0, {1, 2}, {0, 0}, {0, kPi},
         0},
        {"log10 -100", scalar(-100), expLog('1'), 0, {1, 1}, {2}, {1.3643763538418412}, 0},
        {"log10 exact", row({1000, 1e-5, 1}), expLog('1'), 0, {1, 3}, {3, -5, 0}, {}, 0},
        {"log2 exact", row({8, 1024, 0.125}), expLog('2'), 0, {1, 3}, {3, 10, -3}, {}, 0},
        {"log2 negative", scalar(-8), expLog('2'), 0, {1, 1}, {3}, {4.532360141827194}, 0},
        {"log2 complex", complexScalar(0, 8), expLog('2'), 0, {1, 1}, {3}, {kPi / 2 * 1.4426950408889634}, 1e-15},
        {"log complex", complexScalar(1, 1), expLog('l'), 0, {1, 1}, {0.34657359027997264},
         {0.7853981633974483}, 1e-15},
        {"log of huge complex", complexScalar(1e300, 1e300), expLog('l'), 0, {1, 1},
         {690.7755278982137 + 0.34657359027997264}, {0.7853981633974483}, 1e-15},
        {"sqrt -4", scalar(-4), expLog('s'), 0, {1, 1}, {0}, {2}, 0},
        {"sqrt -0", scalar(-0.0), expLog('s'), 0, {1, 1}, {-0.0}, {}, 0},
        {"sqrt complex", complexScalar(3, 4), expLog('s'), 0, {1, 1}, {2}, {1}, 1e-15},
        {"sqrt complex left half", complexScalar(-3, -4), expLog('s'), 0, {1, 1}, {1}, {-2}, 1e-15},
        {"sqrt of 1+i", complexScalar(1, 1), expLog('s'), 0, {1, 1}, {1.09868411346781},
         {0.45508986056222733}, 1e-15},
        {"exp", row({0, 1, -kInf, kInf}), expLog('e'), 0, {1, 4}, {1, 2.718281828459045, 0, kInf},
         {}, 1e-15},
        {"exp complex", complexScalar(1, 1), expLog('e'), 0, {1, 1}, {1.4686939399158851},
         {2.2873552871788423}, 1e-15},
        {"expm1 tiny", scalar(1e-20), expLog('E'), 0, {1, 1}, {1e-20}, {}, 0},
        {"expm1 -1000", scalar(-1000), expLog('E'), 0, {1, 1}, {-1}, {}, 0},
        {"expm1 1000", scalar(1000), expLog('E'), 0, {1, 1}, {kInf}, {}, 0},
        {"expm1 Inf", scalar(kInf), expLog('E'), 0, {1, 1}, {kInf}, {}, 0},
        {"expm1 one", scalar(1), expLog('E'), 0, {1, 1}, {1.718281828459045}, {}, 1e-15},
        {"expm1 complex", complexScalar(0, kPi / 2), expLog('E'), 0, {1, 1}, {-1}, {1}, 1e-15},
        {"expm1 near the top", scalar(709), expLog('E'), 0, {1, 1}, {8.218407461554972e307}, {},
         1e-14},
        {"log1p huge", scalar(1e308), expLog('L'), 0, {1, 1}, {709.1962086421661}, {}, 1e-15},
        {"log1p hugely negative", scalar(-1e308), expLog('L'), 0, {1, 1}, {709.1962086421661},
         {kPi}, 1e-15},
        {"log1p tiny", scalar(1e-20), expLog('L'), 0, {1, 1}, {1e-20}, {}, 0},
        {"log1p -1", scalar(-1), expLog('L'), 0, {1, 1}, {-kInf}, {}, 0},
        {"log1p -2", scalar(-2), expLog('L'), 0, {1, 1}, {0}, {kPi}, 0},
        {"log1p Inf", scalar(kInf), expLog('L'), 0, {1, 1}, {kInf}, {}, 0},
        {"log1p complex", complexScalar(0, 1), expLog('L'), 0, {1, 1}, {0.34657359027997264},
         {0.7853981633974483}, 1e-15},
        {"log of char", [](MathTest* t) { ASSERT_EQ(zem::pushCString(t->context(), 2, "ab"), 0); },
         expLog('l'), zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

// A complex operand is judged by its real part alone, so realsqrt of 4+1i is 2.
TEST_F(ElementaryTest, RealOnlyFunctions) {
    // The two refusals carry different codes: a single gives kErrWrongType, a list gives
    // kErrWrongType47. Keep them apart when changing the type checks.
    run({
        {"reallog -1", scalar(-1), realOnly('l'), 0, {1, 1}, {nan()}, {}, 0},
        {"reallog e", scalar(2.718281828459045), realOnly('l'), 0, {1, 1}, {1}, {}, 1e-15},
        {"realsqrt complex", complexScalar(4, 1), realOnly('s'), 0, {1, 1}, {2}, {}, 0},
        {"realsqrt -4", scalar(-4), realOnly('s'), 0, {1, 1}, {nan()}, {}, 0},
        {"reallog single", [](MathTest* t) { t->pushSingle({1, 1}, {2.0f}); }, realOnly('l'),
         zem::kErrWrongType, {}, {}, {}, 0},
        {"reallog list", [](MathTest* t) { ASSERT_EQ(zem::pushEmptyList(t->context()), 0); },
         realOnly('l'), zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

// For atan2 the first value pushed is y and the second is x, so 1 and -1 give 3*pi/4. A scalar
// operand is stretched over the other one, and imaginary parts are ignored: 1+5i over 1 gives
// pi/4.
TEST_F(ElementaryTest, ArctangentAndRoundn) {
    // roundn rounds to a multiple of 10^n: 1234.5 with n = 2 becomes 12.345, then 12, then 1200.
    // When 10^n leaves the range of a double the result is settled directly: n = 400 gives 0 and n
    // = -400 returns the value as it was. The exponent must be a real integer, so 1.5 and 1+1i are
    // both refused.
    run({
        {"atan2", [](MathTest* t) { t->pushScalar(1); t->pushScalar(-1); }, zem::atan2Elements,
         0, {1, 1}, {3 * kPi / 4}, {}, 1e-15},
        {"atan2 row over scalar", [](MathTest* t) { t->push(1, 2, {1, 2}); t->pushScalar(0); },
         zem::atan2Elements, 0, {1, 2}, {kPi / 2, kPi / 2}, {}, 0},
        {"atan2 real parts", [](MathTest* t) { t->pushScalar(1, 5, true); t->pushScalar(1); },
         zem::atan2Elements, 0, {1, 1}, {kPi / 4}, {}, 0},
        {"atan2 sizes differ", [](MathTest* t) { t->push(1, 2, {1, 2}); t->push(1, 3, {1, 2, 3}); },
         zem::atan2Elements, zem::kErrIncompSize, {}, {}, {}, 0},
        {"atan2 single", [](MathTest* t) { t->pushSingle({1, 1}, {1}); t->pushScalar(1); },
         zem::atan2Elements, zem::kErrWrongType47, {}, {}, {}, 0},
        {"roundn hundreds", [](MathTest* t) { t->pushScalar(1234.5); t->pushScalar(2); },
         zem::roundn, 0, {1, 1}, {1200}, {}, 0},
        {"roundn hundredths", [](MathTest* t) { t->pushScalar(kPi); t->pushScalar(-2); },
         zem::roundn, 0, {1, 1}, {3.14}, {}, 1e-15},
        {"roundn large", [](MathTest* t) { t->pushScalar(5); t->pushScalar(400); },
         zem::roundn, 0, {1, 1}, {0}, {}, 0},
        {"roundn tiny", [](MathTest* t) { t->pushScalar(5); t->pushScalar(-400); },
         zem::roundn, 0, {1, 1}, {5}, {}, 0},
        {"roundn fraction", [](MathTest* t) { t->pushScalar(5); t->pushScalar(1.5); },
         zem::roundn, zem::kErrNonIntArg, {}, {}, {}, 0},
        {"roundn complex n", [](MathTest* t) { t->pushScalar(5); t->pushScalar(1, 1, true); },
         zem::roundn, zem::kErrNonIntArg, {}, {}, {}, 0},
        {"roundn element-wise", [](MathTest* t) { t->push(1, 2, {1234, 5678}); t->push(1, 2, {2, 3}); },
         zem::roundn, 0, {1, 2}, {1200, 6000}, {}, 0},
        {"roundn element-wise limits", [](MathTest* t) { t->push(1, 2, {7, 7}); t->push(1, 2, {400, -400}); },
         zem::roundn, 0, {1, 2}, {0, 7}, {}, 0},
        {"roundn complex", [](MathTest* t) { t->pushScalar(1250, -1349, true); t->pushScalar(2); },
         zem::roundn, 0, {1, 1}, {1300}, {-1300}, 0},
        {"roundn half below", [](MathTest* t) { t->pushScalar(0.49999999999999994); t->pushScalar(0); },
         zem::roundn, 0, {1, 1}, {0}, {}, 0},
        {"roundn complex large n is real zero", [](MathTest* t) { t->pushScalar(1, 1, true); t->pushScalar(311); },
         zem::roundn, 0, {1, 1}, {0}, {}, 0},
    });
}

TEST_F(ElementaryTest, ComplexResultKeepsEarlierElements) {
    // sqrt([4 -9 16]): the value turns complex at the second element.
    push(1, 3, {4, -9, 16});
    ASSERT_EQ(zem::expLogElements(ctx, 's'), 0);
    // The 2 computed before the switch to complex must survive it with imaginary part 0, and the
    // 16 after it must still take the ordinary root.
    expectTop({1, 3}, {2, 0, 4}, {0, 3, 0});
}

TEST_F(ElementaryTest, NdArraysKeepTheirDims) {
    pushArray({1, 2, 2}, {-1, 4, -9, 16});
    ASSERT_EQ(zem::expLogElements(ctx, 's'), 0);
    // The roots of -1 and -9 are i and 3i, so their real parts become 0 while 4 and 16 keep
    // theirs. The dims must not collapse to a two-dimensional shape.
    expectTop({1, 2, 2}, {0, 2, 0, 4}, {1, 0, 3, 0});
    ctx->descriptorTop = 3;
    ctx->dataTop = 1;
    // Each element has a fraction of one half, so the half-up rule shows on both signs: -1.5 gives
    // -1 and -0.5 gives 0.
    pushArray({2, 1, 2}, {-1.5, 2.5, 0.5, -0.5});
    ASSERT_EQ(zem::roundElements(ctx, 'r'), 0);
    expectTop({2, 1, 2}, {-1, 3, 1, 0});
    ctx->descriptorTop = 3;
    ctx->dataTop = 1;
    // One page holds 3+4i and the other 0+0i; the moduli 5 and 0 come back as a real array of the
    // same shape.
    pushArray({1, 1, 2}, {3, 0}, {4, 0});
    ASSERT_EQ(zem::elementAbs(ctx), 0);
    expectTop({1, 1, 2}, {5, 0});
}

}  // namespace
