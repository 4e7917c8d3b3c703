#include "shell/app/app_dialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "shell/platform/prompter.h"

namespace orv::gui {

bool parseIntegerField(const QString& text, int32_t min, int32_t max, int32_t* value) {
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max) return false;
    if (value != nullptr) *value = int32_t(v);
    return true;
}

namespace {

QLineEdit* addIntegerField(QFormLayout* form, const QString& label, const char* name, int32_t value) {
    auto* edit = new QLineEdit(QString::number(value));
    edit->setObjectName(QString::fromLatin1(name));
    form->addRow(label, edit);
    return edit;
}

// Reads one field; a refused value is reported and the field selected.
bool checkField(QDialog* dialog, QLineEdit* edit, int32_t min, int32_t max, int32_t* value) {
    if (parseIntegerField(edit->text(), min, max, value)) return true;
    prompter().message(dialog, dialog->windowTitle(),
                       QStringLiteral("Please enter an integer between %1 and %2.").arg(min).arg(max),
                       MessageButtons::Ok, MessageIcon::Warning);
    edit->setFocus();
    edit->selectAll();
    return false;
}

}  // namespace

EPSDialog::EPSDialog(int32_t width, int32_t height, int32_t fontSize, QWidget* parent)
    : QDialog(parent), width_(width), height_(height), fontSize_(fontSize) {
    setWindowTitle(QStringLiteral("Graphics export options"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    widthEdit_ = addIntegerField(form, QStringLiteral("&Width (pt):"), "width", width);
    heightEdit_ = addIntegerField(form, QStringLiteral("&Height (pt):"), "height", height);
    fontSizeEdit_ = addIntegerField(form, QStringLiteral("&Font size (pt):"), "fontSize", fontSize);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &EPSDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void EPSDialog::accept() {
    int32_t w = 0, h = 0, f = 0;
    if (!checkField(this, widthEdit_, 1, 18000, &w)) return;
    if (!checkField(this, heightEdit_, 1, 18000, &h)) return;
    if (!checkField(this, fontSizeEdit_, 1, 1000, &f)) return;
    width_ = w;
    height_ = h;
    fontSize_ = f;
    QDialog::accept();
}

}  // namespace orv::gui
