// unique and the set operations.

#include "builtins/core/sets.h"

#include <functional>
#include <string>
#include <vector>

#include "builtins/core/reduce_util.h"
#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

// Runs unique, union, intersect, setdiff, setxor and ismember from one table and compares their
// outputs, then checks joinSetOperands by itself. A case pushes its operands, the first one
// deepest; the builtin consumes them and leaves its outputs with the first on top, so expected
// result r is read at depth r. The string helpers pack pushed texts into a list and unpack a
// result list again. Index outputs count from 1 in storage order, which for a matrix runs along
// the rows.
class SetsTest : public ArithTest {
public:
    std::vector<std::string> strings(int64_t depth = 0) {
        std::vector<std::string> out;
        int64_t n = 0;
        zem::Word* first = nullptr;
        // EXPECT is used here because the function returns a value, and the ASSERT macros compile
        // only in functions returning void.
        EXPECT_EQ(zem::getListItems(ctx, depth, &n, &first), 0);
        for (int64_t k = 1; k <= n; ++k) {
            // The item is pushed on top, which moves the list one place deeper until the pop at
            // the end of the round. Without that pop the next round would look for the list at the
            // wrong depth.
            EXPECT_EQ(zem::getListItem(ctx, depth, k), 0);
            uint16_t* chars = nullptr;
            int64_t length = 0;
            EXPECT_EQ(zem::getWideString(ctx, 0, &chars, &length), 0);
            // The characters are copied before the pop, while the item they belong to is still on
            // the stack. Each 16-bit unit is cut to a char, which suits the ASCII texts used here.
            out.push_back(std::string(chars, chars + length));
            zem::popValue(ctx);
        }
        return out;
    }
    void pushStrings(const std::vector<std::string>& s) {
        for (const std::string& x : s) pushText(x);
        // Gathers the texts just pushed into one list, and with no texts makes an empty list. A
        // failure here leaves this helper but does not stop the test that called it.
        ASSERT_EQ(zem::packList(ctx, int64_t(s.size()), 0, nullptr, 0), 0);
    }
};

// One result expected: class, dims and elements (or strings for a list).
struct Expect {
    std::string cls;
    // Not looked at for a list, which is compared through its strings instead.
    std::vector<int64_t> dims;
    std::vector<double> re;
    // The default lets an array result be written with three parts.
    std::vector<std::string> strings = {};
};

struct Case {
    const char* name;
    std::function<void(SetsTest&)> push;
    std::function<int(zem::EngineContext*, int64_t)> call;
    int64_t nargout;
    int code;
    std::vector<Expect> results;  // the first (top) first
};

// These wrappers give the builtins one signature, context and output count, so that the table can
// store them side by side.
int callUnique(zem::EngineContext* c, int64_t n) { return zem::unique(c, n); }
int callUnion(zem::EngineContext* c, int64_t n) { return zem::setUnion(c, n); }
int callIntersect(zem::EngineContext* c, int64_t n) { return zem::intersect(c, n); }
int callSetdiff(zem::EngineContext* c, int64_t n) { return zem::setdiff(c, n); }
int callSetxor(zem::EngineContext* c, int64_t n) { return zem::setxor(c, n); }
int callIsmember(zem::EngineContext* c, int64_t n) { return zem::ismember(c, n); }

// unique sorts the distinct elements; i is the first place of each in the input and j the place in
// c of each input element: [3 1 2 1 3] gives i = [2 3 1] and j = [3 1 2 1 3]. A row gives a row
// and a column or matrix gives a column, while i and j are rows in either case. NaN equals
// nothing, so two NaNs both stay, at the end. Complex values go by magnitude: 1+1i, about 1.41,
// comes before 2i.
TEST_F(SetsTest, Cases) {
    auto row = [](std::vector<double> v) {
        // Captured by value because the returned closure is called from the loop further down,
        // after this parameter is gone.
        return [v](SetsTest& t) { t.pushRow(v); };
    };
    auto rows = [](std::vector<double> a, std::vector<double> b) {
        return [a, b](SetsTest& t) {
            t.pushRow(a);
            t.pushRow(b);
        };
    };
    // From two non-empty rows, union, intersect and setxor return a column, but setdiff stays a
    // row. union credits a shared element to the first operand: [1 2] and [2 3] give ia = [1 2]
    // and ib = [2], the place of 3. setxor([1 2 3], [3 4]) drops the 3, so ib points at 4, place
    // 2. ismember keeps the shape of its first operand, and loc is the first match in b or 0
    // without one: 4 in [4 3 3 4] gives 1.
    const std::vector<Case> cases = {
        {"unique([3 1 2 1 3])", row({3, 1, 2, 1, 3}), callUnique, 1, 0,
         {{"double", {1, 3}, {1, 2, 3}}}},
        {"[c,i,j] = unique([3 1 2 1 3])", row({3, 1, 2, 1, 3}), callUnique, 3, 0,
         {{"double", {1, 3}, {1, 2, 3}}, {"double", {1, 3}, {2, 3, 1}},
          {"double", {1, 5}, {3, 1, 2, 1, 3}}}},
        {"unique([3; 1; 3])", [](SetsTest& t) { t.pushD(3, 1, {3, 1, 3}); }, callUnique, 1, 0,
         {{"double", {2, 1}, {1, 3}}}},
        {"[c,i] = unique([3 1; 1 2])", [](SetsTest& t) { t.pushD(2, 2, {3, 1, 1, 2}); }, callUnique,
         2, 0, {{"double", {3, 1}, {1, 2, 3}}, {"double", {1, 3}, {2, 4, 1}}}},
        {"unique([NaN 1 NaN])", row({nan(), 1, nan()}), callUnique, 1, 0,
         {{"double", {1, 3}, {1, nan(), nan()}}}},
        {"unique of an N-D array", [](SetsTest& t) { t.pushND({1, 2, 2}, {4, 4, 1, 4}); },
         callUnique, 1, 0, {{"double", {2, 1}, {1, 4}}}},
        {"unique complex", [](SetsTest& t) { t.pushZ(1, 3, {1, 0, 1}, {1, 2, 1}); }, callUnique, 1, 0,
         {{"double", {1, 2}, {1, 0}}}},
        {"unique(int8([2 -1 2]))", [](SetsTest& t) { t.pushInt(1, false, {1, 3}, {2, -1, 2}); },
         callUnique, 1, 0, {{"int8", {1, 2}, {-1, 2}}}},
        {"[c,i,j] = unique(int8 column)",
         [](SetsTest& t) { t.pushInt(1, false, {3, 1}, {2, -1, 2}); }, callUnique, 3, 0,
         {{"int8", {2, 1}, {-1, 2}}, {"double", {1, 2}, {2, 1}}, {"double", {1, 3}, {2, 1, 2}}}},
        {"unique('hello')", [](SetsTest& t) { t.pushText("hello"); }, callUnique, 1, 0,
         {{"char", {1, 4}, {'e', 'h', 'l', 'o'}}}},
        {"unique(logical([1 0 1]))", [](SetsTest& t) { t.pushLogical({1, 3}, {1, 0, 1}); },
         callUnique, 1, 0, {{"logical", {1, 2}, {0, 1}}}},
        {"unique(single([2 NaN 2 NaN]))",
         [](SetsTest& t) { t.pushSingle({1, 4}, {2, nanf(""), 2, nanf("")}); }, callUnique, 1, 0,
         {{"single", {1, 3}, {2, nan(), nan()}}}},
        {"unique([])", [](SetsTest& t) { t.pushD(0, 0, {}); }, callUnique, 1, 0,
         {{"double", {0, 0}, {}}}},
        {"unique(zeros(0, 3))",
         [](SetsTest& t) { ASSERT_EQ(zem::reduce::pushEmptyWithColumns(t.engine(), 3), 0); },
         callUnique, 1, 0, {{"double", {0, 3}, {}}}},
        {"unique of strings b a b",
         [](SetsTest& t) { t.pushStrings({"b", "a", "b"}); }, callUnique, 3, 0,
         {{"list", {}, {}, {"a", "b"}}, {"double", {1, 2}, {2, 1}}, {"double", {1, 3}, {2, 1, 2}}}},
        {"unique of an empty list", [](SetsTest& t) { t.pushStrings({}); }, callUnique, 3, 0,
         {{"list", {}, {}, {}}, {"double", {0, 0}, {}}, {"double", {0, 0}, {}}}},
        {"unique of a list holding a number", [](SetsTest& t) { t.pushListOf({1}); }, callUnique, 1,
         zem::kErrWrongType, {}},
        {"unique(null)", [](SetsTest& t) { t.pushNull(); }, callUnique, 1, zem::kErrWrongType, {}},
        {"union([1 2], [2 3])", rows({1, 2}, {2, 3}), callUnion, 1, 0,
         {{"double", {3, 1}, {1, 2, 3}}}},
        {"[c,ia,ib] = union([1 2], [2 3])", rows({1, 2}, {2, 3}), callUnion, 3, 0,
         {{"double", {3, 1}, {1, 2, 3}}, {"double", {1, 2}, {1, 2}}, {"double", {1, 1}, {2}}}},
        {"union of lists",
         [](SetsTest& t) {
             t.pushStrings({"b", "a"});
             t.pushStrings({"c", "a"});
         },
         callUnion, 1, 0, {{"list", {}, {}, {"a", "b", "c"}}}},
        {"intersect([1 2 3 2], [2 5 3])", rows({1, 2, 3, 2}, {2, 5, 3}), callIntersect, 3, 0,
         {{"double", {2, 1}, {2, 3}}, {"double", {1, 2}, {2, 3}}, {"double", {1, 2}, {1, 3}}}},
        {"intersect([], [])", [](SetsTest& t) { t.pushD(0, 0, {}); t.pushD(0, 0, {}); },
         callIntersect, 3, 0,
         {{"double", {0, 0}, {}}, {"double", {0, 0}, {}}, {"double", {0, 0}, {}}}},
        {"intersect of lists",
         [](SetsTest& t) {
             // c is third here and first in the other list, x is first here and third there.
             // Sorted as c, x, the index outputs are therefore [3 1] and [1 3].
             t.pushStrings({"x", "a", "c"});
             t.pushStrings({"c", "d", "x"});
         },
         callIntersect, 3, 0,
         {{"list", {}, {}, {"c", "x"}}, {"double", {1, 2}, {3, 1}}, {"double", {1, 2}, {1, 3}}}},
        {"setdiff([5 1 3], [1])", rows({5, 1, 3}, {1}), callSetdiff, 2, 0,
         {{"double", {1, 2}, {3, 5}}, {"double", {1, 2}, {3, 1}}}},
        {"setdiff([1 2], [])", [](SetsTest& t) { t.pushRow({1, 2}); t.pushD(0, 0, {}); },
         callSetdiff, 1, 0, {{"double", {1, 2}, {1, 2}}}},
        {"setdiff with three results", rows({1}, {2}), callSetdiff, 3, zem::kErrTooManyArgout, {}},
        {"setxor([1 2 3], [3 4])", rows({1, 2, 3}, {3, 4}), callSetxor, 3, 0,
         {{"double", {3, 1}, {1, 2, 4}}, {"double", {1, 2}, {1, 2}}, {"double", {1, 1}, {2}}}},
        {"setxor([1 2 3], [3 4]) values", rows({1, 2, 3}, {3, 4}), callSetxor, 1, 0,
         {{"double", {3, 1}, {1, 2, 4}}}},
        {"ismember([1 5; 2 1], [1 2])",
         [](SetsTest& t) { t.pushD(2, 2, {1, 5, 2, 1}); t.pushRow({1, 2}); }, callIsmember, 1, 0,
         {{"logical", {2, 2}, {1, 0, 1, 1}}}},
        {"[m,loc] = ismember([1 5; 2 1], [1 2])",
         [](SetsTest& t) { t.pushD(2, 2, {1, 5, 2, 1}); t.pushRow({1, 2}); }, callIsmember, 2, 0,
         {{"logical", {2, 2}, {1, 0, 1, 1}}, {"double", {2, 2}, {1, 0, 2, 1}}}},
        {"[m,loc] = ismember first occurrence in b", rows({3, 4}, {4, 3, 3, 4}), callIsmember, 2, 0,
         {{"logical", {1, 2}, {1, 1}}, {"double", {1, 2}, {2, 1}}}},
        {"ismember of lists",
         [](SetsTest& t) {
             t.pushStrings({"a", "c"});
             t.pushStrings({"c", "d"});
         },
         callIsmember, 1, 0, {{"logical", {1, 2}, {0, 1}}}},
        {"ismember of chars", [](SetsTest& t) { t.pushText("abc"); t.pushText("cx"); }, callIsmember,
         1, 0, {{"logical", {1, 3}, {0, 0, 1}}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        k.push(*this);
        ASSERT_EQ(k.call(ctx, k.nargout), k.code);
        if (k.code != 0) continue;
        // This also shows that the operands are gone: a leftover one would lie below the outputs,
        // where the reads by depth would miss it.
        ASSERT_EQ(count(), int64_t(k.results.size()));
        for (size_t r = 0; r < k.results.size(); ++r) {
            const Expect& e = k.results[r];
            if (e.cls == "list") {
                EXPECT_EQ(read(int64_t(r)).cls, "list");
                EXPECT_EQ(strings(int64_t(r)), e.strings);
                continue;
            }
            zem_test::Value v = read(int64_t(r));
            EXPECT_EQ(v.cls, e.cls) << r;
            EXPECT_EQ(v.dims, e.dims) << r;
            // Some expected vectors hold NaN, which does not compare equal to itself, so a plain
            // vector comparison would fail on correct output.
            EXPECT_TRUE(sameNumbers(v.re, e.re)) << r << show(v.re);
        }
    }
}

TEST_F(SetsTest, JoinSetOperands) {
    // Arrays become [a(:); b(:)].
    pushD(2, 2, {1, 2, 3, 4});
    pushRow({5});
    ASSERT_EQ(zem::joinSetOperands(ctx), 0);
    ASSERT_EQ(count(), 1);
    zem_test::Value v = read();
    // The operands bring 4 + 1 = 5 elements. The matrix hands over its elements as stored, row
    // after row, so 2 comes before 3.
    EXPECT_EQ(v.dims, (std::vector<int64_t>{5, 1}));
    EXPECT_EQ(v.re, (std::vector<double>{1, 2, 3, 4, 5}));
    // A cell array and a list make one list.
    reset();
    pushStrings({"a"});
    const int64_t dims[2] = {1, 1};
    // Turns the one-item list into the cell array. It must happen before the second operand is
    // pushed, because the call works on the value on top.
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims), 0);
    pushStrings({"b", "c"});
    ASSERT_EQ(zem::joinSetOperands(ctx), 0);
    ASSERT_EQ(count(), 1);
    EXPECT_EQ(strings(), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
