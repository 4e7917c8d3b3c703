// Command execution in an instance: typed lines, the console input that a
// waiting program receives, deferred updates after each command, the plot
// block of the current instance, and the text of script instances.

#include "ov/commands.h"

#include <cstring>

#include "builtins/io/fd.h"
#include "compiler/run.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "figures/plot_memory.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/instance.h"
#include "ov/ovfile.h"
#include "ov/instance_records.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"

namespace orv {

namespace {

// The console input of the process: a typed line waits here for the program
// that asked for it. The line is the caller's text of executeCommand, read
// while that call runs the program on.
struct ConsoleInput {
    int state = 0;  // 0 idle, 1 a program waits, 2 a line was delivered
    const char* line = nullptr;  // null when the end of input was delivered
    int64_t length = 0;
    bool ended = false;  // the console has no more lines: reads meet the end
};
ConsoleInput gConsole;

int consoleReadHook(zem::EngineContext*, int64_t fd, char* buffer, int64_t maximum,
                    int64_t* count, intptr_t data) {
    if (fd != 0) return zem::kErrBadFileID;
    const HandlerContext* hc = reinterpret_cast<const HandlerContext*>(data);
    if (hc == nullptr || !hc->isCommand) return zem::kErrBadContext;
    if (gConsole.state != 2) {
        if (gConsole.ended) return zem::kErrEof;
        gConsole.state = 1;
        return zem::kRunNeedHost;
    }
    if (gConsole.line == nullptr) {
        gConsole.state = 0;
        return zem::kErrEof;
    }
    int64_t n = gConsole.length < maximum ? gConsole.length : maximum;
    if (n < 0) n = 0;
    for (int64_t k = 0; k < n; ++k) buffer[k] = gConsole.line[k] == '\r' ? '\n' : gConsole.line[k];
    gConsole.state = 0;
    gConsole.line = nullptr;
    gConsole.length = 0;
    *count = n;
    return 0;
}

// "+iocontrol" for descriptor 0: its end of file is reached once the
// console ended (feof(0)); other requests and descriptors are not ours.
int consoleControlHook(zem::EngineContext*, int64_t fd, int64_t request, int64_t* value,
                       intptr_t) {
    if (fd != 0 || request != zem::kIoEndOfFile) return zem::kErrBadFileID;
    if (value != nullptr) *value = gConsole.ended ? 1 : 0;
    return 0;
}

bool anyFlagged(OVMemory* m, int32_t flags) {
    for (int64_t k = 0; k < m->instanceCount; ++k) {
        const OVInstance* r = reinterpret_cast<const OVInstance*>(instanceRecordAt(m, k));
        if (r->flags & flags) return true;
    }
    return false;
}

// Runs the interpreter on while it answers 500: in slices polling the abort
// check when one is installed, else once. A slice ends every few thousand
// passes through the interpreter's loop head, not at every loop iteration:
// a return to the host per iteration would cost more than the iteration.
int resume(OVMemory** memory) {
    OVMemory* m = *memory;
    if (m->abortCheck == nullptr) {
        int rc = zem::runInterpreter(engineOf(m), zem::kHostPollingOff);
        if (rc == zem::kRunSuspended) {
            zem::EngineContext* ctx = engineOf(*memory);
            zem::recordErrorLocation(ctx, rc, -1);
            zem::reportError(ctx, rc, 1);
        }
        return rc;
    }
    int rc = zem::kRunSuspended;
    while (rc == zem::kRunSuspended) {
        rc = zem::runInterpreter(engineOf(*memory), zem::kHostPollingSlices);
        m = *memory;
        if (rc == zem::kRunSuspended && m->abortCheck(m->abortCheckData)) {
            zem::EngineContext* ctx = engineOf(m);
            zem::recordErrorLocation(ctx, zem::kRunHalted, -1);
            zem::reportError(ctx, zem::kRunHalted, 1);
            rc = zem::kRunHalted;
        }
    }
    return rc;
}

}  // namespace

int consoleInputState() { return gConsole.state; }

void endConsoleInput() { gConsole.ended = true; }

const zem::BuiltinRecord* consoleInputTable() {
    static const zem::BuiltinRecord* table = [] {
        static zem::BuiltinRecord t[3];
        t[0] = zem::makeHook("+read", nullptr);
        t[0].function = reinterpret_cast<zem::AnyFn>(&consoleReadHook);
        t[0].minNargin = 1;  // it delivers the whole line at once
        t[1] = zem::makeHook("+iocontrol", nullptr);
        t[1].function = reinterpret_cast<zem::AnyFn>(&consoleControlHook);
        t[2] = zem::tableEnd();
        return static_cast<const zem::BuiltinRecord*>(t);
    }();
    return table;
}

void openInstancePlotMemory(OVMemory* m, int64_t id, bool fresh) {
    if (fresh) {
        PlotMemory* pm = plotMemoryOf(m);
        if (m->plotWriteInstance >= 0) closePlotList(m);
        freePlotBlock(pm, id);
        // A fragmented plot memory is compacted when the largest free block
        // holds less than half of the free words.
        int64_t largest = 0;
        largestFreePlotArea(pm, nullptr, &largest);
        int64_t freeWords = 0;
        const double* w = plotBlocks(pm);
        for (int64_t p = 0; p < pm->capacity;) {
            const int64_t length = int64_t(w[p]);
            if (length == 0) break;
            if (length < 0) freeWords += -length;
            p += length < 0 ? -length : length;
        }
        if (largest / 8 < freeWords / 2 && freeWords > pm->capacity / 8 && !pm->compacted) {
            compactPlotMemory(pm);
        }
    }
    openPlotList(m, id, -1, fresh);
}

void closeInstancePlotMemory(OVMemory* m) { closePlotList(m); }

int bindCurrentInstance(OVMemory** memory) {
    OVMemory* m = *memory;
    m->handlerContext = HandlerContext{m, m->currentInstance, 1, {}, 0};
    if (m->currentInstance < 0) return 0;
    OVInstance* r = findInstance(m, m->currentInstance);
    if (r == nullptr) return kOvNonexistentInstance;
    openPlotList(m, m->currentInstance, -1, false);
    const int64_t count = r->gridRows * r->gridCols;
    if (m->currentSubplot < 0 || m->currentSubplot >= count) m->currentSubplot = count - 1;
    m->plotWriteSubplot = m->currentSubplot;
    return 0;
}

int executeCommand(OVMemory** memory, const char* text, int64_t length) {
    forgetPlotRoomWanted();
    if (int rc = bindCurrentInstance(memory)) return rc;
    int code = 0;
    if (gConsole.state == 1) {
        // A null text is the end of input for the waiting program.
        gConsole.state = 2;
        gConsole.line = text;
        gConsole.length = text != nullptr ? length : 0;
        code = zem::kRunSuspended;
    } else {
        gConsole.state = 0;
        code = zem::runCommandLine(engineOf(*memory), text, length, 1);
    }
    return finishCommand(memory, code);
}

int finishCommand(OVMemory** memory, int code) {
    if (code == zem::kRunSuspended) code = resume(memory);
    // A line that was delivered is not kept past its command.
    if (gConsole.state == 2) gConsole.state = 0;
    closeInstancePlotMemory(*memory);
    const int64_t changesBefore = ovMemoryRearrangements();
    if (code == 0 || code == zem::kRunNeedHost || code == zem::kRunDebug) {
        const int deferred = processDeferredUpdates(memory);
        if (code == 0) code = deferred;
    } else {
        zem::unwindFrames(engineOf(*memory), -1);
    }
    // A handler of the deferred updates that overflowed has grown the block
    // (or rearranged it) already: it grows once per overflow. A command that
    // succeeded ends what the areas were known to need.
    if (isOVOverflowCode(code) && ovMemoryRearrangements() == changesBefore) {
        expandOVMemory(memory, code);
    }
    if (code == 0) forgetRoomNeeds();
    (*memory)->handlerContext.isCommand = 0;
    return code;
}

int processDeferredUpdates(OVMemory** memory) {
    constexpr int32_t kWork = kInstRedrawRequested | kInstResizePending | kInstInitPending |
                              kInstRecompile | kInstLanguageChanged;
    if (!anyFlagged(*memory, kWork)) return 0;
    closeInstancePlotMemory(*memory);
    for (int64_t k = 0; k < (*memory)->instanceCount; ++k) {
        OVMemory* m = *memory;
        const int64_t id = instanceRecordId(instanceRecordAt(m, k));
        OVInstance* r = findInstance(m, id);
        if (r->flags & kInstRecompile) {
            r->flags &= ~kInstRecompile;
            if (int rc = compileInstanceFunctions(memory, id)) return rc;
            m = *memory;
            r = findInstance(m, id);
            if (r == nullptr) continue;
        }
        r->flags &= ~kInstInitialising;
        if (r->flags & kInstInitPending) {
            if (int rc = initInstance(memory, id)) return rc;
        } else {
            if (r->flags & kInstResizePending) {
                int64_t start = 0;
                if (findDeclarationSection(m, id, &start) == 0) {
                    int64_t cursor = -1;
                    while (findDeclaration(*memory, id, &cursor, kDeclResize) == 0) {
                        int64_t s = 0;
                        findDeclarationSection(*memory, id, &s);
                        const int64_t relative = cursor - s;
                        HandlerCall call;
                        call.event = kDeclResize;
                        call.name = "resize";
                        if (runHandler(memory, id, cursor, call) != 0) break;
                        if (findDeclarationSection(*memory, id, &s) != 0) break;
                        cursor = s + relative;
                    }
                }
                r = findInstance(*memory, id);
                if (r == nullptr) continue;
                r->flags &= ~kInstResizePending;
                r->flags |= kInstRedrawRequested;
            }
            r = findInstance(*memory, id);
            if (r != nullptr && (r->flags & kInstLanguageChanged)) runLanguageInitHandlers(memory, id);
        }
        r = findInstance(*memory, id);
        if (r != nullptr && (r->flags & kInstRedrawRequested)) {
            if (int rc = redrawInstance(memory, id)) return rc;
        }
    }
    return 0;
}

int runScript(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    if (r->scriptRunning) return kOvNotNow;
    int64_t start = 0;
    if (findDeclarationSection(m, id, &start) != 0) return kOvNonexistentInstance;
    const int64_t script = start + kDeclHeaderWords;
    if (script >= m->declUsed || declKindAt(m, script) != kDeclScript) return kOvUndefElement;
    r->scriptRunning = 1;
    int rc = 0;
    for (;;) {
        m = *memory;
        zem::EngineContext* ctx = engineOf(m);
        zem::unwindFrames(ctx, 0);
        m->handlerContext = HandlerContext{m, id, 1, {}, 0};
        r = findInstance(m, id);
        m->plotWriteSubplot = r->gridRows * r->gridCols - 1;
        // The text is read where it lies: compiling copies nothing into the
        // declarations area.
        int64_t s = 0;
        findDeclarationSection(m, id, &s);
        const DeclText text = readDeclText(m, s + kDeclHeaderWords + 2);
        rc = zem::runCommandLine(ctx, text.bytes, text.length, 1);
        if (rc == zem::kRunSuspended) {
            r = findInstance(*memory, id);
            r->flags = 0;
            rc = resume(memory);
        }
        if (isOVOverflowCode(rc) && expandOVMemory(memory, rc)) continue;
        break;
    }
    m = *memory;
    m->handlerContext = HandlerContext{m, id, 0, {}, 0};
    m->plotWriteSubplot = -1;
    if (rc != 0 && rc != zem::kRunDebug) zem::unwindFrames(engineOf(m), -1);
    r = findInstance(m, id);
    if (r != nullptr) r->scriptRunning = 0;
    return rc;
}

}  // namespace orv
