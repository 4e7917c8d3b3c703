/*
 * Gives each text-output slot a window whose view polls the slot on a timer and shows its bytes
 * again once they are marked as changed. The slot stays the source of the data: saving converts
 * its bytes, not the text on screen. Opening and closing reach this code through callbacks
 * registered by installOutputWindows, which pass the frame as an untyped handle. That handle also
 * ties a view to its slot, so it must be set before the view can free the slot on destruction.
 */
#include "shell/documents/output_window.h"

#include <QFileInfo>
#include <QMdiArea>
#include <QTextCursor>
#include <QTimer>

#include <string>

#include "platform/replace_file.h"
#include "shell/documents/info_window.h"
#include "shell/documents/link_opener.h"
#include "shell/documents/markup_display.h"
#include "shell/documents/ov_document.h"
#include "shell/host/text_output_windows.h"
#include "shell/platform/print_support.h"
#include "shell/platform/prompter.h"
#include "shell/platform/text_utilities.h"

namespace orv::gui {

namespace {

// Replaces convertTextOutput for saves while it is set; the display does not use it.
OutputConversion gConversion;

// The cast is valid because openOutputWindow hands out a HidingChildFrame pointer as the slot's
// window.
HidingChildFrame* frameOfSlot(int slot) {
    TextOutputSlot* s = textOutputSlot(slot);
    if (s == nullptr || !s->used || s->window == nullptr) return nullptr;
    return static_cast<HidingChildFrame*>(s->window);
}

// Without an MDI area nothing is created and the result is null. The frame owns the view through
// setWidget, so deleting the frame deletes both.
void* openOutputWindow(int slot, const std::string& title, bool markup, intptr_t) {
    QMdiArea* area = ovDocServices().area;
    if (area == nullptr) return nullptr;
    auto* frame = new HidingChildFrame();
    // The slot goes on holding this pointer after the close box is used, so closing must not
    // delete the frame.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* view = new OutputView(slot, markup);
    frame->setWidget(view);
    view->setFrameHandle(frame);
    frame->setWindowTitle(QString::fromUtf8(title.data(), qsizetype(title.size())));
    area->addSubWindow(frame);
    frame->resize(480, 360);
    frame->show();
    area->setActiveSubWindow(frame);
    return frame;
}

void closeOutputWindow(void* window, intptr_t) { delete static_cast<HidingChildFrame*>(window); }

int convertForSave(const char* bytes, int64_t length, const std::string& format, std::string* out) {
    if (gConversion) return gConversion(bytes, length, format, out);
    return convertTextOutput(bytes, length, format, out);
}

}  // namespace

// The document's default font is set along with the widget's because markup rendering takes its
// base format from the document. The timer is a child of the view and ends with it.
OutputView::OutputView(int slot, bool markup, QWidget* parent)
    : QTextEdit(parent), slot_(slot), markup_(markup), timer_(new QTimer(this)) {
    QFont font(QStringLiteral("Times"));
    font.setPointSizeF(11);
    font.setWeight(QFont::Normal);
    setFont(font);
    document()->setDefaultFont(font);
    setReadOnly(true);
    setAcceptRichText(false);
    installLinkAction(this, [](const std::string& target) { openLinkChecked(target); });
    timer_->setInterval(kOutputRefreshMilliseconds);
    connect(timer_, &QTimer::timeout, this, &OutputView::refresh);
    timer_->start();
}

OutputView::~OutputView() {
    // A window that goes while its descriptor is open (its area closed)
    // frees the slot; the frame is compared, never reached, as it is being
    // destroyed.
    TextOutputSlot* s = textOutputSlot(slot_);
    // The handle comparison keeps a late view from freeing a slot that already belongs to another
    // window.
    if (s != nullptr && s->used && frameHandle_ != nullptr && s->window == frameHandle_) {
        releaseTextOutputSlot(slot_);
    }
}

void OutputView::refresh() {
    TextOutputSlot* s = textOutputSlot(slot_);
    if (s == nullptr || !s->used || !s->changed) return;
    const char* bytes = s->buffer.data;
    // A null buffer counts as empty, whatever length the slot records.
    const int64_t length = bytes != nullptr ? s->buffer.length : 0;
    if (markup_) {
        const qreal points = font().pointSizeF();
        // Twips are twentieths of a point, rounded to the nearest: 11 points give 220. A font
        // sized in pixels reports -1 points and falls back to 200, which is 10 points.
        const int32_t baseTwips = points > 0 ? int32_t(points * 20 + 0.5) : 200;
        // The renderer refuses a null pointer, so an empty buffer is passed as "" to make it clear
        // the window.
        renderMarkupIntoRichEdit(this, length > 0 ? bytes : "", length, false, "Georgia", "Verdana", baseTwips,
                                 true);
    } else {
        setPlainText(utf8BytesToString(bytes, length));
    }
    QTextCursor cursor = textCursor();
    cursor.clearSelection();
    setTextCursor(cursor);
    // Cleared after a failed conversion as well, so the same bytes are not tried again at each
    // tick.
    s->changed = false;
}

bool OutputView::saveAs() {
    const char* filter = markup_ ? "Unprocessed (.kvn)|*.kvn|HTML (.htm)|*.htm|LaTeX (.tex)|*.tex|"
                                   "Rich Text Format (.rtf)|*.rtf|Plain text (.txt)|*.txt||"
                                 : "Plain text (.txt)|*.txt||";
    const QString extension = markup_ ? QStringLiteral("htm") : QStringLiteral("txt");
    QString name;
    // The proposed name comes from the title of the enclosing frame: a markup window titled
    // Results offers Results.htm.
    for (auto* w = parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<HidingChildFrame*>(w) != nullptr) {
            name = w->windowTitle();
            break;
        }
    }
    QString path;
    if (!prompter().saveFile(ovDocServices().dialogParent, QStringLiteral("Save As"), name + QLatin1Char('.') + extension,
                             qtFileFilter(filter), &path)) {
        return false;
    }
    // A name without an extension got the chosen filter's in the dialog.
    if (!hasFileExtension(path)) path += QLatin1Char('.') + extension;
    saveFormat_ = markup_ ? QFileInfo(path).suffix() : QStringLiteral("txt");
    // Plain text goes out under the format "kvn", the unprocessed one, so its bytes are not
    // treated as markup.
    if (!writeMarkupOutput(path, markup_ ? saveFormat_ : QStringLiteral("kvn"), slot_)) return false;
    pathName_ = path;
    if (ovDocServices().addRecentFile) ovDocServices().addRecentFile(path);
    return true;
}

bool OutputView::doFileSave() {
    if (pathName_.isEmpty()) return saveAs();
    return writeMarkupOutput(pathName_, markup_ ? saveFormat_ : QStringLiteral("kvn"), slot_);
}

// Printing gets the first look at each command. A save counts as handled even when it is cancelled
// or fails, so the command is not offered elsewhere.
bool OutputView::onCommand(int id) {
    if (textPrintCommand(this, document(), id, nullptr)) return true;
    switch (id) {
        case kCmdFileSave:
            doFileSave();
            return true;
        case kCmdFileSaveAs:
            saveAs();
            return true;
        case kCmdEditCopy:
            copy();
            return true;
        default:
            return false;
    }
}

bool OutputView::onUpdateCommand(int id, CommandState* state) {
    // The same call as in onCommand, but passing a state asks for the command's availability
    // instead of running it.
    if (textPrintCommand(this, document(), id, state)) return true;
    switch (id) {
        case kCmdFileSave:
        case kCmdFileSaveAs:
            state->enabled = true;
            return true;
        case kCmdEditCopy:
            state->enabled = textCursor().hasSelection();
            return true;
        default:
            return false;
    }
}

// Reads the slot at the time of saving, so bytes that arrived since the last refresh are included.
// A slot that is no longer in use is reported as a write failure.
bool writeMarkupOutput(const QString& path, const QString& format, int slot) {
    const QString name = fileNamePart(path);
    TextOutputSlot* s = textOutputSlot(slot);
    if (s == nullptr || !s->used) {
        showMessageWithArgument(QStringLiteral("Cannot write to file \"^0\"."), name);
        return false;
    }
    std::string bytes;
    const int rc = convertForSave(s->buffer.data, s->buffer.data != nullptr ? s->buffer.length : 0,
                                  format.toStdString(), &bytes);
    if (rc != 0) {
        // Nothing is written: the old file stays as it was.
        showMessageWithArgument(QStringLiteral("Cannot convert the text for file \"^0\"."), name);
        return false;
    }
    // The converted bytes are complete in memory by now, and are written with their explicit size.
    if (platform::replaceFileContents(path.toStdString(), bytes.data(), int64_t(bytes.size())) != 0) {
        showMessageWithArgument(QStringLiteral("Cannot write to file \"^0\"."), name);
        return false;
    }
    return true;
}

void installOutputWindows() {
    TextOutputWindows windows;
    windows.open = openOutputWindow;
    windows.close = closeOutputWindow;
    setTextOutputWindows(&windows);
}

void uninstallOutputWindows() {
    // The slots are reset while the close callback is still registered, since it is what deletes
    // their windows.
    resetTextOutputSlots();
    setTextOutputWindows(nullptr);
}

// Null for an unused slot, a slot without a window, or a frame that holds another kind of widget.
OutputView* outputViewOfSlot(int slot) {
    HidingChildFrame* frame = frameOfSlot(slot);
    return frame != nullptr ? qobject_cast<OutputView*>(frame->widget()) : nullptr;
}

void setOutputConversion(OutputConversion conversion) { gConversion = std::move(conversion); }

}  // namespace orv::gui
