// For loops over ranges and values, the value left by a removed empty
// counting loop, and switch case matching.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/loops.h"
#include "engine/subscripts.h"
#include "tests/engine/interp_support.h"

using namespace zem;
using zem_test::BytecodeAsm;
using zem_test::to;

namespace {

// Each test puts ranges, lists or case values on the interpreter's value stack and steps through
// them with the engine calls. The later tests run the same operations as bytecode. The helpers
// leave their operand on top of the stack, and a test pops whatever it has finished with, because
// the calls under test read their input from there.
class LoopsTest : public zem_test::InterpTest {
protected:
    // Elements are written through the returned pointer after the matrix is already on the stack.
    // A failed ASSERT returns only from this helper, not from the calling test.
    void pushRow(const std::vector<double>& v) {
        double* re = nullptr;
        ASSERT_EQ(pushNewMatrix(ctx, 1, int64_t(v.size()), &re, nullptr), 0);
        for (size_t i = 0; i < v.size(); ++i) re[i] = v[i];
    }
    // Copies the first width bytes of each int64_t, which are the low-order ones on a
    // little-endian host. So 255 with width 1 is stored as the byte 0xFF, and -126 as 0x82.
    void pushInts(int64_t width, uint8_t isUnsigned, const std::vector<int64_t>& v) {
        const int64_t dims[2] = {1, int64_t(v.size())};
        void* data = nullptr;
        ASSERT_EQ(pushIntegerArray(ctx, 2, dims, width, isUnsigned, &data), 0);
        for (size_t i = 0; i < v.size(); ++i) {
            std::memcpy(static_cast<uint8_t*>(data) + width * i, &v[i], size_t(width));
        }
    }
    // Every value that getcount yields for the range on top; the range is
    // dropped.
    std::vector<double> drain() {
        std::vector<double> out;
        // The bound turns a range that never ends into a failed comparison instead of a hang, so
        // ranges tested through here must stay below 1000 values.
        for (int guard = 0; guard < 1000; ++guard) {
            const int rc = nextRangeValue(ctx);
            // At the end of the range no value has been pushed, so the range itself is on top and
            // the popValue after the loop removes it.
            if (rc == kErrIndexOutOfRange) break;
            EXPECT_EQ(rc, 0);
            if (rc != 0) break;
            ArrayView v;
            EXPECT_TRUE(arrayViewAt(ctx, 0, &v));
            EXPECT_EQ(v.count, 1);
            double x = 0;
            if (v.elemKind == -8) {
                std::memcpy(&x, v.real, 8);
            } else if (v.elemKind == -4) {
                float f;
                std::memcpy(&f, v.real, 4);
                x = f;
            } else {
                // A double holds integers exactly only up to 2^53, so larger 64-bit elements come
                // out rounded.
                x = double(readIntegerElement(v.real, 0, v.width, v.isUnsigned));
            }
            out.push_back(x);
            popValue(ctx);
        }
        popValue(ctx);
        return out;
    }
};

TEST_F(LoopsTest, RealRangesComputeEachValue) {
    // Counts and last values as the colon operator and GNU Octave give them.
    struct Case {
        // Two elements mean start and limit with a step of 1; three mean start, step and limit.
        // For example {5, -2, 0} yields 5, 3, 1.
        std::vector<double> range;
        size_t count;
        double last;
    } cases[] = {
        {{1, 0}, 0, 0},
        {{1, 3}, 3, 3},
        {{0, 0.1, 1}, 11, 1},
        {{0, 0.1, 0.3}, 4, 0.3},
        {{1, 0.2, 2}, 6, 2},
        {{5, -2, 0}, 3, 1},
        {{1, -1, 2}, 0, 0},
        {{1, 0, 1}, 0, 0},
        {{0.5, 3.2}, 3, 2.5},
        {{-0.5, -0.1, -0.8}, 4, -0.8},
    };
    for (const Case& c : cases) {
        pushRow(c.range);
        std::vector<double> values = drain();
        ASSERT_EQ(values.size(), c.count);
        if (c.count > 0) {
            // The comparison is exact. In doubles 3 * 0.1 is 0.30000000000000004, so computing
            // start + i * step alone would miss the 0.3 expected for {0, 0.1, 0.3}.
            EXPECT_EQ(values.back(), c.last);
        }
    }
}

TEST_F(LoopsTest, IntegerRangesStopWithoutWrapping) {
    pushInts(1, 1, {250, 255});
    std::vector<double> values = drain();
    EXPECT_EQ(values, (std::vector<double>{250, 251, 252, 253, 254, 255}));
    // The limit is the largest int8 value: stepping on from 127 would wrap to -128, still below
    // the limit, and the loop would never finish.
    pushInts(1, 0, {125, 1, 127});
    EXPECT_EQ(drain(), (std::vector<double>{125, 126, 127}));
    pushInts(1, 0, {-126, -1, -128});
    EXPECT_EQ(drain(), (std::vector<double>{-126, -127, -128}));
    pushInts(8, 0, {INT64_MAX - 1, INT64_MAX});
    // Only the count is checked, since INT64_MAX - 1 and INT64_MAX both round to 2^63 as doubles
    // and drain could not tell them apart.
    EXPECT_EQ(drain().size(), 2u);
    // A downward unsigned range: the decrement 1 as 255.
    pushInts(1, 1, {3, 255, 0, 0});
    // In one byte 3 + 255 = 258 wraps to 2, so adding 255 steps down by one. The range must stop
    // after 0 and not go on to 255.
    EXPECT_EQ(drain(), (std::vector<double>{3, 2, 1, 0}));
}

TEST_F(LoopsTest, MakevecBuildsTheRange) {
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    ASSERT_EQ(pushRealScalar(ctx, 0.5), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    // The operands are taken in push order: start, step, limit. With a count of 2 the step is left
    // out.
    ASSERT_EQ(makeRangeValue(ctx, 3), 0);
    EXPECT_EQ(drain(), (std::vector<double>{0, 0.5, 1}));
    pushRow({1, 2});
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    EXPECT_EQ(makeRangeValue(ctx, 2), kErrNonScalarArg);
    // The failed call leaves both operands on the stack, so the test has to drop them itself.
    dropValues(ctx, 0, 2);
    ASSERT_EQ(pushNull(ctx), 0);
    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    EXPECT_EQ(makeRangeValue(ctx, 2), kErrWrongType47);
    dropValues(ctx, 0, 2);
}

TEST_F(LoopsTest, DiscardcountLeavesTheLastValueOrVoid) {
    struct Case {
        std::vector<double> range;
        bool isVoid;
        double last;
    } cases[] = {
        {{0, 0.1, 1}, false, 1},
        {{0, 0.1, 0.3}, false, 0.3},
        {{1, 10}, false, 10},
        {{1, 0}, true, 0},
        {{1, 2, 10}, false, 9},
        {{10, -3, 1}, false, 1},
        {{1, 1e6}, false, 1e6},
        {{0.5, 3.2}, false, 2.5},
    };
    for (const Case& c : cases) {
        pushRow(c.range);
        // The range is replaced by the value its loop would have ended on: {1, 2, 10} runs 1, 3,
        // 5, 7, 9 and leaves 9. The range up to 1e6 is far longer than drain would follow.
        ASSERT_EQ(discardRange(ctx), 0);
        const Word* d = descriptorAt(ctx, 0);
        if (c.isVoid) {
            // An empty range has no last value to read, so the descriptor's flag word is checked
            // instead of a scalar.
            EXPECT_EQ(d[0], kFlagVoid);
        } else {
            EXPECT_EQ(topScalar(), c.last);
        }
        popValue(ctx);
    }
    // An integer range keeps its class.
    pushInts(1, 1, {250, 255});
    ASSERT_EQ(discardRange(ctx), 0);
    ArrayView v;
    ASSERT_TRUE(arrayViewAt(ctx, 0, &v));
    EXPECT_EQ(v.elemKind, 1);
    EXPECT_EQ(v.real[0], 255);
    popValue(ctx);
}

TEST_F(LoopsTest, GetforYieldsColumnsAndElements) {
    double* re = nullptr;
    ASSERT_EQ(pushNewMatrix(ctx, 2, 2, &re, nullptr), 0);
    // Elements are stored row by row, so this is [1 2; 3 4]. Its columns are {1, 3} and {2, 4},
    // which nextColumn has to gather from elements that are not adjacent.
    re[0] = 1, re[1] = 2, re[2] = 3, re[3] = 4;
    std::vector<std::vector<double>> columns;
    while (true) {
        const int rc = nextColumn(ctx);
        if (rc == kErrIndexOutOfRange) break;
        ASSERT_EQ(rc, 0);
        int64_t rows = 0, cols = 0;
        double* c = nullptr;
        ASSERT_EQ(getDoubleMatrix(ctx, 0, &rows, &cols, &c, nullptr), 0);
        EXPECT_EQ(cols, 1);
        columns.emplace_back(c, c + rows);
        popValue(ctx);
    }
    EXPECT_EQ(columns, (std::vector<std::vector<double>>{{1, 3}, {2, 4}}));
    popValue(ctx);
    ASSERT_EQ(pushEmptyList(ctx), 0);
    EXPECT_EQ(nextColumn(ctx), kErrIndexOutOfRange);
    popValue(ctx);
    // A list yields its elements; an int8 row its columns.
    ASSERT_EQ(pushRealScalar(ctx, 7), 0);
    ASSERT_EQ(pushCString(ctx, 2, "ab"), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(nextColumn(ctx), 0);
    EXPECT_EQ(topScalar(), 7);
    popValue(ctx);
    ASSERT_EQ(nextColumn(ctx), 0);
    EXPECT_TRUE(isChar(ctx, 0));
    popValue(ctx);
    EXPECT_EQ(nextColumn(ctx), kErrIndexOutOfRange);
    popValue(ctx);
    pushInts(1, 0, {5, 6});
    std::vector<int64_t> got;
    // This loop ends on any nonzero code, so an early error shows up only as missing elements in
    // the comparison below.
    while (nextColumn(ctx) == 0) {
        ArrayView v;
        ASSERT_TRUE(arrayViewAt(ctx, 0, &v));
        got.push_back(readIntegerElement(v.real, 0, 1, false));
        popValue(ctx);
    }
    EXPECT_EQ(got, (std::vector<int64_t>{5, 6}));
    popValue(ctx);
    // A 1-by-2 cell yields 1-by-1 cells.
    ASSERT_EQ(pushRealScalar(ctx, 4), 0);
    ASSERT_EQ(pushRealScalar(ctx, 5), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    const int64_t cellDims[2] = {1, 2};
    ASSERT_EQ(reshapeTopList(ctx, 2, cellDims), 0);
    int steps = 0;
    while (nextColumn(ctx) == 0) {
        ++steps;
        int64_t count = 0;
        ASSERT_EQ(getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr), 0);
        EXPECT_EQ(count, 1);
        // Item numbers start at 1. The item lands above its cell, so two values are dropped per
        // step; the scalars are 4 and then 5, hence 3 + steps.
        ASSERT_EQ(getListItem(ctx, 0, 1), 0);
        EXPECT_EQ(topScalar(), 3 + steps);
        dropValues(ctx, 0, 2);
    }
    EXPECT_EQ(steps, 2);
    popValue(ctx);
    ASSERT_EQ(pushNull(ctx), 0);
    EXPECT_EQ(nextColumn(ctx), kErrWrongType47);
    popValue(ctx);
}

TEST_F(LoopsTest, SwitchMatching) {
    // Values: s then c; expected flag; every case value is consumed.
    ASSERT_EQ(pushCString(ctx, 3, "abc"), 0);
    ASSERT_EQ(pushCString(ctx, 1, "x"), 0);
    ASSERT_EQ(pushCString(ctx, 3, "abc"), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    uint8_t match = 0;
    // A list of alternatives matches if one of its items equals the switch value, here the second.
    ASSERT_EQ(matchSwitchCase(ctx, &match), 0);
    EXPECT_EQ(match, 1);
    ASSERT_EQ(pushCString(ctx, 2, "ab"), 0);
    // The switch value "abc" is still on the stack from the previous match, so only a new case
    // value is pushed. A mere prefix does not match.
    ASSERT_EQ(matchSwitchCase(ctx, &match), 0);
    EXPECT_EQ(match, 0);
    popValue(ctx);

    ASSERT_EQ(pushRealScalar(ctx, 3), 0);
    pushRow({1, 2, 3});
    ASSERT_EQ(matchSwitchCase(ctx, &match), 0);
    EXPECT_EQ(match, 1);
    pushRow({4});
    ASSERT_EQ(matchSwitchCase(ctx, &match), 0);
    EXPECT_EQ(match, 0);
    // Matching goes by value across classes: the double 3 equals the int8 element 3.
    pushInts(1, 0, {1, 3});
    ASSERT_EQ(matchSwitchCase(ctx, &match), 0);
    EXPECT_EQ(match, 1);
    ASSERT_EQ(pushCString(ctx, 1, "a"), 0);
    // On this error the case value is not consumed, unlike after a completed match. Two pops are
    // therefore needed to reach the empty stack checked at the end.
    EXPECT_EQ(matchSwitchCase(ctx, &match), kErrWrongType);
    popValue(ctx);
    popValue(ctx);
    EXPECT_EQ(values(), 0);
}

TEST_F(LoopsTest, EmptySwitchValueTakesNoCaseAndKeepsTheStackBalanced) {
    // switch [] ... case 1 ... case 1 ... end
    BytecodeAsm a;
    a.op("pushemptya");
    // When the values differ, the jump must still consume the case value and leave the switch
    // value for the next case. Here [] differs from 1 both times, so control goes to c2 and then
    // to other.
    a.op("pushrealint", {1}).op("jumpifdiff", {to("c2")}).op("pushrealint", {10}).op("jump", {to("end")});
    a.label("c2").op("pushrealint", {1}).op("jumpifdiff", {to("other")}).op("pushrealint", {20});
    a.op("jump", {to("end")});
    a.label("other").op("pushrealint", {30});
    // The result lies above the switch value, so rolln brings the switch value to the top for pop
    // to remove. Only 30 remains.
    a.label("end").op("rolln", {2, 1}).op("pop").op("retexpr");
    ASSERT_EQ(run(a.code()), 0) << output.fd2;
    EXPECT_EQ(values(), 1);
    EXPECT_EQ(topScalar(), 30);
}

TEST_F(LoopsTest, ForLoopsThroughTheInterpreter) {
    // s = 0; for v = 0:0.1:1, s = s + 1; last = v; end -> 11 and the last v.
    BytecodeAsm a;
    a.op("push0").op("setvar", {0});
    a.op("push0").real(0.1).op("push1").op("makevec", {3});
    // getcount pushes the next value, or jumps to done with only the range left, which is why done
    // starts with a pop.
    a.label("top").op("getcount", {to("done")}).op("setvar", {1});
    a.op("getvar", {0}).op("push1").op("plus").op("setvar", {0}).op("jump", {to("top")});
    a.label("done").op("pop").op("getvar", {0}).op("getvar", {1}).op("retexpr");
    std::vector<int16_t> f = function(0, {"s", "v"}, {}, 2, a.code());
    int64_t at = load(f);
    // The count of 2 matches the one given to function() and the two values pushed before retexpr.
    ASSERT_EQ(enterFunction(ctx, nullptr, codeAt(at), 0, 0, 2, 0, 0, 0, 0), 0);
    // Execution starts after the function's header, so its length is added to the load position.
    startAt(at + codeHeaderUnits(codeAt(at)));
    ASSERT_EQ(runInterpreter(ctx, 0), 0) << output.fd2;
    EXPECT_EQ(topScalar(1), 11);
    EXPECT_EQ(topScalar(0), 1);

    // for col = [1 2; 3 4]: the sum of the first elements of each column.
    BytecodeAsm b;
    b.op("push0").op("setvar", {0});
    b.op("pushrealint", {1}).op("pushrealint", {2}).op("horzcat", {2});
    b.op("pushrealint", {3}).op("pushrealint", {4}).op("horzcat", {2}).op("vertcat", {2});
    b.label("top").op("getfor", {to("done")}).op("setvar", {1});
    // The whole column is added to s: 0 + [1; 3] gives [1; 3], and adding [2; 4] gives [3; 7].
    b.op("getvar", {0}).op("getvar", {1}).op("plus").op("setvar", {0}).op("jump", {to("top")});
    b.label("done").op("pop").op("getvar", {0}).op("retexpr");
    std::vector<int16_t> g = function(0, {"s", "col"}, {}, 1, b.code());
    at = load(g);
    ASSERT_EQ(enterFunction(ctx, nullptr, codeAt(at), 0, 0, 1, 0, 0, 0, 0), 0);
    startAt(at + codeHeaderUnits(codeAt(at)));
    ASSERT_EQ(runInterpreter(ctx, 0), 0) << output.fd2;
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    ASSERT_EQ(getDoubleMatrix(ctx, 0, &rows, &cols, &re, nullptr), 0);
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(re[0], 3);
    EXPECT_EQ(re[1], 7);
}

TEST_F(LoopsTest, DiscardcountThroughSetvarKeepsTheVariableForAnEmptyRange) {
    BytecodeAsm a;
    a.op("pushrealint", {42}).op("setvar", {0});
    // The range 1:0 is empty, so discardcount leaves a void. setvar must then take it off the
    // stack without changing the stored 42.
    a.op("pushrealint", {1}).op("pushrealint", {0}).op("makevec", {2}).op("discardcount").op("setvar", {0});
    // This copy of x stays on the stack below the later one, so both states can be checked after
    // the run.
    a.op("getvar", {0});
    a.op("push0").real(0.1).op("push1").op("makevec", {3}).op("discardcount").op("setvar", {0});
    a.op("getvar", {0}).op("retexpr");
    std::vector<int16_t> f = function(0, {"x"}, {}, 2, a.code());
    int64_t at = load(f);
    ASSERT_EQ(enterFunction(ctx, nullptr, codeAt(at), 0, 0, 2, 0, 0, 0, 0), 0);
    startAt(at + codeHeaderUnits(codeAt(at)));
    ASSERT_EQ(runInterpreter(ctx, 0), 0) << output.fd2;
    EXPECT_EQ(topScalar(1), 42);
    EXPECT_EQ(topScalar(0), 1);
}

}  // namespace
