// Symmetric eigenvalues through the tridiagonal form, and eigenvectors from
// real and complex Schur forms by back-substitution.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/eigen.h"
#include "kernels/linalg.h"

namespace {

using namespace zem;

using Matrix = std::vector<double>;
using Complex = std::complex<double>;
// This is 2^-52, about 2.2e-16. Most tolerances below are multiples of it, enlarged by the matrix
// size and its largest entry.
const double kEps = std::numeric_limits<double>::epsilon();
// NaN marks memory that must not be read or must be overwritten: it spreads through arithmetic,
// and EXPECT_NEAR and EXPECT_EQ both fail on it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Entries are drawn row by row from the caller's generator, so adding or reordering calls changes
// the matrices that follow from the same seed. The result is not symmetric; the symmetric tests
// copy the upper triangle onto the lower one afterwards.
Matrix randomMatrix(std::mt19937_64& rng, int64_t n) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix a(size_t(n * n));
    for (double& x : a) x = dist(rng);
    return a;
}

// Gives 0 for an empty matrix. The error bounds take it from the matrix without planted NaN,
// because std::max(m, NaN) keeps m.
double maxAbs(const Matrix& a) {
    double m = 0.0;
    for (double x : a) m = std::max(m, std::fabs(x));
    return m;
}

// ||A*v - lambda*v||_inf for the complex vector v (re, im) and real A.
double residual(const Matrix& a, const Matrix& aIm, int64_t n, const std::vector<Complex>& v,
                Complex lambda) {
    double worst = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        Complex s = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            // An empty aIm stands for a real matrix, so the real tests pass {} and share this
            // helper with the complex ones.
            const Complex aij(a[size_t(i * n + j)], aIm.empty() ? 0.0 : aIm[size_t(i * n + j)]);
            s += aij * v[size_t(j)];
        }
        worst = std::max(worst, std::abs(s - lambda * v[size_t(i)]));
    }
    return worst;
}

// The normalisation every vector carries: unit 2-norm, the first component
// of largest modulus real and positive.
void expectNormalised(const std::vector<Complex>& v) {
    double norm2 = 0.0;
    // Starting below zero lets component 0 win the first comparison even when its modulus is 0, so
    // v must have at least one component.
    double big = -1.0;
    size_t at = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        norm2 += std::norm(v[i]);
        // The margin makes ties go to the first index. With moduli 0.7071067811865475 and
        // 0.7071067811865476 the second is larger by rounding alone, and at stays 0.
        if (std::abs(v[i]) > big * (1.0 + 1e-12)) {
            big = std::abs(v[i]);
            at = i;
        }
    }
    EXPECT_NEAR(std::sqrt(norm2), 1.0, 1e-14);
    EXPECT_GT(v[at].real(), 0.0);
    // The comparison is exact: the imaginary part of the chosen component has to be zero itself,
    // not merely small after the rotation.
    EXPECT_EQ(v[at].imag(), 0.0);
}

// ---------------------------------------------------------------------------
// computeSymmetricEigenTridiagonal

struct SymmetricCase {
    const char* name;
    int64_t n;
    // Row by row, n*n entries with both triangles filled, since the residual is computed from the
    // full matrix.
    std::vector<double> a;
    std::vector<double> values;  // ascending, by hand
};

// Size 0 is reported as failure, with null pointers accepted for the arrays. Size 1 returns the
// entry itself and the vector +1, also for a negative entry.
TEST(SymmetricEigenTridiagonal, EmptyFailsAndScalarIsItself) {
    // The workspace is 6*n doubles throughout these tests, which is 6 for n = 1.
    double work[6];
    EXPECT_FALSE(computeSymmetricEigenTridiagonal(nullptr, 0, nullptr, nullptr, work));
    double a = -2.5;
    double d = 0.0;
    double v = 0.0;
    ASSERT_TRUE(computeSymmetricEigenTridiagonal(&a, 1, &d, &v, work));
    EXPECT_EQ(d, -2.5);
    EXPECT_EQ(v, 1.0);
}

// Repeated eigenvalues (0 three times in 'ones', 1 three times in 'identity') leave the choice of
// eigenvectors open. The test therefore checks orthonormality and residuals instead of comparing
// with fixed vectors.
TEST(SymmetricEigenTridiagonal, KnownSpectraAscending) {
    const double pi = 3.14159265358979323846;
    std::vector<SymmetricCase> cases = {
        {"2x2", 2, {2, 1, 1, 2}, {1, 3}},
        {"diagonal", 3, {3, 0, 0, 0, 1, 0, 0, 0, 2}, {1, 2, 3}},
        {"ones", 4, std::vector<double>(16, 1.0), {0, 0, 0, 4}},
        {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 1, 1}},
        {"negative", 2, {0, -3, -3, 0}, {-3, 3}},
    };
    // The second-difference matrix: 2 - 2cos(k*pi/(n+1)).
    SymmetricCase lap{"laplacian", 7, std::vector<double>(49, 0.0), {}};
    for (int64_t i = 0; i < 7; ++i) {
        lap.a[size_t(i * 7 + i)] = 2.0;
        // Sets the entry right of the diagonal and its mirror image; the last row has no right
        // neighbour.
        if (i + 1 < 7) lap.a[size_t(i * 7 + i + 1)] = lap.a[size_t((i + 1) * 7 + i)] = -1.0;
        // Here k = i + 1 and n + 1 = 8. The cosine falls on (0, pi), so the values are appended in
        // ascending order: about 0.152 for i = 0, and 2 for i = 3, where the cosine is 0.
        lap.values.push_back(2.0 - 2.0 * std::cos(double(i + 1) * pi / 8.0));
    }
    cases.push_back(lap);
    for (const SymmetricCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = c.n;
        // The routine works on a copy, and the residual below is measured against the untouched
        // c.a.
        Matrix a = c.a;
        Matrix d(static_cast<size_t>(n));
        Matrix v(size_t(n * n));
        Matrix work(size_t(6 * n));
        ASSERT_TRUE(computeSymmetricEigenTridiagonal(a.data(), n, d.data(), v.data(), work.data()));
        // The tolerance is absolute, 32 * kEps or about 7.1e-15, for eigenvalues of modulus at
        // most 4.
        for (int64_t k = 0; k < n; ++k) EXPECT_NEAR(d[size_t(k)], c.values[size_t(k)], 8 * kEps * 4);
        // Orthonormal columns, each an eigenvector of its value.
        for (int64_t p = 0; p < n; ++p) {
            for (int64_t q = 0; q < n; ++q) {
                double s = 0.0;
                // Eigenvector p is column p of the row-major v, so its component i lies at i * n +
                // p.
                for (int64_t i = 0; i < n; ++i) s += v[size_t(i * n + p)] * v[size_t(i * n + q)];
                EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 1e-14);
            }
            std::vector<Complex> col(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) col[size_t(i)] = v[size_t(i * n + p)];
            EXPECT_LT(residual(c.a, {}, n, col, d[size_t(p)]), 1e-14 * (1.0 + maxAbs(c.a)));
        }
    }
}

// The null vector pointer asks for eigenvalues only. If the NaN were read, it would reach d and
// fail both comparisons.
TEST(SymmetricEigenTridiagonal, ReadsOnlyTheUpperTriangle) {
    // The 2x2 case with NaN below the diagonal: the values stay 1 and 3.
    Matrix a = {2, 1, kNaN, 2};
    double d[2];
    double work[12];
    ASSERT_TRUE(computeSymmetricEigenTridiagonal(a.data(), 2, d, nullptr, work));
    EXPECT_NEAR(d[0], 1.0, 4 * kEps);
    EXPECT_NEAR(d[1], 3.0, 4 * kEps);
}

TEST(SymmetricEigenTridiagonal, NonFiniteEntriesAreRefused) {
    for (double bad : {kNaN, kInf, -kInf}) {
        // The bad value stands at (1, 2) and at its mirror (2, 1). It has to be in the upper
        // triangle to be noticed, because the lower one is not read.
        Matrix a = {1, 2, 3, 2, 5, bad, 3, bad, 4};
        double d[3];
        double v[9];
        double work[18];
        EXPECT_FALSE(computeSymmetricEigenTridiagonal(a.data(), 3, d, v, work));
    }
}

// The ascending values d against those of the Jacobi method on a.
void expectJacobiValues(const Matrix& a, int64_t n, const Matrix& d, double tolerance) {
    // The caller still needs a for its residuals, so the Jacobi routine gets a copy.
    Matrix j = a;
    Matrix dj(static_cast<size_t>(n));
    Matrix workJ(size_t(2 * n));
    // Success is 0 here, while the tridiagonal routine returns true. A failed ASSERT leaves this
    // helper only; the calling test goes on.
    ASSERT_EQ(computeSymmetricEigenJacobi(j.data(), n, dj.data(), nullptr, workJ.data()), 0);
    // Sorting lets the values be compared by position, whatever order the Jacobi routine leaves
    // them in.
    std::sort(dj.begin(), dj.end());
    for (int64_t k = 0; k < n; ++k) EXPECT_NEAR(d[size_t(k)], dj[size_t(k)], tolerance);
}

TEST(SymmetricEigenTridiagonal, RandomMatricesMatchJacobi) {
    std::mt19937_64 rng(44);
    for (int64_t n : {2, 3, 5, 16, 57}) {
        SCOPED_TRACE(n);
        Matrix a = randomMatrix(rng, n);
        // Copies the upper triangle onto the lower. The routine would not notice a mismatch, but
        // the residual multiplies by the full matrix and would.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) a[size_t(i * n + j)] = a[size_t(j * n + i)];
        Matrix t = a;
        Matrix d(static_cast<size_t>(n));
        Matrix v(size_t(n * n));
        Matrix work(size_t(6 * n));
        ASSERT_TRUE(computeSymmetricEigenTridiagonal(t.data(), n, d.data(), v.data(), work.data()));
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        // This grows as n^2: for n = 57 it is at most about 7.2e-13, since entries stay within 1,
        // and the checks allow ten times that.
        const double scale = double(n) * kEps * maxAbs(a) * double(n);
        expectJacobiValues(a, n, d, 10 * scale);
        // Values only give the same values.
        Matrix t2 = a;
        Matrix d2(static_cast<size_t>(n));
        // The workspace is passed again without clearing, so the result must not depend on what it
        // holds on entry.
        ASSERT_TRUE(computeSymmetricEigenTridiagonal(t2.data(), n, d2.data(), nullptr, work.data()));
        // Equality is exact: asking for vectors must not change the eigenvalues even in the last
        // bit.
        for (int64_t k = 0; k < n; ++k) EXPECT_EQ(d2[size_t(k)], d[size_t(k)]);
        for (int64_t p = 0; p < n; ++p) {
            std::vector<Complex> col(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) col[size_t(i)] = v[size_t(i * n + p)];
            EXPECT_LT(residual(a, {}, n, col, d[size_t(p)]), 10 * scale);
            for (int64_t q = 0; q < n; ++q) {
                double s = 0.0;
                for (int64_t i = 0; i < n; ++i) s += v[size_t(i * n + p)] * v[size_t(i * n + q)];
                EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 10 * double(n) * kEps);
            }
        }
    }
}

// From 193 rows on the first steps of the reduction go in panels of 32 (the
// trailing block updated by matrix products at each panel's end): sizes at
// the edges of that, reflections with nothing to do inside a panel, and NaN
// below the diagonal (never read, only the upper triangle counts).
TEST(SymmetricEigenTridiagonal, PanelledReductionOfLargeMatrices) {
    std::mt19937_64 rng(45);
    struct Case {
        int64_t n;
        int64_t tridiagonalRows;  // leading rows already tridiagonal
        // Fills the lower triangle of t with NaN, while a stays whole for the Jacobi comparison
        // and the residuals.
        bool nanBelow;
    };
    // 192 is the last size below the threshold and 193 the first at it. 225 = 193 + 32 leaves 193
    // rows after one panel, and 226 leaves 194. The 40 and 70 tridiagonal rows end 8 and 6 rows
    // past a multiple of 32, so the change to real work falls inside a panel.
    for (const Case& c : {Case{192, 0, false}, Case{193, 0, false}, Case{194, 0, true},
                          Case{225, 0, false}, Case{226, 40, false}, Case{300, 70, true}}) {
        const int64_t n = c.n;
        SCOPED_TRACE(testing::Message() << "n = " << n);
        Matrix a = randomMatrix(rng, n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) a[size_t(i * n + j)] = a[size_t(j * n + i)];
        // Row i keeps its diagonal and the entry next to it. Everything from column i + 2 on is
        // cleared together with its mirror, so the matrix stays symmetric.
        for (int64_t i = 0; i < c.tridiagonalRows; ++i)
            for (int64_t j = i + 2; j < n; ++j) a[size_t(i * n + j)] = a[size_t(j * n + i)] = 0.0;
        Matrix t = a;
        if (c.nanBelow)
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j < i; ++j) t[size_t(i * n + j)] = kNaN;
        Matrix d(static_cast<size_t>(n));
        Matrix v(size_t(n * n));
        Matrix work(size_t(6 * n));
        ASSERT_TRUE(computeSymmetricEigenTridiagonal(t.data(), n, d.data(), v.data(), work.data()));
        EXPECT_TRUE(std::is_sorted(d.begin(), d.end()));
        // One factor n fewer than in the test of small matrices: for n = 300, ten times this is at
        // most about 6.7e-13, where n^2 would allow 2e-10.
        const double scale = double(n) * kEps * maxAbs(a);
        expectJacobiValues(a, n, d, 10 * scale);
        // Steps of 7 and 5 sample the columns, as checking all pairs would take n^3 products. They
        // meet at multiples of 35, and those are the columns whose unit length is checked.
        for (int64_t p = 0; p < n; p += 7) {
            std::vector<Complex> col(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) col[size_t(i)] = v[size_t(i * n + p)];
            EXPECT_LT(residual(a, {}, n, col, d[size_t(p)]), 10 * scale);
            for (int64_t q = 0; q < n; q += 5) {
                double s = 0.0;
                for (int64_t i = 0; i < n; ++i) s += v[size_t(i * n + p)] * v[size_t(i * n + q)];
                EXPECT_NEAR(s, p == q ? 1.0 : 0.0, 10 * double(n) * kEps);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Eigenvectors of the real quasi-triangular Schur form

// Column k of V as a complex vector for the eigenvalue (wr, wi) at Schur
// position k (a pair's second position takes the conjugate of the first).
std::vector<Complex> realSchurVector(const Matrix& t, const Matrix& v, int64_t n, int64_t k,
                                     double wi) {
    std::vector<Complex> out(static_cast<size_t>(n));
    // A real eigenvalue owns one column of V, which is returned with zero imaginary parts.
    if (wi == 0.0) {
        for (int64_t i = 0; i < n; ++i) out[size_t(i)] = v[size_t(i * n + k)];
        return out;
    }
    // A nonzero entry below the diagonal means that k opens a 2x2 block; otherwise k is its second
    // row and the block starts at k - 1. For {0, 1, -1, 0}, k = 0 finds -1 and k = 1 has no row
    // below, so both give b = 0.
    const bool first = k + 1 < n && t[size_t((k + 1) * n + k)] != 0.0;
    const int64_t b = first ? k : k - 1;
    // Columns b and b + 1 hold the real and imaginary parts for the eigenvalue with positive
    // imaginary part. A negative wi flips the second column, which gives the conjugate vector.
    for (int64_t i = 0; i < n; ++i)
        out[size_t(i)] = Complex(v[size_t(i * n + b)], (wi > 0 ? 1.0 : -1.0) * v[size_t(i * n + b + 1)]);
    return out;
}

TEST(QuasiTriangularEigenvectors, HandComputedCases) {
    const double r = 1.0 / std::sqrt(2.0);
    struct Case {
        const char* name;
        int64_t n;
        // Eigenvectors are found for the triangular t, multiplied by u and then normalised. In
        // 'swapped', e1 becomes e2, which is the first column (0, 1) of the expected V.
        Matrix t;
        Matrix u;
        Matrix v;  // expected V
    };
    const std::vector<Case> cases = {
        // (T - 3I)x = 0: x = (1, 1)/sqrt(2); the first column is e1.
        {"upper", 2, {1, 2, 0, 3}, {1, 0, 0, 1}, {1, r, 0, r}},
        // U = -1 flips the vector; the normalisation flips it back.
        {"sign", 1, {-2}, {-1}, {1}},
        // Rotation block: lambda = i with vector (1, i)/sqrt(2).
        {"rotation", 2, {0, 1, -1, 0}, {1, 0, 0, 1}, {r, 0, 0, r}},
        // U swaps the coordinates of the 'upper' case.
        {"swapped", 2, {1, 2, 0, 3}, {0, 1, 1, 0}, {0, r, 1, r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t n = c.n;
        // Starting from NaN makes an entry that is never written fail the comparison.
        Matrix v(size_t(n * n), kNaN);
        Matrix work(size_t(n * n + 2 * n));
        std::vector<uint8_t> wanted(size_t(n), 1);
        computeQuasiTriangularEigenvectors(c.t.data(), c.u.data(), n, wanted.data(), v.data(),
                                           work.data());
        for (int64_t i = 0; i < n * n; ++i) EXPECT_NEAR(v[size_t(i)], c.v[size_t(i)], 4 * kEps);
    }
}

TEST(QuasiTriangularEigenvectors, EigenvaluesOfBlocks) {
    // [1 2; -3 1] has 1 +- i*sqrt(6); the 1x1 block 5 follows.
    const Matrix t = {1, 2, 7, -3, 1, 8, 0, 0, 5};
    // The 7 and 8 above the blocks do not affect the eigenvalues. The block gives 1 +- sqrt(2 *
    // -3), and the positive imaginary part comes first.
    double wr[3];
    double wi[3];
    computeQuasiTriangularEigenvalues(t.data(), 3, wr, wi);
    EXPECT_EQ(wr[0], 1.0);
    EXPECT_EQ(wr[1], 1.0);
    EXPECT_EQ(wr[2], 5.0);
    EXPECT_DOUBLE_EQ(wi[0], std::sqrt(6.0));
    EXPECT_DOUBLE_EQ(wi[1], -std::sqrt(6.0));
    EXPECT_EQ(wi[2], 0.0);
}

TEST(QuasiTriangularEigenvectors, RandomMatricesThroughTheRealSchurForm) {
    std::mt19937_64 rng(7);
    for (int64_t n : {1, 2, 3, 6, 25, 60}) {
        SCOPED_TRACE(n);
        const Matrix a = randomMatrix(rng, n);
        Matrix t = a;
        Matrix u(size_t(n * n));
        // Both the Schur reduction and the eigenvector routine below use this workspace of n * n +
        // 2 * n doubles.
        Matrix work(size_t(n * n + 2 * n));
        ASSERT_TRUE(computeRealSchur(t.data(), n, u.data(), nullptr, work.data()));
        Matrix wr(static_cast<size_t>(n));
        Matrix wi(static_cast<size_t>(n));
        computeQuasiTriangularEigenvalues(t.data(), n, wr.data(), wi.data());
        // Every other position wanted: a pair is wanted through either one.
        std::vector<uint8_t> wanted(static_cast<size_t>(n));
        // One of two neighbouring positions is even, so a pair is requested here through its first
        // or its second position. The columns left out are real eigenvalues at odd positions.
        for (int64_t k = 0; k < n; ++k) wanted[size_t(k)] = uint8_t(k % 2 == 0);
        // The NaN shows that columns not asked for are really set to zero, not just left alone.
        Matrix v(size_t(n * n), kNaN);
        computeQuasiTriangularEigenvectors(t.data(), u.data(), n, wanted.data(), v.data(),
                                           work.data());
        for (int64_t k = 0; k < n;) {
            const bool pair = wi[size_t(k)] != 0.0;
            const int64_t width = pair ? 2 : 1;
            // A nonzero wi at k means a 2x2 block, so position k + 1 exists and can be read.
            const bool want = wanted[size_t(k)] || (pair && wanted[size_t(k + 1)]);
            for (int64_t c = k; c < k + width; ++c) {
                if (!want) {
                    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(v[size_t(i * n + c)], 0.0);
                    continue;
                }
                const std::vector<Complex> x = realSchurVector(t, v, n, c, wi[size_t(c)]);
                expectNormalised(x);
                // For n = 60 this is at most about 8.1e-11, as no entry exceeds 1 in modulus.
                const double bound = 100.0 * double(n) * kEps * (1.0 + maxAbs(a) * double(n));
                EXPECT_LT(residual(a, {}, n, x, Complex(wr[size_t(c)], wi[size_t(c)])), bound);
            }
            k += width;
        }
    }
}

TEST(QuasiTriangularEigenvectors, NearlyDefectiveStaysFinite) {
    // Two eigenvalues 1e-12 apart: the vectors are nearly parallel, finite
    // and normalised.
    const Matrix t = {1, 1, 0, 1 + 1e-12};
    const Matrix u = {1, 0, 0, 1};
    Matrix v(4);
    Matrix work(8);
    const uint8_t wanted[2] = {1, 1};
    // Back-substitution for the second eigenvalue divides by a gap of about 1e-12, giving roughly
    // (1e12, 1) before normalisation. The checks below read that vector from v[1] and v[3].
    computeQuasiTriangularEigenvectors(t.data(), u.data(), 2, wanted, v.data(), work.data());
    for (double x : v) EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(std::hypot(v[1], v[3]), 1.0, 1e-14);
    EXPECT_GT(v[1], 0.99);  // (1, 1e-12) normalised
}

// ---------------------------------------------------------------------------
// Eigenvectors of the complex triangular Schur form

TEST(TriangularEigenvectors, HandComputedCase) {
    // T = [i 1; 0 -i]: for -i, x0 = -1/(i + i) = i/2, so v = (i, 2)/sqrt(5).
    const Matrix tRe = {0, 1, 0, 0};
    const Matrix tIm = {1, 0, 0, -1};
    const Matrix uRe = {1, 0, 0, 1};
    const Matrix uIm = {0, 0, 0, 0};
    Matrix vRe(4, kNaN);
    Matrix vIm(4, kNaN);
    // The complex routine takes 2 * n * n + 2 * n doubles, 12 for n = 2.
    Matrix work(12);
    const uint8_t wanted[2] = {1, 1};
    computeTriangularEigenvectors(tRe.data(), tIm.data(), uRe.data(), uIm.data(), 2, wanted,
                                  vRe.data(), vIm.data(), work.data());
    // The components of (i, 2) have moduli 1 and 2, so the second is the one made real and
    // positive, and the first stays purely imaginary.
    const double s = 1.0 / std::sqrt(5.0);
    EXPECT_NEAR(vRe[0], 1.0, 4 * kEps);
    EXPECT_NEAR(vIm[0], 0.0, 4 * kEps);
    EXPECT_NEAR(vRe[2], 0.0, 4 * kEps);
    EXPECT_NEAR(vRe[1], 0.0, 4 * kEps);
    EXPECT_NEAR(vIm[1], s, 4 * kEps);
    EXPECT_NEAR(vRe[3], 2 * s, 4 * kEps);
    EXPECT_EQ(vIm[3], 0.0);
}

TEST(TriangularEigenvectors, RandomMatricesThroughTheComplexSchurForm) {
    std::mt19937_64 rng(11);
    for (int64_t n : {1, 2, 5, 30}) {
        SCOPED_TRACE(n);
        const Matrix aRe = randomMatrix(rng, n);
        const Matrix aIm = randomMatrix(rng, n);
        // The Schur reduction turns these copies into T, while aRe and aIm are kept for the
        // residuals.
        Matrix tRe = aRe;
        Matrix tIm = aIm;
        Matrix uRe(size_t(n * n));
        Matrix uIm(size_t(n * n));
        Matrix work(size_t(2 * n * n + 2 * n));
        ASSERT_TRUE(computeComplexSchur(tRe.data(), tIm.data(), n, uRe.data(), uIm.data(),
                                        work.data()));
        std::vector<uint8_t> wanted(size_t(n), 1);
        // Leaves out position 0 so that clearing is tested too. For n = 1 nothing is wanted, and
        // the zero column is all that gets checked.
        wanted[0] = 0;
        Matrix vRe(size_t(n * n), kNaN);
        Matrix vIm(size_t(n * n), kNaN);
        computeTriangularEigenvectors(tRe.data(), tIm.data(), uRe.data(), uIm.data(), n,
                                      wanted.data(), vRe.data(), vIm.data(), work.data());
        for (int64_t k = 0; k < n; ++k) {
            std::vector<Complex> x(static_cast<size_t>(n));
            for (int64_t i = 0; i < n; ++i) x[size_t(i)] = Complex(vRe[size_t(i * n + k)], vIm[size_t(i * n + k)]);
            if (!wanted[size_t(k)]) {
                for (const Complex& z : x) EXPECT_EQ(z, Complex(0.0, 0.0));
                continue;
            }
            expectNormalised(x);
            // T is truly triangular here, with no 2x2 blocks, so each eigenvalue is read straight
            // from the diagonal.
            const Complex lambda(tRe[size_t(k * n + k)], tIm[size_t(k * n + k)]);
            // For n = 30 the bound is about 4e-11.
            EXPECT_LT(residual(aRe, aIm, n, x, lambda), 200.0 * double(n) * double(n) * kEps);
        }
    }
}

}  // namespace
