#pragma once
// The main window: menu 100, toolbar 101, a status bar (pane 0 for prompts
// and status texts, pane 1, 64 pixels, for progress), the MDI area of the
// document windows and a 10 ms timer that gives the engine its background
// step and brings the figure windows up to date between commands. Closing
// it saves the bars' state ("BarSettings") and the placement.

#include <QMainWindow>
#include <QMdiSubWindow>

#include <functional>
#include <string>

#include "shell/frames/window_placement.h"

class QLabel;
class QMdiArea;
class QToolBar;

namespace orv {
struct Host;
namespace platform {
class SettingsStore;
}
}  // namespace orv

namespace orv::gui {

// The command ids of menu 100 and toolbar 101.
enum CommandId : int {
    kIdFileNew = 57600,
    kIdFileOpen = 57601,
    kIdFileClose = 57602,
    kIdFileSave = 57603,
    kIdAppExit = 57665,
    kIdOpenEdit = 10006,
    kIdRun = 10007,
    kIdEditCut = 57635,
    kIdEditCopy = 57634,
    kIdEditPaste = 57637,
    kIdEditUndo = 57643,
    kIdEditRedo = 57644,
    kIdModeManipulate = 10020,
    kIdModeZoom = 10021,
    kIdModeZoomX = 10022,
    kIdModeDrag = 10023,
    kIdModeSelect = 10024,
    kIdWindowCascade = 57650,
    kIdWindowTile = 57651,
    kIdAppAbout = 57664,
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

protected:
    void closeEvent(QCloseEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createMenus();
    void createToolBar();
    QAction* addCommand(int id, const QString& text);

    platform::SettingsStore* store_;
    std::string key_;
    Host* host_ = nullptr;
    QMdiArea* mdiArea_ = nullptr;
    QToolBar* toolBar_ = nullptr;
    QLabel* progressPane_ = nullptr;
    int timerId_ = 0;
    int timerSteps_ = 0;
    bool inTimer_ = false;
};

// The frame of an OV document window: maximised on activation when the
// setting MaxOVFileWin is on (read at every activation), and only hidden by
// its close box when it is the Figure Window's frame.
class OVMDIDocFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit OVMDIDocFrame(QWidget* parent = nullptr);
    bool isFigureWindowFrame = false;
    // Shows and activates the frame: maximised when MaxOVFileWin is set,
    // else normally.
    void activateFrame();
    // Where MaxOVFileWin is read (null: never maximise).
    static void setMaximizeSetting(std::function<bool()> read);

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The main window's 16 x 15 toolbar image of a command id.
QPixmap toolbarImage(int id);

}  // namespace orv::gui
