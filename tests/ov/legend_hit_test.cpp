// The legend box that drawing writes back into the legend record is where
// the hit test looks for the legend.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ov/plot_list.h"
#include "figures/plot_memory.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"
#include "render/legend.h"
#include "tests/support/recording_device.h"

namespace {

TEST(Legend, HitTestFindsTheBoxTheDrawingWroteBack) {
    const int64_t size = 400000;
    void* block = std::malloc(size_t(size));
    ASSERT_NE(block, nullptr);
    orv::OVMemory* memory = nullptr;
    ASSERT_EQ(orv::createOVMemory(&memory, block, size, 0, 0, nullptr, 1), 0);
    int64_t id = -1;
    ASSERT_EQ(orv::createInstance(&memory, &id), 0);

    orv::SubplotRecord sp{};
    orv::initScaleRecord(sp.scale);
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
    orv::openPlotList(memory, id, 0, true);
    const double start = 0;
    ASSERT_EQ(orv::appendPlotElement(memory, orv::kPlotKindSubplotStart, -1, -1, &start, 1), 0);
    ASSERT_EQ(orv::appendPlotElement(memory, 65, -1, -1, legend.data(), int64_t(legend.size())),
              0);
    ASSERT_EQ(orv::closePlotList(memory), 0);

    // Draw the legend record where it lies in plot memory.
    double* data = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::findElementList(memory, id, &data, &length));
    double* payload = nullptr;
    int64_t payloadLength = 0;
    for (int64_t p = 0; p + 4 <= length; p += 4 + int64_t(data[p + 3])) {
        if (int64_t(data[p]) == 65) {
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

    orv::HitRecord h{};
    orv::clearHitRecord(&h);
    ASSERT_TRUE(orv::hitTestElements(memory, id, 0, sp, payload[2], payload[3], 20, false, false,
                                     nullptr, &h));
    EXPECT_EQ(h.flags & 0x40012, 0x40012);
    // Beyond its half width the point misses the legend.
    orv::clearHitRecord(&h);
    ASSERT_TRUE(orv::hitTestElements(memory, id, 0, sp, payload[2] - 22, payload[3], 20, false,
                                     false, nullptr, &h));
    EXPECT_EQ(h.flags & 0x40000, 0);
    std::free(block);
}

}  // namespace
