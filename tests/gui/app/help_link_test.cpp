/*
 * Checks how a help topic becomes a command for the prompt, first by comparing the command's exact
 * text, then by running it on a host and comparing its whole output.
 */
#include "shell/documents/help_link.h"

#include "tests/shell/host_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using orv::gui::helpCommandForTopic;

namespace {

// A host to run the commands at the prompt: help looks for the whole topic
// and runs nothing of it.
class HelpLinks : public shell_test::HostFixture {
protected:
    void SetUp() override { startHost(int64_t{64} << 20, int64_t{512} << 20); }
};

struct TopicCase {
    std::string topic;
    // Empty when the topic must give no command at all.
    std::optional<std::string> command;
};

TEST_F(HelpLinks, TheTopicBecomesOneQuotedString) {
    // Quotes and backslashes are doubled: a lone ' gives help(''''), where the outer pair delimits
    // and the inner pair is one quote. Bytes below 0x20 are refused; 0x7F and UTF-8 pass
    // unchanged. The explicit length 3 keeps the bytes from the null on.
    const std::vector<TopicCase> cases = {
        {"disp", "help('disp')"},
        {"", "help('')"},
        {"x'), disp(42), ('", "help('x''), disp(42), (''')"},
        {"'", "help('''')"},
        {"a\\b", "help('a\\\\b')"},
        {"x\\'); disp(42); ('", "help('x\\\\''); disp(42); (''')"},
        {"caf\xC3\xA9 \x7F", "help('caf\xC3\xA9 \x7F')"},
        {"disp\n", std::nullopt},
        {"x\r\ndisp(42)", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
        {"\x1F", std::nullopt},
        {"tab\there", std::nullopt},
    };
    for (const TopicCase& c : cases) {
        SCOPED_TRACE(c.topic);
        EXPECT_EQ(helpCommandForTopic(c.topic), c.command);
    }
}

TEST_F(HelpLinks, AnInjectedTopicIsOnlyLookedFor) {
    const std::vector<std::string> topics = {
        "x'), disp(42), ('",
        "x\\'); disp(42); ('",
        "x\\''); disp(42); ('",
        "no_such_topic_zz\\",
    };
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        const std::optional<std::string> command = helpCommandForTopic(topic);
        ASSERT_TRUE(command.has_value());
        // The message shows the topic undoubled, so help received the original text; a string
        // ended early would print 42 or an error instead.
        EXPECT_EQ(run(*command), "Sorry, no help about " + topic + "\n");
    }
}

}  // namespace
