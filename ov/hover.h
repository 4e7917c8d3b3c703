#pragma once
// Pointer moves without a pressed button, the wheel and the cursor shape:
// in manipulate mode a move runs the figure's mouseover handler for the
// element under the pointer and the mouseout handler when the pointer
// leaves the subplot; in the other modes it shows a status text saying what
// a press would do. The wheel scrolls text subplots, runs mousescroll
// handlers in manipulate mode and pans the subplot under the pointer in
// drag mode. getCursorAtPoint names the cursor image for a point.
//
// Every operation takes the address of the block pointer: handlers may grow
// and move the block.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// Cursor codes of getCursorAtPoint.
enum CursorCode : int {
    kCursorArrow = 0,
    kCursorManipulate = 1,
    kCursorZoomIn = 2,
    kCursorZoomOut = 3,
    kCursorZoomXIn = 4,
    kCursorZoomXOut = 5,
    kCursorMove = 6,
    kCursorMoveX = 7,
    kCursorMoveY = 8,
    kCursorSelect = 9,
    kCursorResizeTop = 10,
    kCursorResizeBottom = 11,
    kCursorResizeLeft = 12,
    kCursorResizeRight = 13,
    kCursorResizeTopLeft = 14,
    kCursorResizeTopRight = 15,
    kCursorResizeBottomLeft = 16,
    kCursorResizeBottomRight = 17,
    kCursorOrbit = 18,
    kCursorDollyLateral = 22,
    kCursorDollyForward = 23,
    kCursorKeep = 24,
};

// A move without button at (x, y) pixels: 0, 10202 (too soon after the
// last move), 10201 (a text field has the focus), 10043, or the error of a
// handler or redraw.
int handleMouseOver(OVMemory** memory, int64_t id, double x, double y, bool shift);

// Runs the mouseout handler of the subplot the pointer was over (when its
// figure has one) and forgets that subplot; a successful handler redraws
// the instance at once (redraw) or sets *needsRedraw (when given).
int sendMouseOut(OVMemory** memory, int64_t id, bool redraw);
int sendMouseOutDeferred(OVMemory** memory, int64_t id, bool redraw, bool* needsRedraw);

// Wheel steps dx, dy (one notch 1; towards the user positive dy) at (x, y):
// 0, 10043, or the idle handler's or the redraw's error.
int handleMouseScroll(OVMemory** memory, int64_t id, double x, double y, double dx, double dy,
                      bool shift);

// The cursor code for the pointer at (x, y).
int getCursorAtPoint(OVMemory** memory, int64_t id, double x, double y, bool shift);

}  // namespace orv
