// Numeric class conversions, element-wise arguments, imaginary parts and
// char values built from text and buffers.

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine_fixture.h"

using namespace zem;
using zem_test::EngineTest;

namespace {

// A quiet NaN compares unequal even to itself, so tests check results derived from it as integers
// or through std::isnan, not with EXPECT_EQ on the NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Both powers of two are exact as doubles. Doubles between them lie 2048 apart, so kTwo63 + 2048
// is the next value up and kTwo64 - 2048 is the largest double that still fits uint64.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Push helpers build operands and read helpers turn results back into vectors that EXPECT_EQ can
// compare. Depth counts down from the top of the stack, so depth 0 is the value pushed last.
// ASSERT in a helper leaves only that helper: the failure is recorded, but the calling test runs
// on.
class ConvertTest : public EngineTest {
protected:
    // Only the two tops are rewound, so old words stay in memory above them. Tests call this
    // between sections because many check absolute values of dataTop or address values by depth.
    void reset() {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
    }
    void pushMatrix(int64_t rows, int64_t columns, const std::vector<double>& re,
                    const std::vector<double>& im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        // A null imaginary pointer asks for a real matrix, so an empty im vector leaves i null and
        // skips the second copy. The caller must pass exactly rows * columns elements in re, and
        // as many in im or none, because the copies have no bounds check.
        ASSERT_EQ(pushNewMatrix(ctx, rows, columns, &r, im.empty() ? nullptr : &i), 0);
        std::copy(re.begin(), re.end(), r);
        if (!im.empty()) std::copy(im.begin(), im.end(), i);
    }
    void pushRow(const std::vector<double>& re, const std::vector<double>& im = {}) {
        pushMatrix(1, int64_t(re.size()), re, im);
    }
    // Goes through pushNewArray, which takes any list of dimensions. The vector sizes must match
    // the product of the dimensions, as in pushMatrix.
    void pushNd(const std::vector<int64_t>& dims, const std::vector<double>& re,
                const std::vector<double>& im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(pushNewArray(ctx, int64_t(dims.size()), dims.data(), &r,
                               im.empty() ? nullptr : &i),
                  0);
        std::copy(re.begin(), re.end(), r);
        if (!im.empty()) std::copy(im.begin(), im.end(), i);
    }
    // Values are given as int64_t whatever the target class. An unsigned 64-bit value above the
    // int64 range is therefore passed as its negative twin, for example -1 for the uint64 maximum.
    void pushInts(const std::vector<int64_t>& dims, int64_t width, bool isUnsigned,
                  const std::vector<int64_t>& values) {
        void* p = nullptr;
        ASSERT_EQ(pushIntegerArray(ctx, int64_t(dims.size()), dims.data(), width,
                                   isUnsigned ? 1 : 0, &p),
                  0);
        for (size_t k = 0; k < values.size(); ++k) {
            // Copying the first width bytes keeps the low bytes on a little-endian machine: -1 at
            // width 1 stores 0xFF and 200 stores 0xC8. Signed and unsigned arrays share this code
            // because only the class code tells them apart.
            uint64_t bits = uint64_t(values[k]);
            std::memcpy(static_cast<uint8_t*>(p) + k * size_t(width), &bits, size_t(width));
        }
    }
    void pushIntRow(int64_t width, bool isUnsigned, const std::vector<int64_t>& values) {
        pushInts({1, int64_t(values.size())}, width, isUnsigned, values);
    }
    void pushSingles(const std::vector<int64_t>& dims, const std::vector<float>& re,
                     const std::vector<float>& im = {}) {
        float* r = nullptr;
        float* i = nullptr;
        ASSERT_EQ(pushNewSingleArray(ctx, int64_t(dims.size()), dims.data(), &r,
                                     im.empty() ? nullptr : &i),
                  0);
        std::copy(re.begin(), re.end(), r);
        if (!im.empty()) std::copy(im.begin(), im.end(), i);
    }
    void pushSingleRow(const std::vector<float>& re, const std::vector<float>& im = {}) {
        pushSingles({1, int64_t(re.size())}, re, im);
    }
    void pushLogicals(const std::vector<uint8_t>& values) {
        const int64_t dims[2] = {1, int64_t(values.size())};
        uint8_t* p = nullptr;
        ASSERT_EQ(pushLogicalArray(ctx, 2, dims, &p), 0);
        std::copy(values.begin(), values.end(), p);
    }
    void pushText(const std::u16string& text) {
        // The length is passed explicitly, so a NUL unit inside the text is stored like any other
        // character.
        ASSERT_EQ(pushWideString(ctx, int64_t(text.size()),
                                 reinterpret_cast<const uint16_t*>(text.data())),
                  0);
    }
    void pushList() {
        // The descriptor is written by hand: three words for flags, data size and kind. The list
        // owns no data words, so dataTop stays put. It serves as a value that the numeric
        // conversions must refuse.
        Word* d = ctx->descriptorBase + ctx->descriptorTop;
        d[0] = kFlagList;
        d[1] = 0;
        d[2] = kListPlain;
        ctx->descriptorTop += 3;
    }
    // Pushes a filler so that exactly `words` data words stay free.
    void leaveFree(int64_t words) {
        // One data word holds 8 bytes and the header of a two-dimensional typed array takes 4
        // words. With 1000 words free and 68 wanted, the filler has 928 * 8 bytes plus 4 header
        // words, 932 in all. The free space must be at least words + 4, or the dimension turns
        // negative.
        const int64_t dims[2] = {1, (freeDataWords(ctx) - words - 4) * 8};
        ASSERT_EQ(pushIntegerArray(ctx, 2, dims, 1, 1, nullptr), 0);
        ASSERT_EQ(freeDataWords(ctx), words);
    }
    // The same with the filler put below the top value.
    void leaveFreeBelowTop(int64_t words) {
        // The filler goes on top first and is then rolled under the value that was there.
        // Everything below that value moves one deeper: a row and a scalar pushed before the call
        // end up at depths 2 and 0, with the filler at depth 1.
        leaveFree(words);
        rollValues(ctx, 2, 1);
    }

    std::vector<Word> descriptor(int64_t depth) {
        // The words are flags, number of data words, and a last word that holds the column count
        // for a plain matrix and the kind for a typed value. A real 2x3 matrix gives {0, 6, 3}.
        const Word* d = descriptorAt(ctx, depth);
        return {d[0], d[1], d[2]};
    }
    // Meaningful for typed values only, whose first data word is the class code. In a plain double
    // matrix the same word is the first element.
    Word code(int64_t depth) { return valueData(ctx, depth)[0]; }
    std::vector<Word> dataWords(int64_t depth) {
        // Copies as many words as the descriptor claims, so padding bytes behind the last element
        // are part of the comparison.
        const Word* p = valueData(ctx, depth);
        return std::vector<Word>(p, p + descriptorAt(ctx, depth)[1]);
    }
    // The whole value: descriptor and data words.
    std::vector<Word> wholeValue(int64_t depth) {
        // Comparing a converted value with a freshly pushed one through this vector checks class,
        // shape, elements and padding in one step.
        auto v = descriptor(depth);
        auto w = dataWords(depth);
        v.insert(v.end(), w.begin(), w.end());
        return v;
    }
    std::vector<int64_t> dimsAt(int64_t depth) {
        int64_t ndims = 0;
        const int64_t* dims = nullptr;
        // EXPECT does not stop the helper. If getDims failed, the initial values give an empty
        // vector and no null pointer is read.
        EXPECT_EQ(getDims(ctx, depth, &ndims, &dims, nullptr), 0);
        return std::vector<int64_t>(dims, dims + ndims);
    }
    // Returns elements of any integer class as int64_t. Signed elements are sign-extended and
    // unsigned ones zero-extended, while uint64 values from 2^63 up come back negative, so
    // expected values have to be written that way.
    std::vector<int64_t> intsAt(int64_t depth) {
        int64_t count = 0, width = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        EXPECT_EQ(getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &isUnsigned,
                                  &data),
                  0);
        std::vector<int64_t> out;
        for (int64_t i = 0; i < count; ++i) {
            const uint8_t* p = static_cast<const uint8_t*>(data) + i * width;
            uint64_t bits = 0;
            std::memcpy(&bits, p, size_t(width));
            // The top bit of a narrow signed element is copied upwards: the byte 0xC8 at width 1
            // has bit 7 set, gets ones from bit 8 on and reads as -56. Width 8 is left out because
            // it needs no extension and a shift by 64 bits is undefined.
            if (!isUnsigned && width < 8 && (bits >> (8 * width - 1)) != 0) {
                bits |= ~uint64_t(0) << (8 * width);
            }
            out.push_back(int64_t(bits));
        }
        return out;
    }
    std::vector<double> imagAt(int64_t depth) {
        double* im = nullptr;
        int64_t count = 0;
        EXPECT_EQ(getDoubleArray(ctx, depth, nullptr, nullptr, &count, nullptr, &im), 0);
        // A real value yields a null imaginary pointer and so an empty vector, which lets a test
        // tell no imaginary part from one filled with zeros.
        if (!im) return {};
        return std::vector<double>(im, im + count);
    }
    std::vector<float> singlesAt(int64_t depth, bool imaginary = false) {
        float* re = nullptr;
        float* im = nullptr;
        int64_t count = 0;
        EXPECT_EQ(getSingleArray(ctx, depth, nullptr, nullptr, &count, &re, &im), 0);
        // Asking for the imaginary part of a real array gives an empty vector, as imagAt does for
        // doubles.
        float* p = imaginary ? im : re;
        if (!p) return {};
        return std::vector<float>(p, p + count);
    }
    std::u16string textAt(int64_t depth) {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        EXPECT_EQ(getWideString(ctx, depth, &chars, &length), 0);
        return std::u16string(chars, chars + length);
    }
    // Each value occupies three descriptor words, so the count follows from the top alone.
    int64_t values() const { return ctx->descriptorTop / 3; }
};

// ---------------------------------------------------------------------------
// Class tests and unification

TEST_F(ConvertTest, CharAndLogicalTests) {
    pushText(u"ab");
    pushLogicals({1});
    pushIntRow(2, true, {1});  // uint16, not char
    pushIntRow(1, true, {1});  // uint8, not logical
    pushRealScalar(ctx, 1);
    // Index 0 is the real scalar pushed last and index 4 the text pushed first. The uint16 and
    // uint8 rows have the same element widths as char and logical, so the tests must look at the
    // kind and not at the class code.
    const bool chars[] = {false, false, false, false, true};  // by depth
    const bool logicals[] = {false, false, false, true, false};
    for (int64_t depth = 0; depth < 5; ++depth) {
        EXPECT_EQ(isChar(ctx, depth), chars[depth]) << depth;
        EXPECT_EQ(isLogical(ctx, depth), logicals[depth]) << depth;
    }
}

TEST_F(ConvertTest, UnifyToTheWidestIntegerClass) {
    // int8 and uint8: uint8, the int8 bits kept.
    pushIntRow(1, false, {-1, 5});
    pushIntRow(1, true, {200});
    // At equal width the unsigned class is chosen and the bits are reinterpreted, so -1 becomes
    // 255. Nothing is clamped.
    ASSERT_EQ(unifyNumericClass(ctx, 2), 0);
    EXPECT_EQ(code(1), kCodeUint8);
    EXPECT_EQ(code(0), kCodeUint8);
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{255, 5}));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{200}));

    // int16 and uint8: int16, 200 kept as 200.
    reset();
    pushIntRow(2, false, {-3});
    pushIntRow(1, true, {200});
    // The wider class is chosen even though it is signed. The uint8 is zero-extended, so 200 does
    // not turn into -56 on the way.
    ASSERT_EQ(unifyNumericClass(ctx, 2), 0);
    EXPECT_EQ(code(1), kCodeInt16);
    EXPECT_EQ(code(0), kCodeInt16);
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{-3}));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{200}));

    // char and int8: uint16; the char is an integer array afterwards.
    reset();
    pushText(u"A");
    pushIntRow(1, false, {-2});
    // A char counts as a 16-bit unsigned integer here, which makes uint16 the widest class. The
    // int8 -2 is sign-extended first and then read as unsigned: 65536 - 2 = 65534.
    ASSERT_EQ(unifyNumericClass(ctx, 2), 0);
    EXPECT_EQ(descriptor(1)[2], kKindNumeric);
    EXPECT_EQ(code(1), kCodeUint16);
    EXPECT_EQ(code(0), kCodeUint16);
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{65}));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{65534}));

    // uint32 and int32: unsigned wins at equal width.
    reset();
    pushIntRow(4, true, {4000000000LL});
    pushIntRow(4, false, {-1});
    pushIntRow(2, false, {-1});
    // Both negative values end as 4294967295: the int32 by keeping its bits, the int16 by sign
    // extension to 32 bits before it is read as unsigned.
    ASSERT_EQ(unifyNumericClass(ctx, 3), 0);
    for (int64_t depth = 0; depth < 3; ++depth) EXPECT_EQ(code(depth), kCodeUint32);
    EXPECT_EQ(intsAt(2), (std::vector<int64_t>{4000000000LL}));
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{4294967295LL}));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{4294967295LL}));
}

TEST_F(ConvertTest, UnifyToFloatClasses) {
    // logical and single: single.
    pushLogicals({1, 0});
    pushSingleRow({2.5f});
    // Single outranks the logical class, and the logical elements become the numbers 1 and 0.
    ASSERT_EQ(unifyNumericClass(ctx, 2), 0);
    EXPECT_EQ(code(1), kCodeSingle);
    EXPECT_EQ(singlesAt(1), (std::vector<float>{1, 0}));
    EXPECT_EQ(singlesAt(0), (std::vector<float>{2.5f}));

    // A double anywhere makes every value double, order kept.
    reset();
    pushText(u"B");
    pushRow({1.5});
    pushIntRow(4, false, {7});
    pushSingleRow({0.25f});
    ASSERT_EQ(unifyNumericClass(ctx, 4), 0);
    EXPECT_EQ(doubles(3), std::vector<double>{66});
    EXPECT_EQ(doubles(2), std::vector<double>{1.5});
    EXPECT_EQ(doubles(1), std::vector<double>{7});
    EXPECT_EQ(doubles(0), std::vector<double>{0.25});
    // No flags, one data word, one column: each value is now a plain 1x1 double matrix, including
    // those that began as typed arrays.
    for (int64_t depth = 0; depth < 4; ++depth) EXPECT_EQ(descriptor(depth), (std::vector<Word>{0, 1, 1}));

    // Anything not numeric is refused before anything is converted.
    reset();
    pushIntRow(1, false, {1});
    pushList();
    pushRow({1});
    // The list lies between an int8 and a double, so the double would force the int8 to be
    // converted. Equal snapshots show that the classes of all values are examined before the first
    // one is changed.
    auto before = stacks();
    EXPECT_EQ(unifyNumericClass(ctx, 3), kErrWrongType);
    EXPECT_EQ(stacks(), before);
    // A count of zero succeeds and touches nothing, even with a list on the stack.
    EXPECT_EQ(unifyNumericClass(ctx, 0), 0);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// To integers

struct FloatToIntCase {
    // One unchecked conversion of x. The expected value is compared with what intsAt returns, so
    // uint64 results of 2^63 and above are written as negative int64 values.
    double x;
    int64_t width;
    bool isUnsigned;
    int64_t expected;  // as read back, sign- or zero-extended
};

// The fraction is cut towards zero, then widths below 8 keep the low bits: 300.7 gives 300 and 300
// - 256 = 44, and 1e20 leaves 1661992960 modulo 2^32. NaN and infinities give 0 there. At width 8
// there is no wrapping: values outside the range, NaN and infinities give the bit pattern of the
// int64 minimum, for uint64 as well.
TEST_F(ConvertTest, DoubleToIntegerWithoutCheckWrapsAndTruncates) {
    const FloatToIntCase cases[] = {
        {300.7, 1, true, 44},
        {-1.5, 1, true, 255},
        {kNaN, 1, true, 0},
        {kInf, 1, true, 0},
        {-kInf, 2, false, 0},
        {200, 1, false, -56},
        {-129, 1, false, 127},
        {65543, 2, true, 7},
        {-1, 2, true, 65535},
        {1e20, 4, true, 1661992960},
        {3 * 4294967296.0 + 5, 4, false, 5},
        {-0.9, 4, false, 0},
        {-3.7, 8, false, -3},
        {-1, 8, true, -1},
        {kTwo63, 8, true, kInt64Min},
        {kTwo63 + 2048, 8, true, int64_t(0x8000000000000800ull)},
        {1e19, 8, true, int64_t(10000000000000000000ull)},
        {kTwo64, 8, true, kInt64Min},
        {-kTwo63, 8, false, kInt64Min},
        {-kTwo63 - 4096, 8, false, kInt64Min},
        {kNaN, 8, false, kInt64Min},
        {kInf, 8, false, kInt64Min},
        {1e300, 8, true, kInt64Min},
    };
    for (const auto& c : cases) {
        reset();
        pushRow({c.x});
        ASSERT_EQ(convertToInteger(ctx, 0, c.width, c.isUnsigned, 0), 0) << c.x;
        // The class code is the element width, plus 128 for unsigned classes, so uint8 is 129 and
        // int64 is 8.
        EXPECT_EQ(code(0), c.width + (c.isUnsigned ? 128 : 0));
        EXPECT_EQ(intsAt(0), std::vector<int64_t>{c.expected})
            << c.x << " to width " << c.width << (c.isUnsigned ? " unsigned" : " signed");
    }
    // Singles follow the same rules.
    reset();
    pushSingleRow({300.7f, -1.5f, std::nanf("")});
    ASSERT_EQ(convertToInteger(ctx, 0, 1, 1, 0), 0);
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{44, 255, 0}));
}

// One conversion with the check switched on. An rc of 0 means that the value must be accepted;
// otherwise the exact error code matters.
struct CheckedCase {
    double x;
    int64_t width;
    bool isUnsigned;
    int rc;
};

// The table tries both ends of the ranges. NaN counts as not an integer, but infinity counts as
// out of range. Negative zero is accepted for an unsigned class, because it equals 0.
TEST_F(ConvertTest, CheckedDoubleToInteger) {
    const CheckedCase cases[] = {
        {300, 1, true, kErrOutOfRangeArg},     {2.5, 1, true, kErrNonIntArg},
        {kNaN, 1, false, kErrNonIntArg},       {kInf, 4, false, kErrOutOfRangeArg},
        {255, 1, true, 0},                     {256, 1, true, kErrOutOfRangeArg},
        {-128, 1, false, 0},                   {-129, 1, false, kErrOutOfRangeArg},
        {127, 1, false, 0},                    {128, 1, false, kErrOutOfRangeArg},
        {-1, 2, true, kErrOutOfRangeArg},      {-0.0, 1, true, 0},
        {4294967295.0, 4, true, 0},            {4294967296.0, 4, true, kErrOutOfRangeArg},
        {kTwo63, 8, false, kErrOutOfRangeArg}, {-kTwo63, 8, false, 0},
        {kTwo64 - 2048, 8, true, 0},           {kTwo64, 8, true, kErrOutOfRangeArg},
    };
    for (const auto& c : cases) {
        reset();
        // A valid 1 stands before the tested value, so a failure comes only after one element has
        // passed. The snapshot then shows that no half-converted array is left behind.
        pushRow({1, c.x});
        auto before = stacks();
        EXPECT_EQ(convertToInteger(ctx, 0, c.width, c.isUnsigned, 1), c.rc)
            << c.x << " width " << c.width;
        if (c.rc != 0) {
            EXPECT_EQ(stacks(), before);
        }
    }
    // The first bad element decides.
    reset();
    // 300 is too large for uint8 and 2.5 is not an integer. The elements are examined in order, so
    // the range error of the first is reported, not the later one.
    pushRow({300, 2.5});
    EXPECT_EQ(convertToInteger(ctx, 0, 1, 1, 1), kErrOutOfRangeArg);
    reset();
    pushSingleRow({2.5f});
    EXPECT_EQ(convertToInteger(ctx, 0, 1, 1, 1), kErrNonIntArg);
}

// checkedRc is the result with the range check on. expected is the element after a conversion that
// went through, whether checked or unchecked.
struct IntToIntCase {
    const char* what;
    int64_t width;
    bool isUnsigned;
    int64_t value;
    int64_t targetWidth;
    bool targetUnsigned;
    int checkedRc;
    int64_t expected;  // unchecked
};

// The source is extended by its own signedness and then cut to the low bytes of the target. For
// int32 -70000 to int16 the result is -70000 + 65536 = -4464. With the check on, the same cases
// fail as soon as the number itself does not fit.
TEST_F(ConvertTest, IntegerToIntegerExtendsOrKeepsLowBytes) {
    const IntToIntCase cases[] = {
        {"int8 -1 to uint16", 1, false, -1, 2, true, kErrOutOfRangeArg, 65535},
        {"uint8 200 to int16", 1, true, 200, 2, false, 0, 200},
        {"uint8 200 to int8", 1, true, 200, 1, false, kErrOutOfRangeArg, -56},
        {"int32 to int8", 4, false, 0x12345678, 1, false, kErrOutOfRangeArg, 0x78},
        {"int32 -70000 to int16", 4, false, -70000, 2, false, kErrOutOfRangeArg, -4464},
        {"int32 -5 to int64", 4, false, -5, 8, false, 0, -5},
        {"uint32 4e9 to int64", 4, true, 4000000000LL, 8, false, 0, 4000000000LL},
        {"uint64 max to int64", 8, true, -1, 8, false, kErrOutOfRangeArg, -1},
        {"int64 -1 to uint64", 8, false, -1, 8, true, kErrOutOfRangeArg, -1},
        {"int64 2^40 to int32", 8, false, int64_t(1) << 40, 4, false, kErrOutOfRangeArg, 0},
        {"uint64 2^63 to uint32", 8, true, kInt64Min, 4, true, kErrOutOfRangeArg, 0},
        {"int16 -2 to uint16", 2, false, -2, 2, true, kErrOutOfRangeArg, 65534},
        {"uint16 65535 to int16", 2, true, 65535, 2, false, kErrOutOfRangeArg, -1},
        {"int16 300 to uint8", 2, false, 300, 1, true, kErrOutOfRangeArg, 44},
        {"int16 255 to uint8", 2, false, 255, 1, true, 0, 255},
    };
    for (const auto& c : cases) {
        reset();
        pushIntRow(c.width, c.isUnsigned, {c.value});
        auto before = stacks();
        EXPECT_EQ(convertToInteger(ctx, 0, c.targetWidth, c.targetUnsigned, 1), c.checkedRc)
            << c.what;
        // A refused conversion must leave the operand as it was, so the same value can be
        // converted again without the check. Cases with a checkedRc of 0 skip this and have their
        // checked result compared below.
        if (c.checkedRc != 0) {
            EXPECT_EQ(stacks(), before) << c.what;
            ASSERT_EQ(convertToInteger(ctx, 0, c.targetWidth, c.targetUnsigned, 0), 0) << c.what;
        }
        EXPECT_EQ(code(0), c.targetWidth + (c.targetUnsigned ? 128 : 0)) << c.what;
        // The size is computed for two dimensions and one element, so a result that kept the data
        // size of a wider or narrower source would show here.
        EXPECT_EQ(descriptor(0)[1], typedDataWords(2, 1, c.targetWidth)) << c.what;
        EXPECT_EQ(intsAt(0), std::vector<int64_t>{c.expected}) << c.what;
    }
}

TEST_F(ConvertTest, SameWidthIsRelabelledInPlace) {
    pushText(u"AB");
    // The data address is kept to show that changing between classes of equal width rewrites only
    // the labels and does not move the elements.
    const Word* before = valueData(ctx, 0);
    ASSERT_EQ(convertToInteger(ctx, 0, 2, 0, 0), 0);
    EXPECT_EQ(valueData(ctx, 0), before);
    EXPECT_EQ(descriptor(0)[2], kKindNumeric);
    EXPECT_EQ(code(0), kCodeInt16);
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{65, 66}));

    reset();
    pushLogicals({1, 0, 1});
    // Logical and uint8 share the width and the class code, so only the kind changes. The size
    // stays 5 words: 4 for the header and 1 for the three bytes.
    ASSERT_EQ(convertToInteger(ctx, 0, 1, 1, 1), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{kFlagTyped, 5, kKindNumeric}));
    EXPECT_EQ(code(0), kCodeUint8);
    EXPECT_FALSE(isLogical(ctx, 0));

    // Char to a narrower class makes a new array.
    reset();
    // The second character is 0x0142. Cut to one byte it leaves 0x42, as with any other unchecked
    // narrowing from a 16-bit class.
    pushText(u"A\u0142");
    ASSERT_EQ(convertToInteger(ctx, 0, 1, 0, 0), 0);
    EXPECT_EQ(descriptor(0)[2], kKindNumeric);
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{65, 0x42}));
}

TEST_F(ConvertTest, IntegerConversionKeepsShapeAndDepth) {
    pushRealScalar(ctx, 9);
    // The converted value lies between two others, which must keep both their places and their
    // contents. The imaginary parts are dropped without an error, and 4.9 is cut to 4 because the
    // check is off.
    pushMatrix(2, 3, {1, -2, 3, 4.9, 5, 6}, {7, 7, 7, 7, 7, 7});
    pushText(u"top");
    ASSERT_EQ(convertToInteger(ctx, 1, 4, 0, 0), 0);
    EXPECT_EQ(values(), 3);
    EXPECT_EQ(textAt(0), u"top");
    EXPECT_EQ(doubles(2), std::vector<double>{9});
    EXPECT_EQ(dimsAt(1), (std::vector<int64_t>{2, 3}));
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{1, -2, 3, 4, 5, 6}));  // the real parts

    reset();
    pushNd({2, 3, 2}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    pushRealScalar(ctx, 0);
    // Three dimensions must survive as they are and not be folded into two. The check is on and
    // passes, since every element is a small integer.
    ASSERT_EQ(convertToInteger(ctx, 1, 2, 1, 1), 0);
    EXPECT_EQ(dimsAt(1), (std::vector<int64_t>{2, 3, 2}));
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // Empty stays empty; unknown widths and kinds are refused.
    reset();
    pushEmptyMatrix(ctx);
    // With no elements there is nothing to check, but the value still takes on the class code of
    // the target and stays 0 by 0.
    ASSERT_EQ(convertToInteger(ctx, 0, 8, 0, 1), 0);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(code(0), kCodeInt64);
    // Widths other than those of an integer class are refused, even for an empty value.
    EXPECT_EQ(convertToInteger(ctx, 0, 3, 0, 0), kErrWrongType);
    pushList();
    EXPECT_EQ(convertToInteger(ctx, 0, 1, 0, 0), kErrWrongType);
}

TEST_F(ConvertTest, IntegerConversionWithoutRoomLeavesTheStacks) {
    pushRow(std::vector<double>(64, 1.0));
    pushRealScalar(ctx, 3);
    // The new int64 array needs 4 + 64 words, and one more must stay free.
    leaveFreeBelowTop(68);
    auto before = stacks();
    // Exactly 68 words are free, so the array itself would fit, but the word that has to stay free
    // is missing. The row is at depth 2 because the filler was rolled in under the scalar.
    EXPECT_EQ(convertToInteger(ctx, 2, 8, 0, 0), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// To double and single

TEST_F(ConvertTest, IntegersWidenToDouble) {
    pushInts({2, 3}, 2, false, {1, -2, 3, -32768, 5, 32767});
    // The start value 9 is neither 0 nor 1, so the check below proves that the flag was really
    // written.
    uint8_t converted = 9;
    ASSERT_EQ(convertToFloat(ctx, 0, 0, &converted), 0);
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 6, 3}));  // a plain matrix
    EXPECT_EQ(doubles(0), (std::vector<double>{1, -2, 3, -32768, 5, 32767}));
    EXPECT_EQ(ctx->dataTop, 6);

    reset();
    pushInts({2, 3, 2}, 2, false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -12});
    ASSERT_EQ(convertToFloat(ctx, 0, 0, nullptr), 0);
    // An array with three dimensions cannot be a plain matrix, so the result stays typed: 2 + 3
    // header words and 12 doubles.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{kFlagTyped, 5 + 12, kKindNumeric}));
    EXPECT_EQ(code(0), kCodeDouble);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{2, 3, 2}));
    EXPECT_EQ(doubles(0)[11], -12);

    struct Case {
        int64_t width;
        bool isUnsigned;
        int64_t value;
        double expected;
    };
    // Large 64-bit values show whether signedness is respected: the same bits give -2^63 for int64
    // and 2^63 for uint64. The uint64 maximum has no exact double and rounds up to 2^64.
    const Case cases[] = {
        {8, true, -1, kTwo64},           {8, false, kInt64Min, -kTwo63},
        {8, true, kInt64Min, kTwo63},    {4, true, 4294967295LL, 4294967295.0},
        {1, false, -128, -128},          {1, true, 255, 255},
    };
    for (const auto& c : cases) {
        reset();
        // The 0 and 1 behind the tested value show that neighbouring elements are read and written
        // at the right offsets.
        pushIntRow(c.width, c.isUnsigned, {c.value, 0, 1});
        ASSERT_EQ(convertToFloat(ctx, 0, 0, nullptr), 0);
        EXPECT_EQ(doubles(0), (std::vector<double>{c.expected, 0, 1})) << c.value;
    }

    // Char and logical arrays lose their kind.
    reset();
    pushText(u"AB");
    pushLogicals({1, 0});
    // A negative depth argument means that many values from the top, so -2 converts both the text
    // and the logical row.
    ASSERT_EQ(convertToFloat(ctx, -2, 0, nullptr), 0);
    EXPECT_EQ(doubles(1), (std::vector<double>{65, 66}));
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 0}));
}

TEST_F(ConvertTest, IntegersToSingle) {
    // An odd count leaves half a word, filled with zero bytes.
    pushIntRow(1, false, {-1, 2, 3});
    ASSERT_EQ(convertToFloat(ctx, 0, 1, nullptr), 0);
    // Saved before the reference value is pushed. Three singles fill 12 bytes of two words, and
    // comparing whole values also covers the 4 bytes of padding.
    auto converted = wholeValue(0);
    pushSingleRow({-1, 2, 3});
    EXPECT_EQ(converted, wholeValue(0));

    // 8-byte elements narrow to 4 bytes.
    reset();
    // 16777217 is 2^24 + 1, one more than a single can hold exactly, and rounds to the even
    // neighbour 16777216. 2^40 is a power of two and stays exact.
    pushIntRow(8, false, {1, -2, int64_t(1) << 40, 16777217});
    ASSERT_EQ(convertToFloat(ctx, 0, 1, nullptr), 0);
    EXPECT_EQ(singlesAt(0), (std::vector<float>{1, -2, 1099511627776.0f, 16777216.0f}));
    EXPECT_EQ(descriptor(0)[1], 4 + 2);
    reset();
    // The unsigned maximum must become 2^64 and not -1. The odd count again leaves padding that
    // has to match a fresh array.
    pushIntRow(8, true, {-1, 7, 9});
    ASSERT_EQ(convertToFloat(ctx, 0, 1, nullptr), 0);
    converted = wholeValue(0);
    pushSingleRow({18446744073709551616.0f, 7, 9});
    EXPECT_EQ(converted, wholeValue(0));
}

TEST_F(ConvertTest, SingleWidensToDouble) {
    pushSingles({2, 2}, {1.5f, 2, 3, 4});
    ASSERT_EQ(convertToFloat(ctx, 0, 0, nullptr), 0);
    // A two-dimensional double result drops the typed header and becomes a plain matrix with its
    // column count in the last descriptor word.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 4, 2}));
    EXPECT_EQ(doubles(0), (std::vector<double>{1.5, 2, 3, 4}));

    reset();
    pushSingleRow({1, 2, 3}, {-1, -2, -3});
    ASSERT_EQ(convertToFloat(ctx, 0, 0, nullptr), 0);
    // The flag marks the matrix as complex, and the 6 data words are the three real parts followed
    // by the three imaginary parts.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{kFlagComplex, 6, 3}));
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(imagAt(0), (std::vector<double>{-1, -2, -3}));

    reset();
    pushSingles({1, 2, 2}, {1, 2, 3, 4}, {5, 6, 7, 8});
    ASSERT_EQ(convertToFloat(ctx, 0, 0, nullptr), 0);
    EXPECT_EQ(code(0), kCodeComplexDouble);
    // 5 header words for three dimensions, then 4 real and 4 imaginary doubles.
    EXPECT_EQ(descriptor(0)[1], 5 + 8);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(imagAt(0), (std::vector<double>{5, 6, 7, 8}));
}

TEST_F(ConvertTest, DoubleRoundsToSingle) {
    const double nearMax = 3.4028235e38;             // rounds down to FLT_MAX
    const double halfway = 3.4028235677973366e38;  // midway to 2^128: rounds up
    // Covers overflow to infinity, underflow of 1e-50 to zero and the sign of negative zero. The
    // halfway value ties between FLT_MAX and 2^128 and goes to the even side, which is infinity in
    // single precision.
    pushRow({1.5, 1e300, -1e300, nearMax, -nearMax, kNaN, 1e-50, -0.0, halfway, -halfway});
    ASSERT_EQ(convertToFloat(ctx, 0, 1, nullptr), 0);
    EXPECT_EQ(code(0), kCodeSingle);
    auto s = singlesAt(0);
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(s[8], std::numeric_limits<float>::infinity());
    EXPECT_EQ(s[9], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(s[0], 1.5f);
    EXPECT_EQ(s[1], std::numeric_limits<float>::infinity());
    EXPECT_EQ(s[2], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(s[3], FLT_MAX);
    EXPECT_EQ(s[4], -FLT_MAX);
    EXPECT_TRUE(std::isnan(s[5]));
    EXPECT_EQ(s[6], 0.0f);
    EXPECT_TRUE(std::signbit(s[7]));
    EXPECT_EQ(values(), 1);

    reset();
    // Both parts are narrowed, and the result is a typed complex single array, as no plain matrix
    // form is used for singles.
    pushMatrix(1, 2, {1, 2}, {3, 4});
    ASSERT_EQ(convertToFloat(ctx, 0, 1, nullptr), 0);
    EXPECT_EQ(code(0), kCodeComplexSingle);
    EXPECT_EQ(singlesAt(0), (std::vector<float>{1, 2}));
    EXPECT_EQ(singlesAt(0, true), (std::vector<float>{3, 4}));

    reset();
    pushNd({2, 1, 2}, {1, 2, 3, 4});
    ASSERT_EQ(convertToFloat(ctx, 0, 1, nullptr), 0);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{2, 1, 2}));
    EXPECT_EQ(singlesAt(0), (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(ConvertTest, FloatConversionKeepsOrderAndReportsConversion) {
    pushIntRow(1, false, {-3});
    pushRow({2});
    pushText(u"x");
    uint8_t converted = 7;
    // A value that already has the wanted class counts as success but clears the flag. The 7
    // stored before shows that 0 was written.
    ASSERT_EQ(convertToFloat(ctx, 1, 0, &converted), 0);  // already double
    EXPECT_EQ(converted, 0);
    ASSERT_EQ(convertToFloat(ctx, 2, 0, &converted), 0);
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(doubles(2), std::vector<double>{-3});
    EXPECT_EQ(doubles(1), std::vector<double>{2});
    EXPECT_EQ(textAt(0), u"x");

    // All of the top n; to single.
    ASSERT_EQ(convertToFloat(ctx, -3, 1, &converted), 0);
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(singlesAt(2), std::vector<float>{-3});
    EXPECT_EQ(singlesAt(1), std::vector<float>{2});
    EXPECT_EQ(singlesAt(0), std::vector<float>{120});
}

TEST_F(ConvertTest, FloatConversionFailures) {
    // Values converted before a failure stay converted.
    pushList();
    pushIntRow(2, false, {4});
    uint8_t converted = 0;
    // The list lies under the integer row. The row is converted before the list is refused, so the
    // top value is handled first. The flag is 1 despite the error code, and a caller cannot assume
    // that the stack is unchanged.
    EXPECT_EQ(convertToFloat(ctx, -2, 0, &converted), kErrWrongType);
    EXPECT_EQ(converted, 1);
    EXPECT_EQ(doubles(0), std::vector<double>{4});
    EXPECT_EQ(convertToFloat(ctx, 1, 0, nullptr), kErrWrongType);
    pushVoid(ctx);
    EXPECT_EQ(convertToFloat(ctx, 0, 1, nullptr), kErrWrongType);

    // Widening needs room for the header and the new elements.
    reset();
    // 100 int16 elements take 25 words and the header 4, which makes 29. The space is measured
    // with a header and 100 doubles, 104 words, although the finished matrix is plain.
    pushInts({1, 100}, 2, false, std::vector<int64_t>(100, 7));
    pushRealScalar(ctx, 1);
    leaveFreeBelowTop(74);  // 104 - 29 = 75 words more are needed
    auto before = stacks();
    EXPECT_EQ(convertToFloat(ctx, 2, 0, &converted), kErrDataOverflow);
    EXPECT_EQ(converted, 0);
    EXPECT_EQ(stacks(), before);
    reset();
    pushInts({1, 100}, 2, false, std::vector<int64_t>(100, 7));
    pushRealScalar(ctx, 1);
    // One word more than in the failing case is enough. This limit is exact and, unlike the one
    // for a newly pushed array, needs no spare word. The scalar above the row must survive the
    // move of the data.
    leaveFreeBelowTop(75);
    ASSERT_EQ(convertToFloat(ctx, 2, 0, &converted), 0);
    EXPECT_EQ(doubles(2), std::vector<double>(100, 7.0));
    EXPECT_EQ(doubles(0), std::vector<double>{1});

    // Narrowing to single pushes a new array first.
    reset();
    pushRow(std::vector<double>(40, 1.0));
    leaveFreeBelowTop(24);  // 4 + 20 words, one must stay free
    before = stacks();
    EXPECT_EQ(convertToFloat(ctx, 0, 1, nullptr), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// To logical

TEST_F(ConvertTest, ToLogical) {
    pushRow({0, kNaN, 2, -0.0});
    pushRealScalar(ctx, 5);
    // NaN is not zero and becomes true, while negative zero equals zero and becomes false. The
    // scalar above the converted value stays as it was.
    ASSERT_EQ(convertToLogical(ctx, 1), 0);
    EXPECT_TRUE(isLogical(ctx, 1));
    EXPECT_EQ(code(1), kCodeUint8);
    EXPECT_EQ(intsAt(1), (std::vector<int64_t>{0, 1, 1, 0}));
    EXPECT_EQ(doubles(0), std::vector<double>{5});

    reset();
    // A complex element is true if either part is non-zero: the second has only an imaginary part,
    // and the third has NaN as its real part.
    pushRow({0, 0, kNaN}, {0, 1, 0});
    ASSERT_EQ(convertToLogical(ctx, 0), 0);
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{0, 1, 1}));

    reset();
    pushNd({1, 2, 2}, {0, 1, 0, 3});
    ASSERT_EQ(convertToLogical(ctx, 0), 0);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{1, 2, 2}));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{0, 1, 0, 1}));

    // One-byte arrays in place.
    reset();
    pushIntRow(1, false, {0, 5, -1});
    // One-byte elements already have the right width, so they are rewritten to 0 or 1 at the same
    // address.
    const Word* before = valueData(ctx, 0);
    ASSERT_EQ(convertToLogical(ctx, 0), 0);
    EXPECT_EQ(valueData(ctx, 0), before);
    EXPECT_TRUE(isLogical(ctx, 0));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{0, 1, 1}));

    // Wider ones: any non-zero element, not only its low byte.
    reset();
    // The low byte of 256 is zero, so simply cutting the elements to one byte would make the
    // second one false.
    pushIntRow(2, false, {0, 256, -1});
    ASSERT_EQ(convertToLogical(ctx, 0), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{kFlagTyped, 5, kKindLogical}));
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{0, 1, 1}));
    reset();
    // The length 2 is given because a string built from the pointer alone would end at the NUL and
    // lose the element that must become false.
    pushText(std::u16string(u"a\0", 2));
    ASSERT_EQ(convertToLogical(ctx, 0), 0);
    EXPECT_EQ(intsAt(0), (std::vector<int64_t>{1, 0}));

    reset();
    pushSingleRow({1});
    // Single arrays are refused here, unlike double, integer and char values.
    EXPECT_EQ(convertToLogical(ctx, 0), kErrWrongType);
    pushList();
    EXPECT_EQ(convertToLogical(ctx, 0), kErrWrongType);
}

// ---------------------------------------------------------------------------
// Imaginary parts

TEST_F(ConvertTest, MakeTopReal) {
    pushMatrix(2, 2, {1, 2, 3, 4}, {5, 6, 7, 8});
    ASSERT_EQ(makeTopReal(ctx), 0);
    // Size and dataTop both fall from 8 to 4 words: the imaginary half lay behind the real one and
    // is given back.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 4, 2}));
    EXPECT_EQ(ctx->dataTop, 4);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3, 4}));

    reset();
    pushNd({2, 1, 2}, {1, 2, 3, 4}, {5, 6, 7, 8});
    ASSERT_EQ(makeTopReal(ctx), 0);
    EXPECT_EQ(code(0), kCodeDouble);
    EXPECT_EQ(ctx->dataTop, 5 + 4);
    EXPECT_EQ(imagAt(0), std::vector<double>{});

    // An odd count of singles: the last word keeps no imaginary bytes.
    reset();
    pushSingleRow({1, 2, 3}, {4, 5, 6});
    ASSERT_EQ(makeTopReal(ctx), 0);
    // Six singles filled three words, with the first imaginary one sharing a word with the last
    // real one. The comparison with a fresh real row shows that this half word was cleared.
    auto made = wholeValue(0);
    EXPECT_EQ(ctx->dataTop, 4 + 2);
    pushSingleRow({1, 2, 3});
    EXPECT_EQ(made, wholeValue(0));

    // Real values are left alone; other kinds refused.
    popValue(ctx);
    pushRow({1, 2});
    auto before = stacks();
    ASSERT_EQ(makeTopReal(ctx), 0);
    EXPECT_EQ(stacks(), before);
    pushText(u"a");
    EXPECT_EQ(makeTopReal(ctx), kErrWrongType);
    pushIntRow(8, false, {1});
    EXPECT_EQ(makeTopReal(ctx), kErrWrongType);
}

TEST_F(ConvertTest, MakeTopComplex) {
    pushSingles({2, 2}, {1, 2, 3, 4});
    void* imag = nullptr;
    // Returns the start of the new imaginary part, here directly after the four real singles
    // behind the 4 header words. The part is filled with zeros.
    ASSERT_EQ(makeTopComplex(ctx, &imag), 0);
    EXPECT_EQ(code(0), kCodeComplexSingle);
    EXPECT_EQ(descriptor(0)[1], 4 + 4);
    EXPECT_EQ(ctx->dataTop, 8);
    EXPECT_EQ(singlesAt(0), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(singlesAt(0, true), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(imag, reinterpret_cast<float*>(valueData(ctx, 0) + 4) + 4);
    // Called again: nothing changes.
    auto before = stacks();
    void* again = nullptr;
    // A value that is already complex is accepted, and its existing imaginary part is returned
    // without being cleared or growing.
    ASSERT_EQ(makeTopComplex(ctx, &again), 0);
    EXPECT_EQ(again, imag);
    EXPECT_EQ(stacks(), before);

    reset();
    // With three singles the imaginary part begins in the middle of a word, using the former
    // padding. The data grow from two words to three, not to four.
    pushSingleRow({1, 2, 3});
    ASSERT_EQ(makeTopComplex(ctx, &imag), 0);
    EXPECT_EQ(descriptor(0)[1], 4 + 3);
    EXPECT_EQ(singlesAt(0), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(singlesAt(0, true), (std::vector<float>{0, 0, 0}));

    reset();
    pushMatrix(2, 2, {1, 2, 3, 4});
    ASSERT_EQ(makeTopComplex(ctx, &imag), 0);
    EXPECT_EQ(descriptor(0), (std::vector<Word>{kFlagComplex, 8, 2}));
    EXPECT_EQ(imag, reinterpret_cast<double*>(valueData(ctx, 0)) + 4);
    EXPECT_EQ(imagAt(0), (std::vector<double>{0, 0, 0, 0}));
    ASSERT_EQ(makeTopComplex(ctx, &again), 0);
    EXPECT_EQ(again, imag);

    reset();
    pushNd({1, 2, 2}, {1, 2, 3, 4});
    // The output pointer may be null when the caller does not need the address.
    ASSERT_EQ(makeTopComplex(ctx, nullptr), 0);
    EXPECT_EQ(code(0), kCodeComplexDouble);
    EXPECT_EQ(descriptor(0)[1], 5 + 8);
    EXPECT_EQ(imagAt(0), (std::vector<double>{0, 0, 0, 0}));

    // The empty matrix has no elements to carry imaginary parts.
    reset();
    pushEmptyMatrix(ctx);
    ASSERT_EQ(makeTopComplex(ctx, &imag), 0);
    // The complex flag is not set for an empty matrix, so a caller must not rely on it after a
    // successful call.
    EXPECT_EQ(descriptor(0), (std::vector<Word>{0, 0, 0}));

    pushIntRow(4, false, {1});
    EXPECT_EQ(makeTopComplex(ctx, &imag), kErrWrongType);
}

TEST_F(ConvertTest, MakeTopComplexNeedsRoom) {
    pushRow(std::vector<double>(10, 1.0));
    // Ten imaginary doubles need ten words, and one more must remain free. Ten free words are
    // therefore refused and eleven are enough.
    leaveFreeBelowTop(10);
    auto before = stacks();
    EXPECT_EQ(makeTopComplex(ctx, nullptr), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    reset();
    pushRow(std::vector<double>(10, 1.0));
    leaveFreeBelowTop(11);
    EXPECT_EQ(makeTopComplex(ctx, nullptr), 0);

    reset();
    pushNd({1, 2, 5}, std::vector<double>(10, 1.0));
    // The typed form with three dimensions has the same limit, because its header is already there
    // and only the ten imaginary parts are added.
    leaveFreeBelowTop(10);
    before = stacks();
    EXPECT_EQ(makeTopComplex(ctx, nullptr), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// Element-wise arguments

TEST_F(ConvertTest, ElementwiseArgumentsOfScalarAndMatrix) {
    pushRealScalar(ctx, 2);
    pushMatrix(2, 3, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 1});
    int64_t ndims = 0, count = 0;
    int64_t dims[kMaxDims];
    double* re[2];
    double* im[2];
    uint8_t nonScalar[2];
    // The output arrays are indexed in the order of pushing: index 0 is the scalar at depth 1 and
    // index 1 the matrix on top. The scalar is not expanded; nonScalar tells the caller which
    // arguments to step through and which to reuse.
    ASSERT_EQ(getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, im, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nonScalar),
              0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 2);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(nonScalar[0], 0);  // the first argument
    EXPECT_EQ(nonScalar[1], 1);
    EXPECT_EQ(re[0][0], 2);
    EXPECT_EQ(im[0], nullptr);
    EXPECT_EQ(re[1][5], 6);
    ASSERT_NE(im[1], nullptr);
    EXPECT_EQ(im[1][5], 1);

    // Only scalars.
    reset();
    pushRealScalar(ctx, 1);
    pushRealScalar(ctx, 2);
    // Outputs that are not wanted may be null. With scalars alone the common shape is 1 by 1.
    ASSERT_EQ(getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nonScalar),
              0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 1);
    EXPECT_EQ(dims[1], 1);
    EXPECT_EQ(count, 1);
    // The sum is zero only if both flags are zero, as they cannot be negative.
    EXPECT_EQ(nonScalar[0] + nonScalar[1], 0);
}

TEST_F(ConvertTest, ElementwiseArgumentsMustAgree) {
    struct Case {
        const char* what;
        std::function<void()> first, second;
        int rc;
    };
    // Equal element counts are not enough: 2x3 and 6x1 both have six and are refused, as are 2x1x2
    // and 2x2 with four. An empty matrix is not treated as a scalar, so it agrees only with
    // another empty one.
    const Case cases[] = {
        {"2x3 3x2", [&] { pushMatrix(2, 3, std::vector<double>(6, 1)); },
         [&] { pushMatrix(3, 2, std::vector<double>(6, 1)); }, kErrIncompSize},
        {"2x3 6x1", [&] { pushMatrix(2, 3, std::vector<double>(6, 1)); },
         [&] { pushMatrix(6, 1, std::vector<double>(6, 1)); }, kErrIncompSize},
        {"[] 2x3", [&] { pushEmptyMatrix(ctx); },
         [&] { pushMatrix(2, 3, std::vector<double>(6, 1)); }, kErrIncompSize},
        {"[] []", [&] { pushEmptyMatrix(ctx); }, [&] { pushEmptyMatrix(ctx); }, 0},
        {"2x1x2 2x1x2", [&] { pushNd({2, 1, 2}, {1, 2, 3, 4}); },
         [&] { pushNd({2, 1, 2}, {1, 2, 3, 4}); }, 0},
        {"2x1x2 2x2", [&] { pushNd({2, 1, 2}, {1, 2, 3, 4}); },
         [&] { pushMatrix(2, 2, {1, 2, 3, 4}); }, kErrIncompSize},
        {"char", [&] { pushRealScalar(ctx, 1); }, [&] { pushText(u"ab"); }, kErrWrongType},
    };
    for (const auto& c : cases) {
        reset();
        // The operands are stored as functions because they can be built only after reset has
        // emptied the stacks for this case.
        c.first();
        c.second();
        int64_t ndims = 0, count = 0;
        int64_t dims[kMaxDims];
        double* re[2];
        EXPECT_EQ(getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr),
                  c.rc)
            << c.what;
    }
}

TEST_F(ConvertTest, ElementwiseArgumentsOfOtherClasses) {
    // The classes are left as they are and not unified. Each argument fills the pointer array of
    // its own class and gets null in the others, so a caller finds the class by testing the
    // pointers.
    pushInts({2, 2}, 2, false, {1, 2, 3, 4});
    pushRealScalar(ctx, 3);
    pushInts({2, 2}, 1, true, {5, 6, 7, 8});
    int64_t ndims = 0, count = 0;
    int64_t dims[kMaxDims];
    double* re[3];
    void* ints[3];
    int64_t widths[3];
    uint8_t unsignedFlags[3];
    uint8_t nonScalar[3];
    // Integer pointers only: the double scalar has no accessor to try.
    EXPECT_EQ(getElementwiseArgs(ctx, 3, &ndims, dims, &count, nullptr, nullptr, nullptr,
                                 nullptr, ints, widths, unsignedFlags, nonScalar),
              kErrWrongType);
    ASSERT_EQ(getElementwiseArgs(ctx, 3, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                 ints, widths, unsignedFlags, nonScalar),
              0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(re[0], nullptr);
    EXPECT_NE(ints[0], nullptr);
    EXPECT_EQ(widths[0], 2);
    EXPECT_EQ(unsignedFlags[0], 0);
    EXPECT_EQ(nonScalar[0], 1);
    EXPECT_NE(re[1], nullptr);
    EXPECT_EQ(ints[1], nullptr);
    // A width of 0 marks an argument that is not an integer array.
    EXPECT_EQ(widths[1], 0);
    EXPECT_EQ(nonScalar[1], 0);
    EXPECT_EQ(widths[2], 1);
    EXPECT_EQ(unsignedFlags[2], 1);
    EXPECT_EQ(static_cast<uint8_t*>(ints[2])[3], 8);

    // Singles when asked for.
    reset();
    pushSingles({2, 2}, {1, 2, 3, 4}, {5, 6, 7, 8});
    pushRealScalar(ctx, 3);
    float* sr[2];
    float* si[2];
    EXPECT_EQ(getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr),
              kErrWrongType);
    // The same operands are accepted once there are arrays to receive single pointers. The double
    // scalar still arrives through re, so both sets of pointers are needed for this mix.
    ASSERT_EQ(getElementwiseArgs(ctx, 2, &ndims, dims, &count, re, nullptr, sr, si, nullptr,
                                 nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(re[0], nullptr);
    EXPECT_EQ(sr[0][3], 4);
    EXPECT_EQ(si[0][3], 8);
    EXPECT_EQ(sr[1], nullptr);
    EXPECT_EQ(re[1][0], 3);
    EXPECT_EQ(count, 4);
}

// ---------------------------------------------------------------------------
// Strings and buffers

TEST_F(ConvertTest, PushCStringAndWideString) {
    // A length of -1 means that the text ends at its NUL.
    ASSERT_EQ(pushCString(ctx, -1, "abc"), 0);
    EXPECT_EQ(textAt(0), u"abc");
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{1, 3}));
    // With an explicit length the NUL inside the text is kept. Each byte becomes the character of
    // the same number, so 0xE9 gives U+00E9 without any decoding.
    ASSERT_EQ(pushCString(ctx, 4, "a\xE9\0b"), 0);
    EXPECT_EQ(textAt(0), std::u16string(u"a\u00e9\0b", 4));
    // A length of 0 yields an empty char value of 0 by 0, not 1 by 0.
    ASSERT_EQ(pushCString(ctx, 0, "abc"), 0);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{0, 0}));
    EXPECT_TRUE(isChar(ctx, 0));

    const std::u16string wide = u"h\u20ACi";
    const auto* units = reinterpret_cast<const uint16_t*>(wide.c_str());
    ASSERT_EQ(pushWideString(ctx, -1, units), 0);
    EXPECT_EQ(textAt(0), wide);
    ASSERT_EQ(pushWideString(ctx, 2, units), 0);
    EXPECT_EQ(textAt(0), u"h\u20AC");

    reset();
    // Three characters need 4 header words and 1 data word, far more than the single word left.
    leaveFree(1);
    auto before = stacks();
    EXPECT_EQ(pushCString(ctx, -1, "abc"), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

TEST_F(ConvertTest, BufferLengths) {
    pushRealScalar(ctx, 0);
    leaveFreeBelowTop(100);
    auto base = stacks();
    int64_t length = -1;
    uint16_t* chars = nullptr;
    // A length of -1 asks for the largest buffer: 100 free words give 100 * 4 - 32 = 368
    // characters. The length is written back for the caller.
    ASSERT_EQ(pushCharBuffer(ctx, &length, &chars), 0);
    EXPECT_EQ(length, 368);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{1, 368}));
    EXPECT_EQ(chars, reinterpret_cast<uint16_t*>(valueData(ctx, 0) + 4));
    popValue(ctx);
    // -2 asks for half of the free space: 100 * 4 / 2 = 200 characters. The rest stays available,
    // for instance for decoded output.
    length = -2;
    ASSERT_EQ(pushCharBuffer(ctx, &length, &chars), 0);
    EXPECT_EQ(length, 200);
    popValue(ctx);
    length = 10;
    ASSERT_EQ(pushCharBuffer(ctx, &length, &chars), 0);
    EXPECT_EQ(length, 10);
    popValue(ctx);

    uint8_t* bytes = nullptr;
    length = -1;
    // A byte buffer is a char array seen as bytes, so the same 368 characters give 736 bytes while
    // the dimensions still count characters.
    ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
    EXPECT_EQ(length, 736);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{1, 368}));
    popValue(ctx);
    length = -2;
    ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
    EXPECT_EQ(length, 400);
    popValue(ctx);
    length = 10;
    ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
    EXPECT_EQ(length, 10);
    popValue(ctx);
    EXPECT_EQ(stacks(), base);

    length = 1000;  // too long: nothing pushed, the length untouched
    EXPECT_EQ(pushCharBuffer(ctx, &length, &chars), kErrDataOverflow);
    EXPECT_EQ(length, 1000);
    EXPECT_EQ(stacks(), base);
}

TEST_F(ConvertTest, WidenAndTruncateBuffers) {
    int64_t length = 16;
    uint8_t* bytes = nullptr;
    ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
    // A buffer asked for with 16 bytes has room for 16 characters, 32 bytes in all, so that it can
    // be widened in place. Filling it with 0xFF makes leftover bytes visible after the conversion.
    std::memset(bytes, 0xFF, 32);
    std::memcpy(bytes, "hello", 5);
    widenTopToChars(ctx, 5);
    auto made = wholeValue(0);
    // The value shrinks to its header and the two words that five characters need. The unused
    // words go back to the stack.
    EXPECT_EQ(ctx->dataTop, 4 + 2);
    ASSERT_EQ(pushCString(ctx, -1, "hello"), 0);
    EXPECT_EQ(made, wholeValue(0));

    reset();
    uint16_t* chars = nullptr;
    length = 16;
    ASSERT_EQ(pushCharBuffer(ctx, &length, &chars), 0);
    for (int i = 0; i < 16; ++i) chars[i] = uint16_t('a' + i);
    // Three characters take 6 of the 8 bytes in the last word, so the fourth would remain in the
    // padding if it were not cleared.
    truncateTopCharBuffer(ctx, 3);
    made = wholeValue(0);
    EXPECT_EQ(ctx->dataTop, 4 + 1);
    ASSERT_EQ(pushCString(ctx, -1, "abc"), 0);
    EXPECT_EQ(made, wholeValue(0));  // 'd' is not left in the last word

    // To nothing.
    popValue(ctx);
    // The reference value was popped, so the shortened buffer is on top again. Cut to nothing, it
    // must equal a freshly pushed empty char row.
    truncateTopCharBuffer(ctx, 0);
    made = wholeValue(0);
    ASSERT_EQ(pushCharRow(ctx, 0, nullptr), 0);
    EXPECT_EQ(made, wholeValue(0));
    popValue(ctx);
    widenTopToChars(ctx, 0);
    EXPECT_EQ(made, wholeValue(0));
}

TEST_F(ConvertTest, DecodeTopUtf8) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::u16string text;
    };
    // The first case needs two units for one code point: 0x1F600 - 0x10000 = 0xF600, which splits
    // into the surrogates 0xD83D and 0xDE00.
    const Case cases[] = {
        {{0xF0, 0x9F, 0x98, 0x80}, u"\xD83D\xDE00"},
        {{'a', 0xC3, 0xA9, 0xE2, 0x82, 0xAC}, u"a\u00e9\u20ac"},
        {{'a', 0xFF, 'b'}, u"ab"},           // an invalid byte is skipped
        {{'a', 'b', 0xC3}, u"ab"},           // so is a cut sequence
        {{}, u""},
    };
    for (const auto& c : cases) {
        reset();
        pushRealScalar(ctx, 4);
        // Taking half of the free space leaves room for the decoded text, which is built while the
        // bytes are still on the stack.
        int64_t length = -2;
        uint8_t* bytes = nullptr;
        ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
        // The fill pattern would show up in the comparison if bytes behind the given length were
        // decoded or left in the result.
        std::memset(bytes, 0xAA, size_t(length));
        if (!c.bytes.empty()) std::memcpy(bytes, c.bytes.data(), c.bytes.size());
        ASSERT_EQ(decodeTopUtf8(ctx, int64_t(c.bytes.size())), 0);
        auto made = wholeValue(0);
        // Read before the reference text is pushed. The scalar below takes one word, so the check
        // at the end shows that neither the byte buffer nor spare output space remains.
        const int64_t dataTop = ctx->dataTop;
        EXPECT_EQ(values(), 2);
        EXPECT_EQ(doubles(1), std::vector<double>{4});
        pushText(c.text);
        EXPECT_EQ(made, wholeValue(0)) << c.bytes.size();
        EXPECT_EQ(dataTop, 1 + descriptorAt(ctx, 0)[1]);
    }
}

TEST_F(ConvertTest, DecodeTopUtf8WithoutRoom) {
    // Twenty bytes decode to twenty characters: 4 + 5 words of output.
    int64_t length = 10;
    uint16_t* chars = nullptr;
    // Ten characters provide exactly the 20 bytes that are filled in next.
    ASSERT_EQ(pushCharBuffer(ctx, &length, &chars), 0);
    std::memcpy(chars, "abcdefghijklmnopqrst", 20);
    // As a row of 20 bytes the buffer keeps its 7 words; 8 free words leave
    // room for no character (8 * 4 - 32).
    leaveFreeBelowTop(8);
    EXPECT_EQ(decodeTopUtf8(ctx, 20), kErrDataOverflow);
    EXPECT_EQ(values(), 2);
    // Still 8 free words: the output space tried for decoding has been released again.
    EXPECT_EQ(ctx->dataTop, ctx->dataCapacity - 8);
    // The buffer is left as the row of its bytes.
    EXPECT_EQ(code(0), kCodeUint8);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{1, 20}));
}

TEST_F(ConvertTest, DecodeTopCharset) {
    const std::vector<uint8_t> text = {'h', 0xC3, 0xA9};
    // Each part starts from a new buffer because decoding replaces the old one by its result. A
    // failed ASSERT leaves only this lambda.
    auto fill = [&] {
        reset();
        int64_t length = 8;
        uint8_t* bytes = nullptr;
        ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
        std::memcpy(bytes, text.data(), text.size());
    };
    // Without a callback, one character per byte.
    ctx->decodeCallback = nullptr;
    fill();
    ASSERT_EQ(decodeTopCharset(ctx, 3), 0);
    EXPECT_EQ(textAt(0), u"h\u00c3\u00a9");
    // With the UTF-8 callback.
    ctx->decodeCallback = utf8DecodeCallback;
    fill();
    ASSERT_EQ(decodeTopCharset(ctx, 3), 0);
    EXPECT_EQ(textAt(0), u"h\u00e9");
    // A callback that makes two units of every byte.
    ctx->decodeCallback = [](const uint8_t* bytes, uint16_t* out, int64_t* position,
                             int64_t) -> int64_t {
        // A callback reads at *position, moves it past the bytes it used and returns the number of
        // units written. Two units per byte turn 3 bytes into 6 characters, so the output can be
        // longer than the input.
        out[0] = bytes[*position];
        out[1] = uint16_t(bytes[*position] + 1);
        ++*position;
        return 2;
    };
    fill();
    ASSERT_EQ(decodeTopCharset(ctx, 3), 0);
    EXPECT_EQ(textAt(0), u"hi\u00c3\u00c4\u00a9\u00aa");
    // One character per byte needs n characters of room. A buffer of 16
    // characters (8 words) becomes a row of 16 bytes (6 words), freeing 2.
    ctx->decodeCallback = nullptr;
    // With 9 free words there is room for (9 + 2) * 4 - 32 = 12 characters, too few for 16. With
    // 10 the same sum gives exactly 16.
    for (int64_t freeWords : {9, 10}) {
        reset();
        int64_t length = 16;
        uint8_t* bytes = nullptr;
        ASSERT_EQ(pushByteBuffer(ctx, &length, &bytes), 0);
        std::memcpy(bytes, "abcdefghijklmnop", 16);
        leaveFreeBelowTop(freeWords);  // then (freeWords + 2) * 4 - 32 characters of room
        EXPECT_EQ(decodeTopCharset(ctx, 16), freeWords == 9 ? kErrDataOverflow : 0);
        if (freeWords == 10) {
            EXPECT_EQ(textAt(0), u"abcdefghijklmnop");
        }
    }
}

TEST_F(ConvertTest, PushUtf8AndHostStrings) {
    ASSERT_EQ(pushUtf8String(ctx, -1, "h\xC3\xA9llo \xF0\x9F\x98\x80"), 0);
    auto made = wholeValue(0);
    // The text is the only value, so equality means that no working space for the decoding is left
    // on the data stack.
    EXPECT_EQ(ctx->dataTop, descriptorAt(ctx, 0)[1]);
    pushText(u"h\u00e9llo \xD83D\xDE00");
    EXPECT_EQ(made, wholeValue(0));

    // The length counts bytes, not characters, so 2 cuts the sequence for the second character in
    // half.
    ASSERT_EQ(pushUtf8String(ctx, 2, "h\xC3\xA9"), 0);  // the cut sequence is dropped
    EXPECT_EQ(textAt(0), u"h");
    ASSERT_EQ(pushUtf8String(ctx, 0, "abc"), 0);
    EXPECT_EQ(dimsAt(0), (std::vector<int64_t>{0, 0}));

    ctx->decodeCallback = nullptr;
    // The same two bytes give two characters without a callback and one with the UTF-8 callback.
    // pushHostString follows the context setting, while pushUtf8String does not depend on it.
    ASSERT_EQ(pushHostString(ctx, -1, "\xC3\xA9"), 0);
    EXPECT_EQ(textAt(0), u"\u00c3\u00a9");
    ctx->decodeCallback = utf8DecodeCallback;
    ASSERT_EQ(pushHostString(ctx, -1, "\xC3\xA9"), 0);
    EXPECT_EQ(textAt(0), u"\u00e9");

    // Too long for the room: the stacks stay as they were.
    reset();
    pushRealScalar(ctx, 1);
    // By the measure used for buffers, 12 free words offer 12 * 4 - 32 = 16 characters, fewer than
    // the 20 bytes of the text. The finished value alone would need only 4 + 5 words.
    leaveFreeBelowTop(12);
    auto before = stacks();
    EXPECT_EQ(pushUtf8String(ctx, -1, "0123456789abcdefghij"), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
    EXPECT_EQ(pushHostString(ctx, -1, "0123456789abcdefghij"), kErrDataOverflow);
    EXPECT_EQ(stacks(), before);
}

}  // namespace
