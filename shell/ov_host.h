#pragma once
// The terminal as the host of the OV runtime: headless figure windows
// (records with a title, a size and a status line, no pixels), the prompt
// callback that asks on standard error and reads the next input line, the
// console input of programs (the runtime's hook is the first reader of
// fd 0), and the work the host does after each command for every instance.

#include <cstdint>
#include <string>

#include "shell/host.h"

namespace orv {

// Installs the window, prompt, status and progress callbacks and the
// console-input hook in front of the other tables. Windows get width x
// height pixels. interactive: the input comes from a terminal.
int installOVHost(Host* host, int64_t width, int64_t height, bool interactive);

// After each command: for every instance, clears flag 0x200, redraws it on
// 0x2, copies its title to its window on 0x80 and draws it through the
// current device on 0x1.
void pollInstances(Host* host);

// The headless window of an instance (null when it has none).
struct HeadlessWindow {
    int64_t number;   // "Figure %d", from 1
    int64_t instance;
    std::string title;
    int64_t width;
    int64_t height;
    std::string status;
};
const HeadlessWindow* headlessWindowOf(int64_t instance);

// True while a program waits for a console line (no prompt is shown then).
bool programWaitsForInput();

}  // namespace orv
