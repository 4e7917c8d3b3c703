#pragma once
// Ctrl+Break: the key that stops a computation of the graphical program.
// One latch (platform/terminal.h, the interrupt the engine's abort checks
// take) is raised by a watcher thread that sees Break (Ctrl+Pause) on a
// connection of its own to the X server (raw key events need no focus, so
// the key works while a command keeps the window busy), by SIGINT, and by
// tests.

namespace orv::gui {

// Installs the SIGINT handler and, when an X display can be opened (the
// given name, or $DISPLAY when null) and it has the X input extension 2,
// starts the watcher. True when the watcher runs.
bool startCtrlBreakWatch(const char* displayName = nullptr);
// Stops the watcher and waits for it (nothing when none runs).
void stopCtrlBreakWatch();
bool ctrlBreakWatchRunning();

// The abort check: true when Break was pressed since the last call; the
// press is taken.
bool pollCtrlBreak();
// Raises the latch as a press of the key does (tests, other watchers).
void raiseCtrlBreak();

}  // namespace orv::gui
