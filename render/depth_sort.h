#pragma once
// The 3-D primitive list of a subplot and its depth-sorted drawing.
//
// While the elements of a 3-D subplot are walked, every point, segment and
// triangle is projected to pixels (with its depth: larger is nearer) and
// added to a DepthList kept in the caller's scratch area. emitDepthSorted
// then draws them from far to near, reordering primitives whose depth
// ranges overlap and splitting them along each other's planes where the
// order alone cannot settle an overlap, with the style, material, colour
// map and lights of their element.
//
// Element and material pointers point at record headers ({kind, id, index,
// payload length}, payload after it) inside the caller's plot list, which
// must stay in place until the list has been drawn. Nothing here allocates.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// DepthPrimitive::kind
enum : int32_t {
    kDepthPoint = 1,
    kDepthSegment = 2,
    kDepthTriangleAway = 3,    // facing away from the viewer
    kDepthTriangleFacing = 4,  // facing the viewer
};

// DepthPrimitive::edgeFlag
enum : int32_t {
    kEdgeVisible = 2,
    kEdgeHidden = 3,  // made by splitting or triangulating: never stroked
};

// Polygon-set (kind 17) flags, payload slot 8.
enum : int64_t {
    kSurfaceAway = 0x1,          // faces facing away are drawn
    kSurfaceFacing = 0x2,        // faces facing the viewer are drawn
    kSurfaceEarClip = 0x4,       // faces of 4 or more vertices by ear clipping
    kSurfaceZRange = 0x10,       // colours from z over the stored range
    kSurfaceValues = 0x20,       // colour-map values
    kSurfaceRgb = 0x40,          // RGB colours
    kSurfaceOneColour = 0x80,    // one value or colour for the whole set
    kSurfaceColouredEdges = 0x100,
    kSurfaceStyleEdges = 0x200,
    kSurfaceColourFill = 0x400,  // faces filled with their colour
    kSurfaceStyleFill = 0x800,   // faces filled with the element's style
};

struct DepthPrimitive {
    int32_t kind;
    int32_t vertexCount;
    float x[3];  // pixels
    float y[3];
    float z[3];  // depth, larger is nearer
    int32_t edgeFlag[3];  // edges 0-1, 1-2, 2-0
    float bbox[4];        // x min, x max, y min, y max
    int32_t moved;
    const double* element;   // record header
    const double* material;  // kind-18 record header, or null
    int64_t index;           // point or segment index in its element, face index of a surface
};

struct DepthList {
    DepthPrimitive* primitives;
    int32_t* order;  // drawing order: far entries at the end
    float* reach;    // per order position: the smallest far depth up to it
    int64_t capacity;
    int64_t count;   // primitives stored
    int64_t used;    // order entries still to draw
    uint8_t downward;  // 1 when the device's y axis points down (plotBottom > plotTop)
    uint8_t clip;      // 1: primitives beyond clipBox are dropped when added
    float clipBox[4];  // x min, x max, y min, y max
};

// What emitDepthSorted draws with.
struct DrawContext {
    const DeviceOps* ops;
    intptr_t context;
    const double* map;  // colour map: red column, n rows (green at n, blue at 2n)
    int64_t mapRows;
    const double* lights;  // 6 doubles per light, the first three its direction
    int64_t lightCount;
    double* scratch;  // for math text
    int64_t scratchDoubles;
};

// Sets up an empty list in the area (the header first, then as many
// primitives as fit, each with room for two index entries). Null when the
// area cannot hold the header.
DepthList* initDepthList(double* area, int64_t doubles, bool downward);

// The add operations answer 1 without a list, 2 when the list is full, and
// 0 otherwise, also when nothing is added because a coordinate is not
// finite (or lies beyond 1e30 pixels) or, with the clip flag, the primitive
// lies wholly beyond one side of the clip box.
int addDepthPoint(DepthList* list, const double* element, const double* material, int64_t index,
                  double x, double y, double z);
int addDepthSegment(DepthList* list, const double* element, const double* material, int64_t index,
                    double x0, double y0, double z0, double x1, double y1, double z1);
// The triangle faces the viewer or away by the sign of its projected area
// ((x1 - x0)(y2 - y0) >= (x2 - x0)(y1 - y0)) against the list's
// orientation; it is added only when drawAway (drawFacing) allows its
// facing. edgeBits bits 0, 1, 2 mark the edges 0-1, 1-2, 2-0 visible.
int addDepthTriangle(DepthList* list, const double* element, const double* material,
                     int64_t index, const double x[3], const double y[3], const double z[3],
                     bool drawAway, bool drawFacing, unsigned edgeBits);
// The n - 1 segments of a polyline of projected points when the style has a
// line, and its n points when it has a marker.
int addDepthPolyline(const double* element, const double* xs, const double* ys, const double* zs,
                     int64_t n, const DrawStyle& style, const double* material, DepthList* list);
// The faces of a polygon set (kind 17): all vertices projected (3 n doubles
// of scratch, else nothing), then each face as a fan of triangles or, with
// kSurfaceEarClip and 4 or more vertices, by ear clipping (6 k + 3 n
// doubles, else the element stops). Nothing in a 2-D subplot.
int addDepthSurface(DepthList* list, const double* element, const double* material,
                    const ScaleRecord& scale, double* scratch, int64_t scratchDoubles);

// Draws the list from far to near and leaves it empty (used 0).
void emitDepthSorted(DepthList* list, const DrawContext& draw);

// Drawing of one primitive.
void drawDepthPoint(const DepthPrimitive& p, const DrawContext& draw);
void drawDepthSegment(const DepthPrimitive& p, const DrawContext& draw);
void drawDepthTriangle(const DepthPrimitive& p, const DrawContext& draw);

}  // namespace orv
