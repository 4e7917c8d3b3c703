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

// Equality up to rounding, for the transforms whose combines now group
// their sums differently from the earlier implementation (and keep the
// errors of the additions of long sums): normwise, ||a - b|| <= 2 * eps * (n + 32 *
// log2(n + 2)) * ||a|| over the entries where both are finite, and a NaN or an
// infinity only where the other has one too. With `lenient` (inputs with
// infinities or values near overflow, where the grouping decides between
// an infinity, a NaN and an overflow) non-finite values match anything.
bool closeResults(const Doubles& a, const Doubles& b, int64_t n, bool lenient = false) {
    if (a.size() != b.size()) return false;
    double diff = 0.0;
    double norm = 0.0;
    for (size_t k = 0; k < a.size(); ++k) {
        const bool fa = std::isfinite(a[k]);
        const bool fb = std::isfinite(b[k]);
        if (!fa || !fb) {
            if (lenient) continue;
            if (std::isnan(a[k]) && std::isnan(b[k])) continue;
            if (a[k] == b[k]) continue;
            return false;
        }
        const double d = a[k] - b[k];
        diff += d * d;
        norm += a[k] * a[k];
    }
    if (!std::isfinite(norm)) return lenient;
    const double bound =
        2.0 * 2.220446049250313e-16 * (double(n) + 32.0 * std::log2(double(n) + 2.0));
    return std::sqrt(diff) <= bound * std::sqrt(norm) + 1e-300;
}

bool isPowerOfTwoLength(int64_t n) { return n >= 1 && (n & (n - 1)) == 0; }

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

// Runs f once on every code path of the transforms the processor has.
template <class F>
void onEveryTransformPath(F f) {
    for (zem::FftPath path :
         {zem::FftPath::kAvx512, zem::FftPath::kAvx2, zem::FftPath::kPlain}) {
        zem::setFftPath(path);
        if (zem::activeFftPath() != path) continue;  // not on this processor
        SCOPED_TRACE(std::string(zem::fftPathName(path)) + " path");
        f();
    }
    zem::setFftPath(zem::FftPath::kAuto);
}

void checkFft(std::mt19937_64& rng, int64_t n, int64_t count, bool pairing, bool inverse) {
    const int64_t stride = count;
    const size_t total = size_t(n * count);
    const Doubles re = uniform(rng, total);
    const Doubles im = uniform(rng, total);
    const FftRun want = runFft(reference::fftMixedRadix, re, im, pairing, n, stride, count, inverse);
    const FftRun got = runFft(zem::fftMixedRadix, re, im, pairing, n, stride, count, inverse);
    ASSERT_EQ(want.rc, got.rc) << "n=" << n;
    // Powers of two are computed exactly as before (bit for bit); other
    // lengths combine through small transforms that group the same sums
    // differently, equal up to rounding.
    const auto same = [&](const Doubles& a, const Doubles& b) {
        return isPowerOfTwoLength(n) ? sameResults(a, b) : closeResults(a, b, n);
    };
    EXPECT_TRUE(same(want.outRe, got.outRe))
        << "outRe n=" << n << " count=" << count << " pairing=" << pairing << " inverse=" << inverse
        << " at " << firstDifference(want.outRe, got.outRe);
    EXPECT_TRUE(same(want.outIm, got.outIm))
        << "outIm n=" << n << " count=" << count << " at " << firstDifference(want.outIm, got.outIm);
    EXPECT_TRUE(same(want.srcRe, got.srcRe)) << "srcRe n=" << n;
    EXPECT_TRUE(same(want.srcIm, got.srcIm)) << "srcIm n=" << n;
}

TEST(KernelIdentity, FftAllShortLengths) {
    std::mt19937_64 rng(11);
    onEveryTransformPath([&] {
        for (int64_t n = 1; n <= 160; ++n) {
            checkFft(rng, n, 1, false, false);
            checkFft(rng, n, 1, false, true);
            checkFft(rng, n, 2, true, false);
            checkFft(rng, n, 3, false, n % 2 == 0);
        }
    });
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
    onEveryTransformPath([&] {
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
    });
}

TEST(KernelIdentity, FftRadix2LongTransforms) {
    // Long enough for the blocked short stages and for every long stage to
    // be paired with the next one (2^16) or one to be left over (2^17);
    // on the eight-lane path the last stages go by blocks of columns, with
    // one (2^17, 2^19) or two (2^18, 2^20) stages before them done alone
    // or as a pair; 2^21 makes its twiddles as it goes (no table is kept
    // that long).
    std::mt19937_64 rng(15);
    onEveryTransformPath([&] {
        for (int64_t n : {int64_t(1) << 16, int64_t(1) << 17, int64_t(1) << 18, int64_t(1) << 19,
                          int64_t(1) << 20, int64_t(1) << 21}) {
            for (int64_t inCount : {n, n / 3}) {
                for (bool inverse : {false, true}) {
                    if (n > (int64_t(1) << 20) && inCount != n) continue;  // the reference is slow
                    Doubles re = uniform(rng, size_t(n));
                    Doubles im = uniform(rng, size_t(n));
                    re[7] = std::numeric_limits<double>::infinity();
                    im[11] = -0.0;
                    Doubles wRe(size_t(n), 5.0), wIm(wRe), gRe(wRe), gIm(wRe);
                    reference::fftRadix2(re.data(), im.data(), inCount, 1, wRe.data(), wIm.data(), n,
                                         1, inverse);
                    zem::fftRadix2(re.data(), im.data(), inCount, 1, gRe.data(), gIm.data(), n, 1,
                                   inverse);
                    EXPECT_TRUE(sameResults(wRe, gRe)) << "n=" << n;
                    EXPECT_TRUE(sameResults(wIm, gIm)) << "n=" << n;
                }
            }
        }
    });
}

// Powers of two come out the same bits on every path the processor has:
// contiguous transforms from the shortest the wide kernels take to those
// whose last stages go by blocks of columns, forward and inverse, every
// input present or a short input padded with zeros, with infinities, a
// NaN, -0, huge and subnormal samples among random ones.
TEST(KernelIdentity, FftRadix2SameBitsOnEveryPath) {
    std::mt19937_64 rng(16);
    struct Case {
        int bits;
        int64_t inCount;  // 0: every input
    };
    const Case cases[] = {{10, 0}, {10, 1000}, {11, 0}, {12, 0},    {13, 0}, {14, 77},
                          {15, 0}, {16, 0},    {16, 40000}, {17, 0}, {18, 0}};
    const double specials[] = {std::numeric_limits<double>::infinity(), -0.0,
                               std::numeric_limits<double>::quiet_NaN(), 1e308, 5e-324,
                               -2.5e-310};
    for (const Case& c : cases) {
        const int64_t n = int64_t(1) << c.bits;
        const int64_t inCount = c.inCount == 0 ? n : c.inCount;
        Doubles re = uniform(rng, size_t(n));
        Doubles im = uniform(rng, size_t(n));
        for (size_t k = 0; k < 6; ++k) {
            re[(k * 7919) % size_t(inCount)] = specials[k];
            im[(k * 104729 + 3) % size_t(inCount)] = specials[5 - k];
        }
        for (bool inverse : {false, true}) {
            Doubles firstRe, firstIm;
            const char* firstPath = nullptr;
            for (zem::FftPath path :
                 {zem::FftPath::kPlain, zem::FftPath::kAvx2, zem::FftPath::kAvx512}) {
                zem::setFftPath(path);
                if (zem::activeFftPath() != path) continue;  // not on this processor
                Doubles gRe(size_t(n), 5.0), gIm(gRe);
                zem::fftRadix2(re.data(), im.data(), inCount, 1, gRe.data(), gIm.data(), n, 1,
                               inverse);
                if (firstPath == nullptr) {
                    firstRe = gRe;
                    firstIm = gIm;
                    firstPath = zem::fftPathName(path);
                    continue;
                }
                EXPECT_TRUE(sameResults(firstRe, gRe))
                    << "n=2^" << c.bits << " " << zem::fftPathName(path) << " against "
                    << firstPath << " at " << firstDifference(firstRe, gRe);
                EXPECT_TRUE(sameResults(firstIm, gIm))
                    << "n=2^" << c.bits << " " << zem::fftPathName(path) << " against "
                    << firstPath << " at " << firstDifference(firstIm, gIm);
            }
            zem::setFftPath(zem::FftPath::kAuto);
        }
    }
}

// The path that runs is the one asked for where the processor has it, the
// widest otherwise; each has its name.
TEST(KernelIdentity, FftPathNames) {
    EXPECT_STREQ(zem::fftPathName(zem::FftPath::kAvx512), "avx512");
    EXPECT_STREQ(zem::fftPathName(zem::FftPath::kAvx2), "avx2");
    EXPECT_STREQ(zem::fftPathName(zem::FftPath::kPlain), "plain");
    zem::setFftPath(zem::FftPath::kAuto);
    const zem::FftPath widest = zem::activeFftPath();
    EXPECT_NE(widest, zem::FftPath::kAuto);
    zem::setFftPath(zem::FftPath::kPlain);
    EXPECT_EQ(zem::activeFftPath(), zem::FftPath::kPlain);
    zem::setFftPath(zem::FftPath::kAvx512);
    if (widest == zem::FftPath::kAvx512) {
        EXPECT_EQ(zem::activeFftPath(), zem::FftPath::kAvx512);
        zem::setFftPath(zem::FftPath::kAvx2);
        EXPECT_EQ(zem::activeFftPath(), zem::FftPath::kAvx2);
    } else {
        EXPECT_EQ(zem::activeFftPath(), widest);  // not on this processor: the default
    }
    zem::setFftPath(zem::FftPath::kAuto);
    EXPECT_EQ(zem::activeFftPath(), widest);
}

TEST(KernelIdentity, FftSpecialValues) {
    std::mt19937_64 rng(14);
    onEveryTransformPath([&] {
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
    });
}

// The level-wise fftMixedRadix of commit db94c42 (reference::levelwise)
// against the current one: every word of both output arrays, both source
// arrays (overwritten as the second buffer) and the result must be the
// same, compared with memcmp. The one exception is the sign and payload of
// a NaN where two different NaNs meet in a sum or product (an input NaN and
// the negative default NaN of inf - inf, say): which operand's NaN the
// processor passes on depends on the operand order the compiler chose for a
// commutative operation (it differs between the SSE2 and AVX2 builds of the
// same source), so inputs that mix NaNs of different origins are compared
// with any NaN matching any NaN; inputs with only infinities (every NaN is
// then the default NaN) or only one NaN value are compared with memcmp.

// Input values of several kinds: 0 plain; 1 with signed zeros; 2 small
// integers (exact sums and cancellations to +0 and -0); 3 mostly signed
// zeros; 4 with infinities, huge and subnormal values and signed zeros; 5
// with one NaN value and signed zeros; 6 with all of these and NaNs of both
// signs (the only kind compared up to NaN payloads).
constexpr int kFftKinds = 7;

Doubles fftInput(std::mt19937_64& rng, size_t count, int kind) {
    Doubles v = uniform(rng, count);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, inf, -inf, 1e308, -1e308, 5e-324, -2.5e-310,
                               nan, -nan};
    for (double& x : v) {
        const uint64_t u = rng();
        switch (kind) {
            case 1:
                if (u % 5 == 0) x = (u & 64) != 0 ? -0.0 : 0.0;
                break;
            case 2:
                x = double(int64_t(u % 7) - 3);
                if (x == 0.0 && (u & 1024) != 0) x = -0.0;
                break;
            case 3:
                if (u % 8 != 0) x = (u & 64) != 0 ? -0.0 : 0.0;
                break;
            case 4:
                if (u % 61 == 0) x = specials[(u >> 8) % 8];
                break;
            case 5:
                if (u % 61 == 0) x = (u & 256) != 0 ? nan : ((u & 512) != 0 ? -0.0 : 0.0);
                break;
            case 6:
                if (u % 61 == 0) x = specials[(u >> 8) % 10];
                break;
            default:
                break;
        }
    }
    return v;
}

struct FftCase {
    int64_t n = 0;
    int64_t stride = 1;
    int64_t count = 1;
    bool pairing = false;
    bool inverse = false;
    int kind = 0;
};

// Runs one case through both kernels; the arrays hold every index that the
// strided batch reaches (and a little more, untouched by both).
void checkFftBits(std::mt19937_64& rng, const FftCase& c) {
    const int64_t step = c.pairing ? 2 : 1;
    const int64_t transforms = c.pairing ? c.count / 2 : c.count;
    int64_t size = 3;
    if (c.n > 0 && transforms > 0) size += (transforms - 1) * step + (c.n - 1) * c.stride + 1;
    if (c.pairing) size += 1;
    const Doubles re = fftInput(rng, size_t(size), c.kind);
    const Doubles im = fftInput(rng, size_t(size), c.kind);
    const FftRun want = runFft(reference::levelwise::fftMixedRadix, re, im, c.pairing, c.n,
                               c.stride, c.count, c.inverse);
    const FftRun got = runFft(zem::fftMixedRadix, re, im, c.pairing, c.n, c.stride, c.count,
                              c.inverse);
    // Powers of two bit for bit; other lengths up to rounding (see checkFft).
    const bool exact = c.kind != 6;
    const bool lenient = c.kind == 4 || c.kind == 6;
    const auto same = [&](const Doubles& a, const Doubles& b) {
        if (!isPowerOfTwoLength(c.n)) return closeResults(a, b, c.n, lenient);
        return exact ? sameBits(a, b) : sameResults(a, b);
    };
    const auto what = [&] {
        return "n=" + std::to_string(c.n) + " stride=" + std::to_string(c.stride) +
               " count=" + std::to_string(c.count) + " pairing=" + std::to_string(c.pairing) +
               " inverse=" + std::to_string(c.inverse) + " kind=" + std::to_string(c.kind);
    };
    ASSERT_EQ(want.rc, got.rc) << what();
    EXPECT_TRUE(same(want.outRe, got.outRe))
        << what() << " outRe " << firstDifference(want.outRe, got.outRe);
    EXPECT_TRUE(same(want.outIm, got.outIm))
        << what() << " outIm " << firstDifference(want.outIm, got.outIm);
    EXPECT_TRUE(same(want.srcRe, got.srcRe))
        << what() << " srcRe " << firstDifference(want.srcRe, got.srcRe);
    EXPECT_TRUE(same(want.srcIm, got.srcIm))
        << what() << " srcIm " << firstDifference(want.srcIm, got.srcIm);
}

// Every length up to 300 in the layouts the builtins use (one transform,
// interleaved batches, real pairs), forward and inverse, with all kinds of
// values.
TEST(KernelIdentity, FftLevelwiseAllLengthsTo300) {
    std::mt19937_64 rng(15);
    onEveryTransformPath([&] {
        for (int64_t n = 0; n <= 300; ++n) {
            for (bool inverse : {false, true}) {
                const int kind = int((n + (inverse ? 3 : 0)) % kFftKinds);
                checkFftBits(rng, {n, 1, 1, false, inverse, kind});
                checkFftBits(rng, {n, 3, 3, false, inverse, (kind + 1) % kFftKinds});
                checkFftBits(rng, {n, 2, 2, true, inverse, (kind + 2) % kFftKinds});
                checkFftBits(rng, {n, 6, 6, true, inverse, (kind + 3) % kFftKinds});
            }
        }
    });
}

// Unusual layouts of the interface: a stride larger than the batch, real
// pairs with an odd stride (the imaginary source then shares words with the
// real one), and transforms that overlap (stride 1 with several transforms).
TEST(KernelIdentity, FftLevelwiseUnusualLayouts) {
    std::mt19937_64 rng(16);
    onEveryTransformPath([&] {
        for (int64_t n = 1; n <= 200; ++n) {
            const bool inverse = n % 2 == 1;
            checkFftBits(rng, {n, 5, 2, false, inverse, int(n % kFftKinds)});
            checkFftBits(rng, {n, 7, 4, true, !inverse, int((n + 1) % kFftKinds)});
            checkFftBits(rng, {n, 3, 2, true, inverse, int((n + 2) % kFftKinds)});
            checkFftBits(rng, {n, 1, 2, true, !inverse, int((n + 3) % kFftKinds)});
            checkFftBits(rng, {n, 1, 3, false, inverse, int((n + 4) % kFftKinds)});
        }
    });
}

// Products of 2, 3, 5, 7, 11 and 13 up to about 1.1e5 (a spread of them),
// primes and prime squares.
TEST(KernelIdentity, FftLevelwiseSmoothLengthsAndPrimes) {
    std::mt19937_64 rng(17);
    std::vector<int64_t> smooth;
    for (int64_t m = 1; m <= 110000; ++m) {
        int64_t r = m;
        for (int64_t p : {2, 3, 5, 7, 11, 13}) {
            while (r % p == 0) r /= p;
        }
        if (r == 1) smooth.push_back(m);
    }
    std::vector<int64_t> lengths;
    for (size_t k = 0; k < smooth.size(); ++k) {
        if (smooth[k] > 300 && k % (smooth[k] < 90000 ? 12 : 5) == 0) lengths.push_back(smooth[k]);
    }
    for (int64_t n : {100000, 98304, 65536, 3 * 65536, 1000, 4096, 1536, 16807, 59049, 7168, 6144,
                      20480, 9152, 6720}) {
        lengths.push_back(n);
    }
    for (int64_t p : {307, 311, 509, 1009, 2003, 4001, 169 * 4, 289, 361 * 2, 529, 961}) {
        lengths.push_back(p);
    }
    int64_t seen = 0;
    for (int64_t n : lengths) {
        ++seen;
        const bool inverse = seen % 2 == 0;
        const int kind = int(seen % kFftKinds);
        checkFftBits(rng, {n, 1, 1, false, inverse, kind});
        if (n <= 20000) {
            checkFftBits(rng, {n, 2, 2, true, !inverse, (kind + 1) % kFftKinds});
            checkFftBits(rng, {n, 3, 3, false, inverse, (kind + 2) % kFftKinds});
        } else if (seen % 4 == 0) {
            checkFftBits(rng, {n, 2, 2, true, inverse, (kind + 1) % kFftKinds});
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
