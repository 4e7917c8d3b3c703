#pragma once
// The command window's "help:" links: the rest of a link's target is a help
// topic, run as the command help('topic'). Targets come from program output
// and file texts, so the topic must stay one string: every single quote is
// doubled and every backslash written as its escape, and a topic holding a
// control byte (below 32) is refused.

#include <optional>
#include <string>
#include <string_view>

namespace orv::gui {

// The command for the topic (UTF-8), or nothing when it holds a byte below 32.
std::optional<std::string> helpCommandForTopic(std::string_view topicUtf8);

}  // namespace orv::gui
