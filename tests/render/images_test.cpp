#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "figures/scale.h"
#include "render/images.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawOp;
using test_support::RecordingDevice;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A 2-D subplot: plot rectangle x 100..300, y 50 (top) .. 250 (bottom);
// data x 0 at pixel 100, 10 pixels a unit; data y 0 at pixel 250, upwards.
orv::ScaleRecord screenScale() {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    s.is3D = 0;
    s.plotRect[0] = 100, s.plotRect[1] = 300, s.plotRect[2] = 50, s.plotRect[3] = 250;
    s.xOffset = 100, s.xFactor = 10;
    s.yOffset = 250, s.yFactor = -10;
    s.scaleFlags = 0;
    return s;
}

// The same plot on a device whose y axis points up: top edge 250, bottom 50.
orv::ScaleRecord pageScale() {
    orv::ScaleRecord s = screenScale();
    s.plotRect[2] = 250, s.plotRect[3] = 50;
    s.yOffset = 50, s.yFactor = 10;
    return s;
}

// An image record: header, flags, rows, columns, rectangle, samples.
std::vector<double> imageRecord(int kind, int64_t flags, int64_t rows, int64_t columns, double x0,
                                double y0, double w, double h, const std::vector<uint8_t>& bytes) {
    const int64_t words = int64_t((bytes.size() + 7) / 8);
    std::vector<double> r = {double(kind), 1, 0, double(7 + words), double(flags), double(rows),
                             double(columns), x0, y0, w, h};
    r.resize(size_t(11 + words), 0.0);
    if (!bytes.empty()) std::memcpy(r.data() + 11, bytes.data(), bytes.size());
    return r;
}

std::vector<uint8_t> wideSamples(const std::vector<unsigned>& values) {
    std::vector<uint8_t> out;
    for (unsigned v : values) {
        out.push_back(uint8_t(v & 0xFF));
        out.push_back(uint8_t(v >> 8));
    }
    return out;
}

// A colour map payload: n, then the columns.
std::vector<double> colourMap(const std::vector<std::array<double, 3>>& rows) {
    std::vector<double> m = {double(rows.size())};
    for (int c = 0; c < 3; ++c)
        for (const auto& r : rows) m.push_back(r[size_t(c)]);
    return m;
}

const test_support::DrawCall* onlyImage(const RecordingDevice& dev) {
    const auto images = dev.of(DrawOp::Image);
    return images.size() == 1 ? images[0] : nullptr;
}

TEST(Images, LookupColormapPicksRowsAndGreyLevels) {
    const std::vector<double> map = colourMap({{0, 1, 0.25}, {0.5, 0.5, 0.75}, {1, 0, 1}});
    struct Case {
        bool withMap;
        double v;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {true, 1, 255, 0, 255},       // the last row
        {true, 0, 0, 255, 63},        // the first row (0.25 x 255.9999 = 63.99)
        {true, -0.1, 0, 255, 63},     // below 0: the first row
        {true, kNaN, 0, 255, 63},     // NaN: the first row
        {true, 0.5, 127, 127, 191},   // floor(3 x 0.5) = row 1
        {true, 0.999, 255, 0, 255},   // floor(2.997) = row 2
        {true, 0.3333, 0, 255, 63},   // floor(0.9999) = row 0
        {true, 7, 255, 0, 255},
        {false, -1, 0, 0, 0},
        {false, 0, 0, 0, 0},
        {false, 0.25, 63, 63, 63},
        {false, 0.5, 127, 127, 127},
        {false, 1, 255, 255, 255},
        {false, 2, 255, 255, 255},
        {false, kNaN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t out[4] = {1, 2, 3, 4};
        orv::lookupColormap(c.withMap ? map.data() + 1 : nullptr, c.withMap ? 3 : 0, c.v, out);
        EXPECT_EQ(out[0], c.r) << c.withMap << " " << c.v;
        EXPECT_EQ(out[1], c.g) << c.withMap << " " << c.v;
        EXPECT_EQ(out[2], c.b) << c.withMap << " " << c.v;
        EXPECT_EQ(out[3], 255);
    }
    // Channels outside 0..1 in a map are clamped.
    const std::vector<double> odd = colourMap({{-2, 3, kNaN}});
    uint8_t out[4];
    orv::lookupColormap(odd.data() + 1, 1, 0.5, out);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 255);
    EXPECT_EQ(out[2], 0);
}

TEST(Images, ColormapRecordIsCheckedAgainstItsLength) {
    std::vector<double> rec = {13, -1, -1, 7, 2, 0, 1, 0, 1, 0.5, 0.5};
    const double* map = nullptr;
    int64_t rows = -1;
    ASSERT_TRUE(orv::readColormapRecord(rec.data(), &map, &rows));
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(map, rec.data() + 5);
    rec[4] = 3;  // 1 + 9 values do not fit in 7
    EXPECT_FALSE(orv::readColormapRecord(rec.data(), &map, &rows));
    EXPECT_EQ(map, nullptr);
    rec[4] = kNaN;
    EXPECT_FALSE(orv::readColormapRecord(rec.data(), &map, &rows));
    rec[4] = 0;
    EXPECT_TRUE(orv::readColormapRecord(rec.data(), &map, &rows));
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(map, nullptr);
}

TEST(Images, GreyImageIsSentWithNullGreenAndBluePlanes) {
    // 2 x 3 samples over data (0, 0)-(6, 4): pixels x 100..160, y 210..250.
    const auto rec = imageRecord(10, 0, 2, 3, 0, 0, 6, 4, {0, 128, 255, 10, 20, 30});
    std::vector<double> scratch(2000);
    RecordingDevice dev;
    orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()), screenScale(),
                         &dev.ops, dev.context());
    const auto* im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->a[0], 100);
    EXPECT_EQ(im->a[1], 210);
    EXPECT_EQ(im->a[2], 60);  // columns
    EXPECT_EQ(im->a[3], 40);  // rows
    EXPECT_EQ(im->a[4], 1);
    EXPECT_EQ(im->a[5], 1);
    EXPECT_TRUE(im->g.empty());
    EXPECT_TRUE(im->b.empty());
    ASSERT_EQ(im->r.size(), 2400u);
    // Nearest sample: source column floor(c x 3 / 60), row floor(r x 2 / 40).
    EXPECT_EQ(im->r[0], 0);
    EXPECT_EQ(im->r[19], 0);
    EXPECT_EQ(im->r[20], 128);
    EXPECT_EQ(im->r[40], 255);
    EXPECT_EQ(im->r[19 * 60 + 59], 255);
    EXPECT_EQ(im->r[20 * 60], 10);
    EXPECT_EQ(im->r[39 * 60 + 59], 30);
}

TEST(Images, ThreePlanesAndMappedImagesFillAllPlanes) {
    RecordingDevice dev;
    std::vector<double> scratch(2000);
    // Three planes, 1 x 2, 2 pixels a column.
    const auto rgb = imageRecord(10, orv::kImageThreePlanes, 1, 2, 0, 0, 0.4, 0.1,
                                 {10, 20, 30, 40, 50, 60});
    orv::drawImageRecord(rgb.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()), screenScale(),
                         &dev.ops, dev.context());
    const auto* im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->r, (std::vector<uint8_t>{10, 10, 20, 20}));
    EXPECT_EQ(im->g, (std::vector<uint8_t>{30, 30, 40, 40}));
    EXPECT_EQ(im->b, (std::vector<uint8_t>{50, 50, 60, 60}));
    // One plane through a 2-row map: samples 0..127 the first row.
    dev.clear();
    const std::vector<double> map = colourMap({{1, 0, 0}, {0, 0.5, 1}});
    const auto grey = imageRecord(10, 0, 1, 4, 0, 0, 0.4, 0.1, {0, 127, 128, 255});
    orv::drawImageRecord(grey.data(), map.data() + 1, 2, scratch.data(), int64_t(scratch.size()),
                         screenScale(), &dev.ops, dev.context());
    im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->r, (std::vector<uint8_t>{255, 255, 0, 0}));
    EXPECT_EQ(im->g, (std::vector<uint8_t>{0, 0, 127, 127}));
    EXPECT_EQ(im->b, (std::vector<uint8_t>{0, 0, 255, 255}));
}

TEST(Images, SixteenBitImageWithTwoRowMapShowsTwoColoursSplitAtTheMiddle) {
    // 256 samples k x 257 over 256 pixels: 0..32767 take row 0, from 32768 row 1.
    std::vector<unsigned> values;
    for (unsigned k = 0; k < 256; ++k) values.push_back(k * 257);
    const auto rec = imageRecord(11, 0, 1, 256, 0, 0, 25.6, 0.1, wideSamples(values));
    const std::vector<double> map = colourMap({{1, 0, 0}, {0, 0, 1}});
    std::vector<double> scratch(30000);  // the planes and the 196,608-byte table
    orv::ScaleRecord wide = screenScale();
    wide.plotRect[1] = 400;
    RecordingDevice dev;
    orv::drawImageRecord(rec.data(), map.data() + 1, 2, scratch.data(), int64_t(scratch.size()), wide,
                         &dev.ops, dev.context());
    const auto* im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    ASSERT_EQ(im->r.size(), 256u);
    for (size_t c = 0; c < 256; ++c) {
        const bool first = c < 128;
        EXPECT_EQ(im->r[c], first ? 255 : 0) << c;
        EXPECT_EQ(im->g[c], 0) << c;
        EXPECT_EQ(im->b[c], first ? 0 : 255) << c;
    }
    // The boundary itself: 32767 and 32768.
    dev.clear();
    const auto edge = imageRecord(11, 0, 1, 4, 0, 0, 0.4, 0.1, wideSamples({0, 32767, 32768, 65535}));
    orv::drawImageRecord(edge.data(), map.data() + 1, 2, scratch.data(), int64_t(scratch.size()),
                         screenScale(), &dev.ops, dev.context());
    im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->r, (std::vector<uint8_t>{255, 255, 0, 0}));
    EXPECT_EQ(im->b, (std::vector<uint8_t>{0, 0, 255, 255}));
    // Without a map 16-bit samples are divided by 257.
    dev.clear();
    orv::drawImageRecord(edge.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()), screenScale(),
                         &dev.ops, dev.context());
    im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->r, (std::vector<uint8_t>{0, 127, 127, 255}));
    EXPECT_TRUE(im->g.empty());
}

TEST(Images, ImageHalfInsideThePlotIsCutAtAWholeOutputPixel) {
    std::vector<double> scratch(4000);
    // Left: x from 47.5 to 147.5 (100 columns); 52 columns lie left of 100
    // (the 53rd only partly) and are skipped: x moves to 47.5 + 52.
    {
        const auto rec = imageRecord(10, 0, 1, 4, -5.25, 0, 10, 1, {0, 85, 170, 255});
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()),
                             screenScale(), &dev.ops, dev.context());
        const auto* im = onlyImage(dev);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->a[0], 99.5);
        EXPECT_EQ(im->a[2], 48);
        EXPECT_EQ(im->a[1], 240);
        EXPECT_EQ(im->a[3], 10);
        // Output column c reads source column floor((c + 52) x 4 / 100).
        EXPECT_EQ(im->r[0], 170);
        EXPECT_EQ(im->r[22], 170);
        EXPECT_EQ(im->r[23], 255);
        EXPECT_EQ(im->r[47], 255);
    }
    // Top: rows from y 30 down to 70; the 20 rows above the plot top (50) go.
    {
        const auto rec = imageRecord(10, 0, 4, 1, 0, 18, 0.1, 4, {1, 2, 3, 4});
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()),
                             screenScale(), &dev.ops, dev.context());
        const auto* im = onlyImage(dev);
        ASSERT_NE(im, nullptr);
        EXPECT_EQ(im->a[1], 50);
        EXPECT_EQ(im->a[3], 20);
        EXPECT_EQ(im->a[2], 1);
        // Row r reads source row floor((r + 20) x 4 / 40).
        EXPECT_EQ(im->r[0], 3);
        EXPECT_EQ(im->r[9], 3);
        EXPECT_EQ(im->r[10], 4);
        EXPECT_EQ(im->r[19], 4);
    }
    // Right and bottom: only the part up to the edges (the partly covered
    // pixel included).
    {
        const auto rec = imageRecord(10, 0, 2, 2, 19.05, -0.55, 2, 2, {1, 2, 3, 4});
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()),
                             screenScale(), &dev.ops, dev.context());
        const auto* im = onlyImage(dev);
        ASSERT_NE(im, nullptr);
        EXPECT_DOUBLE_EQ(im->a[0], 290.5);
        EXPECT_EQ(im->a[2], 10);  // 290.5 .. 300.5 covers the edge at 300
        EXPECT_EQ(im->a[1], 235);  // top 235.5 on a whole pixel
        EXPECT_EQ(im->a[3], 15);  // rows 235.5 .. 250.5
    }
    // Wholly outside: nothing.
    for (double x0 : {-20.0, 20.0, 30.0}) {
        const auto rec = imageRecord(10, 0, 1, 1, x0, 0, 2, 2, {9});
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()),
                             screenScale(), &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Image), 0u) << x0;
    }
}

TEST(Images, TopEdgeLandsOnAWholePixel) {
    std::vector<double> scratch(400);
    struct Case {
        double y0, top;
    };
    // Data y0 + 1 maps to the top edge: 250 - 10 (y0 + 1).
    const Case cases[] = {{0.03, 239}, {0.0000001, 240}, {-0.05, 240}};
    for (const Case& c : cases) {
        const auto rec = imageRecord(10, 0, 1, 1, 0, c.y0, 1, 1, {7});
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()),
                             screenScale(), &dev.ops, dev.context());
        const auto* im = onlyImage(dev);
        ASSERT_NE(im, nullptr) << c.y0;
        EXPECT_EQ(im->a[1], c.top) << c.y0;
    }
}

TEST(Images, WholePixelZoomShowsEverySourcePixelEqually) {
    // 3 columns over 10 pixels: 9 columns, the image half a pixel in.
    const auto rec = imageRecord(10, orv::kImageWholePixelZoom, 1, 3, 0, 0, 1, 0.4, {10, 20, 30});
    std::vector<double> scratch(400);
    RecordingDevice dev;
    orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()), screenScale(),
                         &dev.ops, dev.context());
    const auto* im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->a[0], 100.5);
    EXPECT_EQ(im->a[2], 9);
    EXPECT_EQ(im->a[3], 4);
    EXPECT_EQ(im->a[1], 246);
    EXPECT_EQ(std::vector<uint8_t>(im->r.begin(), im->r.begin() + 9),
              (std::vector<uint8_t>{10, 10, 10, 20, 20, 20, 30, 30, 30}));
}

TEST(Images, YUpDevicePassesTheBottomLeftCornerWithTheTopRowFirst) {
    const auto rec = imageRecord(10, 0, 2, 1, 0, 0, 0.1, 4, {11, 22});
    std::vector<double> scratch(400);
    RecordingDevice dev(test_support::kYAxisUp);
    orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()), pageScale(),
                         &dev.ops, dev.context());
    const auto* im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->a[0], 100);
    EXPECT_EQ(im->a[1], 50);  // the bottom edge; the top is at 90
    EXPECT_EQ(im->a[3], 40);
    EXPECT_EQ(im->r[0], 11);   // the first stored row at the top
    EXPECT_EQ(im->r[39], 22);
    // Clipped at the top edge 250 of the page: from y 230 to 270.
    dev.clear();
    const auto high = imageRecord(10, 0, 2, 1, 0, 18, 0.1, 4, {11, 22});
    orv::drawImageRecord(high.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()), pageScale(),
                         &dev.ops, dev.context());
    im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->a[1], 230);
    EXPECT_EQ(im->a[3], 20);
    EXPECT_EQ(im->r[0], 22);
}

struct Sampling {
    const char* name;
    int mode;
    int64_t rows, columns;
    std::vector<uint8_t> samples;
    double width, height;  // data units: 10 pixels each
    std::vector<uint8_t> expected;  // the R plane
};

TEST(Images, OneRowAndOneColumnImagesResampleInside) {
    const int bl = orv::kResampleBilinear, bc = orv::kResampleBicubic;
    // Bilinear on [0 255] over 4 columns: 255 c / 3. Bicubic with the
    // Catmull-Rom weights at d = 1/3 and 2/3: 255 x 8/27 = 75.6 and
    // 255 x 19/27 = 179.4.
    const Sampling cases[] = {
        {"bilinear one row", bl, 1, 2, {0, 255}, 0.4, 0.3, {0, 85, 170, 255, 0, 85, 170, 255, 0, 85, 170, 255}},
        {"bicubic one row", bc, 1, 2, {0, 255}, 0.4, 0.1, {0, 76, 179, 255}},
        {"bilinear one column", bl, 2, 1, {0, 255}, 0.1, 0.4, {0, 85, 170, 255}},
        {"bicubic one column", bc, 2, 1, {0, 255}, 0.1, 0.4, {0, 76, 179, 255}},
        {"bilinear one pixel", bl, 1, 1, {77}, 0.3, 0.2, {77, 77, 77, 77, 77, 77}},
        {"bicubic one pixel", bc, 1, 1, {77}, 0.3, 0.2, {77, 77, 77, 77, 77, 77}},
        // One output row: rows sampled as the nearest mode does (row 0).
        {"bilinear one output row", bl, 3, 2, {0, 255, 100, 100, 255, 0}, 0.3, 0.1, {0, 128, 255}},
        {"bicubic one output row", bc, 3, 2, {0, 255, 100, 100, 255, 0}, 0.3, 0.1, {0, 128, 255}},
        // One output column: column 0; rows at u = r / 2 (d = 0.5: weights
        // -1/16, 9/16, 9/16, -1/16).
        {"bicubic one output column", bc, 2, 3, {10, 20, 30, 200, 210, 220}, 0.1, 0.3, {10, 105, 200}},
        {"bilinear one output column", bl, 2, 3, {10, 20, 30, 200, 210, 220}, 0.1, 0.3, {10, 105, 200}},
    };
    for (const Sampling& c : cases) {
        const auto rec = imageRecord(10, int64_t(c.mode) << 2, c.rows, c.columns, 0, 0, c.width,
                                     c.height, c.samples);
        // The scratch exactly as large as the planes need.
        const int64_t pixels = int64_t(std::lround(c.width * 10) * std::lround(c.height * 10));
        std::vector<double> scratch(size_t((3 * pixels + 7) / 8));
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), int64_t(scratch.size()),
                             screenScale(), &dev.ops, dev.context());
        const auto* im = onlyImage(dev);
        ASSERT_NE(im, nullptr) << c.name;
        EXPECT_EQ(im->r, c.expected) << c.name;
        // The same from a plane of exactly its samples, so that a read
        // before or after it is caught by the address sanitizer.
        const std::vector<uint8_t> plane(c.samples);
        dev.clear();
        orv::drawImageElement(plane.data(), nullptr, nullptr, c.rows, c.columns, false, false, false,
                              c.mode, 0, 0, c.width, c.height, nullptr, 0, scratch.data(),
                              int64_t(scratch.size()), screenScale(), &dev.ops, dev.context());
        im = onlyImage(dev);
        ASSERT_NE(im, nullptr) << c.name;
        EXPECT_EQ(im->r, c.expected) << c.name;
    }
}

TEST(Images, ScratchSizedByTheOldRoundingIsNeverOverrun) {
    // One output pixel: 3 plane bytes, one double. The old sizing gave
    // (1 x 1 x 3) / 8 = 0 doubles for the planes, plus the table.
    const std::vector<double> map = colourMap({{1, 0, 0}, {0, 0, 1}});
    struct Case {
        int kind;
        bool withMap;
        size_t doubles;
        bool drawn, coloured;
    };
    const Case cases[] = {
        {10, false, 0, false, false},
        {10, false, 1, true, false},
        {10, true, 96, true, false},     // 768-byte table: no room after the planes
        {10, true, 97, true, true},
        {11, true, 24576, true, false},  // 196,608-byte table
        {11, true, 24577, true, true},
    };
    for (const Case& c : cases) {
        const auto rec = c.kind == 10 ? imageRecord(10, 0, 1, 1, 0, 0, 0.1, 0.1, {200})
                                      : imageRecord(11, 0, 1, 1, 0, 0, 0.1, 0.1, wideSamples({60000}));
        std::vector<double> scratch(c.doubles);
        RecordingDevice dev;
        orv::drawImageRecord(rec.data(), c.withMap ? map.data() + 1 : nullptr, c.withMap ? 2 : 0,
                             c.doubles ? scratch.data() : nullptr, int64_t(c.doubles), screenScale(),
                             &dev.ops, dev.context());
        const auto* im = onlyImage(dev);
        ASSERT_EQ(im != nullptr, c.drawn) << c.kind << " " << c.doubles;
        if (!im) continue;
        EXPECT_EQ(im->g.empty(), !c.coloured) << c.kind << " " << c.doubles;
        if (c.coloured) {
            EXPECT_EQ(im->r[0], 0);
            EXPECT_EQ(im->b[0], 255);
        }
    }
}

TEST(Images, NothingIsDrawnWithoutTheOperationOrFromABadRecord) {
    std::vector<double> scratch(400);
    const auto good = imageRecord(10, 0, 1, 4, 0, 0, 1, 1, {1, 2, 3, 4});
    // No image operation, the empty table, and a null scratch area.
    RecordingDevice noImage(test_support::kNoImage);
    orv::drawImageRecord(good.data(), nullptr, 0, scratch.data(), 400, screenScale(), &noImage.ops,
                         noImage.context());
    EXPECT_TRUE(noImage.calls.empty());
    orv::drawImageRecord(good.data(), nullptr, 0, scratch.data(), 400, screenScale(), &orv::kEmptyDeviceOps, 0);
    orv::drawImageRecord(good.data(), nullptr, 0, nullptr, 0, screenScale(), nullptr, 0);
    RecordingDevice dev;
    orv::drawImageRecord(good.data(), nullptr, 0, nullptr, 0, screenScale(), &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    // Records whose sizes do not agree with their payload.
    struct Bad {
        const char* what;
        int slot;
        double value;
    };
    const Bad bad[] = {
        {"length below 7", 3, 6},      {"more rows than samples", 5, 3},  {"NaN columns", 6, kNaN},
        {"no rows", 5, 0},             {"negative columns", 6, -2},       {"huge rows", 5, 1e18},
        {"three planes of one", 4, 1}, {"NaN origin", 7, kNaN},           {"infinite width", 9, INFINITY},
    };
    for (const Bad& b : bad) {
        auto rec = good;
        rec[size_t(b.slot)] = b.value;
        orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), 400, screenScale(), &dev.ops,
                             dev.context());
        EXPECT_EQ(dev.count(DrawOp::Image), 0u) << b.what;
    }
    // 16-bit samples need twice the bytes.
    const auto wide = imageRecord(11, 0, 1, 5, 0, 0, 1, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    orv::drawImageRecord(wide.data(), nullptr, 0, scratch.data(), 400, screenScale(), &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
}

TEST(Images, LogarithmicAxisTakesTheMappedExtent) {
    orv::ScaleRecord s = screenScale();
    s.scaleFlags = orv::kScaleLogX;
    s.xOffset = 100, s.xFactor = 100 / std::log(10.0);  // 100 pixels a decade from x = 1
    const auto rec = imageRecord(10, 0, 1, 2, 1, 0, 999, 1, {5, 6});
    std::vector<double> scratch(1000);
    RecordingDevice dev;
    orv::drawImageRecord(rec.data(), nullptr, 0, scratch.data(), 1000, s, &dev.ops, dev.context());
    const auto* im = onlyImage(dev);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(im->a[0], 100);
    EXPECT_EQ(im->a[2], 200);  // x from 1 to 1000: three decades, cut at 300
    // A non-positive origin on the logarithmic axis draws nothing.
    dev.clear();
    const auto bad = imageRecord(10, 0, 1, 2, -1, 0, 999, 1, {5, 6});
    orv::drawImageRecord(bad.data(), nullptr, 0, scratch.data(), 1000, s, &dev.ops, dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
}

// ---------------------------------------------------------------------------
// Pseudo-colour grids

std::vector<double> pcolorRecord(int64_t flags, int64_t m, int64_t n, const std::vector<double>& x,
                                 const std::vector<double>& y, const std::vector<double>& c,
                                 char lineStyle = 0) {
    std::vector<double> r = {12, 1, 0, 0};
    r.push_back(0);  // width
    double bytes = 0;
    const uint8_t b[8] = {uint8_t(lineStyle), 0x1, 0, 0, 0, 0, 0, 0};
    std::memcpy(&bytes, b, 8);
    r.push_back(bytes);
    r.push_back(0);
    r.push_back(0);
    r.push_back(double(flags));
    r.push_back(double(m));
    r.push_back(double(n));
    r.insert(r.end(), x.begin(), x.end());
    r.insert(r.end(), y.begin(), y.end());
    r.insert(r.end(), c.begin(), c.end());
    r[3] = double(r.size() - 4);
    return r;
}

std::vector<const test_support::DrawCall*> fills(const RecordingDevice& dev) {
    std::vector<const test_support::DrawCall*> out;
    for (const auto* c : dev.of(DrawOp::Polyline))
        if (c->style.styleFlags & orv::kStyleFill) out.push_back(c);
    return out;
}

TEST(Images, PcolorOfAnMByNMatrixDrawsItsCells) {
    // 3 x 4 values, no coordinates: x = 1..4 -> pixels 110..140, y = 1..3
    // -> pixels 240, 230, 220.
    const std::vector<double> c = {0, 0.2, 0.4, 0.6, 0.1, 0.3, 0.5, 0.7, 1, 1, 5, kNaN};
    const auto rec = pcolorRecord(0, 3, 4, {}, {}, c);
    std::vector<double> scratch(64);
    RecordingDevice dev;
    orv::drawPseudoColorRecord(rec.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    const auto cells = fills(dev);
    ASSERT_EQ(cells.size(), 6u);  // (3 - 1) (4 - 1)
    EXPECT_EQ(dev.count(DrawOp::Polyline), 6u);  // no line style: no grid lines
    // Row by row; the first cell joins (1,1), (2,1), (2,2), (1,2).
    EXPECT_EQ(cells[0]->x, (std::vector<double>{110, 120, 120, 110, 110}));
    EXPECT_EQ(cells[0]->y, (std::vector<double>{240, 240, 230, 230, 240}));
    EXPECT_EQ(cells[0]->style.lineStyle, ' ');
    // Grey levels trunc(mean x 255.49), clamped; NaN gives 0.
    const uint8_t grey[6] = {38, 89, 140, 153, 255, 0};  // 0.15 0.35 0.55 0.6 1.7 NaN
    for (size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(cells[k]->style.fillColor, orv::makeColor(grey[k], grey[k], grey[k], 255)) << k;
    }
    // With a colour map the cells take its rows.
    dev.clear();
    const std::vector<double> map = colourMap({{1, 0, 0}, {0, 1, 0}});
    orv::drawPseudoColorRecord(rec.data(), map.data() + 1, 2, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    const auto mapped = fills(dev);
    ASSERT_EQ(mapped.size(), 6u);
    const orv::Color red = orv::makeColor(255, 0, 0), green = orv::makeColor(0, 255, 0);
    const orv::Color expected[6] = {red, red, green, green, green, red};
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(mapped[k]->style.fillColor, expected[k]) << k;
}

TEST(Images, PcolorGridLinesFollowTheStoredCoordinates) {
    struct Case {
        const char* what;
        int64_t flags;
        std::vector<double> x, y;
        size_t lines;  // polylines besides the 2 cells
        size_t longest;
    };
    // m = 2 rows, n = 3 columns.
    const Case cases[] = {
        {"vectors", 1 | 4, {0, 1, 3}, {0, 2}, 2 + 3, 2},
        {"x matrix", 2 | 4, {0, 1, 3, 0.5, 1.5, 3.5}, {0, 2}, 2 + 3, 2},
        {"y matrix", 1 | 8, {0, 1, 3}, {0, 0.5, 1, 2, 2.5, 3}, 2 + 3, 3},
        {"matrices", 2 | 8, {0, 1, 3, 0.5, 1.5, 3.5}, {0, 0.5, 1, 2, 2.5, 3}, 2 + 3, 3},
    };
    for (const Case& c : cases) {
        const auto rec = pcolorRecord(c.flags, 2, 3, c.x, c.y, {0, 0, 0, 1, 1, 1}, '_');
        std::vector<double> scratch(64);
        RecordingDevice dev;
        orv::drawPseudoColorRecord(rec.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                                   dev.context());
        EXPECT_EQ(fills(dev).size(), 2u) << c.what;
        const auto all = dev.of(DrawOp::Polyline);
        ASSERT_EQ(all.size(), 2 + c.lines) << c.what;
        size_t longest = 0;
        for (size_t k = 2; k < all.size(); ++k) longest = std::max(longest, all[k]->x.size());
        EXPECT_EQ(longest, c.longest) << c.what;
    }
    // With x a vector, a row line runs from the smallest to the largest x.
    const auto rec = pcolorRecord(1 | 4, 2, 3, {3, 0, 1}, {0, 2}, {0, 0, 0, 1, 1, 1}, '_');
    std::vector<double> scratch(64);
    RecordingDevice dev;
    orv::drawPseudoColorRecord(rec.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    const auto all = dev.of(DrawOp::Polyline);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[2]->x, (std::vector<double>{100, 130}));
    EXPECT_EQ(all[2]->y, (std::vector<double>{250, 250}));
}

TEST(Images, PcolorNeedsItsRoomAndAPolylineOperation) {
    const auto rec = pcolorRecord(1 | 4, 2, 3, {0, 1, 3}, {0, 2}, {0, 0, 0, 1, 1, 1}, '_');
    std::vector<double> scratch(64);
    RecordingDevice dev;
    // 3 + 2 mapped values need 5 doubles.
    orv::drawPseudoColorRecord(rec.data(), nullptr, 0, scratch.data(), 4, screenScale(), &dev.ops,
                               dev.context());
    EXPECT_TRUE(dev.calls.empty());
    orv::drawPseudoColorRecord(rec.data(), nullptr, 0, scratch.data(), 5, screenScale(), &dev.ops,
                               dev.context());
    EXPECT_EQ(fills(dev).size(), 2u);
    // A matrix x needs 2 m more for its column lines: without them only
    // the cells and the row lines are drawn.
    dev.clear();
    const auto xm = pcolorRecord(2 | 4, 2, 3, {0, 1, 3, 0.5, 1.5, 3.5}, {0, 2}, {0, 0, 0, 1, 1, 1}, '_');
    orv::drawPseudoColorRecord(xm.data(), nullptr, 0, scratch.data(), 8, screenScale(), &dev.ops,
                               dev.context());
    EXPECT_EQ(dev.count(DrawOp::Polyline), 2u + 2u);
    orv::drawPseudoColorRecord(xm.data(), nullptr, 0, scratch.data(), 8, screenScale(), &orv::kEmptyDeviceOps, 0);
    // A payload shorter than its sizes say, NaN sizes, and a NaN coordinate
    // (its cells go, the others stay).
    dev.clear();
    auto shortRec = rec;
    shortRec[3] -= 1;
    orv::drawPseudoColorRecord(shortRec.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    auto nanRec = rec;
    nanRec[9] = kNaN;  // m
    orv::drawPseudoColorRecord(nanRec.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    EXPECT_TRUE(dev.calls.empty());
    const auto holed = pcolorRecord(1 | 4, 2, 3, {0, kNaN, 3}, {0, 2}, {0, 0, 0, 1, 1, 1});
    orv::drawPseudoColorRecord(holed.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    EXPECT_EQ(fills(dev).size(), 0u);  // both cells touch the NaN column
    dev.clear();
    const auto holed2 = pcolorRecord(1 | 4, 2, 4, {0, 1, 3, kNaN}, {0, 2}, {0, 0, 0, 0, 1, 1, 1, 1});
    orv::drawPseudoColorRecord(holed2.data(), nullptr, 0, scratch.data(), 64, screenScale(), &dev.ops,
                               dev.context());
    EXPECT_EQ(fills(dev).size(), 2u);
}

}  // namespace
