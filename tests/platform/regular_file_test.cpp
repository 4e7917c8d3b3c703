// Whole input files: only regular files are read, a pipe or a device is
// never opened and never waited for, and a size above the limit is refused
// before anything is read.

#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::WholeFileStatus;

class RegularFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/regular_file_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        // A read that waits for a pipe's writer ends the program instead of
        // hanging the suite.
        alarm(60);
    }
    void TearDown() override {
        alarm(0);
        const std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static void put(const std::string& p, const std::string& text) {
        std::ofstream(p, std::ios::binary) << text;
    }
    std::string dir_;
};

TEST_F(RegularFileTest, StatusOfEachKindOfName) {
    put(path("text.ov"), std::string("a\0b\xff\n", 5));
    put(path("empty.ov"), "");
    ASSERT_EQ(mkfifo(path("pipe.ov").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(path("folder.ov").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path("text.ov").c_str(), path("to_text.ov").c_str()), 0);
    ASSERT_EQ(symlink(path("pipe.ov").c_str(), path("to_pipe.ov").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere.ov").c_str(), path("dangling.ov").c_str()), 0);
    struct Case {
        std::string name;
        WholeFileStatus status;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {path("text.ov"), WholeFileStatus::Ok, std::string("a\0b\xff\n", 5)},
        {path("to_text.ov"), WholeFileStatus::Ok, std::string("a\0b\xff\n", 5)},
        {path("empty.ov"), WholeFileStatus::Ok, ""},
        {path("pipe.ov"), WholeFileStatus::NotRegular, ""},
        {path("to_pipe.ov"), WholeFileStatus::NotRegular, ""},
        {path("folder.ov"), WholeFileStatus::NotRegular, ""},
        {"/dev/zero", WholeFileStatus::NotRegular, ""},
        {"/dev/null", WholeFileStatus::NotRegular, ""},
        {path("missing.ov"), WholeFileStatus::Missing, ""},
        {path("dangling.ov"), WholeFileStatus::Missing, ""},
        {path("text.ov/below"), WholeFileStatus::Missing, ""},
        {"", WholeFileStatus::Missing, ""},
    };
    for (const Case& c : cases) {
        std::string bytes = "left over";
        EXPECT_EQ(platform::readRegularFile(c.name, 0, &bytes), c.status) << c.name;
        EXPECT_EQ(bytes, c.bytes) << c.name;
        int64_t size = -1;
        WholeFileStatus status = WholeFileStatus::Ok;
        const int fd = platform::openRegularFile(c.name, 0, &size, &status);
        EXPECT_EQ(status, c.status) << c.name;
        EXPECT_EQ(fd >= 0, c.status == WholeFileStatus::Ok) << c.name;
        if (fd >= 0) {
            EXPECT_EQ(size, int64_t(c.bytes.size())) << c.name;
            close(fd);
        }
    }
}

TEST_F(RegularFileTest, SizeLimitIsCheckedBeforeReading) {
    // A sparse file of 3 GiB is refused from its size alone: nothing is
    // read (which would take long and the memory of it).
    const std::string huge = path("huge.ov");
    put(huge, "");
    ASSERT_EQ(truncate(huge.c_str(), int64_t(3) << 30), 0);
    std::string bytes;
    EXPECT_EQ(platform::readRegularFile(huge, int64_t(64) << 20, &bytes), WholeFileStatus::TooLarge);
    EXPECT_TRUE(bytes.empty());

    // At the limit and one byte past it, for a few limits.
    for (int64_t limit : {int64_t(1), int64_t(7), int64_t(65536), int64_t(65537), int64_t(200000)}) {
        const std::string at = path("at.ov");
        put(at, std::string(size_t(limit), 'x'));
        EXPECT_EQ(platform::readRegularFile(at, limit, &bytes), WholeFileStatus::Ok) << limit;
        EXPECT_EQ(int64_t(bytes.size()), limit);
        EXPECT_EQ(platform::readRegularFile(at, limit - 1 > 0 ? limit - 1 : -1, &bytes),
                  limit - 1 > 0 ? WholeFileStatus::TooLarge : WholeFileStatus::Ok)
            << limit;
    }
    // 0 and below: no limit.
    put(path("some.ov"), std::string(100000, 'y'));
    EXPECT_EQ(platform::readRegularFile(path("some.ov"), 0, &bytes), WholeFileStatus::Ok);
    EXPECT_EQ(bytes.size(), 100000u);
    EXPECT_EQ(platform::readRegularFile(path("some.ov"), -5, &bytes), WholeFileStatus::Ok);
}

TEST_F(RegularFileTest, UnreadableFileIsNotMissing) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    put(path("secret.ov"), "x");
    ASSERT_EQ(chmod(path("secret.ov").c_str(), 0), 0);
    std::string bytes;
    EXPECT_EQ(platform::readRegularFile(path("secret.ov"), 0, &bytes), WholeFileStatus::Unreadable);
}

}  // namespace
