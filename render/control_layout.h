#pragma once
// Controls and tabbed text in subplots: the figure controls of a subplot
// (sliders 69/70, push buttons, check boxes and radio buttons 71-73, popup
// menus 74, text fields 75/76) and its tabbed text lines (60) are laid out
// in rows and columns inside the plot rectangle, scrolled when they do not
// fit, and drawn with the drawers of render/controls.h. Tab stops (77) set
// the columns; a vertical-controls record (78) lays the sliders that follow
// side by side, running upwards.
//
// Each control's rectangle is written back into its record for the figure
// code's hit test, in the words it reads:
//   sliders      3, 4 the pixels of the minimum and maximum along the slider,
//                5 the centre line across it, 6 the half width across;
//   buttons      2 the number of buttons, 3 and 4 the row's y extent;
//   popup menus  5, 6 the y extent and 7, 8 the x extent of the closed menu
//                (of the open list while it is open; 11, 12 then hold the
//                list's top and bottom as well);
//   text fields  0-3 the edit box (x0, x1, y0, y1; smaller values first);
//   tab stops    1..k the measured stops (exactly k of them).
// The button items of a row are its tab-separated texts: item i (from 1)
// lies in column i - 1, as the hit test counts them.
//
// A subplot without axes keeps its control scroll state in its scale
// record: the y mode (kAxisByCommand while the rows overflow), the
// overflow in limitMax[kAxisY] and the scroll offset in yOffset (in
// vertical-controls mode the x counterparts). A subplot with axes keeps its
// mapping: its controls start at the top when they do not fit.

#include <cstdint>

#include "figures/device.h"
#include "figures/scale.h"
#include "figures/style.h"
#include "render/controls.h"

namespace orv {

// What pass 1 learns of one subplot's control records.
struct ControlRows {
    double total = 0;          // summed row heights of the horizontal layout
    double verticalTotal = 0;  // summed slider widths in vertical-controls mode
    int64_t columns = 0;       // columns needed by the widest row
    bool vertical = false;     // the mode after the last kind-78 record
};

// The text field being edited: flag negative when none; the word position
// of its record; the selection (start, end) in bytes of its text.
struct ControlEditState {
    int64_t flag = -1;
    int64_t position = -1;
    int64_t start = -1;
    int64_t end = -1;
};

// A tenth of the height of "M" in the control font (1 without a measure
// operation).
double measureControlUnit(const FontStyle& controlFont, const DeviceOps* ops, intptr_t context);

// Pass 1 over the records of the subplot whose start record (kind 82) is
// at `start`, up to the next start record or `end`.
void sumControlRows(const double* elements, int64_t end, int64_t start, const ControlMetrics& metrics,
                    ControlRows* out);

// The first cursor position (y of the first row, or x of the first slider
// in vertical mode), updating the scroll state of a subplot without axes.
void beginControlLayout(bool vertical, ScaleRecord& scale, bool fixedTop, double totalSize,
                        double* outCursor);

// x of a column's left edge between x0 and x1 (see the column rules of
// the tab stops: one stop repeats, several give the columns up to the last
// and then repeat the last step; without stops the columns share the
// width, at least 80 units each).
double controlColumnX(double x0, double x1, int64_t columns, const double* tabStops, int64_t tabCount,
                      int64_t column);

// Measures the tab stops of the kind-77 record at `position` again and
// writes them into its words 1..k (k its word 0): the running sum of the
// widths of its first k tab-separated texts in the control font (10 units
// per character without a measure operation; a text starting with the
// byte 8 is measured without it and counts 30 control units wider). Gives
// the stops, or null for a record that is malformed or has none.
const double* measureTabStops(double* elements, int64_t end, int64_t position, const FontStyle& font,
                              double unit, const DeviceOps* ops, intptr_t context, int64_t* outCount);

// A caption in the control font: typeset as figure text when mathEnabled,
// else as a control label.
void drawControlCaption(const FontStyle& font, double unit, double x, double y, const char* text,
                        int64_t length, Color colour, Color background, bool dimmed, bool mathEnabled,
                        double* scratch, int64_t scratchDoubles, const DeviceOps* ops, intptr_t context);

// The lines of a tabbed text from *cursor on, each line a label row;
// direction is +1 when rows go towards larger y, else -1. font: the control
// font with the flags and colour of the last font record.
void layoutTabbedText(double x0, double x1, double* cursor, double direction, int64_t columns,
                      const double* tabStops, int64_t tabCount, const ControlMetrics& metrics,
                      double unit, const char* text, int64_t length, const FontStyle& font, bool active,
                      Color background, bool mathEnabled, double* scratch, int64_t scratchDoubles,
                      const DeviceOps* ops, intptr_t context);

// The layout state of one subplot drawing.
struct ControlLayout {
    ScaleRecord* scale = nullptr;
    const FigureStyle* style = nullptr;  // never null once set up
    ControlMetrics metrics{};
    double unit = 1;
    ControlRows rows;
    Color background = 0xFFFFFFFFu;
    bool titleOnly = false;
    bool mathEnabled = false;
    ControlEditState edit;
    double* scratch = nullptr;
    int64_t scratchDoubles = 0;
    // Running state.
    bool begun = false;
    double cursor = 0;
    double direction = 1;
    double rowStart = 0;
    double rowHeight = 0;
    bool vertical = false;
    const double* tabs = nullptr;
    int64_t tabCount = 0;
    uint8_t cellFontFlags = 0;
    Color cellFontColor = 0xFF000000u;
    int64_t openPopup = -1;  // record of the open popup menu
    double openPopupX = 0, openPopupY = 0, openPopupWidth = 0;
};

// Sets up the layout of the subplot whose start record is at `start`: the
// control unit, the metrics, pass 1 and the background (the plotbg fill
// with a frame, else the controlbg fill). style null: the built-in style.
void initControlLayout(ControlLayout* layout, double* elements, int64_t end, int64_t start,
                       ScaleRecord& scale, const FigureStyle* style, bool titleOnly,
                       const ControlEditState& edit, double* scratch, int64_t scratchDoubles,
                       const DeviceOps* ops, intptr_t context);

// One control each, for the record at `position`.
void layoutSlider(ControlLayout& layout, double* elements, int64_t end, int64_t position,
                  const DeviceOps* ops, intptr_t context);
void layoutButtonRow(ControlLayout& layout, double* elements, int64_t end, int64_t position,
                     const DeviceOps* ops, intptr_t context);
void layoutPopupMenu(ControlLayout& layout, double* elements, int64_t end, int64_t position,
                     const DeviceOps* ops, intptr_t context);
void layoutTextField(ControlLayout& layout, double* elements, int64_t end, int64_t position,
                     const DeviceOps* ops, intptr_t context);

// Pass 2 for the record at `position` when it is one of the kinds above, a
// tabbed text, tab stops, a vertical-controls record or a font record (60,
// 69-80); true when the kind is one of them.
bool layoutControlElement(ControlLayout& layout, double* elements, int64_t end, int64_t position,
                          const DeviceOps* ops, intptr_t context);

// After all other elements: the list of an open popup menu, over them.
void finishControlLayout(ControlLayout& layout, double* elements, int64_t end, const DeviceOps* ops,
                         intptr_t context);

// The "..." marks of controls that overflow a subplot without axes: at the
// top right while scrolled down, at the bottom right while more lies below.
void drawControlOverflowMarks(const ScaleRecord& scale, double totalHeight, const DeviceOps* ops,
                              intptr_t context);

// All of the above for one subplot's controls alone: set-up, pass 2 over
// its records, the open popup list and the overflow marks.
void drawSubplotControls(double* elements, int64_t end, int64_t start, ScaleRecord& scale,
                         const FigureStyle* style, bool titleOnly, const ControlEditState& edit,
                         double* scratch, int64_t scratchDoubles, const DeviceOps* ops,
                         intptr_t context);

}  // namespace orv
