// Writing an instance back as an OV file or an OV data file.

#include "ov/save.h"

#include <cstring>

#include "builtins/io/dump.h"
#include "builtins/io/fd.h"
#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "ov/declarations.h"
#include "ov/dispatch.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/ov_errors.h"
#include "ov/section_scan.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

using zem::EngineContext;

constexpr int kNotServed = 302;
// Saved values read back as exactly the same numbers: the shortest text that
// does so (15 significant digits lost the last bits of most computed values).
constexpr int64_t kDumpDigits = zem::kDumpExact;
// Elements of an array per statement of the data, and (as the code of
// that many doubles) the measure of a container written in one statement:
// every statement must compile within the compiler's limit of units.
constexpr int64_t kDataSliceElements = 2000;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The kept source of the OV file.
struct Source {
    const char* text;
    int64_t n;
};

// Skips separators (blanks, line and block comments, continuations) from
// *p. True when a line end that no continuation swallowed was crossed, or
// the text ended.
bool skipSeparators(const Source& s, int64_t* p) {
    const char* t = s.text;
    int64_t i = *p;
    // The start of the text starts the first declaration.
    bool crossed = i == 0;
    while (i < s.n) {
        const char c = t[i];
        if (isBlank(c)) {
            ++i;
        } else if (isLineEnd(c)) {
            crossed = true;
            ++i;
        } else if (c == '%' || (c == '/' && i + 1 < s.n && t[i + 1] == '/')) {
            while (i < s.n && !isLineEnd(t[i])) ++i;
        } else if (c == '/' && i + 1 < s.n && t[i + 1] == '*') {
            // The search for "*/" begins with the opening's star.
            int64_t j = i + 1;
            while (j + 1 < s.n && !(t[j] == '*' && t[j + 1] == '/')) ++j;
            i = j + 1 < s.n ? j + 2 : s.n;
        } else if (c == '.' && i + 2 < s.n && t[i + 1] == '.' && t[i + 2] == '.') {
            int64_t j = i + 3;
            while (j < s.n && isBlank(t[j])) ++j;
            if (j < s.n && (t[j] == '%' || (t[j] == '/' && j + 1 < s.n && t[j + 1] == '/')))
                while (j < s.n && !isLineEnd(t[j])) ++j;
            if (j < s.n && isLineEnd(t[j])) {
                while (j < s.n && isLineEnd(t[j])) ++j;  // swallowed
                i = j;
            } else {
                i += 3;  // dots with text after them count as a blank
            }
        } else {
            break;
        }
    }
    *p = i;
    return crossed || i >= s.n;
}

bool keywordAt(const Source& s, int64_t p, const char* word) {
    const int64_t k = int64_t(std::strlen(word));
    if (p + k > s.n || std::memcmp(s.text + p, word, size_t(k)) != 0) return false;
    return p + k == s.n || !isAlnum(s.text[p + k]);
}

// With "{@" at p: the position of its closing "@}" (directly after the
// opening, or at the start of a line after blanks only); -1 when none.
int64_t blockClose(const Source& s, int64_t p) {
    const char* t = s.text;
    int64_t i = p + 2;
    if (i + 1 < s.n && t[i] == '@' && t[i + 1] == '}') return i;
    bool lineStart = false;
    for (; i + 1 < s.n; ++i) {
        const char c = t[i];
        if (isLineEnd(c)) {
            lineStart = true;
        } else if (c == '@' && t[i + 1] == '}' && lineStart) {
            return i;
        } else if (!isBlank(c)) {
            lineStart = false;
        }
    }
    return -1;
}

bool blockOpensAt(const Source& s, int64_t p) { return p + 1 < s.n && s.text[p] == '{' && s.text[p + 1] == '@'; }

class Writer {
public:
    Writer(OVMemory** memory, int64_t fd) : memory_(memory), fd_(fd) {}
    EngineContext* ctx() { return engineOf(*memory_); }
    int bytes(const char* b, int64_t n) { return n > 0 ? zem::writeToFd(ctx(), fd_, b, n) : 0; }
    int text(const char* b) { return bytes(b, int64_t(std::strlen(b))); }
    int newline() { return zem::writeNewlineToFd(ctx(), fd_); }
    // Dumps the top value as "name = ...;" and removes it.
    int dump(const char* name) {
        return zem::dumpValue(ctx(), nullptr, 0, nullptr, fd_, name, int64_t(std::strlen(name)), 0,
                              kDumpDigits);
    }
    // Dumps the top variable value like dump(), a large value (at any
    // depth) in statements that each compile alone, which load one by one.
    int dumpVariable(const char* name) {
        return zem::dumpValueInSlices(ctx(), fd_, name, int64_t(std::strlen(name)), kDumpDigits,
                                      kDataSliceElements);
    }
    int64_t fd() const { return fd_; }

private:
    OVMemory** memory_;
    int64_t fd_;
};

// The kept source copied without its data block and with the saved line at
// the end of its help block. The source lies in the block: it is read again
// for every piece, as writing may run hooks.
int copyKeptSource(OVMemory** memory, int64_t id, int64_t keptPosition, Writer& w) {
    auto source = [&]() {
        const int64_t* words = declarationWords(*memory);
        int64_t start = 0, end = 0;
        findSectionBounds(*memory, id, &start, &end);
        const int64_t at = start + keptPosition;
        return Source{reinterpret_cast<const char*>(words + at + 6), words[at + 5]};
    };
    Source s = source();
    int64_t u = 0, p = 0;
    int64_t dataEnd = -1;  // where the last data block removed ended
    int rc = 0;
    auto put = [&](int64_t from, int64_t to) {
        if (rc != 0 || to <= from) return;
        s = source();
        char piece[512];
        for (int64_t i = from; rc == 0 && i < to; i += int64_t(sizeof piece)) {
            const int64_t n = to - i < int64_t(sizeof piece) ? to - i : int64_t(sizeof piece);
            std::memcpy(piece, s.text + i, size_t(n));
            rc = w.bytes(piece, n);
            s = source();
        }
    };
    while (rc == 0 && p < s.n) {
        const bool crossed = skipSeparators(s, &p);
        if (p >= s.n) break;
        const int64_t before = p;
        if (crossed) {
            if (keywordAt(s, p, "data")) {
                int64_t to = p;
                if (to > u && s.text[to - 1] == '\n') --to;
                if (to > u && s.text[to - 1] == '\r') --to;
                put(u, to);
                p += 4;
                skipSeparators(s, &p);
                if (blockOpensAt(s, p)) {
                    const int64_t close = blockClose(s, p);
                    p = close < 0 ? s.n : close + 2;
                }
                u = p;
                dataEnd = p;
            } else if (keywordAt(s, p, "help")) {
                int64_t q = p + 4;
                skipSeparators(s, &q);
                const int64_t close = blockOpensAt(s, q) ? blockClose(s, q) : -1;
                if (close >= 0) {
                    put(u, close);
                    if (rc == 0) rc = w.newline();
                    if (rc == 0) rc = w.text(kSavedHelpLine);
                    if (rc == 0) rc = w.newline();
                    u = close;
                    p = close;
                } else {
                    p = q;
                }
            } else if (blockOpensAt(s, p)) {
                const int64_t close = blockClose(s, p);
                p = close < 0 ? s.n : close + 2;
            } else {
                while (p < s.n && !isBlank(s.text[p]) && !isLineEnd(s.text[p]) && s.text[p] != '%') ++p;
            }
        }
        // A step that moved on already stands where the next separators
        // begin: a line end there still starts the next declaration.
        if (p == before) ++p;
    }
    // A data block at the end leaves only its line end behind: the new
    // block takes its place, so repeated saves do not add empty lines.
    bool onlyLineEnds = u == dataEnd;
    for (int64_t i = u; onlyLineEnds && i < s.n; ++i) onlyLineEnds = isLineEnd(s.text[i]);
    if (!onlyLineEnds) put(u, s.n);
    return rc;
}

// Runs a layout builtin of the instance with nargout outputs.
int callLayoutBuiltin(OVMemory** memory, const char* name, int64_t nargout) {
    EngineContext* ctx = engineOf(*memory);
    const zem::BuiltinRecord* r = zem::findBuiltin(ctx, name, nullptr, 0, nullptr);
    if (r == nullptr || r->function == nullptr) return zem::kErrIllegal;
    const intptr_t data = r->data != 0 ? r->data : reinterpret_cast<intptr_t>(&(*memory)->handlerContext);
    return reinterpret_cast<zem::BuiltinFn>(r->function)(ctx, 0, nargout, data);
}

bool isWriteError(int rc) { return rc != 0 && rc != zem::kErrWrongType && rc != zem::kErrDataOverflow; }

int writeLayout(OVMemory** memory, int64_t id, Writer& w) {
    struct Entry {
        const char* builtin;
        int64_t outputs;
        const char* names[2];
        bool freeOnly;
    } entries[] = {
        {"subplots", 1, {"_plots", nullptr}, false},
        {"subplotprops", 2, {"_plotprops", "_plot3d"}, false},
        {"subplotsync", 1, {"_plotsync", nullptr}, false},
        {"subplotpos", 1, {"_plotpos", nullptr}, true},
        {"subplotspring", 1, {"_plotspring", nullptr}, true},
        {"subplotsize", 1, {"_plotsize", nullptr}, true},
        {"subplotparam", 1, {"_plotparam", nullptr}, false},
    };
    for (const Entry& e : entries) {
        const OVInstance* r = findInstance(*memory, id);
        if (r == nullptr) return kOvNonexistentInstance;
        if (e.freeOnly && !r->freeLayout) continue;
        (*memory)->handlerContext.instance = id;
        if (callLayoutBuiltin(memory, e.builtin, e.outputs) != 0) return 0;
        for (int64_t k = 0; k < e.outputs; ++k) {
            const int rc = w.dump(e.names[k]);
            if (rc != 0) {
                // What was not written is dropped with the frames at the end.
                return isWriteError(rc) ? rc : 0;
            }
        }
    }
    return 0;
}

int writeData(OVMemory** memory, int64_t id, Writer& w, const char* name, int64_t nameLength) {
    int rc = 0;
    if (nameLength > 0) {
        rc = w.text("%OV ");
        if (rc == 0) rc = w.bytes(name, nameLength);
        if (rc == 0) rc = w.newline();
        if (rc == 0) rc = w.newline();
        if (rc != 0) return rc;
    }
    int64_t count = 0;
    undoVariableCount(undoBufferOf(*memory), id, &count);
    for (int64_t n = 0; n < count; ++n) {
        int64_t variable = 0;
        // Variables declared non-dumpable carry flag bit 0.
        if (getUndoVariable(undoBufferOf(*memory), id, n, true, &variable) != 0) break;
        if (variable <= kVarOvdPath || !undoCellHasValue(undoBufferOf(*memory), id, 0, variable)) continue;
        const char* slot = nullptr;
        int64_t length = 0;
        if (!nameOfVariable(nameArea(*memory), variable, &slot, &length)) return kOvVarNotFound;
        char varName[32];
        std::memcpy(varName, slot, size_t(length));
        varName[length] = '\0';
        rc = pushVariable(memory, id, 0, variable);
        if (rc == 0) rc = w.dumpVariable(varName);
        if (rc != 0) return rc;
    }
    rc = writeLayout(memory, id, w);
    if (rc != 0) return rc;
    const struct {
        char selector;
        const char* name;
    } texts[] = {{'t', "_title"}, {'v', "_version"}, {'h', "_help"}};
    for (const auto& t : texts) {
        if (getInstanceText(memory, id, t.selector, true) != 0) continue;
        rc = w.dump(t.name);
        if (rc != 0) return rc;
    }
    // An engine without the application builtins saves no window size.
    (*memory)->handlerContext.instance = id;
    EngineContext* ctx = engineOf(*memory);
    if (zem::findBuiltin(ctx, "ovwindowsize", nullptr, 0, nullptr) != nullptr) {
        rc = callLayoutBuiltin(memory, "ovwindowsize", 1);
        if (rc == 0) rc = w.dump("_winsize");
    }
    return rc;
}

}  // namespace

int writeOVFile(OVMemory** memory, int64_t id, int64_t fd, bool wholeFile) {
    int64_t start = 0, end = 0;
    if (!findSectionBounds(*memory, id, &start, &end)) return kOvNonexistentInstance;
    // The kept source, the output handler and the name of the header.
    int64_t kept = -1;
    bool outputHandler = false;
    int64_t outputRecord = -1;  // the output handler's record, from the header
    {
        SectionScan scan;
        beginSectionScan(*memory, id, &scan);
        while (nextSectionRecord(*memory, &scan)) {
            if (scan.kind == 49 && scan.length >= 6 && kept < 0) {
                const int64_t n = declarationWords(*memory)[scan.position + 5];
                if (n >= 0 && n / 8 < scan.length - 6) kept = scan.position - scan.start;
            }
            if (scan.kind == 13 && !outputHandler) {
                outputHandler = true;
                outputRecord = scan.position - scan.start;
            }
        }
    }
    if (wholeFile && kept < 0) return kOvOVSrcNotAvailable;
    // The name of the OV file: the header's, cut to its 31 bytes; a longer
    // one is taken whole from the last part of the instance's path, which
    // begins with it.
    char name[kDeclNameBytes + 256];
    std::memcpy(name, reinterpret_cast<const char*>(declarationWords(*memory) + start + 4),
                kDeclNameBytes);
    name[kDeclNameBytes - 1] = '\0';
    int64_t nameLength = int64_t(std::strlen(name));
    if (nameLength == kDeclNameBytes - 1) {
        int64_t cursor = -1;
        if (findDeclarationInSection(*memory, start, -1, &cursor, kDeclPath) == 0) {
            const DeclText path = readDeclText(*memory, cursor + 2);
            int64_t from = path.length;
            while (from > 0 && path.bytes[from - 1] != '/') --from;
            const int64_t whole = path.length - from;
            if (whole > nameLength && whole < int64_t(sizeof name) &&
                std::memcmp(path.bytes + from, name, size_t(nameLength)) == 0) {
                std::memcpy(name, path.bytes + from, size_t(whole));
                name[whole] = '\0';
                nameLength = whole;
            }
        }
    }

    Writer w(memory, fd);
    // Values pushed for writing and left by a failure are dropped at the end.
    const int64_t valuesBefore = w.ctx()->descriptorTop;
    int rc = 0;
    const char* charset = (*memory)->charsetName;
    if (wholeFile) {
        if (charset != nullptr) {
            rc = w.text("// charset=");
            if (rc == 0) rc = w.text(charset);
            if (rc == 0) rc = w.newline();
        }
        if (rc == 0) rc = copyKeptSource(memory, id, kept, w);
        if (rc == 0) rc = w.newline();
        if (rc == 0) rc = w.text("data");
        if (rc == 0) rc = w.newline();
        if (rc == 0) rc = w.text("{@");
        if (rc == 0) rc = w.newline();
    }
    const int buffering = rc == 0 ? zem::setFdBuffering(w.ctx(), fd, 1) : 0;
    if (rc == 0 && buffering != 0 && buffering != kNotServed) rc = buffering;
    if (rc == 0) {
        if (outputHandler) {
            // The handler writes the data itself, to the descriptor it gets
            // as _fd.
            HandlerCall call;
            call.event = kDeclOutput;
            call.name = "output";
            call.descriptor = fd;
            int64_t section = 0, sectionEnd = 0;
            rc = findSectionBounds(*memory, id, &section, &sectionEnd)
                     ? runHandler(memory, id, section + outputRecord, call)
                     : kOvNonexistentInstance;
        } else {
            if (!wholeFile && charset != nullptr) {
                // In a data file the charset line follows the "%OV " line
                // and the empty line after it.
                if (nameLength > 0) {
                    rc = w.text("%OV ");
                    if (rc == 0) rc = w.bytes(name, nameLength);
                    if (rc == 0) rc = w.newline();
                    if (rc == 0) rc = w.newline();
                }
                if (rc == 0) rc = w.text("// charset=");
                if (rc == 0) rc = w.text(charset);
                if (rc == 0) rc = w.newline();
                if (rc == 0) rc = writeData(memory, id, w, nullptr, 0);
            } else {
                rc = writeData(memory, id, w, name, nameLength);
            }
        }
    }
    if (rc == 0 && wholeFile) {
        rc = w.newline();
        if (rc == 0) rc = w.text("@}");
        if (rc == 0) rc = w.newline();
    }
    {
        EngineContext* ctx = w.ctx();
        const int64_t extra = (ctx->descriptorTop - valuesBefore) / 3;
        if (extra > 0) zem::dropValues(ctx, 0, extra);
    }
    // Turning buffering off flushes: its failure is the save's failure.
    const int flushed = zem::setFdBuffering(w.ctx(), fd, 0);
    if (rc == 0 && flushed != 0 && flushed != kNotServed) rc = flushed;
    (*memory)->handlerContext.instance = id;
    return rc;
}

}  // namespace orv
