// Transform builtins over double arrays of any number of dimensions.

#include "builtins/core/fft.h"

#include <cmath>
#include <cstring>

#include "kernels/fft.h"

namespace zem {

namespace {

// Dims of a double array copied out of the engine's scratch, with the
// element count and data pointers.
struct ArrayView {
    // At least 2 once viewDoubleArray has succeeded.
    int64_t ndims = 0;
    // Entries from the array's own count up to kMaxDims are filled with 1, so a dimension past the
    // end reads as length 1.
    int64_t dims[kMaxDims] = {};
    int64_t count = 0;
    double* re = nullptr;
    // Null for a real array.
    double* im = nullptr;
};

int viewDoubleArray(EngineContext* ctx, int64_t depth, ArrayView* v) {
    const int64_t* dims = nullptr;
    int64_t ndims = 0;
    int rc = getDoubleArray(ctx, depth, &ndims, &dims, &v->count, &v->re, &v->im);
    if (rc != 0) return rc;
    // Checked before the copy, which would otherwise run past dims.
    if (ndims > kMaxDims) return kErrObjTooLarge;
    v->ndims = ndims;
    for (int64_t i = 0; i < ndims; ++i) v->dims[i] = dims[i];
    for (int64_t i = ndims; i < kMaxDims; ++i) v->dims[i] = 1;
    if (v->ndims < 2) v->ndims = 2;  // missing trailing dims are 1
    return 0;
}

// How elements lie along a dimension of a row-major array: blocks of
// length*stride elements, each holding stride interleaved vectors.
struct DimensionSplit {
    int64_t blocks;
    int64_t stride;
    int64_t length;
};

// For a 2-by-3-by-4 array, dimension 0 gives stride 3 and 4 blocks, dimension 1 gives stride 1 and
// 8 blocks, and dimension 2 gives stride 6 and 1 block. Blocks times stride times length is the
// element count each time.
DimensionSplit splitAlong(const ArrayView& v, int64_t dim) {
    // A dimension past the last has length 1; every real dimension then counts as faster, so the
    // whole array is one block.
    DimensionSplit s{1, 1, dim < v.ndims ? v.dims[dim] : 1};
    for (int64_t i = 0; i < v.ndims; ++i) {
        if (i == dim) continue;
        // Dimension 1 varies fastest, then 0, then 2, 3, ... in order.
        const bool faster = dim == 0 ? i == 1 : (dim >= 2 && i < dim);
        if (faster) s.stride *= v.dims[i]; else s.blocks *= v.dims[i];
    }
    return s;
}

int64_t firstNonSingleton(const ArrayView& v) {
    // Looks for a length above 1, so empty dimensions are passed over too; dimension 0 is the
    // fallback for a scalar.
    for (int64_t i = 0; i < v.ndims; ++i) {
        if (v.dims[i] > 1) return i;
    }
    return 0;
}

// The kernel works in the free part of the engine's data area, so too little work space is
// reported as a data overflow.
int kernelError(int rc) {
    if (rc == kFftAborted) return kErrHalted;
    if (rc == kFftWorkTooSmall) return kErrDataOverflow;
    return 0;
}

// Runs the kernel over every outer block of one dimension, from (sRe, sIm)
// into (dRe, dIm); sIm null pairs real vectors (the stride must be even).
int transformDimension(EngineContext* ctx, const DimensionSplit& s, double* sRe, double* sIm,
                       double* dRe, double* dIm, bool inverse) {
    // The scratch space is whatever lies above dataTop and is not reserved. The destination must
    // therefore be pushed before this call, and nothing may be pushed while the kernel runs.
    Word* work = ctx->dataBase + ctx->dataTop;
    const int64_t workWords = freeDataWords(ctx);
    const int64_t blockSize = s.length * s.stride;
    for (int64_t b = 0; b < s.blocks; ++b) {
        const int64_t at = b * blockSize;
        const int rc = fftMixedRadix(sRe + at, sIm ? sIm + at : nullptr, s.length, s.stride,
                                     s.stride, dRe + at, dIm + at, inverse, work, workWords, ctx);
        if (rc != kFftDone) return kernelError(rc);
    }
    return 0;
}

// A length argument read from a double: integral (else 102); values far
// beyond any array size give 110.
int lengthFromDouble(double x, int64_t* out) {
    if (std::isnan(x) || std::isinf(x) || x != std::floor(x)) return kErrNonIntArg;
    // The limit is tested before the cast, since a double beyond the int64_t range cannot be
    // converted; 4.0e18 is still below 2^63.
    if (x >= 4.0e18) return kErrObjTooLarge;
    *out = x < 1 ? 0 : int64_t(x);
    return 0;
}

}  // namespace

// Crops or zero-pads the top value to length n along one dimension. A negative *dim means the
// first dimension whose length is not 1, and the choice is written back so that the caller goes on
// with the same one.
int resizeAlongDimension(EngineContext* ctx, int64_t* dim, int64_t n) {
    ArrayView v;
    if (int rc = viewDoubleArray(ctx, 0, &v)) return rc == kErrObjTooLarge ? rc : kErrWrongType;
    // dims has kMaxDims entries, and *dim indexes it below.
    if (*dim >= kMaxDims) return kErrObjTooLarge;
    if (*dim < 0) {
        int64_t chosen = 0;
        for (int64_t i = 0; i < v.ndims; ++i) {
            if (v.dims[i] != 1) {
                chosen = i;
                break;
            }
        }
        *dim = chosen;
    }
    const int64_t d = *dim;
    const DimensionSplit old = splitAlong(v, d);
    // Nothing to do, so the value stays in place without a copy.
    if (old.length == n) return 0;
    // A length of zero replaces the value with the empty matrix, whatever its other dimensions
    // were.
    if (n <= 0) {
        popValue(ctx);
        return pushEmptyMatrix(ctx);
    }

    ArrayView nv;
    // Resizing along a dimension past the last adds dimensions: a 2-by-3 array resized to 4 along
    // dimension 2 becomes 2-by-3-by-4, those in between having length 1.
    nv.ndims = v.ndims > d + 1 ? v.ndims : d + 1;
    for (int64_t i = 0; i < kMaxDims; ++i) nv.dims[i] = v.dims[i];
    nv.dims[d] = n;
    const bool complex = v.im != nullptr;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushNewArray(ctx, nv.ndims, nv.dims, &re, complex ? &im : nullptr)) return rc;

    // The source did not move: the new array lies above it.
    const int64_t kept = old.length < n ? old.length : n;
    // Each block is copied up to the kept length and the rest is zeroed. Taking a 2-by-3 array to
    // 5 columns gives 2 blocks of 3 copied and 2 zeroed elements; taking it to 4 rows gives one
    // block of 6 copied and 6 zeroed. When cropping, kept equals n and nothing is zeroed.
    const int64_t newBlock = n * old.stride;
    const int64_t oldBlock = old.length * old.stride;
    if (re != nullptr && old.stride > 0) {
        for (int64_t b = 0; b < old.blocks; ++b) {
            const size_t keptBytes = size_t(kept * old.stride) * sizeof(double);
            const size_t zeroBytes = size_t((n - kept) * old.stride) * sizeof(double);
            std::memcpy(re + b * newBlock, v.re + b * oldBlock, keptBytes);
            std::memset(re + b * newBlock + kept * old.stride, 0, zeroBytes);
            if (complex) {
                std::memcpy(im + b * newBlock, v.im + b * oldBlock, keptBytes);
                std::memset(im + b * newBlock + kept * old.stride, 0, zeroBytes);
            }
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Arguments are taken from the top down, dim first and then the length, so that X is left on top
// for the resize and the transform. The table entry's letter arrives in data.
int fftAlongDimension(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    const bool inverse = data == 'i';
    // X lies below the other arguments and is checked first, so a wrong X is reported before they
    // are popped.
    if (getDoubleArray(ctx, nargin - 1, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        return kErrWrongType47;
    }

    // -1 stands for a dimension that was not given; a given one is converted from 1-based to
    // 0-based.
    int64_t dim = -1;
    if (nargin == 3) {
        int64_t value = 0;
        if (int rc = popIntegerScalar(ctx, 0, &value)) return rc;
        if (value < 1) return kErrBadDim;
        dim = value - 1;
    }
    bool haveLength = false;
    int64_t length = 0;
    if (nargin >= 2) {
        const Word* d = descriptorAt(ctx, 0);
        if ((d[0] & kKindFlagMask) == 0 && d[1] == 0) {
            popValue(ctx);  // [] : no length
        } else {
            int64_t value = 0;
            if (int rc = popIntegerScalar(ctx, 0, &value)) return rc;
            // Negative lengths count as 0, which the resize turns into an empty matrix.
            length = value < 1 ? 0 : value;
            haveLength = true;
        }
    }

    ArrayView x;
    if (int rc = viewDoubleArray(ctx, 0, &x)) return rc == kErrObjTooLarge ? rc : kErrWrongType47;
    if (x.dims[0] == 0) return 0;  // X is its own transform, even with a length
    if (haveLength) {
        // When dim is still -1 the resize settles it, and the transform then uses that dimension.
        // Choosing again afterwards could differ, as a dimension cut to length 1 would be passed
        // over.
        if (int rc = resizeAlongDimension(ctx, &dim, length)) return rc;
        // The resize may have replaced the value, so its dims and pointers are read again.
        if (int rc = viewDoubleArray(ctx, 0, &x)) return rc;
    }
    if (dim < 0) dim = firstNonSingleton(x);
    const DimensionSplit split = splitAlong(x, dim);

    // Must be noted before makeTopComplex, after which a real source can no longer be told from a
    // complex one.
    const bool wasReal = x.im == nullptr;
    double* re = nullptr;
    double* im = nullptr;
    const int64_t n = split.length;
    // One block with stride 1 means a single contiguous vector. n & (n - 1) clears the lowest set
    // bit, so it is zero just for powers of two: 2048 & 2047 is 0.
    if (wasReal && !inverse && split.blocks == 1 && split.stride == 1 && x.re != nullptr &&
        x.count == n && n >= 2048 && (n & (n - 1)) == 0 &&
        activeFftPath() == FftPath::kAvx512) {
        // One real vector of a power-of-two length: the transform of real
        // samples where the kernels have it (the new array lies above the
        // source, which stays real).
        if (int rc = pushNewArray(ctx, x.ndims, x.dims, &re, &im)) return rc;
        if (re != nullptr && im != nullptr && fftRealRadix2(x.re, n, re, im)) {
            dropValues(ctx, 1, 1);
            return 0;
        }
        // The real-input kernel did not deliver, so its output array is discarded and the general
        // path starts again from X.
        popValue(ctx);
    }
    if (int rc = makeTopComplex(ctx, nullptr)) return rc;
    // Making the value complex changes its layout, so the view is refreshed before its pointers
    // are used.
    if (int rc = viewDoubleArray(ctx, 0, &x)) return rc;
    if (int rc = pushNewArray(ctx, x.ndims, x.dims, &re, &im)) return rc;
    if (re != nullptr && im != nullptr && x.count > 0) {
        // With real input and an even stride, interleaved vectors can be handled in pairs. A real
        // 4-by-6 array qualifies along dimension 0 (stride 6) but not along dimension 1 (stride
        // 1).
        const bool pairing = wasReal && split.stride % 2 == 0;
        if (int rc = transformDimension(ctx, split, x.re, pairing ? nullptr : x.im, re, im,
                                        inverse)) {
            return rc;
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

// Resizes X as asked, then transforms one dimension after another, passing the data back and forth
// between X and one new array. data tells the forward from the inverse form and the
// two-dimensional from the N-dimensional one.
int fftMultiDimension(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    const bool inverse = data == 'i' || data == 'I';
    const bool firstTwo = data == '2' || data == 'I';
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > (firstTwo ? 3 : 2)) return kErrTooManyArgin;
    if (int rc = checkArgSignature(ctx, nargin, "A[Rr")) return rc;

    int64_t sizes[kMaxDims] = {};
    int64_t sizeCount = 0;
    if (nargin == 2) {
        ArrayView x;
        if (int rc = viewDoubleArray(ctx, 1, &x)) return rc == kErrObjTooLarge ? rc : kErrWrongType47;
        int64_t rows = 0, columns = 0;
        double* s = nullptr;
        if (getDoubleMatrix(ctx, 0, &rows, &columns, &s, nullptr) != 0) return kErrWrongType47;
        const int64_t k = rows * columns;
        // The N-dimensional form needs a size for each dimension of X; extra sizes add trailing
        // dimensions.
        if (!firstTwo && k < x.ndims) return kErrBadSize;
        if (firstTwo && k > 2) return kErrBadSize;
        // Checked before the loop writes into sizes.
        if (k > kMaxDims) return kErrObjTooLarge;
        for (int64_t i = 0; i < k; ++i) {
            if (int rc = lengthFromDouble(s[i], &sizes[i])) return rc;
        }
        sizeCount = k;
        // A single size serves both dimensions: 8 asks for 8-by-8.
        if (firstTwo && k == 1) {
            sizes[1] = sizes[0];
            sizeCount = 2;
        }
        // The sizes have been copied out, so their vector can go, leaving X on top for the
        // resizing.
        popValue(ctx);
    } else if (nargin == 3) {
        int64_t m = 0, n = 0;
        // n was pushed last, so it is popped before m.
        if (int rc = popIntegerScalar(ctx, 0, &n)) return rc;
        if (int rc = popIntegerScalar(ctx, 0, &m)) return rc;
        sizes[0] = m < 1 ? 0 : m;
        sizes[1] = n < 1 ? 0 : n;
        sizeCount = 2;
    }
    // Without size arguments sizeCount is 0 and X keeps its shape.
    for (int64_t i = 0; i < sizeCount; ++i) {
        int64_t d = i;
        if (int rc = resizeAlongDimension(ctx, &d, sizes[i])) return rc;
    }

    ArrayView x;
    if (int rc = viewDoubleArray(ctx, 0, &x)) return rc == kErrObjTooLarge ? rc : kErrWrongType47;
    if (x.dims[0] == 0) return 0;
    const bool wasReal = x.im == nullptr;
    if (int rc = makeTopComplex(ctx, nullptr)) return rc;
    if (int rc = viewDoubleArray(ctx, 0, &x)) return rc;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushNewArray(ctx, x.ndims, x.dims, &re, &im)) return rc;

    // Counts the passes made; its parity tells which buffer holds the latest data.
    int64_t transformed = 0;
    // The two-dimensional form stops after dimension 1, so each page of a larger array is
    // transformed separately.
    const int64_t lastDim = firstTwo ? 2 : x.ndims;
    if (re != nullptr && im != nullptr && x.count > 0) {
        for (int64_t d = 0; d < lastDim; ++d) {
            const DimensionSplit split = splitAlong(x, d);
            // A transform of length 1 changes nothing. Such a dimension is not counted either, as
            // no data changes buffers.
            if (split.length <= 1) continue;
            // The buffers alternate: X, then the new array, then X again ...
            const bool fromX = transformed % 2 == 0;
            double* sRe = fromX ? x.re : re;
            double* sIm = fromX ? x.im : im;
            double* dRe = fromX ? re : x.re;
            double* dIm = fromX ? im : x.im;
            // Only the first pass can treat the data as real: its output is complex, so later
            // passes need the imaginary part.
            const bool pairing = transformed == 0 && wasReal && split.stride % 2 == 0;
            if (int rc = transformDimension(ctx, split, sRe, pairing ? nullptr : sIm, dRe, dIm,
                                            inverse)) {
                return rc;
            }
            ++transformed;
        }
    }
    // After an odd number of passes the result is in the new array on top, and X beneath it is
    // dropped. After an even number, zero included, it is in X and the new array is popped. A
    // 1-by-8-by-4 array under the N-dimensional form takes two passes and ends in X.
    if (transformed % 2 == 1) {
        dropValues(ctx, 1, 1);
    } else {
        popValue(ctx);
    }
    return 0;
}

const BuiltinRecord* fftBuiltinTable() {
    // Forward and inverse forms share a function and differ in the letter passed as data. The
    // argument limits here agree with the nargin checks in the functions.
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("fft", fftAlongDimension, 'f', 1, 3, 1, 1),
        makeBuiltin("ifft", fftAlongDimension, 'i', 1, 3, 1, 1),
        makeBuiltin("fft2", fftMultiDimension, '2', 1, 3, 1, 1),
        makeBuiltin("ifft2", fftMultiDimension, 'I', 1, 3, 1, 1),
        makeBuiltin("fftn", fftMultiDimension, 'f', 1, 2, 1, 1),
        makeBuiltin("ifftn", fftMultiDimension, 'i', 1, 2, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
