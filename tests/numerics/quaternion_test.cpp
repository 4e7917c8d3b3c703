// Quaternion kernels: the Hamilton product's unit table, inverse, the
// element functions against power series of the Hamilton product (summed in
// 40-digit arithmetic once), the special cases of log and sqrt, and the
// rotation conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "numerics/quaternion.h"

namespace zem {
namespace {

constexpr double kPi = 3.14159265358979323846;

void expectNear(const Quad& a, const Quad& b, double tol) {
    EXPECT_NEAR(a.w, b.w, tol);
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

TEST(Quaternion, UnitProducts) {
    const Quad one{1, 0, 0, 0}, i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
    const Quad minusOne{-1, 0, 0, 0};
    struct Case {
        Quad a, b, product;
    };
    const Case cases[] = {
        {i, j, k}, {j, k, i}, {k, i, j},
        {j, i, {0, 0, 0, -1}}, {k, j, {0, -1, 0, 0}}, {i, k, {0, 0, -1, 0}},
        {i, i, minusOne}, {j, j, minusOne}, {k, k, minusOne}, {one, k, k},
    };
    for (const Case& c : cases) expectNear(quaternionProduct(c.a, c.b), c.product, 0);
    // ijk = -1
    expectNear(quaternionProduct(quaternionProduct(i, j), k), minusOne, 0);
}

TEST(Quaternion, InverseAndFunctions) {
    const Quad q{0.5, 0.1, -0.2, 0.3};
    expectNear(quaternionProduct(q, quaternionInverse(q)), {1, 0, 0, 0}, 1e-15);
    // Power series of e^q, sin q, cos q.
    expectNear(quaternionExp(q),
               {1.5346509696798105, 0.1610519502964056, -0.3221039005928112, 0.48315585088921681},
               1e-15);
    expectNear(quaternionSin(q),
               {0.5133786888819942, 0.089820330554476976, -0.17964066110895395,
                0.26946099166343093},
               1e-15);
    expectNear(quaternionCos(q),
               {0.93973338658732723, -0.049069070220503065, 0.098138140441006129,
                -0.14720721066150919},
               1e-15);
    expectNear(quaternionExp(quaternionLog(q)), q, 1e-15);
    const Quad s = quaternionSqrt(q);
    expectNear(quaternionProduct(s, s), q, 1e-15);
    const Quad n{-3, 0.1, 0.2, -0.4};  // negative real part
    const Quad t = quaternionSqrt(n);
    expectNear(quaternionProduct(t, t), n, 1e-14);
}

TEST(Quaternion, RealArgumentsOfLogAndSqrt) {
    expectNear(quaternionLog({-1, 0, 0, 0}), {0, kPi, 0, 0}, 0);
    expectNear(quaternionLog({std::exp(2.0), 0, 0, 0}), {2, 0, 0, 0}, 1e-15);
    expectNear(quaternionSqrt({-4, 0, 0, 0}), {0, 2, 0, 0}, 0);
    expectNear(quaternionSqrt({9, 0, 0, 0}), {3, 0, 0, 0}, 0);
    expectNear(quaternionExp({1, 0, 0, 0}), {std::exp(1.0), 0, 0, 0}, 0);
    const Quad zeroLog = quaternionLog({0, 0, 0, 0});
    EXPECT_TRUE(std::isinf(zeroLog.w) && zeroLog.w < 0);
}

TEST(Quaternion, Rotations) {
    // 90 degrees about z.
    double r[9];
    quaternionToRotationMatrix(rollPitchYawToQuaternion(0, 0, kPi / 2), r);
    const double expected[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    for (int e = 0; e < 9; ++e) EXPECT_NEAR(r[e], expected[e], 1e-15);
    // Roll, pitch and yaw come back for |pitch| < pi/2, also from a scaled q.
    const double angles[][3] = {{0.1, -0.2, 0.3}, {-2.5, 1.2, 3.0}, {1.0, 0.0, -1.0}};
    for (const auto& a : angles) {
        Quad q = rollPitchYawToQuaternion(a[0], a[1], a[2]);
        q = {3 * q.w, 3 * q.x, 3 * q.y, 3 * q.z};
        double roll = 0, pitch = 0, yaw = 0;
        quaternionToRollPitchYaw(q, &roll, &pitch, &yaw);
        EXPECT_NEAR(roll, a[0], 1e-14);
        EXPECT_NEAR(pitch, a[1], 1e-14);
        EXPECT_NEAR(yaw, a[2], 1e-14);
    }
    // A zero quaternion: angles 0 and the identity.
    double roll = 1, pitch = 1, yaw = 1;
    quaternionToRollPitchYaw({0, 0, 0, 0}, &roll, &pitch, &yaw);
    EXPECT_EQ(roll + pitch + yaw, 0.0);
    quaternionToRotationMatrix({0, 0, 0, 0}, r);
    for (int e = 0; e < 9; ++e) EXPECT_EQ(r[e], e % 4 == 0 ? 1.0 : 0.0);
}

}  // namespace
}  // namespace zem
