// base64 and base32 coding: the standard's test vectors, line cutting,
// decoding with ignored characters, and agreement with coreutils on random
// data.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "builtins/io/base64.h"

namespace {

// Checks the base64 and base32 coders against fixed vectors, line-cutting limits, text with
// foreign characters, small output buffers and the coreutils programs. encode() and decode() wrap
// the buffer-based functions: they allocate ample room, expect success and return exactly the
// reported length as a string. The coreutils test compares both directions, encoding to the tool's
// text and decoding that text back to the original bytes, and is skipped if the tools cannot be
// run.
std::string encode(const std::string& bytes, bool base32) {
    std::vector<char> out(bytes.size() * 2 + 64);
    int64_t length = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const bool ok = base32 ? zem::encodeBase32(p, int64_t(bytes.size()), out.data(),
                                               int64_t(out.size()), &length)
                           : zem::encodeBase64(p, int64_t(bytes.size()), out.data(),
                                               int64_t(out.size()), &length);
    EXPECT_TRUE(ok);
    return std::string(out.data(), size_t(length));
}

std::string decode(const std::string& text, bool base32) {
    // Always enough, since decoding shrinks: 4 base64 characters carry 3 bytes and 8 base32
    // characters carry 5.
    std::vector<uint8_t> out(text.size() + 8);
    int64_t length = 0;
    const bool ok = base32 ? zem::decodeBase32(text.data(), int64_t(text.size()), out.data(),
                                               int64_t(out.size()), &length)
                           : zem::decodeBase64(text.data(), int64_t(text.size()), out.data(),
                                               int64_t(out.size()), &length);
    EXPECT_TRUE(ok);
    // Built from pointer and length, so that zero bytes in the decoded data do not cut the string
    // short.
    return std::string(reinterpret_cast<const char*>(out.data()), size_t(length));
}

// The inputs run through every remainder of 3 bytes for base64, and the padding follows from it:
// "f" has 8 bits, needs two 6-bit characters and is filled up to four with "==".
TEST(Base64, StandardVectors) {
    const struct {
        const char* data;
        const char* base64;
        const char* base32;
    } cases[] = {
        {"", "", ""},
        {"f", "Zg==", "MY======"},
        {"fo", "Zm8=", "MZXQ===="},
        {"foo", "Zm9v", "MZXW6==="},
        {"foob", "Zm9vYg==", "MZXW6YQ="},
        {"fooba", "Zm9vYmE=", "MZXW6YTB"},
        {"foobar", "Zm9vYmFy", "MZXW6YTBOI======"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.data, false), c.base64) << c.data;
        EXPECT_EQ(encode(c.data, true), c.base32) << c.data;
        EXPECT_EQ(decode(c.base64, false), c.data) << c.base64;
        EXPECT_EQ(decode(c.base32, true), c.data) << c.base32;
    }
}

TEST(Base64, LineFeeds) {
    // The sizes sit on either side of a full line. 45 bytes give exactly 60 base64 characters and
    // no line feed at the end; 46 give 60 + 1 + 4 = 65. For base32 a line is 56 characters, or 35
    // bytes, and 36 bytes give 56 + 1 + 8 = 65.
    const std::string b45(45, 'a'), b46(46, 'a'), b35(35, 'a'), b36(36, 'a');
    EXPECT_EQ(encode(b45, false).size(), 60u);
    const std::string t46 = encode(b46, false);
    ASSERT_EQ(t46.size(), 65u);
    EXPECT_EQ(t46[60], '\n');
    EXPECT_EQ(encode(b35, true).size(), 56u);
    const std::string t36 = encode(b36, true);
    ASSERT_EQ(t36.size(), 65u);
    EXPECT_EQ(t36[56], '\n');
    EXPECT_EQ(decode(t46, false), b46);
    EXPECT_EQ(decode(t36, true), b36);
}

TEST(Base64, DecodingSkipsOtherCharacters) {
    // Bits that do not fill a byte are dropped: in "7A======" the digits are 11111 and 00000, of
    // which the first eight bits make 0xF8 and the last two vanish.
    const struct {
        const char* text;
        bool base32;
        std::string bytes;
    } cases[] = {
        {"TW Fu", false, "Man"},
        {"TQ==", false, "M"},
        {"TWFu\n", false, "Man"},      // a final line feed adds nothing
        {"TWFu====", false, "Man"},    // nor does surplus padding
        {"MZXW6YTB", true, "fooba"},
        {"7A======", true, std::string(1, '\xF8')},
        {"mzxw MZXW6YTB", true, "fooba"},  // lower case is not base32
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text, c.base32), c.bytes) << c.text;
}

TEST(Base64, CapacityIsChecked) {
    char out[8];
    // Starts at a value no successful call reports, so the 8 checked below must have been written
    // by the encoder.
    int64_t length = -1;
    const uint8_t six[6] = {1, 2, 3, 4, 5, 6};
    // 8 characters need 9 bytes (one to spare).
    EXPECT_FALSE(zem::encodeBase64(six, 6, out, 8, &length));
    char room[9];
    EXPECT_TRUE(zem::encodeBase64(six, 6, room, 9, &length));
    EXPECT_EQ(length, 8);
    uint8_t bytes[2];
    // "TWFu" decodes to 3 bytes, one more than fits; the base32 text below decodes to 5 with room
    // for 4.
    EXPECT_FALSE(zem::decodeBase64("TWFu", 4, bytes, 2, &length));
    uint8_t five[4];
    EXPECT_FALSE(zem::decodeBase32("MZXW6YTB", 8, five, 4, &length));
}

// Runs a coreutils program on bytes written to a temporary file.
bool runTool(const std::string& command, const std::string& bytes, std::string* output) {
    // Has to be a writable array, because mkstemp replaces the X characters in place with the name
    // it chose.
    char path[] = "/tmp/orv_base64_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "wb");
    if (f == nullptr) return false;
    fwrite(bytes.data(), 1, bytes.size(), f);
    // Must come before popen: closing flushes the buffered bytes, without which the tool could
    // read a short or empty file.
    fclose(f);
    // popen starts a shell, so a missing program usually shows up as a non-zero exit status at the
    // end and not as a null pipe.
    FILE* pipe = popen((command + " " + path + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        std::remove(path);
        return false;
    }
    // Callers reuse one string for several runs, and the loop below appends.
    output->clear();
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, n);
    // Waits for the tool to finish, so the file is removed only once nothing reads it any more.
    const int status = pclose(pipe);
    std::remove(path);
    return status == 0;
}

TEST(Base64, AgreesWithCoreutilsOnRandomData) {
    std::string probe;
    // Probes with the same options as the real runs, so a tool that lacks -w leads to a skip and
    // not to a failure.
    if (!runTool("base64 -w 60", "x", &probe) || !runTool("base32 -w 56", "x", &probe)) {
        GTEST_SKIP() << "coreutils base64/base32 not available";
    }
    // The fixed seed makes every run use the same bytes, so a failure can be repeated.
    std::mt19937 random(12345);
    // 44 to 46 and 89 to 91 straddle one and two full base64 lines of 45 bytes each; the small
    // lengths cover the padding cases and the empty input.
    for (int length : {0, 1, 2, 3, 4, 5, 44, 45, 46, 89, 90, 91, 1000, 4097}) {
        std::string bytes(size_t(length), '\0');
        for (auto& b : bytes) b = char(random() & 0xFF);
        std::string expected;
        ASSERT_TRUE(runTool("base64 -w 60", bytes, &expected));
        // The tools end their output with a line feed and the encoder does not, so one is removed.
        // Feeds between lines stay and are compared.
        if (!expected.empty() && expected.back() == '\n') expected.pop_back();
        EXPECT_EQ(encode(bytes, false), expected) << length;
        EXPECT_EQ(decode(expected, false), bytes) << length;
        ASSERT_TRUE(runTool("base32 -w 56", bytes, &expected));
        if (!expected.empty() && expected.back() == '\n') expected.pop_back();
        EXPECT_EQ(encode(bytes, true), expected) << length;
        EXPECT_EQ(decode(expected, true), bytes) << length;
    }
}

}  // namespace
