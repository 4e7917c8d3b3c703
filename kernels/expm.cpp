// Matrix exponential.
//
// Scaling and squaring with the diagonal (6,6) Pade approximant. Real
// matrices are stored row by row; a complex matrix is one array of 2n*n
// doubles, the real parts followed by the imaginary parts.

#include "kernels/linalg.h"

#include <algorithm>
#include <cmath>

namespace zem {

namespace {

// The number of squarings s: 2^s is the smallest power of two c with
// norm < c/2 (0 for a NaN norm). The norm is the row-sum norm of the n-by-n
// matrix (re, and im when non-null), taken at the scale of its largest entry
// when the plain sums overflow, so that s is right for every finite matrix.
int chooseSquarings(const double* re, const double* im, int64_t n, double norm) {
    if (std::isnan(norm)) return 0;
    int shift = 0;
    if (std::isinf(norm)) {
        double big = 0.0;
        for (int64_t i = 0; i < n * n; ++i) {
            big = std::max(big, std::fabs(re[i]));
            if (im) big = std::max(big, std::fabs(im[i]));
        }
        if (std::isinf(big)) return 30;  // an infinite entry: the result is not finite
        std::frexp(big, &shift);
        const double f = std::ldexp(1.0, -shift);
        norm = 0.0;
        for (int64_t i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int64_t j = 0; j < n; ++j) {
                const double r = re[i * n + j] * f;
                const double t = im ? im[i * n + j] * f : 0.0;
                sum += im ? std::sqrt(r * r + t * t) : std::fabs(r);
            }
            norm = std::max(norm, sum);
        }
    }
    if (norm < 0.5) return 0;
    int e = 0;
    std::frexp(norm, &e);  // 2^(e-1) <= norm < 2^e
    return e + 1 + shift;
}

// x[0 .. count) *= 2^-s, exactly unless an entry leaves the normal range.
void scaleDown(double* x, int64_t count, int s) {
    while (s > 0) {
        const int step = s > 1000 ? 1000 : s;
        const double f = std::ldexp(1.0, -step);
        for (int64_t i = 0; i < count; ++i) x[i] *= f;
        s -= step;
    }
}

// True when all count entries are zero, or all are NaN: squaring leaves
// such a matrix as it is.
bool squaringFixed(const double* x, int64_t count) {
    bool zeros = true;
    bool nans = true;
    for (int64_t i = 0; i < count && (zeros || nans); ++i) {
        zeros = zeros && x[i] == 0.0;
        nans = nans && std::isnan(x[i]);
    }
    return zeros || nans;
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

    const int s = chooseSquarings(a, nullptr, n, computeNormInfReal(a, n));
    scaleDown(a, nn, s);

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

    // Squarings; a matrix that squaring leaves as it is ends them early.
    bool inX = false;
    for (int t = 0; t < s; ++t) {
        if (!inX)
            multiplyReal(e, e, x, n);
        else
            multiplyReal(x, x, e, n);
        inX = !inX;
        if (t >= 30 && squaringFixed(inX ? x : e, nn)) break;
    }
    if (inX)
        for (int64_t i = 0; i < nn; ++i) e[i] = x[i];
}

void computeExpmComplex(double* a, int64_t n, double* e, double* work) {
    if (n < 1) return;
    const int64_t nn = n * n;
    double* rowRe = work;
    double* rowIm = work + n;
    double* x = work + 2 * n;
    double* d = work + 2 * n + 2 * nn;

    const int s = chooseSquarings(a, a + nn, n, computeNormInfComplex(a, a + nn, n));
    scaleDown(a, 2 * nn, s);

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

    bool inX = false;
    for (int t = 0; t < s; ++t) {
        if (!inX)
            multiplyComplex(e, e, x, n);
        else
            multiplyComplex(x, x, e, n);
        inX = !inX;
        if (t >= 30 && squaringFixed(inX ? x : e, 2 * nn)) break;
    }
    if (inX)
        for (int64_t i = 0; i < 2 * nn; ++i) e[i] = x[i];
}

void balanceByPowersOfTwo(double* re, double* im, int64_t n, int* shift) {
    for (int64_t i = 0; i < n; ++i) shift[i] = 0;
    auto modulus = [re, im](int64_t at) {
        return im ? std::fabs(re[at]) + std::fabs(im[at]) : std::fabs(re[at]);
    };
    for (int pass = 0; pass < 100; ++pass) {
        bool changed = false;
        for (int64_t i = 0; i < n; ++i) {
            double c = 0.0;
            double r = 0.0;
            for (int64_t j = 0; j < n; ++j) {
                if (j == i) continue;
                c = std::max(c, modulus(j * n + i));
                r = std::max(r, modulus(i * n + j));
            }
            if (!(c > 0.0) || !(r > 0.0) || !std::isfinite(c) || !std::isfinite(r)) continue;
            const int t = (std::ilogb(r) - std::ilogb(c)) / 2;
            if (t == 0) continue;
            // Row i times 2^-t, column i times 2^t (the diagonal entry keeps
            // its value).
            for (int64_t j = 0; j < n; ++j) {
                if (j == i) continue;
                re[i * n + j] = std::ldexp(re[i * n + j], -t);
                re[j * n + i] = std::ldexp(re[j * n + i], t);
                if (im) {
                    im[i * n + j] = std::ldexp(im[i * n + j], -t);
                    im[j * n + i] = std::ldexp(im[j * n + i], t);
                }
            }
            shift[i] += t;
            changed = true;
        }
        if (!changed) break;
    }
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
