// Transposition, covariance, trace, cross and dot products.

#include "builtins/core/transpose.h"

#include <functional>
#include <string>

#include "tests/builtins/core/matrix_test_support.h"

namespace {

using zem_test::MathTest;

// Checks transposition, covariance, trace, cross and dot products on the engine's value stack.
// Numeric tests are tables of these records: run resets the stack, lets a record push its
// operands, applies the operation and compares the top value with the expected shape and elements.
// Characters, integers, cell arrays and structures do not fit that comparison, so their tests
// build the operand by hand and read the result back through engine calls. Elements are listed row
// by row within each page, for operands and results alike.
struct Case {
    std::string name;
    // Receives the fixture as an argument because the table lambdas capture nothing. The push
    // helpers are reached through a MathTest pointer, so they have to be public there.
    std::function<void(MathTest*)> operands;
    std::function<int(zem::EngineContext*)> op;
    // For a nonzero code the shape and values below are not compared, and the tables leave them
    // empty.
    int code;
    std::vector<int64_t> dims;
    std::vector<double> re;
    // Empty for real operands and for the trace whose imaginary parts cancel; the other successful
    // complex rows give one value per element, zeros included, as in {2, 0}.
    std::vector<double> im;
    double tol;
};

class TransposeTest : public MathTest {
protected:
    void run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Both tops go back to the same base before each case, so results or operands left by
            // the previous one cannot be taken for this one's.
            ctx->descriptorTop = 3;
            ctx->dataTop = 1;
            c.operands(this);
            // A failed ASSERT returns from run, which skips the remaining cases of that table.
            ASSERT_EQ(c.op(ctx), c.code);
            if (c.code == 0) expectTop(c.dims, c.re, c.im, c.tol);
        }
    }
    // A list of scalars, optionally reshaped to a cell array.
    void pushCells(std::vector<double> values, std::vector<int64_t> dims) {
        // The scalars are pushed in element order and then gathered into one list, so the first
        // value becomes item 1. With empty dims the value stays a plain list.
        for (double v : values) ASSERT_EQ(zem::pushRealScalar(ctx, v), 0);
        ASSERT_EQ(zem::packList(ctx, int64_t(values.size()), 0, nullptr, 0), 0);
        if (!dims.empty()) {
            ASSERT_EQ(zem::reshapeTopList(ctx, int64_t(dims.size()), dims.data()), 0);
        }
    }
    // The elements of the container on top, in element order, and its dims.
    std::vector<double> cellValues() {
        int64_t count = 0;
        // EXPECT is used here and in dimsOfTop because GoogleTest's ASSERT macros only work in
        // functions returning void.
        EXPECT_EQ(zem::getDims(ctx, 0, nullptr, nullptr, &count), 0);
        std::vector<double> out;
        // Items count from 1. Each is pushed above the container, read at position 0 and popped
        // again; without the pop the next round would index the scalar instead of the container.
        for (int64_t k = 1; k <= count; ++k) {
            EXPECT_EQ(zem::getListItem(ctx, 0, k), 0);
            double x = 0;
            EXPECT_EQ(zem::getRealScalar(ctx, 0, &x), 0);
            out.push_back(x);
            zem::popValue(ctx);
        }
        return out;
    }
    std::vector<int64_t> dimsOfTop() {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        EXPECT_EQ(zem::getDims(ctx, 0, &ndims, &dims, nullptr), 0);
        // Copies the extents out, so the caller's comparison does not depend on the engine's
        // pointer after the stack changes.
        return std::vector<int64_t>(dims, dims + ndims);
    }
};

// Fits a function that takes an argument count to the one-argument form of Case::op. The count has
// to match the operands the row pushes, e.g. 3 when a dimension follows two arrays. Both values
// are captured by copy, so the returned lambda can outlive this call.
auto with(std::function<int(zem::EngineContext*, int64_t)> f, int64_t nargin) {
    return [f, nargin](zem::EngineContext* c) { return f(c, nargin); };
}

TEST_F(TransposeTest, Transposition) {
    // The 2-by-3 matrix 1 2 3 / 4 5 6 is read down its columns, giving 1 4 2 5 3 6. With pages
    // only the first two dimensions swap, so 7 to 12 stay in the second page as 7 10 8 11 9 12.
    // Conjugation negates every imaginary part, which turns 0 into -0.0.
    run({
        {"row", [](MathTest* t) { t->push(1, 3, {1, 2, 3}); }, zem::transpose, 0, {3, 1},
         {1, 2, 3}, {}, 0},
        {"matrix", [](MathTest* t) { t->push(2, 3, {1, 2, 3, 4, 5, 6}); }, zem::transpose, 0,
         {3, 2}, {1, 4, 2, 5, 3, 6}, {}, 0},
        {"conjugate transpose", [](MathTest* t) { t->push(1, 2, {1, 3}, {2, 0}); },
         zem::ctranspose, 0, {2, 1}, {1, 3}, {-2, -0.0}, 0},
        {"plain transpose keeps sign", [](MathTest* t) { t->push(1, 2, {1, 3}, {2, 0}); },
         zem::transpose, 0, {2, 1}, {1, 3}, {2, 0}, 0},
        {"empty", [](MathTest* t) { t->push(0, 0, {}); }, zem::transpose, 0, {0, 0}, {}, {}, 0},
        {"pages", [](MathTest* t) { t->pushArray({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}); },
         zem::transpose, 0, {3, 2, 2}, {1, 4, 2, 5, 3, 6, 7, 10, 8, 11, 9, 12}, {}, 0},
        {"complex pages conjugated",
         [](MathTest* t) { t->pushArray({1, 2, 2}, {1, 2, 3, 4}, {1, 0, -1, 2}); },
         zem::ctranspose, 0, {2, 1, 2}, {1, 2, 3, 4}, {-1, -0.0, 1, -2}, 0},
    });
}

TEST_F(TransposeTest, TypedArraysOfOtherClasses) {
    // Characters go through the same call as numbers: the 1-by-3 text becomes a column, still
    // readable as 16-bit units.
    ASSERT_EQ(zem::pushCString(ctx, 3, "abc"), 0);
    ASSERT_EQ(zem::transpose(ctx), 0);
    EXPECT_EQ(dimsOfTop(), (std::vector<int64_t>{3, 1}));
    uint16_t* chars = nullptr;
    int64_t length = 0;
    ASSERT_EQ(zem::getWideString(ctx, 0, &chars, &length), 0);
    ASSERT_EQ(length, 3);
    EXPECT_EQ(chars[2], 'c');

    // A 2-by-2-by-2 int8 array: each page transposed.
    pushInt8({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    // Integers have no imaginary part, so the conjugate form only reorders: page 1 2 / 3 4 becomes
    // 1 3 / 2 4, and the second page likewise.
    ASSERT_EQ(zem::ctranspose(ctx), 0);
    int64_t count = 0, width = 0;
    uint8_t isUnsigned = 0;
    void* data = nullptr;
    ASSERT_EQ(zem::getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, &isUnsigned, &data), 0);
    ASSERT_EQ(count, 8);
    const int8_t* v = static_cast<const int8_t*>(data);
    EXPECT_EQ((std::vector<int>{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]}),
              (std::vector<int>{1, 3, 2, 4, 5, 7, 6, 8}));
}

TEST_F(TransposeTest, Containers) {
    // A 1-by-2 cell array becomes 2-by-1.
    pushCells({1, 2}, {1, 2});
    // With one dimension equal to 1 the element order does not change, only the shape.
    ASSERT_EQ(zem::transpose(ctx), 0);
    EXPECT_EQ(dimsOfTop(), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(cellValues(), (std::vector<double>{1, 2}));
    // One value is left, the transposed cell array in place of its operand; cellValues has already
    // popped the items it pushed.
    EXPECT_EQ(results(), 1);

    // A 2-by-3 cell array: elements reordered.
    ctx->descriptorTop = 3;
    ctx->dataTop = 1;
    pushCells({1, 2, 3, 4, 5, 6}, {2, 3});
    ASSERT_EQ(zem::ctranspose(ctx), 0);
    EXPECT_EQ(dimsOfTop(), (std::vector<int64_t>{3, 2}));
    EXPECT_EQ(cellValues(), (std::vector<double>{1, 4, 2, 5, 3, 6}));

    // A list of three becomes a 3-by-1 cell array.
    ctx->descriptorTop = 3;
    ctx->dataTop = 1;
    pushCells({7, 8, 9}, {});
    // A list has no shape of its own and is treated as a row of three, which is why the result is
    // a column and a cell array.
    ASSERT_EQ(zem::transpose(ctx), 0);
    EXPECT_EQ(dimsOfTop(), (std::vector<int64_t>{3, 1}));
    EXPECT_EQ(cellValues(), (std::vector<double>{7, 8, 9}));
    EXPECT_TRUE(zem::isListOrCell(ctx, 0));

    // An empty list is returned unchanged.
    ctx->descriptorTop = 3;
    ctx->dataTop = 1;
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    ASSERT_EQ(zem::transpose(ctx), 0);
    EXPECT_EQ(results(), 1);
}

TEST_F(TransposeTest, FunctionValuesAreRefused) {
    // The operand is a null value, which transpose rejects with a type error instead of passing it
    // through as it does an empty list.
    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(zem::transpose(ctx), zem::kErrWrongType47);
}

TEST_F(TransposeTest, Covariance) {
    // Rows are observations, columns variables. Columns 1 3 5 and 2 4 9 have means 3 and 5; the
    // deviation products sum to 8, 14 and 26, divided by m - 1 = 2 to give 4, 7, 13, or by 3 with
    // flag 1. A single row is one observation of three variables and yields zeros, although m - 1
    // is 0. For complex data the first factor is conjugated: columns 1, -1 and i, -i give 2i above
    // the diagonal and -2i below.
    run({
        {"three observations", [](MathTest* t) { t->push(3, 2, {1, 2, 3, 4, 5, 9}); },
         with(zem::cov, 1), 0, {2, 2}, {4, 7, 7, 13}, {}, 1e-15},
        {"normalised by m", [](MathTest* t) { t->push(3, 2, {1, 2, 3, 4, 5, 9}); t->pushScalar(1); },
         with(zem::cov, 2), 0, {2, 2}, {8.0 / 3, 14.0 / 3, 14.0 / 3, 26.0 / 3}, {}, 1e-15},
        {"flag zero", [](MathTest* t) { t->push(3, 2, {1, 2, 3, 4, 5, 9}); t->pushScalar(0); },
         with(zem::cov, 2), 0, {2, 2}, {4, 7, 7, 13}, {}, 1e-15},
        {"one observation", [](MathTest* t) { t->push(1, 3, {1, 2, 3}); }, with(zem::cov, 1), 0,
         {3, 3}, std::vector<double>(9, 0), {}, 0},
        {"complex column", [](MathTest* t) { t->push(2, 1, {0, 0}, {1, -1}); }, with(zem::cov, 1),
         0, {1, 1}, {2}, {0}, 0},
        {"complex pair", [](MathTest* t) { t->push(2, 2, {1, 0, -1, 0}, {0, 1, 0, -1}); },
         with(zem::cov, 1), 0, {2, 2}, {2, 0, 0, 2}, {0, 2, -2, 0}, 0},
        {"empty", [](MathTest* t) { t->push(0, 0, {}); }, with(zem::cov, 1), 0, {0, 0}, {}, {}, 0},
        {"single refused", [](MathTest* t) { t->pushSingle({2, 1}, {1, 2}); }, with(zem::cov, 1),
         zem::kErrWrongType47, {}, {}, {}, 0},
        {"flag must be real scalar", [](MathTest* t) { t->push(2, 1, {1, 2}); t->push(1, 2, {1, 1}); },
         with(zem::cov, 2), zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

TEST_F(TransposeTest, Trace) {
    // The sum stops at the shorter dimension: the 2-by-3 matrix adds 1 + 5 = 6. When i and -i
    // cancel, the expected result is a plain real 0.
    run({
        {"square", [](MathTest* t) { t->push(2, 2, {1, 2, 3, 4}); }, zem::trace, 0, {1, 1}, {5},
         {}, 0},
        {"wide", [](MathTest* t) { t->push(2, 3, {1, 2, 3, 4, 5, 6}); }, zem::trace, 0, {1, 1},
         {6}, {}, 0},
        {"empty", [](MathTest* t) { t->push(0, 0, {}); }, zem::trace, 0, {1, 1}, {0}, {}, 0},
        {"complex cancelling", [](MathTest* t) { t->push(2, 2, {0, 0, 0, 0}, {1, 0, 0, -1}); },
         zem::trace, 0, {1, 1}, {0}, {}, 0},
        {"complex", [](MathTest* t) { t->push(2, 2, {1, 0, 0, 1}, {1, 0, 0, 1}); }, zem::trace, 0,
         {1, 1}, {2}, {2}, 0},
        {"pages refused", [](MathTest* t) { t->pushArray({2, 2, 2}, std::vector<double>(8, 1)); },
         zem::trace, zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

TEST_F(TransposeTest, CrossProduct) {
    // Without a dimension the product runs along the one of size 3: rows of a 2-by-3, columns of a
    // 3-by-2, pages of a 1-by-1-by-3. A row with a column is accepted and the result takes the
    // first operand's shape. In the general row, 2*6 - 3*5 = -3, 3*4 - 1*6 = 6 and 1*5 - 2*4 = -3.
    run({
        {"unit vectors", [](MathTest* t) { t->push(1, 3, {1, 0, 0}); t->push(1, 3, {0, 1, 0}); },
         with(zem::cross, 2), 0, {1, 3}, {0, 0, 1}, {}, 0},
        {"row with column", [](MathTest* t) { t->push(1, 3, {1, 0, 0}); t->push(3, 1, {0, 1, 0}); },
         with(zem::cross, 2), 0, {1, 3}, {0, 0, 1}, {}, 0},
        {"rows of two matrices",
         [](MathTest* t) { t->push(2, 3, {1, 0, 0, 0, 1, 0}); t->push(2, 3, {0, 1, 0, 0, 0, 1}); },
         with(zem::cross, 2), 0, {2, 3}, {0, 0, 1, 1, 0, 0}, {}, 0},
        {"columns of two matrices",
         [](MathTest* t) { t->push(3, 2, {1, 0, 0, 1, 0, 0}); t->push(3, 2, {0, 0, 1, 0, 0, 1}); },
         with(zem::cross, 2), 0, {3, 2}, {0, 1, 0, 0, 1, 0}, {}, 0},
        {"general", [](MathTest* t) { t->push(1, 3, {1, 2, 3}); t->push(1, 3, {4, 5, 6}); },
         with(zem::cross, 2), 0, {1, 3}, {-3, 6, -3}, {}, 0},
        {"explicit dimension",
         [](MathTest* t) { t->push(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}); t->push(3, 3, {0, 1, 0, 0, 0, 1, 1, 0, 0}); t->pushScalar(1); },
         with(zem::cross, 3), 0, {3, 3}, {0, 0, -1, -1, 0, 0, 0, -1, 0}, {}, 0},
        {"pages along the third",
         [](MathTest* t) { t->pushArray({1, 1, 3}, {1, 0, 0}); t->pushArray({1, 1, 3}, {0, 1, 0}); },
         with(zem::cross, 2), 0, {1, 1, 3}, {0, 0, 1}, {}, 0},
        {"two elements", [](MathTest* t) { t->push(1, 2, {1, 2}); t->push(1, 2, {3, 4}); },
         with(zem::cross, 2), zem::kErrBadSize, {}, {}, {}, 0},
        {"dimension of size two",
         [](MathTest* t) { t->push(2, 3, {1, 0, 0, 0, 1, 0}); t->push(2, 3, {0, 1, 0, 0, 0, 1}); t->pushScalar(1); },
         with(zem::cross, 3), zem::kErrBadSize, {}, {}, {}, 0},
        {"dimension zero",
         [](MathTest* t) { t->push(1, 3, {1, 0, 0}); t->push(1, 3, {0, 1, 0}); t->pushScalar(0); },
         with(zem::cross, 3), zem::kErrBadDim, {}, {}, {}, 0},
        {"sizes differ", [](MathTest* t) { t->push(2, 3, std::vector<double>(6, 1)); t->push(3, 2, std::vector<double>(6, 1)); },
         with(zem::cross, 2), zem::kErrIncompSize, {}, {}, {}, 0},
        {"complex refused", [](MathTest* t) { t->push(1, 3, {0, 0, 0}, {1, 0, 0}); t->push(1, 3, {0, 1, 0}); },
         with(zem::cross, 2), zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

TEST_F(TransposeTest, DotProduct) {
    // The first operand is conjugated: (1 - i)*2 + (-i)*1 = 2 - 3i. Matrices are summed down
    // columns by default, 1*1 + 3*3 = 10, but the 2-by-1-by-2 arrays along their pages, 1 + 3 and
    // 2 + 4. A dimension beyond the array has extent 1, so nothing is added up and the products 3
    // and 8 remain. Dimension 0 is a dimension error, 1.5 a type error.
    run({
        {"rows", [](MathTest* t) { t->push(1, 3, {1, 2, 3}); t->push(1, 3, {4, 5, 6}); },
         with(zem::dot, 2), 0, {1, 1}, {32}, {}, 0},
        {"row with column", [](MathTest* t) { t->push(1, 3, {1, 2, 3}); t->push(3, 1, {4, 5, 6}); },
         with(zem::dot, 2), 0, {1, 1}, {32}, {}, 0},
        {"columns of matrices", [](MathTest* t) { t->push(2, 2, {1, 2, 3, 4}); t->push(2, 2, {1, 2, 3, 4}); },
         with(zem::dot, 2), 0, {1, 2}, {10, 20}, {}, 0},
        {"rows of matrices",
         [](MathTest* t) { t->push(2, 2, {1, 2, 3, 4}); t->push(2, 2, {1, 2, 3, 4}); t->pushScalar(2); },
         with(zem::dot, 3), 0, {2, 1}, {5, 25}, {}, 0},
        {"conjugated first", [](MathTest* t) { t->pushScalar(0, 1, true); t->pushScalar(0, 1, true); },
         with(zem::dot, 2), 0, {1, 1}, {1}, {0}, 0},
        {"complex vectors", [](MathTest* t) { t->push(1, 2, {1, 0}, {1, 1}); t->push(1, 2, {2, 1}); },
         with(zem::dot, 2), 0, {1, 1}, {2}, {-3}, 0},
        {"pages along the last",
         [](MathTest* t) { t->pushArray({2, 1, 2}, {1, 2, 3, 4}); t->pushArray({2, 1, 2}, {1, 1, 1, 1}); },
         with(zem::dot, 2), 0, {2, 1}, {4, 6}, {}, 0},
        {"dimension beyond", [](MathTest* t) { t->push(1, 2, {1, 2}); t->push(1, 2, {3, 4}); t->pushScalar(3); },
         with(zem::dot, 3), 0, {1, 2}, {3, 8}, {}, 0},
        {"shapes differ", [](MathTest* t) { t->push(2, 3, std::vector<double>(6, 1)); t->push(3, 2, std::vector<double>(6, 1)); },
         with(zem::dot, 2), zem::kErrIncompSize, {}, {}, {}, 0},
        {"dimension zero", [](MathTest* t) { t->push(1, 2, {1, 2}); t->push(1, 2, {3, 4}); t->pushScalar(0); },
         with(zem::dot, 3), zem::kErrBadDim, {}, {}, {}, 0},
        {"fractional dimension", [](MathTest* t) { t->push(1, 2, {1, 2}); t->push(1, 2, {3, 4}); t->pushScalar(1.5); },
         with(zem::dot, 3), zem::kErrWrongType47, {}, {}, {}, 0},
        {"single refused", [](MathTest* t) { t->pushSingle({1, 2}, {1, 2}); t->push(1, 2, {3, 4}); },
         with(zem::dot, 2), zem::kErrWrongType47, {}, {}, {}, 0},
    });
}

}  // namespace

namespace {

class StructTransposeTest : public TransposeTest {};

TEST_F(StructTransposeTest, StructureArraysKeepTheirFields) {
    int64_t a = 0, b = 0;
    // Fields are addressed by interned name, so both identifiers are needed before the structures
    // are built.
    ASSERT_EQ(zem::internName(ctx, "a", -1, 32, &a), 0);
    ASSERT_EQ(zem::internName(ctx, "b", -1, 32, &b), 0);
    // Three structures {a: k, b: 10 k} stacked into a 3-by-1 structure array.
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
        // The value is pushed on top of the structure first, then appendNamedElement stores it
        // there under the given name.
        ASSERT_EQ(zem::pushRealScalar(ctx, k), 0);
        ASSERT_EQ(zem::appendNamedElement(ctx, a), 0);
        ASSERT_EQ(zem::pushRealScalar(ctx, 10 * k), 0);
        ASSERT_EQ(zem::appendNamedElement(ctx, b), 0);
    }
    ASSERT_EQ(zem::packList(ctx, 3, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    // Fixes the starting shape, so that the 1-by-3 expected below can only come from the
    // transposition.
    ASSERT_EQ(dimsOfTop(), (std::vector<int64_t>{3, 1}));
    ASSERT_EQ(zem::transpose(ctx), 0);
    EXPECT_EQ(results(), 1);
    EXPECT_EQ(dimsOfTop(), (std::vector<int64_t>{1, 3}));
    EXPECT_TRUE(zem::isStruct(ctx, 0));
    for (int k = 1; k <= 3; ++k) {
        // Pushes field b of element k, counted from 1, and the pop at the end of the round brings
        // the array back to position 0. Since b holds 10 k and a holds k, mixing up the two fields
        // or the elements would show.
        ASSERT_EQ(zem::getStructArrayField(ctx, 0, k, b), 0);
        double x = 0;
        ASSERT_EQ(zem::getRealScalar(ctx, 0, &x), 0);
        EXPECT_EQ(x, 10 * k);
        zem::popValue(ctx);
    }
}

TEST_F(StructTransposeTest, StructureIsItsOwnTranspose) {
    int64_t a = 0;
    ASSERT_EQ(zem::internName(ctx, "a", -1, 32, &a), 0);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 5), 0);
    ASSERT_EQ(zem::appendNamedElement(ctx, a), 0);
    // Snapshot taken with the finished structure in place; a single structure, unlike an array of
    // them, has no shape to change, so the stacks must compare equal after the call.
    auto before = stacks();
    ASSERT_EQ(zem::transpose(ctx), 0);
    EXPECT_EQ(stacks(), before);
}

}  // namespace
