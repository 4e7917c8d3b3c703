// Ranges are written directly on the data stack, element k as start + k·step
// (engine/real_range.h); magic squares come from the kernel.

#include "builtins/core/ranges.h"

#include <cmath>
#include <cstring>

#include "engine/real_range.h"
#include "kernels/linalg.h"

namespace zem {

namespace {

// The first double past the int64 range. INT64_MAX itself has no exact double, so range checks
// compare against this value before a count is converted.
constexpr double kTwo63 = 9223372036854775808.0;
// The largest k for which 2 · k still fits an int64: 2 · (2^62 - 1) = 2^63 - 2.
constexpr int64_t kMaxComplexCount = (int64_t(1) << 62) - 1;

inline bool isDoubleMatrix(const Word* d) { return (d[0] & kKindFlagMask) == 0; }
inline bool isTyped(const Word* d) { return (d[0] & kKindFlagMask) == kFlagTyped; }

// Tells whether the value at depth is a typed signed integer, by the class code in its first data
// word. It must be asked before the arguments are unified, since their own class may be gone
// afterwards.
bool isSignedIntegerValue(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if (!isTyped(d) || d[2] != kKindNumeric) return false;
    const Word code = valueData(ctx, depth)[0];
    return code == kCodeInt8 || code == kCodeInt16 || code == kCodeInt32 || code == kCodeInt64;
}

// Reads a 1-by-1 single at depth: 46 for another class, 105 for a
// non-scalar.
int singleScalar(EngineContext* ctx, int64_t depth, double* re, double* im) {
    int64_t count = 0;
    float* r = nullptr;
    float* i = nullptr;
    // A null imaginary block marks a real single, for which the imaginary part is given as 0.
    if (getSingleArray(ctx, depth, nullptr, nullptr, &count, &r, &i) != 0) return kErrWrongType;
    if (count != 1) return kErrNonScalarArg;
    *re = double(r[0]);
    *im = i ? double(i[0]) : 0.0;
    return 0;
}

// Integer range of the class of the top arguments (all of one class).
int integerRange(EngineContext* ctx, int64_t nargin, bool stepWasSigned) {
    int64_t width = 0;
    uint8_t isUnsigned = 0;
    int64_t values[3] = {0, 0, 1};  // start, end, step as read (sign-extended or not)
    for (int64_t k = 0; k < nargin; ++k) {
        // The last argument is on top, so argument k, counted from the left, lies nargin - 1 - k
        // values down.
        const int64_t depth = nargin - 1 - k;
        int64_t count = 0;
        int64_t w = 0;
        uint8_t u = 0;
        void* data = nullptr;
        if (getIntegerArray(ctx, depth, nullptr, nullptr, &count, &w, &u, &data) != 0) {
            return kErrWrongType;
        }
        if (count != 1) return kErrNonScalarArg;
        width = w;
        isUnsigned = u;
        const int64_t v = readIntegerElement(data, 0, w, u != 0);
        if (nargin == 3) {
            // The three-argument form arrives as start, step, end but is stored as start, end,
            // step. With two arguments the step keeps its default of 1.
            values[k == 0 ? 0 : k == 1 ? 2 : 1] = v;
        } else {
            values[k] = v;
        }
    }
    const int64_t bits = 8 * width;
    // Values as unsigned numbers of the class width, for the arithmetic.
    const uint64_t mask = bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
    // The mask drops the sign extension of narrow classes: an int8 of -2 becomes 254. The 64-bit
    // mask is chosen separately because shifting a 64-bit value by 64 is undefined.
    const uint64_t ustart = uint64_t(values[0]) & mask;
    const uint64_t uend = uint64_t(values[1]) & mask;
    const uint64_t ustep = uint64_t(values[2]) & mask;
    // Refused before the divisions below, and before the pops, so the arguments are still on the
    // stack when this error is returned.
    if (ustep == 0) return kErrDataOverflow;
    for (int64_t k = 0; k < nargin; ++k) popValue(ctx);

    // The element count and the signed step, in 128-bit arithmetic.
    __int128 count = 0;
    // 128 bits are needed because the distance between two int64 values can reach 2^64 - 1, which
    // no 64-bit signed type holds.
    __int128 step = 0;
    if (!isUnsigned) {
        const __int128 s = values[0];
        const __int128 e = values[1];
        step = values[2];
        count = (e - s) / step + 1;
    } else {
        // A negative step given in a signed class counts downwards.
        __int128 signedStep = __int128(ustep);
        // The top bit alone does not mean a negative step: 254 in uint8 is a valid upward step.
        // Only when the step came from a signed class is it read as 254 - 256 = -2.
        if (stepWasSigned && (ustep >> (bits - 1)) != 0) {
            signedStep -= __int128(1) << bits;
        }
        const __int128 s = __int128(ustart);
        const __int128 e = __int128(uend);
        step = signedStep;
        // Start and end are compared first, so the quotient is never negative. From 10 down to 5
        // by -2 gives (10 - 5) / 2 + 1 = 3 elements: 10, 8, 6.
        if (signedStep < 0) {
            count = s < e ? 0 : (s - e) / (-signedStep) + 1;
        } else {
            count = e < s ? 0 : (e - s) / signedStep + 1;
        }
    }
    const int64_t empty[2] = {0, 0};
    if (count <= 0) return pushIntegerArray(ctx, 2, empty, width, isUnsigned, nullptr);
    // Tested while the count is still 128 bits wide; a full 64-bit range would not survive the
    // narrowing to int64 in the next line.
    if (count > (__int128(1) << 60)) return kErrDataOverflow;
    const int64_t dims[2] = {1, int64_t(count)};
    void* data = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, dims, width, isUnsigned, &data)) return rc;
    // start, start + step, ... in the class arithmetic (modulo 2^bits).
    uint8_t* out = static_cast<uint8_t*>(data);
    // The sum may run in 64 bits for every width, as the carries above the class width are never
    // stored. With start 5 and step -2, delta is 2^64 - 2 and the next x is 3.
    uint64_t x = ustart;
    const uint64_t delta = uint64_t(step);  // two's complement wraps correctly
    for (int64_t i = 0; i < int64_t(count); ++i) {
        std::memcpy(out + i * width, &x, size_t(width));  // little-endian: the low bytes
        x += delta;
    }
    return 0;
}

}  // namespace

int pushintrange(EngineContext* ctx, double start, double end, double step, uint8_t single) {
    // A plain estimate of the element count, 3 for 1:1:3. It stops oversized ranges early; a NaN
    // fails this comparison and is dealt with further down.
    const double q = ((end - start) + step) / step;
    if (q > kTwo63) return kErrObjTooLarge;
    const double lifted = std::floor(realRangeQuotient(start, step, end));
    // The lift can carry a quotient just below 2^63 over it.
    if (lifted >= kTwo63) return kErrObjTooLarge;
    // The comparison is false for NaN and for counts below 1, so the cast sees only values from 1
    // up to below 2^63, where it is defined.
    const int64_t k = lifted >= 1.0 ? int64_t(lifted) : 0;  // NaN: no element
    if (k <= 0) return pushEmptyMatrix(ctx);
    // Element i is start + i·step, the last one held at the end.
    const double last = realRangeElement(start, step, end, double(k - 1), true);
    if (!single) {
        if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
        if (k > freeDataWords(ctx)) return kErrDataOverflow;
        double* out = nullptr;
        if (int rc = pushNewMatrix(ctx, 1, k, &out, nullptr)) return rc;
        // Written directly, because 0 · step would be NaN for an infinite step and adding 0 would
        // turn a start of -0 into +0.
        out[0] = start;
        // Each element comes from its own product rather than from its predecessor, so rounding
        // errors do not build up along the row.
        for (int64_t i = 1; i < k - 1; ++i) out[i] = start + double(i) * step;
        if (k > 1) out[k - 1] = last;
        return 0;
    }
    const int64_t dims[2] = {1, k};
    float* out = nullptr;
    if (int rc = pushNewSingleArray(ctx, 2, dims, &out, nullptr)) return rc;
    out[0] = float(start);
    // The arithmetic stays in double and is rounded once, on the store, so long single ranges do
    // not lose accuracy in the product.
    for (int64_t i = 1; i < k - 1; ++i) out[i] = float(start + double(i) * step);
    if (k > 1) out[k - 1] = float(last);
    return 0;
}

int pushComplexRange(EngineContext* ctx, double startRe, double startIm, double endRe,
                     double endIm, double stepRe, double stepIm, uint8_t single) {
    if (startRe == endRe && startIm == endIm) return pushComplexScalar(ctx, startRe, startIm);
    // Count by walking while the value has not passed the end; value k is
    // start + k·step, as written below.
    int64_t k = 0;
    double zr = startRe;
    double zi = startIm;
    // The product of the remaining distance and the step is non-negative while the end lies ahead.
    // For 0 to 2+2i by 1+1i it is 4, 2, 0, then -2, so k ends at 3. A NaN ends the walk at once.
    while ((endRe - zr) * stepRe + (endIm - zi) * stepIm >= 0) {
        ++k;
        zr = startRe + double(k) * stepRe;
        zi = startIm + double(k) * stepIm;
        // Each element needs two words, so the walk stops once it has reached the capacity of the
        // data stack. A zero step leaves the product at 0 and would otherwise loop forever.
        if (2 * k >= ctx->dataCapacity) break;
    }
    if (k == 0) return pushEmptyMatrix(ctx);
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    // Must precede the room check, whose argument 2 · k could overflow otherwise.
    if (k > kMaxComplexCount) return kErrObjTooLarge;
    if (!dataRoom(ctx, 2 * k)) return kErrDataOverflow;
    if (!single) {
        double* re = nullptr;
        double* im = nullptr;
        if (int rc = pushNewMatrix(ctx, 1, k, &re, &im)) return rc;
        re[0] = startRe;
        im[0] = startIm;
        for (int64_t n = 1; n < k; ++n) {
            re[n] = startRe + double(n) * stepRe;
            im[n] = startIm + double(n) * stepIm;
        }
        return 0;
    }
    const int64_t dims[2] = {1, k};
    float* re = nullptr;
    float* im = nullptr;
    if (int rc = pushNewSingleArray(ctx, 2, dims, &re, &im)) return rc;
    re[0] = float(startRe);
    im[0] = float(startIm);
    for (int64_t n = 1; n < k; ++n) {
        re[n] = float(startRe + double(n) * stepRe);
        im[n] = float(startIm + double(n) * stepIm);
    }
    return 0;
}

int colon(EngineContext* ctx, int64_t nargin) {
    if (nargin != 2 && nargin != 3) return kErrIllegal;
    // Recorded before unification, because integerRange later sees the step only as bits of the
    // common class and needs this to recognise a downward step.
    const bool stepWasSigned = nargin == 3 && isSignedIntegerValue(ctx, 1);
    if (int rc = unifyNumericClass(ctx, nargin)) return rc == kErrWrongType ? kErrWrongType47 : rc;

    // After unification the arguments share one class, so the top one speaks for them all.
    const Word* top = descriptorAt(ctx, 0);
    const bool isDouble =
        isDoubleMatrix(top) || (isTyped(top) && top[2] == kKindNumeric &&
                                (valueData(ctx, 0)[0] == kCodeDouble ||
                                 valueData(ctx, 0)[0] == kCodeComplexDouble));
    int64_t singleCount = 0;
    // Used only as a class test: a return of 0 means the value is a single, and the elements are
    // not needed yet.
    const bool isSingle =
        !isDouble && getSingleArray(ctx, 0, nullptr, nullptr, &singleCount, nullptr, nullptr) == 0;

    // Slots: 0 the start, 1 the step, 2 the end (real and imaginary parts).
    double re[3] = {0, 1, 0};
    double im[3] = {0, 0, 0};
    if (isDouble || isSingle) {
        for (int64_t k = 0; k < nargin; ++k) {
            const int64_t depth = nargin - 1 - k;
            // With two arguments the second one is the end and goes to slot 2, leaving the default
            // step 1+0i in slot 1.
            const int64_t s = nargin == 3 ? k : (k == 0 ? 0 : 2);
            int rc = 0;
            if (isDouble) {
                rc = getComplexScalar(ctx, depth, &re[s], &im[s]);
                // A non-scalar double is reported as a wrong type, whereas a non-scalar single
                // keeps its own error from singleScalar.
                if (rc == kErrNonScalarArg) rc = kErrWrongType;
            } else {
                rc = singleScalar(ctx, depth, &re[s], &im[s]);
            }
            if (rc != 0) return rc;
        }
        // The imaginary part of the end does not count here: 1:(3+2i) is the real range up to 3.
        const bool complex = im[0] != 0.0 || im[1] != 0.0;
        if (isDouble) {
            // The scalars are already in re and im, so the arguments can go first and their room
            // is free for the result.
            for (int64_t k = 0; k < nargin; ++k) popValue(ctx);
            if (complex) return pushComplexRange(ctx, re[0], im[0], re[2], im[2], re[1], im[1], 0);
            return pushintrange(ctx, re[0], re[2], re[1], 0);
        }
        // Here the result is pushed above the arguments, which are removed from under it only on
        // success; a failed push leaves them in place.
        int rc = complex ? pushComplexRange(ctx, re[0], im[0], re[2], im[2], re[1], im[1], 1)
                         : pushintrange(ctx, re[0], re[2], re[1], 1);
        if (rc != 0) return rc;
        dropValues(ctx, 1, nargin);
        return 0;
    }
    return integerRange(ctx, nargin, stepWasSigned);
}

int magic(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    // Accepts a single element only: one data word for a real number, two for a complex one. Of a
    // complex order just the first word is read.
    if (!isDoubleMatrix(d) || d[2] != 1 || d[1] != ((d[0] & kFlagComplex) ? 2 : 1)) {
        return kErrWrongType47;
    }
    double order = 0;
    std::memcpy(&order, valueData(ctx, 0), 8);
    popValue(ctx);
    // An order that is not a number gives no square, like an order of 0.
    if (std::isnan(order) || order <= 0) return pushEmptyMatrix(ctx);
    // The limit is 2^30 - 1, which keeps n · n below 2^60 and thus clear of int64 overflow in the
    // room check.
    if (order > 1073741823.0) return kErrObjTooLarge;
    // The fraction is cut off: 4.9 gives order 4, and 0.5 gives 0, which is why zero is tested
    // once more.
    const int64_t n = int64_t(order);
    if (n == 0) return pushEmptyMatrix(ctx);
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    if (n * n > freeDataWords(ctx)) return kErrDataOverflow;
    double* out = nullptr;
    if (int rc = pushNewMatrix(ctx, n, n, &out, nullptr)) return rc;
    buildMagicSquare(out, n);
    return 0;
}

}  // namespace zem
