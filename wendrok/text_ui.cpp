/*
 * Carries messages and questions over two streams, one line each way.
 */
#include <istream>
#include <ostream>

#include "wendrok/ui.h"

namespace wendrok {

void TextUi::show(const std::string& caption, const std::string& text, Icon) {
  // Flushed at once so that the message is visible even on a buffered stream.
  messages_ << caption << ": " << text << '\n' << std::flush;
}

Answer TextUi::ask(const std::string& caption, const std::string& text) {
  for (;;) {
    messages_ << caption << ": " << text << '\n' << std::flush;
    std::string line;
    // Also ends the loop when reading fails, which would otherwise repeat the question forever.
    if (!std::getline(answers_, line)) return Answer::Cancel;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "y" || line == "Y") return Answer::Yes;
    if (line == "n" || line == "N") return Answer::No;
    if (line == "c" || line == "C") return Answer::Cancel;
  }
}

}  // namespace wendrok
