// Subplot layout of an instance: grids, springs, figure choice, selection,
// drawing through a device, and the layout variables.

#include <cmath>

#include "ov/plot_list.h"
#include "tests/support/recording_device.h"
#include "figures/plot_memory.h"
#include "figures/subplot_render.h"
#include "layout_fixture.h"

namespace {

using ov_test::OVLayoutTest;
using ov_test::SectionWriter;

// Checks the subplot layout of one instance in a block of fixed size, mostly by calling the layout
// functions and reading the instance's records. Grid changes, free layout and figure choice alter
// the records directly; the layout variables hold a second copy that undo, redo and loading take
// the layout from. Several tests therefore edit records, store them, change the layout and load it
// back. The drawing test builds an element list by hand and checks the calls that reach a
// recording device.
TEST_F(OVLayoutTest, GridSizesAreCutToTwentyFivePlaces) {
    struct Case {
        int64_t rows, columns, wantRows, wantColumns;
    } cases[] = {
        {6, 6, 5, 5},    // a row, then a column removed
        {3, 30, 3, 8},   // columns removed while they outnumber the rows
        {1, 40, 1, 25},
        {2, 4, 2, 4},
        {0, 3, 0, 3},
        {-2, 3, 0, 3},
    };
    for (const Case& c : cases) {
        // 3 x 30 ends at 3 x 8 = 24 places, since 3 x 9 = 27 is still too many. A count of zero is
        // kept and a negative one becomes zero.
        orv::setSubplotGrid(&memory, id, c.rows, c.columns);
        EXPECT_EQ(inst()->gridRows, c.wantRows) << c.rows << " x " << c.columns;
        EXPECT_EQ(inst()->gridCols, c.wantColumns) << c.rows << " x " << c.columns;
    }
}

TEST_F(OVLayoutTest, GridChangesKeepRowsAndColumns) {
    orv::setSubplotGrid(&memory, id, 2, 2);
    for (int64_t k = 0; k < 4; ++k) sub(k).figureIndex = 100 + k;
    orv::setSubplotGrid(&memory, id, 2, 3);
    // Figures keep their row and column, not their index: the second row started at index 2 with
    // two columns and starts at 3 with three. The new column is filled with -3.
    const int64_t want3[6] = {100, 101, -3, 102, 103, -3};
    for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(sub(k).figureIndex, want3[k]) << k;
    orv::setSubplotGrid(&memory, id, 1, 2);
    EXPECT_EQ(sub(0).figureIndex, 100);
    EXPECT_EQ(sub(1).figureIndex, 101);
    // Places that fall out of the grid go back to -3, so a later larger grid does not show old
    // figures.
    EXPECT_EQ(sub(2).figureIndex, -3);
    // Compared with the whole mask, because both bits have to be set.
    EXPECT_EQ(inst()->flags & 0x102, 0x102);
    // A grid cell is laid out in its row and column.
    orv::setSubplotGrid(&memory, id, 2, 2);
    // outerRect is left, right, top, bottom. Index 3 is the lower right cell of the 800 x 600
    // rectangle, hence 400 to 800 and 300 to 600.
    const double* o = sub(3).scale.outerRect;
    EXPECT_DOUBLE_EQ(o[0], 400);
    EXPECT_DOUBLE_EQ(o[1], 800);
    EXPECT_DOUBLE_EQ(o[2], 300);
    EXPECT_DOUBLE_EQ(o[3], 600);
}

TEST_F(OVLayoutTest, ShrinkingWithASelectionPacksTheSelectedSubplots) {
    orv::setSubplotGrid(&memory, id, 2, 2);
    for (int64_t k = 0; k < 4; ++k) sub(k).figureIndex = 100 + k;
    // Bits 1 and 3 select subplots 1 and 3. With no selection the smaller grid would keep 100 and
    // 101, the first row.
    inst()->selection = 0x2 | 0x8;
    orv::setSubplotGrid(&memory, id, 1, 2);
    EXPECT_EQ(sub(0).figureIndex, 101);
    EXPECT_EQ(sub(1).figureIndex, 103);
    // The selection is a mask of indexes, which no longer fit once the subplots have moved.
    EXPECT_EQ(inst()->selection, 0);
}

TEST_F(OVLayoutTest, GridKeysStayWithinOneToFourAndStillPushALevel) {
    orv::setSubplotGrid(&memory, id, 2, 4);
    // Read after the grid is set, so that the difference below counts the step alone.
    const int64_t before = undoCurrent();
    // "m": one column more, at most four.
    EXPECT_EQ(orv::stepSubplotGrid(&memory, id, 0, 1), 0);
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 4);
    EXPECT_EQ(undoCurrent(), before + 1);
    // A figure's redraw asks the host for a repaint.
    EXPECT_NE(inst()->flags & orv::kInstRepaint, 0);
    // "n" twice from 2 x 4, "j" at one row.
    EXPECT_EQ(orv::stepSubplotGrid(&memory, id, 0, -1), 0);
    EXPECT_EQ(inst()->gridCols, 3);
    orv::setSubplotGrid(&memory, id, 1, 3);
    EXPECT_EQ(orv::stepSubplotGrid(&memory, id, -1, 0), 0);
    EXPECT_EQ(inst()->gridRows, 1);
    EXPECT_EQ(orv::stepSubplotGrid(&memory, id, 1, 0), 0);
    EXPECT_EQ(inst()->gridRows, 2);
}

TEST_F(OVLayoutTest, UndoAndRedoRestoreTheLayout) {
    orv::setSubplotGrid(&memory, id, 2, 3);
    sub(4).figureIndex = 77;
    // The figure was put straight into the record. Storing it before the step leaves 2 x 3 and
    // figure 77 in the level that undo returns to.
    ASSERT_EQ(orv::storeLayoutVariables(&memory, id), 0);
    ASSERT_EQ(orv::stepSubplotGrid(&memory, id, 1, 0), 0);  // "k": 3 x 3
    EXPECT_EQ(inst()->gridRows, 3);
    ASSERT_EQ(orv::undo(&memory, id), 0);
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 3);
    EXPECT_EQ(sub(4).figureIndex, 77);
    ASSERT_EQ(orv::redo(&memory, id), 0);
    EXPECT_EQ(inst()->gridRows, 3);
    // Index 4 is row 1, column 1 with three columns; adding a row leaves that index as it is.
    EXPECT_EQ(sub(4).figureIndex, 77);
}

TEST_F(OVLayoutTest, SpringShares) {
    // Proportional springs share a change by the segments' lengths.
    EXPECT_DOUBLE_EQ(orv::firstSpringShare(100, 200, 100, 0.5, 0.5, 0.5), 0.25);
    EXPECT_DOUBLE_EQ(orv::secondSpringShare(100, 200, 100, 0.5, 0.5, 0.5), 0.75);
    // Fixed-size springs: the right margin takes everything.
    EXPECT_DOUBLE_EQ(orv::firstSpringShare(100, 200, 100, 1, 1, 0), 0);
    EXPECT_DOUBLE_EQ(orv::secondSpringShare(100, 200, 100, 1, 1, 0), 0);
    // (0, 1, 1): the left margin takes everything.
    EXPECT_DOUBLE_EQ(orv::firstSpringShare(100, 200, 100, 0, 1, 1), 1);
    EXPECT_DOUBLE_EQ(orv::secondSpringShare(100, 200, 100, 0, 1, 1), 1);
    // No stiffness anywhere near: no division by zero.
    EXPECT_TRUE(std::isfinite(orv::firstSpringShare(100, 200, 100, 0.5, 0, 0)));
    EXPECT_TRUE(std::isfinite(orv::secondSpringShare(100, 200, 100, 0, 0, 0.5)));
}

TEST_F(OVLayoutTest, FreeLayoutFollowsTheSprings) {
    orv::setSubplotGrid(&memory, id, 1, 2);  // cells 0..400 and 400..800
    orv::setFreeLayout(&memory, id, true);
    EXPECT_EQ(inst()->freeLayout, 1);
    // In free layout gridRows is the number of subplots and gridCols is 1, so the two cells of a 1
    // x 2 grid become 2 x 1.
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 1);
    // Fixed-size springs: widening by 100 moves nothing.
    orv::setInstanceRect(&memory, id, 0, 900, 0, 600);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[0], 400);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[1], 800);
    EXPECT_NE(inst()->flags & orv::kInstResizePending, 0);
    // Springs (0, 1, 1) along x: the subplot moves by the width change.
    const double moving[6] = {0, 1, 1, 1, 1, 0};
    for (int i = 0; i < 6; ++i) inst()->springs[1][i] = moving[i];
    orv::setInstanceRect(&memory, id, 0, 1000, 0, 600);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[0], 500);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[1], 900);
    // Subplot 0 still has its fixed-size springs, so only subplot 1 moved.
    EXPECT_DOUBLE_EQ(sub(0).scale.outerRect[1], 400);
    // Proportional springs: every edge moves with its distance from the left.
    for (int k = 0; k < 2; ++k)
        for (int i = 0; i < 6; ++i) inst()->springs[k][i] = 0.5;
    // The width goes from 1000 to 2000. Subplot 1 has segments 500, 400 and 100, so its edges
    // follow by 0.5 and 0.9 of 1000: 500 becomes 1000 and 900 becomes 1800. The height doubles
    // too, which takes the bottom from 600 to 1200.
    orv::setInstanceRect(&memory, id, 0, 2000, 0, 1200);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[0], 1000);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[1], 1800);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[3], 1200);
    // Both start as the opposite of the expected answer, so the test fails if the call leaves
    // either unwritten.
    bool fixed = true, proportional = false;
    EXPECT_TRUE(orv::getFreeLayoutKind(&memory, id, &fixed, &proportional));
    EXPECT_FALSE(fixed);
    EXPECT_TRUE(proportional);
}

TEST_F(OVLayoutTest, FiguresHandlersAndTitles) {
    SectionWriter w;
    const int64_t a = w.figure("Alpha");
    const int64_t drawA = w.draw();
    const int64_t down = w.mouse(31, -1);
    const int64_t over = w.mouse(36, 7);
    // Declarations belong to the figure before them: this record ends Alpha's, and the mouse
    // record after it is Beta's.
    const int64_t b = w.figure("Beta");
    w.mouse(36, 3);
    install(w);

    orv::FigureHandlers h;
    orv::findFigureHandlers(&memory, id, inSection(a), -1, &h);
    // A handler position points past the record's kind and length, hence + 2. inSection() adds the
    // 8 words of the section header.
    EXPECT_EQ(h.handlers[orv::kHandlerDraw], inSection(drawA) + 2);
    // Mouse records hold their element before the handler, hence + 3.
    EXPECT_EQ(h.handlers[orv::kHandlerMouseDown], inSection(down) + 3);
    // The mouse-over record is for element 7 and the search is for -1, so there is no match and
    // the entry is -2.
    EXPECT_EQ(h.handlers[orv::kHandlerMouseOver], -2);
    orv::findFigureHandlers(&memory, id, inSection(a), 7, &h);
    EXPECT_EQ(h.handlers[orv::kHandlerMouseOver], inSection(over) + 3);
    EXPECT_EQ(h.mouseOverFilter, 1);
    EXPECT_TRUE(orv::figureHasMouseHandlers(&memory, id, inSection(a)));
    // Beta has just one mouse record, of kind 36 and for element 3, and that does not count here.
    EXPECT_FALSE(orv::figureHasMouseHandlers(&memory, id, inSection(b)));
    EXPECT_TRUE(orv::hasFigureDeclarations(&memory, id));
    EXPECT_EQ(orv::findFigureByLabel(&memory, id, "Beta", 4), inSection(b));
    // The whole label has to match; a prefix gives -2.
    EXPECT_EQ(orv::findFigureByLabel(&memory, id, "Bet", 3), -2);

    orv::setSubplotGrid(&memory, id, 1, 2);
    EXPECT_EQ(orv::setSubplotFigure(&memory, id, 0, 0, inSection(a), false), 0);
    EXPECT_EQ(orv::setSubplotFigure(&memory, id, 0, 1, -2, false), 0);
    EXPECT_STREQ(sub(0).scale.title, "Alpha");
    EXPECT_STREQ(sub(1).scale.title, "???");
    const char* t = nullptr;
    int64_t n = 0;
    ASSERT_TRUE(orv::getSubplotFigureTitle(&memory, id, 0, 0, &t, &n));
    // The title comes as a pointer and a length, so the string is built from both.
    EXPECT_EQ(std::string(t, size_t(n)), "Alpha");
    EXPECT_FALSE(orv::getSubplotFigureTitle(&memory, id, 0, 1, &t, &n));
    EXPECT_EQ(orv::getSubplotFigure(&memory, id, 0, 0), inSection(a));
    EXPECT_EQ(orv::getSubplotFigure(&memory, id, 3, 0), -1);
    // A place outside the grid is left alone.
    EXPECT_EQ(orv::setSubplotFigure(&memory, id, 0, 5, inSection(b), false), 0);
    EXPECT_EQ(orv::setSubplotFigure(&memory, id, 4, 0, inSection(b), false), 0);
    // In a grid of two columns, row 0, column 5 would be index 5 and row 4, column 0 index 8.
    // Checking each place past the grid shows that neither call wrote there.
    for (int64_t k = 2; k < orv::kMaxSubplots; ++k) EXPECT_EQ(sub(k).figureIndex, -3) << k;
    orv::clearSubplotFigures(&memory, id);
    EXPECT_EQ(sub(0).figureIndex, -3);
    // Clearing drops the handlers along with the figure, so a cleared subplot has no draw handler
    // left.
    EXPECT_EQ(sub(0).handlers[orv::kHandlerDraw], -2);
}

TEST_F(OVLayoutTest, ChoosingAFigureInFreeLayoutAddsASubplot) {
    SectionWriter w;
    const int64_t a = w.figure("A");
    w.draw();
    install(w);
    orv::setFreeLayout(&memory, id, false);  // one subplot over the whole rectangle
    const double* o0 = sub(0).scale.outerRect;
    // Kept as numbers, because o0 points into a record that choosePlot may change.
    const double x0 = o0[0], y0 = o0[2];
    const int64_t before = undoCurrent();
    EXPECT_EQ(orv::choosePlot(&memory, id, inSection(a)), 0);
    EXPECT_EQ(inst()->gridRows, 2);
    // The new subplot becomes the only selected one, and its outer rectangle starts 8 to the right
    // of and 8 below the first.
    EXPECT_EQ(inst()->selection, 0x2);
    EXPECT_EQ(sub(1).figureIndex, inSection(a));
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[0], x0 + 8);
    EXPECT_DOUBLE_EQ(sub(1).scale.outerRect[2], y0 + 8);
    EXPECT_DOUBLE_EQ(inst()->springs[1][0], 0.5);
    EXPECT_EQ(undoCurrent(), before + 1);
    // Removing every subplot keeps one without figure.
    inst()->selection = 0x3;
    // -1 removes the selected subplots, here both of them.
    EXPECT_EQ(orv::choosePlot(&memory, id, -1), 0);
    EXPECT_EQ(inst()->gridRows, 1);
    EXPECT_EQ(sub(0).figureIndex, -3);
}

TEST_F(OVLayoutTest, SelectionHelpers) {
    orv::setSubplotGrid(&memory, id, 1, 1);
    // Nothing is selected here, yet the only subplot of a grid counts as the selected one.
    EXPECT_EQ(orv::singleSelectedSubplot(&memory, id), 0);
    orv::setSubplotGrid(&memory, id, 2, 2);
    inst()->selection = 0x4;
    EXPECT_EQ(orv::singleSelectedSubplot(&memory, id), 2);
    inst()->selection = 0x6;
    // Bits 1 and 2 are set; two selected subplots give no single one.
    EXPECT_EQ(orv::singleSelectedSubplot(&memory, id), -1);
    // Selected subplots to the front, the focus following its subplot.
    orv::setFreeLayout(&memory, id, true);
    for (int64_t k = 0; k < 4; ++k) sub(k).figureIndex = 10 + k;
    inst()->selection = 0x3;
    int64_t focus = 1;
    // The front is the end of the list: figures 10, 11, 12, 13 become 12, 13, 10, 11. The
    // selection moves from bits 0 and 1 to bits 2 and 3, and the focus from 1 to 3.
    orv::bringSelectedSubplotsToFront(&memory, id, &focus);
    EXPECT_EQ(sub(2).figureIndex, 10);
    EXPECT_EQ(sub(3).figureIndex, 11);
    EXPECT_EQ(focus, 3);
    EXPECT_EQ(inst()->selection, 0xc);
    double l, r, t, b;
    orv::getSubplotsExtent(&memory, id, &l, &r, &t, &b);
    EXPECT_DOUBLE_EQ(l, 0);
    EXPECT_DOUBLE_EQ(r, 800);
    EXPECT_DOUBLE_EQ(t, 0);
    EXPECT_DOUBLE_EQ(b, 600);
}

TEST_F(OVLayoutTest, LayoutVariableSizes) {
    orv::setSubplotGrid(&memory, id, 2, 2);
    ASSERT_EQ(orv::storeLayoutVariables(&memory, id), 0);
    // Two words for rows and columns, then six for each of the four subplots: 2 + 4 * 6 = 26.
    EXPECT_EQ(variable(orv::kVarPl).size(), 26u);
    orv::setFreeLayout(&memory, id, true);
    // Free layout takes ten words per subplot, 2 + 4 * 10 = 42. Nothing is stored here by hand, so
    // setFreeLayout updates the variable itself.
    EXPECT_EQ(variable(orv::kVarPl).size(), 42u);
    // One subplot with an overview widens the entries of all four to 14 words, which keeps a
    // single entry size in the variable.
    sub(1).scale.showsOverview = 1;
    ASSERT_EQ(orv::storeLayoutVariables(&memory, id), 0);
    EXPECT_EQ(variable(orv::kVarPl).size(), 2u + 4 * 14);
}

TEST_F(OVLayoutTest, StoreThenLoadRestoresTheLayout) {
    orv::setSubplotGrid(&memory, id, 2, 3);
    orv::ScaleRecord& s1 = sub(1).scale;
    s1.hasScale = 1;
    s1.scaleFlags = orv::kScaleLogX | orv::kScaleDbY;
    // The last argument is the mask of options to change, the one before it their new values;
    // 0x40000 is the value put into the grid style bits.
    orv::setSubplotOptionFlags(s1, orv::kOptionXGrid | 0x40000 | orv::kOptionLegend,
                               orv::kOptionXGrid | orv::kOptionGridStyles | orv::kOptionLegend);
    orv::setXYLimits(sub(4).scale, 1, 5, 2, 8);
    sub(4).scale.hasScale = 1;
    sub(2).scale.is3D = 1;
    sub(2).scale.cameraFlags = 0;  // no automatic view point: it stays as given
    sub(2).scale.viewPoint[0] = 7;
    sub(2).scale.zoom3D = 1.5;
    sub(0).syncGroup = 3;
    sub(0).syncMode = 2;
    sub(5).syncGroup = 3;
    sub(5).syncMode = 2;
    // Bits 1 and 4.
    inst()->selection = 0x12;
    ASSERT_EQ(orv::storeLayoutVariables(&memory, id), 0);
    int64_t rows = 0, columns = 0;
    const std::vector<double> ssync = variable(orv::kVarSsync, &rows, &columns);
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(columns, 2);
    // variable() returns the data row by row, so the first two numbers are the two columns of
    // subplot 0. A 1 in the first column goes with syncMode 2.
    EXPECT_EQ(ssync[0], 1);  // subplot 0: x
    EXPECT_EQ(ssync[1], 3);  // its group (rows in row order)
    const std::vector<double> d3 = variable(orv::kVar3d, &rows, &columns);
    // Only subplots in 3D get a row. The first number is the subplot's index, so a reader does not
    // depend on the row's position.
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(columns, 17);
    EXPECT_EQ(d3[0], 2);

    // Everything changed, then loaded back.
    orv::setSubplotGrid(&memory, id, 1, 1);
    sub(0).syncMode = 1;
    orv::loadLayoutVariables(&memory, id);
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 3);
    // The mask limits the comparison to the scale bits of interest; other flags may differ.
    EXPECT_EQ(sub(1).scale.scaleFlags & 0x13, orv::kScaleLogX | orv::kScaleDbY);
    EXPECT_EQ(sub(1).scale.options & orv::kOptionGridStyles, 0x40000);
    EXPECT_NE(sub(1).scale.options & orv::kOptionXGrid, 0);
    EXPECT_NE(sub(1).scale.options & orv::kOptionLegend, 0);
    EXPECT_EQ(sub(4).scale.axisMode[orv::kAxisX], orv::kAxisByUser);
    double lo = 0, hi = 0;
    orv::getVisibleXRange(sub(4).scale, &lo, &hi);
    EXPECT_NEAR(lo, 1, 1e-9);
    EXPECT_NEAR(hi, 5, 1e-9);
    EXPECT_EQ(inst()->selection, 0x12);
    EXPECT_EQ(sub(0).syncMode, 2);
    EXPECT_EQ(sub(5).syncGroup, 3);
    EXPECT_EQ(sub(2).scale.is3D, 1);
    EXPECT_DOUBLE_EQ(sub(2).scale.viewPoint[0], 7);
    EXPECT_DOUBLE_EQ(sub(2).scale.zoom3D, 1.5);
    EXPECT_EQ(sub(0).scale.is3D, 0);
}

TEST_F(OVLayoutTest, LayoutValuesBeyondTheGridChangeNothing) {
    orv::setSubplotGrid(&memory, id, 2, 2);
    for (int64_t k = 0; k < 4; ++k) sub(k).figureIndex = 50 + k;
    // _pl values that name no grid of at most 25 places with its words.
    const std::vector<std::vector<double>> bad = {
        {5, 5},                             // 25 places, no words for them
        {6, 6, 0, 0, 0, 0, 0, 0},           // 36 places
        {1.5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {-1, 2},
        {1, 1, 0, 0, 0, 0, 0},              // 7 words per subplot
        {1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {1e300, 1e300, 0},
    };
    // The 1.5 x 2 value has twelve further words, just what 1 x 2 subplots of six words need, so
    // it is the fraction alone that rules it out. The 1 x 2 value has eleven, which two subplots
    // cannot share evenly. 1e300 does not fit an integer, so sizes have to be checked before they
    // are converted or multiplied.
    for (const auto& v : bad) {
        assign(orv::kVarPl, 1, int64_t(v.size()), v);
        orv::loadLayoutVariables(&memory, id);
        // A refused value leaves the grid and its figures as they were, with no partial change.
        EXPECT_EQ(inst()->gridRows, 2);
        EXPECT_EQ(inst()->gridCols, 2);
        for (int64_t k = 0; k < 4; ++k) EXPECT_EQ(sub(k).figureIndex, 50 + k);
    }
    // A _3d row for subplot 30 and an _ssync of 30 rows on a 2 x 2 grid.
    std::vector<double> row(17, 0);
    row[0] = 30;
    row[1] = 0;  // camera flags: the view point stays as given
    row[4] = 9;
    // Index 30 lies past the last subplot record, so the row has to be skipped rather than
    // written.
    assign(orv::kVar3d, 1, 17, row);
    std::vector<double> sync(60, 1);
    assign(orv::kVarSsync, 30, 2, sync);
    orv::loadLayoutVariables(&memory, id);
    for (int64_t k = 0; k < orv::kMaxSubplots; ++k) {
        EXPECT_EQ(sub(k).scale.is3D, 0) << k;
        // The first four sync rows apply and the rest are dropped, so places outside the grid keep
        // mode 1.
        if (k >= 4) {
            EXPECT_EQ(sub(k).syncMode, 1) << k;
        }
    }
    EXPECT_EQ(sub(3).syncMode, 2);
    // A _3d row for subplot 2 alone restores subplot 2.
    row[0] = 2;
    assign(orv::kVar3d, 1, 17, row);
    orv::loadLayoutVariables(&memory, id);
    EXPECT_EQ(sub(2).scale.is3D, 1);
    EXPECT_DOUBLE_EQ(sub(2).scale.viewPoint[0], 9);
    EXPECT_EQ(sub(0).scale.is3D, 0);
}

TEST_F(OVLayoutTest, AnEmptyPlGivesNoSubplots) {
    // Unlike the refused values, an empty matrix is a valid layout and replaces the grid.
    assign(orv::kVarPl, 0, 0, {});
    orv::loadLayoutVariables(&memory, id);
    EXPECT_EQ(inst()->gridRows, 0);
    EXPECT_EQ(inst()->gridCols, 0);
}

TEST_F(OVLayoutTest, DrawingStepsThroughSubplotsAndShowsTheZoomRectangle) {
    using test_support::DrawOp;
    test_support::RecordingDevice dev;
    orv::setSubplotGrid(&memory, id, 2, 3);
    // An element list with two subplot starts and an element between.
    orv::openPlotList(memory, id, 0, true);
    int64_t position = 0;
    // Writes at position and moves it on, but does not touch plotWriteLength. The length is
    // therefore set by hand before appendPlotElement, which appends there, and read back after it.
    ASSERT_TRUE(orv::appendSubplotStart(orv::plotWriteData(memory), memory->plotWriteRoom, &position, 1));
    const double payload[3] = {1, 2, 3};
    memory->plotWriteLength = position;
    ASSERT_EQ(orv::appendPlotElement(memory, 5, 1, 0, payload, 3), 0);
    position = memory->plotWriteLength;
    ASSERT_TRUE(orv::appendSubplotStart(orv::plotWriteData(memory), memory->plotWriteRoom, &position, 4));
    memory->plotWriteLength = position;

    // Drawn from the open list while it is written.
    const orv::DeviceOps& ops = dev.ops;
    const intptr_t ctx = dev.context();
    int64_t p = 0;
    // Draws up to the next subplot start and returns true while another one follows. The second
    // start fills words 12 to 16, so a start takes five words and the element before it seven.
    EXPECT_TRUE(orv::drawSubplot(&memory, id, &p, &ops, ctx));
    EXPECT_EQ(p, 12);
    EXPECT_FALSE(orv::drawSubplot(&memory, id, &p, &ops, ctx));
    EXPECT_EQ(p, 17);
    EXPECT_FALSE(orv::drawSubplot(&memory, id, &p, &ops, ctx));  // at the end
    ASSERT_EQ(orv::closePlotList(memory), 0);

    // A zoom drag on subplot 1 with subplot 4 selected: both show it at the
    // same place relative to their plot rectangles.
    memory->zoomRectVisible = 1;
    memory->dragSubplot = 1;
    // Bit 4, the subplot that shows the rectangle along with the dragged one.
    memory->dragSelection = 0x10;
    const double* h = sub(1).scale.plotRect;
    const double* j = sub(4).scale.plotRect;
    memory->dragAnchorX = h[0] + 10;
    memory->dragAnchorY = h[2] + 20;
    memory->dragPointX = h[0] + 30;
    memory->dragPointY = h[2] + 40;
    p = 0;
    EXPECT_TRUE(orv::drawSubplot(&memory, id, &p, &ops, ctx));
    std::vector<const test_support::DrawCall*> rects = dev.of(DrawOp::FrameRect);
    // One call draws both rectangles, although the list position moved over the first subplot
    // only.
    ASSERT_EQ(rects.size(), 2u);
    // The frame's second and fourth values are top and bottom, while plotRect is left, right, top,
    // bottom; so a[1] goes with j[2], and below a[3] with j[3].
    EXPECT_DOUBLE_EQ(rects[1]->a[0] - j[0], rects[0]->a[0] - h[0]);
    EXPECT_DOUBLE_EQ(rects[1]->a[1] - j[2], rects[0]->a[1] - h[2]);
    // Along x only: the full height of each plot rectangle.
    dev.clear();
    // Zero for both y values marks a drag along x.
    memory->dragAnchorY = 0;
    memory->dragPointY = 0;
    p = 0;
    orv::drawSubplot(&memory, id, &p, &ops, ctx);
    rects = dev.of(DrawOp::FrameRect);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_DOUBLE_EQ(rects[1]->a[1], j[2]);
    EXPECT_DOUBLE_EQ(rects[1]->a[3], j[3]);
    // Without a rectangle operation: a polyline; with neither: nothing.
    dev.clear();
    orv::DeviceOps lines = dev.ops;
    lines.drawFrameRect = nullptr;
    p = 0;
    orv::drawSubplot(&memory, id, &p, &lines, ctx);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 2u);
    orv::DeviceOps none = orv::kEmptyDeviceOps;
    p = 0;
    // The list is still walked with a device that has no operations, so the result is true as
    // before.
    EXPECT_TRUE(orv::drawSubplot(&memory, id, &p, &none, 0));

    // drawInstance: background, subplots, frames of the selection.
    dev.clear();
    // drawInstance takes the device from the block, not from its arguments.
    memory->device = &ops;
    memory->deviceContext = ctx;
    // Subplot 0 has no start in the element list, so a frame at its outer rectangle can only come
    // from the selection.
    inst()->selection = 0x1;
    orv::drawInstance(&memory, id, true);
    // The background's clip; then each of the two subplots clips to its
    // plot rectangle for its elements and to its outer rectangle for its
    // frame and title.
    EXPECT_EQ(dev.count(DrawOp::Clip), 5u);
    EXPECT_EQ(dev.count(DrawOp::Unclip), 5u);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 1u);  // the background
    EXPECT_EQ(memory->zoomRectVisible, 0);
    rects = dev.of(DrawOp::FrameRect);
    ASSERT_GE(rects.size(), 1u);
    // The selection frames are drawn last, over the subplots.
    EXPECT_DOUBLE_EQ(rects.back()->a[0], sub(0).scale.outerRect[0]);
    // The device is local to this test, so the block must not keep pointers to it.
    memory->device = &orv::kEmptyDeviceOps;
    memory->deviceContext = 0;
}

TEST_F(OVLayoutTest, ResetFigureLayout) {
    orv::setSubplotGrid(&memory, id, 3, 3);
    orv::resetFigureLayout(&memory, id, true);
    EXPECT_EQ(inst()->gridRows, 1);
    EXPECT_EQ(inst()->gridCols, 1);
    // The rectangle is reset as well: its right edge goes from 800 to 1.
    EXPECT_DOUBLE_EQ(inst()->rect[1], 1);
    EXPECT_EQ(sub(0).figureIndex, -3);
    // -1 means that no subplot has the focus.
    EXPECT_EQ(inst()->focusSubplot, -1);
}

}  // namespace
