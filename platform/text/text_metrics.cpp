// FreeType and fontconfig behind measureTextUtf8.

#include "platform/text/text_metrics.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace platform {

namespace {

// Measures text without rendering it: each code point is mapped to a glyph whose ink box, kerning
// and advance are read in design units and scaled to points. One shared Fonts object holds the
// FreeType library and a slot for each style, filled on first use by faceOf through findFile. Both
// public functions take its lock before they call faceOf, and measureTextUtf8 holds it to the end
// because loading a glyph overwrites the face's single glyph slot. The tried flags also record
// failures, so a missing font is searched for once and not on every call.
struct FaceSlot {
    bool tried = false;
    std::string file;
    FT_Face face = nullptr;
};

struct Fonts {
    std::mutex lock;
    FT_Library library = nullptr;
    bool libraryTried = false;
    FaceSlot slots[4];
};

Fonts& fonts() {
    static Fonts f;
    return f;
}

// Finds the file of DejaVu Sans in a style through fontconfig.
std::string findFile(bool italic, bool bold) {
    std::string file;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return file;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("DejaVu Sans"));
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    // Fontconfig needs both substitutions before FcFontMatch, as the match expects a pattern
    // completed by the configuration's rules and the defaults.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    if (match != nullptr) {
        FcChar8* path = nullptr;
        FcChar8* family = nullptr;
        // FcFontMatch returns the nearest font it has, which may be another family, so the name is
        // compared and a substitute leaves the result empty.
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
            FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
            std::string(reinterpret_cast<const char*>(family)) == "DejaVu Sans") {
            // The path belongs to the match pattern, so it is copied before the pattern is
            // destroyed.
            file = reinterpret_cast<const char*>(path);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return file;
}

// The face of a style, loaded once; the caller holds the lock.
FT_Face faceOf(Fonts& f, bool italic, bool bold) {
    if (!f.libraryTried) {
        f.libraryTried = true;
        if (FT_Init_FreeType(&f.library) != 0) f.library = nullptr;
    }
    if (f.library == nullptr) return nullptr;
    // Italic adds 1 and bold adds 2, so bold italic is slot 3; textFontFile repeats this formula
    // and must change with it.
    FaceSlot& slot = f.slots[(italic ? 1 : 0) + (bold ? 2 : 0)];
    if (!slot.tried) {
        slot.tried = true;
        slot.file = findFile(italic, bold);
        if (!slot.file.empty() && FT_New_Face(f.library, slot.file.c_str(), 0, &slot.face) != 0) {
            slot.face = nullptr;
        }
    }
    return slot.face;
}

// Next code point of UTF-8 text; invalid bytes give U+FFFD.
uint32_t nextCodePoint(const unsigned char* s, int64_t n, int64_t* i) {
    const unsigned char b = s[*i];
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (b >= 0x80 && b < 0xC0) extra = -1;
    // A sequence cut off by the end of the text consumes one byte: a three-byte lead at n - 2
    // gives n - 2 + 2 >= n. For a single byte the bound is n + 1, so it passes.
    if (extra < 0 || *i + extra >= n + (extra == 0 ? 1 : 0)) {
        *i += 1;
        return b < 0x80 ? b : 0xFFFD;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for 1, 2 or 3
    // continuation bytes. E2 82 AC gives 2, then 130, then 8364 (U+20AC).
    uint32_t c = extra == 0 ? b : (b & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
        const unsigned char u = s[*i + k];
        // Only the lead byte is skipped here, so the byte that broke the sequence is decoded again
        // on its own.
        if ((u & 0xC0) != 0x80) {
            *i += 1;
            return 0xFFFD;
        }
        c = (c << 6) | (u & 0x3F);
    }
    *i += 1 + extra;
    return c;
}

}  // namespace

bool measureTextUtf8(const char* text, int64_t length, double pointSize, bool italic, bool bold,
                     TextExtents* out) {
    *out = TextExtents{0, 0, 0};
    Fonts& f = fonts();
    std::lock_guard<std::mutex> guard(f.lock);
    FT_Face face = faceOf(f, italic, bold);
    if (face == nullptr || face->units_per_EM == 0) return false;
    const double scale = pointSize / face->units_per_EM;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    double pen = 0;
    bool inked = false;
    FT_UInt previous = 0;
    for (int64_t i = 0; i < length;) {
        const uint32_t c = nextCodePoint(s, length, &i);
        // Skipping leaves previous as it was, so the glyphs on either side of an invisible
        // operator still kern as a pair.
        if (c == 0xE89C || c == 0xE89E || c == 0xE8A0) continue;
        const FT_UInt glyph = FT_Get_Char_Index(face, c);
        if (previous != 0 && glyph != 0 && FT_HAS_KERNING(face)) {
            FT_Vector kern{0, 0};
            if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_UNSCALED, &kern) == 0) {
                pen += kern.x * scale;
            }
        }
        if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) != 0) {
            previous = 0;
            continue;
        }
        const FT_GlyphSlot g = face->glyph;
        // A blank has no outline points: it moves the pen but leaves the ink extents alone.
        if (g->format == FT_GLYPH_FORMAT_OUTLINE && g->outline.n_points > 0) {
            FT_BBox box;
            if (FT_Outline_Get_BBox(&g->outline, &box) == 0) {
                const double lo = box.yMin * scale, hi = box.yMax * scale;
                // The first box sets both limits instead of being merged with 0, so text wholly
                // above the baseline gets a positive bottom.
                if (!inked) {
                    out->bottom = lo;
                    out->top = hi;
                    inked = true;
                } else {
                    out->bottom = std::min(out->bottom, lo);
                    out->top = std::max(out->top, hi);
                }
            }
        }
        pen += g->advance.x * scale;
        previous = glyph;
    }
    out->width = pen;
    return true;
}

const char* textFontFile(bool italic, bool bold) {
    Fonts& f = fonts();
    std::lock_guard<std::mutex> guard(f.lock);
    FT_Face face = faceOf(f, italic, bold);
    if (face == nullptr) return nullptr;
    // The pointer stays valid after the lock is released: the slot is static and its file is
    // assigned only once.
    return f.slots[(italic ? 1 : 0) + (bold ? 2 : 0)].file.c_str();
}

}  // namespace platform
