/*
 * Checks the kernels that expand a monic polynomial from its roots and those that compute the
 * characteristic polynomial of a real or complex matrix. Coefficients run from the highest power
 * down, so index k belongs to z^(n-k) and degree n takes n+1 slots. Small cases are compared with
 * coefficients worked out by hand. Random matrices have no such answer, so the computed polynomial
 * is evaluated at a few points z and compared with an independent elimination on z*I - A. That
 * elimination always works from a copy taken before the kernel call, so it does not matter what
 * the kernel leaves in its arguments.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/eigen.h"

namespace {

using Complex = std::complex<double>;
using Matrix = std::vector<double>;
// Besides serving as bad input, this prefills output arrays: NaN fails both EXPECT_EQ and
// EXPECT_NEAR, so a coefficient the kernel forgot to write is caught.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// det(z*I - A) for the complex matrix (re, im) by Gaussian elimination with
// partial pivoting.
Complex charDet(const Matrix& re, const Matrix& im, int64_t n, Complex z) {
    // Row-major storage. For n = 0 every loop is skipped and the result is 1, the determinant of
    // an empty matrix.
    std::vector<Complex> m(size_t(n * n));
    for (int64_t k = 0; k < n * n; ++k) m[size_t(k)] = -Complex(re[size_t(k)], im[size_t(k)]);
    for (int64_t i = 0; i < n; ++i) m[size_t(i * n + i)] += z;
    Complex det = 1.0;
    for (int64_t k = 0; k < n; ++k) {
        int64_t p = k;
        for (int64_t i = k + 1; i < n; ++i)
            if (std::abs(m[size_t(i * n + k)]) > std::abs(m[size_t(p * n + k)])) p = i;
        if (p != k) {
            for (int64_t j = 0; j < n; ++j) std::swap(m[size_t(p * n + j)], m[size_t(k * n + j)]);
            // A row interchange changes the sign of the determinant, so each one has to be undone
            // here.
            det = -det;
        }
        const Complex pivot = m[size_t(k * n + k)];
        det *= pivot;
        // The pivot is the largest entry left in its column, so zero means the whole remaining
        // column is zero and the matrix is singular. Returning here also avoids the division by
        // the pivot below.
        if (pivot == Complex(0.0)) return 0.0;
        for (int64_t i = k + 1; i < n; ++i) {
            const Complex f = m[size_t(i * n + k)] / pivot;
            for (int64_t j = k; j < n; ++j) m[size_t(i * n + j)] -= f * m[size_t(k * n + j)];
        }
    }
    return det;
}

// Evaluates by Horner's rule, highest power first. For {1, -3, 2} at z = 4 the running value is 1,
// then 1*4 - 3 = 1, then 1*4 + 2 = 6, which is (4-1)*(4-2). An empty cIm means real coefficients;
// otherwise it must be as long as cRe.
Complex evaluate(const std::vector<double>& cRe, const std::vector<double>& cIm, Complex z) {
    Complex p = 0.0;
    for (size_t k = 0; k < cRe.size(); ++k) p = p * z + Complex(cRe[k], cIm.empty() ? 0.0 : cIm[k]);
    return p;
}

// No eigenvalue is larger in magnitude than this norm. The tests rely on that to pick points z
// outside the spectrum, where the determinant cannot be close to zero. An empty im stands for a
// real matrix.
double frobenius(const Matrix& re, const Matrix& im) {
    double s = 0.0;
    for (size_t k = 0; k < re.size(); ++k) s += re[k] * re[k] + (im.empty() ? 0.0 : im[k] * im[k]);
    return std::sqrt(s);
}

// ---------------------------------------------------------------------------
// Polynomials from roots
// ---------------------------------------------------------------------------

TEST(BuildPolyFromRealRoots, Table) {
    struct Case {
        std::vector<double> roots, coefficients;
    };
    // Every root is a short binary fraction, so all sums and products are exact and the results
    // can be compared with EXPECT_EQ. For example, 0.5, 0.25 and 4 have sum 4.75, pairwise
    // products adding up to 3.125, and product 0.5, with alternating signs. No roots at all gives
    // the constant 1.
    const std::vector<Case> cases = {
        {{}, {1}},
        {{1, 2}, {1, -3, 2}},
        {{2, 2}, {1, -4, 4}},
        {{-1, 0, 3}, {1, -2, -3, 0}},
        {{0.5, 0.25, 4}, {1, -4.75, 3.125, -0.5}},
    };
    for (const Case& c : cases) {
        std::vector<double> out(c.roots.size() + 1, kNaN);
        zem::buildPolyFromRealRoots(c.roots.data(), int64_t(c.roots.size()), out.data());
        EXPECT_EQ(out, c.coefficients);
    }
}

TEST(BuildPolyFromComplexRoots, PairingAndCoefficients) {
    // The field paired is the expected return value: true when each root with a nonzero imaginary
    // part can be matched with its own conjugate.
    struct Case {
        std::vector<double> re, im;
        bool paired;
        std::vector<double> cRe, cIm;
    };
    // Roots 1+2i and 5-2i have opposite imaginary parts but different real parts, so they do not
    // pair. Their sum is 6 and their product 9+8i, which gives the nonzero last entry of cIm. Real
    // roots, even a repeated 2, need no partner.
    const std::vector<Case> cases = {
        {{}, {}, true, {1}, {0}},
        {{0, 0}, {1, -1}, true, {1, 0, 1}, {0, 0, 0}},
        {{2, 2}, {0, 0}, true, {1, -4, 4}, {0, 0, 0}},
        {{1, 5}, {2, -2}, false, {1, -6, 9}, {0, 0, 8}},
        // The partner is the first unmarked match, however far away.
        {{1, 3, 1}, {2, 0, -2}, true, {1, -5, 11, -15}, {0, 0, 0, 0}},
        // The second root 1+i finds no partner once the first has taken 1-i.
        {{1, 1, 1}, {1, 1, -1}, false, {1, -3, 4, -2}, {0, -1, 2, -2}},
    };
    for (const Case& c : cases) {
        const int64_t n = int64_t(c.re.size());
        std::vector<double> cRe(size_t(n + 1), kNaN), cIm(size_t(n + 1), kNaN);
        EXPECT_EQ(zem::buildPolyFromComplexRoots(c.re.data(), c.im.data(), n, cRe.data(),
                                                 cIm.data()),
                  c.paired)
            << "n=" << n;
        EXPECT_EQ(cRe, c.cRe) << "n=" << n;
        // For paired roots the imaginary parts must be exactly zero, not merely small.
        EXPECT_EQ(cIm, c.cIm) << "n=" << n;
    }
}

// NaN compares unequal to everything, so no test for opposite imaginary parts can succeed. The NaN
// must still show up in the coefficients, while the leading one stays 1.
TEST(BuildPolyFromComplexRoots, NaNImaginaryPartNeverPairs) {
    const double re[2] = {1, 1};
    const double im[2] = {kNaN, kNaN};
    double cRe[3], cIm[3];
    EXPECT_FALSE(zem::buildPolyFromComplexRoots(re, im, 2, cRe, cIm));
    EXPECT_EQ(cRe[0], 1.0);
    EXPECT_TRUE(std::isnan(cIm[1]));
}

// ---------------------------------------------------------------------------
// Characteristic polynomial of a complex matrix
// ---------------------------------------------------------------------------

TEST(CharPolyComplex, KnownMatrices) {
    struct Case {
        int64_t n;
        Matrix re, im;
        std::vector<double> cRe, cIm;
    };
    // For diag(1+i, 2, -i) the eigenvalues sum to 3, their pairwise products to 3-i, and their
    // product is 2-2i. With alternating signs this gives 1, -3, 3-i, -2+2i. The triangular matrix
    // shares the diagonal and hence the polynomial. The last case is (x^2 + 3x + 2)(x^2 - 2x + 3).
    const std::vector<Case> cases = {
        {0, {}, {}, {1}, {0}},
        {2, {0, 1, -2, -3}, {0, 0, 0, 0}, {1, 3, 2}, {0, 0, 0}},
        // Diagonal diag(1+i, 2, -i): every stage meets an all-zero column.
        {3, {1, 0, 0, 0, 2, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, -1},
         {1, -3, 3, -2}, {0, 0, -1, 2}},
        // Upper triangular with the same diagonal.
        {3, {1, 5, -2, 0, 2, 7, 0, 0, 0}, {1, 1, 3, 0, 0, -4, 0, 0, -1},
         {1, -3, 3, -2}, {0, 0, -1, 2}},
        // Block upper triangular: [0 1; -2 -3] and [1 2i; i 1] (x^2 - 2x + 3)
        // on the diagonal; the reduction splits after the first block.
        {4,
         {0, 1, 5, 6,  //
          -2, -3, 7, 8,  //
          0, 0, 1, 0,  //
          0, 0, 0, 1},
         {0, 0, 1, 1,  //
          0, 0, 2, 0,  //
          0, 0, 0, 2,  //
          0, 0, 1, 0},
         {1, 1, -1, 5, 6}, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Matrix re = c.re, im = c.im;
        std::vector<double> cRe(size_t(c.n + 1), kNaN), cIm(size_t(c.n + 1), kNaN);
        // The extra element keeps the vector non-empty when n = 0.
        std::vector<int64_t> perm(size_t(c.n) + 1);
        zem::computeCharPolyComplex(re.data(), im.data(), c.n, cRe.data(), cIm.data(),
                                    perm.data());
        for (int64_t k = 0; k <= c.n; ++k) {
            EXPECT_NEAR(cRe[size_t(k)], c.cRe[size_t(k)], 1e-13) << "n=" << c.n << " k=" << k;
            EXPECT_NEAR(cIm[size_t(k)], c.cIm[size_t(k)], 1e-13) << "n=" << c.n << " k=" << k;
        }
    }
}

TEST(CharPolyComplex, TriangularAndPermutedBlocksStayFinite) {
    // Lower triangular, and a block-triangular matrix seen through a
    // permutation: the zero columns turn up after some pivoting.
    std::mt19937_64 rng(5);
    // Rounded below to the integers -2 to 2, so exact zeros also turn up inside the part that is
    // kept.
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    for (int variant = 0; variant < 2; ++variant) {
        for (int64_t n = 1; n <= 8; ++n) {
            Matrix re(size_t(n * n), 0.0), im(size_t(n * n), 0.0);
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j < n; ++j) {
                    // Variant 1 keeps both diagonal blocks and everything above the diagonal. For
                    // n = 4 only the 2-by-2 block in the lower left corner stays zero.
                    const bool keep = variant == 0 ? j <= i : (i < n / 2) == (j < n / 2) || j > i;
                    if (!keep) continue;
                    re[size_t(i * n + j)] = std::round(dist(rng));
                    im[size_t(i * n + j)] = std::round(dist(rng));
                }
            // Reversing rows and columns together is a similarity transform, so the polynomial is
            // unchanged, but the zero block moves to the upper right corner.
            if (variant == 1) {  // reverse the order of rows and columns
                Matrix r2 = re, i2 = im;
                for (int64_t i = 0; i < n; ++i)
                    for (int64_t j = 0; j < n; ++j) {
                        re[size_t(i * n + j)] = r2[size_t((n - 1 - i) * n + (n - 1 - j))];
                        im[size_t(i * n + j)] = i2[size_t((n - 1 - i) * n + (n - 1 - j))];
                    }
            }
            const Matrix re0 = re, im0 = im;
            std::vector<double> cRe(size_t(n + 1)), cIm(size_t(n + 1));
            std::vector<int64_t> perm(static_cast<size_t>(n));
            zem::computeCharPolyComplex(re.data(), im.data(), n, cRe.data(), cIm.data(),
                                        perm.data());
            // The added 1 keeps the radius positive even if every entry was rounded to zero.
            const double norm = frobenius(re0, im0) + 1.0;
            for (double angle : {0.3, 1.9, 4.0}) {
                const Complex z = std::polar(1.5 * norm, angle);
                const Complex want = charDet(re0, im0, n, z);
                const Complex got = evaluate(cRe, cIm, z);
                // Each factor z - lambda is at most 1.5*norm + norm in magnitude, so (2.5*norm)^n
                // bounds the determinant and sets the scale of the error. A NaN in the
                // coefficients makes this comparison false, which is how the test demands finite
                // results.
                EXPECT_LE(std::abs(got - want), 1e-11 * std::pow(2.5 * norm, double(n)))
                    << "variant " << variant << " n=" << n;
            }
        }
    }
}

TEST(CharPolyComplex, RandomMatricesMatchTheDeterminant) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int64_t n = 1; n <= 8; ++n) {
        for (int trial = 0; trial < 5; ++trial) {
            Matrix re(size_t(n * n)), im(size_t(n * n));
            for (double& x : re) x = dist(rng);
            for (double& x : im) x = dist(rng);
            const Matrix re0 = re, im0 = im;
            std::vector<double> cRe(size_t(n + 1)), cIm(size_t(n + 1));
            std::vector<int64_t> perm(static_cast<size_t>(n));
            zem::computeCharPolyComplex(re.data(), im.data(), n, cRe.data(), cIm.data(),
                                        perm.data());
            EXPECT_EQ(cRe[0], 1.0);
            EXPECT_EQ(cIm[0], 0.0);
            const double norm = frobenius(re0, im0);
            for (double angle : {0.0, 2.0, 4.5}) {
                // With |z| twice the norm, each factor z - lambda is at least norm in magnitude.
                // The determinant therefore stays away from zero and a relative tolerance makes
                // sense.
                const Complex z = std::polar(2.0 * norm, angle);
                const Complex want = charDet(re0, im0, n, z);
                EXPECT_LE(std::abs(evaluate(cRe, cIm, z) - want), 1e-9 * std::abs(want))
                    << "n=" << n << " trial " << trial;
            }
        }
    }
}

TEST(CharPolyComplex, ExtremePivotsHaveFiniteInverses) {
    // |pivot|^2 underflows (1e-340) or overflows (1e340); 1/pivot does not.
    struct Case {
        double pivot;
        std::vector<double> c;
    };
    // The matrix [1 1; pivot 1] has trace 2 and determinant 1 - pivot. In double precision 1 -
    // 1e-170 rounds to 1 and 1 - 1e170 to -1e170, hence the exact expected constants.
    const std::vector<Case> cases = {{1e-170, {1, -2, 1}}, {1e170, {1, -2, -1e170}}};
    for (const Case& t : cases) {
        Matrix re = {1, 1, t.pivot, 1}, im(4, 0.0);
        double cRe[3], cIm[3];
        int64_t perm[2];
        zem::computeCharPolyComplex(re.data(), im.data(), 2, cRe, cIm, perm);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(cRe[k], t.c[size_t(k)]) << t.pivot << " k=" << k;
            EXPECT_EQ(cIm[k], 0.0) << t.pivot << " k=" << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Characteristic polynomial of a real matrix
// ---------------------------------------------------------------------------

TEST(CharPolyReal, KnownMatrices) {
    struct Case {
        int64_t n;
        Matrix a;
        std::vector<double> c;
    };
    // The diagonal case 2, 3, 4 gives the sum 9, the pairwise products 6 + 8 + 12 = 26 and the
    // product 24, with alternating signs.
    const std::vector<Case> cases = {
        {0, {}, {1}},
        {1, {-7}, {1, 7}},
        {2, {0, 1, -2, -3}, {1, 3, 2}},
        {2, {0, 1, -1, 0}, {1, 0, 1}},
        {3, {2, 0, 0, 0, 3, 0, 0, 0, 4}, {1, -9, 26, -24}},
    };
    for (const Case& c : cases) {
        Matrix a = c.a;
        // All callers here pass a workspace of 4*n + 1 values.
        std::vector<double> out(size_t(c.n + 1), kNaN), work(size_t(4 * c.n + 1));
        ASSERT_TRUE(zem::computeCharPolyReal(a.data(), c.n, out.data(), work.data()));
        for (int64_t k = 0; k <= c.n; ++k)
            EXPECT_NEAR(out[size_t(k)], c.c[size_t(k)], 1e-14) << "n=" << c.n << " k=" << k;
    }
}

TEST(CharPolyReal, FailureLeavesTheCoefficientsAlone) {
    Matrix a = {1, 2, 3, kNaN, 5, 6, 7, 8, 9};
    // The value 42 marks the output: after a failed call each slot must still hold it, so a caller
    // never sees half-written coefficients.
    std::vector<double> out(4, 42.0), work(13);
    EXPECT_FALSE(zem::computeCharPolyReal(a.data(), 3, out.data(), work.data()));
    EXPECT_EQ(out, (std::vector<double>(4, 42.0)));
}

TEST(CharPolyReal, RandomMatricesMatchTheDeterminant) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int64_t n = 1; n <= 60; ++n) {
        Matrix a(size_t(n * n));
        for (double& x : a) x = dist(rng);
        const Matrix a0 = a;
        const Matrix zeros(size_t(n * n), 0.0);
        std::vector<double> c(size_t(n + 1)), work(size_t(4 * n + 1));
        ASSERT_TRUE(zem::computeCharPolyReal(a.data(), n, c.data(), work.data())) << n;
        EXPECT_EQ(c[0], 1.0);
        const double norm = frobenius(a0, {});
        // Far from the spectrum every coefficient counts; rounding in the
        // evaluation grows like (|z| + rho)^n / (|z| - rho)^n.
        for (double angle : {0.5, 2.5}) {
            // Entries uniform in [-1, 1] give a norm near n/sqrt(3), about 35 for n = 60. The
            // determinant is then around 350^60, or 1e152, still well inside the range of double.
            // A much larger radius or n could overflow.
            const Complex z = std::polar(10.0 * norm, angle);
            const Complex want = charDet(a0, zeros, n, z);
            EXPECT_LE(std::abs(evaluate(c, {}, z) - want), 1e-8 * std::abs(want)) << "n=" << n;
        }
        if (n <= 8) {  // against the companion-form reduction
            Matrix re = a0, im = zeros;
            std::vector<double> cRe(size_t(n + 1)), cIm(size_t(n + 1));
            std::vector<int64_t> perm(static_cast<size_t>(n));
            zem::computeCharPolyComplex(re.data(), im.data(), n, cRe.data(), cIm.data(),
                                        perm.data());
            for (int64_t k = 0; k <= n; ++k) {
                // Coefficient k is a sum of products of k eigenvalues, so its natural size, and
                // with it the allowed error, grows like the k-th power of the norm.
                EXPECT_NEAR(c[size_t(k)], cRe[size_t(k)], 1e-10 * std::pow(norm + 1, double(k)));
                // A real matrix has a real characteristic polynomial, so whatever the complex
                // routine leaves here is rounding error.
                EXPECT_NEAR(cIm[size_t(k)], 0.0, 1e-10 * std::pow(norm + 1, double(k)));
            }
        }
    }
}

TEST(CharPolyReal, JordanBlockGivesTheBinomialCoefficients) {
    // The eigenvalues of J_8(2) scatter by about eps^(1/8) around 2, but their
    // symmetric functions, the coefficients of (x - 2)^8, stay accurate.
    const int64_t n = 8;
    Matrix a(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        a[size_t(i * n + i)] = 2.0;
        if (i + 1 < n) a[size_t(i * n + i + 1)] = 1.0;
    }
    std::vector<double> c(size_t(n + 1)), work(size_t(4 * n + 1));
    ASSERT_TRUE(zem::computeCharPolyReal(a.data(), n, c.data(), work.data()));
    double binomial = 1.0;
    for (int64_t k = 0; k <= n; ++k) {
        const double want = binomial * std::pow(-2.0, double(k));
        EXPECT_NEAR(c[size_t(k)], want, 1e-9 * std::fabs(want) + 1e-9) << "k=" << k;
        // Steps from C(n,k) to C(n,k+1). Multiplying before dividing keeps every value a whole
        // number: 1, 8, then 8*7/2 = 28, so the expected coefficient for k = 2 is 28*4 = 112.
        binomial = binomial * double(n - k) / double(k + 1);
    }
}

}  // namespace
