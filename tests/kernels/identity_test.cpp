// The LU, FFT and sort kernels against their earlier implementations
// (reference_kernels.inc): on many random inputs every output word must be
// bitwise the same, factors, permutations and overwritten buffers included.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kernels/fft.h"
#include "kernels/linalg.h"
#include "kernels/sort.h"

#include "reference_kernels.inc"

namespace {

using Doubles = std::vector<double>;

bool sameBits(const Doubles& a, const Doubles& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Bitwise equality of computed results, except that any NaN matches any
// NaN: the sign and payload of a NaN that arithmetic produces depend on
// the operand order the compiler picks for a commutative operation, which
// the source does not fix.
bool sameResults(const Doubles& a, const Doubles& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (std::isnan(a[k]) && std::isnan(b[k])) continue;
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) return false;
    }
    return true;
}

template <typename T>
bool sameWords(const std::vector<T>& a, const std::vector<T>& b) {
    return a == b;
}

// The first differing word, for messages.
std::string firstDifference(const Doubles& a, const Doubles& b) {
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
        if (std::memcmp(&a[k], &b[k], sizeof(double)) != 0) {
            uint64_t x = 0, y = 0;
            std::memcpy(&x, &a[k], sizeof x);
            std::memcpy(&y, &b[k], sizeof y);
            char text[96];
            std::snprintf(text, sizeof text, "%zu: %016llx vs %016llx", k,
                          static_cast<unsigned long long>(x), static_cast<unsigned long long>(y));
            return text;
        }
    }
    return "size";
}

Doubles uniform(std::mt19937_64& rng, size_t n, double lo = -1.0, double hi = 1.0) {
    std::uniform_real_distribution<double> dist(lo, hi);
    Doubles v(n);
    for (double& x : v) x = dist(rng);
    return v;
}

// ---------------------------------------------------------------------------
// FFT

struct FftRun {
    Doubles srcRe, srcIm, outRe, outIm;
    std::vector<zem::Word> work;
    int rc = 0;
};

template <typename Fn>
FftRun runFft(Fn fn, const Doubles& re, const Doubles& im, bool pairing, int64_t n,
              int64_t stride, int64_t count, bool inverse) {
    FftRun r;
    r.srcRe = re;
    r.srcIm = im;
    r.outRe.assign(re.size(), -7.0);
    r.outIm.assign(re.size(), -7.0);
    r.work.assign(size_t(zem::fftWorkWords(n)), 0);
    r.rc = fn(r.srcRe.data(), pairing ? nullptr : r.srcIm.data(), n, stride, count,
              r.outRe.data(), r.outIm.data(), inverse, r.work.data(), int64_t(r.work.size()),
              nullptr);
    return r;
}

void checkFft(std::mt19937_64& rng, int64_t n, int64_t count, bool pairing, bool inverse) {
    const int64_t stride = count;
    const size_t total = size_t(n * count);
    const Doubles re = uniform(rng, total);
    const Doubles im = uniform(rng, total);
    const FftRun want = runFft(reference::fftMixedRadix, re, im, pairing, n, stride, count, inverse);
    const FftRun got = runFft(zem::fftMixedRadix, re, im, pairing, n, stride, count, inverse);
    ASSERT_EQ(want.rc, got.rc) << "n=" << n;
    EXPECT_TRUE(sameResults(want.outRe, got.outRe))
        << "outRe n=" << n << " count=" << count << " pairing=" << pairing << " inverse=" << inverse
        << " at " << firstDifference(want.outRe, got.outRe);
    EXPECT_TRUE(sameResults(want.outIm, got.outIm))
        << "outIm n=" << n << " count=" << count << " at " << firstDifference(want.outIm, got.outIm);
    EXPECT_TRUE(sameResults(want.srcRe, got.srcRe)) << "srcRe n=" << n;
    EXPECT_TRUE(sameResults(want.srcIm, got.srcIm)) << "srcIm n=" << n;
}

TEST(KernelIdentity, FftAllShortLengths) {
    std::mt19937_64 rng(11);
    for (int64_t n = 1; n <= 160; ++n) {
        checkFft(rng, n, 1, false, false);
        checkFft(rng, n, 1, false, true);
        checkFft(rng, n, 2, true, false);
        checkFft(rng, n, 3, false, n % 2 == 0);
    }
}

TEST(KernelIdentity, FftLongLengths) {
    std::mt19937_64 rng(12);
    const int64_t lengths[] = {256,  512,  1000, 1024, 1536,  2048,  2187,  3125,
                               4096, 5005, 6000, 8192, 10007, 15015, 16384, 65536,
                               100000, 2 * 10007, 3 * 65536};
    for (int64_t n : lengths) {
        checkFft(rng, n, 1, false, false);
        checkFft(rng, n, 1, false, true);
        if (n <= 20000) {
            checkFft(rng, n, 2, true, false);
            checkFft(rng, n, 2, true, true);
            checkFft(rng, n, 3, false, false);
        }
    }
}

TEST(KernelIdentity, FftRadix2Direct) {
    std::mt19937_64 rng(13);
    for (int64_t n = 1; n <= (int64_t(1) << 15); n *= 2) {
        for (int64_t inStride : {1, 3}) {
            for (int64_t outStride : {1, 2}) {
                for (int64_t inCount : {n, n / 2 + 1, int64_t(1)}) {
                    for (bool inverse : {false, true}) {
                        const Doubles re = uniform(rng, size_t(n * inStride));
                        const Doubles im = uniform(rng, size_t(n * inStride));
                        Doubles wRe(size_t(n * outStride), 5.0), wIm(wRe), gRe(wRe), gIm(wRe);
                        reference::fftRadix2(re.data(), im.data(), inCount, inStride, wRe.data(),
                                             wIm.data(), n, outStride, inverse);
                        zem::fftRadix2(re.data(), im.data(), inCount, inStride, gRe.data(),
                                       gIm.data(), n, outStride, inverse);
                        EXPECT_TRUE(sameBits(wRe, gRe)) << "n=" << n << " at " << firstDifference(wRe, gRe);
                        EXPECT_TRUE(sameBits(wIm, gIm)) << "n=" << n;
                    }
                }
            }
        }
    }
}

TEST(KernelIdentity, FftSpecialValues) {
    std::mt19937_64 rng(14);
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(), 1e308, 5e-324};
    for (int64_t n : {8, 12, 30, 64, 100}) {
        Doubles re = uniform(rng, size_t(n));
        Doubles im = uniform(rng, size_t(n));
        for (int64_t k = 0; k < n; k += 3) re[size_t(k)] = specials[size_t(k) % 7];
        for (bool inverse : {false, true}) {
            const FftRun want = runFft(reference::fftMixedRadix, re, im, false, n, 1, 1, inverse);
            const FftRun got = runFft(zem::fftMixedRadix, re, im, false, n, 1, 1, inverse);
            EXPECT_TRUE(sameResults(want.outRe, got.outRe))
                << "n=" << n << " at " << firstDifference(want.outRe, got.outRe);
            EXPECT_TRUE(sameResults(want.outIm, got.outIm))
                << "n=" << n << " at " << firstDifference(want.outIm, got.outIm);
        }
    }
}

// ---------------------------------------------------------------------------
// LU, solves and determinants

// Random matrices of several kinds: dense, with zero columns, with repeated
// magnitudes (pivot ties) and with a NaN.
Doubles matrixOfKind(std::mt19937_64& rng, int64_t rows, int64_t cols, int kind) {
    Doubles a = uniform(rng, size_t(rows * cols));
    if (kind == 1 && cols > 1) {
        for (int64_t i = 0; i < rows; ++i) a[size_t(i * cols + 1)] = 0.0;
    } else if (kind == 2) {
        for (double& x : a) x = double(int64_t(x * 3.0)) * 0.5;
    } else if (kind == 3 && !a.empty()) {
        a[size_t(rng() % a.size())] = std::numeric_limits<double>::quiet_NaN();
    }
    return a;
}

TEST(KernelIdentity, FactorLu) {
    std::mt19937_64 rng(21);
    for (int trial = 0; trial < 300; ++trial) {
        const int64_t m = 1 + int64_t(rng() % 40);
        const int64_t n = 1 + int64_t(rng() % 40);
        const int kind = int(rng() % 4);
        const Doubles a = matrixOfKind(rng, m, n, kind);
        Doubles wa = a, ga = a;
        std::vector<int64_t> wp(static_cast<size_t>(m)), gp(static_cast<size_t>(m));
        reference::factorLuReal(wa.data(), m, n, wp.data());
        zem::factorLuReal(ga.data(), m, n, gp.data());
        EXPECT_TRUE(sameResults(wa, ga)) << m << "x" << n;
        EXPECT_TRUE(sameWords(wp, gp));
        const Doubles b = matrixOfKind(rng, m, n, kind);
        Doubles wr = a, wi = b, gr = a, gi = b;
        reference::factorLuComplex(wr.data(), wi.data(), m, n, wp.data());
        zem::factorLuComplex(gr.data(), gi.data(), m, n, gp.data());
        EXPECT_TRUE(sameResults(wr, gr) && sameResults(wi, gi)) << m << "x" << n;
        EXPECT_TRUE(sameWords(wp, gp));
    }
}

TEST(KernelIdentity, SolvesAndDeterminants) {
    std::mt19937_64 rng(22);
    for (int trial = 0; trial < 400; ++trial) {
        const int64_t n = 1 + int64_t(rng() % (trial < 300 ? 30 : 130));
        const int64_t r = 1 + int64_t(rng() % 12);
        const int kind = int(rng() % 4);
        const Doubles a = matrixOfKind(rng, n, n, kind);
        const Doubles ai = matrixOfKind(rng, n, n, kind);
        std::vector<int64_t> wp(static_cast<size_t>(n)), gp(static_cast<size_t>(n));

        for (int complexB = 0; complexB < 2; ++complexB) {
            const Doubles b = uniform(rng, size_t(n * r * (complexB + 1)));
            Doubles wa = a, ga = a, wb = b, gb = b;
            reference::solveLeftDivisionReal(wa.data(), wb.data(), n, r, wp.data(), complexB);
            zem::solveLeftDivisionReal(ga.data(), gb.data(), n, r, gp.data(), complexB);
            EXPECT_TRUE(sameResults(wb, gb)) << "left real n=" << n << " r=" << r << " at "
                                          << firstDifference(wb, gb);
            EXPECT_TRUE(sameResults(wa, ga)) << "left real factors n=" << n;
            EXPECT_TRUE(sameWords(wp, gp));
        }
        {
            Doubles ac = a;
            ac.insert(ac.end(), ai.begin(), ai.end());
            const Doubles b = uniform(rng, size_t(2 * n * r));
            Doubles wa = ac, ga = ac, wb = b, gb = b;
            reference::solveLeftDivisionComplex(wa.data(), wb.data(), n, r, wp.data());
            zem::solveLeftDivisionComplex(ga.data(), gb.data(), n, r, gp.data());
            EXPECT_TRUE(sameResults(wb, gb) && sameResults(wa, ga)) << "left complex n=" << n;
            EXPECT_TRUE(sameWords(wp, gp));
            wa = ac, ga = ac, wb = b, gb = b;
            reference::solveRightDivisionComplex(wa.data(), wb.data(), n, r, wp.data());
            zem::solveRightDivisionComplex(ga.data(), gb.data(), n, r, gp.data());
            EXPECT_TRUE(sameResults(wb, gb) && sameResults(wa, ga)) << "right complex n=" << n;
            EXPECT_TRUE(sameWords(wp, gp));
        }
        {
            const Doubles b = uniform(rng, size_t(n * r));
            Doubles wa = a, ga = a, wb = b, gb = b;
            reference::solveRightDivisionReal(wa.data(), wb.data(), n, r, wp.data());
            zem::solveRightDivisionReal(ga.data(), gb.data(), n, r, gp.data());
            EXPECT_TRUE(sameResults(wb, gb) && sameResults(wa, ga)) << "right real n=" << n;
            EXPECT_TRUE(sameWords(wp, gp));
        }
        {
            Doubles wa = a, ga = a;
            double wd = 0, gd = 0;
            reference::computeDetReal(wa.data(), &wd, n, wp.data());
            zem::computeDetReal(ga.data(), &gd, n, gp.data());
            EXPECT_TRUE(sameResults(Doubles{wd}, Doubles{gd})) << "det n=" << n;
            EXPECT_TRUE(sameResults(wa, ga)) << "det factors n=" << n;
            Doubles wr = a, wi = ai, gr = a, gi = ai;
            double wdr = 0, wdi = 0, gdr = 0, gdi = 0;
            reference::computeDetComplex(wr.data(), wi.data(), &wdr, &wdi, n, wp.data());
            zem::computeDetComplex(gr.data(), gi.data(), &gdr, &gdi, n, gp.data());
            EXPECT_TRUE(sameResults(Doubles{wdr, wdi}, Doubles{gdr, gdi})) << "complex det n=" << n;
            EXPECT_TRUE(sameResults(wr, gr) && sameResults(wi, gi));
        }
    }
}

TEST(KernelIdentity, InverseSizedSolves) {
    // inv(A) solves against the identity: n right-hand sides.
    std::mt19937_64 rng(23);
    for (int64_t n : {2, 7, 33, 64, 101, 150}) {
        const Doubles a = uniform(rng, size_t(n * n));
        Doubles eye(size_t(n * n), 0.0);
        for (int64_t i = 0; i < n; ++i) eye[size_t(i * n + i)] = 1.0;
        std::vector<int64_t> wp(static_cast<size_t>(n)), gp(static_cast<size_t>(n));
        Doubles wa = a, ga = a, wb = eye, gb = eye;
        reference::solveLeftDivisionReal(wa.data(), wb.data(), n, n, wp.data(), 0);
        zem::solveLeftDivisionReal(ga.data(), gb.data(), n, n, gp.data(), 0);
        EXPECT_TRUE(sameResults(wb, gb)) << "n=" << n << " at " << firstDifference(wb, gb);
        EXPECT_TRUE(sameResults(wa, ga)) << "n=" << n;
    }
}

// ---------------------------------------------------------------------------
// Sorts

double nanWithPayload(uint64_t payload) {
    uint64_t bits = 0x7FF8000000000000ULL | (payload & 0xFFFFFULL);
    double x = 0;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Kinds: 0 distinct, 1 many duplicates, 2 duplicates with +0 and -0,
// 3 one NaN pattern, 4 NaNs of several patterns, 5 only -0 zeros,
// 6 sorted, 7 reversed, 8 negative NaN.
Doubles sortInput(std::mt19937_64& rng, size_t n, int kind) {
    Doubles v = uniform(rng, n, -100.0, 100.0);
    switch (kind) {
        case 1:
            for (double& x : v) x = double(int64_t(x) % 7);
            break;
        case 2:
            for (double& x : v) x = double(int64_t(x) % 4) * ((rng() & 1) ? 1.0 : -1.0);
            break;
        case 3:
            for (double& x : v)
                if (rng() % 5 == 0) x = std::numeric_limits<double>::quiet_NaN();
            break;
        case 4:
            for (double& x : v)
                if (rng() % 5 == 0) x = nanWithPayload(rng() % 3);
            break;
        case 5:
            for (double& x : v)
                if (rng() % 3 == 0) x = -0.0;
            break;
        case 6:
            std::sort(v.begin(), v.end());
            break;
        case 7:
            std::sort(v.begin(), v.end(), [](double a, double b) { return a > b; });
            break;
        case 8:
            for (double& x : v)
                if (rng() % 4 == 0) x = -std::numeric_limits<double>::quiet_NaN();
            break;
        default:
            break;
    }
    return v;
}

TEST(KernelIdentity, SortRealStrided) {
    std::mt19937_64 rng(31);
    const size_t sizes[] = {0, 1, 2, 5, 17, 47, 48, 49, 64, 100, 257, 1000, 4099, 20000};
    for (size_t n : sizes) {
        for (int kind = 0; kind <= 8; ++kind) {
            for (int64_t stride : {1, 3, -1, -2}) {
                for (uint8_t descending : {0, 1}) {
                    const size_t span = n == 0 ? 1 : (n - 1) * size_t(stride < 0 ? -stride : stride) + 1;
                    const Doubles v = sortInput(rng, span, kind);
                    Doubles want = v, got = v;
                    const size_t base = stride < 0 ? span - 1 : 0;
                    reference::sortRealStrided(want.data() + base, int64_t(n), stride, descending);
                    zem::sortRealStrided(got.data() + base, int64_t(n), stride, descending);
                    EXPECT_TRUE(sameBits(want, got)) << "n=" << n << " kind=" << kind << " stride="
                                                     << stride << " desc=" << int(descending)
                                                     << " at " << firstDifference(want, got);
                }
            }
        }
    }
}

TEST(KernelIdentity, SortRealWithIndex) {
    std::mt19937_64 rng(32);
    const size_t sizes[] = {1, 3, 47, 48, 60, 333, 2000, 20000};
    for (size_t n : sizes) {
        for (int kind = 0; kind <= 8; ++kind) {
            for (int64_t stride : {1, 2, -1}) {
                for (uint8_t descending : {0, 1}) {
                    for (int indexKind = 0; indexKind < 3; ++indexKind) {
                        const int64_t s = stride < 0 ? -stride : stride;
                        const size_t span = (n - 1) * size_t(s) + 1;
                        const Doubles v = sortInput(rng, span, kind);
                        Doubles idx(span, 0.0);
                        for (size_t k = 0; k < span; ++k) {
                            // 0: 1..n along the vector, 1: small repeated
                            // numbers, 2: decreasing.
                            const size_t along = stride < 0 ? span - 1 - k : k;
                            idx[k] = indexKind == 0   ? double(along / size_t(s) + 1)
                                     : indexKind == 1 ? double(rng() % 5)
                                                      : double(span - along);
                        }
                        Doubles wv = v, gv = v, wi = idx, gi = idx;
                        const size_t base = stride < 0 ? span - 1 : 0;
                        reference::sortRealWithIndex(wv.data() + base, wi.data() + base,
                                                     int64_t(n), stride, descending);
                        zem::sortRealWithIndex(gv.data() + base, gi.data() + base, int64_t(n),
                                               stride, descending);
                        EXPECT_TRUE(sameBits(wv, gv) && sameBits(wi, gi))
                            << "n=" << n << " kind=" << kind << " stride=" << stride
                            << " index=" << indexKind << " desc=" << int(descending);
                    }
                }
            }
        }
    }
}

TEST(KernelIdentity, SortComplexStrided) {
    std::mt19937_64 rng(33);
    const size_t sizes[] = {1, 30, 48, 100, 1000, 5000};
    for (size_t n : sizes) {
        for (int kind = 0; kind <= 8; ++kind) {
            for (int64_t stride : {1, 3}) {
                for (uint8_t descending : {0, 1}) {
                    for (int withIndex = 0; withIndex < 3; ++withIndex) {
                        const size_t span = (n - 1) * size_t(stride) + 1;
                        Doubles re = sortInput(rng, span, kind);
                        Doubles im = sortInput(rng, span, kind == 3 ? 0 : kind);
                        // Equal keys from different numbers: (3, 4) and (-3, 4).
                        for (size_t k = 0; k + 1 < span; k += 7) {
                            re[k + 1] = -re[k];
                            im[k + 1] = im[k];
                        }
                        Doubles idx(span);
                        for (size_t k = 0; k < span; ++k)
                            idx[k] = withIndex == 2 ? double(rng() % 4) : double(k / size_t(stride) + 1);
                        Doubles wr = re, wi = im, gr = re, gi = im, wx = idx, gx = idx;
                        reference::sortComplexStrided(wr.data(), wi.data(),
                                                      withIndex ? wx.data() : nullptr, int64_t(n),
                                                      stride, descending);
                        zem::sortComplexStrided(gr.data(), gi.data(), withIndex ? gx.data() : nullptr,
                                                int64_t(n), stride, descending);
                        EXPECT_TRUE(sameBits(wr, gr) && sameBits(wi, gi) && sameBits(wx, gx))
                            << "n=" << n << " kind=" << kind << " stride=" << stride
                            << " index=" << withIndex << " desc=" << int(descending);
                    }
                }
            }
        }
    }
}

TEST(KernelIdentity, SortLongRandom) {
    std::mt19937_64 rng(34);
    for (int round = 0; round < 3; ++round) {
        const Doubles v = uniform(rng, 300000);
        for (uint8_t descending : {0, 1}) {
            Doubles want = v, got = v;
            reference::sortRealStrided(want.data(), int64_t(v.size()), 1, descending);
            zem::sortRealStrided(got.data(), int64_t(v.size()), 1, descending);
            EXPECT_TRUE(sameBits(want, got));
        }
    }
}

}  // namespace
