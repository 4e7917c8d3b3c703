// Element-wise operators on real double matrices, computed where the
// operands lie: bit for bit the results of the general loops (which serve
// N-D arrays), the same shapes, and the same answers on a full stack.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;

class ArithInPlace : public ArithTest {
protected:
    static uint64_t bits(double x) {
        uint64_t b = 0;
        std::memcpy(&b, &x, 8);
        return b;
    }
    // Elements of the result on top (a double matrix or N-D array), popped.
    std::vector<double> popDoubles() {
        double* re = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getDoubleArray(ctx, 0, nullptr, nullptr, &n, &re, nullptr), 0);
        std::vector<double> out(re, re + n);
        zem::popValue(ctx);
        return out;
    }
    // x op y with x, y given as rows (one element: a scalar): once as
    // matrices, once as 1-by-1-by-n arrays, which take the general loops.
    void compare(const std::vector<double>& x, const std::vector<double>& y, char op) {
        reset();
        pushRow(x);
        pushRow(y);
        ASSERT_EQ(zem::applyElementwiseOperator(ctx, op), 0);
        ASSERT_EQ(count(), 1);
        const int64_t n = int64_t(x.size() > y.size() ? x.size() : y.size());
        const zem::Word* d = zem::descriptorAt(ctx, 0);
        EXPECT_EQ(d[0], 0);
        EXPECT_EQ(d[1], n);
        EXPECT_EQ(d[2], n);
        EXPECT_EQ(ctx->dataTop, n);
        const std::vector<double> fast = popDoubles();
        reset();
        if (x.size() == 1) pushS(x[0]); else pushND({1, 1, int64_t(x.size())}, x);
        if (y.size() == 1) pushS(y[0]); else pushND({1, 1, int64_t(y.size())}, y);
        ASSERT_EQ(zem::applyElementwiseOperator(ctx, op), 0);
        const std::vector<double> general = popDoubles();
        ASSERT_EQ(fast.size(), general.size());
        for (size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(bits(fast[i]), bits(general[i]))
                << "op " << op << " element " << i << ": " << fast[i] << " vs " << general[i];
        }
    }
};

std::vector<double> sample(size_t n, uint32_t seed, bool whole) {
    const double nan1 = std::numeric_limits<double>::quiet_NaN();
    double nan2 = 0;
    const uint64_t payload = 0x7ff8000000012345ull;
    std::memcpy(&nan2, &payload, 8);
    const double special[] = {0.0, -0.0, 1.0, -1.0, std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(), nan1, -nan2, 3.0, -7.0,
                              0x1p52, -0x1p52 + 1, 1e-310, 2.5};
    std::mt19937 g(seed);
    std::uniform_real_distribution<double> u(-100, 100);
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i) {
        if (i % 5 == 0) {
            v.push_back(special[(i / 5 + seed) % (sizeof special / sizeof special[0])]);
        } else {
            const double r = u(g);
            v.push_back(whole ? std::floor(r) : r);
        }
    }
    return v;
}

TEST_F(ArithInPlace, EveryOperatorAndShapeMatchesTheGeneralLoops) {
    const char ops[] = {'+', '-', '*', '/', '\\', '%', 'o'};
    for (bool whole : {false, true}) {
        // More than one chunk of the scalar-first route, and a few short rows.
        for (size_t n : {size_t(2), size_t(7), size_t(700)}) {
            const std::vector<double> a = sample(n, 1, whole);
            const std::vector<double> b = sample(n, 2, whole);
            for (char op : ops) {
                SCOPED_TRACE(std::string(1, op) + " n=" + std::to_string(n));
                compare(a, b, op);
                for (double s : {3.0, -2.0, 0.0, -0.0, 0.5, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()}) {
                    compare(a, {s}, op);
                    compare({s}, a, op);
                }
            }
        }
    }
}

TEST_F(ArithInPlace, ShapesOfTheResult) {
    // 2-by-3 matrix with a scalar on either side, and two 3-by-2 matrices.
    pushD(2, 3, {1, 2, 3, 4, 5, 6});
    pushS(10);
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '-'), 0);
    const zem_test::Value v = read();
    EXPECT_EQ(v.dims, (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(v.re, (std::vector<double>{-9, -8, -7, -6, -5, -4}));
    reset();
    pushS(10);
    pushD(3, 2, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '-'), 0);
    const zem_test::Value w = read();
    EXPECT_EQ(w.dims, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(w.re, (std::vector<double>{9, 8, 7, 6, 5, 4}));
    EXPECT_EQ(count(), 1);
    reset();
    pushD(3, 2, {1, 2, 3, 4, 5, 6});
    pushD(3, 2, {6, 5, 4, 3, 2, 1});
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '*'), 0);
    const zem_test::Value p = read();
    EXPECT_EQ(p.dims, (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(p.re, (std::vector<double>{6, 10, 12, 12, 10, 6}));
    // Different shapes of the same element count stay an error.
    reset();
    pushD(3, 2, {1, 2, 3, 4, 5, 6});
    pushD(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(zem::applyElementwiseOperator(ctx, '+'), zem::kErrIncompSize);
    EXPECT_EQ(count(), 2);
    // Values below the operands stay where they are.
    reset();
    pushS(42);
    pushS(2);
    pushRow({1, 2, 3});
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, '/'), 0);
    EXPECT_EQ(count(), 2);
    const zem_test::Value q = read();
    EXPECT_EQ(q.re, (std::vector<double>{2, 1, 2.0 / 3.0}));
    zem::popValue(ctx);
    EXPECT_EQ(read().re, (std::vector<double>{42}));
}

TEST_F(ArithInPlace, ScalarFirstOnAFullStackAnswers3) {
    pushS(1);
    pushRow({1, 2, 3, 4});
    const int64_t keep = ctx->dataTop;
    ctx->dataCapacity = keep + 2;
    EXPECT_EQ(zem::applyElementwiseOperator(ctx, '-'), zem::kErrDataOverflow);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(ctx->dataTop, keep);
}

// mod of whole numbers goes through integer remainders: the same values,
// signs of zero included, as fmod(fmod(x, y) + y, y).
TEST_F(ArithInPlace, ModOfWholeNumbersMatchesTheRemainderFormula) {
    std::vector<double> xs, ys;
    for (int a = -40; a <= 40; ++a) {
        for (int b = -9; b <= 9; ++b) {
            xs.push_back(a);
            ys.push_back(b);
        }
    }
    const double big[] = {0x1p52 - 1, -0x1p52 + 1, 0x1p52, 0x1p53, -0x1p53 + 2, 4503599627370495.0,
                          -0.0, 0.0, 1e15 + 1, -1e15 - 3};
    for (double x : big) {
        for (double y : big) {
            xs.push_back(x);
            ys.push_back(y);
        }
        for (double y : {7.0, -7.0, 3.0, 1e9}) {
            xs.push_back(x);
            ys.push_back(y);
            xs.push_back(y);
            ys.push_back(x);
        }
    }
    reset();
    pushRow(xs);
    pushRow(ys);
    ASSERT_EQ(zem::applyElementwiseOperator(ctx, 'o'), 0);
    const std::vector<double> r = popDoubles();
    ASSERT_EQ(r.size(), xs.size());
    for (size_t i = 0; i < r.size(); ++i) {
        const double x = xs[i], y = ys[i];
        const double want = y == 0 ? x : std::fmod(std::fmod(x, y) + y, y);
        EXPECT_EQ(bits(r[i]), bits(want)) << "mod(" << x << ", " << y << ")";
    }
    // The scalar case.
    for (size_t i = 0; i < xs.size(); i += 37) {
        reset();
        pushS(xs[i]);
        pushS(ys[i]);
        ASSERT_EQ(zem::applyElementwiseOperator(ctx, 'o'), 0);
        const double x = xs[i], y = ys[i];
        const double want = y == 0 ? x : std::fmod(std::fmod(x, y) + y, y);
        EXPECT_EQ(bits(popDoubles()[0]), bits(want)) << "mod(" << x << ", " << y << ")";
    }
}

}  // namespace
