// Opening documents (OV files and OV data files), loading with growth of
// the block, compiling an instance's functions again, and giving an
// instance its data through its input handler or the default input
// function _d_.

#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "figures/plot_memory.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/ov_errors.h"
#include "ov/ovfile.h"
#include "ov/dispatch.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// The layout and text values that a data text may assign, in the order of
// the outputs of _d_ after the instance's variables.
constexpr const char* kDataOutputs =
    "_plots,_plotprops,_plot3d,_plotsync,_plotpos,_plotsize,_plotspring,_plotparam,_title,"
    "_version,_help,_winsize)=";
constexpr const char* kDataUndefs =
    "_plots='_undef';_plotprops='_undef';_plot3d='_undef';_plotsync='_undef';"
    "_plotpos='_undef';_plotsize='_undef';_plotspring='_undef';_plotparam='_undef';"
    "_title='_undef';_version='_undef';_help='_undef';_winsize='_undef'; ";
constexpr int64_t kDataLayoutOutputs = 12;

// A text buffer with a bound: writes past the end only set the overflow.
struct TextBuffer {
    char* data;
    int64_t capacity;
    int64_t length = 0;
    bool overflow = false;
    void put(const char* s, int64_t n) {
        if (overflow || n > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(data + length, s, size_t(n));
        length += n;
    }
    void put(const char* s) { put(s, int64_t(std::strlen(s))); }
};

// The dumpable variables of the instance's set with ids above 108, in set
// order (the ones without the no-history flag).
template <typename F>
int forEachDumpable(OVMemory* m, int64_t instance, F f) {
    int64_t* undo = undoBufferOf(m);
    for (int64_t k = 0;; ++k) {
        int64_t id = 0;
        if (getUndoVariable(undo, instance, k, true, &id) != 0) break;
        if (id <= 108) continue;
        if (int rc = f(id)) return rc;
    }
    return 0;
}

bool hasExtension(const char* name, int64_t length, const char* ext) {
    const int64_t e = int64_t(std::strlen(ext));
    int64_t dot = -1;
    for (int64_t i = length - 1; i >= 0; --i) {
        if (name[i] == '.') {
            dot = i;
            break;
        }
        if (name[i] == '/' || name[i] == '\\') break;
    }
    if (dot < 0 || length - dot - 1 != e) return false;
    for (int64_t i = 0; i < e; ++i) {
        char c = name[dot + 1 + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

// A file name without folder: not empty, no "/" or "\\", not "." or "..".
bool isPlainFileName(const char* name, int64_t length) {
    if (length <= 0) return false;
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) {
        return false;
    }
    for (int64_t i = 0; i < length; ++i) {
        if (name[i] == '/' || name[i] == '\\') return false;
    }
    return true;
}

// Calls the builtin of that name with the top nargin values as its
// arguments and no output; what it leaves on the stack is dropped by the
// caller with the rest.
int callLayoutBuiltin(zem::EngineContext* ctx, const char* name, int64_t nargin) {
    int64_t g = -1;
    const zem::BuiltinRecord* r = zem::findBuiltin(ctx, name, nullptr, 0, &g);
    if (r == nullptr || r->function == nullptr) {
        return zem::raiseErrorDetailed(ctx, zem::kErrUndefFun, -1, 0, -1, name);
    }
    const intptr_t data = r->data != 0 ? r->data : ctx->defaultHookData;
    return reinterpret_cast<zem::BuiltinFn>(r->function)(ctx, nargin, 0, data);
}

int runToEnd(zem::EngineContext* ctx, int rc) {
    while (rc == zem::kRunSuspended || rc == 503) rc = zem::runInterpreter(ctx, 0);
    return rc;
}

}  // namespace

bool popIfUndef(zem::EngineContext* ctx) {
    if (!zem::isChar(ctx, 0)) return false;
    char text[8];
    int64_t length = 0;
    if (zem::getByteString(ctx, 0, text, sizeof text, &length) != 0) return false;
    if (length != 6 || std::memcmp(text, "_undef", 6) != 0) return false;
    zem::popValue(ctx);
    return true;
}

int openOVDocument(OVMemory** memory, int64_t* outId, const char* name, int64_t nameLength,
                   const char* path, const char* text, int64_t textLength, uint8_t* outDataFile) {
    *outId = -1;
    if (name != nullptr && nameLength < 0) nameLength = int64_t(std::strlen(name));
    zem::EngineContext* ctx = engineOf(*memory);
    const char* ext = ctx->libraryExtension != nullptr ? ctx->libraryExtension : "zmk";
    if (name != nullptr && hasExtension(name, nameLength, ext)) return kOvCannotOpenLib;
    if (text != nullptr && textLength > 4 && std::memcmp(text, "%OV ", 4) == 0) {
        // A data file: the OV file's name ends at the first byte from 0 to 32.
        int64_t e = 4;
        while (e < textLength && static_cast<unsigned char>(text[e]) > 32) ++e;
        const int64_t length = e - 4;
        if (length >= 250) return kOvExhaustedRsrc;
        // The name is a plain file name, looked for beside the data file
        // and along the path: a data file never picks a folder of its own.
        if (!isPlainFileName(text + 4, length)) return kOvNotOVD;
        // Nor a library, which is never opened as a document.
        if (hasExtension(text + 4, length, ext)) return kOvNotOVD;
        char ovName[256];
        std::memcpy(ovName, text + 4, size_t(length));
        ovName[length] = '\0';
        if (outDataFile) *outDataFile = 1;
        return loadOVFile(memory, outId, ovName, length, path, nullptr, 0, text, textLength);
    }
    const int rc = loadOVFile(memory, outId, name, nameLength, path, text, textLength, nullptr, 0);
    if (rc == 0 && outDataFile) *outDataFile = 0;
    return rc;
}

int loadOVFile(OVMemory** memory, int64_t* outId, const char* name, int64_t nameLength,
               const char* path, const char* text, int64_t textLength, const char* data,
               int64_t dataLength) {
    OVMemory* m = *memory;
    if (m->singleInstance && m->instanceCount == 1) {
        closeInstance(memory, instanceRecordId(instanceRecordAt(*memory, 0)));
    }
    for (;;) {
        if ((*memory)->singleInstance) {
            if (int rc = partitionOVMemory(*memory, 0)) return rc;
        }
        const int rc = parseOVFile(memory, outId, name, nameLength, path, text, textLength, data,
                                   dataLength, false);
        if (rc == 0 || !isOVOverflowCode(rc)) return rc;
        if (!expandOVMemory(memory, rc)) return rc;
    }
}

int compileInstanceFunctions(OVMemory** memory, int64_t instanceId) {
    OVMemory* m = *memory;
    int64_t header = 0;
    if (int rc = findDeclarationSection(m, instanceId, &header)) return rc;
    const int64_t library = getInstanceLibrary(m, instanceId);
    zem::EngineContext* ctx = engineOf(m);
    // The path, copied out: compiling may not move the block, but the copy
    // keeps the text apart from the records being read.
    char path[1024];
    bool hasPath = false;
    int64_t cursor = -1;
    if (findDeclarationInSection(m, header, -1, &cursor, kDeclPath) == 0) {
        const DeclText p = readDeclText(m, cursor + 2);
        const int64_t l = p.length < int64_t(sizeof path) ? p.length : int64_t(sizeof path) - 1;
        std::memcpy(path, p.bytes, size_t(l));
        path[l] = '\0';
        hasPath = true;
    }
    // A sandboxed instance's functions are compiled sandboxed too.
    const OVInstance* owner = findInstance(m, instanceId);
    const uint8_t sandbox = m->defaultSandbox || (owner != nullptr && owner->sandboxed);
    auto compile = [&](int64_t textPos, int64_t length, int64_t line) {
        // The text lies in the declarations area, which compiling does not
        // move (the block grows only between operations).
        const char* src = reinterpret_cast<const char*>(declWords(*memory)) + textPos;
        const int rc = zem::compileLibrarySource(engineOf(*memory), library, src, length,
                                                 hasPath ? path : nullptr, line, sandbox, 0);
        if (rc != 0 && rc != zem::kErrFunNotFound) zem::reportError(engineOf(*memory), rc, 1);
    };
    cursor = -1;
    while (findDeclarationInSection(*memory, header, -1, &cursor, kDeclUse) == 0) {
        const DeclText u = readDeclText(*memory, cursor + 2);
        compile((cursor + 3) * 8, u.length, 1);
    }
    cursor = -1;
    while (findDeclarationInSection(*memory, header, -1, &cursor, kDeclKeptSource) == 0) {
        const int64_t* w = declWords(*memory);
        if (w[cursor + 3] < 0) continue;
        if (w[cursor + 3] > 0) {
            compile((cursor + 6) * 8 + w[cursor + 2], w[cursor + 3], w[cursor + 4]);
        }
        break;
    }
    (void)ctx;
    OVInstance* r = findInstance(*memory, instanceId);
    if (r != nullptr) {
        r->flags &= ~int32_t(kInstRecompile);
        r->flags |= kInstInitPending;
    }
    return 0;
}

namespace {

// Compiles _d_ from the data text. The first piece of a data text starts
// every output as "_undef"; a later piece (continuation) takes the outputs
// of the piece before it as its inputs, in reverse order since a call
// leaves its first output on top.
int compileDataFunction(OVMemory* memory, int64_t instanceId, const char* data, int64_t length,
                        bool continuation) {
    if (length < 0 || length > (int64_t(1) << 40)) return kOvExhaustedRsrc;
    // The buffer: the free declarations words, else the largest free plot block.
    char* buffer = reinterpret_cast<char*>(declWords(memory) + memory->declUsed);
    int64_t capacity = (declCapacity(memory) - memory->declUsed) * 8;
    if (capacity < length + 1024) {
        double* block = nullptr;
        int64_t bytes = 0;
        largestFreePlotArea(plotMemoryOf(memory), &block, &bytes);
        if (block == nullptr || bytes < length + 1024) return kOvExhaustedRsrc;
        buffer = reinterpret_cast<char*>(block);
        capacity = bytes;
    }
    TextBuffer text{buffer, capacity};
    text.put("function (");
    const char* nameArea_ = nameArea(memory);
    int rc = forEachDumpable(memory, instanceId, [&](int64_t id) {
        const char* n = nullptr;
        int64_t l = 0;
        if (!nameOfVariable(nameArea_, id, &n, &l)) return int(kOvVarNotFound);
        text.put(n, l);
        text.put(",");
        return 0;
    });
    if (rc != 0) return rc;
    text.put(kDataOutputs);
    if (continuation) {
        // The inputs: the layout names reversed, then the variables reversed.
        text.put("f(_winsize,_help,_version,_title,_plotparam,_plotspring,_plotsize,_plotpos,"
                 "_plotsync,_plot3d,_plotprops,_plots");
        int64_t count = 0;
        forEachDumpable(memory, instanceId, [&](int64_t) {
            ++count;
            return 0;
        });
        for (int64_t k = count - 1; k >= 0; --k) {
            int64_t at = 0;
            forEachDumpable(memory, instanceId, [&](int64_t id) {
                if (at++ != k) return 0;
                const char* n = nullptr;
                int64_t l = 0;
                nameOfVariable(nameArea_, id, &n, &l);
                text.put(",");
                text.put(n, l);
                return 1;
            });
        }
        text.put("); ");
    } else {
        text.put("f; ");
        forEachDumpable(memory, instanceId, [&](int64_t id) {
            const char* n = nullptr;
            int64_t l = 0;
            nameOfVariable(nameArea_, id, &n, &l);
            text.put(n, l);
            text.put("='_undef'; ");
            return 0;
        });
        text.put(kDataUndefs);
    }
    text.put(data, length);
    if (text.overflow) return kOvExhaustedRsrc;
    return zem::compileTemporaryFunction(engineOf(memory), text.data, text.length);
}

}  // namespace

int buildDefaultInputFunction(OVMemory* memory, int64_t instanceId, const char* data,
                              int64_t length) {
    return compileDataFunction(memory, instanceId, data, length, false);
}

namespace {

// Removes _d_: the last entry of the function table when it is, and its code.
void removeTemporaryFunction(zem::EngineContext* ctx) {
    const int64_t index = zem::findFunctionEntry(ctx, "_d_", 3, nullptr, 0, 0, 0, nullptr);
    if (index < 0) return;
    zem::removeFunctionCode(ctx, index);
    if (index == ctx->functionCount - 1) {
        --ctx->functionCount;
        ++ctx->callLookup.generation;
    }
}

int assignDataOutputs(OVMemory** memory, int64_t instanceId, int64_t before, int64_t nargout);

// Runs _d_ with the top nargin values as its inputs and removes it. On
// success its outputs are on the stack (*outNargout of them, the first on
// top) above the level `before` that the inputs stood on.
int runDataFunction(OVMemory** memory, int64_t nargin, int64_t* outNargout) {
    zem::EngineContext* ctx = engineOf(*memory);
    const int64_t before = ctx->descriptorTop - 3 * nargin;
    const int64_t index = zem::findFunctionEntry(ctx, "_d_", 3, nullptr, 0, 0, 0, nullptr);
    const zem::FunctionEntry* entry = zem::getFunctionEntry(ctx, index);
    if (entry == nullptr || entry->code < 1) {
        removeTemporaryFunction(ctx);
        return zem::kErrUndefFun;
    }
    const zem::CodeUnit* header = reinterpret_cast<const zem::CodeUnit*>(ctx->codeBase) + entry->code;
    const int64_t nargout = header[zem::kHeaderNargout];
    // Saved values are dumps: the data text always runs sandboxed, whoever
    // the instance is, so that a data file cannot open files or run text.
    char name[zem::kMaxNameLength] = "_d_";
    int rc = runToEnd(ctx, zem::runFunction(ctx, name, 0, nargin, nargout, 1));
    ctx = engineOf(*memory);
    if (rc != 0) zem::unwindFrames(ctx, -1);
    removeTemporaryFunction(ctx);
    if (rc != 0) {
        if (ctx->descriptorTop > before) zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
        return rc;
    }
    const int64_t produced = (ctx->descriptorTop - before) / 3;
    if (produced != nargout) {
        if (produced > 0) zem::dropValues(ctx, 0, produced);
        return zem::kErrIllegal;
    }
    *outNargout = nargout;
    return 0;
}

// Where the statement that contains `from + budget` ends in a data text:
// just after the last line end from `from` up to that point that ends a
// statement (outside brackets, strings, comments, continued lines and
// blocks of control statements), else after the first one beyond it, else
// at the end of the text.
int64_t dataStatementsEnd(const char* t, int64_t n, int64_t from, int64_t budget) {
    auto isWordChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    auto wordIs = [&](int64_t p, int64_t l, const char* w) {
        return int64_t(std::strlen(w)) == l && std::memcmp(t + p, w, size_t(l)) == 0;
    };
    static const char* const kOpens[] = {"if", "for", "while", "switch", "try", "function",
                                         "do", "parfor", "unwind_protect"};
    static const char* const kCloses[] = {"end", "endif", "endfor", "endwhile", "endswitch",
                                          "end_try_catch", "endfunction", "until", "endparfor",
                                          "end_unwind_protect"};
    int64_t brackets = 0, blocks = 0, boundary = -1;
    char previous = 0;  // the last character of code, for transposes
    int64_t i = from;
    while (i < n) {
        const char c = t[i];
        if (c == '\n' || c == '\r') {
            ++i;
            if (brackets == 0 && blocks == 0) {
                if (i - from > budget) return boundary > from ? boundary : i;
                boundary = i;
            }
            previous = 0;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '%' || (c == '/' && i + 1 < n && t[i + 1] == '/')) {
            while (i < n && t[i] != '\n' && t[i] != '\r') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && t[i + 1] == '*') {
            i += 2;
            while (i + 1 < n && !(t[i] == '*' && t[i + 1] == '/')) ++i;
            i = i + 1 < n ? i + 2 : n;
            continue;
        }
        if (c == '.' && i + 2 < n && t[i + 1] == '.' && t[i + 2] == '.') {
            // A continued line: its line end ends nothing.
            while (i < n && t[i] != '\n' && t[i] != '\r') ++i;
            if (i < n && t[i] == '\r') ++i;
            if (i < n && t[i] == '\n') ++i;
            continue;
        }
        const bool transpose = c == '\'' && (isWordChar(previous) || previous == ')' ||
                                             previous == ']' || previous == '}' ||
                                             previous == '\'' || previous == '.');
        if ((c == '\'' && !transpose) || c == '"') {
            ++i;
            while (i < n && t[i] != c && t[i] != '\n' && t[i] != '\r') i += t[i] == '\\' ? 2 : 1;
            if (i < n && t[i] == c) ++i;
            previous = '\'';
            continue;
        }
        if (isWordChar(c)) {
            const int64_t p = i;
            while (i < n && isWordChar(t[i])) ++i;
            if (brackets == 0 && previous != '.') {
                for (const char* w : kOpens)
                    if (wordIs(p, i - p, w)) ++blocks;
                for (const char* w : kCloses)
                    if (blocks > 0 && wordIs(p, i - p, w)) --blocks;
            }
            previous = t[i - 1];
            continue;
        }
        if (c == '(' || c == '[' || c == '{') ++brackets;
        if ((c == ')' || c == ']' || c == '}') && brackets > 0) --brackets;
        previous = c;
        ++i;
    }
    return n;
}

}  // namespace

int runDefaultInputFunction(OVMemory** memory, int64_t instanceId) {
    const int64_t before = engineOf(*memory)->descriptorTop;
    int64_t nargout = 0;
    if (int rc = runDataFunction(memory, 0, &nargout)) return rc;
    return assignDataOutputs(memory, instanceId, before, nargout);
}

namespace {

// Assigns the outputs of _d_ (nargout values above the level `before`, the
// first on top) to the instance's variables and layout, and drops them.
int assignDataOutputs(OVMemory** memory, int64_t instanceId, int64_t before, int64_t nargout) {
    zem::EngineContext* ctx = engineOf(*memory);
    int rc = 0;
    // A host call leaves its outputs with the first on top. Variables first.
    int64_t next = 0;
    rc = forEachDumpable(*memory, instanceId, [&](int64_t id) {
        const int64_t depth = next;
        // Move the output to the top, assign it unless it is "_undef", drop it.
        int64_t words = 0;
        zem::EngineContext* c = engineOf(*memory);
        bool undef = false;
        if (zem::isChar(c, depth)) {
            char t[8];
            int64_t l = 0;
            undef = zem::getByteString(c, depth, t, sizeof t, &l) == 0 && l == 6 &&
                    std::memcmp(t, "_undef", 6) == 0;
        }
        (void)words;
        if (!undef) {
            if (int r2 = writeVariable(memory, instanceId, -1, id, depth)) return r2;
        }
        ++next;
        return 0;
    });
    ctx = engineOf(*memory);
    if (rc != 0) {
        if (ctx->descriptorTop > before) zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
        return rc;
    }
    // The variables' outputs were assigned: drop them, keeping the 12
    // layout and text values.
    const int64_t variables = nargout - kDataLayoutOutputs;
    if (variables > 0) zem::dropValues(ctx, 0, variables);
    const HandlerContext saved = (*memory)->handlerContext;
    (*memory)->handlerContext.instance = instanceId;
    (*memory)->handlerContext.isCommand = 0;
    // Layout value k (0 _plots ... 11 _winsize) lies at depth k under what
    // the builtins leave; a copy goes on top for each call.
    auto depthOf = [&](int64_t k) {
        return (engineOf(*memory)->descriptorTop - before) / 3 - kDataLayoutOutputs + k;
    };
    auto isUndef = [&](int64_t k) {
        zem::EngineContext* c = engineOf(*memory);
        const int64_t depth = depthOf(k);
        if (!zem::isChar(c, depth)) return false;
        char t[8];
        int64_t l = 0;
        return zem::getByteString(c, depth, t, sizeof t, &l) == 0 && l == 6 &&
               std::memcmp(t, "_undef", 6) == 0;
    };
    rc = 0;
    auto call = [&](const char* builtin, int64_t k, int64_t k2 = -1) {
        if (rc != 0 || isUndef(k)) return;
        const bool second = k2 >= 0 && !isUndef(k2);
        rc = zem::duplicateValues(engineOf(*memory), depthOf(k), 1);
        if (rc == 0 && second) rc = zem::duplicateValues(engineOf(*memory), depthOf(k2), 1);
        if (rc == 0) rc = callLayoutBuiltin(engineOf(*memory), builtin, second ? 2 : 1);
    };
    if (!isUndef(0)) {
        call("subplots", 0);
        call("subplotprops", 1, 2);
        call("subplotsync", 3);
        call("subplotpos", 4);
        call("subplotspring", 6);
        call("subplotsize", 5);
        call("subplotparam", 7);
    }
    call("ovtitle", 8);
    call("ovversion", 9);
    call("ovhelp", 10);
    call("ovwindowsize", 11);
    ctx = engineOf(*memory);
    if (ctx->descriptorTop > before) zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
    (*memory)->handlerContext = saved;
    (*memory)->handlerContext.memory = *memory;
    return rc;
}

// Runs a data text too large for one compilation in pieces of whole
// statements, each piece compiled and run on its own: the outputs of one
// piece are the inputs of the next. A piece whose code does not fit is
// halved, and the pieces after it are no larger; a single statement that
// does not fit fails with the overflow.
int runDataInPieces(OVMemory** memory, int64_t instanceId, const char* data, int64_t length) {
    // The text is copied: it may lie in the declarations area, which the
    // compilation's buffer follows.
    const std::string text(data, size_t(length > 0 ? length : 0));
    const int64_t n = int64_t(text.size());
    const int64_t before = engineOf(*memory)->descriptorTop;
    constexpr int64_t kFirstBudget = int64_t(1) << 17;
    int64_t budget = kFirstBudget;
    int64_t at = 0, nargout = 0;
    bool first = true;
    int rc = 0;
    while (at < n || first) {
        const int64_t end = at < n ? dataStatementsEnd(text.data(), n, at, budget) : n;
        rc = compileDataFunction(*memory, instanceId, text.data() + at, end - at, !first);
        if (rc == zem::kErrCodeOverflow || rc == zem::kErrExprTooLarge) {
            removeTemporaryFunction(engineOf(*memory));
            // Smaller pieces while the piece holds more than one statement.
            if (dataStatementsEnd(text.data(), n, at, 0) < end) {
                budget /= 2;
                continue;
            }
        }
        if (rc != 0) break;
        rc = runDataFunction(memory, first ? 0 : nargout, &nargout);
        if (rc != 0) break;
        first = false;
        at = end;
    }
    zem::EngineContext* ctx = engineOf(*memory);
    if (rc != 0) {
        removeTemporaryFunction(ctx);
        if (ctx->descriptorTop > before) zem::dropValues(ctx, 0, (ctx->descriptorTop - before) / 3);
        return rc;
    }
    return assignDataOutputs(memory, instanceId, before, nargout);
}

}  // namespace

int runInputHandler(OVMemory** memory, int64_t instanceId, const char* data, int64_t length) {
    int64_t cursor = -1;
    if (findDeclaration(*memory, instanceId, &cursor, kDeclInput) == 0) {
        // The channel reads a copy: the data may lie in the declarations
        // area, which moves when the block grows. After a growth the
        // handler runs again on the whole text.
        const std::string copy(data, size_t(length > 0 ? length : 0));
        const char* savedText = (*memory)->inputText;
        const int64_t savedLength = (*memory)->inputLength;
        int rc = 0;
        for (;;) {
            OVMemory* m = *memory;
            m->inputText = copy.data();
            m->inputLength = int64_t(copy.size());
            HandlerCall call;
            call.event = kDeclInput;
            call.name = "input";
            call.descriptor = m->inputFd;
            const int64_t changesBefore = ovMemoryRearrangements();
            rc = runHandler(memory, instanceId, cursor, call);
            if (!isOVOverflowCode(rc)) break;
            // runHandler grows the block after an overflow; the handler
            // then runs again in the larger block.
            if (ovMemoryRearrangements() == changesBefore && !expandOVMemory(memory, rc)) break;
            cursor = -1;
            if (findDeclaration(*memory, instanceId, &cursor, kDeclInput) != 0) break;
        }
        (*memory)->inputText = savedText;
        (*memory)->inputLength = savedLength;
        return rc;
    }
    // A text of megabytes never compiles as one function: it goes to the
    // pieces at once instead of being parsed in vain first.
    constexpr int64_t kPiecesAbove = int64_t(1) << 20;
    const int rc = length > kPiecesAbove ? int(zem::kErrCodeOverflow)
                                         : buildDefaultInputFunction(*memory, instanceId, data, length);
    if (rc == zem::kErrCodeOverflow || rc == zem::kErrExprTooLarge) {
        // More code than one compilation holds, or more statement records
        // than the free stack holds: the text runs in pieces.
        removeTemporaryFunction(engineOf(*memory));
        return runDataInPieces(memory, instanceId, data, length);
    }
    if (rc != 0) return rc;
    return runDefaultInputFunction(memory, instanceId);
}

}  // namespace orv
