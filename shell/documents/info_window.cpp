/*
 * Shows an instance's about or help text in MDI windows and lets the user edit that text and the
 * instance's title. A global list ties each document to at most one view of each kind; a view is
 * made on first demand, hidden when its frame is closed and deleted with the document. Texts come
 * from the runtime through fetchInstanceText and go back through setInstanceText. A view shows
 * either rendered markup, read-only, or the plain source being edited, and editingSource_ keeps
 * refreshes from replacing an edit. The host's engine context is taken anew after the runtime
 * calls.
 */
#include "shell/documents/info_window.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QTextCursor>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "engine/engine.h"
#include "ov/instance.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "shell/documents/link_opener.h"
#include "shell/documents/markup_display.h"
#include "shell/documents/ov_document.h"
#include "shell/host/host.h"
#include "shell/platform/print_support.h"
#include "shell/platform/prompter.h"
#include "shell/platform/text_utilities.h"

namespace orv::gui {

namespace {

Host* infoHost() {
    Host* h = ovDocServices().host;
    return h != nullptr && h->memory != nullptr ? h : nullptr;
}

// The windows of each document.
struct InfoWindows {
    // These pointers own nothing and turn null when their object is destroyed, so a stale entry
    // can be recognized.
    QPointer<OVDoc> doc;
    QPointer<InfoView> about;
    QPointer<InfoView> help;
};
std::vector<InfoWindows> gInfoWindows;

// The result points into the vector and holds only until an entry is added or erased.
InfoWindows* entryOf(const OVDoc* doc) {
    for (InfoWindows& e : gInfoWindows) {
        if (e.doc.data() == doc) return &e;
    }
    return nullptr;
}

QMdiSubWindow* frameOfView(QWidget* view) {
    // The search starts at the view itself and climbs its parents, since a widget set into a
    // sub-window becomes its descendant.
    for (QWidget* w = view; w != nullptr; w = w->parentWidget()) {
        if (auto* frame = qobject_cast<QMdiSubWindow*>(w)) return frame;
    }
    return nullptr;
}

// The frames of a document go with it.
void forgetDocument(QObject* doc) {
    // The views are collected and the entries erased before anything is deleted, because deleting
    // a window can run code that reaches this list.
    std::vector<QPointer<InfoView>> views;
    for (auto it = gInfoWindows.begin(); it != gInfoWindows.end();) {
        // Qt clears its guarded pointers before it emits destroyed, so the entry of the dying
        // document is found by the null test.
        if (it->doc.isNull() || static_cast<QObject*>(it->doc.data()) == doc) {
            views.push_back(it->about);
            views.push_back(it->help);
            it = gInfoWindows.erase(it);
        } else {
            ++it;
        }
    }
    for (const QPointer<InfoView>& view : views) {
        if (view.isNull()) continue;
        if (QMdiSubWindow* frame = frameOfView(view.data())) {
            // Deleting the frame deletes the view inside it, so only a view without a frame is
            // deleted directly.
            delete frame;
        } else {
            delete view.data();
        }
    }
}

// Makes a new window on each call and returns null without an MDI area. The text is fetched before
// the frame is shown.
InfoView* openInfoWindow(int64_t instance, char kind) {
    QMdiArea* area = ovDocServices().area;
    if (area == nullptr) return nullptr;
    auto* frame = new HidingChildFrame();
    // The frame has to survive its close box, because the same window is brought back later.
    frame->setAttribute(Qt::WA_DeleteOnClose, false);
    auto* view = new InfoView(kind, instance);
    frame->setWidget(view);
    frame->setWindowTitle(kind == 'v' ? QStringLiteral("About OV File") : QStringLiteral("OV File Help"));
    area->addSubWindow(frame);
    frame->resize(480, 360);
    view->refresh(instance);
    frame->show();
    if (frame->mdiArea() != nullptr) frame->mdiArea()->setActiveSubWindow(frame);
    return view;
}

InfoView* showInfoWindow(OVDoc* doc, char kind) {
    if (doc == nullptr) return nullptr;
    InfoWindows* entry = entryOf(doc);
    if (entry == nullptr) {
        gInfoWindows.push_back({doc, nullptr, nullptr});
        entry = &gInfoWindows.back();
        // Connected only when the entry is made, so a document has one such hook however often its
        // windows are opened.
        QObject::connect(doc, &QObject::destroyed, [](QObject* gone) { forgetDocument(gone); });
    }
    QPointer<InfoView>& slot = kind == 'v' ? entry->about : entry->help;
    // Null both when the window was never opened and when its view has been destroyed; either way
    // a new one is made.
    if (slot.isNull()) {
        InfoView* view = kind == 'v' ? openAboutWindow(doc->instanceId()) : openHelpWindow(doc->instanceId());
        if (view == nullptr) return nullptr;
        // The vector may have moved meanwhile: look the entry up again.
        entry = entryOf(doc);
        if (entry == nullptr) return view;
        (kind == 'v' ? entry->about : entry->help) = view;
        return view;
    }
    // An existing window is only brought to the front; its text is not fetched again here.
    if (auto* frame = qobject_cast<HidingChildFrame*>(frameOfView(slot.data()))) frame->showAndActivate();
    return slot.data();
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame

HidingChildFrame::HidingChildFrame(QWidget* parent) : QMdiSubWindow(parent) {}

void HidingChildFrame::showAndActivate() {
    // showNormal is kept to minimized or hidden frames, so a visible maximized frame keeps its
    // size.
    if (isMinimized() || isHidden()) showNormal();
    if (mdiArea() != nullptr) mdiArea()->setActiveSubWindow(this);
}

// The event is ignored and not passed to the base class, so the sub-window stays in the area,
// hidden, with its view and any unfinished edit.
void HidingChildFrame::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

// ---------------------------------------------------------------------------
// Menus and the Title dialog

QString infoMenuTitle(char kind) { return kind == 'v' ? QStringLiteral("&Version") : QStringLiteral("&Info"); }

// The part after the tab is only the text shown in the menu; the key sequence beside it has to be
// kept in step by hand.
QList<WindowMenuItem> infoMenuItems() {
    return {
        {kCmdInfoEditSource, QStringLiteral("&Edit\tCtrl+Shift+E"), QKeySequence(QStringLiteral("Ctrl+Shift+E"))},
        {kCmdInfoConfirmChanges, QStringLiteral("&Confirm Changes\tCtrl+Shift+C"),
         QKeySequence(QStringLiteral("Ctrl+Shift+C"))},
        {kCmdInfoDiscardChanges, QStringLiteral("&Discard Changes\tCtrl+Shift+D"),
         QKeySequence(QStringLiteral("Ctrl+Shift+D"))},
        {kCmdInfoTitle, QStringLiteral("&Title...\tCtrl+Shift+T"), QKeySequence(QStringLiteral("Ctrl+Shift+T"))},
    };
}

TitleDialog::TitleDialog(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Title"));
    auto* layout = new QVBoxLayout(this);
    edit_ = new QLineEdit(title, this);
    edit_->setObjectName(QStringLiteral("title"));
    edit_->setMinimumWidth(280);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString TitleDialog::title() const { return edit_->text(); }

// ---------------------------------------------------------------------------
// Texts of the instance

bool fetchInstanceText(int64_t instance, char kind, QString* text) {
    // Takes the text by way of the engine's stack: once getInstanceText has succeeded, one value
    // lies there and must be dropped on each path out.
    Host* h = infoHost();
    if (h == nullptr || instance < 0 || text == nullptr) return false;
    int rc = getInstanceText(&h->memory, instance, kind, false);
    h->ctx = engineOf(h->memory);
    if (rc != 0) return false;
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    rc = zem::encodeCharArg(h->ctx, 0, 0, &bytes, &length);
    if (rc != 0) {
        zem::dropValues(h->ctx, 0, 1);
        return false;
    }
    // The bytes stand in the text's place on the stack.
    const QString decoded = utf8BytesToString(reinterpret_cast<const char*>(bytes), length);
    // Dropped only after decoding, because the bytes lie in the value's place until then.
    zem::dropValues(h->ctx, 0, 1);
    // An empty text counts as a failure and leaves the caller's string untouched, so a view keeps
    // what it shows.
    if (decoded.isEmpty()) return false;  // error 10042
    *text = decoded;
    return true;
}

// ---------------------------------------------------------------------------
// The view

InfoView::InfoView(char kind, int64_t instance, QWidget* parent)
    : QTextEdit(parent), kind_(kind), instance_(instance) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(11);
    font.setWeight(QFont::Normal);
    setFont(font);
    document()->setDefaultFont(font);
    setReadOnly(true);
    setAcceptRichText(false);
    installLinkAction(this, [](const std::string& target) { openLinkChecked(target); });
}

void InfoView::showWholeText(const QString& text, bool editable) { showText(text, -1, editable); }

void InfoView::showText(const QString& text, qsizetype length, bool editable) {
    // Filling the document changes its modified flag, though showing a text is no edit; the old
    // value is put back at the end.
    const bool modified = document()->isModified();
    // A negative length means the whole text.
    const QString part = length < 0 ? text : text.left(length);
    if (editable) {
        setPlainText(part);
        QTextCursor all(document());
        // Rendered markup can leave its character format behind, so the whole source is set to the
        // view's own font.
        all.select(QTextCursor::Document);
        QTextCharFormat format;
        format.setFont(font());
        all.setCharFormat(format);
        QTextCursor start(document());
        start.movePosition(QTextCursor::Start);
        setTextCursor(start);
    } else {
        const std::string utf8 = stringToUtf8(part);
        const qreal points = font().pointSizeF();
        // Twips are twentieths of a point: the 11 point font gives 220. A font sized in pixels
        // reports a negative point size and falls back to 200, which is 10 points.
        const int32_t baseTwips = points > 0 ? int32_t(points * 20 + 0.5) : 200;
        renderMarkupIntoRichEdit(this, utf8.data(), int64_t(utf8.size()), false, "Georgia", "Verdana", baseTwips,
                                 true);
    }
    document()->setModified(modified);
}

void InfoView::refresh(int64_t instance) {
    // The new id is taken even during an edit, so a later confirm writes to the instance the
    // document has then.
    instance_ = instance;
    // A text being edited is not replaced by what the instance holds.
    if (editingSource_) return;
    QString text;
    if (fetchInstanceText(instance_, kind_, &text)) showWholeText(text, false);
}

void InfoView::editSource() {
    QString text;
    if (fetchInstanceText(instance_, kind_, &text)) showWholeText(text, true);
    // Editing starts even when no text was found, so an instance without one can be given its
    // first.
    setReadOnly(false);
    editingSource_ = true;
}

bool InfoView::confirmChanges() {
    Host* h = infoHost();
    const std::string utf8 = stringToUtf8(toPlainText());
    // Starts as an error so that a missing host takes the same failure path as a refused text.
    int rc = kOvNonexistentInstance;
    if (h != nullptr) {
        rc = setInstanceText(&h->memory, instance_, utf8.data(), int64_t(utf8.size()), kind_);
        h->ctx = engineOf(h->memory);
    }
    if (rc != 0) {
        // The edit stays, so that nothing typed is lost.
        const char* text = h != nullptr ? errorMessage(h->memory, rc) : nullptr;
        showMessageBox(text != nullptr && text[0] != '\0' ? QString::fromUtf8(text)
                                                          : QStringLiteral("Error %1").arg(rc));
        return false;
    }
    // Leaves edit mode and fetches the text again, which is now the one just stored, and shows it
    // rendered.
    discardChanges();
    return true;
}

void InfoView::discardChanges() {
    editingSource_ = false;
    QString text;
    if (fetchInstanceText(instance_, kind_, &text)) showWholeText(text, false);
    setReadOnly(true);
}

bool InfoView::changeTitle() {
    QString title;
    // Without a title the dialog opens with an empty field.
    if (!fetchInstanceText(instance_, 't', &title)) title.clear();
    TitleDialog dialog(title, this);
    if (prompter().runDialog(&dialog) != QDialog::Accepted) return false;
    const std::string utf8 = stringToUtf8(dialog.title());
    // Looked up after the dialog has closed, because its event loop can run other code in the
    // meantime.
    Host* h = infoHost();
    if (h == nullptr) return false;
    const int rc = setInstanceText(&h->memory, instance_, utf8.data(), int64_t(utf8.size()), 't');
    h->ctx = engineOf(h->memory);
    notifyTitleChanged(instance_);
    return rc == 0;
}

bool InfoView::onCommand(int id) {
    // A null state asks for the command to be run; onUpdateCommand passes its state to the same
    // function to have it filled in.
    if (textPrintCommand(this, document(), id, nullptr)) return true;
    switch (id) {
        case kCmdInfoEditSource:
            // A command that does not fit the present mode does nothing but still counts as
            // handled.
            if (!editingSource_) editSource();
            return true;
        case kCmdInfoConfirmChanges:
            if (editingSource_) confirmChanges();
            return true;
        case kCmdInfoDiscardChanges:
            if (editingSource_) discardChanges();
            return true;
        case kCmdInfoTitle:
            changeTitle();
            return true;
        case kCmdEditCopy:
            copy();
            return true;
        case kCmdEditCut:
            // The view is writable only while the source is edited, so rendered text can be copied
            // but not cut or pasted over.
            if (!isReadOnly()) cut();
            return true;
        case kCmdEditPaste:
            if (!isReadOnly()) paste();
            return true;
        default:
            return false;
    }
}

bool InfoView::onUpdateCommand(int id, CommandState* state) {
    if (textPrintCommand(this, document(), id, state)) return true;
    switch (id) {
        case kCmdInfoEditSource:
            // Edit is offered outside an edit, Confirm and Discard only during one.
            state->enabled = !editingSource_;
            return true;
        case kCmdInfoConfirmChanges:
        case kCmdInfoDiscardChanges:
            state->enabled = editingSource_;
            return true;
        case kCmdInfoTitle:
            state->enabled = true;
            return true;
        case kCmdEditCopy:
            state->enabled = textCursor().hasSelection();
            return true;
        case kCmdEditCut:
            state->enabled = !isReadOnly() && textCursor().hasSelection();
            return true;
        case kCmdEditPaste:
            state->enabled = !isReadOnly() && canPaste();
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Windows of the documents

InfoView* openAboutWindow(int64_t instance) { return openInfoWindow(instance, 'v'); }
InfoView* openHelpWindow(int64_t instance) { return openInfoWindow(instance, 'h'); }

// The show functions keep one window per document and kind; the open functions make another on
// each call and leave it to the caller to register it.
InfoView* showAboutWindow(OVDoc* doc) { return showInfoWindow(doc, 'v'); }
InfoView* showHelpWindow(OVDoc* doc) { return showInfoWindow(doc, 'h'); }

InfoView* aboutWindowOf(const OVDoc* doc) {
    InfoWindows* e = entryOf(doc);
    // Null when the document has no entry or the view is gone; a window that is merely hidden is
    // still returned.
    return e != nullptr ? e->about.data() : nullptr;
}

InfoView* helpWindowOf(const OVDoc* doc) {
    InfoWindows* e = entryOf(doc);
    return e != nullptr ? e->help.data() : nullptr;
}

void refreshInfoViews(OVDoc* doc) {
    InfoWindows* e = entryOf(doc);
    if (e == nullptr) return;
    const int64_t id = doc->instanceId();
    // Copies: a refresh may reach the runtime, which may reach the list.
    QPointer<InfoView> about = e->about;
    QPointer<InfoView> help = e->help;
    if (!about.isNull()) about->refresh(id);
    // Tested only now, since refreshing the first view may have destroyed this one.
    if (!help.isNull()) help->refresh(id);
}

}  // namespace orv::gui
