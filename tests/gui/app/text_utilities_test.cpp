/*
 * Checks the conversion between UTF-8 bytes and QString, the composing and showing of messages,
 * file name splitting, clipboard text and read-only file mapping. Most tests walk a table of
 * inputs and expected results, with SCOPED_TRACE naming the row that fails. The mapping tests
 * write real files into temporary folders and look at the MappedFile record after success, failure
 * and release. The message box and clipboard tests need a QApplication that is already alive,
 * because none is created here.
 */
#include "shell/platform/text_utilities.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

using namespace orv::gui;

namespace {

// Built unit by unit so that a NUL or a lone surrogate enters the string unchanged, with no
// decoder in between.
QString units(std::initializer_list<char16_t> list) {
    QString s;
    for (char16_t u : list) s.append(QChar(u));
    return s;
}

// Comparing plain numbers makes a failure print the unit values, even for units that cannot be
// displayed.
std::vector<char16_t> unitsOf(const QString& s) {
    std::vector<char16_t> out;
    for (QChar c : s) out.push_back(c.unicode());
    return out;
}

struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<char16_t> expected;
};

TEST(TextUtilities, DecodesOneUnitPerSequenceAndDropsBadBytes) {
    // E2 82 AC joins the payload bits 2, 02 and 2C into 0x20AC. When a sequence breaks, only its
    // bad bytes go and decoding resumes at the next usable byte, so C3 41 still gives A. Overlong
    // forms and encoded surrogates are accepted: C0 AF becomes 0x2F.
    const std::vector<DecodeCase> cases = {
        {"euro sign", "\xE2\x82\xAC", {0x20AC}},
        {"lone lead byte", "\xC3", {}},
        {"stray continuation", "\x41\x80\x42", {u'A', u'B'}},
        {"two-byte form", "\xC3\xA9", {0xE9}},
        {"lead byte without its continuation", "\xC3\x41", {u'A'}},
        {"three-byte form cut by the end", "\xE2\x82", {}},
        {"three-byte form broken in the middle", "\xE2\x41\xAC", {u'A'}},
        {"four-byte form dropped whole", "a\xF0\x9F\x98\x80z", {u'a', u'z'}},
        {"overlong two-byte form kept", "\xC0\xAF", {0x2F}},
        {"largest three-byte form", "\xEF\xBF\xBF", {0xFFFF}},
        {"encoded surrogates give those units", "\xED\xA0\xBD\xED\xB8\x80", {0xD83D, 0xDE00}},
        {"empty", "", {}},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString s = utf8BytesToString(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        EXPECT_EQ(unitsOf(s), c.expected);
        // utf8ToString stops at the first NUL, so the two functions can be expected to agree only
        // on bytes without one.
        if (c.bytes.find('\0') == std::string::npos) {
            EXPECT_EQ(unitsOf(utf8ToString(c.bytes.c_str())), c.expected);
        }
    }
}

TEST(TextUtilities, DecodesExactlyTheCountOrUpToTheNul) {
    const char text[] = "AB\0CD";
    EXPECT_EQ(utf8BytesToString(text, 5), units({u'A', u'B', 0, u'C', u'D'}));
    EXPECT_EQ(utf8BytesToString(text, 1), QString("A"));
    EXPECT_EQ(utf8ToString(text), QString("AB"));
    // A sequence cut by the count is dropped even though the bytes follow.
    EXPECT_EQ(utf8BytesToString("\xE2\x82\xAC", 2), QString());
    // A null pointer or a negative count gives an empty string. QString treats null and empty as
    // equal, so these checks do not tell the two apart.
    EXPECT_EQ(utf8BytesToString(nullptr, 3), QString());
    EXPECT_EQ(utf8BytesToString("abc", -1), QString());
    EXPECT_EQ(utf8ToString(nullptr), QString());
}

struct EncodeCase {
    QString text;
    std::string expected;
};

TEST(TextUtilities, EncodesEveryUnitOnItsOwn) {
    // The rows sit on both sides of the length limits: 0x7F takes one byte, 0x80 and 0x7FF two,
    // 0x800 three. The NUL row needs the counted string constructor, since a plain literal would
    // end at its first NUL and be empty.
    const std::vector<EncodeCase> cases = {
        {units({0x41}), "A"},
        {units({0x7F}), "\x7F"},
        {units({0x80}), "\xC2\x80"},
        {units({0x7FF}), "\xDF\xBF"},
        {units({0x800}), "\xE0\xA0\x80"},
        {units({0x20AC}), "\xE2\x82\xAC"},
        {units({0xFFFF}), "\xEF\xBF\xBF"},
        // A surrogate pair is not paired: two three-byte groups.
        {units({0xD83D, 0xDE00}), "\xED\xA0\xBD\xED\xB8\x80"},
        {units({0}), std::string(1, '\0')},
        {QString(), ""},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.expected);
        const std::string bytes = stringToUtf8(c.text);
        EXPECT_EQ(bytes, c.expected);
        // The separately computed length has to match the bytes really produced, the NUL included.
        EXPECT_EQ(utf8LengthOf(c.text), static_cast<int64_t>(c.expected.size()));
        // And back to the same units.
        EXPECT_EQ(utf8BytesToString(bytes.data(), static_cast<int64_t>(bytes.size())), c.text);
    }
}

struct ComposeCase {
    const char* name;
    QString messageTemplate;
    QString argument;
    QString expected;
};

TEST(TextUtilities, ComposesTheMessageInA512UnitBuffer) {
    // The 512 units hold 511 of text and a terminator. With 510 units before ^0, only the X of XYZ
    // fits, and the rest of the argument and the template are lost.
    const QString a510(510, u'a');
    // A caret swallows the character after it, and only ^0 puts something in its place. In "^^0"
    // the first caret takes the second, which leaves a plain 0.
    const std::vector<ComposeCase> cases = {
        {"argument in quotes", "Cannot write to file \"^0\".", "abc", "Cannot write to file \"abc\"."},
        {"caret and another character vanish", QString("50^%"), "x", "50"},
        {"caret at the very end is kept", "ab^", "x", "ab^"},
        {"every ^0 is replaced", "^0-^0", "xy", "xy-xy"},
        {"^1 is no argument", "^1x", "a", "x"},
        {"caret before caret", "^^0", "a", "0"},
        {"empty template", "", "a", ""},
        {"empty argument", "[^0]", "", "[]"},
        {"the argument is not read again", "^0", "^0", "^0"},
        {"long template cut at 511", QString(600, u't'), "", QString(511, u't')},
        {"cut inside the argument", "abc^0!", QString(600, u'b'), "abc" + QString(508, u'b')},
        {"cut one unit into the argument", a510 + "^0zz", "XYZ", a510 + "X"},
        {"exactly 511 fits", a510 + "^0", "X", a510 + "X"},
    };
    for (const ComposeCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(composeMessage(c.messageTemplate, c.argument), c.expected);
    }
}

TEST(TextUtilities, ShowsTheComposedMessageInABox) {
    QString shown;
    QTimer closer;
    // The box runs its own event loop, and the timer fires inside it to read the text and close
    // the box. A tick before the box is up finds no active modal widget, the cast gives null, and
    // the next tick tries again.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    // The timer must be running before the call below, which does not return until the box is
    // closed.
    closer.start(5);
    showMessageWithArgument("Cannot write to file \"^0\".", "abc");
    closer.stop();
    EXPECT_EQ(shown, QString("Cannot write to file \"abc\"."));
}

TEST(TextUtilities, FileNamePartIsTheTextAfterTheLastSeparator) {
    // Both slash kinds count as separators on any platform, and whichever comes last decides. A
    // path ending in one has an empty name.
    const std::vector<std::pair<QString, QString>> cases = {
        {"C:\\dir/sub\\name.ov", "name.ov"},
        {"name.ov", "name.ov"},
        {"", ""},
        {"/home/user/a.ov", "a.ov"},
        {"dir\\", ""},
        {"dir/", ""},
        {"\\x", "x"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(fileNamePart(path), expected);
    }
}

TEST(TextUtilities, ClipboardTextKeepsItsLineEnds) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    // Line feeds and CR LF pairs must come back just as they went in, with neither turned into the
    // other.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"a\nb\r\nc", "a\nb\r\nc"},
        {"\nfirst", "\nfirst"},
        {"caf\xC3\xA9 \xE2\x82\xAC", QString("caf") + QChar(0xE9) + " " + QChar(0x20AC)},
        {"", ""},
    };
    for (const auto& [bytes, expected] : cases) {
        SCOPED_TRACE(bytes);
        copyTextToClipboard(bytes.data(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(clipboard->text(), expected);
    }
    // Only the given length is put there.
    copyTextToClipboard("abcdef", 3);
    EXPECT_EQ(clipboard->text(), QString("abc"));
}

// Creates or overwrites the file and reports failure on a short write too, so a test never goes on
// with a partly written file.
bool writeFile(const QString& path, const std::string& bytes) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return ok;
}

TEST(TextUtilities, MapsASmallFileWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("small.txt");
    ASSERT_TRUE(writeFile(path, "hello\nworld"));
    MappedFile file;
    const char* base = mapFileReadOnly(&file, path);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(file.base, base);
    EXPECT_GE(file.fd, 0);
    EXPECT_EQ(file.size, 11);
    // The length is given because a mapped view is raw file content and carries no terminator of
    // its own to rely on.
    EXPECT_EQ(std::string(base, 11), "hello\nworld");

    // Mapping again into the same record releases the first view.
    const QString other = dir.filePath("other.txt");
    ASSERT_TRUE(writeFile(other, "xyz"));
    // The record is reused without unmapFile in between, so size and base must now describe the
    // second file alone.
    ASSERT_NE(mapFileReadOnly(&file, other), nullptr);
    EXPECT_EQ(file.size, 3);
    EXPECT_EQ(std::string(file.base, 3), "xyz");

    unmapFile(&file);
    // A released record reads fd -1, base null and size 0, the same state that a failed mapping
    // leaves.
    EXPECT_EQ(file.fd, -1);
    EXPECT_EQ(file.base, nullptr);
    EXPECT_EQ(file.size, 0);
    unmapFile(&file);  // twice is harmless
    EXPECT_EQ(file.fd, -1);
}

TEST(TextUtilities, MapsNothingForEmptyMissingOrFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath("empty.txt");
    ASSERT_TRUE(writeFile(empty, ""));
    // Four ways to have nothing to map: a file of zero bytes, a path that does not exist, a
    // folder, and an empty path.
    const std::vector<QString> paths = {empty, dir.filePath("missing.txt"), dir.path(), QString()};
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        // A new record for each path keeps one result from hiding the next.
        MappedFile file;
        EXPECT_EQ(mapFileReadOnly(&file, path), nullptr);
        EXPECT_EQ(file.fd, -1);
        EXPECT_EQ(file.base, nullptr);
        EXPECT_EQ(file.size, 0);
    }
}

TEST(TextUtilities, MapsNothingForAnUnreadableFile) {
    // Permission bits do not stop root from reading, so the mapping would succeed and the test
    // would fail for no good reason.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("secret.txt");
    ASSERT_TRUE(writeFile(path, "secret"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);
    MappedFile file;
    EXPECT_EQ(mapFileReadOnly(&file, path), nullptr);
    EXPECT_EQ(file.fd, -1);
}

TEST(TextUtilities, MapsAFileOverFourGibibytesWithItsWholeSize) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("sparse.bin");
    // The shift is done in 64 bits because shifting a 32-bit int by 32 is undefined.
    const int64_t fourGiB = int64_t{1} << 32;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // ftruncate sets the length without writing data, and pwrite then fills just the last ten
    // bytes, which lie wholly beyond the 4 GiB mark.
    const bool made = ::ftruncate(fd, fourGiB + 10) == 0 &&
                      ::pwrite(fd, "0123456789", 10, fourGiB) == 10;
    // st_blocks counts units of 512 bytes, so multiplying gives the space really used, which stays
    // far below 4 GiB when the hole is not stored.
    struct stat info {};
    // A file system without sparse files would spend 4 GiB of disk on it.
    const bool sparse = made && ::fstat(fd, &info) == 0 && info.st_blocks * 512 < fourGiB;
    ::close(fd);
    if (!sparse) GTEST_SKIP() << "the file system makes no sparse file of 4 GiB";

    MappedFile file;
    const char* base = mapFileReadOnly(&file, path);
    ASSERT_NE(base, nullptr);
    // 4294967296 + 10. A size cut to 32 bits would come out as 10.
    EXPECT_EQ(file.size, 4294967306);
    // Reading at the far offset shows that the view itself reaches past 4 GiB, not just the
    // reported size.
    EXPECT_EQ(std::memcmp(base + fourGiB, "0123456789", 10), 0);
    // The unwritten hole reads as zero bytes.
    EXPECT_EQ(base[0], '\0');
    unmapFile(&file);
    EXPECT_EQ(file.fd, -1);
}

}  // namespace
