/*
 * Connects one runtime instance to a Qt widget: paint, size, mouse, wheel, key and timer events
 * become calls into the runtime, and the view's commands print, copy, select, undo and set the
 * font. The usual path fetches the host and the document's instance id, calls the runtime with the
 * address of the host's memory block, renews the host's context, then repaints or updates the
 * windows. Calls that may draw straight to the screen stand between beginDirectDrawing and
 * endDirectDrawing, which share buffer_. buttonHeld_ carries an accepted press on to the later
 * moves and the release. Printing and copying lay the same instance out for another surface, so
 * the window layout has to be made again afterwards.
 */
#include "shell/documents/ov_view.h"

#include "shell/ov_host.h"
#include "shell/platform/text_utilities.h"

#include <QApplication>
#include <QBitmap>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPageLayout>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QSvgGenerator>
#include <QSvgRenderer>
#include <QTimerEvent>
#include <QWheelEvent>

#include <array>
#include <cmath>

#include "ov/commands.h"
#include "ov/figure_options.h"
#include "ov/hover.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/mouse.h"
#include "platform/settings_store.h"
#include "shell/documents/figure_commands.h"
#include "shell/documents/instance_menus.h"
#include "shell/documents/ov_document.h"
#include "shell/host/host.h"
#include "shell/platform/print_support.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

namespace {

// Starting value of rc where no handler can be called. Being nonzero, it takes the same branch as
// a handler that did not accept the event.
constexpr int kNothingDone = 10200;
// The one nonzero answer of handleMouseDrag that leaves a drag running; the others end it.
constexpr int kMoveTooSoon = 10202;

// The host while it has its block, else null.
Host* blockHost() {
    // Looked up at each use instead of being kept, because installOVDocuments is called again
    // after a new host is created and a stored pointer would then be stale.
    Host* h = ovDocServices().host;
    return h != nullptr && h->memory != nullptr ? h : nullptr;
}

// Runtime calls take the address of h->memory and so can put another block there. ctx is derived
// from the block, so it is fetched again after such a call, before anything else relies on it.
void renewContext(Host* h) {
    if (h != nullptr && h->memory != nullptr) h->ctx = engineOf(h->memory);
}

// A null host or an id that is not found reads as a clear flag, so callers can ask after a handler
// has run without first checking that the instance still exists.
bool flagSet(Host* h, int64_t id, int32_t flag) {
    if (h == nullptr) return false;
    const OVInstance* r = findInstance(h->memory, id);
    return r != nullptr && (r->flags & flag) != 0;
}

// ---------------------------------------------------------------------------
// Cursor images of our own (resources 150 to 166), drawn once: black
// strokes with a white outline on 32 x 32 pixels, the hot spot in the
// middle (the tip for the manipulate arrow).

enum class Glyph { Manipulate, ZoomIn, ZoomOut, ZoomXIn, ZoomXOut, Orbit, Roll, ZoomCamera, DollyLateral, DollyForward };

// Runs draw twice, first 4 wide in white, then 2 wide in black on top, which leaves one pixel of
// white on either side of each stroke. draw must give the same strokes both times and must not set
// a pen of its own.
void strokeTwice(QPainter& p, const std::function<void()>& draw) {
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw();
    p.setPen(QPen(Qt::black, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw();
}

// Draws two barbs from tip, each 4 back along the line and 3 to the side. For tip (28, 16) and
// from (4, 16), u is (1, 0) and n is (0, 1), so the barbs end at (24, 19) and (24, 13). Equal
// points have no direction and draw nothing, which also avoids a division by zero.
void arrowHead(QPainter& p, QPointF tip, QPointF from) {
    const QPointF d = tip - from;
    const double len = std::hypot(d.x(), d.y());
    if (len <= 0) return;
    const QPointF u = d / len, n(-u.y(), u.x());
    p.drawLine(tip, tip - 4 * u + 3 * n);
    p.drawLine(tip, tip - 4 * u - 3 * n);
}

QCursor glyphCursor(Glyph g) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    int hotX = 16, hotY = 16;
    switch (g) {
        case Glyph::Manipulate: {
            // An arrow with a small grip square beside its tip.
            hotX = 3;
            hotY = 3;
            const QPolygonF arrow({QPointF(3, 3), QPointF(3, 21), QPointF(8, 16), QPointF(12, 24),
                                   QPointF(15, 22), QPointF(11, 15), QPointF(18, 15)});
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::black);
            p.drawPolygon(arrow);
            // The arrow was filled; without this reset the grip square would be filled black too
            // instead of staying an outline.
            p.setBrush(Qt::NoBrush);
            strokeTwice(p, [&] { p.drawRect(QRectF(19, 19, 8, 8)); });
            break;
        }
        // The four magnifiers share their strokes, and their hot spot is the centre of the lens at
        // (12, 12), not the middle of the pixmap, so the click lands on what the lens surrounds.
        case Glyph::ZoomIn:
        case Glyph::ZoomOut:
        case Glyph::ZoomXIn:
        case Glyph::ZoomXOut: {
            // A magnifier with + or -, the x variants with an arrow below.
            hotX = 12;
            hotY = 12;
            const bool in = g == Glyph::ZoomIn || g == Glyph::ZoomXIn;
            const bool alongX = g == Glyph::ZoomXIn || g == Glyph::ZoomXOut;
            strokeTwice(p, [&] {
                p.drawEllipse(QPointF(12, 12), 8, 8);
                p.drawLine(QPointF(18, 18), QPointF(26, 26));
                // This horizontal stroke alone is the minus sign; the vertical one, added for the
                // zoom-in variants, turns it into a plus.
                p.drawLine(QPointF(8, 12), QPointF(16, 12));
                if (in) p.drawLine(QPointF(12, 8), QPointF(12, 16));
                if (alongX) {
                    p.drawLine(QPointF(2, 29), QPointF(20, 29));
                    arrowHead(p, QPointF(2, 29), QPointF(20, 29));
                    arrowHead(p, QPointF(20, 29), QPointF(2, 29));
                }
            });
            break;
        }
        case Glyph::Orbit:
            strokeTwice(p, [&] {
                p.drawEllipse(QPointF(16, 16), 12, 6);
                arrowHead(p, QPointF(28, 16), QPointF(27, 12));
                p.drawPoint(QPointF(16, 16));
            });
            break;
        case Glyph::Roll:
            strokeTwice(p, [&] {
                // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
                // o'clock. The arc starts at 30 degrees and sweeps 300, leaving a 60 degree gap on
                // the right; the arrow head sits at its starting end, near (25, 11).
                p.drawArc(QRectF(6, 6, 20, 20), 30 * 16, 300 * 16);
                arrowHead(p, QPointF(25, 11), QPointF(22, 7));
            });
            break;
        case Glyph::ZoomCamera:
            strokeTwice(p, [&] {
                p.drawRect(QRectF(6, 10, 14, 12));
                p.drawPolygon(QPolygonF({QPointF(20, 14), QPointF(27, 10), QPointF(27, 22), QPointF(20, 18)}));
            });
            break;
        case Glyph::DollyLateral:
            strokeTwice(p, [&] {
                p.drawLine(QPointF(4, 16), QPointF(28, 16));
                p.drawLine(QPointF(16, 4), QPointF(16, 28));
                arrowHead(p, QPointF(4, 16), QPointF(28, 16));
                arrowHead(p, QPointF(28, 16), QPointF(4, 16));
                arrowHead(p, QPointF(16, 4), QPointF(16, 28));
                arrowHead(p, QPointF(16, 28), QPointF(16, 4));
                p.drawRect(QRectF(13, 13, 6, 6));
            });
            break;
        case Glyph::DollyForward:
            strokeTwice(p, [&] {
                p.drawLine(QPointF(16, 3), QPointF(16, 29));
                arrowHead(p, QPointF(16, 3), QPointF(16, 29));
                arrowHead(p, QPointF(16, 29), QPointF(16, 3));
                p.drawLine(QPointF(9, 10), QPointF(23, 10));
                p.drawLine(QPointF(6, 22), QPointF(26, 22));
            });
            break;
    }
    // The painter has to finish with the pixmap before the cursor is made from it.
    p.end();
    return QCursor(pixmap, hotX, hotY);
}

// Cursor resource numbers 150 to 166 by code, 0 for the arrow, -1 to keep.
int resourceOfCode(int code) {
    switch (code) {
        case 0: case 9: return 0;
        // The resource numbers do not follow the order of the codes: code 2 gives 154, while code
        // 6 gives 151. Both this table and the switch in cursorForCode need an entry for a new
        // cursor.
        case 1: return 150;
        case 2: return 154;
        case 3: return 155;
        case 4: return 156;
        case 5: return 157;
        case 6: return 151;
        case 7: return 152;
        case 8: return 153;
        case 10: case 11: return 159;
        case 12: case 13: return 158;
        // Opposite pairs share a cursor: 14 and 17 lead to the diagonal falling to the right, 15
        // and 16 to the one rising to the right.
        case 14: case 17: return 161;
        case 15: case 16: return 160;
        case 18: case 19: return 164;
        case 20: return 163;
        case 21: return 162;
        case 22: return 165;
        case 23: return 166;
        default: return -1;
    }
}

// Each image is drawn on first request, since a QPixmap needs the running GUI application. The
// enumerator's value is the index, so both arrays must grow when Glyph gets an eleventh entry. The
// returned reference stays valid because the array is static.
const QCursor& ownCursor(Glyph g) {
    static std::array<QCursor, 10> cursors;
    static std::array<bool, 10> made{};
    const size_t i = size_t(g);
    if (!made[i]) {
        cursors[i] = glyphCursor(g);
        made[i] = true;
    }
    return cursors[i];
}

// The settings of the documents.
platform::SettingsStore* settingsStore() { return ovDocServices().settings; }

}  // namespace

// Static, so one tracker serves all views. While it is empty, trackPopup lets Qt run the menus.
std::function<void(QMenu*, const QPoint&)> OVView::popupTracker;

// Falls back to Arial and -11 both when there is no store or key and when a single value is
// missing from the store. chooseFigureFont writes the same two names, so the pairs must stay in
// step.
QFont figureFontOfSettings() {
    QString name = QStringLiteral("Arial");
    int size = -11;
    if (platform::SettingsStore* store = settingsStore(); store != nullptr && !ovDocServices().settingsKey.empty()) {
        const std::string& key = ovDocServices().settingsKey;
        name = QString::fromStdString(store->readString(key, "FigFontName", "Arial"));
        size = store->readInt(key, "FigFontSize", -11);
    }
    return figureFontFromSettings(name, size);
}

// False means that the cursor should stay as it is: *cursor is then untouched and the callers skip
// setCursor. That is the answer for an unknown code and for a null target.
bool OVView::cursorForCode(int code, QCursor* cursor) {
    const int resource = resourceOfCode(code);
    if (resource < 0 || cursor == nullptr) return false;
    switch (resource) {
        case 0: *cursor = QCursor(Qt::ArrowCursor); break;
        case 150: *cursor = ownCursor(Glyph::Manipulate); break;
        case 151: *cursor = QCursor(Qt::SizeAllCursor); break;
        case 152: *cursor = QCursor(Qt::SizeHorCursor); break;
        case 153: *cursor = QCursor(Qt::SizeVerCursor); break;
        case 154: *cursor = ownCursor(Glyph::ZoomIn); break;
        case 155: *cursor = ownCursor(Glyph::ZoomOut); break;
        case 156: *cursor = ownCursor(Glyph::ZoomXIn); break;
        case 157: *cursor = ownCursor(Glyph::ZoomXOut); break;
        case 158: *cursor = QCursor(Qt::SizeHorCursor); break;
        case 159: *cursor = QCursor(Qt::SizeVerCursor); break;
        case 160: *cursor = QCursor(Qt::SizeBDiagCursor); break;
        case 161: *cursor = QCursor(Qt::SizeFDiagCursor); break;
        case 162: *cursor = ownCursor(Glyph::ZoomCamera); break;
        case 163: *cursor = ownCursor(Glyph::Roll); break;
        case 164: *cursor = ownCursor(Glyph::Orbit); break;
        case 165: *cursor = ownCursor(Glyph::DollyLateral); break;
        case 166: *cursor = ownCursor(Glyph::DollyForward); break;
        default: return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Creation, size, paint

OVView::OVView(OVDoc* document, QWidget* parent) : QWidget(parent), document_(document) {
    // Tells Qt not to clear the widget before painting. paintEvent must therefore cover the whole
    // area itself, which is why it fills the background even when there is no instance.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(64, 48);
    // Without tracking, Qt sends moves only while a button is down, and neither the hover handler
    // nor the cursor under the pointer would be kept up to date.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    figureFont_ = figureFontOfSettings();
    setFont(figureFont_);
    setScreenFigureFont(figureFont_);
    // A 20 ms tick that drives idleTick, and with it the idle handler and the pending window
    // updates.
    timerId_ = startTimer(20);
}

OVView::~OVView() {
    if (timerId_ != 0) killTimer(timerId_);
    // A bracket left open (never expected) closes without a repaint.
    if (buffer_.directPainter != nullptr) endDirectDrawing(nullptr, &buffer_, nullptr);
    releaseCapture();
}

// -1 stands for no instance, whether the document is gone or simply has none; the event handlers
// test for id < 0 before they call the runtime.
int64_t OVView::instanceId() const { return document_ != nullptr ? document_->instanceId() : -1; }

void OVView::resizeEvent(QResizeEvent*) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0) return;
    // The rectangle is passed as left, right, top, bottom, in widget pixels from the widget's own
    // corner.
    setInstanceRect(&h->memory, id, 0, double(width()), 0, double(height()));
    processDeferredUpdates(&h->memory);
    renewContext(h);
    if (flagSet(h, id, kInstRepaint)) update();
}

void OVView::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0) {
        painter.fillRect(rect(), palette().color(QPalette::Window));
        return;
    }
    // drawnWidth_ and drawnHeight_ are handed over by address and hold the size of the last
    // layout. printOn sets them to 1 to force a new layout here, and copyToClipboard reads them as
    // the window's size.
    drawInstanceOffscreen(&h->memory, id, &painter, figureFont_, rect(), palette().color(QPalette::Window),
                          &drawnWidth_, &drawnHeight_, &buffer_);
    renewContext(h);
}

// repaint() paints before it returns, whereas update() only queues a paint that may be merged with
// others. It is used where the result of a step must be visible at once.
void OVView::repaintNow() { repaint(); }

// Lets go only when this view holds the grab, so it can be called on each path that may end a
// drag, and more than once, without taking the mouse from another widget.
void OVView::releaseCapture() {
    if (QWidget::mouseGrabber() == this) releaseMouse();
}

void OVView::setDocumentModified() {
    if (document_ != nullptr) document_->setModified(true);
}

// ---------------------------------------------------------------------------
// Mouse

void OVView::mousePressEvent(QMouseEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (event->button() == Qt::LeftButton) {
        onMouseDown(shift, event->position());
    } else if (event->button() == Qt::MiddleButton) {
        onMouseDownExtra(shift, event->position());
    } else {
        QWidget::mousePressEvent(event);
    }
}

void OVView::mouseMoveEvent(QMouseEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // buttons() gives the buttons held during the move; button() is always empty for a move event.
    // The call can also end the drag, so buttonHeld_ is looked at only afterwards.
    onMouseMoveFigure(event->buttons(), shift, event->position());
    // The pointer's cursor while nothing is captured.
    if (!buttonHeld_) {
        Host* h = blockHost();
        const int64_t id = instanceId();
        if (h != nullptr && id >= 0 && rect().contains(event->position().toPoint())) {
            // A pure query: the bracket is closed only if it was opened here, and with a null
            // widget, so nothing is brought to the screen by it.
            const bool began = beginDirectDrawing(&h->memory, &buffer_, figureFont_);
            const int code = getCursorAtPoint(&h->memory, id, event->position().x(), event->position().y(), shift);
            renewContext(h);
            if (began) endDirectDrawing(&h->memory, &buffer_, nullptr);
            QCursor cursor;
            if (cursorForCode(code, &cursor)) setCursor(cursor);
        }
    }
}

void OVView::mouseReleaseEvent(QMouseEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    // A middle-button drag ends as a left-button one.
    if (event->button() == Qt::LeftButton || event->button() == Qt::MiddleButton) {
        // onMouseDownExtra pressed with Shift for the middle button, so its release has to report
        // Shift as well, whatever the keyboard says.
        onMouseUp(event->button() == Qt::MiddleButton ? true : shift, event->position());
    } else {
        QWidget::mouseReleaseEvent(event);
    }
}

void OVView::mouseDoubleClickEvent(QMouseEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (event->button() == Qt::LeftButton) {
        onDoubleClick(shift, event->position());
    } else if (event->button() == Qt::MiddleButton) {
        // Qt delivers the second press of a quick pair as a double click and not as a press.
        // Handling it as another press keeps fast middle clicks from losing every second one.
        onMouseDownExtra(shift, event->position());
    } else {
        QWidget::mouseDoubleClickEvent(event);
    }
}

// Only an rc of 0 starts a drag: the button counts as held, the mouse is grabbed and what was
// drawn directly is shown. In the other cases, with no instance too, the bracket closes without
// showing anything and the whole view is painted at once.
void OVView::onMouseDown(bool shift, const QPointF& point) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    int rc = kNothingDone;
    bool began = false;
    if (h != nullptr && id >= 0) {
        began = beginDirectDrawing(&h->memory, &buffer_, figureFont_);
        rc = handleMouseDown(&h->memory, id, point.x(), point.y(), shift);
        renewContext(h);
    }
    if (rc == 0) {
        buttonHeld_ = true;
        // Qt lets only a visible widget grab the mouse. The grab keeps moves and the release
        // coming here when the pointer leaves the view during a drag.
        if (isVisible()) grabMouse();
        if (h != nullptr) endDirectDrawing(&h->memory, &buffer_, began ? this : nullptr);
        if (flagSet(h, id, kInstRepaint)) update();
        return;
    }
    if (h != nullptr) endDirectDrawing(&h->memory, &buffer_, nullptr);
    repaintNow();
}

void OVView::onMouseDownExtra(bool, const QPointF& point) { onMouseDown(true, point); }

void OVView::onMouseMoveFigure(Qt::MouseButtons buttons, bool shift, const QPointF& point) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0) return;
    bool left = (buttons & Qt::LeftButton) != 0;
    // A middle-button drag is a left-button drag with Shift.
    if ((buttons & Qt::MiddleButton) != 0) {
        left = true;
        shift = true;
    }
    const bool began = beginDirectDrawing(&h->memory, &buffer_, figureFont_);
    // A button that is down is not enough: the press must have been accepted by onMouseDown.
    // Otherwise the move is treated as hovering.
    if (left && buttonHeld_) {
        const int rc = handleMouseDrag(&h->memory, id, point.x(), point.y(), shift);
        renewContext(h);
        if (rc == kMoveTooSoon) {
            // Nothing done: the drag goes on as it was.
            endDirectDrawing(&h->memory, &buffer_, nullptr);
            return;
        }
        // An error ends the drag at this step. The later button release then finds buttonHeld_
        // false, so onMouseUp returns without calling the handler or marking the document
        // modified.
        buttonHeld_ = rc == 0;
        endDirectDrawing(&h->memory, &buffer_, nullptr);
        if (rc != 0) releaseCapture();
        // The step shows at once.
        repaintNow();
        return;
    }
    handleMouseOver(&h->memory, id, point.x(), point.y(), shift);
    renewContext(h);
    // What the handler drew directly is shown before the windows are
    // brought up to date, so that a stale image never stands in for a
    // repaint they ask for.
    endDirectDrawing(&h->memory, &buffer_, began ? this : nullptr);
    updateInstanceWindows();
    // Still held at this point means that neither the left nor the middle button is down any more,
    // so the release never reached the view. The drag is dropped, or the grab would stay.
    if (buttonHeld_) releaseCapture();
    buttonHeld_ = false;
    if (flagSet(h, id, kInstRepaint)) update();
}

void OVView::onMouseUp(bool shift, const QPointF&) {
    // A release counts only after an accepted press. This also swallows the release that follows a
    // double click or a drag that ended early.
    if (!buttonHeld_) return;
    Host* h = blockHost();
    const int64_t id = instanceId();
    int rc = kNothingDone;
    if (h != nullptr && id >= 0) {
        beginDirectDrawing(&h->memory, &buffer_, figureFont_);
        rc = handleMouseUp(&h->memory, id, shift);
        renewContext(h);
        endDirectDrawing(&h->memory, &buffer_, nullptr);
    }
    buttonHeld_ = false;
    releaseCapture();
    setDocumentModified();
    // Both branches paint; they differ in when. An error or a repaint request is shown before
    // returning, an ordinary release can wait for the event loop.
    if (rc != 0 || flagSet(h, id, kInstRepaint)) {
        repaintNow();
    } else {
        update();
    }
}

void OVView::onDoubleClick(bool shift, const QPointF& point) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    int rc = kNothingDone;
    if (h != nullptr && id >= 0) {
        rc = handleMouseDoubleClick(&h->memory, id, point.x(), point.y(), shift);
        renewContext(h);
    }
    // Cleared because the second release of a double click is still to come; with buttonHeld_
    // false, onMouseUp ignores it.
    buttonHeld_ = false;
    releaseCapture();
    if (rc != 0) repaintNow();
    setDocumentModified();
    if (flagSet(h, id, kInstRepaint)) update();
}

void OVView::wheelEvent(QWheelEvent* event) {
    const bool shift = (event->modifiers() & Qt::ShiftModifier) != 0;
    if (onWheel(shift, event->angleDelta().y(), event->globalPosition())) {
        event->accept();
    } else {
        QWidget::wheelEvent(event);
    }
}

bool OVView::onWheel(bool shift, int delta, const QPointF& globalPoint) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0) return false;
    const QPointF p = mapFromGlobal(globalPoint);
    // The delta as a signed 16-bit value; a notch away from the user is -1.
    const double steps = double(int16_t(uint16_t(uint32_t(delta) & 0xFFFF))) / -120.0;
    // A delta of -120 is masked to 0xFF88, read back as -120 and gives 1.0. A finer wheel
    // reporting 60 gives -0.5, so steps need not be a whole number.
    const int rc = handleMouseScroll(&h->memory, id, p.x(), p.y(), 0.0, steps, shift);
    renewContext(h);
    // False makes wheelEvent pass the event to QWidget, which ignores it so that a parent widget
    // can scroll instead.
    if (rc != 0) return false;
    updateInstanceWindows();
    return true;
}

// menu->exec returns only when the menu has closed, and onFigureContextMenu deletes its menus
// right after this call. A popupTracker must therefore be done with the menu when it returns.
void OVView::trackPopup(QMenu* menu, const QPoint& globalPoint) {
    if (menu == nullptr) return;
    if (popupTracker) {
        popupTracker(menu, globalPoint);
    } else {
        menu->exec(globalPoint);
    }
}

void OVView::contextMenuEvent(QContextMenuEvent* event) {
    onFigureContextMenu(event->globalPos());
    event->accept();
}

void OVView::onFigureContextMenu(const QPoint& globalPoint) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    int64_t bits = 0;
    if (h != nullptr) {
        if (const OVInstance* r = findInstance(h->memory, id)) bits = r->uiOptions;
    }
    // Each bit takes one menu away. With 0x10 alone the plots menu appears by itself, with 0x1
    // alone the options appear without a plots entry, and with both set no menu is made and the
    // selection is not touched.
    const bool noPlots = (bits & 0x1) != 0;
    const bool noOptions = (bits & 0x10) != 0;
    if (noPlots && noOptions) return;
    const QPointF p = mapFromGlobal(QPointF(globalPoint));
    bool began = false;
    if (h != nullptr && id >= 0) {
        began = beginDirectDrawing(&h->memory, &buffer_, figureFont_);
        // The click is applied before the menus are built, so they are built with the new
        // selection in place.
        handleSelectClick(&h->memory, id, p.x(), p.y());
        renewContext(h);
    }
    QMenu* options = createFigureOptionsMenu(this);
    QMenu* plots = nullptr;
    bool plotEntries = false;
    if (!noPlots) {
        plots = new QMenu(QStringLiteral("&Plots"), this);
        plotEntries = buildPlotsPopup(id, plots);
        if (plotEntries && options != nullptr) {
            const QList<QAction*> actions = options->actions();
            // Both insertions go before the same first action, which gives plots, then the
            // separator, then the options. With a null first, Qt appends instead, so an empty menu
            // works too.
            QAction* first = actions.isEmpty() ? nullptr : actions.first();
            options->insertMenu(first, plots);
            options->insertSeparator(first);
        }
    }
    if (!noOptions) {
        trackPopup(options, globalPoint);
    } else if (plotEntries) {
        trackPopup(plots, globalPoint);
    }
    if (h != nullptr) endDirectDrawing(&h->memory, &buffer_, began ? this : nullptr);
    if (flagSet(h, id, kInstRepaint)) update();
    // insertMenu takes no ownership and plots is a child of the view, so deleting options does not
    // delete it. Left alone, the menus would pile up with each right click until the view goes.
    delete options;
    delete plots;
}

// ---------------------------------------------------------------------------
// Cursor and keys

void OVView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    updateCursor();
}

// Asks for the pointer's position itself, since it also runs after key events, where Shift may
// have changed the cursor without any mouse move. Outside the view the runtime is not asked.
void OVView::updateCursor() {
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0) return;
    const QPoint p = mapFromGlobal(QCursor::pos());
    const bool began = beginDirectDrawing(&h->memory, &buffer_, figureFont_);
    int code = kCursorKeep;
    if (rect().contains(p)) {
        const bool shift = (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier) != 0;
        code = getCursorAtPoint(&h->memory, id, double(p.x()), double(p.y()), shift);
        renewContext(h);
    }
    if (began) endDirectDrawing(&h->memory, &buffer_, nullptr);
    QCursor cursor;
    if (cursorForCode(code, &cursor)) setCursor(cursor);
}

void OVView::keyPressEvent(QKeyEvent* event) {
    Host* h = blockHost();
    const int64_t id = instanceId();
    // Arrow keys carry no text, so they are sent as codes of their own. They are accepted whatever
    // the handler returns and so do not reach QWidget, unlike text keys.
    int arrow = 0;
    switch (event->key()) {
        case Qt::Key_Up: arrow = 0xF700; break;
        case Qt::Key_Down: arrow = 0xF701; break;
        case Qt::Key_Left: arrow = 0xF702; break;
        case Qt::Key_Right: arrow = 0xF703; break;
        default: break;
    }
    if (arrow != 0) {
        if (h != nullptr && id >= 0) {
            runKeydownHandler(&h->memory, id, arrow);
            renewContext(h);
        }
        updateInstanceWindows();
        event->accept();
        updateCursor();
        return;
    }
    const QString text = event->text();
    bool handled = !text.isEmpty() && h != nullptr && id >= 0;
    if (handled) {
        // Each UTF-16 unit is a character of its own.
        for (const QChar unit : text) {
            // Looked up again for each unit, because the handler for the one before may have
            // changed the host's state.
            Host* now = blockHost();
            if (now == nullptr) {
                handled = false;
                break;
            }
            // One refused unit does not stop the others from being sent, but the whole key event
            // then goes on to QWidget and the window update below is skipped.
            if (runKeydownHandler(&now->memory, id, int64_t(unit.unicode())) != 0) handled = false;
            renewContext(now);
        }
    }
    if (handled) {
        updateInstanceWindows();
        event->accept();
    } else {
        QWidget::keyPressEvent(event);
    }
    updateCursor();
}

void OVView::keyReleaseEvent(QKeyEvent* event) {
    QWidget::keyReleaseEvent(event);
    updateCursor();
}

// ---------------------------------------------------------------------------
// Idle

void OVView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timerId_) {
        idleTick();
        return;
    }
    QWidget::timerEvent(event);
}

void OVView::idleTick() {
    Host* h = blockHost();
    // While a handler runs (a dialog of its own is open, say) nothing runs
    // inside it: no idle handler and no redraw of the windows.
    if (h != nullptr && h->memory->handlerRunning != 0) return;
    if (engineHeld()) return;
    const int64_t id = instanceId();
    if (h != nullptr && id >= 0) {
        runIdleHandler(&h->memory, id, true);
        renewContext(h);
    }
    // Also reached by a view without an instance, so its timer still serves changes and redraw
    // requests of other instances.
    updateInstanceWindows();
}

// ---------------------------------------------------------------------------
// Commands

CommandTarget* OVView::nextCommandTarget() const { return document_.data(); }

// The return value says whether the command belongs to the view, not whether it is enabled. state
// may be null when only that is asked.
bool OVView::onUpdateCommand(int id, CommandState* state) {
    Host* h = blockHost();
    const int64_t instance = instanceId();
    switch (id) {
        case kIdViewPrint:
        case kIdViewPrintPreview:
        case kIdViewFigureFont:
        case kIdViewCopy:
            if (state != nullptr) state->enabled = true;
            return true;
        case kIdViewSelectAll:
            if (state != nullptr) state->enabled = h != nullptr && isInteractiveInstance(h->memory, instance);
            return true;
        case kIdViewUndo:
            if (state != nullptr) state->enabled = h != nullptr && canUndo(h->memory, instance);
            return true;
        case kIdViewRedo:
            if (state != nullptr) state->enabled = h != nullptr && canRedo(h->memory, instance);
            return true;
        default:
            // Not a command of the view; nextCommandTarget names the document as the next one to
            // ask.
            return false;
    }
}

bool OVView::onCommand(int id) {
    switch (id) {
        case kIdViewPrint:
            printWithDialog(this, [this](QPrinter* printer) { printDocument(document(), printer); }, true);
            update();
            return true;
        case kIdViewPrintPreview:
            printPreview();
            return true;
        case kIdViewFigureFont:
            chooseFigureFont();
            return true;
        case kIdViewCopy:
            copyToClipboard();
            return true;
        case kIdViewSelectAll:
            selectAll();
            return true;
        case kIdViewUndo:
        case kIdViewRedo: {
            Host* h = blockHost();
            const int64_t instance = instanceId();
            if (h != nullptr && instance >= 0) {
                if (id == kIdViewUndo) {
                    undo(&h->memory, instance);
                } else {
                    redo(&h->memory, instance);
                }
                renewContext(h);
            }
            updateInstanceWindows();
            return true;
        }
        default:
            return false;
    }
}

void OVView::selectAll() {
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0) return;
    // printOn leaves the printer's device in the block, so the screen's is put back before the
    // selection is drawn.
    installScreenDevice(&h->memory);
    const bool began = beginDirectDrawing(&h->memory, &buffer_, figureFont_);
    selectAllSubplots(&h->memory, id, true);
    renewContext(h);
    endDirectDrawing(&h->memory, &buffer_, began ? this : nullptr);
    if (flagSet(h, id, kInstRepaint)) update();
}

void OVView::chooseFigureFont() {
    QFont chosen = figureFont_;
    // Cancelling leaves the font, the widget and the settings as they were.
    if (!prompter().chooseFont(this, QString(), &chosen)) return;
    // Kept as it will be read back.
    if (chosen.pointSizeF() > kLargestFontHeight) chosen.setPointSizeF(kLargestFontHeight);
    figureFont_ = chosen;
    setFont(figureFont_);
    setScreenFigureFont(figureFont_);
    update();
    if (platform::SettingsStore* store = settingsStore(); store != nullptr && !ovDocServices().settingsKey.empty()) {
        const std::string& key = ovDocServices().settingsKey;
        // Only the stored name is cut to 31 characters; the font in use keeps its full name until
        // the settings are read again.
        store->setString(key, "FigFontName", figureFont_.family().left(31).toStdString());
        // A character height, as a font record keeps it.
        const double points = figureFont_.pointSizeF();
        // Stored as a negative whole number: 9.4 points become -9 and 10.5 become -11 before
        // clamping. A font sized in pixels reports -1 points and is stored as -11, the same
        // default that figureFontOfSettings uses.
        const int height = points > 0 && points <= 1000 ? clampFontHeight(-int(std::lround(points))) : -11;
        store->setInt(key, "FigFontSize", height);
    }
}

// ---------------------------------------------------------------------------
// Printing

void OVView::printOn(QPainter* painter, const QRectF& page) {
    // Works in two passes. The first lays the instance out for the page while no painter is
    // attached (deviceContext 0); the second attaches the painter through record and draws.
    Host* h = blockHost();
    const int64_t id = instanceId();
    if (h == nullptr || id < 0 || painter == nullptr || !painter->isActive()) return;
    OVMemory** memory = &h->memory;
    (*memory)->device = &kPrinterDeviceOps;
    (*memory)->deviceContext = 0;
    // Margins measured for one device do not fit another. They are dropped before the layout,
    // again once the page font is in place, and at the end, so that the screen does not reuse
    // those of the page.
    invalidateSubplotMargins(memory, id);
    // The next paint on the screen lays the instance out again.
    drawnWidth_ = 1;
    drawnHeight_ = 1;
    setInstanceRect(memory, id, page.left(), page.right(), page.top(), page.bottom());
    redrawInstance(memory, id);
    renewContext(h);
    // A fixed font, so the figure font chosen for the screen does not change the printout.
    const QFont font = figureFontFromSettings(QStringLiteral("Arial"), 10);
    invalidateSubplotMargins(memory, id);
    // Lives on the stack while its address stands in the memory block, so deviceContext has to be
    // zero again before this function returns.
    ScreenDrawing record;
    initScreenDrawing(&record, painter, font);
    (*memory)->device = &kPrinterDeviceOps;
    (*memory)->deviceContext = reinterpret_cast<intptr_t>(&record);
    drawInstance(memory, id, false);
    renewContext(h);
    // Drawing may leave painter states saved. They are undone here so that the caller gets its
    // painter back with a balanced save stack.
    while (record.savedStates > 0) {
        painter->restore();
        --record.savedStates;
    }
    (*memory)->deviceContext = 0;
    invalidateSubplotMargins(memory, id);
}

void OVView::printPreview() {
    showPrintPreview(this, [this](QPrinter* printer) { printDocument(document(), printer); }, true);
    update();
}

bool printDocument(OVDoc* doc, QPrinter* printer) {
    if (doc == nullptr || doc->view() == nullptr || printer == nullptr) return false;
    // The instance is fitted to a single page, so the range is fixed to page 1.
    printer->setFromTo(1, 1);
    QPainter painter;
    if (!painter.begin(printer)) return false;
    // Only the size is used: outside full-page mode, Qt places the painter's origin at the corner
    // of the printable area. An area 8 inches wide at 600 dots per inch gives a width of 4800.
    const QRect paint = printer->pageLayout().paintRectPixels(printer->resolution());
    doc->view()->printOn(&painter, QRectF(0, 0, paint.width(), paint.height()));
    const bool ended = painter.end();
    doc->view()->update();
    return ended;
}

// ---------------------------------------------------------------------------
// Copy

void OVView::copyToClipboard() {
    Host* h = blockHost();
    const int64_t id = instanceId();
    // The source rectangle: the one selected subplot, the free layout's
    // extent or the instance.
    double left = 0, right = 100, top = 0, bottom = 100;
    // Without a host the 100 by 100 default stays, and a blank picture of that size is copied.
    if (h != nullptr) {
        const int64_t selected = singleSelectedSubplot(&h->memory, id);
        const OVInstance* r = findInstance(h->memory, id);
        // The range is checked before the index is used; a negative answer falls through to the
        // free layout's extent or the instance's own rectangle.
        if (r != nullptr && selected >= 0 && selected < kMaxSubplots) {
            const double* o = r->subplots[selected].scale.outerRect;
            left = o[0];
            right = o[1];
            top = o[2];
            bottom = o[3];
        } else if (r != nullptr && r->freeLayout) {
            getSubplotsExtent(&h->memory, id, &left, &right, &top, &bottom);
        } else if (r != nullptr) {
            left = r->rect[0];
            right = r->rect[1];
            top = r->rect[2];
            bottom = r->rect[3];
        }
    }
    // Cuts off fractions, so 412.9 gives 412, and caps at 32767. Writing the test as !(v > 0)
    // turns NaN into 0 along with zero and negative sizes, and the check below then leaves without
    // touching the clipboard.
    auto whole = [](double v) {
        if (!(v > 0)) return 0;
        return v >= 32767 ? 32767 : int(v);
    };
    const int width = whole(right - left);
    const int height = whole(bottom - top);
    if (width <= 0 || height <= 0) return;

    QByteArray svg;
    QBuffer svgBuffer(&svg);
    svgBuffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&svgBuffer);
    generator.setTitle(QStringLiteral("Orvaline"));
    generator.setSize(QSize(width, height));
    // Equal to the size, so one unit of the painter is one unit of the SVG picture.
    generator.setViewBox(QRect(0, 0, width, height));
    generator.setResolution(logicalDpiX() > 0 ? logicalDpiX() : 96);

    // A drawn size of 1 means that printing has reset it or nothing usable was recorded; the
    // widget's own size then stands in.
    const int64_t windowWidth = drawnWidth_ > 1 ? drawnWidth_ : this->width();
    const int64_t windowHeight = drawnHeight_ > 1 ? drawnHeight_ : this->height();
    {
        QPainter painter;
        if (!painter.begin(&generator)) return;
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (h != nullptr && id >= 0) {
            OVMemory** memory = &h->memory;
            const QFont font = figureFontOfSettings();
            ScreenDrawing record;
            initScreenDrawing(&record, &painter, font);
            // Text margins: half the height of "0", in whole units.
            const int margin = QFontMetrics(record.font, &generator).height() / 2;
            // Installed before the margins are set, as the device may still be the printer's. The
            // margin is a whole number: a font height of 15 gives 7.
            installScreenDevice(memory);
            DeviceOps& ops = screenDeviceOps();
            ops.unitScaleX = 1;
            ops.unitScaleY = 1;
            ops.textMarginX = margin;
            ops.textMarginY = margin;
            (*memory)->deviceContext = reinterpret_cast<intptr_t>(&record);
            // The layout is made slightly smaller than the window: 800 by 600 becomes 760 by 570.
            // width and height were measured before this, and the drawing below is fitted into
            // them.
            setInstanceRect(memory, id, 0, 0.95 * double(windowWidth), 0, 0.95 * double(windowHeight));
            redrawInstance(memory, id);
            renewContext(h);
            drawSelectedSubplotOrInstance(memory, id, 0, double(width), 0, double(height));
            renewContext(h);
            while (record.savedStates > 0) {
                painter.restore();
                --record.savedStates;
            }
            (*memory)->deviceContext = 0;
        }
        // Ends the SVG output; the renderer further down needs svg to be complete.
        painter.end();
    }
    // The window layout again.
    if (h != nullptr && id >= 0) {
        // Undoes the reduced layout made for the copy, which the window would otherwise go on
        // using.
        installScreenDevice(&h->memory);
        setInstanceRect(&h->memory, id, 0, double(windowWidth), 0, double(windowHeight));
        redrawInstance(&h->memory, id);
        renewContext(h);
        update();
    }

    // A PNG of the same drawing.
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    QByteArray png;
    // A null image means that Qt could not allocate it; the clipboard then gets the SVG alone.
    if (!image.isNull()) {
        // A new QImage has undefined pixels, which would show wherever the SVG paints nothing.
        image.fill(Qt::white);
        // Rendering from the finished SVG keeps the two pictures alike and needs no further call
        // into the runtime.
        QSvgRenderer renderer(svg);
        QPainter painter(&image);
        renderer.render(&painter, QRectF(0, 0, width, height));
        painter.end();
        QBuffer pngBuffer(&png);
        pngBuffer.open(QIODevice::WriteOnly);
        image.save(&pngBuffer, "PNG");
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;
    // Created only once a clipboard is known to exist, because setMimeData takes ownership and an
    // earlier return would leak it.
    auto* data = new QMimeData();
    data->setData(QStringLiteral("image/svg+xml"), svg);
    if (!png.isEmpty()) {
        data->setData(QStringLiteral("image/png"), png);
        // Offered besides the PNG bytes for programs that ask for a plain image instead of a
        // format by name.
        data->setImageData(image);
    }
    clipboard->setMimeData(data);
}

}  // namespace orv::gui
