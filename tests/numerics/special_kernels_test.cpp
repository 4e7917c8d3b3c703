// Scalar special functions against reference values computed once with
// mpmath at 50 digits (and python3 math.comb for binomials).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numerics/special_kernels.h"

namespace zem {
namespace {

// Feeds each scalar kernel a table of arguments with known results, then pins the special
// arguments (infinities, NaN, poles, values outside the domain) one by one. Rounded results are
// compared within a tolerance, while EXPECT_EQ is kept for infinities and numbers a double holds
// exactly. Kernels that return bool deliver their results through pointers, so the tests assert
// the return value before they read an output. A NaN output with a true return is a different
// outcome from a false return, and the tests keep the two apart. No state passes from one test to
// the next.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The allowed error is tolerance times |expected|, or plain tolerance when expected is zero. For
// erfc(6) = 2.15e-17 a tolerance of 1e-13 allows about 2e-30, where an absolute 1e-13 would accept
// zero. A NaN result fails because the comparison is false. An infinite expected value fails even
// on a match, since inf - inf is NaN, so infinities need EXPECT_EQ.
void expectRelative(double expected, double actual, double tolerance, const char* what, double x) {
    const double scale = std::fabs(expected) > 0 ? std::fabs(expected) : 1.0;
    EXPECT_LE(std::fabs(actual - expected), tolerance * scale)
        << what << "(" << x << "): " << actual << " expected " << expected;
}

// The three results stand in the order of erfKernel's mode argument: 0 for erf, 1 for erfc, 2 for
// erfcx = exp(x * x) * erfc(x).
struct ErfCase {
    double x, erf, erfc, erfcx;
};

TEST(SpecialKernels, ErrorFunctionFamilyOnBothSidesOfTheSplit) {
    // The neighbours 1.5 and 1.5000001, with their negatives, would expose a jump between two
    // evaluation branches that meet there. Keep such pairs when changing the table.
    const ErfCase cases[] = {
        {-6.0, -1.0, 2.0, 8622463094230390.0},
        {-3.0, -0.9999779095030014, 1.9999779095030015, 16205.988853999586},
        {-1.5000001, -0.9661051583683379, 1.9661051583683378, 18.653891965267572},
        {-1.5, -0.9661051464753108, 1.9661051464753108, 18.653886256262734},
        {-0.7, -0.6778011938374184, 1.6778011938374184, 2.7387021025613167},
        {-0.001, -0.0011283787909692365, 1.0011283787909693, 1.0011293799198486},
        {0.0, 0.0, 1.0, 1.0},
        {0.5, 0.5204998778130465, 0.4795001221869535, 0.6156903441929259},
        {1.0, 0.8427007929497149, 0.15729920705028513, 0.427583576155807},
        {1.4, 0.9522851197626488, 0.0477148802373512, 0.33874354067973467},
        {1.5, 0.9661051464753108, 0.033894853524689274, 0.3215854164543175},
        {1.5000001, 0.9661051583683379, 0.03389484163166213, 0.32158540009202646},
        {1.7, 0.9837904585907745, 0.01620954140922544, 0.2916632970753435},
        {2.5, 0.999593047982555, 0.0004069520174449589, 0.2108063640611436},
        {4.0, 0.9999999845827421, 1.541725790028002e-08, 0.13699945762506138},
        {6.0, 1.0, 2.1519736712498913e-17, 0.09277656780053835},
    };
    for (const ErfCase& c : cases) {
        // erf stays within [-1, 1], so an absolute bound is enough. erfc falls to 2e-17 and erfcx
        // grows to 8.6e15 in this table, so those two need a relative one.
        EXPECT_NEAR(erfKernel(c.x, 0), c.erf, 1e-15) << "erf(" << c.x << ")";
        expectRelative(c.erfc, erfKernel(c.x, 1), 1e-13, "erfc", c.x);
        expectRelative(c.erfcx, erfKernel(c.x, 2), 1e-13, "erfcx", c.x);
    }
    EXPECT_EQ(erfKernel(kInf, 0), 1.0);
    EXPECT_EQ(erfKernel(-kInf, 1), 2.0);
    EXPECT_EQ(erfKernel(kInf, 1), 0.0);
    // NaN compares unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(erfKernel(kNaN, 0)));
}

TEST(SpecialKernels, InverseErrorFunction) {
    const double cases[][2] = {
        {-0.999, -2.3267537655135246}, {-0.5, -0.4769362762044699}, {0.1, 0.08885599049425769},
        {0.69, 0.7178703840977548},    {0.7, 0.7328690779592167},   {0.95, 1.3859038243496777},
        {0.9999, 2.75106390571208},
    };
    for (const auto& c : cases) expectRelative(c[1], inverseErf(c[0]), 1e-13, "erfinv", c[0]);
    // The ends of the domain map to infinities of the same sign; beyond them no real inverse
    // exists and the answer is NaN.
    EXPECT_EQ(inverseErf(1.0), kInf);
    EXPECT_EQ(inverseErf(-1.0), -kInf);
    EXPECT_TRUE(std::isnan(inverseErf(1.5)));
    EXPECT_TRUE(std::isnan(inverseErf(kNaN)));
}

TEST(SpecialKernels, GammaFunctionAndFactorialMode) {
    const double cases[][2] = {
        {-0.5, -3.544907701811032}, {-1.5, 2.363271801207355},  {-2.5, -0.9453087204829419},
        {0.001, 999.4237724845955}, {0.5, 1.772453850905516},   {1, 1.0},
        {1.5, 0.886226925452758},   {3.7, 4.170651783796604},   {11.9, 31279623.921386234},
        {12, 39916800.0},           {30.5, 4.822696933490909e+31}, {100, 9.332621544394415e+155},
        {170.5, 5.56209241456e+305},
    };
    // The results run from below 1 to 5.6e305, so only a relative bound fits all rows.
    for (const auto& c : cases) expectRelative(c[1], gammaKernel(c[0], false), 1e-13, "gamma", c[0]);
    // Poles: infinities of alternating sign, -Inf at 0.
    EXPECT_EQ(gammaKernel(0.0, false), -kInf);
    EXPECT_EQ(gammaKernel(-1.0, false), kInf);
    EXPECT_EQ(gammaKernel(-2.0, false), -kInf);
    // With true as second argument the kernel computes n!, not gamma(n): 5 gives 120, where
    // gamma(5) is 24. 20! still fits a double exactly because its many factors of two leave an odd
    // part below 2^53, hence the exact comparison.
    EXPECT_EQ(gammaKernel(5.0, true), 120.0);
    EXPECT_EQ(gammaKernel(20.0, true), 2432902008176640000.0);
    // 171! is about 1.2e309, above the largest double of about 1.8e308, so it overflows to
    // infinity.
    EXPECT_EQ(gammaKernel(171.0, true), kInf);
    // Factorial mode accepts no fractions and no negative numbers. Even -Inf becomes NaN here,
    // while the plain gamma mode below passes it through.
    EXPECT_TRUE(std::isnan(gammaKernel(2.5, true)));
    EXPECT_TRUE(std::isnan(gammaKernel(-1.0, true)));
    EXPECT_TRUE(std::isnan(gammaKernel(-kInf, true)));
    EXPECT_EQ(gammaKernel(kInf, true), kInf);
    EXPECT_EQ(gammaKernel(-kInf, false), -kInf);
}

TEST(SpecialKernels, LogGammaWithinItsApproximationError) {
    const double cases[][2] = {
        {0.1, 2.252712651734206}, {1, 0.0},           {2.5, 0.2846828704729192},
        {10, 12.801827480081469}, {50, 144.5657439463449}, {150, 600.0094705553274},
    };
    // The six-term approximation: 1e-10 absolute, 1e-12 relative further out.
    for (const auto& c : cases) {
        // The larger bound wins. At 10 the relative part is only 1.3e-11, so 1e-10 applies; at 150
        // it is 1e-12 * 600, or 6e-10. The absolute floor is also what makes the row for 1 usable,
        // whose expected value is 0.
        EXPECT_NEAR(logGamma(c[0]), c[1], std::fmax(1e-10, 1e-12 * std::fabs(c[1]))) << c[0];
    }
    // Positive, although gammaKernel(0.0, false) is -Inf: the logarithm is that of the magnitude.
    EXPECT_EQ(logGamma(0.0), kInf);
}

TEST(SpecialKernels, IncompleteGammaAndBeta) {
    // Columns are a, x and the regularized lower integral P(a, x). For a = 1 it reduces to 1 -
    // exp(-x), so the second row is 1 - 1/e = 0.632.
    const double gammaCases[][3] = {
        {0.5, 0.2, 0.4729107431344619},   {1.0, 1.0, 0.6321205588285577},
        {3.0, 2.5, 0.45618688411667047},  {5.0, 10.0, 0.970747311923039},
        {20.0, 18.0, 0.34908387201929825}, {50.0, 45.0, 0.24680203440017026},
        {50.0, 60.0, 0.9155933189063081}, {0.1, 5.0, 0.9998560610341533},
    };
    for (const auto& c : gammaCases) {
        double p = 0;
        ASSERT_TRUE(incompleteGamma(c[0], c[1], &p)) << c[0] << " " << c[1];
        EXPECT_NEAR(p, c[2], 1e-10) << "P(" << c[0] << ", " << c[1] << ")";
    }
    // Starts at 1 so that the expected 0 can only come from the call.
    double p = 1;
    ASSERT_TRUE(incompleteGamma(2.0, 0.0, &p));
    EXPECT_EQ(p, 0.0);
    // A NaN argument is no failure: the call returns true and the NaN travels through the output.
    ASSERT_TRUE(incompleteGamma(2.0, kNaN, &p));
    EXPECT_TRUE(std::isnan(p));
    // Columns are x, a, b and I_x(a, b); here x leads, unlike in the gamma table. With a = b = 1
    // the function is x itself, as in the 0.01 row.
    const double betaCases[][4] = {
        {0.3, 2.0, 3.0, 0.3483},
        {0.5, 0.5, 0.5, 0.5},
        {0.9, 10.0, 2.0, 0.6973568802000001},
        {0.2, 50.0, 40.0, 6.13971549280737e-14},
        {0.6, 50.0, 40.0, 0.8011534179744886},
        {0.01, 1.0, 1.0, 0.01},
        {0.7, 20.0, 20.0, 0.9956630678652156},
    };
    for (const auto& c : betaCases) {
        double v = 0;
        ASSERT_TRUE(incompleteBeta(c[0], c[1], c[2], &v));
        EXPECT_NEAR(v, c[3], 1e-10) << "I(" << c[0] << ", " << c[1] << ", " << c[2] << ")";
    }
    double v = 0;
    // x = 1.5 lies outside [0, 1]; this too is answered with true and NaN.
    ASSERT_TRUE(incompleteBeta(1.5, 1.0, 1.0, &v));
    EXPECT_TRUE(std::isnan(v));
    ASSERT_TRUE(incompleteBeta(kNaN, 1.0, 1.0, &v));
    EXPECT_TRUE(std::isnan(v));
    // B(2, 3) = 1! * 2! / 4! = 2 / 24 = 1 / 12. The last argument only labels a failure message.
    expectRelative(1.0 / 12.0, betaFunction(2.0, 3.0), 1e-9, "beta", 2.0);
    EXPECT_TRUE(std::isnan(betaFunction(-1.0, 3.0)));
}

TEST(SpecialKernels, DilogarithmSumsUntilTheTermsVanish) {
    // The values follow the convention -Li2(1 - x), which is zero at x = 1. So x = 2 gives pi^2 /
    // 12 = 0.822, and x near 0 approaches -pi^2 / 6 = -1.645. Code using the plain Li2(x)
    // convention would not match these rows.
    const double cases[][2] = {
        {0.5, -0.5822405264650125},  {0.6, -0.4492829744712817},   {0.9, -0.1026177910993911},
        {2, 0.8224670334241132},     {1e-06, -1.6449192513305106}, {1000000.0, 97.07908523994168},
        {0.1, -1.2997147230049586},  {1.5, 0.4484142069236462},
    };
    for (const auto& c : cases) expectRelative(c[1], dilogarithm(c[0]), 1e-14, "diln", c[0]);
    EXPECT_EQ(dilogarithm(1.0), 0.0);
    // The function has a finite limit at 0, and 1e-6 is still accepted above, but 0 itself counts
    // as outside the domain.
    EXPECT_TRUE(std::isnan(dilogarithm(0.0)));
    EXPECT_TRUE(std::isnan(dilogarithm(-1.0)));
    EXPECT_TRUE(std::isnan(dilogarithm(kNaN)));
}

TEST(SpecialKernels, IncompleteEllipticIntegralsForEveryParameter) {
    // phi, m, F(phi|m), E(phi|m); m < 0 goes through the imaginary-modulus
    // transformation, m > 1 through the reciprocal parameter.
    const double cases[][4] = {
        {0.3, 0.5, 0.3022546685750176, 0.29777537195316023},
        {1.0, 0.9, 1.1885008994681587, 0.8601912677655396},
        {1.5, 0.2, 1.5804874032388194, 1.4256996900218994},
        {2.5, 0.7, 3.4768751906448916, 1.8713294303838588},
        {-0.7, 0.5, -0.7287703057181902, -0.6731891745471288},
        {7.0, 0.3, 7.59007171719006, 6.481303624022843},
        {0.3, -0.5, 0.29783269983291705, 0.302195518167851},
        {1.0, -3.0, 0.7807065662256887, 1.3256631975799982},
        {2.5, -0.5, 2.2086345320136656, 2.8422085784965443},
        {1.5, -20.0, 0.6243208458774625, 4.5248579161570746},
        {-0.7, -2.0, -0.6233562995274334, -0.7932278265284021},
        {0.4, 2.0, 0.42416249627811026, 0.3782682804587606},
        {1.0, 0.0, 1.0, 1.0},
        // small angles keep their relative accuracy in E for m < 0
        {1e-6, -3.0, kNaN, 1.0000000000005e-06},
        {0.01, -100.0, kNaN, 0.010016641423374216},
        {-7.5, -3.0, -5.211477984980611, -11.413563383945718},
        // m = 1: E grows by 2 with every half turn, in both directions.
        {-1.86, 1.0, kNaN, -1.0415287169210858},
        {2.0, 1.0, kNaN, 1.0907025731743183},
        {5.0, 1.0, kNaN, 3.0410757253368614},
        {-5.0, 1.0, kNaN, -3.0410757253368614},
    };
    for (const auto& c : cases) {
        double f = 0, e = 0;
        // Both calls must succeed for each row, even where the F column is NaN.
        ASSERT_TRUE(ellipticF(c[0], c[1], &f)) << c[0] << " " << c[1];
        ASSERT_TRUE(ellipticE(c[0], c[1], &e)) << c[0] << " " << c[1];
        // NaN in the F column is a marker for "do not compare F", not an expected result.
        if (!std::isnan(c[2])) expectRelative(c[2], f, 1e-13, "F", c[0]);
        // For m = 1 the value is 2n + sin(phi - n * pi), with n the nearest whole number of half
        // turns. phi = 5 gives n = 2 and 4 - 0.9589 = 3.0411.
        expectRelative(c[3], e, 1e-13, "E", c[0]);
    }
}

TEST(SpecialKernels, CompleteEllipticIntegralsStopWithinTheStepBound) {
    const double cases[][3] = {
        {0.0, 1.5707963267948966, 1.5707963267948966},
        {0.1, 1.6124413487202194, 1.5307576368977631},
        {0.5, 1.8540746773013719, 1.3506438810476755},
        {0.9, 2.5780921133481733, 1.1047747327040733},
        {0.999999, 8.294051463601063, 1.0000038970261722},
    };
    // 2^-52, the spacing of doubles at 1, handed to the kernel as its convergence tolerance.
    const double eps = 2.220446049250313e-16;
    for (const auto& c : cases) {
        double k = 0, e = 0;
        ASSERT_TRUE(ellipticKE(c[0], eps, &k, &e)) << c[0];
        expectRelative(c[1], k, 1e-14, "K", c[0]);
        expectRelative(c[2], e, 1e-14, "E", c[0]);
    }
    double k = 0, e = 0;
    // At m = 1 K diverges while E is exactly 1; this end of the range is still a success.
    ASSERT_TRUE(ellipticKE(1.0, eps, &k, &e));
    EXPECT_EQ(k, kInf);
    EXPECT_EQ(e, 1.0);
    // Parameters outside [0, 1] are refused with false, whereas ellipticF and ellipticE accept
    // both m < 0 and m > 1.
    EXPECT_FALSE(ellipticKE(1.5, eps, &k, &e));
    EXPECT_FALSE(ellipticKE(-0.5, eps, &k, &e));
    // A tolerance that can never be met ends after the step bound.
    EXPECT_FALSE(ellipticKE(kNaN, eps, &k, &e));
    EXPECT_FALSE(ellipticKE(0.5, kNaN, &k, &e));
    EXPECT_FALSE(ellipticKE(0.5, -1.0, &k, &e));
}

TEST(SpecialKernels, JacobiEllipticFunctions) {
    // Columns are u, m, sn, cn, dn. With m = 0 they reduce to sin(u), cos(u) and 1, as the 0.5 row
    // shows.
    const double cases[][5] = {
        {0.7, 0.3, 0.6323047763108646, 0.7747197363269298, 0.9381136396814302},
        {2.0, 0.9, 0.9816158695184938, 0.19086719128611748, 0.3643998576269017},
        {-1.2, 0.5, -0.8877154886192782, 0.46039245352789643, 0.7784475612606916},
        {0.5, 0.0, 0.479425538604203, 0.8775825618903728, 1.0},
        {3.0, 0.999, 0.9952931283378844, 0.09691020938677021, 0.1018930669609285},
    };
    // Working storage belongs to the caller and is reused from call to call. The length argument,
    // not the array, tells the kernel how much it may use: the last check passes 8 for this same
    // array and expects a refusal.
    double scratch[400];
    const double eps = 2.220446049250313e-16;
    for (const auto& c : cases) {
        double sn = 0, cn = 0, dn = 0;
        // The amplitude pointer may be null when the caller does not want that output.
        ASSERT_TRUE(jacobiElliptic(c[0], c[1], eps, nullptr, &sn, &cn, &dn, scratch, 400));
        EXPECT_NEAR(sn, c[2], 1e-13) << c[0];
        EXPECT_NEAR(cn, c[3], 1e-13) << c[0];
        EXPECT_NEAR(dn, c[4], 1e-13) << c[0];
    }
    // Each start value differs from the expected one, so an output left unwritten would fail its
    // check.
    double am = 1, sn = 1, cn = 0, dn = 0;
    ASSERT_TRUE(jacobiElliptic(0.0, 1.0, eps, &am, &sn, &cn, &dn, scratch, 400));
    EXPECT_EQ(am, 0.0);
    EXPECT_EQ(sn, 0.0);
    EXPECT_EQ(cn, 1.0);
    EXPECT_EQ(dn, 1.0);
    EXPECT_FALSE(jacobiElliptic(0.5, 1.5, eps, &am, nullptr, nullptr, nullptr, scratch, 400));
    // A NaN parameter gives false here, not a NaN output as in the incomplete gamma and beta
    // functions.
    EXPECT_FALSE(jacobiElliptic(0.5, kNaN, eps, &am, nullptr, nullptr, nullptr, scratch, 400));
    // Too little scratch for the mean steps.
    EXPECT_FALSE(jacobiElliptic(0.5, 0.5, eps, &am, nullptr, nullptr, nullptr, scratch, 8));
}

}  // namespace
}  // namespace zem
