// The triangulation kernels on plain arrays: circumspheres, the capacity and
// abort limits of the insertion, and point location with its index checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "numerics/geometry.h"

namespace zem {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Circumsphere, KnownCentresAndRadii) {
    struct Case {
        int64_t n;
        std::vector<double> pts;
        std::vector<double> centre;
        double r2;
    };
    const Case cases[] = {
        // Right triangle: the centre is the middle of the hypotenuse.
        {2, {0, 0, 4, 0, 0, 2}, {2, 1}, 5},
        // A general triangle: x = 2 on the bisector of the first edge, then y = 1.
        {2, {0, 0, 4, 0, 1, 3}, {2, 1}, 5},
        // Corner tetrahedron of the unit cube: centre at (0.5, 0.5, 0.5).
        {3, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5, 0.5, 0.5}, 0.75},
        // One dimension: the middle of the segment.
        {1, {-1, 5}, {2}, 9},
    };
    for (const Case& c : cases) {
        std::vector<double> work(size_t(circumsphereWorkWords(c.n)));
        std::vector<int64_t> verts;
        for (int64_t i = 0; i <= c.n; ++i) verts.push_back(i);
        std::vector<double> centre(size_t(c.n));
        double r2 = 0;
        findCircumsphere(c.pts.data(), c.n, verts.data(), centre.data(), &r2, work.data());
        for (int64_t i = 0; i < c.n; ++i) EXPECT_NEAR(centre[size_t(i)], c.centre[size_t(i)], 1e-12);
        EXPECT_NEAR(r2, c.r2, 1e-12);
    }
}

TEST(Circumsphere, CollinearPointsKeepAFiniteCentre) {
    // Rank 1: the cut drops the vanishing singular value instead of dividing by it.
    const double pts[] = {0, 0, 1, 1, 2, 2};
    const int64_t verts[] = {0, 1, 2};
    std::vector<double> work(size_t(circumsphereWorkWords(2)));
    double centre[2] = {};
    findCircumsphere(pts, 2, verts, centre, nullptr, work.data());
    EXPECT_TRUE(std::isfinite(centre[0]) && std::isfinite(centre[1]));
}

TEST(Triangulate, CapacityAndAbort) {
    const double pts[] = {0, 0, 1, 0, 0, 1, 1, 1, 0.5, 0.4};
    std::vector<int64_t> simplices;
    std::vector<uint8_t> hull;
    EXPECT_EQ(triangulatePoints(pts, 5, 2, 1000, nullptr, nullptr, &simplices, &hull), 0);
    EXPECT_EQ(simplices.size(), size_t(4 * 3));
    EXPECT_EQ(hull, (std::vector<uint8_t>{1, 1, 1, 1, 0}));
    // The work outgrows a small capacity.
    EXPECT_EQ(triangulatePoints(pts, 5, 2, 6, nullptr, nullptr, &simplices, nullptr), 3);
    // An abort request stops after the first insertion.
    int calls = 0;
    auto stop = [](void* data) {
        ++*static_cast<int*>(data);
        return true;
    };
    EXPECT_EQ(triangulatePoints(pts, 5, 2, 1000, stop, &calls, &simplices, nullptr), 501);
    EXPECT_EQ(calls, 1);
}

TEST(Locate, BarycentricCoordinatesAndIndexChecks) {
    const double pts[] = {0, 0, 2, 0, 0, 2};
    const double tri[] = {1, 2, 3};
    const double xi[] = {0.5, 0.5, 2, 0, 3, 3, 1, 1};
    std::vector<int64_t> simplex;
    std::vector<double> bary;
    ASSERT_EQ(locatePoints(pts, 3, 2, tri, 1, xi, 4, &simplex, &bary), 0);
    EXPECT_EQ(simplex, (std::vector<int64_t>{0, 0, -1, 0}));
    const double expected[] = {0.5, 0.25, 0.25, 0, 1, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(bary[size_t(i)], expected[i], 1e-15);
    EXPECT_TRUE(std::isnan(bary[6]) && std::isnan(bary[7]) && std::isnan(bary[8]));
    // Vertex indices that are NaN, fractional, zero or beyond the points.
    for (double bad : {kNaN, 1.5, 0.0, 4.0, -1.0}) {
        const double t[] = {1, bad, 3};
        EXPECT_EQ(locatePoints(pts, 3, 2, t, 1, xi, 1, &simplex, nullptr), 29) << bad;
    }
}

}  // namespace
}  // namespace zem
