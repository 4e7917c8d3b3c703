// Plot memory: the tiling of blocks, capacity changes, compaction, reopening
// a list for appending, the lending of free space, and the open list that
// survives capacity changes and scratch loans.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "figures/plot_list.h"
#include "figures/plot_memory.h"

namespace {

using orv::PlotMemory;

// A plot memory over L words in an 8-byte aligned buffer.
struct Area {
    std::vector<double> words;
    explicit Area(int64_t l) : words(size_t(l), 12345.0) { orv::initPlotMemory(pm(), l); }
    PlotMemory* pm() { return reinterpret_cast<PlotMemory*>(words.data()); }
    double* b() { return orv::plotBlocks(pm()); }
};

struct Block {
    int64_t at;
    int64_t length;  // negative: free
    int64_t id;
};

// The blocks in order; fails the test when they do not tile the capacity.
std::vector<Block> tiling(PlotMemory* pm) {
    std::vector<Block> blocks;
    const double* b = orv::plotBlocks(pm);
    int64_t p = 0;
    while (p < pm->capacity) {
        const int64_t n = int64_t(b[p]);
        EXPECT_NE(n, 0) << "zero-length block at " << p;
        if (n == 0) break;
        EXPECT_TRUE(n < 0 || n >= 2) << "used block shorter than its header at " << p;
        blocks.push_back({p, n, n > 0 ? int64_t(b[p + 1]) : -1});
        p += n < 0 ? -n : n;
    }
    EXPECT_EQ(p, pm->capacity) << "blocks do not tile the capacity";
    return blocks;
}

// Writes a list of n words for id into free space, as a writer does.
void writeList(PlotMemory* pm, int64_t id, const std::vector<double>& data) {
    int64_t start = 0;
    int64_t length = 0;
    int64_t room = 0;
    orv::freePlotBlock(pm, id);
    double* area = nullptr;
    int64_t bytes = 0;
    orv::largestFreePlotArea(pm, &area, &bytes, &start);
    ASSERT_GE(bytes / 8, int64_t(data.size()));
    std::memcpy(orv::plotBlocks(pm) + start, data.data(), data.size() * 8);
    (void)length;
    (void)room;
    ASSERT_EQ(orv::closePlotRegion(pm, id, start, int64_t(data.size())), 0);
}

std::vector<double> blockData(PlotMemory* pm, int64_t id) {
    double* data = nullptr;
    int64_t n = 0;
    if (!orv::findPlotBlock(pm, id, &data, &n)) return {};
    return std::vector<double>(data, data + n);
}

TEST(PlotMemory, FreshAreaIsOneFreeBlock) {
    Area a(1000);
    EXPECT_EQ(a.pm()->capacity, 995);
    EXPECT_EQ(a.pm()->compacted, 1);
    const auto blocks = tiling(a.pm());
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].length, -995);
    double* data = nullptr;
    int64_t bytes = 0;
    orv::largestFreePlotArea(a.pm(), &data, &bytes);
    EXPECT_EQ(data, a.b() + 2);
    EXPECT_EQ(bytes, 8 * 993);
}

TEST(PlotMemory, GrowingAddsAFreeBlockThatTheNextScanMerges) {
    Area a(2000);
    orv::setPlotMemoryCapacity(a.pm(), 1000);
    writeList(a.pm(), 7, {1, 2, 3});
    ASSERT_EQ(orv::setPlotMemoryCapacity(a.pm(), 1500), 0);
    auto blocks = tiling(a.pm());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[1].length, -(995 - 5));
    EXPECT_EQ(blocks[2].length, -500);
    int64_t bytes = 0;
    orv::largestFreePlotArea(a.pm(), nullptr, &bytes);
    EXPECT_EQ(bytes, 8 * (1495 - 5 - 2));
    blocks = tiling(a.pm());
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[1].length, -(1495 - 5));
    EXPECT_EQ(blockData(a.pm(), 7), (std::vector<double>{1, 2, 3}));
}

TEST(PlotMemory, ShrinkingMustLeaveAFreeWord) {
    Area a(200);
    writeList(a.pm(), 1, std::vector<double>(20, 1.5));   // 22 words
    writeList(a.pm(), 2, std::vector<double>(10, 2.5));   // 12 words
    orv::freePlotBlock(a.pm(), 1);
    writeList(a.pm(), 3, std::vector<double>(30, 3.5));   // 32 words
    // Used: 12 + 32 = 44 words. Capacity 44 leaves none: refused.
    EXPECT_EQ(orv::setPlotMemoryCapacity(a.pm(), 44 + 5), 10000);
    EXPECT_EQ(a.pm()->capacity, 195);
    auto blocks = tiling(a.pm());
    ASSERT_EQ(blocks.size(), 3u);  // compacted: two used blocks and one free block
    EXPECT_GT(blocks[0].length, 0);
    EXPECT_GT(blocks[1].length, 0);
    EXPECT_EQ(a.pm()->compacted, 1);
    // One free word is enough.
    EXPECT_EQ(orv::setPlotMemoryCapacity(a.pm(), 45 + 5), 0);
    blocks = tiling(a.pm());
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[2].length, -1);
    EXPECT_EQ(blockData(a.pm(), 2), std::vector<double>(10, 2.5));
    EXPECT_EQ(blockData(a.pm(), 3), std::vector<double>(30, 3.5));
}

TEST(PlotMemory, FindAndFree) {
    Area a(100);
    writeList(a.pm(), 4, {9});
    EXPECT_TRUE(orv::findPlotBlock(a.pm(), 4, nullptr, nullptr));
    orv::freePlotBlock(a.pm(), 4);
    EXPECT_FALSE(orv::findPlotBlock(a.pm(), 4, nullptr, nullptr));
    EXPECT_EQ(a.pm()->compacted, 0);
    orv::compactPlotMemory(a.pm());
    orv::freePlotBlock(a.pm(), 5);  // no block: nothing changes
    EXPECT_EQ(a.pm()->compacted, 1);
}

TEST(PlotMemory, AppendSubplotStart) {
    struct Case {
        int64_t room, position;
        bool ok;
    } cases[] = {{5, 0, true}, {4, 0, false}, {12, 7, true}, {12, 8, false}, {0, 0, false}};
    for (const Case& c : cases) {
        std::vector<double> list(16, -7.0);
        int64_t position = c.position;
        EXPECT_EQ(orv::appendSubplotStart(list.data(), c.room, &position, 3), c.ok)
            << c.room << " " << c.position;
        if (c.ok) {
            EXPECT_EQ(position, c.position + 5);
            const std::vector<double> element(list.begin() + c.position, list.begin() + c.position + 5);
            EXPECT_EQ(element, (std::vector<double>{82, -1, -1, 1, 3}));
        } else {
            EXPECT_EQ(position, c.position);
            EXPECT_EQ(list, std::vector<double>(16, -7.0));
        }
    }
}

TEST(PlotMemory, ReopeningWithoutBlockTakesTheLongestFreeBlockWithoutCompacting) {
    Area a(400);
    writeList(a.pm(), 1, std::vector<double>(50, 1));
    writeList(a.pm(), 2, std::vector<double>(50, 2));
    writeList(a.pm(), 3, std::vector<double>(50, 3));
    orv::freePlotBlock(a.pm(), 1);  // 52 free words at the front
    const auto before = a.words;
    int64_t start = 0, length = 0, room = 0;
    orv::reopenPlotBlock(a.pm(), 9, &start, &length, &room);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(start, 3 * 52 + 2);  // the free block after the used ones (395 - 156 words)
    EXPECT_EQ(room, 395 - 3 * 52 - 2);
    EXPECT_EQ(a.pm()->compacted, 0);
    EXPECT_EQ(a.words, before);
}

TEST(PlotMemory, ReopeningTheOnlyBlockExtendsInPlace) {
    Area a(300);
    writeList(a.pm(), 6, {1, 2, 3, 4});
    int64_t start = 0, length = 0, room = 0;
    orv::reopenPlotBlock(a.pm(), 6, &start, &length, &room);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(room, 4 + (295 - 6));
    a.b()[start + 4] = 5;
    ASSERT_EQ(orv::closePlotRegion(a.pm(), 6, start, 5), 0);
    EXPECT_EQ(blockData(a.pm(), 6), (std::vector<double>{1, 2, 3, 4, 5}));
    EXPECT_EQ(tiling(a.pm()).size(), 2u);
}

TEST(PlotMemory, ReopeningCopiesIntoTheLongestFreeBlock) {
    Area a(400);
    writeList(a.pm(), 1, std::vector<double>(10, 1));    // 0..11
    writeList(a.pm(), 2, std::vector<double>(100, 2));   // 12..113, then free 281 words
    writeList(a.pm(), 3, std::vector<double>(200, 3));   // 114..315, then free 79 words
    orv::freePlotBlock(a.pm(), 2);                        // free 102 words at 12
    // Block 1 is followed by 102 free words, but 10 + 102 < 181 / 2 is false:
    // extended in place.
    int64_t start = 0, length = 0, room = 0;
    orv::reopenPlotBlock(a.pm(), 1, &start, &length, &room);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(room, 10 + 102);
    ASSERT_EQ(orv::closePlotRegion(a.pm(), 1, start, length), 0);
    // Block 3 has 79 free words after it; 200 + 79 >= 181 / 2: in place too.
    // Block 2 again (none): the longest free block.
    writeList(a.pm(), 2, std::vector<double>(20, 2));
    EXPECT_EQ(blockData(a.pm(), 1), std::vector<double>(10, 1));
    EXPECT_EQ(blockData(a.pm(), 2), std::vector<double>(20, 2));
    EXPECT_EQ(blockData(a.pm(), 3), std::vector<double>(200, 3));
    tiling(a.pm());
}

TEST(PlotMemory, ReopeningABlockBetweenUsedBlocksMovesItsData) {
    Area a(400);
    writeList(a.pm(), 1, std::vector<double>(10, 1));   // 0..11
    writeList(a.pm(), 2, std::vector<double>(100, 2));  // 12..113, then 281 free words
    int64_t start = 0, length = 0, room = 0;
    orv::reopenPlotBlock(a.pm(), 1, &start, &length, &room);
    EXPECT_EQ(start, 116);
    EXPECT_EQ(length, 10);
    EXPECT_EQ(room, 279);
    EXPECT_EQ(a.pm()->compacted, 0);
    EXPECT_EQ(std::vector<double>(a.b() + start, a.b() + start + 10), std::vector<double>(10, 1));
    a.b()[start + 10] = 42;
    ASSERT_EQ(orv::closePlotRegion(a.pm(), 1, start, 11), 0);
    const auto blocks = tiling(a.pm());
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0].length, -12);  // the old place is free
    std::vector<double> expected(10, 1);
    expected.push_back(42);
    EXPECT_EQ(blockData(a.pm(), 1), expected);
    EXPECT_EQ(blockData(a.pm(), 2), std::vector<double>(100, 2));
}

// A move upward inside one buffer (as a growing block moves its plot area):
// the used blocks arrive, the free words after the last one are not copied
// but become one free block, and the words up to keepWords (an open list's
// region) are copied whatever they hold.
TEST(PlotMemory, MoveCopiesTheUsedBlocksAndTheKeptWordsOnly) {
    constexpr double kFresh = 777.0;  // what the new room holds before the move
    struct Case {
        int64_t keepWords;
        int64_t copiedEnd;  // block words that must arrive
    };
    // Blocks: 1 at 0..11, 2 at 12..113, then one free block from 114.
    const Case cases[] = {{0, 114}, {114, 114}, {120, 395}};
    for (const Case& c : cases) {
        std::vector<double> words(size_t(1400), kFresh);
        PlotMemory* from = reinterpret_cast<PlotMemory*>(words.data());
        orv::initPlotMemory(from, 400);
        writeList(from, 1, std::vector<double>(10, 1));
        writeList(from, 2, std::vector<double>(100, 2));
        // The free tail holds what an open list or old data left there.
        for (int64_t k = 116; k < 395; ++k) orv::plotBlocks(from)[k] = 5.0;
        PlotMemory* to = reinterpret_cast<PlotMemory*>(words.data() + 600);
        ASSERT_EQ(orv::movePlotMemory(from, to, 800, c.keepWords), 0);
        EXPECT_EQ(to->capacity, 795);
        EXPECT_EQ(blockData(to, 1), std::vector<double>(10, 1));
        EXPECT_EQ(blockData(to, 2), std::vector<double>(100, 2));
        const auto blocks = tiling(to);
        ASSERT_GE(blocks.size(), 3u);
        EXPECT_EQ(blocks[2].at, 114);
        EXPECT_LT(blocks[2].length, 0);
        const double* b = orv::plotBlocks(to);
        for (int64_t k = 116; k < 395; ++k) {
            ASSERT_EQ(b[k], k < c.copiedEnd ? 5.0 : kFresh) << c.keepWords << " " << k;
        }
    }
}

// A plot area of L words and the state of its list, as the runtime keeps them.
struct ListArea {
    Area area;
    PlotMemory* pm;
    orv::PlotWriteState w = orv::kClosedPlotList;
    explicit ListArea(int64_t plotWords) : area(plotWords), pm(area.pm()) {}
};

TEST(PlotList, ReopeningDataThatFitNowhereKeepsTheBlockFull) {
    ListArea f(200);
    PlotMemory* pm = f.pm;
    // Lists of 60 and 80 data words with 40 free words between them and 3
    // after: no free block can take 60 words, and there is nothing to compact
    // that would help enough.
    writeList(pm, 1, std::vector<double>(60, 1));   // 0..61
    writeList(pm, 2, std::vector<double>(40, 2));   // 62..103
    writeList(pm, 3, std::vector<double>(86, 3));   // 104..191, 3 free words after
    orv::freePlotBlock(pm, 2);
    orv::compactPlotMemory(pm);                      // 1, 3, then 45 free words
    ASSERT_EQ(tiling(pm).back().length, -45);
    writeList(pm, 4, std::vector<double>(20, 4));   // 22 words; 23 free left
    // 1 is followed by 3, not by a free block; 60 words do not fit in 23.
    orv::openPlotList(f.pm, f.w, 1, 0, false);
    EXPECT_EQ(f.w.length, 60);
    EXPECT_EQ(f.w.room, 60);
    const double payload[1] = {5};
    EXPECT_EQ(orv::appendPlotElement(f.pm, f.w, 1, -1, -1, payload, 1), 10001);
    ASSERT_EQ(orv::closePlotList(f.pm, f.w), 0);
    EXPECT_EQ(blockData(pm, 1), std::vector<double>(60, 1));
    EXPECT_EQ(blockData(pm, 3), std::vector<double>(86, 3));
    EXPECT_EQ(blockData(pm, 4), std::vector<double>(20, 4));
    tiling(pm);
}

TEST(PlotList, OpenListSurvivesCapacityChangesAndScratchLoans) {
    ListArea f(4000);
    PlotMemory* pm = f.pm;
    writeList(pm, 1, std::vector<double>(300, 1));
    writeList(pm, 2, std::vector<double>(300, 2));
    orv::freePlotBlock(pm, 1);  // a hole at the front: shrinking will compact
    orv::openPlotList(f.pm, f.w, 5, 2, true);
    std::vector<double> expected;
    auto append = [&](double v) {
        const double payload[2] = {v, -v};
        ASSERT_EQ(orv::appendPlotElement(f.pm, f.w, 1, 7, 1, payload, 2), 0);
        expected.insert(expected.end(), {1, 7, 1, 2, v, -v});
    };
    append(1);
    append(2);
    // An instance record added at the end of the area: plot memory shrinks
    // and compacts while the list is open.
    ASSERT_EQ(orv::changePlotMemoryArea(f.pm, f.w, 4000 - 1000), 0);
    EXPECT_EQ(f.w.instance, 5);
    EXPECT_EQ(f.w.subplot, 2);
    append(3);
    // Scratch: the whole lent area is overwritten.
    double* scratch = nullptr;
    int64_t bytes = 0;
    const orv::SuspendedPlotList held = orv::beginPlotScratch(f.pm, f.w, &scratch, &bytes);
    EXPECT_EQ(f.w.instance, -1);
    ASSERT_GT(bytes, 0);
    for (int64_t i = 0; i < bytes / 8; ++i) scratch[i] = -99;
    orv::endPlotScratch(f.pm, f.w, held);
    EXPECT_EQ(f.w.instance, 5);
    EXPECT_EQ(f.w.subplot, 2);
    append(4);
    ASSERT_EQ(orv::changePlotMemoryArea(f.pm, f.w, 4000), 0);
    append(5);
    ASSERT_EQ(orv::closePlotList(f.pm, f.w), 0);
    EXPECT_EQ(blockData(pm, 5), expected);
    EXPECT_EQ(blockData(pm, 2), std::vector<double>(300, 2));
    tiling(pm);
}

// Random sequences of operations checked against a model: a map from id to
// the list's contents.
TEST(PlotList, RandomOperationsKeepTheTilingAndTheLists) {
    std::mt19937_64 rng(20261217);
    for (int round = 0; round < 40; ++round) {
        const int64_t total = 600 + int64_t(rng() % 1400);
        ListArea f(total);
        PlotMemory* pm = f.pm;
        int64_t areaWords = total;
        std::map<int64_t, std::vector<double>> model;
        std::vector<double> open;  // the open list's expected contents
        int64_t openId = -1;
        double counter = 0;
        for (int step = 0; step < 300; ++step) {
            const int op = int(rng() % 8);
            const int64_t id = int64_t(rng() % 6);
            if (op == 0) {  // open (fresh or appending) another list
                if (openId >= 0) {
                    ASSERT_EQ(orv::closePlotList(f.pm, f.w), 0);
                    if (open.empty()) model.erase(openId); else model[openId] = open;
                }
                const bool fresh = rng() % 2 == 0;
                orv::openPlotList(f.pm, f.w, id, int64_t(rng() % 3), fresh);
                openId = id;
                open = fresh ? std::vector<double>{} : model[id];
                if (fresh) model.erase(id);
                ASSERT_EQ(f.w.length, int64_t(open.size()));
                ASSERT_TRUE(std::equal(open.begin(), open.end(), orv::plotWriteData(f.pm, f.w)));
            } else if (op <= 2) {  // append
                if (openId < 0) continue;
                const int64_t n = int64_t(rng() % 12);
                std::vector<double> payload(static_cast<size_t>(n), 0.0);
                for (auto& v : payload) v = ++counter;
                const int rc = orv::appendPlotElement(f.pm, f.w, 3, 1, 2, payload.data(), n);
                const bool fits = f.w.length + n + 4 <= f.w.room;
                if (rc == 0) {
                    open.insert(open.end(), {3, 1, 2, double(n)});
                    open.insert(open.end(), payload.begin(), payload.end());
                } else {
                    ASSERT_EQ(rc, 10001);
                    ASSERT_FALSE(fits);
                }
            } else if (op == 3) {  // close
                if (openId < 0) continue;
                ASSERT_EQ(orv::closePlotList(f.pm, f.w), 0);
                if (open.empty()) model.erase(openId); else model[openId] = open;
                openId = -1;
            } else if (op == 4) {  // free a list that is not open
                if (id == openId) continue;
                orv::freePlotBlock(pm, id);
                model.erase(id);
            } else if (op == 5) {  // capacity change (instance records come and go)
                const int64_t target = total - int64_t(rng() % 4) * 100;
                const int rc = orv::changePlotMemoryArea(f.pm, f.w, target);
                if (rc == 0) areaWords = target; else ASSERT_EQ(rc, 10000);
                ASSERT_EQ(pm->capacity, areaWords - 5);
            } else if (op == 6) {  // scratch loan
                double* scratch = nullptr;
                int64_t bytes = 0;
                const auto held = orv::beginPlotScratch(f.pm, f.w, &scratch, &bytes);
                for (int64_t i = 0; i < bytes / 8; ++i) scratch[i] = -1e9;
                orv::endPlotScratch(f.pm, f.w, held);
            } else {
                if (openId >= 0) continue;
                orv::compactPlotMemory(pm);
            }
            // The open list's data are intact in its region.
            if (openId >= 0) {
                ASSERT_EQ(f.w.instance, openId);
                ASSERT_EQ(f.w.length, int64_t(open.size()));
                ASSERT_LE(f.w.length, f.w.room);
                ASSERT_TRUE(std::equal(open.begin(), open.end(), orv::plotWriteData(f.pm, f.w)));
            } else {
                // Closed: the tiling holds exactly the model's lists.
                const auto blocks = tiling(pm);
                std::map<int64_t, int> seen;
                for (const Block& b : blocks) {
                    if (b.length > 0) ++seen[b.id];
                }
                for (const auto& [k, count] : seen) ASSERT_EQ(count, 1) << "id " << k;
                ASSERT_EQ(seen.size(), model.size());
                for (const auto& [k, data] : model) ASSERT_EQ(blockData(pm, k), data) << "id " << k;
            }
            ASSERT_FALSE(HasFailure()) << "round " << round << " step " << step;
        }
    }
}

}  // namespace
