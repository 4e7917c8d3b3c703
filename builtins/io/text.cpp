/*
 * Measures, copies, compares and searches byte strings, and converts single characters between
 * UTF-8 and UTF-16. The string functions turn a negative length into a measured one up front,
 * while appending and decoding watch for the NUL as they go. The append and conversion functions
 * keep their place in a caller-owned length or position, so a caller loops on them until its input
 * or the room runs out. No state is kept between calls.
 */
#include "builtins/io/text.h"

#include <cstring>

namespace zem {

namespace {

// A negative length stands for a NUL-terminated string: measure it.
int64_t resolveLength(const char* text, int64_t length) {
    return length < 0 ? textLength(text) : length;
}

// Folds only A to Z by arithmetic, so the result does not depend on the locale and bytes from 0x80
// up stay as they are.
unsigned char foldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

int64_t textLength(const char* text) {
    if (text == nullptr) return 0;
    int64_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

void copyTextBounded(char* destination, int64_t size, const char* source, int64_t length) {
    if (size <= 0) return;
    // Measuring comes before clamping to size, so a NUL-terminated source is walked to its end
    // even when only a few bytes fit.
    length = resolveLength(source, length);
    const int64_t count = length < size ? length : size;
    // memmove copies forward or backward as the overlap requires.
    if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
    // Skipped when the text fills the area: with size 4, "abcd" gets no NUL, while "abc" gets one
    // at index 3.
    if (count < size) destination[count] = '\0';
}

bool textEquals(const char* a, int64_t lengthA, const char* b, int64_t lengthB, uint8_t foldCase) {
    // Two known lengths that differ settle the answer before any byte is read.
    if (lengthA >= 0 && lengthB >= 0 && lengthA != lengthB) return false;
    lengthA = resolveLength(a, lengthA);
    lengthB = resolveLength(b, lengthB);
    if (lengthA != lengthB) return false;
    for (int64_t k = 0; k < lengthA; ++k) {
        unsigned char x = static_cast<unsigned char>(a[k]);
        unsigned char y = static_cast<unsigned char>(b[k]);
        if (foldCase) {
            x = foldAscii(x);
            y = foldAscii(y);
        }
        if (x != y) return false;
    }
    return true;
}

int64_t findText(const char* text, int64_t length, const char* pattern, int64_t patternLength) {
    length = resolveLength(text, length);
    patternLength = resolveLength(pattern, patternLength);
    if (patternLength == 0) return 0;
    // A pattern longer than the text makes the upper bound negative, so the loop never runs and
    // the result is -1.
    for (int64_t start = 0; start <= length - patternLength; ++start) {
        int64_t k = 0;
        while (k < patternLength && text[start + k] == pattern[k]) ++k;
        if (k == patternLength) return start;
    }
    return -1;
}

bool matchFileExtension(const char* name, int64_t length, const char* extensions) {
    if (name == nullptr || extensions == nullptr) return false;
    length = resolveLength(name, length);
    // The scan runs from the end, so only the last dot counts: "a.tar.gz" gives dot 5 and the
    // extension "gz" of length 2.
    int64_t dot = length - 1;
    while (dot >= 0 && name[dot] != '.') --dot;
    if (dot < 0) return false;
    const char* extension = name + dot + 1;
    const int64_t extensionLength = length - dot - 1;
    for (const char* entry = extensions; *entry != '\0';) {
        const int64_t entryLength = textLength(entry);
        if (entryLength == extensionLength &&
            std::memcmp(entry, extension, static_cast<size_t>(entryLength)) == 0) {
            return true;
        }
        // Steps over the entry and its NUL. The empty entry ends the loop, so a name ending in "."
        // matches nothing.
        entry += entryLength + 1;
    }
    return false;
}

void appendBytesBounded(char* destination, int64_t* length, const char* source, int64_t count,
                        int64_t capacity) {
    int64_t used = *length;
    if (used < 0) return;
    for (int64_t k = 0; used + 1 < capacity; ++k) {
        // A given count may copy NUL bytes too; a negative one stops at the first NUL.
        if (count >= 0 ? k >= count : source[k] == '\0') break;
        destination[used++] = source[k];
    }
    *length = used;
}

int64_t encodeUtf16ToUtf8(uint8_t* destination, int64_t* length, const uint16_t* units,
                          int64_t count, int64_t capacity) {
    if (units == nullptr || count <= 0) return 0;
    const int64_t used = *length;
    // Room for the longest form is required up front, even for a one-byte character, so a sequence
    // is never written in part.
    if (used < 0 || capacity - used < 4) return 0;

    const uint32_t unit = units[0];
    uint8_t* out = destination + used;
    if (unit == 0) return 1;
    if (unit < 0x80) {
        out[0] = static_cast<uint8_t>(unit);
        *length = used + 1;
        return 1;
    }
    if (unit < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (unit >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
        *length = used + 2;
        return 1;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
        const bool paired = unit <= 0xDBFF && count >= 2 && units[1] >= 0xDC00 && units[1] <= 0xDFFF;
        if (!paired) return 1;  // unpaired surrogate: dropped
        // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600,
        // written below as F0 9F 98 80.
        const uint32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(units[1]) - 0xDC00);
        out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        *length = used + 4;
        return 2;
    }
    out[0] = static_cast<uint8_t>(0xE0 | (unit >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((unit >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (unit & 0x3F));
    *length = used + 3;
    return 1;
}

int64_t decodeUtf8ToUtf16(const uint8_t* bytes, int64_t length, int64_t* position,
                          uint16_t* units) {
    int64_t start = position ? *position : 0;
    if (bytes == nullptr || start < 0) return 0;
    // With a negative length the string ends at its NUL. A NUL is never a
    // continuation byte, so a sequence is cut there before anything past it
    // is read.
    const bool terminated = length < 0;
    if (terminated ? bytes[start] == 0 : start >= length) return 0;

    const uint8_t lead = bytes[start];
    int64_t size = 0;
    uint32_t cp = 0;
    if (lead < 0x80) {
        size = 1;
        cp = lead;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
        size = 2;
        cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        size = 4;
        cp = lead & 0x07u;
    }
    // Size is still 0 for a lead byte of 0x80 to 0xBF or 0xF8 and above, which cannot start a
    // sequence.
    bool valid = size > 0;
    for (int64_t k = 1; valid && k < size; ++k) {
        if (!terminated && start + k >= length) {
            valid = false;
        } else if (!isContinuation(bytes[start + k])) {
            valid = false;
        } else {
            cp = (cp << 6) | (bytes[start + k] & 0x3Fu);
        }
    }
    // Four-byte sequences beyond U+10FFFF have no UTF-16 form.
    if (valid && cp > 0x10FFFF) valid = false;
    if (!valid) {
        // Moving one byte, not the whole claimed size, lets decoding resume at a valid character
        // right after a broken lead. It also guarantees progress in a caller's loop.
        if (position) *position = start + 1;
        return 0;
    }

    if (position) *position = start + size;
    if (cp < 0x10000) {
        // Includes overlong four-byte forms, which stand for a single unit.
        if (units) units[0] = static_cast<uint16_t>(cp);
        return 1;
    }
    if (units) {
        units[0] = static_cast<uint16_t>(0xD800 | ((cp - 0x10000) >> 10));
        // The low ten bits of 0x10000 are zero, so cp needs no subtraction here: 0x1F600 gives
        // D83D and DE00.
        units[1] = static_cast<uint16_t>(0xDC00 | (cp & 0x3FF));
    }
    return 2;
}

}  // namespace zem
