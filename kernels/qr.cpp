// Householder reflections, Hessenberg reduction and QR
// factorisation.
//
// A reflection is H = I - tau*u*u^H with u = (1, v[0], ..., v[k-2]); the
// leading 1 is never stored. Matrices are stored row by row.

#include "kernels/linalg.h"

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>

#include "kernels/gemm.h"
#include "kernels/lanes.h"
#include "kernels/safe_scale.h"

namespace zem {

// ---------------------------------------------------------------------------
// Making reflections
// ---------------------------------------------------------------------------

void makeHouseholderReal(const double* x, int64_t k, int64_t stride, double* v, double* tau) {
    if (k < 1) {
        *tau = 0.0;
        return;
    }
    double b = std::fabs(x[0]);
    for (int64_t i = 1; i < k; ++i) {
        const double t = std::fabs(x[i * stride]);
        if (t > b) b = t;
    }
    if (b == 0.0) {
        for (int64_t i = 0; i + 1 < k; ++i) v[i] = 0.0;
        *tau = 0.0;
        return;
    }
    const double f = 1.0 / b;
    double a = f * x[0];
    double g = a * a;
    for (int64_t i = 1; i < k; ++i) {
        const double t = f * x[i * stride];
        v[i - 1] = t;
        g += t * t;
    }
    const double l = std::sqrt(g);
    double t = 1.0 / ((std::fabs(a) + l) * l);
    if (a >= 0.0)
        a = a + l;
    else
        a = a - l;
    for (int64_t i = 0; i + 1 < k; ++i) v[i] /= a;
    t = a * a * t;
    *tau = t;
}

void makeHouseholderComplex(const double* xRe, const double* xIm, int64_t k, int64_t stride,
                            double* vRe, double* vIm, double* tau) {
    if (k < 1) {
        *tau = 0.0;
        return;
    }
    double c = xRe[0] * xRe[0] + xIm[0] * xIm[0];
    for (int64_t i = 1; i < k; ++i) {
        const double r = xRe[i * stride];
        const double s = xIm[i * stride];
        const double t = r * r + s * s;
        if (t > c) c = t;
    }
    if (c == 0.0) {
        for (int64_t i = 0; i + 1 < k; ++i) {
            vRe[i] = 0.0;
            vIm[i] = 0.0;
        }
        *tau = 0.0;
        return;
    }
    const double g = 1.0 / std::sqrt(c);
    const double x0r = xRe[0] * g;
    const double x0i = xIm[0] * g;
    const double h = x0r * x0r + x0i * x0i;
    double l = h;
    for (int64_t i = 1; i < k; ++i) {
        const double r = xRe[i * stride] * g;
        const double s = xIm[i * stride] * g;
        vRe[i - 1] = r;
        vIm[i - 1] = s;
        l += r * r + s * s;
    }
    const double m = std::sqrt(l);
    const double o = std::sqrt(h);
    const double t = 1.0 / ((o + m) * m);
    double ar;
    double ai;
    if (x0r != 0.0 || x0i != 0.0) {  // NaN counts as non-zero
        const double f = 1.0 + m / o;
        ar = x0r * f;
        ai = x0i * f;
    } else {
        ar = m;
        ai = 0.0;
    }
    const double a2 = ar * ar + ai * ai;
    *tau = a2 * t;
    if (k < 2) return;
    // v_i := v_i * (ar - i*ai) / |alpha|^2
    for (int64_t i = 0; i + 1 < k; ++i) {
        const double r = vRe[i];
        const double s = vIm[i];
        vRe[i] = (r * ar + s * ai) / a2;
        vIm[i] = (s * ar - r * ai) / a2;
    }
}

// ---------------------------------------------------------------------------
// Applying reflections
// ---------------------------------------------------------------------------

void applyHouseholderLeftReal(double* block, int64_t k, int64_t cols, int64_t rowStride,
                              const double* v, int64_t vStride, double tau) {
    if (k < 1) return;
    for (int64_t c = 0; c < cols; ++c) {
        double* y = block + c;
        double s = y[0];
        for (int64_t j = 1; j < k; ++j) s += v[(j - 1) * vStride] * y[j * rowStride];
        s = tau * s;
        y[0] -= s;
        for (int64_t j = 1; j < k; ++j) y[j * rowStride] -= s * v[(j - 1) * vStride];
    }
}

void applyHouseholderRightReal(double* block, int64_t rows, int64_t k, int64_t rowStride,
                               const double* v, double tau) {
    if (k < 1) return;
    for (int64_t r = 0; r < rows; ++r) {
        double* y = block + r * rowStride;
        double s = y[0];
        for (int64_t j = 1; j < k; ++j) s += v[j - 1] * y[j];
        s = tau * s;
        y[0] -= s;
        for (int64_t j = 1; j < k; ++j) y[j] -= s * v[j - 1];
    }
}

void applyHouseholderLeftComplex(double* blockRe, double* blockIm, int64_t k, int64_t cols,
                                 int64_t rowStride, const double* vRe, const double* vIm,
                                 int64_t vStride, double tau) {
    if (k < 1) return;
    for (int64_t c = 0; c < cols; ++c) {
        double* yr = blockRe + c;
        double* yi = blockIm + c;
        // s = tau * (y0 + sum conj(v) * y)
        double sr = yr[0];
        double si = yi[0];
        for (int64_t j = 1; j < k; ++j) {
            const double wr = vRe[(j - 1) * vStride];
            const double wi = -vIm[(j - 1) * vStride];
            const double ar = yr[j * rowStride];
            const double ai = yi[j * rowStride];
            sr += wr * ar - wi * ai;
            si += wr * ai + wi * ar;
        }
        sr = tau * sr;
        si = tau * si;
        yr[0] -= sr;
        yi[0] -= si;
        for (int64_t j = 1; j < k; ++j) {
            const double wr = vRe[(j - 1) * vStride];
            const double wi = vIm[(j - 1) * vStride];
            yr[j * rowStride] -= sr * wr - si * wi;
            yi[j * rowStride] -= sr * wi + si * wr;
        }
    }
}

void applyHouseholderRightComplex(double* blockRe, double* blockIm, int64_t rows, int64_t k,
                                  int64_t rowStride, const double* vRe, const double* vIm,
                                  double tau) {
    if (k < 1) return;
    for (int64_t r = 0; r < rows; ++r) {
        double* yr = blockRe + r * rowStride;
        double* yi = blockIm + r * rowStride;
        // s = tau * (y0 + sum v * y)
        double sr = yr[0];
        double si = yi[0];
        for (int64_t j = 1; j < k; ++j) {
            const double wr = vRe[j - 1];
            const double wi = vIm[j - 1];
            sr += wr * yr[j] - wi * yi[j];
            si += wr * yi[j] + wi * yr[j];
        }
        sr = tau * sr;
        si = tau * si;
        yr[0] -= sr;
        yi[0] -= si;
        for (int64_t j = 1; j < k; ++j) {
            const double wr = vRe[j - 1];
            const double wi = -vIm[j - 1];
            yr[j] -= sr * wr - si * wi;
            yi[j] -= sr * wi + si * wr;
        }
    }
}

// ---------------------------------------------------------------------------
// Hessenberg reduction
// ---------------------------------------------------------------------------

namespace {

void setIdentity(double* q, int64_t n) {
    for (int64_t i = 0; i < n * n; ++i) q[i] = 0.0;
    for (int64_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
}


// ---------------------------------------------------------------------------
// Blocks of reflections
// ---------------------------------------------------------------------------
// kQrBlock reflections H_0*...*H_{b-1} = I - V*T*V^T (T upper triangular) are
// applied together: W = V^T*C, W := T*W or T^T*W, C := C - V*W, with the
// unit lower triangle of V by row operations and its rectangular part by
// matrix products. V is the lower part of the factored matrix (rows of
// length ldv, the leading ones and the zeros above them implied). The work
// space of W, T and a column of inner products is made once per thread;
// without it the reflections are applied one by one.

constexpr int64_t kQrBlock = 32;
constexpr int64_t kQrChunk = 1024;  // columns of C per pass
constexpr int64_t kQrBlockedFrom = 64;
constexpr int64_t kQrWorkDoubles = kQrBlock * kQrChunk + kQrBlock * kQrBlock + kQrBlock;

struct QrWork {
    double* data = nullptr;
    bool tried = false;
    ~QrWork() { delete[] data; }
};

double* qrWorkSpace() {
    thread_local QrWork work;
    if (!work.tried) {
        work.tried = true;
        work.data = new (std::nothrow) double[size_t(kQrWorkDoubles)];
    }
    return work.data;
}

// The block factor T from the inner products z_i = V(:, 0:i)^T * v_i held
// below T's diagonal (row i, columns before i), column by column:
// T(0:i, i) = -tau_i * T(0:i, 0:i) * z_i (only columns before i of T are
// above the diagonal yet), T(i, i) = tau_i; then zeros below the diagonal.
void finishBlockFactor(const double* tau, int64_t kb, double* t) {
    for (int64_t i = 0; i < kb; ++i) {
        const double* z = t + i * kQrBlock;
        for (int64_t j = 0; j < i; ++j) {
            double s = 0.0;
            for (int64_t q = j; q < i; ++q) s += t[j * kQrBlock + q] * z[q];
            t[j * kQrBlock + i] = -tau[i] * s;
        }
        t[i * kQrBlock + i] = tau[i];
    }
    for (int64_t i = 1; i < kb; ++i) {
        for (int64_t j = 0; j < i; ++j) t[i * kQrBlock + j] = 0.0;
    }
}

// T (kb-by-kb, row length kQrBlock) of the reflections whose vectors are the
// columns of V (len rows).
void buildBlockFactor(const double* v, int64_t ldv, int64_t len, int64_t kb, const double* tau,
                      double* t, double* /*z*/) {
    // The inner products z_i = V(:, 0:i)^T * v_i, v_i = (0, ..., 0, 1,
    // V(i+1:, i)), for every i in one pass over the rows of V, each kept in
    // row i of T below the diagonal until T's column i is made from it:
    // every sum gets its terms in the same order as one column at a time.
    for (int64_t i = 0; i < kb; ++i) {
        for (int64_t j = 0; j < i; ++j) t[i * kQrBlock + j] = v[i * ldv + j];
    }
    for (int64_t r = 1; r < len; ++r) {
        const double* vr = v + r * ldv;
        const int64_t top = r < kb ? r : kb;
        for (int64_t i = 1; i < top; ++i) {
            const double x = vr[i];
            if (x == 0.0) continue;
            double* zi = t + i * kQrBlock;
            for (int64_t j = 0; j < i; ++j) zi[j] += vr[j] * x;
        }
    }
    finishBlockFactor(tau, kb, t);
}

// buildBlockFactor for V stored with its unit upper block explicit (ones on
// the diagonal, zeros above; rows of kb values): the inner products V^T*V
// by one matrix product. Its sums are ordered as the product orders them,
// so T agrees with buildBlockFactor's within rounding only.
void buildBlockFactorFull(const double* v, int64_t len, int64_t kb, const double* tau,
                          double* t) {
    gemmReal(true, false, kb, kb, len, 1.0, v, kb, v, kb, 0.0, t, kQrBlock);
    finishBlockFactor(tau, kb, t);
}

bool allFinite(const double* x, int64_t rows, int64_t cols, int64_t ld) {
    for (int64_t r = 0; r < rows; ++r) {
        const double* row = x + r * ld;
        for (int64_t c = 0; c < cols; ++c) {
            if (!std::isfinite(row[c])) return false;
        }
    }
    return true;
}

// W (kb rows of nc values, kQrChunk apart) := T^T * W, from the last row
// up, when transpose, else T * W, from the first row down (T upper
// triangular, rows kQrBlock apart).
void multiplyByBlockFactor(const double* t, bool transpose, int64_t kb, double* w, int64_t nc) {
    if (transpose) {
        for (int64_t i = kb - 1; i >= 0; --i) {
            double* wi = w + i * kQrChunk;
            scaleRow(wi, t[i * kQrBlock + i], nc);
            for (int64_t r = 0; r < i; ++r) {
                const double x = t[r * kQrBlock + i];
                if (x != 0.0) subtractScaledRow(wi, w + r * kQrChunk, -x, nc);
            }
        }
    } else {
        for (int64_t i = 0; i < kb; ++i) {
            double* wi = w + i * kQrChunk;
            scaleRow(wi, t[i * kQrBlock + i], nc);
            for (int64_t r = i + 1; r < kb; ++r) {
                const double x = t[i * kQrBlock + r];
                if (x != 0.0) subtractScaledRow(wi, w + r * kQrChunk, -x, nc);
            }
        }
    }
}

void applyBlockReflector(const double* v, int64_t ldv, int64_t len, int64_t kb, const double* t,
                         bool transpose, double* c, int64_t ldc, int64_t cols, double* w);

// applyBlockReflector for V stored as buildBlockFactorFull takes it: both
// products with V go through gemmReal whole. Those products multiply the
// zeros above V's unit diagonal as well, which would turn an infinite or
// NaN element into NaNs in rows it does not reach; so when V or T (vtFinite
// false) or V^T*C is not finite, the chunk is done by applyBlockReflector,
// which leaves those zeros out.
void applyBlockReflectorFull(const double* v, int64_t len, int64_t kb, const double* t,
                             bool vtFinite, bool transpose, double* c, int64_t ldc, int64_t cols,
                             double* w) {
    for (int64_t c0 = 0; c0 < cols; c0 += kQrChunk) {
        const int64_t nc = cols - c0 < kQrChunk ? cols - c0 : kQrChunk;
        double* top = c + c0;
        if (vtFinite) gemmReal(true, false, kb, nc, len, 1.0, v, kb, top, ldc, 0.0, w, kQrChunk);
        if (!vtFinite || !allFinite(w, kb, nc, kQrChunk)) {
            applyBlockReflector(v, kb, len, kb, t, transpose, top, ldc, nc, w);
            continue;
        }
        multiplyByBlockFactor(t, transpose, kb, w, nc);
        gemmReal(false, false, len, nc, kb, -1.0, v, kb, w, kQrChunk, 1.0, top, ldc);
    }
}

// Makes the top kb rows of the compact V (rows of kb values) explicit.
void makeUnitTriangle(double* v, int64_t kb) {
    for (int64_t i = 0; i < kb; ++i) {
        v[i * kb + i] = 1.0;
        for (int64_t j = i + 1; j < kb; ++j) v[i * kb + j] = 0.0;
    }
}

// C (len-by-cols, row length ldc) := (I - V*T*V^T)^T * C when transpose,
// else (I - V*T*V^T) * C.
void applyBlockReflector(const double* v, int64_t ldv, int64_t len, int64_t kb, const double* t,
                         bool transpose, double* c, int64_t ldc, int64_t cols, double* w) {
    const int64_t below = len - kb;
    for (int64_t c0 = 0; c0 < cols; c0 += kQrChunk) {
        const int64_t nc = cols - c0 < kQrChunk ? cols - c0 : kQrChunk;
        double* top = c + c0;
        // W = V1^T * C1 + V2^T * C2.
        for (int64_t i = 0; i < kb; ++i) {
            double* wi = w + i * kQrChunk;
            const double* ci = top + i * ldc;
            for (int64_t q = 0; q < nc; ++q) wi[q] = ci[q];
            for (int64_t r = i + 1; r < kb; ++r) {
                const double x = v[r * ldv + i];
                if (x != 0.0) subtractScaledRow(wi, top + r * ldc, -x, nc);
            }
        }
        if (below > 0) {
            gemmReal(true, false, kb, nc, below, 1.0, v + kb * ldv, ldv, top + kb * ldc, ldc, 1.0,
                     w, kQrChunk);
        }
        // W := T^T * W (from the last row up) or T * W (from the first down).
        multiplyByBlockFactor(t, transpose, kb, w, nc);
        // C2 -= V2 * W; C1 -= V1 * W.
        if (below > 0) {
            gemmReal(false, false, below, nc, kb, -1.0, v + kb * ldv, ldv, w, kQrChunk, 1.0,
                     top + kb * ldc, ldc);
        }
        for (int64_t i = 0; i < kb; ++i) {
            double* ci = top + i * ldc;
            subtractScaledRow(ci, w + i * kQrChunk, 1.0, nc);
            for (int64_t r = 0; r < i; ++r) {
                const double x = v[i * ldv + r];
                if (x != 0.0) subtractScaledRow(ci, w + r * kQrChunk, x, nc);
            }
        }
    }
}

#ifdef ZEM_WIDE_LANES
#define ZEM_PANEL_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define ZEM_PANEL_CLONES
#endif

// applyHouseholderLeftReal on a panel of at most kQrBlock columns (v
// contiguous), row by row instead of column by column: the sums s[c] get
// their terms in the same order, so the results are the same bit for bit,
// while every row is read as a whole.
ZEM_PANEL_CLONES void applyReflectionToPanel(double* __restrict y, int64_t k, int64_t cols,
                                             int64_t ld, const double* __restrict v, double tau) {
    if (k < 1) return;
    double s[kQrBlock];
    for (int64_t c = 0; c < cols; ++c) s[c] = y[c];
    for (int64_t j = 1; j < k; ++j) {
        const double x = v[j - 1];
        const double* r = y + j * ld;
        for (int64_t c = 0; c < cols; ++c) s[c] += x * r[c];
    }
    for (int64_t c = 0; c < cols; ++c) s[c] = tau * s[c];
    for (int64_t c = 0; c < cols; ++c) y[c] -= s[c];
    for (int64_t j = 1; j < k; ++j) {
        const double x = v[j - 1];
        double* r = y + j * ld;
        for (int64_t c = 0; c < cols; ++c) r[c] -= s[c] * x;
    }
}

// A copy of the panel being factored, rows of kQrBlock values one after
// the other: its columns are made and applied there instead of in rows of
// the whole matrix's length, which would reach a new page at nearly every
// row. Made once per thread, grown to the longest panel met; one beyond
// kQrPanelKept doubles is given back after its factorisation.
constexpr int64_t kQrPanelKept = int64_t(1) << 22;

struct QrPanel {
    double* data = nullptr;
    int64_t capacity = 0;
    ~QrPanel() { delete[] data; }
};

QrPanel& qrPanel() {
    thread_local QrPanel panel;
    return panel;
}

double* qrPanelSpace(int64_t rows) {
    QrPanel& panel = qrPanel();
    // rows*n doubles exist already (n > kQrBlock), so this cannot overflow.
    const int64_t need = rows * kQrBlock;
    if (need > panel.capacity) {
        delete[] panel.data;
        panel.capacity = 0;
        panel.data = new (std::nothrow) double[size_t(need)];
        if (!panel.data) return nullptr;
        panel.capacity = need;
    }
    return panel.data;
}

void releaseLargePanel() {
    QrPanel& panel = qrPanel();
    if (panel.capacity > kQrPanelKept) {
        delete[] panel.data;
        panel.data = nullptr;
        panel.capacity = 0;
    }
}

constexpr int64_t kQrPanelLeaf = 8;

// Columns c0..c0+nc-1 of the panel p (len rows of length ld, factored up to
// column c0): halves factored in turn, the left half's reflections brought
// to the right half as a block; kQrPanelLeaf columns or fewer one at a time.
// T and W are the block work spaces, free while the panel is made.
void factorPanel(double* p, int64_t ld, int64_t len, int64_t c0, int64_t nc, double* v,
                 double* taus, double* t, double* w) {
    if (nc <= kQrPanelLeaf) {
        for (int64_t k = c0; k < c0 + nc; ++k) {
            const int64_t lk = len - k;
            double* pk = p + k * ld + k;
            makeHouseholderReal(pk, lk, ld, v, &taus[k]);
            applyReflectionToPanel(pk, lk, c0 + nc - k, ld, v, taus[k]);
            for (int64_t i = 1; i < lk; ++i) pk[i * ld] = v[i - 1];
        }
        return;
    }
    const int64_t h = nc / 2;
    factorPanel(p, ld, len, c0, h, v, taus, t, w);
    double* top = p + c0 * ld + c0;
    buildBlockFactor(top, ld, len - c0, h, taus + c0, t, nullptr);
    applyBlockReflector(top, ld, len - c0, h, t, true, top + h, ld, nc - h, w);
    factorPanel(p, ld, len, c0 + h, nc - h, v, taus, t, w);
}

// factorQrReal without column pivoting, by blocks of reflections. The
// panel is factored in its copy when that could be made, else in place;
// the operations and their order are the same either way.
void factorQrRealBlocked(double* a, int64_t m, int64_t n, double* tau, double* v, double* space) {
    const int64_t steps = m < n ? m : n;
    double* w = space;
    double* t = space + kQrBlock * kQrChunk;
    double* z = t + kQrBlock * kQrBlock;
    double taus[kQrBlock];
    double* copy = qrPanelSpace(m);
    for (int64_t k0 = 0; k0 < steps; k0 += kQrBlock) {
        const int64_t kb = steps - k0 < kQrBlock ? steps - k0 : kQrBlock;
        const int64_t end = k0 + kb;
        const int64_t len = m - k0;
        double* p = a + k0 * n + k0;
        int64_t ld = n;
        if (copy) {
            for (int64_t r = 0; r < len; ++r)
                std::memcpy(copy + r * kb, p + r * n, size_t(kb) * sizeof(double));
            p = copy;
            ld = kb;
        }
        if (copy) {
            factorPanel(p, ld, len, 0, kb, v, taus, t, w);
        } else {
            for (int64_t k = 0; k < kb; ++k) {
                const int64_t lk = len - k;
                double* pk = p + k * ld + k;
                makeHouseholderReal(pk, lk, ld, v, &taus[k]);
                applyReflectionToPanel(pk, lk, kb - k, ld, v, taus[k]);
                for (int64_t i = 1; i < lk; ++i) pk[i * ld] = v[i - 1];
            }
        }
        if (tau)
            for (int64_t k = 0; k < kb; ++k) tau[k0 + k] = taus[k];
        if (copy) {
            for (int64_t r = 0; r < len; ++r)
                std::memcpy(a + (k0 + r) * n + k0, copy + r * kb, size_t(kb) * sizeof(double));
            if (end < n) {
                makeUnitTriangle(copy, kb);
                buildBlockFactorFull(copy, len, kb, taus, t);
                const bool finite =
                    allFinite(copy, len, kb, kb) && allFinite(t, kb, kb, kQrBlock);
                applyBlockReflectorFull(copy, len, kb, t, finite, true, a + k0 * n + end, n,
                                        n - end, w);
            }
        } else if (end < n) {
            buildBlockFactor(p, ld, len, kb, taus, t, z);
            applyBlockReflector(p, ld, len, kb, t, true, a + k0 * n + end, n, n - end, w);
        }
    }
    releaseLargePanel();
}

// ---------------------------------------------------------------------------
// Hessenberg reduction by panels
// ---------------------------------------------------------------------------
// The reflections of kHessBlock columns are made one column at a time, each
// column first brought up to date by the panel's earlier reflections (from the
// right through Y, from the left through V and T). With the panel's
// reflections H_p*...*H_{p+kb-1} = I - V*T*V^T and Y = A*V*T (A as it stood
// before the panel), the rest of the matrix is updated by matrix products:
// A := A - Y*V^T on the columns after the panel, then A := (I - V*T^T*V^T)*A
// on the rows below the panel's first column. Once kHessTailFrom rows or
// fewer remain, the rest is reduced one reflection at a time (products of
// such small panels gain nothing). The tails of the reflections
// are kept below the subdiagonal until Q has been formed from them, block by
// block from the last one, and are then replaced by zeros.
//
// Panel buffers, made once per thread and grown to the largest n met: Y
// (n rows of kHessBlock), V^T (kHessBlock rows of n, explicit ones and
// zeros), the W of applyBlockReflector, T, and two short vectors plus one
// column of n.

constexpr int64_t kHessBlock = 32;
constexpr int64_t kHessTailFrom = 128;  // trailing orders up to this: one reflection at a time
static_assert(2 * kHessTailFrom <= kQrBlock * kQrChunk, "the tail loop's vectors lie in W");
static_assert(kHessBlock <= kQrBlock, "T and W are laid out for at most kQrBlock reflections");

struct HessWork {
    double* data = nullptr;
    int64_t capacity = 0;
    ~HessWork() { delete[] data; }
};

int64_t hessWorkDoubles(int64_t n) {
    return 2 * n * kHessBlock + n + kQrBlock * kQrChunk + kQrBlock * kQrBlock + 2 * kQrBlock;
}

double* hessWorkSpace(int64_t n) {
    thread_local HessWork work;
    // n*n doubles exist already, so n is far below the overflow of this sum.
    if (n > (int64_t(1) << 40) / kHessBlock) return nullptr;
    const int64_t need = hessWorkDoubles(n);
    if (need > work.capacity) {
        delete[] work.data;
        work.capacity = 0;
        work.data = new (std::nothrow) double[size_t(need)];
        if (!work.data) return nullptr;
        work.capacity = need;
    }
    return work.data;
}

#ifdef ZEM_WIDE_LANES
#define ZEM_HESS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZEM_HESS_CLONES
#endif

typedef double HessLanes4 __attribute__((vector_size(32)));

// out[r] = A(r, :) . v for the rows r < rows of A (row stride lda), four rows
// at a time so that each load of v serves four products.
ZEM_HESS_CLONES void multiplyRowsByVector(const double* a, int64_t lda, int64_t rows,
                                          const double* v, int64_t count, double* out,
                                          int64_t outStride) {
    int64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* a0 = a + r * lda;
        const double* a1 = a0 + lda;
        const double* a2 = a1 + lda;
        const double* a3 = a2 + lda;
        HessLanes4 s0 = {0.0, 0.0, 0.0, 0.0};
        HessLanes4 s1 = s0, s2 = s0, s3 = s0;
        int64_t i = 0;
        for (; i + 4 <= count; i += 4) {
            HessLanes4 x, y0, y1, y2, y3;
            std::memcpy(&x, v + i, sizeof x);
            std::memcpy(&y0, a0 + i, sizeof y0);
            std::memcpy(&y1, a1 + i, sizeof y1);
            std::memcpy(&y2, a2 + i, sizeof y2);
            std::memcpy(&y3, a3 + i, sizeof y3);
            s0 += y0 * x;
            s1 += y1 * x;
            s2 += y2 * x;
            s3 += y3 * x;
        }
        double d0 = (s0[0] + s0[1]) + (s0[2] + s0[3]);
        double d1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
        double d2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
        double d3 = (s3[0] + s3[1]) + (s3[2] + s3[3]);
        for (; i < count; ++i) {
            d0 += a0[i] * v[i];
            d1 += a1[i] * v[i];
            d2 += a2[i] * v[i];
            d3 += a3[i] * v[i];
        }
        out[r * outStride] = d0;
        out[(r + 1) * outStride] = d1;
        out[(r + 2) * outStride] = d2;
        out[(r + 3) * outStride] = d3;
    }
    for (; r < rows; ++r) out[r * outStride] = dotLanes(a + r * lda, v, count);
}

// One panel: columns p .. p+kb-1. On return the panel's columns hold their
// final entries in rows p+1 and below (the tails below the subdiagonal), rows
// p+1.. of Y are complete and T holds the panel's block factor; rows 0..p of
// Y are filled in too.
void reduceHessenbergPanel(double* a, int64_t n, int64_t p, int64_t kb, double* tau, double* y,
                           double* vt, double* t, double* u, double* s, double* col) {
    constexpr int64_t ly = kHessBlock;
    const int64_t rows = n - p - 1;  // rows p+1 .. n-1
    for (int64_t j = 0; j < kb; ++j) {
        const int64_t c = p + j;
        for (int64_t r = 0; r < rows; ++r) col[r] = a[(p + 1 + r) * n + c];
        if (j > 0) {
            // From the right: col -= Y(p+1:, 0:j) * V(c, 0:j)^T.
            for (int64_t i = 0; i < j; ++i) u[i] = vt[i * n + c];
            for (int64_t r = 0; r < rows; ++r) {
                const double* yr = y + (p + 1 + r) * ly;
                double d = 0.0;
                for (int64_t i = 0; i < j; ++i) d += yr[i] * u[i];
                col[r] -= d;
            }
            // From the left: col := (I - V*T^T*V^T) * col.
            for (int64_t i = 0; i < j; ++i) u[i] = dotLanes(vt + i * n + p + 1, col, rows);
            for (int64_t i = j - 1; i >= 0; --i) {
                double d = 0.0;
                for (int64_t k = 0; k <= i; ++k) d += t[k * kQrBlock + i] * u[k];
                u[i] = d;
            }
            for (int64_t i = 0; i < j; ++i) subtractScaledRow(col, vt + i * n + p + 1, u[i], rows);
        }
        // The reflection of rows c+1 .. n-1, its tail into row j of V^T.
        const int64_t len = n - c - 1;
        double* x = col + j;  // row c+1
        double* vj = vt + j * n;
        double tk;
        makeHouseholderReal(x, len, 1, vj + c + 2, &tk);
        applyHouseholderLeftReal(x, len, 1, 1, vj + c + 2, 1, tk);
        for (int64_t r = p + 1; r <= c; ++r) vj[r] = 0.0;
        vj[c + 1] = 1.0;
        tau[j] = tk;
        for (int64_t r = 0; r <= j; ++r) a[(p + 1 + r) * n + c] = col[r];
        for (int64_t r = c + 2; r < n; ++r) a[r * n + c] = vj[r];
        // Y(p+1:, j) = tau * (A(p+1:, c+1:) * v - Y(p+1:, 0:j) * V(:, 0:j)^T * v).
        const double* v = vj + c + 1;
        for (int64_t i = 0; i < j; ++i) s[i] = dotLanes(vt + i * n + c + 1, v, len);
        multiplyRowsByVector(a + (p + 1) * n + c + 1, n, rows, v, len, y + (p + 1) * ly + j, ly);
        for (int64_t r = 0; r < rows; ++r) {
            double* yr = y + (p + 1 + r) * ly;
            const double av = yr[j];
            double d = 0.0;
            for (int64_t i = 0; i < j; ++i) d += yr[i] * s[i];
            yr[j] = tk * (av - d);
        }
        // T(0:j, j) = -tau * T(0:j, 0:j) * s.
        for (int64_t i = 0; i < j; ++i) {
            double d = 0.0;
            for (int64_t k = i; k < j; ++k) d += t[i * kQrBlock + k] * s[k];
            t[i * kQrBlock + j] = -tk * d;
        }
        t[j * kQrBlock + j] = tk;
        for (int64_t i = j + 1; i < kb; ++i) t[i * kQrBlock + j] = 0.0;
    }
    // Y(0:p+1, :) = A(0:p+1, p+1:) * V * T.
    gemmReal(false, true, p + 1, kb, rows, 1.0, a + p + 1, n, vt + p + 1, n, 0.0, y, ly);
    for (int64_t r = 0; r <= p; ++r) {
        double* yr = y + r * ly;
        for (int64_t j = kb - 1; j >= 0; --j) {
            double d = 0.0;
            for (int64_t k = 0; k <= j; ++k) d += yr[k] * t[k * kQrBlock + j];
            yr[j] = d;
        }
    }
}

// The reflections of columns from..n-3 one at a time, the matrix updated
// along its rows (rows below the reflection's first row times its vector
// from the left, then every row from the right); the tails are stored below
// the subdiagonal as by the panels. For the small trailing matrices of the
// blocked reduction, where products of panels gain nothing.
// n - from <= kHessTailFrom; w: 2*kHessTailFrom doubles.
void reduceHessenbergTail(double* a, int64_t n, int64_t from, double* tau, double* w) {
    for (int64_t i = from; i + 3 <= n; ++i) {
        const int64_t len = n - 1 - i;
        double* v = a + (i + 2) * n + i;  // stored tail, stride n
        double* vc = w + kHessTailFrom;   // contiguous tail
        double tk;
        makeHouseholderReal(a + (i + 1) * n + i, len, n, vc, &tk);
        tau[i - from] = tk;
        // From the left: w = tau * (row i+1 + v^T * rows i+2..), rows -= v*w.
        double* first = a + (i + 1) * n + i;
        const int64_t count = n - i;
        for (int64_t j = 0; j < count; ++j) w[j] = first[j];
        for (int64_t r = 1; r < len; ++r) subtractScaledRow(w, first + r * n, -vc[r - 1], count);
        scaleRow(w, tk, count);
        for (int64_t j = 0; j < count; ++j) first[j] -= w[j];
        for (int64_t r = 1; r < len; ++r) subtractScaledRow(first + r * n, w, vc[r - 1], count);
        for (int64_t r = 1; r < len; ++r) v[(r - 1) * n] = vc[r - 1];
        // From the right, every row.
        for (int64_t r = 0; r < n; ++r) {
            double* y = a + r * n + (i + 1);
            const double sum = tk * (y[0] + dotLanes(vc, y + 1, len - 1));
            y[0] -= sum;
            subtractScaledRow(y + 1, vc, sum, len - 1);
        }
    }
}

}  // namespace

bool reduceToHessenbergRealBlocked(double* a, int64_t n, double* q, double* work) {
    if (n <= 2) {
        if (q) setIdentity(q, n);
        return true;
    }
    double* space = hessWorkSpace(n);
    if (!space) return false;
    double* y = space;
    double* vt = y + n * kHessBlock;
    double* col = vt + n * kHessBlock;
    double* w = col + n;
    double* t = w + kQrBlock * kQrChunk;
    double* u = t + kQrBlock * kQrBlock;
    double* s = u + kQrBlock;
    double* tau = work;
    const int64_t steps = n - 2;
    int64_t p = 0;
    for (; p < steps && n - p > kHessTailFrom; p += kHessBlock) {
        const int64_t kb = steps - p < kHessBlock ? steps - p : kHessBlock;
        const int64_t end = p + kb;
        reduceHessenbergPanel(a, n, p, kb, tau + p, y, vt, t, u, s, col);
        // From the right: the columns after the panel, every row; the panel's
        // own columns in rows 0..p.
        gemmReal(false, false, n, n - end, kb, -1.0, y, kHessBlock, vt + end, n, 1.0, a + end, n);
        if (kb > 1)
            gemmReal(false, false, p + 1, kb - 1, kb, -1.0, y, kHessBlock, vt + p + 1, n, 1.0,
                     a + p + 1, n);
        // From the left: rows p+1.., the columns after the panel.
        applyBlockReflector(a + (p + 1) * n + p, n, n - p - 1, kb, t, true, a + (p + 1) * n + end,
                            n, n - end, w);
    }
    if (p < steps) reduceHessenbergTail(a, n, p, tau + p, w);
    if (q) {
        setIdentity(q, n);
        const int64_t last = (steps - 1) / kHessBlock * kHessBlock;
        for (int64_t b = last; b >= 0; b -= kHessBlock) {
            const int64_t kb = steps - b < kHessBlock ? steps - b : kHessBlock;
            const double* v = a + (b + 1) * n + b;
            buildBlockFactor(v, n, n - b - 1, kb, tau + b, t, u);
            applyBlockReflector(v, n, n - b - 1, kb, t, false, q + (b + 1) * n + (b + 1), n,
                                n - b - 1, w);
        }
    }
    for (int64_t i = 0; i < steps; ++i)
        for (int64_t r = i + 2; r < n; ++r) a[r * n + i] = 0.0;
    return true;
}

void reduceToHessenbergReal(double* a, int64_t n, double* q, double* work) {
    // The reflections form norms: a matrix outside the safe range goes
    // through a power-of-two scaling (H scales with A, Q does not).
    if (const int k = safeScaleExponent(largestMagnitude(a, nullptr, n * n))) {
        scaleByPowerOfTwo(a, n * n, k);
        reduceToHessenbergReal(a, n, q, work);
        scaleByPowerOfTwo(a, n * n, -k);
        return;
    }
    if (n >= kHessenbergBlockedFrom && reduceToHessenbergRealBlocked(a, n, q, work)) return;
    if (q) setIdentity(q, n);
    if (n <= 2) return;
    for (int64_t i = 0; i + 3 <= n; ++i) {
        const int64_t len = n - 1 - i;
        double tau;
        makeHouseholderReal(a + (i + 1) * n + i, len, n, work, &tau);
        applyHouseholderLeftReal(a + (i + 1) * n, len, n, n, work, 1, tau);
        for (int64_t r = i + 2; r < n; ++r) a[r * n + i] = 0.0;
        applyHouseholderRightReal(a + (i + 1), n, len, n, work, tau);
        if (q) applyHouseholderRightReal(q + (i + 1), n, len, n, work, tau);
    }
}

void reduceToHessenbergComplex(double* aRe, double* aIm, int64_t n, double* qRe, double* qIm,
                               double* work) {
    if (const int k = safeScaleExponent(largestMagnitude(aRe, aIm, n * n))) {
        for (double* part : {aRe, aIm}) scaleByPowerOfTwo(part, n * n, k);
        reduceToHessenbergComplex(aRe, aIm, n, qRe, qIm, work);
        for (double* part : {aRe, aIm}) scaleByPowerOfTwo(part, n * n, -k);
        return;
    }
    if (qRe) {
        setIdentity(qRe, n);
        for (int64_t i = 0; i < n * n; ++i) qIm[i] = 0.0;
    }
    if (n <= 2) return;
    double* vRe = work;
    double* vIm = work + n;
    for (int64_t i = 0; i + 3 <= n; ++i) {
        const int64_t len = n - 1 - i;
        const int64_t at = (i + 1) * n + i;
        double tau;
        makeHouseholderComplex(aRe + at, aIm + at, len, n, vRe, vIm, &tau);
        applyHouseholderLeftComplex(aRe + (i + 1) * n, aIm + (i + 1) * n, len, n, n, vRe, vIm,
                                    1, tau);
        for (int64_t r = i + 2; r < n; ++r) {
            aRe[r * n + i] = 0.0;
            aIm[r * n + i] = 0.0;
        }
        applyHouseholderRightComplex(aRe + (i + 1), aIm + (i + 1), n, len, n, vRe, vIm, tau);
        if (qRe)
            applyHouseholderRightComplex(qRe + (i + 1), qIm + (i + 1), n, len, n, vRe, vIm, tau);
    }
}

// ---------------------------------------------------------------------------
// QR factorisation
// ---------------------------------------------------------------------------

void factorQrReal(double* a, int64_t m, int64_t n, double* tau, int64_t* perm, double* work) {
    const int64_t steps = m < n ? m : n;
    if (perm == nullptr && steps >= kQrBlockedFrom) {
        if (double* space = qrWorkSpace()) {
            factorQrRealBlocked(a, m, n, tau, work, space);
            return;
        }
    }
    double* v = work;
    double* norms = work + m;
    if (perm) {
        for (int64_t j = 0; j < n; ++j) {
            perm[j] = j;
            double s = 0.0;
            for (int64_t i = 0; i < m; ++i) s += a[i * n + j] * a[i * n + j];
            norms[j] = s;
        }
    }
    for (int64_t k = 0; k < steps; ++k) {
        if (perm) {
            int64_t d = k;
            double best = norms[k];
            for (int64_t j = k + 1; j < n; ++j) {
                if (norms[j] > best) {
                    best = norms[j];
                    d = j;
                }
            }
            if (best == 0.0) {
                if (tau)
                    for (int64_t j = k; j < steps; ++j) tau[j] = 0.0;
                return;
            }
            if (d != k) {
                for (int64_t i = 0; i < m; ++i) {
                    const double t = a[i * n + k];
                    a[i * n + k] = a[i * n + d];
                    a[i * n + d] = t;
                }
                const int64_t tp = perm[k];
                perm[k] = perm[d];
                perm[d] = tp;
                const double tn = norms[k];
                norms[k] = norms[d];
                norms[d] = tn;
            }
        }
        const int64_t len = m - k;
        double t;
        makeHouseholderReal(a + k * n + k, len, n, v, &t);
        applyHouseholderLeftReal(a + k * n + k, len, n - k, n, v, 1, t);
        for (int64_t i = 1; i < len; ++i) a[(k + i) * n + k] = v[i - 1];
        if (perm)
            for (int64_t j = k + 1; j < n; ++j) norms[j] -= a[k * n + j] * a[k * n + j];
        if (tau) tau[k] = t;
    }
}

void factorQrComplex(double* aRe, double* aIm, int64_t m, int64_t n, double* tau,
                     int64_t* perm, double* work) {
    const int64_t steps = m < n ? m : n;
    double* vRe = work;
    double* vIm = work + m;
    double* norms = work + 2 * m;
    if (perm) {
        for (int64_t j = 0; j < n; ++j) {
            perm[j] = j;
            double s = 0.0;
            for (int64_t i = 0; i < m; ++i)
                s += aRe[i * n + j] * aRe[i * n + j] + aIm[i * n + j] * aIm[i * n + j];
            norms[j] = s;
        }
    }
    for (int64_t k = 0; k < steps; ++k) {
        if (perm) {
            int64_t d = k;
            double best = norms[k];
            for (int64_t j = k + 1; j < n; ++j) {
                if (norms[j] > best) {
                    best = norms[j];
                    d = j;
                }
            }
            if (best == 0.0) {
                if (tau)
                    for (int64_t j = k; j < steps; ++j) tau[j] = 0.0;
                return;
            }
            if (d != k) {
                for (int64_t i = 0; i < m; ++i) {
                    double t = aRe[i * n + k];
                    aRe[i * n + k] = aRe[i * n + d];
                    aRe[i * n + d] = t;
                    t = aIm[i * n + k];
                    aIm[i * n + k] = aIm[i * n + d];
                    aIm[i * n + d] = t;
                }
                const int64_t tp = perm[k];
                perm[k] = perm[d];
                perm[d] = tp;
                const double tn = norms[k];
                norms[k] = norms[d];
                norms[d] = tn;
            }
        }
        const int64_t len = m - k;
        const int64_t at = k * n + k;
        double t;
        makeHouseholderComplex(aRe + at, aIm + at, len, n, vRe, vIm, &t);
        applyHouseholderLeftComplex(aRe + at, aIm + at, len, n - k, n, vRe, vIm, 1, t);
        for (int64_t i = 1; i < len; ++i) {
            aRe[(k + i) * n + k] = vRe[i - 1];
            aIm[(k + i) * n + k] = vIm[i - 1];
        }
        if (perm)
            for (int64_t j = k + 1; j < n; ++j)
                norms[j] -= aRe[k * n + j] * aRe[k * n + j] + aIm[k * n + j] * aIm[k * n + j];
        if (tau) tau[k] = t;
    }
}

void formQrQReal(const double* a, int64_t m, int64_t n, const double* tau, double* q,
                 int64_t qCols) {
    for (int64_t i = 0; i < m * qCols; ++i) q[i] = 0.0;
    for (int64_t i = 0; i < m && i < qCols; ++i) q[i * qCols + i] = 1.0;
    int64_t kk = m < n ? m : n;
    if (qCols < kk) kk = qCols;
    double* space = kk >= kQrBlockedFrom ? qrWorkSpace() : nullptr;
    if (space != nullptr) {
        // Blocks of reflections from the last block up; rows k0.. of the
        // columns left of k0 are still those of the identity (zero) then.
        double* w = space;
        double* t = space + kQrBlock * kQrChunk;
        double* z = t + kQrBlock * kQrBlock;
        double* copy = qrPanelSpace(m);
        for (int64_t k0 = ((kk - 1) / kQrBlock) * kQrBlock; k0 >= 0; k0 -= kQrBlock) {
            const int64_t kb = kk - k0 < kQrBlock ? kk - k0 : kQrBlock;
            if (copy) {
                const int64_t len = m - k0;
                for (int64_t r = 0; r < len; ++r) {
                    std::memcpy(copy + r * kb, a + (k0 + r) * n + k0,
                                size_t(kb) * sizeof(double));
                }
                makeUnitTriangle(copy, kb);
                buildBlockFactorFull(copy, len, kb, tau + k0, t);
                const bool finite =
                    allFinite(copy, len, kb, kb) && allFinite(t, kb, kb, kQrBlock);
                applyBlockReflectorFull(copy, len, kb, t, finite, false, q + k0 * qCols + k0,
                                        qCols, qCols - k0, w);
                continue;
            }
            buildBlockFactor(a + k0 * n + k0, n, m - k0, kb, tau + k0, t, z);
            applyBlockReflector(a + k0 * n + k0, n, m - k0, kb, t, false, q + k0 * qCols + k0,
                                qCols, qCols - k0, w);
        }
        releaseLargePanel();
        return;
    }
    for (int64_t i = kk - 1; i >= 0; --i) {
        // The tail of reflection i lies below the diagonal in column i (none
        // when i is the last row).
        const double* v = i + 1 < m ? a + (i + 1) * n + i : a;
        applyHouseholderLeftReal(q + i * qCols, m - i, qCols, qCols, v, n, tau[i]);
    }
}

void formQrQComplex(const double* aRe, const double* aIm, int64_t m, int64_t n,
                    const double* tau, double* qRe, double* qIm, int64_t qCols) {
    for (int64_t i = 0; i < m * qCols; ++i) {
        qRe[i] = 0.0;
        qIm[i] = 0.0;
    }
    for (int64_t i = 0; i < m && i < qCols; ++i) qRe[i * qCols + i] = 1.0;
    int64_t kk = m < n ? m : n;
    if (qCols < kk) kk = qCols;
    for (int64_t i = kk - 1; i >= 0; --i) {
        const int64_t at = i + 1 < m ? (i + 1) * n + i : 0;
        applyHouseholderLeftComplex(qRe + i * qCols, qIm + i * qCols, m - i, qCols, qCols,
                                    aRe + at, aIm + at, n, tau[i]);
    }
}

void clearBelowDiagonal(double* a, int64_t rows, int64_t cols) {
    for (int64_t i = 1; i < rows; ++i) {
        const int64_t lim = i < cols ? i : cols;
        for (int64_t j = 0; j < lim; ++j) a[i * cols + j] = 0.0;
    }
}

}  // namespace zem
