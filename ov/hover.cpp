// Hover, status texts, cursor codes and the wheel.

#include "ov/hover.h"

#include <cmath>

#include "figures/hit_record.h"
#include "figures/scale.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/mouse.h"
#include "ov/ov_errors.h"

namespace orv {

namespace {

// Turns pointer moves, wheel steps and cursor queries at a pixel position into handler runs,
// status texts, panning and cursor codes. An entry point first finds the subplot under the point;
// the overview rectangle or a text subplot may settle the matter there, and otherwise the pointer
// mode decides. Handler runs and redraws may move the memory block, so *memory and the instance
// are looked up again after them before further use. Between calls, hitRecord carries the hit to
// the handler, mouseOverSubplot remembers which subplot is owed a mouseout, and hoverCursor hands
// the result of a move to the cursor query.
constexpr const char* kOverviewText = "Drag or resize the scale overview rectangle";

// Without a registered callback the text is simply dropped.
void showStatus(OVMemory* m, int64_t id, const char* text) {
    if (m->statusText != nullptr) m->statusText(id, text, m->statusTextData);
}

// The status text that says what a press would do in pointer mode p.
const char* pointerModeText(int64_t p, bool shift) {
    // Mode 1 and unlisted modes give nullptr, which handleMouseOver must sort out before it shows
    // anything.
    switch (p) {
        case 2: return "Zoom (hold down the Shift key to zoom out)";
        case 3: return "Zoom along x axis (hold down the Shift key to zoom out)";
        case 4: return "Drag (hold down the Shift key to drag along x axis)";
        case 5: return "Select (hold down the Shift key for multiple selection)";
        case kPointerOrbit: return "Orbit around target";
        case kPointerDollyLateral: return "Make camera dolly laterally";
        case kPointerDollyForward:
            return shift ? "Make camera dolly forward (fixed target)" : "Make camera dolly forward";
        case kPointerLegend: return "Drag legend";
        default: return nullptr;
    }
}

// Pointer moves closer together than the rate limit are dropped (the same
// clock and wait as the moves of a drag).
bool moveTooSoon(OVMemory* m) {
    // Without a clock there is no rate limit and each move counts.
    if (m->clockCallback == nullptr || m->clockRefs == nullptr) return false;
    char* ref = reinterpret_cast<char*>(m->clockRefs) + 3 * m->clockStride;
    // A dropped move returns before the second clock call and leaves the wait alone; an accepted
    // one makes that call and sets the wait back to mouseRateLimit.
    const double since = m->clockCallback(ref, 0, 0, m->clockArg);
    if (since < m->mouseRateWait) return true;
    m->clockCallback(ref, 0, 1, m->clockArg);
    m->mouseRateWait = m->mouseRateLimit;
    return false;
}

// Both tests are needed: a figure index alone does not mean that the figure has a draw handler.
bool showsFigure(const SubplotRecord& s) { return s.figureIndex >= 0 && s.handlers[kHandlerDraw] >= 0; }

// Whether the handler at the payload offset declares an output other than
// the standard outputs 39 to 45 (_xdata ... _idleamount), which change
// nothing drawn.
bool declaresDrawnOutput(OVMemory* m, int64_t id, int64_t offset) {
    int64_t header = 0;
    // A missing handler (negative offset) or a missing declaration section counts as drawing
    // nothing, so no redraw follows.
    if (offset < 0 || findDeclarationSection(m, id, &header) != 0) return false;
    const HandlerPayload h = readHandlerPayload(m, header + offset);
    for (int64_t k = 0; k < h.nout; ++k) {
        // One id outside the range is enough: outputs 41 and 42 give false, while 41 and 2 give
        // true.
        const int64_t v = declWords(m)[h.outputs + k];
        if (v < 39 || v > 45) return true;
    }
    return false;
}

// The offset must already be known to be nonnegative; callers test the handler slot first.
int runFigureHandler(OVMemory** memory, int64_t id, int64_t subplot, int64_t offset, int64_t event,
                     const char* name) {
    HandlerCall call;
    call.subplot = subplot;
    call.event = event;
    call.name = name;
    return runHandlerPayload(memory, id, offset, call);
}

int cursorOfOverviewCode(int64_t code) {
    // The code is a sum of edges: 1 left, 2 right, 4 bottom, 8 top. So 5 = 4 + 1 is the bottom
    // left corner, 3 = 1 + 2 moves along x and 15 moves the whole rectangle. Sums without a case,
    // such as 7, get the manipulate cursor.
    switch (code) {
        case 1: return kCursorResizeLeft;
        case 2: return kCursorResizeRight;
        case 4: return kCursorResizeBottom;
        case 8: return kCursorResizeTop;
        case 5: return kCursorResizeBottomLeft;
        case 6: return kCursorResizeBottomRight;
        case 9: return kCursorResizeTopLeft;
        case 10: return kCursorResizeTopRight;
        case 3: return kCursorMoveX;
        case 12: return kCursorMoveY;
        case 15: return kCursorMove;
        default: return kCursorManipulate;
    }
}

}  // namespace

int sendMouseOutDeferred(OVMemory** memory, int64_t id, bool redraw, bool* needsRedraw) {
    // Set before the first return, so the caller can read it whatever the outcome.
    if (needsRedraw != nullptr) *needsRedraw = false;
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    const int64_t j = r->mouseOverSubplot;
    int rc = 0;
    // -1 means that no subplot is owed a mouseout; the upper bound protects the array index.
    if (j >= 0 && j < kMaxSubplots) {
        FigureHandlers fh;
        findFigureHandlers(memory, id, r->subplots[j].figureIndex, -1, &fh);
        const int64_t out = fh.handlers[kHandlerMouseOut];
        if (out >= 0) {
            HitRecord& h = (*memory)->hitRecord;
            // The handler gets the shared hit record, so these fields are reset rather than left
            // over from an earlier hit.
            h.subplotIndex = 0;
            h.flags = 0;
            h.altScale = 0;
            rc = runFigureHandler(memory, id, j, out, kDeclMouseOut, "mouseout");
            if (rc == 0) {
                if (redraw) {
                    rc = redrawInstance(memory, id);
                } else if (needsRedraw != nullptr) {
                    *needsRedraw = true;
                }
            }
        }
    }
    // Forgotten even when the handler failed or did not exist, so the same mouseout is not sent
    // twice. The handler may have moved the block, hence the new lookup.
    if (OVInstance* after = findInstance(*memory, id)) after->mouseOverSubplot = -1;
    return rc;
}

int sendMouseOut(OVMemory** memory, int64_t id, bool redraw) {
    // With redraw false nobody learns that a redraw is due; callers that need to know use the
    // deferred form.
    return sendMouseOutDeferred(memory, id, redraw, nullptr);
}

int handleMouseOver(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    // Tested before anything else, so a dropped move changes neither the hover state nor the
    // status line.
    if (moveTooSoon(*memory)) return kOvMouseMoveDropped;
    // A mouseout still owed from manipulate mode is delivered here; its error does not stop the
    // move.
    if ((*memory)->actionMode != 1) sendMouseOut(memory, id, true);
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    if (r->focusSubplot >= 0) return kOvNotNow;
    // Stays -1 unless the move gets as far as the manipulate branch below.
    m->dragSubplot = -1;
    const int64_t j = subplotAtPoint(*r, x, y, false);
    if (j < 0) return sendMouseOut(memory, id, true);
    const int64_t mode = m->actionMode;
    {
        SubplotRecord& sp = r->subplots[j];
        int64_t code = 0;
        // A nonzero code, say 5 for a corner, takes the move in any mode. Code 0 does so too,
        // except in manipulate mode over a figure with mouse handlers, which then handles the move
        // itself.
        if (sp.scale.showsOverview && hitOverviewRect(m, sp.scale, x, y, &code) &&
            (code != 0 || mode != 1 || !figureHasMouseHandlers(memory, id, sp.figureIndex))) {
            showStatus(m, id, kOverviewText);
            return 0;
        }
    }
    r = findInstance(m, id);
    if (mode != 1) {
        SubplotRecord& sp = r->subplots[j];
        if (!showsFigure(sp)) return 0;
        const int64_t p = getPointerActionMode(memory, shift, id, j, sp, x, y);
        r = findInstance(*memory, id);
        ScaleRecord& s = r->subplots[j].scale;
        const char* text = pointerModeText(p, shift);
        // Shift means zooming out, so !shift asks about zooming in. The text is dropped when the
        // scale cannot go further that way.
        if (p == 2 && ((s.scaleFlags & kScalePixel) || !canZoomFurther(s, !shift))) text = nullptr;
        if (p == 3 && ((s.scaleFlags & (kScaleEqual | kScalePixel)) || !canZoomXFurther(s, !shift)))
            text = nullptr;
        // In a free layout a press on a corner resizes the subplot instead of selecting.
        if (p == 5 && r->freeLayout) {
            int64_t k = -1, corner = 0;
            if (hitSubplotCorner(*r, x, y, &k, &corner)) text = "Resize";
        }
        // Must come before the next call: mode 1 has no text either, but here the status line is
        // to stay as it is.
        if (p == 1) return 0;
        // Nothing a press could do here: the status line is cleared.
        showStatus(*memory, id, text != nullptr ? text : "");
        return 0;
    }
    // Manipulate mode.
    r->statusShown = 0;
    m->dragSubplot = j;
    bool outRedraw = false;
    // Moving within one subplot sends no mouseout. The redraw for the old subplot waits until the
    // mouseover handler has had its turn.
    if (r->mouseOverSubplot >= 0 && r->mouseOverSubplot != j) {
        if (int rc = sendMouseOutDeferred(memory, id, false, &outRedraw)) return rc;
        m = *memory;
        r = findInstance(m, id);
        if (r == nullptr) return kOvNonexistentInstance;
    }
    // Fills the shared hit record, whose elementId selects the handlers below and which the
    // mouseover handler then works with.
    hitTestElements(m, id, j, r->subplots[j], x, y, hitToleranceOf(m), shift, false, nullptr,
                    &m->hitRecord);
    FigureHandlers fh;
    findFigureHandlers(memory, id, r->subplots[j].figureIndex, m->hitRecord.elementId, &fh);
    static constexpr int kSlots[] = {kHandlerMouseDown, kHandlerMouseDrag, kHandlerMouseDragCont,
                                     kHandlerMouseUp, kHandlerMouseDoubleClick, kHandlerMouseOver,
                                     kHandlerMouseScroll, kHandlerDragIn, kHandlerDragOut};
    // Kept in the subplot because the choice depends on the element under the pointer;
    // getCursorAtPoint reads these slots later.
    for (int slot : kSlots) r->subplots[j].handlers[slot] = fh.handlers[slot];
    const bool cursorFlag = !fh.figHandler || fh.figHandlerHasOutputs;
    int result = 0;
    bool redrawn = false;
    const int64_t over = fh.handlers[kHandlerMouseOver];
    // The legend comes first: over it the figure's mouseover handler is not run.
    if (hitHas(&m->hitRecord, kHitLegend)) {
        m->hoverCursor = 1;
        showStatus(m, id, "Drag legend");
        if (m->statusText != nullptr) r->statusShown = 1;
    } else if (over < 0) {
        m->hoverCursor = 0;
    } else {
        m->hoverCursor = cursorFlag ? 1 : 0;
        result = runFigureHandler(memory, id, j, over, kDeclMouseOver, "mouseover");
        m = *memory;
        if (result == 0) {
            // Recorded before the redraw, so the subplot is still owed its mouseout if that redraw
            // fails.
            if (OVInstance* after = findInstance(m, id)) after->mouseOverSubplot = j;
            // A handler that only sets the status, the cursor or the idle
            // pacing changes nothing drawn.
            if (!m->keepOnCancel && declaresDrawnOutput(m, id, over)) {
                result = redrawInstance(memory, id);
                redrawn = true;
            }
        }
    }
    if (outRedraw) {
        result = redrawInstance(memory, id);
        redrawn = true;
    }
    m = *memory;
    r = findInstance(m, id);
    // The instance may be gone by now; an error already found takes precedence over reporting
    // that.
    if (r == nullptr) return result != 0 ? result : kOvNonexistentInstance;
    if (result == 0) {
        // Also set when the figure has no mouseover handler, since it may still have a mouseout
        // handler.
        r->mouseOverSubplot = j;
        if (r->statusShown == 0) showStatus(m, id, "");
        if (redrawn) r->flags |= kInstRepaint;
    }
    return result;
}

int handleMouseScroll(OVMemory** memory, int64_t id, double x, double y, double dx, double dy,
                      bool shift) {
    if ((*memory)->actionMode != 1) sendMouseOut(memory, id, true);
    // An idle handler that is due runs first (no instance is told below).
    const int rc = runIdleHandler(memory, id, false);
    // Not being able to run the idle handler now is no reason to lose the wheel step, and a
    // missing instance is reported by the lookup below.
    if (rc != 0 && rc != kOvNotNow && rc != kOvNonexistentInstance) return rc;
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    const int64_t o = subplotAtPoint(*r, x, y, false);
    if (o < 0) return 0;
    {
        ScaleRecord& s = r->subplots[o].scale;
        if (!s.hasScale && s.axisMode[kAxisY] != 0) {
            // A text subplot scrolls by lines.
            double offset = s.yOffset + dy * s.tickCharHeight;
            // The upper limit is applied first and zero last, so a negative limit ends at 0. With
            // offset 40, dy 2 and a character height of 18 the sum is 76, which a limit of 60 cuts
            // to 60. The negated test also turns a NaN into 0.
            const double top = s.limitMax[kAxisY];
            if (offset > top) offset = top;
            if (!(offset > 0)) offset = 0;
            s.yOffset = offset;
            r->flags |= kInstRepaint;
            return 0;
        }
    }
    const int64_t p = getPointerActionMode(memory, shift, id, o, r->subplots[o], x, y);
    m = *memory;
    r = findInstance(m, id);
    if (p == 1) {
        if (r->subplots[o].figureIndex < 0) return 0;
        FigureHandlers fh;
        findFigureHandlers(memory, id, r->subplots[o].figureIndex, m->hitRecord.elementId, &fh);
        const int64_t scroll = fh.handlers[kHandlerMouseScroll];
        if (scroll < 0) return 0;
        hitTestElements(m, id, o, r->subplots[o], x, y, hitToleranceOf(m), shift, false, nullptr,
                        &m->hitRecord);
        // Added after the hit test has filled the record, so the handler sees both the hit and the
        // steps.
        m->hitRecord.flags |= kHitWheelSteps;
        m->hitRecord.extraX = dx;
        m->hitRecord.extraY = dy;
        // A failed handler has reported its error.
        if (runFigureHandler(memory, id, o, scroll, kDeclMouseScroll, "mousescroll") != 0) return 0;
        m = *memory;
        // A wheel handler counts as hovering: leaving the subplot later sends its mouseout.
        if (OVInstance* after = findInstance(m, id)) after->mouseOverSubplot = o;
        if (declaresDrawnOutput(m, id, scroll)) return redrawInstance(memory, id);
        return 0;
    }
    if (p == 4) {
        // The subplot under the pointer pans by a character per step.
        ScaleRecord& s = r->subplots[o].scale;
        // The character sizes may be negative, so the direction comes from the step alone: dy 2
        // with a height of -15 pans by -30.
        panScale(s, -std::fabs(s.tickCharWidth) * dx, -std::fabs(s.tickCharHeight) * dy);
        // Comes before the redraw, so that synchronized subplots are drawn with their new scales.
        propagateScaleSync(memory, id, o);
        redrawInstance(memory, id);
        return 0;
    }
    return 0;
}

int getCursorAtPoint(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kCursorArrow;
    const int64_t mode = m->actionMode;
    int64_t j = -1, corner = 0;
    if (!(mode == 5 && r->freeLayout && hitSubplotCorner(*r, x, y, &j, &corner))) {
        // A failed corner test must not leave a value behind, since case 5 below chooses the
        // resize cursor by it.
        corner = 0;
        j = subplotAtPoint(*r, x, y, mode == 5);
    }
    if (j < 0) return kCursorArrow;
    const bool script = isScriptInstance(m, id);
    SubplotRecord& sp = r->subplots[j];
    if (!showsFigure(sp) && !script && mode != 5) return kCursorArrow;
    if (mode != 5 && sp.scale.showsOverview) {
        int64_t code = 0;
        if (hitOverviewRect(m, sp.scale, x, y, &code) && code != 0) return cursorOfOverviewCode(code);
        // A subplot with an overview otherwise shows the arrow, inside the rectangle or outside
        // it, unless its figure handles the mouse in manipulate mode.
        if (!(mode == 1 && figureHasMouseHandlers(memory, id, sp.figureIndex))) return kCursorArrow;
        m = *memory;
        r = findInstance(m, id);
    }
    const int64_t p = getPointerActionMode(memory, shift, id, j, r->subplots[j], x, y);
    m = *memory;
    r = findInstance(m, id);
    SubplotRecord& s = r->subplots[j];
    switch (p) {
        case 1: {
            // A local record, so that asking for the cursor leaves the shared one from the last
            // move untouched.
            HitRecord h{};
            clearHitRecord(&h);
            if (script) {
                if (!hitTestElements(m, id, j, s, x, y, hitToleranceOf(m), shift, false, nullptr, &h))
                    return kCursorKeep;
                if (hitHas(&h, kHitLegend)) return kCursorMove;
                return h.elementId >= 0 ? kCursorManipulate : kCursorArrow;
            }
            // Without a handler for pressing, dragging or releasing there is nothing to
            // manipulate.
            if (s.handlers[kHandlerMouseDown] < 0 && s.handlers[kHandlerMouseDrag] < 0 &&
                s.handlers[kHandlerMouseDragCont] < 0 && s.handlers[kHandlerMouseUp] < 0) {
                return kCursorArrow;
            }
            if (!s.scale.hasScale) {
                if (!hitTestElements(m, id, j, s, x, y, hitToleranceOf(m), shift, false, nullptr, &h))
                    return kCursorKeep;
                // Off any element, a text subplot with a nonzero y axis mode can itself be moved.
                if (h.elementId < 0) return s.scale.axisMode[kAxisY] != 0 ? kCursorMove : kCursorArrow;
                m->hoverCursor = 1;
                return kCursorManipulate;
            }
            // hoverCursor decides only for the subplot whose handler ran last; a different one
            // gets the manipulate cursor.
            return m->hoverCursor != 0 || j != m->lastHandlerSubplot ? kCursorManipulate : kCursorArrow;
        }
        case 2:
            // The same test as for the status text in handleMouseOver, so cursor and text agree;
            // change both together.
            if ((s.scale.scaleFlags & kScalePixel) || !canZoomFurther(s.scale, !shift)) return kCursorArrow;
            return shift ? kCursorZoomOut : kCursorZoomIn;
        case 3:
            if ((s.scale.scaleFlags & (kScaleEqual | kScalePixel)) || !canZoomXFurther(s.scale, !shift))
                return kCursorArrow;
            return shift ? kCursorZoomXOut : kCursorZoomXIn;
        case 4:
            if (!s.scale.hasScale) return kCursorArrow;
            return shift ? kCursorMoveX : kCursorMove;
        case 5:
            // Relies on the four corner cursors being consecutive in the order of the corners:
            // corner 3 gives 14 + 3 - 1 = 16, the bottom left one.
            if (corner >= 1 && corner <= 4) return int(kCursorResizeTopLeft + corner - 1);
            return kCursorSelect;
        case kPointerOrbit: return kCursorOrbit;
        case kPointerDollyLateral: return kCursorDollyLateral;
        case kPointerDollyForward: return kCursorDollyForward;
        case kPointerLegend: return kCursorManipulate;
        default: return kCursorArrow;
    }
}

}  // namespace orv
