// The screen device: its operations on a QImage through a drawing record
// (pens, fills, ellipses, frames, text and its metrics, fonts, images,
// clips), the tables and their installation, the off-screen paint and the
// direct-drawing bracket, the background colour chooser, and a fixture
// figure painted through the real renderer compared with an approved image.
//
// To approve a new image after looking at it: ORV_APPROVE_RENDER=1 runs the
// test and writes what it painted over the approved PNG; ORV_KEEP_RENDER=DIR
// keeps the painted image and the difference image in DIR.
#include <climits>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "builtins/io/search_path.h"
#include "figures/device.h"
#include "figures/style.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"
#include "shell/platform/prompter.h"
#include "shell/screen/screen_device.h"
#include "shell/session.h"

namespace {

using orv::DeviceColor;
using orv::DeviceOps;
using orv::DrawStyle;
using orv::gui::ScreenDrawing;

// Tests compare whole pixels with this value, so alpha counts too: qRgb sets it to 255, which is
// also what an opaque white fill reads back as.
const QRgb kWhite = qRgb(255, 255, 255);

// A style with a solid black line of the default width and no fill.
DrawStyle solidLine() {
    // Starts from the built-in style so that fields not set here, such as lineWidth, hold that
    // style's values. Tests that need an exact width set it themselves.
    DrawStyle s = orv::builtinDrawStyle();
    s.lineStyle = '_';
    s.marker = 0;
    s.styleFlags = 0;
    s.joinCap = 0;
    s.lineColor = orv::makeColor(0, 0, 0);
    return s;
}

// A style that only fills, in the colour given.
DrawStyle fillOnly(orv::Color color) {
    DrawStyle s = solidLine();
    // A space means no outline. The next assignment replaces styleFlags whole, so the fill bit is
    // the only one set.
    s.lineStyle = ' ';
    s.styleFlags = orv::kStyleFill;
    s.fillColor = color;
    return s;
}

// The ink of a pixel on white: 0 white, 1 black (the darkest channel).
double inkOf(QRgb c) { return (255 - std::min({qRed(c), qGreen(c), qBlue(c)})) / 255.0; }

// The smallest rectangle round the inked pixels of an image, as inkBox finds it.
struct InkBox {
    // The start values are chosen so that the first inked pixel replaces all four through min and
    // max. If none is found, right stays -1 and any() is false; left and top are then meaningless.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;  // inclusive
    bool any() const { return right >= 0; }
};

// The default threshold passes over the faint fringe that antialiasing leaves, which suits checks
// of position. Tests that expect nothing at all pass 0, so that a single pixel one step off white
// is enough to fail them.
InkBox inkBox(const QImage& image, double threshold = 0.3) {
    InkBox b;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // A pixel exactly at the threshold is left out, which is what makes 0 usable: pure
            // white has ink 0 and is skipped, while a channel of 254 gives 1/255 and counts.
            if (inkOf(image.pixel(x, y)) <= threshold) continue;
            b.left = std::min(b.left, x);
            b.right = std::max(b.right, x);
            b.top = std::min(b.top, y);
            b.bottom = std::max(b.bottom, y);
        }
    }
    return b;
}

// A white image with an antialiased painter and a drawing record on it.
class ScreenDevice : public testing::Test {
protected:
    void SetUp() override { start(100, 100); }
    // The order matters. The painter ends before anything else goes, the host is destroyed while
    // the stream it writes to is still open, and the stream is closed before its buffer is freed,
    // since fclose may still write to it. The thick-line setting lives outside the fixture and
    // would otherwise carry over into the next test.
    void TearDown() override {
        finish();
        orv::gui::setScreenThickLines(false);
        // Tests that never call startHost have no host to destroy and no stream to close; free
        // accepts the null buffer they leave.
        if (host_.ctx != nullptr) orv::destroyHost(&host_);
        if (output_ != nullptr) std::fclose(output_);
        std::free(buffer_);
    }
    // A host with headless windows of 640 x 480 and a session; fds 1 and 2
    // go to a memory stream.
    void startHost() {
        // The stream allocates buffer_ itself and updates buffer_ and size_ only on a flush or
        // close, so both are stale until then.
        output_ = open_memstream(&buffer_, &size_);
        ASSERT_NE(output_, nullptr);
        host_.out = output_;
        host_.err = output_;
        ASSERT_EQ(orv::createHost(&host_, int64_t(64) << 20, int64_t(256) << 20), 0);
        ASSERT_EQ(orv::installOVHost(&host_, 640, 480, false), 0);
        const std::string path = std::string(ORV_SOURCE_LIB_DIR) + ";";
        ASSERT_EQ(zem::setSearchPath(path.c_str(), -1), 0);
        // run passes session_ to runCommand, so startHost has to come before the first run.
        session_.host = &host_;
    }
    // What a command wrote to fds 1 and 2.
    std::string run(const std::string& text) {
        // The first flush brings size_ up to date with earlier output, so that its value marks
        // where this command's output begins. With 10 bytes before and 25 after, the result is the
        // last 15. The buffer may move as it grows, so buffer_ is read only after the second
        // flush.
        std::fflush(output_);
        const size_t before = size_;
        orv::runCommand(&session_, text);
        std::fflush(output_);
        return std::string(buffer_ + before, size_ - before);
    }
    // Begins a fresh drawing and may be called many times in one test. It sets the record up anew,
    // so a font or colour chosen earlier is gone and must be selected again, while context() keeps
    // the same value because record_ itself does not move.
    void start(int width, int height) {
        // The old painter must let go of image_ before the assignment below replaces it.
        finish();
        image_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        image_.fill(kWhite);
        painter_ = std::make_unique<QPainter>(&image_);
        painter_->setRenderHint(QPainter::Antialiasing, true);
        painter_->setRenderHint(QPainter::TextAntialiasing, true);
        // The record gets a plain pointer to the painter, which stays owned by the fixture; hence
        // it is set up only once the painter exists.
        orv::gui::initScreenDrawing(&record_, painter_.get(), orv::gui::screenFigureFont());
    }
    // Ends the painter so that the image can be read.
    const QImage& done() {
        if (painter_) painter_->end();
        return image_;
    }
    // The painter may already have been ended by done() or by the test, so end() is called only on
    // an active one.
    void finish() {
        if (painter_ && painter_->isActive()) painter_->end();
        painter_.reset();
    }
    // The operations take their context as an integer; for the screen it is the address of the
    // drawing record.
    intptr_t context() { return reinterpret_cast<intptr_t>(&record_); }
    // The accessor gives a reference to one shared table, not a copy, so a test that changes its
    // numbers has to get them restored.
    const DeviceOps& ops() { return orv::gui::screenDeviceOps(); }

    // Declared before painter_ so that it is destroyed after it: a painter must not outlive the
    // image it paints on.
    QImage image_;
    std::unique_ptr<QPainter> painter_;
    ScreenDrawing record_;
    orv::Host host_;
    orv::Session session_;
    std::FILE* output_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

TEST_F(ScreenDevice, TablesHaveTheScreenAndPrinterNumbers) {
    // The checks in the loop hold for both tables alike; the text margins, in which the two
    // differ, are left out of it.
    for (const DeviceOps* t : {&ops(), &orv::gui::kPrinterDeviceOps}) {
        EXPECT_NE(t->clip, nullptr);
        EXPECT_NE(t->unclip, nullptr);
        EXPECT_NE(t->drawPolyline, nullptr);
        EXPECT_NE(t->drawEllipse, nullptr);
        EXPECT_EQ(t->reserved, nullptr);
        EXPECT_NE(t->drawText, nullptr);
        EXPECT_NE(t->measureText, nullptr);
        EXPECT_NE(t->selectFont, nullptr);
        EXPECT_NE(t->drawFrameRect, nullptr);
        EXPECT_NE(t->drawImage, nullptr);
        EXPECT_NE(t->getDeviceScale, nullptr);
        EXPECT_EQ(t->unitScaleX, 1);
        EXPECT_EQ(t->unitScaleY, 1);
        EXPECT_EQ(t->hitTolerance, 20);
        EXPECT_EQ(t->yAxisUp, 0);
        EXPECT_EQ(t->drawsOwnMarkers, 0);
    }
    EXPECT_EQ(orv::gui::kPrinterDeviceOps.textMarginX, 24);
    EXPECT_EQ(orv::gui::kPrinterDeviceOps.textMarginY, 24);
    double sx = 0, sy = 0;
    // The scale is written through the two pointers, which start at 0 so that a call writing
    // nothing would fail.
    ops().getDeviceScale(&sx, &sy, context());
    EXPECT_EQ(sx, 1);
    EXPECT_EQ(sy, 1);
}

TEST_F(ScreenDevice, InstallResetsTheFourNumbersAndClearsTheContext) {
    // A reference to the live table: the odd values written below would reach later tests if the
    // installation did not put the numbers back.
    DeviceOps& t = orv::gui::screenDeviceOps();
    t.unitScaleX = 3;
    t.unitScaleY = 4;
    t.textMarginX = 5;
    t.textMarginY = 6;
    orv::gui::installScreenDevice(nullptr);  // no block: the numbers alone
    EXPECT_EQ(t.unitScaleX, 1);
    EXPECT_EQ(t.unitScaleY, 1);
    EXPECT_EQ(t.textMarginX, 8);
    EXPECT_EQ(t.textMarginY, 8);
    orv::OVMemory* none = nullptr;
    // The second form of "no block": the pointer is valid but what it points to is null, and it
    // must stay null.
    orv::gui::installScreenDevice(&none);
    EXPECT_EQ(none, nullptr);

    orv::Host host;
    ASSERT_EQ(orv::createHost(&host, int64_t(32) << 20, int64_t(32) << 20), 0);
    // A stale context that is not zero, so that the check below proves the installation clears it
    // and did not merely find it clear.
    host.memory->deviceContext = 77;
    // Spoilt once more, to show that the numbers are also reset when there is a block to install
    // into.
    t.textMarginX = 2;
    orv::gui::installScreenDevice(&host.memory);
    EXPECT_EQ(host.memory->device, &t);
    EXPECT_EQ(host.memory->deviceContext, 0);
    EXPECT_EQ(t.textMarginX, 8);
    orv::destroyHost(&host);
}

TEST_F(ScreenDevice, FilledPolygonsUseTheEvenOddRule) {
    const orv::Color red = orv::makeColor(255, 0, 0);
    const DrawStyle s = fillOnly(red);
    // The triangle once, closed by its last point: filled.
    const double x1[4] = {10, 90, 10, 10}, y1[4] = {10, 10, 90, 10};
    ops().drawPolyline(x1, y1, 4, &s, context());
    // A second triangle wound twice: its inside stays empty.
    start(100, 100);
    // Going round twice crosses any ray from the inside an even number of times, so even-odd
    // leaves the inside empty where a winding rule would fill it.
    const double x2[7] = {10, 90, 10, 10, 90, 10, 10}, y2[7] = {10, 10, 90, 10, 10, 90, 10};
    ops().drawPolyline(x2, y2, 7, &s, context());
    // A copy, because the start() below replaces the image that done() refers to.
    const QImage twice = done();
    EXPECT_EQ(twice.pixel(30, 30), kWhite);

    start(100, 100);
    ops().drawPolyline(x1, y1, 4, &s, context());
    const QImage once = done();
    // The hypotenuse runs along x + y = 100. The point (30, 30) has the sum 60 and lies inside;
    // (70, 70) has 140 and lies outside.
    EXPECT_EQ(once.pixel(30, 30), qRgb(255, 0, 0));
    EXPECT_EQ(once.pixel(70, 70), kWhite);  // beyond the hypotenuse
}

TEST_F(ScreenDevice, AClosedPolylineIsOutlinedAsAPolygonOfNMinusOnePoints) {
    // A 10-pixel pen with mitre joins and flat caps: the closed triangle has
    // a mitre corner at its first point, reaching (15, 15); an open one
    // ends there with two flat caps and leaves the corner empty.
    DrawStyle s = solidLine();
    // Widths are in millionths of a pixel, so this is 10 pixels, reaching 5 to each side of the
    // path.
    s.lineWidth = 10000000;
    s.joinCap = 0x1 | 0x2;
    struct Case {
        double lastY;
        bool corner;
    };
    // With 20 the last point equals the first and the path is closed. With 20.5 it misses by half
    // a pixel and counts as open, so nearly touching is not enough.
    for (const Case c : {Case{20, true}, Case{20.5, false}}) {
        start(100, 100);
        const double x[4] = {20, 80, 20, 20}, y[4] = {20, 20, 80, c.lastY};
        ops().drawPolyline(x, y, 4, &s, context());
        const QImage& image = done();
        // Pixel (16, 16) lies in the 5 by 5 square that only the mitre covers. In the open case
        // the top stroke starts at x = 20 and the left one ends at y = 20.5, so neither reaches
        // it.
        EXPECT_EQ(image.pixel(16, 16) != kWhite, c.corner) << c.lastY;
        EXPECT_NE(image.pixel(50, 20), kWhite) << c.lastY;
        // The inside stays white although the path is closed: without the fill flag, closing
        // changes only the join.
        EXPECT_EQ(image.pixel(40, 40), kWhite) << c.lastY;
    }
}

TEST_F(ScreenDevice, PolylinesWithNothingToDrawChangeNoPixel) {
    const double x[3] = {10, 90, 50}, y[3] = {10, 10, 90};
    DrawStyle none = solidLine();
    none.lineStyle = ' ';
    // All the calls of this test draw on one image, so the single check at the end covers them
    // together: no line style (a space or 0), no points, a negative count, a null array and a null
    // style.
    ops().drawPolyline(x, y, 3, &none, context());
    DrawStyle zero = solidLine();
    zero.lineStyle = 0;
    ops().drawPolyline(x, y, 3, &zero, context());
    const DrawStyle line = solidLine();
    ops().drawPolyline(x, y, 0, &line, context());
    ops().drawPolyline(x, y, -1, &line, context());
    ops().drawPolyline(nullptr, y, 3, &line, context());
    ops().drawPolyline(x, y, 3, nullptr, context());
    EXPECT_FALSE(inkBox(done(), 0).any());
}

TEST_F(ScreenDevice, EllipsesBeyondARadiusOf5000ChangeNoPixel) {
    struct Case {
        double rx, ry;
        bool drawn;
    };
    const DrawStyle s = fillOnly(orv::makeColor(0, 0, 255));
    // The limit is inclusive and applies to each radius by itself: 5000 is drawn, and one radius
    // of 5001 drops the whole ellipse. At 5000 the ellipse covers the entire image, so its centre
    // pixel is filled.
    for (const Case c : {Case{5001, 10, false}, Case{10, 5001, false}, Case{5001, 5001, false},
                         Case{5000, 5000, true}, Case{20, 30, true}}) {
        start(100, 100);
        ops().drawEllipse(50, 50, c.rx, c.ry, &s, context());
        const QImage& image = done();
        EXPECT_EQ(image.pixel(50, 50) != kWhite, c.drawn) << c.rx << " " << c.ry;
        EXPECT_EQ(inkBox(image, 0).any(), c.drawn) << c.rx << " " << c.ry;
    }
    // Neither fill nor line: nothing.
    start(100, 100);
    DrawStyle none = solidLine();
    none.lineStyle = ' ';
    ops().drawEllipse(50, 50, 20, 20, &none, context());
    EXPECT_FALSE(inkBox(done(), 0).any());
}

TEST_F(ScreenDevice, ThickLinesDoubleTheDefaultWidths) {
    // The ink summed down one column of a horizontal line is its width.
    struct Case {
        bool thick;
        uint8_t flags;
        int64_t width;  // millionths
        double expected;
    };
    // Width 0 asks for the default of 1. Flag 0x2 doubles it and so does the thick-line setting,
    // and together they give 1 * 2 * 2 = 4. A width given outright, such as 3, is left alone by
    // the setting.
    const Case cases[] = {
        {false, 0, 0, 1}, {false, 0x2, 0, 2}, {true, 0, 0, 2},
        {true, 0x2, 0, 4}, {false, 0, 3000000, 3}, {true, 0, 3000000, 3},
    };
    for (const Case& c : cases) {
        orv::gui::setScreenThickLines(c.thick);
        start(100, 100);
        DrawStyle s = solidLine();
        s.styleFlags = c.flags;
        s.lineWidth = c.width;
        const double x[2] = {10, 90}, y[2] = {40, 40};
        ops().drawPolyline(x, y, 2, &s, context());
        const QImage& image = done();
        double ink = 0;
        // Summing makes the result independent of how the line falls on the rows: a 1-pixel line
        // half over two rows gives 0.5 + 0.5, and one exactly on a row gives 1.
        for (int row = 0; row < 100; ++row) ink += inkOf(image.pixel(50, row));
        EXPECT_NEAR(ink, c.expected, 0.1) << c.thick << " " << int(c.flags) << " " << c.width;
    }
    orv::gui::setScreenThickLines(false);
}

TEST_F(ScreenDevice, DashedAndDottedLinesLeaveGaps) {
    for (const char style : {'-', ':', '!'}) {
        start(200, 40);
        DrawStyle s = solidLine();
        s.lineStyle = style;
        s.lineWidth = 2000000;
        const double x[2] = {10, 190}, y[2] = {20, 20};
        ops().drawPolyline(x, y, 2, &s, context());
        const QImage& image = done();
        int inked = 0;
        // A 2-pixel line centred on y = 20 covers rows 19 and 20, so reading row 20 alone meets
        // each dash. Of the 180 columns between the ends, more than 10 must be inked and more than
        // 10 empty.
        for (int col = 10; col < 190; ++col) inked += inkOf(image.pixel(col, 20)) > 0.5;
        EXPECT_GT(inked, 10) << style;
        EXPECT_LT(inked, 170) << style;
    }
}

TEST_F(ScreenDevice, FramesWhollyBeyondTheFirst2000PixelsAreNotDrawn) {
    struct Case {
        double x0, y0, x1, y1;
        bool drawn;
    };
    const Case cases[] = {
        {2001, 10, 2090, 50, false},  // right of 2000
        {1990, 10, 2090, 50, true},   // across it
        {-50, 10, -1, 50, false},     // left of 0
        {10, -50, 50, -1, false},     // above 0
        {10, 10, 50, 50, true},
    };
    for (const Case& c : cases) {
        // The image is wider than 2000, so a frame from 2001 to 2090 would be visible if it were
        // drawn. It is therefore the device's own limit that is tested, not the image's edge.
        start(2100, 60);
        ops().drawFrameRect(c.x0, c.y0, c.x1, c.y1, context());
        const QImage& image = done();
        const InkBox b = inkBox(image, 0);
        EXPECT_EQ(b.any(), c.drawn) << c.x0 << " " << c.y0;
        if (c.drawn) {
            // A thin grey outline: the inside stays white.
            const QRgb edge = image.pixel(int(c.x0) + 20, int(c.y0));
            // The sample lies on the top edge, 20 pixels in from the corner. For the frame
            // starting at 1990 that is x = 2010, which shows that a frame crossing the limit is
            // drawn whole and not cut off at 2000.
            EXPECT_EQ(qRed(edge), qGreen(edge));
            EXPECT_EQ(qGreen(edge), qBlue(edge));
            EXPECT_GE(qRed(edge), 120);
            EXPECT_EQ(image.pixel(int(c.x0) + 20, int(c.y0) + 20), kWhite);
        }
    }
    // Below 2000.
    start(60, 2100);
    ops().drawFrameRect(10, 2001, 50, 2090, context());
    EXPECT_FALSE(inkBox(done(), 0).any());
}

TEST_F(ScreenDevice, TextIsPlacedByItsAlignmentBits) {
    const double ax = 150, ay = 100;
    // Selected here for the measurement and again in each case, because start() resets the record
    // to the figure font.
    ops().selectFont("DejaVu Sans", 20, 0, nullptr, context());
    double width = 0, lineHeight = 0;
    // A length of -1 measures up to the terminating null. The width and line height bound where
    // the ink may lie in the cases below.
    ops().measureText("MH", -1, &width, &lineHeight, nullptr, nullptr, context());
    ASSERT_GT(width, 10);
    ASSERT_GT(lineHeight, 10);
    struct Case {
        uint64_t align;
        int horizontal;  // -1 ink left of the anchor, 1 right, 0 across it
        int vertical;    // -1 above, 1 below, 0 across
    };
    // 0x1 puts the text to the right of the anchor and 0x2 to its left; 0x4 puts it below and 0x8
    // above. With neither bit of a pair the text is centred in that direction, so 0 centres it
    // both ways and 0x8 alone centres it horizontally, above the anchor.
    const Case cases[] = {
        {0x1 | 0x4, 1, 1}, {0x2 | 0x8, -1, -1}, {0x1 | 0x8, 1, -1},
        {0x2 | 0x4, -1, 1}, {0, 0, 0}, {0x1, 1, 0}, {0x8, 0, -1},
    };
    for (const Case& c : cases) {
        start(300, 200);
        ops().selectFont("DejaVu Sans", 20, 0, nullptr, context());
        ops().drawText(ax, ay, "MH", 2, c.align, nullptr, context());
        const InkBox b = inkBox(done());
        ASSERT_TRUE(b.any()) << c.align;
        const std::string what = "align " + std::to_string(c.align);
        if (c.horizontal > 0) {
            // One pixel of slack allows for antialiasing. The wider bound of 4 allows for the
            // blank space a glyph has before its first stroke.
            EXPECT_GE(b.left, ax - 1) << what;
            EXPECT_LE(b.left, ax + 4) << what;
            EXPECT_LE(b.right, ax + width + 1) << what;
        } else if (c.horizontal < 0) {
            EXPECT_LE(b.right, ax + 1) << what;
            EXPECT_GE(b.right, ax - 5) << what;
            EXPECT_GE(b.left, ax - width - 1) << what;
        } else {
            // Centred text must reach clearly past the anchor on both sides: ink left of 145 and
            // right of 155.
            EXPECT_LT(b.left, ax - 5) << what;
            EXPECT_GT(b.right, ax + 5) << what;
        }
        if (c.vertical > 0) {
            EXPECT_GE(b.top, ay - 1) << what;
            EXPECT_LE(b.bottom, ay + lineHeight + 1) << what;
        } else if (c.vertical < 0) {
            EXPECT_LE(b.bottom, ay + 1) << what;
            EXPECT_GE(b.top, ay - lineHeight - 1) << what;
        } else {
            EXPECT_LT(b.top, ay) << what;
            EXPECT_GT(b.bottom, ay) << what;
        }
    }
}

TEST_F(ScreenDevice, TextColourComesFromTheArgumentThenTheSelectedColour) {
    // The darkest pixel's colour of "M" drawn in each case.
    auto inkColour = [this](const DeviceColor* argument, const DeviceColor* selected) {
        start(100, 60);
        ops().selectFont("DejaVu Sans", 24, 0, selected, context());
        ops().drawText(10, 10, "M", 1, 0x1 | 0x4, argument, context());
        const QImage& image = done();
        // Starting from white with a strict comparison keeps the first pixel of greatest ink. Pure
        // red and pure blue both count as full ink, since ink follows the darkest channel. At this
        // size a stroke covers some pixels completely, so the exact colour can be expected.
        QRgb darkest = kWhite;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (inkOf(image.pixel(x, y)) > inkOf(darkest)) darkest = image.pixel(x, y);
        return darkest;
    };
    const DeviceColor red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    EXPECT_EQ(inkColour(nullptr, nullptr), qRgb(0, 0, 0));
    EXPECT_EQ(inkColour(nullptr, &red), qRgb(255, 0, 0));
    EXPECT_EQ(inkColour(&blue, &red), qRgb(0, 0, 255));
    EXPECT_EQ(inkColour(&blue, nullptr), qRgb(0, 0, 255));
}

TEST_F(ScreenDevice, SelectFontWithoutArgumentsRestoresTheFigureFontAndBlack) {
    const QFont figure = orv::gui::screenFontFromFigureFont(orv::gui::screenFigureFont());
    EXPECT_EQ(record_.font, figure);
    double before = 0;
    // Null result pointers are skipped, so only the line height is asked for.
    ops().measureText("M", 1, nullptr, &before, nullptr, nullptr, context());
    const DeviceColor red{255, 0, 0, 255};
    // Every property is changed at once (family, size, bold, italic, colour) so that the reset
    // below has each of them to undo.
    ops().selectFont("DejaVu Serif", 30, 0x1 | 0x2, &red, context());
    EXPECT_EQ(record_.textColorGiven, 1);
    EXPECT_TRUE(record_.font.bold());
    EXPECT_TRUE(record_.font.italic());
    EXPECT_EQ(record_.font.pointSizeF(), 30);
    double large = 0;
    ops().measureText("M", 1, nullptr, &large, nullptr, nullptr, context());
    EXPECT_GT(large, before);

    // A null family is the request to restore the figure font; the null colour brings back black.
    ops().selectFont(nullptr, 0, 0, nullptr, context());
    EXPECT_EQ(record_.font, figure);
    EXPECT_EQ(record_.textColorGiven, 0);
    double after = 0;
    ops().measureText("M", 1, nullptr, &after, nullptr, nullptr, context());
    EXPECT_EQ(after, before);
    ops().drawText(10, 10, "M", 1, 0x1 | 0x4, nullptr, context());
    const QImage& image = done();
    // The high threshold only locates the solid strokes. The loop then looks at each pixel in the
    // box, soft edges included: equal channels mean that no red is left and that the antialiasing
    // adds no coloured fringes.
    const InkBox b = inkBox(image, 0.9);
    ASSERT_TRUE(b.any());
    for (int y = b.top; y <= b.bottom; ++y)
        for (int x = b.left; x <= b.right; ++x) {
            const QRgb c = image.pixel(x, y);
            EXPECT_TRUE(qRed(c) == qGreen(c) && qGreen(c) == qBlue(c)) << x << " " << y;
        }
}

TEST_F(ScreenDevice, SelectFontFallsBackAndDefaultsItsSize) {
    // An unknown family: the generic sans-serif one; size 0: 12 points; a
    // size alone keeps no colour.
    const DeviceColor red{255, 0, 0, 255};
    ops().selectFont("No Such Family Anywhere", 0, 0x4, &red, context());
    EXPECT_EQ(record_.font.family(), orv::gui::genericSansSerifFamily());
    EXPECT_EQ(record_.font.pointSizeF(), 12);
    EXPECT_TRUE(record_.font.underline());
    EXPECT_EQ(record_.textColorGiven, 1);
    // An empty family falls back just as an unknown one does, and the null colour drops the red
    // selected before.
    ops().selectFont("", 15, 0, nullptr, context());
    EXPECT_EQ(record_.font.family(), orv::gui::genericSansSerifFamily());
    EXPECT_EQ(record_.font.pointSizeF(), 15);
    EXPECT_EQ(record_.textColorGiven, 0);
    // The figure font of the settings: its height's absolute value in
    // points, a missing family becoming the generic one.
    const QFont f = orv::gui::figureFontFromSettings("No Such Family Anywhere", -11);
    EXPECT_EQ(f.pointSizeF(), 11);
    const QFont drawn = orv::gui::screenFontFromFigureFont(f);
    EXPECT_EQ(drawn.family(), orv::gui::genericSansSerifFamily());
    EXPECT_EQ(drawn.pointSizeF(), 11);
    EXPECT_FALSE(drawn.bold());
    EXPECT_EQ(orv::gui::figureFontFromSettings("DejaVu Sans", 14).pointSizeF(), 14);
    // A height of 0 gives 9 points, not the 12 that selectFont uses for size 0.
    EXPECT_EQ(orv::gui::figureFontFromSettings("DejaVu Sans", 0).pointSizeF(), 9);
    // Heights out of range are brought into range (at most 96): a figure
    // font of billions of points leaves no room for a tick label.
    for (int height : {INT_MIN, INT_MIN + 1, INT_MAX, -97, 97, 1000, -100000}) {
        EXPECT_EQ(orv::gui::figureFontFromSettings("DejaVu Sans", height).pointSizeF(), 96) << height;
    }
    EXPECT_EQ(orv::gui::figureFontFromSettings("DejaVu Sans", -96).pointSizeF(), 96);
    EXPECT_EQ(orv::gui::figureFontFromSettings("DejaVu Sans", 95).pointSizeF(), 95);
    EXPECT_EQ(orv::gui::screenFigureFont().pointSizeF(), 11);
}

TEST_F(ScreenDevice, MeasureTextOfAnEmptyTextIsZeroEverywhere) {
    // The results start at 9 so that a value left unwritten is noticed: an empty text has to store
    // zeros, not merely return early.
    double w = 9, h = 9, d = 9, a = 9;
    ops().measureText("", 0, &w, &h, &d, &a, context());
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(d, 0);
    EXPECT_EQ(a, 0);
    w = h = d = a = 9;
    ops().measureText("", -1, &w, &h, &d, &a, context());
    EXPECT_EQ(w + h + d + a, 0);
    w = h = d = a = 9;
    // A length of 0 makes any text empty, whatever the pointer refers to.
    ops().measureText("abc", 0, &w, &h, &d, &a, context());
    EXPECT_EQ(w + h + d + a, 0);
    ops().measureText("abc", 3, nullptr, nullptr, nullptr, nullptr, context());
}

TEST_F(ScreenDevice, MeasureTextReadsTheFontMetricsOfThePaintDevice) {
    ops().selectFont("DejaVu Sans", 16, 0, nullptr, context());
    double w = 0, h = 0, d = 0, a = 0;
    // The escapes are the two UTF-8 bytes of one accented letter, so a text read byte by byte
    // would come out with another width.
    ops().measureText("Wolf\xc3\xa9", -1, &w, &h, &d, &a, context());
    // The metrics are built for the same image, since a size in points turns into pixels through
    // the resolution of the device painted on.
    const QFontMetricsF m(record_.font, &image_);
    EXPECT_DOUBLE_EQ(w, m.horizontalAdvance(QString::fromUtf8("Wolf\xc3\xa9")));
    EXPECT_DOUBLE_EQ(h, m.lineSpacing());
    // The descent comes back negative, below the baseline, and the last result is 0.4 of the
    // ascent, not the full ascent.
    EXPECT_DOUBLE_EQ(d, -m.descent());
    EXPECT_DOUBLE_EQ(a, 0.4 * m.ascent());
    EXPECT_GT(w, 0);
    EXPECT_LT(d, 0);
    // Only the first bytes when a length is given.
    double w3 = 0;
    ops().measureText("Wolfgang", 3, &w3, nullptr, nullptr, nullptr, context());
    EXPECT_DOUBLE_EQ(w3, m.horizontalAdvance(QStringLiteral("Wol")));
}

TEST_F(ScreenDevice, ImagePixelsCoverPixelWidthByPixelHeight) {
    start(40, 30);
    const uint8_t r[4] = {255, 0, 0, 10}, g[4] = {0, 255, 0, 20}, b[4] = {0, 0, 255, 30};
    // Two columns and two rows of cells, each 3 wide and 2 high, cover x from 10 to 15 and y from
    // 10 to 13.
    ops().drawImage(10, 10, 2, 2, 3, 2, r, g, b, context());
    const QImage& image = done();
    for (int y = 8; y < 16; ++y) {
        // The scan also takes in a margin of two or three pixels round the image, so that a cell
        // spilling over its edge is caught.
        for (int x = 8; x < 19; ++x) {
            const bool inside = x >= 10 && x < 16 && y >= 10 && y < 14;
            const QRgb c = image.pixel(x, y);
            if (!inside) {
                EXPECT_EQ(c, kWhite) << x << " " << y;
                continue;
            }
            // The colours are stored row by row. For (14, 13) this is ((13 - 10) / 2) * 2 + (14 -
            // 10) / 3 = 2 + 1 = 3, the last cell, with the colour (10, 20, 30).
            const int k = ((y - 10) / 2) * 2 + (x - 10) / 3;
            EXPECT_EQ(c, qRgb(r[k], g[k], b[k])) << x << " " << y;
        }
    }
}

TEST_F(ScreenDevice, AGreyImageHasEqualChannels) {
    start(20, 20);
    const uint8_t v[4] = {0, 77, 200, 255};
    // The green array is null, and green must then take the same values as the other channels.
    ops().drawImage(2, 2, 2, 2, 4, 4, v, nullptr, v, context());
    const QImage& image = done();
    for (int k = 0; k < 4; ++k) {
        // Samples one pixel inside each 4 by 4 cell, away from its borders: k = 3 reads (7, 7).
        const QRgb c = image.pixel(2 + 4 * (k % 2) + 1, 2 + 4 * (k / 2) + 1);
        EXPECT_EQ(c, qRgb(v[k], v[k], v[k])) << k;
    }
}

TEST_F(ScreenDevice, ImagesWithoutPixelsDrawNothing) {
    // The values are black so that anything drawn would show on the white image. The calls try a
    // zero cell width, a negative cell height, no columns and a null red array.
    const uint8_t v[4] = {0, 0, 0, 0};
    ops().drawImage(2, 2, 2, 2, 0, 1, v, v, v, context());
    ops().drawImage(2, 2, 2, 2, 1, -1, v, v, v, context());
    ops().drawImage(2, 2, 0, 2, 1, 1, v, v, v, context());
    ops().drawImage(2, 2, 2, 2, 1, 1, nullptr, v, v, context());
    EXPECT_FALSE(inkBox(done(), 0).any());
}

TEST_F(ScreenDevice, ClipLimitsDrawingUntilUnclip) {
    const DrawStyle s = fillOnly(orv::makeColor(0, 0, 0));
    const double x[5] = {0, 100, 100, 0, 0}, y[5] = {0, 0, 100, 100, 0};
    // The bounds come as x from 20 to 40, then y from 30 to 60. The far ends are exclusive in
    // pixels, so the last inked column is 39 and the last row 59.
    ops().clip(20, 40, 30, 60, context());
    ops().drawPolyline(x, y, 5, &s, context());
    ops().unclip(context());
    ops().unclip(context());  // one too many: nothing
    // The surplus unclip must not take the count of saved states below zero, or the next clip and
    // unclip would no longer pair up.
    EXPECT_EQ(record_.savedStates, 0);
    painter_->end();
    const InkBox b = inkBox(image_, 0.5);
    EXPECT_EQ(b.left, 20);
    EXPECT_EQ(b.right, 39);
    EXPECT_EQ(b.top, 30);
    EXPECT_EQ(b.bottom, 59);
    // After the unclip the whole image is reached again.
    start(100, 100);
    ops().clip(20, 40, 30, 60, context());
    ops().unclip(context());
    ops().drawPolyline(x, y, 5, &s, context());
    EXPECT_EQ(done().pixel(90, 90), qRgb(0, 0, 0));
}

TEST_F(ScreenDevice, NullAndEndedContextsDrawNothing) {
    const DrawStyle s = fillOnly(orv::makeColor(0, 0, 0));
    const double x[3] = {0, 90, 0}, y[3] = {0, 0, 90};
    const uint8_t v[1] = {0};
    painter_->end();  // the record's painter is no longer active
    // Two ways of having nothing to draw on: no record at all, and a record whose painter has
    // ended. Both have to be accepted by each operation.
    for (const intptr_t c : {intptr_t(0), context()}) {
        ops().clip(0, 10, 0, 10, c);
        ops().unclip(c);
        ops().drawPolyline(x, y, 3, &s, c);
        ops().drawEllipse(50, 50, 10, 10, &s, c);
        ops().drawText(50, 50, "x", 1, 0, nullptr, c);
        // Measuring needs no drawing: without a record it measures with the
        // font chosen last without one; a record that ended measures nothing.
        double w = 5;
        ops().measureText("x", 1, &w, nullptr, nullptr, nullptr, c);
        if (c == 0) {
            EXPECT_GT(w, 0);
            EXPECT_LT(w, 30);
        } else {
            // The starting value is untouched, so an ended record writes no result at all, not
            // even a zero.
            EXPECT_EQ(w, 5);
        }
        ops().selectFont("DejaVu Sans", 10, 0, nullptr, c);
        ops().drawFrameRect(1, 1, 50, 50, c);
        ops().drawImage(1, 1, 1, 1, 5, 5, v, v, v, c);
    }
    EXPECT_FALSE(inkBox(image_, 0).any());
}

TEST_F(ScreenDevice, UnreasonableArgumentsDrawWhatIsSound) {
    // Coordinates far off or not numbers, radii that are not numbers, an
    // image wider than a painter takes, an absurd font size.
    const double nan = std::nan("");
    const DrawStyle s = solidLine();
    // Only the first and last points are usable, (10, 10) and (90, 90); the second is finite but
    // far too large, and the third has an x that is not a number.
    const double x[4] = {10, 1e300, nan, 90}, y[4] = {10, -1e300, 50, 90};
    ops().drawPolyline(x, y, 4, &s, context());
    const DrawStyle fill = fillOnly(orv::makeColor(0, 0, 0));
    ops().drawPolyline(x, y, 4, &fill, context());
    ops().drawEllipse(50, 50, nan, 10, &fill, context());
    ops().drawEllipse(nan, 50, 10, 10, &fill, context());
    const uint8_t v[1] = {0};
    ops().drawImage(0, 0, 40000, 1, 1, 1, v, v, v, context());
    ops().drawText(nan, 10, "x", 1, 0, nullptr, context());
    ops().drawFrameRect(nan, 10, nan, 20, context());
    ops().selectFont("DejaVu Sans", 1e12, 0, nullptr, context());
    // The size is held at 1000 points, so a huge request still leaves a usable font.
    EXPECT_EQ(record_.font.pointSizeF(), 1000);
    done();
    // The pixel lies near the upper right corner, well off the diagonal between the two usable
    // points, so ink here would come from the bad values.
    EXPECT_EQ(image_.pixel(95, 5), kWhite);
}

// A prompter whose colour dialog answers with a fixed colour.
class ColourPrompter : public orv::gui::ScriptedPrompter {
public:
    bool accept = true;
    // The colour the chooser passed in, recorded before the answer so that it can be checked after
    // a refusal too.
    QColor offered;
    bool chooseColor(QWidget*, const QString&, QColor* color) override {
        offered = *color;
        // Refusing leaves *color as it came, like a dialog that was cancelled.
        if (!accept) return false;
        *color = QColor(0x12, 0x34, 0x56);
        return true;
    }
};

TEST_F(ScreenDevice, BackgroundColourIsChosenThroughThePrompter) {
    ColourPrompter p;
    // The prompter is kept as a plain pointer outside the fixture, so it is cleared at the end,
    // before p goes out of scope.
    orv::gui::setPrompter(&p);
    uint32_t value = 0xE5E5E5;
    EXPECT_TRUE(orv::gui::chooseBackgroundColor(nullptr, &value));
    EXPECT_EQ(p.offered, QColor(0xE5, 0xE5, 0xE5));
    // The colour value keeps red in its lowest byte: red 0x12, green 0x34 and blue 0x56 make
    // 0x563412. The grey offered above reads the same in either order, so this check and the pure
    // red below are what fix the order.
    EXPECT_EQ(value, 0x563412u);
    p.accept = false;
    value = 0x0000FF;
    EXPECT_FALSE(orv::gui::chooseBackgroundColor(nullptr, &value));
    EXPECT_EQ(p.offered, QColor(255, 0, 0));
    // A refusal must leave the caller's value alone.
    EXPECT_EQ(value, 0x0000FFu);
    orv::gui::setPrompter(nullptr);
}

// ---------------------------------------------------------------------------
// The off-screen paint through the real renderer.

std::string readText(const std::string& path) {
    // A file that cannot be opened gives an empty string, which the caller checks for.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pixels whose channels differ by more than tolerance, and a difference
// image (red over a faint copy of the approved one).
int64_t countDifferences(const QImage& a, const QImage& b, int tolerance, QImage* diff) {
    *diff = QImage(b.size(), QImage::Format_RGB32);
    int64_t over = 0;
    for (int y = 0; y < b.height(); ++y) {
        for (int x = 0; x < b.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // The largest difference of the three channels decides. With a tolerance of 48, greens
            // of 100 and 149 differ by 49 and count even if red and blue agree; a difference of
            // exactly 48 does not.
            const int d = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                    std::abs(qBlue(p) - qBlue(q))});
            if (d > tolerance) {
                ++over;
                diff->setPixel(x, y, qRgb(255, 0, 0));
            } else {
                // Keeps a quarter of each channel's distance from white: black becomes 255 - 63 =
                // 192 and white stays 255, so the red marks stand out.
                diff->setPixel(x, y, qRgb(255 - (255 - qRed(q)) / 4, 255 - (255 - qGreen(q)) / 4,
                                          255 - (255 - qBlue(q)) / 4));
            }
        }
    }
    return over;
}

TEST_F(ScreenDevice, AFixtureFigureMatchesItsApprovedImage) {
    startHost();
    const std::string fixtures = ORV_GUI_FIGURE_FIXTURES;
    const std::string script = readText(fixtures + "/screen_fixture.zem");
    ASSERT_FALSE(script.empty());
    // Errors go to the same stream as output, so an empty result also means that the script
    // reported none.
    ASSERT_EQ(run(script), "");
    const int64_t id = host_.memory->currentInstance;
    ASSERT_NE(orv::findInstance(host_.memory, id), nullptr);

    QImage window(640, 480, QImage::Format_ARGB32_Premultiplied);
    // Filled with black so that any part the paint failed to cover would differ from the back
    // buffer.
    window.fill(Qt::black);
    QPainter target(&window);
    orv::gui::ScreenBackBuffer buffer;
    int64_t drawnWidth = 0, drawnHeight = 0;
    const QFont font = orv::gui::figureFontFromSettings("Arial", -11);
    orv::gui::drawInstanceOffscreen(&host_.memory, id, &target, font, QRect(0, 0, 640, 480),
                                    QColor(240, 240, 240), &drawnWidth, &drawnHeight, &buffer);
    target.end();
    EXPECT_EQ(drawnWidth, 640);
    EXPECT_EQ(drawnHeight, 480);
    // After a paint the table stays installed, but the context is back to 0 so that no later call
    // can reach a record whose painting is over.
    EXPECT_EQ(host_.memory->device, &orv::gui::screenDeviceOps());
    EXPECT_EQ(host_.memory->deviceContext, 0);
    EXPECT_EQ(buffer.image.size(), QSize(640, 480));
    EXPECT_EQ(buffer.image.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_EQ(window, buffer.image);

    const QString approved = QString::fromStdString(fixtures + "/screen_fixture.png");
    const QImage painted = window.convertToFormat(QImage::Format_RGB32);
    // Approval saves before the approved image is loaded below, so that run compares the picture
    // with itself and passes.
    if (qEnvironmentVariable("ORV_APPROVE_RENDER") == QLatin1String("1")) {
        ASSERT_TRUE(painted.save(approved, "PNG"));
        std::printf("approved %s\n", approved.toUtf8().constData());
    }
    const QString keep = qEnvironmentVariable("ORV_KEEP_RENDER");
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        painted.save(keep + "/screen_fixture.png", "PNG");
    }
    const QImage expected = QImage(approved).convertToFormat(QImage::Format_RGB32);
    // A missing or unreadable file gives a null image, and converting it leaves it null.
    ASSERT_FALSE(expected.isNull()) << "no approved image " << approved.toStdString();
    ASSERT_EQ(expected.size(), painted.size());
    QImage diff;
    const int64_t over = countDifferences(painted, expected, 48, &diff);
    if (!keep.isEmpty()) diff.save(keep + "/screen_fixture.diff.png", "PNG");
    // 0.2 % of the pixels may differ (text rasterised by another FreeType).
    EXPECT_LE(over, 640 * 480 / 500) << over << " pixels differ by more than 48";

    // A second paint of the same size lays nothing out again and gives the
    // same image; a paint of another size does.
    QImage again(640, 480, QImage::Format_ARGB32_Premultiplied);
    QPainter second(&again);
    orv::gui::drawInstanceOffscreen(&host_.memory, id, &second, font, QRect(0, 0, 640, 480),
                                    QColor(240, 240, 240), &drawnWidth, &drawnHeight, &buffer);
    second.end();
    EXPECT_EQ(again, window);
    // With no painter to show it on, the paint still lays out the figure and fills the back
    // buffer, which takes on the new size.
    orv::gui::drawInstanceOffscreen(&host_.memory, id, nullptr, font, QRect(0, 0, 320, 200),
                                    QColor(240, 240, 240), &drawnWidth, &drawnHeight, &buffer);
    EXPECT_EQ(drawnWidth, 320);
    EXPECT_EQ(drawnHeight, 200);
    EXPECT_EQ(buffer.image.size(), QSize(320, 200));
}

// A view that paints its instance through the device and counts paints.
class PaintCountingView : public QWidget {
public:
    // Holds the address of the host's memory pointer, not a copy of it, so the host must outlive
    // the view.
    PaintCountingView(orv::OVMemory** memory, int64_t id) : memory_(memory), id_(id) {}
    orv::gui::ScreenBackBuffer buffer;
    int paints = 0;
    QRgb corner = 0;  // pixel (5, 5) of what the last paint showed
    int64_t drawnWidth = 0, drawnHeight = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter p(this);
        orv::gui::drawInstanceOffscreen(memory_, id_, &p, font(), rect(), QColor(255, 255, 255),
                                        &drawnWidth, &drawnHeight, &buffer);
        // Read from the kept image, not from the widget, so it tells whether this paint redrew the
        // instance or showed what direct drawing had left.
        corner = buffer.image.pixel(5, 5);
    }

private:
    orv::OVMemory** memory_;
    int64_t id_;
};

TEST_F(ScreenDevice, DirectDrawingDrawsIntoTheKeptImageAndShowsIt) {
    startHost();
    ASSERT_EQ(run("figure; plot(1:10);"), "");
    const int64_t id = host_.memory->currentInstance;
    orv::gui::ScreenBackBuffer buffer;
    const QFont font = orv::gui::screenFigureFont();
    // Nothing painted yet: the table is installed, no record.
    EXPECT_FALSE(orv::gui::beginDirectDrawing(&host_.memory, &buffer, font));
    EXPECT_EQ(host_.memory->device, &orv::gui::screenDeviceOps());
    EXPECT_EQ(host_.memory->deviceContext, 0);
    orv::gui::endDirectDrawing(&host_.memory, &buffer, nullptr);

    PaintCountingView view(&host_.memory, id);
    view.resize(200, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // repaint() runs paintEvent before it returns, so the buffer is sure to hold an image of the
    // current size when direct drawing begins below.
    view.repaint();
    ASSERT_GE(view.paints, 1);
    EXPECT_EQ(view.drawnWidth, 200);
    ASSERT_EQ(view.buffer.image.size(), QSize(200, 150));
    ASSERT_TRUE(orv::gui::beginDirectDrawing(&host_.memory, &view.buffer, font));
    const intptr_t context = host_.memory->deviceContext;
    // The record lives inside the back buffer, so the buffer must stay in place until
    // endDirectDrawing clears the context.
    EXPECT_EQ(context, reinterpret_cast<intptr_t>(&view.buffer.direct));
    // What a mouse handler draws at once: a red block in the corner.
    const DrawStyle s = fillOnly(orv::makeColor(255, 0, 0));
    const double x[5] = {0, 10, 10, 0, 0}, y[5] = {0, 0, 10, 10, 0};
    // Called through the table and context in the host's memory, the way code that knows nothing
    // of the screen would draw. The block runs from 0 to 10 and so covers pixel (5, 5), which the
    // view samples.
    host_.memory->device->drawPolyline(x, y, 5, &s, context);
    const int before = view.paints;
    // Ending the bracket shows the image as it stands; a full redraw at this point would wipe out
    // the block before it was seen.
    orv::gui::endDirectDrawing(&host_.memory, &view.buffer, &view);
    EXPECT_EQ(host_.memory->deviceContext, 0);
    EXPECT_GT(view.paints, before);  // repainted at once
    EXPECT_EQ(view.corner, qRgb(255, 0, 0));  // the image as direct drawing left it
    // The next ordinary paint draws the instance again.
    view.repaint();
    // Direct drawing lasts for one showing only: the fresh paint replaces the kept image, and the
    // corner is no longer red.
    EXPECT_NE(view.corner, qRgb(255, 0, 0));
}

}  // namespace
