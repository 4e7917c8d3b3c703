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
        double sr = 0, si = 0;
        principalRoot(1 - x * x + y * y, -2 * x * y, &sr, &si);
        const double wr = sr - y;
        const double wi = si + x;
        *re = std::atan2(wi, wr);
        *im = -std::log(scaledModulus(wr, wi));
        return;
    }
    case 'C': {
        double sr = 0, si = 0;
        principalRoot(1 - x * x + y * y, -2 * x * y, &sr, &si);
        const double wr = x - si;
        const double wi = y + sr;
        *re = std::atan2(wi, wr);
        *im = -std::log(scaledModulus(wr, wi));
        return;
    }
    case 'T': {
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
        // -1 <= x < 1 (or NaN): w = x + sqrt(x^2 - 1) with an imaginary
        // root.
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
            *re = std::log((x + 1) / (x - 1)) / 2;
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
        double sr = 0, si = 0;
        principalRoot(x * x + 1 - y * y, 2 * x * y, &sr, &si);
        const double wr = x + sr;
        const double wi = y + si;
        *re = std::log(scaledModulus(wr, wi));
        *im = std::atan2(wi, wr);
        return;
    }
    case 'C': {
        double sr = 0, si = 0;
        principalRoot(x * x - y * y - 1, 2 * x * y, &sr, &si);
        const double wr = x + sr;
        const double wi = y + si;
        *re = std::log(scaledModulus(wr, wi));
        *im = std::atan2(wi, wr);
        return;
    }
    default: {  // 'T'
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
