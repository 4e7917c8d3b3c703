/*
 * Evaluates a linear system's response at one complex point and derives default plot ranges from
 * its poles. Transfer functions go through Horner evaluation and one complex division, while
 * state-space models solve X (sI - A) = C and then multiply by B and add D. The range and span
 * estimators first get poles, as polynomial roots or eigenvalues of a copy of A, and feed them to
 * shared helpers that need just real and imaginary parts. All working storage is carved out of the
 * caller's scratch, so the offsets in each function must agree with the size stated for it.
 */
#include "control/freq_response.h"

#include <cmath>
#include <cstring>

#include "kernels/eigen.h"
#include "kernels/linalg.h"

namespace zem {

namespace {

// 2^-52, the gap between 1.0 and the next double.
constexpr double kEigenTolerance = 0x1p-52;

// Horner's rule for a real polynomial at x + j y.
void evalPoly(const double* p, int64_t deg, double x, double y, double* re, double* im) {
  double ar = p[0];
  double ai = 0.0;
  for (int64_t k = 1; k <= deg; ++k) {
    // Both new parts need the old ar and ai, hence the temporaries. The coefficient is real, so it
    // enters the real part alone.
    double nr = ar * x - ai * y + p[k];
    double ni = ar * y + ai * x;
    ar = nr;
    ai = ni;
  }
  *re = ar;
  *im = ai;
}

// M = sI - A in split form (real block mRe, imaginary block mIm).
void formShiftedMatrix(const double* a, int64_t n, double x, double y, double* mRe, double* mIm) {
  for (int64_t i = 0; i < n * n; ++i) {
    mRe[i] = -a[i];
    mIm[i] = 0.0;
  }
  for (int64_t i = 0; i < n; ++i) {
    mRe[i * n + i] += x;
    // The imaginary part of sI sits on the diagonal only, over the zeros written above.
    mIm[i * n + i] = y;
  }
}

// Eigenvalues of a copy of A: scratch n*n + 3n (pivots, real parts, imaginary
// parts, the copy). False when the iteration fails.
bool eigenvaluesOfCopy(const double* a, int64_t n, double* scratch, double** wr, double** wi) {
  // The first n doubles of scratch are reused as n pivot indices, which works because both types
  // take 8 bytes.
  int64_t* pivots = reinterpret_cast<int64_t*>(scratch);
  *wr = scratch + n;
  *wi = scratch + 2 * n;
  double* h = scratch + 3 * n;
  if (n * n > 0) std::memcpy(h, a, static_cast<size_t>(n * n) * sizeof(double));
  reduceToHessenbergByElimination(h, n, pivots);
  return computeHessenbergEigenvalues(h, n, kEigenTolerance, *wr, *wi);
}

// Roots of a copy of the polynomial: scratch 3n + 1 (real parts, imaginary
// parts, the copy).
void rootsOfCopy(const double* poly, int64_t n, double* scratch, double** re, double** im) {
  *re = scratch;
  *im = scratch + n;
  double* c = scratch + 2 * n;
  // Degree n means n + 1 coefficients, which is where the extra 1 in 3n + 1 comes from.
  if (n + 1 > 0) std::memcpy(c, poly, static_cast<size_t>(n + 1) * sizeof(double));
  findRealPolyRootsLaguerre(c, n, *re, *im, nullptr);
}

// Works on squared moduli and takes square roots at the end. Roots -1 and -10 give squares 1 and
// 100, so the range is [0.1, 100]. With all roots at the origin it is [0, 10], and a degree above
// 6 with a modulus over 1e6 gives [0, 1e6]. The zero lower bounds are left for limitDecades to
// settle.
void rangeFromRoots(const double* re, const double* im, int64_t n, double* wmin, double* wmax) {
  double smallest = 1e30;
  double largest = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    double q = re[k] * re[k] + im[k] * im[k];
    if (q < smallest) smallest = q;
    if (q > largest) largest = q;
  }
  if (largest == 0.0) {
    *wmax = 10.0;
    *wmin = smallest;
  } else if (n > 6 && largest > 1e12) {
    *wmin = 0.0;
    *wmax = 1e6;
  } else {
    *wmin = std::sqrt(smallest) / 10.0;
    *wmax = std::sqrt(largest) * 10.0;
  }
}

void limitDecades(bool logAxis, double* wmin, double* wmax) {
  // A zero *wmin makes the ratio infinite, so a logarithmic axis still gets a positive start: [0,
  // 10] becomes [0.001, 10]. The default [1, 10] has ratio exactly 10 and passes unchanged on
  // either axis.
  double ratio = std::fabs(*wmax / *wmin);
  if (logAxis) {
    if (ratio > 10000.0) *wmin = *wmax / 10000.0;
  } else if (ratio > 10.0) {
    *wmin = 0.0;
  }
}

double spanFromRoots(const double* re, const double* im, int64_t n) {
  double sum = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    double q = re[k] * re[k] + im[k] * im[k];
    // Skips poles with modulus up to 1e-6, whose term would be huge or infinite. Poles -1 and -10
    // give 10 + 1 = 11.
    if (q > 1e-12) sum += 10.0 / std::sqrt(q);
  }
  return sum > 1e6 ? 1e6 : sum;
}

double spanFromDiscreteRoots(const double* re, const double* im, int64_t n, double t) {
  double sum = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    // Maps z to s = ln(z) / t: l is ln|z|, halved because the log is of the squared modulus, and
    // phi is the angle. For z = 0.5 and t = 0.1, |s| is about 6.93 and the term about 1.44. A root
    // at z = 1 maps to s = 0 and is skipped; one at z = 0 gives an infinite q and adds 0.
    double l = std::log(re[k] * re[k] + im[k] * im[k]) / 2.0;
    double phi = std::atan2(im[k], re[k]);
    double q = (phi * phi + l * l) / (t * t);
    if (q > 1e-12) sum += 10.0 / std::sqrt(q);
  }
  return sum > 1e6 ? 1e6 : sum;
}

}  // namespace

void evalTransferFunction(const double* num, int64_t m, const double* den, int64_t n, double x,
                          double y, double* re, double* im) {
  double a, b, f, g;
  evalPoly(num, m, x, y, &a, &b);
  evalPoly(den, n, x, y, &f, &g);
  // Dividing by the larger part keeps |r| at most 1 and avoids forming f*f + g*g, which could
  // overflow. For 1 / (2 + j), r = 0.5 and k = 0.4, giving 0.4 - 0.2j.
  if (std::fabs(f) > std::fabs(g)) {
    double r = g / f;
    double k = 1.0 / (f + g * r);
    *re = (a + b * r) * k;
    *im = (b - a * r) * k;
  } else if (g == 0.0) {
    if (b == 0.0) {
      *re = a / f;
      *im = 0.0;
    } else {
      *re = std::nan("");
      *im = std::nan("");
    }
  } else {
    double r = f / g;
    double k = 1.0 / (f * r + g);
    *re = (a * r + b) * k;
    *im = (b * r - a) * k;
  }
}

int64_t evalStateSpaceResponseScratch(int64_t n, int64_t outputs) {
  return 2 * n * n + 2 * n * outputs + n;
}

void evalStateSpaceResponse(const double* a, const double* b, const double* c, const double* d,
                            int64_t n, int64_t outputs, double x, double y, double* outRe,
                            double* outIm, double* scratch) {
  // Without states the response is D alone, at every point.
  if (n == 0) {
    for (int64_t k = 0; k < outputs; ++k) {
      outRe[k] = d ? d[k] : 0.0;
      outIm[k] = 0.0;
    }
    return;
  }
  double* m = scratch;                  // 2n*n: sI - A
  double* xs = scratch + 2 * n * n;     // 2n*outputs: X with X (sI - A) = C
  int64_t* perm = reinterpret_cast<int64_t*>(xs + 2 * n * outputs);
  formShiftedMatrix(a, n, x, y, m, m + n * n);
  // C is loaded as a complex right-hand side with zero imaginary part; the solver replaces it with
  // X in the same storage.
  if (n * outputs > 0) std::memcpy(xs, c, static_cast<size_t>(n * outputs) * sizeof(double));
  if (n * outputs > 0) std::memset(xs + n * outputs, 0, static_cast<size_t>(n * outputs) * sizeof(double));
  solveRightDivisionComplex(m, xs, n, outputs, perm);
  const double* xIm = xs + n * outputs;
  for (int64_t k = 0; k < outputs; ++k) {
    double sr = d ? d[k] : 0.0;
    double si = 0.0;
    // B is real, so the two parts of X B accumulate independently.
    for (int64_t i = 0; i < n; ++i) {
      sr += b[i] * xs[k * n + i];
      si += b[i] * xIm[k * n + i];
    }
    outRe[k] = sr;
    outIm[k] = si;
  }
}

int64_t evalStateSpaceSingularValuesScratch(int64_t n, int64_t inputs, int64_t outputs) {
  // The first block holds sI - A and afterwards the outputs-by-inputs product, so it is sized for
  // the larger. With n = 2 and 3 inputs and outputs, big is 9, not 4.
  int64_t big = n * n > outputs * inputs ? n * n : outputs * inputs;
  return 2 * big + 2 * n * outputs + n + 4 * outputs * inputs + 6 * inputs + 1;
}

void evalStateSpaceSingularValues(const double* a, const double* b, const double* c,
                                  const double* d, int64_t n, int64_t inputs, int64_t outputs,
                                  double x, double y, double* result, double* scratch) {
  int64_t big = n * n > outputs * inputs ? n * n : outputs * inputs;
  double* m = scratch;                     // 2*big: sI - A, later Y
  double* xs = scratch + 2 * big;          // 2n*outputs
  int64_t* perm = reinterpret_cast<int64_t*>(xs + 2 * n * outputs);
  double* svdWork = xs + 2 * n * outputs + n;
  if (n > 0) {
    formShiftedMatrix(a, n, x, y, m, m + n * n);
    if (n * outputs > 0) std::memcpy(xs, c, static_cast<size_t>(n * outputs) * sizeof(double));
    if (n * outputs > 0) std::memset(xs + n * outputs, 0, static_cast<size_t>(n * outputs) * sizeof(double));
    solveRightDivisionComplex(m, xs, n, outputs, perm);
  }
  const double* xIm = xs + n * outputs;
  // Y overwrites sI - A, so this must come after the solve. Its imaginary block starts at outputs
  // * inputs, not at big.
  double* yRe = m;
  double* yIm = m + outputs * inputs;
  for (int64_t k = 0; k < outputs; ++k) {
    for (int64_t l = 0; l < inputs; ++l) {
      double sr = d ? d[k * inputs + l] : 0.0;
      double si = 0.0;
      // With n = 0 this loop does not run, so the unfilled xs is not read and Y is just D.
      for (int64_t i = 0; i < n; ++i) {
        sr += xs[k * n + i] * b[i * inputs + l];
        si += xIm[k * n + i] * b[i * inputs + l];
      }
      yRe[k * inputs + l] = sr;
      yIm[k * inputs + l] = si;
    }
  }
  computeComplexSvdValues(yRe, yIm, outputs, inputs, result, svdWork, nullptr);
}

void estimateFreqRangeFromPoly(const double* poly, int64_t n, bool logAxis, double* scratch,
                               double* wmin, double* wmax) {
  if (n <= 0) {
    *wmin = 1.0;
    *wmax = 10.0;
  } else {
    double *re, *im;
    rootsOfCopy(poly, n, scratch, &re, &im);
    rangeFromRoots(re, im, n, wmin, wmax);
  }
  limitDecades(logAxis, wmin, wmax);
}

void estimateFreqRangeFromStateSpace(const double* a, int64_t n, bool logAxis, double* scratch,
                                     double* wmin, double* wmax) {
  *wmin = 1.0;
  *wmax = 10.0;
  if (n > 0) {
    double *re, *im;
    // Returning before limitDecades loses nothing, since [1, 10] would pass through it unchanged.
    if (!eigenvaluesOfCopy(a, n, scratch, &re, &im)) return;
    rangeFromRoots(re, im, n, wmin, wmax);
  }
  limitDecades(logAxis, wmin, wmax);
}

void estimateTimeSpanFromPoly(const double* poly, int64_t n, double* scratch, double* span) {
  if (n <= 0) {
    *span = 0.0;
    return;
  }
  double *re, *im;
  rootsOfCopy(poly, n, scratch, &re, &im);
  *span = spanFromRoots(re, im, n);
}

void estimateTimeSpanFromPolyDiscrete(const double* poly, int64_t n, double t, double* scratch,
                                      double* span) {
  if (n < 1) {
    *span = 0.0;
    return;
  }
  double *re, *im;
  rootsOfCopy(poly, n, scratch, &re, &im);
  *span = spanFromDiscreteRoots(re, im, n, t);
}

void estimateTimeSpanFromStateSpace(const double* a, int64_t n, double* scratch, double* span) {
  if (n <= 0) {
    *span = 0.0;
    return;
  }
  double *re, *im;
  // On failure the caller's earlier value stays in *span, so it should hold a usable default
  // beforehand.
  if (!eigenvaluesOfCopy(a, n, scratch, &re, &im)) return;
  *span = spanFromRoots(re, im, n);
}

void estimateTimeSpanFromStateSpaceDiscrete(const double* a, int64_t n, double t,
                                            double* scratch, double* span) {
  if (n < 1) {
    *span = 0.0;
    return;
  }
  double *re, *im;
  if (!eigenvaluesOfCopy(a, n, scratch, &re, &im)) return;
  *span = spanFromDiscreteRoots(re, im, n, t);
}

}  // namespace zem
