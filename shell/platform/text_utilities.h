#pragma once
// Small text helpers the windows share: the engine's UTF-8 and the
// windows' UTF-16 strings, a message with one argument, the file-name part
// of a path, clipboard text and a read-only view of a whole file.
//
// The decoders never fail: bytes that start no complete sequence of one,
// two or three bytes are dropped (a four-byte form included). The encoder
// writes every UTF-16 unit on its own, one to three bytes.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string>

#include "platform/files.h"

namespace orv::gui {

// Decodes exactly count bytes.
QString utf8BytesToString(const char* bytes, int64_t count);
// Decodes up to the first NUL.
QString utf8ToString(const char* text);
// Encodes every unit (surrogates one at a time).
std::string stringToUtf8(const QString& text);
// The byte length stringToUtf8 gives, counted from the units.
int64_t utf8LengthOf(const QString& text);

// The template with each "^0" replaced by the argument, "^" and another
// character dropped, a "^" at the very end kept; at most 511 units.
QString composeMessage(const QString& messageTemplate, const QString& argument);
// Shows it in a message box (through the application's prompter).
void showMessageWithArgument(const QString& messageTemplate, const QString& argument);
// The one place that shows a plain message box with an OK button.
void showMessageBox(const QString& text);

// A font height as the settings keep it (CmdFontSize, FigFontSize:
// negative a character height, positive a cell height, 0 the default size)
// brought into range when read: a magnitude above kLargestFontHeight (72
// points at 96 dots per inch, the largest size the font dialogs list)
// becomes that, keeping its sign; INT32_MIN gives -kLargestFontHeight.
// Fonts of billions of pixels draw boxes and leave no room for a label.
constexpr int32_t kLargestFontHeight = 96;
int32_t clampFontHeight(int32_t height);

// The text after the last '\' or '/', or the whole path.
QString fileNamePart(const QString& path);

// Puts the UTF-8 text on the clipboard as plain text (line ends kept as
// LF). A null text or a length of 0 or less puts an empty text.
void copyTextToClipboard(const char* bytes, int64_t length);

// A read-only view of a whole file (64-bit size).
struct MappedFile {
    int fd = -1;
    const char* base = nullptr;
    int64_t size = 0;
};
// The view's base, or null for a missing, unreadable or empty file and for
// anything but a regular file. What the record held before is released
// first; on failure the record is left empty (fd -1, base null, size 0).
const char* mapFileReadOnly(MappedFile* file, const QString& path);
// Releases the view and the file and empties the record.
void unmapFile(MappedFile* file);

// A whole file that the program reads as its input, through
// platform::openRegularFile: only a regular file of at most maxBytes bytes
// (0: no limit), never a pipe or a device, and no open that waits. On
// anything but Ok *bytes is empty.
::platform::WholeFileStatus readInputFile(const QString& path, int64_t maxBytes, QByteArray* bytes);

}  // namespace orv::gui
