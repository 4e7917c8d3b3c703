#pragma once
// The walk over an instance's menu declarations that both hosts use: the
// terminal lists and picks entries by name ("::menu", "::plot", "::paste",
// "::copy", "::language"), the graphical program builds its menus from the
// same walk. Names lie in the block; the walk copies nothing itself, the
// visitor must use a name before the block can move.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ov/ov_memory.h"

namespace orv {

// One declaration as nextMenuEntry gives it: position (from the section
// header), name (null for a separator or the end of a submenu) and marks.
struct MenuWalkStep {
    int64_t position;
    const char* name;
    int64_t length;
    bool submenu;  // with a name: a submenu opens; without: it closes
    bool title;    // the name titles a new menu
};

// Calls visit for each declaration of the type (kEntryMenu, kEntryFigure,
// kEntryImportItem, kEntryExport ...) in declaration order; visit answers
// false to stop. At most 10000 steps.
void walkMenuEntries(OVMemory* memory, int64_t instance, int64_t type,
                     const std::function<bool(const MenuWalkStep&)>& visit);

// Calls visit for each distinct language of the instance (position, display
// name); false stops.
void walkLanguages(OVMemory* memory, int64_t instance,
                   const std::function<bool(int64_t position, const char* name, int64_t length)>& visit);

// One entry of a list: position, name (copied) and state byte (bit 0
// enabled, bit 1 check mark).
struct ListedEntry {
    int64_t position;
    std::string name;
    int state;
};

// The entries of a type in order, titles, submenus and separators left
// out, with their states (for kEntryFigure the plot-choice state, else the
// menu-entry state under the clipboard cookie and text).
std::vector<ListedEntry> listEntries(OVMemory** memory, int64_t instance, int64_t type, int64_t cookie,
                                     const char* text, int64_t length);
// The languages with their states (3 for the current one).
std::vector<ListedEntry> listLanguages(OVMemory** memory, int64_t instance);

// "NAME" plus " (disabled)" and the checked mark, one line per entry;
// with positions "#POSITION NAME". "(none)" for no entry.
std::vector<std::string> formatEntries(const std::vector<ListedEntry>& entries, const char* checked,
                                       bool positions = false);

// The entry a pick names: "#POSITION" or its name; null when none.
const ListedEntry* pickEntry(const std::vector<ListedEntry>& entries, const std::string& word);

}  // namespace orv
