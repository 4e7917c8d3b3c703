// Variables by slot, global and persistent bindings, clear, increments and
// variable references.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "compiler/functions.h"
#include "compiler/opcodes.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/variables.h"
#include "tests/engine/engine_fixture.h"

using namespace zem;

namespace {

// The engine's error messages as a builtin table, closed by tableEnd(). SetUp registers it, and
// the tests that compare message() with a full text depend on it.
const BuiltinRecord kErrorTable[] = {makeErrorTableRecord(engineErrorTable()), tableEnd()};

// Fixture that builds frames, name tables and function table entries by hand, so variables can be
// tested without compiling any source. Tests address variables by slot number. In the base frame
// slot 0 is "ans" and the given names start at slot 1; in a frame made by enter() the names start
// at slot 0.
class VariablesTest : public zem_test::EngineTest {
protected:
    VariablesTest() : EngineTest(int64_t(1) << 18) {}
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(registerBuiltinTable(ctx, kErrorTable, 0), 0);
        ASSERT_EQ(resetEngine(ctx), 0);
    }

    // Names the base frame's variables (slot 0 stays "ans").
    void baseVariables(const std::vector<std::string>& names) {
        Word* frame = ctx->descriptorBase;
        // The slot words follow the frame header and the names come 16 words later. A test can
        // therefore name at most 15 variables besides "ans".
        char* table = reinterpret_cast<char*>(frame + kFrameHeaderWords + 16);
        for (size_t i = 0; i < names.size(); ++i) {
            // Entries are 32 bytes wide and cleared first, so a shorter name is padded with zeros
            // and nothing is left of an earlier one. Names must not exceed 32 bytes.
            std::memset(table + 32 * (i + 1), 0, 32);
            std::memcpy(table + 32 * (i + 1), names[i].data(), names[i].size());
        }
        // The count includes "ans": one name gives 2.
        frame[kFrameLocalCount] = int64_t(names.size()) + 1;
    }

    // A compiled function header with a name table, written into code memory.
    const CodeUnit* writeHeader(const std::vector<std::string>& names) {
        // Rounds up to a multiple of four 16-bit units, which is 8 bytes: a code end of 5 gives 8,
        // and 8 stays 8.
        int64_t at = (ctx->codeEnd + 3) & ~int64_t(3);
        int16_t* u = reinterpret_cast<int16_t*>(ctx->codeBase + at);
        const int16_t header[5] = {0, int16_t(names.size()), 0, 0, 1};
        std::memcpy(u, header, sizeof header);
        char* table = reinterpret_cast<char*>(u + 5);
        std::memset(table, 0, 32 * names.size());
        for (size_t i = 0; i < names.size(); ++i) {
            std::memcpy(table + 32 * i, names[i].data(), names[i].size());
        }
        // A name takes 16 units (32 bytes), so with two names the return opcode sits at unit 5 +
        // 32 = 37 and the code end becomes at + 38.
        u[5 + 16 * names.size()] = kOpRet;
        ctx->codeEnd = at + 5 + 16 * int64_t(names.size()) + 1;
        return reinterpret_cast<const CodeUnit*>(u);
    }
    // Enters a function frame whose variables are `names`.
    int64_t enter(const std::vector<std::string>& names) {
        const CodeUnit* header = writeHeader(names);
        // EXPECT and not ASSERT, because ASSERT macros return without a value and do not compile
        // in a function that returns one.
        EXPECT_EQ(enterFunction(ctx, nullptr, header, 0, 0, -1, 0, 0, 0, 0), 0);
        return ctx->frameIndex;
    }
    // Takes the index that enter() returned. Afterwards the calling frame is current again and
    // slot numbers refer to its variables.
    void leave(int64_t frame) { unwindFrames(ctx, frame); }

    // A variable entry of the function table {1, name, -1, owner}.
    int64_t variableEntry(const char* name, int64_t owner) {
        int64_t id = 0;
        EXPECT_EQ(internName(ctx, name, -1, 32, &id), 0);
        const int64_t index = ctx->functionCount;
        // The third field, code, holds the heap index of the variable's value; -1 means that it
        // has none yet. The owner is kOwnerGlobal for a global, or the number of the function a
        // persistent variable belongs to. The index is returned so that a test can look at the
        // entry later.
        functionEntries(ctx)[index] = FunctionEntry{kEntryVariable, id, -1, owner};
        ctx->functionCount = index + 1;
        return index;
    }

    // Pushes a 1xN real row; with no values this is the empty matrix. A failed ASSERT leaves just
    // this helper, and the calling test goes on.
    void pushRow(const std::vector<double>& values) {
        double* re = nullptr;
        ASSERT_EQ(pushNewMatrix(ctx, 1, int64_t(values.size()), &re, nullptr), 0);
        for (size_t i = 0; i < values.size(); ++i) re[i] = values[i];
    }
    void assign(int64_t slot, const std::vector<double>& values) {
        pushRow(values);
        ASSERT_EQ(setVariable(ctx, slot), 0);
    }
    std::vector<double> read(int64_t slot) {
        EXPECT_EQ(getVariable(ctx, slot), 0);
        // The data is copied out before the pop, so the stacks end up as they were found.
        std::vector<double> v = doubles(0);
        popValue(ctx);
        return v;
    }
    std::string message(int code) {
        char buffer[200];
        int64_t length = 0;
        getErrorMessageText(ctx, code, 1, buffer, sizeof buffer, &length);
        // The text is taken by its reported length, so it does not depend on a terminator.
        return std::string(buffer, size_t(length));
    }
    // The raw slot word: the heap index of the variable's block, or -1 when it is unset. For a
    // declared global it leads to a binding record instead of the value.
    int64_t slotWord(int64_t slot) { return *localSlotWord(ctx, slot); }
};

// ---------------------------------------------------------------------------
// getvar / setvar

TEST_F(VariablesTest, AssignedValueReadsBack) {
    baseVariables({"x"});
    assign(1, {1, 2, 3});
    EXPECT_EQ(read(1), (std::vector<double>{1, 2, 3}));
    // The value now lives in the heap; neither the assignment nor the read leaves data on the
    // stack.
    EXPECT_EQ(ctx->dataTop, 0);
    // The block is the value record: descriptor, name id 0, data.
    const Word* block = ctx->heapBase + slotWord(1);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[1], 3);
    EXPECT_EQ(block[2], 3);
    EXPECT_EQ(block[3], 0);
    // The word in front of a block is its heap header, with the size and flag bits combined, hence
    // the mask. The size is 3 descriptor words + 1 name id + 3 doubles = 7.
    EXPECT_EQ(uint64_t(ctx->heapBase[slotWord(1) - 1]) & kHeapSizeMask, 7u);
    EXPECT_TRUE(uint64_t(ctx->heapBase[slotWord(1) - 1]) & kHeapVariableBit);
}

TEST_F(VariablesTest, UnsetVariableGivesTheDetailedMessage) {
    baseVariables({"x"});
    const auto before = stacks();
    EXPECT_EQ(getVariable(ctx, 1), kErrUndefVar);
    EXPECT_EQ(message(kErrUndefVar), "Undefined variable 'x'");
    // A failed read must not leave a half-pushed value behind.
    EXPECT_EQ(stacks(), before);
}

TEST_F(VariablesTest, VoidLeavesTheVariableAsItWas) {
    baseVariables({"x"});
    assign(1, {4});
    ASSERT_EQ(pushVoid(ctx), 0);
    ASSERT_EQ(setVariable(ctx, 1), 0);
    // The void value is consumed although nothing is stored.
    EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
    EXPECT_EQ(read(1), (std::vector<double>{4}));
}

TEST_F(VariablesTest, ValueSequences) {
    baseVariables({"x"});
    // Two values: 129.
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    // packList makes an ordinary list. Overwriting the third descriptor word turns it into a value
    // sequence.
    descriptorAt(ctx, 0)[2] = kListSequence;
    EXPECT_EQ(setVariable(ctx, 1), kErrFreeListAssignment);
    // A failed assignment leaves its operand on the stack, so the test has to remove it.
    popValue(ctx);
    // One value: assigned.
    ASSERT_EQ(pushRealScalar(ctx, 9), 0);
    ASSERT_EQ(packList(ctx, 1, 0, nullptr, 0), 0);
    descriptorAt(ctx, 0)[2] = kListSequence;
    ASSERT_EQ(setVariable(ctx, 1), 0);
    EXPECT_EQ(read(1), (std::vector<double>{9}));
}

TEST_F(VariablesTest, SameSizeReusesTheBlockOtherSizesMove) {
    baseVariables({"x"});
    assign(1, {1, 2});
    const int64_t block = slotWord(1);
    assign(1, {3, 4});
    EXPECT_EQ(slotWord(1), block);
    const int64_t used = getUsedHeapWords(ctx);
    assign(1, {5, 6, 7});
    EXPECT_NE(slotWord(1), block);
    EXPECT_FALSE(uint64_t(ctx->heapBase[block - 1]) & kHeapUsedBit);
    // The new block is one double larger and the old one has been given back, so usage grows by a
    // single word.
    EXPECT_EQ(getUsedHeapWords(ctx), used + 1);
    EXPECT_EQ(read(1), (std::vector<double>{5, 6, 7}));
}

TEST_F(VariablesTest, FailedAssignmentKeepsTheOldValue) {
    baseVariables({"x"});
    std::vector<double> old(100);
    for (int i = 0; i < 100; ++i) old[size_t(i)] = i;
    assign(1, old);
    // Leave 120 free words right behind the variable: the old block and the
    // free room together would hold 150 doubles, each alone would not.
    const int64_t largest = getLargestFreeBlock(ctx);
    int64_t filler = -1;
    // The 121 words held back are the 120 of the hole plus one for its heap header, so the second
    // allocation uses up the heap exactly.
    ASSERT_EQ(allocVariableBlock(ctx, largest - 121, 0, &filler), 0);
    int64_t hole = -1;
    ASSERT_EQ(allocVariableBlock(ctx, 120, 0, &hole), 0);
    ASSERT_EQ(getLargestFreeBlock(ctx), 0);
    freeVariableBlock(ctx, hole);
    pushRow(std::vector<double>(150, 7.0));
    // The row needs 150 + 4 words; the old block has 104 and the hole 120. Success would require
    // giving up the old block first, and then a failure could no longer keep the old value.
    EXPECT_EQ(setVariable(ctx, 1), kErrVarOverflow);
    popValue(ctx);
    EXPECT_EQ(read(1), old);
}

// ---------------------------------------------------------------------------
// clear

TEST_F(VariablesTest, ClearopAndClearWithoutArguments) {
    baseVariables({"x", "y"});
    assign(1, {1});
    assign(2, {2});
    const int64_t used = getUsedHeapWords(ctx);
    clearVariable(ctx, 1);
    EXPECT_EQ(slotWord(1), -1);
    // One heap header, four record words and one double make 6.
    EXPECT_EQ(getUsedHeapWords(ctx), used - 6);
    clearVariable(ctx, 1);  // never fails
    assign(1, {1});
    ASSERT_EQ(clearVariables(ctx, 0), 0);
    EXPECT_EQ(slotWord(1), -1);
    EXPECT_EQ(slotWord(2), -1);
    EXPECT_EQ(getUsedHeapWords(ctx), 0);
}

TEST_F(VariablesTest, ClearByName) {
    baseVariables({"alpha", "beta", "alphabet"});
    assign(1, {1});
    assign(2, {2});
    assign(3, {3});
    ASSERT_EQ(pushCString(ctx, 5, "alpha"), 0);
    ASSERT_EQ(pushCString(ctx, 7, "unknown"), 0);
    // An unknown name is skipped without an error, and both arguments are popped.
    ASSERT_EQ(clearVariables(ctx, 2), 0);
    EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
    EXPECT_EQ(slotWord(1), -1);
    EXPECT_GT(slotWord(2), 0);
    EXPECT_GT(slotWord(3), 0);  // a longer name is another variable
    // Anything but char arrays: 46, nothing cleared.
    ASSERT_EQ(pushCString(ctx, 4, "beta"), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    // "beta" is a valid name and lies below the bad argument, yet it keeps its value: the types
    // are checked before anything is cleared.
    EXPECT_EQ(clearVariables(ctx, 2), kErrWrongType);
    EXPECT_GT(slotWord(2), 0);
}

TEST_F(VariablesTest, ClearFunctionsOnlyAtTheCommandLevel) {
    int64_t f = -1;
    ASSERT_EQ(defineFunctionEntry(ctx, "f", 1, nullptr, 0, 0, 0, 0, 0, 0, &f), 0);
    // Entering a frame leaves the command level. It also writes a header to code memory, so it has
    // to come before the block for f, which must be the last one there.
    const int64_t frame = enter({"r"});
    // A stand-in block of code for f.
    const int64_t at = ctx->codeEnd;
    ctx->codeEnd += 8;
    functionEntries(ctx)[f].code = at;
    ASSERT_EQ(pushCString(ctx, 10, "-functions"), 0);
    EXPECT_EQ(clearVariables(ctx, 1), kErrBadContext);
    EXPECT_EQ(functionEntries(ctx)[f].code, at);
    popValue(ctx);
    leave(frame);
    ASSERT_EQ(pushCString(ctx, 2, "-f"), 0);
    ASSERT_EQ(clearVariables(ctx, 1), 0);
    EXPECT_EQ(functionEntries(ctx)[f].code, 0);
    // The block of f was the last in code memory, so clearing it moves the code end back to where
    // the block began.
    EXPECT_EQ(ctx->codeEnd, at);
    EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
}

// ---------------------------------------------------------------------------
// global and persistent

TEST_F(VariablesTest, GlobalSharedBetweenFramesAndClearedForAll) {
    // The function table entry must exist before the declaration, which looks it up by name and
    // owner and does not create it.
    const int64_t entry = variableEntry("g", kOwnerGlobal);
    baseVariables({"g"});
    ASSERT_EQ(declareGlobal(ctx, 1, kOwnerGlobal), 0);
    // A fresh global holds [].
    ASSERT_EQ(getVariable(ctx, 1), 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[0], 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[2], 0);
    popValue(ctx);
    assign(1, {5});

    const int64_t frame = enter({"r", "g"});
    // Slot 1 again, but for another reason: function frames have no "ans", so "r" is slot 0 and
    // "g" slot 1.
    ASSERT_EQ(declareGlobal(ctx, 1, kOwnerGlobal), 0);
    EXPECT_EQ(read(1), (std::vector<double>{5}));
    assign(1, {7, 8});  // a new size: the global's block moves
    leave(frame);
    // The base frame sees the moved block because its slot refers to the shared entry through a
    // binding and not to the block itself.
    EXPECT_EQ(read(1), (std::vector<double>{7, 8}));
    const Word value = functionEntries(ctx)[entry].code;
    EXPECT_GT(value, 0);

    // clear g in a function clears the shared value.
    const int64_t frame2 = enter({"g"});
    ASSERT_EQ(declareGlobal(ctx, 0, kOwnerGlobal), 0);
    clearVariable(ctx, 0);
    EXPECT_EQ(slotWord(0), -1);
    leave(frame2);
    EXPECT_EQ(functionEntries(ctx)[entry].code, -1);
    // The base frame was not touched, but its binding now leads to an entry without a value.
    EXPECT_EQ(getVariable(ctx, 1), kErrUndefVar);
    // The next binding starts empty again.
    const int64_t frame3 = enter({"g"});
    ASSERT_EQ(declareGlobal(ctx, 0, kOwnerGlobal), 0);
    ASSERT_EQ(getVariable(ctx, 0), 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 0);
    popValue(ctx);
    leave(frame3);
}

TEST_F(VariablesTest, LeavingAFrameKeepsTheGlobalValue) {
    const int64_t entry = variableEntry("g", kOwnerGlobal);
    const int64_t frame = enter({"g"});
    ASSERT_EQ(declareGlobal(ctx, 0, kOwnerGlobal), 0);
    assign(0, {3});
    const int64_t used = getUsedHeapWords(ctx);
    leave(frame);
    // Only the binding record went.
    EXPECT_EQ(getUsedHeapWords(ctx), used - kBindingWords - 1);
    EXPECT_GT(functionEntries(ctx)[entry].code, 0);
    // A reset keeps it too.
    resetEngineState(ctx);
    // What remains is the value 3: header, four record words and one double.
    EXPECT_EQ(getUsedHeapWords(ctx), 6);
}

TEST_F(VariablesTest, PersistentVariablesBelongToTheirFunction) {
    // Two entries share a name and differ in owner. The owner passed to declareGlobal selects
    // between them, so each function sees its own p.
    variableEntry("p", 7);
    variableEntry("p", 8);
    const int64_t frame = enter({"p"});
    ASSERT_EQ(declareGlobal(ctx, 0, 7), 0);
    assign(0, {1});
    leave(frame);
    const int64_t frame2 = enter({"p"});
    ASSERT_EQ(declareGlobal(ctx, 0, 8), 0);
    ASSERT_EQ(getVariable(ctx, 0), 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 0);  // the other function's p is []
    popValue(ctx);
    leave(frame2);
    const int64_t frame3 = enter({"p"});
    ASSERT_EQ(declareGlobal(ctx, 0, 7), 0);
    EXPECT_EQ(read(0), (std::vector<double>{1}));  // kept between calls
    leave(frame3);
}

TEST_F(VariablesTest, DeclarationWithoutEntryFails) {
    variableEntry("g", kOwnerGlobal);
    baseVariables({"h", "g"});
    assign(1, {1});
    EXPECT_EQ(declareGlobal(ctx, 1, kOwnerGlobal), kErrIllegal);
    // The slot is emptied even though the declaration fails, so the earlier value 1 is gone.
    EXPECT_EQ(slotWord(1), -1);
    EXPECT_EQ(declareGlobal(ctx, 2, 5), kErrIllegal);  // g is not p. of 5
    EXPECT_EQ(declareGlobal(ctx, 9, kOwnerGlobal), kErrIllegal);  // no such slot
}

// ---------------------------------------------------------------------------
// isdefined, inc, dec

TEST_F(VariablesTest, IsDefined) {
    baseVariables({"x"});
    ASSERT_EQ(isVariableDefined(ctx, 1), 0);
    // Starts at 9 so that a result of 0 must have been written by popBoolean.
    uint8_t truth = 9;
    ASSERT_EQ(popBoolean(ctx, &truth), 0);
    EXPECT_EQ(truth, 0);
    // The value 0 is chosen to show that being defined depends on having a value, not on its
    // truth.
    assign(1, {0});
    ASSERT_EQ(isVariableDefined(ctx, 1), 0);
    ASSERT_EQ(popBoolean(ctx, &truth), 0);
    EXPECT_EQ(truth, 1);
}

TEST_F(VariablesTest, IncrementAndDecrement) {
    baseVariables({"x", "z", "s", "k"});
    assign(1, {1, 2.5});
    ASSERT_EQ(increment(ctx, 1, 1.0), 0);
    EXPECT_EQ(read(1), (std::vector<double>{2, 3.5}));
    ASSERT_EQ(increment(ctx, 1, -1.0), 0);
    EXPECT_EQ(read(1), (std::vector<double>{1, 2.5}));
    // Complex: the real parts only.
    ASSERT_EQ(pushComplexScalar(ctx, 1, 2), 0);
    ASSERT_EQ(setVariable(ctx, 2), 0);
    ASSERT_EQ(increment(ctx, 2, 1.0), 0);
    ASSERT_EQ(getVariable(ctx, 2), 0);
    double re = 0, im = 0;
    ASSERT_EQ(popComplexScalar(ctx, &re, &im), 0);
    EXPECT_EQ(re, 2);
    EXPECT_EQ(im, 2);
    // char and int32: 35 naming the variable.
    ASSERT_EQ(pushCString(ctx, 1, "a"), 0);
    ASSERT_EQ(setVariable(ctx, 3), 0);
    EXPECT_EQ(increment(ctx, 3, 1.0), kErrWrongVarType);
    EXPECT_EQ(message(kErrWrongVarType), "Wrong type for variable 's'");
    const int64_t dims[2] = {1, 1};
    void* data = nullptr;
    ASSERT_EQ(pushIntegerArray(ctx, 2, dims, 4, 0, &data), 0);
    ASSERT_EQ(setVariable(ctx, 4), 0);
    EXPECT_EQ(increment(ctx, 4, 1.0), kErrWrongVarType);
    // Slot 0 is "ans", which has not been assigned in this test.
    EXPECT_EQ(increment(ctx, 0, 1.0), kErrUndefVar);
}

// ---------------------------------------------------------------------------
// References

TEST_F(VariablesTest, ReadingReferenceToUnsetVariableFails) {
    baseVariables({"x"});
    EXPECT_EQ(pushVariableReference(ctx, 1, 0), kErrUndefVar);
    EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
}

TEST_F(VariablesTest, ReferenceWordsAndResolution) {
    baseVariables({"x"});
    assign(1, {6, 7});
    ASSERT_EQ(pushVariableReference(ctx, 1, 0), 0);
    const Word* d = descriptorAt(ctx, 0);
    EXPECT_EQ(d[0], kFlagVarRef);
    EXPECT_EQ(d[1], 7);
    EXPECT_EQ(d[2], 0);
    const Word* r = valueData(ctx, 0);
    const std::vector<Word> words(r, r + 7);
    // The third word locates the slot word, kFrameHeaderWords + 1 for slot 1 of the base frame,
    // and the fourth is the heap index of the variable's block.
    EXPECT_EQ(words, (std::vector<Word>{0, 2, kFrameHeaderWords + 1, slotWord(1), 0, 0, 1}));
    EXPECT_EQ(referencedRecord(ctx, 0), ctx->heapBase + slotWord(1));
    // Replaces the reference by a copy of the value. The data top of 0 after the pop shows that
    // the seven reference words went with it.
    ASSERT_EQ(resolveTopReference(ctx), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{6, 7}));
    popValue(ctx);
    EXPECT_EQ(ctx->dataTop, 0);
    // Values that are not references stay.
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    ASSERT_EQ(resolveTopReference(ctx), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{3}));
}

TEST_F(VariablesTest, WritingReferenceCreatesAPlaceholder) {
    baseVariables({"x"});
    // With the last argument 1 the reference is meant for writing, so an unset variable is no
    // error. It gets a block with an empty record, and the reference notes that it created it.
    ASSERT_EQ(pushVariableReference(ctx, 1, 1), 0);
    const Word* r = valueData(ctx, 0);
    EXPECT_EQ(r[kRefSetFlag], 1);
    EXPECT_EQ(r[kRefCreated], 1);
    const Word* block = ctx->heapBase + slotWord(1);
    EXPECT_EQ(std::vector<Word>(block, block + 4), (std::vector<Word>{4, 0, 0, 0}));
    // Store a value through it.
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    rollValues(ctx, 2, 1);  // the value goes below the reference
    ASSERT_EQ(setFromReference(ctx), 0);
    EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
    EXPECT_EQ(read(1), (std::vector<double>{2}));
}

// x = {1, [2 3]}; a reference to element 2 of the list, then a store of a
// value of another size.
class ReferenceStoreTest : public VariablesTest,
                           public ::testing::WithParamInterface<int> {};

TEST_P(ReferenceStoreTest, StoreThroughAReferenceToAListElement) {
    const int newCount = GetParam();
    baseVariables({"x"});
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    pushRow({2, 3});
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(setVariable(ctx, 1), 0);
    const int64_t oldBlock = slotWord(1);
    ASSERT_EQ(pushVariableReference(ctx, 1, 1), 0);
    // Designate element 2: the list record, then element 1 (4 + 1 words).
    valueData(ctx, 0)[kRefOffset] = 4 + 5;
    std::vector<double> value(static_cast<size_t>(newCount), 0.0);
    for (int i = 0; i < newCount; ++i) value[size_t(i)] = 10 + i;
    pushRow(value);
    rollValues(ctx, 2, 1);  // the value goes below the reference
    ASSERT_EQ(setFromReference(ctx), 0);
    EXPECT_EQ(ctx->descriptorTop, kBaseFrameWords);
    EXPECT_EQ(ctx->dataTop, 0);
    // The block starts with 4 + 5 + 4 + 2 = 15 words. Five doubles need 18 and force a move; two
    // or fewer fit in place. One double needs 14, and the spare word is just enough for a heap
    // header.
    if (newCount > 2) {
        EXPECT_NE(slotWord(1), oldBlock);
        EXPECT_FALSE(uint64_t(ctx->heapBase[oldBlock - 1]) & kHeapUsedBit);
    } else {
        EXPECT_EQ(slotWord(1), oldBlock);
    }
    const int64_t size = int64_t(uint64_t(ctx->heapBase[slotWord(1) - 1]) & kHeapSizeMask);
    EXPECT_EQ(size, 4 + 5 + 4 + newCount);
    // The heap stays walkable: a shrunk block left a free block behind it.
    EXPECT_GT(getLargestFreeBlock(ctx), 0);
    ASSERT_EQ(getVariable(ctx, 1), 0);
    int64_t count = 0;
    ASSERT_EQ(expandList(ctx, &count), 0);
    ASSERT_EQ(count, 2);
    // expandList leaves the last element on top, so index 0 is the replaced element and index 1
    // the untouched first one.
    EXPECT_EQ(doubles(0), value);
    EXPECT_EQ(doubles(1), (std::vector<double>{1}));
}

// Same size, smaller, empty and larger than the two doubles being replaced.
INSTANTIATE_TEST_SUITE_P(Sizes, ReferenceStoreTest, ::testing::Values(2, 1, 0, 5));

TEST_F(VariablesTest, StoreThroughAGlobalReferenceMovesTheGlobalsBlock) {
    const int64_t entry = variableEntry("g", kOwnerGlobal);
    baseVariables({"g"});
    ASSERT_EQ(declareGlobal(ctx, 1, kOwnerGlobal), 0);
    ASSERT_EQ(pushVariableReference(ctx, 1, 1), 0);
    pushRow({1, 2, 3});
    rollValues(ctx, 2, 1);  // the value goes below the reference
    ASSERT_EQ(setFromReference(ctx), 0);
    // Read after the store, because growing from an empty record to three doubles moves the block
    // and the entry must follow.
    const Word value = functionEntries(ctx)[entry].code;
    EXPECT_EQ(ctx->heapBase[value + 1], 3);
    // The store has to go through the binding. Putting the new block into the slot would cut this
    // frame off from the shared value.
    EXPECT_TRUE(isBindingRecord(ctx, slotWord(1)));
    EXPECT_EQ(read(1), (std::vector<double>{1, 2, 3}));
}

TEST_F(VariablesTest, StoreNeedsAReferenceOnTop) {
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    EXPECT_EQ(setFromReference(ctx), kErrIllegal);
    // Packs just the top scalar. Marked as a sequence, it is refused with an error of its own.
    ASSERT_EQ(packList(ctx, 1, 0, nullptr, 0), 0);
    descriptorAt(ctx, 0)[2] = kListSequence;
    EXPECT_EQ(setFromReference(ctx), kErrValueSeqAsgn);
}

TEST_F(VariablesTest, ReferenceNeedsRoomOnTheStacks) {
    baseVariables({"x"});
    assign(1, {1});
    // A reference takes exactly 7 data words, so this shows that an exact fit is refused.
    ctx->dataTop = ctx->dataCapacity - 7;
    EXPECT_EQ(pushVariableReference(ctx, 1, 0), kErrDataOverflow4);
    EXPECT_EQ(message(kErrDataOverflow4), "Data stack overflow for variable 'x'");
    // The top was raised with no value behind it, so it is put back by hand.
    ctx->dataTop = 0;
}

}  // namespace
