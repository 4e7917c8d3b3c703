/*
 * Steps through an instance's menu declarations and languages with a cursor, and turns them into
 * lists that a text host can print and pick from. The two walk functions hand each step to a
 * visitor and copy no names. The two list functions run a walk to the end, copy the names, and
 * only then query the state of each entry. Formatting and picking work on the finished list alone
 * and don't touch the memory block.
 */
#include "shell/ov_menu_walk.h"

#include <cstdlib>

#include "ov/menus.h"

namespace orv {

namespace {
// Bounds both walks, so a cursor that never reports an end can't loop forever.
constexpr int kWalkLimit = 10000;
}

void walkMenuEntries(OVMemory* memory, int64_t instance, int64_t type,
                     const std::function<bool(const MenuWalkStep&)>& visit) {
    if (memory == nullptr) return;
    int64_t cursor = -1;
    for (int guard = 0; guard < kWalkLimit; ++guard) {
        const char* name = nullptr;
        int64_t n = 0;
        uint8_t submenu = 0, title = 0;
        // cursor is both input and output: -1 starts the walk, and each call moves it to the
        // position it found. A nonzero result ends the walk.
        if (nextMenuEntry(memory, instance, type, &cursor, &name, &n, &submenu, &title) != 0) break;
        // A null name or a negative length becomes length 0, so visitors can build a string from a
        // non-null name without checking again.
        const MenuWalkStep step{cursor, name, name != nullptr && n > 0 ? n : 0, submenu != 0, title != 0};
        if (!visit(step)) break;
    }
}

void walkLanguages(OVMemory* memory, int64_t instance,
                   const std::function<bool(int64_t position, const char* name, int64_t length)>& visit) {
    if (memory == nullptr) return;
    int64_t cursor = -1;
    for (int guard = 0; guard < kWalkLimit; ++guard) {
        const char* name = nullptr;
        const char* code = nullptr;
        int64_t n = 0, c = 0;
        if (nextLanguage(memory, instance, &cursor, &name, &n, &code, &c) != 0) break;
        if (!visit(cursor, name, name != nullptr && n > 0 ? n : 0)) break;
    }
}

std::vector<ListedEntry> listEntries(OVMemory** memory, int64_t instance, int64_t type, int64_t cookie,
                                     const char* text, int64_t length) {
    std::vector<ListedEntry> entries;
    if (memory == nullptr || *memory == nullptr) return entries;
    walkMenuEntries(*memory, instance, type, [&](const MenuWalkStep& s) {
        // Separators and submenu ends have no name; submenu openings and menu titles have one but
        // can't be chosen.
        if (s.name != nullptr && !s.submenu && !s.title) {
            entries.push_back(ListedEntry{s.position, std::string(s.name, size_t(s.length)), 0});
        }
        return true;
    });
    // States are read in a second pass because getMenuEntryState takes the address of the block
    // pointer, and the names seen by the walk point into that block. By now they are copies.
    for (ListedEntry& e : entries) {
        e.state = type == kEntryFigure ? getPlotChoiceState(*memory, instance, e.position)
                                       : getMenuEntryState(memory, instance, e.position, cookie, text, length);
    }
    return entries;
}

std::vector<ListedEntry> listLanguages(OVMemory** memory, int64_t instance) {
    std::vector<ListedEntry> entries;
    if (memory == nullptr || *memory == nullptr) return entries;
    walkLanguages(*memory, instance, [&](int64_t position, const char* name, int64_t n) {
        // A language without a name stays in the list with an empty string, unlike a nameless menu
        // entry above.
        entries.push_back(ListedEntry{position, name != nullptr ? std::string(name, size_t(n)) : std::string(), 0});
        return true;
    });
    for (ListedEntry& e : entries) e.state = getMenuEntryState(memory, instance, e.position, 0, nullptr, 0);
    return entries;
}

std::vector<std::string> formatEntries(const std::vector<ListedEntry>& entries, const char* checked,
                                       bool positions) {
    std::vector<std::string> lines;
    if (entries.empty()) lines.emplace_back("(none)");
    for (const ListedEntry& e : entries) {
        std::string line = positions ? "#" + std::to_string(e.position) + " " + e.name : e.name;
        // The two bits are independent: state 3 gives the name and the checked mark, state 0 gives
        // "NAME (disabled)", and state 2 gives both suffixes.
        if ((e.state & 1) == 0) line += " (disabled)";
        if (e.state & 2) line += checked;
        lines.push_back(std::move(line));
    }
    return lines;
}

// The result points into entries, so it holds only while that vector lives unchanged. A lone "#"
// is compared as a name.
const ListedEntry* pickEntry(const std::vector<ListedEntry>& entries, const std::string& word) {
    if (word.size() > 1 && word[0] == '#') {
        char* end = nullptr;
        const long long position = std::strtoll(word.c_str() + 1, &end, 10);
        // "#12a" stops at the "a" and picks nothing; it doesn't fall back to a search by name.
        if (end == nullptr || *end != '\0') return nullptr;
        for (const ListedEntry& e : entries) {
            if (e.position == position) return &e;
        }
        return nullptr;
    }
    // With duplicate names the first entry wins; the later ones can be picked by "#POSITION".
    for (const ListedEntry& e : entries) {
        if (e.name == word) return &e;
    }
    return nullptr;
}

}  // namespace orv
