// Name pool (interned identifiers at the end of code memory, growing down)
// and the variable heap (first fit over 64-bit words, lazy merging).

#include <cstring>

#include "engine/engine.h"

namespace zem {

namespace {

// End of code memory as a byte address; name ids are offsets from it.
const uint8_t* poolEnd(const EngineContext* ctx) {
    return reinterpret_cast<const uint8_t*>(ctx->codeBase + ctx->codeCapacity);
}

int64_t measure(const char* text, int64_t length) {
    return length < 0 ? int64_t(std::strlen(text)) : length;
}

}  // namespace

int64_t findName(EngineContext* ctx, const char* text, int64_t length) {
    length = measure(text, length);
    const uint8_t* end = poolEnd(ctx);
    int64_t offset = ctx->namePoolSize;  // newest entry
    while (offset < 0) {
        const uint8_t* entry = end + offset;
        int64_t n = entry[0];
        if (n == length && std::memcmp(entry + 1, text, size_t(n)) == 0) return offset;
        offset += n + 1;
    }
    return 0;
}

int internName(EngineContext* ctx, const char* text, int64_t length, int64_t maxLength,
               int64_t* outId) {
    length = measure(text, length);
    if (length <= 0) return kErrNullName;
    if (length > maxLength || length > 255) return kErrNameTooLong;
    int64_t id = findName(ctx, text, length);
    if (id != 0) {
        *outId = id;
        return 0;
    }
    int64_t poolBytes = -ctx->namePoolSize;
    if (poolBytes + length + 1 > kNamePoolLimit) return kErrSymbTableTooLarge;
    int64_t freeBytes = (ctx->codeCapacity - ctx->codeEnd) * 2 - poolBytes;
    if (freeBytes < length + 1) return kErrCodeOverflow;
    uint8_t* entry = const_cast<uint8_t*>(poolEnd(ctx)) + ctx->namePoolSize - (length + 1);
    entry[0] = uint8_t(length);
    std::memcpy(entry + 1, text, size_t(length));
    ctx->namePoolSize -= length + 1;
    *outId = ctx->namePoolSize;
    return 0;
}

int getNameText(EngineContext* ctx, int64_t id, const char** outText, int64_t* outLength) {
    if (id == 0) return kErrInvalidKey;
    const uint8_t* entry = poolEnd(ctx) + id;
    if (outText) *outText = reinterpret_cast<const char*>(entry + 1);
    if (outLength) *outLength = entry[0];
    return 0;
}

// ---------------------------------------------------------------------------

namespace {

inline uint64_t header(const EngineContext* ctx, int64_t index) {
    return uint64_t(ctx->heapBase[index]);
}
inline void setHeader(EngineContext* ctx, int64_t index, uint64_t h) {
    ctx->heapBase[index] = Word(h);
}

// Merges the free block at index with free blocks that follow it; answers
// its size afterwards.
inline int64_t mergeFollowing(EngineContext* ctx, int64_t index) {
    uint64_t h = header(ctx, index);
    int64_t size = int64_t(h & kHeapSizeMask);
    if (h & kHeapUsedBit) return size;
    for (;;) {
        int64_t next = index + size + 1;
        if (next >= ctx->heapWords) break;
        uint64_t nh = header(ctx, next);
        if (nh & kHeapUsedBit) break;
        int64_t merged = size + int64_t(nh & kHeapSizeMask) + 1;
        if (index + merged + 1 > ctx->heapWords) break;
        size = merged;
        setHeader(ctx, index, uint64_t(size));
        // The search start stays on a block start.
        if (ctx->heapSearchStart == next) ctx->heapSearchStart = index;
    }
    return size;
}

}  // namespace

int allocVariableBlock(EngineContext* ctx, int64_t words, uint8_t isVariable, int64_t* outIndex) {
    if (words < 0) return kErrVarOverflow;
    const Word* heap = ctx->heapBase;
    const int64_t heapWords = ctx->heapWords;
    // First fit, from the search start: no free block lies before it. Should
    // the search from there fail, the whole heap is searched once more.
    int64_t start = ctx->heapSearchStart;
    if (start < 0 || start >= heapWords) start = 0;
    for (;;) {
        int64_t index = start;
        int64_t firstFree = -1;
        while (index < heapWords) {
            // Used blocks are stepped over as they are: merging leaves them
            // alone.
            const uint64_t h = uint64_t(heap[index]);
            if (h & kHeapUsedBit) {
                index += int64_t(h & kHeapSizeMask) + 1;
                continue;
            }
            const int64_t size = mergeFollowing(ctx, index);
            if (firstFree < 0) firstFree = index;
            if (size >= words) {
                if (size > words) setHeader(ctx, index + words + 1, uint64_t(size - words - 1));
                uint64_t nh = uint64_t(words) | kHeapUsedBit;
                if (isVariable) nh |= kHeapVariableBit;
                setHeader(ctx, index, nh);
                *outIndex = index + 1;
                // The block taken was the first free one: the search may
                // start behind it.
                ctx->heapSearchStart = firstFree == index ? index + words + 1 : firstFree;
                return 0;
            }
            index += size + 1;
        }
        if (firstFree >= 0) ctx->heapSearchStart = firstFree;
        if (start == 0) {
            noteHeapRoomWanted(words);
            return kErrVarOverflow;
        }
        start = 0;
    }
}

void noteFreedHeapBlock(EngineContext* ctx, int64_t headerIndex) {
    if (headerIndex >= 0 && headerIndex < ctx->heapSearchStart) ctx->heapSearchStart = headerIndex;
}

void freeVariableBlock(EngineContext* ctx, int64_t dataIndex) {
    if (dataIndex < 1 || dataIndex > ctx->heapWords) return;
    ctx->heapBase[dataIndex - 1] = Word(header(ctx, dataIndex - 1) & ~kHeapUsedBit);
    noteFreedHeapBlock(ctx, dataIndex - 1);
}

int64_t getLargestFreeBlock(EngineContext* ctx) {
    int64_t largest = 0;
    int64_t index = 0;
    while (index < ctx->heapWords) {
        int64_t size = mergeFollowing(ctx, index);
        if (!(header(ctx, index) & kHeapUsedBit) && size > largest) largest = size;
        index += size + 1;
    }
    return largest;
}

int64_t getUsedHeapWords(EngineContext* ctx) {
    int64_t used = 0;
    int64_t index = 0;
    while (index < ctx->heapWords) {
        uint64_t h = header(ctx, index);
        int64_t size = int64_t(h & kHeapSizeMask);
        if (h & kHeapUsedBit) used += size + 1;
        index += size + 1;
    }
    return used;
}

}  // namespace zem
