// Magic squares.
#include "kernels/linalg.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using zem::buildMagicSquare;
using zem::fillOddMagicSquare;
using Vec = std::vector<double>;

Vec magic(int64_t n) {
    Vec a(static_cast<size_t>(n * n), -1.0);
    buildMagicSquare(a.data(), n);
    return a;
}

TEST(BuildMagicSquare, KnownSquares) {
    EXPECT_EQ(magic(1), (Vec{1}));
    EXPECT_EQ(magic(2), (Vec{1, 3, 4, 2}));
    EXPECT_EQ(magic(3), (Vec{8, 1, 6, 3, 5, 7, 4, 9, 2}));
    EXPECT_EQ(magic(4), (Vec{16, 2, 3, 13, 5, 11, 10, 8, 9, 7, 6, 12, 4, 14, 15, 1}));
    EXPECT_EQ(magic(6), (Vec{35, 1, 6, 26, 19, 24, 3, 32, 7, 21, 23, 25, 31, 9, 2, 22, 27, 20,
                             8, 28, 33, 17, 10, 15, 30, 5, 34, 12, 14, 16, 4, 36, 29, 13, 18, 11}));
}

TEST(BuildMagicSquare, ZeroWritesNothing) {
    Vec a = {42.0};
    buildMagicSquare(a.data(), 0);
    EXPECT_EQ(a[0], 42.0);
}

// Rows, columns and both diagonals sum to n(n^2+1)/2, and the entries are a
// permutation of 1 .. n^2.
void expectMagic(int64_t n) {
    const Vec a = magic(n);
    const double target = double(n) * (double(n) * double(n) + 1.0) / 2.0;
    std::vector<bool> seen(static_cast<size_t>(n * n + 1), false);
    double d1 = 0.0, d2 = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        double row = 0.0, col = 0.0;
        for (int64_t j = 0; j < n; ++j) {
            row += a[i * n + j];
            col += a[j * n + i];
            const double v = a[i * n + j];
            ASSERT_GE(v, 1.0);
            ASSERT_LE(v, double(n * n));
            ASSERT_EQ(v, double(int64_t(v)));
            EXPECT_FALSE(seen[static_cast<size_t>(v)]) << "duplicate " << v << " n=" << n;
            seen[static_cast<size_t>(v)] = true;
        }
        EXPECT_EQ(row, target) << "row " << i << " n=" << n;
        EXPECT_EQ(col, target) << "column " << i << " n=" << n;
        d1 += a[i * n + i];
        d2 += a[i * n + (n - 1 - i)];
    }
    EXPECT_EQ(d1, target) << "n=" << n;
    EXPECT_EQ(d2, target) << "n=" << n;
}

TEST(BuildMagicSquare, SumsForOrdersOneAndThreeToSixteen) {
    expectMagic(1);
    for (int64_t n = 3; n <= 16; ++n) expectMagic(n);
}

TEST(BuildMagicSquare, LargerOrdersOfEachKind) {
    for (int64_t n : {17, 18, 20, 22, 26, 30, 31, 32, 50, 51}) expectMagic(n);
}

TEST(BuildMagicSquare, OrderTenExchangesOneRightColumn) {
    // n = 10: k = 5, h = 2, one exchanged column on the right (column 9).
    const Vec a = magic(10);
    Vec odd(25);
    fillOddMagicSquare(odd.data(), 5, 5);
    // Column 9 is the bottom-right quadrant's (M + q) moved to the top... i.e.
    // the top of column 9 holds top-right's exchange partner M + q.
    for (int64_t r = 0; r < 5; ++r) {
        EXPECT_EQ(a[r * 10 + 9], odd[r * 5 + 4] + 25.0);        // was M + 2q on top
        EXPECT_EQ(a[(r + 5) * 10 + 9], odd[r * 5 + 4] + 50.0);  // moved down
        EXPECT_EQ(a[r * 10 + 8], odd[r * 5 + 3] + 50.0);        // column 8 untouched
    }
    // Column 0 exchanged except on the middle row; (2, 2) exchanged.
    EXPECT_EQ(a[0 * 10 + 0], odd[0] + 75.0);
    EXPECT_EQ(a[2 * 10 + 0], odd[2 * 5 + 0]);
    EXPECT_EQ(a[2 * 10 + 2], odd[2 * 5 + 2] + 75.0);
    EXPECT_EQ(a[0 * 10 + 2], odd[0 * 5 + 2]);
}

TEST(FillOddMagicSquare, WritesOnlyTheCornerWithStride) {
    Vec a(5 * 7, 0.0);
    fillOddMagicSquare(a.data(), 3, 7);
    const Vec want = {8, 1, 6, 3, 5, 7, 4, 9, 2};
    for (int64_t r = 0; r < 5; ++r)
        for (int64_t c = 0; c < 7; ++c) {
            if (r < 3 && c < 3)
                EXPECT_EQ(a[r * 7 + c], want[r * 3 + c]);
            else
                EXPECT_EQ(a[r * 7 + c], 0.0);
        }
    Vec one = {0.0};
    fillOddMagicSquare(one.data(), 1, 1);
    EXPECT_EQ(one[0], 1.0);
}

}  // namespace
