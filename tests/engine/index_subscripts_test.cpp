// The pure subscript helpers: dimension splitting, normalisation with
// growth, storage-order remapping and element offsets of containers.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/subscripts.h"
#include "tests/engine/interp_support.h"

using namespace zem;

namespace {

class SubscriptsTest : public zem_test::InterpTest {
protected:
    void pushIndex(const std::vector<int64_t>& v, bool column = false) {
        const int64_t dims[2] = {column ? int64_t(v.size()) : 1, column ? 1 : int64_t(v.size())};
        void* data = nullptr;
        ASSERT_EQ(pushIntegerArray(ctx, 2, dims, 8, 0, &data), 0);
        for (size_t i = 0; i < v.size(); ++i) static_cast<int64_t*>(data)[i] = v[i];
    }
};

TEST_F(SubscriptsTest, SplitDimension) {
    const int64_t dims[3] = {2, 3, 4};
    struct Case {
        int64_t dimension, resolved, before, along, after;
    } cases[] = {
        {0, 0, 3, 2, 4},   // rows: the columns vary faster
        {1, 1, 1, 3, 8},   // columns: nothing varies faster
        {2, 2, 6, 4, 1},   // pages
        {-1, 0, 3, 2, 4},  // the first extent above 1
        {5, 5, 24, 1, 1},  // beyond the dims
        // Far beyond: answered at once (no step per dimension number).
        {int64_t(1) << 62, int64_t(1) << 62, 24, 1, 1},
        {INT64_MAX, INT64_MAX, 24, 1, 1},
    };
    for (const Case& c : cases) {
        int64_t q = c.dimension;
        DimensionSplit s{};
        splitDimension(3, dims, &q, &s);
        EXPECT_EQ(q, c.resolved);
        EXPECT_EQ(s.before, c.before) << c.dimension;
        EXPECT_EQ(s.along, c.along) << c.dimension;
        EXPECT_EQ(s.after, c.after) << c.dimension;
    }
}

TEST_F(SubscriptsTest, GrowthOutputsOfOneIndex) {
    struct Case {
        std::vector<int64_t> target;
        std::vector<int64_t> index;
        int code;
        std::vector<int64_t> newDims;
    } cases[] = {
        {{1, 3}, {7}, 0, {1, 7}},
        {{3, 1}, {7}, 0, {7, 1}},
        {{2, 2}, {7}, kErrIndexOutOfRange, {}},
        {{1, 3}, {7, 5}, 0, {1, 7}},
        {{0, 0}, {3}, 0, {1, 3}},
        {{1, 1}, {2}, 0, {1, 2}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(pushRealScalar(ctx, 1), 0);  // the right-hand side
        ASSERT_EQ(pushRealScalar(ctx, 0), 0);  // the target's place
        pushIndex(c.index);
        IndexSet set;
        const int rc = normalizeIndices(ctx, 2, c.target.data(), 2, nullptr, 1, 0, 0, 1, &set);
        EXPECT_EQ(rc, c.code);
        if (rc == 0) {
            EXPECT_EQ(std::vector<int64_t>(set.newDims, set.newDims + set.newNdims), c.newDims);
            EXPECT_EQ(set.grows, 1);
            EXPECT_EQ(set.total, int64_t(c.index.size()));
        }
        dropValues(ctx, 0, 3);
    }
}

TEST_F(SubscriptsTest, DeduplicationSortsTheIndices) {
    ASSERT_EQ(pushRealScalar(ctx, 0), 0);
    pushIndex({3, 1, 3, 2, 1});
    const int64_t dims[2] = {1, 4};
    IndexSet set;
    ASSERT_EQ(normalizeIndices(ctx, 2, dims, 0, nullptr, 1, 0, 1, 0, &set), 0);
    EXPECT_EQ(set.total, 3);
    EXPECT_EQ(std::vector<int64_t>(set.pos[0].list, set.pos[0].list + set.pos[0].count),
              (std::vector<int64_t>{1, 2, 3}));
    dropValues(ctx, 0, 2);
}

TEST_F(SubscriptsTest, StorageOffsetsKeepTheirSubscripts) {
    // Element (2, 3) of a 2-by-3 array (offset 5) in a 4-by-5 array: 2 * 5 + ... = 7 + 5 = 12.
    const int64_t oldDims[2] = {2, 3};
    const int64_t newDims[2] = {4, 5};
    EXPECT_EQ(remapStorageOffset(5, 2, oldDims, 2, newDims), 1 * 5 + 2);
    EXPECT_EQ(remapStorageOffset(0, 2, oldDims, 2, newDims), 0);
    const int64_t pages[3] = {2, 3, 2};
    EXPECT_EQ(remapStorageOffset(4, 2, oldDims, 3, pages), 4);
}

TEST_F(SubscriptsTest, ElementOffsetsAndGathering) {
    // A 2-by-2 cell array: a 2-by-2 int64 offsets array.
    for (int i = 1; i <= 4; ++i) ASSERT_EQ(pushRealScalar(ctx, i), 0);
    ASSERT_EQ(packList(ctx, 4, 0, nullptr, 0), 0);
    const int64_t dims[2] = {2, 2};
    ASSERT_EQ(reshapeTopList(ctx, 2, dims), 0);
    ASSERT_EQ(pushListElementOffsets(ctx, 0, 0), 0);
    ArrayView v;
    ASSERT_TRUE(arrayViewAt(ctx, 0, &v));
    EXPECT_EQ(v.ndims, 2);
    EXPECT_EQ(v.dims[0], 2);
    EXPECT_EQ(v.dims[1], 2);
    EXPECT_EQ(v.elemKind, 8);
    dropValues(ctx, 0, 2);
    // A list of three: 1-by-3; gathering with a 2-by-1 offsets array gives
    // a 2-by-1 cell array of the elements chosen.
    for (int i = 1; i <= 3; ++i) ASSERT_EQ(pushRealScalar(ctx, 10 * i), 0);
    ASSERT_EQ(packList(ctx, 3, 0, nullptr, 0), 0);
    ASSERT_EQ(pushListElementOffsets(ctx, 0, 0), 0);
    ASSERT_TRUE(arrayViewAt(ctx, 0, &v));
    EXPECT_EQ(v.dims[0], 1);
    EXPECT_EQ(v.dims[1], 3);
    int64_t offsets[3];
    std::memcpy(offsets, v.real, sizeof offsets);
    popValue(ctx);
    pushIndex({offsets[2], offsets[0]}, true);
    ASSERT_EQ(gatherListElements(ctx, 1), 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[2], kListCell);
    int64_t ndims = 0, count = 0;
    const int64_t* cd = nullptr;
    ASSERT_EQ(getCellDims(ctx, 0, &ndims, &cd, &count, nullptr), 0);
    EXPECT_EQ(cd[0], 2);
    EXPECT_EQ(cd[1], 1);
    ASSERT_EQ(getListItem(ctx, 0, 1), 0);
    EXPECT_EQ(topScalar(), 30);
    dropValues(ctx, 0, 4);
    // An empty offsets array from a structure array: an empty structure.
    ASSERT_EQ(pushEmptyStruct(ctx), 0);
    ASSERT_EQ(pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(appendNamedElement(ctx, intern("f")), 0);
    ASSERT_EQ(duplicateValues(ctx, 0, 1), 0);
    ASSERT_EQ(packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(listToStructArray(ctx), 0);
    const int64_t none[2] = {0, 0};
    void* data = nullptr;
    ASSERT_EQ(pushIntegerArray(ctx, 2, none, 8, 0, &data), 0);
    ASSERT_EQ(gatherListElements(ctx, 1), 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[0], kFlagList);
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 0);
    EXPECT_EQ(descriptorAt(ctx, 0)[2], kListStruct);
    dropValues(ctx, 0, 3);
}

}  // namespace
