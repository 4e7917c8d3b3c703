#pragma once
// Window-free helpers of the graphical program's host: the application's
// folder, the library search path built from the user's folder list, and
// the text of the progress pane. Both programs may use them; nothing here
// knows a window.

#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// The application's folder for a given executable folder (no trailing
// separator): the folder itself, or its parent when its last component is
// exactly "x86" or "x64" (case-sensitive).
std::string applicationDirectoryOf(std::string_view executableFolder);
// The same for the running executable (executableFolder); empty when unknown.
std::string applicationDirectory();

// The engine's search path for a list of folders: the text is cut into
// lines at each CR (an LF right after it skipped; a lone LF belongs to the
// line) and every line, even an empty one, is appended after a ';'. The
// result holds at most kLibrarySearchPathBytes bytes: a line that does not
// fit whole is left out, and so is every line after it, so that a cut line
// never names another folder. An empty text gives an empty path.
constexpr int64_t kLibrarySearchPathBytes = 1022;  // the engine adds a last ";"
std::string librarySearchPathText(std::string_view folders);
// Replaces the engine's library search path with librarySearchPathText of
// the list. Answers 0 or the engine's error code.
int setLibrarySearchPath(std::string_view folders);

// The standard folders beside the application: "<dir>/OV_files", CR LF,
// "<dir>/Lib".
std::string standardLibraryFolders(std::string_view applicationDirectory);
// The search list of the start-up: the user's list and the standard
// folders (when standardPath is set and the list is not empty), the
// standard folders alone (set, empty list) or the user's list alone.
std::string startupSearchList(bool standardPath, std::string_view userPath,
                              std::string_view standardFolders);

// The progress pane's text: empty when not running, "Running" for a
// negative fraction, else the fraction in percent truncated toward zero and
// " %" ("50 %" for 0.5, "99 %" for 0.999). A fraction that is no number or
// beyond 100 times the int range shows "Running" as well.
std::string progressText(bool running, double fraction);

}  // namespace orv
