// The editor's dialogs: Go To (160) and Find / Replace.

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/app/app_dialogs.h"
#include "shell/documents/text_editor.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

namespace {

// Both limits go to the parser and into the refusal message, so the range checked and the range
// shown stay the same when one is changed.
constexpr int32_t kFirstLine = 1;
constexpr int32_t kLastLine = 1000000;

}  // namespace

// line_ starts as the line passed in and changes only in accept(), so after Cancel line() still
// gives the starting value; a caller has to look at the dialog's result to tell the two apart.
GoToDialog::GoToDialog(int line, QWidget* parent) : QDialog(parent), line_(line) {
    setWindowTitle(QStringLiteral("Go To"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    // Made without a parent: the dialog takes ownership once the form joins its layout below.
    lineEdit_ = new QLineEdit(QString::number(line));
    lineEdit_->setObjectName(QStringLiteral("line"));
    lineEdit_->selectAll();
    form->addRow(QStringLiteral("&Line number:"), lineEdit_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &GoToDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

// Overrides the dialog's accept so that OK closes it only with a number the parser took; refused
// text leaves line_ untouched.
void GoToDialog::accept() {
    int32_t value = 0;
    if (!parseIntegerField(lineEdit_->text(), kFirstLine, kLastLine, &value)) {
        // Refused: the dialog stays open with the field selected.
        prompter().message(this, windowTitle(),
                           QStringLiteral("Please enter an integer between %1 and %2.").arg(kFirstLine).arg(kLastLine),
                           MessageButtons::Ok, MessageIcon::Warning);
        lineEdit_->setFocus();
        lineEdit_->selectAll();
        return;
    }
    // Stored before the base call, which ends the dialog and emits accepted(), so whoever reacts
    // to that already reads the new line.
    line_ = value;
    QDialog::accept();
}

// One class serves both forms: without withReplace the replace field and its two buttons stay
// null, with it up_ stays null, and the methods below test for this. The view is not owned and is
// kept as a plain pointer, so it must outlive the dialog's use of it.
FindReplaceDialog::FindReplaceDialog(OVEdView* view, bool withReplace, const FindOptions& initial, QWidget* parent)
    : QDialog(parent), view_(view) {
    setWindowTitle(withReplace ? QStringLiteral("Replace") : QStringLiteral("Find"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout();
    auto* form = new QFormLayout();
    findEdit_ = new QLineEdit(initial.text);
    findEdit_->setObjectName(QStringLiteral("findWhat"));
    // The selection, when it lies on one line, is what is looked for.
    if (view != nullptr && view->hasSelectedText() && !view->selectedText().contains(QLatin1Char('\n'))) {
        // Takes precedence over initial.text, which stays when nothing is selected or the
        // selection spans lines, as the field holds a single line.
        findEdit_->setText(view->selectedText());
    }
    findEdit_->selectAll();
    form->addRow(QStringLiteral("Fi&nd what:"), findEdit_);
    if (withReplace) {
        replaceEdit_ = new QLineEdit();
        replaceEdit_->setObjectName(QStringLiteral("replaceWith"));
        form->addRow(QStringLiteral("Re&place with:"), replaceEdit_);
    }
    left->addLayout(form);
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"));
    matchCase_->setChecked(initial.matchCase);
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word only"));
    wholeWord_->setChecked(initial.wholeWord);
    left->addWidget(wholeWord_);
    left->addWidget(matchCase_);
    if (!withReplace) {
        up_ = new QCheckBox(QStringLiteral("Search &up"));
        // The box shows the opposite of forward; options() turns it back.
        up_->setChecked(!initial.forward);
        left->addWidget(up_);
    }
    left->addStretch();
    layout->addLayout(left);

    auto* right = new QVBoxLayout();
    findNext_ = new QPushButton(QStringLiteral("&Find Next"));
    // Enter in a text field therefore searches, in the Replace form too, and never replaces by
    // accident.
    findNext_->setDefault(true);
    connect(findNext_, &QPushButton::clicked, this, &FindReplaceDialog::doFindNext);
    right->addWidget(findNext_);
    if (withReplace) {
        replace_ = new QPushButton(QStringLiteral("&Replace"));
        connect(replace_, &QPushButton::clicked, this, &FindReplaceDialog::doReplace);
        right->addWidget(replace_);
        replaceAll_ = new QPushButton(QStringLiteral("Replace &All"));
        connect(replaceAll_, &QPushButton::clicked, this, &FindReplaceDialog::doReplaceAll);
        right->addWidget(replaceAll_);
    }
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    right->addWidget(cancel);
    right->addStretch();
    layout->addLayout(right);
}

// Read afresh at each button press, so changes made while the dialog stays open count from the
// next press.
FindOptions FindReplaceDialog::options() const {
    FindOptions options;
    options.text = findEdit_->text();
    options.matchCase = matchCase_->isChecked();
    options.wholeWord = wholeWord_->isChecked();
    // The Replace form has no direction box and so searches forward, even when initial.forward was
    // false.
    options.forward = up_ == nullptr || !up_->isChecked();
    return options;
}

void FindReplaceDialog::notFound() { QApplication::beep(); }

// A null view counts as nothing found and beeps, whereas the two replace methods return silently.
void FindReplaceDialog::doFindNext() {
    lastReplaced_ = 0;
    lastFound_ = view_ != nullptr && view_->findText(options());
    if (!lastFound_) notFound();
}

void FindReplaceDialog::doReplace() {
    // The count belongs to Replace All, so it reads 0 after a single replacement as well.
    lastReplaced_ = 0;
    if (view_ == nullptr || replaceEdit_ == nullptr) return;
    lastFound_ = view_->replaceCurrent(options(), replaceEdit_->text());
    if (!lastFound_) notFound();
}

void FindReplaceDialog::doReplaceAll() {
    if (view_ == nullptr || replaceEdit_ == nullptr) return;
    lastReplaced_ = view_->replaceAll(options(), replaceEdit_->text());
    // Success is derived from the count: 3 replacements give true, 0 gives false and the beep.
    lastFound_ = lastReplaced_ > 0;
    if (!lastFound_) notFound();
}

}  // namespace orv::gui
