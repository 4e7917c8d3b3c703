// File and stream builtins, formatted input, file names and the file slots
// of fopen, called directly on a fresh engine.

#include "builtins/io/files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/io/fd.h"
#include "builtins/io/filenames.h"
#include "builtins/io/fopen.h"
#include "builtins/io/scan.h"
#include "engine/errors.h"
#include "platform/files_text.h"
#include "tests/engine/engine_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// UTF-8 and 16-bit text of file names

struct DecodeCase {
    std::string bytes;
    std::u16string units;
};

// Malformed bytes are dropped without a trace: a sequence cut short gives nothing, and the stray
// 0x80 between A and B disappears. The literal is split before "B" because the hex escape would
// otherwise swallow that letter.
TEST(FileNameText, DecodesUtf8) {
    const DecodeCase cases[] = {
        {"\xE2\x82\xAC", u"\x20AC"},
        {"\xC3", u""},
        {"A\x80" "B", u"AB"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xF0\x9F\x98", u""},
        {"x\xC3\xA9y", u"x\x00E9y"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(platform::utf8BytesToWide(c.bytes.data(), int64_t(c.bytes.size())), c.units)
            << c.bytes;
    }
}

// U+07FF is the last two-byte code and U+0800 the first three-byte one. A high surrogate without
// its partner is not rejected but encoded alone: D83D gives ED A0 BD.
TEST(FileNameText, EncodesUnitsAndPairs) {
    const DecodeCase cases[] = {
        {"\xDF\xBF", u"\x07FF"},
        {"\xE0\xA0\x80", u"\x0800"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        {"\xED\xA0\xBD" "a", u"\xD83D" "a"},
        {"abc", u"abc"},
    };
    for (const DecodeCase& c : cases) EXPECT_EQ(platform::wideToUtf8(c.units), c.bytes);
    // A name above U+FFFF survives both ways.
    const std::string name = "f\xF0\x9F\x98\x80.txt";
    EXPECT_EQ(platform::wideToUtf8(platform::utf8BytesToWide(name.data(), int64_t(name.size()))),
              name);
}

// Both kinds of slash separate, and the last one of either kind decides. A name without any comes
// back whole.
TEST(FileNameText, FileNamePart) {
    EXPECT_EQ(platform::fileNamePart(u"C:\\dir/sub\\name.ov"), u"name.ov");
    EXPECT_EQ(platform::fileNamePart(u"bare"), u"bare");
    EXPECT_EQ(platform::fileNamePart(u""), u"");
}

// ---------------------------------------------------------------------------
// Builtins on the value stacks

class FileBuiltinTest : public zem_test::EngineTest {
protected:
    // The size is passed along, so text with zero bytes inside is pushed in full.
    void pushText(const std::string& s) {
        ASSERT_EQ(zem::pushCString(ctx, int64_t(s.size()), s.data()), 0);
    }
    // Reads the top value without popping it. Each 16-bit character is cut to its low byte, so
    // this fits only results whose characters are below 256.
    std::string topText() {
        uint16_t* chars = nullptr;
        int64_t n = 0;
        EXPECT_EQ(zem::getWideString(ctx, 0, &chars, &n), 0);
        std::string s;
        for (int64_t i = 0; i < n; ++i) s.push_back(char(chars[i] & 0xFF));
        return s;
    }
    // Each value takes three entries of the descriptor stack, hence the division.
    int64_t values() const { return ctx->descriptorTop / 3; }
};

// Expected results of one scan: the values, whether they come back as text, the number of
// conversions made and the number of characters read.
struct ScanCase {
    const char* text;
    const char* format;
    std::vector<double> values;
    bool isChar;
    double count;
    double consumed;
};

// The format is reused until the text ends or stops matching. %i takes the prefixes 0x, 0 and 0b,
// but %x reads just the 0 of "0x1F" and stops. The newline ends "1\n2" after one number. Text
// mixed with numbers comes back as character codes, so "abc 12" gives four values from two
// conversions. A skipped %*d counts as a conversion but stores nothing, and the unfinished
// exponent in "3e" counts as read.
TEST_F(FileBuiltinTest, ScanTable) {
    const ScanCase cases[] = {
        {"0x1F 017 0b101 -9", "%i", {31, 15, 5, -9}, false, 4, 17},
        {"12 34", "%d", {12, 34}, false, 2, 5},
        {"1\n2", "%d", {1}, false, 1, 1},
        {"abc def", "%s", {'a', 'b', 'c', 'd', 'e', 'f'}, true, 2, 7},
        {"abc 12", "%s%d", {97, 98, 99, 12}, false, 2, 6},
        {"0x1F", "%x", {0}, false, 1, 1},
        {"1.5e2x", "%f", {150}, false, 1, 5},
        {"3e", "%f", {3}, false, 1, 2},
        {".5", "%g", {0.5}, false, 1, 2},
        {"Inf", "%f", {}, false, 0, 0},
        {"12345", "%2d", {12, 34, 5}, false, 3, 5},
        {"7 8", "%*d %d", {8}, false, 2, 3},
        {"a,b", "%c,", {'a', 'b'}, true, 2, 3},
        {"x", "  ", {}, false, 0, 0},
        {"-12 +7", "%d", {-12, 7}, false, 2, 6},
        {"1 2", "", {}, false, 0, 0},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.format);
        const int64_t before = values();
        pushText(c.text);
        pushText(c.format);
        ASSERT_EQ(zem::sscanfBuiltin(ctx, 2, 3), 0);
        // The two arguments are replaced by three results.
        ASSERT_EQ(values(), before + 3);
        double consumed = -1, count = -1;
        // Index 0 is the top of the stack: the values are there, the count below them and the
        // number of characters read at the bottom.
        ASSERT_EQ(zem::getRealScalar(ctx, 2, &consumed), 0);
        ASSERT_EQ(zem::getRealScalar(ctx, 1, &count), 0);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(consumed, c.consumed);
        if (c.isChar) {
            ASSERT_TRUE(zem::isChar(ctx, 0));
            std::string expected;
            for (double v : c.values) expected.push_back(char(v));
            EXPECT_EQ(topText(), expected);
        } else {
            int64_t n = 0;
            double* re = nullptr;
            ASSERT_EQ(zem::getDoubleArray(ctx, 0, nullptr, nullptr, &n, &re, nullptr), 0);
            EXPECT_EQ(std::vector<double>(re, re + n), c.values);
        }
        // Removes the three results, so the next case starts with the stack as it was.
        zem::dropValues(ctx, 0, 3);
    }
}

TEST_F(FileBuiltinTest, ScanRejectsNonText) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    pushText("%d");
    EXPECT_EQ(zem::sscanfBuiltin(ctx, 2, 1), zem::kErrWrongType47);
}

TEST_F(FileBuiltinTest, PrecisionTable) {
    const zem::PrecisionRecord* t = zem::precisionTable();
    int n = 0;
    while (t[n].name[0] != '\0') ++n;
    EXPECT_EQ(n, 36);
    // Pins the record layout at 32 bytes, name included; a new field or a longer name would fail
    // here.
    EXPECT_EQ(sizeof(zem::PrecisionRecord), 32u);
    struct Case {
        const char* text;
        int rc;
        int64_t size;
        uint8_t swap;
        uint8_t keep;
    } cases[] = {
        {"int32", 0, 4, 0, 0},     {"int32;b", 0, 4, 1, 0},   {"*uint16;b", 0, 2, 1, 1},
        {"int8;b", 0, 1, 0, 0},    {"double;l", 0, 8, 0, 0},  {"Int32", zem::kErrUnknownOpt, 0, 0, 0},
        {"uint16;b;b", 109, 0, 0, 0}, {"verylongname", zem::kErrObjTooLarge, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        pushText(c.text);
        int64_t size = 0;
        uint8_t u = 0, swap = 0, ch = 0, fl = 0, keep = 0;
        EXPECT_EQ(zem::parseBinaryPrecision(ctx, &size, &u, &swap, &ch, &fl, &keep), c.rc);
        // The outputs are compared only on success; nothing is expected of them after an error.
        if (c.rc == 0) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(swap, c.swap);
            EXPECT_EQ(keep, c.keep);
        }
        zem::popValue(ctx);
    }
}

TEST_F(FileBuiltinTest, SreadAndByteWrites) {
    // sread of 1 0 0 0 2 0 0 0 as int32 and as big-endian int32.
    const char raw[] = {1, 0, 0, 0, 2, 0, 0, 0};
    // The length is given as 8 because the bytes contain zeros, which would end a C string after
    // the first byte.
    ASSERT_EQ(zem::pushCString(ctx, 8, raw), 0);
    ASSERT_EQ(zem::pushEmptyMatrix(ctx), 0);
    pushText("int32;b");
    ASSERT_EQ(zem::sreadBuiltin(ctx, 3, 1), 0);
    // Read from the high byte down, 01 00 00 00 is 1 << 24 = 16777216, and 02 00 00 00 is twice
    // that.
    EXPECT_EQ(doubles(0), (std::vector<double>{16777216, 33554432}));
    zem::popValue(ctx);
    // fwrite's byte order: 258 as big-endian uint16 is 1 2.
    ASSERT_EQ(zem::pushRealScalar(ctx, 258), 0);
    pushText("uint16;b");
    ASSERT_EQ(zem::bwriteBuiltin(ctx, 2, 1), 0);
    int64_t n = 0, width = 0;
    uint8_t u = 0;
    void* data = nullptr;
    ASSERT_EQ(zem::getIntegerArray(ctx, 0, nullptr, nullptr, &n, &width, &u, &data), 0);
    ASSERT_EQ(n, 2);
    // 258 = 1 * 256 + 2, so the high byte 1 must come first.
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], 1);
    EXPECT_EQ(static_cast<uint8_t*>(data)[1], 2);
    zem::popValue(ctx);
    // swrite of 65 as int16: the characters 65 and 0.
    ASSERT_EQ(zem::pushRealScalar(ctx, 65), 0);
    pushText("int16");
    ASSERT_EQ(zem::swriteBuiltin(ctx, 2, 1), 0);
    // The length 2 is needed here, since a string built from the literal alone would stop at its
    // zero byte.
    EXPECT_EQ(topText(), std::string("A\0", 2));
    zem::popValue(ctx);
}

// The empty part adds no second slash. In the results of fileparts the folder is on top, then the
// name, then the extension. The split is at the last dot, which stays with the extension: "a.b.c"
// gives "a.b" and ".c".
TEST_F(FileBuiltinTest, FileNames) {
    pushText("a");
    pushText("");
    pushText("b");
    ASSERT_EQ(zem::fullfileBuiltin(ctx, 3, 1, 0), 0);
    EXPECT_EQ(topText(), "a/b");
    zem::popValue(ctx);
    pushText("a.b.c");
    ASSERT_EQ(zem::filepartsBuiltin(ctx, 1, 3, 0), 0);
    EXPECT_EQ(topText(), "");
    zem::popValue(ctx);
    EXPECT_EQ(topText(), "a.b");
    zem::popValue(ctx);
    EXPECT_EQ(topText(), ".c");
    zem::popValue(ctx);
    ASSERT_EQ(zem::pushRealScalar(ctx, 1), 0);
    EXPECT_EQ(zem::fullfileBuiltin(ctx, 1, 1, 0), zem::kErrWrongType47);
}

// The folder belongs to the whole process, so a failed change that still moved would also disturb
// later tests that use relative names.
TEST_F(FileBuiltinTest, CdToMissingFolderFailsAndStays) {
    char before[4096];
    ASSERT_NE(getcwd(before, sizeof before), nullptr);
    pushText("/nonexistent_folder_of_the_file_tests");
    EXPECT_EQ(zem::cdBuiltin(ctx, 1, 0, 0), zem::kErrOS);
    char after[4096];
    ASSERT_NE(getcwd(after, sizeof after), nullptr);
    EXPECT_STREQ(before, after);
}

// The file slots: text-mode translation in both directions.
class FopenTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, zem::fileBuiltinTable(), 0), 0);
        // The file slots are found by this value. The same fixture address is passed to
        // fopenBuiltin and closeFileSlots, so the hooks reach the files that fopen opened.
        ctx->defaultHookData = reinterpret_cast<intptr_t>(this);
        char name[] = "/tmp/orv_fopen_test_XXXXXX";
        // mkstemp creates the file and writes the chosen letters into the array, so the name must
        // be a writable buffer. Only the name is needed, and the descriptor is closed at once.
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override {
        // Open slots are closed before the file is removed, also when a test stopped halfway
        // through.
        zem::closeFileSlots(reinterpret_cast<intptr_t>(this));
        std::remove(path.c_str());
    }
    // Returns the fd, or -1 if the file could not be opened. EXPECT is used since ASSERT cannot
    // stand in a function that returns a value.
    int64_t open(const char* mode) {
        pushText(path);
        pushText(mode);
        EXPECT_EQ(zem::fopenBuiltin(ctx, 2, 1, reinterpret_cast<intptr_t>(this)), 0);
        double fd = -1;
        EXPECT_EQ(zem::popRealScalar(ctx, &fd), 0);
        return int64_t(fd);
    }
    // Reads in binary mode around the engine, so the line ends appear exactly as stored.
    std::string contents() {
        std::string s;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF) s.push_back(char(c));
            std::fclose(f);
        }
        return s;
    }
    std::string path;
};

TEST_F(FopenTest, TextModeReadFoldsLineEnds) {
    // Mode "w" stores bytes unchanged, so both CRs reach the file. The read in "rt" turns CR LF
    // and a lone CR into one LF each: 5 bytes become 4.
    int64_t fd = open("w");
    ASSERT_GE(fd, 1024);
    ASSERT_EQ(zem::writeToFd(ctx, fd, "a\r\nb\r", 5), 0);
    ASSERT_EQ(zem::closeFd(ctx, fd), 0);
    fd = open("rt");
    char buffer[10];
    int64_t count = 0;
    ASSERT_EQ(zem::readFromFd(ctx, fd, buffer, 10, 0, &count), 0);
    EXPECT_EQ(std::string(buffer, size_t(count)), "a\nb\n");
    // The end of the file is reported by the next read, not by the one that returned the last
    // bytes.
    EXPECT_EQ(zem::readFromFd(ctx, fd, buffer, 10, 0, &count), zem::kErrEof);
    ASSERT_EQ(zem::closeFd(ctx, fd), 0);
}

TEST_F(FopenTest, TextModeWriteAddsCr) {
    int64_t fd = open("wt");
    ASSERT_EQ(zem::writeToFd(ctx, fd, "x\n", 2), 0);
    ASSERT_EQ(zem::writeToFd(ctx, fd, "x\r", 2), 0);
    // The CR ended the previous write, and this one starts with its LF. The slot has to remember
    // that CR between calls, or the file would hold CR CR LF.
    ASSERT_EQ(zem::writeToFd(ctx, fd, "\ny", 2), 0);
    ASSERT_EQ(zem::closeFd(ctx, fd), 0);
    EXPECT_EQ(contents(), "x\r\nx\r\ny");
}

TEST_F(FopenTest, ModesAndClosing) {
    pushText(path);
    pushText("x");
    EXPECT_EQ(zem::fopenBuiltin(ctx, 2, 1, 0), zem::kErrUnknownOpt);
    // Clears whatever the failed call left on the stack.
    zem::dropValues(ctx, 0, values());
    // No file open: closing all succeeds.
    EXPECT_EQ(zem::closeFd(ctx, -1), 0);
    // Slots run out after 32 files.
    for (int i = 0; i < zem::kFileSlotCount; ++i) ASSERT_GE(open("r"), 1024);
    pushText(path);
    EXPECT_EQ(zem::fopenBuiltin(ctx, 1, 1, reinterpret_cast<intptr_t>(this)),
              zem::kErrTooManyOpenFiles);
    zem::dropValues(ctx, 0, values());
    // Closing all also frees the slots for the next open, which would otherwise fail for want of a
    // slot instead of answering -1.
    EXPECT_EQ(zem::closeFd(ctx, -1), 0);
    // A missing file answers -1 without error.
    pushText("/nonexistent_folder_of_the_file_tests/f");
    ASSERT_EQ(zem::fopenBuiltin(ctx, 1, 1, reinterpret_cast<intptr_t>(this)), 0);
    double fd = 0;
    ASSERT_EQ(zem::popRealScalar(ctx, &fd), 0);
    EXPECT_EQ(fd, -1);
}

TEST_F(FopenTest, SeekTellAndEnd) {
    int64_t fd = open("w");
    ASSERT_EQ(zem::writeToFd(ctx, fd, "hello", 5), 0);
    int64_t position = 0;
    ASSERT_EQ(zem::ioControlFd(ctx, fd, zem::kIoTell, 0, &position, nullptr), 0);
    EXPECT_EQ(position, 5);
    uint8_t atEnd = 0;
    ASSERT_EQ(zem::ioControlFd(ctx, fd, zem::kIoEndOfFile, 0, nullptr, &atEnd), 0);
    EXPECT_EQ(atEnd, 1);
    // Moves to offset 1 from the start, so the read gives "ello". It also shows that a file opened
    // with "w" can be read back.
    ASSERT_EQ(zem::ioControlFd(ctx, fd, zem::kIoSeekStart, 1, nullptr, nullptr), 0);
    char buffer[8];
    int64_t count = 0;
    ASSERT_EQ(zem::readFromFd(ctx, fd, buffer, 8, 0, &count), 0);
    EXPECT_EQ(std::string(buffer, size_t(count)), "ello");
    EXPECT_EQ(zem::ioControlFd(ctx, fd, zem::kIoClear, 0, nullptr, nullptr), zem::kErrIllegal);
    // fd + 1 is in the range of file fds but was never opened, so the slot lookup itself has to
    // fail.
    EXPECT_EQ(zem::readFromFd(ctx, fd + 1, buffer, 8, 0, &count), zem::kErrBadFileID);
}

}  // namespace

namespace {

// A "+read" hook of fd 77 that has nothing on its second call: the line
// read must resume where it stopped.
int gReadCalls = 0;
int waitingReadHook(zem::EngineContext*, int64_t fd, char* buffer, int64_t maximum,
                    int64_t* count, intptr_t) {
    if (fd != 77) return 302;
    static const char text[] = "ab\ncd";
    const int call = gReadCalls++;
    *count = 0;
    // Answer 0 with a count of 0 means "nothing yet", which is different from the end of the data,
    // reported by kErrEof.
    if (call == 1) return 0;  // nothing yet
    // The empty second call must not skip a character: call 0 gives text[0], call 2 gives text[1],
    // and from call 6 on the index is 5, the end.
    const int at = call == 0 ? 0 : call - 1;
    if (at >= 5) return zem::kErrEof;
    if (maximum < 1) return 0;
    buffer[0] = text[at];
    *count = 1;
    return 0;
}

class WaitingReadTest : public FileBuiltinTest {
protected:
    void SetUp() override {
        FileBuiltinTest::SetUp();
        table[0] = zem::makeHook("+read", nullptr);
        // The hook has its own signature, so the record is made without a function and the cast
        // pointer is put in afterwards.
        table[0].function = reinterpret_cast<zem::AnyFn>(&waitingReadHook);
        table[1] = zem::tableEnd();
        ASSERT_EQ(zem::registerBuiltinTable(ctx, table, 0), 0);
        gReadCalls = 0;
    }
    // Kept in the fixture because the engine is given its address and uses it throughout the test.
    zem::BuiltinRecord table[2];
};

TEST_F(WaitingReadTest, FgetlResumesAfterWait) {
    ASSERT_EQ(zem::pushRealScalar(ctx, 77), 0);
    // The first read gives 'a', the second nothing, so the call ends with 502. The fd stays on the
    // stack and the 'a' is kept, which is why the next call needs no new argument and still
    // returns "ab".
    EXPECT_EQ(zem::fgetlBuiltin(ctx, 1, 1), 502);
    ASSERT_EQ(zem::fgetlBuiltin(ctx, 1, 1), 0);
    ASSERT_EQ(values(), 1);
    EXPECT_EQ(topText(), "ab");
    zem::popValue(ctx);
    // The rest, up to the end of the data, then an empty line.
    ASSERT_EQ(zem::pushRealScalar(ctx, 77), 0);
    // fgets would keep a line end, but the data stops after "cd", so there is none to keep.
    ASSERT_EQ(zem::fgetsBuiltin(ctx, 1, 1), 0);
    EXPECT_EQ(topText(), "cd");
    zem::popValue(ctx);
    ASSERT_EQ(zem::pushRealScalar(ctx, 77), 0);
    // With nothing left at all, the line read still succeeds and gives empty text, not an error.
    ASSERT_EQ(zem::fgetlBuiltin(ctx, 1, 1), 0);
    EXPECT_EQ(topText(), "");
}

}  // namespace
