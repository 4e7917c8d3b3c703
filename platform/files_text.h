#pragma once
// Text of file names: conversions between the engine's UTF-8 bytes and
// 16-bit units, and the file-name part of a path. Characters above U+FFFF
// travel as surrogate pairs in 16-bit form and as one 4-byte group in
// UTF-8, so names round-trip both ways.

#include <cstdint>
#include <string>

namespace platform {

// Decodes count bytes of UTF-8. Bytes that start no valid group (a lone
// continuation byte, a group cut by the end) are dropped; a 4-byte group
// becomes a surrogate pair.
std::u16string utf8BytesToWide(const char* bytes, int64_t count);
// Encodes 16-bit units as UTF-8: a high surrogate followed by a low one is
// one 4-byte group; any other unit is encoded on its own (1 to 3 bytes).
std::string wideToUtf8(const std::u16string& text);
// The text after the last '\' or '/' (the whole text when it has neither).
std::u16string fileNamePart(const std::u16string& path);

}  // namespace platform
