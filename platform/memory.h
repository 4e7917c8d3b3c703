#pragma once
// The engine block of a host: memory taken from the system as fresh pages,
// so that a large block costs nothing until the engine writes to it (only
// the pages written become resident), and grown by remapping those pages
// rather than by copying them.

#include <cstdint>

namespace orv::platform {

// A block of bytes (a multiple of 8, above 0), zero-filled and aligned to a
// page; null when the system refuses it.
void* allocateBlock(int64_t bytes);
// Grows or shrinks a block from oldBytes to newBytes; the contents up to the
// smaller size stay, the block may move. Null when the system refuses it:
// the old block is then left as it was.
void* resizeBlock(void* block, int64_t oldBytes, int64_t newBytes);
// Returns a block of that size to the system (null: nothing to do).
void releaseBlock(void* block, int64_t bytes);

// Bytes of physical memory of the machine; 0 when the system does not say.
int64_t physicalMemoryBytes();

}  // namespace orv::platform
