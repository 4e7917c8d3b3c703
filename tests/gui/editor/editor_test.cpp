// The text editor: line ends and charsets on opening, saving as UTF-8
// through a temporary file, Run into an OV document, Edit OV File,
// openInEditor's line selection, Go To, Save As, the question before
// closing, find and replace, printing and the command states.

#include "tests/gui/figures/document_fixture.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>

#include <vector>

#include "shell/documents/text_editor.h"

namespace {

using orv::gui::CommandState;
using orv::gui::FindOptions;
using orv::gui::FindReplaceDialog;
using orv::gui::GoToDialog;
using orv::gui::OVEdDoc;
using orv::gui::OVEdView;
using figure_test::OVDoc;
using figure_test::PromptAnswer;

// The length is passed on its own so that a NUL inside the literal survives; building from the
// bare pointer would stop at it. ED_BYTES takes the length from sizeof less one for the closing
// NUL, so it works on literals and not on a const char*.
QByteArray editorBytes(const char* literal, qsizetype n) { return QByteArray(literal, n); }
#define ED_BYTES(s) editorBytes(s, qsizetype(sizeof(s) - 1))

// False means the file could not be opened or took fewer bytes than given. The QFile closes when
// the function returns, so the bytes are flushed before a caller opens the path.
bool writeEditorFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// Both ends are Scintilla positions, which count bytes of the buffer and not characters: an é held
// as UTF-8 moves the positions after it by two.
struct EditorSelection {
    long start;
    long end;
};

// Scintilla reports the smaller position as the start whichever end the caret is on, so an upward
// search and a forward one can be compared with the same numbers. Without a selection both ends
// are the caret.
EditorSelection selectionOf(const OVEdView* view) {
    return {view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONSTART),
            view->SendScintilla(QsciScintillaBase::SCI_GETSELECTIONEND)};
}

long caretOf(const OVEdView* view) { return view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS); }

// Adds to the document fixture what the editor tests share: opening a file with given bytes,
// queueing an answer to Go To, and removing the editors that a test leaves open.
class Editor : public figure_test::DocumentFixture {
protected:
    void TearDown() override {
        // The frame is deleted, not closed, so no close event is sent and a modified text left by
        // a test does not raise the question about saving.
        for (OVEdDoc* doc : orv::gui::editorDocuments()) delete doc->frame();
        // The Run test installs a lambda that refers to a local counter. The observer outlives the
        // test body, so it is cleared here before a later Run could call it.
        orv::gui::setEditorRunObserver(nullptr);
        DocumentFixture::TearDown();
    }

    // A file in the temporary folder with the bytes, opened in an editor.
    OVEdDoc* openWith(const char* name, const QByteArray& bytes) {
        // A null result stands for a failed write as well as for a failed open, so callers assert
        // on it before using the document.
        const QString file = path(name);
        if (!writeEditorFile(file, bytes)) return nullptr;
        return orv::gui::openEditorDocumentFile(file);
    }

    // The Go To dialog answered with a line text; the dialog's result.
    void answerGoTo(const QString& text, int* result = nullptr, int* initialLine = nullptr) {
        // The reply is only queued here and runs when the command opens the dialog, so call this
        // before the command. The text is captured by value, but the two pointers must still be
        // valid when the dialog appears.
        prompter_.dialogReplies.push_back([text, result, initialLine](QDialog* d) {
            auto* dialog = dynamic_cast<GoToDialog*>(d);
            if (dialog == nullptr) return int(QDialog::Rejected);
            // Read before setText() replaces the number that the dialog offered.
            if (initialLine != nullptr) *initialLine = dialog->lineEdit()->text().toInt();
            dialog->lineEdit()->setText(text);
            dialog->accept();
            // accept() may refuse the text. The result then stays Rejected, which is how a caller
            // tells a refused line from an accepted one.
            if (result != nullptr) *result = dialog->result();
            return dialog->result();
        });
    }

    static QString fixtureText() { return QString::fromUtf8(figure_test::readFile(figure_test::fixture("fixture.ov"))); }
};

// --- Opening: line ends and charsets ----------------------------------------

TEST_F(Editor, LfFileOpensAndSavesBackByteForByte) {
    // Each part guards against a different loss: a tab, a two-byte character, an empty line, a NUL
    // that would cut a C string, and a last line that must not gain a line end.
    const QByteArray bytes = ED_BYTES("first\n\tindented \xC3\xA9\n\nnul \0 inside\nlast without end");
    OVEdDoc* doc = openWith("lf.txt", bytes);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->view()->textBytes(), bytes);
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->title(), QStringLiteral("lf.txt"));
    EXPECT_EQ(doc->frame()->windowTitle(), QStringLiteral("lf.txt"));
    EXPECT_EQ(doc->linkedDocument(), -1);
    ASSERT_TRUE(doc->doFileSave());
    EXPECT_EQ(figure_test::readFile(path("lf.txt")), bytes);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(Editor, CarriageReturnsOpenAsLineFeeds) {
    struct Case {
        QByteArray file;
        QByteArray text;
    };
    // CR LF counts as one line end, and a CR without a following LF as one too. In the fourth case
    // \r, \r\n, \n and \r therefore give four line feeds; turning every CR into LF by itself would
    // give five.
    const std::vector<Case> cases = {
        {ED_BYTES("a\r\nb\r\n"), ED_BYTES("a\nb\n")},
        {ED_BYTES("a\rb"), ED_BYTES("a\nb")},
        {ED_BYTES("a\r\nb\nc\rd"), ED_BYTES("a\nb\nc\nd")},
        {ED_BYTES("\r\r\n\n\r"), ED_BYTES("\n\n\n\n")},
        {ED_BYTES("x\r"), ED_BYTES("x\n")},
        {ED_BYTES("no line end"), ED_BYTES("no line end")},
    };
    int k = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(orv::gui::normalizeLineEnds(c.file), c.text) << k;
        // Each case gets a file of its own, ends0.txt, ends1.txt and so on, because the editors of
        // the earlier cases stay open until TearDown.
        const QByteArray name = "ends" + QByteArray::number(k++) + ".txt";
        OVEdDoc* doc = openWith(name.constData(), c.file);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(doc->view()->textBytes(), c.text) << k;
        ASSERT_TRUE(doc->doFileSave());
        // What the editor holds is what is written.
        EXPECT_EQ(figure_test::readFile(path(name.constData())), c.text) << k;
    }
}

TEST_F(Editor, NonAsciiSavesAsUtf8WithoutMarkAndSurvivesASecondOpen) {
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    doc->view()->setText(QStringLiteral("caf\u00E9 \u20AC\n"));
    EXPECT_TRUE(doc->isModified());
    // The answer to the file dialog has to be set before saveAs() asks for it; with no answer
    // waiting the dialog counts as cancelled.
    chooseFile(path("utf8.txt"));
    ASSERT_TRUE(doc->saveAs());
    // In UTF-8 é (U+00E9) takes the two bytes C3 A9 and the euro sign (U+20AC) the three bytes E2
    // 82 AC. No byte order mark stands in front.
    const QByteArray expected = ED_BYTES("caf\xC3\xA9 \xE2\x82\xAC\n");
    EXPECT_EQ(figure_test::readFile(path("utf8.txt")), expected);
    EXPECT_FALSE(doc->isModified());
    delete doc->frame();

    // The second round opens what the first one saved, so a change that crept in with each open
    // and save would show.
    for (int round = 0; round < 2; ++round) {
        OVEdDoc* again = orv::gui::openEditorDocumentFile(path("utf8.txt"));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->view()->text(), QStringLiteral("caf\u00E9 \u20AC\n"));
        ASSERT_TRUE(again->doFileSave());
        EXPECT_EQ(figure_test::readFile(path("utf8.txt")), expected) << round;
        delete again->frame();
    }
}

TEST_F(Editor, CharacterBeyondTheBasicPlaneSavesAsOneFourByteSequence) {
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    // U+1F600 lies in a QString as two surrogates, D83D and DE00. They have to be joined before
    // encoding: each half encoded alone would give two three-byte sequences, which are not valid
    // UTF-8, instead of F0 9F 98 80.
    doc->view()->setText(QString::fromUtf8("smile \xF0\x9F\x98\x80\n"));
    chooseFile(path("plane.txt"));
    ASSERT_TRUE(doc->saveAs());
    EXPECT_EQ(figure_test::readFile(path("plane.txt")), ED_BYTES("smile \xF0\x9F\x98\x80\n"));
    OVEdDoc* again = orv::gui::openEditorDocumentFile(path("plane.txt"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->view()->text(), QString::fromUtf8("smile \xF0\x9F\x98\x80\n"));
}

TEST_F(Editor, ByteOrderMarkIsSkippedAndWrittenBack) {
    OVEdDoc* doc = openWith("bom.txt", ED_BYTES("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9\n"));
    ASSERT_NE(doc, nullptr);
    // The mark EF BB BF is not part of the text. The document remembers it as a flag, and saving
    // puts it back in front, so the file keeps its exact bytes.
    EXPECT_EQ(doc->view()->text(), QStringLiteral("\u00E9t\u00E9\n"));
    EXPECT_TRUE(doc->hasByteOrderMark());
    ASSERT_TRUE(doc->doFileSave());
    EXPECT_EQ(figure_test::readFile(path("bom.txt")), ED_BYTES("\xEF\xBB\xBF\xC3\xA9t\xC3\xA9\n"));
    // A new text gets none.
    OVEdDoc* fresh = OVEdDoc::create();
    ASSERT_NE(fresh, nullptr);
    fresh->view()->setText(QStringLiteral("\u00E9\n"));
    chooseFile(path("fresh.txt"));
    ASSERT_TRUE(fresh->saveAs());
    EXPECT_EQ(figure_test::readFile(path("fresh.txt")), ED_BYTES("\xC3\xA9\n"));
}

TEST_F(Editor, LoneByteE9ShowsAsEAcuteAndIsSavedAsItWas) {
    OVEdDoc* doc = openWith("latin.txt", ED_BYTES("caf\xE9\n"));
    ASSERT_NE(doc, nullptr);
    // In UTF-8 the byte E9 starts a three-byte sequence, which the line feed after it cannot
    // continue. The text is therefore not valid UTF-8 and is read as Windows-1252, where E9 is é.
    EXPECT_EQ(orv::gui::decodeEditorText(doc->view()->textBytes()), QStringLiteral("caf\u00E9\n"));
    ASSERT_TRUE(doc->doFileSave());
    // The single byte E9 is written, not C3 A9: opening and saving such a file does not convert it
    // to UTF-8.
    EXPECT_EQ(figure_test::readFile(path("latin.txt")), ED_BYTES("caf\xE9\n"));
}

TEST_F(Editor, TextThatIsNotUtf8DecodesAsWindows1252) {
    struct Case {
        QByteArray bytes;
        QString text;
    };
    // Windows-1252 leaves 81, 8D, 8F, 90 and 9D undefined; they decode to the control characters
    // of the same number, so no byte is lost. Of the malformed forms, C0 80 is an overlong NUL, ED
    // A0 80 would be the surrogate D800, F4 90 80 80 would be U+110000, and E2 82 is a euro sign
    // without its last byte. Each is decoded byte by byte: F4 90 80 80 gives ô, U+0090 and two
    // euro signs.
    const std::vector<Case> cases = {
        {ED_BYTES("\x80"), QStringLiteral("\u20AC")},
        {ED_BYTES("\x9F\xFF"), QStringLiteral("\u0178\u00FF")},
        {ED_BYTES("\x81\x8D\x8F\x90\x9D"), QStringLiteral("\u0081\u008D\u008F\u0090\u009D")},
        {ED_BYTES("\x93q\x94 \x96"), QStringLiteral("\u201Cq\u201D \u2013")},
        // Overlong forms, surrogates, beyond U+10FFFF, a cut sequence.
        {ED_BYTES("\xC0\x80"), QStringLiteral("\u00C0\u20AC")},
        {ED_BYTES("\xED\xA0\x80"), QStringLiteral("\u00ED\u00A0\u20AC")},
        {ED_BYTES("\xF4\x90\x80\x80"), QStringLiteral("\u00F4\u0090\u20AC\u20AC")},
        {ED_BYTES("ab\xE2\x82"), QStringLiteral("ab\u00E2\u201A")},
    };
    for (const Case& c : cases) {
        // The bytes are shown in hex because they would not print readably in a failure message.
        EXPECT_FALSE(orv::gui::isValidUtf8(c.bytes.constData(), c.bytes.size())) << c.bytes.toHex().toStdString();
        EXPECT_EQ(orv::gui::decodeEditorText(c.bytes), c.text) << c.bytes.toHex().toStdString();
    }
    // Valid forms, from one to four bytes.
    const QByteArray valid = ED_BYTES("a\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF");
    // After the letter a, the sample holds the lowest and highest code points of each longer
    // length: U+0080 and U+07FF, U+0800 and U+FFFF, U+10000 and U+10FFFF. A limit that is off by
    // one in the validator fails here.
    EXPECT_TRUE(orv::gui::isValidUtf8(valid.constData(), valid.size()));
    EXPECT_EQ(orv::gui::decodeEditorText(valid), QString::fromUtf8(valid));
}

TEST_F(Editor, UnreadableFileOpensNothing) {
    // Opening reports failure by a null pointer. The two checks after it make sure that no
    // document and no empty window are left behind.
    EXPECT_EQ(orv::gui::openEditorDocumentFile(path("missing.txt")), nullptr);
    EXPECT_TRUE(orv::gui::editorDocuments().isEmpty());
    EXPECT_TRUE(area_->subWindowList().isEmpty());
}

TEST_F(Editor, ViewUsesCourierEightPointsMarginsAndTabs) {
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    OVEdView* view = doc->view();
    // family() gives the family that was asked for, not the font the system put in its place, so
    // this also holds on a machine without Courier.
    EXPECT_EQ(view->font().family(), QStringLiteral("Courier"));
    EXPECT_EQ(view->font().pointSize(), 8);
    EXPECT_EQ(view->SendScintilla(QsciScintillaBase::SCI_GETMARGINLEFT), 5);
    EXPECT_EQ(view->SendScintilla(QsciScintillaBase::SCI_GETMARGINRIGHT), 5);
    EXPECT_EQ(view->tabWidth(), 4);
    // A line typed in the editor has to end in LF like the loaded text, or a saved file would mix
    // line ends.
    EXPECT_EQ(view->eolMode(), OVEdView::EolUnix);
    EXPECT_EQ(doc->title(), QStringLiteral("Untitled"));
}

// --- Saving -------------------------------------------------------------------

TEST_F(Editor, SaveAsOffersOvd) {
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    doc->view()->setText(QStringLiteral("x = 1;\n"));
    // The chosen name has no extension, and the file appears as chosen.ovd: .ovd is added although
    // the .ov filter comes first in the list.
    chooseFile(path("chosen"));
    ASSERT_TRUE(doc->onCommand(orv::gui::kIdEditorSaveAs));
    // The prompter logs each dialog as its kind, title and details joined by bars, so filtering on
    // "save|" counts the file dialogs. The size is asserted before the first entry is read.
    ASSERT_EQ(prompter_.calls.filter(QStringLiteral("save|")).size(), 1);
    EXPECT_EQ(prompter_.calls.filter(QStringLiteral("save|"))[0],
              QStringLiteral("save|Save As|Untitled.ovd|OV file (.ov) (*.ov);;OV Data file (.ovd) (*.ovd);;"
                             "Library (.zmk) (*.zmk);;Text file (.txt) (*.txt)"));
    EXPECT_EQ(figure_test::readFile(path("chosen.ovd")), QByteArray("x = 1;\n"));
    EXPECT_EQ(doc->pathName(), path("chosen.ovd"));
    EXPECT_EQ(doc->frame()->windowTitle(), QStringLiteral("chosen.ovd"));
    EXPECT_FALSE(doc->isModified());
    // A named file keeps its own extension in the dialog.
    chooseFile(path("other.zmk"));
    // The name chosen now has an extension already, so none is added and the file is other.zmk as
    // typed.
    ASSERT_TRUE(doc->saveAs());
    EXPECT_TRUE(prompter_.calls.filter(QStringLiteral("save|"))[1].startsWith(QStringLiteral("save|Save As|chosen.ovd|")));
    EXPECT_TRUE(QFile::exists(path("other.zmk")));
}

TEST_F(Editor, SaveWithoutPathAsksAndCancelWritesNothing) {
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    doc->view()->setText(QStringLiteral("y\n"));
    EXPECT_FALSE(doc->doFileSave());  // the dialog cancelled
    EXPECT_EQ(prompter_.calls.filter(QStringLiteral("save|")).size(), 1);
    // A cancelled dialog leaves the document as it was: still modified and still without a path,
    // so nothing claims that the text was saved.
    EXPECT_TRUE(doc->isModified());
    EXPECT_TRUE(doc->pathName().isEmpty());
}

TEST_F(Editor, SaveIntoAMissingFolderShowsCannotWriteAndKeepsTheOldFile) {
    const QByteArray old = ED_BYTES("old text\n");
    OVEdDoc* doc = openWith("kept.ov", old);
    ASSERT_NE(doc, nullptr);
    doc->view()->setText(QStringLiteral("new text\n"));
    chooseFile(path("no_such_folder/target.ov"));
    EXPECT_FALSE(doc->saveAs());
    ASSERT_EQ(messages().size(), 1);
    // The message names the file alone, without its folder.
    EXPECT_EQ(messages()[0], QStringLiteral("message|Orvaline|Cannot write to file \"target.ov\"."));
    EXPECT_FALSE(QFile::exists(path("no_such_folder/target.ov")));
    EXPECT_EQ(figure_test::readFile(path("kept.ov")), old);
    // The path and the modified flag may change only after the write succeeded. Otherwise the
    // document would point at a file that does not exist and could be closed without the question,
    // losing the new text.
    EXPECT_EQ(doc->pathName(), path("kept.ov"));
    EXPECT_TRUE(doc->isModified());
}

TEST_F(Editor, FailedSaveOverAnExistingFileLeavesItWhole) {
    // A folder standing where the file should be cannot be replaced.
    ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("a_folder.ov")));
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    doc->view()->setText(QStringLiteral("text\n"));
    chooseFile(path("a_folder.ov"));
    // Here the folder around the target exists and can be written to, so it is putting the file in
    // place that has to fail, unlike in the test with a missing folder.
    EXPECT_FALSE(doc->saveAs());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], QStringLiteral("message|Orvaline|Cannot write to file \"a_folder.ov\"."));
    EXPECT_TRUE(QFileInfo(path("a_folder.ov")).isDir());
    EXPECT_TRUE(doc->pathName().isEmpty());
}

TEST_F(Editor, ClosingAModifiedTextAsks) {
    OVEdDoc* doc = openWith("ask.txt", ED_BYTES("one\n"));
    ASSERT_NE(doc, nullptr);
    // Closing leads to the deletion of the frame. A QPointer turns null at that moment, while a
    // plain pointer would dangle and could not be checked.
    QPointer<QMdiSubWindow> frame = doc->frame();
    doc->view()->setText(QStringLiteral("two\n"));
    prompter_.messageAnswers.push_back(PromptAnswer::Cancel);
    // Cancel makes the frame refuse the close event, so close() returns false and the window
    // stays.
    EXPECT_FALSE(frame->close());
    ASSERT_FALSE(frame.isNull());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], QStringLiteral("message|Orvaline|Save changes to %1?").arg(path("ask.txt")));
    prompter_.messageAnswers.push_back(PromptAnswer::Yes);
    EXPECT_TRUE(frame->close());
    // The closed frame is deleted through a posted event, which would normally wait for the event
    // loop. The test does not return to that loop, so the event is delivered by hand; without this
    // the frame would still exist at the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    // Yes saves to the document's own path before the window goes.
    EXPECT_EQ(figure_test::readFile(path("ask.txt")), QByteArray("two\n"));
    EXPECT_TRUE(orv::gui::editorDocuments().isEmpty());

    OVEdDoc* clean = openWith("clean.txt", ED_BYTES("x\n"));
    ASSERT_NE(clean, nullptr);
    QPointer<QMdiSubWindow> cleanFrame = clean->frame();
    EXPECT_TRUE(cleanFrame->close());
    // The log keeps growing: the refused closing and the confirmed one each asked once, which
    // makes two, and the unmodified text added nothing.
    EXPECT_EQ(messages().size(), 2);  // one question per modified closing, none here

    OVEdDoc* dropped = openWith("dropped.txt", ED_BYTES("x\n"));
    ASSERT_NE(dropped, nullptr);
    dropped->view()->setText(QStringLiteral("changed\n"));
    prompter_.messageAnswers.push_back(PromptAnswer::No);
    EXPECT_TRUE(dropped->frame()->close());
    // No closes the window and leaves the file with its old content.
    EXPECT_EQ(figure_test::readFile(path("dropped.txt")), QByteArray("x\n"));
}

// --- Run ---------------------------------------------------------------------

TEST_F(Editor, RunTwiceReloadsTheSameDocumentAndAfterItClosedOpensANewOne) {
    OVEdDoc* editor = openWith("run.ov", fixtureText().toUtf8());
    ASSERT_NE(editor, nullptr);
    int observed = 0;
    orv::gui::setEditorRunObserver([&observed](OVDoc*) { ++observed; });
    // With no document open beforehand, the entry at index 0 after Run must be the one that Run
    // opened.
    ASSERT_TRUE(orv::gui::ovDocuments().isEmpty());
    ASSERT_TRUE(editor->onCommand(orv::gui::kIdEditorRun));
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    OVDoc* first = orv::gui::ovDocuments()[0];
    // The link is kept as a document number, not as a pointer. The next Run uses it to find its
    // target, and -1 stands for no link.
    EXPECT_EQ(editor->linkedDocument(), first->documentNumber());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Document Fixture"));
    EXPECT_EQ(first->sourcePath(), path("run.ov"));
    EXPECT_EQ(observed, 1);
    // Kept so that the next Run can be shown to make a new instance and close this one, while the
    // document object itself stays the same.
    const int64_t firstInstance = first->instanceId();
    ASSERT_GE(firstInstance, 0);

    // The edited text, not saved, runs into the same document.
    QString text = fixtureText();
    // Only the title differs, so the window title tells which text was run. The file on disk still
    // says "Document Fixture".
    text.replace(QStringLiteral("title \"Document Fixture\""), QStringLiteral("title \"Edited Fixture\""));
    editor->view()->setText(text);
    editor->run();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    EXPECT_EQ(orv::gui::ovDocuments()[0], first);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Edited Fixture"));
    EXPECT_NE(first->instanceId(), firstInstance);
    EXPECT_EQ(orv::findInstance(host_.memory, firstInstance), nullptr);  // the old instance is closed
    EXPECT_EQ(editor->linkedDocument(), first->documentNumber());
    EXPECT_EQ(observed, 2);

    // After that document closed, Run opens a new one.
    const int oldNumber = first->documentNumber();
    // first dangles after this line, which is why its number was copied before.
    delete first->frame();
    ASSERT_TRUE(orv::gui::ovDocuments().isEmpty());
    editor->run();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    OVDoc* second = orv::gui::ovDocuments()[0];
    // A new number matters because the editor links by number: if numbers were used again, an old
    // link could match a document it was not made for.
    EXPECT_NE(second->documentNumber(), oldNumber);
    EXPECT_EQ(editor->linkedDocument(), second->documentNumber());
    EXPECT_EQ(second->windowTitle(), QStringLiteral("Edited Fixture"));
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(Editor, RunOfATextThatDoesNotCompileLeavesNoNewDocument) {
    OVEdDoc* editor = openWith("broken.ov", figure_test::readFile(figure_test::fixture("bad.ov")));
    ASSERT_NE(editor, nullptr);
    // Captures what the failing run writes to stderr, and the captured text is dropped, which
    // keeps the test log readable. The message that matters is checked through the prompter below.
    testing::internal::CaptureStderr();
    editor->run();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(orv::gui::ovDocuments().isEmpty());
    // A failed run must not leave the editor linked to a document that did not come to be.
    EXPECT_EQ(editor->linkedDocument(), -1);
    EXPECT_FALSE(messages().isEmpty());  // the runtime's message
    // The editor is still there, with its text.
    ASSERT_EQ(orv::gui::editorDocuments().size(), 1);
    EXPECT_EQ(editor->view()->textBytes(), figure_test::readFile(figure_test::fixture("bad.ov")));
}

TEST_F(Editor, RunOfAnUnsavedTextOpensADocument) {
    OVEdDoc* editor = OVEdDoc::create();
    ASSERT_NE(editor, nullptr);
    editor->view()->setText(fixtureText());
    // The text has no file yet, so Run has to take it from the view.
    editor->run();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    EXPECT_EQ(orv::gui::ovDocuments()[0]->windowTitle(), QStringLiteral("Document Fixture"));
    EXPECT_EQ(editor->linkedDocument(), orv::gui::ovDocuments()[0]->documentNumber());
}

TEST_F(Editor, EditOVFileOpensTheSourceLinkedToItsDocument) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    orv::gui::CommandState state;
    // The return value says whether the target knows the command, and state.enabled whether it can
    // be used now. The figure window below answers true and disabled for the same command.
    ASSERT_TRUE(doc->onUpdateCommand(orv::gui::kIdEditOVFile, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(doc->onCommand(orv::gui::kIdEditOVFile));
    ASSERT_EQ(orv::gui::editorDocuments().size(), 1);
    OVEdDoc* editor = orv::gui::editorDocuments()[0];
    EXPECT_EQ(editor->pathName(), figure_test::fixture("fixture.ov"));
    // Here the link is made from the document's side, which is what lets the editor's Run below
    // reload this document instead of opening a second one.
    EXPECT_EQ(editor->linkedDocument(), doc->documentNumber());
    EXPECT_EQ(editor->view()->textBytes(), figure_test::readFile(figure_test::fixture("fixture.ov")));
    EXPECT_EQ(area_->activeSubWindow(), editor->frame());
    // Again: the same editor.
    doc->onCommand(orv::gui::kIdEditOVFile);
    EXPECT_EQ(orv::gui::editorDocuments().size(), 1);
    // Run reloads that document.
    editor->run();
    ASSERT_EQ(orv::gui::ovDocuments().size(), 1);
    EXPECT_EQ(orv::gui::ovDocuments()[0], doc);
    // A figure window has no source: the command is disabled and does
    // nothing.
    OVDoc* figure = OVDoc::create();
    ASSERT_NE(figure, nullptr);
    orv::gui::CommandState figureState;
    ASSERT_TRUE(figure->onUpdateCommand(orv::gui::kIdEditOVFile, &figureState));
    EXPECT_FALSE(figureState.enabled);
    figure->onCommand(orv::gui::kIdEditOVFile);
    EXPECT_EQ(orv::gui::editorDocuments().size(), 1);
}

// --- Lines ----------------------------------------------------------------------

TEST_F(Editor, OpenInEditorSelectsTheFirstAndTheLastLine) {
    const QString file = path("lines.txt");
    // In bytes, the first line covers 0 to 10 without its line end, the second starts at 11 and
    // the third at 18. Lines are counted from 1, and the third argument is the document to link,
    // with -1 for none.
    ASSERT_TRUE(writeEditorFile(file, ED_BYTES("first line\nsecond\nthird")));
    ASSERT_TRUE(orv::gui::openInEditor(file, 1, -1));
    ASSERT_EQ(orv::gui::editorDocuments().size(), 1);
    OVEdDoc* editor = orv::gui::editorDocuments()[0];
    EditorSelection s = selectionOf(editor->view());
    EXPECT_EQ(s.start, 0);
    EXPECT_EQ(s.end, 10);
    EXPECT_EQ(editor->view()->selectedText(), QStringLiteral("first line"));
    EXPECT_EQ(editor->linkedDocument(), -1);

    // The last line: an empty selection at its start; the same editor.
    ASSERT_TRUE(orv::gui::openInEditor(file, 3, 7));
    EXPECT_EQ(orv::gui::editorDocuments().size(), 1);
    s = selectionOf(editor->view());
    EXPECT_EQ(s.start, 18);
    EXPECT_EQ(s.end, 18);
    // No document with the number 7 was opened here: the link is stored as given.
    EXPECT_EQ(editor->linkedDocument(), 7);

    // A middle line; then line 0 and a line beyond change nothing.
    ASSERT_TRUE(orv::gui::openInEditor(file, 2, -1));
    EXPECT_EQ(editor->view()->selectedText(), QStringLiteral("second"));
    // Passing -1 keeps an existing link and does not clear it.
    EXPECT_EQ(editor->linkedDocument(), 7);
    ASSERT_TRUE(orv::gui::openInEditor(file, 0, -1));
    EXPECT_EQ(editor->view()->selectedText(), QStringLiteral("second"));
    ASSERT_TRUE(orv::gui::openInEditor(file, 9, -1));
    EXPECT_EQ(editor->view()->selectedText(), QStringLiteral("second"));

    // Another spelling of the path is another editor; a missing file none.
    EXPECT_TRUE(orv::gui::openInEditor(dir_.path() + QStringLiteral("/./lines.txt"), 0, -1));
    EXPECT_EQ(orv::gui::editorDocuments().size(), 2);
    EXPECT_FALSE(orv::gui::openInEditor(path("nothing.txt"), 1, 3));
    EXPECT_EQ(orv::gui::editorDocuments().size(), 2);
}

TEST_F(Editor, GoToSelectsALineOrGoesToTheEndAndRefusesZero) {
    // The lines start at bytes 0, 3, 10 and 20. The text is 25 bytes long and ends in a line end,
    // so an empty fifth line starts at 25.
    OVEdDoc* editor = openWith("goto.txt", ED_BYTES("l1\nline 2\nthe third\nfour\n"));
    ASSERT_NE(editor, nullptr);
    OVEdView* view = editor->view();
    // Go To 3: the dialog starts at the selection's line.
    int initial = 0;
    answerGoTo(QStringLiteral("3"), nullptr, &initial);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorGoTo));
    EXPECT_EQ(initial, 1);
    EXPECT_EQ(prompter_.calls.last(), QStringLiteral("dialog|Go To"));
    EXPECT_EQ(view->selectedText(), QStringLiteral("the third"));
    EXPECT_EQ(selectionOf(view).start, 10);

    // Beyond the last line: the caret at the end, no selection.
    answerGoTo(QStringLiteral("1000000"), nullptr, &initial);
    view->onCommand(orv::gui::kIdEditorGoTo);
    EXPECT_EQ(initial, 3);
    EXPECT_FALSE(view->hasSelectedText());
    EXPECT_EQ(caretOf(view), 25);

    // The empty line after the last line end exists.
    view->goToLine(5);
    EXPECT_EQ(caretOf(view), 25);
    view->goToLine(4);
    // The refused entries below rely on this selection: it must still be "four" after each of
    // them.
    EXPECT_EQ(view->selectedText(), QStringLiteral("four"));

    // 0, negative, too large and non-numbers are refused by the dialog.
    for (const char* refused : {"0", "-2", "1000001", "x", ""}) {
        // -1 is neither Rejected nor Accepted, so a dialog that did not appear cannot pass for one
        // that refused.
        int result = -1;
        answerGoTo(QString::fromLatin1(refused), &result);
        // Messages add up over the loop, so each entry is checked against the count just before
        // it.
        const qsizetype before = messages().size();
        view->onCommand(orv::gui::kIdEditorGoTo);
        EXPECT_EQ(result, int(QDialog::Rejected)) << refused;
        ASSERT_EQ(messages().size(), before + 1) << refused;
        EXPECT_EQ(messages().last(), QStringLiteral("message|Go To|Please enter an integer between 1 and 1000000."));
        EXPECT_EQ(view->selectedText(), QStringLiteral("four")) << refused;
    }
}

// --- Find and replace -----------------------------------------------------------

TEST_F(Editor, FindHonoursCaseWholeWordsDirectionAndWraps) {
    // The words lie at 0 to 5, 6 to 10, 11 to 16 and 17 to 25. A match of "alpha" inside
    // "alphabet" covers 17 to 22 and drops out when whole words are asked for.
    OVEdDoc* editor = openWith("find.txt", ED_BYTES("alpha beta Alpha alphabet"));
    ASSERT_NE(editor, nullptr);
    OVEdView* view = editor->view();
    // The three flags after the text are case, whole words and forward. In the sixth step the
    // selection starts at 0, so nothing lies above it; the search goes on from the end, passes
    // over "alphabet" and finds 11 to 16.
    struct Step {
        FindOptions options;
        long start;
        long end;
    };
    // Each search starts from the selection the previous one left.
    const std::vector<Step> steps = {
        {{QStringLiteral("alpha"), true, false, true}, 0, 5},
        {{QStringLiteral("alpha"), true, false, true}, 17, 22},
        {{QStringLiteral("alpha"), true, false, true}, 0, 5},    // wrapped
        {{QStringLiteral("alpha"), false, false, true}, 11, 16},
        {{QStringLiteral("alpha"), false, true, true}, 0, 5},    // wrapped, "alphabet" skipped
        {{QStringLiteral("ALPHA"), false, true, false}, 11, 16}, // upwards, wrapped from the start
        {{QStringLiteral("alpha"), false, false, false}, 0, 5},
    };
    // The UL suffix selects the numeric overload of SendScintilla. A plain 0 would convert to a
    // pointer just as well, and the call would be ambiguous.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    int k = 0;
    for (const Step& step : steps) {
        // A forward search has to go on after the selection and an upward one before it, or a
        // repeated search would find the match that is already selected.
        ASSERT_TRUE(view->findText(step.options)) << k;
        const EditorSelection s = selectionOf(view);
        EXPECT_EQ(s.start, step.start) << k;
        EXPECT_EQ(s.end, step.end) << k;
        ++k;
    }
    EXPECT_FALSE(view->findText({QStringLiteral("gamma"), false, false, true}));
    EXPECT_FALSE(view->findText({QString(), false, false, true}));
    EXPECT_FALSE(view->findNext());  // the empty search is nothing to repeat
    ASSERT_TRUE(view->findText({QStringLiteral("beta"), false, false, true}));
    // The caret goes back to the start, and Find Next finds "beta" at 6 with the options kept from
    // the last search.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorFindNext));
    EXPECT_EQ(selectionOf(view).start, 6);
}

TEST_F(Editor, ReplaceAndReplaceAll) {
    OVEdDoc* editor = openWith("replace.txt", ED_BYTES("one two one\nOne"));
    ASSERT_NE(editor, nullptr);
    OVEdView* view = editor->view();
    const FindOptions one{QStringLiteral("one"), true, false, true};
    // Replace with nothing matching the selection only selects the next.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    // Replacing takes two calls from a bare caret: the first selects the match at 0, and the
    // second replaces it and moves on to the next, which is then at 6 in the shortened text.
    ASSERT_TRUE(view->replaceCurrent(one, QStringLiteral("1")));
    EXPECT_EQ(view->textBytes(), QByteArray("one two one\nOne"));
    EXPECT_EQ(selectionOf(view).start, 0);
    ASSERT_TRUE(view->replaceCurrent(one, QStringLiteral("1")));
    EXPECT_EQ(view->textBytes(), QByteArray("1 two one\nOne"));
    EXPECT_EQ(selectionOf(view).start, 6);
    // A replacement holding the text is not replaced again.
    EXPECT_EQ(view->replaceAll({QStringLiteral("one"), false, false, true}, QStringLiteral("one one")), 2);
    EXPECT_EQ(view->textBytes(), QByteArray("1 two one one\none one"));
    // One undo step takes it all back.
    view->undo();
    EXPECT_EQ(view->textBytes(), QByteArray("1 two one\nOne"));
    EXPECT_EQ(view->replaceAll({QStringLiteral("zzz"), false, false, true}, QStringLiteral("y")), 0);

    // Through the dialog: Replace All with whole words.
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* dialog = dynamic_cast<FindReplaceDialog*>(d);
        // One dialog class serves both commands, and only the Replace form has a replace field. A
        // null replaceEdit() here means that the wrong form was opened.
        if (dialog == nullptr || dialog->replaceEdit() == nullptr) return int(QDialog::Rejected);
        dialog->findEdit()->setText(QStringLiteral("two"));
        dialog->replaceEdit()->setText(QStringLiteral("2"));
        dialog->wholeWordBox()->setChecked(true);
        // click() runs the button's action before it returns, so the replacing is done when the
        // dialog is dismissed on the next line.
        dialog->replaceAllButton()->click();
        dialog->reject();
        return dialog->lastReplaced();
    });
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorReplace));
    EXPECT_EQ(prompter_.calls.last(), QStringLiteral("dialog|Replace"));
    EXPECT_EQ(view->textBytes(), QByteArray("1 2 one\nOne"));

    // The Find dialog: its Find Next selects the match.
    prompter_.dialogReplies.push_back([](QDialog* d) {
        auto* dialog = dynamic_cast<FindReplaceDialog*>(d);
        // The opposite check to the one for Replace: the Find form must have no replace field.
        if (dialog == nullptr || dialog->replaceEdit() != nullptr) return int(QDialog::Rejected);
        dialog->findEdit()->setText(QStringLiteral("ONE"));
        dialog->findNextButton()->click();
        dialog->reject();
        return int(QDialog::Rejected);
    });
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorFind));
    EXPECT_EQ(prompter_.calls.last(), QStringLiteral("dialog|Find"));
    // The text is now "1 2 one\nOne". "ONE" matches at 4, since the case box was left alone and
    // the search ignores case.
    EXPECT_EQ(selectionOf(view).start, 4);
}

// --- Commands and printing -----------------------------------------------------------

TEST_F(Editor, CommandsAndTheirStates) {
    OVEdDoc* editor = openWith("commands.txt", ED_BYTES("abc\n"));
    ASSERT_NE(editor, nullptr);
    OVEdView* view = editor->view();
    // A command that the view does not handle goes on to the document, which is why the view may
    // answer false for Run below.
    EXPECT_EQ(view->nextCommandTarget(), editor);
    CommandState state;
    // The same state object serves all the queries in this test, so a handler has to write enabled
    // in both directions and not rely on its starting value.
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdEditorUndo, &state));
    // Loading the file must not count as an undo step, or Undo would empty a text that was just
    // opened.
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdEditorCopy, &state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdEditorFindNext, &state));
    EXPECT_FALSE(state.enabled);
    EXPECT_FALSE(view->onUpdateCommand(orv::gui::kIdEditorRun, &state));
    ASSERT_TRUE(editor->onUpdateCommand(orv::gui::kIdEditorRun, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(editor->onUpdateCommand(orv::gui::kIdEditorSave, &state));
    EXPECT_TRUE(state.enabled);
    // An unknown id has to give false, so that the caller can offer the command to the next
    // target.
    EXPECT_FALSE(editor->onCommand(12345));
    EXPECT_FALSE(view->onCommand(12345));

    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorSelectAll));
    EXPECT_EQ(view->selectedText(), QStringLiteral("abc\n"));
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdEditorCut, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorCopy));
    // Moving the caret to the end drops the selection. Pasting over the selected text would put
    // the same "abc\n" in its place and prove nothing.
    view->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorPaste));
    EXPECT_EQ(view->textBytes(), QByteArray("abc\nabc\n"));
    EXPECT_TRUE(editor->isModified());
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kIdEditorUndo, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorUndo));
    EXPECT_EQ(view->textBytes(), QByteArray("abc\n"));
    ASSERT_TRUE(view->onCommand(orv::gui::kIdEditorRedo));
    EXPECT_EQ(view->textBytes(), QByteArray("abc\nabc\n"));
    ASSERT_TRUE(editor->onCommand(orv::gui::kIdEditorSave));
    EXPECT_EQ(figure_test::readFile(path("commands.txt")), QByteArray("abc\nabc\n"));
    EXPECT_FALSE(editor->isModified());
    // The text was saved just before, so closing raises no question. The deletion is again a
    // posted event that has to be delivered by hand.
    ASSERT_TRUE(editor->onCommand(orv::gui::kIdEditorClose));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(orv::gui::editorDocuments().isEmpty());
}

TEST_F(Editor, PrintsTheTextAndCancelledPrintDialogPrintsNothing) {
    OVEdDoc* editor = openWith("print.txt", ED_BYTES("printed line\n\tsecond\n"));
    ASSERT_NE(editor, nullptr);
    QPrinter printer;
    // Printing to a PDF file needs no printer on the test machine.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path("print.pdf"));
    editor->view()->printTo(&printer);
    // The file is read straight after the call, so printTo() must have finished the PDF by the
    // time it returns, not merely started it.
    const QByteArray pdf = figure_test::readFile(path("print.pdf"));
    EXPECT_TRUE(pdf.startsWith("%PDF")) << pdf.left(16).toStdString();
    // The print dialog goes through the prompter; cancelled, nothing more.
    ASSERT_TRUE(editor->view()->onCommand(orv::gui::kIdEditorPrint));
    EXPECT_EQ(prompter_.calls.filter(QStringLiteral("print")).size(), 1);
    // Confirmed with a PDF file: the text is printed there.
    prompter_.printReplies.push_back({true, path("dialog.pdf")});
    ASSERT_TRUE(editor->view()->onCommand(orv::gui::kIdEditorPrint));
    EXPECT_TRUE(figure_test::readFile(path("dialog.pdf")).startsWith("%PDF"));
    // A null printer has to be accepted; this step passes if the call simply returns.
    editor->view()->printTo(nullptr);
}

}  // namespace
