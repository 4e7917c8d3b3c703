// The matrix product, cache-blocked.
//
// op(B) is cut into panels of kKc rows by kNc columns and op(A) into blocks of
// kMc rows by kKc columns; each is copied ("packed") into a per-thread buffer
// so that the micro-kernel reads both with unit stride: A in slivers of MR
// rows (MR values for each step of the inner dimension), B in slivers of NR
// columns. The micro-kernel keeps an MR-by-NR tile of C in registers over the
// whole inner dimension of the panel and adds alpha times it to C at the end.
//
// Three micro-kernels, chosen at run time: 12-by-16 on 512-bit lanes for
// processors with AVX-512, 6-by-8 on 256-bit lanes for processors that have
// AVX2 and FMA (both with fused multiply-adds and the same blocks, so that
// every element of C is the same chain of operations on both), and 4-by-4
// on 128-bit lanes (SSE2 on every x86-64; the compiler's generic vectors
// elsewhere) with separate multiplications and additions. Products too small
// to pay for the packing, and calls on a thread whose buffer could not be
// had, take the plain loop.

#include "kernels/gemm.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#define ZEM_GEMM_X86 1
#include <immintrin.h>
#endif

namespace zem {

namespace {

constexpr int64_t kKc = 256;   // inner dimension of a packed panel
constexpr int64_t kMc = 96;    // rows of a packed block of A (multiple of 6 and 4)
constexpr int64_t kNc = 1024;  // columns of a packed panel of B (multiple of 8 and 4)
// Below this many multiply-adds the plain loop is as fast.
constexpr int64_t kPlainWork = 16 * 16 * 16;
// Rows of the 512-bit micro-kernel's tile (its columns are 16).
constexpr int kWideRows = 12;

std::atomic<int> gForcedPath{0};  // GemmPath as int

// ---------------------------------------------------------------------------
// The plain loop: the reference form of the product, also the fallback.

void gemmPlain(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha,
               const double* a, int64_t lda, const double* b, int64_t ldb, double* c,
               int64_t ldc) {
    for (int64_t i = 0; i < m; ++i) {
        double* ci = c + i * ldc;
        for (int64_t p = 0; p < k; ++p) {
            const double aip = alpha * (transA ? a[p * lda + i] : a[i * lda + p]);
            if (transB) {
                for (int64_t j = 0; j < n; ++j) ci[j] += aip * b[j * ldb + p];
            } else {
                const double* bp = b + p * ldb;
                for (int64_t j = 0; j < n; ++j) ci[j] += aip * bp[j];
            }
        }
    }
}

// C := beta * C (beta == 0: zeros, whatever C held).
void scaleC(int64_t m, int64_t n, double beta, double* c, int64_t ldc) {
    if (beta == 1.0) return;
    for (int64_t i = 0; i < m; ++i) {
        double* ci = c + i * ldc;
        if (beta == 0.0) {
            for (int64_t j = 0; j < n; ++j) ci[j] = 0.0;
        } else {
            for (int64_t j = 0; j < n; ++j) ci[j] *= beta;
        }
    }
}

// ---------------------------------------------------------------------------
// Packing. A block of op(A) (mc-by-kc from (i0, p0)) becomes slivers of mr
// rows: sliver s holds, for p = 0..kc-1, the mr values op(A)(i0+s*mr+r, p0+p),
// zeros past the last row. A panel of op(B) (kc-by-nc from (p0, j0)) becomes
// slivers of nr columns in the same way.

// Copies a sliver row of 4, 6, 8, 12 or 16 values (a fixed count, so that
// the compiler moves it with a few vector loads and stores).
inline void copySliver(double* out, const double* src, int64_t count) {
    if (count == 16) {
        std::memcpy(out, src, 16 * sizeof(double));
    } else if (count == 12) {
        std::memcpy(out, src, 12 * sizeof(double));
    } else if (count == 8) {
        for (int q = 0; q < 8; ++q) out[q] = src[q];
    } else if (count == 6) {
        for (int q = 0; q < 6; ++q) out[q] = src[q];
    } else if (count == 4) {
        for (int q = 0; q < 4; ++q) out[q] = src[q];
    } else {
        for (int64_t q = 0; q < count; ++q) out[q] = src[q];
    }
}

void packA(bool transA, const double* a, int64_t lda, int64_t i0, int64_t p0, int64_t mc,
           int64_t kc, int64_t mr, double* out) {
    for (int64_t s = 0; s < mc; s += mr) {
        const int64_t rows = mc - s < mr ? mc - s : mr;
        if (transA && rows == mr) {
            for (int64_t p = 0; p < kc; ++p) {
                copySliver(out, a + (p0 + p) * lda + i0 + s, mr);
                out += mr;
            }
        } else if (transA) {
            for (int64_t p = 0; p < kc; ++p) {
                const double* src = a + (p0 + p) * lda + i0 + s;
                int64_t r = 0;
                for (; r < rows; ++r) out[r] = src[r];
                for (; r < mr; ++r) out[r] = 0.0;
                out += mr;
            }
        } else if (rows == 4 && mr == 4) {
            const double* s0 = a + (i0 + s) * lda + p0;
            for (int64_t p = 0; p < kc; ++p) {
                out[0] = s0[p];
                out[1] = s0[lda + p];
                out[2] = s0[2 * lda + p];
                out[3] = s0[3 * lda + p];
                out += 4;
            }
            continue;
        } else if (rows == kWideRows && mr == kWideRows) {
            const double* s0 = a + (i0 + s) * lda + p0;
            for (int64_t p = 0; p < kc; ++p) {
                for (int r = 0; r < kWideRows; ++r) out[r] = s0[r * lda + p];
                out += kWideRows;
            }
            continue;
        } else if (rows == 6 && mr == 6) {
            const double* s0 = a + (i0 + s) * lda + p0;
            for (int64_t p = 0; p < kc; ++p) {
                out[0] = s0[p];
                out[1] = s0[lda + p];
                out[2] = s0[2 * lda + p];
                out[3] = s0[3 * lda + p];
                out[4] = s0[4 * lda + p];
                out[5] = s0[5 * lda + p];
                out += 6;
            }
            continue;
        } else {
            for (int64_t r = 0; r < rows; ++r) {
                const double* src = a + (i0 + s + r) * lda + p0;
                for (int64_t p = 0; p < kc; ++p) out[p * mr + r] = src[p];
            }
            for (int64_t r = rows; r < mr; ++r) {
                for (int64_t p = 0; p < kc; ++p) out[p * mr + r] = 0.0;
            }
            out += kc * mr;
        }
    }
}

void packB(bool transB, const double* b, int64_t ldb, int64_t p0, int64_t j0, int64_t kc,
           int64_t nc, int64_t nr, double* out) {
    for (int64_t s = 0; s < nc; s += nr) {
        const int64_t cols = nc - s < nr ? nc - s : nr;
        if (transB) {
            for (int64_t q = 0; q < cols; ++q) {
                const double* src = b + (j0 + s + q) * ldb + p0;
                for (int64_t p = 0; p < kc; ++p) out[p * nr + q] = src[p];
            }
            for (int64_t q = cols; q < nr; ++q) {
                for (int64_t p = 0; p < kc; ++p) out[p * nr + q] = 0.0;
            }
            out += kc * nr;
        } else if (cols == nr) {
            for (int64_t p = 0; p < kc; ++p) {
                copySliver(out, b + (p0 + p) * ldb + j0 + s, nr);
                out += nr;
            }
        } else {
            for (int64_t p = 0; p < kc; ++p) {
                const double* src = b + (p0 + p) * ldb + j0 + s;
                int64_t q = 0;
                for (; q < cols; ++q) out[q] = src[q];
                for (; q < nr; ++q) out[q] = 0.0;
                out += nr;
            }
        }
    }
}

// Adds alpha times the rows-by-cols corner of an mr-by-nr tile (row by row,
// row length nr) to C; with overwrite (alpha is then 1) stores it instead.
void addTile(const double* tile, int64_t nr, int64_t rows, int64_t cols, double alpha,
             bool overwrite, double* c, int64_t ldc) {
    for (int64_t r = 0; r < rows; ++r) {
        double* cr = c + r * ldc;
        const double* tr = tile + r * nr;
        if (overwrite) {
            for (int64_t q = 0; q < cols; ++q) cr[q] = tr[q];
        } else if (alpha == 1.0) {
            for (int64_t q = 0; q < cols; ++q) cr[q] += tr[q];
        } else {
            for (int64_t q = 0; q < cols; ++q) cr[q] += alpha * tr[q];
        }
    }
}

// ---------------------------------------------------------------------------
// Micro-kernels: C(rows-by-cols tile) += alpha * sum_p a[p*MR + r] * b[p*NR + q].

typedef double Vec2 __attribute__((vector_size(16)));

inline Vec2 load2(const double* p) {
    Vec2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store2(double* p, Vec2 v) { std::memcpy(p, &v, sizeof v); }

void kernel4x4(int64_t kc, const double* __restrict a, const double* __restrict b, double* c,
               int64_t ldc, double alpha, bool overwrite, int64_t rows, int64_t cols) {
    Vec2 c00 = {0, 0}, c01 = {0, 0}, c10 = {0, 0}, c11 = {0, 0};
    Vec2 c20 = {0, 0}, c21 = {0, 0}, c30 = {0, 0}, c31 = {0, 0};
    for (int64_t p = 0; p < kc; ++p) {
        const Vec2 b0 = load2(b);
        const Vec2 b1 = load2(b + 2);
        const Vec2 a0 = {a[0], a[0]};
        const Vec2 a1 = {a[1], a[1]};
        const Vec2 a2 = {a[2], a[2]};
        const Vec2 a3 = {a[3], a[3]};
        c00 += a0 * b0;
        c01 += a0 * b1;
        c10 += a1 * b0;
        c11 += a1 * b1;
        c20 += a2 * b0;
        c21 += a2 * b1;
        c30 += a3 * b0;
        c31 += a3 * b1;
        a += 4;
        b += 4;
    }
    double tile[16];
    store2(tile + 0, c00);
    store2(tile + 2, c01);
    store2(tile + 4, c10);
    store2(tile + 6, c11);
    store2(tile + 8, c20);
    store2(tile + 10, c21);
    store2(tile + 12, c30);
    store2(tile + 14, c31);
    addTile(tile, 4, rows, cols, alpha, overwrite, c, ldc);
}

#ifdef ZEM_GEMM_X86
__attribute__((target("avx2,fma"))) void kernel6x8(int64_t kc, const double* __restrict a,
                                                   const double* __restrict b, double* c,
                                                   int64_t ldc, double alpha, bool overwrite,
                                                   int64_t rows, int64_t cols) {
    __m256d c00 = _mm256_setzero_pd(), c01 = _mm256_setzero_pd();
    __m256d c10 = _mm256_setzero_pd(), c11 = _mm256_setzero_pd();
    __m256d c20 = _mm256_setzero_pd(), c21 = _mm256_setzero_pd();
    __m256d c30 = _mm256_setzero_pd(), c31 = _mm256_setzero_pd();
    __m256d c40 = _mm256_setzero_pd(), c41 = _mm256_setzero_pd();
    __m256d c50 = _mm256_setzero_pd(), c51 = _mm256_setzero_pd();
    for (int64_t p = 0; p < kc; ++p) {
        const __m256d b0 = _mm256_loadu_pd(b);
        const __m256d b1 = _mm256_loadu_pd(b + 4);
        __m256d x = _mm256_broadcast_sd(a + 0);
        c00 = _mm256_fmadd_pd(x, b0, c00);
        c01 = _mm256_fmadd_pd(x, b1, c01);
        x = _mm256_broadcast_sd(a + 1);
        c10 = _mm256_fmadd_pd(x, b0, c10);
        c11 = _mm256_fmadd_pd(x, b1, c11);
        x = _mm256_broadcast_sd(a + 2);
        c20 = _mm256_fmadd_pd(x, b0, c20);
        c21 = _mm256_fmadd_pd(x, b1, c21);
        x = _mm256_broadcast_sd(a + 3);
        c30 = _mm256_fmadd_pd(x, b0, c30);
        c31 = _mm256_fmadd_pd(x, b1, c31);
        x = _mm256_broadcast_sd(a + 4);
        c40 = _mm256_fmadd_pd(x, b0, c40);
        c41 = _mm256_fmadd_pd(x, b1, c41);
        x = _mm256_broadcast_sd(a + 5);
        c50 = _mm256_fmadd_pd(x, b0, c50);
        c51 = _mm256_fmadd_pd(x, b1, c51);
        a += 6;
        b += 8;
    }
    if (rows == 6 && cols == 8) {
        const __m256d al = _mm256_set1_pd(alpha);
        const bool one = alpha == 1.0;
#define ZEM_GEMM_ROW(r, v0, v1)                                                             \
    {                                                                                       \
        double* cr = c + (r) * ldc;                                                         \
        const __m256d s0 = one ? (v0) : _mm256_mul_pd(al, (v0));                            \
        const __m256d s1 = one ? (v1) : _mm256_mul_pd(al, (v1));                            \
        if (overwrite) {                                                                    \
            _mm256_storeu_pd(cr, s0);                                                       \
            _mm256_storeu_pd(cr + 4, s1);                                                   \
        } else {                                                                            \
            _mm256_storeu_pd(cr, _mm256_add_pd(_mm256_loadu_pd(cr), s0));                   \
            _mm256_storeu_pd(cr + 4, _mm256_add_pd(_mm256_loadu_pd(cr + 4), s1));           \
        }                                                                                   \
    }
        ZEM_GEMM_ROW(0, c00, c01)
        ZEM_GEMM_ROW(1, c10, c11)
        ZEM_GEMM_ROW(2, c20, c21)
        ZEM_GEMM_ROW(3, c30, c31)
        ZEM_GEMM_ROW(4, c40, c41)
        ZEM_GEMM_ROW(5, c50, c51)
#undef ZEM_GEMM_ROW
        return;
    }
    double tile[48];
    _mm256_storeu_pd(tile + 0, c00);
    _mm256_storeu_pd(tile + 4, c01);
    _mm256_storeu_pd(tile + 8, c10);
    _mm256_storeu_pd(tile + 12, c11);
    _mm256_storeu_pd(tile + 16, c20);
    _mm256_storeu_pd(tile + 20, c21);
    _mm256_storeu_pd(tile + 24, c30);
    _mm256_storeu_pd(tile + 28, c31);
    _mm256_storeu_pd(tile + 32, c40);
    _mm256_storeu_pd(tile + 36, c41);
    _mm256_storeu_pd(tile + 40, c50);
    _mm256_storeu_pd(tile + 44, c51);
    addTile(tile, 8, rows, cols, alpha, overwrite, c, ldc);
}
#endif

#ifdef ZEM_GEMM_X86
// MR rows by 16 columns on 512-bit lanes with fused multiply-adds: 2*MR
// accumulators of the 32 registers, the two vectors of B and the broadcast
// of A (read by the multiply-add itself) beside them. Each element of the
// tile is the same chain of fused multiply-adds over p as on 256-bit lanes.
template <int MR>
__attribute__((target("avx512f"), always_inline)) inline void kernelWide16(
    int64_t kc, const double* __restrict a, const double* __restrict b, double* c, int64_t ldc,
    double alpha, bool overwrite, int64_t rows, int64_t cols) {
    __m512d acc[MR][2];
#pragma GCC unroll 16
    for (int r = 0; r < MR; ++r) {
        acc[r][0] = _mm512_setzero_pd();
        acc[r][1] = _mm512_setzero_pd();
    }
    for (int64_t p = 0; p < kc; ++p) {
        const __m512d b0 = _mm512_loadu_pd(b);
        const __m512d b1 = _mm512_loadu_pd(b + 8);
#pragma GCC unroll 16
        for (int r = 0; r < MR; ++r) {
            const __m512d x = _mm512_set1_pd(a[r]);
            acc[r][0] = _mm512_fmadd_pd(x, b0, acc[r][0]);
            acc[r][1] = _mm512_fmadd_pd(x, b1, acc[r][1]);
        }
        a += MR;
        b += 16;
    }
    const __m512d al = _mm512_set1_pd(alpha);
    const bool one = alpha == 1.0;
    if (rows == MR && cols == 16) {
#pragma GCC unroll 16
        for (int r = 0; r < MR; ++r) {
            double* cr = c + r * ldc;
            const __m512d s0 = one ? acc[r][0] : _mm512_mul_pd(al, acc[r][0]);
            const __m512d s1 = one ? acc[r][1] : _mm512_mul_pd(al, acc[r][1]);
            if (overwrite) {
                _mm512_storeu_pd(cr, s0);
                _mm512_storeu_pd(cr + 8, s1);
            } else {
                _mm512_storeu_pd(cr, _mm512_add_pd(_mm512_loadu_pd(cr), s0));
                _mm512_storeu_pd(cr + 8, _mm512_add_pd(_mm512_loadu_pd(cr + 8), s1));
            }
        }
        return;
    }
    // A partial tile: the columns past cols are masked off, so that nothing
    // beyond C's corner is read or written.
    const __mmask8 m0 = __mmask8(cols >= 8 ? 0xff : (1u << cols) - 1u);
    const __mmask8 m1 = __mmask8(cols >= 16 ? 0xff : cols <= 8 ? 0u : (1u << (cols - 8)) - 1u);
    for (int r = 0; r < MR; ++r) {
        if (r >= rows) break;
        double* cr = c + r * ldc;
        const __m512d s0 = one ? acc[r][0] : _mm512_mul_pd(al, acc[r][0]);
        const __m512d s1 = one ? acc[r][1] : _mm512_mul_pd(al, acc[r][1]);
        if (overwrite) {
            _mm512_mask_storeu_pd(cr, m0, s0);
            _mm512_mask_storeu_pd(cr + 8, m1, s1);
        } else {
            _mm512_mask_storeu_pd(cr, m0, _mm512_add_pd(_mm512_maskz_loadu_pd(m0, cr), s0));
            _mm512_mask_storeu_pd(cr + 8, m1,
                                  _mm512_add_pd(_mm512_maskz_loadu_pd(m1, cr + 8), s1));
        }
    }
}

__attribute__((target("avx512f"))) void kernel12x16(int64_t kc, const double* __restrict a,
                                                    const double* __restrict b, double* c,
                                                    int64_t ldc, double alpha, bool overwrite,
                                                    int64_t rows, int64_t cols) {
    kernelWide16<kWideRows>(kc, a, b, c, ldc, alpha, overwrite, rows, cols);
}
#endif

typedef void (*MicroKernel)(int64_t, const double*, const double*, double*, int64_t, double,
                            bool, int64_t, int64_t);

bool haveAvx512() {
#ifdef ZEM_GEMM_X86
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f");
    }();
    return have;
#else
    return false;
#endif
}

bool haveWideLanes() {
#ifdef ZEM_GEMM_X86
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return have;
#else
    return false;
#endif
}

// ---------------------------------------------------------------------------
// The per-thread packing buffer: made on a thread's first packed product,
// kept until the thread ends.

// How a path cuts the product: the micro-kernel's tile (mr-by-nr), the
// rows of a packed block of A (mc, a multiple of mr), the inner dimension
// (kc) and the columns of a packed panel of B (nc, a multiple of nr).
struct Blocking {
    int64_t mr, nr, mc, kc, nc;
};
constexpr Blocking kBlockingNarrow{4, 4, kMc, kKc, kNc};
constexpr Blocking kBlockingWide{6, 8, kMc, kKc, kNc};
constexpr Blocking kBlockingAvx512{kWideRows, 16, kMc, kKc, kNc};

constexpr int64_t bufferDoubles(const Blocking& b) { return b.kc * (b.mc + b.nc); }
constexpr int64_t kBufferDoubles =
    bufferDoubles(kBlockingAvx512) > kKc * (kMc + kNc) ? bufferDoubles(kBlockingAvx512)
                                                        : kKc * (kMc + kNc);
static_assert(kBlockingAvx512.mc % kBlockingAvx512.mr == 0 &&
                  kBlockingAvx512.nc % kBlockingAvx512.nr == 0,
              "blocks hold whole tiles");

struct PackBuffer {
    double* data = nullptr;
    bool tried = false;
    ~PackBuffer() { ::operator delete[](data, std::align_val_t(64), std::nothrow); }
};

double* threadPackBuffer() {
    thread_local PackBuffer buffer;
    if (!buffer.tried) {
        buffer.tried = true;
        buffer.data = static_cast<double*>(::operator new[](
            size_t(kBufferDoubles) * sizeof(double), std::align_val_t(64), std::nothrow));
    }
    return buffer.data;
}

void gemmPacked(MicroKernel kernel, const Blocking& blk, bool transA, bool transB, int64_t m,
                int64_t n, int64_t k, double alpha, const double* a, int64_t lda,
                const double* b, int64_t ldb, double* c, int64_t ldc, bool cleared,
                double* buffer) {
    // cleared (beta 0, alpha 1): the first inner panel stores its tiles
    // instead of adding them, so C is never read (one pass over it less).
    const int64_t mr = blk.mr, nr = blk.nr;
    double* packedA = buffer;
    double* packedB = buffer + blk.kc * blk.mc;
    for (int64_t j0 = 0; j0 < n; j0 += blk.nc) {
        const int64_t nc = n - j0 < blk.nc ? n - j0 : blk.nc;
        for (int64_t p0 = 0; p0 < k; p0 += blk.kc) {
            const int64_t kc = k - p0 < blk.kc ? k - p0 : blk.kc;
            packB(transB, b, ldb, p0, j0, kc, nc, nr, packedB);
            for (int64_t i0 = 0; i0 < m; i0 += blk.mc) {
                const int64_t mc = m - i0 < blk.mc ? m - i0 : blk.mc;
                packA(transA, a, lda, i0, p0, mc, kc, mr, packedA);
                for (int64_t js = 0; js < nc; js += nr) {
                    const int64_t cols = nc - js < nr ? nc - js : nr;
                    const double* bs = packedB + js * kc;
                    for (int64_t is = 0; is < mc; is += mr) {
                        const int64_t rows = mc - is < mr ? mc - is : mr;
                        kernel(kc, packedA + is * kc, bs, c + (i0 + is) * ldc + j0 + js, ldc,
                               alpha, cleared && p0 == 0, rows, cols);
                    }
                }
            }
        }
    }
}

}  // namespace

void setGemmPath(GemmPath path) { gForcedPath.store(int(path), std::memory_order_relaxed); }

GemmPath activeGemmPath() {
    GemmPath forced = GemmPath(gForcedPath.load(std::memory_order_relaxed));
    if (forced == GemmPath::kAvx512 && !haveAvx512()) forced = GemmPath::kWide;
    if (forced == GemmPath::kWide && !haveWideLanes()) return GemmPath::kNarrow;
    if (forced != GemmPath::kAuto) return forced;
    if (haveAvx512()) return GemmPath::kAvx512;
    return haveWideLanes() ? GemmPath::kWide : GemmPath::kNarrow;
}

const char* gemmPathName(GemmPath path) {
    switch (path) {
        case GemmPath::kAuto: return "auto";
        case GemmPath::kAvx512: return "avx512";
        case GemmPath::kWide: return "avx2";
        case GemmPath::kNarrow: return "sse2";
        case GemmPath::kPlain: return "plain";
    }
    return "?";
}

void gemmReal(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha,
              const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c,
              int64_t ldc) {
    if (m <= 0 || n <= 0) return;
    if (alpha == 0.0 || k <= 0) {
        scaleC(m, n, beta, c, ldc);
        return;
    }
    const GemmPath path = activeGemmPath();
    const bool forced = GemmPath(gForcedPath.load(std::memory_order_relaxed)) != GemmPath::kAuto;
    double* buffer = nullptr;
    // m*n*k is compared without overflow: each factor is checked first.
    const bool small = m < 4 || n < 4 || (m < kPlainWork && n < kPlainWork && k < kPlainWork &&
                                          m * n * k < kPlainWork);
    if (path != GemmPath::kPlain && (forced || !small)) buffer = threadPackBuffer();
    if (buffer == nullptr) {
        scaleC(m, n, beta, c, ldc);
        gemmPlain(transA, transB, m, n, k, alpha, a, lda, b, ldb, c, ldc);
        return;
    }
    // With beta 0 and alpha 1 the first inner panel writes C outright.
    const bool cleared = beta == 0.0 && alpha == 1.0;
    if (!cleared) scaleC(m, n, beta, c, ldc);
#ifdef ZEM_GEMM_X86
    if (path == GemmPath::kAvx512) {
        gemmPacked(kernel12x16, kBlockingAvx512, transA, transB, m, n, k, alpha, a, lda, b, ldb,
                   c, ldc, cleared, buffer);
        return;
    }
    if (path == GemmPath::kWide) {
        gemmPacked(kernel6x8, kBlockingWide, transA, transB, m, n, k, alpha, a, lda, b, ldb, c,
                   ldc, cleared, buffer);
        return;
    }
#endif
    gemmPacked(kernel4x4, kBlockingNarrow, transA, transB, m, n, k, alpha, a, lda, b, ldb, c,
               ldc, cleared, buffer);
}

}  // namespace zem
