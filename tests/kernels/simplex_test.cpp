// Simplex kernel on textbook linear programs with known optima.

#include "kernels/simplex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Problem {
    std::string name;
    std::vector<double> a;  // m-by-n, row by row
    std::vector<double> b;
    std::vector<double> c;
    std::vector<double> lb;
    std::vector<double> ub;
    // Expected x: numbers, NaN for "infeasible", +-inf for "unbounded".
    std::vector<double> want;
};

std::vector<double> solve(const Problem& p, int* result) {
    const int64_t m = int64_t(p.b.size());
    const int64_t n = int64_t(p.c.size());
    std::vector<zem::Word> buffer(size_t(zem::linearProgramBufferWords(m, n)), 0);
    std::vector<double> x(size_t(n), -7.0);
    *result = zem::solveLinearProgram(p.a.data(), p.b.data(), p.c.data(), m, n, p.lb.data(),
                                      int64_t(p.lb.size()), p.ub.data(), int64_t(p.ub.size()),
                                      x.data(), buffer.data());
    return x;
}

TEST(Simplex, TextbookProblems) {
    const std::vector<Problem> problems = {
        {"two constraints", {1, 2, 3, 1}, {4, 6}, {1, 1}, {0, 0}, {}, {1.6, 1.2}},
        // Classic: max 3x + 5y, x <= 4, 2y <= 12, 3x + 2y <= 18 -> (2, 6).
        {"three constraints", {1, 0, 0, 2, 3, 2}, {4, 12, 18}, {3, 5}, {0, 0}, {}, {2, 6}},
        // max 3x1 + 2x2 + 4x3 with x1 + x2 + 2x3 <= 4, 2x1 + 3x3 <= 5, 2x1 + x2 + 3x3 <= 7:
        // optimum (2.5, 1.5, 0) with value 10.5 (duals 2 and 0.5 on the first two rows).
        {"three variables", {1, 1, 2, 2, 0, 3, 2, 1, 3}, {4, 5, 7}, {3, 2, 4}, {0, 0, 0}, {},
         {2.5, 1.5, 0}},
        // Phase 1: x1 >= 1 written as -x1 <= -1; max -x1 - x2 -> (1, 0).
        {"negative right-hand side", {-1, 0}, {-1}, {-1, -1}, {0, 0}, {}, {1, 0}},
        {"infeasible", {1, 1}, {-1}, {1, 1}, {0, 0}, {}, {NAN, NAN}},
        {"unbounded", {1, -1}, {1}, {1, 1}, {0, 0}, {}, {kInf, kInf}},
        {"no rows, non-positive costs", {}, {}, {-1, 0}, {0, 0}, {}, {0, 0}},
        {"no rows, positive cost", {}, {}, {-1, 2}, {0, 0}, {}, {kInf, kInf}},
        {"no rows, no bounds, zero costs", {}, {}, {0, 0}, {}, {}, {0, 0}},
        {"no rows, no bounds, a cost", {}, {}, {-1, 0}, {}, {}, {kInf, kInf}},
        // Box: 1 <= x <= 3, maximise x -> 3; the bound adds one row.
        {"lower and upper bound", {}, {}, {1}, {1}, {3}, {3}},
        // Only an upper bound: x <= 3 replaced by 3 - y; maximise x -> 3.
        {"upper bound only", {}, {}, {1}, {}, {3}, {3}},
        // Only an upper bound and unbounded below: minimise x -> -inf.
        {"upper bound only, unbounded", {}, {}, {-1}, {}, {3}, {-kInf}},
        // Free variable driven negative: max -x subject to -x <= 2 (x >= -2) -> -2.
        {"free variable", {-1}, {2}, {-1}, {}, {}, {-2}},
        // Free variable with an equality written as two inequalities: x1 + x2 = -1,
        // x2 >= 0, maximise -x2 -> x2 = 0, x1 = -1.
        {"free and bounded", {1, 1, -1, -1}, {-1, 1}, {0, -1}, {-kInf, 0}, {}, {-1, 0}},
        // Lower bounds shifted: 2 <= x1, 1 <= x2, x1 + x2 <= 5, maximise x1 + 2 x2 -> (2, 3).
        {"shifted lower bounds", {1, 1}, {5}, {1, 2}, {2, 1}, {}, {2, 3}},
        // Degenerate vertex (three constraints through (1, 1)).
        {"degenerate", {1, 0, 0, 1, 1, 1}, {1, 1, 2}, {1, 1}, {0, 0}, {}, {1, 1}},
    };
    for (const Problem& p : problems) {
        int result = -1;
        const std::vector<double> x = solve(p, &result);
        ASSERT_EQ(result, 1) << p.name;
        for (size_t j = 0; j < x.size(); ++j) {
            const double w = p.want[j];
            if (std::isnan(w)) {
                EXPECT_TRUE(std::isnan(x[j])) << p.name << " j=" << j << " x=" << x[j];
            } else if (std::isinf(w)) {
                EXPECT_EQ(x[j], w) << p.name << " j=" << j;
            } else {
                EXPECT_NEAR(x[j], w, 1e-9) << p.name << " j=" << j;
            }
        }
    }
}

TEST(Simplex, ResultMayOverwriteObjective) {
    const std::vector<double> a = {1, 2, 3, 1}, b = {4, 6}, lb = {0, 0};
    std::vector<double> c = {1, 1};
    std::vector<zem::Word> buffer(size_t(zem::linearProgramBufferWords(2, 2)), 0);
    ASSERT_EQ(zem::solveLinearProgram(a.data(), b.data(), c.data(), 2, 2, lb.data(), 2, nullptr, 0,
                                      c.data(), buffer.data()),
              1);
    EXPECT_NEAR(c[0], 1.6, 1e-12);
    EXPECT_NEAR(c[1], 1.2, 1e-12);
}

TEST(Simplex, ArtificialAtRoundingLevelCountsAsFeasible) {
    // x2 <= -v with x >= 0: phase 1 ends with the artificial of the row at
    // v. Below the tolerance it counts as feasible and is driven out through
    // x2 (x1 has a zero entry in that row and must not be the pivot).
    for (double v : {1e-15, 1e-14}) {
        std::vector<double> a = {0, 1};
        std::vector<double> b = {-v};
        const std::vector<double> c = {-1, -1};
        std::vector<double> y(2, -5.0);
        const uint8_t isFree[2] = {0, 0};
        std::vector<zem::Word> work(size_t(1 + 5 + 2), 0);
        ASSERT_EQ(zem::runSimplex(a.data(), b.data(), c.data(), isFree, 1, 2, y.data(),
                                  work.data()),
                  1);
        if (v < 2.220446049250313e-15) {
            EXPECT_EQ(y[0], 0.0) << v;
            EXPECT_NEAR(y[1], 0.0, 1e-12) << v;
        } else {
            EXPECT_TRUE(std::isnan(y[0])) << v;
            EXPECT_TRUE(std::isnan(y[1])) << v;
        }
    }
}

TEST(Simplex, RedundantRowsKeepTheirArtificialAtZero) {
    // x1 >= 1 written twice (-x1 <= -1), plus x1 + x2 <= 4; maximise -x1 + x2
    // -> (1, 3). The second copy of the row is redundant after phase 1.
    const std::vector<double> a = {-1, 0, -1, 0, 1, 1}, b = {-1, -1, 4}, c = {-1, 1};
    const std::vector<double> lb = {0, 0};
    std::vector<double> x(2, -5.0);
    std::vector<zem::Word> buffer(size_t(zem::linearProgramBufferWords(3, 2)), 0);
    ASSERT_EQ(zem::solveLinearProgram(a.data(), b.data(), c.data(), 3, 2, lb.data(), 2, nullptr, 0,
                                      x.data(), buffer.data()),
              1);
    EXPECT_NEAR(x[0], 1.0, 1e-12);
    EXPECT_NEAR(x[1], 3.0, 1e-12);
}

TEST(Simplex, BufferSize) {
    // M = m + n: M*M + n*M + 7M + 3n + 1 words plus 2n bytes rounded up.
    EXPECT_EQ(zem::linearProgramBufferWords(2, 3), 25 + 15 + 35 + 9 + 1 + 1);
    EXPECT_EQ(zem::linearProgramBufferWords(0, 0), 1);
    EXPECT_EQ(zem::linearProgramBufferWords(-1, 2), -1);
}

}  // namespace
