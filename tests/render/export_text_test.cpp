// Text on the two export devices: the baseline and left end of every
// alignment alike in the PDF and the EPS file, math glyph runs and rules
// where the layout put them, Symbol for Greek letters and math symbols,
// "?" for characters no font has, control bytes escaped inside strings,
// and dimmed controls drawn opaque.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "figures/device.h"
#include "figures/style.h"
#include "render/controls.h"
#include "render/eps/eps_writer.h"
#include "render/export_text.h"
#include "render/figure_text.h"
#include "render/output_sink.h"
#include "render/pdf/pdf_device.h"
#include "render/pdf/pdf_fonts.h"
#include "render/pdf/pdf_writer.h"
#include "tests/support/recording_device.h"

using namespace orv;

namespace export_text_test {

struct Bytes {
    std::string bytes;
    OutputSink sink{&write, 0};
    Bytes() { sink.data = reinterpret_cast<intptr_t>(this); }
    Bytes(const Bytes&) = delete;
    static bool write(const char* b, int64_t n, intptr_t data) {
        reinterpret_cast<Bytes*>(data)->bytes.append(b, size_t(n));
        return true;
    }
};

// The whole PDF file of one page drawn by fn(ops, context).
template <typename Fn>
std::string pdfFile(Fn fn, double fontSize = 9) {
    Bytes b;
    PDFExport e;
    EXPECT_EQ(initPDFWriter(&e, 400, 300, 1, fontSize, &b.sink), 0);
    fn(&kPDFDeviceOps, reinterpret_cast<intptr_t>(&e));
    endPDFPage(&e.writer);
    setPDFCreator(&e.writer);
    EXPECT_EQ(finishPDFDocument(&e.writer), 0);
    return b.bytes;
}

std::string pdfContent(const std::string& file) {
    const size_t a = file.find("stream\n");
    const size_t b = file.find("endstream\n");
    if (a == std::string::npos || b == std::string::npos) return "";
    return file.substr(a + 7, b - a - 7);
}

// The whole EPS file of the drawing of fn(ops, context).
template <typename Fn>
std::string epsFile(Fn fn, double fontSize = 9) {
    Bytes b;
    EPSWriter w;
    writeEPSHeader(&w, 400, 300, 1, 1, fontSize, &b.sink);
    fn(&kEPSDeviceOps, reinterpret_cast<intptr_t>(&w));
    endEPSExport(&w);
    return b.bytes;
}

std::vector<std::string> linesOf(const std::string& s) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('\n', at);
        if (end == std::string::npos) end = s.size();
        lines.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The body of a PostScript or PDF string literal beginning at s[at] == '('
// read back: escapes resolved. *end: the index after the closing ')'.
std::string readLiteral(const std::string& s, size_t at, size_t* end) {
    std::string out;
    size_t i = at + 1;
    int depth = 0;
    while (i < s.size()) {
        const char c = s[i++];
        if (c == '\\' && i < s.size()) {
            const char e = s[i++];
            switch (e) {
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                default:
                    if (e >= '0' && e <= '7') {
                        int v = e - '0';
                        for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '7'; ++k)
                            v = v * 8 + (s[i++] - '0');
                        out += char(v);
                    } else {
                        out += e;
                    }
            }
        } else if (c == '(') {
            ++depth;
            out += c;
        } else if (c == ')') {
            if (depth == 0) break;
            --depth;
            out += c;
        } else {
            out += c;
        }
    }
    if (end) *end = i;
    return out;
}

// One text object of the PDF content: where its text starts (the Td lines
// added up), its font switches and strings.
struct PDFTextObject {
    double left = 0, baseline = 0;
    std::string shown;  // the strings; "/FS " or "/FT " where the font changes (Times first)
};

std::vector<PDFTextObject> pdfTextObjects(const std::string& content) {
    std::vector<PDFTextObject> objects;
    PDFTextObject* current = nullptr;
    std::string font = "FT", shownFont = "FT";
    for (const std::string& line : linesOf(content)) {
        if (line == "BT") {
            objects.emplace_back();
            current = &objects.back();
            font = shownFont = "FT";
        } else if (line == "ET") {
            current = nullptr;
        } else if (current != nullptr) {
            double a = 0, b = 0;
            char name[8] = {0};
            if (line.size() > 3 && line.compare(line.size() - 3, 3, " Td") == 0 &&
                std::sscanf(line.c_str(), "%lf %lf", &a, &b) == 2) {
                current->left += a;
                current->baseline += b;
            } else if (line.size() > 3 && line.compare(line.size() - 3, 3, " Tf") == 0 &&
                       std::sscanf(line.c_str(), "/%7s", name) == 1) {
                font = name;
            } else if (line.size() > 4 && line[0] == '(' && line.compare(line.size() - 3, 3, " Tj") == 0) {
                if (font != shownFont) current->shown += "/" + font + " ";
                shownFont = font;
                current->shown += readLiteral(line, 0, nullptr);
            }
        }
    }
    return objects;
}

// One text of the EPS body: "(...)X Y shl" or "[...]X Y rhl" and the like.
struct EPSText {
    double x = 0, y = 0;
    std::string show;     // shl, shc, shr, rhl, rhc, rhr
    std::string strings;  // the literals read back, "Fsy "/"Ftx " before each font change
};

std::vector<EPSText> epsTexts(const std::string& file) {
    std::vector<EPSText> texts;
    const size_t body = file.find("\n1 setlinejoin 1 setlinecap\n");
    if (body == std::string::npos) return texts;
    size_t i = body + 28;
    while (i < file.size()) {
        const char c = file[i];
        if (c != '(' && c != '[') {
            ++i;
            continue;
        }
        EPSText t;
        if (c == '(') {
            t.strings = readLiteral(file, i, &i);
        } else {
            ++i;
            while (i < file.size() && file[i] != ']') {
                if (file[i] == '(') {
                    t.strings += readLiteral(file, i, &i);
                } else if (file.compare(i, 3, "Fsy") == 0 || file.compare(i, 3, "Ftx") == 0) {
                    t.strings += file.substr(i, 3) + " ";
                    i += 3;
                } else {
                    ++i;
                }
            }
            ++i;
        }
        char show[8] = {0};
        if (std::sscanf(file.c_str() + i, "%lf %lf %7s", &t.x, &t.y, show) == 3) {
            t.show = show;
            texts.push_back(t);
        }
    }
    return texts;
}

// ---------------------------------------------------------------------------

TEST(ExportText, OneBaselineAndLeftEndForEveryAlignmentInBothFiles) {
    // "Ag" at (50, 100): its width is (722 + 500) / 1000 of the font size.
    struct Case {
        uint64_t align;
        double size;
        double baseline;  // the EPS device's rule
        double left;
    } cases[] = {
        {0x8, 9, 100, 44.501},       // 'b': on the anchor, centred
        {0x9, 9, 100, 51},           // 'lb': one point right of the anchor
        {0xA, 9, 100, 50 - 10.998 - 1},
        {0x4, 9, 91, 44.501},        // below: one font size down
        {0x5, 9, 91, 51},
        {0x0, 9, 98.002, 44.501},    // centred: 0.222 font sizes down
        {0x2, 9, 98.002, 38.002},
        {0x8, 14, 100, 50 - 8.554},
        {0x4, 14, 86, 50 - 8.554},
        {0x1, 14, 100 - 3.108, 51},
        {0x8, 5.5, 100, 50 - 3.3605},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "align " << c.align << " size " << c.size);
        EXPECT_DOUBLE_EQ(exportTextBaseline(100, c.align, c.size), c.baseline);
        const std::string pdf = pdfFile([&](const DeviceOps* ops, intptr_t ctx) {
            ops->drawText(50, 100, "Ag", 2, c.align, nullptr, ctx);
        }, c.size);
        const auto objects = pdfTextObjects(pdfContent(pdf));
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_NEAR(objects[0].baseline, c.baseline, 1e-4);
        EXPECT_NEAR(objects[0].left, c.left, 1e-4);
        EXPECT_EQ(objects[0].shown, "Ag");

        const std::string eps = epsFile([&](const DeviceOps* ops, intptr_t ctx) {
            ops->drawText(50, 100, "Ag", 2, c.align, nullptr, ctx);
        }, c.size);
        const auto texts = epsTexts(eps);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NEAR(texts[0].y, c.baseline, 0.006);  // two decimals in the file
        EXPECT_EQ(texts[0].x, 50);
        EXPECT_EQ(texts[0].show, (c.align & 0x1) ? "shl" : (c.align & 0x2) ? "shr" : "shc");
        EXPECT_NEAR(exportTextLeft(50, c.align, (722 + 500) * c.size / 1000), c.left, 1e-9);
    }
}

// A device that records the text and rule calls of the math layout and
// hands every call on to an export device.
struct Tee {
    struct Text {
        double x, y;
        std::string text;
        uint64_t align;
    };
    DeviceOps ops{};
    const DeviceOps* inner = nullptr;
    intptr_t innerContext = 0;
    std::vector<Text> texts;
    std::vector<std::vector<double>> rules;  // x0, y0, x1, y1, ... of each polyline

    static Tee* of(intptr_t c) { return reinterpret_cast<Tee*>(c); }
    static void text(double x, double y, const char* t, int64_t n, uint64_t align, const DeviceColor* colour,
                     intptr_t c) {
        of(c)->texts.push_back({x, y, std::string(t, size_t(n < 0 ? std::strlen(t) : size_t(n))), align});
        of(c)->inner->drawText(x, y, t, n, align, colour, of(c)->innerContext);
    }
    static void polyline(const double* x, const double* y, int64_t n, const DrawStyle* s, intptr_t c) {
        std::vector<double> points;
        for (int64_t i = 0; i < n; ++i) points.push_back(x[i]), points.push_back(y[i]);
        of(c)->rules.push_back(points);
        of(c)->inner->drawPolyline(x, y, n, s, of(c)->innerContext);
    }
    static void ellipse(double cx, double cy, double rx, double ry, const DrawStyle* s, intptr_t c) {
        of(c)->inner->drawEllipse(cx, cy, rx, ry, s, of(c)->innerContext);
    }
    static void measure(const char* t, int64_t n, double* w, double* h, double* d, double* a, intptr_t c) {
        of(c)->inner->measureText(t, n, w, h, d, a, of(c)->innerContext);
    }

    Tee(const DeviceOps* device, intptr_t context) : inner(device), innerContext(context) {
        ops = *device;
        ops.drawText = &text;
        ops.drawPolyline = &polyline;
        ops.drawEllipse = &ellipse;
        ops.measureText = &measure;
    }
    intptr_t context() { return reinterpret_cast<intptr_t>(this); }
};

TEST(ExportText, MathGlyphRunsAndRulesLieWhereTheLayoutPutThem) {
    const char* formula = "$\\frac{a}{b}+\\sqrt{x}$";
    std::vector<double> scratch(1 << 16);
    for (const double size : {9.0, 12.0}) {
        SCOPED_TRACE(testing::Message() << "font size " << size);
        Tee* pdfTee = nullptr;
        std::vector<Tee::Text> pdfTexts;
        std::vector<std::vector<double>> pdfRules;
        const std::string pdf = pdfFile([&](const DeviceOps* ops, intptr_t ctx) {
            Tee tee(ops, ctx);
            pdfTee = &tee;
            drawFigureText(200, 150, formula, -1, 0, nullptr, true, false, scratch.data(),
                           int64_t(scratch.size()), &tee.ops, tee.context());
            pdfTexts = tee.texts;
            pdfRules = tee.rules;
        }, size);
        ASSERT_NE(pdfTee, nullptr);
        // The glyph runs: a, b, +, x, each drawn on its baseline with bit 0x8.
        ASSERT_EQ(pdfTexts.size(), 4u);
        const std::string content = pdfContent(pdf);
        const auto objects = pdfTextObjects(content);
        ASSERT_EQ(objects.size(), pdfTexts.size());
        for (size_t i = 0; i < objects.size(); ++i) {
            SCOPED_TRACE(pdfTexts[i].text);
            EXPECT_EQ(pdfTexts[i].align & 0xC, 0x8u);
            EXPECT_NEAR(objects[i].baseline, pdfTexts[i].y, 1e-4);  // exactly at the anchor
            EXPECT_NEAR(objects[i].left, pdfTexts[i].x + 1, 1e-4);
            EXPECT_EQ(objects[i].shown, pdfTexts[i].text);
        }
        // Every rule's points stand in the content as the layout gave them.
        ASSERT_GE(pdfRules.size(), 2u);
        for (const auto& rule : pdfRules) {
            for (size_t k = 0; k + 1 < rule.size(); k += 2) {
                bool found = false;
                for (const std::string& line : linesOf(content)) {
                    double px = 0, py = 0;
                    char op[4] = {0};
                    if (std::sscanf(line.c_str(), "%lf %lf %3s", &px, &py, op) == 3 &&
                        (std::strcmp(op, "m") == 0 || std::strcmp(op, "l") == 0) &&
                        std::fabs(px - rule[k]) < 1e-4 && std::fabs(py - rule[k + 1]) < 1e-4) {
                        found = true;
                    }
                }
                EXPECT_TRUE(found) << "rule point " << rule[k] << " " << rule[k + 1];
            }
        }
        // Neither bar strikes through the glyphs below it: the fraction bar
        // (the lowest horizontal rule, between the two runs a and b) lies
        // above the top of "b" (its published height 683 / 1000), the root's
        // bar above the top of "x" (the x-height, 450 / 1000).
        const Tee::Text& a = pdfTexts[0];
        const Tee::Text& b = pdfTexts[1];
        const Tee::Text& x = pdfTexts[3];
        ASSERT_EQ(a.text, "a");
        ASSERT_EQ(b.text, "b");
        ASSERT_EQ(x.text, "x");
        double fractionBar = NAN, rootBar = NAN;
        for (const auto& rule : pdfRules) {
            for (size_t k = 0; k + 3 < rule.size(); k += 2) {
                if (rule[k + 1] != rule[k + 3]) continue;  // horizontal segments only
                const double y = rule[k + 1];
                if (y < a.y && y > b.y) fractionBar = std::isnan(fractionBar) ? y : std::fmin(fractionBar, y);
                if (std::fmin(rule[k], rule[k + 2]) <= x.x + 1 && std::fmax(rule[k], rule[k + 2]) >= x.x + 1 &&
                    y > x.y)
                    rootBar = std::isnan(rootBar) ? y : std::fmin(rootBar, y);
            }
        }
        ASSERT_FALSE(std::isnan(fractionBar));
        ASSERT_FALSE(std::isnan(rootBar));
        EXPECT_GT(fractionBar, b.y + 0.683 * size);
        EXPECT_GT(rootBar, x.y + 0.450 * size);

        // The EPS file puts the same runs at the same baselines.
        std::vector<Tee::Text> epsRuns;
        const std::string eps = epsFile([&](const DeviceOps* ops, intptr_t ctx) {
            Tee tee(ops, ctx);
            drawFigureText(200, 150, formula, -1, 0, nullptr, true, false, scratch.data(),
                           int64_t(scratch.size()), &tee.ops, tee.context());
            epsRuns = tee.texts;
        }, size);
        const auto texts = epsTexts(eps);
        ASSERT_EQ(texts.size(), epsRuns.size());
        ASSERT_EQ(texts.size(), pdfTexts.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            EXPECT_NEAR(epsRuns[i].y, pdfTexts[i].y, 1e-9);
            EXPECT_NEAR(texts[i].y, objects[i].baseline, 0.006);
            EXPECT_NEAR(texts[i].x + 1, objects[i].left, 0.006);
            EXPECT_EQ(texts[i].show, "shl");
        }
    }
}

TEST(ExportText, SymbolDrawsWhatTheTextFontLacksAndQuestionMarksTheRest) {
    struct Case {
        const char* text;
        const char* pdf;  // the strings, "/FS " or "/FT " before a font change
        const char* eps;  // "Fsy " or "Ftx " before a font change
        double width;     // thousandths of the size
    } cases[] = {
        {"a\xce\xb1" "b", "a/FS a/FT b", "aFsy aFtx b", 444 + 631 + 500},               // alpha
        {"\xce\xb1\xc2\xb2+\xce\xb2\xe2\x82\x81", "/FS a/FT \xb2+/FS b/FT ?", "Fsy aFtx \xb2+Fsy bFtx ?",
         631 + 250 + 564 + 549 + 444},                                                  // superscript two in Times
        {"\xe2\x88\x91\xe2\x88\xab\xe2\x88\x9e\xe2\x89\xa4\xe2\x89\xa5\xe2\x89\xa0\xe2\x86\x92\xe2\x88\x82\xe2\x88\x87",
         "/FS \xe5\xf2\xa5\xa3\xb3\xb9\xae\xb6\xd1", "Fsy \xe5\xf2\xa5\xa3\xb3\xb9\xae\xb6\xd1",
         713 + 274 + 713 + 549 + 549 + 549 + 987 + 494 + 713},
        {"\xce\xa9\xe2\x84\xa6\xce\x94\xe2\x88\x86\xce\xbc", "/FS WWDDm", "Fsy WWDDm",
         768 + 768 + 612 + 612 + 576},  // Greek capitals and their look-alike signs, Greek mu
        {"\xe2\x88\x92" "1", "/FS -/FT 1", "Fsy -Ftx 1", 549 + 500},  // the minus sign
        {"\xe6\x97\xa5\xe6\x9c\xac", "??", "??", 444 + 444},          // CJK: no font has it
        {"\xf0\x9f\x98\x80!", "?!", "?!", 444 + 333},                 // an emoji
        {"x\xff", "x?", "x?", 500 + 444},                             // a broken sequence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string pdf = pdfFile([&](const DeviceOps* ops, intptr_t ctx) {
            ops->drawText(50, 100, c.text, -1, 0x9, nullptr, ctx);
        });
        const auto objects = pdfTextObjects(pdfContent(pdf));
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0].shown, c.pdf);
        EXPECT_NEAR(objects[0].baseline, 100, 1e-9);
        EXPECT_NEAR(objects[0].left, 51, 1e-9);
        const bool symbol = std::strstr(c.pdf, "/FS") != nullptr;
        // Symbol is declared with its own encoding, Times-Roman with WinAnsiEncoding.
        EXPECT_EQ(pdf.find("/FS << /Type /Font /Subtype /Type1 /BaseFont /Symbol >>\n") != std::string::npos,
                  symbol);
        EXPECT_NE(pdf.find("/FT << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding "
                           "/WinAnsiEncoding >>\n"),
                  std::string::npos);

        const std::string eps = epsFile([&](const DeviceOps* ops, intptr_t ctx) {
            ops->drawText(50, 100, c.text, -1, 0x9, nullptr, ctx);
        });
        const auto texts = epsTexts(eps);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0].strings, c.eps);
        EXPECT_EQ(texts[0].show, symbol ? "rhl" : "shl");

        // Both devices measure what they draw, alike.
        double pdfWidth = -1, epsWidth = -1;
        PDFExport e;
        e.fontSize = 10;
        kPDFDeviceOps.measureText(c.text, -1, &pdfWidth, nullptr, nullptr, nullptr, reinterpret_cast<intptr_t>(&e));
        EPSWriter w;
        w.fontSize = 10;
        kEPSDeviceOps.measureText(c.text, -1, &epsWidth, nullptr, nullptr, nullptr, reinterpret_cast<intptr_t>(&w));
        EXPECT_NEAR(pdfWidth, c.width / 100, 1e-9);
        EXPECT_NEAR(epsWidth, c.width / 100, 1e-9);
    }
    // The prolog defines the fonts and the procedures of runs.
    const std::string eps = epsFile([](const DeviceOps*, intptr_t) {});
    EXPECT_NE(eps.find("\n/Ftx currentfont def\n/Fsy/Symbol findfont 9 scalefont def\n"), std::string::npos);
}

TEST(ExportText, BothDevicesMeasureLineHeightsAlike) {
    for (const double size : {9.0, 10.0, 24.0}) {
        double h[2] = {0, 0}, d[2] = {0, 0}, a[2] = {0, 0}, w[2] = {0, 0};
        PDFExport e;
        e.fontSize = size;
        kPDFDeviceOps.measureText("0", 1, &w[0], &h[0], &d[0], &a[0], reinterpret_cast<intptr_t>(&e));
        EPSWriter v;
        v.fontSize = size;
        kEPSDeviceOps.measureText("0", 1, &w[1], &h[1], &d[1], &a[1], reinterpret_cast<intptr_t>(&v));
        for (int k = 0; k < 2; ++k) {
            EXPECT_DOUBLE_EQ(w[k], 0.5 * size);
            EXPECT_DOUBLE_EQ(h[k], 1.3 * size);
            EXPECT_NEAR(d[k], (-0.217 + 0.15) * size, 1e-12);
            EXPECT_NEAR(a[k], 0.225 * size, 1e-12);
        }
    }
}

TEST(ExportText, ControlBytesInStringsAreEscapes) {
    // Every byte below 32, a forged structure comment after a line break,
    // the delimiters and the backslash.
    std::string text = "a\n%%EOF\r%%BoundingBox: 0 0 1 1\t(p)\\q)";
    for (int b = 1; b < 32; ++b) text += char(b);
    text += "%!PS\n";
    for (const uint64_t align : {uint64_t(0x9), uint64_t(0x0), uint64_t(0x6)}) {
        const std::string eps = epsFile([&](const DeviceOps* ops, intptr_t ctx) {
            ops->drawText(50, 100, text.data(), int64_t(text.size()), align, nullptr, ctx);
        });
        // The structure comments are the file's own, and no line begins
        // inside the string.
        std::vector<std::string> comments;
        for (const std::string& line : linesOf(eps))
            if (line.rfind("%%", 0) == 0 || line.rfind("%!", 0) == 0) comments.push_back(line);
        const std::vector<std::string> want = {"%!PS-Adobe-3.0 EPSF-3.0", "%%Creator: Orvaline 6.5",
                                               "%%BoundingBox: 0 0 400 300 ", "%%EndComments", "%%EOF"};
        EXPECT_EQ(comments, want);
        const size_t at = eps.find("(a\\n");
        ASSERT_NE(at, std::string::npos);
        size_t end = 0;
        EXPECT_EQ(readLiteral(eps, at, &end), text);
        for (size_t i = at; i < end; ++i) EXPECT_GE(uint8_t(eps[i]), 32) << "byte " << i - at;

        const std::string pdf = pdfFile([&](const DeviceOps* ops, intptr_t ctx) {
            ops->drawText(50, 100, text.data(), int64_t(text.size()), align, nullptr, ctx);
        });
        // One line of text in one string: the newline is no line break.
        const auto objects = pdfTextObjects(pdfContent(pdf));
        ASSERT_EQ(objects.size(), 1u);
        EXPECT_EQ(objects[0].shown, text);
        EXPECT_NEAR(objects[0].baseline, exportTextBaseline(100, align, 9), 1e-4);
        size_t eofs = 0;
        for (const std::string& line : linesOf(pdf)) eofs += line.rfind("%%EOF", 0) == 0;
        EXPECT_EQ(eofs, 1u);
        const size_t literal = pdf.find("(a\\n");
        ASSERT_NE(literal, std::string::npos);
        EXPECT_EQ(readLiteral(pdf, literal, &end), text);
        for (size_t i = literal; i < end; ++i) EXPECT_GE(uint8_t(pdf[i]), 32) << "byte " << i - literal;
    }
}

TEST(ExportText, DimmedControlsAreOpaqueAndLighter) {
    using test_support::DrawOp;
    using test_support::RecordingDevice;
    // A device with y up draws the vector forms, as the export devices do.
    RecordingDevice dev(test_support::kYAxisUp);
    ControlLook look;
    look.dimmed = true;
    const double positions[] = {0.3};
    drawCheckBox(10, 100, kControlMarked, "on", 2, look, &dev.ops, dev.context());
    drawRadioButton(10, 80, kControlMarked, "fast", 4, look, &dev.ops, dev.context());
    drawPushButton(10, 60, -1, "run", 3, true, look, &dev.ops, dev.context(), nullptr);
    drawTextField(10, 40, 80, "3.5", 3, true, 1, 2, look, &dev.ops, dev.context(), nullptr);
    drawPopupMenu(10, 20, -1, "small", 5, false, look, &dev.ops, dev.context(), nullptr);
    drawPopupList(150, 100, 60, "small\0large", 12, 1, 2, look, &dev.ops, dev.context(), nullptr);
    drawSlider(150, 20, 100, positions, nullptr, 1, false, false, look, &dev.ops, dev.context());
    ControlLook red = look;
    red.colour = makeColor(200, 0, 0);
    drawControlLabel(150, 60, "gain", 4, red, &dev.ops, dev.context());
    int shapes = 0;
    for (const auto& call : dev.calls) {
        if (call.hasStyle) {
            ++shapes;
            EXPECT_EQ(colorAlpha(call.style.lineColor), 255);
            if (call.style.styleFlags & kStyleFill) {
                EXPECT_EQ(colorAlpha(call.style.fillColor), 255);
            }
            // Black outlines become the grey halfway to white.
            if (uint8_t(call.style.lineStyle) > 32 && colorRed(call.style.lineColor) != 255) {
                EXPECT_EQ(call.style.lineColor, makeColor(127, 127, 127));
            }
        }
        if (call.op == DrawOp::Text && call.hasColor) {
            EXPECT_EQ(call.color.alpha, 255) << call.text;
            if (call.text == "gain") {
                EXPECT_EQ(call.color.red, 227);
                EXPECT_EQ(call.color.green, 127);
            }
        }
    }
    EXPECT_GT(shapes, 10);
    // In a PDF file: no transparency at all.
    const std::string pdf = pdfFile([&](const DeviceOps* ops, intptr_t ctx) {
        drawCheckBox(10, 100, kControlMarked, "on", 2, look, ops, ctx);
        drawPopupMenu(10, 20, -1, "small", 5, false, look, ops, ctx, nullptr);
        drawTextField(10, 40, 80, "3.5", 3, true, 1, 2, look, ops, ctx, nullptr);
    });
    EXPECT_EQ(pdf.find("/ExtGState"), std::string::npos);
    EXPECT_EQ(pdf.find(" gs\n"), std::string::npos);
    EXPECT_NE(pdf.find("0.4980392 0.4980392 0.4980392 RG\n"), std::string::npos);
}

}  // namespace export_text_test
