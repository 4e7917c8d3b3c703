// find, nnz and isempty.

#include "builtins/core/find.h"

#include "builtins/core/concat.h"

#include <functional>
#include <vector>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

// Drives find, nnz and isempty through tables of cases on the engine's value stack. A case's push
// function puts the arguments on the stack, the builtin is called directly with ctx, and its
// return code is compared first. Only when that code is 0 are the results read back, by depth from
// the top, where output 1 lies. The loops call reset() before pushing, because the checks count
// and index everything on the stack and would otherwise pick up values of the case before.
class FindTest : public ArithTest {};

TEST_F(FindTest, Find) {
    struct Case {
        const char* name;
        std::function<void(ArithTest&)> push;
        // Has to equal the number of values that push leaves on the stack, since find learns its
        // argument count only from here.
        int64_t nargin;
        int64_t nargout;
        // 0 for success. With any other code the loop stops after comparing it, so dims and values
        // stay empty and are not read.
        int code;
        // Results from the first (top) on: dims and real elements; the class
        // of the last one.
        std::vector<std::vector<int64_t>> dims;
        std::vector<std::vector<double>> values;
        // Compared only for cases with three outputs, where the last result is v and takes the
        // class of the input, as int8 does below.
        std::string lastClass = "double";
    };
    // Elements are listed row by row, so {0, 7, 8, 0} is [0 7; 8 0]: 7 in row 1, column 2 and 8 in
    // row 2, column 1 give i = [1 2], j = [2 1] and v = [7 8]. A row input gives a row of indices,
    // a 2-by-2 matrix a column. A limit of -1 returns all hits and a limit of 0 a 0-by-0 result,
    // as does an input without hits. NaN and 0+2i count as nonzero. More than one output is
    // refused for a 3-D array.
    const std::vector<Case> cases = {
        {"find([0 3 0 5])", [](ArithTest& t) { t.pushRow({0, 3, 0, 5}); }, 1, 1, 0, {{1, 2}},
         {{2, 4}}},
        {"find([0; 3; 5])", [](ArithTest& t) { t.pushD(3, 1, {0, 3, 5}); }, 1, 1, 0, {{2, 1}},
         {{2, 3}}},
        {"find([1 2; 3 0])", [](ArithTest& t) { t.pushD(2, 2, {1, 2, 3, 0}); }, 1, 1, 0, {{3, 1}},
         {{1, 2, 3}}},
        {"find(0)", [](ArithTest& t) { t.pushS(0); }, 1, 1, 0, {{0, 0}}, {{}}},
        {"find([])", [](ArithTest& t) { t.pushD(0, 0, {}); }, 1, 1, 0, {{0, 0}}, {{}}},
        {"[i,j] = find([0 1; 1 0])", [](ArithTest& t) { t.pushD(2, 2, {0, 1, 1, 0}); }, 1, 2, 0,
         {{2, 1}, {2, 1}}, {{1, 2}, {2, 1}}},
        {"[i,j,v] = find([0 7; 8 0])", [](ArithTest& t) { t.pushD(2, 2, {0, 7, 8, 0}); }, 1, 3, 0,
         {{2, 1}, {2, 1}, {2, 1}}, {{1, 2}, {2, 1}, {7, 8}}},
        {"find([1 0 1 1], 2)", [](ArithTest& t) { t.pushRow({1, 0, 1, 1}); t.pushS(2); }, 2, 1, 0,
         {{1, 2}}, {{1, 3}}},
        {"find([1 0 1 1], 2, 'last')",
         [](ArithTest& t) { t.pushRow({1, 0, 1, 1}); t.pushS(2); t.pushText("last"); }, 3, 1, 0,
         {{1, 2}}, {{3, 4}}},
        {"find([1 0 1 1], -1)", [](ArithTest& t) { t.pushRow({1, 0, 1, 1}); t.pushS(-1); }, 2, 1, 0,
         {{1, 3}}, {{1, 3, 4}}},
        {"find([1 1], 0)", [](ArithTest& t) { t.pushRow({1, 1}); t.pushS(0); }, 2, 1, 0, {{0, 0}},
         {{}}},
        {"find([NaN 0])", [](ArithTest& t) { t.pushRow({nan(), 0}); }, 1, 1, 0, {{1, 1}}, {{1}}},
        {"[i,j,v] = find(int8([0 -3]))", [](ArithTest& t) { t.pushInt(1, false, {1, 2}, {0, -3}); },
         1, 3, 0, {{1, 1}, {1, 1}, {1, 1}}, {{1}, {2}, {-3}}, "int8"},
        {"find('a b')", [](ArithTest& t) { t.pushText("a b"); }, 1, 1, 0, {{1, 3}}, {{1, 2, 3}}},
        {"[i,j,v] = find complex", [](ArithTest& t) { t.pushZ(1, 2, {0, 0}, {0, 2}); }, 1, 3, 0,
         {{1, 1}, {1, 1}, {1, 1}}, {{1}, {2}, {0}}},
        {"find 3-D linear", [](ArithTest& t) { t.pushND({1, 1, 2}, {0, 4}); }, 1, 1, 0, {{1, 1}},
         {{2}}},
        {"find(x, 1, 'x')", [](ArithTest& t) { t.pushRow({1}); t.pushS(1); t.pushText("x"); }, 3, 1,
         zem::kErrUnknownOpt, {}, {}},
        {"find(x, 1, 2)", [](ArithTest& t) { t.pushRow({1}); t.pushS(1); t.pushS(2); }, 3, 1,
         zem::kErrWrongType, {}, {}},
        {"find(x, 'last')", [](ArithTest& t) { t.pushRow({1}); t.pushText("last"); }, 2, 1,
         zem::kErrNonScalarArg, {}, {}},
        {"[i,j] = find(ones(2,2,2))", [](ArithTest& t) { t.pushND({2, 2, 2}, std::vector<double>(8, 1)); },
         1, 2, zem::kErrBadSize, {}, {}},
        {"find({1})", [](ArithTest& t) { t.pushCellOf({1, 1}, {1}); }, 1, 1, zem::kErrWrongType47,
         {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Needed even after a failing case, since the loop goes on without removing what that call
        // left on the stack.
        reset();
        k.push(*this);
        // ASSERT rather than EXPECT, because the reads below make sense only if the call ended as
        // expected.
        ASSERT_EQ(zem::find(ctx, k.nargin, k.nargout), k.code);
        if (k.code != 0) continue;
        // The arguments must be gone too: anything beyond the nargout results would show up in
        // this count.
        ASSERT_EQ(count(), k.nargout);
        for (int64_t r = 0; r < k.nargout; ++r) {
            // Depth 0 is output 1, so for three outputs r = 0, 1, 2 reads i, j, v.
            zem_test::Value v = read(r);
            EXPECT_EQ(v.dims, k.dims[size_t(r)]) << r;
            EXPECT_TRUE(sameNumbers(v.re, k.values[size_t(r)])) << r << show(v.re);
            if (r == k.nargout - 1 && k.nargout == 3) {
                EXPECT_EQ(v.cls, k.lastClass);
            }
            // One side is turned into a std::string so that the text is compared, not two
            // pointers. In this case the element found is 0+2i: its real part 0 is checked above,
            // and the 2 must survive as the imaginary part.
            if (r == k.nargout - 1 && k.nargout == 3 && k.name == std::string("[i,j,v] = find complex")) {
                EXPECT_TRUE(sameNumbers(v.im, {2}));
            }
        }
    }
}

TEST_F(FindTest, Nnz) {
    struct Case {
        const char* name;
        std::function<void(ArithTest&)> push;
        int code;
        // Expected result as a double; not looked at when code is nonzero.
        double count;
    };
    // An element counts when any part of it is nonzero: NaN counts, and so does 1i with its zero
    // real part. The uint16 value 256 has a low byte of 0, so a test of that byte alone would give
    // 0 instead of 1.
    const std::vector<Case> cases = {
        {"nnz([1 0 NaN])", [](ArithTest& t) { t.pushRow({1, 0, nan()}); }, 0, 2},
        {"nnz(1i)", [](ArithTest& t) { t.pushC(0, 1); }, 0, 1},
        {"nnz('')", [](ArithTest& t) { t.pushText(""); }, 0, 0},
        {"nnz(single)", [](ArithTest& t) { t.pushSingle({1, 3}, {0, 1, 2}); }, 0, 2},
        {"nnz(uint16)", [](ArithTest& t) { t.pushInt(2, true, {1, 2}, {256, 0}); }, 0, 1},
        {"nnz({1, 2})", [](ArithTest& t) { t.pushListOf({1, 2}); }, zem::kErrWrongType47, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        k.push(*this);
        ASSERT_EQ(zem::nnz(ctx), k.code);
        if (k.code != 0) continue;
        // Comparing whole vectors also checks that the result has exactly one element.
        EXPECT_EQ(read().re, std::vector<double>{k.count});
    }
}

TEST_F(FindTest, Isempty) {
    struct Case {
        const char* name;
        std::function<void(ArithTest&)> push;
        int code;
        bool empty;
    };
    // Emptiness follows from the dims, so 0-by-3 and 2-by-0 are empty while the scalar 0 is not. A
    // structure goes by its fields: none means empty, one means not empty. Null is an error here,
    // not an empty value.
    const std::vector<Case> cases = {
        {"[]", [](ArithTest& t) { t.pushD(0, 0, {}); }, 0, true},
        {"zeros(0, 3)", [](ArithTest& t) { t.pushND({0, 3}, {}); }, 0, true},
        {"''", [](ArithTest& t) { t.pushText(""); }, 0, true},
        {"{}", [](ArithTest& t) { t.pushCellOf({0, 0}, {}); }, 0, true},
        {"empty list", [](ArithTest& t) { t.pushListOf({}); }, 0, true},
        {"struct without fields", [](ArithTest& t) { t.pushStructOf({}, {}); }, 0, true},
        {"struct with a field", [](ArithTest& t) { t.pushStructOf({"a"}, {1}); }, 0, false},
        {"0", [](ArithTest& t) { t.pushS(0); }, 0, false},
        {"{1}", [](ArithTest& t) { t.pushCellOf({1, 1}, {1}); }, 0, false},
        {"int8 2x0", [](ArithTest& t) { t.pushInt(1, false, {2, 0}, {}); }, 0, true},
        {"null", [](ArithTest& t) { t.pushNull(); }, zem::kErrWrongType47, false},
        {"structure array of two", [](ArithTest& t) {
             // Two structures with the same field are joined into one structure array. A failing
             // ASSERT in this lambda leaves only the lambda, and the test then goes on to call
             // isempty.
             t.pushStructOf({"a"}, {1});
             t.pushStructOf({"a"}, {2});
             ASSERT_EQ(zem::horzcat(t.engine(), 2, 2), 0);
             // The third descriptor word tells what kind of list a value is; this makes sure that
             // the case really tests a structure array and not some other list.
             ASSERT_EQ(zem::descriptorAt(t.engine(), 0)[2], zem::kListStructArray);
         }, 0, false},
        {"structure array without elements", [](ArithTest& t) {
             // Only its dims record: dims 0-by-0 and one field.
             t.pushInt(8, false, {1, 3}, {0, 0, 1});
             // Wraps the record just pushed into a list of one item.
             ASSERT_EQ(zem::packList(t.engine(), 1, 0, nullptr, 0), 0);
             // Changing the kind word turns that list into a structure array. It has a field but
             // no elements and must be empty, unlike the single structure with a field above.
             zem::descriptorAt(t.engine(), 0)[2] = zem::kListStructArray;
         }, 0, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        k.push(*this);
        ASSERT_EQ(zem::isempty(ctx), k.code);
        if (k.code != 0) continue;
        ASSERT_EQ(count(), 1);
        EXPECT_EQ(truth(), k.empty);
    }
}

}  // namespace
