// The plot commands inside a runtime block: the records they write to the
// open plot list (read through the test accessor), the figure made at the
// prompt, subplot grids, overflow without damage, draw handlers, fplot's
// sampling and the scale commands' state.

#include "tests/plots/plot_fixture.h"

#include <cstring>

#include "figures/plot_memory.h"
#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"

namespace {

using ovd_test::hostLog;

// The fixture for the plot commands with no further builtin tables, hence the empty list. Tests
// that loop over cases call SetUp and TearDown themselves, so that a case starts from a fresh
// runtime, and end with one more SetUp because the framework runs its own TearDown after the test
// body.
class Plots : public plots_test::PlotRuntime {
protected:
    void SetUp() override { setUpPlots({}); }

    // Evaluates an expression at the prompt and returns what disp prints for it. disp writes to
    // err here, so that log is a result as well as an error text. Callers compare it in full; the
    // semicolon keeps the assignment from echoing its value into it.
    std::string shown(const std::string& expression) {
        EXPECT_EQ(typed("v__ = " + expression + ";"), 0) << hostLog().err;
        EXPECT_EQ(run("disp(v__)"), 0);
        return hostLog().err;
    }
};

// The list is a flat run of words. A record is four header words (kind, id, index, payload length
// n) and n payload words, so the next header stands 4 + n words on. The first plot writes a
// subplot start of 5 words and then 4 + 15 for three points: 8 style words, the point count, 3 x
// and 3 y values, 24 in all.
TEST_F(Plots, PlotAtThePromptCreatesAFigureWithExactRecords) {
    ASSERT_EQ(typed("plot([1 2 3])"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().windows, 1);
    const std::vector<double> l = list();
    ASSERT_EQ(l.size(), 5u + 4u + 15u);
    const double start[] = {82, -1, -1, 1, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(l[size_t(i)], start[i]) << i;
    const double header[] = {1, -1, 1, 15};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(l[size_t(5 + i)], header[i]) << i;
    // The factory "draw" style; the bit-pattern words compared as integers.
    EXPECT_EQ(l[9], 0.0);
    // Style words carry bit patterns, not numbers: the line style character is in the low byte and
    // flag bits begin at bit 8. Comparing them as doubles would be unreliable, since different
    // patterns can compare equal (0 and -0) and a NaN pattern differs from itself.
    EXPECT_EQ(bits(l[10]), uint64_t('_') | (uint64_t(0x01) << 8));
    EXPECT_EQ(bits(l[11]), 0xFF000000u);
    EXPECT_EQ(bits(l[12]), 0xFF000000u);
    EXPECT_EQ(l[13], 0.0);
    EXPECT_EQ(bits(l[14]), 0u);
    EXPECT_EQ(bits(l[15]), 0xFFFFFFFFu);
    EXPECT_EQ(bits(l[16]), 0xFFFFFFFFu);
    // The point count comes first, then the whole x vector, then the whole y vector. x counts 1,
    // 2, 3 because the command gave none.
    const double points[] = {3, 1, 2, 3, 1, 2, 3};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(l[size_t(17 + i)], points[i]) << i;
    EXPECT_NE(orv::findInstance(memory, memory->currentInstance)->flags & orv::kInstRepaint, 0);
    // The limits follow the data.
    EXPECT_EQ(scale().axisMode[orv::kAxisX], orv::kAxisFromData);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 3);
}

// A matrix gives one line per row, numbered from 1 in the index word, and 'Stairs' turns 4 points
// into 2 * 4 - 1 = 7. Where the expected headers are empty, no line record may be in the list,
// whether the command failed or, as plot([]) does, succeeded without drawing.
TEST_F(Plots, LineCountsPointsAndErrors) {
    struct Case {
        const char* command;
        int code;
        std::vector<double> headers;  // kind, index, m of each record
    } cases[] = {
        {"plot([1 2 3;4 5 6])", 0, {1, 1, 3, 1, 2, 3}},
        {"plot(1:3, [1 2 3;4 5 6])", 0, {1, 1, 3, 1, 2, 3}},
        {"plot([1;2], [1 2 3;4 5 6])", 0, {1, 1, 3, 1, 2, 3}},
        {"plot(1:3,1:4)", zem::kErrIncompSize, {}},
        {"plot(1:4,'Stairs',true)", 0, {1, 1, 7}},
        {"plot([])", 0, {}},
        {"plot(1:3,1:3,1:3)", zem::kErrWrongType, {}},
        {"plot(1:3,'r',5,6)", zem::kErrWrongType, {}},
        {"plot(1:3,'r',[1 2])", zem::kErrNonScalarArg, {}},
        {"plot(1:3,foo=2)", zem::kErrUnknownNamedArg, {}},
        {"plot({1})", zem::kErrWrongType, {}},
        {"plot3(1:3,1:3,1:3)", 0, {15, 1, 3}},
        {"plot3(1:3,1:3,1:3,1:3)", zem::kErrWrongType, {}},
        {"polar([0 1],[1 2;3 4])", 0, {1, 1, 2, 1, 2, 2}},
        {"polar([0 1],[1 2 3])", zem::kErrIncompSize, {}},
        {"polar({1},1)", zem::kErrWrongType47, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(typed(c.command), c.code) << c.command << "\n" << hostLog().err;
        const std::vector<double> l = list();
        std::vector<double> headers;
        size_t p = 0;
        while (p + 4 <= l.size()) {
            const double n = l[p + 3];
            // The point count m follows the 8 style words in both line kinds, 1 and 15. A subplot
            // start is passed over because its payload is a single word: p + 12 would then read a
            // later record or lie past the end.
            if (l[p] != 82) headers.insert(headers.end(), {l[p], l[p + 2], l[p + 4 + 8]});
            p += 4 + size_t(n);
        }
        // The walk has to end exactly at the list's length. A header with a wrong n would stop it
        // short of the end or carry it beyond.
        EXPECT_EQ(p, l.size()) << c.command;
        EXPECT_EQ(headers, c.headers) << c.command;
        TearDown();
    }
    SetUp();
}

// Stairs repeat every x but the first and every y but the last, so 4 points become 7 pairs: x 1 2
// 2 3 3 4 4 against y 5 5 6 6 7 7 8. The payload is 8 style words, the count and 14 coordinates.
// The x values start at word 5 + 4 + 9 = 18 and the y values 7 words later.
TEST_F(Plots, StairsAndStemsAndIds) {
    ASSERT_EQ(typed("plot(1:4, [5 6 7 8], 'Stairs', true, 'Stems', true, id=9)"), 0) << hostLog().err;
    const std::vector<double> l = list();
    ASSERT_EQ(l.size(), 5u + 4u + 9u + 14u);
    EXPECT_EQ(l[6], 9);  // the id
    const double x[] = {1, 2, 2, 3, 3, 4, 4}, y[] = {5, 5, 6, 6, 7, 7, 8};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(l[size_t(18 + i)], x[i]);
        EXPECT_EQ(l[size_t(25 + i)], y[i]);
    }
    // The shift binds tighter than the mask, so this looks at bits 0x01, 0x20 and 0x40 of the flag
    // byte and ignores its others. The factory style already has 0x01; the other two come with the
    // Stairs and Stems options.
    EXPECT_EQ(bits(l[10]) >> 8 & 0x61, 0x01u | 0x20u | 0x40u);
    // The stem base joins the y range.
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 8);
    // A positional id after a style string, and styles taken in turn.
    ASSERT_EQ(typed("plot([1 2;3 4], 'r,b', 4)"), 0) << hostLog().err;
    const std::vector<double> m = list();
    // The second command appends behind the first one's words without a new subplot start, so
    // offsets count from l.size(). Word 1 is the id; word 6, the third style word, is the line
    // colour. A line of 2 points takes 4 + 9 + 4 = 17 words, which puts the next line's colour 17
    // words on. In a colour word red is the lowest byte and blue the third.
    EXPECT_EQ(m[l.size() + 1], 4);
    EXPECT_EQ(bits(m[l.size() + 6]) & 0xFFFFFFFFu, 0xFF0000FFu);   // red
    EXPECT_EQ(bits(m[l.size() + 17 + 6]) & 0xFFFFFFFFu, 0xFFFF0000u);  // blue
}

// Stems stand on 0 when the axis is linear and on 1 when it is logarithmic, as 0 has no logarithm.
// 'linlog' makes y logarithmic, so the data 5 to 7 give limits 1 to 7. After altscale(true) the
// stems belong to the second y axis, which is still linear: its limits become 0 to 7 and the first
// axis must keep its 1.
TEST_F(Plots, StemsOnALogarithmicAxisStartAtOne) {
    ASSERT_EQ(typed("scale('linlog'); plot([5 6 7], 'Stems', true)"), 0) << hostLog().err;
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 7);
    // The alternate axis when it is current.
    ASSERT_EQ(typed("altscale(true); plot([5 6 7], 'Stems', true)"), 0) << hostLog().err;
    EXPECT_EQ(scale().limitMin[orv::kAxisY2], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisY2], 7);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 1);
}

// fplot samples the overlap of the requested interval and the visible x range. That range reaches
// past the limit 10 by its margin, so [2 20] is cut to [2, x1] with x1 a little above 10. Word 18
// is the first x (5 start, 4 header, 8 style, 1 count) and the last x is m - 1 words further.
TEST_F(Plots, FplotStaysWithinTheShownRange) {
    ASSERT_EQ(typed("scale([0 10 -1 1]); fplot(@(x) x, [2 20])"), 0) << hostLog().err;
    double x0 = 0, x1 = 0;
    orv::getVisibleXRange(scale(), &x0, &x1);
    const std::vector<double> l = list();
    const int64_t m = int64_t(l[5 + 12]);
    EXPECT_EQ(l[18], 2);
    EXPECT_EQ(l[size_t(18 + m - 1)], x1);
    EXPECT_GT(x1, 10);
}

// The angle comes first and the radius second: (0, 2) becomes the point (2, 0) and (pi/2, 3)
// becomes (0, 3). The cosine of pi/2 is not quite 0 in doubles, hence the tolerance on that x,
// while the sine rounds to 1 and y can be compared exactly. Empty input must still set the aspect
// and leaves just the subplot start.
TEST_F(Plots, PolarSetsEqualAspectEvenWhenItDrawsNothing) {
    ASSERT_EQ(typed("polar(zeros(0,2), zeros(0,2))"), 0) << hostLog().err;
    EXPECT_NE(scale().scaleFlags & orv::kScaleEqual, 0);
    EXPECT_EQ(list().size(), 5u);
    ASSERT_EQ(typed("polar([0 pi/2], [2 3])"), 0);
    const std::vector<double> l = list();
    EXPECT_EQ(l[5 + 13], 2);
    EXPECT_NEAR(l[5 + 14], 0, 1e-15);
    EXPECT_EQ(l[5 + 15], 0);
    EXPECT_EQ(l[5 + 16], 3);
    EXPECT_EQ(scale().polar, 1);
}

// With no createWindow hook these commands have to fail before they make an instance or touch the
// list. Both are checked after each command, so a half-made figure is caught where it arises.
TEST_F(Plots, HostWithoutWindowsGives10044AndWritesNothing) {
    memory->createWindow = nullptr;
    const char* commands[] = {"plot([1 2 3])", "subplot(221)", "scale('loglog')", "fplot(@sin)"};
    for (const char* c : commands) {
        EXPECT_EQ(typed(c), orv::kOvCreateFigureUnsupported) << c;
        EXPECT_EQ(memory->instanceCount, 0) << c;
        EXPECT_TRUE(list().empty()) << c;
    }
    // clf and redraw need no figure.
    EXPECT_EQ(typed("clf; redraw"), 0);
}

// The three digits, as a number or a text, are rows, columns and place, the same as three
// arguments. The place counts from 1 in the command and from 0 in memory, so 221 selects subplot
// 0. A fraction is dropped: 221.7 acts as 221.
TEST_F(Plots, SubplotFormsSelectAPlaceOfTheGrid) {
    const char* forms[] = {"subplot(221)", "subplot('221')", "subplot(2,2,1)", "subplot(221.7)"};
    for (const char* f : forms) {
        SetUp();
        ASSERT_EQ(typed(f), 0) << f << hostLog().err;
        const orv::OVInstance* r = orv::findInstance(memory, memory->currentInstance);
        EXPECT_EQ(r->gridRows, 2) << f;
        EXPECT_EQ(r->gridCols, 2) << f;
        EXPECT_EQ(memory->currentSubplot, 0) << f;
        EXPECT_EQ(memory->plotWriteSubplot, 0) << f;
        EXPECT_EQ(list(), (std::vector<double>{82, -1, -1, 1, 0})) << f;
        TearDown();
    }
    SetUp();
    // Among the refusals, 150 asks for place 0, '201' has no columns, '22' lacks a digit, and
    // place 5 lies outside the 2 * 2 = 4 places of its grid.
    struct Bad {
        const char* command;
        int code;
    } bad[] = {
        {"subplot(150)", zem::kErrBadArg},      {"subplot('22')", zem::kErrBadArg},
        {"subplot('201')", zem::kErrBadArg},    {"subplot(2,2,5)", zem::kErrBadArg},
        {"subplot(5,1,1)", zem::kErrBadArg},    {"subplot(2,2)", zem::kErrTooManyArgin},
        {"subplot(1000)", zem::kErrBadArg},
    };
    for (const Bad& b : bad) EXPECT_EQ(typed(b.command), b.code) << b.command;
    // The same grid keeps the list; another grid empties it first.
    ASSERT_EQ(typed("subplot(2,2,4); plot(1:2); subplot(224)"), 0) << hostLog().err;
    std::vector<double> l = list();
    // Choosing the place again writes another start even though nothing changed: 5 words, the
    // 17-word line of two points, and 5 words more. A different grid drops all of that, so after
    // subplot(1,2,2) the list is its own start with place index 1.
    EXPECT_EQ(l.size(), 5u + 4u + 13u + 5u);
    EXPECT_EQ(l[4], 3);
    EXPECT_EQ(memory->plotWriteSubplot, 3);
    ASSERT_EQ(typed("subplot(1,2,2)"), 0);
    EXPECT_EQ(list(), (std::vector<double>{82, -1, -1, 1, 1}));
    // clf: one subplot, empty list, subplot 0 current.
    ASSERT_EQ(typed("clf"), 0);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(orv::findInstance(memory, memory->currentInstance)->gridCols, 1);
    EXPECT_EQ(memory->currentSubplot, 0);
    ASSERT_EQ(typed("redraw"), 0);
    EXPECT_NE(orv::findInstance(memory, memory->currentInstance)->flags & orv::kInstRedrawRequested, 0);
}

// The room of the open list is lowered to a few spare words and marker values are laid behind it;
// a refused command must change neither the list nor the markers. An exact fit is refused too:
// after plot(1:2), plot([1 2 3]) needs 4 + 15 = 19 words and 19 spare are too few. On a fresh
// figure the 5 start words are added, so 23 falls short of 24.
TEST_F(Plots, OverflowLeavesTheListAndWhatFollowsIt) {
    struct Case {
        const char* first;    // drawn before, with all the room
        const char* command;  // then refused
        int64_t spare;        // room beyond the words written so far
    } cases[] = {
        // Just fits without the subplot start: the start words are counted.
        {nullptr, "plot([1 2 3])", 19},
        {nullptr, "plot([1 2 3])", 23},
        {nullptr, "polar([1 2 3],[1 2 3])", 20},
        {nullptr, "plot3(1:3,1:3,1:3)", 25},
        {nullptr, "altscale(true)", 4},
        {"plot(1:2)", "plot([1 2 3])", 19},
        {"plot(1:2)", "plot([1 2 3;1 2 3])", 30},
        {"plot(1:2)", "altscale(true)", 5},
        {"plot(1:2)", "fplot(@(x) x, [0 1])", 22},
        {"plot(1:2)", "subplot(111)", 4},
    };
    // The two-line plot has 30 spare words, enough for its first line of 19 but not for both. The
    // list must then hold neither line, so the comparison with the state before also covers a
    // command that fails part way.
    for (const Case& c : cases) {
        SetUp();
        if (c.first != nullptr) ASSERT_EQ(typed(c.first), 0) << c.first;
        else ASSERT_EQ(typed("figure"), 0);
        const std::vector<double> before = list();
        int64_t length = 0, capacity = 0;
        double* data = const_cast<double*>(orv::openPlotListForTest(memory, &length, &capacity));
        ASSERT_NE(data, nullptr);
        const int64_t room = length + c.spare;
        // The eight marker words must lie within the list's own memory; otherwise writing them
        // would damage whatever comes after it.
        ASSERT_LT(room + 8, capacity);
        memory->plotWriteRoom = room;
        for (int64_t i = 0; i < 8; ++i) data[room + i] = 12345.0 + double(i);
        // The list stays open with the room set above.
        hostLog().err.clear();
        EXPECT_EQ(run(c.command), orv::kOvPlotOverflow) << c.command << " " << c.spare;
        EXPECT_EQ(list(), before) << c.command;
        // The address is fetched again after the command instead of trusting the pointer taken
        // before it ran.
        data = const_cast<double*>(orv::openPlotListForTest(memory, &length, nullptr));
        for (int64_t i = 0; i < 8; ++i) EXPECT_EQ(data[room + i], 12345.0 + double(i)) << c.command;
        TearDown();
    }
    SetUp();
}

// initInstance runs the draw handler, and the finished list is then found in plot memory under the
// instance's id: 5 start words, 4 header words, 9 for style and count, and 800 coordinates. The
// same runtime refuses clf, subplot and redraw when a key handler calls them.
TEST_F(Plots, CommandsInHandlers) {
    const int64_t id = newInstance({"v"});
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "F", 1, &pos), 0);
    addHandler(id, orv::kDeclDraw, {}, {}, "plot(1:400)");
    addHandler(id, orv::kDeclKeyDown, {}, {}, "clf", "a");
    addHandler(id, orv::kDeclKeyDown, {}, {}, "subplot(221)", "b");
    addHandler(id, orv::kDeclKeyDown, {}, {}, "redraw", "c");
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
    ASSERT_EQ(length, 5 + 4 + 9 + 800);
    EXPECT_EQ(data[5], 1);
    EXPECT_EQ(data[5 + 12], 400);
    for (char key : {'a', 'b', 'c'}) {
        hostLog().err.clear();
        EXPECT_EQ(orv::runKeydownHandler(&memory, id, key), zem::kErrBadContext) << key;
    }
}

// Both handlers write into one list, one subplot after the other. The first takes 5 + 17 = 22
// words, so the second start is at word 22, its place index at 26 and its line header at 27. The
// stems of 5 to 7 pull the y limits of subplot 1 down to 0 without touching those of subplot 0.
// The macro is needed because a fatal failure in the helper returns from the helper alone.
TEST_F(Plots, DrawHandlersDrawIntoTheirSubplotAlsoWhenSandboxed) {
    int64_t id = 0;
    std::vector<double> l;
    ASSERT_NO_FATAL_FAILURE(drawSandboxedPair("plot(1:2)", "plot(5:7, 'Stems', true)", &id, &l));
    ASSERT_EQ(l.size(), size_t(5 + 17 + 5 + 19));
    EXPECT_EQ(l[4], 0);
    EXPECT_EQ(l[5 + 12], 2);
    EXPECT_EQ(l[22], 82);
    EXPECT_EQ(l[26], 1);
    EXPECT_EQ(l[27 + 12], 3);
    const orv::OVInstance* r = orv::findInstance(memory, id);
    EXPECT_EQ(r->subplots[1].scale.limitMin[orv::kAxisY], 0);
    EXPECT_EQ(r->subplots[1].scale.limitMax[orv::kAxisY], 7);
    EXPECT_EQ(r->subplots[0].scale.limitMax[orv::kAxisY], 2);
    EXPECT_EQ(r->subplots[0].scale.drawn, 1);
}

// The usual runtime is replaced by one with a 512 KiB block, and the plot commands are registered
// by hand since setUpPlots is not used. Thirty lines of 4 + 9 + 800 = 813 words come to 195120
// bytes, so the block has to grow while the handler draws.
TEST_F(Plots, DrawHandlerThatOutgrowsASmallBlockDrawsAfterGrowth) {
    TearDown();
    create(int64_t(512) << 10);
    ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::plotsBuiltinTable(), 0), 0);
    ASSERT_EQ(run("function lines()\n for k = 1:30\n plot(1:400);\n end\nend"), 0) << hostLog().err;
    const int64_t id = newInstance({});
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "F", 1, &pos), 0);
    // 30 lines of 813 words: more than the plot memory of a 512 KiB block.
    addHandler(id, orv::kDeclDraw, {}, {}, "lines()");
    const int64_t sizeBefore = hostLog().size;
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    EXPECT_GT(hostLog().size, sizeBefore);
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
    // The exact length shows that the drawing is there once, with no records left from an attempt
    // before the growth. Line k has its header at 5 + 813 * k and its point count 12 words later.
    ASSERT_EQ(length, 5 + 30 * 813);
    for (int k = 0; k < 30; ++k) {
        EXPECT_EQ(data[5 + 813 * k], 1) << k;
        EXPECT_EQ(data[5 + 813 * k + 12], 400) << k;
    }
}

// With no limits given, the samples cover the fresh figure's x range, -5 to 5. A straight line
// needs no refinement, so the step stays at 1/100 of the interval: 0.1, which makes 101 samples
// and 202 coordinate words.
TEST_F(Plots, FplotSamplesALineAtTheLargestStep) {
    ASSERT_EQ(typed("fplot(@(x) 2*x+1)"), 0) << hostLog().err;
    const std::vector<double> l = list();
    ASSERT_GE(l.size(), 5u + 13u);
    EXPECT_EQ(l[5], 1);
    EXPECT_EQ(l[7], 1);
    ASSERT_EQ(l[5 + 12], 101);
    ASSERT_EQ(l.size(), 5u + 13u + 202u);
    EXPECT_EQ(l[8], 9 + 202);
    EXPECT_EQ(l[18], -5);
    EXPECT_EQ(l[18 + 100], 5);
    for (int i = 0; i < 101; ++i) {
        EXPECT_NEAR(l[size_t(18 + i)], -5 + 0.1 * i, 1e-12) << i;
        // y is compared exactly because the same expression is applied to the stored x; x itself
        // gets a tolerance for the rounding of the steps.
        EXPECT_EQ(l[size_t(18 + 101 + i)], 2 * l[size_t(18 + i)] + 1) << i;
    }
    EXPECT_EQ(scale().limitMin[orv::kAxisY], -9);
    // Reversed limits draw nothing; three limits, non-finite limits: 21.
    ASSERT_EQ(typed("fplot(@(x) x, [2 1])"), 0);
    EXPECT_EQ(list(), l);
    EXPECT_EQ(typed("fplot(@(x) x, [1 2 3])"), zem::kErrBadSize);
    EXPECT_EQ(typed("fplot(@(x) x, [0 Inf])"), zem::kErrBadSize);
    EXPECT_EQ(typed("fplot(@(x) x, [NaN 1])"), zem::kErrBadSize);
    EXPECT_EQ(typed("fplot(@(x) [x x])"), zem::kErrNonScalarArg);
    EXPECT_EQ(typed("fplot(@(x) 'a')"), zem::kErrWrongType);
    EXPECT_EQ(list(), l);
}

// Arguments after the style and the id go on to the function: 7 is the record's id and 3 becomes
// a, so the curve is 3x^2. The number of samples depends on the refinement, so the test reads m
// from the record and checks the list size against it.
TEST_F(Plots, FplotRefinesCurvesAndPassesArguments) {
    ASSERT_EQ(typed("fplot(@(x,a) a*x.^2, [0 1], 'r', 7, 3)"), 0) << hostLog().err;
    const std::vector<double> l = list();
    EXPECT_EQ(l[6], 7);
    const int64_t m = int64_t(l[5 + 12]);
    ASSERT_EQ(l.size(), size_t(5 + 13 + 2 * m));
    EXPECT_EQ(l[18], 0);
    EXPECT_EQ(l[size_t(18 + m - 1)], 1);
    for (int64_t i = 0; i < m; ++i) EXPECT_NEAR(l[size_t(18 + m + i)], 3 * l[size_t(18 + i)] * l[size_t(18 + i)], 1e-12);
    // Steps stay between 1/1000 and 1/100 of the interval.
    for (int64_t i = 1; i < m; ++i) {
        const double step = l[size_t(18 + i)] - l[size_t(18 + i - 1)];
        EXPECT_GE(step, 0.001 - 1e-12);
        EXPECT_LE(step, 0.01 + 1e-12);
    }
    EXPECT_EQ(bits(l[11]) & 0xFFFFFFFFu, 0xFF0000FFu);
}

// The sampled function plots, which adds to the list while fplot is still at work. fplot must
// answer with an error instead of going on with a list that changed under it.
TEST_F(Plots, FplotRefusesAFunctionThatMovesTheList) {
    ASSERT_EQ(run("function y = drawing(x)\n plot(x); y = x; end"), 0);
    ASSERT_EQ(typed("plot(1:2)"), 0);
    EXPECT_EQ(typed("fplot(@drawing, [0 1])"), zem::kErrBadContext);
}

// The room is 5 start words, 13 words ahead of the samples, and 120 for 60 pairs of x and y.
// sin(40*x) over [0 10] runs through 400 radians, about 64 periods, so its refinement needs far
// more. The subplot start stays in the list; no part of the line does.
TEST_F(Plots, FplotBuffersBoundedByTheCapacity) {
    ASSERT_EQ(typed("figure"), 0);
    int64_t length = 0, capacity = 0;
    orv::openPlotListForTest(memory, &length, &capacity);
    // Room for about 60 samples: a curve that needs hundreds overflows.
    memory->plotWriteRoom = 5 + 13 + 120;
    EXPECT_EQ(run("fplot(@(x) sin(40*x), [0 10])"), orv::kOvPlotOverflow);
    EXPECT_EQ(list(), (std::vector<double>{82, -1, -1, 1, 0}));
}

// Rows with flags -1 are refusals, where just the code is checked. The number 1 + 64 + 4096 is
// 0x1041 and is stored as 0x43: bit 0x1000 is dropped and 0x02 joins 0x01. As a mask argument, 65
// (0x41) leaves 0x3.
TEST_F(Plots, ScaleTypesMasksAndLimits) {
    ASSERT_EQ(typed("figure"), 0);
    struct Case {
        const char* command;
        int code;
        int64_t flags;
        int64_t mask;
    } cases[] = {
        {"scale('loglog/linlin')", 0, 3, 0},
        {"scale('lindb/set')", 0, 0x10, 0},
        {"scale('logdb')", 0, 0x11, 0x13},
        {"scale('lin')", zem::kErrUnknownOpt, -1, -1},
        {"scale('loglog/equal')", zem::kErrUnknownOpt, -1, -1},
        {"scale([0 1],'lock')", zem::kErrBadArg, -1, -1},
        {"scale(3,'lock')", zem::kErrWrongType, -1, -1},
        {"scale([0 1 2])", zem::kErrBadArg, -1, -1},
        {"scale(1,2,3)", zem::kErrBadArg, -1, -1},
        {"scale([])", zem::kErrBadArg, -1, -1},
        {"x = scale('loglog')", zem::kErrTooManyArgin, -1, -1},
        {"scale(1 + 64 + 4096)", 0, 0x43, 0},
        {"scale('linlin', 65)", 0, 0, 0x3},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed("figure"), 0);
        EXPECT_EQ(typed(c.command), c.code) << c.command << hostLog().err;
        if (c.flags >= 0) {
            EXPECT_EQ(scale().scaleFlags, c.flags) << c.command;
            EXPECT_EQ(scale().userScaleFlagMask, c.mask) << c.command;
            // Scale types are kept in the scale record, not in the list, so a successful command
            // adds nothing there beyond the subplot start.
            EXPECT_EQ(list(), (std::vector<double>{82, -1, -1, 1, 0})) << c.command;
        }
        TearDown();
    }
    SetUp();
    ASSERT_EQ(typed("scale('lindb'); [l, s] = scale; disp(s); disp(size(l))"), 0) << hostLog().err;
    EXPECT_EQ(hostLog().err, "lindb\n         0         0\n");
    // Limits by command: the visible ranges include the 4 % margin.
    ASSERT_EQ(typed("scale([0 10 -1 1]); l = scale; disp(l(1) < 0 && l(2) > 10 && l(3) < -1)"), 0);
    EXPECT_EQ(hostLog().err, "true\n");
    EXPECT_EQ(scale().axisMode[orv::kAxisX], orv::kAxisByCommand);
    // force imposes limits; lock keeps a user's zoom that differs.
    ASSERT_EQ(typed("scale('force', [2 3])"), 0);
    EXPECT_EQ(scale().axisMode[orv::kAxisX], orv::kAxisByUser);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 2);
    ASSERT_EQ(typed("scale('lock', [4 5])"), 0);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 2);
    ASSERT_EQ(typed("scale([0 1 0 1 0 1])"), 0);
    EXPECT_EQ(scale().is3D, 1);
    ASSERT_EQ(typed("l = scale; disp(numel(l))"), 0);
    EXPECT_EQ(hostLog().err, "         6\n");
}

// Before the first draw, lock without limits marks the first four axes as set by the user. Once
// the subplot counts as drawn, the same command leaves x following its data. The test sets drawn
// by hand, as nothing is rendered here.
TEST_F(Plots, ScaleLockAloneFixesTheAxesBeforeTheFirstDraw) {
    ASSERT_EQ(typed("plot(1:3); scale('lock')"), 0) << hostLog().err;
    for (int a = 0; a < 4; ++a) EXPECT_EQ(scale().axisMode[a], orv::kAxisByUser) << a;
    EXPECT_EQ(scale().scaleFlags, 0);
    TearDown();
    SetUp();
    ASSERT_EQ(typed("plot(1:3)"), 0);
    scale().drawn = 1;
    ASSERT_EQ(typed("scale('lock')"), 0);
    EXPECT_EQ(scale().axisMode[orv::kAxisX], orv::kAxisFromData);
}

// The first altscale(true) brings in the second y axis and marks the margins stale; the repeat
// finds the axis there and must not mark them again. Clearing the mark by hand in between makes
// the two distinguishable. Both calls still append a record of kind 68.
TEST_F(Plots, AltscaleDaspectScalefactor) {
    ASSERT_EQ(typed("altscale(true)"), 0) << hostLog().err;
    EXPECT_EQ(scale().marginsStale, 1);
    EXPECT_EQ(scale().hasY2, 1);
    scale().marginsStale = 0;
    ASSERT_EQ(typed("altscale(true)"), 0);
    EXPECT_EQ(scale().marginsStale, 0);
    EXPECT_EQ(scale().limitsOnY2, 1);
    EXPECT_EQ(list(), (std::vector<double>{82, -1, -1, 1, 0, 68, -1, -1, 1, 1, 68, -1, -1, 1, 1}));
    ASSERT_EQ(typed("altscale(0)"), 0);
    EXPECT_EQ(scale().limitsOnY2, 0);
    EXPECT_EQ(typed("altscale({})"), zem::kErrWrongType47);

    // A missing third factor becomes 1, while a scalar is spread over all three axes. For daspect,
    // three values switch the automatic aspect off and an empty argument switches it on again.
    EXPECT_EQ(shown("scalefactor([2 3])"), "         2         3         1\n");
    EXPECT_EQ(shown("scalefactor(1000)"), "      1000      1000      1000\n");
    EXPECT_EQ(scale().tickScaleZ, 1000);
    EXPECT_EQ(typed("scalefactor([])"), zem::kErrBadSize);
    EXPECT_EQ(typed("scalefactor({2})"), zem::kErrWrongType47);
    EXPECT_EQ(shown("daspect([1 2 4])"), "         1         2         4\n");
    EXPECT_EQ(scale().autoAspect, 0);
    ASSERT_EQ(typed("daspect([])"), 0);
    EXPECT_EQ(scale().autoAspect, 1);
    EXPECT_EQ(typed("daspect([1 2])"), zem::kErrBadSize);
    EXPECT_EQ(typed("daspect({1, 2, 3})"), zem::kErrWrongType47);
}

}  // namespace
