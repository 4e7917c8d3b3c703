/*
 * Checks the frequency-response evaluators and the estimators of frequency range and time span
 * against values worked out by hand. Polynomials are passed as coefficients from the highest power
 * down with their degree, and the caller supplies the scratch memory. The system with denominator
 * s^2 + 3s + 2 returns in polynomial and state-space form, so both routes have to agree on the
 * same numbers.
 */
#include "control/freq_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zem {
namespace {

TEST(EvalTransferFunction, ValuesAndZeroDenominators) {
  struct Case {
    std::vector<double> num, den;
    // The point of evaluation is x + jy; re and im are the expected value there.
    double x, y, re, im;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{1}, {1, 1}, 0, 1, 0.5, -0.5},          // 1/(j + 1)
      {{3}, {4}, 0, 7, 0.75, 0},               // constant ratio
      {{3}, {4}, 2, -5, 0.75, 0},
      {{2}, {0}, 0, 1, inf, 0},                // real numerator over zero
      {{1, 0}, {1, 3, 2}, 0, 1, 0.3, 0.1},     // j/(1 + 3j)
      {{1}, {1, 3, 2}, 0, 1, 0.1, -0.3},
      {{1}, {1, 0.5}, 0.5, 0, 1, 0},           // z = 0.5 over z + 0.5
  };
  for (const Case& c : cases) {
    double re, im;
    evalTransferFunction(c.num.data(), static_cast<int64_t>(c.num.size()) - 1, c.den.data(),
                         static_cast<int64_t>(c.den.size()) - 1, c.x, c.y, &re, &im);
    // The difference of two infinities is NaN, so an infinite result is compared exactly and not
    // within a tolerance.
    if (std::isinf(c.re)) {
      EXPECT_EQ(re, c.re);
    } else {
      EXPECT_NEAR(re, c.re, 1e-15) << c.x << " " << c.y;
    }
    EXPECT_NEAR(im, c.im, 1e-15);
  }
  double re, im;
  const double zero[] = {0.0};
  // A real numerator over zero affects the real part only: 2/0 gives infinity, 0/0 NaN, both with
  // an imaginary part of 0. A complex numerator over zero makes both parts NaN.
  evalTransferFunction(zero, 0, zero, 0, 0, 1, &re, &im);
  EXPECT_TRUE(std::isnan(re));
  EXPECT_EQ(im, 0.0);
  const double s[] = {1.0, 0.0};
  evalTransferFunction(s, 1, zero, 0, 0, 1, &re, &im);  // j over 0
  EXPECT_TRUE(std::isnan(re));
  EXPECT_TRUE(std::isnan(im));
}

TEST(EvalStateSpaceResponse, TwoOutputsMatchTheirTransferFunctions) {
  // Companion realisation of 1/(s^2+3s+2) and s/(s^2+3s+2); D adds 2 to the second.
  const double a[] = {-3, -2, 1, 0};
  // Matrices are stored row by row: a is [-3 -2; 1 0], so the second state is 1/(s^2+3s+2) and the
  // first is s times that. The rows of c pick them in swapped order.
  const double b[] = {1, 0};
  const double c[] = {0, 1, 1, 0};
  const double d[] = {0, 2};
  std::vector<double> scratch(evalStateSpaceResponseScratch(2, 2));
  double re[2], im[2];
  // At s = j the denominator is 1 + 3j, which gives 0.1 - 0.3j. Times j this is 0.3 + 0.1j, and D
  // raises the real part to 2.3.
  evalStateSpaceResponse(a, b, c, d, 2, 2, 0, 1, re, im, scratch.data());
  EXPECT_NEAR(re[0], 0.1, 1e-15);
  EXPECT_NEAR(im[0], -0.3, 1e-15);
  EXPECT_NEAR(re[1], 2.3, 1e-15);
  EXPECT_NEAR(im[1], 0.1, 1e-15);
  // A null D counts as zero, so the 2 disappears from the second output.
  evalStateSpaceResponse(a, b, c, nullptr, 2, 2, 0, 1, re, im, scratch.data());
  EXPECT_NEAR(re[1], 0.3, 1e-15);
  // No states: D alone.
  evalStateSpaceResponse(nullptr, nullptr, nullptr, d, 0, 2, 0, 1, re, im, scratch.data());
  EXPECT_EQ(re[1], 2.0);
  EXPECT_EQ(im[1], 0.0);
}

TEST(EvalStateSpaceSingularValues, OneValuePerInput) {
  // 1/(s+1) to one output from two equal inputs: the 1-by-2 response [g g]
  // has the singular value sqrt(2)|g|.
  const double a[] = {-1};
  const double b2[] = {1, 1};
  const double c1[] = {1};
  std::vector<double> scratch(evalStateSpaceSingularValuesScratch(1, 2, 1));
  double sv[2];
  evalStateSpaceSingularValues(a, b2, c1, nullptr, 1, 2, 1, 0, 1, sv, scratch.data());
  EXPECT_NEAR(sv[0], 1.0, 1e-14);  // sqrt(2)/sqrt(2)
  // The single output allows only one nonzero value, but a value is still written for the second
  // input.
  EXPECT_NEAR(sv[1], 0.0, 1e-14);
  // Two outputs 1 and 2 times 1/(s+1), one input, D = [0; 1]: |[g; 2g + 1]| at s = 0.
  const double b1[] = {1};
  const double c2[] = {1, 2};
  const double d2[] = {0, 1};
  std::vector<double> scratch2(evalStateSpaceSingularValuesScratch(1, 1, 2));
  evalStateSpaceSingularValues(a, b1, c2, d2, 1, 1, 2, 0, 0, sv, scratch2.data());
  // At s = 0, g is 1, so the column is [1; 3] with length sqrt(10).
  EXPECT_NEAR(sv[0], std::sqrt(10.0), 1e-14);
}

TEST(EstimateFreqRange, PolynomialAndStateSpace) {
  struct Case {
    std::vector<double> den;
    bool log;
    double wmin, wmax;
  };
  // The range goes from a tenth of the smallest root magnitude to ten times the largest: roots -1
  // and -2 give 0.1 to 20. The linear form starts at 0. The root near -2e6 would give 2e7, but the
  // upper end stays at 1e6. Without roots both forms give 1 to 10.
  const Case cases[] = {
      {{1, 2, 1}, true, 0.1, 10},   {{1, 2, 1}, false, 0, 10},
      {{1, 0, 0}, true, 0.001, 10}, {{1, 0, 0}, false, 0, 10},
      {{1, 2e6, 0, 0, 0, 0, 0, 0}, true, 100, 1e6},
      {{1, 2e6, 0, 0, 0, 0, 0, 0}, false, 0, 1e6},
      {{4}, true, 1, 10},           {{4}, false, 1, 10},
      {{1, 3, 2}, true, 0.1, 20},   {{1, 3, 2}, false, 0, 20},
  };
  for (const Case& c : cases) {
    int64_t n = static_cast<int64_t>(c.den.size()) - 1;
    std::vector<double> scratch(3 * n + 1);
    double wmin, wmax;
    estimateFreqRangeFromPoly(c.den.data(), n, c.log, scratch.data(), &wmin, &wmax);
    EXPECT_NEAR(wmin, c.wmin, 1e-12 * c.wmax) << c.den.size() << c.log;
    EXPECT_NEAR(wmax, c.wmax, 1e-12 * c.wmax);
  }
  const double a[] = {-3, -2, 1, 0};  // eigenvalues -1, -2
  // State-space input needs n*n + 3n values of scratch, here 10.
  std::vector<double> scratch(2 * 2 + 3 * 2);
  double wmin, wmax;
  estimateFreqRangeFromStateSpace(a, 2, true, scratch.data(), &wmin, &wmax);
  EXPECT_NEAR(wmin, 0.1, 1e-14);
  EXPECT_NEAR(wmax, 20, 1e-13);
  estimateFreqRangeFromStateSpace(a, 2, false, scratch.data(), &wmin, &wmax);
  EXPECT_EQ(wmin, 0.0);
  estimateFreqRangeFromStateSpace(nullptr, 0, true, scratch.data(), &wmin, &wmax);
  EXPECT_EQ(wmin, 1.0);
  EXPECT_EQ(wmax, 10.0);
}

TEST(EstimateTimeSpan, ContinuousAndDiscrete) {
  struct Case {
    std::vector<double> den;
    double span;
  };
  // The span is ten times the sum of the time constants: roots -1 and -2 give 10 + 5 = 15. The
  // root -2e-6 would give 5e6 and is held at 1e6, while -1e-6 adds nothing, like a root at 0.
  const Case cases[] = {{{1, 1}, 10},  {{1, 0.001}, 10000}, {{1, 2e-6}, 1e6},
                        {{1, 1e-6}, 0}, {{1, 0}, 0},         {{1, 3, 2}, 15}};
  for (const Case& c : cases) {
    int64_t n = static_cast<int64_t>(c.den.size()) - 1;
    std::vector<double> scratch(3 * n + 1);
    double span = -1;
    estimateTimeSpanFromPoly(c.den.data(), n, scratch.data(), &span);
    EXPECT_NEAR(span, c.span, 1e-9 * (c.span + 1)) << c.den[1];
  }
  std::vector<double> scratch(16);
  double span = -1;
  // With sample time 0.1 the root exp(-0.1) corresponds to a continuous root of -1, hence the span
  // of 10.
  const double dden[] = {1, -std::exp(-0.1)};
  estimateTimeSpanFromPolyDiscrete(dden, 1, 0.1, scratch.data(), &span);
  EXPECT_NEAR(span, 10, 1e-9);
  const double zeroRoot[] = {1, 0};
  estimateTimeSpanFromPolyDiscrete(zeroRoot, 1, 0.1, scratch.data(), &span);
  EXPECT_EQ(span, 0.0);
  const double a[] = {-3, -2, 1, 0};
  estimateTimeSpanFromStateSpace(a, 2, scratch.data(), &span);
  EXPECT_NEAR(span, 15, 1e-12);
  const double ad[] = {std::exp(-0.1)};
  estimateTimeSpanFromStateSpaceDiscrete(ad, 1, 0.1, scratch.data(), &span);
  EXPECT_NEAR(span, 10, 1e-9);
}

}  // namespace
}  // namespace zem
