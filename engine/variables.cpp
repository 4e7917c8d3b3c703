// Variables by slot, bindings to global and persistent variables, the clear
// command and variable references.

#include "engine/variables.h"

#include <cstring>

#include "compiler/functions.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {


// Implements variables on top of two stores: a slot word on the descriptor stack holds a heap data
// index, and the heap block holds the value record. Reads and writes first go through
// variableTargetWord, which steps from a bound slot to the code word of its function-table entry,
// so slots bound to the same entry share one value. Nested assignment runs in two phases:
// pushVariableReference pushes a reference naming a block and an offset, and setFromReference
// later stores the value below it there, resizing the block when needed. Block indices are checked
// against the heap header, the word just before the data, before a record is used.
inline uint64_t heapHeader(const EngineContext* ctx, int64_t dataIndex) {
    return uint64_t(ctx->heapBase[dataIndex - 1]);
}

// A used block whose data lie inside the heap.
bool isLiveBlock(const EngineContext* ctx, int64_t dataIndex) {
    // Index 0 has no room for a header before it, and -1 marks an unset slot, so both are rejected
    // before the header is read.
    if (dataIndex < 1 || dataIndex >= ctx->heapWords) return false;
    const uint64_t h = heapHeader(ctx, dataIndex);
    if (!(h & kHeapUsedBit)) return false;
    const int64_t size = int64_t(h & kHeapSizeMask);
    // Written as a subtraction so that a corrupt, huge size cannot overflow a sum.
    return size <= ctx->heapWords - dataIndex;
}

inline int64_t blockWords(const EngineContext* ctx, int64_t dataIndex) {
    return int64_t(heapHeader(ctx, dataIndex) & kHeapSizeMask);
}

// The value record of a variable block, or null.
Word* variableRecord(EngineContext* ctx, int64_t dataIndex) {
    // The block must hold at least the four header words before record[1] may be read.
    if (!isLiveBlock(ctx, dataIndex) || blockWords(ctx, dataIndex) < kRecordHeaderWords) {
        return nullptr;
    }
    Word* record = ctx->heapBase + dataIndex;
    // The record's own length has to fit the block: a 13-word block allows at most 9 data words.
    if (record[1] < 0 || record[1] > blockWords(ctx, dataIndex) - kRecordHeaderWords) return nullptr;
    return record;
}

// Without a frame, or with a negative library word, lookups use library 0.
int64_t currentLibrary(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    if (frame == nullptr) return 0;
    const Word library = frame[kFrameLibraryContext];
    return library < 0 ? 0 : library;
}

// Frees the value block of a global or persistent entry.
void clearGlobalValue(EngineContext* ctx, FunctionEntry* entry) {
    // An entry with no value holds -1, so only positive indices name a block to free.
    if (entry->code > 0) freeVariableBlock(ctx, entry->code);
    entry->code = -1;
}

// The function-table entry a binding record names, when it is a variable.
FunctionEntry* boundEntry(EngineContext* ctx, int64_t binding) {
    // Word 6 of a binding is the function-table index that declareGlobal stored there.
    FunctionEntry* entry = getFunctionEntry(ctx, ctx->heapBase[binding + 6]);
    if (entry == nullptr || !isVariableKind(*entry)) return nullptr;
    return entry;
}

// Compares an argument of clear (low bytes of its characters) with a
// 32-byte stored name: equal up to the stored name's end, or over 32 bytes.
bool nameMatches(const uint16_t* chars, int64_t length, const char* stored) {
    for (int64_t i = 0; i < kMaxNameLength; ++i) {
        // Positions past the argument's end read as NUL, so "x" does not match a stored "xy",
        // while equal names meet at the terminator.
        const char a = i < length ? char(chars[i] & 0xFF) : '\0';
        if (a != stored[i]) return false;
        if (stored[i] == '\0') return true;
    }
    return true;
}

// Walks from the record at offset 0 of a block down to the record at
// `target`, adding diff to the data size of every record on the way (not to
// the target itself).
void adjustEnclosingRecords(Word* block, int64_t target, int64_t diff) {
    // Offsets p and q count words from the start of the block. With an outer record at 0, a child
    // at 4 holding 3 data words and the target at 11, q skips the child (4 + 4 + 3 = 11), the
    // outer size gets diff, and p = 11 ends the walk. A target at offset 0 changes nothing.
    int64_t p = 0;
    int64_t guard = 0;
    while (p < target && guard++ < 1000000) {
        const int64_t size = block[p + 1];
        const int64_t end = p + kRecordHeaderWords + size;
        int64_t q = p + kRecordHeaderWords;
        // Skips siblings that end at or before the target; the one it stops on is the target or a
        // record containing it.
        while (q < end && q + kRecordHeaderWords + block[q + 1] <= target) {
            q += kRecordHeaderWords + block[q + 1];
        }
        // The new size is stored only after the scan, whose end was computed from the old size.
        // The headers visited all lie before the target, so the caller may already have moved the
        // words behind it.
        block[p + 1] = size + diff;
        if (q >= end || q > target) return;
        p = q;
    }
}

int pushRecordCopy(EngineContext* ctx, const Word* record) {
    return pushValueRecord(ctx, record);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots

Word* localSlotWord(EngineContext* ctx, int64_t slot) {
    const int64_t index = findSlotFrame(ctx);
    if (index < 0 || slot < 0) return nullptr;
    Word* frame = ctx->descriptorBase + index;
    // The slot words follow the frame header directly, and the frame's local count limits them, so
    // a slot outside the frame gives null.
    if (slot >= frame[kFrameLocalCount]) return nullptr;
    if (index + kFrameHeaderWords + slot >= ctx->descriptorCapacity) return nullptr;
    return frame + kFrameHeaderWords + slot;
}

bool isBindingRecord(EngineContext* ctx, int64_t dataIndex) {
    // A binding is 4 header words plus 7 reference words, 11 in all, so its shape alone would also
    // pass as a value record.
    if (!isLiveBlock(ctx, dataIndex) || blockWords(ctx, dataIndex) != kBindingWords) return false;
    const Word* b = ctx->heapBase + dataIndex;
    // Word 5 tells a binding from a stored reference: declareGlobal writes 1 there, while
    // pushReferenceTo puts 2 in the same data word.
    return b[0] == kFlagVarRef && b[1] == kRefWords && b[5] == 1;
}

Word* variableTargetWord(EngineContext* ctx, int64_t slot) {
    Word* s = localSlotWord(ctx, slot);
    if (s == nullptr) return nullptr;
    // Callers that read or replace a value must use this word and not the slot word; otherwise
    // they would treat the binding block as the value.
    if (*s > 0 && isBindingRecord(ctx, *s)) {
        FunctionEntry* entry = boundEntry(ctx, *s);
        return entry == nullptr ? nullptr : &entry->code;
    }
    return s;
}

Word slotLocationOf(EngineContext* ctx, const Word* target) {
    // The target may lie in the function table, outside the descriptor stack, so the distance is
    // taken on integer addresses instead of by pointer subtraction. A slot word 96 bytes above the
    // base gives location 12.
    const intptr_t bytes =
        reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(ctx->descriptorBase);
    return Word(bytes / 8);
}

Word* slotLocationTarget(EngineContext* ctx, Word location) {
    const intptr_t base = reinterpret_cast<intptr_t>(ctx->descriptorBase);
    // A local slot on the descriptor stack.
    if (location >= 0 && location < ctx->descriptorTop) return ctx->descriptorBase + location;
    // The value word of a variable entry of the function table.
    const intptr_t table = reinterpret_cast<intptr_t>(ctx->codeBase);
    // Undoes slotLocationOf for a location outside the live stack: back to a byte address, then to
    // an offset within the function table.
    const intptr_t at = base + intptr_t(location) * 8;
    const intptr_t offset = at - table;
    const intptr_t tableBytes = intptr_t(ctx->functionCount) * intptr_t(sizeof(FunctionEntry));
    // Only byte 16 of an entry is accepted as its value word. The constant has to stay in step
    // with the position of code in FunctionEntry.
    if (offset >= 0 && offset < tableBytes && offset % intptr_t(sizeof(FunctionEntry)) == 16) {
        FunctionEntry& entry = functionEntries(ctx)[offset / intptr_t(sizeof(FunctionEntry))];
        if (isVariableKind(entry)) return &entry.code;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Reading and writing

int getVariable(EngineContext* ctx, int64_t slot) {
    Word* target = variableTargetWord(ctx, slot);
    if (target == nullptr) return kErrIllegal;
    // An index of 0 or below, or a block that fails the record checks, counts as undefined.
    const Word* record = *target > 0 ? variableRecord(ctx, *target) : nullptr;
    if (record == nullptr) return raiseErrorDetailed(ctx, kErrUndefVar, slot, 0, -1, nullptr);
    if (!descriptorRoom(ctx, 1)) return raiseErrorDetailed(ctx, kErrStackOverflow2, slot, 0, -1, nullptr);
    // Both room checks come before the push, so a failure leaves the stack as it was.
    if (!dataRoom(ctx, record[1])) return raiseErrorDetailed(ctx, kErrDataOverflow4, slot, 0, -1, nullptr);
    return pushRecordCopy(ctx, record);
}

int setVariable(EngineContext* ctx, int64_t slot) {
    Word* d = descriptorAt(ctx, 0);
    // Assigning a void value succeeds and leaves the variable untouched.
    if (d[0] & kFlagVoid) {
        popValue(ctx);
        return 0;
    }
    if ((d[0] & kFlagList) && d[2] == kListSequence) {
        int64_t count = 0;
        int rc = getListItems(ctx, 0, &count, nullptr);
        if (rc != 0) return rc;
        if (count != 1) return kErrFreeListAssignment;
        // Expanding replaces the one-item sequence by its value, so the top descriptor has to be
        // read again.
        rc = expandList(ctx, nullptr);
        if (rc != 0) return rc;
        d = descriptorAt(ctx, 0);
    }
    Word* target = variableTargetWord(ctx, slot);
    if (target == nullptr) return kErrIllegal;
    const int64_t words = d[1];
    // This bound also keeps the addition of the header words below from overflowing.
    if (words < 0 || words > ctx->heapWords) {
        if (words > 0 && words < INT64_MAX - kRecordHeaderWords) {
            noteHeapRoomWanted(words + kRecordHeaderWords);
        }
        return kErrVarOverflow;
    }
    const int64_t need = words + kRecordHeaderWords;
    const int64_t old = *target;
    int64_t block = -1;
    // A block of exactly the right size is overwritten in place: a 9-word value needs 13 words and
    // reuses a 13-word block without any allocation.
    if (old > 0 && isLiveBlock(ctx, old) && blockWords(ctx, old) == need) {
        block = old;
    } else {
        // The new block first: when the heap cannot hold both, the variable
        // keeps its old value.
        const int rc = allocVariableBlock(ctx, need, 1, &block);
        if (rc != 0) return rc;
        if (old > 0) freeVariableBlock(ctx, old);
        *target = block;
    }
    // The address is formed from the index after any allocation, and the copy is made before
    // popValue gives up the source words.
    Word* record = ctx->heapBase + block;
    record[0] = d[0];
    record[1] = d[1];
    record[2] = d[2];
    record[3] = 0;
    if (words > 0) std::memcpy(record + kRecordHeaderWords, valueData(ctx, 0), size_t(words) * 8);
    popValue(ctx);
    return 0;
}

void clearVariable(EngineContext* ctx, int64_t slot) {
    // Works on the raw slot word, because a bound slot owns a binding block as well as leading to
    // the shared value, and both are freed. Other slots bound to the same entry then find it
    // unset.
    Word* s = localSlotWord(ctx, slot);
    if (s == nullptr) return;
    if (*s > 0) {
        if (isBindingRecord(ctx, *s)) {
            FunctionEntry* entry = boundEntry(ctx, *s);
            if (entry != nullptr) clearGlobalValue(ctx, entry);
        }
        freeVariableBlock(ctx, *s);
    }
    *s = -1;
}

int clearVariables(EngineContext* ctx, int64_t argumentCount) {
    if (argumentCount <= 0) {
        const int64_t index = findSlotFrame(ctx);
        if (index < 0) return 0;
        const int64_t count = ctx->descriptorBase[index + kFrameLocalCount];
        for (int64_t slot = 0; slot < count; ++slot) clearVariable(ctx, slot);
        return 0;
    }
    // Checks every argument before clearing anything, so one wrong type leaves all variables
    // alone.
    for (int64_t depth = 0; depth < argumentCount; ++depth) {
        if (!isChar(ctx, depth)) return kErrWrongType;
    }
    if (argumentCount == 1) {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        int rc = getWideString(ctx, 0, &chars, &length);
        if (rc != 0) return rc;
        // Only the first two characters count, and only for a lone argument; next to other
        // arguments "-f" is compared as a variable name.
        if (length >= 2 && (chars[0] & 0xFF) == '-' && (chars[1] & 0xFF) == 'f') {
            if (isInFunction(ctx)) return kErrBadContext;
            for (int64_t i = 0; i < ctx->functionCount; ++i) {
                if (isFunctionKind(functionEntries(ctx)[i])) removeFunctionCode(ctx, i);
            }
            popValue(ctx);
            return 0;
        }
    }
    const int64_t index = findSlotFrame(ctx);
    // Without a frame the count is 0: the names are still read and dropped, but nothing is
    // cleared.
    const int64_t count = index < 0 ? 0 : ctx->descriptorBase[index + kFrameLocalCount];
    // The first argument lies deepest, so counting down handles them in the order given.
    for (int64_t depth = argumentCount - 1; depth >= 0; --depth) {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        int rc = getWideString(ctx, depth, &chars, &length);
        if (rc != 0) return rc;
        for (int64_t slot = 0; slot < count; ++slot) {
            const char* name = getLocalVariableName(ctx, slot);
            // A name that matches no slot is ignored without an error.
            if (name != nullptr && nameMatches(chars, length, name)) clearVariable(ctx, slot);
        }
    }
    dropValues(ctx, 0, argumentCount);
    return 0;
}

int declareGlobal(EngineContext* ctx, int64_t slot, int64_t owner) {
    Word* s = localSlotWord(ctx, slot);
    if (s == nullptr) return kErrIllegal;
    // Frees only the block the slot itself names. For a slot that is already bound this is the
    // binding, so declaring it again keeps the shared value.
    if (*s > 0) freeVariableBlock(ctx, *s);
    *s = -1;

    const char* stored = getLocalVariableName(ctx, slot);
    if (stored == nullptr) return kErrIllegal;
    // A stored name may fill its whole field without a terminator, hence the bounded length.
    const int64_t length = int64_t(strnlen(stored, kMaxNameLength));
    int64_t nameId = 0;
    int rc = internName(ctx, stored, length, kMaxNameLength, &nameId);
    if (rc != 0) return rc;
    int64_t entryIndex = -1;
    FunctionEntry* entries = functionEntries(ctx);
    for (int64_t i = 0; i < ctx->functionCount; ++i) {
        const FunctionEntry& e = entries[i];
        // For a variable entry the library field holds the name id. The owner is part of the key,
        // so a global and a persistent variable of the same name stay separate.
        if (e.kindName == kEntryVariable && e.library == nameId && e.classId == owner) {
            entryIndex = i;
            break;
        }
    }
    if (entryIndex < 0) return kErrIllegal;

    int64_t binding = -1;
    // The binding is allocated before the value. If the second allocation fails the first is given
    // back, and the slot stays unset.
    rc = allocVariableBlock(ctx, kBindingWords, 1, &binding);
    if (rc != 0) return rc;
    FunctionEntry& entry = entries[entryIndex];
    // An entry that already holds a value keeps it, which is how a later declaration sees what was
    // stored earlier.
    if (entry.code <= 0 || variableRecord(ctx, entry.code) == nullptr) {
        // A fresh global or persistent variable holds [].
        int64_t value = -1;
        rc = allocVariableBlock(ctx, kRecordHeaderWords, 1, &value);
        if (rc != 0) {
            freeVariableBlock(ctx, binding);
            return rc;
        }
        std::memset(ctx->heapBase + value, 0, kRecordHeaderWords * 8);
        entry.code = value;
    }
    Word* b = ctx->heapBase + binding;
    // isBindingRecord tests words 0, 1 and 5, and boundEntry reads word 6, so this layout must
    // change together with them.
    const Word words[kBindingWords] = {kFlagVarRef, kRefWords, 0, 0, 0, 1, entryIndex, 0, 0, 0, slot};
    std::memcpy(b, words, sizeof(words));
    *s = binding;
    return 0;
}

int isVariableDefined(EngineContext* ctx, int64_t slot) {
    const Word* target = variableTargetWord(ctx, slot);
    // Only the index is tested, so an empty value counts as defined; a freshly declared global
    // holding [] gives 1.
    const bool defined = target != nullptr && *target > 0;
    return pushLogicalScalar(ctx, defined ? 1 : 0);
}

int increment(EngineContext* ctx, int64_t slot, double delta) {
    Word* target = variableTargetWord(ctx, slot);
    if (target == nullptr) return kErrIllegal;
    Word* record = *target > 0 ? variableRecord(ctx, *target) : nullptr;
    if (record == nullptr) return raiseErrorDetailed(ctx, kErrUndefVar, slot, 0, -1, nullptr);
    // Any kind flag rules the value out, since the loop below treats the data words as doubles.
    if (record[0] & kKindFlagMask) return raiseErrorDetailed(ctx, kErrWrongVarType, slot, 0, -1, nullptr);
    // A complex matrix holds all real parts first.
    const int64_t count = (record[0] & kFlagComplex) ? record[1] / 2 : record[1];
    Word* data = record + kRecordHeaderWords;
    for (int64_t i = 0; i < count; ++i) {
        double x;
        // The words are integers carrying the bits of a double, so they are copied across rather
        // than converted.
        std::memcpy(&x, data + i, 8);
        x += delta;
        std::memcpy(data + i, &x, 8);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// References

int pushVariableReference(EngineContext* ctx, int64_t slot, uint8_t forWriting) {
    // pushReferenceTo does no checks of its own, so room for the descriptor and the 7 data words
    // is secured here, before a placeholder is created.
    if (!descriptorRoom(ctx, 1)) return raiseErrorDetailed(ctx, kErrStackOverflow2, slot, 0, -1, nullptr);
    if (!dataRoom(ctx, kRefWords)) return raiseErrorDetailed(ctx, kErrDataOverflow4, slot, 0, -1, nullptr);
    Word* target = variableTargetWord(ctx, slot);
    if (target == nullptr) return kErrIllegal;
    Word created = 0;
    // Writing to an unset variable gives it an empty list to build on. Its index must be in the
    // target word before pushReferenceTo, which copies the block index from there.
    if (*target <= 0 || variableRecord(ctx, *target) == nullptr) {
        if (!forWriting) return kErrUndefVar;
        int64_t block = -1;
        const int rc = allocVariableBlock(ctx, kRecordHeaderWords, 1, &block);
        if (rc != 0) return rc;
        Word* record = ctx->heapBase + block;
        record[0] = kFlagList;  // the empty placeholder {4, 0, 0}
        record[1] = 0;
        record[2] = 0;
        record[3] = 0;
        *target = block;
        created = 1;
    }
    pushReferenceTo(ctx, target, forWriting ? 1 : 0, created, slot);
    return 0;
}

Word* referencedRecord(EngineContext* ctx, int64_t depth) {
    const Word* d = descriptorAt(ctx, depth);
    if (!(d[0] & kFlagVarRef) || d[1] != kRefWords) return nullptr;
    const Word* ref = valueData(ctx, depth);
    const int64_t block = ref[kRefBlock];
    const int64_t offset = ref[kRefOffset];
    // The block may have been freed while the reference waited on the stack, so its index and
    // offset are validated on each use.
    if (!isLiveBlock(ctx, block)) return nullptr;
    const int64_t size = blockWords(ctx, block);
    if (offset < 0 || offset > size - kRecordHeaderWords) return nullptr;
    Word* record = ctx->heapBase + block + offset;
    // The record must end inside the block: at offset 4 of a 13-word block it may have at most 13
    // - 4 - 4 = 5 data words.
    if (record[1] < 0 || record[1] > size - kRecordHeaderWords - offset) return nullptr;
    return record;
}

int resolveTopReference(EngineContext* ctx) {
    Word* d = descriptorAt(ctx, 0);
    if (d[0] & kFlagVarRef) {
        const Word* record = referencedRecord(ctx, 0);
        if (record == nullptr) return kErrIllegal;
        // The copy takes the reference's place: its 7 words are free again.
        if (!(record[1] - kRefWords < ctx->dataCapacity - ctx->dataTop)) return kErrDataOverflow;
        popValue(ctx);
        return pushRecordCopy(ctx, record);
    }
    if ((d[0] & kFlagTyped) && d[2] == kKindPendingNamed) {
        // Its data are value records, as in a list.
        d[0] = kFlagList;
        d[2] = kListPlain;
        int64_t count = 0;
        // Expansion leaves the arguments on the stack with the marker on top. The count includes
        // the marker, so three items mean two call arguments.
        int rc = expandList(ctx, &count);
        if (rc != 0) return rc;
        if (count < 1) return kErrIllegal;
        const Word* marker = descriptorAt(ctx, 0);
        if (!(marker[0] & kFlagResume)) return kErrIllegal;
        const int64_t nameId = marker[2];
        if (nameId == 0) return kErrInvalidKey;
        const char* text = nullptr;
        int64_t length = 0;
        rc = getNameText(ctx, nameId, &text, &length);
        if (rc != 0) return rc;
        // The name is copied into a terminated local buffer, cut at the maximum length, before the
        // marker is popped and the call begins.
        char name[kMaxNameLength + 1];
        if (length > kMaxNameLength) length = kMaxNameLength;
        std::memcpy(name, text, size_t(length));
        name[length] = '\0';
        popValue(ctx);
        rc = callFunctionByName(ctx, name, currentLibrary(ctx), count - 1, 1, 0, 0, 1);
        // An unknown function is reported as an undefined field, because the name came from a
        // field access.
        if (rc == kErrUndefFun) return raiseErrorDetailed(ctx, kErrUndefField, -1, nameId, -1, nullptr);
        return rc;
    }
    return 0;
}

int setFromReference(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    if (!(d[0] & kFlagVarRef)) {
        if ((d[0] & kFlagList) && d[2] == kListSequence) return kErrValueSeqAsgn;
        return kErrIllegal;
    }
    Word* record = referencedRecord(ctx, 0);
    if (record == nullptr) return kErrIllegal;
    Word* ref = valueData(ctx, 0);
    const int64_t block = ref[kRefBlock];
    const int64_t offset = ref[kRefOffset];
    const Word* v = descriptorAt(ctx, 1);
    const Word* valueWords = valueData(ctx, 1);
    const int64_t oldWords = record[1];
    const int64_t newWords = v[1];
    // For a 20-word block and a record at offset 4 with 3 data words, dataStart is 8, tailStart 11
    // and tail 9. A 5-word value gives diff 2 and a new 22-word block; a 1-word value gives diff
    // -2 and shrinks the block to 18 words.
    const int64_t diff = newWords - oldWords;
    const int64_t size = blockWords(ctx, block);
    const int64_t dataStart = offset + kRecordHeaderWords;  // within the block
    const int64_t tailStart = dataStart + oldWords;
    const int64_t tail = size - tailStart;

    Word* base = ctx->heapBase + block;
    int64_t newBlock = block;
    if (diff == 0) {
        if (newWords > 0) std::memcpy(base + dataStart, valueWords, size_t(newWords) * 8);
    } else if (diff < 0) {
        if (newWords > 0) std::memcpy(base + dataStart, valueWords, size_t(newWords) * 8);
        // The tail slides down over part of itself, so this has to be memmove. The new data, being
        // shorter than the old, has not touched it.
        if (tail > 0) std::memmove(base + dataStart + newWords, base + tailStart, size_t(tail) * 8);
        // The freed tail becomes a free block of its own.
        const uint64_t flags = heapHeader(ctx, block) & ~kHeapSizeMask;
        const int64_t newSize = size + diff;
        ctx->heapBase[block - 1] = Word(flags | uint64_t(newSize));
        // One of the freed words becomes the header of the free block, so its size is one less:
        // two freed words give size 1, and a single one gives size 0.
        ctx->heapBase[block + newSize] = Word(uint64_t(-diff - 1));
        noteFreedHeapBlock(ctx, block + newSize);
    } else {
        if (size > ctx->heapWords || diff > ctx->heapWords) {
            if (size >= 0 && diff >= 0 && diff < INT64_MAX - size) noteHeapRoomWanted(size + diff);
            return kErrVarOverflow;
        }
        // The old block stays valid until the copy is complete; if the allocation fails, the
        // variable and both stack values are unchanged.
        const int rc = allocVariableBlock(ctx, size + diff, 1, &newBlock);
        if (rc != 0) return rc;
        Word* fresh = ctx->heapBase + newBlock;
        base = ctx->heapBase + block;
        std::memcpy(fresh, base, size_t(dataStart) * 8);
        if (newWords > 0) std::memcpy(fresh + dataStart, valueWords, size_t(newWords) * 8);
        if (tail > 0) std::memcpy(fresh + dataStart + newWords, base + tailStart, size_t(tail) * 8);
        Word* slotWord = slotLocationTarget(ctx, ref[kRefSlotLocation]);
        freeVariableBlock(ctx, block);
        // The variable now lives in the new block. For a global this word is the entry's code
        // word, so the slots bound to it follow without being touched.
        if (slotWord != nullptr) *slotWord = newBlock;
        base = fresh;
    }
    // Containers around the record grow or shrink by the same diff. This runs on the new block if
    // there is one, and does nothing for a whole variable at offset 0.
    adjustEnclosingRecords(base, offset, diff);
    Word* target = base + offset;
    // Word 3, the name id, is left alone, so a named record keeps its name when its value is
    // replaced.
    target[0] = v[0];
    target[1] = v[1];
    target[2] = v[2];
    dropValues(ctx, 0, 2);
    return 0;
}

}  // namespace zem
