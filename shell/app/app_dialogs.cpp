/*
 * Builds the application's small dialogs and turns what is typed or ticked in them into values.
 * They change no settings themselves: the caller passes the start values to the constructor, runs
 * the dialog and reads the accessors after acceptance. The dialogs with number fields override
 * accept, check the fields one after the other and take the numbers over when all have passed. The
 * text and check box dialogs read their widgets directly, so they must be asked while they still
 * exist.
 */
#include "shell/app/app_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "shell/platform/prompter.h"

namespace orv::gui {

// Both limits are included, and blanks around the number are ignored. Empty text, "12a" and "1.5"
// are refused, and *value then stays as it was. A null value pointer just checks the text.
bool parseIntegerField(const QString& text, int32_t min, int32_t max, int32_t* value) {
    bool ok = false;
    // Parsed in 64 bits so that 3000000000 is seen as out of range instead of wrapping around in
    // the 32-bit result.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    if (!ok || v < min || v > max) return false;
    if (value != nullptr) *value = int32_t(v);
    return true;
}

namespace {

// The object name lets a field be found with findChild, independently of its label. The form takes
// over the field, so nobody has to delete it.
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
    // With the whole text selected, the next key replaces the refused value.
    edit->setFocus();
    edit->selectAll();
    return false;
}

// OK and Cancel at the foot of a dialog.
void addOkCancel(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // accept is virtual, so in a dialog that overrides it the OK button runs the checks first,
    // although QDialog's method is named here.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Orvaline Help"));
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral(
        "Type commands in the command window; help NAME shows the help of a function.\n"
        "Open an OV file with File > Open and Run to see its figures; drag them with the mouse.\n"
        "The example shows a triangle whose corners can be dragged."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    // A button with the action role neither accepts nor rejects the dialog, so it needs a
    // connection of its own to end it with a different result.
    QPushButton* example = buttons->addButton(QStringLiteral("&Example"), QDialogButtonBox::ActionRole);
    example->setObjectName(QStringLiteral("example"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(example, &QPushButton::clicked, this, &HelpDialog::chooseExample);
    layout->addWidget(buttons);
}

NPathDialog::NPathDialog(bool standardPath, const QString& pathText, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Path"));
    auto* layout = new QVBoxLayout(this);
    standardBox_ = new QCheckBox(QStringLiteral("Also OV_files and Lib in Orvaline's directory"));
    standardBox_->setChecked(standardPath);
    layout->addWidget(standardBox_);
    layout->addWidget(new QLabel(QStringLiteral(
        "One directory per line, absolute or relative to Orvaline's directory:")));
    pathEdit_ = new QPlainTextEdit(pathText);
    layout->addWidget(pathEdit_);
    addOkCancel(this, layout);
}

bool NPathDialog::standardPath() const { return standardBox_->isChecked(); }
// Lines come back separated by LF; the caller restores the CR LF form of the settings.
QString NPathDialog::pathText() const { return pathEdit_->toPlainText(); }

StartupCmdDialog::StartupCmdDialog(const QString& commands, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Startup Commands"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Commands executed at startup:")));
    edit_ = new QPlainTextEdit(commands);
    layout->addWidget(edit_);
    addOkCancel(this, layout);
}

QString StartupCmdDialog::commandsText() const { return edit_->toPlainText(); }

// The members start with the given numbers, so until OK succeeds they still hold what the caller
// passed in.
MemDialog::MemDialog(int32_t minimumMB, int32_t maximumMB, QWidget* parent)
    : QDialog(parent), minimum_(minimumMB), maximum_(maximumMB) {
    setWindowTitle(QStringLiteral("Memory settings"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    minimumEdit_ = addIntegerField(form, QStringLiteral("M&inimum (MBytes):"), "minimum", minimumMB);
    maximumEdit_ = addIntegerField(form, QStringLiteral("M&aximum (MBytes):"), "maximum", maximumMB);
    layout->addLayout(form);
    addOkCancel(this, layout);
}

// Stops at the first refused field, so one press of OK brings up at most one message. With 64 and
// 4000 the second field is refused and neither member changes. The upper limit also protects the
// caller's conversion to bytes: 2047 << 20 is 2146435072, while 2048 megabytes would be one more
// than a signed 32-bit number can hold.
void MemDialog::accept() {
    int32_t lo = 0, hi = 0;
    if (!checkField(this, minimumEdit_, 8, 2047, &lo)) return;
    if (!checkField(this, maximumEdit_, 8, 2047, &hi)) return;
    minimum_ = lo;
    maximum_ = hi;
    QDialog::accept();
}

AdvancedDialog::AdvancedDialog(const bool values[kBoxCount], QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Advanced Settings"));
    // The captions follow the order of the Box enum; a new option needs its caption at the same
    // index.
    static const char* const kTexts[kBoxCount] = {
        "Ignore \"assert\"",
        "ZEM code optimization",
        "Ignore \"private\" attribute of functions",
        "Rate limit to mouse drag and move handlers",
        "OV file possible error warnings",
        "Default sandbox mode for OV files",
        "Ask before closing",
    };
    auto* layout = new QVBoxLayout(this);
    auto* zem = new QGroupBox(QStringLiteral("ZEM"));
    auto* zemLayout = new QVBoxLayout(zem);
    auto* ov = new QGroupBox(QStringLiteral("OV files"));
    auto* ovLayout = new QVBoxLayout(ov);
    // The position in the enum also decides the group: boxes before kLimitMouseRate go under ZEM,
    // that one and the later ones under OV files. Inserting a value in the enum can therefore move
    // a box to the other group.
    for (int i = 0; i < kBoxCount; ++i) {
        boxes_[i] = new QCheckBox(QString::fromUtf8(kTexts[i]));
        boxes_[i]->setChecked(values[i]);
        (i < kLimitMouseRate ? zemLayout : ovLayout)->addWidget(boxes_[i]);
    }
    layout->addWidget(zem);
    layout->addWidget(ov);
    addOkCancel(this, layout);
}

// Reads the box as it stands, so after Cancel it would still give the ticks that were dropped;
// callers test the dialog's result first.
bool AdvancedDialog::value(Box b) const { return boxes_[b]->isChecked(); }

EPSDialog::EPSDialog(int32_t width, int32_t height, int32_t fontSize, QWidget* parent)
    : QDialog(parent), width_(width), height_(height), fontSize_(fontSize) {
    setWindowTitle(QStringLiteral("Graphics export options"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    widthEdit_ = addIntegerField(form, QStringLiteral("&Width (pt):"), "width", width);
    heightEdit_ = addIntegerField(form, QStringLiteral("&Height (pt):"), "height", height);
    fontSizeEdit_ = addIntegerField(form, QStringLiteral("&Font size (pt):"), "fontSize", fontSize);
    layout->addLayout(form);
    addOkCancel(this, layout);
}

// Works as in MemDialog: a width of 0 is reported and the other two fields are not looked at. The
// three members change together, before the base class closes the dialog, so they are already
// valid when it reports acceptance.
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
