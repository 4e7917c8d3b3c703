// plotpoly, mesh and surf (kind 17, a polygon set over a vertex list),
// lightangle (kind 19), material (kind 18) and sensor3 (kind 20, the
// constraint of a point dragged in a 3-D subplot).

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/raster_controls.h"

namespace orv {

namespace {

// Bits of the flags word of a kind-17 record. plotpolyBody and meshBody join three sources in it:
// the option letters, the shape of the colour argument and the style. kPolyZRange also changes the
// layout, as it adds two words to the payload, so polygonPayloadWords and the code that writes the
// record must test the same bit.
enum : int64_t {
    kPolyFaces = 0x1,
    kPolyBack = 0x2,
    kPolyStar = 0x4,
    kPolyZRange = 0x10,
    kPolyScalarColors = 0x20,
    kPolyRgbColors = 0x40,
    kPolyOneColor = 0x80,
    kPolyVertexEdges = 0x100,
    kPolyStyleEdges = 0x200,
    kPolyColorFaces = 0x400,
    kPolyFillFaces = 0x800,
};

// The dims are copied: those of a plain matrix live in a scratch slot that
// the next reader overwrites.
struct DoubleArg {
    // The true number of dimensions, even above three, so that callers can refuse a shape that
    // dims alone would not show.
    int64_t ndims = 0;
    int64_t dims[3] = {0, 0, 0};
    int64_t count = 0;
    // Borrowed from the argument on the stack, not owned: it must not be used after that argument
    // is dropped.
    const double* re = nullptr;
    int64_t rows() const { return ndims >= 1 ? dims[0] : 0; }
    int64_t columns() const { return ndims >= 2 ? dims[1] : 1; }
};

// Reads the argument at depth in place. Text and logical values are refused before the reader is
// asked, and an imaginary part is ignored. False stands for every failure, so the callers choose
// the error code themselves.
bool readDoubleArg(zem::EngineContext* ctx, int64_t depth, DoubleArg* out) {
    if (zem::isChar(ctx, depth) || zem::isLogical(ctx, depth)) return false;
    double* re = nullptr;
    double* im = nullptr;
    const int64_t* dims = nullptr;
    if (zem::getDoubleArray(ctx, depth, &out->ndims, &dims, &out->count, &re, &im) != 0) {
        return false;
    }
    // Missing dimensions become 1, so dims[2] can be read even for a matrix; dimensions past the
    // third are not kept.
    for (int64_t i = 0; i < 3; ++i) out->dims[i] = i < out->ndims ? dims[i] : 1;
    out->re = re;
    return true;
}

// The default look of the polygon commands without a style.
DrawStyle polygonDefaultStyle(char lineStyle) {
    DrawStyle s{};
    s.lineStyle = lineStyle;
    // The lineStyle given here decides about edges: plotpoly passes 0, which visibleLine counts as
    // no line, while mesh and surf pass '_'.
    s.styleFlags = kStyleDefaultColor;
    s.lineColor = 0xFF000000u;
    s.fillColor = 0xFF000000u;
    s.markerEdgeColor = 0xFF000000u;
    s.markerFaceColor = 0xFFFFFFFFu;
    return s;
}

// Both 0 and a space mean that no line is drawn. The bodies replace such a style by '_' when edges
// in the style's look are wanted all the same.
bool visibleLine(char c) { return c != 0 && c != ' '; }

// Everything of one kind-17 element but the data pointers.
struct PolygonSet {
    DrawStyle style;
    // Sum of the kPoly bits.
    int64_t flags = 0;
    // Vertices per polygon: 3 for a strip or fan, 4 for a mesh, else the columns of the index
    // matrix.
    int64_t q = 0;
    // Number of vertices; the x, y and z blocks have this length each.
    int64_t v = 0;
    // Colour words in the payload, not colours: three RGB values for one colour count as 3.
    int64_t colorCount = 0;
    // Number of polygons.
    int64_t k = 0;
};

// Payload size in words, false on overflow: 11 fixed words, 3v coordinates, the colours, the
// optional z range, the polygon count, k*q indices and a reserved word. A 3 by 4 mesh without
// colours has v = 12, k = 6 and q = 4, which gives 11 + 36 + 0 + 2 + 1 + 24 + 1 = 75. The sum must
// match what the bodies write, word for word, since the space test relies on it.
bool polygonPayloadWords(const PolygonSet& s, int64_t* out) {
    int64_t w = 0, kq = 0;
    if (!plotWordsMul(s.v, 3, &w) || !plotWordsMul(s.k, s.q, &kq)) return false;
    int64_t n = 11;
    return plotWordsAdd(n, w, &n) && plotWordsAdd(n, s.colorCount, &n) &&
           plotWordsAdd(n, (s.flags & kPolyZRange) ? 2 : 0, &n) && plotWordsAdd(n, 1, &n) &&
           plotWordsAdd(n, kq, &n) && plotWordsAdd(n, 1, out);
}

// Writes the fixed words of the payload and returns the address of the x
// values.
double* writePolygonHead(double* p, const PolygonSet& s) {
    // The style takes words 0 to 7; the flags and the two counts follow it as ordinary doubles.
    writeStyleWords(p, s.style);
    p[8] = double(s.flags);
    p[9] = double(s.q);
    p[10] = double(s.v);
    return p + 11;
}

// Puts the bits of the integer into the slot without converting it to a double, unlike the counts
// in the same record. A reader has to copy the bits back in the same way.
void storeIndex(double* slot, int64_t value) { std::memcpy(slot, &value, 8); }

// Smallest and largest z. Comparisons with NaN are false, so NaN values are passed over: 2, NaN,
// -1 gives -1 and 2. With no usable value the result stays at +infinity and -infinity.
void zRange(const double* z, int64_t v, double* low, double* high) {
    double lo = INFINITY, hi = -INFINITY;
    for (int64_t i = 0; i < v; ++i) {
        if (z[i] < lo) lo = z[i];
        if (z[i] > hi) hi = z[i];
    }
    *low = lo;
    *high = hi;
}

// The option letters f, b, * of plotpoly (mesh: f and b only).
int parseOptionLetters(zem::EngineContext* ctx, int64_t depth, bool star, int64_t* flags) {
    const char* text = nullptr;
    int64_t length = 0;
    if (zem::getByteStringInPlace(ctx, depth, &text, &length) != 0) return zem::kErrWrongType;
    // A lone star switches on all three bits, whereas "f*" gives faces and star without the back.
    if (star && length == 1 && text[0] == '*') {
        *flags = kPolyFaces | kPolyBack | kPolyStar;
        return 0;
    }
    // Letters may come in any order and repeat. The output is set only after the whole text has
    // passed, so an unknown letter leaves the caller's default as it was.
    int64_t bits = 0;
    for (int64_t i = 0; i < length; ++i) {
        if (text[i] == 'f') bits |= kPolyFaces;
        else if (text[i] == 'b') bits |= kPolyBack;
        else if (star && text[i] == '*') bits |= kPolyStar;
        else return zem::kErrUnknownOpt;
    }
    *flags = bits;
    return 0;
}

// Named id and the style structure of the polygon commands: the empty
// structure that splitStyleArguments adds without pairs goes again.
int gatherPolygonArguments(zem::EngineContext* ctx, int64_t* nargin, double* id, bool* named) {
    // The named id has to go first: refuseNamedArguments at the end rejects whatever named
    // argument is still there. Each step updates nargin, so the caller must work with the new
    // count.
    if (int rc = takeNamedPlotId(ctx, nargin, id, named)) return rc;
    if (int rc = splitTrailingStyles(ctx, nargin, 0)) return rc;
    return refuseNamedArguments(ctx, *nargin);
}

int plotpolyBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "$aaa*")) return rc;
    double id = -1;
    bool named = false;
    if (int rc = gatherPolygonArguments(ctx, &nargin, &id, &named)) return rc;
    // The signature was tested against the count before named arguments and property pairs were
    // gathered, so the required four are counted again here.
    if (nargin < 4) return zem::kErrTooFewArgin;
    // nargin is captured by reference: after a pop with --nargin, argument i is still found at its
    // new depth.
    auto depthOf = [&](int64_t i) { return nargin - 1 - i; };
    // The fifth argument decides: when it is neither text nor a structure, it holds the polygons
    // and the fourth holds the colours. Otherwise the fourth holds the polygons.
    const bool hasColor =
        nargin >= 5 && !zem::isChar(ctx, depthOf(4)) && !zem::isStruct(ctx, depthOf(4));
    const int64_t indPlace = hasColor ? 4 : 3;
    // Trailing id (after a style or the letters), then the style structure.
    bool hasStyle = false;
    DrawStyle style = polygonDefaultStyle(0);
    // An id is taken only when something else stands between it and the polygons. With x, y, z,
    // ind, "f", 7 the count 6 exceeds 3 + 2, so 7 is popped and replaces a named id.
    if (nargin > indPlace + 2 && !zem::isStruct(ctx, 0) && !zem::isChar(ctx, 0)) {
        if (int rc = zem::popRealScalar(ctx, &id)) return rc;
        --nargin;
    }
    if (nargin > indPlace + 1 && zem::isStruct(ctx, 0)) {
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        if (int rc = readDrawStyles(ctx, 0, nullptr, &styles, &count)) return rc;
        // Only the first style counts; it is copied before the value it was read from is popped.
        style = styles[0];
        hasStyle = true;
        zem::popValue(ctx);
        --nargin;
    }
    int64_t flags = kPolyFaces;
    // After the id and the style are gone, at most the option letters may follow the polygons.
    if (nargin > indPlace + 2) return zem::kErrTooManyArgin;
    if (nargin == indPlace + 2) {
        if (int rc = parseOptionLetters(ctx, 0, true, &flags)) return rc;
    }
    DoubleArg x, y, z, c;
    if (!readDoubleArg(ctx, depthOf(0), &x) || !readDoubleArg(ctx, depthOf(1), &y) ||
        !readDoubleArg(ctx, depthOf(2), &z)) {
        return zem::kErrWrongType;
    }
    const int64_t v = x.count;
    // Only the element counts must agree; the shapes of x, y and z do not matter.
    if (y.count != v || z.count != v) return zem::kErrIncompSize;
    // The polygons.
    PolygonSet set;
    set.v = v;
    const int64_t indDepth = depthOf(indPlace);
    int64_t indMode = 0;  // 1 strip, 2 fan, 0 index matrix
    DoubleArg ind;
    if (zem::isChar(ctx, indDepth)) {
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, indDepth, &text, &length)) return rc;
        if (length == 5 && std::memcmp(text, "strip", 5) == 0) indMode = 1;
        else if (length == 3 && std::memcmp(text, "fan", 3) == 0) indMode = 2;
        else return zem::kErrUnknownOpt;
        set.q = 3;
        // Each vertex after the second completes one triangle: 5 vertices give 3 triangles, fewer
        // than 3 give none.
        set.k = v >= 3 ? v - 2 : 0;
    } else {
        if (!readDoubleArg(ctx, indDepth, &ind) || ind.ndims != 2) return zem::kErrWrongType;
        set.k = ind.rows();
        set.q = ind.columns();
        // One row per polygon. One or two columns cannot form a polygon; a matrix with no columns
        // passes and yields no indices.
        if (set.q == 1 || set.q == 2) return zem::kErrBadSize;
        for (int64_t i = 0; i < ind.count; ++i) {
            const double e = ind.re[i];
            // NaN fails this test, as it is not equal to itself; infinity passes it and is caught
            // by the range test below. Every index is checked before anything is written, so the
            // cast to an integer further down is well defined.
            if (e != std::floor(e)) return zem::kErrNonIntegerIndex;
            if (!(e >= 1 && e <= double(v))) return zem::kErrIndexOutOfRange;
        }
    }
    bool rgbMatrix = false;
    if (hasColor) {
        if (!readDoubleArg(ctx, depthOf(3), &c)) return zem::kErrWrongType;
        const int64_t o = c.count;
        // The order of these cases settles ambiguous counts. With three vertices, a 1 by 3 row is
        // one RGB colour, but three values in another shape are one scalar per vertex.
        if (o == 3 && v == 3 && c.ndims == 2 && c.rows() == 1 && c.columns() == 3) {
            set.flags = kPolyRgbColors | kPolyOneColor;
        } else if (o == v) {
            // One scalar per vertex. This comes before the single-scalar case, so one value for
            // one vertex ends here.
            set.flags = kPolyScalarColors;
        } else if (v <= INT64_MAX / 3 && o == 3 * v) {
            set.flags = kPolyRgbColors;
            // A v by 3 matrix holds each vertex's components side by side and is rearranged when
            // written. Other shapes with 3v values are copied as they lie.
            rgbMatrix = c.ndims == 2 && c.rows() == v && c.columns() == 3 && v > 1;
        } else if (o == 1) {
            set.flags = kPolyScalarColors | kPolyOneColor;
        } else if (o == 3) {
            set.flags = kPolyRgbColors | kPolyOneColor;
        } else {
            return zem::kErrIncompSize;
        }
        set.colorCount = o;
        set.flags |= kPolyColorFaces;
    } else {
        // Without colours the record carries the z range instead, and the style's fill bit chooses
        // between the two kinds of faces.
        set.flags = kPolyZRange | ((style.styleFlags & kStyleFill) ? kPolyFillFaces : kPolyColorFaces);
    }
    // A given style without fill asks for edges, even if its line is invisible. A filled style, or
    // the default one, gets edges only when its line is visible.
    if (hasStyle && (style.styleFlags & kStyleFill) == 0) {
        set.flags |= kPolyStyleEdges;
        if (!visibleLine(style.lineStyle)) style.lineStyle = '_';
    } else if (visibleLine(style.lineStyle)) {
        set.flags |= kPolyStyleEdges;
    }
    // The option bits are joined only here, because the colour branches above assign set.flags
    // afresh.
    set.flags |= flags;
    set.style = style;
    int64_t payload = 0;
    if (!polygonPayloadWords(set, &payload)) return kOvPlotOverflow;
    // All checks that depend on the arguments are done by now, so a refused command leaves no
    // partial record in the list.
    if (int rc = checkPlotSpace(f, kPlotHeaderWords + payload)) return rc;
    if (int rc = startPlotList(f)) return rc;
    double* p = appendPlotRecord(f, kPlotKindPolygons, id, 1, payload);
    double* w = writePolygonHead(p, set);
    double* px = w;
    std::memcpy(w, x.re, sizeof(double) * size_t(v));
    std::memcpy(w + v, y.re, sizeof(double) * size_t(v));
    std::memcpy(w + 2 * v, z.re, sizeof(double) * size_t(v));
    w += 3 * v;
    if (rgbMatrix) {
        // Turns vertex order into component order: all first components, then all second, then all
        // third. With v = 4, component 1 of vertex 2 moves from c.re[7] to w[6].
        for (int64_t i = 0; i < v; ++i) {
            for (int64_t j = 0; j < 3; ++j) w[j * v + i] = c.re[3 * i + j];
        }
    } else if (set.colorCount > 0) {
        std::memcpy(w, c.re, sizeof(double) * size_t(set.colorCount));
    }
    w += set.colorCount;
    if (set.flags & kPolyZRange) {
        // Taken from the z values just written to the record, which start 2v words after x.
        zRange(px + 2 * v, v, &w[0], &w[1]);
        w += 2;
    }
    *w++ = double(set.k);
    for (int64_t i = 0; i < set.k; ++i) {
        int64_t t[3] = {0, 0, 0};
        if (indMode == 1) {
            // Odd triangles swap their first two corners so that all of a strip turn the same way:
            // triangle 0 is 0, 1, 2 and triangle 1 is 2, 1, 3.
            if (i % 2 == 0) t[0] = i, t[1] = i + 1;
            else t[0] = i + 1, t[1] = i;
            t[2] = i + 2;
        } else if (indMode == 2) {
            // Every fan triangle shares vertex 0; triangle 1 is 0, 2, 3.
            t[0] = 0, t[1] = i + 1, t[2] = i + 2;
        }
        for (int64_t j = 0; j < set.q; ++j) {
            // The strip and fan corners already count from 0; the user's matrix counts from 1 and
            // lies row by row.
            const int64_t e = indMode != 0 ? t[j] : int64_t(ind.re[i * set.q + j]) - 1;
            storeIndex(w++, e);
        }
    }
    *w = 0;  // reserved
    ScaleRecord& s = f.record->scale;
    s.is3D = 1;
    extendLimitsFromData(s, px, px + v, px + 2 * v, v);
    // Dropped last, since x, y, z, c and ind point into these arguments while the record is
    // written.
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

// Shared body of mesh (surface false) and surf (surface true); they differ only in which edge and
// face bits they set. Nothing is popped on the way, so argument depths stay fixed until the final
// drop.
int meshBody(PlotFrame& f, int64_t nargin, bool surface) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "$a*")) return rc;
    double id = -1;
    bool named = false;
    if (int rc = gatherPolygonArguments(ctx, &nargin, &id, &named)) return rc;
    auto depthOf = [&](int64_t i) { return nargin - 1 - i; };
    DoubleArg x, y, z, c;
    bool hasXY = false;
    if (nargin >= 3) {
        double* re = nullptr;
        double* im = nullptr;
        int64_t r = 0, cc = 0;
        // With three or more arguments the second one decides: if it is a real double matrix, the
        // call is read as x, y, z. Otherwise the first argument is z.
        hasXY = !zem::isChar(ctx, depthOf(1)) && !zem::isLogical(ctx, depthOf(1)) &&
                zem::getDoubleMatrix(ctx, depthOf(1), &r, &cc, &re, &im) == 0 && im == nullptr;
    }
    // Index of the next unread argument. It moves on as the optional colour, letters, style and id
    // are recognised, in that order; anything left over at the end is an error.
    int64_t next = hasXY ? 3 : 1;
    if (!readDoubleArg(ctx, depthOf(next - 1), &z) || z.ndims != 2) return zem::kErrWrongType;
    const int64_t m = z.rows(), n = z.columns();
    bool matrixXY = false;
    if (hasXY) {
        if (!readDoubleArg(ctx, depthOf(0), &x) || !readDoubleArg(ctx, depthOf(1), &y)) {
            return zem::kErrWrongType;
        }
        const bool ySized = y.ndims == 2 && y.rows() == m && y.columns() == n;
        const bool xSized = x.ndims == 2 && x.rows() == m && x.columns() == n;
        if (ySized && xSized) {
            // Either x and y both have the size of z, or x has one value per column and y one per
            // row: for a 3 by 4 z, 4 and 3 values.
            matrixXY = true;
        } else if (y.count != m || x.count != n) {
            return zem::kErrIncompSize;
        }
    }
    PolygonSet set;
    int64_t colorFlags = 0;
    if (next < nargin && !zem::isChar(ctx, depthOf(next)) && !zem::isStruct(ctx, depthOf(next)) &&
        readDoubleArg(ctx, depthOf(next), &c)) {
        if (c.ndims > 3 || (c.ndims == 3 && c.dims[2] != 3)) return zem::kErrBadSize;
        // An empty array is used up as an argument but sets no colour flag, so the z range is
        // used.
        if (c.count == 0) {
            // No colour argument.
        } else if (c.count == 1) {
            colorFlags = kPolyScalarColors | kPolyOneColor;
        } else if (c.ndims == 3 && c.dims[0] == 1 && c.dims[1] == 1) {
            colorFlags = kPolyRgbColors | kPolyOneColor;
        } else if (c.ndims == 2 && c.rows() == m && c.columns() == n) {
            colorFlags = kPolyScalarColors;
        } else if (c.ndims == 3 && c.dims[0] == m && c.dims[1] == n) {
            colorFlags = kPolyRgbColors;
        } else {
            return zem::kErrIncompSize;
        }
        set.colorCount = colorFlags != 0 ? c.count : 0;
        ++next;
    }
    // Both sides are on by default here, unlike plotpoly, which starts with faces only.
    int64_t letters = kPolyFaces | kPolyBack;
    if (next < nargin && zem::isChar(ctx, depthOf(next))) {
        if (int rc = parseOptionLetters(ctx, depthOf(next), false, &letters)) return rc;
        ++next;
    }
    DrawStyle style = polygonDefaultStyle('_');
    bool hasStyle = false;
    if (next < nargin) {
        DrawStyle base = polygonDefaultStyle('_');
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        if (int rc = readDrawStyles(ctx, depthOf(next), &base, &styles, &count)) return rc;
        style = styles[0];
        hasStyle = true;
        ++next;
    }
    if (next < nargin) {
        // A positional id replaces a named one.
        if (int rc = zem::getRealScalar(ctx, depthOf(next), &id)) return rc;
        ++next;
    }
    if (next < nargin) return zem::kErrTooManyArgin;
    // A grid needs two rows and two columns to have a cell. A smaller one succeeds without a
    // record.
    if (m < 2 || n < 2) {
        zem::dropValues(ctx, 0, nargin);
        return 0;
    }
    const bool hasColors = colorFlags != 0;
    set.flags = letters | colorFlags | (hasColors ? int64_t(0) : int64_t(kPolyZRange));
    if (surface) {
        if (hasStyle && (style.styleFlags & kStyleFill) == 0) set.flags |= kPolyStyleEdges;
        // The style's fill is used only when no colours were given.
        set.flags |= !hasColors && (style.styleFlags & kStyleFill) ? kPolyFillFaces : kPolyColorFaces;
    } else {
        // Mesh lines take the style's look only when a style was given without colours; in all
        // other cases they use the vertex edges.
        set.flags |= hasColors || !hasStyle ? kPolyVertexEdges : kPolyStyleEdges;
    }
    if ((set.flags & kPolyStyleEdges) && !visibleLine(style.lineStyle)) style.lineStyle = '_';
    set.style = style;
    // One vertex per element of z and one quadrilateral per cell: 3 by 4 gives 12 vertices and 6
    // polygons.
    if (!plotWordsMul(m, n, &set.v) || !plotWordsMul(m - 1, n - 1, &set.k)) return kOvPlotOverflow;
    set.q = 4;
    int64_t payload = 0;
    if (!polygonPayloadWords(set, &payload)) return kOvPlotOverflow;
    if (int rc = checkPlotSpace(f, kPlotHeaderWords + payload)) return rc;
    if (int rc = startPlotList(f)) return rc;
    double* p = appendPlotRecord(f, kPlotKindPolygons, id, 1, payload);
    double* w = writePolygonHead(p, set);
    const int64_t v = set.v;
    double* px = w;
    double* py = w + v;
    double* pz = w + 2 * v;
    for (int64_t r = 0; r < m; ++r) {
        for (int64_t j = 0; j < n; ++j) {
            const int64_t i = r * n + j;
            // Without x and y, the column and row numbers counted from 1 serve as coordinates.
            // Axis vectors are repeated along the grid.
            px[i] = !hasXY ? double(j + 1) : matrixXY ? x.re[i] : x.re[j];
            py[i] = !hasXY ? double(r + 1) : matrixXY ? y.re[i] : y.re[r];
        }
    }
    // z can be copied whole because its elements already lie in the vertex order r * n + j.
    std::memcpy(pz, z.re, sizeof(double) * size_t(v));
    w += 3 * v;
    if (set.colorCount > 0) std::memcpy(w, c.re, sizeof(double) * size_t(set.colorCount));
    w += set.colorCount;
    if (set.flags & kPolyZRange) {
        zRange(pz, v, &w[0], &w[1]);
        w += 2;
    }
    *w++ = double(set.k);
    for (int64_t r = 0; r + 1 < m; ++r) {
        for (int64_t j = 0; j + 1 < n; ++j) {
            // The corners go round the cell, not row by row, so that the outline does not cross
            // itself. With n = 4, the cell at r = 1, j = 2 gives 6, 7, 11, 10.
            storeIndex(w++, r * n + j);
            storeIndex(w++, r * n + j + 1);
            storeIndex(w++, (r + 1) * n + j + 1);
            storeIndex(w++, (r + 1) * n + j);
        }
    }
    *w = 0;
    ScaleRecord& s = f.record->scale;
    s.is3D = 1;
    extendLimitsFromData(s, px, py, pz, v);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int lightangleBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "[RRR")) return rc;
    std::vector<double> colors;
    int64_t colorRows = 0;
    if (nargin == 3) {
        double* re = nullptr;
        if (int rc = readColorRows(ctx, 0, zem::kErrWrongType, &re, &colorRows)) return rc;
        // Copied so that the colours do not depend on re staying valid while the angles are read.
        colors.assign(re, re + colorRows * 3);
    }
    // The colour table, when given, lies on top of the stack and pushes both angles one deeper.
    const int64_t base = nargin == 3 ? 1 : 0;
    DoubleArg az, el;
    if (!readDoubleArg(ctx, base + 1, &az) || !readDoubleArg(ctx, base, &el)) return zem::kErrWrongType;
    const int64_t lights = az.count;
    if (el.count != lights) return zem::kErrIncompSize;
    // No rows, one row for all the lights, or exactly one row per light.
    if (colorRows > 1 && colorRows != lights) return zem::kErrIncompSize;
    int64_t words = 0;
    // Six words per light, direction then colour. Passing this test also guarantees that 6 *
    // lights below does not overflow.
    if (!plotWordsMul(lights, 6, &words) || !plotWordsAdd(words, kPlotHeaderWords, &words)) {
        return kOvPlotOverflow;
    }
    if (int rc = checkPlotSpace(f, words)) return rc;
    if (int rc = startPlotList(f)) return rc;
    // The angles are read again: nothing has moved the stack since.
    double* p = appendPlotRecord(f, kPlotKindLightAngle, -1, -1, 6 * lights);
    for (int64_t i = 0; i < lights; ++i) {
        const double a = az.re[i], e = el.re[i];
        double* l = p + 6 * i;
        // Unit vector from azimuth and elevation in radians: both 0 give 1, 0, 0, and an elevation
        // of pi/2 points along z.
        l[0] = std::cos(a) * std::cos(e);
        l[1] = std::sin(a) * std::cos(e);
        l[2] = std::sin(e);
        for (int64_t j = 0; j < 3; ++j) {
            // Without a table the light is white; a single row serves every light.
            l[3 + j] = colorRows == 0 ? 1.0 : colors[size_t((colorRows == 1 ? 0 : i) * 3 + j)];
        }
    }
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int materialBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "R")) return rc;
    DoubleArg a;
    if (!readDoubleArg(ctx, 0, &a)) return zem::kErrWrongType;
    if (a.count < 1 || a.count > 5) return zem::kErrBadSize;
    // Defaults for the values not given: a single 0.5 leads to 0.5, 0.8, 1, 3, 1.
    double c[5] = {0, 0.8, 1.0, 3.0, 1.0};
    for (int64_t i = 0; i < a.count; ++i) c[i] = a.re[i];
    // The values are already in c, so the argument is no longer needed.
    zem::popValue(ctx);
    // Four header words and five values.
    if (int rc = checkPlotSpace(f, 9)) return rc;
    if (int rc = startPlotList(f)) return rc;
    double* p = appendPlotRecord(f, kPlotKindMaterial, -1, -1, 5);
    std::memcpy(p, c, sizeof c);
    return 0;
}

int sensor3Body(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    // Three arguments are one letter, its values and the id; the longer form has two such pairs
    // before the id.
    if (int rc = zem::checkArgSignature(ctx, nargin, nargin == 3 ? "Sai" : "SaSai")) return rc;
    double id = 0;
    {
        int64_t r = 0, c = 0;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isChar(ctx, 0) || zem::isLogical(ctx, 0) ||
            zem::getDoubleMatrix(ctx, 0, &r, &c, &re, &im) != 0) {
            return zem::kErrWrongType;
        }
        if (r != 1 || c != 1) return zem::kErrNonScalarArg;
        // A complex value passes if its imaginary part is zero.
        if (im != nullptr && im[0] != 0) return zem::kErrWrongType;
        id = re[0];
    }
    const int64_t pairs = nargin >= 5 ? 2 : 1;
    for (int64_t i = 0; i < pairs; ++i) {
        // Pairs are counted from the deepest argument: with five arguments the letters lie at
        // depths 4 and 2, their values at 3 and 1, and the id at 0.
        const int64_t letterDepth = nargin - 1 - 2 * i;
        const char* text = nullptr;
        int64_t length = 0;
        if (int rc = zem::getByteStringInPlace(ctx, letterDepth, &text, &length)) return rc;
        // Only the first character is looked at, so longer words beginning with p or s are
        // accepted too.
        if (length < 1 || (text[0] != 'p' && text[0] != 's')) return zem::kErrUnknownOpt;
        const char letter = text[0];
        DoubleArg values;
        if (!readDoubleArg(ctx, letterDepth - 1, &values)) return zem::kErrWrongType;
        // p takes six numbers and s takes three; another count is refused.
        const int64_t w = letter == 'p' ? 6 : 3;
        if (values.count != w) return zem::kErrBadSize;
        if (int rc = checkPlotSpace(f, 4 + 2 + w)) return rc;
        if (int rc = startPlotList(f)) return rc;
        double* p = appendPlotRecord(f, kPlotKindSensor3, 0, 0, 2 + w);
        // The header is the four words before p, so p[-3] is its id. It is written directly
        // because appendPlotRecord takes an integer, while this id is kept as a double with any
        // fraction.
        p[-3] = id;
        p[0] = double(uint8_t(letter));
        // A single constraint is stored with 3; of two, the first gets 1 and the second 2.
        p[1] = pairs == 1 ? 3 : double(i + 1);
        std::memcpy(p + 2, values.re, sizeof(double) * size_t(w));
    }
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

}  // namespace

int plotpolyBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return plotpolyBody(f, nargin); });
}

int meshBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return meshBody(f, nargin, false); });
}

int surfBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return meshBody(f, nargin, true); });
}

int lightangleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return lightangleBody(f, nargin); });
}

int materialBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, true, [&](PlotFrame& f) { return materialBody(f, nargin); });
}

// mark is false here, so adding a constraint does not set the content-changed bit as the drawing
// commands do.
int sensor3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, false, [&](PlotFrame& f) { return sensor3Body(f, nargin); });
}

}  // namespace orv
