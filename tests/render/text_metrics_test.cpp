/*
 * Feeds subplots with outdated margins to updateSubplotTextMetrics and checks the character sizes,
 * margins and plot rectangle it stores. A test builds its record with staleScale, usually pairs it
 * with a default or adjusted style, and hands both to the update along with a device. The
 * recording device answers measurements and logs its calls, so the tests can check the order and
 * number of font selections and measurements as well as the numbers. Passing no style, or a device
 * that draws nothing, exercises the fallback values.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "figures/scale.h"
#include "figures/style.h"
#include "render/text_metrics.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawOp;
using test_support::RecordingDevice;

// A 600 x 400 subplot whose margins must be measured; yUp: the device's y
// axis points up (outer rectangle 0..600 by 400..0).
orv::ScaleRecord staleScale(bool yUp) {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    // Order is left, right, top, bottom. With yUp the top is 400 and the bottom 0, so top > bottom
    // is what marks an upward axis.
    const double outer[4] = {0, 600, yUp ? 400.0 : 0.0, yUp ? 0.0 : 400.0};
    // Both rectangles start out equal, so a plotRect that differs afterwards can only come from
    // the refit.
    for (int i = 0; i < 4; ++i) s.outerRect[i] = s.plotRect[i] = outer[i];
    s.marginsStale = 1;
    return s;
}

orv::FigureStyle defaultStyle() {
    orv::FigureStyle style;
    orv::initDefaultFigureStyle(&style);
    return style;
}

TEST(TextMetrics, MeasuresZeroInEachFontAndSetsTheStyleMargins) {
    RecordingDevice dev;
    orv::FigureStyle style = defaultStyle();
    // Three different names let the call log show which of the style's fonts was selected at each
    // step.
    std::strcpy(style.titlefont.fontName, "Title");
    std::strcpy(style.tickfont.fontName, "Tick");
    std::strcpy(style.labelfont.fontName, "Label");
    orv::ScaleRecord s = staleScale(false);
    orv::updateSubplotTextMetrics(s, &style, &dev.ops, dev.context());

    EXPECT_EQ(s.tickCharWidth, 6);
    EXPECT_EQ(s.tickCharHeight, 12);
    EXPECT_EQ(s.labelCharWidth, 6);
    EXPECT_EQ(s.labelCharHeight, 12);
    EXPECT_EQ(s.titleHeight, 12);
    EXPECT_EQ(s.marginLeft, 5);
    EXPECT_EQ(s.marginRight, 3);
    EXPECT_EQ(s.marginTop, 1.5);
    EXPECT_EQ(s.marginBottom, 1.5);
    EXPECT_EQ(s.centeredLabelWidth, 0);
    EXPECT_EQ(s.centeredLabelHeight, 0);
    EXPECT_EQ(s.marginsStale, 0);
    // Refitted: left 5 x 6, right 3 x 6, top and bottom 1.5 x 12.
    EXPECT_DOUBLE_EQ(s.plotRect[0], 30);
    EXPECT_DOUBLE_EQ(s.plotRect[1], 582);
    EXPECT_DOUBLE_EQ(s.plotRect[2], 18);
    EXPECT_DOUBLE_EQ(s.plotRect[3], 382);

    // Title, tick and label font, each followed by a measure of "0", then
    // the default font again; nothing drawn.
    ASSERT_EQ(dev.calls.size(), 7u);
    const char* names[3] = {"Title", "Tick", "Label"};
    // Selections sit at even indices and measurements at odd ones: i = 2 reads calls 4 and 5,
    // which leaves call 6 for the closing font reset.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dev.calls[2 * i].op, DrawOp::Font);
        EXPECT_EQ(dev.calls[2 * i].text, names[i]);
        EXPECT_EQ(dev.calls[2 * i + 1].op, DrawOp::Measure);
        EXPECT_EQ(dev.calls[2 * i + 1].text, "0");
    }
    EXPECT_EQ(dev.calls[0].align, orv::kFontBold);  // the title font is bold
    EXPECT_EQ(dev.calls[6].op, DrawOp::Font);
    EXPECT_FALSE(dev.calls[6].nameGiven);
}

struct MetricsCase {
    const char* name;
    unsigned variant;
    bool withStyle;
    bool yUp;
    // The height is signed: it is negative where the y axis points up, while the width stays
    // positive.
    double width, height;         // stored character sizes (all three fonts)
    double left, right;           // margins
    // With a style and a full device, three fonts cost 3 measures and 4 selections, the fourth
    // being the reset. Without a style or font selection one measure serves title, ticks and
    // labels.
    size_t measures, fonts;       // device calls
};

// Without a measure function the size falls back to 10 by 12. The "no measure, y up" row turns
// only the rectangle, not the device variant, and still expects -12, so there the sign follows the
// rectangle.
const MetricsCase kMetricsCases[] = {
    {"recording device", 0, true, false, 6, 12, 5, 3, 3, 4},
    {"y axis up", test_support::kYAxisUp, true, true, 6, -12, 5, 3, 3, 4},
    {"no measure", test_support::kNoMeasure, true, false, 10, 12, 5, 3, 0, 0},
    {"no measure, y up", test_support::kNoMeasure, true, true, 10, -12, 5, 3, 0, 0},
    {"no font selection", test_support::kNoFont, true, false, 6, 12, 5, 3, 1, 0},
    {"no style", 0, false, false, 6, 12, 4, 1, 1, 0},
};

TEST(TextMetrics, SizesSignsAndMarginsByDevice) {
    const orv::FigureStyle style = defaultStyle();
    for (const MetricsCase& c : kMetricsCases) {
        SCOPED_TRACE(c.name);
        RecordingDevice dev(c.variant);
        // A fresh record for each row, because the update clears marginsStale and overwrites
        // plotRect.
        orv::ScaleRecord s = staleScale(c.yUp);
        orv::updateSubplotTextMetrics(s, c.withStyle ? &style : nullptr, &dev.ops, dev.context());
        EXPECT_EQ(s.tickCharWidth, c.width);
        EXPECT_EQ(s.labelCharWidth, c.width);
        EXPECT_EQ(s.tickCharHeight, c.height);
        EXPECT_EQ(s.labelCharHeight, c.height);
        EXPECT_EQ(s.titleHeight, c.height);
        EXPECT_EQ(s.marginLeft, c.left);
        EXPECT_EQ(s.marginRight, c.right);
        EXPECT_EQ(s.marginTop, 1.5);
        EXPECT_EQ(s.marginBottom, 1.5);
        EXPECT_EQ(s.centeredLabelWidth, 0);
        EXPECT_EQ(s.centeredLabelHeight, 0);
        EXPECT_EQ(s.marginsStale, 0);
        EXPECT_EQ(dev.count(DrawOp::Measure), c.measures);
        EXPECT_EQ(dev.count(DrawOp::Font), c.fonts);
        EXPECT_EQ(dev.count(DrawOp::Text), 0u);
        EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
        // The plot rectangle keeps the device's y direction.
        EXPECT_EQ(s.plotRect[2] > s.plotRect[3], c.yUp);
    }
}

TEST(TextMetrics, NoStyleMarginsGiveTheirRectangle) {
    RecordingDevice dev;
    orv::ScaleRecord s = staleScale(false);
    orv::updateSubplotTextMetrics(s, nullptr, &dev.ops, dev.context());
    // Left 4 x 6, right 1 x 6, top and bottom 1.5 x 12.
    EXPECT_DOUBLE_EQ(s.plotRect[0], 24);
    EXPECT_DOUBLE_EQ(s.plotRect[1], 594);
    EXPECT_DOUBLE_EQ(s.plotRect[2], 18);
    EXPECT_DOUBLE_EQ(s.plotRect[3], 382);
}

TEST(TextMetrics, CentredLabelSizesComeFromTheStyle) {
    RecordingDevice dev;
    orv::FigureStyle style = defaultStyle();
    // Read back below as left, right, top, bottom, then the width and height of the centred label.
    style.plotmargin = {6, 2, 2, 3, 1.5, 2.5, 0, {}};
    orv::ScaleRecord s = staleScale(false);
    orv::updateSubplotTextMetrics(s, &style, &dev.ops, dev.context());
    EXPECT_EQ(s.marginLeft, 6);
    EXPECT_EQ(s.marginRight, 2);
    EXPECT_EQ(s.marginTop, 2);
    EXPECT_EQ(s.marginBottom, 3);
    EXPECT_EQ(s.centeredLabelWidth, 1.5);
    EXPECT_EQ(s.centeredLabelHeight, 2.5);
}

TEST(TextMetrics, EmptyDeviceDrawsNothingAndUsesTheFixedSizes) {
    const orv::FigureStyle style = defaultStyle();
    // A null table has to act like the empty one. The cast gives both list elements one type,
    // without which the braced list would not compile.
    for (const orv::DeviceOps* ops : {&orv::kEmptyDeviceOps, static_cast<const orv::DeviceOps*>(nullptr)}) {
        orv::ScaleRecord s = staleScale(false);
        orv::updateSubplotTextMetrics(s, &style, ops, 0);
        EXPECT_EQ(s.tickCharWidth, 10);
        EXPECT_EQ(s.tickCharHeight, 12);
        EXPECT_EQ(s.marginLeft, 5);
        EXPECT_EQ(s.marginsStale, 0);
    }
}

}  // namespace
