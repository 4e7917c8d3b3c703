// Cell memory of the Lisp interpreter: layout, symbols, side heap, collector.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lisp/lisp.h"

namespace zem {
namespace {

struct Block {
    explicit Block(size_t n) : bytes(static_cast<uint8_t*>(std::malloc(n))), size(n) {}
    ~Block() { std::free(bytes); }
    uint8_t* bytes;
    size_t size;
};

std::vector<int32_t> freeList(const LispState& s) {
    std::vector<int32_t> out;
    for (int32_t c = s.car(kRootFreeList); c != kLispNil && out.size() <= size_t(s.cellCount); c = s.cdr(c))
        out.push_back(c);
    return out;
}

TEST(LispMemory, BlockLayout) {
    LispState s;
    Block small(1023);
    EXPECT_EQ(setupLispMemory(s, small.bytes, small.size, nullptr), kLispInitError);

    Block b(1024);
    // The layout of the smallest block; its 128 name bytes cannot hold the
    // 139 bytes of the well-known symbols, so starting answers 2.
    EXPECT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), kLispNoSymbolSpace);
    EXPECT_EQ(s.cellCount, 85);
    EXPECT_EQ(s.sideHeapWords, 32);
    EXPECT_EQ(s.symbolSize, 128);
    // The areas lie inside the block, in order.
    EXPECT_EQ(s.tags, b.bytes + 85 * 8);
    EXPECT_EQ(s.sideHeap, s.tags + 85);
    EXPECT_LE(s.symbols + s.symbolSize, b.bytes + b.size);

    Block mib(1 << 20);
    ASSERT_EQ(setupLispMemory(s, mib.bytes, mib.size, nullptr), 0);
    EXPECT_EQ(s.cellCount, 87381);
    EXPECT_EQ(s.sideHeapWords, 32768);
    EXPECT_EQ(s.symbolSize, 131072);
}

TEST(LispMemory, RootsAndFreeListAscend) {
    LispState s;
    Block b(4096);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    for (int32_t i = 0; i < 7; ++i) EXPECT_EQ(s.cdr(i), i + 1);
    EXPECT_EQ(s.cdr(7), kLispNil);
    std::vector<int32_t> fl = freeList(s);
    ASSERT_EQ(fl.size(), size_t(s.cellCount - 8));
    for (size_t i = 0; i < fl.size(); ++i) EXPECT_EQ(fl[i], int32_t(8 + i));

    // Keep every third new cell reachable from root 3, drop the others.
    std::vector<int32_t> kept;
    for (int i = 0; i < 30; ++i) {
        int32_t c;
        ASSERT_EQ(newCell(s, -1, false, &c), 0);
        if (i % 3 == 0) {
            s.copy(c, 1, kRootGlobals, 0);
            s.set(kRootGlobals, 0, kLispCell, c);
            kept.push_back(c);
        }
    }
    collectGarbage(s);
    fl = freeList(s);
    ASSERT_EQ(fl.size(), size_t(s.cellCount - 8) - kept.size());
    for (size_t i = 1; i < fl.size(); ++i) EXPECT_LT(fl[i - 1], fl[i]);
    for (int32_t k : kept) {
        for (int32_t f : fl) EXPECT_NE(f, k);
    }
    EXPECT_EQ(fl.front(), 9);  // 8 was kept, 9 was not
    // Marks are cleared after a collection.
    for (int32_t i = 0; i < s.cellCount; ++i) EXPECT_EQ(s.tags[i] & kLispMarkBit, 0);
}

TEST(LispMemory, Symbols) {
    LispState s;
    Block b(4096);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    int32_t a, a2, upper, key;
    ASSERT_EQ(internSymbol(s, "foo", -1, &a), 0);
    ASSERT_EQ(internSymbol(s, "foobar", 3, &a2), 0);
    ASSERT_EQ(internSymbol(s, "Foo", -1, &upper), 0);
    ASSERT_EQ(internSymbol(s, ":foo", -1, &key), 0);
    EXPECT_EQ(a, a2);
    EXPECT_NE(a, upper);
    EXPECT_FALSE(s.symbolIsConstant(a));
    EXPECT_TRUE(s.symbolIsConstant(key));
    EXPECT_TRUE(s.symbolIsConstant(s.wellKnown[kSymNil]));
    EXPECT_TRUE(s.symbolIsConstant(s.wellKnown[kSymT]));
    EXPECT_EQ(s.wellKnown[kSymNil], 0);
    // Names of 128 bytes do not fit the length byte; the area fills up with 2.
    std::string longName(128, 'x');
    int32_t off;
    EXPECT_EQ(internSymbol(s, longName.c_str(), -1, &off), kLispNoSymbolSpace);
    int st = 0;
    for (int i = 0; i < 1000 && st == 0; ++i) {
        std::string n = "sym" + std::to_string(i);
        st = internSymbol(s, n.c_str(), -1, &off);
    }
    EXPECT_EQ(st, kLispNoSymbolSpace);
    EXPECT_LE(s.symbolUsed, s.symbolSize);
}

TEST(LispMemory, SideHeapBlocks) {
    LispState s;
    Block b(1024);  // 32 heap words
    setupLispMemory(s, b.bytes, b.size, nullptr);  // answers 2: see BlockLayout
    ASSERT_EQ(s.sideHeapWords, 32);
    int32_t holder;
    ASSERT_EQ(newCell(s, -1, false, &holder), 0);
    s.set(kRootGlobals, 0, kLispCell, holder);
    ASSERT_EQ(makeLispString(s, holder, "hello", 5), 0);
    EXPECT_EQ(s.kind(holder, 0), kLispString);
    int32_t str = s.car(holder);
    EXPECT_EQ(str, 0);
    EXPECT_EQ(s.heapWord(str + kStrLength), 5);
    EXPECT_EQ(s.heapWord(str + kStrFill), -1);
    EXPECT_EQ(std::memcmp(s.heapBytes(str + kStrBytes), "hello", 5), 0);
    int32_t next;
    ASSERT_EQ(allocSideBlock(s, 0, &next), 0);
    EXPECT_EQ(next, 7);  // 1 + ceil(21 / 4) words

    // Fill the heap; only unreachable blocks come back after one collection.
    s.set(kRootGlobals, 0, kLispCell, kLispNil);
    collectGarbage(s);
    int32_t x, y, z;
    ASSERT_EQ(allocSideBlock(s, 8, &x), 0);  // 3 words each
    ASSERT_EQ(allocSideBlock(s, 8, &y), 0);
    ASSERT_EQ(allocSideBlock(s, 4 * 24, &z), 0);  // 25 words: the rest but one
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(z, 6);
    s.set(holder, 0, kLispString, z);  // z stays reachable
    s.set(kRootGlobals, 0, kLispCell, holder);
    int32_t w;
    // x and y are unreachable: one collection frees them and the two 3-word
    // blocks, merged, serve 16 bytes (5 words).
    ASSERT_EQ(allocSideBlock(s, 16, &w), 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(allocSideBlock(s, 200, &w), kLispNoHeap);
    EXPECT_EQ(allocSideBlock(s, int64_t{1} << 40, &w), kLispNoHeap);
}

TEST(LispMemory, ArraysHoldBoxes) {
    LispState s;
    Block b(4096);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    int32_t holder;
    ASSERT_EQ(newCell(s, kRootGlobals, false, &holder), 0);
    const double v[4] = {1.5, -2, 0, 8};
    const int32_t dims[2] = {2, 2};
    ASSERT_EQ(makeLispDoubleArray(s, holder, v, 2, dims), 0);
    int32_t a = s.car(holder);
    EXPECT_EQ(s.kind(holder, 0), kLispArray);
    EXPECT_EQ(s.heapWord(a + kArrSize), 4);
    EXPECT_EQ(s.heapWord(a + kArrRank), 2);
    collectGarbage(s);  // boxes and their floats survive
    for (int e = 0; e < 4; ++e) {
        int32_t box = s.heapWord(a + kArrDims + 2 + e);
        ASSERT_TRUE(s.isFloatCell(s.car(box)));
        EXPECT_EQ(s.floatValue(s.car(box)), v[e]);
    }
    const int32_t big[2] = {100000, 100000};
    EXPECT_EQ(makeLispDoubleArray(s, holder, v, 2, big), kLispNoHeap);
}

TEST(LispMemory, ChurnInSmallBlock) {
    LispState s;
    Block b(2048);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    // A list of at most 20 cells stays live while a million cells come and go.
    int32_t length = 0;
    for (int i = 0; i < 1000000; ++i) {
        int32_t c;
        ASSERT_EQ(newCell(s, -1, false, &c), 0) << i;
        s.set(c, 0, kLispInteger, i);
        s.copy(c, 1, kRootGlobals, 0);
        s.set(kRootGlobals, 0, kLispCell, c);
        if (++length > 20) {
            int32_t p = s.car(kRootGlobals);
            for (int k = 0; k < 19; ++k) p = s.cdr(p);
            s.set(p, 1, kLispCell, kLispNil);
            length = 20;
        }
    }
    int32_t p = s.car(kRootGlobals);
    for (int k = 0; k < 20; ++k, p = s.cdr(p)) EXPECT_EQ(s.car(p), 999999 - k);
    EXPECT_EQ(p, kLispNil);
    // With everything live the allocator answers 1.
    int32_t c;
    int st = 0;
    while (st == 0) {
        st = newCell(s, -1, false, &c);
        if (st == 0) {
            s.copy(c, 1, kRootGlobals, 0);
            s.set(kRootGlobals, 0, kLispCell, c);
        }
    }
    EXPECT_EQ(st, kLispNoCons);
}

TEST(LispMemory, CollectorKeepsDescendingAndCyclicChains) {
    LispState s;
    Block b(1 << 16);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    // Take every free cell, then link them in descending order from root 3,
    // the last one pointing back at the first (a cycle).
    std::vector<int32_t> all;
    int32_t c;
    while (s.car(kRootFreeList) != kLispNil) {
        ASSERT_EQ(newCell(s, -1, false, &c), 0);
        all.push_back(c);
    }
    for (size_t i = all.size() - 1; i > 0; --i) s.set(all[i], 1, kLispCell, all[i - 1]);
    s.set(all[0], 1, kLispCell, all.back());
    s.set(all[all.size() / 2], 0, kLispCell, all[all.size() / 2]);  // car to itself
    s.set(kRootGlobals, 0, kLispCell, all.back());
    collectGarbage(s);
    EXPECT_EQ(s.car(kRootFreeList), kLispNil);
    s.set(kRootGlobals, 0, kLispCell, kLispNil);
    collectGarbage(s);
    EXPECT_EQ(freeList(s).size(), all.size());
    EXPECT_EQ(lispListLength(s, kRootNil, 0), 0);
}


// Pushes a new cell holding (kind, word) in its car onto the list in the car
// of root 3; answers the allocator's status.
int pushGlobal(LispState& s, uint8_t kind, int32_t word) {
    int32_t c;
    if (int st = newCell(s, -1, false, &c)) return st;
    s.set(c, 0, kind, word);
    s.copy(c, 1, kRootGlobals, 0);
    s.set(kRootGlobals, 0, kLispCell, c);
    return kLispOk;
}

std::vector<int32_t> integersOf(const LispState& s, int32_t list) {
    std::vector<int32_t> out;
    for (int32_t p = list; p != kLispNil && out.size() <= size_t(s.cellCount); p = s.cdr(p))
        out.push_back(s.car(p));
    return out;
}

TEST(LispMemory, ListReversedManyTimesUnderPressure) {
    // A list of n integers is reversed into a new list again and again in a
    // heap of a little more than 2n cells: every reversal runs out of cells
    // and collects while both the old list (reachable from root 3's car) and
    // the partly built new one (root 4's car) must survive.
    LispState s;
    Block b(40000);  // about 3550 cells
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    const int32_t n = (s.cellCount - 200) / 2;
    for (int32_t i = 0; i < n; ++i) ASSERT_EQ(pushGlobal(s, kLispInteger, i), 0) << i;
    for (int round = 0; round < 40; ++round) {
        s.set(kRootProperties, 0, kLispCell, kLispNil);
        for (int32_t p = s.car(kRootGlobals); p != kLispNil; p = s.cdr(p)) {
            int32_t c;
            ASSERT_EQ(newCell(s, -1, false, &c), 0) << round;
            s.copy(c, 0, p, 0);
            s.copy(c, 1, kRootProperties, 0);
            s.set(kRootProperties, 0, kLispCell, c);
        }
        s.copy(kRootGlobals, 0, kRootProperties, 0);
        s.set(kRootProperties, 0, kLispCell, kLispNil);
        const std::vector<int32_t> v = integersOf(s, s.car(kRootGlobals));
        ASSERT_EQ(v.size(), size_t(n)) << round;
        // After an even number of reversals the list runs n-1 .. 0 again.
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_EQ(v[size_t(i)], round % 2 == 1 ? n - 1 - i : i) << round << " " << i;
        }
    }
    // Nothing is left marked or waiting once a full collection has run.
    collectGarbage(s);
    for (int32_t i = 0; i < s.cellCount; ++i) ASSERT_EQ(s.tags[i] & kLispMarkBit, 0) << i;
    EXPECT_EQ(freeList(s).size(), size_t(s.cellCount - 8 - n));
}

TEST(LispMemory, CyclesAndStringsSurviveChurn) {
    // Root 3 holds a ring of 50 cells (each car a string "s<k>") and a cell
    // whose car points to itself; a million garbage cells and strings come
    // and go around them in a small block.
    LispState s;
    Block b(16384);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    std::vector<int32_t> ring;
    for (int k = 0; k < 50; ++k) {
        int32_t c;
        ASSERT_EQ(newCell(s, -1, false, &c), 0);
        ring.push_back(c);
        s.set(c, 1, kLispCell, k == 0 ? c : ring[size_t(k) - 1]);
        if (k == 0) s.set(kRootGlobals, 0, kLispCell, c);
        const std::string text = "s" + std::to_string(k);
        ASSERT_EQ(makeLispString(s, c, text.data(), int64_t(text.size())), 0);
    }
    s.set(ring[0], 1, kLispCell, ring.back());  // close the ring
    int32_t self;
    ASSERT_EQ(newCell(s, kRootMacros, false, &self), 0);
    s.set(self, 0, kLispCell, self);
    s.set(self, 1, kLispCell, self);
    for (int i = 0; i < 1000000; ++i) {
        int32_t c;
        ASSERT_EQ(newCell(s, -1, false, &c), 0) << i;
        if (i % 1000 == 0) {
            ASSERT_EQ(makeLispString(s, c, "garbage", 7), 0) << i;
        }
        if (i == 500000) collectGarbage(s);  // a full collection in the middle of a lazy sweep
    }
    // The ring is intact: from ring[49] back down to ring[0], then round.
    int32_t p = ring.back();
    for (int k = 49; k >= 0; --k) {
        ASSERT_EQ(p, ring[size_t(k)]);
        ASSERT_EQ(s.kind(p, 0), kLispString);
        const int32_t block = s.car(p);
        const std::string text = "s" + std::to_string(k);
        ASSERT_EQ(lispStringActiveLength(s, block), int32_t(text.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.heapBytes(int64_t{block} + kStrBytes)),
                              text.size()),
                  text);
        p = s.cdr(p);
    }
    EXPECT_EQ(p, ring.back());
    EXPECT_EQ(s.car(kRootMacros), self);
    EXPECT_EQ(s.car(self), self);
    EXPECT_EQ(s.cdr(self), self);
}

TEST(LispMemory, LazySweepHandsOutCellsInAscendingOrder) {
    // After a collection triggered by allocation, the cells come out in
    // ascending order, exactly those a full collection would chain.
    LispState s;
    Block b(8192);
    ASSERT_EQ(setupLispMemory(s, b.bytes, b.size, nullptr), 0);
    // Keep every fifth cell of the first pass over the heap.
    std::vector<int32_t> kept;
    int32_t i = 0;
    while (s.car(kRootFreeList) != kLispNil) {
        int32_t c;
        ASSERT_EQ(newCell(s, -1, false, &c), 0);
        if (i++ % 5 == 0) {
            s.copy(c, 1, kRootGlobals, 0);
            s.set(kRootGlobals, 0, kLispCell, c);
            kept.push_back(c);
        }
    }
    std::vector<bool> live(size_t(s.cellCount), false);
    for (int32_t k : kept) live[size_t(k)] = true;
    std::vector<int32_t> expected;
    for (int32_t c = 8; c < s.cellCount; ++c) {
        if (!live[size_t(c)]) expected.push_back(c);
    }
    std::vector<int32_t> got;
    for (size_t k = 0; k < expected.size(); ++k) {
        int32_t c;
        ASSERT_EQ(newCell(s, -1, false, &c), 0) << k;
        got.push_back(c);
        EXPECT_EQ(s.tags[c], 0);
        EXPECT_EQ(s.car(c), kLispNil);
        EXPECT_EQ(s.cdr(c), kLispNil);
    }
    EXPECT_EQ(got, expected);
    // Every kept cell is intact, and the heap is now full of garbage: the
    // next allocation collects again and gets the first unkept cell.
    EXPECT_EQ(integersOf(s, s.car(kRootGlobals)).size(), kept.size());
    int32_t c;
    ASSERT_EQ(newCell(s, -1, false, &c), 0);
    EXPECT_EQ(c, expected.front());
}

}  // namespace
}  // namespace zem
