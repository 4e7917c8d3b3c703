// Figure controls: metrics, skins and vector shapes, and their layout in
// subplots. The recording device measures 6 units per byte with a line
// height of 12, so the control unit (a tenth of the height of "M") is 1.2
// and the skin divisor 2 unless a test says otherwise. Expected values are
// worked out by hand from the rules quoted beside them.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "figures/scale.h"
#include "render/control_layout.h"
#include "render/controls.h"
#include "render/markers.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;

// A plot list of doubles built record by record.
struct List {
    std::vector<double> words;

    // Appends {kind, id, index, n} and the payload; answers its position.
    int64_t add(int64_t kind, int64_t id, int64_t index, const std::vector<double>& payload) {
        const int64_t at = int64_t(words.size());
        words.push_back(double(kind));
        words.push_back(double(id));
        words.push_back(double(index));
        words.push_back(double(payload.size()));
        words.insert(words.end(), payload.begin(), payload.end());
        return at;
    }
    int64_t start() { return add(82, -1, -1, {0}); }
    double* data() { return words.data(); }
    int64_t end() const { return int64_t(words.size()); }
};

// The bytes of a text packed into doubles, appended to a payload.
void pack(std::vector<double>& p, const std::string& text) {
    const size_t at = p.size();
    p.resize(at + (text.size() + 7) / 8, 0.0);
    if (!text.empty()) std::memcpy(p.data() + at, text.data(), text.size());
}

std::vector<double> textPayload(const std::string& text) {
    std::vector<double> p = {double(text.size())};
    pack(p, text);
    return p;
}

std::vector<double> sliderPayload(double lo, double hi, double column, const std::vector<double>& values,
                                  const std::string& label) {
    std::vector<double> p = {lo, hi, column, 0, 0, 0, 0, double(values.size())};
    p.insert(p.end(), values.begin(), values.end());
    for (size_t i = 0; i < values.size(); ++i) p.push_back(1);
    p.push_back(double(label.size()));
    pack(p, label);
    return p;
}

std::vector<double> buttonPayload(double value, const std::string& items) {
    std::vector<double> p = {value, 0, 0, 0, 0, 0, double(items.size())};
    pack(p, items);
    return p;
}

std::vector<double> popupPayload(double selected, double open, const std::string& label,
                                 const std::vector<std::string>& items) {
    std::string bytes;
    for (const std::string& s : items) bytes += s + std::string(1, '\0');
    std::vector<double> p = {selected, open, double(items.size()), double(label.size()), double(bytes.size())};
    for (int k = 5; k <= 12; ++k) p.push_back(0);
    p.push_back(1);  // default colour
    pack(p, label + bytes);
    return p;
}

std::vector<double> fieldPayload(double column, const std::string& label, const std::string& value) {
    const std::string block = label + std::string(1, '\0') + value + std::string(1, '\0');
    std::vector<double> p = {0, 0, 0, 0, column, 0, 1, 10, double(value.size()), double(block.size())};
    pack(p, block);
    return p;
}

// settabs([3 0 2]): three stops, the text "xxx", tab, tab, "xx", tab.
std::vector<double> tabsPayload(const std::vector<double>& stops, const std::string& text) {
    std::vector<double> p = {double(stops.size())};
    p.insert(p.end(), stops.begin(), stops.end());
    p.push_back(double(text.size()));
    pack(p, text);
    return p;
}

// A subplot without axes whose plot rectangle is (0, 300) x (0, 100).
orv::ScaleRecord controlSubplot(double height = 100) {
    orv::ScaleRecord s;
    orv::initScaleRecord(s);
    s.hasScale = 0;
    const double plot[4] = {0, 300, 0, height}, outer[4] = {-10, 310, -20, height + 20};
    for (int k = 0; k < 4; ++k) s.plotRect[k] = plot[k], s.outerRect[k] = outer[k];
    return s;
}

orv::ControlLook lookWith(double f, double* scratch = nullptr, int64_t doubles = 0) {
    orv::ControlLook look;
    look.sizeFactor = f;
    look.scratch = scratch;
    look.scratchDoubles = doubles;
    return look;
}

// ---------------------------------------------------------------------------
// Vector shapes and metrics

TEST(Controls, VectorCheckBoxAndRadioButtonShapes) {
    const double f = 2;
    RecordingDevice dev(test_support::kNoImage);
    // Check box at (100, 50): the square from x + 5f to x + 17f, 12f high
    // around y, filled white with a sharp black outline.
    orv::drawCheckBox(100, 50, orv::kControlNormal, nullptr, 0, lookWith(f), &dev.ops, dev.context());
    auto lines = dev.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->x, (std::vector<double>{110, 134, 134, 110, 110}));
    EXPECT_EQ(lines[0]->y, (std::vector<double>{38, 38, 62, 62, 38}));
    EXPECT_EQ(lines[0]->style.joinCap, 0x1);
    EXPECT_EQ(lines[0]->style.styleFlags, orv::kStyleFill);
    EXPECT_EQ(lines[0]->style.fillColor, 0xFFFFFFFFu);
    EXPECT_EQ(lines[0]->style.lineColor, 0xFF000000u);
    // Marked: the two diagonals too; pressed: an emphasised outline.
    dev.clear();
    orv::drawCheckBox(100, 50, orv::kControlMarked, nullptr, 0, lookWith(f), &dev.ops, dev.context());
    lines = dev.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1]->x, (std::vector<double>{110, 134}));
    EXPECT_EQ(lines[1]->y, (std::vector<double>{38, 62}));
    EXPECT_EQ(lines[2]->y, (std::vector<double>{62, 38}));
    EXPECT_EQ(lines[1]->style.styleFlags & orv::kStyleFill, 0);
    dev.clear();
    orv::drawCheckBox(100, 50, orv::kControlPressed, nullptr, 0, lookWith(f), &dev.ops, dev.context());
    ASSERT_EQ(dev.count(DrawOp::Polyline), 1u);
    EXPECT_EQ(dev.of(DrawOp::Polyline)[0]->style.styleFlags, orv::kStyleFill | 0x2);

    // Radio button: a circle of radius 6f around (x + 11f, y); marked adds
    // a dot of 0.7 r when r > 10, r - 3 when r > 8, else r - 2.
    struct Case {
        double f, dot;
    } cases[] = {{2, 8.4}, {1.5, 6}, {1, 4}};
    for (const Case& c : cases) {
        dev.clear();
        orv::ControlLook look = lookWith(c.f);
        look.colour = 0xFF0000FFu;
        orv::drawRadioButton(10, 20, orv::kControlMarked, nullptr, 0, look, &dev.ops, dev.context());
        const auto e = dev.of(DrawOp::Ellipse);
        ASSERT_EQ(e.size(), 2u) << c.f;
        EXPECT_DOUBLE_EQ(e[0]->a[0], 10 + 11 * c.f);
        EXPECT_DOUBLE_EQ(e[0]->a[1], 20);
        EXPECT_DOUBLE_EQ(e[0]->a[2], 6 * c.f);
        EXPECT_DOUBLE_EQ(e[0]->a[3], 6 * c.f);
        EXPECT_EQ(e[0]->style.lineColor, 0xFF0000FFu);
        EXPECT_EQ(e[0]->style.fillColor, 0xFFFFFFFFu);
        EXPECT_NEAR(e[1]->a[2], c.dot, 1e-12) << c.f;
        EXPECT_EQ(e[1]->style.fillColor, 0xFF0000FFu);
    }
    // Without an ellipse operation the radio button is the check-box shape.
    RecordingDevice flat(test_support::kNoImage | test_support::kNoEllipse);
    orv::drawRadioButton(100, 50, orv::kControlNormal, nullptr, 0, lookWith(f), &flat.ops, flat.context());
    ASSERT_EQ(flat.count(DrawOp::Polyline), 1u);
    EXPECT_EQ(flat.of(DrawOp::Polyline)[0]->x, (std::vector<double>{110, 134, 134, 110, 110}));

    // Vector metrics: check box and radio button 22f wide, 11f above and
    // below; framed controls the text's width + 20f, half its height + 10f.
    orv::ControlMetrics m{};
    orv::getControlMetrics(nullptr, f, &dev.ops, dev.context(), &m);
    for (int kind : {orv::kControlCheckBox, orv::kControlRadioButton}) {
        EXPECT_DOUBLE_EQ(m[kind].width, 44) << kind;
        EXPECT_DOUBLE_EQ(m[kind].above, 22) << kind;
        EXPECT_DOUBLE_EQ(m[kind].below, 22) << kind;
    }
    for (int kind : {orv::kControlPushButton, orv::kControlTextField, orv::kControlPopupMenu}) {
        EXPECT_DOUBLE_EQ(m[kind].width, 6 + 40) << kind;
        EXPECT_DOUBLE_EQ(m[kind].above, 6 + 20) << kind;
    }
    // A device whose y axis points up keeps the vector forms even with an
    // image operation.
    RecordingDevice up(test_support::kYAxisUp);
    orv::getControlMetrics(nullptr, f, &up.ops, up.context(), &m);
    EXPECT_DOUBLE_EQ(m[orv::kControlCheckBox].width, 44);
    orv::drawCheckBox(100, 50, orv::kControlNormal, nullptr, 0, lookWith(f), &up.ops, up.context());
    EXPECT_EQ(up.count(DrawOp::Image), 0u);
    EXPECT_EQ(up.count(DrawOp::Polyline), 1u);
}

TEST(Controls, SkinDivisorFollowsSizeFactorAndDeviceScale) {
    struct Case {
        double factor, scale;
        bool withScale;
        int64_t divisor;
    } cases[] = {
        {1, 3, true, 4},      // s = 1/3
        {1, 1, true, 2},      // s = 1
        {2, 1, true, 1},      // s = 2
        {0.5, 1, true, 4},    // s = 0.5
        {1, 0.5, true, 1},    // s = 2
        {1.9, 1, true, 2},
        {1, 3, false, 2},     // no device-scale operation: scale 1
        {1, 0, true, 2},      // a scale that is not positive counts as 1
    };
    for (const Case& c : cases) {
        RecordingDevice dev(c.withScale ? 0u : unsigned(test_support::kNoDeviceScale));
        dev.scaleX = dev.scaleY = c.scale;
        EXPECT_EQ(orv::skinDivisor(c.factor, &dev.ops, dev.context()), c.divisor) << c.factor << " " << c.scale;
    }
    // The smaller of the two scales counts: 1 / 1, not 1 / 3.
    RecordingDevice dev;
    dev.scaleX = 3;
    dev.scaleY = 1;
    EXPECT_EQ(orv::skinDivisor(1, &dev.ops, dev.context()), 2);
}

TEST(Controls, SkinMetricsAtDivisorTwo) {
    RecordingDevice dev;
    orv::ControlMetrics m{};
    orv::getControlMetrics(nullptr, 1.2, &dev.ops, dev.context(), &m);
    struct Case {
        int kind;
        double width, above, below;
    } cases[] = {
        {orv::kControlLabel, 2 + 6, 2 + 6, 2 + 6},               // 4/d + w, 4/d + h/2
        {orv::kControlCheckBox, 36 / 2, 16 / 2, 16 / 2},         // (2 + 6 + 28)/d, (14 + 2)/d
        {orv::kControlRadioButton, 36 / 2, 18 / 2, 18 / 2},      // (4 + 8 + 24)/d, (12 + 6)/d
        // Content margins -8 each and h 12 leave -4: both grow by 3 to -5.
        {orv::kControlPushButton, 2 + 2 + 4 + 4 + 2 + 2 + 6, -5 + 12 + 2 + 6, -5 + 12 + 2 + 6},
        {orv::kControlTextField, 2 + 2 + 2 + 2 + 3 + 3 + 6, -1 + 2 + 4 + 6, -1 + 2 + 4 + 6},
        {orv::kControlPopupMenu, 4 + 4 + 4 + 14 + 2 + 2 + 6, -5 + 12 + 2 + 6, -5 + 12 + 2 + 6},
        {orv::kControlSlider, 12, 11, 11},                       // 24/d, 22/d
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(m[c.kind].width, c.width) << c.kind;
        EXPECT_DOUBLE_EQ(m[c.kind].above, c.above) << c.kind;
        EXPECT_DOUBLE_EQ(m[c.kind].below, c.below) << c.kind;
    }
    // Without a measure operation the label measures "M" as 10 x 10.
    RecordingDevice blind(test_support::kNoMeasure);
    double w = 0, a = 0, b = 0;
    orv::labelMetrics(nullptr, 1.2, &blind.ops, blind.context(), &w, &a, &b);
    EXPECT_DOUBLE_EQ(w, 12);
    EXPECT_DOUBLE_EQ(a, 7);
    EXPECT_DOUBLE_EQ(b, 7);
}

// ---------------------------------------------------------------------------
// Skin operations

TEST(Controls, TintKeepsTheColoursLuminanceAndThePixelsChroma) {
    struct Case {
        orv::Color colour, pixel, want;
    } cases[] = {
        // Y 128; V 156.825, U -37.518: R over 255, G and B 51.75.
        {0x80808080u, 0xFF0000FFu, 0x803434FFu},
        // Y 0; V -25.503, U 111.18: B 225.93.
        {0xFF000000u, 0xFFFF0000u, 0xFFE20000u},
        // A grey pixel has no chroma: the colour's luminance alone.
        {0xFFFFFFFFu, 0xFF404040u, 0xFFFFFFFFu},
        // Y 140.75; V -90.549, U -36.026.
        {orv::makeColor(100, 150, 200), orv::makeColor(30, 200, 60), orv::makeColor(38, 208, 68)},
    };
    for (const Case& c : cases) EXPECT_EQ(orv::tintColor(c.colour, c.pixel), c.want) << std::hex << c.colour;
}

TEST(Controls, ComposeAveragesBlocksByAlphaAndBlends) {
    // A 2 x 2 grey image reduced to one pixel: the red mean weighted by
    // alpha is (100 + 200) / 2 = 150, the alpha mean 510 / 4 = 127; on a
    // black canvas that gives 127 x 150 / 255 = 74.
    const uint8_t grey[4] = {0, 100, 200, 255}, alpha[4] = {0, 255, 255, 0};
    const orv::SkinImage image{2, 2, grey, grey, grey, alpha};
    struct Case {
        bool dim, half;
        uint8_t want;
    } cases[] = {{false, false, 74}, {true, false, 37}, {false, true, 37}};
    for (const Case& c : cases) {
        uint8_t r[4] = {}, g[4] = {}, b[4] = {};
        orv::SkinCanvas canvas;
        canvas.width = 2, canvas.height = 2, canvas.red = r, canvas.green = g, canvas.blue = b;
        orv::composeSkinImage(image, 2, orv::kDefaultControlColor, c.dim, c.half, 1, 1, canvas);
        EXPECT_EQ(r[3], c.want);
        EXPECT_EQ(r[0] + r[1] + r[2], 0);  // the rest untouched
    }
    // Undivided: alpha 255 replaces, 0 leaves, a corner off the canvas is
    // clipped.
    uint8_t r[4] = {9, 9, 9, 9}, g[4] = {}, b[4] = {};
    orv::SkinCanvas canvas;
    canvas.width = 2, canvas.height = 2, canvas.red = r, canvas.green = g, canvas.blue = b;
    orv::composeSkinImage(image, 1, orv::kDefaultControlColor, false, false, -1, 0, canvas);
    EXPECT_EQ(r[0], 100);  // source (1, 0)
    EXPECT_EQ(r[1], 9);    // beyond the image
    EXPECT_EQ(r[2], 9);    // source (1, 1) has alpha 0
    // A tint keeps the pixel's luminance with the tint's chroma.
    const uint8_t white[1] = {255};
    const orv::SkinImage dot{1, 1, white, white, white, nullptr};
    orv::composeSkinImage(dot, 1, 0xFF0000FFu, false, false, 1, 1, canvas);
    const orv::Color want = orv::tintColor(0xFFFFFFFFu, 0xFF0000FFu);
    EXPECT_EQ(r[3], orv::colorRed(want));
    EXPECT_EQ(g[3], orv::colorGreen(want));
    EXPECT_EQ(b[3], orv::colorBlue(want));
    // A rotated canvas turns logical x up its rows: logical (0, 0) of a
    // 3 x 2 image is the first byte of its bottom row.
    uint8_t rr[6] = {}, gg[6] = {}, bb[6] = {};
    orv::SkinCanvas turned;
    turned.width = 3, turned.height = 2, turned.red = rr, turned.green = gg, turned.blue = bb, turned.rotated = true;
    orv::composeSkinImage(dot, 1, orv::kDefaultControlColor, false, false, 0, 0, turned);
    EXPECT_EQ(rr[4], 255);
    EXPECT_EQ(rr[0] + rr[1] + rr[2] + rr[3] + rr[5], 0);
}

TEST(Controls, SkinsAreDrawnAsImagesAtTheirPlace) {
    std::vector<double> scratch(4096);
    RecordingDevice dev;
    orv::ControlLook look = lookWith(1.2, scratch.data(), int64_t(scratch.size()));
    look.background = 0xFF102030u;
    // A check box at divisor 2: a 14 x 14 image at (x + 2/2, y - 28/4).
    orv::drawCheckBox(100, 50, orv::kControlNormal, "ok", 2, look, &dev.ops, dev.context());
    auto images = dev.of(DrawOp::Image);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_DOUBLE_EQ(images[0]->a[0], 101);
    EXPECT_DOUBLE_EQ(images[0]->a[1], 43);
    EXPECT_DOUBLE_EQ(images[0]->a[2], 14);
    EXPECT_DOUBLE_EQ(images[0]->a[3], 14);
    EXPECT_DOUBLE_EQ(images[0]->a[4], 1);
    // The corner pixel is transparent in the skin: the background.
    EXPECT_EQ(images[0]->r[0], 0x30);
    EXPECT_EQ(images[0]->g[0], 0x20);
    EXPECT_EQ(images[0]->b[0], 0x10);
    // Its caption after the box (width 18), 1 unit in.
    ASSERT_EQ(dev.texts(), std::vector<std::string>{"ok"});
    EXPECT_DOUBLE_EQ(dev.of(DrawOp::Text)[0]->a[0], 100 + 18 + 1);
    // The three states give three different images.
    std::vector<std::vector<uint8_t>> states;
    for (int state : {0, 1, 2}) {
        dev.clear();
        orv::drawRadioButton(0, 0, state, nullptr, 0, look, &dev.ops, dev.context());
        ASSERT_EQ(dev.count(DrawOp::Image), 1u);
        states.push_back(dev.of(DrawOp::Image)[0]->r);
    }
    EXPECT_NE(states[0], states[1]);
    EXPECT_NE(states[1], states[2]);
    // Without room for the three planes nothing but the caption is drawn.
    dev.clear();
    orv::drawCheckBox(100, 50, orv::kControlNormal, "ok", 2, lookWith(1.2, scratch.data(), 50), &dev.ops,
                      dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 0u);
    EXPECT_EQ(dev.count(DrawOp::Text), 1u);
}

TEST(Controls, SliderThumbsInNormalAndNarrowMode) {
    std::vector<double> scratch(4096);
    RecordingDevice dev;
    const orv::ControlLook look = lookWith(1.2, scratch.data(), int64_t(scratch.size()));
    // Track 100 units at divisor 2: an image 10 + 100 wide and 18 high at
    // (x + 1, y - 9).
    auto draw = [&](std::vector<double> positions, bool narrow) {
        dev.clear();
        std::vector<orv::Color> colours(positions.size(), orv::kDefaultControlColor);
        orv::drawSlider(20, 40, 100, positions.data(), colours.data(), int64_t(positions.size()), narrow, false,
                        look, &dev.ops, dev.context());
        EXPECT_EQ(dev.count(DrawOp::Image), 1u);
        return dev.of(DrawOp::Image)[0]->r;
    };
    const std::vector<uint8_t> bare = draw({}, false);
    const DrawCall* image = dev.of(DrawOp::Image)[0];
    EXPECT_DOUBLE_EQ(image->a[0], 21);
    EXPECT_DOUBLE_EQ(image->a[1], 31);
    EXPECT_DOUBLE_EQ(image->a[2], 110);
    EXPECT_DOUBLE_EQ(image->a[3], 18);
    EXPECT_NE(draw({0.5}, false), bare);
    // Outside [0, 1] normal mode draws no thumb; the narrow thumb of 1.05
    // (left edge 2 + 105 of 110) still shows.
    EXPECT_EQ(draw({1.05}, false), bare);
    EXPECT_EQ(draw({-0.2}, false), bare);
    EXPECT_NE(draw({1.05}, true), bare);
    // Its track ends lie where the thumbs of 0 and 1 are centred.
    double first = 0, last = 0;
    orv::sliderTrackEnds(20, 40, 100, false, 1.2, &dev.ops, dev.context(), &first, &last);
    EXPECT_DOUBLE_EQ(first, 20 + 1 + 5);
    EXPECT_DOUBLE_EQ(last, 20 + 1 + 5 + 100);
    // Vector form: the track from x + 5f over the length, 3f above and
    // below; each thumb a vertical line 6f each way, 3f wide.
    RecordingDevice flat(test_support::kNoImage);
    const double positions[2] = {0.25, 1.5};
    const orv::Color colours[2] = {orv::kDefaultControlColor, 0xFF00FF00u};
    orv::drawSlider(20, 40, 100, positions, colours, 2, false, false, lookWith(2), &flat.ops, flat.context());
    const auto lines = flat.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]->x, (std::vector<double>{30, 130, 130, 30, 30}));
    EXPECT_EQ(lines[0]->y, (std::vector<double>{34, 34, 46, 46, 34}));
    EXPECT_EQ(lines[1]->x, (std::vector<double>{55, 55}));
    EXPECT_EQ(lines[1]->y, (std::vector<double>{28, 52}));
    EXPECT_EQ(lines[1]->style.lineWidth, 6000000);
    EXPECT_EQ(lines[1]->style.lineColor, 0xFF000000u);
    EXPECT_EQ(lines[2]->x, (std::vector<double>{180, 180}));  // no range check
    EXPECT_EQ(lines[2]->style.lineColor, 0xFF00FF00u);
    // A skin that does not fit the scratch area falls back to the vector
    // form along the skin's track.
    dev.clear();
    orv::drawSlider(20, 40, 100, positions, colours, 1, false, false, lookWith(1.2, scratch.data(), 10), &dev.ops,
                    dev.context());
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    ASSERT_EQ(dev.count(DrawOp::Polyline), 2u);
    EXPECT_EQ(dev.of(DrawOp::Polyline)[1]->x, (std::vector<double>{26 + 25, 26 + 25}));
}

// ---------------------------------------------------------------------------
// Framed texts

// A field's value that does not fit shows its start and then "...",
// whatever its alignment: never its end alone, which for a number would be
// another number (1.5 shown as .5).
TEST(Controls, TooWideTextShowsItsStartVisiblyCut) {
    const orv::ControlLook look = lookWith(1);
    struct Shown {
        std::string text;
        double x;
        unsigned align;
    };
    struct Case {
        std::string text;
        bool right;
        double available;
        std::vector<Shown> shown;
        unsigned variant;
    } cases[] = {
        // 6 units per byte: 30 units hold "..." (18) and two bytes.
        {"abcdefghij", true, 30, {{"ab", 110, 1}, {"...", 122, 1}}, 0},
        {"abcdefghij", false, 30, {{"ab", 110, 1}, {"...", 122, 1}}, 0},
        {"abcdefghij", false, 60, {{"abcdefghij", 110, 1}}, 0},
        {"abcdefghij", true, 60, {{"abcdefghij", 170, 2}}, 0},
        {"1.5", true, 18, {{"1.5", 128, 2}}, 0},
        {"12345.5", true, 30, {{"12", 110, 1}, {"...", 122, 1}}, 0},
        {"-12345.5", true, 30, {{"-1", 110, 1}, {"...", 122, 1}}, 0},
        {"1.5e-300", true, 42, {{"1.5e", 110, 1}, {"...", 134, 1}}, 0},
        // Right-aligned, a short cut text keeps its place at the right.
        {"12345.5", true, 33, {{"12", 113, 1}, {"...", 125, 1}}, 0},
        // Not even one byte beside the mark: the mark alone, or what of it
        // fits.
        {"1.5", true, 17, {{"..", 115, 1}}, 0},
        {"1234", true, 20, {{"...", 112, 1}}, 0},
        // Whole UTF-8 characters only: "a" 1 byte, "é" 2, "€" 3.
        {"a\xC3\xA9\xE2\x82\xAC" "b", false, 36, {{"a\xC3\xA9", 110, 1}, {"...", 128, 1}}, 0},
        {"a\xC3\xA9\xE2\x82\xAC" "b", true, 35, {{"a", 121, 1}, {"...", 127, 1}}, 0},
        // Without a measure operation: 8 units per character.
        {"a\xC3\xA9\xE2\x82\xAC" "bcd", false, 40, {{"a\xC3\xA9", 110, 1}, {"...", 126, 1}},
         test_support::kNoMeasure},
        {"a\xC3\xA9\xE2\x82\xAC" "b", true, 20, {{"..", 114, 1}}, test_support::kNoMeasure},
        {"abc", true, 0, {{"", 110, 2}}, 0},
    };
    for (const Case& c : cases) {
        RecordingDevice d(test_support::kNoImage | c.variant);
        double rect[4] = {};
        orv::drawTextField(100, 50, c.available, c.text.data(), int64_t(c.text.size()), c.right, -1, -1, look,
                           &d.ops, d.context(), rect);
        const auto texts = d.of(DrawOp::Text);
        ASSERT_EQ(texts.size(), c.shown.size()) << c.text << " " << c.available;
        for (size_t k = 0; k < texts.size(); ++k) {
            EXPECT_EQ(texts[k]->text, c.shown[k].text) << c.text << " " << c.available;
            EXPECT_DOUBLE_EQ(texts[k]->a[0], c.shown[k].x) << c.text << " " << c.available;
            EXPECT_EQ(texts[k]->align, c.shown[k].align) << c.text << " " << c.available;
        }
        // The box: x + 5f to x + 15f + the available width, h/2 + 5f around y.
        const double h = c.variant ? 10 : 12;
        EXPECT_DOUBLE_EQ(rect[0], 105);
        EXPECT_DOUBLE_EQ(rect[1], 115 + c.available);
        EXPECT_DOUBLE_EQ(rect[2], 50 - h / 2 - 5);
        EXPECT_DOUBLE_EQ(rect[3], 50 + h / 2 + 5);
    }
}

TEST(Controls, SelectionAndCaretFollowTheFittedText) {
    const orv::ControlLook look = lookWith(1);
    const std::string text = "abcdefghij";
    struct Case {
        bool right;
        int64_t start, end;
        int yellow;         // filled selection rectangles
        double x0, x1;      // of the selection or the caret (x0)
        bool caret;
    } cases[] = {
        // Right-aligned, "fghij" shown from x 110: bytes 7-9 are "hi".
        {true, 7, 9, 1, 110 + 12, 110 + 24, false},
        {true, 0, 3, 0, 0, 0, false},          // dropped with "abc"
        {true, 10, 10, 0, 110 + 30, 0, true},  // caret at the end
        {false, 10, 10, 0, 0, 0, false},       // caret cut off the end: dropped
        {false, 3, 32000, 1, 110 + 18, 110 + 30, false},  // to the end of what shows
    };
    for (const Case& c : cases) {
        RecordingDevice d(test_support::kNoImage);
        orv::drawTextField(100, 50, 30, text.data(), int64_t(text.size()), c.right, c.start, c.end, look, &d.ops,
                           d.context(), nullptr);
        const auto lines = d.of(DrawOp::Polyline);
        // White box, the selection, the outline, the caret.
        int yellow = 0;
        const DrawCall* selection = nullptr;
        const DrawCall* caret = nullptr;
        for (const DrawCall* l : lines) {
            if (l->x.size() == 5 && l->style.fillColor == 0xFF00FFFFu && (l->style.styleFlags & orv::kStyleFill)) {
                ++yellow;
                selection = l;
            }
            if (l->x.size() == 2) caret = l;
        }
        EXPECT_EQ(yellow, c.yellow) << c.start;
        if (selection) {
            EXPECT_DOUBLE_EQ(selection->x[0], c.x0);
            EXPECT_DOUBLE_EQ(selection->x[1], c.x1);
            EXPECT_DOUBLE_EQ(selection->y[0], 44);  // the line height around y
            EXPECT_DOUBLE_EQ(selection->y[2], 56);
        }
        EXPECT_EQ(caret != nullptr, c.caret) << c.start;
        if (caret) {
            EXPECT_DOUBLE_EQ(caret->x[0], c.x0);
            EXPECT_DOUBLE_EQ(caret->y[0], 44);
            EXPECT_DOUBLE_EQ(caret->y[1], 56);
        }
    }
}

TEST(Controls, PushButtonsAndPopupsFromSkinsAndShapes) {
    std::vector<double> scratch(8192);
    const orv::ControlLook look = lookWith(1.2, scratch.data(), int64_t(scratch.size()));
    // Push button at divisor 2 with the text "Go" (12 wide, 12 high): frame
    // 4 + 2 px each side, 12 + 2 above and below; the rows of the negative
    // content margins (-5 each) are cut off.
    RecordingDevice dev;
    double rect[4] = {};
    orv::drawPushButton(100, 50, -1, "Go", 2, true, look, &dev.ops, dev.context(), rect);
    ASSERT_EQ(dev.count(DrawOp::Image), 1u);
    const DrawCall* image = dev.of(DrawOp::Image)[0];
    EXPECT_DOUBLE_EQ(image->a[0], 102);       // x + content margin 2
    EXPECT_DOUBLE_EQ(image->a[2], 4 + 2 + 12 + 2 + 4);
    EXPECT_DOUBLE_EQ(image->a[3], 40 - 10);   // 12 + 2 + 12 + 2 + 12, less 5 + 5
    EXPECT_DOUBLE_EQ(image->a[1], 50 - 6 - 14 + 5);
    EXPECT_DOUBLE_EQ(rect[0], 102);
    EXPECT_DOUBLE_EQ(rect[1], 126);
    EXPECT_DOUBLE_EQ(rect[2], 35);
    EXPECT_DOUBLE_EQ(rect[3], 65);
    ASSERT_EQ(dev.count(DrawOp::Text), 1u);
    EXPECT_DOUBLE_EQ(dev.of(DrawOp::Text)[0]->a[0], 102 + 6 + 6);  // centred
    EXPECT_EQ(dev.of(DrawOp::Text)[0]->align, 0u);
    // Pressed and normal differ.
    const std::vector<uint8_t> pressed = image->r;
    dev.clear();
    orv::drawPushButton(100, 50, -1, "Go", 2, false, look, &dev.ops, dev.context(), rect);
    EXPECT_NE(dev.of(DrawOp::Image)[0]->r, pressed);
    // A frame that does not fit the scratch area is drawn as shapes.
    dev.clear();
    orv::drawPopupMenu(100, 50, -1, "Go", 2, false, lookWith(1.2, scratch.data(), 20), &dev.ops, dev.context(),
                       rect);
    EXPECT_EQ(dev.count(DrawOp::Image), 0u);
    EXPECT_EQ(dev.count(DrawOp::Polyline), 2u);
    EXPECT_DOUBLE_EQ(rect[0], 100 + 5 * 1.2);

    // The open list: item height 12 + 4/d, the selected item (2 of 3) at y,
    // the highlighted one (3) in white.
    const char items[] = "one\0two\0three";
    dev.clear();
    orv::drawPopupList(100, 50, 80, items, int64_t(sizeof items - 1), 2, 3, look, &dev.ops, dev.context(), rect);
    EXPECT_DOUBLE_EQ(rect[0], 100);
    EXPECT_DOUBLE_EQ(rect[1], 180);
    EXPECT_DOUBLE_EQ(rect[2], 50 - 7 - 14);
    EXPECT_DOUBLE_EQ(rect[3], 50 - 21 + 42);
    const auto texts = dev.of(DrawOp::Text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1]->text, "two");
    EXPECT_DOUBLE_EQ(texts[1]->a[1], 50);
    EXPECT_DOUBLE_EQ(texts[0]->a[0], 100 + 10);  // 20/d
    EXPECT_EQ(texts[2]->text, "three");
    EXPECT_EQ(texts[2]->colorWord(), 0xFFFFFFFFu);
    EXPECT_EQ(texts[0]->colorWord(), 0xFF000000u);
    // Items: counted with or without a final NUL.
    EXPECT_EQ(orv::popupItemCount(items, int64_t(sizeof items - 1)), 3);
    EXPECT_EQ(orv::popupItemCount(items, int64_t(sizeof items)), 3);
    EXPECT_EQ(orv::popupItemCount(items, 0), 0);
    int64_t length = 0;
    EXPECT_EQ(orv::popupItem(items, int64_t(sizeof items - 1), 3, &length), items + 8);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(orv::popupItem(items, int64_t(sizeof items - 1), 4, &length), nullptr);
}

// ---------------------------------------------------------------------------
// Layout

TEST(Controls, ColumnsWithAndWithoutTabStops) {
    const double one[1] = {50}, three[3] = {10, 30, 60};
    struct Case {
        double x0, x1;
        int64_t columns;
        const double* tabs;
        int64_t count;
        int64_t column;
        double x;
    } cases[] = {
        // 300 units for 4 columns: no more than 80 each, so 80 apart.
        {0, 300, 4, nullptr, 0, 1, 80}, {0, 300, 4, nullptr, 0, 3, 240},
        // 400 units: shared, 100 each.
        {0, 400, 4, nullptr, 0, 2, 200},
        {100, 300, 5, one, 1, 3, 250},
        {100, 300, 5, three, 3, 0, 100}, {100, 300, 5, three, 3, 2, 130},
        {100, 300, 5, three, 3, 3, 160}, {100, 300, 5, three, 3, 5, 220},
        // Right to left.
        {300, 0, 4, nullptr, 0, 2, 140}, {300, 100, 5, three, 3, 1, 290},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(orv::controlColumnX(c.x0, c.x1, c.columns, c.tabs, c.count, c.column), c.x)
            << c.x0 << " " << c.columns << " " << c.column;
}

TEST(Controls, TabStopsAreMeasuredAgainAtEachDrawing) {
    // settabs([3 0 2]): k = 3, T = 8 in slot 4, "xxx", "", "xx" and an
    // empty rest.
    List list;
    list.start();
    const int64_t at = list.add(77, -1, -1, tabsPayload({0, 0, 0}, "xxx\t\txx\t"));
    const int64_t after = list.add(60, -1, -1, textPayload("a\tb\tc\td"));
    orv::ScaleRecord s = controlSubplot();
    RecordingDevice dev;
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    const double* p = list.data() + at + 4;
    EXPECT_DOUBLE_EQ(p[1], 18);
    EXPECT_DOUBLE_EQ(p[2], 18);
    EXPECT_DOUBLE_EQ(p[3], 30);
    EXPECT_DOUBLE_EQ(p[4], 8);  // T intact
    EXPECT_EQ(std::memcmp(p + 5, "xxx\t\txx\t", 8), 0);
    EXPECT_DOUBLE_EQ(list.data()[after], 60);  // the next record still found
    // The cells of the text lie at the stops: 0, 18, 18, 30.
    const auto texts = dev.of(DrawOp::Text);
    ASSERT_EQ(texts.size(), 4u);
    const double xs[4] = {0, 18, 18, 30};
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(texts[size_t(k)]->a[0], xs[k] + 1) << k;
    // Drawn again without a measure operation: 10 units per character,
    // accumulated like measured stops.
    RecordingDevice blind(test_support::kNoMeasure);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &blind.ops,
                             blind.context());
    EXPECT_DOUBLE_EQ(p[1], 30);
    EXPECT_DOUBLE_EQ(p[2], 30);
    EXPECT_DOUBLE_EQ(p[3], 50);
    EXPECT_DOUBLE_EQ(p[4], 8);
    // A text starting with byte 8 is measured without it and counts 30
    // control units (1.2 each) wider.
    List marked;
    marked.start();
    const int64_t m = marked.add(77, -1, -1, tabsPayload({0, 0}, "\bab\tc"));
    orv::drawSubplotControls(marked.data(), marked.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_DOUBLE_EQ(marked.data()[m + 5], 12 + 36);
    EXPECT_DOUBLE_EQ(marked.data()[m + 6], 12 + 36 + 6);
    // A record claiming more stops than it has words is left alone.
    List bad;
    bad.start();
    const int64_t b = bad.add(77, -1, -1, {5, 7, 7});
    orv::drawSubplotControls(bad.data(), bad.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops, dev.context());
    EXPECT_DOUBLE_EQ(bad.data()[b + 5], 7);
    EXPECT_DOUBLE_EQ(bad.data()[b + 6], 7);
}

TEST(Controls, PassOneSumsRowsAndCountsColumns) {
    RecordingDevice dev;
    orv::ControlMetrics m{};
    orv::getControlMetrics(nullptr, 1.2, &dev.ops, dev.context(), &m);
    // Row heights: label 16, check box 16, radio 18, push 30, field 22,
    // popup 30, slider 22.
    List list;
    list.start();
    list.add(60, -1, -1, textPayload("a\tb\tc\nd\n"));             // 2 lines, 3 columns
    list.add(69, 1, 1, sliderPayload(0, 1, -1, {0.5}, "s"));         // 22
    list.add(69, 1, 2, sliderPayload(0, 1, 4, {0.5}, "t"));          // same row; 6 columns
    list.add(72, 1, 1, buttonPayload(0, "A\tB"));                    // 16
    list.add(71, 1, 1, buttonPayload(0, "Go"));                      // 30
    list.add(74, 1, 0, popupPayload(1, -1, "p", {"x", "y"}));        // 30
    list.add(75, 1, 1, fieldPayload(0, "f", "1"));                   // 22
    list.add(76, 1, 2, fieldPayload(2, "g", "2"));                   // same row
    list.add(78, -1, -1, {1});
    list.add(70, 1, 1, sliderPayload(1, 10, -1, {2}, "v"));          // vertical: 22 across
    list.add(73, 1, 1, buttonPayload(1, "A\tB\tC\tD\tE\tF\tG"));     // not counted
    list.start();                                                    // next subplot
    list.add(71, 1, 1, buttonPayload(0, "X"));
    orv::ControlRows rows;
    orv::sumControlRows(list.data(), list.end(), 0, m, &rows);
    EXPECT_DOUBLE_EQ(rows.total, 2 * 16 + 22 + 16 + 30 + 30 + 22);
    EXPECT_DOUBLE_EQ(rows.verticalTotal, 22);
    EXPECT_EQ(rows.columns, 6);
    EXPECT_TRUE(rows.vertical);
    // A record whose length runs past the end stops the walk.
    List cut;
    cut.start();
    const int64_t at = cut.add(71, 1, 1, buttonPayload(0, "Go"));
    cut.words[size_t(at + 3)] = 1e6;
    orv::sumControlRows(cut.data(), cut.end(), 0, m, &rows);
    EXPECT_DOUBLE_EQ(rows.total, 0);
}

TEST(Controls, RowsTallerThanTheSubplotScroll) {
    // 20 label rows of 16 in a plot 100 high: overflow 220.
    List list;
    list.start();
    std::string text;
    for (int k = 0; k < 20; ++k) text += "line\n";
    list.add(60, -1, -1, textPayload(text));
    orv::ScaleRecord s = controlSubplot();
    s.yOffset = 5;  // a mode of 0 resets it
    RecordingDevice dev;
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_DOUBLE_EQ(s.yOffset, 0);
    EXPECT_DOUBLE_EQ(s.limitMax[orv::kAxisY], 220);
    EXPECT_EQ(s.axisMode[orv::kAxisY], orv::kAxisByCommand);
    auto marks = [&] {
        std::vector<const DrawCall*> out;
        for (const DrawCall* t : dev.of(DrawOp::Text))
            if (t->text == "...") out.push_back(t);
        return out;
    };
    // First line from the top; the mark only at the bottom right.
    EXPECT_DOUBLE_EQ(dev.of(DrawOp::Text)[0]->a[1], 8);
    ASSERT_EQ(marks().size(), 1u);
    EXPECT_DOUBLE_EQ(marks()[0]->a[0], 300);
    EXPECT_DOUBLE_EQ(marks()[0]->a[1], 100);
    EXPECT_EQ(marks()[0]->align, 6u);
    // Scrolled by 50: the rows move up, and both marks show.
    s.yOffset = 50;
    dev.clear();
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_DOUBLE_EQ(s.yOffset, 50);
    EXPECT_DOUBLE_EQ(dev.of(DrawOp::Text)[0]->a[1], -50 + 8);
    ASSERT_EQ(marks().size(), 2u);
    EXPECT_DOUBLE_EQ(marks()[0]->a[1], (-20 + 0) / 2.0);
    EXPECT_EQ(marks()[0]->align, 2u);
    // An offset beyond the overflow comes back to it: no bottom mark.
    s.yOffset = 500;
    dev.clear();
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_DOUBLE_EQ(s.yOffset, 220);
    EXPECT_EQ(marks().size(), 1u);
    // Rows that fit are centred and leave the mode 0.
    orv::ScaleRecord tall = controlSubplot(1000);
    tall.axisMode[orv::kAxisY] = orv::kAxisByCommand;
    dev.clear();
    orv::drawSubplotControls(list.data(), list.end(), 0, tall, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_EQ(tall.axisMode[orv::kAxisY], orv::kAxisUnused);
    EXPECT_DOUBLE_EQ(dev.of(DrawOp::Text)[0]->a[1], 500 - 160 + 8);
    EXPECT_TRUE(marks().empty());
    // A subplot with axes keeps its mapping: the rows start at the top.
    orv::ScaleRecord axes = controlSubplot();
    axes.hasScale = 1;
    axes.yOffset = 123;
    axes.limitMax[orv::kAxisY] = 7;
    axes.axisMode[orv::kAxisY] = orv::kAxisFromData;
    dev.clear();
    orv::drawSubplotControls(list.data(), list.end(), 0, axes, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_DOUBLE_EQ(axes.yOffset, 123);
    EXPECT_DOUBLE_EQ(axes.limitMax[orv::kAxisY], 7);
    EXPECT_EQ(axes.axisMode[orv::kAxisY], orv::kAxisFromData);
    EXPECT_DOUBLE_EQ(dev.of(DrawOp::Text)[0]->a[1], 8);
    EXPECT_TRUE(marks().empty());
    // On a device whose y axis points up the rows run downwards from the top.
    orv::ScaleRecord upward = controlSubplot();
    std::swap(upward.plotRect[2], upward.plotRect[3]);
    RecordingDevice up(test_support::kYAxisUp);
    orv::drawSubplotControls(list.data(), list.end(), 0, upward, nullptr, false, {}, nullptr, 0, &up.ops,
                             up.context());
    EXPECT_DOUBLE_EQ(up.of(DrawOp::Text)[0]->a[1], 100 - 8);
    EXPECT_DOUBLE_EQ(up.of(DrawOp::Text)[1]->a[1], 100 - 24);
}

TEST(Controls, ThreeRadioButtonsWithValueTwoMarkTheSecond) {
    List list;
    list.start();
    const int64_t at = list.add(73, 5, 1, buttonPayload(2, "A\tB\tC"));
    orv::ScaleRecord s = controlSubplot();
    // Vector: row height 26.4 centred on 50; columns 100 apart; the dot
    // (radius 7.2 - 2) only in the second.
    RecordingDevice flat(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &flat.ops,
                             flat.context());
    const auto e = flat.of(DrawOp::Ellipse);
    ASSERT_EQ(e.size(), 4u);
    const double cx[4] = {13.2, 113.2, 113.2, 213.2}, r[4] = {7.2, 7.2, 5.2, 7.2};
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(e[size_t(k)]->a[0], cx[k], 1e-12) << k;
        EXPECT_NEAR(e[size_t(k)]->a[1], 50, 1e-12) << k;
        EXPECT_NEAR(e[size_t(k)]->a[2], r[k], 1e-12) << k;
    }
    EXPECT_EQ(flat.texts(), (std::vector<std::string>{"A", "B", "C"}));
    const double* p = list.data() + at + 4;
    EXPECT_DOUBLE_EQ(p[2], 3);
    EXPECT_NEAR(p[3], 50 - 13.2, 1e-12);
    EXPECT_NEAR(p[4], 50 + 13.2, 1e-12);
    // Skins: the second image is the marked state's.
    std::vector<double> scratch(4096);
    RecordingDevice dev;
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, scratch.data(),
                             int64_t(scratch.size()), &dev.ops, dev.context());
    const auto images = dev.of(DrawOp::Image);
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0]->r, images[2]->r);
    EXPECT_NE(images[0]->r, images[1]->r);
    RecordingDevice single;
    orv::ControlLook look = lookWith(1.2, scratch.data(), int64_t(scratch.size()));
    look.background = orv::builtinFigureStyle().controlbg.fillColor;
    orv::drawRadioButton(0, 0, orv::kControlMarked, nullptr, 0, look, &single.ops, single.context());
    EXPECT_EQ(single.of(DrawOp::Image)[0]->r, images[1]->r);
    // Check boxes mark by bits of the value; a pressed bit wins.
    List boxes;
    boxes.start();
    std::vector<double> payload = buttonPayload(5, "A\tB\tC");
    payload[1] = 2;
    boxes.add(72, 5, 1, payload);
    flat.clear();
    orv::drawSubplotControls(boxes.data(), boxes.end(), 0, s, nullptr, false, {}, nullptr, 0, &flat.ops,
                             flat.context());
    const auto lines = flat.of(DrawOp::Polyline);
    ASSERT_EQ(lines.size(), 3u + 2 + 2);                     // first and third marked
    EXPECT_EQ(lines[3]->style.styleFlags & 0x2, 0x2);        // the second pressed
}

TEST(Controls, WriteBacksOfEachControl) {
    // On the vector device (f = 1.2): rows slider 22, push 6 + 12 = 18
    // above and below, popup and field the same; 130 in all, centred in 200
    // from 35. Three columns (the push buttons), 100 apart.
    List list;
    list.start();
    const int64_t slider = list.add(69, 3, 1, sliderPayload(0, 10, -1, {5}, "s"));
    const int64_t push = list.add(71, 4, 1, buttonPayload(0, "Go\tStop\tQuit"));
    const int64_t popup = list.add(74, 5, 0, popupPayload(2, -1, "p", {"ab", "c"}));
    const int64_t field = list.add(76, 6, 1, fieldPayload(0, "f", "text"));
    orv::ScaleRecord s = controlSubplot(200);
    RecordingDevice dev(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    const double* w = list.data() + slider + 4;
    // Slider row 35..57 (centre 46); track from column 1 (100) + 5f over
    // 100 - 12.
    EXPECT_NEAR(w[3], 106, 1e-12);
    EXPECT_NEAR(w[4], 106 + 88, 1e-12);
    EXPECT_NEAR(w[5], 46, 1e-12);
    EXPECT_NEAR(w[6], 11, 1e-12);
    w = list.data() + push + 4;
    EXPECT_DOUBLE_EQ(w[2], 3);
    EXPECT_NEAR(w[3], 57, 1e-12);
    EXPECT_NEAR(w[4], 93, 1e-12);
    // Popup row 93..129: the box in column 1, the widest item (12) plus a
    // unit inside.
    w = list.data() + popup + 4;
    EXPECT_NEAR(w[5], 111 - 6 - 6, 1e-12);
    EXPECT_NEAR(w[6], 111 + 6 + 6, 1e-12);
    EXPECT_NEAR(w[7], 106, 1e-12);
    EXPECT_NEAR(w[8], 100 + 18 + 13.2, 1e-12);
    // The selected item shows in it.
    bool shown = false;
    for (const DrawCall* t : dev.of(DrawOp::Text)) shown = shown || t->text == "c";
    EXPECT_TRUE(shown);
    // Field row 129..165: the box spans column 1 but for f after its stop
    // and 2f before the next one; its text as wide as the column less the
    // frame (20f), the room outside the box (10f) given back less 3f.
    w = list.data() + field + 4;
    EXPECT_NEAR(w[0], 100 + 1.2, 1e-12);
    EXPECT_NEAR(w[1], 100 + 100 - 2.4, 1e-12);
    EXPECT_NEAR(w[2], 147 - 12, 1e-12);
    EXPECT_NEAR(w[3], 147 + 12, 1e-12);

    // In title-only mode only the slider is laid out, and nothing drawn.
    orv::ScaleRecord t = controlSubplot(200);
    list.data()[push + 4 + 3] = -1;
    dev.clear();
    orv::drawSubplotControls(list.data(), list.end(), 0, t, nullptr, true, {}, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_EQ(dev.count(DrawOp::Polyline) + dev.count(DrawOp::Text) + dev.count(DrawOp::Ellipse), 0u);
    EXPECT_NEAR(list.data()[slider + 4 + 5], 46, 1e-12);
    EXPECT_DOUBLE_EQ(list.data()[push + 4 + 3], -1);
}

TEST(Controls, OpenPopupListIsDrawnLastAndWritesItsRectangle) {
    List list;
    list.start();
    const int64_t popup = list.add(74, 5, 0, popupPayload(2, 3, "p", {"a", "b", "c"}));
    list.add(60, -1, -1, textPayload("after"));
    orv::ScaleRecord s = controlSubplot(200);
    RecordingDevice dev(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    // Rows: popup 36 and the text 16, from 100 - 26 = 74; the popup's
    // centre 92, items 12 + 4f high, the second at the centre; the box in
    // column 1 of two (150), its frame from 150 + 5f.
    const double* w = list.data() + popup + 4;
    const double h = 12 + 4.8;
    EXPECT_NEAR(w[5], 92 - h / 2 - h, 1e-12);
    EXPECT_NEAR(w[6], 92 - h / 2 - h + 3 * h, 1e-12);
    EXPECT_NEAR(w[11], w[5], 1e-12);
    EXPECT_NEAR(w[12], w[6], 1e-12);
    EXPECT_NEAR(w[7], 156, 1e-12);
    // The list's items come after the text that follows the menu.
    const std::vector<std::string> texts = dev.texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], "a");
    EXPECT_EQ(texts.back(), "c");
    EXPECT_EQ(dev.of(DrawOp::Text).back()->colorWord(), 0xFFFFFFFFu);  // highlighted
}

// Fields placed along tab stops fill their tab fields: settabs([8 7 7 7 7
// 7]) measures 48, 90, 132, 174, 216, 258; the fields of x, y and z (label
// columns 0, 2, 4) have their boxes from f after the stop that follows the
// label to 2f before the next one (42 units apart), and their texts 42 -
// 20f + 10f - 3f = 26.4 units (f = 1.2, 6 units per byte). Values that do
// not fit end in "...", and none shows as another number.
TEST(Controls, TabbedFieldsFillTheirTabFields) {
    List list;
    list.start();
    list.add(77, -1, -1, tabsPayload({0, 0, 0, 0, 0, 0}, "xxxxxxxx	xxxxxxx	xxxxxxx	xxxxxxx	xxxxxxx	xxxxxxx	"));
    const int64_t x = list.add(75, 6, 1, fieldPayload(0, "x", "1.5"));
    const int64_t y = list.add(75, 6, 2, fieldPayload(2, "y", "2.5"));
    const int64_t z = list.add(75, 6, 3, fieldPayload(4, "z", "3.5"));
    list.add(75, 7, 1, fieldPayload(0, "w", "12.5"));
    list.add(75, 8, 1, fieldPayload(0, "v", "1234.5"));
    list.add(75, 9, 1, fieldPayload(0, "u", "-12345"));
    orv::ScaleRecord s = controlSubplot(200);
    RecordingDevice dev(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    const double starts[3] = {48, 132, 216};
    const int64_t at[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        const double* w = list.data() + at[k] + 4;
        EXPECT_NEAR(w[0], starts[k] + 1.2, 1e-12) << k;
        EXPECT_NEAR(w[1], starts[k] + 42 - 2.4, 1e-12) << k;
    }
    // The values between the labels: 12.5 (24 units) fits; 1234.5 and
    // -12345 (36) keep one byte beside the mark (18).
    std::vector<std::string> values;
    for (const std::string& t : dev.texts())
        if (t.size() > 1 || std::string("xyzwvu").find(t) == std::string::npos) values.push_back(t);
    EXPECT_EQ(values, (std::vector<std::string>{"1.5", "2.5", "3.5", "12.5", "1", "...", "-", "..."}));
}

TEST(Controls, OnlyTheEditedFieldShowsItsSelection) {
    List list;
    list.start();
    const int64_t first = list.add(76, 6, 1, fieldPayload(0, "f", "abc"));
    list.add(76, 6, 2, fieldPayload(0, "g", "def"));
    orv::ScaleRecord s = controlSubplot(200);
    auto yellow = [](const RecordingDevice& d) {
        int n = 0;
        for (const DrawCall* l : d.of(DrawOp::Polyline))
            if (l->style.fillColor == 0xFF00FFFFu && (l->style.styleFlags & orv::kStyleFill)) ++n;
        return n;
    };
    orv::ControlEditState edit;
    edit.flag = 0;
    edit.position = first;
    edit.start = 0;
    edit.end = 32000;
    RecordingDevice dev(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, edit, nullptr, 0, &dev.ops,
                             dev.context());
    EXPECT_EQ(yellow(dev), 1);
    edit.position = first + 1;  // another position: no field
    RecordingDevice other(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, edit, nullptr, 0, &other.ops,
                             other.context());
    EXPECT_EQ(yellow(other), 0);
}

TEST(Controls, EveryRoutineRunsThroughTheEmptyTable) {
    const orv::DeviceOps* ops = &orv::kEmptyDeviceOps;
    List list;
    list.start();
    list.add(77, -1, -1, tabsPayload({0, 0}, "ab\tc"));
    list.add(60, -1, -1, textPayload("a\tb\n"));
    list.add(69, 1, 1, sliderPayload(0, 1, -1, {0.5, 2}, "s"));
    list.add(71, 1, 1, buttonPayload(1, "A\tB"));
    list.add(72, 1, 1, buttonPayload(1, "A"));
    list.add(73, 1, 1, buttonPayload(1, "A"));
    list.add(74, 1, 0, popupPayload(1, 1, "p", {"a"}));
    list.add(75, 1, 1, fieldPayload(0, "f", "1"));
    list.add(78, -1, -1, {1});
    list.add(70, 1, 1, sliderPayload(1, 10, -1, {2}, "v"));
    std::vector<double> scratch(1024);
    for (bool titleOnly : {false, true}) {
        orv::ScaleRecord s = controlSubplot();
        orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, titleOnly, {}, scratch.data(),
                                 int64_t(scratch.size()), ops, 0);
    }
    // Tab stops without a measure operation: 20 and 30.
    EXPECT_DOUBLE_EQ(list.data()[5 + 4 + 1], 20);
    EXPECT_DOUBLE_EQ(list.data()[5 + 4 + 2], 30);
    const orv::ControlLook look = lookWith(1, scratch.data(), int64_t(scratch.size()));
    double rect[4];
    const double positions[1] = {0.5};
    orv::drawControlLabel(0, 0, "x", 1, look, ops, 0);
    orv::drawCheckBox(0, 0, 1, "x", 1, look, ops, 0);
    orv::drawRadioButton(0, 0, 1, "x", 1, look, ops, 0);
    orv::drawPushButton(0, 0, 10, "x", 1, true, look, ops, 0, rect);
    orv::drawTextField(0, 0, 10, "x", 1, true, 0, 1, look, ops, 0, rect);
    orv::drawPopupMenu(0, 0, -1, "x", 1, false, look, ops, 0, rect);
    orv::drawPopupList(0, 0, 10, "x", 1, 1, 1, look, ops, 0, rect);
    orv::drawSlider(0, 0, 10, positions, nullptr, 1, true, true, look, ops, 0);
    orv::ControlMetrics m{};
    orv::getControlMetrics(nullptr, 1, ops, 0, &m);
    EXPECT_DOUBLE_EQ(m[orv::kControlCheckBox].width, 22);
    EXPECT_DOUBLE_EQ(orv::measureControlUnit(orv::builtinFigureStyle().controlfont, ops, 0), 1);
    // A null table draws nothing either.
    orv::drawCheckBox(0, 0, 1, "x", 1, look, nullptr, 0);
    orv::drawSlider(0, 0, 10, positions, nullptr, 1, false, false, look, nullptr, 0);
}

TEST(Controls, VerticalSlidersRunUpThePage) {
    List list;
    list.start();
    list.add(78, -1, -1, {1});
    const int64_t a = list.add(69, 1, 1, sliderPayload(0, 1, -1, {0.5}, "a"));
    const int64_t b = list.add(69, 1, 2, sliderPayload(0, 1, -1, {0.5}, "b"));
    list.add(71, 1, 1, buttonPayload(0, "ignored"));
    orv::ScaleRecord s = controlSubplot(200);
    RecordingDevice dev(test_support::kNoImage);
    orv::drawSubplotControls(list.data(), list.end(), 0, s, nullptr, false, {}, nullptr, 0, &dev.ops,
                             dev.context());
    // Two strips of 22 centred in 300: from 128; centre lines 139 and 161.
    const double* w = list.data() + a + 4;
    EXPECT_NEAR(w[5], 139, 1e-12);
    EXPECT_NEAR(list.data()[b + 4 + 5], 161, 1e-12);
    // The track starts 6 above the bottom (half the slider width) + 5f and
    // runs up: the maximum lies above the minimum.
    EXPECT_NEAR(w[3], 200 - 6 - 6, 1e-12);
    EXPECT_LT(w[4], w[3]);
    EXPECT_EQ(dev.texts(), (std::vector<std::string>{"a", "b"}));  // no button
}

}  // namespace
