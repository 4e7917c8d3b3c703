// Scalar special functions of double precision (see special_kernels.h).

#include "numerics/special_kernels.h"

#include <cmath>
#include <limits>

namespace zem {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoOverSqrtPi = 1.1283791670955126;
constexpr double kSqrtTwoOverPi = 0.7978845608028654;
constexpr double kLnSqrtTwoPi = 0.9189385332046728;
constexpr double kPiSquaredOverSix = 1.6449340668482264;
constexpr double kEps = 2.220446049250313e-16;     // 2^-52
constexpr double kHalfEps = 1.1102230246251565e-16;  // 2^-53
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Cap on the arithmetic-geometric mean steps in landen and ellipticKE. The two means approach each
// other quadratically, so a run that reaches the cap has not converged and is answered with false.
constexpr int kMaxMeanSteps = 100;

// The series of erf(x)/x, (2/sqrt(pi)) sum (-x^2)^k / (k! (2k + 1)), in
// nested form from the last term. 26 terms leave the last one below 2^-56 of
// the sum for |x| <= 1.5; fewer do for smaller |x|.
double erfSeries(double x) {
    const double ax = std::fabs(x);
    // The terms shrink with x^2, so a smaller argument needs fewer of them. The loop runs down
    // from this index and has no convergence test, so the count alone decides the accuracy.
    const int terms = ax < 0.5 ? 14 : (ax < 1.0 ? 20 : 27);
    const double x2 = x * x;
    double s = 1.0;
    // After step k, s is the series from term k - 1 on, divided by that term. Step k = 1
    // multiplies by -x^2 * 0.5 / 1.5, the ratio behind x - x^3 / 3, and no power or factorial is
    // ever formed.
    for (int k = terms; k >= 1; --k) {
        // term k / term (k - 1) = -x^2 (k - 1/2) / ((k + 1/2) k)
        s = 1.0 - x2 * (k - 0.5) / ((k + 0.5) * k) * s;
    }
    return kTwoOverSqrtPi * x * s;
}

// The continued fraction R(z) = 1/(z + 1/(z + 2/(z + ...))), z = sqrt(2)|x|,
// from the deepest level up. Its convergence slows near the split at 1.5:
// about 110 levels are needed there, 25 at |x| = 6.
double millsFraction(double ax) {
    const double z = 1.4142135623730951 * ax;
    int levels = 20;
    // At ax = 1.5, 200 / 2.25 is 88.9 and gives 108 levels; at 6 it is 5.6 and gives 25. NaN fails
    // the comparison, so it is not converted to int, which would be undefined, and it reaches the
    // result as NaN.
    if (ax < 1e3) levels += int(200.0 / (ax * ax));
    double t = z;
    for (int k = levels; k >= 1; --k) t = z + k / t;
    return 1.0 / t;
}

// Cody's rational approximation of Gamma on [1, 2] and his asymptotic series.
constexpr double kGammaP[8] = {-1.71618513886549492533811e+0, 2.47656508055759199108314e+1,
                               -3.79804256470945635097577e+2, 6.29331155312818442661052e+2,
                               8.66966202790413211295064e+2,  -3.14512729688483675254357e+4,
                               -3.61444134186911729807069e+4, 6.64561438202405440627855e+4};
constexpr double kGammaQ[8] = {-3.08402300119738975254353e+1, 3.15350626979604161529144e+2,
                               -1.01515636749021914166146e+3, -3.10777167157231109440444e+3,
                               2.25381184209801510330112e+4,  4.75584627752788110767815e+3,
                               -1.34659959864969306392456e+5, -1.15132259675553483497211e+5};
constexpr double kGammaC[7] = {-1.910444077728e-03,          8.4171387781295e-04,
                               -5.952379913043012e-04,       7.93650793500350248e-04,
                               -2.777777777777681622553e-03, 8.333333333333333331554247e-02,
                               5.7083835261e-03};

// Needs x > 0; gammaKernel reflects other arguments first. Below 1 it uses Gamma(x) = Gamma(x + 1)
// / x, up to 12 the rational approximation times a product, and from 12 on the exponential of the
// series for ln Gamma.
double gammaPositive(double x) {
    double f = x;
    bool divideByX = false;
    if (x < 1.0) {
        f = x + 1.0;
        divideByX = true;
    }
    double result;
    if (f < 12.0) {
        // Moves f into [1, 2) and remembers the n factors taken off. For x = 4.5, n is 3 and f is
        // 1.5, and the later loop multiplies Gamma(1.5) by 1.5, 2.5 and 3.5.
        const int n = int(std::floor(f)) - 1;
        f -= n;
        const double z = f - 1.0;
        double num = 0.0;
        double den = 1.0;
        for (int i = 0; i < 8; ++i) {
            // The multiplication by z comes last in each pass, so num vanishes at z = 0 and
            // Gamma(1) is exactly 1. Gamma(5) is then the exact product 1 * 2 * 3 * 4 = 24.
            num = (num + kGammaP[i]) * z;
            den = den * z + kGammaQ[i];
        }
        result = num / den + 1.0;
        for (int i = 0; i < n; ++i) {
            result *= f;
            f += 1.0;
        }
    } else {
        const double f2 = f * f;
        double sum = kGammaC[6];
        for (int i = 0; i < 6; ++i) sum = sum / f2 + kGammaC[i];
        sum = sum / f - f + kLnSqrtTwoPi;
        sum += (f - 0.5) * std::log(f);
        result = std::isinf(sum) ? kInf : std::exp(sum);
    }
    return divideByX ? result / x : result;
}

// The descending Landen iteration shared by F and E for 0 <= m < 1 and
// |phi| finite. Gives F(|phi| | m), and for E the two sums it needs.
struct LandenResult {
    double f;         // F(|phi| | m)
    double k;         // K(m) = pi / (2 a_N)
    double sinSum;    // sum c_n sin(phi_n), n >= 1
    double squareSum; // sum 2^(n-1) c_n^2, n >= 1
};

// Runs the mean of 1 and sqrt(1 - m) while the angle roughly doubles at each step; F is the last
// angle divided by 2^N a_N. *out is written only on success, and the two sums stay 0 unless
// secondKind is set.
bool landen(double phi, double m, bool secondKind, LandenResult* out) {
    double a = 1.0;
    double b = std::sqrt(1.0 - m);
    double p = phi;
    double scale = 1.0;
    double sinSum = 0.0;
    double squareSum = 0.0;
    double weight = 0.5;  // 2^(n-1)
    for (int n = 0; n < kMaxMeanSteps; ++n) {
        double branch;
        if (secondKind) {
            // atan returns only the principal angle, so the half turns already in p are added back
            // as a multiple of pi. The offset depends on the sign of the tangent: p = 1 gives
            // floor(2.257 / pi) = 0, p = 2 gives floor(3.885 / pi) = 1.
            const double s = std::tan(p) > 0 ? 1.2566370614359172 : 1.8849555921538759;
            branch = kPi * std::floor((p + s) / kPi);
        } else {
            double q = (p + 0.5 * kPi) / kPi;
            // The double nearest pi/2 still has a huge positive tangent, while q is already 1:
            // atan would give pi/2 and the branch a further pi, one half turn too much. The nudge
            // puts p past the pole, where the tangent is negative and both agree.
            if (q == std::floor(q)) {
                p *= 1.000000000000222;
                q = (p + 0.5 * kPi) / kPi;
            }
            branch = kPi * std::floor(q);
        }
        p = p + std::atan((b / a) * std::tan(p)) + branch;
        // c, nextA and nextB all need the old a and b, as does the angle update above, so the pair
        // is replaced only after the convergence test.
        const double c = 0.5 * (a - b);
        const double nextA = 0.5 * (a + b);
        const double nextB = std::sqrt(a * b);
        scale *= 2.0;
        weight *= 2.0;
        if (secondKind) {
            sinSum += c * std::sin(p);
            squareSum += weight * c * c;
        }
        // A relative test: the step c must fall below about 2e-15 of the mean. With b = 0 the mean
        // would halve for ever and fail it, so m = 1 is handled by the callers.
        const bool done = std::fabs(a - nextA) < (std::fabs(a) + std::fabs(nextA)) * kHalfEps * 10.0;
        a = nextA;
        b = nextB;
        if (done) {
            out->f = p / (scale * a);
            out->k = kPi / (2.0 * a);
            out->sinSum = sinSum;
            out->squareSum = squareSum;
            return true;
        }
    }
    return false;
}

}  // namespace

double erfKernel(double x, int kind) {
    if (std::fabs(x) <= 1.5) {
        const double e = erfSeries(x);
        if (kind == 0) return e;
        if (kind == 1) return 1.0 - e;
        return std::exp(x * x) * (1.0 - e);
    }
    // c is erfcx(|x|), and all three kinds follow from it. Negative x uses erfc(-x) = 2 - erfc(x).
    // NaN also comes this way, since it fails the comparison with 1.5, and stays NaN.
    const double c = kSqrtTwoOverPi * millsFraction(std::fabs(x));
    // Answered before the factor exp(-x^2) is applied. At x = 30 that factor underflows to 0,
    // while erfcx is still about 0.0188.
    if (kind == 2) return x > 0 ? c : 2.0 * std::exp(x * x) - c;
    const double tail = c * std::exp(-x * x);
    // erfc for positive x is returned without a subtraction from 1. At x = 6 it is about 2e-17,
    // which 1 - erf(x) would lose entirely.
    if (kind == 1) return x > 0 ? tail : 2.0 - tail;
    return x > 0 ? 1.0 - tail : tail - 1.0;
}

double inverseErf(double y) {
    if (std::isnan(y)) return y;
    // The end points are answered first because the starting formula for large |y| takes the
    // logarithm of (1 - |y|) / 2, which is 0 there.
    if (y == 1.0) return kInf;
    if (y == -1.0) return -kInf;
    const double ay = std::fabs(y);
    if (ay > 1.0) return kNaN;
    double x;
    if (ay < 0.7) {
        const double y2 = y * y;
        x = y * (((-0.140543331 * y2 + 0.914624893) * y2 - 1.645349621) * y2 + 0.886226899) /
            ((((0.012229801 * y2 - 0.329097515) * y2 + 1.442710462) * y2 - 2.118377725) * y2 + 1.0);
    } else {
        const double z = std::sqrt(-std::log((1.0 - ay) / 2.0));
        x = (((1.641345311 * z + 3.429567803) * z - 1.624906493) * z - 1.970840454) /
            ((1.6370678 * z + 3.5438892) * z + 1.0);
        if (y < 0) x = -x;
    }
    for (int i = 0; i < 2; ++i) {
        // Newton's step, dividing by the derivative of erf, 2/sqrt(pi) e^(-x^2). The rational
        // formulas above only supply a starting value; two steps refine it to the accuracy of
        // erfKernel.
        x -= (erfKernel(x, 0) - y) / (kTwoOverSqrtPi * std::exp(-x * x));
    }
    return x;
}

double gammaKernel(double x, bool factorialMode) {
    if (!std::isfinite(x)) {
        if (factorialMode) return x == kInf ? kInf : kNaN;
        return x;
    }
    if (factorialMode) {
        // The negated integer test also rejects fractions such as 2.5, where floor(3.0) differs
        // from x. The recursion below has factorialMode off, so it goes one level deep.
        if (x < 0 || x != std::floor(x + 0.5)) return kNaN;
        const double v = gammaKernel(x + 1.0, false);
        return std::floor(v + 0.5);
    }
    if (x <= 0) {
        // Reflection: Gamma(-y) = -pi / (sin(pi y) Gamma(1 + y)). Only the fraction of y enters
        // the sine, and the parity of e supplies the sign. For x = -0.5, c is -pi and Gamma(1.5)
        // is 0.8862, which gives -3.5449.
        const double y = -x;
        const double e = std::floor(y);
        double c = kPi / std::sin((y - e) * kPi);
        if (std::fmod(e, 2.0) == 0) c = -c;
        return c / gammaPositive(1.0 + y);
    }
    return gammaPositive(x);
}

double logGamma(double x) {
    static constexpr double kCoefficients[6] = {76.18009172947146,  -86.5053203291677,
                                                24.01409824083091,  -1.231739572450155,
                                                0.0012086509738661, -5.395239384953e-6};
    double series = 1.000000000190015;
    for (int j = 0; j < 6; ++j) series += kCoefficients[j] / (x + (j + 1));
    // The Lanczos sum approximates Gamma(x + 1); the division by x turns it into Gamma(x). At x =
    // 0 that quotient is infinite, which yields the +Inf.
    return std::log(2.5066282746310002 * series / x) + (x + 0.5) * std::log(x + 5.5) - (x + 5.5);
}

bool incompleteGamma(double a, double x, double* out) {
    if (std::isnan(a) || std::isnan(x)) {
        *out = kNaN;
        return true;
    }
    if (x == kInf && a > 0) {
        *out = 1.0;
        return true;
    }
    // The logarithm of x^a e^(-x) / Gamma(a), the factor common to the series and the continued
    // fraction. Working with logarithms keeps large a and x from overflowing before the factors
    // cancel.
    const double exponent = a * std::log(x) - x - logGamma(a);
    if (x < a + 1.0) {
        double term = 1.0 / a;
        double sum = term;
        bool converged = false;
        for (int k = 1; k <= 100; ++k) {
            // For a = 1 and x = 1 the terms are 1, 1/2, 1/6 and so on, with sum e - 1; times
            // e^(-1) this is 0.632. If 100 terms do not suffice, *out is left untouched.
            term *= x / (a + k);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * kEps) {
                converged = true;
                break;
            }
        }
        if (!converged) return false;
        *out = std::isinf(exponent) ? sum * exponent : sum * std::exp(exponent);
        if (std::isinf(exponent) && exponent < 0) *out = 0.0;
        return true;
    }
    constexpr double kTiny = 2.2251e-308;
    // Lentz's method for the upper function Q(a, x), subtracted from 1 at the end. This branch has
    // x >= a + 1, so b starts at 2 or more and 1 / b is finite; the huge c makes the first an / c
    // negligible.
    double b = x + 1.0 - a;
    double c = 4.494180036852276e307;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= 99; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = b + an / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < kEps) {
            *out = 1.0 - std::exp(exponent) * h;
            return true;
        }
    }
    return false;
}

namespace {

// The continued fraction of I_x(a, b) by Lentz's method, without its front factor. Each pass
// applies an even and an odd coefficient and tests convergence after the odd one. Values near zero
// become kTiny so that the reciprocals stay finite.
bool betaFraction(double x, double a, double b, double* out) {
    constexpr double kTiny = 2.2251e-308;
    const double qab = a + b;
    const double qap = a + 1.0;
    const double qam = a - 1.0;
    double c = 1.0;
    double d = 1.0 - qab * x / qap;
    if (std::fabs(d) < kTiny) d = kTiny;
    d = 1.0 / d;
    double h = d;
    for (int m = 1; m <= 99; ++m) {
        const double m2 = 2.0 * m;
        double aa = m * (b - m) * x / ((qam + m2) * (a + m2));
        d = 1.0 + aa * d;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = 1.0 + aa / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        h *= d * c;
        aa = -(a + m) * (qab + m) * x / ((a + m2) * (qap + m2));
        d = 1.0 + aa * d;
        if (std::fabs(d) < kTiny) d = kTiny;
        c = 1.0 + aa / c;
        if (std::fabs(c) < kTiny) c = kTiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::fabs(delta - 1.0) < kEps) {
            *out = h;
            return true;
        }
    }
    return false;
}

}  // namespace

bool incompleteBeta(double x, double a, double b, double* out) {
    if (!(x >= 0.0 && x <= 1.0) || std::isnan(a) || std::isnan(b)) {
        *out = kNaN;
        return true;
    }
    double front = 0.0;
    if (x != 0.0 && x != 1.0) {
        front = std::exp(logGamma(a + b) - logGamma(a) - logGamma(b) + a * std::log(x) +
                         b * std::log(1.0 - x));
    }
    double cf = 0.0;
    // The fraction converges quickly only below this point; above it I_x(a, b) = 1 - I_(1-x)(b, a)
    // is used. front is the same under that exchange, so one value serves both. For x = 0.5 and a
    // = b = 1, front is 0.25, cf is 2 and the result 0.5.
    if (x >= (a + 1.0) / (a + b + 2.0)) {
        if (!betaFraction(1.0 - x, b, a, &cf)) return false;
        *out = 1.0 - front * cf / b;
        return true;
    }
    if (!betaFraction(x, a, b, &cf)) return false;
    *out = front * cf / a;
    return true;
}

double betaFunction(double a, double b) {
    if (a < 0 || b < 0) return kNaN;
    // Logarithms avoid an overflow in between: Gamma(200) exceeds the double range, yet B(200,
    // 200) is an ordinary small number.
    const double e = logGamma(a) + logGamma(b) - logGamma(a + b);
    if (std::isinf(e) && e > 0) return kInf;
    return std::exp(e);
}

namespace {

// sum_{k >= 1} t^k / k^2 for |t| <= 1/2, until a term falls below 2^-53 of
// the sum (at most about 50 terms).
double dilogSeries(double t) {
    double sum = 0.0;
    double power = 1.0;
    for (int k = 1; k <= 200; ++k) {
        power *= t;
        const double term = power / (double(k) * k);
        sum += term;
        // The comparison includes equality so that t = 0, where term and sum are both 0, ends at
        // the first term.
        if (std::fabs(term) <= std::fabs(sum) * kHalfEps) break;
    }
    return sum;
}

// L(x) for 0 < x <= 1.
double dilogUnit(double x) {
    if (x >= 0.5) return -dilogSeries(1.0 - x);
    // The reflection Li2(1 - x) = pi^2/6 - ln(x) ln(1 - x) - Li2(x) keeps the series argument at
    // or below 1/2. log1p keeps ln(1 - x) accurate for tiny x.
    return dilogSeries(x) - kPiSquaredOverSix + std::log(x) * std::log1p(-x);
}

}  // namespace

double dilogarithm(double x) {
    if (!(x > 0)) return kNaN;
    if (x == kInf) return kInf;
    if (x > 1.0) {
        const double l = std::log(x);
        // Inversion, L(x) = ln(x)^2 / 2 - L(1/x). For x = 2 this is 0.2402 + 0.5822 = 0.8225,
        // which is pi^2/12.
        return 0.5 * l * l - dilogUnit(1.0 / x);
    }
    return dilogUnit(x);
}

bool jacobiElliptic(double u, double m, double tolerance, double* am, double* sn, double* cn,
                    double* dn, double* scratch, int64_t scratchSize) {
    if (!(m >= 0.0 && m <= 1.0) || std::isnan(tolerance)) return false;
    if (m == 1.0) {
        if (am) *am = 2.0 * std::atan(std::exp(u)) - 0.5 * kPi;
        if (sn) *sn = std::tanh(u);
        const double sech = 1.0 / std::cosh(u);
        if (cn) *cn = sech;
        if (dn) *dn = sech;
        return true;
    }
    // Four arrays of equal length share scratch: a, b, c and the angles. The mean needs one entry
    // more than its steps, and the loop answers false before it would write past the capacity. The
    // closed forms for m = 1 use no scratch.
    const int64_t capacity = scratchSize / 4;
    if (capacity < 1) return false;
    double* as = scratch;
    double* cs = scratch + 2 * capacity;
    double* phis = scratch + 3 * capacity;
    double* bs = scratch + capacity;
    as[0] = 1.0;
    bs[0] = std::sqrt(1.0 - m);
    cs[0] = std::sqrt(m);
    int64_t n = 0;
    while (std::fabs(cs[n]) > tolerance) {
        if (n + 1 >= capacity) return false;
        as[n + 1] = 0.5 * (as[n] + bs[n]);
        bs[n + 1] = std::sqrt(as[n] * bs[n]);
        cs[n + 1] = 0.5 * (as[n] - bs[n]);
        ++n;
    }
    phis[n] = std::ldexp(as[n] * u, int(n));
    for (int64_t i = n; i >= 1; --i) {
        // Undoes one doubling through sin(2 phi_(i-1) - phi_i) = (c_i / a_i) sin(phi_i). Only the
        // sine gets the reduced angle; the recursion carries phis[i] in full, because halving a
        // reduced angle would lose half turns.
        const double s = (cs[i] / as[i]) * std::sin(std::fmod(phis[i], 2.0 * kPi));
        phis[i - 1] = 0.5 * (std::asin(s) + phis[i]);
    }
    const double amplitude = std::fmod(phis[0], 2.0 * kPi);
    const double s = std::sin(amplitude);
    if (am) *am = amplitude;
    if (sn) *sn = s;
    if (cn) *cn = std::cos(amplitude);
    if (dn) *dn = std::sqrt(1.0 - m * s * s);
    return true;
}

bool ellipticF(double phi, double m, double* out) {
    if (std::isnan(phi) || std::isnan(m)) {
        *out = kNaN;
        return true;
    }
    if (m > 1.0) {
        const double r = std::sqrt(m);
        // Reciprocal modulus: sin(theta) = sqrt(m) sin(phi) and F(phi | m) = F(theta | 1/m) /
        // sqrt(m). Where sqrt(m) |sin(phi)| exceeds 1, asin gives NaN, and the answer is NaN with
        // a true flag.
        const double theta = std::asin(r * std::sin(phi));
        double f = 0.0;
        if (!ellipticF(theta, 1.0 / m, &f)) return false;
        *out = f / r;
        return true;
    }
    if (m == 1.0) {
        const double s = std::sin(phi);
        *out = 0.5 * std::log((1.0 + s) / (1.0 - s));
        return true;
    }
    if (m < 0.0) {
        const double mc = m / (m - 1.0);
        LandenResult complement;
        // F(phi | m) = (K(mc) - F(pi/2 - phi | mc)) / sqrt(1 - m), and one run supplies both K and
        // F. landen gets the absolute angle; the sign is put back afterwards because F is odd.
        if (!landen(std::fabs(0.5 * kPi - phi), mc, false, &complement)) return false;
        const double fc = 0.5 * kPi - phi < 0 ? -complement.f : complement.f;
        *out = (complement.k - fc) / std::sqrt(1.0 - m);
        return true;
    }
    LandenResult r;
    if (!landen(std::fabs(phi), m, false, &r)) return false;
    *out = phi < 0 ? -r.f : r.f;
    return true;
}

bool ellipticE(double phi, double m, double* out) {
    if (std::isnan(phi) || std::isnan(m)) {
        *out = kNaN;
        return true;
    }
    if (m > 1.0) {
        const double r = std::sqrt(m);
        const double theta = std::asin(r * std::sin(phi));
        double e = 0.0;
        double f = 0.0;
        if (!ellipticE(theta, 1.0 / m, &e) || !ellipticF(theta, 1.0 / m, &f)) return false;
        *out = r * e - ((m - 1.0) / r) * f;
        return true;
    }
    if (m == 1.0) {
        // E(phi | 1) integrates |cos t|: with phi = k pi + r, |r| <= pi/2,
        // it is 2k + sin r, and sin r = (-1)^k sin(phi).
        const double s = std::sin(phi);
        const double k = std::floor((phi + 0.5 * kPi) / kPi);
        *out = 2.0 * k + (std::fmod(k, 2.0) == 0 ? s : -s);
        return true;
    }
    if (m < 0.0) {
        // The imaginary-modulus transformation. With phi = k pi + r,
        // |r| <= pi/2, m' = m / (m - 1) and tan(theta) = sqrt(1 - m) tan(r):
        // E(r | m) = sqrt(1 - m) (E(theta | m') - m' sin(theta) cos(r)), and
        // every half turn adds 2 E(m) = 2 sqrt(1 - m) E(m'). Unlike the
        // complementary form E(m') - E(pi/2 - phi | m'), it keeps its
        // relative accuracy for small angles.
        const double mc = m / (m - 1.0);
        const double root = std::sqrt(1.0 - m);
        const double k = std::floor((phi + 0.5 * kPi) / kPi);
        const double r = phi - k * kPi;
        const double theta = std::atan(root * std::tan(r));
        double eTheta = 0.0;
        double eComplete = 0.0;
        if (!ellipticE(theta, mc, &eTheta)) return false;
        // Within the first half turn k is 0 and the complete integral would be multiplied by 0, so
        // the second run is skipped.
        if (k != 0 && !ellipticE(0.5 * kPi, mc, &eComplete)) return false;
        *out = root * (eTheta - mc * std::sin(theta) * std::cos(r)) + 2.0 * k * root * eComplete;
        return true;
    }
    LandenResult r;
    if (!landen(std::fabs(phi), m, true, &r)) return false;
    // E = sum c_n sin(phi_n) + (1 - sum 2^(n-1) c_n^2) F. landen's sums begin at n = 1, so the n =
    // 0 term, c_0^2 / 2 = m / 2, is subtracted here.
    const double sign = phi < 0 ? -1.0 : 1.0;
    *out = sign * r.sinSum + (1.0 - 0.5 * m - r.squareSum) * sign * r.f;
    return true;
}

bool ellipticKE(double m, double tolerance, double* k, double* e) {
    if (m == 1.0) {
        *k = kInf;
        if (e) *e = 1.0;
        return true;
    }
    if (!(m >= 0.0 && m < 1.0)) return false;
    double a = 1.0;
    double b = std::sqrt(1.0 - m);
    // s gathers 2^n c_n^2 and starts with c_0^2 = m; E is then (1 - s/2) K. For m = 0 the first
    // term is 0, and both integrals are pi/2 for a tolerance of 0 or more.
    double s = m;
    double power = 1.0;
    for (int n = 1; n <= kMaxMeanSteps; ++n) {
        const double c = 0.5 * (a - b);
        const double nextA = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = nextA;
        power *= 2.0;
        const double term = power * c * c;
        s += term;
        if (term <= tolerance) {
            *k = kPi / (2.0 * a);
            if (e) *e = (1.0 - 0.5 * s) * *k;
            return true;
        }
    }
    return false;
}

}  // namespace zem
