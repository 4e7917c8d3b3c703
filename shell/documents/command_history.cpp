/*
 * Keeps command lines in one fixed block of words: a header with the count, the cursor, a prefix
 * length and the tables of offsets and lengths, then the texts, packed without gaps or
 * terminators, oldest first. Adding a line evicts the oldest ones until it fits. The two find
 * functions walk the entries from the shared cursor, and compare the caller's input with the entry
 * there to tell a continued search from a new one. initHistory must have set up the block before
 * the other functions use it; loadHistoryText does so itself.
 */
#include "shell/documents/command_history.h"

#include "shell/platform/text_utilities.h"

#include <cstdint>
#include <cstring>

namespace orv::gui {

namespace {

// Header words.
constexpr int kSizeWord = 0;
constexpr int kCapacityWord = 1;
constexpr int kCountWord = 2;
constexpr int kCursorWord = 3;
constexpr int kPrefixWord = 4;
constexpr int kOffsetsWord = 5;

constexpr int32_t kBlockWords = kHistoryBlockBytes / 4;
constexpr int32_t kCapacity = kBlockWords / 32;  // 256
// Five header words take 20 bytes, and each possible entry takes 8 more, 4 for its offset and 4
// for its length: 20 + 8 * 256 = 2068.
constexpr int32_t kTextStart = 20 + 8 * kCapacity;  // 2068
constexpr int32_t kTextArea = kHistoryBlockBytes - kTextStart;
constexpr int32_t kLengthsWord = kOffsetsWord + kCapacity;

constexpr int kSavedEntries = 100;
constexpr int64_t kSavedBytes = 1024;
constexpr char kSeparator[] = "\n!!\n";
constexpr int kSeparatorLength = 4;

static_assert(kLengthsWord + kCapacity == kTextStart / 4, "the texts follow the header");

int32_t& count(CommandHistory* h) { return h->words[kCountWord]; }
int32_t count(const CommandHistory* h) { return h->words[kCountWord]; }
int32_t& cursor(CommandHistory* h) { return h->words[kCursorWord]; }
int32_t& prefix(CommandHistory* h) { return h->words[kPrefixWord]; }
int32_t& offsetOf(CommandHistory* h, int32_t i) { return h->words[kOffsetsWord + i]; }
int32_t offsetOf(const CommandHistory* h, int32_t i) { return h->words[kOffsetsWord + i]; }
int32_t& lengthOf(CommandHistory* h, int32_t i) { return h->words[kLengthsWord + i]; }
int32_t lengthOf(const CommandHistory* h, int32_t i) { return h->words[kLengthsWord + i]; }

// Offsets count from the start of the block, header included, so the first text is at 2068 and not
// at 0.
char* bytes(CommandHistory* h) { return reinterpret_cast<char*>(h->words); }
const char* bytes(const CommandHistory* h) { return reinterpret_cast<const char*>(h->words); }
const char* textOf(const CommandHistory* h, int32_t i) { return bytes(h) + offsetOf(h, i); }

// First free byte after the packed texts. It is derived from the last entry alone, which holds
// because entries are stored in text order.
int32_t textEnd(const CommandHistory* h) {
    const int32_t n = count(h);
    return n == 0 ? kTextStart : offsetOf(h, n - 1) + lengthOf(h, n - 1);
}

// Lengths are compared first, since the stored texts have no terminator.
bool entryEquals(const CommandHistory* h, int32_t i, const char* text, int32_t length) {
    return lengthOf(h, i) == length && (length == 0 || std::memcmp(textOf(h, i), text, length) == 0);
}

// Entry i is at least n bytes long and begins with the n bytes of text.
bool entryBeginsWith(const CommandHistory* h, int32_t i, const char* text, int32_t n) {
    return lengthOf(h, i) >= n && (n == 0 || std::memcmp(textOf(h, i), text, n) == 0);
}

// A cursor equal to the count means that no entry is shown, the state after an entry is added.
bool showsEntry(CommandHistory* h) { return cursor(h) >= 0 && cursor(h) < count(h); }

// Closes the gap at the front so that the texts stay packed. With lengths 3 and 5 at offsets 2068
// and 2071, 5 bytes move down by 3 and the second entry becomes entry 0 at 2068. The cursor drops
// by one to stay on the same text.
void removeOldest(CommandHistory* h) {
    const int32_t n = count(h);
    if (n <= 0) return;
    const int32_t first = lengthOf(h, 0);
    const int32_t moved = textEnd(h) - (kTextStart + first);
    if (moved > 0) std::memmove(bytes(h) + kTextStart, bytes(h) + kTextStart + first, moved);
    for (int32_t i = 0; i + 1 < n; ++i) {
        offsetOf(h, i) = offsetOf(h, i + 1) - first;
        lengthOf(h, i) = lengthOf(h, i + 1);
    }
    count(h) = n - 1;
    cursor(h) -= 1;
    if (n - 1 == 0) offsetOf(h, 0) = kTextStart;
}

// An input of the window may end with the NUL of its UTF-8 form: the NUL is
// no part of the text.
int32_t inputLength(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return 0;
    return text[length - 1] == '\0' ? length - 1 : length;
}

void answer(const CommandHistory* h, int32_t i, const char** text, int32_t* length) {
    *text = textOf(h, i);
    *length = lengthOf(h, i);
}

}  // namespace

void initHistory(CommandHistory* history) {
    // Clearing the header is enough: with a count of 0 the old text bytes are no longer reached.
    std::memset(history->words, 0, kTextStart);
    history->words[kSizeWord] = kBlockWords;
    history->words[kCapacityWord] = kCapacity;
    offsetOf(history, 0) = kTextStart;
}

void clearHistory(CommandHistory* history) { initHistory(history); }

void resetHistoryCursor(CommandHistory* history) { cursor(history) = count(history); }

int32_t historyCount(const CommandHistory* history) { return count(history); }

int32_t historyCursor(const CommandHistory* history) { return history->words[kCursorWord]; }

// The result points into the block and has no terminator, so the caller needs the length. Adding
// an entry can move or overwrite the text behind it.
const char* historyEntry(const CommandHistory* history, int32_t index, int32_t* length) {
    if (index < 0 || index >= count(history)) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    if (length != nullptr) *length = lengthOf(history, index);
    return textOf(history, index);
}

void addHistoryEntry(CommandHistory* h, const char* text, int32_t length) {
    if (h == nullptr) return;
    // Done before the early returns, so an empty line or a repeat of the newest entry still ends a
    // search in progress.
    cursor(h) = count(h);
    if (text == nullptr || length <= 0) return;
    if (count(h) > 0 && entryEquals(h, count(h) - 1, text, length)) return;
    // A text that could never fit is dropped before anything is evicted for it.
    if (length > kTextArea) return;

    // The text may be one of the stored entries (a recalled line): keep a
    // copy, since evicting moves the stored texts.
    char copy[kTextArea];
    const auto from = reinterpret_cast<uintptr_t>(text);
    const auto block = reinterpret_cast<uintptr_t>(h->words);
    // True when the text and the block share at least one byte.
    if (from < block + kHistoryBlockBytes && from + static_cast<uintptr_t>(length) > block) {
        std::memcpy(copy, text, length);
        text = copy;
    }

    // Ends at the latest with an empty block, because length is at most kTextArea and kTextStart +
    // kTextArea is exactly the block size. The slot for the new entry is free afterwards too.
    while (count(h) > 0 && (count(h) == kCapacity ||
                            static_cast<int64_t>(textEnd(h)) + length > kHistoryBlockBytes)) {
        removeOldest(h);
    }
    const int32_t at = textEnd(h);
    const int32_t n = count(h);
    std::memcpy(bytes(h) + at, text, length);
    offsetOf(h, n) = at;
    lengthOf(h, n) = length;
    count(h) = n + 1;
    cursor(h) = n + 1;
}

// Replaces the text with an older entry. With "git a", "ls", "git b" and the input "git", the
// first call answers "git b" and keeps prefix length 3; the next call, given "git b", skips "ls"
// and answers "git a".
void findPreviousEntry(CommandHistory* h, const char** text, int32_t* length) {
    if (h == nullptr || text == nullptr || length == nullptr) return;
    const char* input = *text;
    const int32_t inLength = inputLength(input, *length);

    // Input that still equals the entry at the cursor continues the search; edited input starts a
    // new one.
    if (!(showsEntry(h) && entryEquals(h, cursor(h), input, inLength))) {
        // A new search, with the input as the prefix.
        prefix(h) = 0;
        cursor(h) = count(h);
        if (inLength > 0) {
            for (int32_t i = count(h) - 1; i >= 0; --i) {
                if (entryBeginsWith(h, i, input, inLength)) {
                    cursor(h) = i;
                    prefix(h) = inLength;
                    answer(h, i, text, length);
                    return;
                }
            }
            // Nothing begins so: the input is kept as the newest entry (no
            // entry equals it, so only a text longer than the whole text
            // area is not stored) and the search goes on from it.
            if (inLength <= kTextArea) {
                addHistoryEntry(h, input, inLength);
                // The cursor goes on the entry just stored and the prefix stays 0, so the scan
                // below accepts whatever precedes it: after "ls", "cd" and the unmatched input
                // "x", the answer is "cd".
                cursor(h) = count(h) - 1;
            }
        }
    }

    if (count(h) == 0) {
        *text = "";
        *length = 0;
        return;
    }
    const int32_t from = cursor(h);
    const bool hasEntry = from >= 0 && from < count(h);
    // Empty input leaves the cursor at the count, so there is no key; n = 0 then matches without
    // reading the null key, and the newest entry is answered.
    int32_t n = hasEntry ? prefix(h) : 0;
    if (n < 0) n = 0;
    if (hasEntry && n > lengthOf(h, from)) n = lengthOf(h, from);
    const char* key = hasEntry ? textOf(h, from) : nullptr;
    const int32_t start = from > count(h) ? count(h) : from;
    for (int32_t i = start - 1; i >= 0; --i) {
        if (entryBeginsWith(h, i, key, n)) {
            cursor(h) = i;
            answer(h, i, text, length);
            return;
        }
    }
    // No older match: the entry at the cursor is answered again, so the search stops at its oldest
    // hit.
    if (hasEntry) {
        answer(h, from, text, length);
        return;
    }
    // No cursor entry and nothing before it cannot happen with entries;
    // show the newest.
    cursor(h) = count(h) - 1;
    answer(h, count(h) - 1, text, length);
}

// Goes towards newer entries with the prefix length left by findPreviousEntry. Without a newer
// match, the text and the cursor stay as they are.
void findNextEntry(CommandHistory* h, const char** text, int32_t* length) {
    if (h == nullptr || text == nullptr || length == nullptr) return;
    const char* input = *text;
    const int32_t inLength = inputLength(input, *length);
    if (!(showsEntry(h) && entryEquals(h, cursor(h), input, inLength))) {
        cursor(h) = count(h);
        return;  // the input stays
    }
    int32_t n = prefix(h);
    if (n < 0) n = 0;
    if (n > inLength) n = inLength;
    for (int32_t i = cursor(h) + 1; i < count(h); ++i) {
        if (entryBeginsWith(h, i, input, n)) {
            cursor(h) = i;
            answer(h, i, text, length);
            return;
        }
    }
}

QString saveHistoryText(const CommandHistory* history) {
    QString out;
    const int32_t n = count(history);
    int64_t total = 0;
    for (int32_t i = n > kSavedEntries ? n - kSavedEntries : 0; i < n; ++i) {
        const char* entry = textOf(history, i);
        const int32_t entryLength = lengthOf(history, i);
        if (entryLength == 2 && entry[0] == '!' && entry[1] == '!') continue;
        // The limit counts UTF-8 bytes with the separator, so "ls" costs 6. Skipped entries cost
        // nothing.
        total += entryLength + kSeparatorLength;
        if (total > kSavedBytes) break;
        out += utf8BytesToString(entry, entryLength);
        out += QLatin1String(kSeparator, kSeparatorLength);
    }
    return out;
}

// Replaces the whole history. Text counts as an entry once a separator follows it: "ls\n!!\ncd"
// gives just "ls". Pieces pass through addHistoryEntry, so equal neighbours become one and the
// cursor ends after the newest.
void loadHistoryText(CommandHistory* history, const char* utf8, int64_t length) {
    initHistory(history);
    if (utf8 == nullptr || length <= 0) return;
    int64_t start = 0;
    // The bound keeps the four-byte comparison inside the input.
    for (int64_t i = 0; i + kSeparatorLength <= length;) {
        if (std::memcmp(utf8 + i, kSeparator, kSeparatorLength) != 0) {
            ++i;
            continue;
        }
        const int64_t pieceLength = i - start;
        // Checked in 64 bits before the cast below narrows the length.
        if (pieceLength > 0 && pieceLength <= kTextArea) {
            addHistoryEntry(history, utf8 + start, static_cast<int32_t>(pieceLength));
        }
        i += kSeparatorLength;
        start = i;
    }
}

}  // namespace orv::gui
