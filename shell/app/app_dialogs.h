#pragma once
// The application's small dialogs. Integer fields are checked when OK is
// pressed: a value that is not an integer in its range shows "Please enter
// an integer between MIN and MAX." and the dialog stays open with that
// field selected.

#include <QDialog>

#include <cstdint>

class QLineEdit;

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

}  // namespace orv::gui
