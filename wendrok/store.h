// The registry store: one text file of key lines "[ROOT\name\name...]", each
// followed by that key's value lines. Wendrok reads and rewrites the file as
// lines; every line it does not remove is kept byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendrok {

// A key path: names[0] is the root name, then the sub-key names (decoded).
using KeyPath = std::vector<std::string>;

// The five root names, in the order the configuration compares them.
const std::vector<std::string>& rootNames();

// ASCII case-insensitive equality of two key names.
bool sameName(std::string_view a, std::string_view b);

// Splits "a\b\c" into names; an empty text, or one with an empty component
// (leading, trailing or doubled "\"), names no key and gives nullopt.
std::optional<std::vector<std::string>> splitPath(std::string_view path);

// A key name as written inside a key line: '%' and bytes below 0x20 or equal
// to 0x7F become %XX; decodeName reverses it.
std::string encodeName(std::string_view name);
std::string decodeName(std::string_view text);

// "[ROOT\a\b]" for a key path.
std::string keyLine(const KeyPath& path);

// Joins a path's names with "\" (for messages and the dry-run listing).
std::string joinPath(const KeyPath& path);

class Store {
 public:
  Store() = default;
  explicit Store(std::string_view text);

  // The whole text of the store.
  std::string text() const;

  // True when the key has a line or some key line lies below it.
  bool exists(const KeyPath& path) const;
  // The key's names as the store spells them (the first line at or below it).
  std::optional<KeyPath> spelling(const KeyPath& path) const;
  // The first direct sub-key name in file order, as spelled in the store.
  std::optional<std::string> firstSubkey(const KeyPath& path) const;
  // Removes the key's lines and their value lines. Fails (false) for a root
  // key, for a key that does not exist and while sub-keys remain.
  bool removeKey(const KeyPath& path);

 private:
  struct Line {
    std::string text;                 // the line with its line end, as read
    std::optional<KeyPath> key;       // set for a key line that parses
    bool section = false;             // a key line (starts a section)
  };
  std::vector<Line> lines_;
};

}  // namespace wendrok
