#pragma once
// The matrix product that the dense kernels build on.
//
//     C := alpha * op(A) * op(B) + beta * C
//
// with op(X) = X or its transpose, all matrices stored row by row with a
// row stride: element (i, j) of A lies at a[i*lda + j]. op(A) is m-by-k,
// op(B) k-by-n, C m-by-n. With beta == 0, C is only written (whatever it
// held, NaN included, is not read). m, n or k of 0 is allowed (k == 0 scales
// C by beta).
//
// Nothing is allocated per call; the kernel runs on the calling thread. A
// thread's first large product makes that thread's packing buffer (about
// 2.3 MB), kept until the thread ends; without it the product takes the
// plain loop.

#include <cstdint>

namespace zem {

void gemmReal(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha,
              const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c,
              int64_t ldc);

// Which inner kernel the product uses: kAuto takes 512-bit lanes where the
// processor has them, else 256-bit lanes with fused multiply-adds where it
// has those, else 128-bit lanes; products too small to gain from packing
// take the plain loop. The other values force one path for every product
// (kAvx512 falls back to kWide, and kWide to kNarrow, on processors without
// it): for tests and measurements. Both fused paths accumulate each element
// as the same chain of fused multiply-adds, so products of integers below
// 2^53 are exact on every path and the others agree within rounding.
enum class GemmPath { kAuto = 0, kWide = 1, kNarrow = 2, kPlain = 3, kAvx512 = 4 };
void setGemmPath(GemmPath path);
// The path products take now (never kAuto).
GemmPath activeGemmPath();
// A short name of a path ("avx512", "avx2", "sse2", "plain"; "auto").
const char* gemmPathName(GemmPath path);

}  // namespace zem
