#include "kernels/eigen.h"
#include "kernels/lanes.h"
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

using Matrix = std::vector<double>;
using Complex = std::complex<double>;
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The elimination and the double-shift QR iteration as they were before
// the sweep was chunked and the elimination's row and column operations
// were fused: the kernels must give the same bits.
namespace reference {

void reduceToHessenbergByElimination(double* a, int64_t n, int64_t* pivots) {
    for (int64_t i = 1; i < n - 1; ++i) {
        // Pivot: the largest magnitude in column i - 1 from row i down, the
        // first one on ties. A NaN is taken in preference to any number so
        // that it reaches the Hessenberg part instead of being skipped.
        double x = 0.0;
        int64_t r = i;
        for (int64_t j = i; j < n; ++j) {
            const double y = a[j * n + i - 1];
            if (std::isnan(x)) break;
            if (std::isnan(y) || std::fabs(y) > std::fabs(x)) {
                x = y;
                r = j;
            }
        }
        pivots[i] = r;
        if (r != i) {
            for (int64_t j = i - 1; j < n; ++j) std::swap(a[r * n + j], a[i * n + j]);
            for (int64_t j = 0; j < n; ++j) std::swap(a[j * n + r], a[j * n + i]);
        }
        if (x != 0.0) {  // true for NaN as well
            // The row operations (row j minus y_j times row i) and the
            // column operation (column i plus y_j times column j) commute:
            // first every row, then column i as one sum along each row.
            bool anyZero = false;
            for (int64_t j = i + 1; j < n; ++j) {
                double y = a[j * n + i - 1];
                if (y == 0.0) {
                    anyZero = true;
                    continue;
                }
                y /= x;
                a[j * n + i - 1] = y;
                zem::subtractScaledRow(a + j * n + i, a + i * n + i, y, n - i);
            }
            // Zero multipliers stay out of the sums (0 times an infinity
            // would make a NaN); the others go in blocks gathered from
            // column i - 1.
            constexpr int64_t kBlock = 256;
            double y[kBlock];
            for (int64_t j0 = i + 1; j0 < n; j0 += kBlock) {
                const int64_t count = std::min(kBlock, n - j0);
                for (int64_t j = 0; j < count; ++j) y[j] = a[(j0 + j) * n + i - 1];
                for (int64_t k = 0; k < n; ++k) {
                    const double* row = a + k * n + j0;
                    double sum = 0.0;
                    if (!anyZero) {
                        sum = zem::dotLanes(y, row, count);
                    } else {
                        for (int64_t j = 0; j < count; ++j)
                            if (y[j] != 0.0) sum += y[j] * row[j];
                    }
                    a[k * n + i] += sum;
                }
            }
        }
    }
}

// One bulge step at row k applied at once to the whole active block
// l .. nn (the sweeps below defer nothing).
void chaseStep(double* h, int64_t n, int64_t l, int64_t nn, int64_t k, bool first, bool flip,
               double p, double q, double r) {
    zem::ShiftReflector unused;
    zem::chaseDoubleShiftStep(h, n, k, nn, first, flip, p, q, r, l, nn, &unused);
}

bool computeHessenbergEigenvalues(double* h, int64_t n, double tol, double* wr, double* wi);

int gBulges = 4;  // the most bulges a sweep chases, as set in the library

// The shift pairs of a sweep of count bulges: the eigenvalues of the
// trailing block of 2 * count rows, conjugates together, reals paired by
// nearness to the last diagonal entry; the pairs by their eigenvalue
// nearest to it.
bool shiftPairs(const double* h, int64_t n, int64_t nn, double tol, int count, double sh[][3]) {
    const int m = 2 * count;
    std::vector<double> b(size_t(m * m), 0.0);
    for (int i = 0; i < m; ++i)
        for (int j = i > 0 ? i - 1 : 0; j < m; ++j)
            b[size_t(i * m + j)] = h[(nn - m + 1 + i) * n + nn - m + 1 + j];
    std::vector<double> wr(static_cast<size_t>(m)), wi(static_cast<size_t>(m));
    if (!computeHessenbergEigenvalues(b.data(), m, tol, wr.data(), wi.data())) return false;
    const double corner = h[nn * n + nn];
    std::vector<std::pair<int, int>> pairs;
    std::vector<int> reals;
    for (int i = 0; i < m; ++i) {
        if (wi[size_t(i)] > 0.0 && i + 1 < m && wi[size_t(i + 1)] == -wi[size_t(i)]) {
            pairs.push_back({i, i + 1});
            ++i;
        } else if (wi[size_t(i)] == 0.0) {
            reals.push_back(i);
        } else {
            return false;
        }
    }
    std::stable_sort(reals.begin(), reals.end(), [&](int u, int v) {
        return std::fabs(wr[size_t(u)] - corner) < std::fabs(wr[size_t(v)] - corner);
    });
    for (size_t i = 0; i + 1 < reals.size(); i += 2) pairs.push_back({reals[i], reals[i + 1]});
    if (int(pairs.size()) != count) return false;
    auto distance = [&](const std::pair<int, int>& e) {
        return std::min(std::hypot(wr[size_t(e.first)] - corner, wi[size_t(e.first)]),
                        std::hypot(wr[size_t(e.second)] - corner, wi[size_t(e.second)]));
    };
    std::stable_sort(pairs.begin(), pairs.end(),
                     [&](const auto& u, const auto& v) { return distance(u) < distance(v); });
    for (int k = 0; k < count; ++k) {
        const auto& e = pairs[size_t(k)];
        const bool complex = wi[size_t(e.first)] != 0.0;
        sh[k][0] = wr[size_t(e.first)];
        sh[k][1] = complex ? wr[size_t(e.first)] : wr[size_t(e.second)];
        sh[k][2] = complex ? -(wi[size_t(e.first)] * wi[size_t(e.first)]) : 0.0;
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(sh[k][c])) return false;
    }
    return true;
}

// The bulges one step at a time: at each time the first at row l + t, the
// others three rows apart behind it; the entries a step reduces are set to
// zero.
void multiBulgeSweep(double* h, int64_t n, int64_t l, int64_t nn, int count, const double sh[][3]) {
    auto A = [h, n](int64_t i, int64_t j) -> double& { return h[i * n + j]; };
    for (int64_t i = l + 2; i <= nn; ++i) {
        A(i, i - 2) = 0.0;
        if (i != l + 2) A(i, i - 3) = 0.0;
    }
    for (int64_t t = 0; l + t - 3 * (count - 1) <= nn - 1; ++t) {
        for (int g = 0; g < count; ++g) {
            const int64_t k = l + t - 3 * g;
            if (k < l || k > nn - 1) continue;
            double p = 0.0, q = 0.0, r = 0.0;
            if (k == l) zem::shiftPolynomialColumn(h, n, l, sh[g][0], sh[g][1], sh[g][2], &p, &q, &r);
            chaseStep(h, n, l, nn, k, k == l, false, p, q, r);
            if (k != l) {
                A(k + 1, k - 1) = 0.0;
                if (k != nn - 1) A(k + 2, k - 1) = 0.0;
            }
        }
    }
}

bool computeHessenbergEigenvalues(double* h, int64_t n, double tol, double* wr, double* wi) {
    if (n <= 0) return true;
    auto A = [h, n](int64_t i, int64_t j) -> double& { return h[i * n + j]; };

    double anorm = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = (i > 0 ? i - 1 : 0); j < n; ++j) anorm += std::fabs(A(i, j));
    if (anorm == 0.0) {
        for (int64_t i = 0; i < n; ++i) {
            wr[i] = 0.0;
            wi[i] = 0.0;
        }
        return true;
    }

    int64_t nn = n - 1;
    double t = 0.0;  // accumulated exceptional shifts
    int64_t budget = 30 * n;
    double p = 0.0, q = 0.0, r = 0.0, s = 0.0, w = 0.0, x = 0.0, y = 0.0, z = 0.0;
    while (nn >= 0) {
        int64_t its = 0;
        for (;;) {
            // Split point: the lowest negligible subdiagonal entry, measured
            // against its diagonal neighbours, or against the neighbouring
            // subdiagonal entries when both of those are zero (so that the
            // unit subdiagonal of a companion matrix is never negligible
            // merely because the matrix norm is large).
            int64_t l = nn;
            for (; l >= 1; --l) {
                s = std::fabs(A(l - 1, l - 1)) + std::fabs(A(l, l));
                if (s == 0.0) {
                    if (l >= 2) s += std::fabs(A(l - 1, l - 2));
                    if (l + 1 <= nn) s += std::fabs(A(l + 1, l));
                }
                if (std::fabs(A(l, l - 1)) <= tol * s) break;
            }
            x = A(nn, nn);
            if (l == nn) {
                wr[nn] = x + t;
                wi[nn] = 0.0;
                nn -= 1;
                break;
            }
            y = A(nn - 1, nn - 1);
            w = A(nn, nn - 1) * A(nn - 1, nn);
            if (l == nn - 1) {
                p = 0.5 * (y - x);
                q = p * p + w;
                z = std::sqrt(std::fabs(q));
                x += t;
                if (q > 0.0) {
                    z = p >= 0.0 ? p + std::fabs(z) : p - std::fabs(z);
                    wr[nn - 1] = x + z;
                    wr[nn] = x - w / z;
                    wi[nn - 1] = 0.0;
                    wi[nn] = 0.0;
                } else {
                    wr[nn - 1] = x + p;
                    wr[nn] = x + p;
                    wi[nn - 1] = z;
                    wi[nn] = -z;
                }
                nn -= 2;
                break;
            }

            if (budget < 1) return false;
            --budget;
            if (its == 10 || its == 20) {  // exceptional shift
                t += x;
                for (int64_t i = 0; i <= nn; ++i) A(i, i) -= x;
                s = std::fabs(A(nn, nn - 1)) + std::fabs(A(nn - 1, nn - 2));
                x = 0.75 * s;
                y = x;
                w = -0.4375 * s * s;
            }
            ++its;

            double shifts[4][3];
            const int bulges = int(std::min<int64_t>(gBulges, (nn - l + 1) / 32));
            if (its != 11 && its != 21 && nn - l + 1 >= 128 && bulges >= 2 &&
                shiftPairs(h, n, nn, tol, bulges, shifts)) {
                multiBulgeSweep(h, n, l, nn, bulges, shifts);
                continue;
            }

            // Start of the double-shift step: two small subdiagonal entries
            // in a row, or the split point.
            int64_t m = nn - 2;
            for (; m >= l; --m) {
                z = A(m, m);
                r = x - z;
                s = y - z;
                p = (r * s - w) / A(m + 1, m) + A(m, m + 1);
                q = A(m + 1, m + 1) - z - r - s;
                r = A(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                p /= s;
                q /= s;
                r /= s;
                if (m == l) break;
                const double u = std::fabs(A(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                const double v = tol * std::fabs(p) *
                                 (std::fabs(A(m - 1, m - 1)) + std::fabs(z) +
                                  std::fabs(A(m + 1, m + 1)));
                if (u <= v) break;
            }
            for (int64_t i = m + 2; i <= nn; ++i) {
                A(i, i - 2) = 0.0;
                if (i != m + 2) A(i, i - 3) = 0.0;
            }

            for (int64_t k = m; k <= nn - 1; ++k) chaseStep(h, n, l, nn, k, k == m, l != m, p, q, r);
        }
    }
    return true;
}

}  // namespace reference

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
    // Up to 60 one bulge at a time; from 128 on two bulges per sweep.
    std::vector<int64_t> sizes;
    for (int64_t n = 1; n <= 60; ++n) sizes.push_back(n);
    for (int64_t n : {128, 131, 200, 301}) sizes.push_back(n);
    for (int64_t n : sizes) {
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
        if (n <= 12 || n % 16 == 0 || n == 60 || n > 128) {
            for (int64_t k = 0; k < n; k += n > 128 ? 23 : 1) {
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


// ---------------------------------------------------------------------------
// The chunked sweep and the fused elimination against the step-by-step code
// ---------------------------------------------------------------------------

// Bit for bit, except that any NaN matches any NaN: which operand's NaN an
// addition or a multiplication passes on depends on the order the compiler
// gives the operands of those commutative operations.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) && std::isnan(b[i])) continue;
        if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
    }
    return true;
}

// Runs both eigenvalue routines on copies of the Hessenberg matrix h and
// expects the same return value and the same bits in wr, wi and the matrix.
void expectSameQr(const Matrix& h, int64_t n, const char* what) {
    SCOPED_TRACE(testing::Message() << what << ", n = " << n);
    Matrix h1 = h, h2 = h;
    std::vector<double> wr1(size_t(n), -7.0), wi1(size_t(n), -7.0);
    std::vector<double> wr2(size_t(n), -7.0), wi2(size_t(n), -7.0);
    const double tol = std::ldexp(1.0, -52);
    const bool ok1 = zem::computeHessenbergEigenvalues(h1.data(), n, tol, wr1.data(), wi1.data());
    const bool ok2 = reference::computeHessenbergEigenvalues(h2.data(), n, tol, wr2.data(), wi2.data());
    EXPECT_EQ(ok1, ok2);
    EXPECT_TRUE(sameBits(wr1, wr2));
    EXPECT_TRUE(sameBits(wi1, wi2));
    EXPECT_TRUE(sameBits(h1, h2));
}

// Reduces a by both elimination routines, expecting the same bits and
// pivots; returns the Hessenberg matrix.
Matrix expectSameElimination(const Matrix& a, int64_t n, const char* what) {
    SCOPED_TRACE(testing::Message() << what << ", n = " << n);
    Matrix a1 = a, a2 = a;
    std::vector<int64_t> p1(size_t(std::max<int64_t>(n, 1)), -1), p2 = p1;
    zem::reduceToHessenbergByElimination(a1.data(), n, p1.data());
    reference::reduceToHessenbergByElimination(a2.data(), n, p2.data());
    EXPECT_TRUE(sameBits(a1, a2));
    EXPECT_EQ(p1, p2);
    return a1;
}

std::vector<int64_t> chunkTestSizes() {
    std::vector<int64_t> sizes;
    for (int64_t n = 1; n <= 72; ++n) sizes.push_back(n);
    for (int64_t n : {94, 95, 96, 97, 98, 99, 100, 101, 127, 128, 129, 130, 131, 143, 144, 145,
                      146, 147, 161, 163, 190, 192, 193, 194, 200, 255, 256, 257, 258, 300})
        sizes.push_back(n);
    return sizes;
}

void checkRandomSweeps() {
    std::mt19937_64 rng(4401);
    for (int64_t n : chunkTestSizes()) {
        Matrix a = randomMatrix(rng, n);
        std::vector<double> scale(static_cast<size_t>(n));
        zem::balanceMatrix(a.data(), nullptr, n, scale.data());
        const Matrix h = expectSameElimination(a, n, "random");
        expectSameQr(h, n, "random");
    }
}

void checkStructuredSweeps() {
    std::mt19937_64 rng(4402);
    std::uniform_int_distribution<int> small(-1, 1);
    for (int64_t n : {5, 17, 33, 34, 35, 36, 37, 64, 65, 66, 67, 70, 99, 140}) {
        // Random Hessenberg matrices with a few zero subdiagonal entries:
        // the iteration splits them into blocks, starting sweeps in the
        // middle of the matrix.
        Matrix h = randomMatrix(rng, n);
        for (int64_t i = 2; i < n; ++i)
            for (int64_t j = 0; j + 1 < i; ++j) h[size_t(i * n + j)] = 0.0;
        for (int64_t i = 1; i < n; i += 1 + int64_t(rng() % 23)) h[size_t(i * n + i - 1)] = 0.0;
        expectSameQr(h, n, "zero subdiagonals");
        // Entries -1, 0 and 1: exact zeros inside a sweep skip reflections.
        Matrix s(size_t(n * n));
        for (double& x : s) x = small(rng);
        const Matrix hs = expectSameElimination(s, n, "small integers");
        expectSameQr(hs, n, "small integers");
        // Zeros everywhere except the subdiagonal and the last column.
        Matrix z(size_t(n * n), 0.0);
        for (int64_t i = 1; i < n; ++i) z[size_t(i * n + i - 1)] = 1.0;
        for (int64_t i = 0; i < n; ++i) z[size_t(i * n + n - 1)] = small(rng);
        expectSameQr(z, n, "sparse companion");
    }
}

void checkShiftSweeps() {
    std::mt19937_64 rng(4403);
    std::uniform_real_distribution<double> dist(-3.0, 3.0);
    for (int64_t n : {3, 4, 8, 31, 32, 33, 34, 35, 36, 40, 63, 64, 65, 66, 68, 100, 129}) {
        // The cyclic shift (companion of z^n - 1): the plain shifts stall
        // and the exceptional ones take over.
        Matrix c(size_t(n * n), 0.0);
        for (int64_t i = 1; i < n; ++i) c[size_t(i * n + i - 1)] = 1.0;
        c[size_t(n - 1)] = 1.0;
        expectSameQr(c, n, "cyclic shift");
        // Companion matrices of random polynomials, balanced as eig does.
        Matrix p(size_t(n * n), 0.0);
        for (int64_t j = 0; j < n; ++j) p[size_t(j)] = dist(rng) * std::ldexp(1.0, int(rng() % 9) - 4);
        for (int64_t i = 1; i < n; ++i) p[size_t(i * n + i - 1)] = 1.0;
        std::vector<double> scale(static_cast<size_t>(n));
        zem::balanceMatrix(p.data(), nullptr, n, scale.data());
        expectSameQr(p, n, "companion");
    }
}

void checkNonFiniteSweeps() {
    std::mt19937_64 rng(4404);
    const double inf = std::numeric_limits<double>::infinity();
    for (int64_t n : {2, 3, 6, 35, 36, 70, 140}) {
        for (double bad : {kNaN, inf, -inf}) {
            Matrix a = randomMatrix(rng, n);
            a[size_t((n / 2) * n + n / 3)] = bad;
            const Matrix h = expectSameElimination(a, n, "non-finite entry");
            expectSameQr(h, n, "non-finite entry");
            Matrix g = randomMatrix(rng, n);
            for (int64_t i = 2; i < n; ++i)
                for (int64_t j = 0; j + 1 < i; ++j) g[size_t(i * n + j)] = 0.0;
            g[size_t(n * n - 1)] = bad;
            expectSameQr(g, n, "non-finite corner");
        }
    }
}

TEST(HessenbergEigenvaluesChunked, RandomMatricesGiveTheSameBits) { checkRandomSweeps(); }

TEST(HessenbergEigenvaluesChunked, ZeroSubdiagonalsAndSmallIntegers) { checkStructuredSweeps(); }

TEST(HessenbergEigenvaluesChunked, ExceptionalShiftsAndCompanions) { checkShiftSweeps(); }

TEST(HessenbergEigenvaluesChunked, NaNAndInfinity) { checkNonFiniteSweeps(); }

// Runs f once on each path of the chained reflections the processor has.
template <class F>
void onEveryChainPath(F f) {
    for (zem::ChainPath path : {zem::ChainPath::kWide, zem::ChainPath::kAvx2,
                                zem::ChainPath::kPlain}) {
        zem::setReflectChainPath(path);
        if (zem::activeReflectChainPath() != path) continue;  // not on this processor
        SCOPED_TRACE(testing::Message() << "path " << int(path));
        f();
    }
    zem::setReflectChainPath(zem::ChainPath::kAuto);
}

TEST(HessenbergEigenvaluesChunked, SameBitsOnEveryKernelPath) {
    onEveryChainPath([] {
        checkRandomSweeps();
        checkStructuredSweeps();
        checkShiftSweeps();
        checkNonFiniteSweeps();
    });
}

// Sweeps of one, two and three bulges (four is the default above).
TEST(HessenbergEigenvaluesChunked, EveryBulgeCount) {
    for (int count : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << count << " bulges");
        zem::setHessenbergSweepBulges(count);
        reference::gBulges = count;
        onEveryChainPath([] {
            checkRandomSweeps();
            checkStructuredSweeps();
            checkShiftSweeps();
        });
    }
    zem::setHessenbergSweepBulges(4);
    reference::gBulges = 4;
}

// One reflection at a time, in the forms of reflect_chain.h.
void householderOne(double& a0, double& a1, double& a2, double v0, double v1, double tau,
                    bool three) {
    double s = a0;
    s += v0 * a1;
    if (three) s += v1 * a2;
    s = tau * s;
    a0 -= s;
    a1 -= s * v0;
    if (three) a2 -= s * v1;
}

void shiftRowOne(double& a0, double& a1, double& a2, const zem::ShiftReflector& f, bool three) {
    double p = a0 + f.q * a1;
    if (three) {
        p += f.r * a2;
        a2 -= p * f.z;
    }
    a1 -= p * f.y;
    a0 -= p * f.x;
}

void shiftColumnOne(double& a0, double& a1, double& a2, const zem::ShiftReflector& f,
                    bool three) {
    double p = f.x * a0 + f.y * a1;
    if (three) {
        p += f.z * a2;
        a2 -= p * f.r;
    }
    a1 -= p * f.q;
    a0 -= p;
}

TEST(ReflectionChains, SameBitsAsOneReflectionAtATime) {
    std::mt19937_64 rng(4406);
    std::uniform_real_distribution<double> dist(-2.0, 2.0);
    onEveryChainPath([&] {
        for (int64_t m : {1, 2, 3, 7, 48, 62, 63, 70}) {
            for (bool lastShort : {false, true}) {
                // Columns c0 .. c1-1 of a wider array: the groups of 64 and
                // 8 columns and the single ones all meet their edges.
                for (int64_t c1 : {0, 1, 7, 8, 9, 63, 64, 65, 72, 75, 130}) {
                    const int64_t c0 = c1 > 8 ? 3 : 0;
                    const int64_t ld = 133;
                    const int64_t rows = lastShort ? m + 1 : m + 2;
                    Matrix y(size_t(rows * ld));
                    for (double& x : y) x = dist(rng);
                    std::vector<double> v(static_cast<size_t>(2 * m)), tau(static_cast<size_t>(m));
                    std::vector<zem::ShiftReflector> f(static_cast<size_t>(m));
                    for (int64_t j = 0; j < m; ++j) {
                        v[size_t(2 * j)] = dist(rng);
                        v[size_t(2 * j + 1)] = dist(rng);
                        tau[size_t(j)] = dist(rng);
                        f[size_t(j)] = zem::ShiftReflector{dist(rng), dist(rng), dist(rng),
                                                           dist(rng), dist(rng)};
                    }
                    SCOPED_TRACE(testing::Message() << "m = " << m << ", lastShort = "
                                                    << lastShort << ", c1 = " << c1);
                    Matrix h1 = y, h2 = y, r1 = y, r2 = y, k1 = y, k2 = y;
                    zem::reflectRowsChained(h1.data(), ld, m, v.data(), tau.data(), lastShort,
                                            c0, c1);
                    zem::shiftRowsChained(r1.data(), ld, m, f.data(), lastShort, c0, c1);
                    zem::shiftColumnsChained(k1.data(), ld, m, f.data(), lastShort, c0, c1);
                    for (int64_t c = c0; c < c1; ++c)
                        for (int64_t j = 0; j < m; ++j) {
                            const bool three = !(lastShort && j == m - 1);
                            const size_t i0 = size_t(j * ld + c), i1 = i0 + size_t(ld);
                            const size_t i2 = three ? i1 + size_t(ld) : i1;
                            double d = three ? h2[i2] : 0.0;
                            householderOne(h2[i0], h2[i1], d, v[size_t(2 * j)],
                                           v[size_t(2 * j + 1)], tau[size_t(j)], three);
                            if (three) h2[i2] = d;
                            d = three ? r2[i2] : 0.0;
                            shiftRowOne(r2[i0], r2[i1], d, f[size_t(j)], three);
                            if (three) r2[i2] = d;
                            d = three ? k2[i2] : 0.0;
                            shiftColumnOne(k2[i0], k2[i1], d, f[size_t(j)], three);
                            if (three) k2[i2] = d;
                        }
                    EXPECT_TRUE(sameBits(h1, h2));
                    EXPECT_TRUE(sameBits(r1, r2));
                    EXPECT_TRUE(sameBits(k1, k2));
                }
            }
        }
    });
}

TEST(ReflectionChains, TransposeCopy) {
    onEveryChainPath([] {
        for (int64_t rows : {0, 1, 7, 8, 9, 16, 23, 64})
            for (int64_t cols : {0, 1, 7, 8, 9, 17, 50}) {
                const int64_t ldSrc = cols + 3, ldDst = rows + 5;
                Matrix src(size_t(std::max<int64_t>(rows * ldSrc, 1)));
                for (size_t i = 0; i < src.size(); ++i) src[i] = double(i) + 0.25;
                Matrix dst(size_t(std::max<int64_t>(cols * ldDst, 1)), -1.0);
                zem::transposeCopy(src.data(), ldSrc, dst.data(), ldDst, rows, cols);
                for (int64_t c = 0; c < cols; ++c)
                    for (int64_t r = 0; r < ldDst; ++r)
                        EXPECT_EQ(dst[size_t(c * ldDst + r)],
                                  r < rows ? src[size_t(r * ldSrc + c)] : -1.0)
                            << "rows " << rows << " cols " << cols;
            }
    });
}

TEST(HessenbergElimination, FusedAndSeparatePassesGiveTheSameBits) {
    // Up to 1026 rows every step keeps its multipliers on the stack and
    // fuses each row's two operations; beyond, the early steps go row
    // operations first and then the column sums.
    std::mt19937_64 rng(4405);
    for (int64_t n : {1025, 1026, 1027, 1030}) {
        Matrix a = randomMatrix(rng, n);
        for (int64_t j = 0; j < n; j += 7) a[size_t(j * n + 1)] = 0.0;  // zero multipliers
        expectSameElimination(a, n, "large");
    }
    for (int64_t n : {0, 1, 2, 3}) expectSameElimination(Matrix(size_t(n * n), 1.5), n, "tiny");
}

}  // namespace
