/*
 * The tests build flat records of doubles for surfaces, polylines and text, add them to a depth
 * list, emit that list into a recording device and judge the calls it recorded. Surface and its
 * helpers lay out a record, and Scene owns the memory that the list, its records and the scratch
 * space live in. Larger z is nearer the viewer, so the last fill recorded over a point is the one
 * seen there. Painted results are compared with Tri, which works out the nearest triangle directly
 * from its vertices. The drawing order is read from positions in the recorded calls, so a test
 * inspects them after emitting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "figures/scale.h"
#include "render/depth_sort.h"
#include "tests/render/scale_fixture.h"
#include "tests/support/recording_device.h"

namespace {

using test_support::DrawCall;
using test_support::DrawOp;
using test_support::RecordingDevice;
using Vertex = std::array<double, 3>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr orv::Color kRed = orv::makeColor(255, 0, 0);
constexpr orv::Color kGreen = orv::makeColor(0, 255, 0);
constexpr orv::Color kBlue = orv::makeColor(0, 0, 255);

using render_test::identity3D;

// Packs bytes into the storage of one double, first byte at the lowest address and the rest zero.
// The loop does not check the count, so a caller may pass at most eight.
double packedBytes(std::initializer_list<uint8_t> bytes) {
    uint8_t b[8] = {};
    size_t i = 0;
    for (uint8_t v : bytes) b[i++] = v;
    double d = 0;
    std::memcpy(&d, b, 8);
    return d;
}

// Keeps the colour as a bit pattern, not as a number: it is widened to 64 bits and copied. A plain
// double(c) would store different bits, and a reader that copies the integer back out would get
// another colour.
double packedColour(orv::Color c) {
    uint64_t w = c;
    double d = 0;
    std::memcpy(&d, &w, 8);
    return d;
}

// The eight style slots: line style, flags 0 (colours given), line colour.
std::vector<double> styleSlots(char lineStyle, char marker = 0, orv::Color line = 0xFF000000u) {
    // A marker of 0 leaves its slot with all bits zero, the same as a record with no marker.
    return {0, packedBytes({uint8_t(lineStyle), 0}), packedColour(line), packedColour(line), 0,
            packedBytes({uint8_t(marker)}), packedColour(line), packedColour(0xFFFFFFFFu)};
}

// A surface in readable form, which record() flattens into the layout that addDepthSurface reads.
// The flags and the arrays must agree: an empty array adds no slots, so a flag for data that is
// not there would shift how the rest of the record is read.
struct Surface {
    // Both bits are set so that triangles are kept whichever way they wind. A test that assigns
    // flags afresh has to repeat them.
    int64_t flags = orv::kSurfaceAway | orv::kSurfaceFacing;
    // Indices per face. Each entry of faces must have this length, because the record stores the
    // indices back to back with no separators.
    int64_t perFace = 3;
    std::vector<Vertex> vertices;
    std::vector<std::vector<int64_t>> faces;
    std::vector<double> values, rgb, range;
    char lineStyle = '_';

    std::vector<double> record() const {
        // Slot 3 is a placeholder for the payload length, which is known only once the rest has
        // been appended.
        std::vector<double> r = {17, 1, 1, 0};
        const auto style = styleSlots(lineStyle);
        r.insert(r.end(), style.begin(), style.end());
        r.push_back(double(flags));
        r.push_back(double(perFace));
        r.push_back(double(vertices.size()));
        // Coordinates go in by column: the x of each vertex, then the y, then the z.
        for (int c = 0; c < 3; ++c)
            for (const Vertex& v : vertices) r.push_back(v[size_t(c)]);
        // The order values, rgb, range is fixed by the record layout, and whichever of them is
        // empty takes no space.
        r.insert(r.end(), values.begin(), values.end());
        r.insert(r.end(), rgb.begin(), rgb.end());
        r.insert(r.end(), range.begin(), range.end());
        r.push_back(double(faces.size()));
        for (const auto& f : faces) {
            for (int64_t v : f) {
                // Face indices are 64-bit integers stored by their bits, unlike the counts above,
                // which are stored as ordinary doubles. They count vertices from 0.
                double d = 0;
                std::memcpy(&d, &v, 8);
                r.push_back(d);
            }
        }
        r.push_back(0);
        // The length leaves out the four header slots. A flat triangle has 8 style slots, 3 counts
        // and flags, 9 coordinates, 3 colour values, 1 face count, 3 indices and the closing 0, so
        // slot 3 becomes 28.
        r[3] = double(r.size() - 4);
        return r;
    }
};

// One triangle filled with one RGB colour, its edges in a solid line.
Surface flatTriangle(const Vertex& a, const Vertex& b, const Vertex& c, orv::Color colour) {
    Surface s;
    s.flags |= orv::kSurfaceColourFill | orv::kSurfaceStyleEdges | orv::kSurfaceRgb | orv::kSurfaceOneColour;
    s.vertices = {a, b, c};
    s.faces = {{0, 1, 2}};
    // Channels are stored as fractions from 0 to 1. With kSurfaceOneColour a single triple serves
    // the whole surface, so no value per vertex is needed.
    s.rgb = {orv::colorRed(colour) / 255.0, orv::colorGreen(colour) / 255.0, orv::colorBlue(colour) / 255.0};
    return s;
}

// A polyline element (kind 1) with its style; the points are not used.
std::vector<double> polylineRecord(char lineStyle, char marker) {
    std::vector<double> r = {1, 2, 0, 0};
    const auto style = styleSlots(lineStyle, marker);
    r.insert(r.end(), style.begin(), style.end());
    r.push_back(1);
    r.push_back(0);
    r.push_back(0);
    // Eight style slots and the three values after them make a payload of 11.
    r[3] = double(r.size() - 4);
    return r;
}

// Holds what one emission needs. The list lies inside area, so replacing or resizing area makes
// the list pointer stale until initDepthList has run again.
struct Scene {
    std::vector<double> area = std::vector<double>(200000);
    std::vector<double> scratch = std::vector<double>(4096);
    orv::DepthList* list = nullptr;
    RecordingDevice dev;
    const double* map = nullptr;
    int64_t mapRows = 0;
    std::vector<double> lights;

    explicit Scene(bool downward = false, unsigned variant = 0) : dev(variant) {
        list = orv::initDepthList(area.data(), int64_t(area.size()), downward);
    }
    std::deque<std::vector<double>> records;  // the list points into them

    // The record is moved into the deque before its address is handed over, since a deque does not
    // move its existing elements when it grows at the end. The assertion is fatal but returns from
    // this helper only, so the calling test carries on after a failure.
    void add(std::vector<double> record, const double* material = nullptr) {
        records.push_back(std::move(record));
        ASSERT_EQ(orv::addDepthSurface(list, records.back().data(), material, identity3D(),
                                       scratch.data(), int64_t(scratch.size())),
                  0);
    }
    // The context is built at the time of the call, so map, mapRows and lights may be set at any
    // point before it. A light takes six doubles, so 12 values make two lights, and an empty
    // vector is passed as null with a count of 0.
    void emit() {
        const orv::DrawContext draw{&dev.ops,  dev.context(), map,
                                    mapRows,   lights.empty() ? nullptr : lights.data(),
                                    int64_t(lights.size() / 6), scratch.data(), int64_t(scratch.size())};
        orv::emitDepthSorted(list, draw);
    }
};

// A fill needs at least three points. A call with the fill bit counts as a fill and not as a
// stroke, and a one-point polyline, which is how a marker arrives, is neither.
bool isFill(const DrawCall& c) {
    return c.op == DrawOp::Polyline && (c.style.styleFlags & orv::kStyleFill) && c.x.size() >= 3;
}
bool isStroke(const DrawCall& c) {
    return c.op == DrawOp::Polyline && !(c.style.styleFlags & orv::kStyleFill) && c.x.size() >= 2;
}

// Distance from (px, py) to the segment (a, b).
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    // Projects the point on the line and clamps the result to the segment. Here len is the squared
    // length, and a segment of zero length gives t = 0, the distance to its one point. For (5, 3)
    // and the segment (0, 0) to (10, 0), t = 50 / 100 = 0.5, the foot is (5, 0) and the distance
    // is 3.
    const double dx = bx - ax, dy = by - ay;
    const double len = dx * dx + dy * dy;
    double t = len > 0 ? ((px - ax) * dx + (py - ay) * dy) / len : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Strictly inside a polygon given as a closed or open ring, more than
// `margin` from its edges.
bool insidePolygon(const std::vector<double>& xs, const std::vector<double>& ys, double px, double py,
                   double margin = 1e-6) {
    size_t n = xs.size();
    // A closed ring repeats its first point at the end. Dropping the copy avoids an edge of zero
    // length.
    if (n >= 2 && xs[0] == xs[n - 1] && ys[0] == ys[n - 1]) --n;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        if (segmentDistance(px, py, xs[i], ys[i], xs[j], ys[j]) <= margin) return false;
        // Even-odd rule along a ray towards larger x. The strict comparison on both ends counts a
        // vertex shared by two edges once, and it passes over horizontal edges, so the division by
        // ys[j] - ys[i] never has a zero divisor.
        if ((ys[i] > py) != (ys[j] > py) &&
            px < (xs[j] - xs[i]) * (py - ys[i]) / (ys[j] - ys[i]) + xs[i]) {
            inside = !inside;
        }
    }
    return inside;
}

// The fill colour the painter leaves at a point: the last fill covering it.
std::optional<orv::Color> seenAt(const RecordingDevice& dev, double x, double y) {
    // Stays empty when no fill covers the point. Strokes are ignored, and a point within 1e-6 of a
    // fill's outline does not count as covered, so samples should keep away from the seams of
    // split triangles.
    std::optional<orv::Color> seen;
    for (const DrawCall& c : dev.calls)
        if (isFill(c) && insidePolygon(c.x, c.y, x, y)) seen = c.style.fillColor;
    return seen;
}

// The reference the painted result is measured against. Its x and y are compared directly with
// recorded coordinates, which relies on identity3D leaving positions as they are.
struct Tri {
    Vertex a, b, c;
    orv::Color colour;

    bool contains(double x, double y, double margin) const {
        return insidePolygon({a[0], b[0], c[0]}, {a[1], b[1], c[1]}, x, y, margin);
    }
    bool nearEdge(double x, double y, double margin) const {
        const Vertex* v[3] = {&a, &b, &c};
        for (int i = 0; i < 3; ++i) {
            const Vertex& p = *v[i];
            const Vertex& q = *v[(i + 1) % 3];
            if (segmentDistance(x, y, p[0], p[1], q[0], q[1]) < margin) return true;
        }
        return false;
    }
    // Solves the plane through a, whose normal is the cross product of two sides, for z. The
    // divisor nz is twice the signed projected area, so the triangle must not be seen edge-on. For
    // (20, 30, 0), (80, 30, 0), (50, 90, 10) the normal is (0, -600, 3600), and at (50, 60) the
    // depth is 0 + 600 * 30 / 3600 = 5.
    double depthAt(double x, double y) const {
        const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
        const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
        const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        return a[2] - (nx * (x - a[0]) + ny * (y - a[1])) / nz;
    }
};

// Compares the painted colours with the nearest triangle at sample points
// away from edges and from the lines where two triangles are at equal depth.
void expectPaintedNearest(const RecordingDevice& dev, const std::vector<Tri>& tris, double x0, double x1,
                          double y0, double y1, const char* what) {
    int checked = 0, wrong = 0;
    for (double y = y0; y <= y1; y += 1.7) {
        for (double x = x0; x <= x1; x += 1.3) {
            bool skip = false;
            std::optional<orv::Color> expected;
            double best = -INFINITY;
            for (const Tri& t : tris) {
                // Tested before containment, so a sample just outside a triangle is skipped as
                // well as one just inside it.
                if (t.nearEdge(x, y, 0.5)) skip = true;
                if (!t.contains(x, y, 0)) continue;
                const double z = t.depthAt(x, y);
                // Two depths this close mean the sample lies near the line where the triangles
                // cross, where a small rounding difference decides which is in front. The first
                // triangle found is compared with minus infinity and so cannot tie.
                if (std::fabs(z - best) < 0.2) skip = true;
                if (z > best) best = z, expected = t.colour;
            }
            if (skip) continue;
            ++checked;
            const auto seen = seenAt(dev, x, y);
            // Both sides are optional, so a sample outside the triangles is checked too: it must
            // have no fill.
            if (seen != expected) {
                // The increment runs for each mismatch, so the total stays right while no more
                // than five are reported in detail.
                if (++wrong <= 5) {
                    ADD_FAILURE() << what << ": at (" << x << ", " << y << ") painted "
                                  << (seen ? int64_t(*seen) : -1) << ", nearest "
                                  << (expected ? int64_t(*expected) : -1);
                }
            }
        }
    }
    // Keeps the comparison from passing because nearly every sample was skipped.
    EXPECT_GT(checked, 100) << what;
    EXPECT_EQ(wrong, 0) << what;
}

// Every stroked segment lies on an edge of the given triangles.
void expectStrokesOnEdges(const RecordingDevice& dev, const std::vector<Tri>& tris) {
    for (const DrawCall& c : dev.calls) {
        if (!isStroke(c)) continue;
        for (size_t i = 0; i + 1 < c.x.size(); ++i) {
            bool onEdge = false;
            for (const Tri& t : tris) {
                const Vertex* v[3] = {&t.a, &t.b, &t.c};
                for (int e = 0; e < 3 && !onEdge; ++e) {
                    const Vertex& p = *v[e];
                    const Vertex& q = *v[(e + 1) % 3];
                    // Both ends must lie near the same edge. As the edge is straight, the whole
                    // stroke then lies along it, while a seam made by splitting runs through the
                    // interior and fails. Once an edge is found the inner loop stops running, so a
                    // later triangle cannot overwrite the result.
                    onEdge = segmentDistance(c.x[i], c.y[i], p[0], p[1], q[0], q[1]) < 1e-3 &&
                             segmentDistance(c.x[i + 1], c.y[i + 1], p[0], p[1], q[0], q[1]) < 1e-3;
                }
            }
            EXPECT_TRUE(onEdge) << "stroke (" << c.x[i] << ", " << c.y[i] << ")-(" << c.x[i + 1] << ", "
                                << c.y[i + 1] << ") is not an edge";
        }
    }
}

size_t countFills(const RecordingDevice& dev) {
    return size_t(std::count_if(dev.calls.begin(), dev.calls.end(), isFill));
}

TEST(ThreeD, TwoCrossingTrianglesAreSplitAndNoHiddenEdgeIsStroked) {
    // A flat at depth 5; B rises from depth 0 at y = 30 to 10 at y = 90 and
    // passes through A at y = 60.
    const Tri a{{0, 0, 5}, {100, 0, 5}, {50, 100, 5}, kRed};
    const Tri b{{20, 30, 0}, {80, 30, 0}, {50, 90, 10}, kBlue};
    // The picture must not depend on which triangle was added first.
    for (bool bFirst : {false, true}) {
        Scene scene;
        const auto ra = flatTriangle(a.a, a.b, a.c, a.colour).record();
        const auto rb = flatTriangle(b.a, b.b, b.c, b.colour).record();
        if (bFirst) scene.add(rb);
        scene.add(ra);
        if (!bFirst) scene.add(rb);
        scene.emit();
        // Two whole triangles would give exactly two fills, so a third shows that one was cut
        // along the crossing.
        EXPECT_GT(countFills(scene.dev), 2u) << "split";
        EXPECT_EQ(scene.list->used, 0);
        expectPaintedNearest(scene.dev, {a, b}, 0, 100, 0, 100, "crossing");
        expectStrokesOnEdges(scene.dev, {a, b});
    }
}

TEST(ThreeD, PointMarkerIsHiddenOnlyByATriangleCoveringIt) {
    struct Case {
        const char* what;
        bool tilted;  // depth 10 - y / 10 instead of 5
        double x, y, z;
        bool hidden;
    };
    // The flat triangle is at depth 5. The tilted one has depth 10 - 30 / 10 = 7 at (50, 30), so z
    // = 6 is behind it and z = 8 in front. The other points lie inside or on the bounding box but
    // not inside the triangle, so a test on boxes alone would not be enough to hide them.
    const Case cases[] = {
        {"behind, inside", false, 50, 30, 2, true},
        {"in front, inside", false, 50, 30, 8, false},
        {"behind, bounding box touching at x", false, 0, 50, 2, false},
        {"behind, bounding box corner", false, 100, 100, 2, false},
        {"behind, on the bottom edge", false, 50, 0, 2, false},
        {"tilted, behind its plane", true, 50, 30, 6, true},
        {"tilted, in front of its plane", true, 50, 30, 8, false},
        {"tilted, bounding box corner", true, 100, 100, 3, false},
    };
    // A blank line style with a marker draws markers and no line.
    const auto point = polylineRecord(' ', 'o');
    for (const Case& c : cases) {
        Scene scene;
        const auto tri = c.tilted ? flatTriangle({0, 0, 10}, {100, 0, 10}, {50, 100, 0}, kRed)
                                  : flatTriangle({0, 0, 5}, {100, 0, 5}, {50, 100, 5}, kRed);
        const auto rec = tri.record();
        scene.add(rec);
        ASSERT_EQ(orv::addDepthPoint(scene.list, point.data(), nullptr, 0, c.x, c.y, c.z), 0);
        scene.emit();
        // The marker's polyline call (one point), then any fill over it.
        size_t at = scene.dev.calls.size();
        // If no marker call was recorded, at keeps the size of the list and the assertion below
        // stops the test before it is used as an index.
        for (size_t i = 0; i < scene.dev.calls.size(); ++i) {
            const DrawCall& d = scene.dev.calls[i];
            if (d.op == DrawOp::Polyline && d.x.size() == 1) at = i;
        }
        ASSERT_LT(at, scene.dev.calls.size()) << c.what;
        EXPECT_EQ(scene.dev.calls[at].x[0], c.x);
        EXPECT_EQ(scene.dev.calls[at].y[0], c.y);
        bool covered = false;
        // Fills recorded before the marker lie beneath it, so the search starts just after it.
        for (size_t i = at + 1; i < scene.dev.calls.size(); ++i) {
            const DrawCall& d = scene.dev.calls[i];
            covered = covered || (isFill(d) && insidePolygon(d.x, d.y, c.x, c.y));
        }
        EXPECT_EQ(covered, c.hidden) << c.what;
        EXPECT_EQ(countFills(scene.dev), 1u) << c.what;  // nothing split
    }
}

// A thin triangle along a stick from `from` (depth 10, half width 12) to a
// tip beyond `to` (depth 0).
Tri stick(double fx, double fy, double tx, double ty, orv::Color colour) {
    // The direction is turned by a right angle and scaled to 12 for the two base corners.
    // stick(-10, 20, 110, 20) has length 120 and gives (-10, 32, 10), (-10, 8, 10) and the tip
    // (110, 20, 0). The two ends must differ, as len is a divisor.
    const double dx = tx - fx, dy = ty - fy, len = std::hypot(dx, dy);
    const double nx = -dy / len * 12, ny = dx / len * 12;
    return {{fx + nx, fy + ny, 10}, {fx - nx, fy - ny, 10}, {tx, ty, 0}, colour};
}

TEST(ThreeD, ThreeCycleOfTrianglesTerminates) {
    // Each stick lies over the next one where it is high and under the one
    // before where it is low: A over C, C over B, B over A.
    const Tri a = stick(-10, 20, 110, 20, kRed);
    const Tri b = stick(90, -10, 30, 110, kGreen);
    const Tri c = stick(45, 115, -5, 5, kBlue);
    // Each triangle takes a turn at being added first, since a cycle has no natural starting point
    // and the result must be the same from each.
    for (int rotation = 0; rotation < 3; ++rotation) {
        Scene scene;
        const Tri* order[3] = {&a, &b, &c};
        for (int k = 0; k < 3; ++k) {
            const Tri* t = order[(k + rotation) % 3];
            scene.add(flatTriangle(t->a, t->b, t->c, t->colour).record());
        }
        scene.emit();
        EXPECT_EQ(scene.list->used, 0);
        EXPECT_GE(countFills(scene.dev), 3u);
        expectPaintedNearest(scene.dev, {a, b, c}, -10, 110, -10, 115, "cycle");
        expectStrokesOnEdges(scene.dev, {a, b, c});
    }
    // Without room to split, the three are still drawn, once each.
    const int64_t header = int64_t((sizeof(orv::DepthList) + 7) / 8 * 8);
    // One primitive costs its own size plus 8 bytes. The area is the header rounded up to a
    // multiple of 8 and three such shares, converted to whole doubles, which leaves no spare place
    // for the pieces of a split.
    const int64_t each = int64_t(sizeof(orv::DepthPrimitive)) + 8;
    Scene tight;
    tight.area.assign(size_t((header + 3 * each + 7) / 8), 0.0);
    // The list made by the constructor referred to the former contents of area, so it has to be
    // set up again in the smaller one.
    tight.list = orv::initDepthList(tight.area.data(), int64_t(tight.area.size()), false);
    ASSERT_NE(tight.list, nullptr);
    EXPECT_EQ(tight.list->capacity, 3);
    for (const Tri* t : {&a, &b, &c}) tight.add(flatTriangle(t->a, t->b, t->c, t->colour).record());
    tight.emit();
    // No order of three whole triangles can show a cycle correctly, so the number of fills is
    // checked here and not the colours.
    EXPECT_EQ(countFills(tight.dev), 3u);
    EXPECT_EQ(tight.list->used, 0);
}

TEST(ThreeD, FaceWithAReflexVertexIsTriangulatedWithoutCoveringTheNotch) {
    // A dart: the notch between (0, 0), (10, 20) and (0, 40) is outside.
    Surface dart;
    dart.flags |= orv::kSurfaceEarClip | orv::kSurfaceColourFill | orv::kSurfaceStyleEdges |
                  orv::kSurfaceValues | orv::kSurfaceOneColour;
    dart.perFace = 4;
    // Vertex 3 at (10, 20) is the reflex one. The valid cut runs from it to (40, 20) and leaves
    // two triangles.
    dart.vertices = {{0, 0, 0}, {40, 20, 0}, {0, 40, 0}, {10, 20, 0}};
    dart.faces = {{0, 1, 2, 3}};
    dart.values = {0.5};
    {
        Scene scene;
        scene.add(dart.record());
        EXPECT_EQ(scene.list->count, 2);
        scene.emit();
        EXPECT_EQ(countFills(scene.dev), 2u);
        // At y = 20 the dart begins at x = 10, and at y = 30 at x = 5, so x = 4 and x = 1 both
        // fall in the notch.
        EXPECT_FALSE(seenAt(scene.dev, 4, 20).has_value());  // the notch
        EXPECT_FALSE(seenAt(scene.dev, 1, 30).has_value());
        for (const auto& p : {std::array<double, 2>{20, 21}, {12, 10}, {12, 30}, {35, 19}}) {
            EXPECT_TRUE(seenAt(scene.dev, p[0], p[1]).has_value()) << p[0] << " " << p[1];
        }
        // The four sides are stroked, never the cut between the two ears.
        for (const DrawCall& c : scene.dev.calls) {
            if (!isStroke(c)) continue;
            for (size_t i = 0; i + 1 < c.x.size(); ++i) {
                // The midpoint identifies the stroke: for the cut it would be (25, 20), which lies
                // on none of the four sides.
                const double mx = (c.x[i] + c.x[i + 1]) / 2, my = (c.y[i] + c.y[i + 1]) / 2;
                const bool side = segmentDistance(mx, my, 0, 0, 40, 20) < 1e-6 ||
                                  segmentDistance(mx, my, 40, 20, 0, 40) < 1e-6 ||
                                  segmentDistance(mx, my, 0, 40, 10, 20) < 1e-6 ||
                                  segmentDistance(mx, my, 10, 20, 0, 0) < 1e-6;
                EXPECT_TRUE(side) << c.x[i] << "," << c.y[i] << " " << c.x[i + 1] << "," << c.y[i + 1];
            }
        }
    }
    {
        // As a fan from vertex 0 the second triangle is the notch itself.
        Surface fan = dart;
        // Without ear clipping the triangles are (0, 1, 2) and (0, 2, 3), and both cover (4, 20).
        // The same sample that was empty above is now painted.
        fan.flags &= ~int64_t(orv::kSurfaceEarClip);
        Scene scene;
        scene.add(fan.record());
        scene.emit();
        EXPECT_EQ(countFills(scene.dev), 2u);
        EXPECT_TRUE(seenAt(scene.dev, 4, 20).has_value());
    }
    {
        // Ear clipping needs 6 k + 3 n = 36 doubles of scratch.
        Scene scene;
        const auto rec = dart.record();
        // Both k, the vertices of a face, and n, the vertices of the surface, are 4 here, so 24 +
        // 12 = 36. The size passed is what counts, not that of the buffer behind it. One double
        // short gives 0 as the result and adds nothing.
        EXPECT_EQ(orv::addDepthSurface(scene.list, rec.data(), nullptr, identity3D(), scene.scratch.data(), 35), 0);
        EXPECT_EQ(scene.list->count, 0);
        EXPECT_EQ(orv::addDepthSurface(scene.list, rec.data(), nullptr, identity3D(), scene.scratch.data(), 36), 0);
        EXPECT_EQ(scene.list->count, 2);
    }
}

TEST(ThreeD, FanTrianglesShowOnlyTheFaceOutline) {
    // A square as a fan: the diagonal is never stroked.
    Surface square;
    square.flags |= orv::kSurfaceStyleEdges;
    square.perFace = 4;
    square.vertices = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
    square.faces = {{0, 1, 2, 3}};
    Scene scene;
    scene.add(square.record());
    ASSERT_EQ(scene.list->count, 2);
    scene.emit();
    // The colour-fill flag is not set, so the two triangles contribute edges alone.
    EXPECT_EQ(countFills(scene.dev), 0u);
    double stroked = 0;
    for (const DrawCall& c : scene.dev.calls) {
        if (!isStroke(c)) continue;
        for (size_t i = 0; i + 1 < c.x.size(); ++i) {
            const double len = std::hypot(c.x[i + 1] - c.x[i], c.y[i + 1] - c.y[i]);
            // The diagonal would measure about 14.14.
            EXPECT_EQ(len, 10) << "a side, not the diagonal";
            stroked += len;
        }
    }
    // Four sides of 10: the total shows that no side is missing and none is stroked twice.
    EXPECT_EQ(stroked, 40);
}

TEST(ThreeD, FaceColourComesFromTheMapAndTheLights) {
    // Values 0.1, 0.5, 0.9: mean 0.5, row 2 of 4: (0.2, 0.4, 0.6) = (51, 102, 153).
    const std::vector<double> map = {0, 0.1, 0.2, 1, 0, 0, 0.4, 1, 0, 0, 0.6, 1};
    Surface face;
    face.flags |= orv::kSurfaceColourFill | orv::kSurfaceValues;
    face.vertices = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    face.faces = {{0, 1, 2}};
    face.values = {0.1, 0.5, 0.9};
    const std::vector<double> material = {18, -1, -1, 5, 0.5, 0.3, 1, 3, 1};
    struct Case {
        const char* what;
        std::vector<double> lights;
        bool withMaterial;
        uint8_t r, g, b;
    };
    // The factor is ambient plus diffuse times the cosine between the normal (0, 0, 1) and the
    // light's first three numbers, by default 0.2 and 0.8. With the material it is 0.5 + 0.3 * 0.8
    // = 0.74. Two lights would reach 0.2 + 0.8 * 1.8 = 1.64 and are held at 1. The factor applies
    // to the 8-bit channels and is rounded: 153 * 0.2 = 30.6 becomes 31.
    const Case cases[] = {
        {"no lights: the map's colour", {}, false, 51, 102, 153},
        {"light along the normal: 0.2 + 0.8", {0, 0, 1, 1, 1, 1}, false, 51, 102, 153},
        {"light from behind: ambient 0.2", {0, 0, -1, 1, 1, 1}, false, 10, 20, 31},
        {"material 0.5, 0.3 at 0.8: 0.74", {0, 0.6, 0.8, 1, 1, 1}, true, 38, 75, 113},
        {"two lights: at most 1", {0, 0, 1, 1, 1, 1, 0, 0.6, 0.8, 1, 1, 1}, false, 51, 102, 153},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.map = map.data();
        scene.mapRows = 4;
        scene.lights = c.lights;
        scene.add(face.record(), c.withMaterial ? material.data() : nullptr);
        scene.emit();
        const auto fill = seenAt(scene.dev, 2, 2);
        ASSERT_TRUE(fill.has_value()) << c.what;
        EXPECT_EQ(*fill, orv::makeColor(c.r, c.g, c.b)) << c.what;
    }
    // RGB per vertex: the mean of each channel, x 255.9999.
    Surface rgb = face;
    // The flags are assigned afresh to drop kSurfaceValues, and values is cleared with them so
    // that the record matches.
    rgb.flags = orv::kSurfaceAway | orv::kSurfaceFacing | orv::kSurfaceColourFill | orv::kSurfaceRgb;
    rgb.values.clear();
    rgb.rgb = {0, 0.5, 1, 1, 1, 1, 0.25, 0.25, 0.25};  // red, green, blue columns
    Scene scene;
    scene.add(rgb.record());
    scene.emit();
    // The product is cut down to a whole number: 0.5 gives 127.99995 and so 127, and 1 gives 255
    // where a factor of 256 would leave the range of a byte. No map is set, since the colours come
    // from the record.
    EXPECT_EQ(seenAt(scene.dev, 2, 2), orv::makeColor(127, 255, 63));
    // Depth over the stored range: z 0, 3, 6 over 0..12 -> 0.25, row 1 (25, 0, 0).
    Surface byZ = face;
    byZ.flags = orv::kSurfaceAway | orv::kSurfaceFacing | orv::kSurfaceColourFill | orv::kSurfaceZRange;
    byZ.values.clear();
    byZ.vertices = {{0, 0, 0}, {10, 0, 3}, {0, 10, 6}};
    byZ.range = {0, 12};
    Scene zScene;
    zScene.map = map.data();
    zScene.mapRows = 4;
    zScene.add(byZ.record());
    zScene.emit();
    // The mean depth 3 over 12 is 0.25, times 4 rows is row 1, and its red 0.1 * 255.9999 = 25.6
    // becomes 25.
    EXPECT_EQ(seenAt(zScene.dev, 2, 2), orv::makeColor(25, 0, 0));
}

TEST(ThreeD, FacingDecidesWhichTrianglesAreKept) {
    // On a y-down device a triangle whose projected area is positive by
    // (x1 - x0)(y2 - y0) >= (x2 - x0)(y1 - y0) faces the viewer.
    const double x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, z[3] = {0, 0, 0};
    // The same triangle with its last two vertices exchanged, which changes the sign of the area:
    // 100 >= 0 holds above, while 0 >= 100 does not hold here.
    const double rx[3] = {0, 0, 10}, ry[3] = {0, 10, 0};
    const auto rec = flatTriangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, kRed).record();
    struct Case {
        bool downward, reversed, away, facing;
        int32_t kind;  // 0: not added
    };
    // An upward device swaps the two kinds for the same vertex order. In the last two rows the
    // side the triangle shows is switched off, so it is left out although the call still answers
    // 0.
    const Case cases[] = {
        {true, false, true, true, orv::kDepthTriangleFacing},
        {true, true, true, true, orv::kDepthTriangleAway},
        {false, false, true, true, orv::kDepthTriangleAway},
        {false, true, true, true, orv::kDepthTriangleFacing},
        {true, false, true, false, 0},
        {true, true, false, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> area(1000);
        orv::DepthList* list = orv::initDepthList(area.data(), 1000, c.downward);
        ASSERT_EQ(orv::addDepthTriangle(list, rec.data(), nullptr, 0, c.reversed ? rx : x,
                                        c.reversed ? ry : y, z, c.away, c.facing, 7),
                  0);
        ASSERT_EQ(list->count, c.kind ? 1 : 0);
        if (c.kind) {
            EXPECT_EQ(list->primitives[0].kind, c.kind);
        }
    }
}

TEST(ThreeD, EdgeFlagsFollowTheirEdgesWhenVerticesAreReordered) {
    Surface s = flatTriangle({0, 0, 1}, {10, 0, 5}, {0, 10, 3}, kRed);
    // Without the fill, the one polyline expected below can only be a stroke.
    s.flags &= ~int64_t(orv::kSurfaceColourFill);
    const auto rec = s.record();
    Scene scene;
    const double x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, z[3] = {1, 5, 3};
    // Bit 0 stands for the edge from vertex 0 to vertex 1. The depths 1, 5, 3 are not in order, so
    // if the vertices are sorted by depth the bit must move with its edge, or another side would
    // be stroked.
    ASSERT_EQ(orv::addDepthTriangle(scene.list, rec.data(), nullptr, 0, x, y, z, true, true, 0x1), 0);
    scene.emit();
    const auto strokes = scene.dev.of(DrawOp::Polyline);
    ASSERT_EQ(strokes.size(), 1u);
    ASSERT_EQ(strokes[0]->x.size(), 2u);
    // Only the edge from (0, 0) to (10, 0).
    EXPECT_EQ(std::min(strokes[0]->x[0], strokes[0]->x[1]), 0);
    EXPECT_EQ(std::max(strokes[0]->x[0], strokes[0]->x[1]), 10);
    EXPECT_EQ(strokes[0]->y[0], 0);
    EXPECT_EQ(strokes[0]->y[1], 0);
}

TEST(ThreeD, SegmentsAreOrderedAtTheirCrossingAndCutByTriangles) {
    const auto line = polylineRecord('_', 0);
    {
        // The first rises from depth 0 to 10; the second is at 8 and nearer
        // where they cross (depth 5), although the first reaches nearer.
        Scene scene;
        // At x = 50 this segment has reached depth 5, while the other is at 8. Ordering by the
        // greatest depth, 10 against 8, would draw them the wrong way round.
        ASSERT_EQ(orv::addDepthSegment(scene.list, line.data(), nullptr, 0, 0, 50, 0, 100, 50, 10), 0);
        ASSERT_EQ(orv::addDepthSegment(scene.list, line.data(), nullptr, 1, 50, 0, 8, 50, 100, 8), 0);
        scene.emit();
        const auto drawn = scene.dev.of(DrawOp::Polyline);
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0]->y[0], 50);  // the rising one first
        EXPECT_EQ(drawn[1]->x[0], 50);
        EXPECT_EQ(drawn[1]->x[1], 50);
    }
    {
        // A segment through a flat triangle at depth 5: the part behind it
        // before the triangle, the part in front after.
        Scene scene;
        scene.add(flatTriangle({0, 0, 5}, {100, 0, 5}, {50, 100, 5}, kRed).record());
        // The depth is (y - 10) / 8, so the segment meets the plane at y = 50, which is where the
        // two pieces must join.
        ASSERT_EQ(orv::addDepthSegment(scene.list, line.data(), nullptr, 0, 50, 10, 0, 50, 90, 10), 0);
        scene.emit();
        std::vector<const DrawCall*> segments;
        size_t fillAt = 0;
        for (size_t i = 0; i < scene.dev.calls.size(); ++i) {
            const DrawCall& c = scene.dev.calls[i];
            if (isFill(c)) fillAt = i;
            // Both ends at x = 50 picks out the added segment, as none of the triangle's own sides
            // is vertical there.
            if (c.op == DrawOp::Polyline && c.x.size() == 2 && c.x[0] == 50 && c.x[1] == 50) {
                segments.push_back(&c);
            }
        }
        ASSERT_EQ(segments.size(), 2u);
        // The addresses stand for places in the recorded calls, so a smaller one was drawn
        // earlier.
        EXPECT_LT(segments[0], &scene.dev.calls[fillAt]);
        EXPECT_GT(segments[1], &scene.dev.calls[fillAt]);
        EXPECT_NEAR(std::max(segments[0]->y[0], segments[0]->y[1]), 50, 1e-4);
        EXPECT_NEAR(std::min(segments[1]->y[0], segments[1]->y[1]), 50, 1e-4);
    }
}

TEST(ThreeD, PolylinesAddSegmentsAndMarkers) {
    const double xs[3] = {0, 10, 20}, ys[3] = {0, 5, 0}, zs[3] = {1, 2, 3};
    struct Case {
        char line, marker;
        int64_t count;
    };
    // Three points give two segments when the line style draws and three markers when a marker is
    // set: 2 + 3 = 5 for both. A blank or zero line style adds no segments.
    const Case cases[] = {{'_', 0, 2}, {'_', 'o', 5}, {' ', 'o', 3}, {0, 0, 0}};
    for (const Case& c : cases) {
        std::vector<double> area(2000);
        orv::DepthList* list = orv::initDepthList(area.data(), 2000, true);
        orv::DrawStyle style{};
        style.lineStyle = c.line;
        style.marker = c.marker;
        const auto rec = polylineRecord(c.line, c.marker);
        EXPECT_EQ(orv::addDepthPolyline(rec.data(), xs, ys, zs, 3, style, nullptr, list), 0);
        EXPECT_EQ(list->count, c.count) << c.line << c.marker;
    }
}

TEST(ThreeD, AddingChecksTheListAndTheCoordinates) {
    const auto line = polylineRecord('_', 'o');
    const double x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, z[3] = {0, 0, 0};
    // Answer 1 means there is no list, and it comes back for each kind of primitive.
    EXPECT_EQ(orv::addDepthPoint(nullptr, line.data(), nullptr, 0, 1, 2, 3), 1);
    EXPECT_EQ(orv::addDepthSegment(nullptr, line.data(), nullptr, 0, 1, 2, 3, 4, 5, 6), 1);
    EXPECT_EQ(orv::addDepthTriangle(nullptr, line.data(), nullptr, 0, x, y, z, true, true, 7), 1);
    double tiny[2];
    EXPECT_EQ(orv::initDepthList(tiny, 2, true), nullptr);
    EXPECT_EQ(orv::initDepthList(nullptr, 100, true), nullptr);
    // A list of one primitive: the second answers 2.
    const int64_t header = int64_t((sizeof(orv::DepthList) + 7) / 8 * 8);
    std::vector<double> area(size_t((header + int64_t(sizeof(orv::DepthPrimitive)) + 8 + 7) / 8));
    orv::DepthList* list = orv::initDepthList(area.data(), int64_t(area.size()), true);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->capacity, 1);
    // Coordinates that are not finite, or as large as 1e31, are left out without an error: the
    // answer is 0 and the count does not change, so they use up no capacity.
    EXPECT_EQ(orv::addDepthPoint(list, line.data(), nullptr, 0, kNaN, 2, 3), 0);
    EXPECT_EQ(orv::addDepthPoint(list, line.data(), nullptr, 0, 1, INFINITY, 3), 0);
    EXPECT_EQ(orv::addDepthPoint(list, line.data(), nullptr, 0, 1, 2, 1e31), 0);
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(orv::addDepthPoint(list, line.data(), nullptr, 0, 1, 2, 3), 0);
    // The list is full, and the refused primitives leave the count at 1.
    EXPECT_EQ(orv::addDepthPoint(list, line.data(), nullptr, 0, 4, 5, 6), 2);
    EXPECT_EQ(orv::addDepthTriangle(list, line.data(), nullptr, 0, x, y, z, true, true, 7), 2);
    EXPECT_EQ(list->count, 1);
    // The clip box drops what lies wholly beyond one side.
    std::vector<double> big(4000);
    orv::DepthList* clipped = orv::initDepthList(big.data(), 4000, true);
    clipped->clip = 1;
    // The box runs from 0 to 100 on both axes.
    clipped->clipBox[0] = 0, clipped->clipBox[1] = 100, clipped->clipBox[2] = 0, clipped->clipBox[3] = 100;
    EXPECT_EQ(orv::addDepthPoint(clipped, line.data(), nullptr, 0, 150, 50, 0), 0);
    EXPECT_EQ(orv::addDepthSegment(clipped, line.data(), nullptr, 0, -5, 10, 0, -1, 90, 0), 0);
    EXPECT_EQ(clipped->count, 0);
    // This segment starts outside at x = -5 but reaches x = 50, so it is kept, while the one above
    // ends at x = -1 and is dropped.
    EXPECT_EQ(orv::addDepthSegment(clipped, line.data(), nullptr, 0, -5, 10, 0, 50, 90, 0), 0);
    EXPECT_EQ(orv::addDepthPoint(clipped, line.data(), nullptr, 0, 50, 50, 0), 0);
    EXPECT_EQ(clipped->count, 2);
}

TEST(ThreeD, EverythingDrawsThroughTheEmptyTableAndTextGoesToTheTextOperation) {
    // Text at a point (kind 63): x, y, z, alignment, length, bytes.
    std::vector<double> text = {63, 4, 0, 6, 1, 2, 3, 5, 2, 0};
    // The characters sit in the storage of slot 9 itself, and the 2 in slot 8 says how many bytes
    // to read.
    std::memcpy(&text[9], "hi", 2);
    const auto line = polylineRecord('_', 'o');
    const auto surface = flatTriangle({0, 0, 5}, {100, 0, 5}, {50, 100, 5}, kRed).record();
    for (bool empty : {true, false}) {
        Scene scene;
        scene.add(surface);
        ASSERT_EQ(orv::addDepthPoint(scene.list, text.data(), nullptr, 0, 50, 30, 9), 0);
        ASSERT_EQ(orv::addDepthSegment(scene.list, line.data(), nullptr, 0, 0, 0, 1, 9, 9, 9), 0);
        ASSERT_EQ(orv::addDepthPoint(scene.list, line.data(), nullptr, 0, 20, 20, 1), 0);
        // Null map, lights and scratch with counts of 0 must be enough for these primitives. The
        // list is emptied even when the device table does nothing.
        const orv::DrawContext draw{empty ? &orv::kEmptyDeviceOps : &scene.dev.ops,
                                    empty ? 0 : scene.dev.context(),
                                    nullptr, 0, nullptr, 0, nullptr, 0};
        orv::emitDepthSorted(scene.list, draw);
        EXPECT_EQ(scene.list->used, 0);
        if (empty) continue;
        const auto texts = scene.dev.of(DrawOp::Text);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0]->text, "hi");
        EXPECT_EQ(texts[0]->align, 5u);
        // The text is placed where addDepthPoint was told, not at the 1, 2, 3 kept in the record.
        EXPECT_EQ(texts[0]->a[0], 50);
        EXPECT_EQ(texts[0]->a[1], 30);
        EXPECT_FALSE(texts[0]->hasColor);
    }
    // A null list is accepted and nothing is drawn.
    orv::emitDepthSorted(nullptr, orv::DrawContext{});
    // A record too short for its text, or a face index past the faces, draws nothing.
    std::vector<double> badText = text;
    // A length of 100 bytes does not fit the payload of six doubles. Adding still succeeds, as the
    // check takes effect when the list is drawn.
    badText[8] = 100;
    Scene scene;
    ASSERT_EQ(orv::addDepthPoint(scene.list, badText.data(), nullptr, 0, 50, 30, 9), 0);
    const double x[3] = {0, 10, 0}, y[3] = {0, 0, 10}, z[3] = {0, 0, 0};
    // The record has one face, so index 5 is past its end.
    ASSERT_EQ(orv::addDepthTriangle(scene.list, surface.data(), nullptr, 5, x, y, z, true, true, 7), 0);
    scene.emit();
    EXPECT_TRUE(scene.dev.calls.empty());
}

TEST(ThreeD, SurfacesNeedA3DSubplotAndTheirScratch) {
    const auto rec = flatTriangle({0, 0, 5}, {100, 0, 5}, {50, 100, 5}, kRed).record();
    Scene scene;
    orv::ScaleRecord flat = identity3D();
    flat.is3D = 0;
    EXPECT_EQ(orv::addDepthSurface(scene.list, rec.data(), nullptr, flat, scene.scratch.data(), 100), 0);
    // A triangle without ear clipping needs three doubles for each of its three vertices, so 9 is
    // enough and 8 is not. Too little space adds nothing but still answers 0.
    EXPECT_EQ(orv::addDepthSurface(scene.list, rec.data(), nullptr, identity3D(), scene.scratch.data(), 8), 0);
    EXPECT_EQ(scene.list->count, 0);
    EXPECT_EQ(orv::addDepthSurface(scene.list, rec.data(), nullptr, identity3D(), scene.scratch.data(), 9), 0);
    EXPECT_EQ(scene.list->count, 1);
    EXPECT_EQ(orv::addDepthSurface(nullptr, rec.data(), nullptr, identity3D(), scene.scratch.data(), 9), 1);
    // A face index outside the vertices, and a payload shorter than its faces.
    Surface bad = flatTriangle({0, 0, 5}, {100, 0, 5}, {50, 100, 5}, kRed);
    // Index 3 is the first one past the three vertices and -1 lies before them. Those faces are
    // passed over one by one, so the valid {2, 1, 0} still goes in and the count rises from 1 to
    // 2.
    bad.faces = {{0, 1, 3}, {0, 1, -1}, {2, 1, 0}};
    const auto badRec = bad.record();
    EXPECT_EQ(orv::addDepthSurface(scene.list, badRec.data(), nullptr, identity3D(), scene.scratch.data(), 9), 0);
    EXPECT_EQ(scene.list->count, 2);
    auto cut = rec;
    // The payload drops from 28 to 25 and now ends after the first of the three face indices, so
    // the triangle is not added.
    cut[3] -= 3;
    EXPECT_EQ(orv::addDepthSurface(scene.list, cut.data(), nullptr, identity3D(), scene.scratch.data(), 9), 0);
    EXPECT_EQ(scene.list->count, 2);
}

}  // namespace
