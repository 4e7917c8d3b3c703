// Polynomials from their roots, and characteristic polynomials of real
// matrices (from the eigenvalues) and complex matrices (by similarity
// reduction to companion form).

#include <cmath>
#include <new>
#include <utility>

#include "kernels/eigen.h"

namespace zem {

void buildPolyFromRealRoots(const double* roots, int64_t n, double* c) {
    c[0] = 1.0;
    for (int64_t i = 0; i < n; ++i) {
        const double r = roots[i];
        c[i + 1] = 0.0;
        for (int64_t k = i + 1; k >= 1; --k) c[k] -= c[k - 1] * r;
    }
}

bool buildPolyFromComplexRoots(const double* rootsRe, const double* rootsIm, int64_t n,
                               double* cRe, double* cIm) {
    // Pairing: the marks live in the first n bytes of the coefficient array
    // until the product overwrites them.
    unsigned char* marks = reinterpret_cast<unsigned char*>(cRe);
    for (int64_t i = 0; i < n; ++i) marks[i] = 0;
    bool paired = true;
    for (int64_t i = 0; i < n && paired; ++i) {
        if (marks[i] || rootsIm[i] == 0.0) continue;  // a NaN part needs a partner
        int64_t j = i + 1;
        while (j < n && !(marks[j] == 0 && rootsRe[j] == rootsRe[i] &&
                          rootsIm[j] == -rootsIm[i]))
            ++j;
        if (j == n) {
            paired = false;
        } else {
            marks[j] = 1;
        }
    }

    cRe[0] = 1.0;
    cIm[0] = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double zr = rootsRe[i];
        const double zi = rootsIm[i];
        cRe[i + 1] = 0.0;
        cIm[i + 1] = 0.0;
        for (int64_t k = i + 1; k >= 1; --k) {
            const double re = cRe[k - 1];
            const double im = cIm[k - 1];
            cRe[k] -= re * zr - im * zi;
            cIm[k] -= im * zr + re * zi;
        }
    }
    return paired;
}

namespace {

// The complex matrix under reduction; r() and i() take physical row and
// column indices (the callers translate through the permutation).
struct ComplexMatrix {
    double* reData;
    double* imData;
    int64_t n;
    double& r(int64_t row, int64_t col) const { return reData[row * n + col]; }
    double& i(int64_t row, int64_t col) const { return imData[row * n + col]; }
};

// 1/x for a non-zero x, scaled so that |x|^2 neither overflows nor underflows.
void reciprocal(double xr, double xi, double* outRe, double* outIm) {
    const double big = std::fmax(std::fabs(xr), std::fabs(xi));
    const double sr = xr / big;
    const double si = xi / big;
    const double d = (sr * sr + si * si) * big;
    *outRe = sr / d;
    *outIm = -si / d;
}

// Brings the block of permuted indices start .. end-1, already upper
// Hessenberg with unit subdiagonal in the permuted order, to companion form
// (coefficients in row perm[start]) and multiplies its polynomial into
// c[0 .. degree]. The operations stay inside the block: the other blocks do
// not enter its polynomial. Returns the new degree.
int64_t finishBlock(const ComplexMatrix& a, const int64_t* perm, int64_t start, int64_t end,
                    double* cRe, double* cIm, int64_t degree) {
    const int64_t size = end - start;
    for (int64_t e = size - 2; e >= 0; --e) {
        const int64_t pe = perm[start + e];
        const int64_t pe1 = perm[start + e + 1];
        for (int64_t k = e + 1; k < size; ++k) {
            const int64_t pk = perm[start + k];
            const double yr = a.r(pe1, pk);
            const double yi = a.i(pe1, pk);
            // column pk -= y * column pe
            for (int64_t t = start; t < end; ++t) {
                const int64_t row = perm[t];
                const double xr = a.r(row, pe);
                const double xi = a.i(row, pe);
                a.r(row, pk) -= yr * xr - yi * xi;
                a.i(row, pk) -= yr * xi + yi * xr;
            }
            // row pe += y * row pk
            for (int64_t t = start; t < end; ++t) {
                const int64_t col = perm[t];
                const double xr = a.r(pk, col);
                const double xi = a.i(pk, col);
                a.r(pe, col) += yr * xr - yi * xi;
                a.i(pe, col) += yr * xi + yi * xr;
            }
        }
    }

    // The block's polynomial is 1, -A(p0, perm[start + k]) for k = 0 .. size-1.
    const int64_t p0 = perm[start];
    if (degree == 0) {
        for (int64_t k = 0; k < size; ++k) {
            cRe[k + 1] = -a.r(p0, perm[start + k]);
            cIm[k + 1] = -a.i(p0, perm[start + k]);
        }
        return size;
    }
    // Product, from the highest power down so that every old coefficient is
    // still in place when it is read.
    const int64_t total = degree + size;
    for (int64_t i = total; i >= 0; --i) {
        double sr = 0.0;
        double si = 0.0;
        const int64_t tFirst = i - degree > 0 ? i - degree : 0;
        const int64_t tLast = i < size ? i : size;
        for (int64_t t = tFirst; t <= tLast; ++t) {
            const double pr = cRe[i - t];
            const double pi = cIm[i - t];
            if (t == 0) {
                sr += pr;
                si += pi;
            } else {
                const double br = -a.r(p0, perm[start + t - 1]);
                const double bi = -a.i(p0, perm[start + t - 1]);
                sr += pr * br - pi * bi;
                si += pr * bi + pi * br;
            }
        }
        cRe[i] = sr;
        cIm[i] = si;
    }
    return total;
}

}  // namespace

void computeCharPolyComplex(double* aRe, double* aIm, int64_t n, double* cRe, double* cIm,
                            int64_t* perm) {
    cRe[0] = 1.0;
    cIm[0] = 0.0;
    if (n <= 0) return;
    const ComplexMatrix a{aRe, aIm, n};
    for (int64_t k = 0; k < n; ++k) perm[k] = k;

    int64_t degree = 0;  // degree of the product accumulated in c
    int64_t start = 0;   // first permuted index of the current block
    for (int64_t j = 1; j < n; ++j) {
        const int64_t col = perm[j - 1];
        // Pivot: the largest |re| + |im| among the candidates, the first on
        // ties.
        int64_t kmax = j;
        double best = std::fabs(a.r(perm[j], col)) + std::fabs(a.i(perm[j], col));
        for (int64_t k = j + 1; k < n; ++k) {
            const double m = std::fabs(a.r(perm[k], col)) + std::fabs(a.i(perm[k], col));
            if (m > best) {
                best = m;
                kmax = k;
            }
        }
        if (best == 0.0) {
            // No non-zero number among the candidates: a NaN, if any, is the
            // pivot; else the matrix is block upper triangular here.
            kmax = -1;
            for (int64_t k = j; k < n && kmax < 0; ++k)
                if (a.r(perm[k], col) != 0.0 || a.i(perm[k], col) != 0.0) kmax = k;
            if (kmax < 0) {
                degree = finishBlock(a, perm, start, j, cRe, cIm, degree);
                start = j;
                continue;
            }
        }
        std::swap(perm[j], perm[kmax]);

        const int64_t pj = perm[j];
        const double xr = a.r(pj, col);
        const double xi = a.i(pj, col);
        double invR, invI;
        reciprocal(xr, xi, &invR, &invI);
        // column pj *= x, row pj *= 1/x: the pivot becomes 1.
        for (int64_t t = start; t < n; ++t) {
            const int64_t row = perm[t];
            const double vr = a.r(row, pj);
            const double vi = a.i(row, pj);
            a.r(row, pj) = vr * xr - vi * xi;
            a.i(row, pj) = vr * xi + vi * xr;
        }
        for (int64_t t = start; t < n; ++t) {
            const int64_t c = perm[t];
            const double vr = a.r(pj, c);
            const double vi = a.i(pj, c);
            a.r(pj, c) = vr * invR - vi * invI;
            a.i(pj, c) = vr * invI + vi * invR;
        }
        for (int64_t k = j + 1; k < n; ++k) {
            const int64_t pk = perm[k];
            const double yr = a.r(pk, col);
            const double yi = a.i(pk, col);
            // row pk -= y * row pj
            for (int64_t t = start; t < n; ++t) {
                const int64_t c = perm[t];
                const double vr = a.r(pj, c);
                const double vi = a.i(pj, c);
                a.r(pk, c) -= yr * vr - yi * vi;
                a.i(pk, c) -= yr * vi + yi * vr;
            }
            // column pj += y * column pk
            for (int64_t t = start; t < n; ++t) {
                const int64_t row = perm[t];
                const double vr = a.r(row, pk);
                const double vi = a.i(row, pk);
                a.r(row, pj) += yr * vr - yi * vi;
                a.i(row, pj) += yr * vi + yi * vr;
            }
        }
    }
    finishBlock(a, perm, start, n, cRe, cIm, degree);
}

bool computeCharPolyReal(double* a, int64_t n, double* c, double* work) {
    if (n < 0) n = 0;
    int64_t* pivots = new (static_cast<void*>(work)) int64_t[n];
    double* wr = work + n;
    double* wi = work + 2 * n;
    double* imagParts = work + 3 * n;
    reduceToHessenbergByElimination(a, n, pivots);
    if (!computeHessenbergEigenvalues(a, n, std::ldexp(1.0, -52), wr, wi)) return false;
    return buildPolyFromComplexRoots(wr, wi, n, c, imagParts);
}

}  // namespace zem
