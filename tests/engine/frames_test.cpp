// Call frames: entering with positional and named arguments, varargin,
// namedargin, returning outputs, leaving and unwinding, catch search with
// host-entered and sandboxed frames, names, code positions, abort polling.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/interp_support.h"

namespace {

using zem::Word;
using zem_test::BytecodeAsm;
using zem_test::InterpTest;
using zem_test::to;

// Checks how frames are built on the descriptor stack, how outputs and errors leave them, and
// which words of engine state change on the way. Most tests push arguments by hand and call
// enterFunction directly, so the function body does not run and the frame can be inspected word by
// word. Tests about returning and catching compile small bytecode programs and run them instead.
// Arguments must be on the stack before the frame is entered. The value helpers read variables
// through the slots of the current frame, so their results change as soon as a frame is entered or
// left.
class Frames : public InterpTest {
protected:
    // Header of f(a, b) with outputs y: slots y=0, a=1, b=2, plus extras.
    std::vector<int16_t> header(int16_t flags, std::vector<std::string> names,
                                std::vector<int16_t> inputs, int16_t nargout) {
        // The body is a single ret, which is enough because enter() only sets up the frame and
        // does not execute the code.
        return function(flags, names, inputs, nargout, {zem::kOpRet});
    }
    // Enters a function whose header lies in code memory.
    int enter(const std::vector<int16_t>& h, int64_t nargout, int64_t nargin,
              const zem::CodePosition* ret = nullptr) {
        // The header must lie in code memory before enterFunction gets a pointer to it, so it is
        // loaded first and its offset is turned into an address. Without a return position in ret
        // the frame counts as entered by the host. nargin counts stack entries, so a named
        // argument adds two: its marker and its value.
        int64_t at = load(h);
        header_ = codeAt(at);
        return zem::enterFunction(ctx, ret, header_, 0, 0, nargout, nargin, 0, 0, 0);
    }
    // The value record held by slot k of the current frame.
    const Word* slotRecord(int64_t k) {
        // A slot holds a heap index, not a pointer. Values below 1 mean that the variable has not
        // been set, which the helper reports as nullptr.
        Word index = zem::frameSlots(zem::currentFrame(ctx))[k];
        return index < 1 ? nullptr : ctx->heapBase + index;
    }
    double slotScalar(int64_t k) {
        const Word* r = slotRecord(k);
        EXPECT_NE(r, nullptr);
        // EXPECT_NE records the failure but does not stop the function, so this return keeps the
        // reads below from using a null pointer.
        if (!r) return -1;
        EXPECT_EQ(r[0], 0);
        EXPECT_EQ(r[1], 1);
        double x = 0;
        // The value follows four words: the three descriptor words and one for the name. memcpy
        // reads the double's bits out of integer words without breaking the aliasing rules.
        std::memcpy(&x, r + 4, 8);
        return x;
    }
    // A named argument is a marker directly followed by its value, and this order is what lets the
    // marker name the next entry. ASSERT leaves only this helper, so the calling test goes on
    // after a failure.
    void pushNamed(const char* name, double x) {
        ASSERT_EQ(zem::pushNamedArgMarker(ctx, intern(name)), 0);
        ASSERT_EQ(zem::pushRealScalar(ctx, x), 0);
    }
    const int16_t* header_ = nullptr;
};

// ---------------------------------------------------------------------------
// Entering

TEST_F(Frames, PositionalArgumentsGoToTheirSlots) {
    // The frame is expected to start where the first argument's descriptor was, so the top is
    // noted before anything is pushed.
    const int64_t before = ctx->descriptorTop;
    zem::pushRealScalar(ctx, 10);
    zem::pushRealScalar(ctx, 20);
    ASSERT_EQ(enter(header(0, {"y", "a", "b"}, {1, 2}, 1), 1, 2), 0);
    EXPECT_EQ(ctx->frameIndex, before);
    const Word* f = zem::currentFrame(ctx);
    EXPECT_EQ(f[zem::kFrameLocalCount], 3);
    EXPECT_EQ(f[zem::kFrameNargin], 2);
    EXPECT_EQ(f[zem::kFrameNargout], 1);
    // The distance is counted from the caller's frame, here the base frame at index 0, so it
    // equals the new frame's own index.
    EXPECT_EQ(f[zem::kFrameCallerDistance], before - 0);
    EXPECT_EQ(f[zem::kFrameReturnKind], 0);
    EXPECT_EQ(f[zem::kFrameLine], -1);
    EXPECT_EQ(f[zem::kFrameFunctionIndex], -1);
    // The output y has no value yet. Only the declared inputs, slots 1 and 2, are filled from the
    // stack.
    EXPECT_EQ(slotRecord(0), nullptr);
    EXPECT_EQ(slotScalar(1), 10);
    EXPECT_EQ(slotScalar(2), 20);
    // The arguments have moved into variables, so the new frame starts without stack values of its
    // own.
    EXPECT_EQ(zem::getFrameValueCount(ctx), 0);
    // A frame takes 22 fixed words plus one word for each slot. With y, a and b that makes 25
    // words above the old top, and the argument descriptors no longer take up room.
    EXPECT_EQ(ctx->descriptorTop, before + 22 + 3);
    EXPECT_STREQ(zem::getLocalVariableName(ctx, 2), "b");
}

TEST_F(Frames, NargoutNotGiven) {
    // A nargout of -1 means the caller did not say how many outputs it wants. It is kept for a
    // function that declares an output, but becomes -2 for one that declares none.
    ASSERT_EQ(enter(header(0, {"y"}, {}, 1), -1, 0), 0);
    EXPECT_EQ(zem::currentFrame(ctx)[zem::kFrameNargout], -1);
    // Going back to the base frame gives the second half the same starting point as the first.
    zem::unwindFrames(ctx, 0);
    ASSERT_EQ(enter(header(0, {"x"}, {}, 0), -1, 0), 0);
    EXPECT_EQ(zem::currentFrame(ctx)[zem::kFrameNargout], -2);
}

TEST_F(Frames, VararginWithoutExtraArgumentIsAnEmptyList) {
    // function varargin-taking f(a, varargin): slots a=0, varargin=1.
    zem::pushRealScalar(ctx, 5);
    // The single argument is used up by a, yet varargin must still be set: code that reads it
    // finds a list of zero words instead of an undefined variable.
    ASSERT_EQ(enter(header(zem::kCodeVarargin, {"a", "varargin"}, {0, 1}, 0), 0, 1), 0);
    EXPECT_EQ(slotScalar(0), 5);
    const Word* list = slotRecord(1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], zem::kFlagList);
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(list[2], zem::kListPlain);
}

TEST_F(Frames, VararginPacksTheExtraArguments) {
    for (double x : {1.0, 2.0, 3.0}) zem::pushRealScalar(ctx, x);
    // The first argument goes to a, and the other two are packed into the list in the order they
    // were pushed, so 2 comes first and 3 second.
    ASSERT_EQ(enter(header(zem::kCodeVarargin, {"a", "varargin"}, {0, 1}, 0), 0, 3), 0);
    EXPECT_EQ(slotScalar(0), 1);
    const Word* list = slotRecord(1);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list[0], zem::kFlagList);
    // Two records {descriptor, name, data} of one word each.
    EXPECT_EQ(list[1], 10);
    double second = 0;
    // The offset skips 4 words in front of the list's data, 5 words of the first element and the 4
    // words in front of the second element's number, so the read starts at word 13 of the record.
    std::memcpy(&second, list + 4 + 5 + 4, 8);
    EXPECT_EQ(second, 3);
    // Packed arguments still count towards nargin: one in a and two in the list make 3.
    EXPECT_EQ(zem::currentFrame(ctx)[zem::kFrameNargin], 3);
}

TEST_F(Frames, NamedArgumentBindsByName) {
    zem::pushRealScalar(ctx, 1);
    pushNamed("b", 7);
    // The count of 3 covers the positional value, the marker and the named value. The frame
    // records nargin as 1, because only the positional argument is counted.
    ASSERT_EQ(enter(header(0, {"a", "b"}, {0, 1}, 0), 0, 3), 0);
    EXPECT_EQ(slotScalar(0), 1);
    EXPECT_EQ(slotScalar(1), 7);
    EXPECT_EQ(zem::currentFrame(ctx)[zem::kFrameNargin], 1);
}

// Runs faulty calls from one table and checks that a refused entry leaves no trace: the current
// frame is the same as before and no heap words stay in use. A failure halfway through binding
// arguments must therefore give back what it had already stored.
TEST_F(Frames, ArgumentErrors) {
    // Selects what is pushed before the call. kBoth gives a first by position and then by name,
    // and kThree pushes one value more than the two declared inputs.
    enum Push { kNone, kUndeclared, kBoth, kThree, kOne };
    struct Case {
        const char* what;
        int16_t flags;
        std::vector<int16_t> inputs;
        int16_t declaredOut;
        int64_t nargout;
        int expected;
        Push push;
    };
    const Case cases[] = {
        {"undeclared name", 0, {0, 1}, 0, 0, zem::kErrUnknownNamedArg, kUndeclared},
        {"both positionally and by name", 0, {0, 1}, 0, 0, zem::kErrNamedArgReassign, kBoth},
        {"too many inputs", 0, {0, 1}, 0, 0, zem::kErrTooManyArgin, kThree},
        {"too many outputs", 0, {0, 1}, 1, 2, zem::kErrTooManyArgout, kNone},
        {"expression function with an argument", zem::kCodeDefine, {}, 1, 1,
         zem::kErrTooManyArgin, kOne},
        {"expression function with two outputs", zem::kCodeDefine, {}, 1, 2,
         zem::kErrTooManyArgout, kNone},
    };
    for (const Case& c : cases) {
        const int64_t frame = ctx->frameIndex;
        const int64_t top = ctx->descriptorTop;
        switch (c.push) {
        case kUndeclared: pushNamed("zz", 1); break;
        case kBoth:
            zem::pushRealScalar(ctx, 1);
            pushNamed("a", 2);
            break;
        case kThree:
            for (int i = 0; i < 3; ++i) zem::pushRealScalar(ctx, i);
            break;
        case kOne: zem::pushRealScalar(ctx, 1); break;
        case kNone: break;
        }
        // A descriptor is three words long, so the growth of the stack divided by 3 is the number
        // of entries. kBoth yields 3 (value, marker, value) and kUndeclared yields 2.
        const int64_t pushed = (ctx->descriptorTop - top) / 3;
        std::vector<std::string> names = {"a", "b"};
        int rc = enter(header(c.flags, names, c.inputs, c.declaredOut), c.nargout, pushed);
        EXPECT_EQ(rc, c.expected) << c.what;
        EXPECT_EQ(ctx->frameIndex, frame) << c.what;  // no frame pushed
        EXPECT_EQ(zem::getUsedHeapWords(ctx), 0) << c.what;
        // The tops are reset by hand, so whatever a refused entry leaves on the stacks cannot be
        // counted as arguments of the next case.
        ctx->descriptorTop = top;
        ctx->dataTop = 0;
    }
}

// The name matches the declared input, but with kCodeNoNames set the header offers no names to
// compare with, so the call fails just as it does for an undeclared name.
TEST_F(Frames, NamedArgumentWithoutNameTable) {
    pushNamed("a", 2);
    EXPECT_EQ(enter(header(zem::kCodeNoNames, {"a"}, {0}, 0), 0, 2), zem::kErrUnknownNamedArg);
}

TEST_F(Frames, NamedarginGathersNamedArgumentsIntoAStructure) {
    // f(a, namedargin): slots a=0, opts=1.
    zem::pushRealScalar(ctx, 4);
    pushNamed("tol", 0.5);
    pushNamed("fd", 3);
    // Five entries are on the stack: one positional value and two pairs of marker and value.
    // Neither tol nor fd is a declared input, and it is the namedargin flag that turns them into
    // fields instead of an error.
    ASSERT_EQ(enter(header(zem::kCodeNamedargin, {"a", "opts"}, {0, 1}, 0), 0, 5), 0);
    EXPECT_EQ(slotScalar(0), 4);
    const Word* s = slotRecord(1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], zem::kFlagList);
    EXPECT_EQ(s[2], zem::kListStruct);
    EXPECT_EQ(s[1], 10);  // two fields of one word
    // Named arguments are not counted.
    EXPECT_EQ(zem::currentFrame(ctx)[zem::kFrameNargin], 1);
}

// Enters a frame without a header, whose variables come from a list on top of the stack. The
// list's element names become the variable names and are kept in the frame itself, since there is
// no header to look them up in.
TEST_F(Frames, VariablesFromAList) {
    zem::pushRealScalar(ctx, 3);
    ASSERT_EQ(zem::packList(ctx, 1, 0, "x", 1), 0);
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 1, 0), 0);
    const Word* f = zem::currentFrame(ctx);
    EXPECT_EQ(f[zem::kFrameLocalCount], 1);
    EXPECT_EQ(f[zem::kFrameEmbeddedNameCount], 1);
    // The list is consumed on entry. Left in place, it would show up as a value of the new frame.
    EXPECT_EQ(zem::getFrameValueCount(ctx), 0);
    EXPECT_STREQ(zem::getLocalVariableName(ctx, 0), "x");
    EXPECT_EQ(slotScalar(0), 3);
    // With arguments it is refused.
    zem::pushRealScalar(ctx, 3);
    // This is the same call with nargin 1. Positional arguments need declared inputs to go to, and
    // a frame built from a list has none.
    EXPECT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 1, 0, 1, 0), zem::kErrIllegal);
}

TEST_F(Frames, DescriptorStackTooSmallForTheFrame) {
    // The frame would need 23 words, 22 fixed ones and one for y, but only 20 are free. The room
    // has to be checked before frameIndex moves, otherwise the current frame would be half
    // written.
    ctx->descriptorCapacity = ctx->descriptorTop + 20;
    EXPECT_EQ(enter(header(0, {"y"}, {}, 1), 1, 0), zem::kErrStackOverflow);
    EXPECT_EQ(ctx->frameIndex, 0);
}

// ---------------------------------------------------------------------------
// Returning

TEST_F(Frames, RetReturnsOutputsFirstOnTop) {
    // [y, z] = f(): y = 1, z = 2.
    BytecodeAsm a;
    // The function sets y to 1 and z to 2 and leaves through ret, which collects the outputs from
    // their slots and not from the stack.
    a.op("push1").op("setvar", {0}).op("pushrealint", {2}).op("setvar", {1}).op("ret");
    int64_t f = defineCompiled("f", function(0, {"y", "z"}, {}, 2, a.code()));
    BytecodeAsm caller;
    // The call passes no arguments and asks for two outputs, and retexpr hands both on to the
    // host. The first declared output ends up on top, so depth 0 is y and depth 1 is z.
    caller.op("-call", {int(zem::getFunctionEntry(ctx, f)->kindName), 0, 2}).op("retexpr");
    ASSERT_EQ(run(caller.code(), 2), 0);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(topScalar(0), 1);
    EXPECT_EQ(topScalar(1), 2);
}

// The body returns at once, so y is still unset when ret collects it. The error has to name the
// output, and the test compares only the beginning of the message.
TEST_F(Frames, RetWithAMissingOutputRaises120) {
    BytecodeAsm a;
    a.op("ret");
    int64_t f = defineCompiled("g", function(0, {"y"}, {}, 1, a.code()));
    BytecodeAsm caller;
    caller.op("-call", {int(zem::getFunctionEntry(ctx, f)->kindName), 0, 1}).op("retexpr");
    EXPECT_EQ(run(caller.code(), 1), zem::kErrUndefVar);
    EXPECT_EQ(output.fd2.rfind("Undefined variable 'y'", 0), 0u) << output.fd2;
}

// Returning without an output still leaves exactly one entry, a void value, so that a caller
// always finds something in the place of the result. The cases reach this state in three ways.
TEST_F(Frames, NothingReturnedGivesVoid) {
    struct Case {
        int16_t flags;
        int16_t declaredOut;
        int64_t nargout;
    };
    const Case cases[] = {
        {0, 0, -1},                     // no outputs declared, none asked: -2
        {zem::kCodeVarargout, 1, 0},    // varargout and nargout 0
        {0, 1, -1},                     // an output declared but not set
    };
    for (const Case& c : cases) {
        std::vector<std::string> names = {"varargout"};
        ASSERT_EQ(enter(header(c.flags, names, {}, c.declaredOut), c.nargout, 0), 0);
        ASSERT_EQ(zem::returnFromFunction(ctx), 0);
        EXPECT_EQ(ctx->frameIndex, 0);
        ASSERT_EQ(values(), 1);
        EXPECT_EQ(zem::descriptorAt(ctx, 0)[0], zem::kFlagVoid);
        // Removing the void value empties the stack, so the next case can again expect exactly one
        // entry.
        zem::popValue(ctx);
    }
}

TEST_F(Frames, VarargoutSuppliesTheOutputs) {
    // [p, varargout] = f() with varargout = {5, 6}: asked for three outputs.
    ASSERT_EQ(enter(header(zem::kCodeVarargout, {"p", "varargout"}, {}, 2), 3, 0), 0);
    zem::pushRealScalar(ctx, 4);
    ASSERT_EQ(zem::setVariable(ctx, 0), 0);
    zem::pushRealScalar(ctx, 5);
    zem::pushRealScalar(ctx, 6);
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::setVariable(ctx, 1), 0);
    const int64_t heapUsed = zem::getUsedHeapWords(ctx);
    // Makes sure the variables do occupy heap space. Without this, the check for zero after the
    // return would prove nothing.
    EXPECT_GT(heapUsed, 0);
    ASSERT_EQ(zem::returnFromFunction(ctx), 0);
    ASSERT_EQ(values(), 3);
    EXPECT_EQ(topScalar(0), 4);
    EXPECT_EQ(topScalar(1), 5);
    EXPECT_EQ(topScalar(2), 6);
    EXPECT_EQ(zem::getUsedHeapWords(ctx), 0);  // every variable released
}

// Two outputs are wanted and varargout is the only one declared, so its list would need two
// elements. It has one, and the return must fail instead of delivering fewer values than
// requested.
TEST_F(Frames, TooFewVarargoutElements) {
    ASSERT_EQ(enter(header(zem::kCodeVarargout, {"varargout"}, {}, 1), 2, 0), 0);
    zem::pushRealScalar(ctx, 5);
    ASSERT_EQ(zem::packList(ctx, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::setVariable(ctx, 0), 0);
    EXPECT_EQ(zem::returnFromFunction(ctx), zem::kErrNotEnoughVarargoutEl);
}

// A number in varargout is not treated as a list of one element, even though exactly one output is
// requested.
TEST_F(Frames, VarargoutThatIsNotAList) {
    ASSERT_EQ(enter(header(zem::kCodeVarargout, {"varargout"}, {}, 1), 1, 0), 0);
    zem::pushRealScalar(ctx, 5);
    ASSERT_EQ(zem::setVariable(ctx, 0), 0);
    EXPECT_EQ(zem::returnFromFunction(ctx), zem::kErrVarargoutNotList);
}

TEST_F(Frames, LeaveFrameKeepsTheTopNargoutValues) {
    // This frame has neither code nor slots, so nargout 2 alone decides what survives. Of 1, 2, 3,
    // 4 the upper two stay in their order, 4 above 3, and the values below them are removed from
    // the data stack as well.
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 2, 0, 0, 0, 0), 0);
    for (double x : {1.0, 2.0, 3.0, 4.0}) zem::pushRealScalar(ctx, x);
    ASSERT_EQ(zem::leaveFrame(ctx), 0);
    EXPECT_EQ(ctx->frameIndex, 0);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(topScalar(0), 4);
    EXPECT_EQ(topScalar(1), 3);
    EXPECT_EQ(ctx->dataTop, 2);
}

// ---------------------------------------------------------------------------
// Unwinding and catch search

TEST_F(Frames, UnwindFramesTargets) {
    // base -> A -> B (suspended) -> C
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    const int64_t a = ctx->frameIndex;
    zem::pushRealScalar(ctx, 1);
    // Any position in code memory will do here. It only has to be present, so that B and C count
    // as called from code and not entered by the host.
    zem::CodePosition here{zem::kAreaCode, 0, 8};
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    const int64_t b = ctx->frameIndex;
    // A resume kind other than none marks B as suspended, which is what the target -1 looks for.
    zem::currentFrame(ctx)[zem::kFrameResumeKind] = zem::kAreaCode;
    zem::pushRealScalar(ctx, 2);
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    zem::pushRealScalar(ctx, 3);

    // Target -1 stops at the nearest suspended frame and keeps it. C goes together with its value
    // 3, which leaves the numbers 1 and 2 on the data stack.
    EXPECT_EQ(zem::unwindFrames(ctx, -1), 0);
    EXPECT_EQ(ctx->frameIndex, b);
    EXPECT_EQ(ctx->dataTop, 2);
    // A frame index as target removes that frame too, so A becomes current and only its own value
    // remains.
    EXPECT_EQ(zem::unwindFrames(ctx, b), 0);
    EXPECT_EQ(ctx->frameIndex, a);
    EXPECT_EQ(ctx->dataTop, 1);
    // Set beforehand to show that unwinding to the bottom also clears the code position. Otherwise
    // the engine would still point into code whose frame is gone.
    ctx->codePosition.areaKind = zem::kAreaCode;
    EXPECT_EQ(zem::unwindFrames(ctx, 0), 0);
    EXPECT_EQ(ctx->frameIndex, 0);  // the base frame stays
    // A's index was the top of the descriptor stack before A was entered, so the stack is back at
    // its size from the start of the test.
    EXPECT_EQ(ctx->descriptorTop, a);
    EXPECT_EQ(ctx->dataTop, 0);
    EXPECT_EQ(ctx->codePosition.areaKind, zem::kAreaNone);
}

TEST_F(Frames, ErrorInAHostEnteredFrameIsNotCaughtByTheCaller) {
    // The caller's frame has a try active; the host then enters a frame
    // (no return position) whose code fails.
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    Word* outer = zem::currentFrame(ctx);
    // A catch kind other than none makes the try active. Offset 2 is never jumped to in this test,
    // so no code has to be there.
    outer[zem::kFrameCatchKind] = zem::kAreaCode;
    outer[zem::kFrameCatchOffset] = 2;
    BytecodeAsm a;
    a.op("push1").op("null").op("plus").op("retexpr");
    // Adding null to a number raises 47. Getting that code back together with the printed message
    // shows that the error went to the host and not to the catch of the outer frame.
    EXPECT_EQ(run(a.code()), 47);
    EXPECT_EQ(output.fd2, "Wrong type '+'\n");
    zem::CodePosition target{};
    EXPECT_FALSE(zem::findErrorHandler(ctx, 0, &target));
}

TEST_F(Frames, CallerCatchesAnErrorOfItsCallee) {
    BytecodeAsm callee;
    callee.op("push1").op("null").op("plus").op("ret");
    int64_t f = defineCompiled("bad", function(0, {"y"}, {}, 1, callee.code()));
    BytecodeAsm caller;
    // The second operand of setcatch is the number of stack values to keep when the error is
    // caught. With 1, the 7 pushed before the try survives and the 8 from the catch branch lands
    // above it.
    caller.op("pushrealint", {7}).op("setcatch", {to("catch"), 1});
    caller.op("-call", {int(zem::getFunctionEntry(ctx, f)->kindName), 0, 1});
    caller.op("retexpr").label("catch").op("pushrealint", {8}).op("retexpr");
    ASSERT_EQ(run(caller.code(), 2), 0);
    ASSERT_EQ(values(), 2);
    EXPECT_EQ(topScalar(0), 8);
    EXPECT_EQ(topScalar(1), 7);
    // An error that is caught must not be printed.
    EXPECT_EQ(output.fd2, "");
    EXPECT_EQ(zem::getUsedHeapWords(ctx) >= 0, true);
}

TEST_F(Frames, SecurityErrorIsNotCaughtInsideTheSandbox) {
    // outer (trusted, try) -> inner (sandboxed, try) -> error 403.
    zem::CodePosition here{zem::kAreaCode, 0, 8};
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    const int64_t outer = ctx->frameIndex;
    zem::currentFrame(ctx)[zem::kFrameCatchKind] = zem::kAreaCode;
    // The two catches get different offsets, 100 outside and 200 inside, so the target shows which
    // one was chosen.
    zem::currentFrame(ctx)[zem::kFrameCatchOffset] = 100;
    zem::pushRealScalar(ctx, 1);
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    const int64_t inner = ctx->frameIndex;
    Word* f = zem::currentFrame(ctx);
    f[zem::kFrameSandbox] = 1;
    f[zem::kFrameCatchKind] = zem::kAreaCode;
    f[zem::kFrameCatchOffset] = 200;
    zem::pushRealScalar(ctx, 2);

    zem::CodePosition target{};
    // Another error is caught in the sandbox itself.
    EXPECT_TRUE(zem::findErrorHandler(ctx, 0, nullptr));
    // A security error: only outside it; nothing changes without a target.
    EXPECT_TRUE(zem::findErrorHandler(ctx, 1, nullptr));
    EXPECT_EQ(ctx->frameIndex, inner);
    // With a target the search also unwinds. The inner frame and its value 2 are dropped, and
    // since the outer catch keeps no values, the 1 pushed there goes too.
    EXPECT_TRUE(zem::findErrorHandler(ctx, 1, &target));
    EXPECT_EQ(ctx->frameIndex, outer);
    EXPECT_EQ(target.areaKind, zem::kAreaCode);
    EXPECT_EQ(target.offset, 100);
    EXPECT_EQ(zem::getFrameValueCount(ctx), 0);  // catchDepth 0
    EXPECT_EQ(ctx->dataTop, 0);
}

TEST_F(Frames, SecurityErrorRaisedInASandboxedTryReachesTheOuterCatch) {
    static zem::BuiltinRecord table[3];
    // Functions listed after this marker are refused to sandboxed code, which turns the call of
    // danger into a security error.
    table[0] = zem::makeMarker("@restricted");
    table[1] = zem::makeBuiltin("danger", [](zem::EngineContext*, int64_t, int64_t, intptr_t) {
        return 0;
    }, 0, 0, 0, 0, 0);
    table[2] = zem::tableEnd();
    // danger is entry 1 of the table, after the marker. The index is worked out before
    // registering, while the next free index is still the start of this table.
    const int64_t danger = nextGlobalIndex(1);
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    // The sandboxed function tries the call and catches with 1.
    BytecodeAsm inner;
    // The three possible outcomes give different results: 0 if the call went through, 1 if the
    // sandboxed function caught the error itself, and 9 if the outer catch got it.
    inner.op("setcatch", {to("catch"), 0}).native(danger, 0, 0).op("push0").op("retexpr");
    inner.label("catch").op("push1").op("retexpr");
    int64_t g = defineCompiled("g", function(zem::kCodeSandboxed, {"y"}, {}, 1, inner.code()));
    // The function table entry is marked as sandboxed in addition to the flag in the function's
    // own header.
    zem::getFunctionEntry(ctx, g)->library |= zem::kEntrySandboxedBit;
    BytecodeAsm outer;
    outer.op("setcatch", {to("catch"), 0});
    outer.op("-call", {int(zem::getFunctionEntry(ctx, g)->kindName), 0, 1}).op("retexpr");
    outer.label("catch").op("pushrealint", {9}).op("retexpr");
    ASSERT_EQ(run(outer.code(), 1), 0);
    EXPECT_EQ(topScalar(), 9);
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(Frames, IsInFunction) {
    EXPECT_FALSE(zem::isInFunction(ctx));  // base frame only
    ASSERT_EQ(zem::enterFunction(ctx, nullptr, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    // Entering a frame is not enough: one without variable slots, such as that of a plain
    // expression, does not count as a function.
    EXPECT_FALSE(zem::isInFunction(ctx));  // no slots
    ASSERT_EQ(enter(header(0, {"y"}, {}, 1), 1, 0), 0);
    EXPECT_TRUE(zem::isInFunction(ctx));
    // The base frame is recognised by the first word of the descriptor stack. With that word
    // cleared the answer is true, in contrast to the start of the test, where the base frame made
    // it false.
    ctx->descriptorBase[0] = 0;  // no base frame at the bottom
    zem::unwindFrames(ctx, 1);
    EXPECT_TRUE(zem::isInFunction(ctx));
}

TEST_F(Frames, LocalNamesComeFromTheNearestFrameWithSlots) {
    ASSERT_EQ(enter(header(0, {"alpha", "beta"}, {}, 0), 0, 0), 0);
    zem::CodePosition here{zem::kAreaCode, 0, 8};
    // The inner frame has no slots, so slot 1 has to be looked up in the function frame below it.
    // This lets an expression evaluated inside a function use the function's variable names.
    ASSERT_EQ(zem::enterFunction(ctx, &here, nullptr, 0, 0, 1, 0, 0, 0, 0), 0);
    EXPECT_STREQ(zem::getLocalVariableName(ctx, 1), "beta");
    zem::unwindFrames(ctx, 0);
    EXPECT_STREQ(zem::getLocalVariableName(ctx, 0), "ans");
}

TEST_F(Frames, CodePositionsRoundTrip) {
    BytecodeAsm a;
    a.op("nop").op("nop");
    int64_t at = load(a.code());
    startAt(at);
    const int16_t* p = zem::getCodePosition(ctx);
    EXPECT_EQ(p, codeAt(at));
    zem::setCodePosition(ctx, p + 1);
    // Offsets count bytes while code pointers step in 16-bit words, so moving one word past at
    // gives (at + 1) * 2.
    EXPECT_EQ(ctx->codePosition.offset, (at + 1) * 2);
    zem::CodePosition saved{};
    zem::saveCodePosition(ctx, &saved);
    // Both fields are changed after saving, so the checks below show that restoring brings back
    // the flag as well as the position.
    ctx->codePosition.safeCodeActive = 1;
    ctx->codePosition.areaKind = zem::kAreaNone;
    EXPECT_EQ(zem::getCodePosition(ctx), nullptr);
    zem::restoreCodePosition(ctx, &saved);
    EXPECT_EQ(zem::getCodePosition(ctx), p + 1);
    EXPECT_EQ(ctx->codePosition.safeCodeActive, 0);
    // Offsets outside their area give no pointer.
    EXPECT_EQ(zem::codePointer(ctx, zem::kAreaCode, ctx->codeCapacity * 2), nullptr);
    EXPECT_EQ(zem::codePointer(ctx, zem::kAreaData, -2), nullptr);
    EXPECT_EQ(zem::codePointer(ctx, 7, 0), nullptr);
    int64_t depth = 0;
    zem::getStackDepth(ctx, &depth);
    EXPECT_EQ(depth, ctx->descriptorTop);
}

// ---------------------------------------------------------------------------
// Abort polling

int gAborts = 0;
bool abortYes(zem::EngineContext*, intptr_t) { return true; }
bool abortNo(zem::EngineContext*, intptr_t) { return false; }
int onAbortA(zem::EngineContext*, intptr_t data) {
    // Each call appends its data as a decimal digit, so the number shows the order as well as the
    // count: 0 becomes 1 and then 12.
    gAborts = gAborts * 10 + int(data);
    return 0;
}

TEST_F(Frames, PollAbortInInterruptDebuggingAlternates) {
    EXPECT_EQ(zem::pollAbort(ctx), 0);  // no callback
    ctx->abortCallback = &abortNo;
    EXPECT_EQ(zem::pollAbort(ctx), 0);
    ctx->abortCallback = &abortYes;
    EXPECT_EQ(zem::pollAbort(ctx), 1);
    ctx->interruptDebugging = 1;
    // The callback says yes every time, but while interrupt debugging is on only every second poll
    // reports it, starting with one that does not.
    const int expected[] = {0, 1, 0, 1};
    for (int e : expected) EXPECT_EQ(zem::pollAbort(ctx), e);
}

TEST_F(Frames, CheckAbortCodesAndHooks) {
    static zem::BuiltinRecord table[4];
    // The last argument is the data handed to the hook, 1 here and 2 in the second one. An
    // unrelated function stands between the two, so the hooks have to be picked out of the table
    // by name.
    table[0] = zem::makeHook("+onabort", reinterpret_cast<zem::HookFn>(
                                             reinterpret_cast<void (*)()>(&onAbortA)), 0, 1);
    table[1] = zem::makeBuiltin("x", [](zem::EngineContext*, int64_t, int64_t, intptr_t) {
        return 0;
    }, 0, 0, 0, 0, 0);
    table[2] = zem::makeHook("+onabort", reinterpret_cast<zem::HookFn>(
                                             reinterpret_cast<void (*)()>(&onAbortA)), 0, 2);
    table[3] = zem::tableEnd();
    ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
    gAborts = 0;
    // Set so that the reset by checkAbort can be seen. A toggle left over from earlier polling
    // would shift the alternation in pollAbort.
    ctx->interruptToggle = 1;
    EXPECT_EQ(zem::checkAbort(ctx), 500);  // no callback
    EXPECT_EQ(ctx->interruptToggle, 0);
    EXPECT_EQ(gAborts, 0);
    ctx->abortCallback = &abortYes;
    EXPECT_EQ(zem::checkAbort(ctx), 501);
    EXPECT_EQ(gAborts, 12);  // both hooks, in order
    ctx->interruptDebugging = 1;
    // With interrupt debugging on, an abort request gives 505 in place of 501, and the current
    // frame is put into debug state 2.
    EXPECT_EQ(zem::checkAbort(ctx), 505);
    EXPECT_EQ(zem::currentFrame(ctx)[zem::kFrameDebugState], 2);
}

}  // namespace
