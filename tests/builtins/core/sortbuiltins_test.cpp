// The sort builtin and the element comparators.

#include "builtins/core/sortbuiltins.h"

#include "builtins/core/reduce_util.h"

#include <functional>
#include <string>
#include <vector>

#include "tests/builtins/core/arith_fixture.h"

namespace {

using zem_test::ArithTest;
using zem_test::nan;
using zem_test::sameNumbers;
using zem_test::show;

// Tests sorting at two levels: zem::sort through the value stack, and the element comparators
// directly on plain C arrays. For sort, a case pushes the value, then optionally a dimension or a
// direction text, and passes the argument and output counts; the sorted value ends up on top with
// the indices below it. Arrays keep their class and shape, whereas lists and cell arrays of
// strings come back as lists. Two rules run through the cases: equal elements keep their input
// order, and NaN goes last, both in either direction.
class SortTest : public ArithTest {
public:
    // The strings of the list on top.
    std::vector<std::string> strings() {
        std::vector<std::string> out;
        int64_t n = 0;
        zem::Word* first = nullptr;
        EXPECT_EQ(zem::getListItems(ctx, 0, &n, &first), 0);
        for (int64_t k = 1; k <= n; ++k) {
            // Pushes the item above the list. The pop at the end of the round puts the list back
            // at depth 0, where the next round expects it.
            EXPECT_EQ(zem::getListItem(ctx, 0, k), 0);
            uint16_t* chars = nullptr;
            int64_t length = 0;
            EXPECT_EQ(zem::getWideString(ctx, 0, &chars, &length), 0);
            out.push_back(std::string(chars, chars + length));
            zem::popValue(ctx);
        }
        return out;
    }
    void pushStrings(const std::vector<std::string>& s) {
        for (const std::string& x : s) pushText(x);
        // The list keeps the order in which the texts were pushed, and the expected indices rely
        // on that.
        ASSERT_EQ(zem::packList(ctx, int64_t(s.size()), 0, nullptr, 0), 0);
    }
};

// Ties show that the sort is stable: [2 1 2 1] gives the indices [2 4 1 3] ascending and [1 3 2 4]
// descending. Descending is thus not the ascending result read backwards, which would put place 3
// before place 1.
TEST_F(SortTest, Arrays) {
    struct Case {
        const char* name;
        std::function<void(ArithTest&)> push;
        int64_t nargin;
        int64_t nargout;
        int code;
        std::string cls;
        std::vector<int64_t> dims;
        std::vector<double> re;
        // Empty when the result is real, and the loop checks that no imaginary parts appear then.
        std::vector<double> im;
        std::vector<double> index;  // with nargout 2
    };
    // Without a dimension a matrix is sorted down its columns: [3 1; 2 4] becomes [2 1; 3 4], and
    // along 2 it becomes [1 3; 2 4]. Dimension 3 of a matrix has length 1, so the values stay and
    // the indices are 1. In the 1-by-2-by-2 case the pages are (5, 1) and (2, 3), so along 3 the 5
    // and 2 trade places. Complex numbers go by magnitude, then by angle: 1-1i and 1+1i tie at
    // about 1.41, and the negative angle comes first.
    const std::vector<Case> cases = {
        {"sort([3 NaN 1 2])", [](ArithTest& t) { t.pushRow({3, nan(), 1, 2}); }, 1, 1, 0, "double",
         {1, 4}, {1, 2, 3, nan()}, {}, {}},
        {"sort([3 NaN 1 2], 'descend')",
         [](ArithTest& t) { t.pushRow({3, nan(), 1, 2}); t.pushText("descend"); }, 2, 1, 0, "double",
         {1, 4}, {3, 2, 1, nan()}, {}, {}},
        {"[s,i] = sort([2 1 2 1])", [](ArithTest& t) { t.pushRow({2, 1, 2, 1}); }, 1, 2, 0, "double",
         {1, 4}, {1, 1, 2, 2}, {}, {2, 4, 1, 3}},
        {"[s,i] = sort([2 1 2 1], 'd')",
         [](ArithTest& t) { t.pushRow({2, 1, 2, 1}); t.pushText("d"); }, 2, 2, 0, "double", {1, 4},
         {2, 2, 1, 1}, {}, {1, 3, 2, 4}},
        {"sort([3 1; 2 4])", [](ArithTest& t) { t.pushD(2, 2, {3, 1, 2, 4}); }, 1, 1, 0, "double",
         {2, 2}, {2, 1, 3, 4}, {}, {}},
        {"sort([3 1; 2 4], 2)", [](ArithTest& t) { t.pushD(2, 2, {3, 1, 2, 4}); t.pushS(2); }, 2, 1,
         0, "double", {2, 2}, {1, 3, 2, 4}, {}, {}},
        {"[s,i] = sort(x, 3)", [](ArithTest& t) { t.pushD(2, 2, {3, 1, 2, 4}); t.pushS(3); }, 2, 2,
         0, "double", {2, 2}, {3, 1, 2, 4}, {}, {1, 1, 1, 1}},
        {"sort(x, '')", [](ArithTest& t) { t.pushRow({2, 1}); t.pushText(""); }, 2, 1, 0, "double",
         {1, 2}, {1, 2}, {}, {}},
        {"sort(int8([5 -3 0]))", [](ArithTest& t) { t.pushInt(1, false, {1, 3}, {5, -3, 0}); }, 1, 1,
         0, "int8", {1, 3}, {-3, 0, 5}, {}, {}},
        {"sort(uint8([200 5]))", [](ArithTest& t) { t.pushInt(1, true, {1, 2}, {200, 5}); }, 1, 1, 0,
         "uint8", {1, 2}, {5, 200}, {}, {}},
        {"[s,i] = sort(int64 column, 'd')",
         [](ArithTest& t) { t.pushInt(8, false, {3, 1}, {-1, 7, 7}); t.pushText("d"); }, 2, 2, 0,
         "int64", {3, 1}, {7, 7, -1}, {}, {2, 3, 1}},
        {"sort('hello')", [](ArithTest& t) { t.pushText("hello"); }, 1, 1, 0, "char", {1, 5},
         {'e', 'h', 'l', 'l', 'o'}, {}, {}},
        {"sort(logical)", [](ArithTest& t) { t.pushLogical({1, 3}, {1, 0, 1}); }, 1, 1, 0, "logical",
         {1, 3}, {0, 1, 1}, {}, {}},
        {"sort(single([1 NaN 0]), 'descend')",
         [](ArithTest& t) { t.pushSingle({1, 3}, {1, nanf(""), 0}); t.pushText("descend"); }, 2, 1, 0,
         "single", {1, 3}, {1, 0, nan()}, {}, {}},
        {"[s,i] = sort(single NaN ties)",
         [](ArithTest& t) { t.pushSingle({1, 4}, {nanf(""), 2, nanf(""), 2}); }, 1, 2, 0, "single",
         {1, 4}, {2, 2, nan(), nan()}, {}, {2, 4, 1, 3}},
        {"sort(complex single)",
         [](ArithTest& t) { t.pushSingle({1, 3}, {-3, 1, 0}, {0, 1, 2}); }, 1, 1, 0, "single",
         {1, 3}, {1, 0, -3}, {1, 2, 0}, {}},
        {"sort([-3, 1+1i, 2i, 1-1i])",
         [](ArithTest& t) { t.pushZ(1, 4, {-3, 1, 0, 1}, {0, 1, 2, -1}); }, 1, 1, 0, "double",
         {1, 4}, {1, 1, 0, -3}, {-1, 1, 2, 0}, {}},
        {"sort of an N-D array along 3",
         [](ArithTest& t) { t.pushND({1, 2, 2}, {5, 1, 2, 3}); t.pushS(3); }, 2, 1, 0, "double",
         {1, 2, 2}, {2, 1, 5, 3}, {}, {}},
        {"[s,i] = sort(zeros(0,3))", [](ArithTest& t) { ASSERT_EQ(zem::reduce::pushEmptyWithColumns(t.engine(), 3), 0); }, 1, 2, 0, "double",
         {0, 3}, {}, {}, {}},
        {"sort(x, 0)", [](ArithTest& t) { t.pushRow({1}); t.pushS(0); }, 2, 1, zem::kErrBadDim, "",
         {}, {}, {}, {}},
        {"sort(x, 'up')", [](ArithTest& t) { t.pushRow({1}); t.pushText("up"); }, 2, 1,
         zem::kErrUnknownOpt, "", {}, {}, {}, {}},
        {"sort(x, 1.5)", [](ArithTest& t) { t.pushRow({1}); t.pushS(1.5); }, 2, 1,
         zem::kErrNonIntArg, "", {}, {}, {}, {}},
        {"sort(null)", [](ArithTest& t) { t.pushNull(); }, 1, 1, zem::kErrWrongType, "", {}, {}, {},
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        k.push(*this);
        ASSERT_EQ(zem::sort(ctx, k.nargin, k.nargout), k.code);
        if (k.code != 0) continue;
        // One value per requested output and no arguments left over; the read at depth 1 below
        // depends on it.
        ASSERT_EQ(count(), k.nargout);
        zem_test::Value v = read(0);
        EXPECT_EQ(v.cls, k.cls);
        EXPECT_EQ(v.dims, k.dims);
        EXPECT_TRUE(sameNumbers(v.re, k.re)) << show(v.re);
        EXPECT_TRUE(sameNumbers(v.im, k.im)) << show(v.im);
        if (k.nargout == 2) {
            zem_test::Value i = read(1);
            // The indices are double whatever the class of the sorted array, and they share its
            // shape, including 0-by-3.
            EXPECT_EQ(i.cls, "double");
            EXPECT_EQ(i.dims, k.dims);
            EXPECT_TRUE(sameNumbers(i.re, k.index)) << show(i.re);
        }
    }
}

TEST_F(SortTest, NoResultDropsTheArguments) {
    pushRow({2, 1});
    pushText("d");
    // With no output requested, both arguments are still consumed and nothing is pushed in their
    // place.
    ASSERT_EQ(zem::sort(ctx, 2, 0), 0);
    EXPECT_EQ(count(), 0);
}

TEST_F(SortTest, ListsOfStrings) {
    struct Case {
        const char* name;
        std::vector<std::string> input;
        bool descending;
        bool cell;
        std::vector<std::string> sorted;
        std::vector<double> index;
    };
    // Strings compare character by character, and a prefix comes before the longer string, so a
    // precedes ab. Ties follow the same rule as in arrays: x, a, x, a descending gives 1, 3, 2, 4.
    const std::vector<Case> cases = {
        {"b ab a", {"b", "ab", "a"}, false, false, {"a", "ab", "b"}, {3, 2, 1}},
        {"b ab a descending", {"b", "ab", "a"}, true, false, {"b", "ab", "a"}, {1, 2, 3}},
        {"ties keep list order", {"x", "a", "x", "a"}, false, false, {"a", "a", "x", "x"},
         {2, 4, 1, 3}},
        {"ties descending", {"x", "a", "x", "a"}, true, false, {"x", "x", "a", "a"}, {1, 3, 2, 4}},
        {"cell array gives a list", {"q", "p"}, false, true, {"p", "q"}, {2, 1}},
        {"empty list", {}, false, false, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        reset();
        pushStrings(k.input);
        if (k.cell) {
            const int64_t dims[2] = {1, int64_t(k.input.size())};
            // Giving the list a 1-by-n shape makes it a cell array. This has to come before the
            // direction text is pushed, since the call reshapes the value on top.
            ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims), 0);
        }
        int64_t nargin = 1;
        if (k.descending) {
            // The direction goes above the list, and nargin has to count it.
            pushText("descend");
            nargin = 2;
        }
        ASSERT_EQ(zem::sort(ctx, nargin, 2), 0);
        ASSERT_EQ(count(), 2);
        EXPECT_EQ(read(0).cls, "list");
        EXPECT_EQ(strings(), k.sorted);
        EXPECT_TRUE(sameNumbers(read(1).re, k.index)) << show(read(1).re);
    }
}

TEST_F(SortTest, ListErrors) {
    // A list holding a number.
    pushText("a");
    // One text and one number packed together: a single item that is not a string makes the whole
    // list unsortable.
    pushS(1);
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(zem::sort(ctx, 1, 1), zem::kErrWrongType);
    // A list of strings with a dimension.
    reset();
    pushStrings({"a"});
    // A list is sorted as a whole, so a numeric second argument is refused as a wrong type, not
    // taken as a dimension.
    pushS(1);
    EXPECT_EQ(zem::sort(ctx, 2, 1), zem::kErrWrongType);
    // Three arguments with a list.
    reset();
    pushStrings({"a"});
    pushS(1);
    pushS(1);
    EXPECT_EQ(zem::sort(ctx, 3, 1), zem::kErrTooManyArgin);
}

// The comparators take two element indices and a record, and answer -1, 0 or 1. The record here
// holds the data pointer, a null second pointer, 1 for ascending or 0 for descending, and the
// stride. No engine is needed, so this is a plain test.
TEST(ElementComparators, Values) {
    const int8_t i8[] = {-5, 3, 3};
    const uint8_t u8[] = {200, 5};
    // The largest unsigned value must compare above 1; read as signed it would be -1 and come out
    // below.
    const uint64_t u64[] = {UINT64_MAX, 1};
    // INT64_MIN - 1 overflows, so a comparator that subtracted its operands could not give the
    // right sign here.
    const int64_t i64[] = {INT64_MIN, 1};
    zem::ElementCompareRecord r8{i8, nullptr, 1, 1};
    EXPECT_EQ(zem::compareInt8Elements(0, 1, &r8), -1);
    EXPECT_EQ(zem::compareInt8Elements(1, 2, &r8), 0);
    EXPECT_EQ(zem::compareInt8Elements(2, 0, &r8), 1);
    zem::ElementCompareRecord ru8{u8, nullptr, 1, 1};
    // 200 is above 5 only when the byte is read as unsigned; as int8 it would be -56.
    EXPECT_EQ(zem::compareUint8Elements(0, 1, &ru8), 1);
    zem::ElementCompareRecord ru64{u64, nullptr, 1, 1};
    EXPECT_EQ(zem::compareUint64Elements(0, 1, &ru64), 1);
    zem::ElementCompareRecord ri64{i64, nullptr, 1, 1};
    EXPECT_EQ(zem::compareInt64Elements(0, 1, &ri64), -1);
    // Stride 2 reads every other element.
    const int16_t i16[] = {9, 0, 1, 0};
    zem::ElementCompareRecord r16{i16, nullptr, 1, 2};
    // Index 1 lands on array element 1 * 2 = 2, so 9 is compared with 1.
    EXPECT_EQ(zem::compareInt16Elements(0, 1, &r16), 1);
    // Single: NaN after numbers in both directions once the kernel negates
    // the descending answer.
    const float f[] = {1.0f, nanf(""), nanf("")};
    zem::ElementCompareRecord up{f, nullptr, 1, 1};
    zem::ElementCompareRecord down{f, nullptr, 0, 1};
    EXPECT_EQ(zem::compareSingleElements(0, 1, &up), -1);
    EXPECT_EQ(zem::compareSingleElements(1, 0, &up), 1);
    // A number against NaN answers 1 when descending; negated by the kernel that becomes -1, which
    // puts the number first, as in the ascending case.
    EXPECT_EQ(zem::compareSingleElements(0, 1, &down), 1);
    // Two NaNs count as equal here, which lets a stable sort keep them in input order.
    EXPECT_EQ(zem::compareSingleElements(1, 2, &up), 0);
    // There is no comparator for 3, and the lookup reports that with a null pointer, so a caller
    // has to check before calling through it.
    EXPECT_EQ(zem::integerComparator(3, false), nullptr);
}

}  // namespace
