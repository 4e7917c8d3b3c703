#pragma once
// Eigenvalue, characteristic-polynomial, polynomial-root and singular value
// kernels.
//
// Conventions shared by every kernel here:
// - Matrices are stored ROW BY ROW: element (i, j) of an m-by-n matrix lies at
//   i*n + j. A complex matrix is two arrays of that layout (real part,
//   imaginary part).
// - A polynomial of degree n is n + 1 coefficients in descending powers,
//   leading coefficient first. Roots and eigenvalues come back as two arrays
//   (real parts, imaginary parts); a complex pair occupies neighbouring
//   entries.
// - Counts are signed 64-bit integers; flags are bytes.
// - The kernels allocate nothing (outputs and work space come from the
//   caller) and know nothing of ZEM values. Where a work array of doubles is
//   said to hold 64-bit integers, those integers occupy whole 8-byte words of
//   it.
// - The kernels that square entries or form norms (the symmetric, Hermitian
//   and Hessenberg eigenvalue kernels, the singular value decompositions)
//   take a matrix whose largest entry lies outside 2^+-128 through a scaling
//   by a power of two and scale their values back (kernels/safe_scale.h):
//   2^k*A gives 2^k times the values of A for every k that keeps 2^k*A
//   finite (up to entries that leave the range of doubles).
// - Iterations that can run out of steps say so: through a false result, or,
//   where the result has another meaning, through an out-flag `unconverged`
//   (null or one byte) that is set to 1 when some iteration did not converge
//   and to 0 otherwise. Callers turn either into "ZEM:noConvergence".

#include <cstdint>

#include "kernels/reflect_chain.h"

namespace zem {

// ---------------------------------------------------------------------------
// Eigenvalues of real matrices, balancing
// ---------------------------------------------------------------------------

// Cyclic Jacobi method on the real symmetric n-by-n matrix A: reads the
// diagonal and the strictly upper triangle only (the upper triangle is
// destroyed, the diagonal and the lower triangle keep their values).
// d: n eigenvalues out, in the order of the diagonal positions (unsorted).
// V: null or n*n out; column k is the unit eigenvector of d[k].
// work: 2n doubles. Result: 0 when the upper triangle reached exactly zero,
// n - 1 when 50 sweeps ended without that, -1 for n = 0 (nothing written).
int64_t computeSymmetricEigenJacobi(double* a, int64_t n, double* d, double* v, double* work);

// Eigenvalues and eigenvectors of the real symmetric n-by-n matrix A by
// Householder reduction to tridiagonal form and the implicit QR iteration
// with Wilkinson shifts. Reads the diagonal and the upper triangle (A is
// destroyed). d: n eigenvalues out, ascending. V: null or n*n out; column k
// is the unit eigenvector of d[k], the columns orthonormal. work: 6n
// doubles. False for n = 0, for a non-finite entry and when the iteration
// has not converged after 30n steps (the outputs are then undefined).
bool computeSymmetricEigenTridiagonal(double* a, int64_t n, double* d, double* v,
                                      double* work);

// Eigenvalues and eigenvectors of the Hermitian n-by-n matrix A (aRe, aIm;
// every entry read, A taken as Hermitian: the strictly upper triangle is
// not compared with the lower one; destroyed) by unitary reduction to
// tridiagonal form, a diagonal unitary scaling that makes it real, and the
// implicit QR iteration of the real symmetric kernel. d: n real eigenvalues
// out, ascending. vRe, vIm: null or n*n each out; column k is the unit
// eigenvector of d[k], the columns orthonormal. work: 5n doubles. False for
// n = 0, for a non-finite entry and when the iteration has not converged
// after 30n steps (the outputs are then undefined).
bool computeHermitianEigen(double* aRe, double* aIm, int64_t n, double* d, double* vRe,
                           double* vIm, double* work);

// Similarity reduction of A (n-by-n) to upper Hessenberg form by Gaussian
// elimination with row interchanges. The multipliers of stage i stay below the
// subdiagonal in column i - 1. pivots[i] (1 <= i <= n - 2) := the row
// interchanged with row i at stage i (i when none); entries 0 and n - 1 are
// not written.
void reduceToHessenbergByElimination(double* a, int64_t n, int64_t* pivots);

// Eigenvalues of the upper Hessenberg matrix H (n-by-n, destroyed; what lies
// below the subdiagonal is ignored) by double-shift QR; an active block of
// 128 rows or more is swept by up to four double-shift bulges at once (their
// shifts: the eigenvalues of its trailing block of twice as many rows). tol:
// relative negligibility threshold (callers pass 2^-52). wr, wi: n doubles
// out; a complex pair stands in neighbouring entries, the positive imaginary
// part first. False after 30n sweeps (only the eigenvalues found by then are
// written).
bool computeHessenbergEigenvalues(double* h, int64_t n, double tol, double* wr, double* wi);

// The most bulges one sweep chases (1 to 4, default 4), for tests.
void setHessenbergSweepBulges(int count);

// Pieces of those sweeps, which the tests also run one step at a time.
// One step of a double-shift bulge at row k of the active block ending at
// nn: the reflection that reduces column k - 1 below row k (or, for the
// first step, the one built from the shift polynomial's first column p, q,
// r), applied to rows k .. k + 2 over columns k .. cEnd and to columns
// k .. k + 2 over rows top .. k + 3 (not beyond nn). flip negates the entry
// left of the first step. Returns false, with nothing changed, when the
// column is already reduced; otherwise out holds the reflection.
bool chaseDoubleShiftStep(double* h, int64_t n, int64_t k, int64_t nn, bool first, bool flip,
                          double p, double q, double r, int64_t top, int64_t cEnd,
                          ShiftReflector* out);
// First column of (H - s1)(H - s2) at row m, scaled by the sum of its
// magnitudes, for the shift pair with s1 + s2 = x + y and s1 s2 = x y - w.
void shiftPolynomialColumn(const double* h, int64_t n, int64_t m, double x, double y, double w,
                           double* p, double* q, double* r);

// Balancing by powers of two: re (and im, null for a real matrix) := D^-1*A*D
// with D = diag(scale). scale: n doubles out, each a power of two strictly
// between 2^-49 and 2^49.
void balanceMatrix(double* re, double* im, int64_t n, double* scale);

// ---------------------------------------------------------------------------
// Eigenvectors from Schur forms
// ---------------------------------------------------------------------------

// Eigenvalues of the real quasi-triangular Schur form T (as computeRealSchur
// leaves it: a non-zero subdiagonal entry marks a 2-by-2 block with complex
// eigenvalues). wr, wi: n doubles out in diagonal order; a pair stands at the
// block's two positions, the positive imaginary part first.
void computeQuasiTriangularEigenvalues(const double* t, int64_t n, double* wr, double* wi);

// Eigenvectors of A = U*T*U^T (T the real Schur form, U orthogonal) by
// back-substitution on T - lambda*I and transformation by U, for the
// positions k with wanted[k] != 0. V (n*n out): column k is the eigenvector
// of a real eigenvalue at k; for a 2-by-2 block at (k, k+1), wanted at
// either position, columns k and k+1 hold the real and imaginary parts of
// the eigenvector of the eigenvalue with positive imaginary part (its
// conjugate belongs to the other). Every vector has unit 2-norm and its
// first component of largest modulus real and positive; the columns not
// wanted are zero. Pivots smaller than eps*(|lambda| + max|T|) are replaced
// by that bound. work: n*n + 2n doubles.
void computeQuasiTriangularEigenvectors(const double* t, const double* u, int64_t n,
                                        const uint8_t* wanted, double* v, double* work);

// The same for the complex upper triangular Schur form T and unitary U
// (A = U*T*U^H): column k of V (vRe, vIm: n*n each) is the eigenvector of
// T(k, k) when wanted[k] != 0, else zero. work: 2n*n + 2n doubles.
void computeTriangularEigenvectors(const double* tRe, const double* tIm, const double* uRe,
                                   const double* uIm, int64_t n, const uint8_t* wanted,
                                   double* vRe, double* vIm, double* work);

// ---------------------------------------------------------------------------
// Polynomials from roots, characteristic polynomials
// ---------------------------------------------------------------------------

// c (n + 1 doubles) := coefficients of prod (x - roots[i]).
void buildPolyFromRealRoots(const double* roots, int64_t n, double* c);

// cRe, cIm (n + 1 doubles each) := coefficients of prod (x - z_i); the first
// n bytes of cRe serve as scratch before the coefficients are written. True
// when every root with a non-zero (or NaN) imaginary part has an exact
// conjugate partner (same real part, negated imaginary part), so that the
// coefficients are real; the coefficients are written in any case.
bool buildPolyFromComplexRoots(const double* rootsRe, const double* rootsIm, int64_t n,
                               double* cRe, double* cIm);

// cRe, cIm (n + 1 doubles each) := coefficients of det(x*I - A) for the
// complex n-by-n matrix A (destroyed), by similarity reduction to companion
// form. A stage that meets an all-zero pivot column splits the matrix into
// its diagonal blocks and multiplies their polynomials. perm: n entries.
void computeCharPolyComplex(double* aRe, double* aIm, int64_t n, double* cRe, double* cIm,
                            int64_t* perm);

// c (n + 1 doubles) := coefficients of det(x*I - A) for the real n-by-n
// matrix A (destroyed), built from its eigenvalues. work: 4n + 1 doubles (n
// pivots, the eigenvalues, the imaginary parts of the coefficients). False
// when the eigenvalue iteration fails (c then not written).
bool computeCharPolyReal(double* a, int64_t n, double* c, double* work);

// ---------------------------------------------------------------------------
// Polynomial roots (leading coefficient non-zero)
// ---------------------------------------------------------------------------
// Zero roots (trailing zero coefficients) are split off first and stored at
// the end of the outputs.

// All n roots of the real polynomial c (n + 1 doubles; destroyed only when the
// Laguerre fallback runs) as eigenvalues of the companion matrix, falling back
// to Laguerre's method when that iteration fails. re, im: n doubles out.
// work: n*n + n doubles (the matrix, then n pivot integers). True when some
// root has a non-zero (or NaN) imaginary part.
bool findRealPolyRoots(double* c, int64_t n, double* re, double* im, double* work,
                       uint8_t* unconverged);

// All n roots of the complex polynomial (cRe, cIm; destroyed only by the
// Laguerre fallback) as the diagonal of the complex Schur form of the
// companion matrix, in diagonal order; Laguerre's method when that fails.
// work: 2n*n + 2n doubles.
void findComplexPolyRoots(double* cRe, double* cIm, int64_t n, double* re, double* im,
                          double* work, uint8_t* unconverged);

// All n roots of the real polynomial c (destroyed: normalised and deflated) by
// Laguerre's method with deflation; a complex pair is returned as exact
// conjugates in neighbouring entries. True when a complex pair was found.
// When 30 starts fail for one root, 30 is taken as that root and the flag is
// set.
bool findRealPolyRootsLaguerre(double* c, int64_t n, double* re, double* im,
                               uint8_t* unconverged);

// All n roots of the complex polynomial (destroyed) by Laguerre's method with
// deflation. When 30 starts fail for one root, 30 is taken as that root and
// the flag is set.
void findComplexPolyRootsLaguerre(double* cRe, double* cIm, int64_t n, double* re, double* im,
                                  uint8_t* unconverged);

// One root of the real polynomial c (degree n, read only) by Laguerre's
// method from the start *x; *y < 0 on entry asks for a search on the real
// axis. On return *y is -1 for a root taken as real, else the positive
// imaginary part. True when the iteration stopped on its tolerance
// max(1e-9, e^-n * scale); false after 200 iterations, on a NaN step, and on
// a zero step denominator away from a root (a stationary point of p).
bool findRootLaguerreReal(const double* c, int64_t n, double* x, double* y, double scale);

// One root of the complex polynomial (cRe, cIm; degree n, read only) from the
// start *x + i*(*y). True when the iteration stopped on its tolerance; false
// as for the real iteration.
bool findRootLaguerreComplex(const double* cRe, const double* cIm, int64_t n, double* x,
                             double* y, double scale);

// ---------------------------------------------------------------------------
// Singular value decomposition
// ---------------------------------------------------------------------------
// Singular values come out in decreasing order.

// A (m-by-n, any m, n >= 1) = U*diag(s)*V^T by Householder bidiagonalisation
// and implicit shifted QR. With V (n*n), A := U (m-by-n) and the columns of
// U and V follow the sorted values; without V (null) only the values are
// computed, sorted with NaN last, and A is left as scratch. s: n values (for
// m < n the last n - m are zero up to rounding). work: n doubles, 2n with V.
void computeSvdReal(double* a, int64_t m, int64_t n, double* s, double* v, double* work,
                    uint8_t* unconverged);

// Large real matrices (m >= n >= 512) are bidiagonalised by panels of
// reflections with matrix products for the trailing block (the same
// reflections up to rounding; a per-thread work space of 2 MB made once,
// without which the reflections go one by one). false makes every call take
// the one-by-one loop: for tests and measurements.
void setSvdPanels(bool enabled);

// Complex A = U*diag(s)*V^H. With m >= n, A is destroyed and U (uRe null or
// m-by-nU, n <= nU <= m) holds the left singular vectors in its first n
// columns, completed to orthonormal columns. With m < n, A is kept, the work
// holds a padded n-by-n copy, and U is m-by-nU (nU <= n). V: vRe null or
// n-by-nV, nV <= n. s: n values, written in every case. work: 4n doubles,
// plus 2n*n when m < n, plus 2n*n when U is wanted and m < n, plus 2n*n when
// V is wanted with nV < n. False when a value has not converged after 71 QR
// steps (the outputs are then incomplete).
bool computeSvdComplex(double* aRe, double* aIm, int64_t m, int64_t n, double* s, double* uRe,
                       double* uIm, int64_t nU, double* vRe, double* vIm, int64_t nV,
                       double* work);

// Singular values of the complex m-by-n matrix A (not changed) from the real
// 2m-by-2n embedding [Re A, -Im A; Im A, Re A]. s: n values out.
// work: 4mn + 6n + 1 doubles.
void computeComplexSvdValues(const double* aRe, const double* aIm, int64_t m, int64_t n,
                             double* s, double* work, uint8_t* unconverged);

}  // namespace zem
