#pragma once
// In-place Shell-sort kernels (gaps 1, 4, 13, 40, ..., h <- 3h + 1).
// They allocate nothing, touch no engine state and cannot fail.
//
// The double kernels give long vectors whose sorted order is fully
// determined (no +0 beside -0 and one NaN bit pattern, or distinct rising
// companions breaking every tie, and no NaN where ties among NaNs would
// matter) to an in-place quick sort instead; the result is bit for bit the
// Shell sort's.
//
// Strided kernels sort the n elements base[0], base[s], ..., base[(n-1)*s];
// the stride counts elements and, where allowed, may be negative (base then
// points at the element with the highest address, and ascending still means
// ascending in the order k = 0, 1, ..., n-1). A companion array uses the
// same stride as the values it travels with.
//
// The descending flags are bytes: any non-zero value means descending.

#include <cstdint>

namespace zem {

// Compares elements a and b (0-based) for an ascending order: negative when a
// comes first, zero when equal, positive when a comes after b.
using ElementComparator = int64_t (*)(int64_t a, int64_t b, void* userData);

// Doubles along a stride (any sign); NaN after every number in both
// directions.
void sortRealStrided(double* values, int64_t n, int64_t stride, uint8_t descending);

// As sortRealStrided, moving an index companion (whole numbers, same stride)
// alongside; equal numbers end ordered by increasing companion value.
void sortRealWithIndex(double* values, double* index, int64_t n, int64_t stride,
                       uint8_t descending);

// Complex doubles (real and imaginary arrays, positive stride), ordered by
// the key (re^2 + im^2, |re|, im); elements with a NaN part after all others.
// index may be null; when given it moves alongside and breaks ties of equal
// keys by increasing value.
void sortComplexStrided(double* re, double* im, double* index, int64_t n, int64_t stride,
                        uint8_t descending);

// Fills index[0..n-1] with the permutation that orders elements 0..n-1 by
// the comparator (entry k = element that comes k-th). Equal elements keep
// increasing index order in both directions, as a stable sort would give.
void sortIndicesByComparator(int64_t n, ElementComparator comparator, int64_t* index,
                             void* userData, uint8_t descending);

// Doubles along a stride (any sign), ascending, with a 64-bit companion moved
// alongside. No rule for NaN: a NaN never moves and nothing moves past it.
void sortRealWithCompanion(double* values, int64_t* companion, int64_t n, int64_t stride);

// Contiguous signed 64-bit keys, ascending.
void sortInt64Keys(int64_t* keys, int64_t n);

// Contiguous signed 64-bit keys, ascending, with a companion moved alongside.
void sortInt64KeysWithCompanion(int64_t* keys, int64_t* companion, int64_t n);

}  // namespace zem
