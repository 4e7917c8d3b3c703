#pragma once
// The undo area's header and its growth. The undo buffer is a structure of
// int64 words addressed by word index, so it moves as a block:
//   word 0  size of the area in bytes
//   word 1  levels per set (16)
//   word 2  capacity of the set area in words: (size - 72) / 64
//   word 3  number of sets
//   word 4  words of the value area, V = (size - 8 * word 2 - 72) / 8
//   word 5  start of the value area: size / 8 - V
//   word 6  compacted flag
// Sets follow from word 7; the value area holds blocks {reference count,
// data words, data}, a count of 0 marking a free block. The sets, their
// cells and the undo operations build on this.

#include <cstdint>

namespace orv {

constexpr int64_t kUndoLevels = 16;

// An empty undo buffer over bytes bytes (at least 8192): no sets, the value
// area one free block.
void initUndoBuffer(int64_t* area, int64_t bytes);

// Adopts a larger size after the area grew in place: the value area moves
// to the new end (positions in it are relative, so cells stay valid), the
// set area's capacity grows and the new value words become free. 0, or
// 10005 when the new size is smaller than the old one.
int growUndoBuffer(int64_t* area, int64_t newBytes);

}  // namespace orv
