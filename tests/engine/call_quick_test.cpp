// The cheap paths of user-function calls: the remembered look-up of the
// call instruction, the entry of a plain compiled function, its return and
// the first-fit walk of the variable heap. Each must give exactly what the
// general code gives: the same entry, frame, heap layout and errors.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "compiler/codegen.h"
#include "compiler/functions.h"
#include "compiler/libraries.h"
#include "compiler/run.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/engine/interp_support.h"

namespace {

using namespace zem;

// The heap's blocks in order, or only the used ones: {header index,
// header word}.
std::vector<std::pair<int64_t, Word>> heapBlocks(const EngineContext* ctx, bool usedOnly = false) {
    std::vector<std::pair<int64_t, Word>> blocks;
    for (int64_t i = 0; i < ctx->heapWords;) {
        if (!usedOnly || (uint64_t(ctx->heapBase[i]) & kHeapUsedBit)) {
            blocks.emplace_back(i, ctx->heapBase[i]);
        }
        i += int64_t(uint64_t(ctx->heapBase[i]) & kHeapSizeMask) + 1;
    }
    return blocks;
}

// First fit with lazy merging over a copy of the heap, written from the
// description of the heap: walk from index 0, merge a free block with the
// free blocks behind it while the merged block stays inside the heap, take
// the first free block of at least n words.
int64_t referenceAlloc(std::vector<uint64_t>& heap, int64_t n, bool variable) {
    const int64_t words = int64_t(heap.size());
    int64_t index = 0;
    while (index < words) {
        uint64_t h = heap[size_t(index)];
        int64_t d = int64_t(h & kHeapSizeMask);
        const int64_t next = index + d + 1;
        if (next < words && !(h & kHeapUsedBit) && !(heap[size_t(next)] & kHeapUsedBit)) {
            const int64_t merged = d + int64_t(heap[size_t(next)] & kHeapSizeMask) + 1;
            if (index + merged + 1 <= words) {
                heap[size_t(index)] = uint64_t(merged);
                continue;
            }
        }
        if (!(h & kHeapUsedBit) && d >= n) {
            if (d > n) heap[size_t(index + n + 1)] = uint64_t(d - n - 1);
            heap[size_t(index)] = uint64_t(n) | kHeapUsedBit | (variable ? kHeapVariableBit : 0);
            return index + 1;
        }
        index = next;
    }
    return -1;
}

class CallQuick : public zem_test::InterpTest {
protected:
    void SetUp() override {
        InterpTest::SetUp();
        installCompiler(ctx);
    }
    double real(const std::string& text) {
        int64_t values = 0;
        int rc = compileTemporaryCode(ctx, text.data(), int64_t(text.size()), &values);
        EXPECT_EQ(rc, 0) << text;
        if (rc != 0) return -1e300;
        rc = runInterpreter(ctx, 0);
        while (rc == kRunSuspended) rc = runInterpreter(ctx, 0);
        EXPECT_EQ(rc, 0) << text << "\n" << output.fd2;
        if (rc != 0) return -1e300;
        double x = 0;
        EXPECT_EQ(popRealScalar(ctx, &x), 0) << text;
        return x;
    }
    int64_t library(const char* name) {
        int64_t index = -1;
        EXPECT_EQ(registerLibrary(ctx, name, -1, 1, &index), 0);
        return index;
    }
    int compile(int64_t lib, const std::string& text) {
        return compileLibrarySource(ctx, lib, text.data(), int64_t(text.size()), nullptr, 1, 0, 1);
    }
    int use(int64_t lib, const std::string& text) {
        return processUseStatements(ctx, lib, text.data(), int64_t(text.size()), nullptr, 1, 0, 0);
    }
    // The entry the quick call enters with one argument, -1 when it leaves
    // the call to the general path; the frame is left again.
    int64_t quick(int64_t nameId, int64_t lib) {
        const int64_t before = ctx->frameIndex;
        EXPECT_EQ(pushRealScalar(ctx, 1), 0);
        const int rc = callCompiledFunctionById(ctx, nameId, lib, 1, 1);
        if (rc != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(ctx->frameIndex, before);
            popValue(ctx);
            return -1;
        }
        const int64_t index = currentFrame(ctx)[kFrameFunctionIndex];
        unwindFrames(ctx, 0);
        return index;
    }
    int pushText(const char* text) {
        uint16_t* chars = nullptr;
        const int64_t n = int64_t(std::strlen(text));
        if (int rc = pushCharRow(ctx, n, &chars)) return rc;
        for (int64_t i = 0; i < n; ++i) {
            const uint16_t c = uint8_t(text[i]);
            std::memcpy(chars + i, &c, 2);
        }
        return 0;
    }
    int64_t general(const char* name, int64_t lib) {
        return findFunctionEntry(ctx, name, -1, nullptr, 0, lib, 1, nullptr);
    }
};

// A remembered look-up is not used once the table has changed: an entry
// defined later in the calling library itself, a redefinition, removed
// code and a reset table.
TEST_F(CallQuick, RememberedLookUpFollowsTableChanges) {
    const int64_t mainLib = library("qmain");
    const int64_t other = library("qother");
    ASSERT_EQ(compile(other, "function y = f(x)\ny = x + 1;\n"), 0);
    ASSERT_EQ(use(mainLib, "use qother"), 0);
    const int64_t f = intern("f");
    const int64_t inOther = general("f", mainLib);
    ASSERT_GE(inOther, 0);
    EXPECT_EQ(quick(f, mainLib), inOther);
    EXPECT_EQ(quick(f, mainLib), inOther);  // remembered
    // The calling library's own f comes first from now on.
    ASSERT_EQ(compile(mainLib, "function y = f(x)\ny = x + 2;\n"), 0);
    const int64_t inMain = general("f", mainLib);
    ASSERT_NE(inMain, inOther);
    EXPECT_EQ(quick(f, mainLib), inMain);
    EXPECT_EQ(quick(f, other), inOther);
    // Removed code: the general call compiles it again.
    removeFunctionCode(ctx, inMain);
    EXPECT_EQ(quick(f, mainLib), -1);
    ASSERT_EQ(compileFunctionEntry(ctx, inMain, "function y = f(x)\ny = x + 3;\n", -1, 1, 1), 0);
    EXPECT_EQ(quick(f, mainLib), inMain);
    // An empty table knows no f.
    resetFunctionTable(ctx);
    EXPECT_EQ(quick(f, mainLib), -1);
    EXPECT_EQ(quick(f, 0), -1);
}

// The same name from several libraries, alternating, and a change of use
// list between calls.
TEST_F(CallQuick, RememberedLookUpsPerLibrary) {
    const int64_t a = library("qa");
    const int64_t b = library("qb");
    const int64_t c = library("qc");
    ASSERT_EQ(compile(a, "function y = g(x)\ny = x + 10;\n"), 0);
    ASSERT_EQ(compile(b, "function y = g(x)\ny = x + 20;\n"), 0);
    ASSERT_EQ(use(c, "use qa"), 0);
    const int64_t g = intern("g");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(quick(g, a), general("g", a));
        EXPECT_EQ(quick(g, b), general("g", b));
        EXPECT_EQ(quick(g, c), general("g", c));
    }
    ASSERT_EQ(use(c, "use qb"), 0);
    EXPECT_EQ(quick(g, c), general("g", c));
    EXPECT_EQ(getFunctionEntry(ctx, quick(g, c))->library & kEntryLibraryMask, b);
    ctx->privateVisible = 1;
    EXPECT_EQ(quick(g, c), general("g", c));
}

// Calls from running code: redefinitions between calls take effect at the
// next call, in a loop and in a callee.
TEST_F(CallQuick, RedefinedFunctionsRunTheirNewCode) {
    ASSERT_EQ(line("function y = inc(x), y = x + 1; endfunction"), 0);
    ASSERT_EQ(line("function y = outer(x), y = inc(x) * 2; endfunction"), 0);
    EXPECT_EQ(real("outer(1)"), 4);
    ASSERT_EQ(line("z = 0; for k = 1:50, z = inc(z); end"), 0);
    EXPECT_EQ(real("z"), 50);
    ASSERT_EQ(line("function y = inc(x), y = x + 5; endfunction"), 0);
    EXPECT_EQ(real("outer(1)"), 12);
    ASSERT_EQ(line("z = 0; for k = 1:50, z = inc(z); end"), 0);
    EXPECT_EQ(real("z"), 250);
}

// Many calls leave the heap as a few calls leave it, and calls that fail
// inside the callee release the callee's variables.
TEST_F(CallQuick, HeapAfterManyCallsIsAsAfterOne) {
    ASSERT_EQ(line("function y = inc(x), y = x + 1; endfunction"), 0);
    ASSERT_EQ(line("function y = bad(x), t = x; y = t + undefinedName; endfunction"), 0);
    ASSERT_EQ(line("z = 0; for k = 1:2, z = inc(z); end"), 0);
    const auto blocks = heapBlocks(ctx);
    const int64_t used = getUsedHeapWords(ctx);
    ASSERT_EQ(line("z = 0; for k = 1:2000, z = inc(z); end"), 0);
    EXPECT_EQ(heapBlocks(ctx), blocks);
    EXPECT_EQ(getUsedHeapWords(ctx), used);
    EXPECT_EQ(real("z"), 2000);
    // The first failure keeps its message in the heap; the callee's
    // variables of every failed call are released.
    EXPECT_EQ(line("w = bad(3);"), kErrUndefFun);
    const int64_t afterError = getUsedHeapWords(ctx);
    const auto errorBlocks = heapBlocks(ctx, true);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(line("w = bad(3);"), kErrUndefFun);
    EXPECT_EQ(getUsedHeapWords(ctx), afterError);
    EXPECT_EQ(heapBlocks(ctx, true), errorBlocks);
    ASSERT_EQ(line("z = 0; for k = 1:100, z = inc(z); end"), 0);
    EXPECT_EQ(getUsedHeapWords(ctx), afterError);
    EXPECT_EQ(ctx->frameIndex, 0);
}

// The walk of allocVariableBlock against the reference first fit: the same
// block for every request and the same headers afterwards.
TEST_F(CallQuick, AllocationMatchesTheReferenceFirstFit) {
    std::mt19937 random(12345);
    std::vector<int64_t> live;
    std::vector<uint64_t> reference(ctx->heapBase, ctx->heapBase + ctx->heapWords);
    for (int step = 0; step < 4000; ++step) {
        const bool allocate = live.empty() || random() % 3 != 0;
        if (allocate) {
            const int64_t n = (random() % 4 == 0) ? int64_t(random() % 200) : int64_t(random() % 6);
            const bool variable = random() % 2 == 0;
            int64_t index = -1;
            const int rc = allocVariableBlock(ctx, n, variable ? 1 : 0, &index);
            const int64_t expected = referenceAlloc(reference, n, variable);
            if (expected < 0) {
                EXPECT_EQ(rc, kErrVarOverflow);
            } else {
                ASSERT_EQ(rc, 0);
                ASSERT_EQ(index, expected) << "step " << step;
                live.push_back(index);
            }
        } else {
            const size_t k = random() % live.size();
            freeVariableBlock(ctx, live[k]);
            reference[size_t(live[k] - 1)] &= ~kHeapUsedBit;
            live.erase(live.begin() + std::ptrdiff_t(k));
        }
        // Headers of the chain agree (data words are not compared).
        for (int64_t i = 0; i < ctx->heapWords;) {
            ASSERT_EQ(uint64_t(ctx->heapBase[i]), reference[size_t(i)]) << "step " << step;
            i += int64_t(reference[size_t(i)] & kHeapSizeMask) + 1;
        }
    }
    EXPECT_EQ(allocVariableBlock(ctx, -1, 0, nullptr), kErrVarOverflow);
}

// The frame of a plain compiled function, word by word, and the refusals
// that leave the arguments as they came.
TEST_F(CallQuick, PlainFrameAndRefusals) {
    // y = a - b, with names.
    zem_test::BytecodeAsm code;
    code.op("getvar", {1}).op("getvar", {2}).op("minus").op("setvar", {0}).op("ret");
    const std::vector<int16_t> fn = function(0, {"y", "a", "b"}, {1, 2}, 1, code.code());
    const int64_t at = load(fn);
    const CodeUnit* header = reinterpret_cast<const CodeUnit*>(ctx->codeBase + at);
    ASSERT_EQ(pushRealScalar(ctx, 9), 0);
    ASSERT_EQ(pushText("abcdefghijk"), 0);
    const int64_t textWords = descriptorAt(ctx, 0)[1];
    const auto before = stacks();
    const int64_t top = ctx->descriptorTop;
    const int64_t dataTop = ctx->dataTop;
    const int64_t callerIndex = ctx->frameIndex;
    // Three arguments, two outputs: refused, nothing changed.
    EXPECT_EQ(enterFunction(ctx, nullptr, header, 0, 0, 2, 2, 0, 0, 0), kErrTooManyArgout);
    EXPECT_EQ(stacks(), before);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(enterFunction(ctx, nullptr, header, 0, 0, 1, 3, 0, 0, 0), kErrTooManyArgin);
    popValue(ctx);
    EXPECT_EQ(stacks(), before);

    CodePosition back{};
    back.areaKind = kAreaCode;
    back.offset = 1234;
    currentFrame(ctx)[kFrameSandbox] = 1;
    ASSERT_EQ(enterFunction(ctx, &back, header, 3, 77, -1, 2, 0, 0, 1), 0);
    const Word* frame = currentFrame(ctx);
    const int64_t index = ctx->frameIndex;
    EXPECT_EQ(index, top - 6);
    EXPECT_EQ(ctx->descriptorTop, index + kFrameHeaderWords + 3);
    EXPECT_EQ(ctx->dataTop, dataTop - 1 - textWords);
    const Word expected[kFrameHeaderWords] = {
        kAreaCode, 1234, index - callerIndex, 0, 0, 0, 0, 0, 0, 3, 77, 3, -1, 2, 1, 0, 1, 1, -1,
        -1, 0, Word(at + kCodeHeaderUnits + 2)};
    for (int64_t w = 0; w < kFrameHeaderWords; ++w) EXPECT_EQ(frame[w], expected[w]) << w;
    const Word* slots = frame + kFrameHeaderWords;
    EXPECT_EQ(slots[0], -1);
    ASSERT_GE(slots[1], 1);
    ASSERT_GE(slots[2], 1);
    const Word* a = ctx->heapBase + slots[1];
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 1);
    EXPECT_EQ(a[3], 0);
    double x = 0;
    std::memcpy(&x, a + 4, 8);
    EXPECT_EQ(x, 9);
    const Word* b = ctx->heapBase + slots[2];
    EXPECT_EQ(b[1], textWords);
    EXPECT_EQ(int64_t(uint64_t(ctx->heapBase[slots[2] - 1]) & kHeapSizeMask), textWords + 4);
    EXPECT_NE(uint64_t(ctx->heapBase[slots[2] - 1]) & kHeapVariableBit, 0u);
    EXPECT_EQ(std::strncmp(getLocalVariableName(ctx, 2), "b", 32), 0);
    unwindFrames(ctx, 0);
    EXPECT_EQ(ctx->frameIndex, callerIndex);
}

// A full heap while the arguments are bound: the frame goes, the arguments
// are dropped and what was bound is released.
TEST_F(CallQuick, HeapFullWhileBinding) {
    zem_test::BytecodeAsm code;
    code.op("ret");
    const std::vector<int16_t> fn = function(0, {"a", "b"}, {0, 1}, 0, code.code());
    const CodeUnit* header = reinterpret_cast<const CodeUnit*>(ctx->codeBase + load(fn));
    const int64_t used = getUsedHeapWords(ctx);
    // Take all but a small free block.
    int64_t filler = -1;
    const int64_t largest = getLargestFreeBlock(ctx);
    ASSERT_EQ(allocVariableBlock(ctx, largest - 8, 0, &filler), 0);
    // The last argument (bound first) fits; the first does not.
    ASSERT_EQ(pushText("a text longer than the room left"), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    const int64_t top = ctx->descriptorTop;
    const int64_t dataTop = ctx->dataTop;
    const int64_t textWords = descriptorAt(ctx, 1)[1];
    const int64_t callerIndex = ctx->frameIndex;
    const int64_t usedBefore = getUsedHeapWords(ctx);
    EXPECT_EQ(enterFunction(ctx, nullptr, header, 0, 0, 0, 2, 0, 0, 0), kErrVarOverflow);
    EXPECT_EQ(ctx->frameIndex, callerIndex);
    EXPECT_EQ(ctx->descriptorTop, top - 6);
    EXPECT_EQ(ctx->dataTop, dataTop - 1 - textWords);
    EXPECT_EQ(getUsedHeapWords(ctx), usedBefore);
    freeVariableBlock(ctx, filler);
    EXPECT_EQ(getUsedHeapWords(ctx), used);
}

}  // namespace
