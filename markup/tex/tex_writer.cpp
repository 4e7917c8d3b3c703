// The default node writer (compact MathML from a template table).

#include <cstdint>
#include <cstring>

#include "markup/tex/tex_convert.h"

namespace tex {

namespace {

// Writes one phase of one math node as MathML, appended to the caller's buffer in UTF-16 units.
// writeDefaultMathMLNode takes the first row of kTemplates that fits the node's kind and text,
// then passes that row's piece for the phase to expand, which fills in text, colour, font or array
// markup. Every unit goes through Out, which advances the caller's running count and stops at the
// first unit that finds no room. No state is kept between calls, so tags nest properly only when
// the caller runs the phases in order: 0 to open, 1 and 2 around each child, then the closing
// phase.
constexpr int kAny = -1;
// Lies above the last Unicode code point, 0x10FFFF, so it cannot collide with a real character in
// the ch column.
constexpr uint32_t kAnyChar = 0xFFFFFFFFu;

// A template row. Texts are Latin-1 bytes; "$" is the node's text, "%c"
// its colour, "%f" its font, "%B"/"%E" the array callback.
struct Template {
    int kind;
    uint32_t ch;
    // Any of the five pieces may be null, which writes nothing in that phase; leaf rows have an
    // open piece alone.
    const char* open;
    const char* close;
    const char* rowOpen;
    const char* rowClose;
    const char* separator;
    bool arrayCallback;
};

// The space stands inside the mrow ahead of the child. These rows carry no "%c", so a colour
// change on such a node leaves no trace in the output.
#define SP16(c, w) {16, c, "<mrow><mspace width=\"" w "\"/>", "</mrow>", nullptr, nullptr, nullptr, false}
// Same widths as SP16, but the space is the separator: it goes between children, and a single
// child gets none.
#define SP15(c, w) {15, c, "<mrow>", "</mrow>", nullptr, nullptr, "<mspace width=\"" w "\"/>", false}
// The operator is spelled as an entity in the template itself, which expand copies as it stands;
// only text put in for "$" is escaped.
#define BIG(c, e) {3, c, "<mrow%c><mo>" e "</mo>", "</mrow>", nullptr, nullptr, nullptr, false}
// The opening tag comes before the child and the accent after it, because mover and munder expect
// the base first.
#define ACC(c, open, close) {kAny, c, open, close, nullptr, nullptr, nullptr, false}
#define WRAP(c, tag) {kAny, c, "<" tag "%c>", "</" tag ">", nullptr, nullptr, nullptr, false}
#define FENCE(c, attrs) \
    {kAny, c, "<mfenced" attrs "%c><mtable>", "</mtable></mfenced>", nullptr, nullptr, nullptr, false}

// Order matters, since the first fitting row wins. Within a kind, rows for a single character must
// precede its kAnyChar row, or they would be unreachable. The kAny rows further down serve just
// those kinds that no earlier kAnyChar row has caught: a node of kind 12 holding 0xE041 gets the
// mi row, not the accent.
const Template kTemplates[] = {
    {12, 0x2032, "<mo%c>&prime;</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {12, 0x2033, "<mo%c>&Prime;</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {12, 0x2034, "<mo%c>&tprime;</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {12, 0x2057, "<mo%c>&qprime;</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {12, kAnyChar, "<mi%f%c>$</mi>", nullptr, nullptr, nullptr, nullptr, false},
    {13, kAnyChar, "<mn%f%c>$</mn>", nullptr, nullptr, nullptr, nullptr, false},
    {19, 0xE054, "<none/>", nullptr, nullptr, nullptr, nullptr, false},
    {14, kAnyChar, "<mtext%f%c>$</mtext>", nullptr, nullptr, nullptr, nullptr, false},
    {4, 0x007C, "<mrow%c><mo stretchy=\"false\">$</mo>", "</mrow>", nullptr, nullptr, nullptr, false},
    {4, kAnyChar, "<mrow%c><mo>$</mo>", "</mrow>", nullptr, nullptr, nullptr, false},
    {0, 0xE057, "<mrow%c>", "</mrow>", nullptr, nullptr, "<mo>&it;</mo>", false},
    {0, 0xE058, "<mrow%c>", "</mrow>", nullptr, nullptr, "<mo>&af;</mo>", false},
    {0, 0xE00E, "<mfrac%c>", "</mfrac>", nullptr, nullptr, nullptr, false},
    {0, 0xE000, "<mtable%c>", "</mtable>", "<mtr><mtd>", "</mtd></mtr>", nullptr, false},
    {0, 0x007C, "<mrow%c>", "</mrow>", nullptr, nullptr, "<mo stretchy=\"false\">|</mo>", false},
    {0, kAnyChar, "<mrow%c>", "</mrow>", nullptr, nullptr, "<mo>$</mo>", false},
    {1, kAnyChar, "<mrow%c>", "</mrow>", nullptr, nullptr, "<mo>$</mo>", false},
    {5, kAnyChar, "<mrow%c><mi>$</mi><mo>&af;</mo>", "</mrow>", nullptr, nullptr, nullptr, false},
    {6, kAnyChar, "<mi%c>$</mi>", nullptr, nullptr, nullptr, nullptr, false},
    {7, kAnyChar, "<mrow%c>", "</mrow>", nullptr, nullptr, nullptr, false},
    {8, kAnyChar, "<mo stretchy=\"false\"%c>$</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {9, kAnyChar, "<mrow%c>", "</mrow>", nullptr, nullptr, nullptr, false},
    {10, 0x003C, "<mo%c>&lang;</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {10, 0x003E, "<mo%c>&rang;</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {10, 0x002F, "<mo%c stretchy=\"true\">/</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {10, 0x005C, "<mo stretchy=\"true\"%c>\\</mo>", nullptr, nullptr, nullptr, nullptr, false},
    {10, kAnyChar, "<mo%c>$</mo>", nullptr, nullptr, nullptr, nullptr, false},
    BIG(0x220F, "&prod;"), BIG(0x2210, "&coprod;"), BIG(0x2211, "&sum;"), BIG(0x222B, "&int;"),
    BIG(0x222C, "&Int;"), BIG(0x222D, "&iiint;"), BIG(0x2A0C, "&iiiint;"), BIG(0x222E, "&oint;"),
    BIG(0x222F, "&Conint;"), BIG(0x22C0, "&bigwedge;"), BIG(0x22C1, "&bigvee;"),
    BIG(0x22C2, "&bigcap;"), BIG(0x22C3, "&bigcup;"), BIG(0x2A00, "&bigodot;"),
    BIG(0x2A01, "&bigoplus;"), BIG(0x2A02, "&bigotimes;"), BIG(0x2A04, "&biguplus;"),
    BIG(0x2A06, "&bigsqcup;"),
    SP16(0xE062, "0.17em"), SP15(0xE062, "0.17em"), SP16(0xE063, "-0.17em"), SP15(0xE063, "-0.17em"),
    SP16(0xE064, "0.22em"), SP15(0xE064, "0.22em"), SP16(0xE065, "0.28em"), SP15(0xE065, "0.28em"),
    SP16(0xE066, "1em"), SP15(0xE066, "1em"), SP16(0xE067, "2em"), SP15(0xE067, "2em"),
    SP16(0xE068, "0.22em"), SP15(0xE068, "0.22em"),
    ACC(0xE041, "<mover%c>", "<mo>\xB4</mo></mover>"),
    ACC(0xE042, "<mover%c>", "<mo stretchy=\"false\">&OverBar;</mo></mover>"),
    ACC(0xE043, "<mover%c>", "<mo>&breve;</mo></mover>"),
    ACC(0xE044, "<mover%c>", "<mo stretchy=\"false\">&caron;</mo></mover>"),
    ACC(0xE045, "<mover%c>", "<mo>&TripleDot;</mo></mover>"),
    ACC(0xE046, "<mover%c>", "<mo>&DoubleDot;</mo></mover>"),
    ACC(0xE047, "<mover%c>", "<mo>&dot;</mo></mover>"),
    ACC(0xE048, "<mover%c>", "<mo>`</mo></mover>"),
    ACC(0xE049, "<mover%c>", "<mo stretchy=\"false\">^</mo></mover>"),
    ACC(0xE04A, "<mover%c>", "<mo>&OverBar;</mo></mover>"),
    ACC(0xE04D, "<mover%c>", "<mo stretchy=\"false\">~</mo></mover>"),
    ACC(0xE04E, "<munder%c>", "<mo>&UnderBar;</mo></munder>"),
    ACC(0xE04F, "<mover%c>", "<mo>&RightArrow;</mo></mover>"),
    ACC(0xE050, "<mover%c>", "<mo>^</mo></mover>"),
    ACC(0xE051, "<mover%c>", "<mo>~</mo></mover>"),
    WRAP(0xE04C, "msqrt"), WRAP(0xE013, "mroot"), WRAP(0xE05B, "msup"), WRAP(0xE05C, "msub"),
    WRAP(0xE05D, "msubsup"), WRAP(0xE05F, "mover"), WRAP(0xE060, "munder"),
    WRAP(0xE061, "munderover"), WRAP(0xE04B, "mphantom"), WRAP(0xE009, "mtable"),
    WRAP(0xE059, "mtr"), WRAP(0xE05A, "mtd"),
    FENCE(0xE010, ""), FENCE(0xE002, " open=\"[\" close=\"]\""),
    FENCE(0xE003, " open=\"{\" close=\"}\""), FENCE(0xE017, " open=\"|\" close=\"|\""),
    FENCE(0xE018, " open=\"&Vert;\" close=\"&Vert;\""),
    {17, kAnyChar, "%B", "%E", nullptr, nullptr, nullptr, true},
};

static_assert(sizeof(kTemplates) / sizeof(kTemplates[0]) == 92, "template table has 92 rows");

struct ColourName {
    uint32_t rgba;
    const char* name;
};

// Compared with the whole value, alpha included: 0xFF0000FF gives "red", while 0xFF000080 misses
// the table and is written as "#f00".
const ColourName kOutputColours[] = {
    {0x000000FF, "black"}, {0xC0C0C0FF, "silver"}, {0x808080FF, "gray"}, {0xFFFFFFFF, "white"},
    {0x800000FF, "maroon"}, {0xFF0000FF, "red"}, {0x800080FF, "purple"}, {0xFF00FFFF, "fuchsia"},
    {0x008000FF, "green"}, {0x00FF00FF, "lime"}, {0x808000FF, "olive"}, {0xFFFF00FF, "yellow"},
    {0x000080FF, "navy"}, {0x0000FFFF, "blue"}, {0x008080FF, "teal"}, {0x00FFFFFF, "aqua"},
};

// A cursor over the caller's buffer. The capacity counts from the start of data, not from the
// current position, and count points to the caller's own total, so successive nodes append to one
// another.
struct Out {
    uint32_t* data;
    int64_t capacity;
    int64_t* count;
    // Set when a unit is refused, not when the buffer becomes exactly full. Once set it stays set,
    // so a later, shorter piece cannot slip in after a gap; units already written are not rolled
    // back.
    bool full = false;
    void put(uint32_t c) {
        if (full) return;
        if (*count >= capacity) {
            full = true;
            return;
        }
        data[(*count)++] = c;
    }
    void put(const char* s) {
        // The cast through unsigned char keeps Latin-1 bytes positive: 0xB4 (the acute accent)
        // would become 0xFFFFFFB4 where char is signed.
        for (; *s != '\0'; ++s) put(uint32_t(static_cast<unsigned char>(*s)));
    }
};

bool isAsciiAlnum(uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isHex(uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when text[i] == '&' starts a complete entity or character reference.
bool startsReference(const uint32_t* text, int64_t n, int64_t i) {
    int64_t j = i + 1;
    if (j < n && text[j] == '#') {
        ++j;
        const bool hex = j < n && (text[j] == 'x' || text[j] == 'X');
        if (hex) ++j;
        const int64_t first = j;
        while (j < n && (hex ? isHex(text[j]) : (text[j] >= '0' && text[j] <= '9'))) ++j;
        // At least one digit is required, so "&#;" counts as plain text.
        if (j == first) return false;
    } else {
        if (j >= n || !((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z'))) {
            return false;
        }
        while (j < n && isAsciiAlnum(text[j])) ++j;
    }
    return j < n && text[j] == ';';
}

// Escapes markup characters and converts code points to UTF-16. The result goes straight to the
// output, so a "$" or "%" in a node's text is not taken for a template marker.
void putText(Out& out, const uint32_t* text, int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
        const uint32_t c = text[i];
        if (c == '<') {
            out.put("&lt;");
        } else if (c == '>') {
            out.put("&gt;");
        } else if (c == '"') {
            out.put("&quot;");
        } else if (c == '&') {
            // A bare "&" would make the MathML ill-formed; a reference stays.
            out.put(startsReference(text, n, i) ? "&" : "&amp;");
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate value is not a character by itself, and copying it could form a false
            // pair with its neighbour; it is dropped.
            continue;
        } else if (c > 0xFFFF) {
            // Drops the last two code points of each higher plane, such as 0x1FFFE and 0x1FFFF,
            // which are noncharacters, and values beyond Unicode.
            if ((c & 0xFFFE) == 0xFFFE || c > 0x10FFFF) continue;
            // Splits into a surrogate pair: 0x1D400 gives v = 0xD400, hence 0xD800 + 0x35 = 0xD835
            // and 0xDC00 + 0 = 0xDC00.
            const uint32_t v = c - 0x10000;
            out.put(0xD800 + (v >> 10));
            out.put(0xDC00 + (v & 0x3FF));
        } else {
            out.put(c);
        }
    }
}

// Writes the highest digit first and pads with zeros to the given count; bits above that count are
// lost.
void putHex(Out& out, uint32_t v, int digits) {
    static const char kDigits[] = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out.put(uint32_t(kDigits[(v >> (4 * k)) & 15]));
}

void putColour(Out& out, uint32_t colour) {
    out.put(" mathcolor=\"");
    const char* name = nullptr;
    for (const ColourName& c : kOutputColours) {
        if (c.rgba == colour) name = c.name;
    }
    if (name != nullptr) {
        out.put(name);
    } else {
        // The alpha byte is left out, as the "#" notation written here has red, green and blue
        // alone.
        const uint32_t r = colour >> 24, g = (colour >> 16) & 255, b = (colour >> 8) & 255;
        out.put('#');
        // A byte with two equal hex digits is a multiple of 17 (0x11), so the short form loses
        // nothing: 0x33, 0x66, 0x99 are 51, 102, 153 and give "#369". One byte that does not fit,
        // such as 0x12, forces six digits for the whole colour.
        if (r % 17 == 0 && g % 17 == 0 && b % 17 == 0) {
            putHex(out, r / 17, 1);
            putHex(out, g / 17, 1);
            putHex(out, b / 17, 1);
        } else {
            putHex(out, r, 2);
            putHex(out, g, 2);
            putHex(out, b, 2);
        }
    }
    out.put('"');
}

// The array callback: "%B" opens the table with its column alignment.
void putArray(Out& out, char letter, const uint32_t* text, int64_t n) {
    if (letter == 'E') {
        out.put("</mtable>");
        return;
    }
    if (letter != 'B') return;
    // text[1] and text[2] are bit masks of left- and right-aligned columns, bit 0 being the first
    // column. A text too short to hold a mask counts as having no bits set.
    const uint32_t left = n >= 2 ? text[1] : 0;
    const uint32_t right = n >= 3 ? text[2] : 0;
    if (left == 0 && right == 0) {
        out.put("<mtable>");
        return;
    }
    out.put("<mtable columnalign=\"");
    // The shift ends the list after the last column with a bit set. With left = 1 and right = 4
    // the columns read "left center right": bit 1 is in neither mask, and nothing remains after
    // bit 2.
    for (int i = 0; i < 4 && i < 32 && ((left | right) >> i) != 0; ++i) {
        if (i > 0) out.put(' ');
        // Left is tested first, so it wins when both masks name the same column.
        if (left & (1u << i)) out.put("left");
        else if (right & (1u << i)) out.put("right");
        else out.put("center");
    }
    out.put("\">");
}

// Copies a template piece, replacing its markers. A "%" takes the next character with it, and a
// letter that the row does not handle writes nothing; a "%" at the very end of a piece is copied
// literally.
void expand(Out& out, const Template& row, const char* t, const uint32_t* text, int64_t n,
            uint32_t font, int sameColour, uint32_t colour) {
    for (; *t != '\0'; ++t) {
        if (*t == '$') {
            putText(out, text, n);
        } else if (*t == '%' && t[1] != '\0') {
            ++t;
            if (*t == 'c') {
                // The attribute appears only where the colour changes; otherwise the marker
                // vanishes and the tag stays bare.
                if (!sameColour) putColour(out, colour);
            } else if (*t == 'f') {
                // Font values other than 1, 2 and 3 add no attribute.
                if (font == 1) out.put(" mathvariant=\"normal\"");
                if (font == 2) out.put(" mathvariant=\"bold\"");
                if (font == 3) out.put(" mathvariant=\"italic\"");
            } else if (row.arrayCallback) {
                putArray(out, *t, text, n);
            }
        } else {
            out.put(uint32_t(static_cast<unsigned char>(*t)));
        }
    }
}

// Returns the first row whose kind and character both fit, or null. A row with a specific
// character needs a text of exactly one unit, and the length test comes first so that an empty
// text is not read.
const Template* findTemplate(uint32_t kind, const uint32_t* text, int64_t n) {
    for (const Template& row : kTemplates) {
        if (row.kind != kAny && uint32_t(row.kind) != kind) continue;
        if (row.ch != kAnyChar && !(n == 1 && text[0] == row.ch)) continue;
        return &row;
    }
    return nullptr;
}

}  // namespace

int32_t writeDefaultMathMLNode(uint32_t kind, int phase, int64_t childCount, int64_t childIndex,
                               const uint32_t* text, int64_t textLength, uint32_t font,
                               int sameColour, uint32_t colour, uint32_t* output,
                               int64_t outputCapacity, int64_t* outputCount, void*) {
    const Template* row = findTemplate(kind, text, textLength);
    // Returned before anything is written, so the buffer and the count are unchanged.
    if (row == nullptr) return kTeXConversion;
    Out out{output, outputCapacity, outputCount};
    auto run = [&](const char* t) {
        if (t != nullptr) expand(out, *row, t, text, textLength, font, sameColour, colour);
    };
    switch (phase) {
    case 0:
        run(row->open);
        break;
    case 1:
        // The separator goes before each child but the first and outside the row tags: three
        // children give a, separator, b, separator, c.
        if (childIndex > 0) run(row->separator);
        run(row->rowOpen);
        break;
    case 2:
        run(row->rowClose);
        break;
    default:
        // With a single child, phase 1 writes no separator and the operator would be lost, so it
        // is written here, after the child and before the closing tag.
        if ((kind == kNodeInfix || kind == kNodeRelation) && childCount == 1) run(row->separator);
        run(row->close);
        break;
    }
    // Reported after the fact: the part of the piece that fitted is already in the buffer and
    // counted.
    return out.full ? kTeXWriteFull : 0;
}

}  // namespace tex
