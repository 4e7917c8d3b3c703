// Plot memory: blocks of element lists, lazy merging of free blocks,
// compaction, capacity changes, reopening a list for appending and the
// lending of free space.

#include "figures/plot_memory.h"

#include <cstring>

namespace orv {

namespace {

constexpr int kExhaustedResources = 10000;  // see ov/ov_errors.h
constexpr int kPlotOverflow = 10001;

inline int64_t wordAt(const double* b, int64_t p) { return static_cast<int64_t>(b[p]); }
inline int64_t blockSize(const double* b, int64_t p) {
    const int64_t n = wordAt(b, p);
    return n < 0 ? -n : n;
}

struct FreeScan {
    int64_t total = 0;         // F: free words
    int64_t longest = 0;       // L: words of the longest free block (0: none)
    int64_t longestAt = -1;    // its header position
};

// Walks the blocks, merging each free block into a free block right before
// it; totals the free words and finds the longest free block (the first one
// on a tie).
FreeScan scanMerging(PlotMemory* pm) {
    double* b = plotBlocks(pm);
    FreeScan s;
    int64_t run = -1;  // header of the free block being extended
    for (int64_t p = 0; p < pm->capacity;) {
        const int64_t n = wordAt(b, p);
        if (n < 0) {
            s.total += -n;
            if (run >= 0) {
                b[run] = double(wordAt(b, run) + n);
            } else {
                run = p;
            }
            const int64_t runWords = -wordAt(b, run);
            if (runWords > s.longest) {
                s.longest = runWords;
                s.longestAt = run;
            }
            p += -n;
        } else {
            run = -1;
            p += n;
        }
    }
    return s;
}

// Merging scans, compacting between them until the longest free block is at
// least half of the free space, the free space is at most an eighth of the
// capacity, or nothing has been freed since the last compaction.
FreeScan compactionLoop(PlotMemory* pm) {
    for (;;) {
        FreeScan s = scanMerging(pm);
        if (2 * s.longest >= s.total || s.total <= pm->capacity / 8 || pm->compacted == 1) {
            return s;
        }
        compactPlotMemory(pm);
    }
}

// Header position of the id's used block, -1 when none.
int64_t findBlock(PlotMemory* pm, int64_t id) {
    const double* b = plotBlocks(pm);
    for (int64_t p = 0; p < pm->capacity; p += blockSize(b, p)) {
        if (wordAt(b, p) > 0 && wordAt(b, p + 1) == id) return p;
    }
    return -1;
}

}  // namespace

void initPlotMemory(PlotMemory* pm, int64_t areaWords) {
    pm->capacity = areaWords - kPlotMemoryOverheadWords;
    pm->compacted = 1;
    std::memset(pm->pad, 0, sizeof pm->pad);
    if (pm->capacity > 0) plotBlocks(pm)[0] = double(-pm->capacity);
}

int64_t compactPlotMemory(PlotMemory* pm) {
    double* b = plotBlocks(pm);
    int64_t w = 0;
    for (int64_t r = 0; r < pm->capacity;) {
        const int64_t n = wordAt(b, r);
        if (n > 0) {
            if (w != r) std::memmove(b + w, b + r, size_t(n) * sizeof(double));
            w += n;
            r += n;
        } else {
            r += -n;
        }
    }
    if (w < pm->capacity) b[w] = double(-(pm->capacity - w));
    pm->compacted = 1;
    return w;
}

int setPlotMemoryCapacity(PlotMemory* pm, int64_t areaWords) {
    const int64_t c = areaWords - kPlotMemoryOverheadWords;
    const int64_t old = pm->capacity;
    if (c == old) return 0;
    double* b = plotBlocks(pm);
    if (c > old) {
        b[old] = double(-(c - old));
        pm->capacity = c;
        return 0;
    }
    const int64_t used = compactPlotMemory(pm);
    if (used >= c) return kExhaustedResources;
    b[used] = double(-(c - used));
    pm->capacity = c;
    return 0;
}

int64_t plotMemoryUsedWords(const PlotMemory* pm, int64_t keepWords) {
    const int64_t capacity = pm->capacity;
    const double* b = reinterpret_cast<const double*>(pm + 1);
    int64_t usedEnd = 0;
    for (int64_t p = 0; p < capacity;) {
        const int64_t n = blockSize(b, p);
        if (n < 1 || n > capacity - p) return capacity;
        p += n;
        if (wordAt(b, p - n) > 0 || p - n < keepWords) usedEnd = p;
    }
    return usedEnd;
}

int placePlotMemory(PlotMemory* from, PlotMemory* to, int64_t areaWords, int64_t keepWords) {
    const int64_t usedEnd = plotMemoryUsedWords(from, keepWords);
    const int64_t capacity = areaWords - kPlotMemoryOverheadWords;
    if (usedEnd >= capacity) return kExhaustedResources;
    if (from != to) {
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from),
                     sizeof(PlotMemory) + size_t(usedEnd) * sizeof(double));
    }
    plotBlocks(to)[usedEnd] = double(-(capacity - usedEnd));
    to->capacity = capacity;
    return 0;
}

int movePlotMemory(PlotMemory* from, PlotMemory* to, int64_t areaWords, int64_t keepWords) {
    if (from != to) {
        const int64_t capacity = from->capacity;
        // The copy ends at a block boundary: after the last used block and
        // not before keepWords. A broken chain keeps every word.
        const int64_t usedEnd = plotMemoryUsedWords(from, keepWords);
        const size_t bytes = sizeof(PlotMemory) + size_t(usedEnd) * sizeof(double);
        std::memmove(static_cast<void*>(to), static_cast<const void*>(from), bytes);
        if (usedEnd < capacity) plotBlocks(to)[usedEnd] = double(-(capacity - usedEnd));
    }
    return setPlotMemoryCapacity(to, areaWords);
}

bool findPlotBlock(PlotMemory* pm, int64_t id, double** outData, int64_t* outLength) {
    const int64_t p = findBlock(pm, id);
    if (p < 0) return false;
    if (outData) *outData = plotBlocks(pm) + p + 2;
    if (outLength) *outLength = wordAt(plotBlocks(pm), p) - 2;
    return true;
}

void freePlotBlock(PlotMemory* pm, int64_t id) {
    const int64_t p = findBlock(pm, id);
    if (p < 0) return;
    double* b = plotBlocks(pm);
    b[p] = -b[p];
    pm->compacted = 0;
}

void reopenPlotBlock(PlotMemory* pm, int64_t id, int64_t* outStart, int64_t* outLength,
                     int64_t* outRoom) {
    double* b = plotBlocks(pm);
    FreeScan s = scanMerging(pm);
    int64_t p = findBlock(pm, id);
    if (p < 0) {
        // No list yet: an empty region in the longest free block.
        *outLength = 0;
        if (s.longest >= 2) {
            *outStart = s.longestAt + 2;
            *outRoom = s.longest - 2;
        } else {
            *outStart = 0;
            *outRoom = 0;
        }
        return;
    }
    int64_t words = wordAt(b, p);
    const int64_t h = words - 2;
    const int64_t next = p + words;
    if (next < pm->capacity && wordAt(b, next) < 0) {
        const int64_t g = -wordAt(b, next);
        if (h + g >= s.total / 2) {
            // Extend in place: the block and the free block after it become
            // one free block holding the region.
            b[p] = double(-(words + g));
            *outStart = p + 2;
            *outLength = h;
            *outRoom = h + g;
            return;
        }
    }
    if (2 * (s.longest - 2) < s.total) {
        s = compactionLoop(pm);
        p = findBlock(pm, id);  // compaction moves blocks
        words = wordAt(b, p);
    }
    if (s.longest >= 2 && h <= s.longest - 2) {
        std::memcpy(b + s.longestAt + 2, b + p + 2, size_t(h) * sizeof(double));
        b[p] = double(-words);
        pm->compacted = 0;
        *outStart = s.longestAt + 2;
        *outLength = h;
        *outRoom = s.longest - 2;
        return;
    }
    // The data fit nowhere else: the block stays in place and holds the
    // region, full already.
    b[p] = double(-words);
    *outStart = p + 2;
    *outLength = h;
    *outRoom = h;
}

void largestFreePlotArea(PlotMemory* pm, double** outData, int64_t* outBytes, int64_t* outStart) {
    const FreeScan s = compactionLoop(pm);
    if (outData) *outData = s.longestAt >= 0 ? plotBlocks(pm) + s.longestAt + 2 : nullptr;
    if (outBytes) *outBytes = s.longestAt >= 0 ? 8 * (s.longest - 2) : -16;
    if (outStart) *outStart = s.longestAt >= 0 ? s.longestAt + 2 : 0;
}

int closePlotRegion(PlotMemory* pm, int64_t id, int64_t start, int64_t length) {
    if (length == 0) return 0;
    double* b = plotBlocks(pm);
    if (length < 0 || start < 2 || start > pm->capacity) return kPlotOverflow;
    const int64_t g = -wordAt(b, start - 2);  // the free block holding the region
    if (length > g - 2) return kPlotOverflow;
    b[start - 2] = double(length + 2);
    b[start - 1] = double(id);
    if (g > length + 2) b[start + length] = double(-(g - (length + 2)));
    return 0;
}

bool appendSubplotStart(double* list, int64_t room, int64_t* position, int64_t subplot) {
    if (*position > room - kSubplotStartWords) return false;
    double* e = list + *position;
    e[0] = double(kPlotKindSubplotStart);
    e[1] = -1;
    e[2] = -1;
    e[3] = 1;
    e[4] = double(subplot);
    *position += kSubplotStartWords;
    return true;
}

}  // namespace orv
