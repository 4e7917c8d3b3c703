// The OV-file builtins of the application library "!Orvaline": the
// "+readlib" hook that serves an open OV file's function block as the
// library "_OV_<name>", `ovload` (a new instance with a window from OV-file
// text) and `ovvariables` (an instance's variables as a structure).

#include <cstdio>
#include <cstring>

#include "builtins/io/dump.h"
#include "compiler/functions.h"
#include "compiler/sources.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "figures/plot_memory.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/ov_errors.h"
#include "ov/ovfile.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

HandlerContext* contextOf(intptr_t data) { return reinterpret_cast<HandlerContext*>(data); }

// The address of the variable that holds the block's address (the engine's
// owner callback data): operations that may grow the block take it.
OVMemory** memoryRef(zem::EngineContext* ctx) {
    return reinterpret_cast<OVMemory**>(ctx->transferTarget);
}

bool frameSandboxed(zem::EngineContext* ctx) {
    const zem::Word* frame = ctx->frameIndex >= 0 ? zem::currentFrame(ctx) : nullptr;
    return frame != nullptr && frame[zem::kFrameSandbox] != 0;
}

// The instance whose library has the name, the first in record order; -1
// when none. Instances are found by their library rather than by their
// name, which the library name shortens and changes.
int64_t findInstanceByLibrary(OVMemory* m, const char* name) {
    zem::EngineContext* eng = engineOf(m);
    const int64_t length = int64_t(std::strlen(name));
    for (int64_t i = 0; i < m->instanceCount; ++i) {
        const int64_t id = instanceRecordId(instanceRecordAt(m, i));
        const int64_t library = getInstanceLibrary(m, id);
        if (library <= 0) continue;
        const zem::FunctionEntry* e = zem::getFunctionEntry(eng, library);
        if (e == nullptr || e->kindName != zem::kEntryLibrary) continue;
        const char* text = nullptr;
        int64_t textLength = 0;
        if (zem::getNameText(eng, e->library, &text, &textLength) != 0) continue;
        if (textLength == length && std::memcmp(text, name, size_t(length)) == 0) return id;
    }
    return -1;
}

int readOVLibrary(zem::EngineContext* ctx, const char* name, const char* extension, const char*,
                  char* destination, int64_t capacity, int64_t* outLength, int64_t startOffset,
                  int64_t* outFirstLine, uint8_t* outSandboxed, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr || name == nullptr || extension == nullptr) {
        return zem::kErrFileNotFound;
    }
    if (extension[0] == '.') ++extension;
    // The library extension, told from the help extension by its first letter.
    const char* own = ctx->libraryExtension != nullptr ? ctx->libraryExtension : "zmk";
    if (own[0] == '.') ++own;
    if (extension[0] != own[0] || std::strncmp(name, "_OV_", 4) != 0) return zem::kErrFileNotFound;
    OVMemory* m = hc->memory;
    int64_t id = findInstanceByLibrary(m, name);
    if (id < 0) id = findInstanceByName(m, name + 4, -1);
    if (id < 0) return zem::kErrFileNotFound;
    if (outLength) *outLength = 0;
    if (outFirstLine) *outFirstLine = 0;
    if (outSandboxed) *outSandboxed = isInstanceSandboxed(m, id) ? 1 : 0;
    int64_t cursor = -1;
    while (findDeclaration(m, id, &cursor, kDeclKeptSource) == 0) {
        const int64_t* w = declWords(m);
        const int64_t start = w[cursor + 2], length = w[cursor + 3];
        if (length < 0) continue;
        const char* block = reinterpret_cast<const char*>(w + cursor + 6) + start;
        const int64_t offset = startOffset > 0 ? startOffset : 0;
        const int64_t count = length > offset ? length - offset : 0;
        if (destination != nullptr) {
            int64_t have = outLength ? *outLength : 0;
            int64_t n = capacity - have < count ? capacity - have : count;
            if (n < 0) n = 0;
            if (n > 0) std::memcpy(destination + have, block + offset, size_t(n));
            if (outLength) *outLength = have + n;
        } else if (outLength) {
            *outLength += count;
        }
        if (outFirstLine) *outFirstLine = w[cursor + 4];
        return 0;
    }
    return 0;
}

// The data text of a structure: "name = dump;" for each field, as bytes in
// a char row pushed on the stack. *outBytes and *outLength describe it.
int pushStructDataText(zem::EngineContext* ctx, OVMemory* m, int64_t depth, const uint8_t** outBytes,
                       int64_t* outLength) {
    // UTF-16 dumps go to the largest free plot block first (nothing else
    // uses plot memory meanwhile), then become bytes in a char row.
    double* scratch = nullptr;
    int64_t scratchBytes = 0;
    largestFreePlotArea(plotMemoryOf(m), &scratch, &scratchBytes);
    if (scratch == nullptr || scratchBytes < 16) return kOvExhaustedRsrc;
    uint16_t* units = reinterpret_cast<uint16_t*>(scratch);
    const int64_t capacity = scratchBytes / 2;
    int64_t position = 0;
    int64_t fields = 0;
    {
        zem::Word* first = nullptr;
        if (int rc = zem::getListItems(ctx, depth, &fields, &first)) return rc;
    }
    for (int64_t k = 0; k < fields; ++k) {
        int64_t nameId = 0;
        if (zem::getFieldNameId(ctx, depth, k + 1, &nameId) != 0 || nameId == 0) return zem::kErrInvalidKey;
        const char* fieldName = nullptr;
        int64_t nameLength = 0;
        if (int rc = zem::getNameText(ctx, nameId, &fieldName, &nameLength)) return rc;
        if (int rc = zem::getStructField(ctx, depth, nameId)) return rc;
        char nameCopy[zem::kMaxNameLength + 1];
        const int64_t nl = nameLength < zem::kMaxNameLength ? nameLength : zem::kMaxNameLength;
        std::memcpy(nameCopy, fieldName, size_t(nl));
        nameCopy[nl] = '\0';
        const int rc = zem::dumpValue(ctx, units, capacity, &position, -1, nameCopy, nl, 0,
                                      zem::kDumpExact);
        if (rc != 0) {
            zem::popValue(ctx);
            return rc == zem::kErrDataOverflow ? kOvExhaustedRsrc : rc;
        }
    }
    int64_t room = position * 4 + 8;
    uint8_t* bytes = nullptr;
    if (int rc = zem::pushByteBuffer(ctx, &room, &bytes)) return rc;
    int64_t written = 0;
    if (!zem::encodeOutputText(ctx, 1, units, position, bytes, room, &written)) {
        zem::popValue(ctx);
        return zem::kErrDataOverflow;
    }
    *outBytes = bytes;
    *outLength = written;
    return 0;
}

// ovload(text [, data]) -> id
int ovloadBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    OVMemory** memory = memoryRef(ctx);
    if (!zem::isChar(ctx, nargin - 1) || (nargin == 2 && !zem::isStruct(ctx, 0))) {
        return zem::kErrWrongType47;
    }
    if ((*memory)->createWindow == nullptr) return kOvCreateFigureUnsupported;
    const bool sandboxed = frameSandboxed(ctx);
    const int64_t before = ctx->descriptorTop;
    // The text as bytes in a char row of its own.
    uint16_t* chars = nullptr;
    int64_t units = 0;
    if (int rc = zem::getWideString(ctx, nargin - 1, &chars, &units)) return rc;
    int64_t room = units * 4 + 8;
    uint8_t* textBytes = nullptr;
    if (int rc = zem::pushByteBuffer(ctx, &room, &textBytes)) return rc;
    zem::getWideString(ctx, nargin, &chars, &units);
    int64_t textLength = 0;
    if (!zem::encodeChars(ctx, chars, units, 0, textBytes, room, &textLength)) {
        zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
        return zem::kErrDataOverflow;
    }
    const uint8_t* dataBytes = nullptr;
    int64_t dataLength = 0;
    if (nargin == 2) {
        if (int rc = pushStructDataText(ctx, *memory, 1, &dataBytes, &dataLength)) {
            zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
            return rc;
        }
        // The text row moved by nothing: values above it were pushed after it.
    }
    int64_t id = -1;
    int rc = parseOVFile(memory, &id, nullptr, 0, nullptr, reinterpret_cast<const char*>(textBytes),
                         textLength, reinterpret_cast<const char*>(dataBytes), dataLength, true);
    ctx = engineOf(*memory);
    zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
    if (rc != 0) return rc;
    OVMemory* m = *memory;
    // Code run in a sandbox makes a sandboxed instance: its handlers and
    // functions never run with more rights than the code that made it.
    if (sandboxed) setInstanceSandbox(m, id, true);
    findInstance(m, id)->flags |= kInstInitialising;
    const intptr_t window = m->createWindow(memory, id, m->windowData);
    m = *memory;
    if (window == 0) {
        removeDeclarationSection(m, id);
        deleteInstance(memory, id);
        return kOvCannotCreateFigure;
    }
    findInstance(*memory, id)->hostWindow = reinterpret_cast<void*>(window);
    if ((*memory)->windowRequest != nullptr && getInstanceText(memory, id, 't', false) == 0) {
        ctx = engineOf(*memory);
        uint8_t* title = nullptr;
        int64_t length = 0;
        if (zem::encodeCharArg(ctx, 0, 1, &title, &length) == 0) {
            (*memory)->windowRequest(memory, id, 't', nullptr, reinterpret_cast<const char*>(title),
                                     (*memory)->windowData);
        }
        zem::popValue(engineOf(*memory));
    }
    OVInstance* r = findInstance(*memory, id);
    r->flags = kInstRecompile | kInstInitPending;
    r->initFailed = 0;
    ctx = engineOf(*memory);
    zem::dropValues(ctx, 0, nargin);
    // nargout -1 (a statement) gets the id as its value too.
    if (nargout != 0) return zem::pushRealScalar(ctx, double(id));
    return 0;
}

// ovvariables(id) -> structure of the instance's dumpable variables.
int ovvariablesBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    int64_t id = 0;
    if (int rc = zem::getIntegerScalar(ctx, 0, 0, &id)) return rc;
    zem::popValue(ctx);
    OVMemory** memory = memoryRef(ctx);
    if (int rc = zem::pushEmptyStruct(ctx)) return rc;
    OVMemory* m = *memory;
    for (int64_t k = 0;; ++k) {
        int64_t variable = 0;
        const int64_t* undo = undoBufferOf(m);
        if (getUndoVariable(undo, id, k, true, &variable) != 0) break;
        if (variable <= 108 || !undoCellHasValue(undo, id, 0, variable)) continue;
        const char* name = nullptr;
        int64_t length = 0;
        if (!nameOfVariable(nameArea(m), variable, &name, &length)) continue;
        int64_t nameId = 0;
        int rc = zem::internName(ctx, name, length, zem::kMaxNameLength, &nameId);
        if (rc == 0) rc = pushVariable(memory, id, 0, variable);
        if (rc == 0) rc = zem::appendNamedElement(ctx, nameId);
        if (rc != 0) {
            zem::popValue(ctx);
            return rc;
        }
        m = *memory;
    }
    return 0;
}

zem::BuiltinRecord gTable[5];

}  // namespace

const zem::BuiltinRecord* ovFileBuiltinTable() {
    if (gTable[0].name[0] == '\0') {
        gTable[0] = zem::makeMarker("!Orvaline");
        gTable[1] = zem::makeReadSourceHook(1, &readOVLibrary);
        gTable[2] = zem::makeBuiltin("ovload", ovloadBuiltin, 0, 1, 2, 0, 1);
        gTable[3] = zem::makeBuiltin("ovvariables", ovvariablesBuiltin, 0, 1, 1, 1, 1);
        gTable[4] = zem::tableEnd();
    }
    return gTable;
}

}  // namespace orv
