// Cholesky factorisation.
//
// The factor L = R^T (for the complex kernel M = conj(L)) is built row by row
// in the strict lower triangle, reading A only from the diagonal and the upper
// triangle, and is moved into the upper triangle at the end.

#include "kernels/linalg.h"

#include <cmath>

namespace zem {

bool factorCholeskyReal(double* a, int64_t n) {
    for (int64_t j = 0; j < n; ++j) {
        const double* lj = a + j * n;
        double s = 0.0;
        for (int64_t k = 0; k < j; ++k) s += lj[k] * lj[k];
        const double d = a[j * n + j] - s;
        if (d <= 0.0) return false;  // a NaN d goes on
        const double g = std::sqrt(d);
        for (int64_t r = j + 1; r < n; ++r) {
            double* lr = a + r * n;
            double t = 0.0;
            for (int64_t k = 0; k < j; ++k) t += lr[k] * lj[k];
            lr[j] = (a[j * n + r] - t) / g;
        }
        a[j * n + j] = g;
    }
    for (int64_t j = 1; j < n; ++j) {
        for (int64_t k = 0; k < j; ++k) {
            a[k * n + j] = a[j * n + k];
            a[j * n + k] = 0.0;
        }
    }
    return true;
}

bool factorCholeskyComplex(double* re, double* im, int64_t n) {
    for (int64_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (int64_t k = 0; k < j; ++k) {
            const double mr = re[j * n + k];
            const double mi = im[j * n + k];
            s += mr * mr + mi * mi;
        }
        const double d = re[j * n + j] - s;
        if (d <= 0.0) return false;
        const double g = std::sqrt(d);
        for (int64_t r = j + 1; r < n; ++r) {
            // t = sum M(r, k) * conj(M(j, k))
            double tr = 0.0;
            double ti = 0.0;
            for (int64_t k = 0; k < j; ++k) {
                const double xr = re[r * n + k];
                const double xi = im[r * n + k];
                const double yr = re[j * n + k];
                const double yi = im[j * n + k];
                tr += xr * yr + xi * yi;
                ti += xi * yr - xr * yi;
            }
            re[r * n + j] = (re[j * n + r] - tr) / g;
            im[r * n + j] = (im[j * n + r] - ti) / g;
        }
        re[j * n + j] = g;
    }
    for (int64_t j = 1; j < n; ++j) {
        for (int64_t k = 0; k < j; ++k) {
            re[k * n + j] = re[j * n + k];
            im[k * n + j] = im[j * n + k];
            re[j * n + k] = 0.0;
            im[j * n + k] = 0.0;
        }
    }
    return true;
}

}  // namespace zem
