// Argument access: signature checking, scalar and matrix readers, truth
// values, size arguments, byte strings and char-argument encoding.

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

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// 2^63 is the first double past the int64_t range, while -kTwo63 is exactly the smallest int64_t.
// The two values therefore sit on either side of the conversion limit, and both are exact as
// doubles.
constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;
// Also the bit pattern that the unsigned value 2^63 has when it is held in an int64_t, which the
// integer reader tests rely on.
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

// Builds the argument stack by hand. Each helper pushes one value, so the last one pushed is at
// depth 0 and earlier ones lie deeper. Table tests empty the stack between cases by setting
// descriptorTop and dataTop to 0. Both must be reset together, because the descriptors describe
// the words on the data stack. An ASSERT inside a helper leaves only that helper, and the calling
// test goes on.
class ArgsTest : public EngineTest {
protected:
    // A value with a hand-made descriptor and data.
    void pushRaw(Word flags, Word third, const std::vector<Word>& data = {}) {
        // Room on both stacks is checked before anything is written, because the lines below write
        // through the raw bases with no check of their own.
        ASSERT_TRUE(descriptorRoom(ctx, 1));
        ASSERT_TRUE(dataRoom(ctx, int64_t(data.size())));
        std::copy(data.begin(), data.end(), ctx->dataBase + ctx->dataTop);
        ctx->dataTop += int64_t(data.size());
        // A descriptor is three words: the flags, the number of data words, and a third word whose
        // meaning depends on the flags. The second word must equal the number of words just
        // copied, or the data of neighbouring values would be located wrongly.
        Word* d = ctx->descriptorBase + ctx->descriptorTop;
        d[0] = flags;
        d[1] = Word(data.size());
        d[2] = third;
        ctx->descriptorTop += 3;
    }
    // The size of re must equal rows * columns, since the copy runs over the whole vector. An
    // empty im makes a real matrix. An im of zeros still makes a matrix stored with an imaginary
    // part, and the cases with an imaginary part of exactly 0 depend on that difference.
    void pushMatrix(int64_t rows, int64_t columns, const std::vector<double>& re,
                    const std::vector<double>& im = {}) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(pushNewMatrix(ctx, rows, columns, &r, im.empty() ? nullptr : &i), 0);
        std::copy(re.begin(), re.end(), r);
        if (!im.empty()) std::copy(im.begin(), im.end(), i);
    }
    void pushRow(const std::vector<double>& re) { pushMatrix(1, int64_t(re.size()), re); }
    // The product of dims must equal the size of re. A complex array gets 1.0 in every imaginary
    // element, so it can never pass for a real one by having a zero imaginary part.
    void pushNd(const std::vector<int64_t>& dims, const std::vector<double>& re,
                bool complex = false) {
        double* r = nullptr;
        double* i = nullptr;
        ASSERT_EQ(pushNewArray(ctx, int64_t(dims.size()), dims.data(), &r,
                               complex ? &i : nullptr),
                  0);
        std::copy(re.begin(), re.end(), r);
        if (complex) std::fill(i, i + re.size(), 1.0);
    }
    void pushInts(int64_t width, bool isUnsigned, const std::vector<int64_t>& values) {
        const int64_t dims[2] = {1, int64_t(values.size())};
        void* p = nullptr;
        ASSERT_EQ(pushIntegerArray(ctx, 2, dims, width, isUnsigned ? 1 : 0, &p), 0);
        for (size_t k = 0; k < values.size(); ++k) {
            // The first width bytes of the 64-bit pattern are stored, which are the low ones on a
            // little-endian machine. With width 1, -5 is stored as 0xFB. With width 8 and
            // isUnsigned set, -1 stands for the largest uint64 value, which an int64_t list could
            // not spell otherwise.
            uint64_t bits = uint64_t(values[k]);
            std::memcpy(static_cast<uint8_t*>(p) + k * size_t(width), &bits, size_t(width));
        }
    }
    void pushSingles(const std::vector<float>& re, const std::vector<float>& im = {}) {
        const int64_t dims[2] = {1, int64_t(re.size())};
        float* r = nullptr;
        float* i = nullptr;
        ASSERT_EQ(pushNewSingleArray(ctx, 2, dims, &r, im.empty() ? nullptr : &i), 0);
        std::copy(re.begin(), re.end(), r);
        if (!im.empty()) std::copy(im.begin(), im.end(), i);
    }
    void pushLogicals(const std::vector<uint8_t>& values) {
        const int64_t dims[2] = {1, int64_t(values.size())};
        uint8_t* p = nullptr;
        ASSERT_EQ(pushLogicalArray(ctx, 2, dims, &p), 0);
        std::copy(values.begin(), values.end(), p);
    }
    // The length counts UTF-16 code units, so a character outside the basic plane takes two.
    void pushText(const std::u16string& text) {
        uint16_t* p = nullptr;
        ASSERT_EQ(pushCharRow(ctx, int64_t(text.size()), &p), 0);
        std::copy(text.begin(), text.end(), p);
    }
    // Each value has a three-word descriptor, so the word index of the top divided by three is the
    // number of values.
    int64_t values() const { return ctx->descriptorTop / 3; }
    // Bytes of the payload of the uint8 row at a depth.
    std::vector<uint8_t> bytesAt(int64_t depth) {
        int64_t count = 0, width = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        EXPECT_EQ(getIntegerArray(ctx, depth, nullptr, nullptr, &count, &width, &isUnsigned,
                                  &data),
                  0);
        // Width and signedness are checked because the cast below reads single unsigned bytes and
        // would misread an array of wider elements.
        EXPECT_EQ(width, 1);
        EXPECT_EQ(isUnsigned, 1);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        return std::vector<uint8_t>(p, p + count);
    }
};

// ---------------------------------------------------------------------------
// Signatures

class ArgsSignature : public ArgsTest {
public:
    // Each token pushes one value, except '@', which pushes a marker and then its value. Callers
    // must therefore take the argument count from values() and not from the length of the token
    // string: "m@x" is three tokens but four values.
    void pushToken(char token) {
        switch (token) {
            case 'm': pushMatrix(2, 2, {1, 2, 3, 4}); break;                // real matrix
            case 'x': pushRealScalar(ctx, 5); break;                        // integer scalar
            case 'h': pushRealScalar(ctx, 2.5); break;                      // non-integer scalar
            case 'z': pushComplexScalar(ctx, 1, 2); break;                  // complex scalar
            case 'Z': pushMatrix(1, 2, {1, 2}, {3, 4}); break;              // complex matrix
            case 'n': pushNd({2, 1, 2}, {1, 2, 3, 4}); break;               // N-D double
            case 'N': pushNd({2, 1, 2}, {1, 2, 3, 4}, true); break;         // complex N-D
            case 'g': pushSingles({1, 2}); break;                           // single
            case 'G': pushSingles({1, 2}, {3, 4}); break;                   // complex single
            case 'q': pushInts(2, false, {1, 2}); break;                    // int16
            case 'k': pushText(u"ab"); break;                               // char
            case 'K': pushText(u"a"); break;                                // one char
            case 'b': pushLogicals({1}); break;                             // logical
            // The list-like tokens carry no data words at all. Only the flags and the third word
            // tell them apart, which is enough for the letters that test the kind.
            case 'L': pushRaw(kFlagList, kListPlain); break;                // list
            case 'C': pushRaw(kFlagList, kListCell); break;                 // cell array
            case 'S': pushRaw(kFlagList, kListStruct); break;               // structure
            case 'A': pushRaw(kFlagList, kListStructArray); break;          // struct array
            case 'f': pushRaw(kFlagTyped, kKindFunctionRef, {0}); break;    // function ref
            case 'o': pushRaw(kFlagList, 9); break;                         // user object
            case 'O': pushRaw(kFlagTyped, 12, {0}); break;                  // library object
            case '@':                                                        // named arg + value
                pushNamedArgMarker(ctx, -7);
                pushText(u"v");
                break;
            default: FAIL() << "unknown token " << token;
        }
    }
};

// One row of the signature table. The expected result is 0 when the arguments fit and 47 when they
// are refused.
struct SignatureCase {
    const char* arguments;  // tokens, first argument first
    const char* signature;  // nullptr: no signature
    int expected;
};

TEST_F(ArgsSignature, TableOfSignatures) {
    // Letters are matched to arguments in order. '[' makes the letters after it optional, '?'
    // takes one argument of any kind but needs it to be there, and '*' accepts whatever is left,
    // including nothing. For "C[r", "mh" passes because C takes the matrix and r the scalar 2.5,
    // while "mm" fails because r refuses a matrix. For "$SSS[Si", the tokens "k@kkkx" lose the
    // named pair and match as k, k, k, k, x.
    const SignatureCase cases[] = {
        // '+' repeats the letter before it; at least one for "R+".
        {"m", "R+", 0}, {"mmx", "R+", 0}, {"", "R+", 47}, {"mz", "R+", 47},
        {"", "[S+", 0}, {"kkk", "[S+", 0}, {"km", "[S+", 47},
        {"m", "C[r", 0}, {"mx", "C[r", 0}, {"mh", "C[r", 0}, {"mm", "C[r", 47}, {"", "C[r", 47},
        {"mz", "C[r", 47},
        // Arguments past the end of the string are not examined.
        {"Sk", "tS", 0}, {"Sko", "tS", 0}, {"S", "tS", 47}, {"So", "tS", 47},
        {"Sk", "tS?", 47}, {"Sko", "tS?", 0},
        // Named arguments are skipped only with '$'.
        {"m@x", "$C[r", 0}, {"m@", "$C[r", 0}, {"m@x", "C[r", 47}, {"@m", "$C", 0},
        {"k@kkkx", "$SSS[Si", 0}, {"kkk@", "$SSS[Si", 0},
        {"mx@m", "$aaa*", 0}, {"mx@", "$aaa*", 47},
        {"mmx", "aa[i", 0}, {"nnx", "aa[i", 0}, {"NNx", "aa[i", 47}, {"NNx", "AA[i", 0},
        {"mmh", "aa[i", 47}, {"Zm", "Aa", 0}, {"Zm", "aa", 47},
        {"mZq", "CC*", 0}, {"mZ", "CC*", 0}, {"mn", "CC*", 47}, {"zm", "cC", 0}, {"mm", "cC", 47},
        {"LCx", "EE[i", 0}, {"CL", "EE[i", 0}, {"SL", "EE", 47}, {"C", "e", 0}, {"L", "e", 47},
        {"Lx", "li", 0}, {"Cx", "li", 47}, {"Lh", "li", 47}, {"Lz", "li", 47},
        {"SA", "TT", 0}, {"A", "t", 47}, {"L", "T", 47},
        {"xfxL", "?fil", 0}, {"OfxL", "?fil", 0}, {"xfhL", "?fil", 47},
        {"qk", "jS", 0}, {"bk", "jS", 0}, {"kk", "jS", 0}, {"gk", "jS", 47}, {"mk", "jS", 47},
        {"K", "s", 0}, {"k", "s", 47},
        {"g", "b", 0}, {"G", "b", 47}, {"G", "B", 0}, {"n", "B", 47},
        {"b", "L", 0}, {"q", "L", 47},
        {"f", "f", 0}, {"m", "f", 47},
        {"x", "Q", 47}, {"x", "+", 47},
        {"xx", "[ii*", 0}, {"xxo", "[ii*", 0}, {"", "[ii*", 0}, {"", "*", 0}, {"o", "*", 0},
        // Without a signature anything but an object passes.
        {"mLkSf", nullptr, 0}, {"mo", nullptr, 47}, {"Om", nullptr, 47}, {"", nullptr, 0},
    };
    for (const auto& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        // The first argument is pushed first and so lies deepest, at depth n - 1, when the
        // signature is checked.
        for (const char* t = c.arguments; *t; ++t) pushToken(*t);
        int64_t n = values();
        // The check must only look: whatever the result, both stacks have to be as they were.
        auto before = stacks();
        EXPECT_EQ(checkArgSignature(ctx, n, c.signature), c.expected)
            << "arguments \"" << c.arguments << "\" signature \""
            << (c.signature ? c.signature : "(null)") << "\"";
        EXPECT_EQ(stacks(), before);
    }
}

TEST_F(ArgsSignature, IntegerMatrixLetterNeedsExactIntegers) {
    struct Case {
        std::vector<double> elements;
        int expected;
    };
    const Case cases[] = {
        {{1, -2, 0}, 0},
        {{}, 0},
        {{-kTwo63, 1}, 0},
        {{kTwo63}, 47},
        {{1, 2.5}, 47},
        {{kNaN}, 47},
        {{kInf}, 47},
        {{-kInf}, 47},
    };
    for (const auto& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        // pushRow with no elements would ask for a 1-by-0 matrix, whereas this case means [].
        if (c.elements.empty()) {
            pushEmptyMatrix(ctx);
        } else {
            pushRow(c.elements);
        }
        EXPECT_EQ(checkArgSignature(ctx, 1, "I"), c.expected) << c.elements.size();
    }
    // Complex values never pass, even with integer parts.
    pushComplexScalar(ctx, 1, 1);
    // With a count of 1 only the complex value on top is examined. The row left over from the last
    // case lies below it and plays no part.
    EXPECT_EQ(checkArgSignature(ctx, 1, "I"), 47);
    EXPECT_EQ(checkArgSignature(ctx, 1, "i"), 47);
}

// ---------------------------------------------------------------------------
// Scalars and matrices

TEST_F(ArgsTest, DoubleMatrixReaders) {
    // This value stays at the bottom of the stack throughout the test and is read again by the
    // last pop.
    pushMatrix(2, 3, {1, 2, 3, 4, 5, 6}, {6, 5, 4, 3, 2, 1});
    int64_t rows = 0, columns = 0;
    double* re = nullptr;
    double* im = nullptr;
    ASSERT_EQ(getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im), 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(columns, 3);
    EXPECT_EQ(re[5], 6);
    ASSERT_NE(im, nullptr);
    // The imaginary parts follow the real parts directly. For 2 by 3 that is six doubles further
    // on.
    EXPECT_EQ(im, re + 6);
    EXPECT_EQ(im[0], 6);
    // Every output is optional.
    EXPECT_EQ(getDoubleMatrix(ctx, 0, nullptr, nullptr, nullptr, nullptr), 0);

    pushEmptyMatrix(ctx);
    ASSERT_EQ(getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(columns, 0);
    // A real value sets the imaginary pointer to null, so the pointer left by the complex matrix
    // above does not survive.
    EXPECT_EQ(im, nullptr);

    // An array of three dimensions has no rows and columns pair to report and is refused, although
    // its elements are doubles.
    pushNd({2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(getDoubleMatrix(ctx, 0, &rows, &columns, &re, &im), kErrWrongType);
    auto before = stacks();
    EXPECT_EQ(popDoubleMatrix(ctx, &rows, &columns, &re, &im), kErrWrongType);
    EXPECT_EQ(stacks(), before);
    // The refused pop left the N-D array in place, so it has to be dropped before the empty matrix
    // can be reached.
    popValue(ctx);
    ASSERT_EQ(popDoubleMatrix(ctx, &rows, &columns, &re, &im), 0);
    EXPECT_EQ(values(), 1);
    // A complex value may be popped without asking for its imaginary part. The null pointer does
    // not make the call fail.
    ASSERT_EQ(popDoubleMatrix(ctx, &rows, &columns, &re, nullptr), 0);
    EXPECT_EQ(rows, 2);
    EXPECT_EQ(values(), 0);
    // Popping must release the data words too, not just the descriptors.
    EXPECT_EQ(ctx->dataTop, 0);
}

// A complex value counts as real only if its imaginary part equals 0. That holds for -0.0 but not
// for NaN, since NaN compares unequal to everything. A wrong element count gives kErrNonScalarArg,
// and a wrong kind or a real imaginary part gives kErrWrongType.
TEST_F(ArgsTest, RealAndComplexScalars) {
    struct Case {
        std::vector<double> re, im;  // a 1-by-n row
        int realRc;
        double real;
        int complexRc;
    };
    const Case cases[] = {
        {{2.5}, {}, 0, 2.5, 0},
        {{3}, {0}, 0, 3, 0},           // imaginary part exactly 0
        {{3}, {-0.0}, 0, 3, 0},
        {{3}, {1}, kErrWrongType, 0, 0},
        {{3}, {kNaN}, kErrWrongType, 0, 0},
        {{1, 2}, {}, kErrNonScalarArg, 0, kErrNonScalarArg},
        {{}, {}, kErrNonScalarArg, 0, kErrNonScalarArg},
    };
    for (const auto& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        if (c.re.empty()) {
            pushEmptyMatrix(ctx);
        } else {
            pushMatrix(1, int64_t(c.re.size()), c.re, c.im);
        }
        // -99 appears in no case, so an output that was not written shows up as a mismatch.
        double x = -99, re = -99, im = -99;
        EXPECT_EQ(getRealScalar(ctx, 0, &x), c.realRc) << c.re.size();
        if (c.realRc == 0) { EXPECT_EQ(x, c.real); }
        EXPECT_EQ(getComplexScalar(ctx, 0, &re, &im), c.complexRc);
        if (c.complexRc == 0) {
            EXPECT_EQ(re, c.re[0]);
            // A value without an imaginary part must be reported with an imaginary part of 0, not
            // with the output left alone.
            const double expected = c.im.empty() ? 0.0 : c.im[0];
            // NaN is unequal to itself, so the NaN case needs its own test beside the comparison.
            EXPECT_TRUE(im == expected || (std::isnan(im) && std::isnan(expected))) << im;
        }
        // The pop variants drop the value only when they succeed.
        EXPECT_EQ(popRealScalar(ctx, &x), c.realRc);
        EXPECT_EQ(values(), c.realRc == 0 ? 0 : 1);
        // The value is still there only if the real pop refused it, and only then is there
        // something for the complex pop to take.
        if (values() == 1) {
            EXPECT_EQ(popComplexScalar(ctx, &re, &im), c.complexRc);
            EXPECT_EQ(values(), c.complexRc == 0 ? 0 : 1);
        }
    }
    // Other kinds are refused.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushText(u"a");
    double x = 0;
    EXPECT_EQ(getRealScalar(ctx, 0, &x), kErrWrongType);
    EXPECT_EQ(getComplexScalar(ctx, 0, &x, &x), kErrWrongType);
    // Now the single lies on top of the char array. Both pops refuse it although it holds one real
    // number, so two values remain at the end.
    pushSingles({1});
    EXPECT_EQ(popRealScalar(ctx, &x), kErrWrongType);
    EXPECT_EQ(popComplexScalar(ctx, &x, &x), kErrWrongType);
    EXPECT_EQ(values(), 2);
}

// The reader accepts several numeric classes, and the error depends on the class. A double of the
// wrong size gives kErrWrongType, while a single or integer array of the wrong size gives
// kErrNonScalarArg. For a floating value, isUnsigned moves the allowed range and turns
// kErrNonIntArg into kErrNonPosIntArg.
TEST_F(ArgsTest, IntegerScalar) {
    struct Case {
        const char* what;
        // The push is stored as a function because the value must be built inside the loop, after
        // the stacks are emptied, and again for each case.
        std::function<void()> push;
        uint8_t isUnsigned;
        int rc;
        // Results above the signed range appear as their bit pattern: 2^63 read as unsigned is
        // kInt64Min, and the largest uint64 is -1. Callers that pass isUnsigned have to cast the
        // result back.
        int64_t value;
    };
    const Case cases[] = {
        {"3.0", [&] { pushRealScalar(ctx, 3); }, 0, 0, 3},
        {"-7", [&] { pushRealScalar(ctx, -7); }, 0, 0, -7},
        {"2.5", [&] { pushRealScalar(ctx, 2.5); }, 0, kErrNonIntArg, 0},
        {"2.5 unsigned", [&] { pushRealScalar(ctx, 2.5); }, 1, kErrNonPosIntArg, 0},
        {"-1 unsigned", [&] { pushRealScalar(ctx, -1); }, 1, kErrNonPosIntArg, 0},
        {"2^63", [&] { pushRealScalar(ctx, kTwo63); }, 0, kErrNonIntArg, 0},
        {"-2^63", [&] { pushRealScalar(ctx, -kTwo63); }, 0, 0, kInt64Min},
        {"2^63 unsigned", [&] { pushRealScalar(ctx, kTwo63); }, 1, 0, kInt64Min},
        {"2^64 unsigned", [&] { pushRealScalar(ctx, kTwo64); }, 1, kErrNonPosIntArg, 0},
        {"1e300", [&] { pushRealScalar(ctx, 1e300); }, 0, kErrNonIntArg, 0},
        {"NaN", [&] { pushRealScalar(ctx, kNaN); }, 0, kErrNonIntArg, 0},
        {"Inf unsigned", [&] { pushRealScalar(ctx, kInf); }, 1, kErrNonPosIntArg, 0},
        {"3+0i", [&] { pushMatrix(1, 1, {3}, {0}); }, 0, 0, 3},
        {"3+1i", [&] { pushComplexScalar(ctx, 3, 1); }, 0, kErrWrongType, 0},
        {"1x2 double", [&] { pushRow({1, 2}); }, 0, kErrWrongType, 0},
        {"[]", [&] { pushEmptyMatrix(ctx); }, 0, kErrWrongType, 0},
        {"single 7", [&] { pushSingles({7}); }, 0, 0, 7},
        {"single 1.5", [&] { pushSingles({1.5f}); }, 0, kErrNonIntArg, 0},
        {"single 2x1", [&] { pushSingles({1, 2}); }, 0, kErrNonScalarArg, 0},
        {"single 4+0i", [&] { pushSingles({4}, {0}); }, 0, 0, 4},
        {"single 4+1i", [&] { pushSingles({4}, {1}); }, 0, kErrWrongType, 0},
        {"int8 -5", [&] { pushInts(1, false, {-5}); }, 0, 0, -5},
        {"int8 -5 unsigned", [&] { pushInts(1, false, {-5}); }, 1, 0, -5},  // no range check
        {"uint8 200", [&] { pushInts(1, true, {200}); }, 0, 0, 200},
        {"uint16 65535", [&] { pushInts(2, true, {65535}); }, 0, 0, 65535},
        {"int32 min", [&] { pushInts(4, false, {-2147483648LL}); }, 0, 0, -2147483648LL},
        {"uint32 max", [&] { pushInts(4, true, {4294967295LL}); }, 0, 0, 4294967295LL},
        {"uint64 max", [&] { pushInts(8, true, {-1}); }, 0, 0, -1},
        {"1x2 int32", [&] { pushInts(4, false, {1, 2}); }, 0, kErrNonScalarArg, 0},
        {"char", [&] { pushText(u"A"); }, 0, 0, 65},
        {"logical", [&] { pushLogicals({1}); }, 0, 0, 1},
        {"list", [&] { pushRaw(kFlagList, kListPlain); }, 0, kErrWrongType, 0},
        {"void", [&] { pushVoid(ctx); }, 0, kErrWrongType, 0},
    };
    for (const auto& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        pushRealScalar(ctx, 11);  // the value is read at depth 1
        c.push();
        // With 11 below and 12 above, a reader that used the wrong depth would return one of these
        // and fail the comparison.
        pushRealScalar(ctx, 12);
        int64_t v = 12345;
        EXPECT_EQ(getIntegerScalar(ctx, 1, c.isUnsigned, &v), c.rc) << c.what;
        if (c.rc == 0) { EXPECT_EQ(v, c.value) << c.what; }
        // Drops the 12, so that the value under test is on top for the pop variant.
        popValue(ctx);
        auto before = stacks();
        EXPECT_EQ(popIntegerScalar(ctx, c.isUnsigned, &v), c.rc) << c.what;
        if (c.rc != 0) { EXPECT_EQ(stacks(), before) << c.what; }
        // The 11 at the bottom always stays. On success it is alone, and on failure the refused
        // value is still above it.
        EXPECT_EQ(values(), c.rc == 0 ? 1 : 2) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Truth

struct TruthCase {
    // Two readers are compared on the same value. getBoolean wants a single element, while
    // getTruthValue also judges arrays. The boolean and truth fields are looked at only when the
    // matching result code is 0.
    const char* what;
    std::function<void()> push;
    int booleanRc;
    int boolean;
    int truthRc;
    int truth;
};

TEST_F(ArgsTest, BooleanAndConditionTruth) {
    // An array is true when it has elements and none of them is zero. A complex element is nonzero
    // if either part is: [1 0]+[0 3]i is true because its second element is 3i. NaN counts as
    // nonzero. The int16 and uint16 value 256 has a low byte of 0, so a test of only the first
    // byte would wrongly call it false.
    const TruthCase cases[] = {
        {"0", [&] { pushRealScalar(ctx, 0); }, 0, 0, 0, 0},
        {"-0", [&] { pushRealScalar(ctx, -0.0); }, 0, 0, 0, 0},
        {"2", [&] { pushRealScalar(ctx, 2); }, 0, 1, 0, 1},
        {"NaN", [&] { pushRealScalar(ctx, kNaN); }, 0, 1, 0, 1},
        {"0+1i", [&] { pushComplexScalar(ctx, 0, 1); }, kErrWrongType, 0, 0, 1},
        {"0+NaNi", [&] { pushComplexScalar(ctx, 0, kNaN); }, kErrWrongType, 0, 0, 1},
        {"[]", [&] { pushEmptyMatrix(ctx); }, kErrWrongType, 0, 0, 0},
        {"[1 NaN]", [&] { pushRow({1, kNaN}); }, kErrWrongType, 0, 0, 1},
        {"[1 0]", [&] { pushRow({1, 0}); }, kErrWrongType, 0, 0, 0},
        {"[1 2]+[0 0]i", [&] { pushMatrix(1, 2, {1, 2}, {0, 0}); }, kErrWrongType, 0, 0, 1},
        {"[1 0]+[0 3]i", [&] { pushMatrix(1, 2, {1, 0}, {0, 3}); }, kErrWrongType, 0, 0, 1},
        {"[1 0]+[0 0]i", [&] { pushMatrix(1, 2, {1, 0}, {0, 0}); }, kErrWrongType, 0, 0, 0},
        {"N-D ones", [&] { pushNd({1, 2, 2}, {1, 1, 1, 1}); }, kErrWrongType, 0, 0, 1},
        {"N-D with 0", [&] { pushNd({1, 2, 2}, {1, 1, 0, 1}); }, kErrWrongType, 0, 0, 0},
        {"single 0", [&] { pushSingles({0}); }, 0, 0, 0, 0},
        {"single NaN", [&] { pushSingles({std::nanf("")}); }, 0, 1, 0, 1},
        {"single 0+1i", [&] { pushSingles({0}, {1}); }, 0, 1, 0, 1},
        {"single [1 0]", [&] { pushSingles({1, 0}); }, kErrWrongType, 0, 0, 0},
        {"single [1 2]", [&] { pushSingles({1, 2}); }, kErrWrongType, 0, 0, 1},
        {"int8 0", [&] { pushInts(1, false, {0}); }, 0, 0, 0, 0},
        {"uint16 256", [&] { pushInts(2, true, {256}); }, 0, 1, 0, 1},
        {"int64 2^40", [&] { pushInts(8, false, {int64_t(1) << 40}); }, 0, 1, 0, 1},
        {"int16 [1 256]", [&] { pushInts(2, false, {1, 256}); }, kErrWrongType, 0, 0, 1},
        {"int16 [1 0]", [&] { pushInts(2, false, {1, 0}); }, kErrWrongType, 0, 0, 0},
        {"logical 1", [&] { pushLogicals({1}); }, 0, 1, 0, 1},
        {"empty char", [&] { pushText(u""); }, kErrWrongType, 0, 0, 0},
        {"char ab", [&] { pushText(u"ab"); }, kErrWrongType, 0, 0, 1},
        {"null", [&] { pushRaw(kFlagTyped, kKindNull); }, kErrWrongType, 0, 0, 0},
        {"structure", [&] { pushRaw(kFlagList, kListStruct); }, kErrWrongType, 0,
         kErrWrongBoolType, 0},
        {"function ref", [&] { pushRaw(kFlagTyped, kKindFunctionRef, {0}); }, kErrWrongType, 0,
         kErrWrongBoolType, 0},
        {"void", [&] { pushVoid(ctx); }, kErrWrongType, 0, kErrWrongBoolType, 0},
    };
    for (const auto& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        c.push();
        // A zero is false, so a read at the wrong depth would fail every case that expects true.
        pushRealScalar(ctx, 0);  // read at depth 1
        // 77 is neither 0 nor 1. It shows whether the reader stored a proper truth value or left
        // the output as it was.
        uint8_t b = 77;
        EXPECT_EQ(getBoolean(ctx, 1, &b), c.booleanRc) << c.what;
        if (c.booleanRc == 0) { EXPECT_EQ(b, c.boolean) << c.what; }
        b = 77;
        EXPECT_EQ(getTruthValue(ctx, 1, &b), c.truthRc) << c.what;
        if (c.truthRc == 0) { EXPECT_EQ(b, c.truth) << c.what; }
        popValue(ctx);
        // The pop variants drop the value only on success.
        EXPECT_EQ(popBoolean(ctx, &b), c.booleanRc) << c.what;
        // A successful popBoolean has consumed the value, so it is pushed again to give
        // popTruthValue the same input. After a failure it is still in place.
        if (c.booleanRc == 0) {
            EXPECT_EQ(values(), 0);
            c.push();
        }
        EXPECT_EQ(popTruthValue(ctx, &b), c.truthRc) << c.what;
        EXPECT_EQ(values(), c.truthRc == 0 ? 0 : 1) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Size arguments

struct SizeCase {
    // One call of getSizeArgs. The dims and count are compared only in the cases that expect
    // success.
    const char* what;
    std::vector<std::vector<double>> arguments;  // each a row (one element: a scalar)
    int rc;
    std::vector<int64_t> dims;
    int64_t count;
};

TEST_F(ArgsTest, SizeArguments) {
    const double big = 1073741823;  // the largest square size
    // One scalar n means n by n, and one vector lists all the dimensions. In both forms fractions
    // are cut towards zero and negative sizes become 0, so 2.7 gives 2 by 2. Separate scalars must
    // be whole numbers. Any zero dimension reduces the result to 0 by 0, but NaN is refused even
    // beside a zero. The product must stay below 2^63: 2^31 * 2^31 = 2^62 passes and 2^32 * 2^31 =
    // 2^63 does not.
    const SizeCase cases[] = {
        {"none", {}, 0, {1, 1}, 1},
        {"(3)", {{3}}, 0, {3, 3}, 9},
        {"(2.7)", {{2.7}}, 0, {2, 2}, 4},
        {"(0.5)", {{0.5}}, 0, {0, 0}, 0},
        {"(-1)", {{-1}}, 0, {0, 0}, 0},
        {"(-Inf)", {{-kInf}}, 0, {0, 0}, 0},
        {"(2^30-1)", {{big}}, 0, {1073741823, 1073741823}, 1152921502459363329LL},
        {"(2^30)", {{big + 1}}, kErrObjTooLarge, {}, 0},
        {"(Inf)", {{kInf}}, kErrObjTooLarge, {}, 0},
        {"(NaN)", {{kNaN}}, kErrObjTooLarge, {}, 0},
        {"([2 3 4])", {{2, 3, 4}}, 0, {2, 3, 4}, 24},
        {"([3.9 2.1])", {{3.9, 2.1}}, 0, {3, 2}, 6},
        {"([2 0 4])", {{2, 0, 4}}, 0, {0, 0}, 0},
        {"([0 1e300])", {{0, 1e300}}, 0, {0, 0}, 0},
        {"([1e300 2])", {{1e300, 2}}, kErrObjTooLarge, {}, 0},
        {"([Inf 2])", {{kInf, 2}}, kErrObjTooLarge, {}, 0},
        {"([2 NaN])", {{2, kNaN}}, kErrObjTooLarge, {}, 0},
        {"([0 NaN])", {{0, kNaN}}, kErrObjTooLarge, {}, 0},
        {"([2^31 2^31])", {{2147483648.0, 2147483648.0}}, 0, {2147483648LL, 2147483648LL},
         int64_t(1) << 62},
        // 2^63 exactly does not fit a count.
        {"([2^32 2^31])", {{4294967296.0, 2147483648.0}}, kErrObjTooLarge, {}, 0},
        {"([2^62 4])", {{4611686018427387904.0, 4}}, kErrObjTooLarge, {}, 0},
        {"([2^62 1])", {{4611686018427387904.0, 1}}, 0, {int64_t(1) << 62, 1}, int64_t(1) << 62},
        {"(ones 16)", {std::vector<double>(16, 1.0)}, 0, std::vector<int64_t>(16, 1), 1},
        {"(ones 17)", {std::vector<double>(17, 1.0)}, kErrObjTooLarge, {}, 0},
        {"(2, 3)", {{2}, {3}}, 0, {2, 3}, 6},
        {"(2, 0)", {{2}, {0}}, 0, {0, 0}, 0},
        {"(0, 2.5)", {{0}, {2.5}}, 0, {0, 0}, 0},  // reading ends at the first empty dim
        {"(2.5, 3)", {{2.5}, {3}}, kErrNonIntArg, {}, 0},
        {"(2, [1 2])", {{2}, {1, 2}}, kErrWrongType, {}, 0},
        {"(2^32, 2^31)", {{4294967296.0}, {2147483648.0}}, kErrObjTooLarge, {}, 0},
        {"(2^31, 2^31, 2)", {{2147483648.0}, {2147483648.0}, {2}}, kErrObjTooLarge, {}, 0},
        {"(2^31, 2^31, 1)", {{2147483648.0}, {2147483648.0}, {1}}, 0,
         {2147483648LL, 2147483648LL, 1}, int64_t(1) << 62},
        {"17 arguments", std::vector<std::vector<double>>(17, {1.0}), kErrObjTooLarge, {}, 0},
    };
    for (const auto& c : cases) {
        ctx->descriptorTop = 0;
        ctx->dataTop = 0;
        for (const auto& a : c.arguments) {
            if (a.empty()) {
                pushEmptyMatrix(ctx);
            } else {
                pushRow(a);
            }
        }
        pushText(u"x");  // one more value above the size arguments
        // The count also serves as the depth of the first argument. With one value above them,
        // count arguments occupy the depths count down to 1.
        const int64_t count = int64_t(c.arguments.size());
        auto before = stacks();
        int64_t ndims = -1, total = -1;
        // The reader needs an array of kMaxDims entries, because the number of dimensions is not
        // known before the call.
        int64_t dims[kMaxDims];
        int rc = getSizeArgs(ctx, count, count, &ndims, dims, &total);
        EXPECT_EQ(stacks(), before) << c.what;
        EXPECT_EQ(rc, c.rc) << c.what;
        // After a wrong result code the failure is already recorded, and after an expected error
        // the outputs have no defined contents to compare.
        if (rc != 0 || c.rc != 0) continue;
        EXPECT_EQ(std::vector<int64_t>(dims, dims + ndims), c.dims) << c.what;
        EXPECT_EQ(total, c.count) << c.what;
    }
}

TEST_F(ArgsTest, SizeArgumentsMustBeDoubleMatrices) {
    pushRealScalar(ctx, 2);
    pushInts(4, false, {3});
    int64_t ndims = 0, total = 0;
    int64_t dims[kMaxDims];
    // Starts at depth 1 with two arguments: the double 2 is accepted, then the int32 value 3 is
    // refused although it is a whole number.
    EXPECT_EQ(getSizeArgs(ctx, 1, 2, &ndims, dims, &total), kErrWrongType);
    EXPECT_EQ(getSizeArgs(ctx, 0, 1, &ndims, dims, &total), kErrWrongType);
    pushText(u"ab");
    EXPECT_EQ(getSizeArgs(ctx, 0, 1, &ndims, dims, &total), kErrWrongType);
    // The element count is optional.
    EXPECT_EQ(getSizeArgs(ctx, 2, 1, &ndims, dims, nullptr), 0);
    // The lone scalar 2 at the bottom is read as 2 by 2, even with the integer and the char array
    // above it.
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 2);
}

// An empty vector differs from having no size arguments at all: the latter gives 1 by 1 with one
// element, the former 0 by 0 with none.
TEST_F(ArgsTest, EmptySizeVectorGivesTheEmptyArray) {
    pushEmptyMatrix(ctx);
    int64_t ndims = 0, total = -1;
    // The nines make sure that both zeros are really written by the call.
    int64_t dims[kMaxDims] = {9, 9};
    ASSERT_EQ(getSizeArgs(ctx, 0, 1, &ndims, dims, &total), 0);
    EXPECT_EQ(ndims, 2);
    EXPECT_EQ(dims[0], 0);
    EXPECT_EQ(dims[1], 0);
    EXPECT_EQ(total, 0);
}

// ---------------------------------------------------------------------------
// Byte strings

TEST_F(ArgsTest, ByteStringCopies) {
    pushText(u"a\u0141c");  // the low byte of U+0141 is 'A'
    pushRealScalar(ctx, 1);
    char buffer[8];
    // The filler makes every written byte visible, both after a refused call and just past the end
    // of an accepted one.
    std::memset(buffer, '#', sizeof buffer);
    int64_t length = -1;
    // The length pointer decides about the terminator. Without it the caller could not know where
    // the text ends, so a NUL is added and three characters need four bytes. With it, three bytes
    // are enough and no NUL is written.
    EXPECT_EQ(getByteString(ctx, 1, buffer, 3, nullptr), kErrObjTooLarge);
    EXPECT_EQ(getByteString(ctx, 1, buffer, 2, &length), kErrObjTooLarge);
    // A refused copy must not leave a partial text in the buffer.
    EXPECT_EQ(std::string(buffer, 8), "########");
    ASSERT_EQ(getByteString(ctx, 1, buffer, 3, &length), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(buffer, 4), "aAc#");  // not terminated
    ASSERT_EQ(getByteString(ctx, 1, buffer, 4, nullptr), 0);
    EXPECT_STREQ(buffer, "aAc");
    EXPECT_EQ(getByteString(ctx, 0, buffer, 8, &length), kErrWrongType);

    auto before = stacks();
    EXPECT_EQ(popByteString(ctx, buffer, 8, nullptr), kErrWrongType);
    EXPECT_EQ(stacks(), before);
    popValue(ctx);
    // The pop variant follows the same size rule: three bytes are one short once the NUL is
    // counted, and the string stays on the stack.
    EXPECT_EQ(popByteString(ctx, buffer, 3, nullptr), kErrObjTooLarge);
    EXPECT_EQ(values(), 1);
    ASSERT_EQ(popByteString(ctx, buffer, 8, &length), 0);
    EXPECT_EQ(values(), 0);

    pushText(u"");
    ASSERT_EQ(getByteString(ctx, 0, buffer, 1, nullptr), 0);
    EXPECT_STREQ(buffer, "");
    // Even an empty text needs one byte for its NUL. The same call with a length pointer needs
    // none and succeeds with a buffer size of 0.
    EXPECT_EQ(getByteString(ctx, 0, buffer, 0, nullptr), kErrObjTooLarge);
    ASSERT_EQ(getByteString(ctx, 0, buffer, 0, &length), 0);
    EXPECT_EQ(length, 0);
}

// The 16-bit characters are overwritten by their low bytes within the value's own payload, so the
// value no longer holds its text as 16-bit characters afterwards. A NUL always fits for one or
// more characters, since n units take 2n bytes and the packed text needs n + 1.
TEST_F(ArgsTest, ByteStringInPlacePacksTheCharacters) {
    pushText(u"h\u00e9llo");
    pushRealScalar(ctx, 2);
    const int64_t dataTop = ctx->dataTop;
    const char* bytes = nullptr;
    int64_t length = 0;
    ASSERT_EQ(getByteStringInPlace(ctx, 1, &bytes, &length), 0);
    EXPECT_EQ(length, 5);
    EXPECT_STREQ(bytes, "h\xe9llo");
    // Four header words come before the characters in the value's data, so the packed text starts
    // where the first character was.
    EXPECT_EQ(bytes, reinterpret_cast<const char*>(valueData(ctx, 1) + 4));
    // The payload is packed but not shortened. The data of the value above would otherwise have to
    // move.
    EXPECT_EQ(ctx->dataTop, dataTop);
    EXPECT_EQ(doubles(0), std::vector<double>{2});
    EXPECT_EQ(getByteStringInPlace(ctx, 0, &bytes, &length), kErrWrongType);
}

TEST_F(ArgsTest, ByteStringInPlaceOfAnEmptyStringWritesNothing) {
    // The empty char array has no payload: its payload position is where the
    // data of the value above begin.
    pushText(u"");
    // This value's data start exactly where a terminator for the empty string would land if it
    // were written in place.
    pushInts(1, true, {0x55});
    auto before = stacks();
    const char* bytes = nullptr;
    int64_t length = -1;
    ASSERT_EQ(getByteStringInPlace(ctx, 1, &bytes, &length), 0);
    ASSERT_NE(bytes, nullptr);
    // The result still has to be a terminated string, so the NUL must come from somewhere other
    // than the payload position.
    EXPECT_EQ(bytes[0], '\0');
    EXPECT_EQ(length, 0);
    EXPECT_EQ(stacks(), before);
}

// ---------------------------------------------------------------------------
// Encoding

TEST_F(ArgsTest, EncodeCharsWithoutCallbackCopiesLowBytes) {
    ctx->encodeCallback = nullptr;
    // The low byte of U+0143 is 0x43. Without a callback the upper byte is simply lost, and that
    // is not an error.
    const std::u16string text = u"ab\u0143";
    struct Case {
        // units is how many code units of the text are encoded, size is the room in the output,
        // and count is the expected length without the NUL.
        int64_t units;
        uint8_t addNul;
        int64_t size;
        bool ok;
        int64_t count;
    };
    // Three units need three bytes, or four with the NUL, and one byte less is refused. With no
    // units and no NUL an output of size 0 is enough.
    const Case cases[] = {
        {3, 0, 3, true, 3}, {3, 1, 3, false, 0}, {3, 1, 4, true, 3}, {3, 0, 2, false, 0},
        {0, 1, 1, true, 0}, {0, 1, 0, false, 0}, {0, 0, 0, true, 0},
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        std::memset(out, 0xEE, sizeof out);
        int64_t count = -1;
        const auto* source = reinterpret_cast<const uint16_t*>(text.data());
        EXPECT_EQ(encodeChars(ctx, source, c.units, c.addNul, out, c.size, &count), c.ok)
            << c.units << " " << int(c.addNul) << " " << c.size;
        if (!c.ok) continue;
        EXPECT_EQ(count, c.count);
        const std::vector<uint8_t> expected = {'a', 'b', 0x43};
        EXPECT_EQ(std::vector<uint8_t>(out, out + count),
                  std::vector<uint8_t>(expected.begin(), expected.begin() + count));
        // The byte after the text is the requested NUL, or still the filler, which shows that
        // nothing was written past the count.
        EXPECT_EQ(out[count], c.addNul ? 0 : 0xEE);
    }
}

TEST_F(ArgsTest, EncodeCharsThroughTheCharsetCallback) {
    ctx->encodeCallback = utf8EncodeCallback;
    const std::u16string text = u"\u00e9\u20ac\U0001F600";  // 2 + 3 + 4 bytes
    const auto* source = reinterpret_cast<const uint16_t*>(text.data());
    // Four code units for three characters, because U+1F600 is a surrogate pair. The input length
    // must be given in units, not in characters.
    const int64_t units = int64_t(text.size());
    const std::vector<uint8_t> utf8 = {0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80};
    uint8_t out[16];
    int64_t count = 0;
    // The nine bytes fit exactly when no NUL is asked for.
    ASSERT_TRUE(encodeChars(ctx, source, units, 0, out, 9, &count));
    EXPECT_EQ(std::vector<uint8_t>(out, out + count), utf8);
    EXPECT_FALSE(encodeChars(ctx, source, units, 1, out, 9, &count));  // no room for the NUL
    ASSERT_TRUE(encodeChars(ctx, source, units, 1, out, 10, &count));
    EXPECT_EQ(count, 9);
    EXPECT_EQ(out[9], 0);
    // With one byte less the last character does not fit, and the call fails as a whole instead of
    // returning a shortened text.
    EXPECT_FALSE(encodeChars(ctx, source, units, 0, out, 8, &count));

    // The callback stops at a NUL and at an unpaired surrogate, and so does
    // the whole encoding.
    const std::u16string stops[] = {std::u16string(u"a\0b", 3), u"a\xD83D", u"a\xDE00z",
                                    u"\xD83Dz"};
    for (const auto& s : stops) {
        // The length is passed explicitly, so the NUL inside the first text is part of the input
        // and does not end it before the callback sees it.
        EXPECT_FALSE(encodeChars(ctx, reinterpret_cast<const uint16_t*>(s.data()),
                                 int64_t(s.size()), 0, out, 16, &count))
            << s.size();
    }
}

// The char array becomes a uint8 row at the same depth. The values below and above show that the
// data of the neighbours survive when the replaced value changes its size.
TEST_F(ArgsTest, EncodeCharArgReplacesTheArgumentInPlace) {
    ctx->encodeCallback = utf8EncodeCallback;
    pushRealScalar(ctx, 7);
    pushText(u"h\u00e9llo");
    pushRow({1, 2, 3});
    uint8_t* data = nullptr;
    int64_t count = 0;
    ASSERT_EQ(encodeCharArg(ctx, 1, 0, &data, &count), 0);
    // One byte more than the five characters, because U+00E9 takes two bytes in UTF-8.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(values(), 3);
    EXPECT_EQ(bytesAt(1), (std::vector<uint8_t>{'h', 0xC3, 0xA9, 'l', 'l', 'o'}));
    const Word* d = descriptorAt(ctx, 1);
    // Five data words: four of header and one that holds the six bytes.
    EXPECT_EQ((std::vector<Word>{d[0], d[1], d[2]}), (std::vector<Word>{kFlagTyped, 5, kKindNumeric}));
    const Word* p = valueData(ctx, 1);
    // After the first word the header gives the number of dimensions, 2, and then the sizes, 1 by
    // 6.
    EXPECT_EQ((std::vector<Word>{p[0], p[1], p[2], p[3]}), (std::vector<Word>{129, 2, 1, 6}));
    EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(p + 4));
    EXPECT_EQ(data[6], 0);  // the last word is filled up with zero bytes
    EXPECT_EQ(data[7], 0);
    EXPECT_EQ(doubles(0), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(doubles(2), (std::vector<double>{7}));
    // One word for the scalar 7, five for the encoded row and three for the row on top. The data
    // stack has no gap left where the longer char array was.
    EXPECT_EQ(ctx->dataTop, 1 + 5 + 3);

    // With a NUL; the count leaves it out.
    ASSERT_EQ(encodeCharArg(ctx, 0, 1, &data, &count), kErrWrongType);
    popValue(ctx);
    pushText(u"abcdefgh");
    ASSERT_EQ(encodeCharArg(ctx, 0, 1, &data, &count), 0);
    EXPECT_EQ(count, 8);
    // The NUL is an element of the new array, which therefore has nine elements although the count
    // says 8.
    EXPECT_EQ(bytesAt(0), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0}));
    // Nine bytes need two words, and the header adds four.
    EXPECT_EQ(descriptorAt(ctx, 0)[1], 6);
}

TEST_F(ArgsTest, EncodeCharArgOfEmptyStrings) {
    ctx->encodeCallback = nullptr;
    uint8_t* data = nullptr;
    int64_t count = -1;
    pushText(u"");
    ASSERT_EQ(encodeCharArg(ctx, 0, 0, &data, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bytesAt(0), std::vector<uint8_t>{});
    const Word* p = valueData(ctx, 0);
    // Without a NUL the result has two dimensions that are both 0, so it is 0 by 0 and not 1 by 0.
    EXPECT_EQ((std::vector<Word>{p[1], p[2], p[3]}), (std::vector<Word>{2, 0, 0}));
    popValue(ctx);
    pushText(u"");
    ASSERT_EQ(encodeCharArg(ctx, 0, 1, &data, &count), 0);
    EXPECT_EQ(count, 0);
    // With a NUL the array is not empty: it holds the one zero byte, while the count stays 0.
    EXPECT_EQ(bytesAt(0), std::vector<uint8_t>{0});
}

TEST_F(ArgsTest, EncodeCharArgWithoutRoomLeavesTheStacks) {
    ctx->encodeCallback = nullptr;
    // One hundred characters encode to 100 bytes, which is 13 words after rounding up, or 17 with
    // the four header words.
    pushText(std::u16string(100, u'x'));
    // Leaves exactly `words` free data words.
    auto leaveFree = [&](int64_t words) {
        // The filler takes its own four header words and eight bytes for each remaining word. With
        // 1000 words free and 17 wanted, the payload is 979 words, and 979 + 4 = 983 leaves 17.
        const int64_t dims[2] = {1, (freeDataWords(ctx) - words - 4) * 8};
        ASSERT_EQ(pushIntegerArray(ctx, 2, dims, 1, 1, nullptr), 0);
        ASSERT_EQ(freeDataWords(ctx), words);
        // The filler was pushed last and lies on top, but encodeCharArg is called for depth 0.
        rollValues(ctx, 2, 1);  // the char array back on top
    };
    // Seventeen words equal the size of the encoded value and are still refused. The words of the
    // char array itself do not count as free, since the text is needed until it has been encoded.
    leaveFree(17);
    auto before = stacks();
    uint8_t* data = nullptr;
    int64_t count = 0;
    EXPECT_EQ(encodeCharArg(ctx, 0, 0, &data, &count), kErrDataOverflow);
    // The failure must come before the old value is touched, so that the caller still has its
    // argument.
    EXPECT_EQ(stacks(), before);
    // One word more is enough for the 13 payload words and the header.
    ctx->descriptorTop = 0;
    ctx->dataTop = 0;
    pushText(std::u16string(100, u'x'));
    leaveFree(18);
    ASSERT_EQ(encodeCharArg(ctx, 0, 0, &data, &count), 0);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(bytesAt(0), std::vector<uint8_t>(100, 'x'));
}

// ---------------------------------------------------------------------------
// Inline functions

TEST_F(ArgsTest, InlineFunctionParts) {
    // {int16 3, three code units, int16 5, "y=x+1"}, padded to 16 bytes, then
    // one captured value record.
    auto build = [](int16_t codeUnits, int16_t textLength, bool captured) {
        std::vector<uint8_t> bytes;
        auto put16 = [&](int16_t v) {
            uint8_t b[2];
            std::memcpy(b, &v, 2);
            bytes.insert(bytes.end(), b, b + 2);
        };
        put16(codeUnits);
        // Three units are written whatever codeUnits says. A wrong count therefore describes data
        // that are not there, which is what the refused cases below need.
        for (int i = 0; i < 3; ++i) put16(int16_t(100 + i));
        put16(textLength);
        const char* text = "y=x+1";
        bytes.insert(bytes.end(), text, text + 5);
        // The parts take 2 + 6 + 2 + 5 = 15 bytes, and one zero byte fills up the second word. A
        // captured value can then start on a word boundary.
        bytes.resize(16, 0);
        std::vector<Word> words(2);
        // The bytes are copied rather than cast, because the byte vector need not be aligned for
        // words.
        std::memcpy(words.data(), bytes.data(), 16);
        if (captured) {
            double four = 4;
            Word w;
            std::memcpy(&w, &four, 8);
            words.insert(words.end(), {0, 1, 1, 0, w});
        }
        return words;
    };
    pushRaw(kFlagTyped, kKindInline, build(3, 5, true));
    const char* text = nullptr;
    int64_t length = 0;
    Word* captured = nullptr;
    ASSERT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), 0);
    EXPECT_EQ(std::string(text, size_t(length)), "y=x+1");
    // The parts fill exactly two words, so the captured record starts at the third.
    EXPECT_EQ(captured, valueData(ctx, 0) + 2);
    EXPECT_EQ(captured[1], 1);

    pushRaw(kFlagTyped, kKindInline, build(3, 5, false));
    ASSERT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), 0);
    EXPECT_EQ(length, 5);
    // When the data end with the padded parts there is no captured value, and that is reported by
    // a null pointer, not by an error.
    EXPECT_EQ(captured, nullptr);
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, nullptr, nullptr, nullptr), 0);

    // Parts reaching past the value's data are refused.
    pushRaw(kFlagTyped, kKindInline, build(3, 9, false));
    // The text starts at byte 10, so a length of 9 would end at byte 19, past the 16 bytes of the
    // value.
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), kErrWrongType);
    // Forty code units would place the text length at byte 82. The reader has to check the first
    // count before it reads the second one.
    pushRaw(kFlagTyped, kKindInline, build(40, 5, false));
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), kErrWrongType);
    // The counts are signed 16-bit numbers. A negative one would move the read position backwards,
    // so it is refused as well.
    pushRaw(kFlagTyped, kKindInline, build(-1, 5, false));
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), kErrWrongType);
    // A function reference has the same flags as an inline function. Only the third descriptor
    // word separates them, so the kind must be tested too.
    pushRaw(kFlagTyped, kKindFunctionRef, {0});
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), kErrWrongType);
    pushRealScalar(ctx, 1);
    EXPECT_EQ(getInlineFunctionParts(ctx, 0, &text, &length, &captured), kErrWrongType);
}

}  // namespace
