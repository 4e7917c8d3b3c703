// LU factorisation, linear solves and determinants.
#include "kernels/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using zem::computeDetComplex;
using zem::computeDetReal;
using zem::factorLuComplex;
using zem::factorLuReal;
using zem::solveLeftDivisionComplex;
using zem::solveLeftDivisionReal;
using zem::solveRightDivisionComplex;
using zem::solveRightDivisionReal;

// Spacing of doubles just above 1, about 2.2e-16. The residual limits are multiples of it, scaled
// by the matrix order and by norms, so they follow the size of the data instead of being fixed
// numbers.
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Takes the number of elements, not the dimensions, so the same helper also fills split complex
// matrices with 2*m*n values. The generator is passed by reference and moves on with each draw, so
// reordering calls or sizes in a test changes the matrices that come after.
std::vector<double> randomMatrix(std::mt19937_64& rng, int64_t count) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> a(static_cast<size_t>(count));
    for (double& x : a) x = dist(rng);
    return a;
}

// For a split complex matrix the sum over both blocks is the sum of |z|^2, so this is the right
// norm there too. A NaN entry makes the result NaN, and EXPECT_LE then fails, so a broken result
// cannot slip under a limit.
double frobenius(const std::vector<double>& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// C = A*B for row-major A (m-by-k) and B (k-by-n).
std::vector<double> multiply(const std::vector<double>& a, const std::vector<double>& b,
                             int64_t m, int64_t k, int64_t n) {
    // The loops accumulate into c, so it must start at zero.
    std::vector<double> c(static_cast<size_t>(m * n), 0.0);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t l = 0; l < k; ++l)
            for (int64_t j = 0; j < n; ++j) c[i * n + j] += a[i * k + l] * b[l * n + j];
    return c;
}

// Complex product of split matrices (re block then im block in one vector).
std::vector<double> multiplyComplex(const std::vector<double>& a, const std::vector<double>& b,
                                    int64_t m, int64_t k, int64_t n) {
    std::vector<double> c(static_cast<size_t>(2 * m * n), 0.0);
    const double* ar = a.data();
    // The imaginary block starts right after the m*k real values: for a 2-by-3 matrix the real
    // part is at 0..5 and the imaginary part at 6..11.
    const double* ai = a.data() + m * k;
    const double* br = b.data();
    const double* bi = b.data() + k * n;
    for (int64_t i = 0; i < m; ++i)
        for (int64_t l = 0; l < k; ++l)
            for (int64_t j = 0; j < n; ++j) {
                // (ar + i*ai)(br + i*bi) has real part ar*br - ai*bi and imaginary part ar*bi +
                // ai*br. For i*i this adds -1 to the real block and 0 to the imaginary one.
                c[i * n + j] += ar[i * k + l] * br[l * n + j] - ai[i * k + l] * bi[l * n + j];
                c[m * n + i * n + j] +=
                    ar[i * k + l] * bi[l * n + j] + ai[i * k + l] * br[l * n + j];
            }
    return c;
}

// The length comes from a, so b must hold at least as many values.
std::vector<double> difference(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

// ‖P*A - L*U‖ for a factored real m-by-n matrix.
double luResidualReal(const std::vector<double>& a, const std::vector<double>& f,
                      const std::vector<int64_t>& perm, int64_t m, int64_t n) {
    // L is m-by-kk and U is kk-by-n. A 7-by-4 matrix gives a 7-by-4 L and a 4-by-4 U; a 4-by-7
    // matrix gives a 4-by-4 L and a 4-by-7 U.
    const int64_t kk = m < n ? m : n;
    std::vector<double> l(static_cast<size_t>(m * kk), 0.0), u(static_cast<size_t>(kk * n), 0.0), pa(static_cast<size_t>(m * n));
    for (int64_t i = 0; i < m; ++i) {
        // The factored matrix packs both factors in one array. The multipliers sit strictly below
        // the diagonal, and the unit diagonal of L is not stored, so it is put back here.
        for (int64_t j = 0; j < kk; ++j) l[i * kk + j] = i == j ? 1.0 : (j < i ? f[i * n + j] : 0.0);
        // perm[i] is the row of the original A that ended up in row i. Reading it the other way
        // round gives the inverse permutation, which differs as soon as there is a cycle of three
        // or more rows.
        for (int64_t j = 0; j < n; ++j) pa[i * n + j] = a[perm[i] * n + j];
    }
    // U starts at the diagonal in each row. Rows from kk on, present when m > n, hold only
    // multipliers and add nothing to U.
    for (int64_t i = 0; i < kk; ++i)
        for (int64_t j = i; j < n; ++j) u[i * n + j] = f[i * n + j];
    return frobenius(difference(pa, multiply(l, u, m, kk, n)));
}

bool isPermutation(const std::vector<int64_t>& p) {
    std::vector<bool> seen(p.size(), false);
    for (int64_t x : p) {
        // The range test has to come before the lookup in seen. With p.size() entries, all in
        // range and none repeated, every index must occur, so no second pass is needed: {0, 2, 2}
        // is rejected at its third entry.
        if (x < 0 || x >= int64_t(p.size()) || seen[static_cast<size_t>(x)]) return false;
        seen[static_cast<size_t>(x)] = true;
    }
    return true;
}

// Entry (i, j) is 1/(i+j+1), so the matrix is symmetric and serves the left and right solves
// equally. Rounding of values such as 1/3 does no harm, because residuals are taken against the
// stored matrix.
std::vector<double> hilbert(int64_t n) {
    std::vector<double> h(static_cast<size_t>(n * n));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) h[i * n + j] = 1.0 / double(i + j + 1);
    return h;
}

// ---------------------------------------------------------------------------
// LU factorisation
// ---------------------------------------------------------------------------

TEST(FactorLuReal, RandomMatricesReproducePA) {
    std::mt19937_64 rng(101);
    // The list mixes square, wide and tall shapes, including a single row and a single column, so
    // that both cases of min(m, n) are reached.
    const int64_t sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {5, 5}, {8, 8},  {13, 13}, {4, 7},
                                {7, 4}, {1, 5}, {5, 1}, {20, 20}, {31, 17}, {17, 31}, {60, 60}};
    for (const auto& s : sizes) {
        const int64_t m = s[0], n = s[1];
        const std::vector<double> a = randomMatrix(rng, m * n);
        std::vector<double> f = a;
        // -7 is not a valid row index, so an entry the kernel fails to write is caught by
        // isPermutation. That check is an ASSERT because luResidualReal indexes A with perm.
        std::vector<int64_t> perm(static_cast<size_t>(m), -7);
        factorLuReal(f.data(), m, n, perm.data());
        ASSERT_TRUE(isPermutation(perm)) << m << "x" << n;
        const double res = luResidualReal(a, f, perm, m, n);
        EXPECT_LE(res, 4.0 * double(n) * kEps * frobenius(a)) << m << "x" << n;
        // Partial pivoting bounds the multipliers by 1.
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < i && j < n; ++j) EXPECT_LE(std::fabs(f[i * n + j]), 1.0);
    }
}

TEST(FactorLuReal, OneRowIsUnchanged) {
    std::vector<double> a = {3.0, -1.0, 2.0};
    // 99 is a marker: the check for 0 shows that perm is written even though one row leaves
    // nothing to interchange.
    std::vector<int64_t> perm = {99};
    factorLuReal(a.data(), 1, 3, perm.data());
    EXPECT_EQ(a, (std::vector<double>{3.0, -1.0, 2.0}));
    EXPECT_EQ(perm[0], 0);
}

TEST(FactorLuReal, EmptyChangesNothing) {
    std::vector<double> a = {5.0};
    // With no rows the kernel must not touch perm, which is null here. The single element of a is
    // a guard value.
    factorLuReal(a.data(), 0, 0, nullptr);
    EXPECT_EQ(a[0], 5.0);
}

TEST(FactorLuReal, TieKeepsUpperRowAndExactValues) {
    // |1| = |-1|: the upper row stays the pivot.
    std::vector<double> a = {1.0, 2.0, -1.0, 3.0};
    std::vector<int64_t> perm(2);
    factorLuReal(a.data(), 2, 2, perm.data());
    EXPECT_EQ(perm, (std::vector<int64_t>{0, 1}));
    // The multiplier is -1/1 = -1, stored in place of the eliminated entry, and U(1,1) = 3 -
    // (-1)*2 = 5.
    EXPECT_EQ(a, (std::vector<double>{1.0, 2.0, -1.0, 5.0}));
}

TEST(FactorLuReal, InterchangesRows) {
    std::vector<double> a = {1.0, 2.0, 4.0, 3.0};
    std::vector<int64_t> perm(2);
    factorLuReal(a.data(), 2, 2, perm.data());
    EXPECT_EQ(perm, (std::vector<int64_t>{1, 0}));
    // Row (4, 3) moves up, the multiplier is 1/4 = 0.25 and U(1,1) = 2 - 0.25*3 = 1.25. All of
    // these are exact in binary, which is why plain equality can be used.
    EXPECT_EQ(a, (std::vector<double>{4.0, 3.0, 0.25, 1.25}));
}

TEST(FactorLuReal, ZeroColumnIsSkipped) {
    std::vector<double> a = {0.0, 1.0, 2.0, 0.0, 3.0, 4.0, 0.0, 5.0, 7.0};
    std::vector<int64_t> perm(3);
    factorLuReal(a.data(), 3, 3, perm.data());
    // Dividing by the zero pivot would give 0/0 = NaN below the diagonal. Zeros here show that the
    // step was passed over and that elimination went on with the next column.
    EXPECT_EQ(a[0], 0.0);
    EXPECT_EQ(a[3], 0.0);
    EXPECT_EQ(a[6], 0.0);
    EXPECT_EQ(perm[0], 0);
    // Step 1 pivots on 5 (row 2).
    EXPECT_EQ(perm, (std::vector<int64_t>{0, 2, 1}));
    EXPECT_EQ(a[4], 5.0);
}

TEST(FactorLuReal, NaNDiagonalIsNeverReplaced) {
    std::vector<double> a = {kNaN, 1.0, 5.0, 2.0};
    std::vector<int64_t> perm(2);
    // A comparison with NaN is false, so 5 does not displace the NaN on the diagonal, and the
    // multiplier 5/NaN is NaN as well. solveLeftDivisionReal chooses differently, as
    // PivotTiesAndNaNCandidates shows, so the two pivot searches are not interchangeable.
    factorLuReal(a.data(), 2, 2, perm.data());
    EXPECT_EQ(perm, (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(std::isnan(a[0]));
    EXPECT_TRUE(std::isnan(a[2]));
}

TEST(FactorLuComplex, RandomMatricesReproducePA) {
    std::mt19937_64 rng(102);
    const int64_t sizes[][2] = {{1, 1}, {2, 2}, {4, 4}, {9, 9}, {3, 6}, {6, 3}, {25, 25}};
    for (const auto& s : sizes) {
        const int64_t m = s[0], n = s[1];
        const std::vector<double> re = randomMatrix(rng, m * n), im = randomMatrix(rng, m * n);
        std::vector<double> fr = re, fi = im;
        std::vector<int64_t> perm(static_cast<size_t>(m));
        factorLuComplex(fr.data(), fi.data(), m, n, perm.data());
        ASSERT_TRUE(isPermutation(perm));
        const int64_t kk = m < n ? m : n;
        // factorLuComplex takes the real and imaginary parts through separate pointers, while
        // multiplyComplex wants them in one vector. L, U and P*A are therefore built in the joined
        // layout.
        std::vector<double> l(static_cast<size_t>(2 * m * kk), 0.0), u(static_cast<size_t>(2 * kk * n), 0.0),
            pa(static_cast<size_t>(2 * m * n));
        for (int64_t i = 0; i < m; ++i) {
            for (int64_t j = 0; j < kk; ++j) {
                // Only the real block gets the 1; the imaginary part of the unit diagonal keeps
                // its initial zero.
                if (i == j) l[i * kk + j] = 1.0;
                if (j < i) {
                    l[i * kk + j] = fr[i * n + j];
                    l[m * kk + i * kk + j] = fi[i * n + j];
                }
            }
            for (int64_t j = 0; j < n; ++j) {
                pa[i * n + j] = re[perm[i] * n + j];
                pa[m * n + i * n + j] = im[perm[i] * n + j];
            }
        }
        for (int64_t i = 0; i < kk; ++i)
            for (int64_t j = i; j < n; ++j) {
                u[i * n + j] = fr[i * n + j];
                u[kk * n + i * n + j] = fi[i * n + j];
            }
        // Both parts are joined so that the limit uses the norm of the whole complex matrix, not
        // of one part.
        std::vector<double> all = re;
        all.insert(all.end(), im.begin(), im.end());
        const double res = frobenius(difference(pa, multiplyComplex(l, u, m, kk, n)));
        EXPECT_LE(res, 8.0 * double(n) * kEps * frobenius(all)) << m << "x" << n;
    }
}

TEST(FactorLuComplex, PurelyImaginaryPivot) {
    // [i 1; 0 1]: the pivot i (zero real part) is valid and stays.
    std::vector<double> re = {0.0, 1.0, 1.0, 1.0}, im = {1.0, 0.0, 0.0, 0.0};
    std::vector<int64_t> perm(2);
    factorLuComplex(re.data(), im.data(), 2, 2, perm.data());
    // The first-column candidates i and 1 have equal magnitude, so the upper row stays. A search
    // that looked at the real part alone would see 0 against 1 and interchange the rows.
    EXPECT_EQ(perm, (std::vector<int64_t>{0, 1}));
    // multiplier 1/i = -i; U(1,1) = 1 - (-i)*1 = 1 + i.
    EXPECT_EQ(re[2], 0.0);
    EXPECT_EQ(im[2], -1.0);
    EXPECT_EQ(re[3], 1.0);
    EXPECT_EQ(im[3], 1.0);
}

// ---------------------------------------------------------------------------
// Solves
// ---------------------------------------------------------------------------

TEST(SolveLeftDivisionReal, RandomResiduals) {
    std::mt19937_64 rng(103);
    const int64_t sizes[] = {1, 2, 3, 4, 6, 10, 17, 30, 60};
    for (int64_t n : sizes) {
        // Varies the number of right-hand sides between 1 and 4 along with n: n = 3 gives 4 and n
        // = 60 gives 1.
        const int64_t r = 1 + n % 4;
        const std::vector<double> a = randomMatrix(rng, n * n), b = randomMatrix(rng, n * r);
        // The solution replaces B in its own storage and A serves as working space, so the kernel
        // gets copies. The residual needs the untouched a and b.
        std::vector<double> aw = a, x = b;
        std::vector<int64_t> perm(static_cast<size_t>(n));
        solveLeftDivisionReal(aw.data(), x.data(), n, r, perm.data(), 0);
        ASSERT_TRUE(isPermutation(perm));
        const double res = frobenius(difference(multiply(a, x, n, n, r), b));
        // The limit scales with the norm of x, not only with b. A nearly singular random matrix
        // gives a large x, and its residual grows in proportion even when the solve is as accurate
        // as it can be.
        EXPECT_LE(res, 8.0 * double(n) * kEps * frobenius(a) * frobenius(x)) << n;
    }
}

TEST(SolveLeftDivisionReal, HilbertBackwardError) {
    for (int64_t n = 2; n <= 12; ++n) {
        const std::vector<double> a = hilbert(n);
        std::vector<double> b(static_cast<size_t>(n));
        for (int64_t i = 0; i < n; ++i) b[i] = 1.0;
        std::vector<double> aw = a, x = b;
        std::vector<int64_t> perm(static_cast<size_t>(n));
        solveLeftDivisionReal(aw.data(), x.data(), n, 1, perm.data(), 0);
        for (double v : x) ASSERT_TRUE(std::isfinite(v));
        const double res = frobenius(difference(multiply(a, x, n, n, 1), b));
        // The normwise backward error stays small although the condition
        // number reaches 1e16.
        EXPECT_LE(res / (frobenius(a) * frobenius(x) + frobenius(b)), 8.0 * double(n) * kEps)
            << n;
    }
}

TEST(SolveLeftDivisionReal, ExactSmallSystem) {
    // [2 1; 1 3] x = [3; 5] -> x = [0.8; 1.4]
    std::vector<double> a = {2.0, 1.0, 1.0, 3.0}, b = {3.0, 5.0};
    std::vector<int64_t> perm(2);
    solveLeftDivisionReal(a.data(), b.data(), 2, 1, perm.data(), 0);
    EXPECT_NEAR(b[0], 0.8, 1e-15);
    EXPECT_NEAR(b[1], 1.4, 1e-15);
}

TEST(SolveLeftDivisionReal, ComplexFlagSolvesImaginaryBlock) {
    std::mt19937_64 rng(104);
    const int64_t n = 5, r = 3;
    const std::vector<double> a = randomMatrix(rng, n * n);
    const std::vector<double> b = randomMatrix(rng, 2 * n * r);
    // Flag set (any value with a non-zero low byte).
    std::vector<double> aw = a, x = b;
    std::vector<int64_t> perm(static_cast<size_t>(n));
    // 0x301 has low byte 0x01, so the flag counts as set. With n = 5 and r = 3, the values 0..14
    // are the real block and 15..29 the imaginary block, each solved with the same real A.
    solveLeftDivisionReal(aw.data(), x.data(), n, r, perm.data(), 0x301);
    std::vector<double> xr(x.begin(), x.begin() + n * r), xi(x.begin() + n * r, x.end());
    std::vector<double> br(b.begin(), b.begin() + n * r), bi(b.begin() + n * r, b.end());
    EXPECT_LE(frobenius(difference(multiply(a, xr, n, n, r), br)), 1e-13);
    EXPECT_LE(frobenius(difference(multiply(a, xi, n, n, r), bi)), 1e-13);
    // Flag clear, or only high bytes set: the block after B is untouched.
    for (int64_t flag : {int64_t(0), int64_t(0x100)}) {
        // The previous call overwrote both arrays, so each flag value needs fresh copies.
        aw = a;
        x = b;
        solveLeftDivisionReal(aw.data(), x.data(), n, r, perm.data(), flag);
        // Exact equality is intended: this block must not be written at all.
        for (int64_t i = n * r; i < 2 * n * r; ++i) EXPECT_EQ(x[i], b[i]);
        std::vector<double> xr2(x.begin(), x.begin() + n * r);
        EXPECT_LE(frobenius(difference(multiply(a, xr2, n, n, r), br)), 1e-13);
    }
}

TEST(SolveLeftDivisionReal, SingularGivesNonFinite) {
    std::vector<double> a = {1.0, 2.0, 2.0, 4.0}, b = {1.0, 1.0};
    std::vector<int64_t> perm(2);
    // The pivot is 2 and the multiplier 0.5, which leaves U(1,1) = 2 - 0.5*4 = 0 and a right-hand
    // side of 1 - 0.5*1 = 0.5. The division 0.5/0 gives infinity, and that is how a singular
    // matrix shows up in the result.
    solveLeftDivisionReal(a.data(), b.data(), 2, 1, perm.data(), 0);
    EXPECT_FALSE(std::isfinite(b[0]) && std::isfinite(b[1]));
    std::vector<double> z = {0.0, 0.0, 0.0, 0.0}, c = {1.0, 2.0};
    solveLeftDivisionReal(z.data(), c.data(), 2, 1, perm.data(), 0);
    EXPECT_FALSE(std::isfinite(c[0]) && std::isfinite(c[1]));
}

TEST(SolveLeftDivisionReal, PivotTiesAndNaNCandidates) {
    // |1| = |-1|: the earlier position stays the pivot row.
    std::vector<double> a = {1.0, 2.0, -1.0, 3.0}, b = {3.0, 2.0};
    std::vector<int64_t> perm(2);
    solveLeftDivisionReal(a.data(), b.data(), 2, 1, perm.data(), 0);
    EXPECT_EQ(perm, (std::vector<int64_t>{0, 1}));
    // Elimination gives U(1,1) = 5 and a right-hand side of 2 + 3 = 5, so x1 = 1 and x0 = 3 - 2*1
    // = 1.
    EXPECT_NEAR(b[0], 1.0, 1e-15);
    EXPECT_NEAR(b[1], 1.0, 1e-15);
    // A NaN candidate never wins; a zero is taken over a NaN.
    std::vector<double> c = {kNaN, 1.0, 0.0, 1.0}, d = {1.0, 1.0};
    solveLeftDivisionReal(c.data(), d.data(), 2, 1, perm.data(), 0);
    // Only the pivot choice is checked, since dividing by the chosen zero leaves no useful
    // solution.
    EXPECT_EQ(perm[0], 1);
    // All candidates NaN: position k is used.
    std::vector<double> e = {kNaN, 1.0, kNaN, 1.0}, f = {1.0, 1.0};
    solveLeftDivisionReal(e.data(), f.data(), 2, 1, perm.data(), 0);
    EXPECT_EQ(perm[0], 0);
}

TEST(SolveRightDivisionReal, PivotTieAlongRow) {
    // Row 0 of A = (2, -2): equal magnitudes, column 0 is taken first.
    std::vector<double> a = {2.0, -2.0, 1.0, 1.0}, b = {4.0, 0.0};
    std::vector<int64_t> perm(2);
    // For x*A = B the pivot is searched along a row, so perm records an order of columns here,
    // where the left solve records rows.
    solveRightDivisionReal(a.data(), b.data(), 2, 1, perm.data());
    EXPECT_EQ(perm, (std::vector<int64_t>{0, 1}));
    // x*[2 -2; 1 1] = [4 0] -> x = [1 2]
    EXPECT_NEAR(b[0], 1.0, 1e-15);
    EXPECT_NEAR(b[1], 2.0, 1e-15);
}

TEST(SolveLeftDivisionReal, EmptyChangesNothing) {
    std::vector<double> a = {7.0}, b = {8.0};
    // The flag is set, yet b has no second block. With n = 0 neither block may be touched, nor the
    // null perm.
    solveLeftDivisionReal(a.data(), b.data(), 0, 1, nullptr, 1);
    EXPECT_EQ(a[0], 7.0);
    EXPECT_EQ(b[0], 8.0);
}

TEST(SolveRightDivisionReal, RandomResiduals) {
    std::mt19937_64 rng(105);
    const int64_t sizes[] = {1, 2, 3, 5, 9, 16, 33, 60};
    for (int64_t n : sizes) {
        const int64_t r = 1 + n % 3;
        const std::vector<double> a = randomMatrix(rng, n * n), b = randomMatrix(rng, r * n);
        std::vector<double> aw = a, x = b;
        std::vector<int64_t> perm(static_cast<size_t>(n));
        // The order n comes before the number of rows r, although B is r-by-n. Swapping the two
        // would still compile, as both are integers.
        solveRightDivisionReal(aw.data(), x.data(), n, r, perm.data());
        ASSERT_TRUE(isPermutation(perm));
        const double res = frobenius(difference(multiply(x, a, r, n, n), b));
        EXPECT_LE(res, 8.0 * double(n) * kEps * frobenius(a) * frobenius(x)) << n;
    }
}

TEST(SolveRightDivisionReal, HilbertBackwardError) {
    for (int64_t n = 2; n <= 12; ++n) {
        const std::vector<double> a = hilbert(n);
        std::vector<double> b(static_cast<size_t>(n), 1.0);
        std::vector<double> aw = a, x = b;
        std::vector<int64_t> perm(static_cast<size_t>(n));
        solveRightDivisionReal(aw.data(), x.data(), n, 1, perm.data());
        const double res = frobenius(difference(multiply(x, a, 1, n, n), b));
        EXPECT_LE(res / (frobenius(a) * frobenius(x) + frobenius(b)), 8.0 * double(n) * kEps)
            << n;
    }
}

TEST(SolveRightDivisionReal, ExactSmallSystem) {
    // x * [2 1; 1 3] = [3 5] -> x = [0.8 1.4]
    std::vector<double> a = {2.0, 1.0, 1.0, 3.0}, b = {4.0, 7.0};
    std::vector<int64_t> perm(2);
    solveRightDivisionReal(a.data(), b.data(), 2, 1, perm.data());
    // x = [4 7] * inv([2 1; 1 3]) = [1 2]
    EXPECT_NEAR(b[0], 1.0, 1e-15);
    EXPECT_NEAR(b[1], 2.0, 1e-15);
}

TEST(SolveLeftDivisionComplex, RandomResiduals) {
    std::mt19937_64 rng(106);
    const int64_t sizes[] = {1, 2, 3, 7, 12, 40};
    for (int64_t n : sizes) {
        const int64_t r = 1 + n % 3;
        // One vector holds the real block and then the imaginary block, for A as well as B. This
        // is the layout multiplyComplex reads, so the result goes into the residual without
        // rearranging.
        const std::vector<double> a = randomMatrix(rng, 2 * n * n),
                                  b = randomMatrix(rng, 2 * n * r);
        std::vector<double> aw = a, x = b;
        std::vector<int64_t> perm(static_cast<size_t>(n));
        solveLeftDivisionComplex(aw.data(), x.data(), n, r, perm.data());
        ASSERT_TRUE(isPermutation(perm));
        const double res = frobenius(difference(multiplyComplex(a, x, n, n, r), b));
        // The factor is 16 where the real solves use 8, as each complex operation takes several
        // real ones and so rounds more often.
        EXPECT_LE(res, 16.0 * double(n) * kEps * frobenius(a) * frobenius(x)) << n;
    }
}

TEST(SolveLeftDivisionComplex, PurelyImaginaryPivot) {
    // (i) x = 2 -> x = -2i
    std::vector<double> a = {0.0, 1.0}, b = {2.0, 0.0};
    std::vector<int64_t> perm(1);
    // 2/i = -2i is exact, so equality holds. A zero real part must not be taken for a zero pivot.
    solveLeftDivisionComplex(a.data(), b.data(), 1, 1, perm.data());
    EXPECT_EQ(b[0], 0.0);
    EXPECT_EQ(b[1], -2.0);
}

TEST(SolveRightDivisionComplex, RandomResiduals) {
    std::mt19937_64 rng(107);
    const int64_t sizes[] = {1, 2, 4, 8, 15, 40};
    for (int64_t n : sizes) {
        const int64_t r = 1 + n % 3;
        const std::vector<double> a = randomMatrix(rng, 2 * n * n),
                                  b = randomMatrix(rng, 2 * r * n);
        std::vector<double> aw = a, x = b;
        std::vector<int64_t> perm(static_cast<size_t>(n));
        solveRightDivisionComplex(aw.data(), x.data(), n, r, perm.data());
        ASSERT_TRUE(isPermutation(perm));
        const double res = frobenius(difference(multiplyComplex(x, a, r, n, n), b));
        EXPECT_LE(res, 16.0 * double(n) * kEps * frobenius(a) * frobenius(x)) << n;
    }
}

TEST(SolveRightDivisionReal, ComplexRowsAsExtraRows) {
    // Real A, complex B: the real kernel solves B's two blocks as 2r rows.
    std::mt19937_64 rng(108);
    const int64_t n = 6, r = 2;
    const std::vector<double> a = randomMatrix(rng, n * n), b = randomMatrix(rng, 2 * r * n);
    std::vector<double> aw = a, x = b;
    std::vector<int64_t> perm(static_cast<size_t>(n));
    // Each row of X depends only on the same row of B, and the imaginary rows directly follow the
    // real ones in row-major order. With r = 2 and n = 6 the 24 values simply form a 4-by-6
    // matrix. In a left solve the rows of B are coupled, which is why that kernel needs a flag
    // instead.
    solveRightDivisionReal(aw.data(), x.data(), n, 2 * r, perm.data());
    EXPECT_LE(frobenius(difference(multiply(x, a, 2 * r, n, n), b)), 1e-13);
}

// ---------------------------------------------------------------------------
// Determinants
// ---------------------------------------------------------------------------

TEST(ComputeDetReal, SmallCases) {
    std::vector<int64_t> perm(2);
    std::vector<double> a = {0.0, 1.0, 1.0, 0.0};
    double det = 0.0;
    computeDetReal(a.data(), &det, 2, perm.data());
    // One interchange turns the matrix into the identity, so the result is the sign alone.
    EXPECT_EQ(det, -1.0);

    a = {1.0, 2.0, 2.0, 4.0};
    computeDetReal(a.data(), &det, 2, perm.data());
    // This comparison accepts -0 as well, so the sign needs its own check. The pivots are 2 and 2
    // - 0.5*4 = 0, and the single interchange negates their product.
    EXPECT_EQ(det, 0.0);
    EXPECT_TRUE(std::signbit(det));  // -0: one interchange, then a zero pivot

    a = {3.0, 8.0, 4.0, 6.0};
    computeDetReal(a.data(), &det, 2, perm.data());
    EXPECT_NEAR(det, -14.0, 1e-14);

    // The determinant of an empty matrix is the empty product, 1. Starting from 5 proves that the
    // value is written, and the null pointers prove that nothing else is accessed.
    det = 5.0;
    computeDetReal(nullptr, &det, 0, nullptr);
    EXPECT_EQ(det, 1.0);

    std::vector<double> one = {-2.5};
    computeDetReal(one.data(), &det, 1, perm.data());
    EXPECT_EQ(det, -2.5);
}

TEST(ComputeDetReal, ZeroColumnGivesZero) {
    std::vector<double> a = {0.0, 1.0, 2.0, 0.0, 3.0, 4.0, 0.0, 5.0, 6.0};
    std::vector<int64_t> perm(3);
    // Starts away from zero so that a kernel that returned without writing would be noticed.
    double det = 1.0;
    computeDetReal(a.data(), &det, 3, perm.data());
    EXPECT_EQ(det, 0.0);
}

TEST(ComputeDetReal, MatchesTriangularProductAndLu) {
    std::mt19937_64 rng(109);
    for (int64_t n : {3, 6, 11, 25}) {
        // Upper triangular: det = product of the diagonal.
        std::vector<double> t = randomMatrix(rng, n * n);
        double prod = 1.0;
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < i; ++j) t[i * n + j] = 0.0;
            // Moves each diagonal entry away from zero, to a magnitude of at least 1: 0.2 becomes
            // 1.2 and -0.3 becomes -1.3. The product then cannot become tiny, and the relative
            // limit below stays meaningful.
            t[i * n + i] += t[i * n + i] >= 0 ? 1.0 : -1.0;
            prod *= t[i * n + i];
        }
        std::vector<int64_t> perm(static_cast<size_t>(n));
        double det = 0.0;
        std::vector<double> tw = t;
        // The entries below the diagonal are zero, so no row can displace the diagonal pivot and
        // no sign change occurs.
        computeDetReal(tw.data(), &det, n, perm.data());
        EXPECT_NEAR(det, prod, 1e-12 * std::fabs(prod));

        // General: compare with the LU factorisation's diagonal and sign.
        const std::vector<double> a = randomMatrix(rng, n * n);
        std::vector<double> f = a;
        factorLuReal(f.data(), n, n, perm.data());
        double ref = 1.0;
        for (int64_t i = 0; i < n; ++i) ref *= f[i * n + i];
        std::vector<int64_t> p = perm;
        int sign = 1;
        // Sorts the permutation by swaps and flips the sign at each one. Every swap puts the value
        // p[i] into its own place, so the loop ends. For {1, 2, 0} it goes to {2, 1, 0} and then
        // {0, 1, 2}: two swaps, sign +1.
        for (int64_t i = 0; i < n; ++i)
            while (p[i] != i) {
                std::swap(p[i], p[p[i]]);
                sign = -sign;
            }
        // The diagonal of U gives the determinant of P*A. Multiplying by the sign of the
        // permutation turns it into that of A, because L has a unit diagonal and contributes 1.
        ref *= sign;
        std::vector<double> aw = a;
        computeDetReal(aw.data(), &det, n, perm.data());
        EXPECT_NEAR(det, ref, 1e-10 * std::fabs(ref)) << n;
    }
}

TEST(ComputeDetComplex, SmallCases) {
    std::vector<int64_t> perm(2);
    double dr = 0.0, di = 0.0;
    computeDetComplex(nullptr, nullptr, &dr, &di, 0, nullptr);
    EXPECT_EQ(dr, 1.0);
    EXPECT_EQ(di, 0.0);

    // diag(i, i) -> -1
    std::vector<double> re = {0.0, 0.0, 0.0, 0.0}, im = {1.0, 0.0, 0.0, 1.0};
    computeDetComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
    // The product i*i = -1 is real, so a kernel that multiplied the two parts separately would
    // fail here.
    EXPECT_EQ(dr, -1.0);
    EXPECT_EQ(di, 0.0);

    // [0 1; 1 0] -> -1
    re = {0.0, 1.0, 1.0, 0.0};
    im = {0.0, 0.0, 0.0, 0.0};
    computeDetComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
    EXPECT_EQ(dr, -1.0);

    // [1+i 2; 3 4-i] -> (1+i)(4-i) - 6 = 5 + 3i - 6 = -1 + 3i
    re = {1.0, 2.0, 3.0, 4.0};
    im = {1.0, 0.0, 0.0, -1.0};
    computeDetComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
    // The rows are interchanged because |3| exceeds |1+i|, and dividing by 3 rounds. That is why a
    // small tolerance is allowed here but not in the cases with pivots 1 and i.
    EXPECT_NEAR(dr, -1.0, 1e-14);
    EXPECT_NEAR(di, 3.0, 1e-14);

    // Singular: [1 i; i -1] -> -1 - i^2 = 0
    re = {1.0, 0.0, 0.0, -1.0};
    im = {0.0, 1.0, 1.0, 0.0};
    computeDetComplex(re.data(), im.data(), &dr, &di, 2, perm.data());
    // The multiplier is i and U(1,1) = -1 - i*i = 0 without rounding, so both parts must be
    // exactly zero.
    EXPECT_EQ(dr, 0.0);
    EXPECT_EQ(di, 0.0);
}

TEST(ComputeDetComplex, RealMatrixMatchesRealKernel) {
    std::mt19937_64 rng(110);
    const int64_t n = 9;
    const std::vector<double> a = randomMatrix(rng, n * n);
    std::vector<double> re = a, im(static_cast<size_t>(n * n), 0.0), aw = a;
    std::vector<int64_t> perm(static_cast<size_t>(n));
    double dr = 0, di = 0, d = 0;
    // perm is shared by the two calls because only the determinants are compared.
    computeDetComplex(re.data(), im.data(), &dr, &di, n, perm.data());
    computeDetReal(aw.data(), &d, n, perm.data());
    EXPECT_NEAR(dr, d, 1e-13 * std::fabs(d));
    // With all imaginary parts zero, every product and quotient keeps a zero imaginary part, so
    // this holds exactly, whereas the real parts may differ by rounding.
    EXPECT_EQ(di, 0.0);
}

}  // namespace
