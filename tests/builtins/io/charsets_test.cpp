// Conversions between the text encodings.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "builtins/io/charsets.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs each conversion three times: a counting pass with a null output, a pass into a separate
// buffer, and one in place. All three must agree on length, and both outputs on bytes. The -1
// start values expose a call that never sets its length.
Bytes convert(const Bytes& in, int from, int to) {
    Bytes source = in;
    int64_t counted = -1;
    zem::convertCharset(source.data(), int64_t(source.size()), from, nullptr, &counted, to);
    // The spare byte keeps out.data() non-null when the result is empty; a null output would turn
    // the second call into another counting pass.
    Bytes out(size_t(counted) + 1);
    int64_t length = -1;
    zem::convertCharset(source.data(), int64_t(source.size()), from, out.data(), &length, to);
    EXPECT_EQ(length, counted);
    out.resize(size_t(length));
    // The same conversion in place, in a buffer of the estimated size.
    const int64_t estimate = zem::charsetGrowthEstimate(int64_t(in.size()), from, to);
    // The buffer must hold the input before it holds the result, so it takes the larger of the two
    // sizes. The 0xEE fill makes bytes that were never written show up in the comparison.
    Bytes buffer(size_t(estimate > int64_t(in.size()) ? estimate : int64_t(in.size())) + 1, 0xEE);
    std::copy(in.begin(), in.end(), buffer.begin());
    int64_t inPlace = -1;
    zem::convertCharset(buffer.data(), int64_t(in.size()), from, buffer.data(), &inPlace, to);
    EXPECT_EQ(inPlace, length);
    // A negative length cast to size_t would ask for a huge buffer, so it is clamped to an empty
    // one.
    buffer.resize(size_t(inPlace < 0 ? 0 : inPlace));
    EXPECT_EQ(buffer, out);
    return out;
}

// The surrogate pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, hence F0 9F 98 80. A
// character the target lacks is dropped, as the euro sign is for ASCII. Broken UTF-16 gives
// U+FFFD, while each byte of broken UTF-8 gives a zero unit, so F4 90 80 80 becomes eight zero
// bytes in UTF-16.
TEST(Charsets, Conversions) {
    using namespace zem;
    const struct {
        Bytes in;
        int from;
        int to;
        Bytes out;
    } cases[] = {
        {{0x80, 0x41}, kCharsetWindows1252, kCharsetUtf8, {0xE2, 0x82, 0xAC, 0x41}},
        {{0x80, 0x41}, kCharsetWindows1252, kCharsetAscii, {0x41}},
        {{0xE2, 0x82, 0xAC}, kCharsetUtf8, kCharsetWindows1252, {0x80}},
        {{0xE2, 0x82, 0xAC}, kCharsetUtf8, kCharsetMacRoman, {0xDB}},
        {{0xE2, 0x82, 0xAC}, kCharsetUtf8, kCharsetAscii, {}},
        {{0xD8, 0x3D, 0xDE, 0x00}, kCharsetUtf16Be, kCharsetUtf8, {0xF0, 0x9F, 0x98, 0x80}},
        {{0xD8, 0x3D, 0x00, 0x41}, kCharsetUtf16Be, kCharsetUtf8, {0xEF, 0xBF, 0xBD, 0x41}},
        {{0x41}, kCharsetUtf8, kCharsetUtf16BeBom, {0xFE, 0xFF, 0x00, 0x41}},
        {{0xC5}, kCharsetWindows1252, kCharsetUtf8, {0xC3, 0x85}},
        {{0x9F}, kCharsetWindows1252, kCharsetUtf8, {0xC5, 0xB8}},
        {{0xC3, 0x85}, kCharsetUtf8, kCharsetWindows1252, {0xC5}},
        {{0xFF}, kCharsetUtf8, kCharsetUtf16Le, {0x00, 0x00}},
        {{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE}, kCharsetUtf16LeInput, kCharsetUtf16Be,
         {0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00}},
        {{0x81}, kCharsetWindows1252, kCharsetUtf8, {0xEF, 0x9C, 0x82}},  // U+F702
        {{0xC3, 0xA9}, kCharsetUtf8, kCharsetMacRoman, {0x8E}},          // e acute
        {{0xF4, 0x90, 0x80, 0x80}, kCharsetUtf8, kCharsetUtf16Be,         // above U+10FFFF
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xDC, 0x00}, kCharsetUtf16Be, kCharsetUtf8, {0xEF, 0xBF, 0xBD}},  // lone low surrogate
        {{0xC8}, kCharsetAscii, kCharsetUtf8, {0x48}},  // low 7 bits
        {{0x41}, kCharsetUtf8, kCharsetUtf16LeInput, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.in, c.from, c.to), c.out) << c.from << " -> " << c.to;
    }
}

// Kind 1 as the source yields length 0. Starting from -1 shows that the length is really written
// and not just left alone.
TEST(Charsets, UnknownSourceGivesNothing) {
    uint8_t text[2] = {0x41, 0x42};
    uint8_t out[8];
    int64_t length = -1;
    zem::convertCharset(text, 2, 1, out, &length, zem::kCharsetUtf8);
    EXPECT_EQ(length, 0);
}

TEST(Charsets, Utf8CodePoints) {
    uint8_t out[4];
    ASSERT_EQ(zem::encodeUtf8CodePoint(0x10FFFF, out), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xF4, 0x8F, 0xBF, 0xBF}));
    // A null output only asks for the length. 0x7F is the last one-byte value, 0x80 the first
    // two-byte one and 0xFFFF the last of three bytes.
    EXPECT_EQ(zem::encodeUtf8CodePoint(0x7F, nullptr), 1);
    EXPECT_EQ(zem::encodeUtf8CodePoint(0x80, nullptr), 2);
    EXPECT_EQ(zem::encodeUtf8CodePoint(0xFFFF, nullptr), 3);
    // A cut sequence moves on by one byte only and sets cp to 0, so a caller's loop always makes
    // progress.
    const uint8_t cut[2] = {0xE2, 0x82};
    int64_t position = 0;
    uint32_t cp = 99;
    EXPECT_EQ(zem::decodeUtf8CodePoint(cut, 2, &position, &cp), 0);
    EXPECT_EQ(position, 1);
    EXPECT_EQ(cp, 0u);
    const uint8_t euro[3] = {0xE2, 0x82, 0xAC};
    position = 0;
    EXPECT_EQ(zem::decodeUtf8CodePoint(euro, 3, &position, &cp), 1);
    EXPECT_EQ(cp, 0x20ACu);
    EXPECT_EQ(position, 3);
}

TEST(Charsets, TablesRoundTrip) {
    // Every defined byte of the tables converts to UTF-8 and back.
    for (int kind : {zem::kCharsetWindows1252, zem::kCharsetMacRoman}) {
        // The counter is an int because a uint8_t could never exceed 0xFF and the loop would not
        // end.
        for (int b = 0x80; b <= 0xFF; ++b) {
            if (kind == zem::kCharsetWindows1252 &&
                (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D)) {
                continue;
            }
            const Bytes utf8 = convert({uint8_t(b)}, kind, zem::kCharsetUtf8);
            EXPECT_EQ(convert(utf8, zem::kCharsetUtf8, kind), Bytes{uint8_t(b)}) << kind << " " << b;
        }
    }
}

}  // namespace
