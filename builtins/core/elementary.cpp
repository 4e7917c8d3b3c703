// Element-wise elementary functions of double values, in place on the top
// value's data.

#include "builtins/core/elementary.h"

#include <cmath>
#include <limits>

#include "builtins/core/elementary_loop.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// Turns each elementary opcode into a loop over the doubles of the value on top of the engine's
// stack. installElementaryBuiltins ties the opcodes to handleElementary, which picks one public
// function and, for a family, a mode letter. The one-argument functions get their pointers from
// topDoubleTarget and overwrite the elements, while the two-argument ones push a new array and
// then drop the arguments beneath it. The formulas for one element sit in small helpers, and
// scaledModulus underlies the complex modulus, sign, logarithm and square root.
constexpr double kPi = 3.141592653589793;
// Factors that carry a natural logarithm, or the angle that goes with it, over to base 10 and base
// 2.
constexpr double kInvLn10 = 0.4342944819032518;
constexpr double kInvLn2 = 1.4426950408889634;
// pi times 1/ln 10 and 1/ln 2: the imaginary parts of log10 and log2 of a
// negative number.
constexpr double kPiInvLn10 = 1.3643763538418412;
constexpr double kPiInvLn2 = 4.532360141827194;

// Logarithm of a positive magnitude in the base the mode names; the C
// library's log2 and log10 give exact results at exact powers.
inline double logOfMagnitude(char mode, double m) {
    switch (mode) {
    case '1': return std::log10(m);
    case '2': return std::log2(m);
    default: return std::log(m);
    }
}

// Scales the imaginary part only: atan2 gives the angle of a natural logarithm, while
// logOfMagnitude already works in the target base.
inline double logScale(char mode) {
    return mode == '1' ? kInvLn10 : mode == '2' ? kInvLn2 : 1.0;
}

// Plain complex division (p + qi) / (r + si).
inline void plainDivide(double p, double q, double r, double s, double* re, double* im) {
    // Multiplies above and below by r - si. For (1 + 2i) / (3 + 4i) den is 25 and the result is
    // 11/25 + 2/25 i.
    const double den = r * r + s * s;
    *re = (p * r + q * s) / den;
    *im = (q * r - p * s) / den;
}

// One real element of the exp/log family; false when the value is real.
bool expLogReal(char mode, double x, double* re, double* im) {
    switch (mode) {
    case 'e':
        *re = x == std::numeric_limits<double>::infinity() ? x : std::exp(x);
        return false;
    case 'E': {
        // Computes (u - 1) * x / ln u instead of u - 1. For small x the rounding error of u enters
        // both u - 1 and ln u and largely cancels, where the plain difference would lose most
        // digits.
        const double u = x == std::numeric_limits<double>::infinity() ? x : std::exp(x);
        // The formula breaks at three values of u, so each is answered directly: 0 (its logarithm
        // is infinite), 1 (0 / 0, with x so small that it is its own answer) and infinity
        // (infinity times 0).
        if (u == 0) {
            *re = -1;
        } else if (u == 1) {
            *re = x;
        } else if (std::isinf(u)) {
            *re = u;
        } else {
            // x / ln u is close to 1: taking it first keeps the product
            // from overflowing near the top of the range.
            *re = (u - 1) * (x / std::log(u));
        }
        return false;
    }
    case 'L': {
        // 1 + x loses low digits of x. The factor x / (u - 1) compares the true x with the part
        // that survived in u and corrects the logarithm by it.
        const double u = 1 + x;
        // The argument of the logarithm is negative here, so the result is ln|u| + pi i. For x =
        // -3, u is -2, ratio is 1 and the result is ln 2 + pi i.
        if (x < -1) {
            const double ratio = x / (u - 1);
            *re = std::log(-u) * ratio;
            *im = kPi * ratio;
            return true;
        }
        // u == 1 means x vanished in the sum, and u - 1 would be a zero divisor; ln(1 + x) is then
        // x to double precision.
        if (u == 1) {
            *re = x;
        } else if (x == std::numeric_limits<double>::infinity()) {
            *re = x;
        } else {
            *re = std::log(u) * (x / (u - 1));
        }
        return false;
    }
    case 's':
        // Negative zero is not below zero, so it takes the real branch and does not turn the whole
        // array complex.
        if (x < 0) {
            *re = 0;
            *im = std::sqrt(-x);
            return true;
        }
        *re = std::sqrt(x);
        return false;
    default:  // 'l', '1', '2'
        // Zero is not negative either: it goes to the real branch and gives minus infinity.
        if (x < 0) {
            *re = logOfMagnitude(mode, -x);
            *im = mode == '1' ? kPiInvLn10 : mode == '2' ? kPiInvLn2 : kPi;
            return true;
        }
        *re = logOfMagnitude(mode, x);
        return false;
    }
}

void expLogComplex(char mode, double x, double y, double* re, double* im) {
    switch (mode) {
    case 'e': {
        const double e = std::exp(x);
        *re = e * std::cos(y);
        *im = e * std::sin(y);
        return;
    }
    case 'E': {
        // w = exp(z) in parts, for (w - 1) * z / ln w, the complex counterpart of the real branch.
        const double e = std::exp(x);
        const double wr = e * std::cos(y);
        const double wi = e * std::sin(y);
        // Both special cases avoid a useless logarithm: w = 0 has an infinite one, and w = 1 has a
        // zero one that would become the divisor.
        if (wr == 0 && wi == 0) {
            *re = -1;
            *im = 0;
        } else if (wr == 1 && wi == 0) {
            *re = x;
            *im = y;
        } else {
            const double lr = std::log(scaledModulus(wr, wi));
            const double li = std::atan2(wi, wr);
            // The product (w - 1) * z multiplied out; ln w then divides it.
            const double pr = (wr - 1) * x - wi * y;
            const double pi = (wr - 1) * y + wi * x;
            plainDivide(pr, pi, lr, li, re, im);
        }
        return;
    }
    case 'L': {
        const double ur = 1 + x;
        // With u exactly 1 the divisor u - 1 below would be zero, so z itself is the answer.
        if (ur == 1 && y == 0) {
            *re = x;
            *im = y;
            return;
        }
        // Half the logarithm of the squared modulus is the logarithm of the modulus, which saves a
        // square root.
        const double lr = std::log(ur * ur + y * y) / 2;
        const double li = std::atan2(y, ur);
        const double pr = x * lr - y * li;
        const double pi = x * li + y * lr;
        // Divides by the parts of the rounded u - 1, not by z, so that the error made in 1 + x is
        // corrected as in the real branch.
        plainDivide(pr, pi, ur - 1, y, re, im);
        return;
    }
    case 's':
        principalRoot(x, y, re, im);
        return;
    default: {  // 'l', '1', '2'
        // The logarithm of the modulus, taken from the scaled modulus so that
        // large parts do not overflow when squared.
        const double m = scaledModulus(x, y);
        *re = logOfMagnitude(mode, m);
        *im = std::atan2(y, x) * logScale(mode);
        return;
    }
    }
}

double roundOne(char mode, double v) {
    switch (mode) {
    case 'f': return std::floor(v);
    case 'c': return std::ceil(v);
    // Toward zero: 2.7 becomes 2 and -2.7 becomes -2.
    case 't': return v >= 0 ? std::floor(v) : std::ceil(v);
    default: return roundHalfUp(v);
    }
}

}  // namespace

double scaledModulus(double p, double q) {
    // Without this test the ratio below would be 0 / 0.
    if (p == 0 && q == 0) return 0;
    const double a = std::fabs(p);
    const double b = std::fabs(q);
    // An infinite part makes the modulus infinite, even beside a NaN or a
    // second infinity (whose ratio would be NaN).
    if (std::isinf(a) || std::isinf(b)) return std::numeric_limits<double>::infinity();
    // The larger part is factored out, so the ratio squared is at most 1. For 3 and 4 the ratio is
    // 0.75 and the result is 4 * sqrt(1.5625) = 5. With a NaN part the comparison is false and the
    // NaN passes through the ratio below.
    if (a >= b) {
        const double r = q / p;
        return a * std::sqrt(r * r + 1);
    }
    const double r = p / q;
    return b * std::sqrt(r * r + 1);
}

void principalRoot(double f, double g, double* re, double* im) {
    const double m = scaledModulus(f, g);
    // A zero modulus would make the divisor in either branch below zero.
    if (m == 0) {
        *re = 0;
        *im = 0;
        return;
    }
    // The sign of f decides which part comes from the square root, so that m and |f| are added and
    // never cancel; the other part follows from 2 * re * im = g. For 3 + 4i, m is 5, re is sqrt(4)
    // = 2 and im is 4 / 4 = 1.
    if (f > 0) {
        *re = std::sqrt((m + f) / 2);
        *im = g / (2 * *re);
    } else {
        // For -3 + 4i, s is sqrt(4) = 2, so im is 2 and re is 4 / 4 = 1. The imaginary part takes
        // the sign of g, a negative zero included, which keeps the real part from being negative.
        const double s = std::sqrt((m - f) / 2);
        *im = std::signbit(g) ? -s : s;
        *re = g / (2 * *im);
    }
}

int elementAbs(EngineContext* ctx) {
    DoubleTarget t;
    if (int rc = topDoubleTarget(ctx, &t)) return rc;
    if (t.im == nullptr) {
        for (int64_t k = 0; k < t.count; ++k) t.re[k] = std::fabs(t.re[k]);
        return 0;
    }
    for (int64_t k = 0; k < t.count; ++k) t.re[k] = scaledModulus(t.re[k], t.im[k]);
    // The value may become real only after the loop, which still reads the imaginary parts.
    return makeTopReal(ctx);
}

int elementAngle(EngineContext* ctx) {
    DoubleTarget t;
    if (int rc = topDoubleTarget(ctx, &t)) return rc;
    if (t.im == nullptr) {
        for (int64_t k = 0; k < t.count; ++k) t.re[k] = t.re[k] >= 0 ? 0.0 : kPi;
        return 0;
    }
    for (int64_t k = 0; k < t.count; ++k) t.re[k] = std::atan2(t.im[k], t.re[k]);
    return makeTopReal(ctx);
}

int elementSign(EngineContext* ctx) {
    DoubleTarget t;
    if (int rc = topDoubleTarget(ctx, &t)) return rc;
    if (t.im == nullptr) {
        for (int64_t k = 0; k < t.count; ++k) {
            const double x = t.re[k];
            t.re[k] = x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0;
        }
        return 0;
    }
    for (int64_t k = 0; k < t.count; ++k) {
        const double x = t.re[k];
        const double y = t.im[k];
        // Zero stays zero; dividing by its modulus would give NaN.
        if (x == 0 && y == 0) continue;
        // The modulus is scaled so that large parts do not overflow when
        // squared (a NaN part still gives NaN parts).
        const double r = std::isnan(x) || std::isnan(y) ? std::nan("") : scaledModulus(x, y);
        // Scales the element to modulus 1: 3 + 4i becomes 0.6 + 0.8i.
        t.re[k] = x / r;
        t.im[k] = y / r;
    }
    return 0;
}

int roundElements(EngineContext* ctx, char mode) {
    DoubleTarget t;
    if (int rc = topDoubleTarget(ctx, &t)) return rc;
    for (int64_t k = 0; k < t.count; ++k) t.re[k] = roundOne(mode, t.re[k]);
    // The parts are rounded independently: mode 'r' takes 1.5 - 2.5i to 2 - 2i.
    if (t.im) {
        for (int64_t k = 0; k < t.count; ++k) t.im[k] = roundOne(mode, t.im[k]);
    }
    return 0;
}

int expLogElements(EngineContext* ctx, char mode) {
    DoubleTarget t;
    if (int rc = topDoubleTarget(ctx, &t)) return rc;
    if (t.im != nullptr) {
        for (int64_t k = 0; k < t.count; ++k) {
            // The inputs are passed by value, so the outputs may point at the same two elements.
            expLogComplex(mode, t.re[k], t.im[k], &t.re[k], &t.im[k]);
        }
        return 0;
    }
    // A real array stays real until an element reports a complex result: the log of [1 2] stays
    // real, while that of [1 -1] turns complex at the second element.
    return forEachRealElement(ctx, &t, [mode](double x, double* re, double* im) {
        return expLogReal(mode, x, re, im);
    });
}

int realLogSqrt(EngineContext* ctx, char mode) {
    if (ctx->descriptorTop < 3) return kErrWrongType47;
    // Any imaginary part is discarded before the loop, so only real parts reach the functions.
    if (makeTopReal(ctx) != 0) return kErrWrongType47;
    DoubleTarget t;
    if (topDoubleTarget(ctx, &t) != 0) return kErrWrongType;
    for (int64_t k = 0; k < t.count; ++k) {
        // A negative element gives NaN here, where expLogElements would make the value complex.
        t.re[k] = mode == 's' ? std::sqrt(t.re[k]) : std::log(t.re[k]);
    }
    return 0;
}

int atan2Elements(EngineContext* ctx) {
    // A value takes three descriptor words, so two arguments need six.
    if (ctx->descriptorTop < 6) return kErrWrongType47;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t count = 0;
    double* re[2];
    double* im[2];
    uint8_t nonScalar[2];
    int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, im, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nonScalar);
    if (rc == kErrWrongType) return kErrWrongType47;
    if (rc != 0) return rc;
    double* out = nullptr;
    if (int e = pushNewArray(ctx, ndims, dims, &out, nullptr)) return e;
    // A step of 0 repeats a scalar operand for every k, and a step of 1 walks through an array.
    const int64_t sy = nonScalar[0] ? 1 : 0;
    const int64_t sx = nonScalar[1] ? 1 : 0;
    // Only the real parts take part; im is fetched but not read.
    for (int64_t k = 0; k < count; ++k) out[k] = std::atan2(re[0][k * sy], re[1][k * sx]);
    // The result is on top, and the two arguments under it go. This must follow the loop, which
    // reads from them.
    dropValues(ctx, 1, 2);
    return 0;
}

int roundn(EngineContext* ctx) {
    if (ctx->descriptorTop < 6) return kErrWrongType47;
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t count = 0;
    double* re[2];
    double* im[2];
    uint8_t nonScalar[2];
    int rc = getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, im, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nonScalar);
    if (rc == kErrWrongType) return kErrWrongType47;
    if (rc != 0) return rc;
    const int64_t sx = nonScalar[0] ? 1 : 0;
    const int64_t sn = nonScalar[1] ? 1 : 0;
    // An exponent qualifies when it is a whole number with no imaginary part; a NaN fails because
    // it does not equal itself.
    auto integral = [&](int64_t k) {
        const double n = re[1][k * sn];
        return roundHalfUp(n) == n && (im[1] == nullptr || im[1][k * sn] == 0);
    };
    if (sn == 0) {
        // One exponent for the whole array.
        if (!integral(0)) return kErrNonIntArg;
        const double n = re[1][0];
        // The unit is too small to matter: dropping n leaves x untouched as the result.
        if (n < -310) {
            popValue(ctx);
            return 0;
        }
        // The unit is too large, so every element becomes 0; the result is real even for a complex
        // x.
        if (n > 310) {
            if (int e = pushNewArray(ctx, ndims, dims, nullptr, nullptr)) return e;
            DoubleTarget t;
            topDoubleTarget(ctx, &t);
            for (int64_t k = 0; k < t.count; ++k) t.re[k] = 0;
            dropValues(ctx, 1, 2);
            return 0;
        }
    }
    double* outRe = nullptr;
    double* outIm = nullptr;
    if (int e = pushNewArray(ctx, ndims, dims, &outRe, im[0] ? &outIm : nullptr)) return e;
    for (int64_t k = 0; k < count; ++k) {
        // With an array of exponents each one is checked as it is reached; a scalar one has
        // already passed.
        if (!integral(k)) return kErrNonIntArg;
        const double n = re[1][k * sn];
        const double xr = re[0][k * sx];
        const double xi = im[0] ? im[0][k * sx] : 0.0;
        double rr = xr;
        double ri = xi;
        if (n > 310) {
            rr = 0;
            ri = 0;
        } else if (n >= -310) {
            const double d = std::pow(10.0, n);
            // Counts in units of d, rounds and scales back. With n = 2, 1250 is 12.5 units, which
            // round to 13 and give 1300; -250 is -2.5 units and gives -200.
            rr = roundHalfUp(xr / d) * d;
            ri = roundHalfUp(xi / d) * d;
        }
        outRe[k] = rr;
        if (outIm) outIm[k] = ri;
    }
    dropValues(ctx, 1, 2);
    return 0;
}

// ---------------------------------------------------------------------------
// Opcode handlers

namespace {

// One handler serves all the opcodes in the table below, so a new opcode needs both a case here
// and an entry there; an entry without a case answers kErrIllegal.
int handleElementary(EngineContext* ctx, int64_t opcode, int64_t, int64_t) {
    switch (opcode) {
    case kOpAbs: return elementAbs(ctx);
    case kOpAngle: return elementAngle(ctx);
    case kOpSign: return elementSign(ctx);
    case kOpFix: return roundElements(ctx, 't');
    case kOpFloor: return roundElements(ctx, 'f');
    case kOpCeil: return roundElements(ctx, 'c');
    case kOpRound: return roundElements(ctx, 'r');
    case kOpExp: return expLogElements(ctx, 'e');
    case kOpExpm1: return expLogElements(ctx, 'E');
    case kOpLog: return expLogElements(ctx, 'l');
    case kOpLog10: return expLogElements(ctx, '1');
    case kOpLog1p: return expLogElements(ctx, 'L');
    case kOpLog2: return expLogElements(ctx, '2');
    case kOpSqrt: return expLogElements(ctx, 's');
    case kOpReallog: return realLogSqrt(ctx, 'l');
    case kOpRealsqrt: return realLogSqrt(ctx, 's');
    case kOpAtan2: return atan2Elements(ctx);
    case kOpRoundn: return roundn(ctx);
    default: return kErrIllegal;
    }
}

}  // namespace

void installElementaryBuiltins() {
    static const InlineOpEntry entries[] = {
        {kOpAbs, handleElementary},     {kOpAngle, handleElementary},
        {kOpSign, handleElementary},    {kOpFix, handleElementary},
        {kOpFloor, handleElementary},   {kOpCeil, handleElementary},
        {kOpRound, handleElementary},   {kOpExp, handleElementary},
        {kOpExpm1, handleElementary},   {kOpLog, handleElementary},
        {kOpLog10, handleElementary},   {kOpLog1p, handleElementary},
        {kOpLog2, handleElementary},    {kOpSqrt, handleElementary},
        {kOpReallog, handleElementary}, {kOpRealsqrt, handleElementary},
        {kOpAtan2, handleElementary},   {kOpRoundn, handleElementary},
    };
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
}

double roundHalfUp(double x) {
    // 2.5 has floor 2 and remainder 0.5, giving 3; -2.5 has floor -3 and remainder 0.5, giving -2.
    // For an infinity the remainder is NaN, the comparison fails and the floor is returned as it
    // is.
    const double r = std::floor(x);
    // x - r is exact for every finite x; an infinity or NaN stays itself.
    return x - r >= 0.5 ? r + 1 : r;
}

}  // namespace zem
