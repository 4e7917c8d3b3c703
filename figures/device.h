// The drawing operations of a graphics device. All figure drawing goes
// through the current pair {DeviceOps table, device context} kept in the
// OV memory block; a null operation means the device cannot do it, and the
// drawing code then draws less instead of failing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "figures/style.h"

namespace orv {

// Four bytes red, green, blue, alpha (255 opaque): the colour layout of the
// style records.
struct DeviceColor {
    uint8_t red, green, blue, alpha;
};
static_assert(sizeof(DeviceColor) == 4);

// The eleven operations in their fixed order (the context always comes
// last), then five numbers and two flag bytes.
struct DeviceOps {
    void (*clip)(double x0, double x1, double y0, double y1, intptr_t context);
    void (*unclip)(intptr_t context);
    void (*drawPolyline)(const double* x, const double* y, int64_t n, const DrawStyle* style,
                         intptr_t context);
    void (*drawEllipse)(double cx, double cy, double rx, double ry, const DrawStyle* style,
                        intptr_t context);
    void (*reserved)(intptr_t context);  // never called; null in every table
    void (*drawText)(double x, double y, const char* text, int64_t length, uint64_t align,
                     const DeviceColor* color, intptr_t context);
    void (*measureText)(const char* text, int64_t length, double* width, double* lineHeight,
                        double* descent, double* axisHeight, intptr_t context);
    void (*selectFont)(const char* name, double size, uint32_t style, const DeviceColor* color,
                       intptr_t context);
    void (*drawFrameRect)(double x0, double y0, double x1, double y1, intptr_t context);
    void (*drawImage)(double x, double y, int64_t width, int64_t height, int64_t pixelWidth,
                      int64_t pixelHeight, const uint8_t* red, const uint8_t* green,
                      const uint8_t* blue, intptr_t context);
    void (*getDeviceScale)(double* scaleX, double* scaleY, intptr_t context);
    double unitScaleX;    // _width = instance width x this
    double unitScaleY;    // _height = instance height x this
    double textMarginX;   // legend padding, offset of a new free-layout subplot
    double textMarginY;   // the same vertically; space between legend lines
    double hitTolerance;  // pick distance of the mouse handlers, device units
    uint8_t yAxisUp;      // 1 when device y grows upwards
    uint8_t drawsOwnMarkers;  // 1 when drawPolyline draws the markers too
};
static_assert(offsetof(DeviceOps, unitScaleX) == 11 * sizeof(void*));
static_assert(offsetof(DeviceOps, yAxisUp) == 11 * sizeof(void*) + 5 * sizeof(double));

// The one placement rule of drawText that every device follows, from the
// ascent and descent of its own font (both positive: the distances from
// the baseline up to the top of the font and down to the bottom of its
// descenders). Vertically, bit 0x8 (the text above the anchor) puts the
// bottom of the descent on y, bit 0x4 (below it) the top of the ascent,
// neither centres the ascent-and-descent box on y; the answer is the
// baseline's y, on a device whose y axis points up or down. measureText
// reports the same descent to the math layout, as the height of the bottom
// of the descent above the baseline (so negative), and the axis height as
// the height of the math axis (the bar of "+") above the baseline.
inline double textBaselineFor(double y, uint64_t align, double ascent, double descent,
                              bool yAxisUp) {
    const double up = yAxisUp ? 1.0 : -1.0;
    if (align & 0x8) return y + up * descent;
    if (align & 0x4) return y - up * ascent;
    return y + up * (descent - ascent) / 2;
}

// Horizontally, bit 0x1 puts the left end of the text on x, bit 0x2 its
// right end, neither its middle; the answer is the left end's x for a text
// of advance width w.
inline double textLeftFor(double x, uint64_t align, double width) {
    if (align & 0x1) return x;
    if (align & 0x2) return x - width;
    return x - width / 2;
}

// The table installed when the block is created: no operations, the
// screen's numbers. It stands for the headless device until a renderer
// installs a real one.
extern const DeviceOps kEmptyDeviceOps;

}  // namespace orv
