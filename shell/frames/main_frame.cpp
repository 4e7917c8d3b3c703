#include "shell/frames/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include "compiler/debugger.h"
#include "engine/interp.h"
#include "ov/ov_memory.h"
#include "platform/settings_store.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"

namespace orv::gui {

namespace {

std::function<bool()> gMaximizeSetting;

// Toolbar images: drawn here, dark strokes on a transparent 16 x 15 cell.
void drawPage(QPainter& p) {
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
}

}  // namespace

QPixmap toolbarImage(int id) {
    QPixmap image(16, 15);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setPen(QPen(QColor(40, 40, 40), 1));
    switch (id) {
        case kIdFileOpen:  // a folder with a green run arrow
            p.setBrush(QColor(230, 200, 90));
            p.drawRect(1, 4, 10, 9);
            p.drawRect(1, 2, 4, 2);
            p.setBrush(QColor(40, 160, 40));
            p.drawPolygon(QPolygon({QPoint(10, 5), QPoint(15, 9), QPoint(10, 13)}));
            break;
        case kIdOpenEdit:  // a folder with a pencil
            p.setBrush(QColor(230, 200, 90));
            p.drawRect(1, 4, 10, 9);
            p.drawRect(1, 2, 4, 2);
            p.setPen(QPen(QColor(60, 60, 200), 2));
            p.drawLine(9, 13, 15, 6);
            break;
        case kIdFileSave:  // a disk
            p.setBrush(QColor(70, 90, 170));
            p.drawRect(1, 1, 13, 13);
            p.setBrush(Qt::white);
            p.drawRect(4, 1, 7, 5);
            p.drawRect(4, 9, 7, 5);
            break;
        case kIdRun:  // a green triangle
            p.setBrush(QColor(40, 160, 40));
            p.drawPolygon(QPolygon({QPoint(4, 1), QPoint(13, 7), QPoint(4, 13)}));
            break;
        case kIdEditCut:  // scissors
            p.drawLine(4, 1, 10, 10);
            p.drawLine(11, 1, 5, 10);
            p.drawEllipse(QPoint(4, 11), 2, 2);
            p.drawEllipse(QPoint(11, 11), 2, 2);
            break;
        case kIdEditCopy:  // two pages
            p.save();
            p.translate(-2, -1);
            drawPage(p);
            p.restore();
            p.translate(2, 1);
            drawPage(p);
            break;
        case kIdEditPaste:  // a clipboard and a page
            p.setBrush(QColor(180, 130, 70));
            p.drawRect(1, 2, 9, 12);
            p.setBrush(Qt::white);
            p.drawRect(6, 6, 8, 8);
            break;
        case kIdEditUndo:
        case kIdEditRedo: {  // a curved arrow
            if (id == kIdEditRedo) {
                p.translate(16, 0);
                p.scale(-1, 1);
            }
            QPainterPath path;
            path.moveTo(4, 6);
            path.cubicTo(8, 1, 15, 4, 12, 12);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(40, 40, 140), 2));
            p.drawPath(path);
            p.setBrush(QColor(40, 40, 140));
            p.setPen(Qt::NoPen);
            p.drawPolygon(QPolygon({QPoint(1, 4), QPoint(7, 2), QPoint(6, 9)}));
            break;
        }
        case kIdModeManipulate:  // an arrow pointer
            p.setBrush(Qt::white);
            p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(3, 13), QPoint(6, 10), QPoint(9, 14),
                                    QPoint(11, 13), QPoint(8, 9), QPoint(12, 9)}));
            break;
        case kIdModeZoom:
        case kIdModeZoomX:  // a magnifier (with a horizontal arrow for x)
            p.setBrush(Qt::white);
            p.drawEllipse(QPoint(6, 6), 4, 4);
            p.setPen(QPen(QColor(40, 40, 40), 2));
            p.drawLine(9, 9, 14, 14);
            if (id == kIdModeZoomX) {
                p.setPen(QPen(QColor(200, 40, 40), 1));
                p.drawLine(3, 6, 9, 6);
            }
            break;
        case kIdModeDrag:  // a four-way arrow
            p.drawLine(7, 1, 7, 13);
            p.drawLine(1, 7, 13, 7);
            p.drawLine(5, 3, 7, 1);
            p.drawLine(9, 3, 7, 1);
            p.drawLine(5, 11, 7, 13);
            p.drawLine(9, 11, 7, 13);
            p.drawLine(3, 5, 1, 7);
            p.drawLine(3, 9, 1, 7);
            p.drawLine(11, 5, 13, 7);
            p.drawLine(11, 9, 13, 7);
            break;
        case kIdModeSelect:  // a dashed rectangle
            p.setPen(QPen(QColor(40, 40, 40), 1, Qt::DashLine));
            p.drawRect(2, 2, 11, 10);
            break;
        default:
            p.drawRect(2, 2, 11, 10);
            break;
    }
    return image;
}

MainFrame::MainFrame(platform::SettingsStore* store, std::string settingsKey, QWidget* parent)
    : QMainWindow(parent), store_(store), key_(std::move(settingsKey)) {
    setWindowTitle(QStringLiteral("Orvaline"));
    setObjectName(QStringLiteral("OVMDIFrame"));
    mdiArea_ = new QMdiArea(this);
    mdiArea_->setObjectName(QStringLiteral("MDIClient"));
    setCentralWidget(mdiArea_);
    createToolBar();
    createMenus();
    // Pane 0: the status bar's message; pane 1: 64 pixels for progress.
    progressPane_ = new QLabel(this);
    progressPane_->setFixedWidth(64);
    progressPane_->setObjectName(QStringLiteral("ProgressPane"));
    statusBar()->addPermanentWidget(progressPane_);
    statusBar()->showMessage(QStringLiteral("Ready"));
    // The bars as the user left them.
    if (store_ != nullptr) {
        const std::string bars = store_->readString(key_, "BarSettings", "");
        if (!bars.empty()) restoreState(QByteArray::fromHex(QByteArray::fromStdString(bars)));
    }
    resize(800, 600);
    timerId_ = startTimer(10);
}

MainFrame::~MainFrame() = default;

QAction* MainFrame::addCommand(int id, const QString& text) {
    auto* action = new QAction(text, this);
    action->setData(id);
    action->setObjectName(QStringLiteral("command%1").arg(id));
    return action;
}

QAction* MainFrame::action(int id) const {
    return findChild<QAction*>(QStringLiteral("command%1").arg(id));
}

void MainFrame::createToolBar() {
    // Toolbar 101.
    toolBar_ = new QToolBar(QStringLiteral("Standard"), this);
    toolBar_->setObjectName(QStringLiteral("ToolBar101"));
    toolBar_->setIconSize(QSize(16, 15));
    const struct {
        int id;
        const char* text;
    } buttons[] = {
        {kIdFileOpen, "Open and Run"}, {kIdOpenEdit, "Open and Edit"}, {kIdFileSave, "Save"},
        {0, nullptr},
        {kIdRun, "Run"},
        {0, nullptr},
        {kIdEditCut, "Cut"}, {kIdEditCopy, "Copy"}, {kIdEditPaste, "Paste"},
        {0, nullptr},
        {kIdEditUndo, "Undo"}, {kIdEditRedo, "Redo"},
        {0, nullptr},
        {kIdModeManipulate, "Manipulate"}, {kIdModeZoom, "Zoom"}, {kIdModeZoomX, "Zoom X-axis"},
        {kIdModeDrag, "Drag"}, {kIdModeSelect, "Select"},
    };
    for (const auto& b : buttons) {
        if (b.id == 0) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* a = addCommand(b.id, QString::fromUtf8(b.text));
        a->setIcon(QIcon(toolbarImage(b.id)));
        a->setStatusTip(a->text());
        a->setEnabled(false);  // enabled by the windows that handle them
        toolBar_->addAction(a);
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    if (QAction* open = action(kIdFileOpen)) {
        open->setEnabled(true);
        connect(open, &QAction::triggered, this, [this] {
            if (openFile) openFile();
        });
    }
}

void MainFrame::createMenus() {
    // Menu 100: the frame's own, while no document window adds its menus.
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newWindow = addCommand(kIdFileNew, QStringLiteral("&New Command Window"));
    connect(newWindow, &QAction::triggered, this, [this] {
        if (newCommandWindow) newCommandWindow();
    });
    file->addAction(newWindow);
    // Open and Run: the toolbar's button.
    if (QAction* open = action(kIdFileOpen)) {
        open->setText(QStringLiteral("&Open..."));
        open->setShortcut(QKeySequence::Open);
        file->addAction(open);
    }
    QAction* close = addCommand(kIdFileClose, QStringLiteral("&Close"));
    connect(close, &QAction::triggered, this, [this] { mdiArea_->closeActiveSubWindow(); });
    file->addAction(close);
    file->addSeparator();
    QAction* exit = addCommand(kIdAppExit, QStringLiteral("E&xit"));
    connect(exit, &QAction::triggered, this, &QWidget::close);
    file->addAction(exit);

    QMenu* window = menuBar()->addMenu(QStringLiteral("&Window"));
    QAction* cascade = addCommand(kIdWindowCascade, QStringLiteral("&Cascade"));
    connect(cascade, &QAction::triggered, mdiArea_, &QMdiArea::cascadeSubWindows);
    window->addAction(cascade);
    QAction* tile = addCommand(kIdWindowTile, QStringLiteral("&Tile"));
    connect(tile, &QAction::triggered, mdiArea_, &QMdiArea::tileSubWindows);
    window->addAction(tile);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = addCommand(kIdAppAbout, QStringLiteral("&About Orvaline..."));
    about->setEnabled(false);  // the about box comes with the application commands
    help->addAction(about);
}

void MainFrame::showStatusText(const QString& text) {
    statusBar()->showMessage(text);
    statusBar()->repaint();
}

WindowPlacement MainFrame::currentPlacement() const {
    WindowPlacement p;
    ShowState state = ShowState::Normal;
    if (isMinimized()) {
        state = ShowState::Minimized;
    } else if (isMaximized()) {
        state = ShowState::Maximized;
    }
    p.showCommand = showCommandOf(state);
    QRect normal = normalGeometry();
    if (!normal.isValid()) normal = geometry();
    p.left = normal.left();
    p.top = normal.top();
    p.right = normal.left() + normal.width();
    p.bottom = normal.top() + normal.height();
    return p;
}

bool MainFrame::restorePlacement() {
    if (store_ == nullptr) return false;
    QSize screen(1024, 768);
    if (const QScreen* s = QApplication::primaryScreen()) screen = s->geometry().size();
    const int32_t current = showCommandOf(isMaximized() ? ShowState::Maximized
                                          : isMinimized() ? ShowState::Minimized
                                                          : ShowState::Normal);
    WindowPlacement p;
    if (!readWindowPlacement(*store_, key_, current, screen.width(), screen.height(), &p)) return false;
    setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
    switch (showStateOf(p.showCommand)) {
        case ShowState::Minimized: showMinimized(); break;
        case ShowState::Maximized: showMaximized(); break;
        case ShowState::Normal: showNormal(); break;
    }
    return true;
}

void MainFrame::savePlacement() {
    if (store_ == nullptr) return;
    writeWindowPlacement(store_, key_, currentPlacement());
}

void MainFrame::closeEvent(QCloseEvent* event) {
    if (store_ != nullptr) {
        store_->setString(key_, "BarSettings", saveState().toHex().toStdString());
        savePlacement();
        store_->save();
    }
    // The documents are asked to save; the windows are not closed one by
    // one (a command window's own close would count as the user hiding it).
    if (saveAllModified && !saveAllModified()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QMainWindow::timerEvent(event);
        return;
    }
    timerStep();
}

void MainFrame::timerStep() {
    if (inTimer_ || host_ == nullptr || host_->memory == nullptr) return;
    if (host_->memory->handlerRunning) return;
    if (QApplication::activeModalWidget() != nullptr) return;
    if (zem::isDebuggerStopped(host_->ctx) || programWaitsForInput()) return;
    inTimer_ = true;
    ++timerSteps_;
    zem::runInterpreter(engineOf(host_->memory), 0);
    host_->ctx = engineOf(host_->memory);
    if (pollDocuments) pollDocuments();
    pollInstances(host_);
    inTimer_ = false;
}

void MainFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    if (!paths.isEmpty() && openDroppedFiles) openDroppedFiles(paths);
    event->acceptProposedAction();
}

OVMDIDocFrame::OVMDIDocFrame(QWidget* parent) : QMdiSubWindow(parent) {}

void OVMDIDocFrame::setMaximizeSetting(std::function<bool()> read) { gMaximizeSetting = std::move(read); }

void OVMDIDocFrame::activateFrame() {
    if (gMaximizeSetting && gMaximizeSetting()) {
        showMaximized();
    } else {
        show();
    }
    if (mdiArea() != nullptr) mdiArea()->setActiveSubWindow(this);
}

void OVMDIDocFrame::closeEvent(QCloseEvent* event) {
    if (isFigureWindowFrame) {
        hide();
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

}  // namespace orv::gui
