#include "kernels/fft.h"

#include <cmath>

#include "engine/interp.h"

namespace zem {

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
    cosT[0] = 1.0;
    sinT[0] = 0.0;
    for (int64_t j = 1; j < m; ++j) {
        cosT[j] = c * cosT[j - 1] - s * sinT[j - 1];
        sinT[j] = c * sinT[j - 1] + s * cosT[j - 1];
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

}  // namespace

void fftRadix2(const double* inRe, const double* inIm, int64_t inCount, int64_t inStride,
               double* outRe, double* outIm, int64_t n, int64_t outStride, bool inverse) {
    if (n < 1) return;
    const double scale = inverse ? 1.0 / double(n) : 1.0;
    int bits = 0;
    while ((int64_t(1) << bits) < n) ++bits;

    for (int64_t k = 0; k < n; ++k) {
        int64_t r = 0;
        for (int b = 0; b < bits; ++b) r |= ((k >> b) & 1) << (bits - 1 - b);
        if (r < inCount) {
            outRe[k * outStride] = scale * inRe[r * inStride];
            outIm[k * outStride] = scale * inIm[r * inStride];
        } else {
            outRe[k * outStride] = 0.0;
            outIm[k * outStride] = 0.0;
        }
    }

    for (int64_t f = 2; f <= n; f *= 2) {
        const int64_t half = f / 2;
        const double c = std::cos(kTwoPi / double(f));
        const double d = inverse ? std::sin(kTwoPi / double(f)) : -std::sin(kTwoPi / double(f));
        double wr = 1.0;
        double wi = 0.0;
        for (int64_t j = 0; j < half; ++j) {
            for (int64_t b = j; b < n; b += f) {
                const int64_t lo = b * outStride;
                const int64_t hi = (b + half) * outStride;
                const double tr = wr * outRe[hi] - wi * outIm[hi];
                const double ti = wr * outIm[hi] + wi * outRe[hi];
                outRe[hi] = outRe[lo] - tr;
                outIm[hi] = outIm[lo] - ti;
                outRe[lo] = outRe[lo] + tr;
                outIm[lo] = outIm[lo] + ti;
            }
            const double nr = wr * c - wi * d;
            wi = wr * d + wi * c;
            wr = nr;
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
    FftLevelRecord* levels = reinterpret_cast<FftLevelRecord*>(work + 2 * n);
    const int64_t maxLevels = levelCount(n);

    // Buffers by parity of the depth: even depths write the output arrays,
    // odd depths the source arrays.
    double* const bufRe[2] = {outRe, srcRe};
    double* const bufIm[2] = {outIm, srcIm};

    levels[0] = FftLevelRecord{0, n, count, stride, step, 0};
    int64_t depth = 0;
    bool batchCopied = false;

    for (;;) {
        FftLevelRecord& level = levels[depth];
        const int parity = int(depth & 1);
        if (level.done < level.count) {
            const int64_t m = level.length;
            if (m == 1) {
                // A length-1 transform is its input; at odd depth the sample
                // already lies in that depth's buffer.
                if (parity == 0) {
                    for (int64_t t = 0; t < level.count; ++t) {
                        const int64_t at = level.offset + t * level.step;
                        outRe[at] = srcRe[at];
                        outIm[at] = srcIm[at];
                    }
                }
                level.done = level.count;
            } else if (isPowerOfTwo(m)) {
                if (parity == 1 && !batchCopied) {
                    // Odd-depth leaves read the output arrays: give them the
                    // whole input batch once.
                    for (int64_t t = 0; t < count; ++t) {
                        for (int64_t j = 0; j < n; ++j) {
                            const int64_t at = t * step + j * stride;
                            outRe[at] = srcRe[at];
                            outIm[at] = srcIm[at];
                        }
                    }
                    batchCopied = true;
                }
                const int from = 1 - parity;
                for (int64_t t = 0; t < level.count; ++t) {
                    const int64_t at = level.offset + t * level.step;
                    fftRadix2(bufRe[from] + at, bufIm[from] + at, m, level.stride,
                              bufRe[parity] + at, bufIm[parity] + at, m, level.stride, inverse);
                }
                level.done = level.count;
            } else {
                const int64_t w = chooseFactor(m);
                if (depth + 1 >= maxLevels) return kFftWorkTooSmall;  // cannot happen
                levels[depth + 1] =
                    FftLevelRecord{level.offset, m / w, w, level.stride * w, level.stride, 0};
                ++depth;
            }
            continue;
        }

        if (depth == 0) break;

        // Combine the w finished children into the parent's current
        // sub-transform (decimation in time).
        FftLevelRecord& parent = levels[depth - 1];
        const int64_t bigM = parent.length;
        const int64_t w = level.count;
        const int64_t sub = bigM / w;
        const double* inRe = bufRe[parity];
        const double* inIm = bufIm[parity];
        double* toRe = bufRe[1 - parity];
        double* toIm = bufIm[1 - parity];
        fillTables(cosT, sinT, bigM, inverse);
        const int64_t childStride = w * parent.stride;
        for (int64_t k = 0; k < bigM; ++k) {
            const int64_t inner = (k % sub) * childStride;
            double sumRe = 0.0;
            double sumIm = 0.0;
            for (int64_t r = 0; r < w; ++r) {
                const int64_t q = (r * k) % bigM;
                const int64_t at = parent.offset + r * parent.stride + inner;
                const double yr = inRe[at];
                const double yi = inIm[at];
                sumRe += cosT[q] * yr - sinT[q] * yi;
                sumIm += cosT[q] * yi + sinT[q] * yr;
            }
            if (inverse) {
                sumRe /= double(w);
                sumIm /= double(w);
            }
            toRe[parent.offset + k * parent.stride] = sumRe;
            toIm[parent.offset + k * parent.stride] = sumIm;
        }
        parent.done += 1;
        parent.offset += parent.step;
        --depth;
        if (ctx != nullptr && pollAbort(ctx) != 0) return kFftAborted;
    }

    if (pairing) {
        for (int64_t t = 0; t < count; ++t) unpairTransforms(outRe, outIm, t * step, n, stride);
    }
    return kFftDone;
}

}  // namespace zem
