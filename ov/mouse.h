#pragma once
// Mouse interaction of figure windows: the action mode, what a press starts
// (running the figure's mouse handlers on the element under the pointer,
// zooming, panning, moving the 3-D camera, dragging the legend or the scale
// overview, selecting and arranging subplots), the drag state from the
// press to the release, and the undo levels around the changes.
//
// Every operation takes the address of the block pointer (handlers may grow
// and move the block) and finds the instance again after each handler.
// Results: 0 handled (after a press: a drag is in progress), 10200 nothing
// to do, 10201 a text field has the focus, 10202 a move too soon after the
// last one, 10043 no such instance, or a handler's or undo's error.

#include <cstdint>

#include "figures/scale.h"
#include "ov/ov_memory.h"

namespace orv {

struct OVInstance;

// Pointer action modes besides the action modes 1 to 5.
enum : int64_t {
    kPointerOrbit = 11,
    kPointerDollyLateral = 14,
    kPointerDollyForward = 15,
    kPointerLegend = 16,
    kPointerOverview = 17,
};

void setActionMode(OVMemory* m, int64_t mode);
int64_t getPointerActionMode(OVMemory** memory, bool shift, int64_t id, int64_t subplot,
                             SubplotRecord& record, double x, double y);

int handleMouseDown(OVMemory** memory, int64_t id, double x, double y, bool shift);
int handleMouseDrag(OVMemory** memory, int64_t id, double x, double y, bool shift);
int handleMouseUp(OVMemory** memory, int64_t id, bool shift);
int handleMouseDoubleClick(OVMemory** memory, int64_t id, double x, double y, bool shift);
void propagateScaleSync(OVMemory** memory, int64_t id, int64_t subplot);

// The subplot under (x, y), the last one first; select mode tests the outer
// rectangles, other modes the plot rectangles. -1 none.
int64_t subplotAtPoint(const OVInstance& r, double x, double y, bool outer);

// Edge code of the scale-overview rectangle under (x, y): 15 move, 1, 2, 4,
// 8 edges, 5, 6, 9, 10 corners, 3 and 12 moves along one axis, 0 off it.
// False in select mode.
bool hitOverviewRect(const OVMemory* m, const ScaleRecord& s, double x, double y, int64_t* outCode);

// The hit tolerance: the fifth number of the current device table.
double hitToleranceOf(const OVMemory* m);

// Select mode (subplots as a whole).
void toggleSubplotSelection(OVMemory** memory, int64_t id, int64_t subplot, bool shift);
// A selected subplot with a corner of its outer rectangle within 3 pixels
// of (x, y), and the corner code (1 to 4); false when none.
bool hitSubplotCorner(const OVInstance& r, double x, double y, int64_t* outSubplot,
                      int64_t* outCorner);
void applyDragLayoutVariables(OVMemory** memory, int64_t id, int64_t mask, int64_t dc, int64_t dr,
                              bool shift);
int handleSelectClick(OVMemory** memory, int64_t id, double x, double y);

// The select-mode branches of the press, the drag and the release.
int selectModePress(OVMemory** memory, int64_t id, int64_t subplot, double x, double y, bool shift);
int selectModeDrag(OVMemory** memory, int64_t id, double x, double y, bool shift);
int selectModeRelease(OVMemory** memory, int64_t id);

// Provided by the text-field and hover code: commit the focused text field
// (focusSubplot becomes -1) and send a pending mouseout.
int commitTextField(OVMemory** memory, int64_t id, bool redraw);
int sendMouseOut(OVMemory** memory, int64_t id, bool redraw);

}  // namespace orv
