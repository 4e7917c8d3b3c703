// Algebraic Riccati equations by the Schur method (care, dare) and the
// Sylvester and Lyapunov equations (lyap, dlyap).
//
// care and dare build the 2n-by-2n Hamiltonian (continuous) or symplectic
// (discrete) matrix M, compute its Schur form M = U*T*U', move the stable
// eigenvalues to the leading n positions by exchanging adjacent diagonal
// elements with plane rotations, and take X = U21*inv(U11) from the leading
// n Schur vectors. Their working matrices live in data-stack scratch.

#include <algorithm>
#include <cmath>

#include "kernels/linalg.h"
#include "numerics/dense_matrix.h"
#include "numerics/solver_builtins.h"

namespace zem {

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

using Mat = DenseMatrix;

Mat realMatrix(int64_t m, int64_t n) {
    Mat a;
    a.init(m, n, false);
    return a;
}

// a*b of real matrices.
Mat multiply(const Mat& a, const Mat& b) {
    Mat c = realMatrix(a.m, b.n);
    for (int64_t i = 0; i < a.m; ++i) {
        for (int64_t k = 0; k < a.n; ++k) {
            const double x = a.rv(i, k);
            if (x == 0.0) continue;
            for (int64_t j = 0; j < b.n; ++j) c.r(i, j) += x * b.rv(k, j);
        }
    }
    return c;
}

Mat transposed(const Mat& a) {
    Mat t = realMatrix(a.n, a.m);
    for (int64_t i = 0; i < a.m; ++i) {
        for (int64_t j = 0; j < a.n; ++j) t.r(j, i) = a.rv(i, j);
    }
    return t;
}

// b * inv(r) for r m-by-m (r is copied; a singular r gives Inf and NaN).
Mat rightDivide(const Mat& b, const Mat& r) {
    Mat x = b;
    Mat f = r;
    ScratchVector<int64_t> perm(static_cast<size_t>(r.n) + 1);
    solveRightDivisionReal(f.re.data(), x.re.data(), r.n, b.m, perm.data());
    return x;
}

// inv(a) * b for a n-by-n.
Mat leftDivide(const Mat& a, const Mat& b) {
    Mat x = b;
    Mat f = a;
    ScratchVector<int64_t> perm(static_cast<size_t>(a.n) + 1);
    solveLeftDivisionReal(f.re.data(), x.re.data(), a.n, b.n, perm.data(), 0);
    return x;
}

void addScaled(Mat* a, const Mat& b, double s) {
    for (size_t k = 0; k < a->re.size(); ++k) a->re[k] += s * b.re[k];
}

// Writes b (n-by-n) scaled by s into block (bi, bj) of the 2n-by-2n m.
void putBlock(Mat* m, int64_t bi, int64_t bj, const Mat& b, double s) {
    const int64_t n = b.m;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) m->r(bi * n + i, bj * n + j) = s * b.rv(i, j);
    }
}

// Complex division (ar + i ai) / (br + i bi), dividing by the larger part of
// the divisor first.
void complexDivide(double ar, double ai, double br, double bi, double* outRe, double* outIm) {
    if (std::fabs(br) >= std::fabs(bi)) {
        const double r = bi / br;
        const double d = br + bi * r;
        *outRe = (ar + ai * r) / d;
        *outIm = (ai - ar * r) / d;
    } else {
        const double r = br / bi;
        const double d = bi + br * r;
        *outRe = (ar * r + ai) / d;
        *outIm = (ai * r - ar) / d;
    }
}

// Exchanges the diagonal elements L and L+1 (0-based) of the triangular T
// (complex storage) by a plane rotation, updating U.
void exchangeDiagonal(Mat* t, Mat* u, int64_t l, bool complexForm) {
    const int64_t nn = t->n;
    const double t11r = t->rv(l, l), t11i = t->i(l, l);
    const double t22r = t->rv(l + 1, l + 1), t22i = t->i(l + 1, l + 1);
    const double t12r = t->rv(l, l + 1), t12i = t->i(l, l + 1);
    double c = 0.0;
    double sr = 1.0;
    double si = 0.0;
    const bool plainSwap =
        complexForm ? (t12r == 0.0 && t12i == 0.0)
                    : std::fabs(t12r) < 10.0 * kEps * (std::fabs(t11r) + std::fabs(t22r));
    if (!plainSwap) {
        double zr = 0.0;
        double zi = 0.0;
        complexDivide(t22r - t11r, t22i - t11i, t12r, t12i, &zr, &zi);
        c = 1.0 / std::sqrt(1.0 + zr * zr + zi * zi);
        sr = zr * c;
        si = zi * c;
    }
    // Columns: col_L' = c col_L + s col_L+1, col_L+1' = c col_L+1 - conj(s) col_L.
    auto rotateColumns = [&](Mat* a, int64_t rows) {
        for (int64_t i = 0; i < rows; ++i) {
            const double xr = a->rv(i, l), xi = a->i(i, l);
            const double yr = a->rv(i, l + 1), yi = a->i(i, l + 1);
            a->r(i, l) = c * xr + (sr * yr - si * yi);
            a->r(i, l + 1) = c * yr - (sr * xr + si * xi);
            if (a->cx) {
                a->iref(i, l) = c * xi + (sr * yi + si * yr);
                a->iref(i, l + 1) = c * yi - (sr * xi - si * xr);
            }
        }
    };
    rotateColumns(u, u->m);
    rotateColumns(t, l + 2);
    // Rows: row_L' = c row_L + conj(s) row_L+1, row_L+1' = c row_L+1 - s row_L.
    for (int64_t j = l; j < nn; ++j) {
        const double xr = t->rv(l, j), xi = t->i(l, j);
        const double yr = t->rv(l + 1, j), yi = t->i(l + 1, j);
        t->r(l, j) = c * xr + (sr * yr + si * yi);
        t->r(l + 1, j) = c * yr - (sr * xr - si * xi);
        if (t->cx) {
            t->iref(l, j) = c * xi + (sr * yi - si * yr);
            t->iref(l + 1, j) = c * yi - (sr * xi + si * xr);
        }
    }
    t->r(l + 1, l) = 0.0;
    if (t->cx) t->iref(l + 1, l) = 0.0;
}

// Stable eigenvalues ahead of the unstable ones, order kept inside each class.
void orderStableFirst(Mat* t, Mat* u, bool discrete, bool complexForm) {
    const int64_t nn = t->n;
    ScratchVector<double> value(static_cast<size_t>(nn));
    for (int64_t k = 0; k < nn; ++k) {
        const double re = t->rv(k, k), im = t->i(k, k);
        value[size_t(k)] = discrete ? re * re + im * im - 1.0 : re;
    }
    for (;;) {
        int64_t l = 0;
        while (l + 1 < nn && !(value[size_t(l)] > 0.0 && value[size_t(l + 1)] <= 0.0)) ++l;
        if (l + 1 >= nn) break;
        exchangeDiagonal(t, u, l, complexForm);
        std::swap(value[size_t(l)], value[size_t(l + 1)]);
    }
}

bool allRealMatrices(EngineContext* ctx, int64_t nargin) {
    return checkArgSignature(ctx, nargin, "R+") == 0;
}

}  // namespace

int riccatiBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind) {
    const bool discrete = kind == kSelectDare;
    bool gForm = false;
    int64_t args = nargin;
    if (!allRealMatrices(ctx, nargin)) {
        if (discrete || nargin != 4 || checkArgSignature(ctx, nargin, "RRRL") != 0) {
            return kErrWrongType47;
        }
        uint8_t truth = 0;
        if (getBoolean(ctx, 0, &truth) != 0) return kErrWrongType47;
        gForm = truth != 0;
        args = 3;
    }
    if (gForm && nargout >= 3) return kErrTooManyArgout;
    Mat a, b, q, r, s;
    const int64_t base = nargin - 1;
    if (int rc = readDenseMatrix(ctx, base, &a, kErrWrongType47)) return rc;
    if (int rc = readDenseMatrix(ctx, base - 1, &b, kErrWrongType47)) return rc;
    if (int rc = readDenseMatrix(ctx, base - 2, &q, kErrWrongType47)) return rc;
    const bool hasR = args >= 4;
    const bool hasS = args >= 5;
    if (hasR) {
        if (int rc = readDenseMatrix(ctx, base - 3, &r, kErrWrongType47)) return rc;
    }
    if (hasS) {
        if (int rc = readDenseMatrix(ctx, base - 4, &s, kErrWrongType47)) return rc;
    }
    const int64_t n = b.m;
    const int64_t m = b.n;
    if (gForm && !b.square()) return kErrNonSquareSize;
    if (a.m != n || a.n != n || q.m != n || q.n != n) return kErrIncompSize;
    if (hasR && (r.m != m || r.n != m)) return kErrIncompSize;
    if (hasS && (s.m != n || s.n != m)) return kErrIncompSize;
    const int64_t nn = 2 * n;
    // M, T's imaginary part, U and its imaginary part, and the blocks.
    int64_t words = 0;
    if (int rc = checkRoom(ctx, nn, nn, &words)) return rc;
    if (int rc = checkRoom(ctx, words, 6)) return rc;

    Mat mm = realMatrix(nn, nn);
    if (!discrete) {
        Mat aTilde = a;
        Mat qTilde = q;
        Mat g;
        if (gForm) {
            g = b;
        } else {
            const Mat br = hasR ? rightDivide(b, r) : b;  // B R^-1
            g = multiply(br, transposed(b));
            if (hasS) {
                addScaled(&aTilde, multiply(br, transposed(s)), -1.0);
                const Mat sr = hasR ? rightDivide(s, r) : s;
                addScaled(&qTilde, multiply(sr, transposed(s)), -1.0);
            }
        }
        putBlock(&mm, 0, 0, aTilde, 1.0);
        putBlock(&mm, 0, 1, g, -1.0);
        putBlock(&mm, 1, 0, qTilde, -1.0);
        putBlock(&mm, 1, 1, transposed(aTilde), -1.0);
    } else {
        const Mat br = hasR ? rightDivide(b, r) : b;
        const Mat g = multiply(br, transposed(b));
        Mat eye = realMatrix(n, n);
        for (int64_t k = 0; k < n; ++k) eye.r(k, k) = 1.0;
        const Mat ait = leftDivide(transposed(a), eye);  // (A')^-1
        const Mat gait = multiply(g, ait);
        Mat m11 = a;
        addScaled(&m11, multiply(gait, q), 1.0);
        putBlock(&mm, 0, 0, m11, 1.0);
        putBlock(&mm, 0, 1, gait, -1.0);
        putBlock(&mm, 1, 0, multiply(ait, q), -1.0);
        putBlock(&mm, 1, 1, ait, 1.0);
    }

    // A singular A of dare (or a singular R) leaves Inf or NaN in M: the
    // results are NaN rather than an error of the Schur step.
    bool finite = true;
    for (double v : mm.re) finite = finite && std::isfinite(v);
    if (!finite) {
        Mat x = realMatrix(n, n);
        Mat l = realMatrix(n, 1);
        Mat gain = realMatrix(m, n);
        for (Mat* p : {&x, &l, &gain}) {
            for (double& v : p->re) v = std::nan("");
        }
        if (nargout >= 3) return replaceArgsWith(ctx, nargin, {&x, &l, &gain});
        if (nargout >= 2) return replaceArgsWith(ctx, nargin, {&x, &l});
        return replaceArgsWith(ctx, nargin, {&x});
    }

    Mat u = realMatrix(nn, nn);
    ScratchVector<double> work(static_cast<size_t>(nn) + 1);
    uint8_t complexPair = 0;
    if (!computeRealSchur(mm.re.data(), nn, u.re.data(), &complexPair, work.data())) {
        return kErrNoConvergence;
    }
    if (complexPair) {
        mm.makeComplex();
        u.makeComplex();
        convertRealSchurToComplex(mm.re.data(), mm.im.data(), u.re.data(), u.im.data(), nn);
    }
    orderStableFirst(&mm, &u, discrete, complexPair != 0);

    // X = U21 * inv(U11), with the blocks as contiguous real and imaginary
    // halves for the kernel.
    const bool cx = complexPair != 0;
    ScratchVector<double> u11(static_cast<size_t>((cx ? 2 : 1) * n * n));
    ScratchVector<double> u21(static_cast<size_t>((cx ? 2 : 1) * n * n));
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            u11[size_t(i * n + j)] = u.rv(i, j);
            u21[size_t(i * n + j)] = u.rv(n + i, j);
            if (cx) {
                u11[size_t(n * n + i * n + j)] = u.i(i, j);
                u21[size_t(n * n + i * n + j)] = u.i(n + i, j);
            }
        }
    }
    ScratchVector<int64_t> perm(static_cast<size_t>(n) + 1);
    if (n > 0) {
        if (cx) {
            solveRightDivisionComplex(u11.data(), u21.data(), n, n, perm.data());
        } else {
            solveRightDivisionReal(u11.data(), u21.data(), n, n, perm.data());
        }
    }
    // X is real: the imaginary part of U21*inv(U11) is rounding.
    Mat x = realMatrix(n, n);
    for (int64_t k = 0; k < n * n; ++k) x.re[size_t(k)] = u21[size_t(k)];

    Mat l;
    l.init(n, 1, cx);
    for (int64_t k = 0; k < n; ++k) {
        l.re[size_t(k)] = mm.rv(k, k);
        if (cx) l.im[size_t(k)] = mm.i(k, k);
    }
    Mat gain;
    if (nargout >= 3) {
        if (!discrete) {
            Mat xb = multiply(x, b);  // n-by-m
            if (hasS) addScaled(&xb, s, 1.0);
            if (hasR) xb = rightDivide(xb, r);
            gain = transposed(xb);
        } else {
            const Mat bt = transposed(b);
            const Mat btx = multiply(bt, x);
            Mat lhs = multiply(btx, b);
            for (int64_t k = 0; k < m; ++k) {
                for (int64_t j = 0; j < m; ++j) lhs.r(k, j) += hasR ? r.rv(k, j) : (k == j ? 1.0 : 0.0);
            }
            gain = leftDivide(lhs, multiply(btx, a));
        }
    }
    if (nargout >= 3) return replaceArgsWith(ctx, nargin, {&x, &l, &gain});
    if (nargout >= 2) return replaceArgsWith(ctx, nargin, {&x, &l});
    return replaceArgsWith(ctx, nargin, {&x});
}

int lyapBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (checkArgSignature(ctx, nargin, "RR[R") != 0) return kErrWrongType47;
    Mat a, b, c;
    const bool hasB = nargin == 3;
    if (int rc = readDenseMatrix(ctx, nargin - 1, &a, kErrWrongType47)) return rc;
    if (hasB) {
        if (int rc = readDenseMatrix(ctx, 1, &b, kErrWrongType47)) return rc;
    }
    if (int rc = readDenseMatrix(ctx, 0, &c, kErrWrongType47)) return rc;
    if (!a.square() || (hasB && !b.square())) return kErrIncompSize;
    const int64_t nA = a.n;
    const int64_t nB = hasB ? b.n : nA;
    if (c.m != nA || c.n != nB) return kErrIncompSize;
    if (nA == 0 || nB == 0) return replaceArgsWith(ctx, nargin, {&c});
    int64_t sq = 0;
    if (int rc = checkRoom(ctx, std::max(nA, nB), std::max(nA, nB), &sq)) return rc;
    if (int rc = checkRoom(ctx, sq, 8)) return rc;
    const int64_t words = nA * nA + nB * nB + nA * nB + std::max(nA * nB, 4 * nA * nA + 4 * nA);
    ScratchVector<double> work(static_cast<size_t>(words));
    // The kernel solves A*X + X*B + C = 0: C enters negated.
    for (double& v : c.re) v = -v;
    if (!solveSylvester(a.re.data(), nA, hasB ? b.re.data() : nullptr, nB, c.re.data(),
                        work.data())) {
        return kErrNoConvergence;
    }
    return replaceArgsWith(ctx, nargin, {&c});
}

int dlyapBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (checkArgSignature(ctx, nargin, "RR") != 0) return kErrWrongType47;
    Mat a, c;
    if (int rc = readDenseMatrix(ctx, 1, &a, kErrWrongType47)) return rc;
    if (int rc = readDenseMatrix(ctx, 0, &c, kErrWrongType47)) return rc;
    if (!a.square() || !c.square() || a.n != c.n) return kErrBadSize;
    const int64_t n = a.n;
    if (n == 0) return replaceArgsWith(ctx, nargin, {&c});
    int64_t sq = 0;
    if (int rc = checkRoom(ctx, n, n, &sq)) return rc;
    if (int rc = checkRoom(ctx, sq + n, 8)) return rc;
    ScratchVector<double> work(static_cast<size_t>(7 * sq + 4 * n));
    // The kernel solves A*X*A' - X + C = 0: C enters negated.
    for (double& v : c.re) v = -v;
    if (!solveDiscreteLyapunov(a.re.data(), n, c.re.data(), work.data())) return kErrNoConvergence;
    return replaceArgsWith(ctx, nargin, {&c});
}

}  // namespace zem
