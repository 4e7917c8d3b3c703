/*
 * Answers a program's questions about the engine it runs in: which functions, libraries,
 * operators, errors, threads and variables exist, how much memory is used, and what a name refers
 * to. The info family goes through infoBuiltin, which takes fd and the option off the stack and
 * hands a list function to runListing. That list function writes lines to a descriptor or builds
 * values, as Listing::values says. Values grow on the engine's stack, so a container must be
 * pushed before its contents, and a field's value must lie directly above its structure. A nonzero
 * code from a push or a write ends the work and goes up to the caller.
 */
#include "compiler/introspection.h"

#include <cstdio>
#include <cstring>

#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"

namespace zem {

// Also the order in which iskeyword without arguments lists the words. kKeywordCount must equal
// the number of entries: with a larger count the remaining pointers would be null, and both loops
// over the table pass each pointer to strlen.
const char* const keywordTable[kKeywordCount] = {
    "break", "case", "catch", "classdef", "continue", "else", "elseif", "end",
    "endfunction", "for", "function", "global", "goto", "hideimplementation", "if", "include",
    "includeifexists", "otherwise", "parfor", "persistent", "private", "public", "repeat",
    "return", "spmd", "switch", "try", "until", "use", "useifexists", "while", "_pragma",
};

// The length is compared first, so name needs no terminating NUL and a prefix is no match:
// "elseif" with length 4 is compared as "else", while "els" matches nothing. Case matters.
bool isKeyword(const char* name, int64_t length) {
    for (const char* k : keywordTable) {
        if (int64_t(std::strlen(k)) == length && std::memcmp(k, name, size_t(length)) == 0) {
            return true;
        }
    }
    return false;
}

// Each unit takes over only at 64 of its own size, so that smaller amounts keep more digits: 65535
// prints as "65535 bytes", 65536 as "64 KB", and 67108864 as "64 MB". The division drops the
// remainder, so 67108863 prints as "65535 KB". No newline is written; the caller adds it.
int writeMemorySize(EngineContext* ctx, int64_t fd, int64_t bytes) {
    const char* unit = " bytes";
    int64_t shown = bytes;
    if (bytes >= int64_t(68719476736)) {
        shown = bytes / 1073741824;
        unit = " GB";
    } else if (bytes >= 67108864) {
        shown = bytes / 1048576;
        unit = " MB";
    } else if (bytes >= 65536) {
        shown = bytes / 1024;
        unit = " KB";
    }
    if (int rc = writeNumberToFd(ctx, fd, double(shown))) return rc;
    return writeToFd(ctx, fd, unit, int64_t(std::strlen(unit)));
}

namespace {

// For names in fixed-size fields, which may fill the field and then have no NUL. At most max bytes
// are read, and max is the result when no NUL is among them.
int64_t boundedLength(const char* text, int64_t max) {
    int64_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    return n;
}

// A negative length stands for text that ends with a NUL. Names from the engine's tables come with
// their own length, and a length of 0 is passed on as 0, not measured again.
int writeText(EngineContext* ctx, int64_t fd, const char* text, int64_t length = -1) {
    if (length < 0) length = int64_t(std::strlen(text));
    return writeToFd(ctx, fd, text, length);
}

int writeLine(EngineContext* ctx, int64_t fd, const char* text, int64_t length = -1) {
    if (int rc = writeText(ctx, fd, text, length)) return rc;
    return writeNewlineToFd(ctx, fd);
}

int internId(EngineContext* ctx, const char* name, int64_t* outId) {
    return internName(ctx, name, -1, kMaxNameLength, outId);
}

// Takes the named argument fd (when given) off the arguments; any other
// named argument is refused.
int takeFdArg(EngineContext* ctx, int64_t* inOutNargin, int64_t* outFd) {
    const int64_t id = ctx->internedNames[kNameFd];
    // The presence test comes first so that *outFd keeps the caller's default when fd is not
    // given.
    if (*inOutNargin >= 2 && findNamedArg(ctx, *inOutNargin, id) >= 0) {
        if (int rc = takeNamedIntegerArg(ctx, inOutNargin, id, 0, outFd)) return rc;
        // Sandboxed code writes to the standard streams only.
        if (!fdAllowedHere(ctx, *outFd)) return kErrSecViolation;
    }
    // Counted only after fd has been taken off, or fd itself would be refused here. The number of
    // arguments is read again because takeNamedIntegerArg gets it by pointer and may lower it.
    if (*inOutNargin >= 2 && countNamedArgs(ctx, *inOutNargin) > 0) return kErrUnknownNamedArg;
    return 0;
}

// The argument at depth as bytes in buffer (NUL-terminated); 46 when it is
// not a char array.
int textArg(EngineContext* ctx, int64_t depth, char* buffer, int64_t size, int64_t* outLength) {
    if (!isChar(ctx, depth)) return kErrWrongType;
    return getByteString(ctx, depth, buffer, size, outLength);
}

// Appends the top value to the list below it.
int pushTextToList(EngineContext* ctx, const char* text, int64_t length) {
    // The list must be on top when this is called. The text goes above it, appendToList joins the
    // two, and the list is on top again for the next call.
    if (int rc = pushCString(ctx, length, text)) return rc;
    return appendToList(ctx);
}

// Adds the value on top as field `name` of the structure below it.
int addField(EngineContext* ctx, const char* name) {
    int64_t id = 0;
    // Fields are attached by interned id, not by text, so the name is turned into an id first. If
    // that fails, the value stays on the stack above the structure and the caller gives up.
    if (int rc = internId(ctx, name, &id)) return rc;
    return appendNamedElement(ctx, id);
}
int addTextField(EngineContext* ctx, const char* name, const char* text, int64_t length = -1) {
    // The value has to be pushed before addField, which expects it directly above the structure.
    if (int rc = pushCString(ctx, length, text)) return rc;
    return addField(ctx, name);
}
int addNumberField(EngineContext* ctx, const char* name, double x) {
    if (int rc = pushRealScalar(ctx, x)) return rc;
    return addField(ctx, name);
}
int addLogicalField(EngineContext* ctx, const char* name, bool b) {
    if (int rc = pushLogicalScalar(ctx, b ? 1 : 0)) return rc;
    return addField(ctx, name);
}

// Where a listing goes: a descriptor, or (with one output) values.
struct Listing {
    EngineContext* ctx;
    // Used only when values is false.
    int64_t fd;
    // Set by runListing from nargout > 0. When true, a list function leaves exactly one value on
    // the stack; when false it pushes nothing.
    bool values;
};

// ---------------------------------------------------------------------------
// info sections

int listOperators(Listing& l) {
    EngineContext* ctx = l.ctx;
    // The value form of most listings works in this way: an empty list goes first, each item is
    // built as a structure above it and appended, and listToStructArray converts the finished list
    // at the end. For that conversion each item gets the same fields in the same order.
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    for (int i = 0; i < kOperatorCount; ++i) {
        const OperatorRecord& r = kOperators[i];
        const int64_t symbolLength = boundedLength(r.symbol, int64_t(sizeof r.symbol));
        // Operators that are neither binary, prefix nor postfix have no function to name. The text
        // form then prints the symbol alone without brackets, and the value form keeps the field
        // "function" with an empty text so that the fields stay alike.
        const bool special = r.kind != kOperatorBinary && r.kind != kOperatorPrefix &&
                             r.kind != kOperatorPostfix;
        const int64_t nameLength = special ? 0 : boundedLength(r.name, int64_t(sizeof r.name));
        if (!l.values) {
            if (int rc = writeText(ctx, l.fd, r.symbol, symbolLength)) return rc;
            if (!special) {
                if (int rc = writeText(ctx, l.fd, " (")) return rc;
                if (int rc = writeText(ctx, l.fd, r.name, nameLength)) return rc;
                if (int rc = writeText(ctx, l.fd, ")")) return rc;
            }
            if (int rc = writeNewlineToFd(ctx, l.fd)) return rc;
            continue;
        }
        const char* kind = r.kind == kOperatorBinary    ? "infix"
                           : r.kind == kOperatorPrefix  ? "prefix"
                           : r.kind == kOperatorPostfix ? "postfix"
                                                        : "special";
        if (int rc = pushEmptyStruct(ctx)) return rc;
        if (int rc = addTextField(ctx, "name", r.symbol, symbolLength)) return rc;
        if (int rc = addTextField(ctx, "function", r.name, nameLength)) return rc;
        if (int rc = addTextField(ctx, "kind", kind)) return rc;
        if (int rc = addNumberField(ctx, "priority", double(r.precedence))) return rc;
        if (int rc = appendToList(ctx)) return rc;
    }
    return l.values ? listToStructArray(ctx) : 0;
}

// Every message without placeholders of the registered error tables:
// identifier, a blank and the message.
int listErrors(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& row = entry.table[i];
            // Error tables are registered among the builtins under a reserved row name. The
            // comparison is limited to the size of the name field, so a name that fills the field
            // without a NUL is not read past its end.
            if (row.function == nullptr ||
                std::strncmp(row.name, "+errmsgtable", sizeof(row.name)) != 0) {
                continue;
            }
            // In such a row the function pointer holds the address of an ErrorRecord array. The
            // cast is valid only behind the name test above, and the pointer must not be called.
            const ErrorRecord* records = reinterpret_cast<const ErrorRecord*>(row.function);
            // The array has no stored length; a record with a null message ends it.
            for (const ErrorRecord* r = records; r->message != nullptr; ++r) {
                // The test is for any percent sign, so a message with an escaped "%%" is left out
                // as well.
                if (std::strchr(r->message, '%') != nullptr) continue;
                // A record without an identifier gets an empty one, and its line then starts with
                // the blank.
                const char* id = r->identifier != nullptr ? r->identifier : "";
                if (!l.values) {
                    if (int rc = writeText(ctx, l.fd, id)) return rc;
                    if (int rc = writeText(ctx, l.fd, " ")) return rc;
                    if (int rc = writeText(ctx, l.fd, r->message)) return rc;
                    if (int rc = writeNewlineToFd(ctx, l.fd)) return rc;
                    continue;
                }
                if (int rc = pushEmptyStruct(ctx)) return rc;
                if (int rc = addTextField(ctx, "id", id)) return rc;
                if (int rc = addTextField(ctx, "msg", r->message)) return rc;
                if (int rc = appendToList(ctx)) return rc;
            }
        }
    }
    return l.values ? listToStructArray(ctx) : 0;
}

// The interpreter threads in list order, with their accumulated run time.
int listThreads(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    int64_t steps = 0;
    // The links are word offsets from heapBase, and zero or a negative offset ends the list. The
    // step limit keeps a list whose links form a ring from looping forever, since there cannot be
    // more threads than heap words.
    for (int64_t t = ctx->threadList; t > 0 && t < ctx->heapWords && steps < ctx->heapWords;
         ++steps) {
        const ThreadRecord* r = reinterpret_cast<const ThreadRecord*>(ctx->heapBase + t);
        if (!l.values) {
            if (int rc = writeNumberToFd(ctx, l.fd, double(r->threadId))) return rc;
            if (int rc = writeNewlineToFd(ctx, l.fd)) return rc;
        } else {
            if (int rc = pushEmptyStruct(ctx)) return rc;
            if (int rc = addNumberField(ctx, "id", double(r->threadId))) return rc;
            if (int rc = addNumberField(ctx, "totaltime", r->totalSeconds)) return rc;
            if (int rc = appendToList(ctx)) return rc;
        }
        t = r->nextThread;
    }
    return l.values ? listToStructArray(ctx) : 0;
}

// The two forms state the same facts separately, so a change to one needs the same change in the
// other: "be" false goes with "little-endian", and "columnwise" false with "row-wise".
int listSizes(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values) {
        if (int rc = pushEmptyStruct(ctx)) return rc;
        if (int rc = addNumberField(ctx, "int", 8)) return rc;
        if (int rc = addNumberField(ctx, "double", 8)) return rc;
        if (int rc = addNumberField(ctx, "single", 4)) return rc;
        if (int rc = addNumberField(ctx, "ptr", 8)) return rc;
        if (int rc = addLogicalField(ctx, "be", false)) return rc;
        return addLogicalField(ctx, "columnwise", false);
    }
    static const struct {
        const char* label;
        double bytes;
    } rows[] = {{"int: ", 8}, {"double: ", 8}, {"single: ", 4}, {"ptr: ", 8}};
    for (const auto& row : rows) {
        if (int rc = writeText(ctx, l.fd, row.label)) return rc;
        if (int rc = writeNumberToFd(ctx, l.fd, row.bytes)) return rc;
        if (int rc = writeLine(ctx, l.fd, " bytes")) return rc;
    }
    if (int rc = writeLine(ctx, l.fd, "little-endian")) return rc;
    return writeLine(ctx, l.fd, "array layout: row-wise");
}

// Global (global true) or persistent variable names.
int listVariables(Listing& l, bool global) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry* e = getFunctionEntry(ctx, i);
        if (e == nullptr || !isVariableKind(*e)) continue;
        // Global entries are recognised by their owner. A variable entry with any other owner
        // counts as persistent.
        if ((e->classId == kOwnerGlobal) != global) continue;
        const char* name = nullptr;
        int64_t n = 0;
        // An entry whose name cannot be read is skipped without an error, and nothing has been
        // pushed for it yet.
        if (getFunctionName(ctx, i, &name, &n) != 0) continue;
        const int rc = l.values ? pushTextToList(ctx, name, n) : writeLine(ctx, l.fd, name, n);
        if (rc != 0) return rc;
    }
    // The result stays a plain list of names, because there is one text for each item and no
    // fields to convert.
    return 0;
}

// Names of the libraries that `library` (an entry index) uses.
template <typename Fn>
int forEachUsedLibrary(EngineContext* ctx, int64_t library, Fn fn) {
    int64_t capacity = 0;
    // A null use list means that the library uses nothing, which is not an error.
    const int16_t* uses = getUseList(ctx, library, &capacity);
    if (uses == nullptr) return 0;
    for (int64_t k = 0; k < capacity; ++k) {
        const int16_t index = uses[k];
        // The use list has a fixed capacity, and -1 marks a free place in it. Other negative
        // numbers are real entries without a library name and are reported as "(none)", whose
        // length is the 6 set below.
        if (index == -1) continue;
        const char* name = "(none)";
        int64_t n = 6;
        if (index >= 0) {
            if (getFunctionName(ctx, index, &name, &n) != 0) continue;
        }
        // A nonzero code from the callback ends the walk and becomes the result, so a failed write
        // or push is not lost.
        if (int rc = fn(name, n)) return rc;
    }
    return 0;
}

int listLibraries(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    // Printed only when the function table is empty. A table with entries but no library among
    // them gives no output at all.
    if (ctx->functionCount == 0 && !l.values) return writeLine(ctx, l.fd, "No library");
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry* e = getFunctionEntry(ctx, i);
        if (e == nullptr || e->kindName != kEntryLibrary) continue;
        const char* name = nullptr;
        int64_t n = 0;
        if (getFunctionName(ctx, i, &name, &n) != 0) continue;
        if (l.values) {
            if (int rc = pushEmptyStruct(ctx)) return rc;
            if (int rc = addTextField(ctx, "library", name, n)) return rc;
            // Three values are now stacked: the outer list, the structure and the inner list. The
            // callback appends to the inner list, addField then moves it into the structure, and
            // appendToList moves the structure into the outer list. Another order would attach
            // values to the wrong container.
            if (int rc = pushEmptyList(ctx)) return rc;
            int rc = forEachUsedLibrary(ctx, i, [&](const char* used, int64_t m) {
                return pushTextToList(ctx, used, m);
            });
            if (rc == 0) rc = addField(ctx, "sublibraries");
            if (rc == 0) rc = appendToList(ctx);
            if (rc != 0) return rc;
            continue;
        }
        if (int rc = writeText(ctx, l.fd, name, n)) return rc;
        // Chooses the separator: a library A that uses B and C prints as "A: B, C", and one that
        // uses nothing prints as its name alone.
        bool first = true;
        int rc = forEachUsedLibrary(ctx, i, [&](const char* used, int64_t m) {
            if (int r = writeText(ctx, l.fd, first ? ": " : ", ")) return r;
            first = false;
            return writeText(ctx, l.fd, used, m);
        });
        if (rc == 0) rc = writeNewlineToFd(ctx, l.fd);
        if (rc != 0) return rc;
    }
    return l.values ? listToStructArray(ctx) : 0;
}

// Function entries: methods (m), plain functions (f) or compiled ones
// (inmem).
enum class FunctionSelection { plain, methods, compiled };

int listFunctions(Listing& l, FunctionSelection which) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry* e = getFunctionEntry(ctx, i);
        if (e == nullptr || !isFunctionKind(*e)) continue;
        // A classId of 0 means that the function belongs to no class, which is what separates
        // plain functions from methods. The compiled selection takes both kinds.
        if (which == FunctionSelection::plain && e->classId != 0) continue;
        if (which == FunctionSelection::methods && e->classId == 0) continue;
        if (which == FunctionSelection::compiled && e->code <= 0) continue;
        const bool compiled = e->code > 0;
        // One field holds both the index of the library entry and the private flag, so the flag
        // has to be masked off before the index is used.
        const int64_t library = e->library & kEntryLibraryMask;
        const bool isPrivate = (e->library & kEntryPrivateBit) != 0;
        int64_t line = -1;
        // Stays -1 for a function without compiled code, and the code below takes a negative
        // number as "no line known".
        if (compiled) {
            // A positive code is an offset from codeBase, where the CodeHeader starts. Without
            // compiled code there is no header to read, hence the test before it.
            const CodeHeader* header = reinterpret_cast<const CodeHeader*>(ctx->codeBase + e->code);
            line = header->line;
        }
        const char* libraryName = "";
        int64_t libraryLength = 0;
        // Library 0 means none. After a failed lookup both variables are set back, so whatever the
        // call may have stored in them is not used.
        if (library != 0 && getFunctionName(ctx, library, &libraryName, &libraryLength) != 0) {
            libraryName = "";
            libraryLength = 0;
        }
        const char* className = "";
        int64_t classLength = 0;
        if (e->classId != 0 && getNameText(ctx, e->classId, &className, &classLength) != 0) {
            className = "";
            classLength = 0;
        }
        const char* name = nullptr;
        int64_t n = 0;
        // This has to come before anything is pushed or written for the entry, so that skipping it
        // leaves neither half a structure on the stack nor half a line in the output.
        if (getNameText(ctx, e->kindName, &name, &n) != 0) continue;
        if (l.values) {
            if (int rc = pushEmptyStruct(ctx)) return rc;
            if (int rc = addTextField(ctx, "library", libraryName, libraryLength)) return rc;
            // Decided so that the fields agree within one listing: methods have a class in each
            // item, plain functions in none, and compiled ones always get the field, empty where
            // there is no class.
            if (e->classId != 0 || which == FunctionSelection::compiled) {
                if (int rc = addTextField(ctx, "class", className, classLength)) return rc;
            }
            if (int rc = addTextField(ctx, "name", name, n)) return rc;
            // Left out of the compiled listing, where it would be true for each item.
            if (which != FunctionSelection::compiled) {
                if (int rc = addLogicalField(ctx, "loaded", compiled)) return rc;
            }
            if (line >= 0) {
                if (int rc = addNumberField(ctx, "line", double(line))) return rc;
            } else {
                // An empty matrix keeps the field "line" present when the line is unknown.
                if (int rc = pushEmptyMatrix(ctx)) return rc;
                if (int rc = addField(ctx, "line")) return rc;
            }
            if (int rc = appendToList(ctx)) return rc;
            continue;
        }
        const bool parenthesised = !compiled && which != FunctionSelection::compiled;
        if (parenthesised) {
            if (int rc = writeText(ctx, l.fd, "(")) return rc;
        }
        // The line number and the slash belong to the library part, so a function without a
        // library shows neither, even when its line is known.
        if (library != 0) {
            if (int rc = writeText(ctx, l.fd, libraryName, libraryLength)) return rc;
            if (line >= 0) {
                if (int rc = writeText(ctx, l.fd, ":")) return rc;
                if (int rc = writeNumberToFd(ctx, l.fd, double(line))) return rc;
            }
            if (int rc = writeText(ctx, l.fd, isPrivate ? "/." : "/")) return rc;
        }
        if (e->classId != 0) {
            if (int rc = writeText(ctx, l.fd, className, classLength)) return rc;
            if (int rc = writeText(ctx, l.fd, "::")) return rc;
        }
        if (int rc = writeText(ctx, l.fd, name, n)) return rc;
        if (parenthesised) {
            if (int rc = writeText(ctx, l.fd, ")")) return rc;
        }
        if (int rc = writeNewlineToFd(ctx, l.fd)) return rc;
    }
    return l.values ? listToStructArray(ctx) : 0;
}

int listBuiltins(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    // The number of builtins is not known beforehand. Indices are tried from 0 upwards until
    // enumerateBuiltinName returns null.
    for (int64_t k = 0;; ++k) {
        const char* library = nullptr;
        uint8_t safe = 1;
        const char* name = enumerateBuiltinName(ctx, k, &library, &safe);
        if (name == nullptr) break;
        const int64_t n = boundedLength(name, kMaxNameLength);
        const int64_t m = boundedLength(library, kMaxNameLength);
        if (l.values) {
            if (int rc = pushEmptyStruct(ctx)) return rc;
            if (int rc = addTextField(ctx, "name", name, n)) return rc;
            if (int rc = addTextField(ctx, "module", library, m)) return rc;
            if (int rc = addLogicalField(ctx, "trusted", safe != 0)) return rc;
            if (int rc = appendToList(ctx)) return rc;
            continue;
        }
        if (int rc = writeText(ctx, l.fd, library, m)) return rc;
        if (int rc = writeText(ctx, l.fd, "/")) return rc;
        if (int rc = writeText(ctx, l.fd, name, n)) return rc;
        // The suffix marks a builtin whose safe flag is zero. The value form carries the same flag
        // in its field "trusted".
        if (!safe) {
            if (int rc = writeText(ctx, l.fd, " u")) return rc;
        }
        if (int rc = writeNewlineToFd(ctx, l.fd)) return rc;
    }
    return l.values ? listToStructArray(ctx) : 0;
}

// Shows the registered tables row by row without a filter, so markers and rows that hold error
// tables appear next to callable builtins. A "-" stands between two tables, not before the first
// or after the last.
int listInternal(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        if (t > 0) {
            const int rc = l.values ? pushTextToList(ctx, "-", 1) : writeLine(ctx, l.fd, "-");
            if (rc != 0) return rc;
        }
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t i = 0; i < table.recordCount; ++i) {
            const char* name = table.table[i].name;
            const int64_t n = boundedLength(name, int64_t(sizeof table.table[i].name));
            const int rc = l.values ? pushTextToList(ctx, name, n) : writeLine(ctx, l.fd, name, n);
            if (rc != 0) return rc;
        }
    }
    return 0;
}

int listDate(Listing& l) {
    EngineContext* ctx = l.ctx;
    static const char kDate[] = __DATE__;  // "Mmm dd yyyy"
#if defined(__clang__)
    static const char kCompiler[] = "clang " __clang_version__;
#elif defined(__GNUC__)
    static const char kCompiler[] = "gcc " __VERSION__;
#else
    static const char kCompiler[] = "C++ compiler";
#endif
    if (!l.values) {
        if (int rc = writeLine(ctx, l.fd, kDate)) return rc;
        return writeLine(ctx, l.fd, kCompiler);
    }
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    double month = 0;
    for (int m = 0; m < 12; ++m) {
        // The names are 3 letters each, so month m starts at 3 * m: "Mar" is found at offset 6
        // with m = 2 and gives month 3.
        if (std::memcmp(kMonths + 3 * m, kDate, 3) == 0) month = m + 1;
    }
    auto digits = [](const char* p, int count) {
        double v = 0;
        for (int i = 0; i < count; ++i) {
            // Characters that are not digits are passed over, which is needed for days below 10:
            // the compiler pads them with a blank, and " 5" gives 5.
            if (p[i] >= '0' && p[i] <= '9') v = v * 10 + (p[i] - '0');
        }
        return v;
    };
    double* row = nullptr;
    if (int rc = pushEmptyStruct(ctx)) return rc;
    if (int rc = pushNewMatrix(ctx, 1, 3, &row, nullptr)) return rc;
    // In "Mmm dd yyyy" the day starts at offset 4 and the year at offset 7. The row is filled
    // while the matrix is still the top value, before addField hands it to the structure.
    row[0] = digits(kDate + 7, 4);
    row[1] = month;
    row[2] = digits(kDate + 4, 2);
    if (int rc = addField(ctx, "date")) return rc;
    return addTextField(ctx, "compiler", kCompiler);
}

// Describes a value record {flags, words, third, name, data...} of a local
// variable for the variable listing.
int describeVariable(Listing& l, const Word* record) {
    EngineContext* ctx = l.ctx;
    const int64_t fd = l.fd;
    const Word flags = record[0];
    // Counts the data words only, without the header. All sizes printed here are in this unit.
    const Word words = record[1];
    const Word third = record[2];
    auto sizeSuffix = [&]() -> int {
        if (int rc = writeText(ctx, fd, " size=")) return rc;
        return writeNumberToFd(ctx, fd, double(words));
    };
    // This compares the whole word, not one bit, and comes before the bit tests below. For such a
    // record only the word "global" is shown and its data is not looked at.
    if (flags == 8) return writeText(ctx, fd, "global");
    if (flags & kFlagList) {
        switch (third) {
        case kListStruct:
            if (int rc = writeText(ctx, fd, "struct size=")) return rc;
            return writeNumberToFd(ctx, fd, double(words));
        case kListPlain: {
            if (int rc = writeText(ctx, fd, "list length=")) return rc;
            int64_t count = 0;
            // Items lie one after another, each with its own header and data. Two items with 1 and
            // 3 data words fill 5 + 7 = 12 words: at goes from 0 to 5 to 12, and count ends at 2.
            // A negative size counts as 0, so each step still moves past a header and the loop
            // ends.
            for (int64_t at = 0; at < words;) {
                const Word* item = record + kRecordHeaderWords + at;
                at += kRecordHeaderWords + (item[1] > 0 ? item[1] : 0);
                ++count;
            }
            if (int rc = writeNumberToFd(ctx, fd, double(count))) return rc;
            return sizeSuffix();
        }
        case kListCell:
            if (int rc = writeText(ctx, fd, "cell array")) return rc;
            return sizeSuffix();
        case kListStructArray:
            if (int rc = writeText(ctx, fd, "struct array")) return rc;
            return sizeSuffix();
        case kListSequence:
            if (int rc = writeText(ctx, fd, "value sequence")) return rc;
            return sizeSuffix();
        default: {
            // An object: the third word names its class.
            const char* name = getClassName(ctx, third);
            if (int rc = writeText(ctx, fd, "object class=")) return rc;
            // When the class has no name to show, the text after "class=" stays empty and the size
            // still follows.
            if (name != nullptr) {
                if (int rc = writeText(ctx, fd, name, boundedLength(name, kMaxNameLength))) return rc;
            }
            return sizeSuffix();
        }
        }
    }
    if (flags & kFlagTyped) {
        if (third == kKindInline) {
            if (int rc = writeText(ctx, fd, "inline function size=")) return rc;
            return writeNumberToFd(ctx, fd, double(words));
        }
        if (third == kKindNumeric || third == kKindChar || third == kKindLogical) {
            const char* label = third == kKindChar      ? "char array ndim="
                                : third == kKindLogical ? "logical array ndim="
                                                        : "array ndim=";
            if (int rc = writeText(ctx, fd, label)) return rc;
            // A typed array keeps its element code in the first data word and its number of
            // dimensions in the second. The second is read only when the data has more than one
            // word; otherwise 0 is shown.
            const Word ndims = words > 1 ? record[kRecordHeaderWords + 1] : 0;
            if (int rc = writeNumberToFd(ctx, fd, double(ndims))) return rc;
            // For typed arrays the element code tells whether they are complex. kFlagComplex is
            // looked at only for the untyped matrices further down.
            if (third == kKindNumeric && record[kRecordHeaderWords] == kCodeComplexDouble) return writeText(ctx, fd, " complex");
            return 0;
        }
        if (int rc = writeText(ctx, fd, "binary data")) return rc;
        return sizeSuffix();
    }
    // Any flag left besides the complex one means that this is not a plain matrix, so the third
    // word must not be read as a number of columns.
    if (flags & ~Word(kFlagComplex)) {
        if (int rc = writeText(ctx, fd, "binary data")) return rc;
        return sizeSuffix();
    }
    const Word columns = third;
    // Only the columns are stored, and the rows follow from the size. Without columns the rows are
    // set to 0, which avoids a division by zero. A complex matrix holds two words for each
    // element: 12 words in 3 columns give 4, halved to 2, and print as "2x3 complex".
    Word rows = columns > 0 ? words / columns : 0;
    if (flags & kFlagComplex) rows /= 2;
    if (int rc = writeNumberToFd(ctx, fd, double(rows))) return rc;
    if (int rc = writeText(ctx, fd, "x")) return rc;
    if (int rc = writeNumberToFd(ctx, fd, double(columns))) return rc;
    if (flags & kFlagComplex) return writeText(ctx, fd, " complex");
    return 0;
}

// The frame whose variables the listing shows, or -1.
int64_t variableFrame(EngineContext* ctx) {
    for (int64_t index = ctx->frameIndex; index >= 0; index = callerFrameIndex(ctx, index)) {
        const Word* frame = frameAt(ctx, index);
        // A function's frame ends the search even when it has no variables, so a function without
        // locals reports none and does not show those of its caller. Other frames without
        // variables are passed over.
        if (frame[kFrameLocalCount] > 0 || frame[kFrameFunctionIndex] >= 0) return index;
    }
    return -1;
}

int listFrameVariables(Listing& l) {
    EngineContext* ctx = l.ctx;
    const int64_t index = variableFrame(ctx);
    Word* frame = index >= 0 ? frameAt(ctx, index) : nullptr;
    const int64_t slots = frame != nullptr ? frame[kFrameLocalCount] : 0;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    if (slots <= 0) return l.values ? listToStructArray(ctx) : writeLine(ctx, l.fd, "No variable");
    // The names are those of the frame that findSlotFrame chooses; the
    // listing looks at the same frame.
    if (findSlotFrame(ctx) != index) {
        // Names and slots would come from two different frames here, so each name could be shown
        // with another variable's state. The listing reports no variables in that case.
        return l.values ? listToStructArray(ctx) : writeLine(ctx, l.fd, "No variable");
    }
    for (int64_t s = 0; s < slots; ++s) {
        const char* name = getLocalVariableName(ctx, s);
        // A slot without a name is still listed, with an empty one, so the output has one entry
        // for each slot.
        const int64_t n = name != nullptr ? boundedLength(name, kMaxNameLength) : 0;
        const Word slot = frameSlots(frame)[s];
        // A slot holds the word offset of its record from heapBase, or a negative number while the
        // variable has no value. The offset must not be followed before this test.
        const bool defined = slot >= 0;
        if (l.values) {
            if (int rc = pushEmptyStruct(ctx)) return rc;
            if (int rc = addTextField(ctx, "name", name != nullptr ? name : "", n)) return rc;
            if (int rc = addLogicalField(ctx, "defined", defined)) return rc;
            if (int rc = appendToList(ctx)) return rc;
            continue;
        }
        if (int rc = writeText(ctx, l.fd, name != nullptr ? name : "", n)) return rc;
        if (int rc = writeText(ctx, l.fd, " (")) return rc;
        int rc = 0;
        if (!defined) {
            rc = writeText(ctx, l.fd, "not defined");
        } else {
            const Word* record = ctx->heapBase + slot;
            rc = describeVariable(l, record);
        }
        // Closes the bracket opened above, so describeVariable must end without a newline. A
        // complete line looks like "x (2x3)" or "x (not defined)".
        if (rc == 0) rc = writeLine(ctx, l.fd, ")");
        if (rc != 0) return rc;
    }
    return l.values ? listToStructArray(ctx) : 0;
}

int listUsedLibraries(Listing& l) {
    EngineContext* ctx = l.ctx;
    if (l.values && pushEmptyList(ctx) != 0) return kErrDataOverflow;
    const Word* frame = currentFrame(ctx);
    // Without a frame there is no library context. The value form returns the empty list already
    // pushed, and the text form writes nothing.
    if (frame == nullptr) return 0;
    // Code that belongs to no library has a context of 0 or less, and the use list of entry 0 is
    // then taken.
    const int64_t library = frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
    return forEachUsedLibrary(ctx, library, [&](const char* name, int64_t n) {
        return l.values ? pushTextToList(ctx, name, n) : writeLine(ctx, l.fd, name, n);
    });
}

// ---------------------------------------------------------------------------
// Builtins

// Runs a listing to fd (buffered) or as values; a negative nargout pushes
// the void value after writing.
template <typename Fn>
int runListing(EngineContext* ctx, int64_t fd, int64_t nargout, Fn fn) {
    Listing l{ctx, fd, nargout > 0};
    // With an output the descriptor is not used, so its buffering is left alone.
    if (l.values) return fn(l);
    setFdBuffering(ctx, fd, 1);
    // The code is kept, not returned at once, so that buffering is switched off again after a
    // failed listing too.
    const int rc = fn(l);
    setFdBuffering(ctx, fd, 0);
    if (rc != 0) return rc;
    return nargout < 0 ? pushVoid(ctx) : 0;
}

// Serves three builtins, told apart by data as given in the table: 'i' for info, 'M' for inmem and
// 'm' for memory.
int infoBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    int64_t fd = kFdStdout;
    // Done first, so that the tests of nargin below count only the positional arguments.
    if (int rc = takeFdArg(ctx, &nargin, &fd)) return rc;
    if (data == 'm') {  // memory
        if (nargin > 1) return kErrBadArg;
        bool details = false;
        if (nargin == 1) {
            char option[16];
            int64_t n = 0;
            if (!isChar(ctx, 0)) return kErrWrongType;
            // An option too long for the buffer makes getByteString fail and is reported like any
            // other unknown one. The length test demands the full word "details"; memory accepts
            // no abbreviation.
            if (getByteString(ctx, 0, option, sizeof option, &n) != 0 || n != 7 ||
                std::memcmp(option, "details", 7) != 0) {
                return kErrUnknownOpt;
            }
            details = true;
            // The option must leave the stack before the result is pushed in its place.
            popValue(ctx);
        }
        // The stack tops and the heap use count 8-byte words, hence the factor. They are read
        // after the option was popped and before a result is pushed, so the result is not part of
        // the figures.
        const int64_t variables = getUsedHeapWords(ctx) * 8;
        const int64_t dataBytes = ctx->dataTop * 8;
        const int64_t descr = ctx->descriptorTop * 8;
        const int64_t used = variables + dataBytes + descr;
        // Adds up the capacities of the same three areas whose use is summed in used, so the two
        // numbers can be compared.
        const int64_t max = (ctx->heapWords + ctx->dataCapacity + ctx->descriptorCapacity) * 8;
        // The value form is built here, as one structure and not a list. The listing below is
        // therefore reached only without an output and needs no value branch.
        if (nargout > 0) {
            if (int rc = pushEmptyStruct(ctx)) return rc;
            if (int rc = addNumberField(ctx, "used", double(used))) return rc;
            if (int rc = addNumberField(ctx, "max", double(max))) return rc;
            if (details) {
                if (int rc = addNumberField(ctx, "data", double(dataBytes))) return rc;
                if (int rc = addNumberField(ctx, "descr", double(descr))) return rc;
                if (int rc = addNumberField(ctx, "variables", double(variables))) return rc;
            }
            return 0;
        }
        return runListing(ctx, fd, nargout, [&](Listing& l) -> int {
            const struct {
                const char* label;
                int64_t bytes;
                bool shown;
            } rows[] = {{"Used: ", used, true},
                        {"Max: ", max, true},
                        {"Data: ", dataBytes, details},
                        {"Descr: ", descr, details},
                        {"Variables: ", variables, details}};
            for (const auto& row : rows) {
                if (!row.shown) continue;
                if (int rc = writeText(ctx, l.fd, row.label)) return rc;
                if (int rc = writeMemorySize(ctx, l.fd, row.bytes)) return rc;
                if (int rc = writeNewlineToFd(ctx, l.fd)) return rc;
            }
            return 0;
        });
    }
    if (data == 'M') {  // inmem
        if (nargin > 0) return kErrBadArg;
        return runListing(ctx, fd, nargout,
                          [&](Listing& l) { return listFunctions(l, FunctionSelection::compiled); });
    }
    // info
    if (nargin > 1) return kErrBadArg;
    // Without an option info gives the engine version. This is a single line, written directly
    // without runListing, so the void value for a negative nargout is pushed here.
    if (nargin == 0) {
        if (nargout > 0) return pushCString(ctx, -1, getEngineVersion());
        if (int rc = writeLine(ctx, fd, getEngineVersion())) return rc;
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    if (!isChar(ctx, 0)) return kErrWrongType;
    char option[16];
    int64_t n = 0;
    if (getByteString(ctx, 0, option, sizeof option, &n) != 0) return kErrUnknownOpt;
    // An empty option is refused before its first letter is used to choose a section.
    if (n <= 0 || option[0] == 'I') return kErrUnknownOpt;
    popValue(ctx);
    // Has to be spelled in full and is tested before the switch, which looks at the first letter
    // only. There "o" and "operators" select the same listing, while "i" or "int" ends as an
    // unknown option.
    if (n == 8 && std::memcmp(option, "internal", 8) == 0) {
        return runListing(ctx, fd, nargout, listInternal);
    }
    switch (option[0]) {
    case 'b': return runListing(ctx, fd, nargout, listBuiltins);
    case 'd': return runListing(ctx, fd, nargout, listDate);
    case 'f':
        return runListing(ctx, fd, nargout,
                          [](Listing& l) { return listFunctions(l, FunctionSelection::plain); });
    case 'g': return runListing(ctx, fd, nargout, [](Listing& l) { return listVariables(l, true); });
    case 'l': return runListing(ctx, fd, nargout, listLibraries);
    case 'm':
        return runListing(ctx, fd, nargout,
                          [](Listing& l) { return listFunctions(l, FunctionSelection::methods); });
    case 'o': return runListing(ctx, fd, nargout, listOperators);
    case 'p':
        return runListing(ctx, fd, nargout, [](Listing& l) { return listVariables(l, false); });
    case 's': return runListing(ctx, fd, nargout, listSizes);
    case 'u': return runListing(ctx, fd, nargout, listUsedLibraries);
    case 'v': return runListing(ctx, fd, nargout, listFrameVariables);
    // This section has no entries: it gives an empty list with an output and writes nothing
    // without one.
    case 'x':
        return runListing(ctx, fd, nargout, [](Listing& l) {
            return l.values ? pushEmptyList(l.ctx) : 0;
        });
    case 'e': return runListing(ctx, fd, nargout, listErrors);
    case 't': return runListing(ctx, fd, nargout, listThreads);
    default: return kErrUnknownOpt;
    }
}

// The frame whose variables `isglobal` and `which` look at, or -1.
int64_t lookupFrame(EngineContext* ctx) { return findSlotFrame(ctx); }

// Slot of the local variable `name` in that frame, or -1.
int64_t findLocalSlot(EngineContext* ctx, const char* name, int64_t length) {
    const int64_t index = lookupFrame(ctx);
    if (index < 0) return -1;
    const int64_t slots = frameAt(ctx, index)[kFrameLocalCount];
    // Stored names are compared up to kMaxNameLength bytes, so a longer name is cut to the same
    // limit and can match by its beginning.
    const int64_t n = length > kMaxNameLength ? kMaxNameLength : length;
    for (int64_t s = 0; s < slots; ++s) {
        // The slot number is meaningful only in the frame that lookupFrame chose, which is why the
        // number of slots above comes from that frame.
        const char* local = getLocalVariableName(ctx, s);
        if (local == nullptr) continue;
        if (boundedLength(local, kMaxNameLength) == n && std::memcmp(local, name, size_t(n)) == 0) {
            return s;
        }
    }
    return -1;
}

// The first match decides: a local variable, then a user function, then a builtin, then a keyword.
// A variable thus hides a function of the same name. A name that is none of these gives an empty
// text, not an error.
int whichBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrBadArg;
    char name[kMaxNameLength * 4 + 8];
    int64_t length = 0;
    if (int rc = textArg(ctx, 0, name, sizeof name, &length)) return rc;
    popValue(ctx);
    char out[kLibraryNameBufferSize + 16];
    auto answer = [&](const char* prefix) {
        // The answer is the kind, a slash and the name: the keyword while gives "(keyword)/while".
        // The length is passed to the format because it bounds the name, and snprintf cuts a
        // result that would not fit in out.
        std::snprintf(out, sizeof out, "%s/%.*s", prefix, int(length), name);
        return pushCString(ctx, -1, out);
    };
    if (findLocalSlot(ctx, name, length) >= 0) return answer("(var)");
    const Word* frame = currentFrame(ctx);
    const int64_t library = frame && frame[kFrameLibraryContext] > 0 ? frame[kFrameLibraryContext] : 0;
    // The limit leaves room for a qualified name with two parts of full length and two more bytes.
    // A longer name cannot be found, so the search is skipped.
    if (length > 0 && length <= 2 * kMaxNameLength + 2) {
        const int64_t index = findFunctionByQualifiedName(ctx, name, length, library);
        if (index >= 0) {
            int64_t position = 0;
            getFunctionLibraryName(ctx, index, out, &position);
            return pushCString(ctx, -1, out);
        }
    }
    if (length > 0 && length <= kMaxNameLength) {
        for (int64_t t = 0; t < ctx->tableCount; ++t) {
            const RegisteredTable& table = ctx->tableList[t];
            for (int64_t i = 0; i < table.recordCount; ++i) {
                const char* rowName = table.table[i].name;
                // A name may fill its field in the table without a NUL, so both lengths are
                // settled before the bytes are compared.
                if (boundedLength(rowName, int64_t(sizeof table.table[i].name)) == length &&
                    std::memcmp(rowName, name, size_t(length)) == 0) {
                    return answer("(native)");
                }
            }
        }
        if (findInlineBuiltin(name, length) != nullptr) return answer("(native)");
    }
    if (isKeyword(name, length)) return answer("(keyword)");
    return pushCString(ctx, 0, "");
}

int isglobalBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return kErrBadArg;
    char name[kMaxNameLength * 4 + 8];
    int64_t length = 0;
    if (int rc = textArg(ctx, 0, name, sizeof name, &length)) return rc;
    popValue(ctx);
    bool global = false;
    const int64_t slot = findLocalSlot(ctx, name, length);
    // A name that is no local variable gives false, not an error.
    if (slot >= 0) {
        const Word* word = localSlotWord(ctx, slot);
        // A negative word means a variable without a value and is no record offset, so it is ruled
        // out before isBindingRecord looks at the record. A variable is global here when its slot
        // refers to a binding record.
        global = word != nullptr && *word >= 0 && isBindingRecord(ctx, *word);
    }
    return pushLogicalScalar(ctx, global ? 1 : 0);
}

int iskeywordBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin > 1) return kErrBadArg;
    if (nargin == 0) {
        if (int rc = pushEmptyList(ctx)) return rc;
        for (const char* k : keywordTable) {
            if (int rc = pushTextToList(ctx, k, int64_t(std::strlen(k)))) return rc;
        }
        return 0;
    }
    char name[kMaxNameLength * 4 + 8];
    int64_t length = 0;
    if (!isChar(ctx, 0)) return kErrWrongType;
    // A name too long for the buffer cannot be a keyword, so the answer is false, whereas which
    // and isglobal return the error code. The failure is only noted here, so that the argument is
    // popped in both cases; name is read only when it fitted.
    const bool fits = getByteString(ctx, 0, name, sizeof name, &length) == 0;
    popValue(ctx);
    return pushLogicalScalar(ctx, fits && isKeyword(name, length) ? 1 : 0);
}

// One function answers for ispc, isunix and ismac. The letter in the table row is the answer
// itself, 't' for true, and nothing is tested at run time.
int platformBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    if (nargin != 0) return kErrBadArg;
    return pushLogicalScalar(ctx, data == 't' ? 1 : 0);
}

// The table is a static local, so the returned pointer stays valid for the whole run and later
// calls return the same one. The third argument of makeBuiltin is the data its function receives,
// which is how rows with the same function differ.
const BuiltinRecord* buildTable() {
    // A maximum nargin of 65: any number of arguments, named ones (fd)
    // included. The listings and queries may be called from sandboxed code;
    // help, lookfor and the feature and library switches may not.
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("info", infoBuiltin, 'i', 0, 65, 0, 1),
        makeBuiltin("inmem", infoBuiltin, 'M', 0, 65, 0, 1),
        makeBuiltin("memory", infoBuiltin, 'm', 0, 65, 0, 1),
        makeBuiltin("which", whichBuiltin, 0, 1, 1, 0, 1),
        makeBuiltin("isglobal", isglobalBuiltin, 0, 1, 1, 0, 1),
        makeBuiltin("iskeyword", iskeywordBuiltin, 0, 0, 1, 0, 1),
        // This build runs on Unix-like systems.
        makeBuiltin("ispc", platformBuiltin, 'f', 0, 0, 0, 1),
        makeBuiltin("isunix", platformBuiltin, 't', 0, 0, 0, 1),
        makeBuiltin("ismac", platformBuiltin, 'f', 0, 0, 0, 1),
        makeMarker("@ZEM"),
        makeBuiltin("help", helpBuiltin, 0, 0, 65, 0, 1),
        makeBuiltin("lookfor", lookforBuiltin, 0, 1, 65, 0, 0),
        makeBuiltin("hasfeature", hasfeatureBuiltin, 0, 1, 1, 0, 1),
        makeBuiltin("experimentalcommand", experimentalcommandBuiltin,
                    reinterpret_cast<intptr_t>(optionalLibraries()), 0, 64, 0, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace

const BuiltinRecord* introspectionBuiltinTable() { return buildTable(); }

}  // namespace zem
