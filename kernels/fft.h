#pragma once
// Discrete Fourier transforms on split real and imaginary arrays of doubles.
//
// Convention: forward X[k] = sum_j x[j] * exp(-2*pi*i*j*k/n); the inverse
// uses exp(+2*pi*i*j*k/n) and the factor 1/n.
//
// fftRadix2 handles one power-of-two transform; fftMixedRadix handles a
// batch of transforms of any length by splitting the length into odd
// factors (direct transforms of that size) and a power-of-two remainder.
// Neither allocates: all scratch space comes from the caller.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// One level of the factorisation stack kept in the work space of
// fftMixedRadix (six signed 64-bit words).
struct FftLevelRecord {
    int64_t offset;  // index of sample 0 of the sub-transform in progress
    int64_t length;  // length of every sub-transform of this level
    int64_t count;   // sub-transforms this level processes for its parent
    int64_t stride;  // distance between successive samples of one sub-transform
    int64_t step;    // added to offset when one sub-transform is finished
    int64_t done;    // sub-transforms finished so far
};
static_assert(sizeof(FftLevelRecord) == 6 * sizeof(int64_t), "FftLevelRecord is six words");

// Results of fftMixedRadix.
enum : int {
    kFftDone = 0,
    kFftAborted = 1,
    kFftWorkTooSmall = 2,
};

// One transform of length n (a power of two, 1 included), out of place.
// Input sample j is inRe[j*inStride] + i*inIm[j*inStride] for j < inCount
// and 0 beyond; the result goes to outRe[k*outStride], outIm[k*outStride]
// in natural order. The inverse multiplies every input by 1/n as it is
// gathered. The input and output must not overlap.
void fftRadix2(const double* inRe, const double* inIm, int64_t inCount, int64_t inStride,
               double* outRe, double* outIm, int64_t n, int64_t outStride, bool inverse);

// The forward transform of n real samples x[0 .. n-1] into outRe[0 .. n-1],
// outIm[0 .. n-1] (which must not overlap x), on the eight-lane path only:
// the transform of the n/2 pairs x[2j] + i*x[2j+1] by fftRadix2 (half the
// work of a complex transform), then each output k from outputs k and
// n/2 - k of it with entry k of the table of length n, outputs n - k the
// conjugates of outputs k. Within rounding of fftRadix2's results (the
// same accuracy), not the same bits. False, with nothing written, unless n
// is a power of two from 2048 to 2^20 (the longest whose twiddle table is
// kept) and the eight-lane kernels run.
bool fftRealRadix2(const double* x, int64_t n, double* outRe, double* outIm);

// Words of work space that fftMixedRadix needs for length n: a cosine and a
// sine table of n entries each and one level record per possible level.
// -1 when n is negative or so large that the count would overflow.
int64_t fftWorkWords(int64_t n);

// count transforms of length n; sample j of transform t lies at index
// t + j*stride of the source and of the output arrays. The source arrays
// serve as the second buffer and are overwritten. srcIm may be null when
// count is even: the source is then real and transforms 2t and 2t+1 are
// computed together as one complex transform. work/workWords give the work
// space in 8-byte words; ctx (or null) is polled for an abort after every
// combine (after every band of combines done side by side). The work goes
// depth by depth through the factorisation; the level records of the work
// space are not used, and the twiddle tables of the deeper combines lie
// below the top of the tables (those of depth 0 fill them), made while
// earlier depths work. Answers kFftDone, kFftAborted (outputs incomplete) or
// kFftWorkTooSmall (nothing written; also for a real source with an odd
// count, which cannot be paired).
int fftMixedRadix(double* srcRe, double* srcIm, int64_t n, int64_t stride, int64_t count,
                  double* outRe, double* outIm, bool inverse, Word* work, int64_t workWords,
                  EngineContext* ctx);

// Entries from .. to - 1 of the twiddle table of length m, exp(-2*pi*i*j/m)
// (forward) or exp(+2*pi*i*j/m) (inverse), into re[0 ..], im[0 ..]: each
// within about one unit in the last place of the exact value, and the same
// bits the transforms use, whatever range is asked for. The two directions
// are exact conjugates; no entry is -0. Nothing happens unless
// 0 <= from < to <= m.
void fftUnitRoots(double* re, double* im, int64_t m, int64_t from, int64_t to, bool inverse);

// The code path of the transforms: the four-lane kernels of processors
// with AVX2 (kAvx2), those together with the eight-lane kernels of the
// radix-2 transforms of processors with AVX-512 (kAvx512), or the plain
// loops only (kPlain); kAuto (the default) takes the widest the processor
// has. Powers of two come out the same bits on every path; the four-lane
// combines of the factors 3, 5 and 7 group their sums differently, equal
// up to rounding. For tests: a path the processor does not have falls back
// to kAuto.
enum class FftPath { kAuto = 0, kAvx2 = 1, kPlain = 2, kAvx512 = 3 };
void setFftPath(FftPath path);
FftPath activeFftPath();  // kAvx512, kAvx2 or kPlain

// The name of a path for reports ("avx512", "avx2", "plain"; "auto").
const char* fftPathName(FftPath path);

}  // namespace zem
