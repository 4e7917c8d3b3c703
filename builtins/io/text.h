#pragma once
// Byte-string utilities and per-character UTF-8 / UTF-16 conversion shared by
// the engine, the compiler, the runtime and the host. Byte strings come as a
// pointer and a length; a negative length means the string ends at its NUL.
// Nothing here allocates or fails.

#include <cstdint>

namespace zem {

// Number of bytes before the terminating NUL (0 for a null pointer).
int64_t textLength(const char* text);

// Copies min(size, length) bytes of source to destination, correctly when the
// areas overlap, then writes a NUL after them only when fewer than size bytes
// were copied. Never writes at or beyond destination[size].
void copyTextBounded(char* destination, int64_t size, const char* source, int64_t length);

// True when both strings have the same length and bytes; with foldCase, ASCII
// letters compare without case (other bytes exactly).
bool textEquals(const char* a, int64_t lengthA, const char* b, int64_t lengthB, uint8_t foldCase);

// 0-based position of the first occurrence of pattern in text (exact bytes),
// -1 when absent; an empty pattern is found at 0.
int64_t findText(const char* text, int64_t length, const char* pattern, int64_t patternLength);

// True when the text after the last '.' of the name equals one of the
// extensions (exact bytes). extensions is a run of NUL-terminated names
// without '.', ended by an empty one, e.g. "gz\0zip\0". A name without '.'
// never matches.
bool matchFileExtension(const char* name, int64_t length, const char* extensions);

// Appends source bytes at destination[*length] while *length + 1 < capacity
// (one byte always stays free); *length is advanced. Writes no NUL.
void appendBytesBounded(char* destination, int64_t* length, const char* source, int64_t count,
                        int64_t capacity);

// Encodes one character from units[0..count-1] as UTF-8 at
// destination[*length], advancing *length. Returns the units consumed: 1, or
// 2 for a surrogate pair; a NUL or an unpaired surrogate is consumed (1) with
// nothing written; 0 when no unit is given or fewer than 4 bytes of room
// remain before capacity.
int64_t encodeUtf16ToUtf8(uint8_t* destination, int64_t* length, const uint16_t* units,
                          int64_t count, int64_t capacity);

// Decodes one UTF-8 sequence of bytes at *position (position 0 when null),
// writing its units to units (when not null) and advancing *position.
// Returns the units produced: 1, 2 (a surrogate pair for a four-byte
// sequence) or 0 for an invalid or cut sequence, which advances one byte.
// At or past the end nothing is read: 0 with the position unchanged. A
// negative length means the bytes end at a NUL.
int64_t decodeUtf8ToUtf16(const uint8_t* bytes, int64_t length, int64_t* position,
                          uint16_t* units);

}  // namespace zem
