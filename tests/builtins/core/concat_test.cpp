// Concatenation of arrays of every class, of lists, cells and structures;
// structure merging and list constructors.

#include "builtins/core/concat.h"

#include <cmath>
#include <functional>
#include <cstring>
#include <vector>

#include "tests/builtins/core/array_values.h"

namespace {

using zem::Word;
using zem_test::ArrayTest;

// Calls the builtins directly on the engine's value stack. Helpers such as scalar, row and
// structure push operands in source order, the builtin replaces them with one result, and that is
// read at depth 0. Tests with several scenarios call clear() between them so that nothing is left
// below the next operands.
class ConcatTest : public ArrayTest {
protected:
    void SetUp() override {
        ArrayTest::SetUp();
        x = id("x");
        y = id("y");
        a = id("a");
        b = id("b");
        c = id("c");
    }
    // Keys of the field names, filled in by SetUp. Zero cannot serve as a name: makelist refuses
    // it with kErrInvalidKey.
    int64_t x = 0, y = 0, a = 0, b = 0, c = 0;
};

// One concatenation of real matrices. When expectedCode is not 0, the expected shape and values
// are not looked at.
struct MatrixCase {
    const char* name;
    int64_t dimension;
    std::vector<std::vector<double>> shapes;  // {rows, columns, values...}
    int expectedCode;
    int64_t rows, columns;
    std::vector<double> expected;
};

// Values are given row by row, so joining the column 1, 2 with the rows 3 4 and 5 6 interleaves
// them into 1 3 4 and 2 5 6.
TEST_F(ConcatTest, RealMatricesAlongEitherDimension) {
    // A 0-by-0 operand takes no part in the size check: above a 2-by-3 matrix it is accepted
    // although 0 and 3 columns differ. Operands that do hold elements must agree in the other
    // dimension.
    const std::vector<MatrixCase> cases = {
        {"vertical", 1, {{2, 2, 1, 2, 3, 4}, {1, 2, 5, 6}}, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"horizontal", 2, {{2, 1, 1, 2}, {2, 2, 3, 4, 5, 6}}, 0, 2, 3, {1, 3, 4, 2, 5, 6}},
        {"three rows", 2, {{1, 1, 1}, {1, 2, 2, 3}, {1, 1, 4}}, 0, 1, 4, {1, 2, 3, 4}},
        {"empties left out", 2, {{0, 0}, {2, 1, 1, 2}, {0, 0}, {2, 1, 3, 4}}, 0, 2, 2,
         {1, 3, 2, 4}},
        {"empties vertical", 1, {{0, 0}, {1, 2, 1, 2}, {0, 0}}, 0, 1, 2, {1, 2}},
        {"empty then 2-by-3", 1, {{0, 0}, {2, 3, 1, 1, 1, 1, 1, 1}}, 0, 2, 3, {1, 1, 1, 1, 1, 1}},
        {"empty then 5", 2, {{0, 0}, {1, 1, 5}}, 0, 1, 1, {5}},
        {"all empty", 2, {{0, 0}, {0, 0}}, 0, 0, 0, {}},
        {"columns differ", 1, {{1, 2, 1, 2}, {1, 3, 1, 2, 3}}, zem::kErrIncompSize, 0, 0, {}},
        {"rows differ", 2, {{1, 2, 1, 2}, {2, 1, 1, 2}}, zem::kErrIncompSize, 0, 0, {}},
        {"2x2 beside 3x2", 2, {{2, 2, 1, 1, 1, 1}, {3, 2, 1, 1, 1, 1, 1, 1}}, zem::kErrIncompSize,
         0, 0, {}},
        {"2x2 above 2x3", 1, {{2, 2, 1, 1, 1, 1}, {2, 3, 1, 1, 1, 1, 1, 1}}, zem::kErrIncompSize,
         0, 0, {}},
    };
    for (const MatrixCase& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        // A guard value: it must survive at depth 1, which shows that exactly n operands were
        // consumed.
        scalar(99);  // below the arguments
        for (const auto& s : k.shapes) {
            // The first two numbers are the shape, the rest are the elements.
            matrix(int64_t(s[0]), int64_t(s[1]), std::vector<double>(s.begin() + 2, s.end()));
        }
        // Snapshot for the error cases, where a refused join must leave its operands in place.
        auto before = stacks();
        const int64_t n = int64_t(k.shapes.size());
        ASSERT_EQ(zem::horzcat(ctx, n, k.dimension), k.expectedCode);
        if (k.expectedCode != 0) {
            EXPECT_EQ(stacks(), before);  // nothing to convert for doubles
            continue;
        }
        EXPECT_EQ(depthCount(), 2);
        // A real matrix is described by a zero flag, its element count and its columns; rows
        // follow by division. A 3-by-2 result is {0, 6, 2}, and an empty one has 0 columns.
        EXPECT_EQ(descriptor(0),
                  (std::vector<Word>{0, k.rows * k.columns, k.rows == 0 ? 0 : k.columns}));
        EXPECT_EQ(reals(0), k.expected);
        EXPECT_EQ(reals(1), (std::vector<double>{99}));
        // Each double takes one data word, so one word for the guard plus the result must be all
        // that is left. For a 3-by-2 result that is 1 + 6 = 7.
        EXPECT_EQ(ctx->dataTop, 1 + k.rows * k.columns);
    }
}

// The class comes from the first operand even when that operand is empty. A complex operand after
// a real double is the exception: it makes the result complex.
TEST_F(ConcatTest, FirstOperandDecidesTheClass) {
    struct Case {
        const char* name;
        std::function<void()> push;  // pushes two operands
        std::string cls;
        std::vector<double> values;  // as doubles (ints and chars included)
        std::vector<double> imag;
    };
    // Conversion to integers truncates and then wraps, it does not saturate: 300 becomes 300 - 256
    // = 44 in int8, 2.7 becomes 2, and -1 becomes 255 in uint8. A logical result keeps the byte 2
    // instead of turning it into 1.
    const std::vector<Case> cases = {
        {"int8 wraps 300", [&] { int8s({100}); scalar(300); }, "int8", {100, 44}, {}},
        {"int8 truncates", [&] { int8s({5}); scalar(2.7); }, "int8", {5, 2}, {}},
        {"int8 takes the real part", [&] { int8s({1}); matrix(1, 1, {2}, {3}); }, "int8", {1, 2},
         {}},
        {"uint8 wraps -1", [&] { integers(1, true, {1, 1}, {7}); scalar(-1); }, "uint8",
         {7, 255}, {}},
        {"char and a number", [&] { text("a"); scalar(66); }, "char", {97, 66}, {}},
        {"number and char", [&] { scalar(66); text("a"); }, "double", {66, 97}, {}},
        {"empty double then int8", [&] { empty(); int8s({5}); }, "double", {5}, {}},
        {"empty double then chars", [&] { empty(); text("ab"); }, "double", {97, 98}, {}},
        {"single then double", [&] { singles({1, 1}, {1}); scalar(2); }, "single", {1, 2}, {}},
        {"double then single", [&] { scalar(1); singles({1, 1}, {2}); }, "double", {1, 2}, {}},
        {"complex joins", [&] { scalar(1); matrix(1, 1, {2}, {3}); }, "complex", {1, 2}, {0, 3}},
        {"logical keeps bytes", [&] { logicals({1, 1}, {1}); scalar(2); }, "logical", {1, 2}, {}},
        {"int16 and uint8", [&] { integers(2, false, {1, 1}, {-300}); integers(1, true, {1, 1}, {200}); },
         "int16", {-300, 200}, {}},
        {"logical into char", [&] { text("a"); logicals({1, 1}, {1}); }, "char", {97, 1}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), k.cls);
        std::vector<double> got;
        // The reader must match how the class is stored: doubles and complex values as reals,
        // singles as floats, and the rest as integers. Imaginary parts are compared in the first
        // branch only.
        if (k.cls == "double" || k.cls == "complex") {
            got = reals(0);
            EXPECT_EQ(imags(0), k.imag);
        } else if (k.cls == "single") {
            for (float f : singleReals(0)) got.push_back(f);
        } else {
            for (int64_t v : ints(0)) got.push_back(double(v));
        }
        EXPECT_EQ(got, k.values);
        // Every case gives one row, and an empty operand adds no column to it.
        EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, int64_t(k.values.size())}));
    }
}

TEST_F(ConcatTest, MoreClassesAndShapes) {
    // Complex singles keep their imaginary parts, zero for real operands.
    singles({1, 1}, {1}, {2});
    // The second operand is real, so its imaginary part has to be filled with 0.
    singles({1, 1}, {3});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(classOf(0), "complex single");
    EXPECT_EQ(singleReals(0), (std::vector<float>{1, 3}));
    EXPECT_EQ(singleReals(0, true), (std::vector<float>{2, 0}));

    // An int16 operand is narrowed to its low byte; a negative double wraps.
    clear();
    int8s({1});
    // 300 is 256 + 44, so the low byte is 44.
    integers(2, false, {1, 1}, {300});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(classOf(0), "int8");
    EXPECT_EQ(ints(0), (std::vector<int64_t>{1, 44}));
    clear();
    integers(1, true, {1, 1}, {200});
    // Truncation toward zero comes first: -56.5 becomes -56, and 256 - 56 is 200.
    scalar(-56.5);
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(ints(0), (std::vector<int64_t>{200, 200}));

    // Char rows stacked, chars along pages, logicals stacked.
    clear();
    text("ab");
    text("cd");
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    EXPECT_EQ(classOf(0), "char");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(ints(0), (std::vector<int64_t>{'a', 'b', 'c', 'd'}));
    clear();
    text("a");
    text("b");
    // Dimension 3 is beyond the two dims of the operands, so each char becomes a page of its own.
    ASSERT_EQ(zem::horzcat(ctx, 2, 3), 0);
    EXPECT_EQ(classOf(0), "char");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 1, 2}));
    clear();
    logicals({1, 1}, {1});
    logicals({1, 1}, {0});
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    EXPECT_EQ(classOf(0), "logical");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(ints(0), (std::vector<int64_t>{1, 0}));

    // A double first makes every operand double.
    clear();
    scalar(1);
    int8s({2});
    text("A");
    // The first operand sets the class for all that follow, not just for its neighbour: the int8
    // and the char, with code 65, both become doubles.
    ASSERT_EQ(zem::horzcat(ctx, 3, 2), 0);
    EXPECT_EQ(classOf(0), "double");
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 65}));
}

TEST_F(ConcatTest, HigherDimensions) {
    // cat(3, [1 2], [3 4]) is 1-by-2-by-2.
    scalar(3);
    row({1, 2});
    row({3, 4});
    // A dimension of -1 means that it is taken from the deepest of the n values, so n is 3 for two
    // operands.
    ASSERT_EQ(zem::horzcat(ctx, 3, -1), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 2, 2}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 3, 4}));

    // cat(4, 1, 2) is 1-by-1-by-1-by-2.
    clear();
    scalar(1);
    scalar(2);
    // With the dimension given as an argument, n counts operands only. The missing dims between 2
    // and 4 are filled with 1.
    ASSERT_EQ(zem::horzcat(ctx, 2, 4), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 1, 1, 2}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2}));

    // Pages joined along rows and along columns: element order is row by
    // row within each page.
    clear();
    array({1, 2, 2}, {1, 2, 3, 4});
    array({1, 2, 2}, {5, 6, 7, 8});
    // The operands cannot simply be laid end to end: page 1 takes 1 2 and 5 6 before page 2 takes
    // 3 4 and 7 8.
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2, 2}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 5, 6, 3, 4, 7, 8}));

    clear();
    array({1, 2, 2}, {1, 2, 3, 4});
    array({1, 1, 2}, {9, 10});
    // Here the pieces alternate within each row: 1 2 then 9 on the first page, 3 4 then 10 on the
    // second.
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 3, 2}));
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 9, 3, 4, 10}));

    // int8 pages along dimension 3, with a 2-D page first.
    clear();
    integers(1, false, {2, 2}, {1, 2, 3, 4});
    integers(1, false, {2, 2, 2}, {5, 6, 7, 8, 9, 10, 11, 12});
    // The 2-by-2 operand counts as one page, giving 1 + 2 = 3. Along the last dimension the
    // elements just follow one another.
    ASSERT_EQ(zem::horzcat(ctx, 2, 3), 0);
    EXPECT_EQ(classOf(0), "int8");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2, 3}));
    EXPECT_EQ(ints(0), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // A 3-D operand does not fit a 2-D result along dimension 2... unless
    // the result has its dims.
    clear();
    row({1, 2});
    array({1, 2, 2}, {1, 2, 3, 4});
    // The operands have 1 and 2 pages, and along dimension 2 the page counts must agree.
    EXPECT_EQ(zem::horzcat(ctx, 2, 2), zem::kErrIncompSize);

    // Operands without rows hold no elements and are skipped.
    clear();
    emptyShape(3);  // 0-by-3
    row({1, 2});
    // The row counts 0 and 1 differ, so this join would be refused if the 0-by-3 operand took part
    // in the check.
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2}));
    clear();
    emptyShape(3);
    emptyShape(3);
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    // The 3 columns shared by both operands are not kept.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));  // pushed as 0-by-0
}

// The dimension is checked even when there is nothing to join, whether it is passed as an argument
// or read from the stack.
TEST_F(ConcatTest, DimensionArgument) {
    struct Case {
        const char* name;
        int64_t n;
        int64_t dim;
        std::function<void()> push;
        int code;
    };
    // A dimension of 0 or 17 is out of range. One read from the stack must also be a whole number,
    // a scalar and numeric, each with its own error code. With n = 0 and -1 there is no value to
    // read, which counts as a bad dimension.
    const std::vector<Case> cases = {
        {"cat(0, 1)", 2, -1, [&] { scalar(0); scalar(1); }, zem::kErrBadDim},
        {"cat(17)", 1, -1, [&] { scalar(17); }, zem::kErrBadDim},
        {"dim 0", 0, 0, [] {}, zem::kErrBadDim},
        {"dim 17", 0, 17, [] {}, zem::kErrBadDim},
        {"cat(2.5, 1)", 2, -1, [&] { scalar(2.5); scalar(1); }, zem::kErrNonIntArg},
        {"cat([1 2], 1)", 2, -1, [&] { row({1, 2}); scalar(1); }, zem::kErrNonScalarArg},
        {"cat({}, 1)", 2, -1, [&] { list({}); scalar(1); }, zem::kErrWrongType47},
        {"no value at all", 0, -1, [] {}, zem::kErrBadDim},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        EXPECT_EQ(zem::horzcat(ctx, k.n, k.dim), k.code);
    }

    // horzcat() and cat(3) give [].
    clear();
    ASSERT_EQ(zem::horzcat(ctx, 0, 2), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));
    clear();
    scalar(3);
    // The single value is the dimension itself. It is consumed and [] takes its place, so the
    // depth stays 1.
    ASSERT_EQ(zem::horzcat(ctx, 1, -1), 0);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));

    // One operand is the result, whatever it is; cat drops its dimension.
    clear();
    // Null is refused next to another operand, but alone it passes through because a single
    // operand is not examined for its class.
    ASSERT_EQ(zem::pushNull(ctx), 0);
    auto before = stacks();
    ASSERT_EQ(zem::horzcat(ctx, 1, 2), 0);
    EXPECT_EQ(stacks(), before);
    clear();
    scalar(2);
    text("ab");
    // Only the dimension is removed; the text stays a char array.
    ASSERT_EQ(zem::horzcat(ctx, 2, -1), 0);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "char");

    // The deepest value is the dimension: cat(2, 1, [2 3]).
    clear();
    scalar(2);
    scalar(1);
    row({2, 3});
    ASSERT_EQ(zem::horzcat(ctx, 3, -1), 0);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(reals(0), (std::vector<double>{1, 2, 3}));
}

// Each kind joins with its own kind, and the order of the operands does not matter. Lists and
// cells count as one kind and are joined in the next test.
TEST_F(ConcatTest, MixedKindsAreRefused) {
    struct Case {
        const char* name;
        std::function<void()> push;
    };
    // The empty matrix is skipped among numeric arrays, but beside a cell it is still a value of
    // the wrong kind.
    const std::vector<Case> cases = {
        {"[[], {1}]", [&] { empty(); cell({1, 1}, {1}); }},
        {"[{1}, s]", [&] { cell({1, 1}, {1}); structure({a}, {1}); }},
        {"[s, 1]", [&] { structure({a}, {1}); scalar(1); }},
        {"[list, s]", [&] { list({1}); structure({a}, {1}); }},
        {"[s, list]", [&] { structure({a}, {1}); list({1}); }},
        {"[null, 1]", [&] { zem::pushNull(ctx); scalar(1); }},
        {"[1, null]", [&] { scalar(1); zem::pushNull(ctx); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        EXPECT_EQ(zem::horzcat(ctx, 2, 2), zem::kErrWrongType47);
    }
}

TEST_F(ConcatTest, ListsAndCellsJoinIntoCellArrays) {
    // [{1}, {2, 3}] is a 1-by-3 cell array.
    cell({1, 1}, {1});
    cell({1, 2}, {2, 3});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 3}));
    // Element numbers start at 1 and run row by row.
    EXPECT_EQ((std::vector<double>{element(0, 1), element(0, 2), element(0, 3)}),
              (std::vector<double>{1, 2, 3}));

    // Lists of 2 and 1 elements: side by side a 1-by-3 cell; stacked, 20.
    clear();
    list({1, 2});
    list({3});
    // A list of n elements acts as a 1-by-n row, so the columns add up: 2 + 1 = 3.
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(element(0, 3), 3);
    clear();
    list({1, 2});
    list({3});
    // Stacked, the same rows have 2 and 1 columns and do not fit.
    EXPECT_EQ(zem::horzcat(ctx, 2, 1), zem::kErrIncompSize);

    // Cells stacked: a 2-by-2 cell array in element order.
    clear();
    cell({1, 2}, {1, 2});
    list({3, 4});
    // The list supplies the second row, and because one operand is a cell of the same width the
    // two stack.
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ((std::vector<double>{element(0, 1), element(0, 2), element(0, 3), element(0, 4)}),
              (std::vector<double>{1, 2, 3, 4}));

    // Empty lists only: the empty list.
    clear();
    list({});
    list({});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    // With no elements to hold, the result stays a plain list with no data words instead of
    // becoming an empty cell array.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 0, zem::kListPlain}));

    // Along dimension 3.
    clear();
    list({1});
    list({2});
    // Each one-element list becomes a 1-by-1 page.
    ASSERT_EQ(zem::horzcat(ctx, 2, 3), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 1, 2}));
    EXPECT_EQ(element(0, 2), 2);
}

// With identical fields nothing has to be rearranged, so the result can be checked word for word
// in both directions.
TEST_F(ConcatTest, StructuresMakeAStructureArray) {
    for (int64_t dimension : {1, 2}) {
        SCOPED_TRACE(dimension);
        clear();
        structure({x, y}, {1, 2});
        structure({x, y}, {3, 4});
        structure({x, y}, {5, 6});
        // The stack was just cleared, so everything up to dataTop belongs to the three structures.
        // The words are copied now because the join moves them.
        const int64_t records = ctx->dataTop;
        std::vector<Word> fields(ctx->dataBase, ctx->dataBase + records);
        ASSERT_EQ(zem::horzcat(ctx, 3, dimension), 0);
        EXPECT_EQ(depthCount(), 1);
        // The data of a structure array is an 11-word dims record followed by the records of its
        // elements.
        EXPECT_EQ(descriptor(0),
                  (std::vector<Word>{zem::kFlagList, 11 + records, zem::kListStructArray}));
        const Word* p = zem::valueData(ctx, 0);
        // The length 7 in the header covers the seven words after it, and one more word closes the
        // record. Only the two sizes depend on the direction: 3, 1 when stacked and 1, 3 side by
        // side.
        const std::vector<Word> dimsRecord = {
            zem::kFlagTyped, 7, zem::kKindNumeric, 0, zem::kCodeInt64, 2, 1, 3,
            dimension == 1 ? 3 : 1, dimension == 1 ? 1 : 3, 2};
        EXPECT_EQ(std::vector<Word>(p, p + 11), dimsRecord);
        // The operands' words follow unchanged and in order behind the dims record.
        EXPECT_EQ(std::vector<Word>(p + 11, p + 11 + records), fields);
        // The arguments are depth, element number from 1 and field key.
        EXPECT_EQ(field(0, 2, y), 4);
    }
}

// The fields of the last operand come first, followed by those found only in the earlier one.
// Every element gets the full set, so records must be rebuilt in the new order.
TEST_F(ConcatTest, StructuresTakeTheUnionOfTheirFields) {
    // (a, b) and (b, c): fields b, c, a, the missing ones [].
    for (int64_t dimension : {2, 1}) {
        SCOPED_TRACE(dimension);
        clear();
        structure({a, b}, {1, 2});
        structure({b, c}, {3, 4});
        ASSERT_EQ(zem::horzcat(ctx, 2, dimension), 0);
        ASSERT_EQ(depthCount(), 1);
        EXPECT_EQ(classOf(0), "struct array");
        EXPECT_EQ(dimsOf(0), dimension == 2 ? (std::vector<int64_t>{1, 2})
                                            : (std::vector<int64_t>{2, 1}));
        EXPECT_EQ(fieldNames(0), (std::vector<int64_t>{b, c, a}));
        EXPECT_EQ(field(0, 1, a), 1);
        EXPECT_EQ(field(0, 1, b), 2);
        // A field filled in with [] reads as NaN through field().
        EXPECT_TRUE(std::isnan(field(0, 1, c)));
        EXPECT_TRUE(std::isnan(field(0, 2, a)));
        EXPECT_EQ(field(0, 2, b), 3);
        EXPECT_EQ(field(0, 2, c), 4);
    }

    // A structure array joined with a structure of other fields.
    clear();
    structure({x}, {1});
    structure({x}, {2});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);  // 1-by-2, field x
    structure({y}, {3});
    // The array made by the first join is now an operand itself: its 2 elements and the new
    // structure give 1-by-3.
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(fieldNames(0), (std::vector<int64_t>{y, x}));
    // The value must still belong to element 2 after y was put in front of x.
    EXPECT_EQ(field(0, 2, x), 2);
    EXPECT_TRUE(std::isnan(field(0, 2, y)));
    EXPECT_EQ(field(0, 3, y), 3);

    // Structures without fields: the empty structure.
    clear();
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    // Two structures without fields do not make a 2-by-1 structure array; no dims record is
    // written.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 0, zem::kListStruct}));
}

// A structure array needs data words beyond those of its operands, for its dims record. The join
// must report the shortage instead of writing past the data area.
TEST_F(ConcatTest, StructureArrayNeedsRoom) {
    structure({x}, {1});
    structure({x}, {2});
    double* re = nullptr;
    // The filler leaves 11 free words, the length of the dims record alone, and that is not enough
    // for the join.
    ASSERT_EQ(zem::pushNewMatrix(ctx, 1, zem::freeDataWords(ctx) - 11, &re, nullptr), 0);
    // The filler goes below both structures, so that they are the two operands on top.
    zem::rollValues(ctx, 3, 2);
    EXPECT_EQ(zem::horzcat(ctx, 2, 1), zem::kErrDataOverflow);
}

// Positions are word offsets of element records, held in an int64 array. One function pushes them
// for a list, the other uses them to pick elements from it.
TEST_F(ConcatTest, ElementPositionsAndGathering) {
    list({10, 20, 30});
    // Where the list's data begins, counted from the bottom of the data area.
    const int64_t start = zem::valueData(ctx, 0) - ctx->dataBase;
    // With a last argument of 0, positions count from the start of the list's own data. Each
    // scalar's record takes 5 words, hence 0, 5, 10.
    ASSERT_EQ(zem::pushElementRecordPositions(ctx, 0, 0), 0);
    EXPECT_EQ(classOf(0), "int64");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(ints(0), (std::vector<int64_t>{0, 5, 10}));
    zem::popValue(ctx);
    // With 1, the same positions count from dataBase, so each is larger by start.
    ASSERT_EQ(zem::pushElementRecordPositions(ctx, 0, 1), 0);
    EXPECT_EQ(ints(0), (std::vector<int64_t>{start, start + 5, start + 10}));
    zem::popValue(ctx);

    // Relative positions [10 0; 5 0] select a 2-by-2 cell array.
    integers(8, false, {2, 2}, {10, 0, 5, 0});
    // The positions lie on top and their source at depth 1. The result takes the shape of the
    // position array, and a position may repeat: 10, 0, 5, 0 pick 30, 10, 20, 10.
    ASSERT_EQ(zem::gatherElementRecords(ctx, 1, -1), 0);
    EXPECT_EQ(classOf(0), "cell");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ((std::vector<double>{element(0, 1), element(0, 2), element(0, 3), element(0, 4)}),
              (std::vector<double>{30, 10, 20, 10}));
    // The first pop removes the result, the second the positions, which gathering leaves in place.
    // The list remains as the source for the refusals below.
    zem::popValue(ctx);
    zem::popValue(ctx);

    // Positions outside the source, and arrays of another class.
    integers(8, false, {1, 1}, {15});
    EXPECT_EQ(zem::gatherElementRecords(ctx, 1, -1), zem::kErrIndexOutOfRange);
    zem::popValue(ctx);
    integers(8, false, {1, 1}, {-5});
    EXPECT_EQ(zem::gatherElementRecords(ctx, 1, -1), zem::kErrIndexOutOfRange);
    zem::popValue(ctx);
    // The position 0 itself is valid; the 4-byte integer class is what gets refused.
    integers(4, false, {1, 1}, {0});
    EXPECT_EQ(zem::gatherElementRecords(ctx, 1, -1), zem::kErrWrongType);
    zem::popValue(ctx);
    scalar(1);
    // A number has no element records to locate.
    EXPECT_EQ(zem::pushElementRecordPositions(ctx, 0, 0), zem::kErrWrongType);
    zem::popValue(ctx);

    // A structure's fields as one element.
    clear();
    structure({x, y}, {1, 2});
    // Both fields together are one element, so there is a single position instead of one per
    // field.
    ASSERT_EQ(zem::pushElementRecordPositions(ctx, 0, 0), 0);
    EXPECT_EQ(ints(0), (std::vector<int64_t>{0}));
    // The last argument is now 2, matching the two fields, and the result is a structure where -1
    // gave a cell array.
    ASSERT_EQ(zem::gatherElementRecords(ctx, 1, 2), 0);
    EXPECT_EQ(classOf(0), "struct");
    EXPECT_EQ(field(0, 1, y), 2);
}

TEST_F(ConcatTest, StructMerge) {
    // (a, b) merged with (b, c): a, b, c with b from the second.
    structure({a, b}, {1, 2});
    structure({b, c}, {3, 4});
    // Unlike concatenation, merging keeps the first structure's field order and appends the new
    // names. A shared field keeps its place and takes the second value: b becomes 3.
    ASSERT_EQ(zem::structmerge(ctx), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "struct");
    EXPECT_EQ(fieldNames(0), (std::vector<int64_t>{a, b, c}));
    EXPECT_EQ(field(0, 1, a), 1);
    EXPECT_EQ(field(0, 1, b), 3);
    EXPECT_EQ(field(0, 1, c), 4);

    // One structure applied to every element of a 2-by-2 structure array.
    clear();
    structure({a}, {9});
    for (double v : {1, 2, 3, 4}) structure({b}, {v});
    // Only the four structures on top are joined; the one holding a stays below as the first
    // operand of the merge.
    ASSERT_EQ(zem::horzcat(ctx, 4, 2), 0);
    const int64_t dims22[2] = {2, 2};
    // Reshaping changes the dims and not the order: element n still has b equal to n.
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims22), 0);
    ASSERT_EQ(zem::structmerge(ctx), 0);
    EXPECT_EQ(classOf(0), "struct array");
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(fieldNames(0), (std::vector<int64_t>{a, b}));
    for (int64_t n = 1; n <= 4; ++n) {
        // The single structure's field is repeated in each element, ahead of the element's own
        // field.
        EXPECT_EQ(field(0, n, a), 9);
        EXPECT_EQ(field(0, n, b), double(n));
    }

    // Different dims, and values that are not structures.
    clear();
    structure({a}, {1});
    structure({a}, {2});
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);  // 2-by-1
    structure({b}, {1});
    structure({b}, {2});
    ASSERT_EQ(zem::horzcat(ctx, 2, 2), 0);  // 1-by-2
    // Both arrays have 2 elements, but an equal count is not enough; the dims must match.
    EXPECT_EQ(zem::structmerge(ctx), zem::kErrIncompSize);
    clear();
    structure({a}, {1});
    scalar(1);
    EXPECT_EQ(zem::structmerge(ctx), zem::kErrWrongType47);
}

TEST_F(ConcatTest, ListConstructor) {
    // No values: the empty list.
    ASSERT_EQ(zem::makelist(ctx, 0), 0);
    // Zero values push a result without consuming anything.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 0, zem::kListPlain}));

    // Plain values: a list in order.
    clear();
    scalar(1);
    scalar(2);
    ASSERT_EQ(zem::makelist(ctx, 2), 0);
    EXPECT_EQ(classOf(0), "list");
    EXPECT_EQ(element(0, 2), 2);

    // Name/value pairs: a structure with the names in source order.
    clear();
    // A name and its value are two stack entries, so three pairs make n = 6. The names are
    // deliberately not in the order of the alphabet, to tell source order from sorted order.
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, b), 0);
    scalar(1);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, a), 0);
    scalar(2);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, c), 0);
    row({3, 4});
    ASSERT_EQ(zem::makelist(ctx, 6), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(classOf(0), "struct");
    EXPECT_EQ(fieldNames(0), (std::vector<int64_t>{b, a, c}));
    EXPECT_EQ(field(0, 1, b), 1);
    EXPECT_EQ(field(0, 1, a), 2);

    struct Case {
        const char* name;
        int64_t n;
        std::function<void()> push;
        int code;
    };
    // Once a marker is present, names and values must alternate from the first entry to the last.
    // A plain value before or after a pair breaks this, and so does a marker with no value behind
    // it. A key of 0 has its own error code.
    const std::vector<Case> cases = {
        {"unnamed, then a pair", 3, [&] { scalar(1); zem::pushNamedArgMarker(ctx, a); scalar(2); },
         zem::kErrNamedArg},
        {"a pair, then unnamed", 3, [&] { zem::pushNamedArgMarker(ctx, a); scalar(2); scalar(3); },
         zem::kErrNamedArg},
        {"marker last", 2, [&] { scalar(1); zem::pushNamedArgMarker(ctx, a); },
         zem::kErrNamedArg},
        {"marker without a name", 2, [&] { zem::pushNamedArgMarker(ctx, 0); scalar(1); },
         zem::kErrInvalidKey},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        clear();
        k.push();
        EXPECT_EQ(zem::makelist(ctx, k.n), k.code);
    }
}

}  // namespace
