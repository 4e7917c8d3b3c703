// Magic squares.
//
// Odd orders by the siamese method, orders divisible by 4 by a complement
// pattern, orders 2 (mod 4) by the four-quadrant method with column exchanges.
// Entries are the integers 1 .. n^2 stored as doubles, row by row.

#include "kernels/linalg.h"

namespace zem {

void fillOddMagicSquare(double* array, int64_t k, int64_t rowStride) {
    if (k < 1) return;
    int64_t row = 0;
    int64_t col = (k - 1) / 2;
    const int64_t total = k * k;
    for (int64_t value = 1; value <= total; ++value) {
        array[row * rowStride + col] = double(value);
        if (value % k == 0) {
            // End of a run: one row below the last number placed.
            row = row + 1 == k ? 0 : row + 1;
        } else {
            row = row == 0 ? k - 1 : row - 1;
            col = col + 1 == k ? 0 : col + 1;
        }
    }
}

namespace {

void swapElements(double* array, int64_t a, int64_t b) {
    const double t = array[a];
    array[a] = array[b];
    array[b] = t;
}

}  // namespace

void buildMagicSquare(double* array, int64_t n) {
    if (n < 1) return;
    if (n % 2 == 1) {
        fillOddMagicSquare(array, n, n);
        return;
    }
    if (n % 4 == 0) {
        const int64_t nn = n * n;
        for (int64_t r = 0; r < n; ++r) {
            const bool rowCond = (r + 1) % 4 < 2;
            for (int64_t c = 0; c < n; ++c) {
                const bool colCond = (c + 1) % 4 < 2;
                const int64_t idx = r * n + c;
                array[idx] = rowCond != colCond ? double(idx + 1) : double(nn - idx);
            }
        }
        return;
    }
    // n = 2 (mod 4): four quadrants.
    const int64_t k = n / 2;
    const int64_t q = k * k;
    fillOddMagicSquare(array, k, n);
    for (int64_t r = 0; r < k; ++r) {
        for (int64_t c = 0; c < k; ++c) {
            const double m = array[r * n + c];
            array[r * n + c + k] = m + double(2 * q);
            array[(r + k) * n + c] = m + double(3 * q);
            array[(r + k) * n + c + k] = m + double(q);
        }
    }
    const int64_t h = (k - 1) / 2;
    for (int64_t c = 0; c < h; ++c)
        for (int64_t r = 0; r < k; ++r) swapElements(array, r * n + c, (r + k) * n + c);
    swapElements(array, h * n + 0, (h + k) * n + 0);
    swapElements(array, h * n + h, (h + k) * n + h);
    const int64_t right = (k - 3) / 2;
    for (int64_t c = n - right; c < n; ++c)
        for (int64_t r = 0; r < k; ++r) swapElements(array, r * n + c, (r + k) * n + c);
}

}  // namespace zem
