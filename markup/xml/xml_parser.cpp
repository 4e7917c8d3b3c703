// The XML tokenizer: steps, tags, character data, entities and the readers.

#include "markup/xml/xml_parser.h"

#include <cstring>

namespace zem {

namespace {

// Units asked from the read callback per step at most: a question about
// one node then costs a read of its neighbourhood, not of the whole rest of
// the document.
constexpr int32_t kReadChunk = 32768;
// Consumed units after which the unconsumed input moves to the front.
constexpr int32_t kCompactAfter = 4 * kReadChunk;
// A reference cut by the end of the buffered input (not a result code).
constexpr int32_t kEntityCut = -1;

bool isWhite(uint16_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(uint16_t c) { return c >= '0' && c <= '9'; }
// Bit 0: a name may start with the unit; bit 1: a name may hold it.
struct NameClasses {
    uint8_t bits[128];
    constexpr NameClasses() : bits{} {
        for (int c = 0; c < 128; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            bits[c] = uint8_t((letter || c == '_' ? 1 : 0) |
                              (letter || digit || c == '_' || c == '-' || c == '.' ? 2 : 0));
        }
    }
};
constexpr NameClasses kNameClasses;
bool isNameStart(uint16_t c) { return c < 128 && (kNameClasses.bits[c] & 1) != 0; }
bool isNameChar(uint16_t c) { return c < 128 && (kNameClasses.bits[c] & 2) != 0; }
uint16_t lowered(uint16_t c) { return c >= 'A' && c <= 'Z' ? uint16_t(c + 32) : c; }

// UTF-8 bytes and line ends of n units in one pass: CR LF ends a line once,
// a lone CR or LF once. *afterCR carries a CR that ended the previous piece
// of input and answers whether the last unit is one. ASCII units, the usual
// case, are one byte each and need one test.
void measureUnits(const uint16_t* u, int32_t n, uint8_t* afterCR, int32_t* outBytes,
                  int32_t* outLines) {
    int32_t bytes = n, lines = 0;
    for (int32_t i = 0; i < n; ++i) {
        // Four units at a time while all are ASCII above CR: no unit at or
        // above 0x80, and (all being below 0x8000) none below 0x0E.
        while (i + 4 <= n) {
            uint64_t w = 0;
            std::memcpy(&w, u + i, 8);
            if ((w & 0xFF80FF80FF80FF80u) != 0 ||
                ((w - 0x000E000E000E000Eu) & ~w & 0x8000800080008000u) != 0) {
                break;
            }
            i += 4;
        }
        if (i >= n) break;
        const uint16_t c = u[i];
        if (c > '\r' && c < 0x80) continue;
        if (c >= 0x80) {
            int32_t k = i;
            while (k < n && u[k] >= 0x80) ++k;
            bytes += utf8LengthOfUnits(u + i, k - i) - (k - i);
            i = k - 1;
        } else if (c == '\r') {
            ++lines;
        } else if (c == '\n' && !(i > 0 ? u[i - 1] == '\r' : *afterCR != 0)) {
            ++lines;
        }
    }
    *afterCR = (n > 0 ? u[n - 1] == '\r' : *afterCR != 0) ? 1 : 0;
    *outBytes = bytes;
    *outLines = lines;
}

// Counters are int32 by design; a text beyond 2^31 units wraps them
// instead of overflowing a signed add.
int32_t addWrapping(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

uint16_t* unconsumed(XmlParser* p) { return p->buffer + p->head; }

// Removes n units from the front and advances the counters over them.
void consume(XmlParser* p, int32_t n) {
    int32_t bytes = 0, lines = 0;
    measureUnits(unconsumed(p), n, &p->afterCR, &bytes, &lines);
    p->offset = addWrapping(p->offset, n);
    p->byteOffset = addWrapping(p->byteOffset, bytes);
    p->line = addWrapping(p->line, lines);
    p->head += n;
    p->count -= n;
    p->pending = 0;
}

// White space that follows markup goes with it when trimming; trimming
// that reaches the end of the buffered input goes on after the next read.
void trimWhite(XmlParser* p) {
    const uint16_t* u = unconsumed(p);
    int32_t i = 0;
    while (i < p->count && isWhite(u[i])) ++i;
    if (i > 0) consume(p, i);
    p->trimWaiting = p->count == 0 ? 1 : 0;
}

void consumeToken(XmlParser* p, int32_t n) {
    consume(p, n);
    if (p->trim) trimWhite(p);
}

// The answer of a step whose token is not complete yet: endCode when the
// input has ended, progress when input arrived, 9 when the buffer has no
// room for more, otherwise a read stall.
int32_t waitFor(XmlParser* p, bool arrived, bool ended, int32_t endCode) {
    if (ended) return endCode;
    p->needMore = 1;
    if (arrived) return kXmlOk;
    if (p->capacity - p->count < 2) return kXmlTextTooLong;
    return kXmlReadStall;
}

int32_t endDocument(XmlParser* p) {
    if (p->endDocument && !p->endDocument(p->user)) return kXmlEndDocumentRefused;
    p->state = 3;
    return kXmlOk;
}

// ---------------------------------------------------------------------------
// Entities

struct BuiltinEntity {
    const char* text;
    uint16_t unit;
};
constexpr BuiltinEntity kBuiltinEntities[] = {
    {"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''},
};

bool unitsEqualBytes(const uint16_t* u, int32_t n, const char* bytes) {
    for (int32_t i = 0; i < n; ++i) {
        if (bytes[i] == '\0' || u[i] != uint16_t(uint8_t(bytes[i]))) return false;
    }
    return bytes[n] == '\0';
}

// Decodes the reference at s[0] == '&' with `avail` units buffered: *used
// units of input, *n units of output in out (room for kEntityOut units).
constexpr int32_t kEntityOut = 8;
int32_t decodeEntity(const uint16_t* s, int32_t avail, const XmlEntity* table, int32_t* used,
                     uint16_t* out, int32_t* n) {
    *n = 0;
    const bool numeric = avail > 1 && s[1] == '#';
    int32_t j = numeric ? 2 : 1;
    const int32_t start = j;
    while (j < avail && s[j] != ';') {
        if (!isNameChar(s[j])) return kXmlBadEntity;
        ++j;
    }
    if (j >= avail) return kEntityCut;
    *used = j + 1;
    if (numeric) {
        const bool hex = j > start && s[start] == 'x';
        int32_t k = start + (hex ? 1 : 0);
        // An empty reference would give a 0 unit, which ends a value in an
        // attribute list early: refused like a bad digit.
        if (k == j) return kXmlBadNumericEntity;
        uint32_t cp = 0;
        bool tooLarge = false;
        for (; k < j; ++k) {
            const uint16_t c = s[k];
            uint32_t d = 0;
            if (isDigit(c)) {
                d = c - '0';
            } else if (hex && c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (hex && c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                return kXmlBadNumericEntity;
            }
            // Digits stop counting once the value is out of range.
            if (!tooLarge) {
                cp = cp * (hex ? 16 : 10) + d;
                if (cp > 0x10FFFF) tooLarge = true;
            }
        }
        if (tooLarge || cp == 0) return kXmlBadNumericEntity;
        if (cp >= 0xD800 && cp <= 0xDFFF) return kXmlOk;  // a surrogate: nothing
        if (cp < 0x10000) {
            out[0] = uint16_t(cp);
            *n = 1;
        } else if ((cp & 0xFFFF) < 0xFFFE) {
            cp -= 0x10000;
            out[0] = uint16_t(0xD800 + (cp >> 10));
            out[1] = uint16_t(0xDC00 + (cp & 0x3FF));
            *n = 2;
        }
        return kXmlOk;
    }
    const int32_t length = j + 1;  // '&' through ';'
    const char* replacement = nullptr;
    for (const XmlEntity* e = table; e != nullptr && e->entity != nullptr; ++e) {
        // The letter after '&' tells most entries apart at once.
        if (e->entity[0] == '\0' || uint16_t(uint8_t(e->entity[1])) != s[1]) continue;
        if (unitsEqualBytes(s, length, e->entity)) {
            replacement = e->replacement != nullptr ? e->replacement : "";
            break;
        }
    }
    if (replacement == nullptr) {
        for (const BuiltinEntity& b : kBuiltinEntities) {
            if (unitsEqualBytes(s, length, b.text)) {
                out[0] = b.unit;
                *n = 1;
                return kXmlOk;
            }
        }
        return kXmlUnknownEntity;
    }
    // Decoding happens in place: the replacement may not be longer than
    // the reference.
    int32_t position = 0;
    uint16_t units[2];
    for (;;) {
        const int32_t before = position;
        const int32_t got = decodeUtf8Sequence(reinterpret_cast<const uint8_t*>(replacement), -1,
                                               &position, units);
        if (got == 0) {
            if (position == before) break;  // the end
            continue;                        // an invalid byte
        }
        if (*n + got > kEntityOut || *n + got > length) break;
        for (int32_t k = 0; k < got; ++k) out[(*n)++] = units[k];
    }
    return kXmlOk;
}

// ---------------------------------------------------------------------------
// Character data

// Hands a decoded run of `w` units at the front to `characters`; the run
// took rawUnits units (rawBytes bytes, `lines` line ends) of input.
int32_t deliverRun(XmlParser* p, int32_t w, int32_t rawUnits, int32_t rawBytes, int32_t lines,
                   uint8_t endsWithCR) {
    uint16_t* u = unconsumed(p);
    if (w > 0 && p->characters && !p->characters(u, w, p->user)) {
        // Refused: the decoded text waits, directly before the rest of the
        // input, and is offered again by the next step.
        const int32_t shift = rawUnits - w;
        if (shift > 0) std::memmove(u + shift, u, size_t(w) * 2);
        p->head += shift;
        p->count -= shift;
        p->pending = w;
        p->pendingUnits = rawUnits;
        p->pendingBytes = rawBytes;
        p->pendingLines = lines;
        p->scanned = 0;
        // The CR state is kept with the run: afterCR bit 1.
        p->afterCR = uint8_t((p->afterCR & 1) | (endsWithCR << 1));
        return kXmlCharactersRefused;
    }
    p->offset = addWrapping(p->offset, rawUnits);
    p->byteOffset = addWrapping(p->byteOffset, rawBytes);
    p->line = addWrapping(p->line, lines);
    p->afterCR = endsWithCR;
    p->head += rawUnits;
    p->count -= rawUnits;
    p->pending = 0;
    p->scanned = 0;
    return kXmlOk;
}

int32_t deliverPending(XmlParser* p) {
    const int32_t w = p->pending;
    if (p->characters && !p->characters(unconsumed(p), w, p->user)) return kXmlCharactersRefused;
    p->offset = addWrapping(p->offset, p->pendingUnits);
    p->byteOffset = addWrapping(p->byteOffset, p->pendingBytes);
    p->line = addWrapping(p->line, p->pendingLines);
    p->afterCR = uint8_t(p->afterCR >> 1);
    p->head += w;
    p->count -= w;
    p->pending = 0;
    return kXmlOk;
}

// Delivers the first n buffered units unchanged (script text).
int32_t deliverRaw(XmlParser* p, int32_t n) {
    const uint16_t* u = unconsumed(p);
    uint8_t cr = p->afterCR & 1;
    int32_t bytes = 0, lines = 0;
    measureUnits(u, n, &cr, &bytes, &lines);
    return deliverRun(p, n, n, bytes, lines, cr);
}

constexpr char kCdataStart[] = "<![CDATA[";
constexpr int32_t kCdataStartLength = 9;

// 1: a CDATA start at u[0..avail); 0: none; -1: too few units to tell.
int cdataStartAt(const uint16_t* u, int32_t avail) {
    for (int32_t k = 0; k < kCdataStartLength; ++k) {
        if (k >= avail) return -1;
        if (u[k] != uint16_t(kCdataStart[k])) return 0;
    }
    return 1;
}

// Position of the "]]>" that ends the CDATA section starting at `from`, or -1.
int32_t cdataEnd(const uint16_t* u, int32_t from, int32_t count) {
    for (int32_t k = from; k + 2 < count; ++k) {
        if (u[k] == ']' && u[k + 1] == ']' && u[k + 2] == '>') return k;
    }
    return -1;
}

int32_t scriptText(XmlParser* p, bool arrived, bool ended);
int32_t markup(XmlParser* p, bool arrived, bool ended);

int32_t characterData(XmlParser* p, bool arrived, bool ended) {
    if (p->inScript) return scriptText(p, arrived, ended);
    uint16_t* u = unconsumed(p);
    const int32_t count = p->count;
    uint16_t out[kEntityOut];
    int32_t used = 0, n = 0;
    // The run is measured before anything is decoded, so that an error or
    // a wait leaves the buffer as it was; `scanned` keeps what is known to
    // belong to the run across steps that wait for input.
    int32_t i = p->scanned;
    int32_t runEnd = -1;
    while (i < count) {
        const uint16_t c = u[i];
        if (c == '<') {
            const int cdata = cdataStartAt(u + i, count - i);
            if (cdata < 0 && !ended) {
                p->scanned = i;
                return waitFor(p, arrived, ended, kXmlOk);
            }
            if (cdata > 0) {
                const int32_t end = cdataEnd(u, i + kCdataStartLength, count);
                if (end < 0) {
                    p->scanned = i;
                    return waitFor(p, arrived, ended, kXmlIncompleteCdata);
                }
                i = end + 3;
                continue;
            }
            if (i == 0) {  // a '<' that starts the run is a character
                ++i;
                continue;
            }
            if (i + 1 >= count) {
                runEnd = i;
                break;
            }
            const uint16_t next = u[i + 1];
            if (isNameStart(next) || next == '/' || next == '!' || next == '?') {
                runEnd = i;
                break;
            }
            if (p->html) {
                ++i;
                continue;
            }
            // Strict: a '<' that starts no markup ("a < b").
            p->scanned = i;
            return waitFor(p, arrived, ended, kXmlReadStall);
        }
        if (c == '&') {
            const int32_t rc = decodeEntity(u + i, count - i, p->entities, &used, out, &n);
            if (rc == kEntityCut) {
                if (ended) return kXmlEndOfFile;
                p->scanned = i;
                return waitFor(p, arrived, ended, kXmlEndOfFile);
            }
            if (rc != kXmlOk) {
                if (!p->html) return rc;
                ++i;
                continue;
            }
            i += used;
            continue;
        }
        ++i;
    }
    if (runEnd < 0) {
        if (!ended) {
            p->scanned = i;
            return waitFor(p, arrived, ended, kXmlOk);
        }
        runEnd = count;
    }
    // The whole run is buffered: decode it in place (never longer).
    uint8_t cr = p->afterCR & 1;
    int32_t rawBytes = 0, lines = 0;
    measureUnits(u, runEnd, &cr, &rawBytes, &lines);
    // Units before the first reference or CDATA section stay where they are.
    i = 0;
    while (i < runEnd && u[i] != '&' && u[i] != '<') ++i;
    int32_t w = i;
    while (i < runEnd) {
        const uint16_t c = u[i];
        if (c == '<' && cdataStartAt(u + i, runEnd - i) > 0) {
            const int32_t end = cdataEnd(u, i + kCdataStartLength, runEnd);
            for (int32_t k = i + kCdataStartLength; k < end; ++k) u[w++] = u[k];
            i = end + 3;
            continue;
        }
        if (c == '&') {
            const int32_t rc = decodeEntity(u + i, runEnd - i, p->entities, &used, out, &n);
            if (rc == kXmlOk) {
                for (int32_t k = 0; k < n; ++k) u[w++] = out[k];
                i += used;
                continue;
            }
            // html mode: the '&' stays a character.
        }
        u[w++] = c;
        ++i;
    }
    return deliverRun(p, w, runEnd, rawBytes, lines, cr);
}

// html: the text of a script element up to «</script», white space, '>'.
int32_t scriptText(XmlParser* p, bool arrived, bool ended) {
    const uint16_t* u = unconsumed(p);
    const int32_t count = p->count;
    static const char kClose[] = "</script";
    for (int32_t q = 0; q + 8 <= count; ++q) {
        if (u[q] != '<') continue;
        bool match = true;
        for (int32_t k = 1; k < 8 && match; ++k) match = lowered(u[q + k]) == uint16_t(kClose[k]);
        if (!match) continue;
        int32_t k = q + 8;
        while (k < count && isWhite(u[k])) ++k;
        if (k >= count) break;  // not known yet
        if (u[k] != '>') continue;
        if (q == 0) {
            p->inScript = 0;
            return markup(p, arrived, ended);
        }
        const int32_t rc = deliverRaw(p, q);
        if (rc == kXmlOk || rc == kXmlCharactersRefused) p->inScript = 0;
        return rc;
    }
    if (ended) return deliverRaw(p, count);
    if (!arrived && p->capacity - count < 2) {
        // The buffer is full of script text: deliver all but a tail that
        // may start the closing tag.
        int32_t n = count - 16;
        if (n > 0 && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;
        if (n > 0) return deliverRaw(p, n);
    }
    return waitFor(p, arrived, ended, kXmlOk);
}

// ---------------------------------------------------------------------------
// Markup

int32_t tag(XmlParser* p, bool arrived, bool ended) {
    uint16_t* u = unconsumed(p);
    const int32_t count = p->count;
    const bool closing = u[1] == '/';
    int32_t i = closing ? 2 : 1;
    auto incomplete = [&]() { return waitFor(p, arrived, ended, kXmlIncompleteTag); };
    if (i >= count) return incomplete();
    if (!isNameStart(u[i])) {
        if (p->html) return characterData(p, arrived, ended);
        return kXmlBadTag;
    }
    int32_t nameStart = i;
    while (i < count && isNameChar(u[i])) ++i;
    if (i >= count) return incomplete();
    if (u[i] == ':') {
        ++i;
        nameStart = i;
        while (i < count && isNameChar(u[i])) ++i;
        if (i >= count) return incomplete();
        if (i == nameStart) return kXmlBadTag;
    }
    const int32_t nameLength = i - nameStart;
    if (p->html) {
        for (int32_t k = nameStart; k < i; ++k) u[k] = lowered(u[k]);
    }
    const uint16_t* name = u + nameStart;
    while (i < count && isWhite(u[i])) ++i;
    if (i >= count) return incomplete();

    if (closing) {
        if (u[i] != '>') {
            if (!p->html) return kXmlBadTag;
            while (i < count && u[i] != '>') {
                if (u[i] == 0) return kXmlBadTag;
                ++i;
            }
            if (i >= count) return incomplete();
        }
        p->depth -= 1;
        if (p->endElement && !p->endElement(name, nameLength, false, p->user)) {
            // The tag stays and is offered again: so does the depth.
            p->depth += 1;
            return kXmlEndElementRefused;
        }
        consumeToken(p, i + 1);
        return kXmlOk;
    }

    uint16_t* list = p->attributes;
    const int32_t cap = p->attributeCapacity;
    if (list == nullptr || cap < 1) return kXmlAttributesTooLong;
    int32_t a = 0;
    uint16_t out[kEntityOut];
    int32_t used = 0, n = 0;
    for (;;) {
        if (i >= count) return incomplete();
        uint16_t c = u[i];
        if (c == '>' || c == '/') break;
        if (c == 0) return kXmlBadTag;
        if (!isNameStart(c)) {
            if (!p->html) return kXmlBadAttributeName;
            while (i < count && (u[i] <= 0x20 || u[i] == 0xA0)) {
                if (u[i] == 0) return kXmlBadTag;
                ++i;
            }
            if (i >= count) return incomplete();
            if (!isNameStart(u[i])) {
                while (i < count && u[i] != '>') {
                    if (u[i] == 0) return kXmlBadTag;
                    ++i;
                }
                if (i >= count) return incomplete();
                break;
            }
        }
        // The attribute's name.
        const int32_t s = i;
        while (i < count && (isNameChar(u[i]) || u[i] == ':')) ++i;
        if (i >= count) return incomplete();
        const int32_t attrNameLength = i - s;
        if (attrNameLength + 1 > cap - a) return kXmlAttributesTooLong;
        const int32_t attrName = a;
        for (int32_t k = s; k < i; ++k) list[a++] = p->html ? lowered(u[k]) : u[k];
        list[a++] = 0;
        while (i < count && isWhite(u[i])) ++i;
        if (i >= count) return incomplete();
        if (u[i] != '=') {
            if (!p->html) return kXmlAttributeWithoutValue;
            // html: the attribute's value is its own name.
            if (attrNameLength + 1 > cap - a) return kXmlAttributesTooLong;
            for (int32_t k = 0; k < attrNameLength; ++k) list[a + k] = list[attrName + k];
            a += attrNameLength;
            list[a++] = 0;
            continue;
        }
        ++i;
        while (i < count && isWhite(u[i])) ++i;
        if (i >= count) return incomplete();
        const uint16_t quote = u[i];
        const bool quoted = quote == '"' || quote == '\'';
        if (!quoted && !p->html) return kXmlAttributeWithoutValue;
        if (quoted) ++i;
        for (;;) {
            if (i >= count) return incomplete();
            c = u[i];
            if (quoted) {
                if (c == quote) break;
            } else if (isWhite(c) || c == '"' || c == '\'' || c == '=' || c == '>' || c == '<' ||
                       c == '`') {
                break;
            }
            if (c == 0) return kXmlBadTag;
            // Room for the character, the value's 0 unit and the list's.
            if (cap - a < 3) return kXmlAttributesTooLong;
            if (c == '&') {
                const int32_t rc = decodeEntity(u + i, count - i, p->entities, &used, out, &n);
                if (rc == kEntityCut) return incomplete();
                if (rc == kXmlOk) {
                    if (n + 2 > cap - a) return kXmlAttributesTooLong;
                    for (int32_t k = 0; k < n; ++k) list[a++] = out[k];
                    i += used;
                    continue;
                }
                if (!p->html) return rc;
            }
            list[a++] = c;
            ++i;
        }
        if (cap - a < 1) return kXmlAttributesTooLong;
        list[a++] = 0;
        if (quoted) ++i;
        while (i < count && isWhite(u[i])) ++i;
    }
    if (cap - a < 1) return kXmlAttributesTooLong;
    list[a++] = 0;

    if (u[i] == '/') {
        ++i;
        while (i < count && isWhite(u[i])) ++i;
        if (i >= count) return incomplete();
        if (u[i] != '>') return kXmlBadTag;
        if (p->startElement && !p->startElement(name, nameLength, list, true, p->user)) {
            return kXmlStartElementRefused;
        }
        if (p->endElement && !p->endElement(name, nameLength, true, p->user)) {
            return kXmlEndElementRefused;
        }
        consumeToken(p, i + 1);
        return kXmlOk;
    }
    if (p->startElement && !p->startElement(name, nameLength, list, false, p->user)) {
        return kXmlStartElementRefused;
    }
    p->depth += 1;
    if (p->html && unitsEqualBytes(name, nameLength, "script")) p->inScript = 1;
    consumeToken(p, i + 1);
    return kXmlOk;
}

int32_t markup(XmlParser* p, bool arrived, bool ended) {
    const uint16_t* u = unconsumed(p);
    const int32_t count = p->count;
    if (count < 2) return waitFor(p, arrived, ended, kXmlIncompleteTag);
    if (u[1] == '?') {
        for (int32_t i = 2; i + 1 < count; ++i) {
            if (u[i] == '?' && u[i + 1] == '>') {
                consumeToken(p, i + 2);
                return kXmlOk;
            }
        }
        return waitFor(p, arrived, ended, kXmlReadStall);
    }
    if (u[1] == '!') {
        // "<!-" cannot tell a comment from a declaration yet.
        if (count < 3 || (count < 4 && u[2] == '-')) {
            return waitFor(p, arrived, ended, kXmlReadStall);
        }
        if (u[2] == '-' && u[3] == '-') {
            for (int32_t i = 4; i + 1 < count; ++i) {
                if (u[i] != '-' || u[i + 1] != '-') continue;
                if (i + 2 >= count) break;
                if (u[i + 2] == '>') {
                    consumeToken(p, i + 3);
                    return kXmlOk;
                }
                if (!p->html) return kXmlBadComment;
            }
            return waitFor(p, arrived, ended, kXmlReadStall);
        }
        if (isNameChar(u[2])) {
            bool quoted = false;
            for (int32_t i = 1; i < count; ++i) {
                if (u[i] == '"') {
                    quoted = !quoted;
                } else if (u[i] == '>' && !quoted) {
                    consumeToken(p, i + 1);
                    return kXmlOk;
                }
            }
            return waitFor(p, arrived, ended, kXmlReadStall);
        }
        return characterData(p, arrived, ended);  // CDATA among others
    }
    return tag(p, arrived, ended);
}

}  // namespace

// ---------------------------------------------------------------------------
// Steps

void resetXmlCounters(XmlParser* p, int32_t offset, int32_t byteOffset, int32_t depth,
                      int32_t line) {
    p->count = 0;
    p->pending = 0;
    p->offset = offset;
    p->byteOffset = byteOffset;
    p->depth = depth;
    p->line = line;
    p->state = 0;
    p->inScript = 0;
    p->head = 0;
    p->scanned = 0;
    p->pendingUnits = 0;
    p->pendingBytes = 0;
    p->pendingLines = 0;
    p->trimWaiting = 0;
    p->afterCR = 0;
    p->needMore = 0;
}

int32_t parseXmlStep(XmlParser* p) {
    if (p->read == nullptr) return kXmlNoReadCallback;
    if (p->buffer == nullptr) return kXmlNoBuffer;
    switch (p->state) {
        case 0:
            if (p->startDocument && !p->startDocument(p->user)) return kXmlStartDocumentRefused;
            p->state = 1;
            // Trimming also drops the white space that starts the input.
            if (p->trim) p->trimWaiting = 1;
            return kXmlOk;
        case 1: break;
        case 2: return endDocument(p);
        case 3: return kXmlEndOfDocument;
        default: return kXmlReadStall;
    }
    if (p->count < 0 || p->head < 0 || p->capacity < 0 || p->head + p->count > p->capacity) {
        return kXmlNoBuffer;  // a record damaged by its owner
    }
    // Input is read while little is buffered, or when the last step waited
    // for more: the buffer then holds about one read of input, whatever its
    // size. A step that does not read counts as one that received input.
    bool arrived = false, ended = false;
    if (p->count < kReadChunk || p->needMore) {
        p->needMore = 0;
        // The unconsumed input moves to the front when the room behind it
        // runs short, or once the consumed part passes a few reads (so that
        // a large buffer is worked in its first few hundred kilobytes, which
        // stay in the cache, instead of being swept end to end); each unit
        // moves a bounded number of times on average.
        if (p->head > 0 && (p->count == 0 || p->head >= p->capacity / 2 ||
                            p->head >= kCompactAfter ||
                            p->capacity - p->head - p->count < kReadChunk)) {
            std::memmove(p->buffer, p->buffer + p->head, size_t(p->count) * 2);
            p->head = 0;
        }
        int32_t room = p->capacity - p->head - p->count;
        if (room > kReadChunk) room = kReadChunk;
        int32_t delivered = 0;
        const int32_t rc =
            p->read(p->buffer + p->head + p->count, room, &delivered, nullptr, p->readData);
        if (rc == kXmlOk) {
            if (delivered > room) delivered = room;
            if (delivered > 0) {
                p->count += delivered;
                arrived = true;
            }
        } else if (rc == kXmlEndOfFile) {
            ended = true;
        } else {
            return rc;
        }
    } else {
        arrived = true;
    }
    // A byte-order mark at the very start of the input is no text.
    if (p->offset == 0 && p->count > 0 && unconsumed(p)[0] == 0xFEFF) consume(p, 1);
    if (p->trimWaiting && p->count > 0) trimWhite(p);
    if (p->count == 0) {
        if (ended) return endDocument(p);
        return arrived ? kXmlOk : kXmlReadStall;
    }
    if (p->pending > 0) return deliverPending(p);
    if (p->inScript || unconsumed(p)[0] != '<') return characterData(p, arrived, ended);
    return markup(p, arrived, ended);
}

int32_t parseXmlToEnd(XmlParser* p) {
    while (p->state < 3) {
        const int32_t rc = parseXmlStep(p);
        if (rc != kXmlOk) return rc;
    }
    return kXmlOk;
}

const char* getXMLErrorText(const XmlParser* p, int32_t code) {
    if (p != nullptr && p->errorText != nullptr) return p->errorText;
    static const char* const kTexts[] = {
        "",
        "Parsing interrupted",
        "SAX start document interrupted",
        "SAX end document interrupted",
        "SAX start element interrupted",
        "SAX end element interrupted",
        "SAX characters interrupted",
        "No read callback",
        "No buffer",
        "Not enough memory for text",
        "Not enough memory for attribute",
        "Read error",
        "Timeout",
        "Incomplete XML tag",
        "Incomplete CDATA",
        "Bad XML tag",
        "Bad XML attribute name",
        "XML attribute without value",
        "Incomplete XML attribute",
        "Malformed XML comment",
        "Incomplete XML entity",
        "Unknown XML entity",
        "Invalid literal XML entity",
        "Bad XML entity",
        "End of file",
        "No data",
        "Read stall",
        "End of XML document",
        "HTTP error",
        "Not found",
        "Memory allocation error",
        "",
        "Unsupported XML feature",
    };
    if (code < 0 || code >= int32_t(sizeof kTexts / sizeof kTexts[0])) return "";
    return kTexts[code];
}

// ---------------------------------------------------------------------------
// UTF-8 and the memory readers

int32_t decodeUtf8Sequence(const uint8_t* bytes, int32_t length, int32_t* position,
                           uint16_t* destination) {
    const bool terminated = length < 0;
    const int32_t pos = *position;
    if ((!terminated && pos >= length) || (terminated && bytes[pos] == 0)) {
        destination[0] = 0;
        return 0;
    }
    const uint8_t lead = bytes[pos];
    if (lead < 0x80) {
        destination[0] = lead;
        *position = pos + 1;
        return 1;
    }
    int32_t need = -1;
    uint32_t cp = 0;
    if (lead >= 0xC0 && lead <= 0xDF) {
        need = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
        need = 3;
        cp = lead & 0x07;
    }
    bool valid = need > 0;
    for (int32_t k = 1; valid && k <= need; ++k) {
        if (!terminated && pos + k >= length) return 0;  // cut: more bytes may come
        const uint8_t b = bytes[pos + k];
        if ((b & 0xC0) != 0x80) {
            valid = false;
            break;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (valid && cp > 0x10FFFF) valid = false;
    if (!valid) {
        destination[0] = 0;
        *position = pos + 1;
        return 0;
    }
    *position = pos + need + 1;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        destination[0] = uint16_t(0xD800 + (cp >> 10));
        destination[1] = uint16_t(0xDC00 + (cp & 0x3FF));
        return 2;
    }
    destination[0] = uint16_t(cp);
    return 1;
}

int32_t utf8LengthOfUnits(const uint16_t* units, int32_t n) {
    int32_t bytes = 0;
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t c = units[i];
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
                   units[i + 1] <= 0xDFFF) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

int32_t readUtf8Input(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                      void* readData) {
    XmlMemoryInput* in = static_cast<XmlMemoryInput*>(readData);
    const uint8_t* bytes = static_cast<const uint8_t*>(in->data);
    if (limit != nullptr && *limit < maximum) maximum = *limit;
    const int32_t length = in->length;
    auto atEnd = [&]() {
        return length < 0 ? bytes[in->position] == 0 : in->position >= length;
    };
    int32_t d = 0;
    while (d + 1 < maximum && !atEnd()) {
        const int32_t before = in->position;
        const int32_t got = decodeUtf8Sequence(bytes, length, &in->position, destination + d);
        if (got > 0) {
            d += got;
            continue;
        }
        // An invalid byte, or a sequence cut by the end of the data: the
        // byte is passed over.
        if (in->position == before) in->position = before + 1;
    }
    *delivered = d;
    if (limit != nullptr) *limit -= d;
    // 24 only when the input is exhausted, not when the room was too small.
    return d == 0 && atEnd() ? kXmlEndOfFile : kXmlOk;
}

int32_t readUtf16Input(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t* limit,
                       void* readData) {
    XmlMemoryInput* in = static_cast<XmlMemoryInput*>(readData);
    *delivered = 0;
    if (in->position >= in->length) return kXmlEndOfFile;
    int32_t n = in->length - in->position;
    if (maximum < n) n = maximum;
    if (limit != nullptr && *limit < n) n = *limit;
    if (n < 0) n = 0;
    if (n > 0) {
        std::memcpy(destination, static_cast<const uint16_t*>(in->data) + in->position,
                    size_t(n) * 2);
    }
    in->position += n;
    if (limit != nullptr) *limit -= n;
    *delivered = n;
    return kXmlOk;
}

// ---------------------------------------------------------------------------
// Attribute lists

int32_t wideLength(const uint16_t* units) {
    if (units == nullptr) return 0;
    int32_t n = 0;
    while (units[n] != 0) ++n;
    return n;
}

bool matchAttributeName(const uint16_t* name, const char* ascii, bool skipPrefix) {
    if (name == nullptr || ascii == nullptr) return false;
    if (skipPrefix) {
        for (const uint16_t* q = name; *q != 0; ++q) {
            if (*q == ':') {
                name = q + 1;
                break;
            }
        }
    }
    int32_t i = 0;
    for (; name[i] != 0 && ascii[i] != '\0'; ++i) {
        if (name[i] != uint16_t(uint8_t(ascii[i]))) return false;
    }
    return name[i] == 0 && ascii[i] == '\0';
}

const uint16_t* findAttributeValue(const uint16_t* list, const char* ascii, bool skipPrefix) {
    if (list == nullptr) return nullptr;
    while (*list != 0) {
        const uint16_t* name = list;
        const uint16_t* value = name + wideLength(name) + 1;
        if (matchAttributeName(name, ascii, skipPrefix)) return value;
        list = value + wideLength(value) + 1;
    }
    return nullptr;
}

const uint16_t* findAttributeValueCounted(const uint16_t* list, const uint16_t* name,
                                          int32_t nameLength) {
    if (list == nullptr) return nullptr;
    while (*list != 0) {
        const uint16_t* attr = list;
        const int32_t length = wideLength(attr);
        const uint16_t* value = attr + length + 1;
        int32_t local = 0;
        for (int32_t k = 0; k < length; ++k) {
            if (attr[k] == ':') {
                local = k + 1;
                break;
            }
        }
        if (length - local == nameLength &&
            (nameLength == 0 || std::memcmp(attr + local, name, size_t(nameLength) * 2) == 0)) {
            return value;
        }
        list = value + wideLength(value) + 1;
    }
    return nullptr;
}

}  // namespace zem
