// Transform kernels checked against a directly summed DFT and exact cases.

#include "kernels/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using Cx = std::complex<long double>;

// Directly summed DFT of one strided transform, in long double.
std::vector<Cx> naiveDft(const std::vector<double>& re, const std::vector<double>& im, int64_t t,
                         int64_t n, int64_t stride, bool inverse) {
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<Cx> out(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        // The sum follows the definition term by term, n steps for each of n outputs, so it shares
        // no shortcuts with the kernel it judges.
        Cx sum = 0;
        for (int64_t j = 0; j < n; ++j) {
            // The product j * k is reduced modulo n before it becomes an angle, which keeps the
            // angle within one turn and spares cos and sin large arguments. With n = 4 and j = k =
            // 3, 9 % 4 = 1 gives a forward angle of -pi/2, the same root of unity as -9 * pi/2.
            const long double angle = (inverse ? 2 : -2) * pi * (long double)((j * k) % n) / n;
            // An empty im stands for a real input, matching the null pointer that run passes to
            // the kernel for such a batch.
            const Cx x(re[size_t(t + j * stride)], im.empty() ? 0.0 : im[size_t(t + j * stride)]);
            sum += x * Cx(std::cos(angle), std::sin(angle));
        }
        // The factor 1/n sits on the inverse alone, so a forward transform followed by an inverse
        // one gives back the input without further scaling.
        out[size_t(k)] = inverse ? sum / (long double)n : sum;
    }
    return out;
}

// Deterministic test data in [-1, 1).
std::vector<double> data(int64_t count, uint32_t seed) {
    std::vector<double> v(static_cast<size_t>(count));
    uint32_t s = seed;
    for (auto& x : v) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined, so the same seed gives the
        // same sequence on every platform.
        s = s * 1664525u + 1013904223u;
        // The upper 24 bits are an integer from 0 to 2^24 - 1. Dividing by 2^23 gives [0, 2) and
        // subtracting 1 gives [-1, 1); each step is exact in double. The smallest value is -1 and
        // the largest 1 - 2^-23.
        x = double(s >> 8) / double(1u << 23) - 1.0;
    }
    return v;
}

// Buffers for count transforms laid side by side: sample j of transform t is at index t + j *
// count, in the sources and the outputs alike. An empty srcIm marks real input.
struct Batch {
    std::vector<double> srcRe, srcIm, outRe, outIm;
    std::vector<zem::Word> work;
};

Batch makeBatch(int64_t n, int64_t count, bool real, uint32_t seed) {
    Batch b;
    b.srcRe = data(n * count, seed);
    // The shifted seed gives the imaginary part a sequence of its own. For real input the vector
    // must stay empty, because run tells the two kinds apart by that.
    if (!real) b.srcIm = data(n * count, seed + 17);
    // The fill value -99 lies outside the input range [-1, 1), so a test can tell an output that
    // was never written from a computed one.
    b.outRe.assign(size_t(n * count), -99.0);
    b.outIm.assign(size_t(n * count), -99.0);
    // The work space is sized from the length alone; the number of transforms does not enter.
    b.work.assign(size_t(zem::fftWorkWords(n)), 0);
    return b;
}

int run(Batch& b, int64_t n, int64_t count, bool inverse, zem::EngineContext* ctx = nullptr) {
    // The count is passed twice, once as the stride between samples of one transform and once as
    // the number of transforms, which is what makes the batch interleaved.
    return zem::fftMixedRadix(b.srcRe.data(), b.srcIm.empty() ? nullptr : b.srcIm.data(), n,
                              count, count, b.outRe.data(), b.outIm.data(), inverse,
                              b.work.data(), int64_t(b.work.size()), ctx);
}

TEST(FftMixedRadix, MatchesDirectSumForManyLengths) {
    const int64_t lengths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 15, 16, 18, 25,
                               27, 30, 32, 45, 49, 97, 100, 121, 169, 210, 256};
    struct Mode {
        int64_t count;
        bool real;
        bool inverse;
    };
    // Modes with real input have an even count, because real transforms are worked in pairs and an
    // odd count is refused. The second field is real, the third inverse.
    const Mode modes[] = {{1, false, false}, {3, false, false}, {2, true, false},
                          {4, true, false},  {2, false, true},  {2, true, true}};
    for (int64_t n : lengths) {
        for (const Mode& mode : modes) {
            Batch b = makeBatch(n, mode.count, mode.real, uint32_t(n * 7 + mode.count));
            // The expected values are computed after the run, so they come from copies and do not
            // depend on the kernel leaving its source buffers unchanged.
            const std::vector<double> re = b.srcRe, im = b.srcIm;
            ASSERT_EQ(run(b, n, mode.count, mode.inverse), zem::kFftDone) << n;
            for (int64_t t = 0; t < mode.count; ++t) {
                const std::vector<Cx> want = naiveDft(re, im, t, n, mode.count, mode.inverse);
                // The allowance grows with n because the outputs and their rounding errors do:
                // about 1.1e-12 for n = 1 and 2.6e-10 for n = 256.
                const double tol = 1e-12 * double(n) + 1e-13;
                for (int64_t k = 0; k < n; ++k) {
                    // Outputs are interleaved like the inputs: with count 3, output k = 1 of
                    // transform t = 2 is at index 5.
                    const size_t at = size_t(t + k * mode.count);
                    EXPECT_NEAR(b.outRe[at], double(want[size_t(k)].real()), tol)
                        << "n=" << n << " count=" << mode.count << " real=" << mode.real
                        << " t=" << t << " k=" << k;
                    EXPECT_NEAR(b.outIm[at], double(want[size_t(k)].imag()), tol)
                        << "n=" << n << " count=" << mode.count << " real=" << mode.real
                        << " t=" << t << " k=" << k;
                }
            }
        }
    }
}

// Expected values here are written out by hand instead of coming from naiveDft, so a sign or
// scaling convention wrong in both places would still show up.
TEST(FftMixedRadix, ExactCases) {
    struct Case {
        const char* name;
        std::vector<double> re;
        std::vector<double> wantRe;
        std::vector<double> wantIm;
    };
    // The forward sign is visible in "1 2 3 4": output 1 is 1 + 2(-i) + 3(-1) + 4(i) = -2 + 2i,
    // hence the imaginary 2 in second place. In "1 2 3" the imaginary part is sqrt(3)/2.
    const std::vector<Case> cases = {
        {"impulse 6", {1, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}},
        {"impulse 8", {1, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"constant 5", {2, 2, 2, 2, 2}, {10, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        {"constant 10", std::vector<double>(10, 1), {10, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         std::vector<double>(10, 0)},
        {"1 2 3 4", {1, 2, 3, 4}, {10, -2, -2, -2}, {0, 2, 0, -2}},
        {"1 2 3", {1, 2, 3}, {6, -1.5, -1.5}, {0, 0.8660254037844386, -0.8660254037844386}},
        {"single sample", {5}, {5}, {0}},
    };
    for (const Case& c : cases) {
        const int64_t n = int64_t(c.re.size());
        std::vector<double> re = c.re, im(size_t(n), 0.0), outRe(static_cast<size_t>(n)), outIm(static_cast<size_t>(n));
        std::vector<zem::Word> work(size_t(zem::fftWorkWords(n)));
        ASSERT_EQ(zem::fftMixedRadix(re.data(), im.data(), n, 1, 1, outRe.data(), outIm.data(),
                                     false, work.data(), int64_t(work.size()), nullptr),
                  0);
        for (int64_t k = 0; k < n; ++k) {
            EXPECT_NEAR(outRe[size_t(k)], c.wantRe[size_t(k)], 1e-13) << c.name << " k=" << k;
            EXPECT_NEAR(outIm[size_t(k)], c.wantIm[size_t(k)], 1e-13) << c.name << " k=" << k;
        }
    }
}

TEST(FftMixedRadix, RoundTripReturnsInput) {
    for (int64_t n : {1, 2, 3, 6, 12, 25, 49, 97, 1000, 1024}) {
        Batch b = makeBatch(n, 2, false, uint32_t(n));
        const std::vector<double> re = b.srcRe, im = b.srcIm;
        ASSERT_EQ(run(b, n, 2, false), 0);
        std::vector<double> backRe(re.size()), backIm(re.size());
        // The inverse reads the forward outputs and writes to separate arrays. It reuses the work
        // space as the first call left it, so the kernel must not count on finding it zeroed.
        ASSERT_EQ(zem::fftMixedRadix(b.outRe.data(), b.outIm.data(), n, 2, 2, backRe.data(),
                                     backIm.data(), true, b.work.data(), int64_t(b.work.size()),
                                     nullptr),
                  0);
        for (size_t i = 0; i < re.size(); ++i) {
            EXPECT_NEAR(backRe[i], re[i], 1e-12) << n;
            EXPECT_NEAR(backIm[i], im[i], 1e-12) << n;
        }
    }
}

// Output k of transform t, summed directly in long double.
Cx directSum(const std::vector<double>& re, const std::vector<double>& im, int64_t t, int64_t n,
             int64_t stride, int64_t k, bool inverse) {
    const long double pi = 3.141592653589793238462643383279502884L;
    Cx sum = 0;
    // One output costs n steps, so long transforms can be checked at a few values of k where the n
    // * n steps of naiveDft would be too slow.
    for (int64_t j = 0; j < n; ++j) {
        const long double angle = (inverse ? 2 : -2) * pi * (long double)((j * k) % n) / n;
        const Cx x(re[size_t(t + j * stride)], im.empty() ? 0.0 : im[size_t(t + j * stride)]);
        sum += x * Cx(std::cos(angle), std::sin(angle));
    }
    return inverse ? sum / (long double)n : sum;
}

// Longer lengths, whose combines go through the four-lane kernels (groups
// of sub-transforms side by side, sub-transforms one at a time) and whose
// twiddle tables are made while the deeper depths work: one transform and a
// real pair, forward and inverse, checked at a spread of outputs.
TEST(FftMixedRadix, LongLengthsMatchDirectSum) {
    // The lengths factor as 2^4 * 5^3, 3^7 and 2 * 7^4, so each leans on a different small odd
    // factor.
    for (int64_t n : {2000, 2187, 4802}) {
        for (bool inverse : {false, true}) {
            for (int64_t count : {1, 2}) {
                // Only the count of 2 can be a real batch, since one real transform has no
                // partner.
                const bool real = count == 2;
                Batch b = makeBatch(n, count, real, uint32_t(n + count));
                const std::vector<double> re = b.srcRe, im = b.srcIm;
                ASSERT_EQ(run(b, n, count, inverse), zem::kFftDone) << n;
                for (int64_t t = 0; t < count; ++t) {
                    // The step gives about 40 outputs whatever the length: for n = 2000 it is 51,
                    // so k runs 0, 51, 102 up to 1989.
                    for (int64_t k = 0; k < n; k += 1 + n / 40) {
                        const Cx want = directSum(re, im, t, n, count, k, inverse);
                        const double tol = 1e-12 * double(n);
                        const size_t at = size_t(t + k * count);
                        ASSERT_NEAR(b.outRe[at], double(want.real()), tol)
                            << "n=" << n << " t=" << t << " k=" << k;
                        ASSERT_NEAR(b.outIm[at], double(want.imag()), tol)
                            << "n=" << n << " t=" << t << " k=" << k;
                    }
                }
            }
        }
    }
}

// The lengths that matter for speed, checked at sampled outputs against
// the direct sum: powers of two (through the blocked radix-2 stages and the
// paired long stages; 2^11 leaves one long stage alone), 10^5 = 2^5 * 5^5,
// products of 3, 5 and 7 (the small transforms of the combines), a prime
// (one direct transform) and a product of primes above 7; side by side
// (count 3, the four-lane combines), real pairs and both directions.
TEST(FftMixedRadix, BenchmarkLengthsMatchDirectSumAtSampledOutputs) {
    struct Case {
        int64_t n;
        int64_t count;
        bool real;
    };
    const Case cases[] = {{65536, 1, false}, {2048, 1, false}, {2048, 3, false},
                          {100000, 1, false}, {100000, 2, true},  {3 * 5 * 7 * 64, 3, false},
                          {3 * 3 * 5 * 5 * 7 * 7, 1, false},       {10007, 1, false},
                          {11 * 13 * 17, 2, true},                 {6 * 625, 4, true}};
    for (const Case& c : cases) {
        for (bool inverse : {false, true}) {
            Batch b = makeBatch(c.n, c.count, c.real, uint32_t(c.n + c.count));
            const std::vector<double> re = b.srcRe, im = b.srcIm;
            ASSERT_EQ(run(b, c.n, c.count, inverse), zem::kFftDone) << c.n;
            // A loose bound: a few n * eps times the size of the data
            // (inputs in [-1, 1]); fft_accuracy_test.cpp holds the tight
            // ones.
            const double scale = inverse ? 1.0 : double(c.n);
            const double tol = 8.0 * 2.220446049250313e-16 * double(c.n) * std::sqrt(scale);
            for (int64_t t = 0; t < c.count; ++t) {
                for (int64_t k = 0; k < c.n; k += 1 + c.n / 6) {
                    // Each sampled k is paired with its mirror n - 1 - k, so both ends of the
                    // spectrum are covered. For n = 2048 the step is 342, giving 0 with 2047, 342
                    // with 1705 and so on; both indices stay in range.
                    for (int64_t kk : {k, c.n - 1 - k}) {
                        const Cx want = directSum(re, im, t, c.n, c.count, kk, inverse);
                        const size_t at = size_t(t + kk * c.count);
                        ASSERT_NEAR(b.outRe[at], double(want.real()), tol)
                            << "n=" << c.n << " t=" << t << " k=" << kk << " inverse=" << inverse;
                        ASSERT_NEAR(b.outIm[at], double(want.imag()), tol)
                            << "n=" << c.n << " t=" << t << " k=" << kk << " inverse=" << inverse;
                    }
                }
            }
        }
    }
}

// A length whose combine tables are too long to be kept per thread: they
// are made in the work space as the transform goes.
TEST(FftMixedRadix, TablesInTheWorkSpaceForVeryLongLengths) {
    const int64_t n = 5 * (int64_t(1) << 18);
    Batch b = makeBatch(n, 1, false, 9);
    const std::vector<double> re = b.srcRe, im = b.srcIm;
    ASSERT_EQ(run(b, n, 1, false), zem::kFftDone);
    const double tol = 8.0 * 2.220446049250313e-16 * double(n) * std::sqrt(double(n));
    // Each direct sum takes n = 1310720 steps, so only five outputs are checked: the first two,
    // one just past a fifth, one just past the middle and one next to the end.
    for (int64_t k : {int64_t(0), int64_t(1), n / 5 + 3, n / 2 + 1, n - 2}) {
        const Cx want = directSum(re, im, 0, n, 1, k, false);
        ASSERT_NEAR(b.outRe[size_t(k)], double(want.real()), tol) << k;
        ASSERT_NEAR(b.outIm[size_t(k)], double(want.imag()), tol) << k;
    }
}

// The length of the benchmark, 2^5 * 5^5: forward then inverse.
TEST(FftMixedRadix, RoundTripOfHundredThousandPoints) {
    const int64_t n = 100000;
    Batch b = makeBatch(n, 1, false, 3);
    const std::vector<double> re = b.srcRe, im = b.srcIm;
    ASSERT_EQ(run(b, n, 1, false), zem::kFftDone);
    std::vector<double> backRe(re.size()), backIm(re.size());
    ASSERT_EQ(zem::fftMixedRadix(b.outRe.data(), b.outIm.data(), n, 1, 1, backRe.data(),
                                 backIm.data(), true, b.work.data(), int64_t(b.work.size()),
                                 nullptr),
              zem::kFftDone);
    // The first mismatch ends the test, which avoids up to 200000 failure messages.
    for (size_t i = 0; i < re.size(); ++i) {
        ASSERT_NEAR(backRe[i], re[i], 1e-10) << i;
        ASSERT_NEAR(backIm[i], im[i], 1e-10) << i;
    }
}

TEST(FftMixedRadix, RealPairsEqualComplexWithZeroImaginary) {
    for (int64_t n : {1, 2, 5, 6, 8, 9, 20}) {
        Batch paired = makeBatch(n, 4, true, 99);
        Batch full = makeBatch(n, 4, false, 99);
        full.srcRe = paired.srcRe;
        // The zeros are stored explicitly because an empty srcIm would make run pass null and send
        // this batch down the real route too. The count of 4 makes two pairs on the other side.
        full.srcIm.assign(full.srcRe.size(), 0.0);
        ASSERT_EQ(run(paired, n, 4, false), 0);
        ASSERT_EQ(run(full, n, 4, false), 0);
        for (size_t i = 0; i < paired.outRe.size(); ++i) {
            // The two routes do different arithmetic, so they are compared within a tolerance and
            // not bit for bit.
            EXPECT_NEAR(paired.outRe[i], full.outRe[i], 1e-12) << n;
            EXPECT_NEAR(paired.outIm[i], full.outIm[i], 1e-12) << n;
        }
    }
}

TEST(FftMixedRadix, WorkSpaceAndEmptyBatches) {
    const int64_t n = 6;
    Batch b = makeBatch(n, 1, false, 5);
    const std::vector<double> before = b.srcRe;
    // Exactly the two tables, without room for the level records.
    EXPECT_EQ(zem::fftMixedRadix(b.srcRe.data(), b.srcIm.data(), n, 1, 1, b.outRe.data(),
                                 b.outIm.data(), false, b.work.data(), 2 * n, nullptr),
              zem::kFftWorkTooSmall);
    // A refused call must leave both buffers alone: the source still equals its copy and the
    // output still holds the -99 fill.
    EXPECT_EQ(b.srcRe, before);
    EXPECT_EQ(b.outRe, std::vector<double>(size_t(n), -99.0));
    // A real source with an odd count cannot be paired.
    EXPECT_EQ(zem::fftMixedRadix(b.srcRe.data(), nullptr, n, 1, 1, b.outRe.data(), b.outIm.data(),
                                 false, b.work.data(), int64_t(b.work.size()), nullptr),
              zem::kFftWorkTooSmall);
    // Nothing to do.
    EXPECT_EQ(zem::fftMixedRadix(b.srcRe.data(), b.srcIm.data(), n, 1, 0, b.outRe.data(),
                                 b.outIm.data(), false, b.work.data(), int64_t(b.work.size()),
                                 nullptr),
              0);
    // A count of zero succeeds without writing, so the fill value survives this call and the
    // refused ones before it.
    EXPECT_EQ(b.outRe, std::vector<double>(size_t(n), -99.0));
    std::vector<zem::Word> small(6);
    // With length 0 the data pointers may be null even though the count is 2, and the six words
    // passed are just what fftWorkWords(0) asks for.
    EXPECT_EQ(zem::fftMixedRadix(nullptr, nullptr, 0, 1, 2, nullptr, nullptr, false, small.data(),
                                 6, nullptr),
              0);
    EXPECT_EQ(zem::fftWorkWords(0), 6);
    // Each sum is written as 2 * n words for the two tables plus the remaining records. Those grow
    // with the factors: 6 words for length 2, 12 for 3 and 18 for 9 = 3 * 3.
    EXPECT_EQ(zem::fftWorkWords(2), 4 + 6);
    EXPECT_EQ(zem::fftWorkWords(3), 6 + 12);
    EXPECT_EQ(zem::fftWorkWords(9), 18 + 18);
    // A negative length has no size and is answered with -1.
    EXPECT_EQ(zem::fftWorkWords(-1), -1);
}

TEST(FftRadix2, PadsShortInputWithZeros) {
    const std::vector<double> re = {1, 2, 3, 4, 5}, im = {0, 1, 0, -1, 2};
    std::vector<double> outRe(8), outIm(8);
    // Five samples go in and eight outputs come out. The input vectors hold only those five, so
    // the kernel has to supply the three zeros itself and not read past the end.
    zem::fftRadix2(re.data(), im.data(), 5, 1, outRe.data(), outIm.data(), 8, 1, false);
    std::vector<double> padRe = re, padIm = im;
    // The reference gets the same zeros by real padding, which turns the short input into an
    // ordinary transform of length 8.
    padRe.resize(8, 0.0);
    padIm.resize(8, 0.0);
    const std::vector<Cx> want = naiveDft(padRe, padIm, 0, 8, 1, false);
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_NEAR(outRe[k], double(want[k].real()), 1e-12);
        EXPECT_NEAR(outIm[k], double(want[k].imag()), 1e-12);
    }
}

// Asks for an abort at every poll, so a run that finishes with it installed never acted on a poll.
bool alwaysAbort(zem::EngineContext*, intptr_t) { return true; }

class FftAbortTest : public zem_test::EngineTest {};

// Length 6 = 2 * 3 needs a combine and stops there, while length 8 completes under the same
// callback. Callers therefore cannot expect a power of two to be interruptible.
TEST_F(FftAbortTest, AbortStopsAtFirstCombineButNotPowersOfTwo) {
    ctx->abortCallback = alwaysAbort;
    Batch b = makeBatch(6, 1, false, 3);
    EXPECT_EQ(run(b, 6, 1, false, ctx), zem::kFftAborted);
    Batch p = makeBatch(8, 1, false, 3);
    EXPECT_EQ(run(p, 8, 1, false, ctx), zem::kFftDone);
    // The last run repeats the first length and seed on fresh buffers without the callback, which
    // shows that the callback alone caused the abort and that the context stays usable afterwards.
    ctx->abortCallback = nullptr;
    Batch c = makeBatch(6, 1, false, 3);
    EXPECT_EQ(run(c, 6, 1, false, ctx), zem::kFftDone);
}

}  // namespace
