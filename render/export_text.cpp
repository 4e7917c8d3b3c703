// Text on the export devices.

#include "render/export_text.h"

#include <cstring>

#include "builtins/io/charsets.h"
#include "render/pdf/pdf_fonts.h"

namespace orv {

namespace {

// One character as a font draws it.
struct ExportGlyph {
    // The byte is in the encoding of this font, so the two must travel together; nextExportRun
    // ends a run when the font changes.
    int font;
    uint8_t byte;
    int16_t width;  // thousandths of the size
};

// The byte of a code point beyond ASCII in the text font's encoding, or -1.
int textFontByte(uint32_t cp, ExportCharset charset) {
    if (charset == ExportCharset::kLatin1) return cp >= 0xA0 && cp <= 0xFF ? int(cp) : -1;
    if (cp >= 0xA0 && cp <= 0xFF) return int(cp);  // Windows-1252 agrees with Latin-1 here
    // Without this test a private-use character could match such a mark in the table and be drawn
    // as an unused byte.
    if (cp >= 0xE000 && cp <= 0xF8FF) return -1;   // the table's mark of an unused byte
    const uint32_t* table = zem::windows1252Table();
    for (int i = 0; i < 32; ++i)
        if (table[i] == cp) return 0x80 + i;
    return -1;
}

// The character at *p (advanced past it).
ExportGlyph glyphAt(const uint8_t* bytes, int64_t length, int64_t* p, ExportCharset charset,
                    const PDFFontMetrics& times) {
    if (bytes[*p] < 0x80) {
        const char c = char(bytes[(*p)++]);
        return ExportGlyph{kExportTextFont, uint8_t(c), int16_t(pdfByteWidth(times, c))};
    }
    uint32_t cp = 0;
    // The loops over the text end only if this call moves *p forward even on a broken sequence, as
    // nothing else here advances it.
    if (zem::decodeUtf8CodePoint(bytes, length, p, &cp) != 0) {
        const int b = textFontByte(cp, charset);
        if (b >= 0) return ExportGlyph{kExportTextFont, uint8_t(b), times.widths[0]};
        // Symbol is tried after the text font, so a character both fonts have stays in the current
        // Times run.
        if (const PDFSymbolGlyph* g = pdfSymbolGlyph(cp))
            return ExportGlyph{kExportSymbolFont, g->code, g->width};
    }
    return ExportGlyph{kExportTextFont, uint8_t('?'), int16_t(pdfByteWidth(times, '?'))};
}

int64_t lengthOf(const char* text, int64_t length) {
    // A null text counts as empty whatever length was passed, so the loops do not touch the
    // pointer.
    if (text == nullptr) return 0;
    return length < 0 ? int64_t(std::strlen(text)) : length;
}

}  // namespace

double exportTextBaseline(double y, uint64_t align, double fontSize) {
    // Bit 0x8 wins when both bits are set. For y = 100 and size 9 the baselines are 100, 91 and
    // 98.002.
    if (align & 0x8) return y;
    if (align & 0x4) return y - fontSize;
    return y - 0.222 * fontSize;
}

double exportTextLeft(double x, uint64_t align, double width) {
    // For x = 100 and width 40 the left ends are 101, 59 and 80.
    if (align & 0x1) return x + 1;
    if (align & 0x2) return x - width - 1;
    return x - width / 2;
}

void measureExportText(const char* text, int64_t length, double fontSize, ExportCharset charset,
                       double* width, double* lineHeight, double* descent, double* axisHeight) {
    const PDFFontMetrics& times = pdfFontMetrics(kPDFFontTimesRoman);
    if (width) {
        length = lengthOf(text, length);
        const auto* bytes = reinterpret_cast<const uint8_t*>(text);
        // Summing whole thousandths and scaling once avoids a rounding error per character: two
        // glyphs of 500 at size 9 give exactly 9.
        int64_t sum = 0;
        for (int64_t p = 0; p < length;) sum += glyphAt(bytes, length, &p, charset, times).width;
        *width = fontSize / 1000 * double(sum);
    }
    if (lineHeight) *lineHeight = 1.3 * fontSize;
    if (descent) *descent = (times.descender * 0.001 + 0.15) * fontSize;
    if (axisHeight) *axisHeight = times.xHeight * 0.5 * 0.001 * fontSize;
}

int64_t nextExportRun(const char* text, int64_t length, int64_t* position, ExportCharset charset,
                      char* out, int64_t capacity, int* font) {
    length = lengthOf(text, length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const PDFFontMetrics& times = pdfFontMetrics(kPDFFontTimesRoman);
    int64_t used = 0;
    while (*position < length && used < capacity) {
        // The character is read through a copy of the position, so one that needs the other font
        // is left for the next call, which starts its run with it.
        int64_t p = *position;
        const ExportGlyph g = glyphAt(bytes, length, &p, charset, times);
        // The first character fixes the font of the run. When nothing is taken, *font keeps its
        // old value, so callers must look at the count first.
        if (used == 0) *font = g.font;
        else if (g.font != *font) break;
        out[used++] = char(g.byte);
        *position = p;
    }
    return used;
}

bool exportTextUsesSymbol(const char* text, int64_t length, ExportCharset charset) {
    length = lengthOf(text, length);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    const PDFFontMetrics& times = pdfFontMetrics(kPDFFontTimesRoman);
    for (int64_t p = 0; p < length;) {
        // ASCII is drawn with the text font in any case, so it is skipped without a glyph lookup.
        if (bytes[p] < 0x80) {
            ++p;
            continue;
        }
        if (glyphAt(bytes, length, &p, charset, times).font == kExportSymbolFont) return true;
    }
    return false;
}

}  // namespace orv
