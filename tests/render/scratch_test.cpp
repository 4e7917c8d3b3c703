/*
 * Checks that an arena carves a caller's doubles into 8-byte steps and returns null for requests
 * it cannot meet.
 */
#include <gtest/gtest.h>

#include "render/scratch.h"

TEST(Scratch, HandsOutAlignedPiecesUntilFull) {
    double area[4];
    orv::ScratchArena arena(area, 4);
    void* a = arena.allocate(3);
    ASSERT_EQ(a, static_cast<void*>(area));
    // The 3 bytes took 8, so 24 more end exactly at 32.
    EXPECT_EQ(arena.allocate(24), static_cast<void*>(area + 1));
    EXPECT_EQ(arena.allocate(1), nullptr);  // full: unchanged
    EXPECT_EQ(arena.used, 32);
    EXPECT_EQ(arena.allocate(-1), nullptr);
    // Rounding this size up to 8 would overflow int64_t.
    EXPECT_EQ(arena.allocate(INT64_MAX), nullptr);
    orv::ScratchArena none(nullptr, 10);
    EXPECT_EQ(none.allocate(0), nullptr);
}
