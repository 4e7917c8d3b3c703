// The keys of the main window over document windows, as a user presses
// them: Ctrl+W closes the active window (asking first when it is
// modified), Ctrl+F4 too; Undo and Redo of a drag (Ctrl+Z, Ctrl+Shift+Z)
// repaint the figure at once and take back exactly the subplot the drag
// moved, also after a figure command changed another subplot; the radio
// marks of the Layout and mode items; F1 shown on one help item only; the
// information windows' menus gone with their windows; a
// command typed in the command window that opens or activates a window
// leaves the keys with the command window, and keys typed in its output
// go to its input line; the first start's size of the main window and new
// windows placed inside the visible area.

#include "tests/gui/figures/document_fixture.h"

#include <QAction>
#include <QImage>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QStyleOptionMenuItem>

#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "figures/scale.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "platform/settings_store.h"
#include "shell/documents/command_view.h"
#include "shell/documents/command_window.h"
#include "shell/documents/info_window.h"
#include "shell/documents/ov_view.h"
#include "shell/frames/command_target.h"

namespace {

using figure_test::DocumentFixture;
using orv::gui::OVDoc;
using orv::gui::PromptAnswer;

// A menu that tells how an item would be drawn.
class ShownMenu : public QMenu {
public:
    QStyleOptionMenuItem optionOf(QAction* action) {
        QStyleOptionMenuItem option;
        initStyleOption(&option, action);
        return option;
    }
};

class WindowKeys : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        frame_ = std::make_unique<orv::gui::MainFrame>(nullptr, std::string());
        // Its timer brings the toolbar's and the keys' states up to date.
        frame_->setHost(&host_);
        orv::gui::OVDocServices services = orv::gui::ovDocServices();
        services.area = frame_->mdiArea();
        orv::gui::installOVDocuments(services);
        frame_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
        frame_->activateWindow();
        QTest::qWait(20);
    }

    void TearDown() override {
        orv::gui::OVView::popupTracker = nullptr;
        for (OVDoc* doc : orv::gui::ovDocuments()) delete doc->frame();
        frame_.reset();
        DocumentFixture::TearDown();
    }

    // Opens a fixture as the active, painted window with the keyboard focus
    // in its view.
    OVDoc* openShown(const char* name) {
        OVDoc* doc = open(name);
        if (doc == nullptr) return nullptr;
        frame_->mdiArea()->setActiveSubWindow(doc->frame());
        doc->view()->setFocus();
        QTest::qWait(20);
        doc->view()->repaint();
        return doc;
    }

    orv::OVInstance* instance(OVDoc* doc) { return orv::findInstance(host_.memory, doc->instanceId()); }

    // A key pressed where the keyboard focus is.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        if (target == nullptr) target = frame_.get();
        QTest::keyClick(target, Qt::Key(key), modifiers);
        QTest::qWait(20);
    }

    void mouse(QWidget* view, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    }

    // A left-button drag in steps from one point to another.
    void drag(QWidget* view, QPointF from, QPointF to) {
        mouse(view, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        for (int k = 1; k <= 4; ++k) {
            QTest::qWait(45);  // past the rate limit of the moves
            mouse(view, QEvent::MouseMove, from + (to - from) * k / 4, Qt::NoButton, Qt::LeftButton);
        }
        mouse(view, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QTest::qWait(20);
    }

    QPointF centreOf(OVDoc* doc, int k) {
        const double* p = instance(doc)->subplots[k].scale.plotRect;
        return QPointF((p[0] + p[1]) / 2, (p[2] + p[3]) / 2);
    }

    // The visible ranges and the scale flags of every subplot, as text.
    std::string axesOf(OVDoc* doc) {
        std::string out;
        const orv::OVInstance* r = instance(doc);
        for (int64_t k = 0; k < orv::subplotCount(*r); ++k) {
            double v[4] = {};
            orv::getVisibleXRange(r->subplots[k].scale, &v[0], &v[1]);
            orv::getVisibleYRange(r->subplots[k].scale, &v[2], &v[3]);
            char text[200];
            std::snprintf(text, sizeof text, "%lld: x %.12g %.12g, y %.12g %.12g, flags 0x%llx\n",
                          static_cast<long long>(k), v[0], v[1], v[2], v[3],
                          static_cast<unsigned long long>(r->subplots[k].scale.scaleFlags));
            out += text;
        }
        return out;
    }
    // The line of subplot k of such a text.
    static std::string lineOf(const std::string& axes, size_t k) {
        size_t at = 0;
        for (size_t i = 0; i < k && at != std::string::npos; ++i) {
            at = axes.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        if (at == std::string::npos) return std::string();
        return axes.substr(at, axes.find('\n', at) - at);
    }

    static int differingPixels(const QImage& a, const QImage& b) {
        if (a.size() != b.size()) return -1;
        int n = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
        }
        return n;
    }

    // A command window in the main window, active, with the keys.
    orv::gui::OVCmdView* openCommands() {
        orv::gui::forgetStartupCommandsRun();
        orv::gui::CommandWindowServices services;
        services.session = &session_;
        services.afterCommand = [] { orv::gui::updateInstanceWindows(); };
        orv::gui::CommandFrame* cmd = orv::gui::openCommandWindow(frame_->mdiArea(), services);
        if (cmd == nullptr) return nullptr;
        commandFrame_ = cmd;
        frame_->mdiArea()->setActiveSubWindow(cmd);
        cmd->view()->setFocus();
        QTest::qWait(20);
        return cmd->view();
    }
    // Types where the keyboard focus is, then Enter.
    void typeLine(const QString& line) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClicks(target, line);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::qWait(20);
    }
    QString activeTitle() const {
        QMdiSubWindow* sub = frame_->mdiArea()->activeSubWindow();
        return sub != nullptr ? sub->windowTitle() : QString();
    }

    std::unique_ptr<orv::gui::MainFrame> frame_;
    QPointer<QMdiSubWindow> commandFrame_;
};

// Ctrl+W (and Ctrl+F4) close the active one of two documents; a modified
// one asks first, and Cancel keeps it. Nothing is ambiguous.
TEST_F(WindowKeys, CtrlWClosesTheActiveDocument) {
    QStringList warnings;
    static QStringList* seen = nullptr;
    seen = &warnings;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (seen != nullptr) *seen << m;
    });
    struct Case {
        const char* name;
        Qt::Key key;
        bool modified;
        PromptAnswer answer;  // to the question, when one is asked
        bool closes;
    };
    const Case cases[] = {
        {"Ctrl+W", Qt::Key_W, false, PromptAnswer::Yes, true},
        {"Ctrl+F4", Qt::Key_F4, false, PromptAnswer::Yes, true},
        {"modified, No", Qt::Key_W, true, PromptAnswer::No, true},
        {"modified, Cancel", Qt::Key_W, true, PromptAnswer::Cancel, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OVDoc* first = openShown("fixture.ov");
        OVDoc* second = openShown("view_figure.ov");
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(frame_->mdiArea()->activeSubWindow(), second->frame());
        QPointer<OVDoc> kept = first, active = second;
        ask_ = k.modified;
        if (k.modified) {
            second->setModified(true);
            prompter_.messageAnswers.push_back(k.answer);
        }
        prompter_.calls.clear();
        press(k.key, Qt::ControlModifier);
        EXPECT_EQ(active.isNull(), k.closes);
        EXPECT_FALSE(kept.isNull());
        EXPECT_EQ(prompter_.calls.filter(QStringLiteral("message|")).size(), k.modified ? 1 : 0)
            << prompter_.calls.join('\n').toStdString();
        for (OVDoc* doc : orv::gui::ovDocuments()) {
            doc->setModified(false);
            delete doc->frame();
        }
        ask_ = false;
    }
    qInstallMessageHandler(previous);
    seen = nullptr;
    EXPECT_TRUE(warnings.filter(QStringLiteral("Ambiguous")).isEmpty()) << warnings.join('\n').toStdString();
}

// A drag is one undo step of the subplot it moved: Ctrl+Z gives back the
// window's image and every subplot's axes as they were, at once; Ctrl+Shift+Z
// the dragged state. Also after Log Y on another subplot, whose change the
// Undo of the drag keeps, and for two drags undone one by one.
TEST_F(WindowKeys, UndoAndRedoOfADragRepaintAndTakeBackThatSubplotOnly) {
    struct Case {
        const char* name;
        const char* file;
        int logYOn;              // a subplot given Log Y first (-1: none)
        std::vector<int> drags;  // the subplots dragged, in order
    };
    const Case cases[] = {
        {"first subplot", "undo_scales.ov", -1, {0}},
        {"last subplot", "undo_scales.ov", -1, {3}},
        {"after Log Y on another", "undo_scales.ov", 1, {0}},
        {"two drags", "undo_scales.ov", -1, {2, 1}},
        {"fixed scales", "view_four.ov", -1, {1}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OVDoc* doc = openShown(k.file);
        ASSERT_NE(doc, nullptr);
        orv::gui::OVView* view = doc->view();
        if (k.logYOn >= 0) {
            // Selected by a right click on it, then Log Y from the menu.
            orv::gui::OVView::popupTracker = [](QMenu*, const QPoint&) {};
            QContextMenuEvent click(QContextMenuEvent::Mouse, centreOf(doc, k.logYOn).toPoint(),
                                    view->mapToGlobal(centreOf(doc, k.logYOn).toPoint()));
            QCoreApplication::sendEvent(view, &click);
            ASSERT_TRUE(frame_->routeCommand(10032));
            QTest::qWait(20);
            EXPECT_NE(instance(doc)->subplots[k.logYOn].scale.scaleFlags & orv::kScaleLogY, 0);
        }
        ASSERT_TRUE(frame_->routeCommand(10023));  // Drag mode
        view->setFocus();
        view->repaint();
        std::vector<QImage> images{view->backBuffer().image.copy()};
        std::vector<std::string> axes{axesOf(doc)};
        for (int s : k.drags) {
            const QPointF from = centreOf(doc, s);
            drag(view, from, from + QPointF(-30, 20));
            view->repaint();
            images.push_back(view->backBuffer().image.copy());
            axes.push_back(axesOf(doc));
            // Only the dragged subplot moved.
            for (size_t j = 0; j < 4; ++j) {
                EXPECT_EQ(lineOf(axes.back(), j) != lineOf(axes[axes.size() - 2], j), int(j) == s) << j;
            }
        }
        // Undo, step by step: the image and the axes of the step before.
        for (size_t step = k.drags.size(); step > 0; --step) {
            const int paints = view->paints();
            press(Qt::Key_Z, Qt::ControlModifier);
            EXPECT_GT(view->paints(), paints) << "no repaint after Undo";
            EXPECT_EQ(axesOf(doc), axes[step - 1]) << "step " << step;
            EXPECT_EQ(differingPixels(view->backBuffer().image, images[step - 1]), 0) << "step " << step;
        }
        // Redo, step by step.
        for (size_t step = 1; step <= k.drags.size(); ++step) {
            const int paints = view->paints();
            press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_GT(view->paints(), paints) << "no repaint after Redo";
            EXPECT_EQ(axesOf(doc), axes[step]) << "step " << step;
            EXPECT_EQ(differingPixels(view->backBuffer().image, images[step]), 0) << "step " << step;
        }
        ASSERT_TRUE(frame_->routeCommand(10020));  // back to Manipulate
        delete doc->frame();
    }
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

// The Layout grid items and the Figure menu's modes show radio marks, the
// current one marked; check items keep check boxes.
TEST_F(WindowKeys, LayoutAndModeItemsShowRadioMarks) {
    OVDoc* doc = openShown("view_four.ov");
    ASSERT_NE(doc, nullptr);
    auto menuOf = [this](const QString& title) -> QMenu* {
        for (QAction* a : frame_->menuBar()->actions()) {
            if (a->text() == title) return a->menu();
        }
        return nullptr;
    };
    ShownMenu probe;
    struct Item {
        const char* menu;
        int id;
        QStyleOptionMenuItem::CheckType type;
        bool checked;
    };
    const Item items[] = {
        {"&Layout", 10153, QStyleOptionMenuItem::Exclusive, true},      // 2 x 2, the fixture's grid
        {"&Layout", 10150, QStyleOptionMenuItem::Exclusive, false},     // 1 x 1
        {"&Layout", 10159, QStyleOptionMenuItem::Exclusive, false},     // Free
        {"&Layout", 10160, QStyleOptionMenuItem::Exclusive, false},     // Fixed Size
        {"F&igure", 10020, QStyleOptionMenuItem::Exclusive, true},      // Manipulate
        {"F&igure", 10024, QStyleOptionMenuItem::Exclusive, false},     // Select
        {"F&igure", 10130, QStyleOptionMenuItem::NotCheckable, false},  // Centered Labels, off
    };
    for (const Item& item : items) {
        SCOPED_TRACE(item.id);
        QMenu* menu = menuOf(QString::fromLatin1(item.menu));
        ASSERT_NE(menu, nullptr);
        frame_->updateMenu(menu);
        QAction* action = frame_->action(item.id);
        ASSERT_NE(action, nullptr);
        const QStyleOptionMenuItem option = probe.optionOf(action);
        EXPECT_EQ(option.checkType, item.type);
        EXPECT_EQ(option.checked, item.checked);
    }
    // A check item that is on keeps its check box.
    ASSERT_TRUE(frame_->routeCommand(10130));
    frame_->updateMenu(menuOf(QStringLiteral("F&igure")));
    EXPECT_EQ(probe.optionOf(frame_->action(10130)).checkType, QStyleOptionMenuItem::NonExclusive);
    EXPECT_TRUE(probe.optionOf(frame_->action(10130)).checked);
    ASSERT_TRUE(frame_->routeCommand(10130));
    // Another grid and mode: the marks follow, one at a time.
    ASSERT_TRUE(frame_->routeCommand(10156));  // 3 x 3
    ASSERT_TRUE(frame_->routeCommand(10021));  // Zoom
    frame_->updateMenu(menuOf(QStringLiteral("&Layout")));
    frame_->updateMenu(menuOf(QStringLiteral("F&igure")));
    for (int id : {10150, 10151, 10152, 10153, 10154, 10155, 10156, 10157, 10158}) {
        EXPECT_EQ(probe.optionOf(frame_->action(id)).checked, id == 10156) << id;
    }
    for (int id : {10020, 10021, 10022, 10023, 10024}) {
        EXPECT_EQ(probe.optionOf(frame_->action(id)).checked, id == 10021) << id;
    }
    ASSERT_TRUE(frame_->routeCommand(10020));
}

// F1 shows on the item it runs: the OV file's help while the active
// document has one, else the manual's; never on both.
TEST_F(WindowKeys, F1ShowsOnOneHelpItemOnly) {
    ShownMenu probe;
    auto keyShown = [&probe](QAction* action) {
        const QString text = probe.optionOf(action).text;
        const qsizetype tab = text.indexOf(QLatin1Char('\t'));
        return tab < 0 ? QString() : text.mid(tab + 1);
    };
    QAction* manual = frame_->action(10211);
    QAction* fileHelp = frame_->action(orv::gui::kIdOVFileHelp);
    ASSERT_NE(manual, nullptr);
    ASSERT_NE(fileHelp, nullptr);
    struct Case {
        const char* file;  // the active document (none: null)
        bool toFile;
    };
    const Case cases[] = {{nullptr, false}, {"windows_info.ov", true}, {"view_four.ov", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file != nullptr ? k.file : "no document");
        if (k.file != nullptr) {
            ASSERT_NE(openShown(k.file), nullptr);
        }
        frame_->updateMenuBarCommands();
        EXPECT_EQ(fileHelp->isEnabled(), k.toFile);
        EXPECT_EQ(keyShown(fileHelp), k.toFile ? QStringLiteral("F1") : QString());
        EXPECT_EQ(keyShown(manual), k.toFile ? QString() : QStringLiteral("F1"));
        const QString fileText = probe.optionOf(fileHelp).text;
        EXPECT_EQ(fileText.count(QStringLiteral("F1")), k.toFile ? 1 : 0) << fileText.toStdString();
    }
}


// A command typed in the command window that opens a window (a figure, a
// text-output window) or draws into one shows it and makes it the active
// window, while the keys stay with the command window: the next line typed
// without a click runs. A click into the command window makes it active
// again.
TEST_F(WindowKeys, KeysStayWithTheCommandWindowAfterACommandOpensAWindow) {
    orv::gui::OVCmdView* view = openCommands();
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* command;
        const char* active;  // the window active afterwards
    };
    // Figures are numbered on from what the process made before (the
    // tests of a shard share one): "new figure" is a figure other than the
    // last one, "same figure" the last one again.
    const Case cases[] = {
        {"figure;", "new figure"},
        {"plot(1:10);", "same figure"},
        {"fd = textoutputopen('Out', true); fprintf(fd, 'Some text');", "Out"},
        {"figure; subplot(211); plot(1:3); subplot(212); plot(3:-1:1);", "new figure"},
        {"fd2 = textoutputopen('Plain', false);", "Plain"},
    };
    int line = 0;
    QString lastFigure;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        typeLine(QString::fromUtf8(k.command));
        QString want = QString::fromUtf8(k.active);
        if (want == QLatin1String("new figure")) {
            want = activeTitle();
            EXPECT_TRUE(want.startsWith(QLatin1String("Figure "))) << want.toStdString();
            EXPECT_NE(want, lastFigure);
            lastFigure = want;
        } else if (want == QLatin1String("same figure")) {
            want = lastFigure;
        }
        EXPECT_EQ(activeTitle(), want);
        EXPECT_EQ(QApplication::focusWidget(), view);
        // Typed at once, without a click: it runs.
        ++line;
        typeLine(QStringLiteral("kept%1 = %2").arg(line).arg(line * 11));
        EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("kept%1 =\n        %2").arg(line).arg(line * 11)))
            << view->toPlainText().right(200).toStdString();
        EXPECT_EQ(QApplication::focusWidget(), view);
        EXPECT_EQ(activeTitle(), want);
    }
    // A click into the command window makes it the active one.
    const QPoint inside = view->viewport()->rect().center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, inside);
    QTest::qWait(20);
    EXPECT_EQ(activeTitle(), QStringLiteral("Command Window"));
    EXPECT_EQ(QApplication::focusWidget(), view);
    // A click into a figure gives it the keys.
    OVDoc* figure = orv::gui::ovDocuments().value(0);
    ASSERT_NE(figure, nullptr);
    frame_->mdiArea()->setActiveSubWindow(figure->frame());
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), figure->view());
}

// Keys typed with the caret (or the selection) in the command window's
// output go to its input line, at its end; the output itself never
// changes, and Enter runs what was typed.
TEST_F(WindowKeys, KeysTypedInTheOutputGoToTheInputLine) {
    orv::gui::OVCmdView* view = openCommands();
    ASSERT_NE(view, nullptr);
    typeLine(QStringLiteral("disp('some output')"));
    const int prompt = view->promptPosition();
    const QString output = view->toPlainText().left(prompt);
    ASSERT_TRUE(output.contains(QStringLiteral("some output")));
    QGuiApplication::clipboard()->setText(QStringLiteral("+1"));
    struct Case {
        const char* name;
        const char* start;     // the input line before
        int anchor, position;  // the selection put in the output (-1: a click;
                               // a negative position counts from the end)
        std::function<void()> keys;
        const char* input;  // the input line afterwards
    };
    auto typed = [view](const char* text) { return [view, text] { QTest::keyClicks(view, QString::fromUtf8(text)); }; };
    const Case cases[] = {
        {"a click, then letters", "", -1, -1, typed("ab = 2"), "ab = 2"},
        {"caret at the start", "", 0, 0, typed("c"), "c"},
        {"after input", "x", 1, 1, typed(" + y"), "x + y"},
        {"a selection in the output", "", 2, 9, typed("de"), "de"},
        {"a selection across the prompt", "gh", 3, -1, typed("f"), "ghf"},
        {"Backspace", "xy", 5, 5, [view] { QTest::keyClick(view, Qt::Key_Backspace); }, "x"},
        {"Delete", "xy", 5, 5, [view] { QTest::keyClick(view, Qt::Key_Delete); }, "xy"},
        {"Ctrl+V", "x", 4, 4, [view] { QTest::keyClick(view, Qt::Key_V, Qt::ControlModifier); }, "x+1"},
        {"Paste", "x", 4, 8, [view] { view->paste(); }, "x+1"},
        {"composed text", "x", 6, 6,
         [view] {
             QInputMethodEvent event(QString(), {});
             event.setCommitString(QStringLiteral("\u00e9"));
             QCoreApplication::sendEvent(view, &event);
         },
         "x\u00e9"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        view->clearInput();
        QTest::keyClicks(view, QString::fromUtf8(k.start));
        if (k.anchor < 0) {
            // A click on the first line of the output.
            const QRect first = view->cursorRect(QTextCursor(view->document()));
            QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
        } else {
            QTextCursor c(view->document());
            c.setPosition(k.anchor);
            c.setPosition(k.position >= 0 ? k.position : int(view->toPlainText().size()) + k.position + 1,
                          QTextCursor::KeepAnchor);
            view->setTextCursor(c);
        }
        ASSERT_LT(view->textCursor().selectionStart(), view->promptPosition());
        k.keys();
        EXPECT_EQ(view->input(), QString::fromUtf8(k.input));
        EXPECT_EQ(view->toPlainText().left(prompt), output);
        EXPECT_EQ(view->textCursor().position(), int(view->toPlainText().size()));
    }
    // Enter runs what was typed after a click into the output.
    view->clearInput();
    const QRect first = view->cursorRect(QTextCursor(view->document()));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTest::keyClicks(view, QStringLiteral("typed = 42"));
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("typed =\n        42"))) << view->toPlainText().toStdString();
    // Keys that do not type stay without effect there.
    QTextCursor c(view->document());
    c.setPosition(2);
    view->setTextCursor(c);
    const QString before = view->toPlainText();
    for (int key : {int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Tab), int(Qt::Key_F5)}) {
        QTest::keyClick(view, Qt::Key(key));
        EXPECT_EQ(view->toPlainText(), before) << key;
        EXPECT_EQ(view->textCursor().position(), 2) << key;
    }
}

// Without a stored placement the main window takes four fifths of the
// screen's available area, centred; a stored one is kept. New document
// windows cascade inside the visible area, and one larger than the area is
// made to fit it.
TEST_F(WindowKeys, FirstStartSizeAndNewWindowsInsideTheArea) {
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    {
        orv::gui::MainFrame fresh(store_.get(), orv::platform::applicationSettingsKey("placement-test"));
        EXPECT_FALSE(fresh.restorePlacement());
        EXPECT_EQ(fresh.width(), available.width() * 4 / 5);
        EXPECT_EQ(fresh.height(), available.height() * 4 / 5);
        EXPECT_EQ(fresh.x(), available.x() + (available.width() - available.width() * 4 / 5) / 2);
        EXPECT_EQ(fresh.y(), available.y() + (available.height() - available.height() * 4 / 5) / 2);
    }
    {
        const std::string key = orv::platform::applicationSettingsKey("placement-stored");
        orv::gui::writeWindowPlacement(store_.get(), key, orv::gui::WindowPlacement{0, 1, 10, 20, 410, 320});
        orv::gui::MainFrame stored(store_.get(), key);
        EXPECT_TRUE(stored.restorePlacement());
        EXPECT_EQ(stored.normalGeometry().size(), QSize(400, 300));
    }
    // The windows: a command window, figures, output windows, in a main
    // window of the first start's size, then in a small one (new windows
    // only are looked at there).
    ASSERT_NE(openCommands(), nullptr);
    int made = 0;
    bool first = true;
    for (const QSize size : {QSize(1200, 960), QSize(520, 420)}) {
        SCOPED_TRACE(size.width());
        frame_->resize(size);
        QTest::qWait(20);
        const QList<QMdiSubWindow*> before = frame_->mdiArea()->subWindowList();
        for (int k = 0; k < 9; ++k, ++made) {
            const std::string command = k % 3 == 2 ? "textoutputopen('Out " + std::to_string(made) + "', false);"
                                                   : "figure; plot(1:" + std::to_string(k + 2) + ");";
            ASSERT_EQ(orv::runCommand(&session_, command), 0) << output_.text.toStdString();
            orv::gui::updateInstanceWindows();
        }
        QTest::qWait(20);
        const QRect area = frame_->mdiArea()->viewport()->rect();
        std::set<std::pair<int, int>> corners;
        int shown = 0;
        for (QMdiSubWindow* sub : frame_->mdiArea()->subWindowList()) {
            if (!sub->isVisible() || (before.contains(sub) && !first)) continue;
            ++shown;
            EXPECT_TRUE(area.contains(sub->geometry()))
                << sub->windowTitle().toStdString() << " at " << sub->x() << "," << sub->y() << " "
                << sub->width() << "x" << sub->height() << " in " << area.width() << "x" << area.height();
            corners.insert({sub->x(), sub->y()});
        }
        EXPECT_EQ(shown, first ? 10 : 9);
        // Cascading: in the large area the windows do not all share a
        // corner (in the small one they fill it).
        if (first) {
            EXPECT_GE(corners.size(), 3u);
        }
        first = false;
    }
}

// The menus of the information windows ("&Version" for About, "&Info" for
// Help) show only while such a window is the active one: closing it, by
// its close box or by Ctrl+W, takes its menu away, also when it was the
// last window.
TEST_F(WindowKeys, AnInformationWindowsMenuGoesWithIt) {
    QList<QPair<int, QString>> items;
    for (const orv::gui::WindowMenuItem& item : orv::gui::infoMenuItems()) items.push_back({item.id, item.text});
    QMenu* menus[2] = {};
    int n = 0;
    for (char kind : {'v', 'h'}) {
        menus[n++] = frame_->addWindowMenu(orv::gui::infoMenuTitle(kind), items, [kind](QWidget* w) {
            auto* view = dynamic_cast<orv::gui::InfoView*>(w);
            return view != nullptr && view->kind() == kind;
        });
    }
    auto shown = [this](const QString& title) {
        for (QAction* a : frame_->menuBar()->actions()) {
            if (a->text() == title) return a->isVisible();
        }
        return false;
    };
    struct Case {
        const char* name;
        char kind;
        bool alone;     // the document closed first: the window is the last one
        bool byKey;     // Ctrl+W, else the close box
    };
    const Case cases[] = {
        {"About, close box", 'v', false, false},
        {"Help, close box", 'h', false, false},
        {"About, Ctrl+W", 'v', false, true},
        {"About alone, close box", 'v', true, false},
        {"Help alone, Ctrl+W", 'h', true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OVDoc* doc = openShown("windows_info.ov");
        ASSERT_NE(doc, nullptr);
        orv::gui::InfoView* info = k.kind == 'v' ? orv::gui::showAboutWindow(doc) : orv::gui::showHelpWindow(doc);
        ASSERT_NE(info, nullptr);
        QTest::qWait(20);
        const QString title = orv::gui::infoMenuTitle(k.kind);
        const QString other = orv::gui::infoMenuTitle(k.kind == 'v' ? 'h' : 'v');
        EXPECT_TRUE(shown(title));
        EXPECT_FALSE(shown(other));
        QMdiSubWindow* infoFrame = frame_->mdiArea()->activeSubWindow();
        ASSERT_NE(infoFrame, nullptr);
        ASSERT_EQ(infoFrame->widget(), info);
        if (k.alone) {
            // The document's frame goes; its information windows stay as
            // they are (the document's own closing would take them too).
            doc->frame()->hide();
            frame_->mdiArea()->setActiveSubWindow(infoFrame);
            QTest::qWait(20);
        }
        if (k.byKey) {
            info->setFocus();
            press(Qt::Key_W, Qt::ControlModifier);
        } else {
            infoFrame->close();
            QTest::qWait(20);
        }
        EXPECT_FALSE(infoFrame->isVisible());
        EXPECT_FALSE(shown(title));
        EXPECT_FALSE(shown(other));
        delete doc->frame();
        QTest::qWait(20);
    }
    (void)menus;
}

}  // namespace
