// Structure builtins against hand-worked cases.

#include "builtins/core/structs.h"

#include <functional>
#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;
using E = std::vector<int64_t>;

// Fixture for the structure builtins. Fields are addressed by interned name ids, and values are
// mostly small numbers chosen so that a misplaced one shows where it came from. As in the array
// fixture it derives from, operands are pushed on the stack and results are read by depth from the
// top.
class StructsTest : public ArrayTest {
protected:
    // The base SetUp runs first, and the ids are taken again for every test because gtest builds a
    // new fixture object each time.
    void SetUp() override {
        ArrayTest::SetUp();
        a = id("a");
        b = id("b");
        c = id("c");
    }
    // Field names of the value at depth as text.
    std::vector<std::string> names(int64_t depth = 0) {
        std::vector<std::string> out;
        // An id of 0, or one without text, becomes "" and is not skipped, so that position k of
        // the result still belongs to field k.
        for (int64_t n : fieldNames(depth)) {
            const char* text = nullptr;
            int64_t length = 0;
            if (n == 0 || zem::getNameText(ctx, n, &text, &length) != 0) {
                out.push_back("");
            } else {
                out.push_back(std::string(text, size_t(length)));
            }
        }
        return out;
    }
    // Element k (1-based) of the list or cell array on top as a string.
    std::string stringAt(int64_t k) {
        // The item arrives on top of the container, so it is read at depth 0 and then popped. That
        // restores the stack and lets stringAt() be called several times in a row.
        EXPECT_EQ(zem::getListItem(ctx, 0, k), 0);
        uint16_t* p = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getWideString(ctx, 0, &p, &n), 0);
        std::string s;
        for (int64_t i = 0; i < n; ++i) s += char(p[i]);
        zem::popValue(ctx);
        return s;
    }
    // Total number of elements, 4 for a 2-by-2 array. Rank and dims are not wanted here, hence the
    // two null pointers.
    int64_t count(int64_t depth = 0) {
        int64_t n = 0;
        EXPECT_EQ(zem::getDims(ctx, depth, nullptr, nullptr, &n), 0);
        return n;
    }
    // A marker stands where a name string would stand in a name-value pair and carries the
    // interned id instead of text.
    void marker(int64_t name) { ASSERT_EQ(zem::pushNamedArgMarker(ctx, name), 0); }
    // A structure of fields (b, a, c) = (1, 2, 3).
    void bac() { structure({b, a, c}, {1, 2, 3}); }
    // Interned ids of "a", "b" and "c". The order of fields in a value is the order in which they
    // were given, not the order of these ids.
    int64_t a = 0, b = 0, c = 0;
};

// Names and values alternate on the stack, so n is twice the number of fields. A single argument
// follows its own path: an object is converted, while a number or a structure is refused.
TEST_F(StructsTest, StructFromPairs) {
    struct Case {
        const char* name;
        std::function<void()> push;
        int64_t n;
        int rc;
        std::vector<std::string> fields;
        std::vector<double> values;
    };
    const std::string long33(33, 'x');
    // A repeated name is not merged: both fields stay, in order. An odd count of three is reported
    // as too few arguments, and a name is refused when it is not a string, is empty or has 33
    // characters.
    const std::vector<Case> cases = {
        {"none", [] {}, 0, 0, {}, {}},
        {"pairs", [&] { text("x"); scalar(1); text("y"); scalar(2); }, 4, 0, {"x", "y"}, {1, 2}},
        {"marker", [&] { marker(c); scalar(5); }, 2, 0, {"c"}, {5}},
        {"repeated", [&] { text("a"); scalar(1); text("a"); scalar(2); }, 4, 0, {"a", "a"}, {1, 2}},
        {"odd", [&] { text("a"); scalar(1); text("b"); }, 3, zem::kErrTooFewArgin, {}, {}},
        {"numeric name", [&] { scalar(1); scalar(2); }, 2, zem::kErrWrongType, {}, {}},
        {"empty name", [&] { text(""); scalar(2); }, 2, zem::kErrNullName, {}, {}},
        {"long name", [&] { text(long33); scalar(2); }, 2, zem::kErrNameTooLong, {}, {}},
        {"one number", [&] { scalar(5); }, 1, zem::kErrWrongType47, {}, {}},
        {"one structure", [&] { structure({a}, {1}); }, 1, zem::kErrWrongType47, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::structBuiltin(ctx, k.n), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "struct");
        EXPECT_EQ(names(), k.fields);
        for (size_t i = 0; i < k.values.size(); ++i) {
            ASSERT_EQ(zem::getListItem(ctx, 0, 1), 0);  // the structure itself
            zem::popValue(ctx);
        }
    }
    // getfield of a repeated name gives the first.
    clear();
    text("a");
    scalar(1);
    text("a");
    scalar(2);
    ASSERT_EQ(zem::structBuiltin(ctx, 4), 0);
    text("a");
    ASSERT_EQ(zem::getfield(ctx), 0);
    EXPECT_EQ(scalarAt(0), 1);

    // An object becomes a structure with its records as fields.
    clear();
    structure({a, b}, {1, 2});
    // Changing this descriptor word in place retags the value as an object while its two records
    // stay as they are, which gives the conversion something to work on without a class
    // definition.
    zem::descriptorAt(ctx, 0)[2] = 12;  // a class kind
    ASSERT_EQ(zem::structBuiltin(ctx, 1), 0);
    EXPECT_EQ(classOf(0), "struct");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
}

// Each name is followed by a container, and element k of the result takes item k of every
// container. With lists {1, 2, 3} and {4, 5, 6}, element 2 is a = 2, b = 5.
TEST_F(StructsTest, StructArrayFromContainers) {
    // structarray('a', {1, 2, 3}, 'b', {4, 5, 6}) as lists.
    text("a");
    list({1, 2, 3});
    text("b");
    list({4, 5, 6});
    ASSERT_EQ(zem::structarray(ctx, 4), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "struct array");
    // Lists have no shape of their own, so three items give a 1-by-3 array; cell arrays pass on
    // their dims.
    EXPECT_EQ(dimsOf(0), (E{1, 3}));
    EXPECT_EQ(field(0, 2, a), 2);
    EXPECT_EQ(field(0, 2, b), 5);
    EXPECT_EQ(field(0, 3, b), 6);
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));

    // Two 2-by-2 cell arrays: element (i, j) holds both containers' (i, j).
    clear();
    text("a");
    cell({2, 2}, {1, 2, 3, 4});
    // A marker and a name string can be mixed in one call.
    marker(b);
    cell({2, 2}, {5, 6, 7, 8});
    ASSERT_EQ(zem::structarray(ctx, 4), 0);
    EXPECT_EQ(classOf(0), "struct array");
    EXPECT_EQ(dimsOf(0), (E{2, 2}));
    EXPECT_EQ(field(0, 2, a), 2);  // element (1, 2)
    EXPECT_EQ(field(0, 2, b), 6);
    EXPECT_EQ(field(0, 3, a), 3);  // element (2, 1)
    EXPECT_EQ(field(0, 4, b), 8);

    // One field given as a list.
    clear();
    text("a");
    list({7, 8});
    ASSERT_EQ(zem::structarray(ctx, 2), 0);
    EXPECT_EQ(dimsOf(0), (E{1, 2}));
    EXPECT_EQ(field(0, 2, a), 8);

    struct Case {
        const char* name;
        std::function<void()> push;
        int64_t n;
        int rc;
    };
    // Containers must agree in shape. Two lists of lengths 2 and 1 give kErrIncompSize, while a
    // list beside a 2-by-2 cell array gives kErrBadSize. The odd count is reported although its
    // first operand is not a name either.
    const std::vector<Case> cases = {
        {"lengths differ", [&] { text("a"); list({1, 2}); text("b"); list({1}); }, 4,
         zem::kErrIncompSize},
        {"ranks differ", [&] { text("a"); list({1, 2}); text("b"); cell({2, 2}, {1, 2, 3, 4}); },
         4, zem::kErrBadSize},
        {"odd", [&] { scalar(1); text("a"); list({1}); }, 3, zem::kErrTooFewArgin},
        {"values not a container", [&] { text("a"); scalar(1); }, 2, zem::kErrWrongType47},
        {"name not a string", [&] { scalar(1); list({1}); }, 2, zem::kErrWrongType47},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        // Nothing is read after the call, so EXPECT_EQ is enough and the remaining cases still run
        // after a mismatch.
        EXPECT_EQ(zem::structarray(ctx, k.n), k.rc);
    }
    clear();
    // No arguments give the same descriptor words that cell2struct and convertCellStructArray
    // produce from empty input.
    ASSERT_EQ(zem::structarray(ctx, 0), 0);
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{4, 0, 1}));
    clear();
    // A field whose container is empty gives an empty value of class "struct", not "struct array".
    text("a");
    list({});
    ASSERT_EQ(zem::structarray(ctx, 2), 0);
    EXPECT_EQ(classOf(0), "struct");
    EXPECT_EQ(descriptor(0)[1], 0);
}

// The fields become the first dimension of the cell array: a structure with two fields gives
// 2-by-1, and a structure array puts its own dims after the field count.
TEST_F(StructsTest, StructToCellAndBack) {
    structure({a, b}, {1, 2});
    ASSERT_EQ(zem::struct2cell(ctx), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (E{2, 1}));
    EXPECT_EQ(element(0, 1), 1);
    EXPECT_EQ(element(0, 2), 2);

    clear();
    // Without fields there is nothing to shape, so the result is an empty list and not a cell
    // array.
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::struct2cell(ctx), 0);
    EXPECT_EQ(classOf(0), "list");
    EXPECT_EQ(descriptor(0)[1], 0);

    // A 2-by-3 structure array with 4 fields: 4-by-2-by-3; element (f, i, j)
    // is field f of element (i, j).
    clear();
    const int64_t d = id("d");
    // Field f of element e, counted from 0, holds 10 * e + f, so every value names its origin: 12
    // is field 2 of element 1.
    for (int e = 0; e < 6; ++e) structure({a, b, c, d}, {10.0 * e + 1, 10.0 * e + 2, 10.0 * e + 3, 10.0 * e + 4});
    ASSERT_EQ(zem::packList(ctx, 6, 0, nullptr, 0), 0);
    // The list is turned into a structure array before the reshape, so the 2-by-3 dims are given
    // to the structure array and not to a list of structures.
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    const int64_t dims23[2] = {2, 3};
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims23), 0);
    EXPECT_EQ(field(0, 2, b), 12);  // element (1, 2)
    ASSERT_EQ(zem::struct2cell(ctx), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (E{4, 2, 3}));
    // Linear index of (f, i, j) in element order: pages j, rows f, columns i.
    auto at = [](int64_t f, int64_t i, int64_t j) { return (j - 1) * 8 + (f - 1) * 2 + i; };
    // Element (i, j) of the 2-by-3 array is element (i - 1) * 3 + j, 0-based e.
    EXPECT_EQ(element(0, at(1, 1, 1)), 1);
    // at(2, 1, 2) = 8 + 2 + 1 = 11. Element (1, 2) has e = 1, so its field 2 holds 10 + 2 = 12.
    EXPECT_EQ(element(0, at(2, 1, 2)), 12);
    // at(4, 2, 3) = 16 + 6 + 2 = 24, the last of the 4 * 2 * 3 elements, holding field 4 of e = 5.
    EXPECT_EQ(element(0, at(4, 2, 3)), 54);
    // at(3, 2, 1) = 0 + 4 + 2 = 6. Element (2, 1) has e = 3, so its field 3 holds 33.
    EXPECT_EQ(element(0, at(3, 2, 1)), 33);

    clear();
    list({1});
    EXPECT_EQ(zem::struct2cell(ctx), zem::kErrWrongType47);
}

// The dimension argument says which direction holds the fields: 1, also the default, reads down
// the columns and 2 reads across the rows. The other direction counts the elements.
TEST_F(StructsTest, CellToStruct) {
    // Leaves the names as one list on top of the stack. A failed ASSERT_EQ in here ends the
    // lambda, not the test.
    auto pushNames = [&](std::vector<std::string> items) {
        for (const std::string& s : items) text(s);
        ASSERT_EQ(zem::packList(ctx, int64_t(items.size()), 0, nullptr, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> push;
        int64_t n;
        int rc;
        E dims;
        std::vector<std::string> fields;
        std::vector<std::vector<double>> values;  // per element, per field
    };
    // The 2-by-3 cell array holds 1 2 3 over 4 5 6. Down, its columns become three elements such
    // as (a, b) = (1, 4); across, its rows become two elements with three fields. A plain list is
    // treated as one row, so with dimension 2 it gives one element.
    const std::vector<Case> cases = {
        {"down", [&] { cell({2, 1}, {1, 2}); pushNames({"a", "b"}); }, 2, 0, {1, 1}, {"a", "b"},
         {{1, 2}}},
        {"across", [&] { cell({1, 2}, {1, 2}); pushNames({"a", "b"}); scalar(2); }, 3, 0, {1, 1},
         {"a", "b"}, {{1, 2}}},
        {"2x3 down", [&] { cell({2, 3}, {1, 2, 3, 4, 5, 6}); pushNames({"a", "b"}); }, 2, 0,
         {3, 1}, {"a", "b"}, {{1, 4}, {2, 5}, {3, 6}}},
        {"2x3 across", [&] { cell({2, 3}, {1, 2, 3, 4, 5, 6}); pushNames({"a", "b", "c"}); scalar(2); },
         3, 0, {2, 1}, {"a", "b", "c"}, {{1, 2, 3}, {4, 5, 6}}},
        {"list across", [&] { list({1, 2}); pushNames({"a", "b"}); scalar(2); }, 3, 0, {1, 1},
         {"a", "b"}, {{1, 2}}},
        {"names in a cell", [&] { cell({2, 1}, {1, 2}); pushNames({"a", "b"});
             // Reshaping turns the list of names into a 1-by-2 cell array, which must be accepted
             // just like the list.
             const int64_t d[2] = {1, 2}; ASSERT_EQ(zem::reshapeTopList(ctx, 2, d), 0); },
         2, 0, {1, 1}, {"a", "b"}, {{1, 2}}},
        {"name count", [&] { cell({1, 2}, {1, 2}); pushNames({"a"}); scalar(2); }, 3,
         zem::kErrIncompSize, {}, {}, {}},
        {"dim 0", [&] { cell({1, 2}, {1, 2}); pushNames({"a"}); scalar(0); }, 3, zem::kErrBadDim,
         {}, {}, {}},
        {"name not a string", [&] { cell({1, 1}, {1}); list({1}); }, 2, zem::kErrWrongType, {},
         {}, {}},
        {"long name", [&] { cell({1, 1}, {1}); pushNames({std::string(33, 'n')}); }, 2,
         zem::kErrNameTooLong, {}, {}, {}},
        {"not a container", [&] { scalar(1); pushNames({"a"}); }, 2, zem::kErrWrongType47, {}, {},
         {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::cell2struct(ctx, k.n), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "struct array");
        EXPECT_EQ(dimsOf(0), k.dims);
        EXPECT_EQ(names(), k.fields);
        // The ids come from the result itself, so the values are compared in its own field order,
        // which names() has confirmed above.
        const std::vector<int64_t> ids = fieldNames(0);
        for (size_t e = 0; e < k.values.size(); ++e) {
            for (size_t f = 0; f < ids.size(); ++f) {
                EXPECT_EQ(field(0, int64_t(e + 1), ids[f]), k.values[e][f]);
            }
        }
    }
    // Empty values with empty names are not an error; they give the empty structure.
    clear();
    list({});
    pushNames({});
    ASSERT_EQ(zem::cell2struct(ctx, 2), 0);
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{4, 0, 1}));
}

// isfield and getfield get the same operands. Where isfield answers 0, getfield fails with
// kErrUndefField, and this holds for empty and over-long names too, which are refused outright
// when a field is created.
TEST_F(StructsTest, FieldQueries) {
    struct Case {
        const char* name;
        std::string field;
        bool isField;
        int getRc;
        double value;
    };
    const std::vector<Case> cases = {
        {"present", "a", true, 0, 2},
        {"absent but interned", "x", false, zem::kErrUndefField, 0},
        {"never interned", "zzz", false, zem::kErrUndefField, 0},
        {"long", std::string(40, 'q'), false, zem::kErrUndefField, 0},
        {"empty", "", false, zem::kErrUndefField, 0},
    };
    // Interning "x" makes the difference between a name that is known but not in the structure and
    // "zzz", which has no id at all.
    id("x");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        bac();
        text(k.field);
        ASSERT_EQ(zem::isfield(ctx), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(ints(0), (E{k.isField ? 1 : 0}));
        clear();
        // isfield has replaced the structure and the name by its answer, so both are pushed again
        // for getfield.
        bac();
        text(k.field);
        ASSERT_EQ(zem::getfield(ctx), k.getRc);
        if (k.getRc == 0) {
            ASSERT_EQ(depthCount(), 1);
            EXPECT_EQ(scalarAt(0), k.value);
        }
    }
    // A structure array is refused.
    clear();
    structure({a}, {1});
    structure({a}, {2});
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    text("a");
    EXPECT_EQ(zem::isfield(ctx), zem::kErrWrongType47);
    clear();
    // Asking for "zzz" must not intern it: the lookup still finds no id after both queries.
    EXPECT_EQ(zem::findName(ctx, "zzz", 3), 0);

    // The values are given as functions so that each one is pushed after its own clear().
    for (auto push : std::vector<std::function<void()>>{[&] { structure({a}, {1}); },
                                                        [&] { list({1}); }, [&] { scalar(1); }}) {
        clear();
        push();
        ASSERT_EQ(zem::isstruct(ctx), 0);
        ASSERT_EQ(depthCount(), 1);
    }
    EXPECT_EQ(ints(0), (E{0}));
}

// Setting an existing field replaces the value without moving the field; a new name is appended
// after the last one.
TEST_F(StructsTest, SetField) {
    struct Case {
        const char* name;
        std::string field;
        int rc;
        std::vector<std::string> fields;
    };
    const std::vector<Case> cases = {
        {"existing keeps its place", "a", 0, {"b", "a", "c"}},
        {"new goes last", "d", 0, {"b", "a", "c", "d"}},
        {"empty name", "", zem::kErrNullName, {}},
        {"long name", std::string(33, 'z'), zem::kErrNameTooLong, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        // This value shows that setfield removes its three operands and nothing below them:
        // afterwards the stack holds the structure and the 99.
        scalar(99);  // below, untouched
        bac();
        text(k.field);
        // The new value is a string while the old ones are numbers, so the class check below tells
        // whether the field was really replaced.
        text("value");
        ASSERT_EQ(zem::setfield(ctx), k.rc);
        if (k.rc != 0) continue;
        ASSERT_EQ(depthCount(), 2);
        EXPECT_EQ(classOf(0), "struct");
        EXPECT_EQ(names(), k.fields);
        EXPECT_EQ(field(0, 1, b), 1);
        EXPECT_EQ(field(0, 1, c), 3);
        // getfield uses up the structure and the name and leaves the value; popping that uncovers
        // the 99.
        text(k.field);
        ASSERT_EQ(zem::getfield(ctx), 0);
        EXPECT_EQ(classOf(0), "char");
        zem::popValue(ctx);
        EXPECT_EQ(scalarAt(0), 99);
    }
    clear();
    list({1});
    text("a");
    scalar(1);
    EXPECT_EQ(zem::setfield(ctx), zem::kErrWrongType47);
}

// The fields to remove are given as one string, a list of strings or a cell array of strings. The
// fields that stay keep their order and their values.
TEST_F(StructsTest, RemoveFields) {
    bac();
    text("a");
    ASSERT_EQ(zem::rmfield(ctx), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(field(0, 1, c), 3);

    clear();
    bac();
    text("a");
    // A name that is not a field is ignored, so the result is the same as when "a" is removed
    // alone.
    text("nosuchname");
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::rmfield(ctx), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"b", "c"}));

    // Every field of a structure array: the dims stay, no field is left.
    clear();
    // Element e, counted from 0, has a = e and b = 10 + e, so after b is removed the fourth
    // element must still show a = 3.
    for (int e = 0; e < 4; ++e) structure({a, b}, {double(e), 10.0 + e});
    ASSERT_EQ(zem::packList(ctx, 4, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    const int64_t d22[2] = {2, 2};
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, d22), 0);
    text("b");
    ASSERT_EQ(zem::rmfield(ctx), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(field(0, 4, a), 3);
    // The field "b" is already gone at this point; naming it again is not an error and "a" is
    // still removed.
    text("a");
    text("b");
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    const int64_t d12[2] = {1, 2};
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, d12), 0);  // a cell array of names
    ASSERT_EQ(zem::rmfield(ctx), 0);
    EXPECT_EQ(classOf(0), "struct array");
    EXPECT_EQ(dimsOf(0), (E{2, 2}));
    // Without fields the array still has its four elements, so the element count cannot be derived
    // from the field values.
    EXPECT_EQ(count(0), 4);
    EXPECT_EQ(names(), (std::vector<std::string>{}));

    clear();
    list({1});
    text("a");
    EXPECT_EQ(zem::rmfield(ctx), zem::kErrWrongType47);
    clear();
    // A wrong name operand gives kErrWrongType, while a wrong first operand gives kErrWrongType47.
    bac();
    scalar(1);
    EXPECT_EQ(zem::rmfield(ctx), zem::kErrWrongType);
}

// Names come back in field order: b, a, c is expected here, not the sorted order.
TEST_F(StructsTest, FieldNames) {
    bac();
    ASSERT_EQ(zem::fieldnames(ctx), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "list");
    EXPECT_EQ(stringAt(1), "b");
    EXPECT_EQ(stringAt(2), "a");
    EXPECT_EQ(stringAt(3), "c");

    clear();
    // All elements of a structure array share one set of names, so three elements with two fields
    // give two names, not six.
    for (int e = 0; e < 3; ++e) structure({a, b}, {1, 2});
    ASSERT_EQ(zem::packList(ctx, 3, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    ASSERT_EQ(zem::fieldnames(ctx), 0);
    int64_t n = 0;
    ASSERT_EQ(zem::getListItems(ctx, 0, &n, nullptr), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(stringAt(2), "b");

    clear();
    // As with struct2cell, a structure without fields gives an empty list.
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::fieldnames(ctx), 0);
    EXPECT_EQ(classOf(0), "list");
    EXPECT_EQ(descriptor(0)[1], 0);

    clear();
    list({1});
    EXPECT_EQ(zem::fieldnames(ctx), zem::kErrWrongType47);
}

// Entry k of the permutation is the old position of the field now at place k. The start is (b, a,
// c), so sorting by name gives (2, 1, 3), and the vector (3, 1, 2) gives c, b, a.
TEST_F(StructsTest, OrderFields) {
    auto pushNames = [&](std::vector<std::string> items) {
        for (const std::string& s : items) text(s);
        ASSERT_EQ(zem::packList(ctx, int64_t(items.size()), 0, nullptr, 0), 0);
    };
    struct Case {
        const char* name;
        std::function<void()> order;  // null: none
        int rc;
        std::vector<std::string> fields;
        std::vector<double> permutation;
    };
    // An order must name every field exactly once: (1, 1, 2) has the right length but repeats a
    // field, and 4 lies beyond the three fields. A wrong length has its own code, kErrBadSize. A
    // structure serves as an order through its field names; its values play no part.
    const std::vector<Case> cases = {
        {"by name", nullptr, 0, {"a", "b", "c"}, {2, 1, 3}},
        {"vector", [&] { row({3, 1, 2}); }, 0, {"c", "b", "a"}, {3, 1, 2}},
        {"column vector", [&] { matrix(3, 1, {2, 3, 1}); }, 0, {"a", "c", "b"}, {2, 3, 1}},
        {"names", [&] { pushNames({"c", "a", "b"}); }, 0, {"c", "a", "b"}, {3, 2, 1}},
        {"structure", [&] { structure({c, a, b}, {0, 0, 0}); }, 0, {"c", "a", "b"}, {3, 2, 1}},
        {"repeated entry", [&] { row({1, 1, 2}); }, zem::kErrBadArg, {}, {}},
        {"out of range", [&] { row({1, 2, 4}); }, zem::kErrBadArg, {}, {}},
        {"too short", [&] { row({1, 2}); }, zem::kErrBadSize, {}, {}},
        {"not whole", [&] { row({1, 2, 2.5}); }, zem::kErrNonIntArg, {}, {}},
        {"unknown name", [&] { pushNames({"c", "a", "zz"}); }, zem::kErrBadArg, {}, {}},
        {"name not a field", [&] { pushNames({"c", "a", "x"}); }, zem::kErrBadArg, {}, {}},
        {"names too few", [&] { pushNames({"c"}); }, zem::kErrBadSize, {}, {}},
        {"name not a string", [&] { list({1, 2, 3}); }, zem::kErrWrongType, {}, {}},
        {"structure lacks a field", [&] { structure({c, a, id("x")}, {0, 0, 0}); },
         zem::kErrBadArg, {}, {}},
        {"cell array", [&] { cell({1, 3}, {1, 2, 3}); }, zem::kErrWrongType, {}, {}},
    };
    // With "x" interned, the cases cover a name that has an id but is not a field as well as "zz",
    // which this test never interns.
    id("x");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (int64_t nargout : {1, 2}) {
            clear();
            bac();
            if (k.order) k.order();
            ASSERT_EQ(zem::orderfields(ctx, k.order ? 2 : 1, nargout), k.rc);
            if (k.rc != 0) continue;
            ASSERT_EQ(depthCount(), nargout);
            EXPECT_EQ(classOf(0), "struct");
            EXPECT_EQ(names(), k.fields);
            // The values are read by name here, so these three checks are the same for every
            // order: a value must move together with its field.
            EXPECT_EQ(field(0, 1, a), 2);
            EXPECT_EQ(field(0, 1, b), 1);
            EXPECT_EQ(field(0, 1, c), 3);
            // The second output lies below the structure as a 3-by-1 double column, whatever form
            // the order was given in.
            if (nargout == 2) {
                EXPECT_EQ(classOf(1), "double");
                EXPECT_EQ(dimsOf(1), (E{3, 1}));
                EXPECT_EQ(reals(1), k.permutation);
            }
        }
    }
    // Repeated names keep each field's own value.
    clear();
    text("a");
    scalar(1);
    text("a");
    scalar(2);
    ASSERT_EQ(zem::structBuiltin(ctx, 4), 0);
    // A name cannot tell the two fields apart, so the order is given by position and the values
    // are read by position through struct2cell: 1, 2 becomes 2, 1.
    row({2, 1});
    ASSERT_EQ(zem::orderfields(ctx, 2, 1), 0);
    ASSERT_EQ(zem::struct2cell(ctx), 0);
    EXPECT_EQ(element(0, 1), 2);
    EXPECT_EQ(element(0, 2), 1);
}

// Sorting compares bytes as signed: 0xC3 is -61 and comes before 'a', which is 97; unsigned it
// would be 195 and come last. A name that is a prefix of another comes first, so "ab" precedes
// "abc".
TEST_F(StructsTest, NamesCompareAsSignedBytes) {
    const char high[2] = {char(0xC3), 0};
    const int64_t h = id(high);
    const int64_t ab = id("ab");
    const int64_t abc = id("abc");
    structure({abc, ab, h}, {1, 2, 3});
    ASSERT_EQ(zem::orderfields(ctx, 1, 1), 0);
    EXPECT_EQ(fieldNames(0), (E{h, ab, abc}));
}

// The second dimension of the cell array becomes the fields, so 2-by-3 gives two elements with
// three fields. Converting back yields rank 3, 2-by-3-by-1, with the six elements in their old
// order.
TEST_F(StructsTest, CellStructConversionKeepsRecords) {
    cell({2, 3}, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(zem::convertCellStructArray(ctx, zem::kToStructArray), 0);
    EXPECT_EQ(classOf(0), "struct array");
    EXPECT_EQ(dimsOf(0), (E{1, 2}));  // (C2, C0) with C1 = 3 fields
    ASSERT_EQ(zem::convertCellStructArray(ctx, zem::kToCellArray), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (E{2, 3, 1}));
    EXPECT_EQ(element(0, 6), 6);
    clear();
    // An empty cell array converts to the same empty structure that structarray returns without
    // arguments.
    cell({0, 0}, {});
    ASSERT_EQ(zem::convertCellStructArray(ctx, zem::kToStructArray), 0);
    EXPECT_EQ(descriptor(0), (std::vector<zem::Word>{4, 0, 1}));
    clear();
    // A list has no dims to exchange with fields, so both directions refuse it.
    list({1});
    EXPECT_EQ(zem::convertCellStructArray(ctx, zem::kToStructArray), zem::kErrWrongType);
    EXPECT_EQ(zem::convertCellStructArray(ctx, zem::kToCellArray), zem::kErrWrongType);
}

// The last two arguments of a handler are the input and output counts. Asking for two outputs of
// orderfields must leave the permutation below the structure, which shows that the output count is
// passed on.
TEST_F(StructsTest, OpcodesReachTheHandlers) {
    bac();
    text("c");
    zem::InlineOpFn fn = zem::inlineOpHandler(zem::kOpGetfield);
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(ctx, zem::kOpGetfield, 2, 1), 0);
    EXPECT_EQ(scalarAt(0), 3);
    clear();
    bac();
    fn = zem::inlineOpHandler(zem::kOpOrderfields);
    ASSERT_NE(fn, nullptr);
    ASSERT_EQ(fn(ctx, zem::kOpOrderfields, 1, 2), 0);
    EXPECT_EQ(reals(1), (std::vector<double>{2, 1, 3}));
}

}  // namespace
