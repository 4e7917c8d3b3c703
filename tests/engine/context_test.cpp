// Engine creation, partition, relocation, growth and reset.

#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine_fixture.h"

using namespace zem;

namespace {

std::vector<Word> makeBlock(int64_t bytes) { return std::vector<Word>(size_t((bytes + 7) / 8), 0); }

}  // namespace

TEST(EngineCreate, MinimumBlockSize) {
    auto block = makeBlock(9000);
    EngineContext* ctx = nullptr;
    EXPECT_EQ(createEngine(block.data(), 8567, &ctx), kErrInit);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(createEngine(block.data(), 8568, &ctx), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(getEngineVersion(), "ZEM 7.5");
}

struct PartitionCase {
    int64_t r;
    int64_t d, h, c, f;
};

TEST(EngineCreate, PartitionFollowsTheRemainingSize) {
    const PartitionCase cases[] = {
        {6144, 96, 288, 1152, 9},
        {65536, 1024, 3072, 12288, 96},
        {1048576, 16384, 49152, 196608, 768},
    };
    for (const auto& c : cases) {
        int64_t size = c.r + engineHeaderBytes();
        if (size < kMinBlockSize) continue;
        auto block = makeBlock(size);
        EngineContext* ctx = nullptr;
        ASSERT_EQ(createEngine(block.data(), size, &ctx), 0) << c.r;
        EXPECT_EQ(ctx->dataCapacity, c.d) << c.r;
        EXPECT_EQ(ctx->descriptorCapacity, c.d) << c.r;
        EXPECT_EQ(ctx->heapWords, c.h) << c.r;
        EXPECT_EQ(ctx->codeCapacity, c.c) << c.r;
        EXPECT_EQ(ctx->functionCapacity, c.f) << c.r;
        EXPECT_EQ(ctx->codeEnd, 16 * c.f) << c.r;
        EXPECT_EQ(ctx->functionCount, 1);
        // Areas tile the block in order and stay inside it.
        char* b = reinterpret_cast<char*>(block.data());
        EXPECT_EQ(reinterpret_cast<char*>(ctx->dataBase), b + engineHeaderBytes());
        EXPECT_EQ(ctx->heapBase, ctx->dataBase + c.d);
        EXPECT_EQ(ctx->descriptorBase, ctx->heapBase + c.h);
        EXPECT_EQ(reinterpret_cast<Word*>(ctx->codeBase), ctx->descriptorBase + c.d);
        EXPECT_LE(reinterpret_cast<char*>(ctx->codeBase + ctx->codeCapacity), b + size);
        // One free heap block covers the heap.
        EXPECT_EQ(ctx->heapBase[0], c.h - 1);
    }
}

// Other shares of the room after the header: each area 8 * floor(share * R
// / 4096) words, code memory the rest (a multiple of 8 units), the
// function table as with the usual shares. Shares of 0 or more than 63
// together are refused.
TEST(EngineCreate, SharesDivideTheRemainingSize) {
    struct Case {
        EngineShares shares;
        int64_t r, d, h, s, c, f;
    } cases[] = {
        {{32, 24, 2}, 1048576, 65536, 49152, 4096, 49152, 192},
        {{32, 24, 2}, 65636, 4096, 3072, 256, 3120, 24},
        {{8, 24, 8}, 1048576, 16384, 49152, 16384, 196608, 768},  // the usual shares
        {{61, 1, 1}, 1048576, 124928, 2048, 2048, 8192, 64},
    };
    for (const auto& c : cases) {
        const int64_t size = c.r + engineHeaderBytes();
        auto block = makeBlock(size);
        EngineContext* ctx = nullptr;
        ASSERT_EQ(createEngineWithShares(block.data(), size, c.shares, &ctx), 0) << c.r;
        EXPECT_EQ(ctx->dataCapacity, c.d) << c.r;
        EXPECT_EQ(ctx->heapWords, c.h) << c.r;
        EXPECT_EQ(ctx->descriptorCapacity, c.s) << c.r;
        EXPECT_EQ(ctx->codeCapacity, c.c) << c.r;
        EXPECT_EQ(ctx->functionCapacity, c.f) << c.r;
        EXPECT_EQ(ctx->heapBase, ctx->dataBase + c.d);
        EXPECT_EQ(ctx->descriptorBase, ctx->heapBase + c.h);
        EXPECT_EQ(reinterpret_cast<Word*>(ctx->codeBase), ctx->descriptorBase + c.s);
        EXPECT_LE(reinterpret_cast<char*>(ctx->codeBase + ctx->codeCapacity),
                  reinterpret_cast<char*>(block.data()) + size);
        EXPECT_EQ(ctx->heapBase[0], c.h - 1);
        EXPECT_EQ(resetEngine(ctx), 0);
    }
    const EngineShares refused[] = {{0, 24, 2}, {32, 0, 2}, {32, 24, 0}, {-1, 24, 2},
                                    {32, 24, 8}, {62, 1, 1}};
    auto block = makeBlock(1 << 20);
    for (const EngineShares& s : refused) {
        EngineContext* ctx = nullptr;
        EXPECT_EQ(createEngineWithShares(block.data(), 1 << 20, s, &ctx), kErrInit)
            << s.data << " " << s.heap << " " << s.descriptors;
    }
}

TEST(EngineCreate, InitialStateAndServices) {
    auto block = makeBlock(1 << 20);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 20, &ctx), 0);
    EXPECT_EQ(ctx->frameIndex, -1);
    EXPECT_EQ(ctx->optimizationLevel, 1);
    EXPECT_EQ(ctx->displayDigits, 4);
    EXPECT_EQ(ctx->displayFormat, 'g');
    EXPECT_EQ(ctx->imaginaryUnit, 'j');
    EXPECT_EQ(ctx->nextFd, 1024);
    EXPECT_DOUBLE_EQ(ctx->timeSlice, 0.05);
    EXPECT_EQ(ctx->rng.type, 1);
    EXPECT_STREQ(ctx->libraryExtension, "zmk");
    // The seven names are interned in order; "dim" first, so it lies highest.
    const char* names[] = {"dim", "fd", "id", "tol", "type", "subs", "throwAsCaller"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(findName(ctx, names[i], -1), ctx->internedNames[i]) << names[i];
        EXPECT_LT(ctx->internedNames[i], 0);
    }
    EXPECT_EQ(ctx->internedNames[0], -4);
    // Slot 0 answers the banner, slot 75 is reserved, 66 and 68 are one service.
    auto version = reinterpret_cast<const char* (*)()>(ctx->services[0]);
    EXPECT_STREQ(version(), "ZEM 7.5");
    EXPECT_EQ(ctx->services[75], nullptr);
    EXPECT_EQ(ctx->services[66], ctx->services[68]);
    EXPECT_NE(ctx->services[66], nullptr);
}

TEST(EngineReset, BaseFrame) {
    auto block = makeBlock(1 << 20);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 20, &ctx), 0);
    ASSERT_EQ(resetEngine(ctx), 0);
    EXPECT_EQ(ctx->descriptorTop, 150);
    EXPECT_EQ(ctx->frameIndex, 0);
    const Word* f = ctx->descriptorBase;
    EXPECT_EQ(f[kFrameReturnKind], 6);
    EXPECT_EQ(f[kFrameCallerDistance], -1);
    EXPECT_EQ(f[kFrameLibraryContext], -1);
    EXPECT_EQ(f[kFrameLocalCount], 1);
    EXPECT_EQ(f[kFrameEmbeddedNameCount], 16);
    EXPECT_EQ(f[kFrameLine], -1);
    EXPECT_EQ(f[kFrameFunctionIndex], -1);
    EXPECT_EQ(f[kFrameNameTable], 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(f[22 + i], -1);
    EXPECT_STREQ(reinterpret_cast<const char*>(f + 38), "ans");
    EXPECT_EQ(reinterpret_cast<const char*>(f + 42)[0], '\0');
}

TEST(EngineReset, RefusesWhenTheBaseFrameDoesNotFit) {
    // R = 6,144 gives 96-word stacks: too small for the 150-word base frame.
    int64_t size = 6144 + engineHeaderBytes();
    if (size < kMinBlockSize) size = kMinBlockSize;
    auto block = makeBlock(size + 64);
    Word guard = 0x5A5A5A5A5A5A5A5A;
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), size, &ctx), 0);
    ASSERT_LT(ctx->descriptorCapacity, 151);
    // Fill what lies after the descriptor stack so an overrun would show.
    Word* after = ctx->descriptorBase + ctx->descriptorCapacity;
    std::vector<Word> saved(after, after + 16);
    for (int i = 0; i < 16; ++i) after[i] = guard;
    EXPECT_EQ(resetEngine(ctx), kErrStackOverflow);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(after[i], guard);
    std::copy(saved.begin(), saved.end(), after);
}

TEST(EngineReset, SweepKeepsOnlyGlobalVariables) {
    auto block = makeBlock(1 << 20);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 20, &ctx), 0);
    int64_t a, g, b;
    ASSERT_EQ(allocVariableBlock(ctx, 10, 1, &a), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 5, 1, &g), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 7, 0, &b), 0);
    // A global variable entry {1, name id, heap index, owner -1}.
    Word* entries = reinterpret_cast<Word*>(ctx->codeBase);
    Word* e = entries + 4 * ctx->functionCount;
    e[0] = 1;
    e[1] = ctx->internedNames[0];
    e[2] = g;
    e[3] = -1;
    ctx->functionCount += 1;
    resetEngineState(ctx);
    EXPECT_EQ(getUsedHeapWords(ctx), 6);
    EXPECT_TRUE(uint64_t(ctx->heapBase[g - 1]) & kHeapUsedBit);
    EXPECT_FALSE(uint64_t(ctx->heapBase[a - 1]) & kHeapUsedBit);
    EXPECT_FALSE(uint64_t(ctx->heapBase[b - 1]) & kHeapUsedBit);
}

namespace {

int64_t hookSeen = 0;
int recordingHook(EngineContext*, intptr_t argument, intptr_t data) {
    hookSeen = argument * 1000 + data;
    return 0;
}

}  // namespace

TEST(EngineRelocate, RoundTripAtTheSameAddressIsByteIdentical) {
    auto block = makeBlock(1 << 20);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 20, &ctx), 0);
    static BuiltinRecord plain[] = {makeHook("+x", recordingHook, 0, 7), tableEnd()};
    static BuiltinRecord copied[] = {makeHook("+y", recordingHook, 0, 9), tableEnd()};
    ASSERT_EQ(registerBuiltinTable(ctx, plain, 0), 0);
    ctx->copyTables = 1;
    ASSERT_EQ(registerBuiltinTable(ctx, copied, 0), 0);
    ASSERT_EQ(resetEngine(ctx), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2.5), 0);
    std::vector<char> before(reinterpret_cast<char*>(block.data()),
                             reinterpret_cast<char*>(block.data()) + (1 << 20));
    relocateToOffsets(ctx);
    EXPECT_LT(reinterpret_cast<intptr_t>(ctx->dataBase), 1 << 20);
    rebaseEngine(ctx, 0, 0);
    EXPECT_EQ(std::memcmp(before.data(), block.data(), before.size()), 0);
}

TEST(EngineRelocate, MovedBlockKeepsValuesNamesAndTables) {
    auto block = makeBlock(1 << 20);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 20, &ctx), 0);
    static BuiltinRecord copied[] = {makeHook("+y", recordingHook, 3, 9), tableEnd()};
    ctx->copyTables = 1;
    ASSERT_EQ(registerBuiltinTable(ctx, copied, 0), 0);
    int64_t id;
    ASSERT_EQ(internName(ctx, "velocity", -1, 32, &id), 0);
    ASSERT_EQ(pushRealScalar(ctx, 4.25), 0);
    uint16_t* chars;
    ASSERT_EQ(pushCharRow(ctx, 2, &chars), 0);
    chars[0] = 'o';
    chars[1] = 'k';
    relocateToOffsets(ctx);
    auto moved = makeBlock(1 << 20);
    std::memcpy(moved.data(), block.data(), 1 << 20);
    std::fill(block.begin(), block.end(), Word(-1));
    ctx = reinterpret_cast<EngineContext*>(moved.data());
    rebaseEngine(ctx, 0, 0);
    EXPECT_EQ(findName(ctx, "velocity", -1), id);
    const char* text;
    int64_t len;
    ASSERT_EQ(getNameText(ctx, id, &text, &len), 0);
    EXPECT_EQ(std::string(text, size_t(len)), "velocity");
    uint16_t* s;
    int64_t n;
    ASSERT_EQ(getWideString(ctx, 0, &s, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(s[1], 'k');
    EXPECT_EQ(reinterpret_cast<double*>(valueData(ctx, 1))[0], 4.25);
    hookSeen = 0;
    EXPECT_EQ(callHook(ctx, "+y", 3, 5), 0);
    EXPECT_EQ(hookSeen, 5009);
}

TEST(EngineRelocate, GrowingTheHeapOnlyGrowsTheHeap) {
    const int64_t small = 1 << 16, large = 1 << 17;
    auto block = makeBlock(large);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), small, &ctx), 0);
    int64_t id;
    ASSERT_EQ(internName(ctx, "kept", -1, 32, &id), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1.5), 0);
    int64_t last;
    int64_t oldHeap = ctx->heapWords;
    // Fill the heap but for a free tail, so the new room can merge with it.
    ASSERT_EQ(allocVariableBlock(ctx, oldHeap - 11, 1, &last), 0);
    ctx->heapBase[last] = 77;
    int64_t d = ctx->dataCapacity, dc = ctx->descriptorCapacity, c = ctx->codeCapacity;
    int64_t f = ctx->functionCapacity;
    relocateToOffsets(ctx);
    rebaseEngine(ctx, large, kErrVarOverflow);
    EXPECT_EQ(ctx->dataCapacity, d);
    EXPECT_EQ(ctx->descriptorCapacity, dc);
    EXPECT_EQ(ctx->codeCapacity, c);
    EXPECT_EQ(ctx->functionCapacity, f);
    // Everything the other areas leave over, less the spare word.
    EXPECT_EQ(ctx->heapWords, (large - engineHeaderBytes() - 8 * (d + dc) - 2 * c - 8) / 8);
    EXPECT_GT(ctx->heapWords, oldHeap);
    EXPECT_EQ(ctx->heapBase[last], 77);
    EXPECT_EQ(findName(ctx, "kept", -1), id);
    EXPECT_EQ(reinterpret_cast<double*>(valueData(ctx, 0))[0], 1.5);
    // The new room is one free block that merges with the old free tail.
    EXPECT_EQ(getLargestFreeBlock(ctx), ctx->heapWords - (oldHeap - 11) - 2);
    EXPECT_LE(reinterpret_cast<char*>(ctx->codeBase + ctx->codeCapacity),
              reinterpret_cast<char*>(block.data()) + large);
}

TEST(EngineRelocate, GrowingTheDataStackMovesOnlyTheUsedHeap) {
    const int64_t small = 1 << 16, large = 1 << 17;
    auto block = makeBlock(large);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), small, &ctx), 0);
    // Used, free, used, then the free tail.
    int64_t a, b, c;
    ASSERT_EQ(allocVariableBlock(ctx, 5, 1, &a), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 7, 1, &b), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 3, 1, &c), 0);
    for (int64_t i = 0; i < 5; ++i) ctx->heapBase[a + i] = 100 + i;
    for (int64_t i = 0; i < 3; ++i) ctx->heapBase[c + i] = 200 + i;
    freeVariableBlock(ctx, b);
    const int64_t usedEnd = c + 3;
    const int64_t oldHeap = ctx->heapWords;
    // Words of the free tail that a copy would carry along.
    for (int64_t i = usedEnd + 1; i < oldHeap; ++i) ctx->heapBase[i] = -7000 - i;
    const int64_t oldData = ctx->dataCapacity;
    relocateToOffsets(ctx);
    rebaseEngine(ctx, large, kErrDataOverflow);
    ASSERT_GT(ctx->dataCapacity, oldData);
    EXPECT_EQ(ctx->heapWords, oldHeap);
    for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(ctx->heapBase[a + i], 100 + i);
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(ctx->heapBase[c + i], 200 + i);
    // The free block between stays; the tail is one free block, not copied.
    EXPECT_EQ(getLargestFreeBlock(ctx), oldHeap - usedEnd - 1);
    int64_t copied = 0;
    for (int64_t i = usedEnd + 1; i < oldHeap; ++i) copied += ctx->heapBase[i] == -7000 - i;
    EXPECT_EQ(copied, 0);
    int64_t again;
    ASSERT_EQ(allocVariableBlock(ctx, 7, 1, &again), 0);
    EXPECT_EQ(again, b);
}

// Function entries beyond the count are written whole before the count
// takes them in: a move carries only the entries in use (the table of a
// large block is mostly pages never written).
TEST(EngineRelocate, AMoveCopiesOnlyTheFunctionEntriesInUse) {
    const int64_t small = 1 << 20, large = 1 << 21;
    auto block = makeBlock(large);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), small, &ctx), 0);
    Word* entries = reinterpret_cast<Word*>(ctx->codeBase);
    entries[4] = -4;
    entries[5] = 55;
    ctx->functionCount = 2;
    const int64_t f = ctx->functionCapacity;
    ASSERT_GT(f, 10);
    for (int64_t i = 4 * 2; i < 4 * f; ++i) entries[i] = -9000 - i;
    relocateToOffsets(ctx);
    rebaseEngine(ctx, large, kErrDataOverflow);
    entries = reinterpret_cast<Word*>(ctx->codeBase);
    EXPECT_EQ(ctx->functionCapacity, f);
    EXPECT_EQ(entries[4], -4);
    EXPECT_EQ(entries[5], 55);
    int64_t copied = 0;
    for (int64_t i = 4 * 2; i < 4 * f; ++i) copied += entries[i] == -9000 - i;
    EXPECT_EQ(copied, 0);
}

TEST(EngineRelocate, GrowingCodeMemoryMovesBytecodeAndFixesEntries) {
    const int64_t small = 1 << 20, large = 1 << 21;
    auto block = makeBlock(large);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), small, &ctx), 0);
    int64_t f = ctx->functionCapacity;
    // One compiled function and one variable entry.
    Word* entries = reinterpret_cast<Word*>(ctx->codeBase);
    int64_t at = ctx->codeEnd;
    ctx->codeBase[at] = 0x1234;
    ctx->codeEnd += 4;
    entries[4] = -4;
    entries[6] = at;
    entries[8] = 1;
    entries[10] = 12;
    ctx->functionCount = 3;
    int64_t id;
    ASSERT_EQ(internName(ctx, "pooled", -1, 32, &id), 0);
    relocateToOffsets(ctx);
    rebaseEngine(ctx, large, kErrCodeOverflow);
    entries = reinterpret_cast<Word*>(ctx->codeBase);
    int64_t grow = 16 * (ctx->functionCapacity - f);
    EXPECT_GT(grow, 0);
    EXPECT_EQ(entries[6], at + grow);
    EXPECT_EQ(ctx->codeBase[entries[6]], 0x1234);
    EXPECT_EQ(entries[10], 12);  // a heap index, not moved
    EXPECT_EQ(findName(ctx, "pooled", -1), id);
}

TEST(EngineRelocate, TooSmallNewSizeKeepsTheLayout) {
    auto block = makeBlock(1 << 20);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 20, &ctx), 0);
    int64_t h = ctx->heapWords;
    relocateToOffsets(ctx);
    rebaseEngine(ctx, 1 << 19, kErrVarOverflow);
    EXPECT_EQ(ctx->heapWords, h);
    EXPECT_EQ(pushRealScalar(ctx, 1.0), 0);
}

TEST(EngineCharset, Utf8Callbacks) {
    const uint8_t bom[] = {0xEF, 0xBB, 0xBF, 'a'};
    EXPECT_EQ(detectUtf8Bom(bom, 4), 3);
    EXPECT_EQ(detectUtf8Bom(bom, 2), 0);
    const uint8_t euro[] = {0xE2, 0x82, 0xAC};
    uint16_t out[2] = {0, 0};
    int64_t pos = 0;
    EXPECT_EQ(utf8DecodeCallback(euro, out, &pos, 3), 1);
    EXPECT_EQ(out[0], 0x20AC);
    EXPECT_EQ(pos, 3);
    // The encode callback stops (0) at a NUL and at an unpaired surrogate.
    uint8_t buf[8];
    int64_t used = 0;
    const uint16_t nul[] = {0};
    const uint16_t lone[] = {0xD800, 'a'};
    const uint16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(utf8EncodeCallback(nul, 1, buf, &used, 8), 0);
    EXPECT_EQ(utf8EncodeCallback(lone, 2, buf, &used, 8), 0);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(utf8EncodeCallback(pair, 2, buf, &used, 8), 2);
    EXPECT_EQ(used, 4);
    EXPECT_EQ(buf[0], 0xF0);
}
