// Subplot layout of an instance: rectangles and springs, grid and free
// layout, figure choice, selection, scale synchronisation and drawing.

#include "ov/layout.h"

#include <cmath>
#include <cstring>

#include "engine/raise.h"
#include "figures/plot_memory.h"
#include "figures/subplot_render.h"
#include "ov/dispatch.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "ov/section_scan.h"
#include "ov/undo_area.h"
#include "render/subplot_render.h"

namespace orv {

namespace {

// A layout change: its variables are stored at the current undo level
// before the redraw (a figure's redraw stores nothing, and undo and redo
// must restore its layout too).
int redrawWithLayout(OVMemory** memory, int64_t id) {
    if (findInstance(*memory, id) == nullptr) return kOvNonexistentInstance;
    storeLayoutVariables(memory, id);
    return redrawInstance(memory, id);
}

const DeviceOps* currentDevice(OVMemory* m) { return m->device; }
// Without a device, y is taken to grow downwards.
bool deviceYUp(OVMemory* m) {
    const DeviceOps* d = currentDevice(m);
    return d != nullptr && d->yAxisUp != 0;
}

// Compares springs from (included) to to (excluded): 0 to 2 are the horizontal ones, 3 to 5 the
// vertical ones. The test is exact, which suits springs that copySprings took unchanged from a
// pattern.
bool hasSprings(const double* s, const double* pattern, int from, int to) {
    for (int i = from; i < to; ++i)
        if (s[i] != pattern[i]) return false;
    return true;
}

void copySprings(double* to, const double* from) {
    for (int i = 0; i < 6; ++i) to[i] = from[i];
}

// Moves a subplot and its springs from one place to another.
void movePlace(OVInstance& r, int64_t from, int64_t to) {
    if (from == to) return;
    // The source place keeps its old content, so callers must reset it afterwards or leave it
    // outside the new subplot count.
    std::memmove(&r.subplots[to], &r.subplots[from], sizeof(SubplotRecord));
    copySprings(r.springs[to], r.springs[from]);
}

void swapPlaces(OVInstance& r, int64_t a, int64_t b) {
    SubplotRecord t;
    std::memcpy(&t, &r.subplots[a], sizeof t);
    std::memcpy(&r.subplots[a], &r.subplots[b], sizeof t);
    std::memcpy(&r.subplots[b], &t, sizeof t);
    double s[6];
    copySprings(s, r.springs[a]);
    copySprings(r.springs[a], r.springs[b]);
    copySprings(r.springs[b], s);
}

// Places run from 0 to 24, so the wrap at 32 never gives two of them the same bit.
int64_t selectionBit(int64_t k) { return int64_t(1) << (k % 32); }

}  // namespace

// ---------------------------------------------------------------------------
// Helpers

double firstSpringShare(double P, double Q, double T, double p, double q, double t) {
    // Each segment takes a part of the change proportional to its length times (1 - s) / s for its
    // spring s. A spring of 0 gives way completely and one of 1 is rigid, so these two cases are
    // answered before the formula.
    if (p == 0) return 1;
    if (p == 1) return 0;
    // Numerator and denominator are multiplied by p * q * t, which avoids dividing by a zero
    // spring. With P = Q = T = 100 and all springs 0.5, a is 12.5 and d is 37.5, so the share is
    // 1/3.
    const double a = (1 - p) * q * t * P;
    const double d = a + p * (1 - q) * t * Q + p * q * (1 - t) * T;
    return d != 0 ? a / d : 0;
}

// The share of the change that the span's end moves by: the parts of the segment before the span
// and of the span itself together. With t = 0 the segment after absorbs everything; with t = 1 it
// is rigid and the end follows the whole change.
double secondSpringShare(double P, double Q, double T, double p, double q, double t) {
    if (t == 0) return 0;
    if (t == 1) return 1;
    // With lengths of 100 and springs of 0.5, a is 25 and d is 37.5, giving 2/3. For a change of
    // 30 the start then moves by 10 and the end by 20, so the span grows by 10.
    const double a = ((1 - q) * p * Q + (1 - p) * q * P) * t;
    const double d = a + p * q * (1 - t) * T;
    // Both near segments without stiffness take the whole change.
    if (d == 0) return (p == 0 || q == 0) ? 1 : 0;
    return a / d;
}

namespace {

// A span that starts P after `base`, is Q long and leaves T before the end,
// in a length that changes by delta: the springs p, q, t (before, span,
// after) share the change. Gives the span's new start and end.
void stretchSpan(double base, double P, double Q, double T, double p, double q, double t,
                 double delta, double* start, double* end) {
    *start = base + P + firstSpringShare(P, Q, T, p, q, t) * delta;
    *end = base + P + Q + secondSpringShare(P, Q, T, p, q, t) * delta;
}

}  // namespace

// The count is held within 0 to 25, so that loops over it stay inside subplots[] and springs[]
// whatever the grid fields contain.
int64_t subplotCount(const OVInstance& r) {
    const int64_t n = r.gridRows * r.gridCols;
    if (n < 0) return 0;
    return n > kMaxSubplots ? kMaxSubplots : n;
}

bool isSubplotSelected(const OVInstance& r, int64_t k) {
    // A lone subplot counts as selected whatever the selection bits say, so commands on the
    // selection reach it without a click first.
    if (r.gridRows == 1 && r.gridCols == 1) return k == 0;
    return k >= 0 && k < subplotCount(r) && (r.selection & selectionBit(k)) != 0;
}

// Makes a place empty. A handler of -2 means there is none, and readers test for a negative value.
// The springs lie in an array of their own and are not touched here.
void resetSubplotPlace(SubplotRecord& s) {
    initScaleRecord(s.scale);
    s.figureIndex = kFigureNone;
    for (int64_t& h : s.handlers) h = -2;
    s.syncGroup = 0;
    s.syncMode = 1;
}

// ---------------------------------------------------------------------------
// Rectangles

void layoutSubplots(OVInstance& r) {
    const int64_t n = subplotCount(r);
    // In a free layout the outer rectangles are themselves the layout: r.rect plays no part, and
    // setSubplotRect gets each subplot's own edges back.
    if (r.freeLayout) {
        for (int64_t k = 0; k < n; ++k) {
            ScaleRecord& s = r.subplots[k].scale;
            setSubplotRect(s, s.outerRect[0], s.outerRect[1], s.outerRect[2], s.outerRect[3]);
        }
        return;
    }
    // Two negative counts have a positive product, so subplotCount alone would not stop them.
    if (r.gridCols <= 0 || r.gridRows <= 0) return;
    const double x0 = r.rect[0], x1 = r.rect[1], y0 = r.rect[2], y1 = r.rect[3];
    const double c = (x1 - x0) / double(r.gridCols);
    const double h = std::fabs(y0 - y1) / double(r.gridRows);
    for (int64_t k = 0; k < n; ++k) {
        // Places are numbered row by row. In a 2 by 3 grid on x 0 to 300 and y 0 to 200, subplot 4
        // has i = 1 and j = 1 and gets x 100 to 200, y 100 to 200.
        const double i = double(k / r.gridCols);
        const double j = double(k % r.gridCols);
        double ya, yb;
        // Row 0 begins at y0 in both directions. When y0 is the larger edge the rows go down in
        // value, and ya stays the edge nearer to y0.
        if (y0 > y1) {
            ya = y0 - i * h;
            yb = y0 - (i + 1) * h;
        } else {
            ya = y0 + i * h;
            yb = y0 + (i + 1) * h;
        }
        setSubplotRect(r.subplots[k].scale, x0 + j * c, x0 + (j + 1) * c, ya, yb);
    }
}

void setInstanceRect(OVMemory** memory, int64_t id, double a, double b, double c, double d) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return;
    if (r->freeLayout) {
        // The margins are measured against the old rectangle, so r->rect may only be overwritten
        // after this loop.
        const double X0 = r->rect[0], X1 = r->rect[1], Y0 = r->rect[2], Y1 = r->rect[3];
        const bool up = deviceYUp(m);
        const int64_t n = subplotCount(*r);
        for (int64_t k = 0; k < n; ++k) {
            double* o = r->subplots[k].scale.outerRect;
            const double* s = r->springs[k];
            // Distance before the subplot, its width and the distance after it. For an old x range
            // 0 to 400, a subplot at 100 to 200 and a new range 0 to 500, they are 100, 100 and
            // 200 with a delta of 100. Springs of 0.5 give shares of 0.25 and 0.5, so the subplot
            // lands on 125 to 250.
            double P = o[0] - X0, Q = o[1] - o[0], T = X1 - o[1];
            double delta = (b - a) - (X1 - X0);
            double nx0, nx1;
            stretchSpan(a, P, Q, T, s[0], s[1], s[2], delta, &nx0, &nx1);
            double ny0, ny1;
            if (!up) {
                P = o[2] - Y0;
                Q = o[3] - o[2];
                T = Y1 - o[3];
                delta = (d - c) - (Y1 - Y0);
                stretchSpan(c, P, Q, T, s[3], s[4], s[5], delta, &ny0, &ny1);
            } else {
                // With y upwards, o[3] and Y1 are the low ends, so the span is measured from there
                // and the results come out as ny1, ny0. The springs are passed in reverse, so that
                // s[3] still belongs to the side of Y0 and s[5] to the side of Y1.
                P = o[3] - Y1;
                Q = o[2] - o[3];
                T = Y0 - o[2];
                delta = (c - d) - (Y0 - Y1);
                stretchSpan(d, P, Q, T, s[5], s[4], s[3], delta, &ny1, &ny0);
            }
            o[0] = nx0;
            o[1] = nx1;
            o[2] = ny0;
            o[3] = ny1;
        }
    }
    r->rect[0] = a;
    r->rect[1] = b;
    r->rect[2] = c;
    r->rect[3] = d;
    // A grid is computed from r->rect, so this must follow the four assignments.
    layoutSubplots(*r);
    r->flags |= kInstResizePending;
}

void setNominalSize(OVMemory** memory, int64_t id, double width, double height) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return;
    // Reads the free layout's rectangles as positions in a figure of the nominal size and
    // stretches them to the real rectangle, which itself stays as it is. A grid only has the size
    // recorded, since its places follow from r->rect.
    const double X0 = r->rect[0], X1 = r->rect[1], Y0 = r->rect[2], Y1 = r->rect[3];
    if (r->freeLayout && (width != X1 - X0 || height != std::fabs(Y0 - Y1))) {
        const bool up = deviceYUp(m);
        const int64_t n = subplotCount(*r);
        for (int64_t k = 0; k < n; ++k) {
            double* o = r->subplots[k].scale.outerRect;
            const double* s = r->springs[k];
            // The distance after the subplot is measured to the nominal width, not to X1. With X0
            // = 0, width 400 and a subplot at 100 to 200, T is 200; a real width of 500 makes
            // delta 100.
            double P = o[0] - X0, Q = o[1] - o[0], T = width - (o[1] - X0);
            double delta = (X1 - X0) - width;
            double nx0, nx1;
            stretchSpan(X0, P, Q, T, s[0], s[1], s[2], delta, &nx0, &nx1);
            double ny0, ny1;
            if (!up) {
                P = o[2] - Y0;
                Q = o[3] - o[2];
                T = height - (o[3] - Y0);
                delta = (Y1 - Y0) - height;
                stretchSpan(Y0, P, Q, T, s[3], s[4], s[5], delta, &ny0, &ny1);
            } else {
                // The nominal low edge is Y0 - height, so P is measured from there, while the
                // stretched span is placed from the real low edge Y1. With Y0 = 500, Y1 = 0,
                // height 400 and o[3] = 200, P is 100 and delta is 100.
                P = o[3] - Y0 + height;
                Q = o[2] - o[3];
                T = Y0 - o[2];
                delta = (Y0 - Y1) - height;
                stretchSpan(Y1, P, Q, T, s[5], s[4], s[3], delta, &ny1, &ny0);
            }
            o[0] = nx0;
            o[1] = nx1;
            o[2] = ny0;
            o[3] = ny1;
        }
        layoutSubplots(*r);
    }
    r->nominalSize[0] = width;
    r->nominalSize[1] = height;
}

void invalidateSubplotMargins(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    for (SubplotRecord& s : r->subplots) s.scale.marginsStale = 1;
}

// ---------------------------------------------------------------------------
// Grid and free layout

void setSubplotGrid(OVMemory** memory, int64_t id, int64_t rows, int64_t columns) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return;
    // An unchanged grid returns without touching selection or flags. A free layout goes on even
    // when the numbers agree, because it still has to become a grid.
    if (!r->freeLayout && r->gridRows == rows && r->gridCols == columns) return;
    // No dimension beyond the 25 places (and none below 0): the product then
    // cannot overflow, and the removal below gives the same grid.
    if (rows < 0) rows = 0;
    if (columns < 0) columns = 0;
    if (rows > kMaxSubplots) rows = kMaxSubplots;
    if (columns > kMaxSubplots) columns = kMaxSubplots;
    // The larger dimension gives way one step at a time, and rows go first on a tie: 10 by 4 ends
    // as 6 by 4, and 6 by 6 becomes 5 by 6, then 5 by 5.
    while (rows * columns > kMaxSubplots) {
        if (rows >= columns) {
            --rows;
        } else {
            --columns;
        }
    }
    const int64_t oldRows = r->gridRows < 0 ? 0 : r->gridRows;
    const int64_t oldCols = r->gridCols < 0 ? 0 : r->gridCols;
    const int64_t oldCount = subplotCount(*r);
    const bool shrinks = rows < oldRows || columns < oldCols;
    // Two ways of carrying subplots over. When a selection meets a shrinking grid, or a free
    // layout ends, the chosen subplots are packed from place 0 on. Otherwise each subplot keeps
    // its row and column, and those outside the new grid are lost.
    if ((r->selection != 0 && shrinks) || r->freeLayout) {
        // Leaving a free layout with nothing selected keeps all of its subplots, as far as the new
        // grid has places for them.
        const bool all = r->freeLayout && r->selection == 0;
        int64_t kept = 0;
        for (int64_t k = 0; k < oldCount; ++k) {
            // kept never exceeds k, so a move only overwrites places already dealt with. With
            // subplots 1 and 5 of a 2 by 3 grid selected, a 1 by 2 grid gets them in places 0 and
            // 1.
            if (all || (r->selection & selectionBit(k)) != 0) movePlace(*r, k, kept++);
        }
        // Also clears the copies that movePlace left in the old places.
        for (int64_t k = kept; k < kMaxSubplots; ++k) resetSubplotPlace(r->subplots[k]);
        r->freeLayout = 0;
    } else {
        const int64_t keepRows = rows < oldRows ? rows : oldRows;
        const int64_t keepCols = columns < oldCols ? columns : oldCols;
        if (columns > oldCols) {
            // With more columns a subplot's number can only grow, so the moves run from the last
            // to the first. From 2 by 2 to 2 by 3, place 3 goes to 4 before place 2 goes to 3; the
            // other order would overwrite place 3 first.
            for (int64_t i = keepRows - 1; i >= 0; --i)
                for (int64_t j = keepCols - 1; j >= 0; --j) movePlace(*r, i * oldCols + j, i * columns + j);
        } else {
            // With the same or fewer columns the numbers only fall, so ascending order never
            // overwrites a subplot still to be moved.
            for (int64_t i = 0; i < keepRows; ++i)
                for (int64_t j = 0; j < keepCols; ++j) movePlace(*r, i * oldCols + j, i * columns + j);
        }
        // Rows and columns the old grid lacked start empty. They may hold leftovers: from 2 by 2
        // to 2 by 3, place 2 still has a copy of the subplot that moved to place 3.
        for (int64_t i = 0; i < rows; ++i)
            for (int64_t j = 0; j < columns; ++j)
                if (i >= oldRows || j >= oldCols) resetSubplotPlace(r->subplots[i * columns + j]);
    }
    r->gridRows = rows;
    r->gridCols = columns;
    for (int64_t k = rows * columns; k < kMaxSubplots; ++k) resetSubplotPlace(r->subplots[k]);
    // The old numbers may now mean other subplots, so neither the current one nor the selection is
    // carried over.
    m->currentSubplot = 0;
    r->selection = 0;
    layoutSubplots(*r);
    r->flags |= kInstVariablesChanged | kInstRedrawRequested;
}

int setSubplotGridWithUndo(OVMemory** memory, int64_t id, int64_t rows, int64_t columns) {
    if (findInstance(*memory, id) == nullptr) return kOvNonexistentInstance;
    // The new level is opened before the change, so the layout stored by redrawWithLayout goes
    // into it and the level before keeps the old one.
    pushUndoLevel(undoBufferOf(*memory), id);
    setSubplotGrid(memory, id, rows, columns);
    return redrawWithLayout(memory, id);
}

int stepSubplotGrid(OVMemory** memory, int64_t id, int64_t dRows, int64_t dColumns) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // Steps within 1 to 4, but never pulls back a value already outside: 4 + 1 stays 4, 5 + 1
    // stays 5, 6 - 1 gives 5, and 0 - 1 stays 0.
    auto step = [](int64_t v, int64_t d) {
        const int64_t n = v + d;
        if (d < 0) return n < 1 ? (v < 1 ? v : int64_t(1)) : n;
        return n > 4 ? (v > 4 ? v : int64_t(4)) : n;
    };
    const int64_t rows = dRows != 0 ? step(r->gridRows, dRows) : r->gridRows;
    const int64_t columns = dColumns != 0 ? step(r->gridCols, dColumns) : r->gridCols;
    return setSubplotGridWithUndo(memory, id, rows, columns);
}

void setFreeLayout(OVMemory** memory, int64_t id, bool fixed) {
    OVMemory* m = *memory;
    if (findInstance(m, id) == nullptr) return;
    pushUndoLevel(undoBufferOf(m), id);
    // Looked up again after the undo call, because the address of a record may not be kept across
    // calls that can change the block.
    OVInstance* r = findInstance(m, id);
    const int64_t n = subplotCount(*r);
    r->freeLayout = 1;
    // A free layout is held as n rows by 1 column, so subplotCount goes on giving the number of
    // subplots; choosePlot and removeSelectedSubplots then adjust gridRows alone. The outer
    // rectangles stay where the grid put them, so nothing moves at the switch.
    r->gridRows = n;
    r->gridCols = 1;
    for (int64_t k = 0; k < kMaxSubplots; ++k)
        copySprings(r->springs[k], fixed ? kFixedSprings : kProportionalSprings);
    storeLayoutVariables(memory, id);
    r = findInstance(*memory, id);
    if (r != nullptr) r->flags |= kInstVariablesChanged | kInstRedrawRequested;
}

bool getFreeLayoutKind(OVMemory** memory, int64_t id, bool* allFixed, bool* allProportional) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || !r->freeLayout) return false;
    // Mixed springs leave both answers false, and a free layout without subplots leaves both true.
    // When the function returns false the outputs are not written.
    bool fixed = true, proportional = true;
    for (int64_t k = 0; k < subplotCount(*r); ++k) {
        fixed = fixed && hasSprings(r->springs[k], kFixedSprings, 0, 6);
        proportional = proportional && hasSprings(r->springs[k], kProportionalSprings, 0, 6);
    }
    if (allFixed != nullptr) *allFixed = fixed;
    if (allProportional != nullptr) *allProportional = proportional;
    return true;
}

void resetFigureLayout(OVMemory** memory, int64_t id, bool unitRect) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return;
    // The 1 by 1 grid must be in place before setSubplotFigure below, which ignores a row or
    // column outside the grid.
    r->gridRows = 1;
    r->gridCols = 1;
    r->freeLayout = 0;
    if (unitRect) {
        r->rect[0] = 0;
        r->rect[1] = 1;
        r->rect[2] = 0;
        r->rect[3] = 1;
    }
    r->mouseOverSubplot = -1;
    r->focusSubplot = -1;
    SubplotRecord& s = r->subplots[0];
    s.figureIndex = kFigureUndefined;
    for (int64_t& h : s.handlers) h = -2;
    m->currentSubplot = 0;
    initScaleRecord(s.scale);
    s.syncGroup = 0;
    s.syncMode = 1;
    setSubplotFigure(memory, id, 0, 0, kFigureNone, true);
    // setSubplotFigure may store a parameter and so move the block; the record is looked up again
    // before the style is written.
    r = findInstance(*memory, id);
    if (r != nullptr) r->style = (*memory)->defaultFigureStyle;
}

// ---------------------------------------------------------------------------
// Figures

bool figureLabel(OVMemory* m, int64_t id, int64_t figure, const char** text, int64_t* length) {
    int64_t start = 0, end = 0;
    if (figure < 0 || !findSectionBounds(m, id, &start, &end)) return false;
    // figure is the word offset of the figure's record from the start of the section. Both head
    // words, the kind and the length, must lie within the section before they are read.
    if (figure > end - start - 2) return false;
    const int64_t p = start + figure;
    const int64_t* w = declarationWords(m);
    // The length counts the two head words, so it is at least 2, and the record may not reach
    // beyond the section's end.
    if (w[p] != 29 || w[p + 1] < 2 || w[p + 1] > end - p) return false;
    return readTextField(m, p + 2, p + w[p + 1], text, length);
}

void findFigureHandlers(OVMemory** memory, int64_t id, int64_t figure, int64_t element,
                        FigureHandlers* out) {
    // The outputs get their empty values first, so that each early return leaves a usable result
    // with no handlers.
    for (int64_t& h : out->handlers) h = -2;
    out->mouseOverFilter = 0;
    out->figHandler = 0;
    out->figHandlerHasOutputs = 0;
    OVMemory* m = *memory;
    int64_t start = 0, end = 0;
    if (figure < 0 || !findSectionBounds(m, id, &start, &end)) return;
    const int64_t* w = declarationWords(m);
    int64_t p = start + figure;
    if (p >= end - 1 || w[p] != 29) return;
    // Walks the records that follow the figure's own until the next figure (29), a record of kind
    // 1 or the end of the section. Lengths below 2 or past the end stop the walk, so every step
    // advances and no read leaves the section.
    for (;;) {
        const int64_t step = w[p + 1];
        if (step < 2 || step > end - p) return;
        p += step;
        if (p + 2 > end) return;
        const int64_t kind = w[p];
        const int64_t length = w[p + 1];
        if (kind == 29 || kind == 1 || length < 2 || length > end - p) return;
        int slot = -1;
        switch (kind) {
            case 31: slot = kHandlerMouseDown; break;
            case 32: slot = kHandlerMouseDrag; break;
            case 33: slot = kHandlerMouseDragCont; break;
            case 34: slot = kHandlerMouseUp; break;
            case 35: slot = kHandlerMouseDoubleClick; break;
            case 36: slot = kHandlerMouseOver; break;
            case 38: slot = kHandlerMouseScroll; break;
            case 39: slot = kHandlerDragIn; break;
            case 40: slot = kHandlerDragOut; break;
            default: break;
        }
        if (slot >= 0) {
            if (length < 3) continue;
            const int64_t v = w[p + 2];
            // A negative word means the handler serves any element, otherwise only the one
            // numbered v. Called with element -1, the function thus finds only the general
            // handlers. When several records fit, the last one wins.
            if (v < 0 || v == element) {
                // Stored relative to the section's start, past the kind, the length and the
                // element word. Kinds 37, 41 and 42 are entered at p + 2, having no element word.
                out->handlers[slot] = p + 3 - start;
                if (kind == 36) out->mouseOverFilter = v >= 0;
            }
        } else if (kind == 37) {
            out->handlers[kHandlerMouseOut] = p + 2 - start;
        } else if (kind == 41) {
            out->handlers[kHandlerDraw] = p + 2 - start;
        } else if (kind == 42) {
            // One handler for all events fills every slot, replacing what was found before it;
            // records after it can still take over single slots.
            for (int64_t& h : out->handlers) h = p + 2 - start;
            out->figHandler = 1;
            // The length is tested first, so that the word at p + 3 is read only when the record
            // contains it.
            out->figHandlerHasOutputs = length >= 4 && w[p + 3] > 0;
        }
    }
}

bool figureHasMouseHandlers(OVMemory** memory, int64_t id, int64_t figure) {
    OVMemory* m = *memory;
    int64_t start = 0, end = 0;
    if (figure < 0 || !findSectionBounds(m, id, &start, &end)) return false;
    const int64_t* w = declarationWords(m);
    int64_t p = start + figure;
    if (p >= end - 1 || w[p] != 29) return false;
    for (;;) {
        const int64_t step = w[p + 1];
        if (step < 2 || step > end - p) return false;
        p += step;
        if (p + 2 > end) return false;
        const int64_t kind = w[p];
        if (kind == 29 || kind == 1) return false;
        // Kinds 31 to 35 and 38 count: button, drag, double click and scroll handlers. Mouse-over
        // and mouse-out, the drag-in and drag-out pair and the common handler of kind 42 do not.
        // The element word is ignored.
        if ((kind >= 31 && kind <= 35) || kind == 38) return true;
    }
}

bool hasFigureDeclarations(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    const OVInstance* r = findInstance(m, id);
    // This option bit makes the answer false whatever the section declares.
    if (r != nullptr && (r->uiOptions & 0x2) != 0) return false;
    SectionScan scan;
    if (!beginSectionScan(m, id, &scan)) return false;
    while (nextSectionRecord(m, &scan))
        if (scan.kind == 29) return true;
    return false;
}

int64_t findFigureByLabel(OVMemory** memory, int64_t id, const char* label, int64_t length) {
    OVMemory* m = *memory;
    SectionScan scan;
    if (!beginSectionScan(m, id, &scan)) return kFigureUndefined;
    while (nextSectionRecord(m, &scan)) {
        // Inactive figures are passed over, and among equal labels the first active one wins.
        if (scan.kind != 29 || !scan.active) continue;
        const char* text = nullptr;
        int64_t n = 0;
        if (!readTextField(m, scan.position + 2, scan.position + scan.length, &text, &n)) continue;
        // The label must agree in length and in every byte. The result is an offset from the
        // section's start, the form that setSubplotFigure takes as its figure.
        if (n == length && std::memcmp(text, label, size_t(n)) == 0) return scan.position - scan.start;
    }
    return kFigureUndefined;
}

int setSubplotFigure(OVMemory** memory, int64_t id, int64_t row, int64_t column, int64_t figure,
                     bool force) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // The targets are collected before anything is changed, because storing a parameter in the
    // loop below can move the record.
    int64_t targets[kMaxSubplots];
    int64_t count = 0;
    // A negative row or column means the selected subplots; a lone subplot counts as selected.
    if (row < 0 || column < 0) {
        for (int64_t k = 0; k < subplotCount(*r); ++k)
            if (isSubplotSelected(*r, k)) targets[count++] = k;
    } else if (row < r->gridRows && column < r->gridCols) {
        // A place outside the grid is no subplot: nothing to set.
        targets[count++] = row * r->gridCols + column;
    }
    for (int64_t t = 0; t < count; ++t) {
        const int64_t k = targets[t];
        r = findInstance(*memory, id);
        if (r == nullptr) return kOvNonexistentInstance;
        SubplotRecord& s = r->subplots[k];
        // Without force, a subplot that already shows this figure keeps its scale, parameter and
        // sync group.
        if (s.figureIndex == figure && !force) continue;
        resetScaleRecord(s.scale);
        s.figureIndex = figure;
        FigureHandlers found;
        findFigureHandlers(memory, id, figure, -1, &found);
        for (int h = 0; h < kFigureHandlerCount; ++h) s.handlers[h] = found.handlers[h];
        const char* label = nullptr;
        int64_t length = 0;
        if (figure == kFigureUndefined) {
            setSubplotTitle(s, "???", 3);
        } else if (figure >= 0 && figureLabel(*memory, id, figure, &label, &length)) {
            // Labels longer than 128 bytes are cut here.
            setSubplotTitle(s, label, length > 128 ? 128 : length);
        } else {
            setSubplotTitle(s, nullptr, 0);
        }
        layoutSubplots(*r);
        // Only an initialized OV file has its parameter replaced by []. The empty matrix is pushed
        // first because storeSubplotParam takes the value from the top of the stack.
        if (r->initialized && r->kind == 1) {
            int rc = zem::pushEmptyMatrix(engineOf(*memory));
            if (rc == 0) rc = storeSubplotParam(memory, id, k);
            if (rc != 0) return rc;
            r = findInstance(*memory, id);
            if (r == nullptr) return kOvNonexistentInstance;
        }
        // Addressed through r, since the reference s may point to the record's former place after
        // the parameter was stored.
        r->subplots[k].syncGroup = 0;
        r->subplots[k].syncMode = 1;
    }
    return 0;
}

int64_t getSubplotFigure(OVMemory** memory, int64_t id, int64_t row, int64_t column) {
    const OVInstance* r = findInstance(*memory, id);
    // Here -2 stands for a missing instance, and -1 below for a place outside the grid or for a
    // selection that is not exactly one subplot.
    if (r == nullptr) return -2;
    int64_t k = 0;
    if (row < 0 || column < 0) {
        k = singleSelectedSubplot(memory, id);
    } else {
        if (row >= r->gridRows || column >= r->gridCols) return -1;
        k = row * r->gridCols + column;
    }
    if (k < 0 || k >= subplotCount(*r)) return -1;
    return r->subplots[k].figureIndex;
}

bool getSubplotFigureTitle(OVMemory** memory, int64_t id, int64_t row, int64_t column,
                           const char** text, int64_t* length) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return false;
    int64_t k = 0;
    if (row < 0 || column < 0) {
        k = singleSelectedSubplot(memory, id);
    } else {
        if (row >= r->gridRows || column >= r->gridCols) return false;
        k = row * r->gridCols + column;
    }
    if (k < 0 || k >= subplotCount(*r)) return false;
    const SubplotRecord& s = r->subplots[k];
    // A title is given only for a real figure with a draw handler; choosePlot relies on this to
    // learn whether the lone subplot has anything to draw.
    if (s.handlers[kHandlerDraw] < 0 || s.figureIndex < 0) return false;
    return figureLabel(*memory, id, s.figureIndex, text, length);
}

void clearSubplotFigures(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    for (SubplotRecord& s : r->subplots) {
        s.figureIndex = kFigureNone;
        s.handlers[kHandlerDraw] = -2;
        resetScaleRecord(s.scale);
    }
}

int choosePlot(OVMemory** memory, int64_t id, int64_t figure) {
    zem::clearError(engineOf(*memory));
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // In a free layout, choosing no figure removes the selected subplots instead of emptying them.
    if (figure < 0 && r->freeLayout) {
        pushUndoLevel(undoBufferOf(*memory), id);
        removeSelectedSubplots(memory, id);
        redrawWithLayout(memory, id);
        r = findInstance(*memory, id);
        if (r != nullptr) r->flags |= kInstVariablesChanged | kInstStateChanged;
        return 0;
    }
    int rc = 0;
    const int64_t n = subplotCount(*r);
    // With nothing selected in a free layout and fewer than 25 subplots, the figure goes into a
    // new subplot appended at the end.
    if (r->freeLayout && r->selection == 0 && n < kMaxSubplots) {
        SubplotRecord& s = r->subplots[n];
        resetSubplotPlace(s);
        const DeviceOps* d = currentDevice(*memory);
        const double dx = d != nullptr ? d->textMarginX : 8;
        const double dy = d != nullptr ? d->textMarginY : 8;
        const double* o = r->subplots[0].scale.outerRect;
        // The new subplot has the first one's size, shifted by the text margins so that the two do
        // not coincide. With margins of 8, a first subplot at 0 to 200 by 0 to 100 gives 8 to 208
        // by 8 to 108.
        setSubplotRect(s.scale, o[0] + dx, o[1] + dx, o[2] + dy, o[3] + dy);
        // Each axis is judged alone: the new subplot gets proportional springs only if all others
        // have them on that axis, and fixed ones otherwise.
        bool xProportional = true, yProportional = true;
        for (int64_t k = 0; k < n; ++k) {
            xProportional = xProportional && hasSprings(r->springs[k], kProportionalSprings, 0, 3);
            yProportional = yProportional && hasSprings(r->springs[k], kProportionalSprings, 3, 6);
        }
        for (int i = 0; i < 3; ++i) {
            r->springs[n][i] = xProportional ? kProportionalSprings[i] : kFixedSprings[i];
            r->springs[n][i + 3] = yProportional ? kProportionalSprings[i + 3] : kFixedSprings[i + 3];
        }
        r->gridRows = n + 1;
        r->gridCols = 1;
        // Selecting just the new place makes the call below, with row and column -1, act on it
        // alone.
        r->selection = selectionBit(n);
        rc = setSubplotFigure(memory, id, -1, -1, figure, true);
    } else {
        rc = setSubplotFigure(memory, id, -1, -1, figure, true);
    }
    if (rc == 0) {
        // The records have changed by now, but redrawWithLayout writes the layout variables only
        // after this level is open.
        pushUndoLevel(undoBufferOf(*memory), id);
        r = findInstance(*memory, id);
        const char* t = nullptr;
        int64_t tl = 0;
        if (r != nullptr && r->gridRows == 1 && r->gridCols == 1 && !r->freeLayout &&
            !getSubplotFigureTitle(memory, id, 0, 0, &t, &tl)) {
            // A lone subplot without a drawable figure needs no redraw, only its old drawing
            // dropped. A list being written for this instance must be closed before its block is
            // freed.
            if ((*memory)->plotWriteInstance == id) closePlotList(*memory);
            freePlotBlock(plotMemoryOf(*memory), id);
        } else {
            redrawWithLayout(memory, id);
        }
    }
    r = findInstance(*memory, id);
    // The flags are set even when rc reports an error, since some subplots may have changed before
    // it.
    if (r != nullptr) r->flags |= kInstVariablesChanged | kInstStateChanged;
    return rc;
}

// ---------------------------------------------------------------------------
// Selection and arrangement

void removeSelectedSubplots(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    const int64_t n = subplotCount(*r);
    int64_t kept = 0;
    // Closes the gaps in ascending order: with subplot 1 of four selected, 2 moves to 1 and 3 to
    // 2, and three remain.
    for (int64_t k = 0; k < n; ++k)
        if ((r->selection & selectionBit(k)) == 0) movePlace(*r, k, kept++);
    // At least one place is kept. When all were selected, the last one moves to place 0 with its
    // rectangle and springs, and loses its figure, handlers and title.
    if (kept == 0 && n > 0) {
        movePlace(*r, n - 1, 0);
        SubplotRecord& s = r->subplots[0];
        s.figureIndex = kFigureNone;
        for (int64_t& h : s.handlers) h = -2;
        setSubplotTitle(s, nullptr, 0);
        kept = 1;
    }
    // Only the rows are set, so this relies on the single column of a free layout.
    r->gridRows = kept;
    r->selection = 0;
    r->flags |= kInstVariablesChanged;
}

void bringSelectedSubplotsToFront(OVMemory** memory, int64_t id, int64_t* focus) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    const int64_t n = subplotCount(*r);
    bool swapped = true;
    // A bubble sort that swaps a selected subplot only with an unselected one right after it, so
    // the order within each group is kept. A, B, C, D with A and C selected becomes B, D, A, C.
    while (swapped) {
        swapped = false;
        for (int64_t k = 0; k + 1 < n; ++k) {
            const bool a = (r->selection & selectionBit(k)) != 0;
            const bool b = (r->selection & selectionBit(k + 1)) != 0;
            if (!a || b) continue;
            swapPlaces(*r, k, k + 1);
            // The pair had exactly one bit set, the lower one, so clearing both and setting the
            // upper makes the selection follow its subplot.
            r->selection &= ~(selectionBit(k) | selectionBit(k + 1));
            r->selection |= selectionBit(k + 1);
            if (focus != nullptr) {
                // The focus follows the subplot it named, whether that one moved up or was
                // displaced downwards.
                if (*focus == k) {
                    *focus = k + 1;
                } else if (*focus == k + 1) {
                    *focus = k;
                }
            }
            swapped = true;
        }
    }
}

int64_t singleSelectedSubplot(OVMemory** memory, int64_t id) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return -1;
    // The lone subplot is the answer even when its selection bit is clear.
    if (r->gridRows == 1 && r->gridCols == 1) return 0;
    int64_t found = -1;
    for (int64_t k = 0; k < subplotCount(*r); ++k) {
        if ((r->selection & selectionBit(k)) == 0) continue;
        // A second selected subplot makes the choice ambiguous, which gives -1 just as no
        // selection does.
        if (found >= 0) return -1;
        found = k;
    }
    return found;
}

void getSubplotsExtent(OVMemory** memory, int64_t id, double* left, double* right, double* top,
                       double* bottom) {
    *left = *right = *top = *bottom = 0;
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    const int64_t n = subplotCount(*r);
    if (n == 0) return;
    const double* o0 = r->subplots[0].scale.outerRect;
    // The first subplot decides the direction of each axis, and the result keeps it. If subplot 0
    // spans y 100 to 0 and another 200 to 100, top is 200 and bottom is 0.
    const bool xReversed = o0[0] > o0[1];
    const bool yReversed = o0[2] > o0[3];
    double l = o0[0], rt = o0[1], t = o0[2], b = o0[3];
    for (int64_t k = 1; k < n; ++k) {
        const double* o = r->subplots[k].scale.outerRect;
        // The other subplots' edges are sorted first, so they may run either way.
        const double lo = std::fmin(o[0], o[1]), hi = std::fmax(o[0], o[1]);
        const double ylo = std::fmin(o[2], o[3]), yhi = std::fmax(o[2], o[3]);
        if (xReversed) {
            l = std::fmax(l, hi);
            rt = std::fmin(rt, lo);
        } else {
            l = std::fmin(l, lo);
            rt = std::fmax(rt, hi);
        }
        if (yReversed) {
            t = std::fmax(t, yhi);
            b = std::fmin(b, ylo);
        } else {
            t = std::fmin(t, ylo);
            b = std::fmax(b, yhi);
        }
    }
    *left = l;
    *right = rt;
    *top = t;
    *bottom = b;
}

// ---------------------------------------------------------------------------
// Scale synchronisation

void setSubplotScaleSync(OVMemory** memory, int64_t id, int64_t subplot, int64_t group,
                         int64_t mode) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || subplot < 0 || subplot >= kMaxSubplots) return;
    r->subplots[subplot].syncMode = mode;
    // Mode 0 takes the subplot out of synchronisation, so no group number is kept with it.
    r->subplots[subplot].syncGroup = mode == 0 ? 0 : group;
}

void copySubplotScale(OVMemory** memory, int64_t id, int64_t source, int64_t target,
                      int64_t mode) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || mode == 1 || source < 0 || target < 0 || source >= kMaxSubplots ||
        target >= kMaxSubplots || source == target) {
        return;
    }
    // Mode 2 sets the first flag, mode 4 the second and mode 8 both.
    copyScaleFrom(r->subplots[target], r->subplots[source], mode == 2 || mode == 8,
                  mode == 4 || mode == 8);
    r->flags |= kInstVariablesChanged | kInstRedrawRequested;
}

int64_t newScaleSyncGroup(OVMemory** memory, int64_t id) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return 0;
    bool any = false;
    int64_t largest = 0;
    for (int64_t k = 0; k < subplotCount(*r); ++k) {
        const SubplotRecord& s = r->subplots[k];
        // Subplots with mode 0 belong to no group and are skipped. Groups 0 and 3 in use give 4;
        // when no subplot takes part the answer is 0.
        if (s.syncMode == 0) continue;
        if (!any || s.syncGroup > largest) largest = s.syncGroup;
        any = true;
    }
    return any ? largest + 1 : 0;
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

void drawZoomRectangles(OVMemory* m, const OVInstance& r, const DeviceOps* ops, intptr_t context) {
    const int64_t h = m->dragSubplot;
    if (h < 0 || h >= kMaxSubplots) return;
    const double* hr = r.subplots[h].scale.plotRect;
    for (int64_t j = 0; j < subplotCount(r); ++j) {
        // The rectangle appears in the subplot being dragged in and in those of the drag
        // selection.
        if (j != h && (m->dragSelection & selectionBit(j)) == 0) continue;
        const double* pr = r.subplots[j].scale.plotRect;
        // The offset between the two plot rectangles carries the drag over at the same position.
        // If the dragged plot begins at x 100 and another at 300, dx is 200 and an anchor at 120
        // is drawn at 320.
        const double dx = pr[0] - hr[0];
        const double dy = pr[2] - hr[2];
        const double xa = m->dragAnchorX + dx, xb = m->dragPointX + dx;
        double ya = m->dragAnchorY + dy, yb = m->dragPointY + dy;
        // Two zero y values stand for a zoom in x alone; the rectangle then spans the plot's full
        // height.
        if (m->dragAnchorY == 0 && m->dragPointY == 0) {
            ya = pr[2];
            yb = pr[3];
        }
        if (ops->drawFrameRect != nullptr) {
            ops->drawFrameRect(xa, ya, xb, yb, context);
        } else if (ops->drawPolyline != nullptr) {
            drawRectOutline(xa, xb, ya, yb, ops, context);
        }
    }
}

}  // namespace

bool drawSubplot(OVMemory** memory, int64_t id, int64_t* position, const DeviceOps* ops,
                 intptr_t context) {
    OVMemory* m = *memory;
    if (findInstance(m, id) == nullptr) return false;
    PlotMemory* pm = plotMemoryOf(m);
    double* list = nullptr;
    int64_t length = 0;
    double* scratch = nullptr;
    int64_t scratchDoubles = 0;
    SuspendedPlotList suspended{-1, -1};
    bool lent = false;
    if (m->plotWriteInstance == id && m->plotWriteSubplot >= 0) {
        // The list a running draw handler is writing.
        list = plotWriteData(m);
        length = m->plotWriteLength;
        // The free room behind the words already written serves as scratch space, so nothing has
        // to be borrowed here.
        scratch = list + length;
        scratchDoubles = m->plotWriteRoom - m->plotWriteLength;
    } else {
        // Another open list is closed while the free space is lent out.
        int64_t bytes = 0;
        suspended = beginPlotScratch(m, &scratch, &bytes);
        lent = true;
        scratchDoubles = bytes > 0 ? bytes / 8 : 0;
        if (!findPlotBlock(pm, id, &list, &length)) {
            // Once beginPlotScratch has run, every way out must pass endPlotScratch, or the
            // suspended list would not come back.
            endPlotScratch(m, suspended);
            return false;
        }
    }
    bool drawn = false;
    int64_t p = *position;
    // Drawing begins only at a complete subplot start record. Any other content at the position
    // draws nothing and answers false, which ends the loop in drawInstance.
    if (p >= 0 && p + kSubplotStartWords <= length && list[p] == double(kPlotKindSubplotStart)) {
        const double index = list[p + 4];
        OVInstance* r = findInstance(m, id);
        // The subplot number is read from the list as a double, so it is checked against the 25
        // places before it becomes an index.
        if (index >= 0 && index < double(kMaxSubplots)) {
            const int64_t n = int64_t(index);
            const bool highlight =
                m->interactiveHighlight != 0 &&
                figureHasMouseHandlers(memory, id, r->subplots[n].figureIndex);
            const bool more = renderSubplotElements(
                list, length, scratch, scratchDoubles, r->subplots[n], position, &r->style,
                highlight, r->focusSubplot, r->focusElement, r->textCaret, r->textSelectionEnd,
                ops, context);
            // The zoom rectangle follows every subplot, the last one included
            // (the renderer answers false there only because the list ends).
            const bool done = more || *position >= length;
            if (done && m->zoomRectVisible && ops != nullptr) drawZoomRectangles(m, *r, ops, context);
            drawn = more;
        }
    }
    if (lent) endPlotScratch(m, suspended);
    return drawn;
}

void drawInstance(OVMemory** memory, int64_t id, bool withBackground) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return;
    const DeviceOps* ops = m->device;
    const intptr_t context = m->deviceContext;
    if (withBackground && ops != nullptr) {
        double left = 0, right = 0, top = 0, bottom = 0;
        getSubplotsExtent(memory, id, &left, &right, &top, &bottom);
        const double w = r->rect[1] - r->rect[0];
        const double h = std::fabs(r->rect[2] - r->rect[3]);
        double x0, x1, y0, y1;
        // The background runs from 0, or from the extent's edge if that lies beyond, to one figure
        // width past the far edge. An extent of 50 to 400 with w = 400 gives 0 to 800. The other
        // branch mirrors this for a reversed axis.
        if (left <= right) {
            x0 = std::fmin(left, 0);
            x1 = right + w;
        } else {
            x0 = std::fmax(left, 0);
            x1 = right - w;
        }
        if (top <= bottom) {
            y0 = std::fmin(top, 0);
            y1 = bottom + h;
        } else {
            y0 = std::fmax(top, 0);
            y1 = bottom - h;
        }
        drawSelectionFrame(x0, x1, y0, y1, r->style.winbg, ops, context);
    }
    if (ops != nullptr) {
        int64_t position = 0;
        // drawSubplot moves position on to the next subplot itself and answers false after the
        // last, so the loop needs no body.
        while (drawSubplot(memory, id, &position, ops, context)) {
        }
    }
    m = *memory;
    r = findInstance(m, id);
    if (r == nullptr) return;
    if (ops != nullptr) {
        const DrawStyle frame = rectOutlineStyle();
        // During a move only the selection frames shift by the ghost offset; the subplots were
        // drawn above from their stored rectangles.
        const double gx = m->moveGhostVisible ? m->moveGhostDX : 0;
        const double gy = m->moveGhostVisible ? m->moveGhostDY : 0;
        for (int64_t k = 0; k < subplotCount(*r); ++k) {
            if ((r->selection & selectionBit(k)) == 0) continue;
            const double* o = r->subplots[k].scale.outerRect;
            const double x0 = o[0] + gx, x1 = o[1] + gx, y0 = o[2] + gy, y1 = o[3] + gy;
            if (ops->drawFrameRect != nullptr) {
                ops->drawFrameRect(x0, y0, x1, y1, context);
            } else if (ops->drawPolyline != nullptr) {
                const double xs[5] = {x0, x1, x1, x0, x0};
                const double ys[5] = {y0, y0, y1, y1, y0};
                ops->drawPolyline(xs, ys, 5, &frame, context);
            }
            // In a free layout each corner of a selected subplot also gets a square of 6 by 6
            // units centred on it.
            if (r->freeLayout) {
                const double cx[4] = {x0, x1, x1, x0};
                const double cy[4] = {y0, y0, y1, y1};
                for (int c = 0; c < 4; ++c) {
                    if (ops->drawFrameRect != nullptr) {
                        ops->drawFrameRect(cx[c] - 3, cy[c] - 3, cx[c] + 3, cy[c] + 3, context);
                    } else if (ops->drawPolyline != nullptr) {
                        drawRectOutline(cx[c] - 3, cx[c] + 3, cy[c] - 3, cy[c] + 3, ops, context);
                    }
                }
            }
        }
    }
    // The zoom rectangle lasts for one drawing: whoever wants it in the next must set the flag
    // again. It and the repaint flag are cleared even without a device.
    m->zoomRectVisible = 0;
    r->flags &= ~kInstRepaint;
}

int drawSelectedSubplotOrInstance(OVMemory** memory, int64_t id, double x0, double x1, double y0,
                                  double y1) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    const int64_t k = singleSelectedSubplot(memory, id);
    const int64_t draw = k >= 0 && k < kMaxSubplots ? r->subplots[k].handlers[kHandlerDraw] : -1;
    // Without a single selected subplot that has a draw handler, the whole instance is drawn in
    // its own layout and the given rectangle is not used.
    if (draw < 0) {
        drawInstance(memory, id, false);
        return 0;
    }
    // The subplot alone, drawn by its handler into the given rectangle.
    setSubplotRect(r->subplots[k].scale, x0, x1, y0, y1);
    // The old drawing goes first, so that the list opened next holds this subplot alone.
    if (m->plotWriteInstance == id) closePlotList(m);
    freePlotBlock(plotMemoryOf(m), id);
    openPlotList(m, id, k, true);
    m->plotWriteSubplot = k;
    // drawSubplot below starts at position 0 and expects this record there; it also takes the
    // subplot number from it.
    if (!appendSubplotStart(plotWriteData(m), m->plotWriteRoom, &m->plotWriteLength, k)) {
        closePlotList(m);
        return kOvExhaustedRsrc;
    }
    HandlerCall call;
    call.subplot = k;
    call.event = kDeclDraw;
    call.name = "draw";
    const int rc = runHandlerPayload(memory, id, draw, call);
    m = *memory;
    // The list is closed before drawing, so drawSubplot reads the finished block instead of a list
    // still being written.
    closePlotList(m);
    if (rc == 0 && m->device != nullptr) {
        int64_t position = 0;
        drawSubplot(memory, id, &position, m->device, m->deviceContext);
    }
    // The instance gets its own layout and drawing back.
    r = findInstance(*memory, id);
    if (r != nullptr) layoutSubplots(*r);
    // The plot block now holds at most the one subplot, so the instance's full list has to be
    // built anew.
    redrawInstance(memory, id);
    return 0;
}

}  // namespace orv
