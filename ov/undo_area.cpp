// Initialisation and growth of the undo area.

#include "ov/undo_area.h"

#include <cstring>

namespace orv {

namespace {

constexpr int kTooSmallUndoBuffer = 10005;  // see ov/ov_errors.h

int64_t setCapacityFor(int64_t bytes) { return (bytes - 72) / 64; }
int64_t valueWordsFor(int64_t bytes) { return (bytes - 8 * setCapacityFor(bytes) - 72) / 8; }

}  // namespace

void initUndoBuffer(int64_t* area, int64_t bytes) {
    area[0] = bytes;
    area[1] = kUndoLevels;
    area[2] = setCapacityFor(bytes);
    area[3] = 0;
    area[4] = valueWordsFor(bytes);
    area[5] = bytes / 8 - area[4];
    area[6] = 1;
    int64_t* values = area + area[5];
    values[0] = 0;
    values[1] = area[4] - 2;
}

int growUndoBuffer(int64_t* area, int64_t newBytes) {
    const int64_t oldBytes = area[0];
    if (newBytes < oldBytes) return kTooSmallUndoBuffer;
    if (newBytes == oldBytes) return 0;
    const int64_t oldValues = area[4];
    const int64_t oldStart = area[5];
    int64_t newValues = valueWordsFor(newBytes);
    // The last value block takes the new words when it is free; else they
    // form a free block of their own, which needs two words.
    int64_t last = -1;
    for (int64_t p = 0; p < oldValues; p += 2 + area[oldStart + p + 1]) last = p;
    const bool lastFree = last >= 0 && area[oldStart + last] == 0;
    if (!lastFree && newValues - oldValues < 2) newValues = oldValues;
    const int64_t newStart = newBytes / 8 - newValues;
    std::memmove(area + newStart, area + oldStart, size_t(oldValues) * sizeof(int64_t));
    const int64_t gain = newValues - oldValues;
    if (gain > 0) {
        if (lastFree) {
            area[newStart + last + 1] += gain;
        } else {
            area[newStart + oldValues] = 0;
            area[newStart + oldValues + 1] = gain - 2;
        }
    }
    area[0] = newBytes;
    area[2] = setCapacityFor(newBytes);
    area[4] = newValues;
    area[5] = newStart;
    return 0;
}

}  // namespace orv
