// Schur decompositions and matrix functions of the Schur form.
//
// Real and complex Schur forms by Householder Hessenberg reduction followed by
// implicit double-shift QR sweeps; conversion of a real Schur form to complex
// triangular form; matrix functions from a complex Schur form by the Parlett
// recurrence; eigenvectors of the Schur forms by back-substitution.
// Matrices are stored row by row; complex ones as (re, im) pairs.

#include "kernels/linalg.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>

#include "kernels/eigen.h"
#include "kernels/gemm.h"
#include "kernels/lanes.h"
#include "kernels/safe_scale.h"
#include "kernels/reflect_chain.h"

namespace zem {

namespace {

const double kEps = 2.220446049250313e-16;  // 2^-52
const double kSafeMin = 2.2250738585072014e-308;  // smallest normal double
// Relative rounding error bound above which a matrix function is refused.
const double kTrustedError = 1e-8;

inline double cabs1(double re, double im) { return std::fabs(re) + std::fabs(im); }

// Smith's complex division (nr + i*ni) / (dr + i*di).
inline void divideComplex(double nr, double ni, double dr, double di, double* qr, double* qi) {
    if (std::fabs(dr) >= std::fabs(di)) {
        const double r = di / dr;
        const double den = dr + di * r;
        *qr = (nr + ni * r) / den;
        *qi = (ni - nr * r) / den;
    } else {
        const double r = dr / di;
        const double den = dr * r + di;
        *qr = (nr * r + ni) / den;
        *qi = (ni * r - nr) / den;
    }
}

// Finds the active block of the QR iteration on a Hessenberg matrix: returns
// false when no two consecutive subdiagonal entries are non-zero (converged);
// otherwise sets off and ilo. isNonZero(k) tells whether T(k, k-1) is non-zero.
template <class NonZero>
bool findActiveBlock(int64_t n, NonZero isNonZero, int64_t* offOut, int64_t* iloOut) {
    for (int64_t off = 0; off < n - 2; ++off) {
        const int64_t r = n - 1 - off;
        if (isNonZero(r) && isNonZero(r - 1)) {
            int64_t ilo = 0;
            for (int64_t s = r; s >= 1; --s) {
                if (!isNonZero(s)) {
                    ilo = s;
                    break;
                }
            }
            *offOut = off;
            *iloOut = ilo;
            return true;
        }
    }
    return false;
}

// Whether the Hessenberg block on rows and columns lo .. hi holds only finite
// numbers (imaginary parts too when im is given).
bool blockIsFinite(const double* re, const double* im, int64_t n, int64_t lo, int64_t hi) {
    for (int64_t i = lo; i <= hi; ++i) {
        for (int64_t j = i > lo ? i - 1 : lo; j <= hi; ++j) {
            if (!std::isfinite(re[i * n + j])) return false;
            if (im != nullptr && !std::isfinite(im[i * n + j])) return false;
        }
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Francis double-shift sweeps
// ---------------------------------------------------------------------------

// Rows r0 .. r0+len-1 (len 2 or 3), columns c0 .. c1-1 of the row-major t
// become H*rows, H = I - tau*(1, v)*(1, v)^T; the same operations, in the
// same order, as applyHouseholderLeftReal, eight columns at a time (with
// clones for processors with 512-bit and 256-bit registers; no fused
// multiply-adds, so every lane width gives the same bits).
#ifdef ZEM_WIDE_LANES
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void reflectRowsRange(double* t, int64_t n, int64_t r0, int64_t len, int64_t c0, int64_t c1,
                      const double* v, double tau) {
    typedef double Lanes8 __attribute__((vector_size(64)));
    double* __restrict y0 = t + r0 * n;
    double* __restrict y1 = y0 + n;
    double* __restrict y2 = len == 3 ? y1 + n : y1;
    const double v0 = v[0];
    const double v1 = len == 3 ? v[1] : 0.0;
    const Lanes8 tt = {tau, tau, tau, tau, tau, tau, tau, tau};
    const Lanes8 w0 = {v0, v0, v0, v0, v0, v0, v0, v0};
    const Lanes8 w1 = {v1, v1, v1, v1, v1, v1, v1, v1};
    int64_t c = c0;
    if (len == 3) {
        for (; c + 8 <= c1; c += 8) {
            Lanes8 a;
            Lanes8 b;
            Lanes8 d;
            std::memcpy(&a, y0 + c, sizeof a);
            std::memcpy(&b, y1 + c, sizeof b);
            std::memcpy(&d, y2 + c, sizeof d);
            Lanes8 sum = a;
            sum += w0 * b;
            sum += w1 * d;
            sum = tt * sum;
            a -= sum;
            b -= sum * w0;
            d -= sum * w1;
            std::memcpy(y0 + c, &a, sizeof a);
            std::memcpy(y1 + c, &b, sizeof b);
            std::memcpy(y2 + c, &d, sizeof d);
        }
        for (; c < c1; ++c) {
            double sum = y0[c];
            sum += v0 * y1[c];
            sum += v1 * y2[c];
            sum = tau * sum;
            y0[c] -= sum;
            y1[c] -= sum * v0;
            y2[c] -= sum * v1;
        }
    } else {
        for (; c + 8 <= c1; c += 8) {
            Lanes8 a;
            Lanes8 b;
            std::memcpy(&a, y0 + c, sizeof a);
            std::memcpy(&b, y1 + c, sizeof b);
            Lanes8 sum = a;
            sum += w0 * b;
            sum = tt * sum;
            a -= sum;
            b -= sum * w0;
            std::memcpy(y0 + c, &a, sizeof a);
            std::memcpy(y1 + c, &b, sizeof b);
        }
        for (; c < c1; ++c) {
            double sum = y0[c];
            sum += v0 * y1[c];
            sum = tau * sum;
            y0[c] -= sum;
            y1[c] -= sum * v0;
        }
    }
}

namespace {

void reflectRowsShort(double* t, int64_t n, int64_t r0, int64_t len, int64_t c0, const double* v,
                      double tau) {
    reflectRowsRange(t, n, r0, len, c0, n, v, tau);
}

// Rows 0 .. rows-1, columns c0 .. c0+len-1 become rows*H (as
// applyHouseholderRightReal computes it).
void reflectColumnsShort(double* t, int64_t n, int64_t rows, int64_t c0, int64_t len,
                         const double* v, double tau) {
    const double v0 = v[0];
    if (len == 3) {
        const double v1 = v[1];
        // Two rows at a time, one in each lane.
        const Lanes2 tt = {tau, tau};
        const Lanes2 w0 = {v0, v0};
        const Lanes2 w1 = {v1, v1};
        int64_t r = 0;
        for (; r + 2 <= rows; r += 2) {
            double* y = t + r * n + c0;
            double* z = y + n;
            const Lanes2 a = {y[0], z[0]};
            const Lanes2 b = {y[1], z[1]};
            const Lanes2 d = {y[2], z[2]};
            Lanes2 sum = a;
            sum += w0 * b;
            sum += w1 * d;
            sum = tt * sum;
            const Lanes2 a2 = a - sum;
            const Lanes2 b2 = b - sum * w0;
            const Lanes2 d2 = d - sum * w1;
            y[0] = a2[0];
            z[0] = a2[1];
            y[1] = b2[0];
            z[1] = b2[1];
            y[2] = d2[0];
            z[2] = d2[1];
        }
        for (; r < rows; ++r) {
            double* y = t + r * n + c0;
            double sum = y[0];
            sum += v0 * y[1];
            sum += v1 * y[2];
            sum = tau * sum;
            y[0] -= sum;
            y[1] -= sum * v0;
            y[2] -= sum * v1;
        }
    } else {
        for (int64_t r = 0; r < rows; ++r) {
            double* y = t + r * n + c0;
            double sum = y[0];
            sum += v0 * y[1];
            sum = tau * sum;
            y[0] -= sum;
            y[1] -= sum * v0;
        }
    }
}

}  // namespace

// The reflections touch only what can be non-zero: on the left the columns
// from the one left of the bulge on, on the right the rows down to the one
// below it; the rest of T holds zeros that the full products would keep.
// With uRows the caller holds U transposed (its rows are the Schur
// vectors), so that U*H becomes H applied to contiguous rows. From
// kChunkedSweepFrom on, computeRealSchur runs francisSweepRealChunked
// instead (the same operations, grouped for the memory).
namespace {

// The first column of (H - s1*I)*(H - s2*I) for the active block ilo .. n-1-off,
// s1 and s2 the eigenvalues of its trailing 2-by-2 block with sigma added to
// their sum and sigma*unit to their product (an exceptional shift when
// non-zero; unit is the matrix's scale, so that sigma/unit does not depend
// on it): where a double-shift sweep starts.
void doubleShiftFirstColumn(const double* t, int64_t n, int64_t ilo, int64_t off, double sigma,
                            double unit, double* first) {
    const int64_t hi = n - 1 - off;
    const double p = t[(hi - 1) * n + (hi - 1)];
    const double q = t[(hi - 1) * n + hi];
    const double r = t[hi * n + (hi - 1)];
    const double s = t[hi * n + hi];
    const double h00 = t[ilo * n + ilo];
    const double h01 = t[ilo * n + ilo + 1];
    const double h10 = t[(ilo + 1) * n + ilo];
    const double h11 = t[(ilo + 1) * n + ilo + 1];
    const double h21 = t[(ilo + 2) * n + ilo + 1];
    // h00^2 - tr*h00 + det with tr = p + s + sigma and det = p*s - q*r +
    // sigma, in the factored form: the differences h00 - p and h00 - s keep
    // their digits where the expanded form cancels them all (eigenvalues
    // clustered away from zero), and without them the sweeps never converge.
    const double dp = h00 - p;
    const double ds = h00 - s;
    first[0] = dp * ds - q * r + h01 * h10;
    if (sigma != 0.0) first[0] += sigma * (unit - h00);
    first[1] = (dp + (h11 - s) - sigma) * h10;
    first[2] = h10 * h21;
}

void francisSweepReal(double* t, int64_t n, int64_t ilo, int64_t off, double sigma, double unit,
                      double* u, bool uRows) {
    const int64_t hi = n - 1 - off;
    const int64_t d = hi - ilo + 1;
    double first[3];
    doubleShiftFirstColumn(t, n, ilo, off, sigma, unit, first);
    double v[2];
    for (int64_t k = 0; k <= d - 2; ++k) {
        const int64_t len = k + 3 <= d ? 3 : 2;
        const int64_t row = ilo + k;
        double tau;
        if (k == 0)
            makeHouseholderReal(first, len, 1, v, &tau);
        else
            makeHouseholderReal(t + row * n + (row - 1), len, n, v, &tau);
        reflectRowsShort(t, n, row, len, k == 0 ? row : row - 1, v, tau);
        if (k > 0 && sigma == 0.0)
            for (int64_t i = row + 1; i < row + len; ++i) t[i * n + (row - 1)] = 0.0;
        reflectColumnsShort(t, n, std::min(row + len, hi) + 1, row, len, v, tau);
        if (u && uRows) reflectRowsShort(u, n, row, len, 0, v, tau);
        if (u && !uRows) reflectColumnsShort(u, n, n, row, len, v, tau);
    }
}

// The sweep of computeRealSchur chases the bulge in chunks of kSweepChunk
// reflections. Within a chunk the reflections act at once only on a window
// around the bulge (the rows they move and the columns from the one left of
// the bulge to the last one they move); what they do to the rows above the
// window, to the columns right of it and to U follows once the chunk is done,
// all of the chunk's reflections in order on each element. Every element
// sees the operations of the step-by-step sweep in the same order, with the
// same rounding, so the results are the same to the last bit.
constexpr int64_t kSweepChunk = 48;
// Below this order the whole matrix stays in the caches and the plain sweep
// is faster.
constexpr int64_t kChunkedSweepFrom = 150;
// Rows above the window are turned into columns of a buffer this many at a
// time, so that the reflections run along contiguous memory there too.
constexpr int64_t kAboveTile = 64;

// The chunk's reflections act on consecutive rows through reflectRowsChained
// (kernels/reflect_chain.h): each element read and written once per chunk.

// Rows 0 .. rows-1, columns c0 .. c0+m+1 (c0+m when lastShort) of t take the
// chunk's reflections from the right (reflection j on columns c0+j ..):
// tiles of rows are transposed into buf, reflected there as rows, and
// written back.
void reflectAboveWindow(double* t, int64_t n, int64_t rows, int64_t c0, int64_t m,
                        const double* v, const double* tau, bool lastShort, double* buf) {
    const int64_t width = lastShort ? m + 1 : m + 2;
    for (int64_t r0 = 0; r0 < rows; r0 += kAboveTile) {
        const int64_t count = std::min(kAboveTile, rows - r0);
        // The next tile's rows come from memory while this one is worked on.
        const int64_t next = std::min(kAboveTile, rows - r0 - count);
        for (int64_t r = 0; r < next; ++r)
            for (int64_t c = 0; c < width; c += 8)
                __builtin_prefetch(t + (r0 + count + r) * n + c0 + c, 1);
        transposeCopy(t + r0 * n + c0, n, buf, kAboveTile, count, width);
        reflectRowsChained(buf, kAboveTile, m, v, tau, lastShort, 0, count);
        transposeCopy(buf, kAboveTile, t + r0 * n + c0, n, width, count);
    }
}

// The reflections of the sweeps on U, kept in the order the sweeps make
// them, in runs on consecutive rows. U is not read while the iteration runs,
// so they wait until the log is full (or the iteration ends) and then go
// through U a tile of columns at a time, each tile taking all of them in
// order: U passes through memory once per log instead of once per sweep,
// and every element sees the same operations in the same order.
struct ReflectionLog {
    struct Run {
        int64_t row;    // first row of the first reflection
        int64_t first;  // index of the first reflection in v and tau
        int64_t count;
        bool lastShort;  // the last reflection acts on two rows
    };
    static constexpr int64_t kCapacity = 8192;
    static constexpr int64_t kTileColumns = 64;
    double* v = nullptr;    // 2 * kCapacity
    double* tau = nullptr;  // kCapacity
    Run* runs = nullptr;    // kCapacity
    int64_t count = 0;
    int64_t runCount = 0;
    double* u = nullptr;
    int64_t n = 0;

    // Reflections j = 0 .. m-1 on rows row+j .. (as reflectRowsChained).
    void add(int64_t row, int64_t m, const double* vs, const double* taus, bool lastShort) {
        if (count + m > kCapacity) flush();
        std::memcpy(v + 2 * count, vs, sizeof(double) * size_t(2 * m));
        std::memcpy(tau + count, taus, sizeof(double) * size_t(m));
        Run* last = runCount > 0 ? &runs[runCount - 1] : nullptr;
        if (last && !last->lastShort && last->row + last->count == row) {
            last->count += m;
            last->lastShort = lastShort;
        } else {
            runs[runCount++] = Run{row, count, m, lastShort};
        }
        count += m;
    }

    void flush() {
        for (int64_t c0 = 0; c0 < n; c0 += kTileColumns) {
            const int64_t c1 = std::min(n, c0 + kTileColumns);
            for (int64_t i = 0; i < runCount; ++i) {
                const Run& r = runs[i];
                reflectRowsChained(u + r.row * n, n, r.count, v + 2 * r.first, tau + r.first,
                                   r.lastShort, c0, c1);
            }
        }
        count = 0;
        runCount = 0;
    }
};

// The log's storage, one per thread, made on first use.
struct ReflectionLogStorage {
    std::unique_ptr<double[]> v{new double[3 * ReflectionLog::kCapacity]};
    std::unique_ptr<ReflectionLog::Run[]> runs{new ReflectionLog::Run[ReflectionLog::kCapacity]};
};

void attachLogStorage(ReflectionLog* log) {
    thread_local ReflectionLogStorage storage;
    log->v = storage.v.get();
    log->tau = storage.v.get() + 2 * ReflectionLog::kCapacity;
    log->runs = storage.runs.get();
}

void francisSweepRealChunked(double* t, int64_t n, int64_t ilo, int64_t off, double sigma,
                             double unit, ReflectionLog* u) {
    const int64_t hi = n - 1 - off;
    const int64_t d = hi - ilo + 1;
    double first[3];
    doubleShiftFirstColumn(t, n, ilo, off, sigma, unit, first);
    double vs[2 * kSweepChunk];
    double taus[kSweepChunk];
    double* const buf = chainTileBuffer((kSweepChunk + 2) * kAboveTile);
    for (int64_t k0 = 0; k0 <= d - 2; k0 += kSweepChunk) {
        const int64_t m = std::min(kSweepChunk, d - 1 - k0);
        const int64_t row0 = ilo + k0;
        const bool lastShort = k0 + m - 1 + 3 > d;
        // Last row and column the chunk's reflections move.
        const int64_t e = row0 + m - 1 + (lastShort ? 1 : 2);
        for (int64_t j = 0; j < m; ++j) {
            const int64_t k = k0 + j;
            const int64_t len = k + 3 <= d ? 3 : 2;
            const int64_t row = ilo + k;
            double* v = vs + 2 * j;
            v[1] = 0.0;
            if (k == 0)
                makeHouseholderReal(first, len, 1, v, &taus[j]);
            else
                makeHouseholderReal(t + row * n + (row - 1), len, n, v, &taus[j]);
            reflectRowsRange(t, n, row, len, k == 0 ? row : row - 1, e + 1, v, taus[j]);
            if (k > 0 && sigma == 0.0)
                for (int64_t i = row + 1; i < row + len; ++i) t[i * n + (row - 1)] = 0.0;
            reflectColumnsShort(t + row0 * n, n, std::min(row + len, hi) + 1 - row0, row, len, v,
                                taus[j]);
        }
        if (row0 > 0) reflectAboveWindow(t, n, row0, row0, m, vs, taus, lastShort, buf);
        if (e + 1 < n) reflectRowsChained(t + row0 * n, n, m, vs, taus, lastShort, e + 1, n);
        if (u) u->add(row0, m, vs, taus, lastShort);
    }
}

}  // namespace

void performFrancisStepReal(double* t, int64_t n, int64_t ilo, int64_t off, double sigma,
                            double* u) {
    francisSweepReal(t, n, ilo, off, sigma, 1.0, u, false);
}

namespace {
void francisStepComplex(double* tRe, double* tIm, int64_t n, int64_t ilo, int64_t off,
                        double sigma, double unit, double* uRe, double* uIm);
}  // namespace

void performFrancisStepComplex(double* tRe, double* tIm, int64_t n, int64_t ilo, int64_t off,
                               double sigma, double* uRe, double* uIm) {
    francisStepComplex(tRe, tIm, n, ilo, off, sigma, 1.0, uRe, uIm);
}

namespace {

// performFrancisStepComplex with the product of the shifts moved by
// sigma*unit (see doubleShiftFirstColumn).
void francisStepComplex(double* tRe, double* tIm, int64_t n, int64_t ilo, int64_t off,
                        double sigma, double unit, double* uRe, double* uIm) {
    const int64_t hi = n - 1 - off;
    const int64_t d = hi - ilo + 1;
    auto at = [n](int64_t i, int64_t j) { return i * n + j; };
    const double pr = tRe[at(hi - 1, hi - 1)], pi = tIm[at(hi - 1, hi - 1)];
    const double qr = tRe[at(hi - 1, hi)], qi = tIm[at(hi - 1, hi)];
    const double rr = tRe[at(hi, hi - 1)], ri = tIm[at(hi, hi - 1)];
    const double sr = tRe[at(hi, hi)], si = tIm[at(hi, hi)];
    const double h00r = tRe[at(ilo, ilo)], h00i = tIm[at(ilo, ilo)];
    const double h01r = tRe[at(ilo, ilo + 1)], h01i = tIm[at(ilo, ilo + 1)];
    const double h10r = tRe[at(ilo + 1, ilo)], h10i = tIm[at(ilo + 1, ilo)];
    const double h11r = tRe[at(ilo + 1, ilo + 1)], h11i = tIm[at(ilo + 1, ilo + 1)];
    const double h21r = tRe[at(ilo + 2, ilo + 1)], h21i = tIm[at(ilo + 2, ilo + 1)];
    double fRe[3];
    double fIm[3];
    {
        // x = h00*(h00 - tr) + h01*h10 + det with tr = p + s + sigma and
        // det = p*s - q*r + sigma*unit
        const double trR = pr + sr + sigma;
        const double trI = pi + si;
        const double detR = (pr * sr - pi * si) - (qr * rr - qi * ri) + sigma * unit;
        const double detI = (pr * si + pi * sr) - (qr * ri + qi * rr);
        const double ar = h00r - trR, ai = h00i - trI;
        const double m1r = h00r * ar - h00i * ai, m1i = h00r * ai + h00i * ar;
        const double m2r = h01r * h10r - h01i * h10i, m2i = h01r * h10i + h01i * h10r;
        fRe[0] = m1r + m2r + detR;
        fIm[0] = m1i + m2i + detI;
        // y = (h00 + h11 - tr)*h10
        const double br = h00r + h11r - trR, bi = h00i + h11i - trI;
        fRe[1] = br * h10r - bi * h10i;
        fIm[1] = br * h10i + bi * h10r;
        // z = h10*h21
        fRe[2] = h10r * h21r - h10i * h21i;
        fIm[2] = h10r * h21i + h10i * h21r;
    }
    double vRe[2];
    double vIm[2];
    for (int64_t k = 0; k <= d - 2; ++k) {
        const int64_t len = k + 3 <= d ? 3 : 2;
        const int64_t row = ilo + k;
        double tau;
        if (k == 0)
            makeHouseholderComplex(fRe, fIm, len, 1, vRe, vIm, &tau);
        else
            makeHouseholderComplex(tRe + at(row, row - 1), tIm + at(row, row - 1), len, n, vRe,
                                   vIm, &tau);
        applyHouseholderLeftComplex(tRe + row * n, tIm + row * n, len, n, n, vRe, vIm, 1, tau);
        if (k > 0) {
            for (int64_t i = row + 1; i < row + len; ++i) {
                tRe[at(i, row - 1)] = 0.0;
                tIm[at(i, row - 1)] = 0.0;
            }
        }
        applyHouseholderRightComplex(tRe + row, tIm + row, n, len, n, vRe, vIm, tau);
        if (uRe) applyHouseholderRightComplex(uRe + row, uIm + row, n, len, n, vRe, vIm, tau);
    }
}

// The power of two p with p <= (largest |re| or |im| of the Hessenberg
// part) < 2p, 1 for a zero or infinite one: the unit of the exceptional shifts,
// which thereby follow any scaling of the matrix (and are 0.02*i itself
// for a matrix whose largest entry lies in [1, 2)).
double exceptionalShiftUnit(const double* re, const double* im, int64_t n) {
    double big = 0.0;  // NaNs are passed over
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i > 0 ? i - 1 : 0; j < n; ++j) {
            big = std::max(big, std::fabs(re[i * n + j]));
            if (im) big = std::max(big, std::fabs(im[i * n + j]));
        }
    }
    if (!(big > 0.0) || std::isinf(big)) return 1.0;
    int e = 0;
    std::frexp(big, &e);
    return std::ldexp(1.0, e - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Real Schur form
// ---------------------------------------------------------------------------

namespace {

void transposeSquare(double* a, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j) std::swap(a[i * n + j], a[j * n + i]);
}

}  // namespace

namespace {

// reduceToHessenbergReal with the same reflections, applied along rows:
// from the left the column sums gather row by row (in the same order) in
// blocks of columns, from the right each row takes a dot product in lanes.
void reduceToHessenbergByRows(double* a, int64_t n, double* q, double* work) {
    if (q) {
        for (int64_t i = 0; i < n * n; ++i) q[i] = 0.0;
        for (int64_t i = 0; i < n; ++i) q[i * n + i] = 1.0;
    }
    if (n <= 2) return;
    constexpr int64_t kBlock = 256;
    double w[kBlock];
    const double* v = work;
    for (int64_t i = 0; i + 3 <= n; ++i) {
        const int64_t len = n - 1 - i;
        double tau;
        makeHouseholderReal(a + (i + 1) * n + i, len, n, work, &tau);
        for (int64_t c0 = i; c0 < n; c0 += kBlock) {
            const int64_t count = std::min(kBlock, n - c0);
            double* first = a + (i + 1) * n + c0;
            for (int64_t j = 0; j < count; ++j) w[j] = first[j];
            for (int64_t r = 1; r < len; ++r)
                subtractScaledRow(w, first + r * n, -v[r - 1], count);
            for (int64_t j = 0; j < count; ++j) w[j] = tau * w[j];
            for (int64_t j = 0; j < count; ++j) first[j] -= w[j];
            for (int64_t r = 1; r < len; ++r) subtractScaledRow(first + r * n, w, v[r - 1], count);
        }
        for (int64_t r = i + 2; r < n; ++r) a[r * n + i] = 0.0;
        for (double* m : {a, q}) {
            if (!m) continue;
            for (int64_t r = 0; r < n; ++r) {
                double* y = m + r * n + (i + 1);
                const double sum = tau * (y[0] + dotLanes(v, y + 1, len - 1));
                y[0] -= sum;
                subtractScaledRow(y + 1, v, sum, len - 1);
            }
        }
    }
}

}  // namespace

// The QR iteration of computeRealSchur on the Hessenberg matrix t, with the
// Schur vectors held transposed in u (rows); u comes back untransposed.
// Not declared in a header: computeRealSchur and the tests call it.
bool finishRealSchurFromHessenberg(double* t, int64_t n, double* u, uint8_t* complexPair) {
    ReflectionLog log;  // only the chunked sweep logs; the other one reflects u directly
    if (u && n >= kChunkedSweepFrom) {
        attachLogStorage(&log);
        log.u = u;
        log.n = n;
    }
    auto nonZero = [t, n](int64_t k) { return t[k * n + (k - 1)] != 0.0; };  // NaN: non-zero
    bool converged = false;
    const int64_t limit = 100 * n;
    const double unit = exceptionalShiftUnit(t, nullptr, n);
    for (int64_t it = 0; it < limit; ++it) {
        for (int64_t k = 1; k < n; ++k) {
            const double sum = std::fabs(t[(k - 1) * n + (k - 1)]) + std::fabs(t[k * n + k]);
            if (sum * kEps > std::fabs(t[k * n + (k - 1)])) t[k * n + (k - 1)] = 0.0;
        }
        int64_t off;
        int64_t ilo;
        if (!findActiveBlock(n, nonZero, &off, &ilo)) {
            converged = true;
            break;
        }
        // A sweep spreads a NaN or an infinity over the whole active block,
        // which then never deflates: give up (the test reads the whole
        // block, so it runs on every eighth sweep only).
        if (it % 8 == 0 && !blockIsFinite(t, nullptr, n, ilo, n - 1 - off)) {
            if (u) {
                log.flush();
                transposeSquare(u, n);
            }
            return false;
        }
        const double sigma = it % 10 == 9 ? 0.02 * double(it) * unit : 0.0;
        if (n >= kChunkedSweepFrom)
            francisSweepRealChunked(t, n, ilo, off, sigma, unit, u ? &log : nullptr);
        else
            francisSweepReal(t, n, ilo, off, sigma, unit, u, true);
    }
    if (u) {
        log.flush();
        transposeSquare(u, n);
    }
    if (!converged) return false;

    uint8_t flag = 0;
    int64_t j = 1;
    while (j < n) {
        const double a = t[(j - 1) * n + (j - 1)];
        const double b = t[(j - 1) * n + j];
        const double c = t[j * n + (j - 1)];
        const double d = t[j * n + j];
        if (std::fabs(c) > (std::fabs(a) + std::fabs(d)) * (2.0 * kEps)) {
            const double m = a - d;
            const double disc = 4.0 * b * c + m * m;
            if (disc >= 0.0) {
                const double sgn = m >= 0.0 ? 1.0 : -1.0;
                const double v = (m + sgn * std::sqrt(disc)) / 2.0;
                const double w = std::sqrt(c * c + v * v);
                const double cs = v / w;
                const double sn = c / w;
                for (int64_t r = 0; r <= j; ++r) {
                    const double x = t[r * n + (j - 1)];
                    const double y = t[r * n + j];
                    t[r * n + (j - 1)] = cs * x + sn * y;
                    t[r * n + j] = cs * y - sn * x;
                }
                for (int64_t k = j - 1; k < n; ++k) {
                    const double x = t[(j - 1) * n + k];
                    const double y = t[j * n + k];
                    t[(j - 1) * n + k] = cs * x + sn * y;
                    t[j * n + k] = cs * y - sn * x;
                }
                t[j * n + (j - 1)] = 0.0;
                if (u) {
                    for (int64_t r = 0; r < n; ++r) {
                        const double x = u[r * n + (j - 1)];
                        const double y = u[r * n + j];
                        u[r * n + (j - 1)] = cs * x + sn * y;
                        u[r * n + j] = cs * y - sn * x;
                    }
                }
            } else {
                flag = 1;
            }
            if (j + 1 < n) t[(j + 1) * n + j] = 0.0;
            j += 2;
        } else {
            t[j * n + (j - 1)] = 0.0;
            j += 1;
        }
    }
    for (int64_t i = 2; i < n; ++i)
        for (int64_t k = 0; k < i - 1; ++k) t[i * n + k] = 0.0;
    if (complexPair) *complexPair = flag;
    return true;
}

bool computeRealSchur(double* t, int64_t n, double* u, uint8_t* complexPair, double* work) {
    if (n < 1) return false;
    const int k = safeScaleExponent(largestMagnitude(t, nullptr, n * n));
    scaleByPowerOfTwo(t, n * n, k);
    if (n < kHessenbergBlockedFrom || !reduceToHessenbergRealBlocked(t, n, u, work))
        reduceToHessenbergByRows(t, n, u, work);
    if (u) transposeSquare(u, n);
    if (!finishRealSchurFromHessenberg(t, n, u, complexPair)) return false;
    scaleByPowerOfTwo(t, n * n, -k);
    return true;
}

void convertRealSchurToComplex(double* tRe, double* tIm, double* uRe, double* uIm, int64_t n) {
    for (int64_t i = 0; i < n * n; ++i) tIm[i] = 0.0;
    if (uRe)
        for (int64_t i = 0; i < n * n; ++i) uIm[i] = 0.0;
    // The rotations square entries of the blocks: T outside the safe range
    // goes through a power-of-two scaling.
    const int scale = safeScaleExponent(largestMagnitude(tRe, nullptr, n * n));
    scaleByPowerOfTwo(tRe, n * n, scale);
    int64_t j = 1;
    while (j < n) {
        const double a = tRe[(j - 1) * n + (j - 1)];
        const double b = tRe[(j - 1) * n + j];
        const double c = tRe[j * n + (j - 1)];
        const double d = tRe[j * n + j];
        if (std::fabs(c) <= (std::fabs(a) + std::fabs(d)) * (2.0 * kEps)) {
            tRe[j * n + (j - 1)] = 0.0;
            j += 1;
            continue;
        }
        double h = a - d;
        const double m = 4.0 * b * c + h * h;
        double gr;  // complex cosine gamma = gr + i*gi
        double gi;
        double s;  // real sine
        if (m >= 0.0) {
            const double sgn = h >= 0.0 ? 1.0 : -1.0;
            const double v = (h + sgn * std::sqrt(m)) / 2.0;
            const double w = std::sqrt(c * c + v * v);
            gr = v / w;
            gi = 0.0;
            s = c / w;
        } else {
            h = h / 2.0;
            const double mu = std::sqrt(-m) / 2.0;
            const double nu = std::sqrt(mu * mu + h * h + c * c);
            gr = h / nu;
            gi = mu / nu;
            s = c / nu;
        }
        // Columns j-1, j of rows 0..j: [x y] * G, G = (gamma, -s; s, conj(gamma)).
        for (int64_t r = 0; r <= j; ++r) {
            const int64_t ix = r * n + (j - 1);
            const int64_t iy = r * n + j;
            const double xr = tRe[ix], xi = tIm[ix], yr = tRe[iy], yi = tIm[iy];
            tRe[ix] = (xr * gr - xi * gi) + s * yr;
            tIm[ix] = (xr * gi + xi * gr) + s * yi;
            tRe[iy] = -s * xr + (yr * gr + yi * gi);
            tIm[iy] = -s * xi + (yi * gr - yr * gi);
        }
        // Rows j-1, j over columns j-1..n-1: G^H * [x; y].
        for (int64_t k = j - 1; k < n; ++k) {
            const int64_t ix = (j - 1) * n + k;
            const int64_t iy = j * n + k;
            const double xr = tRe[ix], xi = tIm[ix], yr = tRe[iy], yi = tIm[iy];
            tRe[ix] = (gr * xr + gi * xi) + s * yr;
            tIm[ix] = (gr * xi - gi * xr) + s * yi;
            tRe[iy] = -s * xr + (gr * yr - gi * yi);
            tIm[iy] = -s * xi + (gr * yi + gi * yr);
        }
        tRe[j * n + (j - 1)] = 0.0;
        tIm[j * n + (j - 1)] = 0.0;
        if (uRe) {
            for (int64_t r = 0; r < n; ++r) {
                const int64_t ix = r * n + (j - 1);
                const int64_t iy = r * n + j;
                const double xr = uRe[ix], xi = uIm[ix], yr = uRe[iy], yi = uIm[iy];
                uRe[ix] = (xr * gr - xi * gi) + s * yr;
                uIm[ix] = (xr * gi + xi * gr) + s * yi;
                uRe[iy] = -s * xr + (yr * gr + yi * gi);
                uIm[iy] = -s * xi + (yi * gr - yr * gi);
            }
        }
        if (j + 1 < n) tRe[(j + 1) * n + j] = 0.0;
        j += 2;
    }
    scaleByPowerOfTwo(tRe, n * n, -scale);
    scaleByPowerOfTwo(tIm, n * n, -scale);
}

// ---------------------------------------------------------------------------
// Complex Schur form
// ---------------------------------------------------------------------------

namespace {
bool complexSchurInRange(double* tRe, double* tIm, int64_t n, double* uRe, double* uIm,
                         double* work);
}  // namespace

bool computeComplexSchur(double* tRe, double* tIm, int64_t n, double* uRe, double* uIm,
                         double* work) {
    if (n < 1) return false;
    const int k = safeScaleExponent(largestMagnitude(tRe, tIm, n * n));
    scaleByPowerOfTwo(tRe, n * n, k);
    scaleByPowerOfTwo(tIm, n * n, k);
    if (!complexSchurInRange(tRe, tIm, n, uRe, uIm, work)) return false;
    scaleByPowerOfTwo(tRe, n * n, -k);
    scaleByPowerOfTwo(tIm, n * n, -k);
    return true;
}

namespace {

bool complexSchurInRange(double* tRe, double* tIm, int64_t n, double* uRe, double* uIm,
                         double* work) {
    reduceToHessenbergComplex(tRe, tIm, n, uRe, uIm, work);
    auto nonZero = [tRe, tIm, n](int64_t k) {
        const int64_t idx = k * n + (k - 1);
        return tRe[idx] != 0.0 || tIm[idx] != 0.0;
    };
    // The largest finite entry scales an absolute deflation test, which
    // lets a tiny subdiagonal entry between two (nearly) zero diagonal
    // entries go, where the relative test alone would never fire.
    double largest = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i > 0 ? i - 1 : 0; j < n; ++j) {
            const double m = cabs1(tRe[i * n + j], tIm[i * n + j]);
            if (m > largest && std::isfinite(m)) largest = m;
        }
    }
    const double absoluteFloor = std::max(kEps * largest, kSafeMin * (double(n) / kEps));
    const double unit = exceptionalShiftUnit(tRe, tIm, n);
    bool converged = false;
    const int64_t limit = 100 * n;
    for (int64_t it = 0; it < limit; ++it) {
        for (int64_t k = 1; k < n; ++k) {
            const int64_t dk = k * n + k;
            const int64_t dp = (k - 1) * n + (k - 1);
            const int64_t sk = k * n + (k - 1);
            const double sum = cabs1(tRe[dp], tIm[dp]) + cabs1(tRe[dk], tIm[dk]);
            const double sub = cabs1(tRe[sk], tIm[sk]);
            if (sum * kEps > sub || sub <= absoluteFloor) {
                tRe[sk] = 0.0;
                tIm[sk] = 0.0;
            }
        }
        int64_t off;
        int64_t ilo;
        if (!findActiveBlock(n, nonZero, &off, &ilo)) {
            converged = true;
            break;
        }
        // A sweep spreads a NaN or an infinity over the whole active block,
        // which then never deflates: give up at once.
        if (!blockIsFinite(tRe, tIm, n, ilo, n - 1 - off)) return false;
        const double sigma = it % 20 == 19 ? 0.02 * double(it) : 0.0;
        francisStepComplex(tRe, tIm, n, ilo, off, sigma * unit, unit, uRe, uIm);
    }
    if (!converged) return false;

    for (int64_t j = 1; j < n; ++j) {
        const int64_t ia = (j - 1) * n + (j - 1);
        const int64_t ib = (j - 1) * n + j;
        const int64_t ic = j * n + (j - 1);
        const int64_t id = j * n + j;
        const double ar = tRe[ia], ai = tIm[ia];
        const double br = tRe[ib], bi = tIm[ib];
        const double cr = tRe[ic], ci = tIm[ic];
        const double dr = tRe[id], di = tIm[id];
        if (cabs1(cr, ci) > (cabs1(ar, ai) + cabs1(dr, di)) * 2000.0 * kEps) {
            // phi = conj(c)/c
            const double cc = cr * cr + ci * ci;
            const double pu = (cr * cr - ci * ci) / cc;
            const double pt = (cr == 0.0 || ci == 0.0) ? 0.0 : -2.0 / (cr / ci + ci / cr);
            // delta = (a - d)*phi
            const double amdR = ar - dr, amdI = ai - di;
            const double v = amdR * pu - amdI * pt;
            const double w = amdR * pt + amdI * pu;
            // beta = 4*b*(conj(c)*phi) + delta^2
            const double ecR = cr * pu + ci * pt;  // conj(c)*phi
            const double ecI = cr * pt - ci * pu;
            const double bcR = br * ecR - bi * ecI;
            const double bcI = br * ecI + bi * ecR;
            const double betaR = 4.0 * bcR + (v * v - w * w);
            const double betaI = 4.0 * bcI + (v * w + w * v);
            // rho = principal square root of beta
            double rhoR = 0.0;
            double rhoI = 0.0;
            {
                const double x = std::fabs(betaR);
                const double y = std::fabs(betaI);
                const double big = x > y ? x : y;
                const double small = x > y ? y : x;
                double modulus = 0.0;
                if (big != 0.0) {
                    const double q = small / big;
                    modulus = big * std::sqrt(1.0 + q * q);
                }
                if (modulus != 0.0) {
                    if (betaR > 0.0) {
                        rhoR = std::sqrt((modulus + betaR) / 2.0);
                        rhoI = betaI / (2.0 * rhoR);
                    } else {
                        rhoI = std::sqrt((modulus - betaR) / 2.0);
                        if (betaI < 0.0) rhoI = -rhoI;
                        rhoR = betaI / (2.0 * rhoI);
                    }
                }
            }
            double gR;
            double gI;
            if (v >= 0.0) {
                gR = (v + rhoR) / 2.0;
                gI = (w + rhoI) / 2.0;
            } else {
                gR = (v - rhoR) / 2.0;
                gI = (w - rhoI) / 2.0;
            }
            const double kappa = 1.0 / std::sqrt(gR * gR + gI * gI + cc);
            const double g1r = kappa * gR, g1i = kappa * gI;
            const double c1r = kappa * cr, c1i = kappa * ci;
            // Q = (g', -c'; conj(c'), conj(g')). Columns: [x y]*Q.
            auto rotateColumns = [&](double* re, double* im) {
                for (int64_t r = 0; r < n; ++r) {
                    const int64_t ix = r * n + (j - 1);
                    const int64_t iy = r * n + j;
                    const double xr = re[ix], xi = im[ix], yr = re[iy], yi = im[iy];
                    // x' = x*g' + y*conj(c'); y' = -x*c' + y*conj(g')
                    re[ix] = (xr * g1r - xi * g1i) + (yr * c1r + yi * c1i);
                    im[ix] = (xr * g1i + xi * g1r) + (yi * c1r - yr * c1i);
                    re[iy] = -(xr * c1r - xi * c1i) + (yr * g1r + yi * g1i);
                    im[iy] = -(xr * c1i + xi * c1r) + (yi * g1r - yr * g1i);
                }
            };
            rotateColumns(tRe, tIm);
            // Rows: Q^H*[x; y]: x' = conj(g')*x + c'*y; y' = -conj(c')*x + g'*y.
            for (int64_t k = 0; k < n; ++k) {
                const int64_t ix = (j - 1) * n + k;
                const int64_t iy = j * n + k;
                const double xr = tRe[ix], xi = tIm[ix], yr = tRe[iy], yi = tIm[iy];
                tRe[ix] = (g1r * xr + g1i * xi) + (c1r * yr - c1i * yi);
                tIm[ix] = (g1r * xi - g1i * xr) + (c1r * yi + c1i * yr);
                tRe[iy] = -(c1r * xr + c1i * xi) + (g1r * yr - g1i * yi);
                tIm[iy] = -(c1r * xi - c1i * xr) + (g1r * yi + g1i * yr);
            }
            if (uRe) rotateColumns(uRe, uIm);
        }
        tRe[ic] = 0.0;
        tIm[ic] = 0.0;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Matrix functions by the Parlett recurrence
// ---------------------------------------------------------------------------

namespace {

inline double modulus(double re, double im) { return std::hypot(re, im); }

// Swaps the diagonal entries k and k+1 of the upper triangular T by a unitary
// 2-by-2 transformation Q (T := Q^H*T*Q on rows and columns k, k+1, U := U*Q)
// and the diagonal entries k, k+1 of F with them. The two entries differ.
void swapDiagonalPair(double* tRe, double* tIm, double* uRe, double* uIm, double* fRe,
                      double* fIm, int64_t n, int64_t k) {
    const int64_t kk = k * n + k;
    const int64_t kl = k * n + k + 1;
    const int64_t ll = (k + 1) * n + k + 1;
    const double ar = tRe[kk], ai = tIm[kk];
    const double cr = tRe[ll], ci = tIm[ll];
    if (ar == cr && ai == ci) return;  // equal entries: nothing to exchange
    // The first column of Q is the eigenvector (b, c - a) for c.
    double v1r = tRe[kl], v1i = tIm[kl];
    double v2r = cr - ar, v2i = ci - ai;
    const double norm = std::hypot(std::hypot(v1r, v1i), std::hypot(v2r, v2i));
    v1r /= norm;
    v1i /= norm;
    v2r /= norm;
    v2i /= norm;
    // Columns k, k+1: [x y] := [x y]*Q, Q = (v1, -conj(v2); v2, conj(v1)).
    auto rotateColumns = [&](double* re, double* im, int64_t rows) {
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t ix = r * n + k;
            const int64_t iy = ix + 1;
            const double xr = re[ix], xi = im[ix], yr = re[iy], yi = im[iy];
            re[ix] = (xr * v1r - xi * v1i) + (yr * v2r - yi * v2i);
            im[ix] = (xr * v1i + xi * v1r) + (yr * v2i + yi * v2r);
            re[iy] = -(xr * v2r + xi * v2i) + (yr * v1r + yi * v1i);
            im[iy] = -(xi * v2r - xr * v2i) + (yi * v1r - yr * v1i);
        }
    };
    rotateColumns(tRe, tIm, k + 2);
    // Rows k, k+1: [x; y] := Q^H*[x; y].
    for (int64_t c = k; c < n; ++c) {
        const int64_t ix = k * n + c;
        const int64_t iy = ix + n;
        const double xr = tRe[ix], xi = tIm[ix], yr = tRe[iy], yi = tIm[iy];
        tRe[ix] = (v1r * xr + v1i * xi) + (v2r * yr + v2i * yi);
        tIm[ix] = (v1r * xi - v1i * xr) + (v2r * yi - v2i * yr);
        tRe[iy] = -(v2r * xr - v2i * xi) + (v1r * yr - v1i * yi);
        tIm[iy] = -(v2r * xi + v2i * xr) + (v1r * yi + v1i * yr);
    }
    rotateColumns(uRe, uIm, n);
    tRe[kk] = cr;
    tIm[kk] = ci;
    tRe[ll] = ar;
    tIm[ll] = ai;
    tRe[(k + 1) * n + k] = 0.0;
    tIm[(k + 1) * n + k] = 0.0;
    std::swap(fRe[kk], fRe[ll]);
    std::swap(fIm[kk], fIm[ll]);
}

}  // namespace

double estimateSchurFunctionError(const double* tRe, const double* tIm, int64_t n) {
    if (n < 1) return 0.0;
    double sep2 = tRe[0] * tRe[0] + tIm[0] * tIm[0];
    double normT = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double s = 0.0;
        const int64_t jj = j * n + j;
        for (int64_t i = 0; i <= j; ++i) {
            s += modulus(tRe[i * n + j], tIm[i * n + j]);
            if (i < j) {
                const int64_t ii = i * n + i;
                const double dR = tRe[jj] - tRe[ii];
                const double dI = tIm[jj] - tIm[ii];
                sep2 = std::min(sep2, dR * dR + dI * dI);
            }
        }
        normT = std::max(normT, s);
    }
    const double sep = std::sqrt(sep2);
    const double e = normT * (sep > kEps ? kEps / sep : 1.0);
    return std::clamp(e, kEps, 1.0);
}

void transformSchurFunction(double* tRe, double* tIm, const double* uRe, const double* uIm,
                            int64_t n, double* fRe, double* fIm, uint8_t* imagFlag) {
    // T := U*F (F upper triangular), then F := T*U^H.
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double sR = 0.0;
            double sI = 0.0;
            for (int64_t k = 0; k <= j; ++k) {
                const double ar = uRe[i * n + k], ai = uIm[i * n + k];
                const double br = fRe[k * n + j], bi = fIm[k * n + j];
                sR += ar * br - ai * bi;
                sI += ar * bi + ai * br;
            }
            tRe[i * n + j] = sR;
            tIm[i * n + j] = sI;
        }
    }
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            double sR = 0.0;
            double sI = 0.0;
            for (int64_t k = 0; k < n; ++k) {
                const double ar = tRe[i * n + k], ai = tIm[i * n + k];
                const double br = uRe[j * n + k], bi = -uIm[j * n + k];  // conj(U(j,k))
                sR += ar * br - ai * bi;
                sI += ar * bi + ai * br;
            }
            fRe[i * n + j] = sR;
            fIm[i * n + j] = sI;
        }
    }
    if (imagFlag) {
        double cm = 0.0;
        double ci = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            double sm = 0.0;
            double si = 0.0;
            for (int64_t i = 0; i < n; ++i) {
                const double r = fRe[i * n + j];
                const double m = fIm[i * n + j];
                sm += modulus(r, m);
                si += std::fabs(m);
            }
            if (sm > cm) cm = sm;
            if (si > ci) ci = si;
        }
        *imagFlag = cm * 10.0 * kEps < ci ? 1 : 0;
    }
}

// The recurrence F(i,j) = (T(i,j)*(F(j,j) - F(i,i)) + sum_k (T(i,k)*F(k,j) -
// F(i,k)*T(k,j))) / (T(j,j) - T(i,i)) follows from F*T = T*F (Golub and Van
// Loan, Algorithm 9.1.1). It cannot be used across (nearly) equal
// eigenvalues, so these are grouped first: eigenvalues closer than
// sqrt(eps)*|T| (single linkage) form a group, and the Schur form is
// reordered by swaps of neighbours until every group is contiguous, so that
// no coupling between equal eigenvalues hides behind another eigenvalue.
// The recurrence runs with a running bound on its rounding errors. Within a
// group an entry whose division is not to be trusted is left at zero when
// the block of T around it is diagonal up to rounding (A not defective
// there: f of the block is the diagonal of f-values); without derivatives
// of f nothing else can be done, so a coupling above rounding answers
// false. So does a bound above 1e-8 times the largest entry of f(T)
// (eigenvalues near enough to lose most digits).
//
// Scratch in the strictly lower triangle of F while the recurrence runs: the
// error bound of F(i,j) at F.re(j,i), the first index of the group of i at
// F.im(i,0).
bool computeSchurMatrixFunction(double* tRe, double* tIm, double* uRe, double* uIm, int64_t n,
                                double* fRe, double* fIm, uint8_t* imagFlag,
                                double* errorEstimate) {
    if (n < 1) {
        if (imagFlag) *imagFlag = 0;
        if (errorEstimate) *errorEstimate = 0.0;
        return true;
    }
    if (errorEstimate) *errorEstimate = estimateSchurFunctionError(tRe, tIm, n);
    double normT = 0.0;
    for (int64_t j = 0; j < n; ++j) {
        double s = 0.0;
        for (int64_t i = 0; i <= j; ++i) s += cabs1(tRe[i * n + j], tIm[i * n + j]);
        normT = std::max(normT, s);
    }
    const double groupTol = std::sqrt(kEps) * normT;
    const double couplingTol = 10.0 * double(n) * kEps * normT;
    auto close = [&](int64_t a, int64_t b) {
        return modulus(tRe[a * n + a] - tRe[b * n + b], tIm[a * n + a] - tIm[b * n + b]) <=
               groupTol;
    };
    auto groupOf = [&](int64_t i) { return i == 0 ? 0.0 : fIm[i * n]; };

    // Gather the groups: [g, p] is the group being built.
    int64_t g = 0;
    for (int64_t p = 0; p < n; ++p) {
        int64_t next = -1;
        for (int64_t q = p + 1; q < n && next < 0; ++q)
            for (int64_t m = g; m <= p; ++m)
                if (close(m, q)) {
                    next = q;
                    break;
                }
        if (next >= 0) {
            for (int64_t r = next - 1; r > p; --r)
                swapDiagonalPair(tRe, tIm, uRe, uIm, fRe, fIm, n, r);
            continue;
        }
        for (int64_t i = std::max<int64_t>(g, 1); i <= p; ++i) fIm[i * n] = double(g);
        g = p + 1;
    }

    double largestValue = 0.0;
    for (int64_t k = 0; k < n; ++k)
        largestValue = std::max(largestValue, cabs1(fRe[k * n + k], fIm[k * n + k]));
    bool reliable = true;
    double worst = 0.0;
    for (int64_t p = 1; p < n && reliable; ++p) {
        for (int64_t i = 0; i + p < n; ++i) {
            const int64_t j = i + p;
            const int64_t ij = i * n + j;
            const int64_t ii = i * n + i;
            const int64_t jj = j * n + j;
            fRe[j * n + i] = 0.0;
            const double fiMod = cabs1(fRe[ii], fIm[ii]);
            const double fjMod = cabs1(fRe[jj], fIm[jj]);
            const double tijMod = cabs1(tRe[ij], tIm[ij]);
            const double dfR = fRe[jj] - fRe[ii];
            const double dfI = fIm[jj] - fIm[ii];
            double numR = tRe[ij] * dfR - tIm[ij] * dfI;
            double numI = tRe[ij] * dfI + tIm[ij] * dfR;
            double size = tijMod * (fiMod + fjMod);
            double carried = tijMod * kEps * (fiMod + fjMod);
            double coupling = tijMod;
            for (int64_t k = i + 1; k < j; ++k) {
                const int64_t ik = i * n + k;
                const int64_t kj = k * n + j;
                const double aR = fRe[ik] * tRe[kj] - fIm[ik] * tIm[kj];
                const double aI = fRe[ik] * tIm[kj] + fIm[ik] * tRe[kj];
                const double bR = tRe[ik] * fRe[kj] - tIm[ik] * fIm[kj];
                const double bI = tRe[ik] * fIm[kj] + tIm[ik] * fRe[kj];
                numR += bR - aR;
                numI += bI - aI;
                const double tik = cabs1(tRe[ik], tIm[ik]);
                const double tkj = cabs1(tRe[kj], tIm[kj]);
                size += cabs1(fRe[ik], fIm[ik]) * tkj + tik * cabs1(fRe[kj], fIm[kj]);
                carried += fRe[k * n + i] * tkj + tik * fRe[j * n + k];
                coupling = std::max(coupling, std::max(tik, tkj));
            }
            const double dR = tRe[jj] - tRe[ii];
            const double dI = tIm[jj] - tIm[ii];
            const double gap = cabs1(dR, dI);
            double qR = 0.0;
            double qI = 0.0;
            double bound = std::numeric_limits<double>::infinity();
            if (gap != 0.0) {
                divideComplex(numR, numI, dR, dI, &qR, &qI);
                bound = (kEps * double(p + 1) * size + carried) / gap + kEps * cabs1(qR, qI);
            }
            if (groupOf(i) == groupOf(j) && !(bound <= kTrustedError * largestValue)) {
                // Within a group the division is not to be trusted: f of the
                // group is the diagonal of f-values when T is diagonal there
                // up to rounding; otherwise A is (nearly) defective.
                if (coupling > couplingTol) {
                    reliable = false;
                    break;
                }
                continue;
            }
            fRe[ij] = qR;
            fIm[ij] = qI;
            fRe[j * n + i] = bound;
            worst = std::max(worst, bound);
        }
    }
    double largest = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i; j < n; ++j) largest = std::max(largest, cabs1(fRe[i * n + j], fIm[i * n + j]));
        for (int64_t j = 0; j < i; ++j) {
            fRe[i * n + j] = 0.0;
            fIm[i * n + j] = 0.0;
        }
    }
    if (!reliable || worst > kTrustedError * largest) return false;
    transformSchurFunction(tRe, tIm, uRe, uIm, n, fRe, fIm, imagFlag);
    return true;
}

// ---------------------------------------------------------------------------
// Eigenvectors of Schur forms
// ---------------------------------------------------------------------------

namespace {

using Cx = std::complex<double>;

double dotSpan(const double* x, const double* y, int64_t count) {
    double s0 = 0.0;
    double s1 = 0.0;
    int64_t i = 0;
    for (; i + 2 <= count; i += 2) {
        s0 += x[i] * y[i];
        s1 += x[i + 1] * y[i + 1];
    }
    if (i < count) s0 += x[i] * y[i];
    return s0 + s1;
}

// Solves the 2-by-2 system [a b; c d]*y = r by elimination with the larger
// pivot of the first column; a pivot smaller than smin is replaced by smin.
template <class T>
void solveTwoByTwo(T a, T b, T c, T d, T r1, T r2, double smin, T* y1, T* y2) {
    if (std::abs(c) > std::abs(a)) {
        std::swap(a, c);
        std::swap(b, d);
        std::swap(r1, r2);
    }
    if (std::abs(a) < smin) a = T(smin);
    const T l = c / a;
    T dd = d - l * b;
    if (std::abs(dd) < smin) dd = T(smin);
    *y2 = (r2 - l * r1) / dd;
    *y1 = (r1 - b * *y2) / a;
}

// Scales x[from..to] down when its entry at `at` has grown past 1e150, so
// that later sums cannot overflow.
void keepInRange(double* xr, double* xi, int64_t from, int64_t to, int64_t at) {
    const double m = xi ? std::hypot(xr[at], xi[at]) : std::fabs(xr[at]);
    if (!(m > 1e150) || std::isinf(m)) return;
    const double f = 1.0 / m;
    for (int64_t i = from; i <= to; ++i) {
        xr[i] *= f;
        if (xi) xi[i] *= f;
    }
}

double largestModulus(const double* re, const double* im, int64_t count) {
    double m = 0.0;
    for (int64_t i = 0; i < count; ++i)
        m = std::max(m, im ? std::fabs(re[i]) + std::fabs(im[i]) : std::fabs(re[i]));
    return m;
}

// Column k (and, for a complex vector, the imaginary parts in imCol) of the
// n-by-n V scaled to unit 2-norm with its first largest-modulus component
// real and positive.
void normaliseColumn(double* vr, double* vi, int64_t n, int64_t k, int64_t stride) {
    double big = 0.0;
    int64_t at = 0;
    double norm2Scale = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double a = vr[i * stride + k];
        const double b = vi ? vi[i * stride + k] : 0.0;
        const double m = std::hypot(a, b);
        if (m > big) {
            big = m;
            at = i;
        }
    }
    if (!(big > 0.0) || std::isinf(big)) return;
    for (int64_t i = 0; i < n; ++i) {
        const double a = vr[i * stride + k] / big;
        const double b = vi ? vi[i * stride + k] / big : 0.0;
        norm2Scale += a * a + b * b;
    }
    const double norm = big * std::sqrt(norm2Scale);
    // Multiplier conj(v_at)/|v_at| / norm.
    const double pr = vr[at * stride + k] / big / norm;
    const double pi = vi ? -vi[at * stride + k] / big / norm : 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double a = vr[i * stride + k];
        const double b = vi ? vi[i * stride + k] : 0.0;
        vr[i * stride + k] = a * pr - b * pi;
        if (vi) vi[i * stride + k] = a * pi + b * pr;
    }
    if (vi) vi[at * stride + k] = 0.0;
}

}  // namespace

void computeQuasiTriangularEigenvalues(const double* t, int64_t n, double* wr, double* wi) {
    for (int64_t k = 0; k < n;) {
        if (k + 1 < n && t[(k + 1) * n + k] != 0.0) {
            // The block through a power-of-two scaling when its entries
            // lie outside the safe range (the discriminant squares them).
            double block[4] = {t[k * n + k], t[k * n + k + 1], t[(k + 1) * n + k],
                               t[(k + 1) * n + k + 1]};
            const int scale = safeScaleExponent(largestMagnitude(block, nullptr, 4));
            scaleByPowerOfTwo(block, 4, scale);
            const double a = block[0];
            const double b = block[1];
            const double c = block[2];
            const double d = block[3];
            const double p = 0.5 * (a - d);
            const double disc = p * p + b * c;
            const double re = std::ldexp(0.5 * (a + d), -scale);
            const double im = std::ldexp(std::sqrt(std::fabs(disc)), -scale);
            wr[k] = re;
            wr[k + 1] = re;
            wi[k] = im;
            wi[k + 1] = -im;
            k += 2;
        } else {
            wr[k] = t[k * n + k];
            wi[k] = 0.0;
            k += 1;
        }
    }
}

void computeQuasiTriangularEigenvectors(const double* t, const double* u, int64_t n,
                                        const uint8_t* wanted, double* v, double* work) {
    if (n <= 0) return;
    double* x = work;               // n*n: the vectors of T, column by column
    double* xr = work + n * n;      // n: the vector being solved, real part
    double* xi = work + n * n + n;  // n: its imaginary part
    for (int64_t i = 0; i < n * n; ++i) x[i] = 0.0;
    const double tnorm = largestModulus(t, nullptr, n * n);
    for (int64_t k = 0; k < n;) {
        const bool pair = k + 1 < n && t[(k + 1) * n + k] != 0.0;
        const int64_t last = pair ? k + 1 : k;
        if (!(wanted[k] || (pair && wanted[k + 1]))) {
            k = last + 1;
            continue;
        }
        if (!pair) {
            const double lambda = t[k * n + k];
            const double smin = std::max(kEps * (std::fabs(lambda) + tnorm), kSafeMin);
            xr[k] = 1.0;
            for (int64_t j = k - 1; j >= 0;) {
                if (j > 0 && t[j * n + j - 1] != 0.0) {
                    const double r1 = -dotSpan(t + (j - 1) * n + j + 1, xr + j + 1, k - j);
                    const double r2 = -dotSpan(t + j * n + j + 1, xr + j + 1, k - j);
                    double y1;
                    double y2;
                    solveTwoByTwo(t[(j - 1) * n + j - 1] - lambda, t[(j - 1) * n + j],
                                  t[j * n + j - 1], t[j * n + j] - lambda, r1, r2, smin, &y1,
                                  &y2);
                    xr[j - 1] = y1;
                    xr[j] = y2;
                    keepInRange(xr, nullptr, j - 1, k, std::fabs(y1) > std::fabs(y2) ? j - 1 : j);
                    j -= 2;
                } else {
                    double den = t[j * n + j] - lambda;
                    if (std::fabs(den) < smin) den = smin;
                    xr[j] = -dotSpan(t + j * n + j + 1, xr + j + 1, k - j) / den;
                    keepInRange(xr, nullptr, j, k, j);
                    j -= 1;
                }
            }
            for (int64_t j = 0; j <= k; ++j) x[j * n + k] = xr[j];
        } else {
            const double a = t[k * n + k];
            const double b = t[k * n + k + 1];
            const double c = t[(k + 1) * n + k];
            const double d = t[(k + 1) * n + k + 1];
            const double p = 0.5 * (a - d);
            const Cx lambda(0.5 * (a + d), std::sqrt(std::fabs(p * p + b * c)));
            const double smin = std::max(kEps * (std::abs(lambda) + tnorm), kSafeMin);
            // A null vector of the block minus lambda: (b, lambda - a) or
            // (lambda - d, c), whichever is larger.
            const Cx first1(b, 0.0);
            const Cx second1 = lambda - a;
            const Cx first2 = lambda - d;
            const Cx second2(c, 0.0);
            const bool useFirst = std::norm(first1) + std::norm(second1) >=
                                  std::norm(first2) + std::norm(second2);
            const Cx xk = useFirst ? first1 : first2;
            const Cx xk1 = useFirst ? second1 : second2;
            xr[k] = xk.real();
            xi[k] = xk.imag();
            xr[k + 1] = xk1.real();
            xi[k + 1] = xk1.imag();
            for (int64_t j = k - 1; j >= 0;) {
                if (j > 0 && t[j * n + j - 1] != 0.0) {
                    const int64_t len = last - j;
                    const double* ra = t + (j - 1) * n + j + 1;
                    const double* rb = t + j * n + j + 1;
                    const Cx r1(-dotSpan(ra, xr + j + 1, len), -dotSpan(ra, xi + j + 1, len));
                    const Cx r2(-dotSpan(rb, xr + j + 1, len), -dotSpan(rb, xi + j + 1, len));
                    Cx y1;
                    Cx y2;
                    solveTwoByTwo<Cx>(t[(j - 1) * n + j - 1] - lambda, Cx(t[(j - 1) * n + j]),
                                      Cx(t[j * n + j - 1]), t[j * n + j] - lambda, r1, r2, smin,
                                      &y1, &y2);
                    xr[j - 1] = y1.real();
                    xi[j - 1] = y1.imag();
                    xr[j] = y2.real();
                    xi[j] = y2.imag();
                    keepInRange(xr, xi, j - 1, last, std::abs(y1) > std::abs(y2) ? j - 1 : j);
                    j -= 2;
                } else {
                    const int64_t len = last - j;
                    const double* ra = t + j * n + j + 1;
                    const Cx s(dotSpan(ra, xr + j + 1, len), dotSpan(ra, xi + j + 1, len));
                    Cx den = t[j * n + j] - lambda;
                    if (std::abs(den) < smin) den = Cx(smin, 0.0);
                    const Cx y = -s / den;
                    xr[j] = y.real();
                    xi[j] = y.imag();
                    keepInRange(xr, xi, j, last, j);
                    j -= 1;
                }
            }
            for (int64_t j = 0; j <= last; ++j) {
                x[j * n + k] = xr[j];
                x[j * n + k + 1] = xi[j];
            }
        }
        k = last + 1;
    }
    gemmReal(false, false, n, n, n, 1.0, u, n, x, n, 0.0, v, n);
    for (int64_t k = 0; k < n;) {
        const bool pair = k + 1 < n && t[(k + 1) * n + k] != 0.0;
        if (pair) {
            if (wanted[k] || wanted[k + 1]) {
                // Columns k and k + 1 hold the real and imaginary parts.
                for (int64_t i = 0; i < n; ++i) {
                    xr[i] = v[i * n + k];
                    xi[i] = v[i * n + k + 1];
                }
                normaliseColumn(xr, xi, n, 0, 1);
                for (int64_t i = 0; i < n; ++i) {
                    v[i * n + k] = xr[i];
                    v[i * n + k + 1] = xi[i];
                }
            }
            k += 2;
        } else {
            if (wanted[k]) normaliseColumn(v, nullptr, n, k, n);
            k += 1;
        }
    }
}

void computeTriangularEigenvectors(const double* tRe, const double* tIm, const double* uRe,
                                   const double* uIm, int64_t n, const uint8_t* wanted,
                                   double* vRe, double* vIm, double* work) {
    if (n <= 0) return;
    double* xRe = work;
    double* xIm = work + n * n;
    double* yr = work + 2 * n * n;
    double* yi = yr + n;
    for (int64_t i = 0; i < 2 * n * n; ++i) work[i] = 0.0;
    const double tnorm = largestModulus(tRe, tIm, n * n);
    for (int64_t k = 0; k < n; ++k) {
        if (!wanted[k]) continue;
        const Cx lambda(tRe[k * n + k], tIm[k * n + k]);
        const double smin = std::max(kEps * (std::abs(lambda) + tnorm), kSafeMin);
        yr[k] = 1.0;
        yi[k] = 0.0;
        for (int64_t j = k - 1; j >= 0; --j) {
            const double* ar = tRe + j * n + j + 1;
            const double* ai = tIm + j * n + j + 1;
            const int64_t len = k - j;
            const Cx s(dotSpan(ar, yr + j + 1, len) - dotSpan(ai, yi + j + 1, len),
                       dotSpan(ar, yi + j + 1, len) + dotSpan(ai, yr + j + 1, len));
            Cx den = Cx(tRe[j * n + j], tIm[j * n + j]) - lambda;
            if (std::abs(den) < smin) den = Cx(smin, 0.0);
            const Cx y = -s / den;
            yr[j] = y.real();
            yi[j] = y.imag();
            keepInRange(yr, yi, j, k, j);
        }
        for (int64_t j = 0; j <= k; ++j) {
            xRe[j * n + k] = yr[j];
            xIm[j * n + k] = yi[j];
        }
    }
    gemmReal(false, false, n, n, n, 1.0, uRe, n, xRe, n, 0.0, vRe, n);
    gemmReal(false, false, n, n, n, -1.0, uIm, n, xIm, n, 1.0, vRe, n);
    gemmReal(false, false, n, n, n, 1.0, uRe, n, xIm, n, 0.0, vIm, n);
    gemmReal(false, false, n, n, n, 1.0, uIm, n, xRe, n, 1.0, vIm, n);
    for (int64_t k = 0; k < n; ++k)
        if (wanted[k]) normaliseColumn(vRe, vIm, n, k, n);
}

}  // namespace zem
