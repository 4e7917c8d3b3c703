#pragma once
// The sort builtin and the element comparators it shares with unique.

#include <cstdint>

#include "engine/engine.h"
#include "kernels/sort.h"

namespace zem {

// User data of the numeric comparators: the vector being sorted.
struct ElementCompareRecord {
    const void* values;       // first element (element type of the array)
    const float* imagValues;  // imaginary parts of a complex single vector, else null
    uint8_t ascending;        // 1 ascending, 0 descending (read by compareSingleElements)
    int64_t stride;           // distance between consecutive elements, in elements
};

// Integer comparators: -1, 0 or +1 as element a is smaller, equal or
// larger than element b. Logical arrays use the uint8 one, char arrays the
// uint16 one.
int64_t compareUint8Elements(int64_t a, int64_t b, void* userData);
int64_t compareUint16Elements(int64_t a, int64_t b, void* userData);
int64_t compareUint32Elements(int64_t a, int64_t b, void* userData);
int64_t compareUint64Elements(int64_t a, int64_t b, void* userData);
int64_t compareInt8Elements(int64_t a, int64_t b, void* userData);
int64_t compareInt16Elements(int64_t a, int64_t b, void* userData);
int64_t compareInt32Elements(int64_t a, int64_t b, void* userData);
int64_t compareInt64Elements(int64_t a, int64_t b, void* userData);

// Single precision, real or complex: numbers by value (complex by the key
// (re^2 + im^2, re^2, im) in single precision); a NaN element (either part
// NaN) is placed after every number whatever the direction, two NaNs are
// equal.
int64_t compareSingleElements(int64_t a, int64_t b, void* userData);

// Strings on the value stack (user data: the EngineContext): element k is
// the char array at depth k + 1. The sense is reversed: +1 when a's code
// units come first (unsigned comparison, a proper prefix first), -1 when
// b's do, 0 for identical strings.
int64_t compareStringElements(int64_t a, int64_t b, void* userData);

// The comparator for an integer element width (1, 2, 4, 8) and signedness;
// null for another width.
ElementComparator integerComparator(int64_t width, bool isUnsigned);

// sort(x), sort(x, dim), sort(x, direction), sort(x, dim, direction) with
// 0 to 2 results (the sorted value on top, the 1-based positions below):
// every vector along the dimension ascending or descending ("a..." or
// "d..."), NaN last in both directions, equal elements in their input order
// when positions are asked for; complex values by squared modulus, absolute
// real part, imaginary part. A list or cell array of strings gives a list
// sorted by code units. Errors: 47 invalid kind, 109 unknown direction, 124
// too many arguments, 46 an unsortable class or a non-string list element
// or a list with a dimension, 34 a dimension below 1, 3 and 1 when the
// stacks are full, and those of reading the dimension.
int sort(EngineContext* ctx, int64_t nargin, int64_t nargout);

// Sorts the n char arrays at depths n .. 1 (above them nothing but the
// n-by-1 scratch column on top, which holds the permutation afterwards):
// shared by sort and unique for lists of strings.
void sortStringsOnStack(EngineContext* ctx, int64_t n, uint8_t descending);

// With the scratch permutation already popped (its words lying just above
// the data-stack top), reorders the n strings on top so that they follow
// the permutation of sortStringsOnStack: the first wanted deepest.
void reorderStringsOnStack(EngineContext* ctx, int64_t n);

}  // namespace zem
