#pragma once
// Hit testing: for a pointer position in a subplot, the graphic element the
// user means (a vertex, a line, a circle, a bar, an image, a cell, a region,
// a response curve, a text, a control or the legend), described in the hit
// record; and, during a drag, the record's current position and the values
// of controls and 3-D sensors.
//
// The element list is read where it lies in plot memory (the instance's
// block, or the open list when it is the instance's); every payload word is
// checked against the element's word count before it is read. The subplot
// record is passed by reference and may lie in the block: none of these
// functions grows the block.

#include <cstdint>

#include "figures/hit_record.h"
#include "figures/scale.h"
#include "ov/ov_memory.h"

namespace orv {

// The instance's element list: the open list when it belongs to the
// instance, else its plot block. False when it has neither.
bool findElementList(OVMemory* m, int64_t id, double** outData, int64_t* outLength);

// Position of the start element of subplot n in the instance's list (the
// first element counts as subplot 0's start even when it is not a start
// element); n negative: the position after the last start element (0 when
// there is none). False when the instance has no list or subplot n no start.
bool findSubplotStart(OVMemory* m, int64_t id, int64_t n, int64_t* outPosition);

// Fills the record for a pointer at (x, y) pixels in subplot n. True when
// the subplot's element list was scanned (also when nothing was hit); false
// when the instance has no list, the subplot no start element, or a control
// of zero extent was met. outChanged (may be null) tells whether a first
// press changed a button or popup control.
bool hitTestElements(OVMemory* m, int64_t id, int64_t n, SubplotRecord& subplot, double x,
                     double y, double tolerance, bool shift, bool firstPress, bool* outChanged,
                     HitRecord* record);

// Updates the record's current position and the dragged control's or
// sensor's value for a pointer at (x, y). outLeft (may be null) tells whether
// the pointer had left the plot rectangle.
void updateDragValues(OVMemory* m, int64_t id, int64_t n, SubplotRecord& subplot, double x,
                      double y, bool shift, HitRecord* record, bool* outLeft);

// 0-based item of a row of count items between pixels a and b (or placed by
// tab stops) under position p; -1 none.
int64_t itemIndexAtPosition(double a, double b, int64_t count, const double* tabs,
                            int64_t tabCount, double p);

// Slider geometry and state as the slider elements carry them.
struct SliderGeometry {
    double first, last;     // pixels along the slider of the minimum and maximum
    double across;          // pixel position across
    double halfWidth;       // tolerance across
    const double* thumbs;   // thumb values
    int64_t thumbCount;
    double minimum, maximum;
    bool logarithmic;
};
// Hit mode: true when (along, across) is on the slider (record filled).
// Drag mode: x1 = the value at the pointer clamped into [minimum, maximum];
// always true.
bool sliderValueAt(double along, double across, const SliderGeometry& g, int64_t id,
                   int64_t index, bool dragMode, HitRecord* record);

// Button rows: type 'b' push buttons, 'c' check boxes, 'r' radio buttons.
struct ButtonRow {
    double plotX0, plotX1;   // the row's extent along x
    int64_t count;
    const double* tabs;
    int64_t tabCount;
    double y0, y1;           // pixel range across
    char type;
    int64_t value;           // current value
};
bool hitButtonRow(double x, double y, const ButtonRow& row, int64_t id, int64_t index,
                  HitRecord* record);
bool trackButtonRow(double x, double y, const ButtonRow& row, HitRecord* record);

struct PopupGeometry {
    double plotX0, plotX1;
    int64_t count;
    const double* tabs;
    int64_t tabCount;
    double y0, y1;              // pixel range across
    double closed0, closed1;    // pixel range of the closed menu along
};
bool hitPopup(double x, double y, const PopupGeometry& g, int64_t id, int64_t currentItem0,
              HitRecord* record);
void trackPopupItem(double y, double top, double bottom, int64_t count, HitRecord* record);

// The 3-D sensors: plane through origin spanned by u and v; sphere around
// centre through the hit point (x0, y0, z0 of the record).
void trackPlaneSensor(const ScaleRecord& s, double x, double y, const double origin[3],
                      const double u[3], const double v[3], HitRecord* record);
void trackSphereSensor(const ScaleRecord& s, double x, double y, const double centre[3],
                       HitRecord* record);

// num(s) / den(s) at s = re + i im, coefficients in descending powers, by
// Horner's rule in complex arithmetic; a zero denominator gives infinite or
// NaN parts.
void evalTransferFunction(const double* num, int64_t numCount, const double* den,
                          int64_t denCount, double re, double im, double* outRe, double* outIm);

// The committed text of a text field: the record keeps its byte position in
// the instance's element list, resolved here when read. False when the
// record has no text or the position no longer lies in the list; else the
// text (valid until the next change of the block) and its length up to the
// NUL or the end of the list.
bool resolveCommittedText(OVMemory* m, int64_t id, const HitRecord& record, const char** outText,
                          int64_t* outLength);

}  // namespace orv
