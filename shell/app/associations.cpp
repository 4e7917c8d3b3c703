/*
 * Ties the association functions to the running process and turns their answer into menu state.
 * The overloads without places work out the executable's path and the folders anew on each call
 * and hand them to the overloads that take both. The program icon is drawn from the same SVG text
 * that registration installs.
 */
#include "shell/app/associations.h"

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "shell/frames/command_target.h"

namespace orv::gui {

AssociationPlaces runningAssociationPlaces() {
    return associationPlacesFromEnvironment(executableBaseName(runningExecutablePath()));
}

void checkAssociationsAtStartup() { checkAssociationsAtStartup(runningAssociationPlaces(), runningExecutablePath()); }

void checkAssociationsAtStartup(const AssociationPlaces& places, const std::string& exe) {
    registerAssociationsAtStartup(places, exe);
}

void handleOVFiles() { handleOVFiles(runningAssociationPlaces(), runningExecutablePath()); }

void handleOVFiles(const AssociationPlaces& places, const std::string& exe) {
    (void)registerAllAssociations(places, exe);
}

void updateHandleOVFiles(CommandState* state) {
    updateHandleOVFiles(runningAssociationPlaces(), runningExecutablePath(), state);
}

void updateHandleOVFiles(const AssociationPlaces& places, const std::string& exe, CommandState* state) {
    if (state == nullptr) return;
    const bool current = associationsCurrent(places, exe);
    // The two fields move together: current entries give a ticked item that cannot be chosen,
    // since there is nothing left to write.
    state->enabled = !current;
    state->check = current ? 1 : 0;
}

QIcon programIcon() {
    const std::string svg = iconText(ovFileType());
    QSvgRenderer renderer(QByteArray(svg.data(), qsizetype(svg.size())));
    QIcon icon;
    // An SVG that does not load gives an icon without pixmaps.
    if (!renderer.isValid()) return icon;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels, which would show around the page.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

void registerFromCommandLine() { handleOVFiles(); }

void unregisterFromCommandLine() { unregisterAssociations(runningAssociationPlaces(), runningExecutablePath()); }

}  // namespace orv::gui
