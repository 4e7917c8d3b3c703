// Mouse interaction on instances compiled from OV-file text: zoom-mode
// presses, the rate limit of moves (a fake clock), undo levels of a press,
// and select mode (moving subplots in a grid and in a free layout).

#include <string>

#include "ov/hit_test.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/mouse.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"
#include "tests/ov/ovfile_fixture.h"

namespace {

using ov_test::OVFileTest;

// Drives the mouse entry points of one loaded instance directly, with no window, and checks return
// codes, the drag state in the OVMemory block and the instance's subplots. The fixture loads this
// text, lays its figures out as a 2 by 2 grid and hands out helpers that give a subplot a scale,
// find a pixel to press and read the undo level. A gesture is a handleMouseDown, then optional
// handleMouseDrag calls, then handleMouseUp, and the press must come first because it records what
// the later calls act on. Tests choose the behaviour by writing actionMode before the press, and
// compare undo levels with one read beforehand, not with fixed numbers.
const char kFigures[] =
    "variables x y\n"
    "init (x, y) = deal(2, 3)\n"
    "figure \"A\"\n"
    "draw disp(1)\n"
    "mousedrag 4 x = failing(x)\n"
    "mouseup x = failing(x)\n"
    "figure \"B\"\n"
    "draw disp(2)\n"
    "figure \"C\"\n"
    "draw disp(3)\n"
    "figure \"D\"\n"
    "draw disp(4)\n"
    "functions\n"
    "{@\n"
    "function y = failing(x)\n"
    "error('refused');\n"
    "@}\n";

// The fake clock: seconds since the reference, which a restart sets to now.
double gNow = 0;
// The state pointer is taken as the address of a double holding the reference time. The elapsed
// time is computed before a restart moves the reference, so a restarting call still returns the
// time since the old one: with reference 0 and gNow 100 it returns 100 and leaves the reference at
// 100.
double fakeClock(void* state, uint8_t, uint8_t restart, intptr_t) {
    double* reference = static_cast<double*>(state);
    const double since = gNow - *reference;
    if (restart) *reference = gNow;
    return since;
}

class Mouse : public OVFileTest {
protected:
    // Stays -1 until load() in SetUp fills it in.
    int64_t id = -1;

    // The layout builtins are registered first because the subplots command run below needs them.
    // handlerContext.instance names the instance that command works on, and goes back to -1
    // afterwards so that the tests start outside any handler. The rectangle is set again after the
    // grid has changed, so the four subplots are laid out over 800 by 600 pixels.
    void SetUp() override {
        OVFileTest::SetUp();
        create();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::layoutBuiltinTable(), 0), 0);
        ASSERT_EQ(load(kFigures, &id, "mouse.ov"), 0) << host.out;
        m()->handlerContext.instance = id;
        orv::setInstanceRect(&host.memory, id, 0, 800, 0, 600);
        ASSERT_EQ(run("subplots(sprintf('A\\tB\\nC\\tD'))"), 0) << host.out;
        m()->handlerContext.instance = -1;
        orv::setInstanceRect(&host.memory, id, 0, 800, 0, 600);
    }
    // Looks the record up by id on each call, so a test that calls it again after a mouse event
    // doesn't depend on an earlier pointer.
    orv::OVInstance* inst() { return orv::findInstance(m(), id); }
    // Returns the current level and drops the number in use. Levels may exist already, so callers
    // compare differences.
    int64_t level() {
        int64_t inUse = 0, current = 0;
        orv::undoLevels(orv::undoBufferOf(m()), id, &inUse, &current);
        return current;
    }
    // Gives subplot k a scale: data 0..10 by 0..10 over its plot rectangle.
    void giveScale(int64_t k, int64_t flags = 0) {
        // The flags are added before computeScaleFactors so that the factors are worked out with
        // them in place. They are only ever added here; a test that wants one gone clears it
        // itself.
        orv::ScaleRecord& s = inst()->subplots[k].scale;
        const double x[2] = {0, 10}, y[2] = {0, 10};
        orv::extendLimitsFromData(s, x, y, nullptr, 2);
        s.scaleFlags |= flags;
        orv::computeScaleFactors(s, false, 0);
    }
    // Rectangles are stored as x0, x1, y0, y1, so {0, 400, 0, 300} gives the point (200, 150).
    // Select-mode tests pass outer = true for the whole subplot, the others take the plot
    // rectangle inside it.
    void centre(int64_t k, double* x, double* y, bool outer) {
        const double* r = outer ? inst()->subplots[k].scale.outerRect : inst()->subplots[k].scale.plotRect;
        *x = (r[0] + r[1]) / 2;
        *y = (r[2] + r[3]) / 2;
    }
};

TEST_F(Mouse, ZoomPressOnPixelScaleIsRefusedWithoutLevel) {
    giveScale(0, orv::kScalePixel);
    m()->actionMode = 2;
    double x, y;
    centre(0, &x, &y, false);
    const int64_t before = level();
    // 10200 is what a press returns in these tests when it starts no drag. The checks below make
    // sure that such a press leaves neither an undo level nor a drag behind.
    EXPECT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 10200);
    EXPECT_EQ(level(), before);
    EXPECT_EQ(m()->dragSubplot, -1);
    EXPECT_EQ(m()->dragMode, 0);
    // Without the pixel scale the press starts a zoom with a level.
    inst()->subplots[0].scale.scaleFlags &= ~orv::kScalePixel;
    // Same point and same mode as the refused press, so the cleared flag is the only difference.
    EXPECT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    EXPECT_EQ(level(), before + 1);
    EXPECT_EQ(m()->dragMode, 2);
}

TEST_F(Mouse, ZoomClickHalvesTheVisibleRangesAboutThePoint) {
    giveScale(0);
    m()->actionMode = 2;
    double x, y;
    orv::ScaleRecord& s = inst()->subplots[0].scale;
    // A point off the centre of 0..10 in both directions, so a zoom that merely halved about the
    // middle would not be mistaken for one that heeds the pointer quite as easily as with (5, 5).
    const double dataX = 4, dataY = 6;
    orv::mapToPixels(s, &dataX, &dataY, nullptr, 1, &x, &y, nullptr);
    double lo0, hi0, ylo0, yhi0;
    // The ranges are read before the press and not assumed to be 0..10, because the click changes
    // them and the visible range need not equal the data limits.
    orv::getVisibleXRange(s, &lo0, &hi0);
    orv::getVisibleYRange(s, &ylo0, &yhi0);
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    // No drag comes between press and release; that is what makes this a click and not a zoom
    // rectangle.
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    double lo, hi, ylo, yhi;
    orv::getVisibleXRange(inst()->subplots[0].scale, &lo, &hi);
    orv::getVisibleYRange(inst()->subplots[0].scale, &ylo, &yhi);
    // Were the visible range exactly 0..10, the new width would be 5. The test asks only that the
    // point lies strictly inside the new range, not where in it.
    EXPECT_NEAR(hi - lo, (hi0 - lo0) / 2, 1e-9);
    EXPECT_NEAR(yhi - ylo, (yhi0 - ylo0) / 2, 1e-9);
    EXPECT_TRUE(lo < dataX && dataX < hi);
    EXPECT_TRUE(ylo < dataY && dataY < yhi);
}

TEST_F(Mouse, MovesFasterThanTheRateLimitAreDropped) {
    giveScale(0);
    m()->actionMode = 2;
    // Reference 3 is the rate limit's; the others are read too (idle).
    double references[4] = {0, 0, 0, 0};
    m()->clockCallback = fakeClock;
    // The references are doubles stored behind an int64_t pointer; both are 8 bytes wide, which is
    // also the stride that leads from one reference to the next.
    m()->clockRefs = reinterpret_cast<int64_t*>(references);  // stride 8
    m()->clockStride = 8;
    m()->mouseRateLimit = 0.04;
    // Far from the zero references, so the first move sees 100 seconds elapsed, well over the
    // limit of 0.04.
    gNow = 100;
    double x, y;
    centre(0, &x, &y, false);
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    // The first move passes (nothing to wait for yet).
    EXPECT_EQ(orv::handleMouseDrag(&host.memory, id, x + 10, y + 10, false), 0);
    // dragPointX holds the last accepted position, which shows whether a move was taken or
    // dropped.
    EXPECT_EQ(m()->dragPointX, x + 10);
    gNow = 100.01;
    // Only 0.01 seconds after the accepted move, below 0.04: the call returns 10202 and the drag
    // point must stay where it was.
    EXPECT_EQ(orv::handleMouseDrag(&host.memory, id, x + 20, y + 20, false), 10202);
    EXPECT_EQ(m()->dragPointX, x + 10);
    gNow = 100.05;
    // The same position as the dropped move, now 0.05 seconds after the accepted one, so it
    // passes.
    EXPECT_EQ(orv::handleMouseDrag(&host.memory, id, x + 20, y + 20, false), 0);
    EXPECT_EQ(m()->dragPointX, x + 20);
    // clockRefs points at an array local to this test, so the callback is removed before that
    // array goes out of scope.
    m()->clockCallback = nullptr;
}

TEST_F(Mouse, ReleasePopsAtMostTheLevelOfItsPress) {
    // A button row (id 4) whose mousedrag and mouseup both fail.
    giveScale(0);
    // The scale is given on both sides of the redraw, so the row and the press below rest on known
    // limits whatever the redraw did to them.
    orv::redrawInstance(&host.memory, id);
    giveScale(0);
    const orv::ScaleRecord& s = inst()->subplots[0].scale;
    const double top = s.plotRect[2] + 10, bottom = s.plotRect[2] + 30;
    // The last argument, false, continues the list the redraw left; true would start a new one.
    orv::openPlotList(m(), id, 0, false);
    // The last two values bound the row vertically, 20 pixels apart, so the press at top + 5 falls
    // inside it. The id 4 given to the element is the one named by the mousedrag line of figure A.
    const double row[5] = {1, 0, 2, top, bottom};
    ASSERT_EQ(orv::appendPlotElement(m(), 73, 4, 1, row, 5), 0);
    ASSERT_EQ(orv::closePlotList(m()), 0);
    // An earlier, unrelated level.
    ASSERT_EQ(orv::pushUndoLevel(orv::undoBufferOf(m()), id), 0);
    const int64_t before = level();
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, s.plotRect[0] + 5, top + 5, false), 0);
    EXPECT_EQ(m()->hitRecord.flags & 0x20000, 0x20000);
    EXPECT_EQ(level(), before + 1);
    // The mouseup handler raises an error, so the release reports failure; it must still undo the
    // level its own press pushed.
    EXPECT_NE(orv::handleMouseUp(&host.memory, id, false), 0);
    EXPECT_EQ(level(), before);
}

TEST_F(Mouse, GridMoveSwapsAndShiftCopies) {
    // Each row says whose original figure ends up in cells 0 and 3. Dragging 0 onto 3 gives {3,
    // 0}, a swap; with Shift it gives {0, 0}, since cell 0 keeps its figure and cell 3 gets a
    // copy.
    struct Case {
        bool shift;
        int64_t cell0, cell3;  // figures expected in cells 0 and 3 (as cells of the original)
    } cases[] = {{false, 3, 0}, {true, 0, 0}};
    for (const Case& c : cases) {
        SetUp();  // a fresh instance each time
        int64_t figure[4];
        for (int k = 0; k < 4; ++k) figure[k] = inst()->subplots[k].figureIndex;
        // Were the two figures equal, a swap could not be told from no move at all.
        ASSERT_NE(figure[0], figure[3]);
        m()->actionMode = 5;
        double x, y, tx, ty;
        centre(0, &x, &y, true);
        centre(3, &tx, &ty, true);
        const int64_t before = level();
        ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
        // selection is a bit mask with bit k for subplot k, so 1 means subplot 0 alone.
        EXPECT_EQ(inst()->selection, 1);
        // Shift is given with the drag and not with the press, because a Shift press toggles the
        // selection and starts no drag.
        ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, tx, ty, c.shift), 0);
        ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
        EXPECT_EQ(inst()->subplots[0].figureIndex, figure[c.cell0]);
        EXPECT_EQ(inst()->subplots[3].figureIndex, figure[c.cell3]);
        EXPECT_EQ(inst()->subplots[1].figureIndex, figure[1]);
        // The selection follows the figure to its new cell: 8 is 1 << 3.
        EXPECT_EQ(inst()->selection, 8);
        EXPECT_EQ(level(), before + 1);
        TearDown();
    }
    // The loop ended with a TearDown, so the fixture is built once more for the TearDown that
    // gtest runs after the test body.
    SetUp();
}

TEST_F(Mouse, ClickWithoutMotionLeavesNoLevel) {
    m()->actionMode = 5;
    double x, y;
    centre(2, &x, &y, true);
    const int64_t before = level();
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    // The press returned 0 and began a drag, yet with no motion in between the release must leave
    // the undo level as it was. Selecting alone is not an undoable step.
    EXPECT_EQ(level(), before);
    EXPECT_EQ(inst()->selection, 4);
    // A Shift click toggles and starts no drag.
    EXPECT_EQ(orv::handleMouseDown(&host.memory, id, x, y, true), 10200);
    // Subplot 2 was selected (mask 4), so toggling it empties the mask.
    EXPECT_EQ(inst()->selection, 0);
    // handleSelectClick selects whatever the mode, and restores the mode.
    m()->actionMode = 1;
    EXPECT_EQ(orv::handleSelectClick(&host.memory, id, x, y), 0);
    EXPECT_EQ(inst()->selection, 4);
    EXPECT_EQ(m()->actionMode, 1);
    // A click outside every subplot clears the selection.
    m()->actionMode = 5;
    // The instance covers only 800 by 600 pixels, so this point hits nothing.
    EXPECT_EQ(orv::handleMouseDown(&host.memory, id, 5000, 5000, false), 10200);
    EXPECT_EQ(inst()->selection, 0);
}

TEST_F(Mouse, NoPlotChoiceSelectsButDoesNotMove) {
    // With this option bit set the drag and the release still return 0, so only the unchanged
    // figure and the selection that stays at subplot 0 show that the move was blocked.
    inst()->uiOptions |= 0x4;
    m()->actionMode = 5;
    double x, y, tx, ty;
    centre(0, &x, &y, true);
    centre(3, &tx, &ty, true);
    const int64_t figure0 = inst()->subplots[0].figureIndex;
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    EXPECT_EQ(inst()->selection, 1);
    ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, tx, ty, false), 0);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    EXPECT_EQ(inst()->subplots[0].figureIndex, figure0);
    EXPECT_EQ(inst()->selection, 1);
}

TEST_F(Mouse, FreeLayoutSnapsToEightPixels) {
    orv::setFreeLayout(&host.memory, id, true);
    orv::OVInstance* r = inst();
    ASSERT_TRUE(r->freeLayout);
    // A subplot 200 pixels wide whose edges 13 and 21 are not multiples of 8. The drag from (100,
    // 100) to (137, 90) would put them at 50 and 11, again off the grid, so the checks below hold
    // only if the move snaps.
    orv::setSubplotRect(r->subplots[0].scale, 13, 213, 21, 171);
    m()->actionMode = 5;
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, 100, 100, false), 0);
    int64_t k = -1;
    // The index is read back from the selection mask instead of being taken as 0, so the test
    // doesn't depend on the order of the subplots after the press.
    for (int64_t j = 0; j < orv::subplotCount(*inst()); ++j)
        if (inst()->selection & (int64_t(1) << j)) k = j;
    ASSERT_GE(k, 0);
    ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, 137, 90, false), 0);
    const double* o = inst()->subplots[k].scale.outerRect;
    EXPECT_EQ(std::fmod(o[0], 8), 0) << o[0];
    EXPECT_EQ(std::fmod(o[2], 8), 0) << o[2];
    EXPECT_EQ(o[1] - o[0], 200);  // a move keeps the size
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    // A corner drag past the opposite edge keeps one step.
    const double x1 = o[1], y1 = o[3];
    // Pressing exactly on the corner (x0, y0) resizes instead of moving. The opposite corner was
    // saved first, because o points into the live record and its values change with the drag.
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, o[0], o[2], false), 0);
    EXPECT_EQ(m()->resizeCorner, 1);
    // The pointer ends 50 pixels beyond the opposite corner, which would make the size negative.
    // The size stops at 8 and the far edge stays at x1, so the left edge ends at x1 - 8.
    ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, x1 + 50, y1 + 50, false), 0);
    o = inst()->subplots[k].scale.outerRect;
    EXPECT_EQ(o[1] - o[0], 8);
    EXPECT_EQ(o[3] - o[2], 8);
    EXPECT_EQ(o[1], x1);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
}

TEST_F(Mouse, DragLayoutRestoresOverviewsAndChecksTheGrid) {
    orv::ScaleRecord& s0 = inst()->subplots[0].scale;
    s0.showsOverview = 1;
    const double rect[4] = {1, 2, 3, 4};
    for (int i = 0; i < 4; ++i) s0.overviewRect[i] = rect[i];
    // The layout is stored after the overview has been set and before the move, because
    // applyDragLayoutVariables works from the stored state.
    ASSERT_EQ(orv::storeLayoutVariables(&host.memory, id), 0);
    const int64_t figure0 = inst()->subplots[0].figureIndex, figure1 = inst()->subplots[1].figureIndex;
    // Subplot 0 moves one column right: it and subplot 1 trade places.
    orv::applyDragLayoutVariables(&host.memory, id, 1, 1, 0, false);
    const orv::ScaleRecord& a = inst()->subplots[0].scale;
    const orv::ScaleRecord& b = inst()->subplots[1].scale;
    EXPECT_EQ(inst()->subplots[1].figureIndex, figure0);
    EXPECT_EQ(inst()->subplots[0].figureIndex, figure1);
    // The overview flag and its rectangle travel with the figure to cell 1, while cell 0 receives
    // the empty ones that subplot 1 had.
    EXPECT_EQ(b.showsOverview, 1);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.overviewRect[i], rect[i]);
    EXPECT_EQ(a.showsOverview, 0);
    EXPECT_EQ(a.overviewRect[0], 0);
    // A stored grid other than the instance's changes nothing.
    ASSERT_EQ(orv::storeLayoutVariables(&host.memory, id), 0);
    // The stored layout is still 2 by 2, so it no longer matches the instance. The figure is read
    // after this call, so that only the effect of the apply is measured.
    orv::setSubplotGrid(&host.memory, id, 1, 2);
    const int64_t now0 = inst()->subplots[0].figureIndex;
    orv::applyDragLayoutVariables(&host.memory, id, 1, 1, 0, false);
    EXPECT_EQ(inst()->subplots[0].figureIndex, now0);
}

TEST_F(Mouse, OverviewRectangleEdgeCodes) {
    giveScale(0);
    orv::ScaleRecord& s = inst()->subplots[0].scale;
    const double rect[4] = {2, 8, 2, 8};
    for (int i = 0; i < 4; ++i) s.overviewRect[i] = rect[i];
    s.showsOverview = 1;
    const double ox[2] = {2, 8}, oy[2] = {2, 8};
    double px[2], py[2];
    // The overview rectangle is in data coordinates, ordered x0, x1, y0, y1; the hit test takes
    // pixels, so its corners are mapped first.
    orv::mapToPixels(s, ox, oy, nullptr, 2, px, py, nullptr);
    const double mx = (px[0] + px[1]) / 2, my = (py[0] + py[1]) / 2;
    // The codes add up from one bit per edge: 1 for x0, 2 for x1, 4 for y0, 8 for y1. The corner
    // (x1, y0) is 2 + 4 = 6, (x1, y1) is 2 + 8 = 10, and inside has all four, 15, so that all
    // edges move together. Offsets of a few pixels still count as on the edge.
    struct Case {
        double x, y;
        int64_t code;
    } cases[] = {
        {mx, my, 15},              // inside: move
        {px[0] + 2, py[0] - 3, 5},  // corner (x0, y0)
        {px[1] - 5, py[0], 6},      // corner (x1, y0)
        {px[1], py[1] + 4, 10},     // corner (x1, y1)
        {px[0], my, 1},             // left edge
        {mx, py[1], 8},             // the edge at y1
        {px[1] + 100, my, 0},       // off the rectangle
    };
    for (const Case& c : cases) {
        int64_t code = -1;
        // The result is true even for the point off the rectangle, where the code is 0. False, as
        // in select mode below, means that the overview takes no part at all.
        ASSERT_TRUE(orv::hitOverviewRect(m(), s, c.x, c.y, &code));
        EXPECT_EQ(code, c.code) << c.x << " " << c.y;
    }
    m()->actionMode = 5;
    int64_t code = -1;
    EXPECT_FALSE(orv::hitOverviewRect(m(), s, mx, my, &code));
    // A press on it in zoom mode starts an overview drag with a level.
    m()->actionMode = 2;
    const int64_t before = level();
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, mx, my, false), 0);
    EXPECT_EQ(m()->dragMode, 17);
    EXPECT_EQ(m()->hitRecord.flags, 0x80000);
    // pointNumber carries the edge code of the hit, here 15 for a move of the whole rectangle.
    EXPECT_EQ(m()->hitRecord.pointNumber, 15);
    EXPECT_EQ(level(), before + 1);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    // Off the rectangle (but in the plot) a zoom-mode press does nothing.
    EXPECT_EQ(orv::handleMouseDown(&host.memory, id, s.plotRect[1] - 3, my, false), 10200);
}

TEST_F(Mouse, PointerActionModes) {
    giveScale(0);
    orv::SubplotRecord& r = inst()->subplots[0];
    double x, y;
    centre(0, &x, &y, false);
    // Flat plots keep the chosen mode. In 3D, mode 4 becomes 11, or 14 with Shift, and mode 3
    // becomes 15 unless the projection is orthographic; modes 2 and 5 don't depend on it.
    struct Case {
        int64_t actionMode;
        uint8_t is3D, orthographic;
        bool shift;
        int64_t mode;
    } cases[] = {
        {2, 0, 0, false, 2},  {4, 0, 0, true, 4},   {4, 1, 0, false, 11}, {4, 1, 0, true, 14},
        {3, 1, 0, false, 15}, {3, 1, 1, false, 3},  {2, 1, 0, false, 2},  {5, 1, 0, false, 5},
    };
    for (const Case& c : cases) {
        m()->actionMode = c.actionMode;
        r.scale.is3D = c.is3D;
        r.scale.orthographic = c.orthographic;
        // A failure prints the four inputs run together: 4101 is mode 4, 3D, not orthographic,
        // with Shift.
        EXPECT_EQ(orv::getPointerActionMode(&host.memory, c.shift, id, 0, r, x, y), c.mode)
            << c.actionMode << int(c.is3D) << int(c.orthographic) << c.shift;
    }
    r.scale.is3D = 0;
    // A subplot without a scale: manipulate, or select in select mode.
    r.scale.hasScale = 0;
    m()->actionMode = 2;
    EXPECT_EQ(orv::getPointerActionMode(&host.memory, false, id, 0, r, x, y), 1);
    m()->actionMode = 5;
    EXPECT_EQ(orv::getPointerActionMode(&host.memory, false, id, 0, r, x, y), 5);
}

TEST_F(Mouse, LegendDragFallsIntoTheNearestCorner) {
    // Subplot 3 (figure D, no mouse handlers), whose elements end the list.
    giveScale(3);
    orv::ScaleRecord& s = inst()->subplots[3].scale;
    s.options |= orv::kOptionLegend;
    // The corner bits start cleared, which stands for the top right, so the value found after the
    // drag can only come from the drag.
    s.options &= ~orv::kOptionLegendCorner;
    const double cx = s.plotRect[1] - 40, cy = s.plotRect[2] + 20;  // top right
    // The list: the four subplots' start elements, the legend in the last.
    orv::openPlotList(m(), id, 0, true);
    // Four start elements are needed so that the legend appended after the last one belongs to
    // subplot 3.
    for (int k = 0; k < 4; ++k) {
        const double subplot = k;
        ASSERT_EQ(orv::appendPlotElement(m(), orv::kPlotKindSubplotStart, -1, -1, &subplot, 1), 0);
    }
    const double legend[6] = {0, 0, cx, cy, 30, 10};
    ASSERT_EQ(orv::appendPlotElement(m(), 65, -1, -1, legend, 6), 0);
    ASSERT_EQ(orv::closePlotList(m()), 0);
    m()->actionMode = 1;
    // Even in mode 1 a pointer over the legend gives its own mode, 16.
    EXPECT_EQ(orv::getPointerActionMode(&host.memory, false, id, 3, inst()->subplots[3], cx, cy), 16);
    const int64_t before = level();
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, cx, cy, false), 0);
    EXPECT_EQ(level(), before + 1);
    // To the bottom left quarter.
    const double tx = s.plotRect[0] + 30, ty = s.plotRect[3] - 15;
    ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, tx, ty, false), 0);
    const orv::ScaleRecord& t = inst()->subplots[3].scale;
    // The press was exactly on cx, so the legend's x is the pointer less the 30 in its payload;
    // here that is the left edge of the plot rectangle.
    EXPECT_DOUBLE_EQ(t.legendDragX, tx - 30);
    EXPECT_EQ(t.options & orv::kOptionLegendCorner, 0xc00000);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    // -1e9 in both coordinates marks that no legend drag is under way. The release resets them but
    // keeps the corner chosen during the drag.
    EXPECT_EQ(inst()->subplots[3].scale.legendDragX, -1e9);
    EXPECT_EQ(inst()->subplots[3].scale.legendDragY, -1e9);
    EXPECT_EQ(inst()->subplots[3].scale.options & orv::kOptionLegendCorner, 0xc00000);
}

TEST_F(Mouse, ZoomAlongXRefusedForEqualScalesAndPanMovesTheLimits) {
    giveScale(0, orv::kScaleEqual);
    double x, y;
    centre(0, &x, &y, false);
    m()->actionMode = 3;
    EXPECT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 10200);
    // Drag mode: the data under the pointer follows it.
    inst()->subplots[0].scale.scaleFlags &= ~orv::kScaleEqual;
    m()->actionMode = 4;
    double before, after, unused;
    // The data value under the pointer is noted before the drag and must be found 40 pixels
    // further right afterwards. Were the plot 400 pixels wide over 0..10, that would be one unit,
    // and the limits would become -1..9.
    orv::pixelToData(inst()->subplots[0].scale, x, y, &before, &unused);
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, x + 40, y, false), 0);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    orv::pixelToData(inst()->subplots[0].scale, x + 40, y, &after, &unused);
    EXPECT_NEAR(after, before, 1e-9);
}

TEST_F(Mouse, GridMoveStopsAtTheLastColumn) {
    m()->handlerContext.instance = id;
    // Replaces the grid of SetUp by one row of three; the instance has to be named in
    // handlerContext for this command too, and the rectangle set again.
    ASSERT_EQ(run("subplots(sprintf('A\\tB\\tC'))"), 0) << host.out;
    m()->handlerContext.instance = -1;
    orv::setInstanceRect(&host.memory, id, 0, 900, 0, 300);
    int64_t figure[3];
    for (int k = 0; k < 3; ++k) figure[k] = inst()->subplots[k].figureIndex;
    m()->actionMode = 5;
    double x, y, tx, ty;
    centre(0, &x, &y, true);
    centre(1, &tx, &ty, true);
    // Shift clicks select subplots 0 and 1; a press on a selected subplot
    // keeps the selection and drags both, here two columns right.
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, tx, ty, true), 10200);
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, true), 10200);
    ASSERT_EQ(orv::handleMouseDown(&host.memory, id, x, y, false), 0);
    // Bits 0 and 1 from the two Shift clicks. A plain press on an unselected subplot would have
    // left that one alone in the mask.
    EXPECT_EQ(inst()->selection, 3);
    centre(2, &tx, &ty, true);
    // Subplot 0 could go two columns right, but subplot 1 has only one column left, and the
    // selected subplots move by the same amount. The row A B C therefore becomes C A B.
    ASSERT_EQ(orv::handleMouseDrag(&host.memory, id, tx, ty, false), 0);
    ASSERT_EQ(orv::handleMouseUp(&host.memory, id, false), 0);
    // Only one column: A and B move right, C takes the vacated cell.
    EXPECT_EQ(inst()->subplots[0].figureIndex, figure[2]);
    EXPECT_EQ(inst()->subplots[1].figureIndex, figure[0]);
    EXPECT_EQ(inst()->subplots[2].figureIndex, figure[1]);
    // The mask moves along with the figures: 3 becomes 6, bits 1 and 2.
    EXPECT_EQ(inst()->selection, 6);
}

}  // namespace
