/*
 * Converts names between UTF-8 bytes and 16-bit units and cuts a path down to its last part. The
 * two converters mirror each other and keep no state; input that forms no group is skipped or
 * encoded unit by unit, so neither reports an error.
 */
#include "platform/files_text.h"

namespace platform {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::u16string utf8BytesToWide(const char* bytes, int64_t count) {
    std::u16string out;
    if (bytes == nullptr || count <= 0) return out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    int64_t i = 0;
    while (i < count) {
        const unsigned char b0 = b[i];
        if (b0 < 0x80) {
            out.push_back(char16_t(b0));
            ++i;
        } else if (b0 >= 0xC0 && b0 <= 0xDF && i + 1 < count && isContinuation(b[i + 1])) {
            // The lead byte gives the high bits and each continuation byte six more: E2 82 AC in
            // the branch below becomes 0x2000 + 0x80 + 0x2C = 0x20AC.
            out.push_back(char16_t(((b0 & 0x1F) << 6) | (b[i + 1] & 0x3F)));
            i += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < count && isContinuation(b[i + 1]) &&
                   isContinuation(b[i + 2])) {
            out.push_back(char16_t(((b0 & 0x0F) << 12) | ((b[i + 1] & 0x3F) << 6) |
                                   (b[i + 2] & 0x3F)));
            i += 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4 && i + 3 < count && isContinuation(b[i + 1]) &&
                   isContinuation(b[i + 2]) && isContinuation(b[i + 3])) {
            const uint32_t cp = (uint32_t(b0 & 0x07) << 18) | (uint32_t(b[i + 1] & 0x3F) << 12) |
                                (uint32_t(b[i + 2] & 0x3F) << 6) | uint32_t(b[i + 3] & 0x3F);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                // U+1F600 leaves v = 0xF600: the upper ten bits 0x3D give D83D, the lower ten
                // 0x200 give DE00.
                const uint32_t v = cp - 0x10000;
                out.push_back(char16_t(0xD800 + (v >> 10)));
                out.push_back(char16_t(0xDC00 + (v & 0x3FF)));
                i += 4;
            } else {
                ++i;  // outside the code space: the lead byte is dropped
            }
        } else {
            // Only one byte is skipped, so what follows a broken lead is looked at afresh: C3 41
            // still yields "A".
            ++i;
        }
    }
    return out;
}

std::string wideToUtf8(const std::u16string& text) {
    std::string out;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Undoes the split above: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written
            // as F0 9F 98 80.
            const uint32_t cp = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
            // The low surrogate was used up with the high one; without this step it would be
            // encoded a second time.
            ++i;
        } else if (u < 0x80) {
            out.push_back(char(u));
        } else if (u < 0x800) {
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            // A lone surrogate also lands here: D800 becomes ED A0 80, which utf8BytesToWide turns
            // back into D800.
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::u16string fileNamePart(const std::u16string& path) {
    const size_t at = path.find_last_of(u"\\/");
    // A path that ends in a separator gives an empty name.
    return at == std::u16string::npos ? path : path.substr(at + 1);
}

}  // namespace platform
