// Chained small reflections and tiled transposes (see reflect_chain.h),
// with code for processors with 512-bit and 256-bit registers picked at
// run time. Every lane does the scalar operations in the scalar order (no
// fused multiply-adds), so all paths give the same bits.

#include "kernels/reflect_chain.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "kernels/lanes.h"

namespace zem {

namespace {

// Applies a run of m small reflections to columns c0 up to c1 of an array y stored by rows, where
// reflection j mixes rows j, j+1 and j+2, and also copies matrices into transposed form. The chain
// entry points wrap their numbers in a step type that supplies the arithmetic; runChain splits the
// columns, runChainOnce picks the code path, and chainGroups and chainScalar walk down the rows.
// Chains and transposes share one process-wide path setting, combined with a processor check made
// once. Lanes8 is eight doubles whatever the register width, so one body can be compiled for each
// path.
typedef double Lanes8 __attribute__((vector_size(64)));

inline void splat(double& out, double s) { out = s; }
inline void splat(Lanes8& out, double s) { out = Lanes8{s, s, s, s, s, s, s, s}; }

// The arithmetic of one reflection on three (a0, a1, a2) or two (a0, a1)
// values, for vectors or plain doubles; coef gathers the reflection's
// numbers once for all the columns it is applied to.
struct HouseholderStep {
    // Two numbers per reflection, v[2j] and v[2j+1]; the leading entry of the reflection vector is
    // an implied 1 and is not stored.
    const double* v;
    const double* tau;
    template <class V>
    struct Coef {
        V v0, v1, tau;
        // Copies each number into every lane, so one reflection acts alike on all the columns held
        // in a vector.
        Coef(const HouseholderStep& st, int64_t j) {
            splat(v0, st.v[2 * j]);
            splat(v1, st.v[2 * j + 1]);
            splat(tau, st.tau[j]);
        }
    };
    template <class V>
    static void three(const Coef<V>& k, V& a0, V& a1, V& a2) {
        // Forms s = tau * (a0 + v0*a1 + v1*a2), then subtracts s times (1, v0, v1). With v0 = 1,
        // v1 = 0, tau = 1 and values (3, 1, 5), s is 4 and the result is (-1, -3, 5). The sum is
        // built one term at a time because regrouping it would change the rounding.
        V s = a0;
        s += k.v0 * a1;
        s += k.v1 * a2;
        s = k.tau * s;
        a0 -= s;
        a1 -= s * k.v0;
        a2 -= s * k.v1;
    }
    template <class V>
    static void two(const Coef<V>& k, V& a0, V& a1) {
        V s = a0;
        s += k.v0 * a1;
        s = k.tau * s;
        a0 -= s;
        a1 -= s * k.v0;
    }
};

// Coefficients shared by the row and column steps below, which use the same five numbers in
// swapped roles.
template <class V>
struct ShiftCoef {
    V x, y, z, q, r;
    template <class Step>
    ShiftCoef(const Step& st, int64_t j) {
        const ShiftReflector& f = st.f[j];
        splat(x, f.x);
        splat(y, f.y);
        splat(z, f.z);
        splat(q, f.q);
        splat(r, f.r);
    }
};

// Subtracts p * (x, y, z), where p = a0 + q*a1 + r*a2. The weight of a0 in the sum is an implied
// 1.
struct ShiftRowStep {
    const ShiftReflector* f;
    template <class V>
    using Coef = ShiftCoef<V>;
    template <class V>
    static void three(const Coef<V>& k, V& a0, V& a1, V& a2) {
        V p = a0 + k.q * a1;
        p += k.r * a2;
        a2 -= p * k.z;
        a1 -= p * k.y;
        a0 -= p * k.x;
    }
    template <class V>
    static void two(const Coef<V>& k, V& a0, V& a1) {
        // The two-value form leaves out z and r, as there is no third value for them to act on.
        const V p = a0 + k.q * a1;
        a1 -= p * k.y;
        a0 -= p * k.x;
    }
};

// The transpose of ShiftRowStep: x, y, z now weight the sum and (1, q, r) scales what is
// subtracted. That is why a0 loses p itself, without a multiplication.
struct ShiftColumnStep {
    const ShiftReflector* f;
    template <class V>
    using Coef = ShiftCoef<V>;
    template <class V>
    static void three(const Coef<V>& k, V& a0, V& a1, V& a2) {
        V p = k.x * a0 + k.y * a1;
        p += k.z * a2;
        a2 -= p * k.r;
        a1 -= p * k.q;
        a0 -= p;
    }
    template <class V>
    static void two(const Coef<V>& k, V& a0, V& a1) {
        const V p = k.x * a0 + k.y * a1;
        a1 -= p * k.q;
        a0 -= p;
    }
};

// kGroups independent chains of eight columns in flight.
template <class Step, int kGroups>
__attribute__((always_inline)) inline int64_t chainGroups(double* y, int64_t ld, int64_t m,
                                                          const Step& step, bool lastShort,
                                                          int64_t c, int64_t c1) {
    // A short last reflection touches two rows instead of three, so it is kept out of the main
    // loop. With m = 3 the chain covers rows 0 to 4, or rows 0 to 3 when lastShort is set.
    const int64_t full = lastShort ? m - 1 : m;
    // Takes only whole batches of 8 * kGroups columns and returns the first column not done, so a
    // caller can go on from there with a smaller batch.
    for (; c + 8 * kGroups <= c1; c += 8 * kGroups) {
        Lanes8 x0[kGroups];
        Lanes8 x1[kGroups];
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            // memcpy is used because y + c need not have the 64-byte alignment that a Lanes8
            // access would assume.
            std::memcpy(&x0[g], y + c + 8 * g, sizeof(Lanes8));
            std::memcpy(&x1[g], y + ld + c + 8 * g, sizeof(Lanes8));
        }
        // On entry to step j, x0 and x1 hold rows j and j+1 with all earlier reflections applied.
        // Only row j+2 has to be loaded and only row j stored, so the overlapping rows stay in
        // registers between steps.
        for (int64_t j = 0; j < full; ++j) {
            const typename Step::template Coef<Lanes8> k(step, j);
            double* row = y + j * ld + c;
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) {
                Lanes8 x2;
                std::memcpy(&x2, row + 2 * ld + 8 * g, sizeof x2);
                Step::three(k, x0[g], x1[g], x2);
                // Row j is final here, since later reflections start at row j+1 or below.
                std::memcpy(row + 8 * g, &x0[g], sizeof(Lanes8));
                // Slides the window down one row. The updated x1 and x2 must be carried on,
                // because memory still holds their old values.
                x0[g] = x1[g];
                x1[g] = x2;
            }
        }
        // Acts on rows m-1 and m, which are already in x0 and x1; row m+1 is neither read nor
        // written, so it need not exist.
        if (lastShort) {
            const typename Step::template Coef<Lanes8> k(step, m - 1);
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) Step::two(k, x0[g], x1[g]);
        }
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            // The last two rows of the window have not been stored yet. For m = 1 with lastShort,
            // full is 0 and these are rows 0 and 1.
            std::memcpy(y + full * ld + c + 8 * g, &x0[g], sizeof(Lanes8));
            std::memcpy(y + (full + 1) * ld + c + 8 * g, &x1[g], sizeof(Lanes8));
        }
    }
    return c;
}

template <class Step>
__attribute__((always_inline)) inline void chainScalar(double* y, int64_t ld, int64_t m,
                                                       const Step& step, bool lastShort,
                                                       int64_t c, int64_t c1) {
    const int64_t full = lastShort ? m - 1 : m;
    // The same sliding window for one column at a time, used for columns that do not fill a
    // vector.
    for (; c < c1; ++c) {
        double x0 = y[c];
        double x1 = y[ld + c];
        for (int64_t j = 0; j < full; ++j) {
            double x2 = y[(j + 2) * ld + c];
            Step::three(typename Step::template Coef<double>(step, j), x0, x1, x2);
            y[j * ld + c] = x0;
            x0 = x1;
            x1 = x2;
        }
        if (lastShort) Step::two(typename Step::template Coef<double>(step, m - 1), x0, x1);
        y[full * ld + c] = x0;
        y[(full + 1) * ld + c] = x1;
    }
}

// Eight chains where the processor has 32 vector registers, four elsewhere.
#ifdef ZEM_WIDE_LANES
template <class Step>
__attribute__((target("avx512f"))) void chainWide(double* y, int64_t ld, int64_t m, Step step,
                                                  bool lastShort, int64_t c0, int64_t c1) {
    // The always_inline bodies are compiled into this function and so take on its target
    // instruction set. Columns go 64 at a time, then 8, then singly: 100 columns split into 64, 32
    // and 4.
    int64_t c = chainGroups<Step, 8>(y, ld, m, step, lastShort, c0, c1);
    c = chainGroups<Step, 1>(y, ld, m, step, lastShort, c, c1);
    chainScalar(y, ld, m, step, lastShort, c, c1);
}

template <class Step>
__attribute__((target("avx2"))) void chainAvx2(double* y, int64_t ld, int64_t m, Step step,
                                               bool lastShort, int64_t c0, int64_t c1) {
    int64_t c = chainGroups<Step, 4>(y, ld, m, step, lastShort, c0, c1);
    c = chainGroups<Step, 1>(y, ld, m, step, lastShort, c, c1);
    chainScalar(y, ld, m, step, lastShort, c, c1);
}
#endif

// Has no target attribute, so it uses only the instructions the whole build allows and can run
// where neither of the other paths can.
template <class Step>
void chainPlain(double* y, int64_t ld, int64_t m, Step step, bool lastShort, int64_t c0,
                int64_t c1) {
    int64_t c = chainGroups<Step, 4>(y, ld, m, step, lastShort, c0, c1);
    c = chainGroups<Step, 1>(y, ld, m, step, lastShort, c, c1);
    chainScalar(y, ld, m, step, lastShort, c, c1);
}

// Holds a ChainPath as an int. Relaxed access is enough, as no other data is published through it.
std::atomic<int> gForcedPath{int(ChainPath::kAuto)};

ChainPath detectedPath() {
#ifdef ZEM_WIDE_LANES
    // Worked out on the first call and kept; the language makes this initialisation safe between
    // threads. The wider set is tested first because processors with avx512f also report avx2.
    static const ChainPath path = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return ChainPath::kWide;
        if (__builtin_cpu_supports("avx2")) return ChainPath::kAvx2;
        return ChainPath::kPlain;
    }();
    return path;
#else
    return ChainPath::kPlain;
#endif
}

// Chains up to this long take their last few columns (fewer than eight)
// through a buffer of eight columns, as one group.
constexpr int64_t kPaddedTailRows = 64;

template <class Step>
void runChainOnce(double* y, int64_t ld, int64_t m, Step step, bool lastShort, int64_t c0,
                  int64_t c1);

template <class Step>
void runChain(double* y, int64_t ld, int64_t m, Step step, bool lastShort, int64_t c0,
              int64_t c1) {
    if (m <= 0 || c0 >= c1) return;
    // Number of rows of y the chain reads and writes, which is also the number of rows the buffer
    // must hold.
    const int64_t rows = lastShort ? m + 1 : m + 2;
    // With c0 = 3 and c1 = 22 there are 19 columns: tail is 3, columns 3 to 18 run in place and
    // columns 19 to 21 go through the buffer.
    const int64_t tail = (c1 - c0) % 8;
    // Longer chains would overrun the fixed buffer, so their leftover columns are left to
    // chainScalar.
    if (tail == 0 || rows > kPaddedTailRows) {
        runChainOnce(y, ld, m, step, lastShort, c0, c1);
        return;
    }
    // With fewer than eight columns in all, there is nothing to run in place.
    if (c1 - tail > c0) runChainOnce(y, ld, m, step, lastShort, c0, c1 - tail);
    // The unused lanes are computed along with the others, so they start as zeros rather than
    // indeterminate values; their results are dropped.
    double pad[kPaddedTailRows * 8] = {};
    const int64_t t0 = c1 - tail;
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t c = 0; c < tail; ++c) pad[i * 8 + c] = y[i * ld + t0 + c];
    // The buffer has a row stride of 8, so this is exactly one vector group. Only the tail columns
    // are copied back, which leaves y untouched from column c1 on.
    runChainOnce(pad, 8, m, step, lastShort, 0, 8);
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t c = 0; c < tail; ++c) y[i * ld + t0 + c] = pad[i * 8 + c];
}

template <class Step>
void runChainOnce(double* y, int64_t ld, int64_t m, Step step, bool lastShort, int64_t c0,
                  int64_t c1) {
    switch (activeReflectChainPath()) {
#ifdef ZEM_WIDE_LANES
        case ChainPath::kWide:
            chainWide(y, ld, m, step, lastShort, c0, c1);
            return;
        case ChainPath::kAvx2:
            chainAvx2(y, ld, m, step, lastShort, c0, c1);
            return;
#endif
        default:
            chainPlain(y, ld, m, step, lastShort, c0, c1);
            return;
    }
}

// Blocks of eight by eight through the vector registers, the edges one by
// one.
__attribute__((always_inline)) inline void transposeBody(const double* src, int64_t ldSrc,
                                                         double* dst, int64_t ldDst,
                                                         int64_t rows, int64_t cols) {
    // Column c of src becomes row c of dst. The two must not overlap, since blocks are written
    // while later ones are still to be read.
    int64_t r = 0;
    for (; r + 8 <= rows; r += 8) {
        int64_t c = 0;
        for (; c + 8 <= cols; c += 8) {
            Lanes8 x[8];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) std::memcpy(&x[i], src + (r + i) * ldSrc + c, sizeof x[i]);
            Lanes8 p[8];
#pragma GCC unroll 4
            for (int i = 0; i < 8; i += 2) {
                // Shuffle indices 0 to 7 pick from the first operand and 8 to 15 from the second.
                // For rows 0 and 1, p[0] pairs up their entries from columns 0, 2, 4 and 6, and
                // p[1] those from columns 1, 3, 5 and 7.
                p[i] = __builtin_shufflevector(x[i], x[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
                p[i + 1] = __builtin_shufflevector(x[i], x[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
            }
            Lanes8 q[8];
#pragma GCC unroll 2
            for (int i = 0; i < 8; i += 4) {
#pragma GCC unroll 2
                for (int k = 0; k < 2; ++k) {
                    // Joins pairs from two rows with pairs from the next two, giving runs of four
                    // entries from one column.
                    q[i + k] = __builtin_shufflevector(p[i + k], p[i + k + 2], 0, 1, 8, 9, 4, 5,
                                                       12, 13);
                    q[i + k + 2] = __builtin_shufflevector(p[i + k], p[i + k + 2], 2, 3, 10, 11,
                                                           6, 7, 14, 15);
                }
            }
            // q[0]: column 0 | 4 of rows 0-3, q[1]: 1 | 5, q[2]: 2 | 6, q[3]: 3 | 7;
            // q[4..7] the same for rows 4-7.
#pragma GCC unroll 4
            for (int k = 0; k < 4; ++k) {
                // Joins the halves for rows 0-3 and 4-7: lo is the whole of column k of the block
                // and hi the whole of column k + 4.
                const Lanes8 lo =
                    __builtin_shufflevector(q[k], q[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
                const Lanes8 hi =
                    __builtin_shufflevector(q[k], q[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
                std::memcpy(dst + (c + k) * ldDst + r, &lo, sizeof lo);
                std::memcpy(dst + (c + k + 4) * ldDst + r, &hi, sizeof hi);
            }
        }
        // Columns left over beside the blocks, for these eight rows. In a 19 by 10 matrix this
        // handles columns 8 and 9 of rows 0 to 15, and the loop after it handles rows 16 to 18 in
        // full.
        for (; c < cols; ++c)
            for (int64_t i = 0; i < 8; ++i) dst[c * ldDst + r + i] = src[(r + i) * ldSrc + c];
    }
    for (; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c) dst[c * ldDst + r] = src[r * ldSrc + c];
}

#ifdef ZEM_WIDE_LANES
// A thin wrapper whose only role is to have transposeBody compiled for this instruction set.
__attribute__((target("avx512f"))) void transposeWide(const double* src, int64_t ldSrc,
                                                      double* dst, int64_t ldDst, int64_t rows,
                                                      int64_t cols) {
    transposeBody(src, ldSrc, dst, ldDst, rows, cols);
}

__attribute__((target("avx2"))) void transposeAvx2(const double* src, int64_t ldSrc,
                                                   double* dst, int64_t ldDst, int64_t rows,
                                                   int64_t cols) {
    transposeBody(src, ldSrc, dst, ldDst, rows, cols);
}
#endif

}  // namespace

// v must hold 2 * m numbers and tau m, even with lastShort: the coefficients of the last
// reflection are loaded in full though its second v entry goes unused. An empty chain or column
// range leaves y as it is.
void reflectRowsChained(double* y, int64_t ld, int64_t m, const double* v, const double* tau,
                        bool lastShort, int64_t c0, int64_t c1) {
    runChain(y, ld, m, HouseholderStep{v, tau}, lastShort, c0, c1);
}

void shiftRowsChained(double* y, int64_t ld, int64_t m, const ShiftReflector* f, bool lastShort,
                      int64_t c0, int64_t c1) {
    runChain(y, ld, m, ShiftRowStep{f}, lastShort, c0, c1);
}

// Like the other chains this combines rows of y, so the matrix columns to be changed must be laid
// out as rows of y.
void shiftColumnsChained(double* y, int64_t ld, int64_t m, const ShiftReflector* f,
                         bool lastShort, int64_t c0, int64_t c1) {
    runChain(y, ld, m, ShiftColumnStep{f}, lastShort, c0, c1);
}

void transposeCopy(const double* src, int64_t ldSrc, double* dst, int64_t ldDst, int64_t rows,
                   int64_t cols) {
    switch (activeReflectChainPath()) {
#ifdef ZEM_WIDE_LANES
        case ChainPath::kWide:
            transposeWide(src, ldSrc, dst, ldDst, rows, cols);
            return;
        case ChainPath::kAvx2:
            transposeAvx2(src, ldSrc, dst, ldDst, rows, cols);
            return;
#endif
        // The plain path copies element by element instead of going through the vector blocks.
        default:
            for (int64_t r = 0; r < rows; ++r)
                for (int64_t c = 0; c < cols; ++c) dst[c * ldDst + r] = src[r * ldSrc + c];
            return;
    }
}

// Takes effect from the next path lookup, for all threads; kAuto goes back to the detected path.
void setReflectChainPath(ChainPath path) {
    gForcedPath.store(int(path), std::memory_order_relaxed);
}

ChainPath activeReflectChainPath() {
    // Read once into a local, so that the test for kAuto and the comparison see the same value
    // even if another thread changes the setting.
    const int forced = gForcedPath.load(std::memory_order_relaxed);
    const int detected = int(detectedPath());
    // A path the processor lacks falls back to the widest it has.
    return ChainPath(forced == int(ChainPath::kAuto) ? detected : std::max(forced, detected));
}

// Grows only when asked for more than it has, and old contents are not carried over. After
// get(100), get(50) returns the same buffer, while get(200) replaces it and makes earlier pointers
// invalid. New memory is uninitialised.
double* ScratchDoubles::get(int64_t count) noexcept {
    if (size_ < count) {
        // The old buffer is released before the new one is requested, so the two never take up
        // memory together. Zeroing size_ first keeps the object consistent if the allocation
        // fails, and a later call can try again.
        buffer_.reset();
        size_ = 0;
        buffer_.reset(new (std::nothrow) double[size_t(count)]);
        if (!buffer_) return nullptr;
        size_ = count;
    }
    return buffer_.get();
}

// Each thread has its own buffer, which the caller must not free. The pointer holds until the same
// thread asks for a larger count or ends, so two tiles from this function cannot be in use at once
// on one thread.
double* chainTileBuffer(int64_t count) {
    thread_local ScratchDoubles buffer;
    double* const p = buffer.get(count);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace zem
