// Transfer of values and calls into an engine's pending-call queue, and
// named blocks carved from the bottom of the data stack.

#include "engine/transfer.h"

#include <cstring>

namespace zem {

namespace {

// The engine that a record queues into.
EngineContext* receiverOf(const TransferRecord* record) {
    if (record == nullptr) return nullptr;
    // The owner callback is asked afresh on each queue operation. Without one, the target word is
    // itself the engine address, which is how getTransferOps fills it.
    if (record->owner != nullptr) return record->owner(record->target);
    return reinterpret_cast<EngineContext*>(record->target);
}

// Entries are appended at index pendingCallCount, so they lie in queueing order. A null engine, a
// full queue or a count outside 0 to 15 answers false and changes nothing.
bool queueEntry(EngineContext* ctx, AnyFn function, intptr_t data) {
    if (ctx == nullptr) return false;
    const int64_t count = ctx->pendingCallCount;
    if (count < 0 || count >= kPendingCallCapacity) return false;
    ctx->pendingCalls[count].function = function;
    ctx->pendingCalls[count].data = data;
    ctx->pendingCallCount = count + 1;
    return true;
}

// Significant length of a block name: at most 32 bytes, up to its NUL.
int64_t blockNameLength(const char* name) {
    // The bound is tested before the byte is read, so a stored name that fills all 32 bytes, and
    // therefore has no NUL, is not read past its end.
    int64_t n = 0;
    while (n < kMaxNameLength && name[n] != '\0') ++n;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transfer records

void getTransferOps(EngineContext* ctx, TransferRecord* outRecord) {
    if (outRecord == nullptr) return;
    outRecord->owner = ctx->transferOwner;
    outRecord->queueCall = &queuePendingCall;
    outRecord->queueValues = &queuePendingValues;
    outRecord->target = ctx->transferOwner != nullptr ? ctx->transferTarget
                                                      : reinterpret_cast<intptr_t>(ctx);
}

int getTransferSize(EngineContext* ctx, int64_t depth, int64_t count, int64_t* outSize) {
    const int64_t values = ctx->descriptorTop / 3;
    if (depth < 0 || depth >= values || count < 0 || count > values) return kErrIllegal;
    // Each value record takes 4 words in front of its data. The factor 64 leaves ample slack: the
    // buffer itself needs 8 bytes for the count plus 8 per word, and words is at least 4 here.
    int64_t words = descriptorAt(ctx, depth)[1] + 4;
    for (int64_t k = 0; k < count; ++k) words += descriptorAt(ctx, k)[1] + 4;
    if (outSize) *outSize = 64 * words;
    return 0;
}

int copyValuesOut(EngineContext* ctx, int64_t depth, int64_t count, TransferRecord* outRecord,
                  Word* buffer) {
    const int64_t values = ctx->descriptorTop / 3;
    if (depth < 0 || depth >= values || count < 0 || count > values || buffer == nullptr) {
        return kErrIllegal;
    }
    getTransferOps(ctx, outRecord);
    const double n = double(count);
    std::memcpy(buffer, &n, sizeof n);
    // p walks the buffer one record at a time. Word 1 of the record just written is its data
    // length, so a record with 6 data words moves p on by 10.
    Word* p = buffer + 1;
    if (int rc = copyValueRecord(ctx, depth, p)) return rc;
    p += 4 + p[1];
    for (int64_t k = count - 1; k >= 0; --k) {
        if (int rc = copyValueRecord(ctx, k, p)) return rc;
        p += 4 + p[1];
    }
    return 0;
}

bool queuePendingCall(const TransferRecord* record, PendingCallFn function, intptr_t data,
                      intptr_t /*ownerWord*/) {
    return queueEntry(receiverOf(record), reinterpret_cast<AnyFn>(function), data);
}

bool queuePendingValues(const TransferRecord* record, const Word* buffer, intptr_t /*ownerWord1*/,
                        intptr_t /*ownerWord2*/) {
    // Only the buffer's address is queued, with a null function in place of a callback. The buffer
    // must therefore stay alive and unchanged until the receiving engine has consumed the entry.
    return queueEntry(receiverOf(record), nullptr, reinterpret_cast<intptr_t>(buffer));
}

// ---------------------------------------------------------------------------
// Named blocks

int getNamedBlock(EngineContext* ctx, const char* name, int64_t bytes, void** outData) {
    if (name == nullptr) return kErrIllegal;
    if (bytes < 0) return kErrOutOfRangeArg;
    const int64_t length = blockNameLength(name);

    // An existing entry: the same significant name.
    if (ctx->namedBlocks != nullptr) {
        Word* area = ctx->namedBlocks;
        int64_t at = 0;
        while (at + 5 <= ctx->namedBlockWords) {
            const char* stored = reinterpret_cast<const char*>(area + at);
            const int64_t size = area[at + 4];
            if (blockNameLength(stored) == length &&
                std::memcmp(stored, name, size_t(length)) == 0) {
                if (outData) *outData = area + at + 5;
                return 0;
            }
            // A size that would run past the area ends the search, and the name is then treated as
            // missing.
            if (size < 0 || size > ctx->namedBlockWords - at - 5) break;
            at += 5 + size;
        }
    }

    // The main data stack gives the room from its bottom, whichever thread
    // runs now.
    const bool mainRunning = ctx->currentThread == 0;
    ThreadRecord& saved = ctx->mainThreadContext;
    Word* base = mainRunning ? ctx->dataBase
                             : reinterpret_cast<Word*>(reinterpret_cast<char*>(ctx) +
                                                       saved.dataBaseOffset);
    const int64_t capacity = mainRunning ? ctx->dataCapacity : saved.dataCapacity;
    const int64_t top = mainRunning ? ctx->dataTop : saved.dataTop;
    // Sizes round up to whole words, so 17 bytes take 3 words. Testing words against capacity
    // before adding the 5 header words keeps need from overflowing.
    const int64_t words = bytes / 8 + (bytes % 8 != 0 ? 1 : 0);
    if (words > capacity) return kErrInit;
    const int64_t need = words + 5;
    // At least 100 words of the data stack stay free after the block is carved out.
    if (capacity - top - 100 < need) return kErrInit;

    // The live stack contents slide up by need words to make space at the bottom. Values keep
    // their distance from the base, but raw pointers into this stack obtained earlier no longer
    // point at their data.
    if (top > 0) std::memmove(base + need, base, size_t(top) * 8);
    Word* entry = base;
    std::memset(entry, 0, size_t(need) * 8);
    std::memcpy(entry, name, size_t(length));
    entry[4] = words;
    // The base moves up past each new entry, so the next one lands directly behind it. The entries
    // thus form one contiguous area that the search above can walk from namedBlocks.
    if (ctx->namedBlocks == nullptr) ctx->namedBlocks = entry;
    ctx->namedBlockWords += need;
    if (mainRunning) {
        ctx->dataBase = base + need;
        ctx->dataCapacity = capacity - need;
    } else {
        // A suspended main thread keeps its base as a byte offset from the context, hence need *
        // 8. restoring that record later picks up the moved base.
        saved.dataBaseOffset += need * 8;
        saved.dataCapacity = capacity - need;
    }
    if (outData) *outData = entry + 5;
    return 0;
}

}  // namespace zem
