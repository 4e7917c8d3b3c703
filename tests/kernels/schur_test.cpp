// Schur decompositions and matrix functions of the Schur form.
#include "kernels/linalg.h"
#include "kernels/reflect_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace zem;
using Vec = std::vector<double>;
using cd = std::complex<double>;

const double kEps = std::numeric_limits<double>::epsilon();

Vec zerosOf(int64_t count) { return Vec(static_cast<size_t>(count), 0.0); }

Vec identity(int64_t n) {
    Vec e = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i) e[i * n + i] = 1.0;
    return e;
}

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

Vec difference(const Vec& a, const Vec& b) {
    Vec d(a.size());
    for (size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

Vec multiply(const Vec& a, const Vec& b, int64_t n) {
    Vec c = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t l = 0; l < n; ++l)
            for (int64_t j = 0; j < n; ++j) c[i * n + j] += a[i * n + l] * b[l * n + j];
    return c;
}

Vec transpose(const Vec& a, int64_t n) {
    Vec t = zerosOf(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) t[j * n + i] = a[i * n + j];
    return t;
}

struct CMat {
    Vec re, im;
};

CMat zerosC(int64_t count) { return {zerosOf(count), zerosOf(count)}; }

CMat multiplyC(const CMat& a, const CMat& b, int64_t n) {
    CMat c = zerosC(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t l = 0; l < n; ++l)
            for (int64_t j = 0; j < n; ++j) {
                const double ar = a.re[i * n + l], ai = a.im[i * n + l];
                const double br = b.re[l * n + j], bi = b.im[l * n + j];
                c.re[i * n + j] += ar * br - ai * bi;
                c.im[i * n + j] += ar * bi + ai * br;
            }
    return c;
}

CMat adjoint(const CMat& a, int64_t n) {
    CMat t = zerosC(n * n);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            t.re[j * n + i] = a.re[i * n + j];
            t.im[j * n + i] = -a.im[i * n + j];
        }
    return t;
}

double frobeniusC(const CMat& a) { return std::hypot(frobenius(a.re), frobenius(a.im)); }

CMat differenceC(const CMat& a, const CMat& b) {
    return {difference(a.re, b.re), difference(a.im, b.im)};
}

struct RealSchur {
    bool ok = false;
    Vec t, u;
    uint8_t flag = 7;
};

RealSchur realSchur(const Vec& a, int64_t n) {
    RealSchur s;
    s.t = a;
    s.u = zerosOf(n * n);
    Vec work = zerosOf(n > 1 ? n - 1 : 1);
    s.ok = computeRealSchur(s.t.data(), n, s.u.data(), &s.flag, work.data());
    return s;
}

// Checks U*T*U^T = A, U^T*U = I and the structure of a real Schur form.
void checkRealSchur(const Vec& a, int64_t n, const RealSchur& s, double factor = 8.0) {
    ASSERT_TRUE(s.ok) << n;
    const Vec ut = transpose(s.u, n);
    EXPECT_LE(frobenius(difference(multiply(ut, s.u, n), identity(n))), factor * n * kEps) << n;
    const Vec back = multiply(multiply(s.u, s.t, n), ut, n);
    EXPECT_LE(frobenius(difference(back, a)), factor * n * kEps * frobenius(a)) << n;
    bool anyPair = false;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t k = 0; k + 1 < i; ++k) ASSERT_EQ(s.t[i * n + k], 0.0);
    for (int64_t j = 1; j < n; ++j) {
        const double c = s.t[j * n + j - 1];
        if (c == 0.0) continue;
        if (j + 1 < n) {
            EXPECT_EQ(s.t[(j + 1) * n + j], 0.0) << "consecutive subdiagonals";
        }
        // The 2-by-2 block has complex eigenvalues.
        const double a11 = s.t[(j - 1) * n + j - 1], b = s.t[(j - 1) * n + j],
                     d = s.t[j * n + j];
        const double m = a11 - d;
        EXPECT_LT(4.0 * b * c + m * m, 0.0);
        anyPair = true;
    }
    EXPECT_EQ(s.flag, anyPair ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Real Schur form
// ---------------------------------------------------------------------------

TEST(ComputeRealSchur, RandomMatrices) {
    std::mt19937_64 rng(1201);
    for (int64_t n : {1, 2, 3, 4, 5, 6, 7, 8, 10, 13, 17, 24, 32, 60}) {
        const Vec a = randomMatrix(rng, n * n);
        checkRealSchur(a, n, realSchur(a, n));
    }
}

TEST(ComputeRealSchur, SymmetricMatricesBecomeDiagonal) {
    std::mt19937_64 rng(1202);
    for (int64_t n : {3, 8, 20}) {
        Vec a = randomMatrix(rng, n * n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) a[i * n + j] = a[j * n + i];
        const RealSchur s = realSchur(a, n);
        checkRealSchur(a, n, s);
        EXPECT_EQ(s.flag, 0);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = i + 1; j < n; ++j)
                EXPECT_LE(std::fabs(s.t[i * n + j]), 1e-12 * frobenius(a));
    }
}

TEST(ComputeRealSchur, OneByOneAndEmpty) {
    const RealSchur s = realSchur({-3.5}, 1);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.t[0], -3.5);
    EXPECT_EQ(s.u[0], 1.0);
    EXPECT_EQ(s.flag, 0);
    uint8_t flag = 9;
    EXPECT_FALSE(computeRealSchur(nullptr, 0, nullptr, &flag, nullptr));
    EXPECT_EQ(flag, 9);
}

TEST(ComputeRealSchur, TwoByTwoRealEigenvalueOrder) {
    // a >= d: the larger eigenvalue first. [4 1; 2 3] has eigenvalues 5, 2.
    RealSchur s = realSchur({4.0, 1.0, 2.0, 3.0}, 2);
    checkRealSchur({4.0, 1.0, 2.0, 3.0}, 2, s);
    EXPECT_EQ(s.t[2], 0.0);
    EXPECT_NEAR(s.t[0], 5.0, 1e-14);
    EXPECT_NEAR(s.t[3], 2.0, 1e-14);
    // a < d: the smaller eigenvalue first. [3 2; 1 4] has eigenvalues 2, 5.
    s = realSchur({3.0, 2.0, 1.0, 4.0}, 2);
    checkRealSchur({3.0, 2.0, 1.0, 4.0}, 2, s);
    EXPECT_NEAR(s.t[0], 2.0, 1e-14);
    EXPECT_NEAR(s.t[3], 5.0, 1e-14);
}

TEST(ComputeRealSchur, TwoByTwoComplexPairStaysABlock) {
    const Vec a = {1.0, -2.0, 3.0, 0.5};
    const RealSchur s = realSchur(a, 2);
    checkRealSchur(a, 2, s);
    EXPECT_EQ(s.flag, 1);
    EXPECT_EQ(s.t, a);  // already in Schur form
    EXPECT_EQ(s.u, identity(2));
}

TEST(ComputeRealSchur, WithoutU) {
    std::mt19937_64 rng(1203);
    const int64_t n = 9;
    const Vec a = randomMatrix(rng, n * n);
    const RealSchur s = realSchur(a, n);
    Vec t = a, work = zerosOf(n);
    ASSERT_TRUE(computeRealSchur(t.data(), n, nullptr, nullptr, work.data()));
    EXPECT_EQ(t, s.t);
}

TEST(ComputeRealSchur, HardStructuredMatrices) {
    // Cyclic permutations (eigenvalues the roots of unity, where plain shifts
    // stall), a Jordan-like block, a companion matrix, integer matrices.
    for (int64_t n : {3, 4, 5, 8}) {
        Vec p = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i) p[i * n + (i + 1) % n] = 1.0;
        checkRealSchur(p, n, realSchur(p, n), 16.0);
    }
    {
        const int64_t n = 6;
        Vec j = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i) {
            j[i * n + i] = 2.0;
            if (i + 1 < n) j[i * n + i + 1] = 1.0;
        }
        checkRealSchur(j, n, realSchur(j, n), 16.0);
    }
    {
        // Companion matrix of (x-1)(x-2)(x-3)(x-4)(x+5).
        const int64_t n = 5;
        const double roots[] = {1.0, 2.0, 3.0, 4.0, -5.0};
        Vec coef = {1.0};
        for (double r : roots) {
            Vec next(coef.size() + 1, 0.0);
            for (size_t i = 0; i < coef.size(); ++i) {
                next[i] += coef[i];
                next[i + 1] -= r * coef[i];
            }
            coef = next;
        }
        Vec comp = zerosOf(n * n);
        for (int64_t j = 0; j < n; ++j) comp[j] = -coef[static_cast<size_t>(j + 1)];
        for (int64_t i = 1; i < n; ++i) comp[i * n + i - 1] = 1.0;
        const RealSchur s = realSchur(comp, n);
        checkRealSchur(comp, n, s, 64.0);
        std::vector<double> diag;
        for (int64_t i = 0; i < n; ++i) diag.push_back(s.t[i * n + i]);
        std::sort(diag.begin(), diag.end());
        const double want[] = {-5.0, 1.0, 2.0, 3.0, 4.0};
        for (int i = 0; i < 5; ++i) EXPECT_NEAR(diag[i], want[i], 1e-9);
    }
    for (int64_t n : {4, 7}) {
        Vec m = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) m[i * n + j] = double((i * 7 + j * 3) % 5) - 2.0;
        checkRealSchur(m, n, realSchur(m, n), 16.0);
    }
    {
        // Zero matrix and an already triangular matrix.
        checkRealSchur(zerosOf(16), 4, realSchur(zerosOf(16), 4));
        const Vec tri = {1, 2, 3, 0, 4, 5, 0, 0, 6};
        const RealSchur s = realSchur(tri, 3);
        checkRealSchur(tri, 3, s);
        EXPECT_EQ(s.t, tri);
    }
}

TEST(PerformFrancisStepReal, IsASimilarity) {
    std::mt19937_64 rng(1204);
    const int64_t n = 7;
    Vec a = randomMatrix(rng, n * n);
    Vec h = a, q = zerosOf(n * n), work = zerosOf(n);
    reduceToHessenbergReal(h.data(), n, q.data(), work.data());
    // Split off row 0 and the last row, so that rows 1 .. n-2 are active.
    h[1 * n + 0] = 0.0;
    h[(n - 1) * n + (n - 2)] = 0.0;
    for (double sigma : {0.0, 0.18}) {
        Vec t = h, u = identity(n);
        performFrancisStepReal(t.data(), n, 1, 1, sigma, u.data());
        const Vec back = multiply(multiply(u, t, n), transpose(u, n), n);
        EXPECT_LE(frobenius(difference(back, h)), 64 * kEps * frobenius(h));
        // The split rows stay split, the last row keeps its single entry.
        EXPECT_EQ(t[1 * n + 0], 0.0);
        for (int64_t j = 0; j < n - 1; ++j) EXPECT_EQ(t[(n - 1) * n + j], 0.0);
        EXPECT_EQ(t[(n - 1) * n + n - 1], h[(n - 1) * n + n - 1]);
        // U acts on rows and columns 1 .. n-2 only.
        EXPECT_EQ(u[0], 1.0);
        EXPECT_EQ(u[(n - 1) * n + n - 1], 1.0);
        if (sigma == 0.0) {
            for (int64_t i = 0; i < n; ++i)
                for (int64_t j = 0; j + 1 < i; ++j) EXPECT_EQ(t[i * n + j], 0.0);
        }
    }
}

// ---------------------------------------------------------------------------
// QR iteration of the real Schur form against the step-by-step sweep
// ---------------------------------------------------------------------------

}  // namespace

namespace zem {
// In kernels/schur.cpp: the iteration of computeRealSchur on a Hessenberg
// matrix, with the Schur vectors held transposed in u on entry.
bool finishRealSchurFromHessenberg(double* t, int64_t n, double* u, uint8_t* complexPair);
}  // namespace zem

namespace {

// One double-shift sweep, every reflection applied at once to all of T and
// to the rows of U (U held transposed), one element after another.
void referenceSweep(double* t, int64_t n, int64_t ilo, int64_t off, double sigma, double unit,
                    double* u) {
    const int64_t hi = n - 1 - off;
    const int64_t d = hi - ilo + 1;
    const double p = t[(hi - 1) * n + (hi - 1)];
    const double q = t[(hi - 1) * n + hi];
    const double r = t[hi * n + (hi - 1)];
    const double s = t[hi * n + hi];
    const double h00 = t[ilo * n + ilo];
    const double h01 = t[ilo * n + ilo + 1];
    const double h10 = t[(ilo + 1) * n + ilo];
    const double h11 = t[(ilo + 1) * n + ilo + 1];
    const double h21 = t[(ilo + 2) * n + ilo + 1];
    // h00^2 - tr*h00 + h01*h10 + det with tr = p + s + sigma and
    // det = p*s - q*r + sigma*unit, factored.
    double first[3];
    first[0] = (h00 - p) * (h00 - s) - q * r + h01 * h10;
    if (sigma != 0.0) first[0] += sigma * (unit - h00);
    first[1] = ((h00 - p) + (h11 - s) - sigma) * h10;
    first[2] = h10 * h21;
    for (int64_t k = 0; k <= d - 2; ++k) {
        const int64_t len = k + 3 <= d ? 3 : 2;
        const int64_t row = ilo + k;
        double v[2] = {0.0, 0.0};
        double tau;
        if (k == 0)
            makeHouseholderReal(first, len, 1, v, &tau);
        else
            makeHouseholderReal(t + row * n + (row - 1), len, n, v, &tau);
        auto rowsTimesH = [&](double* m, int64_t c0) {
            for (int64_t c = c0; c < n; ++c) {
                double* y0 = m + row * n + c;
                double sum = y0[0];
                sum += v[0] * y0[n];
                if (len == 3) sum += v[1] * y0[2 * n];
                sum = tau * sum;
                y0[0] -= sum;
                y0[n] -= sum * v[0];
                if (len == 3) y0[2 * n] -= sum * v[1];
            }
        };
        rowsTimesH(t, k == 0 ? row : row - 1);
        if (k > 0 && sigma == 0.0)
            for (int64_t i = row + 1; i < row + len; ++i) t[i * n + (row - 1)] = 0.0;
        const int64_t rows = std::min(row + len, hi) + 1;
        for (int64_t i = 0; i < rows; ++i) {
            double* y = t + i * n + row;
            double sum = y[0];
            sum += v[0] * y[1];
            if (len == 3) sum += v[1] * y[2];
            sum = tau * sum;
            y[0] -= sum;
            y[1] -= sum * v[0];
            if (len == 3) y[2] -= sum * v[1];
        }
        if (u) rowsTimesH(u, 0);
    }
}

// The iteration with the sweep above: the same deflation, shifts and end
// (standardised 2-by-2 blocks) as computeRealSchur's.
bool referenceFinish(double* t, int64_t n, double* u, uint8_t* complexPair) {
    const double eps = 2.220446049250313e-16;
    auto nonZero = [t, n](int64_t k) { return t[k * n + (k - 1)] != 0.0; };
    auto transposeU = [u, n] {
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = i + 1; j < n; ++j) std::swap(u[i * n + j], u[j * n + i]);
    };
    bool converged = false;
    // The unit of the exceptional shifts: the power of two of the largest
    // entry of the Hessenberg part.
    double big = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i > 0 ? i - 1 : 0; j < n; ++j) big = std::max(big, std::fabs(t[i * n + j]));
    int e = 1;
    if (big > 0.0 && std::isfinite(big)) std::frexp(big, &e);
    const double unit = std::ldexp(1.0, e - 1);
    for (int64_t it = 0; it < 100 * n; ++it) {
        for (int64_t k = 1; k < n; ++k) {
            const double sum = std::fabs(t[(k - 1) * n + (k - 1)]) + std::fabs(t[k * n + k]);
            if (sum * eps > std::fabs(t[k * n + (k - 1)])) t[k * n + (k - 1)] = 0.0;
        }
        int64_t off = -1;
        int64_t ilo = 0;
        for (int64_t o = 0; o < n - 2 && off < 0; ++o) {
            const int64_t r = n - 1 - o;
            if (nonZero(r) && nonZero(r - 1)) {
                off = o;
                for (int64_t s = r; s >= 1; --s)
                    if (!nonZero(s)) {
                        ilo = s;
                        break;
                    }
            }
        }
        if (off < 0) {
            converged = true;
            break;
        }
        if (it % 8 == 0) {
            const int64_t hi = n - 1 - off;
            bool finite = true;
            for (int64_t i = ilo; i <= hi; ++i)
                for (int64_t j = i > ilo ? i - 1 : ilo; j <= hi; ++j)
                    finite = finite && std::isfinite(t[i * n + j]);
            if (!finite) {
                if (u) transposeU();
                return false;
            }
        }
        referenceSweep(t, n, ilo, off, it % 10 == 9 ? 0.02 * double(it) * unit : 0.0, unit, u);
    }
    if (u) transposeU();
    if (!converged) return false;
    uint8_t flag = 0;
    int64_t j = 1;
    while (j < n) {
        const double a = t[(j - 1) * n + (j - 1)];
        const double b = t[(j - 1) * n + j];
        const double c = t[j * n + (j - 1)];
        const double d = t[j * n + j];
        if (std::fabs(c) > (std::fabs(a) + std::fabs(d)) * (2.0 * eps)) {
            const double m = a - d;
            const double disc = 4.0 * b * c + m * m;
            if (disc >= 0.0) {
                const double sgn = m >= 0.0 ? 1.0 : -1.0;
                const double v = (m + sgn * std::sqrt(disc)) / 2.0;
                const double w = std::sqrt(c * c + v * v);
                const double cs = v / w;
                const double sn = c / w;
                for (int64_t r = 0; r <= j; ++r) {
                    const double x = t[r * n + (j - 1)];
                    const double y = t[r * n + j];
                    t[r * n + (j - 1)] = cs * x + sn * y;
                    t[r * n + j] = cs * y - sn * x;
                }
                for (int64_t k = j - 1; k < n; ++k) {
                    const double x = t[(j - 1) * n + k];
                    const double y = t[j * n + k];
                    t[(j - 1) * n + k] = cs * x + sn * y;
                    t[j * n + k] = cs * y - sn * x;
                }
                t[j * n + (j - 1)] = 0.0;
                if (u) {
                    for (int64_t r = 0; r < n; ++r) {
                        const double x = u[r * n + (j - 1)];
                        const double y = u[r * n + j];
                        u[r * n + (j - 1)] = cs * x + sn * y;
                        u[r * n + j] = cs * y - sn * x;
                    }
                }
            } else {
                flag = 1;
            }
            if (j + 1 < n) t[(j + 1) * n + j] = 0.0;
            j += 2;
        } else {
            t[j * n + (j - 1)] = 0.0;
            j += 1;
        }
    }
    for (int64_t i = 2; i < n; ++i)
        for (int64_t k = 0; k < i - 1; ++k) t[i * n + k] = 0.0;
    if (complexPair) *complexPair = flag;
    return true;
}

// Bit patterns, so that NaNs and the signs of zeros count too.
std::vector<uint64_t> bitsOf(const Vec& a) {
    std::vector<uint64_t> b(a.size());
    if (!a.empty()) std::memcpy(b.data(), a.data(), a.size() * sizeof(double));
    return b;
}

// A Hessenberg matrix from a random one, and an arbitrary (not orthogonal)
// start for U: the iteration must treat both exactly as the reference.
void expectSameAsReference(const Vec& hess, const Vec& u0, int64_t n, bool withU,
                           const char* what) {
    Vec t1 = hess, t2 = hess, u1 = u0, u2 = u0;
    uint8_t f1 = 7, f2 = 7;
    const bool ok1 = finishRealSchurFromHessenberg(t1.data(), n, withU ? u1.data() : nullptr, &f1);
    const bool ok2 = referenceFinish(t2.data(), n, withU ? u2.data() : nullptr, &f2);
    EXPECT_EQ(ok1, ok2) << what << " n=" << n;
    EXPECT_EQ(f1, f2) << what << " n=" << n;
    EXPECT_TRUE(bitsOf(t1) == bitsOf(t2)) << what << " n=" << n;
    if (withU) {
        EXPECT_TRUE(bitsOf(u1) == bitsOf(u2)) << what << " n=" << n;
    }
}

Vec hessenbergOf(Vec a, int64_t n) {
    Vec q = zerosOf(n * n), work = zerosOf(n);
    reduceToHessenbergReal(a.data(), n, q.data(), work.data());
    return a;
}

void checkSweepsAgainstReference() {
    // Orders on both sides of 150 (where the sweep starts to work in chunks);
    // above it the active block shrinks through every size, so the chunks
    // of 48 reflections, the tiles of 64 rows above the bulge and of 64
    // columns of U, the groups of 8 columns and the log of 8192 reflections
    // (filled several times) all meet their edges.
    std::mt19937_64 rng(1210);
    for (int64_t n : {3, 4, 5, 9, 17, 48, 49, 50, 64, 65, 100, 149, 150, 151, 152, 160, 203,
                      257}) {
        const Vec h = hessenbergOf(randomMatrix(rng, n * n), n);
        const Vec u0 = randomMatrix(rng, n * n);
        expectSameAsReference(h, u0, n, true, "random");
        expectSameAsReference(h, u0, n, false, "random, no U");
    }
    // And the whole decomposition at a chunked order is a Schur form of A.
    const int64_t n = 170;
    const Vec a = randomMatrix(rng, n * n);
    checkRealSchur(a, n, realSchur(a, n), 16.0);
}

void checkStructuredSweepsAgainstReference() {
    std::mt19937_64 rng(1211);
    for (int64_t n : {6, 70, 150, 180}) {
        // Split into blocks: the iteration works on lower blocks first,
        // leaving rows above the active block (and columns right of it).
        Vec h = hessenbergOf(randomMatrix(rng, n * n), n);
        for (int64_t k : {n / 3, n / 2 + 1}) h[k * n + (k - 1)] = 0.0;
        const Vec u0 = randomMatrix(rng, n * n);
        expectSameAsReference(h, u0, n, true, "split");
        // A cyclic permutation: the exceptional shifts act.
        Vec p = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i) p[i * n + (i + 1) % n] = 1.0;
        expectSameAsReference(hessenbergOf(p, n), identity(n), n, true, "cyclic");
        // Symmetric: real eigenvalues only; integer entries with ties.
        Vec s = randomMatrix(rng, n * n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) s[i * n + j] = s[j * n + i];
        expectSameAsReference(hessenbergOf(s, n), identity(n), n, true, "symmetric");
        Vec m = zerosOf(n * n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) m[i * n + j] = double((i * 7 + j * 3) % 5) - 2.0;
        expectSameAsReference(hessenbergOf(m, n), identity(n), n, true, "integer");
        // A NaN: the iteration gives up the same way (U is flushed and
        // transposed back).
        Vec bad = h;
        bad[(n / 2) * n + n / 2] = std::numeric_limits<double>::quiet_NaN();
        expectSameAsReference(bad, u0, n, true, "NaN");
    }
}

TEST(RealSchurIteration, SameBitsAsTheStepByStepSweep) { checkSweepsAgainstReference(); }

TEST(RealSchurIteration, SameBitsOnStructuredMatrices) { checkStructuredSweepsAgainstReference(); }

// The chained reflections and the transposes have code for 512-bit and
// 256-bit registers and a plain one; each path the processor has gives the
// bits of the step-by-step sweep.
TEST(RealSchurIteration, SameBitsOnEveryKernelPath) {
    for (zem::ChainPath path : {zem::ChainPath::kWide, zem::ChainPath::kAvx2,
                                zem::ChainPath::kPlain}) {
        zem::setReflectChainPath(path);
        if (zem::activeReflectChainPath() != path) continue;  // not on this processor
        SCOPED_TRACE(testing::Message() << "path " << int(path));
        checkSweepsAgainstReference();
        checkStructuredSweepsAgainstReference();
    }
    zem::setReflectChainPath(zem::ChainPath::kAuto);
}

// ---------------------------------------------------------------------------
// Conversion to complex form
// ---------------------------------------------------------------------------

TEST(ConvertRealSchurToComplex, RotationBlock) {
    Vec tr = {0.0, 1.0, -1.0, 0.0}, ti = {5, 5, 5, 5}, ur = identity(2), ui = {5, 5, 5, 5};
    convertRealSchurToComplex(tr.data(), ti.data(), ur.data(), ui.data(), 2);
    EXPECT_NEAR(tr[0], 0.0, 1e-15);
    EXPECT_NEAR(ti[0], 1.0, 1e-15);
    EXPECT_NEAR(tr[3], 0.0, 1e-15);
    EXPECT_NEAR(ti[3], -1.0, 1e-15);
    EXPECT_EQ(tr[2], 0.0);
    EXPECT_EQ(ti[2], 0.0);
    CMat u = {ur, ui};
    CMat eye = {identity(2), zerosOf(4)};
    EXPECT_LE(frobeniusC(differenceC(multiplyC(adjoint(u, 2), u, 2), eye)), 1e-15);
    // U*T*U^H reproduces the block.
    CMat t = {tr, ti};
    const CMat back = multiplyC(multiplyC(u, t, 2), adjoint(u, 2), 2);
    EXPECT_LE(frobeniusC(differenceC(back, {{0.0, 1.0, -1.0, 0.0}, zerosOf(4)})), 1e-15);
}

TEST(ConvertRealSchurToComplex, RandomMatrices) {
    std::mt19937_64 rng(1205);
    for (int64_t n : {1, 2, 3, 6, 11, 25}) {
        const Vec a = randomMatrix(rng, n * n);
        RealSchur s = realSchur(a, n);
        ASSERT_TRUE(s.ok);
        CMat t = {s.t, zerosOf(n * n)}, u = {s.u, zerosOf(n * n)};
        convertRealSchurToComplex(t.re.data(), t.im.data(), u.re.data(), u.im.data(), n);
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) {
                ASSERT_EQ(t.re[i * n + j], 0.0);
                ASSERT_EQ(t.im[i * n + j], 0.0);
            }
        // Complex pairs: positive imaginary part first.
        for (int64_t j = 1; j < n; ++j)
            if (s.t[j * n + j - 1] != 0.0) {
                EXPECT_GT(t.im[(j - 1) * n + j - 1], 0.0);
            }
        CMat eye = {identity(n), zerosOf(n * n)};
        EXPECT_LE(frobeniusC(differenceC(multiplyC(adjoint(u, n), u, n), eye)), 16 * n * kEps);
        const CMat back = multiplyC(multiplyC(u, t, n), adjoint(u, n), n);
        EXPECT_LE(frobeniusC(differenceC(back, {a, zerosOf(n * n)})),
                  16 * n * kEps * frobenius(a))
            << n;
        // Without U.
        CMat t2 = {s.t, zerosOf(n * n)};
        convertRealSchurToComplex(t2.re.data(), t2.im.data(), nullptr, nullptr, n);
        EXPECT_EQ(t2.re, t.re);
        EXPECT_EQ(t2.im, t.im);
    }
}

// ---------------------------------------------------------------------------
// Complex Schur form
// ---------------------------------------------------------------------------

struct ComplexSchur {
    bool ok = false;
    CMat t, u;
};

ComplexSchur complexSchur(const CMat& a, int64_t n) {
    ComplexSchur s;
    s.t = a;
    s.u = zerosC(n * n);
    Vec work = zerosOf(n > 1 ? 2 * n - 2 : 1);  // exactly the documented size
    s.ok = computeComplexSchur(s.t.re.data(), s.t.im.data(), n, s.u.re.data(), s.u.im.data(),
                               work.data());
    return s;
}

void checkComplexSchur(const CMat& a, int64_t n, const ComplexSchur& s, double factor = 16.0) {
    ASSERT_TRUE(s.ok) << n;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < i; ++j) {
            ASSERT_EQ(s.t.re[i * n + j], 0.0);
            ASSERT_EQ(s.t.im[i * n + j], 0.0);
        }
    CMat eye = {identity(n), zerosOf(n * n)};
    EXPECT_LE(frobeniusC(differenceC(multiplyC(adjoint(s.u, n), s.u, n), eye)),
              factor * n * kEps)
        << n;
    const CMat back = multiplyC(multiplyC(s.u, s.t, n), adjoint(s.u, n), n);
    EXPECT_LE(frobeniusC(differenceC(back, a)), factor * n * kEps * frobeniusC(a)) << n;
}

TEST(ComputeComplexSchur, RandomComplexMatrices) {
    std::mt19937_64 rng(1206);
    for (int64_t n : {1, 2, 3, 4, 5, 8, 12, 20, 40}) {
        const CMat a = {randomMatrix(rng, n * n), randomMatrix(rng, n * n)};
        checkComplexSchur(a, n, complexSchur(a, n));
    }
}

// Clustered zero eigenvalues: ones(n) has n - 1 of them, and the subdiagonal
// entries between them shrink to about 1e-17 without ever passing the
// relative test.
TEST(ComputeComplexSchur, ClusteredZeroEigenvalues) {
    for (int64_t n : {2, 3, 20, 60}) {
        for (double imag : {0.0, 1e-300}) {
            CMat a = {Vec(size_t(n * n), 1.0), zerosOf(n * n)};
            for (double& v : a.im) v = imag;
            const ComplexSchur s = complexSchur(a, n);
            checkComplexSchur(a, n, s, 32.0);
            double largest = 0.0;
            for (int64_t i = 0; i < n; ++i)
                largest = std::max(largest, std::hypot(s.t.re[i * n + i], s.t.im[i * n + i]));
            EXPECT_NEAR(largest, double(n), 1e-12 * n) << n;
        }
    }
}

// A NaN or an infinity in the active block ends the iteration at once.
TEST(ComputeSchur, NonFiniteEntries) {
    for (double bad : {std::nan(""), HUGE_VAL}) {
        for (int64_t n : {3, 50}) {
            CMat a = {Vec(size_t(n * n), 1.0), zerosOf(n * n)};
            a.re[n + 2] = bad;
            EXPECT_FALSE(complexSchur(a, n).ok) << n;
            EXPECT_FALSE(realSchur(a.re, n).ok) << n;
        }
    }
    // 1-by-1: nothing to iterate.
    EXPECT_TRUE(complexSchur({{std::nan("")}, {0.0}}, 1).ok);
}

TEST(ComputeComplexSchur, RealInputAndSpecialMatrices) {
    std::mt19937_64 rng(1207);
    for (int64_t n : {2, 5, 9}) {
        const CMat a = {randomMatrix(rng, n * n), zerosOf(n * n)};
        checkComplexSchur(a, n, complexSchur(a, n));
    }
    for (int64_t n : {3, 4, 6}) {
        CMat p = zerosC(n * n);
        for (int64_t i = 0; i < n; ++i) p.re[i * n + (i + 1) % n] = 1.0;
        checkComplexSchur(p, n, complexSchur(p, n), 32.0);
    }
    // [0 1; -1 0] -> eigenvalues +-i on the diagonal.
    const CMat r = {{0.0, 1.0, -1.0, 0.0}, zerosOf(4)};
    const ComplexSchur s = complexSchur(r, 2);
    checkComplexSchur(r, 2, s);
    EXPECT_NEAR(std::fabs(s.t.im[0]), 1.0, 1e-15);
    EXPECT_NEAR(s.t.im[0] + s.t.im[3], 0.0, 1e-15);
    // 1-by-1 and empty.
    const ComplexSchur one = complexSchur({{2.0}, {-1.0}}, 1);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.t.re[0], 2.0);
    EXPECT_EQ(one.t.im[0], -1.0);
    EXPECT_EQ(one.u.re[0], 1.0);
    EXPECT_FALSE(computeComplexSchur(nullptr, nullptr, 0, nullptr, nullptr, nullptr));
    // Without U the triangular factor is the same.
    const CMat a = {randomMatrix(rng, 36), randomMatrix(rng, 36)};
    const ComplexSchur w = complexSchur(a, 6);
    CMat t = a;
    Vec work = zerosOf(14);
    ASSERT_TRUE(computeComplexSchur(t.re.data(), t.im.data(), 6, nullptr, nullptr, work.data()));
    EXPECT_EQ(t.re, w.t.re);
    EXPECT_EQ(t.im, w.t.im);
}

// ---------------------------------------------------------------------------
// Matrix functions
// ---------------------------------------------------------------------------

// f(A) through the complex Schur form with the scalar function f.
template <class F>
CMat schurFunction(const CMat& a, int64_t n, F f, uint8_t* flag, double* estimate) {
    ComplexSchur s = complexSchur(a, n);
    EXPECT_TRUE(s.ok);
    CMat out = zerosC(n * n);
    for (int64_t i = 0; i < n; ++i) {
        const cd v = f(cd(s.t.re[i * n + i], s.t.im[i * n + i]));
        out.re[i * n + i] = v.real();
        out.im[i * n + i] = v.imag();
    }
    EXPECT_TRUE(computeSchurMatrixFunction(s.t.re.data(), s.t.im.data(), s.u.re.data(),
                                           s.u.im.data(), n, out.re.data(), out.im.data(), flag,
                                           estimate));
    return out;
}

TEST(ComputeSchurMatrixFunction, ExpMatchesExpm) {
    std::mt19937_64 rng(1208);
    for (int64_t n : {1, 2, 4, 7, 12}) {
        const Vec a = randomMatrix(rng, n * n);
        uint8_t flag = 9;
        double est = -1.0;
        const CMat f = schurFunction({a, zerosOf(n * n)}, n, [](cd z) { return std::exp(z); },
                                     &flag, &est);
        Vec ac = a, e = zerosOf(n * n), work = zerosOf(2 * n * n + n);
        computeExpmReal(ac.data(), n, e.data(), work.data());
        EXPECT_LE(frobenius(difference(f.re, e)), 1e-11 * frobenius(e)) << n;
        EXPECT_LE(frobenius(f.im), 1e-11 * frobenius(e)) << n;
        EXPECT_EQ(flag, 0) << n;
        EXPECT_GE(est, kEps);
        EXPECT_LE(est, 1.0);
    }
}

TEST(ComputeSchurMatrixFunction, SquareRootSquaresBack) {
    std::mt19937_64 rng(1209);
    for (int64_t n : {2, 5, 10}) {
        const CMat a = {randomMatrix(rng, n * n), randomMatrix(rng, n * n)};
        uint8_t flag = 0;
        const CMat r = schurFunction(a, n, [](cd z) { return std::sqrt(z); }, &flag, nullptr);
        EXPECT_EQ(flag, 1);
        EXPECT_LE(frobeniusC(differenceC(multiplyC(r, r, n), a)), 1e-10 * frobeniusC(a)) << n;
    }
}

TEST(ComputeSchurMatrixFunction, DiagonalTAndSymmetricInput) {
    // Diagonal T: F = U*diag(f)*U^H.
    const int64_t n = 3;
    const double c = std::cos(0.3), s = std::sin(0.3);
    CMat u = {{c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0}, zerosOf(9)};
    CMat t = {{1.0, 0.0, 0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0}, zerosOf(9)};
    CMat f = {{10.0, 0.0, 0.0, 0.0, 20.0, 0.0, 0.0, 0.0, 30.0}, zerosOf(9)};
    const CMat want = multiplyC(multiplyC(u, f, n), adjoint(u, n), n);
    uint8_t flag = 9;
    double est = 0.0;
    computeSchurMatrixFunction(t.re.data(), t.im.data(), u.re.data(), u.im.data(), n,
                               f.re.data(), f.im.data(), &flag, &est);
    EXPECT_LE(frobeniusC(differenceC(f, want)), 1e-14 * frobeniusC(want));
    EXPECT_EQ(flag, 0);
    // sep = 1 > eps: estimate = N*eps/sep = 3*eps.
    EXPECT_DOUBLE_EQ(est, 3.0 * kEps);

    // Real symmetric input with real function values (exp): flag 0.
    std::mt19937_64 rng(1210);
    Vec a = randomMatrix(rng, 25);
    for (int64_t i = 0; i < 5; ++i)
        for (int64_t j = 0; j < i; ++j) a[i * 5 + j] = a[j * 5 + i];
    uint8_t flag2 = 9;
    schurFunction({a, zerosOf(25)}, 5, [](cd z) { return std::exp(z); }, &flag2, nullptr);
    EXPECT_EQ(flag2, 0);
}

TEST(ComputeSchurMatrixFunction, SmallSizesAndEstimates) {
    uint8_t flag = 9;
    double est = 9.0;
    EXPECT_TRUE(computeSchurMatrixFunction(nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                           nullptr, &flag, &est));
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(est, 0.0);

    // n = 1: estimate eps whenever |T(0,0)| > eps.
    Vec tr = {4.0}, ti = {0.0}, ur = {1.0}, ui = {0.0}, fr = {2.0}, fi = {0.0};
    computeSchurMatrixFunction(tr.data(), ti.data(), ur.data(), ui.data(), 1, fr.data(),
                               fi.data(), &flag, &est);
    EXPECT_EQ(fr[0], 2.0);
    EXPECT_EQ(est, kEps);
    EXPECT_EQ(flag, 0);

    // Coinciding diagonal entries with a coupling (a Jordan block): f(A)
    // needs f', which the values do not give: false; the estimate is N.
    Vec tr2 = {0.5, 0.25, 0.0, 0.5}, ti2 = zerosOf(4), ur2 = identity(2), ui2 = zerosOf(4);
    Vec fr2 = {1.0, 0.0, 0.0, 1.0}, fi2 = zerosOf(4);
    EXPECT_FALSE(computeSchurMatrixFunction(tr2.data(), ti2.data(), ur2.data(), ui2.data(), 2,
                                            fr2.data(), fi2.data(), nullptr, &est));
    EXPECT_EQ(est, 0.75);
    // Without the coupling F is the diagonal of values.
    Vec tr3 = {0.5, 0.0, 0.0, 0.5}, ti3 = zerosOf(4), ur3 = identity(2), ui3 = zerosOf(4);
    Vec fr3 = {3.0, 0.0, 0.0, 3.0}, fi3 = zerosOf(4);
    EXPECT_TRUE(computeSchurMatrixFunction(tr3.data(), ti3.data(), ur3.data(), ui3.data(), 2,
                                           fr3.data(), fi3.data(), nullptr, nullptr));
    EXPECT_EQ(fr3, (Vec{3.0, 0.0, 0.0, 3.0}));
}

// Equal eigenvalues apart on the diagonal of T: whether A is defective
// shows only once they are brought together.
TEST(ComputeSchurMatrixFunction, RepeatedEigenvaluesApart) {
    struct Case {
        const char* what;
        Vec t;
        bool ok;
    };
    // T - I has rank 1 for the first (diagonalisable), rank 2 for the second.
    const Case cases[] = {
        {"diagonalisable", {1.0, 1.0, 1.0, 0.0, 2.0, 1.0, 0.0, 0.0, 1.0}, true},
        {"defective", {1.0, 1.0, 0.0, 0.0, 2.0, 1.0, 0.0, 0.0, 1.0}, false},
    };
    for (const Case& c : cases) {
        // f(z) = z^2, so f(T) = T*T.
        const CMat t = {c.t, zerosOf(9)};
        const CMat want = multiplyC(t, t, 3);
        CMat work = t, u = {identity(3), zerosOf(9)}, f = zerosC(9);
        for (int64_t k = 0; k < 3; ++k) f.re[k * 3 + k] = c.t[k * 3 + k] * c.t[k * 3 + k];
        const bool ok = computeSchurMatrixFunction(work.re.data(), work.im.data(), u.re.data(),
                                                   u.im.data(), 3, f.re.data(), f.im.data(),
                                                   nullptr, nullptr);
        ASSERT_EQ(ok, c.ok) << c.what;
        if (ok) {
            EXPECT_LE(frobeniusC(differenceC(f, want)), 1e-14 * frobeniusC(want)) << c.what;
        }
    }
}

// Nearly equal eigenvalues: a coupling far above their distance loses the
// digits of the divided difference (false), one of their size does not.
TEST(ComputeSchurMatrixFunction, NearlyEqualEigenvalues) {
    struct Case {
        double gap, coupling;
        bool ok;
    };
    const Case cases[] = {{1e-3, 1.0, true}, {1e-10, 1.0, false}, {1e-10, 1e-10, true},
                          {1e-20, 1e-17, true}};
    for (const Case& c : cases) {
        const double b = 1.0 + c.gap;
        CMat t = {{1.0, c.coupling, 0.0, b}, zerosOf(4)}, u = {identity(2), zerosOf(4)};
        CMat f = {{std::exp(1.0), 0.0, 0.0, std::exp(b)}, zerosOf(4)};
        const bool ok = computeSchurMatrixFunction(t.re.data(), t.im.data(), u.re.data(),
                                                   u.im.data(), 2, f.re.data(), f.im.data(),
                                                   nullptr, nullptr);
        ASSERT_EQ(ok, c.ok) << c.gap << " " << c.coupling;
        // exp of [1 c; 0 b]: F(0,1) = c*(e^b - e)/(b - 1) = c*e*expm1(gap)/gap.
        if (ok) {
            EXPECT_NEAR(f.re[1], c.coupling * std::exp(1.0) * std::expm1(c.gap) / c.gap,
                        1e-12 * std::exp(1.0))
                << c.gap;
        }
    }
}

// ---------------------------------------------------------------------------
// Square root and logarithm of a triangular factor
// ---------------------------------------------------------------------------

TEST(TriangularFunctions, JordanBlocks) {
    // 4 + N with N the 3-by-3 shift: sqrt = 2 + N/4 - N^2/64 and log = log 4
    // + N/4 - N^2/32 (the Taylor series of the scalar functions at 4).
    const Vec t = {4.0, 1.0, 0.0, 0.0, 4.0, 1.0, 0.0, 0.0, 4.0};
    const Vec ti = zerosOf(9);
    const double l4 = std::log(4.0);
    CMat r = zerosC(9), l = zerosC(9);
    computeTriangularSqrt(t.data(), ti.data(), 3, r.re.data(), r.im.data());
    const Vec wantRoot = {2.0, 0.25, -1.0 / 64, 0.0, 2.0, 0.25, 0.0, 0.0, 2.0};
    for (int64_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(r.re[i], wantRoot[i], 1e-15) << i;
        EXPECT_EQ(r.im[i], 0.0) << i;
    }
    Vec work = zerosOf(6 * 9);
    ASSERT_TRUE(computeTriangularLog(t.data(), ti.data(), 3, l.re.data(), l.im.data(),
                                     work.data()));
    const Vec wantLog = {l4, 0.25, -1.0 / 32, 0.0, l4, 0.25, 0.0, 0.0, l4};
    for (int64_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(l.re[i], wantLog[i], 1e-15) << i;
        EXPECT_NEAR(l.im[i], 0.0, 1e-15) << i;
    }
    // [1 -1; 0 1]: log = [0 -1; 0 0]. [-1 1; 0 -1]: log = [i*pi -1; 0 i*pi].
    const Vec t2 = {1.0, -1.0, 0.0, 1.0}, t3 = {-1.0, 1.0, 0.0, -1.0};
    ASSERT_TRUE(computeTriangularLog(t2.data(), zerosOf(4).data(), 2, l.re.data(), l.im.data(),
                                     work.data()));
    EXPECT_EQ(Vec(l.re.begin(), l.re.begin() + 4), (Vec{0.0, -1.0, 0.0, 0.0}));
    ASSERT_TRUE(computeTriangularLog(t3.data(), zerosOf(4).data(), 2, l.re.data(), l.im.data(),
                                     work.data()));
    EXPECT_NEAR(l.re[1], -1.0, 1e-15);
    EXPECT_NEAR(l.im[0], M_PI, 1e-15);
    EXPECT_NEAR(l.im[3], M_PI, 1e-15);
    // A zero on the diagonal: no logarithm.
    const Vec t4 = {0.0, 1.0, 0.0, 1.0};
    EXPECT_FALSE(computeTriangularLog(t4.data(), zerosOf(4).data(), 2, l.re.data(),
                                      l.im.data(), work.data()));
}

// Random triangular factors with repeated and spread eigenvalues: R*R = T,
// and the logarithm's divided differences on the first superdiagonal.
TEST(TriangularFunctions, RandomTriangles) {
    std::mt19937_64 rng(1211);
    for (int64_t n : {1, 2, 5, 9, 16}) {
        CMat t = {randomMatrix(rng, n * n), randomMatrix(rng, n * n)};
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < i; ++j) t.re[i * n + j] = t.im[i * n + j] = 0.0;
            // Eigenvalues in the right half-plane, every other one repeated.
            const int64_t k = i - i % 2;
            t.re[i * n + i] = 1.5 + std::sin(double(k));
            t.im[i * n + i] = std::cos(double(k));
        }
        CMat r = zerosC(n * n);
        computeTriangularSqrt(t.re.data(), t.im.data(), n, r.re.data(), r.im.data());
        EXPECT_LE(frobeniusC(differenceC(multiplyC(r, r, n), t)), 64 * n * kEps * frobeniusC(t))
            << n;
        CMat l = zerosC(n * n);
        Vec work = zerosOf(6 * n * n);
        ASSERT_TRUE(computeTriangularLog(t.re.data(), t.im.data(), n, l.re.data(), l.im.data(),
                                         work.data()));
        // log commutes with T: L*T = T*L.
        EXPECT_LE(frobeniusC(differenceC(multiplyC(l, t, n), multiplyC(t, l, n))),
                  1e-12 * frobeniusC(t) * frobeniusC(l))
            << n;
        for (int64_t i = 0; i < n; ++i) {
            const cd d = std::log(cd(t.re[i * n + i], t.im[i * n + i]));
            EXPECT_NEAR(l.re[i * n + i], d.real(), 1e-15);
            EXPECT_NEAR(l.im[i * n + i], d.imag(), 1e-15);
        }
    }
}

}  // namespace
