// Controls and tabbed text in subplots (see render/control_layout.h).

#include "render/control_layout.h"

#include <cmath>
#include <cstring>

#include "render/figure_text.h"
#include "render/markers.h"

namespace orv {

namespace {

// The kind word that opens a record's header. sumControlRows passes over a kind it has no case
// for, and layoutControlElement answers false for it, so other records may stand between the
// controls.
enum : int64_t {
    kTabbedTextKind = 60,
    kSliderKind = 69,
    kLogSliderKind = 70,
    kPushButtonKind = 71,
    kCheckBoxKind = 72,
    kRadioButtonKind = 73,
    kPopupMenuKind = 74,
    kNumberFieldKind = 75,
    kTextFieldKind = 76,
    kTabStopsKind = 77,
    kVerticalControlsKind = 78,
    kFontKind = 79,
    kFontResetKind = 80,
    kStartKind = 82,
};

// Size of the fixed arrays in layoutSlider. A slider record may hold more values; those past the
// tenth are not drawn.
constexpr int64_t kMaxSliderValues = 10;

// A double holding a count, index or kind as an integer; NaN and values
// out of range give the fallback.
int64_t toInt(double v, int64_t fallback) {
    // The negated test also catches NaN, and 9.0e18 lies below 2^63, so the cast below stays
    // defined. The cast cuts towards zero: 2.9 gives 2, -0.5 gives 0.
    if (!(v >= -9.0e18 && v <= 9.0e18)) return fallback;
    return int64_t(v);
}

// One record: header {kind, id, index, count}, then count payload words.
struct Record {
    int64_t kind = 0, id = 0, index = 0, count = 0;
    // Points into the caller's element array, so what the layout functions write through it
    // changes the record itself.
    double* payload = nullptr;
    // Bytes of a text of `length` bytes starting at payload word `word`,
    // cut to what the payload holds.
    const char* text(int64_t word, int64_t* length) const {
        // word == count is accepted and gives an empty text at the end of the payload; beyond that
        // the answer is null with length 0.
        if (word < 0 || word > count) {
            *length = 0;
            return nullptr;
        }
        // Eight bytes to a payload word: with count 5 and word 3 there is room for 16 bytes, so a
        // stated length of 40 is cut to 16.
        const int64_t room = (count - word) * 8;
        if (*length < 0) *length = 0;
        if (*length > room) *length = room;
        return reinterpret_cast<const char*>(payload + word);
    }
};

// Reads the record at element p and checks that it lies wholly before end; false ends the walks
// over the list. With p 10 and count 6 the payload starts at 14 and the next record at 20.
bool readRecord(double* elements, int64_t end, int64_t p, Record* r) {
    if (!elements || p < 0 || end - p < 4) return false;
    r->kind = toInt(elements[p], -1);
    r->id = toInt(elements[p + 1], -1);
    r->index = toInt(elements[p + 2], -1);
    r->count = toInt(elements[p + 3], -1);
    // A NaN or out-of-range count has become -1 and is refused here. Comparing with the room left,
    // not with p + 4 + count, keeps a huge count from overflowing.
    if (r->count < 0 || r->count > end - p - 4) return false;
    r->payload = elements + p + 4;
    return true;
}

// A control shares its row with label text, so the row takes the taller of the two. Pass 1 and the
// layout both use this height; if they differed, the summed total would no longer match how far
// the cursor moves.
double rowHeightOf(const ControlMetrics& m, int kind) {
    const double label = m[kControlLabel].height(), own = m[kind].height();
    return label > own ? label : own;
}

// One more than the number of tabs, so an empty text counts as one piece. layoutButtonRow splits
// its text the same way, which keeps the column count in step with the buttons drawn.
int64_t tabSeparatedCount(const char* text, int64_t length) {
    int64_t n = 1;
    for (int64_t i = 0; i < length; ++i)
        if (text[i] == '\t') ++n;
    return n;
}

// The record's label text of a slider: word 7 the value count n, then n
// values, n colours, the label length and the label.
bool sliderParts(const Record& r, int64_t* n, const char** label, int64_t* labelLength) {
    if (r.count < 9) return false;
    const int64_t k = toInt(r.payload[7], -1);
    // Keeps the label length word, 8 + 2k, inside the payload. With count 15, k may be at most 3,
    // which puts that word at 14, the last one.
    if (k < 0 || k > (r.count - 9) / 2) return false;
    *n = k;
    *labelLength = toInt(r.payload[8 + 2 * k], 0);
    *label = r.text(9 + 2 * k, labelLength);
    return true;
}

// Buttons: word 5 the colour count k, k colours, the text length, the text.
bool buttonParts(const Record& r, int64_t* k, const char** text, int64_t* length) {
    if (r.count < 7) return false;
    const int64_t c = toInt(r.payload[5], -1);
    // The text length stands in word 6 + c, so c may be at most count - 7.
    if (c < 0 || c > r.count - 7) return false;
    *k = c;
    *length = toInt(r.payload[6 + c], 0);
    *text = r.text(7 + c, length);
    return true;
}

// Popup menu: label (word 3 bytes) and items (word 4 bytes) from word 14.
bool popupParts(const Record& r, const char** label, int64_t* labelLength, const char** items,
                int64_t* itemsLength) {
    if (r.count < 14) return false;
    int64_t L = toInt(r.payload[3], 0), B = toInt(r.payload[4], 0);
    if (L < 0) L = 0;
    if (B < 0) B = 0;
    // Label and items share the bytes from word 14 on; the label is cut first and the items get
    // what is left. With count 16 there are 16 bytes: a label of 10 and items of 20 become 10 and
    // 6.
    const int64_t room = (r.count - 14) * 8;
    if (L > room) L = room;
    if (B > room - L) B = room - L;
    *label = reinterpret_cast<const char*>(r.payload + 14);
    *labelLength = L;
    *items = *label + L;
    *itemsLength = B;
    return true;
}

// Text field: the block of word 9 bytes from word 10: label, NUL, value.
bool fieldParts(const Record& r, const char** label, int64_t* labelLength, const char** value,
                int64_t* valueLength) {
    // Eleven words guarantee that word 10 exists, so the block pointer is not null when it is
    // searched below.
    if (r.count < 11) return false;
    int64_t u = toInt(r.payload[9], 0);
    const char* block = r.text(10, &u);
    const void* nul = std::memchr(block, 0, size_t(u));
    const int64_t L = nul ? static_cast<const char*>(nul) - block : u;
    *label = block;
    *labelLength = L;
    // The value runs from after the first NUL to the next NUL or the block's end. For "Name", NUL,
    // "abc", NUL (u = 9) L is 4, rest is 4 and the value has 3 bytes. Without a NUL the whole
    // block is the label and the value is empty.
    const int64_t rest = L < u ? u - L - 1 : 0;
    *value = block + (L < u ? L + 1 : u);
    const void* end = rest > 0 ? std::memchr(*value, 0, size_t(rest)) : nullptr;
    *valueLength = end ? static_cast<const char*>(end) - *value : rest;
    return true;
}

// The look borrows the style's font and the scratch buffer by pointer, so it must not outlive
// either of them.
ControlLook lookOf(const ControlLayout& L, Color colour, bool dimmed) {
    ControlLook look;
    look.font = &L.style->controlfont;
    look.sizeFactor = L.unit;
    look.colour = colour;
    look.background = L.background;
    look.dimmed = dimmed;
    look.scratch = L.scratch;
    look.scratchDoubles = L.scratchDoubles;
    return look;
}

double plotX0(const ControlLayout& L) { return L.scale->plotRect[0]; }
double plotX1(const ControlLayout& L) { return L.scale->plotRect[1]; }

double columnX(const ControlLayout& L, int64_t column) {
    return controlColumnX(plotX0(L), plotX1(L), L.rows.columns, L.tabs, L.tabCount, column);
}

// Begins the layout at the first control that needs a position, not in initControlLayout: a
// vertical-controls record met earlier in the walk has to be known by then. It also means that a
// subplot without controls keeps its scroll state untouched.
void ensureBegun(ControlLayout& L) {
    if (L.begun) return;
    const bool fixedTop = L.style->plotmargin.FixedControlVPos != 0;
    beginControlLayout(L.vertical, *L.scale, fixedTop, L.vertical ? L.rows.verticalTotal : L.rows.total,
                       &L.cursor);
    // Sign of a step down the page in pixels: -1 where the pixel y of the top is greater than that
    // of the bottom. Row arithmetic below multiplies by it.
    L.direction = L.scale->plotRect[2] > L.scale->plotRect[3] ? -1 : 1;
    L.rowStart = L.cursor;
    L.rowHeight = 0;
    L.begun = true;
}

// Starts a row of height h, or (continuing) goes back to the current row.
// Answers the row's centre line.
double enterRow(ControlLayout& L, double h, bool continuing) {
    // A control that continues a row keeps the height set by the row's first control, even if its
    // own is larger. With no open row (height 0, as at the start or after tabbed text) it starts a
    // new one.
    if (continuing && L.rowHeight > 0) {
        L.cursor = L.rowStart;
    } else {
        L.rowStart = L.cursor;
        L.rowHeight = h;
    }
    // With the row starting at 200 and height 24 the centre is 212, or 188 when direction is -1.
    return L.rowStart + L.direction * L.rowHeight / 2;
}

// Counts from the row's start, not from the cursor, so several controls in one row advance the
// layout by a single row height.
void leaveRow(ControlLayout& L) { L.cursor = L.rowStart + L.direction * L.rowHeight; }

// Stores the smaller value first, so the ranges kept in the records do not depend on which way the
// pixel axis runs.
void writeRange(double* out, double a, double b) {
    out[0] = a < b ? a : b;
    out[1] = a < b ? b : a;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pass 1 and the start of the layout

double measureControlUnit(const FontStyle& controlFont, const DeviceOps* ops, intptr_t context) {
    // The unit is a tenth of the height of "M" in the control font: a height of 12 gives 1.2.
    // Without a text measure, or with a height that is zero, negative or not finite, it is 1.
    if (!ops || !ops->measureText) return 1;
    // The font must be selected first, since measureText takes no font and measures with the
    // current one.
    selectFigureFont(controlFont, false, ops, context);
    double h = 0;
    ops->measureText("M", 1, nullptr, &h, nullptr, nullptr, context);
    return h > 0 && std::isfinite(h) ? h / 10 : 1;
}

// Adds up the row heights and finds the greatest column count without drawing. The tests for new
// rows, columns and vertical mode have to agree with those of the layout functions, because the
// totals decide where the first row starts and whether the controls scroll.
void sumControlRows(const double* elements, int64_t end, int64_t start, const ControlMetrics& m,
                    ControlRows* out) {
    *out = ControlRows{};
    double* list = const_cast<double*>(elements);  // only read here
    Record r;
    bool first = true;
    for (int64_t p = start; readRecord(list, end, p, &r); p += 4 + r.count) {
        if (r.kind == kStartKind) {
            // A start record is passed over when it is the first record; a later one ends this
            // subplot's part of the list. drawSubplotControls walks by the same rule.
            if (!first) break;
            first = false;
            continue;
        }
        first = false;
        auto columnsAtLeast = [&](int64_t c) {
            if (c > out->columns) out->columns = c;
        };
        const double* w = r.payload;
        if (r.kind == kVerticalControlsKind) {
            // From this record on, slider heights go to verticalTotal and other controls are left
            // out; rows counted earlier stay in total. A NaN flag counts as off, as in
            // layoutControlElement.
            out->vertical = r.count >= 1 && w[0] != 0 && !std::isnan(w[0]);
            continue;
        }
        if (out->vertical) {
            if ((r.kind == kSliderKind || r.kind == kLogSliderKind) && r.count >= 8)
                out->verticalTotal += rowHeightOf(m, kControlSlider);
            continue;
        }
        switch (r.kind) {
            case kTabbedTextKind: {
                if (r.count < 1) break;
                int64_t length = toInt(w[0], 0);
                const char* text = r.text(1, &length);
                // One closing newline adds no row. "a", tab, "b", newline, "c", newline thus gives
                // two label heights and two columns, while an empty text still takes one row.
                if (length > 0 && text[length - 1] == '\n') --length;
                int64_t tabs = 0;
                for (int64_t i = 0; i <= length; ++i) {
                    if (i == length || text[i] == '\n') {
                        out->total += m[kControlLabel].height();
                        columnsAtLeast(tabs + 1);
                        tabs = 0;
                    } else if (text[i] == '\t') {
                        ++tabs;
                    }
                }
                break;
            }
            case kSliderKind:
            case kLogSliderKind: {
                if (r.count < 8) break;
                const int64_t c = toInt(w[2], -1);
                // Word 2 is the slider's column; from 1 up it continues the current row and adds
                // no height. The negated test lets NaN count as a new row.
                if (!(w[2] >= 1)) out->total += rowHeightOf(m, kControlSlider);
                columnsAtLeast(2);
                // The label takes column c and the track the next one, so column 2 needs four
                // columns in all.
                if (c >= 0 && c < INT64_MAX - 2) columnsAtLeast(c + 2);
                break;
            }
            case kPushButtonKind:
            case kCheckBoxKind:
            case kRadioButtonKind: {
                int64_t k = 0, length = 0;
                const char* text = nullptr;
                if (!buttonParts(r, &k, &text, &length)) break;
                const int kind = r.kind == kPushButtonKind  ? kControlPushButton
                                 : r.kind == kCheckBoxKind ? kControlCheckBox
                                                           : kControlRadioButton;
                out->total += rowHeightOf(m, kind);
                columnsAtLeast(tabSeparatedCount(text, length));
                break;
            }
            case kPopupMenuKind:
                if (r.count < 14) break;
                out->total += rowHeightOf(m, kControlPopupMenu);
                columnsAtLeast(2);
                break;
            case kNumberFieldKind:
            case kTextFieldKind: {
                if (r.count < 11) break;
                // Fields follow the slider's rule, but their column number stands in word 4.
                const int64_t c = toInt(w[4], 0);
                if (!(w[4] >= 1)) out->total += rowHeightOf(m, kControlTextField);
                columnsAtLeast(2);
                if (c >= 0 && c < INT64_MAX - 2) columnsAtLeast(c + 2);
                break;
            }
            default:
                break;
        }
    }
}

// Finds where the first row starts, along y for rows and along x for vertical controls. With
// fixedTop that is the top edge and the scroll state stays as it is; otherwise controls that fit
// are centred, and controls that do not fit start at the top edge, moved back by the scroll offset
// when the subplot has no axes.
void beginControlLayout(bool vertical, ScaleRecord& s, bool fixedTop, double total, double* outCursor) {
    const double top = vertical ? s.plotRect[0] : s.plotRect[2];
    const double bottom = vertical ? s.plotRect[1] : s.plotRect[3];
    const double sign = !vertical && top > bottom ? -1 : 1;
    if (fixedTop) {
        *outCursor = top;
        return;
    }
    const double extent = std::fabs(bottom - top);
    const int axis = vertical ? kAxisX : kAxisY;
    // Only a subplot without axes keeps scroll state: with axes the mode,
    // limit and offset are its data mapping.
    const bool scrolls = !s.hasScale;
    // A reference into the record, so the mode set below lasts beyond this call. The drag bit is
    // carried over each time, since layoutSlider reads it to recognise a slider being dragged.
    int64_t& mode = s.axisMode[axis];
    const int64_t dragBit = mode & kAxisDragBit;
    double& offset = vertical ? s.xOffset : s.yOffset;
    if (total > extent) {
        if (!scrolls) {
            *outCursor = top;
            return;
        }
        // The first overflow starts unscrolled; later calls find the mode in use and keep the
        // offset.
        if (axisModeLevel(mode) == kAxisUnused) {
            mode = kAxisByCommand | dragBit;
            offset = 0;
        }
        // The overflow is also the greatest offset, at which the last row ends on the bottom edge.
        // With top 100, bottom 400 and total 500 it is 200: an offset of 250 is cut to 200, the
        // cursor starts at -100 and the rows end at 400.
        const double overflow = total - extent;
        s.limitMax[axis] = overflow;
        // Written as a negated test so that a NaN offset becomes 0 too.
        if (!(offset > 0)) offset = 0;
        if (offset > overflow) offset = overflow;
        *outCursor = top - sign * offset;
        return;
    }
    // Marking the axis unused makes the next overflow start from offset 0 and keeps
    // drawControlOverflowMarks silent. For top 100, bottom 400 and total 100 the rows then start
    // at 200.
    if (scrolls) mode = kAxisUnused | dragBit;
    *outCursor = vertical ? top + (bottom - top - total) / 2 : (top + bottom) / 2 - sign * total / 2;
}

// Pixel x at which column c starts; t holds k tab stops as distances from x0. Column 0 is x0
// itself, and d makes the columns run towards x1 even when pixel x decreases.
double controlColumnX(double x0, double x1, int64_t columns, const double* t, int64_t k, int64_t c) {
    if (c <= 0) return x0;
    const double d = x0 < x1 ? 1 : -1;
    const double C = double(c);
    // A single stop serves as the width of all columns.
    if (t && k == 1) return x0 + d * C * t[0];
    if (t && k >= 2) {
        if (c <= k) return x0 + d * t[c - 1];
        // Past the last stop the last gap repeats: with stops 50 and 120, column 3 lies at 120 +
        // 70 = 190.
        return x0 + d * (t[k - 1] + (t[k - 1] - t[k - 2]) * (C - double(k)));
    }
    const double width = std::fabs(x1 - x0);
    // Without stops the columns share the width when each gets more than 80 pixels: 400 for 4
    // columns gives 100 each. A width of 300 falls back to steps of 80, and the columns run past
    // the far edge.
    if (columns > 0 && width > 80 * double(columns)) return x0 + C * (x1 - x0) / double(columns);
    return x0 + d * 80 * C;
}

// Measures the tab-separated pieces of the record's text and writes their running sums over
// payload words 1 to k. The answer points at those words, so it is valid only while the element
// array stays in place. Null with count 0 when the record does not fit.
const double* measureTabStops(double* elements, int64_t end, int64_t position, const FontStyle& font,
                              double unit, const DeviceOps* ops, intptr_t context, int64_t* outCount) {
    *outCount = 0;
    Record r;
    if (!readRecord(elements, end, position, &r) || r.kind != kTabStopsKind || r.count < 2) return nullptr;
    const int64_t k = toInt(r.payload[0], -1);
    // Word k + 1 holds the text length and must still lie in the payload, hence the limit count -
    // 2.
    if (k <= 0 || k > r.count - 2) return nullptr;
    int64_t T = toInt(r.payload[k + 1], 0);
    const char* text = r.text(k + 2, &T);
    const bool measures = ops && ops->measureText;
    if (measures) selectFigureFont(font, false, ops, context);
    double sum = 0;
    int64_t stop = 0, start = 0;
    for (int64_t i = 0; i <= T && stop < k; ++i) {
        if (i < T && text[i] != '\t') continue;
        const char* piece = text + start;
        int64_t length = i - start;
        double extra = 0;
        // A leading backspace is not measured as text; it widens the piece by 30 units instead.
        if (length > 0 && piece[0] == '\b') {
            ++piece, --length;
            extra = 30 * unit;
        }
        double w = 0;
        if (measures) {
            ops->measureText(piece, length, &w, nullptr, nullptr, nullptr, context);
            if (!std::isfinite(w)) w = 0;
        } else {
            // Without a text measure a character counts as 10 wide.
            w = 10 * double(utf8CharacterCount(piece, length));
        }
        sum += w + extra;
        // Stops add up: pieces 40 and 60 wide give stops at 40 and 100.
        r.payload[1 + stop++] = sum;
        start = i + 1;
    }
    // A text with fewer pieces than stops repeats the last one.
    while (stop < k) r.payload[1 + stop++] = sum;
    *outCount = k;
    return r.payload + 1;
}

// ---------------------------------------------------------------------------
// Captions and tabbed text

void drawControlCaption(const FontStyle& font, double unit, double x, double y, const char* text,
                        int64_t length, Color colour, Color background, bool dimmed, bool mathEnabled,
                        double* scratch, int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    if (!text || length <= 0) return;
    // Math text goes through the figure text drawing, which is given the font and the dimmed state
    // but neither the colour, the background nor the unit; the plain label below gets all of them.
    if (mathEnabled) {
        drawFigureText(x, y, text, length, 1, &font, true, dimmed, scratch, scratchDoubles, ops, context);
        return;
    }
    ControlLook look;
    look.font = &font;
    look.sizeFactor = unit;
    look.colour = colour;
    look.background = background;
    look.dimmed = dimmed;
    look.scratch = scratch;
    look.scratchDoubles = scratchDoubles;
    drawControlLabel(x, y, text, length, look, ops, context);
}

// Draws the text cell by cell, tabs moving to the next column and newlines to the next line, and
// leaves the cursor below the last line. It moves by one label height per line, just as
// sumControlRows counts them, so an empty or null text still takes one line.
void layoutTabbedText(double x0, double x1, double* cursor, double direction, int64_t columns,
                      const double* tabStops, int64_t tabCount, const ControlMetrics& metrics,
                      double unit, const char* text, int64_t length, const FontStyle& font, bool active,
                      Color background, bool mathEnabled, double* scratch, int64_t scratchDoubles,
                      const DeviceOps* ops, intptr_t context) {
    if (!text || length < 0) length = 0;
    if (length > 0 && text[length - 1] == '\n') --length;
    const double height = metrics[kControlLabel].height();
    const double above = metrics[kControlLabel].above;
    int64_t start = 0, column = 0;
    for (int64_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '\t' && text[i] != '\n') continue;
        const double x = controlColumnX(x0, x1, columns, tabStops, tabCount, column);
        // The caption's y lies the label's `above` extent past the line's upper edge, in the
        // layout direction.
        drawControlCaption(font, unit, x, *cursor + direction * above, text + start, i - start,
                           kDefaultControlColor, background, !active, mathEnabled, scratch, scratchDoubles,
                           ops, context);
        if (i == length || text[i] == '\n') {
            *cursor += direction * height;
            column = 0;
        } else {
            ++column;
        }
        start = i + 1;
    }
}

// ---------------------------------------------------------------------------
// Controls

void initControlLayout(ControlLayout* L, double* elements, int64_t end, int64_t start, ScaleRecord& scale,
                       const FigureStyle* style, bool titleOnly, const ControlEditState& edit,
                       double* scratch, int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    *L = ControlLayout{};
    L->scale = &scale;
    L->style = style ? style : &builtinFigureStyle();
    L->titleOnly = titleOnly;
    L->mathEnabled = (scale.options & kOptionMath) != 0;
    L->edit = edit;
    L->scratch = scratch;
    // A null buffer is given size 0, so the two fields cannot disagree.
    L->scratchDoubles = scratch ? scratchDoubles : 0;
    // The next three steps build on each other: the metrics need the unit and the row sums need
    // the metrics. ensureBegun later needs the sums to place the first row.
    L->unit = measureControlUnit(L->style->controlfont, ops, context);
    getControlMetrics(&L->style->controlfont, L->unit, ops, context, &L->metrics);
    sumControlRows(elements, end, start, L->metrics, &L->rows);
    const bool frame = scale.hasScale && (scale.options & kOptionFrame);
    L->background = (frame ? L->style->plotbg : L->style->controlbg).fillColor;
}

// Places one slider and stores its geometry in payload words 3 to 6: the two track ends, the
// centre line across the track and the larger of the slider's extents above and below. With
// titleOnly the drawing is skipped, but the words are still written and the cursor still moves.
void layoutSlider(ControlLayout& L, double* elements, int64_t end, int64_t position, const DeviceOps* ops,
                  intptr_t context) {
    Record r;
    if (!readRecord(elements, end, position, &r)) return;
    int64_t n = 0, labelLength = 0;
    const char* label = nullptr;
    if (!sliderParts(r, &n, &label, &labelLength)) return;
    ensureBegun(L);
    double* w = r.payload;
    double lo = w[0], hi = w[1];
    const ScaleRecord& s = *L.scale;
    // While this slider is being dragged, the limits saved in pressedControl replace those in the
    // record, so new limits written to the record do not shift the knob under the pointer.
    if ((s.axisMode[kAxisX] & kAxisDragBit) && s.pressedControl.id == r.id && s.pressedControl.index == r.index) {
        lo = s.pressedControl.minimum;
        hi = s.pressedControl.maximum;
    }
    const int64_t shown = n < kMaxSliderValues ? n : kMaxSliderValues;
    double positions[kMaxSliderValues];
    Color colours[kMaxSliderValues];
    for (int64_t i = 0; i < shown; ++i) {
        const double v = w[8 + i];
        // Position as a fraction of the track: 2.5 between 0 and 10 gives 0.25, and on a
        // logarithmic slider 10 between 1 and 100 gives 0.5.
        positions[i] = r.kind == kLogSliderKind ? std::log(v / lo) / std::log(hi / lo) : (v - lo) / (hi - lo);
        // The colours follow all n stored values, so the offset uses n and not the capped number
        // shown.
        colours[i] = controlColorFromWord(w[8 + n + i]);
    }
    const ControlMetrics& m = L.metrics;
    const ControlExtent& slider = m[kControlSlider];
    // A control whose id is not positive is drawn dimmed; the other controls follow the same rule.
    const bool dimmed = !(r.id > 0);
    const ControlLook look = lookOf(L, kDefaultControlColor, dimmed);
    const bool draw = !L.titleOnly;
    double first = 0, last = 0, across = 0;
    if (L.vertical) {
        // Vertical sliders stand side by side: here the cursor is an x position and moves by one
        // thickness per slider.
        const double thickness = rowHeightOf(m, kControlSlider);
        across = L.cursor + thickness / 2;
        const double top = s.plotRect[2], bottom = s.plotRect[3];
        const double down = top > bottom ? -1 : 1;
        const double labelHeight = m[kControlLabel].height();
        const double startY = bottom - down * slider.width / 2;
        const double endY = top + down * labelHeight;
        // The track leaves half a slider width free at both ends and the label's height at the
        // top. With top 0, bottom 300, width 20 and label height 15 it starts at 290 and is 275 -
        // 10 = 265 long.
        double length = std::fabs(endY - startY) - slider.width / 2;
        if (!(length >= 10)) length = 10;
        sliderTrackEnds(across, startY, length, true, L.unit, ops, context, &first, &last);
        if (draw) {
            drawControlCaption(L.style->controlfont, L.unit, L.cursor, top + down * labelHeight / 2, label,
                               labelLength, kDefaultControlColor, L.background, dimmed, L.mathEnabled,
                               L.scratch, L.scratchDoubles, ops, context);
            drawSlider(across, startY, length, positions, colours, shown, shown > 1, true, look, ops, context);
        }
        L.cursor += thickness;
    } else {
        const int64_t c = toInt(w[2], -1);
        // A column of 1 or more puts the slider in the current row, with its label in that column
        // and its track in the next.
        across = enterRow(L, rowHeightOf(m, kControlSlider), c >= 1);
        const int64_t labelColumn = c > 0 ? c : 0;
        const double xl = columnX(L, labelColumn);
        const double xs = columnX(L, labelColumn + 1), xe = columnX(L, labelColumn + 2);
        double length = std::fabs(xe - xs) - slider.width;
        // Narrow columns still get a track of 10; the negated test catches NaN as well.
        if (!(length >= 10)) length = 10;
        sliderTrackEnds(xs, across, length, false, L.unit, ops, context, &first, &last);
        if (draw) {
            drawControlCaption(L.style->controlfont, L.unit, xl, across, label, labelLength,
                               kDefaultControlColor, L.background, dimmed, L.mathEnabled, L.scratch,
                               L.scratchDoubles, ops, context);
            drawSlider(xs, across, length, positions, colours, shown, shown > 1, false, look, ops, context);
        }
        leaveRow(L);
    }
    w[3] = first;
    w[4] = last;
    w[5] = across;
    w[6] = (slider.above > slider.below ? slider.above : slider.below);
}

// Draws one button per tab-separated piece, one to a column, always in a row of its own. Words 0
// and 1 hold the marked and the pressed item: item numbers from 1 for push and radio buttons, bit
// masks for check boxes.
void layoutButtonRow(ControlLayout& L, double* elements, int64_t end, int64_t position,
                     const DeviceOps* ops, intptr_t context) {
    Record r;
    if (!readRecord(elements, end, position, &r)) return;
    int64_t k = 0, length = 0;
    const char* text = nullptr;
    if (!buttonParts(r, &k, &text, &length)) return;
    ensureBegun(L);
    double* w = r.payload;
    const int kind = r.kind == kPushButtonKind  ? kControlPushButton
                     : r.kind == kCheckBoxKind ? kControlCheckBox
                                               : kControlRadioButton;
    const double centre = enterRow(L, rowHeightOf(L.metrics, kind), false);
    const int64_t value = toInt(w[0], 0), pressed = toInt(w[1], 0);
    const bool dimmed = !(r.id > 0);
    const double frame =
        kind == kControlPushButton ? controlFrameWidth(kControlPushButton, &L.style->controlfont, L.unit, ops, context) : 0;
    int64_t item = 0, start = 0;
    for (int64_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '\t') continue;
        ++item;
        // Fewer colours than items repeat in turn: with two colours, item 3 takes the first again.
        const Color colour = k > 0 ? controlColorFromWord(w[6 + (item - 1) % k]) : kDefaultControlColor;
        const ControlLook look = lookOf(L, colour, dimmed);
        const double x = columnX(L, item - 1);
        const char* piece = text + start;
        const int64_t pieceLength = i - start;
        const bool bit = item <= 63;
        // Item 3 has mask 4, so a value of 5 marks items 1 and 3. Items past 63 have no bit and
        // are drawn as neither marked nor pressed.
        const int64_t mask = bit ? int64_t(uint64_t(1) << (item - 1)) : 0;
        if (kind == kControlPushButton) {
            // A push button fills its column: the distance to the next column less the frame
            // around the text.
            double available = std::fabs(columnX(L, item) - x) - frame;
            if (!(available >= 0)) available = 0;
            drawPushButton(x, centre, available, piece, pieceLength, item == value || item == pressed, look,
                           ops, context, nullptr);
        } else if (kind == kControlCheckBox) {
            const int state = (pressed & mask) ? kControlPressed : (value & mask) ? kControlMarked : kControlNormal;
            drawCheckBox(x, centre, state, piece, pieceLength, look, ops, context);
        } else {
            const int state = pressed == item ? kControlPressed : value == item ? kControlMarked : kControlNormal;
            drawRadioButton(x, centre, state, piece, pieceLength, look, ops, context);
        }
        start = i + 1;
    }
    // The item count and the row's edges go back into the record. The edges are kept in layout
    // order, so word 4 is the smaller one when direction is -1.
    w[2] = double(item);
    w[3] = L.rowStart;
    w[4] = L.rowStart + L.direction * L.rowHeight;
    leaveRow(L);
}

void layoutPopupMenu(ControlLayout& L, double* elements, int64_t end, int64_t position,
                     const DeviceOps* ops, intptr_t context) {
    Record r;
    if (!readRecord(elements, end, position, &r)) return;
    const char *label = nullptr, *items = nullptr;
    int64_t labelLength = 0, itemsLength = 0;
    if (!popupParts(r, &label, &labelLength, &items, &itemsLength)) return;
    ensureBegun(L);
    double* w = r.payload;
    const int64_t n = popupItemCount(items, itemsLength);
    int64_t selected = toInt(w[0], 1);
    if (selected < 1) selected = 1;
    if (selected > n) selected = n;
    // A word 1 of 0 or more means that the list is open; finishControlLayout reads the same word
    // as the highlighted item.
    const bool open = w[1] >= 0;
    const bool dimmed = !(r.id > 0);
    const ControlLook look = lookOf(L, controlColorFromWord(w[13]), dimmed);
    // The widest item, one unit wider.
    selectFigureFont(L.style->controlfont, dimmed, ops, context);
    // Measuring all items, not just the selected one, keeps the button's width the same whichever
    // item is chosen.
    double widest = 0;
    for (int64_t i = 1; i <= n; ++i) {
        int64_t itemLength = 0;
        const char* item = popupItem(items, itemsLength, i, &itemLength);
        double width = 0;
        if (ops && ops->measureText) {
            measureControlText(item, itemLength, ops, context, &width, nullptr);
        } else {
            width = double(utf8CharacterCount(item, itemLength)) * L.scale->tickCharWidth;
            if (!std::isfinite(width)) width = 0;
        }
        if (width > widest) widest = width;
    }
    const double available = widest + L.unit;
    const double centre = enterRow(L, rowHeightOf(L.metrics, kControlPopupMenu), false);
    drawControlCaption(L.style->controlfont, L.unit, columnX(L, 0), centre, label, labelLength,
                       kDefaultControlColor, L.background, dimmed, L.mathEnabled, L.scratch, L.scratchDoubles,
                       ops, context);
    int64_t shownLength = 0;
    const char* shownItem = popupItem(items, itemsLength, selected, &shownLength);
    double rect[4] = {0, 0, 0, 0};
    const double x = columnX(L, 1);
    drawPopupMenu(x, centre, available, shownItem, shownLength, open, look, ops, context, rect);
    // An open list is only noted here and drawn by finishControlLayout, so that it covers controls
    // laid out after it. That call also fills words 5 to 8, from the list's rectangle. If several
    // menus are open, the last one is kept.
    if (open) {
        L.openPopup = position;
        L.openPopupX = rect[0];
        L.openPopupY = centre;
        L.openPopupWidth = rect[1] - rect[0];
    } else {
        writeRange(w + 5, rect[2], rect[3]);
        writeRange(w + 7, rect[0], rect[1]);
    }
    leaveRow(L);
}

void layoutTextField(ControlLayout& L, double* elements, int64_t end, int64_t position,
                     const DeviceOps* ops, intptr_t context) {
    Record r;
    if (!readRecord(elements, end, position, &r)) return;
    const char *label = nullptr, *value = nullptr;
    int64_t labelLength = 0, valueLength = 0;
    if (!fieldParts(r, &label, &labelLength, &value, &valueLength)) return;
    ensureBegun(L);
    double* w = r.payload;
    const int64_t c = toInt(w[4], 0);
    const double centre = enterRow(L, rowHeightOf(L.metrics, kControlTextField), c >= 1);
    const int64_t labelColumn = c > 0 ? c : 0;
    const bool dimmed = !(r.id > 0);
    drawControlCaption(L.style->controlfont, L.unit, columnX(L, labelColumn), centre, label, labelLength,
                       kDefaultControlColor, L.background, dimmed, L.mathEnabled, L.scratch, L.scratchDoubles,
                       ops, context);
    // The field fills its tab field: the columns' distance less the frame.
    // The room that a vector form leaves outside its box is given back but
    // for one size factor after the stop and two before the next one (the
    // next label), so that the drawn box spans its tab field.
    const double xb = columnX(L, labelColumn + 1), xe = columnX(L, labelColumn + 2);
    const double frame = controlFrameWidth(kControlTextField, &L.style->controlfont, L.unit, ops, context);
    double available = std::fabs(xe - xb) - frame;
    double x = xb;
    double outLeft = 0, outRight = 0;
    controlFrameMargins(L.unit, ops, &outLeft, &outRight);
    // With unit 1 and margins of 4 and 5 the field starts 3 further left and gains 4 + 5 - 3 = 6
    // in width. Smaller margins, or columns running to the left, leave it as it is.
    if (xe > xb && outLeft > L.unit && outRight > 2 * L.unit) {
        x = xb - (outLeft - L.unit);
        available += outLeft + outRight - 3 * L.unit;
    }
    if (!(available >= 10)) available = 10;
    // The record's position identifies the field being edited; other fields are drawn with -1 for
    // both ends of the selection.
    const bool editing = L.edit.flag >= 0 && L.edit.position == position;
    double rect[4] = {0, 0, 0, 0};
    drawTextField(x, centre, available, value, valueLength, r.kind == kNumberFieldKind,
                  editing ? L.edit.start : -1, editing ? L.edit.end : -1, lookOf(L, controlColorFromWord(w[6]), dimmed),
                  ops, context, rect);
    // The x range comes first here, in words 0 and 1, then the y range; popup menus store y before
    // x.
    writeRange(w + 0, rect[0], rect[1]);
    writeRange(w + 2, rect[2], rect[3]);
    leaveRow(L);
}

// Handles one record during the walk. True means that the kind belongs to the controls, even if
// nothing was drawn because the record is too short or the mode leaves it out; false leaves the
// record to the caller.
bool layoutControlElement(ControlLayout& L, double* elements, int64_t end, int64_t position,
                          const DeviceOps* ops, intptr_t context) {
    Record r;
    if (!readRecord(elements, end, position, &r)) return false;
    // With titleOnly or in vertical mode just the sliders are laid out. Tab stops, fonts and the
    // vertical flag are still taken in, since later records depend on them.
    const bool others = !L.titleOnly && !L.vertical;
    switch (r.kind) {
        case kTabbedTextKind: {
            if (!others || r.count < 1) return true;
            ensureBegun(L);
            int64_t length = toInt(r.payload[0], 0);
            const char* text = r.text(1, &length);
            // Works on a copy, so that the cell's flags and colour do not change the style.
            FontStyle font = L.style->controlfont;
            font.fontFlags = L.cellFontFlags;
            font.fontColor = L.cellFontColor;
            layoutTabbedText(plotX0(L), plotX1(L), &L.cursor, L.direction, L.rows.columns, L.tabs, L.tabCount,
                             L.metrics, L.unit, text, length, font, true, L.background, L.mathEnabled, L.scratch,
                             L.scratchDoubles, ops, context);
            // Closes the row: a control that asks to continue after tabbed text starts a new row
            // instead of going back above the text.
            L.rowHeight = 0;
            return true;
        }
        case kSliderKind:
        case kLogSliderKind:
            layoutSlider(L, elements, end, position, ops, context);
            return true;
        case kPushButtonKind:
        case kCheckBoxKind:
        case kRadioButtonKind:
            if (others) layoutButtonRow(L, elements, end, position, ops, context);
            return true;
        case kPopupMenuKind:
            if (others) layoutPopupMenu(L, elements, end, position, ops, context);
            return true;
        case kNumberFieldKind:
        case kTextFieldKind:
            if (others) layoutTextField(L, elements, end, position, ops, context);
            return true;
        case kTabStopsKind:
            L.tabs = measureTabStops(elements, end, position, L.style->controlfont, L.unit, ops, context,
                                     &L.tabCount);
            return true;
        case kVerticalControlsKind:
            L.vertical = r.count >= 1 && r.payload[0] != 0 && !std::isnan(r.payload[0]);
            return true;
        case kFontKind:
            if (r.count >= 3) {
                L.cellFontFlags = uint8_t(toInt(r.payload[1], 0) & 0xFF);
                const double c = r.payload[2];
                // The range test keeps the cast defined; a negative, NaN or too large colour word
                // gives 0xFF000000, the colour that a font reset also sets.
                L.cellFontColor = c >= 0 && c < 4294967296.0 ? Color(uint64_t(c)) : 0xFF000000u;
            }
            return true;
        case kFontResetKind:
            L.cellFontFlags = 0;
            L.cellFontColor = 0xFF000000u;
            return true;
        default:
            return false;
    }
}

// Draws the list of the popup menu noted as open. It has to run after the last control, or later
// controls would be drawn over the list.
void finishControlLayout(ControlLayout& L, double* elements, int64_t end, const DeviceOps* ops,
                         intptr_t context) {
    if (L.openPopup < 0) return;
    Record r;
    const int64_t position = L.openPopup;
    // Cleared before the record is read again, so a second call draws nothing.
    L.openPopup = -1;
    if (!readRecord(elements, end, position, &r) || r.kind != kPopupMenuKind) return;
    const char *label = nullptr, *items = nullptr;
    int64_t labelLength = 0, itemsLength = 0;
    if (!popupParts(r, &label, &labelLength, &items, &itemsLength)) return;
    double* w = r.payload;
    const int64_t selected = toInt(w[0], 1), highlighted = toInt(w[1], 0);
    double rect[4] = {0, 0, 0, 0};
    drawPopupList(L.openPopupX, L.openPopupY, L.openPopupWidth, items, itemsLength, selected, highlighted,
                  lookOf(L, controlColorFromWord(w[13]), !(r.id > 0)), ops, context, rect);
    writeRange(w + 5, rect[2], rect[3]);
    writeRange(w + 7, rect[0], rect[1]);
    // The list's y edges as drawPopupList gave them, not sorted like words 5 and 6.
    w[11] = rect[2];
    w[12] = rect[3];
}

void drawControlOverflowMarks(const ScaleRecord& s, double totalHeight, const DeviceOps* ops,
                              intptr_t context) {
    // Relies on the mode, limit and offset that beginControlLayout stored, so it must follow the
    // layout. With axes these fields are the data mapping, and an unused mode means that the rows
    // fit.
    if (!(totalHeight > 0) || s.hasScale || axisModeLevel(s.axisMode[kAxisY]) == kAxisUnused) return;
    if (!ops || !ops->drawText) return;
    // A positive offset means rows hidden above, an offset below the limit rows hidden below. With
    // limit 200 and offset 50 both marks appear.
    if (s.yOffset > 0)
        ops->drawText(s.plotRect[1], (s.outerRect[2] + s.plotRect[2]) / 2, "...", 3, 2, nullptr, context);
    if (s.limitMax[kAxisY] > s.yOffset)
        ops->drawText(s.plotRect[1], s.plotRect[3], "...", 3, 6, nullptr, context);
}

// Runs the whole sequence for one subplot: measure and sum the rows, lay out and draw the records
// in list order, then the open popup list, then the overflow marks. The element array is written
// to on the way, as the controls store their geometry in their own records.
void drawSubplotControls(double* elements, int64_t end, int64_t start, ScaleRecord& scale,
                         const FigureStyle* style, bool titleOnly, const ControlEditState& edit,
                         double* scratch, int64_t scratchDoubles, const DeviceOps* ops, intptr_t context) {
    ControlLayout layout;
    initControlLayout(&layout, elements, end, start, scale, style, titleOnly, edit, scratch, scratchDoubles,
                      ops, context);
    Record r;
    bool first = true;
    for (int64_t p = start; readRecord(elements, end, p, &r); p += 4 + r.count) {
        if (r.kind == kStartKind) {
            if (!first) break;
            first = false;
            continue;
        }
        first = false;
        layoutControlElement(layout, elements, end, p, ops, context);
    }
    finishControlLayout(layout, elements, end, ops, context);
    if (!titleOnly) drawControlOverflowMarks(scale, layout.rows.total, ops, context);
}

}  // namespace orv
