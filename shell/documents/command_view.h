#pragma once
// The view and the document of the command window. Text before
// promptPosition is output and prompts and cannot be edited; the input
// after it is edited freely, recalled from the history, completed with Tab
// and run with Enter; keys typed with the caret in the output go to the
// input line's end. The view is the host's text output: short pieces of
// output wait in a buffer of 126 characters, and the text is kept below
// 32000 characters (cut back to the last 24000). While a command runs, its
// output is shown in batches, at least every 250 ms.

#include <QFont>
#include <QString>
#include <QTextEdit>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "shell/documents/command_history.h"
#include "shell/documents/command_window.h"
#include "shell/host/text_output.h"

class QAction;
class QTimer;
class QPrinter;

namespace orv {
struct Host;
}

namespace orv::gui {

class OVCmdView;

// The host's text sink of a command view.
class OVTextOutputCmdView : public TextOutput {
public:
    explicit OVTextOutputCmdView(OVCmdView* view) : view_(view) {}
    void write(const char* utf8, int64_t length, bool error, bool markup, bool flush) override;
    void flush() override;
    void clear() override;
    void poll() override;

private:
    OVCmdView* view_;
};

class OVCmdView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kPendingCapacity = 126;
    static constexpr int kTextCap = 32000;
    static constexpr int kTextKept = 24000;
    // While a command runs its output is shown at least this often.
    static constexpr int kShowIntervalMilliseconds = 250;

    OVCmdView(const CommandWindowServices& services, QWidget* parent = nullptr);
    ~OVCmdView() override;

    // Output: see the class comment. error marks fd 2, markup fd 4.
    void appendText(const QString& text, bool error, bool markup, bool flush);
    void flushText();
    void clearText();

    // While a command runs (between these two; they nest), output goes to
    // the document in batches: what comes waits, already cut to the cap as
    // if inserted at once, and is shown (one deletion of the oldest text,
    // one insertion, the caret to the end, a repaint) when pollOutput finds
    // kShowIntervalMilliseconds passed since the last showing, and at the
    // end. pollOutput is the host's poll between the slices of the command
    // (TextOutput::poll) and is also asked after every output.
    void beginCommandOutput();
    void endCommandOutput();
    void pollOutput();
    // The text length with what waits to be shown.
    int shownLength() const;

    // The keys' commands.
    void execute();          // Enter
    void newLine();          // Shift+Enter
    void historyUp();        // Up
    void historyDown();      // Down
    void complete();         // Tab
    void clearInput();       // Esc
    void clearHistory();     // "Clear Command History"
    void chooseFont();       // "Command Window Font..."
    void printTo(QPrinter* printer);  // one-inch margins
    void print();            // "Print...": the dialog, then printTo
    // A link's action: "help:TOPIC" runs the help of TOPIC, any other target
    // goes to the opener.
    void runLink(const std::string& target);

    // Cut does nothing while the selection starts in the output; Paste
    // then inserts at the input line's end (as do typed keys).
    void cut();
    void paste();

    // The prompt ("D> " while the debugger holds a frame, else "> ") through
    // fd 3; none without a block or while a program waits for a line.
    void writePrompt();

    // "Command Window Font...", "Clear Command History", "Print...".
    QAction* fontAction() const { return fontAction_; }
    QAction* clearHistoryAction() const { return clearHistoryAction_; }
    QAction* printAction() const { return printAction_; }

    QString input() const;
    int promptPosition() const { return promptPosition_; }
    int pendingCount() const { return int(pending_.size()); }
    int textLength() const;
    CommandHistory* history() { return history_.get(); }
    // The base size of markup output in twips (the window font's size).
    int32_t baseSizeTwips() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool event(QEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    // After a line typed here ran: when the line opened or activated
    // another window, that window stays the active one while the keyboard
    // focus comes back here, so that the next line typed runs.
    void keepKeysAfterCommand(bool hadFocus);
    Host* host() const;
    bool selectionInOutput() const;
    void replaceInput(const char* utf8, int64_t length, int from, int to);
    void insertAtEnd(const QString& text);
    void removeFromStart(int count);
    void cutOldest(int64_t count);
    void addOutput(const QString& text);
    void applyWaitingOutput();
    void showOutput();
    void caretToEnd();
    void applyFont(const QFont& font);

    CommandWindowServices services_;
    int promptPosition_ = 0;
    std::unique_ptr<CommandHistory> history_;
    QString pending_;
    std::unique_ptr<OVTextOutputCmdView> output_;
    bool running_ = false;
    // Output not yet in the document: text for its end, and the count of
    // its oldest characters to delete first; from plainFrom_ on (when >= 0)
    // the text begins paragraphs of the plain format.
    QString waiting_;
    int cutWaiting_ = 0;
    int plainFrom_ = -1;
    int commandDepth_ = 0;
    bool unshown_ = false;  // output came since the last showing
    std::chrono::steady_clock::time_point lastShown_;
    QTimer* showTimer_ = nullptr;
    QAction* fontAction_ = nullptr;
    QAction* clearHistoryAction_ = nullptr;
    QAction* printAction_ = nullptr;
};

// The document: its title and, once, the banner and the start-up commands.
class OVCmdDoc {
public:
    explicit OVCmdDoc(const CommandWindowServices& services) : services_(services) {}
    // Banner, first prompt and (once per process) the start-up commands.
    void onNewDocument(OVCmdView* view);
    // "Close": hides the frame and writes CmdWindowHidden = 1.
    void onClose(QWidget* frame);
    bool ready() const { return ready_; }

private:
    CommandWindowServices services_;
    bool ready_ = false;
};

}  // namespace orv::gui
