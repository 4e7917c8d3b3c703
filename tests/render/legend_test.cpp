// Titles and legends on the recording device: margins mx = my = 8, "M"
// 12 high (f = 6), each byte 6 wide, the record's tick character 6 wide.
//
// The reference legend: two lines "ab" and "cde" in a plot (0, 400, 0, 300)
// (y downwards). w = max(12, 18) + 6 = 24, g = 12, W = 24 + 12 + 6 = 42,
// p = 12 + 4 = 16, half sizes 21 and 16.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "render/legend.h"
#include "render/markers.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

// Length in doubles of the work buffer. The same constant sizes the vectors and is passed as their
// capacity, so the two must change together.
constexpr int64_t kScratch = 1 << 15;

// The order of y0 and y1 fixes the device direction: y0 < y1 means y grows downwards. The top
// margin and the sign of tickCharHeight follow it, so the outer rectangle lies 20 beyond y0,
// outside the plot, either way. With y0 = 30 and y1 = 300 the outer edge is 10; with y0 = 300 and
// y1 = 0 it is 320.
orv::ScaleRecord plotRecord(double x0, double x1, double y0, double y1, int64_t options = 0) {
    orv::ScaleRecord s{};
    const double plot[4] = {x0, x1, y0, y1};
    for (int i = 0; i < 4; ++i) {
        s.plotRect[i] = plot[i];
        s.outerRect[i] = plot[i];
    }
    s.outerRect[0] -= 30;
    s.outerRect[2] += y0 < y1 ? -20 : 20;
    s.tickCharWidth = 6;
    s.tickCharHeight = y0 < y1 ? 12 : -12;
    s.options = orv::kOptionLegend | options;
    // A position this far outside the plot counts as not dragged; the tests that leave it alone
    // expect the automatic corner.
    s.legendDragX = s.legendDragY = -1e9;
    return s;
}

// One legend entry: the packed style of readElementStyle.
std::vector<double> entry(char lineStyle, uint8_t flags, char marker, orv::Color line = 0xFF0000FFu,
                          orv::Color fill = 0xFF00FF00u) {
    // An entry is eight doubles used as raw storage: bytes are copied in with memcpy, never
    // converted to numbers. Slot 1 holds line style and flags, 2 the line colour, 3 the fill
    // colour and 5 the marker; the others stay zero.
    std::vector<double> e(8, 0.0);
    uint8_t b[8] = {uint8_t(lineStyle), flags};
    std::memcpy(&e[1], b, 8);
    std::memset(b, 0, 8);
    std::memcpy(b, &line, 4);
    std::memcpy(&e[2], b, 8);
    // No clearing is needed before this copy, because it overwrites the same four bytes as the
    // line colour and the upper four are still zero.
    std::memcpy(b, &fill, 4);
    std::memcpy(&e[3], b, 8);
    // The marker sets one byte only, so without this the remaining bytes of the fill colour would
    // end up in slot 5.
    std::memset(b, 0, 8);
    b[0] = uint8_t(marker);
    std::memcpy(&e[5], b, 8);
    return e;
}

// Owns all the buffers one drawLegend call needs, so that a test only states entries and text. The
// entries lie end to end, eight doubles each, and n() derives their count from that.
struct Legend {
    std::vector<double> entries;
    std::string text;
    // No layout in these tests yields -7, so a box still holding it shows that drawLegend wrote
    // nothing back.
    double box[4] = {-7, -7, -7, -7};
    std::vector<double> scratch = std::vector<double>(kScratch, 0.0);

    Legend(std::vector<std::vector<double>> es, std::string t) : text(std::move(t)) {
        for (const auto& e : es) entries.insert(entries.end(), e.begin(), e.end());
    }
    int64_t n() const { return int64_t(entries.size() / 8); }
    // The four box elements are passed as separate output pointers; after a successful draw they
    // hold centre x, centre y, half width and half height.
    void draw(const orv::ScaleRecord& s, bool framed, const orv::FigureStyle* style,
              RecordingDevice& dev) {
        orv::drawLegend(s, n(), int64_t(text.size()), text.data(), entries.data(), framed, style,
                        &box[0], &box[1], &box[2], &box[3], scratch.data(),
                        int64_t(scratch.size()), &dev.ops, dev.context());
    }
};

// Blank line style, no fill flag and no marker: these entries add no polylines of their own, so
// tests using them can count the boxes alone.
Legend twoLines() { return Legend({entry(' ', 1, 0), entry(' ', 1, 0)}, "ab\ncde"); }

// Checks the geometry without drawing. For the top right corner the centre is 400 - 1 - 21 = 378
// across and 1 + 16 = 17 down; the box then starts at 357, with the sample 7 and the text 14 to
// the right of that edge. The first line is half a pitch below the top edge, 1 + 8 = 9.
TEST(Legend, LayoutInEachCorner) {
    struct Case {
        const char* what;
        double y0, y1;
        bool framed;
        int64_t options;
        double cx, cy, sampleX, textX, first, step;
    } cases[] = {
        {"top right", 0, 300, false, 0, 378, 17, 364, 371, 9, 16},
        // Framed: gaps of mx and my instead of 1.
        {"framed", 0, 300, true, 0, 371, 24, 357, 364, 16, 16},
        {"left", 0, 300, false, 0x400000, 22, 17, 8, 15, 9, 16},
        // 300 - my - 1 - 2p + hh
        {"bottom", 0, 300, false, 0x800000, 378, 275, 364, 371, 267, 16},
        // y upwards: from the top (300) down; the first line is the highest.
        {"y up", 300, 0, false, 0, 378, 283, 364, 371, 291, -16},
        {"y up, bottom", 300, 0, false, 0x800000, 378, 25, 364, 371, 33, -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDevice dev;
        Legend l = twoLines();
        const orv::ScaleRecord s = plotRecord(0, 400, c.y0, c.y1, c.options);
        // Left uninitialised, so the values may only be compared once layoutLegend has returned
        // true; ASSERT_TRUE ends the test otherwise.
        double out[9];
        ASSERT_TRUE(orv::layoutLegend(s, 2, int64_t(l.text.size()), l.text.data(), c.framed,
                                      nullptr, l.scratch.data(), kScratch, &dev.ops,
                                      dev.context(), &out[0], &out[1], &out[2], &out[3], &out[4],
                                      &out[5], &out[6], &out[7], &out[8]));
        // The half sizes and the last value are the same in every case, since the text does not
        // change: corner, frame and axis direction only move the legend.
        const double expected[9] = {c.cx, c.cy, 21, 16, c.sampleX, c.textX, c.first, c.step, 6};
        for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(out[i], expected[i]) << i;
    }
}

// The cases come in pairs one unit apart, on either side of each limit. Width 43 leaves 41 for W =
// 42 and fails, 44 leaves exactly 42 and passes; framed, 57 leaves 41 and 58 leaves 42. Height 41
// leaves 39 for the needed 40, and 42 leaves 40.
TEST(Legend, TooLargeIsNotDrawnAndKeepsItsBox) {
    // W = 42 must not exceed the width less 2 (16 framed); n p + my = 40
    // must not exceed the height less 2 (16 framed).
    struct Case {
        double width, height;
        bool framed, fits;
    } cases[] = {
        {43, 300, false, false}, {44, 300, false, true}, {57, 300, true, false},
        {58, 300, true, true},    {400, 41, false, false}, {400, 42, false, true},
        {400, 55, true, false},  {400, 56, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " framed " << c.framed);
        RecordingDevice dev;
        Legend l = twoLines();
        l.draw(plotRecord(0, c.width, 0, c.height), c.framed, nullptr, dev);
        if (c.fits) {
            EXPECT_DOUBLE_EQ(l.box[2], 21);
            EXPECT_DOUBLE_EQ(l.box[3], 16);
            EXPECT_EQ(dev.texts().size(), 2u);
        } else {
            // A legend that does not fit must leave the caller's box as it was, not zero it or
            // store the size that failed.
            for (double b : l.box) EXPECT_EQ(b, -7);
            EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
            EXPECT_EQ(dev.count(DrawOp::Text), 0u);
        }
    }
}

TEST(Legend, DrawsBoxSamplesAndTextsInOrder) {
    RecordingDevice dev;
    Legend l = twoLines();
    const orv::FigureStyle& style = orv::builtinFigureStyle();
    l.draw(plotRecord(0, 400, 0, 300), false, &style, dev);
    EXPECT_DOUBLE_EQ(l.box[0], 378);
    EXPECT_DOUBLE_EQ(l.box[1], 17);
    EXPECT_DOUBLE_EQ(l.box[2], 21);
    EXPECT_DOUBLE_EQ(l.box[3], 16);
    // Legend font first, figure font last; the box in the legend style.
    ASSERT_FALSE(dev.calls.empty());
    EXPECT_EQ(dev.calls.front().op, DrawOp::Font);
    EXPECT_EQ(dev.calls.back().op, DrawOp::Font);
    const auto boxes = dev.of(DrawOp::Polyline);
    ASSERT_EQ(boxes.size(), 1u);
    const DrawCall& box = *boxes[0];
    ASSERT_EQ(box.x.size(), 5u);
    // The rectangle is closed by repeating its first corner, hence five points: 378 - 21 = 357 to
    // 378 + 21 = 399 across, 17 - 16 = 1 to 17 + 16 = 33 down.
    const double xs[5] = {357, 357, 399, 399, 357}, ys[5] = {1, 33, 33, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(box.x[size_t(i)], xs[i]);
        EXPECT_DOUBLE_EQ(box.y[size_t(i)], ys[i]);
    }
    EXPECT_EQ(box.style.fillColor, style.legend.fillColor);
    EXPECT_EQ(box.style.styleFlags, style.legend.styleFlags);
    const auto texts = dev.of(DrawOp::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text, "ab");
    EXPECT_EQ(texts[1]->text, "cde");
    EXPECT_DOUBLE_EQ(texts[0]->a[0], 371);
    EXPECT_DOUBLE_EQ(texts[0]->a[1], 9);
    // One line pitch below the first: 9 + 16 = 25.
    EXPECT_DOUBLE_EQ(texts[1]->a[1], 25);
    EXPECT_EQ(texts[0]->align, 0x1u);
    // Without a figure style: a thin black box, no font selected afterwards.
    RecordingDevice plain;
    Legend l2 = twoLines();
    l2.draw(plotRecord(0, 400, 0, 300), false, nullptr, plain);
    const auto b2 = plain.of(DrawOp::Polyline);
    ASSERT_EQ(b2.size(), 1u);
    EXPECT_EQ(b2[0]->style.lineStyle, 'n');
    EXPECT_EQ(b2[0]->style.lineColor, 0xFF000000u);
    EXPECT_EQ(b2[0]->style.styleFlags & orv::kStyleFill, 0);
    EXPECT_EQ(plain.calls.back().op, DrawOp::Text);
}

// The device variant and the record must agree on the direction: kYAxisUp goes with y0 > y1. The
// second line is then at the smaller y, 291 - 16 = 275, and the box centre lies midway between the
// two, at 283.
TEST(Legend, FirstEntryIsTheTopLineOnAYUpDevice) {
    RecordingDevice dev(test_support::kYAxisUp);
    Legend l = twoLines();
    l.draw(plotRecord(0, 400, 300, 0), false, nullptr, dev);
    const auto texts = dev.of(DrawOp::Text);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->text, "ab");
    EXPECT_DOUBLE_EQ(texts[0]->a[1], 291);
    EXPECT_DOUBLE_EQ(texts[1]->a[1], 275);
    EXPECT_DOUBLE_EQ(l.box[1], 283);
}

// A dragged legend yields two boxes: a filled shade at the automatic place, then the legend
// itself. The drag position is the left and top edge, not the centre, so the stored centre is 100
// + 21 = 121 and 50 + 16 = 66, or 250 - 16 = 234 with y upwards.
TEST(Legend, MovedLegendLeavesAShadedBox) {
    struct Case {
        const char* what;
        bool withStyle;
        bool yUp;
        uint32_t shade;
        double cx, cy;
    } cases[] = {
        // Left edge at 100, top edge at 50 (y down) or 250 (y up).
        {"built-in style", true, false, 0xFFBFBFBFu, 121, 66},
        {"no figure style", false, false, 0xFF636363u, 121, 66},
        {"y up", true, true, 0xFFBFBFBFu, 121, 234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDevice dev(c.yUp ? test_support::kYAxisUp : 0u);
        Legend l = twoLines();
        orv::ScaleRecord s = c.yUp ? plotRecord(0, 400, 300, 0) : plotRecord(0, 400, 0, 300);
        s.legendDragX = 100;
        s.legendDragY = c.yUp ? 250 : 50;
        l.draw(s, false, c.withStyle ? &orv::builtinFigureStyle() : nullptr, dev);
        const auto lines = dev.of(DrawOp::Polyline);
        // The order matters: the shade comes first, so that the legend is painted over it where
        // the two overlap.
        ASSERT_EQ(lines.size(), 2u);
        // The shade at the automatic place (centre 378, 17 or 283).
        const DrawCall& shade = *lines[0];
        EXPECT_DOUBLE_EQ(shade.x[0], 357);
        EXPECT_DOUBLE_EQ(shade.x[2], 399);
        // The first two corners lie on opposite horizontal edges, so their sum is twice the
        // centre, 2 * 17 = 34 or 2 * 283 = 566, whichever edge is drawn first.
        EXPECT_DOUBLE_EQ(shade.y[0] + shade.y[1], c.yUp ? 566 : 34);
        EXPECT_EQ(shade.style.fillColor, c.shade);
        EXPECT_EQ(shade.style.styleFlags & orv::kStyleFill, orv::kStyleFill);
        EXPECT_EQ(shade.style.lineWidth, 0);
        EXPECT_EQ(shade.style.lineColor, 0xFF000000u);
        // The legend where it was dragged, written back.
        const DrawCall& box = *lines[1];
        EXPECT_DOUBLE_EQ(box.x[0], 100);
        EXPECT_DOUBLE_EQ(box.x[2], 142);
        EXPECT_DOUBLE_EQ(l.box[0], c.cx);
        EXPECT_DOUBLE_EQ(l.box[1], c.cy);
        const auto texts = dev.of(DrawOp::Text);
        ASSERT_EQ(texts.size(), 2u);
        // The offsets inside the box are those of the automatic place: 100 + 14 = 114 across, and
        // half a pitch from the top edge, 50 + 8 = 58 or 250 - 8 = 242.
        EXPECT_DOUBLE_EQ(texts[0]->a[0], 114);
        EXPECT_DOUBLE_EQ(texts[0]->a[1], c.yUp ? 242 : 58);
    }
}

// "abc" is as wide as "cde", so the box keeps W = 42 and the reference x positions although there
// is only one line. Each case lists the polylines expected after the box, in drawing order.
TEST(Legend, EachEntryShowsWhatItsStyleHas) {
    // One entry in the reference plot: sample x 364, line y 9 (p = 16, hh = 8,
    // centre y 9), f / 2 = 3.
    struct Case {
        const char* what;
        std::vector<double> style;
        std::vector<std::vector<double>> xs, ys;
    } cases[] = {
        {"text only", entry(' ', 0, 0), {}, {}},
        {"filled square", entry(' ', 0x4, 0), {{361, 367, 367, 361}}, {{6, 6, 12, 12}}},
        {"sample line", entry('-', 0, 0), {{361, 367}}, {{9, 9}}},
        // The marker's own one-point polyline, then a size-8 '+'.
        {"marker", entry(' ', 0, '+'), {{364}, {360, 368}, {364, 364}}, {{9}, {9, 9}, {5, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingDevice dev;
        Legend l({c.style}, "abc");
        l.draw(plotRecord(0, 400, 0, 300), false, &orv::builtinFigureStyle(), dev);
        const auto lines = dev.of(DrawOp::Polyline);
        // The legend box is always the first polyline, which is why the expected count is one
        // higher and the index below is shifted by one.
        ASSERT_EQ(lines.size(), 1 + c.xs.size());
        for (size_t k = 0; k < c.xs.size(); ++k) {
            const DrawCall& d = *lines[k + 1];
            ASSERT_EQ(d.x.size(), c.xs[k].size()) << k;
            for (size_t i = 0; i < d.x.size(); ++i) {
                EXPECT_DOUBLE_EQ(d.x[i], c.xs[k][i]);
                EXPECT_DOUBLE_EQ(d.y[i], c.ys[k][i]);
            }
        }
        EXPECT_EQ(dev.texts(), std::vector<std::string>{"abc"});
    }
    // Colours: the entry's own, or the draw style's with flag 1.
    for (uint8_t flags : {uint8_t(0), uint8_t(1)}) {
        RecordingDevice dev;
        Legend l({entry('_', flags, 0, 0xFF0000FFu)}, "abc");
        l.draw(plotRecord(0, 400, 0, 300), false, &orv::builtinFigureStyle(), dev);
        const auto lines = dev.of(DrawOp::Polyline);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1]->style.lineColor, flags ? 0xFF000000u : 0xFF0000FFu);
        EXPECT_EQ(lines[1]->style.lineStyle, '_');
    }
}

TEST(Legend, AMarkedLineShowsOneMarkerWhereTheDeviceDrawsItsOwn) {
    // A dashed line with '+' marks, sample x 364, line y 9: the sample line
    // carries no marker, the marker's one-point polyline at the middle does.
    for (unsigned variant : {0u, unsigned(test_support::kOwnMarkers)}) {
        SCOPED_TRACE(variant);
        RecordingDevice dev(variant);
        Legend l({entry('-', 0, '+')}, "abc");
        l.draw(plotRecord(0, 400, 0, 300), false, &orv::builtinFigureStyle(), dev);
        const auto lines = dev.of(DrawOp::Polyline);
        // Box, sample line, marker point, and the '+' strokes where the
        // renderer draws the marker itself.
        ASSERT_EQ(lines.size(), variant ? 3u : 5u);
        EXPECT_EQ(lines[1]->x, (std::vector<double>{361, 367}));
        EXPECT_EQ(lines[1]->style.lineStyle, '-');
        // A marker left on this two-point line would make a device with its own markers put marks
        // at 361 and 367 besides the one at 364.
        EXPECT_EQ(lines[1]->style.marker, 0);
        EXPECT_EQ(lines[2]->x, std::vector<double>{364});
        EXPECT_EQ(lines[2]->y, std::vector<double>{9});
        EXPECT_EQ(lines[2]->style.marker, '+');
        if (variant != 0) {
            int marked = 0;
            // Counts over all polylines, the box included, so a marker left set in any other style
            // would show up here.
            for (const DrawCall* d : lines) marked += d->style.marker != 0;
            EXPECT_EQ(marked, 1);
        }
    }
}

TEST(Legend, MissingLinesAreEmptyAndRecordsAreChecked) {
    RecordingDevice dev;
    // Three entries against one line of text and two empty ones. The height follows the entry
    // count, 3 * 16 / 2 = 24 as half size, not the number of texts drawn.
    Legend l({entry(' ', 0, 0), entry(' ', 0, 0), entry(' ', 0, 0)}, "one\n\n");
    l.draw(plotRecord(0, 400, 0, 300), false, nullptr, dev);
    EXPECT_EQ(dev.texts(), std::vector<std::string>{"one"});  // empty lines draw nothing
    EXPECT_DOUBLE_EQ(l.box[3], 24);                            // but take their place

    // A legend record: n, text length, box, entries, packed text.
    std::vector<double> payload = {1, 3, 0, 0, 0, 0};
    const std::vector<double> e = entry(' ', 0, 0);
    payload.insert(payload.end(), e.begin(), e.end());
    // Zeroed first because only three of its eight bytes are filled; the length in the header, not
    // a terminator, says where the text ends.
    double packed = 0;
    std::memcpy(&packed, "xyz", 3);
    payload.push_back(packed);
    std::vector<double> scratch(kScratch, 0.0);
    const orv::ScaleRecord s = plotRecord(0, 400, 0, 300);
    dev.clear();
    orv::drawLegendRecord(s, payload.data(), int64_t(payload.size()), false, nullptr,
                          scratch.data(), kScratch, &dev.ops, dev.context());
    EXPECT_EQ(dev.texts(), std::vector<std::string>{"xyz"});
    // One line of "xyz": w = 24, W = 42; p = 16: centre (378, 9), half sizes 21, 8.
    EXPECT_DOUBLE_EQ(payload[2], 378);
    EXPECT_DOUBLE_EQ(payload[3], 9);
    EXPECT_DOUBLE_EQ(payload[4], 21);
    EXPECT_DOUBLE_EQ(payload[5], 8);
    // Counts beyond the payload: nothing happens.
    struct Bad {
        // Two entries would need 6 + 16 + 1 = 23 doubles of the 15, and nine bytes of text a
        // second packed double. NAN and 1e300 have no int64_t value, so the counts must be checked
        // before they are converted.
        double n, length;
    } bad[] = {{2, 3}, {1, 9}, {-1, 0}, {NAN, 0}, {1, NAN}, {1e300, 0}};
    for (const Bad& b : bad) {
        std::vector<double> p = payload;
        p[0] = b.n;
        p[1] = b.length;
        // The copy still carries the box of the successful draw, so a distinct value is needed to
        // see that a rejected record is not written to.
        p[2] = -5;
        dev.clear();
        orv::drawLegendRecord(s, p.data(), int64_t(p.size()), false, nullptr, scratch.data(),
                              kScratch, &dev.ops, dev.context());
        EXPECT_TRUE(dev.calls.empty());
        EXPECT_EQ(p[2], -5);
    }
    // The counts in this payload are valid again; only the stated size of 5, less than the six
    // header values, makes the record unusable.
    orv::drawLegendRecord(s, payload.data(), 5, false, nullptr, scratch.data(), kScratch,
                          &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

TEST(Legend, MathEntriesAndTitles) {
    RecordingDevice dev;
    Legend l({entry(' ', 0, 0)}, "$x$");
    l.draw(plotRecord(0, 400, 0, 300, orv::kOptionMath), false, nullptr, dev);
    // The dollar signs delimit the formula and do not reach the device.
    EXPECT_EQ(dev.texts(), std::vector<std::string>{"x"});

    // A plain title: title font, the text left-aligned at (plot x0, middle
    // of the margin above), the figure font again.
    orv::ScaleRecord s = plotRecord(40, 400, 30, 300);
    std::strcpy(s.title, "Title");
    dev.clear();
    std::vector<double> scratch(kScratch, 0.0);
    // Unlike drawLegend, the title selects the figure font again even when no figure style is
    // given, which makes three calls: font, text, font.
    orv::drawSubplotTitle(s, nullptr, scratch.data(), kScratch, &dev.ops, dev.context());
    ASSERT_EQ(dev.calls.size(), 3u);
    EXPECT_EQ(dev.calls[0].op, DrawOp::Font);
    EXPECT_EQ(dev.calls[0].align, 0x1u);  // bold
    EXPECT_FALSE(dev.calls[0].hasColor);   // its colour is not set
    EXPECT_EQ(dev.calls[1].text, "Title");
    EXPECT_DOUBLE_EQ(dev.calls[1].a[0], 40);
    EXPECT_DOUBLE_EQ(dev.calls[1].a[1], 20);
    EXPECT_EQ(dev.calls[1].align, 0x1u);
    EXPECT_EQ(dev.calls[2].op, DrawOp::Font);  // the figure font
    EXPECT_EQ(dev.calls[2].align, 0u);
    EXPECT_FALSE(dev.calls[2].hasColor);
    // A math title is typeset.
    s.options |= orv::kOptionMath;
    std::strcpy(s.title, "<mi>T</mi>");
    dev.clear();
    orv::drawSubplotTitle(s, nullptr, scratch.data(), kScratch, &dev.ops, dev.context());
    EXPECT_EQ(dev.texts(), std::vector<std::string>{"T"});
    // Nothing without a title.
    s.title[0] = 0;
    dev.clear();
    orv::drawSubplotTitle(s, nullptr, scratch.data(), kScratch, &dev.ops, dev.context());
    EXPECT_TRUE(dev.calls.empty());
}

// There is nothing to compare: the test passes if every call returns. It covers a table of empty
// operations, no table at all, and finally a legend with no entries and null for every pointer.
TEST(Legend, EmptyDeviceNeverFails) {
    Legend l = twoLines();
    orv::ScaleRecord s = plotRecord(0, 400, 0, 300, orv::kOptionMath);
    std::strcpy(s.title, "$x$");
    for (const orv::DeviceOps* ops :
         {&orv::kEmptyDeviceOps, static_cast<const orv::DeviceOps*>(nullptr)}) {
        orv::drawLegend(s, l.n(), int64_t(l.text.size()), l.text.data(), l.entries.data(), true,
                        &orv::builtinFigureStyle(), &l.box[0], &l.box[1], &l.box[2], &l.box[3],
                        l.scratch.data(), kScratch, ops, 0);
        orv::drawSubplotTitle(s, nullptr, l.scratch.data(), kScratch, ops, 0);
        // Takes effect from the second pass on, so the empty table is used with the automatic
        // place and the null table with a dragged legend.
        s.legendDragX = 5;
        s.legendDragY = 5;
    }
    orv::drawLegend(s, 0, 0, nullptr, nullptr, false, nullptr, nullptr, nullptr, nullptr, nullptr,
                    nullptr, 0, nullptr, 0);
    SUCCEED();
}

}  // namespace
