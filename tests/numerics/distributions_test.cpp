// The Newton inverses of the incomplete gamma and beta functions against
// roots computed once with mpmath at 30 digits, and their edge rules.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numerics/distribution_kernels.h"
#include "numerics/special_kernels.h"

namespace zem {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct GammaCase {
    double p, a, theta, x;
};

TEST(Distributions, InverseGammaMatchesReferenceRoots) {
    const GammaCase cases[] = {
        {0.01, 3, 1, 0.43604516507829315},  {0.5, 3, 1, 2.6740603137235603},
        {0.99, 3, 1, 8.4059469148854644},   {0.3, 0.5, 1, 0.074235930916272719},
        {0.7, 20, 1, 22.082433326215003},   {0.9, 1, 1, 2.3025850929940459},
        {0.05, 12, 1, 6.9242125135851069},  {0.3, 2.5, 2, 2.9999081327599062},
        {0.95, 5, 2, 18.307038053275144},
    };
    for (const GammaCase& c : cases) {
        double x = -1;
        ASSERT_TRUE(inverseGamma(c.p, c.a, c.theta, &x)) << c.p << " " << c.a;
        EXPECT_NEAR(x, c.x, 1e-8 * std::fmax(1.0, c.x)) << c.p << " " << c.a;
        // The root really solves P(a, x/theta) = p.
        double back = 0;
        ASSERT_TRUE(incompleteGamma(c.a, x / c.theta, &back));
        EXPECT_NEAR(back, c.p, 1e-12);
    }
}

// Roots far below 1 keep their relative accuracy (the kernels' own error
// is about 1e-10 relative).
TEST(Distributions, SmallRootsAreRelativelyAccurate) {
    double x = 0;
    ASSERT_TRUE(inverseGamma(0.01, 0.1, 1, &x));
    EXPECT_NEAR(x / 6.0730483624078993e-21, 1.0, 1e-8);
    ASSERT_TRUE(inverseBeta(1e-6, 0.5, 3, &x));
    EXPECT_NEAR(x / 2.8444444444455230e-13, 1.0, 1e-8);
}

TEST(Distributions, InverseGammaEdges) {
    double x = 0;
    ASSERT_TRUE(inverseGamma(0, 2, 1, &x));
    EXPECT_EQ(x, 0.0);
    ASSERT_TRUE(inverseGamma(1, 2, 1, &x));
    EXPECT_EQ(x, kInf);
    for (double bad : {-0.1, 1.1, std::nan("")}) {
        ASSERT_TRUE(inverseGamma(bad, 2, 1, &x));
        EXPECT_TRUE(std::isnan(x));
    }
    ASSERT_TRUE(inverseGamma(0.5, -1, 1, &x));
    EXPECT_TRUE(std::isnan(x));
}

struct BetaCase {
    double p, a, b, x;
};

TEST(Distributions, InverseBetaMatchesReferenceRoots) {
    const BetaCase cases[] = {
        {0.01, 2, 5, 0.026763191142755057},    {0.5, 2, 5, 0.26444998329565996},
        {0.99, 2, 5, 0.70568632831970745},     {0.3, 0.5, 0.5, 0.20610737385376342},
        {0.6, 20, 3, 0.89678182515528541},     {0.05, 1, 20, 0.0025613787765302806},
        {0.95, 15, 15, 0.6479953657066907},    {0.5, 2, 2, 0.5},
        {0.5, 0.5, 0.5, 0.5},
    };
    for (const BetaCase& c : cases) {
        double x = -1;
        ASSERT_TRUE(inverseBeta(c.p, c.a, c.b, &x)) << c.p << " " << c.a << " " << c.b;
        EXPECT_NEAR(x, c.x, 1e-9) << c.p << " " << c.a << " " << c.b;
    }
}

TEST(Distributions, InverseBetaEndsAndDomain) {
    double x = -1;
    // The ends answer at once, also for shapes where the iteration creeps.
    ASSERT_TRUE(inverseBeta(0, 20, 5, &x));
    EXPECT_EQ(x, 0.0);
    ASSERT_TRUE(inverseBeta(1, 5, 20, &x));
    EXPECT_EQ(x, 1.0);
    for (double bad : {-0.5, 2.0, std::nan("")}) {
        ASSERT_TRUE(inverseBeta(bad, 2, 2, &x));
        EXPECT_TRUE(std::isnan(x));
    }
    ASSERT_TRUE(inverseBeta(0.5, 2, -1, &x));
    EXPECT_TRUE(std::isnan(x));
}

}  // namespace
}  // namespace zem
