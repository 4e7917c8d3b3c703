/*
 * Keeps a command line and the output above it in one text document, split at promptPosition_:
 * what lies before it is locked, what follows is the input. The host writes through the sink into
 * appendText, where short pieces gather in pending_, then move to waiting_ and reach the document
 * in showOutput, which sets the prompt position to the new end. Enter takes the input, stores it
 * in the history, runs it between beginCommandOutput and endCommandOutput, and then writes the
 * next prompt. Code that changes the document's text must leave promptPosition_ right, since the
 * editing checks compare against it.
 */
#include "shell/documents/command_view.h"

#include <optional>
#include <string_view>

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

#include "builtins/io/fd.h"
#include "compiler/completion.h"
#include "compiler/debugger.h"
#include "engine/version.h"
#include "platform/settings_store.h"
#include "shell/documents/command_view.h"
#include "shell/documents/help_link.h"
#include "shell/documents/link_opener.h"
#include "shell/documents/markup_display.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"
#include "shell/platform/print_support.h"
#include "shell/platform/prompter.h"
#include "shell/platform/text_utilities.h"
#include "shell/session.h"

namespace orv::gui {

namespace {

// The chooser lives in a function-local static, made at first use and returned by reference, so
// that setCommandFontChooser can replace it in place. While it is empty, chooseFont asks the
// prompter instead.
CommandFontChooser& fontChooser() {
    static CommandFontChooser chooser;
    return chooser;
}


const char kDefaultFontName[] = "Courier";
constexpr int32_t kDefaultFontHeight = -11;
// Longest face name in characters, applied both when a font is made from the settings and when the
// chosen face is written back.
constexpr int kFontNameMax = 31;
const char kSerifFace[] = "Georgia";
const char kSansFace[] = "Verdana";

// Each call saves the store at once, so a setting is written out without waiting for the window to
// close. Without a store nothing is kept and the window still works.
void writeSetting(const CommandWindowServices& services, const char* name, int32_t value) {
    if (services.settings == nullptr) return;
    services.settings->setInt(services.settingsKey, name, value);
    services.settings->save();
}

void writeSetting(const CommandWindowServices& services, const char* name, const std::string& value) {
    if (services.settings == nullptr) return;
    services.settings->setString(services.settingsKey, name, value);
    services.settings->save();
}

// The window font from its face and its height as a font record keeps it
// (negative: the character height in pixels; positive: the cell height,
// taken as pixels as well; 0: the default size).
QFont makeFont(const QString& face, int32_t height) {
    height = clampFontHeight(height);
    QFont font(face.isEmpty() ? QString::fromLatin1(kDefaultFontName) : face.left(kFontNameMax));
    // The hint makes Qt look for a typewriter-like face when the named one is not installed, so
    // that columns in the output still line up.
    font.setStyleHint(QFont::TypeWriter);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    // INT32_MIN has no positive counterpart, so negating it below would overflow; it is treated
    // like 0 and gives 10 points.
    if (height == 0 || height == INT32_MIN) {
        font.setPointSize(10);
    } else {
        // Both signs end as a pixel size: -11 and 11 each give 11 pixels.
        font.setPixelSize(height < 0 ? -height : height);
    }
    return font;
}

// The font's height for CmdFontSize: minus its pixel size.
int32_t fontHeightOf(const QFont& font, int dpi) {
    if (font.pixelSize() > 0) return clampFontHeight(-font.pixelSize());
    // A font set in points has no pixel size (Qt reports -1), so it is converted at 72 points to
    // the inch: 10 points at 96 dpi is 13.33, rounded to 13 and returned as -13 if the clamp lets
    // it through.
    const double pixels = std::round(font.pointSizeF() * double(dpi) / 72.0);
    // Written as a negated comparison so that a NaN also takes the default, as do zero and
    // negative sizes.
    if (!(pixels >= 1)) return kDefaultFontHeight;
    return clampFontHeight(-int32_t(pixels > 4096 ? 4096 : pixels));
}

// The paragraph separator counts too, because a text cursor's selection gives line breaks in that
// form and not as \n.
bool isLineEnd(QChar ch) {
    return ch == QLatin1Char('\n') || ch == QLatin1Char('\r') || ch == QChar::ParagraphSeparator;
}

}  // namespace

// ---- The host's text sink ----

void OVTextOutputCmdView::write(const char* utf8, int64_t length, bool error, bool markup, bool flush) {
    if (utf8 == nullptr) return;
    // A negative length means that the text ends at its first zero byte; otherwise exactly that
    // many bytes are taken.
    QString text = length < 0 ? utf8ToString(utf8) : utf8BytesToString(utf8, length);
    // A CR LF is one line break.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    view_->appendText(text, error, markup, flush);
}

void OVTextOutputCmdView::flush() { view_->flushText(); }

void OVTextOutputCmdView::clear() { view_->clearText(); }

void OVTextOutputCmdView::poll() { view_->pollOutput(); }

// ---- The view ----

OVCmdView::OVCmdView(const CommandWindowServices& services, QWidget* parent)
    : QTextEdit(parent), services_(services), history_(std::make_unique<CommandHistory>()) {
    // Output and input share one document, so an undo step could take back output and leave
    // promptPosition_ pointing at the wrong place.
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setTabChangesFocus(false);

    QString face = QString::fromLatin1(kDefaultFontName);
    int32_t height = kDefaultFontHeight;
    if (services_.settings != nullptr) {
        face = QString::fromStdString(
            services_.settings->readString(services_.settingsKey, "CmdFontName", kDefaultFontName));
        height = services_.settings->readInt(services_.settingsKey, "CmdFontSize", kDefaultFontHeight);
    }
    applyFont(makeFont(face, height));

    // Shows waiting output while a command runs inside an event loop of its
    // own (a dialog); otherwise the host's poll does.
    showTimer_ = new QTimer(this);
    showTimer_->setInterval(kShowIntervalMilliseconds);
    // The timer and the host's poll call the same function, which checks the time itself, so
    // having both does not make the showings more frequent.
    connect(showTimer_, &QTimer::timeout, this, [this] { pollOutput(); });

    output_ = std::make_unique<OVTextOutputCmdView>(this);
    // The host gets a plain pointer while the view keeps ownership, so the destructor has to take
    // it back.
    if (Host* h = host()) h->textOutput = output_.get();
    promptPosition_ = 0;

    installLinkAction(this, [this](const std::string& target) { runLink(target); });

    // The window's commands, for its context menu and the main window's
    // menus (which give them their shortcuts).
    fontAction_ = new QAction(QStringLiteral("&Command Window Font..."), this);
    connect(fontAction_, &QAction::triggered, this, [this] { chooseFont(); });
    clearHistoryAction_ = new QAction(QStringLiteral("Clear Command &History"), this);
    connect(clearHistoryAction_, &QAction::triggered, this, [this] { clearHistory(); });
    printAction_ = new QAction(QStringLiteral("&Print..."), this);
    connect(printAction_, &QAction::triggered, this, [this] { print(); });

    // The block must be set up before saved lines are loaded into it, and it is set up even when
    // there are no settings.
    initHistory(history_.get());
    if (services_.settings != nullptr) {
        const std::string saved = services_.settings->readString(services_.settingsKey, "CmdHistory", "");
        if (!saved.empty()) loadHistoryText(history_.get(), saved.data(), int64_t(saved.size()));
    }
}

OVCmdView::~OVCmdView() {
    // The host's pointer is cleared only if it is still this view's sink; another one registered
    // since then stays in place.
    if (Host* h = host(); h != nullptr && h->textOutput == output_.get()) h->textOutput = nullptr;
    writeSetting(services_, "CmdHistory", stringToUtf8(saveHistoryText(history_.get())));
}

Host* OVCmdView::host() const { return services_.session != nullptr ? services_.session->host : nullptr; }

// Qt counts the separator that ends the last paragraph, so an empty document has a character count
// of 1 and a text length of 0.
int OVCmdView::textLength() const { return document()->characterCount() - 1; }

int32_t OVCmdView::baseSizeTwips() const {
    const QFont f = font();
    if (f.pixelSize() > 0) {
        const int dpi = logicalDpiY() > 0 ? logicalDpiY() : 96;
        // A twip is 1/1440 inch: 11 pixels at 96 dpi give 11 * 1440 / 96 = 165. The product is
        // taken in 64 bits so that a large size cannot overflow.
        return int32_t(int64_t(f.pixelSize()) * 1440 / dpi);
    }
    // A point is 20 twips, so 10 points give 200, the same value as the fallback below.
    if (f.pointSizeF() > 0) return int32_t(std::lround(f.pointSizeF() * 20.0));
    return 200;
}

void OVCmdView::applyFont(const QFont& font) {
    setFont(font);
    document()->setDefaultFont(font);
    viewport()->update();
}

// Without a selection the start is the caret itself, so this also tells whether the caret is in
// the output. A caret exactly at the prompt position counts as being in the input.
bool OVCmdView::selectionInOutput() const { return textCursor().selectionStart() < promptPosition_; }

QString OVCmdView::input() const {
    QTextCursor c(document());
    const int end = textLength();
    // The start is held to the end of the text, since a cursor position past the end is not valid;
    // the input is then empty.
    c.setPosition(promptPosition_ < end ? promptPosition_ : end);
    c.setPosition(end, QTextCursor::KeepAnchor);
    QString text = c.selectedText();
    // Selected text comes with Unicode separators in place of line breaks. They become \n here so
    // that a command of several lines runs and is stored as ordinary text, and trailing breaks are
    // then dropped.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    while (!text.isEmpty() && isLineEnd(text.back())) text.chop(1);
    return text;
}

void OVCmdView::caretToEnd() {
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    setTextCursor(c);
    // Without this reset, text typed next would take on the character format of whatever was
    // rendered just before the caret.
    setCurrentCharFormat(QTextCharFormat());
    ensureCursorVisible();
}

void OVCmdView::insertAtEnd(const QString& text) {
    if (text.isEmpty()) return;
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    // Plain output starts a paragraph of its own format, not that of a
    // heading or list shown just before.
    if (c.block().length() <= 1 && c.blockFormat() != QTextBlockFormat()) c.setBlockFormat(QTextBlockFormat());
    c.insertText(text, QTextCharFormat());
}

// Deletes from the document's start without moving promptPosition_; the paths that call it reach
// showOutput later, which sets the position anew.
void OVCmdView::removeFromStart(int count) {
    const int length = textLength();
    if (count <= 0) return;
    if (count > length) count = length;
    QTextCursor c(document());
    c.setPosition(0);
    c.setPosition(count, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

// The length the document will have once the waiting cut and the waiting text are applied. With
// 30000 characters in the document, 8000 to cut and 500 waiting it is 22500.
int OVCmdView::shownLength() const { return textLength() - cutWaiting_ + int(waiting_.size()); }

// Only records the cut of document text; applyWaitingOutput deletes it. Repeated cuts add up in
// cutWaiting_.
void OVCmdView::cutOldest(int64_t count) {
    if (count <= 0) return;
    // The document's oldest characters first, then those of the waiting
    // text itself.
    const int64_t inDocument = textLength() - cutWaiting_;
    // With 100 characters left in the document, 50 waiting and a count of 120, the whole 100 are
    // marked for deletion and the other 20 come off the front of waiting_.
    const int64_t fromDocument = count < inDocument ? count : inDocument;
    cutWaiting_ += int(fromDocument);
    count -= fromDocument;
    if (count <= 0) return;
    if (count >= waiting_.size()) {
        waiting_.clear();
        plainFrom_ = -1;
        return;
    }
    waiting_.remove(0, qsizetype(count));
    // The mark has to move with the text it points into: 30 becomes 10 after a removal of 20. When
    // the cut reaches past the mark, what remains is all plain, so it becomes 0.
    if (plainFrom_ >= 0) plainFrom_ = plainFrom_ > count ? plainFrom_ - int(count) : 0;
}

void OVCmdView::addOutput(const QString& text) {
    if (text.isEmpty()) return;
    // Inserted piece by piece, a piece after a line break would have begun
    // a paragraph of the plain format (insertAtEnd): from there on the
    // waiting text gets it.
    if (plainFrom_ < 0 && !waiting_.isEmpty() && waiting_.back() == QLatin1Char('\n')) {
        // Recorded once per batch. After "ab\n" is waiting, adding "cd" sets it to 3, and later
        // pieces leave it there because the test above needs a negative value.
        plainFrom_ = int(waiting_.size());
    }
    waiting_ += text;
}

void OVCmdView::applyWaitingOutput() {
    if (cutWaiting_ == 0 && waiting_.isEmpty()) return;
    // One edit block: the document is laid out once for the cut and the
    // new text together.
    QTextCursor edit(document());
    edit.beginEditBlock();
    if (cutWaiting_ > 0) removeFromStart(cutWaiting_);
    // insertAtEnd resets the paragraph format only where its text begins. Splitting at the mark
    // makes the second call start in the empty paragraph after the line break, which would
    // otherwise keep the format of a heading or list above it.
    if (plainFrom_ > 0 && plainFrom_ < waiting_.size()) {
        insertAtEnd(waiting_.left(plainFrom_));
        insertAtEnd(waiting_.mid(plainFrom_));
    } else {
        insertAtEnd(waiting_);
    }
    edit.endEditBlock();
    cutWaiting_ = 0;
    waiting_.clear();
    plainFrom_ = -1;
}

// The order matters: the prompt position is the end of the text with the waiting output already in
// it. Everything shown so far thereby becomes locked.
void OVCmdView::showOutput() {
    unshown_ = false;
    applyWaitingOutput();
    promptPosition_ = textLength();
    caretToEnd();
}

void OVCmdView::beginCommandOutput() {
    // Only the outermost call starts the clock and the timer; inner ones just raise the depth.
    if (commandDepth_++ > 0) return;
    lastShown_ = std::chrono::steady_clock::now();
    showTimer_->start();
}

void OVCmdView::endCommandOutput() {
    // An end without a begin is ignored. The outermost end shows the rest whatever the time since
    // the last showing, so no output stays behind in waiting_.
    if (commandDepth_ <= 0 || --commandDepth_ > 0) return;
    showTimer_->stop();
    showOutput();
}

void OVCmdView::pollOutput() {
    if (commandDepth_ <= 0 || !unshown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastShown_ < std::chrono::milliseconds(kShowIntervalMilliseconds)) return;
    showOutput();
    // Painted now: the event loop does not run while the command does.
    viewport()->repaint();
    if (verticalScrollBar()->isVisible()) verticalScrollBar()->repaint();
    // Taken after painting, so a slow repaint does not use up the next interval and the command
    // gets its time to run.
    lastShown_ = std::chrono::steady_clock::now();
}

void OVCmdView::appendText(const QString& text, bool, bool markup, bool flush) {
    const int64_t length = text.size();
    // An empty text matters only as a flush of something pending; otherwise the caret and the
    // prompt position stay untouched.
    if (length == 0 && !(flush && !pending_.isEmpty())) return;
    const int64_t pendingCount = pending_.size();
    // Short output waits (markup included).
    if (!flush && pendingCount + length <= kPendingCapacity) {
        pending_ += text;
        return;
    }
    // The lengths below count what the window shows with the output that
    // waits for the next showing (while a command runs): the cuts are those
    // of inserting every piece at once, made in one deletion when shown.
    const int64_t n = pendingCount + length;
    QString shown = text;
    bool keepLastOnly = false;
    if (n <= kTextCap) {
        const int64_t viewLength = shownLength();
        // Leaves exactly kTextKept characters once the new text is in: 31950 shown and 127 new
        // make 32077, so 8077 are cut and 23873 + 127 = 24000 remain. Cutting well below the cap
        // means that the next cut comes only after another 8000 characters.
        if (viewLength + n > kTextCap) cutOldest(viewLength + n - kTextKept);
    } else if (length > kTextCap) {
        // Only the end of a long text shows; what waited is older still.
        clearText();
        // clearText drops waiting_ but not pending_, so the buffer is emptied here.
        pending_.clear();
        if (markup) {
            // Markup cannot be shortened before rendering, since a cut could fall inside a tag and
            // the rendered length is not yet known. It is rendered whole and trimmed afterwards.
            keepLastOnly = true;
        } else {
            shown = text.right(kTextKept);
        }
    } else {
        // What waited and the new text together are too long: both are
        // inserted and the view keeps its last characters.
        keepLastOnly = true;
    }

    // Pending text goes in ahead of the new text, which keeps the output in the order it was
    // written.
    if (!pending_.isEmpty()) {
        addOutput(pending_);
        pending_.clear();
    }
    if (markup) {
        // Rendered at the end of what is shown so far; the render and the
        // cut of a long markup text are one edit block, so only what stays
        // is laid out.
        applyWaitingOutput();
        const std::string utf8 = stringToUtf8(shown);
        QTextCursor edit(document());
        edit.beginEditBlock();
        QTextCursor at(document());
        at.movePosition(QTextCursor::End);
        renderMarkupAtCursor(this, at, utf8.data(), int64_t(utf8.size()), kSerifFace, kSansFace,
                             baseSizeTwips(), true);
        // Measured on the document itself, which is exact here because applyWaitingOutput has just
        // emptied the waiting text and the waiting cut.
        if (keepLastOnly && textLength() > kTextKept) removeFromStart(textLength() - kTextKept);
        edit.endEditBlock();
    } else {
        addOutput(shown);
        if (keepLastOnly && shownLength() > kTextKept) cutOldest(shownLength() - kTextKept);
    }
    if (commandDepth_ > 0) {
        // A command runs: shown at the next due showing (or at its end).
        unshown_ = true;
        pollOutput();
        return;
    }
    showOutput();
}

// Passes an empty text with the flush flag, which pushes out what is pending and does nothing when
// there is none.
void OVCmdView::flushText() { appendText(QString(), true, false, true); }

void OVCmdView::clearText() {
    waiting_.clear();
    cutWaiting_ = 0;
    plainFrom_ = -1;
    QTextCursor c(document());
    c.select(QTextCursor::Document);
    c.removeSelectedText();
    // Removing the text leaves the last paragraph's format in place, so a heading or list shown
    // before would otherwise shape the first new line.
    c.setBlockFormat(QTextBlockFormat());
    promptPosition_ = 0;
}

void OVCmdView::writePrompt() {
    Host* h = host();
    if (h == nullptr || h->memory == nullptr || h->ctx == nullptr) return;
    // A line typed now goes to the waiting program, so a prompt here would look like an invitation
    // to enter a command.
    if (programWaitsForInput()) return;
    if (zem::isDebuggerStopped(h->ctx)) {
        zem::writeToFd(h->ctx, 3, "D> ", 3);
    } else {
        zem::writeToFd(h->ctx, 3, "> ", 2);
    }
}

void OVCmdView::execute() {
    // A command may run an event loop of its own, and Enter pressed meanwhile arrives here; the
    // flag keeps a second command from starting inside the first.
    if (running_) return;
    // The input has to be read before the line break goes in and promptPosition_ moves past it.
    const QString line = input();
    caretToEnd();
    insertAtEnd(QStringLiteral("\n"));
    // The next input begins after the echoed line, also when no output or
    // prompt follows (a program that waits for another line).
    promptPosition_ = textLength();
    caretToEnd();
    const std::string utf8 = stringToUtf8(line);
    // Stored before it runs, and also when there is no host to run it.
    addHistoryEntry(history_.get(), utf8.data(), int32_t(utf8.size()));
    Host* h = host();
    if (h != nullptr && h->memory != nullptr && services_.session != nullptr) {
        running_ = true;
        beginCommandOutput();
        runCommand(services_.session, utf8);
        endCommandOutput();
        running_ = false;
    }
    // Called after running_ is cleared and before the prompt is written.
    if (services_.afterCommand) services_.afterCommand();
    writePrompt();
}

// Adds a line break to the input without running it; Enter later runs all its lines as one
// command.
void OVCmdView::newLine() {
    caretToEnd();
    QTextCursor c = textCursor();
    c.insertText(QStringLiteral("\n"), QTextCharFormat());
    setTextCursor(c);
}

// Replaces the characters from..to of the document. A negative from means the prompt position and
// a negative to the end, so -1, -1 replaces the whole input, while equal values insert at that
// place. Trailing line breaks are dropped, and an empty text only deletes.
void OVCmdView::replaceInput(const char* utf8, int64_t length, int from, int to) {
    while (length > 0 && (utf8[length - 1] == '\n' || utf8[length - 1] == '\r')) --length;
    const int end = textLength();
    if (from < 0) from = promptPosition_;
    if (to < 0) to = end;
    if (from > end) from = end;
    if (to > end) to = end;
    // A reversed range becomes an insertion at from and deletes nothing.
    if (to < from) to = from;
    QTextCursor c(document());
    c.setPosition(from);
    c.setPosition(to, QTextCursor::KeepAnchor);
    if (length <= 0) {
        c.removeSelectedText();
    } else {
        c.insertText(utf8BytesToString(utf8, length), QTextCharFormat());
    }
    caretToEnd();
}

// Sends the current input in as the text to search with, and puts whatever comes back in its
// place.
void OVCmdView::historyUp() {
    const std::string text = stringToUtf8(input());
    const char* shown = text.data();
    int32_t length = int32_t(text.size());
    findPreviousEntry(history_.get(), &shown, &length);
    // The answer may point into the history: copy before changing the text.
    const std::string answer(shown != nullptr && length > 0 ? shown : "", length > 0 ? size_t(length) : 0);
    replaceInput(answer.data(), int64_t(answer.size()), -1, -1);
}

void OVCmdView::historyDown() {
    // With an empty history Down clears the input line.
    if (historyCount(history_.get()) == 0) {
        replaceInput("", 0, -1, -1);
        return;
    }
    const std::string text = stringToUtf8(input());
    const char* shown = text.data();
    int32_t length = int32_t(text.size());
    findNextEntry(history_.get(), &shown, &length);
    const std::string answer(shown != nullptr && length > 0 ? shown : "", length > 0 ? size_t(length) : 0);
    replaceInput(answer.data(), int64_t(answer.size()), -1, -1);
}

void OVCmdView::complete() {
    if (selectionInOutput()) return;
    Host* h = host();
    if (h == nullptr || h->memory == nullptr || h->ctx == nullptr) return;
    const QString text = input();
    const int caret = textCursor().position();
    int before = caret - promptPosition_;
    if (before < 0) before = 0;
    if (before > text.size()) before = int(text.size());
    const std::string utf8 = stringToUtf8(text);
    // The caret is counted in UTF-16 units here but the completer takes bytes: after a single é
    // the caret is 1 character in and 2 bytes in.
    const int64_t caretBytes = utf8LengthOf(text.left(before));
    const char* completion = nullptr;
    int64_t completionLength = 0;
    zem::completeName(h->ctx, utf8.data(), int64_t(utf8.size()), caretBytes, &completion, &completionLength);
    if (completion == nullptr || completionLength <= 0) return;
    const std::string copy(completion, size_t(completionLength));
    // Inserted at the caret without replacing anything, so the completion is taken as the missing
    // rest of the name. The caret then goes to the end of the input.
    replaceInput(copy.data(), int64_t(copy.size()), caret, caret);
}

void OVCmdView::clearInput() {
    replaceInput("", 0, -1, -1);
    resetHistoryCursor(history_.get());
}

// The qualified name is needed: inside the class the plain name finds this method, which hides the
// free function.
void OVCmdView::clearHistory() { orv::gui::clearHistory(history_.get()); }

void OVCmdView::chooseFont() {
    // Starts as the current font and is passed by address, so the dialog can open on it and write
    // the choice into it.
    QFont chosen = font();
    bool ok = false;
    if (fontChooser()) {
        ok = fontChooser()(&chosen);
    } else {
        ok = prompter().chooseFont(this, QStringLiteral("Command Window Font"), &chosen);
    }
    if (!ok) return;
    if (chosen.family().isEmpty()) chosen = makeFont(QString(), 0);
    applyFont(chosen);
    writeSetting(services_, "CmdFontName", chosen.family().left(kFontNameMax).toStdString());
    // Stored as a negative pixel height, the form makeFont reads back at the next start.
    writeSetting(services_, "CmdFontSize", fontHeightOf(chosen, logicalDpiY() > 0 ? logicalDpiY() : 96));
}

void OVCmdView::printTo(QPrinter* printer) { printTextDocument(document(), printer); }

void OVCmdView::print() {
    printWithDialog(this, [this](QPrinter* printer) { printTo(printer); });
}

void OVCmdView::runLink(const std::string& target) {
    static const char kHelp[] = "help:";
    // The prefix is compared by case and without its closing zero, 5 characters; for "help:sin"
    // the topic is "sin". A target shorter than the prefix compares as different and goes to the
    // opener.
    if (target.compare(0, sizeof kHelp - 1, kHelp) != 0) {
        if (services_.openLink) {
            services_.openLink(target);
        } else {
            openLinkChecked(target);
        }
        return;
    }
    // Checked only for help links, since they run a command; other targets open even while one
    // runs.
    if (running_) return;
    // The topic stays one quoted string, so that a link cannot run code
    // of its own; a topic with control characters is refused.
    const std::optional<std::string> made =
        helpCommandForTopic(std::string_view(target).substr(sizeof kHelp - 1));
    if (!made) return;
    const std::string& command = *made;
    caretToEnd();
    // The flushed line break moves the prompt position behind it, so anything typed but not run
    // stays above as locked text and the help output starts on a new line. Unlike a typed line,
    // the command is not put in the history.
    appendText(QStringLiteral("\n"), false, false, true);
    Host* h = host();
    if (h != nullptr && h->memory != nullptr && services_.session != nullptr) {
        running_ = true;
        beginCommandOutput();
        runCommand(services_.session, command);
        endCommandOutput();
        running_ = false;
    }
    writePrompt();
}

bool OVCmdView::event(QEvent* event) {
    // Tab is the completion key, never a focus move.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Tab and Alt+Tab are passed on to the base class.
        if (key->key() == Qt::Key_Tab && (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) == 0) {
            complete();
            return true;
        }
        // Shift+Tab arrives as this key; it is swallowed so that it does not move the focus
        // either.
        if (key->key() == Qt::Key_Backtab) return true;
    }
    return QTextEdit::event(event);
}

void OVCmdView::keyPressEvent(QKeyEvent* event) {
    // Keys of the numeric pad carry a modifier of their own; without removing it, its arrows, Home
    // and End would fail the comparisons with NoModifier below.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool plain = (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    const int key = event->key();
    // The window's keys work wherever the caret is.
    if (plain) {
        switch (key) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (mods & Qt::ShiftModifier) {
                    newLine();
                } else {
                    execute();
                }
                return;
            case Qt::Key_Up:
                if (mods == Qt::NoModifier) {
                    historyUp();
                    return;
                }
                break;
            case Qt::Key_Down:
                if (mods == Qt::NoModifier) {
                    historyDown();
                    return;
                }
                break;
            case Qt::Key_Escape:
                clearInput();
                return;
            case Qt::Key_Home:
                if (mods == Qt::NoModifier) {
                    QTextCursor c = textCursor();
                    // Home goes to the start of the input, behind the prompt, and not to the start
                    // of the line. With Shift held it is left to the later checks.
                    c.setPosition(promptPosition_ <= textLength() ? promptPosition_ : textLength());
                    setTextCursor(c);
                    return;
                }
                break;
            case Qt::Key_End:
                if (mods == Qt::NoModifier) {
                    caretToEnd();
                    return;
                }
                break;
            default:
                break;
        }
    }
    // Copying and selecting all never change the text.
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::SelectAll)) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    // The output is read-only.
    const QTextCursor c = textCursor();
    if (c.selectionStart() < promptPosition_) return;
    // Backspace here would delete the last character of the prompt. With a selection it is
    // allowed, as the selection lies wholly in the input.
    if (key == Qt::Key_Backspace && !c.hasSelection() && c.position() == promptPosition_) return;
    // One step further left would put the caret in the locked text.
    if (key == Qt::Key_Left && c.selectionStart() == promptPosition_) return;
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) return;
    // Keys that move and delete in one go stop at the prompt.
    const bool word = event->matches(QKeySequence::DeleteStartOfWord);
    const bool line = event->matches(QKeySequence::DeleteCompleteLine);
    if (word || line) {
        QTextCursor d = textCursor();
        if (!d.hasSelection()) {
            const int from = d.position();
            if (line) {
                // A block is one paragraph, so in an input of several lines only the caret's line
                // is emptied.
                d.movePosition(QTextCursor::StartOfBlock);
                d.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            } else {
                d.movePosition(QTextCursor::PreviousWord, QTextCursor::KeepAnchor);
            }
            // With the prompt at 5, the caret at 7 and the previous word starting at 0, the start
            // is raised to 5 and only characters 5 to 7 go.
            const int start = d.selectionStart() < promptPosition_ ? promptPosition_ : d.selectionStart();
            const int end = line ? d.selectionEnd() : from;
            d.setPosition(start);
            d.setPosition(end > start ? end : start, QTextCursor::KeepAnchor);
        }
        d.removeSelectedText();
        setTextCursor(d);
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// Composed text arrives by this event and not as key presses, so the lock on the output needs its
// own check here.
void OVCmdView::inputMethodEvent(QInputMethodEvent* event) {
    if (selectionInOutput()) {
        event->ignore();
        return;
    }
    QTextEdit::inputMethodEvent(event);
}

void OVCmdView::cut() {
    if (!selectionInOutput()) QTextEdit::cut();
}

void OVCmdView::paste() {
    if (!selectionInOutput()) QTextEdit::paste();
}

// Anything without a text form, such as a bare image, is refused.
bool OVCmdView::canInsertFromMimeData(const QMimeData* source) const {
    return source != nullptr && source->hasText();
}

void OVCmdView::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText() || selectionInOutput()) return;
    QTextCursor c = textCursor();
    // Inserted as plain text in the default format, so copied styling is lost. Line breaks in it
    // become part of the input and do not run it.
    c.insertText(source->text(), QTextCharFormat());
    setTextCursor(c);
}

void OVCmdView::dragMoveEvent(QDragMoveEvent* event) {
    // The place under the pointer decides, not the caret, which may be elsewhere during a drag.
    const int at = cursorForPosition(event->position().toPoint()).position();
    if (at < promptPosition_ || event->mimeData() == nullptr || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    QTextEdit::dragMoveEvent(event);
}

void OVCmdView::dropEvent(QDropEvent* event) {
    const int at = cursorForPosition(event->position().toPoint()).position();
    if (at < promptPosition_ || event->mimeData() == nullptr || !event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // Always a copy: moving text out of the output would delete it there.
    QTextCursor c(document());
    c.setPosition(at);
    c.insertText(event->mimeData()->text(), QTextCharFormat());
    // The caret moves to the end of the dropped text, so that typing goes on from there.
    setTextCursor(c);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void OVCmdView::contextMenuEvent(QContextMenuEvent* event) {
    // The standard menu belongs to the caller and is deleted on return. The three actions added
    // below are children of the view, so they outlive it.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (!menu) return;
    const bool locked = selectionInOutput();
    for (QAction* action : menu->actions()) {
        const QString name = action->objectName();
        // Undo is turned off for this document, so its entries are hidden.
        if (name == QLatin1String("edit-undo") || name == QLatin1String("edit-redo")) action->setVisible(false);
        if (locked && (name == QLatin1String("edit-cut") || name == QLatin1String("edit-paste") ||
                       name == QLatin1String("edit-delete"))) {
            action->setEnabled(false);
        }
        // The menu's Cut and Paste go through the view's checks.
        if (name == QLatin1String("edit-cut")) {
            // Drops Qt's own connection first; otherwise the entry would run the base class's cut
            // as well as the view's.
            action->disconnect();
            connect(action, &QAction::triggered, this, [this] { cut(); });
        }
    }
    menu->addSeparator();
    menu->addAction(fontAction_);
    menu->addAction(clearHistoryAction_);
    menu->addAction(printAction_);
    menu->exec(event->globalPos());
}

// An empty chooser brings back the prompter's dialog.
void setCommandFontChooser(CommandFontChooser chooser) { fontChooser() = std::move(chooser); }


}  // namespace orv::gui
