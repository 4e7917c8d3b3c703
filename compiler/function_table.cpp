// The function table: entries at the front of code memory, bytecode blocks
// behind them, compilation on demand through the registered compiler, and
// lookups of names as seen from one library.

#include <atomic>
#include <cstring>
#include <optional>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/raise.h"

namespace zem {

namespace {

// Both hooks are process-wide. The code that calls one first loads it into a local, so the null
// test and the call use the same pointer even if setFunctionCompiler runs in between.
std::atomic<CompileFunctionHook> gCompileHook{nullptr};
std::atomic<FunctionSourceHook> gSourceHook{nullptr};
// The engine whose function is being compiled on this thread: its table must
// not grow meanwhile, since growing moves the bytecode and the compiler
// writes behind it.
thread_local const EngineContext* tCompiling = nullptr;

constexpr const char kBaseName[] = "(base)";
constexpr const char kNoneName[] = "(none)";
constexpr const char kTemporaryName[] = "_d_";
constexpr int64_t kQualifiedNameMax = 99;

// Plain ASCII ranges, so the answer does not depend on the locale. A digit is accepted in any
// position, including the first.
bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Length of the identifier at the start of text (at most length bytes;
// length < 0: up to the NUL).
int64_t identifierLength(const char* text, int64_t length) {
    // A null text counts as an empty name, which findFunctionEntry turns into "not found".
    // Otherwise the scan stops at the first foreign character, so "ab-c" gives 2.
    if (text == nullptr) return 0;
    int64_t n = 0;
    while ((length < 0 || n < length) && text[n] != '\0' && isIdentifierChar(text[n])) ++n;
    return n;
}

// Rounds up to a multiple of 4 units and leaves exact multiples alone: 5 becomes 8, 8 stays 8.
int64_t alignUp4(int64_t units) { return (units + 3) & ~int64_t(3); }

// Copies an entry's name into a NUL-terminated buffer of 33 bytes.
void entryNameText(EngineContext* ctx, int64_t nameId, char out[kMaxNameLength + 1]) {
    // The buffer is terminated first, so a zero id or a failed name lookup leaves an empty string
    // rather than stale bytes.
    out[0] = '\0';
    const char* text = nullptr;
    int64_t length = 0;
    if (nameId == 0 || getNameText(ctx, nameId, &text, &length) != 0) return;
    if (length > kMaxNameLength) length = kMaxNameLength;
    std::memcpy(out, text, size_t(length));
    out[length] = '\0';
}

// Units of the block behind the table that holds code offset `offset`: up to
// the next block start or the code end.
int64_t blockEnd(EngineContext* ctx, int64_t offset) {
    // The result is an offset, not a length; removeFunctionCode subtracts the block start from it.
    // With blocks at 400, 480 and 560, offset 400 gives 480, and the last block ends at codeEnd.
    int64_t end = ctx->codeEnd;
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = entries[i];
        // The code word of a variable is a heap index, so comparing it with code offsets would
        // give a false block end.
        if (isVariableKind(e)) continue;
        if (e.code > offset && e.code < end) end = e.code;
    }
    return end;
}

// True when a position of kind 1 (code memory) is live: the current one or a
// return, catch or resume position of a frame of the current call chain.
// Moving bytecode then would make those positions point at other code.
bool codeMemoryActive(EngineContext* ctx) {
    if (ctx->codePosition.areaKind == 1) return true;
    int64_t index = ctx->frameIndex;
    int64_t guard = 0;
    // The walk follows caller distances down the descriptor stack. It needs the whole frame header
    // to lie below descriptorTop, and the counter bounds the loop if the chain is damaged.
    while (index >= 0 && index + kFrameHeaderWords <= ctx->descriptorTop && guard++ < 1000000) {
        const Word* frame = ctx->descriptorBase + index;
        if (frame[kFrameReturnKind] == 6) break;  // the base frame
        if (frame[kFrameReturnKind] == 1 || frame[kFrameCatchKind] == 1 ||
            frame[kFrameResumeKind] == 1) {
            return true;
        }
        const Word distance = frame[kFrameCallerDistance];
        // A distance of zero or less would keep the walk on the same frame or send it upwards, so
        // it ends the chain.
        if (frame[kFrameReturnKind] == 0 || distance <= 0) break;
        index -= distance;
    }
    return false;
}

// Reserves words at the top of the descriptor stack (or the data stack)
// for a source text while it is compiled; restores the top when destroyed.
class ScratchReservation {
public:
    // The top moves when the object is built, so whatever is pushed during compilation lands above
    // the source text. The destructor puts back the saved value instead of subtracting, which also
    // drops anything left above the reservation.
    ScratchReservation(int64_t* top, int64_t words) : top_(top), saved_(*top) { *top_ += words; }
    ~ScratchReservation() { *top_ = saved_; }
    ScratchReservation(const ScratchReservation&) = delete;
    ScratchReservation& operator=(const ScratchReservation&) = delete;

private:
    int64_t* top_;
    int64_t saved_;
};

// Reads the source of entry `index` into the free room [base, base + words);
// 223 without a source reader.
int readFunctionSource(EngineContext* ctx, int64_t index, Word* base, int64_t words,
                       int64_t* outLength, int64_t* outFirstLine) {
    FunctionSourceHook source = gSourceHook.load();
    if (source == nullptr) return kErrSrcNotFound;
    if (words <= 0) return kErrDataOverflow;
    *outLength = 0;
    *outFirstLine = 1;
    // The room is counted in 8-byte words but the hook takes bytes, hence the factor 8.
    const int rc = source(ctx, index, reinterpret_cast<char*>(base), words * 8, outLength,
                          outFirstLine);
    if (rc != 0) return rc;
    // The length comes from a registered function and later sizes a ScratchReservation, so a value
    // outside the room is refused before anyone uses it.
    if (*outLength < 0 || *outLength > words * 8) return kErrDataOverflow;
    return 0;
}

// Creates a function entry; the table grows when full.
int appendEntry(EngineContext* ctx, const FunctionEntry& entry, int64_t* outIndex) {
    // Growth may do nothing, for example while code runs or while this engine is compiling on this
    // thread. That is why the capacity is tested again before the slot is written.
    if (ctx->functionCount >= ctx->functionCapacity) growFunctionTable(ctx);
    if (ctx->functionCount >= ctx->functionCapacity) return kErrTooManyUserFun;
    const int64_t index = ctx->functionCount;
    functionEntries(ctx)[index] = entry;
    ctx->functionCount = index + 1;
    ++ctx->callLookup.generation;  // remembered call look-ups are stale
    *outIndex = index;
    return 0;
}

// Scans one library for the entry; private entries only when allowed.
int64_t scanLibrary(EngineContext* ctx, int64_t nameId, int64_t classId, bool anyClass,
                    int64_t library, bool privateAllowed, int64_t* outClassId) {
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = entries[i];
        // Name ids of functions are negative, while libraries, variables and relations have 0, 1
        // and 2 here, so this one comparison also skips every entry that is not a function.
        if (e.kindName != nameId) continue;
        if ((e.library & kEntryLibraryMask) != library) continue;
        // A constructor has its class id equal to its name id. The last test therefore lets a
        // plain-name search, where classId is 0, find it as well.
        if (!(anyClass || e.classId == classId || e.classId == e.kindName)) continue;
        if ((e.library & kEntryPrivateBit) && !privateAllowed) continue;
        if (outClassId) *outClassId = e.classId;
        return i;
    }
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Access

FunctionEntry* getFunctionEntry(EngineContext* ctx, int64_t index) {
    if (index < 0 || index >= ctx->functionCount) return nullptr;
    return functionEntries(ctx) + index;
}

int64_t freeCodeUnits(const EngineContext* ctx) {
    // The pool size is stored as a negative byte count, so it is negated and halved to get units;
    // one more unit is held back. With capacity 4096, pool size -200 and codeEnd 1000, the result
    // is 4096 - 100 - 1000 - 1 = 2995.
    const int64_t free = ctx->codeCapacity - (-ctx->namePoolSize) / 2 - ctx->codeEnd - 1;
    return free < 0 ? 0 : free;
}

void setFunctionCompiler(CompileFunctionHook compile, FunctionSourceHook source) {
    gCompileHook.store(compile);
    gSourceHook.store(source);
}
CompileFunctionHook getCompileFunctionHook() { return gCompileHook.load(); }
FunctionSourceHook getFunctionSourceHook() { return gSourceHook.load(); }

const uint16_t* getRelationClassList(EngineContext* ctx, const FunctionEntry& e) {
    if (e.kindName != kEntryRelation) return nullptr;
    const int64_t tableEnd = kEntryUnits * ctx->functionCapacity;
    // A class list must lie behind the entry slots and before codeEnd. The count in its first unit
    // is read only after this test, and is then itself checked against codeEnd.
    if (e.code < tableEnd || e.code >= ctx->codeEnd) return nullptr;
    const uint16_t* list = ctx->codeBase + e.code;
    if (e.code + 1 + int64_t(list[0]) > ctx->codeEnd) return nullptr;
    return list;
}

const int16_t* getUseList(EngineContext* ctx, int64_t library, int64_t* outCapacity) {
    const FunctionEntry* lib = getFunctionEntry(ctx, library);
    if (lib == nullptr || lib->kindName != kEntryLibrary) return nullptr;
    const int64_t block = lib->code;
    // A code word of -1 or 0 (unread, or read without a use list) falls below the end of the table
    // and fails here, as does a block whose two leading units would pass codeEnd.
    if (block < kEntryUnits * ctx->functionCapacity || block + 2 > ctx->codeEnd) return nullptr;
    const int16_t* units = reinterpret_cast<const int16_t*>(ctx->codeBase + block);
    const int64_t offset = units[0];
    const int64_t capacity = units[1];
    // The block starts with the offset of its slots and their number. The offset must skip those
    // two units, and the last slot must end by codeEnd: at block 200 with offset 2 and capacity 6,
    // codeEnd must be at least 208.
    if (offset < 2 || capacity < 0 || block + offset + capacity > ctx->codeEnd) return nullptr;
    if (outCapacity) *outCapacity = capacity;
    return units + offset;
}

// ---------------------------------------------------------------------------
// Growth

void growFunctionTable(EngineContext* ctx) {
    // Growing moves every block, so it must not happen while a code position is live or while the
    // compiler is writing behind codeEnd. Callers have to compare functionCount with
    // functionCapacity afterwards to learn whether room was made.
    if (ctx->codePosition.areaKind != 0 || tCompiling == ctx) return;
    const int64_t free = freeCodeUnits(ctx);
    // One entry per 256 free units spends about a sixteenth of the free space, with a minimum of
    // two entries once 32 units are free. 1024 free units give 4 entries and a shift of 64; 300
    // give 2 entries and a shift of 32; fewer than 32 give none.
    int64_t n = free / 256;
    if (n < 2 && free >= 32) n = 2;
    if (n < 1) return;
    const int64_t shift = kEntryUnits * n;
    const int64_t start = kEntryUnits * ctx->functionCapacity;
    const int64_t units = ctx->codeEnd - start;
    if (units > 0) {
        // Source and target overlap whenever the blocks are longer than the shift, so this has to
        // be memmove. The shift is a multiple of 16, which keeps blocks on multiples of 4.
        std::memmove(ctx->codeBase + start + shift, ctx->codeBase + start, size_t(units) * 2);
    }
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        // Only real offsets move. Variables hold heap indexes, and 0 and -1 are states that must
        // keep their value.
        if (!isVariableKind(entries[i]) && entries[i].code > 0) entries[i].code += shift;
    }
    // The new slots start empty.
    std::memset(ctx->codeBase + start, 0, size_t(shift) * 2);
    ctx->functionCapacity += n;
    ctx->codeEnd += shift;
    ++ctx->callLookup.generation;
}

// ---------------------------------------------------------------------------
// Definition and lookup

int defineFunctionEntry(EngineContext* ctx, const char* name, int64_t nameLength,
                        const char* className, int64_t classLength, int64_t library,
                        uint8_t isPrivate, uint8_t sandboxed, uint8_t hidden,
                        int64_t previousLibrary, int64_t* outIndex) {
    // The library index shares its word with the flag bits, so it has to fit in the 29 bits of the
    // mask.
    if (library < 0 || library > kEntryLibraryMask) return kErrIllegal;
    nameLength = identifierLength(name, nameLength);
    const bool hasClass = className != nullptr && classLength != 0;
    // A negative class length means NUL-terminated here but "any class" in findFunctionEntry. It
    // is resolved to a real length first, so the lookup cannot match a method of some other class.
    if (hasClass) classLength = identifierLength(className, classLength);
    const int64_t lookupClassLength = hasClass ? classLength : 0;

    // No use list is searched, so a function of the same name in a used library does not count as
    // this one. A match keeps its index and its code word; if bytecode is still present,
    // compileFunctionEntry answers 207 until removeFunctionCode has dropped it.
    int64_t index = findFunctionEntry(ctx, name, nameLength, hasClass ? className : nullptr,
                                      lookupClassLength, library, 0, nullptr);
    if (index >= 0) {
        // A redefinition takes every flag from the text that redefines it:
        // keeping an old sandboxed (or unsandboxed) state would run the new
        // code under the trust level of the old one.
        FunctionEntry& e = functionEntries(ctx)[index];
        ++ctx->callLookup.generation;
        e.library &= ~(kEntryPrivateBit | kEntryHiddenBit | kEntrySandboxedBit);
        if (isPrivate) e.library |= kEntryPrivateBit;
        if (hidden) e.library |= kEntryHiddenBit;
        if (sandboxed) e.library |= kEntrySandboxedBit;
        *outIndex = index;
        return 0;
    }
    // A private definition does not take over an entry of previousLibrary; it gets an entry of its
    // own. When an entry is taken over, its index stays the same, so indexes held elsewhere still
    // lead to it.
    if (previousLibrary != 0 && !isPrivate) {
        index = findFunctionEntry(ctx, name, nameLength, hasClass ? className : nullptr,
                                  lookupClassLength, previousLibrary, 0, nullptr);
        if (index >= 0) {
            FunctionEntry& e = functionEntries(ctx)[index];
            ++ctx->callLookup.generation;
            e.library = library | (sandboxed ? kEntrySandboxedBit : 0);
            *outIndex = index;
            return 0;
        }
    }
    int64_t nameId = 0;
    int rc = internName(ctx, name, nameLength, kMaxNameLength, &nameId);
    if (rc != 0) return rc;
    int64_t classId = 0;
    if (hasClass) {
        rc = internName(ctx, className, classLength, kMaxNameLength, &classId);
        if (rc != 0) return rc;
    }
    Word word = library;
    if (hidden) word |= kEntryHiddenBit;
    if (sandboxed) word |= kEntrySandboxedBit;
    if (isPrivate) word |= kEntryPrivateBit;
    // The new entry starts as pending, so the next compilePendingFunctions picks it up without
    // needing the extra flag.
    return appendEntry(ctx, FunctionEntry{nameId, word, kCodePending, classId}, outIndex);
}

int64_t findFunctionEntry(EngineContext* ctx, const char* name, int64_t nameLength,
                          const char* className, int64_t classLength, int64_t library,
                          uint8_t searchUseList, int64_t* outClassId) {
    nameLength = identifierLength(name, nameLength);
    if (nameLength == 0) return -1;
    const int64_t nameId = findName(ctx, name, nameLength);
    // findName only looks up and does not create names. A name without an id cannot belong to any
    // entry, so the table need not be scanned; the same holds for the class below.
    if (nameId == 0) return -1;
    const bool anyClass = classLength < 0;
    int64_t classId = 0;
    if (!anyClass && className != nullptr && classLength > 0) {
        const int64_t n = identifierLength(className, classLength);
        if (n == 0) return -1;
        classId = findName(ctx, className, n);
        if (classId == 0) return -1;
    }
    const bool privateVisible = ctx->privateVisible != 0;
    // In its own library a name also finds private functions. In used libraries they count only
    // when the engine's privateVisible is set.
    int64_t index = scanLibrary(ctx, nameId, classId, anyClass, library, true, outClassId);
    if (index >= 0 || !searchUseList) return index;
    int64_t capacity = 0;
    const int16_t* list = getUseList(ctx, library, &capacity);
    if (list == nullptr) return -1;
    // Going from the last slot down, the first match wins, so a library in a higher slot hides the
    // same name in a lower one. Negative slots are free.
    for (int64_t slot = capacity - 1; slot >= 0; --slot) {
        const int64_t used = list[slot];
        if (used < 0) continue;
        index = scanLibrary(ctx, nameId, classId, anyClass, used, privateVisible, outClassId);
        if (index >= 0) return index;
    }
    return -1;
}

int64_t findFunctionByQualifiedName(EngineContext* ctx, const char* text, int64_t length,
                                    int64_t library) {
    if (text == nullptr) return -1;
    if (length < 0) length = int64_t(std::strlen(text));
    // Text beyond 99 bytes is ignored, and the search for the colon stays within that limit too.
    if (length > kQualifiedNameMax) length = kQualifiedNameMax;
    const void* colon = std::memchr(text, ':', size_t(length));
    if (colon == nullptr) return findFunctionEntry(ctx, text, length, nullptr, 0, library, 1, nullptr);
    const int64_t at = static_cast<const char*>(colon) - text;
    if (at + 1 >= length || text[at + 1] != ':') return -1;
    if (at == 0) return -1;
    // The class is the text before the colons and the name starts two characters after them. For
    // "ab::f" the colon is at 2, so the class is 2 bytes long and the name is 1 byte at offset 4.
    return findFunctionEntry(ctx, text + at + 2, length - at - 2, text, at, library, 1, nullptr);
}

// ---------------------------------------------------------------------------
// Compilation

int compileFunctionEntry(EngineContext* ctx, int64_t index, const char* text, int64_t length,
                         uint8_t allowHeaders, int64_t firstLine) {
    FunctionEntry* entry = getFunctionEntry(ctx, index);
    if (entry == nullptr || !isFunctionKind(*entry)) {
        return raiseErrorDetailed(ctx, kErrUndefFunOrVar, -1, 0, -1, nullptr);
    }
    char name[kMaxNameLength + 1];
    entryNameText(ctx, entry->kindName, name);
    if (entry->code > 0) {
        clearError(ctx);
        return raiseErrorDetailed(ctx, kErrFunAlreadyDefined, -1, entry->kindName, -1, nullptr);
    }
    ++ctx->callLookup.generation;
    // From here on every early return leaves the entry as "compile at first call". A pending entry
    // thus loses its -1 even when compilation fails, which keeps compilePendingFunctions from
    // meeting it again as pending.
    entry->code = kCodeAtFirstCall;

    // Declared at function level so that the source stays reserved through the call of the
    // compiler and is released on every return path.
    std::optional<ScratchReservation> reservation;
    if (text == nullptr) {
        // The source goes to the free part of the descriptor stack, held
        // there while it is compiled.
        Word* base = ctx->descriptorBase + ctx->descriptorTop;
        const int64_t words = ctx->descriptorCapacity - ctx->descriptorTop;
        int64_t sourceLength = 0;
        int rc = readFunctionSource(ctx, index, base, words, &sourceLength, &firstLine);
        if (rc == kErrSrcNotFound) return raiseErrorDetailed(ctx, kErrUndefFunOrVar, -1, 0, -1, name);
        // The source was to be put on the descriptor stack, so lack of room is reported as a stack
        // overflow.
        if (rc == kErrDataOverflow) return kErrStackOverflow;
        if (rc != 0) return rc;
        text = reinterpret_cast<const char*>(base);
        length = sourceLength;
        allowHeaders = 1;
        // Rounds bytes up to whole words: 20 bytes take (20 + 7) / 8 = 3 words.
        reservation.emplace(&ctx->descriptorTop, (sourceLength + 7) / 8);
    }
    if (length < 0) length = int64_t(std::strlen(text));

    CompileFunctionHook compile = gCompileHook.load();
    if (compile == nullptr) return kErrNotSupported;

    const int64_t savedEnd = ctx->codeEnd;
    const int64_t start = alignUp4(ctx->codeEnd);
    // Measured from the aligned start rather than from codeEnd, since the padding is no longer
    // available, and left unclamped because the next test handles small and negative values alike.
    const int64_t free = ctx->codeCapacity - (-ctx->namePoolSize) / 2 - start - 1;
    if (free < kEntryUnits) return kErrCodeOverflow;
    // Padding units between blocks are nop (0).
    for (int64_t u = ctx->codeEnd; u < start; ++u) ctx->codeBase[u] = 0;
    ctx->codeEnd = start;
    ctx->errorFunction = index;
    // A capacity that is a multiple of 4 keeps the aligned end inside it.
    const int64_t capacity = free & ~int64_t(3);
    int64_t codeLength = 0;
    // The previous value is kept because the compiler may lead to another compilation on this
    // thread. Restoring it, rather than writing null, keeps the outer engine's table locked
    // against growth.
    const EngineContext* outer = tCompiling;
    tCompiling = ctx;
    const int rc = compile(ctx, entry->library & kEntryLibraryMask, text, length, allowHeaders,
                           ctx->codeBase + start, capacity, &codeLength, index, firstLine);
    tCompiling = outer;
    entry = functionEntries(ctx) + index;
    if (rc != 0) {
        ctx->codeEnd = savedEnd;
        entry->code = kCodeAtFirstCall;
        return rc;
    }
    // The result is also refused if codeEnd moved during the call, because then something else was
    // placed at the position this block was written to. Resetting codeEnd discards the units
    // written.
    if (codeLength < 5 || codeLength > capacity || ctx->codeEnd != start) {
        ctx->codeEnd = savedEnd;
        entry->code = kCodeAtFirstCall;
        return kErrCodeOverflow;
    }
    uint16_t& flags = ctx->codeBase[start];
    // The entry's sandboxed and hidden bits go to the header's flags.
    flags = uint16_t(flags & ~uint16_t(kCodeSandboxed | kCodeHidden));
    if (entry->library & kEntrySandboxedBit) flags |= uint16_t(kCodeSandboxed);
    if (entry->library & kEntryHiddenBit) flags |= uint16_t(kCodeHidden);
    // The code word is set only after the header flags are final, so an offset above 0 stands for
    // a finished block.
    entry->code = start;
    ctx->codeEnd = start + alignUp4(codeLength);
    ++ctx->callLookup.generation;
    return 0;
}

int compileTemporaryFunction(EngineContext* ctx, const char* text, int64_t length) {
    // The entry is reused from one call to the next. compileFunctionEntry refuses it with 207
    // while its code word is above 0, so earlier bytecode must be removed before this call.
    int64_t index = findFunctionEntry(ctx, kTemporaryName, 3, nullptr, 0, 0, 0, nullptr);
    if (index < 0) {
        int64_t nameId = 0;
        int rc = internName(ctx, kTemporaryName, 3, kMaxNameLength, &nameId);
        if (rc != 0) return rc;
        rc = appendEntry(ctx, FunctionEntry{nameId, 0, kCodePending, 0}, &index);
        if (rc != 0) return rc;
    } else {
        functionEntries(ctx)[index].library &= ~(kEntryPrivateBit | kEntryHiddenBit);
        ++ctx->callLookup.generation;
    }
    return compileFunctionEntry(ctx, index, text, length, 0, 1);
}

void removeFunctionCode(EngineContext* ctx, int64_t index) {
    FunctionEntry* entry = getFunctionEntry(ctx, index);
    if (entry == nullptr || !isFunctionKind(*entry)) return;
    const int64_t c = entry->code;
    if (c < 1) return;
    // Running code in code memory would be moved under the interpreter.
    if (codeMemoryActive(ctx)) return;
    const int64_t e = blockEnd(ctx, c);
    const int64_t removed = e - c;
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        // With c = 400 and e = 480, a block at 480 moves to 400 and one at 560 to 480. Library use
        // lists and class lists move too, so their entries are corrected like those of functions.
        if (!isVariableKind(entries[i]) && entries[i].code >= e) entries[i].code -= removed;
    }
    const int64_t tail = ctx->codeEnd - e;
    if (tail > 0) std::memmove(ctx->codeBase + c, ctx->codeBase + e, size_t(tail) * 2);
    ctx->codeEnd -= removed;
    // The pointer is still good: only blocks behind the table were moved, not the entries.
    entry->code = kCodeAtFirstCall;
    ++ctx->callLookup.generation;
}

int compilePendingFunctions(EngineContext* ctx, uint8_t alsoUncompiled) {
    bool missing = false;
    int64_t i = 0;
    while (i < ctx->functionCount) {
        FunctionEntry& e = functionEntries(ctx)[i];
        const bool take = isFunctionKind(e) &&
                          (e.code == kCodePending || (alsoUncompiled && e.code == kCodeAtFirstCall));
        if (!take) {
            ++i;
            continue;
        }
        // Cleared before the source is read, so an entry whose source is missing is not taken as
        // pending again. With alsoUncompiled it may be retried after a restart, but each restart
        // follows a successful compilation, so the loop ends.
        e.code = kCodeAtFirstCall;
        ++ctx->callLookup.generation;
        ctx->errorFunction = -1;
        // The larger of the two free stack parts holds the source.
        const int64_t descriptorFree = ctx->descriptorCapacity - ctx->descriptorTop;
        const int64_t dataFree = ctx->dataCapacity - ctx->dataTop;
        const bool useData = dataFree > descriptorFree;
        int64_t* top = useData ? &ctx->dataTop : &ctx->descriptorTop;
        // The source goes above the current top without being reserved yet; the reservation below
        // follows once its length is known.
        Word* base = useData ? ctx->dataBase + ctx->dataTop : ctx->descriptorBase + ctx->descriptorTop;
        int64_t length = 0;
        int64_t firstLine = 1;
        int rc = readFunctionSource(ctx, i, base, useData ? dataFree : descriptorFree, &length,
                                    &firstLine);
        if (rc != 0) {
            // A source that cannot be read does not stop the pass. The other entries are still
            // compiled and the error is returned at the end, whereas a compile error returns at
            // once.
            raiseErrorDetailed(ctx, kErrFunNotFound, -1, e.kindName, -1, nullptr);
            missing = true;
            ++i;
            continue;
        }
        {
            // Needed here because compileFunctionEntry makes a reservation only when it reads the
            // source itself, that is, when text is null.
            ScratchReservation reservation(top, (length + 7) / 8);
            rc = compileFunctionEntry(ctx, i, reinterpret_cast<const char*>(base), length, 1,
                                      firstLine);
        }
        if (rc != 0) return rc;
        // Compiling may have added entries or made others pending, even at lower indexes, so the
        // scan starts over.
        i = 0;
    }
    return missing ? kErrFunNotFound : 0;
}

void resetFunctionTable(EngineContext* ctx) {
    // Values of global and persistent variables lose their last owner.
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        // Done before the count drops to 1, since afterwards these entries can no longer be
        // reached. An unset variable has -1 and owns no block.
        if (isVariableKind(entries[i]) && entries[i].code > 0) {
            freeVariableBlock(ctx, entries[i].code);
        }
    }
    ctx->functionCount = 1;
    // All zeros describe the base library: library kind, name id 0, already read, no use list. The
    // capacity is kept, so codeEnd goes back to just behind the slots; 8 slots give 128.
    entries[0] = FunctionEntry{0, 0, 0, 0};
    ++ctx->callLookup.generation;
    ctx->codeEnd = kEntryUnits * ctx->functionCapacity;
}

// ---------------------------------------------------------------------------
// Names

int getFunctionName(EngineContext* ctx, int64_t index, const char** outText,
                    int64_t* outLength) {
    const FunctionEntry* e = getFunctionEntry(ctx, index);
    if (e == nullptr) return kErrUndefFun;
    int64_t nameId = 0;
    if (isFunctionKind(*e)) {
        nameId = e->kindName;
    } else if (e->kindName == kEntryLibrary || e->kindName == kEntryVariable ||
               e->kindName == kEntryRelation) {
        // For these kinds the library word holds a name id without flag bits, so it is used
        // unmasked.
        nameId = e->library;
    }
    if (nameId == 0) {
        if (outText) *outText = kBaseName;
        if (outLength) *outLength = int64_t(sizeof(kBaseName) - 1);
        return 0;
    }
    const char* text = nullptr;
    int64_t length = 0;
    const int rc = getNameText(ctx, nameId, &text, &length);
    if (rc != 0) return rc;
    if (outText) *outText = text;
    if (outLength) *outLength = length;
    return 0;
}

void getFunctionLibraryName(EngineContext* ctx, int64_t index, char* buffer,
                            int64_t* inOutPosition) {
    constexpr int64_t size = kLibraryNameBufferSize;
    int64_t pos = *inOutPosition;
    if (pos < 0) pos = 0;
    if (pos > size - 1) pos = size - 1;
    // Copies until the text or the limit is reached, so long names are cut silently. The limits
    // differ to leave room for what follows: a library stops at 98 for "/", a class at 97 for
    // "::", and index 99 is kept for the NUL.
    auto append = [&](const char* text, int64_t length, int64_t limit) {
        for (int64_t k = 0; k < length && pos < limit; ++k) buffer[pos++] = text[k];
    };
    const FunctionEntry* e = getFunctionEntry(ctx, index);
    if (e == nullptr) {
        append(kNoneName, int64_t(sizeof(kNoneName) - 1), size - 1);
    } else {
        const char* text = nullptr;
        int64_t length = 0;
        if (isFunctionKind(*e)) {
            const int64_t library = e->library & kEntryLibraryMask;
            // A function typed at the prompt (library "_cli") shows no
            // library name.
            if (library != 0 && getFunctionEntry(ctx, library) != nullptr &&
                getFunctionName(ctx, library, &text, &length) == 0 &&
                !(length == 4 && std::memcmp(text, "_cli", 4) == 0)) {
                append(text, length, 98);
                append("/", 1, size - 1);
                if (e->library & kEntryPrivateBit) append(".", 1, size - 1);
            }
            if (e->classId != 0 && getNameText(ctx, e->classId, &text, &length) == 0) {
                append(text, length, 97);
                append("::", 2, size - 1);
            }
        }
        if (getFunctionName(ctx, index, &text, &length) == 0) append(text, length, 99);
    }
    buffer[pos] = '\0';
    *inOutPosition = pos;
}

int getCallableArity(EngineContext* ctx, int64_t depth, int64_t classId, int64_t library,
                     int64_t* outNargin, int64_t* outNargout) {
    const Word* d = descriptorAt(ctx, depth);
    if ((d[0] & kFlagTyped) && d[2] == kKindInline) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(valueData(ctx, depth));
        // Two leading bytes and five 16-bit values make 12 bytes, so a value of one word (8 bytes)
        // is refused and two words suffice.
        if (d[1] * 8 < 2 + 2 * 5) return kErrWrongType;
        int16_t header[5];
        std::memcpy(header, data + 2, sizeof(header));
        Word* captured = nullptr;
        int rc = getInlineFunctionParts(ctx, depth, nullptr, nullptr, &captured);
        if (rc != 0) return rc;
        int64_t nargin = header[2];
        // An input that carries the captured values is not one the caller passes, so it is left
        // out: a stored count of 3 is answered as 2.
        if (captured != nullptr) --nargin;
        if (outNargin) *outNargin = nargin;
        if (outNargout) *outNargout = header[3];
        return 0;
    }
    if ((d[0] & kFlagTyped) && d[2] == kKindFunctionRef) {
        const char* name = nullptr;
        int64_t length = 0;
        int64_t refLibrary = 0;
        int rc = getFunctionReference(ctx, depth, &name, &length, &refLibrary);
        if (rc != 0) return rc;
        char buffer[kMaxNameLength + 1];
        if (length > kMaxNameLength) length = kMaxNameLength;
        // The name comes with a length, but getFunctionInfo is given text alone, so a terminated
        // copy is made. The lookup then uses the library stored in the reference, not the
        // caller's.
        std::memcpy(buffer, name, size_t(length));
        buffer[length] = '\0';
        return getFunctionInfo(ctx, buffer, nullptr, refLibrary, 1, outNargin, outNargout, nullptr,
                               nullptr, nullptr);
    }
    char name[kMaxNameLength + 1];
    int64_t length = 0;
    int rc = getByteString(ctx, depth, name, kMaxNameLength, &length);
    // Text longer than a name can be cannot name a function, so the size error becomes "undefined
    // function".
    if (rc == kErrObjTooLarge) return kErrUndefFun;
    if (rc != 0) return rc;
    name[length] = '\0';
    char className[kMaxNameLength + 1];
    const char* classText = nullptr;
    if (classId != 0) {
        entryNameText(ctx, classId, className);
        classText = className;
    }
    return getFunctionInfo(ctx, name, classText, library, 1, outNargin, outNargout, nullptr,
                           nullptr, nullptr);
}

}  // namespace zem
