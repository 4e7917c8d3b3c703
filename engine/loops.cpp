// For loops over ranges and values, and switch case matching.

#include "engine/loops.h"

#include <cmath>
#include <cstring>

#include "compiler/opcodes.h"
#include "engine/index.h"
#include "engine/real_range.h"
#include "engine/subscripts.h"
#include "engine/variables.h"

namespace zem {

namespace {

// Iterations of a range run by discardcount between two abort polls.
constexpr int64_t kDiscardPollInterval = int64_t(1) << 20;

// Masks off the loop counter as well as the flags outside the kind mask, so a value in the middle
// of its loop is classified just as it was before the first pass.
inline Word kindFlags(const Word* d) { return d[0] & kKindFlagMask & kForFlagBits; }

// Goes through memcpy, so the bytes need no double alignment; i counts elements, not bytes.
double readDoubleAt(const uint8_t* p, int64_t i) {
    double x;
    std::memcpy(&x, p + 8 * i, 8);
    return x;
}
float readFloatAt(const uint8_t* p, int64_t i) {
    float x;
    std::memcpy(&x, p + 4 * i, 4);
    return x;
}

// Raw bits of integer element i, and writing them back.
uint64_t readBits(const uint8_t* p, int64_t i, int64_t width) {
    uint64_t bits = 0;
    std::memcpy(&bits, p + width * i, size_t(width));
    return bits;
}
void writeBits(uint8_t* p, int64_t i, int64_t width, uint64_t bits) {
    std::memcpy(p + width * i, &bits, size_t(width));
}
// Value of integer bits of a width, sign-extended when signed.
int64_t signedOf(uint64_t bits, int64_t width) {
    if (width == 8) {
        int64_t v;
        std::memcpy(&v, &bits, 8);
        return v;
    }
    // Moves the value's sign bit up to bit 63 so that the arithmetic shift back copies it down.
    // With width 1 the shift is 56, and the bits 0xFF come out as -1 while 0x7F stays 127.
    const int shift = int(64 - 8 * width);
    const uint64_t m = bits << shift;
    int64_t v;
    std::memcpy(&v, &m, 8);
    return v >> shift;
}
// Width 8 is handled apart because shifting a 64-bit one by 64 is undefined. Width 2 gives 0xFFFF.
uint64_t maskOf(int64_t width) { return width == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1; }

// A number held exactly by a 1-element typed value.
bool typedScalarNumber(const ArrayView& v, double* out) {
    if (v.count != 1) return false;
    if (v.elemKind == -8) {
        *out = readDoubleAt(v.real, 0);
    } else if (v.elemKind == -4) {
        *out = double(readFloatAt(v.real, 0));
    } else if (v.isUnsigned) {
        const uint64_t bits = readBits(v.real, 0, v.width);
        // Through its two 32-bit halves, each exact in a double.
        *out = double(uint32_t(bits >> 32)) * 4294967296.0 + double(uint32_t(bits & 0xFFFFFFFFu));
    } else {
        *out = double(signedOf(readBits(v.real, 0, v.width), v.width));
    }
    return true;
}

// Element i of an array as a double (real part).
double elementAsDouble(const ArrayView& v, int64_t i) {
    if (v.elemKind == -8) return readDoubleAt(v.real, i);
    if (v.elemKind == -4) return double(readFloatAt(v.real, i));
    const uint64_t bits = readBits(v.real, i, v.width);
    if (v.isUnsigned) {
        return double(uint32_t(bits >> 32)) * 4294967296.0 + double(uint32_t(bits & 0xFFFFFFFFu));
    }
    return double(signedOf(bits, v.width));
}

// Pushes one element given as raw bytes, taking class and width from cls; a non-null im makes the
// result complex. The bytes are copied after the push, so re may point into a value already on the
// stack, as it does when nextRangeValue passes the integer range's own first element.
int pushScalarOfClass(EngineContext* ctx, const ArrayView& cls, const uint8_t* re,
                      const uint8_t* im) {
    static const int64_t kOne[2] = {1, 1};
    uint8_t* outRe = nullptr;
    uint8_t* outIm = nullptr;
    if (int rc = pushArrayOfClass(ctx, cls, im != nullptr, 2, kOne, &outRe, &outIm)) return rc;
    std::memcpy(outRe, re, size_t(cls.width));
    if (im && outIm) std::memcpy(outIm, im, size_t(cls.width));
    return 0;
}

// The loop counter of a single or complex range, kept in its flags word
// above the flag bits.
inline int64_t loopCounter(const Word* d) { return d[0] / kForCounterStep; }
// Adds one whole counter step, which leaves the flag bits below the counter as they are.
inline void advanceLoopCounter(Word* d) {
    // Modular (a loop of 2^56 passes is never run), never undefined.
    d[0] = Word(uint64_t(d[0]) + uint64_t(kForCounterStep));
}

// A real double range as makevec builds it ({start, end} or {start, step,
// end}), or as its loop keeps it once begun (kBegunRangeFlags, five more
// words): its number of columns (2 or 3), or 0 for any other value.
int64_t realRangeColumns(const Word* d) {
    if (d[2] != 2 && d[2] != 3) return 0;
    // Flags of 0 with as many words as columns means one row of real doubles. A begun range keeps
    // its column count in d[2], so {start, step, end} is still recognised with 3 columns once its
    // word count has grown from 3 to 8.
    if (d[0] == 0 && d[1] == d[2]) return d[2];
    if (d[0] == kBegunRangeFlags && d[1] == d[2] + kBegunRangeExtraWords) return d[2];
    return 0;
}

// The real double range on top (realRangeColumns gives columns): start,
// step, the count less 1 and the last element, read back once its loop has
// begun, else computed; *pass is the number of the next pass.
void readRealRange(EngineContext* ctx, int64_t columns, double* start, double* step,
                   double* countLess1, double* last, double* pass) {
    const Word* d = descriptorAt(ctx, 0);
    const Word* r = valueData(ctx, 0);
    *step = 1.0;
    std::memcpy(start, r, 8);
    if (columns == 3) std::memcpy(step, r + 1, 8);
    if (d[0] == kBegunRangeFlags) {
        // The appended words follow the original columns in the order start, step, count less 1,
        // last element, pass. For a 3-column range, words 3 to 7 hold them, so the count less 1 is
        // word 5 and the pass word 7.
        std::memcpy(countLess1, r + columns + 2, 8);
        std::memcpy(last, r + columns + 3, 8);
        std::memcpy(pass, r + columns + 4, 8);
        return;
    }
    double e = 0, count = 0;
    // The end is the last original column, word 1 or word 2. An empty range has a count of 0 and
    // so a count less 1 of -1, which the callers test for.
    std::memcpy(&e, r + columns - 1, 8);
    realRangeLimits(*start, *step, e, columns == 2, &count, last);
    *countLess1 = count - 1;
    *pass = 0;
}

// getcount on a real double range: at its first pass the start, the step,
// the count less 1, the last element and the pass number are appended to
// the range, so that the passes after it, which the interpreter runs
// itself, only read them.
int nextRealRangeValue(EngineContext* ctx, int64_t columns) {
    double b = 0, s = 1, countLess1 = 0, last = 0, k = 0;
    readRealRange(ctx, columns, &b, &s, &countLess1, &last, &k);
    Word* d = descriptorAt(ctx, 0);
    if (d[0] != kBegunRangeFlags) {
        // Room is checked before anything is written, so on overflow the range is still an unbegun
        // one.
        if (!dataRoom(ctx, kBegunRangeExtraWords)) return kErrDataOverflow;
        // The range is the top value, so its data ends at dataTop and can be lengthened in place.
        // Its own word count and dataTop must grow by the same amount, or the stack would no
        // longer match its descriptors.
        Word* end = ctx->dataBase + ctx->dataTop;
        std::memcpy(end, &b, 8);
        std::memcpy(end + 1, &s, 8);
        std::memcpy(end + 2, &countLess1, 8);
        std::memcpy(end + 3, &last, 8);
        std::memcpy(end + 4, &k, 8);
        ctx->dataTop += kBegunRangeExtraWords;
        d[1] += kBegunRangeExtraWords;
        d[0] = kBegunRangeFlags;
    }
    // For 1:3 the count less 1 is 2, so passes 0, 1 and 2 give values and pass 3 ends the loop.
    // The negated test also ends it when the limit is NaN.
    if (!(k <= countLess1)) return kErrIndexOutOfRange;
    if (int rc = pushRealScalar(ctx, realRangeElementOf(b, s, countLess1, last, k))) return rc;
    // The push left the range in place, one value down.
    const double next = k + 1;
    // The pass number is stored after the push has succeeded, so a failed push does not skip an
    // element. The range is now at depth 1, hence the fresh lookup.
    std::memcpy(valueData(ctx, 1) + columns + 4, &next, 8);
    return 0;
}

}  // namespace

// Replaces the top count scalars by one 1 by count row. The start lies deepest on the stack and
// becomes element 0. On success the scalars are removed from under the new row.
int makeRangeValue(EngineContext* ctx, int64_t count) {
    if (count < 2 || count > 4 || count > stackValueCount(ctx)) return kErrIllegal;
    // Brings the operands to one numeric class first, because the row built below has a single
    // element class and width.
    int rc = unifyNumericClass(ctx, count);
    if (rc == kErrWrongType) return kErrWrongType47;
    if (rc != 0) return rc;
    bool allRealScalars = true;
    for (int64_t i = 0; i < count; ++i) {
        const Word* d = descriptorAt(ctx, i);
        // No flags, one word and one column identify a real double scalar, the case that can be
        // copied in one block.
        allRealScalars = allRealScalars && d[0] == 0 && d[1] == 1 && d[2] == 1;
    }
    if (allRealScalars) {
        double* re = nullptr;
        // The scalars' data words lie side by side with the deepest first, so one copy from here
        // takes them all in order: 1, 2, 9 on the stack becomes {1, 2, 9}.
        const Word* first = valueData(ctx, count - 1);
        if (int r = pushNewMatrix(ctx, 1, count, &re, nullptr)) return r;
        std::memcpy(re, first, size_t(count) * 8);
        dropValues(ctx, 1, count);
        return 0;
    }
    ArrayView views[4];
    bool complex = false;
    for (int64_t i = 0; i < count; ++i) {
        // Depth count - 1 - i turns stack order into range order, so views[0] is the start.
        if (!arrayViewAt(ctx, count - 1 - i, &views[i])) return kErrWrongType47;
        if (views[i].count != 1) return kErrNonScalarArg;
        // One complex operand makes the whole range complex.
        complex = complex || views[i].imag != nullptr;
    }
    const int64_t dims[2] = {1, count};
    uint8_t* re = nullptr;
    uint8_t* im = nullptr;
    if (int r = pushArrayOfClass(ctx, views[0], complex, 2, dims, &re, &im)) return r;
    // The pushed value lies above the scalars: their views stay valid.
    const int64_t w = views[0].width;
    for (int64_t i = 0; i < count; ++i) {
        std::memcpy(re + i * w, views[i].real, size_t(w));
        if (im && views[i].imag) std::memcpy(im + i * w, views[i].imag, size_t(w));
    }
    dropValues(ctx, 1, count);
    return 0;
}

// Takes the range on top and leaves it there with its next value pushed above it. At the end it
// returns kErrIndexOutOfRange and pushes nothing, which callers treat as the end of the loop and
// not as a failure.
int nextRangeValue(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    if (const int64_t columns = realRangeColumns(descriptorAt(ctx, 0))) {
        return nextRealRangeValue(ctx, columns);
    }
    ArrayView v;
    if (!arrayViewAt(ctx, 0, &v) || v.typedKind == kKindChar || v.typedKind == kKindLogical ||
        v.ndims != 2 || v.dims[0] != 1 || v.count < 2 || v.count > 4) {
        return kErrWrongType;
    }
    const int64_t n = v.count;
    if (v.elemKind == -8 || v.elemKind == -4) {
        // Real and complex double and single ranges are never changed: the
        // loop counter k in the range's flags word gives the value
        // start + k·step, as the colon operator computes it.
        if (n == 4) return kErrWrongType;
        const bool single = v.elemKind == -4;
        auto rd = [&](const uint8_t* base, int64_t i) {
            // A missing imaginary part reads as 0, so the real and complex cases share the code
            // below.
            return base == nullptr ? 0.0 : single ? double(readFloatAt(base, i)) : readDoubleAt(base, i);
        };
        const double pr = rd(v.real, 0), pi = rd(v.imag, 0);
        const double er = rd(v.real, n - 1), ei = rd(v.imag, n - 1);
        // Without a step element the step is 1 + 0i.
        const double sr = n == 3 ? rd(v.real, 1) : 1.0;
        const double si = n == 3 ? rd(v.imag, 1) : 0.0;
        const double k = double(loopCounter(descriptorAt(ctx, 0)));
        double xr = 0;
        double xi = 0;
        if (v.imag == nullptr) {
            // A single range (real double ones are handled above).
            const double quotient =
                n == 3 ? realRangeQuotient(pr, sr, er) : realUnitRangeQuotient(pr, er);
            // The quotient bounds the number of passes: with 3, k = 2 still passes as 3 <= 3, and
            // k = 3 ends the loop. A NaN quotient ends it at once.
            if (!(k + 1 <= quotient)) return kErrIndexOutOfRange;
            // The last argument is true when the following pass would fail the test above, which
            // tells realRangeElement that this is the final element.
            xr = realRangeElement(pr, sr, er, k, !(k + 2 <= quotient));
        } else {
            // The first pass takes the start untouched, since 0 times an infinite step would turn
            // it into NaN.
            xr = k == 0 ? pr : pr + k * sr;
            xi = k == 0 ? pi : pi + k * si;
            // With a step, the loop ends once the distance past the end, projected on the step, is
            // positive. For start 0, step 1+1i and end 2+2i, k = 2 compares 0 > 0 and runs, while
            // k = 3 compares 1 > -1 and stops. Without a step the real parts alone decide.
            const bool finished = n == 3 ? (xi - ei) * si > (er - xr) * sr : xr > er;
            if (finished) return kErrIndexOutOfRange;
        }
        if (single) {
            // The arithmetic was done in double; rounding to single happens once, here.
            const float fr = float(xr);
            const float fi = float(xi);
            uint8_t re[4];
            uint8_t im[4];
            std::memcpy(re, &fr, 4);
            std::memcpy(im, &fi, 4);
            if (int rc = pushScalarOfClass(ctx, v, re, v.imag ? im : nullptr)) return rc;
        } else if (v.imag == nullptr) {
            if (int rc = pushRealScalar(ctx, xr)) return rc;
        } else if (int rc = pushComplexScalar(ctx, xr, xi)) {
            return rc;
        }
        // The push left the range in place, one value down.
        advanceLoopCounter(descriptorAt(ctx, 1));
        return 0;
    }
    // Integer classes.
    const int64_t w = v.width;
    const uint64_t mask = maskOf(w);
    // Integer ranges use no loop counter: element 0 is the next value to hand out and is
    // overwritten on each successful pass.
    const uint64_t pBits = readBits(v.real, 0, w);
    const uint64_t sBits = n >= 3 ? readBits(v.real, 1, w) : 1;
    // A 4-element range keeps its end at index 2, after the start and the step; when unsigned, it
    // counts downward.
    const int64_t endIndex = n == 4 ? 2 : n - 1;
    const uint64_t eBits = readBits(v.real, endIndex, w);
    bool finished = false;
    bool upward = true;
    if (v.isUnsigned) {
        if (n == 4) {
            upward = false;
            finished = pBits < eBits;
        } else {
            finished = pBits > eBits;
        }
    } else {
        const int64_t p = signedOf(pBits, w);
        const int64_t e = signedOf(eBits, w);
        const int64_t s = n == 3 ? signedOf(sBits, w) : 1;
        // The step's sign picks the direction, and a step of 0 counts as upward.
        upward = s >= 0;
        finished = upward ? p > e : p < e;
    }
    if (finished) return kErrIndexOutOfRange;
    // The current value is pushed before the range is changed, so a failed push leaves the range
    // as it was.
    if (int rc = pushScalarOfClass(ctx, v, v.real, nullptr)) return rc;
    // The sum is taken modulo the width, so an unsigned downward step is stored as its two's
    // complement: in 8 bits a step of -2 is 254, and 10 + 254 = 264 masks to 8.
    const uint64_t next = (pBits + sBits) & mask;
    bool wrapped = false;
    if (v.isUnsigned) {
        // A step that lands on the wrong side of the current value has overflowed: in 8 unsigned
        // bits, 255 + 1 gives 0, which is below 255.
        wrapped = upward ? next < pBits : next > pBits;
    } else {
        const int64_t a = signedOf(pBits, w);
        const int64_t b = signedOf(next, w);
        wrapped = upward ? b < a : b > a;
    }
    // On overflow the value just pushed was the last one, but the wrapped start could look valid
    // again: for unsigned 8-bit 250:255, the next start 0 is not above 255 and the loop would
    // never end. The branches below therefore write a range that tests as finished on the next
    // call.
    if (!wrapped) {
        writeBits(v.real, 0, w, next);
    } else if (n == 4 || (!upward && v.isUnsigned)) {
        // Counting downward without a sign, start 0 below end 1 means finished.
        writeBits(v.real, 0, w, 0);
        writeBits(v.real, endIndex, w, 1);
    } else if (!upward) {
        // A signed downward range: start 0, step -1, end 1 is finished.
        writeBits(v.real, 0, w, 0);
        // All bits set is -1 in a signed class, which keeps the direction downward.
        writeBits(v.real, 1, w, mask);
        writeBits(v.real, endIndex, w, 1);
    } else {
        // Counting upward, start 2 above end 1 means finished. With two elements, index 1 is the
        // end, so no step is written.
        writeBits(v.real, 0, w, 2);
        if (n == 3) writeBits(v.real, 1, w, 1);
        writeBits(v.real, endIndex, w, 1);
    }
    return 0;
}

// Replaces the range by the value its loop variable would hold after running to the end, or by
// void when the loop has no pass. Real double ranges get it from their limits without looping.
int discardRange(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    if (const int64_t columns = realRangeColumns(descriptorAt(ctx, 0))) {
        double b = 0, s = 1, countLess1 = 0, last = 0, k = 0;
        readRealRange(ctx, columns, &b, &s, &countLess1, &last, &k);
        popValue(ctx);
        // A count less 1 below 0, or NaN, means there is no element to keep.
        if (!(countLess1 >= 0)) return pushVoid(ctx);
        // A loop without end: its variable keeps the start.
        return pushRealScalar(ctx, std::isinf(countLess1) ? b : last);
    }
    // Other classes: the loop is run value by value, the last one kept.
    bool have = false;
    int64_t n = 0;
    while (true) {
        const int rc = nextRangeValue(ctx);
        if (rc == kErrIndexOutOfRange) break;
        if (rc != 0) {
            // The failed range stays on top for the caller; the kept value beneath it must go, or
            // the stack would hold one value too many.
            if (have) dropValues(ctx, 1, 1);  // the kept value under the range
            return rc;
        }
        // Stack: [kept,] range, new -> [kept,] new, range -> new, range.
        rollValues(ctx, 2, 1);
        // At depth 2 lies the value kept from the previous pass. Dropping it holds the stack at
        // two values between passes, with the range back on top where nextRangeValue expects it.
        if (have) dropValues(ctx, 2, 1);
        have = true;
        if (++n % kDiscardPollInterval == 0 && pollAbort(ctx)) {
            dropValues(ctx, 1, 1);
            return kRunHalted;
        }
    }
    // Removes the finished range, which uncovers the kept value as the result.
    popValue(ctx);
    return have ? 0 : pushVoid(ctx);
}

// Pushes the next column of the value on top, which stays below it and carries the pass number in
// its flags word. It returns kErrIndexOutOfRange when no column is left.
int nextColumn(EngineContext* ctx) {
    if (stackValueCount(ctx) < 1) return kErrIllegal;
    Word* d = descriptorAt(ctx, 0);
    const Word flags = kindFlags(d);
    const bool doubleMatrix = flags == 0;
    const bool typed = flags == kFlagTyped && d[2] >= kKindNumeric && d[2] <= kKindLogical;
    const bool listLike = flags == kFlagList;
    if (!doubleMatrix && !typed && !listLike) return kErrWrongType47;
    const int64_t before = d[0];
    // Counting before use makes k start at 1: the first pass takes column 1. The division discards
    // the flag bits below the counter.
    d[0] += kForCounterStep;
    const int64_t k = d[0] / kForCounterStep;
    // Ending the loop undoes the increment above, so the descriptor holds the same counter as
    // before the call.
    auto finished = [&]() {
        descriptorAt(ctx, 0)[0] = before;
        return kErrIndexOutOfRange;
    };
    Word* data = valueData(ctx, 0);
    if (listLike && d[2] == kListPlain) {
        const int64_t size = d[1];
        int64_t at = 0;
        int64_t i = 1;
        while (at < size && i < k) {
            // Records vary in length, so element k is found by walking from the first: word 1 of a
            // record is its data length, to which the header is added.
            at += kRecordHeaderWords + data[at + 1];
            ++i;
        }
        if (at >= size) return finished();
        if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
        if (!dataRoom(ctx, data[at + 1])) return kErrDataOverflow;
        return pushValueRecord(ctx, data + at);
    }
    if (doubleMatrix) {
        const bool complex = (d[0] & kFlagComplex) != 0;
        const int64_t columns = d[2];
        if (columns <= 0 || k > columns) return finished();
        // The word count covers both parts of a complex matrix, hence the division by 2: 12 words
        // in 3 columns are 2 complex rows. The column test above also keeps this from dividing by
        // zero.
        const int64_t rows = d[1] / columns / (complex ? 2 : 1);
        if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
        const int64_t words = rows * (complex ? 2 : 1);
        if (!dataRoom(ctx, words)) return kErrDataOverflow;
        Word* out = ctx->dataBase + ctx->dataTop;
        // Matrices are stored row by row, so a column is gathered with a stride of columns: column
        // 2 of a 2 by 3 matrix is words 1 and 4.
        for (int64_t r = 0; r < rows; ++r) out[r] = data[r * columns + (k - 1)];
        if (complex) {
            // The imaginary parts form a second block after all rows * columns real ones.
            for (int64_t r = 0; r < rows; ++r) out[rows + r] = data[rows * columns + r * columns + (k - 1)];
        }
        ctx->dataTop += words;
        Word* nd = ctx->descriptorBase + ctx->descriptorTop;
        // The column inherits the flags, complex included, but not the counter; otherwise it would
        // look like a value already in a loop.
        nd[0] = d[0] & kForFlagBits;
        nd[1] = words;
        nd[2] = 1;
        ctx->descriptorTop += 3;
        return 0;
    }
    // Typed arrays, structures, cells and structure arrays: A(:, k, :, ...).
    int64_t columns = 0;
    if (typed) {
        ArrayView v;
        // The counter is cleared while the descriptor is being read as a plain value and put back
        // right after. The container branch does the same.
        d[0] &= kForFlagBits;
        const bool ok = arrayViewAt(ctx, 0, &v);
        d[0] = before + kForCounterStep;
        if (!ok) return finished();
        // The second dimension sets the number of passes, so a 2 by 3 by 4 array runs 3 times.
        columns = v.ndims >= 2 ? v.dims[1] : 1;
    } else {
        ContainerShape shape;
        d[0] &= kForFlagBits;
        const bool ok = containerShapeOf(d, data, &shape);
        d[0] = before + kForCounterStep;
        if (!ok) return kErrWrongType47;
        columns = shape.kind == kListStruct ? 1 : shape.count;
    }
    if (columns == 0 || k > columns) return finished();
    // The indexing below works on a copy, so that the value being looped over stays on the stack
    // for the next pass. The copy must lose the counter before it is indexed.
    if (int rc = duplicateValues(ctx, 0, 1)) {
        descriptorAt(ctx, 0)[0] = before;
        return rc;
    }
    descriptorAt(ctx, 0)[0] &= kForFlagBits;
    if (int rc = pushRealScalar(ctx, double(k))) {
        popValue(ctx);
        descriptorAt(ctx, 0)[0] = before;
        return rc;
    }
    // Bit 1 alone is clear among the 16, marking the second subscript as the one supplied, k; the
    // set bits stand for the colons.
    const uint32_t mask = 0xFFFFu & ~uint32_t(2);
    const int rc = indexValue(ctx, 16, mask, 0, 0, 1);
    if (rc == 0) return 0;
    // Takes off k and the copy, so the looped value is on top again before its counter is
    // restored.
    dropValues(ctx, 0, 2);
    if (rc == kErrIndexOutOfRange) return finished();
    descriptorAt(ctx, 0)[0] = before;
    return rc;
}

// Compares the case on top with the switch value below it. On success the case is popped and the
// switch value stays for the next case; on an error both remain.
int matchSwitchCase(EngineContext* ctx, uint8_t* outMatch) {
    *outMatch = 0;
    if (stackValueCount(ctx) < 2) return kErrIllegal;
    const Word* sd = descriptorAt(ctx, 1);
    const Word sFlags = sd[0] & kKindFlagMask;
    bool sChar = false;
    double s = 0;
    const uint16_t* sChars = nullptr;
    int64_t sLength = 0;
    if (sFlags == 0) {
        const bool complex = (sd[0] & kFlagComplex) != 0;
        // A complex value has two words per element, so a complex scalar still counts as one. Its
        // real part alone is read below.
        const int64_t elements = complex ? sd[1] / 2 : sd[1];
        if (elements > 1) return kErrWrongType;
        if (elements == 0) {
            // An empty switch value matches nothing; the case goes as usual.
            popValue(ctx);
            return 0;
        }
        std::memcpy(&s, valueData(ctx, 1), 8);
    } else if (sFlags == kFlagTyped && sd[2] >= kKindNumeric && sd[2] <= kKindLogical) {
        ArrayView v;
        if (!arrayViewAt(ctx, 1, &v)) return kErrWrongType;
        if (sd[2] == kKindChar) {
            sChar = true;
            // Points into the switch value's own data, which stays on the stack throughout the
            // call.
            sChars = reinterpret_cast<const uint16_t*>(v.real);
            sLength = v.count;
        } else {
            if (v.count == 0) {
                popValue(ctx);
                return 0;
            }
            if (v.ndims > 2 || !typedScalarNumber(v, &s)) return kErrBadSize;
        }
    } else {
        return kErrWrongType;
    }
    auto charsEqual = [&](const ArrayView& c) {
        // Lengths are compared first, so 'a' does not match 'ab', and two empty texts match.
        if (c.count != sLength) return false;
        for (int64_t i = 0; i < sLength; ++i) {
            uint16_t a;
            std::memcpy(&a, c.real + 2 * i, 2);
            if (a != sChars[i]) return false;
        }
        return true;
    };
    const Word* cd = descriptorAt(ctx, 0);
    const Word cFlags = cd[0] & kKindFlagMask;
    uint8_t match = 0;
    if (cFlags == kFlagList && cd[2] == kListPlain) {
        Word* data = valueData(ctx, 0);
        // One matching element is enough, and the walk stops there, so later elements are not
        // type-checked. For {1, 'a'}, a switch value of 1 matches, while 2 goes on to the text and
        // returns kErrWrongType.
        for (int64_t at = 0; at < cd[1] && !match; at += kRecordHeaderWords + data[at + 1]) {
            Word* rec = data + at;
            const Word rFlags = rec[0] & kKindFlagMask;
            if (sChar) {
                ArrayView ev;
                if (rFlags != kFlagTyped || rec[2] != kKindChar || !arrayViewOf(rec, rec + 4, &ev)) {
                    return kErrWrongType;
                }
                match = charsEqual(ev);
            } else if (rFlags == 0) {
                // The limit is in words, so a complex scalar with its two words is refused too. An
                // empty element is passed over without a match.
                if (rec[1] > 1) return kErrBadSize;
                if (rec[1] == 1) {
                    double x;
                    std::memcpy(&x, rec + 4, 8);
                    match = x == s;
                }
            } else if (rFlags == kFlagTyped && (rec[2] == kKindNumeric || rec[2] == kKindLogical)) {
                return kErrNotSupported;
            } else {
                return kErrWrongType;
            }
        }
        popValue(ctx);
    } else if (cFlags == kFlagTyped && cd[2] == kKindChar) {
        // Text cases demand a text switch value, whereas a numeric case against text is merely no
        // match.
        if (!sChar) return kErrWrongType;
        ArrayView cv;
        if (!arrayViewAt(ctx, 0, &cv)) return kErrWrongType;
        match = charsEqual(cv);
        popValue(ctx);
    } else if (cFlags == kFlagTyped && (cd[2] == kKindNumeric || cd[2] == kKindLogical)) {
        ArrayView cv;
        if (!arrayViewAt(ctx, 0, &cv)) return kErrWrongType;
        // A char switch value never equals a number.
        if (!sChar) {
            // A numeric array matches when one of its elements equals the switch value: 2 matches
            // [1 2 3] at i = 1. NaN equals nothing, itself included.
            for (int64_t i = 0; i < cv.count && !match; ++i) match = elementAsDouble(cv, i) == s;
        }
        popValue(ctx);
    } else if (cFlags == 0) {
        const Word* data = valueData(ctx, 0);
        const bool complex = (cd[0] & kFlagComplex) != 0;
        if (!sChar) {
            // A complex scalar is compared by its first word, the real part, without letting the
            // imaginary word take part.
            if (cd[1] == 1 || (complex && cd[1] == 2)) {
                double x;
                std::memcpy(&x, data, 8);
                match = x == s;
            } else {
                for (int64_t i = 0; i < cd[1] && !match; ++i) {
                    double x;
                    std::memcpy(&x, data + i, 8);
                    match = x == s;
                }
            }
        }
        popValue(ctx);
    } else {
        return kErrWrongType;
    }
    *outMatch = match;
    return 0;
}

// Runs the loop instruction at ip and sets outNext to where execution goes on. Jump offsets count
// from the end of the two-unit instruction, so an offset of 6 leads to ip + 8.
int runLoopOpcode(EngineContext* ctx, const CodeUnit* ip, const CodeUnit** outNext) {
    const CodeUnit op = ip[0];
    switch (op) {
    case kOpMakevec:
        *outNext = ip + 2;
        return makeRangeValue(ctx, ip[1]);
    case kOpDiscardcount:
        *outNext = ip + 1;
        return discardRange(ctx);
    case kOpGetcount:
    case kOpGetfor: {
        *outNext = ip + 2;
        const int rc = op == kOpGetcount ? nextRangeValue(ctx) : nextColumn(ctx);
        // Here the end of a loop stops being an error code: it becomes a jump and a return of 0.
        // The looped value is left on the stack.
        if (rc == kErrIndexOutOfRange) {
            *outNext = ip + 2 + ip[1];
            return 0;
        }
        return rc;
    }
    case kOpJumpifdiff: {
        uint8_t match = 0;
        // A match falls through to the next instruction; no match takes the jump. A failed
        // comparison does not jump.
        const int rc = matchSwitchCase(ctx, &match);
        *outNext = rc == 0 && !match ? ip + 2 + ip[1] : ip + 2;
        return rc;
    }
    default:
        *outNext = ip + getInstructionLength(ip);
        return kErrIllegal;
    }
}

}  // namespace zem
