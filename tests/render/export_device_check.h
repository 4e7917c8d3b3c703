#pragma once
// What both export devices declare: every operation but the reserved slot
// and font selection, the export's unit scales and margins, y upwards.

#include <gtest/gtest.h>

#include "figures/device.h"

namespace render_test {

inline void expectExportDeviceTable(const orv::DeviceOps& d, uint8_t drawsOwnMarkers) {
    EXPECT_NE(d.clip, nullptr);
    EXPECT_NE(d.unclip, nullptr);
    EXPECT_NE(d.drawPolyline, nullptr);
    EXPECT_NE(d.drawEllipse, nullptr);
    EXPECT_EQ(d.reserved, nullptr);
    EXPECT_NE(d.drawText, nullptr);
    EXPECT_NE(d.measureText, nullptr);
    EXPECT_EQ(d.selectFont, nullptr);
    EXPECT_NE(d.drawFrameRect, nullptr);
    EXPECT_NE(d.drawImage, nullptr);
    EXPECT_NE(d.getDeviceScale, nullptr);
    EXPECT_EQ(d.unitScaleX, 0.24);
    EXPECT_EQ(d.unitScaleY, 0.24);
    EXPECT_EQ(d.textMarginX, 8);
    EXPECT_EQ(d.textMarginY, 8);
    EXPECT_EQ(d.hitTolerance, 20);
    EXPECT_EQ(d.yAxisUp, 1);
    EXPECT_EQ(d.drawsOwnMarkers, drawsOwnMarkers);
}

}  // namespace render_test
