/*
 * Splits the configuration text into lines, then sorts each line into comment, unsupported root,
 * root without a path, or entry. Neither function keeps state between calls.
 */
#include "wendrok/config.h"

#include "wendrok/store.h"

namespace wendrok {

ConfigLine parseConfigLine(std::string_view line) {
  ConfigLine out;
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  // A blank line also comes out as Comment, the default kind.
  if (i == line.size() || line[i] == '#') return out;
  size_t start = i;
  while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  out.root = std::string(line.substr(start, i - start));
  bool known = false;
  for (const auto& root : rootNames())
    if (out.root == root) known = true;
  if (!known) {
    out.kind = ConfigLine::Unsupported;
    return out;
  }
  if (i < line.size()) ++i;  // the separator
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  size_t end = line.find('\t', i);
  // Only a tab ends the path, so spaces inside it stay: "HKEY_USERS a b", a tab and "note" give
  // the path "a b".
  out.path = std::string(line.substr(i, end == std::string_view::npos ? end : end - i));
  out.kind = out.path.empty() ? ConfigLine::NoPath : ConfigLine::Entry;
  return out;
}

std::vector<std::string> configLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A final LF adds no empty line at the end, while empty lines between others are kept.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace wendrok
