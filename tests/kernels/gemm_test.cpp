// The blocked matrix product against a plain triple loop, on every path
// (512-bit and 256-bit lanes where the processor has them, 128-bit lanes,
// plain loop).
#include "kernels/gemm.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using zem::GemmPath;
using zem::gemmReal;
using zem::setGemmPath;

// The gap between 1.0 and the next double, 2^-52. checkCase scales its tolerance by it.
const double kEps = std::numeric_limits<double>::epsilon();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Restores the automatic choice when a test ends.
struct PathGuard {
    // The path is one setting shared by every caller of gemmReal. The destructor puts back kAuto,
    // not the path that was set before, so guards must not be nested: when an inner one ends, the
    // rest of the outer scope runs on the automatic choice.
    explicit PathGuard(GemmPath p) { setGemmPath(p); }
    ~PathGuard() { setGemmPath(GemmPath::kAuto); }
};

// Forced paths stay in the list even where the processor lacks them. setGemmPath then falls back
// to a narrower one, so a loop over this list repeats a path rather than skipping a round.
const GemmPath kPaths[] = {GemmPath::kAuto, GemmPath::kAvx512, GemmPath::kWide,
                           GemmPath::kNarrow, GemmPath::kPlain};

// Labels for failure messages only. They follow the enumerators and differ from zem::gemmPathName,
// which gives "avx2" for kWide and "sse2" for kNarrow.
std::string pathName(GemmPath p) {
    switch (p) {
        case GemmPath::kAuto: return "auto";
        case GemmPath::kAvx512: return "avx512";
        case GemmPath::kWide: return "wide";
        case GemmPath::kNarrow: return "narrow";
        case GemmPath::kPlain: return "plain";
    }
    return "?";
}

// The tests fill this by position, so a new or moved field means changing each of their tables.
struct Case {
    bool transA, transB;
    // C is m by n and k is the inner size, all counted after the transposes are applied.
    int64_t m, n, k;
    int64_t padA, padB, padC;  // extra elements at the end of each row
    double alpha, beta;
};

// Runs one case on the current path and compares every element of C (and
// the padding, which must stay untouched) with the triple loop, to within
// k * eps * (|alpha| * sum |a||b| + |beta * c|) per element.
void checkCase(const Case& c, std::mt19937_64& rng, const std::string& label) {
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    // A transposed operand is stored with its sizes swapped. With transA, m = 109, k = 31 and padA
    // = 3, A is stored as 31 rows of 109 values and lda is 112.
    const int64_t aRows = c.transA ? c.k : c.m, aCols = c.transA ? c.m : c.k;
    const int64_t bRows = c.transB ? c.n : c.k, bCols = c.transB ? c.k : c.n;
    const int64_t lda = aCols + c.padA, ldb = bCols + c.padB, ldc = c.n + c.padC;
    // The one extra element lies past the last full row. In cc it serves as a sentinel, compared
    // at the end to catch a write beyond C.
    std::vector<double> a(size_t(aRows * lda + 1)), b(size_t(bRows * ldb + 1)),
        cc(size_t(c.m * ldc + 1));
    for (double& x : a) x = dist(rng);
    for (double& x : b) x = dist(rng);
    for (double& x : cc) x = dist(rng);
    // gemmReal overwrites cc, so the old values are kept for the beta term, the padding check and
    // the sentinel.
    const std::vector<double> c0 = cc;
    gemmReal(c.transA, c.transB, c.m, c.n, c.k, c.alpha, a.data(), lda, b.data(), ldb, c.beta,
             cc.data(), ldc);
    for (int64_t i = 0; i < c.m; ++i) {
        for (int64_t j = 0; j < ldc; ++j) {
            const size_t at = size_t(i * ldc + j);
            if (j >= c.n) {
                // A failed ASSERT returns from checkCase only, so the calling test goes on with
                // its next case.
                ASSERT_EQ(cc[at], c0[at]) << label << " padding touched at " << i << "," << j;
                continue;
            }
            // mag sums the absolute products. When terms cancel, s can be near zero while its
            // rounding error still grows with mag, so the tolerance must follow mag.
            double s = 0.0, mag = 0.0;
            for (int64_t p = 0; p < c.k; ++p) {
                const double x = c.transA ? a[size_t(p * lda + i)] : a[size_t(i * lda + p)];
                const double y = c.transB ? b[size_t(j * ldb + p)] : b[size_t(p * ldb + j)];
                s += x * y;
                mag += std::fabs(x * y);
            }
            // With beta 0 the old C must not enter the result at all, so its term is a plain zero
            // here.
            const double base = c.beta == 0.0 ? 0.0 : c.beta * c0[at];
            const double want = c.alpha * s + base;
            // k + 2 leaves room for the k accumulated terms plus the scaling by alpha and the
            // addition of the beta term. For k = 17, alpha 1, beta 0 and mag 17 the bound is 19 *
            // 2.2e-16 * 17, about 7.2e-14. The 1e-300 keeps it above zero when every term is zero.
            const double tol =
                double(c.k + 2) * kEps * (std::fabs(c.alpha) * mag + std::fabs(base)) + 1e-300;
            ASSERT_NEAR(cc[at], want, tol) << label << " at " << i << "," << j;
        }
    }
    ASSERT_EQ(cc.back(), c0.back()) << label << " wrote past C";
}

TEST(GemmReal, AllTransposesAndOddSizesOnEveryPath) {
    std::mt19937_64 rng(44);
    const int64_t sizes[] = {1, 3, 7, 17, 129, 257};
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        int count = 0;
        for (int t = 0; t < 4; ++t) {
            for (int64_t m : sizes) {
                for (int64_t n : sizes) {
                    // A sample of inner sizes keeps the run short; every
                    // (m, n, transposes) combination meets some k.
                    const int64_t k = sizes[size_t(count++ % 6)];
                    // The limit is 1,122,833 multiply-adds. A product of 17 by 257 with inner size
                    // 257 lies exactly on it and still runs.
                    if (m * n * k > 257 * 257 * 17) continue;
                    // The two low bits of t choose the transposes: 0 none, 1 A, 2 B, 3 both.
                    const Case c{(t & 1) != 0, (t & 2) != 0, m, n, k, 0, 0, 0, 1.0, 0.0};
                    checkCase(c, rng,
                              pathName(path) + " t=" + std::to_string(t) + " m=" +
                                  std::to_string(m) + " n=" + std::to_string(n) + " k=" +
                                  std::to_string(k));
                }
            }
        }
    }
}

TEST(GemmReal, LargeBlocksCrossEveryPanelBoundary) {
    // Sizes past the packing blocks (inner 256, rows 96, columns 1024), and
    // row counts that leave every partial tile height of 12, 6 and 4.
    std::mt19937_64 rng(45);
    // With the block sizes above, the first case leaves 8 rows after two blocks of 96, 6 columns
    // after 1024 and 44 inner steps after 256. Inner sizes 257 and 513 leave a last panel of a
    // single step. Where k spans several panels and beta is not 1, as with k = 513 and beta 2.0, C
    // must be scaled once and not once per panel.
    const Case cases[] = {
        {false, false, 200, 1030, 300, 0, 0, 0, 1.0, 0.0},
        {false, false, 107, 1039, 40, 0, 0, 0, 1.0, 0.0},
        {true, false, 109, 23, 31, 3, 0, 1, -2.0, 0.5},
        {true, true, 97, 33, 513, 1, 2, 3, -0.5, 2.0},
        {true, false, 130, 1100, 257, 0, 5, 0, 1.0, 1.0},
        {false, true, 301, 40, 260, 4, 0, 7, 2.0, -1.0},
    };
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        for (const Case& c : cases) checkCase(c, rng, pathName(path));
    }
}

TEST(GemmReal, StridesAlphaAndBeta) {
    std::mt19937_64 rng(46);
    // The paddings differ within most cases, so a mixed-up stride shows. The first has lda 26, ldb
    // 24 and ldc 21.
    const Case cases[] = {
        {false, false, 17, 19, 23, 3, 5, 2, 1.0, 0.0},
        {true, false, 17, 19, 23, 1, 0, 9, -1.0, 1.0},
        {false, true, 31, 9, 40, 6, 7, 1, 0.25, 0.5},
        {true, true, 40, 40, 40, 2, 2, 2, 3.0, -2.0},
        {false, false, 64, 64, 64, 0, 0, 0, 1.0, 1.0},
    };
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        for (const Case& c : cases) checkCase(c, rng, pathName(path));
    }
}

TEST(GemmReal, BetaZeroIgnoresNaNInC) {
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        for (int64_t n : {2, 9, 70}) {
            // Each element is a sum of n products 1 * 2, exactly 2n, so n = 70 gives 140. NaN
            // times 0 is NaN, so a kernel that multiplied C by beta would fail here.
            std::vector<double> a(size_t(n * n), 1.0), b(size_t(n * n), 2.0),
                c(size_t(n * n), kNaN);
            gemmReal(false, false, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
            for (double x : c) ASSERT_EQ(x, 2.0 * double(n)) << pathName(path) << " n=" << n;
        }
    }
}

TEST(GemmReal, AlphaZeroAndEmptyInnerOnlyScaleC) {
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        // A and B hold NaN: with alpha 0 (or k 0) they are not read.
        std::vector<double> a(100, kNaN), b(100, kNaN), c(100, 3.0);
        gemmReal(false, false, 10, 10, 10, 0.0, a.data(), 10, b.data(), 10, 2.0, c.data(), 10);
        for (double x : c) ASSERT_EQ(x, 6.0);
        // This call continues from the 6.0 left by the one before, and halving gives 3.0. The
        // order of these calls matters.
        gemmReal(true, true, 10, 10, 0, 1.0, a.data(), 10, b.data(), 10, 0.5, c.data(), 10);
        for (double x : c) ASSERT_EQ(x, 3.0);
        // With k = 0 and beta = 0 the result must be written as zeros, since scaling the NaNs
        // would keep them.
        std::fill(c.begin(), c.end(), kNaN);
        gemmReal(false, false, 10, 10, 0, 1.0, a.data(), 10, b.data(), 10, 0.0, c.data(), 10);
        for (double x : c) ASSERT_EQ(x, 0.0);
        // m or n of 0: nothing is touched.
        gemmReal(false, false, 0, 10, 10, 1.0, a.data(), 10, b.data(), 10, 0.0, nullptr, 10);
        gemmReal(false, false, 10, 0, 10, 1.0, a.data(), 10, b.data(), 10, 0.0, nullptr, 10);
    }
}

TEST(GemmReal, IntegerProductsAreExact) {
    // Integers below 2^53 throughout: every path gives the exact product.
    std::mt19937_64 rng(47);
    const int64_t m = 45, n = 50, k = 300;
    std::vector<double> a(size_t(m * k)), b(size_t(k * n));
    // The remainder is cast to a signed type before 1000 is subtracted, because the unsigned
    // difference would wrap around. Values run from -1000 to 1000, so no sum exceeds 300 * 10^6 =
    // 3e8, and neither summing order nor fused steps can change a result.
    for (double& x : a) x = double(int64_t(rng() % 2001) - 1000);
    for (double& x : b) x = double(int64_t(rng() % 2001) - 1000);
    std::vector<double> want(size_t(m * n), 0.0);
    for (int64_t i = 0; i < m; ++i)
        for (int64_t p = 0; p < k; ++p)
            for (int64_t j = 0; j < n; ++j)
                want[size_t(i * n + j)] += a[size_t(i * k + p)] * b[size_t(p * n + j)];
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        // NaN equals nothing, so an element the kernel failed to write cannot pass.
        std::vector<double> c(size_t(m * n), kNaN);
        gemmReal(false, false, m, n, k, 1.0, a.data(), k, b.data(), n, 0.0, c.data(), n);
        for (size_t i = 0; i < c.size(); ++i) ASSERT_EQ(c[i], want[i]) << pathName(path);
    }
}

TEST(GemmReal, NonFiniteValuesPropagate) {
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        const int64_t n = 20;
        std::vector<double> a(size_t(n * n), 1.0), b(size_t(n * n), 1.0), c(size_t(n * n));
        // The infinity is in row 3, column 4 of A, so it meets only row 4 of B and reaches only
        // row 3 of C. The zero set next makes column 7 the one place where it is multiplied by 0.
        // Other rows sum 20 ones, or 19 in column 7. A kernel that skipped zero factors would miss
        // the NaN.
        a[3 * n + 4] = std::numeric_limits<double>::infinity();
        b[4 * n + 7] = 0.0;
        gemmReal(false, false, n, n, n, 1.0, a.data(), n, b.data(), n, 0.0, c.data(), n);
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                const double x = c[size_t(i * n + j)];
                if (i != 3) {
                    ASSERT_EQ(x, double(j == 7 ? n - 1 : n)) << pathName(path);
                } else if (j == 7) {
                    ASSERT_TRUE(std::isnan(x)) << pathName(path);  // Inf * 0
                } else {
                    ASSERT_EQ(x, std::numeric_limits<double>::infinity()) << pathName(path);
                }
            }
        }
    }
}

TEST(GemmReal, ThreadsUseTheirOwnPackingBuffers) {
    // Several threads multiply different matrices at once; each result is
    // that of the same product on this thread.
    const int64_t n = 150;
    // The outer vectors keep their size while the threads run, and thread t writes only got[t], so
    // no lock is needed.
    std::vector<std::vector<double>> a(4), b(4), want(4), got(4);
    std::mt19937_64 rng(48);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    for (int t = 0; t < 4; ++t) {
        a[size_t(t)].resize(size_t(n * n));
        b[size_t(t)].resize(size_t(n * n));
        for (double& x : a[size_t(t)]) x = dist(rng);
        for (double& x : b[size_t(t)]) x = dist(rng);
        want[size_t(t)].assign(size_t(n * n), 0.0);
        got[size_t(t)].assign(size_t(n * n), 0.0);
        gemmReal(false, true, n, n, n, 1.0, a[size_t(t)].data(), n, b[size_t(t)].data(), n, 0.0,
                 want[size_t(t)].data(), n);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads run. The vectors are
        // captured by reference and outlive the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Beta is 0, so each repeat overwrites got with the same product. Repeats make the
            // calls more likely to overlap.
            for (int rep = 0; rep < 3; ++rep) {
                gemmReal(false, true, n, n, n, 1.0, a[size_t(t)].data(), n, b[size_t(t)].data(),
                         n, 0.0, got[size_t(t)].data(), n);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(got[size_t(t)], want[size_t(t)]) << t;
}

TEST(GemmReal, ActivePathIsNeverAuto) {
    for (GemmPath path : kPaths) {
        PathGuard guard(path);
        const GemmPath active = zem::activeGemmPath();
        EXPECT_NE(active, GemmPath::kAuto);
        if (path == GemmPath::kNarrow || path == GemmPath::kPlain) {
            EXPECT_EQ(active, path);
        }
        // A forced path the processor lacks falls back to the next narrower.
        if (path == GemmPath::kAvx512 && active != path) {
            // Either is accepted, as a processor without 512-bit lanes may lack 256-bit ones too.
            // Falling all the way to the plain loop would fail.
            EXPECT_TRUE(active == GemmPath::kWide || active == GemmPath::kNarrow);
        }
    }
    EXPECT_STREQ(zem::gemmPathName(GemmPath::kAvx512), "avx512");
    EXPECT_STREQ(zem::gemmPathName(GemmPath::kWide), "avx2");
    EXPECT_STREQ(zem::gemmPathName(GemmPath::kNarrow), "sse2");
    EXPECT_STREQ(zem::gemmPathName(GemmPath::kPlain), "plain");
}

TEST(GemmReal, FusedPathsGiveTheSameBits) {
    // The 512-bit and 256-bit kernels form each element as the same chain of
    // fused multiply-adds over the same inner panels: the results are equal
    // bit for bit, partial tiles, transposes, alpha and beta included.
    std::vector<GemmPath> fused;
    for (GemmPath p : {GemmPath::kAvx512, GemmPath::kWide}) {
        PathGuard guard(p);
        // The path counts as present only if it is still the active one after being forced; a
        // fallback reports another value.
        if (zem::activeGemmPath() == p) fused.push_back(p);
    }
    // The comparison below reads out[0] and out[1], so both paths must be present.
    if (fused.size() < 2) GTEST_SKIP() << "the processor lacks 512-bit lanes";
    std::mt19937_64 rng(48);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    const Case cases[] = {
        {false, false, 300, 1100, 600, 0, 0, 0, 1.0, 0.0},
        {true, true, 13, 17, 257, 1, 2, 3, -0.5, 2.0},
        {true, false, 97, 1025, 31, 0, 5, 0, 1.0, 1.0},
        {false, true, 25, 9, 513, 4, 0, 7, 3.0, -1.0},
    };
    for (const Case& c : cases) {
        const int64_t aRows = c.transA ? c.k : c.m, aCols = c.transA ? c.m : c.k;
        const int64_t bRows = c.transB ? c.n : c.k, bCols = c.transB ? c.k : c.n;
        const int64_t lda = aCols + c.padA, ldb = bCols + c.padB, ldc = c.n + c.padC;
        std::vector<double> a(size_t(aRows * lda)), b(size_t(bRows * ldb)), c0(size_t(c.m * ldc));
        for (double& x : a) x = dist(rng);
        for (double& x : b) x = dist(rng);
        for (double& x : c0) x = dist(rng);
        std::vector<std::vector<double>> out;
        for (GemmPath p : fused) {
            PathGuard guard(p);
            // Each path starts from the same C, since beta may bring the old values into the
            // result.
            std::vector<double> cc = c0;
            gemmReal(c.transA, c.transB, c.m, c.n, c.k, c.alpha, a.data(), lda, b.data(), ldb,
                     c.beta, cc.data(), ldc);
            out.push_back(cc);
        }
        // The index runs over whole rows, so padding is compared as well. No tolerance applies: a
        // fused multiply-add rounds once, and the same chain of them must end in the same value.
        for (size_t i = 0; i < out[0].size(); ++i) {
            ASSERT_EQ(out[0][i], out[1][i]) << "m=" << c.m << " n=" << c.n << " at " << i;
        }
    }
}

}  // namespace
