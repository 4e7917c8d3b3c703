// Markup in rich text: headings, inline styles, raised and lowered text,
// links shown by their labels, link clicks, help links that cannot run
// code, and the checked opener of other targets.

#include <QFile>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>

#include <string>
#include <vector>

#include "command_window_fixture.h"
#include "shell/documents/link_opener.h"
#include "shell/documents/markup_display.h"

namespace gui_test {
namespace {

using MarkupDisplay = CommandWindowFixture;

// The format of the character at offset k of the first occurrence of what.
QTextCharFormat formatOf(const QTextDocument* doc, const QString& what, int k = 0) {
    const QTextCursor found = doc->find(what);
    if (found.isNull()) return QTextCharFormat();
    QTextCursor c(const_cast<QTextDocument*>(doc));
    c.setPosition(found.selectionStart() + k + 1);
    return c.charFormat();
}

// The raise of a character in twips (its offset is a share of its size).
double raiseTwips(const QTextCharFormat& f) { return f.baselineOffset() * f.fontPointSize() * 20.0 / 100.0; }

// Clicks the middle of the character at offset k of the first occurrence.
void clickOn(QTextEdit* view, const QString& what, int k = 1) {
    const QTextCursor found = view->document()->find(what);
    ASSERT_FALSE(found.isNull()) << what.toStdString();
    QTextCursor c(view->document());
    c.setPosition(found.selectionStart() + k);
    const QRect r = view->cursorRect(c);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.left() + 2, r.center().y()));
}

struct Recorder {
    std::vector<QString> opened;
    std::vector<QString> asked;
    bool answer = false;
    Recorder() {
        orv::gui::setLinkOpenHook([this](const QString& url) { opened.push_back(url); });
        orv::gui::setLinkConfirmHook([this](const QString& target) {
            asked.push_back(target);
            return answer;
        });
    }
    ~Recorder() {
        orv::gui::setLinkOpenHook(nullptr);
        orv::gui::setLinkConfirmHook(nullptr);
    }
};

TEST_F(MarkupDisplay, Fd4OutputIsFormattedInTheCommandWindow) {
    openWindow();
    Recorder recorder;
    orv::runCommand(&session_,
                    "fprintf(4, '= Title =\\n'); "
                    "fprintf(4, '**bold** x^^2^^ [[http://example.org|site]] [[help:disp|about disp]]\\n')");
    const QTextDocument* doc = view_->document();
    const int32_t c = view_->baseSizeTwips();
    ASSERT_EQ(c, 240);  // 16 pixels at 96 dpi

    const QTextCursor title = doc->find(QStringLiteral("Title"));
    ASSERT_FALSE(title.isNull()) << text().toStdString();
    EXPECT_TRUE(title.block().blockFormat().alignment() & Qt::AlignHCenter);
    const QTextCharFormat titleFormat = formatOf(doc, QStringLiteral("Title"));
    EXPECT_DOUBLE_EQ(titleFormat.fontPointSize(), (c * 16 / 10) / 20.0);  // 384 twips
    EXPECT_TRUE(titleFormat.fontFamilies().toStringList().contains(QStringLiteral("Verdana")));
    EXPECT_FALSE(text().contains(QStringLiteral("= Title")));

    const QTextCharFormat bold = formatOf(doc, QStringLiteral("bold"));
    EXPECT_EQ(bold.fontWeight(), QFont::Bold);
    EXPECT_DOUBLE_EQ(bold.fontPointSize(), c / 20.0);
    EXPECT_TRUE(bold.fontFamilies().toStringList().contains(QStringLiteral("Georgia")));
    EXPECT_NE(formatOf(doc, QStringLiteral("x2")).fontWeight(), QFont::Bold);

    EXPECT_NEAR(raiseTwips(formatOf(doc, QStringLiteral("x2"), 1)), 100.0, 1e-9);
    EXPECT_NEAR(raiseTwips(formatOf(doc, QStringLiteral("x2"), 0)), 0.0, 1e-9);

    // The links show their labels only.
    EXPECT_TRUE(text().contains(QStringLiteral("bold x2 site about disp"))) << text().toStdString();
    EXPECT_FALSE(text().contains(QStringLiteral("example.org")));
    EXPECT_FALSE(text().contains(QStringLiteral("help:")));
    EXPECT_FALSE(text().contains(QLatin1Char('|')));
    const QTextCharFormat site = formatOf(doc, QStringLiteral("site"));
    EXPECT_TRUE(site.isAnchor());
    EXPECT_EQ(site.anchorHref(), QStringLiteral("http://example.org"));
    EXPECT_EQ(formatOf(doc, QStringLiteral("about disp")).anchorHref(), QStringLiteral("help:disp"));

    // Output and prompt after markup are plain again.
    const QString before = text();
    enter(QStringLiteral("disp(1)"));
    EXPECT_FALSE(formatOf(doc, QStringLiteral("disp(1)")).isAnchor());

    // A click on "site" hands its target to the opener.
    clickOn(view_, QStringLiteral("site"));
    ASSERT_EQ(recorder.opened.size(), 1u);
    EXPECT_EQ(recorder.opened[0], QStringLiteral("http://example.org"));
    EXPECT_TRUE(recorder.asked.empty());

    // A click on "about disp" runs the help of disp and writes a prompt.
    const QString beforeHelp = text();
    clickOn(view_, QStringLiteral("about disp"));
    EXPECT_TRUE(text().size() > beforeHelp.size());
    EXPECT_TRUE(text().mid(beforeHelp.size()).contains(QStringLiteral("Display a value without its name.")))
        << text().mid(beforeHelp.size()).toStdString();
    EXPECT_TRUE(text().endsWith(QStringLiteral("> ")));
    EXPECT_EQ(recorder.opened.size(), 1u);
}

TEST_F(MarkupDisplay, HelpLinksCannotRunCode) {
    openWindow();
    view_->runLink("help:x'), disp(42), ('");
    const QString shown = text();
    EXPECT_TRUE(shown.contains(QStringLiteral("Sorry, no help about x'), disp(42), ('"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("42\n")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n> ")));
    // A backslash cannot escape the closing quote either.
    view_->runLink("help:y\\'), disp(43), ('");
    EXPECT_TRUE(text().contains(QStringLiteral("Sorry, no help about y\\'), disp(43), ('"))) << text().toStdString();
    EXPECT_FALSE(text().contains(QStringLiteral("43\n")));
    // A topic with a control character is refused: nothing runs.
    for (const char* target : {"help:disp\n", "help:a\x01", "help:x\r"}) {
        const QString before = text();
        view_->runLink(target);
        EXPECT_EQ(text(), before) << target;
    }
}

TEST_F(MarkupDisplay, OtherTargetsGoToTheCheckedOpener) {
    const QString plain = dir_.filePath(QStringLiteral("notes.txt"));
    const QString program = dir_.filePath(QStringLiteral("tool"));
    const QString entry = dir_.filePath(QStringLiteral("app.desktop"));
    for (const QString& path : {plain, program, entry}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString disguised = dir_.filePath(QStringLiteral("readme.txt"));
    ASSERT_TRUE(QFile::link(entry, disguised));
    const QString plainUrl = QUrl::fromLocalFile(plain).toString();
    const QString programUrl = QUrl::fromLocalFile(program).toString();
    struct Case {
        QString target;
        bool answer;     // the user's answer when asked
        bool asked;      // whether the user is asked
        QString opened;  // empty: nothing opened
    };
    const Case cases[] = {
        {QStringLiteral("http://example.org"), false, false, QStringLiteral("http://example.org")},
        {QStringLiteral("HTTPS://example.org/a"), false, false, QStringLiteral("https://example.org/a")},
        {QStringLiteral("mailto:someone@example.org"), false, false, QStringLiteral("mailto:someone@example.org")},
        {QStringLiteral("ftp://example.org/f"), false, true, QString()},
        {QStringLiteral("ftp://example.org/f"), true, true, QStringLiteral("ftp://example.org/f")},
        {plainUrl, false, true, QString()},
        {plainUrl, true, true, plainUrl},
        {plain, true, true, plainUrl},
        {programUrl, true, false, QString()},
        {program, true, false, QString()},
        {entry, true, false, QString()},
        {QUrl::fromLocalFile(entry).toString(), true, false, QString()},
        {disguised, true, false, QString()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target.toStdString());
        Recorder recorder;
        recorder.answer = k.answer;
        const bool opened = orv::gui::openLinkChecked(k.target.toStdString());
        EXPECT_EQ(opened, !k.opened.isEmpty());
        EXPECT_EQ(recorder.asked.size(), k.asked ? 1u : 0u);
        if (k.asked && !recorder.asked.empty()) {
            EXPECT_EQ(recorder.asked[0], k.target);
        }
        if (k.opened.isEmpty()) {
            EXPECT_TRUE(recorder.opened.empty());
        } else {
            ASSERT_EQ(recorder.opened.size(), 1u);
            EXPECT_EQ(recorder.opened[0], k.opened);
        }
    }
    // A system program is never opened unless the user agrees (and not at
    // all when it is one).
    Recorder recorder;
    recorder.answer = false;
    EXPECT_FALSE(orv::gui::openLinkChecked("file:///usr/bin/xterm"));
    EXPECT_TRUE(recorder.opened.empty());
    recorder.answer = true;
    orv::gui::openLinkChecked("file:///usr/bin/xterm");
    if (QFileInfo(QStringLiteral("/usr/bin/xterm")).isExecutable()) {
        EXPECT_TRUE(recorder.opened.empty());
    }
}

// Markup of count pieces of every inline kind, with a heading, a link and
// an indented block among them.
std::string manySpans(int count) {
    std::string markup = "= Head =\n\n: indented\n\n";
    for (int k = 0; k < count; ++k) {
        markup += "**b" + std::to_string(k) + "** //i// __u__ x^^2^^ ##m## ";
        if (k % 100 == 0) markup += "[[http://example.org/" + std::to_string(k) + "|l" + std::to_string(k) + "]] ";
    }
    markup += "\n";
    return markup;
}

TEST_F(MarkupDisplay, ManySpansChangeTheDocumentInOneEdit) {
    // The text and the formats of every span go in as one change of the
    // document, which is then laid out once (a change per span lays out the
    // paragraph it touches each time: hours for a megabyte). The rendering
    // itself is the same as span by span.
    struct Case {
        const char* name;
        int count;
        bool append;
    };
    const Case cases[] = {{"replacing", 2000, false}, {"appending", 2000, true}, {"small", 3, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QTextEdit edit;
        edit.resize(480, 360);
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
        edit.setPlainText(QStringLiteral("before"));
        QTextCursor end(edit.document());
        end.movePosition(QTextCursor::End);
        edit.setTextCursor(end);
        int changes = 0;
        QObject::connect(edit.document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
        const std::string markup = manySpans(k.count);
        ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&edit, markup.data(), int64_t(markup.size()), k.append,
                                                       "Georgia", "Verdana", 240, true));
        // A few changes (emptying the control first when replacing), never
        // one per span.
        EXPECT_LE(changes, k.append ? 1 : 3);
        const QTextDocument* doc = edit.document();
        EXPECT_EQ(doc->toPlainText().startsWith(QStringLiteral("before")), k.append);
        EXPECT_EQ(formatOf(doc, QStringLiteral("b0")).fontWeight(), QFont::Bold);
        const QString last = QStringLiteral("b%1 ").arg(k.count - 1);
        EXPECT_EQ(formatOf(doc, last).fontWeight(), QFont::Bold);
        EXPECT_NE(formatOf(doc, last, int(last.size()) - 1).fontWeight(), QFont::Bold);
        EXPECT_TRUE(formatOf(doc, QStringLiteral("i u")).fontItalic());
        EXPECT_TRUE(formatOf(doc, QStringLiteral("u x2"), 0).fontUnderline());
        EXPECT_NEAR(raiseTwips(formatOf(doc, QStringLiteral("x2"), 1)), 100.0, 1e-9);
        EXPECT_TRUE(doc->find(QStringLiteral("Head")).block().blockFormat().alignment() & Qt::AlignHCenter);
        EXPECT_GT(doc->find(QStringLiteral("indented")).block().blockFormat().leftMargin(), 0);
        EXPECT_EQ(formatOf(doc, QStringLiteral("l0")).anchorHref(), QStringLiteral("http://example.org/0"));
        EXPECT_FALSE(doc->toPlainText().contains(QLatin1Char('|')));
        EXPECT_EQ(edit.textCursor().position(), 0);
    }
}

TEST_F(MarkupDisplay, RenderingAgainGivesTheFirstRendering) {
    // A window that shows its whole text again (an output window's refresh)
    // shows what a fresh window shows: nothing of the old paragraphs'
    // formats stays, whatever the old text began with.
    const char* markups[] = {": indented first\n\nplain\n", "= Centred =\n\nplain\n",
                             "plain first\n\n: indented\n", "{{{\npre\n}}}\n"};
    for (const char* first : markups) {
        for (const char* second : markups) {
            SCOPED_TRACE(std::string(first) + " then " + second);
            QTextEdit fresh;
            ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&fresh, second, -1, false, "Georgia", "Verdana", 240,
                                                           true));
            QTextEdit again;
            ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&again, first, -1, false, "Georgia", "Verdana", 240,
                                                           true));
            ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&again, second, -1, false, "Georgia", "Verdana", 240,
                                                           true));
            EXPECT_EQ(again.toHtml(), fresh.toHtml());
        }
    }
}

TEST_F(MarkupDisplay, LongMarkupInTheCommandWindowIsOneEditAndKeepsItsEnd) {
    // Markup longer than the cap: the window keeps the last 24000
    // characters of its rendering, rendered and cut in one change.
    openWindow();
    int changes = 0;
    QObject::connect(view_->document(), &QTextDocument::contentsChange, [&](int, int, int) { ++changes; });
    const std::string markup = manySpans(3000);
    ASSERT_GT(markup.size(), 32000u);
    const QString full = [&] {
        QTextEdit edit;
        orv::gui::renderMarkupIntoRichEdit(&edit, markup.data(), int64_t(markup.size()), false, "Georgia",
                                           "Verdana", view_->baseSizeTwips(), true);
        return edit.toPlainText();
    }();
    view_->appendText(QString::fromStdString(markup), false, true, true);
    // Emptied (the text, then the paragraph format), then rendered and cut
    // in one change.
    EXPECT_LE(changes, 3);
    EXPECT_EQ(view_->textLength(), 24000);
    EXPECT_EQ(text(), full.right(24000));
    const QString last = QStringLiteral("b2999 ");
    EXPECT_EQ(formatOf(view_->document(), last).fontWeight(), QFont::Bold);
    EXPECT_EQ(view_->promptPosition(), view_->textLength());
}

TEST_F(MarkupDisplay, RendersIntoAnyTextControl) {
    QTextEdit edit;
    edit.resize(600, 400);
    // Headings of levels 2 and 3, a raise and a drop at another base size.
    const char markup[] = "== Two ==\n\n=== Three ===\n\nx^^a^^ y,,b,, ##mono## //it// __un__\n";
    ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&edit, markup, -1, false, "Georgia", "Verdana", 400, true));
    const QTextDocument* doc = edit.document();
    EXPECT_DOUBLE_EQ(formatOf(doc, QStringLiteral("Two")).fontPointSize(), (400 * 14 / 10) / 20.0);
    EXPECT_NE(formatOf(doc, QStringLiteral("Two")).fontWeight(), QFont::Bold);
    EXPECT_FALSE(doc->find(QStringLiteral("Two")).block().blockFormat().alignment() & Qt::AlignHCenter);
    EXPECT_DOUBLE_EQ(formatOf(doc, QStringLiteral("Three")).fontPointSize(), (400 * 11 / 10) / 20.0);
    EXPECT_EQ(formatOf(doc, QStringLiteral("Three")).fontWeight(), QFont::Bold);
    EXPECT_NEAR(raiseTwips(formatOf(doc, QStringLiteral("xa"), 1)), 100.0, 1e-9);
    EXPECT_NEAR(raiseTwips(formatOf(doc, QStringLiteral("yb"), 1)), -100.0, 1e-9);
    EXPECT_TRUE(formatOf(doc, QStringLiteral("mono")).fontFamilies().toStringList().contains(
        QStringLiteral("Courier New")));
    EXPECT_TRUE(formatOf(doc, QStringLiteral("it")).fontItalic());
    EXPECT_TRUE(formatOf(doc, QStringLiteral("un")).fontUnderline());
    EXPECT_EQ(edit.textCursor().position(), 0);

    // Without "|" a link keeps its text, which is its target.
    ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&edit, "[[http://a.example]]", -1, false, nullptr, nullptr,
                                                   200, true));
    EXPECT_EQ(edit.toPlainText().trimmed(), QStringLiteral("http://a.example"));
    EXPECT_EQ(formatOf(doc, QStringLiteral("http")).anchorHref(), QStringLiteral("http://a.example"));

    // Without links: the label alone, no anchor.
    ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&edit, "[[http://a.example|label]]", -1, false, nullptr,
                                                   nullptr, 200, false));
    EXPECT_EQ(edit.toPlainText().trimmed(), QStringLiteral("label"));
    EXPECT_FALSE(formatOf(doc, QStringLiteral("label")).isAnchor());

    // Append mode replaces the selection; a 4-byte character is dropped.
    edit.setPlainText(QStringLiteral("abcXYZ"));
    QTextCursor sel(edit.document());
    sel.setPosition(3);
    sel.setPosition(6, QTextCursor::KeepAnchor);
    edit.setTextCursor(sel);
    ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&edit, "d\xF0\x9F\x98\x80" "e", -1, true, nullptr, nullptr,
                                                   200, true));
    EXPECT_EQ(edit.toPlainText().trimmed(), QStringLiteral("abcde"));

    // Several links: each loses its own target.
    ASSERT_TRUE(orv::gui::renderMarkupIntoRichEdit(&edit, "[[t1|one]] and [[t2|two]] and [[t3|three]]", -1,
                                                   false, nullptr, nullptr, 200, true));
    EXPECT_EQ(edit.toPlainText().trimmed(), QStringLiteral("one and two and three"));
    EXPECT_EQ(formatOf(doc, QStringLiteral("two")).anchorHref(), QStringLiteral("t2"));
    EXPECT_EQ(formatOf(doc, QStringLiteral("three")).anchorHref(), QStringLiteral("t3"));
    EXPECT_FALSE(formatOf(doc, QStringLiteral(" and ")).isAnchor());
}

}  // namespace
}  // namespace gui_test
