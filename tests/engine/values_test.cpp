// Value descriptors, pushes and inspection.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine_fixture.h"

using namespace zem;
using zem_test::EngineTest;

using ValuePush = EngineTest;

namespace {

// Returns the three descriptor words of the value on top of the stack as a vector, so one
// EXPECT_EQ checks them together. The second word counts data words. For a plain matrix the third
// is the column count, so a 2x3 complex matrix reads {1, 12, 3}.
std::vector<Word> top(EngineContext* ctx) {
    const Word* d = descriptorAt(ctx, 0);
    return {d[0], d[1], d[2]};
}

}  // namespace

TEST_F(ValuePush, Scalars) {
    ASSERT_EQ(pushRealScalar(ctx, 2.5), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{0, 1, 1}));
    // A zero imaginary part is dropped and the value becomes a real scalar of one word. NaN does
    // not compare equal to zero, so the next push stays complex and takes two words.
    ASSERT_EQ(pushComplexScalar(ctx, 1, 0), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{0, 1, 1}));
    ASSERT_EQ(pushComplexScalar(ctx, 1, std::nan("")), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{1, 2, 1}));
    ASSERT_EQ(pushNaN(ctx), 0);
    uint64_t bits;
    // NaN never compares equal to itself, so the test copies out the bit pattern and compares
    // that.
    std::memcpy(&bits, valueData(ctx, 0), 8);
    EXPECT_EQ(bits, 0xFFF8000000000000ull);
    ASSERT_EQ(pushInf(ctx), 0);
    EXPECT_TRUE(std::isinf(doubles(0)[0]));
    ASSERT_EQ(pushEmptyMatrix(ctx), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{0, 0, 0}));
    ASSERT_EQ(pushVoid(ctx), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{16, 0, 0}));
    ASSERT_EQ(pushNamedArgMarker(ctx, -12), 0);
    // A marker carries no data words; its argument travels in the third descriptor word.
    EXPECT_EQ(top(ctx), (std::vector<Word>{32, 0, -12}));
    ASSERT_EQ(pushResumeMarker(ctx, 99), 0);
    Word state = 0;
    EXPECT_TRUE(getResumeMarker(ctx, 0, &state));
    EXPECT_EQ(state, 99);
    // Index 1 is the named-argument marker pushed just before, which must not be taken for a
    // resume marker.
    EXPECT_FALSE(getResumeMarker(ctx, 1, &state));
    ASSERT_EQ(pushLogicalScalar(ctx, 1), 0);
    // Five data words: the type code, the number of dimensions, the two dimensions and one word
    // holding the byte.
    EXPECT_EQ(top(ctx), (std::vector<Word>{2, 5, 7}));
    const Word* p = valueData(ctx, 0);
    EXPECT_EQ(p[0], 129);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(p[3], 1);
    EXPECT_EQ(p[4], 1);  // the byte, the rest of the word zero
}

TEST_F(ValuePush, MatricesAndShapes) {
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(pushNewMatrix(ctx, 0, 5, &re, &im), 0);
    // An empty double matrix does not keep its shape: 0x5 is stored as 0x0, so the 5 is lost.
    EXPECT_EQ(top(ctx), (std::vector<Word>{0, 0, 0}));
    ASSERT_EQ(pushNewMatrix(ctx, 2, 3, &re, &im), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{1, 12, 3}));
    EXPECT_EQ(im, re + 6);
    ASSERT_EQ(pushZeroMatrix(ctx, 2, 2, 0), 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{0, 0, 0, 0}));
    int64_t ndims, count;
    const int64_t* dims;
    // Index 1 is the 2x3 complex matrix under the zero matrix. Its descriptor has no row count, so
    // the 2 has to come from 12 words / 2 parts / 3 columns.
    ASSERT_EQ(getDims(ctx, 1, &ndims, &dims, &count), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(count, 6);

    const int64_t d2031[] = {2, 0, 3};
    // A non-null start value, so that the nullptr check below proves the push wrote the pointer.
    re = reinterpret_cast<double*>(1);
    ASSERT_EQ(pushNewArray(ctx, 3, d2031, &re, nullptr), 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{0, 0, 0}));
    EXPECT_EQ(re, nullptr);
    float* fr = nullptr;
    // Unlike the double case, an empty single array still has a typed record in its data, because
    // the type code lives there. Its shape collapses to 0x0 all the same.
    ASSERT_EQ(pushNewSingleArray(ctx, 3, d2031, &fr, nullptr), 0);
    EXPECT_EQ(top(ctx)[0], 2);
    EXPECT_EQ(valueData(ctx, 0)[0], kCodeSingle);
    EXPECT_EQ(valueData(ctx, 0)[2], 0);
    EXPECT_EQ(valueData(ctx, 0)[3], 0);

    const int64_t d234[] = {2, 3, 4};
    ASSERT_EQ(pushNewArray(ctx, 3, d234, &re, &im), 0);
    EXPECT_EQ(valueData(ctx, 0)[0], kCodeComplexDouble);
    // Three real dimensions do not fit the flat matrix form, so the data starts with a header:
    // code and dimension count (2), the dimensions (3), then 24 elements times two parts (48).
    EXPECT_EQ(top(ctx)[1], 2 + 3 + 48);
    EXPECT_EQ(im, re + 24);
    const int64_t d2311[] = {2, 3, 1, 1};
    ASSERT_EQ(pushNewArray(ctx, 4, d2311, &re, nullptr), 0);
    // Trailing dimensions of 1 are dropped, so 2x3x1x1 is stored as a plain 2x3 matrix without a
    // header.
    EXPECT_EQ(top(ctx), (std::vector<Word>{0, 6, 3}));
}

TEST_F(ValuePush, TypedArrays) {
    const int64_t d2311[] = {2, 3, 1, 1};
    void* data = nullptr;
    ASSERT_EQ(pushIntegerArray(ctx, 4, d2311, 2, 0, &data), 0);
    // Trailing ones are dropped here too, which leaves 2 + 2 header words. Six 2-byte elements are
    // 12 bytes and round up to two 8-byte words, 6 in all.
    EXPECT_EQ(top(ctx), (std::vector<Word>{2, 6, 5}));
    const Word* p = valueData(ctx, 0);
    EXPECT_EQ(p[0], 2);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[5], 0);  // padding of the last word is zero
    ASSERT_EQ(pushIntegerArray(ctx, 2, d2311, 4, 1, &data), 0);
    // The code of an unsigned type is 128 plus the element width, here 128 + 4. The signed 2-byte
    // array above has the plain width as its code.
    EXPECT_EQ(valueData(ctx, 0)[0], 132);
    EXPECT_EQ(pushIntegerArray(ctx, 2, d2311, 3, 0, &data), kErrWrongType);

    const int64_t five[] = {5};
    uint16_t* chars;
    // A single dimension is completed to a column, 5x1.
    ASSERT_EQ(pushCharArray(ctx, 1, five, &chars), 0);
    int64_t ndims, count;
    const int64_t* dims;
    ASSERT_EQ(getDims(ctx, 0, &ndims, &dims, &count), 0);
    EXPECT_EQ(dims[0], 5);
    EXPECT_EQ(dims[1], 1);
    ASSERT_EQ(pushCharRow(ctx, 0, &chars), 0);
    ASSERT_EQ(getDims(ctx, 0, &ndims, &dims, &count), 0);
    EXPECT_EQ(dims[0], 0);
    EXPECT_EQ(dims[1], 0);
    EXPECT_EQ(top(ctx), (std::vector<Word>{2, 4, 6}));
    uint8_t* bytes;
    // With no dimensions at all the array is a scalar, so the count is 1 and not 0.
    ASSERT_EQ(pushLogicalArray(ctx, 0, nullptr, &bytes), 0);
    ASSERT_EQ(getDims(ctx, 0, &ndims, &dims, &count), 0);
    EXPECT_EQ(count, 1);
}

TEST_F(ValuePush, FullStacksLeaveEverythingAsItWas) {
    // Exactly three descriptor words left: a push answers 1.
    ctx->descriptorCapacity = ctx->descriptorTop + 3;
    // The snapshot is compared after the failed pushes, so a push that changed a stack before
    // noticing the lack of room would show up.
    auto before = stacks();
    EXPECT_EQ(pushRealScalar(ctx, 1), kErrStackOverflow);
    EXPECT_EQ(pushVoid(ctx), kErrStackOverflow);
    EXPECT_EQ(pushZeroMatrix(ctx, 2, 2, 0), kErrDataOverflow);  // 3, not 1
    EXPECT_EQ(stacks(), before);
    // A descriptor takes three words, but a push wants a fourth one free as well.
    ctx->descriptorCapacity += 1;
    EXPECT_EQ(pushRealScalar(ctx, 1), 0);
}

TEST_F(ValuePush, DataRoomRules) {
    // Leave 6 free data words.
    ctx->dataCapacity = ctx->dataTop + 6;
    auto before = stacks();
    double* re;
    // An exact fit is accepted by pushNewMatrix only.
    EXPECT_EQ(pushNewMatrix(ctx, 2, 4, &re, nullptr), kErrDataOverflow);
    // 32 one-byte elements fill four words. With the header that makes 8, more than the 6 that are
    // free.
    const int64_t d[] = {1, 32};
    void* data;
    EXPECT_EQ(pushIntegerArray(ctx, 2, d, 1, 0, &data), kErrDataOverflow);  // 2+2+4 words
    EXPECT_EQ(stacks(), before);
    ASSERT_EQ(pushNewMatrix(ctx, 2, 3, &re, nullptr), 0);
    EXPECT_EQ(freeDataWords(ctx), 0);
}

TEST_F(ValuePush, SizesThatCannotBeHeldAreRefused) {
    auto before = stacks();
    double* re;
    double* im;
    const int64_t huge = std::numeric_limits<int64_t>::max();
    EXPECT_EQ(pushNewMatrix(ctx, huge, huge, &re, &im), kErrDataOverflow);
    // 2^31 * 2^32 is 2^63, one more than int64_t can hold, so the product must be checked before
    // it is used.
    EXPECT_EQ(pushNewMatrix(ctx, int64_t(1) << 31, int64_t(1) << 32, &re, nullptr),
              kErrDataOverflow);
    const int64_t big3[] = {int64_t(1) << 21, int64_t(1) << 21, int64_t(1) << 21};
    // The same 2^63 elements spread over three dimensions are reported as an object that is too
    // large, not as a full data stack.
    EXPECT_EQ(pushNewArray(ctx, 3, big3, &re, &im), kErrObjTooLarge);
    float* fr;
    EXPECT_EQ(pushNewSingleArray(ctx, 3, big3, &fr, &fr), kErrObjTooLarge);
    const int64_t over[] = {huge, 3};
    void* data;
    EXPECT_EQ(pushIntegerArray(ctx, 2, over, 8, 0, &data), kErrDataOverflow);
    const int64_t n60[] = {int64_t(1) << 30, int64_t(1) << 30};
    // 2^60 bytes is a size that can be represented; it is refused because the stack has no such
    // room. The same goes for the 2^42 elements below.
    EXPECT_EQ(pushIntegerArray(ctx, 2, n60, 1, 0, &data), kErrDataOverflow);
    const int64_t fits[] = {int64_t(1) << 20, int64_t(1) << 20, 4};
    EXPECT_EQ(pushNewArray(ctx, 3, fits, &re, &im), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ValuePush, InspectionByKind) {
    const int64_t d[] = {2, 2};
    float* fr;
    float* fi;
    ASSERT_EQ(pushNewSingleArray(ctx, 2, d, &fr, &fi), 0);
    for (int i = 0; i < 4; ++i) fr[i] = float(i), fi[i] = float(-i);
    int64_t count;
    float* gr;
    float* gi;
    ASSERT_EQ(getSingleArray(ctx, 0, nullptr, nullptr, &count, &gr, &gi), 0);
    EXPECT_EQ(count, 4);
    // The imaginary part follows the real part directly, counted in floats and not in words.
    EXPECT_EQ(gi, gr + 4);
    EXPECT_EQ(getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr), kErrWrongType);
    EXPECT_EQ(getIntegerArray(ctx, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              kErrWrongType);
    uint16_t* chars;
    ASSERT_EQ(pushCharRow(ctx, 3, &chars), 0);
    int64_t width;
    uint8_t isUnsigned;
    // Char arrays can be read through the integer getter, as unsigned elements two bytes wide.
    ASSERT_EQ(getIntegerArray(ctx, 0, nullptr, nullptr, &count, &width, &isUnsigned, nullptr), 0);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(isUnsigned, 1);
    ASSERT_EQ(pushVoid(ctx), 0);
    EXPECT_EQ(getDims(ctx, 0, nullptr, nullptr, nullptr), kErrWrongType);
}

TEST_F(ValuePush, WideStringGetsATerminatorInPlace) {
    ASSERT_EQ(pushRealScalar(ctx, 7), 0);
    const int64_t d[] = {2, 2};
    uint16_t* chars;
    ASSERT_EQ(pushCharArray(ctx, 2, d, &chars), 0);
    chars[0] = 'a', chars[1] = 'b', chars[2] = 'c', chars[3] = 'd';
    ASSERT_EQ(pushRealScalar(ctx, 9), 0);
    uint16_t* s;
    // Four 2-byte characters fill their data word exactly, so the terminator needs another word
    // and the scalar above has to move up. The checks on doubles(0) and doubles(2) show that both
    // neighbours survive.
    ASSERT_EQ(getWideString(ctx, 1, &s, nullptr), 0);
    EXPECT_EQ(s[0], 'a');
    EXPECT_EQ(s[3], 'd');
    EXPECT_EQ(s[4], 0);
    EXPECT_EQ(doubles(0)[0], 9);
    EXPECT_EQ(doubles(2)[0], 7);
    int64_t len;
    ASSERT_EQ(getWideString(ctx, 1, &s, &len), 0);
    // The four characters plus the terminator added by the first call.
    EXPECT_EQ(len, 5);
    // A 3-D char array shrinks its header when rebuilt as a row.
    const int64_t d3[] = {1, 1, 2};
    ASSERT_EQ(pushCharArray(ctx, 3, d3, &chars), 0);
    chars[0] = 'x', chars[1] = 'y';
    ASSERT_EQ(pushRealScalar(ctx, 11), 0);
    // The header drops from 2 + 3 to 2 + 2 words while three characters still fit one data word,
    // so the record goes from 6 words to 5 and the value above moves down.
    ASSERT_EQ(getWideString(ctx, 1, &s, nullptr), 0);
    EXPECT_EQ(s[0], 'x');
    EXPECT_EQ(s[1], 'y');
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(doubles(0)[0], 11);
    // After the move the data top must agree with the size computed from the descriptors, which
    // take three words each.
    EXPECT_EQ(ctx->dataTop, dataWordsOfTop(ctx, ctx->descriptorTop / 3));
}
