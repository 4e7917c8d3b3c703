// The terminal's block as the runtime's OVMemory: growth through growBlock
// (by half, at most the maximum, refused within 1/16 of it), the engine
// found again after a move, and the one Ctrl+C poll that serves both the
// engine's abort callback and the runtime's abortCheck.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ov/ov_memory.h"
#include "platform/terminal.h"
#include "shell/host/host.h"
#include "shell/session.h"
#include "tests/shell/host_fixture.h"

namespace {

constexpr int64_t kMiB = int64_t(1) << 20;
constexpr int64_t kGiB = int64_t(1) << 30;

class HostMemory : public shell_test::HostFixture {
protected:
    void start(int64_t memMin, int64_t memMax, bool terminal = false) {
        startHost(memMin, memMax, terminal);
    }
};

TEST_F(HostMemory, TheEngineLivesAfterTheHeader) {
    start(32 * kMiB, 64 * kMiB);
    ASSERT_NE(host_.memory, nullptr);
    EXPECT_EQ(host_.ctx, orv::engineOf(host_.memory));
    EXPECT_EQ(reinterpret_cast<char*>(host_.ctx) - reinterpret_cast<char*>(host_.memory),
              orv::kOVHeaderBytes);
    EXPECT_EQ(host_.memory->lineEnd, 1);
    EXPECT_EQ(host_.memory->singleInstance, 0);
    EXPECT_EQ(host_.memory->charsetName, nullptr);
    EXPECT_EQ(host_.ctx->transferOwner(host_.ctx->transferTarget), host_.ctx);
}

TEST_F(HostMemory, GrowBlockByHalfUpToTheMaximum) {
    // size, maximum → the new size, or 0 when refused.
    struct Case {
        int64_t size, memMax, want;
    };
    const Case cases[] = {
        {32 * kMiB, 64 * kMiB, 48 * kMiB},
        {32 * kMiB, 40 * kMiB, 40 * kMiB},            // at most the maximum
        {38 * kMiB, 40 * kMiB, 0},                    // within 1/16 of it
        {40 * kMiB - 2621441, 40 * kMiB, 40 * kMiB},  // just outside 1/16
        {40 * kMiB - 2621440, 40 * kMiB, 0},          // exactly 1/16 below
        // Beyond 2 GiB (the block is only mapped: nothing becomes resident).
        {3 * kGiB, 8 * kGiB, 4608 * kMiB},
        {6 * kGiB, 8 * kGiB, 8 * kGiB},
        {2146435072, 24 * kGiB, 3219652608},
    };
    for (const Case& c : cases) {
        // A fresh block of 32 MiB each time.
        start(32 * kMiB, c.memMax);
        int64_t size = c.size;
        orv::OVMemory* block = host_.memory;
        const int64_t mapped = host_.size;
        const bool grown = orv::growBlock(&block, &size, 0, reinterpret_cast<intptr_t>(&host_));
        EXPECT_EQ(grown, c.want != 0) << c.size << " " << c.memMax;
        if (grown) {
            EXPECT_EQ(size, c.want);
            EXPECT_EQ(host_.size, c.want);
            EXPECT_EQ(block, host_.memory);
            EXPECT_EQ(host_.ctx, orv::engineOf(block));
        } else {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(host_.size, mapped);
        }
    }
}

TEST_F(HostMemory, OverflowGrowsTheBlockAndKeepsTheVariables) {
    start(32 * kMiB, 2146435072);
    EXPECT_EQ(run("a = 5;"), "");
    EXPECT_EQ(run("x = zeros(1, 2e6);"),
              "Data stack overflow 'zeros'\nOV memory expanded to 48.0 MB\n");
    EXPECT_EQ(host_.ctx, orv::engineOf(host_.memory));
    EXPECT_EQ(host_.ctx->transferOwner(host_.ctx->transferTarget), host_.ctx);
    EXPECT_EQ(run("y = zeros(1, 1e5); disp(numel(y) + a == 100005)"), "true\n");
    // Not an overflow: nothing grows.
    const int64_t size = host_.size;
    EXPECT_EQ(run("error('no')"), "no\n");
    EXPECT_EQ(host_.size, size);
}

// The default largest size is three quarters of the physical memory (at
// least the former 2 GiB ceiling); the default first size is the largest.
TEST(HostMemoryDefaults, LargestAndFirstSizes) {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    ASSERT_GT(pages, 0);
    const int64_t threeQuarters = ((int64_t(pages) * pageSize / 4) * 3) & ~int64_t(7);
    EXPECT_EQ(orv::defaultMemMax(), std::max(threeQuarters, int64_t(2146435072)));
    struct Case {
        int64_t memMax, first;
    };
    const Case cases[] = {
        {18 * kGiB, 18 * kGiB},  // a 24 GiB machine
        {64 * kGiB, 64 * kGiB},
        {12 * kGiB, 12 * kGiB},
        {3 * kGiB, 3 * kGiB},
        {2146435072, 2146435072},
        {2146435077, 2146435072},  // whole words
    };
    for (const Case& c : cases) EXPECT_EQ(orv::defaultMemMin(c.memMax), c.first) << c.memMax;
}

// An engine area of 64 MiB or more gives its data stack 1/2, its heap 3/8,
// its descriptor stack 1/32 and code memory the rest; a smaller one has
// the usual 1/8, 3/8, 1/8.
TEST_F(HostMemory, LargeEngineAreasGiveMostToTheDataStackAndTheHeap) {
    auto words = [](int64_t share, int64_t r) { return 8 * ((share * r) / 4096); };
    // The least block whose engine area reaches 64 MiB: U = 178,958,336
    // bytes after the header and 8 bytes (a multiple of 2048), U / 8 * 3 =
    // 67,109,376; 2048 bytes less give 67,108,608.
    const int64_t least = 178958336 + 1584;
    struct Case {
        int64_t size;
        bool large;
    } cases[] = {
        {32 * kMiB, false},
        {least - 2048, false},
        {least, true},
        {1 * kGiB, true},
    };
    for (const Case& c : cases) {
        start(c.size, c.size);
        ASSERT_NE(host_.memory, nullptr) << c.size;
        const int64_t area = orv::splitOVAreas(c.size).engine;
        EXPECT_EQ(area >= orv::kLargeValueEngineArea, c.large) << c.size;
        const int64_t r = area - zem::engineHeaderBytes();
        // The registered tables took the bottom of the data stack.
        const int64_t carved = (reinterpret_cast<char*>(host_.ctx->dataBase) -
                                reinterpret_cast<char*>(host_.ctx) - zem::engineHeaderBytes()) / 8;
        EXPECT_EQ(carved + host_.ctx->dataCapacity, words(c.large ? 32 : 8, r)) << c.size;
        EXPECT_EQ(host_.ctx->heapWords, words(24, r)) << c.size;
        EXPECT_EQ(host_.ctx->descriptorCapacity, words(c.large ? 2 : 8, r)) << c.size;
        EXPECT_EQ(run("x = ones(1, 1000); disp(sum(x))"), "      1000\n") << c.size;
    }
}

// The terminal's block of 1 GiB or more gives the engine 15/16 of the room
// (plot memory 1/32, declarations and name slots 1/256 each, the undo area
// the rest) and inside the engine the data stack and the heap 15/32 each,
// the descriptor stack 1/64; a smaller block, and the graphical program's
// of any size, keep the fractions of creation (the engine's shares as
// before).
TEST_F(HostMemory, TheTerminalsLargeBlocksGiveMostToTheEngine) {
    auto words = [](int64_t share, int64_t r) { return 8 * ((share * r) / 4096); };
    struct Case {
        int64_t size;
        bool terminal;
        bool large;  // the terminal's fractions
    } cases[] = {
        {kGiB - 4096, true, false},
        {kGiB, true, true},
        {3 * kGiB, true, true},
        {kGiB, false, false},
    };
    for (const Case& c : cases) {
        start(c.size, c.size, c.terminal);
        ASSERT_NE(host_.memory, nullptr) << c.size;
        const orv::OVAreaSizes a =
            c.large ? orv::splitOVAreasWithShares(c.size, orv::kTerminalAreaShares)
                    : orv::splitOVAreas(c.size);
        EXPECT_EQ(host_.memory->engineAreaSize, a.engine) << c.size;
        EXPECT_EQ(host_.memory->plotAreaSize, a.plot) << c.size;
        EXPECT_EQ(host_.memory->declAreaSize, a.decl) << c.size;
        EXPECT_EQ(host_.memory->nameAreaSize, a.names) << c.size;
        EXPECT_EQ(host_.memory->undoAreaSize, a.undo) << c.size;
        if (c.large) {
            const int64_t u = (c.size - 1584) / 2048 * 2048;
            EXPECT_EQ(a.engine, u / 16 * 15);
            EXPECT_EQ(a.plot, u / 32);
            EXPECT_EQ(a.decl, u / 256);
            EXPECT_EQ(a.undo, u / 256 * 6);
        }
        const zem::EngineShares shares =
            c.large ? orv::kTerminalEngineShares : orv::kLargeValueShares;
        const int64_t r = a.engine - zem::engineHeaderBytes();
        const int64_t carved = (reinterpret_cast<char*>(host_.ctx->dataBase) -
                                reinterpret_cast<char*>(host_.ctx) - zem::engineHeaderBytes()) / 8;
        EXPECT_EQ(carved + host_.ctx->dataCapacity, words(shares.data, r)) << c.size;
        EXPECT_EQ(host_.ctx->heapWords, words(shares.heap, r)) << c.size;
        EXPECT_EQ(host_.ctx->descriptorCapacity, words(shares.descriptors, r)) << c.size;
        EXPECT_EQ(run("x = ones(1, 1000); disp(sum(x))"), "      1000\n") << c.size;
    }
}

// A block that cannot grow (within 1/16 of its largest size): a command
// whose values do not fit gets the free room of the other areas for its
// next run, on the data stack (for zeros, then for the sum beside it), then
// in the heap (for y beside x), and its fourth run fits. The variables
// stay. A command that the whole block cannot hold moves nothing, and
// neither does an error that is no overflow.
TEST_F(HostMemory, AtItsLargestTheBlockIsRearranged) {
    start(64 * kMiB, 64 * kMiB);
    EXPECT_EQ(run("a = 5;"), "");
    const std::string command = "x = zeros(1, 1e6) + 1; y = x * 2; disp(sum(y) + a)";
    const char* const lacks[] = {"Data stack overflow 'zeros'\nOV memory repartitioned: data stack ",
                                 "Data stack overflow '+'\nOV memory repartitioned: data stack ",
                                 "Variable overflow\nOV memory repartitioned: variable heap "};
    for (const char* lack : lacks) {
        const std::string got = run(command);
        EXPECT_EQ(got.compare(0, std::strlen(lack), lack), 0) << got;
        EXPECT_EQ(got.back(), '\n');
        EXPECT_EQ(host_.ctx, orv::engineOf(host_.memory));
    }
    EXPECT_EQ(run(command), "   2000005\n");
    EXPECT_EQ(host_.size, 64 * kMiB);
    const orv::OVAreaSizes before{host_.memory->engineAreaSize, host_.memory->plotAreaSize,
                                  host_.memory->declAreaSize, host_.memory->nameAreaSize,
                                  host_.memory->undoAreaSize};
    EXPECT_EQ(run("z = zeros(1, 1e8);"), "Data stack overflow 'zeros'\n");
    EXPECT_EQ(run("error('no')"), "no\n");
    EXPECT_EQ(host_.memory->engineAreaSize, before.engine);
    EXPECT_EQ(host_.memory->plotAreaSize, before.plot);
    EXPECT_EQ(run("disp(numel(x) + a)"), "   1000005\n");
}

// Sizes beyond 2 GiB are taken as asked, and the block grows past them.
TEST_F(HostMemory, BlocksBeyondTwoGibibytes) {
    start(3 * kGiB, 6 * kGiB);
    EXPECT_EQ(host_.size, 3 * kGiB);
    EXPECT_EQ(host_.memMax, 6 * kGiB);
    // The engine has 3/8 of the block, its data stack 1/2 of that: about
    // 604 MB, less than these 608 MB, which overflow it without being
    // written.
    EXPECT_EQ(run("x = zeros(1, 7.6e7);"),
              "Data stack overflow 'zeros'\nOV memory expanded to 4608.0 MB\n");
    EXPECT_GT(host_.size, 4600 * kMiB);
    EXPECT_GT(host_.ctx->dataCapacity * 8, 1600 * kMiB);
    EXPECT_EQ(run("y = ones(1, 1e5); disp(sum(y) == 1e5)"), "true\n");
}

// The file library keys its open files by the host, not by a word inside the
// block: a file opened before the block moved is still open after.
TEST_F(HostMemory, OpenFilesSurviveAMoveOfTheBlock) {
    start(32 * kMiB, 2146435072);
    const std::string path = ::testing::TempDir() + "orv_host_memory_file.txt";
    std::remove(path.c_str());
    EXPECT_EQ(run("f = fopen('" + path + "', 'w'); fprintf(f, 'before ');"), "");
    const orv::OVMemory* before = host_.memory;
    EXPECT_EQ(run("x = zeros(1, 2e6);"),
              "Data stack overflow 'zeros'\nOV memory expanded to 48.0 MB\n");
    if (host_.memory == before) GTEST_SKIP() << "the block grew in place";
    EXPECT_EQ(run("fprintf(f, 'after'); fclose(f);"), "");
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char text[64] = {};
    const size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    std::remove(path.c_str());
    EXPECT_EQ(std::string(text, n), "before after");
}

TEST_F(HostMemory, OnePollServesBothAbortReaders) {
    start(32 * kMiB, 64 * kMiB);
    orv::platform::installInterruptHandler();
    orv::beginCommand(&host_);
    EXPECT_FALSE(orv::pollEngineAbort(&host_));
    EXPECT_FALSE(orv::pollRuntimeAbort(&host_));
    // One key press: whichever reader polls first, the other still sees it,
    // each once.
    std::raise(SIGINT);
    EXPECT_TRUE(host_.memory->abortCheck(host_.memory->abortCheckData));
    EXPECT_TRUE(host_.ctx->abortCallback(host_.ctx, host_.ctx->abortData));
    EXPECT_FALSE(host_.memory->abortCheck(host_.memory->abortCheckData));
    EXPECT_FALSE(host_.ctx->abortCallback(host_.ctx, host_.ctx->abortData));
    std::raise(SIGINT);
    EXPECT_TRUE(orv::pollEngineAbort(&host_));
    EXPECT_TRUE(orv::pollRuntimeAbort(&host_));
    // A press pending when a command starts is forgotten.
    std::raise(SIGINT);
    EXPECT_TRUE(orv::pollRuntimeAbort(&host_));
    orv::beginCommand(&host_);
    EXPECT_FALSE(orv::pollEngineAbort(&host_));
}

}  // namespace
