#pragma once
// The character sizes and margins of a subplot, measured on the current
// device: the renderer calls this whenever the record says its fonts or
// margins must be measured again (marginsStale).

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// Measures "0" in the title, tick and label fonts of the style (in the
// current font for all three when the device cannot select fonts or no
// style is given; 10 by 12 without a measure operation), stores the sizes
// (heights negative on a device whose y axis points up), sets the margins
// from the style's plotmargin (without a style: 4, 1, 1.5, 1.5, centred
// sizes 0), refits the plot rectangle and clears marginsStale.
void updateSubplotTextMetrics(ScaleRecord& scale, const FigureStyle* style, const DeviceOps* ops,
                              intptr_t context);

}  // namespace orv
