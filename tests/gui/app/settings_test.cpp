// The program's settings read from a store over a temporary file: defaults,
// the clamps of the block sizes, the display letters and the search list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/settings_store.h"
#include "shell/app/app_settings.h"
#include "shell/host/app_support.h"

namespace {

using orv::gui::AppSettings;
using orv::gui::readAppSettings;
using orv::platform::SettingsStore;

// The doubled backslashes are C++ escapes, so the file gets single ones. The same constant is
// written as the bracketed header and used for lookups, so the two always match.
const std::string kKey = "HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0";

// GoogleTest builds a new fixture object for each test, so no folder or store file is shared
// between tests.
class Settings : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/orv_settings_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        path_ = folder_ + "/registry.txt";
    }
    void TearDown() override {
        // The file goes first because a folder can be removed only when it is empty. The results
        // are ignored, since a test that never calls read() has no file here.
        std::remove(path_.c_str());
        std::remove(folder_.c_str());
    }
    // A store whose file holds the key with these value lines.
    AppSettings read(const std::string& lines) {
        {
            // The inner block closes the stream, which flushes the text to disk before the store
            // loads it. Truncation lets a test call read() in a loop without lines left over from
            // the previous row.
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << "[" << kKey << "]\n" << lines;
        }
        SettingsStore store(path_);
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // function returning AppSettings.
        EXPECT_TRUE(store.load());
        return readAppSettings(store, kKey);
    }
    std::string folder_;
    std::string path_;
};

TEST_F(Settings, DefaultsOfAnEmptyStore) {
    // A store whose file does not exist still loads successfully and simply holds no values, so
    // what follows are pure defaults.
    SettingsStore store(folder_ + "/missing.txt");
    ASSERT_TRUE(store.load());
    const AppSettings s = readAppSettings(store, kKey);
    // A first block of 1 GiB, growing up to the largest the clamp allows.
    EXPECT_EQ(s.memMin, 0x40000000);
    // 0x7FF00000 is 2 GiB less 1 MiB, which still fits a signed 32-bit integer.
    EXPECT_EQ(s.memMax, 0x7FF00000);
    EXPECT_EQ(s.codeOptimization, 1);
    EXPECT_EQ(s.limitMouseRate, 1);
    EXPECT_EQ(s.interactiveHilight, 1);
    EXPECT_EQ(s.backgroundColor, 0xE5E5E5u);
    EXPECT_EQ(s.ovStandardPath, 1);
    EXPECT_EQ(s.ovPath, "");
    EXPECT_EQ(s.startupCommands, "use stdlib");
    EXPECT_EQ(s.defaultSandbox, 0);
    EXPECT_EQ(s.possibleErrorWarnings, 0);
    EXPECT_EQ(s.askBeforeClosing, 0);
    EXPECT_EQ(s.formatLetter, 'g');
    EXPECT_EQ(s.imaginaryUnit, 'j');
    EXPECT_EQ(s.formatLoose, 0);
    EXPECT_EQ(s.formatDigits, 4);
    EXPECT_EQ(s.cmdWindowHidden, 0);
}

TEST_F(Settings, BlockSizesAreClamped) {
    struct Case {
        const char* lines;
        int32_t memMin, memMax;
    };
    // memMin is held between 0x7E8000 and 0x7FF00000, and memMax between the resulting memMin and
    // the same top. So MemMin 02000000 with MemMax 01000000 gives 0x2000000 for both. The last row
    // is malformed because its dword has six digits instead of eight and its MemMax is text.
    const Case cases[] = {
        {"\"MemMin\"=dword:00000000\n", 0x7E8000, 0x7FF00000},
        {"\"MemMin\"=dword:007e7fff\n", 0x7E8000, 0x7FF00000},
        {"\"MemMin\"=dword:007e8000\n", 0x7E8000, 0x7FF00000},
        {"\"MemMin\"=dword:7fffffff\n", 0x7FF00000, 0x7FF00000},
        {"\"MemMin\"=dword:02000000\n\"MemMax\"=dword:01000000\n", 0x2000000, 0x2000000},
        // ffffffff is -1: below memMin.
        {"\"MemMin\"=dword:03000000\n\"MemMax\"=dword:ffffffff\n", 0x3000000, 0x3000000},
        {"\"MemMax\"=dword:7ff00001\n", 0x40000000, 0x7FF00000},
        {"\"MemMax\"=dword:50000000\n", 0x40000000, 0x50000000},
        // Below the default first size: raised to it.
        {"\"MemMax\"=dword:10000000\n", 0x40000000, 0x40000000},
        {"\"MemMin\"=dword:02000000\n\"MemMax\"=dword:10000000\n", 0x2000000, 0x10000000},
        // Malformed values take their defaults.
        {"\"MemMin\"=dword:7e8000\n\"MemMax\"=\"big\"\n", 0x40000000, 0x7FF00000},
    };
    for (const Case& c : cases) {
        const AppSettings s = read(c.lines);
        EXPECT_EQ(s.memMin, c.memMin) << c.lines;
        EXPECT_EQ(s.memMax, c.memMax) << c.lines;
    }
}

TEST_F(Settings, FormatLetterAndImaginaryUnit) {
    struct Case {
        const char* lines;
        char letter, unit;
    };
    // Only the first character of the text counts, and its case is kept for the format: "Long"
    // gives L, while "7" is no letter and falls back to g. For the unit, "ij" gives i, and "J"
    // ends up as the lower-case j.
    const Case cases[] = {
        {"\"FormatType\"=\"7\"\n", 'g', 'j'},
        {"\"FormatType\"=\"\"\n", 'g', 'j'},
        {"\"FormatType\"=\"Long\"\n", 'L', 'j'},
        {"\"FormatType\"=\"short e\"\n", 's', 'j'},
        {"\"FormatType\"=\"z\"\n\"FormatImagSymbol\"=\"i\"\n", 'z', 'i'},
        {"\"FormatImagSymbol\"=\"J\"\n", 'g', 'j'},
        {"\"FormatImagSymbol\"=\"\"\n", 'g', 'j'},
        {"\"FormatImagSymbol\"=\"ij\"\n", 'g', 'i'},
        {"\"FormatType\"=dword:00000041\n", 'g', 'j'},  // a number is no text: default
    };
    for (const Case& c : cases) {
        const AppSettings s = read(c.lines);
        EXPECT_EQ(s.formatLetter, c.letter) << c.lines;
        EXPECT_EQ(s.imaginaryUnit, c.unit) << c.lines;
    }
}

TEST_F(Settings, OtherValuesAreRead) {
    // The values here all differ from the defaults, so one that was not read would show. The
    // doubled backslash puts a backslash and an n in the file, which the store turns into a real
    // line feed.
    const AppSettings s = read(
        "\"StartupCmd\"=\"y = 7\\ndisp(y)\"\n\"DefSandboxMode\"=dword:00000001\n"
        "\"OVPossibleErrorWarnings\"=dword:00000001\n\"AskBeforeClosing\"=dword:00000001\n"
        "\"CmdWindowHidden\"=dword:00000001\n\"FormatNDigits\"=dword:0000000a\n"
        "\"FormatLoose\"=dword:00000001\n\"CodeOptimization\"=dword:00000000\n"
        "\"OVPath\"=\"/a\\n/b\"\n\"BkColor\"=dword:00ff0000\n");
    EXPECT_EQ(s.startupCommands, "y = 7\ndisp(y)");
    EXPECT_EQ(s.defaultSandbox, 1);
    EXPECT_EQ(s.possibleErrorWarnings, 1);
    EXPECT_EQ(s.askBeforeClosing, 1);
    EXPECT_EQ(s.cmdWindowHidden, 1);
    EXPECT_EQ(s.formatDigits, 10);
    EXPECT_EQ(s.formatLoose, 1);
    EXPECT_EQ(s.codeOptimization, 0);
    EXPECT_EQ(s.ovPath, "/a\n/b");
    EXPECT_EQ(s.backgroundColor, 0xFF0000u);
}

TEST_F(Settings, KeptValueIsWrittenBack) {
    // read() leaves its file in place, so the store opened below on path_ sees the same two
    // values.
    AppSettings s = read("\"OVPossibleErrorWarnings\"=dword:00000001\n\"Other\"=\"x\"\n");
    EXPECT_EQ(s.possibleErrorWarnings, 1);
    SettingsStore store(path_);
    ASSERT_TRUE(store.load());
    s.possibleErrorWarnings = 0;
    orv::gui::writeKeptSettings(&store, kKey, s);
    ASSERT_EQ(store.save(), 0);
    // A fresh store proves that the change reached the disk and not just the memory of the first
    // one.
    SettingsStore again(path_);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.intValue(kKey, "OVPossibleErrorWarnings"), 0);
    // Saving has to carry along values that the settings code did not touch.
    EXPECT_EQ(again.stringValue(kKey, "Other"), "x");
    EXPECT_EQ(readAppSettings(again, kKey).possibleErrorWarnings, 0);
}

TEST_F(Settings, SearchListOfTheStandardFolders) {
    const std::string standard = orv::standardLibraryFolders("/opt/orv");
    EXPECT_EQ(standard, "/opt/orv/OV_files\r\n/opt/orv/Lib");
    struct Case {
        bool standardPath;
        const char* user;
        std::string want;
    };
    // The user's folders come before the standard ones, joined by CR LF. When either side is empty
    // no separator is added, so the list never starts or ends with a blank entry.
    const Case cases[] = {
        {false, "", ""},
        {false, "/u", "/u"},
        {true, "", standard},
        {true, "/u\r\n/v", "/u\r\n/v\r\n" + standard},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(orv::startupSearchList(c.standardPath, c.user, standard), c.want) << c.user;
    }
    // OVStandardPath 0 with an empty OVPath: an empty search path.
    const AppSettings s = read("\"OVStandardPath\"=dword:00000000\n\"OVPath\"=\"\"\n");
    EXPECT_EQ(orv::librarySearchPathText(orv::startupSearchList(s.ovStandardPath != 0, s.ovPath, standard)),
              "");
}

}  // namespace
