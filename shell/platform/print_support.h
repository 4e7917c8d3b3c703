#pragma once
// Printing of the windows: Print... asks for the printer through the
// prompter, Print Preview shows Qt's preview dialog through the prompter,
// and texts print with margins of one inch.

#include <functional>

class QPrinter;
class QTextDocument;
class QWidget;

namespace orv::gui {

struct CommandState;

using PrintFunction = std::function<void(QPrinter* printer)>;

// The print dialog, then print on the chosen printer (one page when
// onePage); true when it printed.
bool printWithDialog(QWidget* parent, const PrintFunction& print, bool onePage = false);
// The preview dialog, which calls print for its pages.
void showPrintPreview(QWidget* parent, const PrintFunction& print, bool onePage = false);
// A text on the printer with margins of one inch.
void printTextDocument(QTextDocument* document, QPrinter* printer);

// Print... (57607) and Print Preview (57609) of a window showing a text:
// with a state, the state (enabled), else the command run; false for any
// other id.
bool textPrintCommand(QWidget* window, QTextDocument* document, int id, CommandState* state);

}  // namespace orv::gui
