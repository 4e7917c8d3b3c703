#pragma once
// A drawing device for tests: every operation it offers records its call
// with the arguments. Text metrics are fixed: 6 units per byte, line height
// 12, descent 3, axis height 4. Variants leave out the ellipse, measure,
// font, image or device-scale operation, or report y growing upwards or
// markers drawn by the polyline operation.
//
//     test_support::RecordingDevice dev(test_support::kNoEllipse);
//     drawMarkers(x, y, n, style, &dev.ops, dev.context());
//     EXPECT_EQ(dev.count(test_support::DrawOp::Polyline), 3u);

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "figures/device.h"

namespace test_support {

enum class DrawOp { Clip, Unclip, Polyline, Ellipse, Text, Measure, Font, FrameRect, Image, DeviceScale };

struct DrawCall {
    explicit DrawCall(DrawOp o) : op(o) {}
    DrawOp op;
    // Polyline: the points. Image: the red, green and blue planes (empty when
    // null) in r, g, b.
    std::vector<double> x, y;
    // Clip (x0, x1, y0, y1), ellipse (cx, cy, rx, ry), text (x, y), font
    // size in a[0], frame rect (x0, y0, x1, y1), image (x, y, width, height,
    // pixelWidth, pixelHeight).
    double a[6] = {0, 0, 0, 0, 0, 0};
    std::string text;  // drawn, measured or font name (null name: empty, nameGiven false)
    bool nameGiven = false;
    uint64_t align = 0;        // text alignment, font style bits
    bool hasStyle = false;
    orv::DrawStyle style{};
    bool hasColor = false;
    orv::DeviceColor color{};
    std::vector<uint8_t> r, g, b;

    uint32_t colorWord() const {
        return uint32_t(color.red) | uint32_t(color.green) << 8 | uint32_t(color.blue) << 16 |
               uint32_t(color.alpha) << 24;
    }
};

enum : unsigned {
    kNoEllipse = 0x1,
    kNoMeasure = 0x2,
    kNoFont = 0x4,
    kNoImage = 0x8,
    kNoDeviceScale = 0x10,
    kYAxisUp = 0x20,
    kOwnMarkers = 0x40,
};

struct RecordingDevice {
    orv::DeviceOps ops;
    std::vector<DrawCall> calls;
    double scaleX = 1, scaleY = 1;  // answered by the device-scale operation
    bool recordMeasures = true;     // measure calls are recorded too

    static constexpr double kCharWidth = 6;
    static constexpr double kLineHeight = 12;
    static constexpr double kDescent = 3;
    static constexpr double kAxisHeight = 4;

    explicit RecordingDevice(unsigned variant = 0) {
        ops = orv::kEmptyDeviceOps;
        ops.clip = &clip;
        ops.unclip = &unclip;
        ops.drawPolyline = &polyline;
        if (!(variant & kNoEllipse)) ops.drawEllipse = &ellipse;
        ops.drawText = &text;
        if (!(variant & kNoMeasure)) ops.measureText = &measure;
        if (!(variant & kNoFont)) ops.selectFont = &font;
        ops.drawFrameRect = &frameRect;
        if (!(variant & kNoImage)) ops.drawImage = &image;
        if (!(variant & kNoDeviceScale)) ops.getDeviceScale = &deviceScale;
        ops.yAxisUp = (variant & kYAxisUp) ? 1 : 0;
        ops.drawsOwnMarkers = (variant & kOwnMarkers) ? 1 : 0;
    }
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;

    intptr_t context() { return reinterpret_cast<intptr_t>(this); }
    const orv::DeviceOps* table() const { return &ops; }

    // The calls of one operation, in order.
    std::vector<const DrawCall*> of(DrawOp op) const {
        std::vector<const DrawCall*> out;
        for (const DrawCall& c : calls)
            if (c.op == op) out.push_back(&c);
        return out;
    }
    size_t count(DrawOp op) const { return of(op).size(); }
    // The texts drawn, in order.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const DrawCall& c : calls)
            if (c.op == DrawOp::Text) out.push_back(c.text);
        return out;
    }
    void clear() { calls.clear(); }

private:
    static RecordingDevice& self(intptr_t context) { return *reinterpret_cast<RecordingDevice*>(context); }
    static std::string textOf(const char* t, int64_t length) {
        if (!t) return std::string();
        if (length < 0) return std::string(t);
        return std::string(t, size_t(length));
    }
    static void clip(double x0, double x1, double y0, double y1, intptr_t context) {
        DrawCall c(DrawOp::Clip);
        c.a[0] = x0, c.a[1] = x1, c.a[2] = y0, c.a[3] = y1;
        self(context).calls.push_back(c);
    }
    static void unclip(intptr_t context) { self(context).calls.push_back(DrawCall(DrawOp::Unclip)); }
    static void polyline(const double* x, const double* y, int64_t n, const orv::DrawStyle* style,
                         intptr_t context) {
        DrawCall c(DrawOp::Polyline);
        for (int64_t k = 0; k < n; ++k) {
            c.x.push_back(x[k]);
            c.y.push_back(y[k]);
        }
        if (style) c.hasStyle = true, c.style = *style;
        self(context).calls.push_back(std::move(c));
    }
    static void ellipse(double cx, double cy, double rx, double ry, const orv::DrawStyle* style,
                        intptr_t context) {
        DrawCall c(DrawOp::Ellipse);
        c.a[0] = cx, c.a[1] = cy, c.a[2] = rx, c.a[3] = ry;
        if (style) c.hasStyle = true, c.style = *style;
        self(context).calls.push_back(c);
    }
    static void text(double x, double y, const char* t, int64_t length, uint64_t align,
                     const orv::DeviceColor* color, intptr_t context) {
        DrawCall c(DrawOp::Text);
        c.a[0] = x, c.a[1] = y;
        c.text = textOf(t, length);
        c.align = align;
        if (color) c.hasColor = true, c.color = *color;
        self(context).calls.push_back(std::move(c));
    }
    static void measure(const char* t, int64_t length, double* width, double* lineHeight,
                        double* descent, double* axisHeight, intptr_t context) {
        const std::string s = textOf(t, length);
        if (width) *width = kCharWidth * double(s.size());
        if (lineHeight) *lineHeight = kLineHeight;
        if (descent) *descent = kDescent;
        if (axisHeight) *axisHeight = kAxisHeight;
        RecordingDevice& d = self(context);
        if (d.recordMeasures) {
            DrawCall c(DrawOp::Measure);
            c.text = s;
            d.calls.push_back(std::move(c));
        }
    }
    static void font(const char* name, double size, uint32_t style, const orv::DeviceColor* color,
                     intptr_t context) {
        DrawCall c(DrawOp::Font);
        c.nameGiven = name != nullptr;
        c.text = name ? std::string(name) : std::string();
        c.a[0] = size;
        c.align = style;
        if (color) c.hasColor = true, c.color = *color;
        self(context).calls.push_back(std::move(c));
    }
    static void frameRect(double x0, double y0, double x1, double y1, intptr_t context) {
        DrawCall c(DrawOp::FrameRect);
        c.a[0] = x0, c.a[1] = y0, c.a[2] = x1, c.a[3] = y1;
        self(context).calls.push_back(c);
    }
    static void image(double x, double y, int64_t width, int64_t height, int64_t pixelWidth,
                      int64_t pixelHeight, const uint8_t* r, const uint8_t* g, const uint8_t* b,
                      intptr_t context) {
        DrawCall c(DrawOp::Image);
        c.a[0] = x, c.a[1] = y, c.a[2] = double(width), c.a[3] = double(height);
        c.a[4] = double(pixelWidth), c.a[5] = double(pixelHeight);
        const size_t n = width > 0 && height > 0 ? size_t(width) * size_t(height) : 0;
        if (r) c.r.assign(r, r + n);
        if (g) c.g.assign(g, g + n);
        if (b) c.b.assign(b, b + n);
        self(context).calls.push_back(std::move(c));
    }
    static void deviceScale(double* sx, double* sy, intptr_t context) {
        RecordingDevice& d = self(context);
        if (sx) *sx = d.scaleX;
        if (sy) *sy = d.scaleY;
        d.calls.push_back(DrawCall(DrawOp::DeviceScale));
    }
};

}  // namespace test_support
