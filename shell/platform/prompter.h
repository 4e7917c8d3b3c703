#pragma once
// The prompter: the one way the graphical program asks the user anything
// modally (message boxes, the text dialog 110, the open and save dialogs,
// the font and colour dialogs). The program shows real dialogs; tests put
// in a scripted prompter that answers from a queue and writes every
// message box to standard error as "Caption: text".

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <utility>

class QDialog;
class QPrinter;
class QWidget;

namespace orv::gui {

enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageIcon { None, Information, Warning, Critical, Question };
enum class PromptAnswer { Ok, Cancel, Yes, No };

class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box; the answer is the button pressed (Cancel, or No for
    // Yes/No, when it is closed otherwise).
    virtual PromptAnswer message(QWidget* parent, const QString& caption, const QString& text,
                                 MessageButtons buttons, MessageIcon icon) = 0;
    // The text dialog 110: caption, prompt and a multi-line edit holding
    // *text; true with the edited text on OK.
    virtual bool editText(QWidget* parent, const QString& caption, const QString& prompt,
                          QString* text) = 0;
    // The open dialog (an existing file) and the save dialog (asks before
    // overwriting). filter in Qt's form ("Text (*.a *.b);;All files (*)"),
    // empty for none. True with the chosen path. The save dialog starts
    // with the filter of the default name's extension (initialSaveFilter),
    // and a name typed without an extension gets the one of the filter
    // chosen when the dialog closes (withFilterExtension), before the
    // question about overwriting.
    virtual bool openFile(QWidget* parent, const QString& caption, const QString& filter,
                          QString* path) = 0;
    virtual bool saveFile(QWidget* parent, const QString& caption, const QString& defaultName,
                          const QString& filter, QString* path) = 0;
    virtual bool chooseFont(QWidget* parent, const QString& caption, QFont* font) = 0;
    virtual bool chooseColor(QWidget* parent, const QString& caption, QColor* color) = 0;
    // A dialog of the program's own, run modally: its result code
    // (QDialog::Accepted or Rejected).
    virtual int runDialog(QDialog* dialog);
    // The print dialog of a one-page job on printer: true when the user
    // chose to print (the printer then set up as chosen).
    virtual bool choosePrinter(QWidget* parent, QPrinter* printer);
};

// The prompter in use (the real dialogs unless one was set).
Prompter& prompter();
// Sets the prompter in use (null: the real dialogs again); the caller keeps
// it alive while it is set.
void setPrompter(Prompter* prompter);

// The real dialogs. The file dialogs are Qt's own (not the desktop's), so
// they behave the same everywhere and can be found by their caption.
class DialogPrompter : public Prompter {
public:
    PromptAnswer message(QWidget* parent, const QString& caption, const QString& text,
                         MessageButtons buttons, MessageIcon icon) override;
    bool editText(QWidget* parent, const QString& caption, const QString& prompt,
                  QString* text) override;
    bool openFile(QWidget* parent, const QString& caption, const QString& filter,
                  QString* path) override;
    bool saveFile(QWidget* parent, const QString& caption, const QString& defaultName,
                  const QString& filter, QString* path) override;
    bool chooseFont(QWidget* parent, const QString& caption, QFont* font) override;
    bool chooseColor(QWidget* parent, const QString& caption, QColor* color) override;
};

// Answers from queues: each call takes the next scripted answer of its
// kind; an empty queue cancels (Cancel, or No without a Cancel button).
// Every call is recorded; message boxes also go to standard error.
class ScriptedPrompter : public Prompter {
public:
    struct Reply {
        Reply() = default;
        Reply(bool accepted, QString chosen = QString(), QString chosenFilter = QString())
            : accept(accepted), text(std::move(chosen)), filter(std::move(chosenFilter)) {}
        bool accept = false;
        QString text;  // the edit's text or the chosen path
        // The save dialog's filter chosen: the first pair that begins with
        // this text; empty, the one the dialog starts with.
        QString filter;
    };
    std::deque<PromptAnswer> messageAnswers;
    std::deque<Reply> textReplies;
    std::deque<Reply> fileReplies;
    // runDialog: each reply works the dialog as a user would (fills its
    // fields, calls accept()) and answers its result code.
    std::deque<std::function<int(QDialog*)>> dialogReplies;
    // The print dialog: accept prints; a text names a PDF file that the
    // printer then writes instead.
    std::deque<Reply> printReplies;
    // The font dialog: each font is a choice confirmed.
    std::deque<QFont> fontReplies;
    // What was asked: "message|caption|text", "edit|caption|prompt|text",
    // "open|caption|filter", "save|caption|name|filter", "font|caption",
    // "color|caption", "dialog|caption", "print".
    QStringList calls;

    PromptAnswer message(QWidget* parent, const QString& caption, const QString& text,
                         MessageButtons buttons, MessageIcon icon) override;
    bool editText(QWidget* parent, const QString& caption, const QString& prompt,
                  QString* text) override;
    bool openFile(QWidget* parent, const QString& caption, const QString& filter,
                  QString* path) override;
    bool saveFile(QWidget* parent, const QString& caption, const QString& defaultName,
                  const QString& filter, QString* path) override;
    bool chooseFont(QWidget* parent, const QString& caption, QFont* font) override;
    bool chooseColor(QWidget* parent, const QString& caption, QColor* color) override;
    int runDialog(QDialog* dialog) override;
    bool choosePrinter(QWidget* parent, QPrinter* printer) override;
};

// The question before closing something modified (Yes, No, Cancel): Yes
// answers what save answers, No true (closed unsaved), Cancel false.
bool askSaveChanges(QWidget* parent, const QString& caption, const QString& text,
                    const std::function<bool()>& save);

// True when the last part of the path (after the last '/' or '\') holds a
// '.': the name has an extension, which the save dialogs leave alone.
bool hasFileExtension(const QString& path);
// The extension of one pair of a Qt filter ("PDF file (*.pdf)"): its first
// pattern's after "*.", empty when that holds a wildcard or there is none.
QString filterExtension(const QString& filterPair);
// The path, with "." and the pair's extension added when it has none.
QString withFilterExtension(const QString& path, const QString& filterPair);
// The pairs of a Qt filter ("a (*.a);;b (*.b)").
QStringList filterPairs(const QString& filter);
// The pair a save dialog starts with: the first whose extension is the
// default name's, else the first; empty without pairs.
QString initialSaveFilter(const QString& filter, const QString& defaultName);

// A filter of the file builtins ("text|patterns|text|patterns||", patterns
// separated by ';') in Qt's form: each pair "text (patterns)" with the
// patterns separated by blanks, pairs joined by ";;". Empty for none.
QString qtFileFilter(const char* filter);

}  // namespace orv::gui
