// LU, Cholesky and QR of matrices large enough for the blocked forms (panels
// updated by the matrix product): residuals, pivots and signs against
// textbook elimination written here, and the edge cases of the blocked paths.
#include "kernels/linalg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using Vec = std::vector<double>;
using Perm = std::vector<int64_t>;

// The gap between 1.0 and the next double, 2^-52 or about 2.2e-16. The residual bounds below are
// multiples of it times a size and a norm, so they grow with the matrix and its rounding error.
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each call advances the shared generator, so a test's matrices depend on its seed and on the
// order of its draws; adding a draw changes each matrix after it.
Vec randomMatrix(std::mt19937_64& rng, int64_t count) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    Vec a(static_cast<size_t>(count));
    for (double& x : a) x = dist(rng);
    return a;
}

// A NaN or infinity in the input makes the result non-finite, so a bound checked against it with
// EXPECT_LE fails rather than passing by accident.
double frobenius(const Vec& a) {
    double s = 0.0;
    for (double x : a) s += x * x;
    return std::sqrt(s);
}

// Textbook partial pivoting: the diagonal is the first choice, a strictly
// larger magnitude below replaces it; rows interchanged whole; a zero pivot
// skips the column.
void referenceLu(Vec& a, int64_t m, int64_t n, Perm& perm) {
    // Starts as the identity and follows each interchange, so at the end perm[i] is the row of the
    // input that landed in row i.
    for (int64_t i = 0; i < m; ++i) perm[size_t(i)] = i;
    // The last row has nothing below it to eliminate, hence m - 1. In a wide matrix the columns
    // past that point still get their updates from the j loop.
    for (int64_t k = 0; k < n && k < m - 1; ++k) {
        int64_t p = k;
        for (int64_t i = k + 1; i < m; ++i) {
            // The strict comparison keeps the upper row on a tie: with 2 on the diagonal and -2
            // below, no interchange happens. Equal permutations in the tests depend on this rule.
            if (std::fabs(a[size_t(i * n + k)]) > std::fabs(a[size_t(p * n + k)])) p = i;
        }
        if (p != k) {
            // The swap starts at column 0, not k, so the multipliers already stored left of the
            // diagonal move with their row and L stays matched to perm.
            for (int64_t j = 0; j < n; ++j) std::swap(a[size_t(k * n + j)], a[size_t(p * n + j)]);
            std::swap(perm[size_t(k)], perm[size_t(p)]);
        }
        const double pivot = a[size_t(k * n + k)];
        // The pivot is the largest magnitude in its column, so zero here means that all entries
        // below are zero too. They stay as zero multipliers, and nothing needs updating.
        if (pivot == 0.0) continue;
        for (int64_t i = k + 1; i < m; ++i) {
            const double l = a[size_t(i * n + k)] / pivot;
            // The multiplier takes the place of the entry it eliminates, so L and U share one
            // array; the 1 on L's diagonal is not stored.
            a[size_t(i * n + k)] = l;
            for (int64_t j = k + 1; j < n; ++j) a[size_t(i * n + j)] -= l * a[size_t(k * n + j)];
        }
    }
}

// ‖P*A - L*U‖ of a factored m-by-n matrix.
double luResidual(const Vec& a, const Vec& f, const Perm& perm, int64_t m, int64_t n) {
    const int64_t kk = m < n ? m : n;
    Vec d(static_cast<size_t>(m * n));
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            // L is zero right of its diagonal and U is zero below its own, so the product needs
            // only p up to min(i, j), and never past the kk columns of L.
            for (int64_t p = 0; p < kk && p <= i && p <= j; ++p) {
                const double l = p == i ? 1.0 : f[size_t(i * n + p)];
                s += l * f[size_t(p * n + j)];
            }
            // perm maps a factored row to its source: with perm = {2, 0, 1}, row 0 of L*U is
            // compared with row 2 of a.
            d[size_t(i * n + j)] = a[size_t(perm[size_t(i)] * n + j)] - s;
        }
    }
    return frobenius(d);
}

TEST(BlockedLu, PivotsOfTextbookEliminationAndSmallResidual) {
    std::mt19937_64 rng(4401);
    const int64_t shapes[][2] = {{160, 160}, {200, 200}, {257, 257}, {300, 170}, {170, 300}};
    for (const auto& s : shapes) {
        const int64_t m = s[0], n = s[1];
        const Vec a = randomMatrix(rng, m * n);
        // Both factorizations work in place, so each gets its own copy and a stays intact for the
        // residual.
        Vec f = a, g = a;
        Perm perm(static_cast<size_t>(m)), want(static_cast<size_t>(m));
        zem::factorLuReal(f.data(), m, n, perm.data());
        referenceLu(g, m, n, want);
        EXPECT_EQ(perm, want) << m << "x" << n;
        // For n = 160 the factor before the norm is 4 * 160 * 2.2e-16, about 1.4e-13.
        EXPECT_LE(luResidual(a, f, perm, m, n), 4.0 * double(n) * kEps * frobenius(a))
            << m << "x" << n;
        // Comparing entry by entry makes sense only when both sides chose the same pivots. The
        // limit is looser than the residual's, since the factors themselves can differ by rounding
        // magnified by the matrix's conditioning.
        double worst = 0.0;
        for (size_t i = 0; i < f.size(); ++i) worst = std::max(worst, std::fabs(f[i] - g[i]));
        EXPECT_LE(worst, 1e-9) << m << "x" << n;
    }
}

TEST(BlockedLu, ZeroColumnsAreSkippedAsInTextbookElimination) {
    // Zero columns give zero pivots inside the first and a later half.
    std::mt19937_64 rng(4402);
    const int64_t n = 200;
    Vec a = randomMatrix(rng, n * n);
    for (int64_t i = 0; i < n; ++i) {
        // Elimination subtracts l * 0 from these entries and interchanges only move zeros about,
        // so both columns stay exactly zero and their pivots can be tested below without a
        // tolerance.
        a[size_t(i * n + 5)] = 0.0;
        a[size_t(i * n + 130)] = 0.0;
    }
    Vec f = a, g = a;
    Perm perm(static_cast<size_t>(n)), want(static_cast<size_t>(n));
    zem::factorLuReal(f.data(), n, n, perm.data());
    referenceLu(g, n, n, want);
    EXPECT_EQ(perm, want);
    EXPECT_EQ(f[size_t(5 * n + 5)], 0.0);
    EXPECT_EQ(f[size_t(130 * n + 130)], 0.0);
    EXPECT_LE(luResidual(a, f, perm, n, n), 4.0 * double(n) * kEps * frobenius(a));
}

TEST(BlockedLu, SolvesResidualsAndComplexBlock) {
    std::mt19937_64 rng(4403);
    for (int64_t n : {160, 203, 300}) {
        for (int64_t r : {1, 7, 160}) {
            for (int complexB = 0; complexB < 2; ++complexB) {
                const Vec a = randomMatrix(rng, n * n);
                // With complexB set, b holds two n-by-r blocks one after the other. The matrix is
                // real, so each block is checked below as a real system of its own.
                const Vec b = randomMatrix(rng, n * r * (complexB + 1));
                Vec fa = a, x = b;
                Perm perm(static_cast<size_t>(n));
                zem::solveLeftDivisionReal(fa.data(), x.data(), n, r, perm.data(), complexB);
                for (int part = 0; part <= complexB; ++part) {
                    Vec res(static_cast<size_t>(n * r));
                    double xNorm = 0.0;
                    for (int64_t i = 0; i < n; ++i) {
                        for (int64_t q = 0; q < r; ++q) {
                            double s = 0.0;
                            for (int64_t j = 0; j < n; ++j) {
                                // Row-major within a part: for n = 160 and r = 7, part 1 starts at
                                // element 1120, and its row j, column q is at 1120 + 7 * j + q.
                                s += a[size_t(i * n + j)] * x[size_t(part * n * r + j * r + q)];
                            }
                            // The solver overwrites x and fa, so the residual is taken from the
                            // untouched a and b.
                            res[size_t(i * r + q)] = s - b[size_t(part * n * r + i * r + q)];
                        }
                    }
                    for (int64_t i = 0; i < n * r; ++i) {
                        // The largest solution entry scales the bound: an ill-conditioned random
                        // matrix may give a large x, and a backward stable solve still leaves a
                        // residual in proportion to it.
                        xNorm = std::max(xNorm, std::fabs(x[size_t(part * n * r + i)]));
                    }
                    // Backward error of n*eps scale.
                    EXPECT_LE(frobenius(res),
                              10.0 * double(n) * kEps * frobenius(a) * xNorm * std::sqrt(double(r)))
                        << "n=" << n << " r=" << r << " part " << part;
                }
            }
        }
    }
}

TEST(BlockedLu, SingularSystemGivesNonFinite) {
    const int64_t n = 170;
    std::mt19937_64 rng(4404);
    Vec a = randomMatrix(rng, n * n);
    for (int64_t j = 0; j < n; ++j) a[size_t(7 * n + j)] = a[size_t(3 * n + j)];  // equal rows
    // Equal rows may cancel only up to rounding, but a zero column stays exactly zero under
    // elimination, so a zero pivot is certain. Column 11 also clears the entries that rows 3 and 7
    // had there, leaving them equal.
    for (int64_t j = 0; j < n; ++j) a[size_t(j * n + 11)] = 0.0;                  // zero column
    Vec b(size_t(n), 1.0);
    Perm perm(static_cast<size_t>(n));
    zem::solveLeftDivisionReal(a.data(), b.data(), n, 1, perm.data(), 0);
    bool anyNonFinite = false;
    // One infinity or NaN anywhere is enough; which entries become non-finite is left open.
    for (double x : b) anyNonFinite = anyNonFinite || !std::isfinite(x);
    EXPECT_TRUE(anyNonFinite);
}

TEST(BlockedLu, IntegerSystemWithExactSolution) {
    // Permuted identity plus strictly lower integers: exact elimination.
    const int64_t n = 180;
    Vec a(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        // The diagonal 1024 beats the 512 below it, so no rows move. Each multiplier is exactly
        // 0.5, and the row above has only zeros right of its diagonal, so no fill appears.
        a[size_t(i * n + i)] = 1024.0;
        if (i > 0) a[size_t(i * n + i - 1)] = 512.0;
    }
    Vec x(static_cast<size_t>(n));
    // The values cycle through -3 to 3; i = 8 gives 8 % 7 - 3 = -2. Sums such as 1024 * 3 + 512 *
    // 2 = 4096 are small integers and b is exact.
    for (int64_t i = 0; i < n; ++i) x[size_t(i)] = double(i % 7) - 3.0;
    Vec b(size_t(n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) b[size_t(i)] += a[size_t(i * n + j)] * x[size_t(j)];
    Perm perm(static_cast<size_t>(n));
    zem::solveLeftDivisionReal(a.data(), b.data(), n, 1, perm.data(), 0);
    // Halving and dividing by 1024 are exact in binary here, so the solution must come back
    // without any rounding error.
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(b[size_t(i)], x[size_t(i)]) << i;
}

// The determinant by elimination as the solvers pivot: the search starts
// from -1, the sign flips at each interchange, the pivots are multiplied in
// order and the first zero one ends the product.
double referenceDet(Vec a, int64_t n) {
    double result = 1.0;
    for (int64_t k = 0; k < n; ++k) {
        // Starting at -1 lets a zero on the diagonal win at once, as 0 > -1. An all-zero column
        // then picks row k itself and causes no interchange and no sign flip.
        double best = -1.0;
        int64_t p = k;
        for (int64_t i = k; i < n; ++i) {
            if (std::fabs(a[size_t(i * n + k)]) > best) {
                best = std::fabs(a[size_t(i * n + k)]);
                p = i;
            }
        }
        if (p != k) {
            for (int64_t j = 0; j < n; ++j) std::swap(a[size_t(k * n + j)], a[size_t(p * n + j)]);
            result = -result;
        }
        const double pivot = a[size_t(k * n + k)];
        // The product is taken before the break so that a zero pivot leaves a signed zero: -2.5 *
        // 0.0 gives -0.0. Stopping there keeps later interchanges from flipping that sign.
        result *= pivot;
        if (pivot == 0.0) break;
        for (int64_t i = k + 1; i < n; ++i) {
            // The multiplier is used but not stored, because later steps never read column k again
            // and only the pivots matter for the determinant.
            const double l = a[size_t(i * n + k)] / pivot;
            for (int64_t j = k + 1; j < n; ++j) a[size_t(i * n + j)] -= l * a[size_t(k * n + j)];
        }
    }
    return result;
}

TEST(BlockedLu, DeterminantsAsTheEliminationGivesThem) {
    std::mt19937_64 rng(4410);
    const int64_t n = 180;
    for (int kind = 0; kind < 3; ++kind) {
        Vec a = randomMatrix(rng, n * n);
        for (double& x : a) x *= 2.0;  // |det| of order 1e50: no overflow
        if (kind == 1) {
            // The product ends at step 100, so the sign of the zero is set by the pivots and
            // interchanges of the 100 steps before it.
            for (int64_t i = 0; i < n; ++i) a[size_t(i * n + 100)] = 0.0;  // zero column
        } else if (kind == 2) {
            // A zero column early, whose later interchanges must not change
            // the sign of the zero.
            for (int64_t i = 0; i < n; ++i) a[size_t(i * n + 3)] = 0.0;
        }
        Vec f = a;
        Perm perm(static_cast<size_t>(n));
        double det = 0.0;
        zem::computeDetReal(f.data(), &det, n, perm.data());
        const double want = referenceDet(a, n);
        if (kind == 0) {
            // The tolerance is relative to the reference, as an absolute one would mean nothing
            // for a determinant this far from 1.
            EXPECT_NEAR(det, want, 1e-9 * std::fabs(want));
            EXPECT_NE(det, 0.0);
        } else {
            EXPECT_EQ(det, 0.0) << kind;
            // -0.0 == 0.0 holds, so the equality above cannot tell the two zeros apart; the sign
            // bit can.
            EXPECT_EQ(std::signbit(det), std::signbit(want)) << kind;
        }
    }
    // Rows of an integer triangular matrix in another order: exact.
    Vec t(static_cast<size_t>(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i; j < n; ++j) t[size_t(i * n + j)] = double((i + j) % 3 + (i == j ? 1 : 0));
        // Overwrites the diagonal with 1 or -1, so the determinant of t is the product of these:
        // 180 / 5 = 36 negative entries give +1.
        t[size_t(i * n + i)] = i % 5 == 0 ? -1.0 : 1.0;
    }
    // After the reversal, column k has a single nonzero entry at or below row k when step k
    // begins: the diagonal entry of t's row k. The multipliers are therefore all zero and nothing
    // rounds. Steps 0 to 89 swap row k with row 179 - k, and the rest swap nothing.
    Vec rev(t.size());
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) rev[size_t(i * n + j)] = t[size_t((n - 1 - i) * n + j)];
    double det = 0.0;
    Perm perm(static_cast<size_t>(n));
    zem::computeDetReal(rev.data(), &det, n, perm.data());
    // 36 diagonal entries of -1; reversing 180 rows is 90 interchanges.
    EXPECT_EQ(det, 1.0);
}

// ---------------------------------------------------------------------------

Vec spdMatrix(std::mt19937_64& rng, int64_t n) {
    const Vec g = randomMatrix(rng, n * n);
    Vec a(size_t(n * n), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            // Entry (i, j) sums the same products in the same order as (j, i), so the matrix is
            // symmetric to the last bit.
            for (int64_t p = 0; p < n; ++p) s += g[size_t(i * n + p)] * g[size_t(j * n + p)];
            // G*G^T alone has no negative eigenvalues but may have tiny ones; adding n to the
            // diagonal lifts them all to about n or more, so rounding cannot turn a pivot
            // negative.
            a[size_t(i * n + j)] = s + (i == j ? double(n) : 0.0);
        }
    return a;
}

TEST(BlockedCholesky, RandomSpdResidualAndZerosBelow) {
    std::mt19937_64 rng(4405);
    for (int64_t n : {64, 100, 128, 200, 257}) {
        const Vec a = spdMatrix(rng, n);
        // a keeps the full symmetric matrix for the residual. The NaN written into the copy acts
        // as a trap: any arithmetic on an entry below the diagonal would carry it into R.
        Vec r = a;
        // The lower triangle is never read.
        for (int64_t i = 1; i < n; ++i)
            for (int64_t j = 0; j < i; ++j) r[size_t(i * n + j)] = kNaN;
        ASSERT_TRUE(zem::factorCholeskyReal(r.data(), n)) << n;
        Vec d(static_cast<size_t>(n * n));
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                if (j < i) {
                    // The factorization has to write these zeros itself, since the NaN put there
                    // before would fail the comparison.
                    EXPECT_EQ(r[size_t(i * n + j)], 0.0);
                }
                double s = 0.0;
                // This is R^T*R. Column i of R ends at row i, so terms past min(i, j) would be
                // zero.
                for (int64_t p = 0; p <= std::min(i, j); ++p) {
                    s += r[size_t(p * n + i)] * r[size_t(p * n + j)];
                }
                d[size_t(i * n + j)] = s - a[size_t(i * n + j)];
            }
            // A positive diagonal makes the Cholesky factor unique; without this check, a row of R
            // with its sign flipped would give the same residual.
            EXPECT_GT(r[size_t(i * n + i)], 0.0);
        }
        EXPECT_LE(frobenius(d), 4.0 * double(n) * kEps * frobenius(a)) << n;
    }
}

TEST(BlockedCholesky, NonPositivePivotsRefused) {
    std::mt19937_64 rng(4406);
    const int64_t n = 200;
    // An early, a middle and the very last pivot, so a refusal must also come through from late in
    // the factorization.
    for (int64_t bad : {3, 70, 199}) {
        Vec a = spdMatrix(rng, n);
        // A negative multiple of e_bad added: pivot 'bad' turns negative.
        a[size_t(bad * n + bad)] = -1.0;
        EXPECT_FALSE(zem::factorCholeskyReal(a.data(), n)) << bad;
    }
}

// ---------------------------------------------------------------------------

// Householder QR without blocks, from the public reflection kernels: R and
// the reflection tails as factorQrReal lays them out.
void referenceQr(Vec& a, int64_t m, int64_t n, Vec& tau) {
    Vec v(static_cast<size_t>(m));
    for (int64_t k = 0; k < std::min(m, n); ++k) {
        double t = 0.0;
        zem::makeHouseholderReal(&a[size_t(k * n + k)], m - k, n, v.data(), &t);
        // Column k is included, so its diagonal entry becomes that of R. The tail is written only
        // afterwards, in the next line; stored earlier, it would be transformed along with the
        // column.
        zem::applyHouseholderLeftReal(&a[size_t(k * n + k)], m - k, n - k, n, v.data(), 1, t);
        // v holds the tail only: v[0] belongs to row k + 1, and the diagonal place stays free for
        // R.
        for (int64_t i = 1; i < m - k; ++i) a[size_t((k + i) * n + k)] = v[size_t(i - 1)];
        tau[size_t(k)] = t;
    }
}

TEST(BlockedQr, SameSignsAsReflectionByReflectionAndOrthogonalQ) {
    std::mt19937_64 rng(4407);
    const int64_t shapes[][2] = {{64, 64},   {100, 100}, {128, 128}, {200, 200},
                                  {300, 150}, {150, 300}, {257, 140}, {70, 90}};
    for (const auto& s : shapes) {
        const int64_t m = s[0], n = s[1], kk = std::min(m, n);
        const Vec a = randomMatrix(rng, m * n);
        Vec f = a, g = a, tau(static_cast<size_t>(kk)), want(static_cast<size_t>(kk)), work(static_cast<size_t>(m));
        zem::factorQrReal(f.data(), m, n, tau.data(), nullptr, work.data());
        referenceQr(g, m, n, want);
        double worst = 0.0;
        for (size_t i = 0; i < f.size(); ++i) worst = std::max(worst, std::fabs(f[i] - g[i]));
        EXPECT_LE(worst, 1e-10) << m << "x" << n;
        for (int64_t k = 0; k < kk; ++k) {
            // QR is unique only up to the sign of each row of R, so the blocked form must make the
            // same sign choice at each reflection to match.
            EXPECT_EQ(std::signbit(f[size_t(k * n + k)]), std::signbit(g[size_t(k * n + k)]));
            EXPECT_NEAR(tau[size_t(k)], want[size_t(k)], 1e-12);
        }
        // Q (m-by-m) from the blocked factors: Q^T*Q = I and Q*R = A.
        Vec q(static_cast<size_t>(m * m));
        zem::formQrQReal(f.data(), m, n, tau.data(), q.data(), m);
        Vec qtq(static_cast<size_t>(m * m)), qr(static_cast<size_t>(m * n));
        for (int64_t i = 0; i < m; ++i) {
            for (int64_t j = 0; j < m; ++j) {
                double t = 0.0;
                for (int64_t p = 0; p < m; ++p) t += q[size_t(p * m + i)] * q[size_t(p * m + j)];
                // Subtracting the identity leaves just the departure from orthogonality, whose
                // norm is bounded below.
                qtq[size_t(i * m + j)] = t - (i == j ? 1.0 : 0.0);
            }
            for (int64_t j = 0; j < n; ++j) {
                double t = 0.0;
                // Entries of f below the diagonal are reflection tails, not R, so the sum stops at
                // j. In a wide matrix it also stops at the last row of R: for 150x300 and j = 200,
                // p ends at 149.
                for (int64_t p = 0; p <= std::min(j, kk - 1); ++p) {
                    t += q[size_t(i * m + p)] * f[size_t(p * n + j)];
                }
                qr[size_t(i * n + j)] = t - a[size_t(i * n + j)];
            }
        }
        EXPECT_LE(frobenius(qtq), 10.0 * double(m) * kEps * std::sqrt(double(m))) << m << "x" << n;
        EXPECT_LE(frobenius(qr), 10.0 * double(m) * kEps * frobenius(a)) << m << "x" << n;
    }
}

TEST(BlockedQr, EconomyQAndNullTau) {
    std::mt19937_64 rng(4408);
    const int64_t m = 260, n = 150;
    const Vec a = randomMatrix(rng, m * n);
    Vec f = a, tau(static_cast<size_t>(n)), work(static_cast<size_t>(m));
    zem::factorQrReal(f.data(), m, n, tau.data(), nullptr, work.data());
    Vec full(static_cast<size_t>(m * m)), econ(static_cast<size_t>(m * n));
    zem::formQrQReal(f.data(), m, n, tau.data(), full.data(), m);
    // Asking for n columns must give the leading 150 of the full 260. Only the row stride differs:
    // entry (i, j) is at i * 150 + j here and at i * 260 + j in the full Q.
    zem::formQrQReal(f.data(), m, n, tau.data(), econ.data(), n);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t j = 0; j < n; ++j)
            EXPECT_NEAR(econ[size_t(i * n + j)], full[size_t(i * m + j)], 1e-13);
    // Without tau the factors are the same.
    Vec h = a;
    zem::factorQrReal(h.data(), m, n, nullptr, nullptr, work.data());
    // Compared exactly: leaving tau out may not change any arithmetic on the factors.
    EXPECT_EQ(h, f);
}

TEST(BlockedQr, ZeroColumnsGiveZeroReflections) {
    const int64_t m = 200, n = 200;
    std::mt19937_64 rng(4409);
    Vec a = randomMatrix(rng, m * n);
    // Earlier reflections map a zero column to itself, so step 40 has to build a reflection from
    // an all-zero vector, where a careless division by its norm would give NaN.
    for (int64_t i = 0; i < m; ++i) a[size_t(i * n + 40)] = 0.0;
    Vec f = a, g = a, tau(static_cast<size_t>(n)), want(static_cast<size_t>(n)), work(static_cast<size_t>(m));
    zem::factorQrReal(f.data(), m, n, tau.data(), nullptr, work.data());
    referenceQr(g, m, n, want);
    double worst = 0.0;
    for (size_t i = 0; i < f.size(); ++i) worst = std::max(worst, std::fabs(f[i] - g[i]));
    EXPECT_LE(worst, 1e-10);
    EXPECT_NEAR(tau[40], want[40], 1e-12);
}

// Q (m-by-qCols) from factors as referenceQr lays them out, one reflection
// at a time from the last.
Vec referenceQ(const Vec& f, int64_t m, int64_t n, const Vec& tau, int64_t qCols) {
    Vec q(static_cast<size_t>(m * qCols), 0.0);
    for (int64_t i = 0; i < std::min(m, qCols); ++i) q[size_t(i * qCols + i)] = 1.0;
    // Reflections from index qCols on would act only on rows where the starting identity is zero,
    // so leaving them out changes nothing.
    const int64_t kk = std::min({m, n, qCols});
    // Q is the product of the reflections with the first leftmost. Applying from the left
    // therefore has to begin with the last.
    for (int64_t i = kk - 1; i >= 0; --i) {
        // The tail starts one row below the diagonal and runs down a column of f. In the last row
        // it is empty and its address would lie past the end: for 64x64, i = 63 gives index 4159
        // of 4096. Any valid pointer serves there.
        const double* v = i + 1 < m ? &f[size_t((i + 1) * n + i)] : f.data();
        zem::applyHouseholderLeftReal(&q[size_t(i * qCols)], m - i, qCols, qCols, v, n,
                                      tau[size_t(i)]);
    }
    return q;
}

// a (m-by-n) factored by the library into f, tau and by the reference
// (one reflection at a time) into g, want.
void factorBothWays(const Vec& a, int64_t m, int64_t n, Vec& f, Vec& tau, Vec& g, Vec& want) {
    const size_t kk = static_cast<size_t>(std::min(m, n));
    f = a;
    g = a;
    // One reflection per diagonal entry, so both arrays take min(m, n) elements whatever size the
    // caller passed in.
    tau.assign(kk, 0.0);
    want.assign(kk, 0.0);
    Vec work(static_cast<size_t>(m + n + 2));
    zem::factorQrReal(f.data(), m, n, tau.data(), nullptr, work.data());
    referenceQr(g, m, n, want);
}

TEST(BlockedQr, FactorsAndQAgreeWithReflectionByReflection) {
    std::mt19937_64 rng(4410);
    // Around the blocking size and the block width, tall and wide.
    const int64_t shapes[][2] = {{64, 64},  {65, 65},  {96, 97},   {97, 96},  {129, 64},
                                  {64, 300}, {600, 70}, {70, 600},  {400, 33 + 64}, {1, 1}};
    for (const auto& s : shapes) {
        const int64_t m = s[0], n = s[1], kk = std::min(m, n);
        const Vec a = randomMatrix(rng, m * n);
        Vec f, g, tau, want;
        factorBothWays(a, m, n, f, tau, g, want);
        // Reflections preserve the norm, so no entry of R exceeds that of a apart from rounding. A
        // 64x64 matrix has a norm near 37, which puts the limit below at about 5e-11.
        const double scale = frobenius(a);
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_NEAR(f[i], g[i], 100.0 * double(m) * kEps * scale) << m << "x" << n << " " << i;
        for (int64_t k = 0; k < kk; ++k) EXPECT_NEAR(tau[size_t(k)], want[size_t(k)], 1e-12);
        // The full and the economy Q. For square and wide matrices m equals kk, and the same form
        // is checked twice.
        for (int64_t qCols : {m, kk}) {
            Vec q(static_cast<size_t>(m * qCols));
            zem::formQrQReal(f.data(), m, n, tau.data(), q.data(), qCols);
            const Vec r = referenceQ(g, m, n, want, qCols);
            for (size_t i = 0; i < q.size(); ++i)
                EXPECT_NEAR(q[i], r[i], 100.0 * double(m) * kEps) << m << "x" << n << " " << qCols;
            // Orthonormal columns.
            double worst = 0.0;
            for (int64_t i = 0; i < qCols; ++i) {
                for (int64_t j = 0; j < qCols; ++j) {
                    double t = 0.0;
                    for (int64_t p = 0; p < m; ++p)
                        t += q[size_t(p * qCols + i)] * q[size_t(p * qCols + j)];
                    worst = std::max(worst, std::fabs(t - (i == j ? 1.0 : 0.0)));
                }
            }
            EXPECT_LE(worst, 10.0 * double(m) * kEps) << m << "x" << n << " " << qCols;
        }
        // R is upper triangular once the tails are cleared.
        zem::clearBelowDiagonal(f.data(), m, n);
        // The tails had to last until both forms of Q were built from them, so the clearing comes
        // last. Rows past n are checked across their whole width.
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < std::min(i, n); ++j) EXPECT_EQ(f[size_t(i * n + j)], 0.0);
    }
}

TEST(BlockedQr, BelowBlockingSizeBitForBit) {
    std::mt19937_64 rng(4411);
    const int64_t shapes[][2] = {{63, 63}, {200, 40}, {40, 200}, {1, 50}, {50, 1}, {63, 500},
                                  {500, 63}, {2, 2}};
    for (const auto& s : shapes) {
        const int64_t m = s[0], n = s[1], kk = std::min(m, n);
        const Vec a = randomMatrix(rng, m * n);
        Vec f, g, tau, want;
        factorBothWays(a, m, n, f, tau, g, want);
        // No tolerance: each shape has min(m, n) of at most 63, and there the library must do the
        // same operations in the same order, since a regrouped sum would round differently.
        EXPECT_EQ(f, g) << m << "x" << n;
        EXPECT_EQ(tau, want) << m << "x" << n;
        for (int64_t qCols : {m, kk}) {
            Vec q(static_cast<size_t>(m * qCols));
            zem::formQrQReal(f.data(), m, n, tau.data(), q.data(), qCols);
            EXPECT_EQ(q, referenceQ(g, m, n, want, qCols)) << m << "x" << n << " " << qCols;
        }
    }
}

// An infinite or NaN element makes non-finite exactly the elements that the
// reflections carry it to one at a time: none above its row in later
// columns of its block, none in the columns before it.
TEST(BlockedQr, NonFiniteElementsReachWhatTheReflectionsReach) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int64_t m, n, row, col;
        double value;
    };
    // The bad element lies above the diagonal, as at (5, 40), below it, as at (45, 40), in the
    // first row and in the very last corner, so it enters at different stages of the
    // factorization.
    const Case cases[] = {{150, 150, 5, 40, nan},   {150, 150, 45, 40, nan},
                          {300, 120, 100, 70, inf}, {120, 300, 2, 33, -inf},
                          {200, 200, 199, 199, nan}, {200, 200, 0, 130, inf}};
    std::mt19937_64 rng(4412);
    for (const auto& c : cases) {
        const int64_t m = c.m, n = c.n, kk = std::min(m, n);
        Vec a = randomMatrix(rng, m * n);
        a[size_t(c.row * n + c.col)] = c.value;
        Vec f = a, g = a, tau(static_cast<size_t>(kk)), want(static_cast<size_t>(kk));
        Vec work(static_cast<size_t>(m + n + 2));
        zem::factorQrReal(f.data(), m, n, tau.data(), nullptr, work.data());
        referenceQr(g, m, n, want);
        int64_t finite = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            // Only finiteness is compared, so an infinity on one side matches a NaN on the other.
            ASSERT_EQ(std::isfinite(f[i]), std::isfinite(g[i]))
                << m << "x" << n << " (" << c.row << "," << c.col << ") at " << i;
            if (std::isfinite(g[i])) {
                ++finite;
                EXPECT_NEAR(f[i], g[i], 1e-10);
            }
        }
        // Guards against an empty comparison. The columns before the bad one stay finite, which is
        // c.col * m elements, and half is asked for: over 3000 in the first case.
        EXPECT_GT(finite, c.col * m / 2);
        Vec q(static_cast<size_t>(m * m));
        zem::formQrQReal(f.data(), m, n, tau.data(), q.data(), m);
        const Vec r = referenceQ(g, m, n, want, m);
        // One reflection at a time also reaches the identity's columns left
        // of a block (zeros in its rows, times NaN); the blocks leave them be.
        for (size_t i = 0; i < q.size(); ++i) {
            // The check runs one way: q may be finite where r is not, but not the reverse.
            if (std::isfinite(r[i])) {
                ASSERT_TRUE(std::isfinite(q[i])) << m << "x" << n << " Q at " << i;
                EXPECT_NEAR(q[i], r[i], 1e-10);
            }
        }
    }
}

}  // namespace
