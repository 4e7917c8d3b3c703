// Cholesky factorisation.
//
// The factor L = R^T (for the complex kernel M = conj(L)) is built row by row
// in the strict lower triangle, reading A only from the diagonal and the upper
// triangle, and is moved into the upper triangle at the end.

#include "kernels/linalg.h"

#include <cmath>

#include "kernels/gemm.h"
#include "kernels/lanes.h"

namespace zem {

namespace {

// Large matrices are factored recursively in the upper triangle: R11 of the
// leading half, then R12 = R11^-T * A12 (a triangular solve, itself split in
// halves around matrix products), then A22 - R12^T*R12 by matrix products
// over bands of rows, then the trailing half. Small blocks are finished with
// row operations. Work below the diagonal is scratch, zeroed at the end.
constexpr int64_t kCholeskyBlockedFrom = 64;
constexpr int64_t kCholeskyLeaf = 32;
constexpr int64_t kSolveLeaf = 16;
constexpr int64_t kUpdateBand = 64;

// X := R^-T * X for the upper triangular R (order k, row length ldr) and the
// k-by-cols X (row length ldx).
void solveUpperTransposed(const double* r, int64_t ldr, int64_t k, double* x, int64_t ldx,
                          int64_t cols) {
    if (k <= kSolveLeaf) {
        for (int64_t i = 0; i < k; ++i) {
            double* xi = x + i * ldx;
            divideRow(xi, r[i * ldr + i], cols);
            for (int64_t p = i + 1; p < k; ++p) {
                const double c = r[i * ldr + p];
                if (c != 0.0) subtractScaledRow(x + p * ldx, xi, c, cols);
            }
        }
        return;
    }
    const int64_t h = k / 2;
    solveUpperTransposed(r, ldr, h, x, ldx, cols);
    gemmReal(true, false, k - h, cols, h, -1.0, r + h, ldr, x, ldx, 1.0, x + h * ldx, ldx);
    solveUpperTransposed(r + h * ldr + h, ldr, k - h, x + h * ldx, ldx, cols);
}

// The upper triangle of the n-by-n C (row length ldc) -= X^T * X, X k-by-n
// (row length ldx): the off-diagonal block by one product, the diagonal
// blocks by halves; blocks of up to kUpdateBand whole (their parts below the
// diagonal are scratch).
void subtractGramUpper(const double* x, int64_t ldx, int64_t k, double* c, int64_t ldc,
                       int64_t n) {
    if (n <= kUpdateBand) {
        gemmReal(true, false, n, n, k, -1.0, x, ldx, x, ldx, 1.0, c, ldc);
        return;
    }
    const int64_t h = n / 2;
    subtractGramUpper(x, ldx, k, c, ldc, h);
    gemmReal(true, false, h, n - h, k, -1.0, x, ldx, x + h, ldx, 1.0, c + h, ldc);
    subtractGramUpper(x + h, ldx, k, c + h * ldc + h, ldc, n - h);
}

bool factorUpperRecursive(double* a, int64_t lda, int64_t n) {
    if (n <= kCholeskyLeaf) {
        for (int64_t j = 0; j < n; ++j) {
            double* rj = a + j * lda;
            const double d = rj[j];
            if (d <= 0.0) return false;  // a NaN d goes on
            const double g = std::sqrt(d);
            rj[j] = g;
            divideRow(rj + j + 1, g, n - j - 1);
            for (int64_t i = j + 1; i < n; ++i) {
                subtractScaledRow(a + i * lda + i, rj + i, rj[i], n - i);
            }
        }
        return true;
    }
    const int64_t n1 = n / 2;
    const int64_t n2 = n - n1;
    if (!factorUpperRecursive(a, lda, n1)) return false;
    solveUpperTransposed(a, lda, n1, a + n1, lda, n2);
    subtractGramUpper(a + n1, lda, n1, a + n1 * lda + n1, lda, n2);
    return factorUpperRecursive(a + n1 * lda + n1, lda, n2);
}

bool factorCholeskyRealBlocked(double* a, int64_t n) {
    if (!factorUpperRecursive(a, n, n)) return false;
    for (int64_t i = 1; i < n; ++i) {
        for (int64_t k = 0; k < i; ++k) a[i * n + k] = 0.0;
    }
    return true;
}

}  // namespace

bool factorCholeskyReal(double* a, int64_t n) {
    if (n >= kCholeskyBlockedFrom) return factorCholeskyRealBlocked(a, n);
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
