#pragma once
// The command window's history: one fixed block of 32768 bytes holding up
// to 256 executed lines packed one after the other (UTF-8), with prefix
// search for Up and Down, no repeat of the newest line, eviction of the
// oldest when full, and a text form of at most 1024 bytes kept in the
// setting CmdHistory between runs.

#include <QString>

#include <cstdint>

namespace orv::gui {

constexpr int32_t kHistoryBlockBytes = 32768;

// The block: header words {size in words, capacity, count, cursor, prefix
// length, offsets[capacity], lengths[capacity]}, then the texts.
struct CommandHistory {
    int32_t words[kHistoryBlockBytes / 4];
};

// An empty history (also what clearHistory leaves).
void initHistory(CommandHistory* history);
// Stores an executed line (nothing for an empty one or a repeat of the
// newest); the oldest lines make room. A line longer than the whole text
// area is not stored and evicts nothing.
void addHistoryEntry(CommandHistory* history, const char* text, int32_t length);
// Up and Down: in, the input; out, the text to show (may point into the
// block, valid until the history next changes).
void findPreviousEntry(CommandHistory* history, const char** text, int32_t* length);
void findNextEntry(CommandHistory* history, const char** text, int32_t* length);
void clearHistory(CommandHistory* history);
void resetHistoryCursor(CommandHistory* history);
int32_t historyCount(const CommandHistory* history);
// The entry Up and Down show; equal to the count when none is shown.
int32_t historyCursor(const CommandHistory* history);
// Entry i (0 the oldest) as bytes.
const char* historyEntry(const CommandHistory* history, int32_t index, int32_t* length);
// The CmdHistory text: the last 100 entries but "!!", each followed by
// "\n!!\n", whole entries up to 1024 bytes.
QString saveHistoryText(const CommandHistory* history);
void loadHistoryText(CommandHistory* history, const char* utf8, int64_t length);

}  // namespace orv::gui
