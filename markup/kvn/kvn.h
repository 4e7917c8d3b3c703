#pragma once
// KVN, the system's own light-weight markup, and its one-pass converter.
//
// An output format is data: a KVNFormatDescriptor holds a template for every
// begin and end of every construct, a few numbers and optional callbacks.
// convertKVN writes nothing of its own: every output byte comes from a
// template or from a source character passed through the format's encoder.
// The five formats of the system are kvnTextFormat, kvnHtmlFormat,
// kvnRtfFormat, kvnLatexFormat and kvnDisplayFormat (the display of the
// command window: plain text whose styles are reported as runs).
//
// Templates are NUL-terminated byte strings; a line feed in them writes the
// conversion's line end, "%{expr}" writes the value of an integer expression
// and "%%{expr}body%%" repeats body (at most 100 times). The expression
// language knows decimal numbers, the variables L (line), i (item), l (level),
// o (source offset), p (output length), s (font size), x (0), the capitals
// A..Z through the format's variable callback, parentheses and the operators
// ?: | & = ! < > + - * / (no unary operators).
//
// The library allocates nothing except inside KVNConverter (kvn_converter.h).

#include <cstdint>

namespace orv::kvn {

enum class KVNState : int32_t {
    BlockStart,
    Paragraph,
    LineStart,
    Heading,
    PreformattedLineStart,
    Preformatted,
};

enum class KVNToken : int32_t {
    None,  // the cell separator that ends the text: the conversion's main loop ends
    Char,
    Space,
    Tab,
    Newline,
    HeadingMark,
    LineBreak,
    ListMarks,
    DefinitionMark,
    CellMark,
    HeaderCellMark,
    HorizontalRule,
    PreformattedMark,
    StyleMark,
    LinkOpen,
    LinkClose,
    ImageOpen,
    ImageClose,
    PluginOpen,
    TriplePluginOpen,
    BlockPluginOpen,
    BlockTriplePluginOpen,
};

enum class KVNStyleKind : int32_t { Bold, Italic, Underline, Superscript, Subscript, Monospace, Verbatim, Link, Image };

enum class KVNListKind : int32_t { None, Bullet, Numbered, Term, Definition, Indent, Cell, HeaderCell };

constexpr int32_t kKVNMaxDepth = 8;
constexpr int32_t kKVNMaxStyles = 9;

struct KVNConversion;
struct KVNFormatDescriptor;

// Writes one character at *position of text (length bytes), advances
// *position past what it consumed; 0, or 1 when the output is full.
using KVNCharEncoder = int32_t (*)(const char* text, int32_t length, int32_t* position, KVNConversion* conversion,
                                   const void* data);
// Writes a whole link or image target; 0 or 1 (output full).
using KVNTargetEncoder = int32_t (*)(const char* text, int32_t length, KVNConversion* conversion, const void* data);
// Word-wrap break test: 0 no break at index, 1 replace the byte by the line
// end, 2 insert the line end after it.
using KVNWrapBreak = int32_t (*)(const char* output, int32_t outputLength, int32_t index, KVNConversion* conversion,
                                 const void* data);
// Called before each source character written outside preformatted blocks
// (text and the character's index in it); non-zero ends the conversion.
using KVNCharHook = int32_t (*)(const char* text, int32_t position, KVNConversion* conversion, void* data);
// Container, block and style callbacks: 0 continues, 3 stops cleanly (from
// the block machine's own callbacks), anything else ends the conversion with
// that result.
using KVNStructureCallback = int32_t (*)(int32_t level, int32_t number, int32_t enter, const char* kind,
                                         int32_t sourceOffset, int32_t line, KVNConversion* conversion, void* data);
using KVNPluginFunction = int32_t (*)(const char* name, int32_t nameLength, const char* body, int32_t bodyLength,
                                      KVNConversion* conversion, void* data);
using KVNHookFunction = int32_t (*)(const char* source, int32_t sourceLength, int32_t* position,
                                    KVNConversion* conversion, void* data);
using KVNVariableCallback = int32_t (*)(char letter, void* data);

// Plugin flags.
constexpr int32_t kKVNPluginPrefix = 1;    // the name in the text may be longer
constexpr int32_t kKVNPluginMarkup = 2;    // the output is converted again as markup
constexpr int32_t kKVNPluginBlock = 4;     // ends the current block
constexpr int32_t kKVNPluginTriple = 8;    // "<<<" ... ">>>"
constexpr int32_t kKVNPluginRaw = 16;      // no paragraph, output not converted

struct KVNPlugin {
    const char* name;  // null ends the table
    int32_t flags;
    KVNPluginFunction function;
    void* data;
};

struct KVNHook {
    KVNHookFunction function;  // null ends the table
    void* data;
};

struct KVNLinkPrefix {
    const char* prefix;  // null ends the table
    const char* replacement;  // a template
};

// One entry of an entity table: a byte and its replacement template; the
// table ends with a null replacement.
struct KVNEntity {
    char byte;
    const char* replacement;
};

struct KVNFormatDescriptor {
    const char* space;
    int32_t indentPerLevel;
    int32_t defaultFontSize;
    char escapeCharacter;
    const char* docBegin;
    const char* docEnd;
    int32_t maxHeadingLevel;
    const char* headingBegin;
    const char* headingEnd;
    const char* paragraphBegin;
    const char* paragraphEnd;
    const char* lineBreak;
    const char* preBegin;
    const char* preEnd;
    const char* preLineBegin;
    const char* preLineEnd;
    int32_t nestedLists;
    const char* bulletListBegin;
    const char* bulletListEnd;
    const char* bulletItemBegin;
    const char* bulletItemEnd;
    const char* numberedListBegin;
    const char* numberedListEnd;
    const char* numberedItemBegin;
    const char* numberedItemEnd;
    const char* definitionListBegin;
    const char* definitionListEnd;
    const char* termBegin;
    const char* termEnd;
    const char* emptyTerm;
    const char* definitionBegin;
    const char* definitionEnd;
    const char* indentBegin;
    const char* indentEnd;
    const char* indentParagraphBegin;
    const char* indentParagraphEnd;
    const char* tableBegin;
    const char* tableEnd;
    const char* rowBegin;
    const char* rowEnd;
    const char* headerCellBegin;
    const char* headerCellEnd;
    const char* cellBegin;
    const char* cellEnd;
    const char* horizontalRule;
    const char* boldBegin;
    const char* boldEnd;
    const char* italicBegin;
    const char* italicEnd;
    const char* underlineBegin;
    const char* underlineEnd;
    const char* superscriptBegin;
    const char* superscriptEnd;
    const char* subscriptBegin;
    const char* subscriptEnd;
    const char* monospaceBegin;
    const char* monospaceEnd;
    const char* linkBegin;
    const char* linkEnd;
    const char* linkMiddle;  // null: neither linkBegin nor the target is written
    int32_t linkTargetLast;
    const char* imageBegin;
    const char* imageEnd;
    const char* imageMiddle;
    int32_t imageTargetLast;
    int32_t noStylesInImage;
    const KVNLinkPrefix* linkPrefixes;
    KVNTargetEncoder linkTargetEncoder;
    const void* linkTargetEncoderData;
    KVNCharEncoder charEncoder;
    const void* charEncoderData;
    KVNCharEncoder preCharEncoder;
    const void* preCharEncoderData;
    int32_t wrapWidth;
    KVNWrapBreak wrapBreak;
    const void* wrapBreakData;
    KVNCharHook charHook;
    void* charHookData;
    KVNStructureCallback containerCallback;
    KVNStructureCallback blockCallback;
    KVNStructureCallback styleCallback;
    void* callbackData;
    const KVNPlugin* plugins;
    const KVNHook* hooks;
    KVNVariableCallback variableCallback;
    void* variableData;
};

// The conversion record: one per convertKVN call; the template expander, the
// encoders and the callbacks receive it.
struct KVNConversion {
    char* output;
    int32_t outputLength;
    int32_t outputChars;   // 1 per byte below 0x80 and per lead byte of a 2- or 3-byte form
    const char* source;
    int32_t position;
    int32_t sourceOffset;  // offset of source[0] in the caller's text
    int32_t sourceLength;
    int32_t line;
    int32_t lineCountedTo;
    int32_t outputCapacity;
    KVNState state;
    int32_t indent;
    int32_t column;
    KVNListKind levels[kKVNMaxDepth];
    int32_t depth;
    int32_t headingLevel;
    const KVNFormatDescriptor* descriptor;
    const char* newline;  // 1 or 2 bytes, NUL-terminated
    char escape;
    int32_t fontSize;
    int32_t level;
    int32_t item;
    int32_t targetStart;
    int32_t targetLength;
    int32_t extra;  // always 0
};

extern const KVNFormatDescriptor kvnTextFormat;
extern const KVNFormatDescriptor kvnHtmlFormat;
extern const KVNFormatDescriptor kvnRtfFormat;
extern const KVNFormatDescriptor kvnLatexFormat;
extern const KVNFormatDescriptor kvnDisplayFormat;

extern const KVNEntity kvnHtmlEntities[];
extern const KVNEntity kvnLatexEntities[];

// ---- templates, expressions, encoders, word wrap (kvn_format.cpp) ----

// Writes a template (length < 0: NUL-terminated). False when the output is full.
bool expandTemplate(const char* text, int32_t length, char escape, KVNConversion* conversion);
// One expression; *value gets its value (1 on any error). Answers 0, 4
// (syntax error) or 5 (nested too deeply).
int32_t evaluateTemplateExpression(const char* text, int32_t length, KVNConversion* conversion, int32_t* value);
// Word wrap after a write: 0, or 1 when the output is full.
int32_t wrapOutput(KVNConversion* conversion, const KVNFormatDescriptor* descriptor);

// What the wrap's backward search learnt on the current output line: the
// bytes [from, to) of `output` hold no line end and no break point that the
// wrap would take. A
// conversion keeps one and passes it to every wrap check, so that a search
// stops where the previous one began instead of walking the whole line again:
// each byte of a line is tested once, and a line without break points costs
// one pass. The break test's answer for an index must therefore depend only
// on the byte at that index (true of the formats' tests). Whoever shortens or
// rewrites the output must call forget().
struct KVNWrapMemory {
    const char* output = nullptr;
    int32_t from = 0;
    int32_t to = 0;
    // A run of blanks at the start of a line, [blankFrom, blankTo): a break
    // point in it has nothing but blanks before it (so a line of blanks is
    // looked at once, not again after every write).
    int32_t blankFrom = 0;
    int32_t blankTo = 0;
    // Bytes looked at by the searches so far (for tests of their cost).
    int64_t steps = 0;
    void forget() { output = nullptr; from = to = blankFrom = blankTo = 0; }
    // The output was cut to `length` bytes: what lies before stays known.
    void cut(int32_t length) {
        if (to > length) to = length;
        if (from >= to) from = to = 0;
        if (blankTo > length) blankTo = length;
        if (blankFrom >= blankTo) blankFrom = blankTo = 0;
    }
};
int32_t wrapOutput(KVNConversion* conversion, const KVNFormatDescriptor* descriptor, KVNWrapMemory* memory);
// Copies bytes to the output, counting characters and columns. False when full.
bool writeOutputBytes(KVNConversion* conversion, const char* bytes, int32_t count);
// Counts the lines up to the current position.
void countLines(KVNConversion* conversion);

int32_t encodeWithTable(const char* text, int32_t length, int32_t* position, KVNConversion* conversion,
                        const void* table);
int32_t encodeRtfChar(const char* text, int32_t length, int32_t* position, KVNConversion* conversion, const void*);
int32_t encodeRtfString(const char* text, int32_t length, KVNConversion* conversion, const void*);
int32_t encodeHtmlTarget(const char* text, int32_t length, KVNConversion* conversion, const void*);
int32_t encodeLatexTarget(const char* text, int32_t length, KVNConversion* conversion, const void*);
int32_t encodeLatexPreChar(const char* text, int32_t length, int32_t* position, KVNConversion* conversion,
                           const void*);
int32_t breakAfterSpace(const char* output, int32_t outputLength, int32_t index, KVNConversion*, const void*);

// ---- tokenizer (kvn_tokenizer.cpp) ----

struct KVNTokenResult {
    KVNToken token;
    int32_t extra;  // heading level, number of marks, or the KVNStyleKind of a StyleMark
};

// Reads one token at *position (which must be below length) in the given
// block state. openStyles/openCount: the converter's open inline styles.
KVNTokenResult nextKVNToken(const char* text, int32_t length, int32_t* position, KVNState state, bool inVerbatim,
                            int32_t depth, const KVNListKind* levels, const KVNStyleKind* openStyles,
                            int32_t openCount, int32_t maxHeadingLevel);
void skipBlanks(const char* text, int32_t length, int32_t* position);

// ---- conversion (kvn_convert.cpp) ----

// Converts source into buffer (the source is copied into its lower half, the
// output written to its upper half). descriptor null: plain text. Answers 0
// (*result points at the NUL-terminated output), 1 (the output does not fit)
// or a callback's or plugin's result.
int32_t convertKVN(const char* source, int32_t sourceLength, char* buffer, int32_t bufferSize, const char* newline,
                   const KVNFormatDescriptor* descriptor, int32_t baseFontSize, char** result,
                   int32_t* resultLength);

}  // namespace orv::kvn
