// The application's own commands: what they do while the program starts,
// Open and Run, the Command Window and Figure Window commands, Help with
// the example, the preference dialogs with their ranges and the settings
// they write, the toggles and the manual's item.

#include <QCheckBox>
#include <QMouseEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPlainTextEdit>

#include "builtins/io/search_path.h"
#include "figures/scale.h"
#include "shell/app/app_commands.h"
#include "shell/app/app_dialogs.h"
#include "shell/documents/command_view.h"
#include "shell/documents/command_window.h"
#include "shell/documents/ov_view.h"
#include "shell/screen/screen_device.h"
#include "tests/gui/figures/document_fixture.h"

namespace {

using namespace figure_test;
using orv::gui::CommandState;

// Runs AppCommands against recorders instead of a running program. SetUp wires its services to the
// base fixture's store, area and session and to lambdas that note recent files, edited paths, URLs
// and new editors. A test queues a scripted answer (a chosen file or a function that drives the
// dialog), sends a command id to onCommand, and then compares the recorders, settings_, the store
// and the host. A reply must be queued before the command that shows the dialog, since onCommand
// does not return until the dialog is answered.
class AppCommands : public DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // Sizes are kept in bytes while the memory dialog works in megabytes: 32 << 20 is 33554432
        // bytes, shown as 32.
        settings_.memMin = 32 << 20;
        settings_.memMax = 128 << 20;
        gui_.host = &host_;
        orv::gui::AppCommandServices s;
        s.settings = &settings_;
        s.store = store_.get();
        s.key = orv::platform::applicationSettingsKey("orvaline-gui");
        s.host = &host_;
        s.gui = &gui_;
        s.area = area_.get();
        // The lambda reads starting_ when it is called, so a test can flip the flag after
        // commands_ has been built.
        s.starting = [this] { return starting_; };
        s.addRecentFile = [this](const QString& p) { recent_ << p; };
        // This service opens a real command window on the fixture's store, so the window and the
        // commands read and write the same CmdWindowHidden value.
        s.newCommandWindow = [this] {
            orv::gui::CommandWindowServices c;
            c.session = &session_;
            c.settings = store_.get();
            c.settingsKey = orv::platform::applicationSettingsKey("orvaline-gui");
            orv::gui::openCommandWindow(area_.get(), c);
        };
        s.newEditor = [this] { ++editors_; };
        s.openEditor = [this](const QString& p) { edited_ << p; };
        s.applicationDirectory = dir_.path();
        s.openUrl = [this](const QUrl& url) { urls_ << url.toString(); };
        commands_ = std::make_unique<orv::gui::AppCommands>(s);
    }
    void TearDown() override {
        // The services hold plain pointers to store_, area_ and host_, so commands_ goes before
        // the base fixture is torn down.
        commands_.reset();
        // The thick-line flag is set through a free function and does not belong to the fixture.
        // Without this reset, a test that turns it on would change what later tests draw.
        orv::gui::setScreenThickLines(false);
        DocumentFixture::TearDown();
    }
    // Asks for a command's menu state. An id that is not handled fails the expectation, and the
    // caller then gets a default CommandState.
    CommandState state(int id) {
        CommandState st;
        EXPECT_TRUE(commands_->onUpdateCommand(id, &st)) << id;
        return st;
    }
    std::string key() const { return orv::platform::applicationSettingsKey("orvaline-gui"); }

    orv::gui::AppSettings settings_;
    orv::gui::GuiHost gui_;
    std::unique_ptr<orv::gui::AppCommands> commands_;
    bool starting_ = false;
    QStringList recent_, edited_, urls_;
    int editors_ = 0;
};

// onCommand still returns true while starting: the command counts as handled and has no effect.
// Empty prompter calls show that neither a file dialog nor the help dialog came up.
TEST_F(AppCommands, WhileStartingNewOpenEditAndHelpDoNothing) {
    starting_ = true;
    for (int id : {orv::gui::kIdAppNew, orv::gui::kIdAppOpenRun, orv::gui::kIdAppOpenEdit, orv::gui::kIdAppHelp})
        EXPECT_TRUE(commands_->onCommand(id)) << id;
    EXPECT_TRUE(prompter_.calls.isEmpty()) << prompter_.calls.join('\n').toStdString();
    EXPECT_EQ(editors_, 0);
    starting_ = false;
    EXPECT_TRUE(commands_->onCommand(orv::gui::kIdAppNew));
    EXPECT_EQ(editors_, 1);
}

TEST_F(AppCommands, OpenAndRunAndOpenAndEdit) {
    chooseFile(fixture("fixture.ov"));
    EXPECT_TRUE(commands_->onCommand(orv::gui::kIdAppOpenRun));
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    EXPECT_EQ(orv::gui::ovDocuments()[0]->windowTitle(), QStringLiteral("Document Fixture"));
    EXPECT_EQ(recent_, QStringList{fixture("fixture.ov")});
    EXPECT_TRUE(prompter_.calls.contains(
        QStringLiteral("open|Run|All Orvaline files (*.ov *.ovd);;OV files (*.ov);;OV Data files (*.ovd);;"
                       "All files (*.*)")))
        << prompter_.calls.join('\n').toStdString();
    // A file that cannot be opened: no document, still a recent file.
    chooseFile(path("missing.ov"));
    commands_->onCommand(orv::gui::kIdAppOpenRun);
    EXPECT_EQ(orv::gui::ovDocuments().size(), 1);
    // The missing file is the second entry, so a path joins the recent list whether or not it
    // opens.
    EXPECT_EQ(recent_.size(), 2);
    // Open and Edit hands the path to the editor.
    chooseFile(fixture("fixture.ov"));
    commands_->onCommand(orv::gui::kIdAppOpenEdit);
    EXPECT_EQ(edited_, QStringList{fixture("fixture.ov")});
    EXPECT_TRUE(prompter_.calls.last().startsWith(QStringLiteral("open|Edit|")));
    EXPECT_TRUE(prompter_.calls.last().contains(QStringLiteral("Library files (*.zmk)")));
}

TEST_F(AppCommands, CommandWindowIsRestoredOrOpenedAgain) {
    commands_->onCommand(orv::gui::kIdCommandWindow);
    // A QPointer, because the frame may be deleted once it is closed further down; it then turns
    // null instead of dangling.
    QPointer<QMdiSubWindow> first = orv::gui::commandFrame();
    ASSERT_FALSE(first.isNull());
    // The default of -1 tells a setting that was never written from a stored 0.
    EXPECT_EQ(store_->readInt(key(), "CmdWindowHidden", -1), 0);
    first->showMinimized();
    commands_->onCommand(orv::gui::kIdCommandWindow);
    EXPECT_EQ(orv::gui::commandFrame(), first.data());
    EXPECT_FALSE(first->isMinimized());
    // Its close box hides it for good; the command opens a new one.
    first->close();
    QCoreApplication::processEvents();
    // processEvents does not carry out deferred deletes, so they are sent by hand before the
    // command looks for a window again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(store_->readInt(key(), "CmdWindowHidden", -1), 1);
    commands_->onCommand(orv::gui::kIdCommandWindow);
    ASSERT_NE(orv::gui::commandFrame(), nullptr);
    EXPECT_NE(orv::gui::commandFrame(), first.data());
    // A new window with a new banner.
    ASSERT_NE(orv::gui::commandFrame()->view(), nullptr);
    EXPECT_TRUE(orv::gui::commandFrame()->view()->toPlainText().startsWith(QStringLiteral("Orvaline 6.5")))
        << orv::gui::commandFrame()->view()->toPlainText().toStdString();
    EXPECT_EQ(store_->readInt(key(), "CmdWindowHidden", -1), 0);
    EXPECT_EQ(settings_.cmdWindowHidden, 0);
}

TEST_F(AppCommands, FigureWindowIsMadeOnceAndShownAgain) {
    commands_->onCommand(orv::gui::kIdFigureWindow);
    OVDoc* window = orv::gui::figureWindowDocument();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Figure Window"));
    // Closing hides this frame and keeps its document, unlike the command window. The same OVDoc
    // pointer must come back below, and the document count must stay at one.
    window->frame()->close();
    EXPECT_TRUE(window->frame()->isHidden());
    commands_->onCommand(orv::gui::kIdFigureWindow);
    EXPECT_EQ(orv::gui::figureWindowDocument(), window);
    EXPECT_FALSE(window->frame()->isHidden());
    EXPECT_EQ(area_->activeSubWindow(), static_cast<QMdiSubWindow*>(window->frame()));
    EXPECT_EQ(orv::gui::ovDocuments().size(), 1);
}

TEST_F(AppCommands, HelpExampleOpensTheTriangle) {
    // OK only: nothing opens.
    prompter_.dialogReplies.push_back([](QDialog* d) {
        d->accept();
        return d->result();
    });
    commands_->onCommand(orv::gui::kIdAppHelp);
    EXPECT_TRUE(orv::gui::ovDocuments().isEmpty());
    EXPECT_TRUE(prompter_.calls.contains(QStringLiteral("dialog|Orvaline Help")));
    // "&Example".
    prompter_.dialogReplies.push_back([](QDialog* d) {
        // Ends the dialog through its Example choice; the result returned here is what makes the
        // command open the document.
        static_cast<orv::gui::HelpDialog*>(d)->chooseExample();
        return d->result();
    });
    commands_->onCommand(orv::gui::kIdAppHelp);
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    OVDoc* doc = orv::gui::ovDocuments()[0];
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Example"));
    ASSERT_GE(doc->instanceId(), 0);
    // Its first corner, (1, 1), follows a drag of the mouse to (2, 2).
    orv::gui::OVView* view = doc->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    // repaint draws at once, so the figure has been painted before its scale is read for the mouse
    // positions.
    view->repaint();
    // Maps data coordinates to widget pixels with the first subplot's current scale. The instance
    // is looked up on every call, so no pointer to it is kept across the drag.
    auto pixel = [&](double x, double y) {
        double px = 0, py = 0;
        const orv::OVInstance* r = orv::findInstance(host_.memory, doc->instanceId());
        orv::mapToPixels(r->subplots[0].scale, &x, &y, nullptr, 1, &px, &py, nullptr);
        return QPoint(int(std::lround(px)), int(std::lround(py)));
    };
    // Both ends are mapped before the button goes down, so the path stays fixed even if the drag
    // alters the scale.
    const QPoint from = pixel(1, 1), to = pixel(2, 2);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, from);
    // Moves in quarters of the way. With from (100, 100) and to (140, 60) the stops are (110, 90),
    // (120, 80), (130, 70) and (140, 60), so the last move lands exactly on the target.
    for (int step = 1; step <= 4; ++step) {
        // 60 ms is longer than the 0.04 s limit that the advanced settings can switch on, so a
        // move is not dropped for coming too soon.
        QTest::qWait(60);  // past the mouse-rate limit
        // A move event names no button as its cause; the held left button goes in the buttons
        // argument, which is what marks it as a drag.
        QMouseEvent move(QEvent::MouseMove, from + (to - from) * step / 4, view->mapToGlobal(from + (to - from) * step / 4),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view, &move);
    }
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, to);
    output_.clear();
    // Reads the corner back through the engine, in tenths: values from about 1.95 to 2.05 print as
    // 20, which leaves room for the drag ending on whole pixels.
    ASSERT_EQ(orv::runCommand(&session_, "exVars = ovvariables(" + std::to_string(doc->instanceId()) +
                                             "); fprintf('<%d %d>', round(10 * exVars.x(1)), round(10 * exVars.y(1)));"),
              0);
    // Within a tenth: the pixels round the data.
    EXPECT_TRUE(output_.text.contains(QStringLiteral("<20 20>"))) << output_.text.toStdString();
    EXPECT_TRUE(doc->isModified());
}

TEST_F(AppCommands, ThickLinesRedrawsOpenFiguresWithDoubledWidths) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    orv::gui::OVView* view = doc->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    view->repaint();
    // Counts dark pixels in the view's back buffer, so the result does not depend on what covers
    // the window on the screen.
    auto darkPixels = [view] {
        const QImage& image = view->backBuffer().image;
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y).lightness() < 128 ? 1 : 0;
        return n;
    };
    const int thin = darkPixels();
    // Taken before the toggle, so the growing count proves that a fresh paint took place and the
    // second ink count is not of the old image.
    const int paintsBefore = view->paints();
    commands_->onCommand(orv::gui::kIdThickLines);
    QCoreApplication::processEvents();
    view->repaint();
    EXPECT_GT(view->paints(), paintsBefore);
    const int thick = darkPixels();
    // The line, the frame and the ticks are twice as wide; the labels are
    // not: clearly more ink, less than three times as much.
    EXPECT_GT(thick, thin * 13 / 10) << thin << " " << thick;
    EXPECT_LT(thick, thin * 3) << thin << " " << thick;
}

TEST_F(AppCommands, MemoryDialogRangesAndTheNewMaximumAtOnce) {
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* m = static_cast<orv::gui::MemDialog*>(d);
        // The first pair fails on the minimum (7 is below 8), the second on the maximum (2048 is
        // above 2047), and the third sits on both limits. That gives the two messages counted
        // below.
        const char* attempts[][2] = {{"7", "100"}, {"8", "2048"}, {"8", "2047"}};
        for (const auto& a : attempts) {
            m->minimumEdit()->setText(QString::fromLatin1(a[0]));
            m->maximumEdit()->setText(QString::fromLatin1(a[1]));
            // A refused accept leaves the dialog open with its result unchanged, so the loop can
            // go on to the next pair.
            m->accept();
            if (m->result() == QDialog::Accepted) break;
        }
        return m->result();
    });
    commands_->onCommand(orv::gui::kIdMemory);
    const QStringList shown = messages();
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    for (const QString& m : shown) EXPECT_TRUE(m.endsWith(QStringLiteral("Please enter an integer between 8 and 2047.")));
    EXPECT_EQ(settings_.memMin, 8 << 20);
    // 2047 << 20 is 2146435072, the last whole megabyte count whose bytes fit a 32-bit int; 2048
    // << 20 would be 2 to the power of 31 and overflow.
    EXPECT_EQ(settings_.memMax, 2047 << 20);
    EXPECT_EQ(host_.memMax, int64_t(2047) << 20);
    EXPECT_EQ(store_->readInt(key(), "MemMin", 0), 8 << 20);
    EXPECT_EQ(store_->readInt(key(), "MemMax", 0), 2047 << 20);
    // The dialog opens with the megabytes.
    QStringList presets;
    prompter_.dialogReplies.push_back([&presets](QDialog* d) {
        auto* m = static_cast<orv::gui::MemDialog*>(d);
        presets << m->minimumEdit()->text() << m->maximumEdit()->text();
        // Rejecting leaves the settings alone; this reply is there to read the preset texts.
        return int(QDialog::Rejected);
    });
    commands_->onCommand(orv::gui::kIdMemory);
    EXPECT_EQ(presets, QStringList({"8", "2047"}));
}

TEST_F(AppCommands, PathDialogUncheckedAndEmptyEmptiesTheSearchPath) {
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* p = static_cast<orv::gui::NPathDialog*>(d);
        p->standardBox()->setChecked(false);
        p->pathEdit()->setPlainText(QString());
        p->accept();
        return p->result();
    });
    commands_->onCommand(orv::gui::kIdSetPath);
    // No folder left (the engine keeps its closing ';').
    EXPECT_EQ(QString::fromUtf8(zem::getSearchPath()).remove(QLatin1Char(';')), QString());
    EXPECT_EQ(store_->readInt(key(), "OVStandardPath", -1), 0);
    // The default "x" separates a stored empty path from a missing entry.
    EXPECT_EQ(store_->readString(key(), "OVPath", "x"), "");
    // Two folders, one per line, kept with CR LF.
    prompter_.dialogReplies.push_back([this](QDialog* d) {
        auto* p = static_cast<orv::gui::NPathDialog*>(d);
        // The standard box is not touched here and stays off from the first round, so the search
        // path expected below holds just these two folders.
        p->pathEdit()->setPlainText(dir_.path() + QStringLiteral("/a\n") + dir_.path() + QStringLiteral("/b"));
        p->accept();
        return p->result();
    });
    commands_->onCommand(orv::gui::kIdSetPath);
    const std::string a = (dir_.path() + QStringLiteral("/a")).toStdString();
    const std::string b = (dir_.path() + QStringLiteral("/b")).toStdString();
    EXPECT_EQ(store_->readString(key(), "OVPath", ""), a + "\r\n" + b);
    EXPECT_EQ(std::string(zem::getSearchPath()), ";" + a + ";" + b + ";");
}

TEST_F(AppCommands, StartupCommandsAreWrittenForTheNextStart) {
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* p = static_cast<orv::gui::StartupCmdDialog*>(d);
        EXPECT_EQ(p->commandsText(), QStringLiteral("use stdlib"));
        // The editor separates lines with a bare LF, while the setting and the store must both
        // hold CR LF.
        p->commandsEdit()->setPlainText(QStringLiteral("a = 1;\nb = 2;"));
        p->accept();
        return p->result();
    });
    commands_->onCommand(orv::gui::kIdStartupCommands);
    EXPECT_EQ(settings_.startupCommands, "a = 1;\r\nb = 2;");
    EXPECT_EQ(store_->readString(key(), "StartupCmd", ""), "a = 1;\r\nb = 2;");
}

TEST_F(AppCommands, AdvancedSettingsWriteInOrderAndApplyAtOnce) {
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* p = static_cast<orv::gui::AdvancedDialog*>(d);
        for (int i = 0; i < orv::gui::AdvancedDialog::kBoxCount; ++i)
            p->box(orv::gui::AdvancedDialog::Box(i))->setChecked(i % 2 == 0);
        p->accept();
        return p->result();
    });
    commands_->onCommand(orv::gui::kIdAdvancedSettings);
    // Boxes 0, 2, 4, 6 on: discard assert, ignore private, warnings, ask.
    EXPECT_EQ(host_.ctx->discardAssertions, 1);
    EXPECT_EQ(host_.ctx->optimizationLevel, 0);
    // Box 2, ignore private, is on, and that is expressed as privateVisible being 1. The odd boxes
    // are off: optimisation level 0, no mouse-rate limit and no default sandbox.
    EXPECT_EQ(host_.ctx->privateVisible, 1);
    EXPECT_EQ(host_.memory->mouseRateLimit, 0);
    EXPECT_EQ(host_.memory->defaultSandbox, 0);
    EXPECT_EQ(gui_.possibleErrorWarnings, 1);
    EXPECT_EQ(gui_.askBeforeClosing, 1);
    const std::string text = store_->text();
    const char* order[] = {"DiscardAssert", "CodeOptimization", "IgnorePrivate", "LimitMouseRate",
                           "OVPossibleErrorWarnings", "DefSandboxMode", "AskBeforeClosing"};
    size_t last = 0;
    for (const char* name : order) {
        // The quotes and the equals sign make the search match a whole entry name, not a part of
        // another one. Each position must lie beyond the one before, which checks the order of
        // writing.
        const size_t at = text.find(std::string("\"") + name + "\"=");
        ASSERT_NE(at, std::string::npos) << name << "\n" << text;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    // The opposite boxes: optimisation level 4 and a 0.04 s rate limit.
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* p = static_cast<orv::gui::AdvancedDialog*>(d);
        for (int i = 0; i < orv::gui::AdvancedDialog::kBoxCount; ++i)
            p->box(orv::gui::AdvancedDialog::Box(i))->setChecked(i % 2 == 1);
        p->accept();
        return p->result();
    });
    commands_->onCommand(orv::gui::kIdAdvancedSettings);
    EXPECT_EQ(host_.ctx->optimizationLevel, 4);
    EXPECT_EQ(host_.ctx->discardAssertions, 0);
    EXPECT_EQ(host_.memory->mouseRateLimit, 0.04);
    EXPECT_EQ(host_.memory->defaultSandbox, 1);
    EXPECT_EQ(store_->readInt(key(), "DefSandboxMode", -1), 1);
}

TEST_F(AppCommands, TogglesShowTheirMarkAndWriteTheirSetting) {
    const struct {
        int id;
        const char* name;
    } toggles[] = {
        {orv::gui::kIdMaximizeOVWindows, "MaxOVFileWin"},
        {orv::gui::kIdInteractiveHighlight, "InteractiveHilight"},
        {orv::gui::kIdThickLines, "ThickLines"},
        {orv::gui::kIdToggleOptimization, "CodeOptimization"},
        {orv::gui::kIdToggleDiscardAssert, "DiscardAssert"},
        {orv::gui::kIdTogglePossibleErrors, "OVPossibleErrorWarnings"},
        {orv::gui::kIdToggleAskBeforeClosing, "AskBeforeClosing"},
    };
    for (const auto& t : toggles) {
        // Works from whichever state the toggle starts in, as long as check is 0 or 1: a mark of 1
        // must become 0, and 0 must become 1.
        const int before = state(t.id).check;
        commands_->onCommand(t.id);
        EXPECT_EQ(state(t.id).check, 1 - before) << t.name;
        EXPECT_EQ(store_->readInt(key(), t.name, -1), 1 - before) << t.name;
    }
    // Each toggle ran once, so these compare the live flags with the settings after the change,
    // not with fixed values.
    EXPECT_EQ(orv::gui::screenThickLines(), settings_.thickLines != 0);
    EXPECT_EQ(host_.memory->interactiveHighlight, uint8_t(settings_.interactiveHilight));
}

TEST_F(AppCommands, ManualAndWebItemsAreEnabledOnlyWithSomethingToOpen) {
    EXPECT_FALSE(state(orv::gui::kIdUserManual).enabled);
    EXPECT_FALSE(state(orv::gui::kIdMakerWeb).enabled);
    // Sent directly, past the disabled menu item: the command itself must also open nothing while
    // there is no manual.
    commands_->onCommand(orv::gui::kIdUserManual);
    EXPECT_TRUE(urls_.isEmpty());
    ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("Doc")));
    {
        // Opening for writing creates an empty file, and the end of the block closes it before the
        // manual is looked for.
        QFile f(path("Doc/index.htm"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // A second object is built from the same services once the file exists, so the test holds
    // whether the manual is looked up at construction or later. Its URLs still land in urls_.
    orv::gui::AppCommands withManual(commands_->services());
    CommandState st;
    ASSERT_TRUE(withManual.onUpdateCommand(orv::gui::kIdUserManual, &st));
    EXPECT_TRUE(st.enabled);
    withManual.onCommand(orv::gui::kIdUserManual);
    EXPECT_EQ(urls_, QStringList{QStringLiteral("file://") + path("Doc/index.htm")});
}

}  // namespace
