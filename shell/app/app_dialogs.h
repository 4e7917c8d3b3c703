#pragma once
// The application's small dialogs. Integer fields are checked when OK is
// pressed: a value that is not an integer in its range shows "Please enter
// an integer between MIN and MAX." and the dialog stays open with that
// field selected.

#include <QDialog>

#include <cstdint>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace orv::gui {

// The integer in text when it lies in [min, max] (blanks around it
// allowed); false otherwise.
bool parseIntegerField(const QString& text, int32_t min, int32_t max, int32_t* value);

// Dialog 111, "Graphics export options": width and height 1 to 18000,
// font size 1 to 1000, all in points.
class EPSDialog : public QDialog {
    Q_OBJECT
public:
    EPSDialog(int32_t width, int32_t height, int32_t fontSize, QWidget* parent = nullptr);
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t fontSize() const { return fontSize_; }
    // The fields (objects "width", "height", "fontSize").
    QLineEdit* widthEdit() const { return widthEdit_; }
    QLineEdit* heightEdit() const { return heightEdit_; }
    QLineEdit* fontSizeEdit() const { return fontSizeEdit_; }
    // OK: every field checked in order; the first refused one keeps the
    // dialog open.
    void accept() override;

private:
    QLineEdit* widthEdit_;
    QLineEdit* heightEdit_;
    QLineEdit* fontSizeEdit_;
    int32_t width_;
    int32_t height_;
    int32_t fontSize_;
};

// Dialog 104, "Orvaline Help": a short help text, OK, and "&Example",
// which ends the dialog with kHelpExampleResult.
constexpr int kHelpExampleResult = 132;
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    explicit HelpDialog(QWidget* parent = nullptr);
    void chooseExample() { done(kHelpExampleResult); }
};

// Dialog 200, "Path": the standard folders' box and the user's folders, one
// per line.
class NPathDialog : public QDialog {
    Q_OBJECT
public:
    NPathDialog(bool standardPath, const QString& pathText, QWidget* parent = nullptr);
    bool standardPath() const;
    QString pathText() const;
    QCheckBox* standardBox() const { return standardBox_; }
    QPlainTextEdit* pathEdit() const { return pathEdit_; }

private:
    QCheckBox* standardBox_;
    QPlainTextEdit* pathEdit_;
};

// Dialog 145, "Startup Commands".
class StartupCmdDialog : public QDialog {
    Q_OBJECT
public:
    StartupCmdDialog(const QString& commands, QWidget* parent = nullptr);
    QString commandsText() const;
    QPlainTextEdit* commandsEdit() const { return edit_; }

private:
    QPlainTextEdit* edit_;
};

// Dialog 142, "Memory settings": minimum and maximum in megabytes, each
// from 8 to 2047.
class MemDialog : public QDialog {
    Q_OBJECT
public:
    MemDialog(int32_t minimumMB, int32_t maximumMB, QWidget* parent = nullptr);
    int32_t minimumMB() const { return minimum_; }
    int32_t maximumMB() const { return maximum_; }
    QLineEdit* minimumEdit() const { return minimumEdit_; }
    QLineEdit* maximumEdit() const { return maximumEdit_; }
    void accept() override;

private:
    QLineEdit* minimumEdit_;
    QLineEdit* maximumEdit_;
    int32_t minimum_;
    int32_t maximum_;
};

// Dialog 170, "Advanced Settings": seven boxes in this order.
class AdvancedDialog : public QDialog {
    Q_OBJECT
public:
    enum Box {
        kDiscardAssert,
        kCodeOptimization,
        kIgnorePrivate,
        kLimitMouseRate,
        kPossibleErrorWarnings,
        kDefaultSandbox,
        kAskBeforeClosing,
        kBoxCount
    };
    explicit AdvancedDialog(const bool values[kBoxCount], QWidget* parent = nullptr);
    bool value(Box box) const;
    QCheckBox* box(Box box) const { return boxes_[box]; }

private:
    QCheckBox* boxes_[kBoxCount];
};

}  // namespace orv::gui
