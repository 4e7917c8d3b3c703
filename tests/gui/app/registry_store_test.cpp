/*
 * Drives SettingsStore, a text file of bracketed keys with quoted value lines, through loading,
 * lookup, changes and saving, and compares the results down to the exact bytes. The fixture points
 * XDG_CONFIG_HOME at a fresh temporary folder, so the store finds its file through the environment
 * as usual. Changes show in reads and in text() at once but stay pending until save(), which
 * applies them to the text the file holds by then. For that reason many tests rewrite the file
 * between a load and a save, or compare with a second store that loads afterwards.
 */
#include "platform/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using orv::platform::SettingsStore;

// The doubled backslashes are C++ escapes: the key has single ones, and so has its line in the
// file. Key lines do not escape backslashes, unlike quoted names and values, so tests can build a
// section line as "[" + kApp + "]".
const std::string kApp = "HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0";
const std::string kRecent = kApp + "\\Recent File List";

// A file that cannot be opened gives an empty string, not an error, so a missing file shows up
// only in the comparison that follows.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file before
// the next line reads it. An existing file is cut to nothing first.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Each test gets its own XDG_CONFIG_HOME, as the programs find the store.
class RegistryStore : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/settings_store_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const char* old = std::getenv("XDG_CONFIG_HOME");
        // The value is copied because the setenv below may make the pointer from getenv stale.
        if (old) oldConfig_ = old;
        setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
        // Only the path is formed here. Neither the folder nor the file exists yet, so a test
        // starts without a store unless it calls putStore.
        store_ = dir_ + "/Halvorn/registry.txt";
    }
    void TearDown() override {
        if (oldConfig_) {
            setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        // The removal is recursive because tests leave folders, a lock file or a link behind. rm
        // takes away a link itself and does not follow it, so a link to a device does no harm to
        // the device.
        std::string command = "rm -rf '" + dir_ + "'";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "cannot remove " << dir_;
        }
    }
    void putStore(const std::string& text) {
        // The result is ignored because a test may call this twice, and the second mkdir then
        // fails with EEXIST.
        mkdir((dir_ + "/Halvorn").c_str(), 0700);
        writeFile(store_, text);
    }
    std::string dir_;
    std::string store_;
    // Empty means the variable was not set, which TearDown must restore with unsetenv; a variable
    // set to an empty text is a different state.
    std::optional<std::string> oldConfig_;
};

TEST_F(RegistryStore, FindsTheFileUnderTheConfigFolder) {
    EXPECT_EQ(orv::platform::settingsStorePath(), store_);
    // A store built without arguments takes its path from the environment, so the variable must be
    // set before the store is constructed.
    EXPECT_EQ(SettingsStore().path(), store_);
    // A relative XDG_CONFIG_HOME is not used.
    setenv("XDG_CONFIG_HOME", "relative/folder", 1);
    const char* home = std::getenv("HOME");
    const std::optional<std::string> oldHome = home ? std::optional<std::string>(home) : std::nullopt;
    setenv("HOME", dir_.c_str(), 1);
    // With the relative folder passed over, the path falls back to .config under HOME.
    // XDG_CONFIG_HOME stays relative after this, and TearDown puts the old value back.
    EXPECT_EQ(orv::platform::settingsStorePath(), dir_ + "/.config/Halvorn/registry.txt");
    if (oldHome) {
        setenv("HOME", oldHome->c_str(), 1);
    } else {
        unsetenv("HOME");
    }
    EXPECT_EQ(orv::platform::applicationSettingsKey("orvaline-gui"), kApp);
}

TEST_F(RegistryStore, ReadsTheSharedFixture) {
    putStore(readFile(ORV_REGISTRY_FIXTURE));
    SettingsStore store;
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.stringValue(kApp, "CmdHistory"), std::optional<std::string>("disp(1)"));
    // The fixture holds dword:007e8000; the eight digits are hexadecimal.
    EXPECT_EQ(store.intValue(kApp, "MemMin"), std::optional<int32_t>(0x7e8000));
    EXPECT_EQ(store.stringValue(kRecent, "File1"), std::optional<std::string>("/home/user/a.ov"));
    // Key and value names compare without regard to case.
    EXPECT_EQ(store.readInt("hkey_current_user\\SOFTWARE\\halvorn\\Orvaline-GUI\\1.0", "memmin", 0), 0x7e8000);
    EXPECT_EQ(store.readInt(kApp + "\\Settings\\Window", "x", 0), 16);
    // Missing values, values of another type and other keys' values give the default.
    EXPECT_EQ(store.readInt(kApp, "MemMax", 0x8000000), 0x8000000);
    // A value of the other type counts as absent: CmdHistory holds a text, so the integer read
    // returns its default 5 and does not try to convert.
    EXPECT_EQ(store.readInt(kApp, "CmdHistory", 5), 5);
    EXPECT_EQ(store.readString(kApp, "MemMin", "d"), "d");
    EXPECT_EQ(store.readString(kApp, "File1", "none"), "none");
    // The value x lies in Settings\Window. A lookup searches just the key it is given, neither its
    // sub-keys nor its parents.
    EXPECT_EQ(store.readString(kApp + "\\Settings", "x", "none"), "none");
    EXPECT_EQ(store.readString("HKEY_CURRENT_USER\\Software\\Halvorn\\other-tool", "keep", ""), "1");
    // Loading and reading must not normalise anything: the text stays equal to the file, byte for
    // byte.
    EXPECT_EQ(store.text(), readFile(ORV_REGISTRY_FIXTURE));
}

TEST_F(RegistryStore, MissingFileIsAnEmptyStoreAndUnreadableOneFails) {
    SettingsStore store;
    EXPECT_TRUE(store.load());
    EXPECT_EQ(store.text(), "");
    EXPECT_EQ(store.readInt(kApp, "MemMin", 7), 7);
    mkdir((dir_ + "/Halvorn").c_str(), 0700);
    mkdir(store_.c_str(), 0700);  // a folder where the file should be
    EXPECT_FALSE(store.load());
    // A failed load does not block changes. They are accepted and queued, and only the save
    // reports the error.
    ASSERT_TRUE(store.setInt(kApp, "MemMin", 1));
    // Nothing replaces a store that cannot be read; the change waits.
    EXPECT_EQ(store.save(), EISDIR);
    EXPECT_TRUE(store.hasPendingChanges());
    rmdir(store_.c_str());
    // The same store can save once the obstacle is gone: the path now names no file, which counts
    // as an empty text, and the queued change goes into it.
    EXPECT_EQ(store.save(), 0);
    EXPECT_FALSE(store.hasPendingChanges());
}

TEST_F(RegistryStore, PipeOrDeviceInTheStoresPlaceIsNeitherWaitedForNorReplaced) {
    mkdir((dir_ + "/Halvorn").c_str(), 0700);
    ASSERT_EQ(mkfifo(store_.c_str(), 0600), 0);
    // A read that waited for a writer would end the program here.
    alarm(60);
    SettingsStore store;
    EXPECT_FALSE(store.load());
    EXPECT_EQ(store.readInt(kApp, "MemMin", 7), 7);
    ASSERT_TRUE(store.setInt(kApp, "MemMin", 1));
    // save() returns an errno value, with 0 for success. A pipe gives EINVAL where the folder in
    // the test above gave EISDIR.
    EXPECT_EQ(store.save(), EINVAL);
    EXPECT_TRUE(store.hasPendingChanges());
    struct stat info {};
    ASSERT_EQ(stat(store_.c_str(), &info), 0);
    // Still a pipe: a save that renamed a new regular file over the path would fail here.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    // A link to a device neither.
    unlink(store_.c_str());
    // /dev/zero never reaches an end of file, so a store that read until the end would not return
    // from load().
    ASSERT_EQ(symlink("/dev/zero", store_.c_str()), 0);
    SettingsStore device;
    EXPECT_FALSE(device.load());
    // The alarm belongs to the whole process, so it has to be cancelled or it would end a later
    // test.
    alarm(0);
}

// Exactly eight hex digits of either case are taken as the bits of a signed 32-bit number, so
// fffffffe is -2 and 80000000 is INT32_MIN. The prefix dword: must be lower case, though names
// ignore case. "+0000001" also has eight characters and shows that a sign is no digit. Lines end
// at LF alone, so a CR stays in the line and spoils it.
TEST_F(RegistryStore, IntegersAreEightHexDigits) {
    struct Case {
        const char* line;
        std::optional<int32_t> value;
    } cases[] = {
        {"\"V\"=dword:007e8000", 0x7e8000},
        {"\"V\"=dword:ffffffff", -1},
        {"\"V\"=dword:FFFFFFFE", -2},
        {"\"V\"=dword:7fffffff", 0x7fffffff},
        {"\"V\"=dword:80000000", INT32_MIN},
        {"\"V\"=dword:00000000", 0},
        {"\"V\"=dword:7e8000", std::nullopt},      // six digits
        {"\"V\"=dword:0007e80000", std::nullopt},  // ten digits
        {"\"V\"=dword:0000001g", std::nullopt},
        {"\"V\"=dword:00000001 ", std::nullopt},
        {"\"V\"=dword:00000001\r", std::nullopt},
        {"\"V\"=DWORD:00000001", std::nullopt},
        {"\"V\" = dword:00000001", std::nullopt},
        {"\"V\"=dword:+0000001", std::nullopt},
        {"\"V\"=hex:00", std::nullopt},
        {"V=dword:00000001", std::nullopt},
    };
    for (const Case& c : cases) {
        SettingsStore store;
        store.loadText("[" + kApp + "]\n" + c.line + "\n");
        EXPECT_EQ(store.intValue(kApp, "V"), c.value) << c.line;
        // intValue tells an absent or malformed value apart by an empty optional, while readInt
        // turns both into the caller's default, here 42.
        EXPECT_EQ(store.readInt(kApp, "V", 42), c.value.value_or(42)) << c.line;
    }
}

// The escapes are \\, \" and \n; any other makes the whole line malformed. A raw tab is allowed.
// The bytes must be strict UTF-8: ED A0 80 would be the surrogate U+D800, and C0 AF is a two-byte
// form of "/", which needs only one byte.
TEST_F(RegistryStore, StringsHaveThreeEscapes) {
    struct Case {
        const char* line;
        std::optional<std::string> value;
    } cases[] = {
        {"\"V\"=\"plain\"", "plain"},
        {"\"V\"=\"\"", ""},
        {"\"V\"=\"a\\\\b\"", "a\\b"},
        {"\"V\"=\"say \\\"hi\\\"\"", "say \"hi\""},
        {"\"V\"=\"one\\ntwo\"", "one\ntwo"},
        {"\"V\"=\"caf\xc3\xa9 \xe2\x82\xac\"", "caf\xc3\xa9 \xe2\x82\xac"},
        {"\"V\"=\"tab\there\"", "tab\there"},
        {"\"V\"=\"a\\tb\"", std::nullopt},       // no other escape
        {"\"V\"=\"a\\\"", std::nullopt},         // the quote is escaped: no end
        {"\"V\"=\"a\"b\"", std::nullopt},        // a bare quote inside
        {"\"V\"=\"a\" ", std::nullopt},          // text after the closing quote
        {"\"V\"=\"a\"\r", std::nullopt},
        {"\"V\"=\"\xc3\"", std::nullopt},        // no UTF-8
        {"\"V\"=\"\xed\xa0\x80\"", std::nullopt},  // a surrogate
        {"\"V\"=\"\xc0\xaf\"", std::nullopt},    // overlong
        {"\"V\"=text", std::nullopt},
        {"\"V\"", std::nullopt},
        {"\"V", std::nullopt},
        {"; \"V\"=\"x\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SettingsStore store;
        store.loadText("[" + kApp + "]\n" + c.line + "\n");
        EXPECT_EQ(store.stringValue(kApp, "V"), c.value) << c.line;
    }
    // Names are quoted the same way.
    SettingsStore store;
    // In the file the name reads "a\"b\\c", which unescapes to the five characters a"b\c used in
    // the lookup.
    store.loadText("[" + kApp + "]\n\"a\\\"b\\\\c\"=dword:00000003\n");
    EXPECT_EQ(store.intValue(kApp, "a\"b\\c"), 3);
}

TEST_F(RegistryStore, EscapedStringWritesAndReadsBackEqual) {
    // The value needs all three escapes. The line end matters most: written raw it would split the
    // value over two lines of a file that is read line by line.
    const std::string value = "say \"hi\"\\path\nnext line";
    SettingsStore writer;
    ASSERT_TRUE(writer.load());
    ASSERT_TRUE(writer.setString(kApp, "CmdHistory", value));
    ASSERT_EQ(writer.save(), 0);
    const std::string text = readFile(store_);
    EXPECT_NE(text.find("\"CmdHistory\"=\"say \\\"hi\\\"\\\\path\\nnext line\"\n"), std::string::npos) << text;
    SettingsStore reader;
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.stringValue(kApp, "CmdHistory"), value);
    EXPECT_EQ(orv::platform::escapeSettingsText(value), "say \\\"hi\\\"\\\\path\\nnext line");
    EXPECT_EQ(orv::platform::unescapeSettingsText("say \\\"hi\\\"\\\\path\\nnext line"), value);
    // An unknown escape gives no value at all; it is not passed through as a backslash and a
    // letter.
    EXPECT_EQ(orv::platform::unescapeSettingsText("a\\r"), std::nullopt);
}

TEST_F(RegistryStore, NewStoreGetsEveryKeyLine) {
    SettingsStore store;
    // No load() comes first: changes can be queued on a store that has read nothing, and save()
    // makes the folder and the file.
    ASSERT_TRUE(store.setInt(kApp, "MemMin", 0x2000000));
    ASSERT_TRUE(store.setInt(kApp, "MemMax", -1));
    ASSERT_TRUE(store.setString(kRecent, "File1", "/x/b.ov"));
    ASSERT_EQ(store.save(), 0);  // the folder Halvorn is made
    // Each ancestor below the root gets its own key line, but the root HKEY_CURRENT_USER gets
    // none. Values follow in the order they were set, padded to eight digits: 0x2000000 becomes
    // 02000000 and -1 becomes ffffffff.
    EXPECT_EQ(readFile(store_),
              "[HKEY_CURRENT_USER\\Software]\n"
              "[HKEY_CURRENT_USER\\Software\\Halvorn]\n"
              "[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui]\n"
              "[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0]\n"
              "\"MemMin\"=dword:02000000\n"
              "\"MemMax\"=dword:ffffffff\n"
              "[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0\\Recent File List]\n"
              "\"File1\"=\"/x/b.ov\"\n");
    SettingsStore reader;
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.intValue(kApp, "MemMax"), -1);
}

TEST_F(RegistryStore, ChangesLandInTheirKeysAndNothingElseMoves) {
    const std::string fixture = readFile(ORV_REGISTRY_FIXTURE);
    putStore(fixture);
    SettingsStore store;
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.setInt(kApp, "MemMin", 0x3000000));           // replaced where it is
    ASSERT_TRUE(store.setString(kApp, "StartupCmd", "use stdlib"));  // after the key's last value
    ASSERT_TRUE(store.setString(kApp + "\\Bars", "BarSettings", "00ff"));  // new key beside its parent's keys
    ASSERT_TRUE(store.setString("HKEY_CURRENT_USER\\Software\\Other%Vendor\\K", "v", "1"));  // new keys
    ASSERT_TRUE(store.deleteValue(kRecent, "File1"));
    // Deleting a value that does not exist succeeds and leaves the text as it was.
    ASSERT_TRUE(store.deleteValue(kApp, "NotThere"));
    ASSERT_EQ(store.save(), 0);
    std::string expected = fixture;
    // Turns the fixture into the expected text, one edit per change above. It alters the first
    // match only, so each pattern has to be long enough to hit the right place. A failed ASSERT
    // leaves just the lambda, not the test.
    auto replace = [&](const std::string& from, const std::string& to) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
    };
    replace("\"MemMin\"=dword:007e8000\n\"CmdHistory\"=\"disp(1)\"\n",
            "\"MemMin\"=dword:03000000\n\"CmdHistory\"=\"disp(1)\"\n\"StartupCmd\"=\"use stdlib\"\n");
    replace("\"File1\"=\"/home/user/a.ov\"\n", "");
    // The new key goes in before the empty line that follows the last sub-key, so the blank
    // separator stays between the two groups of keys.
    replace("\"x\"=dword:00000010\n\n",
            "\"x\"=dword:00000010\n"
            "[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0\\Bars]\n"
            "\"BarSettings\"=\"00ff\"\n\n");
    // Beside the last key of the deepest ancestor that exists (Software).
    replace("\"w\"=\"2\"\n",
            "\"w\"=\"2\"\n"
            "[HKEY_CURRENT_USER\\Software\\Other%25Vendor]\n"
            "[HKEY_CURRENT_USER\\Software\\Other%25Vendor\\K]\n"
            "\"v\"=\"1\"\n");
    // A percent sign in a key name is written as %25 and turned back on reading, so the reader
    // below finds the key under its plain name.
    EXPECT_EQ(readFile(store_), expected);
    EXPECT_EQ(store.text(), expected);
    SettingsStore reader;
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.stringValue("HKEY_CURRENT_USER\\Software\\Other%Vendor\\K", "v"), "1");
    EXPECT_EQ(reader.stringValue(kRecent, "File1"), std::nullopt);
}

TEST_F(RegistryStore, MalformedLinesAreIgnoredAndKeptByteForByte) {
    const std::string text =
        "; comment before any key\n"
        "[" + kApp + "]\n"
        "\"MemMin\"=dword:7e8000\n"
        "\"X\"=hex:00\n"
        "; a comment\n"
        "\n"
        "garbage \\q \"\r\n"
        "\"MemMax\"=dword:01000000\n"
        "[NOT_A_ROOT\\Software]\n"
        "\"MemMin\"=dword:00000001\n";
    putStore(text);
    SettingsStore store;
    ASSERT_TRUE(store.load());
    // The six-digit line is malformed and gives the default. The result also shows that a bracket
    // line with an unknown root still ends the section before it; otherwise the well-formed MemMin
    // below it would be found and the answer would be 1.
    EXPECT_EQ(store.readInt(kApp, "MemMin", 0x2000000), 0x2000000);
    EXPECT_EQ(store.intValue(kApp, "X"), std::nullopt);
    EXPECT_EQ(store.stringValue(kApp, "X"), std::nullopt);
    ASSERT_TRUE(store.setInt(kApp, "MemMax", 0x4000000));
    ASSERT_EQ(store.save(), 0);
    std::string expected = text;
    // 14 is the length of "dword:01000000": six characters of prefix and eight digits.
    expected.replace(expected.find("dword:01000000"), 14, "dword:04000000");
    EXPECT_EQ(readFile(store_), expected);
    // Setting the value a malformed line names adds a sound line and keeps the other.
    ASSERT_TRUE(store.setInt(kApp, "MemMin", 0x7e8000));
    ASSERT_EQ(store.save(), 0);
    // The new line lands at the end of the section of kApp, just before the next bracket line.
    expected.insert(expected.find("[NOT_A_ROOT"), "\"MemMin\"=dword:007e8000\n");
    EXPECT_EQ(readFile(store_), expected);
    SettingsStore reader;
    ASSERT_TRUE(reader.load());
    EXPECT_EQ(reader.intValue(kApp, "MemMin"), 0x7e8000);
}

TEST_F(RegistryStore, OtherWritersKeysAndDeletionsSurvive) {
    putStore(readFile(ORV_REGISTRY_FIXTURE));
    SettingsStore gui;
    ASSERT_TRUE(gui.load());
    ASSERT_TRUE(gui.setString(kApp, "CmdHistory", "disp(2)"));
    ASSERT_TRUE(gui.setString(kApp + "\\Settings", "Theme", "dark"));
    // Meanwhile another program adds a key and a value and the cleaning tool
    // deletes the key Recent File List and the key Settings with its sub-key.
    std::string meanwhile = readFile(store_);
    // Erases from the start of the first pattern up to the second, which itself stays. Here that
    // removes three neighbouring sections in one go: Recent File List, Settings and
    // Settings\Window.
    auto cut = [&](const std::string& from, const std::string& to) {
        const size_t a = meanwhile.find(from), b = meanwhile.find(to);
        ASSERT_NE(a, std::string::npos);
        ASSERT_NE(b, std::string::npos);
        meanwhile.erase(a, b - a);
    };
    cut("[HKEY_CURRENT_USER\\Software\\Halvorn\\orvaline-gui\\1.0\\Recent File List]", "\n[HKEY_CURRENT_USER\\Software\\Halvorn\\other-tool]");
    meanwhile += "[HKEY_CURRENT_USER\\Software\\Late]\n\"added\"=\"meanwhile\"\n";
    meanwhile.insert(meanwhile.find("\"CmdHistory\""), "\"Other\"=dword:00000005\n");
    writeFile(store_, meanwhile);
    // The save applies the two queued changes to the file as it is now. Writing the text from the
    // load would bring the deleted keys back and lose Late and Other.
    ASSERT_EQ(gui.save(), 0);
    SettingsStore after;
    ASSERT_TRUE(after.load());
    // What the others did stays.
    EXPECT_EQ(after.stringValue("HKEY_CURRENT_USER\\Software\\Late", "added"), "meanwhile");
    EXPECT_EQ(after.intValue(kApp, "Other"), 5);
    EXPECT_EQ(after.stringValue(kRecent, "File1"), std::nullopt);
    EXPECT_EQ(after.intValue(kApp + "\\Settings\\Window", "x"), std::nullopt);
    EXPECT_EQ(after.text().find("Recent File List"), std::string::npos);
    EXPECT_EQ(after.text().find("Settings\\Window"), std::string::npos);
    // What the GUI changed is there, in a deleted key too (with its values only).
    EXPECT_EQ(after.stringValue(kApp, "CmdHistory"), "disp(2)");
    // Setting Theme makes the deleted key Settings again, but its old sub-key Window stays gone.
    EXPECT_EQ(after.stringValue(kApp + "\\Settings", "Theme"), "dark");
    EXPECT_EQ(after.intValue(kApp, "MemMin"), 0x7e8000);
    // The GUI's view follows the file it wrote.
    EXPECT_EQ(gui.text(), after.text());
}

TEST_F(RegistryStore, FirstLineCountsAndChangesReachEveryCopy) {
    const std::string text =
        "[" + kApp + "]\n"
        "\"A\"=dword:00000001\n"
        "\"a\"=dword:00000002\n"
        "[" + kApp + "\\Sub]\n"
        "[" + kApp + "]\n"
        "\"A\"=\"three\"\n";
    SettingsStore store;
    store.loadText(text);
    EXPECT_EQ(store.intValue(kApp, "a"), 1);
    // The first line of a name decides the type too: the later text "three" does not stand in for
    // it, although a text was asked for.
    EXPECT_EQ(store.stringValue(kApp, "A"), std::nullopt);  // the first line is an integer
    ASSERT_TRUE(store.setString(kApp, "A", "four"));
    // The first line is replaced in place, and the other two lines of the name go, in the same
    // section and in the repeated one. Otherwise a later deletion could uncover an old value. The
    // repeated key line stays, now without values.
    EXPECT_EQ(store.text(),
              "[" + kApp + "]\n"
              "\"A\"=\"four\"\n"
              "[" + kApp + "\\Sub]\n"
              "[" + kApp + "]\n");
    ASSERT_TRUE(store.deleteValue(kApp, "a"));
    EXPECT_EQ(store.stringValue(kApp, "A"), std::nullopt);
}

TEST_F(RegistryStore, RefusesKeysThatNameNoKeyAndTextsThatAreNoUtf8) {
    SettingsStore store;
    // Refused are an empty key, a bare root, an unknown root such as HKLM, and paths with an empty
    // part: a doubled, trailing or leading backslash.
    for (const char* key : {"", "HKEY_CURRENT_USER", "HKLM\\Software", "HKEY_CURRENT_USER\\\\x",
                            "HKEY_CURRENT_USER\\Software\\", "\\Software"}) {
        EXPECT_FALSE(store.setInt(key, "V", 1)) << key;
        // False means the key itself is invalid; for a valid key without such a value the deletion
        // returns true.
        EXPECT_FALSE(store.deleteValue(key, "V")) << key;
    }
    EXPECT_FALSE(store.setString(kApp, "V", "\xc3"));
    EXPECT_FALSE(store.setInt(kApp, "\xff", 1));
    // A refused change must leave nothing queued, or a later save would write it.
    EXPECT_FALSE(store.hasPendingChanges());
    EXPECT_EQ(store.text(), "");
}

TEST_F(RegistryStore, LastLineWithoutLineEndGetsOneBeforeAnAddition) {
    putStore("[" + kApp + "]\n\"A\"=dword:00000001");
    SettingsStore store;
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.setInt(kApp, "A", 2));  // replaced: the line stays without LF
    ASSERT_EQ(store.save(), 0);
    EXPECT_EQ(readFile(store_), "[" + kApp + "]\n\"A\"=dword:00000002");
    ASSERT_TRUE(store.setInt(kApp, "B", 3));
    ASSERT_EQ(store.save(), 0);
    // Without the added LF the two values would run together on one line, which is malformed, and
    // both would be lost. The added line itself ends with LF.
    EXPECT_EQ(readFile(store_), "[" + kApp + "]\n\"A\"=dword:00000002\n\"B\"=dword:00000003\n");
}

TEST_F(RegistryStore, UnsavedChangesStayVisibleAfterALoad) {
    putStore("[" + kApp + "]\n\"A\"=dword:00000001\n");
    SettingsStore store;
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.setInt(kApp, "B", 2));
    // Stands for another program's write while B is still queued. The load takes A from the new
    // file and lays the queued B over it.
    putStore("[" + kApp + "]\n\"A\"=dword:00000009\n");
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.intValue(kApp, "A"), 9);
    EXPECT_EQ(store.intValue(kApp, "B"), 2);
    // Only the last change of a value is written.
    ASSERT_TRUE(store.setInt(kApp, "b", 4));
    ASSERT_EQ(store.save(), 0);
    // "b" and "B" are one value, so the second change takes the place of the first in the queue,
    // and the file gets the spelling and number of the later one.
    EXPECT_EQ(readFile(store_), "[" + kApp + "]\n\"A\"=dword:00000009\n\"b\"=dword:00000004\n");
}

}  // namespace

namespace {

TEST_F(RegistryStore, NewKeysTakeTheSpellingOfTheirExistingParents) {
    SettingsStore store;
    store.loadText("[HKEY_CURRENT_USER\\software\\HALVORN]\n\"v\"=\"1\"\n\n[HKEY_USERS\\x]\n");
    ASSERT_TRUE(store.setInt(kApp, "MemMin", 1));
    // The existing parents keep their own case, and just the missing parts, orvaline-gui and 1.0,
    // come from the requested key. Taking the whole requested spelling would make key lines that
    // differ from their parents.
    EXPECT_EQ(store.text(),
              "[HKEY_CURRENT_USER\\software\\HALVORN]\n\"v\"=\"1\"\n"
              "[HKEY_CURRENT_USER\\software\\HALVORN\\orvaline-gui]\n"
              "[HKEY_CURRENT_USER\\software\\HALVORN\\orvaline-gui\\1.0]\n"
              "\"MemMin\"=dword:00000001\n"
              "\n[HKEY_USERS\\x]\n");
    EXPECT_EQ(store.intValue(kApp, "MEMMIN"), 1);
}

}  // namespace

namespace {

// Reads, sets and deletes in any order see what a fresh read of the text
// would: the lines are split once and each key's sections found once
// until a change moves them.
TEST_F(RegistryStore, ReadsFollowEveryChangeWithoutSplittingAgain) {
    SettingsStore store;
    // The key kApp has two sections with a value A in each, and a malformed line, so a cached list
    // of sections or lines that goes stale after a change gives wrong answers below.
    ASSERT_TRUE(store.loadText("[" + kApp + "]\n\"A\"=dword:00000001\n\"bad line\n"
                               "[HKEY_USERS\\x]\n\"A\"=\"other\"\n"
                               "[" + kApp + "]\n\"A\"=dword:00000007\n\"B\"=\"b\"\n"
                               "[" + kRecent + "]\n\"File1\"=\"/a.ov\"\n"));
    // The count right after loading is the baseline; the steps must not raise it.
    const int64_t splits = store.textsSplit();
    struct Step {
        // For a read, a non-empty text is the expected string, else a non-zero number is the
        // expected integer, and neither means that the value must be absent. A step can therefore
        // not expect the integer 0 or an empty string.
        char op;  // 's' set a text, 'i' set a number, 'd' delete, 'r' read
        std::string key, name, text;
        int32_t number;
    };
    const std::vector<Step> steps = {
        {'r', kApp, "a", "", 1},        {'r', kApp, "B", "b", 0},
        {'r', "HKEY_USERS\\X", "a", "other", 0},
        {'d', kApp, "A", "", 0},        {'r', kApp, "A", "", 0},  // both lines of A went
        {'i', kApp, "A", "", -5},       {'r', kApp, "a", "", -5},
        {'s', kRecent, "File2", "/b.ov", 0}, {'r', kRecent, "file2", "/b.ov", 0},
        {'s', kApp + "\\New\\Deep", "v", "x", 0}, {'r', kApp + "\\new\\deep", "V", "x", 0},
        {'r', kRecent, "File1", "/a.ov", 0},      {'r', kApp, "B", "b", 0},
        {'d', kRecent, "File1", "", 0}, {'r', kRecent, "File1", "", 0},
        {'r', "HKEY_USERS\\x", "A", "other", 0},
    };
    std::map<std::pair<std::string, std::string>, Step> expected;
    for (const Step& step : steps) {
        switch (step.op) {
            case 's': ASSERT_TRUE(store.setString(step.key, step.name, step.text)); break;
            case 'i': ASSERT_TRUE(store.setInt(step.key, step.name, step.number)); break;
            case 'd': ASSERT_TRUE(store.deleteValue(step.key, step.name)); break;
            case 'r': {
                // The same answer as a store that reads the text afresh.
                SettingsStore fresh;
                // The fresh store splits the text for itself. The count belongs to each store, so
                // this does not disturb the check at the end.
                ASSERT_TRUE(fresh.loadText(store.text()));
                EXPECT_EQ(store.intValue(step.key, step.name), fresh.intValue(step.key, step.name)) << step.name;
                EXPECT_EQ(store.stringValue(step.key, step.name), fresh.stringValue(step.key, step.name))
                    << step.name;
                if (!step.text.empty()) {
                    EXPECT_EQ(store.stringValue(step.key, step.name), step.text);
                }
                if (step.text.empty() && step.number != 0) {
                    EXPECT_EQ(store.intValue(step.key, step.name), step.number);
                }
                if (step.text.empty() && step.number == 0) {
                    EXPECT_FALSE(store.intValue(step.key, step.name).has_value()) << step.name;
                    EXPECT_FALSE(store.stringValue(step.key, step.name).has_value()) << step.name;
                }
                break;
            }
        }
    }
    // Insertions and deletions shift lines, yet the store must follow them without splitting its
    // text again.
    EXPECT_EQ(store.textsSplit(), splits);
}

// A large store (tens of megabytes) is split once however many values are
// read and set: a start reads dozens and a close sets several.
TEST_F(RegistryStore, LargeStoreIsSplitOnceForAllReads) {
    std::string text;
    // The loop stops at the first section past 20 MiB, so the 24 MiB reserved leave room for the
    // last lines without the string being copied as it grows.
    text.reserve(size_t(24) << 20);
    for (int k = 0; text.size() < (size_t(20) << 20); ++k) {
        text += "[HKEY_CURRENT_USER\\Software\\Bulk\\K" + std::to_string(k) + "]\n";
        for (int v = 0; v < 16; ++v) text += "\"V" + std::to_string(v) + "\"=\"some value text here\"\n";
    }
    // The key that is read stands at the very end, the worst place for a search from the start of
    // the text.
    text += "[" + kApp + "]\n\"MemMin\"=dword:00800000\n";
    putStore(text);
    SettingsStore store;
    ASSERT_TRUE(store.load());
    EXPECT_EQ(store.textsSplit(), 1);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(store.readInt(kApp, "MemMin", 0), 0x800000);
        // Names that do not exist are asked for as well, since a miss must not lead to another
        // split.
        EXPECT_EQ(store.readString(kApp, "Missing" + std::to_string(i), "d"), "d");
    }
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(store.setInt(kApp, "W" + std::to_string(i), i));
    EXPECT_EQ(store.readInt(kApp, "W9", -1), 9);
    EXPECT_EQ(store.readString("HKEY_CURRENT_USER\\Software\\Bulk\\K7", "v3", ""), "some value text here");
    EXPECT_EQ(store.textsSplit(), 1);
    ASSERT_EQ(store.save(), 0);
    // The one further split comes from the save, which works on the file's current text and not on
    // the one in memory.
    EXPECT_EQ(store.textsSplit(), 2);
    SettingsStore again;
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.readInt(kApp, "W3", -1), 3);
}

// A save waits while another writer holds the lock beside the store, and
// then writes on the text that writer left.
TEST_F(RegistryStore, SaveWaitsForTheWritersLock) {
    putStore("[" + kApp + "]\n\"A\"=dword:00000001\n");
    SettingsStore store;
    ASSERT_TRUE(store.load());
    ASSERT_TRUE(store.setInt(kApp, "B", 2));
    const std::string lockPath = orv::platform::settingsStoreLockPath(store_);
    EXPECT_EQ(lockPath, store_ + ".lock");
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A flock lock belongs to the open file and not to the process, so this descriptor can shut
    // out the store's own one within the same program and play the other writer.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> saved{false};
    // Written by the thread and read only after join(), so it needs no atomic, unlike saved, which
    // is read while the thread runs.
    int rc = -1;
    std::thread saver([&] {
        rc = store.save();
        saved = true;
    });
    // The other writer's read-change-rename, while the save waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(saved.load());
    // This must happen before the unlock: the save may go on as soon as the lock is free, and it
    // has to find this text.
    putStore("[" + kApp + "]\n\"A\"=dword:00000001\n[HKEY_USERS\\Other]\n\"x\"=\"1\"\n");
    ASSERT_EQ(flock(fd, LOCK_UN), 0);
    saver.join();
    close(fd);
    EXPECT_EQ(rc, 0);
    // Both writers' work is there: B at the end of its own section, and the key Other after it. A
    // save that had read the file before it got the lock would have dropped Other.
    EXPECT_EQ(readFile(store_),
              "[" + kApp + "]\n\"A\"=dword:00000001\n\"B\"=dword:00000002\n[HKEY_USERS\\Other]\n\"x\"=\"1\"\n");
}

}  // namespace
