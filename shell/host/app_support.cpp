/*
 * Builds folder lists and search paths as plain text; only applicationDirectory and
 * setLibrarySearchPath reach outside their arguments. Lists from standardLibraryFolders and
 * startupSearchList separate folders with CR LF, the form librarySearchPathText cuts into ';'
 * elements.
 */
#include "shell/host/app_support.h"

#include <cmath>
#include <cstdio>

#include "builtins/io/search_path.h"
#include "shell/host/host.h"

namespace orv {

std::string applicationDirectoryOf(std::string_view folder) {
    // Trailing separators go first so that "/opt/app/x64/" is still seen to end in "x64"; the size
    // test keeps a lone "/" intact.
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
        folder.remove_suffix(1);
    }
    const size_t slash = folder.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? folder : folder.substr(slash + 1);
    if ((last == "x86" || last == "x64") && slash != std::string_view::npos) {
        // "/x64" has the root as its parent.
        return std::string(slash == 0 ? folder.substr(0, 1) : folder.substr(0, slash));
    }
    return std::string(folder);
}

std::string applicationDirectory() {
    char folder[4096];
    executableFolder(folder, sizeof folder);
    if (folder[0] == '\0') return std::string();
    return applicationDirectoryOf(folder);
}

std::string librarySearchPathText(std::string_view folders) {
    std::string path;
    if (folders.empty()) return path;
    size_t at = 0;
    while (true) {
        const size_t cr = folders.find('\r', at);
        const std::string_view line =
            folders.substr(at, cr == std::string_view::npos ? std::string_view::npos : cr - at);
        // The 1 counts the ';': after 1000 bytes a 21-byte line just fits, a 22-byte one ends the
        // list.
        if (int64_t(path.size() + 1 + line.size()) > kLibrarySearchPathBytes) break;
        path += ';';
        path += line;
        if (cr == std::string_view::npos) break;
        // After a final CR LF, at equals the size, which substr accepts as an empty line: "a", CR
        // LF gives ";a;".
        at = cr + 1;
        if (at < folders.size() && folders[at] == '\n') ++at;
        // A CR (LF) at the very end leaves one more, empty line.
    }
    return path;
}

int setLibrarySearchPath(std::string_view folders) {
    const std::string path = librarySearchPathText(folders);
    return zem::setSearchPath(path.c_str(), int64_t(path.size()));
}

std::string standardLibraryFolders(std::string_view directory) {
    std::string folders(directory);
    folders += "/OV_files\r\n";
    folders += directory;
    folders += "/Lib";
    return folders;
}

std::string startupSearchList(bool standardPath, std::string_view userPath,
                              std::string_view standardFolders) {
    if (!standardPath) return std::string(userPath);
    // Joining an empty user list would begin the text with CR LF and put an empty element first in
    // the path.
    if (userPath.empty()) return std::string(standardFolders);
    std::string list(userPath);
    list += "\r\n";
    list += standardFolders;
    return list;
}

std::string progressText(bool running, double fraction) {
    if (!running) return std::string();
    const double percent = fraction * 100;
    // The negated comparisons also catch NaN, and the upper bound keeps the cast to int defined.
    // Nothing caps the value at 100: 1.5 shows "150 %".
    if (!(fraction >= 0) || !(percent < 2147483648.0)) return "Running";
    char text[32];
    std::snprintf(text, sizeof text, "%d %%", int(std::trunc(percent)));
    return text;
}

}  // namespace orv
