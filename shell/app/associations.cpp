#include "shell/app/associations.h"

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
    state->enabled = !current;
    state->check = current ? 1 : 0;
}

void registerFromCommandLine() { handleOVFiles(); }

void unregisterFromCommandLine() { unregisterAssociations(runningAssociationPlaces(), runningExecutablePath()); }

}  // namespace orv::gui
