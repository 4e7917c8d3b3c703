#include "kernels/fft.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "engine/interp.h"
#include "kernels/lanes.h"

namespace zem {

// One radix-2 butterfly on a pair (lo, hi) with twiddle (wr, wi), for a
// scalar or for two lanes of neighbouring pairs; every lane computes the same
// products, sums and differences in the same order.
// Always inlined, and vectors passed by reference: a 256-bit vector is
// passed differently inside a processor clone than in an ordinary call.
template <class V>
[[gnu::always_inline]] inline void butterfly(const V& wr, const V& wi, V& loRe, V& loIm, V& hiRe,
                                             V& hiIm) {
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

// Loads and stores of a vector of V's width.
template <class V>
[[gnu::always_inline]] inline void loadRun(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void storeRun(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// The radix-2 butterflies of `count` neighbouring pairs (lo[t], hi[t]) with
// twiddles (wRe[t], wIm[t]), as many at a time as V has lanes (the body of
// the kernels of each path). Each lane computes what the scalar butterfly
// computes.
template <class V>
[[gnu::always_inline]] inline void butterflyRunBody(double* __restrict loRe,
                                                    double* __restrict loIm,
                                                    double* __restrict hiRe,
                                                    double* __restrict hiIm, const double* wRe,
                                                    const double* wIm, int64_t count) {
    constexpr int64_t kLanes = int64_t(sizeof(V) / sizeof(double));
    int64_t t = 0;
    for (; t + kLanes <= count; t += kLanes) {
        V wr, wi;
        loadRun(wr, wRe + t);
        loadRun(wi, wIm + t);
        V xr, xi;
        loadRun(xr, hiRe + t);
        loadRun(xi, hiIm + t);
        V yr, yi;
        loadRun(yr, loRe + t);
        loadRun(yi, loIm + t);
        butterfly(wr, wi, yr, yi, xr, xi);
        storeRun(hiRe + t, xr);
        storeRun(hiIm + t, xi);
        storeRun(loRe + t, yr);
        storeRun(loIm + t, yi);
    }
    for (; t < count; ++t) butterfly(wRe[t], wIm[t], loRe[t], loIm[t], hiRe[t], hiIm[t]);
}

// Two stages at once: the butterflies of stage f on the pairs (p, p + half)
// and (p + f, p + f + half) under twiddle a, then those of stage 2f on
// (p, p + f) under b1 and (p + half, p + f + half) under b2, for p = t,
// t < count, as many at a time as V has lanes; each butterfly as
// butterflyRunBody computes it.
template <class V>
[[gnu::always_inline]] inline void butterflyPairBody(double* __restrict re, double* __restrict im,
                                                     int64_t half, const double* aRe,
                                                     const double* aIm, const double* b1Re,
                                                     const double* b1Im, const double* b2Re,
                                                     const double* b2Im, int64_t count) {
    constexpr int64_t kLanes = int64_t(sizeof(V) / sizeof(double));
    const int64_t f = 2 * half;
    int64_t t = 0;
    for (; t + kLanes <= count; t += kLanes) {
        V ar, ai;
        loadRun(ar, aRe + t);
        loadRun(ai, aIm + t);
        V c1r, c1i;
        loadRun(c1r, b1Re + t);
        loadRun(c1i, b1Im + t);
        V c2r, c2i;
        loadRun(c2r, b2Re + t);
        loadRun(c2i, b2Im + t);
        V x0r, x0i;
        loadRun(x0r, re + t);
        loadRun(x0i, im + t);
        V x1r, x1i;
        loadRun(x1r, re + t + half);
        loadRun(x1i, im + t + half);
        V x2r, x2i;
        loadRun(x2r, re + t + f);
        loadRun(x2i, im + t + f);
        V x3r, x3i;
        loadRun(x3r, re + t + f + half);
        loadRun(x3i, im + t + f + half);
        butterfly(ar, ai, x0r, x0i, x1r, x1i);  // stage f
        butterfly(ar, ai, x2r, x2i, x3r, x3i);
        butterfly(c1r, c1i, x0r, x0i, x2r, x2i);  // stage 2f
        butterfly(c2r, c2i, x1r, x1i, x3r, x3i);
        storeRun(re + t, x0r);
        storeRun(im + t, x0i);
        storeRun(re + t + half, x1r);
        storeRun(im + t + half, x1i);
        storeRun(re + t + f, x2r);
        storeRun(im + t + f, x2i);
        storeRun(re + t + f + half, x3r);
        storeRun(im + t + f + half, x3i);
    }
    for (; t < count; ++t) {
        butterfly(aRe[t], aIm[t], re[t], im[t], re[t + half], im[t + half]);
        butterfly(aRe[t], aIm[t], re[t + f], im[t + f], re[t + f + half], im[t + f + half]);
        butterfly(b1Re[t], b1Im[t], re[t], im[t], re[t + f], im[t + f]);
        butterfly(b2Re[t], b2Im[t], re[t + half], im[t + half], re[t + f + half],
                  im[t + f + half]);
    }
}

#ifdef ZEM_WIDE_LANES
typedef double Lanes4 __attribute__((vector_size(32)));

// Four neighbouring doubles in and out of a vector.
[[gnu::always_inline]] inline void load4(Lanes4& v, const double* p) { std::memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store4(double* p, const Lanes4& v) { std::memcpy(p, &v, sizeof v); }

// Four at a time, with a clone for processors with 256-bit registers.
__attribute__((target_clones("avx2", "default"))) void butterflyRunWide(
    double* __restrict loRe, double* __restrict loIm, double* __restrict hiRe,
    double* __restrict hiIm, const double* wRe, const double* wIm, int64_t count) {
    butterflyRunBody<Lanes4>(loRe, loIm, hiRe, hiIm, wRe, wIm, count);
}

__attribute__((target_clones("avx2", "default"))) void butterflyPairRunWide(
    double* __restrict re, double* __restrict im, int64_t half, const double* aRe,
    const double* aIm, const double* b1Re, const double* b1Im, const double* b2Re,
    const double* b2Im, int64_t count) {
    butterflyPairBody<Lanes4>(re, im, half, aRe, aIm, b1Re, b1Im, b2Re, b2Im, count);
}
// The first two stages (spans 2 and 4) of `n` samples, a multiple of 16:
// four groups of four samples at a time, turned so that each vector holds
// one sample position of the four groups, then the butterflies of span 2
// on (0, 1) and (2, 3) under twiddle (w2Re, w2Im) and those of span 4 on
// (0, 2) under w4[0] and (1, 3) under w4[1], and turned back. Each sample
// sees the operations of butterflyStageWide in the same order.
__attribute__((target_clones("avx2", "default"))) void butterflyFirstStagesWide(
    double* __restrict re, double* __restrict im, int64_t n, const double* w2Re,
    const double* w2Im, const double* w4Re, const double* w4Im) {
    typedef int64_t Index4 __attribute__((vector_size(32)));
    const Index4 evens = {0, 4, 2, 6};
    const Index4 odds = {1, 5, 3, 7};
    const Index4 lows = {0, 1, 4, 5};
    const Index4 highs = {2, 3, 6, 7};
    const Lanes4 ar = {w2Re[0], w2Re[0], w2Re[0], w2Re[0]};
    const Lanes4 ai = {w2Im[0], w2Im[0], w2Im[0], w2Im[0]};
    const Lanes4 b0r = {w4Re[0], w4Re[0], w4Re[0], w4Re[0]};
    const Lanes4 b0i = {w4Im[0], w4Im[0], w4Im[0], w4Im[0]};
    const Lanes4 b1r = {w4Re[1], w4Re[1], w4Re[1], w4Re[1]};
    const Lanes4 b1i = {w4Im[1], w4Im[1], w4Im[1], w4Im[1]};
    const auto turn = [&](Lanes4& r0, Lanes4& r1, Lanes4& r2, Lanes4& r3) {
        const Lanes4 t0 = __builtin_shuffle(r0, r1, evens);
        const Lanes4 t1 = __builtin_shuffle(r0, r1, odds);
        const Lanes4 t2 = __builtin_shuffle(r2, r3, evens);
        const Lanes4 t3 = __builtin_shuffle(r2, r3, odds);
        r0 = __builtin_shuffle(t0, t2, lows);
        r1 = __builtin_shuffle(t1, t3, lows);
        r2 = __builtin_shuffle(t0, t2, highs);
        r3 = __builtin_shuffle(t1, t3, highs);
    };
    for (int64_t b = 0; b + 16 <= n; b += 16) {
        Lanes4 x0r, x1r, x2r, x3r, x0i, x1i, x2i, x3i;
        load4(x0r, re + b);
        load4(x1r, re + b + 4);
        load4(x2r, re + b + 8);
        load4(x3r, re + b + 12);
        load4(x0i, im + b);
        load4(x1i, im + b + 4);
        load4(x2i, im + b + 8);
        load4(x3i, im + b + 12);
        turn(x0r, x1r, x2r, x3r);
        turn(x0i, x1i, x2i, x3i);
        butterfly(ar, ai, x0r, x0i, x1r, x1i);
        butterfly(ar, ai, x2r, x2i, x3r, x3i);
        butterfly(b0r, b0i, x0r, x0i, x2r, x2i);
        butterfly(b1r, b1i, x1r, x1i, x3r, x3i);
        turn(x0r, x1r, x2r, x3r);
        turn(x0i, x1i, x2i, x3i);
        store4(re + b, x0r);
        store4(re + b + 4, x1r);
        store4(re + b + 8, x2r);
        store4(re + b + 12, x3r);
        store4(im + b, x0i);
        store4(im + b + 4, x1i);
        store4(im + b + 8, x2i);
        store4(im + b + 12, x3i);
    }
}

// A whole stage of short groups (half at most 8): every group b of 2*half
// samples pairs b + t with b + t + half under twiddle t, as the butterflies
// of fftRadix2 do, four pairs at a time when half is a multiple of four.
// One call for the stage instead of one per group.
__attribute__((target_clones("avx2", "default"))) void butterflyStageWide(
    double* __restrict re, double* __restrict im, int64_t n, int64_t half, const double* wRe,
    const double* wIm) {
    if (half < 4) {
        for (int64_t b = 0; b < n; b += 2 * half) {
            for (int64_t t = 0; t < half; ++t) {
                butterfly(wRe[t], wIm[t], re[b + t], im[b + t], re[b + t + half],
                          im[b + t + half]);
            }
        }
        return;
    }
    for (int64_t b = 0; b < n; b += 2 * half) {
        for (int64_t t = 0; t < half; t += 4) {
            Lanes4 wr, wi, xr, xi, yr, yi;
            load4(wr, wRe + t);
            load4(wi, wIm + t);
            load4(xr, re + b + t + half);
            load4(xi, im + b + t + half);
            load4(yr, re + b + t);
            load4(yi, im + b + t);
            butterfly(wr, wi, yr, yi, xr, xi);
            store4(re + b + t + half, xr);
            store4(im + b + t + half, xi);
            store4(re + b + t, yr);
            store4(im + b + t, yi);
        }
    }
}
#endif

// ---------------------------------------------------------------------------
// Eight-lane kernels of the radix-2 transforms for processors with AVX-512
// (compiled for it by a pragma, chosen at run time by fftRadix2). Every lane
// computes exactly the operations of the scalar butterfly in the same
// order, as the four-lane kernels do, so powers of two come out the same
// bits on every path; only loads, stores and the grouping of the
// butterflies into sweeps over the samples differ.

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEM_FFT_AVX512 1
#endif

#ifdef ZEM_FFT_AVX512
#pragma GCC push_options
#pragma GCC target("avx512f")

typedef double Lanes8 __attribute__((vector_size(64)));
typedef int64_t Index8 __attribute__((vector_size(64)));

[[gnu::always_inline]] inline Lanes8 load8(const double* p) {
    Lanes8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store8(double* p, const Lanes8& v) {
    std::memcpy(p, &v, sizeof v);
}
[[gnu::always_inline]] inline Lanes8 splat8(double x) { return Lanes8{x, x, x, x, x, x, x, x}; }

// Turns eight vectors of eight (rows) into their columns: v[c] lane r
// becomes the old v[r] lane c.
[[gnu::always_inline]] inline void transpose8(Lanes8 (&v)[8]) {
    const Index8 evenLanes = {0, 8, 2, 10, 4, 12, 6, 14};
    const Index8 oddLanes = {1, 9, 3, 11, 5, 13, 7, 15};
    const Index8 lowPairs = {0, 1, 8, 9, 4, 5, 12, 13};
    const Index8 highPairs = {2, 3, 10, 11, 6, 7, 14, 15};
    const Index8 lowHalves = {0, 1, 2, 3, 8, 9, 10, 11};
    const Index8 highHalves = {4, 5, 6, 7, 12, 13, 14, 15};
    Lanes8 a[8];
#pragma GCC unroll 16
    for (int p = 0; p < 8; p += 2) {
        a[p] = __builtin_shuffle(v[p], v[p + 1], evenLanes);
        a[p + 1] = __builtin_shuffle(v[p], v[p + 1], oddLanes);
    }
    Lanes8 b[8];
#pragma GCC unroll 16
    for (int p = 0; p < 8; p += 4) {
        b[p] = __builtin_shuffle(a[p], a[p + 2], lowPairs);          // columns 0, 4
        b[p + 2] = __builtin_shuffle(a[p], a[p + 2], highPairs);     // columns 2, 6
        b[p + 1] = __builtin_shuffle(a[p + 1], a[p + 3], lowPairs);  // columns 1, 5
        b[p + 3] = __builtin_shuffle(a[p + 1], a[p + 3], highPairs); // columns 3, 7
    }
#pragma GCC unroll 16
    for (int c = 0; c < 4; ++c) {
        v[c] = __builtin_shuffle(b[c], b[c + 4], lowHalves);
        v[c + 4] = __builtin_shuffle(b[c], b[c + 4], highHalves);
    }
}

// The gathers below split an output index k of n = 2^bits into its top
// four bits a, middle bits m and low four bits b; the input index is then
// rev(b) | rev(m) | rev(a). kTurnReversed[v]: the four bits of v reversed.
constexpr int kTileBits = 4;
constexpr int64_t kTurnReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// The middle bits of m (midBits of them) reversed.
__attribute__((always_inline)) inline int64_t reverseMiddleBits(int64_t m, int midBits) {
    int64_t mr = 0;
    for (int b = 0; b < midBits; ++b) mr |= ((m >> b) & 1) << (midBits - 1 - b);
    return mr;
}

// Writes the tile of one m turned: its row b (the inputs with a = rev(b))
// becomes the 16 outputs whose low bits are b, by 8-by-8 turns in
// registers; column t goes to the output run of top bits rev(t).
__attribute__((always_inline)) inline void storeTurnedTile(const double (&tile)[16][16], double* out, int bits, int64_t m) {
    const int64_t* const reversed = kTurnReversed;
#pragma GCC unroll 16
    for (int64_t t0 = 0; t0 < 16; t0 += 8) {
        Lanes8 low[8], high[8];  // columns t0 .. t0 + 7, rows 0 .. 7 and 8 .. 15
#pragma GCC unroll 16
        for (int64_t b = 0; b < 8; ++b) {
            low[b] = load8(tile[b] + t0);
            high[b] = load8(tile[b + 8] + t0);
        }
        transpose8(low);
        transpose8(high);
#pragma GCC unroll 16
        for (int64_t t = 0; t < 8; ++t) {
            double* const to =
                out + ((reversed[t0 + t] << (bits - kTileBits)) | (m << kTileBits));
            store8(to, low[t]);
            store8(to + 8, high[t]);
        }
    }
}

// The bit-reversed gather of fftRadix2 for contiguous input, every sample
// present, n = 2^bits with bits >= 8: out[k] = scale * in[rev(k)]. k is
// split into its top four bits a, middle bits m and low four bits b, so
// r = rev(b) | rev(m) | rev(a); for one m the 16 runs of 16 neighbouring
// inputs (fixed b) become the 16 runs of 16 neighbouring outputs (fixed a)
// by 8-by-8 turns in registers.
void gatherReversed512(const double* __restrict inRe, const double* __restrict inIm,
                       double* __restrict outRe, double* __restrict outIm, int bits,
                       double scale) {
    const int64_t* const reversed = kTurnReversed;
    const int midBits = bits - 2 * kTileBits;
    const int64_t midCount = int64_t(1) << midBits;
    const Lanes8 scale8 = splat8(scale);
    // The 16 input runs of one m go whole into a small buffer first (both
    // the runs and the output rows lie 2^(bits-4) apart, in few sets of
    // the cache: each is read or written in one go).
    alignas(64) double tile[16][16];
    const auto turn = [&](const double* in, double* out, int64_t mr, int64_t m) {
#pragma GCC unroll 16
        for (int64_t b = 0; b < 16; ++b) {
            const double* const from =
                in + ((mr << kTileBits) | (reversed[b] << (bits - kTileBits)));
            store8(tile[b], scale8 * load8(from));
            store8(tile[b] + 8, scale8 * load8(from + 8));
        }
        storeTurnedTile(tile, out, bits, m);
    };
    for (int64_t m = 0; m < midCount; ++m) {
        const int64_t mr = reverseMiddleBits(m, midBits);
        turn(inRe, outRe, mr, m);
        turn(inIm, outIm, mr, m);
    }
}

// The radix-2 butterflies of `count` neighbouring pairs, eight at a time.
void butterflyRun512(double* __restrict loRe, double* __restrict loIm, double* __restrict hiRe,
                     double* __restrict hiIm, const double* wRe, const double* wIm,
                     int64_t count) {
    butterflyRunBody<Lanes8>(loRe, loIm, hiRe, hiIm, wRe, wIm, count);
}

// Two stages at once, as butterflyPairRunWide, eight at a time.
[[gnu::always_inline]] inline void butterflyPair512(double* __restrict re, double* __restrict im,
                                                    int64_t half, const double* aRe,
                                                    const double* aIm, const double* b1Re,
                                                    const double* b1Im, const double* b2Re,
                                                    const double* b2Im, int64_t count) {
    butterflyPairBody<Lanes8>(re, im, half, aRe, aIm, b1Re, b1Im, b2Re, b2Im, count);
}

void butterflyPairRun512(double* __restrict re, double* __restrict im, int64_t half,
                         const double* aRe, const double* aIm, const double* b1Re,
                         const double* b1Im, const double* b2Re, const double* b2Im,
                         int64_t count) {
    butterflyPair512(re, im, half, aRe, aIm, b1Re, b1Im, b2Re, b2Im, count);
}

// Every stage of spans 2 .. `block` (a power of two from 64 to the length of
// the small tables) on each block of `block` samples of the n samples in
// turn, while it is in the first-level cache: the spans 2, 4 and 8 on
// groups of eight samples turned into registers (each vector one sample
// position of eight groups), then the others two by two, the last one alone
// when their count is odd. tw holds the small tables (stage f's entries
// from f/2 - 1).
void blockStages512(double* __restrict re, double* __restrict im, int64_t n, int64_t block,
                    const double* twRe, const double* twIm) {
    const Lanes8 w2r = splat8(twRe[0]), w2i = splat8(twIm[0]);
    Lanes8 w4r[2], w4i[2], w8r[4], w8i[4];
    for (int p = 0; p < 2; ++p) {
        w4r[p] = splat8(twRe[1 + p]);
        w4i[p] = splat8(twIm[1 + p]);
    }
#pragma GCC unroll 16
    for (int p = 0; p < 4; ++p) {
        w8r[p] = splat8(twRe[3 + p]);
        w8i[p] = splat8(twIm[3 + p]);
    }
    for (int64_t b0 = 0; b0 < n; b0 += block) {
        double* const bRe = re + b0;
        double* const bIm = im + b0;
        for (int64_t g = 0; g < block; g += 64) {
            Lanes8 xr[8], xi[8];
#pragma GCC unroll 16
            for (int p = 0; p < 8; ++p) {
                xr[p] = load8(bRe + g + 8 * p);
                xi[p] = load8(bIm + g + 8 * p);
            }
            transpose8(xr);
            transpose8(xi);
#pragma GCC unroll 16
            for (int p = 0; p < 8; p += 2) butterfly(w2r, w2i, xr[p], xi[p], xr[p + 1], xi[p + 1]);
#pragma GCC unroll 16
            for (int p = 0; p < 8; p += 4) {
                butterfly(w4r[0], w4i[0], xr[p], xi[p], xr[p + 2], xi[p + 2]);
                butterfly(w4r[1], w4i[1], xr[p + 1], xi[p + 1], xr[p + 3], xi[p + 3]);
            }
#pragma GCC unroll 16
            for (int p = 0; p < 4; ++p) {
                butterfly(w8r[p], w8i[p], xr[p], xi[p], xr[p + 4], xi[p + 4]);
            }
            transpose8(xr);
            transpose8(xi);
#pragma GCC unroll 16
            for (int p = 0; p < 8; ++p) {
                store8(bRe + g + 8 * p, xr[p]);
                store8(bIm + g + 8 * p, xi[p]);
            }
        }
        int64_t f = 16;
        for (; 2 * f <= block; f *= 4) {
            const int64_t half = f / 2;
            for (int64_t b = 0; b < block; b += 2 * f) {
                butterflyPair512(bRe + b, bIm + b, half, twRe + half - 1, twIm + half - 1,
                                 twRe + f - 1, twIm + f - 1, twRe + f - 1 + half,
                                 twIm + f - 1 + half, half);
            }
        }
        if (f <= block) {
            const int64_t half = f / 2;
            for (int64_t b = 0; b < block; b += f) {
                butterflyRun512(bRe + b, bIm + b, bRe + b + half, bIm + b + half, twRe + half - 1,
                                twIm + half - 1, half);
            }
        }
    }
}

// The last stages of a transform of n samples, those of spans 2s .. n, where
// s is the row length (a multiple of 64) and n/s, the row count, is 64 at
// most: each of their butterflies pairs two samples of the same column
// p mod s, so the work goes by blocks of 64 neighbouring columns, all those
// stages on one block (two at a time as butterflyPair512 does them, a last
// odd one alone) while it is in the second-level cache; the samples come
// from memory once instead of once per two stages. tw holds the twiddles of
// every stage (stage f's entries from f/2 - 1, the layout of
// radix2Twiddles).
void columnStages512(double* __restrict re, double* __restrict im, int64_t n, int64_t s,
                     const double* twRe, const double* twIm) {
    constexpr int64_t kWidth = 64;
    const int64_t rows = n / s;
    for (int64_t j0 = 0; j0 < s; j0 += kWidth) {
        const auto rowRe = [&](int64_t k) { return re + k * s + j0; };
        const auto rowIm = [&](int64_t k) { return im + k * s + j0; };
        int64_t hr = 1;  // half the span, in rows
        for (; 2 * hr < rows; hr *= 4) {
            // Stage f = 2*hr*s: entry u*s + j of its table for rows k0 + u
            // and k0 + u + 2*hr; stage 2f: entries u*s + j and (u + hr)*s + j.
            const double* const aRe = twRe + hr * s - 1 + j0;
            const double* const aIm = twIm + hr * s - 1 + j0;
            const double* const bRe = twRe + 2 * hr * s - 1 + j0;
            const double* const bIm = twIm + 2 * hr * s - 1 + j0;
            for (int64_t k0 = 0; k0 < rows; k0 += 4 * hr) {
                for (int64_t u = 0; u < hr; ++u) {
                    double* const r0 = rowRe(k0 + u);
                    double* const i0 = rowIm(k0 + u);
                    double* const r1 = rowRe(k0 + u + hr);
                    double* const i1 = rowIm(k0 + u + hr);
                    double* const r2 = rowRe(k0 + u + 2 * hr);
                    double* const i2 = rowIm(k0 + u + 2 * hr);
                    double* const r3 = rowRe(k0 + u + 3 * hr);
                    double* const i3 = rowIm(k0 + u + 3 * hr);
                    for (int64_t x = 0; x < kWidth; x += 8) {
                        const Lanes8 ar = load8(aRe + u * s + x), ai = load8(aIm + u * s + x);
                        const Lanes8 c1r = load8(bRe + u * s + x), c1i = load8(bIm + u * s + x);
                        const Lanes8 c2r = load8(bRe + (u + hr) * s + x);
                        const Lanes8 c2i = load8(bIm + (u + hr) * s + x);
                        Lanes8 x0r = load8(r0 + x), x0i = load8(i0 + x);
                        Lanes8 x1r = load8(r1 + x), x1i = load8(i1 + x);
                        Lanes8 x2r = load8(r2 + x), x2i = load8(i2 + x);
                        Lanes8 x3r = load8(r3 + x), x3i = load8(i3 + x);
                        butterfly(ar, ai, x0r, x0i, x1r, x1i);  // stage f
                        butterfly(ar, ai, x2r, x2i, x3r, x3i);
                        butterfly(c1r, c1i, x0r, x0i, x2r, x2i);  // stage 2f
                        butterfly(c2r, c2i, x1r, x1i, x3r, x3i);
                        store8(r0 + x, x0r);
                        store8(i0 + x, x0i);
                        store8(r1 + x, x1r);
                        store8(i1 + x, x1i);
                        store8(r2 + x, x2r);
                        store8(i2 + x, x2i);
                        store8(r3 + x, x3r);
                        store8(i3 + x, x3i);
                    }
                }
            }
        }
        if (hr < rows) {
            const double* const aRe = twRe + hr * s - 1 + j0;
            const double* const aIm = twIm + hr * s - 1 + j0;
            for (int64_t u = 0; u < hr; ++u) {
                for (int64_t x = 0; x < kWidth; x += 8) {
                    const Lanes8 ar = load8(aRe + u * s + x), ai = load8(aIm + u * s + x);
                    Lanes8 x0r = load8(rowRe(u) + x), x0i = load8(rowIm(u) + x);
                    Lanes8 x1r = load8(rowRe(u + hr) + x), x1i = load8(rowIm(u + hr) + x);
                    butterfly(ar, ai, x0r, x0i, x1r, x1i);
                    store8(rowRe(u) + x, x0r);
                    store8(rowIm(u) + x, x0i);
                    store8(rowRe(u + hr) + x, x1r);
                    store8(rowIm(u + hr) + x, x1i);
                }
            }
        }
    }
}

// The bit-reversed gather of fftRadix2 for samples that lie interleaved
// (the real part of sample j at x[2j], its imaginary part at x[2j + 1]),
// every sample present, forward: out[k] = in[rev(k)], as
// gatherReversed512 does it, the two parts parted in registers.
void gatherReversedPairs512(const double* __restrict x, double* __restrict outRe,
                            double* __restrict outIm, int bits) {
    const int64_t* const reversed = kTurnReversed;
    const Index8 evens = {0, 2, 4, 6, 8, 10, 12, 14};
    const Index8 odds = {1, 3, 5, 7, 9, 11, 13, 15};
    const int midBits = bits - 2 * kTileBits;
    const int64_t midCount = int64_t(1) << midBits;
    alignas(64) double tileRe[16][16];
    alignas(64) double tileIm[16][16];
    const auto turn = [&](double (&tile)[16][16], double* out, int64_t m) {
        storeTurnedTile(tile, out, bits, m);
    };
    for (int64_t m = 0; m < midCount; ++m) {
        const int64_t mr = reverseMiddleBits(m, midBits);
#pragma GCC unroll 16
        for (int64_t b = 0; b < 16; ++b) {
            const double* const from =
                x + 2 * ((mr << kTileBits) | (reversed[b] << (bits - kTileBits)));
#pragma GCC unroll 4
            for (int64_t h = 0; h < 16; h += 8) {
                const Lanes8 v0 = load8(from + 2 * h);
                const Lanes8 v1 = load8(from + 2 * h + 8);
                store8(tileRe[b] + h, __builtin_shuffle(v0, v1, evens));
                store8(tileIm[b] + h, __builtin_shuffle(v0, v1, odds));
            }
        }
        turn(tileRe, outRe, m);
        turn(tileIm, outIm, m);
    }
}

// Output k of the transform of n real samples from outputs k and h - k
// (h = n/2) of the transform Z of their h pairs z[j] = x[2j] + i*x[2j+1]:
// with A = Z[k], B = conj(Z[h - k]), the transform of the even samples is
// (A + B)/2, that of the odd ones -i*(A - B)/2, and output k is the first
// plus the second turned by (c, s), entry k of the table of length n.
template <class V>
[[gnu::always_inline]] inline void realOutput(const V& ar, const V& ai, const V& br, const V& bi,
                                              const V& c, const V& s, const V& half, V& xr,
                                              V& xi) {
    const V er = (ar + br) * half;
    const V ei = (ai - bi) * half;
    const V orr = (ai + bi) * half;
    const V oi = (br - ar) * half;
    xr = er + (c * orr - s * oi);
    xi = ei + (c * oi + s * orr);
}

// The transform X of n real samples (n = 2h) from the transform Z of their
// pairs, in re[0 .. h), im[0 .. h): X[k] for k <= h from Z[k] and
// Z[h - k] (realOutput), X[n - k] its conjugate, all of it in place; wRe,
// wIm hold the first h entries of the table of length n. Each lane computes
// what the scalar lines compute.
void realOutputs512(double* __restrict re, double* __restrict im, int64_t n, const double* wRe,
                    const double* wIm) {
    const int64_t h = n / 2;
    const Index8 backwards = {7, 6, 5, 4, 3, 2, 1, 0};
    const Lanes8 half8 = splat8(0.5);
    const Lanes8 zero8 = splat8(0.0);
    const double z0r = re[0];
    const double z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = 0.0;
    re[h] = z0r - z0i;
    im[h] = 0.0;
    int64_t k = 1;
    for (; k + 8 <= h / 2; k += 8) {
        const int64_t m = h - k - 7;  // Z[h - k - l] in lane 7 - l
        const Lanes8 ar = load8(re + k), ai = load8(im + k);
        const Lanes8 zr = __builtin_shuffle(load8(re + m), backwards);
        const Lanes8 zi = __builtin_shuffle(load8(im + m), backwards);
        const Lanes8 ck = load8(wRe + k), sk = load8(wIm + k);
        const Lanes8 cm = __builtin_shuffle(load8(wRe + m), backwards);
        const Lanes8 sm = __builtin_shuffle(load8(wIm + m), backwards);
        Lanes8 xr, xi, yr, yi;
        realOutput(ar, ai, zr, zi, ck, sk, half8, xr, xi);  // X[k + l]
        realOutput(zr, zi, ar, ai, cm, sm, half8, yr, yi);  // X[h - k - l]
        store8(re + k, xr);
        store8(im + k, xi);
        store8(re + m, __builtin_shuffle(yr, backwards));
        store8(im + m, __builtin_shuffle(yi, backwards));
        // X[n - k - l] and X[h + k + l], the conjugates.
        store8(re + n - k - 7, __builtin_shuffle(xr, backwards));
        store8(im + n - k - 7, __builtin_shuffle(zero8 - xi, backwards));
        store8(re + h + k, yr);
        store8(im + h + k, zero8 - yi);
    }
    for (; k <= h / 2; ++k) {
        const int64_t m = h - k;
        const double ar = re[k], ai = im[k], zr = re[m], zi = im[m];
        double xr, xi, yr, yi;
        realOutput(ar, ai, zr, zi, wRe[k], wIm[k], 0.5, xr, xi);
        realOutput(zr, zi, ar, ai, wRe[m], wIm[m], 0.5, yr, yi);
        re[k] = xr;
        im[k] = xi;
        re[m] = yr;
        im[m] = yi;
        re[n - k] = xr;
        im[n - k] = 0.0 - xi;
        re[n - m] = yr;
        im[n - m] = 0.0 - yi;
    }
}

#pragma GCC pop_options
#endif  // ZEM_FFT_AVX512

namespace {

bool isPowerOfTwo(int64_t m) { return m > 0 && (m & (m - 1)) == 0; }

// ---------------------------------------------------------------------------
// Twiddles. Every twiddle of every path is entry j of the table of its
// length m, exp(-2*pi*i*j/m) forward and its conjugate inverse, as
// UnitRoots makes it: within about one unit in the last place of the exact
// value, whatever the length, and the same bits whichever part of the table
// is made and in whatever order (a pure function of j, m and the direction).
// Repeated rotation would be cheaper but loses accuracy with every step.

// Coefficients of the Taylor series of cos(x) - 1 and sin(x) / x in x^2:
// (-1)^k / (2k)! and (-1)^k / (2k + 1)! for k = 1 .. kTaylorTerms.
constexpr int kTaylorTerms = 12;
struct TaylorCoefficients {
    long double cosine[kTaylorTerms + 1] = {};
    long double sine[kTaylorTerms + 1] = {};
    constexpr TaylorCoefficients() {
        long double factorial = 1;
        for (int k = 1; k <= kTaylorTerms; ++k) {
            factorial *= (long double)(2 * k - 1) * (long double)(2 * k);
            cosine[k] = (k % 2 == 0 ? 1 : -1) / factorial;
            sine[k] = cosine[k] / (long double)(2 * k + 1);
        }
    }
};
constexpr TaylorCoefficients kTaylor;

// cos(x) - 1 and sin(x) for |x| <= pi/4, in extended precision (where long
// double has it): the series are summed far enough for the rounding of
// the long double operations to be all that is left (the first omitted
// term is below 1e-25).
void sinCosSmall(long double x, long double& cosMinusOne, long double& sine) {
    const long double x2 = x * x;
    long double c = kTaylor.cosine[kTaylorTerms];
    long double s = kTaylor.sine[kTaylorTerms];
    for (int k = kTaylorTerms - 1; k >= 1; --k) {
        c = kTaylor.cosine[k] + x2 * c;
        s = kTaylor.sine[k] + x2 * s;
    }
    cosMinusOne = x2 * c;
    sine = x + x * (x2 * s);
}

// cos and sin of 2*pi*k/m, 0 <= k < m, rounded from extended precision: the
// angle is first reduced by whole quarter turns (exact integer arithmetic),
// so the remaining angle lies within pi/4 of zero. Zeros come out as +0.
void exactRoot(int64_t k, int64_t m, double& c, double& s) {
    constexpr long double kHalfPi = 1.570796326794896619231321691639751442L;
    const int64_t q = (8 * k + m) / (2 * m);  // nearest quarter turn
    const int64_t r = 4 * k - q * m;          // |r| <= m/2
    long double cm1 = 0;
    long double sine = 0;
    sinCosSmall(kHalfPi * ((long double)r / (long double)m), cm1, sine);
    const double x = double(1 + cm1);
    const double y = double(sine);
    switch (q & 3) {
        case 0: c = x; s = y; break;
        case 1: c = -y; s = x; break;
        case 2: c = -x; s = -y; break;
        default: c = y; s = -x; break;
    }
    c += 0.0;
    s += 0.0;
}

// Entries of the twiddle table of one length: entry j = a * 2^bits + b is
// the coarse root of a * 2^bits (exactRoot) turned by the fine root of b,
// kept as (cos - 1, sin): w = C + C * (F - 1). The fine angles are small,
// so the product adds only a rounding of the last sum to the error of C.
// Short lengths take every entry from exactRoot.
class UnitRoots {
public:
    static constexpr int kFineBitsMaximum = 9;

    // The table of length m in the given direction.
    void start(int64_t m, bool inverse) {
        m_ = m;
        inverse_ = inverse;
        coarse_ = -1;
        bits_ = 0;
        if (m >= 64) {
            int length = 0;
            while ((int64_t(1) << (length + 1)) <= m) ++length;  // floor(log2 m)
            bits_ = length / 2 < kFineBitsMaximum ? length / 2 : kFineBitsMaximum;
        }
        if (bits_ == 0) return;
        constexpr long double kTwoPiL = 6.283185307179586476925286766559005768L;
        for (int64_t b = 0; b < (int64_t(1) << bits_); ++b) {
            // 2^bits <= sqrt(m) <= m/8: the angles stay below pi/4.
            long double cm1 = 0;
            long double sine = 0;
            sinCosSmall(kTwoPiL * ((long double)b / (long double)m), cm1, sine);
            fineCos_[b] = double(cm1) + 0.0;
            const double s = double(sine) + 0.0;
            fineSin_[b] = inverse ? s : 0.0 - s;
        }
    }

    // Entries from .. to - 1 into re[0 ..], im[0 ..].
    void fill(double* re, double* im, int64_t from, int64_t to) {
        if (bits_ == 0) {
            for (int64_t j = from; j < to; ++j) {
                double c = 0.0, s = 0.0;
                exactRoot(j, m_, c, s);
                re[j - from] = c;
                im[j - from] = inverse_ ? s : 0.0 - s;
            }
            return;
        }
        const int64_t mask = (int64_t(1) << bits_) - 1;
        for (int64_t j = from; j < to;) {
            const int64_t a = j >> bits_;
            if (a != coarse_) {
                double c = 0.0, s = 0.0;
                exactRoot(a << bits_, m_, c, s);
                coarseRe_ = c;
                coarseIm_ = inverse_ ? s : 0.0 - s;
                coarse_ = a;
            }
            const int64_t blockEnd = (a + 1) << bits_;
            const int64_t end = blockEnd < to ? blockEnd : to;
            const double cr = coarseRe_;
            const double ci = coarseIm_;
            const double* const fc = fineCos_ + (j & mask);
            const double* const fs = fineSin_ + (j & mask);
            double* const outRe = re + (j - from);
            double* const outIm = im + (j - from);
            for (int64_t t = 0; t < end - j; ++t) {
                outRe[t] = cr + (cr * fc[t] - ci * fs[t]);
                outIm[t] = ci + (ci * fc[t] + cr * fs[t]);
            }
            j = end;
        }
    }

private:
    int64_t m_ = 1;
    bool inverse_ = false;
    int bits_ = 0;
    int64_t coarse_ = -1;
    double coarseRe_ = 1.0;
    double coarseIm_ = 0.0;
    double fineCos_[int64_t(1) << kFineBitsMaximum];
    double fineSin_[int64_t(1) << kFineBitsMaximum];
};

// The twiddles of the stages of the radix-2 transforms up to this length
// come from one table made once per process (they are the first entries of
// every longer table of the layout of radix2Twiddles).
constexpr int64_t kSmallRadix2Length = 1024;

// Stage f's twiddles (f = 2, 4, ..., m) at entries f/2 - 1 .. f - 2.
void radix2StagesFromRoots(double* twRe, double* twIm, int64_t from, int64_t m, bool inverse) {
    UnitRoots roots;
    for (int64_t f = from; f <= m; f *= 2) {
        roots.start(f, inverse);
        roots.fill(twRe + f / 2 - 1, twIm + f / 2 - 1, 0, f / 2);
    }
}

struct SmallRadix2Tables {
    double re[2][kSmallRadix2Length - 1];
    double im[2][kSmallRadix2Length - 1];
    SmallRadix2Tables() {
        for (int inverse = 0; inverse < 2; ++inverse) {
            radix2StagesFromRoots(re[inverse], im[inverse], 2, kSmallRadix2Length, inverse != 0);
        }
    }
};

const SmallRadix2Tables& smallRadix2Tables() {
    static const SmallRadix2Tables tables;
    return tables;
}

// The table of one stage of span f <= kSmallRadix2Length: its f/2 entries.
const double* smallStageRe(int64_t f, bool inverse) {
    return smallRadix2Tables().re[inverse ? 1 : 0] + f / 2 - 1;
}
const double* smallStageIm(int64_t f, bool inverse) {
    return smallRadix2Tables().im[inverse ? 1 : 0] + f / 2 - 1;
}

// The path forced by setFftPath (an FftPath value).
std::atomic<int> gForcedFftPath{0};

bool plainForced() { return gForcedFftPath.load(std::memory_order_relaxed) == int(FftPath::kPlain); }

// The bit reversal of k + 1 from r, the bit reversal of k, for a length m
// that is a power of two (the increment done from the top bit down).
inline int64_t nextReversed(int64_t r, int64_t m) {
    int64_t bit = m >> 1;
    while (bit > 0 && (r & bit) != 0) {
        r ^= bit;
        bit >>= 1;
    }
    return r | bit;
}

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

// Factors above this have long sums: their combines keep the rounding error
// of every addition and add it in at the end (the error of a plain sum of w
// terms grows like the square root of w; a prime length is one such sum).
constexpr int64_t kCompensatedFactor = 16;

// sum += t, plus the exact error of the addition into err when kExact.
template <bool kExact, class V>
[[gnu::always_inline]] inline void accumulate(V& sum, V& err, const V& t) {
    if constexpr (kExact) {
        const V s = sum + t;
        const V b = s - sum;
        err += (sum - (s - b)) + (t - b);
        sum = s;
    } else {
        sum += t;
        (void)err;
    }
}

// Terms summed plainly before they go into a compensated sum in the
// combines of one sub-transform at a time: the error of such a short sum
// stays near that of its terms, and the compensation costs little.
constexpr int64_t kCompensatedBlock = 8;

// A value broadcast to every lane, and the lanes at p: for V = double one
// lane, for Lanes2 two neighbouring outputs side by side.
template <class V>
[[gnu::always_inline]] inline V splatLanes(double c) {
    if constexpr (std::is_same_v<V, double>) {
        return c;
    } else {
        return V{c, c};
    }
}
template <class V>
[[gnu::always_inline]] inline V lanesAt(const double* p) {
    if constexpr (std::is_same_v<V, double>) {
        return *p;
    } else {
        return loadLanes(p);
    }
}

// The direct sum of output k over the w children (rows `stride` apart,
// starting at rowRe and rowIm): terms in blocks of kCompensatedBlock,
// summed plainly, the blocks compensated; the same operations in the same
// order for one output (double) and for two side by side (Lanes2).
template <class V>
[[gnu::always_inline]] inline void compensatedDirectSum(const double* rowRe, const double* rowIm,
                                                        int64_t stride, int64_t w, int64_t k,
                                                        int64_t bigM, const double* cosP,
                                                        const double* sinP, V* re, V* im) {
    V sumRe = splatLanes<V>(0.0);
    V sumIm = splatLanes<V>(0.0);
    V errRe = splatLanes<V>(0.0);
    V errIm = splatLanes<V>(0.0);
    int64_t q = 0;  // (r * k) % bigM
    for (int64_t r0 = 0; r0 < w; r0 += kCompensatedBlock) {
        const int64_t r1 = w - r0 < kCompensatedBlock ? w : r0 + kCompensatedBlock;
        V partRe = splatLanes<V>(0.0);
        V partIm = splatLanes<V>(0.0);
        for (int64_t r = r0; r < r1; ++r) {
            const V c = splatLanes<V>(cosP[q]);
            const V sn = splatLanes<V>(sinP[q]);
            const V yr = lanesAt<V>(rowRe + r * stride);
            const V yi = lanesAt<V>(rowIm + r * stride);
            partRe += c * yr - sn * yi;
            partIm += c * yi + sn * yr;
            q += k;
            if (q >= bigM) q -= bigM;
        }
        accumulate<true>(sumRe, errRe, partRe);
        accumulate<true>(sumIm, errIm, partIm);
    }
    *re = sumRe + errRe;
    *im = sumIm + errIm;
}

// Combines the w finished children of a sub-transform of length bigM:
// output k is the sum over r = 0 .. w-1 of twiddle((r*k) mod bigM) times
// sample k mod (bigM/w) of child r, accumulated in increasing r from 0
// (when kExact, in blocks of kCompensatedBlock terms whose sums are added
// with the errors of those additions kept and added in at the end).
// Sample j of child r lies at in[r*stride + j*w*stride]; output k goes to
// to[k*stride]. Four outputs are computed side by side, each with its own
// sequence of operations.
template <bool kExact>
void combineChildrenSums(const double* inRe, const double* inIm, double* toRe, double* toIm,
                         int64_t bigM, int64_t w, int64_t stride, const double* cosP,
                         const double* sinP, bool inverse) {
    const int64_t sub = bigM / w;
    const int64_t childStride = w * stride;
    const double divisor = double(w);
    // Blocks of terms: the whole sum for plain sums, short ones otherwise.
    const int64_t kBlock = kExact ? kCompensatedBlock : w;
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
        Lanes2 errReA = {0.0, 0.0};
        Lanes2 errImA = {0.0, 0.0};
        Lanes2 errReB = {0.0, 0.0};
        Lanes2 errImB = {0.0, 0.0};
        int64_t q0 = 0;  // (r * (k + u)) % bigM for u = 0 .. 3
        int64_t q1 = 0;
        int64_t q2 = 0;
        int64_t q3 = 0;
        for (int64_t r0 = 0; r0 < w; r0 += kBlock) {
            // A block of terms summed plainly, then added to the total.
            const int64_t r1 = w - r0 < kBlock ? w : r0 + kBlock;
            Lanes2 partReA = {0.0, 0.0};
            Lanes2 partImA = {0.0, 0.0};
            Lanes2 partReB = {0.0, 0.0};
            Lanes2 partImB = {0.0, 0.0};
            for (int64_t r = r0; r < r1; ++r) {
                const int64_t at = r * stride;
                const Lanes2 yrA = {inRe[at + inner[0]], inRe[at + inner[1]]};
                const Lanes2 yiA = {inIm[at + inner[0]], inIm[at + inner[1]]};
                const Lanes2 yrB = {inRe[at + inner[2]], inRe[at + inner[3]]};
                const Lanes2 yiB = {inIm[at + inner[2]], inIm[at + inner[3]]};
                const Lanes2 cA = {cosP[q0], cosP[q1]};
                const Lanes2 sA = {sinP[q0], sinP[q1]};
                const Lanes2 cB = {cosP[q2], cosP[q3]};
                const Lanes2 sB = {sinP[q2], sinP[q3]};
                partReA += cA * yrA - sA * yiA;
                partImA += cA * yiA + sA * yrA;
                partReB += cB * yrB - sB * yiB;
                partImB += cB * yiB + sB * yrB;
                q0 += k;
                if (q0 >= bigM) q0 -= bigM;
                q1 += k + 1;
                if (q1 >= bigM) q1 -= bigM;
                q2 += k + 2;
                if (q2 >= bigM) q2 -= bigM;
                q3 += k + 3;
                if (q3 >= bigM) q3 -= bigM;
            }
            accumulate<kExact>(sumReA, errReA, partReA);
            accumulate<kExact>(sumImA, errImA, partImA);
            accumulate<kExact>(sumReB, errReB, partReB);
            accumulate<kExact>(sumImB, errImB, partImB);
        }
        if constexpr (kExact) {
            sumReA = sumReA + errReA;
            sumImA = sumImA + errImA;
            sumReB = sumReB + errReB;
            sumImB = sumImB + errImB;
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
        double errRe = 0.0;
        double errIm = 0.0;
        int64_t q = 0;
        for (int64_t r0 = 0; r0 < w; r0 += kBlock) {
            const int64_t r1 = w - r0 < kBlock ? w : r0 + kBlock;
            double partRe = 0.0;
            double partIm = 0.0;
            for (int64_t r = r0; r < r1; ++r) {
                const int64_t at = r * stride + inner;
                const double yr = inRe[at];
                const double yi = inIm[at];
                partRe += cosP[q] * yr - sinP[q] * yi;
                partIm += cosP[q] * yi + sinP[q] * yr;
                q += k;
                if (q >= bigM) q -= bigM;
            }
            accumulate<kExact>(sumRe, errRe, partRe);
            accumulate<kExact>(sumIm, errIm, partIm);
        }
        if constexpr (kExact) {
            sumRe = sumRe + errRe;
            sumIm = sumIm + errIm;
        }
        if (inverse) {
            sumRe /= divisor;
            sumIm /= divisor;
        }
        toRe[k * stride] = sumRe;
        toIm[k * stride] = sumIm;
    }
}

void combineChildren(const double* inRe, const double* inIm, double* toRe, double* toIm,
                     int64_t bigM, int64_t w, int64_t stride, const double* cosP,
                     const double* sinP, bool inverse) {
    if (w > kCompensatedFactor) {
        combineChildrenSums<true>(inRe, inIm, toRe, toIm, bigM, w, stride, cosP, sinP, inverse);
    } else {
        combineChildrenSums<false>(inRe, inIm, toRe, toIm, bigM, w, stride, cosP, sinP, inverse);
    }
}

// Sub-transforms that start side by side (the batch of one depth when the
// samples of a transform are adjacent): `lanes` sub-transforms of length
// bigM starting at x = 0, 1, ..., lanes-1, sample k of each at
// k*stride. Each output is built as combineChildren builds it (0.0 +
// term(0) + term(1) + ... in increasing r, compensated in blocks for many
// children, then the division of the inverse), in registers; for few
// children the innermost loops run along neighbouring sub-transforms,
// which share their twiddles. With inOrder (the real and imaginary arrays
// of real pairs share words when the stride is odd), many children are
// summed term by term in the output arrays, so that their writes come in
// the order of the plain sums.
constexpr int64_t kBatchMinimum = 4;

void combineSideBySide(const double* inRe, const double* inIm, double* toRe, double* toIm,
                       int64_t bigM, int64_t w, int64_t stride, int64_t lanes,
                       const double* cosP, const double* sinP, bool inverse, bool inOrder) {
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
    static_assert(kSmallFactor == kCompensatedFactor, "long sums are the compensated ones");
    if (!inOrder) {
        // Many children: every pair of outputs summed in registers, in
        // blocks of kCompensatedBlock terms as combineChildren sums them.
        const double divisor = double(w);
        const Lanes2 divisor2 = {divisor, divisor};
        int64_t kInSub = 0;  // k % sub
        for (int64_t k = 0; k < bigM; ++k) {
            double* const outRe = toRe + k * stride;
            double* const outIm = toIm + k * stride;
            const double* const rowRe = inRe + kInSub * childStride;
            const double* const rowIm = inIm + kInSub * childStride;
            int64_t x = 0;
            for (; x + 2 <= lanes; x += 2) {
                Lanes2 sumRe;
                Lanes2 sumIm;
                compensatedDirectSum(rowRe + x, rowIm + x, stride, w, k, bigM, cosP, sinP, &sumRe,
                                     &sumIm);
                if (inverse) {
                    sumRe /= divisor2;
                    sumIm /= divisor2;
                }
                storeLanes(outRe + x, sumRe);
                storeLanes(outIm + x, sumIm);
            }
            for (; x < lanes; ++x) {
                double sumRe;
                double sumIm;
                compensatedDirectSum(rowRe + x, rowIm + x, stride, w, k, bigM, cosP, sinP, &sumRe,
                                     &sumIm);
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
    // Many children, the writes in the order of the plain sums (the real
    // and imaginary outputs may share words): the sums are kept in the
    // output arrays, one term at a time, and the errors of their additions
    // beside them, for up to kErrorBlock neighbouring sub-transforms at a
    // time; the errors are added in at the end.
    constexpr int64_t kErrorBlock = 256;
    double errorRe[kErrorBlock];
    double errorIm[kErrorBlock];
    int64_t kInSub = 0;  // k % sub
    for (int64_t k = 0; k < bigM; ++k) {
        for (int64_t x0 = 0; x0 < lanes; x0 += kErrorBlock) {
            const int64_t x1 = lanes - x0 < kErrorBlock ? lanes : x0 + kErrorBlock;
            double* const outRe = toRe + k * stride + x0;
            double* const outIm = toIm + k * stride + x0;
            const int64_t width = x1 - x0;
            int64_t q = 0;  // (r * k) % bigM
            for (int64_t r = 0; r < w; ++r) {
                const double* const yRe = inRe + r * stride + kInSub * childStride + x0;
                const double* const yIm = inIm + r * stride + kInSub * childStride + x0;
                const double c = cosP[q];
                const double s = sinP[q];
                const Lanes2 c2 = {c, c};
                const Lanes2 s2 = {s, s};
                int64_t x = 0;
                if (r == 0) {
                    const Lanes2 zero = {0.0, 0.0};
                    for (; x + 2 <= width; x += 2) {
                        const Lanes2 yr = loadLanes(yRe + x);
                        const Lanes2 yi = loadLanes(yIm + x);
                        storeLanes(outRe + x, zero + (c2 * yr - s2 * yi));
                        storeLanes(outIm + x, zero + (c2 * yi + s2 * yr));
                        storeLanes(errorRe + x, zero);
                        storeLanes(errorIm + x, zero);
                    }
                    for (; x < width; ++x) {
                        outRe[x] = 0.0 + (c * yRe[x] - s * yIm[x]);
                        outIm[x] = 0.0 + (c * yIm[x] + s * yRe[x]);
                        errorRe[x] = 0.0;
                        errorIm[x] = 0.0;
                    }
                } else {
                    for (; x + 2 <= width; x += 2) {
                        const Lanes2 yr = loadLanes(yRe + x);
                        const Lanes2 yi = loadLanes(yIm + x);
                        Lanes2 sum = loadLanes(outRe + x);
                        Lanes2 err = loadLanes(errorRe + x);
                        accumulate<true>(sum, err, c2 * yr - s2 * yi);
                        storeLanes(outRe + x, sum);
                        storeLanes(errorRe + x, err);
                        sum = loadLanes(outIm + x);
                        err = loadLanes(errorIm + x);
                        accumulate<true>(sum, err, c2 * yi + s2 * yr);
                        storeLanes(outIm + x, sum);
                        storeLanes(errorIm + x, err);
                    }
                    for (; x < width; ++x) {
                        double sum = outRe[x];
                        accumulate<true>(sum, errorRe[x], c * yRe[x] - s * yIm[x]);
                        outRe[x] = sum;
                        sum = outIm[x];
                        accumulate<true>(sum, errorIm[x], c * yIm[x] + s * yRe[x]);
                        outIm[x] = sum;
                    }
                }
                q += k;
                if (q >= bigM) q -= bigM;
            }
            const double divisor = double(w);
            for (int64_t x = 0; x < width; ++x) {
                outRe[x] = outRe[x] + errorRe[x];
                if (inverse) outRe[x] /= divisor;
                outIm[x] = outIm[x] + errorIm[x];
                if (inverse) outIm[x] /= divisor;
            }
        }
        if (++kInSub == sub) kInSub = 0;
    }
}

// fftRadix2 on `lanes` transforms of length n that start side by side at
// x = 0, 1, ..., lanes-1 (sample j of each at j*stride), in and out of
// place as fftRadix2 with inCount = n. Each transform sees exactly the
// operations fftRadix2 performs on it, with the same twiddles; the innermost
// loops run along the neighbouring transforms.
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
    // Twiddles of long stages come a chunk at a time from their table.
    constexpr int64_t kChunk = 256;
    double chunkRe[kChunk];
    double chunkIm[kChunk];
    UnitRoots roots;
    for (int64_t f = 2; f <= n; f *= 2) {
        const int64_t half = f / 2;
        const bool small = f <= kSmallRadix2Length;
        if (!small) roots.start(f, inverse);
        for (int64_t j = 0; j < half; ++j) {
            const int64_t inChunk = j % kChunk;
            if (!small && inChunk == 0) {
                roots.fill(chunkRe, chunkIm, j, half - j < kChunk ? half : j + kChunk);
            }
            const double wr = small ? smallStageRe(f, inverse)[j] : chunkRe[inChunk];
            const double wi = small ? smallStageIm(f, inverse)[j] : chunkIm[inChunk];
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
        }
    }
}

// ---------------------------------------------------------------------------
// Twiddle tables made beside other work.

constexpr int kMaxLevels = 64;  // depths of a factorisation, with room to spare

// The cosine and sine tables of the combines (the tables of UnitRoots) as a
// queue of jobs, each the table of one length at its place in the work
// space. The kernels that run before a table is needed take a few steps of
// the queue between their vector operations, so that making the tables
// runs beside their work instead of alone; whatever is left is finished
// before the table is read. A job may stop short of its length (stop) and
// go on later.
struct TableQueue {
    struct Job {
        double* cosT;
        double* sinT;
        int64_t length;
        int64_t stop;
    };
    Job jobs[kMaxLevels];
    int count = 0;
    int current = 0;            // the job in progress
    int64_t next = 0;           // its next entry
    UnitRoots roots;            // its table
    bool inverse = false;
    int64_t stepsPerUnit = 0;   // steps a kernel takes per unit of its own work
};

// Starts the job in progress: its table's fine roots and entry 0.
__attribute__((noinline)) void startTableJob(TableQueue& queue) {
    TableQueue::Job& job = queue.jobs[queue.current];
    queue.roots.start(job.length, queue.inverse);
    queue.roots.fill(job.cosT, job.sinT, 0, 1);
    queue.next = 1;
}

// Up to `steps` entries of the queue (starting a job counts as one).
inline __attribute__((always_inline)) void runTableQueue(TableQueue& queue, int64_t steps) {
    while (steps > 0 && queue.current < queue.count) {
        TableQueue::Job& job = queue.jobs[queue.current];
        if (queue.next == 0) {
            if (job.stop == 0) return;
            startTableJob(queue);
            --steps;
        }
        int64_t end = job.stop;
        if (end - queue.next > steps) end = queue.next + steps;
        steps -= end - queue.next;
        queue.roots.fill(job.cosT + queue.next, job.sinT + queue.next, queue.next, end);
        queue.next = end;
        if (end == job.stop) {
            if (job.stop < job.length) return;  // waits until its stop is raised
            ++queue.current;
            queue.next = 0;
        }
    }
}

// One unit of a kernel's work done: the queue's share of steps.
inline __attribute__((always_inline)) void tickTableQueue(TableQueue& queue) {
    if (queue.current < queue.count) runTableQueue(queue, queue.stepsPerUnit);
}

// Completes the jobs up to and including `last` (those never wait: only the
// last job of the queue has a stop below its length, and that is raised
// before it is needed).
void finishTableJobs(TableQueue& queue, int last) {
    while (queue.current <= last && queue.current < queue.count) {
        const TableQueue::Job& job = queue.jobs[queue.current];
        if (job.stop < job.length) break;  // cannot happen
        runTableQueue(queue, job.stop - queue.next);
    }
}

// The twiddles of every stage of a radix-2 transform of length m (a power
// of two, 2 at least): those of the stage of span f, the first f/2 entries
// of the table of length f, from index f/2 - 1.
void radix2Twiddles(double* twRe, double* twIm, int64_t m, bool inverse) {
    const int64_t small = m < kSmallRadix2Length ? m : kSmallRadix2Length;
    std::memcpy(twRe, smallStageRe(2, inverse), size_t(small - 1) * sizeof(double));
    std::memcpy(twIm, smallStageIm(2, inverse), size_t(small - 1) * sizeof(double));
    if (m > kSmallRadix2Length) radix2StagesFromRoots(twRe, twIm, 2 * kSmallRadix2Length, m, inverse);
}

// Longest radix-2 leaf done by radix2LanesAvx2 (its twiddles live on the
// stack).
constexpr int64_t kLaneLeafMaximum = 1024;

// Shortest children (bigM / w) for combineOutputsAvx2: below, its
// preparations cost more than it saves.
constexpr int64_t kOutputsMinimum = 64;

// Factors with a specialised combine.
bool specialisedFactor(int64_t w) { return w == 3 || w == 5 || w == 7; }

}  // namespace

// ---------------------------------------------------------------------------
// Four-lane kernels for processors with AVX2. Each computes, for every
// output, exactly the operations of the general routines above in the same
// order, four independent outputs in the four lanes of
// a vector: only index computations, loads and the order in which outputs
// are produced differ, and a value that several outputs share (the same
// operation on the same operands) is computed once. Nothing here contracts
// into fused multiply-adds
// (-ffp-contract=off, and the target does not include FMA). Compiled for
// AVX2 from the start (a pragma, not target_clones: the clones of a function
// are made after the generic early optimisations, which assemble 256-bit
// broadcasts from 128-bit halves); chosen at run time by wideLanes().

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ZEM_FFT_AVX2 1
#endif

#ifdef ZEM_FFT_AVX2
#pragma GCC push_options
#pragma GCC target("avx2")

namespace {

typedef double Lanes4 __attribute__((vector_size(32)));

inline Lanes4 load4(const double* p) {
    Lanes4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(double* p, Lanes4 v) { std::memcpy(p, &v, sizeof v); }

inline Lanes4 splat4(double x) { return Lanes4{x, x, x, x}; }

// Lanes p[0], p[gap], p[2*gap], p[3*gap].
inline Lanes4 gather4(const double* p, int64_t gap) {
    return Lanes4{p[0], p[gap], p[2 * gap], p[3 * gap]};
}

inline void scatter4(double* p, int64_t gap, Lanes4 v) {
    if (gap == 1) {
        store4(p, v);
        return;
    }
    p[0] = v[0];
    p[gap] = v[1];
    p[2 * gap] = v[2];
    p[3 * gap] = v[3];
}

// The rotations of the small transform of a combine for w = W: entry
// ((p*s) mod W)*(bigM/W) of the tables for p, s = 1 .. W/2 (the cosine and
// the sine with the direction's sign).
template <int W>
struct SmallRotations {
    double c[W / 2][W / 2];
    double s[W / 2][W / 2];
    SmallRotations(const double* cosP, const double* sinP, int64_t sub) {
        for (int p = 1; p <= W / 2; ++p) {
            for (int q = 1; q <= W / 2; ++q) {
                c[p - 1][q - 1] = cosP[int64_t((p * q) % W) * sub];
                s[p - 1][q - 1] = sinP[int64_t((p * q) % W) * sub];
            }
        }
    }
};

// The W outputs j + s*(bigM/W), s < W, of one combine for w = W (odd) from
// the children's samples (yr[r], yi[r]) and the twiddles (tr[r], ti[r]) of
// table entry r*j, r >= 1 (lanes of neighbouring sub-transforms or of
// neighbouring j; V a vector or a double). The sum over r of
// twiddle((r*k) mod bigM) times sample r splits into the twiddle of entry
// r*j times that of ((r*s) mod W)*(bigM/W): each sample is turned by the
// first (z[r]), and the W outputs are then the transform of length W of the
// z[r], computed on the sums and differences of z[p] and z[W-p]. The same
// sums as the direct one, in another order: the results agree up to
// rounding.
template <int W, class V, class C>
[[gnu::always_inline]] inline void smallTransform(const V (&yr)[W], const V (&yi)[W],
                                                  const V (&tr)[W], const V (&ti)[W],
                                                  const C (&rc)[W / 2][W / 2],
                                                  const C (&rs)[W / 2][W / 2], V (&outRe)[W],
                                                  V (&outIm)[W]) {
    constexpr int H = W / 2;
    V zr[W];
    V zi[W];
    zr[0] = yr[0];
    zi[0] = yi[0];
#pragma GCC unroll 16
    for (int r = 1; r < W; ++r) {
        zr[r] = tr[r] * yr[r] - ti[r] * yi[r];
        zi[r] = tr[r] * yi[r] + ti[r] * yr[r];
    }
    V ar[H], ai[H], br[H], bi[H];
#pragma GCC unroll 16
    for (int p = 1; p <= H; ++p) {
        ar[p - 1] = zr[p] + zr[W - p];
        ai[p - 1] = zi[p] + zi[W - p];
        br[p - 1] = zr[p] - zr[W - p];
        bi[p - 1] = zi[p] - zi[W - p];
    }
    V sumRe = zr[0];
    V sumIm = zi[0];
#pragma GCC unroll 16
    for (int p = 0; p < H; ++p) {
        sumRe = sumRe + ar[p];
        sumIm = sumIm + ai[p];
    }
    outRe[0] = sumRe;
    outIm[0] = sumIm;
#pragma GCC unroll 16
    for (int s = 1; s <= H; ++s) {
        V pr = zr[0];
        V pi = zi[0];
        V qr = rs[0][s - 1] * br[0];
        V qi = rs[0][s - 1] * bi[0];
        pr = pr + rc[0][s - 1] * ar[0];
        pi = pi + rc[0][s - 1] * ai[0];
#pragma GCC unroll 16
        for (int p = 1; p < H; ++p) {
            pr = pr + rc[p][s - 1] * ar[p];
            pi = pi + rc[p][s - 1] * ai[p];
            qr = qr + rs[p][s - 1] * br[p];
            qi = qi + rs[p][s - 1] * bi[p];
        }
        // Output s is P + i*Q, output W - s is P - i*Q.
        outRe[s] = pr - qi;
        outIm[s] = pi + qr;
        outRe[W - s] = pr + qi;
        outIm[W - s] = pi - qr;
    }
}

// The combine of combineSideBySide for w = W: `lanes` (at least four)
// sub-transforms of length bigM side by side at x = 0 .. lanes-1, sample k
// of each at k*sd, child r's sample j at r*sd + j*W*sd; the W outputs of
// one j by smallTransform. The last group of four lanes overlaps the one
// before when lanes is not a multiple of four: those outputs are computed
// twice, with the same result, into arrays that are not read here.
template <int W>
inline __attribute__((always_inline)) void combineLanesFactor(
    const double* inRe, const double* inIm, double* toRe, double* toIm, int64_t bigM, int64_t sd,
    int64_t lanes, const double* cosP, const double* sinP, bool inverse, TableQueue& queue) {
    constexpr int H = W / 2;
    const int64_t sub = bigM / W;
    const SmallRotations<W> rot(cosP, sinP, sub);
    Lanes4 rc[H][H];
    Lanes4 rs[H][H];
    for (int p = 0; p < H; ++p) {
        for (int q = 0; q < H; ++q) {
            rc[p][q] = splat4(rot.c[p][q]);
            rs[p][q] = splat4(rot.s[p][q]);
        }
    }
    const Lanes4 divisor = splat4(double(W));
    Lanes4 tr[W];
    Lanes4 ti[W];
    tr[0] = splat4(1.0);
    ti[0] = splat4(0.0);
    for (int64_t j = 0; j < sub; ++j) {
#pragma GCC unroll 16
        for (int r = 1; r < W; ++r) {
            tr[r] = splat4(cosP[r * j]);
            ti[r] = splat4(sinP[r * j]);
        }
        const double* const rowRe = inRe + j * W * sd;
        const double* const rowIm = inIm + j * W * sd;
        for (int64_t x0 = 0; x0 < lanes; x0 += 4) {
            const int64_t x = x0 + 4 <= lanes ? x0 : lanes - 4;
            Lanes4 yr[W];
            Lanes4 yi[W];
#pragma GCC unroll 16
            for (int r = 0; r < W; ++r) {
                yr[r] = load4(rowRe + r * sd + x);
                yi[r] = load4(rowIm + r * sd + x);
            }
            Lanes4 outRe[W];
            Lanes4 outIm[W];
            smallTransform<W>(yr, yi, tr, ti, rc, rs, outRe, outIm);
#pragma GCC unroll 16
            for (int s = 0; s < W; ++s) {
                if (inverse) {
                    outRe[s] = outRe[s] / divisor;
                    outIm[s] = outIm[s] / divisor;
                }
                store4(toRe + (j + s * sub) * sd + x, outRe[s]);
                store4(toIm + (j + s * sub) * sd + x, outIm[s]);
            }
            tickTableQueue(queue);
        }
    }
}

// Units of combineLanesAvx2 for one call (the calls of tickTableQueue).
int64_t combineLaneUnits(int64_t bigM, int64_t w, int64_t lanes) {
    return bigM / w * ((lanes + 3) / 4);
}

// The combine of combineChildren for w = W: one sub-transform of length
// bigM, output k at k*sd, child r's sample j at r*sd + j*W*sd. Four
// neighbouring j share a vector; their W outputs j + s*(bigM/W) come from
// smallTransform. The twiddles of child r for the four j are the table
// entries r*j .. r*(j+3), r apart (below bigM, as r*j < bigM): child 1's
// are one load, child 2's two (the second may read up to entry 2*j + 7,
// still below bigM since j + 3 < bigM/W).
template <int W>
inline __attribute__((always_inline)) void combineOutputsFactor(
    const double* inRe, const double* inIm, double* toRe, double* toIm, int64_t bigM, int64_t sd,
    const double* cosP, const double* sinP, bool inverse, TableQueue& queue) {
    constexpr int H = W / 2;
    const int64_t sub = bigM / W;
    const int64_t childStride = W * sd;
    const SmallRotations<W> rot(cosP, sinP, sub);
    Lanes4 rc[H][H];
    Lanes4 rs[H][H];
    for (int p = 0; p < H; ++p) {
        for (int q = 0; q < H; ++q) {
            rc[p][q] = splat4(rot.c[p][q]);
            rs[p][q] = splat4(rot.s[p][q]);
        }
    }
    const Lanes4 divisor = splat4(double(W));
    typedef int64_t Index4 __attribute__((vector_size(32)));
    const Index4 even = {0, 2, 4, 6};

    int64_t j = 0;
    for (; j + 4 <= sub; j += 4) {
        Lanes4 yr[W];
        Lanes4 yi[W];
        Lanes4 tr[W];
        Lanes4 ti[W];
#pragma GCC unroll 16
        for (int r = 0; r < W; ++r) {
            yr[r] = gather4(inRe + r * sd + j * childStride, childStride);
            yi[r] = gather4(inIm + r * sd + j * childStride, childStride);
        }
        tr[0] = splat4(1.0);
        ti[0] = splat4(0.0);
#pragma GCC unroll 16
        for (int r = 1; r < W; ++r) {
            const double* const pc = cosP + r * j;
            const double* const ps = sinP + r * j;
            if (r == 1) {
                tr[r] = load4(pc);
                ti[r] = load4(ps);
            } else if (r == 2) {
                tr[r] = __builtin_shuffle(load4(pc), load4(pc + 4), even);
                ti[r] = __builtin_shuffle(load4(ps), load4(ps + 4), even);
            } else {
                tr[r] = gather4(pc, r);
                ti[r] = gather4(ps, r);
            }
        }
        Lanes4 outRe[W];
        Lanes4 outIm[W];
        smallTransform<W>(yr, yi, tr, ti, rc, rs, outRe, outIm);
#pragma GCC unroll 16
        for (int s = 0; s < W; ++s) {
            if (inverse) {
                outRe[s] = outRe[s] / divisor;
                outIm[s] = outIm[s] / divisor;
            }
            scatter4(toRe + (j + s * sub) * sd, sd, outRe[s]);
            scatter4(toIm + (j + s * sub) * sd, sd, outIm[s]);
        }
        tickTableQueue(queue);
    }
    for (; j < sub; ++j) {
        double yr[W], yi[W], tr[W], ti[W];
        for (int r = 0; r < W; ++r) {
            yr[r] = inRe[r * sd + j * childStride];
            yi[r] = inIm[r * sd + j * childStride];
            tr[r] = r == 0 ? 1.0 : cosP[r * j];
            ti[r] = r == 0 ? 0.0 : sinP[r * j];
        }
        double outRe[W], outIm[W];
        smallTransform<W>(yr, yi, tr, ti, rot.c, rot.s, outRe, outIm);
        for (int s = 0; s < W; ++s) {
            toRe[(j + s * sub) * sd] = inverse ? outRe[s] / double(W) : outRe[s];
            toIm[(j + s * sub) * sd] = inverse ? outIm[s] / double(W) : outIm[s];
        }
    }
}

void combineLanesAvx2(const double* inRe, const double* inIm, double* toRe, double* toIm,
                      int64_t bigM, int64_t w, int64_t sd, int64_t lanes, const double* cosP,
                      const double* sinP, bool inverse, TableQueue& queue) {
    switch (w) {
        case 3:
            combineLanesFactor<3>(inRe, inIm, toRe, toIm, bigM, sd, lanes, cosP, sinP, inverse,
                                  queue);
            break;
        case 5:
            combineLanesFactor<5>(inRe, inIm, toRe, toIm, bigM, sd, lanes, cosP, sinP, inverse,
                                  queue);
            break;
        default:
            combineLanesFactor<7>(inRe, inIm, toRe, toIm, bigM, sd, lanes, cosP, sinP, inverse,
                                  queue);
            break;
    }
}

void combineOutputsAvx2(const double* inRe, const double* inIm, double* toRe, double* toIm,
                        int64_t bigM, int64_t w, int64_t sd, const double* cosP,
                        const double* sinP, bool inverse, TableQueue& queue) {
    switch (w) {
        case 3:
            combineOutputsFactor<3>(inRe, inIm, toRe, toIm, bigM, sd, cosP, sinP, inverse, queue);
            break;
        case 5:
            combineOutputsFactor<5>(inRe, inIm, toRe, toIm, bigM, sd, cosP, sinP, inverse, queue);
            break;
        default:
            combineOutputsFactor<7>(inRe, inIm, toRe, toIm, bigM, sd, cosP, sinP, inverse, queue);
            break;
    }
}

// Lanes of the radix-2 leaves kept in the first-level cache together: a
// multiple of four.
int64_t leafLaneGroup(int64_t m) {
    const int64_t group = (int64_t(2048) / m) & ~int64_t(3);
    return group < 4 ? 4 : group;
}

// fftRadix2 with inCount = m on `lanes` transforms of length m side by side
// at x = 0 .. lanes-1, sample j of each at j*sd, from `from` into `to`;
// from may be to (the samples are then exchanged in place). twRe/twIm hold
// the twiddles of radix2Twiddles. The lanes go in groups (leafLaneGroup)
// that stay in the first-level cache through the gathering and all the
// stages.
void radix2LanesAvx2(const double* fromRe, const double* fromIm, double* toRe, double* toIm,
                     int64_t m, int64_t sd, int64_t lanes, const double* twRe, const double* twIm,
                     bool inverse, TableQueue& queue) {
    const double scale = inverse ? 1.0 / double(m) : 1.0;
    const Lanes4 scale4 = splat4(scale);
    const int64_t group = leafLaneGroup(m);
    const bool inPlace = fromRe == toRe;
    for (int64_t g0 = 0; g0 < lanes; g0 += group) {
        const int64_t g1 = g0 + group < lanes ? g0 + group : lanes;
        // Gather in bit-reversed order: to[k] = scale * from[rev(k)].
        int64_t r = 0;
        for (int64_t k = 0; k < m; ++k) {
            if (!inPlace || r >= k) {
                const double* const aRe = fromRe + r * sd;
                const double* const aIm = fromIm + r * sd;
                double* const bRe = toRe + k * sd;
                double* const bIm = toIm + k * sd;
                int64_t x = g0;
                if (!inPlace || r == k) {
                    for (; x + 4 <= g1; x += 4) {
                        store4(bRe + x, scale4 * load4(aRe + x));
                        store4(bIm + x, scale4 * load4(aIm + x));
                    }
                    for (; x < g1; ++x) {
                        bRe[x] = scale * aRe[x];
                        bIm[x] = scale * aIm[x];
                    }
                } else {
                    // In place with r > k: the two samples change places.
                    double* const cRe = toRe + r * sd;
                    double* const cIm = toIm + r * sd;
                    const double* const dRe = fromRe + k * sd;
                    const double* const dIm = fromIm + k * sd;
                    for (; x + 4 <= g1; x += 4) {
                        const Lanes4 ar = load4(aRe + x);
                        const Lanes4 ai = load4(aIm + x);
                        const Lanes4 dr = load4(dRe + x);
                        const Lanes4 di = load4(dIm + x);
                        store4(bRe + x, scale4 * ar);
                        store4(bIm + x, scale4 * ai);
                        store4(cRe + x, scale4 * dr);
                        store4(cIm + x, scale4 * di);
                    }
                    for (; x < g1; ++x) {
                        const double ar = aRe[x];
                        const double ai = aIm[x];
                        const double dr = dRe[x];
                        const double di = dIm[x];
                        bRe[x] = scale * ar;
                        bIm[x] = scale * ai;
                        cRe[x] = scale * dr;
                        cIm[x] = scale * di;
                    }
                }
            }
            r = nextReversed(r, m);
        }
        // The stages of spans 2h and 4h two at a time: the samples b, b+h,
        // b+2h, b+3h go through both in registers (each sample sees the same
        // operations in the same order as stage by stage); a last odd stage
        // alone.
        int64_t half = 1;
        for (; 2 * half < m; half *= 4) {
            for (int64_t j = 0; j < half; ++j) {
                const double* const w1 = &twRe[half - 1 + j];
                const double* const v1 = &twIm[half - 1 + j];
                const double* const w2 = &twRe[2 * half - 1 + j];
                const double* const v2 = &twIm[2 * half - 1 + j];
                const Lanes4 w1r = splat4(*w1);
                const Lanes4 w1i = splat4(*v1);
                const Lanes4 w2r = splat4(w2[0]);
                const Lanes4 w2i = splat4(v2[0]);
                const Lanes4 w3r = splat4(w2[half]);
                const Lanes4 w3i = splat4(v2[half]);
                for (int64_t b = j; b < m; b += 4 * half) {
                    double* const p0r = toRe + b * sd;
                    double* const p0i = toIm + b * sd;
                    double* const p1r = p0r + half * sd;
                    double* const p1i = p0i + half * sd;
                    double* const p2r = p1r + half * sd;
                    double* const p2i = p1i + half * sd;
                    double* const p3r = p2r + half * sd;
                    double* const p3i = p2i + half * sd;
                    int64_t x = g0;
                    for (; x + 4 <= g1; x += 4) {
                        Lanes4 a0r = load4(p0r + x), a0i = load4(p0i + x);
                        Lanes4 a1r = load4(p1r + x), a1i = load4(p1i + x);
                        Lanes4 a2r = load4(p2r + x), a2i = load4(p2i + x);
                        Lanes4 a3r = load4(p3r + x), a3i = load4(p3i + x);
                        butterfly(w1r, w1i, a0r, a0i, a1r, a1i);
                        butterfly(w1r, w1i, a2r, a2i, a3r, a3i);
                        butterfly(w2r, w2i, a0r, a0i, a2r, a2i);
                        butterfly(w3r, w3i, a1r, a1i, a3r, a3i);
                        store4(p0r + x, a0r);
                        store4(p0i + x, a0i);
                        store4(p1r + x, a1r);
                        store4(p1i + x, a1i);
                        store4(p2r + x, a2r);
                        store4(p2i + x, a2i);
                        store4(p3r + x, a3r);
                        store4(p3i + x, a3i);
                    }
                    for (; x < g1; ++x) {
                        butterfly(*w1, *v1, p0r[x], p0i[x], p1r[x], p1i[x]);
                        butterfly(*w1, *v1, p2r[x], p2i[x], p3r[x], p3i[x]);
                        butterfly(w2[0], v2[0], p0r[x], p0i[x], p2r[x], p2i[x]);
                        butterfly(w2[half], v2[half], p1r[x], p1i[x], p3r[x], p3i[x]);
                    }
                    tickTableQueue(queue);
                }
            }
        }
        if (half < m) {
            for (int64_t j = 0; j < half; ++j) {
                const double wr = twRe[half - 1 + j];
                const double wi = twIm[half - 1 + j];
                const Lanes4 wr4 = splat4(wr);
                const Lanes4 wi4 = splat4(wi);
                double* const loRe = toRe + j * sd;
                double* const loIm = toIm + j * sd;
                double* const hiRe = toRe + (j + half) * sd;
                double* const hiIm = toIm + (j + half) * sd;
                int64_t x = g0;
                for (; x + 4 <= g1; x += 4) {
                    Lanes4 lr = load4(loRe + x), li = load4(loIm + x);
                    Lanes4 hr = load4(hiRe + x), hi = load4(hiIm + x);
                    butterfly(wr4, wi4, lr, li, hr, hi);
                    store4(hiRe + x, hr);
                    store4(hiIm + x, hi);
                    store4(loRe + x, lr);
                    store4(loIm + x, li);
                }
                for (; x < g1; ++x) butterfly(wr, wi, loRe[x], loIm[x], hiRe[x], hiIm[x]);
                tickTableQueue(queue);
            }
        }
    }
}

// Units of radix2LanesAvx2 for one call (the calls of tickTableQueue).
int64_t radix2LaneUnits(int64_t m, int64_t lanes) {
    const int64_t group = leafLaneGroup(m);
    int64_t perGroup = 0;
    int64_t half = 1;
    for (; 2 * half < m; half *= 4) perGroup += m / 4;
    if (half < m) perGroup += half;
    return (lanes + group - 1) / group * perGroup;
}

}  // namespace

#pragma GCC pop_options
#endif  // ZEM_FFT_AVX2

namespace {

// Whether the processor has the four-lane kernels.
bool wideLanesAvailable() {
#ifdef ZEM_FFT_AVX2
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
#else
    return false;
#endif
}

// Whether the four-lane kernels run (they can, and the plain path is not
// forced).
bool wideLanes() { return wideLanesAvailable() && !plainForced(); }

// Whether the processor has the eight-lane kernels (and the four-lane ones
// beside them).
bool widestLanesAvailable() {
#ifdef ZEM_FFT_AVX512
    static const bool available = wideLanesAvailable() && __builtin_cpu_supports("avx512f");
    return available;
#else
    return false;
#endif
}

// Whether the eight-lane kernels run (they can, and neither the four-lane
// nor the plain path is forced).
bool widestLanes() {
    const int forced = gForcedFftPath.load(std::memory_order_relaxed);
    return widestLanesAvailable() && forced != int(FftPath::kAvx2) &&
           forced != int(FftPath::kPlain);
}

}  // namespace

void setFftPath(FftPath path) {
    if (path == FftPath::kAvx2 && !wideLanesAvailable()) path = FftPath::kAuto;
    if (path == FftPath::kAvx512 && !widestLanesAvailable()) path = FftPath::kAuto;
    gForcedFftPath.store(int(path), std::memory_order_relaxed);
}

FftPath activeFftPath() {
    if (widestLanes()) return FftPath::kAvx512;
    return wideLanes() ? FftPath::kAvx2 : FftPath::kPlain;
}

const char* fftPathName(FftPath path) {
    switch (path) {
        case FftPath::kAvx512: return "avx512";
        case FftPath::kAvx2: return "avx2";
        case FftPath::kPlain: return "plain";
        default: return "auto";
    }
}

void fftUnitRoots(double* re, double* im, int64_t m, int64_t from, int64_t to, bool inverse) {
    if (m < 1 || from < 0 || to > m || from >= to) return;
    UnitRoots roots;
    roots.start(m, inverse);
    roots.fill(re, im, from, to);
}

namespace {

// The twiddles of every stage of the last long radix-2 length used on this
// thread (the layout of radix2Twiddles: stage f from entry f/2 - 1), made
// once, the same values a transform makes as it goes. A change of direction
// only negates the sines (the tables of the two directions are conjugate,
// zeros +0 in both). Null when the memory cannot be had (the caller then
// makes them as it goes).
// Shortest pair transform of fftRealRadix2 (the eight-lane kernels take it
// whole).
constexpr int64_t kRealRadix2Minimum = 1024;

// Longest twiddle tables kept per thread (entries of one table set; 16 MB
// of cosines and sines): longer transforms make theirs as they go, so that
// a single huge transform does not leave its tables behind.
constexpr int64_t kCachedTwiddleMaximum = int64_t(1) << 20;

struct Radix2Twiddles {
    int64_t n = 0;
    bool inverse = false;
    double* re = nullptr;
    double* im = nullptr;
    ~Radix2Twiddles() { std::free(re); }
};

const double* cachedRadix2Twiddles(int64_t n, bool inverse, const double** outIm) {
    static thread_local Radix2Twiddles table;
    if (table.re != nullptr && table.n == n && table.inverse != inverse) {
        for (int64_t j = 0; j + 1 < n; ++j) table.im[j] = 0.0 - table.im[j];
        table.inverse = inverse;
    }
    // A longer table of the same direction holds those of the shorter
    // lengths in its first entries (the stages up to theirs).
    if (table.re == nullptr || table.n < n || table.inverse != inverse) {
        std::free(table.re);
        table.re = nullptr;
        table.n = 0;
        if (n < 2 || n > kCachedTwiddleMaximum) return nullptr;
        table.re = static_cast<double*>(std::malloc(size_t(2 * n) * sizeof(double)));
        if (table.re == nullptr) return nullptr;
        table.im = table.re + n;
        radix2Twiddles(table.re, table.im, n, inverse);
        table.n = n;
        table.inverse = inverse;
    }
    *outIm = table.im;
    return table.re;
}

}  // namespace

void fftRadix2(const double* inRe, const double* inIm, int64_t inCount, int64_t inStride,
               double* outRe, double* outIm, int64_t n, int64_t outStride, bool inverse) {
    if (n < 1) return;
    const double scale = inverse ? 1.0 / double(n) : 1.0;

    int bits = 0;
    while ((int64_t(1) << bits) < n) ++bits;
#ifdef ZEM_FFT_AVX512
    // The eight-lane kernels take the long contiguous transforms.
    const bool widest = outStride == 1 && n >= 1024 && widestLanes();
#endif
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
#ifdef ZEM_FFT_AVX512
        if (widest && inStride == 1 && inCount >= n) {
            gatherReversed512(inRe, inIm, outRe, outIm, bits, scale);
        } else if (widest && inStride == 2 && inIm == inRe + 1 && inCount >= n && !inverse) {
            gatherReversedPairs512(inRe, outRe, outIm, bits);
        } else
#endif
        if (inStride == 1 && inCount >= n) {
            // Every input present and contiguous: a tile first reads its 16
            // input runs of 16 neighbouring samples (r = rev(m) | t |
            // rev(b) at the top, t = rev(a)) whole into a small buffer, then
            // writes its 16 output runs k = a | m | b, b = 0 .. 15, from it;
            // each cache line is used entirely as soon as it is loaded.
            double tileRe[kTile][kTile];
            double tileIm[kTile][kTile];
            for (int64_t m = 0; m < midCount; ++m) {
                int64_t mr = 0;
                for (int b = 0; b < midBits; ++b) mr |= ((m >> b) & 1) << (midBits - 1 - b);
                for (int64_t b = 0; b < kTile; ++b) {
                    const int64_t from = (mr << kTileBits) | (reversed[b] << (bits - kTileBits));
                    for (int64_t t = 0; t < kTile; ++t) {
                        tileRe[b][t] = scale * inRe[from + t];
                        tileIm[b][t] = scale * inIm[from + t];
                    }
                }
                for (int64_t a = 0; a < kTile; ++a) {
                    const int64_t kBase = (a << (bits - kTileBits)) | (m << kTileBits);
                    const int64_t t = reversed[a];
                    for (int64_t b = 0; b < kTile; ++b) {
                        outRe[(kBase | b) * outStride] = tileRe[b][t];
                        outIm[(kBase | b) * outStride] = tileIm[b][t];
                    }
                }
            }
        }
        bool gathered = inStride == 1 && inCount >= n;
#ifdef ZEM_FFT_AVX512
        gathered = gathered ||
                   (widest && inStride == 2 && inIm == inRe + 1 && inCount >= n && !inverse);
#endif
        for (int64_t m = 0; m < midCount && !gathered; ++m) {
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
            r = nextReversed(r, n);
        }
    }

    // The twiddles of a stage (the first f/2 entries of the table of length
    // f) are taken a chunk at a time, and each chunk is applied to every
    // group of the stage, so that the butterflies run along neighbouring
    // samples. Every butterfly of a stage touches its own pair of samples,
    // so their order does not matter. Stages up to kSmallRadix2Length read
    // the tables made once; longer ones read the thread's table of this
    // length or make their chunks as they go.
    int64_t firstStage = 2;
    constexpr int64_t kChunk = 256;
    double chunkRe[kChunk];
    double chunkIm[kChunk];
    const double* cacheIm = nullptr;
    const double* const cacheRe =
        n > kSmallRadix2Length ? cachedRadix2Twiddles(n, inverse, &cacheIm) : nullptr;
#ifdef ZEM_WIDE_LANES
    // The stages of groups up to kBlock samples stay inside blocks of that
    // many samples: each block goes through all of them while it is in the
    // first-level cache.
    const bool blocked = !plainForced();
    constexpr int64_t kBlock = 1024;
    static_assert(kBlock <= kSmallRadix2Length, "the blocked stages read the small tables");
    if (blocked && outStride == 1 && n >= kBlock) {
        const double* const twRe = smallStageRe(2, inverse);
        const double* const twIm = smallStageIm(2, inverse);
#ifdef ZEM_FFT_AVX512
        const bool blockedWidest = widest;
        if (widest) blockStages512(outRe, outIm, n, kBlock, twRe, twIm);
#else
        const bool blockedWidest = false;
#endif
        for (int64_t b0 = 0; b0 < n && !blockedWidest; b0 += kBlock) {
            double* const re = outRe + b0;
            double* const im = outIm + b0;
            butterflyFirstStagesWide(re, im, kBlock, twRe, twIm, twRe + 1, twIm + 1);
            for (int64_t f = 8; f <= kBlock; f *= 2) {
                const int64_t half = f / 2;
                const double* wRe = twRe + half - 1;
                const double* wIm = twIm + half - 1;
                if (half <= 8) {
                    butterflyStageWide(re, im, kBlock, half, wRe, wIm);
                } else {
                    for (int64_t b = 0; b < kBlock; b += f) {
                        butterflyRunWide(re + b, im + b, re + b + half, im + b + half, wRe, wIm,
                                         half);
                    }
                }
            }
        }
        firstStage = 2 * kBlock;
    }
    // The long stages two at a time (stage f and stage 2f in one sweep over
    // the samples): stage f's entry t, stage 2f's entries t and half + t.
    if (outStride == 1 && firstStage > 2 && cacheRe != nullptr) {
        // From the table: stage f's entry t at f/2 - 1 + t, stage 2f's
        // entries t and half + t at f - 1 + t and f - 1 + half + t.
#ifdef ZEM_FFT_AVX512
        if (widest) {
            // The last six stages (at most) by blocks of columns of rows of
            // s samples, those before them by sweeps over the samples.
            const int64_t s = n / 64 > firstStage / 2 ? n / 64 : firstStage / 2;
            for (; 2 * firstStage <= s; firstStage *= 4) {
                const int64_t f = firstStage;
                const int64_t half = f / 2;
                for (int64_t j0 = 0; j0 < half; j0 += kChunk) {
                    const int64_t count = half - j0 < kChunk ? half - j0 : kChunk;
                    for (int64_t b = 0; b < n; b += 2 * f) {
                        butterflyPairRun512(outRe + b + j0, outIm + b + j0, half,
                                            cacheRe + half - 1 + j0, cacheIm + half - 1 + j0,
                                            cacheRe + f - 1 + j0, cacheIm + f - 1 + j0,
                                            cacheRe + f - 1 + half + j0,
                                            cacheIm + f - 1 + half + j0, count);
                    }
                }
            }
            if (firstStage <= s) {
                const int64_t half = firstStage / 2;
                for (int64_t b = 0; b < n; b += firstStage) {
                    butterflyRun512(outRe + b, outIm + b, outRe + b + half, outIm + b + half,
                                    cacheRe + half - 1, cacheIm + half - 1, half);
                }
                firstStage *= 2;
            }
            if (2 * s <= n) columnStages512(outRe, outIm, n, s, cacheRe, cacheIm);
            firstStage = 2 * n;
        }
#endif
        while (2 * firstStage <= n) {
            const int64_t f = firstStage;
            const int64_t half = f / 2;
            for (int64_t j0 = 0; j0 < half; j0 += kChunk) {
                const int64_t count = half - j0 < kChunk ? half - j0 : kChunk;
                const double* const aRe = cacheRe + half - 1 + j0;
                const double* const aIm = cacheIm + half - 1 + j0;
                for (int64_t b = 0; b < n; b += 2 * f) {
                    butterflyPairRunWide(outRe + b + j0, outIm + b + j0, half, aRe, aIm,
                                         cacheRe + f - 1 + j0, cacheIm + f - 1 + j0,
                                         cacheRe + f - 1 + half + j0, cacheIm + f - 1 + half + j0,
                                         count);
                }
            }
            firstStage = 4 * f;
        }
    }
    if (outStride == 1 && firstStage > 2 && cacheRe == nullptr) {
        double b1Re[kChunk], b1Im[kChunk], b2Re[kChunk], b2Im[kChunk];
        UnitRoots stage;
        UnitRoots next;
        while (2 * firstStage <= n) {
            const int64_t f = firstStage;
            const int64_t half = f / 2;
            stage.start(f, inverse);
            next.start(2 * f, inverse);
            for (int64_t j0 = 0; j0 < half; j0 += kChunk) {
                const int64_t count = half - j0 < kChunk ? half - j0 : kChunk;
                stage.fill(chunkRe, chunkIm, j0, j0 + count);
                next.fill(b1Re, b1Im, j0, j0 + count);
                next.fill(b2Re, b2Im, half + j0, half + j0 + count);
                for (int64_t b = 0; b < n; b += 2 * f) {
#ifdef ZEM_FFT_AVX512
                    if (widest) {
                        butterflyPairRun512(outRe + b + j0, outIm + b + j0, half, chunkRe,
                                            chunkIm, b1Re, b1Im, b2Re, b2Im, count);
                        continue;
                    }
#endif
                    butterflyPairRunWide(outRe + b + j0, outIm + b + j0, half, chunkRe, chunkIm,
                                         b1Re, b1Im, b2Re, b2Im, count);
                }
            }
            firstStage = 4 * f;
        }
    }
#endif
    UnitRoots roots;
    for (int64_t f = firstStage; f <= n; f *= 2) {
        const int64_t half = f / 2;
        const bool small = f <= kSmallRadix2Length;
        if (!small) roots.start(f, inverse);
        for (int64_t j0 = 0; j0 < half; j0 += kChunk) {
            const int64_t count = half - j0 < kChunk ? half - j0 : kChunk;
            const double* wRe = chunkRe;
            const double* wIm = chunkIm;
            if (small) {
                wRe = smallStageRe(f, inverse) + j0;
                wIm = smallStageIm(f, inverse) + j0;
            } else if (cacheRe != nullptr) {
                wRe = cacheRe + half - 1 + j0;
                wIm = cacheIm + half - 1 + j0;
            } else {
                roots.fill(chunkRe, chunkIm, j0, j0 + count);
            }
#ifdef ZEM_WIDE_LANES
            if (blocked && outStride == 1 && half <= 8 && n >= 2 * half) {
                butterflyStageWide(outRe, outIm, n, half, wRe, wIm);
                continue;
            }
#endif
            for (int64_t b = 0; b < n; b += f) {
                if (outStride == 1) {
                    double* const loRe = outRe + b + j0;
                    double* const loIm = outIm + b + j0;
                    double* const hiRe = loRe + half;
                    double* const hiIm = loIm + half;
                    int64_t t = 0;
#ifdef ZEM_WIDE_LANES
                    if (blocked && count >= 16) {
#ifdef ZEM_FFT_AVX512
                        if (widest) {
                            butterflyRun512(loRe, loIm, hiRe, hiIm, wRe, wIm, count);
                        } else
#endif
                        butterflyRunWide(loRe, loIm, hiRe, hiIm, wRe, wIm, count);
                        t = count;
                    }
#endif
                    for (; t + 2 <= count; t += 2) {
                        butterflyLanes(loadLanes(wRe + t), loadLanes(wIm + t), loRe + t, loIm + t,
                                       hiRe + t, hiIm + t);
                    }
                    for (; t < count; ++t) {
                        butterfly(wRe[t], wIm[t], loRe[t], loIm[t], hiRe[t], hiIm[t]);
                    }
                } else {
                    for (int64_t t = 0; t < count; ++t) {
                        const int64_t lo = (b + j0 + t) * outStride;
                        const int64_t hi = (b + j0 + t + half) * outStride;
                        butterfly(wRe[t], wIm[t], outRe[lo], outIm[lo], outRe[hi], outIm[hi]);
                    }
                }
            }
        }
    }
}

bool fftRealRadix2(const double* x, int64_t n, double* outRe, double* outIm) {
#ifdef ZEM_FFT_AVX512
    if (n < 2 * kRealRadix2Minimum || !isPowerOfTwo(n) || !widestLanes()) return false;
    const double* twIm = nullptr;
    const double* const twRe = cachedRadix2Twiddles(n, false, &twIm);
    if (twRe == nullptr) return false;
    fftRadix2(x, x + 1, n / 2, 2, outRe, outIm, n / 2, 1, false);
    realOutputs512(outRe, outIm, n, twRe + n / 2 - 1, twIm + n / 2 - 1);
    return true;
#else
    (void)x;
    (void)n;
    (void)outRe;
    (void)outIm;
    return false;
#endif
}

namespace {

// The combine tables of the last length transformed by fftMixedRadix on
// this thread: depth 0's table (n entries) and then those of the deeper
// depths, cosines first, sines after them; the values the work space would
// hold. The buffer only grows: a change of length refills it without
// allocating, unless the new tables are larger; a change of direction only
// negates the sines (the tables of the two directions are conjugate).
struct MixedTables {
    int64_t n = -1;
    bool inverse = false;
    int64_t capacity = 0;  // doubles
    double* buffer = nullptr;
    ~MixedTables() { std::free(buffer); }
};

// Cosine and sine table of length m (the table of UnitRoots).
void fillCombineTable(double* cosT, double* sinT, int64_t m, bool inverse) {
    UnitRoots roots;
    roots.start(m, inverse);
    roots.fill(cosT, sinT, 0, m);
}

// The tables of depths 0 .. depths - 1 (lengths[d] entries each) for this
// thread, made when the length changed: their starts in
// cosP[d], sinP[d]. False when the memory cannot be had.
bool cachedCombineTables(int64_t n, bool inverse, const int64_t* lengths, int64_t depths,
                         const double** cosP, const double** sinP) {
    static thread_local MixedTables cache;
    int64_t total = 0;
    for (int64_t d = 0; d < depths; ++d) total += lengths[d];
    if (total <= 0 || total > kCachedTwiddleMaximum) return false;
    if (cache.n == n && cache.inverse != inverse) {
        double* const sines = cache.buffer + total;
        for (int64_t j = 0; j < total; ++j) sines[j] = 0.0 - sines[j];
        cache.inverse = inverse;
    }
    const bool fresh = cache.n != n || cache.inverse != inverse;
    if (2 * total > cache.capacity) {
        double* grown = static_cast<double*>(std::malloc(size_t(2 * total) * sizeof(double)));
        if (grown == nullptr) return false;
        std::free(cache.buffer);
        cache.buffer = grown;
        cache.capacity = 2 * total;
        cache.n = -1;
    }
    int64_t at = 0;
    for (int64_t d = 0; d < depths; ++d) {
        cosP[d] = cache.buffer + at;
        sinP[d] = cache.buffer + total + at;
        at += lengths[d];
    }
    if (fresh || cache.n != n) {
        for (int64_t d = 0; d < depths; ++d) {
            fillCombineTable(cache.buffer + (cosP[d] - cache.buffer),
                             cache.buffer + (sinP[d] - cache.buffer), lengths[d], inverse);
        }
        cache.n = n;
        cache.inverse = inverse;
    }
    return true;
}

}  // namespace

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
    int64_t lengths[kMaxLevels];
    int64_t factors[kMaxLevels];
    int64_t strides[kMaxLevels];
    int64_t leafDepth = 0;
    lengths[0] = n;
    strides[0] = stride;
    factors[0] = 1;
    while (lengths[leafDepth] != 1 && !isPowerOfTwo(lengths[leafDepth])) {
        if (leafDepth + 1 >= maxLevels || leafDepth + 1 >= kMaxLevels) {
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

    // The four-lane kernels serve where they can: not for real pairs with an
    // odd stride, where the imaginary source shares words with the real one
    // and the order of the writes would matter (the general routines keep
    // the order of the earlier ones there).
    const bool wide = wideLanes() && (!pairing || stride % 2 == 0);

    // The sub-transforms of depth d start at t*step + x*stride for t below
    // count and x below strides[d] / stride: side by side when stride is 1.
    // A combine of a specialised factor then goes through combineLanesAvx2
    // in groups of four sub-transforms, the one to three left over through
    // combineOutputsAvx2 one at a time (all through combineLanesAvx2, the
    // last group overlapping, when the children are too short for the
    // latter); otherwise one sub-transform at a time, through
    // combineOutputsAvx2 when the children are long enough.
    [[maybe_unused]] const auto lanesCombine = [&](int64_t d) {
        return wide && specialisedFactor(factors[d + 1]);
    };
    const auto sideBySide = [&](int64_t d) {
        return strides[d] / stride >= kBatchMinimum && stride == 1;
    };
    const auto longChildren = [&](int64_t d) {
        return lengths[d] / factors[d + 1] >= kOutputsMinimum;
    };
    [[maybe_unused]] const auto groupedLanes = [&](int64_t d) {
        const int64_t perTransform = strides[d] / stride;
        return longChildren(d) ? perTransform & ~int64_t(3) : perTransform;
    };
    const int parity = int(leafDepth & 1);
    const int64_t leafLength = lengths[leafDepth];
    const int64_t leafLanes = strides[leafDepth] / stride;
    const bool lanesLeaf = wide && leafLength > 1 && leafLength <= kLaneLeafMaximum &&
                           sideBySide(leafDepth);
    // A single transform at odd depth transforms its samples where they
    // lie (the copy into the output arrays that the others need would be
    // overwritten at depth leafDepth - 1).
    const bool inPlaceLeaf = lanesLeaf && parity == 1 && count == 1;

    // Twiddle tables: depth 0's fills both tables; those of depths 1 ..
    // leafDepth - 1 lie stacked below the top (depth d's at tableAt[d]), so
    // that depth 0's entries below them can be made while the deeper depths
    // work. The queue takes the tables in the order they are needed, depth
    // 0's last and up to the stacked ones only; its steps are spread over the
    // units of work of the four-lane kernels that run before depth 0 (a unit
    // is a few hundred floating-point operations).
    int64_t tableAt[kMaxLevels];
    TableQueue queue;
    queue.inverse = inverse;
    if (leafDepth > 0) {
        int64_t top = n;
        tableAt[0] = 0;
        for (int64_t d = 1; d < leafDepth; ++d) {
            top -= lengths[d];
            tableAt[d] = top;
        }
        for (int64_t d = leafDepth - 1; d >= 1; --d) {
            queue.jobs[queue.count++] = {cosT + tableAt[d], sinT + tableAt[d], lengths[d],
                                         lengths[d]};
        }
        queue.jobs[queue.count++] = {cosT, sinT, n, top};
#ifdef ZEM_FFT_AVX2
        int64_t units = 0;
        if (lanesLeaf) units += count * radix2LaneUnits(leafLength, leafLanes);
        for (int64_t d = leafDepth - 1; d >= 1; --d) {
            if (!lanesCombine(d)) continue;
            const int64_t sub = lengths[d] / factors[d + 1];
            const int64_t perTransform = strides[d] / stride;
            if (sideBySide(d)) {
                const int64_t grouped = groupedLanes(d);
                units += count * (combineLaneUnits(lengths[d], factors[d + 1], grouped) +
                                  (perTransform - grouped) * (sub / 4));
            } else if (longChildren(d)) {
                units += count * perTransform * (sub / 4);
            }
        }
        int64_t background = 0;
        for (int k = 0; k < queue.count; ++k) background += queue.jobs[k].stop;
        if (units > 0) queue.stepsPerUnit = (background + units - 1) / units;
#endif
    }
    // The tables made once for this length on this thread, when they can
    // be had: then the queue has nothing to do.
    const double* depthCos[kMaxLevels];
    const double* depthSin[kMaxLevels];
    const bool cached =
        leafDepth > 0 && cachedCombineTables(n, inverse, lengths, leafDepth, depthCos, depthSin);
    if (cached) {
        queue.count = 0;
        queue.stepsPerUnit = 0;
    } else {
        for (int64_t d = 0; d < leafDepth; ++d) {
            depthCos[d] = cosT + tableAt[d];
            depthSin[d] = sinT + tableAt[d];
        }
    }

    // The leaves.
    if (leafLength == 1) {
        // A length-1 transform is its input; at odd depth the sample already
        // lies in that depth's buffer.
        if (parity == 0) {
            for (int64_t t = 0; t < count; ++t) {
                for (int64_t x = 0; x < leafLanes; ++x) {
                    const int64_t at = t * step + x * stride;
                    outRe[at] = srcRe[at];
                    outIm[at] = srcIm[at];
                }
            }
        }
    } else {
        double twRe[kLaneLeafMaximum];
        double twIm[kLaneLeafMaximum];
        if (lanesLeaf) radix2Twiddles(twRe, twIm, leafLength, inverse);
        if (parity == 1 && !inPlaceLeaf) {
            // Odd-depth leaves read the output arrays: give them the whole
            // input batch.
            for (int64_t t = 0; t < count; ++t) {
                for (int64_t j = 0; j < n; ++j) {
                    const int64_t at = t * step + j * stride;
                    outRe[at] = srcRe[at];
                    outIm[at] = srcIm[at];
                }
            }
        }
        const int from = inPlaceLeaf ? parity : 1 - parity;
        const int64_t sd = strides[leafDepth];
        for (int64_t t = 0; t < count; ++t) {
            const int64_t base = t * step;
#ifdef ZEM_FFT_AVX2
            if (lanesLeaf) {
                radix2LanesAvx2(bufRe[from] + base, bufIm[from] + base, bufRe[parity] + base,
                                bufIm[parity] + base, leafLength, sd, leafLanes, twRe, twIm,
                                inverse, queue);
                continue;
            }
#endif
            if (sideBySide(leafDepth)) {
                radix2SideBySide(bufRe[from] + base, bufIm[from] + base, bufRe[parity] + base,
                                 bufIm[parity] + base, leafLength, sd, leafLanes, inverse);
                continue;
            }
            for (int64_t x = 0; x < leafLanes; ++x) {
                const int64_t at = base + x * stride;
                fftRadix2(bufRe[from] + at, bufIm[from] + at, leafLength, sd, bufRe[parity] + at,
                          bufIm[parity] + at, leafLength, sd, inverse);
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
        const int64_t sd = strides[d];
        const int64_t perTransform = sd / stride;
        if (d == 0 && queue.count > 0) queue.jobs[queue.count - 1].stop = n;
        finishTableJobs(queue, int(leafDepth - 1 - d));
        const double* const cosP = depthCos[d];
        const double* const sinP = depthSin[d];
#ifdef ZEM_FFT_AVX2
        const bool lanes = lanesCombine(d);
        const bool outputs = lanes && longChildren(d);
        const int64_t grouped = groupedLanes(d);
#endif
        for (int64_t t = 0; t < count; ++t) {
            const int64_t base = t * step;
            if (sideBySide(d)) {
#ifdef ZEM_FFT_AVX2
                if (lanes) {
                    combineLanesAvx2(inRe + base, inIm + base, toRe + base, toIm + base, bigM, w,
                                     sd, grouped, cosP, sinP, inverse, queue);
                    for (int64_t x = grouped; x < perTransform; ++x) {
                        combineOutputsAvx2(inRe + base + x, inIm + base + x, toRe + base + x,
                                           toIm + base + x, bigM, w, sd, cosP, sinP, inverse,
                                           queue);
                    }
                } else
#endif
                {
                    combineSideBySide(inRe + base, inIm + base, toRe + base, toIm + base, bigM,
                                      w, sd, perTransform, cosP, sinP, inverse, pairing);
                }
                if (ctx != nullptr && pollAbort(ctx) != 0) return kFftAborted;
                continue;
            }
            for (int64_t x = 0; x < perTransform; ++x) {
                const int64_t at = base + x * stride;
#ifdef ZEM_FFT_AVX2
                if (outputs) {
                    combineOutputsAvx2(inRe + at, inIm + at, toRe + at, toIm + at, bigM, w, sd,
                                       cosP, sinP, inverse, queue);
                } else
#endif
                {
                    combineChildren(inRe + at, inIm + at, toRe + at, toIm + at, bigM, w, sd,
                                    cosP, sinP, inverse);
                }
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
