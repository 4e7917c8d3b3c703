/*
 * Converts text one code point at a time: convertCharset decodes the next code point from the
 * source encoding and hands it to encodeCodePoint, which appends the encoded bytes to a Sink that
 * writes them or only counts them. The two constant tables serve both directions, indexed by byte
 * when decoding and searched by code point when encoding. charsetGrowthEstimate bounds the output
 * size, and an in-place conversion uses the same figure to move its input clear of the output.
 * Nothing is kept between calls.
 */
#include "builtins/io/charsets.h"

#include <cstring>

namespace zem {

namespace {

// Code points of bytes 0x80-0xFF. The five positions Windows-1252 leaves
// undefined map to U+F702.
constexpr uint32_t kWindows1252[128] = {
    0x20AC, 0xF702, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xF702, 0x017D, 0xF702,
    0xF702, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xF702, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Indexed by byte minus 0x80, like the table above: byte 0xDB is entry 0x5B and gives U+20AC.
constexpr uint32_t kMacRoman[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Relies on the UTF-16 kinds having consecutive codes, 4 to 7; the input-only kind 7 counts as
// UTF-16 too.
bool isUtf16(int kind) { return kind >= kCharsetUtf16BeBom && kind <= kCharsetUtf16LeInput; }
bool isByteKind(int kind) {
    return kind == kCharsetAscii || kind == kCharsetUtf8 || kind == kCharsetWindows1252 ||
           kind == kCharsetMacRoman;
}

// Output of a conversion: writes when a destination is given, counts always.
struct Sink {
    // Null for a counting run. Sink does not know the buffer's size, so the caller must provide
    // enough room.
    uint8_t* out;
    // Serves both as the next write position and as the byte count.
    int64_t length;
    void put(uint8_t b) {
        if (out) out[length] = b;
        ++length;
    }
    // Only the low 16 bits of unit are used, so larger code points must be split into surrogates
    // first.
    void putUnit(uint32_t unit, bool bigEndian) {
        const uint8_t hi = static_cast<uint8_t>((unit >> 8) & 0xFF);
        const uint8_t lo = static_cast<uint8_t>(unit & 0xFF);
        if (bigEndian) {
            put(hi);
            put(lo);
        } else {
            put(lo);
            put(hi);
        }
    }
};

// Byte of an 8-bit table for a code point from 0x80 up; -1 when none.
int tableByte(const uint32_t* table, uint32_t cp) {
    // The first match wins. U+F702 fills five positions of the Windows-1252 table and therefore
    // encodes to the lowest of them, 0x81.
    for (int i = 0; i < 128; ++i) {
        if (table[i] == cp) return 0x80 + i;
    }
    return -1;
}

// Unencodable code points are treated by target: ASCII and the 8-bit tables drop them without a
// substitute, UTF-16 writes U+FFFD, and UTF-8 encodes whatever value it is given.
void encodeCodePoint(Sink& sink, uint32_t cp, int kind) {
    switch (kind) {
        case kCharsetAscii:
            if (cp < 0x80) sink.put(static_cast<uint8_t>(cp));
            return;
        case kCharsetWindows1252:
        case kCharsetMacRoman: {
            if (cp < 0x80) {
                sink.put(static_cast<uint8_t>(cp));
                return;
            }
            const int b =
                tableByte(kind == kCharsetWindows1252 ? kWindows1252 : kMacRoman, cp);
            if (b >= 0) sink.put(static_cast<uint8_t>(b));
            return;
        }
        case kCharsetUtf8: {
            uint8_t buffer[4];
            const int n = encodeUtf8CodePoint(cp, buffer);
            for (int i = 0; i < n; ++i) sink.put(buffer[i]);
            return;
        }
        case kCharsetUtf16BeBom:
        case kCharsetUtf16Be:
        case kCharsetUtf16Le: {
            const bool be = kind != kCharsetUtf16Le;
            // Besides surrogates and values above U+10FFFF, this replaces the last two code points
            // of each plane above the first, such as U+1FFFE and U+1FFFF. U+FFFE and U+FFFF
            // themselves pass unchanged.
            if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ||
                (cp > 0xFFFF && (cp & 0xFFFE) == 0xFFFE)) {
                cp = 0xFFFD;
            }
            if (cp > 0xFFFF) {
                // U+1F600 leaves v = 0xF600; its upper bits 0x3D give the unit D83D and its lower
                // ten bits 0x200 give DE00.
                const uint32_t v = cp - 0x10000;
                sink.putUnit(0xD800 + (v >> 10), be);
                sink.putUnit(0xDC00 + (v & 0x3FF), be);
            } else {
                sink.putUnit(cp, be);
            }
            return;
        }
        default:
            return;  // kind 7 and unknown kinds write nothing
    }
}

}  // namespace

const uint32_t* windows1252Table() { return kWindows1252; }
const uint32_t* macRomanTable() { return kMacRoman; }

int decodeUtf8CodePoint(const uint8_t* bytes, int64_t length, int64_t* position,
                        uint32_t* codePoint) {
    int64_t p = *position;
    *codePoint = 0;
    if (p < 0 || p >= length) return 0;
    const uint8_t b0 = bytes[p];
    int extra = 0;
    uint32_t cp = 0;
    // Smallest code point that needs this sequence length; a lower result means an overlong form.
    uint32_t minimum = 0;
    if (b0 < 0x80) {
        *codePoint = b0;
        *position = p + 1;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        // Lead bytes C0 and C1 are not accepted, because they could only start overlong forms of
        // code points below 0x80.
        extra = 1;
        cp = b0 & 0x1F;
        minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        cp = b0 & 0x0F;
        minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        cp = b0 & 0x07;
        minimum = 0x10000;
    } else {
        *position = p + 1;
        return 0;
    }
    // The remaining length includes the lead byte, so extra + 1 bytes are needed. E2 82 at the end
    // of the text has 2 bytes left and extra = 2, and is cut.
    if (length - p <= extra) {
        *position = p + 1;
        return 0;
    }
    for (int i = 1; i <= extra; ++i) {
        const uint8_t b = bytes[p + i];
        // Only the lead byte is skipped on failure, so the offending byte is decoded afresh: C3 41
        // gives one invalid result and then 'A'.
        if ((b & 0xC0) != 0x80) {
            *position = p + 1;
            return 0;
        }
        // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    // Lead bytes alone do not exclude these cases: E0 80 80 yields 0, below 0x800, and F4 90 80 80
    // yields 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        *position = p + 1;
        return 0;
    }
    *codePoint = cp;
    *position = p + 1 + extra;
    return 1;
}

// The bytes are built in a local array, so that a null destination takes the same path. The value
// is not validated: a surrogate becomes three bytes. U+00E9 becomes C3 A9.
int encodeUtf8CodePoint(uint32_t cp, uint8_t* destination) {
    uint8_t b[4];
    int n = 0;
    if (cp < 0x80) {
        b[0] = static_cast<uint8_t>(cp);
        n = 1;
    } else if (cp < 0x800) {
        b[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        b[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        b[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        b[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        b[0] = static_cast<uint8_t>(0xF0 | ((cp >> 18) & 0x07));
        b[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 4;
    }
    if (destination) std::memcpy(destination, b, size_t(n));
    return n;
}

int64_t charsetGrowthEstimate(int64_t n, int from, int to) {
    if (from == kCharsetUtf16LeInput) from = kCharsetUtf16Le;
    // The limit keeps the multiplications below from overflowing: 4 * 2^58 is 2^60, well inside
    // int64_t.
    if (n < 0 || n > (int64_t(1) << 58)) return -1;
    const bool fromByte = isByteKind(from);
    if (!fromByte && !isUtf16(from)) return -1;
    switch (to) {
        case kCharsetAscii:
        case kCharsetWindows1252:
        case kCharsetMacRoman:
            if (to == kCharsetAscii) return fromByte ? n : (n + 1) / 2;
            return fromByte ? n : n / 2 + 1;
        case kCharsetUtf8:
            // An invalid byte becomes U+0000, which is again one byte, so UTF-8 to UTF-8 cannot
            // grow.
            if (from == kCharsetUtf8) return n;
            // Both are generous bounds: table code points need at most 3 bytes in UTF-8, and so
            // does a single UTF-16 unit.
            return fromByte ? 4 * n : 6 * (n / 2) + 6;
        case kCharsetUtf16BeBom:
        case kCharsetUtf16Be:
        case kCharsetUtf16Le: {
            const int64_t bom = to == kCharsetUtf16BeBom ? 2 : 0;
            if (from == kCharsetUtf8) return 3 * n + bom;
            return (fromByte ? 2 * n : n) + bom;
        }
        default:
            return 0;  // kind 7 and unknown kinds write nothing
    }
}

void convertCharset(uint8_t* source, int64_t length, int sourceKind, uint8_t* destination,
                    int64_t* outLength, int targetKind) {
    *outLength = 0;
    if (sourceKind == kCharsetUtf16LeInput) sourceKind = kCharsetUtf16Le;
    if (!isByteKind(sourceKind) && !isUtf16(sourceKind)) return;
    // A missing source counts as empty text; the byte order mark of kind 4 is still written or
    // counted.
    if (source == nullptr || length <= 0) length = 0;

    const uint8_t* in = source;
    if (destination != nullptr && destination == source && length > 0) {
        // In place: move the input up so that the output, written from the
        // start, never overtakes the bytes still to be read.
        const int64_t estimate = charsetGrowthEstimate(length, sourceKind, targetKind);
        // Four UTF-8 bytes going to kind 4 have an estimate of 3 * 4 + 2 = 14, so the input moves
        // up by 10. With no positive shift the input stays where it is.
        const int64_t shift = estimate - length;
        if (shift > 0) {
            std::memmove(source + shift, source, size_t(length));
            in = source + shift;
        }
    }

    Sink sink{destination, 0};
    if (targetKind == kCharsetUtf16BeBom) sink.putUnit(0xFEFF, true);

    int64_t p = 0;
    while (p < length) {
        uint32_t cp = 0;
        switch (sourceKind) {
            case kCharsetAscii:
                // The top bit is dropped, so byte 0xC1 reads as 0x41.
                cp = in[p++] & 0x7F;
                break;
            case kCharsetWindows1252:
            case kCharsetMacRoman: {
                const uint8_t b = in[p++];
                cp = b < 0x80 ? b
                              : (sourceKind == kCharsetWindows1252 ? kWindows1252
                                                                  : kMacRoman)[b - 0x80];
                break;
            }
            case kCharsetUtf8:
                // The result code is not needed: an invalid sequence leaves cp at 0 and advances
                // one byte, so it appears in the output as U+0000.
                decodeUtf8CodePoint(in, length, &p, &cp);
                break;
            // A byte order mark at the start of UTF-16 input is decoded like any other unit and
            // passed on as U+FEFF.
            default: {
                // UTF-16: an odd last byte is no unit and is dropped.
                if (length - p < 2) {
                    p = length;
                    continue;
                }
                const bool be = sourceKind != kCharsetUtf16Le;
                auto unitAt = [&](int64_t q) -> uint32_t {
                    return be ? (uint32_t(in[q]) << 8) | in[q + 1]
                              : (uint32_t(in[q + 1]) << 8) | in[q];
                };
                const uint32_t u = unitAt(p);
                p += 2;
                if (u >= 0xD800 && u <= 0xDBFF) {
                    // The low half is consumed only when it completes a pair. Otherwise the high
                    // half alone becomes U+FFFD and the following unit is decoded in its own
                    // right.
                    if (length - p >= 2) {
                        const uint32_t low = unitAt(p);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                            p += 2;
                            break;
                        }
                    }
                    cp = 0xFFFD;
                } else if (u >= 0xDC00 && u <= 0xDFFF) {
                    cp = 0xFFFD;  // a low surrogate without its high one
                } else {
                    cp = u;
                }
                break;
            }
        }
        encodeCodePoint(sink, cp, targetKind);
    }
    *outLength = sink.length;
}

}  // namespace zem
