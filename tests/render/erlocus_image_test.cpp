// The erlocus image on the recording device, its residual and the decoder
// of the kind-48 payload.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "figures/scale.h"
#include "render/erlocus_image.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawOp;
using test_support::RecordingDevice;

// The image rows drawn on the recording device.
struct ImageRow {
    double x, y;
    int64_t width;
    std::vector<uint8_t> r, g, b;
};
std::vector<ImageRow> imageRows(const RecordingDevice& dev) {
    std::vector<ImageRow> rows;
    for (const test_support::DrawCall* c : dev.of(DrawOp::Image))
        rows.push_back({c->a[0], c->a[1], int64_t(c->a[2]), c->r, c->g, c->b});
    return rows;
}

// Plot rectangle x 50..350, y 20 (top) .. 220 (bottom), showing x0..x1 and
// y0..y1 (linear) or their logarithms.
orv::ScaleRecord plane(double x0, double x1, double y0, double y1, bool logarithmic) {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    const double plot[4] = {50, 350, 20, 220};
    for (int i = 0; i < 4; ++i) s.plotRect[i] = s.outerRect[i] = plot[i];
    s.hasScale = 1;
    s.marginsStale = 0;
    if (logarithmic) {
        s.scaleFlags = orv::kScaleLogX | orv::kScaleLogY;
        s.xFactor = 300 / std::log(x1 / x0);
        s.xOffset = 50 - s.xFactor * std::log(x0);
        s.yFactor = -200 / std::log(y1 / y0);
        s.yOffset = 220 - s.yFactor * std::log(y0);
    } else {
        s.xFactor = 300 / (x1 - x0);
        s.xOffset = 50 - s.xFactor * x0;
        s.yFactor = -200 / (y1 - y0);
        s.yOffset = 220 - s.yFactor * y0;
    }
    s.limitMin[orv::kAxisX] = x0, s.limitMax[orv::kAxisX] = x1;
    s.limitMin[orv::kAxisY] = y0, s.limitMax[orv::kAxisY] = y1;
    s.axisMode[orv::kAxisX] = s.axisMode[orv::kAxisY] = orv::kAxisByUser;
    return s;
}

TEST(ErlocusResidual, KnownValues) {
    double work[4];
    const double p2[3] = {1, 0, 0}, eye[4] = {1, 0, 0, 1};
    EXPECT_NEAR(orv::evalErlocusResidual(p2, eye, 2, 0, 0.5, work), 0.0625, 1e-15);
    EXPECT_NEAR(orv::evalErlocusResidual(p2, eye, 2, 0.3, 0, work), 0.0081 / 1.09, 1e-15);
    const double p3[3] = {1, 2, 1};
    EXPECT_EQ(orv::evalErlocusResidual(p3, eye, 2, -1, 0, work), 0);
    const double p1[2] = {1, 0}, one[1] = {1};
    EXPECT_NEAR(orv::evalErlocusResidual(p1, one, 1, 0.4, 0, work), 0.16, 1e-15);
}

// The default ramp of colours for a residual.
void rampColour(double rr, uint8_t e[3]) {
    if (rr > 4) e[0] = e[1] = e[2] = 255;
    else if (rr > 1) e[0] = e[1] = e[2] = 204;
    else if (rr > 0.25) { e[0] = e[1] = 102; e[2] = 255; }
    else if (rr > 0.01) { e[0] = e[1] = 0; e[2] = 255; }
    else e[0] = e[1] = e[2] = 0;
}

TEST(ErlocusImage, RowsOfTheUpperHalfPlaneAndTheirMirrors) {
    const orv::ScaleRecord s = plane(-1, 1, -1, 1, false);
    RecordingDevice dev;
    const double p[3] = {1, 0, 0}, m[4] = {1, 0, 0, 1};
    std::vector<double> scratch(4096);
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 4096, s, &dev.ops,
                          dev.context());
    const std::vector<ImageRow> rows = imageRows(dev);
    // y = 0 maps to pixel 120; rows 1..99 above and below it, and row 0.
    ASSERT_EQ(rows.size(), 199u);
    // 300 columns of 1/150 from x = -1 (the column at x = 1 is not below x1).
    for (const ImageRow& row : rows) {
        EXPECT_EQ(row.x, 50);
        EXPECT_EQ(row.width, 300);
        EXPECT_GT(row.y, 20);
        EXPECT_LT(row.y, 220);
    }
    // The real axis follows x^4 / (x^2 + 1).
    const ImageRow& axis = rows[0];
    ASSERT_EQ(axis.y, 120);
    for (size_t i = 0; i < axis.r.size(); ++i) {
        const double x = -1 + double(i) / 150;
        uint8_t e[3];
        rampColour(x * x * x * x / (x * x + 1), e);
        EXPECT_EQ(axis.r[i], e[0]) << i;
        EXPECT_EQ(axis.g[i], e[1]) << i;
        EXPECT_EQ(axis.b[i], e[2]) << i;
    }
    // 0.5j (row 70 and its mirror 170, column 150): r = 0.0625, blue.
    for (const ImageRow& row : rows) {
        if (row.y != 70 && row.y != 170) continue;
        EXPECT_EQ(int(row.r[150]), 0);
        EXPECT_EQ(int(row.g[150]), 0);
        EXPECT_EQ(int(row.b[150]), 255);
    }
}

TEST(ErlocusImage, ThresholdColours) {
    const orv::ScaleRecord s = plane(-1, 1, -1, 1, false);
    RecordingDevice dev;
    // r(x) = x^4 / (x^2 + 1) on the real axis; thresholds 0.01 and 0.25
    // (squared 1e-4 and 0.0625): red below the first, green below the
    // second, white above.
    const double p[3] = {1, 0, 0}, m[4] = {1, 0, 0, 1};
    const double thresholds[2] = {0.01, 0.25};
    const uint8_t colours[6] = {255, 0, 0, 0, 255, 0};
    std::vector<double> scratch(4096);
    orv::drawErlocusImage(p, m, 2, 2, thresholds, colours, scratch.data(), 4096, s, &dev.ops,
                          dev.context());
    const std::vector<ImageRow> rows = imageRows(dev);
    ASSERT_FALSE(rows.empty());
    const ImageRow& axis = rows[0];
    ASSERT_EQ(axis.y, 120);
    const struct { size_t column; uint8_t r, g, b; } cases[] = {
        {150, 255, 0, 0},    // x = 0: r = 0
        {225, 0, 255, 0},    // x = 0.5: r = 0.05
        {299, 255, 255, 255},  // x = 0.993: r = 0.49
    };
    for (const auto& c : cases) {
        EXPECT_EQ(axis.r[c.column], c.r) << c.column;
        EXPECT_EQ(axis.g[c.column], c.g) << c.column;
        EXPECT_EQ(axis.b[c.column], c.b) << c.column;
    }
}

TEST(ErlocusImage, NothingWithoutImageOperationOrRoom) {
    const orv::ScaleRecord s = plane(-1, 1, -1, 1, false);
    RecordingDevice dev;
    const double p[3] = {1, 0, 0}, m[4] = {1, 0, 0, 1};
    std::vector<double> scratch(4096);
    // 2n + (3 * 300 + 8) / 8 = 117 doubles are needed.
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 116, s, &dev.ops,
                          dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 117, s, &dev.ops,
                          dev.context());
    EXPECT_GT(dev.count(DrawOp::Image), 0u);
    dev.clear();
    RecordingDevice noImage(test_support::kNoImage);
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 4096, s, &noImage.ops,
                          noImage.context());
    EXPECT_TRUE(noImage.calls.empty());
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 4096, s,
                          &orv::kEmptyDeviceOps, 0);
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 4096, s, nullptr, 0);
}

TEST(ErlocusImage, FarLimitsAndTinyStepsEnd) {
    // A window far up the imaginary axis, where adding one pixel step to y
    // no longer changes it: its rows lie 2e16 pixels from the real axis,
    // and the drawing ends at once.
    orv::ScaleRecord s = plane(-1, 1, 1e20, 1e20 + 1e6, false);
    RecordingDevice dev;
    const double p[2] = {1, 0}, m[1] = {1};
    std::vector<double> scratch(4096);
    orv::drawErlocusImage(p, m, 1, 0, nullptr, nullptr, scratch.data(), 4096, s, &dev.ops,
                          dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    // Far, but counted: 1e15 up, one row each 50 units.
    s = plane(-1, 1, 1e15, 1e15 + 1e4, false);
    orv::drawErlocusImage(p, m, 1, 0, nullptr, nullptr, scratch.data(), 4096, s, &dev.ops,
                          dev.context());
    // A rectangle with NaN edges draws nothing.
    s.plotRect[1] = NAN;
    dev.clear();
    orv::drawErlocusImage(p, m, 1, 0, nullptr, nullptr, scratch.data(), 4096, s, &dev.ops,
                          dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
}

TEST(ErlocusImage, LogarithmicAxesMapEveryPixelRow) {
    const orv::ScaleRecord s = plane(0.1, 10, 0.1, 10, true);
    RecordingDevice dev;
    const double p[3] = {1, 0, 0}, m[4] = {1, 0, 0, 1};
    std::vector<double> scratch(4096);
    orv::drawErlocusImage(p, m, 2, 0, nullptr, nullptr, scratch.data(), 4096, s, &dev.ops,
                          dev.context());
    const std::vector<ImageRow> rows = imageRows(dev);
    // One row per pixel strictly inside 20..220: 21 to 219.
    ASSERT_EQ(rows.size(), 199u);
    for (size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ(rows[k].y, 21 + double(k));
        EXPECT_EQ(rows[k].x, 50);
    }
    // The leftmost column lies at x = 0.1; the residual (x^2 + y^2)^2 + 4x^2
    // (over x^2 + y^2... for p = s^2, M = I: |s|^4 / (|s|^2 + 1) off the
    // axis) decides its colour: near x = y = 0.1 it is small, black.
    const ImageRow& last = rows.back();
    double x = 0, y = 0;
    orv::pixelToData(s, last.x, last.y, &x, &y);
    EXPECT_NEAR(x, 0.1, 1e-12);
    EXPECT_LT(y, 0.11);
    double work[4];
    uint8_t e[3];
    rampColour(orv::evalErlocusResidual(p, m, 2, x, y, work), e);
    EXPECT_EQ(last.r[0], e[0]);
    EXPECT_EQ(last.b[0], e[2]);
}

// A kind-48 payload as the erlocus command lays it out.
std::vector<double> erlocusPayload(const std::vector<double>& p, const std::vector<double>& m,
                                   const std::vector<double>& thresholds,
                                   const std::vector<uint8_t>& colours) {
    const int64_t n = int64_t(p.size()) - 1;
    const int64_t c = int64_t(thresholds.size());
    std::vector<double> w;
    w.push_back(double(n));
    w.insert(w.end(), p.begin(), p.end());
    w.insert(w.end(), m.begin(), m.end());
    w.push_back(double(c));
    for (double t : thresholds) w.push_back(t * t);
    const size_t u = size_t(3 * c + 7) / 8;
    std::vector<double> packed(u, 0.0);
    if (u > 0) std::memcpy(packed.data(), colours.data(), colours.size());
    w.insert(w.end(), packed.begin(), packed.end());
    EXPECT_EQ(int64_t(w.size()), n * (n + 1) + c + int64_t(u) + 3);
    return w;
}

TEST(ErlocusImage, PayloadDecoder) {
    // Without thresholds.
    std::vector<double> w = erlocusPayload({1, 2, 1}, {1, 0, 0, 1}, {}, {});
    orv::ErlocusPieces e{};
    ASSERT_TRUE(orv::decodeErlocusPayload(w.data(), int64_t(w.size()), &e));
    EXPECT_EQ(e.n, 2);
    EXPECT_EQ(e.p, w.data() + 1);
    EXPECT_EQ(e.m, w.data() + 4);
    EXPECT_EQ(e.c, 0);
    EXPECT_EQ(e.thresholds, nullptr);
    EXPECT_EQ(e.colours, nullptr);
    // Three thresholds: 9 colour bytes in two doubles.
    w = erlocusPayload({1, 0}, {2}, {0.5, 1, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_TRUE(orv::decodeErlocusPayload(w.data(), int64_t(w.size()), &e));
    EXPECT_EQ(e.n, 1);
    EXPECT_EQ(e.m[0], 2);
    EXPECT_EQ(e.c, 3);
    EXPECT_EQ(e.thresholds[0], 0.25);
    EXPECT_EQ(e.thresholds[2], 4);
    EXPECT_EQ(std::vector<uint8_t>(e.colours, e.colours + 9),
              std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Broken payloads.
    struct Case {
        const char* what;
        std::vector<double> words;
    };
    const Case broken[] = {
        {"empty", {}},
        {"negative n", {-1, 0, 0}},
        {"fractional n", {0.5, 1, 0, 0}},
        {"NaN n", {NAN, 1, 0}},
        {"n beyond the payload", {1e12, 1, 0}},
        {"a word short", {1, 1, 0, 1}},
        {"a word too many", {0, 1, 0, 0}},
        {"c beyond the payload", {0, 1, 5}},
        {"negative c", {0, 1, -1}},
    };
    for (const Case& c : broken) {
        EXPECT_FALSE(orv::decodeErlocusPayload(c.words.data(), int64_t(c.words.size()), &e))
            << c.what;
    }
    // n = 0: the constant polynomial alone.
    const std::vector<double> constant = {0, 3, 0};
    ASSERT_TRUE(orv::decodeErlocusPayload(constant.data(), 3, &e));
    EXPECT_EQ(e.n, 0);
    EXPECT_EQ(e.p[0], 3);
}

}  // namespace
