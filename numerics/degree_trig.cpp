// Trigonometric functions with angles in degrees: the six direct functions
// and the six inverse ones, in place on the argument's data, and atan2d.
// The sub-code letter selects cosine ('c'), sine ('s') or tangent ('t');
// upper case adds a reciprocal (after a direct function, before an inverse
// one).

#include <cmath>
#include <limits>

#include "numerics/numerics_table.h"

namespace zem {

namespace {

// Converts arrays between degrees and trigonometric values, element by element. The two
// one-argument builtins decode their sub-code into a letter and a reciprocal flag, fetch pointers
// to the argument's parts and write each result over its element, so nothing is pushed. Real
// elements take the short real formulas, complex ones the exponential and logarithmic forms built
// on the helpers for division, modulus and square root. An inverse call on real data can switch to
// complex storage midway through its loop. The two-argument arctangent instead pushes a new array
// and then drops its operands.
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Bit 0x20 separates the ASCII cases: 'C' is 0x43 and 'c' is 0x63, so a clear bit means upper
// case.
bool isReciprocal(intptr_t code) { return (code & 0x20) == 0; }
char functionLetter(intptr_t code) { return char(code | 0x20); }
// Must run before the two decoders above, which would accept any number.
bool validCode(intptr_t code) {
    return code == 'c' || code == 's' || code == 't' || code == 'C' || code == 'S' || code == 'T';
}

// (p + iq) / (r + is) by Smith's method: the ratio of the smaller to the
// larger part of the divisor scales the division.
void divideComplex(double p, double q, double r, double s, double* re, double* im) {
    // Dividing by the larger part keeps |e| at most 1 and avoids squaring r or s. For 1 / (3 +
    // 4i), e = 0.75 and f = 6.25, giving 0.12 - 0.16i.
    if (std::fabs(s) <= std::fabs(r)) {
        const double e = s / r;
        const double f = r + s * e;
        *re = (p + q * e) / f;
        *im = (q - p * e) / f;
    } else {
        const double e = r / s;
        const double f = s + r * e;
        *re = (p * e + q) / f;
        *im = (q * e - p) / f;
    }
}

// 1 / (a + ib); 0 gives +Inf + 0i.
void reciprocal(double a, double b, double* re, double* im) {
    if (a == 0 && b == 0) {
        *re = kInf;
        *im = 0.0;
        return;
    }
    divideComplex(1.0, 0.0, a, b, re, im);
}

// Exact multiples are tested in degrees because x * kDegToRad is rounded: the cosine of 90 would
// otherwise come out near 6e-17. The exact 0 also makes the reciprocal at 90 a true Inf.
double directReal(char letter, double x) {
    switch (letter) {
        case 'c':
            if (std::fmod(std::fabs(x), 180.0) == 90.0) return 0.0;
            return std::cos(x * kDegToRad);
        case 's':
            if (std::fmod(x, 180.0) == 0) return 0.0;
            return std::sin(x * kDegToRad);
        default:
            if (std::fmod(x, 180.0) == 0) return 0.0;
            return std::tan(x * kDegToRad);
    }
}

// With v = e^b and w = e^-b, (v + w) / 2 is cosh b and (v - w) / 2 is sinh b.
void directComplex(char letter, double x, double y, double* re, double* im) {
    const double a = x * kDegToRad;
    const double b = y * kDegToRad;
    const double v = std::exp(b);
    const double w = 1.0 / v;
    switch (letter) {
        case 'c':
            *re = 0.5 * (v + w) * std::cos(a);
            *im = 0.5 * std::sin(a) * (w - v);
            return;
        case 's':
            *re = 0.5 * std::sin(a) * (v + w);
            *im = 0.5 * (v - w) * std::cos(a);
            return;
        default:
            // Sine over cosine; the factor 0.5 common to both is left out since it cancels.
            divideComplex(std::sin(a) * (v + w), std::cos(a) * (v - w), std::cos(a) * (v + w),
                          -std::sin(a) * (v - w), re, im);
            return;
    }
}

// |a + ib| scaled by the larger part.
double modulus(double a, double b) {
    const double fa = std::fabs(a);
    const double fb = std::fabs(b);
    const double big = fa > fb ? fa : fb;
    const double small = fa > fb ? fb : fa;
    if (big == 0) return 0.0;
    // Returns before the ratio, which would be NaN when both parts are infinite.
    if (std::isinf(big)) return kInf;
    const double r = small / big;
    return big * std::sqrt(1.0 + r * r);
}

// Root with a non-negative real part. The sign of r picks which part is computed first, so m and
// |r| are added, never subtracted, and the divisor is not 0. For -3 - 4i, m = 5, the imaginary
// part is -2 and the real part -4 / -4 = 1.
void principalSqrt(double r, double i, double* re, double* im) {
    if (r == 0 && i == 0) {
        *re = 0.0;
        *im = 0.0;
        return;
    }
    const double m = modulus(r, i);
    if (r > 0) {
        *re = std::sqrt((m + r) / 2.0);
        *im = i / (2.0 * *re);
    } else {
        *im = std::sqrt((m - r) / 2.0);
        if (i < 0) *im = -*im;
        *re = i / (2.0 * *im);
    }
}

void inverseComplex(char letter, double x, double y, double* re, double* im) {
    if (letter == 't') {
        // 4x^2 + d^2 equals (x^2 + (1+y)^2)(x^2 + (1-y)^2), so the difference of logarithms below
        // leaves half the log of the ratio of those two factors.
        const double d = 1.0 - x * x - y * y;
        *re = kRadToDeg * 0.5 * std::atan2(2.0 * x, d);
        *im = kRadToDeg * 0.5 *
              (std::log(x * x + (1.0 + y) * (1.0 + y)) - 0.5 * std::log(4.0 * x * x + d * d));
        return;
    }
    // s = sqrt(1 - z^2); the result is -i ln(u), hence the angle of u as real part and -ln|u| as
    // imaginary part.
    double sr = 0.0, si = 0.0;
    principalSqrt(1.0 - x * x + y * y, -2.0 * x * y, &sr, &si);
    double ur, ui;
    if (letter == 'c') {  // u = z + i s
        ur = x - si;
        ui = y + sr;
    } else {  // u = i z + s
        ur = -y + sr;
        ui = x + si;
    }
    *re = kRadToDeg * std::atan2(ui, ur);
    *im = -kRadToDeg * std::log(modulus(ur, ui));
}

}  // namespace

int degreeTrigBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    if (!validCode(data)) return kErrIllegal;
    double* re = nullptr;
    double* im = nullptr;
    int64_t count = 0;
    if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != 0) return kErrWrongType47;
    const char letter = functionLetter(data);
    const bool flip = isReciprocal(data);
    for (int64_t i = 0; i < count; ++i) {
        if (im == nullptr) {
            const double r = directReal(letter, re[i]);
            re[i] = flip ? 1.0 / r : r;
        } else {
            double a, b;
            directComplex(letter, re[i], im[i], &a, &b);
            // Inputs and outputs may be the same variables, since reciprocal takes its operands by
            // value.
            if (flip) reciprocal(a, b, &a, &b);
            re[i] = a;
            im[i] = b;
        }
    }
    return 0;
}

int inverseDegreeTrigBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin < 1) return kErrTooFewArgin;
    if (nargin > 1) return kErrTooManyArgin;
    if (!validCode(data)) return kErrIllegal;
    double* re = nullptr;
    double* im = nullptr;
    int64_t count = 0;
    if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != 0) return kErrWrongType47;
    const char letter = functionLetter(data);
    const bool flip = isReciprocal(data);
    if (im != nullptr) {
        for (int64_t i = 0; i < count; ++i) {
            double x = re[i], y = im[i];
            if (flip) reciprocal(x, y, &x, &y);
            inverseComplex(letter, x, y, &re[i], &im[i]);
        }
        return 0;
    }
    for (int64_t i = 0; i < count; ++i) {
        double x = re[i];
        // Inverting first lets the range test below see the real operand: an inverse secant of 2
        // becomes the arccosine of 0.5, 60 degrees, while one of 0.5 becomes that of 2 and turns
        // complex.
        if (flip) x = 1.0 / x;
        if (letter == 't') {
            re[i] = std::atan(x) * kRadToDeg;
            continue;
        }
        // NaN stays a real NaN; only |x| > 1 needs a complex result.
        if (std::isnan(x) || (x >= -1.0 && x <= 1.0)) {
            re[i] = (letter == 'c' ? std::acos(x) : std::asin(x)) * kRadToDeg;
            continue;
        }
        // Runs once, at the first element out of range. Elements with a real result store only
        // re[i], so their imaginary part stays as makeTopComplex left it.
        if (im == nullptr) {
            void* imag = nullptr;
            if (int rc = makeTopComplex(ctx, &imag)) {
                re[i] = x;
                return rc;
            }
            // The pointers fetched earlier describe the real value, so all are read again before
            // the loop goes on.
            if (getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im) != 0 || im == nullptr) {
                return kErrIllegal;
            }
        }
        // ln(|x| + sqrt(x^2 - 1)) written as acosh(|x|): no cancellation and
        // no overflow of x^2 for large |x|.
        const double g = kRadToDeg * std::acosh(std::fabs(x));
        // The signs agree with inverseComplex for a zero imaginary part: arccosine of 2 gives 0 +
        // 75.456i, arcsine of 2 gives 90 - 75.456i.
        if (letter == 'c') {
            re[i] = x >= 0 ? 0.0 : 180.0;
            im[i] = x >= 0 ? g : -g;
        } else {
            re[i] = x > 0 ? 90.0 : -90.0;
            im[i] = x > 0 ? -g : g;
        }
    }
    return 0;
}

int atan2dBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 2) return kErrTooFewArgin;
    if (nargin > 2) return kErrTooManyArgin;
    int64_t ndims = 2, dims[kMaxDims], count = 0;
    double* re[2] = {};
    uint8_t nonScalar[2] = {};
    int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nonScalar);
    // Reports a wrong type with the same code as the other two builtins here.
    if (rc == kErrWrongType) rc = kErrWrongType47;
    if (rc != 0) return rc;
    double* out = nullptr;
    if (int prc = pushNewArray(ctx, ndims, dims, &out, nullptr)) return prc;
    for (int64_t i = 0; i < count; ++i) {
        // A scalar operand is reused for every element of the other one.
        const double y = nonScalar[0] ? re[0][i] : re[0][0];
        const double x = nonScalar[1] ? re[1][i] : re[1][0];
        // Both signs count, so the quadrant is kept: y = 1, x = -1 gives 135, where atan(y / x)
        // would give -45.
        out[i] = std::atan2(y, x) * kRadToDeg;
    }
    // The operands lie beneath the result and are read by the loop, so they can go only now.
    dropValues(ctx, 1, 2);
    return 0;
}

}  // namespace zem
