// Lists, structures, cell arrays, structure arrays and objects on the stack.

#include <cstring>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using zem::Word;
using zem_test::EngineTest;

// Fixture for the tests of list-like values on the engine's two stacks: three-word descriptors on
// one, their data words on the other, with depth 0 naming the top value. SetUp interns the names
// the tests use as field ids, the push helpers build operands, and descriptor() and data() copy
// raw words out so a test can check the exact layout. A list's data is a run of records, each a
// four-word header (the three descriptor words, then a name id) followed by its data. Tests of
// refused calls compare stacks() before and after to show that nothing moved.
class ListTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(zem::internName(ctx, "a", -1, 32, &a), 0);
        ASSERT_EQ(zem::internName(ctx, "b", -1, 32, &b), 0);
        ASSERT_EQ(zem::internName(ctx, "c", -1, 32, &c), 0);
    }
    // The row is filled through the pointer that pushNewMatrix hands back. A failed ASSERT in this
    // or another helper ends only the helper, not the test that called it.
    void pushRow(std::vector<double> values) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, 1, int64_t(values.size()), &re, nullptr), 0);
        // An empty vector may have a null data(), which must not be given to memcpy.
        if (!values.empty()) std::memcpy(re, values.data(), values.size() * 8);
    }
    // Pushes a structure with fields named by ids holding the scalars given.
    void pushStruct(std::vector<int64_t> names, std::vector<double> values) {
        ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
        // Each scalar goes on top of the structure and is then folded into it, so one value
        // remains at the end. The loop runs over names, so values must be at least as long.
        for (size_t i = 0; i < names.size(); ++i) {
            ASSERT_EQ(zem::pushRealScalar(ctx, values[i]), 0);
            ASSERT_EQ(zem::appendNamedElement(ctx, names[i]), 0);
        }
    }
    // Returns a copy, so it can be compared after later calls have moved or changed the stack.
    std::vector<Word> descriptor(int64_t depth) {
        const Word* d = zem::descriptorAt(ctx, depth);
        return {d[0], d[1], d[2]};
    }
    // The second descriptor word is the length in words, which bounds the copy.
    std::vector<Word> data(int64_t depth) {
        const Word* p = zem::valueData(ctx, depth);
        return std::vector<Word>(p, p + zem::descriptorAt(ctx, depth)[1]);
    }
    // EXPECT is used because ASSERT needs a function returning void. If the read fails, the test
    // is marked failed and goes on with the value of x.
    double scalar(int64_t depth) {
        double x = 0;
        EXPECT_EQ(zem::getRealScalar(ctx, depth, &x), 0);
        return x;
    }
    // Copies the eight bytes of the double unchanged, so expected data can be written as words and
    // compared exactly.
    static Word bits(double x) {
        Word w;
        std::memcpy(&w, &x, 8);
        return w;
    }
    // descriptorTop counts words, and a value takes three: a top of 6 means two values.
    int64_t depthCount() const { return ctx->descriptorTop / 3; }
    // Pushes one filler row that takes up the free data room except for the given number of words.
    // It also uses a descriptor and sits on top, so callers often have to roll it out of the way.
    void fillDataLeaving(int64_t words) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, 1, zem::freeDataWords(ctx) - words, &re, nullptr), 0);
        ASSERT_EQ(zem::freeDataWords(ctx), words);
    }
    void fillDescriptors() {
        while (zem::descriptorRoom(ctx, 1)) ASSERT_EQ(zem::pushVoid(ctx), 0);
    }
    // The data words of all the values must add up to dataTop. A wrong length in a descriptor, or
    // words left behind by an operation, breaks the sum.
    void expectConsistent() {
        EXPECT_EQ(zem::dataWordsOfTop(ctx, depthCount()), ctx->dataTop);
    }
    int64_t a = 0, b = 0, c = 0;
};

// ---------------------------------------------------------------------------
// packList and appends

TEST_F(ListTest, PackListOfNothing) {
    // The arguments are the number of values, whether to append to the list below, then a name and
    // its length. With no values a new empty list is pushed.
    ASSERT_EQ(zem::packList(ctx, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 0, zem::kListPlain}));
    // Giving a name is enough to make the result a structure, even with no elements.
    ASSERT_EQ(zem::packList(ctx, 0, 0, "f", 1), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 0, zem::kListStruct}));
    // Appending nothing leaves the two lists as they were, so the depth stays at 2.
    ASSERT_EQ(zem::packList(ctx, 0, 1, nullptr, 0), 0);
    EXPECT_EQ(depthCount(), 2);
    EXPECT_EQ(ctx->dataTop, 0);
}

TEST_F(ListTest, PackListBuildsRecordsInOrder) {
    pushRow({1, 2, 3});
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 9), 0);
    ASSERT_EQ(zem::packList(ctx, 3, 0, nullptr, 0), 0);
    EXPECT_EQ(depthCount(), 1);
    // The three values hold 3, 0 and 1 data words, and each gains a four-word header: 4 + 12 = 16.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 3 + 0 + 1 + 12, zem::kListPlain}));
    const std::vector<Word> expected = {
        0, 3, 3, 0, bits(1), bits(2), bits(3),  // [1 2 3]
        0, 0, 0, 0,                             // []
        0, 1, 1, 0, bits(9),                    // 9
    };
    EXPECT_EQ(data(0), expected);
    expectConsistent();

    // A name makes a structure whose records all carry it.
    ASSERT_EQ(zem::pushRealScalar(ctx, 5), 0);
    // Only the top value is packed, so the first list stays beneath the new structure.
    ASSERT_EQ(zem::packList(ctx, 1, 0, "field", -1), 0);
    int64_t field = zem::findName(ctx, "field", -1);
    ASSERT_NE(field, 0);
    EXPECT_EQ(data(0), (std::vector<Word>{0, 1, 1, field, bits(5)}));
    EXPECT_EQ(descriptor(0)[2], zem::kListStruct);
}

TEST_F(ListTest, PackListAppendsToTheListBelow) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(zem::packList(ctx, 1, 0, nullptr, 0), 0);
    pushRow({2, 3});
    ASSERT_EQ(zem::pushRealScalar(ctx, 4), 0);
    // The append flag is set, so the two values join the one-element list under them and no new
    // list is made. The later appendToList brings the count to 4.
    ASSERT_EQ(zem::packList(ctx, 2, 1, nullptr, 0), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 5), 0);
    ASSERT_EQ(zem::appendToList(ctx), 0);
    EXPECT_EQ(depthCount(), 1);
    int64_t count = 0;
    Word* first = nullptr;
    ASSERT_EQ(zem::getListItems(ctx, 0, &count, &first), 0);
    EXPECT_EQ(count, 4);
    // A plain list has no dims record, so its first element record starts at its first data word.
    EXPECT_EQ(first, zem::valueData(ctx, 0));
    // The element is pushed as a copy, which puts the list at depth 1 for the next lookup.
    // Elements are numbered from 1.
    ASSERT_EQ(zem::getListItem(ctx, 0, 2), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{2, 3}));
    ASSERT_EQ(zem::getListItem(ctx, 1, 4), 0);
    EXPECT_EQ(scalar(0), 5);
    expectConsistent();
}

TEST_F(ListTest, AppendsDiscardTheValuesWhenNoListIsBelow) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    const int64_t dataTop = ctx->dataTop;
    pushRow({2, 3});
    ASSERT_EQ(zem::pushRealScalar(ctx, 4), 0);
    // The value under the two operands is a scalar, not a list. This error drops the operands,
    // unlike the errors in the next test, which leave the stacks untouched.
    EXPECT_EQ(zem::packList(ctx, 2, 1, nullptr, 0), zem::kErrBadArg);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(ctx->dataTop, dataTop);
    ASSERT_EQ(zem::pushRealScalar(ctx, 4), 0);
    EXPECT_EQ(zem::appendNamedElement(ctx, a), zem::kErrBadArg);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_EQ(ctx->dataTop, dataTop);
}

TEST_F(ListTest, PackListFailuresLeaveTheStacks) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 2), 0);
    auto before = stacks();
    // An empty name is an error, while a null name, as in the packs below, asks for a plain list.
    EXPECT_EQ(zem::packList(ctx, 2, 0, "", 0), zem::kErrNullName);
    EXPECT_EQ(stacks(), before);
    const char* longName = "abcdefghijklmnopqrstuvwxyz0123456";  // 33 bytes
    EXPECT_EQ(zem::packList(ctx, 2, 0, longName, -1), zem::kErrNameTooLong);
    EXPECT_EQ(stacks(), before);

    // 8 more words are needed: with exactly 8 free the pack fails.
    fillDataLeaving(8);
    zem::rollValues(ctx, 3, 2);  // the filler goes under the two values
    before = stacks();
    EXPECT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    // Removes the filler at depth 2, below the two scalars, so the free room can be set again.
    zem::dropValues(ctx, 2, 1);
    // Nine free words are enough for the two headers of four and leave one over. Together with the
    // failure at eight, this shows that the pack wants one word more than it uses.
    fillDataLeaving(9);
    zem::rollValues(ctx, 3, 2);
    EXPECT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(zem::freeDataWords(ctx), 1);
}

TEST_F(ListTest, AppendNamedElementBuildsAStructure) {
    pushStruct({a, b}, {1, 2});
    EXPECT_TRUE(zem::isStruct(ctx, 0));
    // Each field is a five-word record: a header ending in the name id, then the scalar.
    EXPECT_EQ(data(0), (std::vector<Word>{0, 1, 1, a, bits(1), 0, 1, 1, b, bits(2)}));
    ASSERT_EQ(zem::getStructField(ctx, 0, b), 0);
    EXPECT_EQ(scalar(0), 2);
    zem::popValue(ctx);
    int64_t id = 0;
    // Field positions count from 1, so with two fields both 0 and 3 are out of range.
    ASSERT_EQ(zem::getFieldNameId(ctx, 0, 2, &id), 0);
    EXPECT_EQ(id, b);
    EXPECT_EQ(zem::getFieldNameId(ctx, 0, 3, &id), zem::kErrIndexOutOfRange);
    EXPECT_EQ(zem::getFieldNameId(ctx, 0, 0, &id), zem::kErrIndexOutOfRange);

    fillDataLeaving(4);  // 4 words of record header need 5 free
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);  // uses one: 3 left
    auto before = stacks();
    // The value below the scalar is the filler row, not the structure. Getting the overflow error
    // with unchanged stacks shows that room is checked before the kind of that value; the other
    // order would give kErrBadArg and drop the scalar.
    EXPECT_EQ(zem::appendNamedElement(ctx, c), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// Cell arrays

struct CellCase {
    // The dims as passed to pushCellArray, before it adjusts them.
    std::vector<int64_t> dims;
    // The dims expected in the stored record, at least two of them.
    std::vector<int64_t> expectedDims;
    int64_t cells;
};

TEST_F(ListTest, PushCellArrayShapes) {
    // One dim n means n by n, and no dims mean 0 by 0. Ones at the end are dropped down to two
    // dims, so {2, 3, 1, 1} becomes {2, 3}. A zero or negative dim turns them all to zero but
    // keeps their number, so {2, 0, 3} becomes {0, 0, 0}.
    const std::vector<CellCase> cases = {
        {{3}, {3, 3}, 9},
        {{2, 0}, {0, 0}, 0},
        {{}, {0, 0}, 0},
        {{2, 3, 1, 1}, {2, 3}, 6},
        {{2, 1, 2}, {2, 1, 2}, 4},
        {{0}, {0, 0}, 0},
        {{-1, 3}, {0, 0}, 0},
        {{2, 0, 3}, {0, 0, 0}, 0},
        {{1, 1}, {1, 1}, 1},
    };
    for (const CellCase& k : cases) {
        SCOPED_TRACE(testing::Message() << "dims " << k.dims.size());
        // Resetting both tops empties the stacks, so each case starts from the same state.
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        ASSERT_EQ(zem::pushCellArray(ctx, int64_t(k.dims.size()), k.dims.data()), 0);
        const int64_t m = int64_t(k.expectedDims.size());
        // The dims record takes 8 + m words and an empty cell is a bare four-word header. For {3}
        // that gives 8 + 2 + 4 * 9 = 46.
        EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 8 + m + 4 * k.cells,
                                                    zem::kListCell}));
        // The dims record comes first: a four-word header for a typed value of 4 + m words, then
        // four words describing an int64 column of m entries. The dims themselves follow.
        std::vector<Word> expected = {zem::kFlagTyped, 4 + m, zem::kKindNumeric, 0,
                                      zem::kCodeInt64, 2, 1, m};
        expected.insert(expected.end(), k.expectedDims.begin(), k.expectedDims.end());
        for (int64_t i = 0; i < k.cells; ++i) expected.insert(expected.end(), {0, 0, 0, 0});
        EXPECT_EQ(data(0), expected);
        int64_t ndims = 0, count = 0;
        const int64_t* dims = nullptr;
        Word* firstCell = nullptr;
        ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, &firstCell), 0);
        EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), k.expectedDims);
        EXPECT_EQ(count, k.cells);
        EXPECT_EQ(firstCell, zem::valueData(ctx, 0) + 8 + m);
    }
    // Null dims are accepted even with a count of 2. The length of 10 is that of a 0 by 0 cell
    // array: 8 + 2 and no cells.
    EXPECT_EQ(zem::pushCellArray(ctx, 2, nullptr), 0);
    EXPECT_EQ(descriptor(0)[1], 10);
}

TEST_F(ListTest, PushCellArrayRefusesWhatDoesNotFit) {
    // The product is 2^80, which wraps to 0 in 64 bits. Without an overflow check the call would
    // appear to need no cells at all.
    const int64_t huge[2] = {int64_t(1) << 40, int64_t(1) << 40};
    auto before = stacks();
    EXPECT_EQ(zem::pushCellArray(ctx, 2, huge), zem::kErrDataOverflow);
    // A single dim is squared, and 2^32 squared is 2^64, which also wraps to 0.
    const int64_t square[1] = {int64_t(1) << 32};
    EXPECT_EQ(zem::pushCellArray(ctx, 1, square), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    // The 14 words are 8 + 2 for the dims record and 4 for one empty cell. An exact fit is
    // refused, as it is for packList.
    fillDataLeaving(14);  // a 1-by-1 cell array takes 14 words
    before = stacks();
    const int64_t one[2] = {1, 1};
    EXPECT_EQ(zem::pushCellArray(ctx, 2, one), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    // Dropping the filler gives the data room back, so that only the lack of a descriptor can make
    // the next call fail.
    zem::popValue(ctx);
    fillDescriptors();
    before = stacks();
    EXPECT_EQ(zem::pushCellArray(ctx, 2, one), zem::kErrStackOverflow);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ListTest, GetCellDimsOfAList) {
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    // count starts at -1 so that the 0 expected below must have been written by the call.
    int64_t ndims = 0, count = -1;
    const int64_t* dims = nullptr;
    // A plain list stores no dims, yet it reports some: 0 by 0 when empty and 1 by n otherwise.
    // The pointer to the first cell may be null.
    ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, nullptr), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 0);
    EXPECT_EQ(dims[1], 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    Word* first = nullptr;
    ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, &first), 0);
    EXPECT_EQ(dims[0], 1);
    EXPECT_EQ(dims[1], 2);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(first, zem::valueData(ctx, 0));
    pushStruct({a}, {1});
    // A structure is refused here, although its data is made of the same kind of records.
    EXPECT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, &first), zem::kErrWrongType);
}

// ---------------------------------------------------------------------------
// Reshape of list-like values

TEST_F(ListTest, ReshapeTopListBetweenListsAndCellArrays) {
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(zem::pushRealScalar(ctx, i), 0);
    ASSERT_EQ(zem::packList(ctx, 6, 0, nullptr, 0), 0);
    const std::vector<Word> listData = data(0);
    auto asList = stacks();

    // 4 * 2 is 8, but the list has 6 elements, so the reshape is refused before anything changes.
    const int64_t bad[2] = {4, 2};
    EXPECT_EQ(zem::reshapeTopList(ctx, 2, bad), zem::kErrBadSize);
    EXPECT_EQ(stacks(), asList);

    const int64_t dims23[2] = {2, 3};
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims23), 0);
    // The dims record of 8 + 2 words goes in front of the six five-word records.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 10 + 30, zem::kListCell}));
    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, nullptr), 0);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(count, 6);
    // Element numbers skip the dims record, so 6 is still the last scalar.
    ASSERT_EQ(zem::getListItem(ctx, 0, 6), 0);
    EXPECT_EQ(scalar(0), 6);
    zem::popValue(ctx);

    const int64_t dims321[3] = {3, 2, 1};  // three dims: the dims record grows
    ASSERT_EQ(zem::reshapeTopList(ctx, 3, dims321), 0);
    ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, nullptr), 0);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{3, 2, 1}));
    // A single dim here means a column, 6 by 1, whereas pushCellArray takes a single dim as the
    // side of a square.
    const int64_t column[1] = {6};
    ASSERT_EQ(zem::reshapeTopList(ctx, 1, column), 0);
    ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, &count, nullptr), 0);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{6, 1}));

    // Without dims a cell array becomes a list again, word for word.
    ASSERT_EQ(zem::reshapeTopList(ctx, 0, nullptr), 0);
    EXPECT_EQ(stacks(), asList);
    // A plain list reshaped without dims is left as it is.
    ASSERT_EQ(zem::reshapeTopList(ctx, 0, nullptr), 0);
    EXPECT_EQ(stacks(), asList);
}

TEST_F(ListTest, ReshapeTopListOfStructures) {
    pushStruct({a, b}, {1, 2});
    auto before = stacks();
    ASSERT_EQ(zem::reshapeTopList(ctx, 0, nullptr), 0);
    EXPECT_EQ(stacks(), before);
    const int64_t two[2] = {1, 2};
    // A structure counts as one element however many fields it has, so two fields do not satisfy 1
    // by 2.
    EXPECT_EQ(zem::reshapeTopList(ctx, 2, two), zem::kErrBadSize);
    const int64_t one[2] = {1, 1};
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, one), 0);
    EXPECT_EQ(descriptor(0)[2], zem::kListStructArray);
    // Compared with a cell array's dims record, this one has a third entry after the dims: the
    // number of fields, here 2. That makes 4 + 3 = 7 data words, 11 with the header.
    const std::vector<Word> dimsRecord = {zem::kFlagTyped, 7, zem::kKindNumeric, 0,
                                          zem::kCodeInt64, 2, 1, 3, 1, 1, 2};
    std::vector<Word> d = data(0);
    EXPECT_EQ(std::vector<Word>(d.begin(), d.begin() + 11), dimsRecord);
    ASSERT_EQ(zem::getStructArrayField(ctx, 0, 1, b), 0);
    EXPECT_EQ(scalar(0), 2);
}

TEST_F(ListTest, ReshapeTopListRefusals) {
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    // The list is empty and these dims are all zero, so the sizes agree and only the number of
    // dims can cause the refusal.
    const int64_t many[17] = {};
    EXPECT_EQ(zem::reshapeTopList(ctx, 17, many), zem::kErrOutOfRangeArg);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::reshapeTopList(ctx, 0, nullptr), zem::kErrWrongType);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    // The kind word is overwritten in place, which gives a value of another kind without building
    // one.
    zem::descriptorAt(ctx, 0)[2] = zem::kListSequence;
    EXPECT_EQ(zem::reshapeTopList(ctx, 0, nullptr), zem::kErrWrongType);
    zem::descriptorAt(ctx, 0)[2] = -5;  // an object
    EXPECT_EQ(zem::reshapeTopList(ctx, 0, nullptr), zem::kErrWrongType);
    // An empty list with zero dims.
    zem::descriptorAt(ctx, 0)[2] = zem::kListPlain;
    // Zero elements match the empty list. The stored dims become 0 by 0, so the 4 is not kept.
    const int64_t empty[2] = {0, 4};
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, empty), 0);
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getCellDims(ctx, 0, &ndims, &dims, nullptr, nullptr), 0);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{0, 0}));
}

// ---------------------------------------------------------------------------
// Structure arrays from lists

TEST_F(ListTest, ListToStructArrayOfTwoStructures) {
    pushStruct({a, b}, {1, 2});
    pushStruct({a, b}, {3, 4});
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    EXPECT_EQ(depthCount(), 1);
    EXPECT_TRUE(zem::isStruct(ctx, 0));
    int64_t ndims = 0, count = 0, fields = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getListDims(ctx, 0, 's', &ndims, &dims, &count, &fields, nullptr), 0);
    // The two elements come out as a column.
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(fields, 2);
    ASSERT_EQ(zem::getStructArrayField(ctx, 0, 2, a), 0);
    EXPECT_EQ(scalar(0), 3);
    ASSERT_EQ(zem::getListItem(ctx, 1, 1), 0);  // element 1 as a structure
    // The element is a plain structure again: two five-word records and no dims record.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 10, zem::kListStruct}));
    ASSERT_EQ(zem::getStructField(ctx, 0, b), 0);
    EXPECT_EQ(scalar(0), 2);
    expectConsistent();
}

TEST_F(ListTest, ListToStructArrayOfACellArrayAndOfOneStructure) {
    const int64_t dims13[2] = {1, 3};
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    for (int i = 0; i < 3; ++i) {
        pushStruct({c}, {double(i)});
        ASSERT_EQ(zem::appendToList(ctx), 0);
    }
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims13), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getListDims(ctx, 0, 's', &ndims, &dims, &count, nullptr, nullptr), 0);
    // The source was 1 by 3 but the result is 3 by 1: the shape of the cell array is not carried
    // over.
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{3, 1}));
    ASSERT_EQ(zem::getStructArrayField(ctx, 0, 3, c), 0);
    EXPECT_EQ(scalar(0), 2);

    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushStruct({a}, {7});
    ASSERT_EQ(zem::packList(ctx, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    // A list holding one structure gives a 1 by 1 structure array, not a plain structure.
    EXPECT_EQ(descriptor(0)[2], zem::kListStructArray);
    ASSERT_EQ(zem::getListDims(ctx, 0, 's', &ndims, &dims, &count, nullptr, nullptr), 0);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), (std::vector<int64_t>{1, 1}));

    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    // With no elements there are no field names to take, and the result is an empty structure with
    // no data.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagList, 0, zem::kListStruct}));
    EXPECT_EQ(depthCount(), 2);
    expectConsistent();
}

TEST_F(ListTest, ListToStructArrayRefusalsLeaveTheList) {
    pushStruct({a}, {1});
    ASSERT_EQ(zem::pushRealScalar(ctx, 2), 0);
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    auto before = stacks();
    EXPECT_EQ(zem::listToStructArray(ctx), zem::kErrWrongType);
    EXPECT_EQ(stacks(), before);

    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushStruct({a, b}, {1, 2});
    // The same two names in the other order. Fields are matched by position, so this does not fit
    // the first structure.
    pushStruct({b, a}, {1, 2});
    ASSERT_EQ(zem::packList(ctx, 2, 0, nullptr, 0), 0);
    before = stacks();
    EXPECT_EQ(zem::listToStructArray(ctx), zem::kErrIncompSize);
    EXPECT_EQ(stacks(), before);

    pushStruct({a}, {1});
    // A structure that is not inside a list is refused too.
    EXPECT_EQ(zem::listToStructArray(ctx), zem::kErrWrongType);
}

// ---------------------------------------------------------------------------
// Elements and fields

TEST_F(ListTest, GetListItemOfEveryKind) {
    const int64_t dims22[2] = {2, 2};
    ASSERT_EQ(zem::pushCellArray(ctx, 2, dims22), 0);
    ASSERT_EQ(zem::getListItem(ctx, 0, 4), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));
    EXPECT_EQ(zem::getListItem(ctx, 1, 5), zem::kErrIndexOutOfRange);
    EXPECT_EQ(zem::getListItem(ctx, 1, 0), zem::kErrIndexOutOfRange);
    // Only the first lookup pushed something: the cell array and one empty matrix are on the
    // stack.
    EXPECT_EQ(depthCount(), 2);

    pushStruct({a, b}, {1, 2});
    const std::vector<Word> structure = data(0);
    // Element 1 of a structure is the whole structure, not its first field, so index 2 is out of
    // range below.
    ASSERT_EQ(zem::getListItem(ctx, 0, 1), 0);
    EXPECT_EQ(data(0), structure);
    EXPECT_EQ(descriptor(0), descriptor(1));
    EXPECT_EQ(zem::getListItem(ctx, 0, 2), zem::kErrIndexOutOfRange);

    ASSERT_EQ(zem::pushRealScalar(ctx, 3), 0);
    EXPECT_EQ(zem::getListItem(ctx, 0, 1), zem::kErrWrongType);
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    zem::descriptorAt(ctx, 0)[2] = zem::kListSequence;
    EXPECT_EQ(zem::getListItem(ctx, 0, 1), zem::kErrWrongType);
}

TEST_F(ListTest, GetListItemWithoutRoomLeavesTheStacks) {
    pushRow({1, 2, 3});
    ASSERT_EQ(zem::packList(ctx, 1, 0, nullptr, 0), 0);
    // The element needs three data words, and exactly three free is not enough. The roll then puts
    // the list back on top of the filler.
    fillDataLeaving(3);
    zem::rollValues(ctx, 2, 1);
    auto before = stacks();
    EXPECT_EQ(zem::getListItem(ctx, 0, 1), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ListTest, StructFieldLookups) {
    pushStruct({a, b}, {1, 2});
    EXPECT_EQ(zem::getStructField(ctx, 0, c), zem::kErrUndefField);
    // Id 0 is what unnamed records carry, and looking it up is an undefined field.
    EXPECT_EQ(zem::getStructField(ctx, 0, 0), zem::kErrUndefField);
    // A plain structure can be read as an array of one element, so index 1 works and index 2 does
    // not.
    ASSERT_EQ(zem::getStructArrayField(ctx, 0, 1, a), 0);
    EXPECT_EQ(scalar(0), 1);
    zem::popValue(ctx);
    EXPECT_EQ(zem::getStructArrayField(ctx, 0, 2, a), zem::kErrIndexOutOfRange);

    pushStruct({a, b}, {3, 4});
    pushStruct({a, b}, {5, 6});
    // The first structure is still on the stack, since its copied field was popped and the failed
    // lookups pushed nothing. The array therefore has three elements.
    ASSERT_EQ(zem::packList(ctx, 3, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::listToStructArray(ctx), 0);
    // A structure array needs an element index, so the lookup without one refuses it.
    EXPECT_EQ(zem::getStructField(ctx, 0, a), zem::kErrWrongType);
    EXPECT_EQ(zem::getStructArrayField(ctx, 0, 4, a), zem::kErrIndexOutOfRange);
    EXPECT_EQ(zem::getStructArrayField(ctx, 0, 0, a), zem::kErrIndexOutOfRange);
    EXPECT_EQ(zem::getStructArrayField(ctx, 0, 2, 0), zem::kErrUndefField);
    EXPECT_EQ(zem::getStructArrayField(ctx, 0, 2, c), zem::kErrUndefField);
    ASSERT_EQ(zem::getStructArrayField(ctx, 0, 3, b), 0);
    EXPECT_EQ(scalar(0), 6);
    zem::popValue(ctx);
    int64_t id = 0;
    ASSERT_EQ(zem::getFieldNameId(ctx, 0, 2, &id), 0);
    EXPECT_EQ(id, b);
    EXPECT_EQ(zem::getFieldNameId(ctx, 0, 3, &id), zem::kErrIndexOutOfRange);

    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::getFieldNameId(ctx, 0, 1, &id), zem::kErrWrongType);
    EXPECT_EQ(zem::getStructArrayField(ctx, 0, 1, a), zem::kErrWrongType);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::getFieldNameId(ctx, 0, 1, &id), zem::kErrWrongType);
    EXPECT_EQ(zem::getStructField(ctx, 0, a), zem::kErrWrongType);
}

TEST_F(ListTest, ExpandListPushesTheElements) {
    const int64_t dims21[2] = {2, 1};
    ASSERT_EQ(zem::pushRealScalar(ctx, 0), 0);  // a value below stays put
    ASSERT_EQ(zem::pushCellArray(ctx, 2, dims21), 0);
    int64_t count = 0;
    ASSERT_EQ(zem::expandList(ctx, &count), 0);
    EXPECT_EQ(count, 2);
    // The list is replaced by its two elements, above the scalar that was there: 1 + 2.
    EXPECT_EQ(depthCount(), 3);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));
    // Only the scalar's word remains. The dims record and the cell headers are gone, and empty
    // cells hold no data.
    EXPECT_EQ(ctx->dataTop, 1);

    // Elements of several sizes, a nested list among them.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushRow({1, 2, 3});
    pushStruct({a}, {4});
    ASSERT_EQ(zem::pushRealScalar(ctx, 5), 0);
    // Packs the scalar 5 alone, making the nested list.
    ASSERT_EQ(zem::packList(ctx, 1, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    auto separate = stacks();
    ASSERT_EQ(zem::packList(ctx, 4, 0, nullptr, 0), 0);
    ASSERT_EQ(zem::expandList(ctx, &count), 0);
    EXPECT_EQ(count, 4);
    // Expanding undoes the pack exactly, restoring both descriptors and data. The nested list
    // comes back as one value and is not expanded further.
    EXPECT_EQ(stacks(), separate);

    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    ASSERT_EQ(zem::expandList(ctx, &count), 0);
    EXPECT_EQ(count, 0);
    // Expanding an empty list just removes it.
    EXPECT_EQ(stacks(), separate);

    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::expandList(ctx, &count), zem::kErrWrongType);
}

TEST_F(ListTest, ExpandListNeedsADescriptorPerElement) {
    // Two lists at the bottom: of two and of three elements.
    for (int n = 2; n <= 3; ++n) {
        for (int i = 0; i < n; ++i) ASSERT_EQ(zem::pushRealScalar(ctx, i), 0);
        ASSERT_EQ(zem::packList(ctx, n, 0, nullptr, 0), 0);
    }
    fillDescriptors();
    zem::dropValues(ctx, 0, 1);  // room for exactly one more value
    ASSERT_TRUE(zem::descriptorRoom(ctx, 1));
    ASSERT_FALSE(zem::descriptorRoom(ctx, 2));

    // Rolling the full depth by one brings the bottom value to the top. Afterwards the
    // three-element list is at the bottom, ready for the second roll.
    zem::rollValues(ctx, depthCount(), 1);  // the two-element list on top
    int64_t count = 0;
    // The list gives up its own descriptor, so two elements need one more, which is just what is
    // free. Three elements would need two more.
    ASSERT_EQ(zem::expandList(ctx, &count), 0);
    EXPECT_EQ(count, 2);
    zem::dropValues(ctx, 0, 1);  // room for one more again

    zem::rollValues(ctx, depthCount(), 1);  // the three-element list on top
    auto before = stacks();
    EXPECT_EQ(zem::expandList(ctx, &count), zem::kErrStackOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// Value records

TEST_F(ListTest, ValueRecordsRoundTrip) {
    pushStruct({a, b}, {1, 2});
    int64_t words = 0;
    ASSERT_EQ(zem::getValueRecordSize(ctx, 0, &words), 0);
    // A four-word header plus two five-word field records.
    EXPECT_EQ(words, 14);
    // Filled with -1 so that a word the copy failed to write would show.
    std::vector<Word> record(size_t(words), -1);
    ASSERT_EQ(zem::copyValueRecord(ctx, 0, record.data()), 0);
    std::vector<Word> expected = {zem::kFlagList, 10, zem::kListStruct, 0};
    std::vector<Word> d = data(0);
    expected.insert(expected.end(), d.begin(), d.end());
    EXPECT_EQ(record, expected);
    record[3] = 99;  // the name id is ignored
    ASSERT_EQ(zem::pushValueRecord(ctx, record.data()), 0);
    EXPECT_EQ(descriptor(0), descriptor(1));
    EXPECT_EQ(data(0), data(1));

    // A record taken from inside a list.
    Word* first = nullptr;
    ASSERT_EQ(zem::getListItems(ctx, 0, nullptr, &first), 0);
    // The record is read straight from the data of a value on the stack. It is field a of the
    // structure, so its scalar 1 is pushed.
    ASSERT_EQ(zem::pushValueRecord(ctx, first), 0);
    EXPECT_EQ(scalar(0), 1);

    fillDescriptors();
    auto before = stacks();
    EXPECT_EQ(zem::pushValueRecord(ctx, record.data()), zem::kErrStackOverflow);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ListTest, CopyValueRecordInPlaceOverItsOwnData) {
    pushRow({1, 2, 3, 4, 5, 6});
    Word* p = zem::valueData(ctx, 0);
    // Source and destination overlap: the six data words must move up by four before the header is
    // written, or the header would overwrite the first four. The record takes 10 words, so its end
    // lies in the free room above the value.
    ASSERT_EQ(zem::copyValueRecord(ctx, 0, p), 0);
    EXPECT_EQ(std::vector<Word>(p, p + 4), (std::vector<Word>{0, 6, 6, 0}));
    EXPECT_EQ(p[4], bits(1));
    EXPECT_EQ(p[9], bits(6));
}

// ---------------------------------------------------------------------------
// Kind tests, opaque values, classes, scratch room

TEST_F(ListTest, KindPredicates) {
    struct Case {
        const char* name;
        bool listOrCell, structure, object, null;
    };
    // The rows are in push order, so row i of n is found at depth n - 1 - i. A push added or moved
    // below needs the same change here.
    const std::vector<Case> cases = {
        {"list", true, false, false, false},       {"struct", false, true, false, false},
        {"cell", true, false, false, false},       {"structarray", false, true, false, false},
        {"sequence", false, false, false, false},  {"object", false, false, true, false},
        {"negative object", false, false, true, false},
        {"null", false, false, false, true},        {"double", false, false, false, false},
        {"void", false, false, false, false},
    };
    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    const int64_t dims[2] = {1, 1};
    ASSERT_EQ(zem::pushCellArray(ctx, 2, dims), 0);
    pushStruct({a}, {1});
    ASSERT_EQ(zem::reshapeTopList(ctx, 2, dims), 0);
    // Both a positive kind such as 5 and a negative one such as -3 must count as objects.
    for (Word kind : {Word(zem::kListSequence), Word(5), Word(-3)}) {
        ASSERT_EQ(zem::pushEmptyList(ctx), 0);
        zem::descriptorAt(ctx, 0)[2] = kind;
    }
    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagTyped, 0, zem::kKindNull}));
    ASSERT_EQ(zem::pushRealScalar(ctx, 0), 0);
    ASSERT_EQ(zem::pushVoid(ctx), 0);
    const int64_t n = int64_t(cases.size());
    for (int64_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[size_t(i)].name);
        const int64_t depth = n - 1 - i;
        EXPECT_EQ(zem::isListOrCell(ctx, depth), cases[size_t(i)].listOrCell);
        EXPECT_EQ(zem::isStruct(ctx, depth), cases[size_t(i)].structure);
        EXPECT_EQ(zem::isObject(ctx, depth), cases[size_t(i)].object);
        EXPECT_EQ(zem::isNull(ctx, depth), cases[size_t(i)].null);
    }
}

TEST_F(ListTest, OpaqueValuesOfBuiltinClasses) {
    void* payload = nullptr;
    // 13 bytes round up to two words, and this is where the second will lie. Without the -1 the
    // zeroing check could pass by chance.
    ctx->dataBase[ctx->dataTop + 1] = -1;  // stale words in the free room
    ASSERT_EQ(zem::pushOpaqueValue(ctx, 20, 13, &payload), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagTyped, 2, 20}));
    EXPECT_EQ(payload, zem::valueData(ctx, 0));
    EXPECT_EQ(zem::valueData(ctx, 0)[1], 0);  // the tail word is zeroed
    std::memset(payload, 0xAB, 13);

    Word kind = 0;
    int64_t bytes = 0;
    void* p = nullptr;
    ASSERT_EQ(zem::getTypedValueData(ctx, 0, &kind, &bytes, &p), 0);
    EXPECT_EQ(kind, 20);
    // The size reported is in whole words, 16 bytes, not the 13 asked for.
    EXPECT_EQ(bytes, 16);
    EXPECT_EQ(p, payload);

    // The class calls work for the class in currentClassId: getClassObject accepts only its
    // values, and pushClassObject stamps the id into the new descriptor.
    ctx->currentClassId = 20;
    ASSERT_EQ(zem::getClassObject(ctx, 0, &bytes, &p), 0);
    EXPECT_EQ(p, payload);
    ASSERT_EQ(zem::pushClassObject(ctx, 0, &p), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagTyped, 0, 20}));
    ASSERT_EQ(zem::pushClassObject(ctx, 8, &p), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{zem::kFlagTyped, 1, 20}));
    ctx->currentClassId = 21;
    EXPECT_EQ(zem::getClassObject(ctx, 0, &bytes, &p), zem::kErrWrongType);
    // With the id at 0 there is no current class, so the push is refused and the stacks stay as
    // they are.
    ctx->currentClassId = 0;
    auto before = stacks();
    EXPECT_EQ(zem::pushClassObject(ctx, 8, &p), zem::kErrWrongType);
    EXPECT_EQ(stacks(), before);

    ASSERT_EQ(zem::pushEmptyList(ctx), 0);
    EXPECT_EQ(zem::getTypedValueData(ctx, 0, &kind, &bytes, &p), zem::kErrWrongType);
    EXPECT_EQ(zem::pushOpaqueValue(ctx, 20, -1, &p), zem::kErrOutOfRangeArg);

    // 9 bytes need two words and fail with exactly two free, while 8 bytes need one and fit.
    fillDataLeaving(2);
    before = stacks();
    EXPECT_EQ(zem::pushOpaqueValue(ctx, 20, 9, &p), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    EXPECT_EQ(zem::pushOpaqueValue(ctx, 20, 8, &p), 0);
}

zem::BuiltinRecord gClassTable[] = {
    zem::makeMarker("@geometry"),
    zem::makeMarker("^point", 1),
    zem::makeMarker("^shape", 2),
    zem::tableEnd(),
};

TEST_F(ListTest, ClassNamesComeFromTheRegisteredTables) {
    if (ctx->tableCount == 0) {
        EXPECT_EQ(zem::getClassName(ctx, 10), nullptr);
    }
    ASSERT_EQ(zem::registerBuiltinTable(ctx, gClassTable, 0), 0);
    // The table just registered is the last one, whatever was registered before it.
    const int64_t index = ctx->tableCount - 1;
    // A class id is 128 times the table index, plus the marker's number, plus 9. In table 0 that
    // makes 10 for the first class. The name comes back without its leading ^, and a number with
    // no marker, like 3, gives null.
    ASSERT_NE(zem::getClassName(ctx, 128 * index + 1 + 9), nullptr);
    EXPECT_STREQ(zem::getClassName(ctx, 128 * index + 1 + 9), "point");
    EXPECT_STREQ(zem::getClassName(ctx, 128 * index + 2 + 9), "shape");
    EXPECT_EQ(zem::getClassName(ctx, 128 * index + 3 + 9), nullptr);
    EXPECT_EQ(zem::getClassName(ctx, 0), nullptr);
    EXPECT_EQ(zem::getClassName(ctx, -5), nullptr);
}

TEST_F(ListTest, ScratchRoomIsTheFreeDataStack) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    int64_t bytes = 0;
    Word* p = nullptr;
    ASSERT_EQ(zem::getFreeDataSpace(ctx, &bytes, &p), 0);
    EXPECT_EQ(bytes, (ctx->dataCapacity - ctx->dataTop) * 8);
    EXPECT_EQ(p, ctx->dataBase + ctx->dataTop);
    ASSERT_EQ(zem::getFreeDataSpace(ctx, &bytes, nullptr), 0);

    const int64_t free = zem::freeDataWords(ctx);
    ASSERT_EQ(zem::reserveScratch(ctx, 10, &p), 0);
    // Scratch room is taken from the far end of the data stack, away from the values.
    EXPECT_EQ(p, ctx->dataBase + ctx->dataCapacity - 10);
    // Reserving all the free words still works after the first reservation, so reservations do not
    // add up and may overlap. No spare word is required here, unlike for a pack, and the block
    // starts right at dataTop.
    ASSERT_EQ(zem::reserveScratch(ctx, free, &p), 0);
    EXPECT_EQ(p, ctx->dataBase + ctx->dataTop);
    EXPECT_EQ(zem::reserveScratch(ctx, free + 1, &p), zem::kErrDataOverflow);
}

}  // namespace
