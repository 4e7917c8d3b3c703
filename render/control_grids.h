#pragma once
// The reference grids of control-design plots, drawn in data units of a
// 2-D subplot: the z-plane grid (unit circle, spirals of constant damping,
// curves of constant natural frequency), the s-plane grid (lines of
// constant damping, circles of constant natural frequency), the Hall chart
// of a Nyquist plot (circles of constant closed-loop magnitude and phase)
// and the Nichols chart (curves of constant closed-loop magnitude in the
// plane of open-loop phase, in radians, and open-loop magnitude).
//
// Each takes the scale record first and the device last. Nothing is drawn
// without a polyline operation or on a 3-D subplot; circles need the
// ellipse operation as well. Points that do not map to finite pixels
// split a curve; nothing of it reaches the device.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// The unit circle; with `full` also the spirals of damping 0.1 to 0.9 and
// the curves of natural frequency pi/10 to pi.
void drawZGrid(const ScaleRecord& scale, const DrawStyle& style, bool full, const DeviceOps* ops,
               intptr_t context);
// The imaginary axis; with `full` also the lines of damping 0.1 to 0.9 and
// ten circles of natural frequency at a decade step fitted to the plot.
void drawSGrid(const ScaleRecord& scale, const DrawStyle& style, bool full, const DeviceOps* ops,
               intptr_t context);
// The unit circle and the real axis; with `full` also the circles of
// closed-loop magnitude -20 to 20 dB with the 0 dB line, and the circles
// of closed-loop phase. Nothing at all without an ellipse operation.
void drawHallGrid(const ScaleRecord& scale, const DrawStyle& style, bool full,
                  const DeviceOps* ops, intptr_t context);
// Lines at phase -pi - 2 pi k (k = 0 to 4) and at magnitude 1; with `full`
// also the curves of closed-loop magnitude 4, 2, sqrt 2, 1, 1/sqrt 2, 1/2
// and 1/4.
void drawNicholsGrid(const ScaleRecord& scale, const DrawStyle& style, bool full,
                     const DeviceOps* ops, intptr_t context);

// The z-plane curve of normalised natural frequency wT (radians) and its
// mirror image in the real axis.
void drawZGridFrequency(const ScaleRecord& scale, double wT, const DrawStyle& style,
                        const DeviceOps* ops, intptr_t context);
// The z-plane spiral of damping ratio zeta and its mirror image; the
// segment from 0 to 1 for zeta 1. Nothing unless 0 <= zeta <= 1.
void drawZGridDamping(const ScaleRecord& scale, double zeta, const DrawStyle& style,
                      const DeviceOps* ops, intptr_t context);
// The two s-plane rays of damping ratio zeta from the origin to the left
// edge of the plot; the imaginary axis for zeta 0.
void drawSGridDamping(const ScaleRecord& scale, double zeta, const DrawStyle& style,
                      const DeviceOps* ops, intptr_t context);
// The Nichols curve of closed-loop magnitude M (linear), once per visible
// period of 2 pi in phase (at most five), with its mirror image about
// phase -pi.
void drawNicholsMagnitude(const ScaleRecord& scale, double M, const DrawStyle& style,
                          const DeviceOps* ops, intptr_t context);

}  // namespace orv
