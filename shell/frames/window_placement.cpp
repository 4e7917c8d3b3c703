/*
 * Turns stored integers into a window placement and back. Reading passes the optional values
 * through restoredPlacement, which fills gaps, checks ranges and only then clamps to the screen.
 * Writing stores the six fields as given, so the checks happen on the reading side; the stored
 * flags are not read back.
 */
#include "shell/frames/window_placement.h"

#include "platform/settings_store.h"

namespace orv::gui {

ShowState showStateOf(int32_t showCommand) {
    switch (showCommand) {
        case 2:
        case 6:
        case 7:
        case 11:
            return ShowState::Minimized;
        case 3:
            return ShowState::Maximized;
        default:
            return ShowState::Normal;
    }
}

int32_t showCommandOf(ShowState state) {
    switch (state) {
        case ShowState::Minimized: return 2;
        case ShowState::Maximized: return 3;
        case ShowState::Normal: break;
    }
    // Normal leaves the switch by its break, so a value outside the enum also ends as 1.
    return 1;
}

bool restoredPlacement(std::optional<int32_t> showCommand, int32_t currentShowCommand,
                       std::optional<int32_t> left, std::optional<int32_t> top,
                       std::optional<int32_t> right, std::optional<int32_t> bottom,
                       int screenWidth, int screenHeight, WindowPlacement* out) {
    WindowPlacement p;
    p.flags = 0;
    p.showCommand = showCommand.value_or(currentShowCommand);
    if (p.showCommand == 0 || p.showCommand > 11) p.showCommand = 1;
    p.left = left.value_or(-1);
    p.top = top.value_or(-1);
    p.right = right.value_or(-1);
    p.bottom = bottom.value_or(-1);
    // A missing right or bottom edge is -1 here and fails the >= 10 test, so the placement is
    // refused; a missing left or top passes as -1.
    if (!(p.left >= -20 && p.top >= -20 && p.right >= 10 && p.bottom >= 10 && p.left <= p.right &&
          p.right <= 3000 && p.top <= p.bottom && p.bottom <= 3000)) {
        return false;
    }
    // Runs after the range test and only lowers the edge, so left <= right still holds: on a 1920
    // pixel wide screen a left of 1900 becomes 1888.
    if (p.left >= screenWidth - kIconSize) p.left = screenWidth - kIconSize;
    if (p.top >= screenHeight - kIconSize) p.top = screenHeight - kIconSize;
    // A null out still gives the verdict, just without the placement.
    if (out != nullptr) *out = p;
    return true;
}

bool readWindowPlacement(const platform::SettingsStore& store, std::string_view key,
                         int32_t currentShowCommand, int screenWidth, int screenHeight,
                         WindowPlacement* out) {
    return restoredPlacement(store.intValue(key, "WindowShowCmd"), currentShowCommand,
                             store.intValue(key, "WindowLeft"), store.intValue(key, "WindowTop"),
                             store.intValue(key, "WindowRight"), store.intValue(key, "WindowBottom"),
                             screenWidth, screenHeight, out);
}

void writeWindowPlacement(platform::SettingsStore* store, std::string_view key,
                          const WindowPlacement& p) {
    if (store == nullptr) return;
    store->setInt(key, "WindowFlags", p.flags);
    store->setInt(key, "WindowShowCmd", p.showCommand);
    store->setInt(key, "WindowLeft", p.left);
    store->setInt(key, "WindowRight", p.right);
    store->setInt(key, "WindowTop", p.top);
    store->setInt(key, "WindowBottom", p.bottom);
}

}  // namespace orv::gui
