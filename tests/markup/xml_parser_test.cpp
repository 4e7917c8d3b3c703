// The XML tokenizer: events, entities, errors, counters and input that
// arrives in pieces.

#include <gtest/gtest.h>

#include <string>

#include "markup/xml/xml_parser.h"
#include "tests/markup/xml_events.h"

namespace {

using xml_test::Options;
using xml_test::parse;
using namespace zem;

// Runs short texts through the XML tokenizer and compares the answer code, a transcript of the
// events and the final counters with expected values. The parse helper takes a text and an Options
// value and hands back the result, the transcript and the parser, so a test can go on to check
// depth, line and offsets or step the parser again. In the transcript { and } mark the start and
// end of the document, and character data stands in brackets. The UTF-8 decoder, the memory
// readers and the attribute list functions are called directly, without a parse.
struct Case {
    const char* text;
    bool html;
    bool trim;
    // The parser's answer: 0 when the whole text was read, otherwise the error code at which it
    // stopped.
    int32_t result;
    // A run that fails has no closing brace, and text collected but not yet reported is missing
    // too: "<r>a &amp" answers 24 with only "{<r>".
    const char* events;
};

// Whole texts in one buffer, and the same texts arriving one unit a read:
// the events and the answer must not depend on how the input is cut.
TEST(XmlParser, EventsAndErrors) {
    // Code points above FFFF arrive as a surrogate pair. For 1F600, subtracting 10000 leaves F600;
    // its upper ten bits are 3D and its lower ten 200, which gives D83D and DE00. Rows that differ
    // only in the html flag show the same input refused in one mode and kept as text, or passed
    // over, in the other.
    const Case cases[] = {
        {"<a x='1' y=\"2\"/>", false, false, 0, "{<a x=1 y=2/>}"},
        {"<r>&#x41;&#65;&lt;</r>", false, false, 0, "{<r>[AA<]</r>}"},
        {"<r>&#x1F600;</r>", false, false, 0, "{<r>[\\uD83D\\uDE00]</r>}"},
        {"<r>&#xD800;</r>", false, false, 0, "{<r></r>}"},
        {"<r>a&#xD800;b</r>", false, false, 0, "{<r>[ab]</r>}"},
        {"<r>&#x4G;</r>", false, false, 22, "{<r>"},
        {"<r>&foo;</r>", false, false, 21, "{<r>"},
        {"<r>&a b;</r>", false, false, 23, "{<r>"},
        {"<r>a &amp", false, false, 24, "{<r>"},
        {"<r>&#0;</r>", false, false, 22, "{<r>"},
        {"<r>&#;</r>", false, false, 22, "{<r>"},
        {"<r>&#x;</r>", false, false, 22, "{<r>"},
        {"<r>&#x110000;</r>", false, false, 22, "{<r>"},
        {"<r>&#1114112;</r>", false, false, 22, "{<r>"},
        {"<r>&#99999999999999999999999;</r>", false, false, 22, "{<r>"},
        {"<r>&#x10FFFF;</r>", false, false, 0, "{<r></r>}"},  // low bits FFFF: nothing
        {"<r>&#x10FFFD;</r>", false, false, 0, "{<r>[\\uDBFF\\uDFFD]</r>}"},
        {"<r>&quot;&apos;&gt;</r>", false, false, 0, "{<r>[\"'>]</r>}"},
        // html mode: a bad reference stays text
        {"<r>&#0;&foo;&a b;</r>", true, false, 0, "{<r>[&#0;&foo;&a b;]</r>}"},
        // a numeric reference that would end a value early in the list
        {"<a x=\"&#0;\" y=\"2\"/>", false, false, 22, "{"},
        {"<a x=\"&#x;\" y=\"2\"/>", false, false, 22, "{"},
        {"<a x=\"&#0;\" y=\"2\"/>", true, false, 0, "{<a x=&#0; y=2/>}"},
        {"<a x=\"&lt;&#x1F600;\"/>", false, false, 0, "{<a x=<\\uD83D\\uDE00/>}"},
        {"<a b>", false, false, 17, "{"},
        {"<a b>", true, false, 0, "{<a b=b>}"},
        {"<A HREF=x>", true, false, 0, "{<a href=x>}"},
        {"<a b = \"1\">", false, false, 0, "{<a b=1>}"},
        // html: bad characters before an attribute name are passed over
        {"<a \"x\" b=1>", true, false, 0, "{<a>}"},
        {"<a \"x\" b=1>", false, false, 16, "{"},
        {"<a \xC2\xA0" "b=1 c=`>", true, false, 0, "{<a b=1 c=>}"},
        {"<a b='1'c='2'>", true, false, 0, "{<a b=1 c=2>}"},
        {"<br/><BR>", true, false, 0, "{<br/><br>}"},
        {"<a b=1>", false, false, 17, "{"},
        {"<p:item></p:item>", false, false, 0, "{<item></item>}"},
        {"<a:b:c>", false, false, 16, "{"},
        {"<a xml:lang='en'/>", false, false, 0, "{<a xml:lang=en/>}"},
        {"<a:>", false, false, 15, "{"},
        {"<1>", false, false, 15, "{"},
        {"<1>", true, false, 0, "{[<1>]}"},
        {"</a b>", false, false, 15, "{"},
        {"</a b>", true, false, 0, "{</a>}"},
        {"<a/ >", false, false, 0, "{<a/>}"},
        {"<a / >", false, false, 0, "{<a/>}"},
        {"<a/x>", false, false, 15, "{"},
        {"<!-- a -- b -->", false, false, 19, "{"},
        {"<!-- a -- b --><r/>", true, false, 0, "{<r/>}"},
        {"<!-- c --><?pi x?><!DOCTYPE r \"a>b\"><r/>", false, false, 0, "{<r/>}"},
        {"x<![CDATA[<&>]]>y<a/>", false, false, 0, "{[x<&>y]<a/>}"},
        {"<![CDATA[a]]><a/>", false, false, 0, "{[a]<a/>}"},
        {"<r><![CDATA[a", false, false, 14, "{<r>"},
        {"<a>\n  <b/>\n</a>", false, true, 0, "{<a><b/></a>}"},
        {"<a>\n  <b/>\n</a>", false, false, 0, "{<a>[\\n  ]<b/>[\\n]</a>}"},
        {"<a>1 < 2</a>", false, false, 26, "{<a>"},
        {"<a>1 < 2</a>", true, false, 0, "{<a>[1 < 2]</a>}"},
        {"<script>if (a<b) x();</script>", true, false, 0, "{<script>[if (a<b) x();]</script>}"},
        {"<a x=\"1", false, false, 13, "{"},
        {"<a", false, false, 13, "{"},
        {"<", false, false, 13, "{"},
        {"<!-- a", false, false, 26, "{"},
        {"<?pi a", false, false, 26, "{"},
        {"</a></b><c/>", false, false, 0, "{</a></b><c/>}"},
        {"", false, false, 0, "{}"},
        {"text", false, false, 0, "{[text]}"},
    };
    for (const Case& c : cases) {
        // The conversion from a C string stops at the first 0 unit, so a row of this table cannot
        // hold one; NulInsideATag covers that input.
        const std::string text = c.text;
        // The first size delivers the text in one read, 1 cuts it between all units, and 3 lets a
        // read end in the middle of a tag or reference that it has partly delivered.
        for (int32_t piece : {1 << 30, 1, 3}) {
            Options o;
            o.html = c.html;
            o.trim = c.trim;
            o.piece = piece;
            const auto run = parse(text, o);
            EXPECT_EQ(run.result, c.result) << c.text << " piece " << piece;
            EXPECT_EQ(run.events, c.events) << c.text << " piece " << piece;
        }
    }
}

// A 0 unit is refused after the tag name, inside a quoted value and before an attribute name, in
// html mode as well, although that mode passes over other bad characters. Values and names in the
// attribute list end at a 0, so one taken from the input would shift the entries behind it.
TEST(XmlParser, NulInsideATag) {
    for (bool html : {false, true}) {
        Options o;
        o.html = html;
        // The lengths are given because the literals contain a 0, at which a plain conversion
        // would end. They must be kept in step with the text: "<a\0/>" is 5 units. In "\0x" the
        // escape ends before the x, which is no octal digit.
        for (const std::string& text : {std::string("<a\0/>", 5), std::string("<a x='1\0'/>", 11),
                                        std::string("<a \0x=1>", 8)}) {
            const auto run = parse(text, o);
            EXPECT_EQ(run.result, kXmlBadTag) << html;
        }
    }
}

// The lookup works without a parser. Codes outside the range and unused numbers within it, such as
// 31, give an empty string and not a null pointer, so the answer can be printed unchecked.
TEST(XmlParser, ErrorTexts) {
    EXPECT_STREQ(getXMLErrorText(nullptr, 13), "Incomplete XML tag");
    EXPECT_STREQ(getXMLErrorText(nullptr, 27), "End of XML document");
    EXPECT_STREQ(getXMLErrorText(nullptr, 32), "Unsupported XML feature");
    EXPECT_STREQ(getXMLErrorText(nullptr, 0), "");
    EXPECT_STREQ(getXMLErrorText(nullptr, 31), "");
    EXPECT_STREQ(getXMLErrorText(nullptr, 33), "");
    EXPECT_STREQ(getXMLErrorText(nullptr, -1), "");
    XmlParser p{};
    // A text set in the parser takes precedence over the one belonging to the code: 13 now answers
    // "mine" instead of "Incomplete XML tag".
    p.errorText = "mine";
    EXPECT_STREQ(getXMLErrorText(&p, 13), "mine");
}

// An empty element raises and lowers the depth by itself, so a balanced text ends at 0 with or
// without such elements. The tokenizer does not match end tags with start tags.
TEST(XmlParser, DepthAndEmptyElements) {
    Options o;
    auto run = parse("<a x='1' y=\"2\"/>", o);
    EXPECT_EQ(run.parser.depth, 0);
    run = parse("<a><b><c/></b></a>", o);
    EXPECT_EQ(run.events, "{<a><b><c/></b></a>}");
    EXPECT_EQ(run.parser.depth, 0);
    // an end tag without a start tag lowers the depth below 0
    run = parse("</a></b>", o);
    EXPECT_EQ(run.parser.depth, -2);
}

TEST(XmlParser, LinesAndOffsets) {
    Options o;
    // CR LF counts once, a lone LF once
    auto run = parse("<a>\r\n<b>\n</b></a>", o);
    // Lines count from 1: the CR LF and the lone LF bring the counter to 3.
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.parser.line, 3);
    o.trim = true;
    run = parse("<a>\r\n<b>\n</b></a>", o);
    EXPECT_EQ(run.parser.line, 3);
    // a CR LF cut between two reads still counts once
    o.piece = 4;
    // Four units are "<a>" and the CR, so the LF is the first unit of the second read. The parser
    // has to remember the CR across reads, or the line would come out as 4.
    run = parse("<a>\r\n<b>\n</b></a>", o);
    EXPECT_EQ(run.parser.line, 3);
    // Starts from the defaults again, because trim and the piece size are still set from the runs
    // above.
    o = Options{};
    run = parse("\xC3\xA9<a/>\xF0\x9F\x98\x80", o);
    // The offset counts UTF-16 units and the byte offset UTF-8 bytes. The accented letter is 1
    // unit and 2 bytes, the tag 4 of each, and the last character 2 units and 4 bytes, so 7
    // against 10.
    EXPECT_EQ(run.parser.offset, 1 + 4 + 2);
    EXPECT_EQ(run.parser.byteOffset, 2 + 4 + 4);
}

// Line ends and UTF-8 bytes counted over tags, comments and the white
// space trimmed after them, whole or read a unit at a time.
TEST(XmlParser, LinesAndOffsetsThroughMarkup) {
    struct PositionCase {
        const char* text;
        bool trim;
        int32_t line, offset, byteOffset;
    };
    const PositionCase cases[] = {
        {"<a\r\nb='1'/>", false, 2, 11, 11},
        {"<a\r\r\n/>", false, 3, 7, 7},
        {"<a\n\n\r/>", false, 4, 7, 7},
        {"<!--\n\r\n\r--><a/>", false, 4, 15, 15},
        {"<?p \r?>\r\n<a/>", true, 3, 13, 13},
        {"<a x='\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'/>", false, 1, 13, 18},
        {"<abcdefgh\r\n\r\nx='0123456\xC3\xA9" "789\n'/>", false, 4, 31, 32},
        {"<abcdefghijklmnop\rq='\r\n'  />", false, 3, 28, 28},
        {"<!-- \xC3\xA9\r\n\xE2\x82\xAC --><a/>", false, 2, 17, 20},
        {"<a>\r\n<b/></a>", true, 2, 13, 13},
        {"<a>\r\r\n\n<b/></a>", true, 4, 15, 15},
        {"<a>\n\r<b/>\r</a>", true, 4, 14, 14},
    };
    for (const PositionCase& c : cases) {
        for (int32_t piece : {1 << 30, 1, 3}) {
            Options o;
            o.trim = c.trim;
            o.piece = piece;
            // Trimmed white space produces no event but still has to move all three counters, so
            // rows with trim set expect positions that cover the complete text.
            auto run = parse(c.text, o);
            EXPECT_EQ(run.result, 0) << c.text << " piece " << piece;
            EXPECT_EQ(run.parser.line, c.line) << c.text << " piece " << piece;
            EXPECT_EQ(run.parser.offset, c.offset) << c.text << " piece " << piece;
            EXPECT_EQ(run.parser.byteOffset, c.byteOffset) << c.text << " piece " << piece;
        }
    }
}

// A byte-order mark at the very start of the input is skipped (it still
// counts in the offsets); anywhere else it is text.
TEST(XmlParser, ByteOrderMarkAtTheStart) {
    struct BomCase {
        const char* text;
        bool trim;
        int32_t piece;
        const char* events;
    };
    // Only the first mark is dropped: a second one directly behind it comes out as FEFF, and so
    // does one that follows two spaces. With a piece of 1 the mark arrives in a read of its own,
    // before the parser has seen anything else.
    const BomCase cases[] = {
        {"\xEF\xBB\xBF<a>x</a>", false, 1 << 30, "{<a>[x]</a>}"},
        {"\xEF\xBB\xBF<a>x</a>", false, 1, "{<a>[x]</a>}"},
        {"\xEF\xBB\xBF<a>x</a>", true, 1 << 30, "{<a>[x]</a>}"},
        {"\xEF\xBB\xBF  <a/>", false, 1 << 30, "{[  ]<a/>}"},
        {"\xEF\xBB\xBF  <a/>", true, 1 << 30, "{<a/>}"},
        {"\xEF\xBB\xBF" "text", false, 1 << 30, "{[text]}"},
        {"\xEF\xBB\xBF", false, 1 << 30, "{}"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF<a/>", false, 1 << 30, "{[\\uFEFF]<a/>}"},
        {"<a>\xEF\xBB\xBFx</a>", false, 1 << 30, "{<a>[\\uFEFFx]</a>}"},
        {"  \xEF\xBB\xBF<a/>", false, 1 << 30, "{[  \\uFEFF]<a/>}"},
    };
    for (const BomCase& c : cases) {
        Options o;
        o.trim = c.trim;
        o.piece = c.piece;
        auto run = parse(c.text, o);
        EXPECT_EQ(run.result, 0) << c.text;
        EXPECT_EQ(run.events, c.events) << c.text << " piece " << c.piece;
    }
    auto run = parse("\xEF\xBB\xBF<a/>", Options{});
    // The skipped mark is 1 unit and 3 bytes, the tag 4 of each.
    EXPECT_EQ(run.parser.offset, 1 + 4);
    EXPECT_EQ(run.parser.byteOffset, 3 + 4);
}

TEST(XmlParser, FullBuffers) {
    // 16 is less than the length of each construct tried with it, so none of them can ever be
    // complete in the buffer.
    Options o;
    o.capacity = 16;
    // a character-data run longer than the buffer
    auto run = parse("<a>" + std::string(40, 'x') + "</a>", o);
    EXPECT_EQ(run.result, kXmlTextTooLong);
    // a tag, a comment, a processing instruction and a declaration that
    // cannot complete in a full buffer answer 9 instead of waiting forever
    for (const char* text : {"<a x='0123456789012345678901'/>", "<!-- 0123456789012345678 -->",
                             "<?pi 01234567890123456789?>", "<!DOCTYPE 0123456789012345678>"}) {
        run = parse(text, o);
        EXPECT_EQ(run.result, kXmlTextTooLong) << text;
        // Guards against a parser that gives the right answer only after asking again and again
        // for input it has no room for.
        EXPECT_LT(run.steps, 100) << text;
    }
    // the attribute list does not fit
    o.capacity = 256;
    // An entry needs its name, a 0, its value and a 0, and one more 0 ends the list. x='1' takes 5
    // units and fits in 8; xy='123456' would take 11, and the second name is longer than 8 by
    // itself. So both an overlong value and an overlong name are met.
    o.attributeCapacity = 8;
    run = parse("<a xy='123456'/>", o);
    EXPECT_EQ(run.result, kXmlAttributesTooLong);
    run = parse("<a xyzabcdefgh='1'/>", o);
    EXPECT_EQ(run.result, kXmlAttributesTooLong);
    run = parse("<a x='1'/>", o);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.events, "{<a x=1/>}");
}

// The end is a lasting state: each further step gives the same answer. It is asked twice to show
// that the first call does not change it.
TEST(XmlParser, AfterTheEnd) {
    auto run = parse("<a/>");
    EXPECT_EQ(run.parser.state, 3);
    EXPECT_EQ(parseXmlStep(&run.parser), kXmlEndOfDocument);
    EXPECT_EQ(parseXmlStep(&run.parser), kXmlEndOfDocument);
    // A zeroed parser lacks both the read callback and the buffer. The callback is checked first,
    // so the missing buffer is reported only once read is set.
    XmlParser none{};
    EXPECT_EQ(parseXmlStep(&none), kXmlNoReadCallback);
    none.read = readUtf16Input;
    EXPECT_EQ(parseXmlStep(&none), kXmlNoBuffer);
}

// A refused event must come again unchanged, without its input being counted twice. The transcript
// therefore shows the text once, and the offset is the length of the text: 3 + 1 + 5 + 1 + 4 = 14.
TEST(XmlParser, RefusedEventsAreOfferedAgain) {
    Options o;
    o.refuseCharacters = 2;
    auto run = parse("<a>x&amp;y</a>", o);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.events, "{<a>[x&y]</a>}");
    EXPECT_EQ(run.parser.offset, 14);
    o = Options{};
    o.refuseEnd = 3;
    run = parse("<a><b></b></a>", o);
    EXPECT_EQ(run.events, "{<a><b></b></a>}");
    // The depth may drop only once for an end tag, however often its event was refused.
    EXPECT_EQ(run.parser.depth, 0);
}

TEST(XmlParser, EntityTable) {
    // Names are written with their & and ;, replacements are UTF-8, and a pair of null pointers
    // ends the table. The entry for &lt; gives L where the parser would otherwise give <, which
    // shows that the table is asked before the predefined names.
    static const XmlEntity table[] = {{"&eacute;", "\xC3\xA9"}, {"&lt;", "L"}, {nullptr, nullptr}};
    Options o;
    o.entities = table;
    auto run = parse("<a t='&eacute;'>&eacute;&lt;</a>", o);
    EXPECT_EQ(run.events, "{<a t=\\u00E9>[\\u00E9L]</a>}");
}

TEST(XmlParser, Utf8Decoding) {
    struct U {
        std::string bytes;
        int32_t units;
        int32_t advance;
        uint16_t first;
    };
    // An invalid sequence advances by one byte, so decoding can resume at the next. A sequence
    // that is merely cut short does not advance at all, which tells the caller to fetch more
    // bytes. "\xC3" "A" is written as two literals because A is a hex digit and would be taken
    // into the escape.
    const U cases[] = {
        {"A", 1, 1, 'A'},
        {"\xC3\xA9", 1, 2, 0xE9},
        {"\xE2\x82\xAC", 1, 3, 0x20AC},
        {"\xF0\x9F\x98\x80", 2, 4, 0xD83D},
        {"\xF4\x8F\xBF\xBF", 2, 4, 0xDBFF},
        {"\xF4\x90\x80\x80", 0, 1, 0},  // above U+10FFFF: an invalid byte
        {"\xF7\xBF\xBF\xBF", 0, 1, 0},
        {"\x80", 0, 1, 0},
        {"\xC3" "A", 0, 1, 0},
        {"\xC3", 0, 0, 0xEEEE},  // cut: more bytes may follow, nothing written
        {"\xF0\x9F\x98", 0, 0, 0xEEEE},
        {"", 0, 0, 0},
    };
    for (const U& c : cases) {
        // The filler differs from 0, so an output set to 0 can be told from one left alone.
        uint16_t out[2] = {0xEEEE, 0xEEEE};
        int32_t pos = 0;
        const int32_t n = decodeUtf8Sequence(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                             int32_t(c.bytes.size()), &pos, out);
        EXPECT_EQ(n, c.units) << c.bytes.size();
        EXPECT_EQ(pos, c.advance);
        EXPECT_EQ(out[0], c.first);
    }
    const uint16_t units[] = {'a', 0xE9, 0x20AC, 0xD83D, 0xDE00, 0xD800, 'b'};
    // A surrogate pair counts as 4 bytes, while a half without its partner counts as 3, as D800
    // does here.
    EXPECT_EQ(utf8LengthOfUnits(units, 7), 1 + 2 + 3 + 4 + 3 + 1);
    EXPECT_EQ(utf8LengthOfUnits(units, 4), 1 + 2 + 3 + 3);  // the pair is cut
}

TEST(XmlParser, MemoryReaders) {
    const char* text = "a\xC3\xA9\xF0\x9F\x98\x80z";
    // The length -1 makes the reader stop at the terminating 0.
    XmlMemoryInput in{text, -1, 0};
    uint16_t out[8];
    int32_t got = 0;
    // room for fewer than two units delivers nothing but is not the end
    EXPECT_EQ(readUtf8Input(out, 1, &got, nullptr, &in), 0);
    EXPECT_EQ(got, 0);
    // A character may need two units, so the reader stops when fewer are free: after the two
    // letters one of the three places remains, and the pair has to wait for the next call.
    EXPECT_EQ(readUtf8Input(out, 3, &got, nullptr, &in), 0);
    EXPECT_EQ(got, 2);
    // The limit is lowered by the units delivered. The pair leaves 1, too few to go on, so z stays
    // for a later call although it would fit.
    int32_t limit = 3;
    EXPECT_EQ(readUtf8Input(out, 8, &got, &limit, &in), 0);
    EXPECT_EQ(got, 2);  // the pair
    EXPECT_EQ(limit, 1);
    EXPECT_EQ(readUtf8Input(out, 8, &got, nullptr, &in), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(out[0], 'z');
    EXPECT_EQ(readUtf8Input(out, 8, &got, nullptr, &in), kXmlEndOfFile);
    // invalid bytes are passed over
    const char bad[] = {'\x80', 'q', '\xFF'};
    // This array has no terminating 0, so its length must be given.
    XmlMemoryInput in2{bad, 3, 0};
    EXPECT_EQ(readUtf8Input(out, 8, &got, nullptr, &in2), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(out[0], 'q');
    const uint16_t wide[] = {'x', 'y', 'z'};
    XmlMemoryInput in3{wide, 3, 0};
    limit = 2;
    // The UTF-16 reader stops exactly at the limit and uses it up; what remains is delivered by
    // the next call, and only the call after that reports the end.
    EXPECT_EQ(readUtf16Input(out, 8, &got, &limit, &in3), 0);
    EXPECT_EQ(got, 2);
    EXPECT_EQ(limit, 0);
    EXPECT_EQ(readUtf16Input(out, 8, &got, nullptr, &in3), 0);
    EXPECT_EQ(got, 1);
    EXPECT_EQ(readUtf16Input(out, 8, &got, nullptr, &in3), kXmlEndOfFile);
}

TEST(XmlParser, AttributeLists) {
    // Names and values alternate, each ended by a 0, and a further 0 ends the list. The entries
    // are x=1, p:id=7 and id=9; the second starts at index 4.
    const uint16_t list[] = {'x', 0, '1', 0, 'p', ':', 'i', 'd', 0, '7', 0, 'i', 'd', 0, '9', 0, 0};
    EXPECT_EQ(wideLength(list), 1);
    EXPECT_EQ(wideLength(nullptr), 0);
    EXPECT_TRUE(matchAttributeName(list + 4, "id", true));
    EXPECT_FALSE(matchAttributeName(list + 4, "id", false));
    EXPECT_FALSE(matchAttributeName(list + 4, "i", true));
    // The last argument lets a name match without regard to its prefix. Without it only the plain
    // id matches, giving 9; with it the first match in list order is p:id, giving 7.
    const uint16_t* v = findAttributeValue(list, "id", false);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], '9');
    v = findAttributeValue(list, "id", true);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], '7');
    EXPECT_EQ(findAttributeValue(list, "q", true), nullptr);
    EXPECT_EQ(findAttributeValue(nullptr, "q", true), nullptr);
    const uint16_t id[] = {'i', 'd'};
    // The counted form also ignores the prefix. Its name has no terminating 0, so the length alone
    // decides what is compared: with 1 the name is just i, which is not in the list.
    v = findAttributeValueCounted(list, id, 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[0], '7');
    EXPECT_EQ(findAttributeValueCounted(list, id, 1), nullptr);
}

}  // namespace

namespace {

// Long input in a large buffer: the unconsumed input moves to the front once
// the consumed part passes a few reads, also in the middle of a text run
// that spans reads; the events are those of the same input in a buffer just
// large enough.
TEST(XmlParser, LongInputInALargeBuffer) {
    std::string text = "<r>";
    std::string want = "{<r>";
    for (int k = 0; k < 12000; ++k) {
        const std::string v = std::to_string(k);
        text += "<i>" + v + "</i>";
        want += "<i>[" + v + "]</i>";
        if (k == 7000) {
            // The run consists of 70000 equal letters (7000 % 26 is 6, so g) and needs many reads
            // at the smaller piece sizes.
            const std::string run(70000, char('a' + k % 26));
            text += run;
            want += "[" + run + "]";
        }
    }
    text += "</r>";
    want += "</r>}";
    for (int32_t piece : {1 << 30, 1000, 4099}) {
        // The text is about 203000 characters. The larger buffer holds all of it, the smaller,
        // 131072, does not and must reuse its room, yet it still takes the 70000 letters as one
        // event.
        for (int32_t capacity : {1 << 22, 1 << 17}) {
            Options o;
            o.capacity = capacity;
            o.piece = piece;
            const auto run = parse(text, o);
            EXPECT_EQ(run.result, 0) << piece << " " << capacity;
            // Compared as a bool so that a failure prints the two lengths and not two strings of
            // over 200000 characters.
            EXPECT_TRUE(run.events == want) << piece << " " << capacity << " events "
                                            << run.events.size() << " vs " << want.size();
        }
    }
}

}  // namespace
