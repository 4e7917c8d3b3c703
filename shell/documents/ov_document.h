#pragma once
// The OV document (template 107): one document per instance of the OV
// runtime — an opened OV file or OV data file, or a figure window that a
// program opened — framed by an OVMDIDocFrame with a view widget inside.
// It loads, reloads, resets, dumps and saves its instance, asks before
// closing, and keeps its window title in step with the instance.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ov/ov_memory.h"
#include "shell/frames/command_target.h"
#include "shell/documents/ov_view.h"

class QMdiArea;
class QMdiSubWindow;

namespace orv {
struct Host;
namespace platform {
class SettingsStore;
}
}  // namespace orv

namespace orv::gui {

class OVMDIDocFrame;

// What the documents need from the program.
struct OVDocServices {
    Host* host = nullptr;
    QMdiArea* area = nullptr;           // where the frames go
    QWidget* dialogParent = nullptr;    // parent of the message boxes
    std::function<bool()> askBeforeClosing;          // the AskBeforeClosing setting
    std::function<void()> postCommand;               // the host's post-command processing
    std::function<void(const QString&)> addRecentFile;
    // Opens a file in the editor at a line (0: none), linked to the OV
    // document of that number (-1: none); Edit OV File is disabled while
    // it is empty.
    std::function<bool(const QString& path, int line, int linkedDocument)> openEditor;
    // Where a closing document writes the display format (may be null).
    platform::SettingsStore* settings = nullptr;
    std::string settingsKey;
};

// Sets the services, registers the documents' save channel with the host's
// engine and makes the runtime's figure windows documents (createWindow).
// Call again after a new host is created.
void installOVDocuments(const OVDocServices& services);
const OVDocServices& ovDocServices();

class OVDoc : public QObject, public CommandTarget {
    Q_OBJECT
public:
    // A new document without instance in a frame of its own (title
    // "Figure Window"); null without an area.
    static OVDoc* create();
    ~OVDoc() override;

    // Loads the file; false (message shown) when it fails.
    bool openDocument(const QString& path);
    // Loads an OV file or OV data file from path, or from text when given.
    bool loadText(const QString& path, const QByteArray* text);
    // The built-in example ("Triangle"; shown as "Example").
    bool loadExample();

    // Saving: the data alone (data-file document afterwards) or the whole
    // OV file with its source (path-less afterwards).
    bool saveDocument(const QString& path);
    bool saveAsOVFile(const QString& path);
    // Save: a data-file document saves to its path, any other asks.
    bool doFileSave();
    // The save dialog; ".ovd" saves the data, any other name the whole file.
    bool saveAs();
    // The question before closing; false keeps the document.
    bool saveModified();

    void reload();
    void resetData();
    void dumpData();
    // The instance's redraw request: redrawn and the views updated.
    void pollUpdate();

    // The instance title (or the file name) into titleText.
    void refreshTitle();
    // A title observer's notification: the title is rebuilt and shown.
    void onNotify(const QString& key, int64_t id);

    // The commands of the document (File, Help and, through
    // shell/documents/figure_commands.h, the figure and OV-file menus).
    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;
    // The instance's menus merged into the menu bar of the view's main
    // window (hideApplicationMenus is not applied), and taken out again.
    void installMenus(bool hideApplicationMenus);
    void removeMenus();

    // Command states.
    bool canSave() const;
    bool canReload() const { return reloadPath_.has_value(); }
    bool canResetData() const;
    QString aboutMenuText() const;
    QString helpMenuText() const;

    int64_t instanceId() const { return instanceId_; }
    // Gives the document the instance (a figure window's): the view becomes
    // its window. memory: the block of a runtime call in progress, else the
    // host's.
    void setInstanceId(int64_t id, OVMemory** memory = nullptr);
    int documentNumber() const { return documentNumber_; }
    const QString& sourcePath() const { return sourcePath_; }
    const QString& pathName() const { return pathName_; }
    const QString& fileName() const { return fileName_; }
    const QString& titleText() const { return titleText_; }
    const QString& displayTitle() const { return displayTitle_; }
    bool isDataFile() const { return isDataFile_; }
    bool isModified() const { return modified_; }
    void setModified(bool modified) { modified_ = modified; }
    QString windowTitle() const;
    void setWindowTitle(const QString& title);
    OVMDIDocFrame* frame() const;
    OVView* view() const { return view_; }
    // Updates all views.
    void updateViews();

private:
    OVDoc();
    void newDocument();
    bool loadInstance(const QString& name, const QString& path, QByteArray bytes);
    void attachView(OVMemory** memory = nullptr);
    bool saveThroughChannel(const QString& path, bool wholeFile);
    bool eventFilter(QObject* watched, QEvent* event) override;

    int64_t instanceId_ = -1;
    int documentNumber_ = 0;
    std::optional<QString> reloadPath_;
    QString sourcePath_;
    QString pathName_;
    QString fileName_;
    QString titleText_;
    bool isDataFile_ = false;
    QString displayTitle_;
    bool modified_ = false;
    // Held as its base: the pointer is also read while the frame is being
    // destroyed (its events reach the document's filter).
    QPointer<QMdiSubWindow> frame_;
    QPointer<OVView> view_;
};

// Opens a file as a new document; null (the document gone) when it fails.
OVDoc* openOVDocumentFile(const QString& path);
// The documents, in the order they were made.
QList<OVDoc*> ovDocuments();
OVDoc* documentOfInstance(int64_t id);

// The runtime's window-creation callback: a document titled "Figure %d"
// (counter from 1) whose view becomes the instance's window.
intptr_t createFigureWindow(OVMemory** memory, int64_t instance, intptr_t data);
// The host's discardFigure: the figure's document and frame go (its number
// is given again when it was the last one given), which closes the
// instance; an instance without a document of its own is closed directly.
void discardFigureWindow(Host* host, int64_t instance);
// The Figure Window: a document without instance whose frame only hides
// when closed, made once; null without an MDI area.
OVDoc* openFigureWindowDocument();
OVDoc* figureWindowDocument();

// The post-command processing for the documents: an instance marked 0x80
// gets its title again and marks its document modified; changed
// instances' views are updated and their frames shown again (an instance
// without a window of its own is shown by the Figure Window when that shows
// nothing else); pending redraw requests are served.
void updateInstanceWindows();

// Loads the built-in example as an instance named "Example"; false (the
// error shown) when it fails.
bool loadExampleInstance(int64_t* id);

// Instance queries.
bool isSavableInstance(OVMemory* m, int64_t id);
bool takeRedrawRequest(OVMemory* m, int64_t id);

// Title observers: {document, "title", instance id}.
void registerTitleObserver(OVDoc* client, int64_t id);
void unregisterTitleObservers(OVDoc* client);
void notifyTitleChanged(int64_t id);

// Texts of the title buffers are cut to this many characters.
constexpr int kTitleCapacity = 119;
QString cutTitle(const QString& text);

// The message box of a runtime error code ("Error " and the code when the
// runtime has no text for it).
void showErrorCode(int code);

}  // namespace orv::gui
