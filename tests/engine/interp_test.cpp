// The bytecode interpreter: literals, arithmetic, control flow, abort
// polling, host polling, interrupt debugging, scheduler answers, errors and
// catch, native calls and the opcodes that are not available yet.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "tests/engine/interp_support.h"

namespace {

using zem::Word;
using zem_test::BytecodeAsm;
using zem_test::InterpTest;
using zem_test::to;

// ---------------------------------------------------------------------------
// Natives used by the tests

int gCalls = 0;
int gAnswer = 0;       // what `answer` returns on its first call
// These four keep what answerOnce and addTwo last received, so a test can compare what the
// interpreter passed after the run has ended. countCalls does not write them.
int64_t gSeenNargin = 0;
int64_t gSeenNargout = 0;
int64_t gSeenClassId = 0;
intptr_t gSeenData = 0;

// Neither takes nor pushes a value, so a loop around it can run for any number of passes without
// growing the data stack, and gCalls equals the number of iterations that reached the call.
int countCalls(zem::EngineContext*, int64_t, int64_t, intptr_t) {
    ++gCalls;
    return 0;
}

// Answers gAnswer on its first call, then 0 and pushes 7.
int answerOnce(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    // Counting comes before the check of gAnswer: when the interpreter repeats the instruction,
    // gCalls is already 2 and the call goes on to push 7. With gAnswer left at 0 the first call
    // pushes 7 as well.
    ++gCalls;
    gSeenNargin = nargin;
    gSeenNargout = nargout;
    gSeenData = data;
    gSeenClassId = ctx->currentClassId;
    if (gCalls == 1 && gAnswer != 0) return gAnswer;
    return zem::pushRealScalar(ctx, 7);
}

// Adds its two arguments.
int addTwo(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    gSeenNargin = nargin;
    gSeenNargout = nargout;
    gSeenData = data;
    gSeenClassId = ctx->currentClassId;
    double a = 0, b = 0;
    // The last argument pushed lies at depth 0, so the first one is at depth 1. If either read
    // fails, the error code is returned with both arguments still on the stack.
    if (int rc = zem::getRealScalar(ctx, 1, &a)) return rc;
    if (int rc = zem::getRealScalar(ctx, 0, &b)) return rc;
    // Both numbers are already copied into a and b, so the two arguments can go before the sum is
    // pushed; the call then leaves one value in place of two.
    zem::dropValues(ctx, 0, 2);
    return zem::pushRealScalar(ctx, a + b);
}

// Number of times abortAlways was asked. Tests compare it with 1 or 2 to show at which positive
// answer the run stopped.
int gAbortAsked = 0;
bool abortAlways(zem::EngineContext*, intptr_t) {
    ++gAbortAsked;
    return true;
}

// Adds the native functions above to the engine fixture. A test that uses native() has to call
// registerNatives first, because first_ stays 0 until then and would give indices into the base
// table.
class Interp : public InterpTest {
protected:
    // The counters are globals and outlive a test, so they are cleared after the engine has been
    // set up. gPollsAsked is not among them; the test that uses it clears it itself.
    void SetUp() override {
        InterpTest::SetUp();
        gCalls = 0;
        gAnswer = 0;
        gAbortAsked = 0;
        gSeenNargin = gSeenNargout = gSeenClassId = 0;
        gSeenData = 0;
    }
    // Registers a table of natives: count (0), answerOnce (1), addTwo (2).
    void registerNatives() {
        // Has to be read before the table is registered: nextGlobalIndex sums the records of the
        // tables registered so far, so afterwards it would point behind these natives.
        first_ = nextGlobalIndex(0);
        natives_[0] = zem::makeBuiltin("count", &countCalls, 0, 0, 0, 0, 0);
        // The data word is 0 here, which NativeCallWithoutSubCodePassesDefaultHookData relies on:
        // the function then receives the context's defaultHookData instead.
        natives_[1] = zem::makeBuiltin("answer", &answerOnce, 0, 0, 8, 0, 1);
        // 55 is the data word that the function should see in its last parameter, and the binding
        // -3 enters the class id that is current during the call.
        // NativeCallPassesCountsClassAndDataWord checks both.
        natives_[2] = zem::makeBuiltin("addtwo", &addTwo, 55, 2, 2, 1, 1, -3);
        natives_[3] = zem::tableEnd();
        // A failing assertion leaves this helper but not the test that called it, so such a test
        // would run on without its natives.
        ASSERT_EQ(zem::registerBuiltinTable(ctx, natives_, 0), 0);
    }
    // Turns a position in natives_ into the index over all registered tables, which is what the
    // assembler's native() is given.
    int native(int k) const { return int(first_ + k); }
    // A member rather than a local array, so the records outlive the call of registerNatives. The
    // fourth place is for the end record.
    zem::BuiltinRecord natives_[4];
    int64_t first_ = 0;
};

// ---------------------------------------------------------------------------
// Arithmetic and literals

TEST_F(Interp, PushOnePushTwoPlusLeavesThree) {
    BytecodeAsm a;
    // The stack goes from 1 to 1 2 to 3. retexpr then leaves the host frame entered by run and
    // keeps one result, the default nargout of run.
    a.op("push1").op("pushrealint", {2}).op("plus").op("retexpr");
    EXPECT_EQ(run(a.code()), 0);
    EXPECT_EQ(ctx->frameIndex, 0);  // back in the base frame
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 3.0);
    EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaNone);
    EXPECT_EQ(ctx->interpreterActive, 0);
}

TEST_F(Interp, InfoPushesVersionText) {
    BytecodeAsm a;
    a.op("info").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(topString(), "ZEM 7.5");
}

TEST_F(Interp, ArithmeticOperators) {
    struct Case {
        const char* op;
        double a, b, expected;
    };
    // The operand a is pushed first and is therefore the left one: minus gives 2 - 5 = -3, and
    // ldivide divides the right by the left, 1 / 4 = 0.25. The rem and mod rows differ for -7 and
    // 3 because rem takes the sign of the dividend (-1) and mod that of the divisor (2).
    const Case cases[] = {
        {"minus", 2, 5, -3}, {"times", 3, 4, 12},   {"rdivide", 1, 4, 0.25},
        {"ldivide", 4, 1, 0.25}, {"rem", -7, 3, -1}, {"mod", -7, 3, 2},
        {"power", 2, 10, 1024}, {"realpow", 9, 0.5, 3},
    };
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.real(c.a).real(c.b).op(c.op).op("retexpr");
        ASSERT_EQ(run(a.code()), 0) << c.op;
        EXPECT_EQ(topScalar(), c.expected) << c.op;
        // The result was left in the base frame. Removing it keeps the stack from growing from
        // case to case.
        zem::popValue(ctx);
    }
}

TEST_F(Interp, ComparisonGivesLogical) {
    BytecodeAsm a;
    a.op("pushrealint", {2}).op("pushrealint", {3}).op("lt").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_TRUE(zem::isLogical(ctx, 0));
    uint8_t t = 0;
    EXPECT_EQ(zem::getTruthValue(ctx, 0, &t), 0);
    EXPECT_EQ(t, 1);
}

TEST_F(Interp, LiteralPushes) {
    // One literal and the value it should leave: flags, words and third are compared with the
    // three descriptor words, and firstWord with a word of the value's data. An elementWord of -1
    // means that there is no data word to read, and firstWord is then ignored.
    struct Case {
        std::vector<int16_t> code;
        Word flags, words, third;
        uint64_t firstWord;  // data word 0, or the element word of a typed scalar
        int elementWord;     // index of the compared data word
    };
    // The data is compared as raw 64-bit words, so the expected doubles are turned into their bit
    // patterns by memcpy.
    double d25 = 2.5;
    uint64_t bits25 = 0;
    std::memcpy(&bits25, &d25, 8);
    double m7 = -7;
    uint64_t bitsM7 = 0;
    std::memcpy(&bitsM7, &m7, 8);
    // Lets a table row give just the instruction under test; the closing retexpr is added here for
    // all of them.
    auto code = [](auto build) {
        BytecodeAsm a;
        build(a);
        a.op("retexpr");
        return a.code();
    };
    // Operands wider than the target type keep their low bits: 300 is 0x12C, so pushint8 leaves
    // 0x2C = 44, and 0x1FF becomes 0xFF. A typed scalar takes five data words, the type code, the
    // number of dimensions, two dimensions and the element, so the element is at index 4.
    const Case cases[] = {
        {code([](BytecodeAsm& a) { a.op("pushrealint", {-7}); }), 0, 1, 1, bitsM7, 0},
        {code([](BytecodeAsm& a) { a.real(2.5); }), 0, 1, 1, bits25, 0},
        // typed scalars: code, ndims, dims, element
        {code([](BytecodeAsm& a) { a.op("pushint8", {300}); }), 2, 5, 5, 44, 4},
        {code([](BytecodeAsm& a) { a.op("pushint16", {-2}); }), 2, 5, 5, 0xFFFE, 4},
        {code([](BytecodeAsm& a) { a.op("pushuint8", {0x1FF}); }), 2, 5, 5, 0xFF, 4},
        {code([](BytecodeAsm& a) { a.op("pushuint32", {-1}); }), 2, 5, 5, 0xFFFFFFFFu, 4},
        {code([](BytecodeAsm& a) { a.op("pushint64", {-1}); }), 2, 5, 5, ~uint64_t(0), 4},
        {code([](BytecodeAsm& a) { a.op("pushint32wide", {0x12345678}); }), 2, 5, 5, 0x12345678,
         4},
        {code([](BytecodeAsm& a) { a.op("pushemptya"); }), 0, 0, 0, 0, -1},
        {code([](BytecodeAsm& a) { a.op("pushvoid"); }), 16, 0, 0, 0, -1},
        {code([](BytecodeAsm& a) { a.op("null"); }), 2, 0, 2, 0, -1},
        {code([](BytecodeAsm& a) { a.op("pushkey", {-9}); }), 32, 0, -9, 0, -1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case& c = cases[i];
        ASSERT_EQ(run(c.code), 0) << i;
        const Word* d = zem::descriptorAt(ctx, 0);
        EXPECT_EQ(d[0], c.flags) << i;
        EXPECT_EQ(d[1], c.words) << i;
        EXPECT_EQ(d[2], c.third) << i;
        if (c.elementWord >= 0) {
            uint64_t w = 0;
            std::memcpy(&w, zem::valueData(ctx, 0) + c.elementWord, 8);
            if (c.elementWord == 4) {
                // Only the element's own bytes count.
                const Word* data = zem::valueData(ctx, 0);
                // Data word 0 holds the type code, which gives the element's width in bytes. For
                // width 1 the mask is (1 << 8) - 1 = 0xFF. Width 8 has to skip the mask, since a
                // shift by 64 bits is undefined.
                int64_t width = zem::elementWidth(data[0]);
                if (width < 8) w &= (uint64_t(1) << (8 * width)) - 1;
            }
            EXPECT_EQ(w, c.firstWord) << i;
        }
        zem::popValue(ctx);
    }
}

TEST_F(Interp, StringsAndComplexLiterals) {
    BytecodeAsm a;
    // pushj pushes the imaginary unit, which is read back below as real part 0 and imaginary part
    // 1. The four values are of different kinds, so a wrong order would show up in the reads.
    a.text("abc").wtext(u"xy").op("pushj").op("pushrealint", {3}).op("retexpr");
    ASSERT_EQ(run(a.code(), 4), 0);
    ASSERT_EQ(values(), 4);
    // retexpr keeps the top four values: the first pushed lies deepest.
    EXPECT_EQ(topString(3), "abc");
    EXPECT_EQ(topString(2), "xy");
    double re = -1, im = -1;
    EXPECT_EQ(zem::getComplexScalar(ctx, 1, &re, &im), 0);
    EXPECT_EQ(re, 0);
    EXPECT_EQ(im, 1);
    EXPECT_EQ(topScalar(0), 3);
}

TEST_F(Interp, DispStringWritesToFd1) {
    BytecodeAsm a;
    // The text goes out through the +write hook and lands in output.fd1 without a line end.
    // pushvoid supplies the one value that run asks retexpr to return.
    a.text("hello", "-dispstring").op("pushvoid").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(output.fd1, "hello");
}

TEST_F(Interp, PicknAndRolln) {
    BytecodeAsm a;
    // 1 2 3 -> pickn 3 2 copies 1 2 -> 1 2 3 1 2 -> rolln 5 1 -> 2 3 1 2 1
    a.op("push1").op("pushrealint", {2}).op("pushrealint", {3});
    // The first operand of pickn counts down from the top to the deepest value copied, the second
    // is the number of values. rolln 5 1 takes the deepest of the top five values and puts it on
    // top.
    a.op("pickn", {3, 2}).op("rolln", {5, 1}).op("retexpr");
    ASSERT_EQ(run(a.code(), 5), 0);
    ASSERT_EQ(values(), 5);
    const double expected[] = {2, 3, 1, 2, 1};  // deepest first
    // expected is written from the bottom up while topScalar counts from the top, hence 4 - i:
    // element 0 is compared at depth 4.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(topScalar(4 - i), expected[i]) << i;
}

// ---------------------------------------------------------------------------
// Control flow

TEST_F(Interp, ConditionalJumps) {
    struct Case {
        const char* jump;
        int condition;
        double expected;   // 1 when jumped, 2 when not
        int64_t leftBelow; // values below the result
    };
    // jumpiftrue and jumpiffalse take the condition off in both outcomes. jumpor and jumpand leave
    // it on the stack when they jump and drop it when they go on, so their jumping rows expect one
    // more value below the result.
    const Case cases[] = {
        {"jumpiftrue", 1, 1, 0}, {"jumpiftrue", 0, 2, 0}, {"jumpiffalse", 0, 1, 0},
        {"jumpiffalse", 1, 2, 0}, {"jumpor", 1, 1, 1},    {"jumpor", 0, 2, 0},
        {"jumpand", 0, 1, 1},     {"jumpand", 1, 2, 0},
    };
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.op("pushrealint", {c.condition}).op(c.jump, {to("yes")});
        // The way without a jump ends here with 2, the other at the label with 1, so the top value
        // tells which way was taken.
        a.op("pushrealint", {2}).op("retexpr");
        a.label("yes").op("push1").op("retexpr");
        // Two outputs are requested so that retexpr also keeps a condition left behind by jumpor
        // or jumpand; with one output it would be cut off and could not be counted.
        ASSERT_EQ(run(a.code(), 2), 0) << c.jump;
        EXPECT_EQ(values(), 1 + c.leftBelow) << c.jump << " " << c.condition;
        EXPECT_EQ(topScalar(), c.expected) << c.jump << " " << c.condition;
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Interp, ConditionOfWrongTypeFails) {
    BytecodeAsm a;
    // The jump target is also the next instruction, so both outcomes of the condition lead to the
    // same place and an error can come from the type of the condition alone.
    a.op("pushvoid").op("jumpiftrue", {to("end")}).label("end").op("retexpr");
    int rc = run(a.code());
    EXPECT_EQ(rc, zem::kErrWrongBoolType);
}

TEST_F(Interp, CountedLoopRuns) {
    // x = 0; repeat: x = x + 1 until x == 5, kept on the stack.
    BytecodeAsm a;
    a.op("push0").label("top").op("push1").op("plus");
    // pickn 1 1 copies x for the comparison, and eq and jumpiffalse use up the copy. The loop head
    // is therefore always reached with just x on the stack, which takes the values 0 to 4 there;
    // the pass that makes it 5 falls through.
    a.op("pickn", {1, 1}).op("pushrealint", {5}).op("eq").op("jumpiffalse", {to("top")});
    a.op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(topScalar(), 5);
}

// ---------------------------------------------------------------------------
// Abort polling and host polling

TEST_F(Interp, HostPollingAnswers500OncePerIteration) {
    registerNatives();
    BytecodeAsm a;
    a.label("top").native(native(0), 0, 0).op("jump", {to("top")});
    std::vector<int16_t> code = a.code();
    int64_t at = load(code);
    // The frame is entered once by hand instead of through run, because the calls below have to
    // continue the same frame from the saved position.
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
    startAt(at);
    for (int i = 1; i <= 4; ++i) {
        // With host polling 1 the backward jump gives control back to the host after one
        // iteration. Calling again without startAt picks up the saved position, so gCalls grows by
        // one each time.
        ASSERT_EQ(zem::runInterpreter(ctx, 1), 500) << i;
        EXPECT_EQ(gCalls, i);
        // The position is saved at the loop head, as an offset.
        EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaCode);
        // Code offsets count bytes, while load returns units of two bytes.
        EXPECT_EQ(ctx->codePosition.offset, at * 2);
        EXPECT_EQ(ctx->interpreterActive, 0);
    }
}

// Counts the polls answered by abortNever, as gAbortAsked does for abortAlways.
int gPollsAsked = 0;
bool abortNever(zem::EngineContext*, intptr_t) {
    ++gPollsAsked;
    return false;
}

TEST_F(Interp, HostPollingInSlicesAnswers500EveryFewThousandPasses) {
    registerNatives();
    BytecodeAsm a;
    a.label("top").native(native(0), 0, 0).op("jump", {to("top")});
    std::vector<int16_t> code = a.code();
    int64_t at = load(code);
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
    startAt(at);
    gPollsAsked = 0;
    // A callback that always declines lets the slices run to their full number of polls, which can
    // then be counted.
    ctx->abortCallback = &abortNever;
    // A slice ends at the kSlicePolls-th abort poll, not at the backward
    // jump: each iteration passes the loop head once after the call (and
    // now and then once more at the jump), so a slice holds somewhat fewer
    // iterations than the passes of its polls.
    const int64_t perSlice = zem::kSlicePolls * (zem::kAbortPollPasses + 1);
    // Neither counter is cleared between slices, so the limits below grow with slice: after the
    // third, 3 * kSlicePolls polls must have been asked.
    for (int slice = 1; slice <= 3; ++slice) {
        ASSERT_EQ(zem::runInterpreter(ctx, zem::kHostPollingSlices), 500) << slice;
        EXPECT_EQ(gPollsAsked, slice * zem::kSlicePolls) << slice;
        // A tenth is allowed for the extra passes at the jump, which use up polling passes without
        // another call of the native.
        EXPECT_GE(gCalls, slice * perSlice * 9 / 10) << slice;
        EXPECT_LE(gCalls, slice * perSlice) << slice;
        EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaCode);
        EXPECT_EQ(ctx->interpreterActive, 0);
    }
    ctx->abortCallback = nullptr;
}

TEST_F(Interp, HostPollingInSlicesHaltsAtTheFirstPositivePoll) {
    registerNatives();
    BytecodeAsm a;
    a.label("top").native(native(0), 0, 0).op("jump", {to("top")});
    ctx->abortCallback = &abortAlways;
    // Answer 501 separates a halt from the 500 of a finished slice. The small limit on gCalls
    // below shows that the run did not go on to the end of the slice after the first positive
    // poll.
    EXPECT_EQ(run(a.code(), 0, zem::kHostPollingSlices), 501);
    EXPECT_EQ(gAbortAsked, 1);
    EXPECT_LE(gCalls, zem::kAbortPollPasses + 2);
    EXPECT_EQ(output.fd2, "Execution halted\n");
}

TEST_F(Interp, HostPollingHaltsWhenTheCallbackAnswersTrue) {
    BytecodeAsm a;
    a.label("top").op("donotjump", {0}).op("jump", {to("top")});
    ctx->abortCallback = &abortAlways;
    // In this mode the backward jump would otherwise answer 500. The callback is asked there
    // first, and its positive answer turns the result into 501.
    int rc = run(a.code(), 0, 1);
    EXPECT_EQ(rc, 501);
    EXPECT_EQ(gAbortAsked, 1);
    EXPECT_NE(output.fd2.find("Execution halted"), std::string::npos);
}

TEST_F(Interp, AbortCallbackStopsLoopWithin503Passes) {
    registerNatives();
    BytecodeAsm a;
    a.label("top").native(native(0), 0, 0).op("jump", {to("top")});
    ctx->abortCallback = &abortAlways;
    int rc = run(a.code(), 0, 0);
    EXPECT_EQ(rc, 501);
    EXPECT_EQ(gAbortAsked, 1);
    // One loop-head pass per iteration: the callback is asked at the 503rd.
    EXPECT_GE(gCalls, 400);
    // Together with the lower limit this shows that the callback is not asked in each iteration,
    // yet is reached after a bounded number of them.
    EXPECT_LE(gCalls, 503);
    EXPECT_EQ(output.fd2, "Execution halted\n");
    // A halted run cannot be resumed, so no position is kept, unlike after an answer of 500.
    EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaNone);
}

TEST_F(Interp, AbortReachesLoopOfFastPathInstructionsOnly) {
    // while true, end: donotjump and a backward jump, nothing else.
    BytecodeAsm a;
    // push1 and pop cancel out, so the stack stays level however often the loop runs. There is no
    // native call that could do the polling for it.
    a.label("top").op("donotjump", {0}).op("nop").op("push1").op("pop");
    a.op("jump", {to("top")});
    ctx->abortCallback = &abortAlways;
    // A loop that can never be stopped would hang the test: fail instead.
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers spurious wakeups as well as a run that finished before this thread
        // began to wait. The result is false only if done is still unset after 60 seconds.
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; })) {
            std::fprintf(stderr, "fast-path loop was never aborted\n");
            // The main thread would still be inside the interpreter and could not report a
            // failure, so the whole process is ended from here, without running destructors or
            // exit handlers.
            std::_Exit(1);
        }
    });
    int rc = run(a.code(), 0, 0);
    {
        // Setting done under the mutex keeps the notification from falling between the watchdog's
        // check of the predicate and its going to sleep.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    // The watchdog uses m, cv and done by reference, so it has to end before they go out of scope.
    // Destroying a thread that has not been joined would also terminate the process.
    watchdog.join();
    EXPECT_EQ(rc, 501);
    EXPECT_EQ(gAbortAsked, 1);
    EXPECT_EQ(output.fd2, "Execution halted\n");
}

TEST_F(Interp, AbortIsNotCaughtByTry) {
    registerNatives();
    BytecodeAsm a;
    // The try covers the whole loop. If the abort were caught, the code at the label would push 1
    // and the run would answer 0 instead of 501.
    a.op("setcatch", {to("catch"), 0}).label("top").native(native(0), 0, 0);
    a.op("jump", {to("top")}).label("catch").op("push1").op("retexpr");
    ctx->abortCallback = &abortAlways;
    EXPECT_EQ(run(a.code(), 1, 0), 501);
    // The halt is still recorded as the last error, although no catch receives it.
    EXPECT_EQ(ctx->lastErrorBlock > 0, true);
}

TEST_F(Interp, InterruptDebuggingStopsAtTheSecondPositiveAnswer) {
    registerNatives();
    BytecodeAsm a;
    a.label("top").native(native(0), 0, 0).op("jump", {to("top")});
    ctx->abortCallback = &abortAlways;
    ctx->interruptDebugging = 1;
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
    // Kept for the comparison after the run: stopping for the debugger must leave this frame
    // current, with its resume position stored in it.
    const int64_t frame = ctx->frameIndex;
    startAt(at);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 505);
    // The first positive answer does not end the run; it takes a second full round of polling to
    // get there, which is why at least 900 calls are expected.
    EXPECT_EQ(gAbortAsked, 2);
    EXPECT_GE(gCalls, 900);  // two rounds of polling
    EXPECT_EQ(ctx->frameIndex, frame);
    const Word* f = zem::frameAt(ctx, frame);
    EXPECT_EQ(f[zem::kFrameDebugState], 2);
    EXPECT_EQ(f[zem::kFrameResumeKind], zem::kAreaCode);
    EXPECT_EQ(ctx->errorCode, 505);
    // Stopping for the debugger is not a halt, so no message is written.
    EXPECT_EQ(output.fd2, "");
    // Until the debugger resumes, a new run answers 505 at once.
    const int before = gCalls;
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 505);
    EXPECT_EQ(gCalls, before);
}

TEST_F(Interp, InterruptDebuggingAtAPolledJumpStopsWith505) {
    BytecodeAsm a;
    a.label("top").op("donotjump", {0}).op("jump", {to("top")});
    ctx->abortCallback = &abortAlways;
    ctx->interruptDebugging = 1;
    EXPECT_EQ(run(a.code(), 0, 1), 505);
    EXPECT_EQ(ctx->errorCode, 505);
}

TEST_F(Interp, NestedRunAnswersZeroUnlessSafeCode) {
    // Pretends that a run is already under way. Offset 1234 is no code loaded by this test; the
    // inner call must return before it reads from there.
    ctx->interpreterActive = 1;
    ctx->codePosition.areaKind = zem::kAreaCode;
    ctx->codePosition.offset = 1234;
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(ctx->codePosition.offset, 1234);
    // The flag belongs to the outer run, so the inner call must not clear it on its way out.
    EXPECT_EQ(ctx->interpreterActive, 1);
}

// ---------------------------------------------------------------------------
// Scheduler answers of builtins

TEST_F(Interp, WaitInMainThreadAnswers500AndRetries) {
    registerNatives();
    // The native refuses its first call with this answer. The run then gives 500 with the position
    // still at the call, and the second run repeats the call, which pushes 7.
    gAnswer = zem::kRunWait;
    BytecodeAsm a;
    a.native(native(1), 0, 1).op("retexpr");
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    startAt(at);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 500);
    EXPECT_EQ(ctx->codePosition.offset, at * 2);  // at the opcode again
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(gCalls, 2);
    EXPECT_EQ(topScalar(), 7);
}

TEST_F(Interp, NeedHostAnswers503AndRetries) {
    registerNatives();
    gAnswer = zem::kRunNeedHost;
    BytecodeAsm a;
    a.native(native(1), 0, 1).op("retexpr");
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    startAt(at);
    // Retried in the same way as a wait, but with an answer of its own, so the host can tell that
    // it has something to do before it calls again.
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 503);
    EXPECT_EQ(ctx->codePosition.offset, at * 2);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 7);
}

TEST_F(Interp, SuspendAnswerGoesOnAfterTheInstruction) {
    registerNatives();
    // The host sees 500 here as it does for a wait, but the position has already moved past the
    // call.
    gAnswer = zem::kRunSuspended;
    BytecodeAsm a;
    a.native(native(1), 0, 1).op("push1").op("retexpr");
    ASSERT_EQ(run(a.code(), 2), 500);
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(gCalls, 1);  // not called again
    // The native returned before its push, so the 1 comes from push1, the instruction after the
    // call.
    EXPECT_EQ(topScalar(), 1);
}

// ---------------------------------------------------------------------------
// Native calls

TEST_F(Interp, NativeCallPassesCountsClassAndDataWord) {
    registerNatives();
    BytecodeAsm a;
    // 20 is pushed first and becomes the first argument, at depth 1 when addTwo reads it; the sum
    // is 42.
    a.op("pushrealint", {20}).op("pushrealint", {22}).native(native(2), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(topScalar(), 42);
    EXPECT_EQ(gSeenNargin, 2);
    EXPECT_EQ(gSeenNargout, 1);
    EXPECT_EQ(gSeenData, 55);
    // Second registered table (position 1), binding -3: 128 + 3 + 9.
    EXPECT_EQ(gSeenClassId, 140);
}

TEST_F(Interp, NativeCallWithoutSubCodePassesDefaultHookData) {
    registerNatives();
    // A value unlike any data word in natives_, so that seeing it in the native proves where it
    // came from.
    ctx->defaultHookData = 99;
    BytecodeAsm a;
    a.native(native(1), 0, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(gSeenData, 99);
}

TEST_F(Interp, NativeCallRefusals) {
    // Static, so the records stay valid after the test body has returned.
    static zem::BuiltinRecord table[5];
    const int64_t first = nextGlobalIndex(0);
    // Markers are records too and take up an index: okay is at first + 1 and method at first + 3.
    // A marker governs the records after it, so okay is allowed in a sandbox and method is not.
    table[0] = zem::makeMarker("!safe");
    table[1] = zem::makeBuiltin("okay", &answerOnce, 0, 0, 0, 0, 1);
    table[2] = zem::makeMarker("@unsafe");
    table[3] = zem::makeBuiltin("method", &answerOnce, 0, 0, 0, 0, 1, 4);
    table[4] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    struct Case {
        int64_t index;
        int sandbox;
        int expected;
    };
    const Case cases[] = {
        {first + 1, 1, 0},                   // allowed section
        {first + 3, 1, zem::kErrSecViolation},  // after "@"
        {first + 3, 0, zem::kErrWrongType47},   // a method of a builtin class
        {first + 0, 1, zem::kErrSecViolation},  // the table's first record
        {first + 10, 0, zem::kErrNotSupported}, // beyond the tables
    };
    for (const Case& c : cases) {
        BytecodeAsm a;
        a.native(c.index, 0, 1).op("retexpr");
        int64_t at = load(a.code());
        ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
        // The sandbox flag is a word of the frame, so it can be set only after enterFunction and
        // must be in place before the run. This is why the test does not use run.
        zem::currentFrame(ctx)[zem::kFrameSandbox] = c.sandbox;
        startAt(at);
        EXPECT_EQ(zem::runInterpreter(ctx, 0), c.expected) << c.index;
        // A refused call leaves its frame in place. Frames go first and values second, because
        // values() counts relative to the current frame.
        zem::unwindFrames(ctx, 0);
        zem::dropValues(ctx, 0, values());
    }
}

// ---------------------------------------------------------------------------
// Errors and catch

TEST_F(Interp, ErrorCaughtInTheSameFrame) {
    BytecodeAsm a;
    // The second operand of setcatch is the number of values to keep when an error is caught. With
    // 0 the stack is emptied, so 42 is alone on it at the end.
    a.op("setcatch", {to("catch"), 0});
    a.op("push1").op("null").op("plus");  // wrong types
    a.op("pushrealint", {2}).op("retexpr");
    a.label("catch").op("pushrealint", {42}).op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(values(), 1);  // the operands of plus are dropped
    EXPECT_EQ(topScalar(), 42);
    EXPECT_EQ(output.fd2, "");
    char text[64];
    int64_t length = 0;
    zem::getErrorMessageText(ctx, 47, 0, text, sizeof text, &length);
    EXPECT_STREQ(text, "Wrong type");
}

TEST_F(Interp, CatchKeepsTheValuesOfEnclosingLoops) {
    BytecodeAsm a;
    a.op("pushrealint", {9});  // a value of an enclosing construct
    a.op("setcatch", {to("catch"), 1});
    a.op("push1").op("push1").op("null").op("plus");
    a.label("catch").op("retexpr");
    // Two outputs are requested although one is expected: setcatch keeps just the 9, and an
    // operand of the failed plus that had survived would be returned too and counted.
    ASSERT_EQ(run(a.code(), 2), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 9);
}

TEST_F(Interp, UncaughtErrorIsReportedWithItsOpcode) {
    BytecodeAsm a;
    a.op("push1").op("null").op("plus").op("retexpr");
    // Nothing catches the error, so its code becomes the answer of the run, and the message names
    // the operator that failed.
    EXPECT_EQ(run(a.code()), 47);
    EXPECT_EQ(output.fd2, "Wrong type '+'\n");
    EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaNone);
    EXPECT_EQ(ctx->errorCode, 47);
    // The frames of the failing code stay for the host to unwind.
    EXPECT_GT(ctx->frameIndex, 0);
}

TEST_F(Interp, AssertFalseGives401) {
    BytecodeAsm a;
    a.op("push0").op("assert", {1}).op("retexpr");
    EXPECT_EQ(run(a.code()), 401);
    // rfind with position 0 can match at the start only, so this tests for a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(output.fd2.rfind("Assertion is false", 0), 0u);
}

TEST_F(Interp, AssertTrueDropsItsArguments) {
    BytecodeAsm a;
    // The operand of assert counts its arguments, here the condition 1 and the message. Both go
    // when the condition holds, which uncovers the 5.
    a.op("pushrealint", {5}).op("push1").text("msg").op("assert", {2}).op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 5);
}

TEST_F(Interp, UnavailableOpcodes) {
    struct Case {
        std::vector<int16_t> code;
        int expected;
    };
    // The rows are raw code units, an opcode followed by its operands, with push1 ahead where a
    // value is put on the stack first.
    const Case cases[] = {
        {{-5}, zem::kErrNotSupported},
        {{zem::kOpCalllocal, 0, 0, 0}, zem::kErrNotSupported},
        {{zem::kOpPush1, zem::kOpExtractlistel, 1, 1}, zem::kErrWrongType47},
        {{zem::kOpPush1, zem::kOpMakevec, 2}, zem::kErrIllegal},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> code = c.code;
        code.push_back(zem::kOpRetexpr);
        EXPECT_EQ(run(code), c.expected) << c.code[0];
        // These runs end in an error and leave frames, values and a message behind. All three are
        // cleared so that the next row starts afresh.
        zem::unwindFrames(ctx, 0);
        zem::dropValues(ctx, 0, values());
        output.fd2.clear();
    }
}

TEST_F(Interp, AbortOpcodeEndsTheRunAndKeepsFrames) {
    BytecodeAsm a;
    // The second push1 is never reached: the count of one value below belongs to the first. The
    // answer is 0, so the host cannot tell this end from a normal one by the answer alone.
    a.op("push1").op("abort").op("push1").op("retexpr");
    EXPECT_EQ(run(a.code()), 0);
    EXPECT_GT(ctx->frameIndex, 0);
    EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaNone);
    EXPECT_EQ(zem::getFrameValueCount(ctx), 1);
}

TEST_F(Interp, StmtinfoRecordsFunctionAndLine) {
    BytecodeAsm a;
    // Ends with abort because retexpr would leave the frame, and the two words read below belong
    // to it.
    a.op("stmtinfo", {3, 17}).op("push1").op("abort");
    EXPECT_EQ(run(a.code()), 0);
    const Word* f = zem::currentFrame(ctx);
    EXPECT_EQ(f[zem::kFrameFunctionIndex], 3);
    EXPECT_EQ(f[zem::kFrameLine], 17);
}

TEST_F(Interp, StmtinfoStopsInAFrameAskedToStop) {
    BytecodeAsm a;
    a.op("stmtinfo", {3, 17}).op("push1").op("retexpr");
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    // Set before the run, so the first stmtinfo finds the request. It answers 505 before push1 is
    // carried out.
    zem::currentFrame(ctx)[zem::kFrameDebugState] = 2;
    startAt(at);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 505);
    const Word* f = zem::currentFrame(ctx);
    EXPECT_EQ(f[zem::kFrameResumeKind], zem::kAreaCode);
    // stmtinfo takes three units, the opcode and two operands, so the run resumes at unit at + 3,
    // doubled to give bytes.
    EXPECT_EQ(f[zem::kFrameResumeOffset], (at + 3) * 2);
    EXPECT_EQ(ctx->codePosition.offset, (at + 3) * 2);
}

// ---------------------------------------------------------------------------
// Variables, calls and code areas

TEST_F(Interp, Var2structCollectsTheSetVariables) {
    // A function frame with a, b (unset) and c; var2struct runs in a frame
    // without slots entered from it.
    std::vector<int16_t> h = function(0, {"a", "b", "c"}, {}, 0, {});
    int64_t at = load(h);
    // Passing the header gives the frame its three named slots. The header is followed by no code,
    // as the frame serves just to hold the variables.
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, codeAt(at), 0, 0, 0, 0, 0, 0, 0), 0);
    zem::pushRealScalar(ctx, 1);
    ASSERT_EQ(zem::setVariable(ctx, 0), 0);
    zem::pushRealScalar(ctx, 3);
    // Slot 1, which is b, is left out on purpose, so the struct should get two fields and not
    // three.
    ASSERT_EQ(zem::setVariable(ctx, 2), 0);
    BytecodeAsm a;
    a.op("var2struct").op("retexpr");
    // run enters a second frame without a header on top of the function frame. As it has no slots
    // of its own, the variables must come from the frame below.
    ASSERT_EQ(run(a.code()), 0);
    ASSERT_TRUE(zem::isStruct(ctx, 0));
    int64_t fields = 0;
    ASSERT_EQ(zem::getListDims(ctx, 0, 's', nullptr, nullptr, nullptr, &fields, nullptr), 0);
    EXPECT_EQ(fields, 2);
    // Pushes the value of the field, which topScalar then reads. Interning the name again gives
    // the id under which the field is stored.
    ASSERT_EQ(zem::getStructField(ctx, 0, intern("c")), 0);
    EXPECT_EQ(topScalar(), 3);
}

TEST_F(Interp, VariablesThroughTheirOpcodes) {
    BytecodeAsm a;
    // x becomes 4, inc makes it 5, and getvar pushes it. Slot 1 is y, which was never set, so
    // isdefined pushes false on top of the 5.
    a.op("pushrealint", {4}).op("setvar", {0}).op("inc", {0}).op("getvar", {0});
    a.op("isdefined", {1}).op("retexpr");
    std::vector<int16_t> f = function(0, {"x", "y"}, {}, 2, a.code());
    int64_t at = load(f);
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, codeAt(at), 0, 0, 2, 0, 0, 0, 0), 0);
    // Execution starts behind the header. function() writes 5 units and then 16 for each name, so
    // with two names and no inputs the code begins 37 units after at.
    startAt(at + zem::codeHeaderUnits(codeAt(at)));
    ASSERT_EQ(zem::runInterpreter(ctx, 0), 0);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(topScalar(1), 5);
    uint8_t t = 1;
    EXPECT_EQ(zem::getTruthValue(ctx, 0, &t), 0);
    EXPECT_EQ(t, 0);
    // Once the frame has been left, its variables must not hold any heap space.
    EXPECT_EQ(zem::getUsedHeapWords(ctx), 0);
}

TEST_F(Interp, UndefinedVariableIsReportedByName) {
    BytecodeAsm a;
    // Slots count from 0, so operand 1 is the second name of the header, count, which the message
    // has to show.
    a.op("getvar", {1}).op("retexpr");
    std::vector<int16_t> f = function(0, {"x", "count"}, {}, 1, a.code());
    int64_t at = load(f);
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, codeAt(at), 0, 0, 1, 0, 0, 0, 0), 0);
    startAt(at + zem::codeHeaderUnits(codeAt(at)));
    EXPECT_EQ(zem::runInterpreter(ctx, 0), zem::kErrUndefVar);
    EXPECT_EQ(output.fd2.rfind("Undefined variable 'count'", 0), 0u) << output.fd2;
}

TEST_F(Interp, GlobalInASandboxIsRefused) {
    BytecodeAsm a;
    a.op("global", {0, 0}).op("retexpr");
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
    // Set between entering the frame and starting the code, so that the global instruction already
    // runs in a sandboxed frame.
    zem::currentFrame(ctx)[zem::kFrameSandbox] = 1;
    startAt(at);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), zem::kErrSecViolationGlobal);
}

TEST_F(Interp, NarginAndNargoutOfTheFrame) {
    BytecodeAsm a;
    a.op("nargin", {0}).op("nargout", {0}).op("retexpr");
    // The arguments after the code are nargout 2, host polling 0 and nargin 0. nargin is pushed
    // first and therefore lies below nargout.
    ASSERT_EQ(run(a.code(), 2, 0, 0), 0);
    EXPECT_EQ(topScalar(1), 0);
    EXPECT_EQ(topScalar(0), 2);
}

TEST_F(Interp, CallWithNameOperandZeroRepeatsTheLastName) {
    registerNatives();
    BytecodeAsm a;
    // The call instruction carries the name's id as an operand, not its text, so the name has to
    // be interned before the code is assembled.
    const int name = int(intern("addtwo"));
    a.op("push1").op("push1").op("-call", {name, 2, 1});
    // The first call gives 1 + 1 = 2. Name operand 0 then repeats addtwo with that 2 and the 3,
    // which gives 5.
    a.op("pushrealint", {3}).op("-call", {0, 2, 1}).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    EXPECT_EQ(topScalar(), 5);
}

TEST_F(Interp, CallWithNameOperandZeroFirstIsIllegal) {
    BytecodeAsm a;
    // No earlier call has set a name that the 0 could stand for.
    a.op("-call", {0, 0, 1}).op("retexpr");
    EXPECT_EQ(run(a.code()), zem::kErrIllegal);
}

TEST_F(Interp, FevalOfABuiltinRunsCodeOnTheDataStack) {
    registerNatives();
    BytecodeAsm a;
    // The count 3 includes the function name below the two arguments, so addtwo itself gets 2 and
    // 5.
    a.text("addtwo").op("pushrealint", {2}).op("pushrealint", {5}).op("feval", {3, 1});
    a.op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    // One value left shows that the name and both arguments were used up.
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 7);
}

TEST_F(Interp, FevalFreeListArgsExpandsValueSequences) {
    registerNatives();
    BytecodeAsm a;
    // addtwo applied to the two values of a sequence, the function on top.
    a.op("push1").op("pushrealint", {8}).op("makelist", {2});
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    startAt(at);
    // Build the sequence by hand: a list turned into kind 4.
    zem::pushRealScalar(ctx, 1);
    zem::pushRealScalar(ctx, 8);
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    // The third descriptor word holds the kind of a list. Overwriting it makes a value sequence of
    // the packed list without touching its two elements.
    zem::descriptorAt(ctx, 0)[2] = zem::kListSequence;
    ASSERT_EQ(zem::pushCString(ctx, -1, "addtwo"), 0);
    BytecodeAsm b;
    // The operand 2 counts the values on the stack, the sequence and the function name. The
    // sequence is spread into 1 and 8 for the call, hence 9.
    b.op("fevalfreelistargs", {2, 1}).op("retexpr");
    int64_t bt = load(b.code());
    startAt(bt);
    ASSERT_EQ(zem::runInterpreter(ctx, 0), 0) << output.fd2;
    EXPECT_EQ(topScalar(), 9);
}

TEST_F(Interp, HorzcatExpandsValueSequences) {
    BytecodeAsm a;
    // The operand counts two values, the sequence pushed by hand below and the 1 pushed here. The
    // sequence is spread in place, so the row gets three elements, 2 3 1.
    a.op("push1").op("horzcat", {2}).op("retexpr");
    int64_t at = load(a.code());
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::pushRealScalar(ctx, 2);
    zem::pushRealScalar(ctx, 3);
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    zem::descriptorAt(ctx, 0)[2] = zem::kListSequence;
    startAt(at);
    ASSERT_EQ(zem::runInterpreter(ctx, 0), 0) << output.fd2;
    EXPECT_EQ(doubles(0), (std::vector<double>{2, 3, 1}));
}

TEST_F(Interp, StaticCodeArea) {
    static const int16_t code[] = {zem::kOpPushrealint, 12, zem::kOpRetexpr};
    zem::setStaticCodeArea(code);
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    // startAt selects code memory, so the area and the offset are set directly here. Offset 0 is
    // the start of the array.
    ctx->codePosition.areaKind = zem::kAreaStatic;
    ctx->codePosition.offset = 0;
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 12);
    // The area is set without a context and so is not tied to this test's engine. It is cleared so
    // that later tests do not find the array.
    zem::setStaticCodeArea(nullptr);
}

TEST_F(Interp, ErrorAndLasterrOpcodes) {
    BytecodeAsm a;
    // error gets the identifier alone; its message text comes from the registered error table. The
    // error jumps to the label, where lasterr pushes the identifier and then the message on top.
    a.op("setcatch", {to("catch"), 0}).text("ZEM:badArg").op("error", {1});
    a.label("catch").op("lasterr", {2}).op("retexpr");
    ASSERT_EQ(run(a.code(), 2), 0) << output.fd2;
    EXPECT_EQ(topString(0), "Bad argument");
    EXPECT_EQ(topString(1), "ZEM:badArg");
}

TEST_F(Interp, WarningWritesAndGoesOn) {
    BytecodeAsm a;
    // Unlike error, warning returns to the code after writing its line to fd 2, so push1 still
    // runs and the answer is 0.
    a.text("careful").op("warning", {1}).op("push1").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(output.fd2, "careful\n");
    EXPECT_EQ(topScalar(), 1);
}

TEST_F(Interp, SetcatchWithNoTargetClearsTheTry) {
    BytecodeAsm a;
    // A target of 0 removes the handler set just before. If that were still in force, the failing
    // plus would lead to the label and the run would answer 0 instead of 47.
    a.op("setcatch", {to("catch"), 0}).op("setcatch", {0, 0});
    a.op("push1").op("null").op("plus").op("retexpr");
    a.label("catch").op("push0").op("retexpr");
    EXPECT_EQ(run(a.code()), 47);
}

}  // namespace
