// Table interpolation (interp1, interpn), phase unwrapping, histograms of
// integer arrays, the mapping of reals to integer classes, intmax/intmin,
// and the calendar conversions cal2julian/julian2cal.

#include "numerics/interpolation.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/raise.h"

namespace zem {

namespace {

// Also the default extrapolation value: readOptions starts from it, so points outside the table
// give NaN unless the caller supplies another value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
// The first double too large for int64_t. Comparing with it before a cast matters because
// converting an out-of-range double to an integer is undefined; the fabs test also turns away
// -2^63 itself.
constexpr double kTwoTo63 = 9223372036854775808.0;

// A double argument with its dims copied out of the engine's scratch.
struct ArrayArg {
    int64_t ndims = 0;
    int64_t dims[kMaxDims] = {};
    int64_t count = 0;
    // Pointers handed out by getDoubleArray, not copies, so the argument has to stay on the stack
    // while they are read. im is null for a real array, and the builtins test it to decide whether
    // the result gets an imaginary part.
    double* re = nullptr;
    double* im = nullptr;

    // A scalar (1-by-1) and an empty 1-by-0 array count as vectors; a 1-by-1-by-3 array does not,
    // because it has three dimensions.
    bool isVector() const { return ndims == 2 && (dims[0] == 1 || dims[1] == 1); }
    // Zero-based k; dimensions past the last one read as 1, so callers can ask for more dimensions
    // than the array has.
    int64_t dim(int64_t k) const { return k < ndims ? dims[k] : 1; }
};

// 46 when the value is not a double array.
int readArray(EngineContext* ctx, int64_t depth, ArrayArg* a) {
    const int64_t* dims = nullptr;
    // Text and logical values are turned away before the numeric read, so they give kErrWrongType
    // whatever getDoubleArray would make of them.
    if (isChar(ctx, depth) || isLogical(ctx, depth)) return kErrWrongType;
    if (getDoubleArray(ctx, depth, &a->ndims, &dims, &a->count, &a->re, &a->im) != 0) {
        return kErrWrongType;
    }
    // Has to come before the copy below, since dims has room for kMaxDims entries.
    if (a->ndims > kMaxDims) return kErrObjTooLarge;
    for (int64_t k = 0; k < a->ndims; ++k) a->dims[k] = dims[k];
    return 0;
}

// Tests the pointer, not the values: a complex array whose imaginary parts are all zero is refused
// as well.
int readRealArray(EngineContext* ctx, int64_t depth, ArrayArg* a) {
    if (int rc = readArray(ctx, depth, a)) return rc;
    return a->im != nullptr ? kErrWrongType : 0;
}

// The lengths passed on are sizeof minus 1, which leaves out the terminating zero. Callers return
// this result directly as their own error code.
int raiseUnsorted(EngineContext* ctx) {
    static const char kId[] = "ZEM:unsorted";
    static const char kMessage[] = "Coordinates are not monotonic";
    return raiseErrorById(ctx, kId, int64_t(sizeof kId - 1), kMessage, int64_t(sizeof kMessage - 1));
}

// First character of a method string ('l' for an empty one).
int methodLetter(EngineContext* ctx, int64_t depth, char* out) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, depth, &chars, &length)) return rc;
    *out = length == 0 ? 'l' : char(chars[0] & 0xFF);
    // Without this test the low byte alone could pass for a valid letter: 0x016C has the low byte
    // 0x6C, which is 'l'. The '?' is not a known method, so the callers refuse it.
    if (length > 0 && chars[0] > 0x7F) *out = '?';
    return 0;
}

// Trailing "method, extrapolation value" arguments shared by interp1 and
// interpn: reduces *remaining to the data arguments.
int readOptions(EngineContext* ctx, int64_t nargin, int64_t* remaining, char* method,
                double* extraRe, double* extraIm) {
    *method = 'l';
    *extraRe = kNaN;
    *extraIm = 0.0;
    // Depth 0 is the last argument. It is taken as the extrapolation value only when the argument
    // before it is text, since a value without a method would look like one more data argument.
    if (nargin >= 2 && isChar(ctx, 1)) {
        // Two trailing strings: the upper one stands where the extrapolation value belongs.
        if (isChar(ctx, 0)) return kErrWrongType;
        if (int rc = getComplexScalar(ctx, 0, extraRe, extraIm)) return rc;
        --*remaining;
    }
    if (*remaining >= 1) {
        // The last argument not yet consumed. For interp1(x, y, xi, 'l', 0) nargin is 5 and
        // *remaining is now 4, so the method is at depth 1; without a value it is at depth 0.
        const int64_t depth = nargin - *remaining;
        if (isChar(ctx, depth)) {
            if (int rc = methodLetter(ctx, depth, method)) return rc;
            --*remaining;
        }
    }
    return 0;
}

// A null x stands for the implied coordinates 1, 2, ..., n, while k counts from zero.
double coordinate(const double* x, int64_t k) { return x ? x[k] : double(k + 1); }

// Value of one column at v inside interval i: n samples, sample k at
// y[k * stride] (columns of a matrix stored row by row are strided).
double columnValue(char method, const double* x, const double* yData, int64_t stride, int64_t n,
                   int64_t i, double v) {
    // A strided view, so the same formulas serve a vector (stride 1) and a matrix column (stride
    // equal to the number of columns).
    struct Samples {
        const double* data;
        int64_t stride;
        double operator[](int64_t k) const { return data[k * stride]; }
    } y{yData, stride};
    const double xa = coordinate(x, i);
    const double xb = coordinate(x, i + 1);
    // u is the distance of v from the left coordinate and d the interval length. interp1Builtin
    // refuses decreasing coordinates, so d is zero where a coordinate repeats.
    const double u = v - xa;
    const double d = xb - xa;
    switch (method) {
        case 'n':
            // The comparison is strict, so a tie goes to the left sample: v = 1.5 between 1 and 2
            // gives y[i].
            return std::fabs(u) > std::fabs(xb - v) ? y[i + 1] : y[i];
        case '<':
            return y[i];
        case '>':
            // The sample that follows v; at the last coordinate (the only
            // place where v reaches x_i+1) that is the last sample.
            return y[i + 1];
        case 'l': {
            // A zero-length interval is reached when the last coordinate repeats: x = {1, 2, 2}
            // and v = 2 give i = 1 and d = 0. Weight 1 then picks the right sample instead of
            // computing 0/0.
            const double t = d == 0 ? 1.0 : u / d;
            return (1 - t) * y[i] + t * y[i + 1];
        }
        default:
            break;
    }
    // Cubic Hermite piece ('c' cubic, 'p' shape-preserving).
    if (d == 0) return y[i + 1];
    const bool preserve = method == 'p';
    // s is the slope of the chord. e and f are corrections to it: the cubic below has slope s + e
    // at the left end and s - f at the right end. With two samples both stay zero and the piece is
    // the straight line.
    const double s = (y[i + 1] - y[i]) / d;
    double e = 0.0;
    double f = 0.0;
    if (n >= 3) {
        const bool first = i == 0;
        const bool last = i == n - 2;
        // The first and last tests keep y[i - 1] and y[i + 2] inside the table. With n >= 3 the
        // two cannot both hold, so one neighbouring chord is available at least.
        const double sPrev = first ? 0.0 : (y[i] - y[i - 1]) / (xa - coordinate(x, i - 1));
        const double sNext = last ? 0.0 : (y[i + 2] - y[i + 1]) / (coordinate(x, i + 2) - xb);
        if (first) {
            // At the left border the right slope is the mean of both chords, and the left
            // correction is half the right one, as there is no chord further left.
            f = (s - sNext) / 2;
            e = f / 2;
            // The chords change direction or one is flat: f = s makes the slope at the right
            // sample zero, so the curve does not overshoot there, and the free end gets slope 1.5
            // * s.
            if (preserve && sNext * s <= 0) {
                e = s / 2;
                f = s;
            }
        } else if (last) {
            // Mirror image of the left border: the left slope is the mean of the chords, and in
            // the preserving case it becomes zero while the free right end gets 1.5 * s.
            e = (sPrev - s) / 2;
            f = e / 2;
            if (preserve && sPrev * s <= 0) {
                e = -s;
                f = -s / 2;
            }
        } else {
            // Each end slope is the mean of the two chords that meet there. The neighbouring
            // interval computes the same value for the shared sample, which keeps the first
            // derivative continuous.
            e = (sPrev - s) / 2;
            f = (s - sNext) / 2;
            if (preserve && sPrev * s <= 0) e = -s;
            if (preserve && sNext * s <= 0) f = s;
        }
    }
    // Samples 0, 1, 4 at 1, 2, 3 with v = 1.5 and method 'c': s = 1, sNext = 3, f = -1, e = -0.5,
    // so the terms are 0 + 0.25 + 0 + 0.0625 = 0.3125. At u = d the e and f terms cancel and y[i +
    // 1] comes out.
    return y[i] + (s + e) * u + ((f - 2 * e) / d) * u * u + ((e - f) / (d * d)) * u * u * u;
}

// Runs after normalMethod, so the digit forms are already letters here.
bool validInterp1Method(char m) {
    return m == 'n' || m == '<' || m == '>' || m == 'l' || m == 'c' || m == 'p';
}

// Digits are aliases for three of the methods. Any other character, '2' included, passes through
// unchanged and is left to the caller's check.
char normalMethod(char m) {
    if (m == '0') return 'n';
    if (m == '1') return 'l';
    if (m == '3') return 'c';
    return m;
}

// Sizes of integer classes by width.
uint64_t widthMask(int64_t width) {
    // Width 8 is treated apart because shifting a 64-bit value by 64 is undefined. Width 2 gives
    // (1 << 16) - 1 = 65535.
    return width == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}

// Keeps the low width bytes of bits, so one routine stores signed and unsigned classes alike: the
// caller prepares the two's complement pattern. memcpy avoids any demand on the type or alignment
// of the target.
void storeInteger(void* data, int64_t index, int64_t width, uint64_t bits) {
    unsigned char* p = static_cast<unsigned char*>(data) + index * width;
    switch (width) {
        case 1: { const uint8_t v = uint8_t(bits); std::memcpy(p, &v, 1); break; }
        case 2: { const uint16_t v = uint16_t(bits); std::memcpy(p, &v, 2); break; }
        case 4: { const uint32_t v = uint32_t(bits); std::memcpy(p, &v, 4); break; }
        default: std::memcpy(p, &bits, 8); break;
    }
}

// Class name of the argument at depth (char array; 47 otherwise, 109 for an
// unknown name); an empty name gives int32.
int readClassArg(EngineContext* ctx, int64_t depth, int64_t* width, uint8_t* isUnsigned) {
    if (!isChar(ctx, depth)) return kErrWrongType47;
    char buffer[16];
    int64_t length = 0;
    // Any failure to read the name into the buffer is reported as an unknown class, the same
    // answer a misspelt name gets.
    if (getByteString(ctx, depth, buffer, int64_t(sizeof buffer), &length) != 0) {
        return kErrUnknownOpt;
    }
    if (length == 0) {
        *width = 4;
        *isUnsigned = 0;
        return 0;
    }
    return parseIntegerClassName(buffer, length, width, isUnsigned);
}

// 64-bit integer steps that report overflow instead of wrapping.
struct CheckedSteps {
    // Sticky: once set it stays set, so a caller can chain many steps and test it once at the end,
    // before using the result. After an overflow the steps go on with wrapped values, which are
    // then discarded.
    bool overflow = false;
    int64_t mul(int64_t a, int64_t b) {
        int64_t r = 0;
        if (__builtin_mul_overflow(a, b, &r)) overflow = true;
        return r;
    }
    int64_t add(int64_t a, int64_t b) {
        int64_t r = 0;
        if (__builtin_add_overflow(a, b, &r)) overflow = true;
        return r;
    }
    int64_t sub(int64_t a, int64_t b) {
        int64_t r = 0;
        if (__builtin_sub_overflow(a, b, &r)) overflow = true;
        return r;
    }
};

// A calendar part given as a double: truncated towards zero; 104 when it is
// not finite or beyond the 64-bit integers.
int truncatePart(double x, int64_t* out) {
    // The test comes before the cast, which is undefined for NaN, infinities and values beyond the
    // range. A value such as -2.7 becomes -2.
    if (!std::isfinite(x) || std::fabs(x) >= kTwoTo63) return kErrOutOfRangeArg;
    *out = int64_t(std::trunc(x));
    return 0;
}

// An integer calendar part given as a separate argument.
int integerPart(EngineContext* ctx, int64_t depth, int64_t* out) {
    double* re = nullptr;
    double* im = nullptr;
    int64_t count = 0;
    // Looks ahead at a real scalar just to give non-finite and huge values the same range error as
    // truncatePart. Everything else, wrong types and sizes included, is left to getIntegerScalar.
    if (getDoubleArray(ctx, depth, nullptr, nullptr, &count, &re, &im) == 0 && count == 1 &&
        (im == nullptr || im[0] == 0.0)) {
        if (!std::isfinite(re[0]) || std::fabs(re[0]) >= kTwoTo63) return kErrOutOfRangeArg;
    }
    return getIntegerScalar(ctx, depth, 0, out);
}

}  // namespace

// Expects monotonic coordinates, which the builtins check beforehand. A result other than -1 lies
// in 0..n-2, so callers may read samples i and i + 1 without a further test.
int64_t findInterval(const double* x, int64_t n, double v) {
    if (n <= 1 || std::isnan(v)) return -1;
    if (x == nullptr) {
        if (v < 1 || v > double(n)) return -1;
        // The last coordinate would give n - 1 by the formula below, an interval without a right
        // end. Otherwise v = 2.5 gives floor(2.5) - 1 = 1, the interval from 2 to 3.
        if (v == double(n)) return n - 2;
        return int64_t(std::floor(v)) - 1;
    }
    const bool ascending = x[0] <= x[n - 1];
    if (ascending ? (v < x[0] || v > x[n - 1]) : (v > x[0] || v < x[n - 1])) return -1;
    int64_t lo = 0;
    int64_t hi = n - 1;
    // Bisection: v is not before x[lo], and it is before x[hi] unless hi is still the last index.
    // A value equal to an inner coordinate moves lo, so it starts its interval: in {10, 20, 30,
    // 40} the value 20 sets lo = 1, then hi = 2, and gives 1.
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (ascending ? v < x[mid] : v > x[mid]) {
            hi = mid;
        } else {
            lo = mid;
        }
    }
    return lo;
}

int parseIntegerClassName(const char* text, int64_t length, int64_t* outWidth,
                          uint8_t* outUnsigned) {
    uint8_t isUnsigned = 0;
    // One leading 'u' is cut off and the rest compared with the signed names: "uint8" is looked up
    // as "int8".
    if (length > 0 && text[0] == 'u') {
        isUnsigned = 1;
        ++text;
        --length;
    }
    static const struct { const char* name; int64_t width; } kNames[] = {
        {"int8", 1}, {"int16", 2}, {"int32", 4}, {"int64", 8}};
    for (const auto& entry : kNames) {
        const int64_t n = int64_t(std::strlen(entry.name));
        // The lengths are compared first, so memcmp stays within text and a mere prefix such as
        // "int" does not match. The outputs are written only on a match.
        if (n == length && std::memcmp(entry.name, text, size_t(n)) == 0) {
            *outWidth = entry.width;
            *outUnsigned = isUnsigned;
            return 0;
        }
    }
    return kErrUnknownOpt;
}

// interp1(y, xi), interp1(x, y, xi), then method and extrapolation value.
int interp1Builtin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 5) return kErrTooManyArgin;
    int64_t remaining = nargin;
    char method = 'l';
    double extraRe = kNaN, extraIm = 0.0;
    if (int rc = readOptions(ctx, nargin, &remaining, &method, &extraRe, &extraIm)) return rc;
    method = normalMethod(method);
    if (!validInterp1Method(method)) return kErrUnknownOpt;
    // What is left after the options must be y and xi, or x, y and xi.
    if (remaining < 2) return kErrTooFewArgin;
    if (remaining > 3) return kErrWrongType;
    const bool hasX = remaining == 3;
    // Depths count back from the last argument, so xi is at top, y at top + 1 and x at top + 2.
    // interp1(x, y, xi, 'c') has nargin 4 and remaining 3, hence top = 1.
    const int64_t top = nargin - remaining;  // depth of xi
    ArrayArg xs, ys, xi;
    if (int rc = readArray(ctx, top + 1, &ys)) return rc;
    if (int rc = readRealArray(ctx, top, &xi)) return rc;
    const bool yVector = ys.isVector();
    // A matrix y is a set of columns, each with one sample per row; a vector is a single column
    // whichever way it lies.
    const int64_t n = yVector ? ys.count : ys.dim(0);
    int64_t width = 1;  // columns of y, and pages beyond its 2-D planes
    int64_t pages = 1;
    if (!yVector) {
        width = ys.dim(1);
        for (int64_t k = 2; k < ys.ndims; ++k) pages *= ys.dims[k];
    }
    if (hasX) {
        if (int rc = readRealArray(ctx, top + 2, &xs)) return rc;
        if (!xs.isVector() || xs.count != n) return kErrBadDim;
        for (int64_t k = 1; k < n; ++k) {
            // Equal neighbours are accepted, as columnValue copes with intervals of length zero; a
            // descending step raises the error.
            if (xs.re[k] < xs.re[k - 1]) return raiseUnsorted(ctx);
        }
    }
    // Result shape and the points of each column.
    int64_t rdims[kMaxDims];
    int64_t rndims = 0;
    int64_t m = 0;
    bool xiPerColumn = false;
    // A vector y gives a result of the shape of xi.
    if (yVector) {
        if (!xi.isVector()) return kErrBadDim;
        rndims = xi.ndims;
        for (int64_t k = 0; k < rndims; ++k) rdims[k] = xi.dims[k];
        m = xi.count;
    } else if (xi.isVector()) {
        // Every column of y is evaluated at the same m points, so the first dimension is replaced:
        // a 5-by-3 y with 4 points gives a 4-by-3 result.
        m = xi.count;
        rndims = ys.ndims;
        rdims[0] = m;
        for (int64_t k = 1; k < rndims; ++k) rdims[k] = ys.dims[k];
    } else {
        // A matrix xi is paired with y column by column, so the two must agree in all dimensions
        // but the first.
        if (xi.ndims != ys.ndims) return kErrBadDim;
        for (int64_t k = 1; k < ys.ndims; ++k) {
            if (xi.dims[k] != ys.dims[k]) return kErrBadDim;
        }
        rndims = xi.ndims;
        for (int64_t k = 0; k < rndims; ++k) rdims[k] = xi.dims[k];
        m = xi.dims[0];
        xiPerColumn = true;
    }
    const bool complex = ys.im != nullptr;
    double* outRe = nullptr;
    double* outIm = nullptr;
    // The result is pushed above the arguments, which are still read in the loops below; they are
    // dropped from beneath it at the very end.
    if (int rc = pushNewArray(ctx, rndims, rdims, &outRe, complex ? &outIm : nullptr)) return rc;
    // Arrays lie row by row within each page: element (r, c) of page q of
    // an array with R rows and C columns is at c + C*(r + R*q).
    const double* x = hasX ? xs.re : nullptr;
    for (int64_t q = 0; q < pages; ++q) {
        for (int64_t c = 0; c < width; ++c) {
            // With 2 columns and 3 rows, column 1 starts at offset 1 with stride 2, so its samples
            // are at 1, 3 and 5. The result uses the same layout with m rows instead of n.
            const int64_t yStart = yVector ? 0 : c + width * n * q;
            const int64_t yStride = yVector ? 1 : width;
            for (int64_t p = 0; p < m; ++p) {
                const int64_t at = yVector ? p : c + width * (p + m * q);
                const double v = xiPerColumn ? xi.re[at] : xi.re[p];
                const int64_t i = findInterval(x, n, v);
                // Covers points outside the table, NaN, and a table of fewer than two samples. For
                // a real y an imaginary part of the extrapolation value has no place to go and is
                // ignored.
                if (i < 0) {
                    outRe[at] = extraRe;
                    if (complex) outIm[at] = extraIm;
                    continue;
                }
                outRe[at] = columnValue(method, x, ys.re + yStart, yStride, n, i, v);
                // Real and imaginary parts are interpolated separately over the same interval.
                if (complex) outIm[at] = columnValue(method, x, ys.im + yStart, yStride, n, i, v);
            }
        }
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

// interpn(x1, ..., xN, Y, xi1, ..., xiN), then method and extrapolation value.
int interpnBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 3) return kErrTooFewArgin;
    if (nargin > 35) return kErrTooManyArgin;
    int64_t remaining = nargin;
    char method = 'l';
    double extraRe = kNaN, extraIm = 0.0;
    if (int rc = readOptions(ctx, nargin, &remaining, &method, &extraRe, &extraIm)) return rc;
    method = normalMethod(method);
    // The cubic methods exist for interp1 alone; here they are refused.
    if (method != 'n' && method != 'l' && method != '<' && method != '>') return kErrUnknownOpt;
    // N coordinate vectors, Y and N point arrays make 2 * N + 1 data arguments: 5 of them give N =
    // 2. The second test below refuses an even count.
    const int64_t dimsN = remaining / 2;
    if (dimsN > kMaxDims) return kErrBadDim;
    if (dimsN < 1 || remaining != 2 * dimsN + 1) return kErrTooFewArgin;
    const int64_t base = nargin - remaining;  // depth of the last xi
    // Argument k of the data arguments lies at depth base + remaining - 1 - k.
    auto depthOf = [&](int64_t k) { return base + remaining - 1 - k; };
    ArrayArg xs[kMaxDims];
    ArrayArg xi[kMaxDims];
    ArrayArg ys;
    bool ascending[kMaxDims];
    for (int64_t k = 0; k < dimsN; ++k) {
        if (int rc = readRealArray(ctx, depthOf(k), &xs[k])) return rc;
        if (!xs[k].isVector()) return kErrBadDim;
    }
    if (int rc = readArray(ctx, depthOf(dimsN), &ys)) return rc;
    if (dimsN == 1) {
        // In one dimension the number of elements counts, not the shape, so row and column vectors
        // mix freely.
        if (xs[0].count != ys.count) return kErrBadSize;
    } else {
        for (int64_t k = 0; k < dimsN; ++k) {
            // dim() gives 1 for dimensions Y does not have. Any dimensions beyond the N
            // coordinates must have length 1.
            if (ys.dim(k) != xs[k].count) return kErrBadSize;
        }
        for (int64_t k = dimsN; k < ys.ndims; ++k) {
            if (ys.dims[k] != 1) return kErrBadSize;
        }
    }
    for (int64_t k = 0; k < dimsN; ++k) {
        if (int rc = readRealArray(ctx, depthOf(dimsN + 1 + k), &xi[k])) return rc;
        // All point arrays must share the shape of the first, because point p takes element p from
        // each of them.
        if (xi[k].ndims != xi[0].ndims) return kErrBadSize;
        for (int64_t d = 0; d < xi[0].ndims; ++d) {
            if (xi[k].dims[d] != xi[0].dims[d]) return kErrBadSize;
        }
    }
    // Each coordinate vector may run up or down, with repeats allowed, but not both ways. The
    // count test comes first so that x[0] of an empty vector is not read.
    for (int64_t k = 0; k < dimsN; ++k) {
        bool up = false, down = false;
        const double* x = xs[k].re;
        for (int64_t i = 1; i < xs[k].count; ++i) {
            if (x[i] > x[i - 1]) up = true;
            if (x[i] < x[i - 1]) down = true;
        }
        if (up && down) return raiseUnsorted(ctx);
        ascending[k] = xs[k].count == 0 || x[0] <= x[xs[k].count - 1];
    }
    const bool complex = ys.im != nullptr;
    double* outRe = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewArray(ctx, xi[0].ndims, xi[0].dims, &outRe, complex ? &outIm : nullptr)) {
        return rc;
    }
    // Storage is row by row within pages: dimension 2 varies fastest, then
    // dimension 1, then 3, 4, ... (one dimension: the linear order).
    int64_t stride[kMaxDims];
    if (dimsN == 1) {
        stride[0] = 1;
    } else {
        // Sizes 2, 3, 4 give stride[1] = 1, stride[0] = 3 and stride[2] = 6: one step in the third
        // dimension skips a whole 2-by-3 page.
        stride[1] = 1;
        stride[0] = xs[1].count;
        int64_t page = xs[0].count * xs[1].count;
        for (int64_t k = 2; k < dimsN; ++k) {
            stride[k] = page;
            page *= xs[k].count;
        }
    }
    const int64_t corners = int64_t(1) << dimsN;
    for (int64_t p = 0; p < xi[0].count; ++p) {
        int64_t lower[kMaxDims];
        double weightUp[kMaxDims];
        bool outside = false;
        for (int64_t k = 0; k < dimsN && !outside; ++k) {
            const double v = xi[k].re[p];
            const double* x = xs[k].re;
            const int64_t i = findInterval(x, xs[k].count, v);
            if (i < 0) {
                // One coordinate outside is enough for the extrapolation value. lower and weightUp
                // are then only partly filled and must not be used.
                outside = true;
                break;
            }
            const double xa = x[i];
            const double xb = x[i + 1];
            lower[k] = i;
            switch (method) {
                // weightUp is the share of the upper sample in dimension k. A tie gives 0 and
                // keeps the lower one.
                case 'n': weightUp[k] = std::fabs(v - xa) > std::fabs(xb - v) ? 1.0 : 0.0; break;
                case '<': weightUp[k] = 0.0; break;
                // A point exactly on the lower coordinate keeps that sample; beyond it the next
                // one counts, with the comparison turned round for descending coordinates.
                case '>': weightUp[k] = (ascending[k] ? v > xa : v < xa) ? 1.0 : 0.0; break;
                // For descending coordinates both differences are negative, so the quotient still
                // lies between 0 and 1. A repeated coordinate takes the upper sample instead of
                // 0/0.
                default: weightUp[k] = xb == xa ? 1.0 : (v - xa) / (xb - xa); break;
            }
        }
        if (outside) {
            outRe[p] = extraRe;
            if (complex) outIm[p] = extraIm;
            continue;
        }
        // The weights are exactly 0 or 1 here, so a single corner is read. Summing over the
        // corners would multiply unused ones by zero, and an infinity or NaN there would spoil the
        // result.
        if (method != 'l') {
            int64_t index = 0;
            for (int64_t k = 0; k < dimsN; ++k) {
                index += (lower[k] + (weightUp[k] != 0.0 ? 1 : 0)) * stride[k];
            }
            outRe[p] = ys.re[index];
            if (complex) outIm[p] = ys.im[index];
            continue;
        }
        double sumRe = 0.0, sumIm = 0.0;
        // Bit k of c chooses the upper or lower sample in dimension k, and the weight is the
        // product over the dimensions. With weightUp 0.25 and 0.5, corner 0 weighs 0.75 * 0.5 =
        // 0.375 and corner 3 weighs 0.125.
        for (int64_t c = 0; c < corners; ++c) {
            double w = 1.0;
            int64_t index = 0;
            for (int64_t k = 0; k < dimsN; ++k) {
                const bool up = (c >> k) & 1;
                w *= up ? weightUp[k] : 1.0 - weightUp[k];
                index += (lower[k] + (up ? 1 : 0)) * stride[k];
            }
            sumRe += w * ys.re[index];
            if (complex) sumIm += w * ys.im[index];
        }
        outRe[p] = sumRe;
        if (complex) outIm[p] = sumIm;
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

// unwrap(p), unwrap(p, tol), unwrap(p, tol, dim).
int unwrapBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 3) return kErrTooManyArgin;
    double tol = kPi;
    int64_t dim = 0;
    if (nargin == 3) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &dim)) return rc;
        if (dim < 1) return kErrBadDim;
    }
    if (nargin >= 2) {
        const int64_t depth = nargin - 2;
        int64_t count = 0;
        // An empty tolerance stands for the default, which lets a caller give dim without tol.
        // Empty text is excluded and goes to getRealScalar.
        if (getDims(ctx, depth, nullptr, nullptr, &count) == 0 && count == 0 && !isChar(ctx, depth)) {
            tol = kPi;
        } else {
            if (int rc = getRealScalar(ctx, depth, &tol)) return rc;
            // A smaller tolerance would change nothing: a jump below pi is less than half a turn,
            // so the correction rounds to zero turns.
            if (tol < kPi) tol = kPi;
        }
    }
    ArrayArg p;
    if (int rc = readRealArray(ctx, nargin - 1, &p)) return rc;
    // Without dim the first dimension longer than 1 is used, or dimension 1 if there is none.
    if (dim == 0) {
        dim = 1;
        for (int64_t k = 0; k < p.ndims; ++k) {
            if (p.dims[k] > 1) {
                dim = k + 1;
                break;
            }
        }
    }
    double* out = nullptr;
    if (int rc = pushNewArray(ctx, p.ndims, p.dims, &out, nullptr)) return rc;
    // The result starts as a copy and is corrected in place. An empty array skips memcpy, whose
    // pointers must be valid even for zero bytes.
    if (p.count > 0) std::memcpy(out, p.re, size_t(p.count) * sizeof(double));
    // Storage is row by row within pages: the subscripts form a mixed-radix
    // number with digits (dimension 2, 1, 3, 4, ...), dimension 2 fastest.
    const int64_t length = dim <= p.ndims ? p.dims[dim - 1] : 1;
    int64_t stride = 1;
    if (dim == 1) {
        stride = p.dim(1);
    } else if (dim > 2) {
        for (int64_t k = 0; k < dim - 1 && k < p.ndims; ++k) stride *= p.dims[k];
    }
    for (int64_t e = 0; length > 1 && e < p.count; ++e) {
        // (e / stride) % length is the subscript of e along dim. In a 2-by-3 matrix with dim 1 the
        // stride is 3, so elements 0, 1, 2 start lines and 3, 4, 5 are skipped. A zero stride
        // needs an empty array, for which the loop does not run.
        if ((e / stride) % length != 0) continue;  // not the first of its line
        double* line = out + e;
        for (int64_t k = 1; k < length; ++k) {
            // The previous element is already corrected, so the shifts add up along the line.
            const double previous = line[(k - 1) * stride];
            double& current = line[k * stride];
            if (std::fabs(current - previous) > tol) {
                // Adds the whole number of turns that brings the element nearest to the previous
                // one: 3 followed by -3 gives floor(6 / 6.283 + 0.5) = 1 turn, hence 3.283. A NaN
                // fails the test above, so it and the element after it stay as they are.
                current += kTwoPi * std::floor((previous - current) / kTwoPi + 0.5);
            }
        }
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

// inthist(x, n): counts of the values 0..n-1 of an integer array.
int inthistBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    int64_t count = 0, width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    if (getIntegerArray(ctx, 1, nullptr, nullptr, &count, &width, &isUnsigned, &data) != 0) {
        return kErrWrongType;
    }
    int64_t bins = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &bins)) return rc;
    // A negative number of bins is treated as zero and gives a 1-by-0 result.
    if (bins < 0) bins = 0;
    double* out = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, bins, &out, nullptr)) return rc;
    for (int64_t b = 0; b < bins; ++b) out[b] = 0.0;
    for (int64_t k = 0; k < count; ++k) {
        const uint64_t v = uint64_t(readIntegerElement(data, k, width, true));
        // One unsigned comparison bounds the index, so values without a bin are skipped and out is
        // not written past its end.
        if (v < uint64_t(bins)) out[v] += 1.0;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// map2int(x), map2int(x, lo, hi), map2int(x, lo, hi, class).
int map2intBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    // lo and hi come as a pair, so two arguments are too few.
    if (nargin < 1 || nargin == 2) return kErrTooFewArgin;
    if (nargin > 4) return kErrTooManyArgin;
    ArrayArg x;
    if (int rc = readRealArray(ctx, nargin - 1, &x)) return rc;
    double lo = 0.0, hi = 1.0;
    int64_t width = 1;
    uint8_t isUnsigned = 1;
    if (nargin >= 3) {
        if (int rc = getRealScalar(ctx, nargin - 2, &lo)) return rc;
        if (int rc = getRealScalar(ctx, nargin - 3, &hi)) return rc;
    }
    if (nargin == 4) {
        if (int rc = readClassArg(ctx, 0, &width, &isUnsigned)) return rc;
    }
    void* out = nullptr;
    if (int rc = pushIntegerArray(ctx, x.ndims, x.dims, width, isUnsigned, &out)) return rc;
    const double span = std::ldexp(1.0, int(8 * width));
    // The range from lo to hi is cut into as many equal steps as the class has values: 256 for
    // uint8 over 0..1, so 0.5 maps to 128. If lo equals hi the scale is infinite, and values above
    // lo go to the top while the others go to zero.
    const double scale = span / (hi - lo);
    const uint64_t top = widthMask(width);
    const uint64_t signBit = uint64_t(1) << (8 * width - 1);
    for (int64_t k = 0; k < x.count; ++k) {
        const double m = std::floor((x.re[k] - lo) * scale);
        uint64_t bits = 0;
        // Written as a negation so that NaN, which fails every comparison, lands here too and does
        // not reach the cast below.
        if (!(m >= 0)) {
            bits = 0;  // below the range, and NaN
        } else if (m >= span) {
            // x equal to hi arrives here: for uint8 it gives 256, which is stored as 255. Past
            // this test m is below 2^(8 * width), so the cast is in range.
            bits = top;
        } else {
            bits = uint64_t(m);
        }
        // Flipping the top bit shifts the unsigned scale to the signed one: for int8 the pattern 0
        // becomes 0x80 = -128 and 255 becomes 0x7F = 127.
        if (!isUnsigned) bits ^= signBit;
        storeInteger(out, k, width, bits);
    }
    dropValues(ctx, 1, nargin);
    return 0;
}

// intmax 'a', intmin 'i'.
int intLimitBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin > 1) return kErrTooManyArgin;
    // The data word of the table row selects the limit; any other value is refused.
    if (data != 'a' && data != 'i') return kErrIllegal;
    int64_t width = 4;
    uint8_t isUnsigned = 0;
    if (nargin == 1) {
        if (int rc = readClassArg(ctx, 0, &width, &isUnsigned)) return rc;
    }
    const uint64_t all = widthMask(width);
    const uint64_t signBit = uint64_t(1) << (8 * width - 1);
    uint64_t bits = 0;
    if (data == 'a') {
        // For int8, all is 0xFF and signBit 0x80, so the maximum is 0x7F = 127 and the minimum
        // 0x80 = -128.
        bits = isUnsigned ? all : all & ~signBit;
    } else {
        bits = isUnsigned ? 0 : signBit;
    }
    const int64_t dims[2] = {1, 1};
    void* out = nullptr;
    if (int rc = pushIntegerArray(ctx, 2, dims, width, isUnsigned, &out)) return rc;
    storeInteger(out, 0, width, bits);
    dropValues(ctx, 1, nargin);
    return 0;
}

// cal2julian([Y M D h m s]) or cal2julian(Y, M, D, h, m, s).
int cal2julianBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 6) return kErrTooManyArgin;
    // Year, month, day, hour, minute. The defaults serve the form with separate arguments, where
    // cal2julian(Y, M) leaves the day at 1 and the time at midnight; the vector form has to give
    // at least three parts.
    int64_t parts[5] = {0, 0, 1, 0, 0};
    double seconds = 0.0;
    if (nargin == 1) {
        double* re = nullptr;
        int64_t count = 0;
        if (isChar(ctx, 0) || isLogical(ctx, 0) ||
            getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, nullptr) != 0) {
            return kErrWrongType;
        }
        if (count < 3 || count > 6) return kErrBadSize;
        for (int64_t k = 0; k < count && k < 5; ++k) {
            if (int rc = truncatePart(re[k], &parts[k])) return rc;
        }
        // Seconds are kept apart from the five integer parts because they may have a fraction.
        if (count == 6) seconds = re[5];
    } else {
        for (int64_t k = 0; k < nargin && k < 5; ++k) {
            if (int rc = integerPart(ctx, nargin - 1 - k, &parts[k])) return rc;
        }
        if (nargin == 6) {
            if (int rc = getRealScalar(ctx, 0, &seconds)) return rc;
        }
    }
    if (!std::isfinite(seconds)) return kErrOutOfRangeArg;
    const int64_t year = parts[0], month = parts[1], day = parts[2];
    CheckedSteps c;
    // The integer divisions truncate towards zero, and a / 12 is -1 for January and February, so
    // both count as the end of the previous year and a leap day falls last. Months outside 1..12
    // carry over: month 13 is January of the next year.
    const int64_t a = c.sub(month, 14);
    const int64_t b = c.add(c.add(year, a / 12), 4800);
    // For 2000-01-01, a = -13 and b = 6799: 2483334 + 1 + 336 - 51 - 32075 = 2451545. Each
    // division must truncate where it stands; combining or reordering them changes the result.
    int64_t jdn = c.mul(b, 1461) / 4;
    jdn = c.add(jdn, day);
    jdn = c.add(jdn, (367 * (a % 12) + 4404) / 12);
    jdn = c.sub(jdn, c.mul(c.add(b, 100) / 100, 3) / 4);
    jdn = c.sub(jdn, 32075);
    if (c.overflow) return kErrOutOfRangeArg;
    // Julian days begin at noon, so midnight lies half a day before the day number: 2000-01-01
    // 0:00 is 2451544.5. Hours, minutes and seconds are added as a fraction of a day.
    const double jd = double(jdn) - 0.5 +
                      ((seconds / 60 + double(parts[4])) / 60 + double(parts[3])) / 24;
    dropValues(ctx, 0, nargin);
    return pushRealScalar(ctx, jd);
}

// julian2cal(jd): [Y M D h m s], or up to six separate outputs.
int julian2calBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    if (nargout > 6) return kErrTooManyArgout;
    double* re = nullptr;
    double* im = nullptr;
    int64_t count = 0;
    if (isChar(ctx, 0) || isLogical(ctx, 0) ||
        getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != 0) {
        return kErrWrongType47;
    }
    if (count != 1) return kErrNonScalarArg;
    // Written as a negation so that a NaN imaginary part is refused as well.
    if (im != nullptr && !(im[0] == 0.0)) return kErrWrongType47;
    const double jd = re[0];
    if (!std::isfinite(jd)) return kErrOutOfRangeArg;
    // The calendar day changes at midnight, where jd ends in .5, hence the shift before rounding
    // down.
    const double dayNumber = std::floor(jd + 0.5);
    if (std::fabs(dayNumber) >= kTwoTo63) return kErrOutOfRangeArg;
    const int64_t dn = int64_t(dayNumber);
    // Seconds since midnight: jd = 2451545.25 has day number 2451545, so e = 0.75 * 86400 = 64800,
    // which is 18 hours.
    const double e = (jd - dayNumber + 0.5) * 86400;
    double values[6];
    values[3] = std::floor(e / 3600);
    values[4] = std::floor(std::fmod(e / 60, 60));
    // Seconds are rounded to four decimals, which hides the rounding error of a day fraction
    // stored next to a large day number.
    values[5] = std::floor(std::fmod(e, 60) * 10000 + 0.5) * 0.0001;
    CheckedSteps c;
    int64_t l = c.add(dn, 68569);
    // Inverse of the steps in cal2julianBuiltin. For dn = 2451545: l = 2520114, n = 68, then l =
    // 36465, i = 99, l = 337, j = 11, day = 1, k = 1, month = 1 and year = 100 * 19 + 99 + 1 =
    // 2000.
    const int64_t n = c.mul(4, l) / 146097;
    l = c.sub(l, c.add(c.mul(146097, n), 3) / 4);
    const int64_t i = c.mul(4000, c.add(l, 1)) / 1461001;
    l = c.add(c.sub(l, c.mul(1461, i) / 4), 31);
    const int64_t j = c.mul(80, l) / 2447;
    const int64_t day = c.sub(l, c.mul(2447, j) / 80);
    // j counts months from March = 1, so k is 1 just for January and February, which belong to the
    // next calendar year.
    const int64_t k = j / 11;
    const int64_t month = c.sub(c.add(j, 2), c.mul(12, k));
    const int64_t year = c.add(c.add(c.mul(100, c.sub(n, 49)), i), k);
    if (c.overflow) return kErrOutOfRangeArg;
    values[0] = double(year);
    values[1] = double(month);
    values[2] = double(day);
    if (nargout <= 1) {
        double* row = nullptr;
        if (int rc = pushNewMatrix(ctx, 1, 6, &row, nullptr)) return rc;
        for (int q = 0; q < 6; ++q) row[q] = values[q];
        dropValues(ctx, 1, 1);
        return 0;
    }
    // Pushed from last to first, so that the year ends on top as the first output.
    for (int64_t q = nargout - 1; q >= 0; --q) {
        if (int rc = pushRealScalar(ctx, values[q])) {
            // Removes the outputs already pushed, nargout - 1 - q of them, so the stack is as it
            // was before the error is reported.
            dropValues(ctx, 0, nargout - 1 - q);
            return rc;
        }
    }
    dropValues(ctx, nargout, 1);
    return 0;
}

// The table is static, so the returned pointer stays valid. The third field of a row reaches the
// function as its data argument, which lets intmax and intmin share intLimitBuiltin.
const BuiltinRecord* interpolationBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("intmax", intLimitBuiltin, 'a', 0, 1, 1, 1),
        makeBuiltin("intmin", intLimitBuiltin, 'i', 0, 1, 1, 1),
        makeBuiltin("map2int", map2intBuiltin, 0, 1, 4, 1, 1),
        makeBuiltin("inthist", inthistBuiltin, 0, 2, 2, 1, 1),
        makeBuiltin("interpn", interpnBuiltin, 0, 3, 34, 1, 1),
        makeBuiltin("interp1", interp1Builtin, 0, 2, 5, 1, 1),
        makeBuiltin("unwrap", unwrapBuiltin, 0, 1, 3, 1, 1),
        makeBuiltin("cal2julian", cal2julianBuiltin, 0, 1, 6, 1, 1),
        makeBuiltin("julian2cal", julian2calBuiltin, 0, 1, 1, 1, 6),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
