#include "builtins/io/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

TEST(TextLength, CountsBytesBeforeNul) {
    EXPECT_EQ(zem::textLength(""), 0);
    EXPECT_EQ(zem::textLength("abc"), 3);
    EXPECT_EQ(zem::textLength("ab\0cd"), 2);
    EXPECT_EQ(zem::textLength("\xC3\xA9x"), 3);
}

TEST(CopyTextBounded, CountAndTerminator) {
    struct Case {
        int64_t size;
        const char* source;
        int64_t length;
        std::string expected;  // the size bytes of the destination
    };
    // The destination is prefilled with '#' and has two guard bytes after
    // its size; the '#'s show which bytes were left alone.
    const Case cases[] = {
        {3, "abc", 3, "abc"},                        // full: no NUL
        {4, "abc", 3, std::string("abc\0", 4)},      // room left: NUL added
        {6, "abc", -1, std::string("abc\0##", 6)},   // measured source
        {6, "abcdef", 2, std::string("ab\0###", 6)},  // length cuts the source
        {2, "abc", -1, "ab"},                         // size cuts the source
        {1, "", -1, std::string("\0", 1)},
        {3, "xyz", 0, std::string("\0##", 3)},
    };
    for (const Case& c : cases) {
        std::string buffer(size_t(c.size) + 2, '#');
        zem::copyTextBounded(buffer.data(), c.size, c.source, c.length);
        EXPECT_EQ(buffer, c.expected + "##") << c.source;
    }
    char untouched = '#';
    zem::copyTextBounded(&untouched, 0, "abc", 3);
    EXPECT_EQ(untouched, '#');
}

TEST(CopyTextBounded, OverlappingAreas) {
    char right[10] = "abcdef";
    zem::copyTextBounded(right + 1, 9, right, 6);  // destination after source
    EXPECT_STREQ(right, "aabcdef");

    char left[10] = "abcdef";
    zem::copyTextBounded(left, 10, left + 2, -1);  // destination before source
    EXPECT_STREQ(left, "cdef");
}

TEST(TextEquals, LengthsAndFolding) {
    struct Case {
        const char* a;
        int64_t lengthA;
        const char* b;
        int64_t lengthB;
        uint8_t fold;
        bool expected;
    };
    const Case cases[] = {
        {"Abc", -1, "aBC", -1, 1, true},
        {"Abc", -1, "aBC", -1, 0, false},
        {"abc", -1, "abc", 3, 0, true},
        {"ab", 2, "abc", -1, 0, false},
        {"abc", -1, "ab", 2, 1, false},
        {"abcd", 3, "abcx", 3, 0, true},   // only the given bytes count
        {"abc", 3, "abc", 2, 0, false},
        {"", -1, "", 0, 0, true},
        {"@[`{", -1, "`{@[", -1, 1, false},  // neighbours of the letters do not fold
        {"\xC9", -1, "\xE9", -1, 1, false},  // only ASCII letters fold
        {"Z", -1, "z", -1, 1, true},
        {"a\0b", 3, "a\0b", 3, 0, true},   // NUL inside an explicit length
        {"a\0b", 3, "a\0c", 3, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::textEquals(c.a, c.lengthA, c.b, c.lengthB, c.fold), c.expected)
            << c.a << " / " << c.b << " fold " << int(c.fold);
    }
}

TEST(FindText, FirstOccurrence) {
    struct Case {
        const char* text;
        int64_t length;
        const char* pattern;
        int64_t patternLength;
        int64_t expected;
    };
    const Case cases[] = {
        {"baaa", -1, "aa", -1, 1},
        {"abc", -1, "x", -1, -1},
        {"abc", -1, "", -1, 0},
        {"", -1, "", 0, 0},
        {"", -1, "a", -1, -1},
        {"abc", -1, "bc", -1, 1},      // at the very end
        {"abc", -1, "abcd", -1, -1},   // longer than the text
        {"abcabc", 4, "bc", 2, 1},
        {"abcabc", 5, "ca", -1, 2},
        {"abc", 2, "c", -1, -1},       // the length hides the match
        {"aXbXc", -1, "Xc", -1, 3},
        {"a\0bc", 4, "bc", 2, 2},      // past a NUL inside the length
        {"abab", -1, "AB", -1, -1},    // exact bytes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::findText(c.text, c.length, c.pattern, c.patternLength), c.expected)
            << c.text << " / " << c.pattern;
    }
}

TEST(MatchFileExtension, LastDotAndExactNames) {
    const char gzZip[] = "gz\0zip\0";  // the literal adds the closing empty entry
    const char gzOnly[] = "gz\0";
    struct Case {
        const char* name;
        int64_t length;
        const char* list;
        bool expected;
    };
    const Case cases[] = {
        {"data.tar.gz", -1, gzZip, true},
        {"data.zip", -1, gzZip, true},
        {"data.gz.tar", -1, gzZip, false},  // only after the last dot
        {"README", -1, gzZip, false},
        {"x.GZ", -1, gzOnly, false},
        {"x.g", -1, gzOnly, false},
        {"x.gzz", -1, gzOnly, false},
        {"x.", -1, gzOnly, false},          // empty extension is never listed
        {".gz", -1, gzOnly, true},
        {"a.gz.zip", 4, gzZip, true},       // the length ends the name at "a.gz"
        {"a.gz", -1, "\0", false},          // empty list
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zem::matchFileExtension(c.name, c.length, c.list), c.expected) << c.name;
    }
}

TEST(AppendBytesBounded, KeepsOneByteFree) {
    auto buffer = std::make_unique<char[]>(5);
    std::memset(buffer.get(), '#', 5);
    int64_t length = 0;
    zem::appendBytesBounded(buffer.get(), &length, "ab", 2, 5);
    EXPECT_EQ(length, 2);
    zem::appendBytesBounded(buffer.get(), &length, "cdef", -1, 5);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(buffer.get(), 5), "abcd#");
    zem::appendBytesBounded(buffer.get(), &length, "x", 1, 5);
    EXPECT_EQ(length, 4);
    zem::appendBytesBounded(buffer.get(), &length, "xyz", 0, 5);
    EXPECT_EQ(length, 4);

    char one = '#';
    int64_t none = 0;
    zem::appendBytesBounded(&one, &none, "a", 1, 1);  // capacity 1: nothing fits
    EXPECT_EQ(none, 0);
    EXPECT_EQ(one, '#');
}

std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(uint8_t(b));
    return out;
}

TEST(EncodeUtf16ToUtf8, OneCharacterPerCall) {
    struct Case {
        std::vector<uint16_t> units;
        int64_t consumed;
        std::vector<uint8_t> written;
    };
    const std::vector<Case> cases = {
        {{0x41}, 1, bytes({0x41})},
        {{0x7F}, 1, bytes({0x7F})},
        {{0x80}, 1, bytes({0xC2, 0x80})},
        {{0xE9}, 1, bytes({0xC3, 0xA9})},
        {{0x7FF}, 1, bytes({0xDF, 0xBF})},
        {{0x800}, 1, bytes({0xE0, 0xA0, 0x80})},
        {{0x20AC}, 1, bytes({0xE2, 0x82, 0xAC})},
        {{0xFFFF}, 1, bytes({0xEF, 0xBF, 0xBF})},
        {{0xE000}, 1, bytes({0xEE, 0x80, 0x80})},
        {{0xD83D, 0xDE00}, 2, bytes({0xF0, 0x9F, 0x98, 0x80})},
        {{0xDBFF, 0xDFFF}, 2, bytes({0xF4, 0x8F, 0xBF, 0xBF})},
        {{0xD800, 0xDC00}, 2, bytes({0xF0, 0x90, 0x80, 0x80})},
        {{0x41, 0x42}, 1, bytes({0x41})},       // one character per call
        {{0x0000, 0x41}, 1, {}},                 // NUL: consumed, dropped
        {{0xDC00, 0xD800}, 1, {}},               // lone low surrogate
        {{0xD800, 0x41}, 1, {}},                 // high without low
        {{0xD800}, 1, {}},                       // high at the end of input
        {{0xD800, 0xD800}, 1, {}},               // two highs
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out(8, 0xEE);
        int64_t length = 2;
        const int64_t consumed =
            zem::encodeUtf16ToUtf8(out.data(), &length, c.units.data(), int64_t(c.units.size()), 8);
        EXPECT_EQ(consumed, c.consumed) << std::hex << c.units[0];
        ASSERT_EQ(length, 2 + int64_t(c.written.size())) << std::hex << c.units[0];
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 2, out.begin() + length), c.written);
        for (size_t k = size_t(length); k < out.size(); ++k) EXPECT_EQ(out[k], 0xEE);
    }
}

TEST(EncodeUtf16ToUtf8, NeedsFourBytesOfRoom) {
    const uint16_t a = 0x41;
    auto buffer = std::make_unique<uint8_t[]>(4);
    int64_t length = 1;  // three bytes left
    EXPECT_EQ(zem::encodeUtf16ToUtf8(buffer.get(), &length, &a, 1, 4), 0);
    EXPECT_EQ(length, 1);
    length = 0;  // exactly four
    const uint16_t pair[2] = {0xDBFF, 0xDFFF};
    EXPECT_EQ(zem::encodeUtf16ToUtf8(buffer.get(), &length, pair, 2, 4), 2);
    EXPECT_EQ(length, 4);
    length = 0;
    EXPECT_EQ(zem::encodeUtf16ToUtf8(buffer.get(), &length, &a, 0, 4), 0);  // no unit
    EXPECT_EQ(length, 0);
}

struct DecodeCase {
    std::vector<uint8_t> input;
    int64_t answer;
    std::vector<uint16_t> units;
    int64_t position;  // after the call, starting from 0
};

TEST(DecodeUtf8ToUtf16, OneSequencePerCall) {
    const std::vector<DecodeCase> cases = {
        {bytes({0x41, 0x42}), 1, {0x41}, 1},
        {bytes({0x00}), 1, {0x0000}, 1},          // a NUL inside the length is a character
        {bytes({0xC3, 0xA9}), 1, {0xE9}, 2},
        {bytes({0xE2, 0x82, 0xAC}), 1, {0x20AC}, 3},
        {bytes({0xEF, 0xBF, 0xBF}), 1, {0xFFFF}, 3},
        {bytes({0xF0, 0x9F, 0x98, 0x80}), 2, {0xD83D, 0xDE00}, 4},
        {bytes({0xF0, 0x90, 0x80, 0x80}), 2, {0xD800, 0xDC00}, 4},
        {bytes({0xF4, 0x8F, 0xBF, 0xBF}), 2, {0xDBFF, 0xDFFF}, 4},
        // Overlong forms and encoded surrogates decode by the bit formulas.
        {bytes({0xC0, 0x80}), 1, {0x0000}, 2},
        {bytes({0xC1, 0xBF}), 1, {0x7F}, 2},
        {bytes({0xE0, 0x80, 0xAF}), 1, {0x2F}, 3},
        {bytes({0xED, 0xA0, 0x80}), 1, {0xD800}, 3},
        {bytes({0xF0, 0x8F, 0xBF, 0xBF}), 1, {0xFFFF}, 4},  // overlong four-byte: one unit
        // Invalid: no unit, one byte skipped.
        {bytes({0x80, 0x41}), 0, {}, 1},
        {bytes({0xBF}), 0, {}, 1},
        {bytes({0xF8, 0x80, 0x80, 0x80}), 0, {}, 1},
        {bytes({0xFF}), 0, {}, 1},
        {bytes({0xC3, 0x41}), 0, {}, 1},
        {bytes({0xE2, 0x82, 0x41}), 0, {}, 1},
        {bytes({0xE2, 0x82}), 0, {}, 1},                   // cut by the length
        {bytes({0xF0, 0x9F, 0x98}), 0, {}, 1},
        {bytes({0xF4, 0x90, 0x80, 0x80}), 0, {}, 1},       // above U+10FFFF
        {bytes({0xF7, 0xBF, 0xBF, 0xBF}), 0, {}, 1},
    };
    for (const DecodeCase& c : cases) {
        // The input is copied to an exact-size heap block so that a read past
        // the length is caught by the address sanitizer.
        auto input = std::make_unique<uint8_t[]>(c.input.size());
        std::memcpy(input.get(), c.input.data(), c.input.size());
        uint16_t out[3] = {0xAAAA, 0xAAAA, 0xAAAA};
        int64_t position = 0;
        const int64_t answer = zem::decodeUtf8ToUtf16(input.get(), int64_t(c.input.size()),
                                                      &position, out);
        EXPECT_EQ(answer, c.answer) << std::hex << int(c.input[0]);
        EXPECT_EQ(position, c.position) << std::hex << int(c.input[0]);
        EXPECT_EQ(std::vector<uint16_t>(out, out + answer), c.units);
        EXPECT_EQ(out[answer], 0xAAAA);  // nothing written beyond the answer
    }
}

TEST(DecodeUtf8ToUtf16, WalksAStringAndResyncs) {
    // "A", a cut two-byte lead, "A", euro sign, emoji, stray continuation, "z".
    const std::vector<uint8_t> input =
        bytes({0x41, 0xC3, 0x41, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x80, 0x7A});
    std::vector<uint16_t> units;
    std::vector<int64_t> answers;
    int64_t position = 0;
    while (position < int64_t(input.size())) {
        uint16_t out[2] = {0, 0};
        const int64_t n = zem::decodeUtf8ToUtf16(input.data(), int64_t(input.size()), &position, out);
        answers.push_back(n);
        units.insert(units.end(), out, out + n);
    }
    EXPECT_EQ(answers, (std::vector<int64_t>{1, 0, 1, 1, 2, 0, 1}));
    EXPECT_EQ(units, (std::vector<uint16_t>{0x41, 0x41, 0x20AC, 0xD83D, 0xDE00, 0x7A}));
    // At the end nothing is read and the position stays.
    EXPECT_EQ(zem::decodeUtf8ToUtf16(input.data(), int64_t(input.size()), &position, nullptr), 0);
    EXPECT_EQ(position, int64_t(input.size()));
}

TEST(DecodeUtf8ToUtf16, NullPositionUnitsAndNulTerminated) {
    const uint8_t euro[] = {0xE2, 0x82, 0xAC, 0x00};
    uint16_t unit = 0;
    EXPECT_EQ(zem::decodeUtf8ToUtf16(euro, 3, nullptr, &unit), 1);  // starts at 0
    EXPECT_EQ(unit, 0x20AC);
    int64_t position = 0;
    EXPECT_EQ(zem::decodeUtf8ToUtf16(euro, 3, &position, nullptr), 1);  // counts only
    EXPECT_EQ(position, 3);

    // Negative length: the bytes end at the NUL, which cuts a sequence
    // without anything beyond it being read.
    const uint8_t cut[] = {0xE2, 0x82, 0x00};
    position = 0;
    EXPECT_EQ(zem::decodeUtf8ToUtf16(cut, -1, &position, &unit), 0);
    EXPECT_EQ(position, 1);
    position = 0;
    EXPECT_EQ(zem::decodeUtf8ToUtf16(euro, -1, &position, &unit), 1);
    EXPECT_EQ(unit, 0x20AC);
    EXPECT_EQ(zem::decodeUtf8ToUtf16(euro, -1, &position, &unit), 0);  // at the NUL
    EXPECT_EQ(position, 3);
}

TEST(Utf8Utf16, RoundTripOfEveryCharacter) {
    // Every BMP unit outside the surrogates and NUL, then a sample of
    // supplementary characters as surrogate pairs, encoded and decoded back.
    std::vector<uint16_t> source;
    for (uint32_t u = 1; u <= 0xFFFF; ++u)
        if (u < 0xD800 || u > 0xDFFF) source.push_back(uint16_t(u));
    for (uint32_t cp = 0x10000; cp <= 0x10FFFF; cp += 0x1F1) {
        source.push_back(uint16_t(0xD800 + ((cp - 0x10000) >> 10)));
        source.push_back(uint16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    source.push_back(0xDBFF);
    source.push_back(0xDFFF);

    std::vector<uint8_t> encoded(source.size() * 3 + 4);
    int64_t length = 0;
    size_t read = 0;
    while (read < source.size()) {
        const int64_t n = zem::encodeUtf16ToUtf8(encoded.data(), &length, source.data() + read,
                                                 int64_t(source.size() - read),
                                                 int64_t(encoded.size()));
        ASSERT_GT(n, 0);
        read += size_t(n);
    }
    std::vector<uint16_t> decoded;
    int64_t position = 0;
    while (position < length) {
        uint16_t out[2];
        const int64_t n = zem::decodeUtf8ToUtf16(encoded.data(), length, &position, out);
        ASSERT_GT(n, 0) << "at byte " << position;
        decoded.insert(decoded.end(), out, out + n);
    }
    EXPECT_EQ(decoded, source);
}

}  // namespace
