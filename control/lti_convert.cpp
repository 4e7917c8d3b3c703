#include "control/lti_convert.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "kernels/eigen.h"
#include "kernels/linalg.h"

namespace zem {

namespace {

constexpr double kEigenTolerance = 0x1p-52;

// Coefficient k (0..n) of the numerator padded to the denominator degree n:
// leading zeros when w < n; when w > n only the n lowest-order coefficients,
// under a zero leading term.
double paddedCoefficient(const double* num, int64_t w, int64_t n, int64_t k) {
  if (w > n && k == 0) return 0.0;
  int64_t idx = k + w - n;
  return idx >= 0 && idx <= w ? num[idx] : 0.0;
}

// p := p * (b y + c), p of degree deg (deg + 2 entries afterwards).
void multiplyLinear(double* p, int64_t deg, double b, double c) {
  p[deg + 1] = p[deg] * c;
  for (int64_t i = deg; i >= 1; --i) p[i] = p[i] * b + p[i - 1] * c;
  p[0] = p[0] * b;
}

}  // namespace

bool computeCharPolyMonic(double* m, int64_t n, double* c, double* work) {
  if (n <= 0) {
    c[0] = 1.0;
    return true;
  }
  int64_t* pivots = reinterpret_cast<int64_t*>(work);
  double* wr = work + n;
  double* wi = work + 2 * n;
  double* cIm = work + 3 * n;
  reduceToHessenbergByElimination(m, n, pivots);
  if (!computeHessenbergEigenvalues(m, n, kEigenTolerance, wr, wi)) {
    for (int64_t k = 0; k <= n; ++k) c[k] = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  return buildPolyFromComplexRoots(wr, wi, n, c, cIm);
}

void transferFunctionToStateSpace(const double* num, int64_t w, int64_t p, const double* den,
                                  int64_t n, double* a, double* b, double* c, double* d) {
  if (n * n > 0) std::memset(a, 0, static_cast<size_t>(n * n) * sizeof(double));
  for (int64_t k = 0; k < n; ++k) a[k] = -den[k + 1] / den[0];
  for (int64_t i = 1; i < n; ++i) a[i * n + i - 1] = 1.0;
  if (b) {
    for (int64_t i = 0; i < n; ++i) b[i] = i == 0 ? 1.0 : 0.0;
  }
  for (int64_t j = 0; j < p; ++j) {
    const double* row = num + j * (w + 1);
    bool sameDegree = w == n;
    if (c) {
      for (int64_t k = 0; k < n; ++k) {
        double bk = paddedCoefficient(row, w, n, k + 1);
        c[j * n + k] = sameDegree ? bk / den[0] - row[0] * den[k + 1] / (den[0] * den[0])
                                  : bk / den[0];
      }
    }
    if (d) d[j] = sameDegree ? row[0] / den[0] : 0.0;
  }
}

int64_t stateSpaceToTransferFunctionScratch(int64_t n) { return n * n + 5 * n + 2; }

bool stateSpaceToTransferFunction(const double* a, const double* b, const double* c,
                                  const double* d, int64_t k, int64_t n, int64_t m, int64_t p,
                                  double* scratch, double* num, double* den) {
  double* mat = scratch;
  double* work = scratch + n * n;
  double* poly = work + 4 * n + 1;
  if (n * n > 0) std::memcpy(mat, a, static_cast<size_t>(n * n) * sizeof(double));
  bool paired = computeCharPolyMonic(mat, n, den, work);
  if (!num) return paired;
  for (int64_t i = 0; i < p; ++i) {
    for (int64_t r = 0; r < n; ++r)
      for (int64_t col = 0; col < n; ++col)
        mat[r * n + col] = a[r * n + col] - b[r * m + k] * c[i * n + col];
    if (!computeCharPolyMonic(mat, n, poly, work)) paired = false;
    if (d) {
      double dk = d[i * m + k];
      double* row = num + i * (n + 1);
      for (int64_t j = 0; j <= n; ++j) row[j] = poly[j] + (dk - 1.0) * den[j];
    } else {
      double* row = num + i * n;
      for (int64_t j = 0; j < n; ++j) row[j] = poly[j + 1] - den[j + 1];
    }
  }
  return paired;
}

int64_t zeroPoleToStateSpaceScratch(int64_t nz, int64_t np) { return 2 * nz + 2 * np; }

namespace {

// Takes the first entry with a non-zero imaginary part and its exact
// conjugate out of the list (re, im, count): the quadratic factor
// s^2 + q1 s + q2. 0: no complex entry; 1: taken; -1: no partner.
int takeConjugatePair(double* re, double* im, int64_t* count, double* q1, double* q2) {
  int64_t first = -1;
  for (int64_t i = 0; i < *count; ++i) {
    if (im[i] != 0.0) {
      first = i;
      break;
    }
  }
  if (first < 0) return 0;
  int64_t partner = -1;
  for (int64_t j = first + 1; j < *count; ++j) {
    if (re[j] == re[first] && im[j] == -im[first]) {
      partner = j;
      break;
    }
  }
  if (partner < 0) return -1;
  *q1 = -2.0 * re[first];
  *q2 = re[first] * re[first] + im[first] * im[first];
  int64_t out = 0;
  for (int64_t i = 0; i < *count; ++i) {
    if (i == first || i == partner) continue;
    re[out] = re[i];
    im[out] = im[i];
    ++out;
  }
  *count = out;
  return 1;
}

}  // namespace

bool zeroPoleToStateSpace(const double* zRe, const double* zIm, int64_t nz, const double* pRe,
                          const double* pIm, int64_t np, double k, double* a, double* b,
                          double* c, double* d, double* scratch) {
  double* zr = scratch;
  double* zi = scratch + nz;
  double* pr = scratch + 2 * nz;
  double* pi = pr + np;
  for (int64_t i = 0; i < nz; ++i) {
    zr[i] = zRe[i];
    zi[i] = zIm ? zIm[i] : 0.0;
  }
  for (int64_t i = 0; i < np; ++i) {
    pr[i] = pRe[i];
    pi[i] = pIm ? pIm[i] : 0.0;
  }
  if (np * np > 0) std::memset(a, 0, static_cast<size_t>(np * np) * sizeof(double));
  int64_t built = 0;
  *d = k;
  int64_t zc = nz;
  int64_t pc = np;
  while (pc > 0) {
    double den[3] = {1.0, 0.0, 0.0};
    double numS[3] = {1.0, 0.0, 0.0};
    int64_t dd = 0, dn = 0;
    int pole = takeConjugatePair(pr, pi, &pc, &den[1], &den[2]);
    if (pole < 0) return false;
    if (pole == 1) dd = 2;
    int zero = takeConjugatePair(zr, zi, &zc, &numS[1], &numS[2]);
    if (zero < 0) return false;
    if (zero == 1) {
      dn = 2;
    } else if (dd == 2 && zc >= 2) {
      double z1 = zr[zc - 2], z2 = zr[zc - 1];
      numS[1] = -(z1 + z2);
      numS[2] = z1 * z2;
      dn = 2;
      zc -= 2;
    } else if (zc >= 1) {
      numS[1] = -zr[zc - 1];
      dn = 1;
      zc -= 1;
    }
    if (dd == 0) {
      if (dn == 2 && pc >= 2) {
        double p1 = pr[pc - 2], p2 = pr[pc - 1];
        den[1] = -(p1 + p2);
        den[2] = p1 * p2;
        dd = 2;
        pc -= 2;
      } else {
        den[1] = -pr[pc - 1];
        dd = 1;
        pc -= 1;
      }
    }
    double as[4], bs[2], cs[2], ds;
    transferFunctionToStateSpace(numS, dn, 1, den, dd, as, bs, cs, &ds);
    // The section goes to the input side: its states follow the old ones.
    for (int64_t i = 0; i < built; ++i)
      for (int64_t j = 0; j < dd; ++j) a[i * np + built + j] = b[i] * cs[j];
    for (int64_t i = 0; i < dd; ++i)
      for (int64_t j = 0; j < dd; ++j) a[(built + i) * np + built + j] = as[i * dd + j];
    for (int64_t i = 0; i < built; ++i) b[i] *= ds;
    for (int64_t i = 0; i < dd; ++i) b[built + i] = bs[i];
    for (int64_t j = 0; j < dd; ++j) c[built + j] = *d * cs[j];
    *d *= ds;
    built += dd;
  }
  return true;
}

void substituteBilinear(const double* num, int64_t m, const double* den, int64_t n, double b,
                        double c, double d, double e, double* numOut, double* denOut,
                        double* scratch) {
  double* w = scratch;
  double f0 = den[0];
  if (denOut) denOut[0] = f0;
  w[0] = 1.0;
  if (numOut) numOut[0] = paddedCoefficient(num, m, n, 0);
  for (int64_t o = 0; o < n; ++o) {
    // Read the next denominator coefficient before w may overwrite it.
    double dn = den[o + 1];
    multiplyLinear(w, o, d, e);
    if (denOut) {
      multiplyLinear(denOut, o, b, c);
      for (int64_t i = 0; i <= o + 1; ++i) denOut[i] += dn * w[i];
    }
    if (numOut) {
      double nn = paddedCoefficient(num, m, n, o + 1);
      multiplyLinear(numOut, o, b, c);
      for (int64_t i = 0; i <= o + 1; ++i) numOut[i] += nn * w[i];
    }
  }
  if (denOut) {
    double lead = denOut[0];
    for (int64_t i = 0; i <= n; ++i) denOut[i] /= lead;
    if (numOut)
      for (int64_t i = 0; i <= n; ++i) numOut[i] /= lead;
  }
}

int64_t zohStateSpaceScratch(int64_t n, int64_t m) {
  int64_t s = n + m;
  return 4 * s * s + s;
}

void zohStateSpace(const double* a, const double* b, int64_t n, int64_t m, double t, double* phi,
                   double* gamma, double* scratch) {
  int64_t s = n + m;
  double* mat = scratch;
  double* e = scratch + s * s;
  double* work = e + s * s;
  if (s * s > 0) std::memset(mat, 0, static_cast<size_t>(s * s) * sizeof(double));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) mat[i * s + j] = t * a[i * n + j];
    for (int64_t j = 0; j < m; ++j) mat[i * s + n + j] = t * b[i * m + j];
  }
  computeExpmReal(mat, s, e, work);
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) phi[i * n + j] = e[i * s + j];
    for (int64_t j = 0; j < m; ++j) gamma[i * m + j] = e[i * s + n + j];
  }
}

int64_t zohTransferFunctionScratch(int64_t n) {
  int64_t s = n + 1;
  return 4 * s * s + s + n * n + 6 * n + 2;
}

void zohTransferFunction(const double* num, int64_t m, const double* den, int64_t n, double t,
                         double* numOut, double* denOut, double* scratch) {
  int64_t s = n + 1;
  double* mat = scratch;
  double* e = mat + s * s;
  double* work = e + s * s;
  double* h = work + 2 * s * s + s;
  double* cpWork = h + n * n;
  double* p2 = cpWork + 4 * n + 1;
  double* cv = p2 + n + 1;
  // T * [[F, e_1], [0, 0]] with F the companion matrix of den.
  if (s * s > 0) std::memset(mat, 0, static_cast<size_t>(s * s) * sizeof(double));
  for (int64_t k = 0; k < n; ++k) mat[k] = -t * den[k + 1] / den[0];
  for (int64_t i = 1; i < n; ++i) mat[i * s + i - 1] = t;
  if (n > 0) mat[n] = t;
  computeExpmReal(mat, s, e, work);
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) h[i * n + j] = e[i * s + j];
  computeCharPolyMonic(h, n, denOut, cpWork);
  if (!numOut) return;
  double b0 = paddedCoefficient(num, m, n, 0);
  for (int64_t k = 0; k < n; ++k)
    cv[k] = paddedCoefficient(num, m, n, k + 1) - den[k + 1] * b0 / den[0];
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) h[i * n + j] = e[i * s + j] - e[i * s + n] * cv[j];
  computeCharPolyMonic(h, n, p2, cpWork);
  if (m == n) {
    for (int64_t k = 0; k <= n; ++k) numOut[k] = (p2[k] + (b0 - 1.0) * denOut[k]) / den[0];
  } else {
    for (int64_t k = 1; k <= n; ++k) numOut[k - 1] = (p2[k] - denOut[k]) / den[0];
  }
}

int64_t fohStateSpaceScratch(int64_t n, int64_t m) {
  int64_t s = n + 2 * m;
  return 4 * s * s + s;
}

void fohStateSpace(const double* a, const double* b, const double* c, const double* d,
                   int64_t n, int64_t m, int64_t p, double t, double* phi, double* gamma,
                   double* dd, double* scratch, double* x0, const double* u0) {
  int64_t s = n + 2 * m;
  double* mat = scratch;
  double* e = scratch + s * s;
  double* work = e + s * s;
  if (s * s > 0) std::memset(mat, 0, static_cast<size_t>(s * s) * sizeof(double));
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < n; ++j) mat[i * s + j] = t * a[i * n + j];
    for (int64_t j = 0; j < m; ++j) mat[i * s + n + j] = t * b[i * m + j];
  }
  for (int64_t i = 0; i < m; ++i) mat[(n + i) * s + n + m + i] = 1.0;
  computeExpmReal(mat, s, e, work);
  auto gamma1 = [&](int64_t i, int64_t j) { return e[i * s + n + j]; };
  auto gamma2 = [&](int64_t i, int64_t j) { return e[i * s + n + m + j]; };
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) phi[i * n + j] = e[i * s + j];
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < m; ++j) {
      double acc = gamma1(i, j) - gamma2(i, j);
      for (int64_t l = 0; l < n; ++l) acc += phi[i * n + l] * gamma2(l, j);
      gamma[i * m + j] = acc;
    }
  }
  for (int64_t i = 0; i < p; ++i) {
    for (int64_t j = 0; j < m; ++j) {
      double acc = d ? d[i * m + j] : 0.0;
      for (int64_t l = 0; l < n; ++l) acc += c[i * n + l] * gamma2(l, j);
      dd[i * m + j] = acc;
    }
  }
  if (x0 && u0) {
    for (int64_t i = 0; i < n; ++i) {
      double acc = x0[i];
      for (int64_t j = 0; j < m; ++j) acc -= gamma2(i, j) * u0[j];
      x0[i] = acc;
    }
  }
}

int64_t fohTransferFunctionScratch(int64_t n) {
  return 2 * n * n + 3 * n + 2 + fohStateSpaceScratch(n, 1) +
         stateSpaceToTransferFunctionScratch(n) + n;
}

void fohTransferFunction(const double* num, int64_t m, const double* den, int64_t n, double t,
                         double* numOut, double* denOut, double* scratch) {
  double* a = scratch;
  double* b = a + n * n;
  double* c = b + n;
  double* d = c + n;
  double* phi = d + 1;
  double* gamma = phi + n * n;
  double* dd = gamma + n;
  double* work = dd + 1;
  transferFunctionToStateSpace(num, m, 1, den, n, a, b, c, d);
  fohStateSpace(a, b, c, d, n, 1, 1, t, phi, gamma, dd, work, nullptr, nullptr);
  stateSpaceToTransferFunction(phi, gamma, c, dd, 0, n, 1, 1, work, numOut, denOut);
}

int64_t mapRootsExponentialScratch(int64_t n, int64_t extra) {
  int64_t r = n + extra;
  return (n + 1) + 2 * r + n * n + n + (r + 1);
}

bool mapRootsExponential(const double* poly, int64_t n, int64_t extra, double t, double* out,
                         double* scratch) {
  int64_t r = n + extra;
  double* copy = scratch;
  double* re = copy + n + 1;
  double* im = re + r;
  double* work = im + r;
  double* cIm = work + n * n + n;
  if (n > 0) {
    if (n + 1 > 0) std::memcpy(copy, poly, static_cast<size_t>(n + 1) * sizeof(double));
    findRealPolyRoots(copy, n, re, im, work, nullptr);
  }
  for (int64_t k = 0; k < n; ++k) {
    double mag = std::exp(re[k] * t);
    double ang = im[k] * t;
    re[k] = mag * std::cos(ang);
    im[k] = mag * std::sin(ang);
  }
  for (int64_t k = n; k < r; ++k) {
    re[k] = -1.0;
    im[k] = 0.0;
  }
  return buildPolyFromComplexRoots(re, im, r, out, cIm);
}

int64_t matchedTransferFunctionScratch(int64_t n) { return mapRootsExponentialScratch(n, 0); }

void matchedTransferFunction(const double* num, int64_t m, const double* den, int64_t n,
                             double t, double* numOut, double* denOut, double* scratch) {
  mapRootsExponential(den, n, 0, t, denOut, scratch);
  if (!numOut) return;
  int64_t extra = m < n ? n - m - 1 : 0;
  int64_t deg = m + extra;
  mapRootsExponential(num, m, extra, t, numOut, scratch);
  double sNum = 0.0, sDen = 0.0;
  for (int64_t k = 0; k <= deg; ++k) sNum += numOut[k];
  for (int64_t k = 0; k <= n; ++k) sDen += denOut[k];
  double factor = sDen * (num[m] / (sNum * den[n]));
  for (int64_t k = 0; k <= deg; ++k) numOut[k] *= factor;
}

}  // namespace zem
