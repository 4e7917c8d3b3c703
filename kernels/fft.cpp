#include "kernels/fft.h"

#include <cmath>
#include <cstring>

#include "engine/interp.h"
#include "kernels/lanes.h"

namespace zem {

// One radix-2 butterfly on a pair (lo, hi) with twiddle (wr, wi), for a
// scalar or for two lanes of neighbouring pairs; every lane computes the same
// products, sums and differences in the same order.
template <class V>
inline void butterfly(V wr, V wi, V& loRe, V& loIm, V& hiRe, V& hiIm) {
    const V tr = wr * hiRe - wi * hiIm;
    const V ti = wr * hiIm + wi * hiRe;
    hiRe = loRe - tr;
    hiIm = loIm - ti;
    loRe = loRe + tr;
    loIm = loIm + ti;
}

// The same on two neighbouring pairs held in memory.
inline void butterflyLanes(Lanes2 wr, Lanes2 wi, double* loRe, double* loIm, double* hiRe,
                           double* hiIm) {
    Lanes2 lr = loadLanes(loRe), li = loadLanes(loIm), hr = loadLanes(hiRe), hi = loadLanes(hiIm);
    butterfly(wr, wi, lr, li, hr, hi);
    storeLanes(hiRe, hr);
    storeLanes(hiIm, hi);
    storeLanes(loRe, lr);
    storeLanes(loIm, li);
}

#ifdef ZEM_WIDE_LANES
typedef double Lanes4 __attribute__((vector_size(32)));

// The radix-2 butterflies of `count` neighbouring pairs (lo[t], hi[t]) with
// twiddles (wRe[t], wIm[t]), four at a time; a clone for processors with
// 256-bit registers. Each lane computes what the scalar butterfly computes.
__attribute__((target_clones("avx2", "default"))) void butterflyRunWide(
    double* __restrict loRe, double* __restrict loIm, double* __restrict hiRe,
    double* __restrict hiIm, const double* wRe, const double* wIm, int64_t count) {
    int64_t t = 0;
    for (; t + 4 <= count; t += 4) {
        // Written out rather than through butterfly(): a 256-bit vector is
        // passed differently inside this clone than in an uninlined call.
        Lanes4 wr, wi, xr, xi, yr, yi;
        std::memcpy(&wr, wRe + t, sizeof wr);
        std::memcpy(&wi, wIm + t, sizeof wi);
        std::memcpy(&xr, hiRe + t, sizeof xr);
        std::memcpy(&xi, hiIm + t, sizeof xi);
        std::memcpy(&yr, loRe + t, sizeof yr);
        std::memcpy(&yi, loIm + t, sizeof yi);
        const Lanes4 tr = wr * xr - wi * xi;
        const Lanes4 ti = wr * xi + wi * xr;
        const Lanes4 hr = yr - tr;
        const Lanes4 hi = yi - ti;
        const Lanes4 lr = yr + tr;
        const Lanes4 li = yi + ti;
        std::memcpy(hiRe + t, &hr, sizeof hr);
        std::memcpy(hiIm + t, &hi, sizeof hi);
        std::memcpy(loRe + t, &lr, sizeof lr);
        std::memcpy(loIm + t, &li, sizeof li);
    }
    for (; t < count; ++t) butterfly(wRe[t], wIm[t], loRe[t], loIm[t], hiRe[t], hiIm[t]);
}
#endif

namespace {

constexpr double kTwoPi = 6.283185307179586;

bool isPowerOfTwo(int64_t m) { return m > 0 && (m & (m - 1)) == 0; }

// Number of level records a length can need: every level below the first
// divides the length by a factor of at least 3.
int64_t levelCount(int64_t n) {
    int64_t levels = 1;
    for (int64_t p = 3; p <= n; p *= 3) {
        ++levels;
        if (p > n / 3) break;
    }
    return levels;
}

// The factor by which a length that is neither 1 nor a power of two is split:
// 3 when it divides, else the first of 5, 7, 11, 13, ... (pairs 6k-1, 6k+1)
// met while its square is below the length, else the odd part of the length.
int64_t chooseFactor(int64_t m) {
    if (m % 3 == 0) return 3;
    for (int64_t w = 5; w * w < m; w += 6) {
        if (m % w == 0) return w;
        if (m % (w + 2) == 0) return w + 2;
    }
    int64_t odd = m;
    while ((odd & 1) == 0) odd >>= 1;
    return odd;
}

// Fills the twiddle tables for a transform of length m by repeated rotation.
void fillTables(double* cosT, double* sinT, int64_t m, bool inverse) {
    const double c = std::cos(kTwoPi / double(m));
    const double s = inverse ? std::sin(kTwoPi / double(m)) : -std::sin(kTwoPi / double(m));
    double pc = 1.0;  // entry j - 1, kept in registers
    double ps = 0.0;
    cosT[0] = pc;
    sinT[0] = ps;
    for (int64_t j = 1; j < m; ++j) {
        const double nc = c * pc - s * ps;
        const double ns = c * ps + s * pc;
        cosT[j] = nc;
        sinT[j] = ns;
        pc = nc;
        ps = ns;
    }
}

// Splits the pair computed as one complex transform Z (at base in the output
// arrays) into the transforms of its real part (kept at base) and of its
// imaginary part (written at base + 1).
void unpairTransforms(double* re, double* im, int64_t base, int64_t n, int64_t stride) {
    const int64_t other = base + 1;
    const double z0re = re[base];
    const double z0im = im[base];
    re[base] = z0re;
    im[base] = 0.0;
    re[other] = z0im;
    im[other] = 0.0;
    for (int64_t j = 1; j <= n / 2; ++j) {
        const int64_t p = j * stride;
        const int64_t q = (n - j) * stride;
        const double a = re[base + p];
        const double b = im[base + p];
        const double c = re[base + q];
        const double d = im[base + q];
        re[base + p] = (a + c) / 2;
        re[base + q] = (a + c) / 2;
        im[base + p] = (b - d) / 2;
        im[base + q] = -(b - d) / 2;
        re[other + p] = (b + d) / 2;
        re[other + q] = (b + d) / 2;
        im[other + p] = (c - a) / 2;
        im[other + q] = -(c - a) / 2;
    }
}

// Combines the w finished children of a sub-transform of length bigM:
// output k is the sum over r = 0 .. w-1 of twiddle((r*k) mod bigM) times
// sample k mod (bigM/w) of child r, accumulated in increasing r from 0.
// Sample j of child r lies at in[r*stride + j*w*stride]; output k goes to
// to[k*stride]. Four outputs are computed side by side, each with its own
// sequence of operations.
void combineChildren(const double* inRe, const double* inIm, double* toRe, double* toIm,
                     int64_t bigM, int64_t w, int64_t stride, const double* cosP,
                     const double* sinP, bool inverse) {
    const int64_t sub = bigM / w;
    const int64_t childStride = w * stride;
    const double divisor = double(w);
    int64_t kInSub = 0;  // k % sub
    int64_t k = 0;
    for (; k + 3 < bigM; k += 4) {
        int64_t inner[4];
        for (int64_t u = 0; u < 4; ++u) {
            inner[u] = kInSub * childStride;
            if (++kInSub == sub) kInSub = 0;
        }
        Lanes2 sumReA = {0.0, 0.0};
        Lanes2 sumImA = {0.0, 0.0};
        Lanes2 sumReB = {0.0, 0.0};
        Lanes2 sumImB = {0.0, 0.0};
        int64_t q0 = 0;  // (r * (k + u)) % bigM for u = 0 .. 3
        int64_t q1 = 0;
        int64_t q2 = 0;
        int64_t q3 = 0;
        for (int64_t r = 0; r < w; ++r) {
            const int64_t at = r * stride;
            const Lanes2 yrA = {inRe[at + inner[0]], inRe[at + inner[1]]};
            const Lanes2 yiA = {inIm[at + inner[0]], inIm[at + inner[1]]};
            const Lanes2 yrB = {inRe[at + inner[2]], inRe[at + inner[3]]};
            const Lanes2 yiB = {inIm[at + inner[2]], inIm[at + inner[3]]};
            const Lanes2 cA = {cosP[q0], cosP[q1]};
            const Lanes2 sA = {sinP[q0], sinP[q1]};
            const Lanes2 cB = {cosP[q2], cosP[q3]};
            const Lanes2 sB = {sinP[q2], sinP[q3]};
            sumReA += cA * yrA - sA * yiA;
            sumImA += cA * yiA + sA * yrA;
            sumReB += cB * yrB - sB * yiB;
            sumImB += cB * yiB + sB * yrB;
            q0 += k;
            if (q0 >= bigM) q0 -= bigM;
            q1 += k + 1;
            if (q1 >= bigM) q1 -= bigM;
            q2 += k + 2;
            if (q2 >= bigM) q2 -= bigM;
            q3 += k + 3;
            if (q3 >= bigM) q3 -= bigM;
        }
        if (inverse) {
            sumReA /= divisor;
            sumImA /= divisor;
            sumReB /= divisor;
            sumImB /= divisor;
        }
        toRe[k * stride] = sumReA[0];
        toIm[k * stride] = sumImA[0];
        toRe[(k + 1) * stride] = sumReA[1];
        toIm[(k + 1) * stride] = sumImA[1];
        toRe[(k + 2) * stride] = sumReB[0];
        toIm[(k + 2) * stride] = sumImB[0];
        toRe[(k + 3) * stride] = sumReB[1];
        toIm[(k + 3) * stride] = sumImB[1];
    }
    for (; k < bigM; ++k) {
        const int64_t inner = kInSub * childStride;
        if (++kInSub == sub) kInSub = 0;
        double sumRe = 0.0;
        double sumIm = 0.0;
        int64_t q = 0;
        for (int64_t r = 0; r < w; ++r) {
            const int64_t at = r * stride + inner;
            const double yr = inRe[at];
            const double yi = inIm[at];
            sumRe += cosP[q] * yr - sinP[q] * yi;
            sumIm += cosP[q] * yi + sinP[q] * yr;
            q += k;
            if (q >= bigM) q -= bigM;
        }
        if (inverse) {
            sumRe /= divisor;
            sumIm /= divisor;
        }
        toRe[k * stride] = sumRe;
        toIm[k * stride] = sumIm;
    }
}

// Sub-transforms that start side by side (the batch of one depth when the
// samples of a transform are adjacent): `lanes` sub-transforms of length
// bigM starting at x = 0, 1, ..., lanes-1, sample k of each at
// k*stride. Each output is built exactly as combineChildren builds it
// (0.0 + term(0) + term(1) + ... in increasing r, then the division of the
// inverse), in registers for few children and in the output arrays for
// many; the innermost loops run along neighbouring sub-transforms, which
// share their twiddles.
constexpr int64_t kBatchMinimum = 4;

void combineSideBySide(const double* inRe, const double* inIm, double* toRe, double* toIm,
                       int64_t bigM, int64_t w, int64_t stride, int64_t lanes,
                       const double* cosP, const double* sinP, bool inverse) {
    const int64_t sub = bigM / w;
    const int64_t childStride = w * stride;
    constexpr int64_t kSmallFactor = 16;
    if (w <= kSmallFactor) {
        // Few children: the twiddles of one output row are gathered first
        // and every pair of outputs is summed in registers.
        const double divisor = double(w);
        const Lanes2 divisor2 = {divisor, divisor};
        Lanes2 cw[kSmallFactor];
        Lanes2 sw[kSmallFactor];
        int64_t kInSub = 0;  // k % sub
        for (int64_t k = 0; k < bigM; ++k) {
            int64_t q = 0;  // (r * k) % bigM
            for (int64_t r = 0; r < w; ++r) {
                cw[r] = Lanes2{cosP[q], cosP[q]};
                sw[r] = Lanes2{sinP[q], sinP[q]};
                q += k;
                if (q >= bigM) q -= bigM;
            }
            double* const outRe = toRe + k * stride;
            double* const outIm = toIm + k * stride;
            const double* const rowRe = inRe + kInSub * childStride;
            const double* const rowIm = inIm + kInSub * childStride;
            int64_t x = 0;
            for (; x + 2 <= lanes; x += 2) {
                Lanes2 sumRe = {0.0, 0.0};
                Lanes2 sumIm = {0.0, 0.0};
                for (int64_t r = 0; r < w; ++r) {
                    const Lanes2 yr = loadLanes(rowRe + r * stride + x);
                    const Lanes2 yi = loadLanes(rowIm + r * stride + x);
                    sumRe += cw[r] * yr - sw[r] * yi;
                    sumIm += cw[r] * yi + sw[r] * yr;
                }
                if (inverse) {
                    sumRe /= divisor2;
                    sumIm /= divisor2;
                }
                storeLanes(outRe + x, sumRe);
                storeLanes(outIm + x, sumIm);
            }
            for (; x < lanes; ++x) {
                double sumRe = 0.0;
                double sumIm = 0.0;
                for (int64_t r = 0; r < w; ++r) {
                    const double yr = rowRe[r * stride + x];
                    const double yi = rowIm[r * stride + x];
                    sumRe += cw[r][0] * yr - sw[r][0] * yi;
                    sumIm += cw[r][0] * yi + sw[r][0] * yr;
                }
                if (inverse) {
                    sumRe /= divisor;
                    sumIm /= divisor;
                }
                outRe[x] = sumRe;
                outIm[x] = sumIm;
            }
            if (++kInSub == sub) kInSub = 0;
        }
        return;
    }
    int64_t kInSub = 0;  // k % sub
    for (int64_t k = 0; k < bigM; ++k) {
        double* const outRe = toRe + k * stride;
        double* const outIm = toIm + k * stride;
        int64_t q = 0;  // (r * k) % bigM
        for (int64_t r = 0; r < w; ++r) {
            const double* const yRe = inRe + r * stride + kInSub * childStride;
            const double* const yIm = inIm + r * stride + kInSub * childStride;
            const double c = cosP[q];
            const double s = sinP[q];
            const Lanes2 c2 = {c, c};
            const Lanes2 s2 = {s, s};
            int64_t x = 0;
            if (r == 0) {
                const Lanes2 zero = {0.0, 0.0};
                for (; x + 2 <= lanes; x += 2) {
                    const Lanes2 yr = loadLanes(yRe + x);
                    const Lanes2 yi = loadLanes(yIm + x);
                    storeLanes(outRe + x, zero + (c2 * yr - s2 * yi));
                    storeLanes(outIm + x, zero + (c2 * yi + s2 * yr));
                }
                for (; x < lanes; ++x) {
                    outRe[x] = 0.0 + (c * yRe[x] - s * yIm[x]);
                    outIm[x] = 0.0 + (c * yIm[x] + s * yRe[x]);
                }
            } else {
                for (; x + 2 <= lanes; x += 2) {
                    const Lanes2 yr = loadLanes(yRe + x);
                    const Lanes2 yi = loadLanes(yIm + x);
                    storeLanes(outRe + x, loadLanes(outRe + x) + (c2 * yr - s2 * yi));
                    storeLanes(outIm + x, loadLanes(outIm + x) + (c2 * yi + s2 * yr));
                }
                for (; x < lanes; ++x) {
                    outRe[x] = outRe[x] + (c * yRe[x] - s * yIm[x]);
                    outIm[x] = outIm[x] + (c * yIm[x] + s * yRe[x]);
                }
            }
            q += k;
            if (q >= bigM) q -= bigM;
        }
        if (inverse) {
            const double divisor = double(w);
            for (int64_t x = 0; x < lanes; ++x) {
                outRe[x] /= divisor;
                outIm[x] /= divisor;
            }
        }
        if (++kInSub == sub) kInSub = 0;
    }
}

// fftRadix2 on `lanes` transforms of length n that start side by side at
// x = 0, 1, ..., lanes-1 (sample j of each at j*stride), in and out of
// place as fftRadix2 with inCount = n. Each transform sees exactly the
// operations fftRadix2 performs on it; the twiddles of a stage are produced
// once by the same recurrence and the innermost loops run along the
// neighbouring transforms.
void radix2SideBySide(const double* inRe, const double* inIm, double* outRe, double* outIm,
                      int64_t n, int64_t stride, int64_t lanes, bool inverse) {
    const double scale = inverse ? 1.0 / double(n) : 1.0;
    const Lanes2 scale2 = {scale, scale};
    int64_t r = 0;
    for (int64_t k = 0; k < n; ++k) {
        const double* fromRe = inRe + r * stride;
        const double* fromIm = inIm + r * stride;
        double* toRe = outRe + k * stride;
        double* toIm = outIm + k * stride;
        int64_t x = 0;
        for (; x + 2 <= lanes; x += 2) {
            storeLanes(toRe + x, scale2 * loadLanes(fromRe + x));
            storeLanes(toIm + x, scale2 * loadLanes(fromIm + x));
        }
        for (; x < lanes; ++x) {
            toRe[x] = scale * fromRe[x];
            toIm[x] = scale * fromIm[x];
        }
        int64_t bit = n >> 1;
        while (bit > 0 && (r & bit) != 0) {
            r ^= bit;
            bit >>= 1;
        }
        r |= bit;
    }
    for (int64_t f = 2; f <= n; f *= 2) {
        const int64_t half = f / 2;
        const double c = std::cos(kTwoPi / double(f));
        const double d = inverse ? std::sin(kTwoPi / double(f)) : -std::sin(kTwoPi / double(f));
        double wr = 1.0;
        double wi = 0.0;
        for (int64_t j = 0; j < half; ++j) {
            const Lanes2 wr2 = {wr, wr};
            const Lanes2 wi2 = {wi, wi};
            for (int64_t b = j; b < n; b += f) {
                double* loRe = outRe + b * stride;
                double* loIm = outIm + b * stride;
                double* hiRe = outRe + (b + half) * stride;
                double* hiIm = outIm + (b + half) * stride;
                int64_t x = 0;
                for (; x + 2 <= lanes; x += 2) {
                    butterflyLanes(wr2, wi2, loRe + x, loIm + x, hiRe + x, hiIm + x);
                }
                for (; x < lanes; ++x) butterfly(wr, wi, loRe[x], loIm[x], hiRe[x], hiIm[x]);
            }
            const double nr = wr * c - wi * d;
            wi = wr * d + wi * c;
            wr = nr;
        }
    }
}

}  // namespace

void fftRadix2(const double* inRe, const double* inIm, int64_t inCount, int64_t inStride,
               double* outRe, double* outIm, int64_t n, int64_t outStride, bool inverse) {
    if (n < 1) return;
    const double scale = inverse ? 1.0 / double(n) : 1.0;

    int bits = 0;
    while ((int64_t(1) << bits) < n) ++bits;
    constexpr int kTileBits = 4;
    constexpr int kTiledFrom = 10;  // bits of the shortest tiled length
    if (bits >= kTiledFrom) {
        // Output k takes input r = k with its bits reversed (0 beyond
        // inCount). Long transforms go through 16-by-16 tiles: k is split
        // into its top four bits a, middle bits m and low four bits b, so
        // that r is rev(b), rev(m), rev(a); within one tile both the reads
        // and the writes stay within a few cache lines.
        constexpr int64_t kTile = int64_t(1) << kTileBits;
        int64_t reversed[kTile];
        for (int64_t v = 0; v < kTile; ++v) {
            int64_t w = 0;
            for (int b = 0; b < kTileBits; ++b) w |= ((v >> b) & 1) << (kTileBits - 1 - b);
            reversed[v] = w;
        }
        const int midBits = bits - 2 * kTileBits;
        const int64_t midCount = int64_t(1) << midBits;
        for (int64_t m = 0; m < midCount; ++m) {
            int64_t mr = 0;
            for (int b = 0; b < midBits; ++b) mr |= ((m >> b) & 1) << (midBits - 1 - b);
            for (int64_t a = 0; a < kTile; ++a) {
                const int64_t kBase = (a << (bits - kTileBits)) | (m << kTileBits);
                const int64_t rBase = (mr << kTileBits) | reversed[a];
                for (int64_t b = 0; b < kTile; ++b) {
                    const int64_t k = kBase | b;
                    const int64_t r = rBase | (reversed[b] << (bits - kTileBits));
                    if (r < inCount) {
                        outRe[k * outStride] = scale * inRe[r * inStride];
                        outIm[k * outStride] = scale * inIm[r * inStride];
                    } else {
                        outRe[k * outStride] = 0.0;
                        outIm[k * outStride] = 0.0;
                    }
                }
            }
        }
    } else {
        // Shorter ones gather in order of k; r is k with its bits reversed,
        // kept up to date by a reversed increment.
        int64_t r = 0;
        for (int64_t k = 0; k < n; ++k) {
            if (r < inCount) {
                outRe[k * outStride] = scale * inRe[r * inStride];
                outIm[k * outStride] = scale * inIm[r * inStride];
            } else {
                outRe[k * outStride] = 0.0;
                outIm[k * outStride] = 0.0;
            }
            int64_t bit = n >> 1;
            while (bit > 0 && (r & bit) != 0) {
                r ^= bit;
                bit >>= 1;
            }
            r |= bit;
        }
    }

    // The twiddle factors of a stage come from a rotation recurrence over j;
    // they are produced a chunk at a time, and each chunk is applied to
    // every group of the stage, so that the butterflies run along
    // neighbouring samples. Every butterfly of a stage touches its own pair
    // of samples, so their order does not matter.
    constexpr int64_t kChunk = 256;
    double chunkRe[kChunk];
    double chunkIm[kChunk];
    for (int64_t f = 2; f <= n; f *= 2) {
        const int64_t half = f / 2;
        const double c = std::cos(kTwoPi / double(f));
        const double d = inverse ? std::sin(kTwoPi / double(f)) : -std::sin(kTwoPi / double(f));
        double wr = 1.0;
        double wi = 0.0;
        for (int64_t j0 = 0; j0 < half; j0 += kChunk) {
            const int64_t count = half - j0 < kChunk ? half - j0 : kChunk;
            for (int64_t t = 0; t < count; ++t) {
                chunkRe[t] = wr;
                chunkIm[t] = wi;
                const double nr = wr * c - wi * d;
                wi = wr * d + wi * c;
                wr = nr;
            }
            for (int64_t b = 0; b < n; b += f) {
                if (outStride == 1) {
                    double* const loRe = outRe + b + j0;
                    double* const loIm = outIm + b + j0;
                    double* const hiRe = loRe + half;
                    double* const hiIm = loIm + half;
                    int64_t t = 0;
#ifdef ZEM_WIDE_LANES
                    if (count >= 16) {
                        butterflyRunWide(loRe, loIm, hiRe, hiIm, chunkRe, chunkIm, count);
                        t = count;
                    }
#endif
                    for (; t + 2 <= count; t += 2) {
                        butterflyLanes(loadLanes(chunkRe + t), loadLanes(chunkIm + t), loRe + t, loIm + t,
                                       hiRe + t, hiIm + t);
                    }
                    for (; t < count; ++t) {
                        butterfly(chunkRe[t], chunkIm[t], loRe[t], loIm[t], hiRe[t], hiIm[t]);
                    }
                } else {
                    for (int64_t t = 0; t < count; ++t) {
                        const int64_t lo = (b + j0 + t) * outStride;
                        const int64_t hi = (b + j0 + t + half) * outStride;
                        butterfly(chunkRe[t], chunkIm[t], outRe[lo], outIm[lo], outRe[hi], outIm[hi]);
                    }
                }
            }
        }
    }
}

int64_t fftWorkWords(int64_t n) {
    if (n < 0 || n > (int64_t(1) << 60)) return -1;
    return 2 * n + 6 * levelCount(n);
}

int fftMixedRadix(double* srcRe, double* srcIm, int64_t n, int64_t stride, int64_t count,
                  double* outRe, double* outIm, bool inverse, Word* work, int64_t workWords,
                  EngineContext* ctx) {
    const int64_t need = fftWorkWords(n);
    if (need < 0 || work == nullptr || workWords < need) return kFftWorkTooSmall;
    if (n == 0 || count <= 0) return kFftDone;
    const bool pairing = srcIm == nullptr;
    if (pairing && (count & 1) != 0) return kFftWorkTooSmall;

    int64_t step = 1;
    if (pairing) {
        count /= 2;
        step = 2;
        srcIm = srcRe + 1;
    }

    double* cosT = reinterpret_cast<double*>(work);
    double* sinT = cosT + n;
    const int64_t maxLevels = levelCount(n);

    // The factorisation: depth d holds sub-transforms of length lengths[d]
    // whose samples lie strides[d] apart; depth d + 1 splits each of them
    // into factors[d + 1] children. The deepest depth holds the leaves
    // (length 1 or a power of two). Every sub-transform of one depth has the
    // same length, so the work goes depth by depth, deepest first: first all
    // leaves, then every combine of each depth in turn.
    constexpr int64_t kMaxDepth = 64;
    int64_t lengths[kMaxDepth];
    int64_t factors[kMaxDepth];
    int64_t strides[kMaxDepth];
    int64_t leafDepth = 0;
    lengths[0] = n;
    strides[0] = stride;
    factors[0] = 1;
    while (lengths[leafDepth] != 1 && !isPowerOfTwo(lengths[leafDepth])) {
        if (leafDepth + 1 >= maxLevels || leafDepth + 1 >= kMaxDepth) {
            return kFftWorkTooSmall;  // cannot happen
        }
        const int64_t w = chooseFactor(lengths[leafDepth]);
        factors[leafDepth + 1] = w;
        lengths[leafDepth + 1] = lengths[leafDepth] / w;
        strides[leafDepth + 1] = strides[leafDepth] * w;
        ++leafDepth;
    }

    // Buffers by parity of the depth: even depths write the output arrays,
    // odd depths the source arrays.
    double* const bufRe[2] = {outRe, srcRe};
    double* const bufIm[2] = {outIm, srcIm};

    // The sub-transforms of depth d start at t*step + x*stride for t below
    // count and x below strides[d] / stride.
    {
        const int parity = int(leafDepth & 1);
        const int64_t m = lengths[leafDepth];
        const int64_t perTransform = strides[leafDepth] / stride;
        if (m == 1) {
            // A length-1 transform is its input; at odd depth the sample
            // already lies in that depth's buffer.
            if (parity == 0) {
                for (int64_t t = 0; t < count; ++t) {
                    for (int64_t x = 0; x < perTransform; ++x) {
                        const int64_t at = t * step + x * stride;
                        outRe[at] = srcRe[at];
                        outIm[at] = srcIm[at];
                    }
                }
            }
        } else {
            if (parity == 1) {
                // Odd-depth leaves read the output arrays: give them the
                // whole input batch.
                for (int64_t t = 0; t < count; ++t) {
                    for (int64_t j = 0; j < n; ++j) {
                        const int64_t at = t * step + j * stride;
                        outRe[at] = srcRe[at];
                        outIm[at] = srcIm[at];
                    }
                }
            }
            const int from = 1 - parity;
            for (int64_t t = 0; t < count; ++t) {
                if (perTransform >= kBatchMinimum && stride == 1) {
                    const int64_t at = t * step;
                    radix2SideBySide(bufRe[from] + at, bufIm[from] + at, bufRe[parity] + at,
                                     bufIm[parity] + at, m, strides[leafDepth], perTransform,
                                     inverse);
                    continue;
                }
                for (int64_t x = 0; x < perTransform; ++x) {
                    const int64_t at = t * step + x * stride;
                    fftRadix2(bufRe[from] + at, bufIm[from] + at, m, strides[leafDepth],
                              bufRe[parity] + at, bufIm[parity] + at, m, strides[leafDepth],
                              inverse);
                }
            }
        }
    }

    // Combines, from the depth above the leaves up to depth 0 (decimation
    // in time): the children of depth d + 1 lie in that depth's buffer.
    for (int64_t d = leafDepth - 1; d >= 0; --d) {
        const int childParity = int((d + 1) & 1);
        const double* inRe = bufRe[childParity];
        const double* inIm = bufIm[childParity];
        double* toRe = bufRe[1 - childParity];
        double* toIm = bufIm[1 - childParity];
        const int64_t bigM = lengths[d];
        const int64_t w = factors[d + 1];
        const int64_t perTransform = strides[d] / stride;
        fillTables(cosT, sinT, bigM, inverse);
        for (int64_t t = 0; t < count; ++t) {
            const int64_t base = t * step;
            if (perTransform >= kBatchMinimum && stride == 1) {
                combineSideBySide(inRe + base, inIm + base, toRe + base, toIm + base, bigM, w,
                                  strides[d], perTransform, cosT, sinT, inverse);
                if (ctx != nullptr && pollAbort(ctx) != 0) return kFftAborted;
                continue;
            }
            for (int64_t x = 0; x < perTransform; ++x) {
                const int64_t at = base + x * stride;
                combineChildren(inRe + at, inIm + at, toRe + at, toIm + at, bigM, w, strides[d],
                                cosT, sinT, inverse);
                if (ctx != nullptr && pollAbort(ctx) != 0) return kFftAborted;
            }
        }
    }

    if (pairing) {
        for (int64_t t = 0; t < count; ++t) unpairTransforms(outRe, outIm, t * step, n, stride);
    }
    return kFftDone;
}

}  // namespace zem
