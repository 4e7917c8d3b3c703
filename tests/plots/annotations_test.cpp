// Styling and annotation commands inside a runtime block: the option bits
// and kind-81 copies of the style commands, the records of labels, ticks,
// legends, texts and grids, and their space tests.

#include "tests/plots/plot_fixture.h"

#include <algorithm>
#include <cstring>

#include "figures/plot_memory.h"
#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"
#include "plots/annotations.h"
#include "plots/plot_frame.h"

namespace {

using ovd_test::hostLog;

// The tests run script commands with typed() or run() and then compare the words in list() and the
// fields of scale(). A record in the list has four head words, the kind first and the number of
// payload words fourth, followed by that payload. Several tests loop over cases and call SetUp and
// TearDown themselves to start each case afresh.
class Annotations : public plots_test::PlotRuntime {
protected:
    void SetUp() override { setUpPlots({orv::annotationBuiltinTable()}); }
};

// ---------------------------------------------------------------------------
// Styles and options

TEST_F(Annotations, PlotOptionWordsSetAndClearTheirBits) {
    // The three grid words exclude each other within 0x70000: 'grid' turns 0x50000 into 0x20000.
    // The legend corners share 0xc00000 in the same way, with 0 for 'trlegend'. An unknown word
    // stops the command but the words before it keep their effect, so 'frame','bogus' leaves
    // 0x80000, while an argument of the wrong type is found before anything is set.
    struct Case {
        const char* command;
        int code;
        int64_t before, after;  // option word before and after
    } cases[] = {
        {"plotoption('noframe','xygrid')", 0, 0x80000, 0x84},
        {"plotoption('frame','xgrid','noxgrid')", 0, 0, 0x80000},
        {"plotoption('grid')", 0, 0x50000, 0x20000},
        {"plotoption('nogrid')", 0, 0x20000, 0x10000},
        {"plotoption('fullgrid')", 0, 0x30000, 0x40000},
        {"plotoption('tllegend')", 0, 0xc00000, 0x400000},
        {"plotoption('brlegend')", 0, 0, 0x800000},
        {"plotoption('bllegend')", 0, 0, 0xc00000},
        {"plotoption('trlegend')", 0, 0xc00000, 0},
        {"plotoption('xyticks','label','legend','math')", 0, 0, 0x2300042},
        {"plotoption('notrlegend')", zem::kErrUnknownOpt, 0, 0},
        {"plotoption('nofullgrid')", zem::kErrUnknownOpt, 0, 0},
        {"plotoption('frame','bogus')", zem::kErrUnknownOpt, 0, 0x80000},
        {"plotoption()", 0, 0x84, 0x84},
        {"plotoption('frame', 3)", zem::kErrWrongType47, 0, 0},
    };
    for (const Case& c : cases) {
        // The framework has already called SetUp once; each turn sets up again so that no option
        // or record of the previous case remains. A failed ASSERT leaves the fixture set up for
        // the framework's own TearDown.
        SetUp();
        ASSERT_EQ(typed("figure"), 0);
        scale().options = c.before;
        EXPECT_EQ(typed(c.command), c.code) << c.command;
        EXPECT_EQ(scale().options, c.after) << c.command;
        TearDown();
    }
    // The last turn tore the fixture down, and the framework will call TearDown once more after
    // the test, so it needs something to take down.
    SetUp();
}

TEST_F(Annotations, PlotOptionGridMarksTheGridAsSetAndFill3dTheCamera) {
    ASSERT_EQ(typed("figure"), 0);
    scale().gridSetByCommand = 0;
    // The flags without the fill bit are the reference for both checks: 'fill3d' may add only that
    // bit and 'nofill3d' may take away only that bit.
    const int64_t camera = scale().cameraFlags & ~orv::kCameraFill;
    ASSERT_EQ(typed("plotoption('grid','fill3d')"), 0);
    EXPECT_EQ(scale().gridSetByCommand, 1);
    EXPECT_EQ(scale().cameraFlags, camera | orv::kCameraFill);
    ASSERT_EQ(typed("plotoption('nofill3d')"), 0);
    EXPECT_EQ(scale().cameraFlags, camera);
}

TEST_F(Annotations, PlotOptionAfterTheFirstDrawChangesNothing) {
    ASSERT_EQ(typed("figure"), 0);
    scale().options = 0;
    // Once the subplot counts as drawn, the command still returns 0 but its words are ignored.
    scale().drawn = 1;
    EXPECT_EQ(typed("plotoption('frame')"), 0);
    EXPECT_EQ(scale().options, 0);
}

TEST_F(Annotations, TwoSubplotStylesInADrawHandlerShareOneCopy) {
    ASSERT_EQ(run("function styled()\n subplotstyle('draw','r');\n plot(1:2);\n"
                  " subplotstyle('plotmargin','Left',6);\nend"),
              0)
        << hostLog().err;
    const int64_t id = newInstance({});
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "F", 1, &pos), 0);
    addHandler(id, orv::kDeclDraw, {}, {}, "styled()");
    // The declarations have to be complete before this call, since it runs the draw handler whose
    // records are read below.
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), id, &data, &length));
    // Subplot start (4 + 1), style copy (4 + 93) and plot record (4 + 13) make 119 words. The
    // second subplotstyle comes after the plot, yet adds no record: it changes the copy already in
    // the list.
    ASSERT_EQ(length, 5 + 97 + 4 + 13);
    EXPECT_EQ(data[5], 81);
    EXPECT_EQ(data[8], 93);
    EXPECT_EQ(data[5 + 97], 1);
    orv::FigureStyle s;
    // The copied style starts after the five words of the subplot start and the four head words of
    // its own record.
    std::memcpy(&s, data + 9, sizeof s);
    // Colours have red in the lowest byte and blue in the third, with 0xff on top, so 'r' is
    // 0xff0000ff and 'b' is 0xffff0000.
    EXPECT_EQ(s.draw.lineColor, 0xff0000ffu);
    EXPECT_EQ(s.plotmargin.Left, 6);
    EXPECT_EQ(s.plotmargin.Right, 1);
    // The figure's own style is untouched.
    const orv::OVInstance* r = orv::findInstance(memory, id);
    EXPECT_EQ(r->style.draw.lineColor, 0xff000000u);
    EXPECT_EQ(r->style.plotmargin.Left, 5);
}

TEST_F(Annotations, SubplotStyleAfterANewSegmentMakesAFreshCopy) {
    ASSERT_EQ(typed("subplot(1,2,1); subplotstyle('draw','r'); subplot(1,2,2); subplotstyle('frame','b')"), 0)
        << hostLog().err;
    const std::vector<double> l = list();
    // The second subplot starts at word 5 + 97 = 102, its style record at 107 and the style itself
    // at 111. The red set in the first subplot must not carry over, as the new copy is taken from
    // the figure's style.
    ASSERT_EQ(l.size(), size_t(5 + 97 + 5 + 97));
    EXPECT_EQ(l[5], 81);
    EXPECT_EQ(l[102], 82);
    EXPECT_EQ(l[107], 81);
    orv::FigureStyle second;
    std::memcpy(&second, l.data() + 111, sizeof second);
    EXPECT_EQ(second.draw.lineColor, 0xff000000u);   // fresh copy of the figure's
    EXPECT_EQ(second.frame.lineColor, 0xffff0000u);  // blue
}

TEST_F(Annotations, SubplotStyleOverflowWritesNothing) {
    ASSERT_EQ(typed("plot(1:2)"), 0);
    const std::vector<double> before = list();
    // The copy takes 4 + 93 = 97 words and is still refused with exactly 97 left: the room has to
    // be larger than the record, a rule the other space tests here follow too.
    limitRoom(97);
    EXPECT_EQ(run("subplotstyle('draw','r')"), orv::kOvPlotOverflow);
    EXPECT_EQ(list(), before);
    EXPECT_TRUE(canariesIntact());
}

TEST_F(Annotations, FigureStyleWithOptionsMarksTheLayoutStale) {
    ASSERT_EQ(typed("figure"), 0);
    scale().marginsStale = 0;
    // Naming a style without giving it any property changes nothing, so the layout stays valid;
    // the Size in the next call is what makes the margins stale.
    ASSERT_EQ(typed("figurestyle('titlefont')"), 0);
    EXPECT_EQ(scale().marginsStale, 0);
    ASSERT_EQ(typed("figurestyle('titlefont','Size',14)"), 0);
    EXPECT_EQ(scale().marginsStale, 1);
    EXPECT_EQ(instance().style.titlefont.fontSize, 14);
    // Options not given fall back to a cleared font: no bold any more.
    EXPECT_EQ(instance().style.titlefont.fontFlags, orv::kFontNoColor);
}

TEST_F(Annotations, FigureStyleInAKeyHandlerNeedsNoSubplot) {
    const int64_t id = newInstance({});
    int64_t pos = 0;
    ASSERT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclFigure, "F", 1, &pos), 0);
    addHandler(id, orv::kDeclDraw, {}, {}, "plot(1:2)");
    addHandler(id, orv::kDeclKeyDown, {}, {}, "figurestyle('draw','r')", "a");
    addHandler(id, orv::kDeclKeyDown, {}, {}, "subplotstyle('draw','r')", "b");
    ASSERT_EQ(orv::initInstance(&memory, id), 0) << hostLog().err;
    // Both key handlers run after the draw handler has finished. figurestyle changes the
    // instance's own style and works there, while subplotstyle is refused with kErrBadContext.
    EXPECT_EQ(orv::runKeydownHandler(&memory, id, 'a'), 0) << hostLog().err;
    EXPECT_EQ(orv::findInstance(memory, id)->style.draw.lineColor, 0xff0000ffu);
    EXPECT_EQ(orv::runKeydownHandler(&memory, id, 'b'), zem::kErrBadContext);
}

// ---------------------------------------------------------------------------
// Labels, ticks and legends

// The records after the subplot start (when there is one) as vectors.
std::vector<std::vector<double>> records(const std::vector<double>& l) {
    // The walk begins at word 0, so a subplot start, being 4 + 1 words, becomes entry 0 itself.
    // After typed("plot(1:2); legend('a')") the plot is therefore entry 1 and the legend entry 2;
    // a list without a subplot start has its first record at entry 0.
    std::vector<std::vector<double>> out;
    size_t p = 0;
    while (p + 4 <= l.size()) {
        const size_t n = size_t(l[p + 3]);
        // A length that runs past the end of the list is cut to what is there, so a damaged record
        // yields a short vector and no read outside the list.
        out.emplace_back(l.begin() + long(p), l.begin() + long(std::min(l.size(), p + 4 + n)));
        p += 4 + n;
    }
    return out;
}

uint64_t packed(const char* text) {
    // Text is stored eight bytes to a word with zeros behind it, so "hello" fills five bytes and
    // leaves three zero. Comparing the bits avoids treating the text as a number.
    uint64_t w = 0;
    std::memcpy(&w, text, std::min<size_t>(8, std::strlen(text)));
    return w;
}

TEST_F(Annotations, LabelsAndTitleLiveInTheSubplotRecord) {
    ASSERT_EQ(typed("label('time','volt','z'); title(repmat('t',1,200))"), 0) << hostLog().err;
    const orv::ScaleRecord& s = scale();
    EXPECT_STREQ(s.axisLabels, "time");
    // The labels stand one after another, each with its end byte: "time" takes 5 bytes, so "volt"
    // starts at 5 and "z" at 10.
    EXPECT_STREQ(s.axisLabels + 5, "volt");
    EXPECT_STREQ(s.axisLabels + 10, "z");
    // The title of 200 characters is cut to 127 without an error.
    EXPECT_EQ(std::strlen(s.title), 127u);
    EXPECT_EQ(typed("label(3)"), zem::kErrWrongType47);
}

TEST_F(Annotations, TicksNameTheYAxisTheyServe) {
    // The option bit 0x200 stays for any y-axis ticks; beside it the record
    // says whether they serve y (1), y2 (2, after altscale(true)) or both.
    struct Case {
        const char* commands;
        uint8_t axes;
        int64_t options;
    };
    const Case cases[] = {
        {"figure; plot(1:3); ticks('y', [0 2])", orv::kExplicitTicksY, 0x200},
        {"figure; plot(1:3); altscale(true); plot(1:3); ticks('y', [0 2])", orv::kExplicitTicksY2,
         0x200},
        {"figure; plot(1:3); altscale(true); ticks(2, [0 2]); altscale(false); ticks('Y', 1)",
         orv::kExplicitTicksY | orv::kExplicitTicksY2, 0x200},
        {"figure; plot(1:3); altscale(true); ticks('x', [0 2])", 0, 0x10},
        {"figure; plot(1:3)", 0, 0},
    };
    // Each command line starts with its own "figure", so the cases need no new SetUp. In the third
    // one ticks(2) marks y2 while altscale is on and ticks('Y') adds y after it is off, which
    // gives both bits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        ASSERT_EQ(typed(c.commands), 0) << hostLog().err;
        EXPECT_EQ(scale().explicitYTicks, c.axes);
        // 0x200 stands for ticks on y and 0x10 for ticks on x, so the mask also shows a bit set
        // for the wrong axis.
        EXPECT_EQ(scale().options & 0x210, c.options);
    }
}

TEST_F(Annotations, TicksAndTickFormatRecords) {
    ASSERT_EQ(typed("figure"), 0);
    scale().options = 0;
    ASSERT_EQ(typed("ticks('y',0:2:10,'a')"), 0) << hostLog().err;
    std::vector<double> l = list();
    // No subplot start, even on an empty list.
    ASSERT_EQ(l.size(), 4u + 11u);
    // After the four head words come the axis (1 for y), the number of ticks and the ticks, the
    // length of the second vector (0 here), the length of the text in bytes and the packed text.
    // That makes 1 + 1 + 6 + 1 + 1 + 1 = 11 payload words; the text word is left out of this
    // comparison.
    const double expected[] = {66, -1, -1, 11, 1, 6, 0, 2, 4, 6, 8, 10, 0, 1};
    for (size_t i = 0; i < 14; ++i) EXPECT_EQ(l[i], expected[i]) << i;
    ASSERT_EQ(run("ticks(1,[1 2],[3;4;5],'lo')"), 0);
    ASSERT_EQ(run("tickformat('X','%5.2f')"), 0);
    l = list();
    const std::vector<std::vector<double>> r = records(l);
    ASSERT_EQ(r.size(), 3u);
    // The axis number 1 is stored as 0, the same as 'x'. The last word is taken from the record
    // itself because the next line compares it by its bits.
    EXPECT_EQ(r[1], (std::vector<double>{66, -1, -1, 10, 0, 2, 1, 2, 3, 3, 4, 5, 2, r[1][13]}));
    EXPECT_EQ(bits(r[1][13]), packed("lo"));
    ASSERT_EQ(r[2].size(), 7u);
    EXPECT_EQ(r[2][4], 0);
    EXPECT_EQ(r[2][5], 5);
    EXPECT_EQ(bits(r[2][6]), packed("%5.2f"));
    EXPECT_EQ(scale().options, 0x210);
    struct Case {
        const char* command;
        int code;
    } cases[] = {
        {"ticks('xy',1:3)", zem::kErrBadArg},      {"ticks('z',1:3)", zem::kErrBadArg},
        {"ticks(3,1:3)", zem::kErrBadArg},         {"ticks('x','ab')", zem::kErrWrongType},
        {"ticks('x',1:3,'a',1:2)", zem::kErrWrongType},
        {"ticks('x',1:3,1:2,4)", zem::kErrWrongType}, {"ticks('x',1:3,{1})", zem::kErrWrongType},
        {"tickformat('x',3)", zem::kErrWrongType},  {"tickformat('q','%g')", zem::kErrBadArg},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.command), c.code) << c.command;
    // None of the refused commands may have added even part of a record.
    EXPECT_EQ(list(), l);
}

TEST_F(Annotations, TicksAndTickFormatSpaceTests) {
    // The space test counts a text by its bytes although it is packed into words. For 'abc' it
    // asks for 3 ticks + 3 bytes + 8 = 14 words, while the record takes 12; a change to the count
    // moves these limits.
    struct Case {
        const char* command;
        int64_t spare;  // the largest room refused
    } cases[] = {
        {"ticks('x',1:3,'abc')", 3 + 3 + 8},
        {"ticks('x',1:3,[1 2])", 3 + 2 + 8},
        {"tickformat('x','%g')", 6 + 2},
    };
    for (const Case& c : cases) {
        for (int64_t extra : {0, 1}) {
            // The fixture is renewed for each room size, since the accepted call would otherwise
            // leave its record and the lowered limit to the next case.
            SetUp();
            ASSERT_EQ(typed("plot(1:2)"), 0);
            const std::vector<double> before = list();
            limitRoom(c.spare + extra);
            EXPECT_EQ(run(c.command), extra == 0 ? orv::kOvPlotOverflow : 0) << c.command;
            if (extra == 0) {
                EXPECT_EQ(list(), before) << c.command;
            }
            EXPECT_TRUE(canariesIntact()) << c.command;
            TearDown();
        }
    }
    SetUp();
}

TEST_F(Annotations, LegendCountsLinesAndCyclesStyles) {
    ASSERT_EQ(typed("plot(1:2); legend(sprintf('one\\ntwo\\n'))"), 0) << hostLog().err;
    std::vector<std::vector<double>> r = records(list());
    ASSERT_EQ(r.size(), 3u);
    const std::vector<double>& g = r[2];
    EXPECT_EQ(g[0], 65);
    // Six fixed words, eight words of style for each line and one word of text: "one\ntwo\n" is
    // exactly eight bytes. The newline at its end closes the second line and does not begin a
    // third.
    EXPECT_EQ(g[3], 6 + 16 + 1);
    EXPECT_EQ(g[4], 2);
    EXPECT_EQ(g[5], 8);
    for (int i = 6; i < 10; ++i) EXPECT_EQ(g[size_t(i)], 0);
    // The figure's draw style for both lines.
    EXPECT_EQ(bits(g[11]), uint64_t('_') | 0x100);
    EXPECT_EQ(bits(g[19]), uint64_t('_') | 0x100);
    EXPECT_EQ(bits(g[26]), packed("one\ntwo\n"));
    // Three lines, two styles: 1, 2, 1.
    ASSERT_EQ(run("legend(sprintf('a\\nb\\nc'), 'r,b')"), 0) << hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[3][4], 3);
    // The colour is the third word of a style, thus 12, 20 and 28 for the three lines.
    EXPECT_EQ(bits(r[3][12]), 0xff0000ffu);
    EXPECT_EQ(bits(r[3][20]), 0xffff0000u);
    EXPECT_EQ(bits(r[3][28]), 0xff0000ffu);
    // An empty text writes nothing; the legend is offered among the options.
    const size_t size = list().size();
    ASSERT_EQ(run("legend('')"), 0);
    EXPECT_EQ(list().size(), size);
    EXPECT_EQ(scale().optionAvailability & 0x1200000, 0x1200000);
    EXPECT_EQ(typed("legend({1})"), zem::kErrWrongType);
    EXPECT_EQ(typed("title(3)"), zem::kErrWrongType47);
}

TEST_F(Annotations, LegendOnAnEmptyListStartsTheSubplot) {
    ASSERT_EQ(typed("legend('a')"), 0) << hostLog().err;
    const std::vector<double> l = list();
    // Unlike ticks, a legend needs a subplot to stand in, so the five words of the subplot start
    // come before its own 19.
    ASSERT_EQ(l.size(), 5u + 4u + 6u + 8u + 1u);
    EXPECT_EQ(l[0], 82);
    EXPECT_EQ(l[5], 65);
}

TEST_F(Annotations, LegendNextToAFullListLeavesWhatFollowsIt) {
    // A record of one line and one byte takes 4 + 6 + 8 + 1 = 19 words.
    for (int64_t spare : {1, 8, 18, 19}) {
        SetUp();
        ASSERT_EQ(typed("plot(1:2)"), 0);
        const std::vector<double> before = list();
        // With 1 and 8 words left the record does not come near to fitting, with 18 one word is
        // lacking and 19 is its exact size, which is refused as well.
        limitRoom(spare);
        EXPECT_EQ(run("legend('a')"), orv::kOvPlotOverflow) << spare;
        EXPECT_EQ(list(), before) << spare;
        EXPECT_TRUE(canariesIntact()) << spare;
        TearDown();
    }
    SetUp();
    ASSERT_EQ(typed("plot(1:2)"), 0);
    limitRoom(20);
    EXPECT_EQ(run("legend('a')"), 0);
    EXPECT_TRUE(canariesIntact());
}

// ---------------------------------------------------------------------------
// Text and math

// The bytes of a packed text starting at word p of a record.
std::string unpacked(const std::vector<double>& r, size_t p, size_t length) {
    std::string out(length, '\0');
    // The length is rounded up to whole words, so 10 bytes need 2. If the record is shorter than
    // that, the result stays zero bytes and the caller's comparison fails instead of reading past
    // the end.
    if (length > 0 && p + (length + 7) / 8 <= r.size()) std::memcpy(out.data(), r.data() + p, length);
    return out;
}

TEST_F(Annotations, TextRecords) {
    ASSERT_EQ(typed("text('hello')"), 0) << hostLog().err;
    std::vector<std::vector<double>> r = records(list());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], (std::vector<double>{60, -1, -1, 2, 5, r[1][5]}));
    EXPECT_EQ(bits(r[1][5]), packed("hello"));
    // Positioned: the default font record, the text, back to the font.
    ASSERT_EQ(run("text(1,2,'abc')"), 0);
    r = records(list());
    ASSERT_EQ(r.size(), 5u);
    // The payload holds size, flags, colour and the length of the font name; all but the flags and
    // the colour are 0, as no font was given.
    EXPECT_EQ(r[2], (std::vector<double>{79, -1, -1, 4, 0, 0x40, double(0xFF000000u), 0}));
    EXPECT_EQ(r[3], (std::vector<double>{61, -1, -1, 6, 1, 2, 0, 0, 3, r[3][9]}));
    EXPECT_EQ(bits(r[3][9]), packed("abc"));
    EXPECT_EQ(r[4], (std::vector<double>{80, -1, -1, 0}));
    // The position of a text widens the axis limits just as data does.
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 2);
    // Justification, a named font and a 3-D position with an id.
    ASSERT_EQ(run("text(4,5,6,'abc','lt',Font='Serif',Bold=true, id=9)"), 0) << hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[5][4], 0);
    EXPECT_EQ(r[5][5], 0x41);  // bold, no colour given
    // The name follows size, flags and colour at word 7 and is stored with its end byte, hence six
    // bytes for "Serif".
    EXPECT_EQ(unpacked(r[5], 7, 6), std::string("Serif\0", 6));
    // The id given by name goes into the second head word, where records without one have -1. The
    // 3-D record has z in its third payload word, followed by a single word of justification, 5
    // for 'lt'.
    EXPECT_EQ(r[6], (std::vector<double>{63, 9, -1, 6, 4, 5, 6, 5, 3, r[6][9]}));
    EXPECT_EQ(scale().is3D, 1);
}

TEST_F(Annotations, TextArgumentErrors) {
    struct Case {
        const char* command;
        int code;
    } cases[] = {
        {"text(1,2)", zem::kErrTooManyArgin},
        {"text(1,2,'a','q')", zem::kErrWrongType},
        {"text(1,2,'a','ltb')", zem::kErrWrongType},
        {"text(1,2,'a',3)", zem::kErrWrongType},
        {"text(1,2,3,'a','l',6)", zem::kErrTooManyArgin},
        {"text(1,2,'a',foo=1)", zem::kErrUnknownNamedArg},
        {"text(1,2,{1})", zem::kErrWrongType},
        {"text([1 2],2,'a')", zem::kErrNonScalarArg},
        {"text(1,2,3,'a','rb')", 0},
        {"text(1,2,'a','B')", 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed("figure"), 0);
        EXPECT_EQ(typed(c.command), c.code) << c.command;
        if (c.code != 0) {
            // A refused call must not even leave the subplot start, so the arguments have to be
            // checked before the first write.
            EXPECT_TRUE(list().empty()) << c.command;
        }
        TearDown();
    }
    SetUp();
}

TEST_F(Annotations, MathStoresMathML) {
    ASSERT_EQ(typed("math(1,2,'<mi>x</mi>', debug=true)"), 0) << hostLog().err;
    std::vector<std::vector<double>> r = records(list());
    ASSERT_EQ(r.size(), 2u);
    const std::vector<double>& m = r[1];
    // This keeps the head comparison below within the record; unpacked() checks the text length by
    // itself.
    ASSERT_GE(m.size(), 12u);
    EXPECT_EQ(m[0], 62);
    // From word 4 on: x, y, two zero words, the font size, the colour, the debug flag and the
    // number of text bytes, 10 for "<mi>x</mi>".
    const std::vector<double> head = {1, 2, 0, 0, 0, double(0xFF000000u), 1, 10};
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(m[4 + i], head[i]) << i;
    EXPECT_EQ(unpacked(m, 12, 10), "<mi>x</mi>");
    // TeX after leading blanks: converted.
    ASSERT_EQ(run("math(1,2,3, sprintf(' \\t$x$'), fontset('Size', 12))"), 0) << hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[2][0], 64);
    // The z value takes one of the two words that are zero in the flat record, so size and text
    // length stay at words 8 and 11 in both kinds.
    EXPECT_EQ(r[2][8], 12);
    const std::string mathml = unpacked(r[2], 12, size_t(r[2][11]));
    EXPECT_NE(mathml.find("<mi>x</mi>"), std::string::npos) << mathml;
    EXPECT_EQ(mathml.find('$'), std::string::npos) << mathml;
    // Rejected TeX: "tex:mathml", nothing written.
    const std::vector<double> before = list();
    // The braces are not closed, so the conversion fails. Only a nonzero code is expected here;
    // the message is checked next.
    EXPECT_NE(run("math(1,2,'$\\frac{$')"), 0);
    EXPECT_NE(hostLog().err.find("Cannot convert from TeX to MathML"), std::string::npos)
        << hostLog().err;
    EXPECT_EQ(list(), before);
}

TEST_F(Annotations, TextSpaceCountsEveryRecordOfTheCall) {
    // 79 (4 + 3 + 1) + 61 (4 + 5 + 1) + 80 (4) = 22 words.
    for (int64_t spare : {0, 21, 22}) {
        SetUp();
        ASSERT_EQ(typed("plot(1:2)"), 0);
        const std::vector<double> before = list();
        // The three records are judged together: with 21 words left the font and the text would
        // fit (8 + 10 = 18) but the font reset would not, and then none of them may be written.
        limitRoom(spare);
        EXPECT_EQ(run("text(1,2,'abc')"), orv::kOvPlotOverflow) << spare;
        EXPECT_EQ(list(), before) << spare;
        EXPECT_TRUE(canariesIntact()) << spare;
        TearDown();
    }
    SetUp();
    ASSERT_EQ(typed("plot(1:2)"), 0);
    limitRoom(23);
    EXPECT_EQ(run("text(1,2,'abc')"), 0);
    EXPECT_TRUE(canariesIntact());
}

// ---------------------------------------------------------------------------
// Grids

TEST_F(Annotations, ZgridInAnEmptyFigureWritesTheWholeGrid) {
    ASSERT_EQ(typed("figure"), 0);
    scale().options = 0;
    scale().gridSetByCommand = 0;
    ASSERT_EQ(typed("zgrid"), 0) << hostLog().err;
    const std::vector<double> l = list();
    // The subplot start is followed by a single record of 4 + 4 words for the whole grid, its
    // payload being just the line style.
    ASSERT_EQ(l.size(), 5u + 8u);
    EXPECT_EQ(l[0], 82);
    EXPECT_EQ(l[5], 49);
    EXPECT_EQ(l[6], -1);
    EXPECT_EQ(l[7], -1);
    EXPECT_EQ(l[8], 4);
    EXPECT_EQ(l[9], 0);
    EXPECT_EQ(bits(l[10]), uint64_t('n'));
    EXPECT_EQ(bits(l[11]), 0xFFC0C0C0u);
    EXPECT_EQ(bits(l[12]), 0xFFFFFFFFu);
    // With no data in the figure the grid brings its own limits, a little wider than the unit
    // circle.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -1.1);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 1.1);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], -1.1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 1.1);
    EXPECT_EQ(scale().options, 0x20000);
    // All three grid choices (0x10000, 0x20000 and 0x40000) are offered, though only 'grid' is
    // switched on.
    EXPECT_EQ(scale().optionAvailability, 0x70000);
    EXPECT_EQ(scale().gridSetByCommand, 1);
    // Switched on once: a later choice of the user stays.
    scale().options = 0x10000;
    // gridSetByCommand is still 1 from the first call, so this one adds its grid but leaves the
    // 'nogrid' choice alone.
    ASSERT_EQ(typed("zgrid"), 0);
    EXPECT_EQ(scale().options, 0x10000);
}

TEST_F(Annotations, GridLinesAndTheirOrder) {
    struct Case {
        const char* command;
        int code;
        std::vector<double> kindsAndValues;  // kind, value (NaN: whole grid)
    } cases[] = {
        {"zgrid([0.2 0.5],0.4)", 0, {53, 0.4, 54, 0.2, 54, 0.5}},
        {"sgrid([0.3;0.6])", 0, {56, 0.3, 56, 0.6}},
        {"ngrid(1)", 0, {59, 1}},
        {"hgrid('r')", 0, {51, -1}},
        {"ngrid(1,2)", zem::kErrTooManyArgin, {}},
        {"hgrid(1)", zem::kErrTooManyArgin, {}},
        {"zgrid(1,2,3)", zem::kErrTooManyArgin, {}},
        {"zgrid({})", zem::kErrWrongType, {}},
        {"zgrid({0.5})", zem::kErrWrongType, {}},
        {"zgrid([])", 0, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(typed(c.command), c.code) << c.command << hostLog().err;
        std::vector<double> got;
        const std::vector<std::vector<double>> r = records(list());
        // Entry 0 is the subplot start and is passed over; a refused command leaves no entries at
        // all, and the loop does not run.
        for (size_t i = 1; i < r.size(); ++i) {
            got.push_back(r[i][0]);
            // A single line has five payload words with its value in the last, word 8; a whole
            // grid has four and is noted as -1. For zgrid([0.2 0.5],0.4) this gives the line of
            // the second argument first (53, 0.4), then the two of the first. An empty vector
            // draws no line and does not fall back to the whole grid.
            got.push_back(r[i][3] == 5 ? r[i][8] : -1);
        }
        EXPECT_EQ(got, c.kindsAndValues) << c.command;
        TearDown();
    }
    SetUp();
}

TEST_F(Annotations, GridStylesAndDefaultExtents) {
    ASSERT_EQ(typed("sgrid(0.5, 'r')"), 0) << hostLog().err;
    std::vector<std::vector<double>> r = records(list());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1][0], 56);
    EXPECT_EQ(bits(r[1][6]), 0xFF0000FFu);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 0.001);
    // The figure's grid style is the default; property pairs are accepted.
    ASSERT_EQ(typed("figurestyle('grid','b'); hgrid('LineWidth', 3)"), 0) << hostLog().err;
    r = records(list());
    ASSERT_EQ(r.size(), 3u);
    // A line width is stored in millionths, so 3 becomes 3e6. The pair changes only the width, and
    // the blue of the figure's grid style remains.
    EXPECT_EQ(r[2][4], 3e6);
    EXPECT_EQ(bits(r[2][6]), 0xFFFF0000u);
    // Starting afresh drops the limits left by the earlier grids; otherwise ngrid would not get
    // its default extent.
    SetUp();
    ASSERT_EQ(typed("ngrid"), 0);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], -2 * 3.14159265358979323846);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 0);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 0.1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 2);
    // Limits that data already set get no default extent.
    SetUp();
    ASSERT_EQ(typed("plot([3 4],[5 6]); zgrid"), 0);
    // The plot spans x from 3 to 4 and y from 5 to 6, and the grid must not widen this to its own
    // -1.1 to 1.1.
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 3);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 6);
}

TEST_F(Annotations, GridSpaceTests) {
    struct Case {
        const char* command;
        int64_t spare;  // the largest room refused
    } cases[] = {{"zgrid", 8}, {"zgrid([0.1 0.2])", 18}, {"ngrid([1 2 3])", 27}};
    for (const Case& c : cases) {
        for (int64_t extra : {0, 1}) {
            SetUp();
            ASSERT_EQ(typed("plot(1:2)"), 0);
            const std::vector<double> before = list();
            limitRoom(c.spare + extra);
            EXPECT_EQ(run(c.command), extra == 0 ? orv::kOvPlotOverflow : 0) << c.command;
            if (extra == 0) {
                EXPECT_EQ(list(), before) << c.command;
            }
            EXPECT_TRUE(canariesIntact()) << c.command;
            TearDown();
        }
    }
    SetUp();
}

}  // namespace
