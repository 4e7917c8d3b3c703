#pragma once
// File associations of the running program (the files themselves:
// shell/app/associations_desktop.h): the check at start-up, the command
// Handle OV Files with its menu state, and the work of -Register and
// -Unregister.

#include <QIcon>
#include <QString>

#include <string>

#include "shell/app/associations_desktop.h"

namespace orv::gui {

struct CommandState;

// Edit > Preferences > "&Handle OV Files".
constexpr int kHandleOVFilesCommand = 10103;
inline const QString& handleOVFilesText() {
    static const QString text = QStringLiteral("&Handle OV Files");
    return text;
}

// The places of the running executable's entries (its base name, the
// environment's folders) and its path.
AssociationPlaces runningAssociationPlaces();

// At start-up: the types not registered yet and a missing link.
void checkAssociationsAtStartup();
void checkAssociationsAtStartup(const AssociationPlaces& places, const std::string& exe);

// Handle OV Files: writes every entry again. Nothing is reported.
void handleOVFiles();
void handleOVFiles(const AssociationPlaces& places, const std::string& exe);
// Its item: checked and disabled while every entry names the executable
// (as reported or resolved), else enabled and unchecked.
void updateHandleOVFiles(CommandState* state);
void updateHandleOVFiles(const AssociationPlaces& places, const std::string& exe, CommandState* state);

// The program's icon, the one its desktop entry names (the OV file's page
// with a curve), drawn at the sizes window frames and task bars use. Every
// window of the program shows it.
QIcon programIcon();

// -Register: the work of Handle OV Files. -Unregister: removes the entries
// that name this executable.
void registerFromCommandLine();
void unregisterFromCommandLine();

}  // namespace orv::gui
