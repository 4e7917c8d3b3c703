// The profiler's start conditions and its report without data.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compiler/functions.h"
#include "compiler/profiler.h"
#include "engine/engine.h"
#include "engine/errors.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// Drives the profiler through its context: a test defines a function entry, sets a clock and line
// information, starts profiling, and then either feeds statement steps or writes times straight
// into the profile block. Reports are caught in a fixture buffer and compared character by
// character. Start needs both the clock and the line information, and stopping puts function and
// block back to -1, the same state as before any start.
class ProfilerTest : public zem_test::EngineTest {
protected:
    // Captures what is written to fd 1.
    std::string captured() { return std::string(buffer_, size_t(count_)); }
    // The engine writes through pointers to the fixture's own members. The count is not reset
    // here, so a test that prints twice must set count_ to 0 in between.
    void capture() {
        ctx->captureBuffer.buffer = reinterpret_cast<uint8_t*>(buffer_);
        ctx->captureBuffer.capacity = sizeof buffer_;
        ctx->captureBuffer.count = &count_;
        ctx->redirectTarget[0] = 6;
    }
    // Slot i is word i of the profile block and belongs to line firstLine + i. The bits are copied
    // with memcpy because the heap is not an array of doubles. It must be called while profiling
    // is started, since block is -1 otherwise.
    double slot(int64_t i) {
        double x = 0;
        std::memcpy(&x, ctx->heapBase + ctx->profile.block + i, sizeof x);
        return x;
    }
    void setSlot(int64_t i, double x) {
        std::memcpy(ctx->heapBase + ctx->profile.block + i, &x, sizeof x);
    }
    char buffer_[256] = {};
    int64_t count_ = 0;
};

// A constant suits the tests because the profiler treats a reading as time elapsed since the last
// one; with absolute times, two equal readings would charge 0.
double fakeClock(void*, uint8_t, uint8_t, intptr_t) { return 0.25; }

TEST_F(ProfilerTest, StartsWithoutProfile) {
    EXPECT_EQ(ctx->profile.function, -1);
    EXPECT_EQ(ctx->profile.block, -1);
}

TEST_F(ProfilerTest, StartNeedsClockAndLineInformation) {
    int64_t index = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "alpha", -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
    struct Case {
        bool clock;
        uint8_t lineInfo;
        const char* name;
        int code;
    };
    const Case cases[] = {
        {false, 1, "alpha", kErrInit},
        {true, 0, "alpha", kErrInit},
        {true, 1, "nosuch", kErrUndefFun},
    };
    // The context is shared by all cases, so clock and line information are set afresh before each
    // start. A refused start must leave no half-built profile behind.
    for (const Case& c : cases) {
        ctx->clockCallback = c.clock ? fakeClock : nullptr;
        ctx->lineInfo = c.lineInfo;
        EXPECT_EQ(startProfiling(ctx, c.name, int64_t(std::string(c.name).size())),
                  c.code)
            << c.name;
        EXPECT_EQ(ctx->profile.function, -1);
        EXPECT_EQ(ctx->profile.block, -1);
    }
}

TEST_F(ProfilerTest, UnreadableSourceGivesTwoHundredLinesFromLineOne) {
    int64_t index = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "alpha", -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
    ctx->clockCallback = fakeClock;
    ctx->lineInfo = 1;
    ASSERT_EQ(startProfiling(ctx, "alpha", 5), 0);
    EXPECT_EQ(ctx->profile.function, index);
    EXPECT_EQ(ctx->profile.firstLine, 1);
    EXPECT_EQ(ctx->profile.lineCount, 200);
    EXPECT_EQ(ctx->profile.running, 1);
    EXPECT_GT(ctx->profile.block, 0);
    // Statements at lines 3 then 5: the clock's 0.25 s goes to line 3.
    profileStatementStep(ctx, 3);
    profileStatementStep(ctx, 5);
    EXPECT_EQ(slot(2), 0.25);
    EXPECT_EQ(slot(4), 0.0);
    // Paused: the reading is discarded.
    ctx->profile.running = 0;
    profileStatementStep(ctx, 6);
    EXPECT_EQ(slot(4), 0.0);
    stopProfiling(ctx);
    EXPECT_EQ(ctx->profile.function, -1);
    EXPECT_EQ(ctx->profile.block, -1);
}

TEST_F(ProfilerTest, ReportWithoutDataSaysSo) {
    capture();
    // Having no data is not an error: the message is printed and 0 is returned.
    EXPECT_EQ(printProfileReport(ctx, nullptr, 0, 1.0), 0);
    EXPECT_EQ(captured(), "No profile data is available.\n");
}

TEST_F(ProfilerTest, ReportWithoutSourceDropsTrailingZeroLines) {
    int64_t index = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "alpha", -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
    ctx->clockCallback = fakeClock;
    ctx->lineInfo = 1;
    ASSERT_EQ(startProfiling(ctx, "alpha", 5), 0);
    setSlot(0, 0.5);
    setSlot(1, 1.5);
    setSlot(2, 0.0);
    capture();
    const char16_t format[] = u"%4l%9.3t%6.1p%% %s\n";
    // 19 is the number of UTF-16 units in the format without its terminator. "%s" prints nothing,
    // as there is no source text, but the blank before it stays, and an empty line closes the
    // report.
    EXPECT_EQ(printProfileReport(ctx, reinterpret_cast<const uint16_t*>(format), 19, 1.0), 0);
    // 0.5 of 2.0 is 25 %, 1.5 is 75 %; lines from 3 on are zero and dropped.
    EXPECT_EQ(captured(), "   1    0.500  25.0% \n   2    1.500  75.0% \n\n");
    count_ = 0;
    // Without "%s" and with a zero line kept in front: a blank percentage
    // turns the following "%%" into a blank.
    setSlot(0, 0.0);
    const char16_t short_[] = u"%2l:%5.1p%%|\n";
    EXPECT_EQ(printProfileReport(ctx, reinterpret_cast<const uint16_t*>(short_), 13, 1.0), 0);
    EXPECT_EQ(captured(), " 1:      |\n 2:100.0%|\n\n");
    stopProfiling(ctx);
}

TEST_F(ProfilerTest, CountingLinesOfABadIndex) {
    int64_t first = 0;
    int64_t count = 0;
    // A negative index must be refused with an error code before any entry is looked up.
    EXPECT_EQ(countFunctionLines(ctx, -1, &first, &count), kErrUndefFunOrVar);
}

}  // namespace
