// The OVMemory block: sizes at creation, growth after overflow codes and
// the repartitioning of the areas, the expansion message, the input
// channel, and instance records and plot lists across changes of the block.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "engine/raise.h"
#include "figures/device.h"
#include "ov/instance_records.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "ov/plot_list.h"

namespace {

using orv::OVMemory;

// The host side of a test: the block, its size and the size the next
// growth gives.
struct TestHost {
    OVMemory* memory = nullptr;
    int64_t size = 0;
    int64_t nextSize = 0;  // 0: the growth fails; -1: the size requested
    int64_t requested = -2;  // the request of the last growth
    std::string err;       // what fd 2 received
    std::vector<uint8_t> capture = std::vector<uint8_t>(4096);
    int64_t captured = 0;
};

// Moves the block to a fresh allocation of the next size, as realloc may.
bool growTestBlock(OVMemory** block, int64_t* size, int64_t requested, intptr_t data) {
    TestHost* host = reinterpret_cast<TestHost*>(data);
    host->requested = requested;
    if (host->nextSize == -1) host->nextSize = requested;
    if (host->nextSize <= host->size) return false;
    void* grown = std::malloc(size_t(host->nextSize));
    if (grown == nullptr) return false;
    std::memcpy(grown, *block, size_t(host->size));
    std::memset(*block, 0xA5, size_t(host->size));  // stale copies must not be used
    std::free(*block);
    *block = static_cast<OVMemory*>(grown);
    host->size = host->nextSize;
    *size = host->nextSize;
    return true;
}

class OVBlock : public ::testing::Test {
protected:
    TestHost host;
    void TearDown() override { std::free(host.memory); }

    int create(int64_t size) {
        void* block = std::malloc(size_t(size));
        host.size = size;
        OVMemory* created = nullptr;
        const int rc = orv::createOVMemory(&host.memory, block, size, 0, 0, nullptr, 1);
        created = host.memory;
        if (rc != 0) {
            EXPECT_EQ(created, nullptr);
            std::free(block);
            host.memory = nullptr;
            return rc;
        }
        EXPECT_EQ(created, block);
        host.memory->growBlock = growTestBlock;
        host.memory->growBlockData = reinterpret_cast<intptr_t>(&host);
        captureFd2();
        return 0;
    }
    // fd 2 goes to the engine's capture buffer.
    void captureFd2() {
        zem::EngineContext* ctx = orv::engineOf(host.memory);
        ctx->redirectTarget[1] = 6;
        ctx->captureBuffer.buffer = host.capture.data();
        ctx->captureBuffer.capacity = int64_t(host.capture.size());
        ctx->captureBuffer.count = &host.captured;
    }
    std::string fd2() { return std::string(host.capture.begin(), host.capture.begin() + host.captured); }
    orv::OVAreaSizes areas() {
        OVMemory* m = host.memory;
        return {m->engineAreaSize, m->plotAreaSize, m->declAreaSize, m->nameAreaSize,
                m->undoAreaSize};
    }
    bool expand(int64_t newSize, int code) {
        host.nextSize = newSize;
        const bool grew = orv::expandOVMemory(&host.memory, code);
        captureFd2();  // the capture pointers live in the test, the engine moved
        return grew;
    }
};

TEST_F(OVBlock, SmallestBlocks) {
    // Partitioning registers the 51 standard variable names, 8 + 51 * 32 =
    // 1640 bytes of name slots. The name-slot area is U / 32 bytes, so a
    // block of 46,640 bytes (1,408 bytes, 43 slots) runs out of slots
    // (10003), and the least block that works has U = 26 * 2048:
    // 54,832 bytes. 54,831 bytes give 49 slots.
    struct Case {
        int64_t size;
        int code;
    } cases[] = {{8191, 10004}, {8192, 600},   {46639, 10005},
                 {46640, 10003}, {54831, 10003}, {54832, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(create(c.size), c.code) << c.size;
        if (c.code == 0) {
            EXPECT_EQ(c.size, orv::kOVLeastWorkingBlockBytes);
            const orv::OVAreaSizes a = areas();
            EXPECT_EQ(a.engine, 19968);
            EXPECT_EQ(a.plot, 19968);
            EXPECT_EQ(a.decl, 1664);
            EXPECT_EQ(a.names, 1664);
            EXPECT_EQ(a.undo, 9984);
            const auto* names = reinterpret_cast<const orv::NameAreaHeader*>(orv::nameArea(host.memory));
            EXPECT_EQ(names->capacity, 51);
            EXPECT_EQ(names->count, 51);
        }
    }
    // The areas of the block that used to be the least: too few name slots.
    const orv::OVAreaSizes a = orv::splitOVAreas(46640);
    EXPECT_EQ(a.engine, 16896);
    EXPECT_EQ(a.plot, 16896);
    EXPECT_EQ(a.decl, 1408);
    EXPECT_EQ(a.names, 1408);
    EXPECT_EQ(a.undo, 8448);
}

TEST_F(OVBlock, CreationDefaults) {
    ASSERT_EQ(create(200000), 0);
    OVMemory* m = host.memory;
    zem::EngineContext* ctx = orv::engineOf(m);
    EXPECT_EQ(reinterpret_cast<char*>(ctx), reinterpret_cast<char*>(m) + 1576);
    EXPECT_EQ(orv::engineOfOVMemory(reinterpret_cast<intptr_t>(&host.memory)), ctx);
    EXPECT_EQ(ctx->transferTarget, reinterpret_cast<intptr_t>(&host.memory));
    EXPECT_EQ(ctx->defaultHookData, reinterpret_cast<intptr_t>(&m->handlerContext));
    EXPECT_EQ(m->handlerContext.memory, m);
    EXPECT_EQ(m->handlerContext.instance, -1);
    EXPECT_EQ(ctx->optimizationLevel, 4);
    EXPECT_EQ(m->lineEnd, 1);
    EXPECT_EQ(m->currentInstance, -1);
    EXPECT_EQ(m->plotWriteInstance, -1);
    EXPECT_EQ(m->actionMode, 1);
    EXPECT_EQ(m->interactiveHighlight, 1);
    EXPECT_EQ(m->hoverCursor, 1);
    EXPECT_EQ(m->dragSubplot, -1);
    EXPECT_EQ(m->minIdlePeriod, 0.001);
    EXPECT_EQ(m->inputFd, 1024);
    EXPECT_EQ(ctx->nextFd, 2048);
    // The headless device: no operations, the screen's numbers, y down.
    ASSERT_NE(m->device, nullptr);
    const orv::DeviceOps& ops = *m->device;
    EXPECT_TRUE(ops.clip == nullptr && ops.unclip == nullptr && ops.drawPolyline == nullptr &&
                ops.drawEllipse == nullptr && ops.reserved == nullptr && ops.drawText == nullptr &&
                ops.measureText == nullptr && ops.selectFont == nullptr &&
                ops.drawFrameRect == nullptr && ops.drawImage == nullptr &&
                ops.getDeviceScale == nullptr);
    EXPECT_EQ(ops.unitScaleX, 1.0);
    EXPECT_EQ(ops.unitScaleY, 1.0);
    EXPECT_EQ(ops.textMarginX, 8.0);
    EXPECT_EQ(ops.textMarginY, 8.0);
    EXPECT_EQ(ops.hitTolerance, 20.0);
    EXPECT_EQ(ops.yAxisUp, 0);
    EXPECT_EQ(ops.drawsOwnMarkers, 0);
    EXPECT_EQ(m->deviceContext, 0);
    // Plot memory: one free block over the plot area less its 5 words.
    orv::PlotMemory* pm = orv::plotMemoryOf(m);
    EXPECT_EQ(pm->capacity, m->plotAreaSize / 8 - 5);
    EXPECT_EQ(pm->compacted, 1);
    EXPECT_EQ(orv::plotBlocks(pm)[0], -double(pm->capacity));
    // Name slots and undo buffer headers.
    const auto* names = reinterpret_cast<const orv::NameAreaHeader*>(orv::nameArea(m));
    EXPECT_EQ(names->capacity, (m->nameAreaSize - 8) / 32);
    EXPECT_EQ(names->count, 51);  // the standard variables
    const auto* undo = reinterpret_cast<const int64_t*>(orv::undoArea(m));
    EXPECT_EQ(undo[0], m->undoAreaSize);
    EXPECT_EQ(undo[1], 16);
    // The OV error table is known to the engine.
    EXPECT_EQ(zem::getErrorCode(ctx, "OV:plotOverflow", -1), 10001);
    const zem::ErrorRecord* r = zem::findErrorRecord(ctx, 10047, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->message, "Nonexistent set of variables in the Undo buffer");
    EXPECT_EQ(zem::getErrorCode(ctx, "ZEM:badArg", -1), 108);
}

TEST_F(OVBlock, GrowthAfterAnUndoOverflowGoesToTheUndoArea) {
    ASSERT_EQ(create(100000), 0);
    const orv::OVAreaSizes before = areas();
    ASSERT_TRUE(expand(150000, 10009));
    const orv::OVAreaSizes after = areas();
    EXPECT_EQ(after.engine, before.engine);
    EXPECT_EQ(after.plot, before.plot);
    EXPECT_EQ(after.decl, before.decl);
    EXPECT_EQ(after.names, before.names);
    const int64_t u = (150000 - 1584) / 2048 * 2048;
    EXPECT_EQ(after.undo, u - before.engine - before.plot - before.decl - before.names);
    const auto* undo = reinterpret_cast<const int64_t*>(orv::undoArea(host.memory));
    EXPECT_EQ(undo[0], after.undo);
    EXPECT_EQ(undo[5] + undo[4], after.undo / 8);  // the value area ends the area
    EXPECT_EQ(fd2(), "OV memory expanded to 146 KB\n");
}

TEST_F(OVBlock, GrowthForOtherCodesSplitsAgainWithoutShrinking) {
    ASSERT_EQ(create(100000), 0);
    ASSERT_TRUE(expand(150000, 10009));
    const orv::OVAreaSizes grown = areas();
    // A split of 225,000 bytes would give the undo area less than it has:
    // it keeps its size, the other areas share the rest of the room, and
    // none shrinks.
    host.captured = 0;
    ASSERT_TRUE(expand(225000, 10000));
    const orv::OVAreaSizes mixed = areas();
    const orv::OVAreaSizes share = orv::splitOVAreas(225000);
    EXPECT_LT(share.undo, grown.undo);
    EXPECT_EQ(mixed.undo, grown.undo);
    EXPECT_GE(mixed.engine, grown.engine);
    EXPECT_GE(mixed.plot, grown.plot);
    EXPECT_GE(mixed.decl, grown.decl);
    EXPECT_GE(mixed.names, grown.names);
    const int64_t u = (225000 - 1584) / 2048 * 2048;
    EXPECT_EQ(mixed.engine + mixed.plot + mixed.decl + mixed.names + mixed.undo, u);
    EXPECT_EQ(fd2(), "OV memory expanded to 219 KB\n");
    // 400,000 bytes: every area gets its share of the new split.
    host.captured = 0;
    ASSERT_TRUE(expand(400000, 10003));
    const orv::OVAreaSizes split = orv::splitOVAreas(400000);
    const orv::OVAreaSizes after = areas();
    EXPECT_EQ(std::memcmp(&after, &split, sizeof split), 0);
    EXPECT_GE(after.undo, grown.undo);
    EXPECT_EQ(fd2(), "OV memory expanded to 390 KB\n");
    // The engine got its room: its stacks work at their new places.
    zem::EngineContext* ctx = orv::engineOf(host.memory);
    EXPECT_EQ(zem::pushRealScalar(ctx, 2.5), 0);
    double x = 0;
    EXPECT_EQ(zem::popRealScalar(ctx, &x), 0);
    EXPECT_EQ(x, 2.5);
}

// A plot list that wanted more room than the usual growth by half gives:
// the growth after plot memory overflowed asks for that much more at once,
// and the whole gain goes to plot memory. Any other growth, a smaller
// need, a need too large to count in bytes, asks for the usual growth;
// every growth forgets the need.
TEST_F(OVBlock, GrowthAfterAPlotOverflowTakesWhatTheListWanted) {
    constexpr int64_t kSlack = int64_t(64) << 10;
    struct Case {
        int64_t wanted;  // words noted, 0 none
        int code;
        bool sized;      // the request is current + wanted * 8 + slack
    } cases[] = {
        {3000000, 10001, true},   // 24 MB: more than half of the 4 MB block
        {100, 10001, false},      // less than half: by half
        {3000000, 3, false},      // an engine overflow: by half
        {3000000, 10000, false},
        {INT64_MAX / 8, 10001, false},  // no size in bytes
        {0, 10001, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(create(4 << 20), 0);
        const int64_t current = orv::areaBytes(host.memory) + host.memory->declUsed;
        const int64_t plotBefore = host.memory->plotAreaSize;
        orv::forgetPlotRoomWanted();
        if (c.wanted > 0) {
            orv::notePlotRoomWanted(c.wanted / 2);
            orv::notePlotRoomWanted(c.wanted);  // the largest note counts
            orv::notePlotRoomWanted(c.wanted / 3);
        }
        host.nextSize = c.sized ? -1 : current + current / 2 + 4096;
        EXPECT_TRUE(orv::expandOVMemory(&host.memory, c.code)) << c.wanted << " " << c.code;
        captureFd2();
        if (c.sized) {
            EXPECT_EQ(host.requested, current + c.wanted * 8 + kSlack) << c.wanted;
            EXPECT_GE(host.memory->plotAreaSize - plotBefore, c.wanted * 8) << c.wanted;
            EXPECT_GE(orv::plotMemoryOf(host.memory)->capacity, c.wanted);
        } else {
            EXPECT_EQ(host.requested, 0) << c.wanted << " " << c.code;
        }
        // Forgotten: the next growth asks for the usual growth.
        const int64_t now = orv::areaBytes(host.memory) + host.memory->declUsed;
        host.nextSize = now + now / 2 + 4096;
        EXPECT_TRUE(orv::expandOVMemory(&host.memory, 10001));
        captureFd2();
        EXPECT_EQ(host.requested, 0) << c.wanted << " " << c.code;
        std::free(host.memory);
        host.memory = nullptr;
    }
}

// A host without a growth callback keeps its layout; one whose growth is
// refused gets the free room of the other areas once, and when there is
// none left the block and its areas stay as they were.
TEST_F(OVBlock, RefusedGrowthLeavesTheBlockAsItWas) {
    ASSERT_EQ(create(100000), 0);
    zem::EngineContext* ctx = orv::engineOf(host.memory);
    ASSERT_EQ(zem::pushRealScalar(ctx, 7), 0);
    const orv::OVAreaSizes first = areas();
    host.memory->growBlock = nullptr;
    EXPECT_FALSE(orv::expandOVMemory(&host.memory, 3));
    const orv::OVAreaSizes kept = areas();
    EXPECT_EQ(std::memcmp(&kept, &first, sizeof first), 0);
    EXPECT_EQ(fd2(), "");
    host.memory->growBlock = growTestBlock;
    EXPECT_TRUE(expand(0, 3));  // the host cannot grow: the others give room
    EXPECT_EQ(fd2().compare(0, 36, "OV memory repartitioned: data stack "), 0) << fd2();
    // As much again each time, until the others have none left.
    int steps = 1;
    for (; steps < 20; ++steps) {
        host.captured = 0;
        if (!expand(0, 3)) break;
        EXPECT_EQ(fd2().compare(0, 36, "OV memory repartitioned: data stack "), 0) << fd2();
    }
    EXPECT_LT(steps, 20);
    host.captured = 0;
    const orv::OVAreaSizes before = areas();
    EXPECT_FALSE(expand(0, 3));  // and now there is none
    const orv::OVAreaSizes after = areas();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    EXPECT_EQ(fd2(), "");
    double x = 0;
    EXPECT_EQ(zem::popRealScalar(ctx, &x), 0);
    EXPECT_EQ(x, 7);
}

// The block of a host that cannot grow it (at its largest): after an
// overflow the area that overflowed gets the free room of the others, the
// free room after the used words of the data stack, the heap, the
// descriptor stack, code memory and plot memory, each keeping 16 KiB of
// working room; what every area holds stays readable where it now is. A
// second overflow of the same area finds no room left: the error stays and
// nothing moves.
TEST_F(OVBlock, WithoutGrowthTheOverflowingAreaTakesTheFreeRoomOfTheOthers) {
    constexpr int64_t kBlock = 1 << 20;
    constexpr int64_t kWorking = 16 << 10;
    struct Case {
        int code;
        const char* area;
    } cases[] = {
        {3, "data stack"},        {4, "data stack"},      {5, "variable heap"},
        {1, "descriptor stack"},  {2, "descriptor stack"}, {6, "code memory"},
        {206, "code memory"},     {10001, "plot memory"}, {10000, "plot memory"},
        {10006, "declarations"},  {10003, "name slots"},  {10009, "undo buffer"},
        {10008, "undo buffer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(create(kBlock), 0);
        OVMemory* m = host.memory;
        zem::EngineContext* ctx = orv::engineOf(m);
        orv::forgetRoomNeeds();
        orv::forgetPlotRoomWanted();
        // Something in every area.
        int64_t id = 0;
        ASSERT_EQ(zem::internName(ctx, "kept", -1, 32, &id), 0);
        ASSERT_EQ(zem::pushRealScalar(ctx, 7), 0);
        int64_t variable = 0;
        ASSERT_EQ(zem::allocVariableBlock(ctx, 100, 1, &variable), 0);
        for (int64_t i = 0; i < 100; ++i) ctx->heapBase[variable + i] = 300 + i;
        orv::PlotMemory* pm = orv::plotMemoryOf(m);
        int64_t start = 0, length = 0, room = 0;
        orv::reopenPlotBlock(pm, 5, &start, &length, &room);
        ASSERT_GE(room, 50);
        for (int64_t i = 0; i < 50; ++i) orv::plotBlocks(pm)[start + i] = 0.5 + double(i);
        ASSERT_EQ(orv::closePlotRegion(pm, 5, start, 50), 0);
        int64_t* decl = reinterpret_cast<int64_t*>(orv::declArea(m));
        for (int64_t i = 0; i < 10; ++i) decl[i] = 900 + i;
        m->declUsed = 10;
        const auto* names = reinterpret_cast<const orv::NameAreaHeader*>(orv::nameArea(m));
        ASSERT_EQ(names->count, 51);
        const std::string firstName(orv::nameArea(m) + 8);

        const orv::OVAreaSizes before = areas();
        const zem::EngineAreaSizes engineBefore = zem::engineAreaSizes(ctx);
        const zem::EngineAreaSizes inUse = zem::engineAreasInUse(ctx);
        const int64_t rearrangements = orv::ovMemoryRearrangements();
        // The sizes of the eight places in bytes.
        auto placeSizes = [&](int64_t* out) {
            const orv::OVAreaSizes a = areas();
            const zem::EngineAreaSizes e = zem::engineAreaSizes(ctx);
            const int64_t sizes[8] = {8 * e.dataWords, 8 * e.heapWords, 8 * e.descriptorWords,
                                      2 * e.codeUnits, a.plot, a.decl, a.names, a.undo};
            std::memcpy(out, sizes, sizeof sizes);
        };
        int64_t was[8];
        placeSizes(was);
        (void)engineBefore;
        const int64_t used[5] = {8 * inUse.dataWords, 8 * inUse.heapWords,
                                 8 * inUse.descriptorWords, 2 * inUse.codeUnits,
                                 8 * (5 + 52 + 1)};
        // The first step: the area gets as much again as it has (at least 4
        // KiB), or all the others can give.
        ASSERT_TRUE(expand(0, c.code));
        m = host.memory;
        ASSERT_EQ(reinterpret_cast<char*>(ctx), orv::engineArea(m));  // the block stays
        int64_t now[8];
        placeSizes(now);
        int target = -1;
        for (int r = 0; r < 8; ++r) {
            if (now[r] > was[r]) {
                EXPECT_EQ(target, -1) << "a second area grew: " << r;
                target = r;
            }
        }
        ASSERT_GE(target, 0);
        const int64_t firstGain = now[target] - was[target];
        const int64_t doubling = (std::max<int64_t>(was[target], 4096) + 63) / 64 * 64;
        EXPECT_LE(firstGain, doubling);
        bool drained = true;
        for (int r = 0; r < 5; ++r) {
            if (r != target && now[r] >= used[r] + kWorking + 64) drained = false;
        }
        EXPECT_TRUE(firstGain == doubling || drained) << firstGain << " " << doubling;
        char expected[112];
        orv::formatOVRepartition(c.code, now[target], expected, int64_t(sizeof expected));
        EXPECT_EQ(fd2(), std::string(expected) + "\n");
        EXPECT_EQ(std::string(expected).compare(0, 25 + std::strlen(c.area),
                                                std::string("OV memory repartitioned: ") + c.area),
                  0)
            << expected;
        // Again and again, until the others have nothing left to give.
        int steps = 1;
        for (; steps < 40; ++steps) {
            host.captured = 0;
            if (!expand(0, c.code)) break;
        }
        EXPECT_LT(steps, 40);
        EXPECT_EQ(fd2(), "");
        EXPECT_EQ(orv::ovMemoryRearrangements(), rearrangements + steps);
        m = host.memory;
        const orv::OVAreaSizes after = areas();
        EXPECT_EQ(after.engine + after.plot + after.decl + after.names + after.undo,
                  before.engine + before.plot + before.decl + before.names + before.undo);
        placeSizes(now);
        int64_t given = 0;
        for (int r = 0; r < 8; ++r) {
            if (r == target) continue;
            EXPECT_LE(now[r], was[r]) << r;
            given += was[r] - now[r];
            if (r >= 5) {
                EXPECT_EQ(now[r], was[r]) << r;  // declarations, names, undo give nothing
            } else {
                // All a donor had beyond its used words and working room.
                EXPECT_GE(now[r], std::min(was[r], used[r] + kWorking)) << r;
                EXPECT_LT(now[r], used[r] + kWorking + 64) << r;
            }
        }
        EXPECT_EQ(now[target] - was[target], given);
        EXPECT_GT(given, 100 << 10);

        // Everything is where the header and the context say.
        EXPECT_EQ(zem::findName(ctx, "kept", -1), id);
        double x = 0;
        for (int64_t i = 0; i < 100; ++i) EXPECT_EQ(ctx->heapBase[variable + i], 300 + i);
        pm = orv::plotMemoryOf(m);
        double* data = nullptr;
        ASSERT_TRUE(orv::findPlotBlock(pm, 5, &data, &length));
        EXPECT_EQ(length, 50);
        EXPECT_EQ(data[49], 49.5);
        EXPECT_EQ(pm->capacity, after.plot / 8 - 5);
        decl = reinterpret_cast<int64_t*>(orv::declArea(m));
        EXPECT_EQ(decl[9], 909);
        names = reinterpret_cast<const orv::NameAreaHeader*>(orv::nameArea(m));
        EXPECT_EQ(names->count, 51);
        EXPECT_EQ(names->capacity, (after.names - 8) / 32);
        EXPECT_EQ(std::string(orv::nameArea(m) + 8), firstName);
        const auto* undo = reinterpret_cast<const int64_t*>(orv::undoArea(m));
        EXPECT_EQ(undo[0], after.undo);
        EXPECT_EQ(undo[5] + undo[4], after.undo / 8);
        // The engine works in its new areas.
        int64_t more = 0;
        EXPECT_EQ(zem::allocVariableBlock(ctx, 10, 1, &more), 0);
        EXPECT_EQ(zem::pushRealScalar(ctx, 2.5), 0);
        EXPECT_EQ(zem::popRealScalar(ctx, &x), 0);
        EXPECT_EQ(x, 2.5);

        EXPECT_EQ(zem::popRealScalar(ctx, &x), 0);
        EXPECT_EQ(x, 7);
        std::free(host.memory);
        host.memory = nullptr;
    }
    // Codes that no area's room cures.
    ASSERT_EQ(create(kBlock), 0);
    for (int code : {0, 186, 10002, 10004, 100}) {
        EXPECT_FALSE(expand(0, code)) << code;
    }
    EXPECT_EQ(fd2(), "");
}

// An overflow that told its size gets that, with some slack, not all the
// free room; one that the others cannot cover moves nothing. The room an
// area took is what it is known to need: another area cannot take it back
// (two areas that both need more than the block holds do not pass it back
// and forth) until the needs are forgotten.
TEST_F(OVBlock, WithoutGrowthAToldNeedIsMetOrNothingMoves) {
    ASSERT_EQ(create(1 << 20), 0);
    orv::forgetRoomNeeds();
    orv::forgetPlotRoomWanted();
    zem::EngineContext* ctx = orv::engineOf(host.memory);
    // The heap wants a block of 200,000 bytes: it gets that and 64 KiB.
    const int64_t words = 25000;
    int64_t index = 0;
    ASSERT_EQ(zem::allocVariableBlock(ctx, words, 1, &index), zem::kErrVarOverflow);
    const int64_t heapInUse = zem::engineAreasInUse(ctx).heapWords;
    const int64_t heapNeed = 8 * (heapInUse + words + 1);
    const int64_t plotBefore = host.memory->plotAreaSize;
    ASSERT_TRUE(expand(0, 5));
    EXPECT_GE(ctx->heapWords * 8, heapNeed + (64 << 10));
    EXPECT_LT(ctx->heapWords * 8, heapNeed + (64 << 10) + 64);
    EXPECT_GT(host.memory->plotAreaSize, plotBefore - (300 << 10));  // plot memory kept room
    ASSERT_EQ(zem::allocVariableBlock(ctx, words, 1, &index), 0);
    zem::freeVariableBlock(ctx, index);

    // The data stack wants more than all the others could give: nothing moves.
    host.captured = 0;
    const orv::OVAreaSizes before = areas();
    const int64_t dataBefore = ctx->dataCapacity;
    zem::noteDataRoomWanted(ctx, int64_t(1) << 20);
    EXPECT_FALSE(expand(0, 3));
    EXPECT_EQ(ctx->dataCapacity, dataBefore);
    const orv::OVAreaSizes kept = areas();
    EXPECT_EQ(std::memcmp(&kept, &before, sizeof before), 0);
    EXPECT_EQ(fd2(), "");

    // Without a told size it takes as much again as it has each time, in
    // the end all the others can give, but not what the heap is known to
    // need.
    ASSERT_TRUE(expand(0, 3));
    EXPECT_GE(ctx->dataCapacity, 2 * dataBefore);
    EXPECT_LT(ctx->dataCapacity, 2 * dataBefore + 8);
    for (int k = 0; k < 20 && expand(0, 3); ++k) {
    }
    EXPECT_GT(ctx->dataCapacity * 8, dataBefore * 8 + (300 << 10));
    EXPECT_GE(ctx->heapWords * 8, heapNeed);
    EXPECT_LT(ctx->heapWords * 8, heapNeed + (16 << 10));
    ASSERT_EQ(zem::allocVariableBlock(ctx, words, 1, &index), 0);
    zem::freeVariableBlock(ctx, index);
    // The heap now wants twice as much: only the data stack's room would
    // cover it, which the data stack took as its need. Refused, and granted
    // once the needs are forgotten (a command succeeded).
    ASSERT_EQ(zem::allocVariableBlock(ctx, 2 * words, 1, &index), zem::kErrVarOverflow);
    const int64_t dataTaken = ctx->dataCapacity;
    EXPECT_FALSE(expand(0, 5));
    EXPECT_EQ(ctx->dataCapacity, dataTaken);
    orv::forgetRoomNeeds();
    ASSERT_EQ(zem::allocVariableBlock(ctx, 2 * words, 1, &index), zem::kErrVarOverflow);
    ASSERT_TRUE(expand(0, 5));
    EXPECT_LT(ctx->dataCapacity, dataTaken);
    ASSERT_EQ(zem::allocVariableBlock(ctx, 2 * words, 1, &index), 0);

    // A plot list that wanted more than the block holds: nothing moves.
    orv::forgetRoomNeeds();
    orv::notePlotRoomWanted(int64_t(1) << 24);
    EXPECT_FALSE(expand(0, 10001));
}

// A heap request measured against the heap as it is when the areas are
// rearranged: when what stood in its way is gone by then (the failed
// command's temporaries, a message moved elsewhere) and it fits at the end
// of the heap, the heap gets only the slack (64 KiB), not as much again as
// it has; a request beyond the room of every area still moves nothing.
TEST_F(OVBlock, WithoutGrowthAHeapRequestThatFitsNowGetsOnlyTheSlack) {
    // Sizes in parts of the heap's words h: the block in the way is
    // h * first / 64 + 10 words, the request h * wanted / 64 + 10.
    struct Case {
        int64_t first, wanted;
        bool moves;
    } cases[] = {{32, 42, true}, {1, 63, true}, {16, 80, true}, {48, 100, true},
                 {8, 64 * 64, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        ASSERT_EQ(create(1 << 20), 0);
        host.captured = 0;
        orv::forgetRoomNeeds();
        orv::forgetPlotRoomWanted();
        zem::EngineContext* ctx = orv::engineOf(host.memory);
        const int64_t h = ctx->heapWords;
        const int64_t first = h * c.first / 64 + 10;
        const int64_t wanted = h * c.wanted / 64 + 10;
        int64_t inTheWay = 0, index = 0;
        ASSERT_EQ(zem::allocVariableBlock(ctx, first, 1, &inTheWay), 0);
        ASSERT_EQ(zem::allocVariableBlock(ctx, wanted, 1, &index), zem::kErrVarOverflow);
        zem::freeVariableBlock(ctx, inTheWay);
        ASSERT_EQ(expand(0, 5), c.moves);
        if (!c.moves) {
            EXPECT_EQ(ctx->heapWords, h);
            EXPECT_EQ(fd2(), "");
        } else if (wanted + 2 <= h) {
            EXPECT_EQ(ctx->heapWords, h + (64 << 10) / 8);
        } else {
            // Short of room at the end: that and the slack.
            const int64_t short8 = 8 * (wanted + 2 - h);
            const int64_t slack = std::max<int64_t>(short8 / 8, 64 << 10);
            EXPECT_GE(ctx->heapWords, wanted + 2 + slack / 8);
            EXPECT_LT(ctx->heapWords, wanted + 2 + slack / 8 + 8);
        }
        if (c.moves) {
            ASSERT_EQ(zem::allocVariableBlock(ctx, wanted, 1, &index), 0);
            EXPECT_EQ(index, 1);
        }
        std::free(host.memory);
        host.memory = nullptr;
    }
}

// The terminal's own fractions: 256ths of U for the engine, plot,
// declarations and name slots, the undo area the rest. The fractions of
// creation are 96, 96, 8, 8; shares of 0 or more than 255 together are
// refused.
TEST_F(OVBlock, OtherFractionsOfTheBlock) {
    for (int64_t size : {int64_t(54832), int64_t(100000), int64_t(1) << 20, int64_t(225000),
                         int64_t(1) << 30, int64_t(19327352832)}) {
        const orv::OVAreaSizes a = orv::splitOVAreas(size);
        const orv::OVAreaSizes b = orv::splitOVAreasWithShares(size, orv::kStandardOVShares);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << size;
    }
    const orv::OVAreaShares terminal{240, 8, 1, 1};
    const orv::OVAreaSizes t = orv::splitOVAreasWithShares(int64_t(1) << 30, terminal);
    const int64_t u = ((int64_t(1) << 30) - 1584) / 2048 * 2048;
    EXPECT_EQ(t.engine, u / 256 * 240);
    EXPECT_EQ(t.plot, u / 32);
    EXPECT_EQ(t.decl, u / 256);
    EXPECT_EQ(t.names, u / 256);
    EXPECT_EQ(t.undo, u / 256 * 6);
    void* block = std::malloc(1 << 20);
    OVMemory* m = nullptr;
    const orv::OVAreaShares refused[] = {{0, 8, 1, 1}, {240, 0, 1, 1}, {240, 8, 0, 1},
                                         {240, 8, 1, 0}, {240, 8, 4, 4}};
    for (const orv::OVAreaShares& r : refused) {
        EXPECT_EQ(orv::createOVMemory(&m, block, 1 << 20, 0, 0, nullptr, 1, nullptr, &r), 600);
        EXPECT_EQ(m, nullptr);
    }
    ASSERT_EQ(orv::createOVMemory(&m, block, 1 << 20, 0, 0, nullptr, 1, nullptr, &terminal), 0);
    const orv::OVAreaSizes made = orv::splitOVAreasWithShares(1 << 20, terminal);
    EXPECT_EQ(m->engineAreaSize, made.engine);
    EXPECT_EQ(m->plotAreaSize, made.plot);
    EXPECT_EQ(m->undoAreaSize, made.undo);
    std::free(block);
}

TEST_F(OVBlock, ExpansionMessages) {
    // After a rearrangement without growth: the area and its new size.
    struct Rearranged {
        int code;
        int64_t size;
        const char* text;
    } rearranged[] = {{3, 786432, "OV memory repartitioned: data stack 768 KB"},
                      {5, 50331648, "OV memory repartitioned: variable heap 48.0 MB"},
                      {1, 1048575, "OV memory repartitioned: descriptor stack 1023 KB"},
                      {206, 1048576, "OV memory repartitioned: code memory 1.0 MB"},
                      {10000, 9663676416, "OV memory repartitioned: plot memory 9216.0 MB"},
                      {10006, 2048, "OV memory repartitioned: declarations 2 KB"},
                      {10003, 4096, "OV memory repartitioned: name slots 4 KB"},
                      {10008, 8192, "OV memory repartitioned: undo buffer 8 KB"}};
    char buffer[112];
    for (const Rearranged& c : rearranged) {
        orv::formatOVRepartition(c.code, c.size, buffer, int64_t(sizeof buffer));
        EXPECT_STREQ(buffer, c.text);
    }
    // Cut to the buffer.
    EXPECT_EQ(orv::formatOVRepartition(3, 786432, buffer, 10), 9);
    EXPECT_STREQ(buffer, "OV memory");
    struct Case {
        int64_t size;
        const char* text;
    } cases[] = {{786432, "OV memory expanded to 768 KB"},
                 {50331648, "OV memory expanded to 48.0 MB"},
                 {1048575, "OV memory expanded to 1023 KB"},
                 {1048576, "OV memory expanded to 1.0 MB"}};
    char text[96];
    for (const Case& c : cases) {
        orv::formatOVExpansion(c.size, text, int64_t(sizeof text));
        EXPECT_STREQ(text, c.text);
    }
    // Through a real growth of the block, on fd 2 with a line end.
    ASSERT_EQ(create(524288), 0);
    ASSERT_TRUE(expand(786432, 0));
    EXPECT_EQ(fd2(), "OV memory expanded to 768 KB\n");
    host.captured = 0;
    ASSERT_TRUE(expand(50331648, 5));
    EXPECT_EQ(fd2(), "OV memory expanded to 48.0 MB\n");
}

TEST_F(OVBlock, InstancesAndPlotListsSurviveRepartitioning) {
    ASSERT_EQ(create(400000), 0);
    int64_t ids[3];
    for (int64_t& id : ids) ASSERT_EQ(orv::addInstanceRecord(host.memory, &id), 0);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[2], 2);
    // Mark each record past its id and give each instance a plot list.
    for (int k = 0; k < 3; ++k) {
        char* record = orv::findInstanceRecord(host.memory, ids[k]);
        ASSERT_NE(record, nullptr);
        std::memset(record + 8, 'a' + k, size_t(orv::kOVInstanceBytes - 8));
        orv::openPlotList(host.memory, ids[k], 0, true);
        for (int e = 0; e <= k; ++e) {
            const double payload[3] = {double(k), double(e), 0.5};
            ASSERT_EQ(orv::appendPlotElement(host.memory, 1, e, 1, payload, 3), 0);
        }
        ASSERT_EQ(orv::closePlotList(host.memory), 0);
    }
    // Instance 1's list stays open across the growths.
    orv::openPlotList(host.memory, ids[1], 1, false);
    struct Growth {
        int64_t size;
        int code;
    } growths[] = {{600000, 10001}, {1600000, 10000}, {2400000, 3}, {3600000, 10006}};
    for (const Growth& g : growths) {
        const int code = g.code;
        ASSERT_TRUE(expand(g.size, code)) << code;
        OVMemory* m = host.memory;
        EXPECT_EQ(m->plotWriteInstance, ids[1]);
        EXPECT_EQ(m->plotWriteSubplot, 1);
        EXPECT_EQ(orv::plotMemoryOf(m)->capacity, m->plotAreaSize / 8 - 3 * 4302 - 5) << code;
        for (int k = 0; k < 3; ++k) {
            char* record = orv::findInstanceRecord(m, ids[k]);
            ASSERT_NE(record, nullptr);
            std::string marks(record + 8, record + orv::kOVInstanceBytes);
            EXPECT_EQ(marks, std::string(size_t(orv::kOVInstanceBytes - 8), char('a' + k)));
        }
    }
    const double payload[1] = {9};
    ASSERT_EQ(orv::appendPlotElement(host.memory, 2, 9, 1, payload, 1), 0);
    ASSERT_EQ(orv::closePlotList(host.memory), 0);
    for (int k = 0; k < 3; ++k) {
        double* data = nullptr;
        int64_t n = 0;
        ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(host.memory), ids[k], &data, &n));
        std::vector<double> expected;
        for (int e = 0; e <= k; ++e) expected.insert(expected.end(), {1, double(e), 1, 3, double(k), double(e), 0.5});
        if (k == 1) expected.insert(expected.end(), {2, 9, 1, 1, 9});
        EXPECT_EQ(std::vector<double>(data, data + n), expected) << k;
    }
}

TEST_F(OVBlock, CreatingAndDeletingInstancesKeepsAnOpenList) {
    ASSERT_EQ(create(300000), 0);
    int64_t a = 0, b = 0, c = 0;
    ASSERT_EQ(orv::addInstanceRecord(host.memory, &a), 0);
    ASSERT_EQ(orv::addInstanceRecord(host.memory, &b), 0);
    // b gets a list, a frees a hole before it so that shrinking compacts.
    orv::openPlotList(host.memory, a, 0, true);
    const double big[100] = {};
    ASSERT_EQ(orv::appendPlotElement(host.memory, 1, 1, 1, big, 100), 0);
    ASSERT_EQ(orv::closePlotList(host.memory), 0);
    orv::openPlotList(host.memory, b, 0, true);
    ASSERT_EQ(orv::appendPlotElement(host.memory, 1, 1, 1, big, 50), 0);
    ASSERT_EQ(orv::closePlotList(host.memory), 0);
    freePlotBlock(orv::plotMemoryOf(host.memory), a);

    orv::openPlotList(host.memory, b, 3, false);
    const double one[2] = {4, 5};
    ASSERT_EQ(orv::appendPlotElement(host.memory, 6, 2, 1, one, 2), 0);
    ASSERT_EQ(orv::addInstanceRecord(host.memory, &c), 0);  // typed command creates a figure
    EXPECT_EQ(host.memory->plotWriteInstance, b);
    EXPECT_EQ(host.memory->plotWriteSubplot, 3);
    ASSERT_EQ(orv::appendPlotElement(host.memory, 6, 3, 1, one, 2), 0);
    ASSERT_EQ(orv::removeInstanceRecord(host.memory, a), 0);
    EXPECT_EQ(orv::findInstanceRecord(host.memory, a), nullptr);
    EXPECT_NE(orv::findInstanceRecord(host.memory, c), nullptr);
    EXPECT_EQ(host.memory->plotWriteInstance, b);
    ASSERT_EQ(orv::closePlotList(host.memory), 0);
    double* data = nullptr;
    int64_t n = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(host.memory), b, &data, &n));
    ASSERT_EQ(n, 54 + 12);
    const std::vector<double> tail(data + 54, data + n);
    EXPECT_EQ(tail, (std::vector<double>{6, 2, 1, 2, 4, 5, 6, 3, 1, 2, 4, 5}));
    EXPECT_EQ(orv::removeInstanceRecord(host.memory, 99), 10043);
    EXPECT_EQ(orv::plotMemoryOf(host.memory)->capacity,
              host.memory->plotAreaSize / 8 - 2 * 4302 - 5);
}

TEST_F(OVBlock, InputChannel) {
    ASSERT_EQ(create(100000), 0);
    OVMemory* m = host.memory;
    zem::EngineContext* ctx = orv::engineOf(m);
    static const char kText[] = "line one\nline two";
    m->inputText = kText;
    m->inputLength = int64_t(sizeof kText - 1);
    char buffer[8];
    int64_t count = 0;
    ASSERT_EQ(zem::readFromFd(ctx, m->inputFd, buffer, 5, 0, &count), 0);
    EXPECT_EQ(std::string(buffer, size_t(count)), "line ");
    ASSERT_EQ(zem::readFromFd(ctx, m->inputFd, buffer, 8, 0, &count), 0);
    EXPECT_EQ(std::string(buffer, size_t(count)), "one\nline");
    ASSERT_EQ(zem::readFromFd(ctx, m->inputFd, buffer, 8, 0, &count), 0);
    EXPECT_EQ(std::string(buffer, size_t(count)), " two");
    EXPECT_EQ(m->inputText, nullptr);
    EXPECT_EQ(zem::readFromFd(ctx, m->inputFd, buffer, 8, 0, &count), 306);
    EXPECT_EQ(zem::readFromFd(ctx, m->inputFd + 1, buffer, 8, 0, &count), 302);
}

TEST_F(OVBlock, OverflowCodes) {
    const int yes[] = {1, 2, 3, 4, 5, 6, 186, 206, 10000, 10001, 10003, 10006, 10008, 10009};
    const int no[] = {0, 7, 8, 10, 108, 185, 600, 10002, 10004, 10005, 10007, 10010, -3};
    for (int code : yes) EXPECT_TRUE(orv::isOVOverflowCode(code)) << code;
    for (int code : no) EXPECT_FALSE(orv::isOVOverflowCode(code)) << code;
}

TEST_F(OVBlock, ErrorMessages) {
    EXPECT_STREQ(orv::errorMessage(nullptr, -3), "ZEM error -3");
    EXPECT_STREQ(orv::errorMessage(nullptr, 108), "ZEM error 108");
    EXPECT_STREQ(orv::errorMessage(nullptr, 600), "Initialization error");
    EXPECT_STREQ(orv::errorMessage(nullptr, 10005), "Too small Undo buffer");
    EXPECT_STREQ(orv::errorMessage(nullptr, 10099), "Error 10099");
    ASSERT_EQ(create(100000), 0);
    OVMemory* m = host.memory;
    zem::EngineContext* ctx = orv::engineOf(m);
    ctx->errorLine = 0;
    EXPECT_STREQ(orv::errorMessage(m, 10005), "Too small Undo buffer");
    EXPECT_STREQ(orv::errorMessage(m, 10027), "Bad \"use\" statement");
    ctx->errorLine = 12;
    EXPECT_STREQ(orv::errorMessage(m, 10005), "Too small Undo buffer (line 12)");
    EXPECT_STREQ(orv::errorMessage(m, 10099), "Error 10099 (line 12)");
    ctx->errorLine = 0;
    // A last error message exists and none is pending.
    zem::setErrorMessage(ctx, 10, "Custom failure", -1, 0);
    zem::commitLastError(ctx);
    EXPECT_STREQ(orv::errorMessage(m, 108), "Bad argument");
    EXPECT_STREQ(orv::errorMessage(m, 10), "Custom failure");
    EXPECT_STREQ(orv::errorMessage(m, -5), "Custom failure");
    EXPECT_STREQ(orv::errorMessage(m, 0), "");
    // A pending message is committed and shown.
    zem::setErrorMessage(ctx, 21, "Sizes differ here", -1, 0);
    EXPECT_STREQ(orv::errorMessage(m, 21), "Sizes differ here");
    EXPECT_STREQ(orv::errorMessage(m, 10), "Sizes differ here");
    // Long texts are cut at 251 characters.
    const std::string longText(400, 'x');
    zem::setErrorMessage(ctx, 10, longText.c_str(), -1, 0);
    EXPECT_EQ(std::strlen(orv::errorMessage(m, 10)), 251u);
}

}  // namespace

namespace {

TEST_F(OVBlock, FindstrWarnsAndBehavesAsStrfind) {
    ASSERT_EQ(create(100000), 0);
    zem::EngineContext* ctx = orv::engineOf(host.memory);
    const zem::BuiltinRecord* row = orv::ovRuntimeTable();
    while (row->name[0] != '\0' && std::strcmp(row->name, "findstr") != 0) ++row;
    ASSERT_STREQ(row->name, "findstr");
    EXPECT_EQ(row->minNargin, 2);
    EXPECT_EQ(row->maxNargin, 2);
    EXPECT_EQ(row->maxNargout, 1);
    ASSERT_EQ(zem::pushCString(ctx, -1, "abcbc"), 0);
    ASSERT_EQ(zem::pushCString(ctx, -1, "bc"), 0);
    const auto fn = reinterpret_cast<zem::BuiltinFn>(row->function);
    ASSERT_EQ(fn(ctx, 2, 1, 0), 0);
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(zem::getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im), 0);
    ASSERT_EQ(rows, 1);
    ASSERT_EQ(cols, 2);
    EXPECT_EQ(re[0], 2);
    EXPECT_EQ(re[1], 4);
    EXPECT_EQ(fd2(), "Warning: call to obsolete function findstr, replaced by strfind\n");
}

}  // namespace

namespace {

TEST_F(OVBlock, ClocksFollowTheBlock) {
    ASSERT_EQ(create(100000), 0);
    orv::initTimers(host.memory);
    OVMemory* m = host.memory;
    EXPECT_EQ(m->clockRefs, m->clockReferences);
    EXPECT_EQ(m->clockStride, 8);
    const double t = m->clockCallback(m->clockRefs, 0, 0, m->clockArg);
    EXPECT_GE(t, 0.0);
    EXPECT_LT(t, 60.0);
    ASSERT_TRUE(expand(200000, 0));
    m = host.memory;
    zem::EngineContext* ctx = orv::engineOf(m);
    EXPECT_EQ(m->clockRefs, m->clockReferences);
    EXPECT_EQ(ctx->clockState, reinterpret_cast<uint8_t*>(&m->engineClockReference));
    const double e = ctx->clockCallback(ctx->clockState, 0, 0, ctx->clockData);
    EXPECT_GE(e, 0.0);
    EXPECT_LT(e, 60.0);
}

}  // namespace

#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/interp.h"

namespace {

std::string gOut;
int captureFd1(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t) {
    if (fd != 1) return 302;
    gOut.append(bytes, size_t(count));
    return 0;
}

// Variables and functions of the engine survive every kind of growth, and
// the engine uses the room it was given.
TEST_F(OVBlock, EngineWorksAcrossGrowth) {
    ASSERT_EQ(create(400000), 0);
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeHook("+write", reinterpret_cast<zem::HookFn>(
                                           reinterpret_cast<void (*)()>(&captureFd1)));
    table[0].minNargin = 1;
    table[1] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(orv::engineOf(host.memory), table, 1), 0);
    zem::installCompiler(orv::engineOf(host.memory));
    auto run = [&](const std::string& text) {
        zem::EngineContext* ctx = orv::engineOf(host.memory);
        int rc = zem::runCommandLine(ctx, text.data(), int64_t(text.size()), 0);
        while (rc == 500) rc = zem::runInterpreter(ctx, 0);
        return rc;
    };
    ASSERT_EQ(run("x = [1 2 3]; s = 'abc'; c = {x, s}; twice = @(a) 2 * a;"), 0);
    struct Growth {
        int64_t size;
        int code;
    } growths[] = {{600000, 5}, {900000, 3}, {1350000, 6}, {4000000, 10000}, {6000000, 1}};
    int64_t heapBefore = orv::engineOf(host.memory)->heapWords;
    for (const Growth& g : growths) {
        ASSERT_TRUE(expand(g.size, g.code)) << g.code;
        zem::EngineContext* ctx = orv::engineOf(host.memory);
        if (g.code == 5) {
            EXPECT_GT(ctx->heapWords, heapBefore);
        }
        gOut.clear();
        ASSERT_EQ(run("fprintf('%d\\n', twice(sum(c{1})) + numel(c{2}))"), 0) << g.code;
        EXPECT_EQ(gOut, "15\n") << g.code;
    }
}

}  // namespace
