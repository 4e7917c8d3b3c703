// Infinite lines, circles, active regions, areas, bars and arrow fields:
// the exact records they write, the limits they widen, their errors, and
// the space tests that count the subplot start of an empty list.

#include "tests/plots/plot_fixture.h"

#include <cmath>
#include <cstring>

#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"

namespace {

using ovd_test::hostLog;

// One decoded record. Three of the four header words are kept; the fourth, the payload length,
// survives as payload.size().
struct Record {
    double kind, id, index;
    // For the drawn shapes below, the first words hold the style, and the geometry starts at word
    // 4 (lines, circles, bars) or word 8 (areas, arrows). An active region has no style words and
    // starts with its point count.
    std::vector<double> payload;
};

class Shapes : public plots_test::PlotRuntime {
protected:
    // Also called by hand in the space test, which needs a new runtime for each amount of room.
    void SetUp() override { setUpPlots({orv::shapePlotsBuiltinTable()}); }

    // The records of the list after the subplot starts.
    std::vector<Record> records() {
        // A local copy, so the begin iterators used below belong to one vector that no later call
        // can change.
        const std::vector<double> l = list();
        std::vector<Record> out;
        size_t p = 0;
        // A whole header must fit before its length word is read. A cut-off header ends the loop
        // and is then reported by the check on p.
        while (p + 4 <= l.size()) {
            const size_t n = size_t(l[p + 3]);
            // Kind 82 is the subplot start. It is dropped here, so an empty result does not prove
            // that the list itself is empty; tests that care look at list() as well.
            if (l[p] != 82) {
                out.push_back({l[p], l[p + 1], l[p + 2],
                               std::vector<double>(l.begin() + long(p + 4), l.begin() + long(p + 4 + n))});
            }
            // Four header words plus the payload: the subplot start, with one payload word, moves
            // p by 5.
            p += 4 + n;
        }
        // The walk has to end exactly on the last word; a record whose length word disagrees with
        // its payload shows up here. EXPECT is used because ASSERT cannot return from a function
        // with a result.
        EXPECT_EQ(p, l.size());
        return out;
    }
};

// ---------------------------------------------------------------------------
// line, line3, circle, activeregion

TEST_F(Shapes, ActiveRegionRectangleAndPolygon) {
    ASSERT_EQ(typed("activeregion(0,1,0,2,7)"), 0) << hostLog().err;
    // The whole list, word by word: five words of subplot start, then kind 14, id 7, index -1 and
    // length 9. The payload is the count 4, the x values 0 1 1 0 and the y values 0 0 2 2, so the
    // bounds 0,1,0,2 become the corners (0,0), (1,0), (1,2), (0,2).
    EXPECT_EQ(list(), (std::vector<double>{82, -1, -1, 1, 0, 14, 7, -1, 9, 4, 0, 1, 1, 0, 0, 0, 2, 2}));
    // Invisible: no limits from it.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], scale().defaultMin[orv::kAxisX]);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], scale().defaultMax[orv::kAxisY]);
    // In the polygon form the points are written as given: three points stay three, and the first
    // is not repeated to close the outline.
    ASSERT_EQ(fresh("activeregion([0 1 1], [0 0 1], id=3)"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 3);
    EXPECT_EQ(r[0].payload, (std::vector<double>{3, 0, 1, 1, 0, 0, 1}));
    // The four bounds with a named id are accepted, while the same four without an id are the
    // first error in the table below.
    ASSERT_EQ(fresh("activeregion(0,1,0,2,id=5)"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 5);
    struct Bad {
        const char* command;
        int code;
    } bad[] = {
        {"activeregion(0,1,0,2)", zem::kErrTooFewArgin},
        {"activeregion(0,1,0,2,3,4)", zem::kErrIllegal},
        {"activeregion(1:3,1:4,1)", zem::kErrIncompSize},
        {"activeregion(1:3,1:3,[1 2])", zem::kErrNonScalarArg},
        {"activeregion('abc',1:3,1)", zem::kErrWrongType},
        {"activeregion(1,2,3,{4},5)", zem::kErrWrongType},
    };
    // A rejected command must not leave a record behind, so its arguments have to be checked
    // before anything is written.
    for (const Bad& b : bad) {
        EXPECT_EQ(fresh(b.command), b.code) << b.command;
        EXPECT_TRUE(records().empty()) << b.command;
    }
}

TEST_F(Shapes, InfiniteLinesAndTheirFirstLimits) {
    ASSERT_EQ(typed("line([1 2], 3)"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, 5);
    EXPECT_EQ(r[0].index, 1);
    // Four style words, then the two coefficients and the right-hand side: 1 x + 2 y = 3 ends in
    // 1, 2, 3.
    ASSERT_EQ(r[0].payload.size(), 7u);
    // The figure's line style, first four words.
    EXPECT_EQ(bits(r[0].payload[1]), uint64_t('_') | (uint64_t(0x01) << 8));
    EXPECT_EQ(bits(r[0].payload[2]), 0xFF000000u);
    EXPECT_EQ(r[0].payload[4], 1);
    EXPECT_EQ(r[0].payload[5], 2);
    EXPECT_EQ(r[0].payload[6], 3);
    // At x = 0 the line has y = 3 / 2 = 1.5. The y limits run from 0 to that value, and the x
    // limits have the same length, 1.5, centred on 0.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -0.75);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 0.75);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 1.5);
    // A second line on a list that is not empty widens nothing.
    ASSERT_EQ(typed("line([1 0], [2 5], 'r', 4)"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1].id, 4);
    // Colour words carry red in the lowest byte and blue in the third, under a top byte of 0xFF:
    // 'r' is 0xFF0000FF and 'b' is 0xFFFF0000.
    EXPECT_EQ(bits(r[1].payload[2]), 0xFF0000FFu);
    // Point form: 0 x - 1 y = -5, the line y = 5.
    EXPECT_EQ(r[1].payload[4], 0);
    // With direction d = (1, 0) the coefficients are (d_y, -d_x) = (0, -1), and the right-hand
    // side puts the point (2, 5) on the line: 0 x 2 - 1 x 5 = -5.
    EXPECT_EQ(r[1].payload[5], -1);
    EXPECT_EQ(r[1].payload[6], -5);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 1.5);
    // The point form on an empty list: the point +- 1.
    ASSERT_EQ(fresh("line([1 0], [2 5])"), 0);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 6);
    // 0 x + 0 y = 1 is no line: the record is written, the limits stay finite.
    ASSERT_EQ(fresh("line([0 0], 1)"), 0);
    EXPECT_EQ(records().size(), 1u);
    // Both coefficients are zero, so solving for either coordinate would divide by zero and push
    // an infinity into the limits.
    EXPECT_TRUE(std::isfinite(scale().limitMin[orv::kAxisX]));
    EXPECT_TRUE(std::isfinite(scale().limitMax[orv::kAxisY]));
    // Several lines: one row of A serves every right-hand side.
    ASSERT_EQ(fresh("line([1 1], [1; 2; 3], 'r,b')"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 3u);
    // Index counts the lines from 1. The styles 'r,b' repeat in turn, so the third line is red
    // again.
    EXPECT_EQ(r[2].index, 3);
    EXPECT_EQ(r[2].payload[6], 3);
    EXPECT_EQ(bits(r[1].payload[2]), 0xFFFF0000u);
    EXPECT_EQ(bits(r[2].payload[2]), 0xFF0000FFu);
    // Success with no records comes in two forms: an empty right-hand side writes nothing, while a
    // 0 x 2 matrix still writes the five words of the subplot start. The list length tells them
    // apart. A line3 record is 16 words, 4 of header, 4 of style and 8 of planes, so four rows
    // give two records, one per pair of rows.
    struct Case {
        const char* command;
        int code;
        size_t records;
        size_t listLength;
    } cases[] = {
        {"line([1 2;3 4;5 6], [1;2])", zem::kErrIncompSize, 0, 0},
        {"line([1 2 3], 1)", zem::kErrBadSize, 0, 0},
        {"line([1 2], [1 2 3])", zem::kErrBadSize, 0, 0},
        {"line([1 2], [])", 0, 0, 0},
        {"line(zeros(0,2), [])", 0, 0, 5},
        {"line('ab', 1)", zem::kErrWrongType, 0, 0},
        {"line([1 2], 1, foo=2)", zem::kErrUnknownNamedArg, 0, 0},
        {"line3([1 0 0;0 1 0], [1;2])", 0, 1, 5 + 16},
        {"line3([1 0 0;0 1 0;0 0 1], [1;2;3])", zem::kErrBadSize, 0, 0},
        {"line3([1 0 0;0 1 0], [1 2 3;4 5 6])", zem::kErrBadSize, 0, 0},
        {"line3([1 0 0;0 1 0;0 0 1;1 1 1], [1;2;3;4])", 0, 2, 5 + 32},
        {"line3([1 2], 1)", zem::kErrBadSize, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fresh(c.command), c.code) << c.command << hostLog().err;
        EXPECT_EQ(records().size(), c.records) << c.command;
        // For the failing commands the expected length is 0, which also rules out a subplot start
        // left without a shape.
        EXPECT_EQ(list().size(), c.listLength) << c.command;
    }
}

TEST_F(Shapes, Line3PlanesAndLines) {
    ASSERT_EQ(typed("line3([1 2 3], 4)"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, 16);
    // After the style come two planes of four words, a b c d for a x + b y + c z = d. A single row
    // fills the first plane and leaves the second at zero.
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 4, r[0].payload.end()),
              (std::vector<double>{1, 2, 3, 4, 0, 0, 0, 0}));
    // Direction (0, 0, 1) through (5, 6, 7): the planes y = 6 and -x = -5.
    ASSERT_EQ(fresh("line3([0 0 1], [5 6 7])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 4, r[0].payload.end()),
              (std::vector<double>{0, 1, 0, 6, -1, 0, 0, -5}));
    // Direction mostly along x, and mostly along y.
    ASSERT_EQ(fresh("line3([2 1 1], [1 2 3]); line3([1 3 2], [1 2 3])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    // For direction (2, 1, 1) through (1, 2, 3) the planes are (1, -2, 0 | -3) and (-1, 0, 2 | 5).
    // Each normal is perpendicular to the direction, for example 1 x 2 - 2 x 1 = 0. The largest
    // component, 2, appears in both rows, so neither normal can vanish and the two planes cannot
    // be parallel.
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 4, r[0].payload.end()),
              (std::vector<double>{1, -2, 0, 1 * 1 - 2 * 2, -1, 0, 2, 2 * 3 - 1 * 1}));
    // Here y is the largest component, 3, and takes that role: the planes are (3, -1, 0 | 1) and
    // (0, 2, -3 | -5).
    EXPECT_EQ(std::vector<double>(r[1].payload.begin() + 4, r[1].payload.end()),
              (std::vector<double>{3, -1, 0, 3 * 1 - 1 * 2, 0, 2, -3, 2 * 2 - 3 * 3}));
    // Two rows: one record, the line where the planes meet.
    ASSERT_EQ(fresh("line3([1 0 0;0 1 0], [1;2])"), 0);
    r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 4, r[0].payload.end()),
              (std::vector<double>{1, 0, 0, 1, 0, 1, 0, 2}));
}

TEST_F(Shapes, CirclesInOneRecordOrOnePerStyle) {
    ASSERT_EQ(typed("circle(1, 2, 1:5)"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, 6);
    EXPECT_EQ(r[0].index, -1);
    // The count 5, then five x, five y and five radii. The scalar centre is repeated for every
    // radius, and index -1 goes with a record that holds several circles.
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 4, r[0].payload.end()),
              (std::vector<double>{5, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 1, 2, 3, 4, 5}));
    // The largest circle sets the limits: centre (1, 2) and radius 5 give x from -4 to 6 and y
    // from -3 to 7.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -4);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 6);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], -3);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 7);
    ASSERT_EQ(fresh("circle([0 1 2], 0, 1, 'r,b', 9)"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 3u);
    // Two styles for three circles, so the third takes the first style again. Differing styles
    // need separate records, since a record has room for one style.
    const uint64_t colors[] = {0xFF0000FFu, 0xFFFF0000u, 0xFF0000FFu};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].index, double(i + 1));
        EXPECT_EQ(r[i].id, 9);
        EXPECT_EQ(bits(r[i].payload[2]), colors[i]);
        EXPECT_EQ(std::vector<double>(r[i].payload.begin() + 4, r[i].payload.end()),
                  (std::vector<double>{1, double(i), 0, 1}));
    }
    EXPECT_EQ(fresh("circle(0, 0, [])"), 0);
    // An empty radius is no error and writes nothing, not even the subplot start.
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(fresh("circle([1 2], [1 2 3], 1)"), zem::kErrIncompSize);
    // Equal element counts are not enough: a row against a column is refused too.
    EXPECT_EQ(fresh("circle([1 2], [1; 2], 1)"), zem::kErrIncompSize);
    EXPECT_EQ(fresh("circle('a', 1, 1)"), zem::kErrWrongType);
}

// ---------------------------------------------------------------------------
// area, bar, barh

TEST_F(Shapes, AreaClosesOnTheBaseLevel) {
    ASSERT_EQ(typed("area((1:5)')"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, 4);
    EXPECT_EQ(r[0].index, 1);
    // Seven points: the five of the curve, then (5, 0) and (1, 0), which lead back along the base
    // level. The x values come first, then the y values.
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 8, r[0].payload.end()),
              (std::vector<double>{7, 1, 2, 3, 4, 5, 5, 1, 1, 2, 3, 4, 5, 0, 0}));
    // Filled with the first series colour.
    EXPECT_EQ(bits(r[0].payload[1]), uint64_t(0x04) << 8);
    EXPECT_EQ(bits(r[0].payload[3]), 0xFFFF0000u);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 5);
    // Stacked series, the largest written first.
    ASSERT_EQ(fresh("area([1 1 1;2 2 2;3 3 3;4 4 4;5 5 5])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 3u);
    // Colours follow the series number and not the order of writing: series 1 is written last here
    // and keeps the 0xFFFF0000 it had when alone.
    const uint64_t fills[] = {0xFF008000u, 0xFF0000FFu, 0xFFFF0000u};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].index, double(3 - i));
        EXPECT_EQ(bits(r[i].payload[3]), fills[i]);
        // Skips 8 style words, the count and 7 x values, then takes the fifth y. The last row is 5
        // 5 5, so the running sums are 15, 10 and 5 in the order written. Putting the largest
        // first lets the smaller areas be drawn over it.
        EXPECT_EQ(r[i].payload[8 + 1 + 7 + 4], 5.0 * double(3 - i));  // the last point's y
    }
    // x, y and a base level, a style and an id.
    ASSERT_EQ(fresh("area([1;2;3], [4;5;6], 1, 'r', 8)"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 8);
    EXPECT_EQ(bits(r[0].payload[2]), 0xFF0000FFu);
    EXPECT_EQ(bits(r[0].payload[1]) >> 8 & 0x4, 0x4u);
    // Base level 1 replaces 0 in the two closing points, (3, 1) and (1, 1).
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 8, r[0].payload.end()),
              (std::vector<double>{5, 1, 2, 3, 3, 1, 4, 5, 6, 1, 1}));
    // x of several columns: no stacking.
    ASSERT_EQ(fresh("area([1 2;2 3], [5;6])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    // Again the last column comes first: its x values are 2 and 3. After the count at word 8 and
    // four x values, the first y sits at word 13 and is 5; a stacked series would show 10.
    EXPECT_EQ(r[0].payload[9], 2);
    EXPECT_EQ(r[0].payload[9 + 4], 5);
    struct Bad {
        const char* command;
        int code;
    } bad[] = {
        {"area([1 2;3 4], [1 2 3;4 5 6])", zem::kErrIncompSize},
        {"area([1;2;3], [1;2])", zem::kErrIncompSize},
        {"area('r')", zem::kErrBadArg},
        {"area(1,2,3,4,5)", zem::kErrBadArg},
        {"area(1,2,3,'r',4,5)", zem::kErrBadArg},
        {"area({1})", zem::kErrWrongType},
    };
    for (const Bad& b : bad) EXPECT_EQ(fresh(b.command), b.code) << b.command;
    EXPECT_EQ(fresh("area(zeros(0,3))"), 0);
    // Three columns without rows succeed and leave the subplot start alone on the list.
    EXPECT_EQ(list().size(), 5u);
}

TEST_F(Shapes, GroupedBarsSpanTheGroupWidth) {
    ASSERT_EQ(typed("bar(1:4)"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].kind, 8);
    EXPECT_EQ(r[0].index, 1);
    // Word 4 is the kind of bar, 0 for upright ones, word 5 the width and word 6 the count; the
    // positions and then the heights follow. A row vector is one series, so each matrix row is a
    // series.
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 4, r[0].payload.end()),
              (std::vector<double>{0, 0.8, 4, 1, 2, 3, 4, 1, 2, 3, 4}));
    EXPECT_EQ(bits(r[0].payload[3]), 0xFFFF0000u);
    EXPECT_EQ(bits(r[0].payload[1]), uint64_t(0x04) << 8);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 4);
    // Half a bar, 0.4, is added outside the first and last positions: 1 - 0.4 and 4 + 0.4.
    EXPECT_NEAR(scale().limitMin[orv::kAxisX], 0.6, 1e-15);
    EXPECT_NEAR(scale().limitMax[orv::kAxisX], 4.4, 1e-15);
    // Two series: step 0.8 / 1.8, width 0.8 x 0.8 / 1.8, offsets -+2/9.
    ASSERT_EQ(fresh("bar([1 2 3;4 5 6])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(r[i].index, double(i + 1));
        EXPECT_NEAR(r[i].payload[5], 0.64 / 1.8, 1e-15);
        // Half the step of 0.8 / 1.8 = 4/9 to either side, which keeps the pair centred on its
        // position.
        const double offset = i == 0 ? -2.0 / 9.0 : 2.0 / 9.0;
        for (int j = 0; j < 3; ++j) {
            EXPECT_NEAR(r[i].payload[size_t(7 + j)], j + 1 + offset, 1e-15);
            EXPECT_EQ(r[i].payload[size_t(10 + j)], double(3 * i + size_t(j) + 1));
        }
    }
    EXPECT_EQ(bits(r[1].payload[3]), 0xFF0000FFu);
    // Widths [0.5 1] with x spaced by 2: f = 0.5, g = 1.
    ASSERT_EQ(fresh("bar([0 2 4], [1 2 3;4 5 6], [0.5 1])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    // o = 2 x 1 / 1.5, width 0.5 o, first offset width/2 - 1.
    const double o = 2.0 / 1.5, w = 0.5 * o;
    // In numbers: o = 1.333, w = 0.667, and the bars are centred at -0.667 and 0.667 from the
    // position. With half a bar on each side the group reaches from -1 to 1, the full spacing of 2
    // that the group width 1 asks for.
    EXPECT_NEAR(r[0].payload[5], w, 1e-15);
    EXPECT_NEAR(r[0].payload[7], w / 2 - 1, 1e-15);
    EXPECT_NEAR(r[1].payload[8], 2 + o + w / 2 - 1, 1e-15);
}

TEST_F(Shapes, StackedIntervalAndHorizontalBars) {
    ASSERT_EQ(typed("bar([1 2;3 4;5 6], 's')"), 0) << hostLog().err;
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 3u);
    // Running sums down the rows, last series first: 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12. Stacked
    // bars share one position, so they keep the full width 0.8 and x is not shifted.
    const double sums[3][2] = {{9, 12}, {4, 6}, {1, 2}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r[i].index, double(3 - i));
        EXPECT_EQ(r[i].payload[5], 0.8);
        EXPECT_EQ(r[i].payload[7], 1);
        EXPECT_EQ(r[i].payload[9], sums[i][0]);
        EXPECT_EQ(r[i].payload[10], sums[i][1]);
    }
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 12);
    // Interval bars: the second row of the pair, then the first.
    ASSERT_EQ(fresh("bar([1 2;3 4;5 6;7 8], 'i')"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].index, 1);
    // Four rows make two pairs, and a record carries the index of the first row of its pair, hence
    // 1 and 3. An odd number of rows is refused in the table below.
    EXPECT_EQ(r[1].index, 3);
    EXPECT_EQ(r[0].payload[4], 2);
    EXPECT_EQ(std::vector<double>(r[1].payload.begin() + 9, r[1].payload.end()),
              (std::vector<double>{7, 8, 5, 6}));
    // The value axis of interval bars does not take 0.
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 1);
    ASSERT_EQ(fresh("barh([3 -1 2])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].payload[4], 1);
    // Horizontal bars swap the axes: the values -1 to 3 widen x, and the positions with half a bar
    // widen y.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -1);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 3);
    EXPECT_NEAR(scale().limitMin[orv::kAxisY], 0.6, 1e-15);
    // A colour given in the style fills the bars with it.
    ASSERT_EQ(fresh("bar(1:3, 'g', 'r', 5)"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 1u);
    // The string right after the data selects the bar mode, so 'g' is not a colour here; 'r' in
    // that place is an unknown option in the table below. The style and the id come after it.
    EXPECT_EQ(r[0].id, 5);
    EXPECT_EQ(bits(r[0].payload[3]), 0xFF0000FFu);
    struct Bad {
        const char* command;
        int code;
    } bad[] = {
        {"bar([1 2;3 4;5 6], 'i')", zem::kErrBadSize},
        {"bar(1:3, 'x')", zem::kErrUnknownOpt},
        {"bar(1:3, 'r')", zem::kErrUnknownOpt},
        {"bar(1:3, 1:3, [0.5 1 1])", zem::kErrBadSize},
        {"bar(1:4, 1:3)", zem::kErrIncompSize},
        // x of several rows but fewer rows than series.
        {"bar([1 2;3 4], [1 2;3 4;5 6])", zem::kErrIncompSize},
        {"bar(1,2,3,4,5)", zem::kErrBadArg},
        {"bar('s')", zem::kErrBadArg},
        {"bar(1:3, 's', 'r', 'b')", zem::kErrBadArg},
        {"bar({1})", zem::kErrWrongType},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(fresh(b.command), b.code) << b.command;
        EXPECT_TRUE(records().empty()) << b.command;
    }
    // x with a row per series.
    ASSERT_EQ(fresh("bar([1 2;5 6], [1 2;3 4])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 2u);
    // The second series takes its positions from the second row of x: 5, moved by the same 2/9 as
    // before because the spacing is again 1.
    EXPECT_NEAR(r[1].payload[7], 5 + 2.0 / 9.0, 1e-15);
}

// ---------------------------------------------------------------------------
// quiver

TEST_F(Shapes, QuiverArrowsShaftAndHead) {
    // Scale 0: the vector in data units.
    ASSERT_EQ(typed("quiver(1, 0, 0)"), 0) << hostLog().err;
    std::vector<Record> r = records();
    // One arrow makes two records, the shaft and then the head, so arrow k starts at record 2k.
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_EQ(r[0].id, -1);
    EXPECT_EQ(r[0].index, -1);
    EXPECT_EQ(std::vector<double>(r[0].payload.begin() + 8, r[0].payload.end()),
              (std::vector<double>{2, 1, 2, 1, 1}));
    // Head factor 0.3 x spacing 1: base at x 1.7, half width 0.15.
    ASSERT_EQ(r[1].payload.size(), 15u);
    EXPECT_EQ(r[1].payload[8], 3);
    // Three x values, then three y values: the points (1.7, 1.15), (2, 1) and (1.7, 0.85), with
    // the tip in the middle.
    const double head[] = {1.7, 2, 1.7, 1.15, 1, 0.85};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r[1].payload[size_t(9 + i)], head[i], 1e-15) << i;
    // Grid of spacing 1, scale 1: the longest arrow is 0.9 long.
    ASSERT_EQ(fresh("quiver([3 0;0 0], [4 0;0 1])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 8u);
    // The longest vector, (3, 4), has length 5 and is drawn 0.9 long, so the shaft ends at (1.54,
    // 1.72). In a shaft, words 9 and 10 are its x values and 11 and 12 its y values.
    EXPECT_NEAR(r[0].payload[10], 1 + 0.9 * 3 / 5, 1e-15);
    EXPECT_NEAR(r[0].payload[12], 1 + 0.9 * 4 / 5, 1e-15);
    // The arrow at row 2, column 2 starts at (2, 2).
    EXPECT_EQ(r[6].payload[9], 2);
    EXPECT_EQ(r[6].payload[11], 2);
    EXPECT_NEAR(r[6].payload[12], 2 + 0.9 / 5, 1e-15);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 3);
    // x per column and y per row.
    ASSERT_EQ(fresh("quiver([10 20 30], [5; 7], zeros(2,3), zeros(2,3), 1, 'r')"), 0)
        << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 12u);
    // Arrows are written row by row: row 1, column 1 of three columns, counted from 0, is arrow 1
    // x 3 + 1 = 4.
    EXPECT_EQ(r[2 * 4].payload[9], 20);   // row 1, column 1
    EXPECT_EQ(r[2 * 4].payload[11], 7);
    EXPECT_EQ(bits(r[0].payload[2]), 0xFF0000FFu);
    // The limits go one spacing beyond the grid on each side: 10 in x gives 0 to 40, and 2 in y
    // gives 3 to 9.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 40);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 3);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 9);
}

TEST_F(Shapes, QuiverOnOneRowOrColumnTakesTheOtherSpacing) {
    // One row at x 0, 2, 4: y spacing 2 as well, finite limits.
    ASSERT_EQ(typed("quiver([0 2 4], 1, [1 1 1], [0 0 0])"), 0) << hostLog().err;
    // A single row has no y spacing of its own. The x spacing 2 serves both axes: 0 - 2 and 4 + 2
    // in x, 1 - 2 and 1 + 2 in y.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -2);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 6);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], -1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 3);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_NEAR(r[0].payload[10], 0.9 * 2, 1e-15);
    // One column of spacing 3.
    ASSERT_EQ(fresh("quiver(1, [0; 3], [0; 0], [1; 1])"), 0) << hostLog().err;
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -2);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 4);
    // One arrow: spacing 1.
    ASSERT_EQ(fresh("quiver(5, 5)"), 0) << hostLog().err;
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 2);
    r = records();
    // The vector (5, 5) is scaled to length 0.9, which leaves 0.9 / sqrt(2), about 0.636, along x.
    EXPECT_NEAR(r[0].payload[10], 1 + 0.9 / std::sqrt(2.0) , 1e-15);
    // Zero vectors draw arrows of zero length.
    ASSERT_EQ(fresh("quiver(zeros(2), zeros(2))"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 8u);
    // The longest length is 0 here. Dividing by it would give NaN, which is unequal even to
    // itself, so this comparison would catch it too.
    EXPECT_EQ(r[0].payload[9], r[0].payload[10]);
    struct Bad {
        const char* command;
        int code;
    } bad[] = {
        {"quiver(zeros(2,3), zeros(3,2))", zem::kErrIncompSize},
        {"quiver(1:2, 1:3, zeros(2,3), zeros(2,3))", zem::kErrIncompSize},
        {"quiver(1:3, 1:3, zeros(2,3), zeros(2,3))", zem::kErrIncompSize},
        {"quiver(1, 1, [1 2])", zem::kErrNonScalarArg},
        {"quiver('a', 1)", zem::kErrWrongType},
        {"quiver(1, 1, 1, 1, 1, 1, 1)", zem::kErrWrongType},
        {"quiver({1}, 1)", zem::kErrWrongType},
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(fresh(b.command), b.code) << b.command;
        EXPECT_TRUE(records().empty()) << b.command;
    }
    EXPECT_EQ(fresh("quiver(zeros(0,2), zeros(0,2))"), 0);
    EXPECT_TRUE(list().empty());
}

// ---------------------------------------------------------------------------
// Space

TEST_F(Shapes, SpaceTestsCountTheSubplotStart) {
    struct Case {
        const char* command;
        // The 5 is the subplot start; the rest is 4 header words plus the payload. The area has 8
        // style words, the count and 2 x 7 coordinates, 4 + 23 = 27; the arrow has a shaft of 17
        // words and a head of 19, together 36.
        int64_t words;  // written on an empty list, subplot start included
    } cases[] = {
        {"area((1:5)')", 5 + 27},
        {"quiver(1, 0)", 5 + 36},
        {"circle(1, 2, 3)", 5 + 12},
        {"activeregion(0,1,0,2,7)", 5 + 13},
        {"line([1 2], 3)", 5 + 11},
        {"bar(1:3)", 5 + 17},
    };
    for (const Case& c : cases) {
        // One word short, an exact fit and one word to spare. An exact fit still counts as
        // overflow, so of the three just the last succeeds.
        for (int64_t spare : {c.words - 1, c.words, c.words + 1}) {
            SetUp();
            ASSERT_EQ(typed("figure"), 0);
            int64_t length = 0, capacity = 0;
            double* data = const_cast<double*>(orv::openPlotListForTest(memory, &length, &capacity));
            ASSERT_NE(data, nullptr);
            // The subplot start is not written yet, so the command has to find room for it as well
            // as for its own records.
            ASSERT_EQ(length, 0);
            // The eight guard words lie at spare to spare + 7 and must fit inside the real buffer.
            ASSERT_LT(spare + 8, capacity);
            // The permitted room is set below the real capacity, so a write past it lands on the
            // guard words and can be seen.
            memory->plotWriteRoom = spare;
            // Eight different values, 12345 to 12352, so a change to any single guard word is
            // noticed.
            for (int64_t i = 0; i < 8; ++i) data[spare + i] = 12345.0 + double(i);
            const int rc = run(c.command);
            // The records must stay below the capacity.
            EXPECT_EQ(rc, spare > c.words ? 0 : orv::kOvPlotOverflow) << c.command << " " << spare;
            if (rc == 0) {
                // Confirms the word count in the table itself; with a wrong count the three
                // amounts of room would not sit around the real limit.
                EXPECT_EQ(int64_t(list().size()), c.words) << c.command;
            }
            data = const_cast<double*>(orv::openPlotListForTest(memory, &length, nullptr));
            // Checked after success and after overflow alike: a refused command must not have
            // written past the room before giving up.
            for (int64_t i = 0; i < 8; ++i) EXPECT_EQ(data[spare + i], 12345.0 + double(i)) << c.command;
            TearDown();
        }
    }
    // The loop ends with a TearDown, so the runtime is set up once more for the TearDown that the
    // test framework runs after the test.
    SetUp();
}

}  // namespace
