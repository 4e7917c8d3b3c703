#include "shell/platform/print_support.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTextDocument>

#include "shell/platform/prompter.h"

namespace orv::gui {

bool printWithDialog(QWidget* parent, const PrintFunction& print, bool onePage) {
    QPrinter printer(QPrinter::HighResolution);
    if (onePage) printer.setFromTo(1, 1);
    if (!prompter().choosePrinter(parent, &printer)) return false;
    if (print) print(&printer);
    return true;
}

void showPrintPreview(QWidget* parent, const PrintFunction& print, bool onePage) {
    QPrinter printer(QPrinter::HighResolution);
    if (onePage) printer.setFromTo(1, 1);
    QPrintPreviewDialog dialog(&printer, parent);
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&print](QPrinter* target) {
        if (print) print(target);
    });
    prompter().runDialog(&dialog);
}

void printTextDocument(QTextDocument* document, QPrinter* printer) {
    if (document == nullptr || printer == nullptr) return;
    printer->setPageMargins(QMarginsF(1, 1, 1, 1), QPageLayout::Inch);
    document->print(printer);
}

}  // namespace orv::gui
