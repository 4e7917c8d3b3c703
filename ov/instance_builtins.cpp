// The instance builtins: ovcall, ovcurrentinstance, ovinstances,
// ovinstancetitle, ovguicmd and ovselect (library "!Orvaline").
//
// Sandboxed code may call them, so they keep it in its sandbox: a public
// handler of a sandboxed instance runs in a sandboxed frame whoever calls
// it, and sandboxed code may run figure commands only on the instance whose
// handler it runs in (text run by `sandbox` on none).

#include "ov/instance_builtins.h"

#include <cstring>
#include <string>

#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "ov/declarations.h"
#include "ov/figure_commands.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/ov_builtins.h"
#include "ov/ov_errors.h"

namespace orv {

namespace {

HandlerContext* contextOf(intptr_t data) { return reinterpret_cast<HandlerContext*>(data); }

// The instance of the handler context (-1 none).
int64_t contextInstance(OVMemory* m) { return m->handlerContext.instance; }

bool frameSandboxed(zem::EngineContext* ctx) {
    const zem::Word* frame = ctx->frameIndex >= 0 ? zem::currentFrame(ctx) : nullptr;
    return frame != nullptr && frame[zem::kFrameSandbox] != 0;
}

// The instance that sandboxed code may drive: the one whose handler began
// the sandbox (the handler context's); -1 when the sandbox began elsewhere:
// text run by `sandbox`, data text, a sandboxed library.
int64_t sandboxOwner(zem::EngineContext* ctx, OVMemory* m) {
    for (int64_t index = ctx->frameIndex; index >= 0; index = zem::callerFrameIndex(ctx, index)) {
        const zem::Word word = zem::frameAt(ctx, index)[zem::kFrameSandbox];
        if (word == 0 || word == zem::kSandboxText) return -1;
        if (word == zem::kSandboxHandler) {
            const int64_t own = contextInstance(m);
            return own >= 0 && isInstanceSandboxed(m, own) ? own : -1;
        }
    }
    return -1;
}

// The low bytes of the char array at depth.
int readLowBytes(zem::EngineContext* ctx, int64_t depth, std::string* out) {
    if (!zem::isChar(ctx, depth)) return zem::kErrWrongType;
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = zem::getWideString(ctx, depth, &chars, &length)) return rc;
    out->resize(size_t(length));
    for (int64_t i = 0; i < length; ++i) {
        uint16_t c;
        std::memcpy(&c, chars + i, 2);
        (*out)[size_t(i)] = char(c & 0xFF);
    }
    return 0;
}

// A 1-by-1 real value at depth as an integer: 105 for another size, 46 for
// a non-zero imaginary part or a value that is no whole number.
int readSavedNumber(zem::EngineContext* ctx, int64_t depth, int64_t* out) {
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = zem::getDoubleMatrix(ctx, depth, &rows, &columns, &re, &im)) return rc;
    if (rows != 1 || columns != 1) return zem::kErrNonScalarArg;
    if (im != nullptr && im[0] != 0) return zem::kErrWrongType;
    const double v = re[0];
    if (!(v >= -9.0e15 && v <= 9.0e15) || v != double(int64_t(v))) return zem::kErrWrongType;
    *out = int64_t(v);
    return 0;
}

// ---------------------------------------------------------------------------
// ovcall(id, name [, data])

// First entry: stores the data as the target's _xdata, saves the caller's
// instance and the handler's place, and schedules the handler's code with
// the target as the handler context. The stack then holds
// id, name, data, caller id, payload offset, code value.
int ovcallStart(zem::EngineContext* ctx, int64_t nargin) {
    OVMemory** memory = ovMemoryRef(ctx);
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double t = 0;
    if (int rc = zem::getRealScalar(ctx, nargin - 1, &t)) return rc;
    if (!(t >= -9.0e15 && t <= 9.0e15) || t != double(int64_t(t))) return kOvInvalidFigureId;
    const int64_t target = int64_t(t);
    if (getInstanceLibrary(*memory, target) == 0) return kOvInvalidFigureId;
    std::string name;
    if (int rc = readLowBytes(ctx, nargin - 2, &name)) return rc;
    int64_t payload = 0;
    if (int rc = findPublicHandler(*memory, target, name.data(), int64_t(name.size()), &payload)) {
        return rc;
    }
    if (nargin == 2) {
        if (int rc = zem::pushEmptyMatrix(ctx)) return rc;
    }
    if (int rc = writeVariable(memory, target, -1, kVarXData, 0)) return rc;
    OVMemory* m = *memory;
    ctx = engineOf(m);
    int64_t header = 0;
    if (findDeclarationSection(m, target, &header) != 0) return kOvNonexistentInstance;
    const HandlerPayload h = readHandlerPayload(m, payload);
    const int64_t library = declWords(m)[header + 3];
    const int64_t caller = contextInstance(m);
    if (int rc = zem::pushRealScalar(ctx, double(caller))) return rc;
    if (int rc = zem::pushRealScalar(ctx, double(payload - header))) return rc;
    if (int rc = zem::pushValueRecord(ctx, declWords(m) + h.code)) return rc;
    const bool sandboxed = isInstanceSandboxed(m, target);
    // A public handler runs outside any figure event (as runHandler marks
    // every handler that is not a figure's), so it may change the layout.
    if (OVInstance* t = findInstance(m, target)) t->figureEventRunning = 0;
    const int64_t frameBefore = ctx->frameIndex;
    m->handlerContext.memory = m;
    m->handlerContext.instance = target;
    const int rc = zem::scheduleFunctionCall(ctx, 0, 0, h.nout, 1);
    if (rc != 0) {
        m->handlerContext.instance = caller;
        return rc;
    }
    if (ctx->frameIndex != frameBefore) {
        zem::Word* frame = zem::currentFrame(ctx);
        // The handler runs with the target's functions and, when the target
        // is sandboxed, in its sandbox, whoever called it.
        if (sandboxed) frame[zem::kFrameSandbox] = zem::kSandboxHandler;
        if (h.nout >= 0) frame[zem::kFrameLibraryContext] = library;
    }
    return 0;
}

// Second entry: `results` values of the handler lie on top of the saved
// ones. Puts the caller's context back and assigns the handler's outputs
// to the target's variables; the _xdata output becomes the result.
int ovcallFinish(zem::EngineContext* ctx, int64_t results, int64_t nargout) {
    OVMemory** memory = ovMemoryRef(ctx);
    OVMemory* m = *memory;
    int64_t caller = 0, offset = 0, target = 0;
    if (int rc = readSavedNumber(ctx, results + 2, &caller)) return rc;
    m->handlerContext.memory = m;
    m->handlerContext.instance = caller;
    if (int rc = readSavedNumber(ctx, results + 1, &offset)) return rc;
    if (int rc = readSavedNumber(ctx, results + 5, &target)) return rc;
    int64_t header = 0;
    if (findDeclarationSection(m, target, &header) != 0) return kOvNonexistentInstance;
    const HandlerPayload h = readHandlerPayload(m, header + offset);
    if (results < h.nout) return zem::kErrTooFewArgout;
    const int64_t saved = 6;  // id, name, data, caller, offset, code value
    // Results beyond the handler's outputs go first.
    if (results > h.nout) {
        zem::dropValues(ctx, 0, results - h.nout);
        results = h.nout;
    }
    int64_t xdataDepth = -1;
    for (int64_t i = 0; i < h.nout; ++i) {
        m = *memory;
        if (findDeclarationSection(m, target, &header) != 0) return kOvNonexistentInstance;
        const HandlerPayload p = readHandlerPayload(m, header + offset);
        const int64_t variable = declWords(m)[p.outputs + i];
        if (variable == kVarXData) {
            xdataDepth = i;
            continue;
        }
        if (int rc = writeVariable(memory, target, -1, variable, i)) return rc;
    }
    m = *memory;
    ctx = engineOf(m);
    if (h.nout > 0) {
        if (int32_t* flags = findInstanceFlags(m, target)) *flags |= kInstRedrawRequested;
    }
    if (nargout == 0) {
        zem::dropValues(ctx, 0, results + saved);
        return 0;
    }
    if (xdataDepth >= 0) {
        if (xdataDepth > 0) zem::dropValues(ctx, 0, xdataDepth);
        zem::dropValues(ctx, 1, results - xdataDepth - 1 + saved);
        return 0;
    }
    zem::dropValues(ctx, 0, results + saved);
    return nargout < 0 ? zem::pushVoid(ctx) : zem::pushEmptyMatrix(ctx);
}

int ovcallBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    if (nargin < 0) return ovcallFinish(ctx, -1 - nargin, nargout);
    return ovcallStart(ctx, nargin);
}

// ---------------------------------------------------------------------------
// ovcurrentinstance, ovinstances, ovinstancetitle

int ovcurrentinstanceBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    return zem::pushRealScalar(ctx, double(contextInstance(*ovMemoryRef(ctx))));
}

int ovinstancesBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    OVMemory* m = *ovMemoryRef(ctx);
    const int64_t n = m->instanceCount;
    if (n == 0) return zem::pushEmptyMatrix(ctx);
    double* values = nullptr;
    if (int rc = zem::pushNewMatrix(ctx, 1, n, &values, nullptr)) return rc;
    for (int64_t k = 0; k < n; ++k) values[k] = double(instanceRecordId(instanceRecordAt(m, k)));
    return 0;
}

// The identifiers of ovinstancetitle's failures: a bad id, anything else.
int raiseOvError(zem::EngineContext* ctx, int code) {
    if (code == kOvNonexistentInstance) {
        return zem::raiseErrorById(ctx, "ov:badInstanceId", -1, "Bad OV instance ID", -1);
    }
    return zem::raiseErrorById(ctx, "ov:title", -1, "Cannot get title of OV instance", -1);
}

int ovinstancetitleBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    OVMemory** memory = ovMemoryRef(ctx);
    if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0)) return zem::kErrWrongType47;
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    int rc = zem::getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im);
    if (rc == zem::kErrWrongType) return zem::kErrWrongType47;
    if (rc != 0) return zem::kErrNonScalarArg;
    if (rows != 1 || columns != 1) return zem::kErrNonScalarArg;
    if (im != nullptr && im[0] != 0) return zem::kErrWrongType47;
    const double v = re[0];
    zem::popValue(ctx);
    // Ids are whole numbers; anything else names no instance.
    if (!(v >= -9.0e15 && v <= 9.0e15) || v != double(int64_t(v))) {
        return raiseOvError(ctx, kOvNonexistentInstance);
    }
    rc = getInstanceText(memory, int64_t(v), 't', false);
    ctx = engineOf(*memory);
    if (rc != 0) return raiseOvError(ctx, rc);
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    rc = zem::encodeCharArg(ctx, 0, 1, &bytes, &length);
    std::string title;
    if (rc == 0) title.assign(reinterpret_cast<const char*>(bytes), size_t(length));
    zem::popValue(ctx);
    if (rc != 0) return raiseOvError(ctx, rc);
    if (title.empty()) return raiseOvError(ctx, kOvUndefElement);
    return zem::pushCString(ctx, int64_t(title.size()), title.data());
}

// ---------------------------------------------------------------------------
// ovguicmd([id,] name [, query])

int ovguicmdBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    OVMemory** memory = ovMemoryRef(ctx);
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    const int64_t own = contextInstance(*memory);
    int64_t instance = own;
    int64_t left = nargin;  // arguments still to read, from depth left - 1 down
    if (nargin >= 2 && !zem::isChar(ctx, nargin - 1)) {
        if (int rc = zem::getIntegerScalar(ctx, nargin - 1, 0, &instance)) return rc;
        --left;
    }
    // Sandboxed code drives its own instance only, and text run by
    // `sandbox` has none: the current figure is another document to it.
    if (frameSandboxed(ctx) && (instance < 0 || instance != sandboxOwner(ctx, *memory))) {
        return zem::kErrSecViolation;
    }
    char query = 0;
    if (left >= 2) {
        std::string q;
        if (!zem::isChar(ctx, 0) || readLowBytes(ctx, 0, &q) != 0 || q.empty()) {
            return zem::kErrUnknownOpt;
        }
        query = char(q[0] >= 'A' && q[0] <= 'Z' ? q[0] - 'A' + 'a' : q[0]);
        if (query != 'e' && query != 'c') return zem::kErrUnknownOpt;
    }
    // The name lies just below the query (when there is one).
    const int64_t namePos = query != 0 ? 1 : 0;
    if (!zem::isChar(ctx, namePos)) return zem::kErrWrongType;
    std::string name;
    if (int rc = readLowBytes(ctx, namePos, &name)) return rc;
    const int64_t code = lookupFigureCommand(name.data(), int64_t(name.size()));
    if (code == 0) return zem::kErrUnknownOpt;
    bool result = false, mixed = false;
    if (code == kCmdSandbox) {
        OVMemory* m = *memory;
        const bool was = isInstanceSandboxed(m, instance);
        if (query == 'c') {
            result = was;
        } else {
            result = !was;
            // Code may enter the sandbox this way, never leave it.
            if (query == 0 && !was && hasDeclarationSection(m, instance)) {
                if (int32_t* flags = findInstanceFlags(m, instance)) *flags |= kInstStateChanged;
                setInstanceSandbox(m, instance, true);
            }
        }
    } else if (query == 0) {
        if (int rc = executeFigureCommand(memory, instance, code)) return rc;
        result = isFigureCommandEnabled(memory, instance, code);
    } else if (query == 'e') {
        result = isFigureCommandEnabled(memory, instance, code);
    } else {
        result = isFigureCommandChecked(memory, instance, code, &mixed);
    }
    ctx = engineOf(*memory);
    zem::dropValues(ctx, 0, nargin);
    if (nargout == 0) return 0;
    if (nargout < 0 && query == 0) return zem::pushVoid(ctx);
    if (nargout >= 2) {
        if (int rc = zem::pushLogicalScalar(ctx, mixed ? 1 : 0)) return rc;
    }
    return zem::pushLogicalScalar(ctx, result ? 1 : 0);
}

// ---------------------------------------------------------------------------
// ovselect([subplots])

int ovselectBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr) return zem::kErrBadContext;
    OVMemory** memory = ovMemoryRef(ctx);
    const int64_t id = contextInstance(*memory);
    OVInstance* r = id >= 0 ? findInstance(*memory, id) : nullptr;
    if (r == nullptr) return zem::kErrBadContext;
    if (nargin >= 1) {
        // The numbers become int64 in place (non-integers: 102).
        int rc = zem::convertToInteger(ctx, 0, 8, 0, 1);
        if (rc == zem::kErrWrongType) rc = zem::kErrWrongType47;
        if (rc != 0) return rc;
        int64_t ndims = 0, count = 0, width = 0;
        const int64_t* dims = nullptr;
        uint8_t isUnsigned = 0;
        void* values = nullptr;
        rc = zem::getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, &isUnsigned, &values);
        if (rc != 0) return zem::kErrWrongType;
        r = findInstance(*memory, id);
        const int64_t n = r->gridRows * r->gridCols;
        int64_t selection = 0;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t k = zem::readIntegerElement(values, i, width, isUnsigned != 0);
            if (k < 1 || k > n) return zem::kErrOutOfRangeArg;
            selection |= int64_t(1) << ((k - 1) % 32);
        }
        r->selection = selection;
        r->flags |= kInstRepaint | kInstVariablesChanged;
        zem::popValue(ctx);
        if (nargout < 0) return zem::pushVoid(ctx);
        if (nargout == 0) return 0;
    } else if (nargout == 0) {
        return 0;
    }
    r = findInstance(*memory, id);
    const int64_t n = r->gridRows * r->gridCols;
    int64_t count = 0;
    for (int64_t k = 0; k < n && k < 32; ++k) count += (r->selection >> k) & 1;
    if (count == 0) return zem::pushEmptyMatrix(ctx);
    const int64_t selection = r->selection;
    double* out = nullptr;
    if (int rc = zem::pushNewMatrix(ctx, 1, count, &out, nullptr)) return rc;
    int64_t j = 0;
    for (int64_t k = 0; k < n && k < 32; ++k) {
        if ((selection >> k) & 1) out[j++] = double(k + 1);
    }
    return 0;
}

}  // namespace

int findPublicHandler(OVMemory* memory, int64_t id, const char* name, int64_t length,
                      int64_t* outPayload) {
    int64_t header = 0;
    if (findDeclarationSection(memory, id, &header) != 0) return kOvNonexistentInstance;
    int64_t cursor = -1;
    while (findDeclaration(memory, id, &cursor, kDeclPublicHandler) == 0) {
        const DeclText text = readDeclText(memory, cursor + 2);
        if (text.length == length && std::memcmp(text.bytes, name, size_t(length)) == 0) {
            *outPayload = handlerPayloadOffset(memory, cursor);
            return 0;
        }
    }
    return kOvUndefElement;
}

const zem::BuiltinRecord* ovInstanceBuiltinTable() {
    static const zem::BuiltinRecord* table = [] {
        static zem::BuiltinRecord t[8];
        int i = 0;
        t[i++] = zem::makeMarker("!Orvaline");
        t[i++] = zem::makeBuiltin("ovcall", &ovcallBuiltin, 0, 2, 3, 0, 1);
        t[i++] = zem::makeBuiltin("ovcurrentinstance", &ovcurrentinstanceBuiltin, 0, 0, 0, 0, 1);
        t[i++] = zem::makeBuiltin("ovinstances", &ovinstancesBuiltin, 0, 0, 0, 0, 1);
        t[i++] = zem::makeBuiltin("ovinstancetitle", &ovinstancetitleBuiltin, 0, 1, 1, 0, 1);
        t[i++] = zem::makeBuiltin("ovguicmd", &ovguicmdBuiltin, 0, 1, 3, 0, 2);
        t[i++] = zem::makeBuiltin("ovselect", &ovselectBuiltin, 0, 0, 1, 0, 1);
        t[i] = zem::tableEnd();
        return static_cast<const zem::BuiltinRecord*>(t);
    }();
    return table;
}

}  // namespace orv
