// Images, pseudocolour and colour maps, polygon sets, lights, materials and
// sensors, the camera commands and the figure controls: the exact records
// they write into the open plot list and the state they leave.

#include "tests/plots/plot_fixture.h"

#include <cmath>
#include <cstring>

#include "figures/plot_memory.h"
#include "ov/commands.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/plot_list.h"
#include "plots/plot_frame.h"
#include "plots/raster_controls.h"

namespace {

using ovd_test::hostLog;

// Adds the table with the image, polygon, camera and control commands to the plot runtime. As in
// the plot tests, a case that needs an untouched figure calls SetUp again inside the test.
class RasterControls : public plots_test::PlotRuntime {
protected:
    void SetUp() override { setUpPlots({orv::rasterControlsBuiltinTable()}); }

    // The list after the subplot start of a fresh figure.
    std::vector<double> records() {
        // Five words are dropped, the size of a subplot start, so index 0 in the tests is the
        // first record's kind and index 4 its first payload word. A shorter list is reported and
        // answered with an empty vector, because begin() + 5 would lie past its end.
        const std::vector<double> l = list();
        EXPECT_GE(l.size(), 5u);
        if (l.size() < 5) return {};
        EXPECT_EQ(l[0], 82.0);
        return std::vector<double>(l.begin() + 5, l.end());
    }


    // The packed bytes of words [from, from + count) of a record.
    static std::vector<uint8_t> bytesOf(const std::vector<double>& r, size_t from, size_t count) {
        // count is in bytes and from in words. Byte i is taken from word from + i / 8, lowest byte
        // first: byte 9 is bits 8 to 15 of the second word. The shift works on the bit pattern, so
        // the packed words are never treated as numbers.
        std::vector<uint8_t> out(count);
        for (size_t i = 0; i < count; ++i) {
            uint64_t w = bits(r[from + i / 8]);
            out[i] = uint8_t(w >> (8 * (i % 8)));
        }
        return out;
    }

};

// ---------------------------------------------------------------------------
// Images

TEST_F(RasterControls, ImageSamplesAndRectangle) {
    // The payload is 7 words (flags, rows 2, columns 3 and the rectangle 0 0 3 2) and the packed
    // samples. Six samples of one byte fit into one word, row after row, and the two bytes left
    // over are 0. The value 0.5 gives 127, since 0.5 * 255.9 = 127.95 is cut, not rounded.
    ASSERT_EQ(typed("image([0 0.5 1;1 0.5 0])"), 0) << hostLog().err;
    const std::vector<double> r = records();
    ASSERT_EQ(r.size(), 4u + 7u + 1u);
    const double head[] = {10, -1, 0, 8, 0, 2, 3, 0, 0, 3, 2};
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(r[i], head[i]) << i;
    const std::vector<uint8_t> b = bytesOf(r, 11, 8);
    const uint8_t want[] = {0, 127, 255, 255, 127, 0, 0, 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(b[i], want[i]) << i;
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 0);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 3);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 2);
}

TEST_F(RasterControls, ImageSampleConversion) {
    // The low 8 bits of trunc(v * 255.9): 1.5 -> 383 -> 127; -0.5 -> -127 -> 129.
    struct Case {
        double v;
        int sample;
    } cases[] = {{0, 0},     {1, 255},          {0.5, 127},  {1.5, 127},   {2, 255},
                 {-0.5, 129}, {NAN, 0},         {INFINITY, 0}, {-INFINITY, 0}, {1e300, 0},
                 {4e9, 0},   {1.0 / 255.9, 1}};
    // 2 gives 511, or 0x1FF, whose low byte is 255. NaN, the infinities and 1e300 need an answer
    // of their own, 0, because C++ leaves the conversion of such a double to an integer undefined.
    for (const Case& c : cases) EXPECT_EQ(orv::imageSampleByte(c.v), c.sample) << c.v;
    // 4e9 * 255.9 = 1023600000000, a multiple of 256: low byte 0.
    EXPECT_EQ(std::fmod(4e9 * 255.9, 256.0), 0.0);
}

// uint16 data make kind 11 with two bytes a sample; the other accepted classes make kind 10 with
// one. n is 7 plus the words of packed samples: zeros(2,3,3) has 18 bytes, which take 3 words, so
// n is 10. Three planes set flag 1, as a third dimension or as three arguments, and '3cubic' sets
// the 4 that '1' sets plus 8.
TEST_F(RasterControls, ImageKindsOptionsAndErrors) {
    struct Case {
        const char* command;
        int code;
        double kind, id, flags, n;
    } cases[] = {
        {"image(uint16([1 2;3 65535]))", 0, 11, -1, 0, 8},
        {"image(uint8([1 2;3 4]))", 0, 10, -1, 0, 8},
        {"image([true false])", 0, 10, -1, 0, 8},
        {"image(single([0 1]))", 0, 10, -1, 0, 8},
        {"image(zeros(2,3,3))", 0, 10, -1, 1, 10},
        {"image([0 1], 'e')", 0, 10, -1, 2, 8},
        {"image([0 1], '3cubic')", 0, 10, -1, 12, 8},
        {"image([0 1], '1')", 0, 10, -1, 4, 8},
        {"image([0 1], 'x', 7)", 0, 10, 7, 0, 8},
        {"image([0 1], id=5)", 0, 10, 5, 0, 8},
        {"image([0 1],[1 1],[0 0], [0 2 0 1])", 0, 10, -1, 1, 8},
        {"image(int8([1 2]))", 46, 0, 0, 0, 0},
        {"image(int32([1 2]))", 46, 0, 0, 0, 0},
        {"image(zeros(2,3,4))", 21, 0, 0, 0, 0},
        {"image([0 1], [1 2 3])", 21, 0, 0, 0, 0},
        {"image([0 1],[1 1],[0 0 0])", 20, 0, 0, 0, 0},
        {"image([0 1], color=2)", 130, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed("figure"), 0);
        EXPECT_EQ(typed(c.command), c.code) << c.command << hostLog().err;
        if (c.code == 0) {
            const std::vector<double> r = records();
            ASSERT_GE(r.size(), 5u) << c.command;
            EXPECT_EQ(r[0], c.kind) << c.command;
            EXPECT_EQ(r[1], c.id) << c.command;
            EXPECT_EQ(r[4], c.flags) << c.command;
            EXPECT_EQ(r[3], c.n) << c.command;
            EXPECT_EQ(r.size(), size_t(4 + c.n)) << c.command;
        }
        TearDown();
    }
    SetUp();
    ASSERT_EQ(typed("image(uint16([1 2;3 65535]))"), 0);
    const std::vector<uint8_t> b = bytesOf(records(), 11, 8);
    // uint16 samples are stored unscaled, low byte first and row after row, so 65535 ends the word
    // as 255 255.
    const uint8_t want[] = {1, 0, 2, 0, 3, 0, 255, 255};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(b[i], want[i]) << i;
    // Three planes, plane after plane, each row after row.
    SetUp();
    ASSERT_EQ(typed("image([1 0],[0 1],[1 1])"), 0);
    const std::vector<uint8_t> p = bytesOf(records(), 11, 6);
    const uint8_t planes[] = {255, 0, 0, 255, 255, 255};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(p[i], planes[i]) << i;
}

// A command is tried twice: with room for exactly the start and the record, which must be refused,
// and with one word more, which must succeed. For image([0 1]) that is 17 words, then 18. A change
// to a record's length therefore has to be made in this table as well. The commands go through run
// so that the lowered room is still in force.
TEST_F(RasterControls, SpaceTestsCountTheSubplotStartAndTheWholeRecord) {
    struct Case {
        const char* command;
        int64_t spare;  // room beyond an empty list that is just too small
    } cases[] = {
        {"image([0 1])", 5 + 12},          // start 5, record 4 + 7 + 1
        {"pcolor([1 2;3 4])", 5 + 15},     // record 4 + 7 + 4
        {"colormap([0 0 0])", 5 + 8},
        {"material(0.3)", 5 + 9},
        {"plotpoly(1:3,1:3,1:3,'strip')", 5 + 4 + 11 + 9 + 2 + 1 + 3 + 1},
        {"sensor3('p',1:6,7)", 5 + 12},
        {"lightangle(0,0)", 5 + 10},
        {"vertcontrols(true)", 5 + 5},
        {"settabs([3 0 2])", 5 + 4 + 3 + 2 + 1},
        {"popupmenu('m', {'a','b'}, 2)", 5 + 18 + 1},
        {"textfield('name', '%s', 'abc')", 5 + 14 + 5},
        {"pushbutton('ab')", 5 + 12},
        {"slider('s', [1 2], [0 1])", 5 + 17 + 1},
    };
    for (const Case& c : cases) {
        for (int64_t extra = 0; extra < 2; ++extra) {
            SetUp();
            ASSERT_EQ(typed("figure"), 0);
            limitRoom(c.spare + extra);
            hostLog().err.clear();
            const int rc = run(c.command);
            if (extra == 0) EXPECT_EQ(rc, orv::kOvPlotOverflow) << c.command;
            else EXPECT_EQ(rc, 0) << c.command << hostLog().err;
            EXPECT_TRUE(canariesIntact()) << c.command;
            TearDown();
        }
    }
    SetUp();
}

// The transpose makes a 3 by 4 matrix holding 1 to 12 row by row. The record has 7 words (3 for
// the line style and colours, one more, the coordinate flags, rows, columns) before the 12 values,
// so n is 19. Without coordinates the flags are 0 and the limits are the index ranges, 1 to 4
// across and 1 to 3 up.
TEST_F(RasterControls, Pcolor) {
    ASSERT_EQ(typed("pcolor(reshape(1:12, 4, 3)')"), 0) << hostLog().err;
    std::vector<double> r = records();
    ASSERT_EQ(r.size(), 4u + 19u);
    EXPECT_EQ(r[0], 12);
    EXPECT_EQ(r[3], 19);
    EXPECT_EQ(r[4], 0);                              // width
    EXPECT_EQ(bits(r[5]), uint64_t(0x01) << 8);      // no line style, default colour
    EXPECT_EQ(bits(r[6]), 0xFF000000u);
    EXPECT_EQ(bits(r[7]), 0xFF000000u);
    EXPECT_EQ(r[8], 0);
    EXPECT_EQ(r[9], 3);
    EXPECT_EQ(r[10], 4);
    EXPECT_EQ(r[11], 1);
    EXPECT_EQ(r[22], 12);
    EXPECT_EQ(scale().limitMin[orv::kAxisX], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisX], 4);
    EXPECT_EQ(scale().limitMin[orv::kAxisY], 1);
    EXPECT_EQ(scale().limitMax[orv::kAxisY], 3);
    // The coordinate flags tell vectors from matrices: 1 for an x vector, 2 for an x matrix, 4 for
    // a y vector, 8 for a y matrix. A vector must match its side of the data, so 1:5 is refused
    // for 4 columns.
    struct Case {
        const char* command;
        int code;
        double coordFlags;
    } cases[] = {
        {"pcolor(1:4, ones(3,4), ones(3,4))", 0, 1 | 8},
        {"pcolor(ones(3,4), 1:3, ones(3,4))", 0, 2 | 4},
        {"pcolor(1:4, 1:3, ones(3,4), 'r', 9)", 0, 1 | 4},
        {"pcolor(1:5, ones(3,4), ones(3,4))", 20, 0},
        {"pcolor(1:4, ones(3,4))", 125, 0},
        {"pcolor({})", 47, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed("figure"), 0);
        EXPECT_EQ(typed(c.command), c.code) << c.command << hostLog().err;
        if (c.code == 0) {
            r = records();
            ASSERT_GE(r.size(), 9u);
            EXPECT_EQ(r[8], c.coordFlags) << c.command;
        }
        TearDown();
    }
    SetUp();
    ASSERT_EQ(typed("pcolor(1:4, 1:3, ones(3,4), 'r', 9)"), 0);
    r = records();
    EXPECT_EQ(r[1], 9);
    EXPECT_EQ(bits(r[6]), 0xFF0000FFu);  // red line
}

// A colour map record holds the number of colours and then the colours column by column: two
// colours give n = 1 + 3 * 2 = 7 and the words 0 1 0 1 0 1. A subplot keeps one map.
TEST_F(RasterControls, ColormapReplacesAndReturns) {
    ASSERT_EQ(typed("plot(1:2); colormap([0 0 0;1 1 1]);"), 0) << hostLog().err;
    std::vector<double> l = list();
    const double want[] = {13, -1, -1, 7, 2, 0, 1, 0, 1, 0, 1};
    ASSERT_GE(l.size(), 11u);
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(l[l.size() - 11 + i], want[i]) << i;
    const size_t before = l.size();
    ASSERT_EQ(typed("colormap([1 0 0.5]);"), 0);
    l = list();
    // The old record of 11 words is taken out and the new one of 8 goes to the end, so the list
    // shrinks by 3 instead of growing.
    EXPECT_EQ(l.size(), before - 11 + 8);
    const double second[] = {13, -1, -1, 4, 1, 1, 0, 0.5};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(l[l.size() - 8 + i], second[i]) << i;
    hostLog().err.clear();
    ASSERT_EQ(run("disp(colormap)"), 0);
    EXPECT_EQ(hostLog().err, "         1         0       0.5\n");
    // A value 82 inside a payload does not count as a subplot start.
    SetUp();
    // The plotted values put the number 82 among the coordinates. A search for the old map that
    // compared single words would take one of them for the start of the subplot, stop there and
    // leave two maps. Stepping from header to header avoids this.
    ASSERT_EQ(typed("plot([82 82 82]); colormap([0 0 0]); plot(82); colormap([1 1 1]);"), 0);
    l = list();
    int maps = 0;
    for (size_t at = 0; at < l.size(); at += 4 + size_t(l[at + 3])) maps += l[at] == 13;
    EXPECT_EQ(maps, 1);
    struct Case {
        const char* command;
        int code;
    } cases[] = {{"colormap([0 0 1.01])", 104}, {"colormap([0 0; 1 1])", 21},
                 {"colormap({})", 47},      {"colormap([0 NaN 0])", 104},
                 {"colormap(zeros(0,3))", 0}};
    // Components must lie in 0 to 1, which NaN does not, and a map needs three columns. A map with
    // no rows is accepted, and colormap then returns an empty value.
    for (const Case& c : cases) EXPECT_EQ(typed(c.command), c.code) << c.command;
    hostLog().err.clear();
    ASSERT_EQ(run("disp(isempty(colormap))"), 0);
    EXPECT_EQ(hostLog().err, "true\n");
    SetUp();
    ASSERT_EQ(typed("figure"), 0);
    hostLog().err.clear();
    ASSERT_EQ(run("disp(size(colormap))"), 0);
    EXPECT_EQ(hostLog().err, "         0         0\n");
}

// ---------------------------------------------------------------------------
// Polygon sets, lights, materials and sensors

struct PolygonView {
    double flags, q, v, k;
    std::vector<int64_t> indices;
    size_t payload;
};

// Takes a polygon record apart in storage order: header, 8 style words, flags, q, v, three
// coordinates per vertex, the colours, two z limits when flag 0x10 is set, k, the corner indices
// and one closing word. The caller gives colorCount; a wrong number shifts k and everything after
// it.
PolygonView viewPolygons(const std::vector<double>& r, size_t colorCount) {
    PolygonView p{};
    p.flags = r[4 + 8];
    p.q = r[4 + 9];
    p.v = r[4 + 10];
    size_t at = 4 + 11 + 3 * size_t(p.v) + colorCount + ((int64_t(p.flags) & 0x10) ? 2 : 0);
    p.k = r[at++];
    for (size_t i = 0; i < size_t(p.k * p.q); ++i) {
        int64_t e = 0;
        // Indices are stored as 64-bit integers in the words of the list, so the bytes are copied.
        // Converting the double's value would give a different number.
        std::memcpy(&e, &r[at + i], 8);
        p.indices.push_back(e);
    }
    p.payload = size_t(r[3]);
    // The closing sum proves the layout: after the last index exactly one word may remain. It also
    // means r must hold a single record.
    EXPECT_EQ(at + size_t(p.k * p.q) + 1, r.size());
    return p;
}

// Indices count from 1 in the command and from 0 in the record. A strip of 5 vertices gives 5 - 2
// = 3 triangles, and the second is 2 1 3, not 1 2 3, so that all three run round in the same
// direction. A fan keeps vertex 0 as the first corner of each triangle.
TEST_F(RasterControls, PlotpolyStripFanAndIndexMatrix) {
    struct Case {
        const char* command;
        double flags, q, k;
        std::vector<int64_t> indices;
        size_t colorCount;
    } cases[] = {
        {"plotpoly(1:5,1:5,1:5,'strip')", 0x411, 3, 3, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 0},
        {"plotpoly(1:5,1:5,1:5,'fan')", 0x411, 3, 3, {0, 1, 2, 0, 2, 3, 0, 3, 4}, 0},
        {"plotpoly(1:4,1:4,1:4,[1 2 3;1 3 4])", 0x411, 3, 2, {0, 1, 2, 0, 2, 3}, 0},
        {"plotpoly(1:4,1:4,1:4,1:4,[1 2 3;1 3 4])", 0x421, 3, 2, {0, 1, 2, 0, 2, 3}, 4},
        {"plotpoly(1:4,1:4,1:4,ones(1,12),[1 2 3])", 0x441, 3, 1, {0, 1, 2}, 12},
        {"plotpoly(1:4,1:4,1:4,7,[1 2 3])", 0x4a1, 3, 1, {0, 1, 2}, 1},
        {"plotpoly(1:3,1:3,1:3,[1 0 0],[1 2 3])", 0x4c1, 3, 1, {0, 1, 2}, 3},
        // With a text fifth argument the fourth is the index argument.
        {"plotpoly(1:3,1:3,1:3,[1 2 3],'f')", 0x411, 3, 1, {0, 1, 2}, 0},
        {"plotpoly(1:5,1:5,1:5,'strip','fb')", 0x413, 3, 3, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 0},
        {"plotpoly(1:5,1:5,1:5,'strip','*')", 0x417, 3, 3, {0, 1, 2, 2, 1, 3, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed(c.command), 0) << c.command << hostLog().err;
        const std::vector<double> r = records();
        ASSERT_GE(r.size(), 16u) << c.command;
        EXPECT_EQ(r[0], 17) << c.command;
        EXPECT_EQ(r[2], 1) << c.command;
        // The colour argument shows in both flags and word count: one value per vertex is 0x20, a
        // colour triple per vertex is 0x40 with 3 * 4 = 12 words, and a single value or triple for
        // the whole set adds 0x80.
        const PolygonView p = viewPolygons(r, c.colorCount);
        EXPECT_EQ(p.flags, c.flags) << c.command;
        EXPECT_EQ(p.q, c.q) << c.command;
        EXPECT_EQ(p.k, c.k) << c.command;
        EXPECT_EQ(p.indices, c.indices) << c.command;
        EXPECT_EQ(p.payload + 4, r.size()) << c.command;
        EXPECT_EQ(scale().is3D, 1) << c.command;
        TearDown();
    }
    SetUp();
    // The z range closes the vertex data when faces follow z.
    ASSERT_EQ(typed("plotpoly(1:3,1:3,[5 -1 2],'strip')"), 0);
    const std::vector<double> r = records();
    // Three vertices take 9 coordinate words after the 15 words of header, style, flags and
    // counts. The lowest and highest z, -1 and 5, come right behind them.
    EXPECT_EQ(r[4 + 11 + 9], -1);
    EXPECT_EQ(r[4 + 11 + 10], 5);
    struct Error {
        const char* command;
        int code;
    } errors[] = {
        {"plotpoly(1:4,1:4,1:4,[1 2 5])", 29},   {"plotpoly(1:4,1:4,1:4,[1 2 1.5])", 28},
        {"plotpoly(1:4,1:4,1:4,[1 2;3 4])", 21}, {"plotpoly(1:5,1:5,1:5,'strip','q')", 109},
        {"plotpoly(1:5,1:5,1:5,'band')", 109},    {"plotpoly(1:5,1:4,1:5,'strip')", 20},
        {"plotpoly(1:4,1:4,1:4,[1 2],[1 2 3])", 20},
    };
    // With 4 vertices index 5 is out of range, 1.5 is not whole, and two columns do not make a
    // polygon. Vectors of unequal length and a colour count that does not match the vertices are
    // refused as well.
    for (const Error& e : errors) EXPECT_EQ(typed(e.command), e.code) << e.command;
}

// A grid of 3 by 4 points has 12 vertices and (3 - 1) * (4 - 1) = 6 quadrilaterals. Vertices go
// row after row, 4 to a row, so the first face is 0 1 5 4: along the top row and back along the
// next. The heights are random because neither the faces nor the x and y values depend on them.
TEST_F(RasterControls, MeshAndSurf) {
    ASSERT_EQ(typed("mesh(rand(3,4))"), 0) << hostLog().err;
    std::vector<double> r = records();
    PolygonView p = viewPolygons(r, 0);
    EXPECT_EQ(p.v, 12);
    EXPECT_EQ(p.q, 4);
    EXPECT_EQ(p.k, 6);
    const std::vector<int64_t> first(p.indices.begin(), p.indices.begin() + 4);
    EXPECT_EQ(first, (std::vector<int64_t>{0, 1, 5, 4}));
    EXPECT_EQ(p.flags, 0x3 | 0x10 | 0x100);
    EXPECT_EQ(bits(r[5]) & 0xFF, uint64_t('_'));
    const double xs[] = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
    const double ys[] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(r[15 + i], xs[i]) << i;
        EXPECT_EQ(r[27 + i], ys[i]) << i;
    }
    struct Case {
        const char* command;
        double flags;
        size_t colorCount;
    } cases[] = {
        {"surf(rand(3,4), rand(3,4,3))", 0x3 | 0x40 | 0x400, 36},
        {"surf(rand(3,4))", 0x3 | 0x10 | 0x400, 0},
        {"mesh(rand(3,4), rand(3,4))", 0x3 | 0x20 | 0x100, 12},
        {"mesh(rand(3,4), 5)", 0x3 | 0xa0 | 0x100, 1},
        {"mesh(1:4, 1:3, rand(3,4), [], 'f')", 0x1 | 0x10 | 0x100, 0},
        {"mesh(1:4, 1:3, rand(3,4))", 0x3 | 0x10 | 0x100, 0},
        {"mesh(rand(3,4), Color=[1 0 0])", 0x3 | 0x10 | 0x200, 0},
        {"surf(rand(3,4), 'f', 'r')", 0x1 | 0x10 | 0x200 | 0x400, 0},
    };
    // A given line colour puts 0x200 in the place of mesh's 0x100, and joins surf's 0x400. The
    // option 'f' drops bit 0x2. The third column is the number of colour words that viewPolygons
    // must step over: 3 * 4 * 3 = 36 for a triple per vertex.
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed(c.command), 0) << c.command << hostLog().err;
        r = records();
        p = viewPolygons(r, c.colorCount);
        EXPECT_EQ(p.flags, c.flags) << c.command;
        TearDown();
    }
    SetUp();
    ASSERT_EQ(typed("figure; mesh(1:5)"), 0);
    // A single row of points encloses no face, so the command succeeds without a polygon record.
    // The list may hold a subplot start at the most.
    EXPECT_LE(list().size(), 5u);
    struct Error {
        const char* command;
        int code;
    } errors[] = {
        {"mesh(1:3, 1:3, rand(3,4))", 20}, {"mesh(rand(3,4), rand(2,4))", 20},
        {"mesh(rand(3,4), rand(3,4,2))", 21}, {"mesh(rand(3,4), 'q')", 109},
    };
    for (const Error& e : errors) EXPECT_EQ(typed(e.command), e.code) << e.command;
}

TEST_F(RasterControls, LightMaterialSensor) {
    ASSERT_EQ(typed("material(0.3); material([1 2]);"), 0) << hostLog().err;
    std::vector<double> r = records();
    // Values that are left out are filled from the defaults by position: 0.3 alone is followed by
    // 0.8 1 3 1, and [1 2] by 1 3 1. Both records stay in the list, since a material, unlike a
    // colour map, does not replace the one before.
    const double mat[] = {18, -1, -1, 5, 0.3, 0.8, 1, 3, 1, 18, -1, -1, 5, 1, 2, 1, 3, 1};
    ASSERT_EQ(r.size(), 18u);
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(r[i], mat[i]) << i;
    SetUp();
    ASSERT_EQ(typed("lightangle(0, 0)"), 0);
    r = records();
    // A light takes six words: a direction and a colour. Angles 0 and 0 give the direction 1 0 0,
    // and the colour is white when none is given.
    const double light[] = {19, -1, -1, 6, 1, 0, 0, 1, 1, 1};
    ASSERT_EQ(r.size(), 10u);
    for (size_t i = 0; i < 10; ++i) EXPECT_EQ(r[i], light[i]) << i;
    SetUp();
    ASSERT_EQ(typed("lightangle([0 pi/2], [0 pi/2], [1 0 0; 0 1 0])"), 0);
    r = records();
    ASSERT_EQ(r.size(), 16u);
    // The second light begins at word 10. Its elevation of pi/2 points it along z whatever the
    // first angle is, so x is about 0 and z is 1. Words 7 and 14 are the red of the first colour
    // and the green of the second, which shows that the colour matrix is read by rows.
    EXPECT_NEAR(r[10], 0, 1e-15);
    EXPECT_NEAR(r[12], 1, 1e-15);
    EXPECT_EQ(r[7], 1);
    EXPECT_EQ(r[14], 1);
    SetUp();
    ASSERT_EQ(typed("sensor3('p', 1:6, 7)"), 0);
    r = records();
    // The payload is the shape's letter as a character code (112 is 'p'), a marker word and the
    // shape's numbers. The 7 after the shape in the command is the id. The marker is 3 here, where
    // the one shape is both first and last.
    const double sensor[] = {20, 7, 0, 8, 112, 3, 1, 2, 3, 4, 5, 6};
    ASSERT_EQ(r.size(), 12u);
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(r[i], sensor[i]) << i;
    SetUp();
    // With two shapes the first record has marker 1 and the last has 2. The plane takes 4 + 2 + 6
    // = 12 words, so the sphere's header is at word 12, its letter at 16 (115 is 's') and its
    // marker at 17.
    ASSERT_EQ(typed("sensor3('plane', 1:6, 'sphere', 1:3, 2)"), 0);
    r = records();
    ASSERT_EQ(r.size(), 12u + 9u);
    EXPECT_EQ(r[5], 1);
    EXPECT_EQ(r[12], 20);
    EXPECT_EQ(r[16], 115);
    EXPECT_EQ(r[17], 2);
    struct Error {
        const char* command;
        int code;
    } errors[] = {
        {"lightangle([0 1], 0)", 20}, {"lightangle(0, 0, [1.2 0 0])", 104},
        {"lightangle(0, 0, [1 0])", 21}, {"material(1:6)", 21},
        {"sensor3('s', [1 2], 7)", 21}, {"sensor3('x', 1:3, 7)", 109},
        {"sensor3('p', 1:6, [1 2])", 47},
    };
    for (const Error& e : errors) EXPECT_EQ(typed(e.command), e.code) << e.command;
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Camera

TEST_F(RasterControls, CameraStateAfterResetAndMoves) {
    ASSERT_EQ(typed("figure"), 0);
    orv::ScaleRecord& s = scale();
    EXPECT_EQ(s.cameraFlags & 0xF, 15);
    ASSERT_EQ(typed("p = campos;"), 0);
    hostLog().err.clear();
    ASSERT_EQ(run("disp(p')"), 0);
    EXPECT_EQ(hostLog().err, "        -3        -2         1\n");
    // A stored vector clears its automatic bit; 'auto' sets it again.
    ASSERT_EQ(typed("camtarget([1 2 3])"), 0);
    EXPECT_EQ(scale().cameraFlags & 0xF, 15 & ~1);
    EXPECT_EQ(scale().target[2], 3);
    ASSERT_EQ(typed("camtarget('auto')"), 0);
    EXPECT_EQ(scale().cameraFlags & 0xF, 15);
    // camzoom(2) twice multiplies the zoom factor by 4.
    const double zoom = scale().zoom3D;
    ASSERT_EQ(typed("camzoom(2); camzoom(2);"), 0);
    EXPECT_EQ(scale().zoom3D, 4 * zoom);
    EXPECT_EQ(scale().cameraFlags & orv::kCameraAutoViewAngle, 0);
    // Orthographic dolly moves only the target.
    SetUp();
    // campos('manual') is needed before the target moves: an automatic position could follow it,
    // and the check that the eye stays where it was would then say nothing about camdolly.
    ASSERT_EQ(typed("plot3(1:3,1:3,1:3); campos('manual'); camtarget([0 0 0]);"), 0);
    const double eye[3] = {scale().viewPoint[0], scale().viewPoint[1], scale().viewPoint[2]};
    ASSERT_EQ(typed("camdolly([1 0 0])"), 0);
    EXPECT_EQ(scale().target[0], 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scale().viewPoint[i], eye[i]) << i;
    // campos('manual') keeps the position in force: new data do not move it.
    ASSERT_EQ(typed("plot3([0 100],[0 100],[0 100])"), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scale().viewPoint[i], eye[i]) << i;
    // camorbit(a) is camorbit(a, 0).
    ASSERT_EQ(typed("camorbit(0.1)"), 0);
    const double once[3] = {scale().viewPoint[0], scale().viewPoint[1], scale().viewPoint[2]};
    SetUp();
    // An orbit starts from the view in force, so the comparison is fair only if the whole sequence
    // of commands is replayed on a fresh figure before the two-argument form is used.
    ASSERT_EQ(typed("plot3(1:3,1:3,1:3); campos('manual'); camtarget([0 0 0]); camdolly([1 0 0]);"
                    "plot3([0 100],[0 100],[0 100]); camorbit(0.1, 0)"),
              0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scale().viewPoint[i], once[i]) << i;
    // campan(0, 0) only clears the automatic target bit.
    SetUp();
    ASSERT_EQ(typed("plot3(1:3,1:3,1:3)"), 0);
    ASSERT_EQ(typed("campan(0, 0)"), 0);
    EXPECT_EQ(scale().cameraFlags & 0xF, 15 & ~1);
    // camva(0) selects the orthographic projection; camva(30) perspective.
    ASSERT_EQ(typed("camva(30)"), 0);
    EXPECT_EQ(scale().orthographic, 0);
    EXPECT_EQ(scale().cameraFlags & orv::kCameraAutoViewAngle, 0);
    ASSERT_EQ(typed("camva(0)"), 0);
    EXPECT_EQ(scale().orthographic, 1);
    ASSERT_EQ(typed("camproj('p')"), 0);
    EXPECT_EQ(scale().orthographic, 0);
    ASSERT_EQ(typed("camproj('orthographic')"), 0);
    EXPECT_EQ(scale().orthographic, 1);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Figure controls

// The records after the subplot start, split by their headers.
std::vector<std::vector<double>> split(const std::vector<double>& r) {
    std::vector<std::vector<double>> out;
    for (size_t at = 0; at + 4 <= r.size();) {
        const size_t n = size_t(r[at + 3]);
        out.emplace_back(r.begin() + long(at), r.begin() + long(at + 4 + n));
        at += 4 + n;
    }
    return out;
}

// settabs stores the number of tabs, one word for each, the text length and the text. Widths
// become runs of x, each ended by a tab: [3 0 2] gives 3 + 0 + 2 characters and 3 tabs, 8 bytes in
// one word, hence n = 1 + 3 + 1 + 1 = 6.
TEST_F(RasterControls, VertcontrolsAndSettabs) {
    ASSERT_EQ(typed("vertcontrols(true)"), 0) << hostLog().err;
    std::vector<double> r = records();
    EXPECT_EQ(r, (std::vector<double>{78, -1, -1, 1, 1}));
    EXPECT_EQ(typed("vertcontrols({})"), 47);
    EXPECT_EQ(typed("vertcontrols('abc')"), 47);
    // The two refused calls must not have added anything, so the one record of five words is still
    // all there is.
    EXPECT_EQ(records().size(), 5u);
    SetUp();
    ASSERT_EQ(typed("settabs([3 0 2])"), 0) << hostLog().err;
    r = records();
    ASSERT_EQ(r.size(), 10u);
    const double head[] = {77, -1, -1, 6, 3, 0, 0, 0, 8};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(r[i], head[i]) << i;
    const std::vector<uint8_t> b = bytesOf(r, 9, 8);
    EXPECT_EQ(std::string(b.begin(), b.end()), "xxx\t\txx\t");
    struct Case {
        const char* command;
        // t is the number of tabs and T the text length, which stands t words after the first tab
        // word. A tab at the end closes a piece and does not open another, so 'ab' with a tab
        // counts 1. Of the widths 0.5, -3, NaN and 1.9 just the last gives a character: 1 and 4
        // tabs make 5.
        double t, T;
    } cases[] = {{"settabs(sprintf('ab\\tcd'))", 2, 5},
                 {"settabs(sprintf('ab\\t'))", 1, 3},
                 {"settabs([0.5 -3 NaN 1.9])", 4, 5},
                 {"settabs('')", 1, 0}};
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed(c.command), 0) << c.command << hostLog().err;
        r = records();
        ASSERT_GE(r.size(), 5u);
        EXPECT_EQ(r[4], c.t) << c.command;
        EXPECT_EQ(r[5 + size_t(c.t)], c.T) << c.command;
    }
    // Widths whose sum cannot fit answer the overflow and write nothing
    // past the room (they once wrapped around and passed the test).
    const char* huge[] = {"settabs([9e18 9e18])", "settabs([Inf 1])", "settabs(4e18*ones(1,5))"};
    for (const char* command : huge) {
        SetUp();
        ASSERT_EQ(typed("figure"), 0);
        limitRoom(40);
        hostLog().err.clear();
        EXPECT_EQ(run(command), orv::kOvPlotOverflow) << command;
        EXPECT_TRUE(canariesIntact()) << command;
    }
}

TEST_F(RasterControls, PopupmenuAndTextfield) {
    EXPECT_EQ(typed("popupmenu('m', {'a','b'}, 3)"), 29);
    SetUp();
    ASSERT_EQ(typed("popupmenu('menu', {'a','b'}, 2, 'r', 6)"), 0) << hostLog().err;
    std::vector<double> r = records();
    ASSERT_EQ(r.size(), 4u + 14u + 1u);
    // The two 4s are byte counts: the name 'menu' without a terminator, and the items 'a' and 'b'
    // with a zero byte after each. The line colour is stored here as a number, not as a bit
    // pattern as in line records, so it is compared with a converted double.
    const double head[] = {74, 6, 0, 15, 2, -1, 2, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0, double(0xFF0000FFu)};
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(r[i], head[i]) << i;
    const std::vector<uint8_t> b = bytesOf(r, 18, 8);
    const uint8_t want[] = {'m', 'e', 'n', 'u', 'a', 0, 'b', 0};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(b[i], want[i]) << i;
    EXPECT_EQ(typed("popupmenu('m', {'a', 2}, 1)"), 46);
    // Numeric fields: one per value, conversions taken in turn.
    SetUp();
    // Two conversions in one format serve the two values in turn, and the tab in the name splits
    // it into the labels n and m. The record keeps the number base, 10 for %d and 16 for %x, so
    // that 26 appears as 1a.
    ASSERT_EQ(typed("textfield(sprintf('n\\tm'), '%d%x', [1 26])"), 0) << hostLog().err;
    std::vector<std::vector<double>> e = split(records());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0][0], 75);
    EXPECT_EQ(e[0][2], 1);
    EXPECT_EQ(e[1][2], 2);
    EXPECT_EQ(e[0][4 + 4], 0);   // placement
    EXPECT_EQ(e[1][4 + 4], 2);   // after a piece ended by a tab
    EXPECT_EQ(e[0][4 + 5], 1);
    EXPECT_EQ(e[1][4 + 5], 26);
    EXPECT_EQ(e[0][4 + 7], 10);
    EXPECT_EQ(e[1][4 + 7], 16);
    {
        const double w = e[1][4 + 8], u = e[1][4 + 9];
        // The text size is the label, its zero byte, the width reserved for the value and one more
        // zero byte. The bytes checked next hold a zero in the middle, so the expected string is
        // built with its length; an octal escape ends after three digits, which leaves the 1 as a
        // character of its own.
        EXPECT_EQ(u, 1 + 1 + w + 1);
        const std::vector<uint8_t> t = bytesOf(e[1], 14, 4);
        EXPECT_EQ(std::string(t.begin(), t.end()), std::string("m\0001a", 4));
    }
    SetUp();
    ASSERT_EQ(typed("textfield('v', '%5.2f', [1 123456.5])"), 0) << hostLog().err;
    e = split(records());
    ASSERT_EQ(e.size(), 2u);
    // The width is the larger of the format's own width and the length of the printed value: 1.00
    // has four characters and gets 5, 123456.50 has nine and gets 9.
    EXPECT_EQ(e[0][4 + 8], 5);
    EXPECT_EQ(e[1][4 + 8], 9);   // 123456.50 is wider than 5
    SetUp();
    ASSERT_EQ(typed("textfield('name', '%s', 'abc')"), 0) << hostLog().err;
    e = split(records());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0][0], 76);
    EXPECT_EQ(e[0][4 + 7], 0);
    // A text field reserves 32 characters, so its size is 4 + 1 + 32 + 1 = 38 bytes, which take 5
    // words behind the 14 fixed ones. The width does not depend on the three characters of 'abc'.
    EXPECT_EQ(e[0][4 + 8], 32);
    EXPECT_EQ(e[0][4 + 9], 38);
    EXPECT_EQ(e[0].size(), 4u + 10u + 5u);
    const std::vector<uint8_t> t = bytesOf(e[0], 14, 9);
    EXPECT_EQ(std::string(t.begin(), t.end()), std::string("name\0abc\0", 9));
    struct Error {
        const char* command;
        int code;
    } errors[] = {{"textfield('n', 'd', 1)", 109}, {"textfield('n', '%q', 1)", 109},
                  {"textfield('n', '%s', 1)", 109}, {"textfield('n', '%d', 1, 'r', 2, 3)", 124}};
    for (const Error& x : errors) EXPECT_EQ(typed(x.command), x.code) << x.command;
}

TEST_F(RasterControls, SlidersAndButtons) {
    // Rows of the value matrix are sliders and columns are the values of one slider, so [1;2]
    // makes two records with one value each. The lines of the label are dealt out in the same
    // order, and one pair of limits serves both.
    ASSERT_EQ(typed("slider(sprintf('a\\nb'), [1;2], [0 10])"), 0) << hostLog().err;
    std::vector<std::vector<double>> e = split(records());
    ASSERT_EQ(e.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(e[i][0], 69);
        EXPECT_EQ(e[i][2], double(i + 1));
        EXPECT_EQ(e[i][4], 0);
        EXPECT_EQ(e[i][5], 10);
        EXPECT_EQ(e[i][6], -1);
        EXPECT_EQ(e[i][11], 1);          // c
        EXPECT_EQ(e[i][12], double(i + 1));
        EXPECT_EQ(e[i][13], 1);          // default colour
        EXPECT_EQ(e[i][14], 1);          // L
        // A slider with c values and a one-word label takes 13 + 2 * c + 1 words, because a colour
        // word goes with each value: 16 for one value. This is also the size that the overflow
        // check further down relies on.
        EXPECT_EQ(e[i].size(), 16u);
    }
    SetUp();
    ASSERT_EQ(typed("slider(sprintf('a\\tb'), [1;2], [0 10; 0 20], 'Ll')"), 0) << hostLog().err;
    e = split(records());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0][0], 70);
    EXPECT_EQ(e[1][0], 70);
    // Limits may have a row per slider, so the second slider ends at 20. Word 6 differs by form:
    // it is -1 in kind 69, while here it is 0 for the first slider and 2 for the one after a tab.
    EXPECT_EQ(e[1][5], 20);
    EXPECT_EQ(e[0][6], 0);
    EXPECT_EQ(e[1][6], 2);
    SetUp();
    ASSERT_EQ(typed("slider('s', [1 2 3], [0 10], Color=[1 0 0])"), 0) << hostLog().err;
    e = split(records());
    ASSERT_EQ(e.size(), 1u);
    // Three values in one row make one slider with c = 3. Its values are words 12 to 14 and its
    // colours words 15 to 17; the single colour given is repeated for all of them.
    EXPECT_EQ(e[0][11], 3);
    EXPECT_EQ(e[0][15], double(0xFF0000FFu));
    EXPECT_EQ(e[0][17], double(0xFF0000FFu));
    SetUp();
    ASSERT_EQ(typed("figure; slider('s', [1;2], [])"), 0);
    EXPECT_LE(list().size(), 5u);
    struct Error {
        const char* command;
        int code;
    } errors[] = {{"slider('s', [1;2], [0 1;0 2;0 3])", 20}, {"slider('s', 1, [0 1 2])", 21},
                  {"button(sprintf('a\\nb'), [1 0], 'c')", 21}, {"button('a', 1, 'q')", 109}};
    for (const Error& x : errors) EXPECT_EQ(typed(x.command), x.code) << x.command;
    // Sliders that do not fit append nothing.
    SetUp();
    ASSERT_EQ(typed("figure"), 0);
    // Two sliders of three values take 2 * (13 + 6 + 1) = 40 words after the start. The room is
    // one word less than that total, enough for the first slider alone, so a first record left
    // behind would show in the list size.
    limitRoom(5 + 2 * (13 + 6 + 1) - 1);
    EXPECT_EQ(run("slider(sprintf('a\\nb'), [1 2 3;4 5 6], [0 10])"), orv::kOvPlotOverflow);
    EXPECT_TRUE(canariesIntact());
    EXPECT_EQ(list().size(), 5u);
    // Buttons.
    SetUp();
    // Three label lines with no values make three buttons whose value is 0. Word 9 counts the
    // styles; as there are none, the label length follows directly at word 10.
    ASSERT_EQ(typed("button(sprintf('a\\nb\\nc'), [], 'b')"), 0) << hostLog().err;
    e = split(records());
    ASSERT_EQ(e.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(e[i][0], 71);
        EXPECT_EQ(e[i][2], double(i + 1));
        EXPECT_EQ(e[i][4], 0);
        EXPECT_EQ(e[i][9], 0);   // no styles
        EXPECT_EQ(e[i][10], 1);  // L
    }
    SetUp();
    ASSERT_EQ(typed("button(sprintf('a\\nb'), [1;0], 'c', 'r,b')"), 0) << hostLog().err;
    e = split(records());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0][0], 72);
    EXPECT_EQ(e[0][4], 1);
    EXPECT_EQ(e[1][4], 0);
    // Here the styles are not shared out: both colours of 'r,b' go into the record of a box, and
    // they push the label length two words further.
    EXPECT_EQ(e[0][9], 2);
    EXPECT_EQ(e[0][10], double(0xFF0000FFu));
    EXPECT_EQ(e[0][11], double(0xFFFF0000u));
    SetUp();
    ASSERT_EQ(typed("figure"), 0);
    ASSERT_EQ(typed("pushbutton('')"), 0);
    // An empty label makes no button, and the command still succeeds; what remains is the 5-word
    // subplot start.
    EXPECT_EQ(list().size(), 5u);
    ASSERT_EQ(typed("pushbutton(sprintf('x\\ny'), 'r', 4)"), 0);
    e = split(records());
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1][1], 4);
    EXPECT_EQ(e[1][9], 1);
}

// A slider's id may follow its style in every documented form, and the
// style may be a style string, a plotset structure or property pairs.
TEST_F(RasterControls, SliderIdAfterEveryStyleForm) {
    // The colour word is compared as a number. Where no colour is given the word is 1, the mark
    // for the default colour, so {1} in the table is not a colour value. 'rb' colours two values
    // one after the other, and 'b,r' starts again at blue for the third.
    constexpr double kRed = double(0xFF0000FFu), kBlue = double(0xFFFF0000u);
    struct Case {
        const char* command;
        double id;
        int64_t kind;
        std::vector<double> colours;  // colour word of each value
    } cases[] = {
        {"slider('g', [1;2], [0 10], '', plotset('Color', 'red'), 3)", 3, 69, {kRed}},
        {"slider('g', 1, [0 10], '', 'r')", -1, 69, {kRed}},
        {"slider('g', [1 2], [0 10], '', 'rb', 7)", 7, 69, {kRed, kBlue}},
        {"slider('g', [1 2 3], [1 10], 'l', 'b,r')", -1, 70, {kBlue, kRed, kBlue}},
        {"slider('g', 1, [0 10], 'L', 'Color', 'red', 4)", 4, 70, {kRed}},
        {"slider('g', 1, [0 10], '', 'Color', 'blue', -2)", -2, 69, {kBlue}},
        {"slider('g', 1, [0 10], '', Color='blue', LineWidth=2)", -1, 69, {kBlue}},
        {"slider('g', 1, [0 10], plotset('Color', 'red'), 5)", 5, 69, {kRed}},
        {"slider('g', 1, [0 10], 'Color', 'red')", -1, 69, {kRed}},
        {"slider('g', 1, [0 10], '', 8)", 8, 69, {1}},
        {"slider('g', 1, [0 10], 9)", 9, 69, {1}},
        {"slider('g', 1, [0 10], '', 'r', id=6)", 6, 69, {kRed}},
        // A number after a property name is its value, not an id.
        {"slider('g', 1, [0 10], '', 'LineWidth', 2)", -1, 69, {1}},
        {"slider('g', 1, [0 10], '', 'Color', [0 0 1], 'LineWidth', 2, 11)", 11, 69, {kBlue}},
    };
    // With plotset beside the controls.
    auto start = [&] {
        SetUp();
        ASSERT_EQ(zem::registerBuiltinTable(ctx(), orv::figureBuiltinTable(), 0), 0);
    };
    for (const Case& c : cases) {
        start();
        ASSERT_EQ(typed(c.command), 0) << c.command << ": " << hostLog().err;
        const std::vector<std::vector<double>> e = split(records());
        ASSERT_FALSE(e.empty()) << c.command;
        for (const std::vector<double>& r : e) {
            EXPECT_EQ(r[0], double(c.kind)) << c.command;
            EXPECT_EQ(r[1], c.id) << c.command;
            const size_t n = size_t(r[11]);
            ASSERT_EQ(n, c.colours.size()) << c.command;
            // Word 11 is the number of values n. The values take words 12 to 11 + n and their
            // colours the n words after that.
            for (size_t k = 0; k < n; ++k) EXPECT_EQ(r[12 + n + k], c.colours[k]) << c.command;
        }
    }
    // An id may be given once, by position or by name, and a style in one form: a second id, or
    // property pairs after a style string, is refused as surplus arguments.
    struct Error {
        const char* command;
        int code;
    } errors[] = {
        {"slider('g', 1, [0 10], '', 'r', 3, 4)", 124},
        {"slider('g', 1, [0 10], '', 'r', 'Color', 'red')", 124},
        {"slider('g', 1, [0 10], '', 3, id=4)", 124},
        {"slider('g', 1, [0 10], '', {1})", 46},
        {"slider('g', 1, [0 10], '', 'q')", 109},
        {"slider('g', 1, [0 10], '', 'r', foo=1)", 130},
    };
    for (const Error& x : errors) {
        start();
        EXPECT_EQ(typed(x.command), x.code) << x.command;
    }
}

// Check boxes and radio buttons: one box per value, each with its label
// piece, also when the pieces are separated by tabs; a line of tabbed items
// with one value stays one row (its value the bits or the item chosen).
TEST_F(RasterControls, ButtonsTakeOneLabelPiecePerValue) {
    struct Case {
        const char* command;
        std::vector<std::string> labels;
        std::vector<double> values;
    } cases[] = {
        {"settabs([8 6 6]); button(sprintf('one\\ttwo\\tthree'), [1;0;1], 'c')",
         {"one", "two", "three"}, {1, 0, 1}},
        {"button(sprintf('one\\ttwo\\tthree'), [0;1;0], 'r')", {"one", "two", "three"}, {0, 1, 0}},
        {"button(sprintf('a\\tb\\nc'), [1;1;0], 'c')", {"a", "b", "c"}, {1, 1, 0}},
        {"button(sprintf('a\\tb'), [1;0;1], 'c')", {"a", "b", ""}, {1, 0, 1}},
        {"button(sprintf('a\\tb\\tc'), 5, 'c')", {"a\tb\tc"}, {5}},
        {"button(sprintf('a\\tb\\tc'), 2, 'r')", {"a\tb\tc"}, {2}},
        {"button(sprintf('a\\tb\\nc\\td'), [1;2], 'r')", {"a\tb", "c\td"}, {1, 2}},
        {"button(sprintf('a\\tb\\tc'), [1;0], 'b')", {"a\tb\tc", ""}, {0, 0}},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(typed(c.command), 0) << c.command << ": " << hostLog().err;
        std::vector<std::vector<double>> e = split(records());
        // The case that begins with settabs has its record of kind 77 in front. It is removed so
        // that e[i] lines up with the i-th label.
        if (!e.empty() && e[0][0] == 77) e.erase(e.begin());
        ASSERT_EQ(e.size(), c.labels.size()) << c.command;
        for (size_t i = 0; i < e.size(); ++i) {
            const std::vector<double>& r = e[i];
            EXPECT_EQ(r[2], double(i + 1)) << c.command;
            EXPECT_EQ(r[4], c.values[i]) << c.command;
            // The styles lie between the fixed words and the label, so the label's length is found
            // at 10 + m and its bytes from word 11 + m on, where m is the number of styles.
            const size_t m = size_t(r[9]);
            const size_t length = size_t(r[10 + m]);
            const std::vector<uint8_t> bytes = bytesOf(r, 11 + m, length);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.labels[i]) << c.command;
        }
    }
}

}  // namespace

namespace {

// Each handler draws into its own subplot of one shared list. The image has 4 + 7 + 1 = 12 words
// and ends at word 16, so the second start is at 17 with its place index at 21, and the
// vertcontrols record begins at 22 with its value at 26.
TEST_F(RasterControls, SandboxedDrawHandlerDrawsImagesAndControls) {
    int64_t id = 0;
    std::vector<double> l;
    ASSERT_NO_FATAL_FAILURE(drawSandboxedPair("image([0 1])", "vertcontrols(true)", &id, &l));
    // Start, image (4 + 8); start of subplot 1, vertical layout (5).
    ASSERT_EQ(l.size(), size_t(5 + 12 + 5 + 5));
    EXPECT_EQ(l[5], 10);
    EXPECT_EQ(l[17], 82);
    EXPECT_EQ(l[21], 1);
    EXPECT_EQ(l[22], 78);
    EXPECT_EQ(l[26], 1);
}

}  // namespace
