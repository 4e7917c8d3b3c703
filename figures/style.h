#pragma once
// Graphic styles of figures: the records that describe how lines, markers,
// areas and texts are drawn, and the readers that fill them from what plot
// commands receive (a style string such as 'r' or 'b:,kx', property/value
// pairs, or a structure made by `plotset`), with their reverse: option
// structures that describe a record.
//
// Colours are 32-bit words: red in the lowest byte, then green, blue and
// alpha (255 = opaque).
//
// The readers work on the engine's value stack and answer an engine error
// code (0 success): 109 "Unknown option" for a bad style string, hexadecimal
// colour code, LineStyle or Marker value or a numeric property with several
// elements; 46 "Wrong type" for a value of the wrong kind; 21 "Bad size" for a
// colour vector of another length than 1, 3 or 4; the error "ov:colorname"
// "Unknown color name" for a colour text that names no colour.
//
// Nothing here allocates: records live where the caller keeps them, and the
// arrays that readDrawStyles makes are values on the engine's data stack.

#include <cstddef>
#include <cstdint>

#include "engine/engine.h"
#include "engine/options.h"

namespace orv {

using Color = uint32_t;

// Builds a colour word from its channels.
constexpr Color makeColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) {
    return Color(red) | (Color(green) << 8) | (Color(blue) << 16) | (Color(alpha) << 24);
}
constexpr uint8_t colorRed(Color c) { return uint8_t(c & 0xFF); }
constexpr uint8_t colorGreen(Color c) { return uint8_t((c >> 8) & 0xFF); }
constexpr uint8_t colorBlue(Color c) { return uint8_t((c >> 16) & 0xFF); }
constexpr uint8_t colorAlpha(Color c) { return uint8_t((c >> 24) & 0xFF); }

// DrawStyle::styleFlags
enum : uint8_t {
    kStyleDefaultColor = 0x01,   // the plot command chooses the colour
    kStyleFilledMarker = 0x02,
    kStyleFill = 0x04,
    kStyleArrowStart = 0x08,
    kStyleArrowEnd = 0x10,
    kStyleStems = 0x20,
    kStyleStairs = 0x40,
    kStyleNoFaceColor = 0x80,    // marker face colour not given
};

// FontStyle::fontFlags
enum : uint8_t {
    kFontBold = 0x01,
    kFontItalic = 0x02,
    kFontUnderline = 0x04,
    kFontNoColor = 0x40,         // colour not given: the default colour applies
    kFontOutline = 0x80,
};

// The look of one line or item of a plot command.
struct DrawStyle {
    int64_t lineWidth;        // line width x 1e6; 0 = the device's default width
    int64_t markerSize;       // marker (and arrow) size x 1e6; 0 = default
    char lineStyle;           // '_' solid (the default line), '-' dashed, ':' dotted,
                              // '!' dash-dot, 'n' thin solid; 0 or ' ' no line
    char marker;              // '.', 'o', 'x', '+', '*', '^', 'v', '<', '>', 'd', '['; 0 none
    uint8_t styleFlags;       // kStyle... bits
    uint8_t joinCap;          // 0x1 mitre joins, 0x2 butt caps; 0 leaves the device's own
    Color lineColor;
    Color fillColor;
    Color markerEdgeColor;
    Color markerFaceColor;
    uint32_t reserved;        // 0
};
static_assert(sizeof(DrawStyle) == 40, "DrawStyle is 40 bytes");
static_assert(offsetof(DrawStyle, lineStyle) == 16 && offsetof(DrawStyle, styleFlags) == 18 &&
                  offsetof(DrawStyle, lineColor) == 20 && offsetof(DrawStyle, markerFaceColor) == 32,
              "DrawStyle layout");

// The look of a text.
struct FontStyle {
    char fontName[32];        // NUL-terminated, at most 31 bytes; empty = default font
    double fontSize;          // 0 = default size
    Color fontColor;
    uint8_t fontFlags;        // kFont... bits
    uint8_t reserved[3];
};
static_assert(sizeof(FontStyle) == 48, "FontStyle is 48 bytes");
static_assert(offsetof(FontStyle, fontSize) == 32 && offsetof(FontStyle, fontColor) == 40 &&
                  offsetof(FontStyle, fontFlags) == 44,
              "FontStyle layout");

// Subplot margins, in character sizes.
struct MarginStyle {
    double Left;
    double Right;
    double Top;
    double Bottom;
    double CenteredLabelWidth;
    double CenteredLabelHeight;
    uint8_t FixedControlVPos;  // logical
    uint8_t reserved[7];
};
static_assert(sizeof(MarginStyle) == 56, "MarginStyle is 56 bytes");
static_assert(offsetof(MarginStyle, FixedControlVPos) == 48, "MarginStyle layout");

// The default styles of an instance (and the global default kept in the
// OV memory block). Plain data, copied byte for byte.
struct FigureStyle {
    DrawStyle draw;
    DrawStyle winbg;      // window background (around the subplots)
    DrawStyle plotbg;     // plot rectangle background
    DrawStyle controlbg;  // background of control rows
    DrawStyle grid;
    DrawStyle xygrid;
    DrawStyle frame;
    DrawStyle hilight;
    DrawStyle legend;
    DrawStyle scaleoverview;
    FontStyle titlefont;
    FontStyle tickfont;
    FontStyle labelfont;
    FontStyle legendfont;
    FontStyle figfont;
    FontStyle controlfont;
    MarginStyle plotmargin;
};
static_assert(sizeof(FigureStyle) == 744, "FigureStyle is 744 bytes");
static_assert(offsetof(FigureStyle, winbg) == 40 && offsetof(FigureStyle, plotbg) == 80 &&
                  offsetof(FigureStyle, controlbg) == 120 && offsetof(FigureStyle, scaleoverview) == 360 &&
                  offsetof(FigureStyle, titlefont) == 400 && offsetof(FigureStyle, controlfont) == 640 &&
                  offsetof(FigureStyle, plotmargin) == 688,
              "FigureStyle layout");

// Number of DrawStyle and FontStyle slots of a FigureStyle, and their names
// in memory order (the element names of the figure-style commands).
constexpr int kFigureDrawSlots = 10;
constexpr int kFigureFontSlots = 6;
extern const char* const kFigureDrawSlotNames[kFigureDrawSlots];
extern const char* const kFigureFontSlotNames[kFigureFontSlots];

// ---------------------------------------------------------------------------
// Defaults

// Width 0, size 0, line '_', no marker, default-colour flag, black line,
// fill and marker edge, white marker face.
DrawStyle builtinDrawStyle();
// The built-in default styles of a figure.
void initDefaultFigureStyle(FigureStyle* style);

// The graphic-property table (the OptionRecord table of `plotset`; also the
// names recognised as property arguments). LineStyle's default is the
// character '-' (its default value holds the character code), the solid
// line: LineStyle texts are "-" solid, "--" dashed, ":" dotted, "-." dash-dot,
// "n" thin, "" or " " no line, and "_" and "!" for "-" and "-." (the style
// strings' codes, in which '-' is the dashed line).
extern const zem::OptionRecord kGraphicPropertyTable[];
// True when the name (length negative: NUL-terminated) is a graphic property.
bool isGraphicPropertyName(const char* name, int64_t length);

// ---------------------------------------------------------------------------
// Colours

// Number of entries of the colour-name table.
constexpr int kColorNameCount = 23;
struct ColorName {
    const char* name;
    Color color;  // opaque
};
extern const ColorName kColorNames[kColorNameCount];

// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" (alpha 255 when absent) or a colour
// name compared without regard to the case of letters; false otherwise.
// length negative: NUL-terminated.
bool parseColorName(const char* text, int64_t length, Color* outColor);
// The first name of an opaque colour in the name table, or null.
const char* colorNameOf(Color color);
// A colour channel from a value meant to lie from 0 to 1: the low byte of the
// integer part of value x 255.9 (values outside 0 to 1 wrap around in that
// byte); NaN and infinities give 0.
uint8_t colorChannelFromUnit(double value);

// Reads the value on top of the stack as a colour and drops it. An empty
// value gives no colour (*outGiven 0, *outColor unchanged). outGiven may be
// null. The value is dropped on failure too.
int readColorArgument(zem::EngineContext* ctx, Color* outColor, uint8_t* outGiven);

// ---------------------------------------------------------------------------
// Style strings

// With index -1: counts the styles of a style string into *outCount. With
// index >= 0: applies style number index (from 0) to *style (when not null)
// and gives the count too. 0, or 109 for a malformed string.
int parseStyleString(const char* text, int64_t length, int64_t index, int64_t* outCount,
                     DrawStyle* style);
// *out = *defaultStyle (the built-in default when null) with style number
// (index modulo the count) applied; an empty text gives the default alone.
int getStyleForIndex(const char* text, int64_t length, int64_t index,
                     const DrawStyle* defaultStyle, DrawStyle* out);

// ---------------------------------------------------------------------------
// Style arguments of plot commands

// True when the argument at depth can start the style arguments: any char
// array; a structure (or structure array) with at least one field, every
// field a graphic property; a list or cell array whose first element is one.
bool isPropertyArgument(zem::EngineContext* ctx, int64_t depth);

// Gathers the style arguments at the end of a call with *inOutNargin
// arguments into one option structure. The trailing property/value pairs
// (a char array or a named-argument marker naming a graphic property, then
// its value), and a structure that isPropertyArgument accepts just below them,
// are replaced by one structure holding them all, pairs applied last; without
// any, an empty structure is added. A structure array of more than one
// element with no pairs after it stays as it is (one element per line).
// *inOutNargin counts the leading arguments plus the option structure.
int splitStyleArguments(zem::EngineContext* ctx, int64_t* inOutNargin);

// Typed-value kind of the DrawStyle arrays that readDrawStyles leaves on the
// stack (an internal value, never shown to ZEM code).
constexpr zem::Word kDrawStyleArrayKind = 0;

// Reads the style argument at depth (a style string, a `plotset` structure or
// structure array, or a list or cell array of structures) into DrawStyles,
// each starting from *defaultStyle (the built-in default when null). The
// argument is replaced, at the same depth, by a value holding the records;
// *outArray points at them (valid until a value below it changes) and
// *outCount gives their number (at least 1: an empty text or an empty
// structure array gives one record equal to the default).
int readDrawStyles(zem::EngineContext* ctx, int64_t depth, const DrawStyle* defaultStyle,
                   DrawStyle** outArray, int64_t* outCount);

// Read the font and the margin option structures on top of the stack (left
// in place); [] counts as a structure without fields.
int readFontOptions(zem::EngineContext* ctx, FontStyle* out);
int readMarginOptions(zem::EngineContext* ctx, MarginStyle* out);

// Push a structure describing a record (a line style as its LineStyle
// text, "-" for the solid line).
int pushDrawStyleOptions(zem::EngineContext* ctx, const DrawStyle* style);
int pushFontOptions(zem::EngineContext* ctx, const FontStyle* font);
int pushMarginOptions(zem::EngineContext* ctx, const MarginStyle* margin);
// Pushes a colour as its name when it is opaque and in the name table, else
// as a uint8 row [red green blue] (opaque) or [red green blue alpha].
int pushColorValue(zem::EngineContext* ctx, Color color);

// ---------------------------------------------------------------------------
// Builtins

// plotset(property, value, ...) and plotset(s, property, value, ...): a
// structure of graphic properties.
int plotsetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
// The figure builtins ("!Orvaline" section: plotset).
const zem::BuiltinRecord* figureBuiltinTable();

}  // namespace orv
