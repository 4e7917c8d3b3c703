// Libraries and use lists: the scanner of function headers, declaration of
// a library's functions, compilation of a text's functions at once, `use`
// statements and the use-list blocks in code memory.

#include "compiler/libraries.h"

#include <cstring>

#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/sources.h"
#include "engine/raise.h"

namespace zem {

namespace {

// A library whose name starts with these four characters is still put in the use list on a reload,
// but keeps its compiled code and is not marked for reading again (see processUseStatements).
constexpr char kCliPrefix[] = "_cli";
// The capacity of a use list is stored in one int16_t of its block, so this is the largest value
// that can be written there.
constexpr int64_t kMaxUseListSlots = 32767;
// A slot of a use list holds the library's entry index as an int16_t, and a negative slot counts
// as free. An index above this limit would turn negative in the slot.
constexpr int64_t kMaxLibraryIndex = 32767;

inline uint8_t byteOf(const char* text, int64_t p) { return static_cast<uint8_t>(text[p]); }
inline bool isBlankByte(uint8_t c) { return c == ' ' || c == '\t'; }
inline bool isLineEndByte(uint8_t c) { return c == '\n' || c == '\r'; }

// Rounds up to a multiple of 4: 1001 gives 1004 & ~3 = 1004, and 1004 gives 1007 & ~3 = 1004.
int64_t alignUp4(int64_t units) { return (units + 3) & ~int64_t(3); }

// Bytes of the directory part of a path: up to and including its last "/"
// or "\\"; the whole path when it has no separator; 0 without a path.
int64_t directoryLength(const char* path) {
    if (path == nullptr) return 0;
    const int64_t n = int64_t(std::strlen(path));
    // Searches from the end, so "a/b/c" gives 4 and keeps the separator; a file name can then be
    // appended directly.
    for (int64_t i = n - 1; i >= 0; --i) {
        if (path[i] == '/' || path[i] == '\\') return i + 1;
    }
    return n;
}

// The block of a library: its units, or null when it has none.
int16_t* useListBlock(EngineContext* ctx, int64_t library) {
    // The `code` field of a library entry has several meanings: -1 is still to be read, 0 is read
    // without a list, and a value past the function table is the offset of its block in code
    // memory. The tests below let only the last kind through.
    const FunctionEntry* lib = getFunctionEntry(ctx, library);
    if (lib == nullptr || lib->kindName != kEntryLibrary) return nullptr;
    const int64_t block = lib->code;
    if (block < kEntryUnits * ctx->functionCapacity || block + 3 > ctx->codeEnd) return nullptr;
    int16_t* units = reinterpret_cast<int16_t*>(ctx->codeBase + block);
    // Unit 0 is the distance from the block's start to its slots, unit 1 the number of slots. Both
    // are checked against codeEnd before a caller follows them.
    if (units[0] < 3 || units[1] < 0 || block + units[0] + units[1] > ctx->codeEnd) return nullptr;
    return units;
}

// Steps over a statement: to a "," or ";" outside brackets or a line end
// (not consumed). An unmatched closing bracket is stepped over as a byte so
// that the scan always moves on.
void skipStatement(EngineContext* ctx, const char* text, int64_t length, int64_t* position,
                   int64_t* line) {
    const int64_t before = *position;
    // Stopping at a "," makes the `end` in `if x, y, end` the start of a statement of its own,
    // which the block count in scanFunctionHeader depends on.
    scanStatementEnd(ctx, text, length, position, line);
    if (*position < length) {
        const uint8_t c = byteOf(text, *position);
        if (c == ')' || c == ']' || c == '}') ++*position;
    }
    // Forces one byte of progress when the scan stopped where it began. Separators and line ends
    // are left in place for the caller's skipBlanksAndComments, which also counts the lines.
    if (*position == before && *position < length && !isLineEndByte(byteOf(text, *position)) &&
        text[*position] != ',' && text[*position] != ';') {
        ++*position;
    }
}

// Skips to the next LF, CR or ";" (a ";" is consumed, a line end is left
// for the line counter).
void skipPlainStatement(const char* text, int64_t length, int64_t* position) {
    // Unlike skipStatement this does not stop at a ",", so a whole `use a, b` is passed in one
    // step. Quotes and brackets have no special meaning here.
    int64_t p = *position;
    while (p < length && !isLineEndByte(byteOf(text, p)) && text[p] != ';') ++p;
    if (p < length && text[p] == ';') ++p;
    *position = p;
}

void skipBlanks(const char* text, int64_t length, int64_t* position) {
    while (*position < length && isBlankByte(byteOf(text, *position))) ++*position;
}

// Counts identifier characters from p and returns 0 at the end of the text. The first character
// gets no separate test; callers that need one use isNameStart.
int64_t identifierRun(const char* text, int64_t length, int64_t p) {
    int64_t q = p;
    while (q < length && isIdentifierChar(byteOf(text, q))) ++q;
    return q - p;
}

// Reads name or class::name at p; false when there is no name.
bool readQualifiedName(const char* text, int64_t length, int64_t* position, const char** name,
                       int64_t* nameLength, const char** className, int64_t* classLength) {
    // Works on a copy of the position, which is written back only on success. The results point
    // into `text` and are not NUL-terminated, so they last only as long as the text does.
    int64_t p = *position;
    const int64_t n = identifierRun(text, length, p);
    if (n == 0) return false;
    *className = nullptr;
    *classLength = 0;
    *name = text + p;
    *nameLength = n;
    p += n;
    // For "a::b" the first run gives n = 1 and the second starts at offset 3 with m = 1. The first
    // run becomes the class, the second the name, and the position ends at 4.
    if (p + 1 < length && text[p] == ':' && text[p + 1] == ':') {
        const int64_t m = identifierRun(text, length, p + 2);
        // A "::" with nothing after it is an error. The name outputs may already be set at this
        // point, so a caller must not use them after false.
        if (m == 0) return false;
        *className = text + *position;
        *classLength = n;
        *name = text + p + 2;
        *nameLength = m;
        p += 2 + m;
    }
    *position = p;
    return true;
}

// Parses the header after the keyword "function".
int parseFunctionHeader(const char* text, int64_t length, int64_t p, const char** outName,
                        int64_t* outNameLength, const char** outClassName,
                        int64_t* outClassLength) {
    skipBlanks(text, length, &p);
    // Form with an output list, such as `function [a, b] = f(x)`. The list is only stepped over,
    // must close on the same line, and must be followed by "=".
    if (p < length && (text[p] == '[' || text[p] == '(')) {
        while (p < length && text[p] != ']' && text[p] != ')' && !isLineEndByte(byteOf(text, p))) {
            ++p;
        }
        if (p >= length || isLineEndByte(byteOf(text, p))) return kErrBadFunHeader;
        ++p;
        skipBlanks(text, length, &p);
        if (p >= length || text[p] != '=') return kErrBadFunHeader;
        ++p;
        skipBlanks(text, length, &p);
        if (!readQualifiedName(text, length, &p, outName, outNameLength, outClassName,
                               outClassLength)) {
            return kErrBadFunHeader;
        }
        return 0;
    }
    // Without a list the first name can be the function itself, as in `function f(x)`, or its
    // single output, as in `function y = f(x)`. It is taken as the function's name until an "="
    // shows otherwise.
    if (!readQualifiedName(text, length, &p, outName, outNameLength, outClassName,
                           outClassLength)) {
        return kErrBadFunHeader;
    }
    int64_t q = p;
    skipBlanks(text, length, &q);
    // For `y = f` the second read overwrites the outputs that held `y`. A "==" is not an
    // assignment, so the first name is kept there.
    if (q < length && text[q] == '=' && !(q + 1 < length && text[q + 1] == '=')) {
        // A single output: the function's name follows the "=".
        ++q;
        skipBlanks(text, length, &q);
        if (!readQualifiedName(text, length, &q, outName, outNameLength, outClassName,
                               outClassLength)) {
            return kErrBadFunHeader;
        }
    }
    return 0;
}

// Raises a scanner error with the line of its statement.
int scanError(EngineContext* ctx, int code, int64_t line, uint8_t quiet) {
    // With quiet set, the code is returned and the error state in the context is left untouched,
    // so a caller can probe a text.
    if (!quiet) {
        raiseErrorDetailed(ctx, code, -1, 0, -1, nullptr);
        // Stored after the raise, so that the statement's line is the one that remains.
        ctx->errorLine = line;
    }
    return code;
}

int badLibName(EngineContext* ctx, int64_t line) { return scanError(ctx, kErrBadLibName, line, 0); }

// Reserves the first words of the free data stack while a text read there
// is in use; restores the top when destroyed.
class DataReservation {
public:
    // Does not check that the words fit; the caller must have limited the text to the free space
    // beforehand.
    DataReservation(EngineContext* ctx, int64_t words) : ctx_(ctx), saved_(ctx->dataTop) {
        ctx_->dataTop += words;
    }
    // Sets the top back to the saved value, which also drops whatever was pushed above the
    // reservation. Nested reservations must therefore end in reverse order.
    ~DataReservation() { ctx_->dataTop = saved_; }
    DataReservation(const DataReservation&) = delete;
    DataReservation& operator=(const DataReservation&) = delete;

private:
    EngineContext* ctx_;
    int64_t saved_;
};

// Declares the functions of one library text (step 2 of a load).
int declareFunctions(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                     int64_t firstLine, uint8_t strict, uint8_t sandboxed,
                     int64_t previousLibrary) {
    // A negative length means that there is no text, and nothing is declared.
    if (length < 0) return 0;
    // -1 asks the scanner to start at the beginning. Afterwards the position is that of the last
    // header found, which the next call steps over first.
    int64_t position = -1;
    int64_t line = firstLine;
    // Both flags live across the loop because `private`, `public` and `hideimplementation` are
    // statements that affect all headers after them, not just the next one.
    uint8_t isPrivate = 0;
    uint8_t hidden = 0;
    for (;;) {
        const char* name = nullptr;
        int64_t nameLength = 0;
        const char* className = nullptr;
        int64_t classLength = 0;
        int rc = scanFunctionHeader(ctx, text, length, &position, &line, &name, &nameLength,
                                    &className, &classLength, &isPrivate, &hidden, strict, 0);
        // The end of the text is the normal way out, not a failure.
        if (rc == kErrEof) return 0;
        if (rc != 0) return rc;
        // Checked before the entry is defined; the message shows the name that is too long, the
        // function's own name first.
        if (nameLength > kMaxNameLength || classLength > kMaxNameLength) {
            return raiseErrorDetailed(ctx, kErrNameTooLong, -1, 0,
                                      nameLength > kMaxNameLength ? nameLength : classLength,
                                      nameLength > kMaxNameLength ? name : className);
        }
        int64_t index = -1;
        rc = defineFunctionEntry(ctx, name, nameLength, className, classLength, library,
                                 isPrivate, sandboxed, hidden, previousLibrary, &index);
        if (rc != 0) return rc;
        FunctionEntry* e = getFunctionEntry(ctx, index);
        // An entry left pending is switched to kCodeAtFirstCall, so loading a library does not
        // leave its functions in the state that compileLibrarySource gives to new entries before
        // it compiles them.
        if (e != nullptr && e->code == kCodePending) e->code = kCodeAtFirstCall;
        // The counter goes up when entries or use lists change, so that a call lookup remembered
        // under an older value can be recognised as stale.
        ++ctx->callLookup.generation;
    }
}

// Loads in two stages. The given text comes first: its `use` statements, then its functions. After
// that, libraries marked -1 are read one at a time until none is left, including those that newly
// read libraries add on the way. A library that cannot be read does not stop the others, but an
// error in a text that was read ends the load at once.
int loadLibraryText(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                    const char* path, int64_t firstLine, uint8_t reload, uint8_t strict,
                    uint8_t sandboxed) {
    clearError(ctx);
    // Use statements go first, so the use list is in place before the functions are defined. The
    // final 1 lets a reload mark the named libraries for reading again.
    int rc = processUseStatements(ctx, library, text, length < 0 ? 0 : length, path, firstLine,
                                  reload, 1);
    if (rc != 0) return rc;
    rc = declareFunctions(ctx, library, text, length, firstLine, strict, sandboxed, 0);
    if (rc != 0) return rc;

    // The directory of path, for the hook.
    char directory[kUseListDirectoryMax + 1];
    const char* directoryArg = nullptr;
    const int64_t d = directoryLength(path);
    // A directory that does not fit the buffer is passed on as null rather than cut short, since a
    // shortened path would name another place.
    if (d > 0 && d <= kUseListDirectoryMax) {
        std::memcpy(directory, path, size_t(d));
        directory[d] = '\0';
        directoryArg = directory;
    }
    char extensions[kLibraryExtensionMax + 2];
    libraryExtensionList(ctx, extensions);

    // Keeps the code of the latest library that could not be read. It is returned once the
    // remaining libraries have been handled.
    int remembered = 0;
    for (;;) {
        int64_t unread = -1;
        // Searches from the start on each turn, because reading a library can register further
        // ones. A turn that goes on must change the entry's code from -1, otherwise the same
        // library would be picked forever.
        for (int64_t i = 0; i < ctx->functionCount; ++i) {
            const FunctionEntry& e = functionEntries(ctx)[i];
            if (e.kindName == kEntryLibrary && e.code == -1) {
                unread = i;
                break;
            }
        }
        if (unread < 0) return remembered;

        const char* name = nullptr;
        int64_t nameLength = 0;
        // In a library entry the `library` field holds the name's id, not an owning library as in
        // a function entry.
        rc = getNameText(ctx, functionEntries(ctx)[unread].library, &name, &nameLength);
        if (rc != 0) {
            functionEntries(ctx)[unread].code = 0;
            ++ctx->callLookup.generation;
            remembered = rc;
            continue;
        }
        char libraryName[kHookNameMax + 1];
        if (nameLength > kHookNameMax) nameLength = kHookNameMax;
        std::memcpy(libraryName, name, size_t(nameLength));
        libraryName[nameLength] = '\0';

        // The text is read straight into the free part of the data stack. The top is not moved
        // yet, since the length is known only after the read.
        char* destination = reinterpret_cast<char*>(ctx->dataBase + ctx->dataTop);
        // Leaves out one free word: 10 free words give a capacity of 9 * 8 = 72 bytes.
        const int64_t capacity = freeDataWords(ctx) > 0 ? (freeDataWords(ctx) - 1) * 8 : 0;
        int64_t textLength = 0;
        int64_t textFirstLine = 1;
        uint8_t textSandboxed = 0;
        rc = readSourceText(ctx, libraryName, nameLength, extensions, 1, directoryArg,
                            kIncludeDepth, 1, 0, destination, capacity, &textLength, 0,
                            &textFirstLine, &textSandboxed);
        // A read that reports success but a negative length produced no text, and is treated like
        // a missing library.
        if (rc == 0 && textLength < 0) rc = kErrLibNotFound;
        if (rc != 0) {
            // Setting 0 takes the library out of the search above, so it is tried only once in
            // this load.
            functionEntries(ctx)[unread].code = 0;
            ++ctx->callLookup.generation;
            remembered = rc;
            continue;
        }
        // Covers the text with whole words, so 17 bytes take 24 / 8 = 3 words. It must last until
        // the functions are declared, because scanned names point into the text, and it ends with
        // this turn of the loop.
        DataReservation reservation(ctx, (textLength + 7) / 8);
        // Nonzero only when the text being loaded uses this library directly; one reached through
        // another library gets 0.
        const int64_t previous = isLibraryUsed(ctx, library, unread) ? library : 0;
        // The final 0 keeps a reload from marking libraries that a used library names. Otherwise
        // two libraries that use each other would mark each other again and again and the loop
        // would not end. Libraries registered here for the first time still get -1 and are read.
        rc = processUseStatements(ctx, unread, destination, textLength, path, textFirstLine,
                                  reload, 0);
        if (rc != 0) {
            // The use statements can fail before the entry leaves the -1 state; without this the
            // next load would find it still waiting to be read.
            if (functionEntries(ctx)[unread].code == -1) functionEntries(ctx)[unread].code = 0;
            ++ctx->callLookup.generation;
            return rc;
        }
        // Libraries read from a source are scanned strictly, whatever the caller chose for its own
        // text.
        rc = declareFunctions(ctx, unread, destination, textLength, textFirstLine, 1,
                              textSandboxed, previous);
        if (rc != 0) return rc;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

void libraryExtensionList(EngineContext* ctx, char out[kLibraryExtensionMax + 2]) {
    // Builds a list of one extension closed by an empty string: ".x" becomes '.', 'x', NUL, NUL. A
    // missing extension gives two NULs, and a long one is cut at kLibraryExtensionMax, which is
    // why the buffer has two bytes more.
    const char* ext = ctx->libraryExtension != nullptr ? ctx->libraryExtension : "";
    int64_t n = 0;
    while (n < kLibraryExtensionMax && ext[n] != '\0') {
        out[n] = ext[n];
        ++n;
    }
    out[n] = '\0';
    out[n + 1] = '\0';
}

// The result points into the block in code memory. It goes stale when the block moves, so a caller
// that may grow the list has to copy it first.
const char* getLibraryDirectory(EngineContext* ctx, int64_t library) {
    const int16_t* block = useListBlock(ctx, library);
    if (block == nullptr) return nullptr;
    const char* text = reinterpret_cast<const char*>(block + kUseListHeaderUnits);
    // The directory fills the space between the header and the slots; units are two bytes wide.
    const int64_t bytes = 2 * (int64_t(block[0]) - kUseListHeaderUnits);
    if (bytes <= 0 || text[0] == '\0') return nullptr;
    // The area is NUL-padded; a text that fills it is refused.
    if (std::memchr(text, '\0', size_t(bytes)) == nullptr) return nullptr;
    return text;
}

// Finds the next `function` or `define` and leaves the position at its keyword and the line at its
// line. A negative position starts a new scan; any other must be the one returned last, whose
// header is then skipped. At the end of the text or on an error the position stays as it was,
// while the line is still updated. With strict set, a plain statement outside a function is an
// error; otherwise it is skipped.
int scanFunctionHeader(EngineContext* ctx, const char* text, int64_t length,
                       int64_t* inOutPosition, int64_t* inOutLine, const char** outName,
                       int64_t* outNameLength, const char** outClassName, int64_t* outClassLength,
                       uint8_t* inOutPrivate, uint8_t* inOutHidden, uint8_t strict, uint8_t quiet) {
    int64_t line = inOutLine != nullptr ? *inOutLine : 1;
    int64_t p = *inOutPosition < 0 ? 0 : *inOutPosition;
    if (p > length) p = length;
    // `inside` becomes true only when the scan resumes at an earlier header, since a call returns
    // at the first new header it meets. `open` counts the blocks still waiting for their end.
    bool inside = false;
    int64_t open = 0;
    if (*inOutPosition >= 0) {
        int64_t q = p;
        if (matchKeyword(text, length, &q, "function")) {
            skipStatement(ctx, text, length, &q, &line);
            p = q;
            inside = true;
            // The function itself counts as one block. For a body with one `if`, the count runs 1,
            // 2, 1 and reaches 0 at the function's own `end`.
            open = 1;
        } else if (matchKeyword(text, length, &q, "define")) {
            skipStatement(ctx, text, length, &q, &line);
            p = q;
            inside = true;
        }
    }
    // All exits from the loop go through here, so the caller's line is updated on errors and at
    // the end of the text too.
    auto answer = [&](int code) {
        if (inOutLine != nullptr) *inOutLine = line;
        return code;
    };
    for (;;) {
        skipBlanksAndComments(ctx, text, length, &p, 1, 1, &line);
        if (p >= length) return answer(kErrEof);
        const int64_t start = p;
        const int64_t startLine = line;
        // The keyword tests below share q and rely on it staying at the statement's start until
        // one of them matches.
        int64_t q = p;
        if (matchKeyword(text, length, &q, "function")) {
            const char* name = nullptr;
            int64_t nameLength = 0;
            const char* className = nullptr;
            int64_t classLength = 0;
            const int rc = parseFunctionHeader(text, length, q, &name, &nameLength, &className,
                                               &classLength);
            if (rc != 0) return answer(scanError(ctx, rc, startLine, quiet));
            *inOutPosition = start;
            if (outName) *outName = name;
            if (outNameLength) *outNameLength = nameLength;
            if (outClassName) *outClassName = className;
            if (outClassLength) *outClassLength = classLength;
            // Keeps the line in step with the position: the next call starts again at this header
            // and counts from there.
            line = startLine;
            return answer(0);
        }
        if (matchKeyword(text, length, &q, "define")) {
            skipBlanks(text, length, &q);
            const int64_t n = identifierRun(text, length, q);
            if (n == 0 || !isNameStart(byteOf(text, q))) {
                return answer(scanError(ctx, kErrBadDefinition, startLine, quiet));
            }
            *inOutPosition = start;
            if (outName) *outName = text + q;
            if (outNameLength) *outNameLength = n;
            if (outClassName) *outClassName = nullptr;
            if (outClassLength) *outClassLength = 0;
            line = startLine;
            return answer(0);
        }
        // The whole list must be passed at once. Stopping at the "," of `use a, b` would leave `b`
        // to be taken for a statement, which strict mode rejects outside a function.
        // processUseStatements handles these lines in its own pass.
        if (matchKeyword(text, length, &q, "useifexists") ||
            matchKeyword(text, length, &q, "use")) {
            skipPlainStatement(text, length, &q);
            p = q;
            continue;
        }
        // An include is refused even inside a function body and without strict.
        if (matchKeyword(text, length, &q, "includeifexists") ||
            matchKeyword(text, length, &q, "include")) {
            return answer(scanError(ctx, kErrIncludeNotPermitted, startLine, quiet));
        }
        bool stateKeyword = true;
        if (matchKeyword(text, length, &q, "private")) {
            if (inOutPrivate) *inOutPrivate = 1;
        } else if (matchKeyword(text, length, &q, "public")) {
            if (inOutPrivate) *inOutPrivate = 0;
        } else if (matchKeyword(text, length, &q, "hideimplementation")) {
            // No statement handled here clears this flag again, so it holds for the rest of the
            // text.
            if (inOutHidden) *inOutHidden = 1;
        } else if (matchKeyword(text, length, &q, "endfunction")) {
            // closes the function
        } else {
            stateKeyword = false;
        }
        if (stateKeyword) {
            // Each of these statements also ends the current function, so a body without its own
            // `end` is closed here.
            inside = false;
            open = 0;
            skipStatement(ctx, text, length, &q, &line);
            p = q;
            continue;
        }
        if (matchKeyword(text, length, &q, "_pragma")) {
            int64_t r = q;
            skipBlanks(text, length, &r);
            if (matchKeyword(text, length, &r, "line")) {
                skipBlanks(text, length, &r);
                int64_t value = 0;
                int64_t digits = 0;
                // At most 15 digits are read, which keeps the value well within int64_t.
                while (r < length && text[r] >= '0' && text[r] <= '9' && digits < 15) {
                    value = value * 10 + (text[r] - '0');
                    ++r;
                    ++digits;
                }
                // Renumbers the current line: later line ends are counted from this value on.
                // Without digits the old count goes on.
                if (digits > 0) line = value;
            }
            skipPlainStatement(text, length, &q);
            p = q;
            continue;
        }
        if (!inside && strict) return answer(scanError(ctx, kErrExpectedFunHeader, startLine, quiet));
        static const char* const kOpeners[] = {"try", "repeat", "spmd", "if", "switch",
                                               "while", "for", "parfor"};
        bool opener = false;
        for (const char* k : kOpeners) {
            // Looks ahead on a copy, so that skipStatement below still scans the statement from
            // its first character.
            int64_t r = q;
            if (matchKeyword(text, length, &r, k)) {
                opener = true;
                break;
            }
        }
        if (opener) {
            ++open;
        } else {
            int64_t r = q;
            if (matchKeyword(text, length, &r, "end") || matchKeyword(text, length, &r, "until")) {
                --open;
                // Held at 0, so that a surplus `end` in a text scanned without strict cannot make
                // the count negative and upset later blocks.
                if (open <= 0) {
                    open = 0;
                    inside = false;
                }
            }
        }
        skipStatement(ctx, text, length, &q, &line);
        p = q;
    }
}

int loadLibrarySource(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                      const char* path, int64_t firstLine, uint8_t reload, uint8_t strict) {
    return loadLibraryText(ctx, library, text, length, path, firstLine, reload, strict, 0);
}

// Loads the text as a reload, then scans it a second time and compiles each function from its
// header. Last come the functions still pending. A load error, including one for a used library
// that could not be read, returns before anything is compiled here.
int compileLibrarySource(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                         const char* path, int64_t firstLine, uint8_t sandboxed,
                         uint8_t lenient) {
    int rc = loadLibraryText(ctx, library, text, length, path, firstLine, 1, lenient ? 0 : 1,
                             sandboxed);
    if (rc != 0) return rc;
    if (length >= 0) {
        int64_t position = -1;
        int64_t line = firstLine;
        uint8_t isPrivate = 0;
        uint8_t hidden = 0;
        bool found = false;
        for (;;) {
            const char* name = nullptr;
            int64_t nameLength = 0;
            const char* className = nullptr;
            int64_t classLength = 0;
            // The text was already scanned by the load, with strict unless lenient was asked for,
            // so this pass does not repeat that check.
            rc = scanFunctionHeader(ctx, text, length, &position, &line, &name, &nameLength,
                                    &className, &classLength, &isPrivate, &hidden, 0, 0);
            if (rc == kErrEof) break;
            if (rc != 0) return rc;
            found = true;
            if (nameLength > kMaxNameLength || classLength > kMaxNameLength) {
                return raiseErrorDetailed(ctx, kErrNameTooLong, -1, 0,
                                          nameLength > kMaxNameLength ? nameLength : classLength,
                                          nameLength > kMaxNameLength ? name : className);
            }
            int64_t index = findFunctionEntry(ctx, name, nameLength, className, classLength,
                                              library, 0, nullptr);
            // A constructor class::class is also found by its plain name;
            // only an entry of the same class counts here.
            if (index >= 0) {
                const FunctionEntry& e = functionEntries(ctx)[index];
                int64_t classId = 0;
                if (classLength > 0) classId = findName(ctx, className, classLength);
                // Without this, compiling a plain function could replace the code of a constructor
                // that shares its name. With no class in the header, only an entry with class id 0
                // is accepted.
                if (e.classId != classId) index = -1;
            }
            if (index < 0) {
                int64_t nameId = 0;
                rc = internName(ctx, name, nameLength, kMaxNameLength, &nameId);
                if (rc != 0) return rc;
                int64_t classId = 0;
                if (classLength > 0) {
                    rc = internName(ctx, className, classLength, kMaxNameLength, &classId);
                    if (rc != 0) return rc;
                }
                if (ctx->functionCount >= ctx->functionCapacity) growFunctionTable(ctx);
                // Tested again after the attempt to grow, which may not have made room.
                if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
                // One word holds the owning library's index together with the flag bits;
                // kEntryLibraryMask separates them again.
                Word word = library;
                if (sandboxed) word |= kEntrySandboxedBit;
                if (hidden) word |= kEntryHiddenBit;
                if (isPrivate) word |= kEntryPrivateBit;
                index = ctx->functionCount;
                functionEntries(ctx)[index] = FunctionEntry{nameId, word, kCodePending, classId};
                ctx->functionCount = index + 1;
            } else {
                FunctionEntry& e = functionEntries(ctx)[index];
                // The private and hidden bits follow the text just scanned, so a flag that is no
                // longer given gets cleared. The library index and the sandboxed bit keep their
                // values.
                e.library &= ~(kEntryPrivateBit | kEntryHiddenBit);
                if (isPrivate) e.library |= kEntryPrivateBit;
                if (hidden) e.library |= kEntryHiddenBit;
            }
            ++ctx->callLookup.generation;
            // A positive code is compiled code from before, which is removed before the new one is
            // made.
            if (functionEntries(ctx)[index].code > 0) removeFunctionCode(ctx, index);
            // Hands over everything from the header keyword to the end of the text, not just this
            // function, along with the header's line.
            rc = compileFunctionEntry(ctx, index, text + position, length - position, 1, line);
            if (rc != 0) return rc;
        }
        // A text without functions compiles nothing, and pending functions elsewhere are left
        // alone. With a negative length this block is skipped and the pending functions are
        // compiled.
        if (!found) return 0;
    }
    return compilePendingFunctions(ctx, 0);
}

// Goes through the text statement by statement, skips all but the use statements, and brings the
// library's list up to date for each name. On a reload it also drops the compiled code of the
// named libraries. When it succeeds, the library is no longer marked as unread.
int processUseStatements(EngineContext* ctx, int64_t library, const char* text, int64_t length,
                         const char* path, int64_t firstLine, uint8_t reload,
                         uint8_t markForReading) {
    clearError(ctx);
    if (getFunctionEntry(ctx, library) == nullptr) return kErrIllegal;
    // The block is made even if the text uses nothing, because it also stores the directory taken
    // from the path.
    if (useListBlock(ctx, library) == nullptr && path != nullptr) {
        int16_t* list = nullptr;
        int64_t capacity = 0;
        if (int rc = growUseList(ctx, library, &list, &capacity, path)) return rc;
    }
    char extensions[kLibraryExtensionMax + 2];
    libraryExtensionList(ctx, extensions);
    const char* directory = getLibraryDirectory(ctx, library);
    char directoryCopy[kUseListDirectoryMax + 1];
    if (directory != nullptr) {
        // The block may move while the list grows.
        std::strncpy(directoryCopy, directory, kUseListDirectoryMax);
        directoryCopy[kUseListDirectoryMax] = '\0';
        directory = directoryCopy;
    }

    int64_t p = 0;
    int64_t line = firstLine;
    while (text != nullptr && p < length) {
        skipBlanksAndComments(ctx, text, length, &p, 1, 1, &line);
        if (p >= length) break;
        // A continued statement can run over several lines; errors name the line where it began.
        const int64_t statementLine = line;
        int64_t q = p;
        uint8_t ifExists = 0;
        if (matchKeyword(text, length, &q, "useifexists")) {
            ifExists = 1;
        } else if (!matchKeyword(text, length, &q, "use")) {
            skipPlainStatement(text, length, &p);
            continue;
        }
        // Names separated by ",".
        bool expectName = true;
        // Tells a bare `use`, which is accepted, from `use a,`, which ends while a name is still
        // expected and is an error.
        bool first = true;
        for (;;) {
            skipBlanks(text, length, &q);
            // A "..." continues the list on the next line. The rest of this line is dropped, and
            // `expectName` carries over.
            if (q + 2 < length && text[q] == '.' && text[q + 1] == '.' && text[q + 2] == '.') {
                q += 3;
                while (q < length && !isLineEndByte(byteOf(text, q))) ++q;
                skipBlanksAndComments(ctx, text, length, &q, 0, 0, &line);
                continue;
            }
            const bool atEnd = q >= length || isLineEndByte(byteOf(text, q)) || text[q] == ';' ||
                               text[q] == '%' ||
                               (q + 1 < length && text[q] == '/' && text[q + 1] == '/');
            if (atEnd) {
                if (expectName && !first) return badLibName(ctx, statementLine);
                break;
            }
            if (!expectName) {
                if (text[q] != ',') return badLibName(ctx, statementLine);
                ++q;
                expectName = true;
                continue;
            }
            if (!isNameStart(byteOf(text, q))) return badLibName(ctx, statementLine);
            const int64_t nameStart = q;
            const int64_t nameLength = identifierRun(text, length, q);
            q += nameLength;
            expectName = false;
            first = false;
            const char* name = text + nameStart;

            // Asks for the source without a buffer, only to learn whether it exists. Just
            // kErrLibNotFound drops the name; after any other result it is registered as usual.
            if (ifExists) {
                const int rc = readSourceText(ctx, name, nameLength, extensions, 1, directory, -1,
                                              0, 1, nullptr, 0, nullptr, 0, nullptr, nullptr);
                if (rc == kErrLibNotFound) continue;
            }
            int64_t used = -1;
            if (int rc = registerLibrary(ctx, name, nameLength, 0, &used)) return rc;
            // A library that names itself gets no slot.
            if (used == library) continue;
            if (used > kMaxLibraryIndex) return kErrTooManyUserFun;

            // Fetched anew for each name, because growUseList may have moved the block for the one
            // before.
            int16_t* block = useListBlock(ctx, library);
            int16_t* list = block ? block + block[0] : nullptr;
            int64_t capacity = block ? block[1] : 0;
            int64_t at = -1;
            int64_t lastUsed = -1;
            for (int64_t s = 0; s < capacity; ++s) {
                if (list[s] == used) at = s;
                if (list[s] >= 0) lastUsed = s;
            }
            // A library already listed moves behind the last used slot instead of being entered
            // twice. With slots 4, 7, 9, -1 and library 4, `at` is 0 and `lastUsed` is 2, which
            // gives 7, 9, 4, -1.
            if (at >= 0) {
                for (int64_t s = at; s < lastUsed; ++s) list[s] = list[s + 1];
                list[lastUsed] = int16_t(used);
                ++ctx->callLookup.generation;
            } else {
                int64_t freeSlot = -1;
                for (int64_t s = 0; s < capacity; ++s) {
                    if (list[s] < 0) {
                        freeSlot = s;
                        break;
                    }
                }
                if (freeSlot < 0) {
                    // Replaces `list` and `capacity` with those of the grown block; the old
                    // pointer must not be used after this.
                    if (int rc = growUseList(ctx, library, &list, &capacity, path)) return rc;
                    for (int64_t s = 0; s < capacity; ++s) {
                        if (list[s] < 0) {
                            freeSlot = s;
                            break;
                        }
                    }
                    if (freeSlot < 0) return kErrIllegal;
                }
                list[freeSlot] = int16_t(used);
                ++ctx->callLookup.generation;
            }
            const bool cli = nameLength >= 4 && std::memcmp(name, kCliPrefix, 4) == 0;
            if (reload && !cli) {
                for (int64_t i = 0; i < ctx->functionCount; ++i) {
                    const FunctionEntry& e = functionEntries(ctx)[i];
                    if (isFunctionKind(e) && (e.library & kEntryLibraryMask) == used &&
                        e.code > 0) {
                        removeFunctionCode(ctx, i);
                    }
                }
                // Queues the library for the reading loop in loadLibraryText. This also overwrites
                // the offset of its block, so its own list is built afresh when it is read.
                if (markForReading) functionEntries(ctx)[used].code = -1;
                ++ctx->callLookup.generation;
            }
        }
        p = q;
        skipPlainStatement(text, length, &p);
    }
    FunctionEntry* self = getFunctionEntry(ctx, library);
    // Still -1 means that no block was made. 0 records that the library has been read, which the
    // loop in loadLibraryText needs in order to end.
    if (self != nullptr && self->kindName == kEntryLibrary && self->code == -1) self->code = 0;
    ++ctx->callLookup.generation;
    return 0;
}

// Finds the library by name or adds an entry for it. The name ends at the first character that
// cannot be in an identifier, so "lib.x" registers "lib"; a negative length means that it is
// NUL-terminated.
int registerLibrary(EngineContext* ctx, const char* name, int64_t length, uint8_t readFlag,
                    int64_t* outIndex) {
    int64_t n = 0;
    if (name != nullptr) {
        while ((length < 0 || n < length) && name[n] != '\0' &&
               isIdentifierChar(static_cast<uint8_t>(name[n]))) {
            ++n;
        }
    }
    int64_t nameId = 0;
    if (int rc = internName(ctx, name, n, kMaxNameLength, &nameId)) return rc;
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = functionEntries(ctx)[i];
        // An existing entry is returned unchanged; `readFlag` matters only for a new one.
        if (e.kindName == kEntryLibrary && e.library == nameId) {
            *outIndex = i;
            return 0;
        }
    }
    // The table is not grown here, so a full one is an error.
    if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
    const int64_t index = ctx->functionCount;
    // Without `readFlag` the entry starts at -1, which makes loadLibraryText read its source.
    functionEntries(ctx)[index] = FunctionEntry{kEntryLibrary, nameId, readFlag ? 0 : -1, 0};
    ctx->functionCount = index + 1;
    ++ctx->callLookup.generation;
    *outIndex = index;
    return 0;
}

// Creates the block of a library or enlarges its list. The slots stay directly behind the
// directory, so a block that is last in code memory just gets longer, while any other is copied to
// the end. On success the caller gets the new list and capacity; pointers into a moved block are
// stale.
int growUseList(EngineContext* ctx, int64_t library, int16_t** inOutList, int64_t* inOutCapacity,
                const char* path) {
    FunctionEntry* lib = getFunctionEntry(ctx, library);
    if (lib == nullptr || lib->kindName != kEntryLibrary) return kErrIllegal;
    int16_t* block = useListBlock(ctx, library);
    const int64_t capacity = block ? block[1] : 0;
    // The directory: from the path for a new list; an existing list keeps
    // its own when it moves, so that re-reading the library still finds the
    // same file.
    const char* directory = nullptr;
    int64_t d = 0;
    if (block == nullptr) {
        d = directoryLength(path);
        directory = path;
    } else {
        const char* old = reinterpret_cast<const char*>(block + kUseListHeaderUnits);
        const int64_t area = 2 * (int64_t(block[0]) - kUseListHeaderUnits);
        while (d < area && old[d] != '\0') ++d;
        if (d == area) d = 0;  // no NUL: not a text
        directory = old;
    }
    if (d > kUseListDirectoryMax) return kErrCodeOverflow;
    // Start of the slots within the block. Directories of 4 and 5 bytes both give 2 + 3 = 5 units.
    const int64_t offset = d / 2 + 3;
    const int64_t free = freeCodeUnits(ctx);
    // A rough test before the new size is known; the exact ones follow below.
    if (d / 2 + 2 * capacity + 17 >= free) return kErrCodeOverflow;
    // Grows by a fixed step while the list is small and doubles afterwards, so an empty list gets
    // kUseListGrowth slots and the next growth makes twice that.
    int64_t newCapacity = capacity < kUseListGrowth ? capacity + kUseListGrowth : 2 * capacity;
    if (newCapacity > kMaxUseListSlots) newCapacity = kMaxUseListSlots;
    // Reached when the list already has kMaxUseListSlots slots.
    if (newCapacity <= capacity) return kErrCodeOverflow;

    // True when the slots end exactly at codeEnd. Existing slots and the directory then stay put,
    // and only new free slots are added.
    if (block != nullptr && lib->code + block[0] + capacity == ctx->codeEnd) {
        // The last thing in code memory: grows in place.
        const int64_t added = newCapacity - capacity;
        if (added > free) return kErrCodeOverflow;
        int16_t* list = block + block[0];
        for (int64_t s = capacity; s < newCapacity; ++s) list[s] = -1;
        block[1] = int16_t(newCapacity);
        ctx->codeEnd += added;
        ++ctx->callLookup.generation;
        *inOutList = list;
        *inOutCapacity = newCapacity;
        return 0;
    }
    const int64_t start = alignUp4(ctx->codeEnd);
    // Counts the alignment gap as well: with codeEnd at 1001 the block starts at 1004, so 3 units
    // are added to the directory and slots.
    const int64_t needed = (start - ctx->codeEnd) + offset + newCapacity;
    if (needed > free) return kErrCodeOverflow;
    for (int64_t u = ctx->codeEnd; u < start; ++u) ctx->codeBase[u] = 0;
    int16_t* fresh = reinterpret_cast<int16_t*>(ctx->codeBase + start);
    fresh[0] = int16_t(offset);
    fresh[1] = int16_t(newCapacity);
    char* text = reinterpret_cast<char*>(fresh + kUseListHeaderUnits);
    // The old block lies below the new one, so the copy cannot overlap.
    std::memset(text, 0, size_t(2 * (offset - kUseListHeaderUnits)));
    if (d > 0) std::memcpy(text, directory, size_t(d));
    int16_t* list = fresh + offset;
    for (int64_t s = 0; s < newCapacity; ++s) list[s] = -1;
    // Copies the slots in order, since the position in the list shows which library was named
    // last. The new slots behind them stay at -1.
    if (block != nullptr) {
        const int16_t* old = block + block[0];
        for (int64_t s = 0; s < capacity; ++s) list[s] = old[s];
    }
    // From here on useListBlock finds the new block. The units of the old one are not given back
    // here.
    lib->code = start;
    ctx->codeEnd = start + offset + newCapacity;
    ++ctx->callLookup.generation;
    *inOutList = list;
    *inOutCapacity = newCapacity;
    return 0;
}

// Looks only at the library's own list, not at libraries used by those in it. Free slots hold -1,
// so the candidate must be a real entry index.
bool isLibraryUsed(EngineContext* ctx, int64_t library, int64_t candidate) {
    int64_t capacity = 0;
    const int16_t* list = getUseList(ctx, library, &capacity);
    if (list == nullptr) return false;
    for (int64_t s = 0; s < capacity; ++s) {
        if (list[s] == candidate) return true;
    }
    return false;
}

}  // namespace zem
