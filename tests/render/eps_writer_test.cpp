/*
 * Exercises the EPS export by drawing through the device table and comparing the PostScript text
 * that comes out. Output is collected in memory by a capturing sink; a helper runs an export once
 * without and once with drawing calls, so that a test sees just what its calls added. An export
 * starts with writeEPSHeader, which ties a writer to its sink, and the bytes are complete once
 * endEPSExport has flushed them. The device functions take the writer as an integer context. The
 * last test hands a finished file to Ghostscript and inspects the rendered pixels, and is skipped
 * where that tool is absent.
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
#include "render/eps/eps_writer.h"
#include "render/output_sink.h"
#include "tests/render/export_device_check.h"
#include "tests/support/external_tool.h"

using namespace orv;

namespace {

// In-memory sink that keeps both the joined bytes and the size of each delivery, so tests can
// check the content and how it was cut into pieces. It has to outlive the endEPSExport call of the
// writer it serves, because that call still delivers buffered output.
struct Capture {
    std::string bytes;
    std::vector<size_t> chunks;
    OutputSink sink{&write, 0};

    // The sink carries the address of this very object as its data. A copy would still point at
    // the source object, which is why copying is deleted.
    Capture() { sink.data = reinterpret_cast<intptr_t>(this); }
    Capture(const Capture&) = delete;

    // Static so that it can serve as a plain function pointer; the object comes back through data.
    // Returning true reports the write as successful.
    static bool write(const char* b, int64_t n, intptr_t data) {
        Capture& c = *reinterpret_cast<Capture*>(data);
        c.bytes.append(b, size_t(n));
        c.chunks.push_back(size_t(n));
        return true;
    }
};

// The bytes that the drawing calls of fn add after the header, up to the
// trailer.
template <typename Fn>
std::string drawn(Fn fn, double fontSize = 10, int64_t lineEndMode = 1) {
    // First run: an export without drawing, which yields header plus trailer. Cutting the trailer
    // off leaves the exact header length for these settings, so the helper needs no fixed header
    // size and follows changes to the prolog.
    Capture c;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, lineEndMode, 1, fontSize, &c.sink);
    endEPSExport(&w);  // flushes; the header alone
    std::string trailer;
    // Builds the expected trailer in the requested line end mode: 0 gives CR, 1 gives LF, and any
    // other value gives CR LF. For mode 2 the three line ends make it 14 bytes long instead of 11.
    for (char ch : std::string("\nend\n%%EOF\n")) {
        if (ch != '\n') trailer.push_back(ch);
        else if (lineEndMode == 0) trailer += "\r";
        else if (lineEndMode == 1) trailer += "\n";
        else trailer += "\r\n";
    }
    const std::string header = c.bytes.substr(0, c.bytes.size() - trailer.size());
    // Second run with the same settings, this time with the drawing calls. A fresh writer and
    // capture keep the state of the first run out of it.
    Capture d;
    EPSWriter v;
    writeEPSHeader(&v, 400, 300, lineEndMode, 1, fontSize, &d.sink);
    fn(&kEPSDeviceOps, reinterpret_cast<intptr_t>(&v), &v);
    endEPSExport(&v);
    // The prefix has to match before the length of the first header may be used to cut the second
    // output; with differing headers the returned body would begin at the wrong byte.
    EXPECT_EQ(d.bytes.substr(0, header.size()), header);
    std::string body = d.bytes.substr(header.size());
    EXPECT_EQ(body.substr(body.size() - trailer.size()), trailer);
    return body.substr(0, body.size() - trailer.size());
}

// Value initialisation leaves the remaining fields zero, so lineWidth 0 and joinCap 0 add no
// width, join or cap commands. The fill colour matters when kStyleFill is among the flags.
DrawStyle style(char line, uint8_t flags, Color color, Color fill = 0xFF000000) {
    DrawStyle s{};
    s.lineStyle = line;
    s.styleFlags = flags;
    s.lineColor = color;
    s.fillColor = fill;
    return s;
}

using test_support::runAndCapture;
using test_support::toolPresent;

// Returns the path, or an empty string if the file can't be opened. Binary mode keeps the line
// ends exactly as the writer produced them.
std::string writeTemp(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::string();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// A binary greymap (P5) as rows of bytes; comment lines are skipped.
bool readGreymap(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels) {
    // The result rests on pixels being non-empty at the end, so pass an empty vector: a header
    // that is turned down leaves it untouched. Width and height are set even when the function
    // returns false.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    int numbers[3] = {0, 0, 0};
    int found = 0;
    char magic[3] = {0, 0, 0};
    bool ok = std::fread(magic, 1, 2, f) == 2 && magic[0] == 'P' && magic[1] == '5';
    // Collects width, height and maximum sample value, for example 200, 100 and 255. Whitespace
    // falls through both branches and is skipped; end of file before the third number ends the
    // loop with ok false.
    while (ok && found < 3) {
        int ch = std::fgetc(f);
        if (ch == EOF) ok = false;
        else if (ch == '#') {
            while (ch != '\n' && ch != EOF) ch = std::fgetc(f);
        } else if (std::isdigit(ch)) {
            // The digit already read is pushed back so that fscanf sees the whole number; without
            // this 200 would be read as 0.
            std::ungetc(ch, f);
            ok = std::fscanf(f, "%d", &numbers[found++]) == 1;
        }
    }
    std::fgetc(f);  // the one whitespace byte before the samples
    *width = numbers[0];
    *height = numbers[1];
    // A maximum of 255 means one byte per sample, which the buffer size relies on. A short read
    // clears the buffer and so turns into a false result.
    if (ok && numbers[2] == 255 && *width > 0 && *height > 0) {
        pixels->resize(size_t(*width) * size_t(*height));
        if (std::fread(pixels->data(), 1, pixels->size(), f) != pixels->size()) pixels->clear();
    }
    std::fclose(f);
    return ok && !pixels->empty();
}

}  // namespace

TEST(EpsWriter, HeaderAndPrologBeginTheFile) {
    Capture c;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, 1, 1, 9, &c.sink);
    endEPSExport(&w);
    const std::string& s = c.bytes;
    const std::string head =
        "%!PS-Adobe-3.0 EPSF-3.0\n"
        "%%Creator: Orvaline 6.5\n"
        "%%BoundingBox: 0 0 400 300 \n"
        "%%EndComments\n"
        "50 dict begin\n"
        "% Procedures of the figure export\n"
        "\n"
        "/lw 1 def % default linewidth\n";
    EXPECT_EQ(s.substr(0, head.size()), head);
    EXPECT_NE(s.find("\n/lw 1 def % default linewidth\n/S 3 def % half-size of marks\n"), std::string::npos);
    EXPECT_NE(s.find("\n/Encoding ISOLatin1Encoding def currentdict end/Times-Roman-Latin1 exch "
                     "definefont pop\n/Times-Roman-Latin1 findfont 9 scalefont setfont\n"),
              std::string::npos);
    EXPECT_NE(s.find("\n/imgS 48 string def\n"), std::string::npos);
    // With no drawing calls the end of the prolog is followed directly by the trailer.
    EXPECT_NE(s.find("\n1 setlinejoin 1 setlinecap\n\n\nend\n%%EOF\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 11), "\nend\n%%EOF\n");

    // A negative font size means 9; other sizes and widths as given.
    Capture d;
    // The same writer starts a second export here; writeEPSHeader sets it up again with a new
    // sink, size, line width and font size.
    writeEPSHeader(&w, 612.5, 792, 1, 0.5, -1, &d.sink);
    endEPSExport(&w);
    EXPECT_NE(d.bytes.find("%%BoundingBox: 0 0 612.5 792 \n"), std::string::npos);
    EXPECT_NE(d.bytes.find("/lw 0.5 def"), std::string::npos);
    EXPECT_NE(d.bytes.find("/Times-Roman-Latin1 findfont 9 scalefont"), std::string::npos);
}

TEST(EpsWriter, LineEndModes) {
    struct Case {
        int64_t mode;
        const char* end;
    } cases[] = {{0, "\r"}, {1, "\n"}, {2, "\r\n"}};
    for (const Case& c : cases) {
        Capture cap;
        EPSWriter w;
        writeEPSHeader(&w, 400, 300, c.mode, 1, 9, &cap.sink);
        endEPSExport(&w);
        const std::string& s = cap.bytes;
        const std::string first = std::string("%!PS-Adobe-3.0 EPSF-3.0") + c.end + "%%Creator";
        EXPECT_EQ(s.substr(0, first.size()), first) << c.mode;
        if (c.mode == 0) {
            EXPECT_EQ(s.find('\n'), std::string::npos);
        }
        if (c.mode == 1) {
            EXPECT_EQ(s.find('\r'), std::string::npos);
        }
        if (c.mode == 2) {
            size_t lf = 0, crlf = 0;
            for (size_t i = 0; i < s.size(); ++i) {
                if (s[i] == '\n') {
                    ++lf;
                    if (i > 0 && s[i - 1] == '\r') ++crlf;
                }
            }
            // Equal counts mean that no LF stands without a CR before it. The lower bound of 50
            // keeps the comparison from passing on output with hardly any lines.
            EXPECT_EQ(lf, crlf);
            EXPECT_GT(lf, 50u);
        }
    }
}

// Values are rounded to two decimals and lose trailing zeros, while small or large ones may take
// an exponent. NaN, the infinities and magnitudes such as 1e302 become 10000 or -10000, so that no
// unreadable token such as "nan" reaches the PostScript; 1e30 is still written as it is.
TEST(EpsWriter, NumbersAreWrittenWithTwoDecimals) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},          {0.5, "0.5"},        {1.0 / 3, "0.33"},    {123.456, "123.46"},
        {-7, "-7"},        {0.05, "5e-2"},      {2e9, "2e9"},         {1e30, "1e30"},
        {1e302, "10000"},  {-1e302, "-10000"},  {NAN, "10000"},       {INFINITY, "10000"},
        {-INFINITY, "-10000"},
    };
    for (const Case& c : cases) {
        Capture cap;
        EPSWriter w;
        writeEPSHeader(&w, 1, 1, 1, 1, 9, &cap.sink);
        endEPSExport(&w);
        // The first endEPSExport has emptied the buffer, so the text written next starts exactly
        // at this offset. The second call flushes it, and comparing just the length of the
        // expected text plus its two brackets ignores what follows.
        const size_t before = cap.bytes.size();
        writeEPSText(&w, "<%f>", -1, false, &c.value, 1);
        endEPSExport(&w);
        EXPECT_EQ(cap.bytes.substr(before, std::strlen(c.text) + 2), std::string("<") + c.text + ">")
            << c.value;
    }
    // Without values "%f" is an ordinary pair of bytes; so is a "%f" past the
    // last value.
    const std::string body = drawn([](const DeviceOps*, intptr_t, EPSWriter* w) {
        writeEPSText(w, "%f %x\n", -1, false, nullptr, 0);
        const double one = 1;
        writeEPSText(w, "%f %f\n", -1, false, &one, 1);
    });
    EXPECT_EQ(body, "%f %x\n1 %f\n");
}

TEST(EpsWriter, TextIsEscapedAndAnchored) {
    struct Case {
        uint64_t align;
        const char* text;
        const char* out;
    } cases[] = {
        {0x1 | 0x8, "a(b)c\\d", "(a\\(b\\)c\\\\d)50 100 shl\n"},
        {0x2 | 0x4, "t", "(t)50 90 shr\n"},      // y - f
        {0, "t", "(t)50 97.78 shc\n"},           // y - 0.222 f
        {0x1, "a\nb", "(a\\nb)50 97.78 shl\n"},  // a newline is an escape
        // Characters in the font's Latin-1 encoding: \351 is e acute; beyond
        // Latin-1 (a Euro sign) or a broken sequence: "?".
        {0x1, "caf\xc3\xa9", "(caf\\351)50 97.78 shl\n"},
        {0x1, "\xe2\x82\xac\xff(", "(??\\()50 97.78 shl\n"},
    };
    for (const Case& c : cases) {
        const std::string body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
            ops->drawText(50, 100, c.text, -1, c.align, nullptr, ctx);
        });
        EXPECT_EQ(body, c.out) << c.text;
    }
    // A given colour wraps the text in gs and gr so that it doesn't leak into later drawing. Black
    // needs no setrgbcolor but is still wrapped, and the alpha of 128 leaves no trace in the
    // output.
    const DeviceColor red{255, 0, 0, 255}, black{0, 0, 0, 128};
    std::string body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
        ops->drawText(50, 100, "t", 1, 0x9, &red, ctx);
        ops->drawText(50, 100, "t", 1, 0x9, &black, ctx);
    });
    EXPECT_EQ(body, "gs 1 0 0 setrgbcolor\n(t)50 100 shl gr\ngs (t)50 100 shl gr\n");
    // Line end mode 2 inside text.
    body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
        ops->drawText(1, 2, "a\nb", 3, 0x9, nullptr, ctx);
    }, 10, 2);
    EXPECT_EQ(body, "(a\\nb)1 2 shl\r\n");
}

// A last point equal to the first is replaced by cl. A segment with both ends far out on the same
// side becomes a move, as from x = 30000 to 40000, whereas 40000 to 5 is drawn. When a line
// follows the fill, the fill gets its own gs and gr, because PostScript's fill consumes the path
// that the stroke still needs.
TEST(EpsWriter, PolylinesEllipsesAndClips) {
    const Color red = makeColor(255, 0, 0), blue = makeColor(0, 0, 255);
    struct Case {
        const char* name;
        std::vector<double> x, y;
        DrawStyle s;
        const char* out;
    } cases[] = {
        {"open", {0, 10, 20}, {0, 5, 0}, style('_', 0, 0xFF000000), "gs\nn 0 0 m\n10 5 l\n20 0 l\nls\ns\ngr\n"},
        {"closed", {0, 10, 0}, {0, 5, 0}, style('_', 0, red), "gs\nn 0 0 m\n10 5 l\ncl\n1 0 0 setrgbcolor\nls\ns\ngr\n"},
        {"far", {30000, 40000, 5}, {1, 2, 3}, style('-', 0, 0xFF000000), "gs\nn 30000 1 m\n40000 2 m\n5 3 l\nlds\ns\ngr\n"},
        {"far in y", {1, 2, 3}, {-30000, -25000, 0}, style(':', 0, 0xFF000000), "gs\nn 1 -30000 m\n2 -25000 m\n3 0 l\nldt\ns\ngr\n"},
        {"beyond range", {1e302, 0}, {0, -1e302}, style('!', 0, 0xFF000000), "gs\nn 10000 0 m\n0 -10000 l\nldd\ns\ngr\n"},
        {"fill and line", {0, 1, 2}, {0, 1, 0}, style('n', kStyleFill, blue, red),
         "gs\nn 0 0 m\n1 1 l\n2 0 l\ngs 1 0 0 setrgbcolor\nf gr\n0 0 1 setrgbcolor\nlth\ns\ngr\n"},
        {"black fill only", {0, 1, 2}, {0, 1, 0}, style(' ', kStyleFill, red), "gs\nn 0 0 m\n1 1 l\n2 0 l\nf\ngr\n"},
        {"nothing", {0, 1}, {0, 1}, style(' ', 0, red), ""},
        {"one point", {3}, {4}, style('_', 0, 0xFF000000), "gs\nn 3 4 m\nls\ns\ngr\n"},
    };
    for (const Case& c : cases) {
        const std::string body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
            ops->drawPolyline(c.x.data(), c.y.data(), int64_t(c.x.size()), &c.s, ctx);
        });
        EXPECT_EQ(body, c.out) << c.name;
    }
    const DrawStyle line = style('_', 0, 0xFF000000);
    std::string body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
        // The ellipse is written as both radii, then its leftmost point: 100 - 20 = 80 at height
        // 50. The clip arguments are the two x values followed by the two y values, and unclip
        // writes the gr that matches the gs of clip. The frame rectangle and the ellipse without
        // line or fill add nothing.
        ops->drawEllipse(100, 50, 20, 10, &line, ctx);
        ops->clip(10, 40, 60, 20, ctx);
        ops->unclip(ctx);
        ops->drawFrameRect(0, 0, 10, 10, ctx);
        const DrawStyle none = style(' ', 0, 0xFF000000);
        ops->drawEllipse(1, 1, 1, 1, &none, ctx);
    });
    EXPECT_EQ(body, "gs 20 10 80 50 e\nls\ns\ngr\n"
                    "gs n 10 60 m 40 60 l 40 20 l 10 20 l cl clip\ngr\n");
}

// Commands come in a fixed order: colour, dash procedure, thick flag, width, join, cap. Widths are
// given in millionths, so 500000 becomes 0.5. In joinCap bit 0x1 sets the join to 0 and bit 0x2
// the cap. Black is left out as the default, and an unknown style character writes no dash
// procedure.
TEST(EpsWriter, LineStyles) {
    struct Case {
        char line;
        uint8_t flags;
        int64_t width;
        uint8_t joinCap;
        Color color;
        const char* out;
    } cases[] = {
        {'_', 0, 0, 0, 0xFF000000, "ls\n"},
        {'-', 0x2, 2000000, 0x3, 0xFF000000, "lds\nlthk\n2 setlinewidth\n0 setlinejoin\n0 setlinecap\n"},
        {'n', 0, 0, 0x2, makeColor(136, 0, 255), "0.53 0 1 setrgbcolor\nlth\n0 setlinecap\n"},
        {'!', 0, 500000, 0x1, 0xFF000000, "ldd\n0.5 setlinewidth\n0 setlinejoin\n"},
        {'?', 0, 0, 0, 0xFF000000, ""},
    };
    for (const Case& c : cases) {
        DrawStyle s = style(c.line, c.flags, c.color);
        s.lineWidth = c.width;
        s.joinCap = c.joinCap;
        const std::string body = drawn([&](const DeviceOps*, intptr_t, EPSWriter* w) { setEPSLineStyle(w, &s); });
        EXPECT_EQ(body, c.out) << c.line;
    }
}

TEST(EpsWriter, ImagesAreUprightHexLinesOfSixteenPixels) {
    uint8_t grey[17];
    // Seventeen pixels are one more than a line holds. The values run from 0 to 240 (f0), so the
    // last one opens a second line that is filled up with 15 zero pixels, or 30 digits.
    for (int i = 0; i < 17; ++i) grey[i] = uint8_t(i * 15);
    std::string body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
        ops->drawImage(10, 20, 17, 1, 2, 3, grey, nullptr, nullptr, ctx);
    });
    // y moves to the top edge (20 + 1 * 3) and the pixel height is negated.
    EXPECT_EQ(body, "10 23 17 1 2 -3 img\n"
                    "000f1e2d3c4b5a69788796a5b4c3d2e1\n"
                    "f0000000000000000000000000000000\n");
    // One column of two rows: the pixels are written as red, green, blue triples, ff0010 and
    // 010203, and 14 padding pixels of six digits each complete the line. If one colour plane is
    // missing the image falls back to grey with two digits per pixel.
    const uint8_t r[] = {255, 1}, g[] = {0, 2}, b[] = {16, 3};
    body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
        ops->drawImage(0, 0, 1, 2, 1, 1, r, g, b, ctx);
        ops->drawImage(0, 0, 1, 2, 1, 1, r, g, nullptr, ctx);  // grey: red alone
        ops->drawImage(0, 0, 0, 2, 1, 1, r, g, b, ctx);        // empty: nothing
        ops->drawImage(0, 0, 1, 1, 1, 1, nullptr, g, b, ctx);  // no plane: nothing
    });
    EXPECT_EQ(body, "0 2 1 2 1 -1 imgc\nff0010010203" + std::string(14 * 6, '0') + "\n" +
                        "0 2 1 2 1 -1 img\nff01" + std::string(14 * 2, '0') + "\n");
    // Sixteen pixels fill their line: no padding.
    uint8_t sixteen[16] = {};
    body = drawn([&](const DeviceOps* ops, intptr_t ctx, EPSWriter*) {
        ops->drawImage(0, 0, 4, 4, 1, 1, sixteen, nullptr, nullptr, ctx);
    });
    EXPECT_EQ(body, "0 4 4 4 1 -1 img\n" + std::string(32, '0') + "\n");
}

TEST(EpsWriter, MeasuresWithTimesRoman) {
    Capture c;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, 1, 1, 10, &c.sink);
    const intptr_t ctx = reinterpret_cast<intptr_t>(&w);
    struct Case {
        const char* text;
        double width;
    } cases[] = {
        {"AB", (722 + 667) * 0.01},
        {"\xc3\xa9", 250 * 0.01},  // a character of Latin-1 beyond ASCII as a space
        // What is drawn as "?" (a Euro sign, a broken sequence) measures as "?".
        {"\xe2\x82\xacx\xff", (444 + 500 + 444) * 0.01},
        {"a\tb", (444 + 250 + 500) * 0.01},
        {"", 0},
    };
    for (const Case& k : cases) {
        double width = -1, lineHeight = -1, descent = -1, axis = -1;
        kEPSDeviceOps.measureText(k.text, -1, &width, &lineHeight, &descent, &axis, ctx);
        EXPECT_NEAR(width, k.width, 1e-12) << k.text;
        EXPECT_DOUBLE_EQ(lineHeight, 13);
        EXPECT_NEAR(descent, (-0.217 + 0.15) * 10, 1e-12);
        EXPECT_NEAR(axis, 2.25, 1e-12);
    }
    double width = 0;
    // The size is changed directly in the writer after the header, which shows that measuring
    // reads it at the time of the call. The outputs that aren't wanted may be null.
    w.fontSize = -3;  // 9
    kEPSDeviceOps.measureText("A", 1, &width, nullptr, nullptr, nullptr, ctx);
    EXPECT_NEAR(width, 722 * 0.009, 1e-12);
    endEPSExport(&w);
}

TEST(EpsWriter, DeviceTableDeclaresItsCapabilities) {
    const DeviceOps& d = kEPSDeviceOps;
    render_test::expectExportDeviceTable(d, 0);
}

TEST(EpsWriter, OutputLeavesInPiecesOfAtMostTheBuffer) {
    Capture c;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, 1, 1, 9, &c.sink);
    std::vector<double> x, y;
    // Five hundred points give well over ten buffers of text, with digits, signs and decimal
    // points falling at many different offsets from the buffer's end.
    for (int i = 0; i < 500; ++i) x.push_back(i * 1.37), y.push_back(-i * 123.456);
    const DrawStyle s = style('_', 0, 0xFF000000);
    kEPSDeviceOps.drawPolyline(x.data(), y.data(), int64_t(x.size()), &s, reinterpret_cast<intptr_t>(&w));
    endEPSExport(&w);
    ASSERT_GT(c.chunks.size(), 10u);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        EXPECT_LE(c.chunks[i], 256u);
        // The final piece is whatever was left at the flush and may be short. The others have to
        // be at least 200 bytes, so the buffer is not flushed after every small write.
        if (i + 1 < c.chunks.size()) {
            EXPECT_GE(c.chunks[i], 200u);
        }
    }
    // No number is cut at a chunk's end: each chunk ends at a separator.
    size_t at = 0;
    // Stops before the last chunk because the byte after the cut is looked at as well. A cut such
    // as "12" followed by "3.4" would fail; one after a space or line end passes.
    for (size_t i = 0; i + 1 < c.chunks.size(); ++i) {
        at += c.chunks[i];
        const char last = c.bytes[at - 1], next = c.bytes[at];
        EXPECT_FALSE((std::isdigit(uint8_t(last)) || last == '.' || last == '-') &&
                     (std::isdigit(uint8_t(next)) || next == '.'))
            << c.bytes.substr(at - 10, 20);
    }
    EXPECT_NE(c.bytes.find("\n1.37 -123.46 l\n"), std::string::npos);
}

TEST(EpsWriter, GhostscriptReadsTheFileUpright) {
    if (!toolPresent("gs")) GTEST_SKIP() << "ghostscript is not installed";
    Capture c;
    EPSWriter w;
    writeEPSHeader(&w, 200, 100, 1, 1, 12, &c.sink);
    const intptr_t ctx = reinterpret_cast<intptr_t>(&w);
    const DeviceOps* ops = &kEPSDeviceOps;
    // The left half: a 2 x 2 image, first row black, second white.
    const uint8_t rows[] = {0, 0, 255, 255};
    // Two columns and two rows of 50 by 50 points cover x and y from 0 to 100, so the first stored
    // row should fill the upper half of the left side.
    ops->drawImage(0, 0, 2, 2, 50, 50, rows, nullptr, nullptr, ctx);
    // The right half: shapes and text of every kind, within a clip.
    ops->clip(100, 200, 100, 0, ctx);
    // Flag 0x2 and joinCap 3 bring in the thick line and both the join and cap commands, so that
    // the interpreter runs as many of the prolog's procedures as possible.
    DrawStyle s = style('-', kStyleFill, makeColor(0, 0, 255), makeColor(255, 0, 0));
    s.styleFlags |= 0x2;
    s.joinCap = 3;
    const double x[] = {110, 150, 190, 110}, y[] = {10, 60, 10, 10};
    ops->drawPolyline(x, y, 4, &s, ctx);
    ops->drawEllipse(150, 70, 20, 10, &s, ctx);
    const DeviceColor green{0, 160, 0, 255};
    ops->drawText(150, 90, "a(b)\\c \xc3\xa9", -1, 0, &green, ctx);
    const uint8_t r[] = {255, 0, 0, 255}, g[] = {0, 255, 0, 255}, b[] = {0, 0, 255, 0};
    ops->drawImage(160, 20, 4, 1, 5, 5, r, g, b, ctx);
    ops->unclip(ctx);
    endEPSExport(&w);
    const std::string path = writeTemp("eps_writer_test.eps", c.bytes);
    ASSERT_FALSE(path.empty());
    int status = 0;
    // The nullpage device interprets the file without producing an image, so this run is purely a
    // check for PostScript errors. Standard error is merged in so that messages end up in the
    // captured text.
    std::string out = runAndCapture(
        "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=nullpage '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Error"), std::string::npos) << out;

    // Everything inside the bounding box.
    out = runAndCapture("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=bbox '" + path + "' 2>&1", &status);
    double x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    const size_t at = out.find("%%HiResBoundingBox:");
    ASSERT_NE(at, std::string::npos) << out;
    // In a scanf format two percent signs match one, hence four for the "%%" that begins the line.
    ASSERT_EQ(std::sscanf(out.c_str() + at, "%%%%HiResBoundingBox: %lf %lf %lf %lf", &x0, &y0, &x1, &y1), 4);
    EXPECT_GE(x0, -0.1);  // within a rasterising pixel's fraction
    EXPECT_GE(y0, -0.1);
    EXPECT_LE(x1, 200.1);
    EXPECT_LE(y1, 100.1);

    // Rendered: the image's first stored row is at the top.
    const std::string pgm = testing::TempDir() + "eps_writer_test.pgm";
    // At 72 dpi one pixel is one point, and -dEPSCrop cuts the page to the bounding box, which
    // gives exactly 200 by 100 pixels. One alpha bit turns antialiasing off.
    out = runAndCapture("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r72 -dEPSCrop "
                        "-dGraphicsAlphaBits=1 -dTextAlphaBits=1 -sOutputFile='" + pgm + "' '" +
                            path + "' 2>&1",
                        &status);
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(readGreymap(pgm, &width, &height, &pixels)) << out;
    ASSERT_EQ(width, 200);
    ASSERT_EQ(height, 100);
    // Greymap rows run from the top down while PostScript's y runs upwards. Row 10, column 25 is
    // index 10 * 200 + 25 = 2025, inside the black row; row 90 lies in the white one. An image
    // written upside down would swap the two.
    EXPECT_LT(pixels[size_t(10 * width + 25)], 50);   // top left: black
    EXPECT_GT(pixels[size_t(90 * width + 25)], 200);  // bottom left: white
    std::remove(pgm.c_str());
    std::remove(path.c_str());
}
