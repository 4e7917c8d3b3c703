// The automatic limits of root-locus and erlocus plots: the root locus
// shows the branches' run beyond the outermost poles and zeros, also after
// a grid drawn first; erlocus shows each root's shaded region whole.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "control/response/response.h"
#include "figures/scale.h"
#include "kernels/eigen.h"
#include "plots/annotations.h"
#include "render/erlocus_image.h"
#include "tests/control/control_fixture.h"

namespace {

using control_test::Record;
using control_test::records;

constexpr double kPi = 3.14159265358979323846;

class LocusLimits : public control_test::ResponseRuntime {
protected:
    void SetUp() override {
        ResponseRuntime::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::annotationBuiltinTable(), 0), 0);
    }
    // A new block whose figure has run the command.
    void fresh(const std::string& command) {
        TearDown();
        SetUp();
        ASSERT_EQ(run(command), 0) << command << ": " << ovd_test::hostLog().err;
    }
    // The points of the root-locus branches in the last record of kind 9.
    std::vector<std::pair<double, double>> branchPoints() {
        std::vector<std::pair<double, double>> out;
        for (const Record& r : records(list())) {
            if (r.kind != 9) continue;
            out.clear();
            for (size_t at = 4; at < r.payload.size() && r.payload[at] >= 0;) {
                const size_t c = size_t(r.payload[at]);
                for (size_t k = 0; k < c; ++k) out.push_back({r.payload[at + 1 + k], r.payload[at + 1 + c + k]});
                at += 1 + 2 * c;
            }
        }
        return out;
    }
};

// Textbook loci: 1/(s(s+1)(s+2)) crosses the imaginary axis at +-j sqrt(2)
// and runs from -2 to -infinity; (s+3)/(s(s+1)) leaves the real axis at
// -3 + sqrt(6), circles the zero with radius sqrt(6) and comes back at
// -3 - sqrt(6), from where one branch runs to -infinity; 1/(s+1) runs from
// -1 to -infinity. The limits take in these features and the run beyond
// the outermost pole or zero.
TEST_F(LocusLimits, RootLocusShowsTheRunBeyondTheOutermostPoles) {
    struct Case {
        const char* command;
        double xAtMost;   // limitMin x is at most this
        double xAtLeast;  // limitMax x at least
        double yAtLeast;  // limitMax y at least, limitMin y at most its negative
    } cases[] = {
        {"rlocus(1, [1 3 2 0])", -3.9, 0, std::sqrt(2.0)},
        {"rlocus([1 3], [1 1 0])", -3 - std::sqrt(6.0), 0, std::sqrt(6.0)},
        {"rlocus(1, [1 1])", -1.9, -1, 0},
        {"rlocus(1, [1 2 0])", -2, 0, 1.9},
    };
    for (const Case& c : cases) {
        fresh(c.command);
        const orv::ScaleRecord& s = scale0();
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        orv::getVisibleXRange(s, &x0, &x1);
        orv::getVisibleYRange(s, &y0, &y1);
        EXPECT_LE(x0, c.xAtMost) << c.command;
        EXPECT_GE(x1, c.xAtLeast) << c.command;
        EXPECT_GE(y1, c.yAtLeast) << c.command;
        EXPECT_LE(y0, -c.yAtLeast) << c.command;
        // The branches are drawn as far as the limits reach.
        double lowest = INFINITY;
        for (const auto& p : branchPoints()) lowest = std::fmin(lowest, p.first);
        EXPECT_LE(lowest, s.limitMin[orv::kAxisX] + 1e-9) << c.command;
    }
    // The crossing of the imaginary axis is on a branch: a point with a
    // real part near 0 at |y| near sqrt(2).
    fresh("rlocus(1, [1 3 2 0])");
    bool crossing = false;
    for (const auto& p : branchPoints())
        crossing = crossing || (std::fabs(p.first) < 0.05 && std::fabs(std::fabs(p.second) - std::sqrt(2.0)) < 0.05);
    EXPECT_TRUE(crossing);
    // Fixed by a command, the limits stay and the poles add nothing.
    fresh("scale([-1 1 -1 1]); rlocus(1, [1 3 2 0])");
    EXPECT_EQ(scale0().limitMin[orv::kAxisX], -1);
    EXPECT_EQ(scale0().limitMax[orv::kAxisY], 1);
}

// A grid drawn before the root locus leaves the limits that it leaves when
// drawn after it (the grid's default extent of +-0.001 gives way).
TEST_F(LocusLimits, GridBeforeOrAfterTheLocusGivesTheSameLimits) {
    const char* grids[] = {"sgrid", "zgrid", "sgrid(0.5, 2)"};
    const char* loci[] = {"rlocus(1, [1 3 2 0])", "rlocus([1 3], [1 1 0])", "rlocus(1, [1 2 2])"};
    for (const char* g : grids) {
        for (const char* l : loci) {
            fresh(std::string("plotoption('fullgrid'); ") + l + "; " + g);
            const orv::ScaleRecord after = scale0();
            fresh(std::string("plotoption('fullgrid'); ") + g + "; " + l);
            for (int a : {orv::kAxisX, orv::kAxisY}) {
                EXPECT_NEAR(scale0().limitMin[a], after.limitMin[a], 1e-9) << g << " " << l << " axis " << a;
                EXPECT_NEAR(scale0().limitMax[a], after.limitMax[a], 1e-9) << g << " " << l << " axis " << a;
            }
            EXPECT_GE(scale0().limitMax[orv::kAxisY] - scale0().limitMin[orv::kAxisY], 1) << g << " " << l;
        }
    }
}

// erlocus: the limits take in the region of each root where the image is
// shaded (residual up to 4 on the default ramp, up to the largest threshold
// squared otherwise). Known borders: p = s, M = 1: r = x^2 on the real
// axis, |x| <= 2; p = s^2, M = I: r = (x^2 + y^2)^2 + 4x^2, so |y| <= sqrt(2)
// and on the axis x^4 / (x^2 + 1) <= 4, |x| <= sqrt(2 + 2 sqrt(2)); p = (s +
// 1)(s + 2), M = I: on the axis (x^2 + 3x + 2)^2 <= 4(x^2 + 1), from the
// real root of x^3 + 6x^2 + 9x + 12 (-4.612887864717544) to 0.
TEST_F(LocusLimits, ErlocusShowsEachRootsRegionWhole) {
    struct Case {
        const char* command;
        double x0, x1, y;  // the region's extent: x0..x1, |y| up to y
        double tolerance;
    } cases[] = {
        {"erlocus([1 0], 1)", -2, 2, 0, 1e-3},
        {"erlocus([1 0 0], eye(2))", -2.197368226935620, 2.197368226935620, 1.414213562373095, 1e-3},
        {"erlocus([1 3 2], eye(2))", -4.612887864717544, 0, -1, 1e-2},
        {"erlocus([1 0], 1, [0.5 1], [1 0 0; 0 1 0])", -1, 1, 0, 1e-3},
        {"erlocus([1 0], 4, 3, [1 0 0])", -6, 6, 0, 1e-2},
    };
    for (const Case& c : cases) {
        fresh(std::string("plot(0, 0); clf; ") + c.command);
        const orv::ScaleRecord& s = scale0();
        EXPECT_NEAR(s.limitMin[orv::kAxisX], c.x0, c.tolerance) << c.command;
        EXPECT_NEAR(s.limitMax[orv::kAxisX], c.x1, c.tolerance) << c.command;
        if (c.y >= 0) {
            EXPECT_NEAR(s.limitMax[orv::kAxisY], c.y, c.tolerance) << c.command;
            EXPECT_NEAR(s.limitMin[orv::kAxisY], -c.y, c.tolerance) << c.command;
        }
    }
    // Hostile coefficients and weights end; finite ones leave finite limits
    // (or none). (Infinite coefficients give infinite roots, which the
    // limits take as they are.)
    fresh("plot(0, 0); clf; erlocus([1 Inf 1], eye(2))");
    const char* hostile[] = {"erlocus([1 4.9e-324], 1)", "erlocus([1 1e300], 1)",
                             "erlocus([1e-300 1], 1)",   "erlocus([1 -1e-310], 1e-300)",
                             "erlocus([1 0], 0)",        "erlocus([1 2 1], 1e300 * eye(2))",
                             "erlocus([1 NaN], 1)",      "erlocus([1 2 3], [NaN 0; 0 1])",
                             "erlocus([4.9e-324 1 1], eye(2))", "erlocus([1 0], 1, 1e200, [0 0 0])"};
    for (const char* command : hostile) {
        fresh(std::string("plot(0, 0); clf; ") + command);
        for (int a : {orv::kAxisX, orv::kAxisY}) {
            const double lo = scale0().limitMin[a], hi = scale0().limitMax[a];
            EXPECT_TRUE((std::isfinite(lo) && std::isfinite(hi)) || lo > hi) << command << " " << lo << " " << hi;
        }
    }
    // Every root's region, sampled along 720 directions, lies in what the
    // subplot shows: also for complex roots and unequal weights.
    const char* regions[] = {"erlocus([1 3 2], eye(2))", "erlocus([1 2 5], [1 0.2; 0.2 0.5])",
                             "erlocus([1 0 0], eye(2))", "erlocus([1 -1 0 2], eye(3))"};
    for (const char* command : regions) {
        fresh(std::string("plot(0, 0); clf; ") + command);
        const orv::ScaleRecord& s = scale0();
        double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
        orv::getVisibleXRange(s, &x0, &x1);
        orv::getVisibleYRange(s, &y0, &y1);
        std::vector<Record> r = records(list());
        ASSERT_EQ(r.back().kind, 48);
        orv::ErlocusPieces e{};
        ASSERT_TRUE(orv::decodeErlocusPayload(r.back().payload.data(), int64_t(r.back().payload.size()), &e));
        std::vector<double> re(size_t(e.n)), im(size_t(e.n)), scratch(2 * size_t(e.n));
        std::vector<double> copy(e.p, e.p + e.n + 1);
        uint8_t unconverged = 0;
        zem::findRealPolyRootsLaguerre(copy.data(), e.n, re.data(), im.data(), &unconverged);
        for (int64_t k = 0; k < e.n; ++k) {
            EXPECT_GE(re[size_t(k)], x0) << command;
            EXPECT_LE(re[size_t(k)], x1) << command;
            for (int j = 0; j < 720; ++j) {
                const double a = j * kPi / 360, dx = std::cos(a), dy = std::sin(a);
                // March out in small steps to the first point outside.
                double h = 0;
                for (int step = 0; step < 4000; ++step) {
                    h += 0.005;
                    const double r2 = orv::evalErlocusResidual(e.p, e.m, e.n, re[size_t(k)] + h * dx,
                                                               im[size_t(k)] + h * dy, scratch.data());
                    if (r2 > 4) break;
                }
                const double px = re[size_t(k)] + (h - 0.005) * dx, py = im[size_t(k)] + (h - 0.005) * dy;
                EXPECT_TRUE(px >= x0 && px <= x1 && py >= y0 && py <= y1)
                    << command << " root " << k << " angle " << j << ": " << px << ", " << py << " outside "
                    << x0 << ".." << x1 << ", " << y0 << ".." << y1;
            }
        }
    }
}

}  // namespace
