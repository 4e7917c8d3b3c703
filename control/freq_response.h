#pragma once
// Frequency-response evaluation of linear time-invariant systems, and the
// default frequency and time ranges of the response plots.
//
// Conventions:
// - A polynomial of degree n is n + 1 doubles in descending powers (index 0
//   multiplies s^n); the degree is passed separately and the leading
//   coefficient need not be 1.
// - Matrices are stored row by row (element (i, j) of an r-by-c matrix at
//   i*c + j); complex vectors and matrices are split into a block of real
//   parts and a block of imaginary parts.
// - The point of evaluation is x + j y: s = j w for a continuous response,
//   z = cos(wT) + j sin(wT) for a discrete one (the caller decides).
// - Nothing here allocates or reports engine errors; every array, scratch
//   included, comes from the caller, whose sizes are stated per function.
//   Zero denominators and singular sI - A give infinities or NaN.

#include <cstdint>

namespace zem {

// num(s)/den(s) at s = x + j y by Horner's rule and Smith's division. A zero
// denominator gives a/f (a signed infinity, or NaN for 0/0) with imaginary
// part 0 when the numerator is real there, else NaN in both parts.
void evalTransferFunction(const double* num, int64_t m, const double* den, int64_t n, double x,
                          double y, double* re, double* im);

// C (sI - A)^-1 B + D for one input: outRe, outIm get `outputs` values each.
// B: n values; D: `outputs` values or null (zero).
// scratch: 2n*n + 2n*outputs + n doubles.
void evalStateSpaceResponse(const double* a, const double* b, const double* c, const double* d,
                            int64_t n, int64_t outputs, double x, double y, double* outRe,
                            double* outIm, double* scratch);
int64_t evalStateSpaceResponseScratch(int64_t n, int64_t outputs);

// Singular values of the outputs-by-inputs matrix C (sI - A)^-1 B + D; one
// value per input column in `result`. D: outputs-by-inputs or null.
// scratch: evalStateSpaceSingularValuesScratch(n, inputs, outputs) doubles.
void evalStateSpaceSingularValues(const double* a, const double* b, const double* c,
                                  const double* d, int64_t n, int64_t inputs, int64_t outputs,
                                  double x, double y, double* result, double* scratch);
int64_t evalStateSpaceSingularValuesScratch(int64_t n, int64_t inputs, int64_t outputs);

// Default angular-frequency range [*wmin, *wmax] from the roots of a
// denominator (scratch 3n + 1) or the eigenvalues of A (scratch n*n + 3n):
// one decade beyond the smallest and largest root modulus, then limited to
// four decades on a logarithmic axis, or started at 0 on a linear axis whose
// range spans more than a decade. [1, 10] when there is nothing to look at
// or the eigenvalue iteration fails.
void estimateFreqRangeFromPoly(const double* poly, int64_t n, bool logAxis, double* scratch,
                               double* wmin, double* wmax);
void estimateFreqRangeFromStateSpace(const double* a, int64_t n, bool logAxis, double* scratch,
                                     double* wmin, double* wmax);

// Default time span: the sum of 10/|p| over the (continuous-equivalent) poles
// p away from the origin, at most 1e6. The state-space forms leave *span
// untouched when the eigenvalue iteration fails. Scratch as for the
// frequency-range estimators.
void estimateTimeSpanFromPoly(const double* poly, int64_t n, double* scratch, double* span);
void estimateTimeSpanFromPolyDiscrete(const double* poly, int64_t n, double t, double* scratch,
                                      double* span);
void estimateTimeSpanFromStateSpace(const double* a, int64_t n, double* scratch, double* span);
void estimateTimeSpanFromStateSpaceDiscrete(const double* a, int64_t n, double t,
                                            double* scratch, double* span);

}  // namespace zem
