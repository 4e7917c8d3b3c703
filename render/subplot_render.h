#pragma once
// Drawing one subplot: renderSubplotElements walks the plot-list records of
// a subplot and turns each into calls of the current device: polylines with
// markers, stems and arrows, lines across the plot, circles, bars,
// root-locus branches, the erlocus image, images and pseudo-colour grids,
// control-system grids, text and math, legends, figure controls, and 3-D
// primitives that are collected, depth-sorted and drawn at the end; around
// them the plot background, the frame with ticks and labels (or the 3-D
// axes box), the title and the scroll marks of a control area.
//
// A subplot's records run from its start record (kind 82, payload: the
// subplot index) to the next start record or the end of the list. The
// renderer keeps no state between calls; it writes back only into the
// subplot's scale record (text metrics and margins, control scroll state;
// currentY2 is 0 again on return) and into the records that carry results
// for the hit test (legend boxes, control rectangles, measured tab stops).
//
// Every device operation is optional and tested before it is called; the
// device table may be null (nothing is drawn). Nothing is allocated: all
// work memory comes from the scratch area, and what does not fit is not
// drawn. In a 3-D subplot the second half of the scratch area holds the
// primitive list and only the first half is used for coordinates.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// Draws the subplot whose start record lies at *position in the list of
// `length` doubles, sets *position to where drawing stopped (the next start
// record, or length) and answers true when another subplot follows. A
// position that holds no start record answers false and draws nothing.
//
// style: the instance's figure style (null: the built-in one); a subplot
// style record of the subplot replaces it for the whole subplot.
// highlight: the frame is drawn in the hilight style. A text field is being
// edited when focusSubplot is this subplot's index and focusElement (the
// list position of its record) is >= 0; caret and selectionEnd are then its
// selection.
bool renderSubplotElements(double* list, int64_t length, double* scratch, int64_t scratchDoubles,
                           SubplotRecord& subplot, int64_t* position, const FigureStyle* style,
                           bool highlight, int64_t focusSubplot, int64_t focusElement,
                           int64_t caret, int64_t selectionEnd, const DeviceOps* ops,
                           intptr_t context);

}  // namespace orv
