// The undo buffer: sets, cells, value blocks, levels.

#include "ov/undo_area.h"

#include <cstring>

namespace orv {

namespace {

// Codes of ov/ov_errors.h.
constexpr int kTooSmallUndoBuffer = 10005;
constexpr int kTooManyVarInUndoBuf = 10008;
constexpr int kVarTooLargeForUndo = 10009;
constexpr int kVarNotFound = 10010;
constexpr int kVarDuplicate = 10011;
constexpr int kNonexistentUndoSet = 10047;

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

namespace {

// Words of the value area up to the end of its last used block, or all of
// them when the chain of blocks is broken. What follows is free.
int64_t usedValueWords(const int64_t* area) {
    const int64_t total = area[4];
    const int64_t* values = area + area[5];
    int64_t usedEnd = 0;
    for (int64_t p = 0; p + 2 <= total;) {
        const int64_t size = values[p + 1];
        if (size < 0 || size > total - p - 2) return total;
        p += 2 + size;
        if (values[p - 2 - size] != 0) usedEnd = p;
    }
    return usedEnd;
}

// Copies the value area's used words to values and makes the rest of its
// total words one free block (left as it is when fewer than two words).
void copyUsedValues(int64_t* to, const int64_t* from, int64_t used, int64_t total) {
    std::memmove(to, from, size_t(used) * sizeof(int64_t));
    if (total - used >= 2) {
        to[used] = 0;
        to[used + 1] = total - used - 2;
    }
}

}  // namespace

int growUndoBuffer(int64_t* area, int64_t newBytes) {
    const int64_t oldBytes = area[0];
    if (newBytes < oldBytes) return kTooSmallUndoBuffer;
    if (newBytes == oldBytes) return 0;
    const int64_t oldValues = area[4];
    const int64_t oldStart = area[5];
    int64_t newValues = valueWordsFor(newBytes);
    // The last value block takes the new words when it is free; else they
    // form a free block of their own, which needs two words. Only the used
    // blocks move; the free words after them join the new ones.
    const int64_t used = usedValueWords(area);
    if (used == oldValues && newValues - oldValues < 2) newValues = oldValues;
    const int64_t newStart = newBytes / 8 - newValues;
    copyUsedValues(area + newStart, area + oldStart, used, newValues);
    area[0] = newBytes;
    area[2] = setCapacityFor(newBytes);
    area[4] = newValues;
    area[5] = newStart;
    return 0;
}

namespace {

constexpr int kSetArea = 7;  // word of the first set

// Word index of the set of instance id, or -1.
int64_t findSet(const int64_t* a, int64_t id) {
    int64_t p = kSetArea;
    for (int64_t s = 0; s < a[3]; ++s) {
        if (a[p + 1] == id) return p;
        p += a[p];
    }
    return -1;
}

// Words used by all sets.
int64_t setWordsUsed(const int64_t* a) {
    int64_t p = kSetArea;
    for (int64_t s = 0; s < a[3]; ++s) p += a[p];
    return p - kSetArea;
}

struct SetView {
    int64_t p;  // word of the set
    int64_t n;
    bool hasRows;
    int64_t rowsStart() const { return p + 5 + 2 * n; }
};

SetView viewOf(const int64_t* a, int64_t p) {
    SetView v{p, a[p + 2], false};
    v.hasRows = a[p] > 5 + 2 * v.n;
    return v;
}

int64_t* rowOf(int64_t* a, const SetView& v, int64_t r) { return a + v.rowsStart() + r * (v.n + 1); }
const int64_t* rowOf(const int64_t* a, const SetView& v, int64_t r) {
    return a + v.rowsStart() + r * (v.n + 1);
}

int64_t variableIndex(const int64_t* a, const SetView& v, int64_t variable) {
    for (int64_t k = 0; k < v.n; ++k) {
        if (a[v.p + 5 + 2 * k] == variable) return k;
    }
    return -1;
}

void releaseValue(int64_t* a, int64_t cell) {
    if (cell < 0) return;
    int64_t& count = a[a[5] + cell];
    if (count > 0 && --count == 0) a[6] = 0;
}

// Releases the cells of row r and empties it.
void clearRow(int64_t* a, const SetView& v, int64_t r) {
    int64_t* row = rowOf(a, v, r);
    row[0] = 0;
    for (int64_t k = 1; k <= v.n; ++k) {
        releaseValue(a, row[k]);
        row[k] = kUndoEmpty;
    }
}

// Drops row 0: the other rows move down by one, the last becomes empty.
void dropOldestRow(int64_t* a, const SetView& v) {
    int64_t& inUse = a[v.p + 3];
    int64_t& current = a[v.p + 4];
    clearRow(a, v, 0);
    const int64_t rowWords = v.n + 1;
    int64_t* rows = rowOf(a, v, 0);
    std::memmove(rows, rows + rowWords, size_t((kUndoLevels - 1) * rowWords) * sizeof(int64_t));
    int64_t* last = rowOf(a, v, kUndoLevels - 1);
    last[0] = 0;
    for (int64_t k = 1; k <= v.n; ++k) last[k] = kUndoEmpty;
    if (inUse > 0) --inUse;
    if (current > 0) --current;
}

// Moves the used value blocks to the start of the value area, in order, and
// points every cell at its block's new place.
void compactValues(int64_t* a) {
    const int64_t s = a[5];
    const int64_t total = a[4];
    // Pass 1: the new position of each used block, kept (plus one) in its
    // count word; the counts are rebuilt from the cells afterwards.
    int64_t next = 0;
    for (int64_t p = 0; p + 2 <= total; p += 2 + a[s + p + 1]) {
        if (a[s + p] > 0) {
            a[s + p] = next + 1;
            next += 2 + a[s + p + 1];
        }
    }
    // Pass 2: cells follow their blocks.
    int64_t q = kSetArea;
    for (int64_t k = 0; k < a[3]; ++k) {
        const SetView v = viewOf(a, q);
        if (v.hasRows) {
            for (int64_t r = 0; r < kUndoLevels; ++r) {
                int64_t* row = rowOf(a, v, r);
                for (int64_t c = 1; c <= v.n; ++c) {
                    if (row[c] >= 0) row[c] = a[s + row[c]] - 1;
                }
            }
        }
        q += a[q];
    }
    // Pass 3: move the blocks down, counts 0 until recounted.
    int64_t p = 0;
    while (p + 2 <= total) {
        const int64_t size = a[s + p + 1];
        const int64_t forward = a[s + p];
        if (forward > 0) {
            const int64_t to = forward - 1;
            std::memmove(a + s + to + 2, a + s + p + 2, size_t(size) * sizeof(int64_t));
            a[s + to] = 0;
            a[s + to + 1] = size;
        }
        p += 2 + size;
    }
    if (total - next >= 2) {
        a[s + next] = 0;
        a[s + next + 1] = total - next - 2;
    }
    // Pass 4: every cell holds one reference.
    q = kSetArea;
    for (int64_t k = 0; k < a[3]; ++k) {
        const SetView v = viewOf(a, q);
        if (v.hasRows) {
            for (int64_t r = 0; r < kUndoLevels; ++r) {
                const int64_t* row = rowOf(a, v, r);
                for (int64_t c = 1; c <= v.n; ++c) {
                    if (row[c] >= 0) ++a[s + row[c]];
                }
            }
        }
        q += a[q];
    }
    a[6] = 1;
}

// The set of id with rows and at least one level in use, or -1 (10047).
int64_t findLiveSet(const int64_t* a, int64_t id) {
    const int64_t p = findSet(a, id);
    if (p < 0 || a[p + 3] < 1) return -1;
    return p;
}

// The cell of a variable at a level back from the current one, or null.
const int64_t* cellAt(const int64_t* a, int64_t id, int64_t back, int64_t variable) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0 || back < 0 || back > a[p + 4]) return nullptr;
    const SetView v = viewOf(a, p);
    if (!v.hasRows) return nullptr;
    const int64_t k = variableIndex(a, v, variable);
    if (k < 0) return nullptr;
    return rowOf(a, v, a[p + 4] - back) + 1 + k;
}

}  // namespace

void moveUndoBuffer(const int64_t* from, int64_t* to) {
    if (from == to) return;
    // Only the words in use move: the header and the sets from the front,
    // the used value blocks; the free words (most of a large area, pages
    // never written) only get a free block's header. The higher part goes
    // first when the area moves up, the lower part first when it moves
    // down, so that neither overwrites what is still to be copied.
    const int64_t front = kSetArea + setWordsUsed(from);
    const int64_t start = from[5];
    const int64_t total = from[4];
    const int64_t used = usedValueWords(from);
    if (to > from) {
        copyUsedValues(to + start, from + start, used, total);
        std::memmove(to, from, size_t(front) * sizeof(int64_t));
    } else {
        std::memmove(to, from, size_t(front) * sizeof(int64_t));
        copyUsedValues(to + start, from + start, used, total);
    }
}

int allocUndoValue(int64_t* a, int64_t words, int64_t* outPosition) {
    if (words < 0) words = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int64_t s = a[5];
        const int64_t total = a[4];
        for (int64_t p = 0; p + 2 <= total; p += 2 + a[s + p + 1]) {
            if (a[s + p] != 0) continue;
            // Absorb the free blocks that follow.
            int64_t size = a[s + p + 1];
            for (int64_t q = p + 2 + size; q + 2 <= total && a[s + q] == 0; q = p + 2 + size) {
                size += 2 + a[s + q + 1];
            }
            a[s + p + 1] = size;
            if (size >= words + 2) {
                a[s + p] = 1;
                a[s + p + 1] = words;
                a[s + p + 2 + words] = 0;
                a[s + p + 2 + words + 1] = size - words - 2;
                *outPosition = p;
                return 0;
            }
        }
        if (a[6] != 0) break;
        compactValues(a);
    }
    return kVarTooLargeForUndo;
}

int appendUndoSet(int64_t* a, int64_t id) {
    const int64_t used = setWordsUsed(a);
    if (a[2] - (used + 5) < 128) return kTooManyVarInUndoBuf;
    int64_t* set = a + kSetArea + used;
    set[0] = 5;
    set[1] = id;
    set[2] = 0;
    set[3] = 0;
    set[4] = 0;
    ++a[3];
    return 0;
}

int addUndoVariable(int64_t* a, int64_t id, int64_t variable, int64_t flags) {
    const int64_t p = findSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    if (variableIndex(a, v, variable) >= 0) return kVarDuplicate;
    // Variables join a set before its rows exist.
    if (v.hasRows) return kTooManyVarInUndoBuf;
    const int64_t position = p - kSetArea;
    const int64_t used = setWordsUsed(a);
    if (a[2] < (v.n + 1) * kUndoLevels + a[p] + position + 128 || used + 2 > a[2]) {
        return kTooManyVarInUndoBuf;
    }
    // Sets after this one move up by the pair's two words.
    const int64_t end = p + a[p];
    std::memmove(a + end + 2, a + end, size_t(kSetArea + used - end) * sizeof(int64_t));
    a[end] = variable;
    a[end + 1] = flags != 0 ? 1 : 0;
    a[p + 2] = v.n + 1;
    a[p] += 2;
    return 0;
}

int resetUndoSet(int64_t* a, int64_t id) {
    const int64_t p = findSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    SetView v = viewOf(a, p);
    const int64_t rowWords = v.n + 1;
    if (!v.hasRows) {
        const int64_t used = setWordsUsed(a);
        const int64_t gain = kUndoLevels * rowWords;
        if (used + gain > a[2]) return kTooManyVarInUndoBuf;
        const int64_t end = p + a[p];
        std::memmove(a + end + gain, a + end, size_t(kSetArea + used - end) * sizeof(int64_t));
        a[p] += gain;
        v.hasRows = true;
        for (int64_t r = 0; r < kUndoLevels; ++r) {
            int64_t* row = rowOf(a, v, r);
            row[0] = 0;
            for (int64_t k = 1; k <= v.n; ++k) row[k] = kUndoEmpty;
        }
    } else {
        for (int64_t r = 0; r < kUndoLevels; ++r) clearRow(a, v, r);
    }
    a[p + 3] = 1;
    a[p + 4] = 0;
    return 0;
}

int removeUndoSet(int64_t* a, int64_t id) {
    const int64_t p = findSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    if (v.hasRows) {
        for (int64_t r = 0; r < kUndoLevels; ++r) clearRow(a, v, r);
    }
    const int64_t used = setWordsUsed(a);
    const int64_t end = p + a[p];
    std::memmove(a + p, a + end, size_t(kSetArea + used - end) * sizeof(int64_t));
    --a[3];
    return 0;
}

bool undoSetHasVariable(const int64_t* a, int64_t id, int64_t variable) {
    const int64_t p = findSet(a, id);
    return p >= 0 && variableIndex(a, viewOf(a, p), variable) >= 0;
}

int getUndoVariable(const int64_t* a, int64_t id, int64_t n, bool unflaggedOnly,
                    int64_t* outVariable) {
    const int64_t p = findSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    const int64_t count = a[p + 2];
    if (n < 0 || n >= count) return kVarNotFound;
    if (!unflaggedOnly) {
        *outVariable = a[p + 5 + 2 * n];
        return 0;
    }
    for (int64_t k = 0; k < count; ++k) {
        if ((a[p + 6 + 2 * k] & kUndoNoHistory) != 0) continue;
        if (n-- == 0) {
            *outVariable = a[p + 5 + 2 * k];
            return 0;
        }
    }
    return kVarNotFound;
}

int undoVariableCount(const int64_t* a, int64_t id, int64_t* outCount) {
    const int64_t p = findSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    *outCount = a[p + 2];
    return 0;
}

int pushUndoLevel(int64_t* a, int64_t id) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    int64_t& inUse = a[p + 3];
    int64_t& current = a[p + 4];
    for (int64_t r = current + 1; r < inUse; ++r) clearRow(a, v, r);
    inUse = current + 1;
    if (inUse == kUndoLevels) dropOldestRow(a, v);
    const int64_t* from = rowOf(a, v, current);
    int64_t* to = rowOf(a, v, current + 1);
    to[0] = from[0];
    for (int64_t k = 1; k <= v.n; ++k) {
        to[k] = from[k];
        if (to[k] >= 0) ++a[a[5] + to[k]];
    }
    ++current;
    ++inUse;
    return 0;
}

int popUndoLevel(int64_t* a, int64_t id) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0 || a[1] == 0 || a[p + 3] < 2) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    int64_t& inUse = a[p + 3];
    int64_t& current = a[p + 4];
    clearRow(a, v, inUse - 1);
    --inUse;
    if (current > inUse - 1) current = inUse - 1;
    return 0;
}

int readUndoCell(int64_t* a, int64_t id, int64_t back, int64_t variable, int64_t* outWords,
                 int64_t** outData) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0 || back < 0 || back > a[p + 4]) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    const int64_t k = variableIndex(a, v, variable);
    if (k < 0) return kVarNotFound;
    const int64_t cell = rowOf(a, v, a[p + 4] - back)[1 + k];
    if (cell < 0) {
        *outWords = 0;
        *outData = nullptr;
    } else {
        *outWords = a[a[5] + cell + 1];
        *outData = a + a[5] + cell + 2;
    }
    return 0;
}

int writeUndoCell(int64_t* a, int64_t id, int64_t back, int64_t variable, int64_t words,
                  int64_t** outData) {
    *outData = nullptr;
    const int64_t p = findLiveSet(a, id);
    if (p < 0) return kNonexistentUndoSet;
    if (back == -1) back = 0;
    if (back < 0 || back > a[p + 4]) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    const int64_t k = variableIndex(a, v, variable);
    if (k < 0) return kVarNotFound;
    int64_t target = a[p + 4] - back;
    {
        int64_t& cell = rowOf(a, v, target)[1 + k];
        releaseValue(a, cell);
        cell = kUndoEmpty;
        if (words < 1) {
            cell = kUndoNoValue;
            return 0;
        }
    }
    if ((a[p + 6 + 2 * k] & kUndoNoHistory) != 0) {
        while (target > 0) {
            dropOldestRow(a, v);
            --target;
        }
    }
    int64_t position = 0;
    for (;;) {
        if (allocUndoValue(a, words, &position) == 0) break;
        if (target > 1) {
            dropOldestRow(a, v);
            --target;
        } else if (a[p + 3] > a[p + 4] + 1) {
            clearRow(a, v, a[p + 3] - 1);
            --a[p + 3];
        } else {
            return kVarTooLargeForUndo;
        }
    }
    rowOf(a, v, target)[1 + k] = position;
    *outData = a + a[5] + position + 2;
    return 0;
}

int markUndoCell(int64_t* a, int64_t id, int64_t back, int64_t variable) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0 || back < 0 || back > a[p + 4]) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    const int64_t k = variableIndex(a, v, variable);
    if (k < 0) return kVarNotFound;
    int64_t& cell = rowOf(a, v, a[p + 4] - back)[1 + k];
    releaseValue(a, cell);
    cell = kUndoMarked;
    return 0;
}

bool undoCellHasValue(const int64_t* a, int64_t id, int64_t back, int64_t variable) {
    const int64_t* cell = cellAt(a, id, back, variable);
    return cell != nullptr && *cell >= kUndoNoValue;
}

bool undoCellIsMarked(const int64_t* a, int64_t id, int64_t back, int64_t variable) {
    const int64_t* cell = cellAt(a, id, back, variable);
    return cell != nullptr && *cell == kUndoMarked;
}

int clearUndoMarks(int64_t* a, int64_t id, int64_t back) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0 || back < 0 || back > a[p + 4]) return kNonexistentUndoSet;
    const SetView v = viewOf(a, p);
    int64_t* row = rowOf(a, v, a[p + 4] - back);
    for (int64_t k = 1; k <= v.n; ++k) {
        if (row[k] == kUndoMarked) row[k] = kUndoEmpty;
    }
    return 0;
}

bool undoLevels(const int64_t* a, int64_t id, int64_t* outInUse, int64_t* outCurrent) {
    const int64_t p = findSet(a, id);
    if (p < 0) return false;
    *outInUse = a[p + 3];
    *outCurrent = a[p + 4];
    return true;
}

bool moveUndoLevel(int64_t* a, int64_t id, int64_t delta) {
    const int64_t p = findLiveSet(a, id);
    if (p < 0) return false;
    const int64_t to = a[p + 4] + delta;
    if (to < 0 || to >= a[p + 3]) return false;
    a[p + 4] = to;
    return true;
}

}  // namespace orv
