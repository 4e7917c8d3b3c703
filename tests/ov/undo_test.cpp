// The undo buffer: levels, cells, shared values and their reference counts,
// allocation with compaction, and a randomised run against a simple model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "ov/undo_area.h"

namespace {

constexpr int64_t kBytes = 16384;

struct Buffer {
    std::vector<int64_t> words;
    explicit Buffer(int64_t bytes = kBytes) : words(size_t(bytes / 8), 0x5A5A) {
        orv::initUndoBuffer(words.data(), bytes);
    }
    int64_t* a() { return words.data(); }
    // A set with variables 1..n, reset so that it has its rows.
    void addSet(int64_t id, int64_t n) {
        ASSERT_EQ(orv::appendUndoSet(a(), id), 0);
        for (int64_t v = 1; v <= n; ++v) ASSERT_EQ(orv::addUndoVariable(a(), id, v, 0), 0);
        ASSERT_EQ(orv::resetUndoSet(a(), id), 0);
    }
    // Writes words data words of value fill.
    int write(int64_t id, int64_t back, int64_t variable, int64_t words, int64_t fill) {
        int64_t* data = nullptr;
        const int rc = orv::writeUndoCell(a(), id, back, variable, words, &data);
        if (rc == 0 && data != nullptr) {
            for (int64_t k = 0; k < words; ++k) data[k] = fill + k;
        }
        return rc;
    }
    // The first data word of the cell, -1 without a block.
    int64_t read(int64_t id, int64_t back, int64_t variable, int64_t* words = nullptr) {
        int64_t n = 0;
        int64_t* data = nullptr;
        EXPECT_EQ(orv::readUndoCell(a(), id, back, variable, &n, &data), 0);
        if (words != nullptr) *words = n;
        return data == nullptr ? -1 : data[0];
    }
    int64_t inUse(int64_t id) {
        int64_t u = 0, c = 0;
        orv::undoLevels(a(), id, &u, &c);
        return u;
    }
    int64_t current(int64_t id) {
        int64_t u = 0, c = 0;
        orv::undoLevels(a(), id, &u, &c);
        return c;
    }
};

TEST(UndoBuffer, SeventeenPushesKeepSixteenLevels) {
    Buffer b;
    b.addSet(7, 2);
    ASSERT_EQ(b.write(7, 0, 1, 3, 0), 0);
    for (int k = 1; k <= 17; ++k) {
        ASSERT_EQ(orv::pushUndoLevel(b.a(), 7), 0);
        ASSERT_EQ(b.write(7, 0, 1, 3, 100 * k), 0);
    }
    EXPECT_EQ(b.inUse(7), 16);
    EXPECT_EQ(b.current(7), 15);
    int undos = 0;
    while (orv::moveUndoLevel(b.a(), 7, -1)) ++undos;
    EXPECT_EQ(undos, 15);
    // The oldest levels kept are those of pushes 2 to 17.
    EXPECT_EQ(b.read(7, 0, 1), 200);
    EXPECT_FALSE(orv::moveUndoLevel(b.a(), 7, -1));
}

TEST(UndoBuffer, PopsAndErrors) {
    Buffer b;
    EXPECT_EQ(orv::pushUndoLevel(b.a(), 1), 10047);
    ASSERT_EQ(orv::appendUndoSet(b.a(), 1), 0);
    ASSERT_EQ(orv::addUndoVariable(b.a(), 1, 5, 0), 0);
    EXPECT_EQ(orv::addUndoVariable(b.a(), 1, 5, 0), 10011);
    // No rows before the first reset.
    EXPECT_EQ(orv::pushUndoLevel(b.a(), 1), 10047);
    EXPECT_EQ(b.write(1, 0, 5, 1, 0), 10047);
    ASSERT_EQ(orv::resetUndoSet(b.a(), 1), 0);
    EXPECT_EQ(orv::popUndoLevel(b.a(), 1), 10047);  // the only level
    EXPECT_EQ(b.write(1, 0, 6, 1, 0), 10010);
    EXPECT_EQ(b.write(1, 1, 5, 1, 0), 10047);  // no level before the current one
    ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
    ASSERT_EQ(orv::popUndoLevel(b.a(), 1), 0);
    EXPECT_EQ(b.inUse(1), 1);
    int64_t v = 0;
    EXPECT_EQ(orv::getUndoVariable(b.a(), 1, 0, false, &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(orv::getUndoVariable(b.a(), 1, 1, false, &v), 10010);
    EXPECT_EQ(orv::getUndoVariable(b.a(), 2, 0, false, &v), 10047);
    EXPECT_EQ(orv::removeUndoSet(b.a(), 1), 0);
    EXPECT_EQ(orv::removeUndoSet(b.a(), 1), 10047);
    EXPECT_EQ(b.a()[3], 0);
}

TEST(UndoBuffer, EmptyValuesAndMarks) {
    Buffer b;
    b.addSet(1, 2);
    EXPECT_FALSE(orv::undoCellHasValue(b.a(), 1, 0, 1));  // empty (-2)
    ASSERT_EQ(b.write(1, -1, 1, 0, 0), 0);
    int64_t words = 9;
    EXPECT_EQ(b.read(1, 0, 1, &words), -1);
    EXPECT_EQ(words, 0);
    EXPECT_TRUE(orv::undoCellHasValue(b.a(), 1, 0, 1));  // "no value" counts as a value
    ASSERT_EQ(b.write(1, 0, 2, 4, 40), 0);
    ASSERT_EQ(orv::markUndoCell(b.a(), 1, 0, 2), 0);
    EXPECT_TRUE(orv::undoCellIsMarked(b.a(), 1, 0, 2));
    EXPECT_FALSE(orv::undoCellHasValue(b.a(), 1, 0, 2));
    EXPECT_EQ(b.a()[6], 0);  // the value block was freed
    ASSERT_EQ(orv::clearUndoMarks(b.a(), 1, 0), 0);
    EXPECT_FALSE(orv::undoCellIsMarked(b.a(), 1, 0, 2));
    EXPECT_FALSE(orv::undoCellIsMarked(b.a(), 9, 0, 2));
}

TEST(UndoBuffer, PushWithAFullValueAreaSucceeds) {
    Buffer b;
    b.addSet(1, 1);
    const int64_t values = b.a()[4];
    // One block takes the whole area but the two words of the free remainder.
    ASSERT_EQ(b.write(1, 0, 1, values - 4, 1), 0);
    ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
    EXPECT_EQ(b.read(1, 0, 1), 1);
    EXPECT_EQ(b.read(1, 1, 1), 1);
    EXPECT_EQ(b.a()[b.a()[5]], 2);  // shared by both levels
    // A write at the current level releases the shared block only once and
    // finds no room beside it: the older level is the only one below, so it
    // stays, and the write fails.
    EXPECT_EQ(b.write(1, 0, 1, 10, 5), 10009);
    EXPECT_EQ(b.read(1, 1, 1), 1);
}

TEST(UndoBuffer, LargeWritesDropOldLevelsFirst) {
    Buffer b;
    b.addSet(1, 1);
    const int64_t values = b.a()[4];
    // Three blocks fit with their headers and the free remainder's, a fourth not.
    const int64_t third = (values - 8) / 3 - 2;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
        }
        ASSERT_EQ(b.write(1, 0, 1, third, 1000 * k), 0);
    }
    EXPECT_EQ(b.inUse(1), 3);  // the fourth value needed the room of the oldest
    EXPECT_EQ(b.read(1, 2, 1), 1000);
    EXPECT_EQ(b.write(1, 0, 1, values, 7), 10009);
    EXPECT_EQ(b.inUse(1), 2);  // one level below the target is kept
}

TEST(UndoBuffer, WritesAfterUndoKeepRedoUntilTheNextPush) {
    Buffer b;
    b.addSet(1, 1);
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
        }
        ASSERT_EQ(b.write(1, 0, 1, 2, 10 * k), 0);
    }
    ASSERT_TRUE(orv::moveUndoLevel(b.a(), 1, -1));
    ASSERT_TRUE(orv::moveUndoLevel(b.a(), 1, -1));
    ASSERT_EQ(b.write(1, 0, 1, 2, 77), 0);
    EXPECT_EQ(b.inUse(1), 4);
    ASSERT_TRUE(orv::moveUndoLevel(b.a(), 1, 1));
    EXPECT_EQ(b.read(1, 0, 1), 20);
    ASSERT_TRUE(orv::moveUndoLevel(b.a(), 1, -1));
    ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
    EXPECT_EQ(b.inUse(1), 3);
    EXPECT_EQ(b.current(1), 2);
    EXPECT_EQ(b.read(1, 0, 1), 77);
    EXPECT_FALSE(orv::moveUndoLevel(b.a(), 1, 1));
}

TEST(UndoBuffer, NoHistoryVariablesDropOlderLevels) {
    Buffer b;
    ASSERT_EQ(orv::appendUndoSet(b.a(), 1), 0);
    ASSERT_EQ(orv::addUndoVariable(b.a(), 1, 1, 0), 0);
    ASSERT_EQ(orv::addUndoVariable(b.a(), 1, 2, 1), 0);
    ASSERT_EQ(orv::resetUndoSet(b.a(), 1), 0);
    int64_t v = 0;
    ASSERT_EQ(orv::getUndoVariable(b.a(), 1, 0, true, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(orv::getUndoVariable(b.a(), 1, 1, true, &v), 10010);
    ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
    ASSERT_EQ(orv::pushUndoLevel(b.a(), 1), 0);
    ASSERT_EQ(b.write(1, 0, 2, 1, 5), 0);
    EXPECT_EQ(b.inUse(1), 1);
    EXPECT_EQ(b.current(1), 0);
}

TEST(UndoBuffer, GrowthKeepsCells) {
    Buffer b(16384);
    b.addSet(1, 2);
    ASSERT_EQ(b.write(1, 0, 1, 3, 11), 0);
    ASSERT_EQ(b.write(1, 0, 2, 5, 22), 0);
    b.words.resize(32768 / 8);
    ASSERT_EQ(orv::growUndoBuffer(b.a(), 32768), 0);
    EXPECT_EQ(b.read(1, 0, 1), 11);
    EXPECT_EQ(b.read(1, 0, 2), 22);
    EXPECT_EQ(orv::growUndoBuffer(b.a(), 16384), 10005);
    ASSERT_EQ(b.write(1, 0, 1, b.a()[4] - 20, 3), 0);
}

// A move upward inside one buffer, as a growing block moves its undo area,
// then a growth in place: the cells and their values arrive, and the free
// value words are not copied (in a large block they are pages never
// written) but become one free block, which takes the next allocation.
TEST(UndoBuffer, MoveAndGrowthCopyOnlyTheWordsInUse) {
    constexpr int64_t kOld = 0x5A5A;    // what the free words of the old place hold
    constexpr int64_t kFresh = 0x7777;  // what the new room holds
    const int64_t words = kBytes / 8;
    std::vector<int64_t> storage(size_t(4 * words), kFresh);
    int64_t* from = storage.data();
    std::fill(from, from + words, kOld);
    orv::initUndoBuffer(from, kBytes);
    ASSERT_EQ(orv::appendUndoSet(from, 1), 0);
    for (int64_t v = 1; v <= 2; ++v) ASSERT_EQ(orv::addUndoVariable(from, 1, v, 0), 0);
    ASSERT_EQ(orv::resetUndoSet(from, 1), 0);
    int64_t* data = nullptr;
    ASSERT_EQ(orv::writeUndoCell(from, 1, 0, 1, 3, &data), 0);
    for (int64_t k = 0; k < 3; ++k) data[k] = 11 + k;
    ASSERT_EQ(orv::writeUndoCell(from, 1, 0, 2, 5, &data), 0);
    for (int64_t k = 0; k < 5; ++k) data[k] = 22 + k;

    const int64_t start = from[5];
    int64_t* to = from + words / 2;  // the areas overlap
    orv::moveUndoBuffer(from, to);
    const auto cell = [&](int64_t variable) {
        int64_t n = 0;
        int64_t* d = nullptr;
        EXPECT_EQ(orv::readUndoCell(to, 1, 0, variable, &n, &d), 0);
        return d == nullptr ? std::vector<int64_t>() : std::vector<int64_t>(d, d + n);
    };
    EXPECT_EQ(cell(1), (std::vector<int64_t>{11, 12, 13}));
    EXPECT_EQ(cell(2), (std::vector<int64_t>{22, 23, 24, 25, 26}));
    // Two used blocks of 2 + 3 and 2 + 5 words, then one free block.
    EXPECT_EQ(to[start + 12], 0);
    EXPECT_EQ(to[start + 13], to[4] - 14);
    // Beyond the old place's end nothing was written.
    for (int64_t k = words / 2; k < words; ++k) ASSERT_EQ(to[k], kFresh) << k;

    // Growing in place to twice the size: the used blocks go to the new
    // end of the area, the rest is one free block.
    ASSERT_EQ(orv::growUndoBuffer(to, 2 * kBytes), 0);
    EXPECT_EQ(to[0], 2 * kBytes);
    EXPECT_GT(to[5], start);
    for (int64_t k = to[5] + 14; k < 2 * words; ++k) {
        if (k >= words / 2) {
            ASSERT_EQ(to[k], kFresh) << k;
        }
    }
    EXPECT_EQ(cell(1), (std::vector<int64_t>{11, 12, 13}));
    EXPECT_EQ(cell(2), (std::vector<int64_t>{22, 23, 24, 25, 26}));
    ASSERT_EQ(orv::writeUndoCell(to, 1, 0, 1, to[4] - 16 - 2, &data), 0);
    EXPECT_EQ(cell(2), (std::vector<int64_t>{22, 23, 24, 25, 26}));
}

// --- Randomised operations against a model --------------------------------

struct Model {
    struct Set {
        int64_t id;
        int64_t n;
        int64_t inUse = 1;
        int64_t current = 0;
        // rows[r][k]: -3 marked, -2 empty, -1 no value, else a value number
        std::vector<std::vector<int64_t>> rows;
    };
    std::vector<Set> sets;
    std::map<int64_t, int64_t> sizes;  // value number -> data words
    int64_t nextValue = 0;
    int64_t valueWords = 0;            // V

    int64_t usedWords() const {
        std::map<int64_t, int> live;
        for (const Set& s : sets) {
            for (const auto& row : s.rows) {
                for (int64_t c : row) {
                    if (c >= 0) live[c] = 1;
                }
            }
        }
        int64_t used = 0;
        for (const auto& [v, one] : live) used += 2 + sizes.at(v);
        return used;
    }
    static void clearRow(std::vector<int64_t>& row) {
        for (int64_t& c : row) c = -2;
    }
    static void dropOldest(Set& s) {
        s.rows.erase(s.rows.begin());
        s.rows.push_back(std::vector<int64_t>(size_t(s.n), -2));
        --s.inUse;
        if (s.current > 0) --s.current;
    }
    void push(Set& s) {
        for (int64_t r = s.current + 1; r < s.inUse; ++r) clearRow(s.rows[size_t(r)]);
        s.inUse = s.current + 1;
        if (s.inUse == 16) dropOldest(s);
        s.rows[size_t(s.current + 1)] = s.rows[size_t(s.current)];
        ++s.current;
        ++s.inUse;
    }
    // Mirrors writeUndoCell; returns the expected code and the value number.
    int write(Set& s, int64_t back, int64_t k, int64_t words, int64_t* value) {
        int64_t target = s.current - back;
        s.rows[size_t(target)][size_t(k)] = -2;
        if (words < 1) {
            s.rows[size_t(target)][size_t(k)] = -1;
            return 0;
        }
        for (;;) {
            if (valueWords - usedWords() - 4 >= words) break;
            if (target > 1) {
                dropOldest(s);
                --target;
            } else if (s.inUse > s.current + 1) {
                clearRow(s.rows[size_t(s.inUse - 1)]);
                --s.inUse;
            } else {
                return 10009;
            }
        }
        *value = nextValue++;
        sizes[*value] = words;
        s.rows[size_t(target)][size_t(k)] = *value;
        return 0;
    }
};

TEST(UndoBuffer, RandomisedAgainstAModel) {
    int64_t failedWrites = 0;
    int64_t compactions = 0;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 rng(seed);
        Buffer b(20480);
        Model model;
        model.valueWords = b.a()[4];
        // First data word of each value written.
        std::map<int64_t, int64_t> firstWord;
        int64_t nextId = 1;
        auto addSet = [&](int64_t n) {
            const int64_t id = nextId++;
            b.addSet(id, n);
            Model::Set s{id, n, 1, 0, {}};
            s.rows.assign(16, std::vector<int64_t>(size_t(n), -2));
            model.sets.push_back(s);
        };
        addSet(3);
        addSet(2);
        for (int step = 0; step < 3000; ++step) {
            Model::Set& s = model.sets[rng() % model.sets.size()];
            const int op = int(rng() % 100);
            if (op < 45) {
                const int64_t back = int64_t(rng() % uint32_t(s.current + 1));
                const int64_t k = int64_t(rng() % uint32_t(s.n));
                const int64_t words = rng() % 10 == 0 ? 0 : int64_t(rng() % 600);
                int64_t value = -1;
                const int expected = model.write(s, back, k, words, &value);
                const int64_t fill = int64_t(1000000) * (step + 1);
                const bool wasCompacted = b.a()[6] != 0;
                ASSERT_EQ(b.write(s.id, back, k + 1, words, fill), expected) << seed << ":" << step;
                if (expected != 0) ++failedWrites;
                if (!wasCompacted && b.a()[6] != 0) ++compactions;
                if (value >= 0) firstWord[value] = fill;
            } else if (op < 65) {
                model.push(s);
                ASSERT_EQ(orv::pushUndoLevel(b.a(), s.id), 0);
            } else if (op < 72) {
                const int expected = s.inUse < 2 ? 10047 : 0;
                if (expected == 0) {
                    Model::clearRow(s.rows[size_t(s.inUse - 1)]);
                    --s.inUse;
                    if (s.current > s.inUse - 1) s.current = s.inUse - 1;
                }
                ASSERT_EQ(orv::popUndoLevel(b.a(), s.id), expected);
            } else if (op < 82) {
                const bool moved = s.current > 0;
                if (moved) --s.current;
                ASSERT_EQ(orv::moveUndoLevel(b.a(), s.id, -1), moved);
            } else if (op < 90) {
                const bool moved = s.current < s.inUse - 1;
                if (moved) ++s.current;
                ASSERT_EQ(orv::moveUndoLevel(b.a(), s.id, 1), moved);
            } else if (op < 95) {
                const int64_t k = int64_t(rng() % uint32_t(s.n));
                s.rows[size_t(s.current)][size_t(k)] = -3;
                ASSERT_EQ(orv::markUndoCell(b.a(), s.id, 0, k + 1), 0);
            } else if (op < 97) {
                for (auto& row : s.rows) Model::clearRow(row);
                s.inUse = 1;
                s.current = 0;
                ASSERT_EQ(orv::resetUndoSet(b.a(), s.id), 0);
            } else {
                // Remove the set and start another.
                const int64_t id = s.id;
                ASSERT_EQ(orv::removeUndoSet(b.a(), id), 0);
                model.sets.erase(model.sets.begin() + (&s - model.sets.data()));
                addSet(1 + int64_t(rng() % 4));
            }

            // Cells against the model.
            int64_t* a = b.a();
            std::map<int64_t, int64_t> references;  // block position -> cells
            for (const Model::Set& m : model.sets) {
                int64_t inUse = 0, current = 0;
                ASSERT_TRUE(orv::undoLevels(a, m.id, &inUse, &current));
                ASSERT_EQ(inUse, m.inUse);
                ASSERT_EQ(current, m.current);
                for (int64_t back = 0; back <= m.current; ++back) {
                    for (int64_t k = 0; k < m.n; ++k) {
                        const int64_t c = m.rows[size_t(m.current - back)][size_t(k)];
                        ASSERT_EQ(orv::undoCellHasValue(a, m.id, back, k + 1), c >= -1);
                        ASSERT_EQ(orv::undoCellIsMarked(a, m.id, back, k + 1), c == -3);
                        int64_t words = 0;
                        int64_t* data = nullptr;
                        ASSERT_EQ(orv::readUndoCell(a, m.id, back, k + 1, &words, &data), 0);
                        if (c >= 0) {
                            ASSERT_NE(data, nullptr);
                            ASSERT_EQ(words, model.sizes[c]);
                            if (words > 0) {
                                ASSERT_EQ(data[0], firstWord[c]);
                                ASSERT_EQ(data[words - 1], firstWord[c] + words - 1);
                            }
                        } else {
                            ASSERT_EQ(data, nullptr);
                        }
                    }
                }
            }
            // Set tiling: sets follow each other from word 7 within the capacity.
            int64_t p = 7;
            for (int64_t k = 0; k < a[3]; ++k) {
                const int64_t n = a[p + 2];
                ASSERT_EQ(a[p], 5 + 2 * n + 16 * (n + 1));
                for (int64_t r = 0; r < 16; ++r) {
                    const int64_t* row = a + p + 5 + 2 * n + r * (n + 1);
                    for (int64_t c = 1; c <= n; ++c) {
                        if (row[c] >= 0) ++references[row[c]];
                        if (r >= a[p + 3]) {
                            ASSERT_EQ(row[c], -2);
                        }
                    }
                }
                p += a[p];
            }
            ASSERT_EQ(a[3], int64_t(model.sets.size()));
            ASSERT_LE(p - 7, a[2]);
            // Value tiling and reference counts.
            const int64_t start = a[5];
            int64_t q = 0;
            int64_t blocks = 0;
            while (q + 2 <= a[4]) {
                const int64_t count = a[start + q];
                if (count > 0) {
                    ASSERT_EQ(count, references[q]) << seed << ":" << step;
                    ++blocks;
                } else {
                    ASSERT_EQ(references.count(q), 0u);
                }
                q += 2 + a[start + q + 1];
            }
            ASSERT_EQ(q, a[4]);
            ASSERT_EQ(blocks, int64_t(references.size()));
        }
    }
    // The runs went through full areas and compactions.
    EXPECT_GT(failedWrites, 10);
    EXPECT_GT(compactions, 10);
}

}  // namespace
