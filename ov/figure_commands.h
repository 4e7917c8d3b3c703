#pragma once
// Figure commands: the named operations of a figure window's menus and
// toolbar ("action/zoom", "scale/log-x", "grid/basic", "layout/2x3" ...),
// each with a numeric code. They act on the instance's selected subplots
// (or the one subplot of a 1 x 1 grid) through the figure options of
// ov/figure_options.h and the layout operations of ov/layout.h, and say
// whether their menu item is enabled and checked. `ovguicmd` drives them
// from ZEM code.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// Codes of the commands (layout/RxC: 43 + 5R + C, 49 to 67).
enum FigureCommandCode : int64_t {
    kCmdFileReset = 1,
    kCmdActionManipulate = 2,
    kCmdActionZoom = 3,
    kCmdActionZoomX = 5,
    kCmdActionDrag = 7,
    kCmdActionSelect = 9,
    kCmdSelectAll = 10,
    kCmdUnselectAll = 11,
    kCmdScaleLocked = 12,
    kCmdOverviewLocked = 13,
    kCmdZoomIn = 14,
    kCmdZoomOut = 15,
    kCmdZoomXIn = 16,
    kCmdZoomXOut = 17,
    kCmdLogX = 18,
    kCmdLogY = 19,
    kCmdDbY = 20,
    kCmdSyncNo = 21,
    kCmdSyncX = 22,
    kCmdSyncY = 23,
    kCmdSyncXY = 24,
    kCmdSyncSelect = 25,
    kCmdPerspective = 26,
    kCmdAutoTarget = 27,
    kCmdAutoViewPoint = 28,
    kCmdAutoUpVector = 29,
    kCmdFrame = 30,
    kCmdMargin = 31,
    kCmdLabel = 32,
    kCmdLegend = 33,
    kCmdGridNo = 34,
    kCmdGridBasic = 35,
    kCmdGridFull = 36,
    kCmdGridX = 37,
    kCmdGridY = 38,
    kCmdGridZ = 39,
    kCmdCenteredLabels = 40,
    kCmdIdleProcessing = 41,
    kCmdSandbox = 42,
    kCmdLayoutFirst = 49,
    kCmdLayoutLast = 67,
    kCmdLayoutFree = 69,
    kCmdLayoutFixed = 70,
};

// The code of a command name (ASCII letters compared without case; the
// whole name with exactly its length), or of "layout/RxC" with R and C in
// 1 to 4 and a lower-case "x" (length exactly 10); 0 for no command. A
// negative length means a NUL-terminated text, which never takes the
// layout form.
int64_t lookupFigureCommand(const char* text, int64_t length);

// Runs the command on the instance: nothing when it is disabled (or no
// instance has the id); else sets the instance's flag 0x8 and acts.
// Answers 0.
int executeFigureCommand(OVMemory** memory, int64_t id, int64_t code);
bool isFigureCommandEnabled(OVMemory** memory, int64_t id, int64_t code);
// Whether the command's menu item shows a check mark; *mixed (when given)
// is cleared first and set when the selected subplots disagree.
bool isFigureCommandChecked(OVMemory** memory, int64_t id, int64_t code, bool* mixed);

// Whether the declarations hold a section for the instance.
bool hasDeclarationSection(OVMemory* memory, int64_t id);

}  // namespace orv
