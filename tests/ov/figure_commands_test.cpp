// Figure commands: name look-up, enabling, check marks and their actions on
// the selected subplots.

#include "layout_fixture.h"
#include "ov/figure_commands.h"
#include "ov/figure_options.h"

namespace {

using ov_test::OVLayoutTest;
using ov_test::SectionWriter;

// Looks up figure commands by name and checks when they are enabled, when they are checked and
// what they change. The look-up gives a code, 0 for an unknown name, which then goes with the
// instance id to the functions that tell the state or run the command. giveScale puts limits and
// scale factors into a subplot, and tests of several subplots set the grid first, then the scales
// and the selection. The state lies in the scale records, in the instance and, for the action
// mode, in memory shared by the instances.
void giveScale(orv::ScaleRecord& s) {
    s.hasScale = 1;
    // All values are positive, as a logarithmic scale needs. The limits have to be set before the
    // factors are computed from them.
    const double x[2] = {1, 10}, y[2] = {1, 10};
    orv::extendLimitsFromData(s, x, y, nullptr, 2);
    orv::computeScaleFactors(s, false, 0);
}

TEST(FigureCommandLookup, NamesAndTheLayoutForm) {
    struct Case {
        const char* text;
        int64_t length;  // -1: NUL-terminated
        int64_t code;
    };
    // Names must match in full, regardless of case: scale/log and a counted trailing space give 0.
    // For layouts the code is 43 + 5 * rows + columns, so 1x1 is 49, 2x3 is 56 and 4x4 is 67; the
    // x must be lower case, and 0 or 5 rows give 0.
    const Case cases[] = {
        {"SCALE/LOG-X", 11, 18},
        {"scale/log-x ", 12, 0},
        {"scale/log-x", -1, 18},
        {"scale/log", 9, 0},
        {"file/reset", 10, 1},
        {"Action/Zoom-X", 13, 5},
        {"grid/basic", 10, 35},
        {"layout/free", 11, 69},
        {"layout/2x3", 10, 56},
        {"LAYOUT/1x1", 10, 49},
        {"layout/4x4", 10, 67},
        {"layout/2X3", 10, 0},
        {"layout/0x3", 10, 0},
        {"layout/5x1", 10, 0},
        {"layout/2x3", -1, 0},  // the layout form needs a length
        {"layout/2x", 9, 0},
        {"", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::lookupFigureCommand(c.text, c.length), c.code) << c.text;
    }
}

class FigureCommandTest : public OVLayoutTest {
protected:
    // The layout commands and the sandbox command stay disabled until this has been called.
    void withFigure() {
        SectionWriter w;
        w.figure("F");
        w.draw();
        install(w);
    }
    // The name counts as NUL-terminated, so layout/2x3 would give 0 here; tests pass such names
    // with a length or use the code.
    int64_t code(const char* name) { return orv::lookupFigureCommand(name, -1); }
    bool enabled(const char* name) { return orv::isFigureCommandEnabled(&memory, id, code(name)); }
    // mixed tells that the selected subplots differ, and then the command counts as not checked.
    bool checked(const char* name, bool* mixed = nullptr) {
        return orv::isFigureCommandChecked(&memory, id, code(name), mixed);
    }
    // A disabled command returns 0 too, so the state has to be checked as well.
    int execute(const char* name) { return orv::executeFigureCommand(&memory, id, code(name)); }
};

TEST_F(FigureCommandTest, LayoutCommandSetsTheGridOnlyWithFigures) {
    // Without figure declarations the layout commands are disabled.
    EXPECT_FALSE(orv::isFigureCommandEnabled(&memory, id, orv::lookupFigureCommand("layout/2x3", 10)));
    EXPECT_FALSE(enabled("file/reset"));
    // Cleared so that the check below can show that the refused command set no bit.
    inst()->flags = 0;
    EXPECT_EQ(orv::executeFigureCommand(&memory, id, 56), 0);
    EXPECT_EQ(inst()->gridRows, 1);
    EXPECT_EQ(inst()->flags, 0);  // a disabled command does nothing at all
    withFigure();
    ASSERT_TRUE(orv::isFigureCommandEnabled(&memory, id, 56));
    EXPECT_EQ(orv::executeFigureCommand(&memory, id, 56), 0);
    EXPECT_EQ(inst()->gridRows, 2);
    EXPECT_EQ(inst()->gridCols, 3);
    EXPECT_NE(inst()->flags & orv::kInstStateChanged, 0);
    EXPECT_TRUE(orv::isFigureCommandChecked(&memory, id, 56, nullptr));
    EXPECT_FALSE(orv::isFigureCommandChecked(&memory, id, 57, nullptr));
    // Reset: enabled with a section, marks the initialisation pending.
    EXPECT_TRUE(enabled("file/reset"));
    EXPECT_EQ(execute("file/reset"), 0);
    EXPECT_NE(inst()->flags & orv::kInstInitPending, 0);
    EXPECT_FALSE(checked("file/reset"));
}

TEST_F(FigureCommandTest, LogScaleOnAMixedSelection) {
    orv::setSubplotGrid(&memory, id, 1, 2);
    giveScale(sub(0).scale);
    giveScale(sub(1).scale);
    // The mask 0x13 includes 0x1, the bit that the command toggles.
    sub(0).scale.userScaleFlagMask = 0x13;
    sub(1).scale.userScaleFlagMask = 0x13;
    sub(0).scale.scaleFlags = orv::kScaleLogX;
    // One bit for each subplot: 0x3 selects 0 and 1.
    inst()->selection = 0x3;
    ASSERT_TRUE(enabled("scale/log-x"));
    bool mixed = false;
    EXPECT_FALSE(checked("scale/log-x", &mixed));
    EXPECT_TRUE(mixed);
    // The common flags lack 0x1, so the toggle sets it in both.
    EXPECT_EQ(execute("scale/log-x"), 0);
    EXPECT_EQ(sub(0).scale.scaleFlags & 0x1, 0x1);
    EXPECT_EQ(sub(1).scale.scaleFlags & 0x1, 0x1);
    EXPECT_TRUE(checked("scale/log-x", &mixed));
    EXPECT_FALSE(mixed);
    // The bit is now common to both, so the same command clears it.
    EXPECT_EQ(execute("scale/log-x"), 0);
    EXPECT_EQ(sub(0).scale.scaleFlags & 0x1, 0);
    EXPECT_EQ(sub(1).scale.scaleFlags & 0x1, 0);
}

TEST_F(FigureCommandTest, GridStyleCommandsStepAwayFromTheCommonStyle) {
    orv::setSubplotGrid(&memory, id, 1, 2);
    giveScale(sub(0).scale);
    giveScale(sub(1).scale);
    inst()->selection = 0x3;
    // The plot commands that draw grids offer the styles.
    sub(0).scale.optionAvailability |= orv::kOptionGridStyles;
    sub(1).scale.optionAvailability |= orv::kOptionGridStyles;
    struct Case {
        int64_t before;  // grid style of both subplots
        const char* command;
        int64_t after;
        bool checked;  // before the command
    };
    // 0x10000 is no grid, 0x20000 basic and 0x40000 full. A command sets its style or, if both
    // subplots have it already, steps away: full and no go to basic, basic goes to no.
    const Case cases[] = {
        {0x20000, "grid/basic", 0x10000, true},  // all basic: no grid
        {0x10000, "grid/basic", 0x20000, false},
        {0x10000, "grid/no", 0x20000, true},     // already none: basic
        {0x20000, "grid/no", 0x10000, false},
        {0x40000, "grid/full", 0x20000, true},   // already full: basic
        {0x10000, "grid/full", 0x40000, false},
    };
    for (const Case& c : cases) {
        // Swaps the three style bits in 0x70000 and leaves the other options alone.
        for (int64_t k = 0; k < 2; ++k) sub(k).scale.options = (sub(k).scale.options & ~0x70000) | c.before;
        ASSERT_TRUE(enabled(c.command)) << c.command;
        EXPECT_EQ(checked(c.command), c.checked) << c.command << " from " << c.before;
        EXPECT_EQ(execute(c.command), 0);
        EXPECT_EQ(sub(0).scale.options & 0x70000, c.after) << c.command << " from " << c.before;
        EXPECT_EQ(sub(1).scale.options & 0x70000, c.after) << c.command << " from " << c.before;
    }
}

TEST_F(FigureCommandTest, GridStylesNeedAPlotThatOffersThem) {
    giveScale(sub(0).scale);
    // Clears this one bit; grid/x does not depend on it and stays enabled.
    sub(0).scale.optionAvailability &= ~orv::kOptionGridStyles;
    EXPECT_FALSE(enabled("grid/basic"));
    EXPECT_TRUE(enabled("grid/x"));
}

TEST_F(FigureCommandTest, OptionTogglesAndTheirMixedState) {
    orv::setSubplotGrid(&memory, id, 1, 2);
    giveScale(sub(0).scale);
    giveScale(sub(1).scale);
    inst()->selection = 0x3;
    // On in subplot 0 and off in 1: the first command turns the frame on in both, the second turns
    // it off again.
    sub(0).scale.options |= orv::kOptionFrame;
    sub(1).scale.options &= ~orv::kOptionFrame;
    bool mixed = false;
    ASSERT_TRUE(enabled("figure/frame"));
    EXPECT_FALSE(checked("figure/frame", &mixed));
    EXPECT_TRUE(mixed);
    EXPECT_EQ(execute("figure/frame"), 0);
    EXPECT_NE(sub(0).scale.options & orv::kOptionFrame, 0);
    EXPECT_NE(sub(1).scale.options & orv::kOptionFrame, 0);
    EXPECT_TRUE(checked("figure/frame", &mixed));
    EXPECT_FALSE(mixed);
    EXPECT_EQ(execute("figure/frame"), 0);
    EXPECT_EQ(sub(0).scale.options & orv::kOptionFrame, 0);
    // Grid along x: a plain toggle of 0x4.
    const int64_t x = sub(0).scale.options & orv::kOptionXGrid;
    EXPECT_EQ(execute("grid/x"), 0);
    EXPECT_EQ(sub(0).scale.options & orv::kOptionXGrid, x ^ orv::kOptionXGrid);
}

TEST_F(FigureCommandTest, ScaleSyncNeedsSeveralSubplots) {
    orv::setSubplotGrid(&memory, id, 1, 2);
    giveScale(sub(0).scale);
    giveScale(sub(1).scale);
    inst()->selection = 0x1;
    // Joining scales takes at least two selected subplots, and here there is one.
    EXPECT_FALSE(enabled("scale-sync/x"));
    EXPECT_FALSE(enabled("scale-sync/xy"));
    EXPECT_FALSE(enabled("scale-sync/no"));  // the one selected is not synchronised
    // A check mark shows the present state, so a command can be checked and yet disabled.
    EXPECT_TRUE(checked("scale-sync/no"));
    inst()->selection = 0x3;
    ASSERT_TRUE(enabled("scale-sync/x"));
    EXPECT_EQ(execute("scale-sync/x"), 0);
    EXPECT_EQ(sub(0).syncMode, 2);
    EXPECT_EQ(sub(1).syncMode, 2);
    EXPECT_TRUE(checked("scale-sync/x"));
    EXPECT_FALSE(checked("scale-sync/no"));
    // One synchronised subplot alone may be taken out of its group.
    inst()->selection = 0x1;
    EXPECT_FALSE(enabled("scale-sync/x"));
    EXPECT_TRUE(enabled("scale-sync/no"));
    EXPECT_TRUE(enabled("scale-sync/select"));
}

TEST_F(FigureCommandTest, DisabledCommandsDoNothing) {
    withFigure();
    // With the flags at 0, the checks below show that a refused command does not even mark the
    // instance as changed.
    inst()->flags = 0;
    // No idle handler: disabled.
    EXPECT_FALSE(enabled("ov/idle-processing"));
    EXPECT_EQ(execute("ov/idle-processing"), 0);
    EXPECT_EQ(inst()->idleState, 0);
    // Nothing 3-D is selected.
    EXPECT_FALSE(enabled("3d/perspective"));
    EXPECT_EQ(execute("3d/perspective"), 0);
    EXPECT_EQ(inst()->flags, 0);
    // An unknown code is never enabled.
    EXPECT_FALSE(orv::isFigureCommandEnabled(&memory, id, 4));
    EXPECT_EQ(orv::executeFigureCommand(&memory, id, 4), 0);
    EXPECT_EQ(inst()->flags, 0);
    // No instance of that id.
    EXPECT_FALSE(orv::isFigureCommandEnabled(&memory, id + 7, 2));
    EXPECT_EQ(orv::executeFigureCommand(&memory, id + 7, 2), 0);
}

TEST_F(FigureCommandTest, ActionModesAreApplicationWide) {
    int64_t other = -1;
    // Needed to see that the mode reaches instances other than the one given to the command.
    ASSERT_EQ(orv::createInstance(&memory, &other), 0);
    orv::findInstance(memory, other)->flags = 0;
    inst()->flags = 0;
    struct Case {
        const char* name;
        int64_t mode;
    };
    const Case cases[] = {{"action/zoom", 2}, {"action/zoom-x", 3}, {"action/drag", 4},
                          {"action/select", 5}, {"action/manipulate", 1}};
    for (const Case& c : cases) {
        EXPECT_TRUE(enabled(c.name));
        EXPECT_EQ(execute(c.name), 0);
        EXPECT_EQ(memory->actionMode, c.mode) << c.name;
        EXPECT_TRUE(checked(c.name)) << c.name;
        // Picks a command whose mode is not the current one: zoom for mode 1, manipulate for the
        // others.
        EXPECT_FALSE(checked(c.mode == 1 ? "action/zoom" : "action/manipulate")) << c.name;
    }
    // 0x108 is 0x100 plus 0x8. The instance that took the command has both bits; the other one is
    // checked for 0x100.
    EXPECT_EQ(inst()->flags & 0x108, 0x108);
    EXPECT_EQ(orv::findInstance(memory, other)->flags & 0x100, 0x100);
}

TEST_F(FigureCommandTest, SandboxAndFreeLayout) {
    EXPECT_FALSE(enabled("ov/sandbox"));
    withFigure();
    EXPECT_TRUE(enabled("ov/sandbox"));
    EXPECT_FALSE(checked("ov/sandbox"));
    EXPECT_EQ(execute("ov/sandbox"), 0);
    EXPECT_TRUE(checked("ov/sandbox"));
    // With this grid layout/2x1 would be checked, were the layout not free.
    orv::setSubplotGrid(&memory, id, 2, 1);
    EXPECT_FALSE(checked("layout/free"));
    EXPECT_EQ(execute("layout/free"), 0);
    EXPECT_TRUE(inst()->freeLayout);
    EXPECT_TRUE(checked("layout/free"));
    EXPECT_FALSE(checked("layout/fixed"));
    EXPECT_FALSE(orv::isFigureCommandChecked(&memory, id, orv::lookupFigureCommand("layout/2x1", 10),
                                             nullptr));  // the grid is free now
    EXPECT_EQ(execute("layout/fixed"), 0);
    EXPECT_TRUE(checked("layout/fixed"));
}

}  // namespace
