// The OV document: loading OV files and OV data files, titles, saving
// (through a temporary file that replaces the old one only on success),
// reload, reset, dump, the question before closing, load errors and the
// figure windows of programs. Dialogs answer from a scripted prompter.

#include "ov/instance_records.h"
#include "tests/gui/figures/document_fixture.h"

namespace {

using namespace figure_test;

// Adds nothing to the fixture; it only gives these tests their suite name.
class Document : public DocumentFixture {};

TEST_F(Document, OVFileOpensPathlessTitledByItsInstanceAndSaveOffersOvd) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    EXPECT_GE(doc->instanceId(), 0);
    EXPECT_TRUE(doc->pathName().isEmpty());
    // The source path says where the OV file was read from, while the path name is where Save
    // writes. An OV file sets only the first, so a plain Save cannot overwrite the program text.
    EXPECT_EQ(doc->sourcePath(), fixture("fixture.ov"));
    EXPECT_FALSE(doc->isDataFile());
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->fileName(), QStringLiteral("fixture.ov"));
    EXPECT_EQ(doc->titleText(), QStringLiteral("Document Fixture"));
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Document Fixture"));
    EXPECT_EQ(doc->aboutMenuText(), QStringLiteral("About Document Fixture"));
    EXPECT_EQ(doc->helpMenuText(), QStringLiteral("Document Fixture Help"));
    EXPECT_TRUE(doc->canSave());
    EXPECT_TRUE(doc->canReload());
    EXPECT_TRUE(doc->canResetData());
    // The view is the instance's window; the post-command processing ran.
    EXPECT_EQ(orv::gui::instanceView(doc->instanceId()), doc->view());
    // Only a lower bound, since the number of post-command runs during a load is not part of the
    // rule.
    EXPECT_GE(postCommands_, 1);
    // Save of a path-less document asks for a name, ".ovd" offered; the
    // script cancels.
    EXPECT_FALSE(doc->doFileSave());
    // One call in all: the save dialog. Cancelling it is not an error, so no message follows.
    ASSERT_EQ(prompter_.calls.size(), 1);
    EXPECT_EQ(prompter_.calls[0],
              QStringLiteral("save|Save As|fixture.ovd|OV Data file (*.ovd);;OV file (*.ov)"));
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(Document, SaveAsOVFileWritesTheSourceAndStaysPathlessAndUnmodified) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    // Set by hand so that the cleared flag further down proves that the save reset it.
    doc->setModified(true);
    chooseFile(path("x.ov"));
    ASSERT_TRUE(doc->saveAs());
    const QByteArray written = readFile(path("x.ov"));
    EXPECT_TRUE(written.contains("title \"Document Fixture\"")) << written.constData();
    EXPECT_TRUE(written.contains("function [a, b] = docStart()")) << written.constData();
    // The "%OV " line opens a data file; an OV file must be written without it.
    EXPECT_FALSE(written.startsWith("%OV "));
    // Saving as an OV file exports the source and does not bind the document to x.ov, so the next
    // Save would ask for a name again.
    EXPECT_TRUE(doc->pathName().isEmpty());
    EXPECT_FALSE(doc->isModified());
    EXPECT_FALSE(doc->isDataFile());
    // No temporary is left beside it.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{QStringLiteral("x.ov")});
}

TEST_F(Document, SaveAsOvdMakesADataFileDocumentThatSavesInPlace) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    doc->setModified(true);
    chooseFile(path("x"));  // the default extension is added
    ASSERT_TRUE(doc->saveAs());
    const QString saved = path("x.ovd");
    // The first line names the OV file that the data belongs to; loading the data file depends on
    // it.
    EXPECT_TRUE(readFile(saved).startsWith("%OV fixture.ov")) << readFile(saved).constData();
    EXPECT_EQ(doc->pathName(), saved);
    EXPECT_TRUE(doc->isDataFile());
    EXPECT_FALSE(doc->isModified());
    // Save now writes to the path without a dialog.
    QFile::remove(saved);
    // The file was just removed and the flag is set again, so the checks below can pass only if
    // this second save really wrote the file and cleared the flag.
    doc->setModified(true);
    const qsizetype calls = prompter_.calls.size();
    ASSERT_TRUE(doc->doFileSave());
    // An unchanged call count shows that neither a dialog nor a message came up.
    EXPECT_EQ(prompter_.calls.size(), calls);
    EXPECT_TRUE(readFile(saved).startsWith("%OV fixture.ov"));
    EXPECT_FALSE(doc->isModified());
}

TEST_F(Document, DataFileLoadsItsOVFileFromTheSearchPath) {
    // Only the data file is named here. Its OV file is found through the fixture folder that SetUp
    // put on the search path.
    OVDoc* doc = open("fixture.ovd");
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->isDataFile());
    EXPECT_EQ(doc->pathName(), fixture("fixture.ovd"));
    EXPECT_EQ(doc->titleText(), QStringLiteral("Document Fixture"));
    // A document bound to a data file adds the file name to its title; one opened from an OV file
    // shows the title alone.
    EXPECT_EQ(doc->displayTitle(), QStringLiteral("Document Fixture - fixture.ovd"));
    EXPECT_EQ(doc->windowTitle(), doc->displayTitle());
    // The data file's values replaced those of the init handler.
    doc->dumpData();
    // The init handler gives x = 3 and y = 4, as the dump in ReloadResetAndDump shows, so 5 and 6
    // can only come from the data file.
    EXPECT_TRUE(output_.text.contains(QStringLiteral("x = 5;"))) << output_.text.toStdString();
    EXPECT_TRUE(output_.text.contains(QStringLiteral("y = 6;"))) << output_.text.toStdString();
}

TEST_F(Document, LongTitleIsCutTo119Characters) {
    OVDoc* doc = open("long_title.ov");
    ASSERT_NE(doc, nullptr);
    // The same title as in long_title.ov: 1 + 14 * 10 + 9 = 150 characters. The cut at 119 keeps
    // the T, eleven whole groups (111 characters so far) and "abcdefgh" of the twelfth.
    QString full = QStringLiteral("T");
    for (int i = 0; i < 14; ++i) full += QStringLiteral("abcdefghij");
    full += QStringLiteral("123456789");
    ASSERT_EQ(full.size(), 150);
    const QString cut = full.left(119);
    EXPECT_EQ(doc->titleText(), cut);
    EXPECT_EQ(doc->windowTitle(), cut);
    // The title is cut before the menu words are added, so the menu text itself may be longer than
    // 119: here 6 + 119 = 125.
    EXPECT_EQ(doc->aboutMenuText(), QStringLiteral("About ") + cut);
    EXPECT_EQ(doc->helpMenuText(), cut + QStringLiteral(" Help"));
    // Both sides of the limit: 119 characters pass whole, 120 lose one.
    EXPECT_EQ(orv::gui::cutTitle(QString(119, QLatin1Char('a'))).size(), 119);
    EXPECT_EQ(orv::gui::cutTitle(QString(120, QLatin1Char('a'))).size(), 119);
}

TEST_F(Document, ReloadResetAndDump) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    // Dump: the data as OV data text in the command window (fd 1).
    doc->dumpData();
    EXPECT_TRUE(output_.text.contains(QStringLiteral("%OV fixture.ov"))) << output_.text.toStdString();
    EXPECT_TRUE(output_.text.contains(QStringLiteral("x = 3;"))) << output_.text.toStdString();
    EXPECT_TRUE(output_.text.contains(QStringLiteral("y = 4;")));
    // Reset Data clears the modified flag and keeps the instance.
    const int64_t id = doc->instanceId();
    // The flag is raised first so that the reset has something to clear.
    doc->setModified(true);
    doc->resetData();
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->instanceId(), id);
    // Reload replaces the instance and keeps the document and its window.
    {
        // The guarded pointer turns null if the frame is destroyed, so it shows whether the reload
        // kept the window or built a new one.
        QPointer<QWidget> frame = reinterpret_cast<QWidget*>(doc->frame());
        doc->setModified(true);
        doc->reload();
        EXPECT_FALSE(frame.isNull());
        // Still one document: the reload works in place and does not open a second one beside the
        // first.
        EXPECT_EQ(orv::gui::ovDocuments().size(), 1);
    }
    EXPECT_GE(doc->instanceId(), 0);
    // Fails only if the old id still finds an instance and the document still uses that id, which
    // would mean that the old instance was kept. It passes when the old id is gone or the document
    // has moved to another one.
    EXPECT_EQ(orv::findInstance(host_.memory, id) == nullptr || doc->instanceId() != id, true);
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Document Fixture"));
    // The link from instance to view must follow the new id, or updates for the new instance would
    // not find this view.
    EXPECT_EQ(orv::gui::instanceView(doc->instanceId()), doc->view());
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(Document, AskBeforeClosingCancelKeepsAModifiedDataFileOpen) {
    OVDoc* doc = open("fixture.ovd");
    ASSERT_NE(doc, nullptr);
    // The guarded pointer becomes null when the document is destroyed, so the test can ask about
    // it after closing without touching freed memory.
    QPointer<OVDoc> watched = doc;
    doc->setModified(true);
    ask_ = true;
    // The answer has to be queued before close(), because the question is asked and answered
    // inside that call.
    prompter_.messageAnswers.push_back(PromptAnswer::Cancel);
    EXPECT_FALSE(doc->frame()->close());
    // Carries out deletions that were only posted. Without this the document would still exist at
    // the next check even if the cancelled close had scheduled its removal.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(watched.isNull());
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0], QStringLiteral("message|Orvaline|Do you want to save your changes to fixture.ovd?"));
    // No closes without saving; the file stays as it was.
    const QByteArray before = readFile(fixture("fixture.ovd"));
    // Cancel left the document modified, so the second close asks again and takes this new answer.
    prompter_.messageAnswers.push_back(PromptAnswer::No);
    EXPECT_TRUE(doc->frame()->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    // This is the fixture file itself, not a copy in the temporary folder, so a save here would
    // also spoil other tests.
    EXPECT_EQ(readFile(fixture("fixture.ovd")), before);
}

TEST_F(Document, AskBeforeClosingOffClosesUnasked) {
    OVDoc* doc = open("fixture.ovd");
    ASSERT_NE(doc, nullptr);
    QPointer<OVDoc> watched = doc;
    doc->setModified(true);
    // Also the default of the fixture, set here because the test depends on it. With the question
    // off, the changes are dropped without a word.
    ask_ = false;
    EXPECT_TRUE(doc->frame()->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(messages().isEmpty());
}

TEST_F(Document, QuestionsBeforeClosing) {
    // An OV file is offered to be saved as a new file; unmodified or
    // path-less documents are never asked about.
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    ask_ = true;
    // No answer is queued at this point; true means that closing may go on.
    EXPECT_TRUE(doc->saveModified());  // unmodified
    doc->setModified(true);
    prompter_.messageAnswers.push_back(PromptAnswer::Yes);
    // Answering Yes leads on to Save As, since an OV document has no path to save to, so a file
    // reply is needed as well.
    chooseFile(path("new.ovd"));
    EXPECT_TRUE(doc->saveModified());
    // value(0) gives an empty string when there is no message, so the check fails cleanly where an
    // index would go out of range.
    EXPECT_EQ(messages().value(0),
              QStringLiteral("message|Orvaline|Do you want to save your changes to OV file fixture.ov as a new file?"));
    EXPECT_TRUE(readFile(path("new.ovd")).startsWith("%OV fixture.ov"));
    // A document made without a file has neither a path nor a source. It stands for a figure,
    // whose changes have nowhere to go back to.
    OVDoc* figure = OVDoc::create();
    ASSERT_NE(figure, nullptr);
    figure->setModified(true);
    EXPECT_TRUE(figure->saveModified());
    // Still the one message from the OV file above, so the modified figure raised no question.
    EXPECT_EQ(messages().size(), 1);
}

TEST_F(Document, TextThatDoesNotCompileGivesTheRuntimeMessageThenTheLoadError) {
    // The load error goes to stderr as well as to a message box. The capture is ended right after
    // the load, before any ASSERT could leave the test with stderr still redirected.
    testing::internal::CaptureStderr();
    OVDoc* doc = open("bad.ov");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(doc, nullptr);
    // A failed load must not leave an empty document in the list.
    EXPECT_TRUE(orv::gui::ovDocuments().isEmpty());
    const QStringList shown = messages();
    // Stops the test here if a message is missing, because both are indexed below. The order
    // matters: the cause comes first, then the file it happened in.
    ASSERT_EQ(shown.size(), 2) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("message|Orvaline|Syntax error"))) << shown[0].toStdString();
    EXPECT_EQ(shown[1], QStringLiteral("message|Orvaline|Load error for file \"bad.ov\"."));
    EXPECT_NE(err.find("Load error for file \"bad.ov\"."), std::string::npos) << err;
}

TEST_F(Document, MissingFileCannotBeOpened) {
    EXPECT_EQ(open("no_such_file.ov"), nullptr);
    ASSERT_EQ(messages().size(), 1);
    // Gives the full path, unlike the load error, which names only the file.
    EXPECT_EQ(messages()[0],
              QStringLiteral("message|Orvaline|Cannot open file \"%1\".").arg(fixture("no_such_file.ov")));
}

TEST_F(Document, SaveIntoAMissingFolderCannotWrite) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    doc->setModified(true);
    chooseFile(path("missing/x.ovd"));
    EXPECT_FALSE(doc->saveAs());
    ASSERT_EQ(messages().size(), 1);
    // Only the file name is shown, without the folder.
    EXPECT_EQ(messages()[0], QStringLiteral("message|Orvaline|Cannot write to file \"x.ovd\"."));
    // A failed save leaves the document as it was: still modified, without a path and not turned
    // into a data file. Otherwise the changes could be lost on closing, or a later Save could go
    // to a file that does not exist.
    EXPECT_TRUE(doc->isModified());
    EXPECT_TRUE(doc->pathName().isEmpty());
    EXPECT_FALSE(doc->isDataFile());
}

TEST_F(Document, FailingRuntimeSaveLeavesTheOldFileByteForByte) {
    // Saving this fixture raises an error at run time, so the failure comes while the output is
    // being produced and not from the file system.
    OVDoc* doc = open("output_fail.ov");
    ASSERT_NE(doc, nullptr);
    // The control bytes make sure that the comparison is of raw bytes and not of text.
    const QByteArray old("%OV output_fail.ov\nx = 7;\n\x01\x02 old bytes\n");
    // Data files and OV files are written with different contents, so both kinds are tried.
    for (const char* name : {"old.ovd", "old.ov"}) {
        const QString target = path(name);
        {
            // The inner block closes the file, which flushes the old bytes before the save looks
            // at the target.
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(old), old.size());
        }
        doc->setModified(true);
        // Emptied for each name, or the message count below would be 2 in the second round.
        prompter_.calls.clear();
        chooseFile(target);
        EXPECT_FALSE(doc->saveAs()) << name;
        EXPECT_EQ(readFile(target), old) << name;
        EXPECT_TRUE(doc->isModified()) << name;
        ASSERT_EQ(messages().size(), 1) << name;
        EXPECT_TRUE(messages()[0].contains(QStringLiteral("Output failed"))) << messages()[0].toStdString();
    }
    // Only the old files: no temporary stays behind.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files),
              (QStringList{QStringLiteral("old.ov"), QStringLiteral("old.ovd")}));
}

TEST_F(Document, TitleObserversRebuildTheTitleAfterLoadAndReload) {
    OVDoc* doc = open("fixture.ovd");
    ASSERT_NE(doc, nullptr);
    // A wrong title is set by hand so that the notification has something visible to repair.
    doc->setWindowTitle(QStringLiteral("elsewhere"));
    orv::gui::notifyTitleChanged(doc->instanceId());
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Document Fixture - fixture.ovd"));
    // A notification for another id reaches nobody.
    doc->setWindowTitle(QStringLiteral("elsewhere"));
    // No document has this id, so the wrong title must survive. This shows that observers compare
    // ids and do not rebuild on every notification.
    orv::gui::notifyTitleChanged(doc->instanceId() + 1000);
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("elsewhere"));
    // After a reload the new instance's id is the one observed.
    doc->reload();
    doc->setWindowTitle(QStringLiteral("elsewhere"));
    // A document still registered under the old id would miss this call and keep "elsewhere".
    orv::gui::notifyTitleChanged(doc->instanceId());
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Document Fixture - fixture.ovd"));
}

TEST_F(Document, FigureOfAProgramOpensAPathlessDocument) {
    // The runtime calls this to get a window for a new figure. It has to be in place before the
    // command runs; the next figure test shows that without it no document is made.
    host_.memory->createWindow = orv::gui::createFigureWindow;
    ASSERT_EQ(orv::runCommand(&session_, "figure; plot(1:10);"), 0) << output_.text.toStdString();
    const QList<OVDoc*> docs = orv::gui::ovDocuments();
    ASSERT_EQ(docs.size(), 1);
    OVDoc* doc = docs[0];
    EXPECT_TRUE(doc->windowTitle().startsWith(QStringLiteral("Figure "))) << doc->windowTitle().toStdString();
    EXPECT_GE(doc->instanceId(), 0);
    EXPECT_EQ(orv::gui::instanceView(doc->instanceId()), doc->view());
    EXPECT_TRUE(doc->sourcePath().isEmpty());
    // Reload reads the source file again, and a figure has none.
    EXPECT_FALSE(doc->canReload());
    // Never asked about before closing.
    ask_ = true;
    // Modified and with the question switched on, so only the lack of a file can explain the
    // silence.
    doc->setModified(true);
    EXPECT_TRUE(doc->saveModified());
    EXPECT_TRUE(messages().isEmpty());
}

}  // namespace

namespace {

TEST_F(Document, FigureWindowShowsAnInstanceDrawnWithoutAWindowAndOnlyHides) {
    // A figure made while the runtime has no window callback: no document.
    host_.memory->createWindow = nullptr;
    host_.memory->singleInstance = 1;
    ASSERT_EQ(orv::runCommand(&session_, "figure; plot(1:10);"), 0) << output_.text.toStdString();
    ASSERT_TRUE(orv::gui::ovDocuments().isEmpty());
    int64_t id = -1;
    // The command returns no id, so the records are searched for one that findInstance() still
    // resolves. The last match wins; -1 would mean that no instance was made.
    for (int64_t k = 0; k < host_.memory->instanceCount; ++k) {
        const int64_t candidate = orv::instanceRecordId(orv::instanceRecordAt(host_.memory, k));
        if (orv::findInstance(host_.memory, candidate) != nullptr) id = candidate;
    }
    ASSERT_GE(id, 0);
    // Marks the instance as changed by hand; updateInstanceWindows() looks for this mark to decide
    // what needs showing.
    orv::findInstance(host_.memory, id)->flags |= orv::kInstRepaint;
    orv::gui::updateInstanceWindows();
    OVDoc* window = orv::gui::figureWindowDocument();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->instanceId(), id);
    EXPECT_TRUE(window->frame()->isFigureWindowFrame);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Figure Window"));
    // Closing only hides it; the next change shows the same document.
    EXPECT_FALSE(window->frame()->close());
    EXPECT_TRUE(window->frame()->isHidden());
    EXPECT_EQ(orv::gui::ovDocuments().size(), 1);
    orv::findInstance(host_.memory, id)->flags |= orv::kInstRepaint;
    orv::gui::updateInstanceWindows();
    EXPECT_FALSE(window->frame()->isHidden());
    // Opening it by command also returns the existing document, so there is one figure window at
    // most.
    EXPECT_EQ(orv::gui::openFigureWindowDocument(), window);
    // A second window-less instance while it shows the first: not shown
    // anywhere, and its mark is cleared instead of showing the window at
    // every step.
    int64_t second = -1;
    ASSERT_EQ(orv::createInstance(&host_.memory, &second), 0);
    orv::findInstance(host_.memory, second)->flags |= orv::kInstRepaint;
    window->frame()->hide();
    orv::gui::updateInstanceWindows();
    // The window stays with its first instance and is not taken over by the newcomer.
    EXPECT_EQ(window->instanceId(), id);
    EXPECT_FALSE(orv::findInstance(host_.memory, second)->flags & orv::kInstRepaint);
    EXPECT_EQ(orv::gui::ovDocuments().size(), 1);
    // No document holds the second instance, so deleting the documents in TearDown would not
    // remove it.
    orv::deleteInstance(&host_.memory, second);
}

TEST_F(Document, BuiltInExample) {
    OVDoc* doc = OVDoc::create();
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->loadExample()) << messages().join('\n').toStdString();
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Example"));
    EXPECT_EQ(doc->displayTitle(), QStringLiteral("Example"));
    // The example has a name to show but no path, so it cannot be mistaken for a file on disk.
    EXPECT_EQ(doc->fileName(), QStringLiteral("Demo"));
    EXPECT_TRUE(doc->pathName().isEmpty());
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(orv::gui::instanceView(doc->instanceId()), doc->view());
    // The instance's own title, version and help texts.
    char text[512];
    int64_t n = 0;
    // The text is left on the engine's stack, so each request is followed by a pop that takes it
    // off and gives its length in n.
    ASSERT_EQ(orv::getInstanceText(&host_.memory, doc->instanceId(), 't', false), 0);
    ASSERT_EQ(zem::popByteString(orv::engineOf(host_.memory), text, int64_t(sizeof text), &n), 0);
    // The instance's own title differs from the window title "Example", which the document sets
    // for itself.
    EXPECT_EQ(std::string(text, size_t(n)), "Triangle");
    ASSERT_EQ(orv::getInstanceText(&host_.memory, doc->instanceId(), 'v', false), 0);
    ASSERT_EQ(zem::popByteString(orv::engineOf(host_.memory), text, int64_t(sizeof text), &n), 0);
    // Counts lines whether or not the last one is ended: "a\nb" gives 1 + 1 and "a\nb\n" gives 2 +
    // 0, both 2. The test of n keeps an empty text from reading before the buffer.
    EXPECT_EQ(std::count(text, text + n, '\n') + (n > 0 && text[n - 1] != '\n' ? 1 : 0), 2)
        << std::string(text, size_t(n));
    // Its data: the corners and the six display flags.
    doc->dumpData();
    EXPECT_TRUE(output_.text.contains(QStringLiteral("x = [1,7,3];"))) << output_.text.toStdString();
    // Flags of both values are checked, so a dump that wrote the same value for all of them would
    // fail.
    EXPECT_TRUE(output_.text.contains(QStringLiteral("showMedian = true;")));
    EXPECT_TRUE(output_.text.contains(QStringLiteral("showAltitude = false;")));
    EXPECT_TRUE(output_.text.contains(QStringLiteral("showInscribed = true;")));
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(Document, RetitleMarkSetsTheTitleAndMarksTheDocumentModified) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    doc->setWindowTitle(QStringLiteral("elsewhere"));
    orv::OVInstance* r = orv::findInstance(host_.memory, doc->instanceId());
    ASSERT_NE(r, nullptr);
    // Stands for a program that changed its title while running. The window is not touched until
    // the next update sees the mark.
    r->flags |= orv::kInstRefreshTitle;
    orv::gui::updateInstanceWindows();
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("Document Fixture"));
    // The test never sets this flag itself; it comes from handling the mark.
    EXPECT_TRUE(doc->isModified());
    // Looked up again by id, so the check does not rely on the record staying at the same address
    // during the update.
    r = orv::findInstance(host_.memory, doc->instanceId());
    ASSERT_NE(r, nullptr);
    // The mark must be used up, or each later update would set the title and the modified flag
    // again.
    EXPECT_EQ(r->flags & orv::kInstRefreshTitle, 0);
}

}  // namespace

namespace {

TEST_F(Document, ClosingWritesTheDisplayFormat) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    // Values chosen to differ from the fallbacks passed to the reads below, so a key that was
    // never written makes the test fail.
    host_.ctx->displayFormat = 'e';
    host_.ctx->displayDigits = 7;
    host_.ctx->imaginaryUnit = 'i';
    host_.ctx->displayLoose = 1;
    const int64_t id = doc->instanceId();
    // Deleting the frame takes the document with it, without the close event and its question. The
    // host and the store are still alive, as writing the format requires.
    delete doc->frame();
    // The instance went with the document.
    EXPECT_EQ(orv::findInstance(host_.memory, id), nullptr);
    const std::string key = orv::platform::applicationSettingsKey("orvaline-gui");
    // The format and the imaginary unit are single characters in the context but are stored as
    // strings.
    EXPECT_EQ(store_->readString(key, "FormatType", ""), "e");
    EXPECT_EQ(store_->readInt(key, "FormatNDigits", 0), 7);
    EXPECT_EQ(store_->readString(key, "FormatImagSymbol", ""), "i");
    EXPECT_EQ(store_->readInt(key, "FormatLoose", 0), 1);
}

}  // namespace

namespace {

TEST_F(Document, InstanceIsLaidOutForItsView) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    // Width and height differ, so swapped axes would show up in the checks below.
    doc->view()->resize(321, 234);
    const orv::OVInstance* r = orv::findInstance(host_.memory, doc->instanceId());
    ASSERT_NE(r, nullptr);
    // The rectangle is stored as left, right, top, bottom, not as x, y, width, height: 321 is at
    // index 1 and 234 at index 3.
    EXPECT_EQ(r->rect[0], 0);
    EXPECT_EQ(r->rect[1], 321);
    EXPECT_EQ(r->rect[2], 0);
    EXPECT_EQ(r->rect[3], 234);
    // The instance points back to its view, the reverse of the instanceView() lookup checked in
    // the first test.
    EXPECT_EQ(r->hostWindow, static_cast<void*>(doc->view()));
}

}  // namespace
