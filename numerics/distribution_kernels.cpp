// Inverses of the regularised incomplete gamma and beta functions by Newton
// iteration, for icdf of the gamma, chi-square, beta, F and t distributions.

#include "numerics/distribution_kernels.h"

#include <cmath>
#include <limits>

#include "numerics/special_kernels.h"

namespace zem {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNewtonTolerance = 5.684341886080802e-14;  // 2^-44
constexpr int kNewtonSteps = 99;

// The root lies in [lo, hi]: a point whose value is below p raises lo,
// any other lowers hi.
void narrowBracket(double x, bool below, double* lo, double* hi) {
    if (below) {
        *lo = std::fmax(*lo, x);
    } else {
        *hi = std::fmin(*hi, x);
    }
}

// A Newton point outside a finite bracket, or on one of its ends without
// being the point just evaluated (a step too small to move it), is
// replaced by the bracket's middle. The incomplete functions switch method at one
// point and may jump there by some 1e-12; plain Newton then cycles between
// the two sides, the bisection closes in on the jump.
double insideBracket(double x, double previous, double lo, double hi) {
    if (hi < kInf && !(x > lo && x < hi) && x != previous) return lo + (hi - lo) / 2.0;
    return x;
}

}  // namespace

double gammaDensity(double x, double a, double theta) {
    if (x < 0) return 0.0;
    double v = std::pow(x, a - 1.0) * std::exp(-x / theta) / (gammaKernel(a, false) * std::pow(theta, a));
    if (!std::isfinite(v) && x > 0 && a > 0 && theta > 0) {
        // Factors beyond the double range: combine them as logarithms.
        v = std::exp((a - 1.0) * std::log(x) - x / theta - logGamma(a) - a * std::log(theta));
    }
    return v;
}

// Newton iteration on P(a, y) = p in the standard variable y = x/theta,
// started at the mode (a - 1) for a > 1.1, else at 0.1; a step below 0
// halves the previous point instead. The iteration has an answer once a
// step is below max(y, 1) 2^-44; it goes on, within the same 99 steps,
// until a step is below y 2^-44, so that a root far below 1 gets its
// digits too (a later failure keeps the answer already found). A step
// that leaves the bracket of the root bisects it instead, and a bracket
// narrower than the tolerance counts as a converged step.
bool inverseGamma(double p, double a, double theta, double* out) {
    if (std::isnan(p) || std::isnan(a) || std::isnan(theta) || a < 0 || theta < 0 || p < 0 ||
        p > 1) {
        *out = kNaN;
        return true;
    }
    if (p == 0.0) {
        *out = 0.0;
        return true;
    }
    if (p == 1.0) {
        *out = kInf;
        return true;
    }
    double y = a > 1.1 ? a - 1.0 : 0.1;
    bool settled = false;
    double lo = 0.0;
    double hi = kInf;
    for (int step = 0; step < kNewtonSteps; ++step) {
        double cdf = 0.0;
        if (!incompleteGamma(a, y, &cdf)) return settled;
        const double density = gammaDensity(y, a, 1.0);
        const double delta = (cdf - p) / density;
        if (!std::isfinite(delta)) return settled;
        narrowBracket(y, cdf < p, &lo, &hi);
        const double previous = y;
        y -= delta;
        if (y < 0.0) y = previous / 2.0;
        y = insideBracket(y, previous, lo, hi);
        const double change = std::fmin(std::fabs(delta), hi - lo);
        if (settled || change <= std::fmax(y, 1.0) * kNewtonTolerance) {
            settled = true;
            *out = y * theta;
            if (change <= y * kNewtonTolerance) return true;
        }
    }
    return settled;
}

// Newton iteration on I_x(a, b) = p from the mean, kept inside (0, 1): a
// step beyond 0 divides x by 8, one beyond 1 moves an eighth of the way
// from the previous point to 1. p = 0 and p = 1 answer 0 and 1 directly:
// the iteration only creeps towards them and may not arrive in time.
// Answer and refinement as for the gamma inverse.
bool inverseBeta(double p, double a, double b, double* out) {
    if (std::isnan(p) || std::isnan(a) || std::isnan(b) || a < 0 || b < 0 || p < 0 || p > 1) {
        *out = kNaN;
        return true;
    }
    if (p == 0.0 || p == 1.0) {
        *out = p;
        return true;
    }
    const double beta = betaFunction(a, b);
    double x = std::fmin(std::fmax(a / (a + b), 1.4901e-8), 0.999999985099);
    bool settled = false;
    double lo = 0.0;
    double hi = 1.0;
    for (int step = 0; step < kNewtonSteps; ++step) {
        double cdf = 0.0;
        if (!incompleteBeta(x, a, b, &cdf)) return settled;
        const double delta = (cdf - p) * beta / (std::pow(x, a - 1.0) * std::pow(1.0 - x, b - 1.0));
        if (std::isnan(delta)) return settled;
        narrowBracket(x, cdf < p, &lo, &hi);
        const double previous = x;
        if (delta > x) {
            x /= 8.0;
        } else {
            x -= delta;
            if (x > 1.0) x = 1.0 - (1.0 - previous) / 8.0;
        }
        x = insideBracket(x, previous, lo, hi);
        const double change = std::fmin(std::fabs(delta), hi - lo);
        if (settled || change <= std::fmax(x, 1.0) * kNewtonTolerance) {
            settled = true;
            *out = x;
            if (change <= x * kNewtonTolerance) return true;
        }
    }
    return settled;
}

}  // namespace zem
