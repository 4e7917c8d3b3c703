/*
 * Holds the store as a list of lines and answers key questions by scanning them in file order. The
 * constructor cuts the text and parses key lines once; text() joins the lines again, so untouched
 * ones come back unchanged. A key exists when a key line names it or something below it, and there
 * is no separate tree to keep in step. Names are held decoded and compared without ASCII case, and
 * are encoded again only when a new key line is made.
 */
#include "wendrok/store.h"

namespace wendrok {

namespace {

// Independent of the locale: bytes outside A to Z, including those of UTF-8 letters, pass
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// True when `prefix` names `path` itself or one of its ancestors.
bool isPrefix(const KeyPath& prefix, const KeyPath& path) {
  // A longer path cannot be an ancestor, and the loop below relies on this check to index `path`
  // safely within its size.
  if (prefix.size() > path.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (!sameName(prefix[i], path[i])) return false;
  return true;
}

// Parses the inside of a key line ("ROOT\a\b"); nullopt when the root is not
// one of the five or a name is empty.
std::optional<KeyPath> parseKey(std::string_view inside) {
  KeyPath path;
  size_t start = 0;
  for (;;) {
    size_t end = inside.find('\\', start);
    std::string_view part = inside.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return std::nullopt;
    // Decoding after the split keeps a backslash written as %5C inside its name instead of making
    // it a separator.
    path.push_back(decodeName(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  bool knownRoot = false;
  for (const auto& root : rootNames())
    if (sameName(root, path[0])) knownRoot = true;
  if (!knownRoot) return std::nullopt;
  return path;
}

}  // namespace

const std::vector<std::string>& rootNames() {
  static const std::vector<std::string> names = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_CONFIG",
                                                 "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                 "HKEY_USERS"};
  return names;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::optional<std::vector<std::string>> splitPath(std::string_view path) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (part.empty()) return std::nullopt;
    names.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

std::string encodeName(std::string_view name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the "< 0x20" test and index
    // `digits` out of range.
    unsigned char u = static_cast<unsigned char>(c);
    // '%' itself must be escaped to keep decoding unambiguous: "a%41" is written "a%2541" and read
    // back as "a%41", not "aA".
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
    // A '%' without two hex digits after it is kept literally, as in "50%" or "%4".
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string keyLine(const KeyPath& path) {
  std::string out = "[";
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '\\';
    out += encodeName(path[i]);
  }
  out += "]";
  return out;
}

std::string joinPath(const KeyPath& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += '\\';
    out += path[i];
  }
  return out;
}

Store::Store(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // `next` lies past the LF, so each line keeps its own line end and a last line without one
    // stays that way.
    size_t next = end == std::string_view::npos ? text.size() : end + 1;
    Line line;
    line.text = std::string(text.substr(start, next - start));
    if (!line.text.empty() && line.text[0] == '[') {
      // The last ']' closes the key, so a name may contain ']' itself.
      size_t close = line.text.rfind(']');
      if (close != std::string::npos && close > 0) {
        // Set even when parseKey fails: the unreadable key line still ends the section before it,
        // so its value lines are not removed along with the previous key.
        line.section = true;
        line.key = parseKey(std::string_view(line.text).substr(1, close - 1));
      }
    }
    lines_.push_back(std::move(line));
    start = next;
  }
}

std::string Store::text() const {
  std::string out;
  for (const auto& line : lines_) out += line.text;
  return out;
}

bool Store::exists(const KeyPath& path) const { return spelling(path).has_value(); }

std::optional<KeyPath> Store::spelling(const KeyPath& path) const {
  if (path.empty()) return std::nullopt;
  // A line below the key is enough: [HKEY_USERS\A\b] gives the spelling HKEY_USERS\A for the path
  // HKEY_USERS\a.
  for (const auto& line : lines_)
    if (line.key && isPrefix(path, *line.key))
      return KeyPath(line.key->begin(), line.key->begin() + static_cast<std::ptrdiff_t>(path.size()));
  return std::nullopt;
}

std::optional<std::string> Store::firstSubkey(const KeyPath& path) const {
  // The name may come from a deeper line: with only [HKEY_USERS\a\b\c], the first sub-key of
  // HKEY_USERS\a is "b".
  for (const auto& line : lines_)
    if (line.key && line.key->size() > path.size() && isPrefix(path, *line.key))
      return (*line.key)[path.size()];
  return std::nullopt;
}

bool Store::removeKey(const KeyPath& path) {
  if (path.size() < 2 || firstSubkey(path)) return false;
  auto spelled = spelling(path);
  if (!spelled) return false;
  std::vector<Line> kept;
  std::optional<size_t> removedAt;
  bool removing = false;
  for (auto& line : lines_) {
    // Each key line switches removal on or off and the lines after it follow. A key listed in
    // several sections loses all of them.
    if (line.section)
      removing = line.key && line.key->size() == path.size() && isPrefix(path, *line.key);
    // Remembers the position in `kept`, not in the old list, because the insertion below works on
    // the new one.
    if (removing && !removedAt) removedAt = kept.size();
    if (!removing) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  // A parent that existed only through this key keeps existing, as a parent
  // key does in the registry: it gets a line of its own where this key was.
  KeyPath parent(spelled->begin(), spelled->end() - 1);
  // With only [HKEY_USERS\a\b], removing b leaves [HKEY_USERS\a] in its place. Without that line a
  // recursive deletion would no longer find "a" when its turn came. A root needs no line.
  if (removedAt && parent.size() >= 2 && !exists(parent)) {
    Line line;
    line.text = keyLine(parent) + "\n";
    line.key = parent;
    line.section = true;
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(*removedAt), std::move(line));
  }
  return true;
}

}  // namespace wendrok
