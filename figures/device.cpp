// The empty drawing device installed at creation.
#include "figures/device.h"

namespace orv {

const DeviceOps kEmptyDeviceOps = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 1.0, 1.0, 8.0, 8.0, 20.0, 0, 0,
};

}  // namespace orv
