// Singular value decompositions: Golub-Reinsch for real matrices,
// Businger-Golub for complex ones, and the singular values of a complex
// matrix from its real embedding.

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "kernels/eigen.h"
#include "kernels/gemm.h"
#include "kernels/lanes.h"
#include "kernels/safe_scale.h"
#include "kernels/sort.h"

namespace zem {

namespace {

// sqrt(a^2 + b^2) without overflow.
double scaledHypot(double a, double b) {
    const double absA = std::fabs(a);
    const double absB = std::fabs(b);
    if (absA > absB) {
        const double r = absB / absA;
        return absA * std::sqrt(1.0 + r * r);
    }
    if (absB != 0.0) {
        const double r = absA / absB;
        return absB * std::sqrt(1.0 + r * r);
    }
    return 0.0;
}

// sqrt(a^2 + b^2) in one step when the squares can neither overflow nor
// lose digits to underflow, scaledHypot otherwise (the same up to rounding).
inline double quickHypot(double a, double b) {
    // Within 2^-1000 .. 2^1000 neither square overflowed, and what the
    // smaller one lost to underflow (below 2^-1074) is far below the
    // rounding of the sum.
    const double t = a * a + b * b;
    if (t > 0x1p-1000 && t < 0x1p1000) return std::sqrt(t);
    return scaledHypot(a, b);
}

// Loops over several rows at a time, with a clone for processors with
// 256-bit registers. Each lane does exactly the scalar operations of
// subtractScaledRow and dotLanes in their order (no fused multiply-adds),
// so the results are those of one call per row, bit for bit; a row is
// read once for four, and the vector they share is loaded once per four.
#ifdef ZEM_WIDE_LANES
#define ZEM_SVD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZEM_SVD_CLONES
#endif

typedef double Lanes4 __attribute__((vector_size(32)));

// Loads and stores through memcpy (no alignment asked), as macros: a function
// passing the 256-bit type would change its calling convention by clone.
#define ZEM_LOAD4(v, p) std::memcpy(&(v), (p), sizeof(Lanes4))
#define ZEM_STORE4(p, v) std::memcpy((p), &(v), sizeof(Lanes4))

// For r = 0 .. rows-1 in turn: dst[j] = dst[j] - (-coef[r*coefStride]) *
// a[r*stride + j], j < count (subtractScaledRow row after row). dst must
// not overlap the rows.
ZEM_SVD_CLONES void addScaledRows(double* __restrict dst, const double* __restrict a,
                                  int64_t stride, const double* __restrict coef,
                                  int64_t coefStride, int64_t rows, int64_t count) {
    int64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* a0 = a + r * stride;
        const double* a1 = a0 + stride;
        const double* a2 = a1 + stride;
        const double* a3 = a2 + stride;
        const double c0 = -coef[r * coefStride];
        const double c1 = -coef[(r + 1) * coefStride];
        const double c2 = -coef[(r + 2) * coefStride];
        const double c3 = -coef[(r + 3) * coefStride];
        const Lanes4 cc0 = {c0, c0, c0, c0};
        const Lanes4 cc1 = {c1, c1, c1, c1};
        const Lanes4 cc2 = {c2, c2, c2, c2};
        const Lanes4 cc3 = {c3, c3, c3, c3};
        int64_t j = 0;
        for (; j + 4 <= count; j += 4) {
            Lanes4 d, v0, v1, v2, v3;
            ZEM_LOAD4(d, dst + j);
            ZEM_LOAD4(v0, a0 + j);
            ZEM_LOAD4(v1, a1 + j);
            ZEM_LOAD4(v2, a2 + j);
            ZEM_LOAD4(v3, a3 + j);
            d = d - cc0 * v0;
            d = d - cc1 * v1;
            d = d - cc2 * v2;
            d = d - cc3 * v3;
            ZEM_STORE4(dst + j, d);
        }
        for (; j < count; ++j) {
            double d = dst[j];
            d -= c0 * a0[j];
            d -= c1 * a1[j];
            d -= c2 * a2[j];
            d -= c3 * a3[j];
            dst[j] = d;
        }
    }
    for (; r < rows; ++r) {
        const double* a0 = a + r * stride;
        const double c0 = -coef[r * coefStride];
        const Lanes4 cc0 = {c0, c0, c0, c0};
        int64_t j = 0;
        for (; j + 4 <= count; j += 4) {
            Lanes4 d, v0;
            ZEM_LOAD4(d, dst + j);
            ZEM_LOAD4(v0, a0 + j);
            d = d - cc0 * v0;
            ZEM_STORE4(dst + j, d);
        }
        for (; j < count; ++j) dst[j] -= c0 * a0[j];
    }
}

// out[r] = dotLanes(a + r*stride, z, count) for r < rows: the same eight
// partial sums, added up in the same order.
ZEM_SVD_CLONES void dotRows(const double* __restrict a, int64_t stride,
                            const double* __restrict z, int64_t rows, int64_t count,
                            double* __restrict out) {
    int64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* a0 = a + r * stride;
        const double* a1 = a0 + stride;
        const double* a2 = a1 + stride;
        const double* a3 = a2 + stride;
        Lanes4 p0 = {0.0, 0.0, 0.0, 0.0}, q0 = p0, p1 = p0, q1 = p0, p2 = p0, q2 = p0,
               p3 = p0, q3 = p0;
        int64_t j = 0;
        for (; j + 8 <= count; j += 8) {
            Lanes4 z0, z1, x0, y0, x1, y1, x2, y2, x3, y3;
            ZEM_LOAD4(z0, z + j);
            ZEM_LOAD4(z1, z + j + 4);
            ZEM_LOAD4(x0, a0 + j);
            ZEM_LOAD4(y0, a0 + j + 4);
            ZEM_LOAD4(x1, a1 + j);
            ZEM_LOAD4(y1, a1 + j + 4);
            ZEM_LOAD4(x2, a2 + j);
            ZEM_LOAD4(y2, a2 + j + 4);
            ZEM_LOAD4(x3, a3 + j);
            ZEM_LOAD4(y3, a3 + j + 4);
            p0 += x0 * z0;
            q0 += y0 * z1;
            p1 += x1 * z0;
            q1 += y1 * z1;
            p2 += x2 * z0;
            q2 += y2 * z1;
            p3 += x3 * z0;
            q3 += y3 * z1;
        }
        p0 += q0;
        p1 += q1;
        p2 += q2;
        p3 += q3;
        double s0 = (p0[0] + p0[1]) + (p0[2] + p0[3]);
        double s1 = (p1[0] + p1[1]) + (p1[2] + p1[3]);
        double s2 = (p2[0] + p2[1]) + (p2[2] + p2[3]);
        double s3 = (p3[0] + p3[1]) + (p3[2] + p3[3]);
        for (; j < count; ++j) {
            s0 += a0[j] * z[j];
            s1 += a1[j] * z[j];
            s2 += a2[j] * z[j];
            s3 += a3[j] * z[j];
        }
        out[r] = s0;
        out[r + 1] = s1;
        out[r + 2] = s2;
        out[r + 3] = s3;
    }
    for (; r < rows; ++r) out[r] = dotLanes(a + r * stride, z, count);
}

// For r < rows: out[r] = out[r] + (a_r[k]*c1[k] + x_r[k]*c2[k]) for k = 0 ..
// kk-1 in turn, a_r = a + r*aStride, x_r = x + r*xStride; with c2 null the
// terms are a_r[k]*c1[k]. Four rows go together (independent chains, each
// with the order of the one-row loop).
void accumulateShortDots(const double* a, int64_t aStride, const double* x, int64_t xStride,
                         const double* c1, const double* c2, int64_t kk, int64_t rows,
                         double* out) {
    int64_t r = 0;
    for (; r + 4 <= rows; r += 4) {
        const double* a0 = a + r * aStride;
        const double* a1 = a0 + aStride;
        const double* a2 = a1 + aStride;
        const double* a3 = a2 + aStride;
        double s0 = out[r], s1 = out[r + 1], s2 = out[r + 2], s3 = out[r + 3];
        if (c2) {
            const double* x0 = x + r * xStride;
            const double* x1 = x0 + xStride;
            const double* x2 = x1 + xStride;
            const double* x3 = x2 + xStride;
            for (int64_t k = 0; k < kk; ++k) {
                s0 += a0[k] * c1[k] + x0[k] * c2[k];
                s1 += a1[k] * c1[k] + x1[k] * c2[k];
                s2 += a2[k] * c1[k] + x2[k] * c2[k];
                s3 += a3[k] * c1[k] + x3[k] * c2[k];
            }
        } else {
            for (int64_t k = 0; k < kk; ++k) {
                s0 += a0[k] * c1[k];
                s1 += a1[k] * c1[k];
                s2 += a2[k] * c1[k];
                s3 += a3[k] * c1[k];
            }
        }
        out[r] = s0;
        out[r + 1] = s1;
        out[r + 2] = s2;
        out[r + 3] = s3;
    }
    for (; r < rows; ++r) {
        const double* a0 = a + r * aStride;
        double s0 = out[r];
        if (c2) {
            const double* x0 = x + r * xStride;
            for (int64_t k = 0; k < kk; ++k) s0 += a0[k] * c1[k] + x0[k] * c2[k];
        } else {
            for (int64_t k = 0; k < kk; ++k) s0 += a0[k] * c1[k];
        }
        out[r] = s0;
    }
}

// -sign(f)*root, with sign(f) = + for f >= 0.
double againstSign(double root, double f) { return f >= 0.0 ? -root : root; }

// Columns p and q of the rows-by-cols matrix x, pairs (y, z), become
// (y*c + z*s, z*c - y*s).
void rotateColumns(double* x, int64_t rows, int64_t cols, int64_t p, int64_t q, double c,
                   double s) {
    for (int64_t r = 0; r < rows; ++r) {
        const double y = x[r * cols + p];
        const double z = x[r * cols + q];
        x[r * cols + p] = y * c + z * s;
        x[r * cols + q] = z * c - y * s;
    }
}

// Rows p and q of the row-major matrix x with `cols` columns, pairs (y, z),
// become (y*c + z*s, z*c - y*s): rotateColumns on the transpose.
void rotateRowPair(double* x, int64_t cols, int64_t p, int64_t q, double c, double s) {
    rotateLanes(x + p * cols, x + q * cols, c, s, cols);
}

void transposeSquare(double* x, int64_t n) {
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = i + 1; j < n; ++j) std::swap(x[i * n + j], x[j * n + i]);
}

// max that keeps a NaN once one has been seen.
double stickyMax(double current, double value) {
    return (std::isnan(value) || value > current) ? value : current;
}

// ---------------------------------------------------------------------------
// Bidiagonalisation by panels
// ---------------------------------------------------------------------------
// The reflections of a panel of kb steps are those of the step-by-step loop
// (same scaling, same signs); only their effect on the columns and rows
// beyond the panel is deferred. After steps p .. i-1 the matrix is
//     A0 + sum_k u_k*y_k^T + x_k*z_k^T,
// u_k the (unscaled) left vector in column k, z_k the right vector in row
// k, y_k = A^T*u_k/h and x_k = A*z_k/h2 kept in the work space. Step i
// brings its column and row up to date from these, and the trailing block
// takes the whole panel in two matrix products. The vectors are multiplied
// by their scales (as the loop leaves them) once the panel is done.

constexpr int64_t kBidiagBlock = 32;
constexpr int64_t kBidiagMinBlock = 8;
// Panels pay only once the trailing block no longer stays in the cache
// between two passes (measured: even at n = 500, about 10% faster from 700).
constexpr int64_t kBidiagBlockedFrom = 512;
// The last columns go step by step.
constexpr int64_t kBidiagTail = 384;
// x and y rows for m + n up to 8192 at the full panel width.
constexpr int64_t kBidiagWorkDoubles = 8192 * kBidiagBlock;
// Largest elements of the matrix with which a step's left product may be
// gathered from the unscaled column (products below 2^440 times the rows),
// and the least column scale for it (what underflows stays below the
// rounding of the norm's terms).
constexpr double kFusedMin = 0x1p-200;
constexpr double kFusedMax = 0x1p200;
constexpr double kFusedScaleMin = 0x1p-700;

std::atomic<bool> panelsEnabled{true};

struct BidiagWork {
    double* data = nullptr;
    bool tried = false;
    ~BidiagWork() { delete[] data; }
};

double* bidiagWorkSpace() {
    thread_local BidiagWork work;
    if (!work.tried) {
        work.tried = true;
        work.data = new (std::nothrow) double[size_t(kBidiagWorkDoubles)];
    }
    return work.data;
}

// Runs the panels; returns the first step left to the step-by-step loop
// (0 when the matrix is too small or the work space cannot be had), with
// g, scale and anorm as that loop expects them there.
int64_t bidiagonalizePanels(double* a, int64_t m, int64_t n, double* w, double* e, double* gOut,
                            double* scaleOut, double* anormOut) {
    if (m < n || n < kBidiagBlockedFrom) return 0;
    if (!panelsEnabled.load(std::memory_order_relaxed)) return 0;
    if (m > kBidiagWorkDoubles || n > kBidiagWorkDoubles) return 0;
    int64_t nb = kBidiagWorkDoubles / (m + n);
    if (nb > kBidiagBlock) nb = kBidiagBlock;
    if (nb < kBidiagMinBlock) return 0;
    double* space = bidiagWorkSpace();
    if (!space) return 0;
    double* xs = space;           // m rows of nb: x_k in column k - p
    double* ys = space + m * nb;  // n rows of nb: y_k
    // A0^T times the next column, gathered in the pass of x (see below).
    double* nextSums = (m + n) * nb + n <= kBidiagWorkDoubles ? space + (m + n) * nb : nullptr;
    auto A = [a, n](int64_t i, int64_t j) -> double& { return a[i * n + j]; };
    // The next step's left product goes with this step's right product only
    // while the products of the unscaled column with the matrix can neither
    // overflow nor lose to underflow what matters beside the matrix's norm.
    if (nextSums) {
        double big = 0.0;
        for (int64_t k = 0; k < m * n; ++k) big = stickyMax(big, std::fabs(a[k]));
        if (!(big >= kFusedMin && big <= kFusedMax)) nextSums = nullptr;
    }
    double g = *gOut, scale = *scaleOut, anorm = *anormOut;
    double leftScales[kBidiagBlock];
    double rightScales[kBidiagBlock];
    double c1[kBidiagBlock];
    double c2[kBidiagBlock];
    double c3[kBidiagBlock];
    double c4[kBidiagBlock];
    // Column i is already up to date (with its scale in nextScale), and
    // nextSums holds sum_r A(r, i) * A0(r, i+1 .. n-1) over rows r >= i.
    bool columnReady = false;
    double nextScale = 0.0;
    int64_t p = 0;
    while (n - p >= nb + kBidiagTail) {
        const int64_t pe = p + nb;
        for (int64_t i = p; i < pe; ++i) {
            const int64_t kk = i - p;
            const int64_t l = i + 1;
            const int64_t len = n - l;
            e[i] = scale * g;
            g = 0.0;
            scale = 0.0;
            // Column i brought up to date.
            for (int64_t k = 0; k < kk; ++k) {
                c1[k] = ys[i * nb + k];
                c2[k] = A(p + k, i);
            }
            double* sums = w + l;  // y_i over columns l .. n-1 (w not yet written there)
            const bool fused = columnReady;
            columnReady = false;
            if (fused) {
                scale = nextScale;
            } else {
                for (int64_t r0 = i; r0 < m; r0 += 4) {
                    const int64_t rows = m - r0 < 4 ? m - r0 : 4;
                    double add[4] = {0.0, 0.0, 0.0, 0.0};
                    accumulateShortDots(&A(r0, p), n, xs + r0 * nb, nb, c1, c2, kk, rows, add);
                    for (int64_t q = 0; q < rows; ++q) {
                        A(r0 + q, i) += add[q];
                        scale += std::fabs(A(r0 + q, i));
                    }
                }
            }
            leftScales[kk] = scale;
            if (scale != 0.0) {
                double s = 0.0;
                for (int64_t r = i; r < m; ++r) {
                    A(r, i) /= scale;
                    s += A(r, i) * A(r, i);
                }
                const double f = A(i, i);
                g = againstSign(std::sqrt(s), f);
                const double h = f * g - s;
                A(i, i) = f - g;
                // y = (A0^T u + sum_k y_k (u_k.u) + z_k (x_k.u)) / h. With the
                // column's products gathered already, u = column/scale - g*e_i.
                if (fused && scale >= kFusedScaleMin) {
                    const double* rowI = &A(i, l);
                    for (int64_t j = 0; j < len; ++j) sums[j] = nextSums[j] / scale - g * rowI[j];
                } else {
                    for (int64_t j = 0; j < len; ++j) sums[j] = 0.0;
                    addScaledRows(sums, &A(i, l), n, &A(i, i), n, m - i, len);
                }
                for (int64_t k = 0; k < kk; ++k) c1[k] = c2[k] = 0.0;
                if (kk > 0) {
                    // c1[k] += A(r, p + k)*u_r and c2[k] += x_k(r)*u_r, r in turn.
                    addScaledRows(c1, &A(i, p), n, &A(i, i), n, m - i, kk);
                    addScaledRows(c2, xs + i * nb, nb, &A(i, i), n, m - i, kk);
                }
                addScaledRows(sums, &A(p, l), n, c2, 1, kk, len);
                if (kk > 0) {
                    for (int64_t j0 = 0; j0 < len; j0 += 4) {
                        const int64_t cols = len - j0 < 4 ? len - j0 : 4;
                        double add[4] = {0.0, 0.0, 0.0, 0.0};
                        accumulateShortDots(ys + (l + j0) * nb, nb, nullptr, 0, c1, nullptr, kk,
                                            cols, add);
                        for (int64_t q = 0; q < cols; ++q) sums[j0 + q] += add[q];
                    }
                }
                for (int64_t j = 0; j < len; ++j) sums[j] = sums[j] / h;
            } else {
                for (int64_t j = 0; j < len; ++j) sums[j] = 0.0;
            }
            for (int64_t j = 0; j < len; ++j) ys[(l + j) * nb + kk] = sums[j];
            // Row i brought up to date (the earlier steps, then this one).
            {
                double* row = &A(i, l);
                addScaledRows(row, &A(p, l), n, xs + i * nb, 1, kk, len);
                if (kk > 0) {
                    // ui[k]*yj[k] == yj[k]*ui[k]: the product commutes exactly.
                    const double* ui = &A(i, p);
                    for (int64_t j0 = 0; j0 < len; j0 += 4) {
                        const int64_t cols = len - j0 < 4 ? len - j0 : 4;
                        double add[4] = {0.0, 0.0, 0.0, 0.0};
                        accumulateShortDots(ys + (l + j0) * nb, nb, nullptr, 0, ui, nullptr, kk,
                                            cols, add);
                        for (int64_t q = 0; q < cols; ++q) row[j0 + q] += add[q];
                    }
                }
                if (scale != 0.0) subtractScaledRow(row, sums, -A(i, i), len);
            }
            w[i] = scale * g;
            g = 0.0;
            double s = 0.0;
            scale = 0.0;
            // The right reflection (l < n - 1 < m here).
            for (int64_t k = l; k < n; ++k) scale += std::fabs(A(i, k));
            rightScales[kk] = scale;
            if (scale != 0.0) {
                for (int64_t k = l; k < n; ++k) {
                    A(i, k) /= scale;
                    s += A(i, k) * A(i, k);
                }
                const double f = A(i, l);
                g = againstSign(std::sqrt(s), f);
                const double h = f * g - s;
                A(i, l) = f - g;
                const double* z = &A(i, l);
                // x = (A0 z + sum_k u_k (y_k.z) + x_k (z_k.z) + u_i (y_i.z)) / h.
                for (int64_t k = 0; k < kk; ++k) c1[k] = 0.0;
                if (kk > 0) addScaledRows(c1, ys + l * nb, nb, z, 1, len, kk);
                dotRows(&A(p, l), n, z, kk, len, c2);
                const double d3 = leftScales[kk] != 0.0 ? dotLanes(sums, z, len) : 0.0;
                // While the rows of x pass, column l can be brought up to
                // date as the next step would (x is its last term), and the
                // next step's A0^T*column gathered from the same rows.
                const bool fuseNext = nextSums && kk + 1 < nb;
                if (fuseNext) {
                    for (int64_t k = 0; k <= kk; ++k) {
                        c3[k] = ys[l * nb + k];
                        c4[k] = A(p + k, l);
                    }
                    for (int64_t j = 0; j + 1 < len; ++j) nextSums[j] = 0.0;
                    nextScale = 0.0;
                }
                for (int64_t r0 = l; r0 < m; r0 += 4) {
                    const int64_t rows = m - r0 < 4 ? m - r0 : 4;
                    double dots[4];
                    dotRows(&A(r0, l), n, z, rows, len, dots);
                    accumulateShortDots(&A(r0, p), n, xs + r0 * nb, nb, c1, c2, kk, rows, dots);
                    for (int64_t q = 0; q < rows; ++q) {
                        const int64_t r = r0 + q;
                        double x = dots[q];
                        x += A(r, i) * d3;
                        xs[r * nb + kk] = x / h;
                    }
                    if (fuseNext) {
                        double add[4] = {0.0, 0.0, 0.0, 0.0};
                        accumulateShortDots(&A(r0, p), n, xs + r0 * nb, nb, c3, c4, kk + 1, rows,
                                            add);
                        for (int64_t q = 0; q < rows; ++q) {
                            A(r0 + q, l) += add[q];
                            nextScale += std::fabs(A(r0 + q, l));
                        }
                        addScaledRows(nextSums, &A(r0, l + 1), n, &A(r0, l), n, rows, len - 1);
                    }
                }
                columnReady = fuseNext;
            } else {
                for (int64_t r = l; r < m; ++r) xs[r * nb + kk] = 0.0;
            }
            anorm = stickyMax(anorm, std::fabs(w[i]) + std::fabs(e[i]));
        }
        // The trailing block takes the panel: A22 += U*Y^T + X*Z.
        gemmReal(false, true, m - pe, n - pe, nb, 1.0, &A(pe, p), n, ys + pe * nb, nb, 1.0,
                 &A(pe, pe), n);
        gemmReal(false, false, m - pe, n - pe, nb, 1.0, xs + pe * nb, nb, &A(p, pe), n, 1.0,
                 &A(pe, pe), n);
        // The stored vectors get their scales.
        for (int64_t i = p; i < pe; ++i) {
            const double ls = leftScales[i - p];
            if (ls != 0.0)
                for (int64_t r = i; r < m; ++r) A(r, i) *= ls;
            const double rs = rightScales[i - p];
            if (rs != 0.0)
                for (int64_t k = i + 1; k < n; ++k) A(i, k) *= rs;
        }
        p = pe;
    }
    *gOut = g;
    *scaleOut = scale;
    *anormOut = anorm;
    return p;
}

}  // namespace

void setSvdPanels(bool enabled) { panelsEnabled.store(enabled, std::memory_order_relaxed); }

void computeSvdReal(double* a, int64_t m, int64_t n, double* w, double* v, double* work,
                    uint8_t* unconverged) {
    if (unconverged) *unconverged = 0;
    if (n <= 0) return;
    if (m < 0) m = 0;
    // Sums of squares: a matrix outside the safe range goes through a
    // power-of-two scaling (the values scale with A, U and V do not).
    if (const int k = safeScaleExponent(largestMagnitude(a, nullptr, m * n))) {
        scaleByPowerOfTwo(a, m * n, k);
        computeSvdReal(a, m, n, w, v, work, unconverged);
        scaleByPowerOfTwo(w, n, -k);
        return;
    }
    double* e = work;  // superdiagonal, and scratch of the right transformations
    auto A = [a, n](int64_t i, int64_t j) -> double& { return a[i * n + j]; };
    auto V = [v, n](int64_t i, int64_t j) -> double& { return v[i * n + j]; };

    // Householder bidiagonalisation: by panels while enough columns remain,
    // the last ones (and small matrices) one reflection at a time.
    double g = 0.0, scale = 0.0, anorm = 0.0;
    const int64_t start = bidiagonalizePanels(a, m, n, w, e, &g, &scale, &anorm);
    for (int64_t i = start; i < n; ++i) {
        const int64_t l = i + 1;
        e[i] = scale * g;
        g = 0.0;
        scale = 0.0;
        double s = 0.0;
        bool leftRows = false;
        double leftScale = 0.0;
        if (i < m) {
            for (int64_t k = i; k < m; ++k) scale += std::fabs(A(k, i));
            if (scale != 0.0) {
                for (int64_t k = i; k < m; ++k) {
                    A(k, i) /= scale;
                    s += A(k, i) * A(k, i);
                }
                double f = A(i, i);
                g = againstSign(std::sqrt(s), f);
                const double h = f * g - s;
                A(i, i) = f - g;
                // Row by row: w[l..n) (not yet written) gathers the column
                // sums, then their multiples. Row i is updated now, the rows
                // below it together with the right transformation (each row
                // passes through the cache once for both).
                if (l < n) {
                    double* sums = w + l;
                    for (int64_t j = 0; j < n - l; ++j) sums[j] = 0.0;
                    addScaledRows(sums, &A(i, l), n, &A(i, i), n, m - i, n - l);
                    for (int64_t j = 0; j < n - l; ++j) sums[j] = sums[j] / h;
                    subtractScaledRow(&A(i, l), sums, -A(i, i), n - l);
                    A(i, i) *= scale;
                    leftRows = l < m;
                    leftScale = scale;
                } else {
                    for (int64_t k = i; k < m; ++k) A(k, i) *= scale;
                }
            }
        }
        // The rows below i of the left transformation, unless the right one
        // takes them along.
        auto leftRow = [&](int64_t k) {
            subtractScaledRow(&A(k, l), w + l, -A(k, i), n - l);
            A(k, i) *= leftScale;
        };
        w[i] = scale * g;
        g = 0.0;
        s = 0.0;
        scale = 0.0;
        if (i < m && i != n - 1) {
            for (int64_t k = l; k < n; ++k) scale += std::fabs(A(i, k));
            if (scale != 0.0) {
                for (int64_t k = l; k < n; ++k) {
                    A(i, k) /= scale;
                    s += A(i, k) * A(i, k);
                }
                const double f = A(i, l);
                g = againstSign(std::sqrt(s), f);
                const double h = f * g - s;
                A(i, l) = f - g;
                for (int64_t k = l; k < n; ++k) e[k] = A(i, k) / h;
                for (int64_t j = l; j < m; ++j) {
                    if (leftRows) leftRow(j);
                    const double sum = dotLanes(&A(j, l), &A(i, l), n - l);
                    subtractScaledRow(&A(j, l), e + l, -sum, n - l);
                }
                leftRows = false;
                for (int64_t k = l; k < n; ++k) A(i, k) *= scale;
            }
        }
        if (leftRows)
            for (int64_t k = l; k < m; ++k) leftRow(k);
        anorm = stickyMax(anorm, std::fabs(w[i]) + std::fabs(e[i]));
    }

    // V from the right transformations, last to first.
    if (v) {
        int64_t l = n;
        for (int64_t i = n - 1; i >= 0; --i) {
            if (i < n - 1) {
                if (g != 0.0) {
                    for (int64_t j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
                    // Row by row, the column sums in work[n + l .. 2n).
                    double* sums = work + n + l;
                    for (int64_t j = 0; j < n - l; ++j) sums[j] = 0.0;
                    addScaledRows(sums, &V(l, l), n, &A(i, l), 1, n - l, n - l);
                    for (int64_t k = l; k < n; ++k)
                        subtractScaledRow(&V(k, l), sums, -V(k, i), n - l);
                }
                for (int64_t j = l; j < n; ++j) {
                    V(i, j) = 0.0;
                    V(j, i) = 0.0;
                }
            }
            V(i, i) = 1.0;
            g = e[i];
            l = i;
        }
    }

    // U from the left transformations, in place of A (only with V: the
    // values alone do not need it).
    for (int64_t i = v ? (m < n ? m : n) - 1 : -1; i >= 0; --i) {
        const int64_t l = i + 1;
        const double d = w[i];
        for (int64_t j = l; j < n; ++j) A(i, j) = 0.0;
        if (d != 0.0) {
            if (l < n) {
                // Row by row, the column sums in work[n + l .. 2n).
                double* sums = work + n + l;
                for (int64_t j = 0; j < n - l; ++j) sums[j] = 0.0;
                addScaledRows(sums, &A(l, l), n, &A(l, i), n, m - l, n - l);
                const double aii = A(i, i);
                for (int64_t j = 0; j < n - l; ++j) sums[j] = (sums[j] / aii) / d;
                for (int64_t k = i; k < m; ++k)
                    subtractScaledRow(&A(k, l), sums, -A(k, i), n - l);
            }
            const double inv = 1.0 / d;
            for (int64_t j = i; j < m; ++j) A(j, i) *= inv;
        } else {
            for (int64_t j = i; j < m; ++j) A(j, i) = 0.0;
        }
        A(i, i) += 1.0;
    }

    // Diagonalisation of the bidiagonal form by implicit shifted QR.
    // A square U and V are held transposed meanwhile, so that the rotations
    // of their columns run along contiguous rows.
    const bool transposed = v && m == n;
    if (transposed) {
        transposeSquare(a, n);
        transposeSquare(v, n);
    }
    auto rotateU = [&](int64_t p, int64_t q, double c, double s) {
        if (!v) return;
        if (transposed)
            rotateRowPair(a, n, p, q, c, s);
        else
            rotateColumns(a, m, n, p, q, c, s);
    };
    auto rotateV = [&](int64_t p, int64_t q, double c, double s) {
        if (!v) return;
        if (transposed)
            rotateRowPair(v, n, p, q, c, s);
        else
            rotateColumns(v, n, n, p, q, c, s);
    };
    bool allConverged = true;
    for (int64_t k = n - 1; k >= 0; --k) {
        bool converged = false;
        for (int its = 0;; ++its) {
            // Split point l: e[l] negligible (always so at l = 0), or d[l-1]
            // negligible, which asks for e[l] to be cancelled first.
            int64_t l = k;
            bool cancel = false;
            for (; l >= 0; --l) {
                if (l == 0 || std::fabs(e[l]) + anorm == anorm) break;
                if (std::fabs(w[l - 1]) + anorm == anorm) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                const int64_t nm = l - 1;
                double c = 0.0, s = 1.0;
                for (int64_t i = l; i <= k; ++i) {
                    const double f = s * e[i];
                    e[i] = c * e[i];
                    if (std::fabs(f) + anorm == anorm) break;
                    const double gg = w[i];
                    const double h = quickHypot(f, gg);
                    w[i] = h;
                    c = gg / h;
                    s = -f / h;
                    rotateU(nm, i, c, s);
                }
            }
            double z = w[k];
            if (l == k) {
                if (z < 0.0) {
                    w[k] = -z;
                    if (v && transposed)
                        for (int64_t j = 0; j < n; ++j) v[k * n + j] = -v[k * n + j];
                    else if (v)
                        for (int64_t j = 0; j < n; ++j) V(j, k) = -V(j, k);
                }
                converged = true;
                break;
            }
            if (its == 30) break;  // 30 steps without convergence

            // Shift from the trailing 2-by-2 block.
            double x = w[l];
            double y = w[k - 1];
            double gg = e[k - 1];
            double h = e[k];
            double f = ((y - z) * (y + z) + (gg - h) * (gg + h)) / (2.0 * h * y);
            gg = quickHypot(f, 1.0);
            f = ((x - z) * (x + z) + h * (y / (f + (f >= 0.0 ? gg : -gg)) - h)) / x;

            // Chase the bulge down.
            double c = 1.0, s = 1.0;
            for (int64_t j = l; j <= k - 1; ++j) {
                const int64_t i = j + 1;
                gg = e[i];
                y = w[i];
                h = s * gg;
                gg = c * gg;
                z = quickHypot(f, h);
                e[j] = z;
                c = f / z;
                s = h / z;
                f = x * c + gg * s;
                gg = gg * c - x * s;
                h = y * s;
                y = y * c;
                rotateV(j, i, c, s);
                z = quickHypot(f, h);
                w[j] = z;
                if (z != 0.0) {
                    c = f / z;
                    s = h / z;
                }
                f = c * gg + s * y;
                x = c * y - s * gg;
                rotateU(j, i, c, s);
            }
            e[l] = 0.0;
            e[k] = f;
            w[k] = x;
        }
        if (!converged) allConverged = false;
    }
    if (transposed) {
        transposeSquare(a, n);
        transposeSquare(v, n);
    }
    if (unconverged) *unconverged = allConverged ? 0 : 1;

    // Decreasing order.
    if (v) {
        int64_t* index = new (static_cast<void*>(work + n)) int64_t[n];
        for (int64_t k = 0; k < n; ++k) index[k] = k;
        // Ascending along the reversed array is decreasing along the array.
        sortRealWithCompanion(w + (n - 1), index + (n - 1), n, -1);
        double* row = work;
        for (int64_t r = 0; r < m; ++r) {
            for (int64_t j = 0; j < n; ++j) row[j] = A(r, index[j]);
            for (int64_t j = 0; j < n; ++j) A(r, j) = row[j];
        }
        for (int64_t r = 0; r < n; ++r) {
            for (int64_t j = 0; j < n; ++j) row[j] = V(r, index[j]);
            for (int64_t j = 0; j < n; ++j) V(r, j) = row[j];
        }
    } else {
        sortRealStrided(w, n, 1, 1);  // decreasing, NaN last
    }
}

bool computeSvdComplex(double* aRe, double* aIm, int64_t m, int64_t n, double* sv, double* uRe,
                       double* uIm, int64_t nU, double* vRe, double* vIm, int64_t nV,
                       double* work) {
    if (n <= 0) return true;
    if (m < 0) m = 0;
    const int64_t rows = m > n ? m : n;  // rows of the (padded) matrix
    const bool wantU = uRe != nullptr;
    const bool wantV = vRe != nullptr;
    double* next = work;

    // The matrix: A itself, or an n-by-n copy padded with zero rows.
    double* pr = aRe;
    double* pi = aIm;
    if (m < n) {
        pr = next;
        pi = next + n * n;
        next += 2 * n * n;
        for (int64_t k = 0; k < n * n; ++k) {
            pr[k] = k < m * n ? aRe[k] : 0.0;
            pi[k] = k < m * n ? aIm[k] : 0.0;
        }
    }
    // Sums of squares: a matrix outside the safe range goes through a
    // power-of-two scaling (the values scale with A, U and V do not).
    const int64_t entries = (m > n ? m : n) * n;
    const int valueScale = safeScaleExponent(largestMagnitude(pr, pi, entries));
    scaleByPowerOfTwo(pr, entries, valueScale);
    scaleByPowerOfTwo(pi, entries, valueScale);
    // U: the output (rows-by-nU) or an n-by-n work copy; V: the output
    // (n-by-n) or an n-by-n work copy.
    double* ur = nullptr;
    double* ui = nullptr;
    int64_t uCols = nU;
    if (wantU) {
        if (m < n) {
            ur = next;
            ui = next + n * n;
            next += 2 * n * n;
            uCols = n;
        } else {
            ur = uRe;
            ui = uIm;
        }
    }
    double* vr = nullptr;
    double* vi = nullptr;
    if (wantV) {
        if (nV < n) {
            vr = next;
            vi = next + n * n;
            next += 2 * n * n;
        } else {
            vr = vRe;
            vi = vIm;
        }
    }
    double* b = next;
    double* c = next + n;
    double* d = next + 2 * n;
    double* e = next + 3 * n;

    auto Ar = [pr, n](int64_t i, int64_t j) -> double& { return pr[i * n + j]; };
    auto Ai = [pi, n](int64_t i, int64_t j) -> double& { return pi[i * n + j]; };

    // 1. Bidiagonalisation by complex Householder transformations and phase
    //    changes, leaving a real bidiagonal matrix (b on the diagonal, c above).
    const double tiny = 1.0020959530862092e-292;
    for (int64_t k = 0; k < n; ++k) {
        double z = 0.0;
        for (int64_t i = k; i < rows; ++i) z += Ar(i, k) * Ar(i, k) + Ai(i, k) * Ai(i, k);
        b[k] = 0.0;
        if (!(z <= tiny)) {  // a NaN goes on and propagates
            z = std::sqrt(z);
            b[k] = z;
            const double w = std::hypot(Ar(k, k), Ai(k, k));
            double qr = 1.0, qi = 0.0;
            if (w != 0.0) {
                qr = Ar(k, k) / w;
                qi = Ai(k, k) / w;
            }
            Ar(k, k) = qr * (z + w);
            Ai(k, k) = qi * (z + w);
            const double denom = z * (z + w);
            for (int64_t j = k + 1; j < n; ++j) {
                double sr = 0.0, si = 0.0;
                for (int64_t i = k; i < rows; ++i) {  // conj(A(i,k)) * A(i,j)
                    sr += Ar(i, k) * Ar(i, j) + Ai(i, k) * Ai(i, j);
                    si += Ar(i, k) * Ai(i, j) - Ai(i, k) * Ar(i, j);
                }
                sr /= denom;
                si /= denom;
                for (int64_t i = k; i < rows; ++i) {
                    Ar(i, j) -= sr * Ar(i, k) - si * Ai(i, k);
                    Ai(i, j) -= sr * Ai(i, k) + si * Ar(i, k);
                }
            }
            const double mod = std::hypot(Ar(k, k), Ai(k, k));
            const double phr = -Ar(k, k) / mod;  // -conj(A(k,k)) / |A(k,k)|
            const double phi = Ai(k, k) / mod;
            for (int64_t j = k + 1; j < n; ++j) {
                const double xr = Ar(k, j);
                const double xi = Ai(k, j);
                Ar(k, j) = phr * xr - phi * xi;
                Ai(k, j) = phr * xi + phi * xr;
            }
        }
        if (k < n - 1) {
            const int64_t k1 = k + 1;
            z = 0.0;
            for (int64_t j = k1; j < n; ++j) z += Ar(k, j) * Ar(k, j) + Ai(k, j) * Ai(k, j);
            c[k1] = 0.0;
            if (!(z <= tiny)) {
                z = std::sqrt(z);
                c[k1] = z;
                const double w = std::hypot(Ar(k, k1), Ai(k, k1));
                double qr = 1.0, qi = 0.0;
                if (w != 0.0) {
                    qr = Ar(k, k1) / w;
                    qi = Ai(k, k1) / w;
                }
                Ar(k, k1) = qr * (z + w);
                Ai(k, k1) = qi * (z + w);
                const double denom = z * (z + w);
                for (int64_t i = k1; i < rows; ++i) {
                    double sr = 0.0, si = 0.0;
                    for (int64_t j = k1; j < n; ++j) {  // conj(A(k,j)) * A(i,j)
                        sr += Ar(k, j) * Ar(i, j) + Ai(k, j) * Ai(i, j);
                        si += Ar(k, j) * Ai(i, j) - Ai(k, j) * Ar(i, j);
                    }
                    sr /= denom;
                    si /= denom;
                    for (int64_t j = k1; j < n; ++j) {
                        Ar(i, j) -= sr * Ar(k, j) - si * Ai(k, j);
                        Ai(i, j) -= sr * Ai(k, j) + si * Ar(k, j);
                    }
                }
                const double mod = std::hypot(Ar(k, k1), Ai(k, k1));
                const double phr = -Ar(k, k1) / mod;
                const double phi = Ai(k, k1) / mod;
                for (int64_t i = k1; i < rows; ++i) {
                    const double xr = Ar(i, k1);
                    const double xi = Ai(i, k1);
                    Ar(i, k1) = xr * phr - xi * phi;
                    Ai(i, k1) = xr * phi + xi * phr;
                }
            }
        }
    }
    c[0] = 0.0;

    // 2. QR iteration on the bidiagonal form; U and V stay real meanwhile.
    double tol = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        d[k] = b[k];
        e[k] = c[k];
        tol = stickyMax(tol, d[k] + e[k]);
    }
    tol *= std::ldexp(1.0, -52);
    if (wantU) {
        for (int64_t k = 0; k < rows * uCols; ++k) {
            ur[k] = 0.0;
            ui[k] = 0.0;
        }
        for (int64_t k = 0; k < rows && k < uCols; ++k) ur[k * uCols + k] = 1.0;
    }
    if (wantV) {
        for (int64_t k = 0; k < n * n; ++k) {
            vr[k] = 0.0;
            vi[k] = 0.0;
        }
        for (int64_t k = 0; k < n; ++k) vr[k * n + k] = 1.0;
    }
    for (int64_t l = n - 1; l >= 0; --l) {
        for (int passes = 0;; ++passes) {
            if (passes > 70) return false;
            int64_t o = l;
            bool cancel = false;
            for (; o >= 0; --o) {
                if (o == 0 || std::fabs(e[o]) <= tol) break;
                if (std::fabs(d[o - 1]) <= tol) {
                    cancel = true;
                    break;
                }
            }
            if (cancel) {
                double cs = 0.0, sn = 1.0;
                for (int64_t i = o; i <= l; ++i) {
                    const double f = sn * e[i];
                    e[i] = cs * e[i];
                    if (std::fabs(f) <= tol) break;
                    const double h = d[i];
                    const double w = std::sqrt(f * f + h * h);
                    d[i] = w;
                    cs = h / w;
                    sn = -f / w;
                    if (wantU) rotateColumns(ur, n, uCols, o - 1, i, cs, sn);
                }
            }
            double w = d[l];
            if (o == l) {
                if (w < 0.0) {
                    d[l] = -w;
                    if (wantV)
                        for (int64_t j = 0; j < n; ++j) vr[j * n + l] = -vr[j * n + l];
                }
                break;
            }
            double x = d[o];
            double y = d[l - 1];
            double g = e[l - 1];
            double h = e[l];
            double f = ((y - w) * (y + w) + (g - h) * (g + h)) / (2.0 * h * y);
            g = std::sqrt(f * f + 1.0);
            if (f < 0.0) g = -g;
            f = ((x - w) * (x + w) + h * (y / (f + g) - h)) / x;
            double cs = 1.0, sn = 1.0;
            for (int64_t i = o + 1; i <= l; ++i) {
                g = e[i];
                y = d[i];
                h = sn * g;
                g = cs * g;
                w = std::sqrt(f * f + h * h);
                e[i - 1] = w;
                cs = f / w;
                sn = h / w;
                f = x * cs + g * sn;
                g = g * cs - x * sn;
                h = y * sn;
                y = y * cs;
                if (wantV) rotateColumns(vr, n, n, i - 1, i, cs, sn);
                w = std::sqrt(f * f + h * h);
                d[i - 1] = w;
                if (w == 0.0) {
                    cs = 1.0;
                    sn = 0.0;
                } else {
                    cs = f / w;
                    sn = h / w;
                }
                f = cs * g + sn * y;
                x = cs * y - sn * g;
                if (wantU) rotateColumns(ur, n, uCols, i - 1, i, cs, sn);
            }
            e[o] = 0.0;
            e[l] = f;
            d[l] = x;
        }
    }

    // 3. Decreasing order by selection.
    for (int64_t k = 0; k + 1 < n; ++k) {
        double g = d[k];
        int64_t j = k;
        for (int64_t i = k + 1; i < n; ++i) {
            if (d[i] > g) {
                g = d[i];
                j = i;
            }
        }
        if (j == k) continue;
        d[j] = d[k];
        d[k] = g;
        if (wantV) {
            for (int64_t i = 0; i < n; ++i) {
                std::swap(vr[i * n + j], vr[i * n + k]);
                std::swap(vi[i * n + j], vi[i * n + k]);
            }
        }
        if (wantU) {
            for (int64_t i = 0; i < rows; ++i) {
                std::swap(ur[i * uCols + j], ur[i * uCols + k]);
                std::swap(ui[i * uCols + j], ui[i * uCols + k]);
            }
        }
    }

    // 4. U := (left transformations) * U, on the nU columns returned.
    if (wantU) {
        for (int64_t k = n - 1; k >= 0; --k) {
            if (b[k] == 0.0) continue;
            const double mod = std::hypot(Ar(k, k), Ai(k, k));
            const double qr = -Ar(k, k) / mod;
            const double qi = -Ai(k, k) / mod;
            for (int64_t j = 0; j < nU; ++j) {
                const double xr = ur[k * uCols + j];
                const double xi = ui[k * uCols + j];
                ur[k * uCols + j] = qr * xr - qi * xi;
                ui[k * uCols + j] = qr * xi + qi * xr;
            }
            const double denom = mod * b[k];
            for (int64_t j = 0; j < nU; ++j) {
                double sr = 0.0, si = 0.0;
                for (int64_t i = k; i < rows; ++i) {  // conj(A(i,k)) * U(i,j)
                    const double xr = ur[i * uCols + j];
                    const double xi = ui[i * uCols + j];
                    sr += Ar(i, k) * xr + Ai(i, k) * xi;
                    si += Ar(i, k) * xi - Ai(i, k) * xr;
                }
                sr /= denom;
                si /= denom;
                for (int64_t i = k; i < rows; ++i) {
                    ur[i * uCols + j] -= sr * Ar(i, k) - si * Ai(i, k);
                    ui[i * uCols + j] -= sr * Ai(i, k) + si * Ar(i, k);
                }
            }
        }
    }

    // 5. V := (right transformations) * V, on the nV columns returned.
    if (wantV) {
        for (int64_t k = n - 2; k >= 0; --k) {
            const int64_t k1 = k + 1;
            if (c[k1] == 0.0) continue;
            const double mod = std::hypot(Ar(k, k1), Ai(k, k1));
            const double qr = -Ar(k, k1) / mod;  // -conj(A(k,k1)) / |A(k,k1)|
            const double qi = Ai(k, k1) / mod;
            for (int64_t j = 0; j < nV; ++j) {
                const double xr = vr[k1 * n + j];
                const double xi = vi[k1 * n + j];
                vr[k1 * n + j] = qr * xr - qi * xi;
                vi[k1 * n + j] = qr * xi + qi * xr;
            }
            const double denom = mod * c[k1];
            for (int64_t j = 0; j < nV; ++j) {
                double sr = 0.0, si = 0.0;
                for (int64_t i = k1; i < n; ++i) {  // A(k,i) * V(i,j)
                    const double xr = vr[i * n + j];
                    const double xi = vi[i * n + j];
                    sr += Ar(k, i) * xr - Ai(k, i) * xi;
                    si += Ar(k, i) * xi + Ai(k, i) * xr;
                }
                sr /= denom;
                si /= denom;
                for (int64_t i = k1; i < n; ++i) {  // V(i,j) -= s * conj(A(k,i))
                    vr[i * n + j] -= sr * Ar(k, i) + si * Ai(k, i);
                    vi[i * n + j] -= si * Ar(k, i) - sr * Ai(k, i);
                }
            }
        }
    }

    // 6. Copy out the work copies.
    if (wantU && m < n) {
        for (int64_t i = 0; i < m; ++i)
            for (int64_t j = 0; j < nU; ++j) {
                uRe[i * nU + j] = ur[i * uCols + j];
                uIm[i * nU + j] = ui[i * uCols + j];
            }
    }
    if (wantV && nV < n) {
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < nV; ++j) {
                vRe[i * nV + j] = vr[i * n + j];
                vIm[i * nV + j] = vi[i * n + j];
            }
    }
    for (int64_t k = 0; k < n; ++k) sv[k] = d[k];
    scaleByPowerOfTwo(sv, n, -valueScale);
    return true;
}

void computeComplexSvdValues(const double* aRe, const double* aIm, int64_t m, int64_t n,
                             double* s, double* work, uint8_t* unconverged) {
    if (n <= 0) {
        if (unconverged) *unconverged = 0;
        return;
    }
    if (m < 0) m = 0;
    double* scratch = work;                // 4n + 1 doubles
    double* embedding = work + 4 * n + 1;  // 2m-by-2n
    double* values = embedding + 4 * m * n;
    const int64_t cols = 2 * n;
    for (int64_t i = 0; i < m; ++i) {
        for (int64_t j = 0; j < n; ++j) {
            const double re = aRe[i * n + j];
            const double im = aIm[i * n + j];
            embedding[i * cols + j] = re;
            embedding[i * cols + n + j] = -im;
            embedding[(m + i) * cols + j] = im;
            embedding[(m + i) * cols + n + j] = re;
        }
    }
    computeSvdReal(embedding, 2 * m, 2 * n, values, nullptr, scratch, unconverged);
    for (int64_t j = 0; j < n; ++j) s[j] = values[2 * j];
}

}  // namespace zem
