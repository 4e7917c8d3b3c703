// The dense-matrix reader of the numerical builtins and the data-stack
// scratch its working copies live in.

#include <gtest/gtest.h>

#include "tests/engine/engine_fixture.h"
#include "numerics/dense_matrix.h"

namespace {

using zem_test::EngineTest;

// The free area lies between dataTop and dataCapacity and is used from both sides: pushed values
// grow up from dataTop, while scratch vectors are lent words from the far end as long as a
// ScratchScope lives. The tests tell lent memory from heap memory by its address and follow the
// loans with lentWords.
class DenseMatrixTest : public EngineTest {};

// The range is half open and read at the time of the call, so a push that raises dataTop changes
// the answer for the same pointer.
bool inFreeArea(zem::EngineContext* ctx, const void* p) {
    const zem::Word* w = static_cast<const zem::Word*>(p);
    return w >= ctx->dataBase + ctx->dataTop && w < ctx->dataBase + ctx->dataCapacity;
}

TEST_F(DenseMatrixTest, ScratchComesFromTheEndOfTheFreeAreaLastInFirstOut) {
    zem::ScratchScope scope(ctx);
    const int64_t before = scope.lentWords();
    {
        zem::ScratchVector<double> a(100, 1.0);
        EXPECT_TRUE(inFreeArea(ctx, a.data()));
        // The first loan ends exactly at the capacity. A double takes one word, so 100 elements
        // lend 100 words, and b's ten then end where a begins.
        EXPECT_EQ(a.data() + 100, reinterpret_cast<double*>(ctx->dataBase + ctx->dataCapacity));
        EXPECT_EQ(scope.lentWords(), before + 100);
        {
            zem::ScratchVector<double> b(10, 2.0);
            EXPECT_EQ(b.data() + 10, a.data());
        }
        // b's words came back at once.
        EXPECT_EQ(scope.lentWords(), before + 100);
    }
    EXPECT_EQ(scope.lentWords(), before);
}

TEST_F(DenseMatrixTest, TooLargeForTheFreeAreaFallsBackToTheHeap) {
    zem::ScratchScope scope(ctx);
    // Ten words more than are free, so the request cannot be lent even in part, and lentWords
    // stays 0.
    const int64_t words = zem::freeDataWords(ctx) + 10;
    zem::ScratchVector<double> big(static_cast<size_t>(words), 0.0);
    EXPECT_FALSE(inFreeArea(ctx, big.data()));
    EXPECT_EQ(scope.lentWords(), 0);
}

TEST_F(DenseMatrixTest, WithoutAScopeVectorsUseTheHeap) {
    zem::ScratchVector<double> v(8, 0.0);
    EXPECT_FALSE(inFreeArea(ctx, v.data()));
}

TEST_F(DenseMatrixTest, PushesStayBelowTheScratch) {
    zem::ScratchScope scope(ctx);
    // Lend all but a little of the free area.
    const int64_t free = zem::freeDataWords(ctx);
    // Leaves 300 words. The 20 by 20 matrix needs 400 for its elements and is refused, while the 2
    // by 2 one needs 4 and still fits after that refusal. A push that took the lent words for free
    // would write over hold.
    zem::ScratchVector<double> hold(static_cast<size_t>(free - 300), 0.0);
    ASSERT_TRUE(inFreeArea(ctx, hold.data()));
    zem::DenseMatrix m;
    m.init(20, 20, false);  // itself on the heap: no room left in the scratch
    EXPECT_EQ(zem::pushDenseMatrix(ctx, m), zem::kErrDataOverflow);
    zem::DenseMatrix small;
    small.init(2, 2, false);
    EXPECT_EQ(zem::pushDenseMatrix(ctx, small), 0);
}

TEST_F(DenseMatrixTest, ReadsPlainDoubleMatricesOnly) {
    zem::ScratchScope scope(ctx);
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(zem::pushNewMatrix(ctx, 2, 3, &re, &im), 0);
    for (int k = 0; k < 6; ++k) {
        re[k] = k;
        im[k] = -k;
    }
    zem::DenseMatrix m;
    ASSERT_EQ(zem::readDenseMatrix(ctx, 0, &m, zem::kErrWrongType47), 0);
    EXPECT_EQ(m.m, 2);
    EXPECT_EQ(m.n, 3);
    EXPECT_TRUE(m.cx);
    // Elements are stored column by column with indices from 0, so row 1, column 2 of two rows is
    // element 1 + 2 * 2 = 5.
    EXPECT_EQ(m.rv(1, 2), 5.0);
    EXPECT_EQ(m.i(1, 2), -5.0);
    ASSERT_EQ(zem::pushCString(ctx, 2, "ab"), 0);
    // The refusal returns the code passed in, so each caller chooses its own error; the empty list
    // below is tried with another one.
    EXPECT_EQ(zem::readDenseMatrix(ctx, 0, &m, zem::kErrWrongType47), zem::kErrWrongType47);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::readDenseMatrix(ctx, 0, &m, zem::kErrWrongType), zem::kErrWrongType);
}

TEST_F(DenseMatrixTest, EmptyResultsKeepTheirShape) {
    zem::ScratchScope scope(ctx);
    zem::DenseMatrix m;
    // No elements, yet the 3 rows must survive: the dimensions read back as 3 and 0.
    m.init(3, 0, false);
    ASSERT_EQ(zem::pushDenseMatrix(ctx, m), 0);
    int64_t nd = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    ASSERT_EQ(zem::getDims(ctx, 0, &nd, &dims, &count), 0);
    ASSERT_EQ(nd, 2);
    EXPECT_EQ(dims[0], 3);
    EXPECT_EQ(dims[1], 0);
}

}  // namespace
