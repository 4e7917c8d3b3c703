// Figure options of the selected subplots.

#include "layout_fixture.h"
#include "ov/figure_options.h"

namespace {

using ov_test::OVLayoutTest;

// A subplot with a scale showing data from x0 to x1 and y0 to y1.
void giveScale(orv::ScaleRecord& s, double x0, double x1, double y0, double y1) {
    // The limits must be in place before computeScaleFactors, which derives the data-to-pixel
    // factors from them. Two corner points are enough to span both ranges.
    s.hasScale = 1;
    const double x[2] = {x0, x1}, y[2] = {y0, y1};
    orv::extendLimitsFromData(s, x, y, nullptr, 2);
    orv::computeScaleFactors(s, false, 0);
}

TEST_F(OVLayoutTest, SettersWithoutSelectionChangeNothing) {
    orv::setSubplotGrid(&memory, id, 2, 2);
    for (int64_t k = 0; k < 4; ++k) {
        giveScale(sub(k).scale, 0, 10, 0, 10);
        // The mask leaves bits 0, 1 and 4 open to change, so the request for 0x3 below would show
        // up in scaleFlags. If the flags stay 0, that is due to the empty selection and not to the
        // mask.
        sub(k).scale.userScaleFlagMask = 0x13;
    }
    // Read after the grid and scales are set up, so only an undo level added by the setters below
    // could raise it.
    const int64_t level = undoCurrent();
    // Subplot 0 stands for all four here, as the final loop compares every subplot's options with
    // this one value.
    const int64_t options = sub(0).scale.options;
    orv::setScaleFlagsOfSelection(&memory, id, 0x3);
    orv::setSubplotOptionsOfSelection(&memory, id, orv::kOptionFrame, 0);
    orv::toggleScaleLock(&memory, id);
    orv::toggleOverviewLock(&memory, id);
    orv::zoomSelectedSubplots(&memory, id, 2, 2);
    orv::setScaleSyncOfSelection(&memory, id, 2);
    orv::setAutoTarget(&memory, id, false);
    orv::setPerspective(&memory, id, false);
    EXPECT_EQ(undoCurrent(), level);
    for (int64_t k = 0; k < 4; ++k) {
        EXPECT_EQ(sub(k).scale.scaleFlags, 0) << k;
        EXPECT_EQ(sub(k).scale.options, options) << k;
        EXPECT_EQ(sub(k).syncMode, 1) << k;
        EXPECT_EQ(sub(k).scale.axisMode[orv::kAxisX], orv::kAxisFromData) << k;
    }
    // Starting at -1 shows that the getter really writes 0 when nothing is selected. Results the
    // caller does not want are passed as nullptr.
    int64_t common = -1;
    orv::getScaleFlagsOfSelection(&memory, id, &common, nullptr, nullptr);
    EXPECT_EQ(common, 0);
    EXPECT_EQ(orv::getScaleSyncOfSelection(&memory, id, nullptr, nullptr), 1);
}

TEST_F(OVLayoutTest, TheOneSubplotOfASingleCellCountsAsSelected) {
    orv::setSubplotGrid(&memory, id, 1, 1);
    inst()->selection = 0;
    sub(0).scale.userScaleFlagMask = 0x2;
    const int64_t level = undoCurrent();
    // Only the bits the user may change take the requested values.
    orv::setScaleFlagsOfSelection(&memory, id, 0x3);
    // The request 0x3 masked with 0x2 leaves 0x2, which is kScaleLogY. Bit 0 keeps its old value
    // of 0.
    EXPECT_EQ(sub(0).scale.scaleFlags, orv::kScaleLogY);
    EXPECT_EQ(undoCurrent(), level + 1);
    // Both 0x100 and 0x2 must be set in the instance flags after the change; other bits are left
    // open.
    EXPECT_EQ(inst()->flags & 0x102, 0x102);
    int64_t common = 0, changeable = 0;
    orv::getScaleFlagsOfSelection(&memory, id, &common, &changeable, nullptr);
    EXPECT_EQ(common, orv::kScaleLogY);
    EXPECT_EQ(changeable, 0x2);
}

TEST_F(OVLayoutTest, LockingOptionsAndSynchronisation) {
    orv::setSubplotGrid(&memory, id, 2, 2);
    // The x ranges are far apart, 0 to 10 against 100 to 200, so the equal ranges checked after
    // synchronising cannot come about by chance.
    giveScale(sub(0).scale, 0, 10, 0, 10);
    giveScale(sub(2).scale, 100, 200, 0, 1);
    sub(0).handlers[orv::kHandlerDraw] = 20;
    sub(2).handlers[orv::kHandlerDraw] = 20;
    // Bit k of the selection stands for subplot k, so 0x5 selects subplots 0 and 2.
    inst()->selection = 0x5;
    // One locked, one not: the toggle locks both.
    for (int64_t& m : sub(0).scale.axisMode) m = orv::kAxisByUser;
    bool mixed = false;
    EXPECT_FALSE(orv::isScaleLockedInSelection(&memory, id, &mixed));
    EXPECT_TRUE(mixed);
    EXPECT_TRUE(orv::canLockScale(&memory, id));
    orv::toggleScaleLock(&memory, id);
    EXPECT_TRUE(orv::isScaleLockedInSelection(&memory, id, &mixed));
    EXPECT_FALSE(mixed);
    // With both locked, the second toggle unlocks them. The axis then is in kAxisByCommand and
    // does not return to kAxisFromData, the mode the first test finds after giveScale.
    orv::toggleScaleLock(&memory, id);
    EXPECT_EQ(sub(2).scale.axisMode[orv::kAxisX], orv::kAxisByCommand);

    // A subplot without title reports the label option off.
    orv::setSubplotOptionFlags(sub(0).scale, orv::kOptionLabel, orv::kOptionLabel);
    orv::setSubplotOptionFlags(sub(2).scale, orv::kOptionLabel, orv::kOptionLabel);
    orv::setSubplotTitle(sub(2), "T", 1);
    int64_t common = 0, differing = 0;
    orv::getSubplotOptionsOfSelection(&memory, id, &common, nullptr, &differing);
    // Both records have the label bit set, but only subplot 2 has a title. The bit counts as off
    // for subplot 0, so it moves from the common options to the differing ones.
    EXPECT_EQ(common & orv::kOptionLabel, 0);
    EXPECT_NE(differing & orv::kOptionLabel, 0);

    // x synchronisation of subplots 0 and 2: one new group, and subplot 2
    // shows subplot 0's x range.
    orv::setScaleSyncOfSelection(&memory, id, 2);
    EXPECT_EQ(sub(0).syncMode, 2);
    EXPECT_EQ(sub(2).syncMode, 2);
    EXPECT_EQ(sub(0).syncGroup, sub(2).syncGroup);
    double a0, a1, b0, b1;
    // The two visible ranges are compared with each other and not with 0 and 10, so the check does
    // not depend on how the limits relate to the data.
    orv::getVisibleXRange(sub(0).scale, &a0, &a1);
    orv::getVisibleXRange(sub(2).scale, &b0, &b1);
    EXPECT_NEAR(b0, a0, 1e-9);
    EXPECT_NEAR(b1, a1, 1e-9);
    int64_t applicable = 0;
    EXPECT_EQ(orv::getScaleSyncOfSelection(&memory, id, &applicable, nullptr), 2);
    EXPECT_EQ(applicable, 0xf);
    inst()->selection = 0x4;
    orv::selectSyncedSubplots(&memory, id);
    EXPECT_EQ(inst()->selection, 0x4);  // members before the first selected stay out
    // Starting from subplot 0, the later group member 2 is added: 0x1 becomes 0x5.
    inst()->selection = 0x1;
    orv::selectSyncedSubplots(&memory, id);
    EXPECT_EQ(inst()->selection, 0x5);

    orv::selectAllSubplots(&memory, id, true);
    EXPECT_EQ(inst()->selection, 0xf);
    // With this option set, the call that would clear the selection has no effect either, and all
    // four bits stay.
    inst()->uiOptions = orv::kUiNoSelectAll;
    orv::selectAllSubplots(&memory, id, false);
    EXPECT_EQ(inst()->selection, 0xf);
}

TEST_F(OVLayoutTest, IdleProcessingAndCentredLabels) {
    EXPECT_FALSE(orv::hasIdleHandler(&memory, id));
    ov_test::SectionWriter w;
    std::vector<int64_t> p;
    ov_test::SectionWriter::handler(p);
    w.record(46, p);
    install(w);
    EXPECT_TRUE(orv::hasIdleHandler(&memory, id));
    // Having a handler is not enough: processing counts as off while the state is 0. Switching it
    // on stores 2, and switching it off stores 0 again.
    inst()->idleState = 0;
    EXPECT_FALSE(orv::isIdleProcessingOn(&memory, id));
    orv::setIdleProcessing(&memory, id, true);
    EXPECT_EQ(inst()->idleState, 2);
    EXPECT_TRUE(orv::isIdleProcessingOn(&memory, id));
    orv::setIdleProcessing(&memory, id, false);
    EXPECT_EQ(inst()->idleState, 0);
    orv::setCenteredLabels(&memory, id, true);
    EXPECT_TRUE(orv::getCenteredLabels(&memory, id));
}

}  // namespace
