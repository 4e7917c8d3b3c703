// Splitting arrays into cell arrays and lists, kind tests and repetition.

#include "builtins/core/lists.h"

#include <functional>
#include <string>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// Drives the array-splitting, kind-test and repetition builtins through the value stack: a test
// pushes operands, calls the builtin on the context, then reads what is left on top. Result lists
// are flattened into Element records, so a whole result compares against a literal table in one
// assertion. Since depth and positions are counted from the operands just pushed, a test calls
// clear() before it starts another case.
class ListsTest : public ArrayTest {
protected:
    // The elements of the list or cell array on top, each pushed in turn
    // and described by its class, dims and real parts.
    struct Element {
        std::string cls;
        std::vector<int64_t> dims;
        std::vector<double> re;
        // Compares class, dims and real parts exactly. Imaginary parts are not recorded, so a
        // complex element is recognised by its class name alone.
        bool operator==(const Element&) const = default;
    };
    std::vector<Element> elements() {
        int64_t count = 0;
        EXPECT_EQ(zem::getCellDims(ctx, 0, nullptr, nullptr, &count, nullptr), 0);
        std::vector<Element> out;
        // Items are numbered from 1. Reading one pushes it above the list, so the describing calls
        // look at position 0 until the pop uncovers the list again for the next read.
        for (int64_t k = 1; k <= count; ++k) {
            EXPECT_EQ(zem::getListItem(ctx, 0, k), 0);
            Element e{classOf(0), dimsOf(0), {}};
            if (e.cls == "double" || e.cls == "complex") {
                e.re = reals(0);
            } else if (e.cls == "single" || e.cls == "complex single") {
                // Widening a float to double is exact, so single values compare without a
                // tolerance.
                for (float f : singleReals(0)) e.re.push_back(f);
            } else {
                // Takes the remaining classes, which in these tests are char, logical and int8;
                // the character 'a' is recorded as its code 97.
                for (int64_t x : ints(0)) e.re.push_back(double(x));
            }
            zem::popValue(ctx);
            out.push_back(e);
        }
        return out;
    }
    void m23() { matrix(2, 3, {1, 2, 3, 4, 5, 6}); }
};

using E = std::vector<int64_t>;

TEST_F(ListsTest, Num2cellOfElements) {
    matrix(2, 2, {1, 2, 3, 4});
    ASSERT_EQ(zem::num2cell(ctx, 1), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (E{2, 2}));
    // Element numbers run along rows: for {1, 2, 3, 4} number 2 is the value right of the first,
    // not the one below it.
    EXPECT_EQ(element(0, 2), 2);  // position (1, 2)
    EXPECT_EQ(element(0, 3), 3);

    // A complex matrix: a real element becomes a real scalar.
    clear();
    matrix(1, 2, {1, 2}, {0, 3});
    ASSERT_EQ(zem::num2cell(ctx, 1), 0);
    auto e = elements();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].cls, "double");
    EXPECT_EQ(e[1].cls, "complex");

    // A char row gives one-character strings.
    clear();
    text("ab");
    ASSERT_EQ(zem::num2cell(ctx, 1), 0);
    EXPECT_EQ(elements(), (std::vector<Element>{{"char", {1, 1}, {'a'}}, {"char", {1, 1}, {'b'}}}));

    // An empty array gives an empty list, with a dimension vector too.
    for (int n : {1, 2}) {
        clear();
        empty();
        // With n == 2 the empty array lies below a dimension vector holding 1, and the answer must
        // still be a list rather than a cell array.
        if (n == 2) scalar(1);
        ASSERT_EQ(zem::num2cell(ctx, n), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "list");
        EXPECT_EQ(descriptor(0)[1], 0);
    }
}

TEST_F(ListsTest, Num2cellOfSlices) {
    struct Case {
        const char* name;
        std::function<void()> push;
        // Dimensions that stay whole inside a cell. The cell array has extent 1 along these and
        // the array's own extent along the others: keeping {1} of a 2-by-3 matrix gives a 1-by-3
        // cell of 2-by-1 columns.
        std::vector<double> keep;
        int rc;
        E cellDims;
        std::vector<Element> cells;
    };
    // Repeating a kept dimension changes nothing, and keeping one past the last leaves single
    // elements. In "pages" the 2-by-2 pages follow one another in the data, so the first cell
    // takes values 4 apart: 1, 5, 9.
    const std::vector<Case> cases = {
        {"columns", [&] { m23(); }, {1}, 0, {1, 3},
         {{"double", {2, 1}, {1, 4}}, {"double", {2, 1}, {2, 5}}, {"double", {2, 1}, {3, 6}}}},
        {"rows", [&] { m23(); }, {2}, 0, {2, 1},
         {{"double", {1, 3}, {1, 2, 3}}, {"double", {1, 3}, {4, 5, 6}}}},
        {"whole", [&] { m23(); }, {1, 2}, 0, {1, 1}, {{"double", {2, 3}, {1, 2, 3, 4, 5, 6}}}},
        {"repeated", [&] { m23(); }, {1, 1}, 0, {1, 3},
         {{"double", {2, 1}, {1, 4}}, {"double", {2, 1}, {2, 5}}, {"double", {2, 1}, {3, 6}}}},
        {"beyond", [&] { matrix(2, 2, {1, 2, 3, 4}); }, {3}, 0, {2, 2},
         {{"double", {1, 1}, {1}}, {"double", {1, 1}, {2}}, {"double", {1, 1}, {3}},
          {"double", {1, 1}, {4}}}},
        {"pages", [&] { array({2, 2, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); }, {3}, 0, {2, 2},
         {{"double", {1, 1, 3}, {1, 5, 9}}, {"double", {1, 1, 3}, {2, 6, 10}},
          {"double", {1, 1, 3}, {3, 7, 11}}, {"double", {1, 1, 3}, {4, 8, 12}}}},
        {"int8 rows", [&] { integers(1, false, {2, 2}, {1, -2, 3, -4}); }, {2}, 0, {2, 1},
         {{"int8", {1, 2}, {1, -2}}, {"int8", {1, 2}, {3, -4}}}},
        {"dimension 0", [&] { m23(); }, {0}, zem::kErrBadDim, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        row(k.keep);
        ASSERT_EQ(zem::num2cell(ctx, 2), k.rc);
        // A refused call has no cell array to inspect.
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "cell");
        EXPECT_EQ(dimsOf(0), k.cellDims);
        EXPECT_EQ(elements(), k.cells);
    }
    // Complex slices stay complex whatever their values.
    clear();
    // Dimension 1 is kept, so both cells are 1-by-1 with a zero imaginary part. They stay complex
    // here, while the form without a dimension vector turns such an element into a real scalar.
    matrix(1, 2, {1, 2}, {0, 0});
    scalar(1);
    ASSERT_EQ(zem::num2cell(ctx, 2), 0);
    EXPECT_EQ(elements()[0].cls, "complex");

    clear();
    list({1});
    EXPECT_EQ(zem::num2cell(ctx, 1), zem::kErrWrongType47);
    clear();
    m23();
    // A char dimension vector is refused with the same code as a list operand.
    text("a");
    EXPECT_EQ(zem::num2cell(ctx, 2), zem::kErrWrongType47);
}

TEST_F(ListsTest, Num2list) {
    struct Case {
        const char* name;
        double dim;  // 0: none
        int rc;
        std::vector<Element> items;
    };
    // The dimension is the one to split along, the reverse of num2cell, where it is the one kept:
    // 1 gives rows here and columns there. Splitting past the last dimension yields one item
    // holding the whole matrix.
    const std::vector<Case> cases = {
        {"elements", 0, 0,
         {{"double", {1, 1}, {1}}, {"double", {1, 1}, {2}}, {"double", {1, 1}, {3}},
          {"double", {1, 1}, {4}}, {"double", {1, 1}, {5}}, {"double", {1, 1}, {6}}}},
        {"rows", 1, 0, {{"double", {1, 3}, {1, 2, 3}}, {"double", {1, 3}, {4, 5, 6}}}},
        {"columns", 2, 0,
         {{"double", {2, 1}, {1, 4}}, {"double", {2, 1}, {2, 5}}, {"double", {2, 1}, {3, 6}}}},
        {"beyond", 3, 0, {{"double", {2, 3}, {1, 2, 3, 4, 5, 6}}}},
        {"dim 0", -1, zem::kErrBadDim, {}},
        {"dim 1.5", 1.5, zem::kErrNonIntArg, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        m23();
        // Zero already means that no dimension is pushed, so the table writes -1 for a dimension
        // operand of 0.
        if (k.dim != 0) scalar(k.dim < 0 ? 0 : k.dim);
        ASSERT_EQ(zem::num2list(ctx, k.dim != 0 ? 2 : 1), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "list");
        EXPECT_EQ(elements(), k.items);
    }
    // Pages of a 3-D logical array along dimension 3.
    clear();
    // Two 1-by-2 pages stored one after the other: {1, 0}, then {0, 1}.
    logicals({1, 2, 2}, {1, 0, 0, 1});
    scalar(3);
    ASSERT_EQ(zem::num2list(ctx, 2), 0);
    EXPECT_EQ(elements(),
              (std::vector<Element>{{"logical", {1, 2}, {1, 0}}, {"logical", {1, 2}, {0, 1}}}));
    clear();
    empty();
    ASSERT_EQ(zem::num2list(ctx, 1), 0);
    EXPECT_EQ(classOf(0), "list");
    EXPECT_EQ(descriptor(0)[1], 0);
    clear();
    list({1});
    EXPECT_EQ(zem::num2list(ctx, 1), zem::kErrWrongType47);
}

TEST_F(ListsTest, KindTests) {
    struct Case {
        const char* name;
        std::function<void()> push;
        bool isList;
        bool isCell;
    };
    const std::vector<Case> cases = {
        {"list", [&] { list({1, 2}); }, true, true},
        {"cell", [&] { cell({1, 2}, {1, 2}); }, false, true},
        {"struct", [&] { structure({id("a")}, {1}); }, false, false},
        {"matrix", [&] { scalar(1); }, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (uint8_t flag : {0, 1}) {
            clear();
            k.push();
            ASSERT_EQ(zem::islist(ctx, flag), 0);
            ASSERT_EQ(depthCount(), 1);
            // Flag 0 accepts lists alone; flag 1 accepts cell arrays as well, and a list counts as
            // one.
            EXPECT_EQ(ints(0), (E{(flag ? k.isCell : k.isList) ? 1 : 0}));
        }
    }
}

TEST_F(ListsTest, Replist) {
    struct Case {
        double n;
        std::vector<double> expected;
    };
    // Counts of zero and below give an empty list, not an error.
    const std::vector<Case> cases = {
        {3, {1, 2, 1, 2, 1, 2}}, {1, {1, 2}}, {0, {}}, {-1, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.n);
        clear();
        list({1, 2});
        scalar(k.n);
        ASSERT_EQ(zem::replist(ctx), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "list");
        std::vector<double> got;
        // The items are scalars, so their first real part is the whole value.
        for (const Element& e : elements()) got.push_back(e.re[0]);
        EXPECT_EQ(got, k.expected);
    }
    clear();
    // A cell array is refused, although islist with flag 1 accepts it.
    cell({1, 2}, {1, 2});
    scalar(2);
    EXPECT_EQ(zem::replist(ctx), zem::kErrWrongType47);
    clear();
    list({1});
    scalar(1.5);
    EXPECT_EQ(zem::replist(ctx), zem::kErrWrongType47);
    // More copies than the data stack holds.
    clear();
    list({1});
    // 1e15 is a whole number, so it is not refused like 1.5 above; the call fails for lack of room
    // instead.
    scalar(1e15);
    EXPECT_EQ(zem::replist(ctx), zem::kErrDataOverflow);
}

}  // namespace
