// arrayfun and fevalx: element-wise calls and calls over expanded
// arguments, run end to end through the interpreter, and the helpers that
// collect scalar results into arrays.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/core/apply.h"
#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/arrayfun.h"
#include "engine/calls.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/support/command_run.h"

using namespace zem;

namespace {

using Case = zem_test::CommandCase;

// Fixture for the script tests. Its prelude supplies the named functions that the command strings
// below call, so renaming one here means changing those strings too.
class ArrayfunRun : public zem_test::CommandRunTest {
protected:
    const char* prelude() const override {
        // Each function serves a particular check. twice has two outputs; pick changes class with
        // its input, pick(1) being int8 and pick(2) the double 2.5; countcalls adds one to the
        // global calls, which a test must set to a number first; nargs reports how many arguments
        // reached it.
        return "function [a, b] = twice(x)\n  a = x; b = 2 * x;\n"
               "function r = pick(x)\n  if x < 2\n    r = int8(x);\n  else\n"
               "    r = 2.5;\n  end\n"
               "function r = countcalls(x)\n  global calls\n  calls = calls + 1;\n"
               "  r = x;\n"
               "function n = nargs(varargin)\n  n = numel(varargin);\n";
    }
};

// Every script asserts its own result, so the expected code 0 stands for both a call without error
// and the right value. In the first complex case x = 1 adds 2i * 0 and x = 2 adds 2i * 1, so one
// complex result is enough to make the collected array complex, with imaginary parts [0 2].
TEST_F(ArrayfunRun, ArrayfunResults) {
    const Case cases[] = {
        {"a = arrayfun(@(x) x^2, [1 2 3]); assert(isequal(a, [1 4 9]));", 0},
        {"a = arrayfun(@(x, y) x - y, [5 6 7; 8 9 10], [1 1 1; 2 2 2]); "
         "assert(isequal(a, [4 5 6; 6 7 8]));", 0},
        {"[p, q] = arrayfun(@twice, [1 2; 3 4]); assert(isequal(p, [1 2; 3 4])); "
         "assert(isequal(q, [2 4; 6 8]));", 0},
        // Classes of the results are kept.
        {"a = arrayfun(@(x) x > 2, [1 2 3]); assert(isequal(class(a), 'logical'));", 0},
        {"a = arrayfun(@(x) x, int16([1 -2 3])); assert(isequal(a, int16([1 -2 3])));", 0},
        {"a = arrayfun(@(x) x, uint8([1 2])); assert(isequal(class(a), 'uint8'));", 0},
        {"a = arrayfun(@(c) c, 'abc'); assert(isequal(a, 'abc'));", 0},
        {"a = arrayfun(@(x) x, single([1 2])); assert(isequal(class(a), 'single'));", 0},
        // Complex only where some result is.
        {"a = arrayfun(@(x) x + 2i * (x > 1), [1 2]); assert(isequal(imag(a), [0 2]));", 0},
        {"a = arrayfun(@(x) x + 0i, [1 2]); assert(isequal(a, [1 2]));", 0},
        // Elements of complex arguments.
        {"a = arrayfun(@(z) imag(z), [1 + 2i, 3]); assert(isequal(a, [2 0]));", 0},
        // Lists give their elements; the result has the list's shape.
        {"a = arrayfun(@(x) x * 2, {1, 2, 3}); assert(isequal(a, [2 4 6]));", 0},
    };
    runCases(cases);
}

TEST_F(ArrayfunRun, ArrayfunWithoutElementsMakesNoCall) {
    // The counter has to exist as a global before countcalls runs, and each later command that
    // reads it declares it global again.
    ASSERT_EQ(run("global calls\ncalls = 0;"), 0) << zem_test::commandOutput();
    EXPECT_EQ(run("a = arrayfun(@countcalls, []); assert(isequal(size(a), [0 0]));"), 0)
        << zem_test::commandOutput();
    // With no call made, no result can show what the outputs look like, yet the second one must
    // still be set, and be empty.
    EXPECT_EQ(run("[a, b] = arrayfun(@twice, []); assert(isequal(b, []));"), 0) << zem_test::commandOutput();
    EXPECT_EQ(run("global calls\nassert(calls == 0);"), 0) << zem_test::commandOutput();
    // Counterpart to the empty case: three elements must raise the counter from 0 to 3, which
    // shows that the zero found above was not due to a counter that never moves.
    EXPECT_EQ(run("a = arrayfun(@countcalls, [4 5 6]);"), 0) << zem_test::commandOutput();
    EXPECT_EQ(run("global calls\nassert(calls == 3);"), 0) << zem_test::commandOutput();
}

TEST_F(ArrayfunRun, ArrayfunWithoutOutputsCallsForEveryElement) {
    ASSERT_EQ(run("global calls\ncalls = 0;"), 0) << zem_test::commandOutput();
    // As a statement its results are not wanted: nargout is 0 here through
    // feval with no output.
    EXPECT_EQ(run("feval(@arrayfun, @countcalls, [1 2 3 4]);"), 0) << zem_test::commandOutput();
    EXPECT_EQ(run("global calls\nassert(calls == 4);"), 0) << zem_test::commandOutput();
}

// The size cases differ in kind: the first has 2 elements against 3, the second has 2 against 2
// but a row against a column, so equal counts are not enough and nothing is expanded. With @pick
// the first result is int8 and the second double, and such a mix is refused rather than converted.
TEST_F(ArrayfunRun, ArrayfunErrors) {
    const Case cases[] = {
        {"a = arrayfun(@(x, y) x, [1 2], [1 2 3]);", kErrIncompSize},
        {"a = arrayfun(@(x, y) x, [1 2], [1; 2]);", kErrIncompSize},
        {"a = arrayfun(@(x) [x x], [1 2]);", kErrNonScalarArg},
        {"a = arrayfun(@(x) {x}, [1 2]);", kErrWrongType},
        {"a = arrayfun(@pick, [1 2]);", kErrWrongType},
        {"a = arrayfun(@(x) x, [1 2], @sin);", kErrWrongType},
    };
    runCases(cases);
}

// A dimension of 1 is repeated to match the other argument. In the size case both arguments arrive
// as 2-by-3, so the sum is [2 3] + [2 3] = [4 6]. In the last case x fills column by column,
// making x(2, 1, 2) equal 4, and f(2, 3, 2) is 4 + 30 = 34.
TEST_F(ArrayfunRun, FevalxExpandsTheArguments) {
    const Case cases[] = {
        {"f = fevalx(@plus, [1 2 3], [10; 20]); assert(isequal(f, [11 12 13; 21 22 23]));", 0},
        // The function sees two 2-by-3 arrays.
        {"f = fevalx(@(a, b) size(a) + size(b), [1 2 3], [10; 20]); "
         "assert(isequal(f, [4 6]));", 0},
        {"f = fevalx(@(a, b) a .* b, 2, [1 2]); assert(isequal(f, [2 4]));", 0},
        {"f = fevalx(@(a, b) a - b, int8([1 2]), int8([10; 20])); "
         "assert(isequal(f, int8([-9 -8; -19 -18])));", 0},
        {"f = fevalx(@(a, b) a, [1 + 1i, 2], [0; 0]); "
         "assert(isequal(f, [1 + 1i, 2; 1 + 1i, 2]));", 0},
        {"f = fevalx(@(a, b) a, 'ab', [0; 0]); assert(isequal(f, ['ab'; 'ab']));", 0},
        {"f = fevalx(@(a) a, [1 2]); assert(isequal(f, [1 2]));", 0},
        {"f = fevalx('nargs', 1, 2, 3); assert(f == 3);", 0},
        {"[a, b] = fevalx(@twice, [1; 2]); assert(isequal(b, [2; 4]));", 0},
        // Sizes of 3 dimensions: 2-by-1-by-2 against 1-by-3.
        {"x = zeros(2, 1, 2); x(:) = [1 2 3 4]; f = fevalx(@plus, x, [10 20 30]); "
         "assert(isequal(size(f), [2 3 2])); assert(f(2, 3, 2) == 34); "
         "assert(f(1, 1, 1) == 11);", 0},
    };
    runCases(cases);
}

// Sizes 2-by-3 and 3-by-2 clash because neither side of a differing dimension is 1. The last two
// cases have sizes that would expand, so they fail on class alone: single is not mixed with
// double, and a list is refused although arrayfun accepts one.
TEST_F(ArrayfunRun, FevalxErrors) {
    const Case cases[] = {
        {"f = fevalx(@plus, ones(2, 3), ones(3, 2));", kErrIncompSize},
        {"f = fevalx(5, 1);", kErrWrongType47},
        {"f = fevalx(@(a, b) a, single([1 2]), [1; 2]);", kErrWrongType},
        {"f = fevalx(@(a, b) a, {1, 2}, [1; 2]);", kErrWrongType},
    };
    runCases(cases);
}

// ---------------------------------------------------------------------------
// Helpers

class CollectHelpers : public zem_test::EngineTest {};

// Depth counts down from the top, starting at 0. For 1 2 3 4, depth 2 is the value 2; the 4 moves
// into its place and leaves the top, giving 1 4 3.
TEST_F(CollectHelpers, ReplaceValueWithTop) {
    for (double x : {1.0, 2.0, 3.0, 4.0}) ASSERT_EQ(pushRealScalar(ctx, x), 0);
    // 1 2 3 4 -> the top value 4 replaces 2.
    replaceValueWithTop(ctx, 2);
    // Each scalar here takes three descriptor slots, so three remaining values give 9 and two give
    // 6.
    ASSERT_EQ(ctx->descriptorTop, 9);
    EXPECT_EQ(doubles(0), std::vector<double>{3});
    EXPECT_EQ(doubles(1), std::vector<double>{4});
    EXPECT_EQ(doubles(2), std::vector<double>{1});
    // Depth 1: the top value replaces the one just below it.
    replaceValueWithTop(ctx, 1);
    ASSERT_EQ(ctx->descriptorTop, 6);
    EXPECT_EQ(doubles(0), std::vector<double>{3});
    EXPECT_EQ(doubles(1), std::vector<double>{1});
}

TEST_F(CollectHelpers, StoreRulesByClass) {
    struct Row {
        const char* what;
        int arrayKind;  // 0 double, 1 single, 2 int8, 3 uint8, 4 int16
        int valueKind;
        // Handed to the store as its last argument. When false, int8 and uint8 may mix because
        // both are one byte wide; int16 into int8 still fails on width, and double into int8 on
        // class.
        bool sameSignedness;
        int expected;
    };
    const Row rows[] = {
        {"double into double", 0, 0, true, 0},
        {"single into single", 1, 1, true, 0},
        {"single into double", 0, 1, true, kErrWrongType},
        {"double into single", 1, 0, true, kErrWrongType},
        {"int8 into int8", 2, 2, true, 0},
        {"uint8 into int8, bits kept", 2, 3, false, 0},
        {"uint8 into int8, signedness checked", 2, 3, true, kErrWrongType},
        {"int16 into int8", 2, 4, false, kErrWrongType},
        {"double into int8", 2, 0, false, kErrWrongType},
    };
    const int64_t dims[2] = {1, 2};
    for (const Row& r : rows) {
        // Pushes a value of the given kind and returns the push's code. Only the integer kinds are
        // filled; kind 3 sets the unsigned flag and kind 4 the two-byte width.
        auto push = [&](int kind, const int64_t* d) {
            if (kind == 0) return pushNewArray(ctx, 2, d, nullptr, nullptr);
            if (kind == 1) return pushNewSingleArray(ctx, 2, d, nullptr, nullptr);
            void* p = nullptr;
            const int64_t width = kind == 4 ? 2 : 1;
            int rc = pushIntegerArray(ctx, 2, d, width, kind == 3 ? 1 : 0, &p);
            // The byte 0xC8 has its top bit set, so it reads as 200 in uint8 but -56 in int8. The
            // length is in bytes: width times the element count.
            if (rc == 0) std::memset(p, 0xC8, size_t(width * d[0] * d[1]));
            return rc;
        };
        const int64_t one[2] = {1, 1};
        // The array goes first and the value second, which is why they are inspected at depths 1
        // and 0 below.
        ASSERT_EQ(push(r.arrayKind, dims), 0) << r.what;
        ASSERT_EQ(push(r.valueKind, one), 0) << r.what;
        ElementInfo array{};
        ElementInfo value{};
        ASSERT_EQ(inspectElementValue(ctx, 1, &array), 0) << r.what;
        ASSERT_EQ(inspectElementValue(ctx, 0, &value), 0) << r.what;
        EXPECT_EQ(storeCollectedElement(array, 1, value, r.sameSignedness), r.expected) << r.what;
        // Indexes start at 0, so a 1-by-2 array ends at 1 and index 2 is out of range. Rows that
        // expect kErrWrongType must also give kErrIllegal here, so the range error takes
        // precedence over a class mismatch.
        EXPECT_EQ(storeCollectedElement(array, 2, value, r.sameSignedness), kErrIllegal)
            << r.what << " beyond the end";
        // The stores work from the two ElementInfo records without ctx, so the values stay on the
        // stack until both stores are done. Dropping them then lets the next row start at the same
        // depth.
        dropValues(ctx, 0, 2);
    }
    // Non-array values are refused.
    ASSERT_EQ(pushEmptyList(ctx), 0);
    ElementInfo info{};
    EXPECT_EQ(inspectElementValue(ctx, 0, &info), kErrWrongType);
}

TEST_F(CollectHelpers, ZeroImaginaryPartIsDropped) {
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(pushNewMatrix(ctx, 1, 2, &re, &im), 0);
    re[0] = 1;
    re[1] = 2;
    im[0] = 0.0;
    // Negative zero equals zero in a comparison but has its sign bit set, so a test on raw bits
    // would wrongly keep this imaginary part.
    im[1] = -0.0;
    ASSERT_EQ(dropZeroImaginaryPart(ctx), 0);
    ElementInfo info{};
    ASSERT_EQ(inspectElementValue(ctx, 0, &info), 0);
    EXPECT_EQ(info.imag, nullptr);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2}));
    ASSERT_EQ(pushNewMatrix(ctx, 1, 1, &re, &im), 0);
    re[0] = 1;
    // Tiny but not zero: the part is dropped only for exact zeros, with no tolerance.
    im[0] = 1e-300;
    ASSERT_EQ(dropZeroImaginaryPart(ctx), 0);
    ASSERT_EQ(inspectElementValue(ctx, 0, &info), 0);
    EXPECT_NE(info.imag, nullptr);
}

// Values pile up on the stack during this test, and each query looks at depth 0, the one pushed
// last.
TEST_F(CollectHelpers, ElementDimsOfListsAndArrays) {
    int64_t ndims = 0;
    int64_t dims[kMaxDims];
    int64_t count = 0;
    ASSERT_EQ(pushEmptyList(ctx), 0);
    ASSERT_EQ(getElementDims(ctx, 0, &ndims, dims, &count), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 0);
    EXPECT_EQ(dims[1], 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(pushRealScalar(ctx, 2), 0);
    // Packs the two scalars just pushed into one list, which counts as a 1-by-2 row.
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(getElementDims(ctx, 0, &ndims, dims, &count), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 1);
    EXPECT_EQ(dims[1], 2);
    EXPECT_EQ(count, 2);
    // The inner dimension of 1 is kept, so ndims stays 3 and the count is 2 * 1 * 3 = 6.
    const int64_t three[3] = {2, 1, 3};
    ASSERT_EQ(pushNewArray(ctx, 3, three, nullptr, nullptr), 0);
    ASSERT_EQ(getElementDims(ctx, 0, &ndims, dims, &count), 0);
    EXPECT_EQ(ndims, 3);
    EXPECT_EQ(dims[2], 3);
    EXPECT_EQ(count, 6);
    // A function reference has no elements to walk; the script case that passes @sin as an
    // argument to arrayfun expects this same error code.
    ASSERT_EQ(pushFunctionReference(ctx, "sin", 3, 0), 0);
    EXPECT_EQ(getElementDims(ctx, 0, &ndims, dims, &count), kErrWrongType);
}

}  // namespace
