#include "shell/documents/help_link.h"

namespace orv::gui {

std::optional<std::string> helpCommandForTopic(std::string_view topicUtf8) {
    std::string command;
    try {
        command.reserve(topicUtf8.size() + 10);
        command += "help('";
        for (const char c : topicUtf8) {
            if (static_cast<unsigned char>(c) < 32) return std::nullopt;
            // Inside a quoted string '' is a quote and \\ a backslash: a
            // backslash left alone would escape the quote after it.
            if (c == '\'' || c == '\\') command += c;
            command += c;
        }
        command += "')";
    } catch (...) {
        return std::nullopt;  // out of memory: no command
    }
    return command;
}

}  // namespace orv::gui
