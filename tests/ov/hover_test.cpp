// Hover and wheel on subplot records set up by hand: text subplots scroll
// by character heights within their text, cursor codes without figures.

#include "figures/element_kinds.h"
#include "layout_fixture.h"
#include "ov/hover.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "tests/support/recording_device.h"

namespace {

using ov_test::OVLayoutTest;

class Hover : public OVLayoutTest {
protected:
    // Subplot 0 as a text subplot over the whole figure: 12-pixel lines,
    // 30 pixels of text beyond the view.
    void textSubplot() {
        orv::SubplotRecord& s = sub(0);
        s.scale.hasScale = 0;
        s.scale.axisMode[orv::kAxisY] = 1;
        s.scale.tickCharHeight = 12;
        s.scale.limitMax[orv::kAxisY] = 30;
        s.scale.yOffset = 0;
        const double rect[4] = {0, 800, 0, 600};
        for (int k = 0; k < 4; ++k) s.scale.plotRect[k] = rect[k];
    }
};

TEST_F(Hover, WheelScrollsATextSubplotWithinItsText) {
    textSubplot();
    struct Step {
        double dy;
        double offset;  // afterwards
    };
    const Step steps[] = {{2, 24}, {1, 30}, {5, 30}, {-1, 18}, {-10, 0}, {-1, 0}};
    for (const Step& st : steps) {
        inst()->flags = 0;
        ASSERT_EQ(orv::handleMouseScroll(&memory, id, 400, 300, 0, st.dy, false), 0);
        EXPECT_EQ(sub(0).scale.yOffset, st.offset) << st.dy;
        EXPECT_EQ(inst()->flags & orv::kInstRepaint, orv::kInstRepaint);
    }
    // Outside the subplot nothing scrolls.
    inst()->flags = 0;
    EXPECT_EQ(orv::handleMouseScroll(&memory, id, 900, 300, 0, -1, false), 0);
    EXPECT_EQ(sub(0).scale.yOffset, 0);
    EXPECT_EQ(inst()->flags & orv::kInstRepaint, 0);
    // A text subplot without a y axis does not scroll.
    sub(0).scale.axisMode[orv::kAxisY] = 0;
    EXPECT_EQ(orv::handleMouseScroll(&memory, id, 400, 300, 0, 2, false), 0);
    EXPECT_EQ(sub(0).scale.yOffset, 0);
}

TEST_F(Hover, NoInstanceNoSubplotNoFigure) {
    textSubplot();
    EXPECT_EQ(orv::handleMouseScroll(&memory, id + 5, 400, 300, 0, 1, false), orv::kOvNonexistentInstance);
    EXPECT_EQ(orv::handleMouseOver(&memory, id + 5, 400, 300, false), orv::kOvNonexistentInstance);
    EXPECT_EQ(orv::getCursorAtPoint(&memory, id + 5, 400, 300, false), orv::kCursorArrow);
    EXPECT_EQ(orv::getCursorAtPoint(&memory, id, 900, 300, false), orv::kCursorArrow);
    // The subplot shows no figure: the arrow, in select mode the select cursor.
    memory->actionMode = 1;
    EXPECT_EQ(orv::getCursorAtPoint(&memory, id, 400, 300, false), orv::kCursorArrow);
    memory->actionMode = 5;
    for (int k = 0; k < 4; ++k) sub(0).scale.outerRect[k] = sub(0).scale.plotRect[k];
    EXPECT_EQ(orv::getCursorAtPoint(&memory, id, 400, 300, false), orv::kCursorSelect);
    memory->actionMode = 1;
}

TEST_F(Hover, AFocusedTextFieldHoldsTheMoves) {
    textSubplot();
    inst()->focusSubplot = 0;
    EXPECT_EQ(orv::handleMouseOver(&memory, id, 400, 300, false), orv::kOvNotNow);
    inst()->focusSubplot = -1;
    // Leaving every subplot with no subplot entered sends nothing.
    inst()->mouseOverSubplot = -1;
    EXPECT_EQ(orv::handleMouseOver(&memory, id, 900, 300, false), 0);
    EXPECT_EQ(inst()->mouseOverSubplot, -1);
}

TEST_F(Hover, TheWheelScrollsControlRowsTheDrawingFoundTooTall) {
    // 120 lines of tabbed text in the only subplot, which has no axes:
    // drawing lays them out, finds them taller than the plot, sets the y
    // mode and stores the overflow; the wheel then scrolls within it.
    orv::setSubplotGrid(&memory, id, 1, 1);
    ASSERT_EQ(sub(0).scale.hasScale, 0);
    std::string text;
    for (int k = 0; k < 120; ++k) text += "line\n";
    std::vector<double> payload = {double(text.size())};
    payload.resize(1 + (text.size() + 7) / 8, 0.0);
    std::memcpy(payload.data() + 1, text.data(), text.size());
    orv::openPlotList(memory, id, 0, true);
    const double start = 0;
    ASSERT_EQ(orv::appendPlotElement(memory, orv::kPlotKindSubplotStart, -1, -1, &start, 1), 0);
    ASSERT_EQ(orv::appendPlotElement(memory, orv::kPlotKindTextLine, -1, -1, payload.data(),
                                     int64_t(payload.size())),
              0);
    ASSERT_EQ(orv::closePlotList(memory), 0);
    EXPECT_EQ(sub(0).scale.axisMode[orv::kAxisY], 0);
    test_support::RecordingDevice dev;
    memory->device = &dev.ops;
    memory->deviceContext = dev.context();
    orv::drawInstance(&memory, id, false);
    memory->device = &orv::kEmptyDeviceOps;
    memory->deviceContext = 0;
    const orv::ScaleRecord& s = sub(0).scale;
    EXPECT_EQ(s.axisMode[orv::kAxisY], orv::kAxisByCommand);
    EXPECT_EQ(s.yOffset, 0);
    const double overflow = s.limitMax[orv::kAxisY];
    ASSERT_GT(overflow, 0);
    // One step scrolls a character height; a long one stops at the overflow.
    const double x = (s.plotRect[0] + s.plotRect[1]) / 2, y = (s.plotRect[2] + s.plotRect[3]) / 2;
    ASSERT_EQ(orv::handleMouseScroll(&memory, id, x, y, 0, 1, false), 0);
    EXPECT_EQ(sub(0).scale.yOffset, sub(0).scale.tickCharHeight);
    ASSERT_EQ(orv::handleMouseScroll(&memory, id, x, y, 0, 1000, false), 0);
    EXPECT_EQ(sub(0).scale.yOffset, overflow);
}

}  // namespace
