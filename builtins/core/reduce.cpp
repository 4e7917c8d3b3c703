// Logical and statistical reductions along one dimension.

#include "builtins/core/reduce.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "builtins/core/reduce_util.h"

namespace zem {

using reduce::Split;

namespace {

// Reduces one array operand on the engine stack along one dimension, giving logical truth values
// or numeric statistics. `any` and `sum` check the operand, pop the optional arguments above it,
// split its sizes around the dimension and push a result that finally displaces the operand. For
// each strided vector `sum` calls `reduceReal` or `reduceComplex`, which build on the moment,
// median and complex helpers. The operand's storage doubles as working space: `any` overwrites it
// with truth bytes and the median reorders it, so it must stay on the stack until the loops
// finish.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A strided vector of doubles addressed by element number.
struct Strided {
    double* p;
    int64_t s;
    // A const view still yields a writable reference, so copies passed by value all reorder the
    // same underlying elements.
    double& operator[](int64_t i) const { return p[i * s]; }
};

inline void swapAt(Strided v, int64_t i, int64_t j) {
    const double t = v[i];
    v[i] = v[j];
    v[j] = t;
}

// Heap sort of the elements lo .. hi (inclusive), ascending; NaN-free.
void heapSortRange(Strided v, int64_t lo, int64_t hi) {
    const int64_t n = hi - lo + 1;
    // Moves the element at `root` down until neither child is larger; heap positions are relative
    // to `lo`, with the children of r at 2r + 1 and 2r + 2.
    auto sift = [&](int64_t root, int64_t size) {
        for (;;) {
            int64_t child = 2 * root + 1;
            if (child >= size) return;
            if (child + 1 < size && v[lo + child + 1] > v[lo + child]) ++child;
            if (!(v[lo + child] > v[lo + root])) return;
            swapAt(v, lo + root, lo + child);
            root = child;
        }
    };
    // Builds the heap from the last parent upwards; for n = 5 that is position 1, whose children
    // are 3 and 4. With n = 1 the loop does not run.
    for (int64_t start = n / 2 - 1; start >= 0; --start) sift(start, n);
    // The largest remaining element goes to the end of the shrinking heap, so the range fills with
    // sorted values from the back.
    for (int64_t end = n - 1; end > 0; --end) {
        swapAt(v, lo, lo + end);
        sift(0, end);
    }
}

// The k-th smallest (0-based) of the n NaN-free elements; afterwards every
// element after position k is at least as large. Three-way partitions
// around a median of three, so sorted and constant data take linear time;
// after too many rounds the rest is heap sorted, which bounds the worst
// case by n log n.
double selectKth(Strided v, int64_t n, int64_t k) {
    int64_t lo = 0;
    int64_t hi = n - 1;
    int64_t budget = 2;
    // Allows two rounds for each halving of n, plus two: n = 8 gives 8 partition rounds before the
    // heap sort takes over.
    for (int64_t m = n; m > 1; m /= 2) budget += 2;
    while (lo < hi) {
        if (budget-- <= 0) {
            // Sorting only lo .. hi is enough, because earlier rounds left nothing larger below
            // `lo` and nothing smaller above `hi`.
            heapSortRange(v, lo, hi);
            return v[k];
        }
        const int64_t mid = lo + (hi - lo) / 2;
        const double a = v[lo];
        const double b = v[mid];
        const double c = v[hi];
        double pivot = b;
        // The two comparisons agree when b lies between a and c. For a = 1, b = 3, c = 2 they
        // differ, the test for a fails too, and c = 2 becomes the pivot.
        if ((a <= b) == (b <= c)) {
            pivot = b;
        } else if ((b <= a) == (a <= c)) {
            pivot = a;
        } else {
            pivot = c;
        }
        int64_t lt = lo;
        int64_t i = lo;
        int64_t gt = hi;
        // Invariant: lo .. lt-1 is below the pivot, lt .. i-1 equals it, i .. gt is unexamined and
        // gt+1 .. hi is above it.
        while (i <= gt) {
            const double x = v[i];
            if (x < pivot) {
                swapAt(v, lt++, i++);
            } else if (x > pivot) {
                // `i` stays put because the element swapped in from `gt` has not been compared
                // yet.
                swapAt(v, i, gt--);
            } else {
                ++i;
            }
        }
        // The pivot is itself an element, so the equal band lt .. gt is never empty and each round
        // shrinks the range; if k falls inside the band, its value is already final.
        if (k < lt) {
            hi = lt - 1;
        } else if (k > gt) {
            lo = gt + 1;
        } else {
            return v[k];
        }
    }
    return v[k];
}

// Complex helpers of skewness and kurtosis.
struct Complex {
    double re;
    double im;
};

// The principal square root.
Complex principalSqrt(Complex w) {
    const double a = w.re;
    const double b = w.im;
    const double fa = std::fabs(a);
    const double fb = std::fabs(b);
    const double big = fa > fb ? fa : fb;
    const double small = fa > fb ? fb : fa;
    double modulus = 0.0;
    if (big != 0.0) {
        // Factoring out the larger part avoids squaring it, which could overflow or underflow
        // although the modulus itself is representable.
        const double q = small / big;
        modulus = big * std::sqrt(1.0 + q * q);
    }
    if (modulus == 0.0) return {0.0, 0.0};
    // Each sign of `a` uses the sum that cannot cancel and derives the other part by division. 3 +
    // 4i has modulus 5, so r = sqrt(4) = 2 and the result is 2 + 1i.
    if (a > 0) {
        const double r = std::sqrt((modulus + a) * 0.5);
        return {r, b * 0.5 / r};
    }
    double s = std::sqrt((modulus - a) * 0.5);
    // Giving `s` the sign of b keeps the real part b / (2s) from being negative: -3 - 4i gives s =
    // -2 and the root 1 - 2i.
    if (b < 0) s = -s;
    return {b * 0.5 / s, s};
}

// (B + Ai) / (c + di) by Smith's method.
Complex divideSmith(Complex num, Complex den) {
    const double B = num.re;
    const double A = num.im;
    const double c = den.re;
    const double d = den.im;
    // Dividing by the larger part keeps |q| at most 1 and avoids forming c² + d². Equal parts take
    // the second branch: (4 + 2i) / (1 + 1i) has q = 1, e = 2 and gives 3 - 1i.
    if (std::fabs(c) > std::fabs(d)) {
        const double q = d / c;
        const double e = c + d * q;
        return {(B + A * q) / e, (A - B * q) / e};
    }
    if (d != 0.0) {
        const double q = c / d;
        const double e = c * q + d;
        return {(B * q + A) / e, (A * q - B) / e};
    }
    if (std::isnan(d)) return {kNaN, kNaN};
    // Here d is zero and c is zero or NaN. A real numerator follows ordinary division, so 0 / 0
    // gives NaN and 1 / 0 infinity.
    if (A == 0.0) return {B / c, 0.0};
    return {kNaN, kNaN};
}

// Central moment of order p (p >= 2) of the vector, μ its mean.
double realMoment(const double* x, const Split& s, int64_t start, double mu, int64_t p) {
    double sum = 0.0;
    const double dp = double(p);
    const bool odd = (p % 2) != 0;
    for (int64_t a = 0; a < s.length; ++a) {
        const double xk = x[start + a * s.stride];
        double term = std::pow(std::fabs(xk - mu), dp);
        // The power was taken of the distance, so odd orders need the sign restored: xk = 1 with
        // mean 3 and p = 3 gives 8, then -8.
        if (odd && mu > xk) term = -term;
        sum += term;
    }
    return sum / double(s.length);
}

// Raises each deviation to the complex power p in polar form, so the result keeps a phase. A
// deviation of i adds -1 to the second moment, whereas the variance in `reduceComplex` adds its
// squared modulus, 1.
Complex complexMoment(const double* re, const double* im, const Split& s, int64_t start,
                      Complex mu, int64_t p) {
    double sr = 0.0;
    double si = 0.0;
    const double dp = double(p);
    for (int64_t a = 0; a < s.length; ++a) {
        const double u = re[start + a * s.stride] - mu.re;
        const double w = im[start + a * s.stride] - mu.im;
        const double rho = u * u + w * w;
        const double theta = std::atan2(w, u);
        // `rho` is the squared modulus, hence the exponent p / 2: 3 + 4i with p = 2 gives 25. A
        // zero deviation has log -infinity and exp turns that into 0, so it adds nothing.
        const double magnitude = std::exp(dp / 2.0 * std::log(rho));
        sr += magnitude * std::cos(dp * theta);
        si += magnitude * std::sin(dp * theta);
    }
    return {sr / double(s.length), si / double(s.length)};
}

// One element of a numeric reduction of a real vector.
double reduceReal(char op, double* x, const Split& s, int64_t start, uint8_t flag, int64_t order) {
    const int64_t n = s.length;
    auto at = [&](int64_t a) { return x[start + a * s.stride]; };
    switch (op) {
        case 's': {
            double acc = 0.0;
            for (int64_t a = 0; a < n; ++a) acc += at(a);
            return acc;
        }
        case 'p': {
            double acc = 1.0;
            for (int64_t a = 0; a < n; ++a) acc *= at(a);
            return acc;
        }
        // The selection moves elements within this vector only; the stride keeps it off the
        // neighbouring ones.
        case 'd': return selectMedian(x + start, n, s.stride);
        default: break;
    }
    // The remaining operations all need the mean first, which takes a separate pass before the
    // deviations are formed.
    double total = 0.0;
    for (int64_t a = 0; a < n; ++a) total += at(a);
    const double mu = total / double(n);
    switch (op) {
        case 'm': return mu;
        case 'v':
        case 't': {
            double acc = 0.0;
            for (int64_t a = 0; a < n; ++a) {
                const double dx = at(a) - mu;
                acc += dx * dx;
            }
            // A nonzero flag divides by n, zero by n - 1: the values 1 and 3 have squared
            // deviations summing to 2, giving 1 with the flag and 2 without.
            const double var = acc / (flag ? double(n) : double(n - 1));
            return op == 'v' ? var : std::sqrt(var);
        }
        case 'M':
            // Orders 0 and 1 are returned exactly, without the rounding residue that summing
            // deviations could leave.
            if (order == 0) return 1.0;
            if (order == 1) return 0.0;
            return realMoment(x, s, start, mu, order);
        case 'e': {
            const double m2 = realMoment(x, s, start, mu, 2);
            const double m3 = realMoment(x, s, start, mu, 3);
            // The values 0, 0, 3 have mean 1, m2 = 2 and m3 = 2, giving 2 / sqrt(8), about 0.707.
            // Constant data with an exact mean gives 0 / 0, which is NaN.
            return m3 / std::sqrt(m2 * m2 * m2);
        }
        case 'k': {
            const double m2 = realMoment(x, s, start, mu, 2);
            const double m4 = realMoment(x, s, start, mu, 4);
            return m4 / (m2 * m2);
        }
        default: return kNaN;
    }
}

// One element of a numeric reduction of a complex vector.
Complex reduceComplex(char op, double* re, double* im, const Split& s, int64_t start, uint8_t flag,
                      int64_t order) {
    const int64_t n = s.length;
    switch (op) {
        case 's': {
            Complex acc{0.0, 0.0};
            for (int64_t a = 0; a < n; ++a) {
                acc.re += re[start + a * s.stride];
                acc.im += im[start + a * s.stride];
            }
            return acc;
        }
        case 'p': {
            Complex acc{1.0, 0.0};
            for (int64_t a = 0; a < n; ++a) {
                const double u = re[start + a * s.stride];
                const double w = im[start + a * s.stride];
                acc = {acc.re * u - acc.im * w, acc.re * w + acc.im * u};
            }
            return acc;
        }
        // Only the real parts take part in the median; the imaginary block is neither read nor
        // reordered.
        case 'd': return {selectMedian(re + start, n, s.stride), 0.0};
        default: break;
    }
    Complex mu{0.0, 0.0};
    for (int64_t a = 0; a < n; ++a) {
        mu.re += re[start + a * s.stride];
        mu.im += im[start + a * s.stride];
    }
    mu.re /= double(n);
    mu.im /= double(n);
    switch (op) {
        case 'm': return mu;
        case 'v':
        case 't': {
            double acc = 0.0;
            for (int64_t a = 0; a < n; ++a) {
                const double u = re[start + a * s.stride] - mu.re;
                const double w = im[start + a * s.stride] - mu.im;
                acc += u * u + w * w;
            }
            const double var = acc / (flag ? double(n) : double(n - 1));
            return {op == 'v' ? var : std::sqrt(var), 0.0};
        }
        case 'M':
            if (order == 0) return {1.0, 0.0};
            if (order == 1) return {0.0, 0.0};
            return complexMoment(re, im, s, start, mu, order);
        case 'e': {
            const Complex m2 = complexMoment(re, im, s, start, mu, 2);
            const Complex m3 = complexMoment(re, im, s, start, mu, 3);
            // Taking the root first and cubing it gives m2 to the power 3/2 on the principal
            // branch.
            const Complex w = principalSqrt(m2);
            const double r = w.re;
            const double q = w.im;
            const Complex cube{r * r * r - 3.0 * r * q * q, 3.0 * r * r * q - q * q * q};
            return divideSmith(m3, cube);
        }
        case 'k': {
            const Complex m2 = complexMoment(re, im, s, start, mu, 2);
            const Complex m4 = complexMoment(re, im, s, start, mu, 4);
            const Complex square{m2.re * m2.re - m2.im * m2.im, 2.0 * m2.re * m2.im};
            return divideSmith(m4, square);
        }
        default: return {kNaN, kNaN};
    }
}

// Lets `sum` reject an unknown sub-code before it touches the stack; a new case in the reducers
// must be listed here too.
bool isNumericReduction(char op) {
    switch (op) {
        case 's': case 'p': case 'm': case 'd': case 'v': case 't': case 'M': case 'e': case 'k':
            return true;
        default: return false;
    }
}

// Truth of an integer element of the given width.
inline bool integerNonZero(const uint8_t* p, int64_t width) {
    // Bytes beyond `width` stay zero, so the test holds for each width up to 8 and for either byte
    // order.
    uint64_t bits = 0;
    std::memcpy(&bits, p, size_t(width));
    return bits != 0;
}

}  // namespace

double reduceRealVector(char op, const double* x, int64_t n) {
    // Sums, products and means only read their elements.
    return reduceReal(op, const_cast<double*>(x), Split{1, 1, n}, 0, 0, 0);
}

double selectMedian(double* values, int64_t count, int64_t stride) {
    if (count <= 0) return 0.0;
    Strided v{values, stride};
    if (count == 1) return v[0];
    // NaN must be caught first: it compares false both ways, so the partition would count it as
    // equal to the pivot.
    for (int64_t i = 0; i < count; ++i) {
        if (std::isnan(v[i])) return v[i];
    }
    if (count % 2 != 0) return selectKth(v, count, (count - 1) / 2);
    const int64_t k = count / 2 - 1;
    const double lower = selectKth(v, count, k);
    double upper = v[k + 1];
    // Selection leaves the upper half after k unsorted, so its minimum is the second middle value:
    // 4, 1, 3, 2 gives lower 2, upper 3 and the median 2.5.
    for (int64_t i = k + 2; i < count; ++i) {
        if (v[i] < upper) upper = v[i];
    }
    return (lower + upper) * 0.5;
}

int any(EngineContext* ctx, uint8_t subCode, int64_t nargin) {
    if (nargin < 1 || nargin > 2) return kErrIllegal;
    // The optional dimension lies on top of x, so x is at depth 1 with two arguments and at depth
    // 0 after the pop.
    const int64_t xDepth = nargin - 1;
    int64_t ndims = 0;
    const int64_t* dimsPtr = nullptr;
    if (int rc = getDims(ctx, xDepth, &ndims, &dimsPtr, nullptr)) {
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    reduce::ArrayView x;
    if (reduce::viewArray(ctx, xDepth, &x, false, true) != 0) return kErrWrongType47;
    if (x.tooManyDims) return kErrOutOfRangeArg;
    int64_t dim = -1;
    if (nargin == 2) {
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
    }
    if (x.count == 0) {
        popValue(ctx);
        uint8_t* p = nullptr;
        const int64_t one[2] = {1, 1};
        if (int rc = pushLogicalArray(ctx, 2, one, &p)) return rc;
        *p = subCode ? 1 : 0;
        return 0;
    }
    // Truth bytes over x's own data: byte k never lies beyond element k.
    uint8_t* truth = nullptr;
    if (x.cls == reduce::ArrayClass::Double) {
        truth = reinterpret_cast<uint8_t*>(x.re);
        for (int64_t k = 0; k < x.count; ++k) {
            const double r = x.re[k];
            bool t = r != 0.0 || std::isnan(r);
            if (x.im) {
                const double i = x.im[k];
                t = t || i != 0.0 || std::isnan(i);
            }
            truth[k] = t ? 1 : 0;
        }
    } else {
        // Ascending order matters: writing byte k touches element k / width, which is already read
        // or is the current one.
        truth = static_cast<uint8_t*>(x.data);
        for (int64_t k = 0; k < x.count; ++k) {
            truth[k] = integerNonZero(truth + k * x.width, x.width) ? 1 : 0;
        }
    }
    // A negative `dim` is replaced here, so `rdims` must be adjusted afterwards. For a 2-by-3
    // array along the second dimension there is one block of stride 2 and length 3, and the
    // vectors are elements 0, 2, 4 and 1, 3, 5.
    const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
    int64_t rdims[kMaxDims];
    for (int64_t k = 0; k < x.ndims; ++k) rdims[k] = x.dims[k];
    if (dim < x.ndims) rdims[dim] = 1;
    uint8_t* out = nullptr;
    if (int rc = pushLogicalArray(ctx, x.ndims, rdims, &out)) return rc;
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            // Starts from the neutral value, 1 for "and" and 0 for "or"; the bitwise steps rely on
            // truth bytes being exactly 0 or 1.
            uint8_t acc = subCode ? 1 : 0;
            for (int64_t a = 0; a < s.length; ++a) {
                const uint8_t t = truth[start + a * s.stride];
                if (subCode) {
                    acc = uint8_t(acc & t);
                } else {
                    acc = uint8_t(acc | t);
                }
            }
            out[b * s.stride + j] = acc;
        }
    }
    // x can go only now, since `truth` points into its data.
    dropValues(ctx, 1, 1);
    return 0;
}

int sum(EngineContext* ctx, char subCode, int64_t nargin) {
    if (!isNumericReduction(subCode)) return kErrIllegal;
    if (nargin < 1) return kErrIllegal;
    const int64_t xDepth = nargin - 1;
    int64_t ndimsProbe = 0;
    if (int rc = getDims(ctx, xDepth, &ndimsProbe, nullptr, nullptr)) {
        return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    reduce::ArrayView x;
    if (reduce::viewArray(ctx, xDepth, &x, false, false) != 0) return kErrWrongType47;
    if (x.tooManyDims) return kErrOutOfRangeArg;

    const bool twoOptions = subCode == 'v' || subCode == 't' || subCode == 'M';
    // Counts x itself: var, std and moment take their own option second, which moves the dimension
    // to third place.
    const int64_t dimPosition = twoOptions ? 3 : 2;
    const bool hasDim = nargin >= dimPosition;
    int64_t dim = -1;
    // Optional arguments are read from the top down, so the dimension must be popped before the
    // order or flag reaches depth 0.
    if (hasDim) {
        int64_t value = 0;
        if (int rc = getIntegerScalar(ctx, 0, 0, &value)) return rc;
        popValue(ctx);
        if (value < 1) return kErrBadDim;
        dim = value - 1;
    }
    int64_t order = 0;
    if (subCode == 'M') {
        if (nargin < 2) return kErrTooFewArgin;
        if (int rc = getIntegerScalar(ctx, 0, 0, &order)) return rc;
        popValue(ctx);
        if (order < 0) return kErrOutOfRangeArg;
    }
    uint8_t flag = 0;
    if ((subCode == 'v' || subCode == 't') && nargin >= 2) {
        if (int rc = getBoolean(ctx, 0, &flag)) return rc;
        popValue(ctx);
    }

    // Tested after the options are read, so an invalid dimension is reported for an empty x as
    // well.
    if (x.count == 0) {
        popValue(ctx);
        if (hasDim) return pushEmptyMatrix(ctx);
        if (subCode == 's') return pushRealScalar(ctx, 0.0);
        if (subCode == 'p') return pushRealScalar(ctx, 1.0);
        return pushNaN(ctx);
    }
    // Reducing single elements by these three changes nothing, so x stays in place. Median is left
    // out because it must still drop an imaginary part.
    if ((subCode == 's' || subCode == 'p' || subCode == 'm') && hasDim &&
        (dim >= x.ndims || x.dims[dim] == 1)) {
        return 0;  // x itself is the result
    }

    const Split s = reduce::splitDimension(x.ndims, x.dims, &dim);
    int64_t rdims[kMaxDims];
    for (int64_t k = 0; k < x.ndims; ++k) rdims[k] = x.dims[k];
    if (dim < x.ndims) rdims[dim] = 1;
    const bool realOnly = subCode == 'v' || subCode == 't' || subCode == 'd';
    const bool complexOut = x.im != nullptr && !realOnly;
    double* out = nullptr;
    double* outIm = nullptr;
    if (int rc = pushNewArray(ctx, x.ndims, rdims, &out, complexOut ? &outIm : nullptr)) return rc;
    for (int64_t b = 0; b < s.blocks; ++b) {
        for (int64_t j = 0; j < s.stride; ++j) {
            const int64_t start = reduce::vectorStart(s, b, j);
            // Results are packed with the reduced dimension removed: block b begins at b * stride,
            // not at b * length * stride as in x.
            const int64_t at = b * s.stride + j;
            if (x.im == nullptr) {
                out[at] = reduceReal(subCode, x.re, s, start, flag, order);
            } else {
                const Complex r = reduceComplex(subCode, x.re, x.im, s, start, flag, order);
                out[at] = r.re;
                if (outIm) outIm[at] = r.im;
            }
        }
    }
    dropValues(ctx, 1, 1);
    return 0;
}

}  // namespace zem
