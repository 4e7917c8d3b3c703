// Polynomial roots: eigenvalues of the companion matrix, with Laguerre's
// method and deflation as the fallback when the eigenvalue iteration fails.

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "kernels/eigen.h"
#include "kernels/linalg.h"
#include "kernels/safe_scale.h"

namespace zem {

namespace {

// (a + ib) / (c + id) by Smith's method: divides by the larger of |c| and |d|.
void divideComplex(double a, double b, double c, double d, double* outRe, double* outIm) {
    if (std::fabs(c) >= std::fabs(d)) {
        const double r = d / c;
        const double den = c + d * r;
        *outRe = (a + b * r) / den;
        *outIm = (b - a * r) / den;
    } else {
        const double r = c / d;
        const double den = c * r + d;
        *outRe = (a * r + b) / den;
        *outIm = (b * r - a) / den;
    }
}

// Principal square root of a + ib (0 when a + ib is 0).
void sqrtComplex(double a, double b, double* outRe, double* outIm) {
    const double mod = std::hypot(a, b);
    if (mod == 0.0) {
        *outRe = 0.0;
        *outIm = 0.0;
        return;
    }
    if (a >= 0.0) {
        const double r = std::sqrt((mod + a) * 0.5);
        *outRe = r;
        *outIm = b / (2.0 * r);
    } else {
        double s = std::sqrt((mod - a) * 0.5);
        if (b < 0.0) s = -s;
        *outRe = b / (2.0 * s);
        *outIm = s;
    }
}

void setFlag(uint8_t* flag, bool value) {
    if (flag) *flag = value ? 1 : 0;
}

// Moves exact zero roots (trailing zero coefficients) to the end of the
// outputs; returns the reduced degree. cIm may be null for a real polynomial.
int64_t splitZeroRoots(const double* cRe, const double* cIm, int64_t n, double* re, double* im) {
    int64_t m = n;
    while (m > 0 && cRe[m] == 0.0 && (cIm == nullptr || cIm[m] == 0.0)) {
        re[m - 1] = 0.0;
        im[m - 1] = 0.0;
        --m;
    }
    return m;
}

// Root scaling. The companion matrix of a polynomial whose roots are huge
// or tiny has entries c[k]/c[0] far outside the safe range of the
// eigenvalue kernels (whose own scaling would then make its unit
// subdiagonal negligible). The substitution x = 2^j*y gives the polynomial
// with coefficients c[k]*2^(-j*k), whose roots are those of c divided by
// 2^j; j is taken from the root bound max |c[k]/c[0]|^(1/k), so that every
// scaled ratio is at most 2 in modulus. RootScale says how to read c:
// coefficient k is c[k]*2^(shift(k)), the leading one brought into [1, 2).
struct RootScale {
    int j = 0;     // the substitution's exponent (0: none)
    int lead = 0;  // the leading coefficient's exponent
    int shift(int64_t k) const {
        const long long e = -static_cast<long long>(j) * k - lead;
        return int(std::clamp<long long>(e, -4000, 4000));
    }
};

// The scaling for c (degree m >= 1, c[0] != 0; cIm null for a real
// polynomial): j = 0 while every ratio |c[k]/c[0]| is at most 2^128 and the
// root bound is at least 2^-128 (the companion matrix then lies in the
// safe range and is taken as it stands).
RootScale chooseRootScale(const double* cRe, const double* cIm, int64_t m) {
    RootScale scale;
    auto modulus = [&](int64_t k) {
        return cIm ? std::hypot(cRe[k], cIm[k]) : std::fabs(cRe[k]);
    };
    const double lead = modulus(0);
    if (!(lead > 0.0) || !std::isfinite(lead)) return scale;
    const int leadExp = std::ilogb(lead);
    int largestRatio = INT_MIN;
    double bound = -HUGE_VAL;  // log2 of the root bound, up to one
    for (int64_t k = 1; k <= m; ++k) {
        const double a = modulus(k);
        if (!std::isfinite(a)) return scale;
        if (a == 0.0) continue;
        const int ratio = std::ilogb(a) - leadExp;  // |c[k]/c[0]| < 2^(ratio + 1)
        largestRatio = std::max(largestRatio, ratio);
        bound = std::max(bound, double(ratio + 1) / double(k));
    }
    if (largestRatio == INT_MIN) return scale;
    if (largestRatio < kSafeScaleExponent && bound >= -kSafeScaleExponent) return scale;
    scale.j = int(std::ceil(bound));
    scale.lead = leadExp;
    return scale;
}

// p, p' and p'' of the complex polynomial (cIm null for real coefficients) at
// x + iy.
struct ComplexValues {
    double pr, pi, d1r, d1i, d2r, d2i;
};

ComplexValues evaluateComplex(const double* cRe, const double* cIm, int64_t n, double x,
                              double y) {
    double pr = cRe[0], pi = cIm ? cIm[0] : 0.0;
    double d1r = 0.0, d1i = 0.0, hr = 0.0, hi = 0.0;  // h = p'' / 2
    for (int64_t k = 1; k <= n; ++k) {
        const double tr = hr * x - hi * y + d1r;
        hi = hr * y + hi * x + d1i;
        hr = tr;
        const double ur = d1r * x - d1i * y + pr;
        d1i = d1r * y + d1i * x + pi;
        d1r = ur;
        const double vr = pr * x - pi * y + cRe[k];
        pi = pr * y + pi * x + (cIm ? cIm[k] : 0.0);
        pr = vr;
    }
    return {pr, pi, d1r, d1i, 2.0 * hr, 2.0 * hi};
}

enum class StepOutcome { kApplied, kConverged, kFailed };

// The complex Laguerre step n*p / (p' + s), s = +-sqrt(H), H = (n-1)*((n-1)*p'^2
// - n*p*p''), with the sign of s chosen so that Re(p' * conj(s)) >= 0. The
// step is applied to (x, y) unless it is below tau in both parts
// (converged). A zero denominator is convergence only at an exact root
// (p = 0); there, or when the step is NaN, the iteration cannot go on.
StepOutcome complexLaguerreStep(const ComplexValues& v, int64_t n, double tau, double* x,
                                double* y) {
    const double dn = double(n);
    const double dn1 = double(n - 1);
    const double sqR = v.d1r * v.d1r - v.d1i * v.d1i;  // p'^2
    const double sqI = 2.0 * v.d1r * v.d1i;
    const double ppR = v.pr * v.d2r - v.pi * v.d2i;  // p * p''
    const double ppI = v.pr * v.d2i + v.pi * v.d2r;
    const double hr = dn1 * (dn1 * sqR - dn * ppR);
    const double hi = dn1 * (dn1 * sqI - dn * ppI);
    double sr, si;
    sqrtComplex(hr, hi, &sr, &si);
    if (v.d1r * sr + v.d1i * si < 0.0) {  // Re(p' * conj(s)) < 0
        sr = -sr;
        si = -si;
    }
    const double denR = v.d1r + sr;
    const double denI = v.d1i + si;
    if (denR == 0.0 && denI == 0.0)
        return v.pr == 0.0 && v.pi == 0.0 ? StepOutcome::kConverged : StepOutcome::kFailed;
    double stepR, stepI;
    divideComplex(dn * v.pr, dn * v.pi, denR, denI, &stepR, &stepI);
    if (std::isnan(stepR) || std::isnan(stepI)) return StepOutcome::kFailed;
    if (tau > std::fabs(stepR) && tau > std::fabs(stepI)) return StepOutcome::kConverged;
    *x -= stepR;
    *y -= stepI;
    return StepOutcome::kApplied;
}

double laguerreTolerance(int64_t n, double scale) {
    return std::fmax(1e-9, std::exp(-double(n)) * scale);
}

}  // namespace

bool findRootLaguerreReal(const double* c, int64_t n, double* xp, double* yp, double scale) {
    if (n < 1) return false;
    const double tau = laguerreTolerance(n, scale);
    const double dn = double(n);
    const double dn1 = double(n - 1);
    double x = *xp;
    double y = *yp;
    bool realMode = y < 0.0;
    bool converged = false;

    for (int it = 0; it < 200; ++it) {
        StepOutcome outcome;
        if (realMode) {
            double p = c[0], d1 = 0.0, h = 0.0;  // h = p'' / 2
            for (int64_t k = 1; k <= n; ++k) {
                h = h * x + d1;
                d1 = d1 * x + p;
                p = p * x + c[k];
            }
            const double d2 = 2.0 * h;
            const double disc = dn1 * (dn1 * d1 * d1 - dn * p * d2);
            if (disc >= 0.0) {
                const double root = std::sqrt(disc);
                const double den = d1 >= 0.0 ? d1 + root : d1 - root;
                double step = 0.0;
                if (den != 0.0) {
                    step = dn * p / den;
                } else if (p != 0.0) {
                    break;  // stationary point that is no root: give up
                }
                if (std::isnan(step)) break;
                if (tau > std::fabs(step)) {
                    converged = true;
                    break;
                }
                x -= step;
                continue;
            }
            // Complex Laguerre step with s = i*sqrt(-disc); the stored y is
            // still the value given on entry.
            realMode = false;
            const ComplexValues v{p, 0.0, d1, 0.0, d2, 0.0};
            outcome = complexLaguerreStep(v, n, tau, &x, &y);
        } else {
            outcome = complexLaguerreStep(evaluateComplex(c, nullptr, n, x, y), n, tau, &x, &y);
        }
        if (outcome == StepOutcome::kConverged) {
            converged = true;
            break;
        }
        if (outcome == StepOutcome::kFailed) break;
    }

    // Real or complex: real when the search stayed on the real axis, when y
    // is below the tolerance, or when the quantities u, v below are tiny.
    const double o = -2.0 * x;
    const double a = x * x + y * y;
    double sPrev = 0.0;  // s_{k-1}
    double sCur = c[0];  // s_k
    for (int64_t k = 1; k <= n - 1; ++k) {
        const double next = c[k] - o * sCur;
        sPrev = sCur;
        sCur = next;
    }
    const double u = sCur;
    const double v = c[n] - a * sPrev;
    if (realMode || tau > std::fabs(y) || c[0] * 1e-9 > std::fabs(u) + std::fabs(v)) {
        y = -1.0;
    } else {
        y = std::fabs(y);
    }
    *xp = x;
    *yp = y;
    return converged;
}

bool findRootLaguerreComplex(const double* cRe, const double* cIm, int64_t n, double* xp,
                             double* yp, double scale) {
    if (n < 1) return false;
    const double tau = laguerreTolerance(n, scale);
    double x = *xp;
    double y = *yp;
    bool converged = false;
    for (int it = 0; it < 200; ++it) {
        const StepOutcome outcome =
            complexLaguerreStep(evaluateComplex(cRe, cIm, n, x, y), n, tau, &x, &y);
        if (outcome == StepOutcome::kConverged) {
            converged = true;
            break;
        }
        if (outcome == StepOutcome::kFailed) break;
    }
    *xp = x;
    *yp = y;
    return converged;
}

bool findRealPolyRootsLaguerre(double* c, int64_t n, double* re, double* im,
                               uint8_t* unconverged) {
    setFlag(unconverged, false);
    if (n <= 0) return false;
    const double lead = c[0];
    for (int64_t k = 0; k <= n; ++k) c[k] /= lead;
    int64_t m = splitZeroRoots(c, nullptr, n, re, im);

    bool pairFound = false;
    bool failed = false;
    while (m > 2) {
        double x = 1.0;
        double y = -1.0;
        bool found = false;
        for (int j = 0; j < 30; ++j) {
            x = j < 2 ? 1.0 : double(j);
            y = -1.0;
            if (findRootLaguerreReal(c, m, &x, &y, 1e-7) && !std::isnan(x) && !std::isnan(y)) {
                found = true;
                break;
            }
        }
        if (found && y >= 0.0) {
            // Complex pair x +- iy: divide by z^2 - 2x z + (x^2 + y^2).
            re[m - 1] = x;
            im[m - 1] = y;
            re[m - 2] = x;
            im[m - 2] = -y;
            const double a = x * x + y * y;
            for (int64_t k = 1; k <= m - 2; ++k) {
                c[k] = c[k] + 2.0 * x * c[k - 1];
                if (k >= 2) c[k] -= a * c[k - 2];
            }
            m -= 2;
            pairFound = true;
            continue;
        }
        if (!found) {  // 30 failed starts: 30 stands in for the root
            x = 30.0;
            failed = true;
        }
        re[m - 1] = x;
        im[m - 1] = 0.0;
        for (int64_t k = 1; k <= m - 1; ++k) c[k] = c[k] + x * c[k - 1];
        m -= 1;
    }

    if (m == 2) {
        const double e = c[1];
        const double g = e * e - 4.0 * c[0] * c[2];
        const double twice = 2.0 * c[0];
        if (g < 0.0) {
            const double root = std::sqrt(-g);
            re[0] = -e / twice;
            re[1] = -e / twice;
            if (root >= 1e-7) {
                im[0] = root / twice;
                im[1] = -root / twice;
                pairFound = true;
            } else {
                im[0] = 0.0;
                im[1] = 0.0;
            }
        } else {
            const double root = std::sqrt(g);
            re[0] = (root - e) / twice;
            re[1] = (-e - root) / twice;
            im[0] = 0.0;
            im[1] = 0.0;
        }
    } else if (m == 1) {
        re[0] = -c[1] / c[0];
        im[0] = 0.0;
    }
    setFlag(unconverged, failed);
    return pairFound;
}

void findComplexPolyRootsLaguerre(double* cRe, double* cIm, int64_t n, double* re, double* im,
                                  uint8_t* unconverged) {
    setFlag(unconverged, false);
    if (n <= 0) return;
    bool realCoefficients = true;
    for (int64_t k = 0; k <= n; ++k)
        if (!(cRe[k] + cIm[k] == cRe[k])) realCoefficients = false;  // NaN: not real
    if (realCoefficients) {
        findRealPolyRootsLaguerre(cRe, n, re, im, unconverged);
        return;
    }
    int64_t m = splitZeroRoots(cRe, cIm, n, re, im);

    bool failed = false;
    while (m > 1) {
        double x = 1.0;
        double y = -1.0;
        bool found = false;
        for (int i = 0; i < 30; ++i) {
            x = i < 2 ? 1.0 : double(i);
            y = -1.0;
            if (findRootLaguerreComplex(cRe, cIm, m, &x, &y, 1e-7) &&
                (i > 9 || (!std::isnan(x) && !std::isnan(y)))) {
                found = true;
                break;
            }
        }
        if (!found) {  // 30 failed starts: 30 stands in for the root
            x = 30.0;
            y = 0.0;
            failed = true;
        }
        re[m - 1] = x;
        im[m - 1] = y;
        for (int64_t k = 1; k <= m - 1; ++k) {  // divide by z - root
            const double pr = cRe[k - 1];
            const double pi = cIm[k - 1];
            cRe[k] = cRe[k] + (x * pr - y * pi);
            cIm[k] = cIm[k] + (x * pi + y * pr);
        }
        m -= 1;
    }
    if (m == 1) {
        double qr, qi;
        divideComplex(cRe[1], cIm[1], cRe[0], cIm[0], &qr, &qi);
        re[0] = -qr;
        im[0] = -qi;
    }
    setFlag(unconverged, failed);
}

bool findRealPolyRoots(double* c, int64_t n, double* re, double* im, double* work,
                       uint8_t* unconverged) {
    setFlag(unconverged, false);
    if (n <= 0) return false;
    const int64_t m = splitZeroRoots(c, nullptr, n, re, im);
    if (m == 0) return false;
    if (m == 1) {
        re[0] = -c[1] / c[0];
        im[0] = 0.0;
        return false;
    }

    const RootScale scale = chooseRootScale(c, nullptr, m);
    double* h = work;
    int64_t* pivots = new (static_cast<void*>(work + m * m)) int64_t[m];
    for (int64_t k = 0; k < m * m; ++k) h[k] = 0.0;
    if (scale.j == 0) {
        for (int64_t k = 0; k < m; ++k) h[k] = -c[k + 1] / c[0];
    } else {
        const double lead = std::ldexp(c[0], scale.shift(0));
        for (int64_t k = 0; k < m; ++k) h[k] = -std::ldexp(c[k + 1], scale.shift(k + 1)) / lead;
    }
    for (int64_t k = 1; k < m; ++k) h[k * m + k - 1] = 1.0;
    reduceToHessenbergByElimination(h, m, pivots);
    bool anyComplex = false;
    if (computeHessenbergEigenvalues(h, m, std::ldexp(1.0, -52), re, im)) {
        for (int64_t i = 0; i < m; ++i)
            if (im[i] != 0.0) anyComplex = true;  // NaN counts as non-zero
    } else {
        for (int64_t k = 0; k <= m && scale.j != 0; ++k) c[k] = std::ldexp(c[k], scale.shift(k));
        anyComplex = findRealPolyRootsLaguerre(c, m, re, im, unconverged);
    }
    for (int64_t i = 0; i < m && scale.j != 0; ++i) {
        re[i] = std::ldexp(re[i], scale.j);
        im[i] = std::ldexp(im[i], scale.j);
    }
    return anyComplex;
}

void findComplexPolyRoots(double* cRe, double* cIm, int64_t n, double* re, double* im,
                          double* work, uint8_t* unconverged) {
    setFlag(unconverged, false);
    if (n <= 0) return;
    const int64_t m = splitZeroRoots(cRe, cIm, n, re, im);
    if (m == 0) return;
    if (m == 1) {
        double qr, qi;
        divideComplex(cRe[1], cIm[1], cRe[0], cIm[0], &qr, &qi);
        re[0] = -qr;
        im[0] = -qi;
        return;
    }

    double* tr = work;
    double* ti = work + m * m;
    double* schurWork = work + 2 * m * m;
    for (int64_t k = 0; k < m * m; ++k) {
        tr[k] = 0.0;
        ti[k] = 0.0;
    }
    const RootScale scale = chooseRootScale(cRe, cIm, m);
    const double leadRe = std::ldexp(cRe[0], scale.shift(0));
    const double leadIm = std::ldexp(cIm[0], scale.shift(0));
    for (int64_t k = 0; k < m; ++k) {
        double qr, qi;
        const int e = scale.shift(k + 1);
        divideComplex(std::ldexp(cRe[k + 1], e), std::ldexp(cIm[k + 1], e), leadRe, leadIm, &qr,
                      &qi);
        tr[k] = -qr;
        ti[k] = -qi;
    }
    for (int64_t k = 1; k < m; ++k) tr[k * m + k - 1] = 1.0;
    if (computeComplexSchur(tr, ti, m, nullptr, nullptr, schurWork)) {
        for (int64_t i = 0; i < m; ++i) {
            re[i] = tr[i * m + i];
            im[i] = ti[i * m + i];
        }
    } else {
        for (int64_t k = 0; k <= m && scale.j != 0; ++k) {
            cRe[k] = std::ldexp(cRe[k], scale.shift(k));
            cIm[k] = std::ldexp(cIm[k], scale.shift(k));
        }
        findComplexPolyRootsLaguerre(cRe, cIm, m, re, im, unconverged);
    }
    for (int64_t i = 0; i < m && scale.j != 0; ++i) {
        re[i] = std::ldexp(re[i], scale.j);
        im[i] = std::ldexp(im[i], scale.j);
    }
}

}  // namespace zem
