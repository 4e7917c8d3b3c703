/*
 * Puts each question to the user behind one replaceable object: prompter() returns the installed
 * one, or the real Qt dialogs when none is set. The dialog version blocks until the user answers.
 * The scripted version logs each call and takes its answers from queues in order; an empty queue
 * counts as a cancelled dialog. Both save paths share the filter helpers at the end, which choose
 * the starting filter and complete a name without an extension, so a scripted save gives its file
 * name the same way as the real one.
 */
#include "shell/platform/prompter.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>

namespace orv::gui {

namespace {

DialogPrompter gDialogs;
Prompter* gPrompter = nullptr;

// The switch has no default; None leaves it by break and reaches the NoIcon below.
QMessageBox::Icon boxIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Information: return QMessageBox::Information;
        case MessageIcon::Warning: return QMessageBox::Warning;
        case MessageIcon::Critical: return QMessageBox::Critical;
        case MessageIcon::Question: return QMessageBox::Question;
        case MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// The answer of a box closed without a button.
PromptAnswer escapeAnswer(MessageButtons buttons) {
    // A Yes/No box has no Cancel to report, so closing it means No; a box with only OK can mean
    // nothing but Ok.
    switch (buttons) {
        case MessageButtons::Ok: return PromptAnswer::Ok;
        case MessageButtons::YesNo: return PromptAnswer::No;
        default: return PromptAnswer::Cancel;
    }
}

}  // namespace

Prompter& prompter() { return gPrompter != nullptr ? *gPrompter : gDialogs; }

// Keeps the bare pointer and takes no ownership: the object must outlive its use here. Null brings
// back the real dialogs.
void setPrompter(Prompter* p) { gPrompter = p; }

PromptAnswer DialogPrompter::message(QWidget* parent, const QString& caption, const QString& text,
                                     MessageButtons buttons, MessageIcon icon) {
    QMessageBox::StandardButtons shown = QMessageBox::Ok;
    switch (buttons) {
        case MessageButtons::Ok: shown = QMessageBox::Ok; break;
        case MessageButtons::OkCancel: shown = QMessageBox::Ok | QMessageBox::Cancel; break;
        case MessageButtons::YesNo: shown = QMessageBox::Yes | QMessageBox::No; break;
        case MessageButtons::YesNoCancel:
            shown = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
    }
    QMessageBox box(boxIcon(icon), caption, text, shown, parent);
    const int pressed = box.exec();
    switch (pressed) {
        case QMessageBox::Ok: return PromptAnswer::Ok;
        case QMessageBox::Yes: return PromptAnswer::Yes;
        case QMessageBox::No: return PromptAnswer::No;
        case QMessageBox::Cancel: return PromptAnswer::Cancel;
        default: return escapeAnswer(buttons);
    }
}

bool DialogPrompter::editText(QWidget* parent, const QString& caption, const QString& prompt,
                              QString* text) {
    // Dialog 110: the prompt, a multi-line edit, Cancel and OK.
    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    // The layout and the widgets get the dialog as parent, so they are deleted with it when the
    // function returns.
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(prompt, &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* edit = new QPlainTextEdit(&dialog);
    edit->setPlainText(text != nullptr ? *text : QString());
    layout->addWidget(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel | QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    edit->setFocus();
    // On Cancel the caller's text is left as it was; it is written only after OK.
    if (dialog.exec() != QDialog::Accepted) return false;
    if (text != nullptr) *text = edit->toPlainText();
    return true;
}

bool DialogPrompter::openFile(QWidget* parent, const QString& caption, const QString& filter,
                              QString* path) {
    QFileDialog dialog(parent, caption.isEmpty() ? QStringLiteral("Open") : caption);
    // Set before the other properties, because it decides which kind of dialog they apply to.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
    // An accepted dialog with no selection counts as cancelled, which makes constFirst below
    // valid.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    if (path != nullptr) *path = dialog.selectedFiles().constFirst();
    return true;
}

bool DialogPrompter::saveFile(QWidget* parent, const QString& caption, const QString& defaultName,
                              const QString& filter, QString* path) {
    QFileDialog dialog(parent, caption.isEmpty() ? QStringLiteral("Save As") : caption);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The name may be that of a file that doesn't exist yet, unlike in openFile.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!filter.isEmpty()) {
        dialog.setNameFilter(filter);
        // The dialog adds the chosen filter's extension to a name without
        // one itself, so that it asks about overwriting the file that will
        // be written.
        const QString initial = initialSaveFilter(filter, defaultName);
        dialog.selectNameFilter(initial);
        // With "Text (*.txt)" the suffix is "txt", so typing "plot" checks for "plot.txt". The
        // connection below renews the suffix whenever the user picks another filter.
        dialog.setDefaultSuffix(filterExtension(initial));
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& chosen) { dialog.setDefaultSuffix(filterExtension(chosen)); });
    }
    if (!defaultName.isEmpty()) dialog.selectFile(defaultName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    QString chosen = dialog.selectedFiles().constFirst();
    // A second pass for a name that still has no extension; one that already has it comes back
    // unchanged.
    if (!filter.isEmpty()) chosen = withFilterExtension(chosen, dialog.selectedNameFilter());
    if (path != nullptr) *path = chosen;
    return true;
}

bool DialogPrompter::chooseFont(QWidget* parent, const QString& caption, QFont* font) {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, font != nullptr ? *font : QFont(), parent, caption);
    // The caller's font changes only on OK; a null font starts the dialog with the default one and
    // drops the choice.
    if (ok && font != nullptr) *font = chosen;
    return ok;
}

// Defined on the base class, so the real print dialog is what a prompter shows unless it overrides
// this.
bool Prompter::choosePrinter(QWidget* parent, QPrinter* printer) {
    if (printer == nullptr) return false;
    QPrintDialog dialog(printer, parent);
    dialog.setMinMax(1, 1);
    // Must follow setMinMax, which turns the page range option on by itself.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    return dialog.exec() == QDialog::Accepted;
}

bool DialogPrompter::chooseColor(QWidget* parent, const QString& caption, QColor* color) {
    const QColor chosen =
        QColorDialog::getColor(color != nullptr ? *color : QColor(Qt::white), parent, caption);
    // A cancelled colour dialog returns an invalid colour, so validity doubles as the accept flag.
    if (!chosen.isValid()) return false;
    if (color != nullptr) *color = chosen;
    return true;
}

PromptAnswer ScriptedPrompter::message(QWidget*, const QString& caption, const QString& text,
                                       MessageButtons buttons, MessageIcon) {
    // Both values go in with one arg call, so a "%2" inside the caption is not taken for a
    // placeholder.
    calls << QStringLiteral("message|%1|%2").arg(caption, text);
    const QByteArray line = (caption + QStringLiteral(": ") + text).toUtf8();
    // The message also goes to stderr, flushed at once, so a scripted run shows it in order with
    // other output.
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    // Without a queued answer the box acts as if closed: Ok for an OK box, No for Yes/No, else
    // Cancel.
    if (messageAnswers.empty()) return escapeAnswer(buttons);
    const PromptAnswer answer = messageAnswers.front();
    messageAnswers.pop_front();
    return answer;
}

bool ScriptedPrompter::editText(QWidget*, const QString& caption, const QString& prompt,
                                QString* text) {
    // Logs the text as it stood before the reply replaces it.
    calls << QStringLiteral("edit|%1|%2|%3").arg(caption, prompt, text != nullptr ? *text : QString());
    if (textReplies.empty()) return false;
    const Reply reply = textReplies.front();
    textReplies.pop_front();
    // A refused reply is used up too, but leaves the text alone.
    if (reply.accept && text != nullptr) *text = reply.text;
    return reply.accept;
}

bool ScriptedPrompter::openFile(QWidget*, const QString& caption, const QString& filter,
                                QString* path) {
    calls << QStringLiteral("open|%1|%2").arg(caption, filter);
    // Opening and saving draw from the same queue, so file replies must be queued in the order in
    // which the calls come.
    if (fileReplies.empty()) return false;
    const Reply reply = fileReplies.front();
    fileReplies.pop_front();
    if (reply.accept && path != nullptr) *path = reply.text;
    return reply.accept;
}

bool ScriptedPrompter::saveFile(QWidget*, const QString& caption, const QString& defaultName,
                                const QString& filter, QString* path) {
    calls << QStringLiteral("save|%1|%2|%3").arg(caption, defaultName, filter);
    if (fileReplies.empty()) return false;
    const Reply reply = fileReplies.front();
    fileReplies.pop_front();
    if (!reply.accept) return false;
    // As the dialog does: the filter chosen, or the one it starts with,
    // gives a name without an extension its extension.
    QString chosen = initialSaveFilter(filter, defaultName);
    // The reply names a filter by the start of its pair: "PNG" picks "PNG (*.png)". The first
    // match wins, and without one the starting filter stays.
    if (!reply.filter.isEmpty()) {
        for (const QString& pair : filterPairs(filter)) {
            if (pair.startsWith(reply.filter)) {
                chosen = pair;
                break;
            }
        }
    }
    QString result = reply.text;
    // An empty reply text stays empty rather than becoming a bare extension.
    if (!filter.isEmpty() && !result.isEmpty()) result = withFilterExtension(result, chosen);
    if (path != nullptr) *path = result;
    return true;
}

bool ScriptedPrompter::chooseFont(QWidget*, const QString& caption, QFont* font) {
    calls << QStringLiteral("font|%1").arg(caption);
    // Font replies carry no accept flag: a queued font means OK, an empty queue means Cancel.
    if (fontReplies.empty()) return false;
    if (font != nullptr) *font = fontReplies.front();
    fontReplies.pop_front();
    return true;
}

bool ScriptedPrompter::choosePrinter(QWidget*, QPrinter* printer) {
    calls << QStringLiteral("print");
    if (printReplies.empty()) return false;
    const Reply reply = printReplies.front();
    printReplies.pop_front();
    // An accepted reply with a path sends the output to a PDF file there; with an empty text the
    // printer keeps its settings.
    if (reply.accept && printer != nullptr && !reply.text.isEmpty()) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(reply.text);
    }
    return reply.accept;
}

// There is no queue for colours: the call is logged and answered as cancelled.
bool ScriptedPrompter::chooseColor(QWidget*, const QString& caption, QColor*) {
    calls << QStringLiteral("color|%1").arg(caption);
    return false;
}

int Prompter::runDialog(QDialog* dialog) { return dialog != nullptr ? dialog->exec() : QDialog::Rejected; }

int ScriptedPrompter::runDialog(QDialog* dialog) {
    calls << QStringLiteral("dialog|%1").arg(dialog != nullptr ? dialog->windowTitle() : QString());
    if (dialog == nullptr || dialogReplies.empty()) return QDialog::Rejected;
    // The reply is moved out and popped before it runs, so a dialog that it opens in turn takes
    // the next entry and not this one.
    const std::function<int(QDialog*)> reply = std::move(dialogReplies.front());
    dialogReplies.pop_front();
    // An empty function in the queue stands for a dialog that was dismissed.
    return reply ? reply(dialog) : int(QDialog::Rejected);
}

// True means the caller may go on. Yes passes on the result of save, so a failed save holds the
// caller back, and so does a missing save function.
bool askSaveChanges(QWidget* parent, const QString& caption, const QString& text,
                    const std::function<bool()>& save) {
    switch (prompter().message(parent, caption, text, MessageButtons::YesNoCancel, MessageIcon::Question)) {
        case PromptAnswer::Yes:
            return save ? save() : false;
        case PromptAnswer::No:
        // A box with Yes, No and Cancel can't give Ok, but a scripted answer can; it then counts
        // like No and goes on without saving.
        case PromptAnswer::Ok:
            return true;
        case PromptAnswer::Cancel:
            return false;
    }
    return false;
}

bool hasFileExtension(const QString& path) {
    // Both kinds of separator count. With neither, slash is -1 and the search starts at 0; in
    // "v1.2/plot" it starts after the slash, so the folder's dot is ignored. A leading dot as in
    // ".rc" does count as an extension.
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return path.indexOf(u'.', slash + 1) >= 0;
}

QStringList filterPairs(const QString& filter) {
    QStringList pairs;
    for (const QString& pair : filter.split(QStringLiteral(";;"))) {
        // Blank pieces, as from a trailing ";;", are dropped; the others keep their spacing.
        if (!pair.trimmed().isEmpty()) pairs << pair;
    }
    return pairs;
}

QString filterExtension(const QString& filterPair) {
    // The patterns stand in the last parentheses; a pair without them is
    // all patterns.
    QString patterns = filterPair;
    const qsizetype open = filterPair.lastIndexOf(u'(');
    const qsizetype close = filterPair.lastIndexOf(u')');
    // "Data (*.dat *.txt)" gives "*.dat *.txt", and of these only the first pattern decides the
    // extension.
    if (open >= 0 && close > open) patterns = filterPair.mid(open + 1, close - open - 1);
    const QStringList list = patterns.split(u' ', Qt::SkipEmptyParts);
    if (list.isEmpty()) return QString();
    const QString& first = list.constFirst();
    if (!first.startsWith(QStringLiteral("*."))) return QString();
    const QString extension = first.mid(2);
    // Only a plain extension can be appended to a name. "*.*" is refused for its wildcard and
    // "*.tar.gz" for its second dot; both give an empty string, which callers read as no
    // extension.
    if (extension.isEmpty() || extension.contains(u'*') || extension.contains(u'?') ||
        extension.contains(u'[') || extension.contains(u'.')) {
        return QString();
    }
    return extension;
}

QString withFilterExtension(const QString& path, const QString& filterPair) {
    // A name with any extension is kept even if it doesn't match the filter: "a.csv" stays "a.csv"
    // under "Text (*.txt)", while "a" becomes "a.txt".
    if (path.isEmpty() || hasFileExtension(path)) return path;
    // A name ending in a separator is a folder, not a file to name.
    if (path.endsWith(u'/') || path.endsWith(u'\\')) return path;
    const QString extension = filterExtension(filterPair);
    return extension.isEmpty() ? path : path + u'.' + extension;
}

QString initialSaveFilter(const QString& filter, const QString& defaultName) {
    const QStringList pairs = filterPairs(filter);
    if (pairs.isEmpty()) return QString();
    const qsizetype slash = std::max(defaultName.lastIndexOf(u'/'), defaultName.lastIndexOf(u'\\'));
    const qsizetype dot = defaultName.lastIndexOf(u'.');
    // A dot counts only after the last separator. With neither in the name both are -1, the test
    // fails and the first pair is used.
    if (dot > slash) {
        const QString extension = defaultName.mid(dot + 1);
        for (const QString& pair : pairs) {
            // Case is ignored, so "plot.PNG" starts with "PNG (*.png)". The empty check keeps
            // "plot." from matching a pair that has no plain extension.
            if (!extension.isEmpty() && filterExtension(pair).compare(extension, Qt::CaseInsensitive) == 0) return pair;
        }
    }
    return pairs.constFirst();
}

// Turns a list of names and patterns separated by "|" into Qt's form: "Text|*.txt;*.csv||" becomes
// "Text (*.txt *.csv)".
QString qtFileFilter(const char* filter) {
    if (filter == nullptr || filter[0] == '\0') return QString();
    const QStringList parts = QString::fromUtf8(filter).split(QLatin1Char('|'));
    QStringList pairs;
    // Parts are taken two at a time, name then patterns; a last name without patterns is ignored.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;  // the "||" at the end
        QString patterns = parts[i + 1];
        // Qt separates the patterns inside the parentheses by spaces, and filterExtension splits
        // them there too.
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        pairs << QStringLiteral("%1 (%2)").arg(parts[i], patterns.trimmed());
    }
    return pairs.join(QStringLiteral(";;"));
}

}  // namespace orv::gui
