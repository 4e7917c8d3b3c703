#pragma once
// The commands the application handles itself, last in the command route:
// New, Open and Run, Open and Edit, Command Window, Figure Window, Help
// (with the built-in example), the manual, the maker's web site and the
// preferences (search path, start-up commands, memory, file handling,
// window and figure options, background colour, advanced settings and the
// four toggles without a menu item). Each preference changes the program's
// copy of its setting, applies it where it applies at once and writes it to
// the settings store.

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <string>

#include "shell/app/app_settings.h"
#include "shell/frames/command_target.h"

class QMdiArea;
class QMdiSubWindow;
class QWidget;

namespace orv {
struct Host;
namespace platform {
class SettingsStore;
}
}  // namespace orv

namespace orv::gui {

struct GuiHost;

enum AppCommandId : int {
    kIdAppNew = 10217,
    kIdAppOpenRun = 57601,
    kIdAppOpenEdit = 10006,
    kIdCommandWindow = 10215,
    kIdFigureWindow = 10216,
    kIdAppHelp = 10210,
    kIdUserManual = 10211,
    kIdMakerWeb = 10214,
    kIdSetPath = 10100,
    kIdStartupCommands = 10101,
    kIdMemory = 10102,
    kIdHandleOVFiles = 10103,
    kIdToggleOptimization = 10104,
    kIdToggleDiscardAssert = 10105,
    kIdTogglePossibleErrors = 10106,
    kIdToggleAskBeforeClosing = 10107,
    kIdInteractiveHighlight = 10108,
    kIdThickLines = 10109,
    kIdBackgroundColor = 10111,
    kIdMaximizeOVWindows = 10112,
    kIdAdvancedSettings = 10114,
    kIdAboutBox = 57664,
};

// The filters of Open and Run and of Open and Edit.
extern const char kRunFilter[];
extern const char kEditFilter[];

// What the commands need of the program.
struct AppCommandServices {
    AppSettings* settings = nullptr;             // the program's copy
    platform::SettingsStore* store = nullptr;    // may be null
    std::string key;                             // the section "1.0"
    Host* host = nullptr;                        // may be null (no block)
    GuiHost* gui = nullptr;                      // the host's two kept bytes
    QMdiArea* area = nullptr;
    QWidget* dialogParent = nullptr;
    std::function<bool()> starting;              // the start-up is running
    std::function<void(const QString&)> addRecentFile;
    std::function<void()> newCommandWindow;
    std::function<void()> newEditor;                       // 10217
    std::function<void(const QString&)> openEditor;        // 10006
    std::function<void()> handleOVFiles;                   // 10103
    std::function<void(CommandState*)> updateHandleOVFiles;
    std::function<void()> showAbout;                       // 57664
    QString applicationDirectory;  // where Doc/index.htm is looked for
    QString makerAddress;          // the maker's web address (empty: none)
    // Opens a web or file address (QDesktopServices::openUrl when null).
    std::function<void(const QUrl&)> openUrl;
};

class AppCommands : public CommandTarget {
public:
    explicit AppCommands(AppCommandServices services);
    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;
    // The manual's path when Doc/index.htm exists (else empty).
    const QString& helpIndexPath() const { return helpIndexPath_; }
    AppCommandServices& services() { return s_; }

private:
    bool starting() const { return s_.starting && s_.starting(); }
    void writeInt(const char* name, int32_t value);
    void openAndRun();
    void openAndEdit();
    void showCommandWindow();
    void showFigureWindow();
    void help();
    void setPath();
    void startupCommands();
    void memory();
    void advancedSettings();
    void backgroundColor();
    // The engine's and the runtime's options from the settings.
    void applyEngineOptions();

    AppCommandServices s_;
    QString helpIndexPath_;
};

// Every OV document's views are updated (after a change of how figures
// are drawn).
void updateAllOVViews();

}  // namespace orv::gui
