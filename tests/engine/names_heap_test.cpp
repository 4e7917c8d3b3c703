// Name pool and variable heap.

#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine_fixture.h"

using namespace zem;
using zem_test::EngineTest;

using NamePool = EngineTest;

TEST_F(NamePool, InternIsIdempotentAndCaseSensitive) {
    int64_t before = ctx->namePoolSize;
    int64_t a, b;
    ASSERT_EQ(internName(ctx, "x", -1, 32, &a), 0);
    EXPECT_EQ(ctx->namePoolSize, before - 2);
    ASSERT_EQ(internName(ctx, "x", 1, 32, &b), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(ctx->namePoolSize, before - 2);
    EXPECT_EQ(a, ctx->namePoolSize);
    EXPECT_EQ(findName(ctx, "X", -1), 0);
    EXPECT_EQ(findName(ctx, "x", -1), a);
    // A prefix of a longer name is a different name.
    int64_t c;
    ASSERT_EQ(internName(ctx, "xy", -1, 32, &c), 0);
    EXPECT_NE(c, a);
    EXPECT_EQ(findName(ctx, "xy", 2), c);
    const char* text;
    int64_t len;
    ASSERT_EQ(getNameText(ctx, c, &text, &len), 0);
    EXPECT_EQ(std::string(text, size_t(len)), "xy");
    EXPECT_EQ(getNameText(ctx, 0, &text, &len), kErrInvalidKey);
}

TEST_F(NamePool, LengthErrors) {
    int64_t id = 0;
    EXPECT_EQ(internName(ctx, "", -1, 32, &id), kErrNullName);
    EXPECT_EQ(internName(ctx, "abc", 0, 32, &id), kErrNullName);
    std::string n32(32, 'a'), n33(33, 'b');
    EXPECT_EQ(internName(ctx, n33.c_str(), -1, 32, &id), kErrNameTooLong);
    EXPECT_EQ(internName(ctx, n32.c_str(), -1, 32, &id), 0);
    std::string n256(256, 'c');
    EXPECT_EQ(internName(ctx, n256.c_str(), -1, 1000, &id), kErrNameTooLong);
}

TEST_F(NamePool, CodeOverflowAtTheFreeRoom) {
    // Leave exactly 100 free bytes between the code end and the pool.
    int64_t poolBytes = -ctx->namePoolSize;
    int64_t freeBytes = ctx->codeCapacity * 2 - poolBytes - ctx->codeEnd * 2;
    ctx->codeEnd += (freeBytes - 100) / 2;
    ASSERT_EQ(ctx->codeCapacity * 2 - poolBytes - ctx->codeEnd * 2, 100);
    int64_t id;
    std::string n100(100, 'q'), n99(99, 'r');
    EXPECT_EQ(internName(ctx, n100.c_str(), -1, 255, &id), kErrCodeOverflow);
    EXPECT_EQ(internName(ctx, n99.c_str(), -1, 255, &id), 0);
}

TEST_F(NamePool, PoolLimit) {
    int64_t id;
    int i = 0;
    int rc = 0;
    while (rc == 0) {
        std::string name = "n" + std::to_string(i++) + std::string(200, 'z');
        rc = internName(ctx, name.c_str(), -1, 255, &id);
    }
    EXPECT_EQ(rc, kErrSymbTableTooLarge);
    EXPECT_LE(-ctx->namePoolSize, kNamePoolLimit);
}

using VariableHeap = EngineTest;

TEST_F(VariableHeap, SplitFreeAndMerge) {
    int64_t h = ctx->heapWords;
    EXPECT_EQ(getUsedHeapWords(ctx), 0);
    int64_t a;
    ASSERT_EQ(allocVariableBlock(ctx, 3, 0, &a), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(getUsedHeapWords(ctx), 4);
    EXPECT_EQ(uint64_t(ctx->heapBase[4]), uint64_t(h - 5));
    freeVariableBlock(ctx, a);
    int64_t b;
    ASSERT_EQ(allocVariableBlock(ctx, h - 1, 1, &b), 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(uint64_t(ctx->heapBase[0]), uint64_t(h - 1) | kHeapUsedBit | kHeapVariableBit);
    int64_t c;
    EXPECT_EQ(allocVariableBlock(ctx, 1, 0, &c), kErrVarOverflow);
}

TEST_F(VariableHeap, ExactFitPlusOneLeavesAZeroWordBlock) {
    int64_t a, b, c;
    ASSERT_EQ(allocVariableBlock(ctx, 10, 0, &a), 0);
    ASSERT_EQ(allocVariableBlock(ctx, 5, 0, &b), 0);
    freeVariableBlock(ctx, a);  // a free block of exactly 10 words before b
    ASSERT_EQ(allocVariableBlock(ctx, 9, 0, &c), 0);
    EXPECT_EQ(c, a);
    EXPECT_EQ(ctx->heapBase[c + 9], 0);  // free block of 0 words
    EXPECT_EQ(getLargestFreeBlock(ctx), ctx->heapWords - 1 - 10 - 1 - 5 - 1);
}

// Random allocate/free sequences: the blocks always tile the heap exactly,
// live blocks never overlap and keep their contents.
TEST(VariableHeapRandom, BlocksTileTheHeapAndNeverOverlap) {
    std::vector<Word> block(size_t(1) << 15);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), int64_t(block.size() * 8), &ctx), 0);
    std::mt19937_64 rng(12345);
    std::map<int64_t, int64_t> live;  // data index -> size
    for (int step = 0; step < 20000; ++step) {
        if (live.empty() || rng() % 3 != 0) {
            int64_t n = int64_t(rng() % 40);
            int64_t at;
            int rc = allocVariableBlock(ctx, n, uint8_t(rng() & 1), &at);
            if (rc == 0) {
                for (int64_t i = 0; i < n; ++i) ctx->heapBase[at + i] = at * 1000 + i;
                live[at] = n;
            } else {
                ASSERT_EQ(rc, kErrVarOverflow);
                ASSERT_LT(getLargestFreeBlock(ctx), n);
            }
        } else {
            auto it = live.begin();
            std::advance(it, int64_t(rng() % live.size()));
            freeVariableBlock(ctx, it->first);
            live.erase(it);
        }
        if (step % 97 == 0) {
            // Walk the heap: the headers must end exactly at heapWords and
            // every live block must appear with its size and contents.
            int64_t index = 0, usedSeen = 0;
            while (index < ctx->heapWords) {
                uint64_t hdr = uint64_t(ctx->heapBase[index]);
                int64_t size = int64_t(hdr & kHeapSizeMask);
                if (hdr & kHeapUsedBit) {
                    auto it = live.find(index + 1);
                    ASSERT_NE(it, live.end());
                    ASSERT_EQ(it->second, size);
                    for (int64_t i = 0; i < size; ++i)
                        ASSERT_EQ(ctx->heapBase[index + 1 + i], (index + 1) * 1000 + i);
                    ++usedSeen;
                }
                index += size + 1;
            }
            ASSERT_EQ(index, ctx->heapWords);
            ASSERT_EQ(usedSeen, int64_t(live.size()));
        }
    }
}

// The search for room starts behind the blocks known to be in use, yet every
// allocation still lands where a first-fit walk of the whole heap would put
// it, whatever the order of frees and merges.
TEST(VariableHeapRandom, AllocationIsFirstFitOfTheWholeHeap) {
    std::vector<Word> block(size_t(1) << 15);
    EngineContext* ctx = nullptr;
    ASSERT_EQ(createEngine(block.data(), int64_t(block.size() * 8), &ctx), 0);
    // The first run of free blocks (merged with their headers) that holds n
    // words, from the start of the heap; -1 when none does.
    auto firstFit = [&](int64_t n) {
        int64_t index = 0;
        while (index < ctx->heapWords) {
            uint64_t hdr = uint64_t(ctx->heapBase[index]);
            int64_t size = int64_t(hdr & kHeapSizeMask);
            if (hdr & kHeapUsedBit) {
                index += size + 1;
                continue;
            }
            const int64_t runStart = index;
            int64_t run = size;
            index += size + 1;
            while (index < ctx->heapWords && !(uint64_t(ctx->heapBase[index]) & kHeapUsedBit)) {
                const int64_t next = int64_t(uint64_t(ctx->heapBase[index]) & kHeapSizeMask);
                run += next + 1;
                index += next + 1;
            }
            if (run >= n) return runStart + 1;
        }
        return int64_t(-1);
    };
    std::mt19937_64 rng(777);
    std::vector<int64_t> live;
    for (int step = 0; step < 20000; ++step) {
        const uint64_t choice = rng() % 8;
        if (live.empty() || choice < 5) {
            const int64_t n = int64_t(rng() % 30);
            const int64_t want = firstFit(n);
            int64_t at = -1;
            const int rc = allocVariableBlock(ctx, n, 0, &at);
            if (want < 0) {
                ASSERT_EQ(rc, kErrVarOverflow) << "step " << step;
            } else {
                ASSERT_EQ(rc, 0) << "step " << step;
                ASSERT_EQ(at, want) << "step " << step;
                live.push_back(at);
            }
        } else if (choice < 7) {
            const size_t k = size_t(rng() % live.size());
            freeVariableBlock(ctx, live[k]);
            live.erase(live.begin() + std::ptrdiff_t(k));
        } else {
            // Merges runs of free blocks below the search start, as a report
            // of the memory in use does.
            getLargestFreeBlock(ctx);
        }
    }
}
