#pragma once
// The command window: the document "Command Window", its frame in the main
// window's MDI area and its view, where commands are typed and the output
// of fds 1 to 4 appears.

#include <QMdiArea>
#include <QMdiSubWindow>

#include <functional>
#include <string>

namespace orv {
struct Session;
namespace platform {
class SettingsStore;
}
}  // namespace orv

namespace orv::gui {

// What the command window needs of the application.
struct CommandWindowServices {
    // The session whose host runs the commands (a host without a block:
    // Enter only echoes the line and keeps it in the history).
    Session* session = nullptr;
    // The program's settings and the key of its section "1.0".
    platform::SettingsStore* settings = nullptr;
    std::string settingsKey;
    // The start-up commands (StartupCmd), run once per process by the
    // first command window.
    std::string startupCommands;
    // After each command: the post-command processing of the OV documents.
    std::function<void()> afterCommand;
    // Opens a link target other than "help:" (the checked opener).
    std::function<void(const std::string& target)> openLink;
};

class CommandFrame;

// Opens a command window in the area: banner, first prompt and, the first
// time in the process, the start-up commands. It becomes the host's text
// output while it lives.
CommandFrame* openCommandWindow(QMdiArea* area, const CommandWindowServices& services);

// The one command frame while it exists, else null.
CommandFrame* commandFrame();

}  // namespace orv::gui
