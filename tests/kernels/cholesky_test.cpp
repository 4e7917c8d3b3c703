// Cholesky factorisation.
#include "kernels/linalg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using zem::factorCholeskyComplex;
using zem::factorCholeskyReal;
using Vec = std::vector<double>;

// The spacing of doubles at 1; the residual bounds below are multiples of it, scaled by the matrix
// size and norm.
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Vec zerosOf(int64_t count) { return Vec(static_cast<size_t>(count), 0.0); }

double frobenius(const Vec& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// Random symmetric positive definite matrix B^T*B + n*I.
Vec randomSpd(std::mt19937_64& rng, int64_t n) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Vec b = zerosOf(n * n), a = zerosOf(n * n);
    for (double& x : b) x = dist(rng);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            // B^T*B alone is only guaranteed to be semidefinite. Adding n to the diagonal lifts
            // every eigenvalue to at least n, up to rounding, so the factorisation must succeed.
            double s = i == j ? double(n) : 0.0;
            for (int64_t k = 0; k < n; ++k) s += b[k * n + i] * b[k * n + j];
            a[i * n + j] = s;
        }
    return a;
}

// The factor R is upper triangular with R^T*R = A and replaces A in place, with the lower triangle
// set to zero. Here R(0,0) = sqrt(4) = 2, R(0,1) = 2/2 = 1 and R(1,1) = sqrt(5 - 1*1) = 2, all
// exact.
TEST(FactorCholeskyReal, KnownFactor) {
    Vec a = {4.0, 2.0, 2.0, 5.0};
    ASSERT_TRUE(factorCholeskyReal(a.data(), 2));
    EXPECT_EQ(a, (Vec{2.0, 1.0, 0.0, 2.0}));
}

// The second pivot is 1 - 2*2 = -3 for the first matrix and 1 - 1*1 = 0 for the next, so a
// singular matrix is refused just like an indefinite one.
TEST(FactorCholeskyReal, RefusesNonPositivePivots) {
    Vec a = {1.0, 2.0, 2.0, 1.0};
    EXPECT_FALSE(factorCholeskyReal(a.data(), 2));
    Vec b = {1.0, 1.0, 1.0, 1.0};
    EXPECT_FALSE(factorCholeskyReal(b.data(), 2));
    Vec c = {-3.0};
    EXPECT_FALSE(factorCholeskyReal(c.data(), 1));
    Vec d = {0.0};
    EXPECT_FALSE(factorCholeskyReal(d.data(), 1));
}

TEST(FactorCholeskyReal, SmallSizes) {
    // An empty matrix counts as factored, and its pointer may be null.
    EXPECT_TRUE(factorCholeskyReal(nullptr, 0));
    Vec a = {9.0};
    ASSERT_TRUE(factorCholeskyReal(a.data(), 1));
    EXPECT_EQ(a[0], 3.0);
    // A NaN pivot does not fail and propagates.
    Vec n = {kNaN, 1.0, 1.0, 2.0};
    EXPECT_TRUE(factorCholeskyReal(n.data(), 2));
    EXPECT_TRUE(std::isnan(n[0]));
}

TEST(FactorCholeskyReal, LowerTriangleIsIgnored) {
    // The entry -100 contradicts the symmetric partner 2, yet the factor must equal that of the
    // symmetric matrix, with the entry overwritten by zero.
    Vec a = {4.0, 2.0, -100.0, 5.0};
    ASSERT_TRUE(factorCholeskyReal(a.data(), 2));
    EXPECT_EQ(a, (Vec{2.0, 1.0, 0.0, 2.0}));
}

TEST(FactorCholeskyReal, RandomSpdMatrices) {
    std::mt19937_64 rng(601);
    for (int64_t n : {1, 2, 3, 5, 8, 13, 21, 40, 60}) {
        const Vec a = randomSpd(rng, n);
        Vec r = a;
        ASSERT_TRUE(factorCholeskyReal(r.data(), n)) << n;
        Vec rtr = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i) {
            EXPECT_GT(r[i * n + i], 0.0);
            for (int64_t j = 0; j < i; ++j) EXPECT_EQ(r[i * n + j], 0.0);
            for (int64_t j = 0; j < n; ++j) {
                double s = 0.0;
                for (int64_t k = 0; k < n; ++k) s += r[k * n + i] * r[k * n + j];
                // Holds the residual R^T*R - A rather than the product itself.
                rtr[i * n + j] = s - a[i * n + j];
            }
        }
        // The bound is relative to the norm of A and grows with n; for n = 60 it allows a relative
        // error of about 5e-14.
        EXPECT_LE(frobenius(rtr), 4.0 * double(n) * kEps * frobenius(a)) << n;
    }
}

TEST(FactorCholeskyReal, IndefiniteRandomMatrixRefused) {
    std::mt19937_64 rng(602);
    const int64_t n = 10;
    Vec a = randomSpd(rng, n);
    // A positive definite matrix cannot have a negative diagonal entry. Elimination only subtracts
    // squares from it, so the pivot of row 7 is at most -1, reached after seven good rows.
    a[7 * n + 7] = -1.0;
    EXPECT_FALSE(factorCholeskyReal(a.data(), n));
}

TEST(FactorCholeskyComplex, KnownFactor) {
    // [2 i; -i 2] -> R = [sqrt2, i/sqrt2; 0, sqrt(3/2)]
    Vec re = {2.0, 0.0, 0.0, 2.0}, im = {0.0, 1.0, -1.0, 0.0};
    ASSERT_TRUE(factorCholeskyComplex(re.data(), im.data(), 2));
    EXPECT_NEAR(re[0], std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(re[1], 0.0, 1e-15);
    EXPECT_NEAR(im[1], 1.0 / std::sqrt(2.0), 1e-15);
    // The lower triangle started with the imaginary part -1 at this position and must come back as
    // exact zeros in both arrays.
    EXPECT_EQ(re[2], 0.0);
    EXPECT_EQ(im[2], 0.0);
    EXPECT_NEAR(re[3], std::sqrt(1.5), 1e-15);
    EXPECT_EQ(im[0], 0.0);
    EXPECT_EQ(im[3], 0.0);
}

// A Hermitian matrix has a real diagonal, so the stored imaginary parts 123 and -7 must neither
// affect the factor nor be changed.
TEST(FactorCholeskyComplex, DiagonalImaginaryPartsNeitherReadNorWritten) {
    Vec re = {4.0, 2.0, 2.0, 5.0}, im = {123.0, 0.0, 0.0, -7.0};
    ASSERT_TRUE(factorCholeskyComplex(re.data(), im.data(), 2));
    EXPECT_EQ(re, (Vec{2.0, 1.0, 0.0, 2.0}));
    EXPECT_EQ(im, (Vec{123.0, 0.0, 0.0, -7.0}));
}

TEST(FactorCholeskyComplex, RefusesAndRandomHpd) {
    // With a zero imaginary part this is the real indefinite matrix again, whose second pivot is
    // -3.
    Vec re = {1.0, 2.0, 2.0, 1.0}, im = zerosOf(4);
    EXPECT_FALSE(factorCholeskyComplex(re.data(), im.data(), 2));

    std::mt19937_64 rng(603);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int64_t n : {1, 2, 4, 9, 20}) {
        // A = B^H*B + n*I
        Vec br = zerosOf(n * n), bi = zerosOf(n * n), ar = zerosOf(n * n), ai = zerosOf(n * n);
        for (double& x : br) x = dist(rng);
        for (double& x : bi) x = dist(rng);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                double sr = i == j ? double(n) : 0.0, si = 0.0;
                for (int64_t k = 0; k < n; ++k) {
                    // conj(B(k,i)) * B(k,j)
                    sr += br[k * n + i] * br[k * n + j] + bi[k * n + i] * bi[k * n + j];
                    si += br[k * n + i] * bi[k * n + j] - bi[k * n + i] * br[k * n + j];
                }
                ar[i * n + j] = sr;
                // The diagonal has to be zero here: the kernel leaves the imaginary diagonal as it
                // finds it, and the check below reads it back as part of R.
                ai[i * n + j] = i == j ? 0.0 : si;
            }
        Vec rr = ar, ri = ai;
        ASSERT_TRUE(factorCholeskyComplex(rr.data(), ri.data(), n));
        // R^H * R - A
        Vec dr = zerosOf(n * n), di = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) {
                double sr = 0.0, si = 0.0;
                for (int64_t k = 0; k < n; ++k) {
                    // The same conjugate product as above, now with R in place of B. It can run
                    // over every k because the lower triangle of R is zero.
                    sr += rr[k * n + i] * rr[k * n + j] + ri[k * n + i] * ri[k * n + j];
                    si += rr[k * n + i] * ri[k * n + j] - ri[k * n + i] * rr[k * n + j];
                }
                dr[i * n + j] = sr - ar[i * n + j];
                di[i * n + j] = si - ai[i * n + j];
            }
        // Joins the norms of the real and imaginary parts into the norm of the complex matrix.
        const double na = std::hypot(frobenius(ar), frobenius(ai));
        EXPECT_LE(std::hypot(frobenius(dr), frobenius(di)), 8.0 * double(n) * kEps * na) << n;
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) {
                EXPECT_EQ(rr[i * n + j], 0.0);
                EXPECT_EQ(ri[i * n + j], 0.0);
            }
    }
}

}  // namespace
