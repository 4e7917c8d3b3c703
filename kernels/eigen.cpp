// Eigenvalue kernels for real matrices: the cyclic Jacobi method and the
// tridiagonal QR iteration for symmetric matrices, Hessenberg reduction by stabilised elimination, double-shift QR on
// a Hessenberg matrix, and balancing by powers of two.

#include "kernels/eigen.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <initializer_list>
#include <utility>

#include "kernels/gemm.h"
#include "kernels/lanes.h"
#include "kernels/linalg.h"
#include "kernels/reflect_chain.h"
#include "kernels/safe_scale.h"

namespace zem {

// Loops with a clone for processors with 256-bit registers (each lane does
// the scalar operations; no fused multiply-adds).
#ifdef ZEM_WIDE_LANES
#define ZEM_WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZEM_WIDE_CLONES
#endif

typedef double Lanes4 __attribute__((vector_size(32)));

// x . y over count elements in eight partial sums.
ZEM_WIDE_CLONES double dotLanes(const double* __restrict x, const double* __restrict y,
                               int64_t count) {
    Lanes4 acc0 = {0.0, 0.0, 0.0, 0.0};
    Lanes4 acc1 = {0.0, 0.0, 0.0, 0.0};
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        Lanes4 a0, b0, a1, b1;
        std::memcpy(&a0, x + i, sizeof a0);
        std::memcpy(&b0, y + i, sizeof b0);
        std::memcpy(&a1, x + i + 4, sizeof a1);
        std::memcpy(&b1, y + i + 4, sizeof b1);
        acc0 += a0 * b0;
        acc1 += a1 * b1;
    }
    acc0 += acc1;
    double sum = (acc0[0] + acc0[1]) + (acc0[2] + acc0[3]);
    for (; i < count; ++i) sum += x[i] * y[i];
    return sum;
}

// (x, y) := (c*x + s*y, c*y - s*x), element by element.
ZEM_WIDE_CLONES void rotateLanes(double* __restrict x, double* __restrict y, double c, double s,
                                int64_t count) {
    const Lanes4 cc = {c, c, c, c};
    const Lanes4 ss = {s, s, s, s};
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        Lanes4 a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, y + i, sizeof b);
        const Lanes4 a2 = cc * a + ss * b;
        const Lanes4 b2 = cc * b - ss * a;
        std::memcpy(x + i, &a2, sizeof a2);
        std::memcpy(y + i, &b2, sizeof b2);
    }
    for (; i < count; ++i) {
        const double a = x[i];
        const double b = y[i];
        x[i] = c * a + s * b;
        y[i] = c * b - s * a;
    }
}

// The row update of a double-shift step on columns j0 .. jEnd (inclusive)
// of rows r0, r1 and, when non-null, r2.
ZEM_WIDE_CLONES void doubleShiftRows(double* __restrict r0, double* __restrict r1,
                                     double* __restrict r2, int64_t j0, int64_t jEnd, double q,
                                     double r, double x, double y, double z) {
    const Lanes4 qq = {q, q, q, q};
    const Lanes4 rr = {r, r, r, r};
    const Lanes4 xx = {x, x, x, x};
    const Lanes4 yy = {y, y, y, y};
    const Lanes4 zz = {z, z, z, z};
    int64_t j = j0;
    if (r2) {
        for (; j + 3 <= jEnd; j += 4) {
            Lanes4 a0, a1, a2;
            std::memcpy(&a0, r0 + j, sizeof a0);
            std::memcpy(&a1, r1 + j, sizeof a1);
            std::memcpy(&a2, r2 + j, sizeof a2);
            Lanes4 pp = a0 + qq * a1;
            pp += rr * a2;
            a2 -= pp * zz;
            a1 -= pp * yy;
            a0 -= pp * xx;
            std::memcpy(r2 + j, &a2, sizeof a2);
            std::memcpy(r1 + j, &a1, sizeof a1);
            std::memcpy(r0 + j, &a0, sizeof a0);
        }
    } else {
        for (; j + 3 <= jEnd; j += 4) {
            Lanes4 a0, a1;
            std::memcpy(&a0, r0 + j, sizeof a0);
            std::memcpy(&a1, r1 + j, sizeof a1);
            const Lanes4 pp = a0 + qq * a1;
            a1 -= pp * yy;
            a0 -= pp * xx;
            std::memcpy(r1 + j, &a1, sizeof a1);
            std::memcpy(r0 + j, &a0, sizeof a0);
        }
    }
    for (; j <= jEnd; ++j) {
        double pp = r0[j] + q * r1[j];
        if (r2) {
            pp += r * r2[j];
            r2[j] -= pp * z;
        }
        r1[j] -= pp * y;
        r0[j] -= pp * x;
    }
}

// One row of the symmetric reduction's trailing block, from its diagonal
// on (count entries): row := row - vi*w - wi*v (in that order), then, when
// u is given, q[0] += row[0]*u[0] + row[1..].u[1..] and q[j] += u[0]*row[j]
// for j >= 1 (the row's part of the next step's product), in one pass.
// One row of an elimination step in one pass: row (from the pivot column
// on, count + 1 entries) minus c times the pivot row, then its entries after
// the first, in blocks of `block`, dotted with y and each block's sum added
// to its first entry. The same operations in the same order as
// subtractScaledRow followed by dotLanes on each block.
#ifdef ZEM_WIDE_LANES
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void eliminateAndSumRow(double* __restrict row, const double* __restrict pivot, double c,
                        const double* __restrict y, int64_t count, int64_t block) {
    typedef double Lanes8 __attribute__((vector_size(64)));
    typedef double Half __attribute__((vector_size(32)));
    row[0] -= c * pivot[0];
    const Lanes8 cc = {c, c, c, c, c, c, c, c};
    for (int64_t j0 = 0; j0 < count; j0 += block) {
        const int64_t len = std::min(block, count - j0);
        double* r = row + 1 + j0;
        const double* v = pivot + 1 + j0;
        const double* w = y + j0;
        Lanes8 acc = {};
        int64_t j = 0;
        for (; j + 8 <= len; j += 8) {
            Lanes8 d, x, z;
            std::memcpy(&d, r + j, sizeof d);
            std::memcpy(&x, v + j, sizeof x);
            std::memcpy(&z, w + j, sizeof z);
            d = d - cc * x;
            std::memcpy(r + j, &d, sizeof d);
            acc += z * d;
        }
        for (int64_t t = j; t < len; ++t) r[t] -= c * v[t];
        const Half lo = {acc[0], acc[1], acc[2], acc[3]};
        const Half hi = {acc[4], acc[5], acc[6], acc[7]};
        const Half h = lo + hi;
        double sum = (h[0] + h[1]) + (h[2] + h[3]);
        for (; j < len; ++j) sum += w[j] * r[j];
        row[0] += sum;
    }
}

// q := q + T*u for the symmetric T of order m whose upper triangle lies in
// t (row i from the diagonal on at t[i*ld + i]), two rows at a time: the
// rows' dot products with u and their contributions to the entries of q
// after the diagonal in one pass over the pair.
#ifdef ZEM_WIDE_LANES
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void addSymmetricProduct(const double* __restrict t, int64_t ld, const double* __restrict u,
                         double* __restrict q, int64_t m) {
    typedef double Lanes8 __attribute__((vector_size(64)));
    int64_t i = 0;
    for (; i + 1 < m; i += 2) {
        const double* r0 = t + i * ld;
        const double* r1 = t + (i + 1) * ld;
        const double u0 = u[i];
        const double u1 = u[i + 1];
        double s0 = r0[i] * u0 + r0[i + 1] * u1;
        double s1 = r0[i + 1] * u0 + r1[i + 1] * u1;
        const Lanes8 uu0 = {u0, u0, u0, u0, u0, u0, u0, u0};
        const Lanes8 uu1 = {u1, u1, u1, u1, u1, u1, u1, u1};
        Lanes8 acc0 = {}, acc1 = {};
        int64_t j = i + 2;
        for (; j + 8 <= m; j += 8) {
            Lanes8 a, b, x, y;
            std::memcpy(&a, r0 + j, sizeof a);
            std::memcpy(&b, r1 + j, sizeof b);
            std::memcpy(&x, u + j, sizeof x);
            std::memcpy(&y, q + j, sizeof y);
            acc0 += a * x;
            acc1 += b * x;
            y += uu0 * a;
            y += uu1 * b;
            std::memcpy(q + j, &y, sizeof y);
        }
        double t0 = 0.0, t1 = 0.0;
        for (; j < m; ++j) {
            t0 += r0[j] * u[j];
            t1 += r1[j] * u[j];
            q[j] += u0 * r0[j];
            q[j] += u1 * r1[j];
        }
        s0 += ((acc0[0] + acc0[1]) + (acc0[2] + acc0[3])) +
              ((acc0[4] + acc0[5]) + (acc0[6] + acc0[7])) + t0;
        s1 += ((acc1[0] + acc1[1]) + (acc1[2] + acc1[3])) +
              ((acc1[4] + acc1[5]) + (acc1[6] + acc1[7])) + t1;
        q[i] += s0;
        q[i + 1] += s1;
    }
    if (i < m) q[i] += t[i * ld + i] * u[i];
}

ZEM_WIDE_CLONES void updateTridiagonalRow(double* __restrict row, const double* __restrict w,
                                          const double* __restrict v, double vi, double wi,
                                          const double* __restrict u, double* __restrict q,
                                          int64_t count) {
    const Lanes4 vv = {vi, vi, vi, vi};
    const Lanes4 ww = {wi, wi, wi, wi};
    if (count <= 0) return;
    double r0 = row[0];
    r0 = r0 - vi * w[0];
    r0 = r0 - wi * v[0];
    row[0] = r0;
    int64_t j = 1;
    if (!u) {
        for (; j + 4 <= count; j += 4) {
            Lanes4 r, a, b;
            std::memcpy(&r, row + j, sizeof r);
            std::memcpy(&a, w + j, sizeof a);
            std::memcpy(&b, v + j, sizeof b);
            r = r - vv * a;
            r = r - ww * b;
            std::memcpy(row + j, &r, sizeof r);
        }
        for (; j < count; ++j) {
            double r = row[j];
            r = r - vi * w[j];
            r = r - wi * v[j];
            row[j] = r;
        }
        return;
    }
    const double ui = u[0];
    const Lanes4 uu = {ui, ui, ui, ui};
    Lanes4 acc = {0.0, 0.0, 0.0, 0.0};
    for (; j + 4 <= count; j += 4) {
        Lanes4 r, a, b, c, d;
        std::memcpy(&r, row + j, sizeof r);
        std::memcpy(&a, w + j, sizeof a);
        std::memcpy(&b, v + j, sizeof b);
        std::memcpy(&c, u + j, sizeof c);
        std::memcpy(&d, q + j, sizeof d);
        r = r - vv * a;
        r = r - ww * b;
        std::memcpy(row + j, &r, sizeof r);
        acc += r * c;
        d += uu * r;
        std::memcpy(q + j, &d, sizeof d);
    }
    double dot = (acc[0] + acc[1]) + (acc[2] + acc[3]);
    for (; j < count; ++j) {
        double r = row[j];
        r = r - vi * w[j];
        r = r - wi * v[j];
        row[j] = r;
        dot += r * u[j];
        q[j] += ui * r;
    }
    q[0] += r0 * ui + dot;
}

namespace {
double dotRows(const double* __restrict x, const double* __restrict y, int64_t count);
}  // namespace

int64_t computeSymmetricEigenJacobi(double* a, int64_t n, double* d, double* v, double* work) {
    if (n <= 0) return -1;
    double* b = work;      // diagonal accumulated over the sweeps
    double* z = work + n;  // corrections of the current sweep
    if (v) {
        for (int64_t i = 0; i < n * n; ++i) v[i] = 0.0;
        for (int64_t i = 0; i < n; ++i) v[i * n + i] = 1.0;
    }
    for (int64_t i = 0; i < n; ++i) {
        d[i] = a[i * n + i];
        b[i] = d[i];
        z[i] = 0.0;
    }
    if (n - 1 < 1) return n - 1;

    // (x, y) := (x - s*(y + x*tau), y + s*(x - y*tau)).
    auto rotate = [](double& x, double& y, double s, double tau) {
        const double g = x;
        const double h = y;
        x = g - s * (h + g * tau);
        y = h + s * (g - h * tau);
    };

    for (int sweep = 0; sweep < 50; ++sweep) {
        double sum = 0.0;
        for (int64_t p = 0; p < n - 1; ++p)
            for (int64_t q = p + 1; q < n; ++q) sum += std::fabs(a[p * n + q]);
        if (sum == 0.0) return 0;
        const double threshold = sweep < 4 ? 0.2 * sum / (double(n) * double(n)) : 0.0;

        for (int64_t p = 0; p < n - 1; ++p) {
            for (int64_t q = p + 1; q < n; ++q) {
                const double apq = a[p * n + q];
                const double g = 100.0 * std::fabs(apq);
                if (sweep >= 5 && std::fabs(d[p]) + g == std::fabs(d[p]) &&
                    std::fabs(d[q]) + g == std::fabs(d[q])) {
                    a[p * n + q] = 0.0;
                    continue;
                }
                if (!(std::fabs(apq) > threshold)) continue;
                double h = d[q] - d[p];
                double t;
                if (std::fabs(h) + g == std::fabs(h)) {
                    t = apq / h;
                } else {
                    const double theta = 0.5 * h / apq;
                    t = 1.0 / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                    if (theta < 0.0) t = -t;
                }
                const double c = 1.0 / std::sqrt(t * t + 1.0);
                const double s = t * c;
                const double tau = s / (1.0 + c);
                h = t * apq;
                z[p] -= h;
                z[q] += h;
                d[p] -= h;
                d[q] += h;
                a[p * n + q] = 0.0;
                for (int64_t j = 0; j < p; ++j) rotate(a[j * n + p], a[j * n + q], s, tau);
                for (int64_t j = p + 1; j < q; ++j) rotate(a[p * n + j], a[j * n + q], s, tau);
                for (int64_t j = q + 1; j < n; ++j) rotate(a[p * n + j], a[q * n + j], s, tau);
                if (v)
                    for (int64_t j = 0; j < n; ++j) rotate(v[j * n + p], v[j * n + q], s, tau);
            }
        }
        for (int64_t i = 0; i < n; ++i) {
            b[i] += z[i];
            d[i] = b[i];
            z[i] = 0.0;
        }
    }
    return n - 1;
}

namespace {

// Multipliers of one elimination step kept on the stack, so that each row
// gets its row operation and its part of the column operation in one visit.
constexpr int64_t kFusedMultipliers = 1024;

// The double-shift sweep goes through its reflections in chunks. Within a
// chunk each reflection updates only a window around the bulge at once;
// what it does to the rows above the window (its column operation) and to
// the columns right of the window (its row operation) waits until the end
// of the chunk and is then done by chains (kernels/reflect_chain.h): each
// element is read and written once per chunk and gets the same operations
// in the same order as with one reflection at a time.
constexpr int64_t kSweepChunk = 48;
// Rows above the window go through a buffer this many at a time,
// transposed, so that the column operations run along contiguous memory.
constexpr int64_t kAboveTile = 64;

// The reflections of one bulge within a chunk: f[0 .. count), reflection e
// on rows/columns ks[e] .. ks[e] + 2 (ks[e] + 1 for the last when
// lastShort), applied in runs on consecutive rows (a reflection the sweep
// skipped breaks a run).
struct SweepLog {
    const ShiftReflector* f = nullptr;
    const int64_t* ks = nullptr;
    int64_t count = 0;
    bool lastShort = false;
};

// Bulges chased together in one sweep, at most.
constexpr int kMaxBulges = 4;
std::atomic<int> gSweepBulges{kMaxBulges};

struct SweepRuns {
    struct Run {
        int64_t first, count;
        bool lastShort;
    };
    Run runs[kSweepChunk];
    int64_t count = 0;
    SweepRuns() = default;
    explicit SweepRuns(const SweepLog& log) {
        for (int64_t e = 0; e < log.count;) {
            int64_t e1 = e + 1;
            while (e1 < log.count && log.ks[e1] == log.ks[e1 - 1] + 1) ++e1;
            runs[count++] = Run{e, e1 - e, e1 == log.count && log.lastShort};
            e = e1;
        }
    }
};

// Columns of the rows right of the window go through the chains this many
// at a time when two bulges' reflections are applied, so that the second
// bulge finds the block still in cache.
constexpr int64_t kRightBlock = 64;

// The deferred work of a chunk, the logs applied in their order: row
// operations on columns j0 .. jEnd; column operations on rows i0 .. i1 over
// columns c0 .. cEnd.
void applyDeferredSweepOps(double* h, int64_t n, const SweepLog* logs, int64_t logCount,
                           int64_t j0, int64_t jEnd, int64_t i0, int64_t i1, int64_t c0,
                           int64_t cEnd) {
    SweepRuns runs[kMaxBulges];
    for (int64_t g = 0; g < logCount; ++g) runs[g] = SweepRuns(logs[g]);
    auto rowsOn = [&](int64_t ja, int64_t jb) {
        for (int64_t g = 0; g < logCount; ++g)
            for (int64_t i = 0; i < runs[g].count; ++i) {
                const SweepRuns::Run& r = runs[g].runs[i];
                shiftRowsChained(h + logs[g].ks[r.first] * n, n, r.count, logs[g].f + r.first,
                                 r.lastShort, ja, jb);
            }
    };
    if (j0 <= jEnd) {
        if (logCount == 1) {
            rowsOn(j0, jEnd + 1);
        } else {
            for (int64_t ja = j0; ja <= jEnd; ja += kRightBlock)
                rowsOn(ja, std::min(jEnd + 1, ja + kRightBlock));
        }
    }
    if (i0 > i1) return;
    double* const buf = chainTileBuffer((kSweepChunk + 3 * kMaxBulges + 8) * kAboveTile);
    const int64_t width = cEnd - c0 + 1;
    for (int64_t r0 = i0; r0 <= i1; r0 += kAboveTile) {
        const int64_t rows = std::min(kAboveTile, i1 + 1 - r0);
        // The next tile's rows come from memory while this one is worked on.
        const int64_t next = std::min(kAboveTile, i1 + 1 - r0 - rows);
        for (int64_t r = 0; r < next; ++r)
            for (int64_t c = 0; c < width; c += 8)
                __builtin_prefetch(h + (r0 + rows + r) * n + c0 + c, 1);
        transposeCopy(h + r0 * n + c0, n, buf, kAboveTile, rows, width);
        for (int64_t g = 0; g < logCount; ++g)
            for (int64_t i = 0; i < runs[g].count; ++i) {
                const SweepRuns::Run& r = runs[g].runs[i];
                // Whole groups of eight columns of the buffer (the extra ones
                // hold what earlier tiles left there and are not written back).
                shiftColumnsChained(buf + (logs[g].ks[r.first] - c0) * kAboveTile, kAboveTile,
                                    r.count, logs[g].f + r.first, r.lastShort, 0,
                                    (rows + 7) / 8 * 8);
            }
        transposeCopy(buf, kAboveTile, h + r0 * n + c0, n, width, rows);
    }
}

}  // namespace

void reduceToHessenbergByElimination(double* a, int64_t n, int64_t* pivots) {
    for (int64_t i = 1; i < n - 1; ++i) {
        // Pivot: the largest magnitude in column i - 1 from row i down, the
        // first one on ties. A NaN is taken in preference to any number so
        // that it reaches the Hessenberg part instead of being skipped.
        double x = 0.0;
        int64_t r = i;
        for (int64_t j = i; j < n; ++j) {
            const double y = a[j * n + i - 1];
            if (std::isnan(x)) break;
            if (std::isnan(y) || std::fabs(y) > std::fabs(x)) {
                x = y;
                r = j;
            }
        }
        pivots[i] = r;
        if (r != i) {
            for (int64_t j = i - 1; j < n; ++j) std::swap(a[r * n + j], a[i * n + j]);
            for (int64_t j = 0; j < n; ++j) std::swap(a[j * n + r], a[j * n + i]);
        }
        if (x != 0.0) {  // true for NaN as well
            // The row operations (row j minus y_j times row i) and the
            // column operation (column i plus y_j times column j) commute:
            // first every row, then column i as one sum along each row.
            bool anyZero = false;
            constexpr int64_t kBlock = 256;
            const int64_t count = n - i - 1;
            if (count <= kFusedMultipliers) {
                // Row k's sum reads only row k, and row i's own sum changes
                // only its entry in column i, which the row operations read:
                // each row below i gets its row operation and then its sum
                // while it is in cache, and rows 0 .. i come last. (A
                // multiplier may be zero after the division, by an infinite
                // pivot: its row operation takes place all the same.)
                double y[kFusedMultipliers];
                bool rowOp[kFusedMultipliers];
                for (int64_t j = 0; j < count; ++j) {
                    double& m = a[(i + 1 + j) * n + i - 1];
                    rowOp[j] = m != 0.0;
                    if (rowOp[j]) {
                        m /= x;
                    } else {
                        anyZero = true;
                    }
                    y[j] = m;
                }
                // Zero multipliers stay out of the sums (0 times an infinity
                // would make a NaN); the others go in blocks.
                auto addSums = [&](int64_t k) {
                    const double* row = a + k * n + i + 1;
                    for (int64_t j0 = 0; j0 < count; j0 += kBlock) {
                        const int64_t len = std::min(kBlock, count - j0);
                        double sum = 0.0;
                        if (!anyZero) {
                            sum = dotRows(y + j0, row + j0, len);
                        } else {
                            for (int64_t j = j0; j < j0 + len; ++j)
                                if (y[j] != 0.0) sum += y[j] * row[j];
                        }
                        a[k * n + i] += sum;
                    }
                };
                for (int64_t k = i + 1; k < n; ++k) {
                    if (rowOp[k - i - 1] && !anyZero) {
                        eliminateAndSumRow(a + k * n + i, a + i * n + i, y[k - i - 1], y, count,
                                           kBlock);
                        continue;
                    }
                    if (rowOp[k - i - 1])
                        subtractScaledRow(a + k * n + i, a + i * n + i, y[k - i - 1], n - i);
                    addSums(k);
                }
                for (int64_t k = 0; k <= i; ++k) addSums(k);
            } else {
                for (int64_t j = i + 1; j < n; ++j) {
                    double y = a[j * n + i - 1];
                    if (y == 0.0) {
                        anyZero = true;
                        continue;
                    }
                    y /= x;
                    a[j * n + i - 1] = y;
                    subtractScaledRow(a + j * n + i, a + i * n + i, y, n - i);
                }
                // Zero multipliers stay out of the sums (0 times an infinity
                // would make a NaN); the others go in blocks gathered from
                // column i - 1.
                double y[kBlock];
                for (int64_t j0 = i + 1; j0 < n; j0 += kBlock) {
                    const int64_t len = std::min(kBlock, n - j0);
                    for (int64_t j = 0; j < len; ++j) y[j] = a[(j0 + j) * n + i - 1];
                    for (int64_t k = 0; k < n; ++k) {
                        const double* row = a + k * n + j0;
                        double sum = 0.0;
                        if (!anyZero) {
                            sum = dotRows(y, row, len);
                        } else {
                            for (int64_t j = 0; j < len; ++j)
                                if (y[j] != 0.0) sum += y[j] * row[j];
                        }
                        a[k * n + i] += sum;
                    }
                }
            }
        }
    }
}

namespace {
bool hessenbergEigenvaluesInRange(double* h, int64_t n, double tol, double* wr, double* wi);
}  // namespace

void setHessenbergSweepBulges(int count) {
    gSweepBulges.store(std::clamp(count, 1, kMaxBulges), std::memory_order_relaxed);
}

bool computeHessenbergEigenvalues(double* h, int64_t n, double tol, double* wr, double* wi) {
    if (n <= 0) return true;
    // Only the Hessenberg part counts (elimination multipliers may lie below).
    double big = 0.0;
    for (int64_t i = 0; i < n && big == big; ++i) {
        const int64_t j0 = i > 0 ? i - 1 : 0;
        const double m = largestMagnitude(h + i * n + j0, nullptr, n - j0);
        if (m > big || m != m) big = m;
    }
    const int k = safeScaleExponent(big);
    if (k == 0) return hessenbergEigenvaluesInRange(h, n, tol, wr, wi);
    for (int64_t i = 0; i < n; ++i) {
        const int64_t j0 = i > 0 ? i - 1 : 0;
        scaleByPowerOfTwo(h + i * n + j0, n - j0, k);
    }
    if (!hessenbergEigenvaluesInRange(h, n, tol, wr, wi)) return false;
    scaleByPowerOfTwo(wr, n, -k);
    scaleByPowerOfTwo(wi, n, -k);
    return true;
}

bool chaseDoubleShiftStep(double* h, int64_t n, int64_t k, int64_t nn, bool first, bool flip,
                          double p, double q, double r, int64_t top, int64_t cEnd,
                          ShiftReflector* out) {
    auto A = [h, n](int64_t i, int64_t j) -> double& { return h[i * n + j]; };
    double x = 0.0;
    if (!first) {
        p = A(k, k - 1);
        q = A(k + 1, k - 1);
        r = k != nn - 1 ? A(k + 2, k - 1) : 0.0;
        x = std::fabs(p) + std::fabs(q) + std::fabs(r);
        if (x == 0.0) return false;
        p /= x;
        q /= x;
        r /= x;
    }
    double s = std::sqrt(p * p + q * q + r * r);
    if (p < 0.0) s = -s;
    if (!first) {
        A(k, k - 1) = -s * x;
    } else if (flip) {
        A(k, k - 1) = -A(k, k - 1);
    }
    p += s;
    x = p / s;
    const double y = q / s;
    const double z = r / s;
    q /= p;
    r /= p;
    doubleShiftRows(&A(k, 0), &A(k + 1, 0), k != nn - 1 ? &A(k + 2, 0) : nullptr, k, cEnd, q, r,
                    x, y, z);
    const int64_t last = nn < k + 3 ? nn : k + 3;
    int64_t i = top;
    if (k != nn - 1) {
        // Two rows at a time, one in each lane, the same operations.
        const Lanes2 xx = {x, x};
        const Lanes2 yy = {y, y};
        const Lanes2 zz = {z, z};
        const Lanes2 qq = {q, q};
        const Lanes2 rr = {r, r};
        for (; i + 1 <= last; i += 2) {
            double* u0 = &A(i, k);
            double* u1 = &A(i + 1, k);
            const Lanes2 c0 = {u0[0], u1[0]};
            const Lanes2 c1 = {u0[1], u1[1]};
            const Lanes2 c2 = {u0[2], u1[2]};
            Lanes2 pp = xx * c0 + yy * c1;
            pp += zz * c2;
            const Lanes2 n2 = c2 - pp * rr;
            const Lanes2 n1 = c1 - pp * qq;
            const Lanes2 n0 = c0 - pp;
            u0[0] = n0[0];
            u1[0] = n0[1];
            u0[1] = n1[0];
            u1[1] = n1[1];
            u0[2] = n2[0];
            u1[2] = n2[1];
        }
    }
    for (; i <= last; ++i) {
        double pp = x * A(i, k) + y * A(i, k + 1);
        if (k != nn - 1) {
            pp += z * A(i, k + 2);
            A(i, k + 2) -= pp * r;
        }
        A(i, k + 1) -= pp * q;
        A(i, k) -= pp;
    }
    *out = ShiftReflector{x, y, z, q, r};
    return true;
}

void shiftPolynomialColumn(const double* h, int64_t n, int64_t m, double x, double y, double w,
                           double* p, double* q, double* r) {
    auto A = [h, n](int64_t i, int64_t j) { return h[i * n + j]; };
    const double z = A(m, m);
    const double rr = x - z;
    const double ss = y - z;
    double pp = (rr * ss - w) / A(m + 1, m) + A(m, m + 1);
    double qq = A(m + 1, m + 1) - z - rr - ss;
    double r2 = A(m + 2, m + 1);
    const double scale = std::fabs(pp) + std::fabs(qq) + std::fabs(r2);
    *p = pp / scale;
    *q = qq / scale;
    *r = r2 / scale;
}

namespace {

// Active blocks from this size on are swept by several bulges at once,
// each three rows behind the one before: each chunk's deferred work then
// carries all their reflections through memory in one pass.
constexpr int64_t kMultiBulgeRows = 128;
// Shift pairs from the eigenvalues of the trailing block of 2 * count rows
// and columns (ending at nn), as (x, y, w) each: complex conjugates stay
// together, real ones are paired by nearness to the last diagonal entry;
// the pairs ordered by their eigenvalue nearest to it. False when the
// block's eigenvalues are not found or a pair is not finite.
bool bulgeShiftPairs(const double* h, int64_t n, int64_t nn, double tol, int count,
                     double sh[kMaxBulges][3]) {
    const int m = 2 * count;
    double b[4 * kMaxBulges * kMaxBulges] = {};
    const int64_t o = nn - m + 1;
    for (int i = 0; i < m; ++i)
        for (int j = i > 0 ? i - 1 : 0; j < m; ++j) b[i * m + j] = h[(o + i) * n + o + j];
    double wr[2 * kMaxBulges], wi[2 * kMaxBulges];
    if (!hessenbergEigenvaluesInRange(b, m, tol, wr, wi)) return false;
    const double corner = h[nn * n + nn];
    int pair[kMaxBulges][2];
    int pairCount = 0;
    int reals[2 * kMaxBulges], realCount = 0;
    for (int i = 0; i < m; ++i) {
        if (wi[i] > 0.0 && i + 1 < m && wi[i + 1] == -wi[i]) {
            pair[pairCount][0] = i;
            pair[pairCount][1] = i + 1;
            ++pairCount;
            ++i;
        } else if (wi[i] == 0.0) {
            reals[realCount++] = i;
        } else {
            return false;
        }
    }
    // Reals by their distance from the corner entry (stable: the block's
    // order on ties), then paired in that order.
    for (int i = 1; i < realCount; ++i)
        for (int j = i; j > 0 && std::fabs(wr[reals[j]] - corner) <
                                     std::fabs(wr[reals[j - 1]] - corner);
             --j)
            std::swap(reals[j], reals[j - 1]);
    for (int i = 0; i + 1 < realCount; i += 2) {
        pair[pairCount][0] = reals[i];
        pair[pairCount][1] = reals[i + 1];
        ++pairCount;
    }
    if (pairCount != count) return false;
    double distance[kMaxBulges];
    for (int k = 0; k < count; ++k)
        distance[k] = std::min(std::hypot(wr[pair[k][0]] - corner, wi[pair[k][0]]),
                               std::hypot(wr[pair[k][1]] - corner, wi[pair[k][1]]));
    int order[kMaxBulges];
    for (int k = 0; k < count; ++k) order[k] = k;
    for (int i = 1; i < count; ++i)
        for (int j = i; j > 0 && distance[order[j]] < distance[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    for (int k = 0; k < count; ++k) {
        const int* e = pair[order[k]];
        double x, y, w;
        if (wi[e[0]] != 0.0) {
            x = wr[e[0]];
            y = x;
            w = -(wi[e[0]] * wi[e[0]]);
        } else {
            x = wr[e[0]];
            y = wr[e[1]];
            w = 0.0;
        }
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w)) return false;
        sh[k][0] = x;
        sh[k][1] = y;
        sh[k][2] = w;
    }
    return true;
}

// One sweep of count double-shift bulges over the active block l .. nn:
// bulge g (shifts sh[g]) starts at row l when bulge g - 1 has made three
// steps and follows three rows behind it. Each element meets the
// operations in the order of the sweeps done one after the other, except
// that a row and a column operation of different bulges may swap (they
// commute); every bulge writes the entries its steps reduce as zeros, which
// the bulges behind it read.
void multiBulgeSweep(double* h, int64_t n, int64_t l, int64_t nn, int count,
                     const double sh[kMaxBulges][3]) {
    auto A = [h, n](int64_t i, int64_t j) -> double& { return h[i * n + j]; };
    for (int64_t i = l + 2; i <= nn; ++i) {
        A(i, i - 2) = 0.0;
        if (i != l + 2) A(i, i - 3) = 0.0;
    }
    ShiftReflector refl[kMaxBulges][kSweepChunk];
    int64_t ks[kMaxBulges][kSweepChunk];
    const int64_t steps = nn - l;  // each bulge's steps: rows l .. nn - 1
    const int64_t lag = 3 * int64_t(count - 1);
    for (int64_t t0 = 0; t0 < steps + lag; t0 += kSweepChunk) {
        const int64_t t1 = std::min(steps + lag - 1, t0 + kSweepChunk - 1);
        // Step l + t - 3 g of bulge g.
        const int64_t top = std::max(l, l + t0 - lag);
        const int64_t cEnd = std::min(nn, l + std::min(t1, steps - 1) + 2);
        SweepLog logs[kMaxBulges];
        for (int g = 0; g < count; ++g) {
            logs[g].f = refl[g];
            logs[g].ks = ks[g];
        }
        for (int64_t t = t0; t <= t1; ++t) {
            for (int g = 0; g < count; ++g) {
                const int64_t k = l + t - 3 * g;
                if (k < l || k > nn - 1) continue;
                double p = 0.0, q = 0.0, r = 0.0;
                if (k == l) shiftPolynomialColumn(h, n, l, sh[g][0], sh[g][1], sh[g][2], &p, &q, &r);
                SweepLog& log = logs[g];
                if (chaseDoubleShiftStep(h, n, k, nn, k == l, false, p, q, r, top, cEnd,
                                         &refl[g][log.count])) {
                    ks[g][log.count++] = k;
                    log.lastShort = k == nn - 1;
                }
                if (k != l) {
                    A(k + 1, k - 1) = 0.0;
                    if (k != nn - 1) A(k + 2, k - 1) = 0.0;
                }
            }
        }
        int64_t logCount = count;
        while (logCount > 0 && logs[logCount - 1].count == 0) --logCount;
        if (logCount == 0) continue;
        applyDeferredSweepOps(h, n, logs, logCount, cEnd + 1, nn, l, top - 1, top, cEnd);
    }
}

bool hessenbergEigenvaluesInRange(double* h, int64_t n, double tol, double* wr, double* wi) {
    auto A = [h, n](int64_t i, int64_t j) -> double& { return h[i * n + j]; };

    double anorm = 0.0;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = (i > 0 ? i - 1 : 0); j < n; ++j) anorm += std::fabs(A(i, j));
    if (anorm == 0.0) {
        for (int64_t i = 0; i < n; ++i) {
            wr[i] = 0.0;
            wi[i] = 0.0;
        }
        return true;
    }

    int64_t nn = n - 1;
    double t = 0.0;  // accumulated exceptional shifts
    int64_t budget = 30 * n;
    double p = 0.0, q = 0.0, r = 0.0, s = 0.0, w = 0.0, x = 0.0, y = 0.0, z = 0.0;
    while (nn >= 0) {
        int64_t its = 0;
        for (;;) {
            // Split point: the lowest negligible subdiagonal entry, measured
            // against its diagonal neighbours, or against the neighbouring
            // subdiagonal entries when both of those are zero (so that the
            // unit subdiagonal of a companion matrix is never negligible
            // merely because the matrix norm is large).
            int64_t l = nn;
            for (; l >= 1; --l) {
                s = std::fabs(A(l - 1, l - 1)) + std::fabs(A(l, l));
                if (s == 0.0) {
                    if (l >= 2) s += std::fabs(A(l - 1, l - 2));
                    if (l + 1 <= nn) s += std::fabs(A(l + 1, l));
                }
                if (std::fabs(A(l, l - 1)) <= tol * s) break;
            }
            x = A(nn, nn);
            if (l == nn) {
                wr[nn] = x + t;
                wi[nn] = 0.0;
                nn -= 1;
                break;
            }
            y = A(nn - 1, nn - 1);
            w = A(nn, nn - 1) * A(nn - 1, nn);
            if (l == nn - 1) {
                p = 0.5 * (y - x);
                q = p * p + w;
                z = std::sqrt(std::fabs(q));
                x += t;
                if (q > 0.0) {
                    z = p >= 0.0 ? p + std::fabs(z) : p - std::fabs(z);
                    wr[nn - 1] = x + z;
                    wr[nn] = x - w / z;
                    wi[nn - 1] = 0.0;
                    wi[nn] = 0.0;
                } else {
                    wr[nn - 1] = x + p;
                    wr[nn] = x + p;
                    wi[nn - 1] = z;
                    wi[nn] = -z;
                }
                nn -= 2;
                break;
            }

            if (budget < 1) return false;
            --budget;
            if (its == 10 || its == 20) {  // exceptional shift
                t += x;
                for (int64_t i = 0; i <= nn; ++i) A(i, i) -= x;
                s = std::fabs(A(nn, nn - 1)) + std::fabs(A(nn - 1, nn - 2));
                x = 0.75 * s;
                y = x;
                w = -0.4375 * s * s;
            }
            ++its;

            double shifts[kMaxBulges][3];
            const int bulges =
                int(std::min<int64_t>(gSweepBulges.load(std::memory_order_relaxed), (nn - l + 1) / 32));
            if (its != 11 && its != 21 && nn - l + 1 >= kMultiBulgeRows && bulges >= 2 &&
                bulgeShiftPairs(h, n, nn, tol, bulges, shifts)) {
                multiBulgeSweep(h, n, l, nn, bulges, shifts);
                continue;
            }

            // Start of the double-shift step: two small subdiagonal entries
            // in a row, or the split point.
            int64_t m = nn - 2;
            for (; m >= l; --m) {
                z = A(m, m);
                r = x - z;
                s = y - z;
                p = (r * s - w) / A(m + 1, m) + A(m, m + 1);
                q = A(m + 1, m + 1) - z - r - s;
                r = A(m + 2, m + 1);
                s = std::fabs(p) + std::fabs(q) + std::fabs(r);
                p /= s;
                q /= s;
                r /= s;
                if (m == l) break;
                const double u = std::fabs(A(m, m - 1)) * (std::fabs(q) + std::fabs(r));
                const double v = tol * std::fabs(p) *
                                 (std::fabs(A(m - 1, m - 1)) + std::fabs(z) +
                                  std::fabs(A(m + 1, m + 1)));
                if (u <= v) break;
            }
            for (int64_t i = m + 2; i <= nn; ++i) {
                A(i, i - 2) = 0.0;
                if (i != m + 2) A(i, i - 3) = 0.0;
            }

            ShiftReflector refl[kSweepChunk];
            int64_t ks[kSweepChunk];
            for (int64_t k0 = m; k0 <= nn - 1; k0 += kSweepChunk) {
                const int64_t k1 = std::min(nn - 1, k0 + kSweepChunk - 1);
                // The window: rows k0 .. k1 + 3 and columns k0 - 1 .. cEnd.
                const int64_t cEnd = std::min(nn, k1 + 2);
                SweepLog log{refl, ks, 0, false};
                for (int64_t k = k0; k <= k1; ++k) {
                    const bool first = k == m;
                    if (chaseDoubleShiftStep(h, n, k, nn, first, first && l != m, p, q, r, k0,
                                             cEnd, &refl[log.count])) {
                        ks[log.count++] = k;
                        log.lastShort = k == nn - 1;
                    }
                }
                if (log.count == 0) continue;
                applyDeferredSweepOps(h, n, &log, 1, cEnd + 1, nn, l, k0 - 1, k0, cEnd);
            }
        }
    }
    return true;
}

}  // namespace

void balanceMatrix(double* re, double* im, int64_t n, double* scale) {
    const double lo = std::ldexp(1.0, -49);
    const double hi = std::ldexp(1.0, 49);
    for (int64_t i = 0; i < n; ++i) scale[i] = 1.0;

    bool changed = true;
    while (changed) {
        changed = false;
        for (int64_t i = 0; i < n; ++i) {
            double c = 0.0, r = 0.0, cmax = 0.0, rmax = 0.0;
            for (int64_t k = 0; k < n; ++k) {
                const double cr = std::fabs(re[k * n + i]);
                const double rr = std::fabs(re[i * n + k]);
                if (cr > cmax) cmax = cr;
                if (rr > rmax) rmax = rr;
                if (im) {
                    const double ci = std::fabs(im[k * n + i]);
                    const double ri = std::fabs(im[i * n + k]);
                    if (ci > cmax) cmax = ci;
                    if (ri > rmax) rmax = ri;
                    c += cr + ci;
                    r += rr + ri;
                } else {
                    c += cr;
                    r += rr;
                }
            }
            if (c == 0.0 || r == 0.0) continue;

            double f = 1.0;
            if (c < r) {
                while (r > 2.0 * c && f < hi && c < hi && rmax > lo) {
                    f *= 2.0;
                    c *= 2.0;
                    r *= 0.5;
                    rmax *= 0.5;
                }
            } else {
                while (c > 2.0 * r && f > lo && cmax > lo && r < hi) {
                    f *= 0.5;
                    r *= 2.0;
                    c *= 0.5;
                    cmax *= 0.5;
                }
            }
            const double scaled = scale[i] * f;
            if (f != 1.0 && lo < scaled && scaled < hi) {
                scale[i] = scaled;
                const double g = 1.0 / f;
                for (int64_t k = 0; k < n; ++k) {
                    re[k * n + i] *= f;
                    if (im) im[k * n + i] *= f;
                }
                for (int64_t k = 0; k < n; ++k) {
                    re[i * n + k] *= g;
                    if (im) im[i * n + k] *= g;
                }
                changed = true;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Symmetric matrices: Householder tridiagonal form and implicit QR
// ---------------------------------------------------------------------------

namespace {

double dotRows(const double* __restrict x, const double* __restrict y, int64_t count) {
    return dotLanes(x, y, count);
}

// (x, y) := (c*x + s*y, c*y - s*x), element by element.
void rotateRows(double* __restrict x, double* __restrict y, double c, double s, int64_t count) {
    rotateLanes(x, y, c, s, count);
}

// 2-norm of x without overflow or harmful underflow.
double scaledNorm(const double* x, int64_t count) {
    double big = 0.0;
    for (int64_t i = 0; i < count; ++i) big = std::max(big, std::fabs(x[i]));
    if (big == 0.0) return 0.0;
    double sum = 0.0;
    for (int64_t i = 0; i < count; ++i) {
        const double t = x[i] / big;
        sum += t * t;
    }
    return big * std::sqrt(sum);
}

// Reduces the symmetric A (upper triangle read, row by row) to tridiagonal
// form T = Q^T*A*Q: d, e receive the diagonal and the superdiagonal; the
// reflection tails stay in row k after column k + 1, their coefficients in
// tau (n - 2 entries). work: 4n doubles. Each row of the trailing block
// passes through the cache once per step: the rank-2 update of one step and
// the product with the next step's reflection vector go together.
// Large matrices go through the first steps in panels of this many: each
// step's product with the trailing block reads it without writing it, the
// corrections of the panel's earlier steps come from their vectors, and the
// panel's rank-2 updates reach the trailing block at its end as matrix
// products.
constexpr int64_t kTridiagonalPanel = 32;
// Blocked steps while the trailing block has at least this many rows more
// than a panel; the rest one step at a time.
constexpr int64_t kTridiagonalBlockedRows = 160;

// A thread's panel vectors (count doubles), kept for its later calls; null
// when the memory cannot be had.
double* tridiagonalPanelBuffer(int64_t count) {
    thread_local ScratchDoubles buffer;
    return buffer.get(count);
}

void reduceSymmetricToTridiagonal(double* a, int64_t n, double* d, double* e, double* tau,
                                  double* work) {
    double* v = work;
    double* p = work + n;
    double* vNext = work + 2 * n;
    double* pNext = work + 3 * n;
    // The reflection of row k (false when its tail is zero: no transformation).
    auto reflect = [&](int64_t k, double* u) {
        double* x = a + k * n + (k + 1);
        const int64_t m = n - k - 1;
        const double alpha = x[0];
        const double tail = scaledNorm(x + 1, m - 1);
        if (tail == 0.0) {
            tau[k] = 0.0;
            e[k] = alpha;
            return false;
        }
        const double beta = -std::copysign(std::hypot(alpha, tail), alpha);
        tau[k] = (beta - alpha) / beta;
        const double f = 1.0 / (alpha - beta);
        for (int64_t i = 1; i < m; ++i) x[i] *= f;
        e[k] = beta;
        u[0] = 1.0;
        for (int64_t i = 1; i < m; ++i) u[i] = x[i];
        return true;
    };
    // q[i] += the contribution of row i of the trailing block (its part from
    // the diagonal on, `row`, m - i entries) to (trailing block)*u.
    auto productRow = [](const double* row, const double* u, double* q, int64_t i, int64_t m) {
        q[i] += row[0] * u[i] + dotRows(row + 1, u + i + 1, m - i - 1);
        subtractScaledRow(q + i + 1, row + 1, -u[i], m - i - 1);
    };
    int64_t start = 0;
    const int64_t panel = kTridiagonalPanel;
    double* const vw = n - 1 >= kTridiagonalBlockedRows + panel
                           ? tridiagonalPanelBuffer(2 * panel * n)
                           : nullptr;
    if (vw) {
        // Row j of V and of W: step j's v and w by column (entries from its
        // row k + 1 on). The trailing block (rows and columns after the
        // panel's last step) stays as it was at the panel's start until the
        // panel ends: A = A0 - V^T*W - W^T*V there.
        double* const V = vw;
        double* const W = vw + panel * n;
        for (int64_t k0 = 0; n - 1 - k0 >= kTridiagonalBlockedRows + panel; k0 += panel) {
            for (int64_t j = 0; j < panel; ++j) {
                const int64_t k = k0 + j;
                const int64_t m = n - k - 1;
                // Row k from the diagonal on, with the panel's earlier steps.
                double* row = a + k * n + k;
                for (int64_t i = 0; i < j; ++i) {
                    subtractScaledRow(row, W + i * n + k, V[i * n + k], m + 1);
                    subtractScaledRow(row, V + i * n + k, W[i * n + k], m + 1);
                }
                double* vj = V + j * n + (k + 1);
                double* wj = W + j * n + (k + 1);
                if (!reflect(k, vj)) {
                    for (int64_t i = 0; i < m; ++i) vj[i] = wj[i] = 0.0;
                    continue;
                }
                // p = (trailing block as it is now) * v: the stored block
                // (rows after k are untouched since the panel began) less
                // the earlier steps' V^T*W + W^T*V.
                for (int64_t i = 0; i < m; ++i) p[i] = 0.0;
                addSymmetricProduct(a + (k + 1) * n + (k + 1), n, vj, p, m);
                for (int64_t i = 0; i < j; ++i) {
                    const double* vi = V + i * n + (k + 1);
                    const double* wi = W + i * n + (k + 1);
                    subtractScaledRow(p, vi, dotRows(wi, vj, m), m);
                    subtractScaledRow(p, wi, dotRows(vi, vj, m), m);
                }
                const double t = tau[k];
                for (int64_t i = 0; i < m; ++i) p[i] *= t;
                const double kappa = 0.5 * t * dotRows(p, vj, m);
                for (int64_t i = 0; i < m; ++i) wj[i] = p[i] - kappa * vj[i];
            }
            // The trailing block's rank-2*panel update, by row blocks (the
            // entries left of the diagonal inside a block are never read).
            const int64_t r0 = k0 + panel;
            constexpr int64_t kRows = 64;
            for (int64_t i0 = r0; i0 < n; i0 += kRows) {
                const int64_t rows = std::min(kRows, n - i0);
                gemmReal(true, false, rows, n - i0, panel, -1.0, V + i0, n, W + i0, n, 1.0,
                         a + i0 * n + i0, n);
                gemmReal(true, false, rows, n - i0, panel, -1.0, W + i0, n, V + i0, n, 1.0,
                         a + i0 * n + i0, n);
            }
            start = r0;
        }
    }
    bool ready = false;  // v and p of this step made by the step before
    for (int64_t k = start; k + 2 < n; ++k) {
        const int64_t m = n - k - 1;
        double* first = a + (k + 1) * n + (k + 1);
        if (!ready) {
            if (!reflect(k, v)) continue;
            for (int64_t i = 0; i < m; ++i) p[i] = 0.0;
            for (int64_t i = 0; i < m; ++i) productRow(first + i * n + i, v, p, i, m);
        }
        ready = false;
        const double t = tau[k];
        for (int64_t i = 0; i < m; ++i) p[i] *= t;
        const double kappa = 0.5 * t * dotRows(p, v, m);
        double* w = p;
        for (int64_t i = 0; i < m; ++i) w[i] = p[i] - kappa * v[i];
        // A22 := A22 - v*w^T - w*v^T on and above the diagonal, the first
        // row first: the next reflection comes from it.
        subtractScaledRow(first, w, v[0], m);
        subtractScaledRow(first, v, w[0], m);
        const bool fuse = k + 3 < n && reflect(k + 1, vNext);
        if (fuse)
            for (int64_t i = 0; i + 1 < m; ++i) pNext[i] = 0.0;
        for (int64_t i = 1; i < m; ++i) {
            updateTridiagonalRow(first + i * n + i, w + i, v + i, v[i], w[i],
                                 fuse ? vNext + (i - 1) : nullptr,
                                 fuse ? pNext + (i - 1) : nullptr, m - i);
        }
        if (fuse) {
            std::swap(v, vNext);
            std::swap(p, pNext);
            ready = true;
        }
    }
    if (n >= 2) e[n - 2] = a[(n - 2) * n + (n - 1)];
    for (int64_t i = 0; i < n; ++i) d[i] = a[i * n + i];
}

}  // namespace

namespace {

// Implicit QR with Wilkinson shifts on the symmetric tridiagonal (d, e),
// the rotations applied to the rows of vt (and of vtIm when non-null, the
// imaginary parts of complex rows); then d ascending with the rows in step,
// and vt (vtIm) transposed, so that column k holds the vector of d[k].
// False after 30n steps.
// sqrt(a^2 + b^2) as the square root of the sum where neither square can
// overflow nor lose the result to underflow (within one rounding of the
// library's hypot, at a fraction of its cost); std::hypot elsewhere.
inline double rotationNorm(double a, double b) {
    const double big = std::max(std::fabs(a), std::fabs(b));
    if (big >= 0x1p-500 && big <= 0x1p+500) return std::sqrt(a * a + b * b);
    return std::hypot(a, b);
}

bool solveTridiagonalQR(double* d, double* e, int64_t n, double* vt, double* vtIm) {
    const double eps = 2.220446049250313e-16;
    int64_t hi = n - 1;
    int64_t iterations = 0;
    const int64_t limit = 30 * n;
    while (hi > 0) {
        for (int64_t i = 0; i < hi; ++i)
            if (std::fabs(e[i]) <= eps * (std::fabs(d[i]) + std::fabs(d[i + 1]))) e[i] = 0.0;
        if (e[hi - 1] == 0.0) {
            --hi;
            continue;
        }
        if (++iterations > limit) return false;
        int64_t lo = hi - 1;
        while (lo > 0 && e[lo - 1] != 0.0) --lo;
        const double g = e[hi - 1];
        const double dd = 0.5 * (d[hi - 1] - d[hi]);
        const double r0 = rotationNorm(dd, g);
        const double mu = d[hi] - g * (g / (dd + (dd >= 0.0 ? r0 : -r0)));
        double x = d[lo] - mu;
        double z = e[lo];
        for (int64_t k = lo; k < hi; ++k) {
            const double r = rotationNorm(x, z);
            const double c = r == 0.0 ? 1.0 : x / r;
            const double s = r == 0.0 ? 0.0 : z / r;
            if (k > lo) e[k - 1] = r;
            const double dk = d[k];
            const double ek = e[k];
            const double dk1 = d[k + 1];
            d[k] = c * c * dk + 2.0 * c * s * ek + s * s * dk1;
            d[k + 1] = s * s * dk - 2.0 * c * s * ek + c * c * dk1;
            e[k] = c * s * (dk1 - dk) + (c * c - s * s) * ek;
            if (k + 1 < hi) {
                x = e[k];
                z = s * e[k + 1];
                e[k + 1] = c * e[k + 1];
            }
            if (vt) rotateRows(vt + k * n, vt + (k + 1) * n, c, s, n);
            if (vtIm) rotateRows(vtIm + k * n, vtIm + (k + 1) * n, c, s, n);
        }
    }

    // Ascending order (selection, so that equal values keep their order).
    for (int64_t i = 0; i + 1 < n; ++i) {
        int64_t best = i;
        for (int64_t j = i + 1; j < n; ++j)
            if (d[j] < d[best]) best = j;
        if (best != i) {
            std::swap(d[i], d[best]);
            for (double* rows : {vt, vtIm}) {
                if (rows == nullptr) continue;
                for (int64_t j = 0; j < n; ++j) std::swap(rows[i * n + j], rows[best * n + j]);
            }
        }
    }
    for (double* rows : {vt, vtIm}) {
        if (rows == nullptr) continue;
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = i + 1; j < n; ++j) std::swap(rows[i * n + j], rows[j * n + i]);
    }
    return true;
}

bool symmetricEigenInRange(double* a, int64_t n, double* d, double* v, double* work) {
    double* e = work;
    double* tau = work + n;
    double* hv = work + 2 * n;
    for (int64_t i = 0; i < n; ++i) e[i] = 0.0;
    reduceSymmetricToTridiagonal(a, n, d, e, tau, work + 2 * n);

    // Rows of vt are the eigenvectors being formed: vt = Q^T to begin
    // with, Q = H_0*H_1*...*H_(n-3).
    double* vt = v;
    if (vt) {
        for (int64_t i = 0; i < n * n; ++i) vt[i] = 0.0;
        for (int64_t i = 0; i < n; ++i) vt[i * n + i] = 1.0;
        for (int64_t k = n - 3; k >= 0; --k) {
            if (tau[k] == 0.0) continue;
            const int64_t m = n - k - 1;
            hv[0] = 1.0;
            for (int64_t i = 1; i < m; ++i) hv[i] = a[k * n + (k + 1) + i];
            for (int64_t i = k + 1; i < n; ++i) {
                double* row = vt + i * n + (k + 1);
                const double s = tau[k] * dotRows(row, hv, m);
                subtractScaledRow(row, hv, s, m);
            }
        }
    }
    return solveTridiagonalQR(d, e, n, vt, nullptr);
}

}  // namespace

bool computeSymmetricEigenTridiagonal(double* a, int64_t n, double* d, double* v,
                                      double* work) {
    if (n <= 0) return false;
    double big = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t j = i; j < n; ++j) {
            const double x = a[i * n + j];
            if (!std::isfinite(x)) return false;
            big = std::max(big, std::fabs(x));
        }
    }
    const int k = safeScaleExponent(big);
    for (int64_t i = 0; i < n && k != 0; ++i) scaleByPowerOfTwo(a + i * n + i, n - i, k);
    if (!symmetricEigenInRange(a, n, d, v, work)) return false;
    scaleByPowerOfTwo(d, n, -k);
    return true;
}

bool computeHermitianEigen(double* aRe, double* aIm, int64_t n, double* d, double* vRe,
                           double* vIm, double* work) {
    if (n <= 0) return false;
    for (int64_t i = 0; i < n * n; ++i)
        if (!std::isfinite(aRe[i]) || !std::isfinite(aIm[i])) return false;
    const int k = safeScaleExponent(largestMagnitude(aRe, aIm, n * n));
    scaleByPowerOfTwo(aRe, n * n, k);
    scaleByPowerOfTwo(aIm, n * n, k);
    double* e = work;             // n
    double* phaseRe = work + n;   // n
    double* phaseIm = work + 2 * n;
    double* hessWork = work + 3 * n;  // 2n
    // A = Q*H*Q^H with H tridiagonal up to rounding; its off-diagonal pairs
    // are averaged, so that the tridiagonal T taken from H is exactly
    // Hermitian.
    reduceToHessenbergComplex(aRe, aIm, n, vRe, vIm, hessWork);
    for (int64_t i = 0; i < n; ++i) d[i] = aRe[i * n + i];
    // D = diag(phase) makes D^H*T*D real: its subdiagonal is |T(k+1, k)|.
    phaseRe[0] = 1.0;
    phaseIm[0] = 0.0;
    for (int64_t i = 0; i + 1 < n; ++i) {
        const double sr = 0.5 * (aRe[(i + 1) * n + i] + aRe[i * n + i + 1]);
        const double si = 0.5 * (aIm[(i + 1) * n + i] - aIm[i * n + i + 1]);
        const double m = std::hypot(sr, si);
        e[i] = m;
        const double pr = m > 0.0 ? sr / m : 1.0;
        const double pi = m > 0.0 ? si / m : 0.0;
        phaseRe[i + 1] = phaseRe[i] * pr - phaseIm[i] * pi;
        phaseIm[i + 1] = phaseRe[i] * pi + phaseIm[i] * pr;
    }
    if (n >= 1) e[n - 1] = 0.0;
    if (vRe) {
        // The rows of vt are the columns of Q*D: V = Q*D*Z with Z the
        // rotations of the tridiagonal iteration.
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = 0; j < n; ++j) {
                const double qr = vRe[i * n + j];
                const double qi = vIm[i * n + j];
                vRe[i * n + j] = qr * phaseRe[j] - qi * phaseIm[j];
                vIm[i * n + j] = qr * phaseIm[j] + qi * phaseRe[j];
            }
        }
        for (int64_t i = 0; i < n; ++i) {
            for (int64_t j = i + 1; j < n; ++j) {
                std::swap(vRe[i * n + j], vRe[j * n + i]);
                std::swap(vIm[i * n + j], vIm[j * n + i]);
            }
        }
    }
    if (!solveTridiagonalQR(d, e, n, vRe, vRe ? vIm : nullptr)) return false;
    scaleByPowerOfTwo(d, n, -k);
    return true;
}

}  // namespace zem
