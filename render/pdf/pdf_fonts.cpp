#include "render/pdf/pdf_fonts.h"

#include <cstring>

namespace orv {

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
    if (index < 0 || index >= m.widthCount) return m.widths[0];
    return m.widths[index];
}

}  // namespace orv
