// Generated documents: the tokenizer's events (adjacent character data
// merged) equal those of Python's xml.sax, whole and read in pieces. White
// space outside the root element is no character data of the document for
// the reference, which does not report it; it is left out here too.

#include <gtest/gtest.h>

#include <string>

#include "tests/markup/xml_events.h"
#include "tests/markup/xml_sax_cases.h"

namespace {

// Gathers one parse as lines of text: "S " with name and attributes, "E " with name, "T " with
// character data. The callbacks reach it through the parser's user pointer. Character data waits
// in text until a tag or the end of the parse flushes it, so a run delivered in several pieces
// still gives one T line.
struct Merged {
    std::string events;
    std::string text;
    int depth = 0;
    void flush() {
        // Depth is judged before the tag at hand changes it: mStart and mEnd both flush first.
        // Text before the root therefore counts as depth 0, and text just before the root's end
        // tag as depth 1.
        if (depth == 0 && text.find_first_not_of(" \\n") == std::string::npos) text.clear();
        if (text.empty()) return;
        events += "T " + text + "\n";
        text.clear();
    }
};

bool mStart(const uint16_t* name, int32_t n, const uint16_t* attrs, bool, void* user) {
    Merged* m = static_cast<Merged*>(user);
    m->flush();
    std::string s = "S ";
    xml_test::appendUnits(s, name, n);
    const uint16_t* a = attrs;
    // The list runs name, 0, value, 0 and ends with a 0 where a name would start: id, 0, i1, 0, 0
    // adds " id=i1". An empty value just moves the pointer on by one.
    while (*a != 0) {
        s += ' ';
        const int32_t nl = zem::wideLength(a);
        xml_test::appendUnits(s, a, nl);
        a += nl + 1;
        s += '=';
        const int32_t vl = zem::wideLength(a);
        xml_test::appendUnits(s, a, vl);
        a += vl + 1;
    }
    m->events += s + "\n";
    ++m->depth;
    return true;
}

bool mEnd(const uint16_t* name, int32_t n, bool, void* user) {
    Merged* m = static_cast<Merged*>(user);
    m->flush();
    std::string s = "E ";
    xml_test::appendUnits(s, name, n);
    m->events += s + "\n";
    --m->depth;
    return true;
}

bool mText(const uint16_t* text, int32_t n, void* user) {
    xml_test::appendUnits(static_cast<Merged*>(user)->text, text, n);
    return true;
}

TEST(XmlReference, EventsMatchThePythonSaxParser) {
    for (const auto& c : xml_test::kSaxCases) {
        for (int32_t piece : {1 << 30, 1, 7, 64}) {
            xml_test::PieceInput input;
            input.units = xml_test::utf16(c.document);
            input.piece = piece;
            std::vector<uint16_t> buffer(512), attributes(256);
            Merged m;
            zem::XmlParser p{};
            p.read = xml_test::readPieces;
            p.readData = &input;
            p.buffer = buffer.data();
            p.capacity = 512;
            p.attributes = attributes.data();
            p.attributeCapacity = 256;
            p.startElement = mStart;
            p.endElement = mEnd;
            p.characters = mText;
            p.user = &m;
            zem::resetXmlCounters(&p, 0, 0, 0, 1);
            ASSERT_EQ(zem::parseXmlToEnd(&p), 0) << c.document;
            // No tag follows the last character data, so what is still waiting after the root has
            // to be flushed here.
            m.flush();
            EXPECT_EQ(m.events, std::string(c.events) + "\n") << c.document << " piece " << piece;
        }
    }
}

}  // namespace
