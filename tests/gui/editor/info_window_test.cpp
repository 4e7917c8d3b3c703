// The information windows of an OV document: the version and help texts
// rendered, edited, confirmed and discarded, the Title command, windows
// that hide and come back, and a refused store that keeps the edit.

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

#include "ov/instance.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "shell/documents/info_window.h"
#include "shell/documents/link_opener.h"
#include "tests/gui/figures/document_fixture.h"

namespace {

using figure_test::OVDoc;
using orv::gui::CommandState;
using orv::gui::InfoView;

class InfoWindow : public figure_test::DocumentFixture {
protected:
    OVDoc* openInfoFixture() {
        OVDoc* doc = open("windows_info.ov");
        EXPECT_NE(doc, nullptr);
        return doc;
    }

    // The format inside the first occurrence of what (none: a default one).
    static QTextCharFormat infoFormatOf(const QTextEdit* view, const QString& what) {
        const QTextCursor found = view->document()->find(what);
        if (found.isNull()) return QTextCharFormat();
        QTextCursor c(view->document());
        c.setPosition(found.selectionStart() + 1);
        return c.charFormat();
    }

    static QMdiSubWindow* infoFrameOf(QWidget* view) {
        for (QWidget* w = view; w != nullptr; w = w->parentWidget()) {
            if (auto* f = qobject_cast<QMdiSubWindow*>(w)) return f;
        }
        return nullptr;
    }

    // The runtime's text of the instance.
    QString storedText(OVDoc* doc, char kind) {
        QString text;
        if (!orv::gui::fetchInstanceText(doc->instanceId(), kind, &text)) return QString();
        return text;
    }

    // Answers the next Title dialog with a text.
    void answerTitle(const QString& title) {
        prompter_.dialogReplies.push_back([title](QDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>();
            if (edit == nullptr) return int(QDialog::Rejected);
            edit->setText(title);
            dialog->accept();
            return dialog->result();
        });
    }
};

// About shows the version text and Help the help text, each rendered: the
// heading's marks are gone and it is larger than the text, the starred word
// is bold.
TEST_F(InfoWindow, AboutAndHelpShowTheirMarkupRendered) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    struct Case {
        char kind;
        const char* heading;
        const char* boldWord;
        const char* frameTitle;
    };
    const Case cases[] = {
        {'v', "Info Fixture", "one", "About OV File"},
        {'h', "Using It", "Double", "OV File Help"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        InfoView* view = c.kind == 'v' ? orv::gui::showAboutWindow(doc) : orv::gui::showHelpWindow(doc);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->kind(), c.kind);
        EXPECT_EQ(infoFrameOf(view)->windowTitle(), QString::fromUtf8(c.frameTitle));
        const QString shown = view->toPlainText();
        EXPECT_FALSE(shown.contains(QLatin1Char('='))) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("**"))) << shown.toStdString();
        EXPECT_TRUE(view->isReadOnly());
        EXPECT_FALSE(view->editingSource());
        const QTextCharFormat bold = infoFormatOf(view, QString::fromUtf8(c.boldWord));
        EXPECT_EQ(bold.fontWeight(), QFont::Bold);
        const QTextCharFormat heading = infoFormatOf(view, QString::fromUtf8(c.heading));
        EXPECT_GT(heading.fontPointSize(), 11.0);  // above the 11-point text
    }
    // The menu texts follow the title.
    EXPECT_EQ(doc->aboutMenuText(), QStringLiteral("About Info Fixture"));
    EXPECT_EQ(doc->helpMenuText(), QStringLiteral("Info Fixture Help"));
}

// Edit shows the source; Confirm stores it and shows it rendered, and a
// Help window opened later shows the stored text too.
TEST_F(InfoWindow, EditThenConfirmStoresTheText) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* view = orv::gui::showHelpWindow(doc);
    ASSERT_NE(view, nullptr);

    CommandState state;
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kCmdInfoConfirmChanges, &state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdInfoEditSource));
    EXPECT_TRUE(view->editingSource());
    EXPECT_FALSE(view->isReadOnly());
    EXPECT_EQ(view->toPlainText().trimmed(),
              QStringLiteral("= Using It\n\nPress the **Double** item to double the value."));
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kCmdInfoEditSource, &state));
    EXPECT_FALSE(state.enabled);
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kCmdInfoConfirmChanges, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kCmdInfoDiscardChanges, &state));
    EXPECT_TRUE(state.enabled);

    view->setPlainText(QStringLiteral("= Changed\n\nNow **bolder** than before."));
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdInfoConfirmChanges));
    EXPECT_FALSE(view->editingSource());
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(storedText(doc, 'h'), QStringLiteral("= Changed\n\nNow **bolder** than before."));
    EXPECT_EQ(infoFormatOf(view, QStringLiteral("bolder")).fontWeight(), QFont::Bold);
    EXPECT_FALSE(view->toPlainText().contains(QStringLiteral("**")));
    EXPECT_TRUE(messages().isEmpty()) << messages().join(QLatin1Char('\n')).toStdString();

    // The command again shows the same window with the stored text.
    EXPECT_EQ(orv::gui::showHelpWindow(doc), view);
    EXPECT_TRUE(view->toPlainText().contains(QStringLiteral("bolder")));
    // A new window of the instance shows it as well.
    InfoView* fresh = orv::gui::openHelpWindow(doc->instanceId());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(infoFormatOf(fresh, QStringLiteral("bolder")).fontWeight(), QFont::Bold);
    delete infoFrameOf(fresh);
}

// Discard brings the stored text back, rendered and read-only.
TEST_F(InfoWindow, DiscardBringsTheStoredTextBack) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* view = orv::gui::showAboutWindow(doc);
    ASSERT_NE(view, nullptr);
    const QString before = view->toPlainText();
    view->onCommand(orv::gui::kCmdInfoEditSource);
    view->setPlainText(QStringLiteral("thrown away"));
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdInfoDiscardChanges));
    EXPECT_FALSE(view->editingSource());
    EXPECT_TRUE(view->isReadOnly());
    EXPECT_EQ(view->toPlainText(), before);
    EXPECT_EQ(storedText(doc, 'v').trimmed(), QStringLiteral("= Info Fixture\n\nVersion **one** of the fixture."));
}

// Title "New" retitles the instance and its window at once; an empty title
// makes the menus show the file name.
TEST_F(InfoWindow, TitleRetitlesTheDocument) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* view = orv::gui::showAboutWindow(doc);
    ASSERT_NE(view, nullptr);
    CommandState state;
    ASSERT_TRUE(view->onUpdateCommand(orv::gui::kCmdInfoTitle, &state));
    EXPECT_TRUE(state.enabled);

    QString offered;
    prompter_.dialogReplies.push_back([&offered](QDialog* dialog) {
        offered = dialog->findChild<QLineEdit*>()->text();
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("New"));
        dialog->accept();
        return dialog->result();
    });
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdInfoTitle));
    EXPECT_TRUE(prompter_.calls.contains(QStringLiteral("dialog|Title")));
    EXPECT_EQ(offered, QStringLiteral("Info Fixture"));
    EXPECT_EQ(storedText(doc, 't'), QStringLiteral("New"));
    EXPECT_EQ(doc->titleText(), QStringLiteral("New"));
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("New"));
    EXPECT_EQ(doc->aboutMenuText(), QStringLiteral("About New"));

    answerTitle(QString());
    ASSERT_TRUE(view->onCommand(orv::gui::kCmdInfoTitle));
    EXPECT_EQ(doc->titleText(), QStringLiteral("windows_info.ov"));
    EXPECT_EQ(doc->aboutMenuText(), QStringLiteral("About windows_info.ov"));
    EXPECT_EQ(doc->helpMenuText(), QStringLiteral("windows_info.ov Help"));
    EXPECT_EQ(doc->windowTitle(), QStringLiteral("windows_info.ov"));

    // Cancel stores nothing.
    const int64_t before = prompter_.calls.size();
    prompter_.dialogReplies.push_back([](QDialog* dialog) {
        dialog->findChild<QLineEdit*>()->setText(QStringLiteral("Not kept"));
        dialog->reject();
        return dialog->result();
    });
    view->onCommand(orv::gui::kCmdInfoTitle);
    EXPECT_EQ(prompter_.calls.size(), before + 1);
    EXPECT_EQ(doc->titleText(), QStringLiteral("windows_info.ov"));
}

// The close box hides a window; the command shows the same one again, and
// the windows go with their document.
TEST_F(InfoWindow, ClosedWindowComesBackTheSame) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* about = orv::gui::showAboutWindow(doc);
    InfoView* help = orv::gui::showHelpWindow(doc);
    ASSERT_NE(about, nullptr);
    ASSERT_NE(help, nullptr);
    EXPECT_NE(about, help);
    QPointer<QMdiSubWindow> frame = infoFrameOf(help);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->close() == false || frame->isHidden());
    QCoreApplication::processEvents();
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(frame->isHidden());
    EXPECT_EQ(orv::gui::showHelpWindow(doc), help);
    EXPECT_FALSE(frame->isHidden());
    EXPECT_EQ(area_->activeSubWindow(), frame.data());
    EXPECT_EQ(orv::gui::helpWindowOf(doc), help);
    EXPECT_EQ(orv::gui::aboutWindowOf(doc), about);

    QPointer<InfoView> watched = about;
    delete doc->frame();
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(frame.isNull());
}

// A reload gives the document a new instance; its windows follow it.
TEST_F(InfoWindow, ReloadRefreshesTheWindows) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* help = orv::gui::showHelpWindow(doc);
    ASSERT_NE(help, nullptr);
    doc->reload();
    EXPECT_EQ(help->instanceId(), doc->instanceId());
    EXPECT_EQ(infoFormatOf(help, QStringLiteral("Double")).fontWeight(), QFont::Bold);
}

// A store that the runtime refuses shows its message and keeps the edited
// text in editing mode; Discard afterwards is the user's choice.
TEST_F(InfoWindow, RefusedStoreKeepsTheEdit) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* help = orv::gui::showHelpWindow(doc);
    ASSERT_NE(help, nullptr);
    help->onCommand(orv::gui::kCmdInfoEditSource);
    help->setPlainText(QStringLiteral("typed with care"));
    // The instance is gone behind the window's back.
    ASSERT_EQ(orv::closeInstance(&host_.memory, doc->instanceId()), 0);
    host_.ctx = orv::engineOf(host_.memory);
    EXPECT_FALSE(help->confirmChanges());
    ASSERT_EQ(messages().size(), 1);
    const char* expected = orv::errorMessage(host_.memory, 10043);
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(messages().front().endsWith(QString::fromUtf8(expected))) << messages().front().toStdString();
    EXPECT_TRUE(help->editingSource());
    EXPECT_FALSE(help->isReadOnly());
    EXPECT_EQ(help->toPlainText(), QStringLiteral("typed with care"));
    // A refresh meanwhile does not replace the edit either.
    help->refresh(help->instanceId());
    EXPECT_EQ(help->toPlainText(), QStringLiteral("typed with care"));
}

// A link of a rendered text opens its target; the text edit commands
// follow the mode.
TEST_F(InfoWindow, LinksOpenAndEditCommandsFollowTheMode) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* help = orv::gui::showHelpWindow(doc);
    ASSERT_NE(help, nullptr);
    help->onCommand(orv::gui::kCmdInfoEditSource);
    help->setPlainText(QStringLiteral("See [[http://example.org/info|the site]] now."));
    ASSERT_TRUE(help->confirmChanges());
    EXPECT_EQ(help->toPlainText().trimmed(), QStringLiteral("See the site now."));

    std::vector<QString> opened;
    orv::gui::setLinkOpenHook([&opened](const QString& url) { opened.push_back(url); });
    const QTextCursor found = help->document()->find(QStringLiteral("site"));
    ASSERT_FALSE(found.isNull());
    QTextCursor c(help->document());
    c.setPosition(found.selectionStart() + 1);
    const QRect r = help->cursorRect(c);
    QTest::mouseClick(help->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.left() + 2, r.center().y()));
    orv::gui::setLinkOpenHook(nullptr);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened.front(), QStringLiteral("http://example.org/info"));

    CommandState state;
    QApplication::clipboard()->setText(QStringLiteral("pasted"));
    help->selectAll();
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdEditCopy, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdEditCut, &state));
    EXPECT_FALSE(state.enabled);  // read-only
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdEditPaste, &state));
    EXPECT_FALSE(state.enabled);
    help->onCommand(orv::gui::kCmdInfoEditSource);
    help->selectAll();
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdEditCut, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdEditPaste, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(help->onCommand(orv::gui::kCmdEditPaste));
    EXPECT_EQ(help->toPlainText(), QStringLiteral("pasted"));
}

// Print and Print Preview: the rendered text on the chosen printer.
TEST_F(InfoWindow, PrintsTheRenderedText) {
    OVDoc* doc = openInfoFixture();
    ASSERT_NE(doc, nullptr);
    InfoView* help = orv::gui::showHelpWindow(doc);
    ASSERT_NE(help, nullptr);
    CommandState state;
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdFilePrint, &state));
    EXPECT_TRUE(state.enabled);
    ASSERT_TRUE(help->onUpdateCommand(orv::gui::kCmdFilePrintPreview, &state));
    EXPECT_TRUE(state.enabled);
    const QString pdf = dir_.filePath(QStringLiteral("help.pdf"));
    prompter_.printReplies.push_back({true, pdf});
    ASSERT_TRUE(help->onCommand(orv::gui::kCmdFilePrint));
    EXPECT_TRUE(figure_test::readFile(pdf).startsWith("%PDF"));
    // Cancelled: nothing printed.
    ASSERT_TRUE(help->onCommand(orv::gui::kCmdFilePrint));
    EXPECT_EQ(prompter_.calls.filter(QStringLiteral("print")).size(), 2);
}

// The popups and their items.
TEST_F(InfoWindow, MenusAndKeys) {
    EXPECT_EQ(orv::gui::infoMenuTitle('v'), QStringLiteral("&Version"));
    EXPECT_EQ(orv::gui::infoMenuTitle('h'), QStringLiteral("&Info"));
    const QList<orv::gui::WindowMenuItem> items = orv::gui::infoMenuItems();
    ASSERT_EQ(items.size(), 4);
    const int ids[] = {10230, 10231, 10232, 10233};
    const char* keys[] = {"Ctrl+Shift+E", "Ctrl+Shift+C", "Ctrl+Shift+D", "Ctrl+Shift+T"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i].id, ids[i]);
        EXPECT_EQ(items[i].shortcut, QKeySequence(QString::fromLatin1(keys[i])));
    }
    EXPECT_EQ(items[0].text, QStringLiteral("&Edit\tCtrl+Shift+E"));
    EXPECT_EQ(items[3].text, QStringLiteral("&Title...\tCtrl+Shift+T"));
}

}  // namespace
