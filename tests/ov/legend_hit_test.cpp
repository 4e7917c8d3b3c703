// The legend box that drawing writes back into the legend record is where
// the hit test looks for the legend.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "render/legend.h"
#include "tests/ov/element_list_fixture.h"
#include "tests/support/recording_device.h"

namespace {

class Legend : public ov_test::ElementListFixture {};

TEST_F(Legend, HitTestFindsTheBoxTheDrawingWroteBack) {
    sp.scale.hasScale = 1;
    sp.scale.xFactor = 100;
    sp.scale.yOffset = 1000;
    sp.scale.yFactor = -100;
    const double rect[4] = {0, 1000, 0, 1000};
    for (int k = 0; k < 4; ++k) {
        sp.scale.plotRect[k] = rect[k];
        sp.scale.outerRect[k] = rect[k];
    }
    sp.scale.tickCharWidth = 6;
    sp.scale.options |= orv::kOptionLegend;

    // Subplot start, then a legend of one entry "abc" whose box words are 0.
    std::vector<double> legend = {1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    double packed = 0;
    std::memcpy(&packed, "abc", 3);
    legend.push_back(packed);
    writeList({{orv::kPlotKindLegend, -1, -1, legend}});

    // Draw the legend record where it lies in plot memory.
    int64_t length = 0;
    double* data = listData(&length);
    double* payload = nullptr;
    int64_t payloadLength = 0;
    for (int64_t p = 0; p + 4 <= length; p += 4 + int64_t(data[p + 3])) {
        if (int64_t(data[p]) == orv::kPlotKindLegend) {
            payload = data + p + 4;
            payloadLength = int64_t(data[p + 3]);
            break;
        }
    }
    ASSERT_NE(payload, nullptr);
    test_support::RecordingDevice dev;
    std::vector<double> scratch(4096, 0.0);
    orv::drawLegendRecord(sp.scale, payload, payloadLength, false, nullptr, scratch.data(),
                          int64_t(scratch.size()), &dev.ops, dev.context());
    // "abc": W = 24 + 12 + 6 = 42, one line of 16: centre (1000 - 1 - 21, 1 + 8).
    EXPECT_DOUBLE_EQ(payload[2], 978);
    EXPECT_DOUBLE_EQ(payload[3], 9);
    EXPECT_DOUBLE_EQ(payload[4], 21);
    EXPECT_DOUBLE_EQ(payload[5], 8);

    ASSERT_TRUE(hit(payload[2], payload[3]));
    EXPECT_EQ(h.flags & 0x40012, 0x40012);
    // Beyond its half width the point misses the legend.
    orv::clearHitRecord(&h);
    ASSERT_TRUE(hit(payload[2] - 22, payload[3]));
    EXPECT_EQ(h.flags & 0x40000, 0);
}

}  // namespace
