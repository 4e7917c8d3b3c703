// The base64/base32, bit and digest builtins called on engine values.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/base64.h"
#include "builtins/io/bits.h"
#include "builtins/io/digest.h"
#include "tests/engine/engine_fixture.h"

namespace {

// Each test leaves its value on top of the engine stack, where index 0 means the topmost value,
// and the builtins replace it there.
class TextEncodingBuiltins : public zem_test::EngineTest {
protected:
    // ASSERT_EQ in a void helper returns only from the helper, so a failed push marks the test as
    // failed but the calling test still runs on.
    void pushText(const std::string& text) {
        ASSERT_EQ(zem::pushCString(ctx, int64_t(text.size()), text.c_str()), 0);
    }
    // Narrows every 16-bit unit to a char, which is enough for the ASCII results compared here; a
    // unit above 0xFF would lose its high byte.
    std::string topText() {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        EXPECT_EQ(zem::getWideString(ctx, 0, &chars, &length), 0);
        std::string s;
        for (int64_t i = 0; i < length; ++i) {
            uint16_t c = 0;
            std::memcpy(&c, chars + i, 2);
            s += char(c);
        }
        return s;
    }
    // Counts descriptor words, not values: one char row raises it by 3.
    int64_t depth() const { return ctx->descriptorTop; }
};

TEST_F(TextEncodingBuiltins, Base64OfTextAndWideIntegers) {
    const int64_t before = depth();
    pushText("Man");
    ASSERT_EQ(zem::baseCodingBuiltin(ctx, 1, 1, 'e'), 0);
    EXPECT_EQ(depth(), before + 3);
    EXPECT_EQ(topText(), "TWFu");
    // The input is the encoded text still on the stack, so a single pop afterwards clears the
    // whole round trip.
    ASSERT_EQ(zem::baseCodingBuiltin(ctx, 1, 1, 'd'), 0);
    EXPECT_EQ(topText(), "Man");
    zem::popValue(ctx);

    // Every byte of every element, little-endian: 0x0102, 0x0304.
    const int64_t dims[2] = {1, 2};
    void* data = nullptr;
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, dims, 2, 1, &data), 0);
    const uint16_t values[2] = {0x0201, 0x0403};
    std::memcpy(data, values, 4);
    // The 32 bits split into groups of five as 0, 4, 1, 0, 6, 1 and a padded 0, giving AEBAGBA and
    // one pad sign.
    ASSERT_EQ(zem::baseCodingBuiltin(ctx, 1, 1, 'E'), 0);
    EXPECT_EQ(topText(), "AEBAGBA=");  // 01 02 03 04
    zem::popValue(ctx);
    EXPECT_EQ(depth(), before);
}

TEST_F(TextEncodingBuiltins, Base64Errors) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 1.0), 0);
    EXPECT_EQ(zem::baseCodingBuiltin(ctx, 1, 1, 'e'), zem::kErrWrongType47);
    // The refused double is still on the stack. With a bad selector as well, the selector error
    // wins over the type error.
    EXPECT_EQ(zem::baseCodingBuiltin(ctx, 1, 1, 'x'), zem::kErrIllegal);
    zem::popValue(ctx);
}

TEST(TextEncodingSmallBlock, Base64OutputThatDoesNotFitIsDataOverflow) {
    // The engine lives inside this vector, so the vector must outlast every use of ctx.
    std::vector<zem::Word> block(2048, 0);
    zem::EngineContext* ctx = nullptr;
    ASSERT_EQ(zem::createEngine(block.data(), int64_t(block.size() * 8), &ctx), 0);
    // A text that fills most of the free room encodes to more than is left.
    const int64_t room = zem::freeDataWords(ctx) * 8;
    // With 15000 free bytes, n is 6000: the row takes 12000, and its 8000 result characters would
    // need 16000 more.
    const int64_t n = room * 2 / 5;
    uint16_t* chars = nullptr;
    ASSERT_EQ(zem::pushCharRow(ctx, n, &chars), 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t c = 'a';
        std::memcpy(chars + i, &c, 2);
    }
    const int64_t top = ctx->descriptorTop;
    const int64_t dataTop = ctx->dataTop;
    EXPECT_EQ(zem::baseCodingBuiltin(ctx, 1, 1, 'e'), zem::kErrDataOverflow);
    EXPECT_EQ(ctx->descriptorTop, top);
    EXPECT_EQ(ctx->dataTop, dataTop);
}

TEST_F(TextEncodingBuiltins, BitBuiltinsOnIntegerClasses) {
    // A negative shift goes right. The bits F8 give -4 as int8, where the sign is copied in, but
    // 124 as uint8.
    const struct {
        int64_t width;
        uint8_t isUnsigned;
        int64_t value;
        int64_t shift;
        int64_t expected;
    } cases[] = {
        {1, 0, -8, -1, -4},
        {1, 1, 248, -1, 124},
        {2, 0, 1, 15, -32768},
        {8, 0, -1, -63, -1},
        {8, 1, 1, 63, INT64_MIN},  // bit 63 of a uint64, read back signed
        {4, 1, 1, 32, 1},          // shifts count modulo 32
    };
    for (const auto& c : cases) {
        const int64_t one[2] = {1, 1};
        void* data = nullptr;
        ASSERT_EQ(zem::pushIntegerArray(ctx, 2, one, c.width, c.isUnsigned, &data), 0);
        // Copies the low bytes of the value on a little-endian machine, so -8 at width 1 is stored
        // as F8.
        std::memcpy(data, &c.value, size_t(c.width));
        ASSERT_EQ(zem::pushRealScalar(ctx, double(c.shift)), 0);
        ASSERT_EQ(zem::bitshiftBuiltin(ctx, 2, 1, 0), 0);
        void* out = nullptr;
        int64_t width = 0;
        ASSERT_EQ(zem::getIntegerArray(ctx, 0, nullptr, nullptr, nullptr, &width, nullptr, &out), 0);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(zem::readIntegerElement(out, 0, width, false), c.expected) << c.width;
        zem::popValue(ctx);
    }
}

// Equal digests show that text is hashed as one byte per character here, not as its 16-bit units.
TEST_F(TextEncodingBuiltins, DigestOfStringAndBytesAgree) {
    pushText("abc");
    ASSERT_EQ(zem::digestBuiltin(ctx, 1, 1, '5'), 0);
    EXPECT_EQ(topText(), "900150983cd24fb0d6963f7d28e17f72");
    zem::popValue(ctx);
    const int64_t dims[2] = {1, 3};
    void* data = nullptr;
    ASSERT_EQ(zem::pushIntegerArray(ctx, 2, dims, 1, 1, &data), 0);
    std::memcpy(data, "abc", 3);
    ASSERT_EQ(zem::digestBuiltin(ctx, 1, 1, '5'), 0);
    EXPECT_EQ(topText(), "900150983cd24fb0d6963f7d28e17f72");
    zem::popValue(ctx);
}

}  // namespace
