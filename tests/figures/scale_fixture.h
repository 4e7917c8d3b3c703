#pragma once
// Helpers shared by the scale-record tests: subplots in a known state.

#include <cmath>
#include <limits>

#include "figures/scale.h"

namespace figures_test {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A fresh subplot whose plot rectangle is (x0, x1, y0, y1) and that has no
// margins (so the plot rectangle is the outer rectangle).
inline orv::SubplotRecord makeSubplot(double x0 = 0, double x1 = 1000, double y0 = 0,
                                     double y1 = 1000) {
    orv::SubplotRecord r;
    orv::initScaleRecord(r.scale);
    r.syncGroup = 0;
    r.syncMode = 1;
    r.figureIndex = -3;
    for (auto& h : r.handlers) h = -2;
    orv::setSubplotRect(r.scale, x0, x1, y0, y1);
    return r;
}

// Data x in [x0, x1] and y in [y0, y1] plotted into a subplot.
inline void plotBox(orv::ScaleRecord& s, double x0, double x1, double y0, double y1) {
    const double x[2] = {x0, x1}, y[2] = {y0, y1};
    orv::extendLimitsFromData(s, x, y, nullptr, 2);
}

inline double pixelX(const orv::ScaleRecord& s, double x) {
    double px;
    orv::mapToPixels(s, &x, nullptr, nullptr, 1, &px, nullptr, nullptr);
    return px;
}

inline double pixelY(const orv::ScaleRecord& s, double y) {
    double py;
    orv::mapToPixels(s, nullptr, &y, nullptr, 1, nullptr, &py, nullptr);
    return py;
}

}  // namespace figures_test
