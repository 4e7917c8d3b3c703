// Controls laid out by the renderer and found again by the hit test: the
// rectangles written back into the records are the ones the hit test
// reads. The recording device measures 6 units per byte with a line height
// of 12: control unit 1.2, skins reduced by 2.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ov/plot_list.h"
#include "figures/plot_memory.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"
#include "render/control_layout.h"
#include "tests/ov/element_list_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using orv::HitRecord;

void pack(std::vector<double>& p, const std::string& text) {
    const size_t at = p.size();
    p.resize(at + (text.size() + 7) / 8, 0.0);
    if (!text.empty()) std::memcpy(p.data() + at, text.data(), text.size());
}

using ov_test::Elem;

class Controls : public ov_test::ElementListFixture {
protected:
    std::vector<double> scratch = std::vector<double>(8192);

    void SetUp() override {
        ElementListFixture::SetUp();
        // A subplot without axes: plot rectangle (0, 300) x (0, 200).
        sp.scale.hasScale = 0;
        const double rect[4] = {0, 300, 0, 200};
        for (int k = 0; k < 4; ++k) sp.scale.plotRect[k] = rect[k], sp.scale.outerRect[k] = rect[k];
    }

    // The instance's list (subplot 0), then one drawing of its controls;
    // answers the list's data (good until the list changes).
    double* draw(const std::vector<Elem>& elements) {
        writeList(elements);
        int64_t length = 0;
        double* data = listData(&length);
        test_support::RecordingDevice dev;
        orv::drawSubplotControls(data, length, 0, sp.scale, nullptr, false, {}, scratch.data(),
                                 int64_t(scratch.size()), &dev.ops, dev.context());
        return data;
    }
    // Payload word k of the n-th element after the start record.
    static double word(const double* data, int n, int64_t k) {
        int64_t p = 5;  // past the start record
        for (int i = 0; i < n; ++i) p += 4 + int64_t(data[p + 3]);
        return data[p + 4 + k];
    }
};

std::vector<double> slider(double lo, double hi, double value, const std::string& label) {
    std::vector<double> p = {lo, hi, -1, 0, 0, 0, 0, 1, value, 1, double(label.size())};
    pack(p, label);
    return p;
}

std::vector<double> buttons(double value, const std::string& items) {
    std::vector<double> p = {value, 0, 0, 0, 0, 0, double(items.size())};
    pack(p, items);
    return p;
}

std::vector<double> popup(double selected, const std::string& label, const std::string& items, int64_t count) {
    std::vector<double> p = {selected, -1, double(count), double(label.size()), double(items.size())};
    for (int k = 5; k <= 12; ++k) p.push_back(0);
    p.push_back(1);
    pack(p, label + items);
    return p;
}

std::vector<double> field(const std::string& label, const std::string& value) {
    const std::string text = label + std::string(1, '\0') + value + std::string(1, '\0');
    std::vector<double> p = {0, 0, 0, 0, 0, 0, 1, 0, double(value.size()), double(text.size())};
    pack(p, text);
    return p;
}

TEST_F(Controls, EachControlsRectangleIsWhereTheHitTestFindsIt) {
    // Rows (skins at divisor 2): slider 22, radio buttons 18, popup 30,
    // field 22: 92 in all, centred in 200 from 54. Three columns 100 apart.
    const double* data = draw({
        {69, 3, 1, slider(0, 10, 5, "s")},
        {73, 4, 1, buttons(1, "A\tB\tC")},
        {74, 5, 0, popup(1, "p", std::string("a\0b\0", 4), 2)},
        {76, 6, 1, field("t", "abc")},
    });
    // Slider row 54..76: the track from column 1 (100) + 2/d + 10/d over
    // 100 - 12 (the slider's width); centre line 65, half width 11.
    EXPECT_DOUBLE_EQ(word(data, 0, 3), 106);
    EXPECT_DOUBLE_EQ(word(data, 0, 4), 194);
    EXPECT_DOUBLE_EQ(word(data, 0, 5), 65);
    EXPECT_DOUBLE_EQ(word(data, 0, 6), 11);
    ASSERT_TRUE(hit(150, 66, true));
    EXPECT_EQ(h.elementId, 3);
    EXPECT_EQ(h.flags & 0xe003, 0xe003);
    EXPECT_EQ(h.pointNumber, 1);
    EXPECT_DOUBLE_EQ(h.x, 5);  // the thumb's own value at its centre
    // Radio row 76..94: three buttons, the second cell names button 2.
    EXPECT_DOUBLE_EQ(word(data, 1, 2), 3);
    EXPECT_DOUBLE_EQ(word(data, 1, 3), 76);
    EXPECT_DOUBLE_EQ(word(data, 1, 4), 94);
    ASSERT_TRUE(hit(150, 85));
    EXPECT_EQ(h.elementId, 4);
    EXPECT_DOUBLE_EQ(h.x, 2);
    EXPECT_DOUBLE_EQ(h.x0, 1);
    // Popup row 94..124: the closed menu's frame from 100 + 8/d, its text
    // 6 + 1.2 wide inside 4 + 2 and 2 + 14 pixels of frame; the rows of the
    // negative content margins are not part of it.
    EXPECT_DOUBLE_EQ(word(data, 2, 5), 94);
    EXPECT_DOUBLE_EQ(word(data, 2, 6), 124);
    EXPECT_DOUBLE_EQ(word(data, 2, 7), 104);
    EXPECT_DOUBLE_EQ(word(data, 2, 8), 104 + 4 + 2 + 8 + 2 + 14);
    ASSERT_TRUE(hit(120, 109));
    EXPECT_EQ(h.elementId, 5);
    EXPECT_EQ(h.flags & 0x2003, 0x2003);
    // Field row 124..146: the box from column 1 + 4/d, the column's 100
    // less the frame (14) of text inside 2 + 3 pixels each side, 22 high:
    // it ends 4/d before the next column.
    EXPECT_DOUBLE_EQ(word(data, 3, 0), 102);
    EXPECT_DOUBLE_EQ(word(data, 3, 1), 198);
    EXPECT_DOUBLE_EQ(word(data, 3, 2), 124);
    EXPECT_DOUBLE_EQ(word(data, 3, 3), 146);
    ASSERT_TRUE(hit(150, 135));
    EXPECT_EQ(h.elementId, 6);
    EXPECT_EQ(h.flags & 0x6000, 0x6000);
    // Between the controls (left of the slider's track) nothing is hit.
    ASSERT_TRUE(hit(60, 56));
    EXPECT_EQ(h.elementId, -1);
}

TEST_F(Controls, MeasuredTabStopsAreTheCellsTheHitTestCounts) {
    // settabs([3 0 2]), then a row of three push buttons: stops 18, 18, 30,
    // so the cells are [0, 18), [18, 18) and [18, 30).
    std::vector<double> tabs = {3, 0, 0, 0, 8};
    pack(tabs, "xxx\t\txx\t");
    const double* data = draw({{77, -1, -1, tabs}, {71, 7, 1, buttons(0, "A\tB\tC")}});
    EXPECT_DOUBLE_EQ(word(data, 0, 1), 18);
    EXPECT_DOUBLE_EQ(word(data, 0, 2), 18);
    EXPECT_DOUBLE_EQ(word(data, 0, 3), 30);
    EXPECT_DOUBLE_EQ(word(data, 0, 4), 8);  // the text length stays
    const double y = (word(data, 1, 3) + word(data, 1, 4)) / 2;
    struct Case {
        double x;
        double button;
    } cases[] = {{10, 1}, {20, 3}, {29, 3}};
    for (const Case& c : cases) {
        ASSERT_TRUE(hit(c.x, y));
        EXPECT_EQ(h.elementId, 7) << c.x;
        EXPECT_DOUBLE_EQ(h.x, c.button) << c.x;
    }
    ASSERT_TRUE(hit(31, y));
    EXPECT_EQ(h.elementId, -1);
    // Drawn again, the stops are measured again and the list stays whole:
    // the button row after them is still found.
    data = draw({{77, -1, -1, tabs}, {71, 7, 1, buttons(0, "A\tB\tC")}});
    EXPECT_DOUBLE_EQ(word(data, 0, 3), 30);
    EXPECT_DOUBLE_EQ(word(data, 1, 2), 3);
}

}  // namespace
