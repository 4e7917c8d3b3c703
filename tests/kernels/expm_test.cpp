// Matrix exponential.
#include "kernels/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace zem;
using Vec = std::vector<double>;

const double kEps = std::numeric_limits<double>::epsilon();

Vec zerosOf(int64_t count) { return Vec(static_cast<size_t>(count), 0.0); }

Vec identity(int64_t n) {
    Vec e = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i) e[i * n + i] = 1.0;
    return e;
}

// Serves as the size of a matrix when the tests below turn rounding errors into relative ones.
double frobenius(const Vec& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

Vec difference(const Vec& a, const Vec& b) {
    Vec d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

// A plain triple loop, independent of the kernels under test. It adds into c, which therefore has
// to start at zero.
Vec multiply(const Vec& a, const Vec& b, int64_t n) {
    Vec c = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t l = 0; l < n; ++l)
            for (int64_t j = 0; j < n; ++j) c[i * n + j] += a[i * n + l] * b[l * n + j];
    return c;
}

// The routine overwrites its input with the scaled matrix A/c, so a is taken by value, and scaledA
// hands that matrix to tests which check the choice of c. The workspace is 2 * n * n + n doubles.
Vec expmReal(Vec a, int64_t n, Vec* scaledA = nullptr) {
    Vec e = zerosOf(n * n), work = zerosOf(2 * n * n + n);
    computeExpmReal(a.data(), n, e.data(), work.data());
    if (scaledA) *scaledA = a;
    return e;
}

// Complex in the one-array form (real block then imaginary block).
Vec expmComplex(Vec a, int64_t n) {
    // Result and workspace are twice the real sizes, one half for each part.
    Vec e = zerosOf(2 * n * n), work = zerosOf(4 * n * n + 2 * n);
    computeExpmComplex(a.data(), n, e.data(), work.data());
    return e;
}

// count is the number of entries, not the dimension, so complex tests pass 2 * n * n to fill both
// blocks.
Vec randomMatrix(std::mt19937_64& rng, int64_t count, double scale) {
    std::uniform_real_distribution<double> dist(-scale, scale);
    Vec a = zerosOf(count);
    for (double& x : a) x = dist(rng);
    return a;
}

// The rows give 3 and 7, while column sums would give 4 and 6. In the complex case moduli are
// added: |3 + 4i| + |i| = 6, where adding real and imaginary parts separately would give 8.
TEST(ComputeNormInf, RowSums) {
    const Vec a = {1.0, -2.0, 3.0, -4.0};
    EXPECT_EQ(computeNormInfReal(a.data(), 2), 7.0);
    EXPECT_EQ(computeNormInfReal(nullptr, 0), 0.0);
    const Vec re = {3.0, 0.0, 1.0, 1.0}, im = {4.0, 1.0, 0.0, 0.0};
    EXPECT_EQ(computeNormInfComplex(re.data(), im.data(), 2), 6.0);
    EXPECT_EQ(computeNormInfComplex(nullptr, nullptr, 0), 0.0);
}

// Equality is exact, so neither the scaling nor the solve may leave any rounding in the identity.
TEST(ComputeExpmReal, ZeroMatrixGivesIdentity) {
    for (int64_t n : {1, 2, 5}) {
        Vec scaled;
        EXPECT_EQ(expmReal(zerosOf(n * n), n, &scaled), identity(n));
        EXPECT_EQ(scaled, zerosOf(n * n));
    }
}

// With n = 0 the matrix and the workspace may be null, and the old value 5 has to survive.
TEST(ComputeExpmReal, EmptyWritesNothing) {
    Vec e = {5.0};
    computeExpmReal(nullptr, 0, e.data(), nullptr);
    EXPECT_EQ(e[0], 5.0);
}

TEST(ComputeExpmReal, ClassicTestMatrix) {
    const Vec e = expmReal({-49.0, 24.0, -64.0, 31.0}, 2);
    // exp(A) = V*diag(e^-1, e^-17)*V^-1 with V = [1 3; 2 4], to 16 digits:
    // [-0.735759 0.551819; -1.471518 1.103638]. The problem is ill-conditioned
    // (eigenvalues -1 and -17 with nearly parallel eigenvectors).
    const Vec want = {-0.7357587581447531, 0.5518190996580977, -1.4715175990882605,
                      1.1036382407155726};
    // The tolerance is far above kEps because the norm is 95 (64 + 31), which calls for c = 256,
    // and rounding errors grow through the eight squarings.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i], want[i], 1e-12) << i;
    EXPECT_NEAR(e[0], -0.735759, 5e-7);
    EXPECT_NEAR(e[1], 0.551819, 5e-7);
    EXPECT_NEAR(e[2], -1.471518, 5e-7);
    EXPECT_NEAR(e[3], 1.103638, 5e-7);
}

// The matrix left behind is A/c with c a power of two. That division is exact here, so the scaled
// entries can be compared with EXPECT_EQ.
TEST(ComputeExpmReal, ScalingChoice) {
    // Norm below 1/2: not scaled.
    Vec scaled;
    expmReal({0.2, 0.1, 0.0, 0.3}, 2, &scaled);
    EXPECT_EQ(scaled, (Vec{0.2, 0.1, 0.0, 0.3}));
    // Norm exactly 1/2: c = 2.
    expmReal({0.25, 0.25, 0.5, 0.0}, 2, &scaled);
    // The test for scaling is strict: 0.5 is not below c/2 for c = 1, but it is for c = 2.
    EXPECT_EQ(scaled, (Vec{0.125, 0.125, 0.25, 0.0}));
    // Huge norm: the smallest power of two with norm < c/2, however large
    // (2^39 <= 1e12 < 2^40 gives c = 2^41).
    const Vec e = expmReal({1e12}, 1, &scaled);
    // c/2 = 2^40 is the first power of two above 1e12. The exponential itself overflows, and
    // infinity is the expected result.
    EXPECT_EQ(scaled[0], std::ldexp(1e12, -41));
    EXPECT_TRUE(std::isinf(e[0]));
    expmReal({-1e300}, 1, &scaled);
    EXPECT_EQ(scaled[0], std::ldexp(-1e300, -998));  // 2^996 <= 1e300 < 2^997
    // A row sum beyond the largest double: the norm is taken at the scale
    // of the largest entry (row sum 2^1024*(3/4 + 1/2), c = 2^1026).
    const double big = std::ldexp(0.75, 1024);
    // Both entries of the first row are finite, but their sum, 1.25 * 2^1024, is not. c/2 = 2^1025
    // lies above it, which leaves 0.75/4 and 0.5/4.
    expmReal({big, std::ldexp(0.5, 1024), 0.0, 1.0}, 2, &scaled);
    EXPECT_EQ(scaled[0], std::ldexp(0.75, -2));
    EXPECT_EQ(scaled[1], std::ldexp(0.5, -2));
    // Norm 3: c = 8.
    expmReal({3.0}, 1, &scaled);
    // 3 is below c/2 = 4 but not below 2, so c = 8 and 3/8 = 0.375.
    EXPECT_EQ(scaled[0], 0.375);
}

TEST(ComputeExpmReal, HugeAndTinyNorms) {
    // Representable results of matrices with huge norms come out right:
    // exp(-t) = 0, a nilpotent block gives I + N, and a tiny matrix I + A.
    for (double t : {1e10, 1e100, 1e200, 1e300}) {
        const Vec e = expmReal({-t, 0.0, 0.0, -2.0 * t}, 2);
        EXPECT_EQ(e, (Vec{0.0, 0.0, 0.0, 0.0})) << t;
        const Vec n = expmReal({0.0, t, 0.0, 0.0}, 2);
        // Dividing by t makes the check relative, since an absolute tolerance means nothing at
        // 1e300.
        EXPECT_NEAR(n[1] / t, 1.0, 64 * kEps) << t;
        EXPECT_EQ(n[0], 1.0);
        EXPECT_EQ(n[2], 0.0);
        EXPECT_EQ(n[3], 1.0);
    }
    const Vec tiny = expmReal({1e-200, 2e-200, 3e-200, 4e-200}, 2);
    // Products of entries near 1e-400 underflow to zero, and 1 + 1e-200 rounds to 1, so the result
    // is exact.
    EXPECT_EQ(tiny, (Vec{1.0, 2e-200, 3e-200, 1.0}));
    // An infinite entry: 30 squarings, as before.
    Vec scaled;
    expmReal({std::numeric_limits<double>::infinity()}, 1, &scaled);
    EXPECT_TRUE(std::isinf(scaled[0]));
}

TEST(BalanceByPowersOfTwo, EvensRowsAndColumns) {
    // [0 1e200; -1e-200 0]: D = diag(2^t, 1) with the off-diagonal pair
    // brought within a factor of 4; exp of it then exp(A) = D*exp(B)/D.
    Vec a = {0.0, 1e200, -1e-200, 0.0};
    // The shifts start at 7 to show that they are overwritten, not added to.
    int shift[2] = {7, 7};
    balanceByPowersOfTwo(a.data(), nullptr, 2, shift);
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[3], 0.0);
    // Entry (i, j) is multiplied by 2^(shift[j] - shift[i]), which is exact. The off-diagonal
    // ratio starts at 1e400, about 2^1328.8, and falls by 2^(2s) for s = shift[0] - shift[1], so s
    // = 664 or 665 meets both limits below.
    EXPECT_EQ(a[1], std::ldexp(1e200, -shift[0] + shift[1]));
    EXPECT_EQ(a[2], std::ldexp(-1e-200, shift[0] - shift[1]));
    EXPECT_LT(std::fabs(a[1]) / std::fabs(a[2]), 4.0);
    EXPECT_GT(std::fabs(a[1]) / std::fabs(a[2]), 0.25);
    // Already balanced and diagonal matrices stay as they are.
    Vec b = {1.0, 2.0, 3.0, 4.0};
    balanceByPowersOfTwo(b.data(), nullptr, 2, shift);
    EXPECT_EQ(b, (Vec{1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(shift[0], 0);
    EXPECT_EQ(shift[1], 0);
    Vec re = {5.0, 0.0, 0.0, 6.0}, im = {1.0, 0.0, 0.0, 2.0};
    // Without off-diagonal entries there is nothing to even out. Passing im balances both parts
    // with one set of shifts; the calls above pass null for a real matrix.
    balanceByPowersOfTwo(re.data(), im.data(), 2, shift);
    EXPECT_EQ(re, (Vec{5.0, 0.0, 0.0, 6.0}));
    EXPECT_EQ(im, (Vec{1.0, 0.0, 0.0, 2.0}));
}

TEST(ComputeExpmReal, ScalarsAndDiagonals) {
    for (double x : {-20.0, -3.5, -1.0, 0.3, 1.0, 2.0, 7.25, 30.0}) {
        const Vec e = expmReal({x}, 1);
        // The error is relative because the results range from about 2e-9 at -20 to 1e13 at 30.
        EXPECT_NEAR(e[0], std::exp(x), 64 * kEps * std::exp(x)) << x;
    }
    const Vec d = {1.5, 0.0, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0, 0.25};
    const Vec e = expmReal(d, 3);
    for (int64_t i = 0; i < 3; ++i)
        for (int64_t j = 0; j < 3; ++j) {
            // The diagonal tolerance is absolute, scaled by 5, just above the largest value
            // exp(1.5) = 4.48. Zeros off the diagonal have to stay exact.
            if (i == j)
                EXPECT_NEAR(e[i * 3 + j], std::exp(d[i * 3 + i]), 16 * kEps * 5);
            else
                EXPECT_EQ(e[i * 3 + j], 0.0);
        }
}

TEST(ComputeExpmReal, NilpotentAndRotation) {
    const Vec e = expmReal({0.0, 1.0, 0.0, 0.0}, 2);
    EXPECT_NEAR(e[0], 1.0, 4 * kEps);
    EXPECT_NEAR(e[1], 1.0, 4 * kEps);
    EXPECT_EQ(e[2], 0.0);
    EXPECT_NEAR(e[3], 1.0, 4 * kEps);
    for (double t : {0.1, 1.0, 2.5, 10.0}) {
        const Vec r = expmReal({0.0, t, -t, 0.0}, 2);
        // The tolerance grows with t, as larger norms need more squarings: none for t = 0.1, five
        // for t = 10 (c = 32).
        EXPECT_NEAR(r[0], std::cos(t), 1e-13 * (1 + t));
        EXPECT_NEAR(r[1], std::sin(t), 1e-13 * (1 + t));
        EXPECT_NEAR(r[2], -std::sin(t), 1e-13 * (1 + t));
        EXPECT_NEAR(r[3], std::cos(t), 1e-13 * (1 + t));
    }
}

TEST(ComputeExpmReal, RandomMatricesInverseAndSquareIdentities) {
    std::mt19937_64 rng(1501);
    for (int64_t n : {1, 2, 3, 5, 8, 13, 20, 40}) {
        // Entries shrink as n grows, to within 0.158 for n = 40, which keeps the exponentials
        // moderate in size.
        const Vec a = randomMatrix(rng, n * n, 1.0 / std::sqrt(double(n)));
        Vec neg = a, twice = a;
        for (int64_t i = 0; i < n * n; ++i) {
            neg[i] = -a[i];
            twice[i] = 2.0 * a[i];
        }
        const Vec e = expmReal(a, n), en = expmReal(neg, n), e2 = expmReal(twice, n);
        // exp(A)*exp(-A) = I and exp(2A) = exp(A)^2.
        const double scale = frobenius(e) * frobenius(en);
        // Rounding in a product is proportional to the norms of its factors, so the bound uses
        // both norms instead of the norm of the identity.
        EXPECT_LE(frobenius(difference(multiply(e, en, n), identity(n))), 64 * n * kEps * scale)
            << n;
        EXPECT_LE(frobenius(difference(multiply(e, e, n), e2)),
                  64 * n * kEps * frobenius(e) * frobenius(e))
            << n;
    }
}

TEST(ComputeExpmComplex, MatchesRealForRealInput) {
    std::mt19937_64 rng(1502);
    const int64_t n = 6;
    const Vec a = randomMatrix(rng, n * n, 1.0);
    Vec ac = a;
    // Appends n * n zeros as the imaginary block.
    ac.resize(static_cast<size_t>(2 * n * n), 0.0);
    const Vec e = expmReal(a, n), ec = expmComplex(ac, n);
    for (int64_t i = 0; i < n * n; ++i) {
        EXPECT_NEAR(ec[i], e[i], 1e-13 * frobenius(e));
        EXPECT_EQ(ec[n * n + i], 0.0);
    }
}

TEST(ComputeExpmComplex, DiagonalAndZero) {
    // diag(i*theta, 1 - 2i)
    const double th = 2.0;
    // The first four numbers are the real block and the last four the imaginary one, so diagonal
    // entry 0 is e[0] + i * e[4] and entry 1 is e[3] + i * e[7].
    Vec a = {0.0, 0.0, 0.0, 1.0, th, 0.0, 0.0, -2.0};
    const Vec e = expmComplex(a, 2);
    EXPECT_NEAR(e[0], std::cos(th), 1e-14);
    EXPECT_NEAR(e[4], std::sin(th), 1e-14);
    EXPECT_NEAR(e[3], std::exp(1.0) * std::cos(-2.0), 1e-14);
    EXPECT_NEAR(e[7], std::exp(1.0) * std::sin(-2.0), 1e-14);
    EXPECT_EQ(e[1], 0.0);
    EXPECT_EQ(e[2], 0.0);
    const Vec z = expmComplex(zerosOf(8), 2);
    Vec want = identity(2);
    want.resize(8, 0.0);
    EXPECT_EQ(z, want);
}

TEST(ComputeExpmComplex, InverseIdentity) {
    std::mt19937_64 rng(1503);
    for (int64_t n : {1, 3, 7, 15}) {
        const Vec a = randomMatrix(rng, 2 * n * n, 1.0);
        Vec neg = a;
        for (double& x : neg) x = -x;
        const Vec e = expmComplex(a, n), en = expmComplex(neg, n);
        // complex product
        const int64_t nn = n * n;
        double res = 0.0;
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                double sr = 0, si = 0;
                for (int64_t l = 0; l < n; ++l) {
                    // The offset nn reaches the imaginary block: this is the real part ac - bd of
                    // each product, and the next line is ad + bc.
                    sr += e[i * n + l] * en[l * n + j] - e[nn + i * n + l] * en[nn + l * n + j];
                    si += e[i * n + l] * en[nn + l * n + j] + e[nn + i * n + l] * en[l * n + j];
                }
                // The identity is real, so it is taken from the real part alone, and res sums the
                // squares of what remains.
                sr -= i == j ? 1.0 : 0.0;
                res += sr * sr + si * si;
            }
        EXPECT_LE(std::sqrt(res), 64 * n * kEps * frobenius(e) * frobenius(en)) << n;
    }
}

TEST(ComputeScalarPowerMatrix, RealAndComplex) {
    std::mt19937_64 rng(1504);
    const int64_t n = 4;
    const Vec a = randomMatrix(rng, n * n, 1.0);
    Vec ac = a, e = zerosOf(n * n), work = zerosOf(2 * n * n + n);
    // s^A is exp(A * log(s)), so base e should reproduce the plain exponential up to rounding.
    computeScalarPowerMatrixReal(std::exp(1.0), ac.data(), n, e.data(), work.data());
    const Vec want = expmReal(a, n);
    EXPECT_LE(frobenius(difference(e, want)), 1e-13 * frobenius(want));

    // 2^A for A = diag(3, -1) -> diag(8, 0.5)
    Vec d = {3.0, 0.0, 0.0, -1.0}, e2 = zerosOf(4), w2 = zerosOf(10);
    computeScalarPowerMatrixReal(2.0, d.data(), 2, e2.data(), w2.data());
    EXPECT_NEAR(e2[0], 8.0, 1e-13);
    EXPECT_NEAR(e2[3], 0.5, 1e-14);

    // Negative base, real version: non-finite.
    Vec m = {1.0}, e3 = {0.0}, w3 = zerosOf(3);
    // A negative number has no real logarithm, so the real version cannot give a finite result.
    computeScalarPowerMatrixReal(-2.0, m.data(), 1, e3.data(), w3.data());
    EXPECT_FALSE(std::isfinite(e3[0]));

    // Complex: (-1)^I = exp(i*pi*I) = -I.
    Vec ci = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0}, ec = zerosOf(8), wc = zerosOf(20);
    // The base is passed as real and imaginary part. log(-1) = i * pi, and the exponential of i *
    // pi on the diagonal is -1.
    computeScalarPowerMatrixComplex(-1.0, 0.0, ci.data(), 2, ec.data(), wc.data());
    EXPECT_NEAR(ec[0], -1.0, 1e-14);
    EXPECT_NEAR(ec[3], -1.0, 1e-14);
    EXPECT_NEAR(ec[4], 0.0, 1e-14);
    EXPECT_NEAR(ec[7], 0.0, 1e-14);
    EXPECT_EQ(ec[1], 0.0);

    // i^(2) = -1 via s = i, A = (2).
    Vec two = {2.0, 0.0}, e4 = zerosOf(2), w4 = zerosOf(6);
    // log(i) = i * pi/2, and twice that is i * pi, whose exponential is -1.
    computeScalarPowerMatrixComplex(0.0, 1.0, two.data(), 1, e4.data(), w4.data());
    EXPECT_NEAR(e4[0], -1.0, 1e-14);
    EXPECT_NEAR(e4[1], 0.0, 1e-14);
}

}  // namespace
