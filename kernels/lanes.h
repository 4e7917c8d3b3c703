#pragma once
// Two doubles handled as one value (GCC/Clang vector extension). Every
// operation acts on each lane on its own, with exactly the rounding of the
// scalar operation, so loops written with it compute bit for bit what their
// scalar forms compute; no contraction into fused multiply-adds takes place
// (the code is built with -ffp-contract=off).

#include <cstdint>
#include <cstring>

namespace zem {

typedef double Lanes2 __attribute__((vector_size(16)));

inline Lanes2 loadLanes(const double* p) {
    Lanes2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void storeLanes(double* p, Lanes2 v) { std::memcpy(p, &v, sizeof v); }

// dst[i] = dst[i] - c * src[i] for i < count; the rows must not overlap.
// Long rows on x86-64 go through subtractScaledRowWide (lu.cpp), which has
// a clone for processors with 256-bit registers; the lanes of those compute
// the same products and differences (no fused multiply-add is involved).
// Not under ThreadSanitizer: the clones' resolvers run while the program is
// being loaded, before that runtime is ready, and crash there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZEM_WIDE_LANES 1
void subtractScaledRowWide(double* __restrict dst, const double* __restrict src, double c,
                           int64_t count);
#endif

// x . y over count elements in eight partial sums, and the plane rotation
// (x, y) := (c*x + s*y, c*y - s*x) element by element: the loops of the
// eigenvalue, Schur and singular-value kernels, with a clone for processors
// with 256-bit registers (each lane does the scalar operations; no fused
// multiply-adds). In kernels/eigen.cpp.
double dotLanes(const double* __restrict x, const double* __restrict y, int64_t count);
void rotateLanes(double* __restrict x, double* __restrict y, double c, double s, int64_t count);

inline void subtractScaledRowNarrow(double* __restrict dst, const double* __restrict src, double c,
                              int64_t count) {
    const Lanes2 cc = {c, c};
    int64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        storeLanes(dst + i, loadLanes(dst + i) - cc * loadLanes(src + i));
        storeLanes(dst + i + 2, loadLanes(dst + i + 2) - cc * loadLanes(src + i + 2));
    }
    for (; i < count; ++i) dst[i] -= c * src[i];
}

inline void subtractScaledRow(double* __restrict dst, const double* __restrict src, double c,
                              int64_t count) {
#ifdef ZEM_WIDE_LANES
    if (count >= 32) {
        subtractScaledRowWide(dst, src, c, count);
        return;
    }
#endif
    subtractScaledRowNarrow(dst, src, c, count);
}

// row[i] = row[i] * h for i < count.
inline void scaleRow(double* row, double h, int64_t count) {
    const Lanes2 hh = {h, h};
    int64_t i = 0;
    for (; i + 2 <= count; i += 2) storeLanes(row + i, loadLanes(row + i) * hh);
    for (; i < count; ++i) row[i] *= h;
}

// row[i] = row[i] / d for i < count.
inline void divideRow(double* row, double d, int64_t count) {
    const Lanes2 dd = {d, d};
    int64_t i = 0;
    for (; i + 2 <= count; i += 2) storeLanes(row + i, loadLanes(row + i) / dd);
    for (; i < count; ++i) row[i] /= d;
}

}  // namespace zem
