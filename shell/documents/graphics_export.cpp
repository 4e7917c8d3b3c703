/*
 * Asks for a file and a page size, then writes the document's figure as EPS or PDF.
 * onExportGraphics runs the save dialog and the size dialog, stores the confirmed sizes and calls
 * exportGraphics, which needs neither dialog. Cancelling either one leaves the settings and the
 * file untouched. Once an export was tried, the host's context is refreshed and the views are
 * updated, whether or not the file was written.
 */
#include "shell/documents/graphics_export.h"

#include <QFile>
#include <QFileInfo>

#include "ov/instance.h"
#include "platform/settings_store.h"
#include "shell/app/app_dialogs.h"
#include "shell/documents/ov_document.h"
#include "shell/export_command.h"
#include "shell/host/host.h"
#include "shell/platform/prompter.h"

namespace orv::gui {

namespace {

struct ExportSizes {
    int32_t width = 400;
    int32_t height = 300;
    int32_t fontSize = 9;
};

ExportSizes readExportSizes() {
    ExportSizes s;
    const OVDocServices& services = ovDocServices();
    // Without a settings store the built-in values stand: 400, 300 and font size 9.
    if (services.settings == nullptr) return s;
    s.width = services.settings->readInt(services.settingsKey, "EPSWidth", s.width);
    s.height = services.settings->readInt(services.settingsKey, "EPSHeight", s.height);
    s.fontSize = services.settings->readInt(services.settingsKey, "EPSFontSize", s.fontSize);
    return s;
}

void writeExportSizes(const ExportSizes& s) {
    const OVDocServices& services = ovDocServices();
    if (services.settings == nullptr) return;
    services.settings->setInt(services.settingsKey, "EPSWidth", s.width);
    services.settings->setInt(services.settingsKey, "EPSHeight", s.height);
    services.settings->setInt(services.settingsKey, "EPSFontSize", s.fontSize);
}

void cannotWrite() {
    prompter().message(ovDocServices().dialogParent, QString(), QStringLiteral("Cannot write EPS file"),
                       MessageButtons::Ok, MessageIcon::Warning);
}

}  // namespace

bool exportGraphics(OVDoc* doc, const QString& path, bool pdf, int32_t width, int32_t height,
                    int32_t fontSize) {
    Host* host = ovDocServices().host;
    // A missing document or memory block is reported with the same message as a failed write.
    if (doc == nullptr || host == nullptr || host->memory == nullptr) {
        cannotWrite();
        return false;
    }
    ExportArguments arguments;
    arguments.file = QFile::encodeName(path).toStdString();
    arguments.eps = !pdf;
    arguments.width = width;
    arguments.height = height;
    arguments.fontSize = fontSize;
    int redrawError = 0;
    const bool written =
        exportToFile(&host->memory, doc->instanceId(), arguments, host->memory->lineEnd, &redrawError);
    // The export gets the address of the memory pointer, so the context and the instance are both
    // looked up again from the current block.
    host->ctx = engineOf(host->memory);
    // The window is laid out for itself again at its next paint, which
    // measures the margins through the screen device.
    if (OVInstance* r = findInstance(host->memory, doc->instanceId())) r->flags |= kInstRepaint;
    doc->updateViews();
    if (!written) cannotWrite();
    return written;
}

void onExportGraphics(OVDoc* doc) {
    if (doc == nullptr) return;
    QWidget* parent = ovDocServices().dialogParent;
    QString path;
    if (!prompter().saveFile(parent, QStringLiteral("Export Graphics As"), QString(),
                             QStringLiteral("EPS file (*.eps);;PDF file (*.pdf)"), &path) ||
        path.isEmpty())
        return;
    // A name without an extension got the chosen filter's in the dialog;
    // "eps" stays the default where none could be given.
    if (!hasFileExtension(path)) path += QStringLiteral(".eps");
    ExportSizes sizes = readExportSizes();
    EPSDialog dialog(sizes.width, sizes.height, sizes.fontSize, parent);
    if (prompter().runDialog(&dialog) != QDialog::Accepted) return;
    sizes.width = dialog.width();
    sizes.height = dialog.height();
    sizes.fontSize = dialog.fontSize();
    // Stored before the export, so the confirmed sizes are preset next time even if writing fails.
    writeExportSizes(sizes);
    // The name decides the format, not the filter picked in the dialog: a name that is not an EPS
    // file name, such as plot.txt, gives a PDF.
    const bool pdf = !isEPSFileName(QFile::encodeName(path).toStdString());
    exportGraphics(doc, path, pdf, sizes.width, sizes.height, sizes.fontSize);
}

}  // namespace orv::gui
