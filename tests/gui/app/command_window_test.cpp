// The command window: banner and prompt, commands run with Enter, the
// read-only output, completion, line breaks, the debugger's prompt, the
// output buffer and the cap on the text, history, font, close and print.

#include <cstdint>
#include <QFontInfo>
#include <QFontMetrics>
#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPrinter>

#include <vector>

#include "command_window_fixture.h"
#include "shell/documents/command_history.h"
#include "shell/platform/prompter.h"

namespace gui_test {
namespace {

using CommandWindow = CommandWindowFixture;

const QString kBanner = QStringLiteral(
    "Orvaline 6.5\n"
    "ZEM 7.5\n"
    "Numerical computation and the design of dynamic systems.\n"
    "Free to use, study and change; no warranty.\n"
    "\n"
    "> ");

// A text whose every position tells where it came from.
QString pattern(int length, char first) {
    QString s(length, QLatin1Char(' '));
    for (int k = 0; k < length; ++k) s[k] = QLatin1Char(char(first + k % 26));
    return s;
}

TEST_F(CommandWindow, BannerAndFirstPrompt) {
    openWindow();
    EXPECT_EQ(text(), kBanner);
    EXPECT_EQ(view_->promptPosition(), kBanner.size());
    EXPECT_EQ(view_->textCursor().position(), kBanner.size());
    EXPECT_EQ(host_.textOutput != nullptr, true);
    EXPECT_EQ(orv::gui::commandFrame(), frame_);
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Command Window"));
}

TEST_F(CommandWindow, StartupCommandsRunOnceBeforeTheFirstPrompt) {
    // The banner, the start-up commands' output, then the one first prompt,
    // which the user's first line follows.
    const QString banner = kBanner.left(kBanner.size() - 2);
    struct Case {
        std::string startup;
        QString shown;  // between the banner and the first prompt
    } cases[] = {
        {"y = 7", QStringLiteral("y =\n         7\n")},
        {"y = 7;", QString()},
        {"y = 7; disp(y)\ndisp('two')", QStringLiteral("         7\ntwo\n")},
        {"y = 7; nosuchfunction_xyz(1)", QStringLiteral("Undefined")},
        {"y = 7; fprintf('no line end')", QStringLiteral("no line end")},
    };
    for (const Case& c : cases) {
        closeWindow();
        openWindow(c.startup);
        const QString t = text();
        ASSERT_TRUE(t.startsWith(banner)) << c.startup;
        EXPECT_TRUE(t.endsWith(QStringLiteral("> "))) << c.startup << ": " << t.toStdString();
        EXPECT_EQ(t.count(QStringLiteral("> ")), 1) << c.startup << ": " << t.toStdString();
        const QString between = t.mid(banner.size(), t.size() - banner.size() - 2);
        if (c.shown.startsWith(QStringLiteral("Undefined"))) {
            EXPECT_TRUE(between.contains(c.shown)) << t.toStdString();
        } else {
            EXPECT_EQ(between, c.shown) << c.startup;
        }
        EXPECT_EQ(view_->promptPosition(), t.size());
        enter(QStringLiteral("disp(y)"));
        EXPECT_EQ(text(), t + QStringLiteral("disp(y)\n         7\n> ")) << c.startup;
    }
    // A second window of the same process shows the banner and its prompt
    // but does not run them again.
    closeWindow();
    orv::gui::CommandWindowServices services;
    services.session = &session_;
    services.settings = store_.get();
    services.settingsKey = key_;
    services.startupCommands = "y = 8";
    frame_ = orv::gui::openCommandWindow(area_.get(), services);
    view_ = frame_->view();
    EXPECT_EQ(text(), kBanner);
    enter(QStringLiteral("disp(y)"));
    EXPECT_TRUE(text().endsWith(QStringLiteral("> disp(y)\n         7\n> "))) << text().toStdString();
}

TEST_F(CommandWindow, EnterRunsTheInputAndWritesANewPrompt) {
    openWindow();
    enter(QStringLiteral("x = 1 + 2"));
    EXPECT_EQ(text(), kBanner + QStringLiteral("x = 1 + 2\nx =\n         3\n> "));
    EXPECT_EQ(view_->promptPosition(), text().size());
    EXPECT_EQ(afterCommands_, 1);
    EXPECT_EQ(view_->input(), QString());
}

TEST_F(CommandWindow, TheOutputCannotBeEdited) {
    openWindow();
    const QString before = text();
    const int prompt = view_->promptPosition();
    // Left and Backspace at the prompt.
    QTest::keyClick(view_, Qt::Key_Left);
    EXPECT_EQ(view_->textCursor().position(), prompt);
    QTest::keyClick(view_, Qt::Key_Backspace);
    EXPECT_EQ(text(), before);
    // Left stops at the prompt after walking back over the input.
    type(QStringLiteral("ab"));
    QTest::keyClick(view_, Qt::Key_Left);
    QTest::keyClick(view_, Qt::Key_Left);
    QTest::keyClick(view_, Qt::Key_Left);
    EXPECT_EQ(view_->textCursor().position(), prompt);
    // Any key with the caret inside the output does nothing, Tab included.
    QTextCursor c = view_->textCursor();
    c.setPosition(3);
    view_->setTextCursor(c);
    for (int key : {int(Qt::Key_Z), int(Qt::Key_Delete), int(Qt::Key_Backspace), int(Qt::Key_Tab),
                    int(Qt::Key_Right), int(Qt::Key_Left), int(Qt::Key_Space)}) {
        QTest::keyClick(view_, Qt::Key(key));
        EXPECT_EQ(text(), before + QStringLiteral("ab")) << key;
        EXPECT_EQ(view_->textCursor().position(), 3) << key;
    }
    // Cut, paste and drop there are refused too.
    c.setPosition(0);
    c.setPosition(5, QTextCursor::KeepAnchor);
    view_->setTextCursor(c);
    QTest::keyClick(view_, Qt::Key_X, Qt::ControlModifier);
    view_->cut();
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    QTest::keyClick(view_, Qt::Key_V, Qt::ControlModifier);
    view_->paste();
    EXPECT_EQ(text(), before + QStringLiteral("ab"));
    {
        QMimeData mime;
        mime.setText(QStringLiteral("dropped"));
        const QPoint point = view_->cursorRect(QTextCursor(view_->document())).center();
        QDropEvent drop(QPointF(point), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view_->viewport(), &drop);
        EXPECT_EQ(text(), before + QStringLiteral("ab"));
    }
    // End brings the caret back to the input, where typing works.
    QTest::keyClick(view_, Qt::Key_End);
    EXPECT_EQ(view_->textCursor().position(), text().size());
    type(QStringLiteral("c"));
    EXPECT_EQ(view_->input(), QStringLiteral("abc"));
    // Home goes to the prompt; a selection inside the input is deleted by
    // Backspace; pasting in the input inserts plain text.
    QTest::keyClick(view_, Qt::Key_Home);
    EXPECT_EQ(view_->textCursor().position(), prompt);
    c.setPosition(prompt + 1);
    c.setPosition(prompt + 3, QTextCursor::KeepAnchor);
    view_->setTextCursor(c);
    QTest::keyClick(view_, Qt::Key_Backspace);
    EXPECT_EQ(view_->input(), QStringLiteral("a"));
    view_->paste();
    EXPECT_EQ(view_->input(), QStringLiteral("apasted"));
    // Esc clears the input.
    QTest::keyClick(view_, Qt::Key_Escape);
    EXPECT_EQ(view_->input(), QString());
    EXPECT_EQ(text(), before);
}

TEST_F(CommandWindow, DeletingAWordStopsAtThePrompt) {
    openWindow();
    const QString before = text();
    type(QStringLiteral(" ab cd"));
    QTest::keyClick(view_, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(view_->input(), QStringLiteral(" ab "));
    for (int k = 0; k < 3; ++k) QTest::keyClick(view_, Qt::Key_Backspace, Qt::ControlModifier);
    EXPECT_EQ(text(), before);
    EXPECT_EQ(view_->textCursor().position(), view_->promptPosition());
}

TEST_F(CommandWindow, TabCompletesANameAtTheCaret) {
    openWindow();
    enter(QStringLiteral("abcdef1 = 1; abcdef2 = 2;"));
    type(QStringLiteral("abc"));
    QTest::keyClick(view_, Qt::Key_Tab);
    EXPECT_EQ(view_->input(), QStringLiteral("abcdef"));
    // Before the caret only: "x = abc" with the caret after "abc".
    QTest::keyClick(view_, Qt::Key_Escape);
    type(QStringLiteral("q = abc + 1"));
    for (int k = 0; k < 4; ++k) QTest::keyClick(view_, Qt::Key_Left);
    QTest::keyClick(view_, Qt::Key_Tab);
    EXPECT_EQ(view_->input(), QStringLiteral("q = abcdef + 1"));
}

TEST_F(CommandWindow, ShiftEnterBreaksRunWithoutTheTrailingOnes) {
    openWindow();
    type(QStringLiteral("a1 = 5;"));
    QTest::keyClick(view_, Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("disp(a1 + 1)"));
    QTest::keyClick(view_, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClick(view_, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(text(), kBanner + QStringLiteral("a1 = 5;\ndisp(a1 + 1)\n\n"));
    QTest::keyClick(view_, Qt::Key_Return);
    EXPECT_TRUE(text().endsWith(QStringLiteral("\n         6\n> "))) << text().toStdString();
    orv::gui::CommandHistory* history = view_->history();
    int32_t length = 0;
    const char* newest = orv::gui::historyEntry(history, orv::gui::historyCount(history) - 1, &length);
    EXPECT_EQ(std::string(newest, size_t(length)), "a1 = 5;\ndisp(a1 + 1)");
}

TEST_F(CommandWindow, ThePromptIsDWhileTheDebuggerHoldsAFrame) {
    openWindow();
    enter(QStringLiteral("use cmdwin_debug"));
    enter(QStringLiteral("dbstop cwhalt"));
    ASSERT_TRUE(text().endsWith(QStringLiteral("\n> ")));
    enter(QStringLiteral("cwhalt(1)"));
    EXPECT_TRUE(text().endsWith(QStringLiteral("D> "))) << text().toStdString();
    enter(QStringLiteral("dbcont"));
    EXPECT_TRUE(text().endsWith(QStringLiteral("\n> "))) << text().toStdString();
    EXPECT_TRUE(text().contains(QStringLiteral("ans =\n         4\n")));
}

TEST_F(CommandWindow, UpAndDownRecallTheHistory) {
    openWindow();
    enter(QStringLiteral("plot1 = 1;"));
    enter(QStringLiteral("z = 2;"));
    enter(QStringLiteral("plot2 = 3;"));
    type(QStringLiteral("plo"));
    QTest::keyClick(view_, Qt::Key_Up);
    EXPECT_EQ(view_->input(), QStringLiteral("plot2 = 3;"));
    QTest::keyClick(view_, Qt::Key_Up);
    EXPECT_EQ(view_->input(), QStringLiteral("plot1 = 1;"));
    QTest::keyClick(view_, Qt::Key_Down);
    EXPECT_EQ(view_->input(), QStringLiteral("plot2 = 3;"));
    QTest::keyClick(view_, Qt::Key_Down);
    EXPECT_EQ(view_->input(), QStringLiteral("plot2 = 3;"));
    // The caret is at the end of the recalled text.
    EXPECT_EQ(view_->textCursor().position(), text().size());
}

TEST_F(CommandWindow, HistoryIsKeptForTheNextWindow) {
    openWindow();
    enter(QStringLiteral("kept = 1;"));
    closeWindow();
    EXPECT_EQ(store_->readString(key_, "CmdHistory", ""), "kept = 1;\n!!\n");
    EXPECT_EQ(host_.textOutput, nullptr);
    openWindow();
    QTest::keyClick(view_, Qt::Key_Up);
    EXPECT_EQ(view_->input(), QStringLiteral("kept = 1;"));
}

TEST_F(CommandWindow, OutputWaitsInABufferOfShortPieces) {
    openWindow();
    const QString before = text();
    view_->appendText(QStringLiteral("ab"), false, false, false);
    view_->appendText(QString(124, QLatin1Char('c')), false, false, false);
    EXPECT_EQ(view_->pendingCount(), 126);
    EXPECT_EQ(text(), before);
    // One more character does not fit: everything is inserted.
    view_->appendText(QStringLiteral("d"), false, false, false);
    EXPECT_EQ(view_->pendingCount(), 0);
    EXPECT_EQ(text(), before + QStringLiteral("ab") + QString(124, QLatin1Char('c')) + QStringLiteral("d"));
    view_->appendText(QStringLiteral("e"), false, false, false);
    EXPECT_EQ(view_->pendingCount(), 1);
    view_->flushText();
    EXPECT_EQ(view_->pendingCount(), 0);
    EXPECT_TRUE(text().endsWith(QStringLiteral("de")));
    EXPECT_EQ(view_->promptPosition(), text().size());
}

TEST_F(CommandWindow, TheTextIsCappedAt32000Characters) {
    openWindow();
    struct Case {
        const char* name;
        int shown;        // characters in the view first
        int pending;      // characters written without flush first
        int written;      // then written
        bool flush;
        int expectedLength;
        int expectedPending;
    };
    const Case cases[] = {
        {"one long write", 100, 0, 40000, true, 24000, 0},
        {"shown and a flushed write", 31990, 0, 20, true, 24000, 0},
        {"shown and a write that waits", 31990, 0, 20, false, 31990, 20},
        {"pending and a long write", 500, 100, 31950, true, 24000, 0},
        {"pending and a write over the cap", 500, 50, 40000, true, 24000, 0},
        {"fits", 31000, 0, 1000, true, 32000, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        view_->flushText();
        view_->clearText();
        const QString shown = pattern(k.shown, 'a');
        view_->appendText(shown, false, false, true);
        ASSERT_EQ(view_->textLength(), k.shown);
        const QString pending = QString(k.pending, QLatin1Char('#'));
        if (k.pending > 0) view_->appendText(pending, false, false, false);
        const QString written = pattern(k.written, 'A');
        view_->appendText(written, false, false, k.flush);
        EXPECT_EQ(view_->textLength(), k.expectedLength);
        EXPECT_EQ(view_->pendingCount(), k.expectedPending);
        QString all = shown + (k.expectedPending == 0 ? pending + written : QString());
        if (k.written > 32000) all = written;  // only the end of the text itself
        EXPECT_EQ(text(), all.right(k.expectedLength));
        EXPECT_EQ(view_->promptPosition(), text().size());
    }
    // A flushed 20 after 31990 deletes exactly the oldest 8010.
    view_->clearText();
    view_->appendText(pattern(31990, 'a'), false, false, true);
    view_->appendText(QString(20, QLatin1Char('!')), false, false, true);
    EXPECT_EQ(text(), pattern(31990, 'a').mid(8010) + QString(20, QLatin1Char('!')));
}

// The writes of a command, as the window receives them (a null text: a
// flush).
class WriteRecorder : public orv::TextOutput {
public:
    struct Write {
        QString text;
        bool flush;
        bool isFlush;
    };
    void write(const char* utf8, int64_t length, bool, bool markup, bool flush) override {
        QString text = QString::fromUtf8(utf8, qsizetype(length));
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        writes.push_back({text, flush, false});
        allPlain = allPlain && !markup;
    }
    void flush() override { writes.push_back({QString(), true, true}); }
    void clear() override {}
    std::vector<Write> writes;
    bool allPlain = true;
};

TEST_F(CommandWindow, OutputOfARunningCommandGoesInAsFewChangesWithTheSameCap) {
    // Each command writes much output in short pieces (disp in a loop) or
    // in long ones: what the window shows at the end is what inserting
    // every piece as it came shows (with the cap cutting at the same
    // places), and the document changed a few times only, not once or twice
    // per write.
    openWindow();
    const char* commands[] = {
        "for k = 1:20000, disp(k), end",
        "for k = 1:30, disp(repmat('x', 1, 2000)), end",
        "disp('a'); disp(repmat('y', 1, 50000)); disp('b')",
        "for k = 1:3000, fprintf('%d ', k); end",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        // The pieces the command writes.
        WriteRecorder recorder;
        orv::TextOutput* window = host_.textOutput;
        host_.textOutput = &recorder;
        ASSERT_EQ(orv::runCommand(&session_, command), 0);
        host_.textOutput = window;
        ASSERT_TRUE(recorder.allPlain);
        ASSERT_GT(recorder.writes.size(), 2u);

        // They inserted one by one after the prompt and the command's line.
        view_->clearText();
        view_->appendText(QStringLiteral("> ") + QString::fromLatin1(command) + QLatin1Char('\n'), false, false,
                          true);
        for (const WriteRecorder::Write& w : recorder.writes) {
            if (w.isFlush) {
                view_->flushText();
            } else {
                view_->appendText(w.text, false, false, w.flush);
            }
        }
        view_->appendText(QStringLiteral("> "), false, false, true);
        const QString oneByOne = text();

        view_->clearText();
        view_->writePrompt();
        type(QString::fromLatin1(command));
        int changes = 0;
        auto connection = QObject::connect(view_->document(), &QTextDocument::contentsChange,
                                           [&](int, int, int) { ++changes; });
        QTest::keyClick(view_, Qt::Key_Return);
        QObject::disconnect(connection);
        EXPECT_EQ(text(), oneByOne);
        EXPECT_EQ(view_->promptPosition(), view_->textLength());
        // Shown at least every 250 ms while it ran, and at its end.
        EXPECT_LT(changes, 200);
    }
}

TEST_F(CommandWindow, WritesDuringACommandMatchWritesOneByOne) {
    // The same writes into the window, once as output of a running command
    // (shown together) and once one by one: the same text, the same cuts,
    // the plain paragraph after markup.
    openWindow();
    struct Write {
        QString text;
        bool markup;
        bool flush;
    };
    std::vector<std::vector<Write>> sequences;
    std::vector<Write> manyShort;
    for (int k = 0; k < 4000; ++k) manyShort.push_back({pattern(9 + k % 7, char('a' + k % 3)) + '\n', false, true});
    sequences.push_back(manyShort);
    sequences.push_back({{pattern(31990, 'a'), false, true}, {QString(20, QLatin1Char('!')), false, true}});
    sequences.push_back({{pattern(500, 'a'), false, true},
                         {QString(100, QLatin1Char('#')), false, false},
                         {pattern(31950, 'A'), false, true}});
    sequences.push_back({{pattern(30000, 'a'), false, true},
                         {QString(100, QLatin1Char('#')), false, false},
                         {pattern(40000, 'A'), false, true},
                         {QStringLiteral("tail\n"), false, true}});
    sequences.push_back({{QStringLiteral("x\n"), false, true},
                         {QStringLiteral("= Title =\n"), true, true},
                         {QStringLiteral("after\n"), false, true},
                         {QStringLiteral("more\n"), false, true},
                         {pattern(20000, 'a'), false, true},
                         {QStringLiteral("**b** //i//\n"), true, true},
                         {pattern(20000, 'A'), false, true}});
    for (size_t n = 0; n < sequences.size(); ++n) {
        SCOPED_TRACE(n);
        view_->clearText();
        for (const Write& w : sequences[n]) view_->appendText(w.text, false, w.markup, w.flush);
        view_->flushText();
        const QString oneByOne = view_->document()->toHtml();
        const QString oneByOneText = text();

        view_->clearText();
        view_->beginCommandOutput();
        for (const Write& w : sequences[n]) view_->appendText(w.text, false, w.markup, w.flush);
        view_->flushText();
        view_->endCommandOutput();
        EXPECT_EQ(text(), oneByOneText);
        EXPECT_EQ(view_->document()->toHtml(), oneByOne);
        EXPECT_EQ(view_->promptPosition(), view_->textLength());
        EXPECT_EQ(view_->shownLength(), view_->textLength());
    }
}

TEST_F(CommandWindow, OutputIsPaintedWhileACommandRuns) {
    // A command that writes for a while: the window paints its output
    // several times before the command ends (from the engine's polls, as
    // the event loop does not run meanwhile), and the last paint shows the
    // end of the output.
    openWindow();
    int paints = 0;
    struct PaintCounter : QObject {
        int* count;
        explicit PaintCounter(int* c) : count(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) ++*count;
            return false;
        }
    } counter(&paints);
    view_->viewport()->installEventFilter(&counter);
    QTest::qWait(20);
    paints = 0;
    enter(QStringLiteral("tic; n = 0; while toc < 1.5, n = n + 1; if mod(n, 500) == 0, disp(n), end, end"));
    view_->viewport()->removeEventFilter(&counter);
    EXPECT_GE(paints, 2);
    EXPECT_TRUE(text().endsWith(QStringLiteral("> ")));
}

TEST_F(CommandWindow, ClcEmptiesTheWindow) {
    openWindow();
    enter(QStringLiteral("disp(5)"));
    enter(QStringLiteral("clc"));
    EXPECT_EQ(text(), QStringLiteral("> "));
}

TEST_F(CommandWindow, FontComesFromTheSettingsAndTheDialog) {
    store_->setString(key_, "CmdFontName", "DejaVu Sans Mono");
    openWindow();
    EXPECT_EQ(view_->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(view_->font().pixelSize(), 16);
    EXPECT_EQ(view_->baseSizeTwips(), 240);
    orv::gui::setCommandFontChooser([](QFont* font) {
        *font = QFont(QStringLiteral("Courier"));
        font->setPixelSize(20);
        return true;
    });
    view_->chooseFont();
    orv::gui::setCommandFontChooser(nullptr);
    EXPECT_EQ(view_->font().pixelSize(), 20);
    EXPECT_EQ(store_->readString(key_, "CmdFontName", ""), "Courier");
    EXPECT_EQ(store_->readInt(key_, "CmdFontSize", 0), -20);
    // A dialog closed with Cancel changes nothing.
    orv::gui::setCommandFontChooser([](QFont*) { return false; });
    view_->chooseFont();
    orv::gui::setCommandFontChooser(nullptr);
    EXPECT_EQ(store_->readInt(key_, "CmdFontSize", 0), -20);
}

TEST_F(CommandWindow, CloseHidesAndTheCloseBoxDestroys) {
    openWindow();
    // "Close" only hides.
    frame_->closeAction()->trigger();
    EXPECT_FALSE(frame_->isVisible());
    EXPECT_EQ(orv::gui::commandFrame(), frame_);
    EXPECT_EQ(store_->readInt(key_, "CmdWindowHidden", 0), 1);
    store_->setInt(key_, "CmdWindowHidden", 0);
    frame_->show();
    // The close box closes it for good.
    QPointer<QMdiSubWindow> watched(frame_);
    frame_->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(orv::gui::commandFrame(), nullptr);
    EXPECT_TRUE(watched.isNull());
    EXPECT_EQ(host_.textOutput, nullptr);
    EXPECT_EQ(store_->readInt(key_, "CmdWindowHidden", 0), 1);
    // The settings reached the file.
    orv::platform::SettingsStore again(store_->path());
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.readInt(key_, "CmdWindowHidden", 0), 1);
    frame_ = nullptr;
    view_ = nullptr;
}

TEST_F(CommandWindow, PrintsWithOneInchMargins) {
    openWindow();
    enter(QStringLiteral("disp(3)"));
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString file = dir_.filePath(QStringLiteral("out.pdf"));
    printer.setOutputFileName(file);
    view_->printTo(&printer);
    // The action goes through the print dialog (here one that declines).
    orv::gui::ScriptedPrompter declining;
    orv::gui::setPrompter(&declining);
    view_->printAction()->trigger();
    orv::gui::setPrompter(nullptr);
    EXPECT_EQ(declining.calls.size(), 1) << declining.calls.join('\n').toStdString();
    const QMarginsF margins = printer.pageLayout().margins(QPageLayout::Inch);
    EXPECT_NEAR(margins.left(), 1.0, 1e-6);
    EXPECT_NEAR(margins.top(), 1.0, 1e-6);
    EXPECT_NEAR(margins.right(), 1.0, 1e-6);
    EXPECT_NEAR(margins.bottom(), 1.0, 1e-6);
    EXPECT_GT(QFileInfo(file).size(), 0);
}

TEST_F(CommandWindow, WithoutABlockEnterOnlyEchoes) {
    openWindow();
    orv::destroyHost(&host_);
    host_ = orv::Host();
    enter(QStringLiteral("x = 1"));
    EXPECT_TRUE(text().endsWith(QStringLiteral("> x = 1\n")));
    EXPECT_EQ(afterCommands_, 1);
    QTest::keyClick(view_, Qt::Key_Up);
    EXPECT_EQ(view_->input(), QStringLiteral("x = 1"));
    // Completion needs the engine: nothing happens.
    QTest::keyClick(view_, Qt::Key_Tab);
    EXPECT_EQ(view_->input(), QStringLiteral("x = 1"));
}

// A font size out of range in the settings is brought into range when read:
// the window shows text of at most 72 points (96 pixels), never a font of
// billions of pixels that draws only boxes.
TEST_F(CommandWindow, FontSizesOutOfRangeAreClamped) {
    store_->setString(key_, "CmdFontName", "DejaVu Sans Mono");
    const struct {
        int32_t stored;
        int pixels;
    } cases[] = {
        {INT32_MAX, 96}, {INT32_MIN, 96}, {INT32_MIN + 1, 96}, {97, 96}, {-97, 96},
        {96, 96},        {-96, 96},       {-11, 11},           {1, 1},
    };
    for (const auto& c : cases) {
        closeWindow();
        store_->setInt(key_, "CmdFontSize", c.stored);
        openWindow();
        EXPECT_EQ(view_->font().pixelSize(), c.pixels) << c.stored;
        EXPECT_EQ(QFontInfo(view_->font()).pixelSize(), c.pixels) << c.stored;
        // Letters have their width: no boxes of a font that failed.
        EXPECT_GT(QFontMetrics(view_->font()).horizontalAdvance(QStringLiteral("M")), 0) << c.stored;
    }
    // The dialog's choice is kept as it will be read.
    orv::gui::setCommandFontChooser([](QFont* font) {
        *font = QFont(QStringLiteral("Courier"));
        font->setPixelSize(500);
        return true;
    });
    view_->chooseFont();
    orv::gui::setCommandFontChooser(nullptr);
    EXPECT_EQ(store_->readInt(key_, "CmdFontSize", 0), -96);
}

}  // namespace
}  // namespace gui_test
