#pragma once
// Text on the two export devices, EPS and PDF. Both draw their text in
// Times-Roman at the export's one font size, and what the font's encoding
// lacks with Symbol, one of the standard fonts that readers have without
// embedding (Greek letters, arrows, relations, operators); a character
// neither font has is drawn as "?". Both measure with the fonts' published
// metrics through measureExportText, so that a figure is laid out alike in
// the two files, and both put the baseline where exportTextBaseline says.

#include <cstdint>

namespace orv {

// The encoding of the text font: the PDF device's WinAnsiEncoding, the EPS
// device's ISO Latin-1 re-encoding of Times-Roman.
enum class ExportCharset : uint8_t { kWindows1252, kLatin1 };

// Fonts of a run.
enum : int { kExportTextFont = 0, kExportSymbolFont = 1 };

// The baseline of one line of text anchored at y (y up), for the alignment
// bits of the device text operation: bit 0x8 (text above the anchor) puts
// the baseline on the anchor, bit 0x4 (text below it) one font size below
// it, neither (centred) 0.222 font sizes below it, which centres the
// x-height on the anchor. The math layout draws its glyph runs with bit
// 0x8 and expects their baseline exactly at the anchor.
double exportTextBaseline(double y, uint64_t align, double fontSize);

// The left end of a line of text of width w anchored at x: bit 0x1 (the
// anchor at its left end) one point right of the anchor, bit 0x2 (at its
// right end) ending one point left of it, neither centred on it.
double exportTextLeft(double x, uint64_t align, double width);

// measureText of the export devices (every output optional; a negative
// length: up to the zero byte): the width is the sum of the advances in
// thousandths of the size times size / 1000: ASCII from the Times-Roman
// table (a control byte as a space), another character of the text font's
// encoding as a space, a Symbol character with Symbol's width, any other
// character (and a broken sequence) as "?"; line height 1.3 size, descent
// (descender / 1000 + 0.15) size, axis height half the x-height.
void measureExportText(const char* text, int64_t length, double fontSize, ExportCharset charset,
                       double* width, double* lineHeight, double* descent, double* axisHeight);

// The next run of characters, from *position, that one font draws: their
// bytes in that font's encoding (one per character) go to out, at most
// capacity of them; *font says which font. Advances *position past the
// characters taken and answers the byte count (0 at the end of the text or
// with no room).
int64_t nextExportRun(const char* text, int64_t length, int64_t* position, ExportCharset charset,
                      char* out, int64_t capacity, int* font);

// Whether some character of the text is drawn with Symbol.
bool exportTextUsesSymbol(const char* text, int64_t length, ExportCharset charset);

}  // namespace orv
