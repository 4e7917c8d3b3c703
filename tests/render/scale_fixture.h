#pragma once
// The scale record most drawing tests start from: plot rectangle x 100..500,
// y 50 (top) .. 350 (bottom) inside a 600 x 400 subplot, x0..x1 and y0..y1
// filling it; "0" measures 6 by 12 (the recording device's sizes), margins
// left 5 and bottom 1.5, tick distance 10 and tick lengths 4 and 2 (the
// record's defaults).

#include <cstdint>
#include <cstring>

#include "figures/scale.h"

namespace render_test {

inline orv::ScaleRecord makeScale(double x0, double x1, double y0, double y1, int64_t options) {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    const double outer[4] = {0, 600, 0, 400}, plot[4] = {100, 500, 50, 350};
    for (int i = 0; i < 4; ++i) s.outerRect[i] = outer[i], s.plotRect[i] = plot[i];
    s.hasScale = 1;
    s.xFactor = 400 / (x1 - x0);
    s.xOffset = 100 - s.xFactor * x0;
    s.yFactor = -300 / (y1 - y0);
    s.yOffset = 350 - s.yFactor * y0;
    s.limitMin[orv::kAxisX] = x0, s.limitMax[orv::kAxisX] = x1;
    s.limitMin[orv::kAxisY] = y0, s.limitMax[orv::kAxisY] = y1;
    s.tickCharWidth = s.labelCharWidth = 6;
    s.tickCharHeight = s.labelCharHeight = 12;
    s.marginLeft = 5, s.marginBottom = 1.5;
    s.centeredLabelWidth = s.centeredLabelHeight = 0;
    s.options = options;
    s.scaleFlags = 0;
    return s;
}

// A y2 axis over y0..y1 on the same rectangle.
inline void addY2(orv::ScaleRecord& s, double y0, double y1) {
    s.hasY2 = 1;
    s.y2Factor = -300 / (y1 - y0);
    s.y2Offset = 350 - s.y2Factor * y0;
    s.limitMin[orv::kAxisY2] = y0, s.limitMax[orv::kAxisY2] = y1;
}

// A 3-D subplot whose projection is the identity: pixel x, y = data x, y
// and the depth is z (orthographic).
inline orv::ScaleRecord identity3D() {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    s.is3D = 1;
    s.orthographic = 1;
    for (int i = 0; i < 3; ++i) s.inverseAspect[i] = 1;
    std::memset(s.viewMatrix, 0, sizeof s.viewMatrix);
    s.viewMatrix[0] = s.viewMatrix[5] = s.viewMatrix[10] = s.viewMatrix[15] = 1;
    s.xOffset = 0, s.xFactor = 1, s.yOffset = 0, s.yFactor = 1;
    return s;
}

}  // namespace render_test
