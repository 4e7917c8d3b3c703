// Calls by name: user functions, native and inline builtins, method
// dispatch, feval and builtin, function references, calls scheduled from
// builtins and re-entry.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/calls.h"
#include "engine/variables.h"
#include "tests/engine/interp_support.h"

using namespace zem;
using zem_test::BytecodeAsm;

namespace {

// ---------------------------------------------------------------------------
// Natives

int gCalls = 0;
// Last nargin seen by twice or apply1. apply1 writes it on re-entry too, so after a scheduled call
// it holds the negative count of that second entry.
int64_t gSeenNargin = 0;
// Last nargout as the engine passed it to twice, pair or nothing. Tests that call with -1 read it
// to learn which count the engine settled on.
int64_t gSeenNargout = 0;
// Counts entries of apply1 with a negative nargin, so a test can tell that the builtin really was
// resumed after its scheduled call.
int64_t gReentries = 0;

// x -> 2x
int twice(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    // Counted before the argument is touched, so a gCalls of 0 proves that the native was never
    // entered, not merely that it failed.
    ++gCalls;
    gSeenNargin = nargin;
    gSeenNargout = nargout;
    double x = 0;
    // The argument is popped before the result is pushed, which leaves exactly one value where the
    // input was. A value that is not a real scalar ends the call with the error code of the pop.
    if (int rc = popRealScalar(ctx, &x)) return rc;
    return pushRealScalar(ctx, 2 * x);
}

// Two results, the first (1) on top.
int pair(EngineContext* ctx, int64_t, int64_t nargout, intptr_t) {
    ++gCalls;
    gSeenNargout = nargout;
    // The second result goes in first, because the caller expects the first result on top of the
    // stack.
    if (int rc = pushRealScalar(ctx, 2)) return rc;
    return pushRealScalar(ctx, 1);
}

// Leaves the stack untouched whatever nargout says. When the count is unknown, the value that the
// caller finds has to come from the engine.
int nothing(EngineContext*, int64_t, int64_t nargout, intptr_t) {
    ++gCalls;
    gSeenNargout = nargout;
    return 0;
}

// Tells its two records apart by the data word.
int dup(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    // Dropping nargin values lets one body serve both records, which take two arguments and one
    // argument. The answer is then the data word alone: 1 for the first record, 2 for the second.
    dropValues(ctx, 0, nargin);
    return pushRealScalar(ctx, double(data));
}

// apply1(f, x): schedules f(x) and, entered again with its result r,
// answers r + 100. Depth 1 holds f while x is on top.
int apply1(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    // Recorded before the branch, so that both the first entry and the re-entry leave their count
    // behind.
    gSeenNargin = nargin;
    // A count of zero or more means a first entry. The call is only set up here: f is at depth 1
    // below its one argument and one result is wanted. The result becomes available when apply1 is
    // entered again with a negative nargin.
    if (nargin >= 0) return scheduleFunctionCall(ctx, 1, 1, 1, 1);
    ++gReentries;
    double r = 0;
    if (int rc = popRealScalar(ctx, &r)) return rc;
    // The scheduled call consumed x but left f below the result. Without this pop f would remain
    // under the answer and the caller would find two values.
    popValue(ctx);  // f
    return pushRealScalar(ctx, r + 100);
}

// Installed as the abort callback by ScheduleRefusals; it asks for a halt at every poll.
bool abortAlways(EngineContext*, intptr_t) { return true; }

// Fixture for calls by name. It adds a table of test natives, small compiled functions and helpers
// to InterpTest. The natives are not registered by SetUp; a test that needs them calls
// registerNatives first, and native() is meaningful only after that.
class CallsTest : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        // The counters are globals and outlive a fixture object, so each test has to start them
        // from zero.
        gCalls = 0;
        gSeenNargin = gSeenNargout = 0;
        gReentries = 0;
    }
    void registerNatives() {
        // Must be read before the table is registered, since it is the global index that the
        // table's first record is about to get.
        first_ = nextGlobalIndex(0);
        // The marker takes slot 0, so native(1) is twice. Its text after the @ is the library name
        // that getBuiltinLibraryName reports.
        natives_[0] = makeMarker("@testlib");
        // The numbers after the function are the data word, the minimum and maximum nargin, then
        // the minimum and maximum nargout. An optional last one is a class number within the
        // table.
        natives_[1] = makeBuiltin("twice", &twice, 0, 1, 1, 0, 1);
        natives_[2] = makeBuiltin("pair", &pair, 0, 0, 0, 2, 2);
        natives_[3] = makeBuiltin("nothing", &nothing, 0, 0, 0, 0, 0);
        // Two records share the name dup and differ in argument count and data word. Their order
        // matters to the tests of lookup, which expect this one to be found first.
        natives_[4] = makeBuiltin("dup", &dup, 1, 2, 2, 0, 1);
        natives_[5] = makeBuiltin("dup", &dup, 2, 1, 1, 0, 1);
        natives_[6] = makeBuiltin("apply1", &apply1, 0, 2, 2, 0, 1);
        natives_[7] = makeBuiltin("twice", &twice, 0, 1, 1, 0, 1, 5);  // a method
        // Same function as twice but with a minimum of one result, which decides what happens when
        // nargout is unknown.
        natives_[8] = makeBuiltin("twice1", &twice, 0, 1, 1, 1, 1);
        // Ends the table and fills the last of the ten slots, so another record needs a larger
        // natives_ array.
        natives_[9] = tableEnd();
        // The engine hands back pointers into natives_ as its records, so the array must stay in
        // place as long as ctx uses the table.
        ASSERT_EQ(registerBuiltinTable(ctx, natives_, 0), 0);
    }
    // Global index of slot k, valid after registerNatives. Added to kFirstNativeOpcode it gives
    // the opcode that calls that record.
    int native(int k) const { return int(first_ + k); }

    // y = x + x
    std::vector<int16_t> doubler() {
        BytecodeAsm a;
        a.op("getvar", {1}).op("getvar", {1}).op("plus").op("setvar", {0}).op("ret");
        // Slots follow the order of the names: output y is slot 0 and input x is slot 1, which is
        // why the code reads slot 1 twice and writes slot 0. An input of 3 gives 6.
        return function(0, {"y", "x"}, {1}, 1, a.code());
    }
    // Returns the constant v whatever its nargin inputs.
    std::vector<int16_t> constant(int v, int nargin = 0) {
        BytecodeAsm a;
        a.op("pushrealint", {v}).op("setvar", {0}).op("ret");
        std::vector<std::string> names = {"r"};
        std::vector<int16_t> inputs;
        // Slot 0 is the output r, so input i sits in slot i + 1. For nargin 2 the names are r, a0,
        // a1 and the inputs are {1, 2}. The code never reads them; they are there so the function
        // accepts that many arguments.
        for (int i = 0; i < nargin; ++i) {
            names.push_back("a" + std::to_string(i));
            inputs.push_back(int16_t(i + 1));
        }
        return function(0, names, inputs, 1, a.code());
    }
    // Defines name (optionally class::name, in a library) with that code.
    int64_t defineIn(const char* name, const char* cls, int64_t library,
                     const std::vector<int16_t>& code) {
        // Starts at -1 so that a definition which fails to report an index is not mistaken for
        // entry 0.
        int64_t index = -1;
        EXPECT_EQ(defineFunctionEntry(ctx, name, -1, cls, cls ? -1 : 0, library, 0, 0, 0, 0, &index),
                  0);
        // The definition creates an entry without code; a call would end in kErrUndefFun until a
        // code offset is stored here.
        getFunctionEntry(ctx, index)->code = load(code);
        return index;
    }
    // Calls by name from the host and runs to the end.
    int callAndRun(const char* name, int64_t nargin, int64_t nargout, int64_t library = 0) {
        // A name that cannot be resolved is reported before anything runs. On success the call has
        // only entered the function or prepared a fragment, and runInterpreter does the actual
        // work.
        int rc = callFunctionByName(ctx, name, library, nargin, nargout, 0, 0, 0);
        if (rc != 0) return rc;
        return runInterpreter(ctx, 0);
    }
    // An object of class cls: a structure whose third word is the class.
    void pushObject(const char* cls) {
        ASSERT_EQ(pushEmptyStruct(ctx), 0);
        // The structure is anonymous until its class word is overwritten with the interned id of
        // the name, the same id that dispatch compares with the class of a method.
        descriptorAt(ctx, 0)[2] = intern(cls);
    }
    std::string lastMessage(int code) {
        char buffer[200];
        int64_t length = 0;
        getErrorMessageText(ctx, code, 1, buffer, sizeof buffer, &length);
        // Built from the reported length, not from a terminator in the buffer.
        return std::string(buffer, size_t(length));
    }

    // The records themselves, not a copy: tests compare lookup results with the addresses of these
    // elements.
    BuiltinRecord natives_[10];
    int64_t first_ = 0;
};

// ---------------------------------------------------------------------------
// User functions

TEST_F(CallsTest, FunctionFoundByNameRunsAndReturnsItsOutput) {
    defineIn("g", nullptr, 0, doubler());
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    ASSERT_EQ(callAndRun("g", 1, 1), 0);
    // One value means that the argument was consumed and replaced by the output.
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 6);
}

TEST_F(CallsTest, TwoOutputsComeBackFirstOnTop) {
    BytecodeAsm a;
    // Slots are a = 0, b = 1, x = 2. The code copies x to a and sets b to 7, so an input of 4
    // gives outputs 4 and 7.
    a.op("getvar", {2}).op("setvar", {0}).op("pushrealint", {7}).op("setvar", {1}).op("ret");
    defineIn("h", nullptr, 0, function(0, {"a", "b", "x"}, {2}, 2, a.code()));
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    ASSERT_EQ(callAndRun("h", 1, 2), 0);
    ASSERT_EQ(values(), 2);
    // Depth 0 is the first output a and depth 1 the second output b, the same order that natives
    // such as pair must follow.
    EXPECT_EQ(topScalar(0), 4);
    EXPECT_EQ(topScalar(1), 7);
}

TEST_F(CallsTest, EnteringSetsFrameAndPosition) {
    const int64_t g = defineIn("g", nullptr, 0, doubler());
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    // An arbitrary but recognisable position. The last argument of the call below asks for it to
    // be saved, so its kind and offset must reappear in the return fields of the new frame.
    ctx->codePosition = CodePosition{kAreaData, 0, 40};
    ASSERT_EQ(callFunctionByName(ctx, "g", 0, 1, 1, 0, 0, 1), 0);
    const Word* frame = currentFrame(ctx);
    EXPECT_EQ(frame[kFrameReturnKind], kAreaData);
    EXPECT_EQ(frame[kFrameReturnOffset], 40);
    EXPECT_EQ(frame[kFrameFunctionIndex], g);
    // Counts the output together with the input: y and x.
    EXPECT_EQ(frame[kFrameLocalCount], 2);
    const Word code = getFunctionEntry(ctx, g)->code;
    // Header 5 units, one input slot, two names of 16 units.
    EXPECT_EQ(ctx->codePosition.areaKind, kAreaCode);
    // The entry holds its code offset in 16-bit units while positions are in bytes, hence the
    // factor 2. The instructions begin 5 + 1 + 32 = 38 units, or 76 bytes, after the start of the
    // function.
    EXPECT_EQ(ctx->codePosition.offset, (code + 5 + 1 + 32) * 2);
}

TEST_F(CallsTest, SandboxAndTrustFlagsOfTheHeader) {
    std::vector<int16_t> sandboxed = constant(1);
    // The first unit of a compiled function holds its flags, so the header can be altered after
    // the function was built with flags 0.
    sandboxed[0] = kCodeSandboxed;
    std::vector<int16_t> trusted = constant(2);
    // Both bits are set on purpose, to show that the trusted bit wins over the sandboxed one.
    trusted[0] = kCodeTrusted | kCodeSandboxed;
    defineIn("s", nullptr, 0, sandboxed);
    defineIn("t", nullptr, 0, trusted);
    ASSERT_EQ(callFunctionByName(ctx, "s", 0, 0, 1, 0, 0, 0), 0);
    EXPECT_EQ(currentFrame(ctx)[kFrameSandbox], 1);
    // The frame of s is still current because nothing has run, so t is entered from a sandboxed
    // frame. Its trusted flag must clear the restriction for its own frame.
    ASSERT_EQ(callFunctionByName(ctx, "t", 0, 0, 1, 0, 0, 1), 0);
    EXPECT_EQ(currentFrame(ctx)[kFrameSandbox], 0);
}

TEST_F(CallsTest, UnknownNames) {
    // Snapshot to prove that a failed lookup leaves neither a frame nor a value behind.
    const auto before = stacks();
    EXPECT_EQ(callFunctionByName(ctx, "nosuch", 0, 0, 1, 0, 0, 0), kErrUndefFun);
    EXPECT_EQ(lastMessage(kErrUndefFun), "Undefined function 'nosuch'");
    // The sixth argument changes how the failure is reported: with 1 the name might also have been
    // a variable, so the error code is the one for functions or variables.
    EXPECT_EQ(callFunctionByName(ctx, "nosuch", 0, 0, 1, 1, 0, 0), kErrUndefFunOrVar);
    EXPECT_EQ(stacks(), before);
}

TEST_F(CallsTest, FunctionWithoutCodeOrSourceIsUndefined) {
    int64_t index = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "lazy", -1, nullptr, 0, 0, 0, 0, 0, 0, &index), 0);
    // Gives the call a position to save, so that the cleared position afterwards is visibly the
    // work of the failed call.
    ctx->codePosition = CodePosition{kAreaData, 0, 8};
    EXPECT_EQ(callFunctionByName(ctx, "lazy", 0, 0, 1, 0, 0, 1), kErrUndefFun);
    EXPECT_EQ(ctx->codePosition.areaKind, kAreaNone);
    // The failed attempt must leave the entry without code, so that a later call does not take it
    // for a loaded function.
    EXPECT_EQ(getFunctionEntry(ctx, index)->code, 0);
}

// ---------------------------------------------------------------------------
// Method dispatch

class DispatchTest : public CallsTest {
protected:
    void SetUp() override {
        CallsTest::SetUp();
        // Four functions named m that differ in class and in the constant they return: 0 plain, 1
        // for A, 2 for B and 3 for P. A test can thus identify the chosen one by its index or by
        // the result. All take two inputs, to match the calls with two arguments.
        plain_ = defineIn("m", nullptr, 0, constant(0, 2));
        a_ = defineIn("m", "A", 0, constant(1, 2));
        b_ = defineIn("m", "B", 0, constant(2, 2));
        p_ = defineIn("m", "P", 0, constant(3, 2));
    }
    int64_t resolve(int64_t nargin, int64_t* cls = nullptr) {
        // Preset to a value that matches none of the four entries, so a lookup which reports
        // success without storing an index still fails the comparison.
        int64_t index = -2;
        int64_t classId = 0;
        EXPECT_EQ(resolveFunction(ctx, "m", 0, nargin, 1, &index, &classId, nullptr, nullptr,
                                  nullptr),
                  0);
        if (cls) *cls = classId;
        return index;
    }
    // A relation entry: cls superior (1) or inferior (0) to other.
    void relation(const char* cls, const char* other, Word superior) {
        // Rounds the end of the code area up to a multiple of 4 units: 5 becomes 8, while 8 stays
        // 8. The existing code below it is not disturbed.
        const int64_t at = (ctx->codeEnd + 3) & ~int64_t(3);
        // The list of related classes starts with its length, here 1, followed by one class id per
        // unit.
        ctx->codeBase[at] = 1;
        ctx->codeBase[at + 1] = uint16_t(int16_t(intern(other)));
        ctx->codeEnd = at + 2;
        const int64_t e = ctx->functionCount;
        // The entry is appended by hand at the end of the function table. It carries the first
        // class, the offset of the list and the direction of the relation; the count is raised
        // only after the entry is filled in.
        functionEntries(ctx)[e] = FunctionEntry{kEntryRelation, intern(cls), at, superior};
        ctx->functionCount = e + 1;
    }
    int64_t plain_ = 0, a_ = 0, b_ = 0, p_ = 0;
};

TEST_F(DispatchTest, FirstObjectArgumentDecides) {
    // The first argument is pushed first and so lies deepest. Here A is argument one and B, on
    // top, is argument two.
    pushObject("A");
    pushObject("B");
    int64_t cls = 0;
    EXPECT_EQ(resolve(2, &cls), a_);
    EXPECT_EQ(cls, intern("A"));
    dropValues(ctx, 0, 2);
    pushObject("B");
    pushObject("A");
    EXPECT_EQ(resolve(2), b_);
    dropValues(ctx, 0, 2);
    // Plain values do not take part.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    pushObject("B");
    EXPECT_EQ(resolve(2), b_);
    dropValues(ctx, 0, 2);
    // Without any object among the arguments the plain function is the one left to choose.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(resolve(2), plain_);
}

TEST_F(DispatchTest, SuperiortoTakesPrecedence) {
    // Records that B outranks A. The pairing is directional, so the comparison holds for (B, A)
    // and fails for (A, B).
    relation("B", "A", 1);
    EXPECT_TRUE(compareClassPrecedence(ctx, intern("B"), intern("A")));
    EXPECT_FALSE(compareClassPrecedence(ctx, intern("A"), intern("B")));
    pushObject("A");
    pushObject("B");
    // B is chosen although A is the first object argument: precedence beats position.
    EXPECT_EQ(resolve(2), b_);
    // And the call runs B's method.
    ASSERT_EQ(callAndRun("m", 2, 1), 0);
    EXPECT_EQ(topScalar(), 2);
}

TEST_F(DispatchTest, InferiortoGivesWay) {
    // The entry belongs to A and marks it as lower, which must have the same effect as B being
    // declared superior to A.
    relation("A", "B", 0);
    EXPECT_TRUE(compareClassPrecedence(ctx, intern("B"), intern("A")));
    EXPECT_FALSE(compareClassPrecedence(ctx, intern("A"), intern("B")));
    // A and P have no relation in either direction, so neither takes precedence and the comparison
    // is false.
    EXPECT_FALSE(compareClassPrecedence(ctx, intern("A"), intern("P")));
    pushObject("A");
    pushObject("B");
    EXPECT_EQ(resolve(2), b_);
}

TEST_F(DispatchTest, ParentMethodsThroughTheFirstElement) {
    // An object of class C (no method m) whose first element, named P,
    // holds an object of class P.
    pushObject("C");
    pushObject("P");
    // Takes the P object from the top of the stack and stores it as a field of the C object below,
    // under the name P.
    ASSERT_EQ(appendNamedElement(ctx, intern("P")), 0);
    // The class word is written again after the append, so the test does not depend on whether
    // building the field keeps it.
    descriptorAt(ctx, 0)[2] = intern("C");
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    int64_t cls = 0;
    EXPECT_EQ(resolve(2, &cls), p_);
    // The class reported is the one whose method was found, P, and not the class C of the
    // argument.
    EXPECT_EQ(cls, intern("P"));
    dropValues(ctx, 0, 2);
    // Behind a plain field the parent is not found.
    pushObject("C");
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(appendNamedElement(ctx, intern("plain")), 0);
    pushObject("P");
    ASSERT_EQ(appendNamedElement(ctx, intern("P")), 0);
    descriptorAt(ctx, 0)[2] = intern("C");
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    // P is now the second element. Only the first element is followed as a parent, so the search
    // ends and the plain function is used.
    EXPECT_EQ(resolve(2), plain_);
}

TEST_F(DispatchTest, GrandparentIsFoundDepthFirst) {
    // C holds Q (no method) first; Q holds P.
    pushObject("C");
    pushObject("Q");
    pushObject("P");
    // The nest is built from the inside out, since each append folds the top value into the one
    // below: first P into Q, then Q into C.
    ASSERT_EQ(appendNamedElement(ctx, intern("P")), 0);
    descriptorAt(ctx, 0)[2] = intern("Q");
    ASSERT_EQ(appendNamedElement(ctx, intern("Q")), 0);
    descriptorAt(ctx, 0)[2] = intern("C");
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    // Neither C nor Q has a method m, so the search must go down two levels before it reaches P.
    EXPECT_EQ(resolve(2), p_);
}

// ---------------------------------------------------------------------------
// Builtins by name

TEST_F(CallsTest, NativeBuiltinByName) {
    registerNatives();
    ASSERT_EQ(pushRealScalar(ctx, 21), 0);
    ASSERT_EQ(callAndRun("twice", 1, 1), 0);
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 42);
    EXPECT_EQ(gSeenNargin, 1);
    EXPECT_EQ(gSeenNargout, 1);
}

TEST_F(CallsTest, NativeWithMinimumOneResultRunsForOneWhenNargoutIsUnknown) {
    registerNatives();
    ASSERT_EQ(pushRealScalar(ctx, 5), 0);
    // A nargout of -1 means that the caller does not know how many results it wants. The record
    // requires at least one, so the native is told 1 rather than -1.
    ASSERT_EQ(callAndRun("twice1", 1, -1), 0);
    EXPECT_EQ(gSeenNargout, 1);
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 10);
}

TEST_F(CallsTest, NativeWithMinimumTwoResultsKeepsTheFirst) {
    registerNatives();
    ctx->codePosition = CodePosition{kAreaData, 0, 0};
    // With an unknown count the native still has to run for its minimum of two results, so the
    // engine prepares a fragment that calls it and then trims the surplus.
    ASSERT_EQ(callFunctionByName(ctx, "pair", 0, 0, -1, 0, 0, 0), 0);
    // opcode, nargin 0, h 2, rolln 2 1, pop, retexpr
    const CodeUnit* code = getCodePosition(ctx);
    ASSERT_NE(code, nullptr);
    const std::vector<int16_t> units(code, code + 8);
    EXPECT_EQ(units, (std::vector<int16_t>{int16_t(kFirstNativeOpcode + native(2)), 0, 2, kOpRolln,
                                           2, 1, kOpPop, kOpRetexpr}));
    // pair leaves 1 above 2. Rolling two values by one brings the 2 to the top, pop discards it,
    // and the first result, 1, is what remains.
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(gSeenNargout, 2);
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 1);
}

TEST_F(CallsTest, NativeWithoutResultLeavesVoidWhenNargoutIsUnknown) {
    registerNatives();
    // The record allows no results, so an unknown count becomes 0 for the native itself, and a
    // void value is left for the caller afterwards.
    ASSERT_EQ(callAndRun("nothing", 0, -1), 0);
    EXPECT_EQ(gCalls, 1);
    EXPECT_EQ(gSeenNargout, 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(descriptorAt(ctx, 0)[0], kFlagVoid);
    dropValues(ctx, 0, 1);
    // An explicit count of 0 gets no void value, unlike the unknown count before it.
    ASSERT_EQ(callAndRun("nothing", 0, 0), 0);
    EXPECT_EQ(values(), 0);
    // A known count of 1 is above the record's maximum of 0 and is refused before the native is
    // entered.
    EXPECT_EQ(callFunctionByName(ctx, "nothing", 0, 0, 1, 0, 0, 0), kErrTooManyArgout);
}

TEST_F(CallsTest, FirstFittingRecordIsCalledAndTheLastMismatchReported) {
    registerNatives();
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    // The first dup record wants two arguments and is passed over; the answer 2 is the data word
    // of the second.
    ASSERT_EQ(callAndRun("dup", 1, 1), 0);
    EXPECT_EQ(topScalar(), 2);  // the second record takes one argument
    popValue(ctx);
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    ASSERT_EQ(callAndRun("dup", 2, 1), 0);
    EXPECT_EQ(topScalar(), 1);
    popValue(ctx);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    // Three arguments fit neither record, so the search runs out and the argument mismatch is what
    // gets reported.
    EXPECT_EQ(callFunctionByName(ctx, "dup", 0, 3, 1, 0, 0, 0), kErrIncorrectNargin);
    // nargout is checked when known.
    const BuiltinRecord* record = nullptr;
    // Outputs that the caller does not need may be null. Asking for two results fails on the
    // record's maximum of one.
    EXPECT_EQ(resolveFunction(ctx, "twice", 0, 1, 2, nullptr, nullptr, &record, nullptr, nullptr),
              kErrIncorrectNargout);
    int16_t opcode = 0;
    ASSERT_EQ(resolveFunction(ctx, "twice", 0, 1, 1, nullptr, nullptr, &record, &opcode, nullptr), 0);
    EXPECT_EQ(record, &natives_[1]);
    EXPECT_EQ(opcode, kFirstNativeOpcode + native(1));
}

TEST_F(CallsTest, BuiltinClassMethodsNeedAnObjectOfTheirClass) {
    registerNatives();
    // A builtin-class object of class 5 of the test table.
    const int64_t table = ctx->tableCount - 1;
    void* payload = nullptr;
    ASSERT_EQ(pushOpaqueValue(ctx, builtinClassId(table, 5), 8, &payload), 0);
    const BuiltinRecord* record = nullptr;
    ASSERT_EQ(resolveFunction(ctx, "twice", 0, 1, 1, nullptr, nullptr, &record, nullptr, nullptr), 0);
    // The class method wins although the plain record of the same name stands earlier in the
    // table.
    EXPECT_EQ(record, &natives_[7]);
    popValue(ctx);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(resolveFunction(ctx, "twice", 0, 1, 1, nullptr, nullptr, &record, nullptr, nullptr), 0);
    EXPECT_EQ(record, &natives_[1]);
}

TEST_F(CallsTest, InlineBuiltinFragment) {
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    // size accepts varying counts of arguments and results, so its fragment carries both. The
    // unknown nargout is turned into 1, which shows up as the second operand.
    ASSERT_EQ(callFunctionByName(ctx, "size", 0, 1, -1, 0, 0, 0), 0);
    const CodeUnit* code = getCodePosition(ctx);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(ctx->codePosition.areaKind, kAreaData);
    // size: both counts variable, so both are operands.
    EXPECT_EQ(std::vector<int16_t>(code, code + 4),
              (std::vector<int16_t>{kOpSize, 1, 1, kOpRetexpr}));
    EXPECT_EQ(currentFrame(ctx)[kFrameNargout], 1);
    EXPECT_EQ(currentFrame(ctx)[kFrameCalleeValueKept], 1);
    // The fragment was only inspected, never run, so its frame has to be removed before the next
    // call is tried.
    unwindFrames(ctx, 0);
    // abs: fixed counts, no operands; asked for no result, its one result
    // is popped.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(callFunctionByName(ctx, "abs", 0, 1, 0, 0, 0, 0), 0);
    code = getCodePosition(ctx);
    EXPECT_EQ(std::vector<int16_t>(code, code + 3),
              (std::vector<int16_t>{kOpAbs, kOpPop, kOpRetexpr}));
    unwindFrames(ctx, 0);
    // Wrong counts of an inline builtin: 192 and 193 without message.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(callFunctionByName(ctx, "abs", 0, 2, 1, 0, 0, 0), kErrIncorrectNargin);
    // One result too many: the call reports kErrTooManyArgout, while resolving the same request
    // below gives kErrIncorrectNargout.
    EXPECT_EQ(callFunctionByName(ctx, "abs", 0, 1, 2, 0, 0, 0), kErrTooManyArgout);
    const InlineBuiltinRecord* record = nullptr;
    EXPECT_EQ(resolveFunction(ctx, "abs", 0, 1, 2, nullptr, nullptr, nullptr, nullptr, &record),
              kErrIncorrectNargout);
}

TEST_F(CallsTest, UserFunctionShadowsABuiltinButNotForBuiltin) {
    registerNatives();
    defineIn("twice", nullptr, 0, constant(999, 1));
    ASSERT_EQ(pushCString(ctx, 5, "twice"), 0);
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    // The count of 2 includes the function name below its argument. The leading 1 restricts the
    // search to builtins, so the native doubles 4 to 8 and the user function is skipped.
    ASSERT_EQ(feval(ctx, 1, 0, 2, 1, 0), 0);
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 8);
    popValue(ctx);
    ASSERT_EQ(pushCString(ctx, 5, "twice"), 0);
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    // Without that restriction the user function of the same name is found first and returns 999.
    ASSERT_EQ(feval(ctx, 0, 0, 2, 1, 0), 0);
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 999);
}

// ---------------------------------------------------------------------------
// feval and function references

TEST_F(CallsTest, FunctionReferenceLayout) {
    // The payload starts with the name length and the library index, each 16 bits with the low
    // byte first, followed by the characters and zero padding. The three-letter name fills one
    // 8-byte word exactly with its zero.
    ASSERT_EQ(pushFunctionReference(ctx, "abc", 3, 7), 0);
    const Word* d = descriptorAt(ctx, 0);
    EXPECT_EQ(d[0], kFlagTyped);
    EXPECT_EQ(d[1], 1);  // (3 + 12) / 8
    EXPECT_EQ(d[2], kKindFunctionRef);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(valueData(ctx, 0));
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8),
              (std::vector<uint8_t>{3, 0, 7, 0, 'a', 'b', 'c', 0}));
    ASSERT_EQ(pushFunctionReference(ctx, "abcdefgh", 8, 0), 0);
    // Four bytes of header, the name and at least one spare byte are rounded up to whole words: (8
    // + 12) / 8 gives 2.
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 2);
    const char* name = nullptr;
    int64_t length = 0, library = -1;
    ASSERT_EQ(getFunctionReference(ctx, 0, &name, &length, &library), 0);
    EXPECT_EQ(std::string(name, size_t(length)), "abcdefgh");
    EXPECT_EQ(library, 0);
}

TEST_F(CallsTest, ReferenceResolvesFromItsOwnLibrary) {
    const int64_t lib = ctx->functionCount;
    // A library entry made by hand. Its index in the function table is what functions and
    // references use to name their library.
    functionEntries(ctx)[lib] = FunctionEntry{kEntryLibrary, intern("L"), 0, 0};
    ctx->functionCount = lib + 1;
    // Two functions share the name f, one inside the library and one outside, and return 11 and 22
    // to tell which was called.
    defineIn("f", nullptr, lib, constant(11));
    defineIn("f", nullptr, 0, constant(22));
    // The reference carries its library index, so f is looked up there although feval is called
    // from outside it.
    ASSERT_EQ(pushFunctionReference(ctx, "f", 1, lib), 0);
    ASSERT_EQ(feval(ctx, 0, 0, 1, 1, 0), 0);
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 11);
    popValue(ctx);
    // The same name as plain text has no library attached and finds the outside function.
    ASSERT_EQ(pushCString(ctx, 1, "f"), 0);
    ASSERT_EQ(feval(ctx, 0, 0, 1, 1, 0), 0);
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 22);
}

TEST_F(CallsTest, FevalRefusals) {
    // The count includes the function itself, so 0 means there is not even a function to call.
    EXPECT_EQ(feval(ctx, 0, 0, 0, 1, 0), kErrTooFewArgin);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(feval(ctx, 0, 0, 1, 1, 0), kErrWrongType47);
    // A refused feval leaves its operand on the stack, so the test removes it before the next
    // case.
    popValue(ctx);
    ASSERT_EQ(pushCString(ctx, 0, ""), 0);
    EXPECT_EQ(feval(ctx, 0, 0, 1, 1, 0), kErrNullName);
    popValue(ctx);
    // A reference is never a name for builtin.
    ASSERT_EQ(pushFunctionReference(ctx, "f", 1, 0), 0);
    EXPECT_EQ(feval(ctx, 1, 0, 1, 1, 0), kErrWrongType47);
}

TEST_F(CallsTest, FevalOfAnInlineFunction) {
    ASSERT_EQ(pushRealScalar(ctx, 5), 0);
    // Build the inline value below its argument.
    BytecodeAsm a;
    a.op("getvar", {1}).op("getvar", {1}).op("plus").op("setvar", {0}).op("ret");
    std::vector<int16_t> body = function(kCodeNoNames, {"y", "x"}, {1}, 1, a.code());
    // The payload of an inline value is the unit count of the compiled body, the body itself, then
    // the length of the source text, which is 0 here.
    std::vector<int16_t> parts = {int16_t(body.size())};
    parts.insert(parts.end(), body.begin(), body.end());
    parts.push_back(0);  // text length
    void* payload = nullptr;
    // The size is given in bytes, two for each unit.
    ASSERT_EQ(pushOpaqueValue(ctx, kKindInline, int64_t(parts.size()) * 2, &payload), 0);
    std::memcpy(payload, parts.data(), parts.size() * 2);
    // The argument was pushed first, but feval expects the function below its arguments. Rolling
    // the two values by one exchanges them.
    rollValues(ctx, 2, 1);
    ASSERT_EQ(feval(ctx, 0, 0, 2, 1, 0), 0);
    // An inline function has no entry in the function table, so its frame holds -2 in place of an
    // index.
    EXPECT_EQ(currentFrame(ctx)[kFrameFunctionIndex], -2);
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 10);
}

// ---------------------------------------------------------------------------
// Function values made by sandboxed code

TEST_F(CallsTest, SandboxedReferenceCarriesAMarkWord) {
    // Names of every length modulo 8: a plain reference keeps its size, a
    // sandboxed one takes one word more and reads the same name.
    const std::string names[] = {"a", "ab", "abc", "abcd", "abcde", "abcdef", "abcdefg", "abcdefgh",
                                 "abcdefghijk", std::string(32, 'n')};
    for (const std::string& n : names) {
        // Expected size of a plain reference in 8-byte words: 1 for three letters, 2 for four, 5
        // for thirty-two. The marked one must be exactly one word larger.
        const int64_t plainWords = (int64_t(n.size()) + 12) / 8;
        ASSERT_EQ(pushFunctionReference(ctx, n.data(), int64_t(n.size()), 3), 0);
        EXPECT_EQ(descriptorAt(ctx, 0)[1], plainWords) << n;
        EXPECT_FALSE(isSandboxedFunctionValue(ctx, 0)) << n;
        ASSERT_EQ(pushFunctionReference(ctx, n.data(), int64_t(n.size()), 3, 1), 0);
        EXPECT_EQ(descriptorAt(ctx, 0)[1], plainWords + 1) << n;
        EXPECT_TRUE(isSandboxedFunctionValue(ctx, 0)) << n;
        // The plain reference is now at depth 1 below the marked one. Testing both shows that the
        // extra word is recognised per value and at any name length tried.
        EXPECT_FALSE(isSandboxedFunctionValue(ctx, 1)) << n;
        const char* name = nullptr;
        int64_t length = 0, library = -1;
        ASSERT_EQ(getFunctionReference(ctx, 0, &name, &length, &library), 0);
        EXPECT_EQ(std::string(name, size_t(length)), n);
        EXPECT_EQ(library, 3);
        dropValues(ctx, 0, 2);
    }
}

TEST_F(CallsTest, SandboxedValuesAreFoundWhereverTheyAreNested) {
    // {1, {struct, ref}} with the reference plain, then sandboxed.
    for (uint8_t marked : {0, 1}) {
        ASSERT_EQ(pushRealScalar(ctx, 1), 0);
        ASSERT_EQ(pushEmptyStruct(ctx), 0);
        ASSERT_EQ(pushFunctionReference(ctx, "twice", 5, 0, marked), 0);
        // Packs the structure and the reference into a list; the next pack puts the number 1 and
        // that list into an outer one, so the reference lies two levels down.
        ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
        ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
        // This check looks at the value itself, and a list is not a function value. Finding the
        // nested reference is the job of holdsSandboxedFunctionValue.
        EXPECT_FALSE(isSandboxedFunctionValue(ctx, 0));
        EXPECT_EQ(holdsSandboxedFunctionValue(ctx, 0), marked != 0);
        popValue(ctx);
    }
    // A list nested deeper than the search goes counts as holding one.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    // The innermost value is a plain number, so the positive answer comes from the depth alone:
    // what cannot be searched fully is treated as sandboxed. The 100 levels tried next are still
    // searched to the end.
    for (int k = 0; k < 300; ++k) ASSERT_EQ(packList(ctx, 1, 0, nullptr, 0), 0);
    EXPECT_TRUE(holdsSandboxedFunctionValue(ctx, 0));
    popValue(ctx);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(packList(ctx, 1, 0, nullptr, 0), 0);
    EXPECT_FALSE(holdsSandboxedFunctionValue(ctx, 0));
    popValue(ctx);
}

TEST_F(CallsTest, CallsThroughSandboxedValuesRunSandboxed) {
    registerNatives();
    // A user function marked trusted keeps running unrestricted.
    BytecodeAsm a;
    a.op("pushrealint", {7}).op("setvar", {0}).op("ret");
    defineCompiled("trustedseven", function(kCodeTrusted, {"r"}, {}, 1, a.code()));
    enum Kind { kInline, kReference, kTrusted };
    struct Case {
        Kind kind;
        uint8_t marked;
        uint8_t scheduled;  // through scheduleFunctionCall instead of feval
        uint8_t saveReturn;
    };
    std::vector<Case> cases;
    // Three kinds, marked or not, each through feval without and with a saved return position and
    // once through scheduling: 18 cases in all.
    for (Kind kind : {kInline, kReference, kTrusted}) {
        for (uint8_t marked : {0, 1}) {
            cases.push_back({kind, marked, 0, 0});
            cases.push_back({kind, marked, 0, 1});
            cases.push_back({kind, marked, 1, 1});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " marked " << int(c.marked)
                                        << " scheduled " << int(c.scheduled) << " save "
                                        << int(c.saveReturn));
        // The frame and stack levels before the case, to which it is brought back at the end so
        // that the cases do not influence each other.
        const int64_t frameBefore = ctx->frameIndex;
        const int64_t top = ctx->descriptorTop;
        if (c.kind == kInline) {
            // An inline function calling twice(x) on its argument.
            BytecodeAsm b;
            b.op("getvar", {1}).native(native(1), 1, 1).op("setvar", {0}).op("ret");
            std::vector<int16_t> body = function(kCodeNoNames, {"y", "x"}, {1}, 1, b.code());
            std::vector<int16_t> parts = {int16_t(body.size())};
            parts.insert(parts.end(), body.begin(), body.end());
            parts.push_back(0);
            void* payload = nullptr;
            ASSERT_EQ(pushOpaqueValue(ctx, kKindInline, int64_t(parts.size()) * 2, &payload), 0);
            std::memcpy(payload, parts.data(), parts.size() * 2);
            if (c.marked) markInlineValueSandboxed(ctx, 0);
        } else if (c.kind == kReference) {
            ASSERT_EQ(pushFunctionReference(ctx, "twice", 5, 0, c.marked), 0);
        } else {
            ASSERT_EQ(pushFunctionReference(ctx, "trustedseven", 12, 0, c.marked), 0);
        }
        EXPECT_EQ(isSandboxedFunctionValue(ctx, 0), c.marked != 0);
        // trustedseven takes no input, while the inline function and twice take one.
        const int64_t nargin = c.kind == kTrusted ? 0 : 1;
        if (nargin == 1) {
            ASSERT_EQ(pushRealScalar(ctx, 4), 0);
        }
        int rc;
        if (c.scheduled) {
            // The function lies below its arguments, so its depth equals their number.
            rc = scheduleFunctionCall(ctx, nargin, nargin, 1, 1);
        } else {
            // feval counts the function value as well, hence nargin + 1.
            rc = feval(ctx, 0, 0, nargin + 1, 1, c.saveReturn);
        }
        ASSERT_EQ(rc, 0);
        ASSERT_NE(ctx->frameIndex, frameBefore);
        // The mark on the value restricts the call unless the called function is itself flagged
        // trusted.
        const bool sandboxed = c.marked && c.kind != kTrusted;
        EXPECT_EQ(currentFrame(ctx)[kFrameSandbox], sandboxed ? Word(kSandboxOn) : Word(0));
        // Reset for each case, so that a count of 0 after the run refers to this call alone.
        gCalls = 0;
        if (c.scheduled) {
            // Left to the interpreter of a builtin's re-entry: not run here.
            unwindFrames(ctx, frameBefore >= 0 ? frameBefore + 1 : 0);
        } else {
            rc = runInterpreter(ctx, 0);
            if (sandboxed) {
                // The restricted call fails as soon as it reaches twice, and the zero count shows
                // that the native's body was not entered.
                EXPECT_EQ(rc, kErrSecViolation);
                EXPECT_EQ(gCalls, 0);
                // The failed run leaves its frames in place. Unwinding keeps those up to
                // frameBefore, or none if there was no frame.
                unwindFrames(ctx, frameBefore >= 0 ? frameBefore + 1 : 0);
            } else {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(topScalar(), c.kind == kTrusted ? 7 : 8);
            }
        }
        // A descriptor takes three words, so the difference of the tops divided by 3 is the number
        // of values left over.
        if (ctx->descriptorTop > top) dropValues(ctx, 0, (ctx->descriptorTop - top) / 3);
    }
}

TEST_F(CallsTest, PendingNamedAccessNamesTheFunction) {
    defineIn("g", nullptr, 0, doubler());
    // {value 4, marker naming g} as a pending named access.
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    ASSERT_EQ(pushResumeMarker(ctx, intern("g")), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    // Rewriting two descriptor words turns the ordinary list into a typed value of the pending
    // kind; its two elements stay as they were packed.
    descriptorAt(ctx, 0)[0] = kFlagTyped;
    descriptorAt(ctx, 0)[2] = kKindPendingNamed;
    char name[33];
    int64_t id = 0;
    ASSERT_EQ(pushRealScalar(ctx, 9), 0);
    // Besides giving the name, this unpacks the pending access in place: depth 1 then holds its
    // value 4, and the 9 above it is undisturbed. The buffer has room for 32 characters and a
    // terminator.
    ASSERT_EQ(getFunctionReferenceName(ctx, 1, name, &id), 0);
    EXPECT_STREQ(name, "g");
    EXPECT_EQ(id, intern("g"));
    EXPECT_EQ(topScalar(0), 9);
    EXPECT_EQ(topScalar(1), 4);
    dropValues(ctx, 0, 2);
    // feval applies it to its value.
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    ASSERT_EQ(pushResumeMarker(ctx, intern("g")), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    descriptorAt(ctx, 0)[0] = kFlagTyped;
    descriptorAt(ctx, 0)[2] = kKindPendingNamed;
    // The count is 1, for the pending value alone. Its stored 4 becomes the argument of g, which
    // returns 8.
    ASSERT_EQ(feval(ctx, 0, 0, 1, 1, 0), 0);
    ASSERT_EQ(runInterpreter(ctx, 0), 0);
    EXPECT_EQ(topScalar(), 8);
}

// ---------------------------------------------------------------------------
// Information and lookups

TEST_F(CallsTest, FunctionInfo) {
    registerNatives();
    BytecodeAsm a;
    a.op("ret");
    // varargin and varargout count as one slot each in the reported numbers: inputs a and varargin
    // give 2, varargout gives 1, and the flags are reported separately.
    defineIn("v", nullptr, 0,
             function(kCodeVarargin | kCodeVarargout, {"varargout", "a", "varargin"}, {1, 2}, 1,
                      a.code()));
    struct Case {
        const char* name;
        int64_t nargin, nargout;
        uint8_t varargin, namedargin, varargout;
    };
    const Case cases[] = {
        {"v", 2, 1, 1, 0, 1},
        {"twice", 1, 1, 0, 0, 0},
        {"size", 2, 16, 0, 0, 0},
        {"disp", 32767, 0, 1, 0, 0},
        {"feval", 32767, 32767, 1, 0, 1},
    };
    for (const Case& c : cases) {
        int64_t nargin = -1, nargout = -1;
        // Preset to 9, which is neither 0 nor 1, so a flag that is not stored shows up as a
        // mismatch.
        uint8_t vi = 9, na = 9, vo = 9;
        ASSERT_EQ(getFunctionInfo(ctx, c.name, nullptr, 0, 1, &nargin, &nargout, &vi, &na, &vo), 0)
            << c.name;
        EXPECT_EQ(nargin, c.nargin) << c.name;
        EXPECT_EQ(nargout, c.nargout) << c.name;
        EXPECT_EQ(vi, c.varargin) << c.name;
        EXPECT_EQ(na, c.namedargin) << c.name;
        EXPECT_EQ(vo, c.varargout) << c.name;
    }
    EXPECT_EQ(getFunctionInfo(ctx, "nosuch", nullptr, 0, 1, nullptr, nullptr, nullptr, nullptr,
                              nullptr),
              kErrUndefFunOrVar);
    EXPECT_EQ(lastMessage(kErrUndefFunOrVar), "Undefined function or variable 'nosuch'");
}

TEST_F(CallsTest, FindBuiltinAndItsLibrary) {
    registerNatives();
    int64_t index = -1;
    const BuiltinRecord* r = findBuiltin(ctx, "dup", nullptr, 0, &index);
    EXPECT_EQ(r, &natives_[4]);
    EXPECT_EQ(index, native(4));
    // Passing the previous record continues the search after it, which is how all records of one
    // name are visited; the end is a null pointer.
    r = findBuiltin(ctx, "dup", r, 0, &index);
    EXPECT_EQ(r, &natives_[5]);
    EXPECT_EQ(findBuiltin(ctx, "dup", r, 0, nullptr), nullptr);
    const int64_t cls = builtinClassId(ctx->tableCount - 1, 5);
    EXPECT_EQ(findBuiltin(ctx, "twice", nullptr, cls, nullptr), &natives_[7]);
    // A negated class id finds the same method as the positive one.
    EXPECT_EQ(findBuiltin(ctx, "twice", nullptr, -cls, nullptr), &natives_[7]);
    EXPECT_EQ(findBuiltin(ctx, "nosuch", nullptr, 0, nullptr), nullptr);
    EXPECT_STREQ(getBuiltinLibraryName(ctx, &natives_[6]), "testlib");
    // The first record of the base table has no named library, so the answer is null rather than
    // an empty name.
    EXPECT_EQ(getBuiltinLibraryName(ctx, &base_[0]), nullptr);
}

// ---------------------------------------------------------------------------
// Scheduled calls and re-entry

TEST_F(CallsTest, ScheduledCallReentersTheBuiltinWithItsResult) {
    registerNatives();
    defineIn("g", nullptr, 0, doubler());
    BytecodeAsm a;
    // Pushes the name g and 5, then calls apply1 with two arguments. It schedules g(5), which
    // gives 10, and on re-entry adds 100 for 110.
    a.text("g").op("pushrealint", {5}).native(native(6), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code()), 0);
    EXPECT_EQ(gReentries, 1);
    EXPECT_EQ(gSeenNargin, -2);  // -1 - one result
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 110);
}

TEST_F(CallsTest, ScheduledCallOfAReferenceAndOfABuiltin) {
    registerNatives();
    const int64_t lib = ctx->functionCount;
    functionEntries(ctx)[lib] = FunctionEntry{kEntryLibrary, intern("L"), 0, 0};
    ctx->functionCount = lib + 1;
    defineIn("h", nullptr, lib, doubler());
    // The reference is already on the stack when the program starts, so the code pushes only the
    // argument 6. The result is 2 * 6 + 100 = 112.
    ASSERT_EQ(pushFunctionReference(ctx, "h", 1, lib), 0);
    BytecodeAsm a;
    a.op("pushrealint", {6}).native(native(6), 2, 1).op("retexpr");
    ASSERT_EQ(run(a.code(), 1, 0, 1), 0);
    EXPECT_EQ(topScalar(), 112);
    popValue(ctx);
    // A native builtin given by name is scheduled the same way.
    BytecodeAsm b;
    // twice returns 14 for 7, so apply1 answers 114. The re-entry count reaches 2 because the
    // first program of this test added one.
    b.text("twice").op("pushrealint", {7}).native(native(6), 2, 1).op("retexpr");
    ASSERT_EQ(run(b.code()), 0);
    EXPECT_EQ(gReentries, 2);
    EXPECT_EQ(topScalar(), 114);
}

TEST_F(CallsTest, ScheduledCallOfAnInlineFunction) {
    registerNatives();
    BytecodeAsm f;
    f.op("getvar", {1}).op("getvar", {1}).op("plus").op("setvar", {0}).op("ret");
    std::vector<int16_t> body = function(kCodeNoNames, {"y", "x"}, {1}, 1, f.code());
    std::vector<int16_t> parts = {int16_t(body.size())};
    parts.insert(parts.end(), body.begin(), body.end());
    parts.push_back(0);
    void* payload = nullptr;
    ASSERT_EQ(pushOpaqueValue(ctx, kKindInline, int64_t(parts.size()) * 2, &payload), 0);
    std::memcpy(payload, parts.data(), parts.size() * 2);
    BytecodeAsm a;
    a.op("pushrealint", {8}).native(native(6), 2, 1).op("retexpr");
    // The inline value is the input already on the stack. It doubles 8 to 16 and the re-entered
    // apply1 makes that 116.
    ASSERT_EQ(run(a.code(), 1, 0, 1), 0);
    EXPECT_EQ(gSeenNargin, -2);
    EXPECT_EQ(topScalar(), 116);
}

TEST_F(CallsTest, ScheduleRefusals) {
    struct Case {
        std::string name;
        int expected;
    };
    const Case cases[] = {
        {"", kErrNullName},
        {std::string(33, 'x'), kErrFunNotFound},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pushCString(ctx, int64_t(c.name.size()), c.name.c_str()), 0);
        // Depth 0 with no arguments means that the name itself is on top. An empty name and one of
        // 33 characters get different errors, and the value stays for the test to pop.
        EXPECT_EQ(scheduleFunctionCall(ctx, 0, 0, 1, 1), c.expected) << c.name;
        popValue(ctx);
    }
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(scheduleFunctionCall(ctx, 0, 0, 1, 1), kErrWrongType);
    ctx->abortCallback = &abortAlways;
    // The same number gave a type error just before. Now the halt is reported instead, so the
    // abort callback is polled before the function value is examined.
    EXPECT_EQ(scheduleFunctionCall(ctx, 0, 0, 1, 1), kRunHalted);
    // Removed again so that nothing done with ctx after this test body is halted.
    ctx->abortCallback = nullptr;
}

}  // namespace
