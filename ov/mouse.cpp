// Mouse interaction and action modes (see ov/mouse.h).

#include "ov/mouse.h"

#include <cmath>

#include "figures/device.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// Turns mouse presses, moves, releases and double clicks over a subplot into handler calls, zooms,
// pans, camera moves, legend drags and subplot selection. handleMouseDown picks the subplot and a
// pointer mode, stores them in the engine memory as dragSubplot and dragMode, and in many cases
// pushes an undo level; handleMouseDrag and handleMouseUp switch on that stored mode. A negative
// dragSubplot means no drag is running, so a move or release does nothing before a successful
// press. Between the calls the hit record, the anchor and point coordinates and dragSelection
// carry the state. Calls given OVMemory** may change the block, which is why memory and instance
// pointers are looked up again after many of them.
constexpr double kPi = 3.14159265358979323846;

// Accepts rectangles whose edges run in either direction. With r[2] = 300 and r[3] = 100, y = 200
// fails both comparisons, and two equal answers count as inside. One edge belongs to the rectangle
// and the other does not, and two equal edges contain nothing.
bool inRect(const double* r, double x, double y) {
    return (x >= r[0]) == (x < r[1]) && (y >= r[2]) == (y < r[3]);
}

int pushLevel(OVMemory** memory, int64_t id) { return pushUndoLevel(undoBufferOf(*memory), id); }
void popLevel(OVMemory** memory, int64_t id) { popUndoLevel(undoBufferOf(*memory), id); }

// Adds bits without clearing others; an instance that no longer exists is skipped silently, so
// this may follow a handler that removed it.
void setFlags(OVMemory* m, int64_t id, int32_t bits) {
    if (OVInstance* r = findInstance(m, id)) r->flags |= bits;
}

// A negative slot value means there is no such handler. The subplot index is range-checked here
// but not in runMouseHandler, so test an uncertain index with this first.
bool hasHandler(OVMemory* m, int64_t id, int64_t subplot, int slot) {
    const OVInstance* r = findInstance(m, id);
    return r != nullptr && subplot >= 0 && subplot < kMaxSubplots &&
           r->subplots[subplot].handlers[slot] >= 0;
}

// Runs one of the subplot's mouse handlers (its position as the last press
// found it).
int runMouseHandler(OVMemory** memory, int64_t id, int64_t subplot, int slot, int64_t event,
                    const char* name, bool drag) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // The slot is read at call time, so what runs is whatever loadPressHandlers last copied into
    // it. A missing handler counts as success.
    const int64_t position = r->subplots[subplot].handlers[slot];
    if (position < 0) return 0;
    HandlerCall call;
    call.drag = drag;
    call.subplot = subplot;
    call.event = event;
    call.recordDrag = true;
    call.name = name;
    return runHandlerPayload(memory, id, position, call);
}

// mousedrag (drag flag set), then mousedragcont when there is no mousedrag
// or it answered 402 and a mousedragcont exists. A failure of the handler
// that ran last pops the step's undo level; contCancelFails says whether a
// 402 of mousedragcont counts as one.
int runDragHandlers(OVMemory** memory, int64_t id, int64_t subplot, bool contCancelFails) {
    // Both tests are made before anything runs, because mousedrag may change the instance; the
    // choice of mousedragcont rests on the state before the step.
    const bool drag = hasHandler(*memory, id, subplot, kHandlerMouseDrag);
    const bool cont = hasHandler(*memory, id, subplot, kHandlerMouseDragCont);
    int rc = 0;
    bool ranCont = false;
    if (drag) rc = runMouseHandler(memory, id, subplot, kHandlerMouseDrag, 32, "mousedrag", true);
    if (!drag || (rc == kOvCancelled && cont)) {
        rc = runMouseHandler(memory, id, subplot, kHandlerMouseDragCont, 33, "mousedragcont", false);
        ranCont = true;
    }
    // With mousedragcont run last, a 402 and contCancelFails false, the undo level stays although
    // 402 is still returned. If mousedrag answers 402 and there is no mousedragcont, ranCont is
    // false and the level is popped in either case.
    const bool failed = rc != 0 && (contCancelFails || !(ranCont && rc == kOvCancelled));
    if (failed) popLevel(memory, id);
    return rc;
}

// Marks every axis of the subplot as being dragged. The bit is set in manipulationPress and has to
// come off again on each way out: cleanUpPress does it for a refused press, handleMouseUp for a
// release.
void setDragAxisBit(OVMemory* m, int64_t id, int64_t subplot, bool on) {
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return;
    for (int64_t& mode : r->subplots[subplot].scale.axisMode) mode = on ? (mode | kAxisDragBit) : (mode & ~kAxisDragBit);
}

// Copies the handler positions of the figure's handlers for the element
// into the subplot record (the slots a press uses).
void loadPressHandlers(OVMemory** memory, int64_t id, int64_t subplot, int64_t element) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return;
    FigureHandlers fh;
    findFigureHandlers(memory, id, r->subplots[subplot].figureIndex, element, &fh);
    // The search takes the memory by double pointer, so the earlier record pointer is not used
    // again. The handlers are gathered in a local first and copied once the record is found
    // afresh.
    r = findInstance(*memory, id);
    if (r == nullptr) return;
    // The draw slot is left out on purpose of this list: handleMouseDown reads it to decide
    // whether a subplot can be pressed, and an element's handlers must not overwrite it.
    static constexpr int kSlots[] = {kHandlerMouseDown,        kHandlerMouseDrag, kHandlerMouseDragCont,
                                     kHandlerMouseUp,          kHandlerMouseDoubleClick,
                                     kHandlerMouseScroll,      kHandlerDragIn,    kHandlerDragOut};
    for (int slot : kSlots) r->subplots[subplot].handlers[slot] = fh.handlers[slot];
}

// Ends a refused or failed press and hands rc back, so callers can return through it. It does not
// touch the undo buffer: a level already pushed must be popped by whoever knows it exists.
int cleanUpPress(OVMemory* m, int64_t id, int64_t subplot, int rc) {
    setDragAxisBit(m, id, subplot, false);
    m->dragSubplot = -1;
    m->dragMode = 0;
    return rc;
}

// Handles a press in mode 1. It tries in turn scrolling a subplot without a scale, dragging the
// legend, and running the mouse handlers of the element that was hit. The hit record filled here
// is what manipulationDrag and handleMouseUp work from.
int manipulationPress(OVMemory** memory, int64_t id, int64_t e, double x, double y, bool shift) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    SubplotRecord& S = r->subplots[e];
    bool changed = false;
    hitTestElements(m, id, e, S, x, y, hitToleranceOf(m), shift, true, &changed, &m->hitRecord);
    const bool script = isScriptInstance(m, id);
    if (script) updateDragValues(m, id, e, S, x, y, shift, &m->hitRecord, nullptr);
    HitRecord& h = m->hitRecord;
    if (!S.scale.hasScale && h.elementId < 0) {
        // Without a y axis mode there is nothing to scroll, so the drag ends at once, yet the
        // press still counts as handled.
        if (S.scale.axisMode[kAxisY] == 0) {
            m->dragSubplot = -1;
            return 0;
        }
        // Folds the current scroll offset into the press position, so that the drag can derive the
        // new offset from one subtraction. With plotRect[3] above plotRect[2], y = 200 and yOffset
        // = 50 store 250; moving to y = 180 then gives 250 - 180 = 70.
        h.pressY = S.scale.plotRect[3] > S.scale.plotRect[2] ? y + S.scale.yOffset : y - S.scale.yOffset;
        r->flags |= kInstRepaint;
        return 0;
    }
    // A legend drag runs no handlers, so the press ends with the undo level pushed and the drag
    // moves the legend itself.
    if (h.flags & kHitLegend) {
        storeLayoutVariables(memory, id);
        return pushLevel(memory, id);
    }
    loadPressHandlers(memory, id, e, h.elementId);
    m = *memory;
    r = findInstance(m, id);
    // handleMouseDown dropped any earlier focus, so a subplot focused here gained it during this
    // press. The drag and the release both return 0 while it lasts, and no handler is run.
    if (r->focusSubplot >= 0) {
        r->flags |= kInstRepaint;
        return 0;
    }
    setDragAxisBit(m, id, e, true);
    // mousedown runs before the undo level is pushed, so its failure only needs cleanUpPress and
    // no pop.
    if (hasHandler(m, id, e, kHandlerMouseDown)) {
        const int rc = runMouseHandler(memory, id, e, kHandlerMouseDown, 31, "mousedown", false);
        if (rc != 0) return cleanUpPress(*memory, id, e, rc);
        redrawInstance(memory, id);
    }
    m = *memory;
    const bool drag = hasHandler(m, id, e, kHandlerMouseDrag);
    const bool cont = hasHandler(m, id, e, kHandlerMouseDragCont);
    if (!drag && !cont) {
        // With a mouseup handler alone a level is still pushed, because handleMouseUp pops one
        // when that handler fails. The drag values are brought up to date for it as well.
        if (hasHandler(m, id, e, kHandlerMouseUp)) {
            if (int rc = pushLevel(memory, id)) return cleanUpPress(*memory, id, e, rc);
            m = *memory;
            r = findInstance(m, id);
            updateDragValues(m, id, e, r->subplots[e], x, y, shift, &m->hitRecord, nullptr);
            return 0;
        }
        // A script instance, or a hit test that reported a change, makes the press count even with
        // no handler to run; otherwise it is reported as nothing to do.
        if (script || changed) return 0;
        return cleanUpPress(m, id, e, kOvNothingToDo);
    }
    if (int rc = pushLevel(memory, id)) return cleanUpPress(*memory, id, e, rc);
    m = *memory;
    r = findInstance(m, id);
    updateDragValues(m, id, e, r->subplots[e], x, y, shift, &m->hitRecord, nullptr);
    // For this kind of hit mousedrag is held back: manipulationDrag skips it too, and
    // handleMouseUp runs it once at the release, using the level pushed here.
    if (m->hitRecord.flags & kHitControlPress) return 0;
    // The first drag step happens already at the press. A 402 from mousedragcont keeps the undo
    // level here, but as a nonzero answer it still ends the drag below.
    const int rc = runDragHandlers(memory, id, e, false);
    redrawInstance(memory, id);
    if (rc == 0) return 0;
    return cleanUpPress(*memory, id, e, rc);
}

// Subplots of a mask other than the one given, in index order.
template <typename F>
void forEachOther(int64_t mask, int64_t except, F f) {
    for (int64_t j = 0; j < kMaxSubplots; ++j)
        if ((mask & (int64_t(1) << j)) && j != except) f(j);
}

// One drag step in mode 1, taking the same cases in the same order as manipulationPress. The
// dragged subplot can change in mid-step when the element is carried into another subplot that
// accepts it.
int manipulationDrag(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    OVMemory* m = *memory;
    int64_t v = m->dragSubplot;
    OVInstance* r = findInstance(m, id);
    ScaleRecord& s = r->subplots[v].scale;
    HitRecord& h = m->hitRecord;
    if (!s.hasScale && s.axisMode[kAxisY] != 0 && h.elementId < 0) {
        double d = s.plotRect[3] > s.plotRect[2] ? h.pressY - y : y - h.pressY;
        // The upper limit is applied before the lower one, so a negative limit ends up as 0. The
        // negated comparison also turns a NaN into 0.
        if (d > s.limitMax[kAxisY]) d = s.limitMax[kAxisY];
        if (!(d > 0)) d = 0;
        s.yOffset = d;
        r->flags |= kInstRepaint;
        return 0;
    }
    if (h.flags & kHitLegend) {
        // Adds the pointer's movement since the press to the legend's starting position, so the
        // legend keeps its distance from the pointer instead of jumping to it.
        const double lx = x + h.x0 - h.pressX, ly = y + h.y0 - h.pressY;
        if (lx != s.legendDragX || ly != s.legendDragY) {
            s.legendDragX = lx;
            s.legendDragY = ly;
            r->flags |= kInstRepaint;
        }
        const double cx = x + h.extraX, cy = y + h.extraY;
        int64_t bits = 0;
        // The two bits record which quarter of the plot holds the reference point. The first is
        // set in the half below the x midpoint, the second in the half next to plotRect[3],
        // whichever way y runs. For plotRect[2] = 300, plotRect[3] = 100 and cy = 120, the
        // midpoint 200 exceeds cy, false differs from true, and the bit is set.
        if ((s.plotRect[0] + s.plotRect[1]) / 2 > cx) bits |= 0x400000;
        if ((s.plotRect[2] < s.plotRect[3]) != ((s.plotRect[2] + s.plotRect[3]) / 2 > cy)) bits |= 0x800000;
        if ((s.options & kOptionLegendCorner) != bits) {
            s.options = (s.options & ~kOptionLegendCorner) | bits;
            r->flags |= kInstRepaint;
        }
        return 0;
    }
    if (isScriptInstance(m, id)) {
        updateDragValues(m, id, v, r->subplots[v], x, y, shift, &h, nullptr);
        r->scriptDragByte = 1;
        // Redrawing lets the script react to the new drag values and may change what lies under
        // the pointer. That is why the element is hit-tested again and the values are computed a
        // second time afterwards.
        redrawInstance(memory, id);
        m = *memory;
        r = findInstance(m, id);
        if (r == nullptr) return kOvNonexistentInstance;
        hitTestElements(m, id, v, r->subplots[v], x, y, hitToleranceOf(m), shift, false, nullptr,
                        &m->hitRecord);
        updateDragValues(m, id, v, r->subplots[v], x, y, shift, &m->hitRecord, nullptr);
        r->flags |= kInstRepaint;
        return 0;
    }
    bool left = false;
    updateDragValues(m, id, v, r->subplots[v], x, y, shift, &h, &left);
    // Moving an element between subplots needs a dragout handler on the source, a different
    // subplot with a figure under the pointer, and a dragin handler with a hit in the target. If
    // one of these is missing, the step goes on as an ordinary drag in the source.
    if (left && hasHandler(m, id, v, kHandlerDragOut)) {
        const int64_t n = subplotAtPoint(*r, x, y, false);
        if (n >= 0 && n != v && r->subplots[n].figureIndex >= 0) {
            // The target's slots still hold what an earlier press left there, so they are loaded
            // for the dragged element before dragin is looked for.
            loadPressHandlers(memory, id, n, m->hitRecord.elementId);
            m = *memory;
            r = findInstance(m, id);
            HitRecord R;
            clearHitRecord(&R);
            if (hasHandler(m, id, n, kHandlerDragIn) &&
                hitTestElements(m, id, n, r->subplots[n], x, y, hitToleranceOf(m), shift, false,
                                nullptr, &R)) {
                // Drops the level of the drag so far before dragout runs. The paths below that
                // carry on push a new one, so the drag again owns one level; a failing dragout
                // ends the drag with none.
                popLevel(memory, id);
                int rc = runMouseHandler(memory, id, v, kHandlerDragOut, 40, "dragout", true);
                if (rc != 0) {
                    redrawInstance(memory, id);
                    (*memory)->dragSubplot = -1;
                    return rc;
                }
                m = *memory;
                // With keepOnCancel set after dragout, the element stays with its source: a level
                // is pushed again, dragin is not run, and v keeps its value.
                if (m->keepOnCancel) {
                    if ((rc = pushLevel(memory, id)) != 0) return rc;
                } else {
                    const HitRecord copy = m->hitRecord;
                    HitRecord moved = R;
                    moved.x = copy.x;
                    moved.y = copy.y;
                    moved.x0 = copy.x0;
                    moved.y0 = copy.y0;
                    moved.elementId = copy.elementId;
                    moved.elementIndex = copy.elementIndex;
                    moved.pointNumber = copy.pointNumber;
                    // The merged record takes the target's geometry but keeps the identity of the
                    // dragged element. The flag bits in 0xe01b come from the source and the rest
                    // from the target: target 0x104 and source 0x13 give 0x117.
                    moved.flags = (R.flags & ~int64_t(0xe01b)) | (copy.flags & 0xe01b);
                    m->hitRecord = moved;
                    rc = runMouseHandler(memory, id, n, kHandlerDragIn, 39, "dragin", true);
                    // The level is pushed whether or not dragin succeeded, since the drag
                    // continues either way: in the target after success, in the source with its
                    // old hit record after a failure. The answer of dragin itself is not passed
                    // on.
                    const int pushed = pushLevel(memory, id);
                    m = *memory;
                    if (rc != 0) {
                        m->hitRecord = copy;
                    } else {
                        m->dragSubplot = n;
                        v = n;
                    }
                    if (pushed != 0) return pushed;
                }
            }
        }
    }
    m = *memory;
    int rc = 0;
    if (!(m->hitRecord.flags & kHitControlPress)) {
        // Runs for the subplot that owns the drag now, which may be the new target. Unlike at the
        // press, a 402 of mousedragcont pops the level here, matching the end of the drag below.
        rc = runDragHandlers(memory, id, v, true);
        redrawInstance(memory, id);
    }
    m = *memory;
    if (rc != 0)
        m->dragSubplot = -1;
    else
        setFlags(m, id, kInstRepaint);
    return rc;
}

// Applies a zoom of the release to subplot j with the offset of its plot
// rectangle from the pressed one's.
void zoomAt(OVMemory* m, ScaleRecord& sj, const ScaleRecord& se, int64_t mode, bool shift) {
    // The rectangle was drawn in the pressed subplot, so its pixels are moved by the distance
    // between the two plot rectangles. With left edges at 100 and 400, an anchor at 120 becomes
    // 420; for the pressed subplot itself the shift is 0.
    const double dx = sj.plotRect[0] - se.plotRect[0], dy = sj.plotRect[2] - se.plotRect[2];
    if (mode == 2) {
        if (shift)
            zoomOut(sj, m->dragAnchorX + dx, m->dragAnchorY + dy);
        else
            zoomIn(sj, m->dragAnchorX + dx, m->dragPointX + dx, m->dragAnchorY + dy, m->dragPointY + dy);
    } else {
        if (shift)
            zoomOutX(sj, m->dragAnchorX + dx);
        else
            zoomInX(sj, m->dragAnchorX + dx, m->dragPointX + dx);
    }
}

}  // namespace

double hitToleranceOf(const OVMemory* m) {
    return m->device != nullptr ? m->device->hitTolerance : kEmptyDeviceOps.hitTolerance;
}

int64_t subplotAtPoint(const OVInstance& r, double x, double y, bool outer) {
    const int64_t n = subplotCount(r);
    // Searches from the highest index down, so where subplots overlap the later one gets the
    // pointer. The count is capped because the record holds no more than kMaxSubplots entries.
    for (int64_t k = (n < kMaxSubplots ? n : kMaxSubplots) - 1; k >= 0; --k) {
        const ScaleRecord& s = r.subplots[k].scale;
        if (inRect(outer ? s.outerRect : s.plotRect, x, y)) return k;
    }
    return -1;
}

void setActionMode(OVMemory* m, int64_t mode) {
    // Modes outside 1 to 5 are ignored without an error. The mode is shared by all instances, so
    // each of them is flagged afterwards.
    if (mode < 1 || mode > 5) return;
    m->actionMode = mode;
    for (int64_t k = 0; k < m->instanceCount; ++k)
        setFlags(m, instanceRecordId(instanceRecordAt(m, k)), kInstVariablesChanged);
}

int64_t getPointerActionMode(OVMemory** memory, bool shift, int64_t id, int64_t n,
                             SubplotRecord& record, double x, double y) {
    OVMemory* m = *memory;
    const int64_t mode = m->actionMode;
    // Zooming and panning need a scale, so without one every mode but 5 falls back to 1.
    if (!record.scale.hasScale) return mode == 5 ? 5 : 1;
    if (mode != 5) {
        // The test uses a scratch record because this function only asks what a press would do;
        // writing to the shared hit record would disturb a drag in progress.
        HitRecord scratch;
        clearHitRecord(&scratch);
        if (hitTestElements(m, id, n, record, x, y, hitToleranceOf(m), shift, false, nullptr, &scratch) &&
            (scratch.flags & kHitLegend))
            return kPointerLegend;
    }
    if (!record.scale.is3D) return mode;
    // On a 3D plot, modes 3 and 4 become camera moves: mode 3 stays a zoom in an orthographic view
    // and moves the camera otherwise, while mode 4 orbits, or shifts sideways with shift held.
    // Mode 2 is unchanged.
    if (mode == 3) return record.scale.orthographic ? int64_t(3) : int64_t(kPointerDollyForward);
    if (mode == 4) return shift ? int64_t(kPointerDollyLateral) : int64_t(kPointerOrbit);
    return mode;
}

// Finds which part of the overview rectangle the pointer grips: 1 or 2 for an x edge, 4 or 8 for a
// y edge, their sum for a corner, 15 for the inside and 0 for a miss. It returns true even on a
// miss, so callers must test the code; in mode 5 it returns false and leaves *outCode unset.
bool hitOverviewRect(const OVMemory* m, const ScaleRecord& s, double x, double y, int64_t* outCode) {
    if (m->actionMode == 5) return false;
    const double ox[2] = {s.overviewRect[0], s.overviewRect[1]};
    const double oy[2] = {s.overviewRect[2], s.overviewRect[3]};
    double px[2], py[2];
    mapToPixels(s, ox, oy, nullptr, 2, px, py, nullptr);
    const double d = px[0], e = px[1], f = py[0], g = py[1];
    const double t = hitToleranceOf(m);
    auto within = [](double v, double a, double b) { return a <= b ? (v >= a && v <= b) : (v >= b && v <= a); };
    int64_t xb = 0, yb = 0;
    if (std::fabs(x - d) < t)
        xb = 1;
    else if (std::fabs(x - e) < t)
        xb = 2;
    // The middle half counts as inside even when an edge is within tolerance, so a narrow
    // rectangle can still be moved. With edges at 100 and 110, tolerance 5 and x = 104, the first
    // edge matches, but 104 lies between 102.5 and 107.5 and gives 3.
    if (within(x, d, e) && (xb == 0 || within(x, (3 * d + e) / 4, (3 * e + d) / 4))) xb = 3;
    if (std::fabs(y - f) < t)
        yb = 4;
    else if (std::fabs(y - g) < t)
        yb = 8;
    if (within(y, f, g) && (yb == 0 || within(y, (3 * f + g) / 4, (3 * g + f) / 4))) yb = 12;
    const bool xProper = ox[0] != ox[1], yProper = oy[0] != oy[1];
    // An axis on which the rectangle has no extent takes no part. The other axis then decides
    // alone, so a grip inside it yields 3 or 12 instead of 15.
    if (!xProper) xb = 0;
    if (!yProper) yb = 0;
    int64_t code;
    if (xProper && yProper && (xb == 0 || yb == 0))
        code = 0;
    else if (xb == 3 && (yb == 4 || yb == 8))
        code = yb;
    else if (yb == 12 && (xb == 1 || xb == 2))
        code = xb;
    else
        code = xb | yb;
    *outCode = code;
    return true;
}

// Starts a press. It closes an open text field, finds the subplot, settles the mode and the group
// of subplots that will follow, and then hands over to the mode. dragSubplot is set early, so
// later refusals go through cleanUpPress to take it back.
int handleMouseDown(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    const bool script = isScriptInstance(m, id);
    if (!script && !hasFigureDeclarations(memory, id)) return kOvNothingToDo;
    r = findInstance(*memory, id);
    if (r->focusSubplot >= 0) {
        // The open text field is committed before the new press is interpreted. That may remove
        // the instance, hence the fresh lookup and check.
        commitTextField(memory, id, true);
        r = findInstance(*memory, id);
        if (r == nullptr) return kOvNonexistentInstance;
        r->focusSubplot = -1;
    }
    if ((*memory)->actionMode != 1) sendMouseOut(memory, id, true);
    m = *memory;
    r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    m->dragSubplot = -1;
    m->resizeCorner = 0;
    const bool select = m->actionMode == 5;
    int64_t e = -1, corner = 0;
    // A corner hit also supplies the subplot. Without one, select mode searches the outer
    // rectangles, while the other modes accept plot rectangles only.
    if (select && hitSubplotCorner(*r, x, y, &e, &corner)) m->resizeCorner = corner;
    if (e < 0) e = subplotAtPoint(*r, x, y, select);
    if (e < 0) {
        if (select) {
            r->selection = 0;
            r->flags |= kInstRepaint | kInstVariablesChanged;
        }
        return kOvNothingToDo;
    }
    if (r->subplots[e].handlers[kHandlerDraw] < 0 && !script && !select) return kOvNothingToDo;
    m->dragSubplot = e;
    int64_t mode = getPointerActionMode(memory, shift, id, e, r->subplots[e], x, y);
    // The legend can be dragged in the zoom and pan modes too, because the manipulation press
    // handles it.
    if (mode == kPointerLegend) mode = 1;
    if (r->selection != 0) {
        if (mode == 1) {
            r->selection = 0;
            r->flags |= kInstRepaint | kInstVariablesChanged;
        } else if (mode != 5) {
            // Gathers the selected subplots that share the pressed one's scale, comparing x alone
            // when the action changes x alone. They become dragSelection, and handleMouseUp makes
            // that the selection again after a zoom or pan. Matches at 0 and 2 give the mask 5;
            // fewer than two matches give 0, so no group follows.
            const bool xOnly = mode == 3 || (mode == 4 && shift);
            int64_t same = 0, count = 0;
            for (int64_t k = 0; k < subplotCount(*r) && k < kMaxSubplots; ++k) {
                if (!isSubplotSelected(*r, k)) continue;
                if (!isSameScale(r->subplots[k].scale, r->subplots[e].scale, xOnly)) continue;
                same |= int64_t(1) << k;
                ++count;
            }
            m->dragSelection = count >= 2 ? same : 0;
            r->selection = 0;
            r->flags |= kInstRepaint | kInstVariablesChanged;
        }
    } else {
        m->dragSelection = 0;
    }
    // Flags left by an earlier press would otherwise be taken for an overview or control press
    // during this drag.
    m->hitRecord.flags = 0;
    if (r->subplots[e].scale.showsOverview) {
        int64_t code = 0;
        if (hitOverviewRect(m, r->subplots[e].scale, x, y, &code)) {
            if (code != 0) {
                m->hitRecord.flags = kHitOverviewDrag;
                m->hitRecord.pointNumber = code;
                m->hitRecord.pressX = m->dragAnchorX = x;
                m->hitRecord.pressY = m->dragAnchorY = y;
                storeLayoutVariables(memory, id);
                if (int rc = pushLevel(memory, id)) return cleanUpPress(*memory, id, e, rc);
                (*memory)->dragMode = kPointerOverview;
                return 0;
            }
            // A press beside the overview rectangle goes on as a normal press only in mode 1 and
            // only if the figure has mouse handlers.
            if (mode != 1 || !figureHasMouseHandlers(memory, id, r->subplots[e].figureIndex))
                return cleanUpPress(*memory, id, e, kOvNothingToDo);
            m = *memory;
            r = findInstance(m, id);
        }
    }
    m->dragMode = mode;
    ScaleRecord& s = r->subplots[e].scale;
    switch (mode) {
        case 1:
            return manipulationPress(memory, id, e, x, y, shift);
        case 2:
        case 3: {
            // shift reverses the direction, so the limit is tested for zooming out instead of in.
            // Zooming x alone is refused on equal scales too. Refusing before the push means there
            // is no level to pop.
            const bool refused = mode == 2 ? (s.scaleFlags & kScalePixel) || !canZoomFurther(s, !shift)
                                           : (s.scaleFlags & (kScalePixel | kScaleEqual)) ||
                                                 !canZoomXFurther(s, !shift);
            if (refused) return cleanUpPress(m, id, e, kOvNothingToDo);
            if (int rc = pushLevel(memory, id)) return cleanUpPress(*memory, id, e, rc);
            m = *memory;
            m->dragAnchorX = m->dragPointX = x;
            m->dragAnchorY = m->dragPointY = y;
            // No rectangle is shown until the first move without shift, so a plain click does not
            // flash one.
            m->zoomRectVisible = 0;
            return 0;
        }
        case 4:
        case kPointerOrbit:
        case kPointerDollyLateral:
            if (int rc = pushLevel(memory, id)) return cleanUpPress(*memory, id, e, rc);
            (*memory)->dragAnchorX = x;
            (*memory)->dragAnchorY = y;
            return 0;
        case 5:
            return selectModePress(memory, id, e, x, y, shift);
        case kPointerDollyForward: {
            if (int rc = pushLevel(memory, id)) return cleanUpPress(*memory, id, e, rc);
            m = *memory;
            const ScaleRecord& t = findInstance(m, id)->subplots[e].scale;
            // The anchor fields have another meaning in this mode: X holds the camera distance at
            // the press and Y the pointer's distance from the plot centre, not pixel positions.
            m->dragAnchorX = getCameraDistance(t);
            m->dragAnchorY = std::hypot(x - (t.plotRect[0] + t.plotRect[1]) / 2,
                                        y - (t.plotRect[2] + t.plotRect[3]) / 2);
            return 0;
        }
        default:
            return cleanUpPress(m, id, e, kOvNothingToDo);
    }
}

int handleMouseDrag(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    int rc = runIdleHandler(memory, id, false);
    // The idle handler gets its turn before the move. Answers other than "not now" or a missing
    // instance end the drag and are passed to the caller.
    if (rc != 0 && rc != kOvNotNow && rc != kOvNonexistentInstance) {
        (*memory)->dragSubplot = -1;
        return rc;
    }
    OVMemory* m = *memory;
    if (m->dragSubplot < 0) return kOvNothingToDo;
    if (m->clockCallback != nullptr && m->clockRefs != nullptr) {
        char* ref = reinterpret_cast<char*>(m->clockRefs) + 3 * m->clockStride;
        const double since = m->clockCallback(ref, 0, 0, m->clockArg);
        // A move that comes too soon is dropped before any anchor changes, so the next accepted
        // one covers the skipped distance as well. Accepting a move reloads the wait from
        // mouseRateLimit, so a different wait set elsewhere lasts for one step.
        if (since < m->mouseRateWait) return kOvMouseMoveDropped;
        m->clockCallback(ref, 0, 1, m->clockArg);
        m->mouseRateWait = m->mouseRateLimit;
    }
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) {
        m->dragSubplot = -1;
        return kOvNonexistentInstance;
    }
    if (r->focusSubplot >= 0) return 0;
    const int64_t v = m->dragSubplot;
    ScaleRecord& s = r->subplots[v].scale;
    switch (m->dragMode) {
        case 1:
            return manipulationDrag(memory, id, x, y, shift);
        case 2:
            // Zoom modes change no scale while dragging; they record the points that handleMouseUp
            // passes to zoomAt. With shift the anchor follows the pointer and no rectangle is
            // shown, since zooming out uses the anchor alone.
            if (s.is3D || shift) {
                m->dragAnchorX = x;
                m->dragAnchorY = y;
            } else {
                clampToPlotRect(s, &x, &y);
                m->zoomRectVisible = 1;
                m->dragPointX = x;
                m->dragPointY = y;
                r->flags |= kInstRepaint;
            }
            return 0;
        case 3:
            // The press refused such scales, so this catches a scale that became one during the
            // drag.
            if (s.scaleFlags & (kScalePixel | kScaleEqual)) {
                m->dragSubplot = -1;
                return kOvNothingToDo;
            }
            if (shift) {
                m->dragAnchorX = x;
            } else {
                clampToPlotRect(s, &x, &y);
                m->zoomRectVisible = 1;
                m->dragPointX = x;
                m->dragPointY = 0;
                m->dragAnchorY = 0;
                r->flags |= kInstRepaint;
            }
            return 0;
        case 4: {
            double gx = x, gy = y;
            clampToPlotRect(s, &gx, &gy);
            // Movement is measured from the last step, and the anchor then moves to the clamped
            // position. Past the plot's edge the clamped point stands still and so does the
            // panning.
            const double dx = gx - m->dragAnchorX, dy = gy - m->dragAnchorY;
            auto pan = [&](ScaleRecord& t) {
                if (shift)
                    panScaleX(t, dx);
                else
                    panScale(t, dx, dy);
            };
            pan(s);
            // Sync mode 1 pans the remembered group here; propagateScaleSync returns at once for
            // that mode and serves the others, so no subplot is moved twice.
            if (r->subplots[v].syncMode == 1)
                forEachOther(m->dragSelection, v, [&](int64_t j) { pan(r->subplots[j].scale); });
            propagateScaleSync(memory, id, v);
            m = *memory;
            m->dragAnchorX = gx;
            m->dragAnchorY = gy;
            return redrawInstance(memory, id);
        }
        case 5:
            return selectModeDrag(memory, id, x, y, shift);
        case kPointerOrbit: {
            const double w = std::fabs(s.plotRect[1] - s.plotRect[0]), ht = std::fabs(s.plotRect[3] - s.plotRect[2]);
            // Half the longer side of the plot corresponds to a quarter turn. On a 400 by 300 plot
            // h is 200, so a move of 100 pixels turns the camera by 45 degrees.
            const double h = (w > ht ? w : ht) / 2;
            const double sign = s.tickCharHeight >= 0 ? -1 : 1;
            orbitCamera(s, -(x - m->dragAnchorX) * (kPi / 2) / h, sign * (y - m->dragAnchorY) * (kPi / 2) / h);
            m->dragAnchorX = x;
            m->dragAnchorY = y;
            return redrawInstance(memory, id);
        }
        case kPointerDollyLateral: {
            const double d = s.tickCharHeight >= 0 ? y - m->dragAnchorY : m->dragAnchorY - y;
            dollyCameraInView(s, m->dragAnchorX - x, d, 0, false);
            m->dragAnchorX = x;
            m->dragAnchorY = y;
            return redrawInstance(memory, id);
        }
        case kPointerDollyForward: {
            const double cx = (s.plotRect[0] + s.plotRect[1]) / 2, cy = (s.plotRect[2] + s.plotRect[3]) / 2;
            const double rr = std::hypot(x - cx, y - cy);
            const double diagonal = std::hypot(s.plotRect[1] - s.plotRect[0], s.plotRect[3] - s.plotRect[2]);
            // Moving away from the centre gives a positive amount, in proportion to the plot
            // diagonal. The step grows as the camera gets closer: with a starting distance of 10,
            // a present one of 5, xFactor 1 and 50 of 500 pixels moved, it is 10 * 2 / 5 * 0.1 =
            // 0.4, against 0.2 at the start.
            const double amount = m->dragAnchorX * 2 * s.xFactor / getCameraDistance(s) *
                                  (rr - m->dragAnchorY) / diagonal;
            dollyCameraInView(s, 0, 0, amount, shift);
            m->dragAnchorY = rr;
            redrawInstance(memory, id);
            return 0;
        }
        case kPointerOverview:
            if (m->hitRecord.flags == kHitOverviewDrag) {
                dragOverviewRect(s, x, y, &m->dragAnchorX, &m->dragAnchorY, m->hitRecord.pointNumber,
                                 hitToleranceOf(m));
                propagateScaleSync(memory, id, v);
                return redrawInstance(memory, id);
            }
            return 0;
        default:
            m->dragSubplot = -1;
            return kOvNothingToDo;
    }
}

int handleMouseUp(OVMemory** memory, int64_t id, bool shift) {
    OVMemory* m = *memory;
    if (m->dragSubplot < 0) return kOvNothingToDo;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    if (r->idleState == 1 && r->focusSubplot < 0) r->idleState = 2;
    // While a text field has the focus the release leaves dragSubplot alone; the next press resets
    // it.
    if (r->focusSubplot >= 0) return 0;
    const int64_t e = m->dragSubplot;
    // Cleared before handlers run, so every return below leaves no drag running. e keeps the index
    // for the rest of the release.
    m->dragSubplot = -1;
    m->zoomRectVisible = 0;
    const int64_t mode = m->dragMode;
    // In modes 2 to 4 such a press was only a scroll in mode 1, so there is no handler to run and
    // no zoom to carry out.
    if (!r->subplots[e].scale.hasScale && m->actionMode >= 2 && m->actionMode <= 4 &&
        m->hitRecord.elementId < 0) {
        m->dragMode = 0;
        return 0;
    }
    int rc = 0;
    switch (mode) {
        case 1: {
            // The press pushed one undo level: a failure pops it once, even
            // when both the control's mousedrag and mouseup fail.
            bool popped = false;
            // This is the mousedrag that the press and the drag steps held back for a control.
            if ((m->hitRecord.flags & kHitControlPress) && hasHandler(m, id, e, kHandlerMouseDrag)) {
                rc = runMouseHandler(memory, id, e, kHandlerMouseDrag, 32, "mousedrag", true);
                if (rc != 0) {
                    popLevel(memory, id);
                    popped = true;
                }
            }
            m = *memory;
            setDragAxisBit(m, id, e, false);
            r = findInstance(m, id);
            if (r == nullptr) return kOvNonexistentInstance;
            // No real position equals this value, so the first step of the next legend drag
            // differs from it and asks for a repaint.
            r->subplots[e].scale.legendDragX = r->subplots[e].scale.legendDragY = -1e9;
            if (hasHandler(m, id, e, kHandlerMouseUp)) {
                // mouseup runs even after a failed mousedrag, and its answer replaces the earlier
                // one.
                rc = runMouseHandler(memory, id, e, kHandlerMouseUp, 34, "mouseup", true);
                if (rc != 0 && !popped) popLevel(memory, id);
            }
            redrawInstance(memory, id);
            runWatchHandlers(memory, id);
            m = *memory;
            m->hitRecord.subplotIndex = 0;
            m->hitRecord.flags = 0;
            m->hitRecord.altScale = 0;
            m->dragMode = 0;
            setFlags(m, id, kInstVariablesChanged);
            return rc;
        }
        case 2:
        case 3: {
            ScaleRecord& se = r->subplots[e].scale;
            if (mode == 3 && (se.scaleFlags & (kScalePixel | kScaleEqual))) {
                m->dragMode = 0;
                return kOvNothingToDo;
            }
            // The zoom happens here, at the release. The pressed subplot goes first; in sync mode
            // 1 the remembered group follows with shifted points, and in other modes its new scale
            // is copied by propagateScaleSync.
            zoomAt(m, se, se, mode, shift);
            propagateScaleSync(memory, id, e);
            m = *memory;
            r = findInstance(m, id);
            if (r->subplots[e].syncMode == 1) {
                forEachOther(m->dragSelection, e, [&](int64_t j) {
                    zoomAt(m, r->subplots[j].scale, r->subplots[e].scale, mode, shift);
                });
            }
            redrawInstance(memory, id);
            m = *memory;
            r = findInstance(m, id);
            if (r == nullptr) return kOvNonexistentInstance;
            // The press cleared the selection for the length of the drag; the subplots that took
            // part are selected again.
            r->selection = m->dragSelection;
            storeLayoutVariables(memory, id);
            setFlags(*memory, id, mode == 2 ? (kInstRepaint | kInstVariablesChanged) : kInstRepaint);
            break;
        }
        case 4:
        case kPointerOrbit:
        case kPointerDollyLateral:
        case kPointerDollyForward:
            r->selection = m->dragSelection;
            storeLayoutVariables(memory, id);
            setFlags(*memory, id, kInstRepaint | kInstVariablesChanged);
            break;
        case 5:
            rc = selectModeRelease(memory, id);
            break;
        default:
            break;
    }
    (*memory)->dragMode = 0;
    return rc;
}

int handleMouseDoubleClick(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    OVMemory* m = *memory;
    if (m->actionMode != 1) return 0;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // Cancels the drag that the first click may have begun, so later moves do not continue it.
    m->dragSubplot = -1;
    m->resizeCorner = 0;
    const int64_t n = subplotAtPoint(*r, x, y, false);
    // The slot tested is the one the last press loaded for the element it hit; this function does
    // not search for handlers itself.
    if (n < 0 || r->subplots[n].handlers[kHandlerMouseDoubleClick] < 0) return 0;
    if (r->selection != 0) {
        r->selection = 0;
        r->flags |= kInstRepaint | kInstVariablesChanged;
    } else {
        m->dragSelection = 0;
    }
    hitTestElements(m, id, n, r->subplots[n], x, y, hitToleranceOf(m), shift, false, nullptr,
                    &m->hitRecord);
    const int rc = runMouseHandler(memory, id, n, kHandlerMouseDoubleClick, 35, "mousedoubleclick", false);
    if (rc != 0) return rc;
    redrawInstance(memory, id);
    runWatchHandlers(memory, id);
    setFlags(*memory, id, kInstVariablesChanged);
    return 0;
}

// Copies the scale of subplot a to the subplots with the same sync mode and group. Mode 1 is left
// to the callers, which go through dragSelection instead.
void propagateScaleSync(OVMemory** memory, int64_t id, int64_t a) {
    const OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || a < 0 || a >= kMaxSubplots) return;
    const int64_t mode = r->subplots[a].syncMode, group = r->subplots[a].syncGroup;
    if (mode == 1) return;
    const int64_t n = subplotCount(*r);
    for (int64_t k = 0; k < n && k < kMaxSubplots; ++k) {
        // Copying a scale takes the memory by double pointer, so the record is looked up afresh in
        // each round.
        r = findInstance(*memory, id);
        if (r == nullptr) return;
        if (k == a || r->subplots[k].syncMode != mode || r->subplots[k].syncGroup != group) continue;
        copySubplotScale(memory, id, a, k, mode);
    }
}

}  // namespace orv
