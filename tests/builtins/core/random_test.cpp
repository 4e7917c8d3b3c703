// rand, randn, randi and rng.

#include "builtins/core/random.h"

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "compiler/opcodes.h"
#include "engine/inline_ops.h"
#include "kernels/rng.h"
#include "tests/builtins/core/array_values.h"

namespace {

using zem_test::ArrayTest;

// The kiss recurrence written out independently, from the default seeds.
struct KissReference {
    // Same order as the engine's state words, so s0 to s3 can be compared with ctx->rng.s[0] to
    // s[3].
    uint32_t s0 = 362436069u, s1 = 521288629u, s2 = 380116160u, s3 = 123456789u;
    // Advances all four words before combining them, so the result mixes the new values. All
    // arithmetic is on uint32_t and wraps modulo 2^32, which the recurrence depends on; a wider
    // type would give other draws.
    uint32_t next() {
        s3 ^= s3 << 17;
        s3 ^= s3 >> 13;
        s3 ^= s3 << 5;
        s2 = 69069u * s2 + 1234567u;
        // The low 16 bits are the current value and the high 16 bits the carry. The sum cannot
        // overflow: at most 36969 * 65535 + 65535 = 2422828950, below 2^32.
        s0 = 36969u * (s0 & 0xFFFFu) + (s0 >> 16);
        s1 = 18000u * (s1 & 0xFFFFu) + (s1 >> 16);
        // The shift drops the carry half of s0, so only its low 16 bits reach the output, as the
        // upper half of the sum with s1.
        return (s2 ^ ((s0 << 16) + s1)) + s3;
    }
};

class RandomTest : public ArrayTest {
protected:
    // These wrappers return the engine's error code unchecked. The arguments must already be
    // pushed, first one deepest, and nargin must match their number. The zem:: prefix is required
    // because the plain name would find the member itself.
    int rand(int64_t nargin) { return zem::rand(ctx, 0, nargin); }
    // Shares zem::rand with the uniform form; the second argument, 1 instead of 0, selects normal
    // values.
    int randn(int64_t nargin) { return zem::rand(ctx, 1, nargin); }
    int randi(int64_t nargin) { return zem::randi(ctx, nargin); }
    int rng(int64_t nargin, int64_t nargout) { return zem::rng(ctx, nargin, nargout); }
    // The field value is pushed above the struct, read at depth 0 and popped again, so depth still
    // refers to the same struct for the next call. An index past the end gives NAN, which compares
    // unequal to everything and so fails an EXPECT_EQ.
    double field(int64_t depth, const char* name, size_t index = 0) {
        EXPECT_EQ(zem::getStructField(ctx, depth, id(name)), 0);
        const std::vector<double> v = reals(0);
        popValue();
        return index < v.size() ? v[index] : NAN;
    }
    std::vector<double> fieldValues(int64_t depth, const char* name) {
        EXPECT_EQ(zem::getStructField(ctx, depth, id(name)), 0);
        const std::vector<double> v = reals(0);
        popValue();
        return v;
    }
    // The text is built from the reported length, so it needs no terminator in the buffer. EXPECT
    // is used since a gtest ASSERT can't appear in a function that returns a value.
    std::string fieldText(int64_t depth, const char* name) {
        EXPECT_EQ(zem::getStructField(ctx, depth, id(name)), 0);
        char buffer[32];
        int64_t length = 0;
        EXPECT_EQ(zem::getByteString(ctx, 0, buffer, sizeof buffer, &length), 0);
        popValue();
        return std::string(buffer, size_t(length));
    }
    void popValue() { zem::popValue(ctx); }
};

// The reference advances in step with the engine: one draw scaled by 2^32, one raw, then six for
// the 2 by 3 matrix. Clearing the values between calls doesn't rewind the generator, so an extra
// or missing draw in any call would shift the later comparisons.
TEST_F(RandomTest, FirstDrawsAfterCreation) {
    KissReference ref;
    const uint32_t first = ref.next();
    ASSERT_EQ(rand(0), 0);
    EXPECT_EQ(scalarAt(0), double(first) / 4294967296.0);
    clear();
    text("raw");
    ASSERT_EQ(rand(1), 0);
    EXPECT_EQ(scalarAt(0), double(ref.next()));
    clear();
    scalar(2);
    scalar(3);
    ASSERT_EQ(rand(2), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 3}));
    const std::vector<double> v = reals(0);
    for (double x : v) EXPECT_EQ(x, double(ref.next()) / 4294967296.0);
}

// The first draw moves the state off its defaults, so the final comparison can pass only if
// seeding with 0 really resets it. The seeding call itself leaves one empty value.
TEST_F(RandomTest, SeedingFormRestoresDefaults) {
    ASSERT_EQ(rand(0), 0);
    clear();
    text("seed");
    scalar(0);
    ASSERT_EQ(rand(2), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_TRUE(reals(0).empty());
    clear();
    ASSERT_EQ(rand(0), 0);
    KissReference ref;
    EXPECT_EQ(scalarAt(0), double(ref.next()) / 4294967296.0);

    // randn's seeding form seeds kiss too.
    clear();
    // Start from another generator type so that the switch to kiss (type 1) is visible.
    ctx->rng.type = 3;
    text("seed");
    // Zero words take the default for their position, so {5, 0, 0, 7} becomes 5, 521288629,
    // 380116160, 7.
    row({5, 0, 0, 7});
    ASSERT_EQ(randn(2), 0);
    EXPECT_EQ(ctx->rng.type, 1);
    EXPECT_EQ(ctx->rng.s[0], 5u);
    EXPECT_EQ(ctx->rng.s[1], 521288629u);
    EXPECT_EQ(ctx->rng.s[2], 380116160u);
    EXPECT_EQ(ctx->rng.s[3], 7u);
}

TEST_F(RandomTest, SizesOptionsAndErrors) {
    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        bool normal;
        int code;
        std::string cls;
        std::vector<int64_t> dims;
    };
    // Each push runs only when the loop calls it, after clear(), so the cases don't see each
    // other's values. nargin is kept by hand and must equal the number of values pushed.
    const std::vector<Case> cases = {
        {"rand(2, 'single')", [&] { scalar(2); text("single"); }, 2, false, 0, "single", {2, 2}},
        {"randn(1, 3, 'double')", [&] { scalar(1); scalar(3); text("double"); }, 3, true, 0,
         "double", {1, 3}},
        {"rand([2 3 4])", [&] { row({2, 3, 4}); }, 1, false, 0, "double", {2, 3, 4}},
        {"rand(0)", [&] { scalar(0); }, 1, false, 0, "double", {0, 0}},
        {"randn('raw')", [&] { text("raw"); }, 1, true, zem::kErrUnknownOpt, "", {}},
        {"rand(2, 'int8')", [&] { scalar(2); text("int8"); }, 2, false, zem::kErrUnknownOpt, "",
         {}},
        {"rand('seed', 1:5)", [&] { text("seed"); row({1, 2, 3, 4, 5}); }, 2, false,
         zem::kErrBadSize, "", {}},
        {"rand('seed', [])", [&] { text("seed"); empty(); }, 2, false, zem::kErrBadSize, "", {}},
        {"rand({1})", [&] { list({1}); }, 1, false, zem::kErrWrongType47, "", {}},
        {"rand(2.5, 2)", [&] { scalar(2.5); scalar(2); }, 2, false, zem::kErrNonIntArg, "", {}},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        ASSERT_EQ(c.normal ? randn(c.nargin) : rand(c.nargin), c.code) << c.name;
        // After an expected error, neither the class nor the dims are checked.
        if (c.code != 0) continue;
        ASSERT_EQ(depthCount(), 1) << c.name;
        EXPECT_EQ(classOf(0), c.cls) << c.name;
        EXPECT_EQ(dimsOf(0), c.dims) << c.name;
    }
}

TEST_F(RandomTest, UniformAndNormalMoments) {
    scalar(1);
    scalar(5000);
    ASSERT_EQ(rand(2), 0);
    const std::vector<double> u = reals(0);
    double mean = 0;
    for (double x : u) {
        EXPECT_GE(x, 0.0);
        EXPECT_LT(x, 1.0);
        mean += x;
    }
    // The standard error of the mean is about 0.289 / sqrt(5000) = 0.004, so 0.03 leaves a wide
    // margin.
    EXPECT_NEAR(mean / double(u.size()), 0.5, 0.03);
    clear();
    scalar(1);
    scalar(5000);
    ASSERT_EQ(randn(2), 0);
    const std::vector<double> g = reals(0);
    double m = 0, v = 0;
    for (double x : g) m += x;
    m /= double(g.size());
    for (double x : g) v += (x - m) * (x - m);
    // Dividing by n rather than n - 1 changes the variance by only 1 part in 5000, far inside the
    // 0.08 tolerance.
    v /= double(g.size());
    EXPECT_NEAR(m, 0.0, 0.08);
    EXPECT_NEAR(v, 1.0, 0.08);
}

TEST_F(RandomTest, RandiValuesAndClasses) {
    scalar(6);
    scalar(1);
    scalar(1000);
    ASSERT_EQ(randi(3), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{1, 1000}));
    std::set<double> seen;
    for (double x : reals(0)) seen.insert(x);
    // Set equality checks both directions: no value outside 1 to 6, and every one of the six drawn
    // at least once in 1000 tries.
    EXPECT_EQ(seen, (std::set<double>{1, 2, 3, 4, 5, 6}));

    clear();
    // A two-element first argument gives inclusive limits, here 5 to 7, and a single size of 2
    // gives a 2 by 2 result.
    row({5, 7});
    scalar(2);
    ASSERT_EQ(randi(2), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
    for (double x : reals(0)) {
        EXPECT_GE(x, 5);
        EXPECT_LE(x, 7);
        EXPECT_EQ(x, std::floor(x));
    }

    // The values follow 1 + floor(m * U) from the same uniform draws.
    clear();
    // The draws above moved the generator on; without the reset the fresh reference would not line
    // up with it.
    zem::rngReset(ctx);
    KissReference ref;
    scalar(10);
    scalar(2);
    text("uint8");
    ASSERT_EQ(randi(3), 0);
    EXPECT_EQ(classOf(0), "uint8");
    for (int64_t v : ints(0)) {
        // For example U = 0.37 gives 1 + floor(3.7) = 4. As U stays below 1, the largest value is
        // 1 + 9 = 10.
        EXPECT_EQ(v, int64_t(1 + std::floor(10 * (double(ref.next()) / 4294967296.0))));
    }

    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        int code;
        std::string cls;
    };
    // Class names must match exactly, including case ('Int8' is refused), and both limits of a
    // range must be whole numbers.
    const std::vector<Case> cases = {
        {"randi(3, 'int16')", [&] { scalar(3); text("int16"); }, 2, 0, "int16"},
        {"randi(3, 'uint64')", [&] { scalar(3); text("uint64"); }, 2, 0, "uint64"},
        {"randi(3, 'single')", [&] { scalar(3); text("single"); }, 2, 0, "single"},
        {"randi(3, 'double')", [&] { scalar(3); text("double"); }, 2, 0, "double"},
        {"randi(3, 'uint')", [&] { scalar(3); text("uint"); }, 2, zem::kErrUnknownOpt, ""},
        {"randi(3, 'Int8')", [&] { scalar(3); text("Int8"); }, 2, zem::kErrUnknownOpt, ""},
        {"randi([1.5 3])", [&] { row({1.5, 3}); }, 1, zem::kErrNonIntArg, ""},
        {"randi([1 2.5])", [&] { row({1, 2.5}); }, 1, zem::kErrNonIntArg, ""},
        {"randi([1 2 3])", [&] { row({1, 2, 3}); }, 1, zem::kErrBadSize, ""},
        {"randi('a')", [&] { text("a"); }, 1, zem::kErrWrongType47, ""},
        {"randi([1 2]+i)", [&] { matrix(1, 2, {1, 2}, {1, 0}); }, 1, zem::kErrWrongType47, ""},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        ASSERT_EQ(randi(c.nargin), c.code) << c.name;
        if (c.code == 0) {
            EXPECT_EQ(classOf(0), c.cls) << c.name;
        }
    }
}

TEST_F(RandomTest, RngReportsAndRestoresState) {
    // After creation: kiss with the default words.
    ASSERT_EQ(rng(0, 1), 0);
    EXPECT_EQ(fieldText(0, "type"), "kiss");
    EXPECT_EQ(fieldValues(0, "state"),
              (std::vector<double>{362436069, 521288629, 380116160, 123456789}));
    // The same 2^32 that divides a raw kiss draw to give a uniform value.
    EXPECT_EQ(field(0, "rawmax"), 4294967296.0);
    EXPECT_EQ(fieldNames(0), (std::vector<int64_t>{id("type"), id("state"), id("rawmax")}));

    // s = rng; x = rand(3); rng(s); y = rand(3) gives x = y.
    scalar(3);
    // The size is pushed above the saved struct and consumed by the call, which leaves x on top.
    // Popping x exposes the struct again as the argument of rng.
    ASSERT_EQ(rand(1), 0);
    const std::vector<double> x = reals(0);
    popValue();
    // With nargout 0 the struct is consumed and nothing is pushed, hence the depth of 0.
    ASSERT_EQ(rng(1, 0), 0);
    EXPECT_EQ(depthCount(), 0);
    scalar(3);
    ASSERT_EQ(rand(1), 0);
    EXPECT_EQ(reals(0), x);

    clear();
    text("mcg16807");
    ASSERT_EQ(rng(1, 0), 0);
    ASSERT_EQ(rng(0, 1), 0);
    EXPECT_EQ(fieldText(0, "type"), "mcg16807");
    EXPECT_EQ(fieldValues(0, "state"), (std::vector<double>{1144108930}));
    EXPECT_EQ(field(0, "rawmax"), 2147483647.0);

    // rng(seed, name) and a negative nargout with arguments: void.
    clear();
    scalar(1);
    text("original");
    // Unlike nargout 0, a negative nargout leaves one value, flagged as void.
    ASSERT_EQ(rng(2, -1), 0);
    ASSERT_EQ(depthCount(), 1);
    EXPECT_EQ(descriptor(0)[0], zem::kFlagVoid);
    EXPECT_EQ(ctx->rng.type, 2);
    EXPECT_EQ(ctx->rng.s[0], 1u);
    EXPECT_EQ(ctx->rng.s[1], 1u);

    // A negative nargout without arguments reports.
    clear();
    ASSERT_EQ(rng(0, -1), 0);
    EXPECT_EQ(classOf(0), "struct");
    EXPECT_EQ(fieldValues(0, "state"), (std::vector<double>{1, 1}));

    // rng(0) with kiss current restores the defaults.
    clear();
    scalar(99);
    text("kiss");
    // The previous step left type 2 current, so kiss is selected by name first. A nonzero seed
    // also makes the return to the defaults visible.
    ASSERT_EQ(rng(2, 0), 0);
    EXPECT_EQ(ctx->rng.s[0], 99u);
    scalar(0);
    ASSERT_EQ(rng(1, 0), 0);
    EXPECT_EQ(ctx->rng.type, 1);
    EXPECT_EQ(ctx->rng.s[0], 362436069u);
    EXPECT_EQ(ctx->rng.s[3], 123456789u);
}

TEST_F(RandomTest, RngStructuresAndErrors) {
    // Without "type": kiss; without "state": the default seeds.
    ctx->rng.type = 5;
    structure({id("state")}, {42});
    ASSERT_EQ(rng(1, 0), 0);
    EXPECT_EQ(ctx->rng.type, 1);
    EXPECT_EQ(ctx->rng.s[0], 42u);
    EXPECT_EQ(ctx->rng.s[1], 521288629u);

    clear();
    ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
    text("mwc");
    // Takes the text on top into the struct beneath it, leaving the struct as the single argument.
    ASSERT_EQ(zem::appendNamedElement(ctx, id("type")), 0);
    ASSERT_EQ(rng(1, 0), 0);
    EXPECT_EQ(ctx->rng.type, 5);
    EXPECT_EQ(ctx->rng.s[0], 362436069u);
    EXPECT_EQ(ctx->rng.s[1], 521288629u);
    // This type reports only two seeded words; the third is zero, not the kiss default.
    EXPECT_EQ(ctx->rng.s[2], 0u);

    struct Case {
        std::string name;
        std::function<void()> push;
        int64_t nargin;
        int code;
    };
    const std::vector<Case> cases = {
        {"rng(1:5)", [&] { row({1, 2, 3, 4, 5}); }, 1, zem::kErrBadSize},
        {"rng(1, 2)", [&] { scalar(1); scalar(2); }, 2, zem::kErrWrongType},
        {"rng('KISS')", [&] { text("KISS"); }, 1, zem::kErrUnknownOpt},
        {"rng(struct with bad type)",
         [&] {
             // A failed ASSERT in here returns from the lambda only, so the loop would still go on
             // to call rng.
             ASSERT_EQ(zem::pushEmptyStruct(ctx), 0);
             text("nope");
             ASSERT_EQ(zem::appendNamedElement(ctx, id("type")), 0);
         },
         1, zem::kErrUnknownOpt},
        {"rng({1})", [&] { list({1}); }, 1, zem::kErrWrongType},
    };
    for (const Case& c : cases) {
        clear();
        c.push();
        EXPECT_EQ(rng(c.nargin, 0), c.code) << c.name;
    }
}

TEST_F(RandomTest, OpcodesAreInstalled) {
    EXPECT_NE(zem::inlineOpHandler(zem::kOpRand), nullptr);
    EXPECT_NE(zem::inlineOpHandler(zem::kOpRandn), nullptr);
    EXPECT_NE(zem::inlineOpHandler(zem::kOpRandi), nullptr);
    EXPECT_NE(zem::inlineOpHandler(zem::kOpRng), nullptr);
    scalar(2);
    // Calls through the table instead of the wrapper, and the 2 by 2 result shows that the
    // installed handler reaches the uniform generator's size handling.
    ASSERT_EQ(zem::inlineOpHandler(zem::kOpRand)(ctx, zem::kOpRand, 1, 1), 0);
    EXPECT_EQ(dimsOf(0), (std::vector<int64_t>{2, 2}));
}

}  // namespace
