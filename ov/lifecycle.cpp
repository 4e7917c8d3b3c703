// Instance lifecycle: initialisation, reset, termination and closing,
// redraws, watch, keydown and idle handlers, and the built-in keys of
// figure windows.

#include "ov/lifecycle.h"
#include "ov/text_fields.h"

#include "figures/plot_memory.h"
#include "ov/commands.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/figure_options.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/ov_errors.h"
#include "ov/ovfile.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// The instance's section bounds; false without one.
bool sectionOf(OVMemory* m, int64_t id, int64_t* start, int64_t* end) {
    // start and end are meaningful only after a true result. Both are positions in the declaration
    // words and go stale when a handler adds or removes a section, so callers fetch them again
    // after running one.
    if (findDeclarationSection(m, id, start) != 0) return false;
    *end = declSectionEnd(m, *start);
    return true;
}

// A cursor of -1 starts the search at the beginning of the section.
bool hasDeclaration(OVMemory* m, int64_t id, int64_t kind) {
    int64_t cursor = -1;
    return findDeclaration(m, id, &cursor, kind) == 0;
}

// Runs every active handler of a kind in declaration order until one fails;
// the end of the declarations counts as success.
int runAllOfKind(OVMemory** memory, int64_t id, int64_t kind, int64_t event, const char* name) {
    // kind selects the declarations, while event and name are what the handler is told. They
    // differ for language initialisation, whose handlers run as init.
    int64_t cursor = -1;
    for (;;) {
        int rc = findDeclaration(*memory, id, &cursor, kind);
        // Running out of declarations is the normal way out; any other search error is passed on.
        if (rc == kOvUndefElement) return 0;
        if (rc != 0) return rc;
        HandlerCall call;
        call.event = event;
        call.name = name;
        // The record's position relative to its section survives handlers
        // that close other instances.
        int64_t start = 0, end = 0;
        if (!sectionOf(*memory, id, &start, &end)) return kOvNonexistentInstance;
        // If the section starts at 1000 and the record is at 1040, the offset is 40. Should the
        // handler close an instance whose 200 words lie in front, the section starts at 800 and
        // the search goes on from 840.
        const int64_t relative = cursor - start;
        rc = runHandler(memory, id, cursor, call);
        if (rc != 0) return rc;
        // A handler can close its own instance. There is then nothing left to continue with, even
        // though the handler itself succeeded.
        if (!sectionOf(*memory, id, &start, &end)) return kOvNonexistentInstance;
        cursor = start + relative;
    }
}

void freeInstancePlot(OVMemory* m, int64_t id) {
    // A list still open for this instance is closed before its block is freed, so that plot
    // writing does not go on into a freed block.
    if (m->plotWriteInstance == id) closePlotList(m);
    freePlotBlock(plotMemoryOf(m), id);
}

// The first active figure declaration's position from the header; -1.
int64_t firstFigure(OVMemory* m, int64_t id) {
    // The offset from the header is the form in which subplots hold their figureIndex, and it
    // stays valid when the section moves.
    int64_t cursor = -1, start = 0, end = 0;
    if (!sectionOf(m, id, &start, &end)) return -1;
    if (findDeclaration(m, id, &cursor, kDeclFigure) != 0) return -1;
    return cursor - start;
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation and termination

int initInstance(OVMemory** memory, int64_t id) {
    // Runs the whole start of an instance: end the previous life, clear variables and layout, run
    // the init and data handlers, then draw. Handlers can move or delete records, so m and r are
    // fetched again after the calls that may run them.
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // A failure sticks: later attempts, including those made by redrawInstance, return at once
    // until resetInstance clears the flag.
    if (r->initFailed) return kOvInitInstanceFailed;
    // A script has no handlers to run. Its initialisation consists of a default layout and one
    // redraw, which executes the script.
    if (isScriptInstance(m, id)) {
        r->kind = 2;
        r->scriptFresh = 1;
        resetFigureLayout(memory, id, false);
        const int rc = redrawInstance(memory, id);
        if (rc != 0) {
            r = findInstance(*memory, id);
            if (r != nullptr) r->initFailed = 1;
        }
        return rc;
    }
    int64_t start = 0, end = 0;
    const bool hasSection = sectionOf(m, id, &start, &end);
    // A section holding nothing beyond its header counts as a plain figure (kind 0), for which
    // redrawInstance merely asks for a repaint.
    r->kind = hasSection && end > start + kDeclHeaderWords ? 1 : 0;
    if (!hasSection) {
        r->initFailed = 1;
        return kOvNonexistentInstance;
    }
    // runIdleHandler requires state 2, so the idle handler cannot run while initialisation is
    // under way.
    r->idleState = 1;
    r->idleNext = -1;
    r->idleLast = -1;
    // This has to precede resetUndoSet, since the terminate handlers still belong to the old
    // variables.
    if (r->initialized) {
        // The previous life ends first; its failure does not stop the new one.
        runTerminateHandlers(memory, id);
        m = *memory;
        r = findInstance(m, id);
        if (r == nullptr) return kOvNonexistentInstance;
    }
    r->selection = 0;
    resetUndoSet(undoBufferOf(m), id);
    resetFigureLayout(memory, id, false);
    m = *memory;
    // Done before the init handlers run, so they find the first declared figure already in place
    // and can choose another.
    const int64_t figure = firstFigure(m, id);
    if (figure >= 0) setSubplotFigure(memory, id, 0, 0, figure, true);
    m = *memory;
    r = findInstance(m, id);
    int64_t payload = 0, options = 0;
    r->uiOptions = findInstanceDeclaration(m, id, kDeclUserInterface, &payload, &options) == 0 ? options : 0;

    // While this flag is set redrawInstance returns 0 without drawing, so a redraw requested by an
    // init handler has no effect. It must be cleared before the redraw at the end, or that one
    // would be skipped as well.
    r->flags |= kInstInitialising;
    int rc = runAllOfKind(memory, id, kDeclInit, kDeclInit, "init");
    m = *memory;
    r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    r->flags &= ~kInstInitialising;
    // What init handlers draw is discarded.
    freeInstancePlot(m, id);
    // A data declaration (kind 50) goes to the input machinery.
    if (rc == 0) {
        int64_t cursor = -1;
        if (findDeclaration(m, id, &cursor, kDeclData) == 0) {
            // runInputHandler copies the text before anything may move it.
            const DeclText data = readDeclText(m, cursor + 2);
            rc = runInputHandler(memory, id, data.bytes, data.length);
            m = *memory;
            r = findInstance(m, id);
            if (r == nullptr) return kOvNonexistentInstance;
        }
    }
    if (rc == 0) {
        // Must be set before redrawInstance is called below: that function initialises an instance
        // that is not yet initialised, and the two would otherwise call each other without end.
        r->initialized = 1;
        // State 2 lets runIdleHandler run, and 0 keeps it off when there is no idle declaration.
        r->idleState = hasDeclaration(m, id, kDeclIdle) ? 2 : 0;
    } else {
        r->idleState = 0;
    }
    r->idleRateMode = 0;
    if (rc != 0) {
        r->initFailed = 1;
        return rc;
    }
    // A failed first drawing is returned to the caller but does not set initFailed: the instance
    // counts as initialised and can be redrawn later.
    rc = redrawInstance(memory, id);
    r = findInstance(*memory, id);
    if (r != nullptr) {
        r->flags &= ~(kInstInitPending | kInstResizePending);
        r->flags |= kInstVariablesChanged;
    }
    return rc;
}

int resetInstance(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // Clearing the flag is what allows another attempt after a failure. Terminate handlers need no
    // call here, because initInstance runs them if the instance was initialised.
    r->initFailed = 0;
    return initInstance(memory, id);
}

int runTerminateHandlers(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    if (!r->initialized) return 0;
    // Cleared before the handlers run, so a nested or repeated call returns 0 and they run once
    // per life of the instance. Idle handling stops at the same point.
    r->initialized = 0;
    r->idleState = 0;
    int64_t start = 0, end = 0;
    if (!sectionOf(*memory, id, &start, &end)) return kOvNonexistentInstance;
    return runAllOfKind(memory, id, kDeclTerminate, kDeclTerminate, "terminate");
}

int closeInstance(OVMemory** memory, int64_t id) {
    if (findInstance(*memory, id) == nullptr) return kOvNonexistentInstance;
    // A figure window has no section and so no terminate handlers.
    int64_t start = 0, end = 0;
    const bool hasSection = sectionOf(*memory, id, &start, &end);
    // A failing terminate handler does not keep the instance alive: its error is returned, but
    // section and instance are removed all the same.
    const int rc = hasSection ? runTerminateHandlers(memory, id) : 0;
    removeDeclarationSection(*memory, id);
    deleteInstance(memory, id);
    return rc;
}

int runLanguageInitHandlers(OVMemory** memory, int64_t id) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // Without such handlers there is nothing to recompute, and refreshing the title is enough.
    if (!hasDeclaration(*memory, id, kDeclLanguageInit)) {
        r->flags &= ~kInstLanguageChanged;
        r->flags |= kInstRefreshTitle;
        return 0;
    }
    // The handlers are called with the init event and name, so they see the same call as during
    // initialisation. If one fails, the instance is still redrawn and the handler's error is
    // returned.
    const int rc = runAllOfKind(memory, id, kDeclLanguageInit, kDeclInit, "init");
    r = findInstance(*memory, id);
    if (r == nullptr) return kOvNonexistentInstance;
    r->flags &= ~kInstLanguageChanged;
    redrawInstance(memory, id);
    r = findInstance(*memory, id);
    if (r != nullptr) {
        // Cleared a second time so that a change flag raised during the redraw does not trigger
        // another round.
        r->flags &= ~kInstLanguageChanged;
        r->flags |= kInstRefreshTitle;
    }
    return rc;
}

// ---------------------------------------------------------------------------
// Redraws

namespace {

// Draws every subplot into a fresh plot block: the start element, the
// limits back to their defaults, the draw handler. The first failure stops.
int drawSubplotsOnce(OVMemory** memory, int64_t id, bool interactive) {
    OVMemory* m = *memory;
    // Each call starts a new plot list, so what a previous attempt wrote before overflowing is not
    // kept.
    openPlotList(m, id, -1, true);
    int rc = 0;
    OVInstance* r = findInstance(m, id);
    const int64_t count = r != nullptr ? r->gridRows * r->gridCols : 0;
    for (int64_t k = 0; k < count && k < kMaxSubplots; ++k) {
        m = *memory;
        r = findInstance(m, id);
        if (r == nullptr) return kOvNonexistentInstance;
        m->plotWriteSubplot = k;
        // The start element itself may not fit. Reporting this as an overflow lets drawSubplots
        // enlarge the block and try again.
        if (!appendSubplotStart(plotWriteData(m), m->plotWriteRoom, &m->plotWriteLength, k)) {
            rc = kOvPlotOverflow;
            break;
        }
        // Must come before the draw handler, or limits from the last drawing would carry over into
        // this one.
        resetAutoLimits(r->subplots[k].scale, true);
        const int64_t draw = r->subplots[k].handlers[kHandlerDraw];
        if (draw >= 0) {
            HandlerCall call;
            call.subplot = k;
            call.event = kDeclDraw;
            // Interactive redraws do not record drag information, and they do not mark the scale
            // as drawn further down. Both belong to full redraws.
            call.recordDrag = !interactive;
            call.name = "draw";
            rc = runHandlerPayload(memory, id, draw, call);
            m = *memory;
            // Put back after the handler, which may have changed the current subplot or moved the
            // memory.
            m->plotWriteSubplot = k;
            if (rc != 0) break;
        }
        r = findInstance(*memory, id);
        if (r != nullptr && !interactive) r->subplots[k].scale.drawn = 1;
    }
    closePlotList(*memory);
    return rc;
}

// A plot list that outgrows plot memory: the block grows and every subplot
// is drawn again, until it fits or the block cannot grow.
int drawSubplots(OVMemory** memory, int64_t id, bool interactive) {
    // Draw handlers can run several times for one redraw, once per attempt, so whatever else they
    // do besides plotting is repeated too. Errors other than an overflow are returned without a
    // second attempt.
    int rc = drawSubplotsOnce(memory, id, interactive);
    while (rc == kOvPlotOverflow && expandOVMemory(memory, rc)) {
        rc = drawSubplotsOnce(memory, id, interactive);
    }
    return rc;
}

}  // namespace

int redrawInstance(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // Reported as success, because initInstance draws the instance itself once its handlers are
    // done.
    if (r->flags & kInstInitialising) return 0;
    const bool script = isScriptInstance(m, id);
    // Keeps a script from being started again from within its own run.
    if (script && r->scriptRunning) return kOvNotNow;
    // A redraw takes the focus away from a text field, so the next key goes to the keydown
    // handlers again.
    r->focusSubplot = -1;
    if (r->kind == 0 && !script) {
        // A figure is drawn by the plot commands of the program: a redraw
        // request only asks for a repaint.
        r->initialized = 1;
        if (r->flags & kInstRedrawRequested) {
            r->flags &= ~kInstRedrawRequested;
            r->flags |= kInstRepaint;
        }
        return 0;
    }
    freeInstancePlot(m, id);
    if (script) {
        for (SubplotRecord& s : r->subplots) resetAutoLimits(s.scale, true);
        openPlotList(m, id, -1, true);
        const int rc = runScript(memory, id);
        closePlotList(*memory);
        // The redraw request is left set in this case, so it is still pending for a later attempt.
        // Other results, errors included, clear it, and a failing script is not rerun for the same
        // request.
        if (rc == kOvNotNow) return rc;
        r = findInstance(*memory, id);
        if (r != nullptr) {
            r->flags &= ~kInstRedrawRequested;
            r->flags |= kInstRepaint;
            r->scriptFresh = 0;
            r->scriptDragByte = 0;
        }
        return rc;
    }
    if (!r->initialized) {
        // initInstance ends by calling this function again with initialized set, so the nesting
        // goes one level deep and drawing here as well would do the work twice.
        if (int rc = initInstance(memory, id)) return rc;
        // A successful initialisation has drawn the instance.
        return 0;
    }
    const int rc = drawSubplots(memory, id, false);
    // Done even after a failed drawing, so that _pl, _ssync and _3d match the current layout. The
    // state flags below are also set regardless of the result, which is returned separately.
    storeLayoutVariables(memory, id);
    r = findInstance(*memory, id);
    if (r != nullptr) {
        r->flags &= ~kInstRedrawRequested;
        r->flags |= kInstRepaint | kInstStateChanged;
    }
    return rc;
}

int redrawInstanceInteractive(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    // Lighter than redrawInstance: it does not initialise the instance, store the layout variables
    // or touch its flags, so callers take care of those themselves.
    freeInstancePlot(m, id);
    if (findInstance(m, id) == nullptr) return kOvNonexistentInstance;
    return drawSubplots(memory, id, true);
}

// ---------------------------------------------------------------------------
// Watch and keydown handlers

int runWatchHandlers(OVMemory** memory, int64_t id) {
    // Walks the watch declarations like runAllOfKind but skips those that are not due. It ends
    // with the code of the failed search, so reaching the end gives kOvUndefElement and not 0.
    int64_t cursor = -1;
    for (;;) {
        int rc = findDeclaration(*memory, id, &cursor, kDeclWatch);
        if (rc != 0) return rc;
        OVMemory* m = *memory;
        const int64_t* w = declWords(m);
        // The variable count is in word 2 of the record and the variables follow from word 3. With
        // a count of 2, words 3 and 4 are tested and a value in either one makes the handler due.
        // A count of 0 makes it run unconditionally.
        const int64_t n = w[cursor + 2];
        bool due = n <= 0;
        for (int64_t k = 0; k < n && !due; ++k) {
            due = undoCellHasValue(undoBufferOf(m), id, 0, w[cursor + 3 + k]);
        }
        if (!due) continue;
        int64_t start = 0, end = 0;
        if (!sectionOf(m, id, &start, &end)) return kOvNonexistentInstance;
        const int64_t relative = cursor - start;
        HandlerCall call;
        call.event = kDeclWatch;
        call.name = "watch";
        rc = runHandler(memory, id, cursor, call);
        if (rc != 0) return rc;
        if (!sectionOf(*memory, id, &start, &end)) return kOvNonexistentInstance;
        cursor = start + relative;
    }
}

// Decodes the first character of UTF-8 text and ignores what follows it. Empty text gives -1 and
// malformed text 0xFFFD. The bytes C3 A9, for example, give (0x03 << 6) | 0x29 = 0xE9.
int64_t keyTextCodePoint(const char* text, int64_t length) {
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
    auto decode = [&](int64_t at, int64_t* used) -> int64_t {
        if (at >= length) {
            *used = 0;
            return -1;
        }
        const uint8_t b = s[at];
        int64_t n = 1;
        int64_t cp = b;
        if (b >= 0xF0 && b < 0xF8) {
            n = 4;
            cp = b & 0x07;
        } else if (b >= 0xE0) {
            n = 3;
            cp = b & 0x0F;
        } else if (b >= 0xC0) {
            n = 2;
            cp = b & 0x1F;
        } else if (b >= 0x80) {
            *used = 1;
            return 0xFFFD;
        }
        // Checked before the continuation bytes are read, so a sequence cut off by the end of the
        // text does not read past it.
        if (at + n > length) {
            *used = length - at;
            return 0xFFFD;
        }
        for (int64_t k = 1; k < n; ++k) {
            // used stops in front of the offending byte, so that byte could begin the next
            // character.
            if ((s[at + k] & 0xC0) != 0x80) {
                *used = k;
                return 0xFFFD;
            }
            cp = (cp << 6) | (s[at + k] & 0x3F);
        }
        *used = n;
        return cp;
    };
    int64_t used = 0;
    const int64_t first = decode(0, &used);
    // A character above 0xFFFF may arrive as two surrogates encoded separately. 0xD83D and 0xDE00
    // combine to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, while a high surrogate without its
    // partner gives 0xFFFD.
    if (first >= 0xD800 && first <= 0xDBFF) {
        int64_t more = 0;
        const int64_t second = decode(used, &more);
        if (second >= 0xDC00 && second <= 0xDFFF) return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
        return 0xFFFD;
    }
    return first;
}

int runKeydownHandler(OVMemory** memory, int64_t id, int64_t key) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    // A text-field control with the focus takes every key.
    if (r != nullptr && r->focusSubplot >= 0) return editTextFieldKey(memory, id, key);
    int64_t start = 0, end = 0;
    if (r == nullptr || !sectionOf(m, id, &start, &end)) return kOvNonexistentInstance;
    // Of the declarations naming this key the first one wins. Of those without text, which accept
    // any key, the last one wins, and it is used only if no declaration names the key.
    int64_t chosen = -1, anyKey = -1;
    int64_t cursor = -1;
    bool any = false;
    while (findDeclaration(m, id, &cursor, kDeclKeyDown) == 0) {
        any = true;
        const DeclText t = readDeclText(m, cursor + 2);
        if (t.length == 0) {
            anyKey = cursor;
        } else if (chosen < 0 && keyTextCodePoint(t.bytes, t.length) == key) {
            chosen = cursor;
        }
    }
    if (!any) return runKeyboardShortcut(memory, id, key);
    if (chosen < 0) chosen = anyKey;
    // Handlers exist but none accepts the key, so the built-in keys still work next to a keydown
    // handler written for other keys.
    if (chosen < 0) return runKeyboardShortcut(memory, id, key);
    // Opened before the handler runs, so that its changes form one undo step and can be dropped by
    // popping the level if it fails.
    pushUndoLevel(undoBufferOf(m), id);
    HandlerCall call;
    call.event = kDeclKeyDown;
    call.key = key;
    call.name = "keydown";
    int rc = runHandler(memory, id, chosen, call);
    if (rc != 0) {
        popUndoLevel(undoBufferOf(*memory), id);
    } else {
        // The watch handlers run after the redraw. Errors from either are ignored, and the return
        // value speaks for the keydown handler alone.
        redrawInstance(memory, id);
        runWatchHandlers(memory, id);
        r = findInstance(*memory, id);
        if (r != nullptr) r->flags |= kInstVariablesChanged;
    }
    // Cancelling is no error for the caller, although the undo level has been popped as after a
    // failure.
    return rc == kOvCancelled ? 0 : rc;
}

namespace {

// The figure list of "+" and "-": the active figure declarations up to the
// first "header" declaration, as positions from the section header.
int64_t figureList(OVMemory* m, int64_t id, int64_t* list, int64_t capacity) {
    int64_t start = 0, end = 0;
    if (!sectionOf(m, id, &start, &end)) return 0;
    int64_t headerText = -1;
    int64_t cursor = -1;
    // Both positions are absolute at this point, so they can be compared directly; only the stored
    // entries are made relative, to match figureIndex.
    if (findDeclaration(m, id, &cursor, kDeclHeaderText) == 0) headerText = cursor;
    int64_t n = 0;
    cursor = -1;
    while (n < capacity && findDeclaration(m, id, &cursor, kDeclFigure) == 0) {
        if (headerText >= 0 && cursor > headerText) break;
        list[n++] = cursor - start;
    }
    return n;
}

int stepFigure(OVMemory** memory, int64_t id, int64_t delta) {
    int64_t list[256];
    const int64_t n = figureList(*memory, id, list, 256);
    if (n == 0) return 0;
    const int64_t subplot = singleSelectedSubplot(memory, id);
    if (subplot < 0) return 0;
    const OVInstance* r = findInstance(*memory, id);
    const int64_t shown = r->subplots[subplot].figureIndex;
    int64_t next = -1;
    // With no figure shown, "+" starts at the first figure and "-" at the last.
    if (shown < 0) {
        next = delta > 0 ? list[0] : list[n - 1];
    } else {
        int64_t at = -1;
        for (int64_t k = 0; k < n; ++k) {
            if (list[k] == shown) at = k;
        }
        // The figure shown is not in the list, for instance because it is declared after the
        // header declaration. There is no neighbour to step to, so the key does nothing.
        if (at < 0) return 0;
        // Wraps around at both ends. With five figures, stepping back from 0 gives (0 - 1 + 5) % 5
        // = 4, and stepping forward from 4 gives 0. Adding n keeps the left side of % from going
        // negative.
        next = list[(at + delta + n) % n];
    }
    const int rc = choosePlot(memory, id, next);
    if (rc != 0) return rc;
    return redrawInstance(memory, id);
}

// "g" (basic grid) and "G" (full grid) of the selected subplots.
int toggleGrid(OVMemory** memory, int64_t id, int64_t shown) {
    int64_t common = 0, available = 0, differing = 0;
    getSubplotOptionsOfSelection(memory, id, &common, &available, &differing);
    // The key hides the grid only if the whole selection already shows this style. A mixed
    // selection, or one with the other style, is first brought to the requested style, so "g"
    // turns 0x40000 into 0x20000 and a second "g" gives 0x10000.
    const bool allShow = (common & 0x70000) == shown && (differing & 0x70000) == 0;
    setSubplotOptionsOfSelection(memory, id, 0x70000, allShow ? 0x10000 : shown);
    return redrawInstance(memory, id);
}

int flipScaleFlag(OVMemory** memory, int64_t id, int64_t flag) {
    int64_t common = 0, changeable = 0, differing = 0;
    getScaleFlagsOfSelection(memory, id, &common, &changeable, &differing);
    // The selection receives the common flags with one bit inverted: common flags of 0x3 and a
    // flag of 0x1 give 0x2.
    setScaleFlagsOfSelection(memory, id, common ^ flag);
    return redrawInstance(memory, id);
}

}  // namespace

int runKeyboardShortcut(OVMemory** memory, int64_t id, int64_t key) {
    if (findInstance(*memory, id) == nullptr) return kOvNonexistentInstance;
    switch (key) {
        case 8:
        case 127: {
            // A position of -1 stands for no figure, so these keys empty the subplot.
            const int rc = choosePlot(memory, id, -1);
            if (rc != 0) return rc;
            return redrawInstance(memory, id);
        }
        case '+': return stepFigure(memory, id, 1);
        case '-': return stepFigure(memory, id, -1);
        case '1': case '2': case '3': case '4': case '5': {
            OVMemory* m = *memory;
            // The action mode belongs to the shared memory and not to one instance, so the loop
            // below marks every instance it finds as changed. Key "3" gives mode 3.
            m->actionMode = key - '0';
            for (int64_t k = 0; k < m->instanceCount; ++k) {
                OVInstance* r = findInstance(m, instanceRecordId(instanceRecordAt(m, k)));
                if (r != nullptr) r->flags |= kInstVariablesChanged;
            }
            return 0;
        }
        case '9': case 'z': return undo(memory, id);
        case '0': case 'Z': return redo(memory, id);
        case 'g': return toggleGrid(memory, id, 0x20000);
        case 'G': return toggleGrid(memory, id, 0x40000);
        case 'l': return flipScaleFlag(memory, id, 0x1);
        case 'L': return flipScaleFlag(memory, id, 0x2);
        case 'd': return flipScaleFlag(memory, id, 0x10);
        case 'j': return stepSubplotGrid(memory, id, -1, 0);
        case 'k': return stepSubplotGrid(memory, id, 1, 0);
        case 'n': return stepSubplotGrid(memory, id, 0, -1);
        case 'm': return stepSubplotGrid(memory, id, 0, 1);
        case 'o':
            toggleScaleLock(memory, id);
            return redrawInstance(memory, id);
        // Tells the caller that the key has no built-in meaning, as opposed to a command that ran
        // and failed.
        default: return kOvUndefElement;
    }
}

// ---------------------------------------------------------------------------
// Idle handler

namespace {

double clockAt(OVMemory* m, int64_t reference, bool processTime, bool restart) {
    // Without a clock the time is 0. runIdleHandler then does not wait, because it compares times
    // only when now is positive.
    if (m->clockCallback == nullptr || m->clockRefs == nullptr) return 0;
    // The stride is applied in bytes, hence the char pointer. The layout of a clock reference is
    // known only to the callback.
    char* base = reinterpret_cast<char*>(m->clockRefs);
    return m->clockCallback(base + reference * m->clockStride, processTime ? 1 : 0, restart ? 1 : 0,
                            m->clockArg);
}

}  // namespace

int runIdleHandler(OVMemory** memory, int64_t id, bool redraw) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    const double now = clockAt(m, 0, false, false);
    // idleNext is -1 after initialisation, so the first idle call does not have to wait. Later
    // calls are put off until the time computed at the end of the previous one.
    if ((r->idleNext > 0 && now > 0 && now < r->idleNext) || !r->idleEnabled || r->idleState != 2) {
        return kOvNotNow;
    }
    int64_t cursor = -1;
    const int found = findDeclaration(m, id, &cursor, kDeclIdle);
    if (found == kOvNonexistentInstance) return found;
    if (found != 0) return 0;
    // Restarts the process-time clock 1, which is read again after the handler to measure the time
    // it took. Clock 0 serves for the schedule.
    clockAt(m, 1, true, true);
    // If this is still 0 after the call, the handler did not ask for a particular rate and the
    // default rule below applies.
    r->idleRateMode = 0;
    HandlerCall call;
    call.event = kDeclIdle;
    call.name = "idle";
    int rc = runHandler(memory, id, cursor, call);
    m = *memory;
    r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    const double t = clockAt(m, 1, true, false);
    double period = 0.1;
    // Modes 1 and 2 read idleNext as a parameter and not as a time: a period in mode 1, a share of
    // the processing time in mode 2. By default a run of 0.045 s gives 0.045 / 0.9 = 0.05 s, a
    // load of 90 percent. In mode 2, a run of 0.02 s with a share of 0.2 gives 0.1 s.
    switch (r->idleRateMode) {
        case 0: period = t / 0.9; break;
        case 1: period = r->idleNext; break;
        case 2: period = r->idleNext > 0 ? t / r->idleNext : 10; break;
        default: break;
    }
    // The negated comparison also replaces a NaN period. The cap of 10 s is applied afterwards and
    // so prevails over a larger minimum.
    if (!(period >= m->minIdlePeriod)) period = m->minIdlePeriod;
    if (period > 10) period = 10;
    r->idleLast = now;
    // Counted from the time before the handler ran, so its own duration is part of the period.
    // This overwrites any parameter the handler left in idleNext.
    r->idleNext = now + period;
    if (rc != 0 && rc != kOvCancelled) {
        // An error switches idle handling off, so a broken handler is not called again and again;
        // initInstance can set the state back to 2. A cancelled run does not count as an error
        // here and is not followed by a redraw.
        r->idleState = 0;
    } else if (rc == 0 && redraw) {
        // A single subplot without a figure has nothing to draw, so the redraw is skipped.
        const bool emptyFigure = r->gridRows * r->gridCols == 1 && r->subplots[0].figureIndex < 0;
        if (!m->keepOnCancel && !emptyFigure) {
            // A failing redraw stops idle handling just as a failing handler does, but it is not
            // reported to the caller.
            if (redrawInstanceInteractive(memory, id) != 0) {
                r = findInstance(*memory, id);
                if (r != nullptr) r->idleState = 0;
            }
        }
        rc = 0;
    }
    return rc == kOvCancelled ? 0 : rc;
}

}  // namespace orv
