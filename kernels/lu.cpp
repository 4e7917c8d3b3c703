// LU factorisation, linear solves and determinants.
//
// Gaussian elimination with partial pivoting. Matrices are stored row by row.
// The solvers never move rows: the permutation records the order in which rows
// (columns, for right division) serve as pivots, and the solution is
// unscrambled at the end through the first n elements of A.

#include "kernels/linalg.h"
#include "kernels/gemm.h"
#include "kernels/lanes.h"

#include <cmath>
#include <cstring>

namespace zem {

#ifdef ZEM_WIDE_LANES
typedef double Lanes4 __attribute__((vector_size(32)));

__attribute__((target_clones("avx2", "default"))) void subtractScaledRowWide(
    double* __restrict dst, const double* __restrict src, double c, int64_t count) {
    const Lanes4 cc = {c, c, c, c};
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes4 d;
        Lanes4 v;
        std::memcpy(&d, dst + i, sizeof d);
        std::memcpy(&v, src + i, sizeof v);
        d = d - cc * v;
        std::memcpy(dst + i, &d, sizeof d);
    }
    for (; i < count; ++i) dst[i] -= c * src[i];
}
#endif

namespace {

void setIdentityPermutation(int64_t* perm, int64_t count) {
    for (int64_t k = 0; k < count; ++k) perm[k] = k;
}

// Pivot choice of the solvers and determinants (real): the scan starts with
// the value -1 at position k, so the first non-NaN candidate is taken even when
// it is zero; a strictly larger magnitude replaces the choice. The candidate
// at position j is the element (perm[j], col) of a matrix with row length n.
int64_t choosePivotRowReal(const double* a, int64_t n, const int64_t* perm, int64_t k) {
    double best = -1.0;
    int64_t pos = k;
    for (int64_t j = k; j < n; ++j) {
        const double mag = std::fabs(a[perm[j] * n + k]);
        if (mag > best) {
            best = mag;
            pos = j;
        }
    }
    return pos;
}

// The same for a complex matrix (magnitude re^2 + im^2, no square root).
int64_t choosePivotRowComplex(const double* re, const double* im, int64_t n,
                              const int64_t* perm, int64_t k) {
    double best = -1.0;
    int64_t pos = k;
    for (int64_t j = k; j < n; ++j) {
        const int64_t idx = perm[j] * n + k;
        const double mag = re[idx] * re[idx] + im[idx] * im[idx];
        if (mag > best) {
            best = mag;
            pos = j;
        }
    }
    return pos;
}

// Column-wise variants for right division: candidates along row k of A, at
// columns perm[j].
int64_t choosePivotColumnReal(const double* a, int64_t n, const int64_t* perm, int64_t k) {
    double best = -1.0;
    int64_t pos = k;
    for (int64_t j = k; j < n; ++j) {
        const double mag = std::fabs(a[k * n + perm[j]]);
        if (mag > best) {
            best = mag;
            pos = j;
        }
    }
    return pos;
}

int64_t choosePivotColumnComplex(const double* re, const double* im, int64_t n,
                                 const int64_t* perm, int64_t k) {
    double best = -1.0;
    int64_t pos = k;
    for (int64_t j = k; j < n; ++j) {
        const int64_t idx = k * n + perm[j];
        const double mag = re[idx] * re[idx] + im[idx] * im[idx];
        if (mag > best) {
            best = mag;
            pos = j;
        }
    }
    return pos;
}

void swapInt64(int64_t* perm, int64_t a, int64_t b) {
    const int64_t t = perm[a];
    perm[a] = perm[b];
    perm[b] = t;
}

// Row i of the r-column matrix b := row perm[i]; buffer holds at least n
// doubles. Done column by column.
void unscrambleRows(double* b, int64_t n, int64_t r, const int64_t* perm, double* buffer) {
    for (int64_t col = 0; col < r; ++col) {
        for (int64_t i = 0; i < n; ++i) buffer[i] = b[perm[i] * r + col];
        for (int64_t i = 0; i < n; ++i) b[i * r + col] = buffer[i];
    }
}

// Column j of the n-column matrix b (r rows) := column perm[j], row by row.
void unscrambleColumns(double* b, int64_t n, int64_t r, const int64_t* perm, double* buffer) {
    for (int64_t row = 0; row < r; ++row) {
        double* x = b + row * n;
        for (int64_t j = 0; j < n; ++j) buffer[j] = x[perm[j]];
        for (int64_t j = 0; j < n; ++j) x[j] = buffer[j];
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// LU factorisation
// ---------------------------------------------------------------------------

// Blocked forms: the columns are factored recursively by halves; the left
// half's steps reach the right half through a triangular solve and one
// matrix product; narrow leaves use the row operations of the unblocked loop
// (the same pivot search on the updated values). Below kLuBlockedFrom rows or
// columns the unblocked loops run. The triangular solves of the systems work
// by bands of kLuBlock rows.
constexpr int64_t kLuBlock = 64;
constexpr int64_t kLuLeaf = 8;
constexpr int64_t kLuBlockedFrom = 160;

namespace {

// The pivot of column k of the m-by-n a: the first row from k down with
// the largest magnitude, the diagonal element being the initial choice (or,
// fromMinusOne, every row from k competing against -1, so that a NaN on the
// diagonal gives way to the first number below it); that row and row k are
// interchanged, in perm too. True when rows were interchanged.
bool pivotRowsReal(double* a, int64_t m, int64_t n, int64_t k, bool fromMinusOne, int64_t* perm) {
    double best = fromMinusOne ? -1.0 : std::fabs(a[k * n + k]);
    int64_t p = k;
    for (int64_t i = fromMinusOne ? k : k + 1; i < m; ++i) {
        const double mag = std::fabs(a[i * n + k]);
        if (mag > best) {
            best = mag;
            p = i;
        }
    }
    if (p == k) return false;
    double* rk = a + k * n;
    double* rp = a + p * n;
    for (int64_t j = 0; j < n; ++j) {
        const double t = rk[j];
        rk[j] = rp[j];
        rp[j] = t;
    }
    swapInt64(perm, k, p);
    return true;
}

// Pivot search, row interchange and elimination for column k of the panel
// whose columns end at panelEnd; rows are n long. Answers false when the
// pivot is zero (the column is then skipped, as in the unblocked loop).
// Choices of the blocked elimination for the solvers and determinants:
// their pivot search starts from -1 rather than from the diagonal (so a NaN
// on the diagonal gives way to the first number below it), and a
// determinant counts the interchanges of the steps up to and including the
// first one with a zero pivot.
struct SwapTally {
    bool solverPivots = false;
    int64_t swaps = 0;
    bool stopped = false;
};

bool eliminatePanelColumn(double* a, int64_t m, int64_t n, int64_t k, int64_t panelEnd,
                          int64_t* perm, SwapTally* tally) {
    const bool fromMinusOne = tally != nullptr && tally->solverPivots;
    if (pivotRowsReal(a, m, n, k, fromMinusOne, perm) && tally != nullptr && !tally->stopped) ++tally->swaps;
    const double pivot = a[k * n + k];
    if (pivot == 0.0) {  // NaN counts as non-zero
        if (tally != nullptr) tally->stopped = true;
        return false;
    }
    const double* rk = a + k * n;
    for (int64_t i = k + 1; i < m; ++i) {
        double* ri = a + i * n;
        const double l = ri[k] / pivot;
        ri[k] = l;
        subtractScaledRow(ri + k + 1, rk + k + 1, l, panelEnd - k - 1);
    }
    return true;
}

// X := L^-1 * X for the unit lower triangular L (order k, row length ldl)
// and the k-by-cols X (row length ldx): halves around a matrix product.
void solveUnitLower(const double* l, int64_t ldl, int64_t k, double* x, int64_t ldx,
                    int64_t cols) {
    if (k <= kLuLeaf * 2) {
        for (int64_t p = 0; p < k; ++p) {
            const double* xp = x + p * ldx;
            for (int64_t i = p + 1; i < k; ++i) {
                subtractScaledRow(x + i * ldx, xp, l[i * ldl + p], cols);
            }
        }
        return;
    }
    const int64_t h = k / 2;
    solveUnitLower(l, ldl, h, x, ldx, cols);
    gemmReal(false, false, k - h, cols, h, -1.0, l + h * ldl, ldl, x, ldx, 1.0, x + h * ldx, ldx);
    solveUnitLower(l + h * ldl + h, ldl, k - h, x + h * ldx, ldx, cols);
}

// Columns c0..c1 take the elimination steps k0..mid (already done on their
// own columns). When every one of those pivots was non-zero: a triangular
// solve on rows k0..mid and a matrix product on the rows below. Otherwise
// the steps one by one, leaving out those of zero pivots (their columns'
// entries are then no multipliers), as the unblocked loop does.
void applyEliminationSteps(double* a, int64_t m, int64_t n, int64_t k0, int64_t mid, int64_t c0,
                           int64_t c1, bool allPivots) {
    const int64_t cols = c1 - c0;
    if (cols <= 0) return;
    if (allPivots) {
        solveUnitLower(a + k0 * n + k0, n, mid - k0, a + k0 * n + c0, n, cols);
        if (m > mid) {
            gemmReal(false, false, m - mid, cols, mid - k0, -1.0, a + mid * n + k0, n,
                     a + k0 * n + c0, n, 1.0, a + mid * n + c0, n);
        }
        return;
    }
    for (int64_t k = k0; k < mid; ++k) {
        if (a[k * n + k] == 0.0) continue;  // skipped step: zero pivot
        const double* rk = a + k * n + c0;
        for (int64_t i = k + 1; i < m; ++i) subtractScaledRow(a + i * n + c0, rk, a[i * n + k], cols);
    }
}

// Steps k0..k1 on columns k0..k1, recursively by halves; answers whether
// every pivot was non-zero.
bool factorColumnsRecursive(double* a, int64_t m, int64_t n, int64_t k0, int64_t k1,
                            int64_t* perm, SwapTally* tally) {
    if (k1 - k0 <= kLuLeaf) {
        bool all = true;
        for (int64_t k = k0; k < k1; ++k) {
            all = eliminatePanelColumn(a, m, n, k, k1, perm, tally) && all;
        }
        return all;
    }
    const int64_t mid = k0 + (k1 - k0) / 2;
    const bool left = factorColumnsRecursive(a, m, n, k0, mid, perm, tally);
    applyEliminationSteps(a, m, n, k0, mid, mid, k1, left);
    const bool right = factorColumnsRecursive(a, m, n, mid, k1, perm, tally);
    return left && right;
}

void factorLuRealBlocked(double* a, int64_t m, int64_t n, int64_t* perm,
                         SwapTally* tally = nullptr) {
    const int64_t steps = n < m - 1 ? n : m - 1;
    if (steps <= 0) return;
    const bool all = factorColumnsRecursive(a, m, n, 0, steps, perm, tally);
    applyEliminationSteps(a, m, n, 0, steps, steps, n, all);
}

void factorLuRealUnblocked(double* a, int64_t m, int64_t n, int64_t* perm) {
    for (int64_t k = 0; k < n && k < m - 1; ++k) {
        // Pivot: the diagonal element is the initial choice.
        pivotRowsReal(a, m, n, k, false, perm);
        const double pivot = a[k * n + k];
        if (pivot == 0.0) continue;  // NaN counts as non-zero
        const double* rk = a + k * n;
        for (int64_t i = k + 1; i < m; ++i) {
            double* ri = a + i * n;
            const double l = ri[k] / pivot;
            ri[k] = l;
            subtractScaledRow(ri + k + 1, rk + k + 1, l, n - k - 1);
        }
    }
}

}  // namespace

void factorLuReal(double* a, int64_t m, int64_t n, int64_t* perm) {
    setIdentityPermutation(perm, m);
    if (m >= kLuBlockedFrom && n >= kLuBlockedFrom) {
        factorLuRealBlocked(a, m, n, perm);
    } else {
        factorLuRealUnblocked(a, m, n, perm);
    }
}

void factorLuComplex(double* re, double* im, int64_t m, int64_t n, int64_t* perm) {
    setIdentityPermutation(perm, m);
    for (int64_t k = 0; k < n && k < m - 1; ++k) {
        const int64_t dk = k * n + k;
        double best = re[dk] * re[dk] + im[dk] * im[dk];
        int64_t p = k;
        for (int64_t i = k + 1; i < m; ++i) {
            const int64_t idx = i * n + k;
            const double mag = re[idx] * re[idx] + im[idx] * im[idx];
            if (mag > best) {
                best = mag;
                p = i;
            }
        }
        if (p != k) {
            for (int64_t j = 0; j < n; ++j) {
                double t = re[k * n + j];
                re[k * n + j] = re[p * n + j];
                re[p * n + j] = t;
                t = im[k * n + j];
                im[k * n + j] = im[p * n + j];
                im[p * n + j] = t;
            }
            swapInt64(perm, k, p);
        }
        const double pr = re[dk];
        const double pi = im[dk];
        const double d = pr * pr + pi * pi;
        if (d == 0.0) continue;  // NaN counts as non-zero
        for (int64_t i = k + 1; i < m; ++i) {
            const double xr = re[i * n + k];
            const double xi = im[i * n + k];
            const double lr = (xr * pr + xi * pi) / d;
            const double li = (xi * pr - xr * pi) / d;
            re[i * n + k] = lr;
            im[i * n + k] = li;
            for (int64_t j = k + 1; j < n; ++j) {
                const double ur = re[k * n + j];
                const double ui = im[k * n + j];
                re[i * n + j] -= lr * ur - li * ui;
                im[i * n + j] -= lr * ui + li * ur;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Left division A*X = B
// ---------------------------------------------------------------------------

namespace {

// Rows of the n-by-r matrix b := rows perm[0], perm[1], ... in place, by
// following the permutation's cycles (perm is marked while it is walked and
// restored after).
void permuteRowsInPlace(double* b, int64_t n, int64_t r, int64_t* perm) {
    for (int64_t start = 0; start < n; ++start) {
        if (perm[start] < 0) continue;
        int64_t j = start;
        for (;;) {
            const int64_t next = perm[j];
            perm[j] = -next - 1;
            if (next == start) break;
            double* rj = b + j * r;
            double* rn = b + next * r;
            for (int64_t q = 0; q < r; ++q) {
                const double t = rj[q];
                rj[q] = rn[q];
                rn[q] = t;
            }
            j = next;
        }
    }
    for (int64_t i = 0; i < n; ++i) perm[i] = -perm[i] - 1;
}

// B := U^-1 * L^-1 * P * B with the blocked factors of factorLuRealBlocked
// (a holds L and U, perm the row order); triangular blocks by row
// operations, the rest by matrix products.
// x[0..count) . y[0..count) (y with a stride), in four partial sums.
double dotStrided(const double* x, const double* y, int64_t stride, int64_t count) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int64_t j = 0;
    for (; j + 4 <= count; j += 4) {
        s0 += x[j] * y[j * stride];
        s1 += x[j + 1] * y[(j + 1) * stride];
        s2 += x[j + 2] * y[(j + 2) * stride];
        s3 += x[j + 3] * y[(j + 3) * stride];
    }
    for (; j < count; ++j) s0 += x[j] * y[j * stride];
    return (s0 + s1) + (s2 + s3);
}

void solveWithBlockedLu(const double* a, double* b, int64_t n, int64_t r, int64_t* perm) {
    permuteRowsInPlace(b, n, r, perm);
    if (r < 4) {
        // Few right-hand sides: substitution by inner products along the
        // rows of L and U.
        for (int64_t q = 0; q < r; ++q) {
            double* x = b + q;
            for (int64_t i = 1; i < n; ++i) x[i * r] -= dotStrided(a + i * n, x, r, i);
            for (int64_t i = n - 1; i >= 0; --i) {
                const double s = x[i * r] - dotStrided(a + i * n + i + 1, x + (i + 1) * r, r,
                                                       n - i - 1);
                x[i * r] = s / a[i * n + i];
            }
        }
        return;
    }
    for (int64_t k0 = 0; k0 < n; k0 += kLuBlock) {
        const int64_t end = k0 + kLuBlock < n ? k0 + kLuBlock : n;
        for (int64_t k = k0; k < end; ++k) {
            const double* bk = b + k * r;
            for (int64_t i = k + 1; i < end; ++i) {
                const double c = a[i * n + k];
                if (c != 0.0) subtractScaledRow(b + i * r, bk, c, r);
            }
        }
        if (end < n) {
            gemmReal(false, false, n - end, r, end - k0, -1.0, a + end * n + k0, n, b + k0 * r, r,
                     1.0, b + end * r, r);
        }
    }
    const int64_t lastBlock = ((n - 1) / kLuBlock) * kLuBlock;
    for (int64_t k0 = lastBlock; k0 >= 0; k0 -= kLuBlock) {
        const int64_t end = k0 + kLuBlock < n ? k0 + kLuBlock : n;
        for (int64_t k = end - 1; k >= k0; --k) {
            double* bk = b + k * r;
            divideRow(bk, a[k * n + k], r);
            for (int64_t i = k0; i < k; ++i) {
                const double c = a[i * n + k];
                if (c != 0.0) subtractScaledRow(b + i * r, bk, c, r);
            }
        }
        if (k0 > 0) {
            gemmReal(false, false, k0, r, end - k0, -1.0, a + k0, n, b + k0 * r, r, 1.0, b, r);
        }
    }
}

}  // namespace

void solveLeftDivisionReal(double* a, double* b, int64_t n, int64_t r, int64_t* perm,
                           int64_t bIsComplex) {
    const bool complexB = (bIsComplex & 0xFF) != 0;
    double* bIm = b + n * r;
    setIdentityPermutation(perm, n);
    if (n >= kLuBlockedFrom) {
        // Large systems: the blocked factorisation (rows interchanged in A),
        // then the blocked triangular solves; perm ends as the pivot order.
        SwapTally pivots;
        pivots.solverPivots = true;
        factorLuRealBlocked(a, n, n, perm, &pivots);
        solveWithBlockedLu(a, b, n, r, perm);
        if (complexB) solveWithBlockedLu(a, bIm, n, r, perm);
        return;
    }
    // The elimination on A. Pivot k, once chosen, is perm[k] for good; its
    // value and the multipliers of column k stay in A untouched by later
    // steps, so the right-hand sides can replay the steps afterwards.
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j0 = choosePivotRowReal(a, n, perm, k);
        swapInt64(perm, k, j0);
        const int64_t p = perm[k];
        const double h = 1.0 / a[p * n + k];
        double* ap = a + p * n;
        scaleRow(ap + k + 1, h, n - k - 1);
        for (int64_t j = k + 1; j < n; ++j) {
            double* at = a + perm[j] * n;
            const double c = at[k];
            if (c == 0.0) continue;
            subtractScaledRow(at + k + 1, ap + k + 1, c, n - k - 1);
        }
    }
    // The same steps on the right-hand sides, a band of columns at a time
    // (the columns are independent): row perm[k] is scaled by
    // 1 / pivot, then subtracted from the rows still to be pivoted, then the
    // back substitution. Every element sees the operations of the combined
    // loop in the same order.
    constexpr int64_t kBand = 64;
    for (int part = 0; part < (complexB ? 2 : 1); ++part) {
        double* const rhs = part == 0 ? b : bIm;
        for (int64_t q0 = 0; q0 < r; q0 += kBand) {
            const int64_t width = r - q0 < kBand ? r - q0 : kBand;
            for (int64_t k = 0; k < n; ++k) {
                const int64_t p = perm[k];
                const double h = 1.0 / a[p * n + k];
                double* const bp = rhs + p * r + q0;
                scaleRow(bp, h, width);
                for (int64_t j = k + 1; j < n; ++j) {
                    const int64_t t = perm[j];
                    const double c = a[t * n + k];
                    if (c == 0.0) continue;
                    subtractScaledRow(rhs + t * r + q0, bp, c, width);
                }
            }
            for (int64_t k = n - 1; k >= 1; --k) {
                const double* const bk = rhs + perm[k] * r + q0;
                for (int64_t j = 0; j < k; ++j) {
                    const int64_t t = perm[j];
                    const double c = a[t * n + k];
                    if (c == 0.0) continue;
                    subtractScaledRow(rhs + t * r + q0, bk, c, width);
                }
            }
        }
    }
    if (n < 1) return;
    unscrambleRows(b, n, r, perm, a);
    if (complexB) unscrambleRows(bIm, n, r, perm, a);
}

void solveLeftDivisionComplex(double* a, double* b, int64_t n, int64_t r, int64_t* perm) {
    double* aRe = a;
    double* aIm = a + n * n;
    double* bRe = b;
    double* bIm = b + n * r;
    setIdentityPermutation(perm, n);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j0 = choosePivotRowComplex(aRe, aIm, n, perm, k);
        swapInt64(perm, k, j0);
        const int64_t p = perm[k];
        const double pr = aRe[p * n + k];
        const double pi = aIm[p * n + k];
        const double d = pr * pr + pi * pi;
        const double hr = pr / d;
        const double hi = -pi / d;
        for (int64_t l = k + 1; l < n; ++l) {
            const double xr = aRe[p * n + l];
            const double xi = aIm[p * n + l];
            aRe[p * n + l] = xr * hr - xi * hi;
            aIm[p * n + l] = xr * hi + xi * hr;
        }
        for (int64_t q = 0; q < r; ++q) {
            const double xr = bRe[p * r + q];
            const double xi = bIm[p * r + q];
            bRe[p * r + q] = xr * hr - xi * hi;
            bIm[p * r + q] = xr * hi + xi * hr;
        }
        for (int64_t j = k + 1; j < n; ++j) {
            const int64_t t = perm[j];
            const double cr = aRe[t * n + k];
            const double ci = aIm[t * n + k];
            if (cr == 0.0 && ci == 0.0) continue;
            for (int64_t l = k + 1; l < n; ++l) {
                const double yr = aRe[p * n + l];
                const double yi = aIm[p * n + l];
                aRe[t * n + l] -= cr * yr - ci * yi;
                aIm[t * n + l] -= cr * yi + ci * yr;
            }
            for (int64_t q = 0; q < r; ++q) {
                const double yr = bRe[p * r + q];
                const double yi = bIm[p * r + q];
                bRe[t * r + q] -= cr * yr - ci * yi;
                bIm[t * r + q] -= cr * yi + ci * yr;
            }
        }
    }
    for (int64_t k = n - 1; k >= 1; --k) {
        const int64_t pk = perm[k];
        for (int64_t j = 0; j < k; ++j) {
            const int64_t t = perm[j];
            const double cr = aRe[t * n + k];
            const double ci = aIm[t * n + k];
            if (cr == 0.0 && ci == 0.0) continue;
            for (int64_t q = 0; q < r; ++q) {
                const double yr = bRe[pk * r + q];
                const double yi = bIm[pk * r + q];
                bRe[t * r + q] -= cr * yr - ci * yi;
                bIm[t * r + q] -= cr * yi + ci * yr;
            }
        }
    }
    if (n < 1) return;
    unscrambleRows(bRe, n, r, perm, a);
    unscrambleRows(bIm, n, r, perm, a);
}

// ---------------------------------------------------------------------------
// Right division X*A = B
// ---------------------------------------------------------------------------

void solveRightDivisionReal(double* a, double* b, int64_t n, int64_t r, int64_t* perm) {
    setIdentityPermutation(perm, n);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j0 = choosePivotColumnReal(a, n, perm, k);
        swapInt64(perm, k, j0);
        const int64_t q = perm[k];
        const double h = 1.0 / a[k * n + q];
        for (int64_t i = k + 1; i < n; ++i) a[i * n + q] *= h;
        for (int64_t i = 0; i < r; ++i) b[i * n + q] *= h;
        for (int64_t j = k + 1; j < n; ++j) {
            const int64_t s = perm[j];
            const double c = a[k * n + s];
            if (c == 0.0) continue;
            for (int64_t i = k + 1; i < n; ++i) a[i * n + s] -= c * a[i * n + q];
            for (int64_t i = 0; i < r; ++i) b[i * n + s] -= c * b[i * n + q];
        }
    }
    for (int64_t k = n - 1; k >= 1; --k) {
        const int64_t pk = perm[k];
        for (int64_t j = 0; j < k; ++j) {
            const int64_t s = perm[j];
            const double c = a[k * n + s];
            if (c == 0.0) continue;
            for (int64_t i = 0; i < r; ++i) b[i * n + s] -= c * b[i * n + pk];
        }
    }
    if (n < 1) return;
    unscrambleColumns(b, n, r, perm, a);
}

void solveRightDivisionComplex(double* a, double* b, int64_t n, int64_t r, int64_t* perm) {
    double* aRe = a;
    double* aIm = a + n * n;
    double* bRe = b;
    double* bIm = b + r * n;
    setIdentityPermutation(perm, n);
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j0 = choosePivotColumnComplex(aRe, aIm, n, perm, k);
        swapInt64(perm, k, j0);
        const int64_t q = perm[k];
        const double pr = aRe[k * n + q];
        const double pi = aIm[k * n + q];
        const double d = pr * pr + pi * pi;
        const double hr = pr / d;
        const double hi = -pi / d;
        for (int64_t i = k + 1; i < n; ++i) {
            const double xr = aRe[i * n + q];
            const double xi = aIm[i * n + q];
            aRe[i * n + q] = xr * hr - xi * hi;
            aIm[i * n + q] = xr * hi + xi * hr;
        }
        for (int64_t i = 0; i < r; ++i) {
            const double xr = bRe[i * n + q];
            const double xi = bIm[i * n + q];
            bRe[i * n + q] = xr * hr - xi * hi;
            bIm[i * n + q] = xr * hi + xi * hr;
        }
        for (int64_t j = k + 1; j < n; ++j) {
            const int64_t s = perm[j];
            const double cr = aRe[k * n + s];
            const double ci = aIm[k * n + s];
            if (cr == 0.0 && ci == 0.0) continue;
            for (int64_t i = k + 1; i < n; ++i) {
                const double yr = aRe[i * n + q];
                const double yi = aIm[i * n + q];
                aRe[i * n + s] -= cr * yr - ci * yi;
                aIm[i * n + s] -= cr * yi + ci * yr;
            }
            for (int64_t i = 0; i < r; ++i) {
                const double yr = bRe[i * n + q];
                const double yi = bIm[i * n + q];
                bRe[i * n + s] -= cr * yr - ci * yi;
                bIm[i * n + s] -= cr * yi + ci * yr;
            }
        }
    }
    for (int64_t k = n - 1; k >= 1; --k) {
        const int64_t pk = perm[k];
        for (int64_t j = 0; j < k; ++j) {
            const int64_t s = perm[j];
            const double cr = aRe[k * n + s];
            const double ci = aIm[k * n + s];
            if (cr == 0.0 && ci == 0.0) continue;
            for (int64_t i = 0; i < r; ++i) {
                const double yr = bRe[i * n + pk];
                const double yi = bIm[i * n + pk];
                bRe[i * n + s] -= cr * yr - ci * yi;
                bIm[i * n + s] -= cr * yi + ci * yr;
            }
        }
    }
    if (n < 1) return;
    unscrambleColumns(bRe, n, r, perm, a);
    unscrambleColumns(bIm, n, r, perm, a);
}

// ---------------------------------------------------------------------------
// Determinants
// ---------------------------------------------------------------------------

void computeDetReal(double* a, double* det, int64_t n, int64_t* perm) {
    *det = 1.0;
    if (n < 1) return;
    setIdentityPermutation(perm, n);
    if (n >= kLuBlockedFrom) {
        // The blocked factorisation; the pivots multiplied in order up to
        // the first zero one, the sign that of the interchanges up to there.
        SwapTally tally;
        tally.solverPivots = true;
        factorLuRealBlocked(a, n, n, perm, &tally);
        double result = tally.swaps % 2 != 0 ? -1.0 : 1.0;
        for (int64_t k = 0; k < n; ++k) {
            const double pivot = a[k * n + k];
            result *= pivot;
            if (pivot == 0.0) break;
        }
        *det = result;
        return;
    }
    double result = 1.0;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j0 = choosePivotRowReal(a, n, perm, k);
        if (j0 != k) result = -result;
        swapInt64(perm, k, j0);
        const int64_t p = perm[k];
        const double pivot = a[p * n + k];
        result *= pivot;
        if (pivot == 0.0) break;
        double* ap = a + p * n;
        divideRow(ap + k + 1, pivot, n - k - 1);
        for (int64_t j = k + 1; j < n; ++j) {
            double* at = a + perm[j] * n;
            const double c = at[k];
            subtractScaledRow(at + k + 1, ap + k + 1, c, n - k - 1);
        }
    }
    *det = result;
}

void computeDetComplex(double* re, double* im, double* detRe, double* detIm, int64_t n,
                       int64_t* perm) {
    *detRe = 1.0;
    *detIm = 0.0;
    if (n < 1) return;
    setIdentityPermutation(perm, n);
    double c = 1.0;
    double d = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        const int64_t j0 = choosePivotRowComplex(re, im, n, perm, k);
        if (j0 != k) {
            c = -c;
            d = -d;
        }
        swapInt64(perm, k, j0);
        const int64_t p = perm[k];
        const double e = re[p * n + k];
        const double f = im[p * n + k];
        const double nc = c * e - d * f;
        const double nd = d * e + c * f;
        c = nc;
        d = nd;
        if (e == 0.0 && f == 0.0) break;
        const double s = e * e + f * f;
        const double hr = e / s;
        const double hi = -f / s;
        for (int64_t l = k + 1; l < n; ++l) {
            const double xr = re[p * n + l];
            const double xi = im[p * n + l];
            re[p * n + l] = xr * hr - xi * hi;
            im[p * n + l] = xr * hi + xi * hr;
        }
        for (int64_t j = k + 1; j < n; ++j) {
            const int64_t t = perm[j];
            const double cr = re[t * n + k];
            const double ci = im[t * n + k];
            for (int64_t l = k + 1; l < n; ++l) {
                const double yr = re[p * n + l];
                const double yi = im[p * n + l];
                re[t * n + l] -= cr * yr - ci * yi;
                im[t * n + l] -= cr * yi + ci * yr;
            }
        }
    }
    *detRe = c;
    *detIm = d;
}

}  // namespace zem
