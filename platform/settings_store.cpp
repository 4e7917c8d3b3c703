#include "platform/settings_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "platform/replace_file.h"

namespace orv::platform {

namespace {

using KeyPath = std::vector<std::string>;

constexpr const char* kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG", "HKEY_CURRENT_USER",
                                      "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

std::string folded(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lowerAscii(c);
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        uint32_t min = 0, code = 0;
        if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i <= size_t(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((t & 0xC0) != 0x80) return false;
            code = (code << 6) | (t & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += size_t(extra) + 1;
    }
    return true;
}

bool knownRoot(std::string_view name) {
    for (const char* root : kRootNames)
        if (sameName(root, name)) return true;
    return false;
}

// A key name inside a key line: '%' and bytes below 0x20 or equal to 0x7F
// are written as %XX.
std::string encodeName(std::string_view name) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '%' || u < 0x20 || u == 0x7F) {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string decodeName(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out += char(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// "ROOT\a\b" split into names, decoded when `encoded`; nullopt for an empty
// component or an unknown root.
std::optional<KeyPath> parsePath(std::string_view text, bool encoded) {
    KeyPath path;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\\', start);
        const std::string_view part = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (part.empty()) return std::nullopt;
        path.push_back(encoded ? decodeName(part) : std::string(part));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    if (!knownRoot(path[0])) return std::nullopt;
    return path;
}

std::string keyLine(const KeyPath& path) {
    std::string out = "[";
    for (size_t i = 0; i < path.size(); ++i) {
        if (i) out += '\\';
        out += encodeName(path[i]);
    }
    out += "]\n";
    return out;
}

// True when `prefix` names `path` or one of its ancestors.
bool isPrefix(const KeyPath& prefix, const KeyPath& path) {
    if (prefix.size() > path.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (!sameName(prefix[i], path[i])) return false;
    return true;
}

bool samePath(const KeyPath& a, const KeyPath& b) { return a.size() == b.size() && isPrefix(a, b); }

using Line = SettingsStore::Line;

std::vector<Line> splitLines(std::string_view text) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        Line line;
        line.text = std::string(text.substr(start, next - start));
        if (line.text[0] == '[') {
            // The line's last ']' closes the key.
            const size_t close = line.text.rfind(']');
            if (close != std::string::npos && close > 0) {
                line.section = true;
                line.key = parsePath(std::string_view(line.text).substr(1, close - 1), true);
            }
        }
        lines.push_back(std::move(line));
        start = next;
    }
    return lines;
}

std::string joinLines(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& line : lines) out += line.text;
    return out;
}

// A quoted text starting at `pos` (at its opening quote): the unescaped text
// and the position after the closing quote.
std::optional<std::pair<std::string, size_t>> readQuoted(std::string_view s, size_t pos) {
    if (pos >= s.size() || s[pos] != '"') return std::nullopt;
    std::string out;
    for (size_t i = pos + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '"') {
            if (!isUtf8(out)) return std::nullopt;
            return std::make_pair(std::move(out), i + 1);
        }
        if (c == '\\') {
            if (++i >= s.size()) return std::nullopt;
            switch (s[i]) {
                case '\\': out += '\\'; break;
                case '"': out += '"'; break;
                case 'n': out += '\n'; break;
                default: return std::nullopt;
            }
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

struct Value {
    std::string name;
    bool isInt = false;
    int32_t number = 0;
    std::string text;
};

// A value line (its LF left out); nullopt for a malformed one.
std::optional<Value> parseValueLine(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    auto name = readQuoted(line, 0);
    if (!name || name->second >= line.size() || line[name->second] != '=') return std::nullopt;
    Value value;
    value.name = std::move(name->first);
    const std::string_view rest = line.substr(name->second + 1);
    constexpr std::string_view kDword = "dword:";
    if (rest.substr(0, kDword.size()) == kDword) {
        const std::string_view digits = rest.substr(kDword.size());
        if (digits.size() != 8) return std::nullopt;
        uint32_t bits = 0;
        for (char c : digits) {
            const int d = hexDigit(c);
            if (d < 0) return std::nullopt;
            bits = (bits << 4) | uint32_t(d);
        }
        value.isInt = true;
        value.number = static_cast<int32_t>(bits);
        return value;
    }
    auto text = readQuoted(rest, 0);
    if (!text || text->second != rest.size()) return std::nullopt;
    value.text = std::move(text->first);
    return value;
}

std::string intLine(std::string_view name, int32_t number) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"" + escapeSettingsText(name) + "\"=dword:";
    const uint32_t bits = static_cast<uint32_t>(number);
    for (int shift = 28; shift >= 0; shift -= 4) out += digits[(bits >> shift) & 0xF];
    return out;
}

std::string stringLine(std::string_view name, std::string_view text) {
    return "\"" + escapeSettingsText(name) + "\"=\"" + escapeSettingsText(text) + "\"";
}

// The index of a key path: its names folded, each after its length, so
// that names holding any byte stay apart.
std::string pathIndexKey(const KeyPath& path) {
    std::string out;
    for (const std::string& part : path) {
        out += std::to_string(part.size());
        out += ':';
        out += folded(part);
    }
    return out;
}

bool isBlank(const Line& line) { return line.text == "\n"; }

// Inserts `added` before index `at`; the line before it gets the LF it may
// lack (only the last line of a file can).
void insertLines(std::vector<Line>& lines, size_t at, std::vector<Line> added) {
    if (at > 0 && !lines[at - 1].text.empty() && lines[at - 1].text.back() != '\n') lines[at - 1].text += '\n';
    lines.insert(lines.begin() + std::ptrdiff_t(at), std::make_move_iterator(added.begin()),
                 std::make_move_iterator(added.end()));
}

// Where a line is added at the end of the section whose key line is at
// `start`: after its last line that is not blank.
size_t sectionEnd(const std::vector<Line>& lines, size_t start) {
    size_t end = start + 1;
    while (end < lines.size() && !lines[end].section) ++end;
    while (end > start + 1 && isBlank(lines[end - 1])) --end;
    return end;
}

// Adds the key (and the ancestors that do not exist yet) with one value
// line: beside the keys of its deepest existing ancestor, else at the end.
void addKeyWithValue(std::vector<Line>& lines, const KeyPath& key, const std::string& valueLine) {
    size_t known = 0;  // names of the deepest existing ancestor
    KeyPath spelled = key;
    size_t lastSection = lines.size();
    for (size_t depth = key.size() - 1; depth >= 1 && known == 0; --depth) {
        const KeyPath ancestor(key.begin(), key.begin() + std::ptrdiff_t(depth));
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i].key || !isPrefix(ancestor, *lines[i].key)) continue;
            if (known == 0)
                for (size_t k = 0; k < depth; ++k) spelled[k] = (*lines[i].key)[k];
            known = depth;
            lastSection = i;
        }
    }
    std::vector<Line> added;
    for (size_t depth = std::max<size_t>(known + 1, 2); depth <= key.size(); ++depth) {
        Line line;
        line.key = KeyPath(spelled.begin(), spelled.begin() + std::ptrdiff_t(depth));
        line.section = true;
        line.text = keyLine(*line.key);
        added.push_back(std::move(line));
    }
    Line value;
    value.text = valueLine + "\n";
    added.push_back(std::move(value));
    const size_t at = known == 0 ? lines.size() : sectionEnd(lines, lastSection);
    insertLines(lines, at, std::move(added));
}

// Applies one set (line) or delete (no line) of `name` under `key`.
void applyChange(std::vector<Line>& lines, const KeyPath& key, std::string_view name,
                 const std::optional<std::string>& valueLine) {
    bool inKey = false;
    bool done = !valueLine.has_value();
    std::optional<size_t> firstSection;
    for (size_t i = 0; i < lines.size();) {
        Line& line = lines[i];
        if (line.section) {
            inKey = line.key && samePath(*line.key, key);
            if (inKey && !firstSection) firstSection = i;
            ++i;
            continue;
        }
        if (inKey) {
            auto value = parseValueLine(line.text);
            if (value && sameName(value->name, name)) {
                if (!done) {
                    const bool hadEnd = !line.text.empty() && line.text.back() == '\n';
                    line.text = *valueLine + (hadEnd ? "\n" : "");
                    done = true;
                    ++i;
                } else {
                    // A later line of the same value would come back once
                    // the first is gone: it goes too.
                    lines.erase(lines.begin() + std::ptrdiff_t(i));
                }
                continue;
            }
        }
        ++i;
    }
    if (done) return;
    if (firstSection) {
        Line line;
        line.text = *valueLine + "\n";
        insertLines(lines, sectionEnd(lines, *firstSection), {std::move(line)});
    } else {
        addKeyWithValue(lines, key, *valueLine);
    }
}

std::optional<std::string> homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home);
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return std::string(found->pw_dir);
    return std::nullopt;
}

// The whole file: 0 with *text set (empty for a missing file), or errno.
int readWholeFile(const std::string& path, std::string* text) {
    text->clear();
    // A pipe or a device in the store's place is refused before it is
    // opened; the open does not wait either, should one appear meanwhile.
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISREG(before.st_mode)) return S_ISDIR(before.st_mode) ? EISDIR : EINVAL;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? 0 : errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int rc = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return rc;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int rc = errno;
            ::close(fd);
            return rc;
        }
        if (n == 0) break;
        text->append(buffer, size_t(n));
    }
    ::close(fd);
    return 0;
}

// Creates the missing folders above the file at `path` (mode 0700).
int makeParentFolders(const std::string& path) {
    const size_t last = path.find_last_of('/');
    if (last == std::string::npos || last == 0) return 0;
    for (size_t pos = 1; pos <= last; ++pos) {
        if (pos != last && path[pos] != '/') continue;
        const std::string part = path.substr(0, pos);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    return 0;
}

// The writers' lock: an exclusive flock on the file beside the store named
// as the store with ".lock" appended, held from the read of a save to the
// rename, so that writers take turns and none replaces the file with a text
// read before another's rename. A writer that cannot have the lock within
// kStoreLockWait does not write (EWOULDBLOCK). When the lock file cannot be
// made at all (a folder that may not be written), the save goes on without
// it: its rename cannot succeed there either.
constexpr auto kStoreLockWait = std::chrono::seconds(30);

class StoreLock {
public:
    StoreLock() = default;
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // 0 when held (or when no lock file can be made), else errno.
    int acquire(const std::string& storePath) {
        const std::string path = settingsStoreLockPath(storePath);
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR))
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd_ < 0) return 0;
        const auto deadline = std::chrono::steady_clock::now() + kStoreLockWait;
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                // A file system without flock: nothing to take turns with.
                ::close(fd_);
                fd_ = -1;
                return 0;
            }
            if (std::chrono::steady_clock::now() >= deadline) return EWOULDBLOCK;
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(20)) pause *= 2;
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

std::string settingsStoreLockPath(const std::string& storePath) { return storePath + ".lock"; }

std::string settingsStorePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && config[0] == '/') {
        folder = config;
    } else {
        auto home = homeFolder();
        if (!home) return std::string();
        folder = *home + "/.config";
    }
    return folder + "/Halvorn/registry.txt";
}

std::string applicationSettingsKey(std::string_view programName) {
    return "HKEY_CURRENT_USER\\Software\\Halvorn\\" + std::string(programName) + "\\1.0";
}

std::string escapeSettingsText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += "\\n";
        else out += c;
    }
    return out;
}

std::optional<std::string> unescapeSettingsText(std::string_view quoted) {
    const std::string wrapped = "\"" + std::string(quoted) + "\"";
    auto text = readQuoted(wrapped, 0);
    if (!text || text->second != wrapped.size()) return std::nullopt;
    return std::move(text->first);
}

SettingsStore::SettingsStore(std::string path) : path_(path.empty() ? settingsStorePath() : std::move(path)) {}

bool SettingsStore::load() {
    if (path_.empty()) return false;
    try {
        std::string text;
        if (readWholeFile(path_, &text) != 0) return false;
        return loadText(text);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SettingsStore::loadText(std::string_view text) {
    try {
        // Changes not saved yet stay visible.
        std::vector<Line> lines = splitLines(text);
        ++textsSplit_;
        for (const Change& change : changes_) applyChange(lines, change.key, change.name, change.line);
        replaceLines(std::move(lines));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void SettingsStore::replaceLines(std::vector<Line> lines) {
    lines_ = std::move(lines);
    linesChanged();
}

void SettingsStore::linesChanged() {
    text_.clear();
    textValid_ = false;
    sections_.clear();
    sectionsValid_ = false;
}

const std::string& SettingsStore::text() const {
    if (!textValid_) {
        text_ = joinLines(lines_);
        textValid_ = true;
    }
    return text_;
}

// The key lines of each key, found in one pass over the lines and kept
// until the lines change: a read looks at its key's sections alone.
const std::vector<size_t>* SettingsStore::sectionsOf(const std::vector<std::string>& key) const {
    if (!sectionsValid_) {
        sections_.clear();
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].section && lines_[i].key) sections_[pathIndexKey(*lines_[i].key)].push_back(i);
        }
        sectionsValid_ = true;
    }
    auto found = sections_.find(pathIndexKey(key));
    return found == sections_.end() ? nullptr : &found->second;
}

// The first well-formed value line of `name` in the sections of `key`.
std::optional<SettingsStore::FoundValue> SettingsStore::findValue(std::string_view key,
                                                                 std::string_view name) const {
    auto path = parsePath(key, false);
    if (!path) return std::nullopt;
    const std::vector<size_t>* sections = sectionsOf(*path);
    if (sections == nullptr) return std::nullopt;
    for (size_t start : *sections) {
        for (size_t i = start + 1; i < lines_.size() && !lines_[i].section; ++i) {
            auto value = parseValueLine(lines_[i].text);
            if (value && sameName(value->name, name)) {
                return FoundValue{value->isInt, value->number, std::move(value->text)};
            }
        }
    }
    return std::nullopt;
}

std::optional<int32_t> SettingsStore::intValue(std::string_view key, std::string_view name) const {
    try {
        auto value = findValue(key, name);
        if (!value || !value->isInt) return std::nullopt;
        return value->number;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> SettingsStore::stringValue(std::string_view key, std::string_view name) const {
    try {
        auto value = findValue(key, name);
        if (!value || value->isInt) return std::nullopt;
        return std::move(value->text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

int32_t SettingsStore::readInt(std::string_view key, std::string_view name, int32_t fallback) const {
    return intValue(key, name).value_or(fallback);
}

std::string SettingsStore::readString(std::string_view key, std::string_view name,
                                      std::string_view fallback) const {
    auto value = stringValue(key, name);
    return value ? std::move(*value) : std::string(fallback);
}

bool SettingsStore::record(std::string_view key, std::string_view name, std::optional<std::string> line) {
    try {
        return recordChange(key, name, std::move(line));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SettingsStore::recordChange(std::string_view key, std::string_view name, std::optional<std::string> line) {
    auto path = parsePath(key, false);
    // A root takes no values of ours.
    if (!path || path->size() < 2 || !isUtf8(name)) return false;
    // Applied in place (a copy of a large store for each value would cost
    // what a read of it does); the kept text and index are made again.
    linesChanged();
    applyChange(lines_, *path, name, line);
    std::string joined;
    for (const std::string& part : *path) joined += folded(part) + '\\';
    const auto id = std::make_pair(std::move(joined), folded(name));
    auto found = changeIndex_.find(id);
    if (found != changeIndex_.end()) {
        changes_[found->second].line = std::move(line);
    } else {
        changeIndex_.emplace(id, changes_.size());
        changes_.push_back(Change{std::move(*path), std::string(name), std::move(line)});
    }
    return true;
}

bool SettingsStore::setInt(std::string_view key, std::string_view name, int32_t value) {
    try {
        return record(key, name, intLine(name, value));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SettingsStore::setString(std::string_view key, std::string_view name, std::string_view value) {
    if (!isUtf8(value)) return false;
    try {
        return record(key, name, stringLine(name, value));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SettingsStore::deleteValue(std::string_view key, std::string_view name) {
    return record(key, name, std::nullopt);
}

int SettingsStore::save() {
    try {
        return saveChanges();
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int SettingsStore::saveChanges() {
    if (path_.empty()) return ENOENT;
    if (int rc = makeParentFolders(path_); rc != 0) return rc;
    // Held from the read to the rename (released when it goes).
    StoreLock lock;
    if (int rc = lock.acquire(path_); rc != 0) return rc;
    std::string current;
    // A file that cannot be read is not replaced: its keys would be lost.
    if (int rc = readWholeFile(path_, &current); rc != 0) return rc;
    std::vector<Line> lines = splitLines(current);
    ++textsSplit_;
    for (const Change& change : changes_) applyChange(lines, change.key, change.name, change.line);
    std::string text = joinLines(lines);
    if (int rc = replaceFileContents(path_, text.data(), int64_t(text.size())); rc != 0) return rc;
    replaceLines(std::move(lines));
    text_ = std::move(text);
    textValid_ = true;
    changes_.clear();
    changeIndex_.clear();
    return 0;
}

}  // namespace orv::platform
