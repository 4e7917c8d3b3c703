// The application builtins: cancel and progress of the running handler, the
// instance texts, the window size, figure windows, and the dialog builtins,
// with the table that holds them and the handler-context builtins.

#include "ov/ov_builtins.h"

#include <cstring>

#include "builtins/io/dump.h"
#include "compiler/run.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/options.h"
#include "engine/raise.h"
#include "ov/handler_builtins.h"
#include "ov/instance.h"
#include "ov/ov_errors.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

HandlerContext* contextOf(intptr_t data) { return reinterpret_cast<HandlerContext*>(data); }

// The current instance of a builtin (the handler context's), or null.
OVInstance* currentOf(intptr_t data) {
    HandlerContext* hc = contextOf(data);
    if (hc == nullptr || hc->memory == nullptr || hc->instance < 0) return nullptr;
    return findInstance(hc->memory, hc->instance);
}

// Changes only the wrong-type code and passes other results through, 0 included, so it can wrap a
// call directly in the condition of an if.
int wrongTypeAs47(int rc) { return rc == zem::kErrWrongType ? zem::kErrWrongType47 : rc; }

// ---------------------------------------------------------------------------
// cancel, progress

int cancelBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    // The cancellation travels as a return code, so a successful cancel still answers nonzero. A
    // false argument additionally sets keepOnCancel before that code is returned.
    if (nargin == 0) return kOvCancelled;
    // An object (a parallel job) is not a truth value: 47 hands the call to
    // its class's method.
    uint8_t truth = 0;
    if (int rc = wrongTypeAs47(zem::getBoolean(ctx, 0, &truth))) return rc;
    zem::popValue(ctx);
    if (!truth) contextOf(data)->memory->keepOnCancel = 1;
    return kOvCancelled;
}

int progressBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t data) {
    if ((zem::descriptorAt(ctx, 0)[0] & 0x7e) != 0) return zem::kErrWrongType47;
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = wrongTypeAs47(zem::getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im))) return rc;
    if (rows * columns != 1) return zem::kErrNonScalarArg;
    // A complex scalar passes if its imaginary part is zero. The value is read before the argument
    // is popped, and the instance is checked before the pop as well.
    if (im != nullptr && im[0] != 0) return zem::kErrWrongType47;
    const double x = re[0];
    OVInstance* r = currentOf(data);
    if (r == nullptr) return zem::kErrBadContext;
    zem::popValue(ctx);
    // Negative values are all stored as -1, and values of 1 or more as 1. So -0.2 becomes -1, 0.4
    // stays and 3 becomes 1; NaN fails both comparisons and also becomes 1.
    r->progressValue = x < 0 ? -1 : (x < 1 ? x : 1);
    return 0;
}

// ---------------------------------------------------------------------------
// Instance texts: ovtitle 't', ovversion 'v', ovhelp 'h', ovfilepath 's'

int instanceText(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data,
                 char selector) {
    HandlerContext* hc = contextOf(data);
    if (currentOf(data) == nullptr) return zem::kErrBadContext;
    // Calls that receive ref may replace the memory behind it. After them the code goes through
    // *ref and engineOf again and finds the instance by its id, instead of keeping earlier
    // pointers.
    OVMemory** ref = ovMemoryRef(ctx);
    const int64_t id = hc->instance;
    if (nargin > 0) {
        if (zem::isChar(ctx, 0)) {
            uint8_t* bytes = nullptr;
            int64_t length = 0;
            if (int rc = zem::encodeCharArg(ctx, 0, 1, &bytes, &length)) return rc;
            // The text is stored from where it lies (setInstanceText pushes
            // a decoded copy above it first).
            if (int rc = setInstanceText(ref, id, reinterpret_cast<const char*>(bytes), length, selector)) {
                return rc;
            }
        } else {
            // Numbers, lists and structures store no text: the declared
            // one is shown again. Function values, null and objects are
            // refused.
            int64_t ndims = 0;
            const int64_t* dims = nullptr;
            int64_t count = 0;
            if (zem::isNull(ctx, 0) || zem::isObject(ctx, 0) ||
                zem::getDims(ctx, 0, &ndims, &dims, &count) != 0) {
                return zem::kErrWrongType;
            }
            if (int rc = setInstanceText(ref, id, nullptr, 0, selector)) return rc;
        }
        zem::popValue(engineOf(*ref));
    }
    zem::EngineContext* c = engineOf(*ref);
    if (nargout == 0) return 0;
    // With a negative nargout a call that set the text pushes void, while a call without an
    // argument still pushes the text.
    if (nargout < 0 && nargin > 0) return zem::pushVoid(c);
    return getInstanceText(ref, id, selector, false);
}

int ovtitleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    return instanceText(ctx, nargin, nargout, data, 't');
}
int ovversionBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    return instanceText(ctx, nargin, nargout, data, 'v');
}
int ovhelpBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    return instanceText(ctx, nargin, nargout, data, 'h');
}
int ovfilepathBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    return instanceText(ctx, nargin, nargout, data, 's');
}

// ---------------------------------------------------------------------------
// ovwindowsize

int ovwindowsizeBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    HandlerContext* hc = contextOf(data);
    OVInstance* r = currentOf(data);
    if (r == nullptr) return zem::kErrBadContext;
    OVMemory** ref = ovMemoryRef(ctx);
    const int64_t id = hc->instance;
    if (nargin > 0) {
        if (int rc = wrongTypeAs47(zem::convertToInteger(ctx, 0, 8, 0, 0))) return rc;
        int64_t ndims = 0, count = 0, width = 0;
        const int64_t* dims = nullptr;
        uint8_t isUnsigned = 0;
        void* values = nullptr;
        if (int rc = zem::getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, &isUnsigned, &values)) {
            return rc;
        }
        // An empty array is accepted and requests nothing; it is simply popped. Two elements are
        // the new size.
        if (count != 0 && count != 2) return zem::kErrBadSize;
        if (count == 2) {
            OVMemory* m = *ref;
            r = findInstance(m, id);
            // skipSizeRequest suppresses a single request: the flag is cleared below whether or
            // not the host was asked, so the next call with a size goes through.
            if (!r->skipSizeRequest && m->windowRequest != nullptr) {
                // The elements are copied out of the engine before the callback runs, as the
                // callback gets ref and may change what lies behind it.
                int64_t size[2];
                std::memcpy(size, values, sizeof size);
                double wanted[2] = {double(size[0]), double(size[1])};
                m->windowRequest(ref, id, 'S', wanted, nullptr, m->windowData);
            }
            // The callback may have removed the instance, so it is looked up again and tested for
            // null before the flag is cleared.
            r = findInstance(*ref, id);
            if (r != nullptr) r->skipSizeRequest = 0;
        }
        zem::popValue(engineOf(*ref));
        if (nargout < 0) return zem::pushVoid(engineOf(*ref));
    }
    if (nargout == 0) return 0;
    OVMemory* m = *ref;
    double size[2] = {0, 0};
    // Without a callback, or when it answers nonzero, the size is unknown and the result is an
    // empty matrix rather than an error. The size lands in a local array first, because the engine
    // is fetched again for the push.
    if (m->windowRequest == nullptr || m->windowRequest(ref, id, 's', size, nullptr, m->windowData) != 0) {
        return zem::pushEmptyMatrix(engineOf(*ref));
    }
    double* out = nullptr;
    if (int rc = zem::pushNewMatrix(engineOf(*ref), 1, 2, &out, nullptr)) return rc;
    out[0] = size[0];
    out[1] = size[1];
    return 0;
}

// ---------------------------------------------------------------------------
// Figures

// Makes the figure current, its plot list open for appending.
void makeFigureCurrent(OVMemory* m, int64_t id) {
    m->currentInstance = id;
    m->currentSubplot = 0;
    // The open plot list is closed before the handler context changes to the new figure; only then
    // is the list of that figure opened.
    closePlotList(m);
    m->handlerContext = HandlerContext{m, id, 1, {}, 0};
    openPlotList(m, id, m->currentSubplot, false);
}

// An id argument naming a figure window: its id, or 10046.
int figureIdArgument(zem::EngineContext* ctx, OVMemory* m, int64_t* outId) {
    int64_t id = 0;
    if (int rc = zem::getIntegerScalar(ctx, 0, 0, &id)) return rc;
    zem::popValue(ctx);
    const OVInstance* r = findInstance(m, id);
    if (r == nullptr || !r->isFigureWindow) return kOvInvalidFigureId;
    *outId = id;
    return 0;
}

int figureBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    OVMemory** ref = ovMemoryRef(ctx);
    if (nargin == 0) {
        if (int rc = createFigure(ref)) return rc;
        if (nargout == 0) return 0;
        // createFigure has made the new figure current, so its id is read from there, through ref
        // because the memory may have been replaced.
        return zem::pushRealScalar(engineOf(*ref), double((*ref)->currentInstance));
    }
    int64_t id = 0;
    if (int rc = figureIdArgument(ctx, *ref, &id)) return rc;
    OVMemory* m = *ref;
    makeFigureCurrent(m, id);
    if (m->windowRequest != nullptr) m->windowRequest(ref, id, 'f', nullptr, nullptr, m->windowData);
    zem::EngineContext* c = engineOf(*ref);
    if (nargout > 0) return zem::pushRealScalar(c, double(id));
    if (nargout < 0) return zem::pushVoid(c);
    return 0;
}

int currentfigureBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    OVMemory* m = *ovMemoryRef(ctx);
    if (nargin == 0) return zem::pushRealScalar(ctx, double(m->currentInstance));
    int64_t id = 0;
    if (int rc = figureIdArgument(ctx, m, &id)) return rc;
    // Only the current id changes here. Unlike figure, this neither switches the plot list and the
    // subplot nor asks the host to act on the window.
    m->currentInstance = id;
    if (nargout > 0) return zem::pushRealScalar(ctx, double(id));
    if (nargout < 0) return zem::pushVoid(ctx);
    return 0;
}

int drawnowBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    OVMemory** ref = ovMemoryRef(ctx);
    OVMemory* m = *ref;
    int64_t id = m->currentInstance;
    if (nargin > 0) {
        if (int rc = wrongTypeAs47(zem::getIntegerScalar(ctx, 0, 0, &id))) return rc;
        zem::popValue(ctx);
    }
    // The current instance need not be a figure window, so the default id is checked just like one
    // that was passed in. Without a host callback a valid id succeeds with no effect.
    const OVInstance* r = findInstance(m, id);
    if (r == nullptr || !r->isFigureWindow) return kOvInvalidFigureId;
    if (m->windowRequest != nullptr) m->windowRequest(ref, id, 'u', nullptr, nullptr, m->windowData);
    return 0;
}

int figuretitleBuiltin(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    OVMemory** ref = ovMemoryRef(ctx);
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    if (int rc = wrongTypeAs47(zem::encodeCharArg(ctx, 0, 1, &bytes, &length))) return rc;
    OVMemory* m = *ref;
    // Any existing instance qualifies here, not just a figure window. The argument is popped only
    // after the request, so the encoded text stays in place while the host reads it.
    if (findInstance(m, m->currentInstance) == nullptr) return zem::kErrIllegal;
    if (m->windowRequest != nullptr) {
        m->windowRequest(ref, m->currentInstance, 't', nullptr, reinterpret_cast<const char*>(bytes),
                         m->windowData);
    }
    zem::popValue(engineOf(*ref));
    return 0;
}

// ---------------------------------------------------------------------------
// dialog and dialogset

const zem::OptionRecord kDialogOptions[] = {
    {"NPrec", zem::kOptionNumber, 0, 15},
    {"Prompt", zem::kOptionText, 0, 0},
    {"Title", zem::kOptionText, 0, 0},
    {"Format", zem::kOptionText, 0, 0},
    {"OKIsDefault", zem::kOptionLogical, 0, 1},
    {"SingleLine", zem::kOptionLogical, 0, 0},
    {"NoChangeIsCancel", zem::kOptionLogical, 0, 0},
    {nullptr, zem::kOptionEnd, 0, 0},
};

int dialogsetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return zem::setOptions(ctx, nargin, kDialogOptions);
}

// The settings of one dialog call. The texts are kept in the data stack's
// free room above every value, copied before the room is used otherwise.
struct DialogSettings {
    int64_t digits = 15;
    bool okIsDefault = true;
    bool singleLine = false;
    bool noChangeIsCancel = false;
    char title[256] = {};
    char prompt[1024] = {};
};

// A text option of the structure at depth 0 into a buffer ("" for []).
int readTextOption(zem::EngineContext* ctx, const char* name, char* buffer, int64_t size) {
    if (int rc = zem::pushOption(ctx, 0, name, kDialogOptions)) return rc;
    buffer[0] = '\0';
    int rc = 0;
    if (zem::isChar(ctx, 0)) {
        uint8_t* bytes = nullptr;
        int64_t length = 0;
        rc = zem::encodeCharArg(ctx, 0, 1, &bytes, &length);
        if (rc == 0) {
            // A longer text is cut to leave room for the terminator: 300 bytes for the 256-byte
            // title become 255. A value that is not text leaves the buffer empty.
            if (length >= size) length = size - 1;
            std::memcpy(buffer, bytes, size_t(length));
            buffer[length] = '\0';
        }
    }
    zem::popValue(ctx);
    return rc;
}

int readFlagOption(zem::EngineContext* ctx, const char* name, bool* flag) {
    if (int rc = zem::pushOption(ctx, 0, name, kDialogOptions)) return rc;
    // The flag's value on entry is handed on as the default, so the initial values in
    // DialogSettings also decide what an option without a value means. On failure the flag is
    // unchanged.
    double value = *flag ? 1 : 0;
    if (int rc = zem::popOptionalScalar(ctx, value, &value)) return rc;
    *flag = value != 0;
    return 0;
}

// The first argument (at depth `depth`): a prompt text, or an option
// structure.
int readDialogSettings(zem::EngineContext* ctx, int64_t depth, DialogSettings* s) {
    if (zem::isChar(ctx, depth)) {
        char* bytes = nullptr;
        int64_t length = 0;
        // Encoding works on the top value, so a copy is pushed and popped again. The stack ends as
        // it began, and the caller still counts the original among its arguments.
        if (int rc = zem::duplicateValues(ctx, depth, 1)) return rc;
        uint8_t* encoded = nullptr;
        int rc = zem::encodeCharArg(ctx, 0, 1, &encoded, &length);
        bytes = reinterpret_cast<char*>(encoded);
        if (rc == 0) {
            if (length >= int64_t(sizeof s->prompt)) length = int64_t(sizeof s->prompt) - 1;
            std::memcpy(s->prompt, bytes, size_t(length));
            s->prompt[length] = '\0';
        }
        zem::popValue(ctx);
        return rc;
    }
    if (!zem::isStruct(ctx, depth)) return zem::kErrWrongType47;
    if (int rc = zem::duplicateValues(ctx, depth, 1)) return rc;
    // Each further step runs only while rc is 0, so the first failure is the one returned. The
    // copy of the structure is popped on either path.
    int rc = zem::pushOption(ctx, 0, "NPrec", kDialogOptions);
    double digits = 15;
    if (rc == 0) rc = zem::popOptionalScalar(ctx, 15, &digits);
    if (rc == 0) {
        // Clamps to 1 through 17 and drops the fraction: 0 gives 1, 12.7 gives 12 and 20 gives 17.
        // NaN fails every comparison and gives 1.
        s->digits = digits >= 1 && digits <= 17 ? int64_t(digits) : (digits > 17 ? 17 : 1);
        rc = readFlagOption(ctx, "OKIsDefault", &s->okIsDefault);
    }
    if (rc == 0) rc = readFlagOption(ctx, "SingleLine", &s->singleLine);
    if (rc == 0) rc = readFlagOption(ctx, "NoChangeIsCancel", &s->noChangeIsCancel);
    if (rc == 0) rc = readTextOption(ctx, "Title", s->title, int64_t(sizeof s->title));
    if (rc == 0) rc = readTextOption(ctx, "Prompt", s->prompt, int64_t(sizeof s->prompt));
    zem::popValue(ctx);
    return rc;
}

// Idle processing of the current instance is held off while a dialog shows.
struct IdleHold {
    OVMemory** ref;
    int64_t id;
    bool held = false;
    IdleHold(OVMemory** r, int64_t i) : ref(r), id(i) {
        OVInstance* inst = findInstance(*ref, id);
        if (inst != nullptr && inst->idleState == 2) {
            inst->idleState = 0;
            held = true;
        }
    }
    ~IdleHold() {
        OVInstance* inst = findInstance(*ref, id);
        if (held && inst != nullptr) inst->idleState = 2;
    }
};

// Cancelled: the arguments (count values) go; the outputs are the answer.
int dialogCancelled(zem::EngineContext* ctx, int64_t count, int64_t v, int64_t m) {
    zem::dropValues(ctx, 0, count);
    if (m == 0) return 0;
    if (m < 0) return zem::pushVoid(ctx);
    if (m == v) return kOvCancelled;
    for (int64_t k = 0; k < v; ++k) {
        if (int rc = zem::pushEmptyMatrix(ctx)) return rc;
    }
    return zem::pushLogicalScalar(ctx, 0);
}

int dialogBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    int64_t n = nargin;
    int64_t m = nargout;
    // 1. Named options among the arguments become one option structure in
    //    the first position.
    bool named = false;
    // A name lies directly below its value, so the top of the stack cannot be a name and the scan
    // starts at depth 1.
    for (int64_t depth = 1; depth < n; ++depth) {
        if (zem::descriptorAt(ctx, depth)[0] & zem::kFlagNamedArg) named = true;
    }
    if (n > 1 && named) {
        // Every named pair goes to the top in its order; the pairs then
        // become one option structure (as dialogset builds it), which moves
        // to the first position.
        int64_t moved = 0;
        for (int64_t d = n - 1; d > 2 * moved;) {
            if ((zem::descriptorAt(ctx, d)[0] & zem::kFlagNamedArg) == 0) {
                --d;
                continue;
            }
            // The deeper value of the pair, its name, is rolled to the top, and its partner then
            // sits at the same depth and follows. The next unexamined value arrives at depth d
            // too, so d is not lowered. Moved pairs fill the top 2 * moved places, where the scan
            // stops.
            zem::rollValues(ctx, d + 1, 1);
            zem::rollValues(ctx, d + 1, 1);
            ++moved;
        }
        if (int rc = zem::setOptions(ctx, 2 * moved, kDialogOptions)) return rc;
        // The pairs are replaced by one structure. With x, a name, its value and y, n goes from 4
        // to 3 and the order becomes structure, x, y.
        n = n - 2 * moved + 1;
        // The structure on top becomes the deepest argument.
        zem::rollValues(ctx, n, n - 1);
    }
    // 2. The counts.
    const int64_t v = n - 1;
    // A single value with a negative nargout is treated as one requested output. Otherwise, with
    // values to edit, the outputs must number v or v + 1; the extra one tells whether the dialog
    // was confirmed.
    if (m < 0 && n == 2) m = 1;
    if (n >= 2 && m < v) return zem::kErrTooFewArgout;
    if (m > n) return zem::kErrTooManyArgout;
    // 3. Every argument defined.
    if (int rc = zem::checkArgSignature(ctx, n, nullptr)) return rc;
    OVMemory** ref = ovMemoryRef(ctx);
    // 4. Without a prompt callback the dialog counts as cancelled.
    if ((*ref)->inputPrompt == nullptr) return dialogCancelled(ctx, n, v, m);
    // 5. Settings from the first argument.
    DialogSettings settings;
    if (int rc = readDialogSettings(ctx, n - 1, &settings)) return rc;
    HandlerContext* hc = contextOf(data);
    const int64_t instance = hc != nullptr ? hc->instance : -1;

    // 6. A message.
    if (v == 0) {
        // The arguments can go before the prompt because settings holds copies of the texts. A
        // message passes null buffers to the callback, and the answer 0 means it was confirmed.
        zem::dropValues(ctx, 0, n);
        int answer = 0;
        {
            IdleHold hold(ref, instance);
            OVMemory* mem = *ref;
            answer = mem->inputPrompt(settings.prompt, settings.title, nullptr, nullptr, 0,
                                      mem->inputPromptData);
        }
        zem::EngineContext* c = engineOf(*ref);
        if (m == 1) return zem::pushLogicalScalar(c, answer == 0 ? 1 : 0);
        if (m < 0) return zem::pushVoid(c);
        return 0;
    }

    // 7. Values to edit. The working area is the largest free block of plot
    //    memory: UTF-8 text at its start, the 16-bit text in its upper part.
    OVMemory* mem = *ref;
    double* area = nullptr;
    int64_t bytes = 0;
    const SuspendedPlotList list = beginPlotScratch(mem, &area, &bytes);
    // The plot list is suspended from here on, so each return below goes through finish, which
    // ends the scratch use on the memory ref then points to.
    auto finish = [&](int rc) {
        endPlotScratch(*ref, list);
        return rc;
    };
    if (area == nullptr || bytes < 100) return finish(kOvPlotOverflow);
    // w counts 16-bit units: 2 bytes for each unit plus up to 3 bytes for its UTF-8 form make 5.
    // With 1000 bytes w is 199, the 16-bit text starts at byte 602, and the encoded text needs at
    // most 597.
    const int64_t w = bytes / 5 - 1;
    char* utf8 = reinterpret_cast<char*>(area);
    uint16_t* wide = reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(area) + ((bytes - 2 * w) & ~int64_t(1)));
    // The first value taken first: the values are reversed.
    zem::reverseValues(ctx, v);
    int64_t remaining = v;  // values still on the stack above the first argument
    int64_t position = 0;
    const bool oneLine = settings.singleLine || v > 1;
    while (remaining > 0 && position < w - 50) {
        const int64_t before = position;
        const int rc = zem::dumpValue(ctx, wide, w - 4, &position, -1, nullptr, 0, oneLine ? 1 : 0,
                                      settings.digits);
        if (rc != 0) {
            // The partial text of the failed value is dropped. On overflow the values written so
            // far are still shown; on another error the remaining values are put back in their
            // order before the return.
            position = before;
            if (rc == zem::kErrDataOverflow) break;
            zem::reverseValues(ctx, remaining);
            return finish(rc);
        }
        --remaining;
        if (remaining > 0 && position < w - 4) wide[position++] = ',';
    }
    if (position >= w - 30) {
        for (int k = 0; k < 3 && position < w; ++k) wide[position++] = '.';
    }
    int64_t length = 0;
    if (!zem::encodeChars(ctx, wide, position, 1, reinterpret_cast<uint8_t*>(utf8), 3 * w, &length)) {
        return finish(zem::kErrDataOverflow);
    }
    // The first text stays at the start; the edit buffer follows it.
    char* edit = utf8 + length + 1;
    // The 16-bit text is finished with once encoded, so the edit buffer may run over its place.
    // The original text in front of it is kept for the comparison with NoChangeIsCancel.
    const int64_t editSize = 5 * w - length - 1;
    std::memcpy(edit, utf8, size_t(length) + 1);
    // Values that were written out have left the stack. What remains is the first argument and any
    // values that did not fit, and this is the count to drop later.
    const int64_t arguments = 1 + remaining;
    // Repeats until the text yields exactly v values or the user cancels. edit is both input and
    // output of the callback, so after a failed attempt the dialog shows the text as the user left
    // it.
    for (;;) {
        int answer = 0;
        {
            IdleHold hold(ref, instance);
            OVMemory* now = *ref;
            answer = now->inputPrompt(settings.prompt, settings.title, edit, edit, editSize,
                                      now->inputPromptData);
        }
        if (answer != 0) return finish(dialogCancelled(engineOf(*ref), arguments, v, m));
        // The terminator is set here so that strlen ends inside the buffer whatever the callback
        // wrote.
        edit[editSize - 1] = '\0';
        const int64_t editLength = int64_t(std::strlen(edit));
        if (settings.noChangeIsCancel && editLength == length && std::memcmp(edit, utf8, size_t(length)) == 0) {
            return finish(dialogCancelled(engineOf(*ref), arguments, v, m));
        }
        zem::EngineContext* c = engineOf(*ref);
        // The stack height and the code position are noted before compiling. Each failed attempt
        // must return to both, or the next round would start with leftover values or inside the
        // temporary code.
        const int64_t topBefore = c->descriptorTop;
        zem::CodePosition saved{};
        zem::saveCodePosition(c, &saved);
        int64_t count = 0;
        int rc = zem::compileTemporaryCode(c, edit, editLength, &count);
        if (rc != 0) {
            zem::restoreCodePosition(c, &saved);
            c->codePosition.safeCodeActive = 0;
            continue;
        }
        const int64_t frame = c->frameIndex;
        // The text must hold as many expressions as there are values, and isSafeCode must accept
        // it. Otherwise the compiled code is discarded without being run and the dialog is shown
        // again.
        if (count != v || !zem::isSafeCode(c)) {
            zem::discardTemporaryCode(c);
            zem::restoreCodePosition(c, &saved);
            c->codePosition.safeCodeActive = 0;
            continue;
        }
        zem::clearError(c);
        rc = zem::runNestedCode(c);
        c = engineOf(*ref);
        zem::restoreCodePosition(c, &saved);
        c->codePosition.safeCodeActive = 0;
        // Success requires a zero code, the temporary frame closed and v results on the stack. A
        // value takes three descriptor entries, so two results must raise the top by 6.
        if (rc != 0 || c->frameIndex >= frame || c->descriptorTop != topBefore + 3 * v) {
            // Frames left open are unwound first; only then are the values above the noted height
            // counted and dropped.
            if (frame > 0 && c->frameIndex >= frame) zem::unwindFrames(c, frame);
            if (c->descriptorTop > topBefore) zem::dropValues(c, 0, (c->descriptorTop - topBefore) / 3);
            continue;
        }
        // The results replace the arguments, the first on top.
        zem::dropValues(c, v, arguments);
        zem::reverseValues(c, v);
        if (m == v + 1) return finish(zem::pushLogicalScalar(c, 1));
        return finish(0);
    }
}

}  // namespace

// Answers the address of the memory pointer rather than the pointer, so callers can see a
// replacement. A nonzero transferTarget takes precedence; otherwise the address is that of the
// field in the default handler context.
OVMemory** ovMemoryRef(zem::EngineContext* ctx) {
    if (ctx->transferTarget != 0) return reinterpret_cast<OVMemory**>(ctx->transferTarget);
    return &reinterpret_cast<HandlerContext*>(ctx->defaultHookData)->memory;
}

int createFigure(OVMemory** memory) {
    OVMemory* m = *memory;
    // Without a window callback a figure is possible only in single-instance mode; it then gets no
    // host window.
    if (m->createWindow == nullptr && !m->singleInstance) return kOvCreateFigureUnsupported;
    int64_t id = 0;
    if (int rc = createInstance(memory, &id)) return rc;
    m = *memory;
    if (m->createWindow != nullptr) {
        const intptr_t window = m->createWindow(memory, id, m->windowData);
        m = *memory;
        if (window == 0) {
            // A zero window handle means the host refused. The instance created above is deleted
            // again so that no figure without its window remains.
            deleteInstance(memory, id);
            return kOvCannotCreateFigure;
        }
        OVInstance* r = findInstance(m, id);
        if (r != nullptr) r->hostWindow = reinterpret_cast<void*>(window);
    }
    // A figure has no initialisation: its variables (the instance texts,
    // the layout) get their levels now.
    resetUndoSet(undoBufferOf(m), id);
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // The flag is what figureIdArgument and drawnow test; without it the new id would be rejected
    // as a figure.
    r->isFigureWindow = 1;
    makeFigureCurrent(m, id);
    return 0;
}

const zem::BuiltinRecord* ovDispatchBuiltinTable() {
    static const zem::BuiltinRecord* table = [] {
        // The rows added here, markers and end row included, number 16, so the 20 leave 4 spare
        // beside the handler-context rows. Nothing checks the bound at run time, so new rows must
        // be counted against it.
        static zem::BuiltinRecord t[kHandlerContextRows + 20];
        int64_t i = 0;
        t[i++] = zem::makeMarker("!Orvaline");
        // The call writes its rows from index i and answers how many there were, which moves i to
        // the next free row. The array is static and filled once, on the first call, so the
        // returned pointer stays valid.
        i += appendHandlerContextBuiltins(t, i);
        t[i++] = zem::makeBuiltin("cancel", cancelBuiltin, 0, 0, 1, 0, 0);
        t[i++] = zem::makeBuiltin("progress", progressBuiltin, 0, 1, 1, 0, 0);
        t[i++] = zem::makeBuiltin("ovtitle", ovtitleBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("ovversion", ovversionBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("ovhelp", ovhelpBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("ovfilepath", ovfilepathBuiltin, 0, 0, 0, 0, 1);
        t[i++] = zem::makeBuiltin("ovwindowsize", ovwindowsizeBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("figure", figureBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("currentfigure", currentfigureBuiltin, 0, 0, 1, 0, 1);
        t[i++] = zem::makeBuiltin("drawnow", drawnowBuiltin, 0, 0, 1, 0, 0);
        t[i++] = zem::makeBuiltin("figuretitle", figuretitleBuiltin, 0, 1, 1, 0, 0);
        t[i++] = zem::makeMarker("!dialog");
        t[i++] = zem::makeBuiltin("dialog", dialogBuiltin, 0, 1, 65, 0, 64);
        t[i++] = zem::makeBuiltin("dialogset", dialogsetBuiltin, 0, 0, 65, 1, 1);
        t[i++] = zem::tableEnd();
        return static_cast<const zem::BuiltinRecord*>(t);
    }();
    return table;
}

}  // namespace orv
