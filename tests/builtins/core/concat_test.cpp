// Concatenation of structures and real double matrices.

#include "builtins/core/concat.h"

#include <cstring>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using zem::Word;
using zem_test::EngineTest;

class ConcatTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(zem::internName(ctx, "x", -1, 32, &x), 0);
        ASSERT_EQ(zem::internName(ctx, "y", -1, 32, &y), 0);
    }
    void pushMatrix(int64_t rows, int64_t columns, std::vector<double> values) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &re, nullptr), 0);
        if (!values.empty()) std::memcpy(re, values.data(), values.size() * 8);
    }
    void pushStruct(std::vector<int64_t> names, std::vector<double> values) {
        ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(zem::pushRealScalar(ctx, values[i]), 0);
            ASSERT_EQ(zem::appendNamedElement(ctx, names[i]), 0);
        }
    }
    std::vector<Word> descriptor(int64_t depth) {
        const Word* d = zem::descriptorAt(ctx, depth);
        return {d[0], d[1], d[2]};
    }
    int64_t depthCount() const { return ctx->descriptorTop / 3; }
    int64_t x = 0, y = 0;
};

struct MatrixCase {
    const char* name;
    int64_t dimension;
    std::vector<std::vector<double>> shapes;  // {rows, columns, values...}
    int expectedCode;
    int64_t rows, columns;
    std::vector<double> expected;
};

TEST_F(ConcatTest, RealMatricesAlongEitherDimension) {
    const std::vector<MatrixCase> cases = {
        {"vertical", 1, {{2, 2, 1, 2, 3, 4}, {1, 2, 5, 6}}, 0, 3, 2, {1, 2, 3, 4, 5, 6}},
        {"horizontal", 2, {{2, 1, 1, 2}, {2, 2, 3, 4, 5, 6}}, 0, 2, 3, {1, 3, 4, 2, 5, 6}},
        {"three rows", 2, {{1, 1, 1}, {1, 2, 2, 3}, {1, 1, 4}}, 0, 1, 4, {1, 2, 3, 4}},
        {"empties left out", 2, {{0, 0}, {2, 1, 1, 2}, {0, 0}, {2, 1, 3, 4}}, 0, 2, 2,
         {1, 3, 2, 4}},
        {"empties vertical", 1, {{0, 0}, {1, 2, 1, 2}, {0, 0}}, 0, 1, 2, {1, 2}},
        {"all empty", 2, {{0, 0}, {0, 0}}, 0, 0, 0, {}},
        {"columns differ", 1, {{1, 2, 1, 2}, {1, 3, 1, 2, 3}}, zem::kErrIncompSize, 0, 0, {}},
        {"rows differ", 2, {{1, 2, 1, 2}, {2, 1, 1, 2}}, zem::kErrIncompSize, 0, 0, {}},
        {"third dimension", 3, {{1, 1, 1}, {1, 1, 2}}, zem::kErrWrongType, 0, 0, {}},
    };
    for (const MatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        ASSERT_EQ(zem::pushRealScalar(ctx, 99), 0);  // below the arguments
        for (const auto& s : c.shapes) {
            pushMatrix(int64_t(s[0]), int64_t(s[1]), std::vector<double>(s.begin() + 2, s.end()));
        }
        auto before = stacks();
        const int64_t n = int64_t(c.shapes.size());
        ASSERT_EQ(zem::horzcat(ctx, n, c.dimension), c.expectedCode);
        if (c.expectedCode != 0) {
            EXPECT_EQ(stacks(), before);
            continue;
        }
        EXPECT_EQ(depthCount(), 2);
        EXPECT_EQ(descriptor(0),
                  (std::vector<Word>{0, c.rows * c.columns, c.rows == 0 ? 0 : c.columns}));
        EXPECT_EQ(doubles(0), c.expected);
        EXPECT_EQ(doubles(1), (std::vector<double>{99}));
        EXPECT_EQ(ctx->dataTop, 1 + c.rows * c.columns);
    }
}

TEST_F(ConcatTest, StructuresMakeAStructureArray) {
    for (int64_t dimension : {1, 2}) {
        SCOPED_TRACE(dimension);
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        pushStruct({x, y}, {1, 2});
        pushStruct({x, y}, {3, 4});
        pushStruct({x, y}, {5, 6});
        const int64_t records = ctx->dataTop;
        std::vector<Word> fields(ctx->dataBase, ctx->dataBase + records);
        ASSERT_EQ(zem::horzcat(ctx, 3, dimension), 0);
        EXPECT_EQ(depthCount(), 1);
        EXPECT_EQ(descriptor(0),
                  (std::vector<Word>{zem::kFlagList, 11 + records, zem::kListStructArray}));
        const Word* p = zem::valueData(ctx, 0);
        const std::vector<Word> dimsRecord = {
            zem::kFlagTyped, 7, zem::kKindNumeric, 0, zem::kCodeInt64, 2, 1, 3,
            dimension == 1 ? 3 : 1, dimension == 1 ? 1 : 3, 2};
        EXPECT_EQ(std::vector<Word>(p, p + 11), dimsRecord);
        EXPECT_EQ(std::vector<Word>(p + 11, p + 11 + records), fields);
        ASSERT_EQ(zem::getStructArrayField(ctx, 0, 2, y), 0);
        double v = 0;
        ASSERT_EQ(zem::getRealScalar(ctx, 0, &v), 0);
        EXPECT_EQ(v, 4);
    }
}

TEST_F(ConcatTest, StructuresWithoutFieldsAndRefusals) {
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    ASSERT_EQ(zem::horzcat(ctx, 2, 1), 0);
    int64_t ndims = 0, count = 0, fields = -1;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getListDims(ctx, 0, 's', &ndims, &dims, &count, &fields, nullptr), 0);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(fields, 0);

    struct Refusal {
        const char* name;
        std::vector<int64_t> second;  // fields of the second structure
        int code;
    };
    for (const Refusal& r : std::vector<Refusal>{{"order", {y, x}, zem::kErrIncompSize},
                                                 {"fewer", {x}, zem::kErrIncompSize},
                                                 {"more", {x, y, x}, zem::kErrIncompSize},
                                                 {"other", {x, x}, zem::kErrIncompSize}}) {
        SCOPED_TRACE(r.name);
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        pushStruct({x, y}, {1, 2});
        pushStruct(r.second, std::vector<double>(r.second.size(), 0.0));
        auto before = stacks();
        EXPECT_EQ(zem::horzcat(ctx, 2, 1), r.code);
        EXPECT_EQ(stacks(), before);
    }

    // A structure with a matrix, a complex matrix, a list: not yet.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushStruct({x}, {1});
    pushMatrix(1, 1, {2});
    auto before = stacks();
    EXPECT_EQ(zem::horzcat(ctx, 2, 1), zem::kErrWrongType);
    EXPECT_EQ(stacks(), before);
    ASSERT_EQ(zem::pushComplexScalar(ctx, 1, 2), 0);
    EXPECT_EQ(zem::horzcat(ctx, 2, 2), zem::kErrWrongType);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::horzcat(ctx, 2, 2), zem::kErrWrongType);
}

TEST_F(ConcatTest, StructureArrayNeedsRoomForItsDims) {
    pushStruct({x}, {1});
    pushStruct({x}, {2});
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewMatrix(ctx, 1, zem::freeDataWords(ctx) - 11, &re, nullptr), 0);
    zem::rollValues(ctx, 3, 2);
    auto before = stacks();
    EXPECT_EQ(zem::horzcat(ctx, 2, 1), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ConcatTest, CountsOfNoneAndOne) {
    ASSERT_EQ(zem::horzcat(ctx, 0, 2), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));
    pushStruct({x}, {1});
    auto before = stacks();
    ASSERT_EQ(zem::horzcat(ctx, 1, 1), 0);
    EXPECT_EQ(stacks(), before);
    EXPECT_EQ(zem::horzcat(ctx, 2, 0), zem::kErrBadDim);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ConcatTest, NegativeDimensionIsReadFromTheDeepestValue) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 2), 0);
    pushMatrix(1, 1, {1});
    pushMatrix(1, 2, {2, 3});
    ASSERT_EQ(zem::horzcat(ctx, 3, -1), 0);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 3, 3}));
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3}));

    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(zem::horzcat(ctx, 1, -1), 0);  // nothing to concatenate
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));
    EXPECT_EQ(depthCount(), 2);

    ASSERT_EQ(zem::pushRealScalar(ctx, 2.5), 0);
    pushMatrix(1, 1, {1});
    auto before = stacks();
    EXPECT_EQ(zem::horzcat(ctx, 2, -1), zem::kErrNonIntArg);
    EXPECT_EQ(stacks(), before);
}

}  // namespace
