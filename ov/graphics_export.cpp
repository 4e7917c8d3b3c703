/*
 * Redirects an instance's drawing to an EPS or PDF writer and back. Each begin function saves the
 * current device, its context and the instance rectangle in the writer object, then installs the
 * writer as the device and resizes the instance to the page. The caller hands the saved values to
 * restoreAfterExport afterwards, and the writer must stay alive until then because the device
 * context points to it.
 */
#include "ov/graphics_export.h"

#include "ov/instance.h"
#include "ov/layout.h"

namespace orv {

namespace {

// Keeps the current pair and the instance rectangle.
bool saveState(OVMemory* m, int64_t id, const DeviceOps** ops, intptr_t* context, double rect[4]) {
    const OVInstance* r = findInstance(m, id);
    if (r == nullptr) return false;
    *ops = m->device;
    *context = m->deviceContext;
    for (int k = 0; k < 4; ++k) rect[k] = r->rect[k];
    return true;
}

}  // namespace

int beginEPSExport(OVMemory** memory, int64_t id, EPSWriter* writer, double width, double height,
                   int64_t lineEndMode, double fontSize, OutputSink* sink) {
    OVMemory* m = *memory;
    // Saving comes first, so an unknown id returns before anything is prepared or the device is
    // changed.
    if (!saveState(m, id, &writer->savedOps, &writer->savedContext, writer->savedRect))
        return kOvNonexistentInstance;
    writeEPSHeader(writer, width, height, lineEndMode, 1, fontSize, sink);
    m->device = &kEPSDeviceOps;
    m->deviceContext = reinterpret_cast<intptr_t>(writer);
    setInstanceRect(memory, id, 0, width, height, 0);
    return 0;
}

int beginPDFExport(OVMemory** memory, int64_t id, PDFExport* e, double width, double height,
                   double fontSize, OutputSink* sink) {
    OVMemory* m = *memory;
    if (!saveState(m, id, &e->savedOps, &e->savedContext, e->savedRect))
        return kOvNonexistentInstance;
    initPDFWriter(e, width, height, 1, fontSize, sink);
    m->device = &kPDFDeviceOps;
    m->deviceContext = reinterpret_cast<intptr_t>(e);
    setInstanceRect(memory, id, 0, width, height, 0);
    return 0;
}

void restoreAfterExport(OVMemory** memory, int64_t id, const DeviceOps* savedOps,
                        intptr_t savedContext, const double savedRect[4]) {
    OVMemory* m = *memory;
    // The device goes back before the rectangle, so setInstanceRect already runs with the original
    // device.
    m->device = savedOps;
    m->deviceContext = savedContext;
    setInstanceRect(memory, id, savedRect[0], savedRect[1], savedRect[2], savedRect[3]);
}

}  // namespace orv
