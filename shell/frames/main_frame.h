#pragma once
// The main window: menu 100, toolbar 101, a status bar (pane 0 for prompts
// and status texts, pane 1, 64 pixels, for progress), the MDI area of the
// document windows and a 10 ms timer that gives the engine its background
// step and brings the figure windows up to date between commands. Closing
// it saves the bars' state ("BarSettings") and the placement.

#include <QMainWindow>
#include <QMdiSubWindow>

#include <QPointer>

#include <functional>
#include <map>
#include <string>

#include "shell/frames/window_placement.h"

class QKeySequence;
class QLabel;
class QMdiArea;
class QMenu;
class QToolBar;

namespace orv {
struct Host;
namespace platform {
class SettingsStore;
}
}  // namespace orv

namespace orv::gui {

struct CommandState;
class CommandTarget;
class RecentFileList;

// The command ids of the menu bar and toolbar 101.
enum CommandId : int {
    kIdFileNew = 57600,
    kIdFileOpen = 57601,
    kIdFileClose = 57602,
    kIdFileSave = 57603,
    kIdFileSaveAs = 57604,
    kIdFilePrint = 57607,
    kIdFilePrintPreview = 57609,
    kIdAppExit = 57665,
    kIdReload = 10001,
    kIdResetData = 10002,
    kIdDumpData = 10003,
    kIdEditOVFile = 10004,
    kIdExportGraphics = 10005,
    kIdOpenEdit = 10006,
    kIdRun = 10007,
    kIdEditCut = 57635,
    kIdEditCopy = 57634,
    kIdEditPaste = 57637,
    kIdEditUndo = 57643,
    kIdEditRedo = 57644,
    kIdEditSelectAll = 57642,
    kIdModeManipulate = 10020,
    kIdModeZoom = 10021,
    kIdModeZoomX = 10022,
    kIdModeDrag = 10023,
    kIdModeSelect = 10024,
    kIdWindowCascade = 57650,
    kIdWindowTile = 57651,
    kIdAppAbout = 57664,
    kIdViewToolBar = 59392,
    kIdViewStatusBar = 59393,
    kIdAboutOVFile = 10212,
    kIdOVFileHelp = 10213,
};

class MainFrame : public QMainWindow {
    Q_OBJECT
public:
    MainFrame(platform::SettingsStore* store, std::string settingsKey, QWidget* parent = nullptr);
    ~MainFrame() override;

    // The host whose engine the timer steps (null: the step does nothing).
    void setHost(Host* host) { host_ = host; }
    QMdiArea* mdiArea() const { return mdiArea_; }
    QToolBar* toolBar() const { return toolBar_; }
    QLabel* progressPane() const { return progressPane_; }
    // The action of a command id (null when the frame has none).
    QAction* action(int id) const;

    // Command routing: the active document window's widget (or, for a
    // frame whose widget is no target, the frame's document) along
    // nextCommandTarget, then the frame's own handlers. True when someone
    // handled the id; an id nobody handles does nothing.
    bool routeCommand(int id);
    // The state of an item, asked along the same chain; an id nobody
    // answers is disabled unless the frame handles it itself.
    void updateCommandState(QAction* action);
    // Every item of the menu (submenus when they show).
    void updateMenu(QMenu* menu);
    void updateToolBar();
    // Every item of the menu bar but the instance's generated ones.
    void updateMenuBarCommands();
    // A command of the frame itself (update may be empty: enabled).
    void setCommandHandler(int id, std::function<void()> run,
                           std::function<void(CommandState*)> update = {});
    // The first target of the chain (null: the frame alone).
    CommandTarget* activeCommandTarget() const;
    // The application's own commands: asked after the active window's
    // chain and the text commands, before the frame's own (may be null).
    void setApplicationTarget(CommandTarget* target) { application_ = target; }
    // A menu of one kind of document window, put before "&Window" and shown
    // only while shownFor(the active window's widget) holds. Its items
    // (id, text with "\t" and the key) are routed like all others.
    QMenu* addWindowMenu(const QString& title, const QList<QPair<int, QString>>& items,
                         std::function<bool(QWidget*)> shownFor);

    // Status pane 0.
    void showStatusText(const QString& text);

    // The placement from the settings: false (nothing changed) when it is
    // refused; else the window gets the normal rectangle and is shown in
    // the stored state.
    bool restorePlacement();
    void savePlacement();
    // The placement of the window as it stands.
    WindowPlacement currentPlacement() const;

    // One timer step: the engine's background step and the poll of the
    // instances. Skipped while a handler runs, a modal dialog is open, the
    // debugger holds a frame or a program waits for a console line, so that
    // nothing runs inside the command or handler that showed the dialog.
    void timerStep();
    int timerSteps() const { return timerSteps_; }

    // What the menu commands do (set by the application).
    std::function<void()> newCommandWindow;
    std::function<void()> openFile;
    // Asked when the window closes: false keeps it open (a document the
    // user did not want to leave unsaved). Null: nothing to ask.
    std::function<bool()> saveAllModified;
    // Run at each timer step before the poll of the instances (the
    // documents' windows brought up to date). Null: nothing.
    std::function<void()> pollDocuments;
    // Files dropped on the window, opened as from the command line.
    std::function<void(const QStringList& paths)> openDroppedFiles;

    // The recent-file list shown in the File menu before Exit ("&1 path"
    // ... or a disabled "Recent File" while it is empty); choosing an entry
    // opens its file through openRecent, or, when the file no longer
    // exists, takes it off the list with a message. Null: no entries.
    void setRecentFileList(RecentFileList* list) {
        recentFiles_ = list;
        refreshRecentFiles();
    }
    std::function<void(const QString& path)> openRecent;

    // True once the close could not write the settings (and said so).
    bool settingsSaveFailed() const { return settingsSaveFailed_; }
    // The entries shown again (after the list changed).
    void refreshRecentFiles();
    void openRecentFile(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenus();
    void createToolBar();
    QAction* addCommand(int id, const QString& text);
    // The frame's own handling of the text commands (Cut, Copy, Paste,
    // Undo, Redo, Select All) on the focused text widget.
    bool textCommand(int id, bool run, CommandState* state);
    void subWindowActivated(QMdiSubWindow* window);
    // The key goes to `first` (shortcut and the text after its tab) while it
    // is enabled, else to `second`; the other shows none.
    void shareKey(QAction* first, QAction* second, const QKeySequence& key);

    struct OwnCommand {
        std::function<void()> run;
        std::function<void(CommandState*)> update;
    };
    std::map<int, OwnCommand> own_;
    CommandTarget* application_ = nullptr;
    struct WindowMenu {
        QAction* menuAction;
        std::function<bool(QWidget*)> shownFor;
    };
    QList<WindowMenu> windowMenus_;
    void showWindowMenus(QMdiSubWindow* window);
    // Held as a plain widget: it is also read while the window is being
    // destroyed.
    QPointer<QWidget> activeFrame_;

    platform::SettingsStore* store_;
    std::string key_;
    RecentFileList* recentFiles_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QAction* recentEnd_ = nullptr;  // the separator after the entries
    QList<QAction*> recentActions_;
    Host* host_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* progressPane_ = nullptr;
    int timerId_ = 0;
    int timerSteps_ = 0;
    bool inTimer_ = false;
    bool settingsSaveFailed_ = false;
};

// The frame of an OV document window: maximised on activation when the
// setting MaxOVFileWin is on (read at every activation), and only hidden by
// its close box when it is the Figure Window's frame.
class OVMDIDocFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit OVMDIDocFrame(QWidget* parent = nullptr);
    bool isFigureWindowFrame = false;
    // Where commands go when the frame's widget is no CommandTarget: the
    // document, when it is a CommandTarget (null: nowhere).
    QPointer<QObject> document;
    CommandTarget* documentTarget() const;
    // Called with true when the frame becomes the active document window
    // and with false when another window does (the document's menus).
    std::function<void(bool active)> activationChanged;
    // Shows and activates the frame: maximised when MaxOVFileWin is set,
    // else normally.
    void activateFrame();
    // Where MaxOVFileWin is read (null: never maximise).
    static void setMaximizeSetting(std::function<bool()> read);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The main window an object belongs to (its parents), else the last main
// window made; null when none exists.
MainFrame* mainFrameOf(const QObject* object);
// A generated item: triggering it routes its id (QAction::data) through the
// main window.
void connectCommandAction(QAction* action);
// Updates the menu's items whenever it is about to show (once per menu).
void watchCommandMenu(QMenu* menu);
// The items of a popup (the view's context menu) updated through the main
// window; its submenus are updated when they show.
void updateMenuCommands(QMenu* popup);
// Runs an id through the main window's routing (false when nobody did).
bool routeCommandThroughMainWindow(int id, const QObject* from = nullptr);

// Splits "Text\tShortcut": the whole text stays the item's text, the part
// after the tab becomes its shortcut.
QAction* makeCommandAction(int id, const QString& text, QObject* parent);

// Says in a message box that the settings store could not be written
// (error: the errno of the save), naming the file.
void reportSettingsNotSaved(QWidget* parent, const platform::SettingsStore& store, int error);

// The main window's 16 x 15 toolbar image of a command id.
QPixmap toolbarImage(int id);

}  // namespace orv::gui
