/*
 * Checks a command history kept in one 32768-byte block: a short header, tables of offsets and
 * lengths, then the packed texts. New lines go to the end, and the oldest leave when the 256 slots
 * or the text area run out. A cursor equal to the count means that no entry is shown; Up and Down
 * move it and keep the typed prefix between calls. A small model of the input line drives the
 * searches, and the last tests save the entries as separated text and load them back.
 */
#include "shell/documents/command_history.h"
#include "shell/platform/text_utilities.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace orv::gui;

namespace {

// Five header words take 20 bytes, then come 256 offsets and 256 lengths of four bytes each: 20 +
// 1024 + 1024.
constexpr int kTextStart = 2068;  // 20 + 8 * 256
constexpr int kTextArea = 32768 - kTextStart;

std::unique_ptr<CommandHistory> newHistory() {
    auto h = std::make_unique<CommandHistory>();
    initHistory(h.get());
    return h;
}

void add(CommandHistory* h, const std::string& text) {
    addHistoryEntry(h, text.data(), static_cast<int32_t>(text.size()));
}

std::vector<std::string> entries(const CommandHistory* h) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < historyCount(h); ++i) {
        int32_t length = 0;
        const char* text = historyEntry(h, i, &length);
        out.emplace_back(text, length);
    }
    return out;
}

// The window's input line: Up and Down replace it with their answer.
struct Input {
    CommandHistory* h;
    std::string text;
    // p and n carry the typed text in and the answer out. The answer must be copied back, because
    // the next call compares the input with the shown entry to tell a further step from a new
    // search.
    std::string up() {
        const char* p = text.data();
        int32_t n = static_cast<int32_t>(text.size());
        findPreviousEntry(h, &p, &n);
        text.assign(p, n);
        return text;
    }
    std::string down() {
        const char* p = text.data();
        int32_t n = static_cast<int32_t>(text.size());
        findNextEntry(h, &p, &n);
        text.assign(p, n);
        return text;
    }
};

TEST(History, TheBlockHeaderDescribesItself) {
    auto h = newHistory();
    EXPECT_EQ(sizeof(CommandHistory), 32768u);
    EXPECT_EQ(h->words[0], 8192);
    EXPECT_EQ(h->words[1], 256);
    EXPECT_EQ(h->words[2], 0);
    EXPECT_EQ(h->words[3], 0);
    EXPECT_EQ(h->words[5], kTextStart);

    add(h.get(), "abc");
    add(h.get(), "de");
    EXPECT_EQ(h->words[2], 2);  // count
    EXPECT_EQ(h->words[3], 2);  // cursor: none shown
    EXPECT_EQ(h->words[5], kTextStart);  // offsets
    EXPECT_EQ(h->words[6], kTextStart + 3);
    EXPECT_EQ(h->words[5 + 256], 3);  // lengths
    EXPECT_EQ(h->words[5 + 257], 2);
    const char* block = reinterpret_cast<const char*>(h->words);
    EXPECT_EQ(std::string(block + kTextStart, 5), "abcde");  // packed, no terminators
}

// A line is compared with the newest entry only, and over its full length: "AB" after "A" is
// stored. Empty lines are not.
TEST(History, OnlyARepeatOfTheNewestLineIsSkipped) {
    struct Case {
        std::vector<std::string> added;
        std::vector<std::string> stored;
    };
    const std::vector<Case> cases = {
        {{"A", "B", "A"}, {"A", "B", "A"}},
        {{"A", "A"}, {"A"}},
        {{"A", "B", "B", "A", "A"}, {"A", "B", "A"}},
        {{"", "A", ""}, {"A"}},
        {{"A", "AB", "A"}, {"A", "AB", "A"}},
    };
    for (const Case& c : cases) {
        auto h = newHistory();
        for (const std::string& text : c.added) add(h.get(), text);
        EXPECT_EQ(entries(h.get()), c.stored);
        EXPECT_EQ(historyCursor(h.get()), historyCount(h.get()));
    }
}

// After the first Up the input reads plot(3), yet the search goes on with "plo": from index 2 it
// passes disp(2) and stops at index 0. A prefix that matched is not stored, so the count stays 4.
TEST(History, UpAndDownWalkTheEntriesBeginningWithTheTypedText) {
    auto h = newHistory();
    for (const char* line : {"plot(1)", "disp(2)", "plot(3)", "x = 1"}) add(h.get(), line);
    Input in{h.get(), "plo"};
    EXPECT_EQ(in.up(), "plot(3)");
    EXPECT_EQ(in.up(), "plot(1)");
    EXPECT_EQ(in.up(), "plot(1)");  // no older one: it stays
    EXPECT_EQ(in.down(), "plot(3)");
    EXPECT_EQ(in.down(), "plot(3)");  // the newest match: no further
    EXPECT_EQ(historyCount(h.get()), 4);

    // An edited recalled line starts a new search with the edit as prefix.
    in.text = "dis";
    EXPECT_EQ(in.up(), "disp(2)");
    EXPECT_EQ(in.down(), "disp(2)");  // no newer "dis..."
    EXPECT_EQ(historyCount(h.get()), 4);
}

// An empty prefix matches every entry, and it stays in force after "c" is shown; a search for "c"
// instead would end the walk there.
TEST(History, UpOnAnEmptyInputWalksEveryEntry) {
    auto h = newHistory();
    for (const char* line : {"a", "b", "c"}) add(h.get(), line);
    Input in{h.get(), ""};
    EXPECT_EQ(in.up(), "c");
    EXPECT_EQ(in.up(), "b");
    EXPECT_EQ(in.up(), "a");
    EXPECT_EQ(in.up(), "a");
    EXPECT_EQ(in.down(), "b");
    EXPECT_EQ(in.down(), "c");
    EXPECT_EQ(in.down(), "c");
    EXPECT_EQ(historyCount(h.get()), 3);
}

// The unmatched text is stored at index 2, so it is not lost, and the answer is index 1 although
// that does not begin with "zzz".
TEST(History, AnUnmatchedTextIsStoredAndUpShowsTheEntryBeforeIt) {
    auto h = newHistory();
    add(h.get(), "a = 1");
    add(h.get(), "b = 2");
    Input in{h.get(), "zzz"};
    EXPECT_EQ(in.up(), "b = 2");
    EXPECT_EQ(entries(h.get()), (std::vector<std::string>{"a = 1", "b = 2", "zzz"}));
    EXPECT_EQ(in.down(), "zzz");  // Down gives the typed text back
    EXPECT_EQ(in.down(), "zzz");
}

TEST(History, UpAndDownWithNoEntries) {
    auto h = newHistory();
    Input in{h.get(), ""};
    EXPECT_EQ(in.up(), "");
    EXPECT_EQ(historyCount(h.get()), 0);
    // A typed text with nothing before it is stored and shown itself.
    in.text = "q";
    EXPECT_EQ(in.up(), "q");
    EXPECT_EQ(entries(h.get()), std::vector<std::string>{"q"});
}

// Down needs the input to equal the shown entry. The edited a2 does not, so the text stays and the
// cursor goes to 3, the count. After the reset the text still equals a3, but no entry counts as
// shown.
TEST(History, DownOnAnInputThatIsNotTheShownEntryLeavesIt) {
    auto h = newHistory();
    for (const char* line : {"a1", "a2", "a3"}) add(h.get(), line);
    Input in{h.get(), "a"};
    EXPECT_EQ(in.up(), "a3");
    EXPECT_EQ(in.up(), "a2");
    in.text = "a2 edited";
    EXPECT_EQ(in.down(), "a2 edited");
    EXPECT_EQ(historyCursor(h.get()), 3);
    // Esc forgets the shown entry: Down then changes nothing either.
    in.text = "a";
    EXPECT_EQ(in.up(), "a3");
    resetHistoryCursor(h.get());
    EXPECT_EQ(in.down(), "a3");
    EXPECT_EQ(historyCursor(h.get()), 3);
}

// Were the NUL part of the prefix, nothing would match, the input would be stored and the count
// would be 3.
TEST(History, AnInputEndingWithItsNulMatchesWithoutIt) {
    auto h = newHistory();
    add(h.get(), "plot(1)");
    add(h.get(), "x");
    const char input[] = "plo";
    const char* p = input;
    int32_t n = 4;  // with the NUL
    findPreviousEntry(h.get(), &p, &n);
    EXPECT_EQ(std::string(p, n), "plot(1)");
    EXPECT_EQ(historyCount(h.get()), 2);
}

TEST(History, The257thEntryEvictsTheOldest) {
    auto h = newHistory();
    for (int i = 0; i < 257; ++i) add(h.get(), "e" + std::to_string(i));
    const auto stored = entries(h.get());
    ASSERT_EQ(stored.size(), 256u);
    EXPECT_EQ(stored.front(), "e1");
    EXPECT_EQ(stored.back(), "e256");
    // The texts slide down on eviction: e1 lay two bytes in, behind e0, and now starts the area.
    EXPECT_EQ(h->words[5], kTextStart);
    EXPECT_EQ(historyCursor(h.get()), 256);
}

TEST(History, TextsFillingTheByteAreaEvictTheOldest) {
    auto h = newHistory();
    const std::string a(10000, 'a'), b(10000, 'b'), c(10000, 'c'), d(10000, 'd');
    add(h.get(), a);
    add(h.get(), b);
    add(h.get(), c);
    EXPECT_EQ(historyCount(h.get()), 3);  // 30000 of 30700 bytes
    // Only 700 bytes are free, so a has to go, and the texts after it move down to the start of
    // the area.
    add(h.get(), d);
    EXPECT_EQ(entries(h.get()), (std::vector<std::string>{b, c, d}));
    int32_t length = 0;
    EXPECT_EQ(historyEntry(h.get(), 0, &length), reinterpret_cast<const char*>(h->words) + kTextStart);

    // A text of the whole area pushes everything out.
    const std::string whole(kTextArea, 'w');
    add(h.get(), whole);
    EXPECT_EQ(entries(h.get()), std::vector<std::string>{whole});
}

// The size has to be checked before room is made, or both entries would be lost for nothing. Up
// cannot store the text here, so it answers with the newest entry.
TEST(History, ATextLargerThanTheAreaIsDroppedAndEvictsNothing) {
    auto h = newHistory();
    add(h.get(), "keep 1");
    add(h.get(), "keep 2");
    add(h.get(), std::string(kTextArea + 1, 'x'));
    EXPECT_EQ(entries(h.get()), (std::vector<std::string>{"keep 1", "keep 2"}));
    // The same through Up with an unmatched text.
    Input in{h.get(), std::string(kTextArea + 1, 'y')};
    EXPECT_EQ(in.up(), "keep 2");
    EXPECT_EQ(historyCount(h.get()), 2);
}

TEST(History, ARecalledEntryCanBeAddedWhileItIsEvicted) {
    auto h = newHistory();
    for (int i = 0; i < 256; ++i) add(h.get(), "line" + std::to_string(i));
    int32_t length = 0;
    const char* oldest = historyEntry(h.get(), 0, &length);
    // The source lies inside the block. Closing the gap before the text is copied would put line1
    // under the pointer, and the last entry would read line1 instead of line0.
    addHistoryEntry(h.get(), oldest, length);  // evicts its own source
    const auto stored = entries(h.get());
    ASSERT_EQ(stored.size(), 256u);
    EXPECT_EQ(stored.front(), "line1");
    EXPECT_EQ(stored.back(), "line0");
}

TEST(History, ClearEmptiesTheBlock) {
    auto h = newHistory();
    add(h.get(), "a");
    add(h.get(), "b");
    clearHistory(h.get());
    EXPECT_EQ(historyCount(h.get()), 0);
    EXPECT_EQ(h->words[5], kTextStart);
    Input in{h.get(), ""};
    EXPECT_EQ(in.up(), "");
    add(h.get(), "c");
    EXPECT_EQ(entries(h.get()), std::vector<std::string>{"c"});
}

// A saved entry is followed by a line holding just "!!", so an entry with that very text could not
// be told from the separator; "!!!" can.
TEST(History, DoubleBangIsNeverSaved) {
    auto h = newHistory();
    for (const char* line : {"a", "!!", "b", "!!!"}) add(h.get(), line);
    EXPECT_EQ(saveHistoryText(h.get()), QString("a\n!!\nb\n!!\n!!!\n!!\n"));
}

// Saving starts at entry 120 - 100 = 20 and stops before the entry that would pass the limit, so
// the newest 58 are left out.
TEST(History, SavesTheOldestOfTheLast100EntriesUpTo1024Bytes) {
    auto h = newHistory();
    std::vector<std::string> lines;
    for (int i = 0; i < 120; ++i) {
        std::string line = "entry " + std::to_string(1000 + i);
        line.resize(20, '.');
        lines.push_back(line);
        add(h.get(), line);
    }
    // From entry 20 on, 24 bytes each: 42 entries make 1008, a 43rd 1032.
    QString expected;
    for (int i = 20; i < 62; ++i) expected += QString::fromStdString(lines[i]) + "\n!!\n";
    EXPECT_EQ(saveHistoryText(h.get()), expected);

    // Exactly 1024 bytes are kept whole.
    auto exact = newHistory();
    add(exact.get(), std::string(1020, 'x'));
    EXPECT_EQ(saveHistoryText(exact.get()).size(), 1024);
    add(exact.get(), "y");
    EXPECT_EQ(saveHistoryText(exact.get()).size(), 1024);  // "y" would pass the limit
}

TEST(History, A500ByteEntrySurvivesSaveAndLoad) {
    auto h = newHistory();
    std::string big = "s = '";
    while (big.size() < 494) big += "caf\xC3\xA9 ";
    // The loop ends between 494 and 499 bytes, here at 5 + 82 * 6 = 497, so this only pads and
    // cannot cut a two-byte character in half.
    big.resize(499, 'z');
    big += "'";
    ASSERT_EQ(big.size(), 500u);
    const std::vector<std::string> lines = {"x = 1", big, "y = \xE2\x82\xAC"};
    for (const std::string& line : lines) add(h.get(), line);

    const std::string saved = stringToUtf8(saveHistoryText(h.get()));
    auto loaded = newHistory();
    add(loaded.get(), "forgotten");
    loadHistoryText(loaded.get(), saved.data(), static_cast<int64_t>(saved.size()));
    EXPECT_EQ(entries(loaded.get()), lines);
    EXPECT_EQ(historyCursor(loaded.get()), 3);
}

// A piece counts only when its separator follows, which drops "tail"; the empty piece and the
// second b are skipped just as when lines are added.
TEST(History, LoadingSkipsEmptyPiecesRepeatsAndAnUnfinishedTail) {
    const std::string text = "a\n!!\n\n!!\nb\n!!\nb\n!!\nc\n!!\ntail";
    auto h = newHistory();
    loadHistoryText(h.get(), text.data(), static_cast<int64_t>(text.size()));
    EXPECT_EQ(entries(h.get()), (std::vector<std::string>{"a", "b", "c"}));

    loadHistoryText(h.get(), "", 0);
    EXPECT_EQ(historyCount(h.get()), 0);
    // A null text is taken as empty even with a positive length.
    loadHistoryText(h.get(), nullptr, 10);
    EXPECT_EQ(historyCount(h.get()), 0);
}

}  // namespace
