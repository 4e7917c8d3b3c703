// Circular and hyperbolic functions of double values, in place on the top
// value's data.

#include "builtins/core/trig.h"

#include <cmath>
#include <limits>

#include "builtins/core/elementary.h"
#include "builtins/core/elementary_loop.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

// 1 / (a + bi) by scaled division; 1/0 is +Inf + 0i.
void reciprocalComplex(double a, double b, double* re, double* im) {
    if (std::fabs(b) < std::fabs(a)) {
        const double r = b / a;
        const double t = 1 / (a + b * r);
        *re = t;
        *im = -r * t;
    } else if (!(b == 0)) {
        const double r = a / b;
        const double t = 1 / (b + a * r);
        *re = r * t;
        *im = -t;
    } else {
        *re = a == 0 ? std::numeric_limits<double>::infinity() : 1 / a;
        *im = 0;
    }
}

// ---- inverse functions of complex arguments -------------------------------
//
// The textbook forms (a logarithm of z + sqrt(z^2 - 1) and the like) square
// the argument, which overflows for moduli near 1e154 and above, and they
// subtract nearly equal terms far from the origin and near the branch
// points. The kernels below work on a + ib in the first quadrant (a, b >= 0,
// both finite) with rearranged forms that do neither; the callers restore
// the signs, which keeps every function on the branch of its textbook form.

constexpr double kLn2 = 0.6931471805599453;
constexpr double kEpsilon = std::numeric_limits<double>::epsilon();

struct InverseSineParts {
    double asinRe;  // real part of asin(a + ib), in [0, pi/2]
    double acosRe;  // real part of acos(a + ib), in [0, pi/2]
    double im;      // asin(a + ib) = asinRe + i im, acos(a + ib) = acosRe - i im
};

// With A = (|z + 1| + |z - 1|) / 2 and B = a / A: asin(a + ib) =
// asin(B) + i ln(A + sqrt(A^2 - 1)). Near B = 1 the real part is taken as
// an arctangent of a / sqrt((A + a)(A - a)), near A = 1 the imaginary part
// as log1p of A - 1, both differences written without cancellation. Where a
// or b is so large or so small that the squares inside would overflow or
// underflow, the leading terms of the expansions are used; what they leave
// out is below the rounding of the result.
InverseSineParts inverseSineParts(double a, double b) {
    static const double safeMax = std::sqrt(std::numeric_limits<double>::max()) / 8;
    static const double safeMin = 4 * std::sqrt(std::numeric_limits<double>::min());
    constexpr double kACross = 1.5;
    constexpr double kBCross = 0.6417;
    InverseSineParts out{};
    if (b == 0) {
        if (a <= 1) {
            out.asinRe = std::asin(a);
            out.acosRe = std::acos(a);
            out.im = 0;
        } else {
            out.asinRe = kHalfPi;
            out.acosRe = 0;
            out.im = std::acosh(a);
        }
        return out;
    }
    const double ap1 = a + 1;
    const double am1 = a - 1;
    if (a < safeMax && a > safeMin && b < safeMax && b > safeMin) {
        const double bb = b * b;
        const double r = std::hypot(ap1, b);  // |z + 1|
        const double s = std::hypot(am1, b);  // |z - 1|
        const double A = (r + s) / 2;
        const double B = a / A;
        if (B <= kBCross) {
            out.asinRe = std::asin(B);
            out.acosRe = std::acos(B);
        } else {
            // q = sqrt((A + a)(A - a)) = A * sqrt(1 - B^2), with A - a
            // written as a sum of positive terms.
            const double apa = A + a;
            double q = 0;
            if (a <= 1) {
                q = std::sqrt(apa * (bb / (r + ap1) + (s - am1)) / 2);
            } else {
                q = b * std::sqrt((apa / (r + ap1) + apa / (s + am1)) / 2);
            }
            out.asinRe = std::atan(a / q);
            out.acosRe = std::atan(q / a);
        }
        if (A <= kACross) {
            // A - 1 as a sum of positive terms.
            const double Am1 = a < 1 ? (bb / (r + ap1) + bb / (s - am1)) / 2
                                     : (bb / (r + ap1) + (s + am1)) / 2;
            out.im = std::log1p(Am1 + std::sqrt(Am1 * (A + 1)));
        } else {
            out.im = std::log(A + std::sqrt(A * A - 1));
        }
        return out;
    }
    if (b <= kEpsilon * std::fabs(am1)) {
        // b is negligible beside the distance to the branch point 1.
        if (a < 1) {
            out.asinRe = std::asin(a);
            out.acosRe = std::acos(a);
            out.im = b / std::sqrt(ap1 * (1 - a));
        } else {
            out.asinRe = kHalfPi;
            if (std::numeric_limits<double>::max() / ap1 > am1) {
                out.acosRe = b / std::sqrt(am1 * ap1);
                out.im = std::log1p(am1 + std::sqrt(ap1 * am1));
            } else {
                out.acosRe = b / a;
                out.im = kLn2 + std::log(a);
            }
        }
    } else if (b <= safeMin) {
        // Here a is exactly 1: asin(1 + ib) = pi/2 - sqrt(b) + i sqrt(b)
        // to within b^(3/2).
        const double root = std::sqrt(b);
        out.asinRe = kHalfPi - root;
        out.acosRe = root;
        out.im = root;
    } else if (kEpsilon * b - 1 >= a) {
        // a is negligible beside b, and b is huge.
        out.asinRe = a / b;
        out.acosRe = kHalfPi;
        out.im = kLn2 + std::log(b);
    } else if (a > 1) {
        // a or b is huge: asin z = pi/2 - arg z + i ln(2|z|) to within |z|^-2.
        out.asinRe = std::atan(a / b);
        out.acosRe = std::atan(b / a);
        const double ratio = a / b;
        out.im = kLn2 + std::log(b) + std::log1p(ratio * ratio) / 2;
    } else {
        // a is tiny: asin(a + ib) = a / sqrt(1 + b^2) + i asinh(b).
        const double root = std::sqrt(1 + b * b);
        out.asinRe = a / root;
        out.acosRe = kHalfPi;
        out.im = std::log1p(2 * b * (b + root)) / 2;
    }
    return out;
}

struct InverseTangentParts {
    double re;  // atanh(a + ib) = re + i im
    double im;
};

// atanh(a + ib) = ln(|1 + z| / |1 - z|) / 2 + i arg(1 - |z|^2 + 2ib) / 2,
// the real part as log1p(4a / |1 - z|^2) / 4. Beyond 2^500 the squares
// would overflow and atanh z = 1/z + i pi/2 to within |z|^-3; where |1 - z|^2
// would underflow (z within 2^-500 of 1) the logarithms are taken apart.
InverseTangentParts inverseTangentParts(double a, double b) {
    constexpr double kLarge = 0x1p500;
    constexpr double kSmall = 0x1p-500;
    InverseTangentParts out{};
    if (a > kLarge || b > kLarge) {
        const double m = a > b ? a : b;
        const double as = a / m;
        const double bs = b / m;
        out.re = as / (as * as + bs * bs) / m;
        out.im = kHalfPi;
        return out;
    }
    const double oma = 1 - a;
    if (std::fabs(oma) >= kSmall || b >= kSmall) {
        out.re = std::log1p(4 * a / (oma * oma + b * b)) / 4;
    } else {
        out.re = (std::log(std::hypot(1 + a, b)) - std::log(std::hypot(oma, b))) / 2;
    }
    out.im = std::atan2(2 * b, oma * (1 + a) - b * b) / 2;
    return out;
}

// ---- circular family ------------------------------------------------------

bool circularReal(char fn, double x, double* re, double* im) {
    switch (fn) {
    case 's': *re = std::sin(x); return false;
    case 'c': *re = std::cos(x); return false;
    case 't': *re = std::tan(x); return false;
    case 'T': *re = std::atan(x); return false;
    case 'n':
        *re = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
        return false;
    case 'S':
        if (x >= -1 && x <= 1) {
            *re = std::asin(x);
            return false;
        }
        // -ln|sqrt(x^2 - 1) + x|, written as +-acosh|x| so that large
        // arguments neither overflow nor cancel.
        *re = x > 0 ? kHalfPi : -kHalfPi;
        *im = x > 0 ? -std::acosh(std::fabs(x)) : std::acosh(std::fabs(x));
        return true;
    default:  // 'C'
        if (x >= -1 && x <= 1) {
            *re = std::acos(x);
            return false;
        }
        // -ln|x - sqrt(x^2 - 1)|, likewise as +-acosh|x|.
        *re = x >= 0 ? 0.0 : kPi;
        *im = x >= 0 ? std::acosh(std::fabs(x)) : -std::acosh(std::fabs(x));
        return true;
    }
}

void circularComplex(char fn, double x, double y, double* re, double* im) {
    switch (fn) {
    case 's': {
        const double e = std::exp(y);
        *re = std::sin(x) * (e + 1 / e) / 2;
        *im = std::cos(x) * (e - 1 / e) / 2;
        return;
    }
    case 'c': {
        const double e = std::exp(y);
        *re = std::cos(x) * (e + 1 / e) / 2;
        *im = std::sin(x) * (1 / e - e) / 2;
        return;
    }
    case 't': {
        const double e = std::exp(y);
        const double I = (1 / e + e) * std::cos(x);
        const double J = (e - 1 / e) * std::sin(x);
        const double K = (1 / e + e) * std::sin(x);
        const double L = (1 / e - e) * std::cos(x);
        if (std::fabs(I) < std::fabs(J)) {
            const double r = I / J;
            const double D = 1 / (r * I + J);
            *re = (r * K + L) * D;
            *im = (K - r * L) * D;
        } else {
            const double r = J / I;
            const double D = 1 / (r * J + I);
            *re = (r * L + K) * D;
            *im = (r * K - L) * D;
        }
        return;
    }
    case 'S': {
        if (std::isfinite(x) && std::isfinite(y)) {
            // asin z = -i ln(iz + sqrt(1 - z^2)); on the real axis beyond
            // +-1 the sign of a zero imaginary part chooses the side.
            const InverseSineParts p = inverseSineParts(std::fabs(x), std::fabs(y));
            *re = std::copysign(p.asinRe, x);
            *im = std::copysign(p.im, y);
            return;
        }
        double sr = 0, si = 0;
        principalRoot(1 - x * x + y * y, -2 * x * y, &sr, &si);
        const double wr = sr - y;
        const double wi = si + x;
        *re = std::atan2(wi, wr);
        *im = -std::log(scaledModulus(wr, wi));
        return;
    }
    case 'C': {
        if (std::isfinite(x) && std::isfinite(y)) {
            // acos z = -i ln(z + i sqrt(1 - z^2)), with acos(-z) = pi -
            // acos z; the real axis beyond +-1 as for asin.
            const InverseSineParts p = inverseSineParts(std::fabs(x), std::fabs(y));
            *re = x >= 0 ? p.acosRe : kPi - p.acosRe;
            *im = std::copysign(p.im, -y);
            return;
        }
        double sr = 0, si = 0;
        principalRoot(1 - x * x + y * y, -2 * x * y, &sr, &si);
        const double wr = x - si;
        const double wi = y + sr;
        *re = std::atan2(wi, wr);
        *im = -std::log(scaledModulus(wr, wi));
        return;
    }
    case 'T': {
        if (std::isfinite(x) && std::isfinite(y)) {
            // atan z = -i atanh(iz); on the imaginary axis beyond +-i the
            // sign of the real part follows that of x, zero included.
            const InverseTangentParts p = inverseTangentParts(std::fabs(y), std::fabs(x));
            *re = std::copysign(p.im, x);
            *im = std::copysign(p.re, y);
            return;
        }
        const double q = 1 - x * x - y * y;
        *re = std::atan2(2 * x, q) / 2;
        *im = (std::log(x * x + (y + 1) * (y + 1)) - std::log(4 * x * x + q * q) / 2) / 2;
        return;
    }
    default: {  // 'n'
        const double wr = kPi * x;
        const double wi = kPi * y;
        if (wr == 0 && wi == 0) {
            *re = 1;
            *im = 0;
            return;
        }
        double sr = 0, si = 0;
        circularComplex('s', wr, wi, &sr, &si);
        const double m2 = wr * wr + wi * wi;
        // sin(w) * conj(w) / |w|^2
        *re = (sr * wr + si * wi) / m2;
        *im = (si * wr - sr * wi) / m2;
        return;
    }
    }
}

// ---- hyperbolic family ----------------------------------------------------

bool hyperbolicReal(char fn, double x, double* re, double* im) {
    switch (fn) {
    case 's': *re = std::sinh(x); return false;
    case 'c': *re = std::cosh(x); return false;
    case 't': *re = std::tanh(x); return false;
    case 'S': *re = std::asinh(x); return false;
    case 'C': {
        if (x >= 1) {
            *re = std::acosh(x);
            return false;
        }
        if (x < -1) {
            // ln|x + sqrt(x^2 - 1)| = -acosh|x|: written so that large
            // arguments neither overflow nor cancel.
            *re = -std::acosh(-x);
            *im = kPi;
            return true;
        }
        if (x >= -1 && x < 1) {
            // w = x + i sqrt(1 - x^2) lies on the unit circle: ln|w| = 0 and
            // arg w = acos x (taken directly, as 1 - x^2 cancels near -1).
            *re = 0;
            *im = std::acos(x);
            return true;
        }
        // NaN: w = x + sqrt(x^2 - 1) with an imaginary root.
        const double k = x * x - 1;
        double rootRe = 0, rootIm = 0;
        if (k < 0) {
            rootIm = std::sqrt(-k);
        } else if (!(k == 0)) {
            rootRe = std::sqrt(k);
        }
        const double wr = x + rootRe;
        const double wi = rootIm;
        *re = std::log(scaledModulus(wr, wi));
        *im = std::atan2(wi, wr);
        return true;
    }
    default:  // 'T'
        if (x < -1 || x > 1) {
            // ln((x + 1)/(x - 1))/2, written as log1p(2/(|x| - 1))/2 with
            // the sign of x so that large |x| keeps its small result.
            *re = std::isfinite(x) ? std::copysign(std::log1p(2 / (std::fabs(x) - 1)) / 2, x)
                                   : std::log((x + 1) / (x - 1)) / 2;
            *im = kHalfPi;
            return true;
        }
        *re = std::atanh(x);
        return false;
    }
}

void hyperbolicComplex(char fn, double x, double y, double* re, double* im) {
    switch (fn) {
    case 's': {
        const double e = std::exp(x);
        *re = std::cos(y) * (e - 1 / e) / 2;
        *im = std::sin(y) * (1 / e + e) / 2;
        return;
    }
    case 'c': {
        const double e = std::exp(x);
        *re = std::cos(y) * (1 / e + e) / 2;
        *im = std::sin(y) * (e - 1 / e) / 2;
        return;
    }
    case 't': {
        const double e = std::exp(x);
        const double L = (1 / e + e) * std::cos(y);
        const double M = (e - 1 / e) * std::sin(y);
        const double N = (1 / e + e) * std::sin(y);
        const double O = (e - 1 / e) * std::cos(y);
        if (std::fabs(L) > std::fabs(M)) {
            const double r = M / L;
            const double H = 1 / (r * M + L);
            *re = (r * N + O) * H;
            *im = (N - r * O) * H;
        } else {
            const double r = L / M;
            const double H = 1 / (r * L + M);
            *re = (r * O + N) * H;
            *im = (r * N - O) * H;
        }
        return;
    }
    case 'S': {
        if (std::isfinite(x) && std::isfinite(y)) {
            // asinh z = -i asin(iz); on the imaginary axis beyond +-i the
            // sign of a zero real part chooses the side.
            const InverseSineParts p = inverseSineParts(std::fabs(y), std::fabs(x));
            *re = std::copysign(p.im, x);
            *im = std::copysign(p.asinRe, y);
            return;
        }
        double sr = 0, si = 0;
        principalRoot(x * x + 1 - y * y, 2 * x * y, &sr, &si);
        const double wr = x + sr;
        const double wi = y + si;
        *re = std::log(scaledModulus(wr, wi));
        *im = std::atan2(wi, wr);
        return;
    }
    case 'C': {
        if (std::isfinite(x) && std::isfinite(y)) {
            // ln(z + sqrt(z^2 - 1)) with the principal root. For x > 0 (and
            // +0) that is the value with a real part >= 0, +-i acos z; for
            // x < 0 (and -0) the other root of the pair, giving the negated
            // value. Signed zeros choose the side of a cut as the root does,
            // except on the real axis at or below -1, where the value is
            // -acosh|x| + pi i for either zero (acosh(-2) = -1.3170 + pi i).
            const InverseSineParts p = inverseSineParts(std::fabs(x), std::fabs(y));
            if (!std::signbit(x)) {
                *re = p.im;
                *im = std::copysign(p.acosRe, y);
            } else if (y == 0 && x <= -1) {
                *re = 0.0 - p.im;
                *im = kPi - p.acosRe;
            } else {
                *re = 0.0 - p.im;
                *im = std::copysign(kPi - p.acosRe, -y);
            }
            return;
        }
        double sr = 0, si = 0;
        principalRoot(x * x - y * y - 1, 2 * x * y, &sr, &si);
        const double wr = x + sr;
        const double wi = y + si;
        *re = std::log(scaledModulus(wr, wi));
        *im = std::atan2(wi, wr);
        return;
    }
    default: {  // 'T'
        if (std::isfinite(x) && std::isfinite(y)) {
            // Odd and conjugate-symmetric; on the real axis beyond +-1 the
            // sign of the imaginary part follows that of y, zero included.
            const InverseTangentParts p = inverseTangentParts(std::fabs(x), std::fabs(y));
            *re = std::copysign(p.re, x);
            *im = std::copysign(p.im, y);
            return;
        }
        const double q = 1 - x * x - y * y;
        *re = (std::log(4 * y * y + q * q) / 2 - std::log((1 - x) * (1 - x) + y * y)) / 2;
        *im = std::atan2(2 * y, q) / 2;
        return;
    }
    }
}

using RealFn = bool (*)(char, double, double*, double*);
using ComplexFn = void (*)(char, double, double, double*, double*);

// The common loop of both families.
int applyFamily(EngineContext* ctx, char fn, bool reciprocal, RealFn realFn,
                ComplexFn complexFn) {
    DoubleTarget t;
    if (int rc = topDoubleTarget(ctx, &t)) return rc;
    const bool inverse = fn >= 'A' && fn <= 'Z';
    const bool argReciprocal = reciprocal && inverse;
    const bool resultReciprocal = reciprocal && !inverse;
    if (t.im != nullptr) {
        for (int64_t k = 0; k < t.count; ++k) {
            double x = t.re[k];
            double y = t.im[k];
            if (argReciprocal) reciprocalComplex(t.re[k], t.im[k], &x, &y);
            double re = 0, im = 0;
            complexFn(fn, x, y, &re, &im);
            if (resultReciprocal) {
                reciprocalComplex(re, im, &t.re[k], &t.im[k]);
            } else {
                t.re[k] = re;
                t.im[k] = im;
            }
        }
        return 0;
    }
    return forEachRealElement(ctx, &t, [&](double x, double* re, double* im) {
        if (argReciprocal) x = 1 / x;
        const bool complex = realFn(fn, x, re, im);
        if (resultReciprocal) *re = 1 / *re;  // direct functions stay real
        return complex;
    });
}

int handleTrig(EngineContext* ctx, int64_t opcode, int64_t, int64_t) {
    switch (opcode) {
    case kOpSin: return circularFunction(ctx, 's', false);
    case kOpCos: return circularFunction(ctx, 'c', false);
    case kOpTan: return circularFunction(ctx, 't', false);
    case kOpSec: return circularFunction(ctx, 'c', true);
    case kOpCsc: return circularFunction(ctx, 's', true);
    case kOpCot: return circularFunction(ctx, 't', true);
    case kOpAsin: return circularFunction(ctx, 'S', false);
    case kOpAcos: return circularFunction(ctx, 'C', false);
    case kOpAtan: return circularFunction(ctx, 'T', false);
    case kOpAsec: return circularFunction(ctx, 'C', true);
    case kOpAcsc: return circularFunction(ctx, 'S', true);
    case kOpAcot: return circularFunction(ctx, 'T', true);
    case kOpSinc: return circularFunction(ctx, 'n', false);
    case kOpSinh: return hyperbolicFunction(ctx, 's', false);
    case kOpCosh: return hyperbolicFunction(ctx, 'c', false);
    case kOpTanh: return hyperbolicFunction(ctx, 't', false);
    case kOpSech: return hyperbolicFunction(ctx, 'c', true);
    case kOpCsch: return hyperbolicFunction(ctx, 's', true);
    case kOpCoth: return hyperbolicFunction(ctx, 't', true);
    case kOpAsinh: return hyperbolicFunction(ctx, 'S', false);
    case kOpAcosh: return hyperbolicFunction(ctx, 'C', false);
    case kOpAtanh: return hyperbolicFunction(ctx, 'T', false);
    case kOpAsech: return hyperbolicFunction(ctx, 'C', true);
    case kOpAcsch: return hyperbolicFunction(ctx, 'S', true);
    case kOpAcoth: return hyperbolicFunction(ctx, 'T', true);
    default: return kErrIllegal;
    }
}

}  // namespace

int circularFunction(EngineContext* ctx, char fn, bool reciprocal) {
    return applyFamily(ctx, fn, reciprocal, circularReal, circularComplex);
}

int hyperbolicFunction(EngineContext* ctx, char fn, bool reciprocal) {
    return applyFamily(ctx, fn, reciprocal, hyperbolicReal, hyperbolicComplex);
}

void installTrigBuiltins() {
    static const InlineOpEntry entries[] = {
        {kOpSin, handleTrig},   {kOpCos, handleTrig},   {kOpTan, handleTrig},
        {kOpSec, handleTrig},   {kOpCsc, handleTrig},   {kOpCot, handleTrig},
        {kOpAsin, handleTrig},  {kOpAcos, handleTrig},  {kOpAtan, handleTrig},
        {kOpAsec, handleTrig},  {kOpAcsc, handleTrig},  {kOpAcot, handleTrig},
        {kOpSinc, handleTrig},  {kOpSinh, handleTrig},  {kOpCosh, handleTrig},
        {kOpTanh, handleTrig},  {kOpSech, handleTrig},  {kOpCsch, handleTrig},
        {kOpCoth, handleTrig},  {kOpAsinh, handleTrig}, {kOpAcosh, handleTrig},
        {kOpAtanh, handleTrig}, {kOpAsech, handleTrig}, {kOpAcsch, handleTrig},
        {kOpAcoth, handleTrig},
    };
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
}

}  // namespace zem
