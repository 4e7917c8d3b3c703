#pragma once
// Conversions of linear time-invariant systems between transfer-function,
// state-space and zero-pole form, and from continuous to discrete time.
//
// Conventions:
// - A polynomial of degree n is n + 1 doubles in descending powers; leading
//   coefficients are not assumed to be 1 unless stated.
// - State space (A, B, C, D) with n states, m inputs, p outputs; matrices row
//   by row: A n-by-n, B n-by-m, C p-by-n, D p-by-m.
// - The companion realisation of a denominator a_0 s^n + ... + a_n has the
//   first row -a_k/a_0 (k = 1..n), ones on the subdiagonal, B = e_1.
// - charpoly(M) is the monic polynomial built from the eigenvalues of M
//   (elimination to Hessenberg form, double-shift QR). When that iteration
//   does not converge every coefficient is NaN.
// - Nothing here allocates or reports engine errors; every array, scratch
//   included, comes from the caller. The *Scratch functions give the scratch
//   sizes in doubles. NaN and infinities propagate; the sampling period is not
//   checked. A numerator of higher degree than its denominator is outside the
//   domain: only its n lowest-order coefficients count (zero leading term).

#include <cstdint>

namespace zem {

// charpoly of the n-by-n matrix M (destroyed) into c (n + 1 doubles).
// work: 4n + 1 doubles. Result: true when every complex eigenvalue paired with
// its exact conjugate (also false when the iteration failed, c then NaN).
bool computeCharPolyMonic(double* m, int64_t n, double* c, double* work);

// Companion realisation of p numerator rows of w + 1 coefficients over the
// denominator of degree n: A (n-by-n) and, each when non-null, B (n-by-1),
// C (p-by-n), D (p-by-1).
void transferFunctionToStateSpace(const double* num, int64_t w, int64_t p, const double* den,
                                  int64_t n, double* a, double* b, double* c, double* d);

// Transfer functions from input k (0-based) to every output. den: n + 1
// coefficients (monic). num (optional): p rows of n + 1 coefficients when D
// is given, of n coefficients without D. m is the row length of B and D.
// Result: whether every charpoly's eigenvalues paired into real factors.
bool stateSpaceToTransferFunction(const double* a, const double* b, const double* c,
                                  const double* d, int64_t k, int64_t n, int64_t m, int64_t p,
                                  double* scratch, double* num, double* den);
int64_t stateSpaceToTransferFunctionScratch(int64_t n);

// Cascade realisation of zeros, poles and gain: A (np-by-np), B (np-by-1),
// C (1-by-np), D (1-by-1). The imaginary-part arrays may be null (all real).
// False when a complex zero or pole has no exact conjugate partner.
// Requires nz <= np. scratch: zeroPoleToStateSpaceScratch(nz, np) doubles.
bool zeroPoleToStateSpace(const double* zRe, const double* zIm, int64_t nz, const double* pRe,
                          const double* pIm, int64_t np, double k, double* a, double* b,
                          double* c, double* d, double* scratch);
int64_t zeroPoleToStateSpaceScratch(int64_t nz, int64_t np);

// The transfer function num(x)/den(x) in the variable y with
// x = (b y + c)/(d y + e): numOut and denOut (each optional) get n + 1
// coefficients. With denOut both are scaled so that the denominator is monic.
// scratch: n + 1 doubles (may be den itself).
void substituteBilinear(const double* num, int64_t m, const double* den, int64_t n, double b,
                        double c, double d, double e, double* numOut, double* denOut,
                        double* scratch);

// Zero-order hold: Phi = e^(AT) (n-by-n), Gamma (n-by-m).
// scratch: zohStateSpaceScratch(n, m) doubles.
void zohStateSpace(const double* a, const double* b, int64_t n, int64_t m, double t, double* phi,
                   double* gamma, double* scratch);
int64_t zohStateSpaceScratch(int64_t n, int64_t m);

// Zero-order hold of one transfer function (m <= n): denOut n + 1 (monic);
// numOut (optional) n + 1 coefficients when m = n, n when m < n.
// scratch: zohTransferFunctionScratch(n) doubles.
void zohTransferFunction(const double* num, int64_t m, const double* den, int64_t n, double t,
                         double* numOut, double* denOut, double* scratch);
int64_t zohTransferFunctionScratch(int64_t n);

// First-order (triangle) hold: Phi (n-by-n), Gamma (n-by-m), Dd (p-by-m); C is
// unchanged. x0 and u0 (optional, together): x0 := x0 - Gamma2 u0.
// scratch: fohStateSpaceScratch(n, m) doubles.
void fohStateSpace(const double* a, const double* b, const double* c, const double* d,
                   int64_t n, int64_t m, int64_t p, double t, double* phi, double* gamma,
                   double* dd, double* scratch, double* x0, const double* u0);
int64_t fohStateSpaceScratch(int64_t n, int64_t m);

// First-order hold of one transfer function: numOut and denOut (optional
// numerator) n + 1 coefficients each, the denominator monic.
// scratch: fohTransferFunctionScratch(n) doubles.
void fohTransferFunction(const double* num, int64_t m, const double* den, int64_t n, double t,
                         double* numOut, double* denOut, double* scratch);
int64_t fohTransferFunctionScratch(int64_t n);

// out (n + extra + 1 doubles): the monic polynomial whose roots are e^(rT)
// for the roots r of poly, plus `extra` roots at -1. Result: whether the
// roots paired into real factors. scratch: mapRootsExponentialScratch(n, extra).
bool mapRootsExponential(const double* poly, int64_t n, int64_t extra, double t, double* out,
                         double* scratch);
int64_t mapRootsExponentialScratch(int64_t n, int64_t extra);

// Matched pole-zero discretisation: denOut n + 1 (monic); numOut (optional)
// n coefficients (degree n - 1) when m < n, else m + 1; the gain at z = 1
// equals the gain at s = 0. scratch: matchedTransferFunctionScratch(n).
void matchedTransferFunction(const double* num, int64_t m, const double* den, int64_t n,
                             double t, double* numOut, double* denOut, double* scratch);
int64_t matchedTransferFunctionScratch(int64_t n);

}  // namespace zem
