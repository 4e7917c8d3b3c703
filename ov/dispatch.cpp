// Handler dispatch: declaration look-up with language blocks, make handlers
// and the invalidation of derived variables, running a handler's compiled
// call and assigning its outputs, and the reading of exchanged data.

#include "ov/dispatch.h"

#include <cstdio>
#include <cstring>

#include "builtins/io/dump.h"
#include "builtins/io/fd.h"
#include "builtins/io/numfmt.h"
#include "compiler/run.h"
#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "ov/handler_builtins.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

constexpr int64_t kMakeKind = kDeclMake;

// The instance's section: its header position and the position past it.
bool findSection(OVMemory* m, int64_t instance, int64_t* outStart, int64_t* outEnd) {
    // Both positions are word indexes that hold only while the declarations stay as they are. Code
    // that runs handlers calls this again afterwards and keeps just offsets relative to the start.
    if (findDeclarationSection(m, instance, outStart) != 0) return false;
    *outEnd = declSectionEnd(m, *outStart);
    return true;
}

// Ids 1 to 45 are supplied by the dispatcher rather than held as variables, so the make logic must
// leave them out when it looks for missing inputs.
bool isStandardInput(int64_t id) { return id >= 1 && id <= 45; }
// Variable ids run from -kVariableIdLimit up to kVariableIdLimit - 1. Everything outside that
// range is a constant, so -kVariableIdLimit is still a variable while kVariableIdLimit is not.
bool isConstant(int64_t id) { return id < -kVariableIdLimit || id > kVariableIdLimit - 1; }

}  // namespace

// ---------------------------------------------------------------------------
// Exchanged data

int pushXData(OVMemory** memory, int64_t selector, const uint8_t* text, int64_t length) {
    // One value is pushed on success, chosen by the selector: the type name for kVarXDataType,
    // otherwise the content. Text without the "%OV xdata " header has the type "text" and is its
    // own value. Text with the header is compiled and run to get the value back.
    zem::EngineContext* ctx = engineOf(*memory);
    if (text == nullptr || length < 1) return zem::pushCString(ctx, 0, "");
    static const char kHeader[] = "%OV xdata ";
    const int64_t headerLength = int64_t(sizeof kHeader - 1);
    const char* chars = reinterpret_cast<const char*>(text);
    if (length < headerLength || std::memcmp(chars, kHeader, size_t(headerLength)) != 0) {
        if (selector == kVarXDataType) return zem::pushCString(ctx, -1, "text");
        return zem::pushHostString(ctx, length, chars);
    }
    int64_t p = headerLength;
    // The type is what stands between the quotes, so a first line of %OV xdata "abc" gives abc. A
    // missing closing quote is tolerated: the name then stops at the line break or at the end of
    // the text.
    if (selector == kVarXDataType) {
        if (p < length && chars[p] == '"') ++p;
        int64_t q = p;
        while (q < length && chars[q] != '"' && chars[q] != '\r' && chars[q] != '\n') ++q;
        return zem::pushHostString(ctx, q - p, chars + p);
    }
    // The value: the rest after the header line, as safe code giving one
    // value (the link line is a comment of it).
    while (p < length && chars[p] != '\r' && chars[p] != '\n') ++p;
    while (p < length && (chars[p] == '\r' || chars[p] == '\n')) ++p;
    // Each value takes three units of the descriptor stack. The top is remembered here so that the
    // end can check that exactly one value was added, and can drop whatever a failed run left.
    const int64_t topBefore = ctx->descriptorTop;
    zem::CodePosition saved{};
    zem::saveCodePosition(ctx, &saved);
    // Every exit after this point must call it, or the interrupted code would go on with the
    // position of the temporary code. It captures ctx by reference, so after the run it works on
    // the address fetched again, not on the old one.
    auto restore = [&] {
        zem::restoreCodePosition(ctx, &saved);
        ctx->codePosition.safeCodeActive = 0;
    };
    int64_t count = 0;
    int rc = zem::compileTemporaryCode(ctx, chars + p, length - p, &count);
    if (rc != 0) {
        restore();
        return rc;
    }
    const int64_t frame = ctx->frameIndex;
    // Exchanged data come from anywhere: a function value in them runs
    // sandboxed wherever it is called.
    if (frame >= 0 && zem::currentFrame(ctx)[zem::kFrameSandbox] == 0) {
        // Set only when the frame has no sandbox mode yet, so a mode that is already there is
        // kept.
        zem::currentFrame(ctx)[zem::kFrameSandbox] = zem::kSandboxOn;
    }
    // The data must give one value. Zero expressions or several are refused before anything runs,
    // and the compiled code has to be discarded since no run will consume it.
    if (count != 1) {
        zem::discardTemporaryCode(ctx);
        restore();
        return zem::kErrTooManyArgin;
    }
    // This check comes between compiling and running, so code that isSafeCode refuses is never
    // executed.
    if (!zem::isSafeCode(ctx)) {
        zem::discardTemporaryCode(ctx);
        restore();
        return zem::kErrBadArg;
    }
    // Running code may move the memory block, so ctx is fetched again before it is used, also by
    // restore().
    zem::clearError(ctx);
    rc = zem::runNestedCode(ctx);
    ctx = engineOf(*memory);
    restore();
    // Success needs three things together: no error, the temporary frame gone, and the stack
    // exactly one value higher. An rc of 0 with a different count is still a failure and becomes
    // kErrBadArg below.
    if (rc != 0 || ctx->frameIndex >= frame || ctx->descriptorTop != topBefore + 3) {
        if (frame > 0 && ctx->frameIndex >= frame) zem::unwindFrames(ctx, frame);
        if (ctx->descriptorTop > topBefore) zem::dropValues(ctx, 0, (ctx->descriptorTop - topBefore) / 3);
        // Codes that describe a state of the interpreter, such as suspended or debug, mean nothing
        // to the caller once the frames are unwound, so they turn into kErrBadArg. kRunHalted is
        // passed on unchanged.
        if (rc >= zem::kRunSuspended && rc <= zem::kRunDebug && rc != zem::kRunHalted) return zem::kErrBadArg;
        return rc != 0 ? rc : zem::kErrBadArg;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Make handlers

namespace {

struct Payload {
    int64_t nin, nout, outputs, inputs, code;  // word positions (absolute)
};

// The outputs come before the inputs although nin is stored before nout. For a payload at word 100
// with nin 2 and nout 1, outputs is 102, inputs is 103 and code is 105.
Payload payloadAt(const int64_t* w, int64_t p) {
    Payload h{w[p], w[p + 1], p + 2, 0, 0};
    h.inputs = h.outputs + h.nout;
    h.code = h.inputs + h.nin;
    return h;
}

// An input variable that the undo buffer keeps (not a standard input, not a
// constant).
bool isUndoableInput(const int64_t* undo, int64_t instance, int64_t id) {
    return !isStandardInput(id) && !isConstant(id) && undoSetHasVariable(undo, instance, id);
}

// Whether one of the handler's outputs is marked at level `back`.
bool anyOutputMarked(const int64_t* undo, int64_t instance, int64_t back, const int64_t* w,
                     const Payload& h) {
    for (int64_t k = 0; k < h.nout; ++k)
        if (undoCellIsMarked(undo, instance, back, w[h.outputs + k])) return true;
    return false;
}

int64_t* undoOf(OVMemory** memory) { return undoBufferOf(*memory); }

// Active make handlers of the instance, in declaration order, by the
// positions of their records.
template <typename F>
int forEachMake(OVMemory* m, int64_t instance, F f) {
    // The callback returns true to stop the walk and false to go on. It must not change or move
    // the declarations, because the cursor and the word pointers its callers capture refer to them
    // directly. Running out of records is the normal end and gives 0.
    int64_t cursor = -1;
    for (;;) {
        int rc = findDeclaration(m, instance, &cursor, kMakeKind);
        if (rc == kOvUndefElement) return 0;
        if (rc != 0) return rc;
        if (f(cursor)) return 0;
    }
}

// Marks the empty variables that stand between the handler and its inputs, working backwards
// through the make handlers, and tells whether there were any. Level `back` is 0 for the current
// values and 1 during a drag. A negative payload asks for every variable of the instance. Cells
// that hold a value are not marked, so the search stops at them.
bool markStale(OVMemory** memory, int64_t instance, int64_t payload, int64_t back) {
    int64_t* undo = undoOf(memory);
    clearUndoMarks(undo, instance, back);
    bool marked = false;
    const int64_t* w = declWords(*memory);
    if (payload >= 0) {
        const Payload h = payloadAt(w, payload);
        if (h.nin == 0) return false;
        for (int64_t k = 0; k < h.nin; ++k) {
            const int64_t id = w[h.inputs + k];
            if (!isUndoableInput(undo, instance, id)) continue;
            if (!undoCellHasValue(undo, instance, back, id)) {
                markUndoCell(undo, instance, back, id);
                marked = true;
            }
        }
    } else {
        int64_t count = 0;
        undoVariableCount(undo, instance, &count);
        for (int64_t n = 0; n < count; ++n) {
            int64_t id = 0;
            if (getUndoVariable(undo, instance, n, false, &id) != 0) break;
            if (!undoCellHasValue(undo, instance, back, id)) {
                markUndoCell(undo, instance, back, id);
                marked = true;
            }
        }
    }
    if (!marked) return false;
    OVMemory* m = *memory;
    bool changed = true;
    // Repeated until a pass adds nothing, because a make handler may be declared before the one
    // that needs its output. Suppose C is made from B, B from A, and only A has a value: C is
    // marked first, then B through C's handler, and A stays unmarked. Marked cells are skipped, so
    // the number of passes is bounded.
    while (changed) {
        changed = false;
        forEachMake(m, instance, [&](int64_t record) {
            const Payload h = payloadAt(w, record + 2);
            // A make handler without inputs has nothing further back to look for. Returning false
            // here just moves on to the next record.
            if (h.nin == 0) return false;
            if (!anyOutputMarked(undo, instance, back, w, h)) return false;
            for (int64_t k = 0; k < h.nin; ++k) {
                const int64_t id = w[h.inputs + k];
                if (!isUndoableInput(undo, instance, id)) continue;
                if (!undoCellHasValue(undo, instance, back, id) &&
                    !undoCellIsMarked(undo, instance, back, id)) {
                    markUndoCell(undo, instance, back, id);
                    changed = true;
                }
            }
            return false;
        });
    }
    return true;
}

// After the handler at `payload` assigned its outputs: the variables that
// make handlers derive from them lose their values at the current level.
void invalidateDependents(OVMemory** memory, int64_t instance, int64_t payload) {
    // Works forwards, the opposite of markStale: from the assigned variables to the outputs of
    // handlers that read them, then on to what depends on those. Marking a cell releases its
    // value, so this really discards data and does not just take notes.
    OVMemory* m = *memory;
    int64_t* undo = undoOf(memory);
    const int64_t* w = declWords(m);
    const Payload assigned = payloadAt(w, payload);
    auto isAssigned = [&](int64_t id) {
        for (int64_t k = 0; k < assigned.nout; ++k) {
            if (w[assigned.outputs + k] == id) return true;
        }
        return false;
    };
    clearUndoMarks(undo, instance, 0);
    bool marked = false;
    forEachMake(m, instance, [&](int64_t record) {
        const Payload h = payloadAt(w, record + 2);
        bool reads = false;
        for (int64_t k = 0; k < h.nin && !reads; ++k) reads = isAssigned(w[h.inputs + k]);
        if (!reads) return false;
        for (int64_t k = 0; k < h.nout; ++k) {
            const int64_t id = w[h.outputs + k];
            // A variable the handler has just assigned itself keeps its new value in this first
            // step, even when a make handler could also derive it.
            if (isAssigned(id) || !undoSetHasVariable(undo, instance, id)) continue;
            if (!undoCellIsMarked(undo, instance, 0, id)) {
                markUndoCell(undo, instance, 0, id);
                marked = true;
            }
        }
        return false;
    });
    if (!marked) return;
    // Carries the loss along the chain. If the handler assigned A, with B made from A and C made
    // from B, the first step marks B and this loop marks C. Both are empty afterwards, and a later
    // handler reading C makes markStale ask for B and C again.
    bool changed = true;
    while (changed) {
        changed = false;
        forEachMake(m, instance, [&](int64_t record) {
            const Payload h = payloadAt(w, record + 2);
            bool reads = false;
            for (int64_t k = 0; k < h.nin && !reads; ++k) {
                const int64_t id = w[h.inputs + k];
                reads = isUndoableInput(undo, instance, id) &&
                        undoCellIsMarked(undo, instance, 0, id);
            }
            if (!reads) return false;
            for (int64_t k = 0; k < h.nout; ++k) {
                const int64_t id = w[h.outputs + k];
                if (!undoSetHasVariable(undo, instance, id)) continue;
                if (!undoCellIsMarked(undo, instance, 0, id)) {
                    markUndoCell(undo, instance, 0, id);
                    changed = true;
                }
            }
            return false;
        });
    }
    // Every marked cell becomes empty (its value was released when it was
    // marked): its make handler runs again when a later handler needs it.
    clearUndoMarks(undo, instance, 0);
}

}  // namespace

int runMakeHandlers(OVMemory** memory, int64_t instance, int64_t recordPosition, bool drag,
                    bool retry) {
    int64_t start = 0, end = 0;
    if (!findSection(*memory, instance, &start, &end)) return kOvNonexistentInstance;
    // Stays -1 for a negative position or a record without a handler payload, which makes
    // makeHandlersFor fill all variables of the instance instead of the inputs of one handler.
    int64_t payloadOffset = -1;
    if (recordPosition >= 0) {
        const int64_t payload = handlerPayloadOffset(*memory, recordPosition);
        if (payload >= 0) payloadOffset = payload - start;
    }
    return makeHandlersFor(memory, instance, payloadOffset, drag, retry);
}

// Runs one make handler per pass and then works out from scratch what is still missing. This is
// needed because a run can fill several variables and can move the block. With A set, B made from
// A and C made from B, a handler reading C gets B's handler in the first pass, C's in the second,
// and a third pass finds nothing left.
int makeHandlersFor(OVMemory** memory, int64_t instance, int64_t payloadOffset, bool drag,
                    bool retry) {
    int64_t start = 0, end = 0;
    const int64_t back = drag ? 1 : 0;
    // The handler's payload is kept relative to its section and found again
    // each pass.
    for (;;) {
        if (!findSection(*memory, instance, &start, &end)) return kOvNonexistentInstance;
        const int64_t payload = payloadOffset >= 0 ? start + payloadOffset : -1;
        if (!markStale(memory, instance, payload, back)) return 0;
        int64_t toRun = -1;
        OVMemory* m = *memory;
        const int64_t* w = declWords(m);
        int64_t* undo = undoOf(memory);
        forEachMake(m, instance, [&](int64_t record) {
            const Payload h = payloadAt(w, record + 2);
            // A candidate must produce something that is needed and have all its undoable inputs
            // filled. The first one in declaration order wins, so when two handlers can make the
            // same variable, their order in the OV file decides.
            if (!anyOutputMarked(undo, instance, back, w, h)) return false;
            for (int64_t k = 0; k < h.nin; ++k) {
                const int64_t id = w[h.inputs + k];
                if (!isUndoableInput(undo, instance, id)) continue;
                if (!undoCellHasValue(undo, instance, back, id)) return false;
            }
            toRun = record;
            return true;
        });
        // Variables are still empty but no make handler can run for them. This is not an error:
        // the caller goes on and its handler is run with those variables empty.
        if (toRun < 0) {
            clearUndoMarks(undoOf(memory), instance, back);
            return 0;
        }
        // The marks only served to choose the handler. They are cleared before it runs, because it
        // writes its outputs into the same cells.
        clearUndoMarks(undoOf(memory), instance, back);
        HandlerCall call;
        call.drag = drag;
        call.retry = retry;
        call.nested = true;
        call.event = kMakeKind;
        call.name = "make";
        // The 2 skips the kind and length words of the record. The call is nested, so it neither
        // looks for make handlers of its own nor invalidates what depends on its outputs.
        if (int rc = runHandlerPayload(memory, instance, toRun + 2 - start, call)) return rc;
    }
}

// ---------------------------------------------------------------------------
// runHandler

namespace {

// The references are entries of clockStride bytes each, hence the byte arithmetic. Without a clock
// the result is 0, so callers that depend on elapsed time check the callback first.
double clockSeconds(OVMemory* m, int64_t reference, bool restart) {
    if (m->clockCallback == nullptr || m->clockRefs == nullptr) return 0;
    char* base = reinterpret_cast<char*>(m->clockRefs);
    return m->clockCallback(base + reference * m->clockStride, 0, restart ? 1 : 0, m->clockArg);
}

void hideProgress(OVMemory* m) {
    // progressNextTime starts at 0.5 and moves past it only when progress has been shown, so a
    // value above 0.5 means there is something to hide.
    if (m->progress != nullptr && m->progressNextTime > 0.5) m->progress(0, 0, -1, m->progressData);
}

const char* lineEndOf(OVMemory* m) {
    return m->lineEnd == 0 ? "\r" : (m->lineEnd == 1 ? "\n" : "\r\n");
}

// The export buffer while the outputs are written.
struct ExportBuffer {
    uint8_t* data = nullptr;
    int64_t size = 0;
    int64_t used = 0;
    bool present = false;
    // All or nothing: a piece that does not fit leaves the buffer untouched. Comparing with the
    // room left avoids adding n to used, which could overflow.
    bool append(const char* bytes, int64_t n) {
        if (n > size - used) return false;
        std::memcpy(data + used, bytes, size_t(n));
        used += n;
        return true;
    }
};

// _xdata: the value on top written into the buffer (consumed on success).
int writeExportData(OVMemory** memory, ExportBuffer* b, bool typeFollows) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    const char* eol = lineEndOf(m);
    const int64_t eolLength = int64_t(std::strlen(eol));
    // Plain content is written only when no type output follows and the buffer is still empty.
    // With a type header in front, pushXData will compile the content, so it must then be source
    // text of the value.
    if (b->used == 0 && !typeFollows) {
        if (zem::isChar(ctx, 0)) {
            uint16_t* chars = nullptr;
            int64_t n = 0;
            if (int rc = zem::getWideString(ctx, 0, &chars, &n)) return rc;
            if (n > b->size - b->used) return kOvExhaustedRsrc;
            // Only the low byte of each UTF-16 unit is kept, so 0x20AC is written as 0xAC.
            for (int64_t k = 0; k < n; ++k) b->data[b->used++] = uint8_t(chars[k] & 0xFF);
            zem::popValue(ctx);
            return 0;
        }
        int64_t rows = 0, columns = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im) != 0) return zem::kErrWrongType;
        for (int64_t i = 0; i < rows; ++i) {
            for (int64_t j = 0; j < columns; ++j) {
                if (b->size - b->used < 50) return kOvExhaustedRsrc;
                char text[64];
                int64_t length = 0;
                zem::formatDouble(text, &length, re[i * columns + j], 15, 'g', 0, 0, 0, 0, 0, 0, 0,
                                  int64_t(sizeof text));
                if (j > 0 && !b->append("\t", 1)) return kOvExhaustedRsrc;
                if (!b->append(text, length)) return kOvExhaustedRsrc;
            }
            if (!b->append(eol, eolLength)) return kOvExhaustedRsrc;
        }
        zem::popValue(ctx);
        return 0;
    }
    // Source text of the value: dumped as UTF-16 into the data stack's free
    // room, then turned into output bytes with the line-end setting.
    zem::Word* room = nullptr;
    int64_t roomBytes = 0;
    // The free data space is borrowed without being reserved, so nothing may be pushed between the
    // dump and the encoding. Its size is in bytes, and half of that is the number of UTF-16 units.
    zem::getFreeDataSpace(ctx, &roomBytes, &room);
    uint16_t* wide = reinterpret_cast<uint16_t*>(room);
    const int64_t capacity = roomBytes / 2;
    int64_t position = 0;
    int rc = zem::dumpValue(ctx, wide, capacity, &position, -1, nullptr, 0, 0, zem::kDumpExact);
    // Too little room for the dump is reported with the same code as a full export buffer, which
    // is the code the callers check when they decide on growing the block.
    if (rc == zem::kErrDataOverflow) return kOvExhaustedRsrc;
    if (rc != 0) return rc;
    int64_t written = 0;
    if (!zem::encodeOutputText(ctx, int(m->lineEnd), wide, position, b->data + b->used,
                               b->size - b->used, &written)) {
        return kOvExhaustedRsrc;
    }
    b->used += written;
    // The final line end is optional: it is left out when fewer than two bytes remain, and the
    // export still succeeds.
    if (b->size - b->used >= 2) b->append(eol, eolLength);
    return 0;
}

// _xdatatype: the header line (and the link line) put before the content.
int writeExportType(OVMemory** memory, ExportBuffer* b, int64_t instance, int64_t exportIndex) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    char type[256];
    int64_t n = 0;
    if (int rc = zem::getByteString(ctx, 0, type, int64_t(sizeof type), &n)) return rc;
    // The reader ends the type at the first double quote, so quotes inside it become single quotes
    // to keep the header readable.
    for (int64_t k = 0; k < n; ++k) {
        if (type[k] == '"') type[k] = '\'';
    }
    const char* eol = lineEndOf(m);
    // The longest header is 11 + 256 + 1 + 2 bytes for the type line and 14 + 2 for the link line,
    // 286 in all, so put() needs no check of its own. Longer fixed text or a larger type array
    // would need this size raised.
    char header[400];
    int64_t h = 0;
    auto put = [&](const char* s, int64_t len) {
        std::memcpy(header + h, s, size_t(len));
        h += len;
    };
    put("%OV xdata \"", 11);
    put(type, n);
    put("\"", 1);
    put(eol, int64_t(std::strlen(eol)));
    // With instance 3 and export 12 the line reads %OV link 03 12. A negative index leaves the
    // line out.
    if (exportIndex >= 0) {
        // Tens and units as characters.
        const char link[] = {'%', 'O', 'V', ' ', 'l', 'i', 'n', 'k', ' ',
                             char('0' + instance / 10), char('0' + instance % 10), ' ',
                             char('0' + exportIndex / 10), char('0' + exportIndex % 10)};
        put(link, int64_t(sizeof link));
        put(eol, int64_t(std::strlen(eol)));
    }
    if (h > b->size - b->used) return kOvExhaustedRsrc;
    // The content was written by an earlier output, so it is shifted up to make room in front. The
    // two ranges overlap, which is why this must be memmove and not memcpy.
    std::memmove(b->data + h, b->data, size_t(b->used));
    std::memcpy(b->data, header, size_t(h));
    b->used += h;
    zem::popValue(ctx);
    return 0;
}

// Assigns the outputs (nout values on the stack, the first on top).
int assignOutputs(OVMemory** memory, int64_t instance, int64_t payloadOffset, const HandlerCall& c) {
    // Takes the values off the stack in output order. Each case must use up exactly one value when
    // it succeeds, because `left` counts on that: after an error, the failing value and those
    // below it are dropped together at the end.
    int64_t start = 0, end = 0;
    if (!findSection(*memory, instance, &start, &end)) return kOvNonexistentInstance;
    const int64_t payload = start + payloadOffset;
    const Payload h = payloadAt(declWords(*memory), payload);
    ExportBuffer buffer;
    SuspendedPlotList suspended{-1, -1};
    bool scratch = false;
    const bool exporting = c.outLength != nullptr && (c.buffer != nullptr || c.exportToPlotScratch);
    if (exporting) {
        // The buffer is located now, not before the handler ran: the block
        // may have grown or moved meanwhile.
        if (c.exportToPlotScratch) {
            double* area = nullptr;
            int64_t bytes = 0;
            suspended = beginPlotScratch(*memory, &area, &bytes);
            scratch = true;
            buffer.data = reinterpret_cast<uint8_t*>(area);
            buffer.size = bytes > 0 ? bytes : 0;
        } else {
            buffer.data = c.buffer;
            buffer.size = c.size;
        }
        buffer.present = buffer.data != nullptr;
        *c.outLength = 0;
    }
    int rc = 0;
    int64_t left = h.nout;
    for (int64_t k = 0; k < h.nout && rc == 0; ++k) {
        // Fetched again for every output, since storing the previous one may have moved the block.
        const int64_t* w = declWords(*memory);
        const int64_t id = w[h.outputs + k];
        const bool typeFollows = k + 1 < h.nout && w[h.outputs + k + 1] == kVarXDataType;
        zem::EngineContext* ctx = engineOf(*memory);
        switch (id) {
            case kVarParam:
                rc = storeSubplotParam(memory, instance, c.subplot);
                break;
            case kVarXData:
                if (buffer.present) {
                    rc = writeExportData(memory, &buffer, typeFollows);
                } else {
                    zem::popValue(ctx);
                }
                break;
            case kVarXDataType:
                if (buffer.present) {
                    rc = writeExportType(memory, &buffer, instance, c.exportIndex);
                } else {
                    zem::popValue(ctx);
                }
                break;
            case kVarMsg: {
                uint8_t* bytes = nullptr;
                int64_t length = 0;
                rc = zem::encodeCharArg(ctx, 0, 1, &bytes, &length);
                if (rc == 0) {
                    showStatusText(*memory, instance, reinterpret_cast<const char*>(bytes), length);
                    zem::popValue(ctx);
                }
                break;
            }
            case kVarCursor: {
                uint8_t truth = 0;
                rc = zem::getBoolean(ctx, 0, &truth);
                if (rc == 0) {
                    (*memory)->hoverCursor = truth;
                    zem::popValue(ctx);
                }
                break;
            }
            case kVarIdleRate:
            case kVarIdleAmount: {
                int64_t rows = 0, columns = 0;
                double* re = nullptr;
                double* im = nullptr;
                rc = zem::getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im);
                if (rc != 0) {
                    rc = zem::kErrWrongType;
                    break;
                }
                // An empty rate changes nothing.
                if (rows * columns > 0) {
                    OVInstance* r = findInstance(*memory, instance);
                    if (r != nullptr) {
                        r->idleRateMode = id == kVarIdleRate ? 1 : 2;
                        r->idleNext = re[0];
                    }
                }
                zem::popValue(ctx);
                break;
            }
            default: {
                // A make handler run for a drag stores its results at level 1, the level where
                // markStale found them missing. All other calls pass -1.
                const int64_t back = c.nested && c.drag ? 1 : -1;
                rc = writeVariable(memory, instance, back, id, 0);
                if (rc == 0) zem::popValue(engineOf(*memory));
                break;
            }
        }
        if (rc == 0) --left;
    }
    if (left > 0) zem::dropValues(engineOf(*memory), 0, left);
    if (exporting) {
        // The length was set to 0 at the start and is filled in only here, so after a failure the
        // caller sees no exported data, even if part of it was written.
        if (rc == 0) *c.outLength = buffer.used;
        if (scratch) {
            // The exported bytes lie in free plot memory: the caller reads
            // them before plot memory changes again. The open list comes
            // back after them.
            endPlotScratch(*memory, suspended);
        }
    }
    // Make handlers are left out: their outputs are themselves derived values, and invalidating
    // after each one would undo the work of makeHandlersFor. The section is looked up again
    // because the assignments may have moved it.
    if (rc == 0 && !c.nested && h.nout > 0) {
        int64_t s = 0, e = 0;
        if (findSection(*memory, instance, &s, &e)) invalidateDependents(memory, instance, s + payloadOffset);
    }
    return rc;
}

// Writes the debugger's stop report for a handler and leaves every frame.
void reportDebuggerStop(zem::EngineContext* ctx) {
    static const char kStep[] = "Cannot step in OV handlers.";
    static const char kLocals[] = "Local variables:";
    zem::writeToFd(ctx, 2, kStep, int64_t(sizeof kStep - 1));
    zem::writeNewlineToFd(ctx, 2);
    zem::writeToFd(ctx, 2, kLocals, int64_t(sizeof kLocals - 1));
    zem::writeNewlineToFd(ctx, 2);
    // Buffering is on only while the variables are dumped and must be switched off again, so that
    // later error text appears at once.
    zem::setFdBuffering(ctx, 2, 1);
    zem::dumpFrameVariables(ctx, zem::kDumpExact);
    zem::setFdBuffering(ctx, 2, 0);
    zem::unwindFrames(ctx, 0);
}

}  // namespace

int runHandler(OVMemory** memory, int64_t instance, int64_t recordPosition, HandlerCall c) {
    int64_t start = 0, end = 0;
    if (!findSection(*memory, instance, &start, &end)) return kOvNonexistentInstance;
    // The position is turned into an offset from the section start, because the make handlers that
    // run first may move the block before this record is used.
    const int64_t payload = handlerPayloadOffset(*memory, recordPosition);
    if (payload < 0) return kOvUndefElement;
    return runHandlerPayload(memory, instance, payload - start, c);
}

int runHandlerPayload(OVMemory** memory, int64_t instance, int64_t payloadOffset, HandlerCall c) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, instance);
    if (r == nullptr) return kOvNonexistentInstance;
    const int64_t e = c.event;
    // The byte tells the layout builtins that a figure event's handler is
    // running: it returns to its value when the handler ends, so that a
    // typed command after a draw may change the layout.
    const uint8_t figureEventBefore = r->figureEventRunning;
    // The event numbers are declaration kinds. Those from 31 to 33 and 36 to 42 set the flag, the
    // ones listed next clear it. Others, such as 21 for make, leave it alone, so a make handler
    // sees the setting of the handler it runs for.
    if ((e >= 31 && e <= 33) || (e >= 36 && e <= 42)) {
        r->figureEventRunning = 1;
    } else if ((e >= 8 && e <= 15) || e == 19 || e == 20 || e == 22 || e == 24 || e == 34 ||
               e == 35 || (e >= 43 && e <= 46) || e == 54) {
        r->figureEventRunning = 0;
    }
    // A handler that starts while no code runs may grow the block after an
    // overflow; one started from inside running code must not move it.
    const bool mayGrow = engineOf(m)->interpreterActive == 0;
    // The instance is looked up again because the handler may have moved the block or removed the
    // instance. Every return after the flag was changed must go through this.
    auto restoreFigureEvent = [&] {
        if (OVInstance* ended = findInstance(*memory, instance)) ended->figureEventRunning = figureEventBefore;
    };
    int64_t start = 0, end = 0;
    if (!findSection(m, instance, &start, &end)) {
        restoreFigureEvent();
        return kOvNonexistentInstance;
    }
    bool progressShown = false;
    if (!c.nested) {
        if (m->progress != nullptr && m->clockCallback != nullptr) {
            clockSeconds(m, 2, true);
            m->progressNextTime = 0.5;
            r->progressValue = -1;
        }
        int rc = makeHandlersFor(memory, instance, payloadOffset, c.drag, c.retry);
        while (isOVOverflowCode(rc) && expandOVMemory(memory, rc)) {
            rc = makeHandlersFor(memory, instance, payloadOffset, c.drag, c.retry);
        }
        m = *memory;
        hideProgress(m);
        // Only one outer handler runs at a time: a second one ends with kOvCancelled.
        // handlerRunning is set after the make handlers, and from there on control must reach the
        // end of the function, where it is cleared.
        if (rc != 0 || m->handlerRunning) {
            restoreFigureEvent();
            return rc != 0 ? rc : kOvCancelled;
        }
        m->handlerRunning = 1;
    }
    const int64_t savedLength = m->plotWriteLength;
    int rc = 0;
    // The body normally runs once. It repeats only through the `continue` statements, after an
    // overflow has made the block grow, and so fetches every pointer and position again at the
    // top.
    for (;;) {
        m = *memory;
        zem::EngineContext* ctx = engineOf(m);
        if (!findSection(m, instance, &start, &end)) {
            rc = kOvNonexistentInstance;
            break;
        }
        const int64_t library = declWords(m)[start + 3];
        // Puts the plot list back to its length before the handler, so that a repeated draw does
        // not add its elements after those of the attempt that overflowed.
        m->plotWriteLength = savedLength;
        m->handlerContext = HandlerContext{m, instance, 0, {}, 0};
        m->plotWriteSubplot = c.subplot;
        m->hitRecord.event = e;
        m->hitRecord.key = uint16_t(c.key);
        m->hitRecord.descriptor = c.descriptor;
        // The same buffer fields serve both directions. Without outLength they are data given to
        // the handler; with outLength they are room for its export, which the handler must not see
        // as input.
        m->hitRecord.dataBuffer = c.outLength == nullptr ? c.buffer : nullptr;
        m->hitRecord.dataLength = c.outLength == nullptr ? c.size : 0;
        m->keepOnCancel = 0;
        r = findInstance(m, instance);
        if (r == nullptr) {
            rc = kOvNonexistentInstance;
            break;
        }
        // During a drag the inputs come from the previous level, the same level 1 for which the
        // make handlers were run.
        r->inputsFromPreviousLevel = c.drag ? 1 : 0;
        const bool sandboxed = r->sandboxed != 0;
        const Payload h = payloadAt(declWords(m), start + payloadOffset);
        const int64_t topBefore = ctx->descriptorTop;
        rc = zem::pushValueRecord(ctx, declWords(m) + h.code);
        if (rc == 0) {
            const int64_t frameBefore = ctx->frameIndex;
            rc = zem::feval(ctx, 0, library, 1, h.nout, 0);
            // A changed frame index means that feval entered a function that still has to be
            // executed. Only then is there a new frame to sandbox; otherwise the current frame
            // belongs to someone else. An rc of 0 in this case is turned into kRunSuspended so
            // that the loop below runs the function.
            if ((rc == 0 || rc == zem::kRunSuspended) && ctx->frameIndex != frameBefore && sandboxed) {
                zem::currentFrame(ctx)[zem::kFrameSandbox] = zem::kSandboxHandler;
            }
            if (rc == 0 && ctx->frameIndex != frameBefore) rc = zem::kRunSuspended;
            if (rc != 0 && rc != zem::kRunSuspended) {
                zem::reportErrorWithTraceback(ctx, rc);
            }
        }
        // The interpreter gives back control after a number of slices, which is when an abort can
        // be noticed and progress shown. After an abort rc stays kRunSuspended, so the code below
        // treats the call as failed and unwinds it.
        while (rc == zem::kRunSuspended) {
            rc = zem::runInterpreter(engineOf(*memory), zem::kHostPollingSlices);
            m = *memory;
            if (m->abortCheck != nullptr && m->abortCheck(m->abortCheckData)) {
                if (rc == zem::kRunSuspended) {
                    zem::EngineContext* c2 = engineOf(m);
                    zem::recordErrorLocation(c2, zem::kRunSuspended, -1);
                    zem::reportError(c2, zem::kRunSuspended, 1);
                }
                break;
            }
            if (m->progress != nullptr && m->clockCallback != nullptr) {
                const double elapsed = clockSeconds(m, 2, false);
                // Nothing appears for the first 0.5 seconds, then updates are at least 0.1 seconds
                // apart: one shown at 0.62 sets the next to 0.72.
                if (elapsed >= m->progressNextTime) {
                    const OVInstance* inst = findInstance(m, instance);
                    m->progress(1, elapsed, inst != nullptr ? inst->progressValue : -1, m->progressData);
                    m->progressNextTime = elapsed + 0.1;
                    progressShown = true;
                }
            }
        }
        m = *memory;
        ctx = engineOf(m);
        if (rc == zem::kRunDebug) {
            reportDebuggerStop(ctx);
        } else if (rc == kOvCancelled) {
            // A cancelled handler ends without a message; other errors name the handler on
            // descriptor 2 before the frames go.
            zem::unwindFrames(ctx, -1);
        } else if (rc != 0) {
            if (c.name != nullptr) {
                char text[64];
                const int n = std::snprintf(text, sizeof text, "in %s handler", c.name);
                zem::writeToFd(ctx, 2, text, n);
                zem::writeNewlineToFd(ctx, 2);
            }
            zem::unwindFrames(ctx, -1);
        }
        if (c.recordDrag) m->lastHandlerSubplot = m->dragSubplot;
        if (rc != 0) {
            // Values the failed call left above the stack as it was go too.
            if (ctx->descriptorTop > topBefore) zem::dropValues(ctx, 0, (ctx->descriptorTop - topBefore) / 3);
            // A failed handler that should have set the cursor must not leave the hover state of
            // an earlier call, so it is reset.
            bool hasCursor = false;
            int64_t s2 = 0, e2 = 0;
            if (findSection(m, instance, &s2, &e2)) {
                const Payload hp = payloadAt(declWords(m), s2 + payloadOffset);
                for (int64_t k = 0; k < hp.nout; ++k) hasCursor |= declWords(m)[hp.outputs + k] == kVarCursor;
            }
            if (hasCursor) m->hoverCursor = 0;
            // With keepOnCancel the cancellation counts as success, but the loop still ends here,
            // so no outputs are assigned.
            if (rc == kOvCancelled && m->keepOnCancel) rc = 0;
            if (c.retry && isOVOverflowCode(rc) && expandOVMemory(memory, rc)) continue;
            break;
        }
        // The outputs: nout values, the first on top.
        const int64_t produced = (ctx->descriptorTop - topBefore) / 3;
        if (produced < h.nout) {
            if (produced > 0) zem::dropValues(ctx, 0, produced);
            rc = zem::kErrTooFewArgout;
            break;
        }
        // The surplus lies under the wanted values. With nout 2 and three values produced, the top
        // two stay and the one below them is removed.
        if (produced > h.nout) zem::dropValues(ctx, h.nout, produced - h.nout);
        rc = assignOutputs(memory, instance, payloadOffset, c);
        // An overflow while storing outputs repeats the whole handler, not just the assignment,
        // because its values are already off the stack.
        if (c.retry && isOVOverflowCode(rc) && expandOVMemory(memory, rc)) continue;
        break;
    }
    restoreFigureEvent();
    m = *memory;
    // Resetting the context after a nested call does no harm to the outer one, which sets its own
    // only after its make handlers are done.
    m->handlerContext = HandlerContext{m, -1, 0, {}, 0};
    m->plotWriteSubplot = -1;
    m->hitRecord.event = 0;
    if (!c.nested) {
        m->handlerRunning = 0;
        if (progressShown && m->progress != nullptr) m->progress(0, 0, -1, m->progressData);
        // Whatever the handler, an overflow grows the block for the next
        // event; only handlers run with the retry flag run again, above.
        if (!c.retry && mayGrow && isOVOverflowCode(rc)) expandOVMemory(memory, rc);
    }
    return rc;
}

}  // namespace orv
