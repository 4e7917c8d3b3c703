// apply, map and cellfun run end to end: commands are compiled and run by
// the interpreter with the builtin table registered, results are checked
// with assert statements (a failed assert ends the command with 401) and
// errors by the code the command ends with.

#include <gtest/gtest.h>

#include <string>

#include "builtins/core/apply.h"
#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "tests/support/command_run.h"

using namespace zem;

namespace {

using Case = zem_test::CommandCase;

class ApplyRun : public zem_test::CommandRunTest {
protected:
    const char* prelude() const override {
        return "function [a, b] = twice(x)\n  a = x; b = 2 * x;\n"
               "function quiet(x)\n"
               "function r = one(x)\n  r = x;\n"
               "function r = named(x, offset=1)\n  r = x + offset;\n"
               "function n = count(varargin)\n  n = numel(varargin);\n";
    }
};


// ---------------------------------------------------------------------------
// cellfun

TEST_F(ApplyRun, CellfunResults) {
    const Case cases[] = {
        {"c = cellfun(@(x) x * 10, {1, 2, 3; 4, 5, 6}); assert(isequal(size(c), [2 3])); "
         "assert(isequal(c, [10 20 30; 40 50 60]));", 0},
        // Further arguments are passed whole to every call.
        {"c = cellfun(@(x, y) x + y, {1, 2, 3}, 2); assert(isequal(c, [3 4 5]));", 0},
        {"c = cellfun(@(x) x, {}); assert(isequal(size(c), [0 0]));", 0},
        {"c = cellfun(@(x) x, {int8(1), int8(-2)}); assert(isequal(class(c), 'int8')); "
         "assert(isequal(c, int8([1 -2])));", 0},
        // A typed result of the same width is stored bit for bit.
        {"c = cellfun(@(x) x, {int8(1), uint8(200)}); assert(isequal(c, int8([1 -56])));", 0},
        {"c = cellfun(@(x) x > 1, {1, 2}); assert(isequal(class(c), 'logical'));", 0},
        {"c = cellfun(@(x) x, {'a', 'b'}); assert(isequal(c, 'ab'));", 0},
        {"c = cellfun(@(x) x, {1, 2 + 3i}); assert(isequal(imag(c), [0 3])); "
         "assert(c(1) == 1);", 0},
        // A function given by name, a structure counting one element.
        {"c = cellfun('one', {4, 5}); assert(isequal(c, [4 5]));", 0},
        {"s.a = 1; c = cellfun(@(x) 7, s); assert(isequal(c, 7));", 0},
        // The result of a list argument is a row.
        {"c = cellfun(@(x) x, {1, 2}); assert(isequal(size(c), [1 2]));", 0},
    };
    runCases(cases);
}

TEST_F(ApplyRun, CellfunErrors) {
    const Case cases[] = {
        {"c = cellfun(@(x) x, {1, 'a'});", kErrWrongType},
        {"c = cellfun(@(x) x, {int8(1), int32(2)});", kErrWrongType},
        {"c = cellfun(@(x) x, {single(1), 2});", kErrWrongType},
        {"c = cellfun(@(x) [x x], {1, 2});", kErrBadSize},
        {"c = cellfun(@(x) {x}, {1});", kErrWrongType},
        {"c = cellfun(@quiet, {1});", kErrTooManyArgout},
        {"c = cellfun(@(x) x, 5);", kErrWrongType},
        {"c = cellfun('', {1});", kErrNullName},
    };
    runCases(cases);
}

// ---------------------------------------------------------------------------
// map

TEST_F(ApplyRun, MapResults) {
    const Case cases[] = {
        {"m = map(@(x) x + 1, {1, 2, 3}); assert(isequal(m, {2, 3, 4})); "
         "assert(isequal(class(m), 'list'));", 0},
        // An argument of one element goes to every call.
        {"m = map(@(x, y) x * y, {1, 2, 3}, {10}); assert(isequal(m, {10, 20, 30}));", 0},
        {"m = map(@(x) x, {}); assert(numel(m) == 0);", 0},
        // A cell array with one element per call shapes the results.
        {"m = map(@(x) -x, {1, 2; 3, 4}); assert(isequal(size(m), [2 2])); "
         "assert(m{2, 1} == -3);", 0},
        {"m = map(@(x, y) x, {1, 2, 3}, {5}); assert(isequal(class(m), 'list'));", 0},
        {"[p, q] = map(@twice, {1, 2}); assert(isequal(p, {1, 2})); "
         "assert(isequal(q, {2, 4}));", 0},
        // A structure is passed whole.
        {"s.a = 4; m = map(@(x) x.a, s); assert(isequal(m, {4}));", 0},
        // Without outputs the calls are only made; nothing is left.
        {"map(@quiet, {1, 2});", 0},
        {"map(@(x) x, {});", 0},
    };
    runCases(cases);
}

TEST_F(ApplyRun, MapErrors) {
    const Case cases[] = {
        {"m = map(@(x, y) x, {1, 2}, {1, 2, 3});", kErrIncompSize},
        {"m = map(@quiet, {1, 2});", kErrTooManyArgout},
        {"m = map(@(x) x, 7);", kErrWrongType},
        {"m = map('', {1});", kErrNullName},
        {"m = map('abcdefghijabcdefghijabcdefghijabc', {1});", kErrFunNotFound},
        {"m = map(@nosuchfunction, {1});", kErrUndefFun},
    };
    runCases(cases);
}

TEST_F(ApplyRun, NestedCallsKeepTheirOwnState) {
    ASSERT_EQ(run("function r = scaled(k)\n  r = cellfun(@(x) x * 10, {k, k + 1});\n"), 0)
        << zem_test::commandOutput();
    EXPECT_EQ(run("m = map(@scaled, {1, 3}); assert(isequal(m, {[10 20], [30 40]}));"), 0)
        << zem_test::commandOutput();
}

TEST_F(ApplyRun, ManyCallsCollectInOrder) {
    EXPECT_EQ(run("n = 3000; c = cell(1, n); for k = 1:n, c{k} = k; end; "
                  "m = map(@(x) 2 * x, c); assert(m{1} == 2); assert(m{n} == 2 * n); "
                  "v = cellfun(@(x) x - 1, c); assert(isequal(v, 0:n - 1));"),
              0)
        << zem_test::commandOutput();
}

// ---------------------------------------------------------------------------
// apply

TEST_F(ApplyRun, ApplyResults) {
    const Case cases[] = {
        {"r = apply(@plus, {1, 2}); assert(isequal(r, {3}));", 0},
        // The declared output count of the function is requested.
        {"r = apply(@twice, {3}); assert(isequal(r, {3, 6}));", 0},
        {"r = apply(@twice, {3}, 1); assert(isequal(r, {3}));", 0},
        {"r = apply(@twice, {3}, 2); assert(isequal(r, {3, 6}));", 0},
        {"r = apply(@count, {}, 0); assert(numel(r) == 0);", 0},
        {"r = apply(@count, {1, 2, 3}, 1); assert(isequal(r, {3}));", 0},
        {"r = apply(@count, {1, 2}); assert(isequal(r, {2}));", 0},
        // A cell array of arguments.
        {"r = apply(@plus, {1; 2}); assert(isequal(r, {3}));", 0},
        // Named arguments from a structure, with and without a count.
        {"s.offset = 5; r = apply(@named, {1}, 1, s); assert(isequal(r, {6}));", 0},
        {"s.offset = 5; r = apply(@named, {1}, s); assert(isequal(r, {6}));", 0},
        // Too many outputs asked: tried again with fewer.
        {"r = apply(@one, {4}, 3); assert(isequal(r, {4}));", 0},
        {"r = apply('one', {4}, 3); assert(isequal(r, {4}));", 0},
        {"r = apply(@(x) x + 1, {4}, 3); assert(isequal(r, {5}));", 0},
        {"r = apply(@sin, {0}, 2); assert(isequal(r, {0}));", 0},
        {"r = apply(@(x) x, {1}, 3); y = [r{1}, 2]; assert(isequal(y, [1 2]));", 0},
    };
    runCases(cases);
}

TEST_F(ApplyRun, CallsLeaveNothingOnTheStack) {
    // Each command runs twice: its variables exist after the first run, so
    // the second must leave as many values above the frame as it found.
    const char* commands[] = {
        "r = apply(@one, {4}, 3);",
        "r = apply(@(x) x, {1}, 3);",
        "s.offset = 2; r = apply(@named, {1}, s);",
        "m = map(@(x) x, {1, 2});",
        "[p, q] = map(@twice, {1, 2});",
        "map(@quiet, {1, 2});",
        "c = cellfun(@(x) x, {1, 2});",
        "c = cellfun(@(x) x, {});",
    };
    for (const char* command : commands) {
        ASSERT_EQ(run(command), 0) << command << "\n" << zem_test::commandOutput();
        const int64_t values = getFrameValueCount(ctx);
        ASSERT_EQ(run(command), 0) << command << "\n" << zem_test::commandOutput();
        EXPECT_EQ(getFrameValueCount(ctx), values) << command;
    }
}

TEST_F(ApplyRun, ApplyErrors) {
    const Case cases[] = {
        {"r = apply(@plus, 5);", kErrWrongType47},
        {"r = apply(@plus, {1, 2}, -1);", kErrOutOfRangeArg},
        {"r = apply(@plus, {1, 2}, 70000);", kErrOutOfRangeArg},
        {"r = apply(@plus, {1, 2}, 1, 2);", kErrWrongType47},
        {"r = apply(@plus, {1, 2}, 1.5);", kErrNonIntArg},
        {"r = apply(@one, {1, 2});", kErrTooManyArgin},
    };
    runCases(cases);
}

TEST_F(ApplyRun, TableRows) {
    // The library marker lets sandboxed code call the rows after it.
    EXPECT_STREQ(applyBuiltinTable()[0].name, "!ZEM");
    const BuiltinRecord* t = applyBuiltinTable() + 1;
    struct Row {
        const char* name;
        intptr_t data;
        int minIn, maxIn, minOut, maxOut;
    };
    const Row rows[] = {
        {"apply", 0, 2, 4, 1, 1},       {"map", 'm', 2, 64, 0, 64},
        {"cellfun", 'c', 2, 64, 1, 1},  {"arrayfun", 0, 2, 64, 0, 64},
        {"fevalx", 0, 2, 6, 0, 5},
    };
    for (size_t k = 0; k < std::size(rows); ++k) {
        EXPECT_STREQ(t[k].name, rows[k].name);
        EXPECT_EQ(t[k].data, rows[k].data) << rows[k].name;
        EXPECT_EQ(t[k].classBinding, 0) << rows[k].name;
        EXPECT_EQ(t[k].minNargin, rows[k].minIn) << rows[k].name;
        EXPECT_EQ(t[k].maxNargin, rows[k].maxIn) << rows[k].name;
        EXPECT_EQ(t[k].minNargout, rows[k].minOut) << rows[k].name;
        EXPECT_EQ(t[k].maxNargout, rows[k].maxOut) << rows[k].name;
    }
    EXPECT_EQ(t[std::size(rows)].name[0], '\0');
}

}  // namespace
