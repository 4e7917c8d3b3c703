#pragma once
// Stand-ins for operations of handler dispatch and the instance lifecycle
// that the OV-file code calls; they live beside the dispatcher, which is
// built separately. TODO(merge): replace each body by a call of the real
// operation (runHandler of the dispatcher, closeInstance of the lifecycle)
// and remove this file.

#include <cstdint>

#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"

namespace orv::stub {

// runHandler (memory, instance, handler record, event kind, subplot,
// descriptor, buffer, size, out length, name): runs the handler of the
// record. TODO(merge): call runHandler with these arguments (retry allowed,
// not nested, no drag). Until then the handler's code is not run.
inline int runHandlerAt(OVMemory** memory, int64_t instance, int64_t recordPosition,
                        int64_t event, int64_t subplot, int64_t descriptor,
                        const uint8_t* buffer, int64_t size, int64_t* outLength,
                        const char* name) {
    (void)memory; (void)instance; (void)recordPosition; (void)event; (void)subplot;
    (void)descriptor; (void)buffer; (void)size; (void)name;
    if (outLength) *outLength = 0;
    return 0;
}

// closeInstance: TODO(merge): call the lifecycle's closeInstance (which runs
// the terminate handlers first).
inline int closeInstanceAt(OVMemory** memory, int64_t instance) {
    removeDeclarationSection(*memory, instance);
    return deleteInstance(memory, instance);
}

}  // namespace orv::stub
