#pragma once
// Conversion of text between the byte encodings met in files and devices:
// ASCII, UTF-8, UTF-16 in both byte orders, Windows-1252 and Mac Roman.
// Nothing here allocates.

#include <cstdint>

namespace zem {

// Codes of the text encodings.
enum CharsetKind : int {
    kCharsetAscii = 2,
    kCharsetUtf8 = 3,
    kCharsetUtf16BeBom = 4,    // big-endian units, FE FF written first
    kCharsetUtf16Be = 5,
    kCharsetUtf16Le = 6,
    kCharsetUtf16LeInput = 7,  // read as 6; nothing is written as output
    kCharsetWindows1252 = 8,
    kCharsetMacRoman = 9,
};

// The code points of bytes 0x80-0xFF of the two 8-bit tables.
const uint32_t* windows1252Table();
const uint32_t* macRomanTable();

// Decodes one UTF-8 sequence at *position (bytes[0..length-1]) into
// *codePoint and advances the position. An invalid or cut sequence (also an
// overlong one, a surrogate, or one above U+10FFFF) gives the code point 0
// and advances one byte; the answer is 1, or 0 for an invalid sequence. At or
// past the end: 0, code point 0, position unchanged.
int decodeUtf8CodePoint(const uint8_t* bytes, int64_t length, int64_t* position,
                        uint32_t* codePoint);

// Writes code point cp as 1 to 4 UTF-8 bytes (destination may be null to
// only count them) and returns the count.
int encodeUtf8CodePoint(uint32_t cp, uint8_t* destination);

// Bytes the conversion of n input bytes from kind `from` to kind `to` may
// need at most (the room an in-place conversion needs in its buffer);
// -1 for an unknown pair of kinds.
int64_t charsetGrowthEstimate(int64_t n, int from, int to);

// Converts the whole text of `length` bytes from sourceKind to targetKind.
// With a null destination only the output bytes are counted. The destination
// may be the source buffer itself; the buffer must then hold
// charsetGrowthEstimate(length, sourceKind, targetKind) bytes. *outLength
// receives the bytes written (or counted); an unknown source kind gives 0.
void convertCharset(uint8_t* source, int64_t length, int sourceKind, uint8_t* destination,
                    int64_t* outLength, int targetKind);

}  // namespace zem
