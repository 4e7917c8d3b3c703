/*
 * Keeps text files as raw bytes in a Scintilla control and runs the edited text as a figure
 * document. The view holds the bytes; a document object beside it holds the path, the byte order
 * mark flag and the stamp of the file on disk, and both belong to one MDI subwindow. Reading
 * strips the mark and folds line ends before the bytes reach the view, and saving puts the mark
 * back and replaces the file. Bytes that are not UTF-8 stay in the buffer and become Windows-1252
 * characters only where text is shown, copied or printed. Disk changes are noticed by comparing
 * stamps when a window or the program becomes active.
 */
#include "shell/documents/text_editor.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>
#include <QTextOption>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "ov/instance.h"
#include "ov/lifecycle.h"
#include "platform/replace_file.h"
#include "shell/app/gui_host.h"
#include "shell/documents/ov_document.h"
#include "shell/frames/main_frame.h"
#include "shell/host/host.h"
#include "shell/platform/print_support.h"
#include "shell/platform/prompter.h"
#include "shell/platform/text_utilities.h"

namespace orv::gui {

namespace {

// The living editor documents, not owned here: the constructor adds each one and the destructor
// takes it out, so the list holds no dead pointer. Their MDI frames own them.
std::vector<OVEdDoc*> gEditors;
// Called by run() with the document that received the text. It may be empty, so it is tested
// before each call.
std::function<void(OVDoc*)> gRunObserver;

const QString kEditorCaption = QStringLiteral("Orvaline");

// The save dialog's filter and default extension.
const char kEditorSaveFilter[] =
    "OV file (.ov)|*.ov|OV Data file (.ovd)|*.ovd|Library (.zmk)|*.zmk|Text file (.txt)|*.txt||";
// Written without the dot, which saveAs() adds in front of it.
const QString kEditorDefaultSuffix = QStringLiteral("ovd");

void editorMessage(const QString& text) {
    prompter().message(ovDocServices().dialogParent, kEditorCaption, text, MessageButtons::Ok,
                       MessageIcon::Warning);
}

// Null unless both the host and its memory block exist, so that one test by the caller covers
// h->memory too.
Host* editorHost() {
    Host* h = ovDocServices().host;
    return h != nullptr && h->memory != nullptr ? h : nullptr;
}

// Windows-1252's bytes 0x80 to 0x9F.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

// ---------------------------------------------------------------------------
// Text conversions

QByteArray normalizeLineEnds(const QByteArray& bytes) {
    // Text without a carriage return comes back as the same shared byte array, with no copy made.
    if (!bytes.contains('\r')) return bytes;
    QByteArray out;
    out.reserve(bytes.size());
    const char* p = bytes.constData();
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '\r') {
            out.append('\n');
            // A CR LF pair is one line end, so its LF is skipped; a lone CR is a line end of its
            // own. "a\r\n\rb" becomes "a\n\nb".
            if (i + 1 < n && p[i + 1] == '\n') ++i;
        } else {
            out.append(p[i]);
        }
    }
    return out;
}

// Gives the length, 1 to 4, of the valid UTF-8 sequence at the front of the bytes, or 0 when there
// is none. The decoding and counting loops rely on 0 to know that they must step over a single
// byte.
int utf8SequenceLength(const char* bytes, int64_t count) {
    if (bytes == nullptr || count <= 0) return 0;
    const auto* s = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned c = s[0];
    if (c < 0x80) return 1;
    int extra = 0;
    unsigned lowest = 0;
    unsigned code = 0;
    // Leads start at 0xC2 because 0xC0 and 0xC1 could only encode values below 0x80, which have a
    // one-byte form.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        lowest = 0x80;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        // For the euro sign E2 82 AC two bytes follow: the lead leaves 0x2, the second byte makes
        // it 0x82, the third 0x20AC, which is above the lowest value 0x800, so the result is 3.
        extra = 2;
        lowest = 0x800;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        lowest = 0x10000;
        code = c & 0x07;
    } else {
        return 0;  // a continuation byte, an overlong lead or beyond U+10FFFF
    }
    // A sequence cut off by the end of the bytes is invalid. The test also keeps the loop below
    // from reading past count.
    if (count <= extra) return 0;
    for (int k = 1; k <= extra; ++k) {
        const unsigned t = s[k];
        if ((t & 0xC0) != 0x80) return 0;
        code = (code << 6) | (t & 0x3F);
    }
    // The lead alone does not rule out every bad form: E0 80 80 gives 0, below 0x800 and so
    // overlong, and F4 90 80 80 gives 0x110000, beyond the last code point. The surrogates 0xD800
    // to 0xDFFF are not characters in UTF-8.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return extra + 1;
}

int64_t countNonUtf8Bytes(const char* bytes, int64_t count) {
    if (bytes == nullptr) return 0;
    int64_t invalid = 0;
    int64_t i = 0;
    while (i < count) {
        const int n = utf8SequenceLength(bytes + i, count - i);
        if (n == 0) {
            ++invalid;
            // Going on by one byte only lets the count find its place again at once: in E2 41 the
            // first byte is counted and 41 is still read as a valid "A".
            ++i;
        } else {
            i += n;
        }
    }
    return invalid;
}

bool isValidUtf8(const char* bytes, int64_t count) { return countNonUtf8Bytes(bytes, count) == 0; }

// Outside 0x80 to 0x9F Windows-1252 agrees with the first 256 Unicode code points, so the byte is
// the character. Inside, the table decides: 0x80 gives 0x20AC.
QChar windows1252Char(unsigned char c) {
    return c >= 0x80 && c <= 0x9F ? QChar(kCp1252High[c - 0x80]) : QChar(char16_t(c));
}

QString decodeWindows1252(const QByteArray& bytes) {
    QString out;
    // One byte gives exactly one UTF-16 unit here, so the string can be sized first and filled in
    // place.
    out.resize(bytes.size());
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) d[i] = windows1252Char(static_cast<unsigned char>(bytes[i]));
    return out;
}

QString decodeEditorText(const QByteArray& bytes) {
    // The byte order mark is not part of the text, so three bytes are skipped when it is there.
    const bool bom = bytes.startsWith("\xEF\xBB\xBF");
    return decodeShownBytes(bytes.constData() + (bom ? 3 : 0), int64_t(bytes.size()) - (bom ? 3 : 0));
}

// Decodes a mixture: valid UTF-8 as such, each other byte as its Windows-1252 character. 41 E9 42
// becomes "AéB", since E9 announces two more bytes and only one follows.
QString decodeShownBytes(const char* p, int64_t count) {
    if (p == nullptr || count <= 0) return QString();
    QString out;
    out.reserve(qsizetype(count));
    int64_t i = 0;
    while (i < count) {
        // A run of valid UTF-8 at once, then one byte that is not.
        int64_t j = i;
        int n = 0;
        while (j < count && (n = utf8SequenceLength(p + j, count - j)) > 0) j += n;
        // fromUtf8 receives only sequences already checked, so it puts no replacement characters
        // into the text.
        if (j > i) out += QString::fromUtf8(p + i, qsizetype(j - i));
        // Here j is either at the end or at a byte that starts no valid sequence. Taking that byte
        // guarantees progress in each round of the outer loop.
        if (j < count) {
            out += windows1252Char(static_cast<unsigned char>(p[j]));
            ++j;
        }
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------
// The view

OVEdView::OVEdView(QWidget* parent) : QsciScintilla(parent) {
    setUtf8(true);
    // Typed line ends are a single LF, the same form normalizeLineEnds() gives to text that is
    // read, so the buffer does not mix the two.
    setEolMode(EolUnix);
    setEolVisibility(false);
    // "Courier" at 8 points, the weight of normal text.
    QFont font(QStringLiteral("Courier"));
    font.setPointSize(8);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    setFont(font);
    // Copies the default style to the other styles, so the font has to be set before it.
    SendScintilla(SCI_STYLECLEARALL);
    // No line numbers or markers; five pixels of margin on each side.
    for (int margin = 0; margin < 5; ++margin) setMarginWidth(margin, 0);
    SendScintilla(SCI_SETMARGINLEFT, 0UL, 5L);
    SendScintilla(SCI_SETMARGINRIGHT, 0UL, 5L);
    // A tab stop every four average characters.
    setTabWidth(4);
    setIndentationsUseTabs(true);
    setWrapMode(WrapNone);
    // A byte that is not part of valid UTF-8 shows as its Windows-1252
    // character in a box (the control's form for such bytes), the five
    // bytes that code page leaves unassigned and the invisible no-break
    // space and soft hyphen as their hex value. The representations belong
    // to the code page: set after setUtf8.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const QChar c = windows1252Char(static_cast<unsigned char>(byte));
        // These are 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the table maps to themselves: control
        // codes with nothing to draw. The other bytes of that range map to 0x0152 or higher and
        // pass this test.
        if (c.unicode() < 0xA0 && c.unicode() >= 0x80) continue;
        if (byte == 0xA0 || byte == 0xAD) continue;
        // The message takes the bytes to be represented as a null-terminated string, hence the
        // second element.
        const char key[2] = {static_cast<char>(byte), '\0'};
        const QByteArray shown = QString(c).toUtf8();
        SendScintilla(SCI_SETREPRESENTATION, key, shown.constData());
    }
}

namespace {

// The clipboard's and drag and drop's form of the bytes themselves, beside
// the text as shown.
const QString kEditorBytesFormat = QStringLiteral("application/x-orvaline-editor-bytes");

}  // namespace

// Only text with invalid bytes needs more than the base class does. Its plain text is replaced by
// the characters the view shows, and the bytes go along in a private format from which
// fromMimeData() restores them when the text is pasted into an editor here.
QMimeData* OVEdView::toMimeData(const QByteArray& text, bool rectangular) const {
    QMimeData* data = QsciScintilla::toMimeData(text, rectangular);
    if (data != nullptr && countNonUtf8Bytes(text.constData(), int64_t(text.size())) > 0) {
        data->setText(decodeShownBytes(text.constData(), int64_t(text.size())));
        data->setData(kEditorBytesFormat, text);
    }
    return data;
}

QByteArray OVEdView::fromMimeData(const QMimeData* source, bool& rectangular) const {
    // The base class is asked even when the private bytes win, because it also sets rectangular
    // for the caller.
    QByteArray bytes = QsciScintilla::fromMimeData(source, rectangular);
    if (source != nullptr && source->hasFormat(kEditorBytesFormat)) {
        // The bytes, as long as the text is still the one they show.
        const QByteArray raw = source->data(kEditorBytesFormat);
        if (decodeShownBytes(raw.constData(), int64_t(raw.size())) == source->text()) return raw;
    }
    return bytes;
}

// Returns a copy, since the pointer Scintilla hands out is good only until the next change of the
// text. The length is passed explicitly so that zero bytes in the text do not cut it short.
QByteArray OVEdView::textBytes() const {
    const long length = SendScintilla(SCI_GETLENGTH);
    if (length <= 0) return QByteArray();
    const auto* p = reinterpret_cast<const char*>(SendScintilla(SCI_GETCHARACTERPOINTER));
    if (p == nullptr) return QByteArray();
    return QByteArray(p, qsizetype(length));
}

// Replaces the whole text as a fresh load: the user cannot undo it, the caret is at the start and
// the text counts as unmodified.
void OVEdView::setTextBytes(const QByteArray& bytes) {
    const bool readOnly = isReadOnly();
    // Scintilla refuses changes to a read-only text, its own clearing included, so the flag is
    // lifted here and put back below.
    setReadOnly(false);
    SendScintilla(SCI_SETUNDOCOLLECTION, 0UL);
    SendScintilla(SCI_CLEARALL);
    if (!bytes.isEmpty()) {
        SendScintilla(SCI_APPENDTEXT, uintptr_t(bytes.size()), bytes.constData());
    }
    SendScintilla(SCI_SETUNDOCOLLECTION, 1UL);
    // The old undo steps refer to positions in the text just thrown away, so they must go before
    // the user can reach Undo.
    SendScintilla(SCI_EMPTYUNDOBUFFER);
    SendScintilla(SCI_GOTOPOS, 0UL);
    setReadOnly(readOnly);
    setModified(false);
}

// Lines count from 1. A line outside the text returns false and leaves the selection alone, which
// goToLine() uses to choose the end of the text instead.
bool OVEdView::selectLine(int line) {
    const long lines = SendScintilla(SCI_GETLINECOUNT);
    if (line < 1 || line > lines) return false;
    const long start = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line - 1));
    long end = start;
    if (line < lines) {
        const long next = SendScintilla(SCI_POSITIONFROMLINE, static_cast<unsigned long>(line));
        end = std::max(start, SendScintilla(SCI_POSITIONBEFORE, static_cast<unsigned long>(next)));
    }
    SendScintilla(SCI_SETSEL, static_cast<unsigned long>(start), end);
    SendScintilla(SCI_SCROLLCARET);
    return true;
}

void OVEdView::goToLine(int line) {
    if (line < 1) return;
    if (selectLine(line)) return;
    // No such line: the caret goes to the end of the text.
    SendScintilla(SCI_GOTOPOS, static_cast<unsigned long>(SendScintilla(SCI_GETLENGTH)));
    SendScintilla(SCI_SCROLLCARET);
}

int OVEdView::selectionStartLine() const {
    const long start = SendScintilla(SCI_GETSELECTIONSTART);
    const long line = SendScintilla(SCI_LINEFROMPOSITION, static_cast<unsigned long>(start));
    // Scintilla counts lines from 0 and the dialog from 1. The cap is applied before adding, so
    // the result is at most 1000000.
    return int(std::min<long>(line, 999999)) + 1;
}

void OVEdView::goTo() {
    GoToDialog dialog(selectionStartLine(), this);
    if (prompter().runDialog(&dialog) == QDialog::Accepted) goToLine(dialog.line());
}

void OVEdView::find() {
    FindReplaceDialog dialog(this, false, lastFind_, this);
    prompter().runDialog(&dialog);
}

void OVEdView::replace() {
    FindReplaceDialog dialog(this, true, lastFind_, this);
    prompter().runDialog(&dialog);
}

// False means either that nothing has been searched for yet or that the text does not occur;
// onCommand() beeps for both.
bool OVEdView::findNext() {
    if (!searched_) return false;
    return findText(lastFind_);
}

// The direction is not among the flags: searchRange() expresses it by the order of the two ends of
// the target.
int OVEdView::searchFlags(const FindOptions& options) const {
    return (options.matchCase ? SCFIND_MATCHCASE : 0) | (options.wholeWord ? SCFIND_WHOLEWORD : 0);
}

// Searches the target range [from, to) (backwards when from > to); the
// match's start, or -1.
static long searchRange(const OVEdView* view, const QByteArray& what, int flags, long from, long to) {
    view->SendScintilla(QsciScintillaBase::SCI_SETTARGETSTART, static_cast<unsigned long>(from));
    view->SendScintilla(QsciScintillaBase::SCI_SETTARGETEND, static_cast<unsigned long>(to));
    view->SendScintilla(QsciScintillaBase::SCI_SETSEARCHFLAGS, static_cast<unsigned long>(flags));
    // A hit also moves the target onto the match. The callers depend on this when they read
    // SCI_GETTARGETEND or replace the target, so no other search may come between.
    return view->SendScintilla(QsciScintillaBase::SCI_SEARCHINTARGET, uintptr_t(what.size()), what.constData());
}

// Selects the next match in the wanted direction and remembers the options for findNext(), which
// passes lastFind_ itself, so the first line may assign it to itself.
bool OVEdView::findText(const FindOptions& options) {
    lastFind_ = options;
    searched_ = !options.text.isEmpty();
    if (options.text.isEmpty()) return false;
    const QByteArray what = options.text.toUtf8();
    const int flags = searchFlags(options);
    const long length = SendScintilla(SCI_GETLENGTH);
    const long selStart = SendScintilla(SCI_GETSELECTIONSTART);
    const long selEnd = SendScintilla(SCI_GETSELECTIONEND);
    long found = -1;
    if (options.forward) {
        // Starting at the end of the selection keeps the match selected by the previous search
        // from being found again at once. The second pass covers the whole text, so a sole match
        // is found anew and still returns true.
        found = searchRange(this, what, flags, selEnd, length);
        if (found < 0) found = searchRange(this, what, flags, 0, length);  // wrapped around
    } else {
        // Backwards the search starts at the front of the selection, for the same reason, and
        // wraps to the end of the text.
        found = searchRange(this, what, flags, selStart, 0);
        if (found < 0) found = searchRange(this, what, flags, length, 0);
    }
    if (found < 0) return false;
    const long end = SendScintilla(SCI_GETTARGETEND);
    SendScintilla(SCI_SETSEL, static_cast<unsigned long>(found), end);
    SendScintilla(SCI_SCROLLCARET);
    return true;
}

// The selection counts as a match only if the match fills it exactly: with "cats" selected and
// "cat" searched for, the start agrees but the end is one short. Searching with the same flags
// applies the case and whole-word rules as well.
bool OVEdView::matchesSelection(const FindOptions& options) {
    const long selStart = SendScintilla(SCI_GETSELECTIONSTART);
    const long selEnd = SendScintilla(SCI_GETSELECTIONEND);
    if (selEnd <= selStart) return false;
    const QByteArray what = options.text.toUtf8();
    const long found = searchRange(this, what, searchFlags(options), selStart, selEnd);
    return found == selStart && SendScintilla(SCI_GETTARGETEND) == selEnd;
}

// Replaces the selection if it is a match, then goes on to the next one. With no match selected it
// only searches, and the result tells whether another match was found, not whether anything was
// replaced.
bool OVEdView::replaceCurrent(const FindOptions& options, const QString& replacement) {
    if (options.text.isEmpty() || isReadOnly()) return false;
    if (matchesSelection(options)) {
        // matchesSelection left the target on the selection.
        const QByteArray with = replacement.toUtf8();
        SendScintilla(SCI_REPLACETARGET, uintptr_t(with.size()), with.constData());
        const long end = SendScintilla(SCI_GETTARGETEND);
        // The caret goes behind the new text, so that a forward search starts after it and does
        // not look into the replacement.
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(end), end);
    }
    return findText(options);
}

// Works from the start of the text to its end without wrapping, whatever the selection or the
// direction in the options. Returns the number of replacements.
int OVEdView::replaceAll(const FindOptions& options, const QString& replacement) {
    lastFind_ = options;
    searched_ = !options.text.isEmpty();
    if (options.text.isEmpty() || isReadOnly()) return 0;
    const QByteArray what = options.text.toUtf8();
    const QByteArray with = replacement.toUtf8();
    const int flags = searchFlags(options);
    int count = 0;
    long position = 0;
    // Makes the whole run a single undo step. The loop is left only by break, so that the matching
    // end below is reached.
    SendScintilla(SCI_BEGINUNDOACTION);
    for (;;) {
        // Asked for again in each round, because a replacement can change the length of the text.
        const long length = SendScintilla(SCI_GETLENGTH);
        if (position > length) break;
        const long found = searchRange(this, what, flags, position, length);
        if (found < 0) break;
        SendScintilla(SCI_REPLACETARGET, uintptr_t(with.size()), with.constData());
        // The search goes on after the replacement, so that a replacement
        // holding the text is not found again.
        position = SendScintilla(SCI_GETTARGETEND);
        if (count == INT32_MAX) break;
        ++count;
    }
    SendScintilla(SCI_ENDUNDOACTION);
    if (count > 0) {
        // After the loop position is the end of the last replacement, and the caret is placed
        // there.
        SendScintilla(SCI_SETSEL, static_cast<unsigned long>(position), position);
        SendScintilla(SCI_SCROLLCARET);
    }
    return count;
}

void OVEdView::printTo(QPrinter* printer) {
    if (printer == nullptr) return;
    QTextDocument document;
    document.setDefaultFont(font());
    QTextOption option = document.defaultTextOption();
    // Four average characters, as for the tab stops of the view, so that indentation on paper
    // follows the screen.
    option.setTabStopDistance(QFontMetricsF(font()).averageCharWidth() * 4);
    // The view scrolls long lines sideways; paper cannot, so they are wrapped, within a word if
    // need be.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(option);
    const QByteArray bytes = textBytes();
    document.setPlainText(decodeShownBytes(bytes.constData(), int64_t(bytes.size())));
    printTextDocument(&document, printer);
}

void OVEdView::print() {
    // The dialog and the preview are both given printTo(), so the two lay out the text by the same
    // code.
    printWithDialog(this, [this](QPrinter* printer) { printTo(printer); });
}

void OVEdView::printPreview() {
    showPrintPreview(this, [this](QPrinter* printer) { printTo(printer); });
}

// True means that the command was dealt with here, even if the user cancelled its dialog. The ids
// must stay the same as those in onUpdateCommand().
bool OVEdView::onCommand(int id) {
    switch (id) {
        case kIdEditorUndo:
            undo();
            return true;
        case kIdEditorRedo:
            redo();
            return true;
        case kIdEditorCut:
            cut();
            return true;
        case kIdEditorCopy:
            copy();
            return true;
        case kIdEditorPaste:
            paste();
            return true;
        case kIdEditorClear:
            // Deletes the selection without touching the clipboard, unlike Cut.
            removeSelectedText();
            return true;
        case kIdEditorSelectAll:
            selectAll(true);
            return true;
        case kIdEditorGoTo:
            goTo();
            return true;
        case kIdEditorFind:
            find();
            return true;
        case kIdEditorReplace:
            replace();
            return true;
        case kIdEditorFindNext:
            if (!findNext()) QApplication::beep();
            return true;
        case kIdEditorPrint:
            print();
            return true;
        case kIdEditorPrintPreview:
            printPreview();
            return true;
        default:
            return false;
    }
}

bool OVEdView::onUpdateCommand(int id, CommandState* state) {
    if (state == nullptr) return false;
    switch (id) {
        case kIdEditorUndo:
            state->enabled = isUndoAvailable();
            return true;
        case kIdEditorRedo:
            state->enabled = isRedoAvailable();
            return true;
        case kIdEditorCut:
        case kIdEditorClear:
            state->enabled = hasSelectedText() && !isReadOnly();
            return true;
        case kIdEditorCopy:
            state->enabled = hasSelectedText();
            return true;
        case kIdEditorPaste: {
            const QMimeData* data = QApplication::clipboard()->mimeData();
            // A copy made by toMimeData() carries plain text beside the private bytes, so testing
            // for text is enough.
            state->enabled = !isReadOnly() && data != nullptr && data->hasText();
            return true;
        }
        case kIdEditorSelectAll:
            state->enabled = SendScintilla(SCI_GETLENGTH) > 0;
            return true;
        case kIdEditorFindNext:
            state->enabled = searched_;
            return true;
        case kIdEditorGoTo:
        case kIdEditorFind:
        case kIdEditorReplace:
        case kIdEditorPrint:
        case kIdEditorPrintPreview:
            state->enabled = true;
            return true;
        default:
            return false;
    }
}

// Commands the view does not know, such as Save, Run and Close, are handled by its document.
CommandTarget* OVEdView::nextCommandTarget() const { return document_.data(); }

// ---------------------------------------------------------------------------
// The document

OVEdDoc::OVEdDoc() { gEditors.push_back(this); }

OVEdDoc::~OVEdDoc() { gEditors.erase(std::remove(gEditors.begin(), gEditors.end(), this), gEditors.end()); }

// Builds the frame, view and document without activating them, so that a caller can load a file
// first and delete the frame if that fails. Null when there is no MDI area.
OVEdDoc* OVEdDoc::makeHidden() {
    QMdiArea* area = ovDocServices().area;
    if (area == nullptr) return nullptr;
    auto* doc = new OVEdDoc();
    auto* frame = new QMdiSubWindow();
    // Closing the subwindow deletes it, and the view and document go with it as its children.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto* view = new OVEdView();
    view->setDocument(doc);
    frame->setWidget(view);
    area->addSubWindow(frame);
    // From here the frame owns the document: dispose of the document by closing or deleting its
    // frame.
    doc->setParent(frame);
    doc->frame_ = frame;
    doc->view_ = view;
    // Lets eventFilter() see the frame's Close event and hold it back.
    frame->installEventFilter(doc);
    frame->resize(640, 480);
    doc->setPathName(QString());
    QObject::connect(view, &QsciScintilla::modificationChanged, doc, [doc](bool) { doc->updateTitle(); });
    // The file may have changed on disk while another window was active,
    // or another program.
    QObject::connect(area, &QMdiArea::subWindowActivated, doc, [doc](QMdiSubWindow* window) {
        if (window != nullptr && window == doc->frame_.data()) doc->scheduleDiskCheck();
    });
    // The document is the context object, so the connection ends with it although the application
    // object lives on.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, doc, [doc](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive || doc->frame_ == nullptr) return;
        QMdiArea* mdi = doc->frame_->mdiArea();
        // Only the active editor checks when the program comes to the front, so several open files
        // do not ask their questions all at once.
        if (mdi != nullptr && mdi->activeSubWindow() == doc->frame_.data()) doc->scheduleDiskCheck();
    });
    return doc;
}

OVEdDoc* OVEdDoc::create() {
    OVEdDoc* doc = makeHidden();
    if (doc == nullptr) return nullptr;
    doc->activateFrame();
    return doc;
}

bool OVEdDoc::eventFilter(QObject* watched, QEvent* event) {
    // The order of the tests matters: saveModified() may ask the user, so it runs only for a Close
    // of this document's own frame. Returning true keeps the event from the subwindow, which then
    // stays open.
    if (event->type() == QEvent::Close && watched == frame_.data() && !saveModified()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OVEdDoc::activateFrame() {
    if (frame_ == nullptr) return;
    // A frame from makeHidden() has not been shown yet, and a minimized one would stay an icon, so
    // both are shown before activation.
    if (frame_->isMinimized() || frame_->isHidden()) frame_->showNormal();
    if (QMdiArea* area = frame_->mdiArea()) area->setActiveSubWindow(frame_);
    if (view_ != nullptr) view_->setFocus();
}

QString OVEdDoc::title() const {
    return pathName_.isEmpty() ? QStringLiteral("Untitled") : fileNamePart(pathName_);
}

void OVEdDoc::setPathName(const QString& path) {
    pathName_ = path;
    updateTitle();
}

void OVEdDoc::updateTitle() {
    if (frame_ != nullptr) frame_->setWindowTitle(title());
}

bool OVEdDoc::isModified() const { return view_ != nullptr && view_->isModified(); }

void OVEdDoc::setModified(bool modified) {
    if (view_ != nullptr) view_->setModified(modified);
}

OVEdDoc::DiskStamp OVEdDoc::diskStampOf(const QString& path) {
    DiskStamp stamp;
    struct stat info {};
    // An empty path or a failed stat returns the stamp with exists not set by this function;
    // changedOnDisk() reports no change without it.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0) return stamp;
    stamp.exists = true;
    stamp.size = int64_t(info.st_size);
    // Whole nanoseconds, so that two writes within one second can be told apart: 5 s and 20 ns
    // give 5000000020.
    stamp.modifiedNs = int64_t(info.st_mtim.tv_sec) * 1000000000 + int64_t(info.st_mtim.tv_nsec);
    return stamp;
}

bool OVEdDoc::changedOnDisk(DiskStamp* now) const {
    *now = diskStampOf(pathName_);
    // A file that is gone holds no change to lose: saving writes it anew.
    return stamp_.exists && now->exists && !(*now == stamp_);
}

// Loads the file into the view. Text, mark and stamps change only after the read has succeeded, so
// a failed open or reload leaves the document as it was.
bool OVEdDoc::readFile(const QString& path) {
    if (view_ == nullptr) return false;
    // The text is meant to run in the block: a file it cannot hold is not
    // read, and neither is anything but a regular file.
    Host* h = editorHost();
    // Taken before the read on purpose: if another program writes during the read, the stamp is
    // the older one and the next check notices the change. Taken afterwards, it would hide it.
    const DiskStamp stamp = diskStampOf(path);
    QByteArray bytes;
    switch (readInputFile(path, h != nullptr ? h->memMax : 0, &bytes)) {
        case ::platform::WholeFileStatus::Ok:
            break;
        case ::platform::WholeFileStatus::NotRegular:
            editorMessage(composeMessage(QStringLiteral("Cannot open file \"^0\"."), path));
            return false;
        case ::platform::WholeFileStatus::TooLarge:
            editorMessage(composeMessage(QStringLiteral("Cannot open file \"^0\": it is larger than the memory "
                                                        "block can hold."),
                                         path));
            return false;
        default:
            return false;
    }
    // The mark is kept as a flag instead of text, and writeFile() puts it back.
    byteOrderMark_ = bytes.startsWith("\xEF\xBB\xBF");
    if (byteOrderMark_) bytes.remove(0, 3);
    bytes = normalizeLineEnds(bytes);
    view_->setTextBytes(bytes);
    stamp_ = stamp;
    // The view now holds what is on disk, so an earlier refusal to reload no longer applies.
    declined_ = DiskStamp();
    if (countNonUtf8Bytes(bytes.constData(), int64_t(bytes.size())) > 0) {
        prompter().message(ovDocServices().dialogParent, kEditorCaption,
                           composeMessage(QStringLiteral("The file \"^0\" holds bytes that are not UTF-8. They are "
                                                         "shown boxed as Windows-1252 characters and saved back "
                                                         "unchanged; what you type is saved as UTF-8."),
                                          fileNamePart(path)),
                           MessageButtons::Ok, MessageIcon::Information);
    }
    return true;
}

bool OVEdDoc::openDocument(const QString& path) {
    // The text is a different one now, so the next run must not reuse the old figure document.
    // openInEditor() sets its link after this call for that reason.
    linkedDocument_ = -1;
    if (!readFile(path)) return false;
    setPathName(path);
    if (ovDocServices().addRecentFile) ovDocServices().addRecentFile(path);
    return true;
}

// Reads the same path again. Unlike openDocument() it keeps the link to the figure document and
// leaves the recent files alone.
bool OVEdDoc::reload() {
    if (pathName_.isEmpty()) return false;
    return readFile(pathName_);
}

bool OVEdDoc::writeFile(const QString& path) {
    QByteArray bytes = view_ != nullptr ? view_->textBytes() : QByteArray();
    if (byteOrderMark_) bytes.prepend("\xEF\xBB\xBF");
    const int error = platform::replaceFileContents(path.toStdString(), bytes.constData(), int64_t(bytes.size()));
    if (error != 0) {
        // The old file is as it was.
        editorMessage(composeMessage(QStringLiteral("Cannot write to file \"^0\"."), fileNamePart(path)));
        return false;
    }
    // Stamped anew after the write, or the program's own save would look like a change by another
    // program.
    stamp_ = diskStampOf(path);
    declined_ = DiskStamp();
    return true;
}

// True only when the file has been written. A document without a path goes through Save As.
bool OVEdDoc::doFileSave() {
    if (pathName_.isEmpty()) return saveAs();
    DiskStamp now;
    if (changedOnDisk(&now)) {
        // The question is modal and events still arrive while it is open; the flag keeps an
        // activation from putting the reload question on top of it.
        asking_ = true;
        const PromptAnswer answer = prompter().message(
            ovDocServices().dialogParent, kEditorCaption,
            composeMessage(QStringLiteral("The file \"^0\" has been changed by another program since it was "
                                          "opened or saved. Overwrite it?"),
                           fileNamePart(pathName_)),
            MessageButtons::YesNo, MessageIcon::Warning);
        asking_ = false;
        if (answer != PromptAnswer::Yes) return false;
    }
    if (!writeFile(pathName_)) return false;
    // Cleared only after a successful write, so that after a failure closing still asks about the
    // changes.
    setModified(false);
    return true;
}

bool OVEdDoc::saveAs() {
    QString name = title();
    // The name offered for a new text is "Untitled.ovd"; a name that has an extension keeps it.
    if (!hasFileExtension(name)) name += QLatin1Char('.') + kEditorDefaultSuffix;
    QString path;
    if (!prompter().saveFile(ovDocServices().dialogParent, QStringLiteral("Save As"), name,
                             qtFileFilter(kEditorSaveFilter), &path) ||
        path.isEmpty()) {
        return false;
    }
    // The user may type a name without an extension: "notes" is saved as "notes.ovd", "notes.txt"
    // as it is.
    if (!hasFileExtension(path)) path += QLatin1Char('.') + kEditorDefaultSuffix;
    if (!writeFile(path)) return false;
    // The new path is taken over only after the write, so a failed Save As leaves the document
    // under its old name.
    setPathName(path);
    if (ovDocServices().addRecentFile) ovDocServices().addRecentFile(path);
    setModified(false);
    return true;
}

// Several activations before the timer fires lead to one check. The timer is tied to the document
// and does not fire once that is destroyed.
void OVEdDoc::scheduleDiskCheck() {
    if (checkScheduled_ || asking_ || pathName_.isEmpty()) return;
    checkScheduled_ = true;
    // Not from inside the activation: the question is modal.
    QTimer::singleShot(0, this, [this] {
        checkScheduled_ = false;
        checkChangedOnDisk();
    });
}

void OVEdDoc::checkChangedOnDisk() {
    // Tested again, because things may have changed between the scheduling and the timer.
    if (asking_ || pathName_.isEmpty() || view_ == nullptr) return;
    DiskStamp now;
    // A state the user has refused stays quiet; another write gives a different stamp and brings
    // the question back.
    if (!changedOnDisk(&now) || now == declined_) return;
    const QString text =
        isModified() ? QStringLiteral("The file \"^0\" has been changed by another program. Reload it and lose "
                                      "your changes?")
                     : QStringLiteral("The file \"^0\" has been changed by another program. Reload it?");
    asking_ = true;
    const PromptAnswer answer = prompter().message(ovDocServices().dialogParent, kEditorCaption,
                                                   composeMessage(text, fileNamePart(pathName_)),
                                                   MessageButtons::YesNo, MessageIcon::Question);
    asking_ = false;
    // A reload that fails goes on to the line below as a refusal does, so the same unreadable
    // state is not asked about at each activation.
    if (answer == PromptAnswer::Yes && reload()) return;
    // Kept: this state of the file is not asked about again (a save still
    // asks before overwriting it).
    declined_ = now;
}

// True means that the caller may go on: eventFilter() with the close, saveModifiedEditors() with
// the next document. Unmodified text passes without a question.
bool OVEdDoc::saveModified() {
    if (!isModified()) return true;
    const QString text = QStringLiteral("Save changes to %1?").arg(pathName_.isEmpty() ? title() : pathName_);
    return askSaveChanges(ovDocServices().dialogParent, kEditorCaption, text, [this] { return doFileSave(); });
}

// Loads the text into a figure document: the linked one if it is still open, otherwise a new one,
// which becomes the linked one.
void OVEdDoc::run() {
    Host* h = editorHost();
    if (h == nullptr || view_ == nullptr) return;
    // The text comes from the view, so unsaved changes run too; the path is only passed along with
    // it.
    const QByteArray text = view_->textBytes();
    OVDoc* target = nullptr;
    // The link is a number, not a pointer, because the figure document may have been closed since.
    // The search then finds nothing and a new document is made. A negative number means no link.
    if (linkedDocument_ >= 0) {
        for (OVDoc* doc : ovDocuments()) {
            if (doc->documentNumber() == linkedDocument_) {
                target = doc;
                break;
            }
        }
    }
    if (target != nullptr) {
        // The same document again: its instance closed, the text loaded.
        if (OVMDIDocFrame* frame = target->frame()) {
            if (frame->isMinimized()) frame->showNormal();
            frame->activateFrame();
        }
        const int64_t id = target->instanceId();
        if (id >= 0 && findInstance(h->memory, id) != nullptr) {
            // The view and the host window are detached before the instance is closed, so that the
            // closing instance no longer points at a view that stays in use.
            if (instanceView(id) == target->view()) setInstanceView(id, nullptr);
            // Looked up afresh instead of being kept across the call before.
            if (OVInstance* r = findInstance(h->memory, id)) r->hostWindow = nullptr;
            closeInstance(&h->memory, id);
            // closeInstance() gets the address of the block pointer and may change it, so the
            // context is derived again from the pointer as it is now.
            h->ctx = engineOf(h->memory);
        }
        target->loadText(pathName_, &text);
        target->setWindowTitle(target->displayTitle());
        if (gRunObserver) gRunObserver(target);
        return;
    }
    OVDoc* doc = OVDoc::create();
    if (doc == nullptr) return;
    if (!doc->loadText(pathName_, &text)) {
        // The text did not load (its error already shown): no document.
        delete doc->frame();
        return;
    }
    doc->setWindowTitle(doc->displayTitle());
    if (doc->frame() != nullptr) doc->frame()->activateFrame();
    if (gRunObserver) gRunObserver(doc);
    // Reached only when the text has loaded, so a failed run leaves no link behind.
    linkedDocument_ = doc->documentNumber();
}

bool OVEdDoc::onCommand(int id) {
    switch (id) {
        case kIdEditorSave:
            // The result is not needed: a cancelled or failed save is still a command handled
            // here.
            doFileSave();
            return true;
        case kIdEditorSaveAs:
            saveAs();
            return true;
        case kIdEditorRun:
            run();
            return true;
        case kIdEditorClose:
            // Closing the frame sends the Close event through eventFilter(), which asks about
            // unsaved changes.
            if (frame_ != nullptr) frame_->close();
            return true;
        default:
            return false;
    }
}

bool OVEdDoc::onUpdateCommand(int id, CommandState* state) {
    if (state == nullptr) return false;
    switch (id) {
        case kIdEditorSave:
        case kIdEditorSaveAs:
        case kIdEditorClose:
            state->enabled = true;
            return true;
        case kIdEditorRun:
            // Without a memory block run() returns at once, so the command is greyed out.
            state->enabled = editorHost() != nullptr;
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Free functions

QList<OVEdDoc*> editorDocuments() { return QList<OVEdDoc*>(gEditors.begin(), gEditors.end()); }

OVEdDoc* openEditorDocumentFile(const QString& path) {
    OVEdDoc* doc = OVEdDoc::makeHidden();
    if (doc == nullptr) return nullptr;
    if (!doc->openDocument(path)) {
        // Deleting the frame takes the view and the document with it; the frame has not been
        // activated yet.
        delete doc->frame();
        return nullptr;
    }
    doc->activateFrame();
    return doc;
}

bool saveModifiedEditors() {
    // editorDocuments() returns a copy, so the loop does not depend on gEditors staying unchanged
    // while a question is open. The first refusal ends it, and the remaining documents are not
    // asked.
    for (OVEdDoc* doc : editorDocuments()) {
        if (!doc->saveModified()) return false;
    }
    return true;
}

// Brings the file to the front, opening it only if no editor has it yet. Paths are compared as
// plain text, so two spellings of one file count as two files.
bool openInEditor(const QString& path, int line, int linkedDocument) {
    OVEdDoc* doc = nullptr;
    for (OVEdDoc* d : editorDocuments()) {
        if (d->pathName() == path) {
            doc = d;
            break;
        }
    }
    if (doc != nullptr) {
        doc->activateFrame();
    } else {
        doc = openEditorDocumentFile(path);
        if (doc == nullptr) return false;
    }
    // A line of 0 or less leaves the caret where it is, and so does a line beyond the text, since
    // selectLine() then does nothing.
    if (line > 0 && doc->view() != nullptr) doc->view()->selectLine(line);
    // Set last, because opening the file resets the link. A negative number keeps the link an open
    // editor already has.
    if (linkedDocument >= 0) doc->setLinkedDocument(linkedDocument);
    return true;
}

// Replaces the observer set before; an empty function turns the notification off.
void setEditorRunObserver(std::function<void(OVDoc*)> observer) { gRunObserver = std::move(observer); }

}  // namespace orv::gui
