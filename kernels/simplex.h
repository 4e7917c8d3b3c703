#pragma once
// Linear programming by a dense two-phase revised simplex method.
//
// Maximises c'x subject to A x <= b and per-variable bounds. The inverse of
// the basis matrix is kept explicitly; the entering variable has the largest
// reduced cost; variables without bounds may enter in either direction;
// cycling is broken by perturbing the right-hand side with a fixed
// pseudo-random sequence after a run of degenerate steps. Matrices are
// dense and row by row. Nothing is allocated: the caller lends the buffer.
//
// Variables of the standard form (m rows, n structural columns):
//   0 .. n-1          structural, column j of A
//   n .. n+m-1        slack of row i = index - n, signed unit column colmap[i]
//   n+m .. n+m+E-1    artificial e = index - n - m (phase 1), colmap[m + e]
// A signed unit column is one signed 64-bit code: t >= 0 is +e_t, a negative
// t is -e_k with k = ~t.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Results of simplexStep.
enum : int {
    kSimplexPivoted = 0,
    kSimplexOptimal = 1,
    kSimplexDegenerate = 2,
    kSimplexUnbounded = 3,
};

// Words of the buffer that solveLinearProgram needs for m rows and n
// variables (M = m + n): M*M + n*M + 7M + 3n + 1 words plus 2n bytes of flags,
// rounded up to whole words. -1 for negative sizes or when the count would
// overflow.
int64_t linearProgramBufferWords(int64_t m, int64_t n);

// Maximises c'x subject to A x <= b (A m-by-n), lb_j <= x_j for j < nLb and
// x_j <= ub_j for j < nUb (-inf in lb or +inf in ub: no bound). Returns 1
// when finished, x (n doubles) then holding the optimum, all NaN when the
// problem is infeasible, or infinities when it is unbounded (+inf, or -inf
// for a variable that has only an upper bound); 0 when the iteration limit
// was reached (x not written). x may be c's storage. A, b, c are only read.
int solveLinearProgram(const double* a, const double* b, const double* c, int64_t m, int64_t n,
                       const double* lb, int64_t nLb, const double* ub, int64_t nUb, double* x,
                       Word* buffer);

// Maximises c'y subject to A y <= b with y_j >= 0 except where isFree[j] is
// set. A and b are modified (negated rows, perturbations). work holds at
// least m*m + 5m + n words. Returns 1 (y written: optimum, all NaN when
// infeasible, all +inf when unbounded) or 0 (iteration limit).
int runSimplex(double* a, double* b, const double* c, const uint8_t* isFree, int64_t m, int64_t n,
               double* y, Word* work);

// One iteration over the first n + extra nonbasic positions; c null selects
// the phase-1 costs (-1 for artificials, 0 otherwise).
int simplexStep(const double* a, const double* b, const double* c, const uint8_t* isFree,
                const int64_t* colmap, int64_t m, int64_t n, int64_t extra, int64_t* basis,
                int64_t* nonbasic, double* basisInverse, double* workColumn);

// Exchanges nonbasic[k] and basis[r] and updates the basis inverse.
void pivotBasis(const double* a, const int64_t* colmap, int64_t m, int64_t n, int64_t k, int64_t r,
                int64_t* basis, int64_t* nonbasic, double* basisInverse, double* workColumn);

}  // namespace zem
