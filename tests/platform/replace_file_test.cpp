/*
 * Saves files through ReplacingFile and replaceFileContents, then looks at what is left in the
 * folder. The calls run open, write, commit: the bytes collect in a temporary beside the target
 * and commit puts them in the target's place, while a discard, a failed write or a dropped object
 * leaves the old file as it was. ReplaceFileTest gives each test an empty folder of its own, so
 * comparing entries() with the expected names also shows a temporary left behind. temporaryName is
 * tested by itself for length, whole characters and uniqueness.
 */
#include "platform/replace_file.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace {

using orv::platform::ReplacingFile;
using orv::platform::replaceFileContents;
using orv::platform::temporaryName;

// True when the bytes are whole UTF-8 sequences.
bool wholeUtf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence: 0xE4 & 0xF0 is 0xE0, so 3 bytes. A
        // continuation byte such as 0x96 in this place matches no pattern and gives 0, which is
        // how a character that lost its start is found.
        const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

std::string repeat(const std::string& piece, size_t times) {
    std::string s;
    for (size_t i = 0; i < times; ++i) s += piece;
    return s;
}

class ReplaceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array, and dir_
        // is taken from it only after the call.
        char pattern[] = "/tmp/replace_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        // rmdir removes only an empty folder, so the entries go first. If SetUp failed, dir_ is
        // empty, entries() finds nothing and the rmdir simply fails.
        for (const std::string& name : entries()) std::remove((dir_ + "/" + name).c_str());
        rmdir(dir_.c_str());
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static std::string read(const std::string& p) {
        // A file that cannot be opened reads as an empty string, the same as an empty file.
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void put(const std::string& p, const std::string& text) {
        // The unnamed stream is closed at the end of the statement, so the bytes are in the file
        // before the next line runs.
        std::ofstream(p, std::ios::binary) << text;
    }
    // The names in the folder ("." and ".." left out), sorted.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir_.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string n = e->d_name;
                if (n != "." && n != "..") names.push_back(n);
            }
            closedir(d);
        }
        // readdir gives the names in no fixed order; the tests compare whole vectors.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

TEST_F(ReplaceFileTest, NewFileGetsTheBytesAndTheUsualMode) {
    // The mask can only be read by setting another one, so it is set and put back at once. With a
    // mask of 022 the expected mode below is 0644.
    const mode_t mask = umask(022);
    umask(mask);
    EXPECT_EQ(replaceFileContents(path("new.ov"), "abc\n", 4), 0);
    EXPECT_EQ(read(path("new.ov")), "abc\n");
    struct stat st {};
    ASSERT_EQ(stat(path("new.ov").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    EXPECT_EQ(entries(), std::vector<std::string>{"new.ov"});
}

TEST_F(ReplaceFileTest, ReplacedFileKeepsItsPermissions) {
    // None of these modes is the 0644 a new file would get under a mask of 022. All let the owner
    // write, so put() can refill the file left by the previous turn.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0755), mode_t(0604)}) {
        put(path("doc.ov"), "old text");
        ASSERT_EQ(chmod(path("doc.ov").c_str(), mode), 0);
        EXPECT_EQ(replaceFileContents(path("doc.ov"), "new", 3), 0);
        EXPECT_EQ(read(path("doc.ov")), "new");
        struct stat st {};
        ASSERT_EQ(stat(path("doc.ov").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    }
}

TEST_F(ReplaceFileTest, SymbolicLinkStaysAndItsTargetIsReplaced) {
    put(path("real.ov"), "old");
    // The link text is relative to the link's folder, not to the working directory, yet target()
    // has to give the full path.
    ASSERT_EQ(symlink("real.ov", path("link.ov").c_str()), 0);
    ReplacingFile file;
    ASSERT_TRUE(file.open(path("link.ov")));
    EXPECT_EQ(file.target(), path("real.ov"));
    EXPECT_TRUE(file.write("replaced", 8));
    EXPECT_TRUE(file.commit());
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the regular file.
    ASSERT_EQ(lstat(path("link.ov").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read(path("real.ov")), "replaced");
    EXPECT_EQ(read(path("link.ov")), "replaced");
    EXPECT_EQ((std::vector<std::string>{"link.ov", "real.ov"}), entries());
}

TEST_F(ReplaceFileTest, DiscardLeavesTheOldFileAndNoTemporary) {
    put(path("doc.ov"), "old text");
    {
        ReplacingFile file;
        ASSERT_TRUE(file.open(path("doc.ov")));
        EXPECT_TRUE(file.write("cut off after data {@", 21));
        EXPECT_TRUE(file.flush());
        EXPECT_EQ(entries().size(), 2u);  // the temporary beside the file
        file.discard();
    }
    EXPECT_EQ(read(path("doc.ov")), "old text");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.ov"});
    {
        // An object dropped without commit discards as well.
        ReplacingFile file;
        ASSERT_TRUE(file.open(path("doc.ov")));
        file.write("x", 1);
    }
    EXPECT_EQ(read(path("doc.ov")), "old text");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.ov"});
}

TEST_F(ReplaceFileTest, LargeWritesPassTheBuffer) {
    std::string text;
    // The alphabet does not divide the piece size (100 % 26 is 22), so neighbouring pieces start
    // with different letters and a lost or swapped one shows in the comparison.
    for (int i = 0; i < 200000; ++i) text += char('a' + i % 26);
    ReplacingFile file;
    ASSERT_TRUE(file.open(path("big.ov")));
    // Small pieces, then one larger than the buffer.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(file.write(text.data() + i * 100, 100));
    ASSERT_TRUE(file.write(text.data() + 100000, 100000));
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read(path("big.ov")), text);
}

TEST_F(ReplaceFileTest, WriteErrorIsReportedAndKeepsTheOldFile) {
    // A file size limit makes the writes fail with EFBIG.
    put(path("doc.ov"), "old text");
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // The default action of SIGXFSZ ends the program; ignored, it lets the write return EFBIG
    // instead.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered, so the process may raise it again. From the successful
    // setrlimit until the limit is restored nothing is asserted, since a failed ASSERT would
    // return with the limit still in force.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string text(300000, 'x');
    ReplacingFile file;
    const bool opened = file.open(path("doc.ov"));
    bool wrote = opened;
    // A buffered write may succeed although its bytes do not fit, so the loop goes on until one
    // fails. 300 pieces of 1000 bytes are far beyond the limit of 4096.
    for (int i = 0; wrote && i < 300; ++i) wrote = file.write(text.data(), 1000);
    const bool committed = opened && file.commit();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(committed);
    // The commit after the failed write must not replace the first error with another.
    EXPECT_EQ(file.error(), EFBIG);
    EXPECT_FALSE(file.write("y", 1));  // nothing more after a failure
    EXPECT_EQ(read(path("doc.ov")), "old text");
    EXPECT_EQ(entries(), std::vector<std::string>{"doc.ov"});
}

TEST_F(ReplaceFileTest, UnwritableTargetsFailAtOpen) {
    const struct {
        const char* name;
        int error;
    } cases[] = {{"missing/doc.ov", ENOENT}, {"", ENOENT}};
    for (const auto& c : cases) {
        ReplacingFile file;
        // path("") would name the folder itself, so the empty name is passed on as it is.
        EXPECT_FALSE(file.open(*c.name ? path(c.name) : std::string())) << c.name;
        EXPECT_EQ(file.error(), c.error) << c.name;
        EXPECT_FALSE(file.commit());
    }
    // A folder is not replaced by a file.
    ASSERT_EQ(mkdir(path("folder").c_str(), 0755), 0);
    ReplacingFile file;
    EXPECT_FALSE(file.open(path("folder")));
    EXPECT_EQ(file.error(), EISDIR);
    rmdir(path("folder").c_str());
    EXPECT_TRUE(entries().empty());
}

// Names of exactly 255 bytes, the most a name may have here: ASCII, CJK
// (3 bytes a character), a character of 4 bytes, a leading dot.
const std::string kLongNames[] = {
    repeat("a", 252) + ".ov",
    repeat("\u4e16", 84) + ".ov",
    repeat("\U0001F600", 62) + "xyzw.ov",
    "." + repeat("x", 250) + ".ovd",
    repeat("\u00e9", 125) + "xy.ov",
};

TEST_F(ReplaceFileTest, TemporaryNamesStayWithinTheLimitAndKeepWholeCharacters) {
    // The last four bases are all 255 bytes long (85 * 3, 63 * 4 + 3, 127 * 2 + 1), with
    // characters of 1 to 4 bytes, so cutting at a fixed byte could split a character.
    const std::string bases[] = {"", "a", ".hidden", repeat("b", 200), repeat("c", 255), repeat("\u4e16", 85),
                                 repeat("\U0001F600", 63) + "abc", repeat("\u00e9", 127) + "z"};
    for (const std::string& base : bases) {
        for (int64_t limit : {int64_t(255), int64_t(143), int64_t(0)}) {
            const std::string name = temporaryName(base, limit, 7);
            EXPECT_LE(int64_t(name.size()), limit == 0 ? int64_t(255) : limit) << base.size();
            // A dot and ".tmp" are the least a name can be; the substr below relies on it.
            ASSERT_GE(name.size(), 5u);
            EXPECT_EQ(name[0], '.');
            EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
            EXPECT_TRUE(wholeUtf8(name)) << name;
            // The start of the target's name, as much as fits.
            size_t prefix = 0;
            while (prefix < base.size() && 1 + prefix < name.size() && name[1 + prefix] == base[prefix]) ++prefix;
            // With a limit of 0 a second dot follows the first instead of the start of the
            // target's name.
            if (limit == 0) {
                EXPECT_EQ(name[1], '.') << name;
            }
            // Up to 215 bytes the base must be kept whole, which leaves 40 bytes for everything
            // the temporary adds.
            if (limit == 255 && base.size() + 40 <= 255) {
                EXPECT_EQ(prefix, base.size()) << name;
            }
            if (limit == 255 && base.size() >= 255) {
                EXPECT_GE(prefix, 200u) << name;
            }
        }
    }
    // Another count or another call gives another name.
    const std::string base = repeat("d", 255);
    EXPECT_NE(temporaryName(base, 255, 1), temporaryName(base, 255, 2));
    // The arguments are equal here, so something besides the count has to change from call to
    // call.
    EXPECT_NE(temporaryName(base, 255, 3), temporaryName(base, 255, 3));
}

TEST_F(ReplaceFileTest, NamesOfTheFullLengthAreSavedAndReplaced) {
    for (const std::string& name : kLongNames) {
        ASSERT_EQ(name.size(), 255u);
        const std::string p = dir_ + "/" + name;
        ReplacingFile file;
        // Appending a suffix to such a name would pass the limit: 255 + 4 bytes for ".tmp" is 259.
        // The temporary therefore needs a shortened name for open to succeed.
        ASSERT_TRUE(file.open(p)) << name << ": " << file.error();
        ASSERT_TRUE(file.write("first", 5));
        ASSERT_TRUE(file.commit()) << file.error();
        EXPECT_EQ(read(p), "first");
        // Replacing it goes through a temporary too.
        EXPECT_EQ(replaceFileContents(p, "second", 6), 0) << name;
        EXPECT_EQ(read(p), "second");
        EXPECT_EQ(entries(), std::vector<std::string>{name});
        std::remove(p.c_str());
    }
    // A name longer than the file system takes fails as it should, and
    // leaves nothing.
    ReplacingFile file;
    EXPECT_FALSE(file.open(dir_ + "/" + repeat("a", 256)));
    EXPECT_EQ(file.error(), ENAMETOOLONG);
    EXPECT_TRUE(entries().empty());
}

// Two writers of one long name at once get temporaries of their own.
TEST_F(ReplaceFileTest, TemporariesOfOneLongNameDoNotMeet) {
    const std::string p = dir_ + "/" + kLongNames[1];
    ReplacingFile a, b;
    ASSERT_TRUE(a.open(p));
    ASSERT_TRUE(b.open(p));
    EXPECT_EQ(entries().size(), 2u);
    ASSERT_TRUE(a.write("a", 1));
    ASSERT_TRUE(b.write("b", 1));
    // Each commit replaces the whole target, so the later one wins and "b" remains.
    ASSERT_TRUE(a.commit());
    ASSERT_TRUE(b.commit());
    EXPECT_EQ(read(p), "b");
    EXPECT_EQ(entries(), std::vector<std::string>{kLongNames[1]});
    std::remove(p.c_str());
}

}  // namespace
