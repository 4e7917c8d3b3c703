// xmlimport and the SAX parser objects: XML files read from engine fds,
// turned into nested values at once or into one event structure a call.
//
// A SAX parser object's payload is one word: its index in the process-wide
// table of live parsers and that entry's serial. The entry records its
// engine and its heap block, whose first words repeat the serial, so that
// a copy used after saxrelease, after an engine reset or in another engine
// is refused ("Wrong type") instead of writing into a freed block.

#include <cstring>
#include <new>
#include <vector>

#include "builtins/io/fd.h"
#include "engine/raise.h"
#include "markup/xml/xml_builtins_internal.h"
#include "markup/xml/xml_dom.h"
#include "markup/xml/xml_parser.h"

namespace zem {

using namespace xmlimpl;

namespace {

// Named entities known to the SAX parsers in every mode.
const XmlEntity kHtmlEntities[] = {
    {"&nbsp;", "\xC2\xA0"}, {"&iexcl;", "\xC2\xA1"}, {"&cent;", "\xC2\xA2"},
    {"&pound;", "\xC2\xA3"}, {"&curren;", "\xC2\xA4"}, {"&yen;", "\xC2\xA5"},
    {"&brvbar;", "\xC2\xA6"}, {"&sect;", "\xC2\xA7"}, {"&uml;", "\xC2\xA8"},
    {"&copy;", "\xC2\xA9"}, {"&ordf;", "\xC2\xAA"}, {"&reg;", "\xC2\xAE"}, {"&macr;", "\xC2\xAF"},
    {"&deg;", "\xC2\xB0"}, {"&plusmn;", "\xC2\xB1"}, {"&sup2;", "\xC2\xB2"},
    {"&sup3;", "\xC2\xB3"}, {"&acute;", "\xC2\xB4"}, {"&micro;", "\xC2\xB5"},
    {"&middot;", "\xC2\xB7"}, {"&ordm;", "\xC2\xBA"}, {"&Agrave;", "\xC3\x80"},
    {"&Auml;", "\xC3\x84"}, {"&Aring;", "\xC3\x85"}, {"&AElig;", "\xC3\x86"},
    {"&Ccedil;", "\xC3\x87"}, {"&Egrave;", "\xC3\x88"}, {"&Eacute;", "\xC3\x89"},
    {"&Ecirc;", "\xC3\x8A"}, {"&Icirc;", "\xC3\x8E"}, {"&Ntilde;", "\xC3\x91"},
    {"&Ocirc;", "\xC3\x94"}, {"&Ouml;", "\xC3\x96"}, {"&times;", "\xC3\x97"},
    {"&Oslash;", "\xC3\x98"}, {"&Ugrave;", "\xC3\x99"}, {"&Ucirc;", "\xC3\x9B"},
    {"&Uuml;", "\xC3\x9C"}, {"&szlig;", "\xC3\x9F"}, {"&agrave;", "\xC3\xA0"},
    {"&aacute;", "\xC3\xA1"}, {"&acirc;", "\xC3\xA2"}, {"&auml;", "\xC3\xA4"},
    {"&aring;", "\xC3\xA5"}, {"&aelig;", "\xC3\xA6"}, {"&ccedil;", "\xC3\xA7"},
    {"&egrave;", "\xC3\xA8"}, {"&eacute;", "\xC3\xA9"}, {"&ecirc;", "\xC3\xAA"},
    {"&euml;", "\xC3\xAB"}, {"&icirc;", "\xC3\xAE"}, {"&iuml;", "\xC3\xAF"},
    {"&ntilde;", "\xC3\xB1"}, {"&ocirc;", "\xC3\xB4"}, {"&ouml;", "\xC3\xB6"},
    {"&divide;", "\xC3\xB7"}, {"&ugrave;", "\xC3\xB9"}, {"&ucirc;", "\xC3\xBB"},
    {"&uuml;", "\xC3\xBC"},
    {nullptr, nullptr},
};

int wrong47(int rc) { return rc == kErrWrongType ? kErrWrongType47 : rc; }

// ---------------------------------------------------------------------------
// xmlimport

struct ImportContext {
    EngineContext* ctx;
    int error;
    uint8_t ignoreText;
    const uint16_t* filter;  // AttrList characters, or null
    int64_t filterLength;
    int64_t tagId, attrId, nameId, valueId, childrenId;
    FdReader reader;
};

bool importStart(const uint16_t* name, int32_t length, const uint16_t* attributes, bool, void* user) {
    ImportContext* ic = static_cast<ImportContext*>(user);
    EngineContext* ctx = ic->ctx;
    int rc = descriptorRoom(ctx, 8) ? 0 : int(kErrStackOverflow);
    if (rc == 0) rc = pushEmptyStruct(ctx);
    if (rc == 0) rc = pushWideString(ctx, length, name);
    if (rc == 0) rc = appendNamedElement(ctx, ic->tagId);
    if (rc == 0) {
        rc = pushAttributeArray(ctx, attributes, ic->nameId, ic->valueId, ic->filter,
                                ic->filterLength);
    }
    if (rc == 0) rc = appendNamedElement(ctx, ic->attrId);
    if (rc == 0) rc = pushEmptyList(ctx);
    if (rc != 0) {
        ic->error = rc;
        return false;
    }
    return true;
}

bool importEnd(const uint16_t*, int32_t, bool, void* user) {
    ImportContext* ic = static_cast<ImportContext*>(user);
    int rc = appendNamedElement(ic->ctx, ic->childrenId);
    if (rc == 0) rc = appendToList(ic->ctx);
    if (rc != 0) {
        ic->error = rc;
        return false;
    }
    return true;
}

bool importText(const uint16_t* text, int32_t length, void* user) {
    ImportContext* ic = static_cast<ImportContext*>(user);
    if (ic->ignoreText) return true;
    int rc = pushWideString(ic->ctx, length, text);
    if (rc == 0) rc = appendToList(ic->ctx);
    if (rc != 0) {
        ic->error = rc;
        return false;
    }
    return true;
}

}  // namespace

int xmlimportBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin < 1) return kErrTooFewArgin;
    if (checkArgSignature(ctx, nargin, nullptr) != 0) return kErrWrongType47;
    ImportContext ic{};
    ic.ctx = ctx;
    const int64_t ignoreId = findName(ctx, "IgnoreText", 10);
    if (ignoreId != 0) {
        uint8_t value = 0;
        if (takeNamedBooleanArg(ctx, &nargin, ignoreId, &value) == 0) ic.ignoreText = value;
    }
    const int64_t listId = findName(ctx, "AttrList", 8);
    const int64_t listDepth = listId != 0 ? findNamedArg(ctx, nargin, listId) : -1;
    if (listDepth >= 0) {
        int64_t width = 0, count = 0;
        uint8_t isUnsigned = 0;
        void* data = nullptr;
        if (!isChar(ctx, listDepth)) return kErrWrongType;
        if (int rc = getIntegerArray(ctx, listDepth, nullptr, nullptr, &count, &width, &isUnsigned,
                                     &data)) {
            return rc;
        }
        ic.filter = static_cast<const uint16_t*>(data);
        ic.filterLength = count;
    }
    if (countNamedArgs(ctx, nargin) > (listDepth >= 0 ? 1 : 0)) return kErrUnknownNamedArg;
    if (nargin - (listDepth >= 0 ? 2 : 0) > 1) return kErrTooManyArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, nargin - 1, 0, &fd)) return rc;
    if (int rc = intern(ctx, "tag", &ic.tagId)) return rc;
    if (int rc = intern(ctx, "attr", &ic.attrId)) return rc;
    if (int rc = intern(ctx, "name", &ic.nameId)) return rc;
    if (int rc = intern(ctx, "value", &ic.valueId)) return rc;
    if (int rc = intern(ctx, "children", &ic.childrenId)) return rc;
    ic.reader.ctx = ctx;
    ic.reader.fd = fd;

    // The parser's two buffers: a char row of at most an eighth of the
    // free data stack and at most 8 MiB (the values built during the parse
    // take the rest; the parser holds about one read of input at a time,
    // so the buffers bound only the longest token).
    int64_t units = freeDataWords(ctx) / 2;
    if (units > (int64_t(1) << 22)) units = int64_t(1) << 22;
    if (units < 64) return kErrDataOverflow;
    uint16_t* row = nullptr;
    if (int rc = pushCharRow(ctx, units, &row)) return rc;
    if (int rc = pushEmptyList(ctx)) return rc;

    XmlParser p{};
    p.read = readFdInput;
    p.readData = &ic.reader;
    p.buffer = row;
    p.capacity = int32_t(units / 2);
    p.attributes = row + units / 2;
    p.attributeCapacity = int32_t(units - units / 2);
    p.trim = 1;
    p.startElement = importStart;
    p.endElement = importEnd;
    p.characters = importText;
    p.user = &ic;
    resetXmlCounters(&p, 0, 0, 0, 1);
    int32_t rc = 0;
    while (p.state < 3 && rc == 0) rc = parseXmlStep(&p);
    if (rc != 0) {
        if (ic.error != 0) return ic.error;
        return raiseSaxError(ctx, rc);
    }
    // The arguments and the buffer row lie below the result.
    dropValues(ctx, 1, nargin + 1);
    return 0;
}

// ---------------------------------------------------------------------------
// SAX parser objects

namespace {

constexpr Word kSaxMagic = 0x31305841534C4D58;
constexpr int64_t kIndexBits = 20;

struct SaxState {
    Word magic;
    int64_t serial;
    XmlParser parser;
    FdReader reader;
    uint8_t eventReady;
    uint8_t argumentReplaced;  // the event was written over saxnext's argument
    int32_t error;
    int64_t eventId, tagId, attrId, textId, nameId, valueId;
};

struct SaxEntry {
    uint8_t used;
    int64_t serial;
    intptr_t engine;
    int64_t block;
    int64_t words;
};

std::vector<SaxEntry> gParsers;
int64_t gParserSerial = 1;

uint16_t* stateBuffer(SaxState* st) {
    return reinterpret_cast<uint16_t*>(reinterpret_cast<char*>(st) + sizeof(SaxState));
}

// The live parser of the object at a depth, its pointers made current for
// this call; 46 for anything else.
int getSaxParser(EngineContext* ctx, int64_t depth, SaxState** out, SaxEntry** outEntry = nullptr) {
    // The SAX builtins are plain rows (a direct call, not a method lookup
    // by name at every event); the object's class is class 4 of the table.
    Word kind = 0;
    int64_t bytes = 0;
    void* data = nullptr;
    if (getTypedValueData(ctx, depth, &kind, &bytes, &data) != 0 ||
        kind != ctx->currentClassId + 4 || bytes != 8) {
        return kErrWrongType;
    }
    uint64_t word = 0;
    std::memcpy(&word, data, 8);
    const uint64_t index = word & ((uint64_t(1) << kIndexBits) - 1);
    const int64_t serial = int64_t(word >> kIndexBits);
    if (index >= gParsers.size()) return kErrWrongType;
    SaxEntry& e = gParsers[index];
    if (!e.used || e.serial != serial || e.engine != engineKey(ctx)) return kErrWrongType;
    Word* b = liveHeapBlock(ctx, e.block, e.words);
    if (b == nullptr || b[0] != kSaxMagic || b[1] != serial) {
        e = SaxEntry{};  // its block went with an engine reset
        return kErrWrongType;
    }
    SaxState* st = reinterpret_cast<SaxState*>(b);
    st->reader.ctx = ctx;
    st->parser.readData = &st->reader;
    st->parser.user = st;
    st->parser.buffer = stateBuffer(st);
    st->parser.attributes = st->parser.buffer + st->parser.capacity;
    st->parser.entities = kHtmlEntities;
    *out = st;
    if (outEntry != nullptr) *outEntry = &e;
    return 0;
}

bool failed(SaxState* st, int rc) {
    if (rc == 0) return false;
    st->error = rc;
    return true;
}

// One event structure on the stack; a failure is kept for saxnext.
bool pushEvent(SaxState* st, const char* event, int64_t fieldId = 0,
               const uint16_t* text = nullptr, int32_t length = 0,
               const uint16_t* attributes = nullptr) {
    // The event takes the place of saxnext's argument (the parser object)
    // when it can; saxnext drops the argument otherwise.
    const int rc = pushSaxEvent(st->reader.ctx, event, st->eventId, fieldId, text, length,
                                attributes, st->attrId, st->nameId, st->valueId,
                                &st->argumentReplaced);
    if (failed(st, rc)) return false;
    st->eventReady = 1;
    return true;
}

bool saxStartDocument(void* user) {
    return pushEvent(static_cast<SaxState*>(user), "docBegin");
}

bool saxEndDocument(void* user) {
    return pushEvent(static_cast<SaxState*>(user), "docEnd");
}

bool saxStartElement(const uint16_t* name, int32_t length, const uint16_t* attributes,
                     bool isEmpty, void* user) {
    SaxState* st = static_cast<SaxState*>(user);
    return pushEvent(st, isEmpty ? "elEmpty" : "elBegin", st->tagId, name, length, attributes);
}

bool saxEndElement(const uint16_t* name, int32_t length, bool, void* user) {
    SaxState* st = static_cast<SaxState*>(user);
    if (st->eventReady) return true;  // the end of an empty element
    return pushEvent(st, "elEnd", st->tagId, name, length);
}

bool saxCharacters(const uint16_t* text, int32_t length, void* user) {
    SaxState* st = static_cast<SaxState*>(user);
    return pushEvent(st, "text", st->textId, text, length);
}

// The block of a parser: its state and the two buffers. Half of the
// largest free heap block, at most 64 MiB: a token longer than half of
// that answers "Not enough memory for text".
constexpr int64_t kMaxSaxBytes = int64_t(1) << 26;
constexpr int64_t kMinSaxBytes = int64_t(sizeof(SaxState)) + 1024;

}  // namespace

int saxnewBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    uint8_t trim = 0, html = 0;
    const int64_t trimId = findName(ctx, "Trim", 4);
    if (trimId != 0) {
        const int rc = takeNamedBooleanArg(ctx, &nargin, trimId, &trim);
        if (rc != 0 && rc != kErrUnknownNamedArg) return rc;
    }
    const int64_t htmlId = findName(ctx, "HTML", 4);
    if (htmlId != 0) {
        const int rc = takeNamedBooleanArg(ctx, &nargin, htmlId, &html);
        if (rc != 0 && rc != kErrUnknownNamedArg) return rc;
    }
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    if (nargin > 1) return kErrTooManyArgin;
    if (nargin < 1) return kErrTooFewArgin;
    int64_t fd = 0;
    if (int rc = getIntegerScalar(ctx, 0, 0, &fd)) return wrong47(rc);
    int64_t ids[6];
    static const char* const names[] = {"event", "tag", "attr", "text", "name", "value"};
    for (int i = 0; i < 6; ++i) {
        if (int rc = intern(ctx, names[i], &ids[i])) return rc;
    }
    // A free entry of the table of live parsers.
    size_t index = 0;
    while (index < gParsers.size() && gParsers[index].used) ++index;
    if (index >= (size_t(1) << kIndexBits)) return kErrVarOverflow;
    if (index == gParsers.size()) gParsers.push_back(SaxEntry{});

    int64_t bytes = 4 * getLargestFreeBlock(ctx);
    if (bytes > kMaxSaxBytes) bytes = kMaxSaxBytes;
    if (bytes < kMinSaxBytes) return kErrVarOverflow;
    const int64_t words = bytes / 8;
    int64_t block = 0;
    if (int rc = allocVariableBlock(ctx, words, 0, &block)) return rc;

    const int64_t serial = gParserSerial++;
    SaxState* st = new (ctx->heapBase + block) SaxState{};
    st->magic = kSaxMagic;
    st->serial = serial;
    st->reader.ctx = ctx;
    st->reader.fd = fd;
    st->eventId = ids[0];
    st->tagId = ids[1];
    st->attrId = ids[2];
    st->textId = ids[3];
    st->nameId = ids[4];
    st->valueId = ids[5];
    const int64_t units = (words * 8 - int64_t(sizeof(SaxState))) / 2;
    XmlParser& p = st->parser;
    p.read = readFdInput;
    p.readData = &st->reader;
    p.buffer = stateBuffer(st);
    p.capacity = int32_t(units / 2);
    p.attributes = p.buffer + p.capacity;
    p.attributeCapacity = int32_t(units - units / 2);
    p.trim = trim;
    p.html = html;
    p.entities = kHtmlEntities;
    p.startDocument = saxStartDocument;
    p.endDocument = saxEndDocument;
    p.startElement = saxStartElement;
    p.endElement = saxEndElement;
    p.characters = saxCharacters;
    p.user = st;
    resetXmlCounters(&p, 0, 0, 0, 1);

    popValue(ctx);
    void* payload = nullptr;
    if (int rc = pushClassObject(ctx, 8, &payload)) {
        freeVariableBlock(ctx, block);
        return rc;
    }
    const uint64_t word = (uint64_t(serial) << kIndexBits) | uint64_t(index);
    std::memcpy(payload, &word, 8);
    gParsers[index] = SaxEntry{1, serial, engineKey(ctx), block, words};
    return 0;
}

int saxnextBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    SaxState* st = nullptr;
    if (int rc = getSaxParser(ctx, 0, &st)) return rc;
    for (;;) {
        st->eventReady = 0;
        st->argumentReplaced = 0;
        st->error = 0;
        const int32_t rc = parseXmlStep(&st->parser);
        if (st->error != 0) return st->error;
        if (rc != 0) return raiseSaxError(ctx, rc);
        if (st->eventReady) {
            if (!st->argumentReplaced) dropValues(ctx, 1, 1);
            return 0;
        }
    }
}

namespace {

// A method of the parser alone that answers one of its numbers.
template <class Read>
int answerParserNumber(EngineContext* ctx, int64_t nargin, Read read) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    SaxState* st = nullptr;
    if (int rc = getSaxParser(ctx, 0, &st)) return rc;
    const double value = read(st->parser);
    popValue(ctx);
    return pushRealScalar(ctx, value);
}

}  // namespace

int saxcurrentlineBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return answerParserNumber(ctx, nargin, [](const XmlParser& p) { return double(p.line); });
}

int saxcurrentposBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return answerParserNumber(ctx, nargin, [](const XmlParser& p) { return double(p.byteOffset); });
}

int saxreleaseBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    SaxState* st = nullptr;
    SaxEntry* e = nullptr;
    if (int rc = getSaxParser(ctx, 0, &st, &e)) return rc;
    st->magic = 0;
    freeVariableBlock(ctx, e->block);
    *e = SaxEntry{};
    popValue(ctx);
    return 0;
}

int saxDispBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (nargin != 1) return nargin < 1 ? kErrTooFewArgin : kErrTooManyArgin;
    int rc = writeToFd(ctx, 1, "SAX parser", -1);
    if (rc == 0) rc = writeNewlineToFd(ctx, 1);
    if (rc == 0) popValue(ctx);
    return rc;
}

}  // namespace zem
