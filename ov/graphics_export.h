#pragma once
// Starting an EPS or PDF export of one instance: the current device pair and
// the instance rectangle are kept in the export record, the export device is
// installed with the record as its context, and the instance is laid out on
// the page (0, width, height, 0). The exporting command then redraws and
// draws the instance, finishes the file (endEPSExport, or endPDFPage,
// setPDFCreator and finishPDFDocument) and calls restoreAfterExport with
// what the record kept.

#include <cstdint>

#include "figures/device.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "render/eps/eps_writer.h"
#include "render/output_sink.h"
#include "render/pdf/pdf_device.h"

namespace orv {

// Both answer kOvNonexistentInstance, and change nothing, for an id that no
// instance has; otherwise 0 (write failures show in the sink).
int beginEPSExport(OVMemory** memory, int64_t id, EPSWriter* writer, double width, double height,
                   int64_t lineEndMode, double fontSize, OutputSink* sink);
int beginPDFExport(OVMemory** memory, int64_t id, PDFExport* e, double width, double height,
                   double fontSize, OutputSink* sink);

// Puts the saved pair back and lays the instance out on the saved rectangle.
void restoreAfterExport(OVMemory** memory, int64_t id, const DeviceOps* savedOps,
                        intptr_t savedContext, const double savedRect[4]);

}  // namespace orv
