#pragma once
// OVApp: the graphical program. initInstance brings everything up in a
// fixed order before the event loop (settings, the main window, the host
// with the engine, the engine's options, the search path, the command
// line, the placement); exitInstance runs after the loop.

#include <QApplication>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "shell/app/app_commands.h"
#include "shell/app/app_settings.h"
#include "shell/app/gui_host.h"
#include "shell/host/host.h"
#include "shell/session.h"

namespace orv::platform {
class SettingsStore;
}

namespace orv::gui {

class MainFrame;
class RecentFileList;

// The document templates: resource id, the document name, and the name the
// New command offers (only the command window has one).
struct DocTemplate {
    int id;
    const char* documentName;
    const char* newName;  // null: not offered by New
};
const std::vector<DocTemplate>& docTemplates();
// The template that opens a file: the OV template (107) takes every file.
const DocTemplate& templateForFile(const QString& path);

// The command line in the dash form.
struct ShellCommand {
    enum Kind { New, Open, Print, PrintTo, Register, Unregister, Embedding, Automation };
    Kind kind = New;
    QStringList files;  // Open: every file named; Print, PrintTo: the one file
    QString printer, driver, port;
    bool valid = true;  // false: a switch without its arguments
};
ShellCommand parseShellCommand(const QStringList& arguments);

class OVApp : public QApplication {
    Q_OBJECT
public:
    OVApp(int& argc, char** argv);
    ~OVApp() override;

    // The start-up steps; false ends the program at once.
    bool initInstance();
    // After the event loop: closes the files of fopen unless the start-up
    // did not finish, stops the Ctrl+Break watcher. Answers 0.
    int exitInstance();
    // initInstance, the loop when it succeeded, exitInstance.
    int run();

    bool starting() const { return starting_; }
    MainFrame* mainFrame() const { return mainFrame_; }
    Host* host() { return host_.memory != nullptr ? &host_ : nullptr; }
    int creationError() const { return creationError_; }
    const AppSettings& settings() const { return settings_; }
    platform::SettingsStore* settingsStore() const { return store_.get(); }
    const std::string& settingsKey() const { return key_; }
    const QStringList& recentFiles() const;
    // The application's own commands (last in the command route).
    AppCommands* commands() const { return commands_.get(); }

    // Shows the main window before the start-up's placement step (a
    // start-up command that waits for a download); once at most.
    void showMainWindowEarly();

    // Opens a command window (File > New Command Window).
    void newCommandWindow();
    // Opens the files as the command line does (dropped files too).
    void openFiles(const QStringList& paths);

private:
    bool processShellCommand(const ShellCommand& command);

    bool starting_ = true;
    std::unique_ptr<platform::SettingsStore> store_;
    std::string key_;
    AppSettings settings_;
    std::unique_ptr<RecentFileList> recentFiles_;
    MainFrame* mainFrame_ = nullptr;
    Host host_;
    int creationError_ = 0;
    Session session_;
    GuiHost gui_;
    ShellCommand command_;
    bool hostEnded_ = false;
    bool shownEarly_ = false;
    std::unique_ptr<AppCommands> commands_;
};

}  // namespace orv::gui
