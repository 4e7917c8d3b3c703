/*
 * Checks the conversion of UTF-16 units to UTF-8 bytes for the terminal, one character per call.
 * Each call returns the units it took and appends its bytes at `used`, which it moves forward; 0
 * means that nothing was taken.
 */
#include <gtest/gtest.h>

#include <vector>

#include "shell/host/host.h"

namespace {

struct Case {
    const char* name;
    std::vector<uint16_t> units;
    int64_t consumed;
    std::vector<uint8_t> bytes;
};

// One character per call; every unit converts, so a caller never sees 0 for
// a text that has room.
TEST(TerminalEncode, EveryUnitConverts) {
    // A surrogate without its partner takes one unit and gives EF BF BD (U+FFFD), so the unit
    // after it is left for the next call.
    const Case cases[] = {
        {"ASCII", {'A'}, 1, {0x41}},
        {"NUL as a byte 0", {0, 'A'}, 1, {0x00}},
        {"two bytes", {0xE9}, 1, {0xC3, 0xA9}},
        {"three bytes", {0x20AC}, 1, {0xE2, 0x82, 0xAC}},
        {"surrogate pair", {0xD83D, 0xDE00}, 2, {0xF0, 0x9F, 0x98, 0x80}},
        {"highest pair", {0xDBFF, 0xDFFF}, 2, {0xF4, 0x8F, 0xBF, 0xBF}},
        {"high surrogate alone", {0xD800}, 1, {0xEF, 0xBF, 0xBD}},
        {"high surrogate before text", {0xD800, 'a'}, 1, {0xEF, 0xBF, 0xBD}},
        {"two high surrogates", {0xD800, 0xD800}, 1, {0xEF, 0xBF, 0xBD}},
        {"low surrogate alone", {0xDC00, 0xDC00}, 1, {0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        uint8_t buffer[16] = {};
        int64_t used = 2;  // bytes already in the buffer stay
        buffer[0] = 'x';
        buffer[1] = 'y';
        const int64_t consumed =
            orv::terminalEncode(c.units.data(), int64_t(c.units.size()), buffer, &used, 16);
        EXPECT_EQ(consumed, c.consumed) << c.name;
        // Must stop the test on a mismatch, because the next line uses `used` as the end of a
        // range in the buffer.
        ASSERT_EQ(used, 2 + int64_t(c.bytes.size())) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(buffer + 2, buffer + used), c.bytes) << c.name;
        EXPECT_EQ(buffer[0], 'x') << c.name;
    }
}

TEST(TerminalEncode, NothingWithoutUnitsOrRoom) {
    uint8_t buffer[8] = {};
    const uint16_t nul[] = {0};
    const uint16_t lone[] = {0xDC00};
    int64_t used = 0;
    EXPECT_EQ(orv::terminalEncode(nul, 0, buffer, &used, 8), 0);
    used = 5;  // 3 bytes of room: never enough for the caller's next character
    EXPECT_EQ(orv::terminalEncode(nul, 1, buffer, &used, 8), 0);
    EXPECT_EQ(orv::terminalEncode(lone, 1, buffer, &used, 8), 0);
    EXPECT_EQ(used, 5);
    // Four free bytes, the longest UTF-8 form, are enough: the lone surrogate stores 3, so `used`
    // goes from 4 to 7.
    used = 4;
    EXPECT_EQ(orv::terminalEncode(lone, 1, buffer, &used, 8), 1);
    EXPECT_EQ(used, 7);
}

}  // namespace
