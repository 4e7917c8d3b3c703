#include "kernels/gemm.h"

namespace zem {

void gemmReal(bool transA, bool transB, int64_t m, int64_t n, int64_t k, double alpha,
              const double* a, int64_t lda, const double* b, int64_t ldb, double beta, double* c,
              int64_t ldc) {
    for (int64_t i = 0; i < m; ++i) {
        double* ci = c + i * ldc;
        for (int64_t j = 0; j < n; ++j) ci[j] = beta == 0 ? 0.0 : beta * ci[j];
        if (alpha == 0) continue;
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

}  // namespace zem
