#pragma once
// File associations on the desktop, without a window: the files that tell
// the desktop to open and print OV files (.ov) and OV data files (.ovd)
// with this program, and where the program is.
//
//   $XDG_DATA_HOME/mime/packages/<base>.xml     the two types, their
//       descriptions and globs (then update-mime-database, when installed)
//   $XDG_DATA_HOME/applications/<base>.desktop  open (Exec) and print (the
//       action Print) with the quoted executable path (then
//       update-desktop-database, when installed)
//   $XDG_CONFIG_HOME/mimeapps.list              the default application of
//       each type in [Default Applications]; every other line is kept
//   $XDG_DATA_HOME/icons/hicolor/scalable/mimetypes/<icon>.svg  the icons
//   $HOME/.local/bin/<base>                     a symbolic link to the
//       executable; a regular file there is never replaced
//
// A file type is written in that order and the first failure ends it. The
// link is an entry of its own. Nothing here touches the registry store.
// <base> is the executable's base name.

#include <string>
#include <string_view>
#include <vector>

namespace orv::gui {

struct FileTypeInfo {
    const char* progId;
    const char* description;
    const char* extension;  // with its dot
    const char* mimeType;
    const char* iconName;   // the icon's name in the icon theme
};
// The OV file type and the OV data file type, in the order registered.
const FileTypeInfo& ovFileType();
const FileTypeInfo& ovDataFileType();

// Runs a desktop database tool (argv[0] looked up on PATH) with its input
// and output on /dev/null and waits for it; a missing tool does nothing.
void runDesktopTool(const std::vector<std::string>& argv);

// Where the entries live.
struct AssociationPlaces {
    std::string home;
    std::string dataHome;
    std::string configHome;
    std::string baseName;
    // Runs update-mime-database and update-desktop-database after their
    // files are written; null runs nothing.
    void (*runTool)(const std::vector<std::string>& argv) = runDesktopTool;
};
// From $HOME, $XDG_DATA_HOME ($HOME/.local/share when it is not an
// absolute path) and $XDG_CONFIG_HOME ($HOME/.config likewise).
AssociationPlaces associationPlacesFromEnvironment(std::string_view baseName);

std::string mimePackagePath(const AssociationPlaces& places);
std::string desktopEntryPath(const AssociationPlaces& places);
std::string mimeAppsListPath(const AssociationPlaces& places);
std::string iconPath(const AssociationPlaces& places, const FileTypeInfo& type);
std::string commandLinkPath(const AssociationPlaces& places);

// The running executable as /proc/self/exe names it (empty when unknown),
// and its resolved form (the path itself when it cannot be resolved).
std::string runningExecutablePath();
std::string longExecutablePath(const std::string& exe);
// The last component of a path.
std::string executableBaseName(std::string_view exe);

// The texts written.
std::string mimePackageText();
// The executable as one quoted argument of an Exec line: inside double
// quotes, '"', '`', '$' and '\' get a backslash, then every backslash is
// doubled (the string escape of the entry file) and '%' doubled (a field
// code); newline, tab and CR become \n, \t and \r.
std::string desktopExecProgram(std::string_view exe);
std::string desktopEntryText(std::string_view exe);
// "<mime type>=<base>.desktop"
std::string mimeAppsDefaultLine(const FileTypeInfo& type, std::string_view baseName);
// The list with the type's default line in [Default Applications]: the
// first line of the type there is replaced and later ones of the type
// dropped, or the line added at the end of the group, or the group added
// at the end of the text. Every other line stays as it was.
std::string mimeAppsWithDefault(std::string_view list, const FileTypeInfo& type, std::string_view baseName);
// The value of the type's first line in [Default Applications]; false when
// there is none.
bool mimeAppsDefault(std::string_view list, const FileTypeInfo& type, std::string* value);
// The list without the type's lines in [Default Applications] whose value
// is exactly "<base>.desktop" (or that followed by ';').
std::string mimeAppsWithoutDefault(std::string_view list, const FileTypeInfo& type, std::string_view baseName);
// An SVG icon of the type (a page with a band of the type's colour).
std::string iconText(const FileTypeInfo& type);

// Writes the type's entries in order; false at the first failure.
bool registerFileType(const AssociationPlaces& places, const FileTypeInfo& type, const std::string& exe);
// True when any one of the type's entries exists: the MIME package, the
// desktop entry, a default line of the type, the type's icon.
bool fileTypeRegistered(const AssociationPlaces& places, const FileTypeInfo& type);
// True when the OV file type's entries are exactly what registerFileType
// would write for exe (byte for byte; for mimeapps.list its default line).
bool fileTypeIsCurrent(const AssociationPlaces& places, const std::string& exe);

// The link to the executable: created or replaced when it is a link (or
// missing); false when something else stands there or it cannot be made.
bool registerAppPath(const AssociationPlaces& places, const std::string& exe);
// Something exists at the link's place.
bool appPathRegistered(const AssociationPlaces& places);
// The link leads to exactly exe.
bool appPathIsCurrent(const AssociationPlaces& places, const std::string& exe);

// At start-up: each type that was not registered before is registered,
// then the link when nothing stands at its place.
void registerAssociationsAtStartup(const AssociationPlaces& places, const std::string& exe);
// Handle OV Files: both types and the link, whatever exists. True when
// everything was written.
bool registerAllAssociations(const AssociationPlaces& places, const std::string& exe);
// Current for exe or for its long form, the types and the link alike.
bool associationsCurrent(const AssociationPlaces& places, const std::string& exe);
// Removes what names this executable (exe or its long form): the link when
// it leads there; when the desktop entry's Exec names it, the desktop
// entry, the default lines naming it, the MIME package and the icons.
void unregisterAssociations(const AssociationPlaces& places, const std::string& exe);

}  // namespace orv::gui
