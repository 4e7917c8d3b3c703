// Helpers shared by the builtins of the "xml" library.

#include <cstring>

#include "builtins/io/fd.h"
#include "engine/raise.h"
#include "markup/xml/xml_builtins_internal.h"

namespace zem::xmlimpl {

intptr_t engineKey(EngineContext* ctx) {
    return ctx->transferTarget != 0 ? ctx->transferTarget : reinterpret_cast<intptr_t>(ctx);
}

Word* liveHeapBlock(EngineContext* ctx, int64_t index, int64_t words) {
    if (index < 1 || words < 0 || index > ctx->heapWords || words > ctx->heapWords - index) {
        return nullptr;
    }
    const uint64_t header = uint64_t(ctx->heapBase[index - 1]);
    if (!(header & kHeapUsedBit) || int64_t(header & kHeapSizeMask) != words) return nullptr;
    return ctx->heapBase + index;
}

int raiseById(EngineContext* ctx, const char* identifier, const char* message) {
    return raiseErrorById(ctx, identifier, -1, message, -1);
}

int raiseSaxError(EngineContext* ctx, int32_t code) {
    const char* text = getXMLErrorText(nullptr, code);
    return raiseErrorById(ctx, "xml:sax", -1, text, text[0] != '\0' ? -1 : 0);
}

int intern(EngineContext* ctx, const char* name, int64_t* outId) {
    return internName(ctx, name, -1, kMaxNameLength, outId);
}

int32_t readFdInput(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                    void* readData) {
    FdReader* r = static_cast<FdReader*>(readData);
    if (limit != nullptr && *limit < maximum) maximum = *limit;
    int32_t d = 0;
    *delivered = 0;
    if (maximum < 2) return 0;
    for (;;) {
        // ASCII bytes go straight through, eight at a time while no byte
        // of the eight has its high bit set.
        {
            const uint8_t* in = r->bytes + r->bytePosition;
            int32_t n = r->byteCount - r->bytePosition;
            if (n > maximum - 1 - d) n = maximum - 1 - d;
            uint16_t* out = destination + d;
            int32_t k = 0;
            for (; k + 8 <= n; k += 8) {
                uint64_t word = 0;
                std::memcpy(&word, in + k, 8);
                if (word & 0x8080808080808080u) break;
                for (int32_t j = 0; j < 8; ++j) out[k + j] = in[k + j];
            }
            while (k < n && in[k] < 0x80) {
                out[k] = in[k];
                ++k;
            }
            r->bytePosition += k;
            d += k;
        }
        if (d + 1 >= maximum) break;
        if (r->bytePosition < r->byteCount) {
            const int32_t before = r->bytePosition;
            const int32_t n = decodeUtf8Sequence(r->bytes, r->byteCount, &r->bytePosition,
                                                 destination + d);
            if (n > 0) {
                d += n;
                if (d + 1 >= maximum) break;
                continue;
            }
            if (r->bytePosition != before) continue;  // an invalid byte, passed over
        }
        // The bytes left (a cut sequence) move to the front; more are read.
        const int32_t rest = r->byteCount - r->bytePosition;
        if (rest > 0) std::memmove(r->bytes, r->bytes + r->bytePosition, size_t(rest));
        r->byteCount = rest;
        r->bytePosition = 0;
        int64_t got = 0;
        const int rc = r->ended ? 306 : readFromFd(r->ctx, r->fd, reinterpret_cast<char*>(r->bytes + rest),
                                  kFdReaderBytes - rest, 0, &got);
        if (rc == 306 || (rc == 0 && got <= 0)) {
            // The end of the file: a sequence cut by it is dropped.
            r->byteCount = 0;
            r->ended = 1;
            *delivered = d;
            if (limit != nullptr) *limit -= d;
            return d == 0 ? kXmlEndOfFile : 0;
        }
        if (rc != 0) {
            *delivered = d;
            if (limit != nullptr) *limit -= d;
            return kXmlReadError;
        }
        if (got > kFdReaderBytes - rest) got = kFdReaderBytes - rest;
        r->byteCount = rest + int32_t(got);
    }
    *delivered = d;
    if (limit != nullptr) *limit -= d;
    return 0;
}

namespace {

// True when the name (0-terminated units) is one of the comma-separated
// items of the filter, compared in full.
bool listedIn(const uint16_t* name, const uint16_t* filter, int64_t filterLength) {
    const int32_t n = wideLength(name);
    int64_t start = 0;
    while (start <= filterLength) {
        int64_t end = start;
        while (end < filterLength && filter[end] != ',') ++end;
        if (end - start == n && std::memcmp(filter + start, name, size_t(n) * 2) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

int pushAttributeArray(EngineContext* ctx, const uint16_t* list, int64_t nameId, int64_t valueId,
                       const uint16_t* filter, int64_t filterLength) {
    if (int rc = pushEmptyList(ctx)) return rc;
    while (*list != 0) {
        const uint16_t* name = list;
        const int32_t nameLength = wideLength(name);
        const uint16_t* value = name + nameLength + 1;
        const int32_t valueLength = wideLength(value);
        list = value + valueLength + 1;
        if (filter != nullptr && !listedIn(name, filter, filterLength)) continue;
        int rc = pushEmptyStruct(ctx);
        if (rc == 0) rc = pushWideString(ctx, nameLength, name);
        if (rc == 0) rc = appendNamedElement(ctx, nameId);
        if (rc == 0) rc = pushWideString(ctx, valueLength, value);
        if (rc == 0) rc = appendNamedElement(ctx, valueId);
        if (rc == 0) rc = appendToList(ctx);
        if (rc != 0) return rc;
    }
    return listToStructArray(ctx);
}

namespace {

// Data words of a char row of n units (the dims, then the units in whole words).
inline int64_t charRowWords(int64_t n) { return 4 + (n + 3) / 4; }

// The header of the element record of a char row of n units named nameId
// at p, with the unused units of its last word cleared; answers where the
// units go.
uint16_t* putCharRecordHeader(Word* p, int64_t nameId, int64_t n) {
    const int64_t words = charRowWords(n);
    p[0] = kFlagTyped;
    p[1] = Word(words);
    p[2] = kKindChar;
    p[3] = Word(nameId);
    Word* v = p + 4;
    v[0] = kCodeUint16;
    v[1] = 2;
    v[2] = n > 0 ? 1 : 0;
    v[3] = Word(n);
    if (words > 4) v[words - 1] = 0;
    return reinterpret_cast<uint16_t*>(v + 4);
}

// Writes the element record of a char row named nameId at p; answers the
// word after it.
Word* putCharRecord(Word* p, int64_t nameId, const uint16_t* units, int64_t n) {
    uint16_t* u = putCharRecordHeader(p, nameId, n);
    if (n > 0) std::memcpy(u, units, size_t(n) * 2);
    return p + 4 + charRowWords(n);
}

Word* putAsciiRecord(Word* p, int64_t nameId, const char* ascii, int64_t n) {
    uint16_t* u = putCharRecordHeader(p, nameId, n);
    for (int64_t i = 0; i < n; ++i) u[i] = uint8_t(ascii[i]);
    return p + 4 + charRowWords(n);
}

// The event built value by value: the reference layout, and the way taken
// when the data stack is short of room (its errors are the builders').
int pushSaxEventGeneric(EngineContext* ctx, const char* event, int64_t eventId, int64_t fieldId,
                        const uint16_t* text, int32_t length, const uint16_t* attributes,
                        int64_t attrId, int64_t nameId, int64_t valueId) {
    int rc = pushEmptyStruct(ctx);
    if (rc == 0) rc = pushCString(ctx, -1, event);
    if (rc == 0) rc = appendNamedElement(ctx, eventId);
    if (rc == 0 && fieldId != 0) {
        rc = pushWideString(ctx, length, text);
        if (rc == 0) rc = appendNamedElement(ctx, fieldId);
    }
    if (rc == 0 && attributes != nullptr) {
        rc = pushAttributeArray(ctx, attributes, nameId, valueId, nullptr, 0);
        if (rc == 0) rc = appendNamedElement(ctx, attrId);
    }
    return rc;
}

}  // namespace

int pushSaxEvent(EngineContext* ctx, const char* event, int64_t eventId, int64_t fieldId,
                 const uint16_t* text, int32_t length, const uint16_t* attributes, int64_t attrId,
                 int64_t nameId, int64_t valueId, uint8_t* replacedTop) {
    if (replacedTop != nullptr) *replacedTop = 0;
    if (length < 0) length = 0;
    const int64_t eventLength = int64_t(std::strlen(event));
    // Words of the whole value: every field is a record (4 words) and its
    // data; the attributes are a dims record and two records each.
    int64_t words = 4 + charRowWords(eventLength);
    if (fieldId != 0) words += 4 + charRowWords(length);
    int64_t attributeCount = 0;
    int64_t attributeWords = 0;
    if (attributes != nullptr) {
        for (const uint16_t* a = attributes; *a != 0;) {
            const int64_t n = wideLength(a);
            const uint16_t* value = a + n + 1;
            const int64_t v = wideLength(value);
            attributeWords += 8 + charRowWords(n) + charRowWords(v);
            ++attributeCount;
            a = value + v + 1;
        }
        // The dims record: count-by-1, two fields.
        if (attributeCount > 0) attributeWords += 11;
        words += 4 + attributeWords;
    }
    // Replacing the top value frees its words (and its descriptor) first.
    const bool replace = replacedTop != nullptr && ctx->descriptorTop >= 3;
    const int64_t freed = replace ? dataWordsOfTop(ctx, 1) : 0;
    const bool room = replace ? words - freed <= 0 || dataRoom(ctx, words - freed)
                              : descriptorRoom(ctx, 1) && dataRoom(ctx, words);
    if (!room) {
        return pushSaxEventGeneric(ctx, event, eventId, fieldId, text, length, attributes, attrId,
                                   nameId, valueId);
    }
    if (replace) {
        ctx->dataTop -= freed;
        ctx->descriptorTop -= 3;
        *replacedTop = 1;
    }
    Word* p = ctx->dataBase + ctx->dataTop;
    Word* q = putAsciiRecord(p, eventId, event, eventLength);
    if (fieldId != 0) q = putCharRecord(q, fieldId, text, length);
    if (attributes != nullptr) {
        q[0] = kFlagList;
        q[1] = Word(attributeWords);
        q[2] = attributeCount > 0 ? kListStructArray : kListStruct;
        q[3] = Word(attrId);
        q += 4;
        if (attributeCount > 0) {
            q[0] = kFlagTyped;
            q[1] = 7;
            q[2] = kKindNumeric;
            q[3] = 0;
            q[4] = kCodeInt64;
            q[5] = 2;
            q[6] = 1;
            q[7] = 3;
            q[8] = Word(attributeCount);
            q[9] = 1;
            q[10] = 2;
            q += 11;
            for (const uint16_t* a = attributes; *a != 0;) {
                const int64_t n = wideLength(a);
                const uint16_t* value = a + n + 1;
                const int64_t v = wideLength(value);
                q = putCharRecord(q, nameId, a, n);
                q = putCharRecord(q, valueId, value, v);
                a = value + v + 1;
            }
        }
    }
    ctx->dataTop += words;
    Word* d = ctx->descriptorBase + ctx->descriptorTop;
    d[0] = kFlagList;
    d[1] = Word(words);
    d[2] = kListStruct;
    ctx->descriptorTop += 3;
    return 0;
}

}  // namespace zem::xmlimpl
