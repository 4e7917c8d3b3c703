#pragma once
// Encapsulated PostScript export: a small buffered text writer that writes
// a fixed header and prolog of procedures, one short fragment per drawing
// operation and a trailer, and the EPS DeviceOps table whose context is the
// writer. Points, origin at the bottom left of the bounding box, y up.
//
// One export:
//     EPSWriter w;                                  // on the caller's stack
//     writeEPSHeader(&w, 400, 300, 1, 1, 9, &sink);
//     ... draw through kEPSDeviceOps with context (intptr_t)&w ...
//     endEPSExport(&w);
//     if (sink.failed) ... the file is short ...
// beginEPSExport (ov/graphics_export.h) does the first step for an instance.

#include <cstdint>

#include "figures/device.h"
#include "figures/style.h"
#include "render/output_sink.h"

namespace orv {

constexpr int64_t kEPSBufferSize = 256;

struct EPSWriter {
    const DeviceOps* savedOps = nullptr;  // the pair current before the export
    intptr_t savedContext = 0;
    double savedRect[4] = {0, 0, 0, 0};   // the instance rectangle x0, x1, y0, y1
    uint8_t frameFlag = 0;                // never set: drawFrameRect draws nothing
    OutputSink* sink = nullptr;
    int64_t lineEndMode = 1;              // 0 CR, 1 LF, 2 CR LF
    char buffer[kEPSBufferSize];
    int64_t capacity = kEPSBufferSize;
    int64_t position = 0;                 // bytes held
    double fontSize = 9;                  // points; negative: 9
};

// Width 0.24, text margins 8, hit tolerance 20, y up; markers are drawn by
// the renderer.
extern const DeviceOps kEPSDeviceOps;

// Initialises the writer onto the sink and writes the header (bounding box
// 0 0 width height) and the prolog with the default line width and the font
// size (9 when negative).
void writeEPSHeader(EPSWriter* writer, double width, double height, int64_t lineEndMode,
                    double lineWidth, double fontSize, OutputSink* sink);
// Writes the trailer and hands every buffered byte to the sink.
void endEPSExport(EPSWriter* writer);

// The one text writer: a newline byte becomes the line end of the writer's
// mode; with values, each "%f" takes the next of the valueCount doubles and
// writes it in the 'g' style with at most 2 decimals (a value that is not
// finite, or beyond 1e30, as -10000 or 10000); with escape, "(", ")" and
// "\" get a backslash. A negative length: up to the zero byte.
void writeEPSText(EPSWriter* writer, const char* format, int64_t length, bool escape,
                  const double* values, int64_t valueCount);

// r g b setrgbcolor (components / 255) and a line end; nothing for black.
void setEPSColor(EPSWriter* writer, const DeviceColor* color);
// Colour, dash procedure, emphasis, width, joins and caps of a style.
void setEPSLineStyle(EPSWriter* writer, const DrawStyle* style);

}  // namespace orv
