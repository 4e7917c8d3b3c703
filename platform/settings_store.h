#pragma once
// The registry store: the one text file in which settings kept "in the
// registry" live ($XDG_CONFIG_HOME/Halvorn/registry.txt). A key is a line
// "[ROOT\name\name...]"; the lines after it, up to the next key line, are
// its values:
//
//   "Name"=dword:XXXXXXXX   exactly 8 hex digits, a 32-bit signed integer
//   "Name"="text"           UTF-8; \\, \" and \n are the only escapes
//
// Any other line after a key line is malformed: it is ignored when values
// are read and kept byte for byte when the file is written again. Key and
// value names compare without regard to ASCII case; where a value occurs
// twice the first line counts.
//
// Several programs write the file. A SettingsStore remembers which values it
// set or deleted and, when saved, reads the file again and changes only
// those, so that values and keys another program wrote or deleted meanwhile
// stay as that program left them. The file is replaced whole (a temporary
// file renamed over it) under the writers' lock (settingsStoreLockPath), so
// that writers take turns and none loses another's change.
//
// The file is split into lines once when read; reads look at the lines of
// their key alone.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::platform {

// The writers' lock file of a store: its path with ".lock" appended. Every
// program that rewrites the store holds an exclusive flock on it from the
// read to the rename (Wendrok too, with code of its own).
std::string settingsStoreLockPath(const std::string& storePath);

// $XDG_CONFIG_HOME/Halvorn/registry.txt, with $HOME/.config when
// XDG_CONFIG_HOME is not an absolute path; empty without a home folder.
std::string settingsStorePath();

// "HKEY_CURRENT_USER\Software\Halvorn\<program>\1.0": the key of a
// graphical program's settings.
std::string applicationSettingsKey(std::string_view programName);

// The text of a string value as written between its quotes, and back.
// unescapeSettingsText fails on any backslash other than \\, \" and \n, on
// an unescaped quote and on bytes that are no UTF-8.
std::string escapeSettingsText(std::string_view text);
std::optional<std::string> unescapeSettingsText(std::string_view quoted);

class SettingsStore {
public:
    // A store of the file at `path` (settingsStorePath() when empty).
    explicit SettingsStore(std::string path = std::string());

    // Reads the file; the changes not saved yet stay applied. A missing
    // file is an empty store. False (the store left as it was) when the
    // file exists but cannot be read.
    bool load();
    // Takes `text` as the file's contents (nothing is read); false, the
    // store left as it was, when memory runs out.
    bool loadText(std::string_view text);

    // The values of `key` ("ROOT\name\..."); nullopt when the key, the value
    // or a well-formed line of the asked type is missing.
    std::optional<int32_t> intValue(std::string_view key, std::string_view name) const;
    std::optional<std::string> stringValue(std::string_view key, std::string_view name) const;
    int32_t readInt(std::string_view key, std::string_view name, int32_t fallback) const;
    std::string readString(std::string_view key, std::string_view name, std::string_view fallback) const;

    // Sets or deletes a value here and marks it for the next save. False
    // (nothing changed) for a key path that names no key below a root (an
    // empty component, an unknown root, a root alone) and for a name or a
    // string that is no UTF-8.
    bool setInt(std::string_view key, std::string_view name, int32_t value);
    bool setString(std::string_view key, std::string_view name, std::string_view value);
    bool deleteValue(std::string_view key, std::string_view name);

    // Reads the file again, applies the changes made since the last save
    // and replaces the file (its folder is created when missing). 0, or
    // the errno of the failure; the file and the pending changes are then
    // left as they were.
    int save();

    // The store's text as it stands (the file's text with the changes).
    const std::string& text() const;
    const std::string& path() const { return path_; }
    bool hasPendingChanges() const { return !changes_.empty(); }
    // How many texts this store has split into lines (a load, a save):
    // reads and changes split nothing (tests count them).
    int64_t textsSplit() const { return textsSplit_; }

    // One line of the store, with its LF when it has one.
    struct Line {
        std::string text;
        bool section = false;                       // a key line: the lines up to the next belong to it
        std::optional<std::vector<std::string>> key;  // the key it names, when it parses
    };

private:
    struct FoundValue {
        bool isInt = false;
        int32_t number = 0;
        std::string text;
    };
    std::optional<FoundValue> findValue(std::string_view key, std::string_view name) const;
    const std::vector<size_t>* sectionsOf(const std::vector<std::string>& key) const;
    void replaceLines(std::vector<Line> lines);
    void linesChanged();
    struct Change {
        std::vector<std::string> key;  // decoded names, as given
        std::string name;
        std::optional<std::string> line;  // the value line without its LF; none: delete
    };
    bool record(std::string_view key, std::string_view name, std::optional<std::string> line);
    bool recordChange(std::string_view key, std::string_view name, std::optional<std::string> line);
    int saveChanges();

    std::string path_;
    // The file's lines with the changes, split once when read; the text and
    // the key lines of each key are made from them when asked for.
    std::vector<Line> lines_;
    mutable std::string text_;
    mutable bool textValid_ = true;
    mutable std::unordered_map<std::string, std::vector<size_t>> sections_;
    mutable bool sectionsValid_ = false;
    int64_t textsSplit_ = 0;
    // The changes in the order made, one per value (keyed by the value's
    // names folded to lower case).
    std::vector<Change> changes_;
    std::map<std::pair<std::string, std::string>, size_t> changeIndex_;
};

}  // namespace orv::platform
