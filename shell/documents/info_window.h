#pragma once
// The information windows of an OV document: "About OV File" shows the
// version text of its instance, "OV File Help" the help text, both rendered
// as KVN markup. The text can be shown as source and edited, confirmed or
// discarded, and the instance's title changed. Each document has at most
// one window of each kind, made on first use; the close box only hides it,
// and it goes with its document.

#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QMdiSubWindow>
#include <QString>
#include <QTextEdit>

#include <cstdint>

#include "shell/frames/command_target.h"

class QLineEdit;

namespace orv::gui {

class OVDoc;

// Command ids of the information windows.
constexpr int kCmdInfoEditSource = 10230;
constexpr int kCmdInfoConfirmChanges = 10231;
constexpr int kCmdInfoDiscardChanges = 10232;
constexpr int kCmdInfoTitle = 10233;
// The editing commands the text controls answer themselves.
constexpr int kCmdFilePrint = 57607;
constexpr int kCmdFilePrintPreview = 57609;
constexpr int kCmdEditCopy = 57634;
constexpr int kCmdEditCut = 57635;
constexpr int kCmdEditPaste = 57637;

// The frame of the information and the text-output windows: its close box
// hides it, and it is deleted only by its owner.
class HidingChildFrame : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit HidingChildFrame(QWidget* parent = nullptr);
    // Shown again: restored when minimised or hidden, made the active window.
    void showAndActivate();

protected:
    void closeEvent(QCloseEvent* event) override;
};

// One item of a window's menu: its id, its text (with "\t" and the key
// when it has one) and its key.
struct WindowMenuItem {
    int id;
    QString text;
    QKeySequence shortcut;
};
// The popup of the information windows: "&Version" (kind 'v') or "&Info"
// ('h'), and its items (the same for both).
QString infoMenuTitle(char kind);
QList<WindowMenuItem> infoMenuItems();

// The dialog of the Title command: caption "Title", one line edit.
class TitleDialog : public QDialog {
    Q_OBJECT
public:
    explicit TitleDialog(const QString& title, QWidget* parent = nullptr);
    QString title() const;
    QLineEdit* edit() const { return edit_; }

private:
    QLineEdit* edit_;
};

// The view of an information window: a read-only rich text showing the
// rendered text, or, while editingSource, the writable source.
class InfoView : public QTextEdit, public CommandTarget {
    Q_OBJECT
public:
    // kind 'v' (version) or 'h' (help).
    InfoView(char kind, int64_t instance, QWidget* parent = nullptr);

    char kind() const { return kind_; }
    int64_t instanceId() const { return instance_; }
    bool editingSource() const { return editingSource_; }

    // The text unchanged for editing, or rendered as markup (length -1:
    // the whole text).
    void showWholeText(const QString& text, bool editable);
    void showText(const QString& text, qsizetype length, bool editable);
    // Takes the instance id and shows its text rendered again; nothing
    // changes when the text cannot be had, and a text being edited stays.
    void refresh(int64_t instance);

    void editSource();
    // Stores the edited text; on a refusal the message is shown, the edit
    // stays and the answer is false.
    bool confirmChanges();
    void discardChanges();
    // The Title dialog; true when a title was stored.
    bool changeTitle();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;

private:
    char kind_;
    int64_t instance_;
    bool editingSource_ = false;
};

// The instance's text of a kind ('t', 'v', 'h'): false when it cannot be
// had or is empty.
bool fetchInstanceText(int64_t instance, char kind, QString* text);

// A new window of its kind for an instance, titled "About OV File" or
// "OV File Help", showing the text rendered (empty when there is none).
InfoView* openAboutWindow(int64_t instance);
InfoView* openHelpWindow(int64_t instance);
// The document's window of that kind, made on first use, shown and brought
// to the top; null without an MDI area.
InfoView* showAboutWindow(OVDoc* doc);
InfoView* showHelpWindow(OVDoc* doc);
// The document's window of that kind when it exists (null otherwise).
InfoView* aboutWindowOf(const OVDoc* doc);
InfoView* helpWindowOf(const OVDoc* doc);
// After the document's instance was loaded or changed its texts: the
// windows that exist show its texts again.
void refreshInfoViews(OVDoc* doc);

}  // namespace orv::gui
