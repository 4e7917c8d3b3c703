// The handler-context builtins: what the code of an OV file learns about the
// event it handles (the hit record) and how it talks back to the runtime
// (status text, pointer shape, idle pacing), and the "+genericFun0" hook
// through which handler code reads the OV file's variables by bare name.

#include <cstring>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "figures/device.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/handler_builtins.h"
#include "ov/instance.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

HandlerContext* contextOf(intptr_t data) { return reinterpret_cast<HandlerContext*>(data); }

// The instance a builtin acts for, or null.
OVInstance* instanceOf(intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr || hc->instance < 0) return nullptr;
    return findInstance(hc->memory, hc->instance);
}

int pushEmptyChars(zem::EngineContext* ctx) { return zem::pushCString(ctx, 0, ""); }

// The standard variable of a reading builtin (its id in the data word's
// place: the sub-code).
struct ReadingBuiltin {
    const char* name;
    int64_t id;
};
constexpr ReadingBuiltin kReadingBuiltins[] = {
    {"_x", kVarX},         {"_y", kVarY},         {"_x0", kVarX0},         {"_y0", kVarY0},
    {"_x1", kVarX1},       {"_y1", kVarY1},       {"_z", kVarZ},           {"_z0", kVarZ0},
    {"_z1", kVarZ1},       {"_theta", kVarTheta}, {"_theta0", kVarTheta0}, {"_theta1", kVarTheta1},
    {"_rho", kVarRho},     {"_rho0", kVarRho0},   {"_rho1", kVarRho1},     {"_p0", kVarP0},
    {"_p1", kVarP1},       {"_kx", kVarKx},       {"_ky", kVarKy},         {"_kz", kVarKz},
    {"_dx", kVarDx},       {"_dy", kVarDy},       {"_dz", kVarDz},         {"_q", kVarQ},
    {"_v", kVarV},         {"_str1", kVarText},   {"_m", kVarM},           {"_id", kVarId},
    {"_nb", kVarNb},       {"_ix", kVarIx},       {"_param", kVarParam},
};

// The builtins that read a standard variable of the event. Without an
// instance: [] (_v an empty structure, _str1 the null value).
int readStandard(zem::EngineContext* ctx, int64_t standardId, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    OVInstance* r = instanceOf(data);
    if (r == nullptr) {
        if (standardId == kVarV) return zem::pushEmptyStruct(ctx);
        if (standardId == kVarText) return zem::pushNull(ctx);
        return zem::pushEmptyMatrix(ctx);
    }
    // An OV file reads the subplot parameter one level back (the handler's
    // own level is the one being built).
    const bool previous = r->kind == 1;
    return pushStandardVariable(ovMemoryRef(ctx), hc->instance, standardId, previous);
}

#define ORV_READER(fname, sid)                                                        \
    int fname(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {             \
        return readStandard(ctx, sid, data);                                           \
    }
ORV_READER(readX, kVarX)
ORV_READER(readY, kVarY)
ORV_READER(readX0, kVarX0)
ORV_READER(readY0, kVarY0)
ORV_READER(readX1, kVarX1)
ORV_READER(readY1, kVarY1)
ORV_READER(readZ, kVarZ)
ORV_READER(readZ0, kVarZ0)
ORV_READER(readZ1, kVarZ1)
ORV_READER(readTheta, kVarTheta)
ORV_READER(readTheta0, kVarTheta0)
ORV_READER(readTheta1, kVarTheta1)
ORV_READER(readRho, kVarRho)
ORV_READER(readRho0, kVarRho0)
ORV_READER(readRho1, kVarRho1)
ORV_READER(readP0, kVarP0)
ORV_READER(readP1, kVarP1)
ORV_READER(readKx, kVarKx)
ORV_READER(readKy, kVarKy)
ORV_READER(readKz, kVarKz)
ORV_READER(readDx, kVarDx)
ORV_READER(readDy, kVarDy)
ORV_READER(readDz, kVarDz)
ORV_READER(readQ, kVarQ)
ORV_READER(readV, kVarV)
ORV_READER(readStr1, kVarText)
ORV_READER(readM, kVarM)
ORV_READER(readId, kVarId)
ORV_READER(readNb, kVarNb)
ORV_READER(readIx, kVarIx)
ORV_READER(readParam, kVarParam)
#undef ORV_READER

constexpr zem::BuiltinFn kReaders[] = {
    readX,  readY,      readX0,     readY0,     readX1,   readY1,    readZ,    readZ0,
    readZ1, readTheta,  readTheta0, readTheta1, readRho,  readRho0,  readRho1, readP0,
    readP1, readKx,     readKy,     readKz,     readDx,   readDy,    readDz,   readQ,
    readV,  readStr1,   readM,      readId,     readNb,   readIx,    readParam,
};
static_assert(sizeof kReaders / sizeof kReaders[0] == sizeof kReadingBuiltins / sizeof kReadingBuiltins[0]);

int firstrunBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    const OVInstance* r = instanceOf(data);
    return zem::pushLogicalScalar(ctx, r != nullptr && r->scriptFresh != 0 ? 1 : 0);
}

int eventBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    const OVInstance* r = instanceOf(data);
    HandlerContext* hc = contextOf(data);
    if (r != nullptr && r->scriptDragByte != 0) return pushEmptyChars(ctx);
    const int64_t event = hc != nullptr && hc->memory != nullptr ? hc->memory->hitRecord.event : 0;
    const char* text = "";
    switch (event) {
        case 31: text = "mousedown"; break;
        case 32: text = "mousedrag"; break;
        case 34: text = "mouseup"; break;
        case 35: text = "mousedoubleclick"; break;
        case 36: text = "mouseover"; break;
        case 37: text = "mouseout"; break;
        case 38: text = "mousescroll"; break;
        case 39: text = "dragin"; break;
        case 40: text = "dragout"; break;
        case 41: text = "draw"; break;
        default: break;
    }
    return zem::pushCString(ctx, -1, text);
}

int keyBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (instanceOf(data) == nullptr) return pushEmptyChars(ctx);
    const uint16_t key = hc->memory->hitRecord.key;
    switch (key) {
        case 0: return pushEmptyChars(ctx);
        case 0xF700: return zem::pushCString(ctx, -1, "up");
        case 0xF701: return zem::pushCString(ctx, -1, "down");
        case 0xF702: return zem::pushCString(ctx, -1, "left");
        case 0xF703: return zem::pushCString(ctx, -1, "right");
        default: return zem::pushWideString(ctx, 1, &key);
    }
}

int fdBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (instanceOf(data) == nullptr) return zem::pushEmptyMatrix(ctx);
    return zem::pushRealScalar(ctx, double(hc->memory->hitRecord.descriptor));
}

// _width and _height: the instance rectangle scaled by the current
// device's unit scales; 0 without an instance.
int widthOrHeight(zem::EngineContext* ctx, intptr_t data, bool width) {
    HandlerContext* hc = contextOf(data);
    const OVInstance* r = instanceOf(data);
    if (r == nullptr) return zem::pushRealScalar(ctx, 0);
    const DeviceOps* ops = hc->memory->device != nullptr ? hc->memory->device : &kEmptyDeviceOps;
    if (width) return zem::pushRealScalar(ctx, (r->rect[1] - r->rect[0]) * ops->unitScaleX);
    double h = r->rect[2] - r->rect[3];
    if (h < 0) h = -h;
    return zem::pushRealScalar(ctx, h * ops->unitScaleY);
}

int widthBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    return widthOrHeight(ctx, data, true);
}
int heightBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    return widthOrHeight(ctx, data, false);
}

int xdataBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (instanceOf(data) == nullptr) return pushEmptyChars(ctx);
    OVMemory** ref = ovMemoryRef(ctx);
    const int64_t id = hc->instance;
    // A value given by the caller of the handler (ovcall) comes first.
    if (undoCellHasValue(undoBufferOf(*ref), id, 0, kVarXData)) return pushVariable(ref, id, 0, kVarXData);
    const HitRecord& h = (*ref)->hitRecord;
    return pushXData(ref, kVarXData, h.dataBuffer, h.dataLength);
}

int xdatatypeBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    if (instanceOf(data) == nullptr) return pushEmptyChars(ctx);
    OVMemory** ref = ovMemoryRef(ctx);
    const HitRecord& h = (*ref)->hitRecord;
    return pushXData(ref, kVarXDataType, h.dataBuffer, h.dataLength);
}

// The truth value of a scalar of a numeric, char or logical type; anything
// else is the wrong type (47, so that a method of an object's class may
// take the call).
int truthArgument(zem::EngineContext* ctx, uint8_t* truth) {
    const int rc = zem::getBoolean(ctx, 0, truth);
    if (rc == zem::kErrWrongType) return zem::kErrWrongType47;
    return rc;
}

int cursorBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    uint8_t truth = 0;
    if (int rc = truthArgument(ctx, &truth)) return rc;
    zem::popValue(ctx);
    contextOf(data)->memory->hoverCursor = truth;
    return 0;
}

}  // namespace

// Shows the text as the instance's status (cut at its first line break).
void showStatusText(OVMemory* m, int64_t instance, const char* text, int64_t length) {
    OVInstance* r = findInstance(m, instance);
    if (r != nullptr) r->statusShown = 1;
    if (m->statusText == nullptr) return;
    int64_t n = 0;
    while (n < length && text[n] != '\0' && text[n] != '\r' && text[n] != '\n') ++n;
    // The callback takes a NUL-terminated text: the cut is copied into the
    // data stack's free room (the text itself may lie there too).
    zem::EngineContext* ctx = engineOf(m);
    zem::Word* room = nullptr;
    int64_t bytes = 0;
    if (zem::getFreeDataSpace(ctx, &bytes, &room) != 0 || room == nullptr) return;
    char* copy = reinterpret_cast<char*>(room);
    const char* source = text;
    if (source >= copy && source < copy + bytes) {
        // Already in the free room: cut it where it lies.
        std::memmove(copy, source, size_t(n));
    } else {
        if (n + 1 > bytes) n = bytes - 1;
        if (n < 0) return;
        std::memcpy(copy, source, size_t(n));
    }
    copy[n] = '\0';
    m->statusText(instance, copy, m->statusTextData);
}

namespace {

int msgBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    int rc = zem::encodeCharArg(ctx, 0, 1, &bytes, &length);
    if (rc == zem::kErrWrongType) return zem::kErrWrongType47;
    if (rc != 0) return rc;
    if (instanceOf(data) != nullptr) {
        // The bytes stay valid until the next push: show them first.
        showStatusText(hc->memory, hc->instance, reinterpret_cast<const char*>(bytes), length);
    }
    zem::popValue(ctx);
    return 0;
}

// _idletime (sub-code 1) and _idleprop (2): the pacing of the idle handler.
int idlePacing(zem::EngineContext* ctx, intptr_t data, int64_t mode) {
    if ((zem::descriptorAt(ctx, 0)[0] & 0x7e) != 0) return zem::kErrWrongType47;
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    int rc = zem::getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im);
    if (rc == zem::kErrWrongType) return zem::kErrWrongType47;
    if (rc != 0) return rc;
    if (rows * columns > 1) return zem::kErrNonScalarArg;
    if (im != nullptr && im[0] != 0) return zem::kErrWrongType47;
    const bool empty = rows * columns == 0;
    const double value = empty ? 0 : re[0];
    zem::popValue(ctx);
    // Without an instance, and for an empty value, nothing changes.
    OVInstance* r = instanceOf(data);
    if (r == nullptr || empty) return 0;
    r->idleRateMode = mode;
    r->idleNext = value;
    return 0;
}

int idletimeBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    return idlePacing(ctx, data, 1);
}
int idlepropBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    return idlePacing(ctx, data, 2);
}

int autoBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    const zem::Word* frame = zem::currentFrame(ctx);
    if (frame == nullptr) return zem::kErrBadContext;
    const int64_t function = frame[zem::kFrameFunctionIndex];
    if (function < 0 || function >= ctx->functionCount) return zem::kErrBadContext;
    const zem::FunctionEntry* entry = zem::getFunctionEntry(ctx, function);
    if (entry == nullptr || entry->kindName >= 0 || entry->code <= 0) return zem::kErrBadContext;
    const zem::CodeHeader* header = reinterpret_cast<const zem::CodeHeader*>(ctx->codeBase + entry->code);
    if ((header->flags & zem::kCodeDefine) == 0) return zem::kErrBadContext;
    return zem::pushRealScalar(ctx, double(function));
}

// A variable of the handler context's instance by name: its id, or 10010
// when the name is no OV-file variable of the instance.
int instanceVariable(OVMemory* m, int64_t instance, const char* name, int64_t length,
                     int64_t* outId) {
    int64_t id = 0;
    if (int rc = findNamedVariable(nameArea(m), name, length, &id)) return rc;
    if (id <= kVarOvdPath || !undoSetHasVariable(undoBufferOf(m), instance, id)) return kOvVarNotFound;
    *outId = id;
    return 0;
}

int genericFun0Hook(zem::EngineContext* ctx, const char* name, int64_t length, int64_t library,
                    int64_t run, int64_t nargin, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    OVInstance* r = instanceOf(data);
    if (r == nullptr) return zem::kErrBadContext;
    OVMemory* m = hc->memory;
    const int64_t instance = hc->instance;
    if (run == 0) {
        // Compile time: is the identifier an OV variable of the instance
        // whose handler code is being compiled?
        if (library == 0) {
            const zem::Word* frame = zem::currentFrame(ctx);
            library = frame != nullptr ? frame[zem::kFrameLibraryContext] : 0;
        }
        // The base library may come as 0 or -1.
        if (library < 0) library = 0;
        if (library != getInstanceLibrary(m, instance)) return kOvVarNotFound;
        int64_t id = 0;
        if (int rc = instanceVariable(m, instance, name, length, &id)) return rc;
        if (r->compileTarget == nullptr) return kOvVarNotFound;
        // The target's input list: {count, start, ...}, the ids from word
        // start + 2.
        int64_t* target = static_cast<int64_t*>(r->compileTarget);
        const int64_t count = target[0];
        int64_t* ids = target + 2 + target[1];
        for (int64_t k = 0; k < count; ++k) {
            if (ids[k] == id) return 0;
        }
        ids[count] = id;
        target[0] = count + 1;
        return 0;
    }
    // Run time: the name is the first argument.
    if (nargin < 1) return zem::kErrTooFewArgin;
    char text[64];
    int64_t n = 0;
    if (int rc = zem::getByteString(ctx, nargin - 1, text, int64_t(sizeof text), &n)) return rc;
    int64_t id = 0;
    if (int rc = instanceVariable(m, instance, text, n, &id)) return rc;
    zem::dropValues(ctx, 0, nargin);
    const int64_t back = r->inputsFromPreviousLevel ? 1 : 0;
    return pushVariable(ovMemoryRef(ctx), instance, back, id);
}

}  // namespace

int appendHandlerContextBuiltins(zem::BuiltinRecord* table, int64_t at) {
    int64_t i = at;
    for (size_t k = 0; k < sizeof kReadingBuiltins / sizeof kReadingBuiltins[0]; ++k) {
        table[i++] = zem::makeBuiltin(kReadingBuiltins[k].name, kReaders[k], 0, 0, 0, 0, 1);
    }
    table[i++] = zem::makeBuiltin("firstrun", firstrunBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_event", eventBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_key", keyBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_fd", fdBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_width", widthBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_height", heightBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_xdata", xdataBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_xdatatype", xdatatypeBuiltin, 0, 0, 0, 0, 1);
    table[i++] = zem::makeBuiltin("_cursor", cursorBuiltin, 0, 1, 1, 0, 0);
    table[i++] = zem::makeBuiltin("_msg", msgBuiltin, 0, 1, 1, 0, 0);
    table[i++] = zem::makeBuiltin("_idletime", idletimeBuiltin, 0, 1, 1, 0, 0);
    table[i++] = zem::makeBuiltin("_idleprop", idlepropBuiltin, 0, 1, 1, 0, 0);
    table[i++] = zem::makeBuiltin("_auto", autoBuiltin, 0, 0, 0, 0, 1);
    zem::BuiltinRecord hook = zem::makeHook("+genericFun0", nullptr);
    hook.function = reinterpret_cast<zem::AnyFn>(&genericFun0Hook);
    hook.minNargin = 1;
    hook.maxNargin = 1;
    hook.minNargout = 1;
    hook.maxNargout = 1;
    table[i++] = hook;
    return int(i - at);
}

}  // namespace orv
