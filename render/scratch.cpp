/*
 * Serves requests by advancing one offset through the block.
 */
#include "render/scratch.h"

namespace orv {

void* ScratchArena::allocate(int64_t bytes) {
    if (!base || bytes < 0) return nullptr;
    // 13 becomes 16; -1 marks sizes whose rounding would overflow.
    const int64_t rounded = bytes > INT64_MAX - 7 ? -1 : (bytes + 7) & ~int64_t(7);
    if (rounded < 0 || rounded > size - used) return nullptr;
    void* p = base + used;
    used += rounded;
    return p;
}

}  // namespace orv
