#pragma once
// A small pull tokenizer for XML text in UTF-16 units.
//
// The caller owns everything: an XmlParser record with a read callback, two
// UTF-16 buffers (input text and attribute list) and up to five event
// callbacks sharing one user pointer. Each parseXmlStep asks the read
// callback for more input and then handles at most one token (a start tag,
// an end tag, an empty-element tag, a run of character data, a comment, a
// processing instruction or a declaration), calling that token's callbacks.
// A callback that answers false stops the step with a code that names the
// refused event (2 to 6); the token stays and is offered again by the next
// step. Nothing is allocated.
//
// A byte-order mark (U+FEFF) at input position 0 is skipped.
//
// Not done here: DTDs (declarations are skipped), validation, matching end
// tags with start tags, namespaces (an element name's prefix is dropped).
// The `html` mode accepts common HTML sloppiness.
//
// Names and texts handed to callbacks point into the buffers and are valid
// only during the call. An attribute list holds, per attribute, its name, a
// 0 unit, its decoded value, a 0 unit; one more 0 unit ends the list.

#include <cstdint>

namespace zem {

struct XmlParser;

// Delivers at most `maximum` units at `destination` (fewer allowed). With a
// limit the maximum is lowered to *limit and *limit decreased by what was
// delivered. Answers 0 (possibly with 0 units), 24 at the end of input with
// nothing delivered, or another code, which the step returns unchanged.
using XmlReadFn = int32_t (*)(uint16_t* destination, int32_t maximum, int32_t* delivered,
                              int32_t* limit, void* readData);
using XmlDocumentFn = bool (*)(void* user);
using XmlStartElementFn = bool (*)(const uint16_t* name, int32_t nameLength,
                                   const uint16_t* attributes, bool isEmpty, void* user);
using XmlEndElementFn = bool (*)(const uint16_t* name, int32_t nameLength, bool isEmpty,
                                 void* user);
using XmlCharactersFn = bool (*)(const uint16_t* text, int32_t length, void* user);

// One named entity of a caller's table: the text with '&' and ';' ("&nbsp;")
// and its UTF-8 replacement, which must not take more units than the entity
// text has characters. A null entity text ends the table.
struct XmlEntity {
    const char* entity;
    const char* replacement;
};

// Result codes of the parser and of its users.
enum XmlResult : int32_t {
    kXmlOk = 0,
    kXmlInterrupted = 1,
    kXmlStartDocumentRefused = 2,
    kXmlEndDocumentRefused = 3,
    kXmlStartElementRefused = 4,
    kXmlEndElementRefused = 5,
    kXmlCharactersRefused = 6,
    kXmlNoReadCallback = 7,
    kXmlNoBuffer = 8,
    kXmlTextTooLong = 9,
    kXmlAttributesTooLong = 10,
    kXmlReadError = 11,
    kXmlTimeout = 12,
    kXmlIncompleteTag = 13,
    kXmlIncompleteCdata = 14,
    kXmlBadTag = 15,
    kXmlBadAttributeName = 16,
    kXmlAttributeWithoutValue = 17,
    kXmlIncompleteAttribute = 18,
    kXmlBadComment = 19,
    kXmlIncompleteEntity = 20,
    kXmlUnknownEntity = 21,
    kXmlBadNumericEntity = 22,
    kXmlBadEntity = 23,
    kXmlEndOfFile = 24,
    kXmlNoData = 25,
    kXmlReadStall = 26,
    kXmlEndOfDocument = 27,
    kXmlHttpError = 28,
    kXmlNotFound = 29,
    kXmlAllocationError = 30,
    kXmlUnsupported = 32,
};

struct XmlParser {
    XmlReadFn read;            // required
    void* readData;            // handed to read unchanged
    uint16_t* buffer;          // input buffer; required
    int32_t capacity;          // units of buffer
    int32_t count;             // units of unconsumed input held
    int32_t pending;           // a refused character-data run: its decoded length
    int32_t offset;            // input position of the first unconsumed unit (UTF-16 units)
    int32_t byteOffset;        // the same position in UTF-8 bytes
    int32_t depth;             // open elements
    int32_t line;              // line of the first unconsumed unit, from 1
    int32_t state;             // 0 not started, 1 parsing, 2 end pending, 3 finished
    uint8_t inScript;          // html: inside a script element
    uint16_t* attributes;      // attribute-list buffer
    int32_t attributeCapacity; // units of attributes
    uint8_t trim;              // white space after markup (and at the start) is dropped
    uint8_t html;              // lenient HTML mode
    const XmlEntity* entities; // extra named entities, or null
    const char* errorText;     // when set, getXMLErrorText answers it for every code
    XmlDocumentFn startDocument;
    XmlDocumentFn endDocument;
    XmlStartElementFn startElement;
    XmlEndElementFn endElement;
    XmlCharactersFn characters;
    void* user;                // handed to every event callback

    // Working state of the step; resetXmlCounters clears it. The
    // unconsumed input starts at buffer + head.
    int32_t head;
    int32_t scanned;           // units of the character-data run already scanned
    int32_t pendingUnits;      // input units of the refused run held as `pending`
    int32_t pendingBytes;
    int32_t pendingLines;
    uint8_t trimWaiting;       // trimming reached the end of the buffered input
    uint8_t afterCR;           // the last unit consumed was a CR
    uint8_t needMore;          // the last step waited for input: read at the next
};

// Sets the counters and the working state for a parse that starts at the
// given input position (the start of a document: 0, 0, 0, 1).
void resetXmlCounters(XmlParser* parser, int32_t offset, int32_t byteOffset, int32_t depth,
                      int32_t line);

// One step; 0 means progress (a token consumed, the document started or
// ended, or input received while a token is incomplete).
int32_t parseXmlStep(XmlParser* parser);
// Steps while state is below 3; the first non-zero answer, else 0.
int32_t parseXmlToEnd(XmlParser* parser);
// The parser's errorText when both are given, else the text of the code
// ("" for 0 and for codes without text).
const char* getXMLErrorText(const XmlParser* parser, int32_t code);

// In-memory input for the two readers below.
struct XmlMemoryInput {
    const void* data;  // UTF-8 bytes or UTF-16 units
    int32_t length;    // bytes or units; readUtf8Input: negative means NUL-terminated
    int32_t position;  // next byte or unit
};
int32_t readUtf8Input(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                      void* readData);
int32_t readUtf16Input(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                       void* readData);

// Decodes one UTF-8 sequence at *position into destination (room for 2
// units): answers the units written (1, or 2 for a four-byte sequence). At
// the end of the data (or at a NUL with a negative length) a 0 unit is
// written and nothing advances. A counted buffer that ends inside a valid
// start of a sequence answers 0 and leaves the position. An invalid byte
// (also a sequence above U+10FFFF) writes a 0 unit, advances one byte and
// answers 0.
int32_t decodeUtf8Sequence(const uint8_t* bytes, int32_t length, int32_t* position,
                           uint16_t* destination);
// UTF-8 bytes that n units take (a surrogate pair 4, a lone surrogate 3).
int32_t utf8LengthOfUnits(const uint16_t* units, int32_t n);

// Attribute lists.
bool matchAttributeName(const uint16_t* name, const char* ascii, bool skipPrefix);
const uint16_t* findAttributeValue(const uint16_t* list, const char* ascii, bool skipPrefix);
const uint16_t* findAttributeValueCounted(const uint16_t* list, const uint16_t* name,
                                          int32_t nameLength);
int32_t wideLength(const uint16_t* units);

}  // namespace zem
