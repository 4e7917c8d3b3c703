#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "kernels/eigen.h"

namespace {

using Complex = std::complex<double>;
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Componentwise backward error of z as a root of the polynomial:
// |p(z)| / sum |c_k| |z|^(n-k). cIm may be empty.
double backwardError(const std::vector<double>& cRe, const std::vector<double>& cIm, Complex z) {
    Complex p = 0.0;
    double bound = 0.0;
    for (size_t k = 0; k < cRe.size(); ++k) {
        const Complex c(cRe[k], cIm.empty() ? 0.0 : cIm[k]);
        p = p * z + c;
        bound = bound * std::abs(z) + std::abs(c);
    }
    return bound == 0.0 ? 0.0 : std::abs(p) / bound;
}

struct Roots {
    std::vector<double> re, im;
    bool result = false;
    uint8_t unconverged = 0xFF;
};

Roots realRoots(std::vector<double> c) {
    const int64_t n = int64_t(c.size()) - 1;
    Roots r;
    r.re.assign(size_t(n), kNaN);
    r.im.assign(size_t(n), kNaN);
    std::vector<double> work(size_t(n * n + n), kNaN);
    r.result = zem::findRealPolyRoots(c.data(), n, r.re.data(), r.im.data(), work.data(),
                                      &r.unconverged);
    return r;
}

Roots realRootsLaguerre(std::vector<double> c) {
    const int64_t n = int64_t(c.size()) - 1;
    Roots r;
    r.re.assign(size_t(n), kNaN);
    r.im.assign(size_t(n), kNaN);
    r.result = zem::findRealPolyRootsLaguerre(c.data(), n, r.re.data(), r.im.data(),
                                              &r.unconverged);
    return r;
}

Roots complexRoots(std::vector<double> cRe, std::vector<double> cIm, bool laguerre) {
    const int64_t n = int64_t(cRe.size()) - 1;
    Roots r;
    r.re.assign(size_t(n), kNaN);
    r.im.assign(size_t(n), kNaN);
    if (laguerre) {
        zem::findComplexPolyRootsLaguerre(cRe.data(), cIm.data(), n, r.re.data(), r.im.data(),
                                          &r.unconverged);
    } else {
        std::vector<double> work(size_t(2 * n * n + 2 * n), kNaN);
        zem::findComplexPolyRoots(cRe.data(), cIm.data(), n, r.re.data(), r.im.data(),
                                  work.data(), &r.unconverged);
    }
    return r;
}

// Every expected root has a computed one within tol, matched one to one.
void expectSameRoots(const Roots& got, std::vector<Complex> want, double tol) {
    ASSERT_EQ(got.re.size(), want.size());
    for (size_t k = 0; k < got.re.size(); ++k) {
        const Complex z(got.re[k], got.im[k]);
        auto best = std::min_element(want.begin(), want.end(), [&](Complex a, Complex b) {
            return std::abs(a - z) < std::abs(b - z);
        });
        ASSERT_NE(best, want.end());
        EXPECT_LE(std::abs(*best - z), tol) << "root " << k << " = " << z;
        want.erase(best);
    }
}

// ---------------------------------------------------------------------------
// Companion-matrix entries
// ---------------------------------------------------------------------------

TEST(FindRealPolyRoots, SmallCases) {
    struct Case {
        std::vector<double> c, re, im;
        bool complex;
    };
    const std::vector<Case> cases = {
        {{5}, {}, {}, false},
        {{2, -6}, {3}, {0}, false},
        {{1, 0, 0}, {0, 0}, {0, 0}, false},
        {{1, -3, 2}, {2, 1}, {0, 0}, false},  // the eigenvalue kernel's order
        {{1, 0, 1}, {0, 0}, {1, -1}, true},
        {{1, -1, 0, 0}, {1, 0, 0}, {0, 0, 0}, false},  // zero roots last
    };
    for (const Case& c : cases) {
        const Roots r = realRoots(c.c);
        EXPECT_EQ(r.result, c.complex) << c.c.size();
        EXPECT_EQ(r.unconverged, 0);
        for (size_t k = 0; k < c.re.size(); ++k) {
            EXPECT_NEAR(r.re[k], c.re[k], 1e-15) << c.c.size() << " k=" << k;
            EXPECT_EQ(r.im[k], c.im[k]) << c.c.size() << " k=" << k;
        }
    }
}

TEST(FindRealPolyRoots, RandomPolynomialsHaveSmallBackwardErrors) {
    std::mt19937_64 rng(2718);
    std::normal_distribution<double> dist;
    for (int64_t n = 1; n <= 60; ++n) {
        std::vector<double> c(size_t(n + 1));
        for (double& x : c) x = dist(rng);
        const Roots r = realRoots(c);
        EXPECT_EQ(r.unconverged, 0);
        bool anyComplex = false;
        for (int64_t k = 0; k < n; ++k) {
            const Complex z(r.re[size_t(k)], r.im[size_t(k)]);
            EXPECT_LE(backwardError(c, {}, z), 20.0 * double(n) * kEps) << "n=" << n;
            if (r.im[size_t(k)] > 0) {  // pairs: neighbours, exact conjugates
                anyComplex = true;
                ASSERT_LT(k + 1, n);
                EXPECT_EQ(r.re[size_t(k + 1)], r.re[size_t(k)]);
                EXPECT_EQ(r.im[size_t(k + 1)], -r.im[size_t(k)]);
                ++k;
            }
        }
        EXPECT_EQ(r.result, anyComplex) << "n=" << n;
    }
}

TEST(FindRealPolyRoots, WilkinsonPolynomial) {
    // prod (x - k), k = 1..20, with its coefficients rounded to doubles: the
    // roots of that polynomial are far from 1..20 in places, but each one
    // computed must have a tiny backward error.
    std::vector<double> roots(20), c(21);
    for (int k = 0; k < 20; ++k) roots[size_t(k)] = k + 1;
    zem::buildPolyFromRealRoots(roots.data(), 20, c.data());
    for (bool laguerre : {false, true}) {
        const Roots r = laguerre ? realRootsLaguerre(c) : realRoots(c);
        EXPECT_EQ(r.unconverged, 0);
        double sum = 0.0;
        for (size_t k = 0; k < 20; ++k) {
            const Complex z(r.re[k], r.im[k]);
            EXPECT_LE(backwardError(c, {}, z), 20.0 * 20.0 * kEps) << "laguerre " << laguerre;
            EXPECT_GT(std::abs(z), 0.5);  // no spurious zero roots
            sum += r.re[k];
        }
        EXPECT_NEAR(sum, 210.0, 1e-9);  // the sum of the roots is -c[1]
        EXPECT_NEAR(std::min_element(r.re.begin(), r.re.end()).operator*(), 1.0, 1e-9);
    }
}

TEST(FindRealPolyRoots, FallbackFailureIsReported) {
    // NaN stops the eigenvalue iteration; Laguerre cannot converge either.
    const Roots r = realRoots({1, kNaN, 2, 3});
    EXPECT_EQ(r.unconverged, 1);
}

// ---------------------------------------------------------------------------
// Laguerre, real coefficients
// ---------------------------------------------------------------------------

TEST(FindRealPolyRootsLaguerre, QuadraticsAndPairs) {
    // x^2 + 1 by the degree-2 formula: +i first.
    Roots r = realRootsLaguerre({1, 0, 1});
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.re, (std::vector<double>{0, 0}));
    EXPECT_EQ(r.im, (std::vector<double>{1, -1}));
    EXPECT_EQ(r.unconverged, 0);

    // 2x^2 - 6x + 4 is normalised first.
    r = realRootsLaguerre({2, -6, 4});
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.re, (std::vector<double>{2, 1}));
    EXPECT_EQ(r.im, (std::vector<double>{0, 0}));

    // Discriminant -2^-50: sqrt(-g) = 2^-25 < 1e-7 gives the real double root.
    r = realRootsLaguerre({1, -2, 1 + std::ldexp(1.0, -52)});
    EXPECT_FALSE(r.result);
    EXPECT_EQ(r.re, (std::vector<double>{1, 1}));
    EXPECT_EQ(r.im, (std::vector<double>{0, 0}));

    // x^3 (zero roots at the end) times x - 4.
    r = realRootsLaguerre({1, -4, 0, 0, 0});
    EXPECT_EQ(r.re, (std::vector<double>{4, 0, 0, 0}));
}

TEST(FindRealPolyRootsLaguerre, CubicWithAComplexPairFoundFirst) {
    // (x + 10)(x^2 - 2x + 2): the search from 1 leaves the real axis and finds
    // 1 +- i, stored at the two highest indices (negative part lower); the
    // linear remainder gives -10.
    const Roots r = realRootsLaguerre({1, 8, -18, 20});
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.unconverged, 0);
    EXPECT_NEAR(r.re[2], 1.0, 1e-12);
    EXPECT_NEAR(r.im[2], 1.0, 1e-12);
    EXPECT_EQ(r.re[1], r.re[2]);
    EXPECT_EQ(r.im[1], -r.im[2]);
    EXPECT_NEAR(r.re[0], -10.0, 1e-11);
    EXPECT_EQ(r.im[0], 0.0);
}

TEST(FindRealPolyRootsLaguerre, StationaryPointIsNoRoot) {
    // (x - 1)^3 + 6: at the start x = 1, p' = p'' = 0 and p = 6. Stopping
    // there would take 1 as a root.
    const std::vector<double> c = {1, -3, 3, 5};
    const Roots r = realRootsLaguerre(c);
    EXPECT_EQ(r.unconverged, 0);
    const double cubeRoot = std::cbrt(6.0);
    expectSameRoots(r,
                    {{1 - cubeRoot, 0},
                     {1 + cubeRoot / 2, cubeRoot * std::sqrt(3.0) / 2},
                     {1 + cubeRoot / 2, -cubeRoot * std::sqrt(3.0) / 2}},
                    1e-9);
}

TEST(FindRealPolyRootsLaguerre, RandomPolynomials) {
    std::mt19937_64 rng(31);
    std::normal_distribution<double> dist;
    for (int64_t n = 1; n <= 20; ++n) {
        std::vector<double> c(size_t(n + 1));
        for (double& x : c) x = dist(rng);
        const Roots r = realRootsLaguerre(c);
        EXPECT_EQ(r.unconverged, 0) << "n=" << n;
        for (int64_t k = 0; k < n; ++k) {
            // Laguerre stops at a step below 1e-9, not at rounding level, and
            // deflation passes each error on.
            EXPECT_LE(backwardError(c, {}, Complex(r.re[size_t(k)], r.im[size_t(k)])), 1e-7)
                << "n=" << n;
        }
    }
}

TEST(FindRealPolyRootsLaguerre, NonConvergenceIsReported) {
    Roots r = realRootsLaguerre({1, kNaN, 1, 1});
    EXPECT_EQ(r.unconverged, 1);
    EXPECT_EQ(r.re[2], 30.0);  // the stand-in value after 30 failed starts
}

// ---------------------------------------------------------------------------
// Complex coefficients
// ---------------------------------------------------------------------------

TEST(FindComplexPolyRoots, SmallCases) {
    for (bool laguerre : {false, true}) {
        // (z - i)(z - 2) = z^2 - (2 + i) z + 2i.
        Roots r = complexRoots({1, -2, 0}, {0, -1, 2}, laguerre);
        EXPECT_EQ(r.unconverged, 0);
        expectSameRoots(r, {{0, 1}, {2, 0}}, 1e-12);

        // (1 + i) z - 2: root 1 - i.
        r = complexRoots({1, -2}, {1, 0}, laguerre);
        EXPECT_NEAR(r.re[0], 1.0, 1e-15);
        EXPECT_NEAR(r.im[0], -1.0, 1e-15);

        // z^2 - i z: the zero root stands last.
        r = complexRoots({1, 0, 0}, {0, -1, 0}, laguerre);
        EXPECT_EQ(r.re[1], 0.0);
        EXPECT_EQ(r.im[1], 0.0);
        EXPECT_NEAR(r.re[0], 0.0, 1e-15);
        EXPECT_NEAR(r.im[0], 1.0, 1e-15);
    }
}

TEST(FindComplexPolyRootsLaguerre, NegligibleImaginaryPartsGoToTheRealSolver) {
    // Re + Im == Re for every coefficient: solved as x^2 - 3x + 2 by the
    // degree-2 formula, larger root first.
    const Roots r = complexRoots({1, -3, 2}, {1e-20, 0, 1e-20}, true);
    EXPECT_EQ(r.re, (std::vector<double>{2, 1}));
    EXPECT_EQ(r.im, (std::vector<double>{0, 0}));
}

TEST(FindComplexPolyRootsLaguerre, AttemptsAreBounded) {
    const Roots r = complexRoots({1, kNaN, 1}, {0, 1, 0}, true);
    EXPECT_EQ(r.unconverged, 1);
}

TEST(FindComplexPolyRoots, RandomPolynomialsHaveSmallBackwardErrors) {
    std::mt19937_64 rng(1618);
    std::normal_distribution<double> dist;
    for (int64_t n = 1; n <= 60; ++n) {
        std::vector<double> cRe(size_t(n + 1)), cIm(size_t(n + 1));
        for (double& x : cRe) x = dist(rng);
        for (double& x : cIm) x = dist(rng);
        const Roots r = complexRoots(cRe, cIm, false);
        EXPECT_EQ(r.unconverged, 0);
        for (int64_t k = 0; k < n; ++k)
            EXPECT_LE(backwardError(cRe, cIm, Complex(r.re[size_t(k)], r.im[size_t(k)])),
                      200.0 * double(n) * kEps)
                << "n=" << n << " k=" << k;
        if (n <= 16) {  // Laguerre: see the real case for the tolerance
            const Roots l = complexRoots(cRe, cIm, true);
            EXPECT_EQ(l.unconverged, 0);
            for (int64_t k = 0; k < n; ++k)
                EXPECT_LE(backwardError(cRe, cIm, Complex(l.re[size_t(k)], l.im[size_t(k)])),
                          1e-7)
                    << "n=" << n << " k=" << k;
        }
    }
}

// ---------------------------------------------------------------------------
// Single roots
// ---------------------------------------------------------------------------

TEST(FindRootLaguerre, SingleRoots) {
    // x^2 - 2 along the real axis from 1.
    const double c[3] = {1, 0, -2};
    double x = 1.0, y = -1.0;
    EXPECT_TRUE(zem::findRootLaguerreReal(c, 2, &x, &y, 1e-7));
    EXPECT_NEAR(x, std::sqrt(2.0), 1e-15);
    EXPECT_EQ(y, -1.0);

    // x^3 - 1 from x = -1 + 0.5i in complex mode: a root of the pair, y > 0.
    const double cubic[4] = {1, 0, 0, -1};
    x = -1.0;
    y = 0.5;
    EXPECT_TRUE(zem::findRootLaguerreReal(cubic, 3, &x, &y, 1e-7));
    EXPECT_NEAR(x, -0.5, 1e-12);
    EXPECT_NEAR(y, std::sqrt(3.0) / 2, 1e-12);

    // z^2 + 1 with complex coefficients from 1 - i.
    const double re[3] = {1, 0, 1}, im[3] = {0, 0, 0};
    x = 1.0;
    y = -1.0;
    EXPECT_TRUE(zem::findRootLaguerreComplex(re, im, 2, &x, &y, 1e-7));
    EXPECT_NEAR(std::abs(Complex(x, y) * Complex(x, y) + 1.0), 0.0, 1e-14);

    // A NaN coefficient is no convergence.
    const double bad[3] = {1, kNaN, 1};
    x = 1.0;
    y = -1.0;
    EXPECT_FALSE(zem::findRootLaguerreReal(bad, 2, &x, &y, 1e-7));
}

}  // namespace
