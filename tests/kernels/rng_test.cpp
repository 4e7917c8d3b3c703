/*
 * Pins down the random number kernel bit by bit: name lookup, seeding, raw words and the doubles
 * made from them. Every stream test works on an EngineContext whose rng member holds a type number
 * and four state words; seeding writes them and drawing advances them, so the order of draws
 * matters within a test. The raw words are checked first against literal values, and later tests
 * then use them to predict the uniform and normal draws. Seeding tests often fill the state with
 * junk beforehand, so that a word left untouched shows up as a mismatch.
 */
#include "kernels/rng.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using zem::EngineContext;

// Default state words. Type 1 falls back to all four, position by position, and type 5 to the
// first two; types 2, 3 and 4 have defaults of their own, written as literals in the tests.
constexpr uint32_t kD0 = 362436069u, kD1 = 521288629u, kD2 = 380116160u, kD3 = 123456789u;

std::unique_ptr<EngineContext> newContext() { return std::make_unique<EngineContext>(); }

// Fills the state with junk so that tests see what seeding really clears.
void scramble(EngineContext* ctx, int64_t type) {
    ctx->rng.type = type;
    // All four words are non-zero and differ from the defaults, so a word that seeding forgets to
    // write cannot pass for a cleared or defaulted one.
    ctx->rng.s[0] = 0xDEADBEEFu;
    ctx->rng.s[1] = 0x01234567u;
    ctx->rng.s[2] = 0x89ABCDEFu;
    ctx->rng.s[3] = 0xFEEDFACEu;
}

// Compares all four words even for types that use fewer, so callers must pass 0 for the unused
// ones. The checks are non-fatal: one wrong word does not hide the others.
void expectState(const EngineContext* ctx, int64_t type, uint32_t s0, uint32_t s1, uint32_t s2,
                 uint32_t s3) {
    EXPECT_EQ(ctx->rng.type, type);
    EXPECT_EQ(ctx->rng.s[0], s0);
    EXPECT_EQ(ctx->rng.s[1], s1);
    EXPECT_EQ(ctx->rng.s[2], s2);
    EXPECT_EQ(ctx->rng.s[3], s3);
}

// Advances the context by n words, so a second call continues the stream rather than repeating it.
std::vector<uint32_t> draw(EngineContext* ctx, int n) {
    std::vector<uint32_t> out;
    for (int k = 0; k < n; ++k) out.push_back(zem::rngNextUint32(ctx));
    return out;
}

// A length of -1 means the text runs to its NUL; any other length here is taken literally, even
// when it cuts a name short or takes in the NUL.
TEST(RngNames, LookupIsExactAndCaseSensitive) {
    struct Case {
        const char* text;
        int64_t length;
        int expectedError;
        int64_t expectedType;
    };
    const Case cases[] = {
        {"kiss", -1, 0, 1},
        {"default", -1, 0, 1},
        {"original", -1, 0, 2},
        {"mcg16807", -1, 0, 3},
        {"overton32", -1, 0, 4},
        {"mwc", -1, 0, 5},
        {"mwcXYZ", 3, 0, 5},         // explicit length stops before the tail
        {"kiss", 3, 109, 0},         // "kis" is not a name
        {"kiss", 5, 109, 0},         // the NUL inside the length does not match
        {"Kiss", -1, 109, 0},
        {"KISS", -1, 109, 0},
        {"Default", -1, 109, 0},
        {"kiss ", -1, 109, 0},
        {"", -1, 109, 0},
        {"mcg", -1, 109, 0},
    };
    for (const Case& c : cases) {
        // -77 is no valid type, so finding it again after a failed lookup proves that the output
        // was left unwritten.
        int64_t type = -77;
        const int err = zem::rngTypeFromName(c.text, c.length, &type);
        EXPECT_EQ(err, c.expectedError) << c.text << " / " << c.length;
        EXPECT_EQ(type, c.expectedError == 0 ? c.expectedType : -77) << c.text;
    }
    // Ties the literal 109 in the table to the named constant; changing the constant means
    // changing the rows too.
    EXPECT_EQ(zem::kErrUnknownOpt, 109);
}

TEST(RngNames, TableNamesAndDivisors) {
    EXPECT_EQ(zem::kRngTypes[0].name, nullptr);
    // The table is indexed by type number, so entry 0 is a nameless placeholder and the order of
    // the entries must not change. "default" is absent because the lookup treats it as a second
    // name for type 1.
    const char* names[] = {nullptr, "kiss", "original", "mcg16807", "overton32", "mwc"};
    for (int t = 1; t <= 5; ++t) {
        EXPECT_EQ(zem::kRngTypes[t].type, t);
        EXPECT_STREQ(zem::kRngTypes[t].name, names[t]);
        // Type 3 works modulo 2^31 - 1 and is divided by that modulus; the others give full 32-bit
        // words and are divided by 2^32.
        EXPECT_EQ(zem::kRngTypes[t].divisor, t == 3 ? 2147483647.0 : 4294967296.0);
    }
}

TEST(RngKiss, ResetGivesDefaultStreamWhateverTypeWasCurrent) {
    // First words of the KISS recurrence from (362436069, 521288629,
    // 380116160, 123456789), computed independently.
    const std::vector<uint32_t> expected = {769445856u, 742012328u, 2121196314u, 2805620942u,
                                            3214428071u};
    // 0 and 42 are not generator types, so reset has to set type 1 itself instead of relying on a
    // usable current type.
    for (int64_t before : {0, 1, 3, 4, 42}) {
        auto ctx = newContext();
        scramble(ctx.get(), before);
        zem::rngReset(ctx.get());
        expectState(ctx.get(), 1, kD0, kD1, kD2, kD3);
        EXPECT_EQ(draw(ctx.get(), 5), expected) << "type before " << before;
    }
}

TEST(RngKiss, PublishedCheckValue) {
    // The generator's author's check: z=12345, w=65435, jcong=12345,
    // jsr=34221, then 256 words, then a million more; the last one is
    // 1372460312. State order here is (z, w, jcong, jsr).
    auto ctx = newContext();
    // No word is zero, so seeding keeps all four; a zero would be swapped for its default and
    // change the stream.
    const uint32_t seed[4] = {12345u, 65435u, 12345u, 34221u};
    zem::rngSeed(ctx.get(), 1, seed, 4);
    uint32_t last = 0;
    for (int k = 0; k < 256 + 1000000; ++k) last = zem::rngNextUint32(ctx.get());
    EXPECT_EQ(last, 1372460312u);
}

TEST(RngKiss, SeedingReplacesZeroWordsByDefaults) {
    auto a = newContext();
    auto b = newContext();
    zem::rngReset(a.get());
    const uint32_t zero = 0;
    // Junk and a different type in b make sure that the match with a comes from the seeding, not
    // from a fresh context.
    scramble(b.get(), 3);
    zem::rngSeed(b.get(), 1, &zero, 1);
    expectState(b.get(), 1, kD0, kD1, kD2, kD3);
    EXPECT_EQ(draw(a.get(), 8), draw(b.get(), 8));

    const uint32_t words[6] = {5, 0, 0, 7, 99, 98};  // words past the fourth are ignored
    zem::rngSeed(b.get(), 1, words, 6);
    expectState(b.get(), 1, 5, kD1, kD2, 7);
    // The fourth word was 7 after the previous seeding and must return to kD3: words not supplied
    // come from the defaults, never from the old state.
    zem::rngSeed(b.get(), 1, words, 2);
    expectState(b.get(), 1, 5, kD1, kD2, kD3);
}

TEST(RngSeed, NoWordsGivesEachTypeItsDefaults) {
    struct Case {
        int64_t type;
        uint32_t s[4];
        uint32_t first[3];  // computed independently from the recurrences
    };
    const Case cases[] = {
        {1, {kD0, kD1, kD2, kD3}, {769445856u, 742012328u, 2121196314u}},
        {2, {0, 1, 0, 0}, {1013633918u, 1129852723u, 1275092524u}},
        {3, {1144108930u, 0, 0, 0}, {470211272u, 101027544u, 1457850878u}},
        {4, {735593496u, 1640766258u, 481793190u, 0}, {2797693339u, 1207622418u, 2162684654u}},
        {5, {kD0, kD1, 0, 0}, {820856226u, 2331188998u, 4033440000u}},
    };
    for (const Case& c : cases) {
        auto ctx = newContext();
        // The junk shows that words a type does not use are cleared to 0, as in the last three
        // words of type 3.
        scramble(ctx.get(), 1);
        zem::rngSeed(ctx.get(), c.type, nullptr, 0);
        expectState(ctx.get(), c.type, c.s[0], c.s[1], c.s[2], c.s[3]);
        EXPECT_EQ(draw(ctx.get(), 3), std::vector<uint32_t>(c.first, c.first + 3))
            << "type " << c.type;
    }
}

TEST(RngSeed, TypeZeroKeepsCurrentType) {
    auto ctx = newContext();
    zem::rngSeed(ctx.get(), 5, nullptr, 0);
    // The result follows type 5's rules: 11 is kept, 0 becomes kD1 and the last two words are
    // cleared. Type 1's rules would have put kD2 and kD3 there.
    const uint32_t words[2] = {11, 0};
    zem::rngSeed(ctx.get(), 0, words, 2);
    expectState(ctx.get(), 5, 11, kD1, 0, 0);
}

TEST(RngSeed, OriginalKeepsZeroFirstWordButNotSecond) {
    auto ctx = newContext();
    const uint32_t zeros[2] = {0, 0};
    zem::rngSeed(ctx.get(), 2, zeros, 2);
    expectState(ctx.get(), 2, 0, 1, 0, 0);
    // A missing second word is treated like a zero one and becomes 1.
    const uint32_t one[1] = {7};
    zem::rngSeed(ctx.get(), 2, one, 1);
    expectState(ctx.get(), 2, 7, 1, 0, 0);
    // Only two words belong to this type, so 13 is dropped and the third state word stays 0.
    const uint32_t three[3] = {7, 9, 13};
    zem::rngSeed(ctx.get(), 2, three, 3);
    expectState(ctx.get(), 2, 7, 9, 0, 0);
}

TEST(RngMcg16807, PublishedCheckValue) {
    auto ctx = newContext();
    const uint32_t one = 1;
    zem::rngSeed(ctx.get(), 3, &one, 1);
    uint32_t last = 0;
    for (int k = 0; k < 10000; ++k) last = zem::rngNextUint32(ctx.get());
    EXPECT_EQ(last, 1043618065u);
}

TEST(RngMcg16807, SeedsAndStateEdges) {
    struct Case {
        uint32_t seed;
        uint32_t expectedState;
        uint32_t expectedFirst;
    };
    const Case cases[] = {
        {0, 1144108930u, 470211272u},  // zero word takes the default seed
        {1, 1, 16807},
        // Words congruent to 0 modulo 2^31 - 1 would fix the stream at
        // 2^31 - 1; they take the default seed like 0.
        {2147483647u, 1144108930u, 470211272u},
        {0x80000001u, 1144108930u, 470211272u},  // -(2^31 - 1) as a signed word
        {739806647u, 739806647u, 2147483646u},    // 16807 * s = -1 (mod 2^31 - 1)
        // Words with the top bit set are read as negative: both are -1 and
        // -2^31 modulo 2^31 - 1, so 16807 * them is 2^31 - 1 - 16807.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 2147466840u},
        {0x80000000u, 0x80000000u, 2147466840u},
    };
    for (const Case& c : cases) {
        auto ctx = newContext();
        zem::rngSeed(ctx.get(), 3, &c.seed, 1);
        // The state has to be read before the draw, which overwrites it. Words with the top bit
        // set are stored unchanged; they are reduced only when a word is drawn.
        EXPECT_EQ(ctx->rng.s[0], c.expectedState);
        EXPECT_EQ(zem::rngNextUint32(ctx.get()), c.expectedFirst) << c.seed;
    }
}

TEST(RngMcg16807, FixedPointSeedsGiveAMovingStreamInsideTheUnitInterval) {
    for (uint32_t seed : {2147483647u, 0x80000001u}) {
        auto ctx = newContext();
        zem::rngSeed(ctx.get(), 3, &seed, 1);
        double previous = -1.0;
        bool moved = false;
        for (int k = 0; k < 1000; ++k) {
            const double u = zem::rngDrawDouble(ctx.get(), 0);
            // Zero is unreachable: the modulus 2^31 - 1 is prime, so multiplying a non-zero
            // residue by 16807 never gives 0. The largest word, 2147483646, is still below the
            // divisor.
            EXPECT_GT(u, 0.0) << seed;
            EXPECT_LT(u, 1.0) << seed;
            // The first draw always differs from the starting value -1.0, so it must not count as
            // movement.
            if (k > 0 && u != previous) moved = true;
            previous = u;
        }
        EXPECT_TRUE(moved) << seed;
    }
    // Neighbours of the fixed points are ordinary seeds and stay as given.
    for (uint32_t seed : {2147483646u, 0x80000002u, 0x80000000u}) {
        auto ctx = newContext();
        zem::rngSeed(ctx.get(), 3, &seed, 1);
        EXPECT_EQ(ctx->rng.s[0], seed);
    }
}

TEST(RngSequences, SeededStreamsMatchTheRecurrences) {
    // Words computed by an independent implementation of each recurrence
    // (the congruential one as 16807 x mod (2^31 - 1) in exact arithmetic).
    struct Case {
        int64_t type;
        std::vector<uint32_t> seed;
        std::vector<uint32_t> words;
    };
    // Two rows can be checked by hand: 42 * 16807 = 705894 is below the modulus and is itself the
    // first word, while -5 * 16807 = -84035 wraps to 2147483647 - 84035 = 2147399612.
    const Case cases[] = {
        {1, {1, 2, 3, 4}, {2441378834u, 1589543009u, 180596587u, 1699821294u, 442003784u, 4118866035u}},
        {2, {12345, 67890}, {16085445u, 2210481292u, 2917352658u, 2722253890u, 3798617377u, 135531625u}},
        {3, {42}, {705894u, 1126542223u, 1579310009u, 565444343u, 807934826u, 421520601u}},
        {3, {0xFFFFFFFBu}, {2147399612u, 735107402u, 476684223u, 1517732651u}},  // -5
        {4, {7, 8, 9}, {2427101391u, 2017361705u, 2993847292u, 3875044127u, 4216012313u, 611688093u}},
        {5, {1000, 2000}, {474829056u, 1390105125u, 3243040719u, 3073220927u, 1205263144u, 497981641u}},
    };
    for (const Case& c : cases) {
        auto ctx = newContext();
        zem::rngSeed(ctx.get(), c.type, c.seed.data(), int64_t(c.seed.size()));
        EXPECT_EQ(draw(ctx.get(), int(c.words.size())), c.words) << "type " << c.type;
    }
}

TEST(RngSequences, SeededNormalValues) {
    struct Case {
        int64_t type;
        uint32_t seed;  // 0: the type's default seeding
        std::vector<double> values;
    };
    // The first value follows from the default words 769445856 and 742012328: u1 is about 0.1792
    // and u2 about 0.1728, so sin(2 pi u2) is about 0.8845, the radius sqrt(-2 ln u1) about
    // 1.8545, and their product 1.6403.
    const Case cases[] = {
        {1, 0, {1.6403492873070666, -0.9749602470763515, -0.5351595563305849, -0.7488095475869904}},
        {3, 42, {-0.6162682949294843, 0.7812373285914666, 1.3193830354778373}},
    };
    for (const Case& c : cases) {
        auto ctx = newContext();
        // One word is passed in every case. The entry 0 still means default seeding because type 1
        // replaces a zero word by its default.
        zem::rngSeed(ctx.get(), c.type, &c.seed, 1);
        for (double expected : c.values) {
            EXPECT_DOUBLE_EQ(zem::rngDrawDouble(ctx.get(), 1), expected) << "type " << c.type;
        }
    }
}

// A single word is spread over three state words by adding parts of it to the defaults; two or
// more words are copied instead, with zeros kept and a missing third word set to 0.
TEST(RngOverton32, SeedingRules) {
    auto ctx = newContext();
    const uint32_t one = 1;
    zem::rngSeed(ctx.get(), 4, &one, 1);
    expectState(ctx.get(), 4, 735593497u, 1640766259u, 481793190u, 0);
    EXPECT_EQ(draw(ctx.get(), 3), (std::vector<uint32_t>{1568739101u, 3929579541u, 2548710116u}));

    const uint32_t big = 0xDEADBEEFu;  // low 24 bits, low 20 bits, word >> 13
    zem::rngSeed(ctx.get(), 4, &big, 1);
    // The three parts of 0xDEADBEEF are 11386607, 900847 and 456045. Added to the defaults they
    // give, for example, 735593496 + 11386607 = 746980103.
    expectState(ctx.get(), 4, 746980103u, 1641667105u, 482249235u, 0);

    const uint32_t many[4] = {0, 5, 0, 9};  // copied as they are, fourth ignored
    zem::rngSeed(ctx.get(), 4, many, 4);
    expectState(ctx.get(), 4, 0, 5, 0, 0);
    const uint32_t two[2] = {3, 4};
    zem::rngSeed(ctx.get(), 4, two, 2);
    expectState(ctx.get(), 4, 3, 4, 0, 0);
}

TEST(RngMwc, SeedingUsesTwoWords) {
    auto ctx = newContext();
    const uint32_t words[4] = {0, 17, 5, 5};
    zem::rngSeed(ctx.get(), 5, words, 4);
    expectState(ctx.get(), 5, kD0, 17, 0, 0);
    // (36969 * (s0 & 0xFFFF) + (s0 >> 16)) << 16 plus 18000 * 17 (mod 2^32).
    const uint64_t z = 36969ull * (kD0 & 0xFFFFu) + (kD0 >> 16);
    // The second half's full step also adds s1 >> 16, which is 0 for 17, leaving 306000.
    const uint64_t w = 18000ull * 17;
    // The sum is formed in 64 bits and then cut to 32. Here z is 812916871, whose low 16 bits are
    // 8327, so the word is 8327 * 65536 + 306000 = 546024272.
    EXPECT_EQ(zem::rngNextUint32(ctx.get()), uint32_t(((z << 16) + w) & 0xFFFFFFFFu));
}

TEST(RngDraw, KindsAndWordConsumption) {
    for (int64_t type = 1; type <= 5; ++type) {
        auto a = newContext();
        auto b = newContext();
        // Equal seeding lets b supply the raw words from which each draw on a is predicted.
        zem::rngSeed(a.get(), type, nullptr, 0);
        zem::rngSeed(b.get(), type, nullptr, 0);
        const double divisor = type == 3 ? 2147483647.0 : 4294967296.0;

        // Kind 3 and unknown kinds draw nothing.
        EXPECT_EQ(zem::rngDrawDouble(a.get(), 3), divisor);
        EXPECT_EQ(zem::rngDrawDouble(a.get(), 4), 0.0);
        EXPECT_EQ(zem::rngDrawDouble(a.get(), -1), 0.0);

        // Elements of a braced list are evaluated left to right, so w holds the words in stream
        // order.
        const uint32_t w[4] = {zem::rngNextUint32(b.get()), zem::rngNextUint32(b.get()),
                               zem::rngNextUint32(b.get()), zem::rngNextUint32(b.get())};
        EXPECT_EQ(zem::rngDrawDouble(a.get(), 0), double(w[0]) / divisor);
        EXPECT_EQ(zem::rngDrawDouble(a.get(), 2), double(w[1]));
        // Normal: first word feeds the logarithm, second the sine.
        const double u1 = double(w[2]) / divisor;
        const double u2 = double(w[3]) / divisor;
        // EXPECT_EQ allows no rounding difference, so this expression depends on the same order of
        // operations as the kernel.
        const double expected = std::sin(6.283185307179586 * u2) * std::sqrt(-2.0 * std::log(u1));
        EXPECT_EQ(zem::rngDrawDouble(a.get(), 1), expected) << "type " << type;
        // Both streams are again at the same place.
        EXPECT_EQ(zem::rngNextUint32(a.get()), zem::rngNextUint32(b.get()));
    }
}

TEST(RngDraw, UniformRange) {
    auto ctx = newContext();
    // mcg16807 at its largest output stays below 1.
    const uint32_t top = 739806647u;
    zem::rngSeed(ctx.get(), 3, &top, 1);
    const double u = zem::rngDrawDouble(ctx.get(), 0);
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(u, 2147483646.0 / 2147483647.0);
    // A 32-bit generator can give exactly 0: overton32 from zero words.
    const uint32_t zeros[3] = {0, 0, 0};
    zem::rngSeed(ctx.get(), 4, zeros, 3);
    // The all-zero state also shows that seeding with three words does not bring the defaults
    // back.
    EXPECT_EQ(zem::rngDrawDouble(ctx.get(), 0), 0.0);
    // The largest 32-bit word stays below 1 too.
    EXPECT_LT(4294967295.0 / zem::rngDrawDouble(ctx.get(), 3), 1.0);
}

TEST(RngDraw, NormalStaysFiniteWhenFirstWordIsZero) {
    auto ctx = newContext();
    const uint32_t zeros[3] = {0, 0, 0};  // overton32 then yields only zeros
    zem::rngSeed(ctx.get(), 4, zeros, 3);
    // The logarithm of 0 is minus infinity, and 0 times an infinite radius would be NaN. Since
    // this stream never leaves 0, drawing again until a non-zero word appears would never end; the
    // retry needs a limit and a finite fallback.
    const double x = zem::rngDrawDouble(ctx.get(), 1);
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(x, 0.0);  // sin(0) times a finite radius
}

TEST(RngDraw, NormalDrawsAgainAfterAZeroFirstWord) {
    // "original" seeded so that its first word is 0 (s1 after its xorshift
    // equals s0 after its congruential step); its next words are 831571909,
    // 2067569630 and 2470773681.
    auto ctx = newContext();
    const uint32_t seed[2] = {2471388894u, 5u};
    zem::rngSeed(ctx.get(), 2, seed, 2);
    const double u1 = 831571909.0 / 4294967296.0;
    const double u2 = 2067569630.0 / 4294967296.0;
    // The zero word is skipped and the next two are used: u1 is about 0.1936 and u2 about 0.4814,
    // so 0.1166 * 1.8121 gives about 0.2114.
    const double x = zem::rngDrawDouble(ctx.get(), 1);
    EXPECT_EQ(x, std::sin(6.283185307179586 * u2) * std::sqrt(-2.0 * std::log(u1)));
    EXPECT_DOUBLE_EQ(x, 0.21136795169310482);
    // Three words were used.
    EXPECT_EQ(zem::rngNextUint32(ctx.get()), 2470773681u);
}

TEST(RngDraw, MillionNormalDrawsAreFinite) {
    for (int64_t type = 1; type <= 5; ++type) {
        auto ctx = newContext();
        zem::rngSeed(ctx.get(), type, nullptr, 0);
        int64_t nonFinite = 0;
        for (int k = 0; k < 1000000; ++k) {
            // Counting instead of asserting here keeps a broken generator from printing up to a
            // million failures.
            if (!std::isfinite(zem::rngDrawDouble(ctx.get(), 1))) ++nonFinite;
        }
        EXPECT_EQ(nonFinite, 0) << "type " << type;
    }
}

TEST(RngDraw, NormalMomentsAreStandard) {
    auto ctx = newContext();
    // The default stream is fixed, so the statistics below are the same on each run and cannot
    // fail by chance.
    zem::rngReset(ctx.get());
    const int n = 200000;
    double sum = 0, sumSquares = 0;
    int beyondTwo = 0;
    for (int k = 0; k < n; ++k) {
        const double x = zem::rngDrawDouble(ctx.get(), 1);
        sum += x;
        sumSquares += x * x;
        if (std::fabs(x) > 2.0) ++beyondTwo;
    }
    const double mean = sum / n;
    // The standard error of the mean is 1 / sqrt(200000), about 0.0022, so the tolerance is some
    // 4.5 standard errors wide.
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sumSquares / n - mean * mean, 1.0, 0.02);
    EXPECT_NEAR(double(beyondTwo) / n, 0.0455, 0.003);  // P(|Z| > 2)
}

TEST(RngDraw, UnknownTypeDrawsNothing) {
    auto ctx = newContext();
    const uint32_t words[2] = {1, 2};
    // Seeding stores even an unknown type number but ignores the words given and clears the state.
    zem::rngSeed(ctx.get(), 9, words, 2);
    expectState(ctx.get(), 9, 0, 0, 0, 0);
    // Set by hand after seeding, so that a draw which touched the state would be noticed.
    ctx->rng.s[0] = 123;
    EXPECT_EQ(zem::rngNextUint32(ctx.get()), 0u);
    EXPECT_EQ(ctx->rng.s[0], 123u);
    EXPECT_EQ(zem::rngDrawDouble(ctx.get(), 0), 0.0);
}

}  // namespace
