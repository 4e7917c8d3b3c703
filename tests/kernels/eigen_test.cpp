#include "kernels/eigen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using Matrix = std::vector<double>;
using Complex = std::complex<double>;
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Matrix randomMatrix(std::mt19937_64& rng, int64_t n) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix a(size_t(n * n));
    for (double& x : a) x = dist(rng);
    return a;
}

double frobenius(const Matrix& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// Upper bound (up to rounding) on the smallest singular value of A - lambda*I:
// ||b|| / ||x|| for x = (A - lambda*I)^-1 b, b fixed, by Gaussian elimination
// with partial pivoting. Small means lambda is an eigenvalue of a matrix near A.
double eigenResidual(const Matrix& a, int64_t n, Complex lambda) {
    std::vector<Complex> m(size_t(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) m[size_t(i * n + j)] = a[size_t(i * n + j)];
    for (int64_t i = 0; i < n; ++i) m[size_t(i * n + i)] -= lambda;
    std::vector<Complex> x(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) x[size_t(i)] = Complex(1.0 + 0.1 * double(i % 7), 0.5);
    double bNorm = 0.0;
    for (const Complex& v : x) bNorm += std::norm(v);
    bNorm = std::sqrt(bNorm);
    for (int64_t k = 0; k < n; ++k) {
        int64_t p = k;
        for (int64_t i = k + 1; i < n; ++i)
            if (std::abs(m[size_t(i * n + k)]) > std::abs(m[size_t(p * n + k)])) p = i;
        if (m[size_t(p * n + k)] == Complex(0.0)) return 0.0;  // exactly singular
        if (p != k) {
            for (int64_t j = 0; j < n; ++j) std::swap(m[size_t(p * n + j)], m[size_t(k * n + j)]);
            std::swap(x[size_t(p)], x[size_t(k)]);
        }
        for (int64_t i = k + 1; i < n; ++i) {
            const Complex f = m[size_t(i * n + k)] / m[size_t(k * n + k)];
            for (int64_t j = k; j < n; ++j) m[size_t(i * n + j)] -= f * m[size_t(k * n + j)];
            x[size_t(i)] -= f * x[size_t(k)];
        }
    }
    for (int64_t i = n - 1; i >= 0; --i) {
        Complex s = x[size_t(i)];
        for (int64_t j = i + 1; j < n; ++j) s -= m[size_t(i * n + j)] * x[size_t(j)];
        x[size_t(i)] = s / m[size_t(i * n + i)];
    }
    double xNorm = 0.0;
    for (const Complex& v : x) xNorm += std::norm(v);
    return bNorm / std::sqrt(xNorm);
}

// Eigenvalues of a general real matrix the way every caller obtains them.
bool hessenbergEigenvalues(Matrix a, int64_t n, std::vector<double>& wr, std::vector<double>& wi) {
    std::vector<int64_t> pivots(size_t(n) + 1);
    wr.assign(size_t(n), kNaN);
    wi.assign(size_t(n), kNaN);
    zem::reduceToHessenbergByElimination(a.data(), n, pivots.data());
    return zem::computeHessenbergEigenvalues(a.data(), n, std::ldexp(1.0, -52), wr.data(),
                                             wi.data());
}

// ---------------------------------------------------------------------------
// Jacobi
// ---------------------------------------------------------------------------

TEST(SymmetricEigenJacobi, EmptyAndScalar) {
    double d = 7.0;
    double work[2] = {0, 0};
    EXPECT_EQ(zem::computeSymmetricEigenJacobi(nullptr, 0, &d, nullptr, work), -1);
    EXPECT_EQ(d, 7.0);  // nothing written

    double a = -4.5, v = 0.0;
    EXPECT_EQ(zem::computeSymmetricEigenJacobi(&a, 1, &d, &v, work), 0);
    EXPECT_EQ(d, -4.5);
    EXPECT_EQ(v, 1.0);
}

TEST(SymmetricEigenJacobi, DiagonalStopsAtOnce) {
    // The strict upper triangle is already zero; the lower one is never read.
    Matrix a = {3, 0, 0, 99, -1, 0, 99, 99, 2};
    std::vector<double> d(3), v(9), work(6);
    EXPECT_EQ(zem::computeSymmetricEigenJacobi(a.data(), 3, d.data(), v.data(), work.data()), 0);
    EXPECT_EQ(d, (std::vector<double>{3, -1, 2}));
    EXPECT_EQ(v, (std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(SymmetricEigenJacobi, KnownSpectra) {
    const double r2 = std::sqrt(2.0);
    struct Case {
        int64_t n;
        Matrix a;
        std::vector<double> eigenvalues;  // ascending
    };
    const std::vector<Case> cases = {
        {2, {2, 1, 1, 2}, {1, 3}},
        {3, {2, -1, 0, -1, 2, -1, 0, -1, 2}, {2 - r2, 2, 2 + r2}},
        {3, {3, 1, 1, 1, 3, 1, 1, 1, 3}, {2, 2, 5}},  // a double eigenvalue
        {4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 4}},
    };
    for (const Case& c : cases) {
        Matrix a = c.a;
        std::vector<double> d(size_t(c.n)), v(size_t(c.n * c.n)), work(size_t(2 * c.n));
        const int64_t r = zem::computeSymmetricEigenJacobi(a.data(), c.n, d.data(), v.data(),
                                                           work.data());
        EXPECT_EQ(r, 0);
        std::vector<double> sorted = d;
        std::sort(sorted.begin(), sorted.end());
        for (int64_t k = 0; k < c.n; ++k)
            EXPECT_NEAR(sorted[size_t(k)], c.eigenvalues[size_t(k)], 1e-14) << "n=" << c.n;
        // Diagonal and lower triangle untouched.
        for (int64_t i = 0; i < c.n; ++i)
            for (int64_t j = 0; j <= i; ++j)
                EXPECT_EQ(a[size_t(i * c.n + j)], c.a[size_t(i * c.n + j)]);
    }
}

TEST(SymmetricEigenJacobi, RandomMatricesGiveOrthogonalEigenvectors) {
    std::mt19937_64 rng(20240611);
    for (int64_t n = 1; n <= 60; n += (n < 12 ? 1 : 7)) {
        Matrix a = randomMatrix(rng, n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) a[size_t(i * n + j)] = a[size_t(j * n + i)];
        const Matrix original = a;
        std::vector<double> d(static_cast<size_t>(n)), v(size_t(n * n)), work(size_t(2 * n));
        const int64_t r =
            zem::computeSymmetricEigenJacobi(a.data(), n, d.data(), v.data(), work.data());
        EXPECT_EQ(r, 0) << "n=" << n;
        const double tol = 50.0 * double(n) * kEps * frobenius(original);
        for (int64_t k = 0; k < n; ++k) {
            double res = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                double s = -d[size_t(k)] * v[size_t(i * n + k)];
                for (int64_t j = 0; j < n; ++j)
                    s += original[size_t(i * n + j)] * v[size_t(j * n + k)];
                res += s * s;
            }
            EXPECT_LE(std::sqrt(res), tol) << "n=" << n << " k=" << k;
            for (int64_t l = 0; l < n; ++l) {
                double dot = 0.0;
                for (int64_t i = 0; i < n; ++i)
                    dot += v[size_t(i * n + k)] * v[size_t(i * n + l)];
                EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 50.0 * double(n) * kEps);
            }
        }
    }
}

TEST(SymmetricEigenJacobi, NaNNeverConvergesAndReportsIt) {
    Matrix a = {1, kNaN, 0, 0, 2, 1, 0, 0, 3};
    std::vector<double> d(3), work(6);
    EXPECT_EQ(zem::computeSymmetricEigenJacobi(a.data(), 3, d.data(), nullptr, work.data()), 2);
}

// ---------------------------------------------------------------------------
// Hessenberg reduction and Hessenberg QR
// ---------------------------------------------------------------------------

TEST(HessenbergElimination, PivotsAndMultipliers) {
    // Stage 1 takes row 2 (largest |a(j,0)|, 4) as pivot row; the multiplier
    // of row 3 is 2/4.
    Matrix a = {1, 2, 3, 4,  //
                1, 0, 1, 0,  //
                4, 1, 0, 2,  //
                2, 1, 1, 1};
    std::vector<int64_t> pivots(4, -7);
    zem::reduceToHessenbergByElimination(a.data(), 4, pivots.data());
    EXPECT_EQ(pivots[0], -7);  // not written
    EXPECT_EQ(pivots[1], 2);
    EXPECT_EQ(pivots[3], -7);
    EXPECT_EQ(a[4 * 1 + 0], 4.0);   // pivot on the subdiagonal
    EXPECT_EQ(a[4 * 3 + 0], 0.5);   // multiplier of row 3 at stage 1
    EXPECT_EQ(a[4 * 2 + 0], 0.25);  // multiplier of the row interchanged down

    // A zero column skips its stage and records no interchange.
    Matrix z = {1, 2, 3, 0, 4, 5, 0, 6, 7};
    pivots.assign(3, -7);
    const Matrix before = z;
    zem::reduceToHessenbergByElimination(z.data(), 3, pivots.data());
    EXPECT_EQ(pivots[1], 1);
    EXPECT_EQ(z, before);
}

TEST(HessenbergEigenvalues, SmallCases) {
    struct Case {
        int64_t n;
        Matrix h;
        std::vector<double> wr, wi;
    };
    const std::vector<Case> cases = {
        {1, {5}, {5}, {0}},
        // A rotation block: positive imaginary part first.
        {2, {0, 1, -1, 0}, {0, 0}, {1, -1}},
        // q == 0 exactly takes the complex-pair branch with zero parts.
        {2, {1, 1, -0.25, 0}, {0.5, 0.5}, {0, 0}},
        // Hessenberg part all zero (entries below the subdiagonal ignored).
        {3, {0, 0, 0, 0, 0, 0, 9, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        // Upper triangular.
        {3, {1, 2, 3, 0, 4, 5, 0, 0, 6}, {1, 4, 6}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Matrix h = c.h;
        std::vector<double> wr(size_t(c.n)), wi(size_t(c.n));
        ASSERT_TRUE(zem::computeHessenbergEigenvalues(h.data(), c.n, std::ldexp(1.0, -52),
                                                      wr.data(), wi.data()));
        for (int64_t k = 0; k < c.n; ++k) {
            EXPECT_NEAR(wr[size_t(k)], c.wr[size_t(k)], 1e-14) << "n=" << c.n << " k=" << k;
            EXPECT_EQ(wi[size_t(k)], c.wi[size_t(k)]) << "n=" << c.n << " k=" << k;
        }
    }
}

TEST(HessenbergEigenvalues, CompanionOfKnownPolynomial) {
    // x^4 - x^3 + x^2 - 11x + 10 = (x - 1)(x - 2)(x^2 + 2x + 5).
    Matrix a = {1, -1, 11, -10,  //
                1, 0, 0, 0,    //
                0, 1, 0, 0,    //
                0, 0, 1, 0};
    std::vector<double> wr, wi;
    ASSERT_TRUE(hessenbergEigenvalues(a, 4, wr, wi));
    std::vector<Complex> got;
    for (size_t k = 0; k < 4; ++k) got.emplace_back(wr[k], wi[k]);
    for (size_t k = 0; k < 4; ++k) {
        if (wi[k] > 0) {
            ASSERT_LT(k + 1, size_t(4));
            EXPECT_EQ(wr[k + 1], wr[k]);
            EXPECT_EQ(wi[k + 1], -wi[k]);
        }
    }
    const std::vector<Complex> want = {{1, 0}, {2, 0}, {-1, 2}, {-1, -2}};
    for (const Complex& w : want) {
        double best = 1e300;
        for (const Complex& g : got) best = std::min(best, std::abs(g - w));
        EXPECT_LT(best, 1e-13);
    }
}

TEST(HessenbergEigenvalues, ZeroDiagonalWithALargeNorm) {
    // Both diagonal entries zero: the unit subdiagonal entry is not
    // negligible just because the other entry is 1e20. Eigenvalues +-1e10.
    Matrix h = {0, 1e20, 1, 0};
    double wr[2], wi[2];
    ASSERT_TRUE(zem::computeHessenbergEigenvalues(h.data(), 2, std::ldexp(1.0, -52), wr, wi));
    EXPECT_EQ(wr[0], 1e10);
    EXPECT_EQ(wr[1], -1e10);
    EXPECT_EQ(wi[0], 0.0);
    EXPECT_EQ(wi[1], 0.0);
}

TEST(HessenbergEigenvalues, NaNRunsOutOfIterations) {
    Matrix a = {1, 2, 3, 4, kNaN, 6, 7, 8, 9};
    std::vector<double> wr, wi;
    EXPECT_FALSE(hessenbergEigenvalues(a, 3, wr, wi));
}

TEST(HessenbergEigenvalues, RandomMatricesHaveSmallResiduals) {
    std::mt19937_64 rng(77);
    for (int64_t n = 1; n <= 60; ++n) {
        const Matrix a = randomMatrix(rng, n);
        std::vector<double> wr, wi;
        ASSERT_TRUE(hessenbergEigenvalues(a, n, wr, wi)) << "n=" << n;
        const double norm = frobenius(a);
        // Trace and trace of A^2 against the eigenvalues.
        Complex sum = 0.0, sumSquares = 0.0;
        for (int64_t k = 0; k < n; ++k) {
            const Complex l(wr[size_t(k)], wi[size_t(k)]);
            sum += l;
            sumSquares += l * l;
        }
        double trace = 0.0, trace2 = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            trace += a[size_t(i * n + i)];
            for (int64_t j = 0; j < n; ++j) trace2 += a[size_t(i * n + j)] * a[size_t(j * n + i)];
        }
        EXPECT_NEAR(sum.real(), trace, 100.0 * double(n) * kEps * norm) << "n=" << n;
        EXPECT_NEAR(sum.imag(), 0.0, 100.0 * double(n) * kEps * norm) << "n=" << n;
        EXPECT_NEAR(sumSquares.real(), trace2, 100.0 * double(n) * kEps * norm * norm);
        // Complex pairs: neighbours, exact conjugates, positive part first.
        for (int64_t k = 0; k < n; ++k) {
            if (wi[size_t(k)] > 0) {
                ASSERT_LT(k + 1, n);
                EXPECT_EQ(wr[size_t(k + 1)], wr[size_t(k)]);
                EXPECT_EQ(wi[size_t(k + 1)], -wi[size_t(k)]);
                ++k;
            } else {
                EXPECT_EQ(wi[size_t(k)], 0.0) << "n=" << n << " k=" << k;
            }
        }
        if (n <= 12 || n % 16 == 0 || n == 60) {
            for (int64_t k = 0; k < n; ++k) {
                const double r = eigenResidual(a, n, Complex(wr[size_t(k)], wi[size_t(k)]));
                EXPECT_LE(r, 100.0 * double(n) * kEps * norm) << "n=" << n << " k=" << k;
            }
        }
    }
}

TEST(HessenbergEigenvalues, DefectiveAndNearlyDefective) {
    // A Jordan block J_8(2), a similarity transform of it, and a 2-by-2 block
    // with eigenvalues 1 +- 1e-6. Eigenvalues of defective matrices are
    // sensitive; the backward error stays small.
    const int64_t n = 8;
    Matrix jordan(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        jordan[size_t(i * n + i)] = 2.0;
        if (i + 1 < n) jordan[size_t(i * n + i + 1)] = 1.0;
    }
    // S * J * S^-1 with S = I + L (L: ones on the subdiagonal), S^-1 known.
    Matrix s(size_t(n * n), 0.0), sInv(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        s[size_t(i * n + i)] = 1.0;
        if (i > 0) s[size_t(i * n + i - 1)] = 1.0;
        for (int64_t j = 0; j <= i; ++j) sInv[size_t(i * n + j)] = ((i - j) % 2 == 0) ? 1.0 : -1.0;
    }
    Matrix tmp(size_t(n * n), 0.0), similar(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t k = 0; k < n; ++k)
                tmp[size_t(i * n + j)] += s[size_t(i * n + k)] * jordan[size_t(k * n + j)];
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            for (int64_t k = 0; k < n; ++k)
                similar[size_t(i * n + j)] += tmp[size_t(i * n + k)] * sInv[size_t(k * n + j)];

    for (const Matrix* m : {&jordan, &similar}) {
        std::vector<double> wr, wi;
        ASSERT_TRUE(hessenbergEigenvalues(*m, n, wr, wi));
        const double norm = frobenius(*m);
        for (int64_t k = 0; k < n; ++k) {
            const Complex l(wr[size_t(k)], wi[size_t(k)]);
            EXPECT_LT(std::abs(l - 2.0), 0.1);  // within ~ eps^(1/8)
            EXPECT_LE(eigenResidual(*m, n, l), 100.0 * double(n) * kEps * norm);
        }
    }

    Matrix near = {1, 1, 1e-12, 1};
    std::vector<double> wr, wi;
    ASSERT_TRUE(hessenbergEigenvalues(near, 2, wr, wi));
    std::sort(wr.begin(), wr.end());
    EXPECT_NEAR(wr[0], 1 - 1e-6, 1e-15);
    EXPECT_NEAR(wr[1], 1 + 1e-6, 1e-15);
}

// ---------------------------------------------------------------------------
// Balancing
// ---------------------------------------------------------------------------

TEST(BalanceMatrix, ScalesByPowersOfTwo) {
    // Column 0 sums to 1, row 0 to 16: the factor 4 evens them out.
    Matrix re = {0, 16, 1, 0};
    std::vector<double> scale(2);
    zem::balanceMatrix(re.data(), nullptr, 2, scale.data());
    EXPECT_EQ(re, (Matrix{0, 4, 4, 0}));
    EXPECT_EQ(scale, (std::vector<double>{4, 1}));

    // The same with the large entry imaginary.
    Matrix cre = {0, 0, 1, 0}, cim = {0, 16, 0, 0};
    zem::balanceMatrix(cre.data(), cim.data(), 2, scale.data());
    EXPECT_EQ(cre, (Matrix{0, 0, 4, 0}));
    EXPECT_EQ(cim, (Matrix{0, 4, 0, 0}));
    EXPECT_EQ(scale, (std::vector<double>{4, 1}));
}

TEST(BalanceMatrix, LeavesBalancedAndZeroRowsAlone) {
    Matrix a = {1, 2, 3, 3, 1, 2, 2, 3, 1};  // sums within a factor 2
    const Matrix before = a;
    std::vector<double> scale(3);
    zem::balanceMatrix(a.data(), nullptr, 3, scale.data());
    EXPECT_EQ(a, before);
    EXPECT_EQ(scale, (std::vector<double>{1, 1, 1}));

    Matrix z = {1, 1e10, 0, 0};  // row 1 is zero: index 1 is never scaled
    zem::balanceMatrix(z.data(), nullptr, 2, scale.data());
    EXPECT_EQ(scale[1], 1.0);
}

TEST(BalanceMatrix, GradedMatricesStayInsideTheLimits) {
    // a(i, j) = 10^(g*(j - i)). With g = 4 balancing reduces the off-diagonal
    // mass; with g = 30 the factor that row 0 would need reaches 2^49 and is
    // refused.
    const int64_t n = 4;
    for (double g : {4.0, 30.0}) {
        Matrix a(size_t(n * n));
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) a[size_t(i * n + j)] = std::pow(10.0, g * double(j - i));
        const Matrix before = a;
        std::vector<double> scale(static_cast<size_t>(n));
        zem::balanceMatrix(a.data(), nullptr, n, scale.data());
        double offBefore = 0.0, offAfter = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            int e = 0;
            EXPECT_EQ(std::frexp(scale[size_t(i)], &e), 0.5);  // a power of two
            EXPECT_GT(scale[size_t(i)], std::ldexp(1.0, -49));
            EXPECT_LT(scale[size_t(i)], std::ldexp(1.0, 49));
            for (int64_t j = 0; j < n; ++j) {  // B = D^-1 A D exactly
                EXPECT_EQ(a[size_t(i * n + j)],
                          before[size_t(i * n + j)] / scale[size_t(i)] * scale[size_t(j)]);
                if (i != j) {
                    offBefore += before[size_t(i * n + j)];
                    offAfter += a[size_t(i * n + j)];
                }
            }
        }
        if (g == 4.0) {
            EXPECT_LT(offAfter, 1e-3 * offBefore);
        } else {
            EXPECT_EQ(scale[0], 1.0);
        }
    }
}

}  // namespace
