// Stack manipulation: drops, rotations, reversal, duplication, reshaping,
// transposition and named arguments.

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "tests/engine/engine_fixture.h"

namespace {

using zem::Word;
using zem_test::EngineTest;

// A value as it lies on the stacks: descriptor words and data words.
struct Snapshot {
    // The three descriptor words. A plain double matrix has a flag word, its number of data words
    // and its number of columns, so a real 3-by-2 matrix gives {0, 6, 2}. In a typed array the
    // third word is the kind.
    std::vector<Word> descriptor;
    std::vector<Word> data;
    bool operator==(const Snapshot& o) const {
        return descriptor == o.descriptor && data == o.data;
    }
};

// Builds known stack contents and reads them back as snapshots, so a test can compare whole values
// before and after an operation. Depth counts from the top, 0 being the top value, whereas top()
// returns the deepest value first. A failing ASSERT in a helper leaves only that helper; the
// calling test goes on.
class StackTest : public EngineTest {
protected:
    // The top n values, deepest first.
    std::vector<Snapshot> top(int64_t n) {
        std::vector<Snapshot> out;
        // With n = 4, out[0] is the value at depth 3 and out[3] the top one. n must not exceed the
        // number of values on the stack.
        for (int64_t depth = n - 1; depth >= 0; --depth) {
            const Word* d = zem::descriptorAt(ctx, depth);
            const Word* p = zem::valueData(ctx, depth);
            // The words are copied, so a snapshot stays as it was when the stacks change later. An
            // empty matrix has d[1] = 0 and gives an empty vector.
            out.push_back({{d[0], d[1], d[2]}, std::vector<Word>(p, p + d[1])});
        }
        return out;
    }
    // Pushes a real matrix given row by row.
    void pushMatrix(int64_t rows, int64_t columns, std::vector<double> values) {
        double* re = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &re, nullptr), 0);
        // Checked before the copy, since memcpy writes values.size() words into an area of rows *
        // columns.
        ASSERT_EQ(int64_t(values.size()), rows * columns);
        std::memcpy(re, values.data(), values.size() * 8);
    }
    // Asking pushNewMatrix for a second pointer makes the matrix complex. The caller must give
    // rows * columns numbers in both vectors, in row order.
    void pushComplex(int64_t rows, int64_t columns, std::vector<double> re,
                     std::vector<double> im) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(zem::pushNewMatrix(ctx, rows, columns, &r, &i), 0);
        std::memcpy(r, re.data(), re.size() * 8);
        std::memcpy(i, im.data(), im.size() * 8);
    }
    // Pushes count values of varied sizes (0 to 4 words); value k holds
    // numbers 100 k + j so that any misplaced word shows.
    void pushVaried(int count, std::mt19937* rng = nullptr) {
        for (int k = 0; k < count; ++k) {
            // Without a generator the sizes are 3 k mod 5, so values 0 to 3 get 0, 3, 1 and 4
            // words. Neighbours differ in size, so an operation that uses the wrong value's size
            // moves the wrong words.
            int64_t columns = rng ? int64_t((*rng)() % 5) : int64_t((k * 3) % 5);
            if (columns == 0) {
                ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
                continue;
            }
            std::vector<double> v;
            // Value k = 1 with three columns holds 200, 201, 202: the hundreds tell the value and
            // the units the position in it.
            for (int64_t j = 0; j < columns; ++j) v.push_back(100.0 * (k + 1) + double(j));
            pushMatrix(1, columns, v);
        }
    }
    // Leaves exactly `words` free data words.
    void fillDataLeaving(int64_t words) {
        double* re = nullptr;
        // The filler is a real row with one data word per column, and it ends up on top. A test
        // that needs an older value on top has to roll it up afterwards.
        ASSERT_EQ(zem::pushNewMatrix(ctx, 1, zem::freeDataWords(ctx) - words, &re, nullptr), 0);
        ASSERT_EQ(zem::freeDataWords(ctx), words);
    }
    // Fills the descriptor stack with voids until one more value cannot go.
    void fillDescriptors() {
        while (zem::descriptorRoom(ctx, 1)) ASSERT_EQ(zem::pushVoid(ctx), 0);
    }
    int64_t depthCount() const { return ctx->descriptorTop / 3; }
    // Stacks are consistent: data top equals the sum of all data sizes.
    void expectConsistent() {
        // Data left behind or cut off by an operation makes the two differ. Words swapped between
        // values do not change the sum, so the tests compare snapshots as well.
        EXPECT_EQ(zem::dataWordsOfTop(ctx, depthCount()), ctx->dataTop);
    }
};

// ---------------------------------------------------------------------------
// Rotations, drops, reversal, duplication

struct RollCase {
    int64_t group;
    // Each step takes the deepest value of the group to its top. A shift below 1, or not below
    // group, moves nothing.
    int64_t shift;
    std::vector<int> expected;  // indexes of the original values, deepest first
};

TEST_F(StackTest, RollValuesMovesTheDeepestOfTheGroupToTheTop) {
    const std::vector<RollCase> cases = {
        {3, 1, {0, 2, 3, 1}},   // A B C -> B C A (within the top three)
        {3, 2, {0, 3, 1, 2}},   // A B C -> C A B
        {2, 2, {0, 1, 2, 3}},   // shift equal to the group: nothing
        {4, 0, {0, 1, 2, 3}},   // shift below 1: nothing
        {4, 1, {1, 2, 3, 0}},
        {4, 3, {3, 0, 1, 2}},
        {2, 1, {0, 1, 3, 2}},
    };
    for (const RollCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "roll " << c.group << "," << c.shift);
        // Setting both tops to 0 empties the stacks without popping, so the cases start from the
        // same contents.
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        pushVaried(4);  // sizes 0, 3, 1, 4 words
        std::vector<Snapshot> before = top(4);
        zem::rollValues(ctx, c.group, c.shift);
        std::vector<Snapshot> after = top(4);
        // For roll 3,1 the list 0, 2, 3, 1 says that value 0 stays below the group and value 1
        // ends on top.
        for (size_t i = 0; i < 4; ++i) EXPECT_TRUE(after[i] == before[size_t(c.expected[i])]) << i;
        expectConsistent();
    }
}

// The steps work on one stack, so the state after one check is the start of the next.
TEST_F(StackTest, ReverseAndDuplicateFollowTheirExamples) {
    pushVaried(4);
    zem::rollValues(ctx, 4, 1);  // the empty value goes to the top: sizes 3, 1, 4, 0
    std::vector<Snapshot> v = top(4);

    zem::reverseValues(ctx, 3);  // A B C D -> A D C B
    std::vector<Snapshot> r = top(4);
    EXPECT_TRUE(r[0] == v[0] && r[1] == v[3] && r[2] == v[2] && r[3] == v[1]);
    expectConsistent();
    zem::reverseValues(ctx, 1);
    EXPECT_TRUE(top(4) == r);
    zem::reverseValues(ctx, 3);
    EXPECT_TRUE(top(4) == v);

    zem::dropValues(ctx, 0, 1);  // A B C
    // The first number counts the values skipped at the top, the second the values copied from
    // below them. Here C is skipped, and A and B are copied in their order.
    ASSERT_EQ(zem::duplicateValues(ctx, 1, 2), 0);  // A B C A B
    std::vector<Snapshot> d = top(5);
    EXPECT_TRUE(d[0] == v[0] && d[1] == v[1] && d[2] == v[2] && d[3] == v[0] && d[4] == v[1]);
    expectConsistent();
    ASSERT_EQ(zem::duplicateValues(ctx, 0, 1), 0);  // the top value
    EXPECT_TRUE(top(1)[0] == v[1]);
    // Copying no values succeeds and adds nothing, so the depth is 3 + 2 + 1 = 6.
    EXPECT_EQ(zem::duplicateValues(ctx, 0, 0), 0);
    EXPECT_EQ(depthCount(), 6);
}

TEST_F(StackTest, DropOfTheMiddleValuesKeepsTheOuterOnes) {
    pushVaried(4);
    std::vector<Snapshot> v = top(4);
    // The first number is how many top values survive, the second how many below them go. With
    // sizes 0, 3, 1, 4 the data of D must slide down from word 4 to word 0 to close the gap.
    zem::dropValues(ctx, 1, 2);  // A B C D -> A D
    std::vector<Snapshot> k = top(2);
    EXPECT_EQ(depthCount(), 2);
    EXPECT_TRUE(k[0] == v[0] && k[1] == v[3]);
    expectConsistent();
    zem::dropValues(ctx, 0, 0);  // nothing
    EXPECT_EQ(depthCount(), 2);
}

// The rearrangements agree with a plain model on random sizes.
TEST_F(StackTest, RearrangementsMatchAModelOnRandomValues) {
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so a failing round
    // can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        const int count = 1 + int(rng() % 7);
        pushVaried(count, &rng);
        // The model keeps the top value at its end, so the top a values of the stack are the range
        // from end() - a to end().
        std::vector<Snapshot> model = top(count);
        const int op = int(rng() % 4);
        // a lies in 1 to count and b in 0 to a, both ends included. This covers the limits b = 0
        // and b = a, where a roll does nothing and a drop removes nothing or the whole group.
        const int64_t a = 1 + int64_t(rng() % count);
        const int64_t b = int64_t(rng() % (a + 1));
        SCOPED_TRACE(testing::Message() << "op " << op << " a " << a << " b " << b);
        switch (op) {
            case 0:
                zem::rollValues(ctx, a, b);
                if (b >= 1 && b < a) {
                    // Rotating to the element b places above the group's deepest is the same move:
                    // with a = 3 and b = 1, A B C becomes B C A.
                    std::rotate(model.end() - a, model.end() - a + b, model.end());
                }
                break;
            case 1:
                zem::reverseValues(ctx, a);
                std::reverse(model.end() - a, model.end());
                break;
            case 2: {
                // drop b values below the top a - b
                const int64_t keep = a - b;
                zem::dropValues(ctx, keep, b);
                // The erased range spans a - keep = b values. With a = 3 and b = 2 the top value
                // stays and the two under it go.
                model.erase(model.end() - a, model.end() - keep);
                break;
            }
            default: {
                const int64_t depth = a - 1;
                // The c copied values start at depth and go upwards, so c is at most depth + 1,
                // and depth - c + 1 values above them are skipped. Depth 3 with c = 2 copies
                // depths 3 and 2 and skips two values.
                const int64_t c = 1 + int64_t(rng() % (depth + 1));
                ASSERT_EQ(zem::duplicateValues(ctx, depth - c + 1, c), 0);
                // The copies are taken out first, because inserting into model from its own range
                // would use iterators that the insertion may invalidate.
                std::vector<Snapshot> copies(model.end() - depth - 1, model.end() - depth - 1 + c);
                model.insert(model.end(), copies.begin(), copies.end());
                break;
            }
        }
        ASSERT_EQ(depthCount(), int64_t(model.size()));
        EXPECT_TRUE(top(int64_t(model.size())) == model);
        expectConsistent();
    }
}

// The data of B and C moves up by D's four words, to words 4 to 7, over D's old content. D's area
// is then words 0 to 3, which do not hold its numbers, so for D just the descriptor is compared.
TEST_F(StackTest, SinkTopValuePutsTheTopDescriptorUnderTheGroup) {
    pushVaried(4);  // sizes 0, 3, 1, 4
    std::vector<Snapshot> v = top(4);
    const Word* topData = zem::valueData(ctx, 0);
    const int64_t dataTop = ctx->dataTop;
    zem::sinkTopValue(ctx, 3);  // A B C D -> A D B C (D's data not carried)
    std::vector<Snapshot> s = top(4);
    EXPECT_TRUE(s[0] == v[0]);
    EXPECT_EQ(s[1].descriptor, v[3].descriptor);
    EXPECT_TRUE(s[2] == v[1]);
    EXPECT_TRUE(s[3] == v[2]);
    EXPECT_EQ(ctx->dataTop, dataTop);
    // The sunk value's area begins where the group's data began.
    EXPECT_EQ(zem::valueData(ctx, 2), topData - 4);
}

TEST_F(StackTest, DuplicateChecksRoomAndLeavesTheStacksOnFailure) {
    pushMatrix(1, 3, {1, 2, 3});
    fillDataLeaving(3);  // a copy of 3 words needs 4 free words
    auto before = stacks();
    // Depth 1 is the row of three numbers under the filler. The room check must come before the
    // first write, or the stacks would differ after the error.
    EXPECT_EQ(zem::duplicateValues(ctx, 1, 1), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    zem::popValue(ctx);
    fillDataLeaving(4);
    EXPECT_EQ(zem::duplicateValues(ctx, 1, 1), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3}));

    // Removes the copy and the filler, so that data words are plentiful and the descriptor stack
    // is the one that runs out. The error code tells the two cases apart.
    zem::dropValues(ctx, 0, 2);
    fillDescriptors();
    before = stacks();
    EXPECT_EQ(zem::duplicateValues(ctx, 0, 1), zem::kErrStackOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// Reshape

TEST_F(StackTest, ReshapeOfADoubleMatrixChangesOnlyTheDescriptor) {
    pushMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    const Word* data = zem::valueData(ctx, 0);
    // No dims at all mean one column with as many rows as there are elements. The third descriptor
    // word is the column count, here 1.
    ASSERT_EQ(zem::reshapeTop(ctx, 0, nullptr), 0);  // a 6-by-1 column
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{0, 6, 1}));
    const int64_t dims32[2] = {3, 2};
    ASSERT_EQ(zem::reshapeTop(ctx, 2, dims32), 0);
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{0, 6, 2}));
    const int64_t one[1] = {6};
    ASSERT_EQ(zem::reshapeTop(ctx, 1, one), 0);
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{0, 6, 1}));
    EXPECT_EQ(zem::valueData(ctx, 0), data);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST_F(StackTest, ReshapeRefusesDimsOfAnotherCount) {
    pushMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    // The products are 8, 6, 0, 2^80 and 7 against six elements. The negative pair has the right
    // product and is refused for its signs; 2^40 times 2^40 does not fit in 64 bits and must not
    // pass by wrapping.
    const std::vector<std::vector<int64_t>> bad = {
        {4, 2}, {-2, -3}, {6, 0}, {int64_t(1) << 40, int64_t(1) << 40}, {7}};
    auto before = stacks();
    for (const auto& dims : bad) {
        EXPECT_EQ(zem::reshapeTop(ctx, int64_t(dims.size()), dims.data()), zem::kErrBadSize);
        EXPECT_EQ(stacks(), before);
    }
    // The product is 6, as required, so the refusal comes from the number of dims and has its own
    // error code.
    const int64_t many[17] = {6, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(zem::reshapeTop(ctx, 17, many), zem::kErrOutOfRangeArg);
    EXPECT_EQ(stacks(), before);
}

TEST_F(StackTest, ReshapeToThreeDimsMakesATypedDoubleAndBack) {
    pushComplex(2, 3, {1, 2, 3, 4, 5, 6}, {-1, -2, -3, -4, -5, -6});
    const int64_t dims123[3] = {1, 2, 3};
    ASSERT_EQ(zem::reshapeTop(ctx, 3, dims123), 0);
    const Word* d = zem::descriptorAt(ctx, 0);
    EXPECT_EQ(d[0], zem::kFlagTyped);
    // A plain double matrix has no place for a third dim, so it becomes a typed array. Its header
    // holds the element code, the number of dims and the dims, 2 + 3 = 5 words, followed by 12
    // words of real and imaginary numbers.
    EXPECT_EQ(d[1], 5 + 12);
    EXPECT_EQ(d[2], zem::kKindNumeric);
    int64_t ndims = 0, count = 0;
    const int64_t* dims = nullptr;
    double *re = nullptr, *im = nullptr;
    ASSERT_EQ(zem::getDoubleArray(ctx, 0, &ndims, &dims, &count, &re, &im), 0);
    EXPECT_EQ(ndims, 3);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + 3), (std::vector<int64_t>{1, 2, 3}));
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(re[5], 6);
    EXPECT_EQ(im[5], -6);
    EXPECT_EQ(ctx->dataTop, 17);

    const int64_t dims32[2] = {3, 2};
    ASSERT_EQ(zem::reshapeTop(ctx, 2, dims32), 0);
    // Two dims bring back the plain form: the header goes, the numbers slide down by 5 words and
    // the data top falls from 17 to 12. The pointers are therefore fetched again below.
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{zem::kFlagComplex, 12, 2}));
    EXPECT_EQ(ctx->dataTop, 12);
    ASSERT_EQ(zem::getDoubleArray(ctx, 0, nullptr, nullptr, &count, &re, &im), 0);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(re[0], 1);
    EXPECT_EQ(im[5], -6);
}

TEST_F(StackTest, ReshapeOfTypedArraysRewritesTheHeader) {
    // int16 2-by-3: header 4 words, 12 bytes of elements in 2 words.
    const int64_t dims23[2] = {2, 3};
    void* raw = nullptr;
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, dims23, 2, 0, &raw), 0);
    int16_t* e = static_cast<int16_t*>(raw);
    for (int i = 0; i < 6; ++i) e[i] = int16_t(i - 3);
    const int64_t dims312[3] = {3, 1, 2};
    // The third dim makes the header 5 words, so the elements move up by one word and the total is
    // 5 + 2 = 7.
    ASSERT_EQ(zem::reshapeTop(ctx, 3, dims312), 0);  // trailing dims kept as given
    int64_t ndims = 0, count = 0, width = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, nullptr, &raw), 0);
    EXPECT_EQ(ndims, 3);
    EXPECT_EQ(std::vector<int64_t>(dims, dims + 3), (std::vector<int64_t>{3, 1, 2}));
    EXPECT_EQ(zem::descriptorAt(ctx, 0)[1], 7);
    EXPECT_EQ(ctx->dataTop, 7);
    e = static_cast<int16_t*>(raw);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(e[i], i - 3);
    // Four int16 elements fill word 5, and elements 4 and 5 the low half of word 6. Its upper 32
    // bits belong to no element, and stale bits there would make equal arrays differ in a
    // comparison by words.
    EXPECT_EQ(zem::valueData(ctx, 0)[6] >> 32, 0);  // padding stays zero

    ASSERT_EQ(zem::reshapeTop(ctx, 0, nullptr), 0);  // a 6-by-1 column
    ASSERT_EQ(zem::getIntegerArray(ctx, 0, &ndims, &dims, &count, &width, nullptr, &raw), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 6);
    EXPECT_EQ(dims[1], 1);
    EXPECT_EQ(ctx->dataTop, 6);
    e = static_cast<int16_t*>(raw);
    EXPECT_EQ(e[5], 2);

    // A char row keeps kind and element code.
    uint16_t* chars = nullptr;
    ASSERT_EQ(zem::pushCharRow(ctx, 4, &chars), 0);
    for (int i = 0; i < 4; ++i) chars[i] = uint16_t('a' + i);
    const int64_t dims22[2] = {2, 2};
    ASSERT_EQ(zem::reshapeTop(ctx, 2, dims22), 0);
    // The header takes 4 words and four chars of 2 bytes fill one more, so the size is 5.
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{zem::kFlagTyped, 5, zem::kKindChar}));
    uint16_t* s = nullptr;
    int64_t length = 0;
    ASSERT_EQ(zem::getWideString(ctx, 0, &s, &length), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(s[3], 'd');
}

TEST_F(StackTest, ReshapeThatGrowsAHeaderNeedsDataRoom) {
    pushMatrix(2, 2, {1, 2, 3, 4});
    fillDataLeaving(5);
    // 2 + 3 header words do not fit strictly below the capacity.
    zem::rollValues(ctx, 2, 1);
    auto before = stacks();
    // The plain matrix has no header yet, so three dims add 5 words at once and four dims add 6.
    // Both fail with 5 words free, and the matrix must still be in its plain form afterwards.
    const int64_t dims[3] = {2, 1, 2};
    EXPECT_EQ(zem::reshapeTop(ctx, 3, dims), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    const int64_t dims4[4] = {1, 2, 1, 2};
    EXPECT_EQ(zem::reshapeTop(ctx, 4, dims4), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    // Doubles with two dims need no header, so this succeeds with the same free room.
    const int64_t dims2[2] = {4, 1};
    EXPECT_EQ(zem::reshapeTop(ctx, 2, dims2), 0);
}

TEST_F(StackTest, ReshapeOfOtherKinds) {
    // A list becomes a cell array through the list reshape.
    for (int i = 0; i < 6; ++i) ASSERT_EQ(zem::pushRealScalar(ctx, i), 0);
    ASSERT_EQ(zem::packList(ctx, 6, 0, nullptr, 0), 0);
    const int64_t dims23[2] = {2, 3};
    ASSERT_EQ(zem::reshapeTop(ctx, 2, dims23), 0);
    EXPECT_EQ(zem::descriptorAt(ctx, 0)[2], zem::kListCell);
    // Values that have no elements to rearrange.
    ASSERT_EQ(zem::pushVoid(ctx), 0);
    EXPECT_EQ(zem::reshapeTop(ctx, 2, dims23), zem::kErrWrongType);
    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(zem::reshapeTop(ctx, 0, nullptr), zem::kErrWrongType);
}

// ---------------------------------------------------------------------------
// Transpose

TEST_F(StackTest, TransposeOfAVectorOnlyChangesItsShape) {
    pushMatrix(1, 5, {1, 2, 3, 4, 5});
    const Word* data = zem::valueData(ctx, 0);
    // A row and a column store the same words in the same order, so the column count changes from
    // 5 to 1 and back while the data stays in place.
    ASSERT_EQ(zem::transposeTop(ctx), 0);
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{0, 5, 1}));
    EXPECT_EQ(zem::valueData(ctx, 0), data);
    ASSERT_EQ(zem::transposeTop(ctx), 0);
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{0, 5, 5}));
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    ASSERT_EQ(zem::transposeTop(ctx), 0);
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{0, 0, 0}));
}

TEST_F(StackTest, TransposeOfDoubleMatrices) {
    pushMatrix(1, 1, {42});  // a value below must stay in place
    pushComplex(2, 3, {1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12});
    // Stored by rows, 1 2 3 / 4 5 6 becomes 1 4 / 2 5 / 3 6. The real and imaginary parts are two
    // separate blocks, each transposed by itself.
    ASSERT_EQ(zem::transposeTop(ctx), 0);
    EXPECT_EQ(top(1)[0].descriptor, (std::vector<Word>{zem::kFlagComplex, 12, 2}));
    double *re = nullptr, *im = nullptr;
    ASSERT_EQ(zem::getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im), 0);
    EXPECT_EQ(std::vector<double>(re, re + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(std::vector<double>(im, im + 6), (std::vector<double>{7, 10, 8, 11, 9, 12}));
    EXPECT_EQ(doubles(1), (std::vector<double>{42}));
    // Still 1 + 12 words, so nothing used during the work is left on the data stack.
    EXPECT_EQ(ctx->dataTop, 13);
    EXPECT_EQ(depthCount(), 2);
}

struct TypedTransposeCase {
    const char* name;
    // Bytes per element. For char and logical it is not passed to the push call, so it must match
    // the element size of their pointers, 2 and 1.
    int64_t width;
    uint8_t isUnsigned;
    Word kind;  // numeric, char or logical
};

TEST_F(StackTest, TransposeOfIntegerCharAndLogicalArrays) {
    const std::vector<TypedTransposeCase> cases = {
        {"int8", 1, 0, zem::kKindNumeric},  {"int16", 2, 0, zem::kKindNumeric},
        {"int32", 4, 0, zem::kKindNumeric}, {"int64", 8, 0, zem::kKindNumeric},
        {"uint8", 1, 1, zem::kKindNumeric}, {"uint32", 4, 1, zem::kKindNumeric},
        {"char", 2, 1, zem::kKindChar},     {"logical", 1, 1, zem::kKindLogical},
    };
    const int64_t dims23[2] = {2, 3};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        void* raw = nullptr;
        if (c.kind == zem::kKindChar) {
            uint16_t* p = nullptr;
            ASSERT_EQ(zem::pushCharArray(ctx, 2, dims23, &p), 0);
            raw = p;
        } else if (c.kind == zem::kKindLogical) {
            uint8_t* p = nullptr;
            ASSERT_EQ(zem::pushLogicalArray(ctx, 2, dims23, &p), 0);
            raw = p;
        } else {
            ASSERT_EQ(zem::pushIntegerArray(ctx, 2, dims23, c.width, c.isUnsigned, &raw), 0);
        }
        const Word code = zem::valueData(ctx, 0)[0];
        // Element k holds k + 1 in its low byte and k in its high byte.
        uint8_t* bytes = static_cast<uint8_t*>(raw);
        for (int k = 0; k < 6; ++k) {
            // Element 3 of an int32 array becomes the bytes 4, 3, 3, 3. A transpose that moved
            // bytes instead of whole elements would part the first byte from the others.
            for (int b = 0; b < c.width; ++b) bytes[k * c.width + b] = uint8_t(b == 0 ? k + 1 : k);
        }
        ASSERT_EQ(zem::transposeTop(ctx), 0);
        const Word* d = zem::descriptorAt(ctx, 0);
        EXPECT_EQ(d[0], zem::kFlagTyped);
        EXPECT_EQ(d[2], c.kind);
        const Word* p = zem::valueData(ctx, 0);
        EXPECT_EQ(p[0], code);
        EXPECT_EQ(p[1], 2);
        EXPECT_EQ(p[2], 3);
        EXPECT_EQ(p[3], 2);
        const uint8_t* t = reinterpret_cast<const uint8_t*>(p + 4);
        // order[k] is the source index of result element k. Row r, column c of the 3-by-2 result
        // comes from index 3 c + r: for k = 3, r = 1 and c = 1, which gives 4.
        const int order[6] = {0, 3, 1, 4, 2, 5};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(t[k * c.width], order[k] + 1) << k;
            if (c.width > 1) {
                EXPECT_EQ(t[k * c.width + 1], order[k]) << k;
            }
        }
        EXPECT_EQ(depthCount(), 1);
        expectConsistent();
    }
}

TEST_F(StackTest, TransposeOfSingleArraysTransposesBothParts) {
    const int64_t dims23[2] = {2, 3};
    float *re = nullptr, *im = nullptr;
    ASSERT_EQ(zem::pushNewSingleArray(ctx, 2, dims23, &re, &im), 0);
    for (int k = 0; k < 6; ++k) {
        re[k] = float(k + 1);
        // Negated, so that a number taken from the wrong part shows by its sign.
        im[k] = -float(k + 1);
    }
    ASSERT_EQ(zem::transposeTop(ctx), 0);
    int64_t ndims = 0;
    const int64_t* dims = nullptr;
    ASSERT_EQ(zem::getSingleArray(ctx, 0, &ndims, &dims, nullptr, &re, &im), 0);
    EXPECT_EQ(dims[0], 3);
    EXPECT_EQ(dims[1], 2);
    ASSERT_NE(im, nullptr);
    EXPECT_EQ(std::vector<float>(re, re + 6), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(std::vector<float>(im, im + 6), (std::vector<float>{-1, -4, -2, -5, -3, -6}));
}

TEST_F(StackTest, TransposeOfARowOfCharsSwapsTheHeaderDims) {
    uint16_t* chars = nullptr;
    ASSERT_EQ(zem::pushCharRow(ctx, 3, &chars), 0);
    chars[0] = 'x';
    const Word* data = zem::valueData(ctx, 0);
    // With one row the elements keep their order, so the dims in header words 2 and 3 are
    // exchanged in place, from 1, 3 to 3, 1.
    ASSERT_EQ(zem::transposeTop(ctx), 0);
    EXPECT_EQ(zem::valueData(ctx, 0), data);
    EXPECT_EQ(data[2], 3);
    EXPECT_EQ(data[3], 1);
}

// Arrays of three dims give kErrNonMatrix, for integers and doubles alike, while values without a
// matrix form give kErrWrongType.
TEST_F(StackTest, TransposeRefusesNonMatricesAndOtherKinds) {
    const int64_t dims222[3] = {2, 2, 2};
    void* raw = nullptr;
    ASSERT_EQ(zem::pushIntegerArray(ctx, 3, dims222, 1, 0, &raw), 0);
    auto before = stacks();
    EXPECT_EQ(zem::transposeTop(ctx), zem::kErrNonMatrix);
    EXPECT_EQ(stacks(), before);
    double* re = nullptr;
    ASSERT_EQ(zem::pushNewArray(ctx, 3, dims222, &re, nullptr), 0);
    EXPECT_EQ(zem::transposeTop(ctx), zem::kErrNonMatrix);
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    EXPECT_EQ(zem::transposeTop(ctx), zem::kErrWrongType);
    ASSERT_EQ(zem::pushNull(ctx), 0);
    EXPECT_EQ(zem::transposeTop(ctx), zem::kErrWrongType);
}

TEST_F(StackTest, TransposeWithoutRoomLeavesTheStacks) {
    pushMatrix(2, 2, {1, 2, 3, 4});
    fillDataLeaving(3);  // the transpose needs 4 words
    // Puts the matrix above the filler, since the transpose works on the top value. Unlike a
    // vector, a 2-by-2 matrix needs free room to rearrange its elements, and the lack of it must
    // show before anything is written.
    zem::rollValues(ctx, 2, 1);
    auto before = stacks();
    EXPECT_EQ(zem::transposeTop(ctx), zem::kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// Named arguments

class StackNamedArgTest : public StackTest {
protected:
    void SetUp() override {
        // The names are interned in ctx, so the base set-up comes first.
        StackTest::SetUp();
        ASSERT_EQ(zem::internName(ctx, "tol", -1, 32, &tol), 0);
        ASSERT_EQ(zem::internName(ctx, "fd", -1, 32, &fd), 0);
    }
    int64_t tol = 0;
    int64_t fd = 0;
};

// A marker lies directly below its value, and findNamedArg returns the depth of the value, not of
// the marker, or -1. From depth 4 to depth 0 the first stack is tol, 0.5, 7, fd, 3.
TEST_F(StackNamedArgTest, FindAndCountMarkersAmongTheArguments) {
    // (tol=0.5, 7, fd=3): the marker as the first of the arguments
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, tol), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 0.5), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 7), 0);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, fd), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 3), 0);
    EXPECT_EQ(zem::findNamedArg(ctx, 5, tol), 3);
    EXPECT_EQ(zem::findNamedArg(ctx, 5, fd), 0);
    EXPECT_EQ(zem::findNamedArg(ctx, 3, tol), -1);  // outside the arguments
    EXPECT_EQ(zem::findNamedArg(ctx, 5, 0), -1);
    // With one argument the range ends at the value 3. Its marker at depth 1 lies outside, so the
    // value does not count as named.
    EXPECT_EQ(zem::findNamedArg(ctx, 1, fd), -1);
    EXPECT_EQ(zem::countNamedArgs(ctx, 5), 2);
    EXPECT_EQ(zem::countNamedArgs(ctx, 2), 1);
    EXPECT_EQ(zem::countNamedArgs(ctx, 1), 0);

    // The marker as the first of three arguments: its value at depth 1.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, tol), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 0.5), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::findNamedArg(ctx, 3, tol), 1);
}

// Taking an argument removes two values from the middle of the stack, so nargin goes from 6 to 4
// to 2. The unnamed values 10 and 20 close up and keep their order.
TEST_F(StackNamedArgTest, TakeRemovesMarkerAndValue) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 10), 0);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, tol), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 0.25), 0);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, fd), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 4), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx, 20), 0);
    int64_t nargin = 6;
    double x = 0;
    ASSERT_EQ(zem::takeNamedRealArg(ctx, &nargin, tol, &x), 0);
    EXPECT_EQ(x, 0.25);
    EXPECT_EQ(nargin, 4);
    int64_t n = 0;
    ASSERT_EQ(zem::takeNamedIntegerArg(ctx, &nargin, fd, 0, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(nargin, 2);
    EXPECT_EQ(doubles(1), (std::vector<double>{10}));
    EXPECT_EQ(doubles(0), (std::vector<double>{20}));
    expectConsistent();
    // tol has been taken already, so it is unknown now, and the failed calls leave nargin alone.
    EXPECT_EQ(zem::takeNamedRealArg(ctx, &nargin, tol, &x), zem::kErrUnknownNamedArg);
    EXPECT_EQ(zem::takeNamedRealArg(ctx, &nargin, 0, &x), zem::kErrUnknownNamedArg);
    EXPECT_EQ(nargin, 2);
}

// Nothing may be removed until the value has been read. A string where a number is wanted leaves
// nargin and the stacks as they were, and fd can still be taken afterwards.
TEST_F(StackNamedArgTest, TakeKeepsEverythingWhenTheValueCannotBeRead) {
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, tol), 0);
    ASSERT_EQ(zem::pushCString(ctx, 2, "hi"), 0);
    ASSERT_EQ(zem::pushNamedArgMarker(ctx, fd), 0);
    ASSERT_EQ(zem::pushLogicalScalar(ctx, 1), 0);
    int64_t nargin = 4;
    auto before = stacks();
    double x = 0;
    EXPECT_EQ(zem::takeNamedRealArg(ctx, &nargin, tol, &x), zem::kErrWrongType);
    EXPECT_EQ(nargin, 4);
    EXPECT_EQ(stacks(), before);
    uint8_t truth = 0;
    ASSERT_EQ(zem::takeNamedBooleanArg(ctx, &nargin, fd, &truth), 0);
    EXPECT_EQ(truth, 1);
    EXPECT_EQ(nargin, 2);
}

}  // namespace
