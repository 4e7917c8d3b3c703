/*
 * Picks a built-in PDF font for a family name with bold and italic flags, and measures text in it.
 * A request becomes an index into the font table; the index leads to the resource name, the base
 * font name and a width table, which the width functions then read. Widths are in thousandths of
 * the font size. Symbol characters are looked up apart, by code point.
 */
#include "render/pdf/pdf_fonts.h"

#include <algorithm>
#include <cstring>

#include "builtins/io/charsets.h"

namespace orv {

// pdfFontForRequest relies on this order: within a family italic adds 1 and bold adds 2, so bold
// italic Times lies three past Times-Roman. The Courier faces share one width table.
const PDFFontInfo kPDFFonts[kPDFFontCount] = {
    {"FC", "Courier", 0},
    {"FCo", "Courier-Oblique", 0},
    {"FCb", "Courier-Bold", 0},
    {"FCbo", "Courier-BoldOblique", 0},
    {"FH", "Helvetica", 1},
    {"FHo", "Helvetica-Oblique", 2},
    {"FHb", "Helvetica-Bold", 3},
    {"FHbo", "Helvetica-BoldOblique", 4},
    {"FT", "Times-Roman", 5},
    {"FTi", "Times-Italic", 6},
    {"FTb", "Times-Bold", 7},
    {"FTbi", "Times-BoldItalic", 8},
    {"FS", "Symbol", 9},
    {"FZ", "ZapfDingbats", 10},
};

int pdfFontForRequest(const char* family, bool bold, bool italic) {
    if (family == nullptr) return kPDFFontCourier;
    const int variant = (bold ? 2 : 0) + (italic ? 1 : 0);
    if (std::strcmp(family, "Times") == 0) return kPDFFontTimesRoman + variant;
    if (std::strcmp(family, "Helvetica") == 0) return kPDFFontHelvetica + variant;
    if (std::strcmp(family, "Courier") == 0) return kPDFFontCourier + variant;
    if (std::strcmp(family, "Symbol") == 0) return kPDFFontSymbol;
    if (std::strcmp(family, "ZapfDingbats") == 0) return kPDFFontZapfDingbats;
    return kPDFFontCourier;
}

const PDFFontMetrics& pdfFontMetrics(int font) {
    if (font < 0 || font >= kPDFFontCount) font = kPDFFontTimesRoman;
    return kPDFFontMetrics[kPDFFonts[font].metrics];
}

int pdfByteWidth(const PDFFontMetrics& m, char byte) {
    const int code = static_cast<signed char>(byte);
    const int index = code - m.firstCode;
    // A code outside the table takes the width of its first entry.
    if (index < 0 || index >= m.widthCount) return m.widths[0];
    return m.widths[index];
}

int64_t pdfTextWidth(const PDFFontMetrics& m, const char* text, int64_t length,
                     bool (*shown)(uint32_t codePoint)) {
    if (text == nullptr) return 0;
    if (length < 0) length = int64_t(std::strlen(text));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    int64_t sum = 0;
    int64_t p = 0;
    while (p < length) {
        if (bytes[p] < 0x80) {
            sum += pdfByteWidth(m, char(bytes[p++]));
            continue;
        }
        uint32_t cp = 0;
        zem::decodeUtf8CodePoint(bytes, length, &p, &cp);  // advances past a broken byte too
        // A code point beyond ASCII counts once, however many bytes it has.
        if (shown == nullptr || shown(cp)) sum += m.widths[0];
    }
    return sum;
}

const PDFSymbolGlyph* pdfSymbolGlyph(uint32_t codePoint) {
    const PDFSymbolGlyph* end = kPDFSymbolGlyphs + kPDFSymbolGlyphCount;
    // Binary search: the table must stay sorted by rising code point.
    const PDFSymbolGlyph* g = std::lower_bound(
        kPDFSymbolGlyphs, end, codePoint,
        [](const PDFSymbolGlyph& a, uint32_t cp) { return a.codePoint < cp; });
    return g != end && g->codePoint == codePoint ? g : nullptr;
}

}  // namespace orv
