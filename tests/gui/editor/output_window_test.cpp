// The text-output windows: textoutputopen and the file builtins on their
// descriptors, the refresh, clearing and closing, the limit of 32 windows,
// hidden windows, and saving as markup, HTML, LaTeX, RTF or plain text.

#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "shell/documents/info_window.h"
#include "shell/documents/output_window.h"
#include "shell/host/text_output_windows.h"
#include "tests/gui/figures/document_fixture.h"

namespace {

using orv::gui::OutputView;

class OutputWindow : public figure_test::DocumentFixture {
protected:
    void TearDown() override {
        orv::gui::setOutputConversion(nullptr);
        figure_test::DocumentFixture::TearDown();
    }

    void run(const char* command) { orv::runCommand(&session_, command); }

    // The window of the first used slot whose frame has the title.
    OutputView* outputView(const QString& title) {
        for (int i = 0; i < orv::kTextOutputSlotCount; ++i) {
            OutputView* view = orv::gui::outputViewOfSlot(i);
            if (view != nullptr && outputFrame(view)->windowTitle() == title) return view;
        }
        return nullptr;
    }

    static QMdiSubWindow* outputFrame(QWidget* view) {
        for (QWidget* w = view; w != nullptr; w = w->parentWidget()) {
            if (auto* f = qobject_cast<QMdiSubWindow*>(w)) return f;
        }
        return nullptr;
    }

    static QTextCharFormat outputFormatOf(const QTextEdit* view, const QString& what) {
        const QTextCursor found = view->document()->find(what);
        if (found.isNull()) return QTextCharFormat();
        QTextCursor c(view->document());
        c.setPosition(found.selectionStart() + 1);
        return c.charFormat();
    }

    static QByteArray slotBytes(const OutputView* view) {
        const orv::TextOutputSlot* s = orv::textOutputSlot(view->slot());
        if (s == nullptr || s->buffer.data == nullptr) return QByteArray();
        return QByteArray(s->buffer.data, s->buffer.length);
    }

    int usedSlots() const {
        int n = 0;
        for (int i = 0; i < orv::kTextOutputSlotCount; ++i) n += orv::textOutputSlot(i)->used ? 1 : 0;
        return n;
    }

    // Saves through Save As with the path the dialog answers.
    bool saveAsPath(OutputView* view, const QString& file) {
        chooseFile(file);
        return view->onCommand(orv::gui::kCmdFileSaveAs) && QFileInfo::exists(file);
    }
};

// A markup window shows a starred word in bold once its timer ran; a plain
// window shows the stars.
TEST_F(OutputWindow, MarkupShowsBoldAndPlainShowsTheStars) {
    run("fd = textoutputopen('Out', true); fprintf(fd, '**word**'); "
        "fp = textoutputopen('Plain'); fprintf(fp, '**word**')");
    OutputView* markup = outputView(QStringLiteral("Out"));
    OutputView* plain = outputView(QStringLiteral("Plain"));
    ASSERT_NE(markup, nullptr) << output_.text.toStdString();
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(markup->isMarkup());
    EXPECT_FALSE(plain->isMarkup());
    EXPECT_EQ(markup->refreshTimer()->interval(), 500);
    EXPECT_TRUE(markup->refreshTimer()->isActive());
    EXPECT_EQ(slotBytes(markup), QByteArray("**word**"));
    // The timer renders (the wait only bounds a slow machine).
    ASSERT_TRUE(QTest::qWaitFor([&] { return markup->toPlainText().trimmed() == QStringLiteral("word"); }, 5000))
        << markup->toPlainText().toStdString();
    EXPECT_EQ(outputFormatOf(markup, QStringLiteral("word")).fontWeight(), QFont::Bold);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !plain->toPlainText().isEmpty(); }, 5000));
    EXPECT_EQ(plain->toPlainText(), QStringLiteral("**word**"));
    EXPECT_FALSE(orv::textOutputSlot(markup->slot())->changed);

    // Nothing changed: a refresh leaves the text as it is.
    markup->setPlainText(QStringLiteral("untouched"));
    markup->refresh();
    EXPECT_EQ(markup->toPlainText(), QStringLiteral("untouched"));
    // A line end of fprintf is one LF in the buffer.
    run("fprintf(fp, 'a\\nb')");
    EXPECT_EQ(slotBytes(plain), QByteArray("**word**a\nb"));
    plain->refresh();
    EXPECT_EQ(plain->toPlainText(), QStringLiteral("**word**a\nb"));
}

// clc on the descriptor empties the window at the next refresh.
TEST_F(OutputWindow, ClcEmptiesTheWindow) {
    run("fd = textoutputopen('Out', true); fprintf(fd, 'some text')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    view->refresh();
    EXPECT_EQ(view->toPlainText().trimmed(), QStringLiteral("some text"));
    run("clc(fd)");
    EXPECT_TRUE(slotBytes(view).isEmpty());
    EXPECT_EQ(view->toPlainText().trimmed(), QStringLiteral("some text"));  // until the refresh
    view->refresh();
    EXPECT_TRUE(view->toPlainText().isEmpty());
    // Writing goes on after the clear.
    run("fprintf(fd, 'again')");
    view->refresh();
    EXPECT_EQ(view->toPlainText().trimmed(), QStringLiteral("again"));
}

// fclose closes the window; the descriptor is bad afterwards.
TEST_F(OutputWindow, FcloseClosesTheWindow) {
    run("fd = textoutputopen('Out', true); fprintf(fd, 'x')");
    QPointer<OutputView> view = outputView(QStringLiteral("Out"));
    ASSERT_FALSE(view.isNull());
    QPointer<QMdiSubWindow> frame = outputFrame(view);
    const int slot = view->slot();
    output_.text.clear();
    run("fclose(fd)");
    EXPECT_TRUE(output_.text.isEmpty()) << output_.text.toStdString();
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(frame.isNull());
    EXPECT_FALSE(orv::textOutputSlot(slot)->used);
    EXPECT_EQ(orv::textOutputSlot(slot)->buffer.data, nullptr);
    run("fprintf(fd, 'x')");
    EXPECT_TRUE(output_.text.contains(QStringLiteral("Bad file ID"))) << output_.text.toStdString();
    output_.text.clear();
    run("try, fclose(fd); catch e, disp(e.identifier); end");
    EXPECT_TRUE(output_.text.contains(QStringLiteral("ZEM:badFileID"))) << output_.text.toStdString();
    // The slot serves the next window.
    run("fd2 = textoutputopen('Next')");
    OutputView* next = outputView(QStringLiteral("Next"));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->slot(), slot);
}

// 32 windows open; the 33rd answers "Too many open files".
TEST_F(OutputWindow, TheThirtyThirdWindowIsRefused) {
    run("fds = zeros(1, 32); for k = 1:32, fds(k) = textoutputopen(sprintf('W%d', k)); end; "
        "disp(fds(32) - fds(1))");
    EXPECT_EQ(usedSlots(), 32);
    EXPECT_TRUE(output_.text.contains(QStringLiteral("31"))) << output_.text.toStdString();
    output_.text.clear();
    run("try, textoutputopen('W33'); catch e, disp(e.message); disp(e.identifier); end");
    EXPECT_TRUE(output_.text.contains(QStringLiteral("Too many open files"))) << output_.text.toStdString();
    EXPECT_TRUE(output_.text.contains(QStringLiteral("ZEM:tooManyOpenFiles")));
    EXPECT_EQ(usedSlots(), 32);
    EXPECT_EQ(outputView(QStringLiteral("W33")), nullptr);
    // One closed: one more opens.
    output_.text.clear();
    run("fclose(fds(5)); fd = textoutputopen('W33'); disp(fd - fds(5))");
    EXPECT_EQ(output_.text.trimmed(), QStringLiteral("0")) << output_.text.toStdString();
    EXPECT_NE(outputView(QStringLiteral("W33")), nullptr);
}

// The arguments: a title that is no text and a flag that is no truth value
// are the engine's errors; no window opens.
TEST_F(OutputWindow, ArgumentErrorsOpenNothing) {
    const char* commands[] = {
        "try, textoutputopen(3); catch e, disp(e.identifier); end",
        "try, textoutputopen('T', 'yes'); catch e, disp(e.identifier); end",
        "try, textoutputopen('T', true, 1); catch e, disp(e.identifier); end",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        output_.text.clear();
        run(command);
        EXPECT_TRUE(output_.text.contains(QStringLiteral("ZEM:"))) << output_.text.toStdString();
        EXPECT_EQ(usedSlots(), 0);
    }
}

// The close box hides the window; text written meanwhile shows when it
// comes back.
TEST_F(OutputWindow, HiddenWindowStillReceivesText) {
    run("fd = textoutputopen('Out'); fprintf(fd, 'one ')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    QPointer<QMdiSubWindow> frame = outputFrame(view);
    frame->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(frame->isHidden());
    run("fprintf(fd, 'two')");
    EXPECT_TRUE(output_.text.isEmpty()) << output_.text.toStdString();
    EXPECT_EQ(slotBytes(view), QByteArray("one two"));
    view->refresh();
    EXPECT_EQ(view->toPlainText(), QStringLiteral("one two"));
}

// Save As "x.tex" writes LaTeX; Save afterwards writes LaTeX to that path.
TEST_F(OutputWindow, SaveAsLatexThenSave) {
    run("fd = textoutputopen('Out', true); fprintf(fd, '= Head\\n\\nA **bold** word.\\n')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    const QString file = path("x.tex");
    ASSERT_TRUE(saveAsPath(view, file));
    EXPECT_EQ(view->saveFormat(), QStringLiteral("tex"));
    EXPECT_EQ(view->pathName(), file);
    EXPECT_TRUE(prompter_.calls.last().startsWith(QStringLiteral("save|Save As|Out.htm|")))
        << prompter_.calls.last().toStdString();
    EXPECT_TRUE(prompter_.calls.last().contains(QStringLiteral("*.kvn")));
    std::string expected;
    ASSERT_EQ(orv::convertTextOutput("= Head\n\nA **bold** word.\n", 25, "tex", &expected), 0);
    EXPECT_EQ(figure_test::readFile(file).toStdString(), expected);
    EXPECT_NE(expected.find("{\\bfseries bold}"), std::string::npos) << expected;

    run("fprintf(fd, 'More **text**.\\n')");
    const int64_t asked = prompter_.calls.size();
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdFileSave));
    EXPECT_EQ(prompter_.calls.size(), asked);  // no dialog
    const char more[] = "= Head\n\nA **bold** word.\nMore **text**.\n";
    ASSERT_EQ(orv::convertTextOutput(more, int64_t(sizeof more - 1), "tex", &expected), 0);
    EXPECT_EQ(figure_test::readFile(file).toStdString(), expected);
}

// The formats by extension, compared exactly: "htm" is HTML, "HTM" plain
// text, "kvn" the bytes unchanged, anything else plain text.
TEST_F(OutputWindow, FormatsFollowTheExtension) {
    const char text[] = "= Head\n\nA **bold** <word> & more.\n";
    run("fd = textoutputopen('Out', true); fprintf(fd, '= Head\\n\\nA **bold** <word> & more.\\n')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    struct Case {
        const char* file;
        const char* format;  // what convertTextOutput is given
        const char* mark;    // a piece of the expected output
    };
    const Case cases[] = {
        {"x.htm", "htm", "<b>bold</b>"},   {"x.HTM", "txt", "bold"},   {"x.kvn", "kvn", "**bold**"},
        {"x.rtf", "rtf", "{\\rtf1"},        {"x.txt", "txt", "bold"},   {"x.text", "txt", "bold"},
        {"x.Tex", "txt", "bold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = path(c.file);
        ASSERT_TRUE(saveAsPath(view, file));
        EXPECT_EQ(view->saveFormat(), QFileInfo(file).suffix());
        std::string expected;
        ASSERT_EQ(orv::convertTextOutput(text, int64_t(sizeof text - 1), c.format, &expected), 0);
        const QByteArray written = figure_test::readFile(file);
        EXPECT_EQ(written.toStdString(), expected);
        EXPECT_TRUE(written.contains(c.mark)) << written.toStdString();
    }
    // Plain text has neither tags nor stars.
    const QByteArray plain = figure_test::readFile(path("x.HTM"));
    EXPECT_FALSE(plain.contains("<b>"));
    EXPECT_FALSE(plain.contains("**"));
    EXPECT_EQ(figure_test::readFile(path("x.kvn")), QByteArray(text));

    // A name without extension gets ".htm".
    chooseFile(path("noext"));
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdFileSaveAs));
    EXPECT_TRUE(QFileInfo::exists(path("noext.htm")));
    EXPECT_EQ(view->saveFormat(), QStringLiteral("htm"));
}

// The HTML file is HTML that xmllint accepts.
TEST_F(OutputWindow, HtmlIsAcceptedByXmllint) {
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty()) GTEST_SKIP() << "xmllint missing";
    run("fd = textoutputopen('Out', true); "
        "fprintf(fd, '= Head\\n\\nA **bold** //word// & [[http://example.org|a link]].\\n\\n* one\\n* two\\n')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    const QString file = path("x.htm");
    ASSERT_TRUE(saveAsPath(view, file));
    QProcess lint;
    lint.start(xmllint, {QStringLiteral("--html"), QStringLiteral("--noout"), file});
    ASSERT_TRUE(lint.waitForFinished(30000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAllStandardError().toStdString();
    EXPECT_TRUE(lint.readAllStandardError().isEmpty());
}

// A plain window saves its bytes unchanged, whatever the name.
TEST_F(OutputWindow, PlainWindowSavesItsBytes) {
    run("fd = textoutputopen('Plain'); fprintf(fd, '%s\\n', ['**not markup** <b> caf', char(233)])");
    OutputView* view = outputView(QStringLiteral("Plain"));
    ASSERT_NE(view, nullptr);
    const QByteArray bytes = slotBytes(view);
    ASSERT_FALSE(bytes.isEmpty());
    for (const char* name : {"p.txt", "p.htm", "p"}) {
        SCOPED_TRACE(name);
        chooseFile(path(name));
        ASSERT_TRUE(view->onCommand(orv::gui::kCmdFileSaveAs));
        EXPECT_EQ(view->saveFormat(), QStringLiteral("txt"));
        const QString saved = QFileInfo(path(name)).suffix().isEmpty() ? path(name) + QStringLiteral(".txt")
                                                                        : path(name);
        EXPECT_EQ(figure_test::readFile(saved), bytes);
    }
    EXPECT_TRUE(prompter_.calls.last().startsWith(QStringLiteral("save|Save As|Plain.txt|Plain text")))
        << prompter_.calls.last().toStdString();
    EXPECT_EQ(bytes, QByteArray("**not markup** <b> caf\xC3\xA9\n"));
}

// A conversion that fails writes nothing: the old file stays, the user is
// told, and Save answers false.
TEST_F(OutputWindow, FailingConversionKeepsTheOldFile) {
    run("fd = textoutputopen('Out', true); fprintf(fd, 'text')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    const QString file = path("keep.htm");
    {
        QFile old(file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old contents");
    }
    orv::gui::setOutputConversion([](const char*, int64_t, const std::string&, std::string* out) {
        out->assign("partial");
        return 1;
    });
    chooseFile(file);
    EXPECT_FALSE(view->saveAs());
    EXPECT_EQ(figure_test::readFile(file), QByteArray("old contents"));
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages().front().contains(QStringLiteral("keep.htm"))) << messages().front().toStdString();
    EXPECT_TRUE(view->pathName().isEmpty());
    // No temporary is left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.htm")});
}

// A file that cannot be written says so by its name and leaves the path.
TEST_F(OutputWindow, UnwritableFileIsReported) {
    run("fd = textoutputopen('Out', true); fprintf(fd, 'text')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    chooseFile(path("missing/folder/x.htm"));
    EXPECT_FALSE(view->onCommand(orv::gui::kCmdFileSaveAs) && !view->pathName().isEmpty());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_TRUE(messages().front().endsWith(QStringLiteral("Cannot write to file \"x.htm\".")))
        << messages().front().toStdString();
    EXPECT_TRUE(view->pathName().isEmpty());
}

// The output buffer: growth, its 32-bit limit and a refused allocation
// leave it unchanged and answer 8.
struct RecordedAllocation {
    size_t size = 0;
    int calls = 0;
    bool refuse = false;
};
RecordedAllocation gOutputAllocation;

void* outputTestAllocator(void* old, size_t size) {
    ++gOutputAllocation.calls;
    gOutputAllocation.size = size;
    if (gOutputAllocation.refuse) return nullptr;
    return std::realloc(old, size);
}

TEST(OutputWindowBuffer, GrowsByTheRuleAndRefusesWithoutChange) {
    gOutputAllocation = {};
    orv::OutputBuffer b;
    ASSERT_EQ(orv::appendOutputBytes(&b, "abc", 3, outputTestAllocator), 0);
    EXPECT_EQ(gOutputAllocation.size, size_t(3 + 1024));  // the first block
    EXPECT_EQ(b.capacity, 1027);
    EXPECT_EQ(b.length, 3);
    // Fits: no allocation.
    std::vector<char> chunk(1024, 'x');
    ASSERT_EQ(orv::appendOutputBytes(&b, chunk.data(), 1024, outputTestAllocator), 0);
    EXPECT_EQ(gOutputAllocation.calls, 1);
    EXPECT_EQ(b.length, 1027);
    // Full: count + 2 * capacity + 1024.
    ASSERT_EQ(orv::appendOutputBytes(&b, "yz", 2, outputTestAllocator), 0);
    EXPECT_EQ(gOutputAllocation.size, size_t(2 + 2 * 1027 + 1024));
    EXPECT_EQ(b.capacity, 3080);
    EXPECT_EQ(b.length, 1029);
    EXPECT_EQ(std::memcmp(b.data, "abcx", 4), 0);
    EXPECT_EQ(std::memcmp(b.data + 1027, "yz", 2), 0);

    // A refused allocation: 8, and nothing changed.
    chunk.assign(5000, 'q');
    gOutputAllocation.refuse = true;
    char* const data = b.data;
    EXPECT_EQ(orv::appendOutputBytes(&b, chunk.data(), 5000, outputTestAllocator), zem::kErrOutOfMem);
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(b.capacity, 3080);
    EXPECT_EQ(b.length, 1029);
    EXPECT_EQ(std::memcmp(b.data + 1027, "yz", 2), 0);
    gOutputAllocation.refuse = false;
    orv::freeOutputBuffer(&b);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.length, 0);
}

TEST(OutputWindowBuffer, NeverPastThirtyTwoBits) {
    // A buffer near the limit (its bytes are never touched: every case here
    // is refused or capped before a copy).
    gOutputAllocation = {};
    gOutputAllocation.refuse = true;
    static char fake[1];
    struct Case {
        int32_t capacity;
        int32_t length;
        int64_t count;
        size_t asked;  // 0: no allocation may be asked
    };
    const Case cases[] = {
        // Length + count past INT32_MAX: refused at once.
        {2147483647, 2147483647, 1, 0},
        {2000000000, 2000000000, 147483648, 0},
        {100, 100, int64_t(1) << 40, 0},
        // The growth rule passes the limit: capped, then refused by the
        // allocator here.
        {1500000000, 1500000000, 10, 2147483647},
        {800000000, 800000000, 600000000, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        orv::OutputBuffer b;
        b.data = fake;
        b.capacity = c.capacity;
        b.length = c.length;
        gOutputAllocation.calls = 0;
        gOutputAllocation.size = 0;
        std::vector<char> bytes(c.count < 16 ? size_t(c.count) : 16, 'a');
        // Only the count matters before the copy; the source is never read.
        EXPECT_EQ(orv::appendOutputBytes(&b, bytes.data(), c.count, outputTestAllocator), zem::kErrOutOfMem);
        EXPECT_EQ(gOutputAllocation.calls, c.asked == 0 ? 0 : 1);
        EXPECT_EQ(gOutputAllocation.size, c.asked);
        EXPECT_EQ(b.data, fake);
        EXPECT_EQ(b.capacity, c.capacity);
        EXPECT_EQ(b.length, c.length);
    }
}

// A write the buffer cannot take answers 8 through the hook and the slot
// keeps its bytes and its mark.
TEST_F(OutputWindow, WriteThatCannotBeStoredAnswersNotEnoughMemory) {
    run("fd = textoutputopen('Out')");
    OutputView* view = outputView(QStringLiteral("Out"));
    ASSERT_NE(view, nullptr);
    orv::TextOutputSlot* s = orv::textOutputSlot(view->slot());
    static char fake[1];
    // The slot claims to be full to the limit (never read).
    char* const own = s->buffer.data;
    s->buffer.data = fake;
    s->buffer.capacity = 2147483647;
    s->buffer.length = 2147483647;
    s->changed = false;
    const int64_t fd = orv::textOutputDescriptor(view->slot());
    EXPECT_EQ(orv::textOutputWriteHook(host_.ctx, fd, "x", 1, 0), zem::kErrOutOfMem);
    EXPECT_EQ(s->buffer.length, 2147483647);
    EXPECT_FALSE(s->changed);
    s->buffer.data = own;
    s->buffer.capacity = 0;
    s->buffer.length = 0;
    output_.text.clear();
    run("fprintf(fd, 'y')");
    EXPECT_TRUE(output_.text.isEmpty()) << output_.text.toStdString();
    EXPECT_EQ(slotBytes(view), QByteArray("y"));
    // Descriptors that are not of a used slot are passed on.
    EXPECT_EQ(orv::textOutputWriteHook(host_.ctx, fd + 1, "x", 1, 0), zem::kErrBadFileID);
    EXPECT_EQ(orv::textOutputControlHook(host_.ctx, fd, 5, nullptr, 0), zem::kErrBadFileID);
    EXPECT_EQ(orv::textOutputCloseHook(host_.ctx, -1, 0), zem::kErrBadFileID);
}

}  // namespace
