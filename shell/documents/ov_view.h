#pragma once
// The figure view: the widget of an OV document in which the instance's
// figures are drawn and manipulated. It gives the instance its rectangle,
// paints it through the screen device (double-buffered), hands every mouse
// and key event to the runtime's figure interaction, shows the cursor the
// runtime chooses, runs the instance's idle handler every 20 ms, and offers
// the view's commands: print and print preview, the figure font, Copy (an
// SVG and a PNG on the clipboard), Select All, Undo and Redo, and the
// figure context menu.
//
// Every runtime call goes through the host of the documents
// (ovDocServices().host) with the instance of the view's document; without
// a block the calls are skipped (a skipped mouse call counts as 10200).

#include <QCursor>
#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

#include "shell/frames/command_target.h"
#include "shell/screen/screen_device.h"

class QMenu;
class QPainter;
class QPrinter;

namespace orv::gui {

class OVDoc;

// The commands a figure view handles itself.
enum ViewCommandId : int {
    kIdViewPrint = 57607,
    kIdViewPrintPreview = 57609,
    kIdViewFigureFont = 10110,
    kIdViewCopy = 57634,
    kIdViewSelectAll = 57642,
    kIdViewUndo = 57643,
    kIdViewRedo = 57644,
};

class OVView : public QWidget, public CommandTarget {
    Q_OBJECT
public:
    explicit OVView(OVDoc* document = nullptr, QWidget* parent = nullptr);
    ~OVView() override;

    OVDoc* document() const { return document_.data(); }
    void setDocument(OVDoc* document) { document_ = document; }
    // The instance of the document (-1 without one).
    int64_t instanceId() const;

    // The client size for which the off-screen paint last laid the
    // instance out (0 x 0 at first, 1 x 1 after printing).
    int64_t drawnWidth() const { return drawnWidth_; }
    int64_t drawnHeight() const { return drawnHeight_; }
    // A press started a drag that the runtime accepted; the mouse is
    // grabbed exactly while this is set.
    bool buttonHeld() const { return buttonHeld_; }
    const QFont& figureFont() const { return figureFont_; }
    ScreenBackBuffer& backBuffer() { return buffer_; }
    int paints() const { return paints_; }

    // The event handlers' work (points in client pixels, shift the Shift
    // key; the middle button presses with Shift forced on).
    virtual void onMouseDown(bool shift, const QPointF& point);
    virtual void onMouseDownExtra(bool shift, const QPointF& point);
    virtual void onMouseMoveFigure(Qt::MouseButtons buttons, bool shift, const QPointF& point);
    virtual void onMouseUp(bool shift, const QPointF& point);
    virtual void onDoubleClick(bool shift, const QPointF& point);
    // delta: the wheel's angle in eighths of a degree (120 a notch, positive
    // away from the user). True when the runtime handled it.
    virtual bool onWheel(bool shift, int delta, const QPointF& globalPoint);
    virtual void onFigureContextMenu(const QPoint& globalPoint);
    // The cursor for the pointer as it stands (the runtime's choice).
    void updateCursor();
    // One tick of the 20 ms timer: the idle handler unless the runtime is
    // busy, then the documents brought up to date.
    void idleTick();

    // Commands.
    bool onCommand(int id) override;
    bool onUpdateCommand(int id, CommandState* state) override;
    CommandTarget* nextCommandTarget() const override;
    void selectAll();
    void chooseFigureFont();
    void copyToClipboard();
    void printPreview();
    // Prints the instance on an active painter of a printer whose drawing
    // rectangle is page (pixels of the printer): the printer table, the
    // page layout, a 10-point font, no background.
    void printOn(QPainter* painter, const QRectF& page);

    // The cursor of a runtime cursor code; false for a code that leaves the
    // cursor as it is.
    static bool cursorForCode(int code, QCursor* cursor);
    // Tests replace the tracking of the context menu: the hook receives
    // the menu that would be shown and its screen point, instead of exec().
    static std::function<void(QMenu*, const QPoint&)> popupTracker;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    void repaintNow();
    void releaseCapture();
    void setDocumentModified();
    void trackPopup(QMenu* menu, const QPoint& globalPoint);

    QPointer<OVDoc> document_;
    int64_t drawnWidth_ = 0;
    int64_t drawnHeight_ = 0;
    bool buttonHeld_ = false;
    QFont figureFont_;
    ScreenBackBuffer buffer_;
    int timerId_ = 0;
    int paints_ = 0;
};

// The figure font of the settings FigFontName ("Arial") and FigFontSize
// (-11) of the documents' store.
QFont figureFontOfSettings();

// Prints the document's figure on one page of the printer: false when the
// document has no view or the printer cannot be started.
bool printDocument(OVDoc* doc, QPrinter* printer);

}  // namespace orv::gui
