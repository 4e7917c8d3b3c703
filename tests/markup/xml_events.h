#pragma once
// Runs the XML tokenizer over a text and writes its events as one string:
// "<name a=1 b=2>" a start tag, "<name/>" an empty-element tag (start and
// end together), "</name>" an end tag, "[text]" character data, "{" and "}"
// the document's start and end. Non-ASCII units are written as \uXXXX.

#include <string>
#include <vector>

#include "markup/xml/xml_parser.h"

namespace xml_test {

struct Run {
    std::string events;
    int32_t result = 0;  // the first non-zero step answer, 0 after the end
    zem::XmlParser parser{};
    int steps = 0;
};

inline void appendUnits(std::string& s, const uint16_t* u, int32_t n) {
    static const char* hex = "0123456789ABCDEF";
    for (int32_t i = 0; i < n; ++i) {
        if (u[i] >= 0x20 && u[i] < 0x7F) {
            s += char(u[i]);
        } else if (u[i] == '\n') {
            s += "\\n";
        } else {
            s += "\\u";
            for (int k = 3; k >= 0; --k) s += hex[(u[i] >> (4 * k)) & 15];
        }
    }
}

struct Recorder {
    std::string events;
    int refuseCharacters = 0;  // refuse that many characters events first
    int refuseEnd = 0;
    std::vector<int32_t> depths;  // depth seen at each start tag
    zem::XmlParser* parser = nullptr;
};

inline bool onStart(const uint16_t* name, int32_t n, const uint16_t* attrs, bool empty, void* user) {
    Recorder* r = static_cast<Recorder*>(user);
    r->depths.push_back(r->parser->depth);
    std::string& s = r->events;
    s += '<';
    appendUnits(s, name, n);
    const uint16_t* a = attrs;
    while (*a != 0) {
        s += ' ';
        const int32_t nl = zem::wideLength(a);
        appendUnits(s, a, nl);
        a += nl + 1;
        s += '=';
        const int32_t vl = zem::wideLength(a);
        appendUnits(s, a, vl);
        a += vl + 1;
    }
    s += empty ? "/>" : ">";
    return true;
}

inline bool onEnd(const uint16_t* name, int32_t n, bool empty, void* user) {
    Recorder* r = static_cast<Recorder*>(user);
    if (r->refuseEnd > 0) {
        --r->refuseEnd;
        return false;
    }
    if (empty) return true;
    r->events += "</";
    appendUnits(r->events, name, n);
    r->events += '>';
    return true;
}

inline bool onText(const uint16_t* text, int32_t n, void* user) {
    Recorder* r = static_cast<Recorder*>(user);
    if (r->refuseCharacters > 0) {
        --r->refuseCharacters;
        return false;
    }
    r->events += '[';
    appendUnits(r->events, text, n);
    r->events += ']';
    return true;
}

inline bool onDocStart(void* user) {
    static_cast<Recorder*>(user)->events += '{';
    return true;
}
inline bool onDocEnd(void* user) {
    static_cast<Recorder*>(user)->events += '}';
    return true;
}

// A reader over UTF-16 units that delivers at most `piece` units a call.
struct PieceInput {
    std::vector<uint16_t> units;
    size_t position = 0;
    int32_t piece = 1;
};
inline int32_t readPieces(uint16_t* destination, int32_t maximum, int32_t* delivered, int32_t*,
                          void* data) {
    PieceInput* in = static_cast<PieceInput*>(data);
    *delivered = 0;
    if (in->position >= in->units.size()) return zem::kXmlEndOfFile;
    int32_t n = in->piece < maximum ? in->piece : maximum;
    if (size_t(n) > in->units.size() - in->position) n = int32_t(in->units.size() - in->position);
    for (int32_t i = 0; i < n; ++i) destination[i] = in->units[in->position + size_t(i)];
    in->position += size_t(n);
    *delivered = n;
    return 0;
}

inline std::vector<uint16_t> utf16(const std::string& utf8) {
    std::vector<uint16_t> out;
    int32_t pos = 0;
    const int32_t length = int32_t(utf8.size());
    uint16_t u[2];
    while (pos < length) {
        const int32_t before = pos;
        const int32_t n = zem::decodeUtf8Sequence(reinterpret_cast<const uint8_t*>(utf8.data()),
                                                  length, &pos, u);
        for (int32_t k = 0; k < n; ++k) out.push_back(u[k]);
        if (n == 0 && pos == before) ++pos;
        if (n == 0 && pos != before) out.push_back(0);  // an invalid byte: 0 unit
    }
    return out;
}

struct Options {
    bool trim = false;
    bool html = false;
    int32_t capacity = 4096;
    int32_t attributeCapacity = 1024;
    int32_t piece = 1 << 30;  // units per read
    const zem::XmlEntity* entities = nullptr;
    int refuseCharacters = 0;
    int refuseEnd = 0;
};

// Steps until the document has ended or a step answers other than 0 or a
// refusal (refused events are offered again); at most 100000 steps.
inline Run parse(const std::string& text, const Options& o = {}) {
    Run run;
    static thread_local std::vector<uint16_t> buffer, attributes;
    buffer.assign(size_t(o.capacity), 0xEEEE);
    attributes.assign(size_t(o.attributeCapacity), 0xEEEE);
    PieceInput input;
    input.units = utf16(text);
    input.piece = o.piece;
    Recorder rec;
    rec.refuseCharacters = o.refuseCharacters;
    rec.refuseEnd = o.refuseEnd;
    zem::XmlParser& p = run.parser;
    p.read = readPieces;
    p.readData = &input;
    p.buffer = buffer.data();
    p.capacity = o.capacity;
    p.attributes = attributes.data();
    p.attributeCapacity = o.attributeCapacity;
    p.trim = o.trim;
    p.html = o.html;
    p.entities = o.entities;
    p.startDocument = onDocStart;
    p.endDocument = onDocEnd;
    p.startElement = onStart;
    p.endElement = onEnd;
    p.characters = onText;
    p.user = &rec;
    rec.parser = &p;
    zem::resetXmlCounters(&p, 0, 0, 0, 1);
    while (p.state < 3 && run.steps < 100000) {
        ++run.steps;
        const int32_t rc = zem::parseXmlStep(&p);
        if (rc == zem::kXmlCharactersRefused || rc == zem::kXmlEndElementRefused) continue;
        if (rc != 0) {
            run.result = rc;
            break;
        }
    }
    run.events = rec.events;
    p.user = nullptr;
    p.readData = nullptr;
    return run;
}

}  // namespace xml_test
