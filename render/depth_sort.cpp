// The 3-D primitive list and its depth-sorted drawing (painter's method with
// reordering and splitting of overlapping primitives).

#include "render/depth_sort.h"

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "render/figure_text.h"
#include "render/images.h"
#include "render/markers.h"

namespace orv {

namespace {

// Coordinates beyond this many pixels are dropped with the non-finite ones:
// they cannot be stored as floats meaningfully.
constexpr double kFarCoordinate = 1e30;

// The isfinite test turns away NaN and both infinities. What passes is at most 1e30 in magnitude,
// which fits a float (limit about 3.4e38), and the products formed later in double stay finite.
bool usable(double v) { return std::isfinite(v) && std::fabs(v) <= kFarCoordinate; }

bool isTriangle(const DepthPrimitive& p) {
    return p.kind == kDepthTriangleAway || p.kind == kDepthTriangleFacing;
}

// Larger z is nearer. Both helpers read only the ends of the z array, so they hold only after
// orderVertices has run; for a point, with its single vertex, they return the same value.
float nearZ(const DepthPrimitive& p) { return p.z[0]; }
float farZ(const DepthPrimitive& p) { return p.z[p.vertexCount - 1]; }

// The box is stored as x min, x max, y min, y max. It has to be made again whenever x or y
// changes, as after a split, but reordering the vertices leaves it valid.
void setBoundingBox(DepthPrimitive& p) {
    float x0 = p.x[0], x1 = p.x[0], y0 = p.y[0], y1 = p.y[0];
    for (int i = 1; i < p.vertexCount; ++i) {
        x0 = std::fmin(x0, p.x[i]);
        x1 = std::fmax(x1, p.x[i]);
        y0 = std::fmin(y0, p.y[i]);
        y1 = std::fmax(y1, p.y[i]);
    }
    p.bbox[0] = x0;
    p.bbox[1] = x1;
    p.bbox[2] = y0;
    p.bbox[3] = y1;
}

// Vertices by decreasing depth (vertex 0 the nearest); edge flags follow
// their edges.
void orderVertices(DepthPrimitive& p) {
    if (p.vertexCount == 2) {
        if (p.z[1] > p.z[0]) {
            std::swap(p.x[0], p.x[1]);
            std::swap(p.y[0], p.y[1]);
            std::swap(p.z[0], p.z[1]);
        }
        return;
    }
    if (p.vertexCount != 3) return;
    // The sort works on indices, since the original vertex numbers are still needed below to find
    // which old edge each new edge was. Equal depths keep their order.
    int o[3] = {0, 1, 2};
    for (int i = 1; i < 3; ++i) {
        for (int j = i; j > 0 && p.z[o[j]] > p.z[o[j - 1]]; --j) std::swap(o[j], o[j - 1]);
    }
    if (o[0] == 0 && o[1] == 1) return;
    DepthPrimitive q = p;
    for (int i = 0; i < 3; ++i) {
        q.x[i] = p.x[o[i]];
        q.y[i] = p.y[o[i]];
        q.z[i] = p.z[o[i]];
        // Edge i runs from vertex i to the next one, so the new edge a-b is old edge a when b
        // follows a, and old edge b otherwise. With o = {0, 2, 1}, the first new edge joins 0 and
        // 2; vertex 1 follows 0, so flag 2 is taken, that of old edge 2-0. Such a reordering can
        // reverse the winding, which is why the facing is kept in the kind and not worked out
        // again from the vertices.
        const int a = o[i], b = o[(i + 1) % 3];
        q.edgeFlag[i] = p.edgeFlag[(a + 1) % 3 == b ? a : b];
    }
    p = q;
}

// Takes the next slot without a capacity test, so the caller must have made sure that count is
// below capacity. The coordinates start at zero and the bounding box is not yet valid: the caller
// fills in the vertices and then calls setBoundingBox. The element and material pointers are only
// stored, so the records must outlive the list's use.
DepthPrimitive* newPrimitive(DepthList* list, int32_t kind, int32_t vertices, const double* element,
                             const double* material, int64_t index) {
    DepthPrimitive* p = new (&list->primitives[list->count]) DepthPrimitive{};
    p->kind = kind;
    p->vertexCount = vertices;
    p->element = element;
    p->material = material;
    p->index = index;
    for (int i = 0; i < 3; ++i) p->edgeFlag[i] = kEdgeVisible;
    list->order[list->count] = int32_t(list->count);
    ++list->count;
    list->used = list->count;
    return p;
}

// True when every point lies beyond one and the same side of the clip box.
bool beyondClip(const DepthList* list, const double* x, const double* y, int n) {
    if (!list->clip) return false;
    const float* b = list->clipBox;
    // The comparisons are strict, so a primitive touching the border is kept. One that passes a
    // corner diagonally, with its points beyond different sides, is kept too even if no part of it
    // is visible; the test only discards what is certainly outside.
    bool left = true, right = true, above = true, below = true;
    for (int i = 0; i < n; ++i) {
        left = left && x[i] < b[0];
        right = right && x[i] > b[1];
        above = above && y[i] < b[2];
        below = below && y[i] > b[3];
    }
    return left || right || above || below;
}

// ---------------------------------------------------------------------------
// Planes and projections

struct Plane {
    // The normal is not of unit length, so value() is a distance scaled by the normal's length.
    // The tolerance is scaled along with it, and only signs and ratios of values are used.
    double nx, ny, nz, d, tolerance;

    double value(double x, double y, double z) const { return nx * x + ny * y + nz * z + d; }
    // 1 in front (nearer), -1 behind, 0 on the plane.
    int side(double x, double y, double z) const {
        const double v = value(x, y, z);
        return v > tolerance ? 1 : (v < -tolerance ? -1 : 0);
    }
    // Depth of the plane at (x, y); NaN for a plane seen edge-on.
    double depthAt(double x, double y) const {
        // An edge-on plane has no single depth at a pixel. Comparisons with the NaN come out
        // false, so callers must word their tests with that in mind.
        if (nz == 0) return NAN;
        return -(nx * x + ny * y + d) / nz;
    }
};

// The normal is the cross product of two edges, taken in double because the differences of float
// coordinates would lose digits. For (0,0,5), (1,0,5), (0,1,5) it is (0,0,1) with d = -5 and a
// tolerance of 0.0006; a point at z = 6 gives the value 1 and is in front.
Plane trianglePlane(const DepthPrimitive& t) {
    const double ax = double(t.x[1]) - t.x[0], ay = double(t.y[1]) - t.y[0], az = double(t.z[1]) - t.z[0];
    const double bx = double(t.x[2]) - t.x[0], by = double(t.y[2]) - t.y[0], bz = double(t.z[2]) - t.z[0];
    Plane p;
    p.nx = ay * bz - az * by;
    p.ny = az * bx - ax * bz;
    p.nz = ax * by - ay * bx;
    // Turning the normal towards larger z makes a positive value mean nearer, whatever the winding
    // of the vertices. Without it side() would change its meaning from one triangle to the next.
    if (p.nz < 0) {
        p.nx = -p.nx;
        p.ny = -p.ny;
        p.nz = -p.nz;
    }
    p.d = -(p.nx * t.x[0] + p.ny * t.y[0] + p.nz * t.z[0]);
    p.tolerance = 1e-4 * (std::fabs(p.nx) + std::fabs(p.ny) + std::fabs(p.nz) + std::fabs(p.d));
    return p;
}

// Signed: the sign gives the winding of the projected vertices, and the callers use it either to
// orient their edge tests or drop it with fabs.
double doubledArea(const DepthPrimitive& t) {
    return (double(t.x[1]) - t.x[0]) * (double(t.y[2]) - t.y[0]) -
           (double(t.x[2]) - t.x[0]) * (double(t.y[1]) - t.y[0]);
}

// The point lies strictly inside the triangle's projection.
bool pointInTriangle(double px, double py, const DepthPrimitive& t) {
    const double area = doubledArea(t);
    // Written as a negated comparison so that a NaN area is refused together with a nearly empty
    // triangle.
    if (!(std::fabs(area) >= 1e-4)) return false;
    const double s = area > 0 ? 1 : -1;
    // The edge tests below yield cross products, so the margin grows with the triangle's size. A
    // point on an edge or at a vertex fails it, which keeps a marker on a surface's own edge from
    // counting as covered.
    const double margin = 1e-4 * (std::fabs(double(t.x[2]) - t.x[0]) + std::fabs(double(t.y[2]) - t.y[0]));
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double e = (double(t.x[j]) - t.x[i]) * (py - t.y[i]) - (double(t.y[j]) - t.y[i]) * (px - t.x[i]);
        if (!(s * e > margin)) return false;
    }
    return true;
}

// The crossing of two 2-D segments: parameters along each; false when they
// are parallel.
bool segmentCrossing(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                     double dy, double* t, double* u) {
    // Solves a + t r = c + u s by cross products. For (0,0)-(4,0) and (2,-1)-(2,1), den is 8 and
    // both t and u are 0.5. True only means that the carrying lines cross: t and u may lie outside
    // 0..1, so callers test them with strictlyInside.
    const double rx = bx - ax, ry = by - ay, sx = dx - cx, sy = dy - cy;
    const double den = rx * sy - ry * sx;
    if (den == 0 || !std::isfinite(den)) return false;
    const double qx = cx - ax, qy = cy - ay;
    *t = (qx * sy - qy * sx) / den;
    *u = (qx * ry - qy * rx) / den;
    return true;
}

// Leaving out the ends means that segments joined at a common point do not count as crossing, and
// that a segment is not cut into a piece of almost no length.
bool strictlyInside(double t) { return t > 1e-4 && t < 0.9999; }

// The squared length of the part of segment (a, b) inside the triangle.
double clippedLengthSquared(double ax, double ay, double bx, double by, const DepthPrimitive& t) {
    const double area = doubledArea(t);
    if (area == 0 || !std::isfinite(area)) return 0;
    const double s = area > 0 ? 1 : -1;
    double lo = 0, hi = 1;
    // Each edge narrows the parameter interval lo..hi of the part still inside. The factor s makes
    // the inner side positive for either winding.
    for (int i = 0; i < 3; ++i) {
        const int j = (i + 1) % 3;
        const double ex = double(t.x[j]) - t.x[i], ey = double(t.y[j]) - t.y[i];
        const double fa = s * (ex * (ay - t.y[i]) - ey * (ax - t.x[i]));
        const double fb = s * (ex * (by - t.y[i]) - ey * (bx - t.x[i]));
        if (fa < 0 && fb < 0) return 0;
        // The edge is crossed where the value is zero: fa = -1 and fb = 3 give -1 / -4 = 0.25, so
        // the first quarter is cut off. The signs differ here or one value is zero, so the
        // denominator is not zero.
        if (fa < 0) lo = std::fmax(lo, fa / (fa - fb));
        else if (fb < 0) hi = std::fmin(hi, fa / (fa - fb));
        if (!(lo < hi)) return 0;
    }
    const double len = (hi - lo) * (hi - lo);
    return len * ((bx - ax) * (bx - ax) + (by - ay) * (by - ay));
}

// The intersection of two triangles' projections: area and vertex mean.
struct Overlap {
    double area = 0, cx = 0, cy = 0;
};

Overlap triangleOverlap(const DepthPrimitive& a, const DepthPrimitive& b) {
    Overlap result;
    const double areaB = doubledArea(b);
    if (areaB == 0 || !std::isfinite(areaB)) return result;
    const double s = areaB > 0 ? 1 : -1;
    double px[9], py[9], qx[9], qy[9];
    int n = 3;
    for (int i = 0; i < 3; ++i) px[i] = a.x[i], py[i] = a.y[i];
    // Triangle a is clipped in turn by the three edges of b: each pass reads the polygon from px,
    // py and writes what lies inside the edge to qx, qy. Clipping a convex polygon by a line adds
    // at most one vertex, so three vertices grow to six at the most.
    for (int e = 0; e < 3 && n > 0; ++e) {
        const int f = (e + 1) % 3;
        const double ex = double(b.x[f]) - b.x[e], ey = double(b.y[f]) - b.y[e];
        auto inside = [&](double x, double y) { return s * (ex * (y - b.y[e]) - ey * (x - b.x[e])); };
        int m = 0;
        for (int i = 0; i < n; ++i) {
            const int j = (i + 1) % n;
            const double fi = inside(px[i], py[i]), fj = inside(px[j], py[j]);
            if (fi >= 0) qx[m] = px[i], qy[m] = py[i], ++m;
            // The crossing is added only where exactly one end is inside, so fi and fj differ and
            // the division is defined. A point exactly on the edge counts as inside and is kept by
            // the line above.
            if ((fi >= 0) != (fj >= 0) && m < 9) {
                const double t = fi / (fi - fj);
                qx[m] = px[i] + t * (px[j] - px[i]);
                qy[m] = py[i] + t * (py[j] - py[i]);
                ++m;
            }
        }
        n = m < 9 ? m : 9;
        for (int i = 0; i < n; ++i) px[i] = qx[i], py[i] = qy[i];
    }
    if (n < 3) return result;
    double twice = 0, sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        const int j = (i + 1) % n;
        twice += px[i] * py[j] - px[j] * py[i];
        sx += px[i];
        sy += py[i];
    }
    // The sum over the polygon's edges is twice its signed area. The mean of the vertices lies
    // inside a convex polygon, which is all the later depth comparison needs from it.
    result.area = std::fabs(twice) / 2;
    result.cx = sx / n;
    result.cy = sy / n;
    return result;
}

// Whether the projections of two primitives overlap; for two triangles
// *overlap gets the intersection's centroid.
bool projectionsOverlap(const DepthPrimitive& a, const DepthPrimitive& b, Overlap* overlap) {
    const DepthPrimitive* p = &a;
    const DepthPrimitive* q = &b;
    // Putting the lower kind first leaves fewer pairings to handle. It relies on the numeric order
    // of the kinds, so a new kind must be placed with care.
    if (p->kind > q->kind) std::swap(p, q);  // point, segment, triangle
    if (p->kind == kDepthPoint) {
        return isTriangle(*q) && pointInTriangle(p->x[0], p->y[0], *q);
    }
    if (p->kind == kDepthSegment && q->kind == kDepthSegment) {
        double t = 0, u = 0;
        return segmentCrossing(p->x[0], p->y[0], p->x[1], p->y[1], q->x[0], q->y[0], q->x[1], q->y[1],
                               &t, &u) &&
               strictlyInside(t) && strictlyInside(u);
    }
    if (p->kind == kDepthSegment) {
        // A squared length is compared with an area, both in square pixels, so the threshold
        // follows the triangle's size: with an area of 1000 the segment must run more than 1 pixel
        // inside.
        const double area = std::fabs(doubledArea(*q)) / 2;
        return clippedLengthSquared(p->x[0], p->y[0], p->x[1], p->y[1], *q) > 0.001 * area;
    }
    *overlap = triangleOverlap(*p, *q);
    // The overlap must exceed a thousandth of the two areas together. Neighbours that share an
    // edge overlap by rounding at most and are passed over; two triangles of 500 square pixels
    // each need more than 1 in common.
    const double sum = (std::fabs(doubledArea(*p)) + std::fabs(doubledArea(*q))) / 2;
    return overlap->area > 0.001 * sum;
}

// ---------------------------------------------------------------------------
// The sorter

class DepthSorter {
public:
    DepthSorter(DepthList& list, const DrawContext& draw) : list_(list), draw_(draw) {
        splitsLeft_ = 8 * list.count + 1024;
    }

    void run();

private:
    // What q means for the candidate p: kNone lets p be drawn before q, kObstacle asks for q
    // first, and kSplit says that the list was changed and re-sorted, so positions taken earlier
    // no longer hold.
    enum class Relation { kNone, kObstacle, kSplit };

    // Takes a position in the drawing order, not an index into the primitives. The primitives
    // themselves stay where they are when the order changes, so a reference remains valid while
    // its position may not.
    DepthPrimitive& prim(int64_t position) { return list_.primitives[list_.order[position]]; }

    void sortAll();
    void resortFrom(int64_t from);
    void updateReach(int64_t from);
    bool tested(const DepthPrimitive& p, const DepthPrimitive& q) const;
    Relation relate(int64_t p, int64_t q);
    void moveToCandidate(int64_t q, int64_t p);
    bool resolveCycle(int64_t p, int64_t q);
    bool split(int64_t a, int64_t b, bool forced);
    bool splitTriangle(DepthPrimitive& a, int32_t bIndex, bool forced, bool exchanged);
    bool splitSegment(const DepthPrimitive& a, int32_t bIndex, bool forced);
    DepthPrimitive* appendPart(const DepthPrimitive& like);
    void drawCandidate(int64_t p);

    DepthList& list_;
    const DrawContext& draw_;
    // The budget of successful splits, for example 1104 for a list of 10. Together with the moved
    // flag it makes the run end: between two splits a primitive can be moved to the candidate's
    // place only once.
    int64_t splitsLeft_ = 0;
};

void DepthSorter::sortAll() {
    // Shell sort by nearest depth, decreasing (gaps 1, 4, 13, 40, ...).
    int32_t* a = list_.order;
    const int64_t n = list_.used;
    // The loop below raises the gap to the largest member of the series that suits n, and the
    // integer division by 3 then walks back through it: 40, 13, 4, 1, and 0 ends the sort.
    int64_t h = 1;
    while (h < n / 3) h = 3 * h + 1;
    for (; h >= 1; h /= 3) {
        for (int64_t i = h; i < n; ++i) {
            const int32_t v = a[i];
            const float key = nearZ(list_.primitives[v]);
            int64_t j = i;
            while (j >= h && nearZ(list_.primitives[a[j - h]]) < key) {
                a[j] = a[j - h];
                j -= h;
            }
            a[j] = v;
        }
    }
    updateReach(0);
}

// Sorts the entries from `from` on again (the earlier ones keep their
// places); their moves are forgotten with the order they made.
void DepthSorter::resortFrom(int64_t from) {
    // An insertion sort, which suits a range that is mostly in order apart from the parts appended
    // at its end. The entries before `from` are not compared, so the whole order need not be
    // sorted afterwards; the search in run relies on reach and not on the sorting.
    int32_t* a = list_.order;
    for (int64_t i = from + 1; i < list_.used; ++i) {
        const int32_t v = a[i];
        const float key = nearZ(list_.primitives[v]);
        int64_t j = i;
        while (j > from && nearZ(list_.primitives[a[j - 1]]) < key) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = v;
    }
    for (int64_t i = from; i < list_.used; ++i) list_.primitives[a[i]].moved = 0;
    updateReach(from);
}

void DepthSorter::updateReach(int64_t from) {
    // reach[i] is the smallest far depth among entries 0 to i, so it never rises along the list.
    // Starting from the value before `from` is valid only while the earlier entries are unchanged;
    // any change to the order must therefore refresh from the first position touched.
    float r = from > 0 ? list_.reach[from - 1] : INFINITY;
    for (int64_t i = from; i < list_.used; ++i) {
        r = std::fmin(r, farZ(prim(i)));
        list_.reach[i] = r;
    }
}

// Whether q, which comes earlier in the order, could still be hidden by p: its farthest point must
// lie behind p's nearest one and the bounding boxes must cross. The tests are strict, so boxes
// that only touch are passed over.
bool DepthSorter::tested(const DepthPrimitive& p, const DepthPrimitive& q) const {
    return farZ(q) < nearZ(p) && p.bbox[0] < q.bbox[1] && q.bbox[0] < p.bbox[1] &&
           p.bbox[2] < q.bbox[3] && q.bbox[2] < p.bbox[3];
}

// The checks run from cheap to costly, and the first that proves p can be drawn before q ends the
// work. Only pairs that no plane separates and whose projections really overlap get as far as
// splitting.
DepthSorter::Relation DepthSorter::relate(int64_t p, int64_t q) {
    const DepthPrimitive& P = prim(p);
    const DepthPrimitive& Q = prim(q);
    const bool pTriangle = isTriangle(P), qTriangle = isTriangle(Q);
    Plane pPlane{}, qPlane{};
    if (pTriangle) {
        pPlane = trianglePlane(P);
        // If no vertex of q lies behind p's plane, p cannot cover q and may be drawn first.
        // Vertices on the plane count as in front, so coplanar triangles and neighbours folded
        // towards the viewer pass here.
        bool front = true;
        for (int i = 0; i < Q.vertexCount && front; ++i) front = pPlane.side(Q.x[i], Q.y[i], Q.z[i]) >= 0;
        if (front) return Relation::kNone;
    }
    if (qTriangle) {
        qPlane = trianglePlane(Q);
        // The mirrored test: if p lies wholly behind or on the plane of q, q cannot be covered by
        // it.
        bool behind = true;
        for (int i = 0; i < P.vertexCount && behind; ++i) behind = qPlane.side(P.x[i], P.y[i], P.z[i]) <= 0;
        if (behind) return Relation::kNone;
    }
    if (P.kind == kDepthSegment && Q.kind == kDepthSegment) {
        double t = 0, u = 0;
        if (segmentCrossing(P.x[0], P.y[0], P.x[1], P.y[1], Q.x[0], Q.y[0], Q.x[1], Q.y[1], &t, &u) &&
            strictlyInside(t) && strictlyInside(u)) {
            // The depths of both segments at the crossing, by interpolation along each with its
            // own parameter. If q is nearer there, p goes first; in the remaining cases the
            // overlap test below decides.
            const double zp = P.z[0] + t * (double(P.z[1]) - P.z[0]);
            const double zq = Q.z[0] + u * (double(Q.z[1]) - Q.z[0]);
            if (zq > zp) return Relation::kNone;
        }
    }
    Overlap overlap;
    if (!projectionsOverlap(P, Q, &overlap)) return Relation::kNone;
    // Either primitive may be the one to cut. A failed split changes nothing, so the second
    // attempt and the code below still see the original pair. After a successful one P and Q may
    // have new vertices, so the planes computed above must not be used again.
    if (split(p, q, false) || split(q, p, false)) {
        resortFrom(q < p ? q : p);
        return Relation::kSplit;
    }
    if (pTriangle && qTriangle) {
        // Neither could be cut usefully, so the depths at the middle of the common area decide. If
        // either depth were NaN the comparison would be false and q would count as an obstacle.
        const double zp = pPlane.depthAt(overlap.cx, overlap.cy);
        const double zq = qPlane.depthAt(overlap.cx, overlap.cy);
        if (zq >= zp) return Relation::kNone;
    }
    return Relation::kObstacle;
}

// The obstacle at q goes to the candidate's place p (the entries between
// move down by one) and becomes the candidate.
void DepthSorter::moveToCandidate(int64_t q, int64_t p) {
    int32_t* a = list_.order;
    // With order {A, B, C, D}, q = 1 and p = 3, the result is {A, C, D, B}. The moved flag marks
    // B, so that meeting it again as an obstacle is recognised as a cycle. Entries before q are
    // untouched, hence the refresh of reach from q.
    const int32_t v = a[q];
    std::memmove(a + q, a + q + 1, sizeof(int32_t) * size_t(p - q));
    a[p] = v;
    list_.primitives[v].moved = 1;
    updateReach(q);
}

// A primitive met again as an obstacle closes a cycle: forced splits, first
// of the obstacle and the other moved primitives by the candidate's plane,
// then of any overlapping pair. False when nothing can be split.
bool DepthSorter::resolveCycle(int64_t p, int64_t q) {
    if (split(p, q, true)) {
        resortFrom(q);
        return true;
    }
    // Only moved primitives can be members of the cycle, so they are tried before the costlier
    // search over pairs. The re-sort starts at j because that is the first position whose
    // primitive may have changed.
    for (int64_t j = q - 1; j >= 0; --j) {
        if (prim(j).moved && split(p, j, true)) {
            resortFrom(j);
            return true;
        }
    }
    for (int64_t i = list_.used - 1; i > 0; --i) {
        const float nearI = nearZ(prim(i));
        for (int64_t j = i - 1; j >= 0; --j) {
            // The same early end as in run: reach never rises along the list, so no entry before j
            // reaches behind entry i either.
            if (list_.reach[j] >= nearI) break;
            if (!tested(prim(i), prim(j))) continue;
            if (split(i, j, true)) {
                resortFrom(j);
                return true;
            }
        }
    }
    return false;
}

// The caller must have checked that there is room. The new index goes in at the end of the undrawn
// entries, which may overwrite the place of one already drawn, so the caller has to re-sort before
// the order is used.
DepthPrimitive* DepthSorter::appendPart(const DepthPrimitive& like) {
    DepthPrimitive* part = new (&list_.primitives[list_.count]) DepthPrimitive(like);
    part->moved = 0;
    list_.order[list_.used] = int32_t(list_.count);
    ++list_.count;
    ++list_.used;
    return part;
}

// Splits the primitive at position b by the plane of the one at position a
// (a segment by a triangle's plane is split whichever comes first).
bool DepthSorter::split(int64_t a, int64_t b, bool forced) {
    // Once the budget is spent every split fails: relate falls back on comparing depths, and
    // resolveCycle gives up, so the candidate is drawn as it stands.
    if (splitsLeft_ <= 0) return false;
    int32_t ia = list_.order[a], ib = list_.order[b];
    if (list_.primitives[ia].kind == kDepthSegment && isTriangle(list_.primitives[ib])) std::swap(ia, ib);
    DepthPrimitive& A = list_.primitives[ia];
    const DepthPrimitive& B = list_.primitives[ib];
    if (!isTriangle(A)) return false;
    bool done = false;
    if (isTriangle(B)) {
        // A triangle is cut into at most three parts. One replaces the original and the others
        // need two free slots, whereas a segment needs one. Checking here lets the functions below
        // append without further tests, and a full list simply stops the splitting.
        done = list_.capacity - list_.count >= 2 && splitTriangle(A, ib, forced, false);
    } else if (B.kind == kDepthSegment) {
        done = list_.capacity - list_.count >= 1 && splitSegment(A, ib, forced);
    }
    if (done) --splitsLeft_;
    return done;
}

bool DepthSorter::splitSegment(const DepthPrimitive& a, int32_t bIndex, bool forced) {
    DepthPrimitive& b = list_.primitives[bIndex];
    const Plane plane = trianglePlane(a);
    const double f0 = plane.value(b.x[0], b.y[0], b.z[0]);
    const double f1 = plane.value(b.x[1], b.y[1], b.z[1]);
    // Equal values mean that the segment runs parallel to the plane; the negated form refuses NaN
    // as well.
    if (!(f0 != f1)) return false;
    const double t = f0 / (f0 - f1);
    if (!strictlyInside(t)) return false;
    const double cx = b.x[0] + t * (double(b.x[1]) - b.x[0]);
    const double cy = b.y[0] + t * (double(b.y[1]) - b.y[0]);
    const double cz = b.z[0] + t * (double(b.z[1]) - b.z[0]);
    // Unless forced, the cut must fall within the triangle itself and not merely on its plane,
    // since a crossing elsewhere does not put the two in conflict.
    if (!forced && !pointInTriangle(cx, cy, a)) return false;
    DepthPrimitive* second = appendPart(b);  // b may not move: the array has room
    // The copy takes the half from the cut to the old end and b keeps the half from the start. The
    // copy was made before b changes, so it still holds the old end point. Both halves must then
    // be ordered and boxed anew.
    second->x[0] = float(cx), second->y[0] = float(cy), second->z[0] = float(cz);
    b.x[1] = float(cx), b.y[1] = float(cy), b.z[1] = float(cz);
    for (DepthPrimitive* s : {&b, second}) {
        orderVertices(*s);
        setBoundingBox(*s);
    }
    return true;
}

bool DepthSorter::splitTriangle(DepthPrimitive& a, int32_t bIndex, bool forced, bool exchanged) {
    DepthPrimitive& b = list_.primitives[bIndex];
    const Plane plane = trianglePlane(a);
    int side[3];
    double f[3];
    bool front = false, behind = false;
    for (int i = 0; i < 3; ++i) {
        f[i] = plane.value(b.x[i], b.y[i], b.z[i]);
        side[i] = plane.side(b.x[i], b.y[i], b.z[i]);
        front = front || side[i] > 0;
        behind = behind || side[i] < 0;
    }
    // The plane of a leaves b whole. When forced, the roles are exchanged once and a is cut by the
    // plane of b; the flag `exchanged` stops the two from calling each other without end.
    if (!(front && behind)) {
        if (forced && !exchanged) {
            const int64_t aIndex = &a - list_.primitives;
            return splitTriangle(b, int32_t(aIndex), forced, true);
        }
        return false;
    }
    struct V {
        double x, y, z;
    };
    V v[3];
    for (int i = 0; i < 3; ++i) v[i] = {b.x[i], b.y[i], b.z[i]};
    auto cut = [&](int i, int j) {
        // Linear interpolation to the zero of f: values of 2 and -6 give t = 0.25. It is called
        // only for vertices on opposite sides, beyond the tolerance, so f[i] - f[j] is not zero
        // and t lies between 0 and 1.
        const double t = f[i] / (f[i] - f[j]);
        return V{v[i].x + t * (v[j].x - v[i].x), v[i].y + t * (v[j].y - v[i].y),
                 v[i].z + t * (v[j].z - v[i].z)};
    };
    const int32_t* flag = b.edgeFlag;
    const int32_t H = kEdgeHidden;
    // The parts as vertex triples with their edge flags.
    struct Part {
        V p[3];
        int32_t e[3];
    };
    Part parts[3];
    int partCount = 0;
    V c0{}, c1{};  // the cut segment
    int on = -1;
    for (int i = 0; i < 3; ++i) {
        if (side[i] == 0) on = i;
    }
    if (on >= 0) {
        // Through a vertex on the plane and the opposite edge.
        const int p1 = (on + 1) % 3, p2 = (on + 2) % 3;
        const V c = cut(p1, p2);
        // Pieces of an old edge keep its flag, here flag[p1] in both parts, while the new edge
        // along the cut is hidden and will not be stroked. The vertices keep the winding order, so
        // that flag i still belongs to the edge from i to i + 1.
        parts[0] = {{v[on], v[p1], c}, {flag[on], flag[p1], H}};
        parts[1] = {{v[on], c, v[p2]}, {H, flag[p1], flag[p2]}};
        partCount = 2;
        c0 = v[on];
        c1 = c;
    } else {
        // The vertex alone on its side, cut off through its two edges; the
        // remaining quadrilateral in two.
        int lone = 0;
        // No vertex is on the plane and both sides occur, so two signs agree and exactly one
        // vertex is left over. Signs of 1, -1, -1 make vertex 0 the lone one.
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3, k = (i + 2) % 3;
            if (side[j] == side[k]) lone = i;
        }
        const int m = (lone + 1) % 3, n = (lone + 2) % 3;
        const V a1 = cut(lone, m), a2 = cut(n, lone);
        // The halves of the two cut edges inherit flag[lone] and flag[n]. The cut a1-a2 and the
        // diagonal a1-n, which only divides the quadrilateral, are hidden.
        parts[0] = {{v[lone], a1, a2}, {flag[lone], H, flag[n]}};
        parts[1] = {{a1, v[m], v[n]}, {flag[lone], flag[m], H}};
        parts[2] = {{a1, v[n], a2}, {H, flag[n], H}};
        partCount = 3;
        c0 = a1;
        c1 = a2;
    }
    // An unforced split pays only if the cut runs for some length inside the projection of a. This
    // is tested before anything is written, so a refusal leaves the list as it was.
    if (!forced) {
        const double area = std::fabs(doubledArea(a)) / 2;
        if (!(clippedLengthSquared(c0.x, c0.y, c1.x, c1.y, a) >= 0.001 * area)) return false;
    }
    const DepthPrimitive like = b;
    // The first part overwrites b in its place and the others are appended. The vertices and flags
    // were copied into parts beforehand, so overwriting b loses nothing. The parts keep the
    // element and index of b and are later drawn in the same colour.
    for (int k = 0; k < partCount; ++k) {
        DepthPrimitive* t = k == 0 ? &b : appendPart(like);
        for (int i = 0; i < 3; ++i) {
            t->x[i] = float(parts[k].p[i].x);
            t->y[i] = float(parts[k].p[i].y);
            t->z[i] = float(parts[k].p[i].z);
            t->edgeFlag[i] = parts[k].e[i];
        }
        orderVertices(*t);
        setBoundingBox(*t);
    }
    return true;
}

void DepthSorter::drawCandidate(int64_t p) {
    const DepthPrimitive& P = prim(p);
    switch (P.kind) {
        case kDepthPoint: drawDepthPoint(P, draw_); break;
        case kDepthSegment: drawDepthSegment(P, draw_); break;
        default: drawDepthTriangle(P, draw_); break;
    }
    // Dropping the last entry is all that removes the primitive from the order, so p must be the
    // last position. The primitive itself stays in the list.
    --list_.used;
}

// The last undrawn entry is the candidate. It is compared with the earlier ones from the nearest
// position backwards; an obstacle or a split makes the loop start over with a new candidate, and
// only one without conflicts is drawn. Drawing thus goes from the far end to the near.
void DepthSorter::run() {
    for (int64_t i = 0; i < list_.count; ++i) {
        // Must come before sorting, because the near and far depths are read from the first and
        // last vertex. Resetting moved, order and used also clears what an earlier run has left.
        orderVertices(list_.primitives[i]);
        list_.primitives[i].moved = 0;
        list_.order[i] = int32_t(i);
    }
    list_.used = list_.count;
    sortAll();
    while (list_.used > 0) {
        const int64_t p = list_.used - 1;
        const float nearP = nearZ(prim(p));
        bool again = false;
        for (int64_t q = p - 1; q >= 0; --q) {
            if (list_.reach[q] >= nearP) break;  // nothing up to q reaches behind P
            if (!tested(prim(p), prim(q))) continue;
            const Relation r = relate(p, q);
            if (r == Relation::kNone) continue;
            if (r == Relation::kObstacle) {
                if (!prim(q).moved) {
                    moveToCandidate(q, p);
                    again = true;
                } else {
                    // If the cycle cannot be broken, `again` stays false and the candidate is
                    // drawn despite the conflict, which keeps the loop advancing.
                    again = resolveCycle(p, q);
                }
            } else {
                again = true;
            }
            break;
        }
        if (!again) drawCandidate(p);
    }
}

// ---------------------------------------------------------------------------
// Elements

// The payload length of a record, when it is at least `least`.
bool payloadOf(const double* record, int64_t least, const double** payload, int64_t* length) {
    if (!record) return false;
    // The fourth double of the header is the payload length and the payload follows it. The limit
    // of 9e15 keeps the length within the whole numbers a double holds exactly, and the negated
    // comparisons refuse NaN before the cast.
    const double l = record[3];
    if (!(l >= double(least)) || !(l <= 9e15)) return false;
    *length = int64_t(l);
    *payload = record + 4;
    return true;
}

int64_t kindOf(const double* record) {
    // A missing record counts as kind 0, and a negative, huge or NaN kind as -1; the callers
    // compare with specific positive kinds, so both fall through.
    const double k = record ? record[0] : 0;
    return k >= 0 && k < 1e6 ? int64_t(k) : -1;
}

// A kind-17 payload taken apart and checked.
struct SurfaceLayout {
    const double* payload = nullptr;
    int64_t flags = 0;
    int64_t perFace = 0;  // k
    int64_t vertices = 0; // n
    const double* x = nullptr;
    const double* y = nullptr;
    const double* z = nullptr;
    const double* values = nullptr;
    const double* rgb = nullptr;
    const double* range = nullptr;
    int64_t faceCount = 0;
    const double* faces = nullptr;

    int64_t vertexOf(int64_t face, int64_t j) const {
        int64_t v = -1;
        // The vertex numbers are stored as 64-bit integers in the space of doubles, so their bytes
        // are copied and not converted. The faces lie one after another, perFace numbers each, and
        // a number out of range gives -1.
        std::memcpy(&v, faces + face * perFace + j, sizeof v);
        return v >= 0 && v < vertices ? v : -1;
    }
};

bool decodeSurface(const double* record, SurfaceLayout* s) {
    const double* p = nullptr;
    int64_t length = 0;
    if (kindOf(record) != 17 || !payloadOf(record, 12, &p, &length)) return false;
    // These limits come before the casts and the sums: with at most 1e15 vertices, 3 * n cannot
    // overflow.
    if (!(p[8] >= 0 && p[8] < 1e9) || !(p[9] >= 0 && p[9] <= 1e6) || !(p[10] >= 0 && p[10] <= 1e15)) {
        return false;
    }
    s->payload = p;
    s->flags = int64_t(p[8]);
    s->perFace = int64_t(p[9]);
    s->vertices = int64_t(p[10]);
    const int64_t n = s->vertices;
    // `at` walks through the blocks, each checked against the length before its pointer is set.
    // With 4 vertices and no optional block, x starts at 11, y at 15, z at 19, the face count is
    // at 23 and the faces begin at 24. The optional blocks must be read in this order, as each one
    // shifts those after it.
    int64_t at = 11;
    if (3 * n > length - at) return false;
    s->x = p + at;
    s->y = p + at + n;
    s->z = p + at + 2 * n;
    at += 3 * n;
    if (s->flags & kSurfaceValues) {
        const int64_t c = (s->flags & kSurfaceOneColour) ? 1 : n;
        if (c > length - at) return false;
        s->values = p + at;
        at += c;
    }
    if (s->flags & kSurfaceRgb) {
        const int64_t c = (s->flags & kSurfaceOneColour) ? 3 : 3 * n;
        if (c > length - at) return false;
        s->rgb = p + at;
        at += c;
    }
    if (s->flags & kSurfaceZRange) {
        if (2 > length - at) return false;
        s->range = p + at;
        at += 2;
    }
    if (1 > length - at) return false;
    const double faces = p[at];
    ++at;
    if (!(faces >= 0 && faces <= 1e15)) return false;
    s->faceCount = int64_t(faces);
    // Division is used because faceCount * perFace could overflow: 1e15 times 1e6 does not fit 64
    // bits.
    if (s->perFace > 0 && s->faceCount > (length - at) / s->perFace) return false;
    s->faces = p + at;
    return true;
}

const double kDefaultMaterial[2] = {0.2, 0.8};

uint8_t scaledChannel(double v, double m) {
    // A NaN or negative v becomes 0 and one above 1 becomes 1. The factor just below 256 makes the
    // 256 results equally wide: 1 gives 255 and 0.5 gives 127 at full light.
    const double c = std::trunc((v > 0 ? (v < 1 ? v : 1) : 0) * m * 255.9999);
    return c > 0 ? (c < 255 ? uint8_t(c) : 255) : 0;
}

// The colour of one face, lit by the factor m.
Color faceColour(const SurfaceLayout& s, int64_t face, double m, const DrawContext& draw) {
    const int64_t k = s.perFace;
    if (s.flags & kSurfaceRgb) {
        double c[3] = {0, 0, 0};
        if (s.flags & kSurfaceOneColour) {
            for (int i = 0; i < 3; ++i) c[i] = s.rgb[i];
        } else if (k > 0) {
            for (int64_t j = 0; j < k; ++j) {
                const int64_t v = s.vertexOf(face, j);
                if (v < 0) continue;
                // The colours are stored channel by channel, first the reds of the vertices, then
                // the greens, then the blues, hence the stride of `vertices`.
                for (int i = 0; i < 3; ++i) c[i] += s.rgb[i * s.vertices + v];
            }
            for (int i = 0; i < 3; ++i) c[i] /= double(k);
        }
        return makeColor(scaledChannel(c[0], m), scaledChannel(c[1], m), scaledChannel(c[2], m), 255);
    }
    double v = 0;
    if ((s.flags & kSurfaceValues) && (s.flags & kSurfaceOneColour)) {
        v = s.values[0];
    } else if (k > 0 && (s.flags & (kSurfaceValues | kSurfaceZRange))) {
        const double* source = (s.flags & kSurfaceValues) ? s.values : s.z;
        for (int64_t j = 0; j < k; ++j) {
            const int64_t i = s.vertexOf(face, j);
            v += i >= 0 ? source[i] : NAN;
        }
        v /= double(k);
        // Without values the mean height is scaled to the range: 15 in a range of 10 to 20 gives
        // 0.5. The enclosing condition ensures that range is set when this line is reached.
        if (!(s.flags & kSurfaceValues)) v = (v - s.range[0]) / (s.range[1] - s.range[0]);
    }
    uint8_t rgba[4];
    lookupColormap(draw.map, draw.mapRows, v, rgba);
    uint8_t out[3];
    for (int i = 0; i < 3; ++i) {
        const double c = std::floor(double(rgba[i]) * m + 0.5);
        out[i] = c > 0 ? (c < 255 ? uint8_t(c) : 255) : 0;
    }
    return makeColor(out[0], out[1], out[2], 255);
}

// The light factor of a face: ambient plus the diffuse parts, at most 1.
double lightFactor(const SurfaceLayout& s, int64_t face, bool facing, const double* material,
                   const DrawContext& draw) {
    // Without lights the colours are used at full strength, and the material is not read.
    if (!draw.lights || draw.lightCount <= 0) return 1;
    double ambient = kDefaultMaterial[0], diffuse = kDefaultMaterial[1];
    const double* mp = nullptr;
    int64_t ml = 0;
    if (kindOf(material) == 18 && payloadOf(material, 1, &mp, &ml)) {
        ambient = mp[0];
        if (ml >= 2) diffuse = mp[1];
    }
    double normal[3] = {0, 0, 0};
    if (s.perFace >= 3) {
        const int64_t a = s.vertexOf(face, 0), b = s.vertexOf(face, 1), c = s.vertexOf(face, 2);
        if (a >= 0 && b >= 0 && c >= 0) {
            // The normal comes from the first three vertices in data coordinates, not pixels. The
            // whole face has one normal, so its triangles and their split parts are lit alike.
            const double u[3] = {s.x[b] - s.x[a], s.y[b] - s.y[a], s.z[b] - s.z[a]};
            const double w[3] = {s.x[c] - s.x[a], s.y[c] - s.y[a], s.z[c] - s.z[a]};
            normal[0] = u[1] * w[2] - u[2] * w[1];
            normal[1] = u[2] * w[0] - u[0] * w[2];
            normal[2] = u[0] * w[1] - u[1] * w[0];
            const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
            // A degenerate face keeps a zero normal and receives only the ambient part. The sign
            // is reversed for the facing side, so the two sides of a surface are lit differently.
            for (double& e : normal) e = length > 0 ? (facing ? -e : e) / length : 0;
        }
    }
    double m = ambient;
    for (int64_t i = 0; i < draw.lightCount; ++i) {
        const double* l = draw.lights + 6 * i;
        // A light takes six doubles, of which the first three serve as its direction here. Lights
        // behind the face add nothing. With the default material and one light at dot = 0.5 the
        // factor is 0.2 + 0.8 * 0.5 = 0.6.
        const double dot = normal[0] * l[0] + normal[1] * l[1] + normal[2] * l[2];
        if (dot > 0) m += diffuse * dot;
    }
    if (!(m > 0)) return 0;
    return m < 1 ? m : 1;
}

DrawStyle fillStyle(Color colour) {
    DrawStyle s{};
    s.lineStyle = ' ';
    s.styleFlags = kStyleFill;
    s.lineColor = colour;
    s.fillColor = colour;
    return s;
}

// The visible edges of a triangle as one open polyline (nothing when all
// are hidden).
void drawVisibleEdges(const DepthPrimitive& t, const DrawStyle& style, const DrawContext& draw) {
    if (!draw.ops || !draw.ops->drawPolyline) return;
    double xs[4], ys[4];
    int n = 0;
    int start = -1;
    // Starting right after a hidden edge makes the visible ones a single run, since in a ring of
    // three they are always adjacent. With only edge 1 hidden, start is 2 and the line goes
    // through vertices 2, 0, 1. With nothing hidden it starts at 0 and closes with a fourth point.
    for (int e = 0; e < 3 && start < 0; ++e) {
        if (t.edgeFlag[e] == kEdgeHidden && t.edgeFlag[(e + 1) % 3] != kEdgeHidden) start = (e + 1) % 3;
    }
    bool allVisible = true;
    for (int e = 0; e < 3; ++e) allVisible = allVisible && t.edgeFlag[e] != kEdgeHidden;
    if (allVisible) start = 0;
    if (start < 0) return;
    xs[0] = t.x[start];
    ys[0] = t.y[start];
    n = 1;
    for (int step = 0; step < 3; ++step) {
        const int e = (start + step) % 3;
        if (t.edgeFlag[e] == kEdgeHidden) break;
        xs[n] = t.x[(e + 1) % 3];
        ys[n] = t.y[(e + 1) % 3];
        ++n;
    }
    if (n >= 2) draw.ops->drawPolyline(xs, ys, n, &style, draw.context);
}

bool hasLine(const DrawStyle& s) { return uint8_t(s.lineStyle) > 32; }

}  // namespace

// ---------------------------------------------------------------------------
// The list

DepthList* initDepthList(double* area, int64_t doubles, bool downward) {
    // The list and its arrays live entirely inside the caller's area: the header, rounded up to 8
    // bytes, then the primitives, the order and the reach. Nothing is allocated, so the area must
    // stay in place while the list is used.
    const int64_t header = int64_t((sizeof(DepthList) + 7) / 8 * 8);
    if (!area || doubles <= 0 || doubles > INT64_MAX / 8 || doubles * 8 < header) return nullptr;
    const int64_t bytes = doubles * 8;
    uint8_t* base = reinterpret_cast<uint8_t*>(area);
    const int64_t each = int64_t(sizeof(DepthPrimitive)) + 2 * int64_t(sizeof(int32_t));
    int64_t capacity = (bytes - header) / each;
    // The order holds 32-bit indices, which caps the capacity. It may also come out as 0, and then
    // the add functions report a full list.
    if (capacity > INT32_MAX) capacity = INT32_MAX;
    DepthList* list = new (base) DepthList{};
    list->primitives = reinterpret_cast<DepthPrimitive*>(base + header);
    list->order = reinterpret_cast<int32_t*>(base + header + capacity * int64_t(sizeof(DepthPrimitive)));
    list->reach = reinterpret_cast<float*>(list->order + capacity);
    list->capacity = capacity;
    list->downward = downward ? 1 : 0;
    return list;
}

int addDepthPoint(DepthList* list, const double* element, const double* material, int64_t index,
                  double x, double y, double z) {
    if (!list) return 1;
    // Dropped points return 0 like stored ones. As this comes before the capacity test, 2 is
    // reported only when something that should be kept finds no room.
    if (!usable(x) || !usable(y) || !usable(z) || beyondClip(list, &x, &y, 1)) return 0;
    if (list->count >= list->capacity) return 2;
    DepthPrimitive* p = newPrimitive(list, kDepthPoint, 1, element, material, index);
    p->x[0] = float(x), p->y[0] = float(y), p->z[0] = float(z);
    setBoundingBox(*p);
    return 0;
}

int addDepthSegment(DepthList* list, const double* element, const double* material, int64_t index,
                    double x0, double y0, double z0, double x1, double y1, double z1) {
    if (!list) return 1;
    const double xs[2] = {x0, x1}, ys[2] = {y0, y1};
    if (!usable(x0) || !usable(y0) || !usable(z0) || !usable(x1) || !usable(y1) || !usable(z1) ||
        beyondClip(list, xs, ys, 2)) {
        return 0;
    }
    if (list->count >= list->capacity) return 2;
    DepthPrimitive* p = newPrimitive(list, kDepthSegment, 2, element, material, index);
    p->x[0] = float(x0), p->y[0] = float(y0), p->z[0] = float(z0);
    p->x[1] = float(x1), p->y[1] = float(y1), p->z[1] = float(z1);
    setBoundingBox(*p);
    return 0;
}

int addDepthTriangle(DepthList* list, const double* element, const double* material,
                     int64_t index, const double x[3], const double y[3], const double z[3],
                     bool drawAway, bool drawFacing, unsigned edgeBits) {
    if (!list) return 1;
    for (int i = 0; i < 3; ++i) {
        if (!usable(x[i]) || !usable(y[i]) || !usable(z[i])) return 0;
    }
    if (beyondClip(list, x, y, 3)) return 0;
    // The sign of the cross product gives the winding, with zero area counted as positive. For
    // (0,0), (10,0), (0,10) it is 100 >= 0, so the triangle is facing in a downward list and away
    // otherwise. This must be settled here, before the sorter reorders the vertices.
    const bool positive = (x[1] - x[0]) * (y[2] - y[0]) >= (x[2] - x[0]) * (y[1] - y[0]);
    const bool facing = positive == (list->downward != 0);
    if (facing ? !drawFacing : !drawAway) return 0;
    if (list->count >= list->capacity) return 2;
    DepthPrimitive* p = newPrimitive(list, facing ? kDepthTriangleFacing : kDepthTriangleAway, 3,
                                     element, material, index);
    for (int i = 0; i < 3; ++i) {
        p->x[i] = float(x[i]);
        p->y[i] = float(y[i]);
        p->z[i] = float(z[i]);
        // Bit i belongs to the edge from vertex i to the next, so 3 shows the first two edges and
        // hides the closing one.
        p->edgeFlag[i] = (edgeBits >> i) & 1 ? kEdgeVisible : kEdgeHidden;
    }
    setBoundingBox(*p);
    return 0;
}

int addDepthPolyline(const double* element, const double* xs, const double* ys, const double* zs,
                     int64_t n, const DrawStyle& style, const double* material, DepthList* list) {
    if (!list) return 1;
    if (!xs || !ys || !zs || n <= 0) return 0;
    if (hasLine(style)) {
        // A segment with an unusable end is dropped and leaves a gap, and the loop goes on. A full
        // list ends it, with the pieces added so far remaining in the list.
        for (int64_t i = 0; i + 1 < n; ++i) {
            const int r = addDepthSegment(list, element, material, i, xs[i], ys[i], zs[i], xs[i + 1],
                                          ys[i + 1], zs[i + 1]);
            if (r == 2) return 2;
        }
    }
    if (style.marker != 0) {
        for (int64_t i = 0; i < n; ++i) {
            const int r = addDepthPoint(list, element, material, i, xs[i], ys[i], zs[i]);
            if (r == 2) return 2;
        }
    }
    return 0;
}

int addDepthSurface(DepthList* list, const double* element, const double* material,
                    const ScaleRecord& scale, double* scratch, int64_t scratchDoubles) {
    if (!list) return 1;
    SurfaceLayout s;
    if (!scale.is3D || !decodeSurface(element, &s)) return 0;
    const int64_t n = s.vertices, k = s.perFace;
    // The scratch area starts with three arrays of n doubles for the pixel coordinates; the ear
    // clipping takes its work arrays from behind them.
    if (!scratch || n > scratchDoubles / 3) return 0;
    double* X = scratch;
    double* Y = scratch + n;
    double* Z = scratch + 2 * n;
    mapToPixels(scale, s.x, s.y, s.z, n, X, Y, Z);
    const bool away = (s.flags & kSurfaceAway) != 0, facing = (s.flags & kSurfaceFacing) != 0;
    if (k < 3 || (!away && !facing)) return 0;
    const bool earClip = (s.flags & kSurfaceEarClip) && k >= 4;
    double* work = scratch + 3 * n;
    if (earClip && k > (scratchDoubles - 3 * n) / 6) return 0;  // 6 k + 3 n doubles
    for (int64_t face = 0; face < s.faceCount; ++face) {
        bool valid = true;
        for (int64_t j = 0; j < k && valid; ++j) valid = s.vertexOf(face, j) >= 0;
        if (!valid) continue;
        auto triangle = [&](int64_t a, int64_t b, int64_t c, unsigned bits) {
            const double tx[3] = {X[a], X[b], X[c]}, ty[3] = {Y[a], Y[b], Y[c]}, tz[3] = {Z[a], Z[b], Z[c]};
            return addDepthTriangle(list, element, material, face, tx, ty, tz, away, facing, bits);
        };
        if (!earClip) {
            const int64_t v0 = s.vertexOf(face, 0);
            for (int64_t j = 0; j + 2 < k; ++j) {
                // A fan from vertex 0: the bits show the outline and hide the diagonals. For a
                // quadrilateral the first triangle gets 3, hiding its closing edge, and the second
                // 6, hiding the same diagonal as its first edge. Triangles between those two show
                // only their middle edge.
                const unsigned bits = k == 3 ? 7u : (j == 0 ? 3u : (j == k - 3 ? 6u : 2u));
                if (triangle(v0, s.vertexOf(face, j + 1), s.vertexOf(face, j + 2), bits) == 2) return 2;
            }
            continue;
        }
        // Ear clipping in pixel space: vertex, turning angle, ring links and
        // the visibility of the edge to the next vertex, per face vertex.
        double* vertex = work;
        double* angle = work + k;
        double* next = work + 2 * k;
        double* prev = work + 3 * k;
        double* visible = work + 4 * k;
        for (int64_t j = 0; j < k; ++j) {
            // Indices are kept as doubles in the scratch array. They are at most 1e15 and so
            // represented exactly.
            vertex[j] = double(s.vertexOf(face, j));
            next[j] = double((j + 1) % k);
            prev[j] = double((j + k - 1) % k);
            visible[j] = 1;
        }
        auto turning = [&](int64_t j) {
            const int64_t a = int64_t(vertex[int64_t(prev[j])]), b = int64_t(vertex[j]),
                          c = int64_t(vertex[int64_t(next[j])]);
            // The signed angle between the incoming and the outgoing edge, from their cross and
            // dot products. It depends on the ring links, so it must be computed again for both
            // neighbours once a vertex is cut off.
            const double ix = X[b] - X[a], iy = Y[b] - Y[a], ox = X[c] - X[b], oy = Y[c] - Y[b];
            return std::atan2(ix * oy - iy * ox, ix * ox + iy * oy);
        };
        double sum = 0;
        for (int64_t j = 0; j < k; ++j) {
            angle[j] = turning(j);
            sum += angle[j];
        }
        // The sign of the total turn is the winding of the outline, and multiplying by it makes
        // convex corners positive. The loop below cuts off the sharpest one each time; if none is
        // positive, as when the sum is 0, it stops early.
        const double orientation = sum > 0 ? 1 : (sum < 0 ? -1 : 0);
        int64_t remaining = k, first = 0;
        while (remaining > 3) {
            int64_t best = -1;
            double bestValue = 0;
            int64_t j = first;
            for (int64_t c = 0; c < remaining; ++c, j = int64_t(next[j])) {
                const double value = angle[j] * orientation;
                if (value > bestValue) {
                    bestValue = value;
                    best = j;
                }
            }
            if (best < 0) break;
            const int64_t a = int64_t(prev[best]), c = int64_t(next[best]);
            // The first two edges inherit the visibility of the ring edges they follow. The third,
            // from c back to a, is the new diagonal and stays hidden; it becomes the ring edge
            // after a, which is why visible[a] is cleared below.
            const unsigned bits = (visible[a] != 0 ? 1u : 0u) | (visible[best] != 0 ? 2u : 0u);
            if (triangle(int64_t(vertex[a]), int64_t(vertex[best]), int64_t(vertex[c]), bits) == 2) {
                return 2;
            }
            next[a] = double(c);
            prev[c] = double(a);
            visible[a] = 0;
            // `first` must remain in the ring, as the walks over the remaining vertices start from
            // it.
            if (best == first) first = c;
            --remaining;
            angle[a] = turning(a);
            angle[c] = turning(c);
        }
        // The last triangle: the first three remaining vertices; its third
        // edge is an edge of the face only when no more remain.
        int64_t a = first;
        // Walks once round the ring to find the lowest remaining position, which makes the
        // starting vertex independent of the order of the cuts.
        for (int64_t j = int64_t(next[first]), c = 1; c < remaining; ++c, j = int64_t(next[j])) {
            if (j < a) a = j;
        }
        const int64_t b = int64_t(next[a]), c = int64_t(next[b]);
        const unsigned bits = (visible[a] != 0 ? 1u : 0u) | (visible[b] != 0 ? 2u : 0u) |
                              (remaining == 3 && visible[c] != 0 ? 4u : 0u);
        if (triangle(int64_t(vertex[a]), int64_t(vertex[b]), int64_t(vertex[c]), bits) == 2) return 2;
    }
    return 0;
}

void emitDepthSorted(DepthList* list, const DrawContext& draw) {
    if (!list) return;
    DepthSorter sorter(*list, draw);
    sorter.run();
}

// ---------------------------------------------------------------------------
// Drawing one primitive

void drawDepthPoint(const DepthPrimitive& p, const DrawContext& draw) {
    if (!draw.ops) return;
    const double* payload = nullptr;
    int64_t length = 0;
    const int64_t kind = kindOf(p.element);
    const double x = p.x[0], y = p.y[0];
    if (kind == 1 || kind == 2 || kind == 4 || kind == 15) {
        if (!payloadOf(p.element, 8, &payload, &length)) return;
        DrawStyle style;
        readElementStyle(payload, 0, false, nullptr, &style);
        drawMarkers(&x, &y, 1, style, draw.ops, draw.context);
        return;
    }
    if (kind == 61 || kind == 63) {
        if (!draw.ops || !draw.ops->drawText || !payloadOf(p.element, 5, &payload, &length)) return;
        const double bytes = payload[4];
        // The text is packed into the doubles after the fifth, so its byte count may not exceed
        // what they hold: a length of 7 leaves 16 bytes. The range test on payload[3] must come
        // before its cast, as an out-of-range conversion is undefined.
        if (!(payload[3] >= 0 && payload[3] < 1e9) || !(bytes >= 0 && bytes <= 8 * double(length - 5))) return;
        draw.ops->drawText(x, y, reinterpret_cast<const char*>(payload + 5), int64_t(bytes),
                           uint64_t(payload[3]), nullptr, draw.context);
        return;
    }
    if (kind == 62 || kind == 64) {
        if (!payloadOf(p.element, 8, &payload, &length)) return;
        const double bytes = payload[7];
        if (!(payload[3] >= 0 && payload[3] < 1e9) || !(bytes >= 0 && bytes <= 8 * double(length - 8))) return;
        const double c = payload[5];
        // A colour outside the 32-bit range, or NaN, is replaced before the cast by the fixed one.
        const Color colour = c >= 0 && c <= 4294967295.0 ? Color(c) : makeColor(0, 0, 0, 255);
        const double flag = payload[6];
        drawMath(x, y, uint64_t(payload[3]), reinterpret_cast<const char*>(payload + 8),
                 int64_t(bytes), false,
                 std::isfinite(payload[4]) ? payload[4] : 0, &colour, false,
                 flag >= 0 && flag < 256 ? uint8_t(flag) : 0, draw.scratch, draw.scratchDoubles,
                 draw.ops, draw.context);
    }
}

void drawDepthSegment(const DepthPrimitive& p, const DrawContext& draw) {
    if (!draw.ops || !draw.ops->drawPolyline) return;
    const int64_t kind = kindOf(p.element);
    if (kind != 1 && kind != 2 && kind != 4 && kind != 15 && kind != 16 && kind != 17) return;
    const double* payload = nullptr;
    int64_t length = 0;
    if (!payloadOf(p.element, kind == 16 ? 4 : 8, &payload, &length)) return;
    DrawStyle style;
    readElementStyle(payload, 0, kind == 16, nullptr, &style);
    style.marker = 0;
    // A segment is a fragment of its element and is stroked as a line of its own. Arrowheads left
    // on would appear at the ends of every piece, and markers come from separate point primitives.
    style.styleFlags &= uint8_t(~(kStyleFill | kStyleArrowStart | kStyleArrowEnd));
    if (style.styleFlags & kStyleStems) style.lineStyle = '_';
    const double xs[2] = {p.x[0], p.x[1]}, ys[2] = {p.y[0], p.y[1]};
    draw.ops->drawPolyline(xs, ys, 2, &style, draw.context);
}

void drawDepthTriangle(const DepthPrimitive& p, const DrawContext& draw) {
    if (!draw.ops || !draw.ops->drawPolyline || !isTriangle(p)) return;
    SurfaceLayout s;
    // The record is decoded anew for each triangle, and index, the face number, is checked before
    // it is used to look up vertices.
    if (!decodeSurface(p.element, &s) || p.index < 0 || p.index >= s.faceCount) return;
    DrawStyle style;
    readElementStyle(s.payload, 0, false, nullptr, &style);
    style.marker = 0;
    style.styleFlags &= uint8_t(~(kStyleArrowStart | kStyleArrowEnd));
    const bool colourFill = (s.flags & kSurfaceColourFill) != 0;
    const bool colouredEdges = (s.flags & kSurfaceColouredEdges) != 0;
    Color colour = 0;
    if (colourFill || colouredEdges) {
        const double m = lightFactor(s, p.index, p.kind == kDepthTriangleFacing, p.material, draw);
        colour = faceColour(s, p.index, m, draw);
    }
    const double xs[4] = {p.x[0], p.x[1], p.x[2], p.x[0]};
    const double ys[4] = {p.y[0], p.y[1], p.y[2], p.y[0]};
    // The fill comes first so that the edges lie on top of it. The face colour takes precedence
    // over the element's own fill.
    if (colourFill) {
        const DrawStyle fill = fillStyle(colour);
        draw.ops->drawPolyline(xs, ys, 4, &fill, draw.context);
    } else if (s.flags & kSurfaceStyleFill) {
        // The element's fill; its outline goes edge by edge below, so that
        // the edges made by splitting are never stroked.
        DrawStyle fill = style;
        fill.lineStyle = ' ';
        fill.styleFlags |= kStyleFill;
        draw.ops->drawPolyline(xs, ys, 4, &fill, draw.context);
    }
    DrawStyle edges = style;
    // The filling has been done above; with the flag left on, the edge polyline would be filled as
    // well.
    edges.styleFlags &= uint8_t(~kStyleFill);
    if (colouredEdges) {
        edges.lineColor = colour;
        drawVisibleEdges(p, edges, draw);
    } else if ((s.flags & kSurfaceStyleEdges) || ((s.flags & kSurfaceStyleFill) && hasLine(style))) {
        drawVisibleEdges(p, edges, draw);
    }
}

}  // namespace orv
