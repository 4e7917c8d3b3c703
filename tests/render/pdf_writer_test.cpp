/*
 * Checks a PDF writer, and the drawing device on top of it, by comparing the bytes they produce
 * with literal expected text. Output goes into an in-memory sink; one helper wraps plain writer
 * calls in a page, another wraps device calls, and both finish the document before cutting out the
 * content stream for comparison. The writer has to be reset or initialised first, a page must be
 * open before content is written, and finishing comes last, because it flushes the output and
 * releases the writer's record list. Later tests rely on values fixed by earlier ones, such as
 * glyph widths and the cutting of reals to eight digits. The last test hands a mixed drawing to
 * external readers where they are installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "figures/device.h"
#include "figures/style.h"
#include "render/output_sink.h"
#include "tests/render/export_device_check.h"
#include "tests/support/external_tool.h"
#include "render/pdf/pdf_device.h"
#include "render/pdf/pdf_fonts.h"
#include "render/pdf/pdf_writer.h"

using namespace orv;

namespace {

// A sink that keeps every byte, and fails from a given total on.
struct Capture {
    std::string bytes;
    int64_t failAt = -1;  // the write that would pass this total fails
    int calls = 0;
    int callsAfterFailure = 0;
    bool failedOnce = false;
    OutputSink sink{&write, 0};

    // The sink carries the address of this object as an integer, so the object has to stay where
    // it is. That is why copying is deleted below: a copied sink would still append to the
    // original.
    Capture() { sink.data = reinterpret_cast<intptr_t>(this); }
    Capture(const Capture&) = delete;

    // The sink's callback; true means the block was taken. A refused block is not stored even in
    // part, so `bytes` cannot grow past `failAt`. With failAt 1000 and 990 bytes held, a block of
    // 10 is taken and a block of 11 is refused.
    static bool write(const char* b, int64_t n, intptr_t data) {
        Capture& c = *reinterpret_cast<Capture*>(data);
        ++c.calls;
        // Tested before the flag is set further down, so the refused call itself is not counted,
        // just the calls that follow it.
        if (c.failedOnce) ++c.callsAfterFailure;
        if (c.failAt >= 0 && int64_t(c.bytes.size()) + n > c.failAt) {
            c.failedOnce = true;
            return false;
        }
        c.bytes.append(b, size_t(n));
        return true;
    }
};

// What a writer produces from a fresh start, flushed by finishing the
// document; only the part after `marker` up to `end` is answered.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
    // A missing start gives a visible placeholder, which makes a failed comparison readable; a
    // missing end gives the rest of the text. The search for the end begins behind the start text,
    // otherwise the newline inside "startxref\n" would be taken as its own end.
    const size_t a = s.find(from);
    if (a == std::string::npos) return "<missing " + from + ">";
    const size_t b = s.find(to, a + from.size());
    if (b == std::string::npos) return s.substr(a + from.size());
    return s.substr(a + from.size(), b - a - from.size());
}

// The content stream of the first page of a finished document.
std::string contentOf(const std::string& pdf) { return between(pdf, "stream\n", "endstream\n"); }

// Gives "<7>" when the formatter answers a negative length, so a refused number can be compared
// like a text. The longest text expected here, for 1e30, has 32 characters and fits the buffer.
std::string realText(double v) {
    char out[48];
    const int n = formatPDFReal(v, out);
    return n < 0 ? std::string("<7>") : std::string(out, size_t(n));
}

// Writes through a one-page writer and answers the page content.
template <typename Fn>
std::string pageContent(Fn fn) {
    // No call ends the page here: finishing the document closes the page that is still open. The
    // status checks inside a helper do not stop the calling test, they just mark it as failed.
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    EXPECT_EQ(beginPDFPage(&w, 100, 100), 0);
    fn(&w);
    EXPECT_EQ(finishPDFDocument(&w), 0);
    return contentOf(c.bytes);
}

// The page content written by the PDF device after its first operators.
template <typename Fn>
std::string deviceContent(Fn fn, double fontSize = 9) {
    // The device gets its context as an integer holding the address of the export object, while
    // `fn` also receives the object itself for calls that bypass the device table. Initialising
    // opens the page, so drawing can start at once.
    Capture c;
    PDFExport e;
    EXPECT_EQ(initPDFWriter(&e, 400, 300, 1, fontSize, &c.sink), 0);
    fn(&kPDFDeviceOps, reinterpret_cast<intptr_t>(&e), &e);
    endPDFPage(&e.writer);
    setPDFCreator(&e.writer);
    EXPECT_EQ(finishPDFDocument(&e.writer), 0);
    const std::string content = contentOf(c.bytes);
    // The device opens its page with round joins and round caps, eight bytes in total. They are
    // checked here once and cut off, so the expected texts in the tests hold just what `fn` wrote.
    EXPECT_EQ(content.substr(0, 8), "1 j\n1 J\n");
    // The length test matters because substr throws when the start lies beyond the end of the
    // string.
    return content.size() >= 8 ? content.substr(8) : content;
}

// Line and fill share one colour, and markers get a black edge and a white face. That is why the
// marker tests expect "1 1 1 rg" but no stroke colour: black strokes write none.
DrawStyle lineStyle(char line, uint8_t flags, Color color) {
    DrawStyle s{};
    s.lineStyle = line;
    s.styleFlags = flags;
    s.lineColor = color;
    s.fillColor = color;
    s.markerEdgeColor = makeColor(0, 0, 0);
    s.markerFaceColor = makeColor(255, 255, 255);
    return s;
}

using test_support::runAndCapture;
using test_support::toolPresent;

}  // namespace

// ---------------------------------------------------------------------------
// Values

TEST(PdfWriter, RealNumbersAreCutToEightDigits) {
    // The zero before the point and the zeros behind it count as digits, so 0.000012345678 keeps
    // 0.0000123 and 136/255 keeps 0.5333333. A long whole part is not shortened: 123456789.75
    // shows its nine digits and loses the fraction. From 2147483648 on, a closing point marks the
    // number as a real.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-0.0, "0"},
        {-0.5, "-0.5"},
        {123456.789, "123456.78"},  // cut, not rounded
        {3, "3"},
        {12.25, "12.25"},
        {0.3, "0.3"},               // not 0.2999999 from the binary value
        {136.0 / 255.0, "0.5333333"},
        {1234567.891, "1234567.8"},
        {0.000012345678, "0.0000123"},
        {-1e-9, "0"},               // no "-0"
        {123456789.75, "123456789"},
        {2147483647, "2147483647"},
        {2147483648, "2147483648."},  // beyond 32 bits: a real
        {1e15, "1000000000000000."},
        {-2.5e20, "-250000000000000000000."},
        {1e30, "1000000000000000019884624838656."},
    };
    for (const Case& c : cases) EXPECT_EQ(realText(c.value), c.text) << c.value;
}

TEST(PdfWriter, RealNumbersBeyondTheRangeAnswerSeven) {
    // The previous test accepts 1e30 itself, so the limit is inclusive, and the first value here
    // lies just above it. NaN compares false with everything, so a range check has to be phrased
    // to catch it as well.
    const double bad[] = {1.0000001e30, -1e31, 1e300, INFINITY, -INFINITY, NAN};
    for (double v : bad) {
        EXPECT_EQ(realText(v), "<7>") << v;
        Capture c;
        PDFWriter w;
        resetPDFWriter(&w, &c.sink);
        EXPECT_EQ(writePDFReal(&w, v), kPDFRealTooLarge);
        // A refused number must leave no partial digits behind. The count is still zero because a
        // reset alone writes nothing, not even the file header.
        EXPECT_EQ(w.bytes, 0);
        finishPDFDocument(&w);
    }
    // In a content line the operand is left out, the line still ends.
    const std::string content = pageContent([](PDFWriter* w) {
        EXPECT_EQ(printPDFContent(w, "m", {PDFOperand::number(1), PDFOperand::number(1e31)}),
                  kPDFRealTooLarge);
    });
    EXPECT_EQ(content, "1 m\n");
}

TEST(PdfWriter, IntegersPlainOrZeroPadded) {
    // A width of -1 means plain digits. Otherwise the width is a minimum that includes the sign:
    // -5 at width 3 gives "-05", while 123456 at width 2 keeps its six digits. INT64_MIN has no
    // positive counterpart in 64 bits, so its digits cannot be had by simply negating it.
    struct Case {
        int64_t value;
        int width;
        const char* text;
    } cases[] = {
        {0, -1, "0"},          {123, -1, "123"},         {-123, -1, "-123"},
        {5, 10, "0000000005"}, {65535, 5, "65535"},      {0, 5, "00000"},
        {-5, 3, "-05"},        {123456, 2, "123456"},    {5000000009, 10, "5000000009"},
        {INT64_MIN, -1, "-9223372036854775808"},
    };
    for (const Case& c : cases) {
        Capture cap;
        PDFWriter w;
        resetPDFWriter(&w, &cap.sink);
        writePDFInteger(&w, c.value, c.width);
        // The counter covers bytes that may still wait in the writer, so it is right before the
        // finish has flushed them to the sink.
        EXPECT_EQ(w.bytes, int64_t(std::strlen(c.text)));
        finishPDFDocument(&w);
        // With no page or object begun, the number is the first thing in the output. The document
        // structure written by the finish follows it, so just the front is compared.
        EXPECT_EQ(cap.bytes.substr(0, std::strlen(c.text)), c.text) << c.value;
    }
}

TEST(PdfWriter, StringLiteralsEscapeDelimitersAndControlBytes) {
    // Bytes with a short escape use it, and other control bytes become a backslash with three
    // octal digits. Writing three digits, as in \007, keeps a digit that follows in the text from
    // being read as part of the escape. Inputs holding a zero byte are built with an explicit
    // length, since a plain literal would end there.
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"abc", "(abc)"},
        {"a(b)c\\", "(a\\(b\\)c\\\\)"},
        {std::string("\x07", 1), "(\\007)"},
        {"\b\t\n\r", "(\\b\\t\\n\\r)"},
        {std::string("\x00\x1f", 2), "(\\000\\037)"},
        {"\xe9\xff", "(\xe9\xff)"},  // bytes from 128 up unchanged
        {"", "()"},
    };
    for (const Case& c : cases) {
        const std::string content = pageContent([&](PDFWriter* w) {
            printPDFContent(w, "Tj", {PDFOperand::string(c.in.data(), int64_t(c.in.size()))});
        });
        EXPECT_EQ(content, c.out + " Tj\n") << c.in;
    }
}

// Expected texts computed once with python3's base64.a85encode.
TEST(PdfWriter, Ascii85MatchesTheStandardEncoding) {
    // A last group of n bytes gives n + 1 characters, and the short form "z" stands for a full
    // group of four zeros, so a lone zero byte gives "!!". In the case of four zeros and a 1, the
    // 1 is padded to 0x01000000 = 16777216; that holds 85^4 zero times and 85^3 27 times, which
    // gives "!" and then the character 27 places after it, "<".
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {std::string(4, '\0'), "z"},
        {std::string(1, '\0'), "!!"},
        {"abc", "@:E^"},
        {"Hello, World", "87cURD_*#4DfTZ)"},  // a multiple of 4: the last group, then ~>
        {"\xff\xff\xff\xff", "s8W-!"},
        {std::string("\0\0\0\0\x01", 5), "z!<"},
        {"Man is distinguished", "9jqo^BlbD-BleB1DJ+*+F(f,q"},
        {std::string("\0\0\0\0\0\0\0\0xyz!", 12), "zzG^4TY"},
    };
    std::string counting;
    // The bytes 0 to 22 make five full groups of 25 characters together and a rest of three bytes
    // giving four more, so 29 characters are expected.
    for (int i = 0; i < 23; ++i) counting.push_back(char(i));
    const std::string countingOut = "!!*-'\"9eu7#RLhG$k3[W&.oNg'GVA";
    for (const Case& c : cases) {
        // Single-byte calls make the encoder carry an unfinished group from one call to the next;
        // the result must not depend on how the data was divided.
        for (int piece : {1000, 1}) {  // at once, and one byte per call
            const std::string content = pageContent([&](PDFWriter* w) {
                w->encoding = kPDFEncodeAscii85;
                // For the empty input this loop makes no call, so closing alone has to produce the
                // end mark "~>".
                for (size_t at = 0; at < c.in.size(); at += size_t(piece)) {
                    const size_t n = std::min(size_t(piece), c.in.size() - at);
                    writePDFStreamData(w, reinterpret_cast<const uint8_t*>(c.in.data()) + at,
                                       int64_t(n));
                }
                // Closing writes the unfinished last group and the end mark. Without it up to
                // three bytes of data would be missing.
                closePDFStreamData(w);
            });
            EXPECT_EQ(content, c.out + "~>\n") << piece;
        }
    }
    const std::string content = pageContent([&](PDFWriter* w) {
        w->encoding = kPDFEncodeAscii85;
        writePDFStreamData(w, reinterpret_cast<const uint8_t*>(counting.data()), 23);
        closePDFStreamData(w);
    });
    EXPECT_EQ(content, countingOut + "~>\n");
}

TEST(PdfWriter, RunLengthAndHexadecimalStreamData) {
    // "aaab": a run of three, a stretch of one, the end mark.
    std::string content = pageContent([](PDFWriter* w) {
        // The two encodings are chained: the data is run-length coded first and the result is
        // written as hexadecimal. A run of n is coded as 257 - n, so three times 'a' is fe 61; a
        // stretch of n different bytes starts with n - 1, so 'b' is 00 62; 80 ends the data and
        // ">" ends the hexadecimal text.
        w->encoding = kPDFEncodeRunLength | kPDFEncodeHex;
        writePDFStreamData(w, reinterpret_cast<const uint8_t*>("aaab"), 4);
        closePDFStreamData(w);
    });
    EXPECT_EQ(content, "fe61006280>\n");
    // Plain hexadecimal.
    content = pageContent([](PDFWriter* w) {
        w->encoding = kPDFEncodeHex;
        const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
        writePDFStreamData(w, bytes, 3);
        closePDFStreamData(w);
    });
    EXPECT_EQ(content, "00ab7f>\n");
    // 130 equal bytes: a run of 128 and a run of 2; then 3 different bytes.
    content = pageContent([](PDFWriter* w) {
        w->encoding = kPDFEncodeRunLength | kPDFEncodeHex;
        // A run holds at most 128 bytes, so 130 are split: 257 - 128 = 0x81, then 257 - 2 = 0xff
        // for the rest. The three different bytes follow as 02 010203.
        std::vector<uint8_t> bytes(130, 0x11);
        bytes.push_back(1), bytes.push_back(2), bytes.push_back(3);
        writePDFStreamData(w, bytes.data(), int64_t(bytes.size()));
        closePDFStreamData(w);
    });
    EXPECT_EQ(content, "8111ff110201020380>\n");
}

// ---------------------------------------------------------------------------
// Documents

TEST(PdfWriter, OnePageDocumentIsWrittenExactly) {
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    // Marked by hand because no text is drawn; this bit is what brings the /FT entry into the
    // expected resources.
    w.usedFonts = 0x100;
    ASSERT_EQ(beginPDFPage(&w, 400, 300), 0);
    ASSERT_EQ(printPDFContent(&w, "j", {PDFOperand::whole(1)}), 0);
    ASSERT_EQ(endPDFPage(&w), 0);
    ASSERT_EQ(setPDFCreator(&w), 0);
    ASSERT_EQ(finishPDFDocument(&w), 0);
    // The stream length is known just after the stream has been written, so it stands in an object
    // of its own: object 2 holds 4, the size of "1 j\n". The offsets can be followed by counting:
    // the header takes 9 bytes, object 1 takes 57 and so object 2 starts at 66, and its 18 bytes
    // put object 3 at 84. A change in the length of the creator text moves the objects behind it
    // and the startxref value.
    const std::string expected =
        "%PDF-1.5\n"
        "1 0 obj\n<< /Length 2 0 R >>\nstream\n"
        "1 j\n"
        "endstream\nendobj\n\n"
        "2 0 obj\n4\nendobj\n\n"
        "3 0 obj\n<<\n/Creator (Orvaline 6.5)\n>>\nendobj\n\n"
        "4 0 obj\n<<\n/Type /Pages\n/Kids\n[\n5 0 R\n]\n/Count 1\n/MediaBox [0 0 400 300]\n"
        "/Resources\n<<\n/Font\n<<\n"
        "/FT << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>\n"
        ">>\n>>\n>>\nendobj\n\n"
        "5 0 obj\n<<\n/Type /Page\n/Parent 4 0 R\n/Contents 1 0 R\n>>\nendobj\n\n"
        "6 0 obj\n<<\n/Type /Catalog\n/Pages 4 0 R\n>>\nendobj\n\n"
        "xref\n0 7\n"
        "0000000000 65535 f \n"
        "0000000009 00000 n \n"
        "0000000066 00000 n \n"
        "0000000084 00000 n \n"
        "0000000130 00000 n \n"
        "0000000331 00000 n \n"
        "0000000395 00000 n \n"
        "trailer\n<<\n/Size 7\n/Root 6 0 R\n/Info 3 0 R\n>>\n"
        "startxref\n445\n%%EOF\n";
    EXPECT_EQ(c.bytes, expected);
}

TEST(PdfWriter, CrossReferenceEntriesPointAtTheirObjects) {
    // The cases vary what changes the object numbering or the page tree: several pages, a missing
    // information dictionary, and pages of unequal height (300 and 301).
    struct Case {
        int pages;
        bool info;
        bool sameSize;
    } cases[] = {{1, false, true}, {1, true, true}, {3, true, true}, {2, false, false}};
    for (const Case& k : cases) {
        Capture c;
        PDFWriter w;
        resetPDFWriter(&w, &c.sink);
        for (int p = 0; p < k.pages; ++p) {
            ASSERT_EQ(beginPDFPage(&w, 400, k.sameSize ? 300 : 300 + p), 0);  // ends the last
            printPDFContent(&w, "l", {PDFOperand::number(p), PDFOperand::number(2)});
        }
        if (k.info) setPDFCreator(&w);
        ASSERT_EQ(finishPDFDocument(&w), 0);
        const std::string& s = c.bytes;
        // A page costs three objects: its content, the length of that content and the page
        // dictionary. The page tree and the catalog add two, the information dictionary one more.
        // Three pages with information give 6 + 1 + 3 + 2 = 12. The sizes checked below are one
        // higher, because the table also counts the free entry zero.
        const int64_t objects = 2 * k.pages + (k.info ? 1 : 0) + k.pages + 2;
        EXPECT_EQ(s.find("/Info") != std::string::npos, k.info);
        EXPECT_NE(s.find("/Size " + std::to_string(objects + 1) + "\n"), std::string::npos);
        EXPECT_NE(s.find("xref\n0 " + std::to_string(objects + 1) + "\n"), std::string::npos);
        const std::string table = between(s, "0000000000 65535 f \n", "trailer");
        // An entry has a fixed size of 20 bytes, line end included, as readers find entry n by
        // multiplying. This must hold before the loop below cuts the table into pieces.
        ASSERT_EQ(table.size(), size_t(20 * objects));
        for (int64_t n = 1; n <= objects; ++n) {
            // Entry n starts at 20 * (n - 1), since the entry of object zero was cut off with the
            // start text. Its first ten characters are the offset, with leading zeros that atoll
            // reads as decimal.
            const int64_t offset = std::atoll(table.substr(size_t(20 * (n - 1)), 10).c_str());
            const std::string head = std::to_string(n) + " 0 obj\n";
            EXPECT_EQ(s.compare(size_t(offset), head.size(), head), 0) << n;
        }
        const int64_t start = std::atoll(between(s, "startxref\n", "\n").c_str());
        EXPECT_EQ(s.compare(size_t(start), 5, "xref\n"), 0);
        // The page sizes: once in the tree when equal, else per page.
        const size_t boxes = [&] {
            size_t count = 0;
            for (size_t at = s.find("/MediaBox"); at != std::string::npos; at = s.find("/MediaBox", at + 1))
                ++count;
            return count;
        }();
        EXPECT_EQ(boxes, k.sameSize ? 1u : size_t(k.pages));
        EXPECT_NE(s.find("/Count " + std::to_string(k.pages) + "\n"), std::string::npos);
    }
}

TEST(PdfWriter, EmptyDocumentStillHasItsStructure) {
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    // Finishing with no page begun must still write the header, an empty page tree and the
    // catalog. These are two objects, hence a table of three entries with the free one.
    EXPECT_EQ(finishPDFDocument(&w), 0);
    EXPECT_EQ(c.bytes.substr(0, 9), "%PDF-1.5\n");
    EXPECT_NE(c.bytes.find("/Count 0\n"), std::string::npos);
    EXPECT_EQ(c.bytes.find("/Resources\n<<\n/Font"), std::string::npos);  // no fonts used
    EXPECT_NE(c.bytes.find("xref\n0 3\n"), std::string::npos);
}

TEST(PdfWriter, FailingSinkIsCalledNoMoreAndTheFinishFails) {
    Capture c;
    // Large enough for the page to begin, far smaller than what the loop below writes.
    c.failAt = 1000;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    ASSERT_EQ(beginPDFPage(&w, 400, 300), 0);
    int firstFailure = -1;
    // The 3000 lines of at least eight bytes make over 24000 bytes, so the refusal has to surface
    // while content is still being written. Which line reports it depends on how much the writer
    // collects between calls, so the test just asks that one does.
    for (int i = 0; i < 3000; ++i) {
        const int rc = printPDFContent(&w, "l", {PDFOperand::number(i), PDFOperand::number(i + 0.5)});
        if (rc != 0 && firstFailure < 0) firstFailure = i;
    }
    EXPECT_GE(firstFailure, 0);
    // The finish reports the earlier failure instead of success, although it hands nothing more to
    // the sink.
    EXPECT_EQ(finishPDFDocument(&w), kPDFOutputFailed);
    EXPECT_TRUE(c.failedOnce);
    EXPECT_EQ(c.callsAfterFailure, 0);
    EXPECT_LE(c.bytes.size(), 1000u);
    // This is the flag in the sink itself, apart from the one kept by Capture; it shows that the
    // refusal was recorded where the caller can see it.
    EXPECT_TRUE(c.sink.failed);
    EXPECT_EQ(w.records, nullptr);  // released on the failing path too
}

TEST(PdfWriter, OffsetsCountPastFourGigabytes) {
    // The counter says where the next byte lands; starting it high stands
    // in for a large file.
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    // Set after the reset and before the first write. The first object is then expected at exactly
    // 5000000000, so no header bytes are counted in front of it. The value does not fit 32 bits,
    // so a narrower offset anywhere on the way would show up in the table.
    w.bytes = 5000000000;
    ASSERT_EQ(beginPDFPage(&w, 10, 10), 0);
    ASSERT_EQ(finishPDFDocument(&w), 0);
    EXPECT_NE(c.bytes.find("5000000000 00000 n \n"), std::string::npos);
    EXPECT_NE(c.bytes.find("startxref\n50000"), std::string::npos);

    // Past 9,999,999,999 bytes no ten-digit table can hold the offsets.
    Capture big;
    // A finished writer can be used again after a reset, here with another sink.
    resetPDFWriter(&w, &big.sink);
    // The first object still has a ten-digit offset, but it is longer than the nine bytes left, so
    // the next one would need eleven digits. Beginning the page therefore succeeds and the finish
    // reports the error, before a table is written.
    w.bytes = 9999999990;
    ASSERT_EQ(beginPDFPage(&w, 10, 10), 0);
    EXPECT_EQ(finishPDFDocument(&w), kPDFFileTooLarge);
    EXPECT_EQ(big.bytes.find("xref\n"), std::string::npos);
    EXPECT_EQ(w.records, nullptr);
}

TEST(PdfWriter, StatusCodesOfMisuse) {
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    // Calls made in the wrong state answer their own code and do not spoil the writer: the finish
    // further down still succeeds.
    EXPECT_EQ(endPDFPage(&w), kPDFNoOpenPage);
    EXPECT_EQ(printPDFContent(&w, "S", {}), kPDFContentWithoutPage);
    EXPECT_EQ(setPDFAlpha(&w, 0.5, 0.5), kPDFContentWithoutPage);
    EXPECT_EQ(endPDFObject(&w), kPDFNoOpenObject);
    EXPECT_EQ(beginPDFObject(&w), 0);
    // The second begin is refused while the first object stays open, so the end that follows
    // closes that first one.
    EXPECT_EQ(beginPDFObject(&w), kPDFObjectOpen);
    EXPECT_EQ(endPDFObject(&w), 0);
    EXPECT_EQ(finishPDFDocument(&w), 0);

    // A memory callback that refuses: no record can be added.
    Capture d;
    resetPDFWriter(&w, &d.sink);
    // A negative size asks for release and is answered with 0 for success; other requests are
    // refused with 1. Refusing the release as well would test something else.
    w.memory = [](void**, int64_t size, void*) { return size < 0 ? 0 : 1; };
    EXPECT_EQ(beginPDFPage(&w, 10, 10), kPDFNoMemory);
    EXPECT_EQ(addPDFInfo(&w, "Title", "x"), kPDFNoMemory);
    finishPDFDocument(&w);
    resetPDFWriter(&w, &d.sink);
    // A missing callback is reported in the same way as one that refuses.
    w.memory = nullptr;
    EXPECT_EQ(setPDFCreator(&w), kPDFNoMemory);
    finishPDFDocument(&w);
}

TEST(PdfWriter, MemoryCallbackGrowsTheRecordListByDoubling) {
    struct Log {
        std::vector<int64_t> sizes;
    } log;
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    w.memoryUser = &log;
    // Notes the requested size and passes the request on to the default heap function, so the
    // writer behaves as usual while its requests are recorded. The lambda captures nothing, since
    // the log reaches it through the user pointer.
    w.memory = [](void** block, int64_t size, void* user) {
        static_cast<Log*>(user)->sizes.push_back(size);
        return pdfHeapMemory(block, size, nullptr);
    };
    ASSERT_EQ(beginPDFPage(&w, 10, 10), 0);
    // Enough entries to outgrow the first block. The key is the same each time: repeated entries
    // are kept side by side, not replaced.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(addPDFInfo(&w, "Key", "a value"), 0);
    ASSERT_EQ(finishPDFDocument(&w), 0);
    ASSERT_GE(log.sizes.size(), 3u);
    EXPECT_EQ(log.sizes.front(), 128);
    // The loop stops before the last entry, which is the release and not a size. The first request
    // is for 128 bytes, so the next ones have to be 256, 512 and so on.
    for (size_t i = 1; i + 1 < log.sizes.size(); ++i) EXPECT_EQ(log.sizes[i], 2 * log.sizes[i - 1]);
    EXPECT_EQ(log.sizes.back(), -1);  // released
    // Twenty entries of the one information dictionary.
    size_t keys = 0;
    for (size_t at = c.bytes.find("/Key (a value)\n"); at != std::string::npos;
         at = c.bytes.find("/Key (a value)\n", at + 1))
        ++keys;
    EXPECT_EQ(keys, 20u);
}

TEST(PdfWriter, TransparencyStatesAreSharedByAlpha) {
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    ASSERT_EQ(beginPDFPage(&w, 10, 10), 0);
    EXPECT_EQ(setPDFAlpha(&w, 136 / 255.0, 136 / 255.0), 0);
    // The first argument is the alpha for strokes (/CA), the second the one for fills (/ca), as
    // the expected /GS2 with /ca 0.5 and /CA 0.25 shows. The third call repeats the first pair and
    // must find /GS1 again instead of adding a third state.
    EXPECT_EQ(setPDFAlpha(&w, 0.25, 0.5), 0);
    EXPECT_EQ(setPDFAlpha(&w, 136 / 255.0, 136 / 255.0), 0);
    ASSERT_EQ(finishPDFDocument(&w), 0);
    EXPECT_EQ(contentOf(c.bytes), "/GS1 gs\n/GS2 gs\n/GS1 gs\n");
    EXPECT_NE(c.bytes.find("/Resources\n<<\n/ExtGState\n<<\n"
                           "/GS1\n<<\n/Type /ExtGState\n/ca 0.5333333\n/CA 0.5333333\n/BM /Normal\n>>\n"
                           "/GS2\n<<\n/Type /ExtGState\n/ca 0.5\n/CA 0.25\n/BM /Normal\n>>\n"
                           ">>\n>>\n>>\n"),
              std::string::npos);
}

// ---------------------------------------------------------------------------
// Fonts and text

TEST(PdfWriter, FontRequestsMapToTheStandardResources) {
    // Symbol and ZapfDingbats have a single face, so bold and italic are ignored for Symbol. A
    // family that is not known, or null, falls back to plain Courier and loses its style too:
    // "Arial" in bold gives FC and not a bold Courier.
    struct Case {
        const char* family;
        bool bold, italic;
        const char* resource;
        const char* base;
    } cases[] = {
        {"Times", false, false, "FT", "Times-Roman"},
        {"Times", true, true, "FTbi", "Times-BoldItalic"},
        {"Times", false, true, "FTi", "Times-Italic"},
        {"Helvetica", true, false, "FHb", "Helvetica-Bold"},
        {"Helvetica", false, true, "FHo", "Helvetica-Oblique"},
        {"Courier", true, true, "FCbo", "Courier-BoldOblique"},
        {"Symbol", true, true, "FS", "Symbol"},
        {"ZapfDingbats", false, false, "FZ", "ZapfDingbats"},
        {"times", false, false, "FC", "Courier"},  // names are exact
        {"Arial", true, false, "FC", "Courier"},
        {nullptr, false, false, "FC", "Courier"},
    };
    for (const Case& c : cases) {
        const int k = pdfFontForRequest(c.family, c.bold, c.italic);
        // Checked with ASSERT, because the index is used on the font table right after.
        ASSERT_GE(k, 0);
        ASSERT_LT(k, kPDFFontCount);
        EXPECT_STREQ(kPDFFonts[k].resource, c.resource);
        EXPECT_STREQ(kPDFFonts[k].baseFont, c.base);
    }
}

TEST(PdfWriter, FontMetricsHoldThePublishedValues) {
    const PDFFontMetrics& times = pdfFontMetrics(kPDFFontTimesRoman);
    EXPECT_EQ(times.xHeight, 450);
    EXPECT_EQ(times.capHeight, 683);
    EXPECT_EQ(times.descender, -217);
    EXPECT_EQ(times.widthCount, 149);
    EXPECT_EQ(times.firstCode, 32);
    const PDFFontMetrics& helvetica = pdfFontMetrics(kPDFFontHelvetica);
    EXPECT_EQ(helvetica.xHeight, 523);
    EXPECT_EQ(helvetica.capHeight, 718);
    EXPECT_EQ(helvetica.descender, -207);
    EXPECT_EQ(pdfFontMetrics(kPDFFontSymbol).widthCount, 189);
    EXPECT_EQ(pdfFontMetrics(kPDFFontZapfDingbats).widthCount, 202);
    // One stored width is enough where the glyphs are equally wide, as in Courier: 'W' and the
    // byte E9 both measure 600 below.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pdfFontMetrics(k).widthCount, 1);
    for (int k = 0; k < kPDFMetricTables; ++k) {
        EXPECT_EQ(kPDFFontMetrics[k].underlinePosition, -100);
        EXPECT_EQ(kPDFFontMetrics[k].underlineThickness, 50);
    }
    // Bytes outside the table take the width of a space in Times-Roman. The table covers 149 codes
    // from 32 on, so newline (10) lies before it and E9 (233) behind it; both give 250. Where char
    // is signed, E9 arrives as a negative number and must be read as unsigned before the lookup.
    struct Case {
        int font;
        char byte;
        int width;
    } cases[] = {
        {kPDFFontTimesRoman, ' ', 250},  {kPDFFontTimesRoman, 'A', 722},
        {kPDFFontTimesRoman, 'a', 444},  {kPDFFontTimesRoman, '\'', 180},  // quotesingle
        {kPDFFontTimesRoman, '`', 333},  {kPDFFontTimesRoman, char(0xE9), 250},
        {kPDFFontTimesRoman, '\n', 250}, {kPDFFontHelvetica, 'A', 667},
        {kPDFFontHelvetica, '\'', 191},  {kPDFFontCourier + 2, 'W', 600},
        {kPDFFontCourier, char(0xE9), 600}, {kPDFFontSymbol, 'a', 631},  // alpha
    };
    for (const Case& c : cases)
        EXPECT_EQ(pdfByteWidth(pdfFontMetrics(c.font), c.byte), c.width) << c.byte;
}

TEST(PdfWriter, LinesBreakAfterTheLastSpaceOrBeforeTheByteThatPassesTheLimit) {
    // Times-Roman at 1000 points: widths in points equal the table's.
    const PDFFontMetrics& m = pdfFontMetrics(kPDFFontTimesRoman);
    // A limit below zero means no limit. Widths here are a 444, b 500, c 444, d 500 and space 250.
    // For "a b cd" at 1700, "a b " reaches 1444 and the c would make 1888, so the line ends before
    // the second space: width 1194, one inner space, and the next line starts behind the space.
    // Taking the first byte even at limit 0 guarantees that a caller looping over `next` moves
    // forward.
    struct Case {
        const char* text;
        int64_t position;
        double limit;
        int64_t end, next;
        double width;
        int64_t spaces;
        bool last;
    } cases[] = {
        {"aa bb", 0, 1500, 2, 3, 888, 0, false},    // a a _ b passes: break at the space
        {"aa bb", 3, 1500, 5, 5, 1000, 0, true},
        {"aaaa", 0, 1000, 2, 2, 888, 0, false},     // no space: before the third a
        {"a", 0, 0, 1, 1, 444, 0, true},            // the first byte always
        {"ab\ncd", 0, -1, 2, 3, 944, 0, true},      // a newline ends the line
        {"a b c", 0, -1, 5, 5, 444 + 250 + 500 + 250 + 444, 2, true},
        {"a b cd", 0, 1700, 3, 4, 444 + 250 + 500, 1, false},
    };
    for (const Case& c : cases) {
        const PDFTextLine line = measurePDFTextLine(c.text, int64_t(std::strlen(c.text)), c.position,
                                                    c.limit, m, 1000);
        EXPECT_EQ(line.end, c.end) << c.text;
        EXPECT_EQ(line.next, c.next) << c.text;
        EXPECT_DOUBLE_EQ(line.width, c.width) << c.text;
        EXPECT_EQ(line.spaces, c.spaces) << c.text;
        EXPECT_EQ(line.lastOfParagraph, c.last) << c.text;
    }
}

TEST(PdfWriter, TextLayoutWritesOneTextObject) {
    // "abc" in Times-Roman 9: (444 + 500 + 444) * 9 / 1000 = 12.492.
    struct Case {
        // 0 is left, 1 centred, 2 right and 3 justified. Without a width limit the available width
        // counts as -1, which gives (-1 - 12.492) / 2 = -6.746 for centred and -1 - 12.492 =
        // -13.492 for right-aligned text. The single justified line is also the last of its
        // paragraph, so it is not spread and looks like the left-aligned one.
        int alignment;
        const char* lines;
    } cases[] = {
        {0, "0 0 Td\n0 Tw\n"},
        {1, "-6.746 0 Td\n"},  // (-1 - w) / 2 without a width limit
        {2, "-13.492 0 Td\n"},
        {3, "0 0 Td\n0 Tw\n"},
    };
    for (const Case& c : cases) {
        PDFTextRequest r;
        r.font.size = 9;
        r.alignment = c.alignment;
        r.x = 10;
        r.y = 20;
        r.text = "abc";
        // A negative length means the text runs up to its terminating zero.
        r.length = -1;
        const std::string content = pageContent([&](PDFWriter* w) { EXPECT_EQ(layoutPDFText(w, r), 0); });
        EXPECT_EQ(content, std::string("BT\n/FT 9 Tf\n0 TL\n10 20 Td\n") + c.lines +
                               "/FT 9 Tf\n(abc) Tj\nET\n");
    }
}

TEST(PdfWriter, TextLayoutOfSeveralLinesAndItsLimits) {
    PDFTextRequest r;
    r.font.family = "Helvetica";
    r.font.size = 10;
    r.font.bold = true;
    r.font.shift = 2;
    // Line spacing is given in thousandths of the font size: 1200 at size 10 makes 12.
    r.lineSpacing = 1200;  // 12 points
    r.x = 5;
    r.y = 100;
    r.text = "a\nb";
    r.length = 3;
    Capture c;
    PDFWriter w;
    resetPDFWriter(&w, &c.sink);
    ASSERT_EQ(beginPDFPage(&w, 100, 100), 0);
    EXPECT_EQ(layoutPDFText(&w, r), 0);
    ASSERT_EQ(finishPDFDocument(&w), 0);
    // Td moves are relative to the start of the current line. The first line is set one leading
    // below y = 100, at 88, and the second another 12 lower, at 76. The font and leading are
    // written again for the second line.
    EXPECT_EQ(contentOf(c.bytes),
              "BT\n/FHb 10 Tf\n12 TL\n5 100 Td\n0 -12 Td\n0 Tw\n/FHb 10 Tf\n3 Ts\n(a) Tj\n"
              "/FHb 10 Tf\n12 TL\n0 0 Td\n0 -12 Td\n0 Tw\n/FHb 10 Tf\n(b) Tj\nET\n");
    // Looked up in the whole document, not the page content: laying out text has to register its
    // font, or the resource name used by Tf would be undefined for a reader.
    EXPECT_NE(c.bytes.find("/FHb << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold"),
              std::string::npos);

    // A line below the bottom limit is not written.
    PDFTextRequest low;
    low.x = 10;
    low.y = -5;
    low.text = "abc";
    low.length = 3;
    const std::string content = pageContent([&](PDFWriter* w) {
        EXPECT_EQ(layoutPDFText(w, low), kPDFTextDidNotFit);
    });
    // The text object is still opened and closed, so the page content stays well formed although
    // the caller is told that the text did not fit.
    EXPECT_EQ(content, "BT\n/FT 9 Tf\n0 TL\n10 -5 Td\nET\n");

    // Justified lines within a width: word spacing spreads the rest.
    PDFTextRequest just;
    just.font.size = 1000;
    just.alignment = 3;
    const double widths[] = {1700};
    just.lineWidths = widths;
    just.lineWidthCount = 1;
    just.y = 100000;
    // Far below the lines, so the bottom limit plays no part in this case.
    just.bottom = -1e9;
    just.text = "a b cd";
    just.length = 6;
    const std::string justified = pageContent([&](PDFWriter* w) { EXPECT_EQ(layoutPDFText(w, just), 0); });
    // Line 1 "a b" (1194 wide, one space): 506 to spread; line 2 "cd" is last.
    EXPECT_NE(justified.find("(a b) Tj\n"), std::string::npos);
    // The width of 1700 less 1194 leaves 506, which goes to the one space inside the line. The
    // last line must set the word spacing back to 0, since Tw stays in force until it is changed.
    EXPECT_NE(justified.find("506 Tw\n"), std::string::npos);
    EXPECT_NE(justified.find("0 Tw\n/FT 1000 Tf\n(cd) Tj\n"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The device

TEST(PdfWriter, DeviceTableDeclaresItsCapabilities) {
    const DeviceOps& d = kPDFDeviceOps;
    render_test::expectExportDeviceTable(d, 1);
    double sx = 0, sy = 0;
    // The scale is the same for any document, so the call gets by with 0 in place of a context. A
    // scale of 1 means that drawing units are PDF points.
    d.getDeviceScale(&sx, &sy, 0);
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 1);
}

TEST(PdfWriter, DevicePathsClipsAndColours) {
    const Color red = makeColor(255, 0, 0);
    // A drawing is wrapped in q and Q, so its dash and colours do not leak into the next one.
    // Where the last point repeats the first, "h" replaces the last segment so that the corner is
    // joined. The painting operator is S for a stroke, f for a fill and B for both. Coordinates
    // that are infinite or too large are replaced by 100000 with their sign, NaN by plus 100000.
    // With neither line nor fill, not even q and Q are written.
    struct Case {
        const char* name;
        std::vector<double> x, y;
        DrawStyle style;
        const char* content;
    } cases[] = {
        {"stroke", {0, 10, 20}, {0, 5, 0}, lineStyle('_', 0, makeColor(0, 0, 0)),
         "q\n[] 0 d\n0 0 m\n10 5 l\n20 0 l\nS\nQ\n"},
        {"closed fill and stroke", {0, 10, 0}, {0, 5, 0}, lineStyle('-', kStyleFill, red),
         "q\n1 0 0 rg\n1 0 0 RG\n[3] 0 d\n0 0 m\n10 5 l\nh\nB\nQ\n"},
        {"fill only", {0, 10, 20}, {0, 5, 0}, lineStyle(' ', kStyleFill, makeColor(0, 0, 255)),
         "q\n0 0 1 rg\n0 0 m\n10 5 l\n20 0 l\nf\nQ\n"},
        {"far segment moves", {30000, 40000, 5}, {1, 2, 3}, lineStyle(':', 0, 0xFF000000),
         "q\n[1 2] 0 d\n30000 1 m\n40000 2 m\n5 3 l\nS\nQ\n"},
        {"not finite", {NAN, -INFINITY, 1e31}, {0, 0, -2e40}, lineStyle('!', 0, 0xFF000000),
         "q\n[3 2 1 2] 0 d\n100000 0 m\n-100000 0 l\n100000 -100000 l\nS\nQ\n"},
        {"nothing to draw", {0, 1}, {0, 1}, lineStyle(' ', 0, red), ""},
    };
    for (const Case& c : cases) {
        const std::string content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
            ops->drawPolyline(c.x.data(), c.y.data(), int64_t(c.x.size()), &c.style, ctx);
        });
        EXPECT_EQ(content, c.content) << c.name;
    }
    const std::string clip = deviceContent([](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        // The order is left, right, top, bottom: from 10 to 40 is a width of 30 and from 20 to 60
        // a height of 40, starting at (10, 20). The q opened by the clip is closed by the unclip,
        // so the two have to be paired. The frame rectangle writes nothing.
        ops->clip(10, 40, 60, 20, ctx);
        ops->unclip(ctx);
        ops->drawFrameRect(0, 0, 10, 10, ctx);
    });
    EXPECT_EQ(clip, "q\n10 20 30 40 re\nW\nn\nQ\n");
}

TEST(PdfWriter, DeviceLineStyles) {
    // Line widths are in millionths of a point, so 3000000 gives "3 w", and 0 writes no width of
    // its own. An explicit width comes after the one from flag 0x2, so with both set 1.5 is the
    // one in force. In joinCap, bit 0x1 turns the page's round joins back to 0 and bit 0x2 does so
    // for the caps.
    struct Case {
        char line;
        uint8_t flags;
        int64_t width;
        uint8_t joinCap;
        const char* content;
    } cases[] = {
        {'n', 0, 0, 0, "0.5 w\n"},
        {'_', 0x2, 0, 0, "[] 0 d\n2 w\n"},
        {'_', 0, 3000000, 0x3, "[] 0 d\n3 w\n0 j\n0 J\n"},
        {'-', 0x2, 1500000, 0x1, "[3] 0 d\n2 w\n1.5 w\n0 j\n"},
    };
    for (const Case& c : cases) {
        DrawStyle s = lineStyle(c.line, c.flags, 0xFF000000);
        s.lineWidth = c.width;
        s.joinCap = c.joinCap;
        const std::string content = deviceContent([&](const DeviceOps*, intptr_t, PDFExport* e) {
            // Called directly and not through a drawing operation, so no q and Q surround the
            // result.
            setPDFLineStyle(e, &s);
        });
        EXPECT_EQ(content, c.content) << c.line;
    }
}

TEST(PdfWriter, DeviceEllipseIsFourCurves) {
    DrawStyle s = lineStyle('_', 0, 0xFF000000);
    const std::string content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        // The centre is (100, 50) with radii 20 and 10. The path starts at the left end, and the
        // control points lie 0.55 of a radius from the quarter points: 10 * 0.55 = 5.5 gives the
        // 55.5, and 20 * 0.55 = 11 gives 100 - 11 = 89.
        ops->drawEllipse(100, 50, 20, 10, &s, ctx);
    });
    EXPECT_EQ(content,
              "q\n[] 0 d\n80 50 m\n"
              "80 55.5 89 60 100 60 c\n"
              "111 60 120 55.5 120 50 c\n"
              "120 44.5 111 40 100 40 c\n"
              "89 40 80 44.5 80 50 c\n"
              "h\nS\nQ\n");
}

TEST(PdfWriter, DeviceTransparentColoursShareOneState) {
    // An alpha of 0x88 is 136 / 255, written as 0.5333333. The state depends on the alpha alone,
    // so red and blue lines use the same /GS1. The document is built by hand here because its
    // resources are checked too, which lie outside the page content.
    const Color translucentRed = makeColor(255, 0, 0, 0x88);
    DrawStyle s = lineStyle('_', 0, translucentRed);
    Capture c;
    PDFExport e;
    ASSERT_EQ(initPDFWriter(&e, 400, 300, 1, 9, &c.sink), 0);
    const double x[] = {0, 1}, y[] = {0, 1};
    kPDFDeviceOps.drawPolyline(x, y, 2, &s, reinterpret_cast<intptr_t>(&e));
    s.lineColor = makeColor(0, 0, 255, 0x88);
    kPDFDeviceOps.drawPolyline(x, y, 2, &s, reinterpret_cast<intptr_t>(&e));
    // Black with any alpha writes nothing.
    s.lineColor = makeColor(0, 0, 0, 0x10);
    kPDFDeviceOps.drawPolyline(x, y, 2, &s, reinterpret_cast<intptr_t>(&e));
    endPDFPage(&e.writer);
    ASSERT_EQ(finishPDFDocument(&e.writer), 0);
    const std::string content = contentOf(c.bytes);
    EXPECT_NE(content.find("1 0 0 RG\n/GS1 gs\n"), std::string::npos);
    EXPECT_NE(content.find("0 0 1 RG\n/GS1 gs\n"), std::string::npos);
    EXPECT_EQ(content.find("GS2"), std::string::npos);
    EXPECT_EQ(c.bytes.find("/GS2"), std::string::npos);
    EXPECT_NE(c.bytes.find("/GS1\n<<\n/Type /ExtGState\n/ca 0.5333333\n/CA 0.5333333\n"),
              std::string::npos);
}

TEST(PdfWriter, DeviceDrawsMarkersAfterTheLine) {
    const double x[] = {100, 200}, y[] = {100, 100};
    // A marker-only polyline: no line path, one shape per point.
    DrawStyle s = lineStyle(' ', 0, 0xFF000000);
    s.marker = '^';  // shown as on screen: its apex up on the y-up page
    std::string content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawPolyline(x, y, 1, &s, ctx);
    });
    // A marker size of 0 comes out 8 points wide. The apex lies half the size above the point, at
    // 104, and the base a third of the size below it, at 100 - 8/3 = 97.333333, cut to eight
    // digits.
    EXPECT_EQ(content, "q\n1 1 1 rg\n[] 0 d\n0 j\n0 J\n100 104 m\n96 97.333333 l\n104 97.333333 l\nh\nB\nQ\n");

    // Sizes are in millionths of a point: 4000000 puts the arms of 'x' 2 points to either side,
    // from 98 to 102. The triangles follow the rule of '^', turned: 'v' at size 6 has its apex at
    // 100 - 3 = 97 and its base at 100 + 2 = 102.
    struct Case {
        char marker;
        int64_t size;
        const char* shape;  // of the point (100, 100)
    } cases[] = {
        {'+', 0, "96 100 m\n104 100 l\n100 96 m\n100 104 l\n"},
        {'x', 4000000, "98 98 m\n102 102 l\n98 102 m\n102 98 l\n"},
        {'*', 6000000, "98 103 m\n102 97 l\n102 103 m\n98 97 l\n97 100 m\n103 100 l\n"},
        {'[', 0, "96 96 m\n96 104 l\n104 104 l\n104 96 l\nh\n"},
        {'d', 0, "104 100 m\n100 104 l\n96 100 l\n100 96 l\nh\n"},
        {'v', 6000000, "100 97 m\n97 102 l\n103 102 l\nh\n"},
        {'<', 6000000, "97 100 m\n102 97 l\n102 103 l\nh\n"},
        {'>', 6000000, "103 100 m\n98 97 l\n98 103 l\nh\n"},
        {'o', 0, "96 100 m\n96 102.2 l"},  // checked below: four curves
    };
    for (const Case& c : cases) {
        DrawStyle m = lineStyle('_', 0, 0xFF000000);
        m.marker = c.marker;
        m.markerSize = c.size;
        content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
            ops->drawPolyline(x, y, 2, &m, ctx);
        });
        const std::string line = "q\n[] 0 d\n100 100 m\n200 100 l\nS\nQ\n";
        // The line is complete, with its own Q, before the first marker starts, so markers cover
        // the line and do not inherit its state.
        ASSERT_EQ(content.substr(0, line.size()), line) << c.marker;
        const std::string marks = content.substr(line.size());
        // The 26 bytes are the state set once for the markers: white face, solid edge, and joins
        // and caps set back from the page's round ones so that corners stay sharp.
        EXPECT_EQ(marks.substr(0, 26), "q\n1 1 1 rg\n[] 0 d\n0 j\n0 J\n") << c.marker;
        if (c.marker == 'o') {
            EXPECT_NE(marks.find("96 100 m\n96 102.2 97.8 104 100 104 c\n"), std::string::npos);
        } else {
            EXPECT_NE(marks.find(std::string(c.shape) + "B\n"), std::string::npos) << c.marker << marks;
        }
        // One shape per point, all in one state.
        size_t paints = 0;
        for (size_t at = marks.find("B\n"); at != std::string::npos; at = marks.find("B\n", at + 1)) ++paints;
        EXPECT_EQ(paints, 2u) << c.marker;
        EXPECT_EQ(marks.substr(marks.size() - 2), "Q\n");
    }

    // '.' is a disc of a fifth of the size, filled with the edge colour;
    // a point that is not finite gets no marker.
    DrawStyle dot = lineStyle(' ', 0, 0xFF000000);
    dot.marker = '.';
    dot.markerEdgeColor = makeColor(0, 255, 0);
    // The default size of 8 gives a disc 8 / 5 = 1.6 points wide, so it reaches from 9.2 to 10.8
    // around the first point; its control points lie 0.8 * 0.55 = 0.44 from the quarter points.
    const double px[] = {10, NAN}, py[] = {10, 10};
    content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawPolyline(px, py, 2, &dot, ctx);
    });
    EXPECT_EQ(content,
              "q\n0 1 0 rg\n0 1 0 RG\n[] 0 d\n0 j\n0 J\n9.2 10 m\n"
              "9.2 10.44 9.56 10.8 10 10.8 c\n10.44 10.8 10.8 10.44 10.8 10 c\n"
              "10.8 9.56 10.44 9.2 10 9.2 c\n9.56 9.2 9.2 9.56 9.2 10 c\nh\nB\nQ\n");
    // An unknown symbol draws nothing more than the line.
    DrawStyle odd = lineStyle('_', 0, 0xFF000000);
    odd.marker = 'q';
    content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawPolyline(x, y, 2, &odd, ctx);
    });
    EXPECT_EQ(content, "q\n[] 0 d\n100 100 m\n200 100 l\nS\nQ\n");
}

TEST(PdfWriter, DeviceTextIsPlacedAndConverted) {
    struct Case {
        // Bits 0x1 and 0x2 choose the left and right end, 0x4 and 0x8 text below and above the
        // anchor; a direction without a bit is centred. At size 9 the centred baseline is 20 -
        // 0.222 * 9 = 18.002. The centred "abc" starts at 10.5 - 6.746 = 3.754, and half its width
        // of 12.492 further on is 10, the anchor.
        uint64_t align;
        const char* text;
        const char* content;
    } cases[] = {
        // The baseline as the EPS device puts it: on the anchor for text
        // above it, one font size below for text below it, 0.222 font sizes
        // below for centred text; the left end one point right of the
        // anchor, the right end one point left of it, or centred (the
        // layout's own offset of -(w + 1) / 2 taken back by half a point).
        {0x1 | 0x8, "abc", "BT\n/FT 9 Tf\n0 TL\n11 20 Td\n0 0 Td\n0 Tw\n/FT 9 Tf\n(abc) Tj\nET\n"},
        {0x2 | 0x4, "abc", "BT\n/FT 9 Tf\n0 TL\n10 11 Td\n-13.492 0 Td\n/FT 9 Tf\n(abc) Tj\nET\n"},
        {0, "abc", "BT\n/FT 9 Tf\n0 TL\n10.5 18.002 Td\n-6.746 0 Td\n/FT 9 Tf\n(abc) Tj\nET\n"},
        // e acute: two UTF-8 bytes become the one Windows-1252 byte E9.
        {0x1, "\xc3\xa9", "BT\n/FT 9 Tf\n0 TL\n11 18.002 Td\n0 0 Td\n0 Tw\n/FT 9 Tf\n(\xe9) Tj\nET\n"},
    };
    for (const Case& c : cases) {
        const std::string content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
            ops->drawText(10, 20, c.text, -1, c.align, nullptr, ctx);
        });
        EXPECT_EQ(content, c.content) << c.text;
    }
    // Below the page: the text itself is left out. With a colour: q ... Q.
    const DeviceColor green{0, 128, 0, 255};
    const std::string content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawText(10, 1, "x", 1, 0x4, &green, ctx);
    });
    EXPECT_EQ(content, "q\n0 0.5019607 0 rg\nBT\n/FT 9 Tf\n0 TL\n10.5 -8 Td\nET\nQ\n");
    // A long text beyond ASCII goes through the writer's memory.
    std::string longText;
    // 800 characters of two bytes each are 1600 bytes on the way in and 800 after the conversion;
    // they have to arrive unbroken in a single string.
    for (int i = 0; i < 800; ++i) longText += "\xc3\xa9";
    const std::string many = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawText(10, 20, longText.c_str(), int64_t(longText.size()), 0x1, nullptr, ctx);
    });
    EXPECT_NE(many.find("(" + std::string(800, '\xe9') + ") Tj"), std::string::npos);
}

TEST(PdfWriter, DeviceMeasuresWithTimesRoman) {
    Capture c;
    PDFExport e;
    ASSERT_EQ(initPDFWriter(&e, 400, 300, 1, 10, &c.sink), 0);
    const intptr_t ctx = reinterpret_cast<intptr_t>(&e);
    struct Case {
        const char* text;
        double width;
    } cases[] = {
        {"AB", (722 + 667) * 0.01},
        {"\xc3\xa9", 250 * 0.01},            // one character, measured as a space
        {"a\tb", (444 + 250 + 500) * 0.01},  // a control byte as a space
        {"", 0},
    };
    for (const Case& k : cases) {
        // Started at -1, a value no case expects, so an output that was left unset is noticed.
        double width = -1, lineHeight = -1, descent = -1, axis = -1;
        kPDFDeviceOps.measureText(k.text, -1, &width, &lineHeight, &descent, &axis, ctx);
        EXPECT_NEAR(width, k.width, 1e-12) << k.text;
        // At size 10 the line height is 1.3 font sizes. The descent joins Times-Roman's descender
        // of -217 thousandths with 0.15, giving -0.67, and the axis of 2.25 equals half the
        // x-height of 450 thousandths.
        EXPECT_DOUBLE_EQ(lineHeight, 13);  // as the EPS device measures
        EXPECT_NEAR(descent, (-0.217 + 0.15) * 10, 1e-12);
        EXPECT_NEAR(axis, 2.25, 1e-12);
    }
    // A caller may ask for just some of the results; null outputs must be skipped.
    kPDFDeviceOps.measureText("x", 1, nullptr, nullptr, nullptr, nullptr, ctx);  // nothing wanted
    finishPDFDocument(&e.writer);
}

TEST(PdfWriter, DeviceImagesAreInlineAscii85) {
    // The four zero pixels become "z" and "abc" becomes "@:E^", the same groups as in the Ascii85
    // test. With the other two planes null, the one plane is written as grey. Seven columns 2 wide
    // and one row 3 high give the "14 0 0 3" of the matrix.
    const uint8_t grey[] = {0, 0, 0, 0, 'a', 'b', 'c'};
    std::string content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawImage(10, 20, 7, 1, 2, 3, grey, nullptr, nullptr, ctx);
    });
    EXPECT_EQ(content, "q\n14 0 0 3 10 20 cm\nBI\n/W 7\n/H 1\n/CS /G\n/BPC 8\n/F [/A85]\nID z@:E^~>\nEI\nQ\n");
    // Colours arrive as three separate planes and are written interleaved, one triple per pixel.
    const uint8_t r[] = {'H', 'l', 'W', 'l'}, g[] = {'e', 'o', 'o', 'd'}, b[] = {'l', ',', 'r', 0};
    content = deviceContent([&](const DeviceOps* ops, intptr_t ctx, PDFExport*) {
        ops->drawImage(0, 0, 2, 2, 1, 1, r, g, b, ctx);
        // An image without columns or without its first plane writes nothing at all, so the
        // expected text below holds just the first of the three images.
        ops->drawImage(0, 0, 0, 2, 1, 1, r, g, b, ctx);  // empty: nothing
        ops->drawImage(0, 0, 2, 2, 1, 1, nullptr, g, b, ctx);
    });
    // RGB triples "Hel" "lo," "Wor" "ld\0" = "Hello,World\0".
    EXPECT_EQ(content, "q\n2 0 0 2 0 0 cm\nBI\n/W 2\n/H 2\n/CS /RGB\n/BPC 8\n/F [/A85]\nID 87cURD_+t.Ebo7d~>\nEI\nQ\n");
}

TEST(PdfWriter, DeviceWritesAFileThatReadersAccept) {
    // The literal comparisons above cannot tell whether a reader accepts the file; without the
    // tool the test is skipped, not failed.
    if (!toolPresent("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    Capture c;
    PDFExport e;
    ASSERT_EQ(initPDFWriter(&e, 400, 300, 1, 10, &c.sink), 0);
    const intptr_t ctx = reinterpret_cast<intptr_t>(&e);
    const DeviceOps* ops = &kPDFDeviceOps;
    // Fill, transparency and markers are combined so that one file goes through as many kinds of
    // operators and resources as possible.
    DrawStyle s = lineStyle('_', kStyleFill, makeColor(255, 0, 0, 0x88));
    s.marker = 'o';
    const double x[] = {10, 100, 200, 10}, y[] = {10, 200, 50, 10};
    ops->clip(0, 400, 300, 0, ctx);
    ops->drawPolyline(x, y, 4, &s, ctx);
    ops->drawEllipse(200, 150, 50, 30, &s, ctx);
    // Far off: whole numbers past 32 bits, beyond 1e30, not finite.
    const double fx[] = {50, 1e20, -3e25, 1e31, NAN, 60}, fy[] = {50, 5, 1e29, 2, 3, -INFINITY};
    ops->drawPolyline(fx, fy, 6, &s, ctx);
    ops->drawText(200, 280, "Title (\xc3\xa9)", -1, 0, nullptr, ctx);
    const uint8_t pixels[] = {0, 64, 128, 255, 1, 2};
    ops->drawImage(300, 10, 3, 2, 10, 10, pixels, pixels, pixels, ctx);
    ops->unclip(ctx);
    endPDFPage(&e.writer);
    setPDFCreator(&e.writer);
    ASSERT_EQ(finishPDFDocument(&e.writer), 0);
    const std::string path = testing::TempDir() + "pdf_writer_test.pdf";
    // Binary mode matters: where text mode changes line ends, each added byte would shift the
    // offsets in the cross-reference table.
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    int status = 0;
    // Error output is merged into the captured text, so a failing check shows the tool's own
    // messages.
    const std::string out = runAndCapture("qpdf --check '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("No syntax or stream encoding errors"), std::string::npos) << out;
    // The second reader is optional and runs the page operators themselves. Its output is searched
    // for "Error" as well, because the exit status alone may not reveal a problem it recovered
    // from.
    if (toolPresent("gs")) {
        const std::string gs = runAndCapture(
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << gs;
        EXPECT_EQ(gs.find("Error"), std::string::npos) << gs;
    }
    std::remove(path.c_str());
}
