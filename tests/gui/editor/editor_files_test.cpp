// The editor and the files it reads and writes: bytes that are not UTF-8
// kept byte for byte through an edit and a save (and told once), files
// that are no regular files or too large for the block refused at once,
// the save dialogs' chosen filter giving a name its extension, and a file
// changed on disk by another program since it was opened (asked before it
// is overwritten, offered to reload when the window is activated).

#include "tests/gui/figures/document_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMdiSubWindow>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "shell/documents/graphics_export.h"
#include "shell/documents/output_window.h"
#include "shell/documents/text_editor.h"
#include "shell/host/text_output_windows.h"
#include "shell/platform/prompter.h"

namespace {

using orv::gui::OVEdDoc;
using orv::gui::OVEdView;
using figure_test::OVDoc;
using figure_test::PromptAnswer;

QByteArray fileBytes(const char* literal, qsizetype n) { return QByteArray(literal, n); }
#define FILE_BYTES(s) fileBytes(s, qsizetype(sizeof(s) - 1))

bool putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(bytes) == bytes.size();
}

// Sets the modification time of a file some seconds away from now.
bool shiftModificationTime(const QString& path, int seconds) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &info) != 0) return false;
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    times[1].tv_sec += seconds;
    return utimensat(AT_FDCWD, name.constData(), times, 0) == 0;
}

class EditorFiles : public figure_test::DocumentFixture {
protected:
    void SetUp() override {
        DocumentFixture::SetUp();
        // A read that waits for a pipe ends the program instead of hanging.
        alarm(120);
    }
    void TearDown() override {
        alarm(0);
        for (OVEdDoc* doc : orv::gui::editorDocuments()) delete doc->frame();
        DocumentFixture::TearDown();
    }

    OVEdDoc* openWith(const QString& name, const QByteArray& bytes) {
        const QString file = dir_.filePath(name);
        if (!putFile(file, bytes)) return nullptr;
        return orv::gui::openEditorDocumentFile(file);
    }

    // Types text as the keyboard does: one key event per character, with
    // the character as its text (a character beyond the basic plane as
    // its surrogate pair).
    static void typeText(OVEdView* view, const QString& text) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            QString one(text[i]);
            if (text[i].isHighSurrogate() && i + 1 < text.size()) one += text[++i];
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, one);
            QCoreApplication::sendEvent(view, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, one);
            QCoreApplication::sendEvent(view, &release);
        }
    }
    // Types text at the end or the start of a line (counted from 1).
    static void typeAtLineEnd(OVEdView* view, int line, const QString& text) {
        const long end = view->SendScintilla(QsciScintillaBase::SCI_GETLINEENDPOSITION, static_cast<unsigned long>(line - 1));
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(end));
        typeText(view, text);
    }
    static void typeAtLineStart(OVEdView* view, int line, const QString& text) {
        const long start = view->SendScintilla(QsciScintillaBase::SCI_POSITIONFROMLINE, static_cast<unsigned long>(line - 1));
        view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, static_cast<unsigned long>(start));
        typeText(view, text);
    }

    QStringList notUtf8Messages() const {
        return messages().filter(QStringLiteral("holds bytes that are not UTF-8"));
    }

    void answer(PromptAnswer a) { prompter_.messageAnswers.push_back(a); }

    void chooseFileWithFilter(const QString& file, const QString& filter) {
        orv::gui::ScriptedPrompter::Reply reply;
        reply.accept = true;
        reply.text = file;
        reply.filter = filter;
        prompter_.fileReplies.push_back(reply);
    }
};

// --- Bytes that are not UTF-8 -------------------------------------------------

TEST_F(EditorFiles, FileWithInvalidBytesEditedOnOneLineIsTheSameEverywhereElse) {
    // The file of the report: valid UTF-8 on line 2, two bytes that are not
    // on line 3.
    const QByteArray original =
        FILE_BYTES("plain ascii line\nGr\xc3\xbc\xc3\x9f" "e valid utf8\nbad byte here: \xff\xfe end\n");
    OVEdDoc* doc = openWith(QStringLiteral("bad.txt"), original);
    ASSERT_NE(doc, nullptr);
    // Told once, by its name.
    ASSERT_EQ(notUtf8Messages().size(), 1) << messages().join('\n').toStdString();
    EXPECT_TRUE(notUtf8Messages()[0].contains(QStringLiteral("\"bad.txt\""))) << notUtf8Messages()[0].toStdString();
    EXPECT_EQ(messages().size(), 1);
    EXPECT_EQ(doc->view()->textBytes(), original);
    EXPECT_FALSE(doc->isModified());

    typeAtLineEnd(doc->view(), 1, QStringLiteral("!"));
    EXPECT_TRUE(doc->isModified());
    ASSERT_TRUE(doc->onCommand(orv::gui::kIdEditorSave));
    EXPECT_EQ(figure_test::readFile(doc->pathName()),
              FILE_BYTES("plain ascii line!\nGr\xc3\xbc\xc3\x9f" "e valid utf8\nbad byte here: \xff\xfe end\n"));
    EXPECT_FALSE(doc->isModified());
    // Saving told nothing more.
    EXPECT_EQ(messages().size(), 1);
}

TEST_F(EditorFiles, EveryKindOfInvalidByteSurvivesAnEditElsewhere) {
    struct Case {
        const char* name;
        QByteArray file;
        int line;            // the line typed on
        bool atStart;        // typed at its start (else at its end)
        QString typed;
        QByteArray saved;    // the file afterwards
        bool told;           // the file holds bytes that are not UTF-8
    };
    const std::vector<Case> cases = {
        {"edit on the line of the bad bytes", FILE_BYTES("a\nbad \xff\xfe end\nz\n"), 2, true, QStringLiteral("x"),
         FILE_BYTES("a\nxbad \xff\xfe end\nz\n"), true},
        {"a whole Windows-1252 file", FILE_BYTES("caf\xe9 cr\xe8me\n\x80 5\n\x93quoted\x94\n"), 2, false,
         QStringLiteral(" more"), FILE_BYTES("caf\xe9 cr\xe8me\n\x80 5 more\n\x93quoted\x94\n"), true},
        {"typed text is UTF-8 beside Windows-1252 bytes", FILE_BYTES("caf\xe9\n"), 1, false,
         QStringLiteral("\u00e9"), FILE_BYTES("caf\xe9\xc3\xa9\n"), true},
        {"the first byte of the file", FILE_BYTES("\xfftop\nnext\n"), 2, false, QStringLiteral("!"),
         FILE_BYTES("\xfftop\nnext!\n"), true},
        {"a sequence cut by the end of the file", FILE_BYTES("line\nend \xe2\x82"), 1, false, QStringLiteral("!"),
         FILE_BYTES("line!\nend \xe2\x82"), true},
        {"lone continuation bytes", FILE_BYTES("\x80\xbf\x80\nx\n"), 2, true, QStringLiteral("y"),
         FILE_BYTES("\x80\xbf\x80\nyx\n"), true},
        {"overlong forms and surrogates", FILE_BYTES("\xc0\xaf \xe0\x80\xaf \xed\xa0\x80\nq\n"), 2, false,
         QStringLiteral("r"), FILE_BYTES("\xc0\xaf \xe0\x80\xaf \xed\xa0\x80\nqr\n"), true},
        {"beyond U+10FFFF and bytes F5 to FF", FILE_BYTES("\xf4\x90\x80\x80 \xf5\xf8\xfc\nw\n"), 2, false,
         QStringLiteral("v"), FILE_BYTES("\xf4\x90\x80\x80 \xf5\xf8\xfc\nwv\n"), true},
        {"NUL bytes beside them", FILE_BYTES("n\0ul \xff\n\0\n"), 2, false, QStringLiteral("k"),
         FILE_BYTES("n\0ul \xff\n\0k\n"), true},
        {"four-byte characters and bad bytes", FILE_BYTES("\xf0\x9f\x98\x80\xff\nm\n"), 2, true,
         QStringLiteral("\u20ac"), FILE_BYTES("\xf0\x9f\x98\x80\xff\n\xe2\x82\xacm\n"), true},
        {"a valid file tells nothing", FILE_BYTES("Gr\xc3\xbc\xc3\x9f" "e\n"), 1, false, QStringLiteral("!"),
         FILE_BYTES("Gr\xc3\xbc\xc3\x9f" "e!\n"), false},
        // The byte-order mark is kept; it is not part of the text.
        {"a byte-order mark with bad bytes", FILE_BYTES("\xef\xbb\xbf" "a\xff\nb\n"), 2, false, QStringLiteral("c"),
         FILE_BYTES("\xef\xbb\xbf" "a\xff\nbc\n"), true},
        {"a byte-order mark alone", FILE_BYTES("\xef\xbb\xbf" "\xc3\xa9t\xc3\xa9\n"), 1, false, QStringLiteral("!"),
         FILE_BYTES("\xef\xbb\xbf" "\xc3\xa9t\xc3\xa9!\n"), false},
        // Line ends become LF as ever; nothing else changes.
        {"CR LF line ends", FILE_BYTES("one\r\ntwo \xfe\r\nthree\r\n"), 1, false, QStringLiteral("1"),
         FILE_BYTES("one1\ntwo \xfe\nthree\n"), true},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter_.calls.clear();
        OVEdDoc* doc = openWith(QStringLiteral("kind%1.txt").arg(k++), c.file);
        ASSERT_NE(doc, nullptr);
        EXPECT_EQ(notUtf8Messages().size(), c.told ? 1 : 0) << messages().join('\n').toStdString();
        if (c.atStart) {
            typeAtLineStart(doc->view(), c.line, c.typed);
        } else {
            typeAtLineEnd(doc->view(), c.line, c.typed);
        }
        ASSERT_TRUE(doc->doFileSave());
        EXPECT_EQ(figure_test::readFile(doc->pathName()).toHex(' '), c.saved.toHex(' '));
        // Opened again: the same bytes, the same single note.
        prompter_.calls.clear();
        delete doc->frame();
        OVEdDoc* again = orv::gui::openEditorDocumentFile(dir_.filePath(QStringLiteral("kind%1.txt").arg(k - 1)));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(notUtf8Messages().size(), c.told ? 1 : 0);
        QByteArray held = c.saved;
        if (held.startsWith("\xef\xbb\xbf")) held.remove(0, 3);
        EXPECT_EQ(again->view()->textBytes().toHex(' '), held.toHex(' '));
        delete again->frame();
    }
}

TEST_F(EditorFiles, DeletedBadByteComesBackWithUndoAndSaveAsKeepsTheBytes) {
    const QByteArray original = FILE_BYTES("x\xff\xfey\n");
    OVEdDoc* doc = openWith(QStringLiteral("undo.txt"), original);
    ASSERT_NE(doc, nullptr);
    OVEdView* view = doc->view();
    // The caret after "x": Delete takes the one byte 0xFF, as one character.
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 1UL);
    QTest::keyClick(view, Qt::Key_Delete);
    EXPECT_EQ(view->textBytes(), FILE_BYTES("x\xfey\n"));
    QTest::keyClick(view, Qt::Key_Right);  // over the 0xFE byte
    EXPECT_EQ(view->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 2);
    view->undo();
    EXPECT_EQ(view->textBytes(), original);
    chooseFile(dir_.filePath(QStringLiteral("copy.txt")));
    ASSERT_TRUE(doc->saveAs());
    EXPECT_EQ(figure_test::readFile(dir_.filePath(QStringLiteral("copy.txt"))), original);
}

TEST_F(EditorFiles, CopyGivesTheShownTextAndCutAndPasteKeepTheBytes) {
    OVEdDoc* doc = openWith(QStringLiteral("clip.txt"), FILE_BYTES("keep \x93\xff\xc3\xbc\nsecond\n"));
    ASSERT_NE(doc, nullptr);
    OVEdView* view = doc->view();
    // Line 1 without its line end, copied: other programs get the text shown.
    view->SendScintilla(QsciScintillaBase::SCI_SETSEL, 0UL, 9L);
    view->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("keep \u201c\u00ff\u00fc"));
    // Cut and pasted at the end of line 2: the same bytes move.
    view->cut();
    typeAtLineEnd(view, 2, QStringLiteral(" "));
    view->paste();
    EXPECT_EQ(view->textBytes(), FILE_BYTES("\nsecond keep \x93\xff\xc3\xbc\n"));
    // Text put on the clipboard by others is taken as its UTF-8.
    QGuiApplication::clipboard()->setText(QStringLiteral("\u00ff"));
    view->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0UL);
    view->paste();
    EXPECT_EQ(view->textBytes(), FILE_BYTES("\xc3\xbf\nsecond keep \x93\xff\xc3\xbc\n"));
    ASSERT_TRUE(doc->doFileSave());
    EXPECT_EQ(figure_test::readFile(doc->pathName()), FILE_BYTES("\xc3\xbf\nsecond keep \x93\xff\xc3\xbc\n"));
}

TEST_F(EditorFiles, BadBytesShowBoxedAsWindows1252Characters) {
    const QByteArray original = FILE_BYTES("caf\xe9 \x80 \x93q\x94 \xc3\xbc \x81\n");
    // Shown: valid UTF-8 as itself, each other byte by Windows-1252 (an
    // unassigned byte as the control character of its value).
    EXPECT_EQ(orv::gui::decodeEditorText(original), QStringLiteral("caf\u00e9 \u20ac \u201cq\u201d \u00fc \u0081\n"));
    EXPECT_EQ(orv::gui::countNonUtf8Bytes(original.constData(), original.size()), 5);
    OVEdDoc* doc = openWith(QStringLiteral("shown.txt"), original);
    ASSERT_NE(doc, nullptr);
    // The control draws such a byte as its character, in a box.
    struct Shown {
        char byte;
        QString text;
    };
    for (const Shown& s : {Shown{'\xe9', QStringLiteral("\u00e9")}, Shown{'\x80', QStringLiteral("\u20ac")},
                           Shown{'\x93', QStringLiteral("\u201c")}, Shown{'\xff', QStringLiteral("\u00ff")}}) {
        const char key[2] = {s.byte, '\0'};
        char shown[16] = {};
        doc->view()->SendScintilla(QsciScintillaBase::SCI_GETREPRESENTATION, key, shown);
        EXPECT_EQ(QString::fromUtf8(shown), s.text) << int(static_cast<unsigned char>(s.byte));
    }
    delete doc->frame();

    // On the screen: the same characters as valid UTF-8 are plain text, as
    // bytes that are not they stand in dark boxes.
    auto darkPixels = [this](const QByteArray& bytes) {
        OVEdDoc* shownDoc = openWith(QStringLiteral("look.txt"), bytes);
        if (shownDoc == nullptr) return -1;
        shownDoc->frame()->resize(300, 120);
        QCoreApplication::processEvents();
        const QImage image = shownDoc->view()->grab().toImage();
        delete shownDoc->frame();
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) dark += qGray(image.pixel(x, y)) < 64 ? 1 : 0;
        }
        return dark;
    };
    const int asText = darkPixels(FILE_BYTES("x \xc3\xbf\xc3\xbe y\n"));
    const int asBytes = darkPixels(FILE_BYTES("x \xff\xfe y\n"));
    ASSERT_GE(asText, 0);
    EXPECT_GT(asBytes, asText + 100) << asText << " " << asBytes;
}

// --- Files that are no regular files, or too large --------------------------------

TEST_F(EditorFiles, EditorRefusesPipesDevicesFoldersAndFilesTooLargeAtOnce) {
    const QString pipe = dir_.filePath(QStringLiteral("pipe.ov"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString folder = dir_.filePath(QStringLiteral("folder.ov"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // Sparse: larger than the 64 MB block of the fixture.
    const QString big = dir_.filePath(QStringLiteral("big.ov"));
    ASSERT_TRUE(putFile(big, QByteArray()));
    ASSERT_EQ(truncate(QFile::encodeName(big).constData(), int64_t(65) << 20), 0);
    struct Case {
        QString path;
        QString message;
    };
    const std::vector<Case> cases = {
        {pipe, QStringLiteral("Cannot open file \"%1\".").arg(pipe)},
        {QStringLiteral("/dev/zero"), QStringLiteral("Cannot open file \"/dev/zero\".")},
        {QStringLiteral("/dev/null"), QStringLiteral("Cannot open file \"/dev/null\".")},
        {folder, QStringLiteral("Cannot open file \"%1\".").arg(folder)},
        {big, QStringLiteral("Cannot open file \"%1\": it is larger than the memory block can hold.").arg(big)},
    };
    for (const Case& c : cases) {
        prompter_.calls.clear();
        EXPECT_EQ(orv::gui::openEditorDocumentFile(c.path), nullptr) << c.path.toStdString();
        EXPECT_FALSE(orv::gui::openInEditor(c.path, 1, -1)) << c.path.toStdString();
        EXPECT_EQ(messages(), QStringList({QStringLiteral("message|Orvaline|") + c.message,
                                           QStringLiteral("message|Orvaline|") + c.message}));
        EXPECT_TRUE(orv::gui::editorDocuments().isEmpty());
    }
    // A file just at the limit of a small text opens.
    ASSERT_NE(openWith(QStringLiteral("small.ov"), QByteArray(1000, 'a')), nullptr);
}

TEST_F(EditorFiles, OVDocumentsRefusePipesDevicesAndFilesTooLargeWithTheLoadError) {
    const QString pipe = dir_.filePath(QStringLiteral("pipe.ov"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString link = dir_.filePath(QStringLiteral("link.ov"));
    ASSERT_TRUE(QFile::link(pipe, link));
    const QString big = dir_.filePath(QStringLiteral("big.ov"));
    ASSERT_TRUE(putFile(big, QByteArray()));
    ASSERT_EQ(truncate(QFile::encodeName(big).constData(), int64_t(65) << 20), 0);
    for (const QString& path : {pipe, link, QStringLiteral("/dev/zero"), dir_.path()}) {
        prompter_.calls.clear();
        EXPECT_EQ(orv::gui::openOVDocumentFile(path), nullptr);
        EXPECT_EQ(messages(), QStringList{QStringLiteral("message|Orvaline|Cannot open file \"%1\".").arg(path)});
    }
    prompter_.calls.clear();
    EXPECT_EQ(orv::gui::openOVDocumentFile(big), nullptr);
    EXPECT_EQ(messages(), QStringList({QStringLiteral("message|Orvaline|Not enough memory for decoding OV file"),
                                       QStringLiteral("message|Orvaline|Load error for file \"big.ov\".")}));
    EXPECT_TRUE(orv::gui::ovDocuments().isEmpty());
    // A regular file still loads.
    prompter_.calls.clear();
    EXPECT_NE(open("fixture.ov"), nullptr);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

// --- The chosen filter gives the extension ------------------------------------------

TEST_F(EditorFiles, FilterExtensionRules) {
    using orv::gui::filterExtension;
    using orv::gui::withFilterExtension;
    EXPECT_EQ(filterExtension(QStringLiteral("PDF file (*.pdf)")), QStringLiteral("pdf"));
    EXPECT_EQ(filterExtension(QStringLiteral("OV file (.ov) (*.ov)")), QStringLiteral("ov"));
    EXPECT_EQ(filterExtension(QStringLiteral("Text (*.txt *.text)")), QStringLiteral("txt"));
    EXPECT_EQ(filterExtension(QStringLiteral("All files (*)")), QString());
    EXPECT_EQ(filterExtension(QStringLiteral("All files (*.*)")), QString());
    EXPECT_EQ(filterExtension(QStringLiteral("Odd (*.t?t)")), QString());
    EXPECT_EQ(filterExtension(QString()), QString());
    struct Case {
        const char* path;
        const char* result;
    };
    for (const Case& c : {Case{"fig", "fig.pdf"}, Case{"/a/b/fig", "/a/b/fig.pdf"}, Case{"fig.eps", "fig.eps"},
                          Case{"fig.", "fig."}, Case{".hidden", ".hidden"}, Case{"/dir.d/fig", "/dir.d/fig.pdf"},
                          Case{"/a/", "/a/"}, Case{"", ""}}) {
        EXPECT_EQ(withFilterExtension(QString::fromUtf8(c.path), QStringLiteral("PDF file (*.pdf)")),
                  QString::fromUtf8(c.result))
            << c.path;
    }
    EXPECT_EQ(withFilterExtension(QStringLiteral("fig"), QStringLiteral("All files (*)")), QStringLiteral("fig"));
    // The dialog starts with the filter of the default name's extension.
    const QString filter = QStringLiteral("OV file (.ov) (*.ov);;OV Data file (.ovd) (*.ovd);;Text (*.txt)");
    EXPECT_EQ(orv::gui::initialSaveFilter(filter, QStringLiteral("Untitled.ovd")),
              QStringLiteral("OV Data file (.ovd) (*.ovd)"));
    EXPECT_EQ(orv::gui::initialSaveFilter(filter, QStringLiteral("x.TXT")), QStringLiteral("Text (*.txt)"));
    EXPECT_EQ(orv::gui::initialSaveFilter(filter, QStringLiteral("x")), QStringLiteral("OV file (.ov) (*.ov)"));
    EXPECT_EQ(orv::gui::initialSaveFilter(filter, QStringLiteral("x.zip")), QStringLiteral("OV file (.ov) (*.ov)"));
    EXPECT_EQ(orv::gui::initialSaveFilter(QString(), QStringLiteral("x.ov")), QString());
}

// The real save dialog, worked as a user does: the file type chosen in its
// list, a name typed without an extension, Save. The dialog names the file
// with the type's extension, and its question about replacing a file is
// about that file.
TEST_F(EditorFiles, SaveDialogGivesTheChosenTypesExtensionBeforeAskingToReplace) {
    struct Case {
        const char* type;
        const char* typed;
        const char* result;
        bool exists;
    };
    for (const Case& c : {Case{"PDF file (*.pdf)", "fig", "fig.pdf", false}, Case{"EPS file (*.eps)", "fig", "fig.eps", false},
                          Case{"PDF file (*.pdf)", "again", "again.pdf", true},
                          Case{"PDF file (*.pdf)", "named.eps", "named.eps", false}}) {
        SCOPED_TRACE(c.result);
        if (c.exists) {
            ASSERT_TRUE(putFile(dir_.filePath(QString::fromUtf8(c.result)), "old"));
        }
        QStringList asked;
        bool typed = false;
        QTimer driver;
        driver.setInterval(20);
        QObject::connect(&driver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                asked << box->text();
                box->button(QMessageBox::Yes)->click();
                return;
            }
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (dialog == nullptr || typed) return;
            typed = true;
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (types == nullptr || name == nullptr) {
                dialog->reject();
                return;
            }
            const int index = types->findText(QString::fromUtf8(c.type));
            types->setCurrentIndex(index);
            emit types->activated(index);
            emit types->textActivated(types->currentText());
            name->setText(QString::fromUtf8(c.typed));
            // Pressed after this step: the question about replacing the
            // file waits inside it, and this timer answers that too.
            QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
        });
        driver.start();
        orv::gui::DialogPrompter dialogs;
        QString chosen;
        const bool ok = dialogs.saveFile(nullptr, QStringLiteral("Export Graphics As"), dir_.filePath(QStringLiteral("x.eps")),
                                         QStringLiteral("EPS file (*.eps);;PDF file (*.pdf)"), &chosen);
        driver.stop();
        ASSERT_TRUE(ok);
        EXPECT_TRUE(typed);
        EXPECT_EQ(chosen, dir_.filePath(QString::fromUtf8(c.result)));
        EXPECT_EQ(asked.size(), c.exists ? 1 : 0) << asked.join('\n').toStdString();
        if (!asked.isEmpty()) {
            EXPECT_TRUE(asked[0].contains(QString::fromUtf8(c.result))) << asked[0].toStdString();
        }
    }
}

TEST_F(EditorFiles, EditorSaveAsGivesTheChosenFiltersExtension) {
    OVEdDoc* doc = OVEdDoc::create();
    ASSERT_NE(doc, nullptr);
    doc->view()->setText(QStringLiteral("x = 1;\n"));
    struct Case {
        const char* typed;
        const char* filter;
        const char* written;
    };
    // Untitled: the dialog starts with "ovd"; later with the filter of the
    // name's own extension.
    for (const Case& c : {Case{"data", "", "data.ovd"}, Case{"lib", "Library", "lib.zmk"},
                          Case{"notes", "Text file", "notes.txt"}, Case{"fig", "OV file", "fig.ov"},
                          Case{"again", "", "again.ov"}, Case{"kept.m", "Text file", "kept.m"}}) {
        chooseFileWithFilter(dir_.filePath(QString::fromUtf8(c.typed)), QString::fromUtf8(c.filter));
        ASSERT_TRUE(doc->saveAs()) << c.typed;
        EXPECT_EQ(doc->pathName(), dir_.filePath(QString::fromUtf8(c.written)));
        EXPECT_EQ(figure_test::readFile(dir_.filePath(QString::fromUtf8(c.written))), QByteArray("x = 1;\n"));
    }
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("lib.ovd"))));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("notes.ovd"))));
}

TEST_F(EditorFiles, ExportGraphicsWritesTheChosenFiltersFormat) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    auto sizes = [](QDialog* d) {
        d->accept();
        return int(QDialog::Accepted);
    };
    chooseFileWithFilter(dir_.filePath(QStringLiteral("fig")), QStringLiteral("PDF file"));
    prompter_.dialogReplies.push_back(sizes);
    orv::gui::onExportGraphics(doc);
    chooseFileWithFilter(dir_.filePath(QStringLiteral("other")), QStringLiteral("EPS file"));
    prompter_.dialogReplies.push_back(sizes);
    orv::gui::onExportGraphics(doc);
    chooseFileWithFilter(dir_.filePath(QStringLiteral("named.eps")), QStringLiteral("PDF file"));
    prompter_.dialogReplies.push_back(sizes);
    orv::gui::onExportGraphics(doc);
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    EXPECT_TRUE(figure_test::readFile(dir_.filePath(QStringLiteral("fig.pdf"))).startsWith("%PDF-1.5"));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("fig.eps"))));
    EXPECT_TRUE(figure_test::readFile(dir_.filePath(QStringLiteral("other.eps"))).startsWith("%!PS-Adobe-3.0 EPSF-3.0"));
    // A name with an extension keeps it, and the extension decides.
    EXPECT_TRUE(figure_test::readFile(dir_.filePath(QStringLiteral("named.eps"))).startsWith("%!PS-Adobe-3.0 EPSF-3.0"));
}

TEST_F(EditorFiles, OVDocumentSaveAsGivesTheChosenFiltersExtension) {
    OVDoc* doc = open("fixture.ov");
    ASSERT_NE(doc, nullptr);
    chooseFileWithFilter(dir_.filePath(QStringLiteral("as_source")), QStringLiteral("OV file"));
    ASSERT_TRUE(doc->saveAs());
    EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("as_source.ov"))));
    EXPECT_FALSE(doc->isDataFile());
    chooseFileWithFilter(dir_.filePath(QStringLiteral("as_data")), QString());
    ASSERT_TRUE(doc->saveAs());
    EXPECT_TRUE(figure_test::readFile(dir_.filePath(QStringLiteral("as_data.ovd"))).startsWith("%OV "));
    EXPECT_TRUE(doc->isDataFile());
}

TEST_F(EditorFiles, OutputWindowSaveAsGivesTheChosenFiltersFormat) {
    ASSERT_EQ(orv::runCommand(&session_, "fd = textoutputopen('Out', true); fprintf(fd, 'Some **bold** text');"), 0)
        << output_.text.toStdString();
    orv::gui::OutputView* view = nullptr;
    for (int slot = 0; slot < 32 && view == nullptr; ++slot) view = orv::gui::outputViewOfSlot(slot);
    ASSERT_NE(view, nullptr);
    chooseFileWithFilter(dir_.filePath(QStringLiteral("out")), QStringLiteral("LaTeX"));
    ASSERT_TRUE(view->saveAs());
    const QByteArray tex = figure_test::readFile(dir_.filePath(QStringLiteral("out.tex")));
    EXPECT_TRUE(tex.contains("{\\bfseries bold}")) << tex.constData();
    EXPECT_EQ(view->saveFormat(), QStringLiteral("tex"));
    chooseFileWithFilter(dir_.filePath(QStringLiteral("raw")), QStringLiteral("Unprocessed"));
    ASSERT_TRUE(view->saveAs());
    EXPECT_EQ(figure_test::readFile(dir_.filePath(QStringLiteral("raw.kvn"))), QByteArray("Some **bold** text"));
    EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("out.htm"))));
}

// --- Changes made on disk by another program ------------------------------------------

TEST_F(EditorFiles, SaveAsksBeforeOverwritingAFileChangedOnDisk) {
    struct Case {
        const char* name;
        QByteArray onDisk;   // what the other program wrote
        int shift;           // and how far its time moved
    };
    const std::vector<Case> cases = {
        {"another size", FILE_BYTES("changed elsewhere, longer\n"), 0},
        {"the same size, another time", FILE_BYTES("other\n"), 5},
        {"the same size, an earlier time", FILE_BYTES("other\n"), -3600},
        {"empty now", QByteArray(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter_.calls.clear();
        const QString file = dir_.filePath(QStringLiteral("disk.txt"));
        OVEdDoc* doc = openWith(QStringLiteral("disk.txt"), FILE_BYTES("first\n"));
        ASSERT_NE(doc, nullptr);
        typeAtLineEnd(doc->view(), 1, QStringLiteral("+"));
        ASSERT_TRUE(putFile(file, c.onDisk));
        ASSERT_TRUE(shiftModificationTime(file, c.shift == 0 ? 2 : c.shift));
        // No: nothing written, the text still modified.
        answer(PromptAnswer::No);
        EXPECT_TRUE(doc->onCommand(orv::gui::kIdEditorSave));
        ASSERT_EQ(messages().size(), 1);
        EXPECT_EQ(messages()[0], QStringLiteral("message|Orvaline|The file \"disk.txt\" has been changed by another "
                                                "program since it was opened or saved. Overwrite it?"));
        EXPECT_EQ(figure_test::readFile(file), c.onDisk);
        EXPECT_TRUE(doc->isModified());
        // Yes: written.
        answer(PromptAnswer::Yes);
        EXPECT_TRUE(doc->doFileSave());
        EXPECT_EQ(figure_test::readFile(file), QByteArray("first+\n"));
        EXPECT_FALSE(doc->isModified());
        // Its own save is no change: the next one asks nothing.
        prompter_.calls.clear();
        typeAtLineEnd(doc->view(), 1, QStringLiteral("+"));
        EXPECT_TRUE(doc->doFileSave());
        EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
        delete doc->frame();
    }
}

TEST_F(EditorFiles, SaveOfAnUnchangedOrRemovedFileAsksNothing) {
    const QString file = dir_.filePath(QStringLiteral("same.txt"));
    OVEdDoc* doc = openWith(QStringLiteral("same.txt"), FILE_BYTES("a\n"));
    ASSERT_NE(doc, nullptr);
    typeAtLineEnd(doc->view(), 1, QStringLiteral("b"));
    EXPECT_TRUE(doc->doFileSave());
    typeAtLineEnd(doc->view(), 1, QStringLiteral("c"));
    // Removed meanwhile: nothing to lose, the file is written anew.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_TRUE(doc->doFileSave());
    EXPECT_EQ(figure_test::readFile(file), QByteArray("abc\n"));
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

TEST_F(EditorFiles, ActivatingTheWindowOffersToReloadAChangedFile) {
    const QString file = dir_.filePath(QStringLiteral("reload.txt"));
    OVEdDoc* doc = openWith(QStringLiteral("reload.txt"), FILE_BYTES("old text\n"));
    ASSERT_NE(doc, nullptr);
    doc->setLinkedDocument(5);
    OVEdDoc* other = OVEdDoc::create();
    ASSERT_NE(other, nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(area_->activeSubWindow(), other->frame());
    prompter_.calls.clear();

    // Unchanged: activating asks nothing.
    area_->setActiveSubWindow(doc->frame());
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();

    // Changed while the other window was active: No keeps the text and
    // asks no more about this state of the file.
    area_->setActiveSubWindow(other->frame());
    ASSERT_TRUE(putFile(file, FILE_BYTES("new text from elsewhere\n")));
    ASSERT_TRUE(shiftModificationTime(file, 2));
    answer(PromptAnswer::No);
    area_->setActiveSubWindow(doc->frame());
    QCoreApplication::processEvents();
    ASSERT_EQ(messages().size(), 1);
    EXPECT_EQ(messages()[0],
              QStringLiteral("message|Orvaline|The file \"reload.txt\" has been changed by another program. Reload it?"));
    EXPECT_EQ(doc->view()->textBytes(), QByteArray("old text\n"));
    area_->setActiveSubWindow(other->frame());
    area_->setActiveSubWindow(doc->frame());
    QCoreApplication::processEvents();
    EXPECT_EQ(messages().size(), 1);

    // Changed again, with edits in the editor: the question says they go;
    // the application becoming active asks too. Yes reloads.
    typeAtLineEnd(doc->view(), 1, QStringLiteral(" edited"));
    ASSERT_TRUE(putFile(file, FILE_BYTES("third \xff version\n")));
    ASSERT_TRUE(shiftModificationTime(file, 4));
    answer(PromptAnswer::Yes);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    ASSERT_EQ(messages().size(), 3) << messages().join('\n').toStdString();
    EXPECT_EQ(messages()[1], QStringLiteral("message|Orvaline|The file \"reload.txt\" has been changed by another "
                                            "program. Reload it and lose your changes?"));
    EXPECT_TRUE(messages()[2].contains(QStringLiteral("holds bytes that are not UTF-8")));
    EXPECT_EQ(doc->view()->textBytes(), FILE_BYTES("third \xff version\n"));
    EXPECT_FALSE(doc->isModified());
    EXPECT_EQ(doc->linkedDocument(), 5);
    EXPECT_EQ(doc->pathName(), file);
    // Reloaded: the next save asks nothing.
    prompter_.calls.clear();
    typeAtLineEnd(doc->view(), 1, QStringLiteral("!"));
    EXPECT_TRUE(doc->doFileSave());
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
    EXPECT_EQ(figure_test::readFile(file), FILE_BYTES("third \xff version!\n"));

    // A window that is not the active one is not asked about when the
    // application becomes active.
    area_->setActiveSubWindow(other->frame());
    QCoreApplication::processEvents();
    ASSERT_TRUE(putFile(file, FILE_BYTES("fourth\n")));
    ASSERT_TRUE(shiftModificationTime(file, 6));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_TRUE(messages().isEmpty()) << messages().join('\n').toStdString();
}

}  // namespace
