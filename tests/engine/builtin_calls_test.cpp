// Builtin calls: by opcode and by function pointer, re-entry of a builtin
// after a scheduled user call, generic functions, the pending-call queue,
// tracebacks and runFunction.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/calls.h"
#include "tests/engine/interp_support.h"

namespace {

using zem::Word;
using zem_test::BytecodeAsm;
using zem_test::InterpTest;
using zem_test::to;

// Runs small hand-assembled bytecode programs through the engine and checks what native builtins
// receive, what they leave on the value stack and what the error output says. Fake builtins note
// their arguments in the globals below, which the fixture resets before a test. A typical test
// fills a builtin table, works out a row's global index, registers the table and then runs code
// that calls that index. Other tests fill the pending-call queue or build frames by hand, then
// call the engine entry point directly. The last test covers choosing a method by the object's
// class.
std::vector<int64_t> gNargins;
int64_t gClassId = 0;
intptr_t gData = 0;

// mapper(f, x): first call schedules f(x); re-entered with the result, it
// answers result + 100.
int mapper(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    gNargins.push_back(nargin);
    // The sign of nargin tells the two entries apart: 2 is the call from bytecode, a negative
    // value the re-entry after f has returned.
    if (nargin >= 0) {
        if (nargin != 2) return zem::kErrBadArg;
        // Arguments of the call above the state: [f, x, x].
        if (int rc = zem::duplicateValues(ctx, 0, 1)) return rc;
        return zem::scheduleFunctionCall(ctx, 2, 1, 1, 1);
    }
    EXPECT_EQ(nargout, 1);
    // Inverse of the re-entry encoding -1 - results: nargin -2 gives 1 result.
    const int64_t results = -1 - nargin;
    if (results != 1) return zem::kErrBadArg;
    double y = 0;
    if (int rc = zem::getRealScalar(ctx, 0, &y)) return rc;
    // The stack is now [f, x, result]. The result was read first, so the saved f and x can go with
    // it and only the final answer takes their place.
    zem::dropValues(ctx, 0, 3);
    return zem::pushRealScalar(ctx, y + 100);
}

// Leaves the value stack alone, so it can be called straight from C++ with an nargin that has no
// values behind it. Bytecode calls go through recordNative, which also removes the arguments.
int recordCall(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    gNargins.push_back(nargin);
    gClassId = ctx->currentClassId;
    gData = data;
    return 0;
}

// The same as a native call expects it: the arguments go, no result.
int recordNative(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    recordCall(ctx, nargin, nargout, data);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// "+genericFun": reads the name argument itself.
int genericHook(zem::EngineContext* ctx, const char* name, int64_t length, int64_t library,
                int64_t flag, int64_t nargin, int64_t nargout, intptr_t) {
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(library, 0);
    EXPECT_EQ(flag, 1);
    gNargins.push_back(nargin);
    char text[16];
    int64_t n = 0;
    // Positions count from the top of the stack, so nargin - 1 is the first argument pushed. With
    // ("known", 1) nargin is 2 and the name lies at position 1. A first argument that is not text
    // makes the read fail, and that error is passed on.
    if (int rc = zem::getByteString(ctx, nargin - 1, text, sizeof text, &n)) return rc;
    if (std::string(text, size_t(n)) != "known") return zem::kErrUndefFun;
    zem::dropValues(ctx, 0, nargin);
    // A result is pushed only if the caller asked for one. The arguments, name included, are
    // already gone by then.
    return nargout > 0 ? zem::pushRealScalar(ctx, 11) : 0;
}

// Sum of the data words of the callbacks that ran, not a count. Distinct bits in the data
// therefore show which ones ran.
int gHostCallbacks = 0;
int hostCallback(zem::EngineContext*, intptr_t data) {
    gHostCallbacks += int(data);
    return 0;
}

// Fixture that adds two helpers to the interpreter set-up: one compiles a small user function, the
// other turns text into the record form that a pending call block holds.
class Calls : public InterpTest {
protected:
    // The recording globals outlive a single test, so they are cleared here. Otherwise the size
    // checks on gNargins would depend on which tests ran before.
    void SetUp() override {
        InterpTest::SetUp();
        gNargins.clear();
        gClassId = 0;
        gData = 0;
        gHostCallbacks = 0;
    }
    // sq(x) = x .* x, compiled.
    int64_t defineSquare() {
        BytecodeAsm a;
        // Slot 0 is the output y and slot 1 the parameter x, matching the name list and the
        // parameter list {1} below. The return value is the function's entry index, which can be
        // handed to getFunctionEntry.
        a.op("getvar", {1}).op("getvar", {1}).op("times").op("setvar", {0}).op("ret");
        return defineCompiled("sq", function(0, {"y", "x"}, {1}, 1, a.code()));
    }
    // The value record of a char row, for a pending call block.
    std::vector<Word> charRecord(const char* text) {
        EXPECT_EQ(zem::pushCString(ctx, -1, text), 0);
        // A record is four header words followed by the data words, whose number stands in word 1
        // of the descriptor. The buffer must have that size before the copy. The text is popped
        // afterwards, so the helper leaves the stack as it found it.
        std::vector<Word> r(size_t(zem::descriptorAt(ctx, 0)[1] + 4));
        zem::copyValueRecord(ctx, 0, r.data());
        zem::popValue(ctx);
        return r;
    }
};

// ---------------------------------------------------------------------------
// Re-entry

TEST_F(Calls, ScheduledUserCallReentersTheBuiltin) {
    defineSquare();
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeBuiltin("mapper", &mapper, 0, 2, 2, 1, 1);
    table[1] = zem::tableEnd();
    // The index is worked out before registration: the argument is the row within the table about
    // to be added. Marker rows count as rows too, so a builtin behind one marker is row 1.
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    BytecodeAsm a;
    // Pushes the name "sq" and 6, then calls mapper with 2 inputs and 1 output. mapper schedules
    // sq(6) = 36 and on re-entry answers 36 + 100 = 136.
    a.text("sq").op("pushrealint", {6}).native(index, 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 136);
    // First call with 2 arguments, re-entry with -1 - (one result).
    ASSERT_EQ(gNargins.size(), 2u);
    EXPECT_EQ(gNargins[0], 2);
    EXPECT_EQ(gNargins[1], -2);
    // sq kept its variables in the heap while it ran. Zero used words shows that its return
    // released them even though a builtin was re-entered.
    EXPECT_EQ(zem::getUsedHeapWords(ctx), 0);
}

TEST_F(Calls, HandMadeScheduleWithAFunctionEntry) {
    // The same without the calls-by-name layer: the builtin enters the
    // function itself with reenterBuiltin set.
    int64_t sq = defineSquare();
    struct Local {
        // First entry: keeps x as state, enters sq on a copy of it and returns, so that the
        // interpreter goes on inside sq. Second entry: finds [x, sq(x)] and replaces both by the
        // negated result. The entry index of sq arrives through the record's data word.
        static int schedule(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
            gNargins.push_back(nargin);
            if (nargin < 0) {
                double y = 0;
                if (int rc = zem::getRealScalar(ctx, 0, &y)) return rc;
                zem::dropValues(ctx, 0, 2);
                return zem::pushRealScalar(ctx, -y);
            }
            const zem::FunctionEntry* e = zem::getFunctionEntry(ctx, data);
            // The entry's code position counts 16-bit units, hence the cast of the code base
            // before the addition.
            const int16_t* header = reinterpret_cast<const int16_t*>(ctx->codeBase) + e->code;
            if (int rc = zem::duplicateValues(ctx, 0, 1)) return rc;
            zem::CodePosition back{};
            // Must come before codePosition is redirected below. This is where execution goes on
            // once sq has returned and the builtin has finished.
            zem::saveCodePosition(ctx, &back);
            if (int rc = zem::enterFunction(ctx, &back, header, 0, 0, 1, 1, 0, 0, 1)) return rc;
            // Continues at the first instruction behind the function header. The sum is in 16-bit
            // units while the offset is in bytes, so it is doubled.
            ctx->codePosition.offset = (e->code + zem::codeHeaderUnits(header)) * 2;
            ctx->codePosition.areaKind = zem::kAreaCode;
            return 0;
        }
    };
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeBuiltin("neg2", &Local::schedule, sq, 1, 1, 1, 1);
    table[1] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    BytecodeAsm a;
    a.op("pushrealint", {3}).native(index, 1, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    // sq(3) = 9, negated on re-entry.
    EXPECT_EQ(topScalar(), -9);
    ASSERT_EQ(gNargins.size(), 2u);
    EXPECT_EQ(gNargins[1], -2);
}

// ---------------------------------------------------------------------------
// Calls by opcode and by pointer

TEST_F(Calls, CallBuiltinFindsTheRecordOrPassesDefaults) {
    static zem::BuiltinRecord table[3];
    table[0] = zem::makeBuiltin("a", &mapper, 0, 0, 0, 0, 0);
    table[1] = zem::makeBuiltin("rec", &recordCall, 77, 0, 3, 0, 1, -2);
    table[2] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(1);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    // Only the function pointer is given. The engine finds row 1 by it and supplies that row's
    // data word 77 and class id, which a bare pointer call could not know.
    EXPECT_EQ(zem::callBuiltin(ctx, &recordCall, 3, 0), 0);
    EXPECT_EQ(gClassId, 128 + 2 + 9);
    EXPECT_EQ(gData, 77);
    EXPECT_EQ(gNargins.back(), 3);
    // A negative nargin reaches the builtin unchanged through the opcode route. Re-entry depends
    // on this, as it is signalled by such values.
    EXPECT_EQ(zem::callBuiltinByOpcode(ctx, int16_t(zem::kFirstNativeOpcode + index), -4, 1), 0);
    EXPECT_EQ(gNargins.back(), -4);
    // Not registered: defaultHookData, currentClassId kept.
    struct Other {
        static int fn(zem::EngineContext* c, int64_t, int64_t, intptr_t d) {
            gData = d;
            gClassId = c->currentClassId;
            return 0;
        }
    };
    ctx->defaultHookData = 5;
    ctx->currentClassId = 1234;
    EXPECT_EQ(zem::callBuiltin(ctx, &Other::fn, 0, 0), 0);
    EXPECT_EQ(gData, 5);
    EXPECT_EQ(gClassId, 1234);
    // Beyond the tables, or not a native opcode.
    EXPECT_EQ(zem::callBuiltinByOpcode(ctx, int16_t(zem::kFirstNativeOpcode + index + 1), 0, 0),
              zem::kErrIllegal);
    EXPECT_EQ(zem::callBuiltinByOpcode(ctx, 5, 0, 0), zem::kErrIllegal);
    EXPECT_EQ(zem::callBuiltinByOpcode(ctx, -3, 0, 0), zem::kErrIllegal);
}

TEST_F(Calls, GenericFunctionReadsItsName) {
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeHook("+genericFun",
                             reinterpret_cast<zem::HookFn>(
                                 reinterpret_cast<void (*)()>(&genericHook)));
    table[1] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    BytecodeAsm ok;
    // The name goes below the ordinary argument and is counted in nargin, so one real argument
    // makes 2.
    ok.text("known").op("push1").native(index, 2, 1).op("retexpr");
    ASSERT_EQ(run(ok.code()), 0);
    EXPECT_EQ(topScalar(), 11);
    zem::popValue(ctx);

    BytecodeAsm bad;
    bad.text("nosuch").op("push1").native(index, 2, 1).op("retexpr");
    EXPECT_EQ(run(bad.code()), zem::kErrUndefFun);
    // The hook returned only an error code. The engine itself takes the name from the stack for
    // the error location and the message.
    EXPECT_STREQ(ctx->errorLocation, "nosuch");
    EXPECT_NE(output.fd2.find("'nosuch'"), std::string::npos) << output.fd2;
    // Frames go first, then the values that are left, so that the next program starts from an
    // empty stack.
    zem::unwindFrames(ctx, 0);
    zem::dropValues(ctx, 0, values());

    BytecodeAsm notText;
    notText.op("push1").op("push1").native(index, 2, 1).op("retexpr");
    EXPECT_EQ(run(notText.code()), zem::kErrWrongType);
}

// ---------------------------------------------------------------------------
// C++ exceptions that escape a builtin

int throwingBuiltin(zem::EngineContext*, int64_t, int64_t, intptr_t data) {
    // The data word picks the exception, so one function serves all four rows. The default case
    // throws an int, which a handler for std::exception does not catch.
    switch (data) {
    case 1: throw std::bad_alloc();
    case 2: throw std::length_error("vector");
    case 3: throw std::runtime_error("other");
    default: throw 7;
    }
}

TEST_F(Calls, EscapingExceptionsBecomeErrorCodes) {
    static zem::BuiltinRecord table[5];
    table[0] = zem::makeBuiltin("oom", &throwingBuiltin, 1, 0, 1, 0, 1);
    table[1] = zem::makeBuiltin("len", &throwingBuiltin, 2, 0, 1, 0, 1);
    table[2] = zem::makeBuiltin("other", &throwingBuiltin, 3, 0, 1, 0, 1);
    table[3] = zem::makeBuiltin("thrown", &throwingBuiltin, 4, 0, 1, 0, 1);
    table[4] = zem::tableEnd();
    const int64_t first = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    // {row, error}: allocation and length failures are "Not enough memory".
    const struct {
        int64_t row;
        int code;
    } cases[] = {{0, zem::kErrOutOfMem}, {1, zem::kErrOutOfMem}, {2, zem::kErrUnknown},
                 {3, zem::kErrUnknown}};
    // Each row is tried twice: from running bytecode, and from C++ through callBuiltinByOpcode.
    // Both ways must turn the exception into the same code instead of letting it pass through the
    // caller.
    for (const auto& c : cases) {
        BytecodeAsm a;
        a.op("push1").native(first + c.row, 1, 1).op("retexpr");
        EXPECT_EQ(run(a.code()), c.code) << c.row;
        zem::unwindFrames(ctx, 0);
        zem::dropValues(ctx, 0, values());
        EXPECT_EQ(zem::callBuiltinByOpcode(ctx, int16_t(zem::kFirstNativeOpcode + first + c.row),
                                           0, 1),
                  c.code)
            << c.row;
    }
    // All four rows share this function pointer. The out-of-memory answer fits the rows with data
    // 1 and 2 but not the other two, which would give kErrUnknown.
    EXPECT_EQ(zem::callBuiltin(ctx, &throwingBuiltin, 0, 1), zem::kErrOutOfMem);
}

#ifdef ORVALINE_CHECK_BUILTIN_STACKS
// The checking build: a builtin that succeeds must leave its results in
// place of its arguments.
int leavesExtra(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    zem::dropValues(ctx, 0, nargin);
    if (int rc = zem::pushRealScalar(ctx, 1)) return rc;
    // Called with one output, this leaves two values while still reporting success, so the return
    // code gives no hint of the surplus.
    return zem::pushRealScalar(ctx, 2);
}

// Takes one value that belongs to the caller besides its own arguments. The test pushes two values
// and passes one, so there is a value below to take.
int dropsTooMany(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    zem::dropValues(ctx, 0, nargin + 1);
    return zem::pushRealScalar(ctx, 1);
}

int conventional(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    zem::dropValues(ctx, 0, nargin);
    if (nargout == 0) return zem::pushVoid(ctx);
    // Zero outputs has been dealt with above, so the lower bound of 1 matters only for a negative
    // nargout: -1 pushes one value, 3 pushes three.
    for (int64_t k = 0; k < (nargout < 1 ? 1 : nargout); ++k) {
        if (int rc = zem::pushRealScalar(ctx, double(k))) return rc;
    }
    return 0;
}

TEST_F(Calls, StackCheckPassesConventionalBuiltins) {
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeBuiltin("conv", &conventional, 0, 0, 3, 0, 3);
    table[1] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    // {nargin, nargout}: a negative nargout leaves one value, 0 a void.
    const int64_t cases[][2] = {{2, 1}, {0, 3}, {3, -1}, {1, 0}};
    for (const auto& c : cases) {
        BytecodeAsm a;
        // Three values are pushed whatever nargin is. Those not passed stay below the call, as in
        // {1, 0}, where two remain and must not confuse the check.
        a.op("push1").op("push1").op("push1").native(index, c[0], c[1]).op("push1").op("retexpr");
        EXPECT_EQ(run(a.code()), 0) << c[0] << " " << c[1];
        zem::unwindFrames(ctx, 0);
        zem::dropValues(ctx, 0, values());
    }
}

TEST_F(Calls, StackCheckAbortsNamingTheBuiltin) {
    static zem::BuiltinRecord table[3];
    table[0] = zem::makeBuiltin("extra", &leavesExtra, 0, 0, 2, 0, 1);
    table[1] = zem::makeBuiltin("greedy", &dropsTooMany, 0, 0, 2, 0, 1);
    table[2] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    BytecodeAsm extra;
    extra.op("push1").op("push1").native(index, 1, 1).op("retexpr");
    // EXPECT_DEATH runs the statement in a child process and matches the text against its stderr.
    // The abort therefore does not touch this process, and the second program can still run on the
    // same context.
    EXPECT_DEATH(run(extra.code()), "builtin 'extra'");
    BytecodeAsm greedy;
    greedy.op("push1").op("push1").native(index + 1, 1, 1).op("retexpr");
    EXPECT_DEATH(run(greedy.code()), "builtin 'greedy'");
}
#endif

// ---------------------------------------------------------------------------
// Pending calls

TEST_F(Calls, HostCallbacksRunOnePerLoopHead) {
    for (int i = 0; i < 3; ++i) {
        ctx->pendingCalls[i].function = reinterpret_cast<zem::AnyFn>(&hostCallback);
        // The data words are 1, 16 and 256. Each callback owns one hexadecimal digit of the sum,
        // so a skipped or repeated one would show.
        ctx->pendingCalls[i].data = intptr_t(1) << (4 * i);
    }
    ctx->pendingCallCount = 3;
    // A direct call takes just the head of the queue. The rest move down one place, which is why
    // entry 0 then holds 16.
    zem::runPendingCalls(ctx, nullptr);
    EXPECT_EQ(gHostCallbacks, 1);
    EXPECT_EQ(ctx->pendingCallCount, 2);
    EXPECT_EQ(ctx->pendingCalls[0].data, 16);
    BytecodeAsm a;
    a.op("push1").op("push1").op("plus").op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    // The two callbacks still queued run while the short program executes, and its own result, 1 +
    // 1, is not disturbed.
    EXPECT_EQ(gHostCallbacks, 1 + 16 + 256);
    EXPECT_EQ(ctx->pendingCallCount, 0);
    EXPECT_EQ(topScalar(), 2);
}

TEST_F(Calls, PendingCallBlockRunsAFunctionAndTheCodeGoesOn) {
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeBuiltin("rec", &recordNative, 0, 0, 3, 0, 1);
    table[1] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    // side(a): calls rec(a) and returns nothing.
    BytecodeAsm side;
    side.op("getvar", {0}).native(index, 1, 0).op("ret");
    defineCompiled("side", function(0, {"a"}, {0}, 0, side.code()));
    // Block layout: one word with the argument count stored as a double, then the record of the
    // function name, then the records of the arguments. Here that is 1, "side" and "x".
    std::vector<Word> block(1);
    double n = 1;
    std::memcpy(block.data(), &n, 8);
    for (const std::vector<Word>& r : {charRecord("side"), charRecord("x")}) {
        block.insert(block.end(), r.begin(), r.end());
    }
    // A null function marks the data word as the address of a block. The queue entry holds only
    // that address, so the vector must stay alive and must not grow between here and the run.
    ctx->pendingCalls[0] = {nullptr, reinterpret_cast<intptr_t>(block.data())};
    ctx->pendingCallCount = 1;
    BytecodeAsm a;
    a.op("push1").op("pushrealint", {2}).op("plus").op("retexpr");
    ASSERT_EQ(run(a.code(), 5), 0) << output.fd2;
    // One entry shows that side ran once; its value is the single argument side passed to rec.
    ASSERT_EQ(gNargins.size(), 1u);
    EXPECT_EQ(gNargins[0], 1);
    // Nothing of the call is left on the interrupted code's stack.
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 3);
}

TEST_F(Calls, FailingPendingCallLeavesNoFrame) {
    std::vector<Word> block(1);
    // No arguments, so the block is the count word and the name record alone.
    double n = 0;
    std::memcpy(block.data(), &n, 8);
    std::vector<Word> r = charRecord("nosuchfunction");
    block.insert(block.end(), r.begin(), r.end());
    ctx->pendingCalls[0] = {nullptr, reinterpret_cast<intptr_t>(block.data())};
    ctx->pendingCallCount = 1;
    const int64_t top = ctx->descriptorTop;
    const int64_t frame = ctx->frameIndex;
    zem::runPendingCalls(ctx, nullptr);
    // The name resolves to no function. The call must then vanish without trace: no value or frame
    // stays behind and nothing is written to the error output.
    EXPECT_EQ(ctx->descriptorTop, top);
    EXPECT_EQ(ctx->frameIndex, frame);
    EXPECT_EQ(output.fd2, "");
}

// ---------------------------------------------------------------------------
// Tracebacks

TEST_F(Calls, RecursionIsListedOnceWithItsCount) {
    // f(n): line 3 calls f(n - 1) while n > 0; at n == 0 line 5 fails.
    int64_t fIndex = -1;
    // The entry is created before the code exists, because f's bytecode needs its own entry index
    // for stmtinfo and its own name id for the recursive call. The code is attached once it has
    // been assembled and loaded.
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "f", -1, nullptr, 0, 0, 0, 0, 0, 0, &fIndex), 0);
    const int fName = int(zem::getFunctionEntry(ctx, fIndex)->kindName);
    BytecodeAsm f;
    f.op("stmtinfo", {int(fIndex), 2}).op("getvar", {1}).op("push0").op("gt");
    f.op("jumpiffalse", {to("fail")});
    f.op("stmtinfo", {int(fIndex), 3}).op("getvar", {1}).op("push1").op("minus");
    // The operands are the name id, the number of inputs and the number of outputs.
    f.op("-call", {fName, 1, 1}).op("setvar", {0}).op("ret");
    f.label("fail").op("stmtinfo", {int(fIndex), 5}).op("push1").op("null").op("plus");
    f.op("ret");
    zem::getFunctionEntry(ctx, fIndex)->code = load(function(0, {"y", "n"}, {1}, 1, f.code()));
    BytecodeAsm g;
    int64_t gIndex = -1;
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "g", -1, nullptr, 0, 0, 0, 0, 0, 0, &gIndex), 0);
    g.op("stmtinfo", {int(gIndex), 7}).op("pushrealint", {3}).op("-call", {fName, 1, 1});
    g.op("ret");
    zem::getFunctionEntry(ctx, gIndex)->code = load(function(0, {"y"}, {}, 1, g.code()));
    BytecodeAsm top;
    top.op("-call", {int(zem::getFunctionEntry(ctx, gIndex)->kindName), 0, 1}).op("retexpr");
    EXPECT_EQ(run(top.code()), 47);
    EXPECT_EQ(output.fd2,
              "Wrong type (f;5) '+'\n"
              "-> f;3\n"
              "3 recursive calls\n"
              "-> g;7\n");
}

TEST_F(Calls, TracebackNamesLibrariesClassesAndInlineFrames) {
    // Hand-made frames: base -> host frame -> lib/.p (private) -> Cls::m
    // -> (inline); the error is raised in the inline frame.
    int64_t lib = -1;
    {
        int64_t name = intern("mylib");
        // The library entry is written by hand into the next free slot of the function table. Its
        // index then serves as the owner of p, which gives the "mylib/" prefix.
        const int64_t i = ctx->functionCount++;
        zem::FunctionEntry* e = zem::getFunctionEntry(ctx, i);
        *e = {0, name, 0, 0};
        lib = i;
    }
    int64_t p = -1, m = -1;
    // p is private to the library and is listed with a dot before its name. m below has a class
    // name instead and is listed as Cls::m.
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "p", -1, nullptr, 0, lib, 1, 0, 0, 0, &p), 0);
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "m", -1, "Cls", -1, 0, 0, 0, 0, 0, &m), 0);
    zem::CodePosition here{zem::kAreaCode, 0, 8};
    // A null return position stands for entry by the host. The frames above pass a code position,
    // as if called from bytecode, and the listing ends before this one.
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, lib, 0, 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = p;
    zem::currentFrame(ctx)[zem::kFrameLine] = 4;
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, intern("Cls"), 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = m;
    zem::currentFrame(ctx)[zem::kFrameLine] = 12;
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    // Function index -2 is listed as (inline). The -1 set on the next frame stands for no function
    // at all, so that frame gets no entry.
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = -2;
    zem::currentFrame(ctx)[zem::kFrameLine] = 1;
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = -1;
    zem::raiseError(ctx, zem::kErrBadArg);
    zem::commitLastError(ctx);
    zem::reportErrorWithTraceback(ctx, zem::kErrBadArg);
    // The location is that of the nearest frame running a function.
    EXPECT_EQ(output.fd2,
              "Bad argument ((inline);1)\n"
              "-> (inline);1\n"
              "-> Cls::m;12\n"
              "-> mylib/.p;4\n");
}

TEST_F(Calls, ErrorInAHostEnteredFrameHasNoTraceback) {
    // Both frames have a null return position, so no bytecode caller exists to list. The message
    // comes out bare, without even a location.
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = -2;
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = -2;
    zem::reportErrorWithTraceback(ctx, zem::kErrBadArg);
    EXPECT_EQ(output.fd2, "Bad argument\n");
}

TEST_F(Calls, HiddenImplementationIsReportedFromItsCaller) {
    int64_t g = -1, h = -1;
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "g", -1, nullptr, 0, 0, 0, 0, 0, 0, &g), 0);
    // The only difference from g's definition, apart from the name, is the 1 near the end, which
    // hides the implementation of h.
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "h", -1, nullptr, 0, 0, 0, 0, 1, 0, &h), 0);
    zem::CodePosition here{zem::kAreaCode, 0, 8};
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = g;
    zem::currentFrame(ctx)[zem::kFrameLine] = 9;
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::currentFrame(ctx)[zem::kFrameFunctionIndex] = h;
    zem::currentFrame(ctx)[zem::kFrameLine] = 30;
    zem::reportErrorWithTraceback(ctx, zem::kErrBadArg);
    EXPECT_EQ(ctx->errorFunction, g);
    EXPECT_EQ(ctx->errorLine, 9);
    EXPECT_STREQ(ctx->errorLocation, "h");
    // The listing starts at the hidden frame's caller.
    EXPECT_EQ(output.fd2, "Bad argument (g;9) 'h'\n-> g;9\n");
}

// ---------------------------------------------------------------------------
// runFunction

TEST_F(Calls, RunFunctionRunsACompiledHandler) {
    static zem::BuiltinRecord table[2];
    table[0] = zem::makeBuiltin("rec", &recordNative, 0, 0, 3, 0, 1);
    table[1] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(0);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    BytecodeAsm a;
    a.op("getvar", {0}).op("getvar", {1}).native(index, 2, 0).op("ret");
    defineCompiled("handler", function(0, {"a", "b"}, {0, 1}, 0, a.code()));
    // The handler's arguments are pushed first, in order; runFunction is told their number, 2, and
    // the handler passes both on to rec.
    zem::pushRealScalar(ctx, 1);
    zem::pushRealScalar(ctx, 2);
    char name[32] = "handler";
    EXPECT_EQ(zem::runFunction(ctx, name, 0, 2, 0, 0), 0);
    ASSERT_EQ(gNargins.size(), 1u);
    EXPECT_EQ(gNargins[0], 2);
    EXPECT_EQ(ctx->frameIndex, 0);
}

TEST_F(Calls, RunFunctionOnAnUncompiledFunctionAnswers121) {
    int64_t k = -1;
    ASSERT_EQ(zem::defineFunctionEntry(ctx, "later", -1, nullptr, 0, 0, 0, 0, 0, 0, &k), 0);
    // An entry without code: the name is known but there is nothing to run. It must fail with the
    // same code as the name "nowhere" below, which has no entry.
    zem::getFunctionEntry(ctx, k)->code = 0;
    char name[32] = "later";
    EXPECT_EQ(zem::runFunction(ctx, name, 0, 0, 0, 0), zem::kErrUndefFun);
    // rfind with position 0 can match only at the start, so this is a prefix test; a traceback may
    // follow.
    EXPECT_EQ(output.fd2.rfind("Undefined function 'later'", 0), 0u) << output.fd2;
    EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaNone);
    EXPECT_EQ(ctx->frameIndex, 0);
    output.fd2.clear();
    char unknown[32] = "nowhere";
    EXPECT_EQ(zem::runFunction(ctx, unknown, 0, 0, 0, 0), zem::kErrUndefFun);
    EXPECT_NE(output.fd2.find("nowhere"), std::string::npos);
}

TEST_F(Calls, RunFunctionSandboxed) {
    static zem::BuiltinRecord table[3];
    table[0] = zem::makeMarker("@io");
    table[1] = zem::makeBuiltin("rec", &recordNative, 0, 0, 3, 0, 1);
    table[2] = zem::tableEnd();
    const int64_t index = nextGlobalIndex(1);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    BytecodeAsm a;
    a.native(index, 0, 0).op("ret");
    defineCompiled("handler", function(0, {}, {}, 0, a.code()));
    char name[32] = "handler";
    // The last argument asks for sandboxed execution. rec stands behind the "@io" marker and is
    // refused before it is entered, hence the empty gNargins. The same handler runs normally with
    // 0 there, once the frames of the failed call are gone.
    EXPECT_EQ(zem::runFunction(ctx, name, 0, 0, 0, 1), zem::kErrSecViolation);
    EXPECT_TRUE(gNargins.empty());
    zem::unwindFrames(ctx, 0);
    EXPECT_EQ(zem::runFunction(ctx, name, 0, 0, 0, 0), 0);
    EXPECT_EQ(gNargins.size(), 1u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Native methods of builtin classes, found through the object's class

namespace {

// probe(object) answers its data word plus the number of inputs it saw.
int methodProbe(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    zem::dropValues(ctx, 0, nargin);
    return zem::pushRealScalar(ctx, double(data) + double(nargin));
}

TEST_F(Calls, MethodOfABuiltinClassIsFoundAgainAfterANewTable) {
    // Table A: a method "probe" of its class 1 (answers 10 + nargin). The
    // object belongs to class 1 of the table registered after A, which does
    // not exist yet: the first calls find no method (47), also when the
    // answer has been remembered; once table B brings that class and its
    // "probe" (answers 20 + nargin), the same call reaches it.
    static zem::BuiltinRecord tableA[3];
    tableA[0] = zem::makeMarker("^alpha", 1);
    tableA[1] = zem::makeBuiltin("probe", &methodProbe, 10, 1, 2, 1, 1, 1);
    tableA[2] = zem::tableEnd();
    static zem::BuiltinRecord tableB[3];
    tableB[0] = zem::makeMarker("^beta", 1);
    tableB[1] = zem::makeBuiltin("probe", &methodProbe, 20, 1, 2, 1, 1, 1);
    tableB[2] = zem::tableEnd();
    const int64_t probeA = nextGlobalIndex(1);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, tableA, 0), 0);
    const int64_t positionA = ctx->tableCount - 1;
    // A class id combines the table's position with the class number inside the table. kindB can
    // thus be formed before table B exists, provided B is the very next table registered.
    const Word kindA = zem::builtinClassId(positionA, 1);
    const Word kindB = zem::builtinClassId(positionA + 1, 1);

    // Runs one program on an object of the given class. The instruction names table A's probe in
    // every case, so the object's class alone decides which method answers. out is written only on
    // success.
    const auto call = [&](Word kind, int64_t nargin, double* out) {
        void* payload = nullptr;
        zem::EngineContext* c = ctx;
        // The object and, for two inputs, a plain second argument.
        BytecodeAsm b;
        b.native(probeA, nargin, 1).op("retexpr");
        // A fresh host frame keeps whatever an earlier failing call left behind apart from this
        // call's values.
        int rc = zem::enterFunction(c, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(zem::pushOpaqueValue(c, kind, 8, &payload), 0);
        if (nargin == 2) {
            EXPECT_EQ(zem::pushRealScalar(c, 5), 0);
        }
        startAt(load(b.code()));
        rc = zem::runInterpreter(c, 0);
        if (rc == 0) *out = topScalar();
        return rc;
    };
    double result = 0;
    // The second round repeats the same look-ups when their answers, the missing method included,
    // may already have been remembered.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(call(kindA, 1, &result), 0) << output.fd2;
        EXPECT_EQ(result, 11);
        ASSERT_EQ(call(kindA, 2, &result), 0) << output.fd2;
        EXPECT_EQ(result, 12);
        EXPECT_EQ(call(kindB, 1, &result), zem::kErrWrongType47);
    }
    ASSERT_EQ(zem::registerBuiltinTable(ctx, tableB, 0), 0);
    // The remembered "no method" answer must no longer count after the registration: 20 + 1 input
    // = 21. The class from table A still gets its own method, 10 + 2 = 12.
    ASSERT_EQ(call(kindB, 1, &result), 0) << output.fd2;
    EXPECT_EQ(result, 21);
    ASSERT_EQ(call(kindA, 2, &result), 0) << output.fd2;
    EXPECT_EQ(result, 12);
}

}  // namespace
