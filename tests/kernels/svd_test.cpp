#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "kernels/eigen.h"

namespace {

using Matrix = std::vector<double>;
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

Matrix randomMatrix(std::mt19937_64& rng, int64_t rows, int64_t cols) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Matrix a(size_t(rows * cols));
    for (double& x : a) x = dist(rng);
    return a;
}

double frobenius(const Matrix& re, const Matrix& im = {}) {
    double s = 0.0;
    for (size_t k = 0; k < re.size(); ++k) s += re[k] * re[k] + (im.empty() ? 0.0 : im[k] * im[k]);
    return std::sqrt(s);
}

struct RealSvd {
    Matrix u, v;
    std::vector<double> s;
    uint8_t unconverged = 0xFF;
};

RealSvd realSvd(const Matrix& a, int64_t m, int64_t n, bool withV) {
    RealSvd r;
    r.u = a;
    r.s.assign(size_t(n), kNaN);
    if (withV) r.v.assign(size_t(n * n), kNaN);
    std::vector<double> work(size_t(2 * n));
    zem::computeSvdReal(r.u.data(), m, n, r.s.data(), withV ? r.v.data() : nullptr, work.data(),
                        &r.unconverged);
    return r;
}

// ||U * diag(s) * V^T - A||_F for real factors.
double realResidual(const Matrix& a, const RealSvd& r, int64_t m, int64_t n) {
    double sum = 0.0;
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double x = -a[size_t(i * n + j)];
            for (int64_t k = 0; k < n; ++k)
                x += r.u[size_t(i * n + k)] * r.s[size_t(k)] * r.v[size_t(j * n + k)];
            sum += x * x;
        }
    return std::sqrt(sum);
}

// max |Q^T Q - I| over the first `cols` columns of the rows-by-stride matrix.
double orthogonalityError(const Matrix& q, int64_t rows, int64_t stride, int64_t cols) {
    double worst = 0.0;
    for (int64_t k = 0; k < cols; ++k)
        for (int64_t l = 0; l < cols; ++l) {
            double dot = 0.0;
            for (int64_t i = 0; i < rows; ++i)
                dot += q[size_t(i * stride + k)] * q[size_t(i * stride + l)];
            worst = std::max(worst, std::fabs(dot - (k == l ? 1.0 : 0.0)));
        }
    return worst;
}

void expectDecreasing(const std::vector<double>& s) {
    for (size_t k = 0; k < s.size(); ++k) {
        EXPECT_GE(s[k], 0.0) << k;
        if (k > 0) {
            EXPECT_LE(s[k], s[k - 1]) << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Real
// ---------------------------------------------------------------------------

TEST(SvdReal, OneByOne) {
    const RealSvd r = realSvd({-3}, 1, 1, true);
    EXPECT_EQ(r.s[0], 3.0);
    EXPECT_EQ(r.u[0], -1.0);
    EXPECT_EQ(r.v[0], 1.0);
    EXPECT_EQ(r.unconverged, 0);
}

TEST(SvdReal, DiagonalGivesSortedValuesAndPermutations) {
    const Matrix a = {1, 0, 0, 0, 3, 0, 0, 0, 2};
    for (bool withV : {true, false}) {
        const RealSvd r = realSvd(a, 3, 3, withV);
        EXPECT_EQ(r.unconverged, 0);
        ASSERT_EQ(r.s.size(), 3u);
        EXPECT_NEAR(r.s[0], 3.0, 4 * kEps);
        EXPECT_NEAR(r.s[1], 2.0, 4 * kEps);
        EXPECT_NEAR(r.s[2], 1.0, 4 * kEps);
        if (!withV) continue;
        // Column k of U and of V is +-e_{p(k)} with p = (1, 2, 0).
        const int64_t p[3] = {1, 2, 0};
        for (int64_t k = 0; k < 3; ++k)
            for (int64_t i = 0; i < 3; ++i) {
                EXPECT_NEAR(std::fabs(r.u[size_t(i * 3 + k)]), i == p[k] ? 1.0 : 0.0, 4 * kEps);
                EXPECT_NEAR(std::fabs(r.v[size_t(i * 3 + k)]), i == p[k] ? 1.0 : 0.0, 4 * kEps);
            }
        EXPECT_LE(realResidual(a, r, 3, 3), 10 * kEps);
    }
}

TEST(SvdReal, KnownValues) {
    struct Case {
        int64_t m, n;
        Matrix a;
        std::vector<double> s;
    };
    const std::vector<Case> cases = {
        {2, 2, {3, 0, 4, 5}, {std::sqrt(45.0), std::sqrt(5.0)}},
        {3, 2, {1, 1, 1, 1, 1, 1}, {std::sqrt(6.0), 0}},
        {1, 3, {1, 2, 2}, {3, 0, 0}},  // wide: n - m trailing zeros
        {2, 4, {1, 0, 0, 0, 0, 0, 2, 0}, {2, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const RealSvd r = realSvd(c.a, c.m, c.n, true);
        EXPECT_EQ(r.unconverged, 0);
        for (int64_t k = 0; k < c.n; ++k)
            EXPECT_NEAR(r.s[size_t(k)], c.s[size_t(k)], 8 * kEps * c.s[0]) << c.m << "x" << c.n;
        EXPECT_LE(realResidual(c.a, r, c.m, c.n), 16 * kEps * c.s[0]) << c.m << "x" << c.n;
        EXPECT_LE(orthogonalityError(r.v, c.n, c.n, c.n), 16 * kEps);
    }
}

TEST(SvdReal, RandomMatricesReconstruct) {
    std::mt19937_64 rng(424242);
    const std::vector<std::pair<int64_t, int64_t>> shapes = {
        {1, 1}, {2, 2}, {3, 3}, {5, 5}, {8, 8}, {13, 13}, {21, 21}, {34, 34}, {60, 60},
        {7, 3}, {40, 10}, {60, 59}, {1, 6}, {3, 7}, {10, 40}, {59, 60}, {2, 60}, {60, 1}};
    for (auto [m, n] : shapes) {
        const Matrix a = randomMatrix(rng, m, n);
        const RealSvd r = realSvd(a, m, n, true);
        const double norm = frobenius(a);
        const double tol = 20.0 * double(std::max(m, n)) * kEps * norm;
        EXPECT_EQ(r.unconverged, 0) << m << "x" << n;
        expectDecreasing(r.s);
        EXPECT_LE(realResidual(a, r, m, n), tol) << m << "x" << n;
        EXPECT_LE(orthogonalityError(r.v, n, n, n), 20.0 * double(n) * kEps) << m << "x" << n;
        EXPECT_LE(orthogonalityError(r.u, m, n, std::min(m, n)), 20.0 * double(n) * kEps)
            << m << "x" << n;
        for (int64_t k = m; k < n; ++k) EXPECT_LE(r.s[size_t(k)], tol) << m << "x" << n;
        // Singular values: sum of squares is the Frobenius norm squared.
        double sq = 0.0;
        for (double s : r.s) sq += s * s;
        EXPECT_NEAR(std::sqrt(sq), norm, tol);

        // Without V: the same values.
        const RealSvd valuesOnly = realSvd(a, m, n, false);
        EXPECT_EQ(valuesOnly.unconverged, 0);
        for (int64_t k = 0; k < n; ++k)
            EXPECT_NEAR(valuesOnly.s[size_t(k)], r.s[size_t(k)], tol) << m << "x" << n;
    }
}

TEST(SvdReal, GradedAndRankDeficient) {
    // Columns scaled over 24 orders of magnitude, and a rank-2 product.
    std::mt19937_64 rng(3);
    const int64_t n = 12;
    Matrix graded = randomMatrix(rng, n, n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) graded[size_t(i * n + j)] *= std::pow(10.0, -2.0 * double(j));
    Matrix x = randomMatrix(rng, n, 2), y = randomMatrix(rng, 2, n), lowRank(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j)
            lowRank[size_t(i * n + j)] = x[size_t(i * 2)] * y[size_t(j)] +
                                         x[size_t(i * 2 + 1)] * y[size_t(n + j)];
    for (const Matrix* a : {&graded, &lowRank}) {
        const RealSvd r = realSvd(*a, n, n, true);
        const double norm = frobenius(*a);
        EXPECT_EQ(r.unconverged, 0);
        expectDecreasing(r.s);
        EXPECT_LE(realResidual(*a, r, n, n), 20.0 * double(n) * kEps * norm);
        EXPECT_LE(orthogonalityError(r.v, n, n, n), 20.0 * double(n) * kEps);
    }
    const RealSvd r = realSvd(lowRank, n, n, false);
    EXPECT_GT(r.s[1], 1e-3);
    EXPECT_LE(r.s[2], 20.0 * double(n) * kEps * frobenius(lowRank));
}

// Large matrices are bidiagonalised by panels: the results agree with those
// of the one-by-one loop up to rounding, around the size where panels start
// (512), with zero columns inside a panel, and with a matrix that is zero
// outside its leading 5-by-5 block (no reflections after the fifth step).
// Within a panel a step's left product is gathered while the previous
// step's right product passes: rank-deficient matrices (columns that cancel
// to rounding noise) and repeated columns exercise it; matrices scaled near
// the ends of the exponent range take the separate products instead. Below
// 512 both settings run the same loop: equal bit for bit. The values alone
// come out bit for bit as with the vectors (the same reduction and QR).
TEST(SvdReal, PanelsAgreeWithTheStepByStepLoop) {
    struct Case {
        int64_t m, n;
        // 0: random, 1: random with zero columns, 2: only a 5-by-5 block
        // non-zero, 3: rank 20, 4: columns in equal pairs, 5: random times
        // 2^400, 6: random times 2^-400
        int kind;
    };
    const std::vector<Case> cases = {{512, 512, 0}, {700, 520, 0}, {560, 530, 1}, {600, 520, 2},
                                     {511, 511, 0}, {513, 513, 0}, {545, 513, 3}, {520, 520, 4},
                                     {520, 520, 5}, {520, 520, 6}};
    struct Restore {
        ~Restore() { zem::setSvdPanels(true); }
    } restore;
    std::mt19937_64 rng(51);
    for (const Case& c : cases) {
        const int64_t m = c.m, n = c.n;
        Matrix a = randomMatrix(rng, m, n);
        const int64_t rank = 20;
        const Matrix x = randomMatrix(rng, m, rank), y = randomMatrix(rng, rank, n);
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j) {
                double& aij = a[size_t(i * n + j)];
                const bool zero = (c.kind == 1 && (j == 3 || j == 17 || j == 40)) ||
                                  (c.kind == 2 && (i >= 5 || j >= 5));
                if (zero) aij = 0.0;
                if (c.kind == 3) {
                    aij = 0.0;
                    for (int64_t k = 0; k < rank; ++k)
                        aij += x[size_t(i * rank + k)] * y[size_t(k * n + j)];
                }
                if (c.kind == 4 && j % 2 == 1) aij = a[size_t(i * n + j - 1)];
                if (c.kind == 5) aij = std::ldexp(aij, 400);
                if (c.kind == 6) aij = std::ldexp(aij, -400);
            }
        zem::setSvdPanels(true);
        const RealSvd blocked = realSvd(a, m, n, true);
        const RealSvd blockedValues = realSvd(a, m, n, false);
        zem::setSvdPanels(false);
        const RealSvd plain = realSvd(a, m, n, true);
        const RealSvd plainValues = realSvd(a, m, n, false);
        const double norm = frobenius(a);
        const double tol = 20.0 * double(n) * kEps * norm;
        EXPECT_EQ(blocked.unconverged, 0) << m << "x" << n;
        EXPECT_EQ(blockedValues.unconverged, 0) << m << "x" << n;
        expectDecreasing(blocked.s);
        for (int64_t k = 0; k < n; ++k) {
            EXPECT_NEAR(blocked.s[size_t(k)], plain.s[size_t(k)], tol) << m << "x" << n << " " << k;
            EXPECT_NEAR(blockedValues.s[size_t(k)], plainValues.s[size_t(k)], tol)
                << m << "x" << n << " " << k;
        }
        // The factors (slow to check: only where the panels' paths differ).
        if (n >= 512 && c.kind <= 3) {
            EXPECT_LE(realResidual(a, blocked, m, n), tol) << m << "x" << n;
            EXPECT_LE(orthogonalityError(blocked.v, n, n, n), 20.0 * double(n) * kEps)
                << m << "x" << n;
            EXPECT_LE(orthogonalityError(blocked.u, m, n, n), 20.0 * double(n) * kEps)
                << m << "x" << n;
        }
        for (int64_t k = 0; k < n; ++k) {
            EXPECT_EQ(blockedValues.s[size_t(k)], blocked.s[size_t(k)]) << m << "x" << n << " " << k;
            if (n < 512) {
                EXPECT_EQ(blocked.s[size_t(k)], plain.s[size_t(k)]) << m << "x" << n << " " << k;
            }
        }
        if (c.kind == 2) {
            EXPECT_GT(blocked.s[4], 1e-6);
            for (int64_t k = 5; k < n; ++k) EXPECT_LE(blocked.s[size_t(k)], tol) << k;
        }
        if (c.kind == 3 || c.kind == 4) {
            const int64_t r = c.kind == 3 ? rank : n / 2;
            EXPECT_GT(blocked.s[size_t(r - 1)], 1e-3) << m << "x" << n;
            for (int64_t k = r; k < n; ++k) EXPECT_LE(blockedValues.s[size_t(k)], tol) << k;
        }
    }
}

// A = H1 * D * H2 with Householder reflections H1 (m-by-m), H2 (n-by-n)
// and D m-by-n diagonal: the singular values are |D(k,k)|, among them
// repeated ones and zeros, at sizes that take the panels (several of them)
// and the one-by-one loop.
TEST(SvdReal, KnownValuesOfLargeMatrices) {
    struct Case {
        int64_t m, n;
    };
    const std::vector<Case> cases = {{600, 520}, {513, 513}, {511, 511}};
    std::mt19937_64 rng(77);
    for (const Case& c : cases) {
        const int64_t m = c.m, n = c.n;
        std::vector<double> d(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) {
            d[size_t(k)] = (k % 2 ? -1.0 : 1.0) * (1.0 + double(k) / double(n));
            if (k % 50 == 7) d[size_t(k)] = 0.0;                     // zeros
            if (k >= 100 && k < 106) d[size_t(k)] = 2.5;             // repeated
            if (k >= 200 && k < 204) d[size_t(k)] = 0x1p-30;         // small, repeated
        }
        const Matrix u = randomMatrix(rng, m, 1), v = randomMatrix(rng, n, 1);
        double uu = 0.0, vv = 0.0;
        for (double t : u) uu += t * t;
        for (double t : v) vv += t * t;
        // A = (I - 2uu'/uu) D (I - 2vv'/vv) = D - a*u*(D'u)' - b*(Dv)*v' + a*b*(u'Dv)*u*v'.
        const double alpha = 2.0 / uu, beta = 2.0 / vv;
        std::vector<double> dTu(static_cast<size_t>(n)), dv(static_cast<size_t>(m), 0.0);
        double uDv = 0.0;
        for (int64_t k = 0; k < n; ++k) {
            dTu[size_t(k)] = d[size_t(k)] * u[size_t(k)];
            dv[size_t(k)] = d[size_t(k)] * v[size_t(k)];
            uDv += u[size_t(k)] * d[size_t(k)] * v[size_t(k)];
        }
        Matrix a(size_t(m * n));
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < n; ++j)
                a[size_t(i * n + j)] = (i == j ? d[size_t(j)] : 0.0) -
                                       alpha * u[size_t(i)] * dTu[size_t(j)] -
                                       beta * dv[size_t(i)] * v[size_t(j)] +
                                       alpha * beta * uDv * u[size_t(i)] * v[size_t(j)];
        std::vector<double> expected(static_cast<size_t>(n));
        for (int64_t k = 0; k < n; ++k) expected[size_t(k)] = std::fabs(d[size_t(k)]);
        std::sort(expected.begin(), expected.end(), std::greater<double>());
        const double tol = 20.0 * double(n) * kEps * expected[0];
        for (bool withV : {false, true}) {
            const RealSvd r = realSvd(a, m, n, withV);
            EXPECT_EQ(r.unconverged, 0) << m << "x" << n;
            for (int64_t k = 0; k < n; ++k)
                EXPECT_NEAR(r.s[size_t(k)], expected[size_t(k)], tol) << m << "x" << n << " " << k;
            if (withV && n >= 512) {
                EXPECT_LE(realResidual(a, r, m, n), tol * std::sqrt(double(n))) << m << "x" << n;
            }
        }
    }
}

TEST(SvdReal, NaNIsReportedAsNotConverged) {
    const Matrix a = {1, 2, kNaN, 4, 5, 6};
    const RealSvd r = realSvd(a, 3, 2, false);
    EXPECT_EQ(r.unconverged, 1);
    EXPECT_TRUE(std::isnan(r.s[1]));
    // A large one (panels), the NaN inside the first panel.
    std::mt19937_64 rng(8);
    const int64_t n = 520;
    Matrix big = randomMatrix(rng, n, n);
    big[size_t(40 * n + 9)] = kNaN;
    const RealSvd rb = realSvd(big, n, n, false);
    EXPECT_EQ(rb.unconverged, 1);
    EXPECT_TRUE(std::isnan(rb.s[size_t(n - 1)]));
}

// ---------------------------------------------------------------------------
// Complex
// ---------------------------------------------------------------------------

struct ComplexSvd {
    Matrix uRe, uIm, vRe, vIm;
    std::vector<double> s;
    bool ok = false;
};

ComplexSvd complexSvd(const Matrix& aRe, const Matrix& aIm, int64_t m, int64_t n, int64_t nU,
                      int64_t nV) {
    ComplexSvd r;
    Matrix re = aRe, im = aIm;
    r.s.assign(size_t(n), kNaN);
    r.uRe.assign(size_t(m * nU), kNaN);
    r.uIm.assign(size_t(m * nU), kNaN);
    r.vRe.assign(size_t(n * nV), kNaN);
    r.vIm.assign(size_t(n * nV), kNaN);
    int64_t work = 4 * n;
    if (m < n) work += 2 * n * n;
    if (nU > 0 && m < n) work += 2 * n * n;
    if (nV > 0 && nV < n) work += 2 * n * n;
    std::vector<double> w(size_t(work), kNaN);
    r.ok = zem::computeSvdComplex(re.data(), im.data(), m, n, r.s.data(),
                                  nU > 0 ? r.uRe.data() : nullptr, r.uIm.data(), nU,
                                  nV > 0 ? r.vRe.data() : nullptr, r.vIm.data(), nV, w.data());
    if (m < n) {  // the input is kept
        EXPECT_EQ(re, aRe);
        EXPECT_EQ(im, aIm);
    }
    return r;
}

// ||U(:, 0..r-1) * diag(s) * V(:, 0..r-1)^H - A||_F, r = min(m, n, nU, nV).
double complexResidual(const Matrix& aRe, const Matrix& aIm, const ComplexSvd& r, int64_t m,
                       int64_t n, int64_t nU, int64_t nV) {
    const int64_t rank = std::min({m, n, nU, nV});
    double sum = 0.0;
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double xr = -aRe[size_t(i * n + j)], xi = -aIm[size_t(i * n + j)];
            for (int64_t k = 0; k < rank; ++k) {
                const double ur = r.uRe[size_t(i * nU + k)], ui = r.uIm[size_t(i * nU + k)];
                const double vr = r.vRe[size_t(j * nV + k)], vi = -r.vIm[size_t(j * nV + k)];
                xr += r.s[size_t(k)] * (ur * vr - ui * vi);
                xi += r.s[size_t(k)] * (ur * vi + ui * vr);
            }
            sum += xr * xr + xi * xi;
        }
    return std::sqrt(sum);
}

// max |Q^H Q - I| over the first `cols` columns of the rows-by-stride complex
// matrix.
double unitaryError(const Matrix& re, const Matrix& im, int64_t rows, int64_t stride,
                    int64_t cols) {
    double worst = 0.0;
    for (int64_t k = 0; k < cols; ++k)
        for (int64_t l = 0; l < cols; ++l) {
            double dr = 0.0, di = 0.0;
            for (int64_t i = 0; i < rows; ++i) {
                const double ar = re[size_t(i * stride + k)], ai = -im[size_t(i * stride + k)];
                const double br = re[size_t(i * stride + l)], bi = im[size_t(i * stride + l)];
                dr += ar * br - ai * bi;
                di += ar * bi + ai * br;
            }
            worst = std::max(worst, std::hypot(dr - (k == l ? 1.0 : 0.0), di));
        }
    return worst;
}

TEST(SvdComplex, OneByOne) {
    const ComplexSvd r = complexSvd({-3}, {0}, 1, 1, 1, 1);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.s[0], 3.0);
    EXPECT_EQ(r.uRe[0], -1.0);
    EXPECT_EQ(r.uIm[0], 0.0);
    EXPECT_EQ(r.vRe[0], 1.0);
    EXPECT_EQ(r.vIm[0], 0.0);

    // 3 - 4i has modulus 5.
    const ComplexSvd c = complexSvd({3}, {-4}, 1, 1, 1, 1);
    ASSERT_TRUE(c.ok);
    EXPECT_NEAR(c.s[0], 5.0, 4 * kEps);
    EXPECT_LE(complexResidual({3}, {-4}, c, 1, 1, 1, 1), 20 * kEps);
}

TEST(SvdComplex, DiagonalGivesSortedValues) {
    const Matrix re = {1, 0, 0, 0, 0, 0, 0, 0, 2}, im = {0, 0, 0, 0, 3, 0, 0, 0, 0};
    const ComplexSvd r = complexSvd(re, im, 3, 3, 3, 3);
    ASSERT_TRUE(r.ok);
    EXPECT_NEAR(r.s[0], 3.0, 4 * kEps);
    EXPECT_NEAR(r.s[1], 2.0, 4 * kEps);
    EXPECT_NEAR(r.s[2], 1.0, 4 * kEps);
    EXPECT_LE(complexResidual(re, im, r, 3, 3, 3, 3), 20 * kEps);
}

TEST(SvdComplex, RandomMatricesReconstruct) {
    std::mt19937_64 rng(8080);
    struct Shape {
        int64_t m, n, nU, nV;
    };
    const std::vector<Shape> shapes = {
        {1, 1, 1, 1},    {2, 2, 2, 2},   {4, 4, 4, 4},    {9, 9, 9, 9},    {30, 30, 30, 30},
        {60, 60, 60, 60}, {7, 3, 3, 3},  {7, 3, 7, 3},    {12, 5, 9, 2},   {40, 20, 40, 20},
        {3, 7, 3, 7},    {3, 7, 7, 7},   {5, 12, 5, 12},  {5, 12, 2, 5},   {1, 6, 1, 6},
        {20, 45, 20, 45}};
    for (const Shape& sh : shapes) {
        const Matrix re = randomMatrix(rng, sh.m, sh.n), im = randomMatrix(rng, sh.m, sh.n);
        const ComplexSvd r = complexSvd(re, im, sh.m, sh.n, sh.nU, sh.nV);
        ASSERT_TRUE(r.ok) << sh.m << "x" << sh.n;
        const double norm = frobenius(re, im);
        const double tol = 30.0 * double(std::max(sh.m, sh.n)) * kEps * norm;
        expectDecreasing(r.s);
        // With m < n only the first m columns of the truncated U are
        // orthonormal; the others belong to zero singular values.
        EXPECT_LE(unitaryError(r.uRe, r.uIm, sh.m, sh.nU, std::min(sh.m, sh.nU)),
                  30.0 * double(sh.n) * kEps)
            << sh.m << "x" << sh.n << " nU=" << sh.nU;
        EXPECT_LE(unitaryError(r.vRe, r.vIm, sh.n, sh.nV, sh.nV), 30.0 * double(sh.n) * kEps)
            << sh.m << "x" << sh.n << " nV=" << sh.nV;
        if (sh.nU >= std::min(sh.m, sh.n) && sh.nV >= std::min(sh.m, sh.n)) {
            EXPECT_LE(complexResidual(re, im, r, sh.m, sh.n, sh.nU, sh.nV), tol)
                << sh.m << "x" << sh.n;
        }
        for (int64_t k = sh.m; k < sh.n; ++k) EXPECT_LE(r.s[size_t(k)], tol);

        // The values alone, from the real embedding.
        std::vector<double> s(size_t(sh.n), kNaN),
            work(size_t(4 * sh.m * sh.n + 6 * sh.n + 1), kNaN);
        uint8_t unconverged = 0xFF;
        zem::computeComplexSvdValues(re.data(), im.data(), sh.m, sh.n, s.data(), work.data(),
                                     &unconverged);
        EXPECT_EQ(unconverged, 0);
        for (int64_t k = 0; k < sh.n; ++k)
            EXPECT_NEAR(s[size_t(k)], r.s[size_t(k)], tol) << sh.m << "x" << sh.n << " k=" << k;
    }
}

TEST(SvdComplex, ValuesAreWrittenWithoutUOrV) {
    std::mt19937_64 rng(23);
    for (auto [m, n] : {std::pair<int64_t, int64_t>{5, 3}, {3, 5}}) {
        const Matrix re = randomMatrix(rng, m, n), im = randomMatrix(rng, m, n);
        const ComplexSvd full = complexSvd(re, im, m, n, std::min(m, n), n);
        ASSERT_TRUE(full.ok);
        for (auto [nU, nV] : {std::pair<int64_t, int64_t>{0, 0}, {std::min(m, n), 0}, {0, n}}) {
            const ComplexSvd r = complexSvd(re, im, m, n, nU, nV);
            ASSERT_TRUE(r.ok);
            for (int64_t k = 0; k < n; ++k)
                EXPECT_NEAR(r.s[size_t(k)], full.s[size_t(k)], 1e-14) << m << "x" << n;
        }
    }
}

TEST(SvdComplex, RealInputAgreesWithTheRealKernel) {
    std::mt19937_64 rng(17);
    const int64_t m = 6, n = 4;
    const Matrix a = randomMatrix(rng, m, n), zeros(size_t(m * n), 0.0);
    const RealSvd real = realSvd(a, m, n, false);
    std::vector<double> s(static_cast<size_t>(n)), work(size_t(4 * m * n + 6 * n + 1));
    uint8_t unconverged = 0xFF;
    zem::computeComplexSvdValues(a.data(), zeros.data(), m, n, s.data(), work.data(),
                                 &unconverged);
    EXPECT_EQ(unconverged, 0);
    for (int64_t k = 0; k < n; ++k) EXPECT_NEAR(s[size_t(k)], real.s[size_t(k)], 1e-14);
}

TEST(SvdComplex, NaNFailsInsteadOfLooping) {
    const Matrix re = {1, 2, 3, kNaN}, im = {0, 1, 0, 0};
    const ComplexSvd r = complexSvd(re, im, 2, 2, 2, 2);
    EXPECT_FALSE(r.ok);

    std::vector<double> s(2), work(4 * 4 + 12 + 1);
    uint8_t unconverged = 0;
    zem::computeComplexSvdValues(re.data(), im.data(), 2, 2, s.data(), work.data(),
                                 &unconverged);
    EXPECT_EQ(unconverged, 1);
}

}  // namespace
