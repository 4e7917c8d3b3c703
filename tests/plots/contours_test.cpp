// Contours: the traced lines against the points of GNU Octave's contourc
// (written here once), the levels, the rectangle, the 3-D records, filled
// levels with their background and ordering, and the limits.

#include "tests/plots/plot_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "figures/style.h"
#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"

namespace {

using ovd_test::hostLog;

struct Line {
    double kind;
    uint64_t color;
    uint8_t flags;
    std::vector<double> x, y, z;
};

class Contours : public plots_test::PlotRuntime {
protected:
    void SetUp() override { setUpPlots({orv::shapePlotsBuiltinTable(), orv::figureBuiltinTable()}); }

    std::vector<Line> lines() {
        const std::vector<double> l = list();
        std::vector<Line> out;
        size_t p = 0;
        while (p + 4 <= l.size()) {
            const size_t n = size_t(l[p + 3]);
            if (l[p] != 82) {
                EXPECT_EQ(l[p + 1], -1);
                EXPECT_EQ(l[p + 2], -1);
                Line line;
                line.kind = l[p];
                uint64_t b = 0;
                std::memcpy(&b, &l[p + 6], 8);
                line.color = b;
                std::memcpy(&b, &l[p + 5], 8);
                line.flags = uint8_t(b >> 8);
                const size_t m = size_t(l[p + 12]);
                const size_t dims = l[p] == 15 ? 3 : 2;
                EXPECT_EQ(n, 9 + dims * m);
                const double* x = &l[p + 13];
                line.x.assign(x, x + m);
                line.y.assign(x + m, x + 2 * m);
                if (dims == 3) line.z.assign(x + 2 * m, x + 3 * m);
                out.push_back(line);
            }
            p += 4 + n;
        }
        EXPECT_EQ(p, l.size());
        return out;
    }

    // The points of a line as a sorted set (the traced direction and start
    // point may differ from another program's).
    static std::vector<std::pair<double, double>> pointSet(const std::vector<double>& x,
                                                           const std::vector<double>& y) {
        std::vector<std::pair<double, double>> s;
        for (size_t i = 0; i < x.size(); ++i)
            s.emplace_back(std::round(x[i] * 1e4) / 1e4, std::round(y[i] * 1e4) / 1e4);
        std::sort(s.begin(), s.end());
        s.erase(std::unique(s.begin(), s.end()), s.end());
        return s;
    }
};

TEST_F(Contours, SinglePeakGivesOneClosedLine) {
    ASSERT_EQ(fresh("contour([0 0 0;0 1 0;0 0 0], [], [0.5 0.5])"), 0) << hostLog().err;
    const std::vector<Line> l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].kind, 1);
    // Octave's contourc: (1.5,2) (2,1.5) (2.5,2) (2,2.5) (1.5,2). Traced here
    // from the interior start at column 1 with the peak on the right.
    EXPECT_EQ(l[0].x, (std::vector<double>{2, 2.5, 2, 1.5, 2}));
    EXPECT_EQ(l[0].y, (std::vector<double>{2.5, 2, 1.5, 2, 2.5}));
    // The first level is black.
    EXPECT_EQ(l[0].color, 0xFF000000u);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 3);
}

TEST_F(Contours, LinesMatchOctavesContourc) {
    using Set = std::vector<std::pair<double, double>>;
    // contourc(magic(4), [8.5 8.5]), rounded to 4 decimals.
    const std::vector<std::vector<double>> octave = {
        {1.53571428571, 2, 3, 3.75, 4, 1, 1.72222222222, 1.78571428571, 2, 2.125},
        {1.45, 1, 4, 3.1},
        {3.55, 4, 1, 1.9},
        {3.46428571429, 3, 2, 1.25, 1, 4, 3.27777777778, 3.21428571429, 3, 2.875},
        {1, 1.58333333333, 2, 3, 3.41666666667, 4, 1.68181818182, 2, 2.625, 2.375, 3, 3.31818181818},
    };
    std::vector<Set> want;
    for (const auto& v : octave) {
        const size_t m = v.size() / 2;
        want.push_back(pointSet(std::vector<double>(v.begin(), v.begin() + long(m)),
                                std::vector<double>(v.begin() + long(m), v.end())));
    }
    ASSERT_EQ(fresh("contour(magic(4), [], [8.5 8.5])"), 0) << hostLog().err;
    // The saddle cells are resolved by the turn rule (values above on the
    // right), not as contourc does, so the lines join differently: six
    // lines here, one of them closed, through the same 20 crossing points.
    std::vector<Line> l = lines();
    EXPECT_EQ(l.size(), 6u);
    Set got, all;
    for (const Line& line : l) {
        const Set s = pointSet(line.x, line.y);
        got.insert(got.end(), s.begin(), s.end());
    }
    for (const Set& s : want) all.insert(all.end(), s.begin(), s.end());
    std::sort(got.begin(), got.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all.size(), 20u);
    EXPECT_EQ(got, all);
    // Three automatic levels 3.25, 5.5 and 7.75 (contourc with n = 3), in
    // the colours black, blue and red.
    ASSERT_EQ(fresh("contour([1 2 3; 4 5 6; 7 8 10], [], 3)"), 0) << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 3u);
    const std::vector<Set> levels = {
        pointSet({1, 2, 3}, {1.75, 1.41666666667, 1.08333333333}),
        pointSet({3, 2.5, 2, 1}, {1.83333333333, 2, 2.16666666667, 2.5}),
        pointSet({1.75, 2, 3}, {3, 2.91666666667, 2.4375}),
    };
    const uint64_t colors[] = {0xFF000000u, 0xFFFF0000u, 0xFF0000FFu};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pointSet(l[i].x, l[i].y), levels[i]) << i;
        EXPECT_EQ(l[i].color, colors[i]) << i;
    }
}

TEST_F(Contours, LevelsRectangleAndThreeD) {
    // Level counts: 250 gives 100 levels, 0 and negative none, empty 7.
    struct Case {
        const char* command;
        size_t lines;
    } cases[] = {
        {"contour([0 1; 0 1], [], 250)", 100},
        {"contour([0 1; 0 1], [], 0)", 0},
        {"contour([0 1; 0 1], [], -3)", 0},
        {"contour([0 1; 0 1], [], 2.9)", 2},
        {"contour([0 1; 0 1])", 7},
        {"contour([0 1; 0 1], [], [0.2 0.4 0.6])", 3},
        {"contour([0 1; 0 1], [], [2 2])", 0},
        {"contour([5 5; 5 5])", 0},
        {"contour(1:5)", 0},
        {"contour(zeros(0, 3))", 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(fresh(c.command), 0) << c.command << hostLog().err;
        EXPECT_EQ(lines().size(), c.lines) << c.command;
        EXPECT_EQ(list().size() >= 5, true) << c.command;
    }
    // The rectangle maps the grid whatever its size; equal ends fall back.
    ASSERT_EQ(fresh("contour([0 1 2; 0 1 2], [0 1 0 1], [0.5 0.5])"), 0) << hostLog().err;
    std::vector<Line> l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].x, (std::vector<double>{0.25, 0.25}));
    EXPECT_EQ(l[0].y, (std::vector<double>{0, 1}));
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 1);
    ASSERT_EQ(fresh("contour([0 1 2; 0 1 2], [0 0 0 1], [0.5 0.5])"), 0) << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].x, (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(l[0].y, (std::vector<double>{1, 2}));
    // contour3: kind 15 at the height of each level, a 3-D subplot.
    ASSERT_EQ(fresh("contour3([0 1 2; 0 1 2], [], [0.5 1.5], 'r')"), 0) << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].kind, 15);
    EXPECT_EQ(l[0].z, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(l[1].z, (std::vector<double>{1.5, 1.5}));
    EXPECT_EQ(l[1].color, 0xFF0000FFu);
    EXPECT_EQ(scale().is3D, 1);
    EXPECT_EQ(scale().limitMin[orv::kAxisZ], 0.5);
    EXPECT_EQ(scale().limitMax[orv::kAxisZ], 1.5);
    struct Bad {
        const char* command;
        int code;
    } bad[] = {
        {"contour('abc')", zem::kErrWrongType},
        {"contour([1 2; 3 4], [1 2 3])", zem::kErrBadSize},
        {"contour([1 2; 3 4], [], 'a')", zem::kErrWrongType},
        {"contour([1 2; 3 4], [], 3, 'nostyle')", zem::kErrUnknownOpt},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(fresh(b.command), b.code) << b.command;
        EXPECT_TRUE(lines().empty()) << b.command;
    }
}

TEST_F(Contours, FilledLevelsCloseAlongTheBorder) {
    // The region right of x = 1.5, closed clockwise along the border.
    ASSERT_EQ(fresh("contour([0 1; 0 1], [], [0.5 0.5], plotset('Fill', true))"), 0) << hostLog().err;
    std::vector<Line> l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].x, (std::vector<double>{1.5, 1.5, 2, 2, 1.5}));
    EXPECT_EQ(l[0].y, (std::vector<double>{1, 2, 2, 1, 1}));
    EXPECT_NE(l[0].flags & 0x04, 0);
    // A valley in the middle of the top row.
    ASSERT_EQ(fresh("contour([1 1 1; 1 1 1; 1 0 1], [], [0.5 0.5], plotset('Fill', true))"), 0)
        << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 1u);
    // In at the top edge left of the valley, round it, out at the top, then
    // clockwise past the corners (3,3), (3,1), (1,1), (1,3) back to the start.
    EXPECT_EQ(l[0].x, (std::vector<double>{1.5, 2, 2.5, 3, 3, 1, 1, 1.5}));
    EXPECT_EQ(l[0].y, (std::vector<double>{3, 2.5, 3, 3, 1, 1, 3, 3}));
    // A band that leaves through the top and comes in again there is one
    // region, not one per border entry.
    ASSERT_EQ(fresh("contour([0 1 0; 0 1 0; 0 1 0], [], [0.5 0.5], plotset('Fill', true))"), 0)
        << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].x, (std::vector<double>{1.5, 1.5, 1.5, 2.5, 2.5, 2.5, 1.5}));
    EXPECT_EQ(l[0].y, (std::vector<double>{1, 2, 3, 3, 2, 1, 1}));
    // A filled level below every value gives the background rectangle,
    // written first as the largest region; the peak's line follows.
    ASSERT_EQ(fresh("contour([0 0 0;0 1 0;0 0 0], [], [0.5 -1], plotset('Fill', true))"), 0)
        << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0].x, (std::vector<double>{1, 1, 3, 3}));
    EXPECT_EQ(l[0].y, (std::vector<double>{1, 3, 3, 1}));
    EXPECT_EQ(l[0].color, 0xFFFF0000u);  // the second level's colour
    EXPECT_EQ(l[1].x.size(), 5u);
    // All values above the only filled level: just the background.
    ASSERT_EQ(fresh("contour([1 2; 3 4], [], [0 0], plotset('Fill', true))"), 0) << hostLog().err;
    l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].x.size(), 4u);
    ASSERT_EQ(fresh("contour([1 2; 3 4], [], [0 0])"), 0) << hostLog().err;
    EXPECT_TRUE(lines().empty());
}

TEST_F(Contours, LinesAreCutToTheFreeRoom) {
    ASSERT_EQ(fresh("figure"), 0);
    int64_t length = 0, capacity = 0;
    orv::openPlotListForTest(memory, &length, &capacity);
    // Room for the subplot start and a few points only.
    memory->plotWriteRoom = 5 + 17 + 2 * 7;
    ASSERT_EQ(run("contour(magic(6), [], [15 15])"), 0) << hostLog().err;
    // h = (36 - 5 - 17) / 2 = 7 words apart: a line stops before 2k + 1
    // reaches 7, at 3 points; after its record no line has room to start.
    const std::vector<Line> l = lines();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0].x.size(), 3u);
    EXPECT_LT(int64_t(list().size()), memory->plotWriteRoom);
}
}  // namespace
