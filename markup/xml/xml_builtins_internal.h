#pragma once
// Helpers shared by the builtins of the "xml" library.

#include <cstdint>

#include "engine/engine.h"
#include "markup/xml/xml_parser.h"

namespace zem::xmlimpl {

// Identifies an engine across moves of its block: the host's owner target
// when it has one (the address of its pointer to the block), else the
// context's address.
intptr_t engineKey(EngineContext* ctx);

// The data of a used heap block of exactly `words` words at data index
// `index`, or null when there is no such block.
Word* liveHeapBlock(EngineContext* ctx, int64_t index, int64_t words);

// Raises "xml:sax" with the text of a parser result (no message when the
// text is empty); returns the error code to answer.
int raiseSaxError(EngineContext* ctx, int32_t code);
int raiseById(EngineContext* ctx, const char* identifier, const char* message);

// Reads UTF-8 bytes from an engine fd and decodes them for the parser.
constexpr int32_t kFdReaderBytes = 4096;
struct FdReader {
    EngineContext* ctx;
    int64_t fd;
    int32_t byteCount;
    int32_t bytePosition;
    uint8_t ended;  // the end of the file was met: no more reads
    uint8_t bytes[kFdReaderBytes];
};
// A read callback with an FdReader as its data.
int32_t readFdInput(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                    void* readData);

// Pushes {name: ..., value: ...} structures of an attribute list as a
// structure array (an empty structure when the list is empty). With a
// filter (comma-separated names), only the attributes named in it.
int pushAttributeArray(EngineContext* ctx, const uint16_t* list, int64_t nameId, int64_t valueId,
                       const uint16_t* filter, int64_t filterLength);

// Pushes one SAX event structure: {event: <event>} followed, when fieldId
// is not 0, by a field fieldId holding the `length` units at `text` and,
// when attributes is not null, by a field attrId holding the structure
// array of that attribute list (as pushAttributeArray makes it, named
// nameId and valueId). The value is written in one pass; it is the same
// value, word for word, as the one the generic builders make. With
// replacedTop the value takes the place of the top value when it is written
// in one pass (*replacedTop then 1); when the stack is short of room it is
// built field by field above the top value (*replacedTop 0). The text and
// the attributes must not lie in the data stack.
int pushSaxEvent(EngineContext* ctx, const char* event, int64_t eventId, int64_t fieldId,
                 const uint16_t* text, int32_t length, const uint16_t* attributes, int64_t attrId,
                 int64_t nameId, int64_t valueId, uint8_t* replacedTop = nullptr);

// Interns a name (errors returned).
int intern(EngineContext* ctx, const char* name, int64_t* outId);

}  // namespace zem::xmlimpl
