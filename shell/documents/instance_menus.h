#pragma once
// The menus an OV instance adds to the menu bar while its document window
// is active (its own menus, "Paste As", "Copy As", "Language", "&Plots"),
// the tables mapping the generated command ids back to the instance's
// declarations, and the figure options popup of the figure context menu.
//
// The tables are process-wide and describe the menus of the instance whose
// window was activated last; a command for an id they do not hold (or for
// another instance) does nothing.

#include <QString>

#include <cstdint>

class QMenu;
class QMenuBar;
class QObject;
class QWidget;

namespace orv::gui {

struct CommandState;

// One generated command: its id, the declaration position the runtime gave
// for it, and its kind. A separator has id -1 and index -1.
struct InstanceMenuCommand {
    int32_t id;
    int64_t index;
    int64_t kind;  // 0 menu entry, 1 Paste As, 2 Copy As, 3 language
};

enum InstanceMenuKind : int64_t {
    kInstanceMenuEntry = 0,
    kInstanceMenuPasteAs = 1,
    kInstanceMenuCopyAs = 2,
    kInstanceMenuLanguage = 3,
};

// First ids of the groups (each group holds at most 200 ids).
constexpr int kFirstMenuEntryId = 11200;
constexpr int kFirstLanguageId = 11400;
constexpr int kFirstPasteAsId = 11600;
constexpr int kFirstCopyAsId = 11800;
constexpr int kLastInstanceMenuId = 11999;
constexpr int kPlotRemoveId = 12000;
constexpr int kFirstPlotChoiceId = 12002;
constexpr int kLastPlotChoiceId = 12999;
constexpr int kInstanceMenuTableSize = 256;
// Texts of generated items are cut to this many UTF-8 bytes.
constexpr int kMenuTextBytes = 60;

// Removes the merged menus (every top-level item between "&Edit" and
// "F&igure", and "Paste As", "Copy As" and "Language" in "&Edit") and
// empties the tables.
void removeInstanceMenus(QMenuBar* bar);
// Removes the merged menus, then merges the instance's.
void installInstanceMenus(int64_t instance, QMenuBar* bar);
// The instance whose menus are merged (-1: none).
int64_t instanceMenusOwner();

// Fills popup with "&Remove", a separator and the instance's figures
// (ids from 12002); true when at least one figure entry was added.
bool buildPlotsPopup(int64_t instance, QMenu* popup);

// The commands of the merged items: the error code of the runtime (0 on
// success, and for an id the tables do not hold).
int dispatchInstanceMenuCommand(int64_t instance, int id);
int dispatchPlotChoice(int64_t instance, int id);
// Their states; false when the id is not in the tables.
bool updateInstanceMenuCommand(int64_t instance, int id, CommandState* state);
bool updatePlotChoice(int64_t instance, int id, CommandState* state);

// The table entries (tests and the update handlers).
int instanceMenuCommandCount();
const InstanceMenuCommand* instanceMenuCommands();
int plotChoiceCount();
const InstanceMenuCommand* plotChoices();

// A UTF-8 text cut to at most kMenuTextBytes bytes at a character boundary.
QString menuItemText(const char* utf8, int64_t length);

// The figure option items (locked scale, log and dB scales, the 3-D view,
// frame, margin, label, legend, grid kinds and grids, scale sync) with the
// figure command ids, routed through the main window. Actions belong to
// parent (the menu when null) and are named "command<id>".
void addFigureOptionItems(QMenu* menu, QObject* parent = nullptr);

// A new popup (menu 108) holding the figure options. Its items carry the
// figure command ids and are routed like the menu bar's.
QMenu* createFigureOptionsMenu(QWidget* parent);

}  // namespace orv::gui
