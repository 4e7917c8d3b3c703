/*
 * Converts between UTF-8 bytes and Qt's UTF-16 strings, builds short messages, and gets at a
 * file's bytes in two ways: as a memory mapping held until it is released, or as a copy in a
 * QByteArray. Decoding runs one template twice, first to count units and then to fill a string of
 * that size, so both passes accept the same sequences. A failed allocation in the conversions
 * gives an empty string, not an exception. A mapping's record owns its descriptor and its view
 * together, and they are released together.
 */
#include "shell/platform/text_utilities.h"
#include "shell/platform/prompter.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMessageBox>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <new>

namespace orv::gui {

namespace {

bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// One pass over the bytes: each complete sequence of one, two or three
// bytes gives one unit, handed to sink; every other byte is skipped.
template <typename Sink>
void decodeUtf8(const unsigned char* p, int64_t count, Sink&& sink) {
    // Each branch moves on by at least one byte, so the loop ends. The remaining count is tested
    // before p[i + 1] or p[i + 2] is read, so a sequence cut by the end never reads past the
    // buffer.
    int64_t i = 0;
    while (i < count) {
        const unsigned char b0 = p[i];
        if (b0 < 0x80) {
            sink(static_cast<char16_t>(b0));
            i += 1;
        } else if (b0 >= 0xC0 && b0 <= 0xDF && count - i >= 2 && isContinuation(p[i + 1])) {
            // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            sink(static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && count - i >= 3 && isContinuation(p[i + 1]) &&
                   isContinuation(p[i + 2])) {
            // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC. Surrogate values pass as ordinary
            // units, so a pair that stringToUtf8 wrote as two sequences comes back unchanged.
            sink(static_cast<char16_t>(((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) |
                                       (p[i + 2] & 0x3F)));
            i += 3;
        } else {
            // Only one byte is skipped and the next is examined afresh: E2 41 loses the E2 and
            // keeps the 'A'.
            i += 1;  // a stray or cut byte vanishes
        }
    }
}

// The thresholds must match the branches of stringToUtf8, which sizes its result with them and
// writes without checking bounds.
int utf8LengthOfUnit(char16_t u) { return u < 0x80 ? 1 : (u < 0x800 ? 2 : 3); }

}  // namespace

QString utf8BytesToString(const char* bytes, int64_t count) {
    if (bytes == nullptr || count <= 0) return QString();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    int64_t units = 0;
    decodeUtf8(p, count, [&](char16_t) { ++units; });
    // A unit takes two bytes, so half the largest qsizetype keeps the byte size representable.
    if (units > std::numeric_limits<qsizetype>::max() / 2) return QString();
    try {
        QString out(static_cast<qsizetype>(units), Qt::Uninitialized);
        char16_t* dst = reinterpret_cast<char16_t*>(out.data());
        qsizetype n = 0;
        decodeUtf8(p, count, [&](char16_t u) { dst[n++] = u; });
        return out;
    } catch (...) {
        return QString();
    }
}

QString utf8ToString(const char* text) {
    if (text == nullptr) return QString();
    int64_t count = 0;
    while (text[count] != '\0') ++count;
    return utf8BytesToString(text, count);
}

int64_t utf8LengthOf(const QString& text) {
    int64_t length = 0;
    for (QChar c : text) length += utf8LengthOfUnit(c.unicode());
    return length;
}

std::string stringToUtf8(const QString& text) {
    try {
        std::string out;
        out.resize(static_cast<size_t>(utf8LengthOf(text)));
        size_t n = 0;
        for (QChar c : text) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                out[n++] = static_cast<char>(u);
            } else if (u < 0x800) {
                out[n++] = static_cast<char>(0xC0 | (u >> 6));
                out[n++] = static_cast<char>(0x80 | (u & 0x3F));
            } else {
                // U+20AC gives E2 82 AC. Surrogates land here too, so a character beyond U+FFFF
                // takes six bytes, three for each half.
                out[n++] = static_cast<char>(0xE0 | (u >> 12));
                out[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
                out[n++] = static_cast<char>(0x80 | (u & 0x3F));
            }
        }
        return out;
    } catch (...) {
        return std::string();  // out of memory: nothing
    }
}

QString composeMessage(const QString& messageTemplate, const QString& argument) {
    // The message lives in a buffer of 512 units: at most 511 of them are
    // text, wherever the cut falls (inside the argument too).
    constexpr qsizetype kMaxUnits = 511;
    QString out;
    out.reserve(kMaxUnits);
    const qsizetype n = messageTemplate.size();
    for (qsizetype i = 0; i < n && out.size() < kMaxUnits; ++i) {
        const QChar c = messageTemplate[i];
        if (c != u'^' || i + 1 == n) {
            out.append(c);  // a plain character, or a '^' at the very end
            continue;
        }
        // The index steps onto the character after the '^' and the loop then passes it, so "^^0"
        // loses both carets and keeps the "0".
        const QChar next = messageTemplate[++i];
        if (next != u'0') continue;  // '^' and the character after it vanish
        // The argument is not scanned again, so a "^0" inside it stays text. With 500 units
        // written, at most 11 of it go in.
        out.append(argument.left(kMaxUnits - out.size()));
    }
    return out;
}

void showMessageBox(const QString& text) {
    prompter().message(nullptr, QGuiApplication::applicationDisplayName(), text, MessageButtons::Ok,
                       MessageIcon::Information);
}

void showMessageWithArgument(const QString& messageTemplate, const QString& argument) {
    showMessageBox(composeMessage(messageTemplate, argument));
}

int32_t clampFontHeight(int32_t height) {
    if (height > kLargestFontHeight) return kLargestFontHeight;
    // Compared with the negated limit and not through an absolute value, since the magnitude of
    // INT32_MIN does not fit an int32_t.
    if (height < -kLargestFontHeight) return -kLargestFontHeight;
    return height;
}

QString fileNamePart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype backslash = path.lastIndexOf(u'\\');
    // A missing separator gives -1, so the larger index is the later separator, or -1 when there
    // is neither. A path that ends in a separator gives an empty text.
    const qsizetype last = slash > backslash ? slash : backslash;
    return last < 0 ? path : path.mid(last + 1);
}

void copyTextToClipboard(const char* bytes, int64_t length) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return;  // no clipboard: nothing is reported
    clipboard->setText(utf8BytesToString(bytes, length));
}

void unmapFile(MappedFile* file) {
    if (file == nullptr) return;
    if (file->base != nullptr && file->size > 0) {
        munmap(const_cast<char*>(file->base), static_cast<size_t>(file->size));
    }
    // 0 is a valid descriptor, so -1 marks none. Emptying the record below makes a second call
    // harmless.
    if (file->fd >= 0) ::close(file->fd);
    file->fd = -1;
    file->base = nullptr;
    file->size = 0;
}

const char* mapFileReadOnly(MappedFile* file, const QString& path) {
    if (file == nullptr) return nullptr;
    // Runs before the path is looked at, so an empty path also releases the old view.
    unmapFile(file);
    if (path.isEmpty()) return nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    // Folders, devices and pipes have no size to view; an empty file
    // cannot be mapped; a size past the address space cannot be either.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<uint64_t>(info.st_size) > std::numeric_limits<size_t>::max()) {
        ::close(fd);
        return nullptr;
    }
    const int64_t size = static_cast<int64_t>(info.st_size);
    void* base = mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    // Filled in only after the mapping succeeded, so the earlier returns leave the record as
    // unmapFile emptied it.
    file->fd = fd;
    file->base = static_cast<const char*>(base);
    file->size = size;
    return file->base;
}

::platform::WholeFileStatus readInputFile(const QString& path, int64_t maxBytes, QByteArray* bytes) {
    using ::platform::WholeFileStatus;
    bytes->clear();
    int64_t size = 0;
    WholeFileStatus status = WholeFileStatus::Unreadable;
    const int fd = ::platform::openRegularFile(QFile::encodeName(path).toStdString(), maxBytes, &size, &status);
    if (fd < 0) return status;
    const int64_t limit = maxBytes > 0 ? maxBytes : std::numeric_limits<int64_t>::max();
    status = WholeFileStatus::Ok;
    try {
        if (size > int64_t(std::numeric_limits<qsizetype>::max() / 2)) {
            status = WholeFileStatus::TooLarge;
        } else {
            // The size found at opening only reserves memory. The loop reads until the end is
            // reported, so a file that has changed length since is taken as it is then.
            bytes->reserve(qsizetype(size));
            char buffer[65536];
            for (;;) {
                const int64_t n = ::platform::readFile(fd, buffer, int64_t(sizeof buffer));
                if (n < 0) {
                    status = WholeFileStatus::Unreadable;
                    break;
                }
                if (n == 0) break;
                // A file that grows while it is read stops at the limit.
                if (n > limit - int64_t(bytes->size()) ||
                    n > int64_t(std::numeric_limits<qsizetype>::max() / 2) - int64_t(bytes->size())) {
                    // Both tests subtract the bytes held instead of adding n, so they cannot
                    // overflow, and they come before the append: with a limit of 100 and 90 held,
                    // a block of 11 is refused.
                    status = WholeFileStatus::TooLarge;
                    break;
                }
                bytes->append(buffer, qsizetype(n));
            }
        }
    } catch (const std::bad_alloc&) {
        // Too little memory for the content counts as a file that is too large.
        status = WholeFileStatus::TooLarge;
    } catch (...) {
        status = WholeFileStatus::Unreadable;
    }
    ::close(fd);
    if (status != WholeFileStatus::Ok) *bytes = QByteArray();
    return status;
}

}  // namespace orv::gui
