#pragma once
// The PDF drawing device: a DeviceOps table whose operations write the
// renderer's calls as content-stream operators of one page through the PDF
// writer. Points, origin at the bottom left of the page, y up. The device
// draws markers itself (drawsOwnMarkers): its polyline operation draws the
// style's marker at each point after the line, in the shapes the renderer
// uses on other devices.
//
// One export:
//     PDFExport e;                      // on the caller's stack
//     initPDFWriter(&e, 400, 300, 1, 9, &sink);   // begins the page
//     ... draw through kPDFDeviceOps with context (intptr_t)&e ...
//     endPDFPage(&e.writer); setPDFCreator(&e.writer);
//     int status = finishPDFDocument(&e.writer);
// beginPDFExport (ov/graphics_export.h) does the first step for an instance.

#include <cstdint>

#include "figures/device.h"
#include "figures/style.h"
#include "render/output_sink.h"
#include "render/pdf/pdf_writer.h"

namespace orv {

struct PDFExport {
    const DeviceOps* savedOps = nullptr;  // the pair current before the export
    intptr_t savedContext = 0;
    double savedRect[4] = {0, 0, 0, 0};   // the instance rectangle x0, x1, y0, y1
    uint8_t frameFlag = 0;                // never set: drawFrameRect draws nothing
    PDFWriter writer;
    double lineWidth = 1;                 // default line width, points
    double fontSize = 9;                  // points
};

// Width 0.24, text margins 8, hit tolerance 20, y up, draws its own markers.
extern const DeviceOps kPDFDeviceOps;

// Clears the frame flag, keeps the default line width (1 when negative) and
// the font size (9 when negative), resets the writer onto the sink with
// Times-Roman declared, begins the page (width and height cut to whole
// points) and writes its first operators: round joins and caps. Answers the
// writer's status.
int initPDFWriter(PDFExport* e, double width, double height, double lineWidth, double fontSize,
                  OutputSink* sink);

// The device-scale operation of the export devices: 1 and 1.
void unitDeviceScale(double* scaleX, double* scaleY, intptr_t context);

// A fill ("rg") or stroke ("RG") colour, with its alpha as a transparency
// state; nothing for black (red, green and blue all 0).
void setPDFColor(PDFExport* e, const DeviceColor* color, bool fill);
// Colours, dash, width, joins and caps of a style.
void setPDFLineStyle(PDFExport* e, const DrawStyle* style);

}  // namespace orv
