// The engine context: creation inside a caller's block, relocation when the
// block moves or grows, reset, and the host's UTF-8 charset callbacks.

#include <cstdint>
#include <cstring>

#include "builtins/io/text.h"
#include "engine/engine.h"
#include "engine/inline_ops.h"
#include "engine/threads.h"
#include "kernels/rng.h"

namespace zem {

namespace {

constexpr int64_t kHeaderBytes = int64_t((sizeof(EngineContext) + 63) / 64 * 64);

inline char* blockStart(EngineContext* ctx) { return reinterpret_cast<char*>(ctx); }

template <typename T>
T* toOffset(EngineContext* ctx, T* p) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(p) - blockStart(ctx));
}

template <typename T>
T* fromOffset(EngineContext* ctx, T* p) {
    return reinterpret_cast<T*>(blockStart(ctx) + reinterpret_cast<intptr_t>(p));
}

const char* const kInternedNames[7] = {"dim", "fd", "id", "tol", "type", "subs", "throwAsCaller"};

// Bytes between the end of the header and the data stack: the registered
// table list with its spare word, the copied records and the named blocks.
int64_t fixedBytes(EngineContext* ctx) {
    return int64_t(reinterpret_cast<char*>(ctx->dataBase) - blockStart(ctx)) - kHeaderBytes;
}

}  // namespace

const char* getEngineVersion() { return "ZEM 7.5"; }

int64_t engineHeaderBytes() { return kHeaderBytes; }

namespace {

// Words of a share of r bytes, in 64ths: 8 * floor(share * r / 4096), without
// forming the product (r may be near the int64 limit).
int64_t shareWords(int64_t share, int64_t r) {
    return 8 * (share * (r / 4096) + (share * (r % 4096)) / 4096);
}

}  // namespace

int createEngine(void* block, int64_t blockSize, EngineContext** outContext) {
    return createEngineWithShares(block, blockSize, kStandardEngineShares, outContext);
}

int createEngineWithShares(void* block, int64_t blockSize, const EngineShares& shares,
                           EngineContext** outContext) {
    if (shares.data < 1 || shares.heap < 1 || shares.descriptors < 1 ||
        shares.data + shares.heap + shares.descriptors > 63) {
        return kErrInit;
    }
    if (blockSize < kMinBlockSize || block == nullptr) return kErrInit;
    if (reinterpret_cast<uintptr_t>(block) % alignof(Word) != 0) return kErrInit;
    if (blockSize < kHeaderBytes + 1024) return kErrInit;
    if (checkOpcodeTables() != 0) return kErrInit;
    installBuiltinModules();

    EngineContext* ctx = static_cast<EngineContext*>(block);
    *outContext = ctx;
    std::memset(static_cast<void*>(ctx), 0, size_t(kHeaderBytes));

    int64_t r = blockSize - kHeaderBytes;
    const int64_t d = shareWords(shares.data, r);
    const int64_t h = shareWords(shares.heap, r);
    const int64_t s = shareWords(shares.descriptors, r);
    int64_t c = (r - 8 * (d + h + s)) / 2;
    c -= c % 8;
    int64_t f = c / 256;
    if (f < 100) f = c / 128;

    char* base = blockStart(ctx) + kHeaderBytes;
    ctx->dataBase = reinterpret_cast<Word*>(base);
    ctx->dataCapacity = d;
    ctx->heapBase = ctx->dataBase + d;
    ctx->heapWords = h;
    ctx->descriptorBase = ctx->heapBase + h;
    ctx->descriptorCapacity = s;
    ctx->codeBase = reinterpret_cast<uint16_t*>(ctx->descriptorBase + s);
    ctx->codeCapacity = c;
    ctx->functionCapacity = f;
    ctx->functionCount = 1;
    ctx->codeEnd = 16 * f;
    ctx->namePoolSize = 0;
    // Only entry 0 is cleared: every later entry is written whole before the
    // count takes it in, and leaving the rest untouched spares a fresh
    // block hundreds of page faults at start-up.
    std::memset(ctx->codeBase, 0, size_t(32));
    ctx->heapBase[0] = h - 1;  // one free block

    ctx->frameIndex = -1;
    ctx->nextThreadId = 1;
    ctx->timeSlice = 0.05;
    ctx->semaphoreTable = -1;
    rngReset(ctx);
    ctx->errorFunction = -1;
    ctx->errorLine = -1;
    ctx->lastErrorBlock = -1;
    ctx->pendingErrorBlock = -1;
    ctx->optimizationLevel = 1;
    ctx->displayDigits = 4;
    ctx->displayFormat = 'g';
    ctx->imaginaryUnit = 'j';
    ctx->nextFd = 1024;
    ctx->redirectTarget[0] = 1;
    ctx->redirectTarget[1] = 2;
    ctx->libraryExtension = "zmk";
    ctx->helpExtension = "hlp";
    ctx->breakpointBlock = -1;
    ctx->profile.function = -1;
    ctx->profile.block = -1;
    ctx->profile.currentSlot = -1;
    ctx->echoFunction = -1;

    for (int i = 0; i < 7; ++i) {
        int rc = internName(ctx, kInternedNames[i], int64_t(std::strlen(kInternedNames[i])),
                            kMaxNameLength, &ctx->internedNames[i]);
        if (rc != 0) return rc;
    }
    fillServices(ctx);
    return 0;
}

void relocateToOffsets(EngineContext* ctx) {
    ctx->descriptorBase = toOffset(ctx, ctx->descriptorBase);
    ctx->dataBase = toOffset(ctx, ctx->dataBase);
    ctx->heapBase = toOffset(ctx, ctx->heapBase);
    ctx->codeBase = toOffset(ctx, ctx->codeBase);
    if (ctx->tableList) {
        for (int64_t i = 0; i < ctx->tableCount; ++i) {
            RegisteredTable& t = ctx->tableList[i];
            if (t.copied) {
                t.table = reinterpret_cast<BuiltinRecord*>(reinterpret_cast<char*>(t.table) -
                                                           reinterpret_cast<char*>(ctx->tableList));
            }
        }
        ctx->tableList = toOffset(ctx, ctx->tableList);
    }
    if (ctx->copiedRecords) ctx->copiedRecords = toOffset(ctx, ctx->copiedRecords);
    if (ctx->namedBlocks) ctx->namedBlocks = toOffset(ctx, ctx->namedBlocks);
}

namespace {

// Words of the heap up to the end of its last used block (all of them when
// the chain of blocks is broken).
int64_t heapUsedEnd(const EngineContext* ctx) {
    int64_t usedEnd = 0;
    for (int64_t i = 0; i < ctx->heapWords;) {
        const uint64_t header = uint64_t(ctx->heapBase[i]);
        const int64_t size = int64_t(header & kHeapSizeMask);
        if (size > ctx->heapWords - i - 1) return ctx->heapWords;
        i += size + 1;
        if (header & kHeapUsedBit) usedEnd = i;
    }
    return usedEnd;
}

void restorePointers(EngineContext* ctx) {
    ctx->descriptorBase = fromOffset(ctx, ctx->descriptorBase);
    ctx->dataBase = fromOffset(ctx, ctx->dataBase);
    ctx->heapBase = fromOffset(ctx, ctx->heapBase);
    ctx->codeBase = fromOffset(ctx, ctx->codeBase);
    if (ctx->tableList) {
        ctx->tableList = fromOffset(ctx, ctx->tableList);
        for (int64_t i = 0; i < ctx->tableCount; ++i) {
            RegisteredTable& t = ctx->tableList[i];
            if (t.copied) {
                t.table = reinterpret_cast<BuiltinRecord*>(reinterpret_cast<char*>(ctx->tableList) +
                                                           reinterpret_cast<intptr_t>(t.table));
            }
        }
    }
    if (ctx->copiedRecords) ctx->copiedRecords = fromOffset(ctx, ctx->copiedRecords);
    if (ctx->namedBlocks) ctx->namedBlocks = fromOffset(ctx, ctx->namedBlocks);
}

}  // namespace

void rebaseEngine(EngineContext* ctx, int64_t newSize, int areaKind) {
    restorePointers(ctx);
    if (newSize <= 0) return;

    int64_t r = newSize - kHeaderBytes;
    int64_t fixed = fixedBytes(ctx) - (ctx->tableList ? 8 : 0);  // spare word excluded
    int64_t dataWords = ctx->dataCapacity;
    int64_t heapWords = ctx->heapWords;
    int64_t descWords = ctx->descriptorCapacity;
    int64_t codeUnits = ctx->codeCapacity;
    if (r <= 0) return;

    switch (areaKind) {
        case 1:
        case 2:
            descWords = (r - (fixed + 8 * (dataWords + heapWords) + 2 * codeUnits) - 8) / 8;
            break;
        case 3:
        case 4:
            dataWords = (r - (fixed + 8 * (descWords + heapWords) + 2 * codeUnits) - 8) / 8;
            break;
        case 5:
            heapWords = (r - (fixed + 8 * (dataWords + descWords) + 2 * codeUnits) - 8) / 8;
            break;
        case 6:
            codeUnits = (r - (fixed + 8 * (dataWords + descWords + heapWords)) - 8) / 2;
            break;
        default:
            dataWords = r / 64;
            descWords = r / 64;
            heapWords = 3 * (r / 64) + (3 * (r % 64)) / 64;  // 3r/64 without forming 3r
            codeUnits = (r - (fixed + 8 * (dataWords + descWords + heapWords)) - 8) / 2;
            break;
    }
    if (dataWords < ctx->dataCapacity || heapWords < ctx->heapWords ||
        descWords < ctx->descriptorCapacity || codeUnits < ctx->codeCapacity)
        return;
    if (dataWords == ctx->dataCapacity && heapWords == ctx->heapWords &&
        descWords == ctx->descriptorCapacity && codeUnits == ctx->codeCapacity)
        return;

    // New places, in block order after the fixed part.
    Word* newData = ctx->dataBase;
    Word* newHeap = newData + dataWords;
    Word* newDesc = newHeap + heapWords;
    uint16_t* newCode = reinterpret_cast<uint16_t*>(newDesc + descWords);

    // Code memory, highest first: the name pool to the end of the new area.
    int64_t poolBytes = -ctx->namePoolSize;
    char* oldPool = reinterpret_cast<char*>(ctx->codeBase + ctx->codeCapacity) - poolBytes;
    char* newPool = reinterpret_cast<char*>(newCode + codeUnits) - poolBytes;
    std::memmove(newPool, oldPool, size_t(poolBytes));
    int64_t oldF = ctx->functionCapacity;
    int64_t newF = codeUnits / 256 > oldF ? codeUnits / 256 : oldF;
    int64_t grow = 16 * (newF - oldF);
    std::memmove(newCode + 16 * newF, ctx->codeBase + 16 * oldF,
                 size_t(ctx->codeEnd - 16 * oldF) * 2);
    // Only the entries in use: a later entry is written whole before the
    // count takes it in (as at creation), and the table of a large block
    // is mostly pages never written.
    std::memmove(newCode, ctx->codeBase, size_t(16 * ctx->functionCount) * 2);
    if (grow > 0) {
        Word* entries = reinterpret_cast<Word*>(newCode);
        for (int64_t i = 0; i < ctx->functionCount; ++i) {
            Word* e = entries + 4 * i;
            if (e[0] != 1 && e[2] > 0) e[2] += grow;
        }
    }
    ctx->codeBase = newCode;
    ctx->codeCapacity = codeUnits;
    ctx->functionCapacity = newF;
    ctx->codeEnd += grow;

    // Then the descriptor stack, the heap and the data stack.
    std::memmove(newDesc, ctx->descriptorBase, size_t(ctx->descriptorTop) * 8);
    ctx->descriptorBase = newDesc;
    ctx->descriptorCapacity = descWords;

    // The heap moves only up to the end of its last used block: its free
    // tail (often most of it, and pages never written) is not copied but
    // becomes one free block with the new room.
    const int64_t usedEnd = heapUsedEnd(ctx);
    std::memmove(newHeap, ctx->heapBase, size_t(usedEnd) * 8);
    if (usedEnd < heapWords) newHeap[usedEnd] = heapWords - usedEnd - 1;
    // No free block lies before the search start: it is at most usedEnd,
    // a block start still.
    if (ctx->heapSearchStart > usedEnd) ctx->heapSearchStart = usedEnd;
    ctx->heapBase = newHeap;
    ctx->heapWords = heapWords;

    ctx->dataCapacity = dataWords;  // the data stack and the fixed part stay in place
}

int engineAreaOfCode(int code) {
    switch (code) {
        case kErrStackOverflow:
        case kErrStackOverflow2:
            return kDescriptorArea;
        case kErrDataOverflow:
        case kErrDataOverflow4:
            return kDataStackArea;
        case kErrVarOverflow:
            return kHeapArea;
        case kErrCodeOverflow:
        case kErrTooManyUserFun:
            return kCodeMemoryArea;
        default:
            return kNoEngineArea;
    }
}

EngineAreaSizes engineAreaSizes(const EngineContext* ctx) {
    return EngineAreaSizes{ctx->dataCapacity, ctx->heapWords, ctx->descriptorCapacity,
                           ctx->codeCapacity};
}

EngineAreaSizes engineAreasInUse(const EngineContext* ctx) {
    const int64_t poolBytes = -ctx->namePoolSize;
    return EngineAreaSizes{ctx->dataTop + 1, heapUsedEnd(ctx) + 1, ctx->descriptorTop + 1,
                           ctx->codeEnd + (poolBytes + 1) / 2};
}

int64_t engineFixedBytes(const EngineContext* ctx) {
    return int64_t(reinterpret_cast<const char*>(ctx->dataBase) -
                   reinterpret_cast<const char*>(ctx));
}

namespace {

// A run of bytes that moves from one place of the block to another.
struct Piece {
    char* from;
    char* to;
    int64_t bytes;
};

// Moves pieces given in block order whose new places keep that order and
// do not overlap: those moving down first, lowest first, then those moving
// up, highest first. No piece then lands on one still to be moved: a piece
// moving down ends below its old start and above the new end of every
// lower piece, and the converse holds upwards.
void movePieces(Piece* pieces, int count) {
    for (int k = 0; k < count; ++k) {
        const Piece& p = pieces[k];
        if (p.bytes > 0 && p.to < p.from) std::memmove(p.to, p.from, size_t(p.bytes));
    }
    for (int k = count - 1; k >= 0; --k) {
        const Piece& p = pieces[k];
        if (p.bytes > 0 && p.to > p.from) std::memmove(p.to, p.from, size_t(p.bytes));
    }
}

}  // namespace

bool resizeEngineAreas(EngineContext* ctx, int64_t newSize, const EngineAreaSizes& sizes,
                       int growing) {
    const EngineAreaSizes now = engineAreaSizes(ctx);
    const EngineAreaSizes least = engineAreasInUse(ctx);
    const int64_t next[4] = {sizes.dataWords, sizes.heapWords, sizes.descriptorWords,
                             sizes.codeUnits};
    const int64_t present[4] = {now.dataWords, now.heapWords, now.descriptorWords, now.codeUnits};
    const int64_t kept[4] = {least.dataWords, least.heapWords, least.descriptorWords,
                             least.codeUnits};
    for (int k = 0; k < 4; ++k) {
        if (next[k] < kept[k] || next[k] > newSize) return false;
        if (k != growing && next[k] > present[k]) return false;
    }
    // The fixed part, the three word areas and code memory, counted without
    // overflow (each size is below newSize, itself an int64).
    const int64_t fixed = engineFixedBytes(ctx);
    int64_t room = newSize - fixed;
    if (room < 0) return false;
    for (int k = 0; k < 3; ++k) {
        if (next[k] > room / 8) return false;
        room -= 8 * next[k];
    }
    if (next[3] > room / 2) return false;
    if (next[0] == present[0] && next[1] == present[1] && next[2] == present[2] &&
        next[3] == present[3]) {
        return true;
    }

    Word* newHeap = ctx->dataBase + next[0];
    Word* newDesc = newHeap + next[1];
    uint16_t* newCode = reinterpret_cast<uint16_t*>(newDesc + next[2]);
    const int64_t usedHeap = heapUsedEnd(ctx);
    const int64_t poolBytes = -ctx->namePoolSize;
    const int64_t oldF = ctx->functionCapacity;
    int64_t newF = oldF;
    if (growing == kCodeMemoryArea && next[3] / 256 > oldF) newF = next[3] / 256;
    const int64_t grow = 16 * (newF - oldF);

    Piece pieces[5] = {
        {reinterpret_cast<char*>(ctx->heapBase), reinterpret_cast<char*>(newHeap), usedHeap * 8},
        {reinterpret_cast<char*>(ctx->descriptorBase), reinterpret_cast<char*>(newDesc),
         ctx->descriptorTop * 8},
        // Only the function entries in use: a later entry is written whole
        // before the count takes it in.
        {reinterpret_cast<char*>(ctx->codeBase), reinterpret_cast<char*>(newCode),
         16 * ctx->functionCount * 2},
        {reinterpret_cast<char*>(ctx->codeBase + 16 * oldF),
         reinterpret_cast<char*>(newCode + 16 * newF), (ctx->codeEnd - 16 * oldF) * 2},
        {reinterpret_cast<char*>(ctx->codeBase + ctx->codeCapacity) - poolBytes,
         reinterpret_cast<char*>(newCode + next[3]) - poolBytes, poolBytes},
    };
    movePieces(pieces, 5);

    if (usedHeap < next[1]) newHeap[usedHeap] = next[1] - usedHeap - 1;
    if (ctx->heapSearchStart > usedHeap) ctx->heapSearchStart = usedHeap;
    if (grow > 0) {
        Word* entries = reinterpret_cast<Word*>(newCode);
        for (int64_t i = 0; i < ctx->functionCount; ++i) {
            Word* e = entries + 4 * i;
            if (e[0] != 1 && e[2] > 0) e[2] += grow;
        }
    }
    ctx->dataCapacity = next[0];
    ctx->heapBase = newHeap;
    ctx->heapWords = next[1];
    ctx->descriptorBase = newDesc;
    ctx->descriptorCapacity = next[2];
    ctx->codeBase = newCode;
    ctx->codeCapacity = next[3];
    ctx->functionCapacity = newF;
    ctx->codeEnd += grow;
    return true;
}

namespace {

thread_local int64_t tDataRoomWanted = 0;
thread_local int64_t tHeapRoomWanted = 0;

}  // namespace

void noteDataRoomWanted(const EngineContext* ctx, int64_t words) {
    if (words < 0) return;
    tDataRoomWanted = words > INT64_MAX - ctx->dataTop ? INT64_MAX : ctx->dataTop + words;
}

void noteHeapRoomWanted(int64_t words) {
    if (words >= 0) tHeapRoomWanted = words;
}

int64_t takeDataRoomWanted() {
    const int64_t words = tDataRoomWanted;
    tDataRoomWanted = 0;
    return words;
}

int64_t takeHeapRoomWanted() {
    const int64_t words = tHeapRoomWanted;
    tHeapRoomWanted = 0;
    return words;
}

void resetEngineState(EngineContext* ctx) {
    // Threads and semaphores live in heap blocks that the sweep below frees.
    forgetThreads(ctx);
    ctx->frameIndex = -1;
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    ctx->lastErrorBlock = -1;
    ctx->pendingErrorBlock = -1;
    ctx->breakpointBlock = -1;
    ctx->breakpointCount = 0;
    ctx->interruptDebugging = 0;
    ctx->profile.function = -1;
    ctx->profile.block = -1;
    ctx->echoFunction = -1;

    // Mark and sweep: only the values of global and persistent variables
    // (function-table entries of kind 1) survive.
    Word* heap = ctx->heapBase;
    for (int64_t i = 0; i < ctx->heapWords;) {
        uint64_t hdr = uint64_t(heap[i]) & ~kHeapMarkBit;
        heap[i] = Word(hdr);
        i += int64_t(hdr & kHeapSizeMask) + 1;
    }
    const Word* entries = reinterpret_cast<const Word*>(ctx->codeBase);
    for (int64_t e = 0; e < ctx->functionCount; ++e) {
        const Word* entry = entries + 4 * e;
        int64_t index = entry[2];
        if (entry[0] == 1 && index >= 1 && index <= ctx->heapWords) {
            heap[index - 1] = Word(uint64_t(heap[index - 1]) | kHeapMarkBit);
        }
    }
    for (int64_t i = 0; i < ctx->heapWords;) {
        uint64_t hdr = uint64_t(heap[i]);
        int64_t size = int64_t(hdr & kHeapSizeMask);
        if (!(hdr & kHeapMarkBit)) heap[i] = Word(uint64_t(size));
        i += size + 1;
    }
    ctx->heapSearchStart = 0;
}

int resetEngine(EngineContext* ctx) {
    resetEngineState(ctx);
    // The base frame needs 150 descriptor words; a small block cannot hold it.
    if (ctx->descriptorCapacity < kBaseFrameWords + 1) return kErrStackOverflow;
    Word* frame = ctx->descriptorBase;
    std::memset(frame, 0, size_t(kBaseFrameWords) * 8);
    frame[kFrameReturnKind] = 6;  // marks the base frame
    frame[kFrameCallerDistance] = -1;
    frame[kFrameLibraryContext] = -1;
    frame[kFrameLocalCount] = 1;
    frame[kFrameEmbeddedNameCount] = 16;
    frame[kFrameLine] = -1;
    frame[kFrameFunctionIndex] = -1;
    for (int i = 0; i < 16; ++i) frame[kFrameHeaderWords + i] = -1;
    std::memcpy(reinterpret_cast<char*>(frame + kFrameHeaderWords + 16), "ans", 3);
    ctx->descriptorTop = kBaseFrameWords;
    ctx->frameIndex = 0;
    return 0;
}

// ---------------------------------------------------------------------------

int64_t detectUtf8Bom(const uint8_t* text, int64_t length) {
    return length >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF ? 3 : 0;
}

int64_t utf8DecodeCallback(const uint8_t* bytes, uint16_t* destination, int64_t* position,
                           int64_t length) {
    return decodeUtf8ToUtf16(bytes, length, position, destination);
}

int64_t utf8EncodeCallback(const uint16_t* source, int64_t count, uint8_t* destination,
                           int64_t* used, int64_t capacity) {
    // The engine's users stop at a NUL or an unpaired surrogate.
    if (count <= 0) return 0;
    uint16_t u = source[0];
    if (u == 0) return 0;
    if (u >= 0xDC00 && u <= 0xDFFF) return 0;
    if (u >= 0xD800 && u <= 0xDBFF && (count < 2 || source[1] < 0xDC00 || source[1] > 0xDFFF))
        return 0;
    return encodeUtf16ToUtf8(destination, used, source, count, capacity);
}

}  // namespace zem
