// Error lookup, the error state, message blocks and detailed messages.

#include "engine/raise.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/interp.h"

namespace zem {

namespace {

constexpr int64_t kLocationNameMax = kErrorLocationSize - 1;  // 67 bytes of text
// These masks take apart word 1 of a function's table entry: the low 29 bits give the table index
// of its library, bit 29 hides the implementation, and bit 31 adds a '.' before the name in
// locations.
constexpr uint64_t kHiddenBit = uint64_t(1) << 29;
constexpr uint64_t kPrivateBit = uint64_t(1) << 31;
constexpr uint64_t kLibraryMask = (uint64_t(1) << 29) - 1;

// Both records serve only when no error table is registered. Once a table exists, an unknown code
// yields null instead, and callers need their own fallback text.
const ErrorRecord kBuiltinRecord{11, "error", "Error"};
const ErrorRecord kBuiltinDetailedRecord{11, "error", "Error %e"};

// ----- bounded text ---------------------------------------------------------

// Appends to a caller's buffer, keeping one byte for the NUL that end()
// writes; what does not fit is cut.
struct TextOut {
    char* buffer;
    int64_t capacity;  // bytes, NUL included
    // May start above zero when the buffer already holds text, as in makeMessageBlock; appending
    // then goes on behind it.
    int64_t length = 0;

    void put(char c) {
        // With capacity 5, four characters are stored and the fifth is dropped, so length stays at
        // most 4 and end() has room for its NUL. A capacity of 0 stores nothing.
        if (length + 1 < capacity) buffer[length++] = c;
    }
    void add(const char* text, int64_t n) {
        for (int64_t i = 0; i < n; ++i) put(text[i]);
    }
    void add(const char* text) { add(text, int64_t(std::strlen(text))); }
    void addDecimal(int64_t v) {
        char digits[24];
        std::snprintf(digits, sizeof(digits), "%" PRId64, v);
        add(digits);
    }
    void end() {
        if (capacity > 0) buffer[length] = '\0';
    }
};

// ----- tables ----------------------------------------------------------------

bool recordIsTable(const BuiltinRecord& r) {
    // An error table is registered as a builtin record with this reserved name, its function
    // pointer holding the table's address. The null test keeps tableOf from handing out a null
    // table.
    return r.function != nullptr && std::strncmp(r.name, "+errmsgtable", sizeof(r.name)) == 0;
}

const ErrorRecord* tableOf(const BuiltinRecord& r) {
    // Meaningful only for a record that passed recordIsTable; for another record this would read
    // code as table rows.
    return reinterpret_cast<const ErrorRecord*>(r.function);
}

// Calls visit(table) for every error table in lookup order until it answers
// true; answers whether any "+errmsgtable" record exists.
template <typename Visit>
bool forEachTable(EngineContext* ctx, Visit visit) {
    bool any = false;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            if (!recordIsTable(entry.table[i])) continue;
            any = true;
            // Stopping early also answers true, so the result doesn't tell whether the visitor
            // found something. Visitors hand their finding out through a captured variable.
            if (visit(tableOf(entry.table[i]))) return true;
        }
    }
    return any;
}

// Both sides are narrowed to 32 bits, so a negative code matches however wide the table stores it.
bool sameCode(const ErrorRecord& r, int code) { return int32_t(r.code) == int32_t(code); }

// ----- names and the function table -----------------------------------------

bool nameText(EngineContext* ctx, int64_t id, const char** text, int64_t* length) {
    // Name ids are negative and run from namePoolSize up to -1: with a namePoolSize of -40, the
    // ids -40 to -1 pass. Zero means no name and is refused here before the lookup.
    if (id >= 0 || id < ctx->namePoolSize) return false;
    return getNameText(ctx, id, text, length) == 0;
}

bool isFunctionIndex(const EngineContext* ctx, int64_t index) {
    // The special function values -1 (no function) and -2 (inline code) fail this test, so callers
    // that treat them differently must check for them separately.
    return index >= 0 && index < ctx->functionCount && index < ctx->functionCapacity;
}

// Word k of function-table entry index (the table lies at the front of code
// memory, four words an entry).
Word functionWord(const EngineContext* ctx, int64_t index, int k) {
    // Entry 3, word 1 is word 13, which starts at byte 104. No bounds are checked here, so index
    // must have passed isFunctionIndex.
    Word w;
    std::memcpy(&w, reinterpret_cast<const char*>(ctx->codeBase) + (index * 4 + k) * 8, 8);
    return w;
}

// Appends the function's own name: "(base)" for an entry without one.
void addFunctionName(EngineContext* ctx, TextOut& out, int64_t index) {
    const char* text = nullptr;
    int64_t length = 0;
    if (nameText(ctx, functionWord(ctx, index, 0), &text, &length)) {
        out.add(text, length);
    } else {
        out.add("(base)");
    }
}

// ----- frames ----------------------------------------------------------------

bool validFrame(const EngineContext* ctx, int64_t index) {
    // The whole frame header must lie below descriptorTop, so its fields can be read without
    // further checks.
    return index >= 0 && index + kFrameHeaderWords <= ctx->descriptorTop;
}

// The caller of a frame, -1 when it has none: the base frame, a frame entered
// by the host (return kind 0), or a caller distance that leads nowhere.
int64_t callerWithReturn(EngineContext* ctx, int64_t index) {
    const Word* frame = ctx->descriptorBase + index;
    const Word kind = frame[kFrameReturnKind];
    if (kind == 0 || kind == kBaseFrameKind) return -1;
    const Word distance = frame[kFrameCallerDistance];
    // The distance counts words down the descriptor stack: a frame at 90 with distance 60 has its
    // caller at 30. Requiring a positive distance makes a walk over callers go strictly down, so
    // it ends even on damaged frames.
    if (distance <= 0 || distance > index) return -1;
    return validFrame(ctx, index - distance) ? index - distance : -1;
}

// Any caller, whatever the return kind, up to the base frame.
int64_t anyCaller(EngineContext* ctx, int64_t index) {
    const Word* frame = ctx->descriptorBase + index;
    // Unlike callerWithReturn, return kind 0 does not stop here, so the walk passes through frames
    // entered by the host.
    if (frame[kFrameReturnKind] == kBaseFrameKind) return -1;
    const Word distance = frame[kFrameCallerDistance];
    if (distance <= 0 || distance > index) return -1;
    return validFrame(ctx, index - distance) ? index - distance : -1;
}

// From a frame towards its callers, the first frame that runs a function or
// has no caller.
int64_t skipFramesWithoutFunction(EngineContext* ctx, int64_t index) {
    // Only -1 is skipped; an inline frame (-2) counts as running a function. A negative index
    // comes back unchanged, so callers can pass "no frame" straight through.
    while (index >= 0 && ctx->descriptorBase[index + kFrameFunctionIndex] == -1) {
        int64_t caller = callerWithReturn(ctx, index);
        if (caller < 0) break;
        index = caller;
    }
    return index;
}

// True when detailed messages may be shown: privateVisible, or no function of
// the active call chain hides its implementation.
bool detailsVisible(EngineContext* ctx) {
    if (ctx->privateVisible) return true;
    int64_t index = validFrame(ctx, ctx->frameIndex) ? ctx->frameIndex : -1;
    // anyCaller is used so that a hidden function below a host entry still hides the details. The
    // index falls at each step already; guard merely caps the walk by the stack size.
    for (int64_t guard = 0; index >= 0 && guard < ctx->descriptorTop; ++guard) {
        const Word function = ctx->descriptorBase[index + kFrameFunctionIndex];
        if (isFunctionIndex(ctx, function) &&
            (uint64_t(functionWord(ctx, function, 1)) & kHiddenBit) != 0) {
            return false;
        }
        index = anyCaller(ctx, index);
    }
    return true;
}

// ----- message blocks ---------------------------------------------------------

bool blockInUse(const EngineContext* ctx, int64_t index) {
    // The header word sits just before the block, so index 0 can't be valid. An index of -1, used
    // for "no block", is refused here too, which lets callers test a stored index directly.
    if (index < 1 || index >= ctx->heapWords) return false;
    const uint64_t header = uint64_t(ctx->heapBase[index - 1]);
    const int64_t size = int64_t(header & kHeapSizeMask);
    return (header & kHeapUsedBit) != 0 && size >= 1 && index + size <= ctx->heapWords;
}

void freeMessageBlock(EngineContext* ctx, int64_t index) {
    if (blockInUse(ctx, index)) freeVariableBlock(ctx, index);
}

bool pointsInto(const void* p, const void* begin, int64_t bytes) {
    // The addresses are compared as integers because ordering pointers into unrelated objects is
    // not defined in C++. Testing a >= b first keeps the unsigned difference from wrapping.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(begin);
    return a >= b && a - b < uint64_t(bytes);
}

// Makes a new pending block: the code, the text and, when location is not
// null, " (location;line)" ("(line)" for an empty location), the whole text
// kept within text + location length + 9 characters. No room: no block.
void makeMessageBlock(EngineContext* ctx, int code, const char* text, int64_t length,
                      const char* location, int64_t line) {
    const int64_t locationLength = location ? int64_t(std::strlen(location)) : 0;
    if (length < 0 || length > ctx->heapWords * 8) return;
    // One word holds the code, the rest the text. A text of 10 and a location of 5 characters give
    // 26 / 8 + 2 = 5 words, so 32 bytes follow the code word, while at most 24 characters and the
    // NUL are written.
    const int64_t words = (locationLength + length + 11) / 8 + 2;
    int64_t index = 0;
    if (allocVariableBlock(ctx, words, 0, &index) != 0) return;
    char* bytes = reinterpret_cast<char*>(ctx->heapBase + index + 1);
    const int64_t room = (words - 1) * 8;  // bytes after the code word
    if (length > 0) std::memmove(bytes, text, size_t(length));
    // At most length + locationLength + 9 characters and the NUL; the block
    // holds at least three bytes more than that.
    const int64_t limit = location ? length + locationLength + 9 : length;
    // Starts at length, so the location is appended directly behind the copied text.
    TextOut out{bytes, limit + 1 < room ? limit + 1 : room, length};
    if (location) {
        out.add(" (");
        if (locationLength > 0) {
            out.add(location, locationLength);
            out.put(';');
        }
        out.addDecimal(line);
        out.put(')');
    }
    out.end();
    // The code is kept as a double in the block's first word, which holds any 32-bit integer
    // exactly. getMessageBlock must read it back the same way.
    const double asDouble = double(code);
    std::memcpy(ctx->heapBase + index, &asDouble, 8);
    ctx->pendingErrorBlock = index;
}

// The pending block is dropped, unless text lies inside it: it is then freed
// only after the new block was made (returned through deferred).
void dropPendingBlock(EngineContext* ctx, const char* text, int64_t* deferred) {
    *deferred = -1;
    const int64_t pending = ctx->pendingErrorBlock;
    // Cleared before anything else, so no stale index remains, even when the new block can't be
    // allocated.
    ctx->pendingErrorBlock = -1;
    if (!blockInUse(ctx, pending)) return;
    const int64_t bytes = (int64_t(uint64_t(ctx->heapBase[pending - 1]) & kHeapSizeMask)) * 8;
    // A caller may raise an error again with text taken from the pending block itself. Freeing
    // that block now would pull the text away before makeMessageBlock has copied it.
    if (text && pointsInto(text, ctx->heapBase + pending, bytes)) {
        *deferred = pending;
    } else {
        freeVariableBlock(ctx, pending);
    }
}

const char* plainMessage(EngineContext* ctx, int code) {
    // Asks for the plain row, so the placeholders of a detailed message don't reach the user. The
    // result is null when tables exist but none has the code.
    const ErrorRecord* r = findErrorRecord(ctx, code, 0);
    return r ? r->message : nullptr;
}

void copyOut(const char* text, int64_t length, char* buffer, int64_t size, int64_t* outLength) {
    int64_t n = 0;
    if (size > 0) {
        n = text ? length : 0;
        // The text is cut to leave room for the NUL: 10 characters into a size of 8 copy 7.
        // outLength reports the bytes copied, not the full length; with size 0 the buffer is left
        // alone and 0 is reported.
        if (n > size - 1) n = size - 1;
        if (n > 0) std::memmove(buffer, text, size_t(n));
        buffer[n] = '\0';
    }
    if (outLength) *outLength = n;
}

// ----- detailed composition -----------------------------------------------------

bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// True when slot is a local slot of the frame whose names %v shows.
bool slotInUse(EngineContext* ctx, int64_t slot) {
    if (slot < 0) return false;
    const int64_t index = findSlotFrame(ctx);
    if (!validFrame(ctx, index)) return false;
    const Word* frame = ctx->descriptorBase + index;
    // The slot is checked against the frame that findSlotFrame picks, which need not be the
    // current one.
    return slot < frame[kFrameLocalCount];
}

void addQuoted(TextOut& out, const char* text, int64_t length) {
    out.put('\'');
    out.add(text, length);
    out.put('\'');
}

// Composes the message of a record (null: "Error " and the code) into out.
void composeDetailed(EngineContext* ctx, TextOut& out, const ErrorRecord* record, int code,
                     int64_t slot, int64_t nameId, int64_t number, const char* text) {
    if (record == nullptr || record->message == nullptr) {
        out.add("Error ");
        out.addDecimal(code);
        return;
    }
    // Callers mark an argument as absent with a negative slot or number, a nameId of 0 or a null
    // text. Its placeholder then vanishes together with one following space.
    const char* m = record->message;
    const int64_t n = int64_t(std::strlen(m));
    int64_t i = 0;
    while (i < n) {
        const char c = m[i++];
        if (c != '%') {
            out.put(c);
            continue;
        }
        if (i >= n) break;  // a lone '%' at the end is dropped
        const char placeholder = m[i++];
        bool present = true;
        switch (placeholder) {
            case 'v': {
                const char* name = slotInUse(ctx, slot) ? getLocalVariableName(ctx, slot) : nullptr;
                if (name) {
                    addQuoted(out, name, int64_t(strnlen(name, kMaxNameLength)));
                } else {
                    present = false;
                }
                break;
            }
            case 'f': {
                const char* name = nullptr;
                int64_t length = 0;
                if (nameId != 0 && nameText(ctx, nameId, &name, &length)) {
                    addQuoted(out, name, length);
                } else {
                    present = false;
                }
                break;
            }
            case 'i':
                if (number >= 0) {
                    out.addDecimal(number);
                } else {
                    present = false;
                    // "(%i)" goes with its parentheses.
                    if (out.length > 0 && out.buffer[out.length - 1] == '(' && i < n &&
                        m[i] == ')') {
                        // With number -1, "size (%i) too big" has put out "size (" by now. Taking
                        // back the '(' and skipping the ')' leaves "size ", and the absent rule
                        // below skips the next space, giving "size too big".
                        --out.length;
                        ++i;
                    }
                }
                break;
            case 'c':
                if (number < 0) {
                    present = false;
                } else if (number >= 32 && number <= 126) {
                    const char ch = char(number);
                    addQuoted(out, &ch, 1);
                } else {
                    char hex[24];
                    std::snprintf(hex, sizeof(hex), "0x%02" PRIx64, uint64_t(number));
                    out.add(hex);
                }
                break;
            case 's':
                if (text) {
                    addQuoted(out, text, int64_t(std::strlen(text)));
                } else {
                    present = false;
                }
                break;
            case 'S':
                // Here number is the byte length of text, so the text needs no NUL, unlike for %s.
                if (text && number > 0) {
                    addQuoted(out, text, number);
                } else {
                    present = false;
                }
                break;
            case 'n': {
                // Takes just the leading identifier out of text, which may go on with other source
                // characters: "foo(1)" shows 'foo'. The length limit also bounds the scan.
                int64_t length = 0;
                while (text && length < kMaxNameLength && isIdentifierChar(text[length])) ++length;
                if (length > 0) {
                    addQuoted(out, text, length);
                } else {
                    present = false;
                }
                break;
            }
            case 'e':
                out.addDecimal(code);
                break;
            default:
                break;  // unknown placeholders are dropped
        }
        // Without this, "Variable %v is undefined" with no slot would keep two spaces in a row.
        if (!present && i < n && m[i] == ' ') ++i;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookup

const ErrorRecord* findErrorRecord(EngineContext* ctx, int code, uint8_t detailed) {
    // Tables are searched in registration order and the first one holding the code decides. A
    // later table can't override it, nor supply a detailed row that this one lacks.
    const ErrorRecord* found = nullptr;
    const bool any = forEachTable(ctx, [&](const ErrorRecord* table) {
        for (const ErrorRecord* r = table; r->message != nullptr; ++r) {
            if (!sameCode(*r, code)) continue;
            found = r;
            if (detailed) {
                // A second row with the same code in the same table is the detailed message. When
                // there is none, the plain row found first stays the answer.
                for (const ErrorRecord* d = r + 1; d->message != nullptr; ++d) {
                    if (sameCode(*d, code)) {
                        found = d;
                        break;
                    }
                }
            }
            return true;
        }
        return false;
    });
    if (found) return found;
    if (!any && code != 0) return detailed ? &kBuiltinDetailedRecord : &kBuiltinRecord;
    return nullptr;
}

int getErrorCode(EngineContext* ctx, const char* identifier, int64_t length) {
    if (identifier == nullptr) return 0;
    if (length < 0) length = int64_t(std::strlen(identifier));
    int code = 0;
    forEachTable(ctx, [&](const ErrorRecord* table) {
        for (const ErrorRecord* r = table; r->message != nullptr; ++r) {
            if (r->identifier == nullptr) continue;
            // Lengths are compared first, so a mere prefix doesn't match and memcmp stays within
            // both texts. An identifier that is in no table leaves the result 0.
            if (int64_t(std::strlen(r->identifier)) == length &&
                std::memcmp(r->identifier, identifier, size_t(length)) == 0) {
                code = int(int32_t(r->code));
                return true;
            }
        }
        return false;
    });
    return code;
}

// ---------------------------------------------------------------------------
// Error state

void recordErrorLocation(EngineContext* ctx, int code, int64_t line) {
    int64_t frame = validFrame(ctx, ctx->frameIndex) ? ctx->frameIndex : -1;
    // Frames without a function are passed over, so the error is charged to the nearest caller
    // that runs one.
    frame = skipFramesWithoutFunction(ctx, frame);
    if (ctx->errorFlag && frame >= 0) {
        // While errorFlag is set, the failing function is noted by name and the error itself moves
        // to its caller. The name is written only while errorLocation is empty, so the first one
        // stays until clearError, however often the error is recorded again on the way up.
        if (ctx->errorLocation[0] == '\0' && code != kErrHalted) {
            const Word function = ctx->descriptorBase[frame + kFrameFunctionIndex];
            TextOut name{ctx->errorLocation, kErrorLocationSize};
            if (function == -2) {
                name.add("(inline)");
            } else if (isFunctionIndex(ctx, function)) {
                addFunctionName(ctx, name, function);
            }
            name.end();
        }
        // Without a caller to return to, the error stays charged to the failing frame itself.
        const int64_t caller = callerWithReturn(ctx, frame);
        if (caller >= 0) frame = skipFramesWithoutFunction(ctx, caller);
    }
    ctx->errorCode = code;
    ctx->errorFunction = frame >= 0 ? ctx->descriptorBase[frame + kFrameFunctionIndex] : -1;
    // A line of at least 1 from the caller wins; otherwise the frame's stored line is taken, or -1
    // when there is no frame.
    if (line >= 1) {
        ctx->errorLine = line;
    } else {
        ctx->errorLine = frame >= 0 ? ctx->descriptorBase[frame + kFrameLine] : -1;
    }
}

int clearError(EngineContext* ctx) {
    ctx->errorCode = 0;
    ctx->errorFunction = -1;
    ctx->errorLine = 0;
    // Emptying the location matters beyond tidiness: recordErrorLocation fills it only when it is
    // empty, so the next error could otherwise keep an old name. The message blocks are not
    // touched here.
    std::memset(ctx->errorLocation, 0, sizeof(ctx->errorLocation));
    return 0;
}

int64_t getErrorLocation(EngineContext* ctx, char* text, int64_t textSize, char* name,
                         int64_t nameSize) {
    if (text && textSize > 0) {
        TextOut out{text, textSize};
        const int64_t function = ctx->errorFunction;
        // A negative word 0 is a name id, so an entry without a name counts as being outside a
        // function, and the host is asked with -1 for it.
        const bool inFunction = isFunctionIndex(ctx, function) && functionWord(ctx, function, 0) < 0;
        // The host may name the text the code came from.
        const char* source = nullptr;
        if (ctx->sourceNameCallback != nullptr && function != -2) {
            source = ctx->sourceNameCallback(ctx, inFunction ? function : -1, ctx->sourceNameData);
        }
        if (function == -2) {
            out.add("(inline)");
        } else if (source != nullptr && !inFunction) {
            out.add(source);
        } else if (isFunctionIndex(ctx, function)) {
            // The parts are written in the order library, '/', '.' when private, class, "::" and
            // name. A private method area of class Box in library geo reads "geo/.Box::area". A
            // source text from the host takes the library's place.
            const uint64_t library = uint64_t(functionWord(ctx, function, 1));
            const int64_t libraryIndex = int64_t(library & kLibraryMask);
            if (source != nullptr) {
                out.add(source);
                out.put('/');
                if (library & kPrivateBit) out.put('.');
            } else if (libraryIndex != 0) {
                const char* libraryName = nullptr;
                int64_t length = 0;
                // A library's own entry keeps its name id in word 1, where a function's entry
                // keeps flags and library index. If the name can't be read, the '/' is written
                // alone.
                if (isFunctionIndex(ctx, libraryIndex) &&
                    nameText(ctx, functionWord(ctx, libraryIndex, 1), &libraryName, &length)) {
                    out.add(libraryName, length);
                }
                out.put('/');
                if (library & kPrivateBit) out.put('.');
            }
            const char* className = nullptr;
            int64_t length = 0;
            if (nameText(ctx, functionWord(ctx, function, 3), &className, &length)) {
                out.add(className, length);
                out.add("::");
            }
            addFunctionName(ctx, out, function);
        }
        out.end();
    }
    if (name && nameSize > 0) {
        TextOut out{name, nameSize};
        // The cast makes bytes from 0x80 upwards count as text where char is signed. A location
        // that starts with a blank or control character is treated as empty.
        if (static_cast<unsigned char>(ctx->errorLocation[0]) > ' ') {
            out.add(ctx->errorLocation, int64_t(strnlen(ctx->errorLocation, kLocationNameMax)));
        }
        out.end();
    }
    return ctx->errorLine;
}

void setErrorMessage(EngineContext* ctx, int code, const char* text, int64_t length,
                     uint8_t withLocation) {
    int64_t deferred = -1;
    // Must come first: makeMessageBlock overwrites pendingErrorBlock, and the old block would be
    // lost without being freed.
    dropPendingBlock(ctx, text, &deferred);
    // Code 0 without text is thus the way to discard a pending message; the error state is left as
    // it was.
    if (code == 0 && text == nullptr) return;
    if (text == nullptr) {
        text = plainMessage(ctx, code);
        if (text == nullptr) text = "Error";
        length = -1;
    }
    if (length < 0) length = int64_t(std::strlen(text));
    recordErrorLocation(ctx, code, 0);
    char location[66];
    bool useLocation = false;
    if (withLocation) {
        useLocation = getErrorLocation(ctx, location, sizeof(location), nullptr, 0) >= 2;
    }
    makeMessageBlock(ctx, code, text, length, useLocation ? location : nullptr, ctx->errorLine);
    // The text has been copied by now, so the old block it lay in can go.
    if (deferred > 0) freeVariableBlock(ctx, deferred);
}

void commitLastError(EngineContext* ctx) {
    freeMessageBlock(ctx, ctx->lastErrorBlock);
    // Ownership passes from the pending to the last slot without copying. When nothing is pending
    // the last slot becomes -1, so the earlier message is gone either way.
    ctx->lastErrorBlock = blockInUse(ctx, ctx->pendingErrorBlock) ? ctx->pendingErrorBlock : -1;
    ctx->pendingErrorBlock = -1;
}

int raiseErrorDetailed(EngineContext* ctx, int code, int64_t slot, int64_t nameId,
                       int64_t number, const char* text) {
    const ErrorRecord* record = findErrorRecord(ctx, code, detailsVisible(ctx) ? 1 : 0);

    // The message is composed in the upper half of the free data-stack room;
    // a local buffer serves when that half is small or the text argument
    // lies in the free room itself.
    char local[256];
    TextOut out{local, sizeof(local)};
    const int64_t freeWords = ctx->dataCapacity - ctx->dataTop;
    // The upper half gets the odd word: 63 free words split into 31 and 32. Those 32 words are 256
    // bytes, just enough to be used instead of the local buffer; with 62 free words the local one
    // serves.
    const int64_t upperWords = freeWords - freeWords / 2;
    Word* freeStart = ctx->dataBase + ctx->dataTop;
    const bool textInFreeRoom = text && pointsInto(text, freeStart, freeWords * 8);
    if (upperWords * 8 >= int64_t(sizeof(local)) && !textInFreeRoom) {
        // dataTop isn't raised, so this room is not reserved. The text must be copied into its
        // block before anything is pushed that could reach it.
        out = TextOut{reinterpret_cast<char*>(freeStart + freeWords / 2), upperWords * 8};
    }
    composeDetailed(ctx, out, record, code, slot, nameId, number, text);
    out.end();
    setErrorMessage(ctx, code, out.buffer, out.length, 0);
    return code;
}

int raiseErrorById(EngineContext* ctx, const char* identifier, int64_t identifierLength,
                   const char* message, int64_t messageLength) {
    if (identifier && identifierLength < 0) identifierLength = int64_t(std::strlen(identifier));
    int code = kErrUser;
    if (identifier && identifierLength > 0) {
        code = getErrorCode(ctx, identifier, identifierLength);
        if (code == 0) {
            int64_t id = 0;
            // An identifier found in no table becomes a name, and its negative id serves as the
            // error code. pushErrorIdentifier turns such a code back into the text. If interning
            // fails, that error is returned and no message is set.
            if (int rc = internName(ctx, identifier, identifierLength, 127, &id)) return rc;
            code = int(id);
        }
    }
    if (message && messageLength < 0) messageLength = int64_t(std::strlen(message));
    // Without a message, neither the pending block nor the recorded location changes; the caller
    // just gets the code.
    if (message && messageLength > 0) setErrorMessage(ctx, code, message, messageLength, 0);
    return code;
}

int raiseError(EngineContext* ctx, int code, const char* text, int64_t length) {
    // A null text selects the table's plain message for the code. The code is handed back so that
    // a caller can return it directly.
    setErrorMessage(ctx, code, text, length, 0);
    return code;
}

bool getMessageBlock(EngineContext* ctx, int64_t index, const char** outText, int64_t* outLength,
                     int* outCode) {
    if (!blockInUse(ctx, index)) return false;
    const int64_t size = int64_t(uint64_t(ctx->heapBase[index - 1]) & kHeapSizeMask);
    const char* text = reinterpret_cast<const char*>(ctx->heapBase + index + 1);
    // Points into the heap block itself, so it holds only while the block stays allocated and
    // unchanged.
    if (outText) *outText = text;
    // The scan is bounded by the block's size less the code word, so a text without a NUL can't
    // lead past the block.
    if (outLength) *outLength = int64_t(strnlen(text, size_t((size - 1) * 8)));
    if (outCode) {
        // The range is checked before narrowing, as converting an out-of-range double to int is
        // undefined; such a value, NaN included, gives 0.
        double asDouble;
        std::memcpy(&asDouble, ctx->heapBase + index, 8);
        *outCode = (asDouble >= -2147483648.0 && asDouble <= 2147483647.0) ? int(asDouble) : 0;
    }
    return true;
}

int getErrorMessageText(EngineContext* ctx, int code, uint8_t commit, char* buffer, int64_t size,
                        int64_t* outLength) {
    const char* text = nullptr;
    int64_t length = 0;
    if (code != 0) {
        bool fromLast = false;
        // With commit clear, the last committed message is preferred whatever code was passed; the
        // code stored in the block is not compared.
        if (!commit) {
            fromLast = true;
        } else if (code > 0 && blockInUse(ctx, ctx->pendingErrorBlock)) {
            // Commits first so that the block just raised is the one read below through
            // lastErrorBlock.
            commitLastError(ctx);
            fromLast = true;
        } else if (code == kErrUser || code < 0) {
            fromLast = true;
        }
        // When no committed block can be read, the table's text is used even if the last message
        // was preferred. A code without a table text gives an empty string, and the call still
        // succeeds.
        if (!(fromLast && getMessageBlock(ctx, ctx->lastErrorBlock, &text, &length, nullptr))) {
            text = plainMessage(ctx, code);
            length = text ? int64_t(std::strlen(text)) : 0;
        }
    }
    copyOut(text, length, buffer, size, outLength);
    return 0;
}

int pushErrorIdentifier(EngineContext* ctx, int code) {
    const char* text = nullptr;
    int64_t length = 0;
    if (code < 0) {
        // A negative code is itself the name id of an interned identifier, see raiseErrorById.
        if (!nameText(ctx, code, &text, &length)) length = 0;
    } else if (code > 0) {
        const ErrorRecord* r = findErrorRecord(ctx, code, 0);
        if (r && r->identifier) {
            text = r->identifier;
            length = int64_t(std::strlen(text));
        }
    }
    // Code 0, a code without an identifier and an unreadable name all push an empty text, so on
    // success the caller finds one value on the stack.
    return pushCString(ctx, length, text ? text : "");
}

}  // namespace zem
