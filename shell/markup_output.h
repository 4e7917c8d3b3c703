#pragma once
// The command window's rendering of markup: text written to file descriptor
// 4 is KVN, converted with the display format. On a terminal its style runs
// become attributes (bold for bold, term and header-cell runs and headings,
// italic, underline); elsewhere the converted text is printed plain. Links
// show their label.

#include <cstdint>
#include <string>

namespace orv {

// The bytes to print for one write of markup. False when the text could not
// be converted: *out is then the source as it is.
bool renderMarkup(const char* source, int64_t length, bool terminal, std::string* out);

}  // namespace orv
