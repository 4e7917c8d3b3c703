// Sylvester and Lyapunov equations.
//
// Hessenberg-Schur reductions (A to Hessenberg form and B to real Schur form;
// in the Lyapunov case A to real Schur form), then each column (or coupled
// pair of columns) of the transformed solution by a dense LU solve. The
// discrete Lyapunov equation is mapped onto the continuous one by a Cayley
// transform. All matrices are real and stored row by row.

#include "kernels/linalg.h"

namespace zem {

namespace {

void transposeInPlace(double* a, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i + 1; j < n; ++j) {
            const double t = a[i * n + j];
            a[i * n + j] = a[j * n + i];
            a[j * n + i] = t;
        }
    }
}

}  // namespace

bool solveSylvester(double* a, int64_t nA, double* b, int64_t nB, double* c, double* work) {
    // With B and an empty A the solution is empty; B's Schur form is not
    // needed (and the work area has no scratch block for it).
    if (b && nA == 0 && nB > 0) return true;

    double* uBlock = work;
    double* zBlock = uBlock + nA * nA;
    double* y = zBlock + nB * nB;
    double* scratch = y + nA * nB;

    const double* l;  // left matrix of the reduced equation (nA-by-nA)
    const double* v;  // left transform
    const double* s;  // right matrix (nB-by-nB), lower quasi-triangular
    if (b) {
        reduceToHessenbergReal(a, nA, uBlock, scratch);
        transposeInPlace(b, nB);
        if (!computeRealSchur(b, nB, zBlock, nullptr, scratch)) return false;
        transposeInPlace(b, nB);
        l = a;
        v = uBlock;
        s = b;
    } else {
        if (!computeRealSchur(a, nA, zBlock, nullptr, scratch)) return false;
        transposeInPlace(a, nA);  // a now holds S = T^T
        for (int64_t i = 0; i < nA; ++i)
            for (int64_t j = 0; j < nA; ++j) uBlock[i * nA + j] = a[j * nA + i];
        l = uBlock;
        v = zBlock;
        s = a;
    }

    // F = -V^T * (C*Z) into C.
    for (int64_t i = 0; i < nA; ++i) {
        for (int64_t j = 0; j < nB; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < nB; ++k) sum += c[i * nB + k] * zBlock[k * nB + j];
            scratch[i * nB + j] = sum;
        }
    }
    for (int64_t i = 0; i < nA; ++i) {
        for (int64_t j = 0; j < nB; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < nA; ++k) sum += v[k * nA + i] * scratch[k * nB + j];
            c[i * nB + j] = -sum;
        }
    }

    // Columns of Y from the last one down.
    int64_t* perm = reinterpret_cast<int64_t*>(scratch);
    double* system = scratch + 2 * nA;
    for (int64_t k = nB - 1; k >= 0;) {
        const bool coupled = k > 0 && s[(k - 1) * nB + k] != 0.0;  // NaN: coupled
        if (coupled) {
            const int64_t m = 2 * nA;
            double* rhs = system + m * m;
            const double s00 = s[(k - 1) * nB + (k - 1)];
            const double s01 = s[(k - 1) * nB + k];
            const double s10 = s[k * nB + (k - 1)];
            const double s11 = s[k * nB + k];
            for (int64_t i = 0; i < m * m; ++i) system[i] = 0.0;
            for (int64_t i = 0; i < nA; ++i) {
                for (int64_t j = 0; j < nA; ++j) {
                    system[i * m + j] = l[i * nA + j];
                    system[(nA + i) * m + nA + j] = l[i * nA + j];
                }
                system[i * m + i] += s00;
                system[(nA + i) * m + nA + i] += s11;
                system[i * m + nA + i] = s10;
                system[(nA + i) * m + i] = s01;
            }
            for (int64_t i = 0; i < nA; ++i) {
                double sum1 = 0.0;
                double sum2 = 0.0;
                for (int64_t j = k + 1; j < nB; ++j) {
                    sum1 += s[j * nB + (k - 1)] * y[i * nB + j];
                    sum2 += s[j * nB + k] * y[i * nB + j];
                }
                rhs[i] = c[i * nB + (k - 1)] - sum1;
                rhs[nA + i] = c[i * nB + k] - sum2;
            }
            solveLeftDivisionReal(system, rhs, m, 1, perm, 0);
            for (int64_t i = 0; i < nA; ++i) {
                y[i * nB + (k - 1)] = rhs[i];
                y[i * nB + k] = rhs[nA + i];
            }
            k -= 2;
        } else {
            double* rhs = system + nA * nA;
            const double skk = s[k * nB + k];
            for (int64_t i = 0; i < nA * nA; ++i) system[i] = l[i];
            for (int64_t i = 0; i < nA; ++i) system[i * nA + i] += skk;
            for (int64_t i = 0; i < nA; ++i) {
                double sum = 0.0;
                for (int64_t j = k + 1; j < nB; ++j) sum += s[j * nB + k] * y[i * nB + j];
                rhs[i] = c[i * nB + k] - sum;
            }
            solveLeftDivisionReal(system, rhs, nA, 1, perm, 0);
            for (int64_t i = 0; i < nA; ++i) y[i * nB + k] = rhs[i];
            k -= 1;
        }
    }

    // W = Y*Z^T in the scratch block, then X = V*W into C.
    for (int64_t i = 0; i < nA; ++i) {
        for (int64_t j = 0; j < nB; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < nB; ++k) sum += y[i * nB + k] * zBlock[j * nB + k];
            scratch[i * nB + j] = sum;
        }
    }
    for (int64_t i = 0; i < nA; ++i) {
        for (int64_t j = 0; j < nB; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < nA; ++k) sum += v[i * nA + k] * scratch[k * nB + j];
            c[i * nB + j] = sum;
        }
    }
    return true;
}

bool solveDiscreteLyapunov(double* a, int64_t n, double* c, double* work) {
    const int64_t nn = n * n;
    // Cayley transform A_c = (A + I)^-1 * (A - I).
    for (int64_t i = 0; i < nn; ++i) work[i] = a[i];
    for (int64_t i = 0; i < n; ++i) {
        work[i * n + i] += 1.0;
        a[i * n + i] -= 1.0;
    }
    solveLeftDivisionReal(work, a, n, n, reinterpret_cast<int64_t*>(work + nn), 0);
    // T1 = A_c*C - C; C := (T1*A_c^T - T1) / 2.
    double* t1 = work;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < n; ++k) sum += a[i * n + k] * c[k * n + j];
            t1[i * n + j] = sum - c[i * n + j];
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int64_t k = 0; k < n; ++k) sum += t1[i * n + k] * a[j * n + k];
            c[i * n + j] = 0.5 * (sum - t1[i * n + j]);
        }
    }
    return solveSylvester(a, n, nullptr, n, c, work);
}

}  // namespace zem
