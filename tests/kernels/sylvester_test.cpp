// Sylvester and Lyapunov equations.
#include "kernels/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using zem::solveDiscreteLyapunov;
using zem::solveSylvester;
using Vec = std::vector<double>;

// Checks the solvers by putting their answer back into the equation. A typical test draws matrices
// from a fixed seed, hands the solver working copies, and reads X from the array that held C. The
// residual is then computed from the untouched originals and compared with a bound built from
// machine epsilon, the matrix size and the Frobenius norms. Small cases with known answers,
// singular equations and empty sizes are checked directly. Matrices are flat and row-major, so
// entry (i, j) of a matrix with n columns is at i * n + j.
const double kEps = std::numeric_limits<double>::epsilon();

Vec zerosOf(int64_t count) { return Vec(static_cast<size_t>(count), 0.0); }

// Draws from the caller's generator and advances it, so with a fixed seed the order of calls
// decides which values each matrix gets. Inserting a call changes all the matrices drawn after it.
Vec randomMatrix(std::mt19937_64& rng, int64_t count) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Vec a = zerosOf(count);
    for (double& x : a) x = dist(rng);
    return a;
}

double frobenius(const Vec& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// Exactly the documented work size, so that AddressSanitizer catches any
// access beyond it.
Vec sylvesterWork(int64_t nA, int64_t nB) {
    // The last block must serve two needs, so the larger wins. For 4 and 4 that is 80 against 16;
    // for nA = 1 and nB = 13 it is 13 against 8.
    const int64_t big = nA * nB > 4 * nA * nA + 4 * nA ? nA * nB : 4 * nA * nA + 4 * nA;
    return zerosOf(nA * nA + nB * nB + nA * nB + big);
}

// ‖A*X + X*B + C‖ (B null: Lyapunov with A^T).
double sylvesterResidual(const Vec& a, int64_t nA, const Vec* b, int64_t nB, const Vec& c,
                         const Vec& x) {
    double r = 0.0;
    for (int64_t i = 0; i < nA; ++i)
        for (int64_t j = 0; j < nB; ++j) {
            // Starts from C and adds both products, so s is one entry of the residual matrix, zero
            // for an exact solution.
            double s = c[i * nB + j];
            for (int64_t k = 0; k < nA; ++k) s += a[i * nA + k] * x[k * nB + j];
            // Without B the factor at (k, j) is A's entry (j, k), which is A^T. This indexes A by
            // j, so the null case needs nB == nA.
            for (int64_t k = 0; k < nB; ++k)
                s += x[i * nB + k] * (b ? (*b)[k * nB + j] : a[j * nA + k]);
            r += s * s;
        }
    return std::sqrt(r);
}

// ‖A*X*A^T - X + C‖.
double discreteResidual(const Vec& a, int64_t n, const Vec& c, const Vec& x) {
    // Must start at zero because the loops accumulate into it. Keeping A*X here makes the check
    // cubic in n; expanding both products for each entry would be quartic.
    Vec ax = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t k = 0; k < n; ++k) ax[i * n + j] += a[i * n + k] * x[k * n + j];
    double r = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double s = c[i * n + j] - x[i * n + j];
            // Reading row j of A gives column j of A^T, so no transposed copy is needed.
            for (int64_t k = 0; k < n; ++k) s += ax[i * n + k] * a[j * n + k];
            r += s * s;
        }
    return std::sqrt(r);
}

// A random matrix shifted so that A and -B (or -A^T) share no eigenvalue.
Vec shifted(std::mt19937_64& rng, int64_t n, double shift) {
    Vec a = randomMatrix(rng, n * n);
    // Adding the shift to the diagonal moves each eigenvalue by exactly that amount. For larger n
    // the random part spreads further, so a common eigenvalue becomes unlikely, not impossible.
    for (int64_t i = 0; i < n; ++i) a[i * n + i] += shift;
    return a;
}

TEST(SolveSylvester, OneByOne) {
    Vec a = {2.0}, b = {3.0}, c = {10.0}, work = sylvesterWork(1, 1);
    ASSERT_TRUE(solveSylvester(a.data(), 1, b.data(), 1, c.data(), work.data()));
    // Check: 2 * -2 + -2 * 3 + 10 = 0.
    EXPECT_DOUBLE_EQ(c[0], -2.0);  // -c / (a + b)

    Vec l = {4.0}, cl = {6.0};
    // The work array still holds what the first call left, so the solver may not count on it being
    // zero.
    ASSERT_TRUE(solveSylvester(l.data(), 1, nullptr, 1, cl.data(), work.data()));
    EXPECT_DOUBLE_EQ(cl[0], -0.75);  // -c / (2a)
}

TEST(SolveSylvester, RandomSylvesterResiduals) {
    std::mt19937_64 rng(1031);
    const int64_t sizes[][2] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 7}, {8, 3},
                                {1, 6}, {6, 1}, {10, 10}, {16, 12}, {30, 30}};
    for (const auto& s : sizes) {
        const int64_t nA = s[0], nB = s[1];
        const Vec a0 = shifted(rng, nA, 3.0), b0 = shifted(rng, nB, 3.0);
        const Vec c0 = randomMatrix(rng, nA * nB);
        Vec a = a0, b = b0, x = c0, work = sylvesterWork(nA, nB);
        ASSERT_TRUE(solveSylvester(a.data(), nA, b.data(), nB, x.data(), work.data()));
        const double res = sylvesterResidual(a0, nA, &b0, nB, c0, x);
        // The size that rounding errors are measured against: each product contributes its
        // coefficient norm times the norm of X, and C adds its own. At 30x30 the factor below is
        // 16 * 60 * epsilon, about 2e-13.
        const double scale = (frobenius(a0) + frobenius(b0)) * frobenius(x) + frobenius(c0);
        EXPECT_LE(res, 16.0 * double(nA + nB) * kEps * scale) << nA << "x" << nB;
    }
}

TEST(SolveSylvester, BWithComplexPairsAndDiagonalB) {
    std::mt19937_64 rng(1032);
    const int64_t nA = 4;
    // B = block diag of rotations with scale: complex eigenvalue pairs.
    const int64_t nB = 5;
    // The blocks have eigenvalues 1 ± 2i, 0.5, and 2 ± i*sqrt(4.5). The last block has unequal
    // off-diagonal entries, so it is not already a scaled rotation.
    Vec b0 = zerosOf(nB * nB);
    b0[0 * nB + 0] = 1.0;
    b0[0 * nB + 1] = 2.0;
    b0[1 * nB + 0] = -2.0;
    b0[1 * nB + 1] = 1.0;
    b0[2 * nB + 2] = 0.5;
    b0[3 * nB + 3] = 2.0;
    b0[3 * nB + 4] = 3.0;
    b0[4 * nB + 3] = -1.5;
    b0[4 * nB + 4] = 2.0;
    const Vec a0 = shifted(rng, nA, 2.0), c0 = randomMatrix(rng, nA * nB);
    Vec a = a0, b = b0, x = c0, work = sylvesterWork(nA, nB);
    ASSERT_TRUE(solveSylvester(a.data(), nA, b.data(), nB, x.data(), work.data()));
    EXPECT_LE(sylvesterResidual(a0, nA, &b0, nB, c0, x), 1e-13 * frobenius(x));

    // Diagonal B with distinct entries.
    Vec d0 = zerosOf(9);
    d0[0] = 1.0;
    d0[4] = 2.0;
    d0[8] = 3.5;
    const Vec c1 = randomMatrix(rng, nA * 3);
    Vec a1 = a0, d = d0, x1 = c1, w1 = sylvesterWork(nA, 3);
    ASSERT_TRUE(solveSylvester(a1.data(), nA, d.data(), 3, x1.data(), w1.data()));
    EXPECT_LE(sylvesterResidual(a0, nA, &d0, 3, c1, x1), 1e-13 * frobenius(x1));
}

TEST(SolveSylvester, BMuchLargerThanA) {
    std::mt19937_64 rng(1033);
    for (const int64_t nA : {1, 2}) {
        // Gives nB = 13 and 17. The products nA * nB are 13 and 34, against 8 and 24 for the other
        // candidate in sylvesterWork.
        const int64_t nB = 4 * nA + 9;  // n_B > 4 n_A + 4: the n_A*n_B scratch block
        const Vec a0 = shifted(rng, nA, 4.0), b0 = shifted(rng, nB, 4.0);
        const Vec c0 = randomMatrix(rng, nA * nB);
        Vec a = a0, b = b0, x = c0, work = sylvesterWork(nA, nB);
        ASSERT_TRUE(solveSylvester(a.data(), nA, b.data(), nB, x.data(), work.data()));
        const double scale = (frobenius(a0) + frobenius(b0)) * frobenius(x) + frobenius(c0);
        EXPECT_LE(sylvesterResidual(a0, nA, &b0, nB, c0, x), 16.0 * nB * kEps * scale);
    }
}

TEST(SolveSylvester, RandomLyapunovResiduals) {
    std::mt19937_64 rng(1034);
    for (int64_t n : {1, 2, 3, 5, 8, 13, 20, 30}) {
        const Vec a0 = shifted(rng, n, -2.0);  // stable
        Vec c0 = randomMatrix(rng, n * n);
        // Mirrors the upper triangle into the lower one, leaving the diagonal alone. The symmetry
        // check on X below depends on it.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) c0[i * n + j] = c0[j * n + i];
        Vec a = a0, x = c0, work = sylvesterWork(n, n);
        // With equal sizes the three square blocks and the 4n² + 4n block add up to this; n = 2
        // gives 36.
        ASSERT_EQ(int64_t(work.size()), 7 * n * n + 4 * n);
        ASSERT_TRUE(solveSylvester(a.data(), n, nullptr, n, x.data(), work.data()));
        // A stands on both sides of X here, and A^T has the same norm, hence the factor 2.
        const double scale = 2.0 * frobenius(a0) * frobenius(x) + frobenius(c0);
        EXPECT_LE(sylvesterResidual(a0, n, nullptr, n, c0, x), 16.0 * n * kEps * scale) << n;
        // A symmetric C gives a symmetric X.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j)
                EXPECT_NEAR(x[i * n + j], x[j * n + i], 1e-10 * frobenius(x));
    }
}

TEST(SolveSylvester, ResidualScalesWithXAndCoefficients) {
    // Nearly singular: A and -B have eigenvalues 1e-6 apart, so X is large;
    // the residual still scales with ‖A‖, ‖B‖ and ‖X‖.
    std::mt19937_64 rng(1035);
    const int64_t n = 6;
    Vec a0 = shifted(rng, n, 0.0), b0 = zerosOf(n * n);
    // B becomes -A^T, and A^T has the eigenvalues of A. The 1e-6 added next to the diagonal is
    // then the whole gap between A and -B.
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) b0[i * n + j] = -a0[j * n + i];
    for (int64_t i = 0; i < n; ++i) b0[i * n + i] += 1e-6;
    const Vec c0 = randomMatrix(rng, n * n);
    Vec a = a0, b = b0, x = c0, work = sylvesterWork(n, n);
    ASSERT_TRUE(solveSylvester(a.data(), n, b.data(), n, x.data(), work.data()));
    // Proves that the case really is close to singular; with a small X the residual check would
    // say little.
    EXPECT_GT(frobenius(x), 1e3);
    const double scale = (frobenius(a0) + frobenius(b0)) * frobenius(x) + frobenius(c0);
    EXPECT_LE(sylvesterResidual(a0, n, &b0, n, c0, x), 64.0 * n * kEps * scale);

    // Badly scaled coefficients.
    Vec a1 = shifted(rng, 4, 3.0), b1 = shifted(rng, 4, 3.0), c1 = randomMatrix(rng, 16);
    for (double& v : a1) v *= 1e8;
    for (double& v : c1) v *= 1e-5;
    // Copied after the scaling, so the residual refers to the equation actually solved. The solver
    // puts X into c1, so C survives only in c1c.
    const Vec a1c = a1, b1c = b1, c1c = c1;
    Vec w1 = sylvesterWork(4, 4);
    ASSERT_TRUE(solveSylvester(a1.data(), 4, b1.data(), 4, c1.data(), w1.data()));
    const double scale1 = (frobenius(a1c) + frobenius(b1c)) * frobenius(c1) + frobenius(c1c);
    EXPECT_LE(sylvesterResidual(a1c, 4, &b1c, 4, c1c, c1), 64.0 * 4 * kEps * scale1);
}

TEST(SolveSylvester, SingularEquationGivesNonFinite) {
    // A = -B: the equation is singular; the result is true with non-finite X.
    // (Diagonal, so that the reductions are exact and the zero pivots exact.)
    Vec a1 = {2.0}, b1 = {-2.0}, c1 = {1.0}, w1 = sylvesterWork(1, 1);
    ASSERT_TRUE(solveSylvester(a1.data(), 1, b1.data(), 1, c1.data(), w1.data()));
    EXPECT_FALSE(std::isfinite(c1[0]));
    // The sums of diagonal entries are 0 for i = j, but 1 - 3 = -2 and 3 - 1 = 2 elsewhere. Only
    // some entries of X need be non-finite, so the loop asks for at least one.
    Vec a = {1.0, 0.0, 0.0, 3.0}, b = {-1.0, 0.0, 0.0, -3.0}, c = {1.0, 1.0, 1.0, 1.0};
    Vec work = sylvesterWork(2, 2);
    ASSERT_TRUE(solveSylvester(a.data(), 2, b.data(), 2, c.data(), work.data()));
    bool nonFinite = false;
    for (double v : c) nonFinite = nonFinite || !std::isfinite(v);
    EXPECT_TRUE(nonFinite);
}

TEST(SolveSylvester, EmptyProblems) {
    Vec a = {1.0}, c = {5.0}, work = sylvesterWork(1, 1);
    // n_B = 0 with B: false.
    EXPECT_FALSE(solveSylvester(a.data(), 1, a.data(), 0, c.data(), work.data()));
    // n_A = 0 without B: false.
    EXPECT_FALSE(solveSylvester(nullptr, 0, nullptr, 0, nullptr, work.data()));
    // A rejected call must leave C as it was.
    EXPECT_EQ(c[0], 5.0);
}

TEST(SolveDiscreteLyapunov, OneByOne) {
    Vec a = {0.5}, c = {3.0}, work = sylvesterWork(1, 1);
    ASSERT_TRUE(solveDiscreteLyapunov(a.data(), 1, c.data(), work.data()));
    // Solves 0.25x - x + 3 = 0. The tolerance admits the next double above 4, which is 8.9e-16
    // away.
    EXPECT_NEAR(c[0], 4.0, 1e-15);  // c / (1 - a^2)
}

TEST(SolveDiscreteLyapunov, RandomStableResiduals) {
    std::mt19937_64 rng(1036);
    for (int64_t n : {1, 2, 3, 4, 7, 12, 25}) {
        Vec a0 = randomMatrix(rng, n * n);
        // Spectral radius below 1: scale by 0.9 / (infinity norm).
        double norm = 0.0;
        // The largest absolute row sum bounds every eigenvalue. After scaling it is 0.9, so
        // products of two eigenvalues stay within 0.81 and never reach 1, where the equation would
        // be singular.
        for (int64_t i = 0; i < n; ++i) {
            double s = 0.0;
            for (int64_t j = 0; j < n; ++j) s += std::fabs(a0[i * n + j]);
            norm = s > norm ? s : norm;
        }
        for (double& v : a0) v *= 0.9 / norm;
        const Vec c0 = randomMatrix(rng, n * n);
        Vec a = a0, x = c0, work = sylvesterWork(n, n);
        ASSERT_TRUE(solveDiscreteLyapunov(a.data(), n, x.data(), work.data()));
        // A is applied twice to X, giving the squared norm, and the 1 stands for the -X term.
        const double scale = (frobenius(a0) * frobenius(a0) + 1.0) * frobenius(x) +
                             frobenius(c0);
        EXPECT_LE(discreteResidual(a0, n, c0, x), 64.0 * n * kEps * scale) << n;
    }
}

TEST(SolveDiscreteLyapunov, SingularAndEmpty) {
    // A = -I: the Cayley transform divides by zero; true with non-finite X.
    Vec a = {-1.0, 0.0, 0.0, -1.0}, c = {1.0, 0.0, 0.0, 1.0}, work = sylvesterWork(2, 2);
    EXPECT_TRUE(solveDiscreteLyapunov(a.data(), 2, c.data(), work.data()));
    bool nonFinite = false;
    for (double v : c) nonFinite = nonFinite || !std::isfinite(v);
    EXPECT_TRUE(nonFinite);

    Vec w = {0.0};
    EXPECT_FALSE(solveDiscreteLyapunov(nullptr, 0, nullptr, w.data()));
}

}  // namespace
