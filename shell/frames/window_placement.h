#pragma once
// The main window's placement as kept in the settings: flags, a show
// command (1 normal, 2 minimised, 3 maximised when saved) and the normal
// rectangle (left, top, right, bottom in pixels).

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv::platform {
class SettingsStore;
}

namespace orv::gui {

struct WindowPlacement {
    int32_t flags = 0;
    int32_t showCommand = 1;
    int32_t left = -1;
    int32_t top = -1;
    int32_t right = -1;
    int32_t bottom = -1;
};

enum class ShowState { Normal, Minimized, Maximized };
constexpr int kIconSize = 32;  // the pull-back of the left and top edges

// Show commands 2, 6, 7 and 11 minimise, 3 maximises, the others show
// normally.
ShowState showStateOf(int32_t showCommand);
// The show command saved for a state: 1, 2 or 3.
int32_t showCommandOf(ShowState state);

// The placement to restore from stored values (nullopt: not stored; the
// show command then defaults to currentShowCommand, the edges to -1). The
// show command becomes 1 when it is 0 or above 11; the flags 0. Refused
// (false, *out untouched) unless left, top >= -20, right, bottom >= 10,
// left <= right <= 3000 and top <= bottom <= 3000. A left edge at or beyond
// screenWidth - iconSize is pulled back to that value, the top likewise;
// right and bottom stay.
bool restoredPlacement(std::optional<int32_t> showCommand, int32_t currentShowCommand,
                       std::optional<int32_t> left, std::optional<int32_t> top,
                       std::optional<int32_t> right, std::optional<int32_t> bottom,
                       int screenWidth, int screenHeight, WindowPlacement* out);

// The same over the values WindowShowCmd, WindowLeft, WindowTop,
// WindowRight and WindowBottom of the key.
bool readWindowPlacement(const platform::SettingsStore& store, std::string_view key,
                         int32_t currentShowCommand, int screenWidth, int screenHeight,
                         WindowPlacement* out);
// Writes WindowFlags, WindowShowCmd, WindowLeft, WindowRight, WindowTop and
// WindowBottom, in this order.
void writeWindowPlacement(platform::SettingsStore* store, std::string_view key,
                          const WindowPlacement& placement);

}  // namespace orv::gui
