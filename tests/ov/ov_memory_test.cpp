// The OVMemory block: sizes at creation, growth after overflow codes and
// the repartitioning of the areas, the expansion message, the input
// channel, and instance records and plot lists across changes of the block.

#include <gtest/gtest.h>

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

TEST_F(OVBlock, RefusedGrowthLeavesTheBlockAsItWas) {
    ASSERT_EQ(create(100000), 0);
    zem::EngineContext* ctx = orv::engineOf(host.memory);
    ASSERT_EQ(zem::pushRealScalar(ctx, 7), 0);
    const orv::OVAreaSizes before = areas();
    EXPECT_FALSE(expand(0, 3));  // the host cannot grow
    host.memory->growBlock = nullptr;
    EXPECT_FALSE(orv::expandOVMemory(&host.memory, 3));
    const orv::OVAreaSizes after = areas();
    EXPECT_EQ(std::memcmp(&after, &before, sizeof before), 0);
    EXPECT_EQ(fd2(), "");
    double x = 0;
    EXPECT_EQ(zem::popRealScalar(ctx, &x), 0);
    EXPECT_EQ(x, 7);
}

TEST_F(OVBlock, ExpansionMessages) {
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
