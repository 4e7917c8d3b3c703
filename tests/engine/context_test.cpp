// Engine creation, partition, relocation, growth and reset.

#include <cstdint>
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

// The heap as used (5 words: 100 ..), free (7), used (3 words: 200 ..),
// then the free tail, whose words hold what a copy would carry along
// (-7000 - index). *first and *last: the two used blocks, *hole the freed
// one.
void fillHeapWithAHole(EngineContext* ctx, int64_t* first, int64_t* hole, int64_t* last) {
    int64_t a, b, c;
    ASSERT_EQ(allocVariableBlock(ctx, 5, 1, &a), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 7, 1, &b), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 3, 1, &c), 0);
    for (int64_t i = 0; i < 5; ++i) ctx->heapBase[a + i] = 100 + i;
    for (int64_t i = 0; i < 3; ++i) ctx->heapBase[c + i] = 200 + i;
    freeVariableBlock(ctx, b);
    for (int64_t i = c + 3 + 1; i < ctx->heapWords; ++i) ctx->heapBase[i] = -7000 - i;
    *first = a;
    *hole = b;
    *last = c;
}

TEST(EngineRelocate, GrowingTheDataStackMovesOnlyTheUsedHeap) {
    const int64_t small = 1 << 16, large = 1 << 17;
    auto block = makeBlock(large);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), small, &ctx), 0);
    // Used, free, used, then the free tail.
    int64_t a, b, c;
    ASSERT_NO_FATAL_FAILURE(fillHeapWithAHole(ctx, &a, &b, &c));
    const int64_t usedEnd = c + 3;
    const int64_t oldHeap = ctx->heapWords;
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

// Laying the four areas out again in place: the growing area takes what
// the others give (or what a larger engine area adds), areas before it move
// down and areas after it up, and only the words in use move: the values
// on the stacks, the heap up to its last used block, the function entries
// in use, the bytecode and the name pool. Sizes below what an area holds,
// a growth of another area, or sizes beyond the engine area are refused
// and change nothing.
TEST(EngineRelocate, ResizingTheAreasInPlaceKeepsWhatTheyHold) {
    constexpr int64_t kSize = 1 << 20;
    constexpr int64_t kBelowInUse = INT64_MIN;  // one word less than the heap holds
    struct Case {
        const char* what;
        int64_t size;                 // the engine area's new size
        int64_t data, heap, desc, code;  // changes in words (code: units)
        int growing;
        bool done;
    } cases[] = {
        {"the heap takes from the data stack and code memory", kSize, -8000, 8000 + 8000, 0,
         -32000, kHeapArea, true},
        {"the data stack takes from the three others", kSize, 4000 + 2000 + 1000, -4000, -2000,
         -4000, kDataStackArea, true},
        {"the descriptor stack takes from the heap", kSize, 0, -12000, 12000, 0, kDescriptorArea,
         true},
        {"code memory takes from the stacks and grows its table", kSize, -8000, -16000, -8000,
         4 * 32000, kCodeMemoryArea, true},
        {"a smaller engine area: all give", kSize - 16384, -512, -1024, -512, 0, kNoEngineArea,
         true},
        {"a larger engine area: the data stack takes it", kSize + 65536, 8192, 0, 0, 0,
         kDataStackArea, true},
        {"nothing changes", kSize, 0, 0, 0, 0, kNoEngineArea, true},
        {"the heap below its last used block", kSize, 0, kBelowInUse, 0, 0, kNoEngineArea, false},
        {"a growth of an area not named", kSize, 1000, -1000, 0, 0, kHeapArea, false},
        {"a growth with no area named", kSize, 1000, -1000, 0, 0, kNoEngineArea, false},
        {"more than the engine area holds", kSize, 1000, 0, 0, 0, kDataStackArea, false},
        {"a smaller engine area that the areas do not fit", kSize - 16384, 0, 0, 0, 0,
         kNoEngineArea, false},
    };
    for (const Case& c : cases) {
        auto block = makeBlock(kSize + 65536);
        EngineContext* ctx = nullptr;
        ASSERT_EQ(createEngine(block.data(), kSize, &ctx), 0);
        int64_t id;
        ASSERT_EQ(internName(ctx, "pooled", -1, 32, &id), 0);
        ASSERT_EQ(pushRealScalar(ctx, 4.25), 0);
        uint16_t* chars;
        ASSERT_EQ(pushCharRow(ctx, 2, &chars), 0);
        chars[0] = 'o';
        chars[1] = 'k';
        // Heap: used, free, used, then the free tail with words that a copy
        // would carry along.
        int64_t a, b, v;
        ASSERT_NO_FATAL_FAILURE(fillHeapWithAHole(ctx, &a, &b, &v));
        const int64_t usedEnd = v + 3;
        // A compiled function, a variable entry, and unused entries.
        Word* entries = reinterpret_cast<Word*>(ctx->codeBase);
        const int64_t at = ctx->codeEnd;
        ctx->codeBase[at] = 0x1234;
        ctx->codeBase[at + 3] = 0x4321;
        ctx->codeEnd += 4;
        entries[4] = -4;
        entries[6] = at;
        entries[8] = 1;
        entries[10] = 12;
        ctx->functionCount = 3;
        const int64_t f = ctx->functionCapacity;
        for (int64_t i = 4 * 3; i < 4 * f; ++i) entries[i] = -9000 - i;

        const EngineAreaSizes before = engineAreaSizes(ctx);
        const uint16_t* codeBefore = ctx->codeBase;
        const EngineAreaSizes least = engineAreasInUse(ctx);
        const EngineAreaSizes next{
            before.dataWords + c.data,
            c.heap == kBelowInUse ? least.heapWords - 1 : before.heapWords + c.heap,
            before.descriptorWords + c.desc, before.codeUnits + c.code};
        EXPECT_EQ(least.dataWords, ctx->dataTop + 1) << c.what;
        EXPECT_EQ(least.heapWords, usedEnd + 1) << c.what;
        EXPECT_EQ(least.descriptorWords, ctx->descriptorTop + 1) << c.what;
        EXPECT_EQ(least.codeUnits, ctx->codeEnd + (-ctx->namePoolSize + 1) / 2) << c.what;
        ASSERT_EQ(resizeEngineAreas(ctx, c.size, next, c.growing), c.done) << c.what;
        const EngineAreaSizes after = engineAreaSizes(ctx);
        const EngineAreaSizes expected = c.done ? next : before;
        EXPECT_EQ(after.dataWords, expected.dataWords) << c.what;
        EXPECT_EQ(after.heapWords, expected.heapWords) << c.what;
        EXPECT_EQ(after.descriptorWords, expected.descriptorWords) << c.what;
        EXPECT_EQ(after.codeUnits, expected.codeUnits) << c.what;
        EXPECT_EQ(ctx->heapBase, ctx->dataBase + after.dataWords) << c.what;
        EXPECT_EQ(ctx->descriptorBase, ctx->heapBase + after.heapWords) << c.what;
        EXPECT_EQ(reinterpret_cast<Word*>(ctx->codeBase),
                  ctx->descriptorBase + after.descriptorWords)
            << c.what;
        EXPECT_LE(reinterpret_cast<char*>(ctx->codeBase + ctx->codeCapacity),
                  reinterpret_cast<char*>(block.data()) + (c.done ? c.size : kSize))
            << c.what;

        // Everything held is where the context says.
        EXPECT_EQ(findName(ctx, "pooled", -1), id) << c.what;
        uint16_t* s;
        int64_t n;
        ASSERT_EQ(getWideString(ctx, 0, &s, &n), 0) << c.what;
        EXPECT_EQ(n, 2);
        EXPECT_EQ(s[1], 'k');
        EXPECT_EQ(reinterpret_cast<double*>(valueData(ctx, 1))[0], 4.25) << c.what;
        for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(ctx->heapBase[a + i], 100 + i) << c.what;
        for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(ctx->heapBase[v + i], 200 + i) << c.what;
        entries = reinterpret_cast<Word*>(ctx->codeBase);
        const int64_t grow = 16 * (ctx->functionCapacity - f);
        EXPECT_EQ(grow > 0, c.done && c.growing == kCodeMemoryArea) << c.what;
        EXPECT_EQ(entries[4], -4) << c.what;
        EXPECT_EQ(entries[6], at + grow) << c.what;
        EXPECT_EQ(ctx->codeBase[entries[6]], 0x1234) << c.what;
        EXPECT_EQ(ctx->codeBase[entries[6] + 3], 0x4321) << c.what;
        EXPECT_EQ(entries[10], 12) << c.what;  // a heap index, not moved
        EXPECT_EQ(ctx->codeEnd, at + 4 + grow) << c.what;
        // The free tail is one block, not copied; the hole stays.
        EXPECT_EQ(getLargestFreeBlock(ctx), after.heapWords - usedEnd - 1) << c.what;
        if (c.done && ctx->heapBase != ctx->dataBase + before.dataWords) {
            int64_t copied = 0;
            for (int64_t i = usedEnd + 1; i < after.heapWords; ++i) {
                copied += ctx->heapBase[i] == -7000 - i;
            }
            EXPECT_EQ(copied, 0) << c.what;
        }
        // Nor the unused function entries when code memory moved.
        if (c.done && ctx->codeBase != codeBefore) {
            int64_t copied = 0;
            for (int64_t i = 4 * 3; i < 4 * f; ++i) copied += entries[i] == -9000 - i;
            EXPECT_EQ(copied, 0) << c.what;
        }
        int64_t again;
        ASSERT_EQ(allocVariableBlock(ctx, 7, 1, &again), 0) << c.what;
        EXPECT_EQ(again, b) << c.what;
        EXPECT_EQ(pushRealScalar(ctx, 1.0), 0) << c.what;
    }
    EXPECT_EQ(engineAreaOfCode(1), kDescriptorArea);
    EXPECT_EQ(engineAreaOfCode(2), kDescriptorArea);
    EXPECT_EQ(engineAreaOfCode(3), kDataStackArea);
    EXPECT_EQ(engineAreaOfCode(4), kDataStackArea);
    EXPECT_EQ(engineAreaOfCode(5), kHeapArea);
    EXPECT_EQ(engineAreaOfCode(6), kCodeMemoryArea);
    EXPECT_EQ(engineAreaOfCode(206), kCodeMemoryArea);
    EXPECT_EQ(engineAreaOfCode(186), kNoEngineArea);
    EXPECT_EQ(engineAreaOfCode(0), kNoEngineArea);
    EXPECT_EQ(engineAreaOfCode(10001), kNoEngineArea);
}

// A request that does not fit notes its size: the data stack's top with the
// words asked, the heap's words. A take answers the last note since the
// last take and forgets it.
TEST(EngineRelocate, FailedRequestsNoteTheRoomWanted) {
    auto block = makeBlock(1 << 16);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), 1 << 16, &ctx), 0);
    takeDataRoomWanted();
    takeHeapRoomWanted();
    ASSERT_EQ(pushRealScalar(ctx, 1.0), 0);
    const int64_t top = ctx->dataTop;
    double* re = nullptr;
    EXPECT_EQ(pushNewMatrix(ctx, 1000, 10000, &re, nullptr), kErrDataOverflow);
    EXPECT_EQ(pushNewMatrix(ctx, 1000, 1000, &re, nullptr), kErrDataOverflow);
    EXPECT_EQ(takeDataRoomWanted(), top + 1000000);
    EXPECT_EQ(takeDataRoomWanted(), 0);
    // Sizes whose product leaves the int64 range count as the largest.
    double* im = nullptr;
    EXPECT_EQ(pushNewMatrix(ctx, int64_t(1) << 40, int64_t(1) << 40, &re, &im), kErrDataOverflow);
    EXPECT_EQ(takeDataRoomWanted(), INT64_MAX);
    EXPECT_FALSE(dataRoom(ctx, ctx->dataCapacity));
    EXPECT_EQ(takeDataRoomWanted(), top + ctx->dataCapacity);
    EXPECT_TRUE(dataRoom(ctx, 10));
    EXPECT_EQ(takeDataRoomWanted(), 0);
    int64_t index = 0;
    EXPECT_EQ(allocVariableBlock(ctx, ctx->heapWords, 1, &index), kErrVarOverflow);
    EXPECT_EQ(takeHeapRoomWanted(), ctx->heapWords);
    EXPECT_EQ(takeHeapRoomWanted(), 0);
    EXPECT_EQ(allocVariableBlock(ctx, 10, 1, &index), 0);
    EXPECT_EQ(takeHeapRoomWanted(), 0);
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
