#pragma once
// The renderer's scratch area: one caller-given block of doubles, handed out
// front to back while one drawing call runs. Drawing allocates no memory;
// whatever does not fit is not drawn.

#include <cstddef>
#include <cstdint>

namespace orv {

struct ScratchArena {
    uint8_t* base = nullptr;
    int64_t size = 0;  // bytes
    int64_t used = 0;  // bytes

    ScratchArena() = default;
    ScratchArena(double* scratch, int64_t doubles)
        : base(reinterpret_cast<uint8_t*>(scratch)), size(scratch && doubles > 0 ? doubles * 8 : 0) {}

    // The next `bytes` bytes, aligned to 8, or null when fewer remain (the
    // arena is then unchanged).
    void* allocate(int64_t bytes);
    int64_t remaining() const { return size - used; }
};

}  // namespace orv
