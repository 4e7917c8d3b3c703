#pragma once
// The text editor (template 109): ZEM sources, OV files, OV data files and
// plain texts edited in a QScintilla control. The control holds the file's
// own bytes: an opened text has its line ends made LF and a leading
// byte-order mark set aside, and nothing else changes. Valid UTF-8 shows as
// what it is; a byte that is not part of valid UTF-8 stays that byte and
// shows boxed as its Windows-1252 character (the user is told once, when
// the file is opened), so that a legacy file stays readable and saving
// writes every byte that was not edited back as it was. What is typed is
// UTF-8. A text is saved (with its byte-order mark when it had one)
// through a temporary file that replaces the old one only when complete.
// Only regular files are opened, and only those the memory block can hold.
// Saving over a file that another program changed since it was opened or
// saved asks first, and so does activating the window: Reload or keep.
// Run loads the edited text into an OV document, the same one again at the
// next Run while it is open.
//
// The document (OVEdDoc) handles Save, Save As, Run and Close; its view
// (OVEdView) the editing commands, Go To, Find, Replace and Print, and
// hands the rest on to the document.

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <Qsci/qsciscintilla.h>

#include <cstdint>
#include <functional>

#include "shell/frames/command_target.h"

class QCheckBox;
class QMimeData;
class QLineEdit;
class QPrinter;
class QPushButton;

namespace orv::gui {

class OVDoc;
class OVEdDoc;

// The command ids the editor handles.
enum EditorCommandId : int {
    kIdEditorClose = 57602,       // "&Close"
    kIdEditorSave = 57603,        // "&Save\tCtrl+S"
    kIdEditorSaveAs = 57604,      // "&Save As...\tCtrl+Shift+S"
    kIdEditorPrint = 57607,       // "&Print...\tCtrl+P"
    kIdEditorPrintPreview = 57609,  // "Print Pre&view"
    kIdEditorRun = 10007,         // "&Run\tCtrl+R"
    kIdEditorGoTo = 10320,        // "Go To...\tCtrl+G"
    kIdEditorClear = 57632,       // "&Delete\tDel"
    kIdEditorCopy = 57634,        // "&Copy\tCtrl+C"
    kIdEditorCut = 57635,         // "Cu&t\tCtrl+X"
    kIdEditorFind = 57636,        // "&Find...\tCtrl+F"
    kIdEditorPaste = 57637,       // "&Paste\tCtrl+V"
    kIdEditorFindNext = 57640,    // "Find &Next\tF3"
    kIdEditorReplace = 57641,     // "R&eplace...\tCtrl+H"
    kIdEditorSelectAll = 57642,   // "Select A&ll\tCtrl+A"
    kIdEditorUndo = 57643,        // "&Undo\tCtrl+Z"
    kIdEditorRedo = 57644,        // "&Redo\tCtrl+Shift+Z"
};

// ---------------------------------------------------------------------------
// Text conversions of opening

// Line ends: a text without CR keeps its bytes; otherwise each CR LF pair
// and each lone CR becomes LF.
QByteArray normalizeLineEnds(const QByteArray& bytes);
// The length of the valid UTF-8 sequence at the start of the bytes (1 to
// 4), or 0 when they start with a byte that is not part of one (a stray
// continuation byte, an overlong form, a surrogate, a value above
// U+10FFFF, a sequence cut short) or count is 0.
int utf8SequenceLength(const char* bytes, int64_t count);
// The bytes that are not part of valid UTF-8, each such byte counted once
// and the scan going on at the byte after it.
int64_t countNonUtf8Bytes(const char* bytes, int64_t count);
// True when the bytes are well-formed UTF-8 (countNonUtf8Bytes is 0).
bool isValidUtf8(const char* bytes, int64_t count);
// Windows-1252: 0x80 to 0x9F by its table (the five unassigned bytes as
// the control characters of the same value), every other byte as itself.
QChar windows1252Char(unsigned char byte);
QString decodeWindows1252(const QByteArray& bytes);
// The text as the editor shows it: valid UTF-8 as itself and each other
// byte as its Windows-1252 character; decodeEditorText skips a leading
// byte-order mark first.
QString decodeShownBytes(const char* bytes, int64_t count);
QString decodeEditorText(const QByteArray& bytes);

// ---------------------------------------------------------------------------
// The view

struct FindOptions {
    QString text;
    bool matchCase = false;
    bool wholeWord = false;
    bool forward = true;
};

class OVEdView : public QsciScintilla, public CommandTarget {
    Q_OBJECT
public:
    explicit OVEdView(QWidget* parent = nullptr);

    OVEdDoc* document() const { return document_.data(); }
    void setDocument(OVEdDoc* doc) { document_ = doc; }

    // The text as the control holds it (UTF-8, LF line ends), byte for
    // byte, NULs included.
    QByteArray textBytes() const;
    // Replaces the text (UTF-8), clears the undo history and the modified
    // flag, and puts the caret at the start.
    void setTextBytes(const QByteArray& bytes);

    // Lines counted from 1. selectLine selects line n from its first
    // character up to the character before the next line's start (an
    // empty selection at its start when it is the last line) and scrolls
    // it into view; false (nothing changed) when there is no line n.
    bool selectLine(int line);
    // Go To line n: selectLine; a line beyond the last puts the caret at
    // the end of the text; 0 and below do nothing.
    void goToLine(int line);
    // The line of the selection start, counted from 1.
    int selectionStartLine() const;

    // Go To: the dialog, then goToLine.
    void goTo();
    // Find and Replace: the dialog over this view.
    void find();
    void replace();
    // Searches again with the last options ("Find Next"); false when
    // nothing was searched yet or nothing is found.
    bool findNext();

    // The search calls the dialog uses. findText selects the next match
    // (wrapping around); replaceCurrent replaces the selection when it is
    // a match and selects the next one; replaceAll replaces every match in
    // one undo step and answers their number.
    bool findText(const FindOptions& options);
    bool replaceCurrent(const FindOptions& options, const QString& replacement);
    int replaceAll(const FindOptions& options, const QString& replacement);

    // Prints the text on the printer (one-inch margins, the view's font).
    void printTo(QPrinter* printer);
    // "Print...": the print dialog, then printTo.
    void print();
    // "Print Preview": the preview dialog over printTo.
    void printPreview();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;
    CommandTarget* nextCommandTarget() const override;

protected:
    // Copy, cut and drag: bytes that are not UTF-8 go out as the text shown
    // (their Windows-1252 characters), and as themselves in a form of the
    // editor's own, which a paste or drop into an editor takes while the
    // text is unchanged, so that moving them keeps them.
    QMimeData* toMimeData(const QByteArray& text, bool rectangular) const override;
    QByteArray fromMimeData(const QMimeData* source, bool& rectangular) const override;

private:
    int searchFlags(const FindOptions& options) const;
    bool matchesSelection(const FindOptions& options);

    QPointer<OVEdDoc> document_;
    FindOptions lastFind_;
    bool searched_ = false;
};

// ---------------------------------------------------------------------------
// The document

class OVEdDoc : public QObject, public CommandTarget {
    Q_OBJECT
public:
    // A new empty document in a frame of its own, shown ("Untitled",
    // linkedDocument -1); null without an MDI area.
    static OVEdDoc* create();
    // The same, not yet shown (the document of a file being opened).
    static OVEdDoc* makeHidden();
    ~OVEdDoc() override;

    // Reads the file whole, normalises its line ends, sets a byte-order
    // mark aside and shows the bytes; the path becomes the path name (and a
    // recent file). Bytes that are not UTF-8 are told once ("... holds
    // bytes that are not UTF-8 ..."). False when the file cannot be read,
    // the text unchanged: no message for a missing or unreadable file;
    // "Cannot open file "^0"." for a folder, a pipe or a device (never
    // opened) and for a file larger than the memory block can hold.
    bool openDocument(const QString& path);

    // Save: to the path name, or Save As without one. When the file was
    // changed on disk (its size or modification time) since it was opened
    // or saved, Save asks before overwriting it; No saves nothing (false).
    // Save As: the save dialog (default extension "ovd"; a name without an
    // extension gets the chosen filter's), then the file and the path
    // name. A file that cannot be written shows "Cannot write to file
    // "^0"." with its name and keeps the old file; false.
    bool doFileSave();
    bool saveAs();
    // Writes the text's bytes to path (after the byte-order mark the
    // opened file had); false with the message shown.
    bool writeFile(const QString& path);
    // When the file was changed on disk since it was opened, saved or last
    // asked about, asks whether to reload it (losing the edits, which the
    // question says); Yes reloads, No keeps the text and asks no more
    // about that state of the file. Runs when the window is activated
    // (inside the main window, or the application becoming active with it
    // the active window), a moment later, never from inside the question.
    void checkChangedOnDisk();
    // Reads the path name again (the link to an OV document kept); false,
    // the text unchanged, when it cannot be read.
    bool reload();
    // The question before closing a modified text: Yes saves (a failed
    // save keeps the window), No closes, Cancel keeps it.
    bool saveModified();

    // Run: the text into the linked OV document, or into a new one that
    // becomes linked; a new document whose text does not load is removed.
    void run();

    int linkedDocument() const { return linkedDocument_; }
    void setLinkedDocument(int number) { linkedDocument_ = number; }
    const QString& pathName() const { return pathName_; }
    // The file name of the path, "Untitled" without one.
    QString title() const;
    bool isModified() const;
    void setModified(bool modified);
    OVEdView* view() const { return view_; }
    QMdiSubWindow* frame() const { return frame_; }
    // Restores the frame when minimised and activates it.
    void activateFrame();

    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;

    // What the file on disk looked like when the text was read or written.
    struct DiskStamp {
        bool exists = false;
        int64_t size = 0;
        int64_t modifiedNs = 0;  // modification time, ns since the epoch
        bool operator==(const DiskStamp&) const = default;
    };
    static DiskStamp diskStampOf(const QString& path);
    // The opened file began with a byte-order mark, which saving writes back.
    bool hasByteOrderMark() const { return byteOrderMark_; }

private:
    OVEdDoc();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void setPathName(const QString& path);
    void updateTitle();
    bool readFile(const QString& path);
    void scheduleDiskCheck();
    bool changedOnDisk(DiskStamp* now) const;

    int32_t linkedDocument_ = -1;
    QString pathName_;
    bool byteOrderMark_ = false;
    DiskStamp stamp_;      // of the text as read or last written
    DiskStamp declined_;   // a changed state whose reload the user declined
    bool checkScheduled_ = false;
    bool asking_ = false;
    QPointer<QMdiSubWindow> frame_;
    QPointer<OVEdView> view_;
};

// The editor documents, in the order they were made.
QList<OVEdDoc*> editorDocuments();
// A new editor document opened from path; null (no window left) when the
// file cannot be read.
OVEdDoc* openEditorDocumentFile(const QString& path);
// Asks every modified editor; false when one is to stay open.
bool saveModifiedEditors();

// Opens path in the editor: an editor holding exactly that path is
// activated, otherwise the file is opened in a new one (false when it
// cannot be). line > 0 selects that line (OVEdView::goToLine, except that
// a line beyond the last leaves the caret where it is, without a
// selection); linkedDocument >= 0 links the editor to that OV document.
bool openInEditor(const QString& path, int line, int linkedDocument);

// Called after Run loaded a text into an OV document (the document's
// menus are installed there); null: nothing.
void setEditorRunObserver(std::function<void(OVDoc*)> observer);

// ---------------------------------------------------------------------------
// Dialogs

// Dialog 160 "Go To": "Line number:" accepted from 1 to 1000000.
class GoToDialog : public QDialog {
    Q_OBJECT
public:
    explicit GoToDialog(int line, QWidget* parent = nullptr);
    int line() const { return line_; }
    QLineEdit* lineEdit() const { return lineEdit_; }
    void accept() override;

private:
    QLineEdit* lineEdit_;
    int line_;
};

// Find (and Replace): the search text, "Match case", "Match whole word
// only", Up/Down for Find; Find Next, Replace and Replace All act on the
// view while the dialog stays open.
class FindReplaceDialog : public QDialog {
    Q_OBJECT
public:
    FindReplaceDialog(OVEdView* view, bool withReplace, const FindOptions& initial, QWidget* parent = nullptr);
    QLineEdit* findEdit() const { return findEdit_; }
    QLineEdit* replaceEdit() const { return replaceEdit_; }
    QCheckBox* matchCaseBox() const { return matchCase_; }
    QCheckBox* wholeWordBox() const { return wholeWord_; }
    QCheckBox* upBox() const { return up_; }
    QPushButton* findNextButton() const { return findNext_; }
    QPushButton* replaceButton() const { return replace_; }
    QPushButton* replaceAllButton() const { return replaceAll_; }
    FindOptions options() const;
    // What the last button did: a match found (or the number replaced).
    bool lastFound() const { return lastFound_; }
    int lastReplaced() const { return lastReplaced_; }

    void doFindNext();
    void doReplace();
    void doReplaceAll();

private:
    void notFound();

    OVEdView* view_;
    QLineEdit* findEdit_;
    QLineEdit* replaceEdit_ = nullptr;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QCheckBox* up_ = nullptr;
    QPushButton* findNext_;
    QPushButton* replace_ = nullptr;
    QPushButton* replaceAll_ = nullptr;
    bool lastFound_ = false;
    int lastReplaced_ = 0;
};

}  // namespace orv::gui
