/*
 * Prints through a caller's paint function, either on a printer picked in a dialog or into a
 * preview. Both ways build a high-resolution printer and go through the current prompter, so a
 * scripted prompter can stand in for the user. The text command at the end wraps a document in
 * such a paint function and picks one of the two ways by command id.
 */
#include "shell/platform/print_support.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>

#include "shell/frames/command_target.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

bool printWithDialog(QWidget* parent, const PrintFunction& print, bool onePage) {
    QPrinter printer(QPrinter::HighResolution);
    // Set before the dialog sees the printer, so the dialog starts with this range.
    if (onePage) printer.setFromTo(1, 1);
    if (!prompter().choosePrinter(parent, &printer)) return false;
    if (print) print(&printer);
    return true;
}

void showPrintPreview(QWidget* parent, const PrintFunction& print, bool onePage) {
    QPrinter printer(QPrinter::HighResolution);
    if (onePage) printer.setFromTo(1, 1);
    QPrintPreviewDialog dialog(&printer, parent);
    // The signal comes each time the preview needs its pages again, such as after a page setup
    // change, so print must be repeatable. Capturing it by reference holds because the dialog ends
    // with this call.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&print](QPrinter* target) {
        if (print) print(target);
    });
    prompter().runDialog(&dialog);
}

void printTextDocument(QTextDocument* document, QPrinter* printer) {
    if (document == nullptr || printer == nullptr) return;
    // Set at print time, so these margins replace those chosen in the dialog.
    printer->setPageMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Inch);
    document->print(printer);
}

bool textPrintCommand(QWidget* window, QTextDocument* document, int id, CommandState* state) {
    constexpr int kPrint = 57607;
    constexpr int kPrintPreview = 57609;
    if (id != kPrint && id != kPrintPreview) return false;
    // A state query only reports whether there is a document; it prints nothing and still claims
    // the id.
    if (state != nullptr) {
        state->enabled = document != nullptr;
        return true;
    }
    const PrintFunction print = [document](QPrinter* printer) { printTextDocument(document, printer); };
    if (id == kPrint) {
        printWithDialog(window, print);
    } else {
        showPrintPreview(window, print);
    }
    return true;
}

}  // namespace orv::gui
