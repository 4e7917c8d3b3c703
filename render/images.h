#pragma once
// Colour maps, images and pseudo-colour grids of a 2-D subplot.
//
// A colour map is the payload of a kind-13 record: n, then the red, green
// and blue columns of n values each (0 to 1). Functions take a pointer to
// its red column and n; the green column follows at n, the blue one at 2n.
// n = 0 (or a null map) means no map: values become grey levels.
//
// Images (kinds 10 and 11) are resampled to the device's resolution inside
// the caller's scratch area and handed to the device's image operation as
// three 8-bit planes. Pseudo-colour grids (kind 12) become filled
// quadrilaterals, with grid lines and markers in the element's style.
// Nothing here allocates; what does not fit in the scratch area is not
// drawn, and a device without the needed operation gets no call.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// Image record flags (payload slot 0).
enum : int64_t {
    kImageThreePlanes = 0x1,
    kImageWholePixelZoom = 0x2,
    kImageResamplingMask = 0xC,
};

// Resampling modes (bits 2-3 of the flags).
enum : int {
    kResampleNearest = 0,
    kResampleBilinear = 1,
    kResampleBicubic = 3,
};

// The colour of value v: 4 bytes red, green, blue, alpha (255) in out.
// Without a map a grey level: 0 for v <= 0, 255 for v >= 1, else
// floor(v * 255.9999). With a map of n rows: row 0 for v < 0, row n - 1 for
// v >= 1, else row floor(n * v); each channel floor(value * 255.9999)
// (channels outside 0..1 are clamped). NaN gives row 0 (grey 0).
void lookupColormap(const double* map, int64_t n, double v, uint8_t out[4]);

// Reads a kind-13 record (record points at its 4-double header): *map gets
// the red column and *rows n. False (and no map) when the payload does not
// hold 1 + 3n values or n is not a whole number >= 0.
bool readColormapRecord(const double* record, const double** map, int64_t* rows);

// Draws one image. plane0..plane2: the sample planes of rows x columns
// samples each, top row first (one byte, or for 16-bit images two bytes low
// byte first, per sample); plane1 and plane2 are read only for a
// three-plane image. resampling: kResample... (any other value samples the
// nearest pixel). (x0, y0) is the corner at the data origin of the image
// rectangle, width and height its extent in data units. The device needs
// an image operation.
void drawImageElement(const uint8_t* plane0, const uint8_t* plane1, const uint8_t* plane2,
                      int64_t rows, int64_t columns, bool is16Bit, bool threePlanes,
                      bool wholePixelZoom, int resampling, double x0, double y0, double width,
                      double height, const double* map, int64_t n, double* scratch,
                      int64_t scratchDoubles, const ScaleRecord& scale, const DeviceOps* ops,
                      intptr_t context);

// Draws a kind-10 or kind-11 record (record points at its header; its
// payload must lie within the caller's list). A payload too short for its
// samples draws nothing.
void drawImageRecord(const double* record, const double* map, int64_t n, double* scratch,
                     int64_t scratchDoubles, const ScaleRecord& scale, const DeviceOps* ops,
                     intptr_t context);

// Draws a kind-12 record: the (m - 1)(n - 1) cells filled with the colour of
// the mean of their four corner values (the map's colour, else grey levels
// floor(v * 255.49) clamped to 0..255, NaN 0), then the grid lines and the
// markers in the element's style. The mapped coordinates need room in the
// scratch area (n or m*n x values, m or m*n y values), else nothing is
// drawn; the device needs a polyline operation.
void drawPseudoColorRecord(const double* record, const double* map, int64_t n, double* scratch,
                           int64_t scratchDoubles, const ScaleRecord& scale, const DeviceOps* ops,
                           intptr_t context);

}  // namespace orv
