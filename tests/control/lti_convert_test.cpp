/*
 * Checks the control-system conversions by feeding them small systems whose answers can be worked
 * out by hand, in exact form where exponentials occur. Polynomials go in as coefficient arrays,
 * highest power first, next to a separate degree, and matrices go in row by row. The caller owns
 * the outputs and the scratch memory, so the tests size these buffers before the call, mostly
 * through the matching scratch functions, and then compare the results within tight tolerances.
 */
#include "control/lti_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zem {
namespace {

// The length check comes first because the loop indexes got by the size of want. A failed ASSERT
// returns from this helper alone, so the calling test carries on with its next comparison.
void expectNear(const std::vector<double>& got, const std::vector<double>& want, double tol,
                const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << " " << i;
}

TEST(TransferFunctionToStateSpace, CompanionRealisations) {
  struct Case {
    std::vector<double> num;  // p rows of w + 1
    int64_t p;
    std::vector<double> den;
    std::vector<double> a, b, c, d;
  };
  // In the second case (2s + 1)/(s + 1) splits into 2 - 1/(s + 1), hence D = 2 and C = 1 - 2 * 1 =
  // -1. In the third the leading 2 is divided out, so the system becomes 1/(s^3 + 2s^2 + 3s + 4).
  const Case cases[] = {
      {{1}, 1, {1, 3, 2}, {-3, -2, 1, 0}, {1, 0}, {0, 1}, {0}},
      {{2, 1}, 1, {1, 1}, {-1}, {1}, {-1}, {2}},
      // compan([2 4 6 8]) from GNU Octave: [-2 -3 -4; 1 0 0; 0 1 0]
      {{0, 0, 0, 2}, 1, {2, 4, 6, 8}, {-2, -3, -4, 1, 0, 0, 0, 1, 0}, {1, 0, 0}, {0, 0, 1},
       {0}},
      // two outputs: 1 and s over s^2 + 3s + 2
      {{0, 0, 1, 0, 1, 0}, 2, {1, 3, 2}, {-3, -2, 1, 0}, {1, 0}, {0, 1, 1, 0}, {0, 0}},
  };
  for (const Case& k : cases) {
    int64_t n = static_cast<int64_t>(k.den.size()) - 1;
    // Numerator rows are stored back to back, so the two-output case gives 6 / 2 - 1 = 2 as the
    // degree.
    int64_t w = static_cast<int64_t>(k.num.size()) / k.p - 1;
    std::vector<double> a(n * n), b(n), c(k.p * n), d(k.p);
    transferFunctionToStateSpace(k.num.data(), w, k.p, k.den.data(), n, a.data(), b.data(),
                                 c.data(), d.data());
    expectNear(a, k.a, 1e-15, "A");
    expectNear(b, k.b, 1e-15, "B");
    expectNear(c, k.c, 1e-15, "C");
    expectNear(d, k.d, 1e-15, "D");
  }
}

TEST(StateSpaceToTransferFunction, BackToTheTransferFunction) {
  const double a[] = {-3, -2, 1, 0};
  const double b[] = {1, 0};
  const double c[] = {0, 1, 1, 0};
  std::vector<double> scratch(stateSpaceToTransferFunctionScratch(2));
  std::vector<double> num(4), den(3);
  // With a null D a numerator row holds n coefficients, 2 x 2 = 4 values here. With D it holds n +
  // 1, which is why numD below has 6.
  EXPECT_TRUE(stateSpaceToTransferFunction(a, b, c, nullptr, 0, 2, 1, 2, scratch.data(),
                                           num.data(), den.data()));
  expectNear(den, {1, 3, 2}, 1e-14, "den");
  expectNear(num, {0, 1, 1, 0}, 1e-14, "num");
  // With D = [5; 0]: 5 (s^2 + 3s + 2) + 1 and s.
  const double d[] = {5, 0};
  std::vector<double> numD(6);
  stateSpaceToTransferFunction(a, b, c, d, 0, 2, 1, 2, scratch.data(), numD.data(), den.data());
  expectNear(numD, {5, 15, 11, 0, 1, 0}, 1e-13, "numD");
  // Input 1 of a two-input system selects column 1 of B and D.
  const double b2[] = {0, 1, 1, 0};
  const double d2[] = {0, 7};
  std::vector<double> num1(3);
  // Column 1 of b2 is (1, 0), the same input as before, so the numerator is 7 (s^2 + 3s + 2) + 1 =
  // 7s^2 + 21s + 15. One output is asked for, so the first row of c is the one that counts.
  stateSpaceToTransferFunction(a, b2, c, d2, 1, 2, 2, 1, scratch.data(), num1.data(),
                               den.data());
  expectNear(num1, {7, 21, 15}, 1e-13, "input 1");
}

TEST(SubstituteBilinear, TustinAndBack) {
  const double num[] = {1};
  const double den[] = {1, 1};
  std::vector<double> n(2), d(2), scratch(2);
  // The four factors stand for s = (z - 1)/(z + 1). This turns 1/(s + 1) into (z + 1)/(2z), and
  // dividing by the leading 2 gives the expected coefficients.
  substituteBilinear(num, 0, den, 1, 1.0, -1.0, 1.0, 1.0, n.data(), d.data(), scratch.data());
  expectNear(n, {0.5, 0.5}, 1e-15, "num");
  expectNear(d, {1, 0}, 1e-15, "den");
  // The inverse map z = (2 + 2s)/(2 - 2s) returns 1/(s + 1).
  const double znum[] = {0.5, 0.5};
  const double zden[] = {1, 0};
  substituteBilinear(znum, 1, zden, 1, 2.0, 2.0, -2.0, 2.0, n.data(), d.data(), scratch.data());
  expectNear(n, {0, 1}, 1e-15, "inverse num");
  expectNear(d, {1, 1}, 1e-15, "inverse den");
  // The denominator itself may serve as scratch.
  std::vector<double> den2 = {1, 3, 2};
  const double num2[] = {1};
  std::vector<double> n2(3);
  // Without a denominator output the numerator stays unscaled: the transformed denominator would
  // lead with 1 + 3 + 2 = 6, yet 1, 2, 1 is expected and not sixths of it. Once den2 has served as
  // scratch it must not be read as a polynomial again.
  substituteBilinear(num2, 0, den2.data(), 2, 1.0, -1.0, 1.0, 1.0, n2.data(), nullptr,
                     den2.data());
  // (z + 1)^2 num(s) with s = (z - 1)/(z + 1): unscaled numerator (z + 1)^2.
  expectNear(n2, {1, 2, 1}, 1e-15, "scratch = den");
}

TEST(Discretisation, FirstOrderLagMatchesOctaveC2d) {
  const double e1 = std::exp(-1.0);
  const double num[] = {1};
  const double den[] = {1, 1};
  std::vector<double> scratch(200);
  std::vector<double> n1(1), d1(2);
  zohTransferFunction(num, 0, den, 1, 1.0, n1.data(), d1.data(), scratch.data());
  expectNear(n1, {1 - e1}, 1e-15, "zoh num");  // 0.6321
  expectNear(d1, {1, -e1}, 1e-15, "zoh den");  // [1 -0.3679]
  std::vector<double> n2(2), d2(2);
  ASSERT_LE(fohTransferFunctionScratch(1), 200);
  // A first-order hold gives a direct term even for a strictly proper lag, so the numerator needs
  // two coefficients where the zero-order hold needs one.
  fohTransferFunction(num, 0, den, 1, 1.0, n2.data(), d2.data(), scratch.data());
  expectNear(n2, {e1, 1 - 2 * e1}, 1e-15, "foh num");  // [0.3679 0.2642]
  expectNear(d2, {1, -e1}, 1e-15, "foh den");
  std::vector<double> n3(1), d3(2);
  // Matching maps the pole -1 to e^-1 and picks the gain that keeps the steady-state value 1: K/(1
  // - e^-1) = 1. For this lag the result equals the zero-order hold.
  matchedTransferFunction(num, 0, den, 1, 1.0, n3.data(), d3.data(), scratch.data());
  expectNear(n3, {1 - e1}, 1e-15, "matched num");
  expectNear(d3, {1, -e1}, 1e-15, "matched den");
}

TEST(Discretisation, ZeroOrderHoldOfIntegratorWithLag) {
  // 1/(s(s + 1)), T = 1: (e^-1 z + 1 - 2e^-1) / (z^2 - (1 + e^-1) z + e^-1).
  const double e1 = std::exp(-1.0);
  const double num[] = {1};
  const double den[] = {1, 1, 0};
  std::vector<double> scratch(zohTransferFunctionScratch(2)), n(2), d(3);
  zohTransferFunction(num, 0, den, 2, 1.0, n.data(), d.data(), scratch.data());
  expectNear(n, {e1, 1 - 2 * e1}, 1e-14, "num");
  expectNear(d, {1, -(1 + e1), e1}, 1e-14, "den");
  // Equal degrees: (s + 2)/(s + 1) = 1 + 1/(s + 1).
  const double num2[] = {1, 2};
  std::vector<double> s2(zohTransferFunctionScratch(1)), n2(2), d2(2);
  // Degree 1 limits den to its leading 1, 1, which is s + 1. The direct term 1 adds z - e^-1 to
  // the numerator 1 - e^-1.
  zohTransferFunction(num2, 1, den, 1, 1.0, n2.data(), d2.data(), s2.data());
  expectNear(n2, {1, -e1 + 1 - e1}, 1e-14, "proper num");
}

TEST(Discretisation, StateSpaceHolds) {
  const double e1 = std::exp(-1.0);
  const double a[] = {-1}, b[] = {1}, c[] = {1}, d[] = {0};
  double phi, gamma, dd;
  std::vector<double> scratch(fohStateSpaceScratch(1, 1));
  zohStateSpace(a, b, 1, 1, 1.0, &phi, &gamma, scratch.data());
  EXPECT_NEAR(phi, e1, 1e-15);
  EXPECT_NEAR(gamma, 1 - e1, 1e-15);
  double x0 = 1.0;
  const double u0 = 1.0;
  // x0 is read and overwritten: the discrete state is shifted by the input, so 1 becomes x0 -
  // Gamma2 u0 = 1 - e^-1.
  fohStateSpace(a, b, c, d, 1, 1, 1, 1.0, &phi, &gamma, &dd, scratch.data(), &x0, &u0);
  EXPECT_NEAR(phi, e1, 1e-15);
  EXPECT_NEAR(gamma, 1 - 2 * e1 + e1 * e1, 1e-15);  // Gamma1 - Gamma2 + Phi Gamma2
  EXPECT_NEAR(dd, e1, 1e-15);                         // D + C Gamma2, Gamma2 = e^-1
  EXPECT_NEAR(x0, 1 - e1, 1e-15);
}

TEST(Discretisation, MappedRootsAndMatchedGain) {
  const double a = std::exp(-1.0), b = std::exp(-2.0);
  const double poly[] = {1, 3, 2};
  std::vector<double> scratch(mapRootsExponentialScratch(2, 1)), out(4);
  // The third argument appends one factor (z + 1) to the mapped (z - a)(z - b), which is why out
  // has four coefficients and not three.
  EXPECT_TRUE(mapRootsExponential(poly, 2, 1, 1.0, out.data(), scratch.data()));
  expectNear(out, {1, 1 - a - b, a * b - a - b, a * b}, 1e-14, "mapped");
  // (s + 2)/((s + 1)(s + 3)): K (z - e^-2)/((z - e^-1)(z - e^-3)), DC gain 2/3.
  const double num[] = {1, 2};
  const double den[] = {1, 4, 3};
  std::vector<double> s2(matchedTransferFunctionScratch(2)), n(2), d(3);
  matchedTransferFunction(num, 1, den, 2, 1.0, n.data(), d.data(), s2.data());
  const double c3 = std::exp(-3.0);
  const double k = (2.0 / 3.0) * (1 - a) * (1 - c3) / (1 - b);
  expectNear(n, {k, -k * b}, 1e-14, "matched num");
  expectNear(d, {1, -(a + c3), a * c3}, 1e-14, "matched den");
}

TEST(ZeroPoleToStateSpace, CascadeOfSections) {
  const double poles[] = {-1, -2};
  std::vector<double> a(4), b(2), c(2), scratch(zeroPoleToStateSpaceScratch(0, 2));
  double d;
  // The pole -1 becomes the last state, driven by the input, and feeds the state with pole -2,
  // from which the gain 3 forms the output. The expected values are exact, hence the zero
  // tolerance.
  ASSERT_TRUE(zeroPoleToStateSpace(nullptr, nullptr, 0, poles, nullptr, 2, 3.0, a.data(),
                                   b.data(), c.data(), &d, scratch.data()));
  expectNear(a, {-2, 1, 0, -1}, 0, "A");
  expectNear(b, {0, 1}, 0, "B");
  expectNear(c, {3, 0}, 0, "C");
  EXPECT_EQ(d, 0.0);

  // 2 (s + 3)/(s^2 + 2s + 5): one quadratic section, checked through its
  // transfer function.
  const double pr[] = {-1, -1}, pi[] = {2, -2}, zr[] = {-3};
  std::vector<double> s1(zeroPoleToStateSpaceScratch(1, 2));
  ASSERT_TRUE(zeroPoleToStateSpace(zr, nullptr, 1, pr, pi, 2, 2.0, a.data(), b.data(), c.data(),
                                   &d, s1.data()));
  std::vector<double> s2(stateSpaceToTransferFunctionScratch(2)), num(2), den(3);
  stateSpaceToTransferFunction(a.data(), b.data(), c.data(), nullptr, 0, 2, 1, 1, s2.data(),
                               num.data(), den.data());
  expectNear(num, {2, 6}, 1e-13, "num");
  expectNear(den, {1, 2, 5}, 1e-13, "den");

  // Complex poles have to come in conjugate pairs: a mismatch of 1e-7 between the imaginary parts
  // is enough for the conversion to return false.
  const double badIm[] = {2, -2.0000001};
  const double badRe[] = {1, 1};
  EXPECT_FALSE(zeroPoleToStateSpace(nullptr, nullptr, 0, badRe, badIm, 2, 1.0, a.data(),
                                    b.data(), c.data(), &d, scratch.data()));
}

}  // namespace
}  // namespace zem
