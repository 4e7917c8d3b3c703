/*
 * Connects documents of the OV runtime to MDI windows: it loads, initialises, draws, saves and
 * closes instances and keeps their frames, titles and merged menus in step. installOVDocuments
 * must run first, as it stores the services and hooks the rest relies on. OVDoc::create builds
 * frame, view and document; a load or a runtime callback then gives the document an instance id,
 * and attachView ties that instance to the view. updateInstanceWindows later carries the runtime's
 * repaint, title and redraw marks to the windows. Deleting a frame deletes its document, whose
 * destructor closes the instance.
 */
#include "shell/documents/ov_document.h"
#include "shell/platform/text_utilities.h"
#include "shell/save_channel.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMdiArea>
#include <QMenuBar>
#include <QPainter>

#include <algorithm>
#include <vector>

#include "compiler/sources.h"
#include "engine/raise.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/instance_records.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/ovfile.h"
#include "ov/save.h"
#include "platform/replace_file.h"
#include "platform/settings_store.h"
#include "shell/app/gui_host.h"
#include "shell/documents/figure_commands.h"
#include "shell/documents/graphics_export.h"
#include "shell/documents/info_window.h"
#include "shell/documents/instance_menus.h"
#include "shell/documents/output_window.h"
#include "shell/frames/main_frame.h"
#include "shell/host/host.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

namespace {

OVDocServices gServices;
// Live documents in order of creation. The pointers are not owned: the constructor adds an entry
// and the destructor takes it out.
std::vector<OVDoc*> gDocuments;
int gDocumentCounter = 0;
// The number the next figure window gets. createFigureWindow counts it up and discardFigureWindow
// may give the last number back.
int gFigureCounter = 1;

// One client's wish to hear of changes to one instance. The client pointer is not owned, so ~OVDoc
// has to take its entries out before the document is gone.
struct NotificationEntry {
    OVDoc* client;
    QString key;
    int64_t id;
};
std::vector<NotificationEntry> gObservers;

// Null unless there is both a host and a runtime block, so callers that got a host can use
// h->memory without testing it again.
Host* hostOf() {
    Host* h = gServices.host;
    return h != nullptr && h->memory != nullptr ? h : nullptr;
}

const QString kCaption = QStringLiteral("Orvaline");

void showMessage(const QString& text) {
    prompter().message(gServices.dialogParent, kCaption, text, MessageButtons::Ok, MessageIcon::Warning);
}

// The runtime's text of an error code; empty when it has none.
QString errorText(int code) {
    Host* h = hostOf();
    if (h == nullptr) return QString();
    const char* text = errorMessage(h->memory, code);
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

// The documents' save channel (shell/save_channel.h).
SaveChannel gSaveChannel{0x5A5F};

// The title the runtime holds for the instance ("t"; "v" the version, "h"
// the help); false without one.
bool instanceTitle(int64_t id, QString* title, char selector = 't') {
    Host* h = hostOf();
    if (h == nullptr || id < 0) return false;
    int rc = getInstanceText(&h->memory, id, selector, false);
    // The runtime is given the address of the block pointer and may replace the block during the
    // call. The engine context is therefore taken anew from h->memory before it is used again; the
    // same step follows the other runtime calls below.
    h->ctx = engineOf(h->memory);
    if (rc != 0) return false;
    char buffer[1024];
    int64_t n = 0;
    rc = zem::popByteString(h->ctx, buffer, int64_t(sizeof buffer), &n);
    if (rc != 0 || n <= 0) return false;
    // The text is cut to what the buffer holds, at a character boundary, so that the conversion
    // below does not meet half of a UTF-8 sequence.
    n = utf8PrefixLength(buffer, n, int64_t(sizeof buffer));
    *title = QString::fromUtf8(buffer, qsizetype(n));
    // A text that converts to nothing counts as no title, although *title has been overwritten by
    // then.
    return !title->isEmpty();
}

// The built-in example: a triangle with its remarkable lines and circles,
// whose corners can be dragged.
const char kExampleOVFile[] = R"EX(// Triangle: a triangle with its remarkable lines and circles; drag its
// corners with the mouse.

title "Triangle"

version {@
Triangle 1.0, December 2026
Copyright 2026, Halvorn. All rights reserved.
@}

help {@
A triangle is shown with its medians, perpendicular bisectors, bisectors
and altitudes, and with its circumscribed and inscribed circles.
Choose in the menu which of them are displayed.
Drag the corners of the triangle with the mouse to change its shape.
@}

// The corners and what is displayed.
variables x y
variables showMedian showAltitude showMediating showBisecting
variables showCircumscribed showInscribed

// The ids of the drawn elements.
define kTriangle = _auto
define kMedian = _auto
define kAltitude = _auto
define kMediating = _auto
define kBisecting = _auto
define kCircumscribed = _auto
define kInscribed = _auto

init (x, y) = initCorners
init (showMedian, showAltitude, showMediating, showBisecting, showCircumscribed, showInscribed) = initDisplay

beginmenu "Triangle"
menu "Display Median" _checkmark(showMedian) showMedian = ~showMedian
menu "Display Altitude" _checkmark(showAltitude) showAltitude = ~showAltitude
menu "Display Mediating Line" _checkmark(showMediating) showMediating = ~showMediating
menu "Display Bisecting Line" _checkmark(showBisecting) showBisecting = ~showBisecting
menu "Display Circumscribed Circle" _checkmark(showCircumscribed) showCircumscribed = ~showCircumscribed
menu "Display Inscribed Circle" _checkmark(showInscribed) showInscribed = ~showInscribed
endmenu

figure "Triangle"
draw drawTriangle(x, y, [showMedian, showAltitude, showMediating, showBisecting, showCircumscribed, showInscribed], [kTriangle, kMedian, kAltitude, kMediating, kBisecting, kCircumscribed, kInscribed])
mousedrag kTriangle
  (x, y) = dragCorner(x, y, _ix, _x1, _y1)
mouseover _msg = cornerMessage(x, y, _x, _y)

functions {@
function [x, y] = initCorners
  x = [1, 7, 3];
  y = [1, 2, 6];

function [m, a, p, b, c, i] = initDisplay
  m = true; a = false; p = false;
  b = false; c = true; i = true;

function [x, y] = dragCorner(x, y, ix, x1, y1)
  // A corner follows the mouse, kept inside the square.
  if ~isempty(ix) && ix >= 1 && ix <= 3
    x(ix) = min(max(x1, 0), 8);
    y(ix) = min(max(y1, 0), 8);
  end

function msg = cornerMessage(x, y, px, py)
  // The corner under the mouse, if any.
  msg = '';
  d = hypot(x - px, y - py);
  [dmin, k] = min(d);
  if dmin < 0.3
    msg = sprintf('Corner %c: (%.2f, %.2f)', 'A' + k - 1, x(k), y(k));
  end

function drawTriangle(x, y, show, ids)
  scale('equal', [0, 8, 0, 8]);
  names = 'Triangle';
  styles = 'k';
  plot([x, x(1)], [y, y(1)], 'k', ids(1));
  a = hypot(x(2) - x(3), y(2) - y(3));
  b = hypot(x(3) - x(1), y(3) - y(1));
  c = hypot(x(1) - x(2), y(1) - y(2));
  area2 = abs((x(2) - x(1)) * (y(3) - y(1)) - (x(3) - x(1)) * (y(2) - y(1)));
  if area2 < 1e-9
    return;
  end
  // The circumscribed circle's centre.
  d = 2 * ((x(1) * (y(2) - y(3)) + x(2) * (y(3) - y(1)) + x(3) * (y(1) - y(2))));
  s = x .^ 2 + y .^ 2;
  ox = (s(1) * (y(2) - y(3)) + s(2) * (y(3) - y(1)) + s(3) * (y(1) - y(2))) / d;
  oy = (s(1) * (x(3) - x(2)) + s(2) * (x(1) - x(3)) + s(3) * (x(2) - x(1))) / d;
  mx = ([x(2), x(3), x(1)] + [x(3), x(1), x(2)]) / 2;
  my = ([y(2), y(3), y(1)] + [y(3), y(1), y(2)]) / 2;
  if show(1)
    drawSegments(x, y, mx, my, 'r', ids(2));
    names = [names, '\nMedian'];
    styles = [styles, ',r'];
  end
  if show(2)
    fx = zeros(1, 3); fy = zeros(1, 3);
    for k = 1:3
      i = mod(k, 3) + 1; j = mod(k + 1, 3) + 1;
      ux = x(j) - x(i); uy = y(j) - y(i);
      t = ((x(k) - x(i)) * ux + (y(k) - y(i)) * uy) / (ux ^ 2 + uy ^ 2);
      fx(k) = x(i) + t * ux; fy(k) = y(i) + t * uy;
    end
    drawSegments(x, y, fx, fy, 'b', ids(3));
    names = [names, '\nAltitude'];
    styles = [styles, ',b'];
  end
  if show(3)
    drawSegments(mx, my, ox * [1, 1, 1], oy * [1, 1, 1], 'g', ids(4));
    names = [names, '\nMediating line'];
    styles = [styles, ',g'];
  end
  if show(4)
    len = [a, b, c];
    bx = zeros(1, 3); by = zeros(1, 3);
    for k = 1:3
      i = mod(k, 3) + 1; j = mod(k + 1, 3) + 1;
      bx(k) = (len(j) * x(i) + len(i) * x(j)) / (len(i) + len(j));
      by(k) = (len(j) * y(i) + len(i) * y(j)) / (len(i) + len(j));
    end
    drawSegments(x, y, bx, by, 'm', ids(5));
    names = [names, '\nBisecting line'];
    styles = [styles, ',m'];
  end
  if show(5)
    circle(ox, oy, hypot(x(1) - ox, y(1) - oy), 'c', ids(6));
    names = [names, '\nCircumscribed circle'];
    styles = [styles, ',c'];
  end
  if show(6)
    p = a + b + c;
    circle((a * x(1) + b * x(2) + c * x(3)) / p, (a * y(1) + b * y(2) + c * y(3)) / p, area2 / p, 'y', ids(7));
    names = [names, '\nInscribed circle'];
    styles = [styles, ',y'];
  end
  legend(sprintf(names), styles);

function drawSegments(x0, y0, x1, y1, style, id)
  // Three segments, each from (x0, y0) to (x1, y1).
  plot([x0; x1], [y0; y1], style, id);
@}
)EX";

void runPostCommand() {
    if (gServices.postCommand) gServices.postCommand();
}

}  // namespace

// Limits a title to kTitleCapacity UTF-16 units. When the last unit kept would be the first half
// of a surrogate pair, that half goes too and the result is one unit shorter than the capacity.
QString cutTitle(const QString& text) {
    if (text.size() <= kTitleCapacity) return text;
    qsizetype n = kTitleCapacity;
    // A surrogate pair is never cut in two.
    if (text.at(n - 1).isHighSurrogate()) --n;
    return text.left(n);
}

// Falls back to the bare number, such as "Error 12", when the runtime has no text for the code or
// there is no runtime to ask.
void showErrorCode(int code) {
    const QString text = errorText(code);
    showMessage(text.isEmpty() ? QStringLiteral("Error %1").arg(code) : text);
}

void installOVDocuments(const OVDocServices& services) {
    // Stored before anything else, since hostOf and the message boxes read the host and the dialog
    // parent from here.
    gServices = services;
    // The text-output windows of an earlier engine go; new ones open in
    // this area.
    uninstallOutputWindows();
    if (services.area != nullptr) installOutputWindows();
    Host* h = hostOf();
    if (h == nullptr) return;
    // The engine receives the address of gSaveChannel, which has static storage and so outlives
    // the registration. saveThroughChannel later only switches the file behind it.
    zem::registerBuiltinTable(h->ctx, saveChannelTable(&gSaveChannel), 1);
    // The two hooks live in different places: window creation in the runtime block, discarding in
    // the host. A block set up anew without this call would not have the first one.
    h->memory->createWindow = createFigureWindow;
    h->discardFigure = discardFigureWindow;
}

const OVDocServices& ovDocServices() { return gServices; }

// The engine's display format goes to the settings when a document closes
// ("g", 4, "j" and 0 without an engine).
static void writeDisplayFormat() {
    platform::SettingsStore* store = gServices.settings;
    // Without a store or a key there is nowhere to write, and the settings stay as they are.
    if (store == nullptr || gServices.settingsKey.empty()) return;
    Host* h = hostOf();
    const zem::EngineContext* ctx = h != nullptr ? h->ctx : nullptr;
    const char format = ctx != nullptr && ctx->displayFormat != 0 ? ctx->displayFormat : 'g';
    const char imaginary = ctx != nullptr && ctx->imaginaryUnit != 0 ? ctx->imaginaryUnit : 'j';
    const int64_t digits = ctx != nullptr ? ctx->displayDigits : 4;
    const int32_t loose = ctx != nullptr && ctx->displayLoose != 0 ? 1 : 0;
    const std::string& key = gServices.settingsKey;
    store->setString(key, "FormatType", std::string(1, format));
    // The setting is a 32-bit integer while the engine keeps 64 bits. A count outside 0 to
    // 0x7FFFFFFF is stored as 4: 12 stays 12, and -1 becomes 4.
    store->setInt(key, "FormatNDigits", digits >= 0 && digits <= 0x7FFFFFFF ? int32_t(digits) : 4);
    store->setString(key, "FormatImagSymbol", std::string(1, imaginary));
    store->setInt(key, "FormatLoose", loose);
}

// ---------------------------------------------------------------------------
// The document

OVDoc::OVDoc() : documentNumber_(gDocumentCounter++) { gDocuments.push_back(this); }

// Builds the window and its document together and returns null when no MDI area is installed. The
// document ends up owned by its frame, so callers delete the frame, not the document. It has no
// instance yet: loading or setInstanceId supplies one.
OVDoc* OVDoc::create() {
    if (gServices.area == nullptr) return nullptr;
    auto* doc = new OVDoc();
    auto* frame = new OVMDIDocFrame();
    // Closing the frame destroys it rather than hiding it, and the document, being its child, is
    // destroyed along with it. That is how an instance gets closed when the user closes its
    // window.
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto* view = new OVView(doc);
    frame->setWidget(view);
    gServices.area->addSubWindow(frame);
    doc->setParent(frame);
    doc->frame_ = frame;
    doc->view_ = view;
    // Lets eventFilter see the frame's close event and hold it back while changes are unsaved.
    frame->installEventFilter(doc);
    // The frame knows its document (commands reach it through the view,
    // or through the frame before the view exists); activation merges the
    // instance's menus.
    frame->document = doc;
    // The callback is stored in the frame and could be called once the document is gone. The
    // QPointer is null by then and the call does nothing.
    frame->activationChanged = [guard = QPointer<OVDoc>(doc)](bool active) {
        OVDoc* doc = guard.data();
        if (doc == nullptr) return;
        if (active) {
            doc->installMenus(false);
        } else {
            doc->removeMenus();
        }
    };
    frame->resize(660, 520);
    // Comes after frame_ is set, because setWindowTitle has no effect without a frame.
    doc->newDocument();
    frame->show();
    return doc;
}

// Undoes the document's ties from the outside in: the document list, merged menus, title
// observers, the links from the instance to the view, and last the instance itself. The menus must
// go while instanceId_ still names a live instance, because the owner is recognised by that id.
OVDoc::~OVDoc() {
    gDocuments.erase(std::remove(gDocuments.begin(), gDocuments.end(), this), gDocuments.end());
    if (instanceId_ >= 0 && instanceMenusOwner() == instanceId_) {
        MainFrame* main = mainFrameOf(nullptr);
        removeInstanceMenus(main != nullptr ? main->menuBar() : nullptr);
    }
    unregisterTitleObservers(this);
    if (instanceId_ >= 0) {
        // The link is cleared only if it still leads to this document's view; a link to another
        // view is left alone.
        if (instanceView(instanceId_) == view_.data()) setInstanceView(instanceId_, nullptr);
        if (Host* h = hostOf()) {
            // The runtime must not keep a pointer to the widget while it closes the instance, so
            // the window is taken out of the record first.
            if (OVInstance* r = findInstance(h->memory, instanceId_)) r->hostWindow = nullptr;
            closeInstance(&h->memory, instanceId_);
            h->ctx = engineOf(h->memory);
        }
    }
    writeDisplayFormat();
}

// The plain cast holds because frame_ is set in create, to an OVMDIDocFrame. The result is null
// once the frame has gone.
OVMDIDocFrame* OVDoc::frame() const { return static_cast<OVMDIDocFrame*>(frame_.data()); }

bool OVDoc::eventFilter(QObject* watched, QEvent* event) {
    // Only the close of the document's own frame is questioned, and the Figure Window closes
    // without a question. When saveModified returns false, the event is both ignored and consumed,
    // so the frame stays open.
    if (event->type() == QEvent::Close && watched == frame_.data() && frame_ != nullptr &&
        !frame()->isFigureWindowFrame && !saveModified()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Puts the document in the state without an instance, for which the id is -1. It only forgets the
// old id and does not close that instance; reload closes it before coming here. Registering under
// -1 replaces the old observer entry, so title changes of the former instance no longer arrive.
void OVDoc::newDocument() {
    instanceId_ = -1;
    setWindowTitle(QStringLiteral("Figure Window"));
    registerTitleObserver(this, instanceId_);
}

// The id must be set first, since attachView looks the instance up by instanceId_. A null memory
// stands for the host's block.
void OVDoc::setInstanceId(int64_t id, OVMemory** memory) {
    instanceId_ = id;
    attachView(memory);
    registerTitleObserver(this, id);
}

QString OVDoc::windowTitle() const { return frame_ != nullptr ? frame_->windowTitle() : QString(); }

void OVDoc::setWindowTitle(const QString& title) {
    if (frame_ != nullptr) frame_->setWindowTitle(title);
}

void OVDoc::updateViews() {
    if (view_ != nullptr) view_->update();
}

// The instance is laid out for the view and the view becomes its window.
void OVDoc::attachView(OVMemory** memory) {
    if (memory == nullptr) {
        Host* h = hostOf();
        if (h == nullptr) return;
        memory = &h->memory;
    }
    // An id the block does not know leaves the view unattached, without a message.
    if (*memory == nullptr || instanceId_ < 0 || findInstance(*memory, instanceId_) == nullptr) return;
    if (view_ != nullptr) {
        const QSize size = view_->size();
        // The rectangle spans the view in pixels, from 0 to width and 0 to height. Each side is at
        // least 1, so a view that has no size yet gives 0 to 1 rather than an empty range.
        setInstanceRect(memory, instanceId_, 0, double(std::max(size.width(), 1)), 0,
                        double(std::max(size.height(), 1)));
        setInstanceView(instanceId_, view_);
        // Looked up after setInstanceRect and not before, because that call gets the address of
        // the block pointer and an earlier record pointer could be stale. The destructor clears
        // both this link and the one set above.
        if (OVInstance* r = findInstance(*memory, instanceId_)) r->hostWindow = view_.data();
    } else {
        // Without a view the instance still gets a layout, the unit square.
        setInstanceRect(memory, instanceId_, 0, 1, 0, 1);
    }
}

bool OVDoc::openDocument(const QString& path) { return loadText(path, nullptr); }

// Loads from the given text, or from the file when text is null; the path then still supplies the
// name and the titles. The paths and the reload state are filled in only as far as the load
// succeeds, and on failure the document is left without an instance, after a message.
bool OVDoc::loadText(const QString& path, const QByteArray* text) {
    // Cleared until the load has succeeded, so reload does nothing on a document whose last load
    // failed.
    reloadPath_.reset();
    newDocument();
    if (!path.isEmpty()) {
        pathName_ = path;
        if (gServices.addRecentFile) gServices.addRecentFile(path);
    }
    QByteArray bytes;
    if (text != nullptr) {
        bytes = *text;
    } else {
        // Only a regular file that the block can hold: a pipe or a device
        // is never opened (nor waited for).
        const Host* h = hostOf();
        // The size limit is the host's memMax, or 0 without a host. A file that is too large gets
        // two messages: the runtime's memory error and then the name of the file.
        switch (readInputFile(path, h != nullptr ? h->memMax : 0, &bytes)) {
            case ::platform::WholeFileStatus::Ok:
                break;
            case ::platform::WholeFileStatus::TooLarge:
                showErrorCode(kOvNotEnoughMemForOVFile);
                showMessage(composeMessage(QStringLiteral("Load error for file \"^0\"."), QFileInfo(path).fileName()));
                pathName_.clear();
                return false;
            default:
                showMessage(composeMessage(QStringLiteral("Cannot open file \"^0\"."), path));
                pathName_.clear();
                return false;
        }
    }
    const QString name = QFileInfo(path).fileName();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loaded = loadInstance(name, path, std::move(bytes));
    QApplication::restoreOverrideCursor();
    if (!loaded) {
        showMessage(composeMessage(QStringLiteral("Load error for file \"^0\"."), name));
        pathName_.clear();
        return false;
    }
    sourcePath_ = path;
    // For a data file, pathName_ stays and Save writes back to it. For an OV file it is cleared,
    // so that doFileSave asks for a new name instead of writing over the program.
    if (!isDataFile_) {
        pathName_.clear();
        setWindowTitle(titleText_);
        updateViews();
    }
    displayTitle_ = titleText_;
    // A data file shows both names: the title "Triangle" with the file corners.ovd gives "Triangle
    // - corners.ovd".
    if (isDataFile_) {
        const QString dataTitle = QFileInfo(pathName_).fileName();
        if (!dataTitle.isEmpty()) displayTitle_ += QStringLiteral(" - ") + dataTitle;
    }
    setWindowTitle(displayTitle_);
    modified_ = false;
    reloadPath_ = path;
    // The observers learn the instance only now that it exists.
    registerTitleObserver(this, instanceId_);
    return true;
}

// Turns the bytes into an initialised and drawn instance. The steps depend on each other: decode
// the text, open it, set the names, attach the view, run the initialisation, then draw. A failure
// after opening closes the instance again, so a false result leaves none behind.
bool OVDoc::loadInstance(const QString& name, const QString& path, QByteArray bytes) {
    fileName_.clear();
    titleText_.clear();
    Host* h = hostOf();
    if (h == nullptr) {
        showMessage(QStringLiteral("No memory for the OV runtime"));
        return false;
    }
    // A UTF-8 byte order mark is dropped so that the text starts with its first real character.
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    // A text naming its charset is converted to UTF-8 first.
    if (zem::findCharsetDirective(bytes.constData(), int64_t(bytes.size()), nullptr, nullptr)) {
        const int64_t size = int64_t(bytes.size());
        // The conversion works in place in a buffer of four times the size plus 4, so 100 bytes
        // get 404. The limit of 2^28 bytes keeps that buffer near 1 GiB. Larger texts, and those
        // whose conversion fails, go on with their bytes unchanged.
        if (size <= (int64_t(1) << 28)) {
            QByteArray converted = bytes;
            converted.resize(qsizetype(size * 4 + 4));
            int64_t length = size;
            if (zem::convertSourceCharset(h->ctx, converted.data(), int64_t(converted.size()), &length, 0) == 0 &&
                length >= 0 && length <= int64_t(converted.size())) {
                converted.resize(qsizetype(length));
                bytes.swap(converted);
            }
        }
    }
    const QByteArray name8 = name.toUtf8();
    const QByteArray path8 = path.toUtf8();
    // An error left from earlier work must not be taken for one of this load.
    zem::clearError(h->ctx);
    int64_t id = -1;
    uint8_t dataFile = 0;
    int rc = openOVDocument(&h->memory, &id, name8.constData(), int64_t(name8.size()), path8.constData(),
                            bytes.constData(), int64_t(bytes.size()), &dataFile);
    h->ctx = engineOf(h->memory);
    if (rc != 0) {
        // Code 402 ends the load without an error box here; loadText still reports that the file
        // could not be loaded.
        if (rc != 402) showErrorCode(rc);
        return false;
    }
    isDataFile_ = dataFile != 0;
    instanceId_ = id;
    // Set before refreshTitle, which falls back on the file name when the instance has no title.
    fileName_ = cutTitle(name);
    refreshTitle();
    // The instance has to know its size and view before its initialisation handlers run and the
    // first drawing is made.
    attachView();
    // Initialising ends with the first redraw. A handler that overflowed
    // has grown the block or rearranged its areas meanwhile: the instance is
    // initialised again, as long as the areas change.
    for (;;) {
        // An overflow alone does not justify another try; the count of rearrangements must have
        // moved as well. If it goes from 5 to 6, the reset is repeated; if it then stays at 6, the
        // loop ends with the overflow code. This keeps a handler that can never fit from looping
        // for ever. Script instances get a single try.
        const int64_t changesBefore = ovMemoryRearrangements();
        rc = resetInstance(&h->memory, id);
        if (!isOVOverflowCode(rc) || ovMemoryRearrangements() == changesBefore ||
            isScriptInstance(h->memory, id)) {
            break;
        }
    }
    h->ctx = engineOf(h->memory);
    if (rc == 0) {
        rc = redrawInstance(&h->memory, id);
        h->ctx = engineOf(h->memory);
    }
    if (rc != 0) {
        // An instance whose initialisation failed is no document.
        if (rc != 402) showErrorCode(rc);
        setInstanceView(id, nullptr);
        closeInstance(&h->memory, id);
        h->ctx = engineOf(h->memory);
        // The id is forgotten once the instance is closed, otherwise the destructor would close it
        // a second time.
        instanceId_ = -1;
        isDataFile_ = false;
        return false;
    }
    // The title is read a second time because the initialisation may have changed it since the
    // file was opened.
    refreshTitle();
    refreshInfoViews(this);
    runPostCommand();
    return true;
}

void OVDoc::refreshTitle() {
    QString title;
    // Prefers the instance's own title, cut to the capacity, and uses the file name if there is
    // none or it is empty.
    titleText_ = instanceTitle(instanceId_, &title) ? cutTitle(title) : fileName_;
}

// Composes the window title the way loadText does. The arguments are not needed, as the document
// reads the title of its own instance.
void OVDoc::onNotify(const QString&, int64_t) {
    refreshTitle();
    displayTitle_ = titleText_;
    if (isDataFile_) {
        const QString dataTitle = QFileInfo(pathName_).fileName();
        if (!dataTitle.isEmpty()) displayTitle_ += QStringLiteral(" - ") + dataTitle;
    }
    setWindowTitle(displayTitle_);
}

bool loadExampleInstance(int64_t* id) {
    Host* h = hostOf();
    if (h == nullptr) return false;
    zem::clearError(h->ctx);
    // The length leaves out the zero that ends the literal, and 7 is the length of "Example". The
    // instance is only loaded here; the caller has to reset and redraw it.
    const int rc = loadOVFile(&h->memory, id, "Example", 7, nullptr, kExampleOVFile,
                              int64_t(sizeof kExampleOVFile - 1), nullptr, 0);
    h->ctx = engineOf(h->memory);
    if (rc != 0) {
        showErrorCode(rc);
        return false;
    }
    return true;
}

// Gives the built-in example to this document. Once it is loaded, a failing reset or redraw is
// reported but the document stays, unlike in loadInstance, which closes the instance. No source
// path is set here, and without one saveModified does not ask about changes.
bool OVDoc::loadExample() {
    isDataFile_ = false;
    fileName_ = titleText_ = QStringLiteral("Triangle");
    int64_t id = -1;
    if (!loadExampleInstance(&id)) return false;
    Host* h = hostOf();
    instanceId_ = id;
    fileName_ = titleText_ = QStringLiteral("Demo");
    attachView();
    int rc = resetInstance(&h->memory, id);
    h->ctx = engineOf(h->memory);
    if (rc == 0) {
        rc = redrawInstance(&h->memory, id);
        h->ctx = engineOf(h->memory);
    }
    if (rc != 0) showErrorCode(rc);
    displayTitle_ = QStringLiteral("Example");
    pathName_.clear();
    modified_ = false;
    registerTitleObserver(this, instanceId_);
    updateViews();
    setWindowTitle(displayTitle_);
    runPostCommand();
    return true;
}

// Writes the instance through the engine's output: writeOVFile is handed the channel's descriptor,
// and the channel passes the data to the file set here. With wholeFile false the result is a data
// file, with true a complete OV file.
bool OVDoc::saveThroughChannel(const QString& path, bool wholeFile) {
    const QString name = QFileInfo(path).fileName();
    Host* h = hostOf();
    if (h == nullptr) return false;
    // The new content replaces the old file only at commit, so a failure while generating it
    // cannot leave a half-written document under the user's name.
    platform::ReplacingFile file;
    if (!file.open(path.toStdString())) {
        showMessage(composeMessage(QStringLiteral("Cannot write to file \"^0\"."), name));
        return false;
    }
    gSaveChannel.file = &file;
    int rc = writeOVFile(&h->memory, instanceId_, gSaveChannel.fd, wholeFile);
    // Reset on success and failure alike, because file is a local object and the channel outlives
    // it.
    gSaveChannel.file = nullptr;
    h->ctx = engineOf(h->memory);
    if (rc != 0) {
        // The old file stays as it was.
        file.discard();
        const QString text = errorText(rc);
        showMessage(text.isEmpty() ? composeMessage(QStringLiteral("Error when generating data for file \"^0\"."), name) : text);
        return false;
    }
    if (!file.commit()) {
        showMessage(composeMessage(QStringLiteral("Cannot write to file \"^0\"."), name));
        return false;
    }
    return true;
}

// After a successful save the document counts as a data file tied to this path, so the next Save
// writes there without asking. A failed save changes none of its state.
bool OVDoc::saveDocument(const QString& path) {
    if (!saveThroughChannel(path, false)) return false;
    pathName_ = path;
    if (gServices.addRecentFile) gServices.addRecentFile(path);
    modified_ = false;
    isDataFile_ = true;
    return true;
}

// The path is not kept, and the document no longer counts as a data file, so the next Save asks
// for a name again.
bool OVDoc::saveAsOVFile(const QString& path) {
    if (!saveThroughChannel(path, true)) return false;
    modified_ = false;
    pathName_.clear();
    isDataFile_ = false;
    return true;
}

bool OVDoc::doFileSave() {
    if (isDataFile_ && !pathName_.isEmpty()) return saveDocument(pathName_);
    return saveAs();
}

bool OVDoc::saveAs() {
    // Proposes the name without its last extension: "/work/tri.v2.ovd" gives "tri.v2", offered as
    // "tri.v2.ovd". If nothing is left, the title is used, and then "Untitled".
    QString base = QFileInfo(pathName_.isEmpty() ? fileName_ : pathName_).completeBaseName();
    if (base.isEmpty()) base = titleText_.isEmpty() ? QStringLiteral("Untitled") : titleText_;
    QString path;
    if (!prompter().saveFile(gServices.dialogParent, QStringLiteral("Save As"), base + QStringLiteral(".ovd"),
                             QStringLiteral("OV Data file (*.ovd);;OV file (*.ov)"), &path)) {
        return false;
    }
    // A name without an extension got the chosen filter's in the dialog.
    if (!hasFileExtension(path)) path += QStringLiteral(".ovd");
    // The suffix decides the format, not the filter picked in the dialog: "ovd" saves the data,
    // another suffix writes the whole OV file.
    const bool ok = QFileInfo(path).suffix() == QLatin1String("ovd") ? saveDocument(path) : saveAsOVFile(path);
    if (ok && gServices.addRecentFile) gServices.addRecentFile(path);
    return ok;
}

// True means that the window may close. There is no question if the service is absent or declines
// it, if nothing was modified, or if the document has no source file, as with figure windows.
bool OVDoc::saveModified() {
    const bool ask = gServices.askBeforeClosing ? gServices.askBeforeClosing() : false;
    if (!ask || sourcePath_.isEmpty() || !modified_) return true;
    QString text;
    if (isDataFile_) {
        text = QStringLiteral("Do you want to save your changes");
        const QString dataTitle = QFileInfo(pathName_).fileName();
        if (!dataTitle.isEmpty()) text += QStringLiteral(" to ") + dataTitle;
        text += QStringLiteral("?");
    } else {
        text = QStringLiteral("Do you want to save your changes to OV file ") + fileName_ +
               QStringLiteral(" as a new file?");
    }
    return askSaveChanges(gServices.dialogParent, kCaption, text, [this] { return doFileSave(); });
}

void OVDoc::reload() {
    if (!reloadPath_.has_value()) return;
    // Copied first, because loadText clears reloadPath_ at its start.
    const QString path = *reloadPath_;
    // The merged menus belong to the instance that is replaced.
    const bool merged = instanceId_ >= 0 && instanceMenusOwner() == instanceId_;
    Host* h = hostOf();
    if (h != nullptr && instanceId_ >= 0) {
        // The old instance is detached and closed before the file is opened again. Opening only
        // overwrites the id, and the old instance would otherwise stay in the runtime's block with
        // no document to close it.
        setInstanceView(instanceId_, nullptr);
        closeInstance(&h->memory, instanceId_);
        h->ctx = engineOf(h->memory);
        instanceId_ = -1;
    }
    openDocument(path);
    updateViews();
    // The new instance has another record, so its menus are merged again, but only if the replaced
    // one had its menus in the bar.
    if (merged) installMenus(false);
}

// Runs the initialisation again and redraws. Only a reset that succeeds clears the modified mark;
// after a failed one the unsaved state is kept.
void OVDoc::resetData() {
    Host* h = hostOf();
    if (h == nullptr) return;
    int rc = resetInstance(&h->memory, instanceId_);
    h->ctx = engineOf(h->memory);
    if (rc == 0) {
        rc = redrawInstance(&h->memory, instanceId_);
        h->ctx = engineOf(h->memory);
        updateViews();
        modified_ = false;
        return;
    }
    const QString text = errorText(rc);
    showMessage(text.isEmpty() ? QStringLiteral("Reset error") : text);
}

void OVDoc::dumpData() {
    Host* h = hostOf();
    if (h == nullptr) return;
    // The same data a data file would hold, sent to descriptor 1 instead of the save channel. The
    // flush below makes it appear at once rather than with later output.
    const int rc = writeOVFile(&h->memory, instanceId_, 1, false);
    h->ctx = engineOf(h->memory);
    if (h->textOutput != nullptr) h->textOutput->flush();
    if (rc != 0 && rc != 402) {
        const QString text = errorText(rc);
        showMessage(text.isEmpty() ? QStringLiteral("Dump error") : text);
    }
}

// Carries out a redraw the instance has asked for. A failing redraw gives no message here, and the
// view is then not updated.
void OVDoc::pollUpdate() {
    Host* h = hostOf();
    if (h == nullptr || !takeRedrawRequest(h->memory, instanceId_)) return;
    const int rc = redrawInstance(&h->memory, instanceId_);
    h->ctx = engineOf(h->memory);
    if (rc == 0) updateViews();
}

bool OVDoc::canSave() const {
    Host* h = hostOf();
    return h != nullptr && isSavableInstance(h->memory, instanceId_);
}

// A reset needs only a declaration section. Saving asks for more, as isSavableInstance shows.
bool OVDoc::canResetData() const {
    Host* h = hostOf();
    int64_t header = 0;
    return h != nullptr && instanceId_ >= 0 && findDeclarationSection(h->memory, instanceId_, &header) == 0;
}

QString OVDoc::aboutMenuText() const {
    return titleText_.isEmpty() ? QStringLiteral("About OV File") : QStringLiteral("About ") + titleText_;
}

QString OVDoc::helpMenuText() const {
    return titleText_.isEmpty() ? QStringLiteral("OV File Help") : titleText_ + QStringLiteral(" Help");
}

// The menu bar is that of the top-level window above the view, so nothing is merged while the view
// is not inside a main window. The argument has no effect.
void OVDoc::installMenus(bool) {
    auto* main = view_ != nullptr ? qobject_cast<QMainWindow*>(view_->window()) : nullptr;
    if (main == nullptr) return;
    installInstanceMenus(instanceId_, main->menuBar());
    main->menuBar()->update();
}

void OVDoc::removeMenus() {
    auto* main = view_ != nullptr ? qobject_cast<QMainWindow*>(view_->window()) : nullptr;
    removeInstanceMenus(main != nullptr ? main->menuBar() : nullptr);
}

// True says that the command was handled, not that it succeeded: a cancelled save also gives true.
// Ids not listed here go on to the figure commands.
bool OVDoc::onCommand(int id) {
    switch (id) {
        case kIdFileSave:
            doFileSave();
            return true;
        case kIdFileSaveAs:
            saveAs();
            return true;
        case kIdExportGraphics:
            onExportGraphics(this);
            return true;
        case kIdReload:
            reload();
            return true;
        case kIdResetData:
            resetData();
            return true;
        case kIdDumpData:
            dumpData();
            return true;
        case kIdEditOVFile:
            if (gServices.openEditor && !sourcePath_.isEmpty()) gServices.openEditor(sourcePath_, 0, documentNumber_);
            return true;
        case kIdAboutOVFile:
            showAboutWindow(this);
            return true;
        case kIdOVFileHelp:
            showHelpWindow(this);
            return true;
        default:
            return onFigureCommand(this, id);
    }
}

// The counterpart of onCommand: it sets whether a command is available and, for the about and help
// entries, their text as well.
bool OVDoc::onUpdateCommand(int id, CommandState* state) {
    QString text;
    switch (id) {
        case kIdFileSave:
        case kIdFileSaveAs:
        case kIdDumpData:
            state->enabled = canSave();
            return true;
        case kIdExportGraphics:
            state->enabled = true;
            return true;
        case kIdReload:
            state->enabled = canReload();
            return true;
        case kIdResetData:
            state->enabled = canResetData();
            return true;
        case kIdEditOVFile:
            state->enabled = bool(gServices.openEditor) && !sourcePath_.isEmpty();
            return true;
        case kIdAboutOVFile:
            // The version text is fetched only to learn whether there is one; without it the entry
            // is disabled. Help below does the same with selector 'h'.
            state->enabled = instanceTitle(instanceId_, &text, 'v');
            state->text = aboutMenuText();
            return true;
        case kIdOVFileHelp:
            state->enabled = instanceTitle(instanceId_, &text, 'h');
            state->text = helpMenuText();
            return true;
        default:
            return onUpdateFigureCommand(this, id, state);
    }
}

// ---------------------------------------------------------------------------
// Free functions

OVDoc* openOVDocumentFile(const QString& path) {
    OVDoc* doc = OVDoc::create();
    if (doc == nullptr) return nullptr;
    if (doc->openDocument(path)) {
        if (doc->frame() != nullptr) doc->frame()->activateFrame();
        return doc;
    }
    // A failed load leaves no window behind.
    delete doc->frame();
    return nullptr;
}

// A copy, so a loop over it is not disturbed when documents are added to or taken from the list.
QList<OVDoc*> ovDocuments() { return QList<OVDoc*>(gDocuments.begin(), gDocuments.end()); }

OVDoc* documentOfInstance(int64_t id) {
    // Documents without an instance all have the id -1, and a search for it would return the first
    // of them.
    if (id < 0) return nullptr;
    for (OVDoc* doc : gDocuments) {
        if (doc->instanceId() == id) return doc;
    }
    return nullptr;
}

// The runtime calls this hook when an instance needs a window. It returns the view's address as an
// integer, or 0 when no window could be made; in that case no figure number is used up.
intptr_t createFigureWindow(OVMemory** memory, int64_t instance, intptr_t) {
    OVDoc* doc = OVDoc::create();
    if (doc == nullptr) return 0;
    doc->setWindowTitle(QStringLiteral("Figure %1").arg(gFigureCounter++));
    // Passes on the caller's block pointer, so the instance is looked up in the block that is
    // making the call.
    doc->setInstanceId(instance, memory);
    if (doc->frame() != nullptr) doc->frame()->activateFrame();
    return reinterpret_cast<intptr_t>(doc->view());
}

void discardFigureWindow(Host* host, int64_t instance) {
    OVDoc* doc = documentOfInstance(instance);
    if (doc == nullptr || doc->frame() == nullptr) {
        // With no window to delete, no destructor will close the instance, so it is closed here.
        closeInstance(&host->memory, instance);
        host->ctx = engineOf(host->memory);
        return;
    }
    // Only the number given out last is taken back. With Figures 1 to 3 open the counter is 4:
    // discarding Figure 3 sets it to 3, so the next figure is Figure 3 again, while discarding
    // Figure 1 leaves it at 4. A window whose title has changed gives nothing back.
    if (doc->windowTitle() == QStringLiteral("Figure %1").arg(gFigureCounter - 1)) --gFigureCounter;
    // The document goes with its frame and closes the instance.
    delete doc->frame();
    host->ctx = engineOf(host->memory);
}

namespace {

// The Figure Window's document (null until it is opened).
QPointer<OVDoc> gFigureWindow;

// A changed figure shows itself: a hidden or minimised frame is restored,
// a maximised one left as it is.
void showChangedFrame(OVDoc* doc) {
    OVMDIDocFrame* frame = doc->frame();
    if (frame == nullptr || frame->isMaximized()) return;
    if (frame->isMinimized() || frame->isHidden()) frame->showNormal();
}

}  // namespace

// Returns the one Figure Window, creating it on first use or after it was closed, when the
// QPointer has become null. The flag on its frame makes eventFilter let it close without a
// question.
OVDoc* openFigureWindowDocument() {
    if (gFigureWindow != nullptr) return gFigureWindow;
    OVDoc* doc = OVDoc::create();
    if (doc == nullptr) return nullptr;
    if (doc->frame() != nullptr) doc->frame()->isFigureWindowFrame = true;
    gFigureWindow = doc;
    return doc;
}

OVDoc* figureWindowDocument() { return gFigureWindow; }

// Brings the windows up to date in two passes: first the instances marked for repainting, then
// titles, menus and requested redraws of each document. Record pointers are fetched again after
// calls that may change the runtime's block, so keep that pattern when adding steps.
void updateInstanceWindows() {
    Host* h = hostOf();
    if (h == nullptr || h->memory == nullptr) return;
    // The instances whose content changed, in the runtime's record order.
    for (int64_t k = 0; h->memory != nullptr && k < h->memory->instanceCount; ++k) {
        const int64_t id = instanceRecordId(instanceRecordAt(h->memory, k));
        OVInstance* r = findInstance(h->memory, id);
        if (r == nullptr || !(r->flags & kInstRepaint)) continue;
        OVDoc* doc = documentOfInstance(id);
        if (doc == nullptr) {
            // Drawn without a window of its own: the Figure Window shows
            // it when it shows nothing else; otherwise nobody will, and the
            // mark goes so that the window is not shown again and again.
            doc = openFigureWindowDocument();
            if (doc == nullptr) continue;
            r = findInstance(h->memory, id);
            if (r == nullptr) continue;
            // The Figure Window takes the instance if it has none or its own no longer exists.
            // Suppose instances 4 and 7 are marked and neither has a document: the window opens
            // with 4, then 7 finds it occupied and merely loses its repaint mark.
            if (doc->instanceId() < 0 || findInstance(h->memory, doc->instanceId()) == nullptr) {
                doc->setInstanceId(id, &h->memory);
                r = findInstance(h->memory, id);
            } else if (r != nullptr) {
                r->flags &= ~kInstRepaint;
            }
        }
        doc->updateViews();
        showChangedFrame(doc);
    }
    // Titles, and the redraw requests.
    for (OVDoc* doc : ovDocuments()) {
        const int64_t id = doc->instanceId();
        OVInstance* r = findInstance(h->memory, id);
        if (r == nullptr) continue;
        // A changed title leads to new menus, window title and info views, and counts as a
        // modification of the document. The mark is cleared last, on a record looked up again,
        // because the steps before may have moved it.
        if (r->flags & kInstRefreshTitle) {
            // Only the instance whose menus are merged merges them again.
            if (instanceMenusOwner() == id) doc->installMenus(false);
            r = findInstance(h->memory, id);
            if (r == nullptr) continue;
            doc->refreshTitle();
            doc->setWindowTitle(doc->titleText());
            doc->setModified(true);
            refreshInfoViews(doc);
            r = findInstance(h->memory, id);
            if (r != nullptr) r->flags &= ~kInstRefreshTitle;
        }
        doc->pollUpdate();
    }
}

// Tells whether the section holds a second declaration that is not a script. With a header at 100
// of length 20 and the section's end at 180, the next one is at 120 and its kind decides. If the
// section ended at 120, there would be nothing to save. The test against declUsed comes before the
// kind is read, so the read stays within the used area.
bool isSavableInstance(OVMemory* m, int64_t id) {
    if (m == nullptr || id < 0) return false;
    int64_t header = 0;
    if (findDeclarationSection(m, id, &header) != 0) return false;
    const int64_t end = declSectionEnd(m, header);
    const int64_t next = header + declLengthAt(m, header);
    return next < end && next + 1 < m->declUsed && declKindAt(m, next) != kDeclScript;
}

bool takeRedrawRequest(OVMemory* m, int64_t id) {
    if (m == nullptr || id < 0) return false;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return false;
    // The initialising mark goes even if no redraw was requested. The request mark is only read
    // here and stays set.
    r->flags &= ~kInstInitialising;
    return (r->flags & kInstRedrawRequested) != 0;
}

// A document has at most one title entry: the earlier one is removed first, so registering again
// moves it to the new id instead of adding a second.
void registerTitleObserver(OVDoc* client, int64_t id) {
    unregisterTitleObservers(client);
    // Room for 16 at first, doubled when full.
    if (gObservers.capacity() < 16) gObservers.reserve(16);
    if (gObservers.size() == gObservers.capacity()) gObservers.reserve(gObservers.capacity() * 2);
    gObservers.push_back({client, QStringLiteral("title"), id});
}

void unregisterTitleObservers(OVDoc* client) {
    gObservers.erase(std::remove_if(gObservers.begin(), gObservers.end(),
                                    [client](const NotificationEntry& e) {
                                        return e.client == client && e.key == QLatin1String("title");
                                    }),
                     gObservers.end());
}

// Tells the clients registered for this id, in order of registration. One that registers during
// the loop is not in the copy and hears only of the next change.
void notifyTitleChanged(int64_t id) {
    // A copy: a notification may change the list.
    const std::vector<NotificationEntry> entries = gObservers;
    for (const NotificationEntry& e : entries) {
        if (e.id == id && e.key == QLatin1String("title")) e.client->onNotify(e.key, id);
    }
}

}  // namespace orv::gui
