#include "platform/memory.h"

#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orv::platform {

#if defined(__linux__)

void* allocateBlock(int64_t bytes) {
    if (bytes <= 0) return nullptr;
    void* p = mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void* resizeBlock(void* block, int64_t oldBytes, int64_t newBytes) {
    if (block == nullptr || oldBytes <= 0 || newBytes <= 0) return nullptr;
    // The kernel moves the page mappings: no byte is copied and pages never
    // written stay unallocated.
    void* p = mremap(block, size_t(oldBytes), size_t(newBytes), MREMAP_MAYMOVE);
    return p == MAP_FAILED ? nullptr : p;
}

void releaseBlock(void* block, int64_t bytes) {
    if (block != nullptr && bytes > 0) munmap(block, size_t(bytes));
}

int64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    // Beyond what an int64 counts there is nothing to tell apart.
    if (pages > INT64_MAX / pageSize) return INT64_MAX;
    return int64_t(pages) * int64_t(pageSize);
}

#else

// Elsewhere the C library's allocator: calloc of a large size maps fresh
// pages on the common systems; a growth may copy.
void* allocateBlock(int64_t bytes) {
    return bytes <= 0 ? nullptr : std::calloc(size_t(bytes), 1);
}

void* resizeBlock(void* block, int64_t, int64_t newBytes) {
    return newBytes <= 0 ? nullptr : std::realloc(block, size_t(newBytes));
}

void releaseBlock(void* block, int64_t) { std::free(block); }

int64_t physicalMemoryBytes() { return 0; }

#endif

}  // namespace orv::platform
