// Cooperative interpreter threads and semaphores: creation and its options,
// the credit scheduler, time slices in the interpreter, sleeping, killing,
// and the semaphore builtins.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "engine/options.h"
#include "engine/threads.h"
#include "engine/transfer.h"
#include "tests/engine/interp_support.h"

namespace {

using zem::Word;
using zem_test::BytecodeAsm;
using zem_test::InterpTest;
using zem_test::to;

// Each call records its argument; answers true while that argument has
// been seen fewer than gLimit times.
std::vector<int> gMarks;
// The comparison is made after the current call has been recorded, so with 6 the sixth mark of a
// value sees seen == 6 and answers false. A spin thread therefore leaves exactly six marks, which
// the expected sequences below count on.
int gLimit = 6;
// Takes its argument off the stack and hands a failed pop back as the builtin's error code;
// otherwise the loop condition for spin is left as the one result.
int mark(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    double k = 0;
    if (int rc = zem::popRealScalar(ctx, &k)) return rc;
    gMarks.push_back(int(k));
    int seen = 0;
    for (int m : gMarks) seen += m == int(k) ? 1 : 0;
    return zem::pushLogicalScalar(ctx, seen < gLimit ? 1 : 0);
}

// A host clock whose every reading is gStep seconds.
double gStep = 0.02;
// The state pointer is ignored, so time does not advance by itself. A test moves it on by
// assigning gStep, and the interpreter tests treat one reading as the time one instruction took.
double fakeClock(void*, uint8_t, uint8_t, intptr_t) { return gStep; }

// Fixture that gives each test an engine with the thread builtins, the native mark and the
// compiled function spin. Tests either call the C++ builtins directly on the value stack or
// assemble code that calls them by global index.
class Threads : public InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // These globals outlive a test. Without the reset, marks from an earlier test would bring
        // spin to its limit too early, and a changed gStep would alter the time slices.
        gMarks.clear();
        gLimit = 6;
        gStep = 0.02;
        // Has to be read before the table is registered, because it is the index the next
        // registered row will receive.
        first_ = nextGlobalIndex(0);
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::threadBuiltinTable(), 0), 0);
        // Read between the two registrations for the same reason. The table with mark has no
        // library marker in front, so this index is used as it is, without the + 1 that builtin()
        // adds.
        markIndex_ = nextGlobalIndex(0);
        natives_[0] = zem::makeBuiltin("mark", &mark, 0, 1, 1, 0, 1);
        natives_[1] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, natives_, 0), 0);
        // spin(k): marks k until mark answers false, then returns.
        BytecodeAsm a;
        // One pass is exactly three instructions: load k, call mark, jump back. The slice tests
        // compute their mark order from this length, so an added instruction here changes their
        // expected results.
        a.label("top").op("getvar", {0}).native(markIndex_, 1, 1).op("jumpiftrue", {to("top")});
        a.op("ret");
        defineCompiled("spin", function(0, {"k"}, {0}, 0, a.code()));
    }
    // Global index of a builtin of the thread table, by its row after the
    // library marker.
    int64_t builtin(int row) const { return first_ + 1 + row; }
    // An ASSERT in a helper leaves the helper, not the test that called it; the failure is
    // recorded and the test goes on.
    void pushText(const char* s) { ASSERT_EQ(zem::pushCString(ctx, -1, s), 0); }
    void pushMarker(const char* name) { ASSERT_EQ(zem::pushNamedArgMarker(ctx, intern(name)), 0); }
    // Creates a thread running spin(k) with the default settings.
    int64_t newThread(double k) {
        // The function comes first and its arguments above it, so the 2 passed to threadnew counts
        // both. EXPECT is used because gtest's ASSERT macros need a function returning void.
        pushText("spin");
        EXPECT_EQ(zem::pushRealScalar(ctx, k), 0);
        EXPECT_EQ(zem::threadnewBuiltin(ctx, 2, 1, 0), 0);
        double id = 0;
        EXPECT_EQ(zem::popRealScalar(ctx, &id), 0);
        return int64_t(id);
    }
    // Thread indices are word offsets from heapBase, with 0 standing for no such thread. The
    // pointer is good just as long as the heap stays where it is, so tests look the record up
    // again after calls that may change it.
    zem::ThreadRecord* record(int64_t id) {
        int64_t index = zem::findThreadById(ctx, id);
        EXPECT_NE(index, 0);
        return reinterpret_cast<zem::ThreadRecord*>(ctx->heapBase + index);
    }
    // Tests that create their threads through run() call this afterwards, so the creating code is
    // not cut by a time slice. The stride matches the 8 bytes of state held in clockStates_.
    void installClock() {
        clockStates_.assign(8, 0);
        ctx->clockCallback = &fakeClock;
        ctx->clockState = clockStates_.data();
        ctx->clockStride = 8;
    }
    int64_t first_ = 0;
    int64_t markIndex_ = 0;
    zem::BuiltinRecord natives_[2];
    std::vector<uint8_t> clockStates_;
};

// ---------------------------------------------------------------------------
// Creation

TEST_F(Threads, NewThreadHasDefaultsAndRunnableCode) {
    // Both baselines are taken before the first thread exists, so the final comparison covers the
    // records and stacks of both threads.
    const int64_t used = zem::getUsedHeapWords(ctx);
    const int64_t values = this->values();
    int64_t id = newThread(1);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(this->values(), values);  // function and argument taken off
    zem::ThreadRecord* r = record(id);
    // Level 21 is priority 0: the level is the priority plus 21, so the range -20 to 20 becomes 1
    // to 41.
    EXPECT_EQ(r->priority, 21);
    // The stack size is split evenly between descriptors and data and counted in 8-byte words:
    // 8192 / 2 / 8 = 512.
    EXPECT_EQ(r->descriptorCapacity, 8192 / 16);
    EXPECT_EQ(r->codePosition.areaKind, zem::kAreaCode);
    // A wake time of -1 marks a thread that is not sleeping; the scheduler puts it back to this
    // value when a sleep is over.
    EXPECT_EQ(r->wakeTime, -1.0);
    // Creating a thread sets up its first call but does not switch to it.
    EXPECT_EQ(ctx->currentThread, 0);
    EXPECT_EQ(newThread(2), 2);  // ids are never reused
    EXPECT_EQ(zem::countThreads(ctx), 2);
    // Killing both gives every heap word back.
    for (double k : {1.0, 2.0}) {
        ASSERT_EQ(zem::pushRealScalar(ctx, k), 0);
        EXPECT_EQ(zem::threadkillBuiltin(ctx, 1, 0, 0), 0);
    }
    EXPECT_EQ(zem::countThreads(ctx), 0);
    EXPECT_EQ(zem::getUsedHeapWords(ctx), used);
}

// Values outside the range are clamped, not refused. Priority 50 becomes 20 and gives level 41,
// -30 becomes -20 and gives level 1, and 3.9 loses its fraction and gives 3 + 21 = 24. Stack sizes
// below 1024 bytes are raised to it, hence 1024 / 16 = 64 words for both 100 and -5.
TEST_F(Threads, OptionsGivePriorityLevelsAndStackSizes) {
    struct Case {
        const char* option;
        double value;
        int64_t level;
        int64_t descriptorWords;
    };
    const Case cases[] = {
        {"Priority", 50, 41, 512},   {"Priority", -30, 1, 512}, {"Priority", 3.9, 24, 512},
        {"StackSize", 100, 21, 64},  {"StackSize", -5, 21, 64}, {"StackSize", 4096, 21, 256},
    };
    // The threads are not killed between cases, so each pass finds its own record through the id
    // just returned.
    for (const Case& c : cases) {
        pushText("spin");
        ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
        pushMarker(c.option);
        ASSERT_EQ(zem::pushRealScalar(ctx, c.value), 0);
        ASSERT_EQ(zem::threadnewBuiltin(ctx, 4, 1, 0), 0) << c.option << c.value;
        double id = 0;
        ASSERT_EQ(zem::popRealScalar(ctx, &id), 0);
        zem::ThreadRecord* r = record(int64_t(id));
        EXPECT_EQ(r->priority, c.level) << c.option << c.value;
        EXPECT_EQ(r->descriptorCapacity, c.descriptorWords) << c.option << c.value;
        // The data stack gives one word to the thread's timer state.
        EXPECT_EQ(r->dataCapacity, c.descriptorWords - 1);
    }
}

TEST_F(Threads, OptionStructureAndSandbox) {
    // threadnew('spin', 1, threadset('Sandbox', true, 'StackSize', 2048))
    pushText("spin");
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    // The empty matrix is the starting structure that the name and value pairs are added to.
    // Together with two pairs this makes the 5 values given to setOptions, which leaves one
    // structure in their place.
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    pushText("Sandbox");
    ASSERT_EQ(zem::pushLogicalScalar(ctx, 1), 0);
    pushText("StackSize");
    ASSERT_EQ(zem::pushRealScalar(ctx, 2048), 0);
    ASSERT_EQ(zem::setOptions(ctx, 5, zem::kThreadOptionTable), 0);
    // Three arguments now: the function, its argument and the finished structure, with no named
    // argument markers.
    ASSERT_EQ(zem::threadnewBuiltin(ctx, 3, 1, 0), 0);
    double id = 0;
    ASSERT_EQ(zem::popRealScalar(ctx, &id), 0);
    zem::ThreadRecord* r = record(int64_t(id));
    // 2048 bytes give 2048 / 16 = 128 words, which shows that the second pair of the structure was
    // read too.
    EXPECT_EQ(r->descriptorCapacity, 128);
    // The thread's first frame is sandboxed.
    ASSERT_GE(r->frameIndex, 0);
    // Two units meet here: the base offset counts bytes from the engine context, while frameIndex
    // counts words from that base. The cast to char pointer has to come before the first addition
    // and the cast to Word pointer before the second.
    const Word* frame = reinterpret_cast<Word*>(reinterpret_cast<char*>(ctx) +
                                                r->descriptorBaseOffset) + r->frameIndex;
    EXPECT_NE(frame[zem::kFrameSandbox], 0);
}

TEST_F(Threads, FunctionValueMadeBySandboxedCodeRunsSandboxed) {
    // threadnew(ref, 1) with a reference to spin, made by sandboxed code
    // or not, and no Sandbox option: the thread's first frame keeps the
    // reference's state.
    for (uint8_t marked : {0, 1}) {
        // The 4 is the length of the name and the last argument sets the sandbox mark, so the two
        // passes differ in nothing but that mark.
        ASSERT_EQ(zem::pushFunctionReference(ctx, "spin", 4, 0, marked), 0);
        ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
        ASSERT_EQ(zem::threadnewBuiltin(ctx, 2, 1, 0), 0);
        double id = 0;
        ASSERT_EQ(zem::popRealScalar(ctx, &id), 0);
        zem::ThreadRecord* r = record(int64_t(id));
        // A negative index would mean that no frame was set up, and the pointer computed below
        // would then lie before the stack.
        ASSERT_GE(r->frameIndex, 0);
        const Word* frame = reinterpret_cast<Word*>(reinterpret_cast<char*>(ctx) +
                                                    r->descriptorBaseOffset) + r->frameIndex;
        // Both sides are reduced to true or false, since the frame word need not hold the value 1.
        EXPECT_EQ(frame[zem::kFrameSandbox] != 0, marked != 0);
    }
}

// Two kinds of refusal are told apart. NaN and infinities fail the argument check, even -inf for a
// priority, where a finite -30 would be clamped. Finite sizes pass the check and fail later, when
// the memory is requested. 9.2e18 still fits a signed 64-bit integer, so it also tests that the
// size arithmetic does not wrap to a small number.
TEST_F(Threads, BadOptionValuesAreRefused) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* option;
        double value;
        int expected;
    };
    const Case cases[] = {
        {"StackSize", std::nan(""), zem::kErrOutOfRangeArg},
        {"StackSize", inf, zem::kErrOutOfRangeArg},
        {"Priority", -inf, zem::kErrOutOfRangeArg},
        {"Priority", std::nan(""), zem::kErrOutOfRangeArg},
        {"StackSize", 1e300, zem::kErrDataOverflow},  // no heap holds it
        {"StackSize", 9.2e18, zem::kErrDataOverflow},
    };
    for (const Case& c : cases) {
        const int64_t used = zem::getUsedHeapWords(ctx);
        pushText("spin");
        pushMarker(c.option);
        ASSERT_EQ(zem::pushRealScalar(ctx, c.value), 0);
        EXPECT_EQ(zem::threadnewBuiltin(ctx, 3, 1, 0), c.expected) << c.option << c.value;
        EXPECT_EQ(zem::countThreads(ctx), 0);
        // Equal heap use proves that a refusal at either stage leaves no partly built thread
        // behind.
        EXPECT_EQ(zem::getUsedHeapWords(ctx), used);
        // A failed builtin leaves its arguments on the stack, so they are dropped here to start
        // the next case with an empty one.
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Threads, FailedCallSetUpLeavesNoThread) {
    // Taken before the name is pushed. One value's descriptor takes three words, which explains
    // the + 3 in the last check.
    const int64_t mainTop = ctx->descriptorTop;
    pushText("nosuchfunction");
    EXPECT_EQ(zem::threadnewBuiltin(ctx, 1, 1, 0), zem::kErrUndefFun);
    EXPECT_EQ(zem::countThreads(ctx), 0);
    // The engine must be back on the main thread's stacks after the failure, or the caller would
    // unwind the wrong ones.
    EXPECT_EQ(ctx->currentThread, 0);
    EXPECT_EQ(ctx->descriptorTop, mainTop + 3);  // the argument stays for unwinding
}

// The function and its argument are copied to the new thread's own stack, so a thread can be
// refused for its arguments even when the heap has room for it.
TEST_F(Threads, StackAreaTooSmallForTheArgumentsFails) {
    pushText("spin");
    int64_t dims[2] = {1, 200};
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewArray(ctx, 2, dims, &re, nullptr), 0);
    for (int i = 0; i < 200; ++i) re[i] = i;
    pushMarker("StackSize");
    // 1024 bytes give 64 descriptor words and 63 data words, far fewer than the 200 the array
    // needs.
    ASSERT_EQ(zem::pushRealScalar(ctx, 1024), 0);
    EXPECT_EQ(zem::threadnewBuiltin(ctx, 4, 1, 0), zem::kErrDataOverflow);
    EXPECT_EQ(zem::countThreads(ctx), 0);
}

// ---------------------------------------------------------------------------
// The credit scheduler

TEST_F(Threads, SwitchWithoutThreadsDoesNothing) {
    // The second argument -1 lets the scheduler choose, 0 selects the main thread, and other
    // values used here are the heap index of a particular thread.
    zem::switchThread(ctx, -1);
    EXPECT_EQ(ctx->currentThread, 0);
}

// Levels decide how fast credit grows, but a chosen thread falls to 0. Right after the level 41
// thread has run, the level 1 thread with a credit of at least 1 is ahead of it, and while that
// one runs the other gains again. The result is strict alternation.
TEST_F(Threads, CreditsAlternateWhateverTheLevels) {
    pushText("spin");
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    pushMarker("Priority");
    ASSERT_EQ(zem::pushRealScalar(ctx, -20), 0);  // level 1
    ASSERT_EQ(zem::threadnewBuiltin(ctx, 4, 1, 0), 0);
    pushText("spin");
    ASSERT_EQ(zem::pushRealScalar(ctx, 2), 0);
    pushMarker("Priority");
    ASSERT_EQ(zem::pushRealScalar(ctx, 20), 0);  // level 41
    ASSERT_EQ(zem::threadnewBuiltin(ctx, 4, 1, 0), 0);
    // The ids come off in reverse order of creation: b, the level 41 thread, lies on top.
    double b = 0, a = 0;
    ASSERT_EQ(zem::popRealScalar(ctx, &b), 0);
    ASSERT_EQ(zem::popRealScalar(ctx, &a), 0);
    // currentThread holds heap indices, not ids, so the ids are translated before the comparison.
    const int64_t ia = zem::findThreadById(ctx, int64_t(a));
    const int64_t ib = zem::findThreadById(ctx, int64_t(b));

    // All credits 0: the main thread wins the tie; only the credits grow.
    zem::switchThread(ctx, -1);
    EXPECT_EQ(ctx->currentThread, 0);
    EXPECT_EQ(record(int64_t(a))->credit, 1);
    EXPECT_EQ(record(int64_t(b))->credit, 41);
    // Then the two threads alternate, the newest first.
    const int64_t expected[] = {ib, ia, ib, ia, ib, ia};
    for (int64_t e : expected) {
        zem::switchThread(ctx, -1);
        EXPECT_EQ(ctx->currentThread, e);
        // The credit is spent at the moment of the switch, not when the thread gives up its turn.
        EXPECT_EQ(zem::getCurrentThreadRecord(ctx)->credit, 0);
    }
    // An explicit index bypasses the credits and brings the main thread's stacks back.
    zem::switchThread(ctx, 0);
    EXPECT_EQ(ctx->currentThread, 0);
}

// The scheduler has to end up on the main thread when no thread has anything to execute; otherwise
// the engine would stay on the stacks of a thread that cannot go on.
TEST_F(Threads, ThreadsWithoutCodeLeaveTheMainThread) {
    const int64_t id = newThread(1);
    const int64_t index = zem::findThreadById(ctx, id);
    const int64_t mainTop = ctx->descriptorTop;
    zem::switchThread(ctx, index);
    EXPECT_EQ(ctx->currentThread, index);
    // After a switch the fields of ctx describe the chosen thread's stacks, so descriptorTop is
    // now that thread's.
    EXPECT_NE(ctx->descriptorTop, mainTop);
    // Clears the running thread's position in ctx, where it lives while the thread is current, not
    // in its record.
    ctx->codePosition.areaKind = zem::kAreaNone;
    zem::switchThread(ctx, -1);
    EXPECT_EQ(ctx->currentThread, 0);
    EXPECT_EQ(ctx->descriptorTop, mainTop);
}

TEST_F(Threads, SleepingThreadIsPassedOverUntilItsTime) {
    installClock();
    const int64_t id = newThread(1);
    zem::ThreadRecord* r = record(id);
    // With this credit the thread would win over the idle main thread at once, so the main
    // thread's selection below can only come from the wake time.
    r->credit = 100;
    r->wakeTime = 0.5;  // the clock reads 0.02
    zem::switchThread(ctx, -1);
    EXPECT_EQ(ctx->currentThread, 0);
    // A reading of 0.6 is past 0.5, so the thread can be chosen again, and its wake time is
    // cleared by that switch.
    gStep = 0.6;
    zem::switchThread(ctx, -1);
    EXPECT_EQ(ctx->currentThread, zem::findThreadById(ctx, id));
    EXPECT_EQ(record(id)->wakeTime, -1.0);
    zem::switchThread(ctx, 0);
}

// ---------------------------------------------------------------------------
// Threads in the interpreter

TEST_F(Threads, TwoThreadsAlternateOnTheTimeSlice) {
    const int64_t used = zem::getUsedHeapWords(ctx);
    BytecodeAsm a;
    // Row 0 of the thread table is threadnew. It gets the name and one argument and is asked for
    // the id, which the pop removes again.
    a.text("spin").op("pushrealint", {1}).native(builtin(0), 2, 1).op("pop");
    a.text("spin").op("pushrealint", {2}).native(builtin(0), 2, 1).op("pop");
    a.op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    EXPECT_EQ(zem::countThreads(ctx), 2);
    EXPECT_TRUE(gMarks.empty());
    installClock();
    // The host runs the interpreter again while threads remain.
    for (int i = 0; i < 100 && ctx->threadList != 0; ++i) {
        int rc = zem::runInterpreter(ctx, 0);
        // Both values are normal between slices: 0 when the run came to an end, kRunSuspended when
        // work is left.
        ASSERT_TRUE(rc == 0 || rc == zem::kRunSuspended) << rc;
    }
    EXPECT_EQ(ctx->threadList, 0);
    EXPECT_EQ(ctx->currentThread, 0);
    // Two threads with six marks each.
    ASSERT_EQ(gMarks.size(), size_t(12));
    // Each slice of 0.05 s holds at most three instructions of 0.02 s, one
    // pass of the loop: the threads take turns, the newest first.
    const std::vector<int> expected = {2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1};
    EXPECT_EQ(gMarks, expected);
    // Threads that return by themselves must give back their heap words just as killed ones do.
    EXPECT_EQ(zem::getUsedHeapWords(ctx), used);
}

TEST_F(Threads, LongerSliceRunsSeveralPasses) {
    BytecodeAsm a;
    // With no result requested, nothing is left on the stack and the pop of the previous test is
    // not needed.
    a.text("spin").op("pushrealint", {1}).native(builtin(0), 2, 0);
    a.text("spin").op("pushrealint", {2}).native(builtin(0), 2, 0);
    a.op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    installClock();
    // A thread executes 6 * 3 + 1 = 19 instructions, and mark is number 2, 5, 8, 11, 14 and 17.
    // The first slice covers 1 to 7 with two marks, the second 8 to 14 with three, the last 15 to
    // 19 with one.
    ctx->timeSlice = 0.13;  // six instructions of 0.02 s fit, the seventh ends it
    for (int i = 0; i < 100 && ctx->threadList != 0; ++i) zem::runInterpreter(ctx, 0);
    // Slices of seven instructions over loops of three: 2 marks, then 3,
    // then the rest.
    const std::vector<int> expected = {2, 2, 1, 1, 2, 2, 2, 1, 1, 1, 2, 1};
    EXPECT_EQ(gMarks, expected);
}

TEST_F(Threads, ErrorInAThreadEndsOnlyThatThread) {
    // bad(): fails at once with an undefined variable.
    BytecodeAsm bad;
    // Variable x is declared but is not an input and gets no value, so the first instruction
    // fails.
    bad.op("getvar", {0}).op("ret");
    defineCompiled("bad", function(0, {"x"}, {}, 0, bad.code()));
    BytecodeAsm a;
    a.text("bad").native(builtin(0), 1, 0);
    a.text("spin").op("pushrealint", {2}).native(builtin(0), 2, 0);
    a.op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    // Creating the failing thread succeeds, because its code has not run yet; the error comes up
    // in the loop below.
    EXPECT_EQ(zem::countThreads(ctx), 2);
    installClock();
    for (int i = 0; i < 100 && ctx->threadList != 0; ++i) zem::runInterpreter(ctx, 0);
    EXPECT_EQ(ctx->threadList, 0);
    EXPECT_EQ(ctx->currentThread, 0);
    // The other thread still makes all of its six marks, so the error neither ended it nor cost it
    // a turn.
    EXPECT_EQ(gMarks, std::vector<int>(6, 2));
    EXPECT_FALSE(output.fd2.empty());  // the error was reported
}

TEST_F(Threads, AbortInAThreadEndsThatThread) {
    BytecodeAsm quit;
    quit.op("abort");
    defineCompiled("quit", function(0, {}, {}, 0, quit.code()));
    // Taken after quit is defined, so that the words its definition occupies are not mistaken for
    // a leak.
    const int64_t used = zem::getUsedHeapWords(ctx);
    BytecodeAsm a;
    a.text("quit").native(builtin(0), 1, 0).op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    ASSERT_EQ(zem::countThreads(ctx), 1);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);  // tie: the idle main thread
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);  // the thread runs and aborts
    EXPECT_EQ(zem::countThreads(ctx), 0);
    EXPECT_EQ(ctx->currentThread, 0);
    EXPECT_EQ(zem::getUsedHeapWords(ctx), used);
}

// Threads hold stacks inside the heap, and the heap's place changes when the data stack grows. The
// run after the move must continue from the saved positions and give the same order as an unmoved
// engine.
TEST_F(Threads, ThreadsSurviveAMoveAndGrowthOfTheBlock) {
    BytecodeAsm a;
    a.text("spin").op("pushrealint", {1}).native(builtin(0), 2, 0);
    a.text("spin").op("pushrealint", {2}).native(builtin(0), 2, 0);
    a.op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    // Kept for comparison; after the resize it may point to freed memory and must not be read.
    const Word* heapBefore = ctx->heapBase;
    // The host moves the block and grows the data stack, which moves the
    // heap that holds the threads' stacks.
    zem::relocateToOffsets(ctx);
    // The order matters: pointers have become offsets before the resize may move the storage, ctx
    // is then taken from the new address, and rebaseEngine turns the offsets back before any other
    // engine call.
    block_.resize(block_.size() * 2);
    ctx = reinterpret_cast<zem::EngineContext*>(block_.data());
    zem::rebaseEngine(ctx, bytes_ * 2, zem::kErrDataOverflow);
    EXPECT_NE(ctx->heapBase, heapBefore);
    installClock();
    for (int i = 0; i < 100 && ctx->threadList != 0; ++i) zem::runInterpreter(ctx, 0);
    EXPECT_EQ(gMarks, (std::vector<int>{2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}));
    EXPECT_EQ(ctx->threadList, 0);
}

TEST_F(Threads, NamedBlockMadeInsideAThreadTakesTheMainStack) {
    // This value lies on the main stack before the block is made and shows at the end whether the
    // stack's contents moved with its base.
    ASSERT_EQ(zem::pushRealScalar(ctx, 31), 0);
    const int64_t id = newThread(1);
    const int64_t index = zem::findThreadById(ctx, id);
    zem::switchThread(ctx, index);
    // Inside a thread, dataBase is the thread's stack. The named block must be cut from the main
    // thread's stack, which is not current at that moment.
    const Word* threadData = ctx->dataBase;
    void* block = nullptr;
    ASSERT_EQ(zem::getNamedBlock(ctx, "inThread", 16, &block), 0);
    EXPECT_EQ(ctx->dataBase, threadData);  // the thread's own stack stays
    zem::switchThread(ctx, 0);
    // 16 bytes are two words, so the block ends exactly where the main data stack now begins.
    EXPECT_EQ(static_cast<Word*>(block) + 2, ctx->dataBase);
    EXPECT_EQ(topScalar(0), 31.0);
}

// ---------------------------------------------------------------------------
// Sleeping and killing

TEST_F(Threads, SleepingThreadResumesWhenItsTimeHasCome) {
    // sleeper(): threadsleep(1), then marks 7.
    BytecodeAsm s;
    // Row 2 is threadsleep. When the thread wakes it has to continue with the next instruction;
    // repeating the call would put it back to sleep.
    s.op("pushrealint", {1}).native(builtin(2), 1, 0);
    s.op("pushrealint", {7}).native(markIndex_, 1, 1).op("pop").op("ret");
    defineCompiled("sleeper", function(0, {}, {}, 0, s.code()));
    BytecodeAsm a;
    a.text("sleeper").native(builtin(0), 1, 0).op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    installClock();  // every reading: 0.02 s
    // At 0.02 s the thread is passed over in each run once it sleeps, and the idle main thread
    // returns 0.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_TRUE(gMarks.empty());
    EXPECT_EQ(zem::countThreads(ctx), 1);
    // Exactly 1.0 and not 1.02: the thread's timer starts anew with the sleep, so the wake time is
    // the pause itself.
    EXPECT_EQ(record(1)->wakeTime, 1.0);
    gStep = 1.5;  // the thread's timer now reads past its wake-up time
    for (int i = 0; i < 6 && ctx->threadList != 0; ++i) zem::runInterpreter(ctx, 0);
    EXPECT_EQ(gMarks, std::vector<int>{7});
    EXPECT_EQ(zem::countThreads(ctx), 0);
}

TEST_F(Threads, SleepWithoutEffect) {
    installClock();
    // threadsleep(0), threadsleep(-1) and any sleep of the main thread.
    for (double t : {0.0, -1.0, 0.5}) {
        ASSERT_EQ(zem::pushRealScalar(ctx, t), 0);
        // A result of 0 instead of kRunSleep tells the interpreter to go on without a switch.
        EXPECT_EQ(zem::threadsleepBuiltin(ctx, 1, 0, 0), 0) << t;
    }
    EXPECT_EQ(values(), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 0), 0);
    // With -1 as the result count, a void value takes the place of the argument.
    EXPECT_EQ(zem::threadsleepBuiltin(ctx, 1, -1, 0), 0);
    EXPECT_EQ(zem::descriptorAt(ctx, 0)[0], zem::kFlagVoid);
}

TEST_F(Threads, SleepSetsTheWakeUpTime) {
    installClock();
    const int64_t id = newThread(1);
    // The main thread does not sleep, so a created thread has to be current for the calls below.
    zem::switchThread(ctx, zem::findThreadById(ctx, id));
    ASSERT_EQ(zem::pushRealScalar(ctx, 0.5), 0);
    EXPECT_EQ(zem::threadsleepBuiltin(ctx, 1, 0, 0), zem::kRunSleep);
    EXPECT_EQ(record(id)->wakeTime, 0.5);
    // The period is stored apart from the wake time, since the periodic form needs it at the next
    // call.
    EXPECT_EQ(record(id)->lastSleep, 0.5);
    // Periodic: 0.25 + the previous period 0.5 - 0.02 elapsed.
    ASSERT_EQ(zem::pushRealScalar(ctx, 0.25), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::threadsleepBuiltin(ctx, 2, 0, 0), zem::kRunSleep);
    // 0.25 + 0.5 - 0.02 = 0.73: the time already used is subtracted, which keeps a repeated pause
    // on a steady beat. The comparison allows for rounding in the sum.
    EXPECT_DOUBLE_EQ(record(id)->wakeTime, 0.73);
    ASSERT_EQ(zem::pushCString(ctx, -1, "x"), 0);
    EXPECT_EQ(zem::threadsleepBuiltin(ctx, 1, 0, 0), zem::kErrWrongType47);
    zem::switchThread(ctx, 0);
}

TEST_F(Threads, KillArguments) {
    const int64_t id = newThread(1);
    struct Case {
        double id;
        int expected;
    };
    // 0 is the main thread's index and not a valid id, 99 was not given out, and 1e300 and NaN
    // have no integer value, so they must be refused before a conversion.
    const Case cases[] = {{0, zem::kErrInvalidID}, {99, zem::kErrInvalidID},
                          {1e300, zem::kErrInvalidID}, {std::nan(""), zem::kErrInvalidID}};
    for (const Case& c : cases) {
        ASSERT_EQ(zem::pushRealScalar(ctx, c.id), 0);
        EXPECT_EQ(zem::threadkillBuiltin(ctx, 1, 0, 0), c.expected) << c.id;
        // The refused argument is still on the stack and has to go before the next case.
        zem::popValue(ctx);
    }
    pushText("a");
    EXPECT_EQ(zem::threadkillBuiltin(ctx, 1, 0, 0), zem::kErrWrongType);
    zem::popValue(ctx);
    // The real part is a valid id, so the refusal rests on the imaginary part alone.
    ASSERT_EQ(zem::pushComplexScalar(ctx, double(id), 1), 0);
    EXPECT_EQ(zem::threadkillBuiltin(ctx, 1, 0, 0), zem::kErrWrongType);
    zem::popValue(ctx);
    ASSERT_EQ(zem::pushZeroMatrix(ctx, 1, 2, 0), 0);
    EXPECT_EQ(zem::threadkillBuiltin(ctx, 1, 0, 0), zem::kErrNonScalarArg);
    zem::popValue(ctx);
    // 1.7 is cut to 1 and finds the thread, which also shows that the refused calls above did not
    // harm it.
    ASSERT_EQ(zem::pushRealScalar(ctx, double(id) + 0.7), 0);  // truncated
    EXPECT_EQ(zem::threadkillBuiltin(ctx, 1, 0, 0), 0);
    EXPECT_EQ(zem::countThreads(ctx), 0);
}

TEST_F(Threads, ThreadKillingItselfEndsThere) {
    // selfkill(): threadkill(1) (its own id), then would mark 9.
    BytecodeAsm k;
    // Row 1 is threadkill. The first thread of a fresh engine has id 1, so the constant names the
    // thread that runs this code.
    k.op("pushrealint", {1}).native(builtin(1), 1, 0);
    k.op("pushrealint", {9}).native(markIndex_, 1, 1).op("pop").op("ret");
    defineCompiled("selfkill", function(0, {}, {}, 0, k.code()));
    const int64_t used = zem::getUsedHeapWords(ctx);
    BytecodeAsm a;
    a.text("selfkill").native(builtin(0), 1, 0).op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    for (int i = 0; i < 4 && ctx->threadList != 0; ++i) EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(zem::countThreads(ctx), 0);
    EXPECT_EQ(ctx->currentThread, 0);
    // The interpreter must leave the code as soon as the call returns; its stacks are gone, and a
    // mark of 9 would mean that it went on.
    EXPECT_TRUE(gMarks.empty());
    EXPECT_EQ(zem::getUsedHeapWords(ctx), used);
}

TEST_F(Threads, ResetForgetsThreadsAndSemaphores) {
    newThread(1);
    ASSERT_EQ(zem::semaphorenewBuiltin(ctx, 0, 1, 0), 0);
    // Clears the fields that lead to the thread list and the table; -1 means that no semaphore
    // table exists. The heap itself is emptied by resetEngine below.
    zem::resetEngineState(ctx);
    EXPECT_EQ(ctx->threadList, 0);
    EXPECT_EQ(ctx->currentThread, 0);
    EXPECT_EQ(ctx->semaphoreTable, -1);
    EXPECT_EQ(ctx->semaphoreCapacity, 0);
    ASSERT_EQ(zem::resetEngine(ctx), 0);
    EXPECT_EQ(zem::getUsedHeapWords(ctx), 0);
}

// ---------------------------------------------------------------------------
// Semaphores

class Semaphores : public Threads {
protected:
    double newSemaphore() {
        EXPECT_EQ(zem::semaphorenewBuiltin(ctx, 0, 1, 0), 0);
        double id = 0;
        EXPECT_EQ(zem::popRealScalar(ctx, &id), 0);
        return id;
    }
    // The id is pushed here, and a builtin that fails or has to wait leaves it there. Callers then
    // pop it themselves.
    int call(zem::BuiltinFn f, double id, int64_t nargout) {
        EXPECT_EQ(zem::pushRealScalar(ctx, id), 0);
        return f(ctx, 1, nargout, 0);
    }
    bool popTruth() {
        uint8_t t = 2;
        // The type is checked while the value is still on the stack, because a plain number could
        // have a truth value too.
        EXPECT_TRUE(zem::isLogical(ctx, 0));
        EXPECT_EQ(zem::popTruthValue(ctx, &t), 0);
        return t != 0;
    }
};

TEST_F(Semaphores, LockAndUnlock) {
    // A new semaphore is free, so the first lock below succeeds.
    const double s = newSemaphore();
    EXPECT_EQ(s, 1);
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 1), 0);
    EXPECT_TRUE(popTruth());
    // Taken: asked for a result, false at once; otherwise wait.
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 1), 0);
    EXPECT_FALSE(popTruth());
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 0), zem::kRunWait);
    EXPECT_EQ(values(), 1);  // the id stays for the retry
    EXPECT_EQ(topScalar(), s);
    zem::popValue(ctx);
    EXPECT_EQ(call(&zem::semaphoreunlockBuiltin, s, 0), 0);
    EXPECT_EQ(values(), 0);
    // Unlocking a free semaphore is an error and does not raise its count, so it cannot be locked
    // twice afterwards.
    EXPECT_EQ(call(&zem::semaphoreunlockBuiltin, s, 0), zem::kErrSemAlrdyUnlocked);
    zem::popValue(ctx);
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, -1), 0);
    EXPECT_EQ(zem::descriptorAt(ctx, 0)[0], zem::kFlagVoid);
}

TEST_F(Semaphores, InvalidIds) {
    const double s = newSemaphore();
    const zem::BuiltinFn fns[] = {&zem::semaphorelockBuiltin, &zem::semaphoreunlockBuiltin,
                                  &zem::semaphoredeleteBuiltin};
    for (zem::BuiltinFn f : fns) {
        EXPECT_EQ(call(f, 0, 0), zem::kErrInvalidID);
        zem::popValue(ctx);
        // The table has room for eight pairs, but s + 1 has not been given out: an id must belong
        // to an existing semaphore, not just fit the table.
        EXPECT_EQ(call(f, s + 1, 0), zem::kErrInvalidID);
        zem::popValue(ctx);
    }
    // Locked first, so that the deletion below meets a semaphore in use.
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 1), 0);
    zem::popValue(ctx);
    // Deleted whatever its count; afterwards the id is unknown.
    EXPECT_EQ(call(&zem::semaphoredeleteBuiltin, s, 0), 0);
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 1), zem::kErrInvalidID);
}

TEST_F(Semaphores, NinthGrowsTheTableTo16Pairs) {
    for (int i = 1; i <= 8; ++i) EXPECT_EQ(newSemaphore(), i);
    EXPECT_EQ(ctx->semaphoreCapacity, 8);
    const int64_t used = zem::getUsedHeapWords(ctx);
    EXPECT_EQ(newSemaphore(), 9);
    EXPECT_EQ(ctx->semaphoreCapacity, 16);
    // The table takes one word plus two for each pair: 2 * 8 + 1 = 17 before and 2 * 16 + 1 = 33
    // after.
    EXPECT_EQ(zem::getUsedHeapWords(ctx), used + 16);  // 33 words instead of 17
    // The old pairs were kept: semaphore 3 still exists and is free.
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, 3, 1), 0);
    EXPECT_TRUE(popTruth());
    // A deleted pair is used again before the table grows.
    EXPECT_EQ(call(&zem::semaphoredeleteBuiltin, 2, 0), 0);
    // Nine semaphores less the deleted one leave eight in use, and eight more fill the 16 pairs
    // exactly. Without reuse of the freed pair the last one would force the table to grow.
    for (int i = 10; i <= 17; ++i) newSemaphore();
    EXPECT_EQ(ctx->semaphoreCapacity, 16);
}

TEST_F(Semaphores, WaitingLockInTheMainThreadIsRetried) {
    const double s = newSemaphore();
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 1), 0);
    zem::popValue(ctx);
    BytecodeAsm a;
    // Row 6 is semaphorelock, called without a result so that it waits. The code returns 1 after
    // it, which shows up on the stack once the lock has succeeded.
    a.op("pushrealint", {int(s)}).native(builtin(6), 1, 0).op("push1").op("retexpr");
    EXPECT_EQ(run(a.code(), 1), zem::kRunSuspended);
    // Another run repeats the lock call and is suspended again, since the semaphore is still
    // taken.
    EXPECT_EQ(zem::runInterpreter(ctx, 0), zem::kRunSuspended);
    // Unlocked by someone else: the retried lock succeeds.
    EXPECT_EQ(call(&zem::semaphoreunlockBuiltin, s, 0), 0);
    EXPECT_EQ(zem::runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 1.0);
    EXPECT_EQ(call(&zem::semaphoreunlockBuiltin, s, 0), 0);  // locked again by the code
}

TEST_F(Semaphores, ThreadWaitsForTheMainThread) {
    const double s = newSemaphore();
    // locker(k): takes the semaphore, marks k once, frees it.
    BytecodeAsm locker;
    locker.op("pushrealint", {int(s)}).native(builtin(6), 1, 0);
    locker.op("getvar", {0}).native(markIndex_, 1, 1).op("pop");
    // Row 7 is semaphoreunlock; the thread frees the semaphore before it returns.
    locker.op("pushrealint", {int(s)}).native(builtin(7), 1, 0).op("ret");
    defineCompiled("locker", function(0, {"k"}, {0}, 0, locker.code()));
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, s, 1), 0);
    zem::popValue(ctx);
    BytecodeAsm a;
    a.text("locker").op("pushrealint", {5}).native(builtin(0), 2, 0).op("retexpr");
    ASSERT_EQ(run(a.code(), 0), 0);
    // A fixed number of runs, because the waiting thread stays in the list and the loop could not
    // end on an empty one.
    for (int i = 0; i < 10; ++i) zem::runInterpreter(ctx, 0);
    EXPECT_TRUE(gMarks.empty());  // still waiting
    EXPECT_EQ(zem::countThreads(ctx), 1);
    EXPECT_EQ(call(&zem::semaphoreunlockBuiltin, s, 0), 0);
    for (int i = 0; i < 10 && ctx->threadList != 0; ++i) zem::runInterpreter(ctx, 0);
    EXPECT_EQ(gMarks, std::vector<int>{5});
    EXPECT_EQ(zem::countThreads(ctx), 0);
}

// release(): unlocks the semaphore gHeld from outside ZEM code.
double gHeld = 0;
int release(zem::EngineContext* ctx, int64_t, int64_t, intptr_t) {
    // The function is called without arguments, so it supplies the id itself; the unlock builtin
    // takes it off again.
    if (int rc = zem::pushRealScalar(ctx, gHeld)) return rc;
    return zem::semaphoreunlockBuiltin(ctx, 1, 0, 0);
}

TEST_F(Semaphores, MainThreadWaitingLetsAThreadRun) {
    // Kept in a global because release has no argument through which the id could reach it.
    gHeld = newSemaphore();
    EXPECT_EQ(call(&zem::semaphorelockBuiltin, gHeld, 1), 0);
    zem::popValue(ctx);
    zem::BuiltinRecord more[2] = {zem::makeBuiltin("release", &release, 0, 0, 0, 0, 0),
                                  zem::tableEnd()};
    // Must be read before the registration below, as in SetUp.
    const int64_t releaseIndex = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, more, 0), 0);
    // releaser(): frees the semaphore, marks 9.
    BytecodeAsm r;
    r.native(releaseIndex, 0, 0).op("pushrealint", {9}).native(markIndex_, 1, 1).op("pop");
    r.op("ret");
    defineCompiled("releaser", function(0, {}, {}, 0, r.code()));
    pushText("releaser");
    ASSERT_EQ(zem::threadnewBuiltin(ctx, 1, 0, 0), 0);
    // The main code waits for the semaphore, then marks 1.
    BytecodeAsm a;
    // The wait must hand control to the other thread. If the main thread kept its turn, the
    // releaser would not run and the loop below would end with kRunSuspended.
    a.op("pushrealint", {int(gHeld)}).native(builtin(6), 1, 0);
    a.op("pushrealint", {1}).native(markIndex_, 1, 1).op("pop").op("retexpr");
    int rc = run(a.code(), 0);
    for (int i = 0; i < 10 && rc == zem::kRunSuspended; ++i) rc = zem::runInterpreter(ctx, 0);
    EXPECT_EQ(rc, 0);
    // 9 before 1 proves the order: the main code got past its lock after the thread had freed the
    // semaphore.
    EXPECT_EQ(gMarks, (std::vector<int>{9, 1}));
    EXPECT_EQ(zem::countThreads(ctx), 0);
}

}  // namespace
