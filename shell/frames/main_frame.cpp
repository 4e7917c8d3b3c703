/*
 * Builds the main window around an MDI area and ties together its menus, toolbar, document windows
 * and engine timer. Command items carry an id: routeCommand offers a triggered id to the active
 * document's chain, then to the text commands, the application and the table own_, and
 * updateCommandState asks in the same order for the item's state. subWindowActivated swaps the
 * merged menus when another window becomes active, then has the states asked again. A 10 ms timer
 * runs the interpreter and the polls while nothing holds the engine. The toolbar has to be built
 * before the menus, because the two share their actions by id.
 */
#include "shell/frames/main_frame.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenuBar>
#include <QPointer>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

#include <cstring>

#include "compiler/debugger.h"
#include "engine/interp.h"
#include "ov/ov_memory.h"
#include "platform/settings_store.h"
#include "shell/documents/command_view.h"
#include "shell/documents/instance_menus.h"
#include "shell/frames/command_target.h"
#include "shell/frames/recent_file_list.h"
#include "shell/platform/prompter.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"

namespace orv::gui {

namespace {

// One setting for all document frames, filled by setMaximizeSetting and called anew by each
// activateFrame, so a changed preference applies from the next activation. While it is empty,
// frames are simply shown.
std::function<bool()> gMaximizeSetting;
// The main windows alive, the last made last.
QList<MainFrame*> gMainFrames;

// Toolbar images: drawn here, dark strokes on a transparent 16 x 15 cell.
void drawPage(QPainter& p) {
    // The outline cuts off the corner between (10, 1) and (13, 4), and the two lines draw it
    // folded in at (10, 4). The pen and the position are the caller's, which lets Copy draw the
    // same page twice.
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(3, 1), QPoint(10, 1), QPoint(13, 4), QPoint(13, 14), QPoint(3, 14)}));
    p.drawLine(10, 1, 10, 4);
    p.drawLine(10, 4, 13, 4);
}

}  // namespace

// The painter lives only for this call, so a case may change pen, brush and transform without
// putting them back. An id without a picture gets a plain rectangle.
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
            // The save and restore keep the two shifts from adding up: the page's left edge at x 3
            // lands at 1 for the first page and at 5 for the second. Without them the second page
            // would be drawn at 3. The second page is drawn last and so lies in front.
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
            // Redo is the undo arrow mirrored: x becomes 16 - x, so the tip at (1, 4) lands at
            // (15, 4). The transform has to be set before the path and the head are drawn.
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
    gMainFrames.append(this);
    createToolBar();
    createMenus();
    // Top-level menus inserted later are updated when they show too.
    menuBar()->installEventFilter(this);
    connect(mdiArea_, &QMdiArea::subWindowActivated, this, &MainFrame::subWindowActivated);
    // Pane 0: the status bar's message; pane 1: 64 pixels for progress.
    progressPane_ = new QLabel(this);
    progressPane_->setFixedWidth(64);
    progressPane_->setObjectName(QStringLiteral("ProgressPane"));
    statusBar()->addPermanentWidget(progressPane_);
    statusBar()->showMessage(QStringLiteral("Ready"));
    // The bars as the user left them.
    if (store_ != nullptr) {
        // The bars' state is stored as hexadecimal text, the counterpart of toHex in closeEvent.
        // restoreState finds bars by object name, so the toolbar must exist and keep its name
        // "ToolBar101" for a stored layout to apply.
        const std::string bars = store_->readString(key_, "BarSettings", "");
        if (!bars.empty()) restoreState(QByteArray::fromHex(QByteArray::fromStdString(bars)));
    }
    resize(800, 600);
    updateMenuBarCommands();
    // timerEvent compares this id, so that only this timer leads to timerStep.
    timerId_ = startTimer(10);
}

MainFrame::~MainFrame() {
    // Leaving the list first keeps mainFrameOf from handing out this frame as its fallback while
    // the rest is taken down.
    gMainFrames.removeAll(this);
    // The area's windows close after this part of the frame is gone.
    disconnect(mdiArea_, nullptr, this, nullptr);
    // The menu bar is a child widget and is destroyed later, by the base classes, so it is still
    // there to be cleaned up here.
    menuBar()->removeEventFilter(this);
    // The merged menus' tables belong to no bar any more.
    removeInstanceMenus(menuBar());
}

// Stores the id as the action's data, where updateCommandState and connectCommandAction read it.
// The text after a tab is both shown and parsed as the shortcut: "&Save\tCtrl+S" gives Ctrl+S,
// while a text without a tab sets no shortcut. Nothing is connected here; addCommand or
// connectCommandAction does that.
QAction* makeCommandAction(int id, const QString& text, QObject* parent) {
    auto* action = new QAction(text, parent);
    action->setData(id);
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    if (tab >= 0) action->setShortcut(QKeySequence::fromString(text.mid(tab + 1)));
    return action;
}

// The object name made from the id is the key by which action() finds the item again. An id should
// be added once: callers that may share an item ask action() first and add it only when that gives
// null.
QAction* MainFrame::addCommand(int id, const QString& text) {
    QAction* action = makeCommandAction(id, text, this);
    action->setObjectName(QStringLiteral("command%1").arg(id));
    connect(action, &QAction::triggered, this, [this, id] { routeCommand(id); });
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
        // An id of 0 in the table stands for a separator.
        if (b.id == 0) {
            toolBar_->addSeparator();
            continue;
        }
        QAction* a = addCommand(b.id, QString::fromUtf8(b.text));
        a->setIcon(QIcon(toolbarImage(b.id)));
        // The tip is taken while the text is still the button's. createMenus later changes Save's
        // text to "&Save\tCtrl+S", but the tip stays "Save", without the mnemonic mark and the
        // key.
        a->setStatusTip(a->text());
        a->setEnabled(false);  // enabled by the windows that handle them
        toolBar_->addAction(a);
    }
    addToolBar(Qt::TopToolBarArea, toolBar_);
    if (QAction* open = action(kIdFileOpen)) open->setEnabled(true);
}

void MainFrame::createMenus() {
    // One menu bar; the items that nobody handles show disabled.
    QMenuBar* bar = menuBar();
    // An item of the frame or shared with the toolbar (then the menu's text
    // and shortcut replace the button's).
    auto item = [this](QMenu* menu, int id, const char* text) {
        // Reusing the button's action means that one enabled state, one check mark and one
        // shortcut serve both places. A second action with the same shortcut would make the key
        // ambiguous, and Qt then triggers neither.
        QAction* a = action(id);
        const QString t = QString::fromUtf8(text);
        if (a == nullptr) {
            a = addCommand(id, t);
        } else {
            a->setText(t);
            const qsizetype tab = t.indexOf(QLatin1Char('\t'));
            if (tab >= 0) a->setShortcut(QKeySequence::fromString(t.mid(tab + 1)));
        }
        menu->addAction(a);
        return a;
    };

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    item(file, 10217, "&New\tCtrl+N");
    item(file, kIdFileOpen, "&Open and Run...\tCtrl+O");
    item(file, kIdOpenEdit, "Open and &Edit...\tCtrl+Shift+O");
    item(file, kIdFileNew, "New Command &Window");
    item(file, kIdFileClose, "&Close\tCtrl+W");
    file->addSeparator();
    item(file, kIdFileSave, "&Save\tCtrl+S");
    item(file, kIdFileSaveAs, "&Save As...\tCtrl+Shift+S");
    item(file, kIdExportGraphics, "&Export Graphics As...");
    file->addSeparator();
    item(file, kIdReload, "&Reload\tCtrl+R");
    item(file, kIdResetData, "&Reset Data\tCtrl+Shift+N");
    item(file, kIdDumpData, "&Dump Data\tCtrl+D");
    item(file, kIdEditOVFile, "&Edit OV File\tCtrl+E");
    // Run and Reload are both created with Ctrl+R, as the manual and the OV file's help both are
    // with F1. updateMenuBarCommands gives each key to one of its two items through shareKey; the
    // constructor calls it after the menus are built.
    item(file, kIdRun, "&Run\tCtrl+R");
    file->addSeparator();
    item(file, kIdFilePrint, "&Print...\tCtrl+P");
    item(file, kIdFilePrintPreview, "Print Pre&view");
    file->addSeparator();
    // The recent files go here (refreshRecentFiles).
    fileMenu_ = file;
    // This separator is the fixed mark before which refreshRecentFiles inserts, so the list can
    // grow or shrink without anyone counting places in the menu.
    recentEnd_ = file->addSeparator();
    item(file, kIdAppExit, "E&xit");
    // The list is rebuilt at each showing. Its items carry no id, so the state update of the menu
    // passes them by and the disabled placeholder stays disabled.
    connect(file, &QMenu::aboutToShow, this, [this] { refreshRecentFiles(); });

    // The instance's Copy As, Paste As and Language go in at 7 and 8.
    QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
    // Places count from 0 and separators count too: Undo 0, Redo 1, separator 2, Cut 3, Copy 4,
    // Paste 5, Select All 6. Place 7 is therefore right behind Select All, and an item added or
    // removed above it would shift the merged entries.
    item(edit, kIdEditUndo, "&Undo\tCtrl+Z");
    item(edit, kIdEditRedo, "&Redo\tCtrl+Shift+Z");
    edit->addSeparator();
    item(edit, kIdEditCut, "Cu&t\tCtrl+X");
    item(edit, kIdEditCopy, "&Copy\tCtrl+C");
    item(edit, kIdEditPaste, "&Paste\tCtrl+V");
    item(edit, kIdEditSelectAll, "Select A&ll\tCtrl+A");
    edit->addSeparator();
    // The application's preferences.
    QMenu* preferences = edit->addMenu(QStringLiteral("Pr&eferences"));
    item(preferences, 10100, "Set OV File &Path...");
    item(preferences, 10101, "&Startup Commands...");
    item(preferences, 10102, "&Memory...");
    item(preferences, 10103, "&Handle OV Files");
    preferences->addSeparator();
    item(preferences, 10112, "Ma&ximize OV File Windows");
    item(preferences, 10108, "&Interactive Figure Highlight");
    item(preferences, 10109, "&Thick Lines");
    item(preferences, 10111, "&Background Color...");
    preferences->addSeparator();
    item(preferences, 10114, "&Advanced Settings...");
    // The editor's: after the items whose places the OV files' menus count.
    edit->addSeparator();
    item(edit, 57632, "&Delete\tDel");
    item(edit, 57636, "&Find...\tCtrl+F");
    item(edit, 57640, "Find &Next\tF3");
    item(edit, 57641, "R&eplace...\tCtrl+H");
    item(edit, 10320, "Go To...\tCtrl+G");
    // Toggles without a menu item, reached through the command route.
    for (int id : {10104, 10105, 10106, 10107}) addCommand(id, QString());

    QMenu* figure = bar->addMenu(QStringLiteral("F&igure"));
    item(figure, kIdModeManipulate, "&Manipulate\tCtrl+1");
    item(figure, kIdModeZoom, "&Zoom\tCtrl+2");
    item(figure, kIdModeZoomX, "Zoom X-&axis\tCtrl+3");
    item(figure, kIdModeDrag, "&Drag\tCtrl+4");
    item(figure, kIdModeSelect, "&Select\tCtrl+5");
    figure->addSeparator();
    addFigureOptionItems(figure, this);
    item(figure, 10130, "&Centered Labels");
    figure->addSeparator();
    item(figure, 10090, "S&andbox Mode");
    item(figure, 10091, "&Idle Processing");
    figure->addSeparator();
    item(figure, 10110, "Figure &Font...");

    QMenu* layout = bar->addMenu(QStringLiteral("&Layout"));
    const char* grids[] = {"1 x 1", "1 x 2", "2 x 1", "2 x 2", "2 x 3", "2 x 4", "3 x 3", "3 x 4", "4 x 4"};
    // The nine grids take the ids 10150 to 10158 in this order, so "2 x 2" at k = 3 is 10153. The
    // next id, 10159, belongs to Free; a tenth grid in this loop would collide with it.
    for (int k = 0; k < 9; ++k) item(layout, 10150 + k, grids[k]);
    layout->addSeparator();
    item(layout, 10159, "&Free");
    item(layout, 10160, "F&ixed Size");

    QMenu* view = bar->addMenu(QStringLiteral("&View"));
    item(view, kIdViewToolBar, "&Toolbar");
    item(view, kIdViewStatusBar, "&Status Bar");

    QMenu* window = bar->addMenu(QStringLiteral("&Window"));
    item(window, 10215, "Co&mmand Window\tCtrl+K");
    item(window, 10216, "&Figure Window\tCtrl+U");
    window->addSeparator();
    item(window, kIdWindowCascade, "&Cascade");
    item(window, kIdWindowTile, "&Tile");
    // The shown windows, numbered from 1 in the order they were made; the
    // active one checked.
    connect(window, &QMenu::aboutToShow, this, [this, window] {
        // Only entries marked "windowItem" are taken out, so the fixed items above them stay.
        // actions() returns a list of its own, which makes removing from the menu during the loop
        // harmless. deleteLater frees the old actions once control is back in the event loop.
        for (QAction* a : window->actions()) {
            if (a->property("windowItem").toBool()) {
                window->removeAction(a);
                a->deleteLater();
            }
        }
        int number = 0;
        for (QMdiSubWindow* sub : mdiArea_->subWindowList()) {
            // A hidden window gets no entry and uses up no number, so the visible ones are
            // numbered without gaps.
            if (!sub->isVisible()) continue;
            ++number;
            if (number == 1) {
                QAction* separator = window->addSeparator();
                separator->setProperty("windowItem", true);
            }
            // Only one digit can serve as a mnemonic: windows 1 to 9 get "&1 " to "&9 ", and the
            // tenth gets a plain "10 ".
            const QString prefix = number <= 9 ? QStringLiteral("&%1 ").arg(number) : QStringLiteral("%1 ").arg(number);
            QString title = sub->windowTitle();
            // A single & would be taken as a mnemonic mark; doubled, a title such as "A&B" shows
            // as it is.
            title.replace(QLatin1Char('&'), QStringLiteral("&&"));
            QAction* a = window->addAction(prefix + title);
            a->setProperty("windowItem", true);
            a->setCheckable(true);
            a->setChecked(sub == mdiArea_->activeSubWindow());
            // The window may be destroyed while its entry still exists. The guarded pointer is
            // then null and the entry does nothing.
            QPointer<QMdiSubWindow> target = sub;
            connect(a, &QAction::triggered, this, [this, target] {
                if (target == nullptr) return;
                if (target->isMinimized()) target->showNormal();
                mdiArea_->setActiveSubWindow(target);
            });
        }
    });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    item(help, 10210, "&Help...");
    item(help, 10211, "Orvaline &User Manual\tF1");
    item(help, 10214, "Halvorn on the &Web");
    help->addSeparator();
    item(help, kIdOVFileHelp, "OV File Help\tF1");
    item(help, kIdAboutOVFile, "About OV File");
    help->addSeparator();
    item(help, kIdAppAbout, "&About Orvaline...");

    // Submenus are not watched yet: updateMenu does that when their parent menu shows, so
    // Preferences is reached through Edit.
    for (QAction* top : bar->actions()) {
        if (top->menu() != nullptr) watchCommandMenu(top->menu());
    }

    // The frame's own commands.
    setCommandHandler(kIdFileNew, [this] {
        // With the callback unset the command does nothing but still counts as handled, since
        // routeCommand goes by whether the entry has a run function.
        if (newCommandWindow) newCommandWindow();
    });
    setCommandHandler(kIdFileOpen, [this] {
        if (openFile) openFile();
    });
    // Close asks for the current window, not the active one, so the item stays enabled while
    // another application has the focus.
    setCommandHandler(kIdFileClose, [this] { mdiArea_->closeActiveSubWindow(); },
                      [this](CommandState* s) { s->enabled = mdiArea_->currentSubWindow() != nullptr; });
    setCommandHandler(kIdAppExit, [this] { close(); });
    setCommandHandler(kIdWindowCascade, [this] { mdiArea_->cascadeSubWindows(); });
    setCommandHandler(kIdWindowTile, [this] { mdiArea_->tileSubWindows(); });
    // isVisibleTo leaves aside whether the frame itself is on screen. The first state update runs
    // in the constructor, before the frame is shown, where isVisible would be false and the bar
    // would seem switched off.
    setCommandHandler(kIdViewToolBar, [this] { toolBar_->setVisible(!toolBar_->isVisible()); },
                      [this](CommandState* s) { s->check = toolBar_->isVisibleTo(this) ? 1 : 0; });
    setCommandHandler(kIdViewStatusBar, [this] { statusBar()->setVisible(!statusBar()->isVisible()); },
                      [this](CommandState* s) { s->check = statusBar()->isVisibleTo(this) ? 1 : 0; });
}

// A second call for an id replaces both functions, even when the new update is empty. The entry is
// the last stop for an id: a document, the text commands or the application can take it first.
void MainFrame::setCommandHandler(int id, std::function<void()> run, std::function<void(CommandState*)> update) {
    own_[id] = OwnCommand{std::move(run), std::move(update)};
}

// The window's own widget is preferred, and the frame's document is asked only when the widget is
// no CommandTarget. Null means that the chain is empty, and the callers then go straight on to the
// text commands.
CommandTarget* MainFrame::activeCommandTarget() const {
    QMdiSubWindow* sub = mdiArea_->currentSubWindow();
    if (sub == nullptr) return nullptr;
    if (auto* target = dynamic_cast<CommandTarget*>(sub->widget())) return target;
    if (auto* frame = qobject_cast<OVMDIDocFrame*>(sub)) return frame->documentTarget();
    return nullptr;
}

namespace {

// The text widget that the text commands act on: the focused one, else the
// active document window's focused one.
QWidget* focusedTextWidget(QMdiArea* area) {
    auto isText = [](QWidget* w) {
        return qobject_cast<QTextEdit*>(w) != nullptr || qobject_cast<QPlainTextEdit*>(w) != nullptr ||
               qobject_cast<QLineEdit*>(w) != nullptr;
    };
    QWidget* w = QApplication::focusWidget();
    if (w != nullptr && isText(w)) return w;
    if (QMdiSubWindow* sub = area->currentSubWindow()) {
        // When the focus is elsewhere, for example in another part of the frame, the document
        // window still remembers which of its widgets had it. The window's content is tried only
        // when nothing is remembered; a remembered widget that holds no text ends the search with
        // null.
        w = sub->focusWidget();
        if (w == nullptr) w = sub->widget();
        if (w != nullptr && isText(w)) return w;
    }
    return nullptr;
}

}  // namespace

// Does the command when run is true, and otherwise only fills in state, which may therefore be
// null for a run. False means that the id is no text command or that no text widget was found, so
// the caller asks the next in line.
bool MainFrame::textCommand(int id, bool run, CommandState* state) {
    switch (id) {
        case kIdEditCut:
        case kIdEditCopy:
        case kIdEditPaste:
        case kIdEditUndo:
        case kIdEditRedo:
        case kIdEditSelectAll:
            break;
        default:
            return false;
    }
    QWidget* w = focusedTextWidget(mdiArea_);
    if (w == nullptr) return false;
    // focusedTextWidget accepts three kinds of widget, so one of text, plain and line is set; cmd
    // can be set in addition to it. The undo and redo states come from a different object for each
    // kind, hence the three branches.
    auto* cmd = dynamic_cast<OVCmdView*>(w);
    auto* text = qobject_cast<QTextEdit*>(w);
    auto* plain = qobject_cast<QPlainTextEdit*>(w);
    auto* line = qobject_cast<QLineEdit*>(w);
    if (!run) {
        bool selection = false, readOnly = false, undo = false, redo = false;
        if (text != nullptr) {
            selection = text->textCursor().hasSelection();
            readOnly = text->isReadOnly();
            undo = text->isUndoRedoEnabled() && text->document()->isUndoAvailable();
            redo = text->isUndoRedoEnabled() && text->document()->isRedoAvailable();
        } else if (plain != nullptr) {
            selection = plain->textCursor().hasSelection();
            readOnly = plain->isReadOnly();
            undo = plain->isUndoRedoEnabled() && plain->document()->isUndoAvailable();
            redo = plain->isUndoRedoEnabled() && plain->document()->isRedoAvailable();
        } else if (line != nullptr) {
            selection = line->hasSelectedText();
            readOnly = line->isReadOnly();
            undo = line->isUndoAvailable();
            redo = line->isRedoAvailable();
        }
        // Copy needs only a selection and so works in read-only text, while the commands that
        // change the text need a writable widget as well. With a selection in read-only output,
        // for instance, Copy is enabled and Cut is not. Paste does not look at the clipboard, and
        // the default branch is Select All, the one id left.
        switch (id) {
            case kIdEditCut: state->enabled = selection && !readOnly; break;
            case kIdEditCopy: state->enabled = selection; break;
            case kIdEditPaste: state->enabled = !readOnly; break;
            case kIdEditUndo: state->enabled = undo && !readOnly; break;
            case kIdEditRedo: state->enabled = redo && !readOnly; break;
            default: state->enabled = true; break;
        }
        return true;
    }
    // The command window's own Cut and Paste keep the output read-only.
    if (cmd != nullptr && id == kIdEditCut) {
        cmd->cut();
        return true;
    }
    if (cmd != nullptr && id == kIdEditPaste) {
        cmd->paste();
        return true;
    }
    // The three widget classes have no common base that declares these slots, but each has them
    // under the same names, so the call goes by name.
    const char* slot = id == kIdEditCut     ? "cut"
                       : id == kIdEditCopy  ? "copy"
                       : id == kIdEditPaste ? "paste"
                       : id == kIdEditUndo  ? "undo"
                       : id == kIdEditRedo  ? "redo"
                                            : "selectAll";
    QMetaObject::invokeMethod(w, slot);
    return true;
}

// The first taker ends the search, so a document can override the text commands, the application
// and the frame for any id. The states are asked again afterwards even when nobody took the id.
// The result tells only that someone took it, not that the command succeeded.
bool MainFrame::routeCommand(int id) {
    bool handled = false;
    int guard = 0;
    // The count limits the walk to 16 targets, so a chain that leads back to itself still ends.
    // The id then counts as not handled by the documents and goes on to the others.
    for (CommandTarget* t = activeCommandTarget(); t != nullptr && guard < 16; t = t->nextCommandTarget(), ++guard) {
        if (t->onCommand(id)) {
            handled = true;
            break;
        }
    }
    if (!handled) {
        if (textCommand(id, true, nullptr)) {
            handled = true;
        } else if (application_ != nullptr && application_->onCommand(id)) {
            handled = true;
        } else if (auto it = own_.find(id); it != own_.end() && it->second.run) {
            // A copy: the handler may replace the table's entry.
            const std::function<void()> run = it->second.run;
            run();
            handled = true;
        }
    }
    updateMenuBarCommands();
    updateToolBar();
    return handled;
}

void MainFrame::updateCommandState(QAction* action) {
    // Separators, submenus and actions without an id, such as the recent files and the window
    // list, keep whatever state they were given.
    if (action == nullptr || action->isSeparator() || action->menu() != nullptr) return;
    bool ok = false;
    const int id = action->data().toInt(&ok);
    if (!ok || id == 0) return;
    // The state starts as enabled and unchecked, and that is what shows when a target answers true
    // without changing it. The same object goes on to the next one asked, so a target that returns
    // false must leave it untouched.
    CommandState state;
    bool answered = false;
    int guard = 0;
    for (CommandTarget* t = activeCommandTarget(); t != nullptr && guard < 16; t = t->nextCommandTarget(), ++guard) {
        if (t->onUpdateCommand(id, &state)) {
            answered = true;
            break;
        }
    }
    if (!answered) answered = textCommand(id, false, &state);
    if (!answered && application_ != nullptr) answered = application_->onUpdateCommand(id, &state);
    if (!answered) {
        auto it = own_.find(id);
        if (it != own_.end()) {
            // An entry without an update function leaves the item enabled, as with Exit and
            // Cascade. An id that has no entry either is disabled.
            if (it->second.update) it->second.update(&state);
        } else {
            state.enabled = false;
        }
    }
    applyCommandState(action, state);
}

// Handles one level: a submenu is only watched, and its items are asked when it shows.
// updateMenuBarCommands, in contrast, goes down through all levels, because shortcuts must work in
// menus that were never opened.
void MainFrame::updateMenu(QMenu* menu) {
    if (menu == nullptr) return;
    for (QAction* a : menu->actions()) {
        if (a->menu() != nullptr) {
            watchCommandMenu(a->menu());
        } else {
            updateCommandState(a);
        }
    }
}

void MainFrame::updateMenuBarCommands() {
    // The items' shortcuts work only while the items are enabled: the
    // states follow the active window and each command. The generated
    // items of the instance are asked only when their menu shows (their
    // states run the file's code).
    std::function<void(QMenu*)> walk = [&](QMenu* menu) {
        for (QAction* a : menu->actions()) {
            if (a->menu() != nullptr) {
                walk(a->menu());
                continue;
            }
            const int id = a->data().toInt();
            // Both ends of the range are included. updateMenu has no such test, which is how these
            // items get their states when their menu opens.
            if (id >= kFirstMenuEntryId && id <= kLastPlotChoiceId) continue;
            updateCommandState(a);
        }
    };
    for (QAction* top : menuBar()->actions()) {
        if (top->menu() != nullptr) walk(top->menu());
    }
    // One key serves one item at a time, and only that item shows it: F1
    // is the OV file's help while the active document has one, else the
    // manual's; Ctrl+R is Run while the editor's Run is enabled, else
    // Reload.
    shareKey(action(kIdOVFileHelp), action(10211), QKeySequence(Qt::Key_F1));
    shareKey(action(kIdRun), action(kIdReload), QKeySequence(Qt::CTRL | Qt::Key_R));
}

// The first action has the priority: it gets the key when it is enabled, and otherwise the second
// gets it, enabled or not. The states must therefore be up to date, which is why
// updateMenuBarCommands calls this after its walk. With either action missing, nothing changes.
void MainFrame::shareKey(QAction* first, QAction* second, const QKeySequence& key) {
    if (first == nullptr || second == nullptr) return;
    const bool toFirst = first->isEnabled();
    auto give = [&key](QAction* a, bool has) {
        a->setShortcut(has ? key : QKeySequence());
        // The old key is cut off before the new one is put on, so repeated calls do not pile up:
        // "&Run\tCtrl+R" becomes "&Run" and, when the key comes back, "&Run\tCtrl+R" again.
        // PortableText matches the spelling in the menu texts on each platform.
        QString text = a->text();
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0) text.truncate(tab);
        if (has) text += QLatin1Char('\t') + key.toString(QKeySequence::PortableText);
        if (text != a->text()) a->setText(text);
    };
    give(first, toFirst);
    give(second, !toFirst);
}

void MainFrame::updateToolBar() {
    if (toolBar_ == nullptr) return;
    for (QAction* a : toolBar_->actions()) updateCommandState(a);
}

// Only listens: the event is passed on to the base class. A menu that addWindowMenu inserts is
// seen here and then watched there again, which watchCommandMenu's mark makes harmless.
bool MainFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menuBar() && event->type() == QEvent::ActionAdded) {
        auto* added = static_cast<QActionEvent*>(event);
        if (added->action() != nullptr && added->action()->menu() != nullptr) watchCommandMenu(added->action()->menu());
    }
    return QMainWindow::eventFilter(watched, event);
}

QMenu* MainFrame::addWindowMenu(const QString& title, const QList<QPair<int, QString>>& items,
                                std::function<bool(QWidget*)> shownFor) {
    auto* menu = new QMenu(title, this);
    for (const auto& entry : items) {
        // The given text is used only for a new id; an action that exists keeps its text and
        // shortcut and appears in both places.
        QAction* a = action(entry.first);
        if (a == nullptr) {
            a = addCommand(entry.first, entry.second);
        }
        menu->addAction(a);
    }
    // The title is compared exactly, with its & mark. If no menu matches, before stays null and
    // insertMenu puts the new menu at the end of the bar.
    QAction* before = nullptr;
    for (QAction* top : menuBar()->actions()) {
        if (top->text() == QStringLiteral("&Window")) before = top;
    }
    QAction* menuAction = menuBar()->insertMenu(before, menu);
    watchCommandMenu(menu);
    windowMenus_.push_back(WindowMenu{menuAction, std::move(shownFor)});
    // No activation follows from adding a menu, so its visibility for the current window is
    // settled at once.
    showWindowMenus(mdiArea_->currentSubWindow());
    return menu;
}

void MainFrame::showWindowMenus(QMdiSubWindow* window) {
    QWidget* widget = window != nullptr ? window->widget() : nullptr;
    // A menu stays hidden when there is no window, when the window has no widget, or when the menu
    // came without a shownFor test.
    for (const WindowMenu& m : windowMenus_) m.menuAction->setVisible(widget != nullptr && m.shownFor && m.shownFor(widget));
}

void MainFrame::subWindowActivated(QMdiSubWindow* window) {
    QWidget* const previous = activeFrame_.data();
    // The application losing the focus activates no window: the menus stay.
    if (window == nullptr && previous != nullptr && previous->isVisible()) {
        for (QMdiSubWindow* w : mdiArea_->subWindowList()) {
            // The early return needs the previous frame to be both visible and still in the area.
            // One that was closed or hidden falls through, and its menus are taken off the bar.
            if (static_cast<QWidget*>(w) == previous) return;
        }
    }
    // Activating the same window again changes nothing, so its menus are not merged a second time.
    if (window != nullptr && static_cast<QWidget*>(window) == previous) return;
    activeFrame_ = window;
    auto* before = qobject_cast<OVMDIDocFrame*>(previous);
    // The old window's menus leave before the new window adds its own, so two sets never share the
    // bar. A window without the callback cannot take its menus off itself, and they are removed
    // for it. The states are asked last, when the final set of items is in place.
    if (before != nullptr && before->activationChanged) {
        before->activationChanged(false);
    } else {
        removeInstanceMenus(menuBar());
    }
    auto* now = qobject_cast<OVMDIDocFrame*>(window);
    if (now != nullptr && now->activationChanged) now->activationChanged(true);
    showWindowMenus(window);
    updateMenuBarCommands();
    updateToolBar();
}

// Walks up the parents, so an object inside a frame finds that frame even when several are alive.
// An object outside any frame gets the one made last, and null comes back only when no frame is
// left; callers have to test for it.
MainFrame* mainFrameOf(const QObject* object) {
    for (const QObject* o = object; o != nullptr; o = o->parent()) {
        if (auto* frame = qobject_cast<MainFrame*>(const_cast<QObject*>(o))) return frame;
    }
    return gMainFrames.isEmpty() ? nullptr : gMainFrames.last();
}

// For actions that addCommand did not make; one that it made is connected already and would be
// routed twice. The id and the frame are looked up at the trigger, so data set after this call
// counts.
void connectCommandAction(QAction* action) {
    if (action == nullptr) return;
    QObject::connect(action, &QAction::triggered, action, [action] {
        bool ok = false;
        const int id = action->data().toInt(&ok);
        if (!ok) return;
        if (MainFrame* frame = mainFrameOf(action)) frame->routeCommand(id);
    });
}

// updateMenu calls this at each showing of the parent menu. Without the mark each call would add
// another connection, and the items would be asked once more every time.
void watchCommandMenu(QMenu* menu) {
    if (menu == nullptr || menu->property("commandWatched").toBool()) return;
    menu->setProperty("commandWatched", true);
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] {
        if (MainFrame* frame = mainFrameOf(menu)) frame->updateMenu(menu);
    });
}

// Sets the states right away as well, for a popup whose items are needed before aboutToShow is
// sent.
void updateMenuCommands(QMenu* popup) {
    if (popup == nullptr) return;
    watchCommandMenu(popup);
    if (MainFrame* frame = mainFrameOf(popup)) frame->updateMenu(popup);
}

bool routeCommandThroughMainWindow(int id, const QObject* from) {
    MainFrame* frame = mainFrameOf(from);
    return frame != nullptr && frame->routeCommand(id);
}

void MainFrame::showStatusText(const QString& text) {
    statusBar()->showMessage(text);
    // repaint draws at once instead of waiting for the event loop, so the text is seen even when a
    // long piece of work follows.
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
    // The normal rectangle is the one the window returns to from maximized or minimized; the
    // present one stands in only when Qt knows none.
    QRect normal = normalGeometry();
    if (!normal.isValid()) normal = geometry();
    p.left = normal.left();
    p.top = normal.top();
    // The right and bottom edges lie one past the last pixel, unlike QRect::right(). With left 100
    // and width 800 this stores 900, where QRect::right() gives 899, and restorePlacement gets 900
    // - 100 = 800 back. Using right() would make the window one pixel smaller in each session.
    p.right = normal.left() + normal.width();
    p.bottom = normal.top() + normal.height();
    return p;
}

// False leaves the window as it was and not yet shown by this call, so showing it is up to the
// caller. True means that it has been placed and shown in the stored state.
bool MainFrame::restorePlacement() {
    if (store_ == nullptr) return false;
    QSize screen(1024, 768);
    if (const QScreen* s = QApplication::primaryScreen()) screen = s->geometry().size();
    const int32_t current = showCommandOf(isMaximized() ? ShowState::Maximized
                                          : isMinimized() ? ShowState::Minimized
                                                          : ShowState::Normal);
    WindowPlacement p;
    if (!readWindowPlacement(*store_, key_, current, screen.width(), screen.height(), &p)) return false;
    // The rectangle is set before the show state, so that a maximized window has its stored size
    // to go back to.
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
    // The bars and the placement go into the store before the one save that writes them. This
    // happens before the documents are asked, so the settings are kept even when the close is then
    // called off.
    if (store_ != nullptr) {
        store_->setString(key_, "BarSettings", saveState().toHex().toStdString());
        savePlacement();
        // Settings that cannot be written are not lost without a word.
        if (const int rc = store_->save(); rc != 0) {
            // A failed save is noted and reported but does not hold up the close.
            settingsSaveFailed_ = true;
            reportSettingsNotSaved(this, *store_, rc);
        }
    }
    // The documents are asked to save; the windows are not closed one by
    // one (a command window's own close would count as the user hiding it).
    if (saveAllModified && !saveAllModified()) {
        // A false answer keeps the frame open with its documents. Without a saveAllModified
        // callback the close is accepted directly.
        event->ignore();
        return;
    }
    event->accept();
}

void MainFrame::refreshRecentFiles() {
    if (fileMenu_ == nullptr || recentEnd_ == nullptr) return;
    for (QAction* a : recentActions_) {
        fileMenu_->removeAction(a);
        delete a;
    }
    recentActions_.clear();
    const QStringList files = recentFiles_ != nullptr ? recentFiles_->files() : QStringList();
    if (files.isEmpty()) {
        // As an empty list shows: one disabled item.
        auto* a = new QAction(QStringLiteral("Recent File"), this);
        a->setObjectName(QStringLiteral("recentFileNone"));
        a->setEnabled(false);
        fileMenu_->insertAction(recentEnd_, a);
        recentActions_ << a;
        return;
    }
    for (int i = 0; i < files.size(); ++i) {
        auto* a = new QAction(RecentFileList::menuText(i, files[i]), this);
        // Object names count from 1 and the list from 0, so "recentFile1" is files[0].
        a->setObjectName(QStringLiteral("recentFile%1").arg(i + 1));
        a->setStatusTip(files[i]);
        a->setToolTip(files[i]);
        // The item holds its index, not its path, so it is right only while the list stays as it
        // was when the menu was built. A change to the list has to be followed by
        // refreshRecentFiles before an item is used.
        connect(a, &QAction::triggered, this, [this, i] { openRecentFile(i); });
        fileMenu_->insertAction(recentEnd_, a);
        recentActions_ << a;
    }
}

void MainFrame::openRecentFile(int index) {
    if (recentFiles_ == nullptr || index < 0 || index >= recentFiles_->files().size()) return;
    // The path is copied first because the entry may be removed below, while the message still
    // names it.
    const QString path = recentFiles_->files()[index];
    if (!QFileInfo(path).isFile()) {
        recentFiles_->remove(index);
        refreshRecentFiles();
        prompter().message(this, QStringLiteral("Orvaline"),
                           QStringLiteral("The file \"%1\" cannot be found; it is taken off the list of recent files.")
                               .arg(path),
                           MessageButtons::Ok, MessageIcon::Warning);
        return;
    }
    if (openRecent) openRecent(path);
    // Opening may have changed the list, and the indexes held by the menu's items must match it
    // again.
    refreshRecentFiles();
}

// The error is an errno value, turned into text by strerror in the locale's encoding. Both texts
// go in through one arg call, so a "%2" inside the path is not taken for the second place.
void reportSettingsNotSaved(QWidget* parent, const platform::SettingsStore& store, int error) {
    prompter().message(parent, QStringLiteral("Orvaline"),
                       QStringLiteral("The settings cannot be saved in \"%1\" (%2); the changes made to them "
                                      "in this session are lost.")
                           .arg(QString::fromStdString(store.path()), QString::fromLocal8Bit(std::strerror(error))),
                       MessageButtons::Ok, MessageIcon::Warning);
}

void MainFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) {
        QMainWindow::timerEvent(event);
        return;
    }
    timerStep();
}

void MainFrame::timerStep() {
    // inTimer_ keeps a step from starting inside another one, which could happen when the code run
    // below enters an event loop. The other tests leave the engine alone while it is held, a
    // handler runs, a modal dialog is open, the debugger has stopped or a program waits for input.
    // A skipped step is not made up for; the next tick tries again.
    if (inTimer_ || host_ == nullptr || host_->memory == nullptr || engineHeld()) return;
    if (host_->memory->handlerRunning) return;
    if (QApplication::activeModalWidget() != nullptr) return;
    if (zem::isDebuggerStopped(host_->ctx) || programWaitsForInput()) return;
    inTimer_ = true;
    ++timerSteps_;
    zem::runInterpreter(engineOf(host_->memory), 0);
    // The context is taken from the memory again after the run, so that the polls here and the
    // debugger test of the next step work with the memory's present engine.
    host_->ctx = engineOf(host_->memory);
    if (pollDocuments) pollDocuments();
    pollInstances(host_);
    // Only the toolbar is always in view, so only its states are asked at each step; the menus'
    // follow commands, window changes and showing.
    updateToolBar();
    inTimer_ = false;
}

void MainFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Qt delivers a drop only where the entering drag was accepted. Whether the addresses are
    // local files is looked at later, in dropEvent.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainFrame::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Addresses that are not local files are left out without a message, and when none remains
        // the callback is not called.
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    if (!paths.isEmpty() && openDroppedFiles) openDroppedFiles(paths);
    event->acceptProposedAction();
}

OVMDIDocFrame::OVMDIDocFrame(QWidget* parent) : QMdiSubWindow(parent) {}

// Null when there is no document or it is no CommandTarget; activeCommandTarget then gives an
// empty chain.
CommandTarget* OVMDIDocFrame::documentTarget() const { return dynamic_cast<CommandTarget*>(document.data()); }

void OVMDIDocFrame::setMaximizeSetting(std::function<bool()> read) { gMaximizeSetting = std::move(read); }

void OVMDIDocFrame::activateFrame() {
    if (gMaximizeSetting && gMaximizeSetting()) {
        showMaximized();
    } else {
        show();
    }
    // A frame that is active already (it became so when it was shown,
    // before its document was loaded) merges its document's menus now.
    const bool already = mdiArea() != nullptr && mdiArea()->currentSubWindow() == this;
    // The value of already is read before this call, which makes the frame current in any case.
    // For a frame that was not current, the area's signal leads to subWindowActivated, which calls
    // activationChanged(true); calling it below as well would merge the menus twice.
    if (mdiArea() != nullptr) mdiArea()->setActiveSubWindow(this);
    if (already && activationChanged) activationChanged(true);
    // The states are asked here too, because subWindowActivated does not do it for a frame that
    // was active already. A frame outside a MainFrame skips this.
    if (MainFrame* main = qobject_cast<MainFrame*>(window())) {
        main->updateMenuBarCommands();
        main->updateToolBar();
    }
}

void OVMDIDocFrame::closeEvent(QCloseEvent* event) {
    // The figure window is only hidden: ignoring the event keeps Qt from closing it, so the window
    // and its content remain and can be shown again. While hidden it has no entry in the Window
    // menu.
    if (isFigureWindowFrame) {
        hide();
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

}  // namespace orv::gui
