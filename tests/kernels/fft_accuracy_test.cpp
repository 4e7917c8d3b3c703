// Accuracy of the transforms: forward errors against sums in extended
// precision, compared with those of GNU Octave 7.3 on the same inputs, and
// round trips, on every code path the processor has. Also the twiddle
// tables themselves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernels/fft.h"

namespace fft_accuracy {

// Runs f once on every path the processor has.
template <class F>
void onEveryFftPath(F f) {
    for (zem::FftPath path :
         {zem::FftPath::kAvx512, zem::FftPath::kAvx2, zem::FftPath::kPlain}) {
        zem::setFftPath(path);
        if (zem::activeFftPath() != path) continue;  // not on this processor
        SCOPED_TRACE(std::string(zem::fftPathName(path)) + " path");
        f();
    }
    zem::setFftPath(zem::FftPath::kAuto);
}

uint64_t splitmix(uint64_t& s) {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

double unit(uint64_t& s) { return double(splitmix(s) >> 11) * 0x1p-53; }

// The inputs Octave transformed: kind 0 real, uniform in [0, 1) (as rand);
// kind 1 complex, both parts uniform in [-1, 1).
void makeInput(int64_t n, int kind, std::vector<double>& re, std::vector<double>& im) {
    uint64_t s = uint64_t(n) * 1000003u + uint64_t(kind);
    re.assign(size_t(n), 0.0);
    im.assign(size_t(n), 0.0);
    for (size_t j = 0; j < size_t(n); ++j) {
        if (kind == 0) {
            re[j] = unit(s);
        } else {
            re[j] = 2 * unit(s) - 1;
            im[j] = 2 * unit(s) - 1;
        }
    }
}

// The outputs checked: all of them for short lengths, else 40 drawn at
// random (an estimate of the normwise error, which special outputs such as
// 0 or n/2 would skew).
std::vector<int64_t> checkedOutputs(int64_t n) {
    std::vector<int64_t> k;
    if (n <= 48) {
        for (int64_t i = 0; i < n; ++i) k.push_back(i);
        return k;
    }
    uint64_t s = uint64_t(n) ^ 0x5151;
    while (k.size() < 40) k.push_back(int64_t(splitmix(s) % uint64_t(n)));
    return k;
}

// The forward transform at the checked outputs, summed in long double
// (blocks of 512 terms, the twiddles from cosl and sinl of exact angles).
struct Exact {
    std::vector<long double> re, im;
};

Exact exactOutputs(const std::vector<double>& re, const std::vector<double>& im, int64_t n,
                   const std::vector<int64_t>& outputs) {
    const long double pi = 3.141592653589793238462643383279502884L;
    std::vector<long double> c(static_cast<size_t>(n)), s(static_cast<size_t>(n));
    for (int64_t r = 0; r < n; ++r) {
        const long double a = 2 * pi * (long double)r / (long double)n;
        c[size_t(r)] = cosl(a);
        s[size_t(r)] = -sinl(a);
    }
    Exact e;
    for (int64_t k : outputs) {
        long double totalRe = 0, totalIm = 0;
        int64_t at = 0;
        for (int64_t j0 = 0; j0 < n; j0 += 512) {
            long double partRe = 0, partIm = 0;
            const int64_t j1 = std::min(j0 + 512, n);
            for (int64_t j = j0; j < j1; ++j) {
                const size_t q = size_t(at);
                partRe += re[size_t(j)] * c[q] - im[size_t(j)] * s[q];
                partIm += re[size_t(j)] * s[q] + im[size_t(j)] * c[q];
                at += k;
                if (at >= n) at -= n;
            }
            totalRe += partRe;
            totalIm += partIm;
        }
        e.re.push_back(totalRe);
        e.im.push_back(totalIm);
    }
    return e;
}

long double squaredNorm(const std::vector<double>& re, const std::vector<double>& im) {
    long double sum = 0;
    for (size_t j = 0; j < re.size(); ++j) {
        sum += (long double)re[j] * re[j] + (long double)im[j] * im[j];
    }
    return sum;
}

// Root mean square of the errors at the checked outputs over the 2-norm of
// the input; output k of the transform at outRe[k * stride + t].
double forwardError(const std::vector<double>& re, const std::vector<double>& im,
                    const std::vector<int64_t>& outputs, const Exact& exact,
                    const std::vector<double>& outRe, const std::vector<double>& outIm,
                    int64_t stride, int64_t t) {
    long double sum = 0;
    for (size_t b = 0; b < outputs.size(); ++b) {
        const size_t at = size_t(outputs[b] * stride + t);
        const long double dr = outRe[at] - exact.re[b];
        const long double di = outIm[at] - exact.im[b];
        sum += dr * dr + di * di;
    }
    return double(sqrtl(sum / (long double)outputs.size()) / sqrtl(squaredNorm(re, im)));
}

// Octave's forward error, measured the same way (fft of a column holding
// the input).
struct OctaveError {
    int64_t n;
    int kind;
    double forward;
};

const OctaveError kOctave[] = {
    {2, 0, 3.412e-20},
    {4, 0, 9.601e-17},
    {8, 0, 5.645e-17},
    {16, 0, 8.096e-17},
    {32, 0, 1.181e-16},
    {64, 0, 1.291e-16},
    {128, 0, 9.194e-17},
    {256, 0, 1.464e-16},
    {512, 0, 1.310e-16},
    {1024, 0, 1.432e-16},
    {2048, 0, 1.908e-16},
    {4096, 0, 1.988e-16},
    {8192, 0, 1.329e-16},
    {16384, 0, 1.932e-16},
    {32768, 0, 1.469e-16},
    {65536, 0, 4.132e-16},
    {131072, 0, 2.193e-16},
    {262144, 0, 1.882e-16},
    {524288, 0, 1.804e-16},
    {1048576, 0, 2.420e-16},
    {3, 0, 9.151e-19},
    {6, 0, 8.404e-17},
    {12, 0, 1.204e-16},
    {24, 0, 8.194e-17},
    {48, 0, 9.835e-17},
    {96, 0, 1.158e-16},
    {192, 0, 1.136e-16},
    {384, 0, 1.344e-16},
    {768, 0, 1.239e-16},
    {1536, 0, 1.687e-16},
    {3072, 0, 1.463e-16},
    {6144, 0, 3.552e-16},
    {12288, 0, 1.889e-16},
    {24576, 0, 1.525e-16},
    {49152, 0, 1.643e-16},
    {98304, 0, 1.577e-16},
    {196608, 0, 2.145e-16},
    {393216, 0, 3.080e-16},
    {786432, 0, 1.907e-16},
    {100000, 0, 2.063e-16},
    {10007, 0, 4.706e-16},
    {97, 0, 1.776e-16},
    {17, 0, 1.136e-16},
    {1009, 0, 2.892e-16},
    {5045, 0, 2.293e-16},
    {2097152, 0, 1.792e-16},
    {2, 1, 4.720e-20},
    {4, 1, 5.210e-20},
    {8, 1, 7.517e-17},
    {16, 1, 7.302e-17},
    {32, 1, 1.166e-16},
    {64, 1, 1.317e-16},
    {128, 1, 1.883e-16},
    {256, 1, 1.723e-16},
    {512, 1, 1.588e-16},
    {1024, 1, 2.054e-16},
    {2048, 1, 2.434e-16},
    {4096, 1, 2.284e-16},
    {8192, 1, 2.784e-16},
    {16384, 1, 2.495e-16},
    {32768, 1, 2.522e-16},
    {65536, 1, 2.832e-16},
    {131072, 1, 3.233e-16},
    {262144, 1, 3.364e-16},
    {524288, 1, 3.050e-16},
    {1048576, 1, 3.131e-16},
    {3, 1, 2.108e-17},
    {6, 1, 7.331e-17},
    {12, 1, 7.603e-17},
    {24, 1, 1.225e-16},
    {48, 1, 1.459e-16},
    {96, 1, 1.633e-16},
    {192, 1, 1.444e-16},
    {384, 1, 2.234e-16},
    {768, 1, 2.194e-16},
    {1536, 1, 1.910e-16},
    {3072, 1, 2.173e-16},
    {6144, 1, 2.488e-16},
    {12288, 1, 3.033e-16},
    {24576, 1, 2.735e-16},
    {49152, 1, 3.030e-16},
    {98304, 1, 2.794e-16},
    {196608, 1, 3.124e-16},
    {393216, 1, 2.975e-16},
    {786432, 1, 2.803e-16},
    {100000, 1, 3.642e-16},
    {10007, 1, 5.797e-16},
    {97, 1, 3.621e-16},
    {17, 1, 1.499e-16},
    {1009, 1, 4.257e-16},
    {5045, 1, 5.859e-16},
    {2097152, 1, 3.005e-16},
};

// Within three times Octave's error; errors below half a unit in the last
// place (lengths 2 to 4, where Octave's are nearly exact) count as equal.
double forwardLimit(double octave) { return std::max(3.0 * octave, 0x1p-53); }

// Round trip: normwise below 5e-16 * log2(n).
double roundTripLimit(int64_t n) { return 5e-16 * std::log2(double(n)); }

int runTransforms(std::vector<double>& srcRe, std::vector<double>* srcIm, int64_t n,
                  int64_t count, std::vector<double>& outRe, std::vector<double>& outIm,
                  bool inverse) {
    std::vector<zem::Word> work(size_t(zem::fftWorkWords(n)));
    return zem::fftMixedRadix(srcRe.data(), srcIm ? srcIm->data() : nullptr, n, count, count,
                              outRe.data(), outIm.data(), inverse, work.data(),
                              int64_t(work.size()), nullptr);
}

// Powers of two up to 2^21 (2^21 has no kept twiddle table), 3 * 2^k up to
// 3 * 2^18, 10^5, the primes 17, 97, 1009 and 10007 (one long direct sum)
// and 5 * 1009 (long sums side by side), real and complex: the forward
// error within three times Octave's and the round trip within
// 5e-16 * log2(n), one transform at a time.
TEST(FftAccuracy, ForwardErrorWithinThreeTimesOctavesAndRoundTrips) {
    for (const OctaveError& c : kOctave) {
        std::vector<double> re, im;
        makeInput(c.n, c.kind, re, im);
        const std::vector<int64_t> outputs = checkedOutputs(c.n);
        const Exact exact = exactOutputs(re, im, c.n, outputs);
        onEveryFftPath([&] {
            std::vector<double> sRe = re, sIm = im, outRe(re.size()), outIm(re.size());
            ASSERT_EQ(runTransforms(sRe, &sIm, c.n, 1, outRe, outIm, false), zem::kFftDone);
            const double forward = forwardError(re, im, outputs, exact, outRe, outIm, 1, 0);
            EXPECT_LE(forward, forwardLimit(c.forward))
                << "n=" << c.n << " kind=" << c.kind << " Octave " << c.forward;
            std::vector<double> backRe(re.size()), backIm(re.size());
            ASSERT_EQ(runTransforms(outRe, &outIm, c.n, 1, backRe, backIm, true), zem::kFftDone);
            long double diff = 0;
            for (size_t j = 0; j < re.size(); ++j) {
                diff += (long double)(backRe[j] - re[j]) * (backRe[j] - re[j]) +
                        (long double)(backIm[j] - im[j]) * (backIm[j] - im[j]);
            }
            const double trip = double(sqrtl(diff / squaredNorm(re, im)));
            EXPECT_LE(trip, roundTripLimit(c.n)) << "n=" << c.n << " kind=" << c.kind;
        });
    }
}

// The same inputs in batches as the builtins lay them out (every
// transform of the batch holding the input): four complex transforms
// interleaved, and two real ones computed as one complex transform.
TEST(FftAccuracy, BatchesAsAccurateAsSingleTransforms) {
    for (const OctaveError& c : kOctave) {
        if (c.n != 4096 && c.n != 3 * 4096 && c.n != 100000 && c.n != 1009 && c.n != 5045) {
            continue;
        }
        const bool real = c.kind == 0;
        const int64_t count = real ? 2 : 4;
        std::vector<double> re, im;
        makeInput(c.n, c.kind, re, im);
        const std::vector<int64_t> outputs = checkedOutputs(c.n);
        const Exact exact = exactOutputs(re, im, c.n, outputs);
        std::vector<double> batchRe(static_cast<size_t>(c.n * count)), batchIm(batchRe.size());
        for (int64_t j = 0; j < c.n; ++j) {
            for (int64_t t = 0; t < count; ++t) {
                batchRe[size_t(j * count + t)] = re[size_t(j)];
                batchIm[size_t(j * count + t)] = im[size_t(j)];
            }
        }
        onEveryFftPath([&] {
            std::vector<double> sRe = batchRe, sIm = batchIm;
            std::vector<double> outRe(batchRe.size()), outIm(batchRe.size());
            ASSERT_EQ(runTransforms(sRe, real ? nullptr : &sIm, c.n, count, outRe, outIm, false),
                      zem::kFftDone);
            for (int64_t t = 0; t < count; ++t) {
                const double forward =
                    forwardError(re, im, outputs, exact, outRe, outIm, count, t);
                EXPECT_LE(forward, forwardLimit(c.forward))
                    << "n=" << c.n << " kind=" << c.kind << " t=" << t;
            }
        });
    }
}

// The transform of real samples (half a complex transform and a last
// sweep) on the powers of two of the table, real inputs: the forward error
// within three times Octave's, like the complex transform; output k and
// output n - k exact conjugates, outputs 0 and n/2 real; the same
// values as the complex transform of the same samples up to a few units
// of rounding. It runs on the eight-lane path only (and with a kept
// twiddle table, up to 2^20); elsewhere it declines and writes nothing.
TEST(FftAccuracy, RealTransformsAsAccurateAsComplexOnes) {
    bool ranOnce = false;
    for (const OctaveError& c : kOctave) {
        if (c.kind != 0 || (c.n & (c.n - 1)) != 0 || c.n < 1024) continue;
        std::vector<double> re, im;
        makeInput(c.n, c.kind, re, im);
        const std::vector<int64_t> outputs = checkedOutputs(c.n);
        const Exact exact = exactOutputs(re, im, c.n, outputs);
        std::vector<double> sRe = re, sIm = im, wantRe(re.size()), wantIm(re.size());
        ASSERT_EQ(runTransforms(sRe, &sIm, c.n, 1, wantRe, wantIm, false), zem::kFftDone);
        onEveryFftPath([&] {
            std::vector<double> outRe(re.size(), 7.0), outIm(re.size(), 7.0);
            const bool ran = zem::fftRealRadix2(re.data(), c.n, outRe.data(), outIm.data());
            const bool expected = zem::activeFftPath() == zem::FftPath::kAvx512 &&
                                  c.n >= 2048 && c.n <= (int64_t(1) << 20);
            EXPECT_EQ(ran, expected) << "n=" << c.n;
            if (!ran) {
                EXPECT_EQ(std::count(outRe.begin(), outRe.end(), 7.0), c.n) << "n=" << c.n;
                EXPECT_EQ(std::count(outIm.begin(), outIm.end(), 7.0), c.n) << "n=" << c.n;
                return;
            }
            ranOnce = true;
            const double forward = forwardError(re, im, outputs, exact, outRe, outIm, 1, 0);
            EXPECT_LE(forward, forwardLimit(c.forward)) << "n=" << c.n << " Octave " << c.forward;
            EXPECT_EQ(outIm[0], 0.0);
            EXPECT_EQ(outIm[size_t(c.n / 2)], 0.0);
            long double diff = 0, norm = 0;
            for (int64_t k = 1; k < c.n; ++k) {
                const size_t a = size_t(k), b = size_t(c.n - k);
                ASSERT_EQ(outRe[a], outRe[b]) << "n=" << c.n << " k=" << k;
                ASSERT_EQ(outIm[a], -outIm[b]) << "n=" << c.n << " k=" << k;
            }
            for (size_t k = 0; k < re.size(); ++k) {
                diff += (long double)(outRe[k] - wantRe[k]) * (outRe[k] - wantRe[k]) +
                        (long double)(outIm[k] - wantIm[k]) * (outIm[k] - wantIm[k]);
                norm += (long double)wantRe[k] * wantRe[k] + (long double)wantIm[k] * wantIm[k];
            }
            EXPECT_LE(double(sqrtl(diff / norm)), 2e-16 * std::log2(double(c.n))) << "n=" << c.n;
        });
    }
    zem::setFftPath(zem::FftPath::kAuto);
    if (zem::activeFftPath() == zem::FftPath::kAvx512) {
        EXPECT_TRUE(ranOnce);
    }
}

// Lengths the transform of real samples declines (nothing written): not
// powers of two, too short, negative.
TEST(FftAccuracy, RealTransformsDeclineOtherLengths) {
    std::vector<double> x(6000, 1.0), outRe(6000, 7.0), outIm(6000, 7.0);
    for (int64_t n : {int64_t(0), int64_t(-4096), int64_t(1), int64_t(2), int64_t(1024),
                      int64_t(3000), int64_t(6000), int64_t(4095)}) {
        EXPECT_FALSE(zem::fftRealRadix2(x.data(), n, outRe.data(), outIm.data())) << n;
    }
    EXPECT_EQ(std::count(outRe.begin(), outRe.end(), 7.0), 6000);
    EXPECT_EQ(std::count(outIm.begin(), outIm.end(), 7.0), 6000);
}

// Table entries against cos and sin in long double: within 0.6 units of
// 2^-52 (the last place of numbers near 1), for lengths around the switch
// to coarse and fine roots (64), powers of two, odd and prime lengths, and
// the longest lengths transforms take; exact at the quarter turns; the
// two directions conjugate; no -0.
TEST(FftUnitRoots, EntriesWithinAUnitInTheLastPlace) {
    const long double pi = 3.141592653589793238462643383279502884L;
    const int64_t lengths[] = {1,    2,     3,      4,       5,          8,     12,
                               63,   64,    65,     100,     1000,       1024,  4096,
                               10007, 65536, 100000, 1 << 20, 3 << 18,    int64_t(2147483647)};
    for (int64_t m : lengths) {
        const int64_t count = std::min<int64_t>(m, 1 << 20);
        std::vector<double> re(static_cast<size_t>(count)), im(re.size()), ire(re.size()),
            iim(re.size());
        zem::fftUnitRoots(re.data(), im.data(), m, 0, count, false);
        zem::fftUnitRoots(ire.data(), iim.data(), m, 0, count, true);
        double worst = 0;
        for (int64_t j = 0; j < count; ++j) {
            const long double a = 2 * pi * (long double)j / (long double)m;
            const double e = double(std::max(fabsl(re[size_t(j)] - cosl(a)),
                                             fabsl(im[size_t(j)] + sinl(a))));
            worst = std::max(worst, e / 0x1p-52);
            ASSERT_EQ(re[size_t(j)], ire[size_t(j)]) << "m=" << m << " j=" << j;
            ASSERT_EQ(im[size_t(j)], 0.0 - iim[size_t(j)]) << "m=" << m << " j=" << j;
            for (double v : {re[size_t(j)], im[size_t(j)], iim[size_t(j)]}) {
                ASSERT_FALSE(v == 0.0 && std::signbit(v)) << "-0 at m=" << m << " j=" << j;
            }
        }
        EXPECT_LE(worst, 0.6) << "m=" << m;
        if (m % 4 == 0) {
            for (int64_t q = 0; q < 4 && q * (m / 4) < count; ++q) {
                const size_t j = size_t(q * (m / 4));
                const double wantRe[] = {1, 0, -1, 0};
                const double wantIm[] = {0, -1, 0, 1};
                EXPECT_EQ(re[j], wantRe[q]) << "m=" << m << " quarter " << q;
                EXPECT_EQ(im[j], wantIm[q]) << "m=" << m << " quarter " << q;
            }
        }
    }
}

// Any part of a table has the bits of the whole table: ranges that start
// and end inside and across the blocks of the coarse roots.
TEST(FftUnitRoots, PartsEqualTheWholeTable) {
    for (int64_t m : {int64_t(7), int64_t(64), int64_t(1000), int64_t(65536), int64_t(100003)}) {
        std::vector<double> re(static_cast<size_t>(m)), im(re.size());
        zem::fftUnitRoots(re.data(), im.data(), m, 0, m, true);
        for (int64_t from : {int64_t(0), int64_t(1), m / 3, m - 5}) {
            for (int64_t length : {int64_t(1), int64_t(5), int64_t(300), m}) {
                const int64_t to = std::min(m, from + length);
                if (from < 0 || from >= to) continue;
                std::vector<double> pr(static_cast<size_t>(to - from)), pi(pr.size());
                zem::fftUnitRoots(pr.data(), pi.data(), m, from, to, true);
                EXPECT_EQ(0, std::memcmp(pr.data(), re.data() + from, pr.size() * sizeof(double)))
                    << "m=" << m << " from=" << from << " to=" << to;
                EXPECT_EQ(0, std::memcmp(pi.data(), im.data() + from, pi.size() * sizeof(double)))
                    << "m=" << m << " from=" << from << " to=" << to;
            }
        }
    }
    // Ranges outside the table write nothing.
    double sentinel[2] = {5.0, 5.0};
    zem::fftUnitRoots(sentinel, sentinel + 1, 8, 3, 3, false);
    zem::fftUnitRoots(sentinel, sentinel + 1, 8, 7, 9, false);
    zem::fftUnitRoots(sentinel, sentinel + 1, 0, 0, 1, false);
    zem::fftUnitRoots(sentinel, sentinel + 1, 8, -1, 1, false);
    EXPECT_EQ(sentinel[0], 5.0);
    EXPECT_EQ(sentinel[1], 5.0);
}

// Transforms of exactly known results: a cosine and a sine of frequency f
// (outputs n/2 at f and n - f, -i*n/2 and +i*n/2; zero elsewhere), and an
// impulse at 1 (the twiddles themselves), at lengths whose twiddles come
// from the long tables.
TEST(FftAccuracy, KnownTransforms) {
    onEveryFftPath([] {
        for (int64_t n : {int64_t(4096), int64_t(1) << 20, int64_t(3) << 16, int64_t(100000),
                          int64_t(10007)}) {
            const long double pi = 3.141592653589793238462643383279502884L;
            const int64_t f = 5;
            std::vector<double> re(static_cast<size_t>(n)), im(re.size());
            for (int64_t j = 0; j < n; ++j) {
                const long double a = 2 * pi * (long double)((j * f) % n) / (long double)n;
                re[size_t(j)] = double(cosl(a));
                im[size_t(j)] = double(sinl(a));
            }
            std::vector<double> outRe(re.size()), outIm(re.size());
            std::vector<double> sRe = re, sIm(re.size(), 0.0);
            ASSERT_EQ(runTransforms(sRe, &sIm, n, 1, outRe, outIm, false), zem::kFftDone);
            // The cosine: eps * log2(n) * sqrt(n) times its norm sqrt(n/2).
            const double tol = 2.220446049250313e-16 * std::log2(double(n)) *
                               std::sqrt(double(n)) * std::sqrt(double(n) / 2);
            for (int64_t k = 0; k < n; ++k) {
                const double want = (k == f || k == n - f) ? double(n) / 2 : 0.0;
                ASSERT_NEAR(outRe[size_t(k)], want, tol) << "cos n=" << n << " k=" << k;
                ASSERT_NEAR(outIm[size_t(k)], 0.0, tol) << "cos n=" << n << " k=" << k;
            }
            sRe = im;
            sIm.assign(re.size(), 0.0);
            ASSERT_EQ(runTransforms(sRe, &sIm, n, 1, outRe, outIm, false), zem::kFftDone);
            for (int64_t k = 0; k < n; ++k) {
                const double want = k == f ? -double(n) / 2 : (k == n - f ? double(n) / 2 : 0.0);
                ASSERT_NEAR(outRe[size_t(k)], 0.0, tol) << "sin n=" << n << " k=" << k;
                ASSERT_NEAR(outIm[size_t(k)], want, tol) << "sin n=" << n << " k=" << k;
            }
            // The impulse at 1: output k is exp(-2*pi*i*k/n), to within a
            // few units in the last place.
            sRe.assign(re.size(), 0.0);
            sRe[1] = 1.0;
            sIm.assign(re.size(), 0.0);
            ASSERT_EQ(runTransforms(sRe, &sIm, n, 1, outRe, outIm, false), zem::kFftDone);
            double worst = 0;
            for (int64_t k = 0; k < n; ++k) {
                const long double a = 2 * pi * (long double)k / (long double)n;
                worst = std::max(worst, double(fabsl(outRe[size_t(k)] - cosl(a))));
                worst = std::max(worst, double(fabsl(outIm[size_t(k)] + sinl(a))));
            }
            EXPECT_LE(worst, 4 * 0x1p-52) << "impulse n=" << n;
        }
    });
}

}  // namespace fft_accuracy
