// Graphic styles: defaults, colours, style strings, the readers of style
// arguments and option structures, their reverse, and `plotset`.

#include "figures/style.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/raise.h"

namespace orv {

using zem::EngineContext;
using zem::Word;

// Converts between values on the engine's stack (style strings, property pairs, option structures,
// colours) and plain draw, font and margin records, in both directions. Trailing property pairs
// are first folded into one structure; a string, list or structure is then replaced on the stack
// by an array of records, each starting as a copy of the default. Depth 0 is the top of the stack,
// so a push makes the values below it one deeper, and the depths passed on allow for that. The
// field readers pop the value they push whether or not reading it succeeds. Functions that can
// fail answer 0 or an error code.
const char* const kFigureDrawSlotNames[kFigureDrawSlots] = {
    "draw", "winbg", "plotbg", "controlbg", "grid", "xygrid", "frame", "hilight", "legend",
    "scaleoverview"};
// Both name lists run in the order of the pointer arrays in initDefaultFigureStyle. Insert a slot
// at the same position in each of them.
const char* const kFigureFontSlotNames[kFigureFontSlots] = {
    "titlefont", "tickfont", "labelfont", "legendfont", "figfont", "controlfont"};

// Decides which names count as properties, and is the table handed to setOptions. A field that
// readStyleElement looks up needs a row here, or property pairs and structures using it are not
// recognised. The last column is the default; for LineStyle it is a character code that plotset
// turns into a text. The end row stops the loop in plotset.
const zem::OptionRecord kGraphicPropertyTable[] = {
    {"ArrowEnd", zem::kOptionLogical, 0, 0.0},
    {"ArrowStart", zem::kOptionLogical, 0, 0.0},
    {"Color", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"Fill", zem::kOptionLogical, 0, 0.0},
    {"FillColor", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"LineStyle", zem::kOptionText, 0, double('-')},
    {"LineWidth", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"Marker", zem::kOptionText, 0, 0.0},
    {"MarkerEdgeColor", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"MarkerFaceColor", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"Size", zem::kOptionNumberOrEmpty, 0, 0.0},
    {"Stairs", zem::kOptionLogical, 0, 0.0},
    {"Stems", zem::kOptionLogical, 0, 0.0},
    {"", zem::kOptionEnd, 0, 0.0},
};

// Converting back takes the first entry of a colour: "cyan" before "aqua",
// "magenta" before "fuchsia", "gray" before "grey".
const ColorName kColorNames[kColorNameCount] = {
    {"black", makeColor(0, 0, 0)},         {"blue", makeColor(0, 0, 255)},
    {"green", makeColor(0, 128, 0)},       {"cyan", makeColor(0, 255, 255)},
    {"red", makeColor(255, 0, 0)},         {"magenta", makeColor(255, 0, 255)},
    {"yellow", makeColor(255, 255, 0)},    {"white", makeColor(255, 255, 255)},
    {"aqua", makeColor(0, 255, 255)},      {"fuchsia", makeColor(255, 0, 255)},
    {"gray", makeColor(128, 128, 128)},    {"lime", makeColor(0, 255, 0)},
    {"maroon", makeColor(128, 0, 0)},      {"navy", makeColor(0, 0, 128)},
    {"olive", makeColor(128, 128, 0)},     {"orange", makeColor(255, 165, 0)},
    {"purple", makeColor(128, 0, 128)},    {"silver", makeColor(192, 192, 192)},
    {"teal", makeColor(0, 128, 128)},      {"grey", makeColor(128, 128, 128)},
    {"darkgray", makeColor(169, 169, 169)}, {"darkgrey", makeColor(169, 169, 169)},
    {"darkgreen", makeColor(0, 64, 0)},
};

namespace {

constexpr Color kBlack = makeColor(0, 0, 0);
constexpr Color kWhite = makeColor(255, 255, 255);

// ---------------------------------------------------------------------------
// Small helpers

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Colour from n = 3, 4, 6 or 8 hexadecimal digits (rgb, rgba, rrggbb,
// rrggbbaa); false for another count or a non-digit.
bool hexColor(const char* digits, int64_t n, Color* out) {
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    // Alpha starts opaque, so the forms with three channels need no extra step.
    uint8_t channel[4] = {0, 0, 0, 255};
    // Up to four digits there is one digit per channel, otherwise two; n / per then gives three or
    // four channels.
    const int64_t per = n <= 4 ? 1 : 2;
    for (int64_t i = 0; i < n / per; ++i) {
        int value = 0;
        for (int64_t k = 0; k < per; ++k) {
            const int d = hexDigit(digits[i * per + k]);
            if (d < 0) return false;
            value = value * 16 + d;
        }
        // A single digit is doubled: 8 becomes 8 * 17 = 136, which is hex 88, and f becomes 255.
        // So "f80" gives 255, 136, 0, the same as "ff8800".
        channel[i] = uint8_t(per == 1 ? value * 17 : value);
    }
    *out = makeColor(channel[0], channel[1], channel[2], channel[3]);
    return true;
}

// Line width or marker size x 1e6, rounded, limited to the int64 range; NaN
// gives 0.
int64_t toMillionths(double value) {
    const double x = value * 1e6;
    if (std::isnan(x)) return 0;
    // Lies just below 2^63, about 9.223e18. Converting a double outside the int64 range is
    // undefined, so infinities and huge values are caught by the comparisons first. An ordinary
    // width of 1.5 becomes 1500000.
    constexpr double kLimit = 9.2e18;
    if (x >= kLimit) return int64_t(kLimit);
    if (x <= -kLimit) return -int64_t(kLimit);
    return int64_t(std::round(x));
}

// Two codes mean no line: 0, as in the background slots of the default figure style, and a space,
// as set by marker and fill styles. Test through this function rather than against one of them.
bool noLine(char lineStyle) { return lineStyle == 0 || lineStyle == ' '; }

// Number of values on the stack.
int64_t valueCount(EngineContext* ctx) { return ctx->descriptorTop / 3; }

bool isTypedKind(EngineContext* ctx, int64_t depth, Word kind) {
    // The flag bits are in the first descriptor word; for a typed value the third word tells the
    // kind.
    const Word* d = zem::descriptorAt(ctx, depth);
    return (d[0] & zem::kKindFlagMask) == zem::kFlagTyped && d[2] == kind;
}
bool isDoubleMatrix(EngineContext* ctx, int64_t depth) {
    return (zem::descriptorAt(ctx, depth)[0] & zem::kKindFlagMask) == 0;
}
bool isEmptyDouble(EngineContext* ctx, int64_t depth) {
    const Word* d = zem::descriptorAt(ctx, depth);
    return (d[0] & zem::kKindFlagMask) == 0 && d[1] == 0;
}

// Element count of the value at depth, -1 when it has no dimensions.
int64_t elementCount(EngineContext* ctx, int64_t depth) {
    int64_t count = 0;
    if (zem::getDims(ctx, depth, nullptr, nullptr, &count) != 0) return -1;
    return count;
}

// The characters of the char array at depth as ASCII text in buf (NUL
// added); false when it is longer than capacity - 1 or holds a character
// outside ASCII.
bool asciiText(EngineContext* ctx, int64_t depth, char* buf, int64_t capacity, int64_t* outLength) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (zem::getWideString(ctx, depth, &chars, &length) != 0) return false;
    // Leaves one byte for the NUL. When the function fails, buf may be partly filled and without a
    // NUL, so callers must not read it then.
    if (length >= capacity) return false;
    for (int64_t i = 0; i < length; ++i) {
        if (chars[i] >= 128) return false;
        buf[i] = char(chars[i]);
    }
    buf[length] = '\0';
    *outLength = length;
    return true;
}

// Moves the value on top to depth (counted before the push that made it)
// in place of the value there, which is dropped.
void replaceAt(EngineContext* ctx, int64_t depth) {
    // The new value is on top; the old one lies at depth + 1.
    zem::rollValues(ctx, depth + 1, depth);
    // After the roll the new value lies at depth and the old one directly below it, at depth + 1.
    // Dropping that one leaves the other values at the depths they had before the push.
    zem::dropValues(ctx, depth + 1, 1);
}

// ---------------------------------------------------------------------------
// Style strings

struct ParsedStyle {
    // Tells a given black from no colour at all, since color starts at 0 and cannot show the
    // difference.
    bool hasColor = false;
    bool upper = false;  // an upper-case colour code: filled
    Color color = 0;
    bool hasSymbol = false;
    // The character as written in the text; applyStyle translates it, for example '<' into the
    // marker code 'd'.
    char symbol = 0;
};

bool isColorLetter(char c) {
    // The code h(...) is not listed because it has its own syntax; nextStyle tests for it
    // separately.
    switch (lowerAscii(c)) {
        case 'b': case 'c': case 'g': case 'k': case 'm': case 'r': case 'w': case 'y':
            return true;
        default:
            return false;
    }
}

Color letterColor(char c) {
    switch (lowerAscii(c)) {
        case 'b': return makeColor(0, 0, 255);
        case 'c': return makeColor(0, 255, 255);
        case 'g': return makeColor(0, 128, 0);
        case 'm': return makeColor(255, 0, 255);
        case 'r': return makeColor(255, 0, 0);
        case 'w': return makeColor(255, 255, 255);
        case 'y': return makeColor(255, 255, 0);
        default: return kBlack;  // 'k'
    }
}

bool isStyleSymbol(char c) {
    // The set shares no character with the colour letters or with h and H, which is what lets
    // nextStyle sort each character by itself. A new symbol must keep to that. The NUL test is
    // needed because strchr also finds the terminator of the set.
    return std::strchr(" _-:!n.+x*o[^v<aAstf", c) != nullptr && c != '\0';
}

// Parses the style that starts at *pos and moves *pos past it and past the
// comma that ends it. 109 for an empty style (a comma at its start), an
// unknown character or a malformed h(...) code.
int nextStyle(const char* text, int64_t length, int64_t* pos, ParsedStyle* out) {
    // The caller's position is written back just on success. A successful call on remaining text
    // consumes at least one character, which is what ends the callers' loops. Colour and symbol
    // may come in either order, and no comma is needed where a second one shows the boundary:
    // "r-b:" gives "r-" and then "b:".
    int64_t p = *pos;
    bool any = false;
    *out = ParsedStyle{};
    while (p < length) {
        const char c = text[p];
        if (c == ',') {
            // So "r,,b" fails at the second comma. In "r," the comma is consumed with the first
            // style and the text ends there, which makes one style and no error.
            if (!any) return zem::kErrUnknownOpt;
            ++p;
            break;
        }
        if (isColorLetter(c) || c == 'h' || c == 'H') {
            // p stays on this character, so the next call begins with it.
            if (out->hasColor) break;  // a second colour starts the next style
            out->hasColor = true;
            // Holds for the hexadecimal form as well: H(f00) is red with the filled flag, h(f00)
            // is red without it.
            out->upper = c >= 'A' && c <= 'Z';
            if (lowerAscii(c) == 'h') {
                if (p + 1 >= length || text[p + 1] != '(') return zem::kErrUnknownOpt;
                // The digits start two characters after the h. For "h(f80)" at p = 0 they begin at
                // 2, close is 5, and hexColor gets 3 digits.
                int64_t close = p + 2;
                while (close < length && text[close] != ')') ++close;
                if (close >= length) return zem::kErrUnknownOpt;
                if (!hexColor(text + p + 2, close - (p + 2), &out->color)) return zem::kErrUnknownOpt;
                p = close + 1;
            } else {
                out->color = letterColor(c);
                ++p;
            }
            any = true;
            continue;
        }
        if (out->hasSymbol) break;  // a second symbol starts the next style
        if (!isStyleSymbol(c)) return zem::kErrUnknownOpt;
        out->hasSymbol = true;
        out->symbol = c;
        ++p;
        any = true;
    }
    *pos = p;
    return 0;
}

void applyStyle(const ParsedStyle& s, DrawStyle* r) {
    const uint8_t filled = s.upper ? kStyleFilledMarker : 0;
    // Any colour in the style ends the use of the default colour, whichever part of the record it
    // goes to below.
    if (s.hasColor) r->styleFlags &= uint8_t(~kStyleDefaultColor);
    if (!s.hasSymbol) {
        if (!s.hasColor) return;
        // A colour by itself keeps the shape of the default and recolours the parts it has: the
        // line, the marker edge if there is a marker, and the fill if the record is filled.
        r->lineColor = s.color;
        if (r->marker != 0) r->markerEdgeColor = s.color;
        if (r->styleFlags & kStyleFill) r->fillColor = s.color;
        r->styleFlags |= filled;
        return;
    }
    const char c = s.symbol;
    switch (c) {
        case ' ':
            r->lineStyle = ' ';
            r->marker = 0;
            return;
        case '_': case '-': case ':': case '!': case 'n':
            // An upper-case colour turns the thin line into a solid one: "rn" stores 'n' and "Rn"
            // stores '_'. The other line codes are stored as written.
            r->lineStyle = (c == 'n' && s.upper) ? '_' : c;
            r->marker = 0;
            if (s.hasColor) r->lineColor = s.color;
            r->styleFlags |= filled;
            return;
        // Arrows, stairs and stems have a solid line; stems also get a round marker, coloured like
        // the line when a colour is given.
        case 'a': case 'A': case 's': case 't': {
            r->lineStyle = '_';
            r->marker = c == 't' ? 'o' : 0;
            if (s.hasColor) {
                r->lineColor = s.color;
                if (c == 't') r->markerEdgeColor = s.color;
            }
            const uint8_t base = c == 'a'   ? uint8_t(kStyleArrowEnd)
                                 : c == 'A' ? uint8_t(kStyleArrowEnd | kStyleArrowStart)
                                 : c == 's' ? uint8_t(kStyleStairs)
                                            : uint8_t(kStyleStems);
            // Assigned, not or-ed: flags taken over from the default, such as fill, do not survive
            // one of these codes.
            r->styleFlags = uint8_t(base | filled);
            return;
        }
        // A filled area without line or marker. The given colour goes to both line and fill, and
        // upper case makes no difference here because the filled-marker bit is not used.
        case 'f':
            r->lineStyle = ' ';
            r->marker = 0;
            if (s.hasColor) {
                r->lineColor = s.color;
                r->fillColor = s.color;
            }
            // Without a colour the default-colour flag is set, even if the default record did not
            // carry it.
            r->styleFlags = uint8_t(kStyleFill | (s.hasColor ? 0 : kStyleDefaultColor));
            return;
        default:  // markers
            // In style strings '<' stands for the diamond, whose code is 'd'; markerText later
            // writes that code as "<>".
            r->marker = c == '<' ? 'd' : c;
            // A marker symbol removes the default's line. A style string holds one symbol per
            // style, so it gives either a line or a marker, apart from stems.
            r->lineStyle = ' ';
            if (s.hasColor) r->markerEdgeColor = s.color;
            r->styleFlags |= filled;
            return;
    }
}

// ---------------------------------------------------------------------------
// Reading option structures

// Pushes field `name` of element n of the structure (array) at depth; false
// in *present (nothing pushed) when it has no such field.
int pushField(EngineContext* ctx, int64_t depth, int64_t n, const char* name, bool* present) {
    *present = false;
    const int64_t id = zem::findName(ctx, name, -1);
    if (id == 0) return 0;  // never interned: no structure has it
    // Elements are counted from 1; callers with a zero-based loop pass i + 1.
    const int rc = zem::getStructArrayField(ctx, depth, n, id);
    // A missing field is no error: present stays false and nothing was pushed, so the caller must
    // not pop.
    if (rc == zem::kErrUndefField) return 0;
    if (rc != 0) return rc;
    *present = true;
    return 0;
}

// The kinds of option values the readers take.
enum class FieldState { Missing, Empty, Set };

// A logical field: any scalar with a truth value.
int readLogicalField(EngineContext* ctx, int64_t depth, int64_t n, const char* name,
                     FieldState* state, uint8_t* out) {
    bool present = false;
    if (int rc = pushField(ctx, depth, n, name, &present)) return rc;
    *state = FieldState::Missing;
    if (!present) return 0;
    int rc = 0;
    // Tested before the conversion, so that [] means "not given" rather than being asked for a
    // truth value.
    if (elementCount(ctx, 0) == 0) {
        *state = FieldState::Empty;
    } else {
        rc = zem::getBoolean(ctx, 0, out);
        if (rc == 0) *state = FieldState::Set;
    }
    // The one pop for both branches: whether the field was empty, set or not convertible, the
    // stack is as it was before pushField.
    zem::popValue(ctx);
    return rc;
}

// A numeric field: empty or a real scalar of a numeric or logical class;
// 109 for several elements, 46 for another kind.
int readNumberField(EngineContext* ctx, int64_t depth, int64_t n, const char* name,
                    FieldState* state, double* out) {
    bool present = false;
    if (int rc = pushField(ctx, depth, n, name, &present)) return rc;
    *state = FieldState::Missing;
    if (!present) return 0;
    int rc = 0;
    const bool numeric = isDoubleMatrix(ctx, 0) || isTypedKind(ctx, 0, zem::kKindNumeric) ||
                         isTypedKind(ctx, 0, zem::kKindLogical);
    const int64_t count = elementCount(ctx, 0);
    if (!numeric || count < 0) {
        // The kind is checked before the count, so a text of several characters answers the type
        // error and not the one for several elements.
        rc = zem::kErrWrongType;
    } else if (count == 0) {
        *state = FieldState::Empty;
    } else if (count > 1) {
        rc = zem::kErrUnknownOpt;
    } else {
        uint8_t converted = 0;
        // Brings integer, single and logical values to doubles, so that one read below serves
        // every accepted class.
        rc = zem::convertToFloat(ctx, 0, 0, &converted);
        double* re = nullptr;
        double* im = nullptr;
        if (rc == 0) rc = zem::getDoubleArray(ctx, 0, nullptr, nullptr, nullptr, &re, &im);
        // An imaginary part that is present but zero is accepted.
        if (rc == 0 && im != nullptr && im[0] != 0.0) rc = zem::kErrWrongType;
        if (rc == 0) {
            *out = re[0];
            *state = FieldState::Set;
        }
    }
    zem::popValue(ctx);
    return rc;
}

// A colour field, read as readColorArgument does; Set only when a colour
// was given.
int readColorField(EngineContext* ctx, int64_t depth, int64_t n, const char* name,
                   FieldState* state, Color* out) {
    bool present = false;
    if (int rc = pushField(ctx, depth, n, name, &present)) return rc;
    *state = FieldState::Missing;
    if (!present) return 0;
    uint8_t given = 0;
    // readColorArgument pops the value itself, also when it fails, so there is no pop in this
    // function. Adding one would remove a value of the caller.
    if (int rc = readColorArgument(ctx, out, &given)) return rc;
    *state = given ? FieldState::Set : FieldState::Empty;
    return 0;
}

// The line code of a LineStyle text: the property's own spelling, in which
// "-" (its default) is the solid line, "--" dashed, ":" dotted and "-."
// dash-dot; "_" and "!" are the style strings' codes of the solid and
// dash-dot lines and "n" the thin line of the grids, as read back from
// figure styles. -1 for any other text.
char lineStyleCode(const char* text, int64_t length) {
    // The same character means different things in the two notations: '-' in a style string is the
    // dashed code, while the property text "-" gives the solid code '_' and "--" gives the dashed
    // code '-'.
    if (length == 1) {
        switch (text[0]) {
            case '-': case '_': return '_';
            case ':': return ':';
            case '!': return '!';
            case 'n': return 'n';
            default: return -1;
        }
    }
    if (length == 2 && text[0] == '-' && text[1] == '-') return '-';
    if (length == 2 && text[0] == '-' && text[1] == '.') return '!';
    return -1;
}

// The LineStyle text of a line code, the reverse of lineStyleCode: " " for
// no line.
const char* lineStyleText(char code) {
    switch (code) {
        case '_': return "-";
        case '-': return "--";
        case ':': return ":";
        case '!': return "-.";
        case 'n': return "n";
        // Covers both no-line codes, 0 and space. The text " " is read back as a space, so a code
        // of 0 does not return as 0, though noLine treats the two alike.
        default: return " ";
    }
}

// A character field: empty, or a char array whose text is one of the
// keyword values; *out gets the stored code. Empty means [] or any value
// without elements that is not a char array; an empty char array is the
// keyword "" (Set).
int readKeywordField(EngineContext* ctx, int64_t depth, int64_t n, const char* name,
                     bool marker, FieldState* state, char* out) {
    bool present = false;
    if (int rc = pushField(ctx, depth, n, name, &present)) return rc;
    *state = FieldState::Missing;
    if (!present) return 0;
    int rc = 0;
    if (!zem::isChar(ctx, 0)) {
        rc = elementCount(ctx, 0) == 0 ? 0 : zem::kErrWrongType;
        if (rc == 0) *state = FieldState::Empty;
    } else {
        // The keywords have at most two characters. Texts of four or more do not fit, so asciiText
        // refuses them and the error preset in rc stands.
        char text[4];
        int64_t length = 0;
        rc = zem::kErrUnknownOpt;
        if (asciiText(ctx, 0, text, sizeof text, &length)) {
            char code = -1;
            // For a line both "" and " " mean no line. For a marker both give code 0, but " "
            // counts as set and removes the default's marker, while "" counts as not given.
            if (length == 0 || (length == 1 && text[0] == ' ')) {
                code = marker ? 0 : ' ';
            } else if (!marker) {
                code = lineStyleCode(text, length);
            } else if (marker && length == 1 && std::strchr(".ox+*^v<>[", text[0]) != nullptr) {
                // The code is the character itself. The two-character texts below are the diamond
                // and the square; the square may be written "[" or "[]", and both give the same
                // code.
                code = text[0];
            } else if (marker && length == 2 && std::strcmp(text, "<>") == 0) {
                code = 'd';
            } else if (marker && length == 2 && std::strcmp(text, "[]") == 0) {
                code = '[';
            }
            if (code != -1) {
                *out = code;
                // An empty marker text is no marker given.
                *state = (marker && length == 0) ? FieldState::Empty : FieldState::Set;
                rc = 0;
            }
        }
    }
    zem::popValue(ctx);
    return rc;
}

// Reads element n of the structure (array) at depth into *r, which holds
// the default.
int readStyleElement(EngineContext* ctx, int64_t depth, int64_t n, DrawStyle* r) {
    // The order of the reads is part of the result, as later fields overrule what earlier ones
    // implied. Marker takes the line away, a positive LineWidth brings a solid one back, and
    // LineStyle then has the last word on both. The colours come last because each falls back on
    // one read before it.
    FieldState state = FieldState::Missing;
    char code = 0;
    if (int rc = readKeywordField(ctx, depth, n, "Marker", true, &state, &code)) return rc;
    if (state == FieldState::Set) {
        r->marker = code;
        r->lineStyle = ' ';
    }
    double x = 0.0;
    if (int rc = readNumberField(ctx, depth, n, "LineWidth", &state, &x)) return rc;
    // A missing or empty width resets to 0; the width of the default record is not kept. Size
    // below works the same way.
    r->lineWidth = state == FieldState::Set ? toMillionths(x) : 0;
    // Marker "o" with LineWidth 2 thus gives a round marker on a solid line of width 2000000
    // millionths.
    if (r->lineWidth > 0 && noLine(r->lineStyle)) r->lineStyle = '_';
    if (int rc = readKeywordField(ctx, depth, n, "LineStyle", false, &state, &code)) return rc;
    if (state == FieldState::Set) r->lineStyle = code;

    struct FlagField {
        const char* name;
        uint8_t flag;
    };
    uint8_t truth = 0;
    // For these two a false value clears the flag, so a structure can switch off stairs or fill
    // that came from the default. False for stems or arrows leaves the flag as it was.
    for (const FlagField& f : {FlagField{"Stairs", kStyleStairs}, FlagField{"Fill", kStyleFill}}) {
        if (int rc = readLogicalField(ctx, depth, n, f.name, &state, &truth)) return rc;
        if (state != FieldState::Set) continue;
        if (truth) {
            r->styleFlags |= f.flag;
        } else {
            r->styleFlags &= uint8_t(~f.flag);
        }
    }
    if (int rc = readLogicalField(ctx, depth, n, "Stems", &state, &truth)) return rc;
    if (state == FieldState::Set && truth) {
        r->styleFlags |= kStyleStems;
        // Stems need both a marker and a line. Since LineStyle was read earlier, a given " " is
        // replaced by the solid line here.
        if (r->marker == 0) r->marker = 'o';
        if (noLine(r->lineStyle)) r->lineStyle = '_';
    }
    for (const FlagField& f :
         {FlagField{"ArrowEnd", kStyleArrowEnd}, FlagField{"ArrowStart", kStyleArrowStart}}) {
        if (int rc = readLogicalField(ctx, depth, n, f.name, &state, &truth)) return rc;
        if (state == FieldState::Set && truth) r->styleFlags |= f.flag;
    }
    if (int rc = readNumberField(ctx, depth, n, "Size", &state, &x)) return rc;
    r->markerSize = state == FieldState::Set ? toMillionths(x) : 0;

    Color c = 0;
    if (int rc = readColorField(ctx, depth, n, "FillColor", &state, &c)) return rc;
    if (state == FieldState::Set) {
        r->fillColor = c;
        // A fill colour turns filling on by itself, even when Fill was given as false.
        r->styleFlags = uint8_t((r->styleFlags & ~kStyleDefaultColor) | kStyleFill);
    }
    if (int rc = readColorField(ctx, depth, n, "Color", &state, &c)) return rc;
    if (state == FieldState::Set) {
        r->lineColor = c;
        r->styleFlags &= uint8_t(~kStyleDefaultColor);
    } else if (r->styleFlags & kStyleFill) {
        // Filled without a line colour: the outline becomes solid in the fill colour, and this
        // replaces a LineStyle that was given.
        r->styleFlags &= uint8_t(~kStyleFilledMarker);
        r->lineStyle = '_';
        r->lineColor = r->fillColor;
    }
    if (int rc = readColorField(ctx, depth, n, "MarkerEdgeColor", &state, &c)) return rc;
    if (state == FieldState::Set) {
        r->markerEdgeColor = c;
        r->styleFlags &= uint8_t(~kStyleDefaultColor);
    } else {
        // Falls back on the line colour, which is why Color has to be read first. The edge colour
        // of the default record is not used.
        r->markerEdgeColor = r->lineColor;
    }
    if (int rc = readColorField(ctx, depth, n, "MarkerFaceColor", &state, &c)) return rc;
    if (state == FieldState::Set) {
        r->markerFaceColor = c;
        r->styleFlags &= uint8_t(~kStyleDefaultColor);
    } else {
        r->markerFaceColor = kWhite;
        // The flag distinguishes a face colour that was not given from one given as white.
        r->styleFlags |= kStyleNoFaceColor;
    }
    return 0;
}

// The option structure on top of the stack for the font and margin readers:
// 0 with *none set for [], 46 for anything but a structure.
int checkOptionStruct(EngineContext* ctx, bool* none) {
    *none = false;
    // The value stays on the stack in all cases; the readers built on this leave it there for
    // their callers to remove.
    if (valueCount(ctx) < 1) return zem::kErrIllegal;
    if (isEmptyDouble(ctx, 0)) {
        *none = true;
        return 0;
    }
    return zem::isStruct(ctx, 0) ? 0 : zem::kErrWrongType;
}

// ---------------------------------------------------------------------------
// Building option structures

// Collects fields onto the structure on top; the first failure sticks and
// the stack is restored by finish().
class StructBuilder {
public:
    // Both stack tops are saved before the structure is pushed, so restoring them removes the
    // structure as well. There is no destructor to do this: a function that uses the builder has
    // to end with finish().
    explicit StructBuilder(EngineContext* ctx)
        : ctx_(ctx), descriptorTop_(ctx->descriptorTop), dataTop_(ctx->dataTop) {
        rc_ = zem::pushEmptyStruct(ctx);
    }
    bool ok() const { return rc_ == 0; }
    // Appends the value just pushed (by a push answering rc) as field name.
    void add(const char* name, int rc) {
        // An argument like pushRealScalar(...) runs before this test can stop it. That is why the
        // wrappers below, and direct callers of add, check ok() before they push.
        if (rc_ != 0) return;
        if (rc != 0) {
            rc_ = rc;
            return;
        }
        // The name must be interned to get an id before the value on top can be appended under it.
        int64_t id = 0;
        rc_ = zem::internName(ctx_, name, -1, zem::kMaxNameLength, &id);
        if (rc_ == 0) rc_ = zem::appendNamedElement(ctx_, id);
    }
    void logical(const char* name, bool value) {
        if (ok()) add(name, zem::pushLogicalScalar(ctx_, value ? 1 : 0));
    }
    void number(const char* name, double value) {
        if (ok()) add(name, zem::pushRealScalar(ctx_, value));
    }
    void text(const char* name, const char* value, int64_t length) {
        if (ok()) add(name, zem::pushCString(ctx_, length, value));
    }
    void color(const char* name, Color value) {
        if (ok()) add(name, pushColorValue(ctx_, value));
    }
    void empty(const char* name) {
        if (ok()) add(name, zem::pushEmptyMatrix(ctx_));
    }
    int finish() {
        if (rc_ != 0) {
            // Drops the structure and whatever value was pushed but not yet appended. On success
            // nothing is undone and the finished structure is the one value added.
            ctx_->descriptorTop = descriptorTop_;
            ctx_->dataTop = dataTop_;
        }
        return rc_;
    }

private:
    EngineContext* ctx_;
    int64_t descriptorTop_;
    int64_t dataTop_;
    int rc_ = 0;
};

// A Marker code as the text that reads back to it ('d', the diamond, is
// written "<>"); buf holds at least 3 bytes.
const char* markerText(char marker, char* buf) {
    // The result is either a literal or buf itself, so it must not outlive the caller's buffer.
    if (marker == 'd') return "<>";
    buf[0] = marker;
    buf[1] = '\0';
    return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Defaults

DrawStyle builtinDrawStyle() {
    // The braces zero the rest: no marker, and width and marker size 0. The default-colour flag
    // stays set until a style or an option names a colour.
    DrawStyle s{};
    s.lineStyle = '_';
    s.styleFlags = kStyleDefaultColor;
    s.lineColor = kBlack;
    s.fillColor = kBlack;
    s.markerEdgeColor = kBlack;
    s.markerFaceColor = kWhite;
    return s;
}

void initDefaultFigureStyle(FigureStyle* style) {
    // Fields not assigned below rely on this: line widths, marker sizes and markers are 0, font
    // names are empty and font sizes are 0, which pushFontOptions writes as an empty Size.
    std::memset(style, 0, sizeof *style);
    // The rows are filled by position, so the order of these members is the column order of the
    // table below.
    struct Row {
        char lineStyle;
        uint8_t flags;
        uint8_t joinCap;
        Color line, fill, edge, face;
    };
    const Color grey238 = makeColor(238, 238, 238);
    const Color grey192 = makeColor(192, 192, 192);
    const Row rows[kFigureDrawSlots] = {
        {'_', 0x01, 0x00, kBlack, kBlack, kWhite, kWhite},                        // draw
        {0, 0x04, 0x01, grey238, grey238, kBlack, grey238},                        // winbg
        {0, 0x04, 0x01, kWhite, kWhite, kBlack, kWhite},                           // plotbg
        {0, 0x04, 0x01, grey238, grey238, kBlack, grey238},                        // controlbg
        {'n', 0x00, 0x00, grey192, kWhite, kWhite, kWhite},                        // grid
        {'n', 0x00, 0x00, grey192, kWhite, kWhite, kWhite},                        // xygrid
        {'_', 0x01, 0x00, kBlack, kBlack, kWhite, kWhite},                         // frame
        {'_', 0x01, 0x00, makeColor(255, 0, 0), kBlack, kWhite, kWhite},           // hilight
        {'_', 0x05, 0x03, kBlack, kWhite, kWhite, kWhite},                         // legend
        {0, 0x04, 0x01, grey192, grey192, kBlack, grey192},                        // scaleoverview
    };
    // Row i goes to slot i. A pointer out of order would give a slot the look of its neighbour
    // without any error.
    DrawStyle* slots[kFigureDrawSlots] = {&style->draw,   &style->winbg,  &style->plotbg,
                                          &style->controlbg,  &style->grid,   &style->xygrid,
                                          &style->frame,  &style->hilight, &style->legend,
                                          &style->scaleoverview};
    for (int i = 0; i < kFigureDrawSlots; ++i) {
        DrawStyle& s = *slots[i];
        s.lineStyle = rows[i].lineStyle;
        s.styleFlags = rows[i].flags;
        s.joinCap = rows[i].joinCap;
        s.lineColor = rows[i].line;
        s.fillColor = rows[i].fill;
        s.markerEdgeColor = rows[i].edge;
        s.markerFaceColor = rows[i].face;
    }
    FontStyle* fonts[kFigureFontSlots] = {&style->titlefont,  &style->tickfont, &style->labelfont,
                                          &style->legendfont, &style->figfont,  &style->controlfont};
    for (FontStyle* f : fonts) {
        f->fontColor = kBlack;
        f->fontFlags = kFontNoColor;
    }
    // Must follow the loop, which sets the flags of all fonts and would remove the bold bit again.
    style->titlefont.fontFlags = kFontNoColor | kFontBold;
    style->plotmargin.Left = 5.0;
    style->plotmargin.Right = 3.0;
    style->plotmargin.Top = 1.5;
    style->plotmargin.Bottom = 1.5;
}

bool isGraphicPropertyName(const char* name, int64_t length) {
    // The answer of findOptionRecord is an index, so 0 is a match (the first row) and a negative
    // number means the name is not in the table.
    return zem::findOptionRecord(kGraphicPropertyTable, name, length) >= 0;
}

// ---------------------------------------------------------------------------
// Colours

bool parseColorName(const char* text, int64_t length, Color* outColor) {
    if (text == nullptr) return false;
    if (length < 0) length = int64_t(std::strlen(text));
    // The lengths count the '#': 3, 4, 6 or 8 digits follow it. With any other length the text
    // falls through to the name search, where it fails because no name starts with '#'.
    if (length > 0 && text[0] == '#' && (length == 4 || length == 5 || length == 7 || length == 9)) {
        // Parsed into a local first, so the caller's colour is untouched when the digits are
        // malformed. outColor may be null to test a text without taking the colour.
        Color c = 0;
        if (!hexColor(text + 1, length - 1, &c)) return false;
        if (outColor) *outColor = c;
        return true;
    }
    for (const ColorName& entry : kColorNames) {
        // Lengths are compared first, so the loop below cannot run past either text. It lowers the
        // case of the argument alone, which means names in the table must be written in lower
        // case.
        if (int64_t(std::strlen(entry.name)) != length) continue;
        int64_t i = 0;
        while (i < length && lowerAscii(text[i]) == entry.name[i]) ++i;
        if (i == length) {
            if (outColor) *outColor = entry.color;
            return true;
        }
    }
    return false;
}

const char* colorNameOf(Color color) {
    for (const ColorName& entry : kColorNames) {
        if (entry.color == color) return entry.name;
    }
    return nullptr;
}

uint8_t colorChannelFromUnit(double value) {
    // The factor 255.9 with truncation lets 1.0 reach 255 without rounding up to 256; 0.5 gives
    // 127.95 and so 127. Values outside 0 to 1 wrap around and are not limited: 1.5 gives 383 and
    // then 127, while -0.5 gives -127 and then 129.
    const double scaled = std::trunc(value * 255.9);
    if (!std::isfinite(scaled)) return 0;
    // The low byte of the integer, in two's complement: fmod is exact.
    double r = std::fmod(scaled, 256.0);
    if (r < 0.0) r += 256.0;
    return uint8_t(r);
}

// Reads the colour on top of the stack and pops it, on errors too; the exception is an empty
// stack. An argument without elements is accepted: it answers 0 with outGiven at 0 and leaves
// outColor alone, so the caller's default stays in force.
int readColorArgument(EngineContext* ctx, Color* outColor, uint8_t* outGiven) {
    if (outGiven) *outGiven = 0;
    if (valueCount(ctx) < 1) return zem::kErrIllegal;
    int rc = 0;
    bool given = false;
    Color c = 0;
    const int64_t count = elementCount(ctx, 0);
    if (zem::isChar(ctx, 0)) {
        if (count > 0) {
            // Room for the longest entries, names and '#' forms of nine characters. A longer text
            // fails to convert and ends in the same error as an unknown name.
            char text[16];
            int64_t length = 0;
            if (asciiText(ctx, 0, text, sizeof text, &length) && parseColorName(text, length, &c)) {
                given = true;
            } else {
                rc = zem::raiseErrorById(ctx, "ov:colorname", -1, "Unknown color name", -1);
            }
        }
    } else if (isDoubleMatrix(ctx, 0) || isTypedKind(ctx, 0, zem::kKindNumeric)) {
        // Real values use channels and go through colorChannelFromUnit; unsigned integers use
        // bytes and skip it. At most four elements are copied here, and whether the count is
        // allowed is checked afterwards.
        double channels[4] = {0, 0, 0, 1};
        uint8_t bytes[4] = {0, 0, 0, 255};
        bool fromBytes = false;
        double* re = nullptr;
        double* im = nullptr;
        float* sre = nullptr;
        float* sim = nullptr;
        int64_t width = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        int64_t n = 0;
        if (zem::getDoubleArray(ctx, 0, nullptr, nullptr, &n, &re, &im) == 0) {
            if (im != nullptr) rc = zem::kErrWrongType;
            for (int64_t i = 0; rc == 0 && i < n && i < 4; ++i) channels[i] = re[i];
        } else if (zem::getSingleArray(ctx, 0, nullptr, nullptr, &n, &sre, &sim) == 0) {
            if (sim != nullptr) rc = zem::kErrWrongType;
            // Single precision follows the same path as double, with the same 0 to 1 scale.
            for (int64_t i = 0; rc == 0 && i < n && i < 4; ++i) channels[i] = double(sre[i]);
        } else if (zem::getIntegerArray(ctx, 0, nullptr, nullptr, &n, &width, &isUnsigned, &data) ==
                       0 &&
                   isUnsigned && (width == 1 || width == 2)) {
            fromBytes = true;
            for (int64_t i = 0; i < n && i < 4; ++i) {
                const int64_t v = zem::readIntegerElement(data, i, width, true);
                // Sixteen-bit channels keep their high byte: 65535 becomes 255 and 32768 becomes
                // 128.
                bytes[i] = uint8_t(width == 1 ? v : v >> 8);
            }
        } else {
            rc = zem::kErrWrongType;
        }
        if (rc == 0 && n != 0) {
            // One element is a grey level, three are red, green and blue, and four add alpha.
            if (n != 1 && n != 3 && n != 4) {
                rc = zem::kErrBadSize;
            } else {
                uint8_t ch[4];
                for (int i = 0; i < 4; ++i) {
                    ch[i] = fromBytes ? bytes[i] : colorChannelFromUnit(channels[i]);
                }
                // A single 0.5 becomes 127 in all three channels. Without a fourth element the
                // next line makes the colour opaque, so leftover bytes never act as alpha.
                if (n == 1) ch[1] = ch[2] = ch[0];
                if (n != 4) ch[3] = 255;
                c = makeColor(ch[0], ch[1], ch[2], ch[3]);
                given = true;
            }
        }
    } else {
        rc = zem::kErrWrongType;
    }
    zem::popValue(ctx);
    if (rc != 0) return rc;
    if (given) {
        if (outColor) *outColor = c;
        if (outGiven) *outGiven = 1;
    }
    return 0;
}

// Opaque colours in the table are written by name, others as a row of unsigned bytes: three when
// opaque, four when alpha matters. For example, opaque 10, 20, 30 becomes a 1-by-3 array.
// readColorArgument accepts each of these forms and gives the same colour back.
int pushColorValue(EngineContext* ctx, Color color) {
    if (colorAlpha(color) == 255) {
        if (const char* name = colorNameOf(color)) return zem::pushCString(ctx, -1, name);
    }
    const int64_t n = colorAlpha(color) == 255 ? 3 : 4;
    const int64_t dims[2] = {1, n};
    void* data = nullptr;
    if (int rc = zem::pushIntegerArray(ctx, 2, dims, 1, 1, &data)) return rc;
    uint8_t* bytes = static_cast<uint8_t*>(data);
    const uint8_t ch[4] = {colorRed(color), colorGreen(color), colorBlue(color), colorAlpha(color)};
    for (int64_t i = 0; i < n; ++i) bytes[i] = ch[i];
    return 0;
}

// ---------------------------------------------------------------------------
// Style strings

int parseStyleString(const char* text, int64_t length, int64_t index, int64_t* outCount,
                     DrawStyle* style) {
    if (text == nullptr || length < 0) length = 0;
    int64_t count = 0;
    int64_t pos = 0;
    while (pos < length) {
        ParsedStyle s;
        if (int rc = nextStyle(text, length, &pos, &s)) return rc;
        // Parsing goes on after the wanted style is found, so an error later in the text is still
        // reported. Index -1 matches no style and just counts; an index beyond the last leaves the
        // record unchanged.
        if (count == index && style != nullptr) applyStyle(s, style);
        ++count;
    }
    if (outCount) *outCount = count;
    return 0;
}

int getStyleForIndex(const char* text, int64_t length, int64_t index,
                     const DrawStyle* defaultStyle, DrawStyle* out) {
    *out = defaultStyle ? *defaultStyle : builtinDrawStyle();
    int64_t count = 0;
    // The counting pass also checks the whole text, so a malformed string fails for every index,
    // not just for the one that lands on the bad style.
    if (int rc = parseStyleString(text, length, -1, &count, nullptr)) return rc;
    // The empty text leaves the default in out, and the modulo below must not see a count of 0.
    if (count == 0) return 0;
    // Styles repeat in a cycle. With three styles, index 5 takes style 2; index -1 gives a
    // remainder of -1, which the next line moves to 2.
    int64_t i = index % count;
    if (i < 0) i += count;
    return parseStyleString(text, length, i, nullptr, out);
}

// ---------------------------------------------------------------------------
// Style arguments

bool isPropertyArgument(EngineContext* ctx, int64_t depth) {
    if (depth < 0 || depth >= valueCount(ctx)) return false;
    // Any text qualifies here, valid style or not; its content is checked when it is parsed.
    if (zem::isChar(ctx, depth)) return true;
    if (zem::isStruct(ctx, depth)) {
        int64_t fields = 0;
        for (int64_t n = 1;; ++n) {
            int64_t id = 0;
            if (zem::getFieldNameId(ctx, depth, n, &id) != 0) break;
            const char* name = nullptr;
            int64_t length = 0;
            if (id == 0 || zem::getNameText(ctx, id, &name, &length) != 0) return false;
            // One unknown field rules the structure out, so an ordinary data structure is not
            // taken for style options. A structure without fields is refused too, by the count at
            // the end.
            if (!isGraphicPropertyName(name, length)) return false;
            ++fields;
        }
        return fields > 0;
    }
    if (zem::isListOrCell(ctx, depth)) {
        // The first item decides for the whole list. An empty list has none and answers false; the
        // item fetched is popped again after the recursive test.
        if (zem::getListItem(ctx, depth, 1) != 0) return false;
        const bool answer = isPropertyArgument(ctx, 0);
        zem::popValue(ctx);
        return answer;
    }
    return false;
}

int splitStyleArguments(EngineContext* ctx, int64_t* inOutNargin) {
    if (inOutNargin == nullptr) return zem::kErrIllegal;
    const int64_t nargin = *inOutNargin;
    if (nargin < 0 || nargin > valueCount(ctx)) return zem::kErrIllegal;

    // Trailing pairs: a property name (a char array or a named-argument
    // marker) at odd depths, its value above it.
    int64_t pairs = 0;
    // With arguments x, y, "Color", "red", "LineWidth", 2, depth 1 is "LineWidth" and depth 3 is
    // "Color", which makes two pairs; depth 5 is x and ends the search. Only odd depths are
    // tested, so a value that happens to spell a property name is not mistaken for one.
    while (2 * pairs + 1 < nargin) {
        const int64_t depth = 2 * pairs + 1;
        const Word* d = zem::descriptorAt(ctx, depth);
        const char* name = nullptr;
        int64_t length = 0;
        char buf[40];
        bool isName = false;
        // Named arguments keep their name id in the third descriptor word, whereas a text has to
        // be copied out before it can be looked up.
        if (d[0] == zem::kFlagNamedArg) {
            isName = zem::getNameText(ctx, d[2], &name, &length) == 0 &&
                     isGraphicPropertyName(name, length);
        } else if (zem::isChar(ctx, depth)) {
            isName = asciiText(ctx, depth, buf, sizeof buf, &length) &&
                     isGraphicPropertyName(buf, length);
        }
        if (!isName) break;
        ++pairs;
    }
    int64_t group = 2 * pairs;

    // A property structure just below the pairs joins them.
    bool hasStruct = false;
    if (group < nargin && zem::isStruct(ctx, group) && isPropertyArgument(ctx, group)) {
        const int64_t elements = elementCount(ctx, group);
        // Without pairs an array of structures is not merged, and the caller's argument count
        // stays as it was.
        if (elements != 1 && pairs == 0) return 0;  // one element per line, left as it is
        if (elements == 1 && zem::descriptorAt(ctx, group)[2] != zem::kListStruct) {
            // A 1-by-1 structure array becomes the structure it holds.
            if (int rc = zem::getListItem(ctx, group, 1)) return rc;
            // getListItem pushed the held structure above the pairs, so it has to be moved down to
            // the place of the array.
            replaceAt(ctx, group);
        }
        hasStruct = true;
    }
    if (!hasStruct) {
        if (int rc = zem::pushEmptyStruct(ctx)) return rc;
        // Puts the empty structure below the pairs, which is where a structure given by the caller
        // would lie, so setOptions finds the same layout either way.
        zem::rollValues(ctx, group + 1, group);
    }
    // Folds the structure and its pairs into one value. In the example above, six arguments with
    // group 4 and no structure become 6 - 4 + 1 = 3: x, y and the options. A structure given by
    // the caller is subtracted as well, so seven arguments also become 3.
    if (int rc = zem::setOptions(ctx, group + 1, kGraphicPropertyTable)) return rc;
    *inOutNargin = nargin - group - (hasStruct ? 1 : 0) + 1;
    return 0;
}

int readDrawStyles(EngineContext* ctx, int64_t depth, const DrawStyle* defaultStyle,
                   DrawStyle** outArray, int64_t* outCount) {
    if (depth < 0 || depth >= valueCount(ctx)) return zem::kErrIllegal;
    // Copied up front, so every record starts from the same values even if the caller's default
    // should lie in memory that changes during the reads.
    const DrawStyle base = defaultStyle ? *defaultStyle : builtinDrawStyle();
    void* payload = nullptr;
    int64_t count = 0;

    if (zem::isChar(ctx, depth)) {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        if (int rc = zem::getWideString(ctx, depth, &chars, &length)) return rc;
        for (int64_t i = 0; i < length; ++i) {
            // Has to come before the conversion in place below, so that a text refused for its
            // characters is still unchanged on the stack.
            if (chars[i] >= 128) return zem::kErrUnknownOpt;  // no style character is
        }
        const char* text = nullptr;
        if (int rc = zem::getByteStringInPlace(ctx, depth, &text, &length)) return rc;
        if (int rc = parseStyleString(text, length, -1, &count, nullptr)) return rc;
        if (count == 0) count = 1;  // the empty text: the default alone
        if (int rc = zem::pushOpaqueValue(ctx, kDrawStyleArrayKind,
                                          count * int64_t(sizeof(DrawStyle)), &payload)) {
            return rc;
        }
        // The text lies below the new value and stays where it is; it was
        // checked by the count, so each style parses.
        DrawStyle* records = static_cast<DrawStyle*>(payload);
        int64_t pos = 0;
        for (int64_t i = 0; i < count; ++i) {
            records[i] = base;
            // Just the empty text gets here, with its single default record.
            if (pos >= length) continue;
            ParsedStyle parsed;
            if (int rc = nextStyle(text, length, &pos, &parsed)) return rc;
            applyStyle(parsed, &records[i]);
        }
    } else if (zem::isListOrCell(ctx, depth)) {
        // One record per element; every element must be a structure. The
        // elements are read one by one, so that they need not share fields.
        int64_t elements = 0;
        if (int rc = zem::getCellDims(ctx, depth, nullptr, nullptr, &elements, nullptr)) return rc;
        // An empty list still yields one record, the default, so the array handed back always has
        // an element 0.
        count = elements > 0 ? elements : 1;
        // Keeps the byte count in the next statement from overflowing.
        if (count > INT64_MAX / int64_t(sizeof(DrawStyle))) return zem::kErrObjTooLarge;
        if (int rc = zem::pushOpaqueValue(ctx, kDrawStyleArrayKind,
                                          count * int64_t(sizeof(DrawStyle)), &payload)) {
            return rc;
        }
        DrawStyle* records = static_cast<DrawStyle*>(payload);
        for (int64_t i = 0; i < count; ++i) {
            records[i] = base;
            if (i >= elements) continue;
            // The list lies one deeper since the records were pushed above it. Items count from 1.
            if (int rc = zem::getListItem(ctx, depth + 1, i + 1)) return rc;
            int rc = zem::isStruct(ctx, 0) ? 0 : zem::kErrWrongType;
            // An element that is a structure array without elements keeps the default; from a
            // larger one the first element is read.
            if (rc == 0 && elementCount(ctx, 0) > 0) rc = readStyleElement(ctx, 0, 1, &records[i]);
            zem::popValue(ctx);
            if (rc != 0) return rc;
        }
    } else {
        if (!zem::isStruct(ctx, depth)) return zem::kErrWrongType;
        const int64_t elements = elementCount(ctx, depth);
        if (elements < 0) return zem::kErrWrongType;
        count = elements > 0 ? elements : 1;
        if (count > INT64_MAX / int64_t(sizeof(DrawStyle))) return zem::kErrObjTooLarge;
        if (int rc = zem::pushOpaqueValue(ctx, kDrawStyleArrayKind,
                                          count * int64_t(sizeof(DrawStyle)), &payload)) {
            return rc;
        }
        // Fields are pushed above the records, which stay in place.
        DrawStyle* records = static_cast<DrawStyle*>(payload);
        for (int64_t i = 0; i < count; ++i) {
            records[i] = base;
            if (i < elements) {
                // The depth is again one more because of the new value. Unlike the list case, all
                // elements here are read from the one structure array.
                if (int rc = readStyleElement(ctx, depth + 1, i + 1, &records[i])) return rc;
            }
        }
    }
    replaceAt(ctx, depth);
    int64_t bytes = 0;
    // The value has been moved since it was created, so its address is looked up again. The array
    // handed out lives inside the stack value at depth and is usable as long as that value stays
    // there.
    zem::getTypedValueData(ctx, depth, nullptr, &bytes, &payload);
    if (outArray) *outArray = static_cast<DrawStyle*>(payload);
    if (outCount) *outCount = count;
    return 0;
}

int readFontOptions(EngineContext* ctx, FontStyle* out) {
    // Collected in a local and copied out at the end, so a failing field leaves the caller's font
    // unchanged.
    FontStyle f{};
    f.fontColor = kBlack;
    bool none = false;
    if (int rc = checkOptionStruct(ctx, &none)) return rc;
    if (!none) {
        bool present = false;
        if (int rc = pushField(ctx, 0, 1, "Font", &present)) return rc;
        if (present) {
            int rc = 0;
            if (zem::isChar(ctx, 0)) {
                uint8_t* bytes = nullptr;
                int64_t count = 0;
                rc = zem::encodeCharArg(ctx, 0, 0, &bytes, &count);
                if (rc == 0) {
                    // The name keeps at most 31 bytes and a NUL. If a two-byte character occupies
                    // bytes 30 and 31 of a longer name, keep starts at 31, finds a continuation
                    // byte there and goes back to 30, which drops the character as a whole.
                    int64_t keep = count < 31 ? count : 31;
                    // A cut inside a UTF-8 sequence drops the whole character.
                    if (keep < count) {
                        while (keep > 0 && (bytes[keep] & 0xC0) == 0x80) --keep;
                    }
                    std::memcpy(f.fontName, bytes, size_t(keep));
                    f.fontName[keep] = '\0';
                }
            } else if (elementCount(ctx, 0) != 0) {
                rc = zem::kErrWrongType;
            }
            zem::popValue(ctx);
            if (rc != 0) return rc;
        }
        struct FlagField {
            const char* name;
            uint8_t flag;
        };
        for (const FlagField& field : {FlagField{"Bold", kFontBold}, FlagField{"Italic", kFontItalic},
                                       FlagField{"Underline", kFontUnderline},
                                       FlagField{"Outline", kFontOutline}}) {
            FieldState state = FieldState::Missing;
            uint8_t truth = 0;
            if (int rc = readLogicalField(ctx, 0, 1, field.name, &state, &truth)) return rc;
            if (state == FieldState::Set && truth) f.fontFlags |= field.flag;
        }
        FieldState state = FieldState::Missing;
        double size = 0.0;
        if (int rc = readNumberField(ctx, 0, 1, "Size", &state, &size)) return rc;
        // Size 0 doubles as "not given": pushFontOptions writes it as an empty field, which reads
        // back as 0.
        if (state == FieldState::Set) f.fontSize = size;
        Color c = 0;
        if (int rc = readColorField(ctx, 0, 1, "Color", &state, &c)) return rc;
        if (state == FieldState::Set) {
            f.fontColor = c;
        } else {
            // fontColor stays black in this case, so users of the record must look at the flag to
            // know whether a colour was chosen.
            f.fontFlags |= kFontNoColor;
        }
    } else {
        f.fontFlags |= kFontNoColor;
    }
    *out = f;
    return 0;
}

int readMarginOptions(EngineContext* ctx, MarginStyle* out) {
    // These are the margins of an empty or partial structure. They differ on the left and right
    // from the plot margins in initDefaultFigureStyle, 4 and 1 against 5 and 3.
    MarginStyle m{};
    m.Left = 4.0;
    m.Right = 1.0;
    m.Top = 1.5;
    m.Bottom = 1.5;
    bool none = false;
    if (int rc = checkOptionStruct(ctx, &none)) return rc;
    if (!none) {
        struct NumberField {
            const char* name;
            double* target;
        };
        // The targets point into the local record; fields that are missing or empty keep the
        // values set above.
        for (const NumberField& field :
             {NumberField{"Left", &m.Left}, NumberField{"Right", &m.Right},
              NumberField{"Top", &m.Top}, NumberField{"Bottom", &m.Bottom},
              NumberField{"CenteredLabelWidth", &m.CenteredLabelWidth},
              NumberField{"CenteredLabelHeight", &m.CenteredLabelHeight}}) {
            FieldState state = FieldState::Missing;
            double x = 0.0;
            if (int rc = readNumberField(ctx, 0, 1, field.name, &state, &x)) return rc;
            if (state == FieldState::Set) *field.target = x;
        }
        FieldState state = FieldState::Missing;
        uint8_t truth = 0;
        if (int rc = readLogicalField(ctx, 0, 1, "FixedControlVPos", &state, &truth)) return rc;
        if (state == FieldState::Set) m.FixedControlVPos = truth ? 1 : 0;
    }
    *out = m;
    return 0;
}

// Fields are written in the order of the property table, and those at their neutral value are
// mostly left out. The names are the ones readStyleElement looks for, so the structure can be read
// again.
int pushDrawStyleOptions(EngineContext* ctx, const DrawStyle* style) {
    const DrawStyle& s = *style;
    const uint8_t flags = s.styleFlags;
    StructBuilder b(ctx);
    if (flags & kStyleArrowEnd) b.logical("ArrowEnd", true);
    if (flags & kStyleArrowStart) b.logical("ArrowStart", true);
    b.color("Color", s.lineColor);
    if (flags & kStyleFill) {
        b.logical("Fill", true);
        b.color("FillColor", s.fillColor);
    }
    // A pure fill without a line gets no LineStyle field, while a missing line on an unfilled
    // style is written as " ".
    if (!((flags & kStyleFill) && noLine(s.lineStyle))) {
        b.text("LineStyle", lineStyleText(s.lineStyle), -1);
    }
    if (s.lineWidth != 0) b.number("LineWidth", double(s.lineWidth) / 1e6);
    if (s.marker != 0) {
        char buf[3];
        b.text("Marker", markerText(s.marker, buf), -1);
        // While the default colour is in use, the marker colours are not written, since naming
        // them would clear the default-colour flag when the structure is read back.
        if (!(flags & kStyleDefaultColor)) {
            b.color("MarkerEdgeColor", s.markerEdgeColor);
            b.color("MarkerFaceColor", s.markerFaceColor);
        }
    }
    // A size matters for markers and arrow heads; for a plain line it is not reported even when
    // the record holds one.
    if (s.markerSize != 0 && (s.marker != 0 || (flags & (kStyleArrowEnd | kStyleArrowStart)))) {
        b.number("Size", double(s.markerSize) / 1e6);
    }
    if (flags & kStyleStairs) b.logical("Stairs", true);
    if (flags & kStyleStems) b.logical("Stems", true);
    return b.finish();
}

int pushFontOptions(EngineContext* ctx, const FontStyle* font) {
    const FontStyle& f = *font;
    StructBuilder b(ctx);
    int64_t nameLength = 0;
    while (nameLength < 31 && f.fontName[nameLength] != '\0') ++nameLength;
    // Calls add directly, so it needs the ok() test itself to keep from pushing after an earlier
    // failure.
    if (b.ok()) b.add("Font", zem::pushHostString(ctx, nameLength, f.fontName));
    if (f.fontSize != 0.0) {
        b.number("Size", f.fontSize);
    } else {
        b.empty("Size");
    }
    b.logical("Bold", f.fontFlags & kFontBold);
    b.logical("Italic", f.fontFlags & kFontItalic);
    b.logical("Underline", f.fontFlags & kFontUnderline);
    // Unlike the three flags above, which are written even when false, outline and colour appear
    // just when they are set.
    if (f.fontFlags & kFontOutline) b.logical("Outline", true);
    if (!(f.fontFlags & kFontNoColor)) b.color("Color", f.fontColor);
    return b.finish();
}

int pushMarginOptions(EngineContext* ctx, const MarginStyle* margin) {
    const MarginStyle& m = *margin;
    // Writes all fields whatever their value, so reading them back does not depend on the defaults
    // in readMarginOptions.
    StructBuilder b(ctx);
    b.number("Left", m.Left);
    b.number("Right", m.Right);
    b.number("Top", m.Top);
    b.number("Bottom", m.Bottom);
    b.number("CenteredLabelWidth", m.CenteredLabelWidth);
    b.number("CenteredLabelHeight", m.CenteredLabelHeight);
    b.logical("FixedControlVPos", m.FixedControlVPos != 0);
    return b.finish();
}

// ---------------------------------------------------------------------------
// Builtins

int plotsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 0 || nargin > valueCount(ctx)) return zem::kErrIllegal;
    int64_t n = nargin;
    // An even count holds nothing but pairs. With an odd count the first argument is the structure
    // to extend, and no defaults are added that could overwrite its fields.
    if (n % 2 == 0) {
        // Built from the defaults: the one-character text defaults (LineStyle
        // "-") go in as a first pair, so that the given pairs override them.
        for (int64_t i = 0; kGraphicPropertyTable[i].type != zem::kOptionEnd; ++i) {
            const zem::OptionRecord& row = kGraphicPropertyTable[i];
            // In the present table just LineStyle passes, with 45 for '-'. Marker is a text too,
            // but its default of 0 stands for none.
            if (row.type != zem::kOptionText || row.hidden || !(row.defaultValue > 0.0) ||
                !(row.defaultValue < 128.0)) {
                continue;
            }
            const char code = char(row.defaultValue);
            if (int rc = zem::pushCString(ctx, -1, row.name)) return rc;
            if (int rc = zem::pushCString(ctx, 1, &code)) {
                zem::popValue(ctx);  // the arguments stay as they were
                return rc;
            }
            // Moves the new name and value below the given arguments. With two arguments, four
            // values are rolled by two, and the given pair ends up on top, later in the order and
            // therefore stronger.
            zem::rollValues(ctx, n + 2, n);
            n += 2;
        }
    }
    if (int rc = zem::setOptions(ctx, n, kGraphicPropertyTable)) return rc;
    // Called without an output, the result is discarded so that nothing is left on the stack.
    if (nargout == 0) zem::popValue(ctx);
    return 0;
}

// The table is filled on the first call and kept in static storage, so the same pointer stays
// usable for the life of the program. A further builtin needs a larger array, and the end entry
// must remain the last one.
const zem::BuiltinRecord* figureBuiltinTable() {
    static const zem::BuiltinRecord* table = [] {
        static zem::BuiltinRecord t[3];
        t[0] = zem::makeMarker("!Orvaline");
        t[1] = zem::makeBuiltin("plotset", &plotsetBuiltin, 0, 0, 65, 0, 1);
        t[2] = zem::tableEnd();
        return static_cast<const zem::BuiltinRecord*>(t);
    }();
    return table;
}

}  // namespace orv
