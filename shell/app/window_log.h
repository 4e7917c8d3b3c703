#pragma once
// For tests that drive the graphical program from outside: when
// ORVALINE_GUI_WINDOW_LOG names a file, the state of the main window is
// appended to it whenever it changes (checked every 100 ms), one line each:
//
//     active: <title of the active document window>
//     menus: <top-level menu titles, separated by " | ">
//     windows: <titles of the visible document windows, separated by " | ">
//
// Nothing is done when the variable is not set.

namespace orv::gui {

class MainFrame;

void installWindowLog(MainFrame* frame);

}  // namespace orv::gui
