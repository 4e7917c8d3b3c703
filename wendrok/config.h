// Lines of wendrok.cfg: "ROOT path", with optional blanks before the root,
// one separator after it, and a tab ending the path; "#" starts a comment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wendrok {

struct ConfigLine {
  enum Kind { Comment, Unsupported, NoPath, Entry } kind = Comment;
  std::string root;  // the root token (Unsupported, NoPath, Entry)
  std::string path;  // the sub-key path (Entry)
};

ConfigLine parseConfigLine(std::string_view line);

// Splits the file's text into whole lines, whatever their length; a CR
// before the LF is dropped.
std::vector<std::string> configLines(std::string_view text);

}  // namespace wendrok
