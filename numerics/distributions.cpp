// Probability distributions. Each named distribution is a small set of
// scalar routines (density, distribution function, inverse, draw) that the
// builtins apply element by element; names are compared exactly.

#include "numerics/distributions.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kernels/rng.h"
#include "numerics/distribution_kernels.h"
#include "numerics/special_kernels.h"

namespace zem {

namespace {

// Domain errors are answered with this value and a true return, so one bad element does not stop
// the others; false is kept for cases that must end the whole call.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// Multiplied by kSqrtPi this is sqrt(2 pi), the normalising constant of the normal density.
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kSqrtPi = 1.77245385090551602730;
// Limit on rejection trials for one draw; when it is used up gammaSample returns false and
// randomBuiltin gives up the whole array.
constexpr int kSampleTrials = 100;

// A scalar routine: false when it failed (no convergence, a > b for unif).
using ScalarFn = bool (*)(double x, double p1, double p2, double* out);

// Source of draws for one call of random.
struct Draws {
    EngineContext* ctx;
    // Read once per call of randomBuiltin and turns a 32-bit integer draw into a uniform one.
    double divisor;
    // Each call advances the engine's generator, so the number and order of calls in a sampler
    // decide which values later elements receive.
    double uniform() { return double(rngNextUint32(ctx)) / divisor; }
    double normal() { return rngDrawDouble(ctx, kRngDrawNormal); }
};
using SampleFn = bool (*)(Draws& d, double p1, double p2, double* out);

// NaN fails the first comparison. Infinity equals its own floor, so it needs the explicit upper
// test.
bool isPositiveInteger(double v) { return v >= 1.0 && v == std::floor(v) && v < kInf; }

// ---------------------------------------------------------------------------
// Shared pieces

// Gamma(a, theta) draw: Joehnk's method for a < 1, an exponential draw for
// a = 1 and Best's rejection method XG for a > 1, at most 100 trials.
bool gammaSample(Draws& d, double a, double theta, double* out) {
    // The NaN tests must come first: a NaN shape compares false with everything, would land in the
    // a > 1 branch, reject all 100 trials and be reported as a failure instead of a NaN result.
    if (std::isnan(a) || std::isnan(theta) || a < 0 || theta < 0) {
        *out = kNaN;
        return true;
    }
    double g = 0.0;
    if (a < 1.0) {
        bool accepted = false;
        for (int trial = 0; trial < kSampleTrials && !accepted; ++trial) {
            // Given acceptance, x / (x + y) is a Beta(a, 1 - a) variate, and multiplying it by an
            // exponential draw gives a gamma variate of shape a. For a = 0.5 and uniforms 0.6 and
            // 0.4, x = 0.36 and y = 0.16; the sum 0.52 is accepted with ratio 0.692.
            const double x = std::pow(d.uniform(), 1.0 / a);
            const double y = std::pow(d.uniform(), 1.0 / (1.0 - a));
            // For small a both powers can underflow to 0; the second condition keeps 0/0 out of
            // the ratio.
            if (x + y <= 1.0 && x + y > 0.0) {
                g = -std::log(d.uniform()) * x / (x + y);
                accepted = true;
            }
        }
        if (!accepted) return false;
    } else if (a == 1.0) {
        g = -std::log(d.uniform());
    } else {
        const double b = a - 1.0;
        const double c = 3.0 * a - 0.75;
        bool accepted = false;
        for (int trial = 0; trial < kSampleTrials && !accepted; ++trial) {
            const double u1 = d.uniform();
            const double u2 = d.uniform();
            const double w = u1 * (1.0 - u1);
            // u1 equal to 0 or 1 makes w zero, and c / w below would divide by it. The trial still
            // counts towards the limit.
            if (w <= 0.0) continue;
            const double y = std::sqrt(c / w) * (u1 - 0.5);
            const double x = b + y;
            // Written as a negation so that a NaN is rejected along with negative candidates,
            // before x is used as a divisor and inside a logarithm.
            if (!(x >= 0.0)) continue;
            const double z = 64.0 * w * w * w * u2 * u2;
            // The first test is a cheap sufficient condition that spares the two logarithms; the
            // second is the exact acceptance test. For a = 2.5 (b = 1.5) and u1 = 0.5, w = 0.25
            // and y = 0, so x = 1.5 and z = u2 * u2, which passes the first test for u2 up to 1.
            if (z <= 1.0 - 2.0 * y * y / x || std::log(z) <= 2.0 * (b * std::log(x / b) - y)) {
                g = x;
                accepted = true;
            }
        }
        if (!accepted) return false;
    }
    *out = g * theta;
    return true;
}

// ---------------------------------------------------------------------------
// normal and lognormal

bool normPdf(double x, double mu, double s, double* out) {
    // The comma expression stores NaN first and then returns true, a form used throughout for
    // early answers. A NaN s passes this test but reaches the result through the arithmetic.
    if (s < 0) return *out = kNaN, true;
    const double z = (x - mu) / s;
    *out = std::exp(-z * z / 2.0) / (s * kSqrt2 * kSqrtPi);
    return true;
}
bool normCdf(double x, double mu, double s, double* out) {
    if (s < 0) return *out = kNaN, true;
    *out = (1.0 + erfKernel((x - mu) / (s * kSqrt2), 0)) / 2.0;
    return true;
}
bool normIcdf(double p, double mu, double s, double* out) {
    // With p = 0.5 the argument of inverseErf is 0, which gives the median mu.
    if (s < 0) return *out = kNaN, true;
    *out = mu + s * kSqrt2 * inverseErf(2.0 * p - 1.0);
    return true;
}
bool normSample(Draws& d, double mu, double s, double* out) {
    // Drawn before s is looked at, so an element with negative s uses up a normal draw too and the
    // following elements do not depend on its validity.
    const double n = d.normal();
    *out = s < 0 ? kNaN : mu + s * n;
    return true;
}

// The density and distribution function are 0 for x <= 0 (the logarithm
// has no real value there).
bool lognPdf(double x, double mu, double s, double* out) {
    if (s < 0) return *out = kNaN, true;
    // This branch skips the arithmetic that would carry a NaN parameter into the result, hence the
    // test on mu + s. A NaN x fails x <= 0 and goes on to the formula.
    if (x <= 0) return *out = std::isnan(mu + s) ? kNaN : 0.0, true;
    const double z = (std::log(x) - mu) / s;
    *out = std::exp(-z * z / 2.0) / (s * kSqrt2 * kSqrtPi * x);
    return true;
}
bool lognCdf(double x, double mu, double s, double* out) {
    if (s < 0) return *out = kNaN, true;
    if (x <= 0) return *out = std::isnan(mu + s) ? kNaN : 0.0, true;
    *out = (1.0 + erfKernel((std::log(x) - mu) / (s * kSqrt2), 0)) / 2.0;
    return true;
}
bool lognIcdf(double p, double mu, double s, double* out) {
    // The negated range test also catches a NaN p.
    if (s < 0 || !(p >= 0 && p <= 1)) return *out = kNaN, true;
    // Answered directly, so that inverseErf is not asked for its infinite value at 1.
    if (p == 1.0) return *out = kInf, true;
    *out = std::exp(mu + s * kSqrt2 * inverseErf(2.0 * p - 1.0));
    return true;
}
bool lognSample(Draws& d, double mu, double s, double* out) {
    const double n = d.normal();
    *out = s < 0 ? kNaN : std::exp(mu + s * n);
    return true;
}

// ---------------------------------------------------------------------------
// uniform

bool unifPdf(double x, double a, double b, double* out) {
    // Reversed limits are a failure, not a NaN: the builtin then drops its result and returns
    // kErrNoConvergence. The support is half open, so with a == b no x qualifies and 1 / (b - a)
    // is not evaluated.
    if (a > b) return false;
    *out = (a <= x && x < b) ? 1.0 / (b - a) : (std::isnan(x + a + b) ? kNaN : 0.0);
    return true;
}
bool unifCdf(double x, double a, double b, double* out) {
    if (a > b) return false;
    // Has to precede the comparisons below, which are false for NaN and would answer 1.
    if (std::isnan(x + a + b)) return *out = kNaN, true;
    *out = x < a ? 0.0 : (x < b ? (x - a) / (b - a) : 1.0);
    return true;
}
bool unifIcdf(double p, double a, double b, double* out) {
    if (a > b) return false;
    // Inside the range, p = 0 and p = 1 return the limits themselves, because a + (b - a) can
    // round to something other than b.
    if (!(p >= 0 && p <= 1)) return *out = kNaN, true;
    *out = p == 0 ? a : (p == 1 ? b : a + p * (b - a));
    return true;
}
bool unifSample(Draws& d, double a, double b, double* out) {
    if (a > b) return false;
    *out = a + (b - a) * d.uniform();
    return true;
}

// ---------------------------------------------------------------------------
// chi-square, Student's t, F

bool chi2Pdf(double x, double nu, double, double* out) {
    // The unnamed parameter is there only to fit ScalarFn; distributionBuiltin passes 0 for it.
    // The sum is NaN as soon as one operand is, which lets one test cover both.
    if (std::isnan(x + nu)) return *out = kNaN, true;
    // Must come before the formula, which takes log(x / 2) and divides by x. For x = 2, nu = 2 the
    // formula gives exp(-1) / 2, about 0.184.
    if (x <= 0) return *out = 0.0, true;
    *out = std::exp((nu * std::log(x / 2.0) - x) / 2.0) / (gammaKernel(nu / 2.0, false) * x);
    return true;
}
bool chi2Cdf(double x, double nu, double, double* out) {
    if (std::isnan(x + nu)) return *out = kNaN, true;
    if (x <= 0) return *out = 0.0, true;
    // Chi-square with nu degrees of freedom is the gamma distribution of shape nu / 2 and scale 2,
    // so both arguments are halved.
    return incompleteGamma(nu / 2.0, x / 2.0, out);
}
bool chi2Icdf(double p, double nu, double, double* out) {
    double g = 0.0;
    // Solved with scale 1 and doubled afterwards; the scale enters inverseGamma only as a final
    // factor. Range checks on p and nu are left to inverseGamma, whose NaN passes through the
    // doubling.
    if (!inverseGamma(p, nu / 2.0, 1.0, &g)) return false;
    *out = 2.0 * g;
    return true;
}
bool chi2Sample(Draws& d, double nu, double, double* out) {
    // Only whole degrees of freedom are drawn: nu = 2.5 gives NaN here, without using up a draw,
    // although chi2Pdf evaluates it.
    if (!isPositiveInteger(nu)) return *out = kNaN, true;
    return gammaSample(d, nu / 2.0, 2.0, out);
}

// Gamma((nu + 1)/2) / Gamma(nu/2), through logarithms once the factors
// leave the double range.
double studentFactor(double nu) {
    // The gamma function leaves the double range just above 171.6, so from nu = 343 on, where the
    // upper argument is 172, the quotient is no longer finite.
    const double v = gammaKernel((nu + 1.0) / 2.0, false) / gammaKernel(nu / 2.0, false);
    if (std::isfinite(v)) return v;
    // The difference of the logarithms stays moderate even when both gamma values are far out of
    // range.
    return std::exp(logGamma((nu + 1.0) / 2.0) - logGamma(nu / 2.0));
}
bool tPdf(double x, double nu, double, double* out) {
    if (!isPositiveInteger(nu)) return *out = kNaN, true;
    *out = studentFactor(nu) / (std::sqrt(nu * kPi) * std::pow(1.0 + x * x / nu, (nu + 1.0) / 2.0));
    return true;
}
bool tCdf(double x, double nu, double, double* out) {
    if (!isPositiveInteger(nu) || std::isnan(x)) return *out = kNaN, true;
    // One degree of freedom is the Cauchy distribution, which has this closed form and needs no
    // incomplete beta function.
    if (nu == 1.0) return *out = std::atan(x) / kPi + 0.5, true;
    if (x == 0.0) return *out = 0.5, true;
    double i = 0.0;
    // i is the probability of lying further from 0 than |x| on either side. The rest is split
    // evenly around 1/2, with the sign of x choosing the half. For nu = 2 and x = sqrt(2) the
    // argument is 0.5, i is 0.2929 and the result 0.8536.
    if (!incompleteBeta(nu / (x * x + nu), nu / 2.0, 0.5, &i)) return false;
    *out = x > 0 ? 0.5 + (1.0 - i) / 2.0 : 0.5 - (1.0 - i) / 2.0;
    return true;
}
// p = 1/2 gives 0 directly (the beta inverse at 0).
bool tIcdf(double p, double nu, double, double* out) {
    if (std::isnan(p + nu)) return *out = kNaN, true;
    // The distribution is symmetric, so only the upper half is solved and the sign is put back at
    // the end. A p outside [0, 1] makes 2q - 1 exceed 1, for which inverseBeta answers NaN.
    const double q = std::fmax(p, 1.0 - p);
    double y = 0.0;
    // y stands for t * t / (nu + t * t), and the next line solves that for t. For p = 0.25 and nu
    // = 1, q = 0.75, y = 0.5 and t = 1, so the answer is -1. At p = 0 or 1, y is 1 and the
    // quotient becomes infinite.
    if (!inverseBeta(2.0 * q - 1.0, 0.5, nu / 2.0, &y)) return false;
    const double t = std::sqrt(nu * y / (1.0 - y));
    *out = p < 0.5 ? -t : t;
    return true;
}
bool tSample(Draws& d, double nu, double, double* out) {
    if (!isPositiveInteger(nu)) return *out = kNaN, true;
    // The normal draw comes before the chi-square one; swapping them would change the values
    // produced from a given generator state.
    const double n = d.normal();
    double g = 0.0;
    if (!gammaSample(d, nu / 2.0, 2.0, &g)) return false;
    *out = n * std::sqrt(nu / g);
    return true;
}

bool fPdf(double x, double d1, double d2, double* out) {
    if (std::isnan(x + d1 + d2)) return *out = kNaN, true;
    if (x < 0) return *out = 0.0, true;
    // With x and both degrees of freedom positive, d1 * x / s and d2 / s lie between 0 and 1 and
    // add up to 1, so their powers cannot overflow.
    const double s = d1 * x + d2;
    *out = std::pow(d1 * x / s, d1 / 2.0) * std::pow(d2 / s, d2 / 2.0) /
           (x * betaFunction(d1 / 2.0, d2 / 2.0));
    return true;
}
bool fCdf(double x, double d1, double d2, double* out) {
    if (std::isnan(x + d1 + d2)) return *out = kNaN, true;
    if (x <= 0) return *out = 0.0, true;
    double i = 0.0;
    // Evaluates the complement with the two shapes exchanged, then subtracts it from 1. For d1 =
    // d2 = 2 and x = 3 the argument is 2 / 8 = 0.25, i is 0.25 and the result 0.75.
    if (!incompleteBeta(d2 / (d1 * x + d2), d2 / 2.0, d1 / 2.0, &i)) return false;
    *out = 1.0 - i;
    return true;
}
bool fIcdf(double p, double d1, double d2, double* out) {
    double y = 0.0;
    // y is d1 * x / (d1 * x + d2), solved for x below. For p = 0.75 and d1 = d2 = 2, y = 0.75 and
    // x = 3. p = 1 gives y = 1, which is answered as infinity without dividing by 1 - y.
    if (!inverseBeta(p, d1 / 2.0, d2 / 2.0, &y)) return false;
    *out = y == 1.0 ? kInf : y * d2 / ((1.0 - y) * d1);
    return true;
}
bool fSample(Draws& d, double d1, double d2, double* out) {
    // A degree of freedom that is not a positive integer skips its draw and leaves this NaN, which
    // carries through the quotient. False is returned only when an attempted draw fails.
    double x1 = kNaN;
    double x2 = kNaN;
    if (isPositiveInteger(d1) && !gammaSample(d, d1 / 2.0, 2.0, &x1)) return false;
    if (isPositiveInteger(d2) && !gammaSample(d, d2 / 2.0, 2.0, &x2)) return false;
    *out = (x1 * d2) / (x2 * d1);
    return true;
}

// ---------------------------------------------------------------------------
// exponential, beta, Rayleigh, Cauchy, chi, gamma

bool expPdf(double x, double mu, double, double* out) {
    if (std::isnan(x + mu)) return *out = kNaN, true;
    *out = x >= 0 ? std::exp(-x / mu) / mu : 0.0;
    return true;
}
bool expCdf(double x, double mu, double, double* out) {
    // expm1 keeps the digits of small probabilities: for x / mu = 1e-20, 1 - exp(-x / mu) would
    // round to 0, while this form gives 1e-20.
    if (std::isnan(x + mu)) return *out = kNaN, true;
    *out = x > 0 ? -std::expm1(-x / mu) : 0.0;
    return true;
}
// mu is the rate of the draw.
bool expSample(Draws& d, double mu, double, double* out) {
    *out = -std::log(d.uniform()) / mu;
    return true;
}

bool betaPdf(double x, double a, double b, double* out) {
    // Without this test a NaN x would fail the range condition below and be answered with 0.
    if (std::isnan(x + a + b)) return *out = kNaN, true;
    *out = (x > 0 && x < 1)
               ? std::pow(x, a - 1.0) * std::pow(1.0 - x, b - 1.0) / betaFunction(a, b)
               : 0.0;
    return true;
}
bool betaCdf(double x, double a, double b, double* out) {
    if (std::isnan(x + a + b)) return *out = kNaN, true;
    // The two ends are settled here, so incompleteBeta only sees x strictly between 0 and 1.
    if (x <= 0) return *out = 0.0, true;
    if (x >= 1) return *out = 1.0, true;
    return incompleteBeta(x, a, b, out);
}
bool betaIcdf(double p, double a, double b, double* out) { return inverseBeta(p, a, b, out); }
bool betaSample(Draws& d, double a, double b, double* out) {
    double x = 0.0;
    double y = 0.0;
    // The ratio of one gamma variate to the sum of two with the same scale is beta distributed;
    // the scale cancels, so 1 will do. The draw for a comes first, and the one for b is skipped if
    // it fails.
    if (!gammaSample(d, a, 1.0, &x) || !gammaSample(d, b, 1.0, &y)) return false;
    *out = x / (x + y);
    return true;
}

bool raylPdf(double x, double s, double, double* out) {
    if (std::isnan(x + s)) return *out = kNaN, true;
    *out = x > 0 ? (x / (s * s)) * std::exp(-x * x / (2.0 * s * s)) : 0.0;
    return true;
}
bool raylCdf(double x, double s, double, double* out) {
    if (std::isnan(x + s)) return *out = kNaN, true;
    *out = x > 0 ? -std::expm1(-x * x / (2.0 * s * s)) : 0.0;
    return true;
}
// Inverts the distribution function, using u in place of 1 - u since both are uniform.
bool raylSample(Draws& d, double s, double, double* out) {
    *out = s * std::sqrt(-2.0 * std::log(d.uniform()));
    return true;
}

bool cauchyPdf(double x, double x0, double g, double* out) {
    // No NaN test is needed: there is no branch, so a NaN operand reaches the result by itself.
    const double z = (x - x0) / g;
    *out = 1.0 / (kPi * g * (1.0 + z * z));
    return true;
}
bool cauchyCdf(double x, double x0, double g, double* out) {
    *out = std::atan((x - x0) / g) / kPi + 0.5;
    return true;
}
// Inverse of cauchyCdf: a uniform draw of 0.75 gives tan(pi / 4) = 1 and so x0 + g.
bool cauchySample(Draws& d, double x0, double g, double* out) {
    *out = x0 + g * std::tan((d.uniform() - 0.5) * kPi);
    return true;
}

bool chiPdf(double x, double k, double, double* out) {
    if (std::isnan(x + k)) return *out = kNaN, true;
    if (x < 0) return *out = 0.0, true;
    *out = std::pow(x, k - 1.0) * std::exp(-x * x / 2.0) /
           (std::pow(2.0, k / 2.0 - 1.0) * gammaKernel(k / 2.0, false));
    return true;
}
bool chiCdf(double x, double k, double, double* out) {
    if (std::isnan(x + k)) return *out = kNaN, true;
    if (x <= 0) return *out = 0.0, true;
    // The square of a chi variate is chi-square with the same k, hence the same call as chi2Cdf
    // with x * x in place of x.
    return incompleteGamma(k / 2.0, x * x / 2.0, out);
}
bool chiSample(Draws& d, double k, double, double* out) {
    double g = 0.0;
    // The scale 2 / k and the later factor k combine to 2, so k * g is a chi-square variate and
    // its root a chi variate.
    if (!gammaSample(d, k / 2.0, 2.0 / k, &g)) return false;
    *out = std::sqrt(k * g);
    return true;
}

bool gammaPdf(double x, double a, double theta, double* out) {
    // gammaDensity returns 0 for negative x before it looks at a or theta, so NaN parameters have
    // to be caught here.
    if (std::isnan(x + a + theta)) return *out = kNaN, true;
    *out = gammaDensity(x, a, theta);
    return true;
}
bool gammaCdf(double x, double a, double theta, double* out) {
    if (std::isnan(x + a + theta)) return *out = kNaN, true;
    if (x <= 0) return *out = 0.0, true;
    return incompleteGamma(a, x / theta, out);
}
bool gammaIcdf(double p, double a, double theta, double* out) {
    return inverseGamma(p, a, theta, out);
}
bool gammaDraw(Draws& d, double a, double theta, double* out) {
    return gammaSample(d, a, theta, out);
}

// ---------------------------------------------------------------------------
// half-normal, Laplace, Nakagami, Weibull

bool halfPdf(double x, double t, double, double* out) {
    if (std::isnan(x + t)) return *out = kNaN, true;
    *out = x >= 0 ? (2.0 * t / kPi) * std::exp(-t * t * x * x / kPi) : 0.0;
    return true;
}
// The erf argument is chosen to match halfPdf: the derivative of erf(t * x / sqrt(pi)) is (2 * t /
// pi) * exp(-t * t * x * x / pi).
bool halfCdf(double x, double t, double, double* out) {
    if (std::isnan(x + t)) return *out = kNaN, true;
    *out = x > 0 ? erfKernel(t * x / kSqrtPi, 0) : 0.0;
    return true;
}
bool halfSample(Draws& d, double t, double, double* out) {
    *out = t * std::fabs(d.normal());
    return true;
}

bool laplacePdf(double x, double mu, double b, double* out) {
    *out = std::exp(-std::fabs(x - mu) / b) / (2.0 * b);
    return true;
}
bool laplaceCdf(double x, double mu, double b, double* out) {
    // Chooses the side of the centre. At x == mu the sign does not matter, because expm1(0) is 0
    // and the result 1/2. At x = mu + b the result is (1 + 0.632) / 2 = 0.816.
    const double s = x > mu ? 1.0 : -1.0;
    *out = std::isnan(x + mu + b) ? kNaN : (1.0 + s * -std::expm1(-std::fabs(x - mu) / b)) / 2.0;
    return true;
}
bool laplaceSample(Draws& d, double mu, double b, double* out) {
    // The centred draw supplies both the side (its sign) and the distance (its size). For u = 0.25
    // the logarithm is log(0.5), which gives mu + 0.693 * b.
    const double u = d.uniform() - 0.5;
    const double s = u >= 0 ? 1.0 : -1.0;
    *out = mu - b * s * std::log(1.0 - 2.0 * std::fabs(u));
    return true;
}

bool nakaPdf(double x, double m, double w, double* out) {
    if (std::isnan(x + m + w)) return *out = kNaN, true;
    if (x < 0) return *out = 0.0, true;
    *out = 2.0 * std::pow(m, m) * std::pow(x, 2.0 * m - 1.0) * std::exp(-m * x * x / w) /
           (gammaKernel(m, false) * std::pow(w, m));
    return true;
}
bool nakaCdf(double x, double m, double w, double* out) {
    if (std::isnan(x + m + w)) return *out = kNaN, true;
    if (x <= 0) return *out = 0.0, true;
    // The square of the variate is gamma distributed with shape m and scale w / m; nakaSample uses
    // the same relation by taking the root of such a draw.
    return incompleteGamma(m, m * x * x / w, out);
}
bool nakaSample(Draws& d, double m, double w, double* out) {
    double g = 0.0;
    if (!gammaSample(d, m, w / m, &g)) return false;
    *out = std::sqrt(g);
    return true;
}

bool weibPdf(double x, double k, double l, double* out) {
    // Non-positive parameters are tested explicitly, since the x < 0 branch would otherwise answer
    // 0 for them.
    if (std::isnan(x + k + l) || k <= 0 || l <= 0) return *out = kNaN, true;
    if (x < 0) return *out = 0.0, true;
    const double z = x / l;
    *out = (k / l) * std::pow(z, k - 1.0) * std::exp(-std::pow(z, k));
    return true;
}
bool weibCdf(double x, double k, double l, double* out) {
    // Negative x is settled before the power, as a negative base with a fractional k has no real
    // value.
    if (std::isnan(x + k + l) || k <= 0 || l <= 0) return *out = kNaN, true;
    *out = x < 0 ? 0.0 : -std::expm1(-std::pow(x / l, k));
    return true;
}
bool weibSample(Draws& d, double k, double l, double* out) {
    // Invalid parameters return before the uniform draw and leave the generator where it was.
    if (std::isnan(k + l) || k <= 0 || l <= 0) return *out = kNaN, true;
    *out = l * std::pow(-std::log(d.uniform()), 1.0 / k);
    return true;
}

// ---------------------------------------------------------------------------
// The table of distributions

struct Distribution {
    // The second entry is an alias, or nullptr when there is none; nameIs accepts the null.
    const char* names[2];
    // 1 or 2. The builtins derive from it how many values to read and which trailing arguments are
    // sizes.
    int parameters;
    bool hasDefaults;  // defaults 0 and 1
    ScalarFn pdf;
    ScalarFn cdf;
    // nullptr where no inverse is offered; distributionBuiltin then returns kErrNotSupported.
    ScalarFn icdf;
    // Called by randomBuiltin without a null test, so each row needs one.
    SampleFn sample;
};

// Searched in order by findDistribution, so a name used in two rows would reach only the first.
const Distribution kDistributions[] = {
    {{"norm", "normal"}, 2, true, normPdf, normCdf, normIcdf, normSample},
    {{"unif", "uniform"}, 2, true, unifPdf, unifCdf, unifIcdf, unifSample},
    {{"chi2", "chisquare"}, 1, false, chi2Pdf, chi2Cdf, chi2Icdf, chi2Sample},
    {{"student", "t"}, 1, false, tPdf, tCdf, tIcdf, tSample},
    {{"f", nullptr}, 2, false, fPdf, fCdf, fIcdf, fSample},
    {{"exp", "exponential"}, 1, false, expPdf, expCdf, nullptr, expSample},
    {{"beta", nullptr}, 2, false, betaPdf, betaCdf, betaIcdf, betaSample},
    {{"rayl", "rayleigh"}, 1, false, raylPdf, raylCdf, nullptr, raylSample},
    {{"cauchy", nullptr}, 2, false, cauchyPdf, cauchyCdf, nullptr, cauchySample},
    {{"chi", nullptr}, 1, false, chiPdf, chiCdf, nullptr, chiSample},
    {{"gamma", nullptr}, 2, false, gammaPdf, gammaCdf, gammaIcdf, gammaDraw},
    {{"half-normal", nullptr}, 1, false, halfPdf, halfCdf, nullptr, halfSample},
    {{"laplace", nullptr}, 2, false, laplacePdf, laplaceCdf, nullptr, laplaceSample},
    {{"logn", "lognormal"}, 2, true, lognPdf, lognCdf, lognIcdf, lognSample},
    {{"nakagami", nullptr}, 2, false, nakaPdf, nakaCdf, nullptr, nakaSample},
    {{"weib", "weibull"}, 2, false, weibPdf, weibCdf, nullptr, weibSample},
};

bool nameIs(const char* text, int64_t length, const char* name) {
    // The lengths are compared first, so memcmp stays within both texts and a prefix such as "nor"
    // does not match.
    return name != nullptr && int64_t(std::strlen(name)) == length &&
           std::memcmp(text, name, size_t(length)) == 0;
}

// The distribution named by the char array at depth: 47 when it is not a
// char array, 109 for an unknown name.
int findDistribution(EngineContext* ctx, int64_t depth, const Distribution** out) {
    if (!isChar(ctx, depth)) return kErrWrongType47;
    char name[32];
    int64_t length = 0;
    // A failure to read the name into this buffer counts as an unknown name. A longer table name
    // would need a larger buffer.
    if (getByteString(ctx, depth, name, sizeof name, &length) != 0) return kErrUnknownOpt;
    // Must iterate by reference: the address of d is handed out and stays valid only because it
    // points into the static table.
    for (const Distribution& d : kDistributions) {
        if (nameIs(name, length, d.names[0]) || nameIs(name, length, d.names[1])) {
            *out = &d;
            return 0;
        }
    }
    return kErrUnknownOpt;
}

// The top n values read element-wise as real double arrays; when one is of
// another class all are converted to double first.
struct Operands {
    int64_t ndims = 2;
    int64_t dims[kMaxDims] = {};
    int64_t count = 0;
    // Three slots suffice for x and two parameters. The pointers are obtained from the engine and
    // are not freed here.
    double* re[3] = {};
    uint8_t nonScalar[3] = {};
    // A scalar operand repeats its single element for each i, so scalars and arrays can be mixed
    // without expanding them.
    double at(int k, int64_t i) const { return nonScalar[k] ? re[k][i] : re[k][0]; }
};

int readOperands(EngineContext* ctx, int64_t n, Operands* ops) {
    int rc = getElementwiseArgs(ctx, n, &ops->ndims, ops->dims, &ops->count, ops->re, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr, ops->nonScalar);
    // Success and errors other than the wrong class go straight back; only a class mismatch is
    // worth a conversion and a second read.
    if (rc != kErrWrongType) return rc;
    if (convertToFloat(ctx, -n, 0, nullptr) != 0) return kErrWrongType47;
    rc = getElementwiseArgs(ctx, n, &ops->ndims, ops->dims, &ops->count, ops->re, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, ops->nonScalar);
    // A class error that survives the conversion is reported under the same code as a failed
    // conversion.
    return rc == kErrWrongType ? kErrWrongType47 : rc;
}

}  // namespace

// pdf(name, x, p1, p2), cdf(...), icdf(name, p, p1, p2).
int distributionBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin > 4) return kErrTooManyArgin;
    if (nargin < 2) return kErrTooFewArgin;
    const Distribution* dist = nullptr;
    // Depth counts from the top of the stack, so the first argument, the name, lies at nargin - 1.
    if (int rc = findDistribution(ctx, nargin - 1, &dist)) return rc;
    const ScalarFn fn = data == 'p' ? dist->pdf : (data == 'c' ? dist->cdf : dist->icdf);
    const int64_t given = nargin - 2;
    // Running short of parameters is allowed only for rows with defaults.
    if (given < dist->parameters && !dist->hasDefaults) return kErrTooFewArgin;
    // A one-parameter distribution refuses a second parameter.
    if (given > dist->parameters) return kErrTooManyArgin;
    if (fn == nullptr) return kErrNotSupported;
    int64_t pushed = 0;
    for (int64_t k = given; k < dist->parameters; ++k, ++pushed) {
        // Missing parameters are pushed as if the caller had given them: pdf("norm", x) pushes 0
        // and 1, while pdf("norm", x, 5) pushes only the 1.
        if (int rc = pushRealScalar(ctx, k == 0 ? 0.0 : 1.0)) {
            // Error exits remove what was pushed here, leaving just the caller's arguments.
            dropValues(ctx, 0, pushed);
            return rc;
        }
    }
    // x and all parameters, defaults included, now form the top n values of the stack.
    const int64_t n = 1 + dist->parameters;
    Operands ops;
    if (int rc = readOperands(ctx, n, &ops)) {
        dropValues(ctx, 0, pushed);
        return rc;
    }
    double* out = nullptr;
    if (int rc = pushNewArray(ctx, ops.ndims, ops.dims, &out, nullptr)) {
        dropValues(ctx, 0, pushed);
        return rc;
    }
    for (int64_t i = 0; i < ops.count; ++i) {
        const double p2 = dist->parameters > 1 ? ops.at(2, i) : 0.0;
        // One failing element discards the whole result; the count covers the result array and the
        // pushed defaults.
        if (!fn(ops.at(0, i), ops.at(1, i), p2, &out[i])) {
            dropValues(ctx, 0, 1 + pushed);
            return kErrNoConvergence;
        }
    }
    // Keeps the result and removes the n operands and the name below it. For pdf("norm", x), n is
    // 3 with the two defaults, so 4 values go.
    dropValues(ctx, 1, n + 1);
    return 0;
}

// random(name, p1[, p2], size...).
int randomBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    const Distribution* dist = nullptr;
    if (int rc = findDistribution(ctx, nargin - 1, &dist)) return rc;
    // Whatever follows the parameters is a size: random("gamma", 2, 1, 3, 4) has nargin 5 and 2
    // parameters, leaving 2 size arguments. Defaults are not applied, since a missing parameter
    // could not be told from a size.
    const int64_t sizeArgs = nargin - 1 - dist->parameters;
    if (sizeArgs < 0) return kErrTooFewArgin;
    int64_t ndims = 2;
    int64_t dims[kMaxDims] = {1, 1};
    int64_t count = 1;
    if (sizeArgs > 0) {
        // The sizes must be read while they are still on top; the roll below changes the depths.
        int rc = getSizeArgs(ctx, sizeArgs - 1, sizeArgs, &ndims, dims, &count);
        if (rc != 0) return rc == kErrWrongType ? kErrWrongType47 : rc;
    }
    // The parameters lie below the size arguments: bring them to the top.
    if (sizeArgs > 0) rollValues(ctx, nargin - 1, dist->parameters);
    Operands ops;
    if (int rc = readOperands(ctx, dist->parameters, &ops)) return rc;
    bool anyArray = false;
    for (int k = 0; k < dist->parameters; ++k) anyArray = anyArray || ops.nonScalar[k];
    if (sizeArgs > 0 && anyArray) {
        // An array parameter is not stretched to the requested size: dimensions and element count
        // have to agree exactly.
        bool same = ndims == ops.ndims && count == ops.count;
        for (int64_t i = 0; same && i < ndims; ++i) same = dims[i] == ops.dims[i];
        if (!same) return kErrIncompSize;
    }
    // Without size arguments the parameters determine the shape of the result.
    if (sizeArgs == 0 || anyArray) {
        ndims = ops.ndims;
        for (int64_t i = 0; i < ndims; ++i) dims[i] = ops.dims[i];
        count = ops.count;
    }
    double* out = nullptr;
    if (int rc = pushNewArray(ctx, ndims, dims, &out, nullptr)) return rc;
    // The divisor is fetched once here and reused for all elements.
    Draws draws{ctx, rngDrawDouble(ctx, kRngDrawDivisor)};
    for (int64_t i = 0; i < count; ++i) {
        const double p2 = dist->parameters > 1 ? ops.at(1, i) : 0.0;
        if (!dist->sample(draws, ops.at(0, i), p2, &out[i])) {
            // Only the result is dropped on failure; the generator keeps the draws already made.
            dropValues(ctx, 0, 1);
            return kErrNoConvergence;
        }
    }
    // Removes the name, parameters and sizes from below the result; the roll changed their order
    // but not their number.
    dropValues(ctx, 1, nargin);
    return 0;
}

const BuiltinRecord* distributionsBuiltinTable() {
    // Static, so the returned pointer stays valid after the call. The letter in each row arrives
    // as data in distributionBuiltin and picks the routine; a value other than 'p' or 'c' selects
    // the inverse.
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("cdf", distributionBuiltin, 'c', 2, 4, 1, 1),
        makeBuiltin("icdf", distributionBuiltin, 'i', 2, 4, 1, 1),
        makeBuiltin("pdf", distributionBuiltin, 'p', 2, 4, 1, 1),
        makeBuiltin("random", randomBuiltin, 0, 1, 20, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
