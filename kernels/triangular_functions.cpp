// Square root and logarithm of an upper triangular complex matrix, the
// triangular factor of a Schur form (see linalg.h). Both work on the whole
// triangle at once, so repeated eigenvalues need no special care.

#include "kernels/linalg.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <utility>

namespace zem {

namespace {

using Complex = std::complex<double>;

const double kPi = 3.14159265358979323846;
const int kGaussPoints = 12;
const int kMaxSquareRoots = 100;
const double kPadeRadius = 0.5;  // |X|_1 at which the 12-point rule is exact to rounding

// The principal square root of a + ib; the cut along the negative real axis
// goes to the upper half-plane for b = 0.
void principalSqrt(double a, double b, double* outRe, double* outIm) {
    *outRe = 0.0;
    *outIm = 0.0;
    if (a == 0.0 && b == 0.0) return;
    // |a + ib| without overflow.
    const double w = std::fabs(a) >= std::fabs(b)
                         ? std::fabs(a) * std::sqrt(1.0 + (b / a) * (b / a))
                         : std::fabs(b) * std::sqrt(1.0 + (a / b) * (a / b));
    if (w == 0.0) return;
    if (a > 0.0) {
        const double s = std::sqrt((a + w) / 2.0);
        *outRe = s;
        *outIm = b / (2.0 * s);
    } else {
        double s = std::sqrt((w - a) / 2.0);
        if (b < 0.0) s = -s;
        *outRe = b / (2.0 * s);
        *outIm = s;
    }
}

Complex principalSqrt(Complex z) {
    double re = 0.0;
    double im = 0.0;
    principalSqrt(z.real(), z.imag(), &re, &im);
    return {re, im};
}

// The principal logarithm, the cut going to +i*pi like the square root's.
Complex principalLog(Complex z) {
    return {std::log(std::abs(z)), std::atan2(z.imag() + 0.0, z.real())};
}

// Smith's complex division.
Complex divide(Complex num, Complex den) {
    const double nr = num.real(), ni = num.imag(), dr = den.real(), di = den.imag();
    if (std::fabs(dr) >= std::fabs(di)) {
        const double r = di / dr;
        const double d = dr + di * r;
        return {(nr + ni * r) / d, (ni - nr * r) / d};
    }
    const double r = dr / di;
    const double d = dr * r + di;
    return {(nr * r + ni) / d, (ni * r - nr) / d};
}

// Nodes and weights of the Gauss-Legendre rule on [0, 1] (Newton on the
// Legendre polynomial from the usual first guesses).
void gaussLegendreUnit(int m, double* nodes, double* weights) {
    for (int i = 1; i <= m; ++i) {
        double z = std::cos(kPi * (i - 0.25) / (m + 0.5));
        double derivative = 1.0;
        for (int iter = 0; iter < 100; ++iter) {
            double p1 = 1.0;
            double p2 = 0.0;
            for (int j = 1; j <= m; ++j) {
                const double p3 = p2;
                p2 = p1;
                p1 = ((2.0 * j - 1.0) * z * p2 - (j - 1.0) * p3) / j;
            }
            derivative = m * (z * p1 - p2) / (z * z - 1.0);
            const double step = p1 / derivative;
            z -= step;
            if (std::fabs(step) <= 1e-16) break;
        }
        nodes[i - 1] = (1.0 - z) / 2.0;
        weights[i - 1] = 1.0 / ((1.0 - z * z) * derivative * derivative);
    }
}

// log(l2)-log(l1) over l2-l1 without cancellation (the divided difference
// of the logarithm on two diagonal entries).
Complex logDividedDifference(Complex l1, Complex l2) {
    if (l1 == l2) return divide(1.0, l1);
    const Complex d = l2 - l1;
    if (std::abs(d) > 0.5 * std::min(std::abs(l1), std::abs(l2)))
        return divide(principalLog(l2) - principalLog(l1), d);
    // 2*atanh(z) + 2*pi*i*U, z = (l2 - l1)/(l2 + l1), U the unwinding number
    // of log(l2) - log(l1).
    const Complex z = divide(d, l2 + l1);
    const double unwinding =
        std::ceil(((principalLog(l2) - principalLog(l1)).imag() - kPi) / (2.0 * kPi));
    return divide(2.0 * std::atanh(z) + Complex(0.0, 2.0 * kPi * unwinding), d);
}

}  // namespace

void computeTriangularSqrt(const double* tRe, const double* tIm, int64_t n, double* rRe,
                           double* rIm) {
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < i; ++j) {
            rRe[i * n + j] = 0.0;
            rIm[i * n + j] = 0.0;
        }
    }
    // R*R = T column by column: R(i,j)*(R(i,i) + R(j,j)) = T(i,j) - sum of
    // R(i,k)*R(k,j) over i < k < j.
    for (int64_t j = 0; j < n; ++j) {
        principalSqrt(tRe[j * n + j], tIm[j * n + j], &rRe[j * n + j], &rIm[j * n + j]);
        const Complex rjj(rRe[j * n + j], rIm[j * n + j]);
        for (int64_t i = j - 1; i >= 0; --i) {
            Complex s(tRe[i * n + j], tIm[i * n + j]);
            for (int64_t k = i + 1; k < j; ++k)
                s -= Complex(rRe[i * n + k], rIm[i * n + k]) * Complex(rRe[k * n + j], rIm[k * n + j]);
            const Complex d = Complex(rRe[i * n + i], rIm[i * n + i]) + rjj;
            Complex r;
            if (d != 0.0) {
                r = divide(s, d);
            } else if (s != 0.0) {
                r = Complex(std::numeric_limits<double>::infinity(), 0.0);
            }
            rRe[i * n + j] = r.real();
            rIm[i * n + j] = r.imag();
        }
    }
}

bool computeTriangularLog(const double* tRe, const double* tIm, int64_t n, double* lRe,
                          double* lIm, double* work) {
    for (int64_t k = 0; k < n; ++k)
        if (tRe[k * n + k] == 0.0 && tIm[k * n + k] == 0.0) return false;
    const int64_t nn = n * n;
    double* xRe = work;
    double* xIm = work + nn;
    double* rRe = work + 2 * nn;
    double* rIm = work + 3 * nn;
    double* yRe = work + 4 * nn;
    double* yIm = work + 5 * nn;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            xRe[i * n + j] = j >= i ? tRe[i * n + j] : 0.0;
            xIm[i * n + j] = j >= i ? tIm[i * n + j] : 0.0;
        }
    }
    // X := T^(1/2^s), s the fewest square roots that bring X near enough to I.
    int roots = 0;
    for (;;) {
        double norm = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            double column = 0.0;
            for (int64_t i = 0; i <= j; ++i)
                column += std::hypot(xRe[i * n + j] - (i == j ? 1.0 : 0.0), xIm[i * n + j]);
            norm = std::max(norm, column);
        }
        if (!(norm > kPadeRadius) || roots >= kMaxSquareRoots) break;
        computeTriangularSqrt(xRe, xIm, n, rRe, rIm);
        std::swap(xRe, rRe);
        std::swap(xIm, rIm);
        ++roots;
    }
    // X := X - I, the diagonal as (t - 1)/((1 + t^(1/2))*...*(1 + t^(1/2^s)))
    // to avoid the cancellation of t^(1/2^s) - 1.
    for (int64_t k = 0; k < n; ++k) {
        Complex z(tRe[k * n + k], tIm[k * n + k]);
        Complex x = z - 1.0;
        for (int r = 0; r < roots; ++r) {
            z = principalSqrt(z);
            x = divide(x, 1.0 + z);
        }
        xRe[k * n + k] = x.real();
        xIm[k * n + k] = x.imag();
    }
    // log(I + X) = integral over [0, 1] of X*(I + c*X)^-1 dc; the Gauss rule
    // is the diagonal Pade approximant. Each term by back substitution.
    double nodes[kGaussPoints];
    double weights[kGaussPoints];
    gaussLegendreUnit(kGaussPoints, nodes, weights);
    for (int64_t i = 0; i < nn; ++i) {
        lRe[i] = 0.0;
        lIm[i] = 0.0;
    }
    for (int g = 0; g < kGaussPoints; ++g) {
        const double c = nodes[g];
        for (int64_t j = 0; j < n; ++j) {
            for (int64_t i = j; i >= 0; --i) {
                Complex s(xRe[i * n + j], xIm[i * n + j]);
                for (int64_t k = i + 1; k <= j; ++k)
                    s -= c * Complex(xRe[i * n + k], xIm[i * n + k]) *
                         Complex(yRe[k * n + j], yIm[k * n + j]);
                const Complex y =
                    divide(s, 1.0 + c * Complex(xRe[i * n + i], xIm[i * n + i]));
                yRe[i * n + j] = y.real();
                yIm[i * n + j] = y.imag();
                lRe[i * n + j] += weights[g] * y.real();
                lIm[i * n + j] += weights[g] * y.imag();
            }
        }
    }
    for (int64_t i = 0; i < nn; ++i) {
        lRe[i] = std::ldexp(lRe[i], roots);
        lIm[i] = std::ldexp(lIm[i], roots);
    }
    // The diagonal and the first superdiagonal from their exact formulas.
    for (int64_t k = 0; k < n; ++k) {
        const Complex l1(tRe[k * n + k], tIm[k * n + k]);
        const Complex d = principalLog(l1);
        lRe[k * n + k] = d.real();
        lIm[k * n + k] = d.imag();
        if (k + 1 < n) {
            const Complex l2(tRe[(k + 1) * n + k + 1], tIm[(k + 1) * n + k + 1]);
            const Complex e =
                Complex(tRe[k * n + k + 1], tIm[k * n + k + 1]) * logDividedDifference(l1, l2);
            lRe[k * n + k + 1] = e.real();
            lIm[k * n + k + 1] = e.imag();
        }
    }
    return true;
}

}  // namespace zem
