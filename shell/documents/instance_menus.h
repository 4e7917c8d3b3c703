#pragma once
// The menus an OV instance adds to the menu bar while its document window
// is active (its own menus, "Paste As", "Copy As", "Language", "&Plots"),
// the tables mapping the generated command ids back to the instance's
// declarations, and the figure options popup of the figure context menu.

#include <cstdint>

class QMenu;
class QMenuBar;
class QWidget;

namespace orv::gui {

struct CommandState;

// Fills popup with "&Remove", a separator and the instance's figures
// (ids from 12002); true when at least one figure entry was added.
bool buildPlotsPopup(int64_t instance, QMenu* popup);

// A new popup (menu 108) holding the figure options: locked scale, log and
// dB scales, perspective, automatic view, options, grid, scale sync. Its
// items carry the figure command ids and are routed like the menu bar's.
QMenu* createFigureOptionsMenu(QWidget* parent);

}  // namespace orv::gui
