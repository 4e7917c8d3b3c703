#pragma once
// Scalar special functions of double precision: the error-function family,
// the gamma family, the incomplete gamma and beta functions, the dilogarithm,
// the Jacobi elliptic functions and the elliptic integrals. Pure functions:
// they allocate nothing and raise no errors. A routine that answers a flag
// answers false when it did not converge or the argument lies outside its
// domain; values outside a domain that is not reported by a flag are NaN.

#include <cstdint>

namespace zem {

// kind 0 erf, 1 erfc, 2 erfcx (e^(x^2) erfc(x)).
double erfKernel(double x, int kind);
// x with erf(x) = y; +-Inf at +-1, NaN beyond.
double inverseErf(double y);
// Gamma function; with factorialMode, x! for a non-negative integer x
// (rounded to an integer) and NaN for any other x.
double gammaKernel(double x, bool factorialMode);
// ln Gamma(x) for x > 0 (+Inf at 0).
double logGamma(double x);
// Regularised lower incomplete gamma function P(a, x).
bool incompleteGamma(double a, double x, double* out);
// Regularised incomplete beta function I_x(a, b); NaN for x outside [0, 1].
bool incompleteBeta(double x, double a, double b, double* out);
// Beta function B(a, b); NaN for a negative argument.
double betaFunction(double a, double b);
// L(x) = -Li2(1 - x); NaN for x <= 0 and NaN.
double dilogarithm(double x);
// Jacobi amplitude and elliptic functions of u for parameter 0 <= m <= 1.
// Each output may be null. scratch holds scratchSize doubles; the number of
// mean steps is bounded by a quarter of it.
bool jacobiElliptic(double u, double m, double tolerance, double* am, double* sn, double* cn,
                    double* dn, double* scratch, int64_t scratchSize);
// Incomplete elliptic integrals of the first and second kind F(phi|m),
// E(phi|m), for every real m.
bool ellipticF(double phi, double m, double* out);
bool ellipticE(double phi, double m, double* out);
// Complete elliptic integrals K(m) and E(m) (e may be null), 0 <= m <= 1.
bool ellipticKE(double m, double tolerance, double* k, double* e);

}  // namespace zem
