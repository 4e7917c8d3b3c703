#pragma once
// Dense linear-algebra kernels: LU, Householder/Hessenberg/QR, Sylvester and
// Lyapunov equations, magic squares, Cholesky, Schur forms, matrix exponential.
//
// Conventions shared by every kernel here:
// - Matrices are stored ROW BY ROW: element (i, j) of an m-by-n matrix lies at
//   i*n + j (or i*stride + j where a row stride is taken).
// - A complex matrix is either two arrays (real part, imaginary part) or, where
//   stated, one array whose imaginary block follows the real block.
// - Counts are signed 64-bit integers; flags are bytes.
// - The kernels allocate nothing (outputs and work space come from the
//   caller), know nothing of ZEM values, and report failure only through a
//   boolean result.
// - The Householder Hessenberg reductions, the Schur forms and the complex
//   conversion of a real Schur form take a matrix whose largest entry lies
//   outside 2^+-128 through a scaling by a power of two and scale T (H) back
//   (kernels/safe_scale.h); U and Q do not change. The exceptional shifts of
//   the Schur iterations are measured in the power of two of the largest
//   entry, so that 2^k*A gives 2^k*T for every k that keeps 2^k*A finite.

#include <cstdint>

namespace zem {

// ---------------------------------------------------------------------------
// LU factorisation, linear solves and determinants
// ---------------------------------------------------------------------------
// Permutation vectors are caller-supplied arrays of int64 that the kernel
// initialises to 0, 1, 2, ...; entry k names the input row (column, for right
// division) that provides the k-th pivot.

// P*A = L*U in place (m-by-n): rows physically interchanged, U on and above the
// diagonal, the multipliers of the unit lower L below it. perm: m entries.
void factorLuReal(double* a, int64_t m, int64_t n, int64_t* perm);
void factorLuComplex(double* re, double* im, int64_t m, int64_t n, int64_t* perm);

// B := A^-1 * B, A n-by-n (destroyed), B n-by-r. When the low byte of
// bIsComplex is non-zero, B's imaginary block (n*r elements after B) is solved
// with the same real operations. perm: n entries.
void solveLeftDivisionReal(double* a, double* b, int64_t n, int64_t r, int64_t* perm,
                           int64_t bIsComplex);
// A: 2*n*n (real block, imaginary block); B: 2*n*r.
void solveLeftDivisionComplex(double* a, double* b, int64_t n, int64_t r, int64_t* perm);

// B := B * A^-1, A n-by-n (destroyed), B r-by-n. perm: n entries.
void solveRightDivisionReal(double* a, double* b, int64_t n, int64_t r, int64_t* perm);
// A: 2*n*n; B: 2*r*n.
void solveRightDivisionComplex(double* a, double* b, int64_t n, int64_t r, int64_t* perm);

// *det := det(A); A destroyed; perm: n entries. det of an empty matrix is 1.
void computeDetReal(double* a, double* det, int64_t n, int64_t* perm);
void computeDetComplex(double* re, double* im, double* detRe, double* detIm, int64_t n,
                       int64_t* perm);

// ---------------------------------------------------------------------------
// Householder reflections, Hessenberg reduction, QR
// ---------------------------------------------------------------------------
// A reflection is H = I - tau*u*u^H with u = (1, v[0], ..., v[k-2]); only the
// tail v and the real coefficient tau are exchanged.

// Reflection with H*x = (beta, 0, ..., 0) for the strided vector x of length k.
// v: k - 1 doubles out.
void makeHouseholderReal(const double* x, int64_t k, int64_t stride, double* v, double* tau);
void makeHouseholderComplex(const double* xRe, const double* xIm, int64_t k, int64_t stride,
                            double* vRe, double* vIm, double* tau);

// Every column y of the k-by-cols block becomes H*y; v strided.
void applyHouseholderLeftReal(double* block, int64_t k, int64_t cols, int64_t rowStride,
                              const double* v, int64_t vStride, double tau);
// Every row y of the rows-by-k block becomes y*H; v contiguous.
void applyHouseholderRightReal(double* block, int64_t rows, int64_t k, int64_t rowStride,
                               const double* v, double tau);
void applyHouseholderLeftComplex(double* blockRe, double* blockIm, int64_t k, int64_t cols,
                                 int64_t rowStride, const double* vRe, const double* vIm,
                                 int64_t vStride, double tau);
void applyHouseholderRightComplex(double* blockRe, double* blockIm, int64_t rows, int64_t k,
                                  int64_t rowStride, const double* vRe, const double* vIm,
                                  double tau);

// A := Q^T*A*Q upper Hessenberg (n-by-n); Q (n*n) written when non-null.
// work: at least n - 2 doubles (real); 2n - 2 doubles (complex: v's real part
// at the start, its imaginary part from element n on).
void reduceToHessenbergReal(double* a, int64_t n, double* q, double* work);
// The same reduction by panels of reflections with matrix-product updates of
// the rest (same reflections up to rounding; H's zeros written as above; Q
// formed afterwards from the reflections by blocks). reduceToHessenbergReal
// takes it from kHessenbergBlockedFrom. work: n - 2 doubles. The panel
// buffers (about 64n doubles plus 34k) come from a per-thread space kept for
// the largest n met; false, with nothing changed, when that cannot be had.
constexpr int64_t kHessenbergBlockedFrom = 64;
bool reduceToHessenbergRealBlocked(double* a, int64_t n, double* q, double* work);
void reduceToHessenbergComplex(double* aRe, double* aIm, int64_t n, double* qRe, double* qIm,
                               double* work);

// In-place QR of the m-by-n matrix: R on and above the diagonal, reflection
// tails below it. tau: min(m, n) doubles or null. perm: n entries or null
// (column pivoting when given; A*P = Q*R). work: m - 1 doubles, plus n from
// element m on with pivoting (real); complex: v real at 0, v imag from m,
// norms from 2m on (2m + n in all).
void factorQrReal(double* a, int64_t m, int64_t n, double* tau, int64_t* perm, double* work);
void factorQrComplex(double* aRe, double* aIm, int64_t m, int64_t n, double* tau,
                     int64_t* perm, double* work);

// Q (m-by-q) = H_0*...*H_{K-1} applied to the first q columns of I_m,
// K = min(m, n, q).
void formQrQReal(const double* a, int64_t m, int64_t n, const double* tau, double* q,
                 int64_t qCols);
void formQrQComplex(const double* aRe, const double* aIm, int64_t m, int64_t n,
                    const double* tau, double* qRe, double* qIm, int64_t qCols);

// Zeroes every element (i, j) with j < i.
void clearBelowDiagonal(double* a, int64_t rows, int64_t cols);

// ---------------------------------------------------------------------------
// Sylvester and Lyapunov equations (real only)
// ---------------------------------------------------------------------------
// Solves A*X + X*B + C = 0 (b non-null) or A*X + X*A^T + C = 0 (b null, pass
// nB = nA). X overwrites C (nA-by-nB); A and B are destroyed. work:
// nA^2 + nB^2 + nA*nB + max(nA*nB, 4*nA^2 + 4*nA) doubles (7n^2 + 4n for
// Lyapunov). False only when the real Schur form does not converge (or the
// problem is empty).
bool solveSylvester(double* a, int64_t nA, double* b, int64_t nB, double* c, double* work);
// Solves A*X*A^T - X + C = 0; work 7n^2 + 4n doubles.
bool solveDiscreteLyapunov(double* a, int64_t n, double* c, double* work);

// ---------------------------------------------------------------------------
// Magic squares
// ---------------------------------------------------------------------------
// Writes the n-by-n magic square (n*n doubles); n = 0 writes nothing.
void buildMagicSquare(double* array, int64_t n);
// Writes the k-by-k odd-order (siamese) square into the top-left corner of an
// array with the given row stride.
void fillOddMagicSquare(double* array, int64_t k, int64_t rowStride);

// ---------------------------------------------------------------------------
// Cholesky factorisation
// ---------------------------------------------------------------------------
// A = R^T*R (R^H*R) in place, reading only the diagonal and the upper
// triangle; on success the array holds R with zeros below. False when a pivot
// is not positive.
bool factorCholeskyReal(double* a, int64_t n);
bool factorCholeskyComplex(double* re, double* im, int64_t n);

// ---------------------------------------------------------------------------
// Schur decompositions and matrix functions of the Schur form
// ---------------------------------------------------------------------------
// T := real Schur form, U (null or n*n) := orthogonal factor with
// input = U*T*U^T. complexPair (null or one byte) := 1 when a 2-by-2 block with
// complex eigenvalues remains, else 0 (written on success only). work: n - 1
// doubles. False after 100n iterations, and for n = 0.
bool computeRealSchur(double* t, int64_t n, double* u, uint8_t* complexPair, double* work);

// Turns every 2-by-2 block of a real Schur form into complex upper triangular
// form. tIm (and uIm when uRe is given) is zeroed first; U transformed when
// uRe is non-null.
void convertRealSchurToComplex(double* tRe, double* tIm, double* uRe, double* uIm, int64_t n);

// T := complex upper triangular Schur form, U (when uRe non-null) := unitary
// factor with input = U*T*U^H. work: that of reduceToHessenbergComplex
// (2n - 2 doubles). False after 100n iterations, and for n = 0.
bool computeComplexSchur(double* tRe, double* tIm, int64_t n, double* uRe, double* uIm,
                         double* work);

// Parlett recurrence: F (in: f(T(i,i)) on the diagonal, zeros elsewhere) :=
// U*f(T)*U^H. Eigenvalues closer than sqrt(eps)*|T| are grouped first (the
// Schur form T, U and the diagonal of F reordered so that each group is
// contiguous). False, with F undefined, where f(A) cannot be had from the
// values alone: a group whose block of T is not diagonal up to rounding (A
// defective or nearly so there), or groups so close that the recurrence
// would lose most digits. T is destroyed (scratch). imagFlag (null or one
// byte): whether f(A) has a significant imaginary part. errorEstimate (null
// or one double): estimateSchurFunctionError of the input T.
bool computeSchurMatrixFunction(double* tRe, double* tIm, double* uRe, double* uIm, int64_t n,
                                double* fRe, double* fIm, uint8_t* imagFlag,
                                double* errorEstimate);

// Relative error estimate in [2^-52, 1] of a function of the triangular T:
// N*eps/sep (1 for sep <= eps), N the largest column sum of moduli, sep the
// smallest distance between diagonal entries (or |T(0,0)|). 0 for n = 0.
double estimateSchurFunctionError(const double* tRe, const double* tIm, int64_t n);

// F (upper triangular f(T)) := U*F*U^H, T serving as scratch. imagFlag (null
// or one byte): 1 when the largest column sum of |Im| exceeds 10*eps times
// the largest column sum of moduli.
void transformSchurFunction(double* tRe, double* tIm, const double* uRe, const double* uIm,
                            int64_t n, double* fRe, double* fIm, uint8_t* imagFlag);

// R := the principal square root of the upper triangular T (Schur method,
// column by column; exact for repeated eigenvalues). The strictly lower
// triangle of R is zeroed. Where two zero diagonal entries meet a non-zero
// entry no square root exists and R holds an infinity.
void computeTriangularSqrt(const double* tRe, const double* tIm, int64_t n, double* rRe,
                           double* rIm);

// L := the principal logarithm of the upper triangular T by inverse scaling
// and squaring: square roots until |T^(1/2^s) - I|_1 <= 1/2 (at most 100),
// a 12-point Gauss-Legendre (Pade) approximant of log(I + X), times 2^s; the
// diagonal and first superdiagonal are then set from their exact formulas.
// work: 6*n*n doubles. False (L untouched) when T has a zero diagonal entry.
bool computeTriangularLog(const double* tRe, const double* tIm, int64_t n, double* lRe,
                          double* lIm, double* work);

// One implicit double-shift QR sweep over rows ilo .. n-1-off with the extra
// shift sigma; U (null or n*n) updated.
void performFrancisStepReal(double* t, int64_t n, int64_t ilo, int64_t off, double sigma,
                            double* u);
void performFrancisStepComplex(double* tRe, double* tIm, int64_t n, int64_t ilo, int64_t off,
                               double sigma, double* uRe, double* uIm);

// ---------------------------------------------------------------------------
// Matrix exponential
// ---------------------------------------------------------------------------
// Row-sum (infinity) norms; 0 for n = 0.
double computeNormInfReal(const double* a, int64_t n);
double computeNormInfComplex(const double* re, const double* im, int64_t n);

// E = exp(A) by scaling and squaring with the (6,6) Pade approximant: A is
// divided by the smallest power of two 2^s with norm(A) < 2^(s-1) (the norm
// taken at the scale of the largest entry when its sums overflow; s = 30
// for an infinite entry), and the approximant squared s times (fewer once
// the square is all zero or all NaN, which squaring keeps). A is
// destroyed. Real: work 2n*n + n doubles. Complex: A and E are 2n*n arrays
// (real block, imaginary block), work 4n*n + 2n doubles.
void computeExpmReal(double* a, int64_t n, double* e, double* work);
void computeExpmComplex(double* a, int64_t n, double* e, double* work);

// Balancing before the exponential of a matrix with a huge norm: re (and
// im, null for a real matrix) := D^-1*A*D with D = diag(2^shift[i]),
// chosen so that the largest off-diagonal moduli of row i and column i lie
// within a factor of 4 of each other, with no bound on the powers, so that
// the scaling of the exponential does not push entries far smaller than
// the largest below the range of doubles. exp(A) = D*exp(D^-1*A*D)*D^-1.
// shift: n ints out. At most 100 passes over the indices.
void balanceByPowersOfTwo(double* re, double* im, int64_t n, int* shift);

// E = s^A = exp(ln(s)*A); A destroyed; work as for the exponentials.
void computeScalarPowerMatrixReal(double s, double* a, int64_t n, double* e, double* work);
void computeScalarPowerMatrixComplex(double sRe, double sIm, double* a, int64_t n, double* e,
                                     double* work);

}  // namespace zem
