#pragma once
// The command window: the document "Command Window", its frame in the main
// window's MDI area and its view, where commands are typed and the output
// of fds 1 to 4 appears.

#include <QMdiArea>
#include <QMdiSubWindow>

#include <functional>
#include <string>

class QAction;
class QFont;
class QPrinter;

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
    // Opens a link target other than "help:" (the checked opener when
    // empty).
    std::function<void(const std::string& target)> openLink;
};

class OVCmdDoc;
class OVCmdView;

// The frame of the command window (a sub-window of the main window's MDI
// area). Its close box hides the window for the next start too
// (CmdWindowHidden = 1) and destroys it.
class OVCmdFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit OVCmdFrame(const CommandWindowServices& services);
    ~OVCmdFrame() override;

    OVCmdView* view() const { return view_; }
    OVCmdDoc* document() const { return doc_; }
    // "Close": hides the frame (CmdWindowHidden = 1), for the main window's
    // menu.
    QAction* closeAction() const { return closeAction_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    CommandWindowServices services_;
    OVCmdDoc* doc_ = nullptr;
    OVCmdView* view_ = nullptr;
    QAction* closeAction_ = nullptr;
};
using CommandFrame = OVCmdFrame;

// Opens a command window in the area: banner, first prompt and, the first
// time in the process, the start-up commands. It becomes the host's text
// output while it lives.
CommandFrame* openCommandWindow(QMdiArea* area, const CommandWindowServices& services);

// The one command frame while it exists, else null.
CommandFrame* commandFrame();

// The start-up commands run again in the next command window opened (a new
// session of the program's tests).
void forgetStartupCommandsRun();

// The font dialog of the command window (true with the chosen font); goes
// to the application's prompter, tests replace it. Empty: QFontDialog.
using CommandFontChooser = std::function<bool(QFont* font)>;
void setCommandFontChooser(CommandFontChooser chooser);

}  // namespace orv::gui
