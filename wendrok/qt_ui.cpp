/*
 * Shows messages and questions as Qt message boxes, each built for one call and run modally, so
 * the caller waits until the user has answered.
 */
#include <QMessageBox>
#include <QString>

#include "wendrok/ui.h"

namespace wendrok {

namespace {

QMessageBox::Icon qtIcon(Icon icon) {
  switch (icon) {
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Warning: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
    case Icon::Question: return QMessageBox::Question;
  }
  // Reached only by a value outside the enumeration.
  return QMessageBox::NoIcon;
}

}  // namespace

void QtUi::show(const std::string& caption, const std::string& text, Icon icon) {
  QMessageBox box(qtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  QMessageBox::Ok);
  // Without this Qt guesses the format, and a key name that looks like markup could be rendered
  // instead of shown literally.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

Answer QtUi::ask(const std::string& caption, const std::string& text) {
  QMessageBox box(QMessageBox::Question, QString::fromStdString(caption),
                  QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  box.setTextFormat(Qt::PlainText);
  // Enter chooses Yes, while Escape or closing the window counts as Cancel.
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::Cancel);
  switch (box.exec()) {
    case QMessageBox::Yes: return Answer::Yes;
    case QMessageBox::No: return Answer::No;
    default: return Answer::Cancel;
  }
}

}  // namespace wendrok
