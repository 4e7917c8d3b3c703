/*
 * Registers the program's two file types with a freedesktop.org desktop through files in the
 * user's own folders: a MIME package, a desktop entry, default lines in mimeapps.list, icons and a
 * link to the executable. The package, entry and icon texts come from functions that only build
 * strings, and the same text is used to write a file and to test whether it is current. The list
 * also holds other programs' lines, so it is edited line by line. AssociationPlaces carries the
 * folders, the base name and the function that runs the database tools.
 */
#include "shell/app/associations_desktop.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/replace_file.h"

// POSIX leaves this declaration to the program. runDesktopTool passes it on so that a tool sees
// the same environment.
extern char** environ;

namespace orv::gui {

namespace {

// The icon name is the MIME type with its slash turned into a dash, the name under which desktops
// look up a type's icon.
constexpr FileTypeInfo kOVFileType = {"Orvaline.OVFile", "Orvaline OV File", ".ov", "application/x-orvaline",
                                      "application-x-orvaline"};
constexpr FileTypeInfo kOVDataFileType = {"Orvaline.OVDFile", "Orvaline OVD File", ".ovd",
                                          "application/x-orvaline-data", "application-x-orvaline-data"};

constexpr char kDefaultGroup[] = "[Default Applications]";

// "/a/b" gives "/a" and "/a" gives "/". A name without a slash gives an empty string, which
// makeFolders takes as nothing to create, so its recursion ends.
std::string parentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates the folder and its missing parents; false when one cannot be
// made or something other than a folder stands in the way.
bool makeFolders(const std::string& folder) {
    if (folder.empty()) return true;
    struct stat st {};
    if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    // Only a missing folder can be created; a refused access or a plain file in the middle of the
    // path ends the attempt.
    if (errno != ENOENT) return false;
    if (!makeFolders(parentOf(folder))) return false;
    if (mkdir(folder.c_str(), 0755) == 0) return true;
    // Another process may have created the folder between stat and mkdir, so EEXIST counts as
    // success when a folder is what now stands there.
    return errno == EEXIST && stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeWhole(const std::string& path, const std::string& text) {
    if (!makeFolders(parentOf(path))) return false;
    return platform::replaceFileContents(path, text.data(), int64_t(text.size())) == 0;
}

// The whole file; false when it is missing or cannot be read (errno set:
// ENOENT when it is missing). Start-up reads these: only a regular file is
// read, and the open never waits for a pipe's writer.
bool readWhole(const std::string& path, std::string* text) {
    text->clear();
    // Success puts the caller's errno back, so a value set while reading does not leak out; after
    // a failure errno tells the cause.
    const int before = errno;
    switch (::platform::readRegularFile(path, 0, text)) {
        case ::platform::WholeFileStatus::Ok:
            errno = before;
            return true;
        case ::platform::WholeFileStatus::Missing:
            errno = ENOENT;
            return false;
        case ::platform::WholeFileStatus::NotRegular:
            errno = EISDIR;
            return false;
        default:
            // A failed read must not look like a missing file: registerFileType starts from an
            // empty list on ENOENT and would then write over the user's mimeapps.list. A leftover
            // 0 or ENOENT therefore becomes EIO.
            if (errno == 0 || errno == ENOENT) errno = EIO;
            return false;
    }
}

// The comparison is byte for byte, and a file that cannot be read counts as one that differs.
bool fileHolds(const std::string& path, const std::string& expected) {
    std::string text;
    return readWhole(path, &text) && text == expected;
}

// lstat looks at the link itself, so a link whose target is gone still exists here.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// The lead byte gives the number n of following bytes and the first bits of the code point. C0, C1
// and everything from F5 up are refused at once, as they could only start overlong forms or values
// above U+10FFFF.
bool validUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the last following byte and has to lie inside the text: a lone C3
        // at the end of a one-byte string has i + n = 1 and is refused.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // E0 80 80 decodes to 0 and is refused as overlong; ED A0 80 decodes to 0xD800, a
        // surrogate. Two-byte forms need no test of their own, because a lead of C2 or more
        // already gives at least 0x80.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

// ---- key files (mimeapps.list, desktop entries) ----

std::vector<std::string> splitLines(std::string_view text) {
    // An LF at the very end starts no further line: "a\n\nb\n" gives "a", "" and "b". A CR before
    // the LF stays in the line, so untouched lines keep it when they are joined again.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The result is a view into the caller's text and lives no longer than that. The CR is cut at the
// end only, which lets lines of a CR LF file match.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// MIME types are compared without regard to case; folding A to Z by hand keeps the locale out of
// it.
bool sameAsciiFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The closing bracket is not required, so a damaged header still ends the group before it.
bool isGroupLine(std::string_view line) {
    const std::string_view t = trimmed(line);
    return !t.empty() && t.front() == '[';
}

// The key of a "key=value" line (trimmed); false for other lines.
bool lineKeyValue(std::string_view line, std::string_view* key, std::string_view* value) {
    const std::string_view t = trimmed(line);
    if (t.empty() || t.front() == '#' || t.front() == '[') return false;
    // The first '=' divides the line, so a value may contain more of them: "a=b=c" gives "a" and
    // "b=c". Both views point into the line and must be copied if they are to outlive it.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    *key = trimmed(t.substr(0, eq));
    *value = trimmed(t.substr(eq + 1));
    return true;
}

// Each line gets an LF, so a text that ended without one comes back one byte longer.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

// A value naming several entries, such as "x.desktop;y.desktop", does not match, so
// mimeAppsWithoutDefault leaves the user's longer choice in place.
bool namesOurEntry(std::string_view value, std::string_view baseName) {
    const std::string entry = std::string(baseName) + ".desktop";
    return value == entry || value == entry + ";";
}

// The value of Exec in [Desktop Entry]; false when there is none.
bool desktopEntryExec(std::string_view text, std::string* exec) {
    // The group has to be tracked because the Print action has an Exec line too, with other
    // arguments.
    bool inEntry = false;
    for (const std::string& line : splitLines(text)) {
        if (isGroupLine(line)) {
            inEntry = trimmed(line) == "[Desktop Entry]";
            continue;
        }
        std::string_view key, value;
        if (inEntry && lineKeyValue(line, &key, &value) && key == "Exec") {
            *exec = std::string(value);
            return true;
        }
    }
    return false;
}

void runTool(const AssociationPlaces& places, const char* tool, const std::string& folder) {
    // Without a tool function the files are still written or removed; just the databases are not
    // refreshed.
    if (places.runTool != nullptr) places.runTool({tool, folder});
}

}  // namespace

const FileTypeInfo& ovFileType() { return kOVFileType; }
const FileTypeInfo& ovDataFileType() { return kOVDataFileType; }

void runDesktopTool(const std::vector<std::string>& argv) {
    if (argv.empty()) return;
    std::vector<char*> args;
    // The pointers borrow the strings of argv, which outlives the call to posix_spawnp. The
    // const_cast is there for the parameter type, and the list must end with a null pointer.
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return;
    // The tool reads nothing from the program's terminal and its messages do not appear there.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // The tool is looked up in PATH. One that is not installed is no error for the caller: the
    // function returns without a report.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0 || pid <= 0) return;
    int status = 0;
    // Waiting reaps the child, so no zombie stays behind, and lets the tool finish before the next
    // file is written. A signal that interrupts the wait starts it again; the exit status is not
    // used.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

AssociationPlaces associationPlacesFromEnvironment(std::string_view baseName) {
    AssociationPlaces places;
    const char* home = std::getenv("HOME");
    places.home = home != nullptr ? home : "";
    const char* data = std::getenv("XDG_DATA_HOME");
    // The XDG base directory rules want absolute paths, so an empty or relative value such as
    // "data" is ignored in favour of the folder under HOME.
    places.dataHome = data != nullptr && data[0] == '/' ? std::string(data) : places.home + "/.local/share";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    places.configHome = config != nullptr && config[0] == '/' ? std::string(config) : places.home + "/.config";
    places.baseName = std::string(baseName);
    return places;
}

std::string mimePackagePath(const AssociationPlaces& p) { return p.dataHome + "/mime/packages/" + p.baseName + ".xml"; }
std::string desktopEntryPath(const AssociationPlaces& p) {
    return p.dataHome + "/applications/" + p.baseName + ".desktop";
}
std::string mimeAppsListPath(const AssociationPlaces& p) { return p.configHome + "/mimeapps.list"; }
std::string iconPath(const AssociationPlaces& p, const FileTypeInfo& type) {
    return p.dataHome + "/icons/hicolor/scalable/mimetypes/" + type.iconName + ".svg";
}
std::string commandLinkPath(const AssociationPlaces& p) { return p.home + "/.local/bin/" + p.baseName; }

std::string runningExecutablePath() {
    std::vector<char> buffer(PATH_MAX + 1);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        // The empty string stands for an unknown path; the registering, testing and removing
        // functions all do nothing with it or answer false.
        if (n < 0) return std::string();
        // readlink cuts a long target without an error and adds no terminating zero. A completely
        // filled buffer may thus hold a cut path, so it is doubled and read again, up to four
        // attempts in all.
        if (size_t(n) < buffer.size()) return std::string(buffer.data(), size_t(n));
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

std::string longExecutablePath(const std::string& exe) {
    if (exe.empty()) return exe;
    // With a null second argument realpath allocates the result, which has to be freed here. When
    // it fails, for instance because the file is gone, the path is returned as it came.
    char* resolved = realpath(exe.c_str(), nullptr);
    if (resolved == nullptr) return exe;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::string executableBaseName(std::string_view exe) {
    const size_t slash = exe.find_last_of('/');
    return std::string(slash == std::string_view::npos ? exe : exe.substr(slash + 1));
}

// Both types are in one package, so registering either of them writes the same text and does not
// drop the other.
std::string mimePackageText() {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n";
    for (const FileTypeInfo* type : {&kOVFileType, &kOVDataFileType}) {
        text += "  <mime-type type=\"";
        text += type->mimeType;
        text += "\">\n    <comment>";
        text += type->description;
        text += "</comment>\n    <icon name=\"";
        text += type->iconName;
        text += "\"/>\n    <glob pattern=\"*";
        text += type->extension;
        text += "\"/>\n  </mime-type>\n";
    }
    text += "</mime-info>\n";
    return text;
}

// Two layers of escaping, in the order opposite to how a desktop undoes them. The path /a$b is
// first quoted as "/a\$b", then its backslash is doubled, giving "/a\\$b" in the file; a backslash
// in the path itself ends up as four. Swapping the passes would leave the backslashes added by the
// quoting undoubled.
std::string desktopExecProgram(std::string_view exe) {
    // The quoting of the command line first ...
    std::string quoted = "\"";
    for (char c : exe) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    // ... then the escapes of a string value and of field codes.
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '%': out += "%%"; break;
            default: out += c;
        }
    }
    return out;
}

std::string desktopEntryText(std::string_view exe) {
    const std::string program = desktopExecProgram(exe);
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Orvaline\n"
        "GenericName=Numerical Computation\n"
        "Comment=Open, run and print OV files\n";
    // The field code stays outside the quotes, where the desktop replaces it with the file's path.
    // unregisterAssociations compares against this same ending, so the two must change together.
    text += "Exec=" + program + " %f\n";
    text +=
        "Icon=application-x-orvaline\n"
        "Terminal=false\n"
        "Categories=Science;Math;\n"
        "MimeType=";
    text += kOVFileType.mimeType;
    text += ';';
    text += kOVDataFileType.mimeType;
    text +=
        ";\n"
        "Actions=Print;\n"
        "\n"
        "[Desktop Action Print]\n"
        "Name=Print\n";
    text += "Exec=" + program + " -p %f\n";
    return text;
}

std::string mimeAppsDefaultLine(const FileTypeInfo& type, std::string_view baseName) {
    return std::string(type.mimeType) + "=" + std::string(baseName) + ".desktop";
}

// Copies the list with the type's default set to our entry. The first line of the type found in a
// default group is replaced where it stands; if there is none, a line is added to the first such
// group, or to a new group at the end. The remaining lines keep their text and order, and a second
// run changes nothing.
std::string mimeAppsWithDefault(std::string_view list, const FileTypeInfo& type, std::string_view baseName) {
    const std::string ours = mimeAppsDefaultLine(type, baseName);
    std::vector<std::string> lines = splitLines(list);
    std::vector<std::string> out;
    out.reserve(lines.size() + 3);
    bool inDefaults = false;
    bool placed = false;
    std::ptrdiff_t insertAt = -1;  // after this index of `out`: the end of the first group
    bool firstGroupDone = false;
    for (std::string& line : lines) {
        if (isGroupLine(line)) {
            // Leaving the first default group freezes insertAt, so a second group of the same name
            // cannot move the insertion point.
            if (inDefaults) firstGroupDone = true;
            inDefaults = trimmed(line) == kDefaultGroup;
            out.push_back(std::move(line));
            // The header itself is the first candidate, so in an empty group the new line lands
            // directly below it.
            if (inDefaults && !firstGroupDone) insertAt = std::ptrdiff_t(out.size()) - 1;
            continue;
        }
        std::string_view key, value;
        if (inDefaults && lineKeyValue(line, &key, &value) && sameAsciiFolded(key, type.mimeType)) {
            if (!placed) {
                out.push_back(ours);
                placed = true;
            }
            continue;  // a later line of the type would hide or contradict ours
        }
        // This has to be worked out before the line is moved away.
        const bool blank = trimmed(line).empty();
        out.push_back(std::move(line));
        // Blank lines do not advance the point, which keeps the gap before the next group. With
        // the header at 0, an entry at 1 and a blank at 2, insertAt is 1 and the new line becomes
        // index 2.
        if (inDefaults && !firstGroupDone && !blank) insertAt = std::ptrdiff_t(out.size()) - 1;
    }
    if (!placed) {
        if (insertAt >= 0) {
            out.insert(out.begin() + insertAt + 1, ours);
        } else {
            // The new group is set off by one blank line, unless the list is empty or already ends
            // with one.
            if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
            out.emplace_back(kDefaultGroup);
            out.push_back(ours);
        }
    }
    return joinLines(out);
}

// The first matching line decides, and the value is left alone when there is none.
bool mimeAppsDefault(std::string_view list, const FileTypeInfo& type, std::string* value) {
    bool inDefaults = false;
    for (const std::string& line : splitLines(list)) {
        if (isGroupLine(line)) {
            inDefaults = trimmed(line) == kDefaultGroup;
            continue;
        }
        std::string_view key, v;
        if (inDefaults && lineKeyValue(line, &key, &v) && sameAsciiFolded(key, type.mimeType)) {
            *value = std::string(v);
            return true;
        }
    }
    return false;
}

// Just the lines that point to our entry go; a default the user has since given to another program
// stays, and so does the group's header.
std::string mimeAppsWithoutDefault(std::string_view list, const FileTypeInfo& type, std::string_view baseName) {
    std::vector<std::string> out;
    bool inDefaults = false;
    for (std::string& line : splitLines(list)) {
        if (isGroupLine(line)) {
            inDefaults = trimmed(line) == kDefaultGroup;
        } else {
            std::string_view key, value;
            if (inDefaults && lineKeyValue(line, &key, &value) && sameAsciiFolded(key, type.mimeType) &&
                namesOurEntry(value, baseName)) {
                continue;
            }
        }
        out.push_back(std::move(line));
    }
    return joinLines(out);
}

std::string iconText(const FileTypeInfo& type) {
    // The type is recognised by its address, not its content: a copy of the data type's record
    // would get the other icon. Callers have to pass the objects behind ovFileType and
    // ovDataFileType.
    const bool data = &type == &kOVDataFileType;
    const char* colour = data ? "#3c8d4f" : "#2f6db5";
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">\n"
        "  <path d=\"M12 4h28l12 12v44H12z\" fill=\"#ffffff\" stroke=\"#4a4a4a\" stroke-width=\"2\"/>\n"
        "  <path d=\"M40 4v12h12\" fill=\"#e4e4e4\" stroke=\"#4a4a4a\" stroke-width=\"2\"/>\n";
    text += std::string("  <rect x=\"13\" y=\"40\" width=\"38\" height=\"14\" fill=\"") + colour + "\"/>\n";
    if (data) {
        text += std::string("  <g fill=\"") + colour + "\">\n" +
                "    <rect x=\"18\" y=\"24\" width=\"6\" height=\"12\"/>\n"
                "    <rect x=\"28\" y=\"16\" width=\"6\" height=\"20\"/>\n"
                "    <rect x=\"38\" y=\"28\" width=\"6\" height=\"8\"/>\n"
                "  </g>\n";
    } else {
        text += std::string("  <polyline points=\"17,32 24,22 31,28 38,14 47,20\" fill=\"none\" stroke=\"") + colour +
                "\" stroke-width=\"3\" stroke-linejoin=\"round\"/>\n";
    }
    text += "</svg>\n";
    return text;
}

// The steps stop at the first failure and leave the files written so far. The package and the
// entry cover both types; the default line and the icon belong to the given one.
bool registerFileType(const AssociationPlaces& places, const FileTypeInfo& type, const std::string& exe) {
    if (exe.empty() || places.baseName.empty() || places.home.empty()) return false;
    // The type, its description, extension and content type.
    if (!writeWhole(mimePackagePath(places), mimePackageText())) return false;
    // The tool builds its database from the package files, so it has to run after the package is
    // written.
    runTool(places, "update-mime-database", places.dataHome + "/mime");
    // Open and print. An entry file is UTF-8: a path that is not cannot be
    // written into it.
    if (!validUtf8(exe)) return false;
    if (!writeWhole(desktopEntryPath(places), desktopEntryText(exe))) return false;
    runTool(places, "update-desktop-database", places.dataHome + "/applications");
    // The extension's default program.
    const std::string listPath = mimeAppsListPath(places);
    std::string list;
    // A missing list leaves the text empty and is then created; other failures stop here, before
    // the write.
    if (!readWhole(listPath, &list) && errno != ENOENT) return false;
    if (!writeWhole(listPath, mimeAppsWithDefault(list, type, places.baseName))) return false;
    // The icon.
    return writeWhole(iconPath(places, type), iconText(type));
}

// A single trace is enough, even a default that names another program, so the start-up check does
// not overrule the user's choice. As the package and the entry are shared, either of them makes
// both types count as registered.
bool fileTypeRegistered(const AssociationPlaces& places, const FileTypeInfo& type) {
    if (exists(mimePackagePath(places)) || exists(desktopEntryPath(places))) return true;
    std::string list, value;
    if (readWhole(mimeAppsListPath(places), &list) && mimeAppsDefault(list, type, &value)) return true;
    return exists(iconPath(places, type));
}

bool fileTypeIsCurrent(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty()) return false;
    const FileTypeInfo& type = kOVFileType;
    if (!fileHolds(mimePackagePath(places), mimePackageText())) return false;
    if (!fileHolds(desktopEntryPath(places), desktopEntryText(exe))) return false;
    std::string list;
    const std::string ours = mimeAppsDefaultLine(type, places.baseName);
    std::string value;
    if (!readWhole(mimeAppsListPath(places), &list) || !mimeAppsDefault(list, type, &value) ||
        std::string(type.mimeType) + "=" + value != ours) {
        return false;
    }
    return fileHolds(iconPath(places, type), iconText(type));
}

bool registerAppPath(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty() || places.baseName.empty() || places.home.empty()) return false;
    const std::string link = commandLinkPath(places);
    struct stat st {};
    // lstat does not follow the link, so one that points to a removed executable is seen as a link
    // and replaced.
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return false;  // never another file
    } else if (errno != ENOENT) {
        return false;
    }
    if (!makeFolders(parentOf(link))) return false;
    // A new link beside it, renamed over the old one.
    const std::string temporary = link + ".new-" + std::to_string(long(getpid()));
    // symlink refuses an existing name, and an earlier process with the same number may have left
    // one behind.
    unlink(temporary.c_str());
    if (symlink(exe.c_str(), temporary.c_str()) != 0) return false;
    // rename swaps the link in one step: the command name is present throughout, and a failure
    // leaves the old link as it was.
    if (rename(temporary.c_str(), link.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool appPathRegistered(const AssociationPlaces& places) { return exists(commandLinkPath(places)); }

bool appPathIsCurrent(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty()) return false;
    const std::string link = commandLinkPath(places);
    struct stat st {};
    if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    // The room beyond the path's length exposes longer targets. For an exe of 10 characters the
    // buffer has 12, so a target of 30 gives n = 12 and does not match. The target is compared as
    // text, without resolving it.
    std::vector<char> buffer(exe.size() + 2);
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    return n >= 0 && size_t(n) == exe.size() && exe.compare(0, exe.size(), buffer.data(), size_t(n)) == 0;
}

void registerAssociationsAtStartup(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty()) return;
    // Both types are tested first: they share the package and the desktop
    // entry, which the first one's registration writes.
    const bool ovMissing = !fileTypeRegistered(places, kOVFileType);
    const bool dataMissing = !fileTypeRegistered(places, kOVDataFileType);
    if (ovMissing) registerFileType(places, kOVFileType, exe);
    if (dataMissing) registerFileType(places, kOVDataFileType, exe);
    // Whatever already stands at the link's path, even a link to another executable, is left alone
    // here; registerAllAssociations replaces such a link.
    if (!appPathRegistered(places)) registerAppPath(places, exe);
}

bool registerAllAssociations(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty()) return false;
    bool all = registerFileType(places, kOVFileType, exe);
    // The call stands before "&& all" so that it runs even after the first type has failed; the
    // other order would skip it.
    all = registerFileType(places, kOVDataFileType, exe) && all;
    return registerAppPath(places, exe) && all;
}

bool associationsCurrent(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty()) return false;
    const std::string longExe = longExecutablePath(exe);
    // The path as reported and the resolved one both count, and separately for the files and the
    // link, so an entry written with one form and a link made with the other are still current.
    return (fileTypeIsCurrent(places, exe) || fileTypeIsCurrent(places, longExe)) &&
           (appPathIsCurrent(places, exe) || appPathIsCurrent(places, longExe));
}

void unregisterAssociations(const AssociationPlaces& places, const std::string& exe) {
    if (exe.empty()) return;
    const std::string longExe = longExecutablePath(exe);
    // The link is judged by its own target, so it is removed even when the entry below turns out
    // to belong to another executable.
    if (appPathIsCurrent(places, exe) || appPathIsCurrent(places, longExe)) unlink(commandLinkPath(places).c_str());

    std::string entry, exec;
    if (!readWhole(desktopEntryPath(places), &entry) || !desktopEntryExec(entry, &exec)) return;
    // The comparison uses the escaped form, as it stands in the file. An entry changed by hand
    // does not match, and the remaining files then stay.
    if (exec != desktopExecProgram(exe) + " %f" && exec != desktopExecProgram(longExe) + " %f") return;
    // The registration is this executable's: all of it goes.
    const std::string listPath = mimeAppsListPath(places);
    std::string list;
    if (readWhole(listPath, &list)) {
        std::string changed = mimeAppsWithoutDefault(list, kOVFileType, places.baseName);
        changed = mimeAppsWithoutDefault(changed, kOVDataFileType, places.baseName);
        // The list is written only if a line really went, or if joining added a missing final LF.
        if (changed != list) writeWhole(listPath, changed);
    }
    for (const FileTypeInfo* type : {&kOVFileType, &kOVDataFileType}) {
        const std::string icon = iconPath(places, *type);
        // An icon with other content was not written by this code in its present form and is kept.
        if (fileHolds(icon, iconText(*type))) unlink(icon.c_str());
    }
    // The database is rebuilt only once the entry is gone, since the tool would otherwise take it
    // in again.
    if (unlink(desktopEntryPath(places).c_str()) == 0) {
        runTool(places, "update-desktop-database", places.dataHome + "/applications");
    }
    if (fileHolds(mimePackagePath(places), mimePackageText()) && unlink(mimePackagePath(places).c_str()) == 0) {
        runTool(places, "update-mime-database", places.dataHome + "/mime");
    }
}

}  // namespace orv::gui
