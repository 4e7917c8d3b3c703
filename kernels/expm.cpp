// Matrix exponential.
//
// Scaling and squaring with the diagonal (6,6) Pade approximant. Real
// matrices are stored row by row; a complex matrix is one array of 2n*n
// doubles, the real parts followed by the imaginary parts.

#include "kernels/linalg.h"

#include <cmath>

namespace zem {

namespace {

// Smallest power of two c with norm < c/2, at most 2^30 (1 for a NaN norm).
double chooseScale(double norm) {
    double c = 1.0;
    const double limit = 1073741824.0;  // 2^30
    while (norm >= c / 2.0) {
        c = 2.0 * c;
        if (c >= limit) break;
    }
    return c;
}

int squaringCount(double c) {
    int s = 0;
    while (c > 1.0) {
        c /= 2.0;
        ++s;
    }
    return s;
}

// c := a * b (n-by-n, real), plain row-by-column sums in index order.
void multiplyReal(const double* a, const double* b, double* c, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double s = 0.0;
            for (int64_t l = 0; l < n; ++l) s += a[i * n + l] * b[l * n + j];
            c[i * n + j] = s;
        }
    }
}

// c := a * b for complex matrices in the one-array form.
void multiplyComplex(const double* a, const double* b, double* c, int64_t n) {
    const int64_t nn = n * n;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double sr = 0.0;
            double si = 0.0;
            for (int64_t l = 0; l < n; ++l) {
                const double ar = a[i * n + l];
                const double ai = a[nn + i * n + l];
                const double br = b[l * n + j];
                const double bi = b[nn + l * n + j];
                sr += ar * br - ai * bi;
                si += ar * bi + ai * br;
            }
            c[i * n + j] = sr;
            c[nn + i * n + j] = si;
        }
    }
}

// The Pade coefficients gamma_2 .. gamma_6 by the recurrence.
double nextGamma(double gamma, int k) {
    return gamma * double(7 - k) / double(k * (13 - k));
}

}  // namespace

double computeNormInfReal(const double* a, int64_t n) {
    double best = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t j = 0; j < n; ++j) s += std::fabs(a[i * n + j]);
        if (s > best || std::isnan(s)) best = s;
        if (std::isnan(best)) return best;
    }
    return best;
}

double computeNormInfComplex(const double* re, const double* im, int64_t n) {
    double best = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            const double r = re[i * n + j];
            const double t = im[i * n + j];
            s += std::sqrt(r * r + t * t);
        }
        if (s > best || std::isnan(s)) best = s;
        if (std::isnan(best)) return best;
    }
    return best;
}

void computeExpmReal(double* a, int64_t n, double* e, double* work) {
    if (n < 1) return;
    const int64_t nn = n * n;
    double* row = work;
    double* x = work + n;
    double* d = work + n + nn;

    const double c = chooseScale(computeNormInfReal(a, n));
    for (int64_t i = 0; i < nn; ++i) a[i] /= c;

    for (int64_t i = 0; i < nn; ++i) {
        x[i] = a[i];
        e[i] = a[i] / 2.0;
        d[i] = -(a[i] / 2.0);
    }
    for (int64_t i = 0; i < n; ++i) {
        e[i * n + i] = 1.0 + e[i * n + i];
        d[i * n + i] = 1.0 + d[i * n + i];
    }

    double gamma = 0.5;
    for (int k = 2; k <= 6; ++k) {
        gamma = nextGamma(gamma, k);
        // X := A*X, column by column through the row buffer.
        for (int64_t col = 0; col < n; ++col) {
            for (int64_t r = 0; r < n; ++r) {
                double s = 0.0;
                for (int64_t l = 0; l < n; ++l) s += a[r * n + l] * x[l * n + col];
                row[r] = s;
            }
            for (int64_t r = 0; r < n; ++r) x[r * n + col] = row[r];
        }
        for (int64_t i = 0; i < nn; ++i) {
            const double t = gamma * x[i];
            e[i] += t;
            if (k % 2 == 0)
                d[i] += t;
            else
                d[i] -= t;
        }
    }

    // E := D^-1 * N; the row buffer holds the pivot entries.
    solveLeftDivisionReal(d, e, n, n, reinterpret_cast<int64_t*>(row), 0);

    const int s = squaringCount(c);
    for (int t = 0; t < s; ++t) {
        if (t % 2 == 0)
            multiplyReal(e, e, x, n);
        else
            multiplyReal(x, x, e, n);
    }
    if (s % 2 == 1)
        for (int64_t i = 0; i < nn; ++i) e[i] = x[i];
}

void computeExpmComplex(double* a, int64_t n, double* e, double* work) {
    if (n < 1) return;
    const int64_t nn = n * n;
    double* rowRe = work;
    double* rowIm = work + n;
    double* x = work + 2 * n;
    double* d = work + 2 * n + 2 * nn;

    const double c = chooseScale(computeNormInfComplex(a, a + nn, n));
    for (int64_t i = 0; i < 2 * nn; ++i) a[i] /= c;

    for (int64_t i = 0; i < 2 * nn; ++i) {
        x[i] = a[i];
        e[i] = a[i] / 2.0;
        d[i] = -(a[i] / 2.0);
    }
    for (int64_t i = 0; i < n; ++i) {
        e[i * n + i] = 1.0 + e[i * n + i];
        d[i * n + i] = 1.0 + d[i * n + i];
    }

    double gamma = 0.5;
    for (int k = 2; k <= 6; ++k) {
        gamma = nextGamma(gamma, k);
        for (int64_t col = 0; col < n; ++col) {
            for (int64_t r = 0; r < n; ++r) {
                double sr = 0.0;
                double si = 0.0;
                for (int64_t l = 0; l < n; ++l) {
                    const double ar = a[r * n + l];
                    const double ai = a[nn + r * n + l];
                    const double br = x[l * n + col];
                    const double bi = x[nn + l * n + col];
                    sr += ar * br - ai * bi;
                    si += ar * bi + ai * br;
                }
                rowRe[r] = sr;
                rowIm[r] = si;
            }
            for (int64_t r = 0; r < n; ++r) {
                x[r * n + col] = rowRe[r];
                x[nn + r * n + col] = rowIm[r];
            }
        }
        for (int64_t i = 0; i < 2 * nn; ++i) {
            const double t = gamma * x[i];
            e[i] += t;
            if (k % 2 == 0)
                d[i] += t;
            else
                d[i] -= t;
        }
    }

    solveLeftDivisionComplex(d, e, n, n, reinterpret_cast<int64_t*>(rowRe));

    const int s = squaringCount(c);
    for (int t = 0; t < s; ++t) {
        if (t % 2 == 0)
            multiplyComplex(e, e, x, n);
        else
            multiplyComplex(x, x, e, n);
    }
    if (s % 2 == 1)
        for (int64_t i = 0; i < 2 * nn; ++i) e[i] = x[i];
}

void computeScalarPowerMatrixReal(double s, double* a, int64_t n, double* e, double* work) {
    const double lambda = std::log(s);
    for (int64_t i = 0; i < n * n; ++i) a[i] *= lambda;
    computeExpmReal(a, n, e, work);
}

void computeScalarPowerMatrixComplex(double sRe, double sIm, double* a, int64_t n, double* e,
                                     double* work) {
    const double lr = 0.5 * std::log(sRe * sRe + sIm * sIm);
    const double li = std::atan2(sIm, sRe);
    const int64_t nn = n * n;
    for (int64_t i = 0; i < nn; ++i) {
        const double ar = a[i];
        const double ai = a[nn + i];
        a[i] = ar * lr - ai * li;
        a[nn + i] = ai * lr + ar * li;
    }
    computeExpmComplex(a, n, e, work);
}

}  // namespace zem
