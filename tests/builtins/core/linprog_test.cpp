// linprog over the simplex kernel.

#include "builtins/core/linprog.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Solves small linear programs whose optimum is known by hand and checks that malformed arguments
// are refused. A case pushes the objective c, the matrix A, the right side b and then optional
// lower and upper bounds, in that order, and nargin says how many were pushed. The stack is
// cleared before each case, as the solution is expected to be the only value on it afterwards.
class LinprogTest : public ArrayTest {
protected:
    int linprog(int64_t nargin) { return zem::linprog(ctx, nargin, 1, 0); }
};

TEST_F(LinprogTest, KnownOptima) {
    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        std::vector<double> want;  // NaN: infeasible
    };
    // Matrices are given row by row. In the first case both constraints hold with equality at the
    // optimum: x1 + 2 x2 = 4 and 3 x1 + x2 = 6 give x1 = 8/5 and x2 = 6/5. An empty argument skips
    // A, b or a bound while keeping the position of those after it.
    const std::vector<Case> cases = {
        // minimise -x1 - x2 subject to x1 + 2 x2 <= 4, 3 x1 + x2 <= 6, x >= 0.
        {"two constraints",
         [&] { row({-1, -1}); matrix(2, 2, {1, 2, 3, 1}); matrix(2, 1, {4, 6}); matrix(2, 1, {0, 0}); },
         4, {1.6, 1.2}},
        // minimise x on 1 <= x <= 3 with no rows.
        {"bounds only", [&] { row({1}); empty(); empty(); scalar(1); scalar(3); }, 5, {1}},
        // maximise x (minimise -x) with only an upper bound.
        {"upper bound only", [&] { row({-1}); empty(); empty(); empty(); scalar(3); }, 5, {3}},
        // A complex objective counts by its real part.
        {"complex objective",
         [&] {
             // The second list holds the imaginary parts. They must not influence the result,
             // which is the same as in the first case.
             matrix(1, 2, {-1, -1}, {5, 5});
             matrix(2, 2, {1, 2, 3, 1});
             matrix(2, 1, {4, 6});
             matrix(2, 1, {0, 0});
         },
         4, {1.6, 1.2}},
        {"infeasible", [&] { row({1, 1}); row({1, 1}); scalar(-1); matrix(2, 1, {0, 0}); }, 4,
         {NAN, NAN}},
        // Only the first variable bounded below: x1 >= 0, x2 free with x2 >= -5 from a row.
        {"partial bounds",
         [&] { row({1, 1}); row({0, -1}); scalar(5); scalar(0); }, 4, {0, -5}},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        // An infeasible problem also returns 0; it shows only in the NaN elements of the solution.
        ASSERT_EQ(linprog(c.nargin), 0) << c.name;
        ASSERT_EQ(depthCount(), 1) << c.name;
        EXPECT_EQ(classOf(0), "double") << c.name;
        // The solution is a column with one row per variable, although c is a row.
        EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{int64_t(c.want.size()), 1})) << c.name;
        const std::vector<double> x = reals(0);
        for (size_t j = 0; j < c.want.size(); ++j) {
            // NaN compares unequal to itself and to everything else, so it needs its own check.
            if (std::isnan(c.want[j])) {
                EXPECT_TRUE(std::isnan(x[j])) << c.name;
            } else {
                EXPECT_NEAR(x[j], c.want[j], 1e-9) << c.name << " j=" << j;
            }
        }
    }
}

TEST_F(LinprogTest, ArgumentErrors) {
    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        int code;
    };
    // The rules behind the size errors: c is a row, b has as many rows as A, and bounds are
    // columns no longer than the number of variables. A row of bounds is refused even when its
    // length fits.
    const std::vector<Case> cases = {
        {"A is a char", [&] { row({1}); text("a"); scalar(1); }, 3, zem::kErrWrongType47},
        {"c is a char", [&] { text("a"); row({1}); scalar(1); }, 3, zem::kErrWrongType},
        {"b is a list", [&] { row({1}); row({1}); list({1}); }, 3, zem::kErrWrongType},
        {"c is a column", [&] { matrix(2, 1, {1, 1}); row({1, 1}); scalar(1); }, 3,
         zem::kErrIncompSize},
        {"b has too many rows", [&] { row({1, 1}); row({1, 1}); matrix(2, 1, {1, 1}); }, 3,
         zem::kErrIncompSize},
        {"lb is a row", [&] { row({1, 1}); row({1, 1}); scalar(1); row({0, 0}); }, 4,
         zem::kErrIncompSize},
        {"ub too long", [&] { row({1, 1}); row({1, 1}); scalar(1); empty(); matrix(3, 1, {1, 1, 1}); },
         5, zem::kErrIncompSize},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        EXPECT_EQ(linprog(c.nargin), c.code) << c.name;
    }
}

TEST_F(LinprogTest, TableRow) {
    const zem::BuiltinRecord* table = zem::linprogBuiltinTable();
    EXPECT_STREQ(table[0].name, "!ZEM");  // callable from sandboxed code
    EXPECT_STREQ(table[1].name, "linprog");
    // c, A and b are required; the two bounds are optional.
    EXPECT_EQ(table[1].minNargin, 3);
    EXPECT_EQ(table[1].maxNargin, 5);
    // An empty name marks the end of the table.
    EXPECT_EQ(table[2].name[0], '\0');
}

}  // namespace
