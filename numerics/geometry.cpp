// Delaunay triangulation, Voronoi diagrams, point location and scattered-data
// interpolation. The triangulation inserts the points one by one into a
// simplex far larger than their bounding box; each insertion removes every
// simplex whose circumsphere holds the new point and fills the cavity with
// simplices joining its boundary facets to the point. The number of
// simplices the work may hold is fixed at the start from the free room of
// the data stack, so a triangulation that could not be returned is refused
// before it grows.

#include "numerics/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/interp.h"
#include "kernels/eigen.h"
#include "kernels/linalg.h"
#include "numerics/dense_matrix.h"

namespace zem {

namespace {

// Connects geometric kernels working on plain arrays with builtins working on the engine's stack.
// A builtin copies its arguments into vectors, runs the kernels, and only then drops the arguments
// and pushes the results, the first output last so that it ends on top. Matrices are stored row by
// row, with point i at offset i * n. triangulatePoints numbers points from 0, while T, the Voronoi
// cells and the located simplices shown to the user count from 1, so the conversions between the
// two must stay paired. findCircumsphere serves both the triangulation and the Voronoi vertices;
// locatePoints serves both the searches and the interpolation.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kPi = 3.14159265358979323846;
// 5000 * 2^-52: singular values below n*n*s1 times this are discarded.
constexpr double kRankCut = 1.1102230246251565e-12;

// a * b + c without overflow; false when it would exceed int64.
bool mulAdd(int64_t a, int64_t b, int64_t c, int64_t* out) {
    if (a < 0 || b < 0 || c < 0) return false;
    // Dividing avoids forming the product that might overflow. If the limit were 100, a = 7 and c
    // = 5 would give 95 / 7 = 13: b = 13 passes with 96, b = 14 is refused because it would make
    // 103.
    if (a != 0 && b > (std::numeric_limits<int64_t>::max() - c) / a) return false;
    *out = a * b + c;
    return true;
}

// Adapts pollAbort to the callback type of triangulatePoints, which hands the context back as an
// untyped pointer.
bool abortFromEngine(void* data) { return pollAbort(static_cast<EngineContext*>(data)) != 0; }

// Reads a real or complex double array (any shape) as its real parts.
int readRealArray(EngineContext* ctx, int64_t depth, std::vector<double>* out, int64_t* outNdims,
                  const int64_t** outDims) {
    int64_t nd = 0;
    const int64_t* dims = nullptr;
    int64_t count = 0;
    double* re = nullptr;
    double* im = nullptr;
    // Characters and logicals are refused here, before the double read is tried.
    if (isChar(ctx, depth) || isLogical(ctx, depth)) return kErrWrongType47;
    if (getDoubleArray(ctx, depth, &nd, &dims, &count, &re, &im) != 0) return kErrWrongType47;
    out->assign(re, re + count);
    if (outNdims) *outNdims = nd;
    if (outDims) *outDims = dims;
    return 0;
}

// Reads a double matrix (real part) with its shape.
int readRealMatrix(EngineContext* ctx, int64_t depth, std::vector<double>* out, int64_t* rows,
                   int64_t* cols) {
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, depth, rows, cols, &re, &im) != 0) return kErrWrongType47;
    out->assign(re, re + *rows * *cols);
    return 0;
}

// Reads the m-by-1 values at depth: real parts, imaginary parts when the
// values are complex (*complex says which); 20 for another shape.
int readValueColumn(EngineContext* ctx, int64_t depth, int64_t m, std::vector<double>* re,
                    std::vector<double>* im, bool* complex) {
    int64_t rows = 0, cols = 0;
    double* vre = nullptr;
    double* vim = nullptr;
    getDoubleMatrix(ctx, depth, &rows, &cols, &vre, &vim);
    if (rows != m || cols != 1) return kErrBadSize;
    // Both callers have passed this argument through checkArgSignature. For real values im is left
    // as it was, which at both callers means empty, and interpolateScattered takes an empty im as
    // real data.
    re->assign(vre, vre + m);
    if (vim) im->assign(vim, vim + m);
    *complex = vim != nullptr;
    return 0;
}

// The 1-based simplex numbers of located points as a column, NaN for a
// point outside all simplices.
std::vector<double> simplexColumn(const std::vector<int64_t>& simplex, int64_t q) {
    std::vector<double> column(static_cast<size_t>(q));
    for (int64_t p = 0; p < q; ++p) {
        // A negative entry is the -1 that locatePoints leaves for a point it did not place;
        // simplex 0 becomes 1.
        column[size_t(p)] = simplex[size_t(p)] < 0 ? kNaN : double(simplex[size_t(p)] + 1);
    }
    return column;
}

int pushRealMatrix(EngineContext* ctx, int64_t rows, int64_t cols, const double* values) {
    // An empty result takes this path so that its shape survives, for example 0-by-3 for a planar
    // triangulation without triangles; values is not read then.
    if (rows == 0 || cols == 0) {
        const int64_t dims[2] = {rows, cols};
        void* payload = nullptr;
        return pushTypedArray(ctx, kKindNumeric, kCodeDouble, 2, dims, &payload);
    }
    double* re = nullptr;
    if (int rc = pushNewMatrix(ctx, rows, cols, &re, nullptr)) return rc;
    std::memcpy(re, values, size_t(rows * cols) * sizeof(double));
    return 0;
}

int pushLogicalColumn(EngineContext* ctx, const std::vector<uint8_t>& flags) {
    const int64_t dims[2] = {int64_t(flags.size()), 1};
    uint8_t* bytes = nullptr;
    if (int rc = pushLogicalArray(ctx, 2, dims, &bytes)) return rc;
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!flags.empty()) std::memcpy(bytes, flags.data(), flags.size());
    return 0;
}

// Simplices that fit the free room: the point array, the solver workspace
// and (3n + 2) words per simplex (its n + 1 indices, centre and radius, and
// one facet of n indices). Negative when even the fixed part does not fit.
int64_t simplexCapacity(EngineContext* ctx, int64_t m, int64_t n) {
    int64_t pointWords = 0;
    int64_t fixed = 0;
    // The points need (m + n + 1) * n words, because the n + 1 vertices of the enclosing simplex
    // are stored after the m input points.
    if (!mulAdd(m + n + 1, n, 0, &pointWords)) return -1;
    const int64_t work = circumsphereWorkWords(n);
    if (work < 0 || pointWords > std::numeric_limits<int64_t>::max() - work) return -1;
    fixed = pointWords + work;
    const int64_t free = freeDataWords(ctx);
    if (fixed > free) return -1;
    // For m = 10 and n = 2 the points take 13 * 2 = 26 words and the solver 20. With 446 words
    // free, 400 remain, and at 3 * 2 + 2 = 8 words a simplex that gives a capacity of 50.
    return (free - fixed) / (3 * n + 2);
}

// Triangulates the m-by-n point matrix pts; T rows of 1-based indices.
int triangulateForEngine(EngineContext* ctx, const std::vector<double>& pts, int64_t m, int64_t n,
                         std::vector<double>* tri, std::vector<uint8_t>* onHull) {
    std::vector<int64_t> simplices;
    // The kernel reads the first point to start its bounding box, so it must not run without
    // points. An empty input gives a T without rows and a hull flag of 0 per point.
    if (m > 0 && n > 0) {
        // Keeps 3 * n + 2, the divisor in simplexCapacity, within int64.
        if (n > (std::numeric_limits<int64_t>::max() - 2) / 3) return kErrDataOverflow;
        const int64_t capacity = simplexCapacity(ctx, m, n);
        if (capacity < 0 || capacity < m + n) return kErrDataOverflow;
        if (int rc = triangulatePoints(pts.data(), m, n, capacity, abortFromEngine, ctx,
                                       &simplices, onHull)) {
            return rc;
        }
    } else if (onHull) {
        onHull->assign(size_t(m), 0);
    }
    tri->resize(simplices.size());
    // Point numbers change here from 0-based integers to the 1-based doubles that T holds.
    for (size_t i = 0; i < simplices.size(); ++i) (*tri)[i] = double(simplices[i] + 1);
    return 0;
}

// The point matrix [x(:) y(:)] of two double arrays at depths 1 and 0.
int readPointPairs(EngineContext* ctx, int64_t depthX, int64_t depthY, std::vector<double>* pts,
                   int64_t* m, int64_t* ndims = nullptr, std::vector<int64_t>* dims = nullptr) {
    std::vector<double> x;
    std::vector<double> y;
    int64_t ndx = 0;
    int64_t ndy = 0;
    const int64_t* dx = nullptr;
    const int64_t* dy = nullptr;
    if (int rc = readRealArray(ctx, depthX, &x, &ndx, &dx)) return rc;
    // The dims are copied because pushLocated uses them after the arguments have been dropped from
    // the stack.
    if (dims) {
        dims->assign(dx, dx + ndx);
        *ndims = ndx;
    }
    if (int rc = readRealArray(ctx, depthY, &y, &ndy, &dy)) return rc;
    // Only the element counts must agree: a 2-by-3 x pairs with a 6-by-1 y, element by element in
    // storage order. planarBuiltin adds a stricter test with sameDims where the shape matters.
    if (x.size() != y.size()) return kErrIncompSize;
    *m = int64_t(x.size());
    pts->resize(2 * x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        (*pts)[2 * i] = x[i];
        (*pts)[2 * i + 1] = y[i];
    }
    return 0;
}

// Same dims for two arrays at depths a and b.
bool sameDims(EngineContext* ctx, int64_t a, int64_t b) {
    int64_t na = 0;
    int64_t nb = 0;
    const int64_t* da = nullptr;
    const int64_t* db = nullptr;
    int64_t ca = 0;
    int64_t cb = 0;
    if (getDims(ctx, a, &na, &da, &ca) != 0) return false;
    // The first dims are copied so that the comparison does not depend on da staying valid across
    // the second getDims call.
    std::vector<int64_t> first(da, da + na);
    if (getDims(ctx, b, &nb, &db, &cb) != 0) return false;
    // The counts are compared first; otherwise std::equal could read past the end of db.
    return na == nb && std::equal(first.begin(), first.end(), db);
}

// ---------------------------------------------------------------------------
// delaunay, delaunayn

int finishTriangulation(EngineContext* ctx, int64_t nargin, int64_t nargout,
                        const std::vector<double>& pts, int64_t m, int64_t n) {
    std::vector<double> tri;
    std::vector<uint8_t> onHull;
    // The arguments are still on the stack while the free room is measured and the work runs, so
    // an error returns with them in place. Hull flags are asked for only when a second output is
    // wanted.
    if (int rc = triangulateForEngine(ctx, pts, m, n, &tri, nargout >= 2 ? &onHull : nullptr)) {
        return rc;
    }
    dropValues(ctx, 0, nargin);
    if (nargout >= 2) {
        // The second output is pushed first, which leaves T on top as the first output.
        if (int rc = pushLogicalColumn(ctx, onHull)) return rc;
    }
    // T is flat with n + 1 entries per simplex, so its length gives the row count: 12 entries in
    // the plane make 4 triangles.
    return pushRealMatrix(ctx, int64_t(tri.size()) / (n + 1), n + 1, tri.data());
}

int delaunayBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    std::vector<double> pts;
    int64_t m = 0;
    // x lies at depth 1 and y, the last argument, at depth 0.
    if (int rc = readPointPairs(ctx, 1, 0, &pts, &m)) return rc;
    return finishTriangulation(ctx, nargin, nargout, pts, m, 2);
}

int delaunaynBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    std::vector<double> pts;
    int64_t m = 0;
    int64_t n = 0;
    if (int rc = readRealMatrix(ctx, 0, &pts, &m, &n)) return rc;
    return finishTriangulation(ctx, nargin, nargout, pts, m, n);
}

// ---------------------------------------------------------------------------
// voronoi, voronoin

// V (one row of +Inf, then the circumcentres of the simplices) and the cells
// (per point: 1 for a hull point, then k + 1 for each simplex k holding it).
int voronoiParts(EngineContext* ctx, const std::vector<double>& pts, int64_t m, int64_t n,
                 std::vector<double>* v, std::vector<std::vector<int64_t>>* cells) {
    std::vector<double> tri;
    std::vector<uint8_t> onHull;
    if (int rc = triangulateForEngine(ctx, pts, m, n, &tri, &onHull)) return rc;
    const int64_t k = int64_t(tri.size()) / (n + 1);
    // Filling with +Inf makes row 0 the vertex at infinity; the loop below overwrites the k rows
    // after it.
    v->assign(size_t((k + 1) * n), kInf);
    std::vector<double> work(size_t(circumsphereWorkWords(n)));
    std::vector<int64_t> verts(size_t(n + 1));
    for (int64_t s = 0; s < k; ++s) {
        for (int64_t j = 0; j <= n; ++j) verts[size_t(j)] = int64_t(tri[size_t(s * (n + 1) + j)]) - 1;
        // The centre of simplex s goes to row s + 1, behind the infinite row. The radius is not
        // needed, hence the null.
        findCircumsphere(pts.data(), n, verts.data(), v->data() + (s + 1) * n, nullptr,
                         work.data());
    }
    if (cells == nullptr) return 0;
    // Simplices per point: counted, then filled in T's order.
    std::vector<int64_t> count(size_t(m) + 1, 0);
    // T is 1-based, so count[0] stays 0 and count[i] is the number of simplices at point i.
    for (double t : tri) ++count[size_t(t)];
    std::vector<int64_t> offset(size_t(m) + 1, 0);
    // Running sums give 0-based point i the range offset[i] up to, not including, offset[i + 1] in
    // owners. For the triangles 1 2 3 and 2 3 4 the counts 1, 2, 2, 1 give the offsets 0, 1, 3, 5,
    // 6, so the second point owns entries 1 and 2.
    for (int64_t i = 1; i <= m; ++i) offset[size_t(i)] = offset[size_t(i - 1)] + count[size_t(i)];
    std::vector<int64_t> owners(tri.size());
    // A separate set of write cursors, one per point, because offset is read again when the cells
    // are built.
    std::vector<int64_t> fill(offset.begin(), offset.end() - 1);
    for (int64_t s = 0; s < k; ++s) {
        for (int64_t j = 0; j <= n; ++j) {
            const int64_t p = int64_t(tri[size_t(s * (n + 1) + j)]) - 1;
            owners[size_t(fill[size_t(p)]++)] = s;
        }
    }
    cells->assign(size_t(m), {});
    for (int64_t i = 0; i < m; ++i) {
        std::vector<int64_t>& c = (*cells)[size_t(i)];
        // The vertex at infinity comes first in the cell of a hull point; orderCell may move it
        // later.
        if (onHull[size_t(i)]) c.push_back(1);
        for (int64_t e = offset[size_t(i)]; e < offset[size_t(i) + 1]; ++e) {
            // Simplex s has its centre in the 0-based row s + 1 of V, which is vertex s + 2 when
            // counted from 1. Simplex 0 is thus vertex 2.
            c.push_back(owners[size_t(e)] + 2);
        }
        if (pollAbort(ctx)) return kErrHalted;
    }
    return 0;
}

// Orders a planar cell by the angle of its vertices around point (px, py);
// the point at infinity goes where the cell opens (the first gap of pi or
// more between neighbouring angles), else last.
void orderCell(std::vector<int64_t>* cell, const std::vector<double>& v, double px, double py) {
    const size_t c = cell->size();
    std::vector<double> angle(c);
    for (size_t e = 0; e < c; ++e) {
        const int64_t idx = (*cell)[e];
        if (idx == 1) {
            // Lies above 2 pi, about 6.28, so the vertex at infinity sorts after the finite
            // angles.
            angle[e] = 10.0;
        } else {
            double a = std::atan2(v[size_t((idx - 1) * 2 + 1)] - py, v[size_t((idx - 1) * 2)] - px);
            // atan2 gives -pi to pi; the shift brings the angles to 0 to 2 pi, so that sorting
            // runs once around the point.
            if (a < 0) a += 2 * kPi;
            angle[e] = a;
        }
    }
    // NaN angles sort last, and equal angles fall back to the vertex number. Without the NaN
    // branch a comparison with NaN would be false both ways and the order would depend on the
    // sort's path.
    auto before = [&](size_t a, size_t b) {
        const double x = angle[a];
        const double y = angle[b];
        if (std::isnan(x) || std::isnan(y)) {
            if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
        } else if (x != y) {
            return x < y;
        }
        return (*cell)[a] < (*cell)[b];
    };
    // Shell sort with the gaps 1, 4, 13, 40, ...
    std::vector<size_t> order(c);
    // Positions are sorted instead of the cell itself, so that the angles and the vertex numbers
    // can both be read through the same order afterwards.
    for (size_t e = 0; e < c; ++e) order[e] = e;
    size_t h = 1;
    while (h < c / 3) h = 3 * h + 1;
    // A cell of 20 vertices starts at gap 13, since 4 is below 20 / 3 = 6 and 13 is not, and then
    // runs with 4 and 1. The last pass with gap 1 is a plain insertion sort, which completes the
    // order.
    for (; h >= 1; h /= 3) {
        for (size_t i = h; i < c; ++i) {
            const size_t t = order[i];
            size_t j = i;
            while (j >= h && before(t, order[j - h])) {
                order[j] = order[j - h];
                j -= h;
            }
            order[j] = t;
        }
        if (h == 1) break;
    }
    std::vector<int64_t> sorted(c);
    std::vector<double> sortedAngle(c);
    size_t infinity = c;
    for (size_t e = 0; e < c; ++e) {
        sorted[e] = (*cell)[order[e]];
        sortedAngle[e] = angle[order[e]];
        if (sorted[e] == 1) infinity = e;
    }
    // True only for a cell that holds vertex 1, that is, the cell of a hull point.
    if (infinity < c) {
        for (size_t j = 1; j < infinity; ++j) {
            // For the angles 0.5, 1.0 and 5.0 the gap before 5.0 is 4.0, more than pi, so the
            // vertex at infinity moves between 1.0 and 5.0. If the cell opens across angle 0 no
            // such gap shows up, and the last place is already the right one.
            if (sortedAngle[j] - sortedAngle[j - 1] >= kPi) {
                // Turns the range from j to the infinite vertex by one place: that vertex lands at
                // j and the ones between move back by one, keeping their order.
                std::rotate(sorted.begin() + std::ptrdiff_t(j),
                            sorted.begin() + std::ptrdiff_t(infinity),
                            sorted.begin() + std::ptrdiff_t(infinity) + 1);
                break;
            }
        }
    }
    *cell = sorted;
}

int pushVoronoiResults(EngineContext* ctx, int64_t nargin, int64_t nargout, int64_t n,
                       const std::vector<double>& v,
                       const std::vector<std::vector<int64_t>>* cells) {
    dropValues(ctx, 0, nargin);
    if (nargout >= 2) {
        // Each cell becomes a row of its own length, and packList then gathers these rows into one
        // list. The cells are read only in this branch, so the builtins may pass an empty vector
        // when one output is wanted.
        for (const std::vector<int64_t>& c : *cells) {
            double* re = nullptr;
            if (int rc = pushNewMatrix(ctx, 1, int64_t(c.size()), &re, nullptr)) return rc;
            for (size_t e = 0; e < c.size(); ++e) re[e] = double(c[e]);
        }
        if (int rc = packList(ctx, int64_t(cells->size()), 0, nullptr, 0)) return rc;
    }
    // V goes on last, as the first output. The division needs n to be at least 1.
    return pushRealMatrix(ctx, int64_t(v.size()) / n, n, v.data());
}

int voronoinBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (int rc = checkArgSignature(ctx, nargin, nullptr)) return rc;
    std::vector<double> pts;
    int64_t m = 0;
    int64_t n = 0;
    if (int rc = readRealMatrix(ctx, 0, &pts, &m, &n)) return rc;
    // For n = 0 circumsphereWorkWords gives -1, which voronoiParts would use as a vector size, and
    // pushVoronoiResults would divide by 0.
    if (n < 1) return kErrBadSize;
    std::vector<double> v;
    std::vector<std::vector<int64_t>> cells;
    if (int rc = voronoiParts(ctx, pts, m, n, &v, nargout >= 2 ? &cells : nullptr)) return rc;
    return pushVoronoiResults(ctx, nargin, nargout, n, v, &cells);
}

int voronoiBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    std::vector<double> pts;
    int64_t m = 0;
    if (int rc = readPointPairs(ctx, 1, 0, &pts, &m)) return rc;
    std::vector<double> v;
    std::vector<std::vector<int64_t>> cells;
    if (int rc = voronoiParts(ctx, pts, m, 2, &v, nargout >= 2 ? &cells : nullptr)) return rc;
    // Ordering by angle makes sense only in the plane; voronoin leaves its cells in the order of
    // the simplices.
    if (nargout >= 2) {
        for (int64_t i = 0; i < m; ++i) {
            orderCell(&cells[size_t(i)], v, pts[size_t(2 * i)], pts[size_t(2 * i + 1)]);
        }
    }
    return pushVoronoiResults(ctx, nargin, nargout, 2, v, &cells);
}

// ---------------------------------------------------------------------------
// tsearchn, tsearch, griddatan, griddata

// Replaces the nargin arguments by a column of q values (NaN where absent),
// reshaped to dims when given.
int pushLocated(EngineContext* ctx, int64_t nargin, const std::vector<double>& column,
                const std::vector<int64_t>* dims, const std::vector<double>* imag) {
    // The column and the dims are the caller's own copies, so the arguments can go before the
    // result is pushed.
    dropValues(ctx, 0, nargin);
    const int64_t q = int64_t(column.size());
    double* re = nullptr;
    double* im = nullptr;
    int rc = 0;
    if (q == 0) {
        const int64_t empty[2] = {0, 1};
        void* payload = nullptr;
        // An empty result still records whether the values were complex.
        rc = pushTypedArray(ctx, kKindNumeric, imag ? kCodeComplexDouble : kCodeDouble, 2, empty,
                            &payload);
    } else {
        rc = pushNewMatrix(ctx, q, 1, &re, imag ? &im : nullptr);
        if (rc == 0) {
            std::memcpy(re, column.data(), size_t(q) * sizeof(double));
            if (imag) std::memcpy(im, imag->data(), size_t(q) * sizeof(double));
        }
    }
    if (rc != 0) return rc;
    // A column keeps its shape; any other shape of xi is rebuilt.
    if (dims && !(dims->size() == 2 && (*dims)[1] == 1)) {
        // The column has as many elements as xi, so a 2-by-3 xi turns its 6 results into a 2-by-3
        // array.
        return reshapeTop(ctx, int64_t(dims->size()), dims->data());
    }
    return 0;
}

int readMethod(EngineContext* ctx, int64_t depth, bool* nearest) {
    if (!isChar(ctx, depth)) return kErrWrongType;
    int64_t length = 0;
    uint16_t* chars = nullptr;
    if (getWideString(ctx, depth, &chars, &length) != 0) return kErrWrongType;
    *nearest = false;
    // Empty text selects the linear method, as does leaving the argument out.
    if (length == 0) return 0;
    // Only the first character decides, so "n" and "nearest" mean the same, and further characters
    // are not looked at.
    const uint16_t c = chars[0];
    if (c == '0' || c == 'n') {
        *nearest = true;
        return 0;
    }
    if (c == '1' || c == 'l') return 0;
    return kErrUnknownOpt;
}

// Interpolates y (real re, imaginary im or empty) over the triangulation of
// the m-by-n points at the q query points.
int interpolateScattered(EngineContext* ctx, const std::vector<double>& pts, int64_t m, int64_t n,
                         const std::vector<double>& yre, const std::vector<double>& yim,
                         const std::vector<double>& xi, int64_t q, bool nearest,
                         std::vector<double>* out, std::vector<double>* outIm) {
    std::vector<double> tri;
    if (int rc = triangulateForEngine(ctx, pts, m, n, &tri, nullptr)) return rc;
    const int64_t k = int64_t(tri.size()) / (n + 1);
    std::vector<int64_t> simplex;
    std::vector<double> bary;
    // bary receives n + 1 weights per query point, in the order of the vertices in the T row of
    // its simplex.
    if (int rc = locatePoints(pts.data(), m, n, tri.data(), k, xi.data(), q, &simplex, &bary)) {
        return rc;
    }
    const bool cx = !yim.empty();
    // A point outside the triangulation keeps these values: NaN as its real part and, for complex
    // data, 0 as its imaginary part.
    out->assign(size_t(q), kNaN);
    if (cx) outIm->assign(size_t(q), 0.0);
    for (int64_t p = 0; p < q; ++p) {
        const int64_t s = simplex[size_t(p)];
        if (s < 0) continue;
        const double* b = bary.data() + p * (n + 1);
        const double* t = tri.data() + s * (n + 1);
        if (nearest) {
            int64_t best = 0;
            for (int64_t j = 1; j <= n; ++j) {
                // The vertex with the largest weight is taken; no distance is computed. The strict
                // comparison keeps the earlier vertex on a tie.
                if (b[j] > b[best]) best = j;
            }
            const size_t v = size_t(t[best]) - 1;
            (*out)[size_t(p)] = yre[v];
            if (cx) (*outIm)[size_t(p)] = yim[v];
        } else {
            double re = 0.0;
            double im = 0.0;
            for (int64_t j = 0; j <= n; ++j) {
                const size_t v = size_t(t[j]) - 1;
                // The result is the weighted mean of the vertex values: the weights 0.5, 0.25,
                // 0.25 on the values 2, 8, 4 give 1 + 2 + 1 = 4, where the nearest method would
                // give 2.
                re += b[j] * yre[v];
                if (cx) im += b[j] * yim[v];
            }
            (*out)[size_t(p)] = re;
            if (cx) (*outIm)[size_t(p)] = im;
        }
    }
    return 0;
}

int tsearchnBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    if (int rc = checkArgSignature(ctx, nargin, "RRR")) return rc;
    std::vector<double> pts, tri, xi;
    int64_t m = 0, n = 0, k = 0, tc = 0, q = 0, qc = 0;
    readRealMatrix(ctx, 2, &pts, &m, &n);
    readRealMatrix(ctx, 1, &tri, &k, &tc);
    readRealMatrix(ctx, 0, &xi, &q, &qc);
    // With points of n coordinates, a row of T needs n + 1 vertices and a query point n
    // coordinates. locatePoints relies on both widths, since it steps through the arrays with
    // them.
    if (tc != n + 1 || qc != n) return kErrIncompSize;
    // The location solves (n + 1)-by-(n + 1) systems: two such matrices
    // must fit the free room.
    if (checkRoom(ctx, 2 * (n + 1), n + 1) != 0) return kErrDataOverflow;
    std::vector<int64_t> simplex;
    // The vertex numbers in T come from the caller here, and locatePoints checks their range
    // before using them.
    if (int rc = locatePoints(pts.data(), m, n, tri.data(), k, xi.data(), q, &simplex, nullptr)) {
        return rc;
    }
    return pushLocated(ctx, nargin, simplexColumn(simplex, q), nullptr, nullptr);
}

int griddatanBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    bool nearest = false;
    if (nargin == 4) {
        // The method is read before the signature check, so an unknown method is reported ahead of
        // a wrong type among the other arguments.
        if (int rc = readMethod(ctx, 0, &nearest)) return rc;
    }
    if (int rc = checkArgSignature(ctx, nargin, "RCR[S")) return rc;
    // 0 without a method argument and 1 with it; the other depths are counted from here.
    const int64_t base = nargin - 3;  // depth of XI
    std::vector<double> pts, xi;
    int64_t m = 0, n = 0, q = 0, qc = 0;
    readRealMatrix(ctx, base + 2, &pts, &m, &n);
    std::vector<double> yr, yi;
    bool complex = false;
    // Needs m from the read above: there must be one value per point.
    if (int rc = readValueColumn(ctx, base + 1, m, &yr, &yi, &complex)) return rc;
    readRealMatrix(ctx, base, &xi, &q, &qc);
    if (qc != n) return kErrIncompSize;
    std::vector<double> out, outIm;
    if (int rc = interpolateScattered(ctx, pts, m, n, yr, yi, xi, q, nearest, &out, &outIm)) {
        return rc;
    }
    return pushLocated(ctx, nargin, out, nullptr, complex ? &outIm : nullptr);
}

// tsearch (sub-code 't') and griddata ('g'): points as x and y arrays.
int planarBuiltin(EngineContext* ctx, int64_t nargin, int64_t, intptr_t data) {
    // data is the value given in the builtin table and selects between the two functions sharing
    // this body.
    if (data != 't' && data != 'g') return kErrIllegal;
    bool nearest = false;
    if (nargin == 6) {
        if (int rc = readMethod(ctx, 0, &nearest)) return rc;
    }
    const char* signature = data == 't' ? "RRRRR[S" : "RRCRR[S";
    if (int rc = checkArgSignature(ctx, nargin, signature)) return rc;
    // Five arguments give 0, six give 1, because the method then lies on top.
    const int64_t base = nargin - 5;  // depth of yi
    std::vector<double> pts;
    int64_t m = 0;
    if (int rc = readPointPairs(ctx, base + 4, base + 3, &pts, &m)) return rc;
    // Equal counts would satisfy readPointPairs, but the result takes the shape of xi, so yi must
    // have that shape too.
    if (!sameDims(ctx, base + 1, base)) return kErrIncompSize;
    std::vector<double> xi;
    int64_t q = 0;
    int64_t ndims = 0;
    std::vector<int64_t> dims;
    if (int rc = readPointPairs(ctx, base + 1, base, &xi, &q, &ndims, &dims)) return rc;
    if (data == 't') {
        std::vector<double> tri;
        int64_t k = 0;
        int64_t tc = 0;
        readRealMatrix(ctx, base + 2, &tri, &k, &tc);
        // Triangles in the plane have three vertices, and locatePoints steps through T three
        // entries at a time.
        if (tc != 3) return kErrIncompSize;
        std::vector<int64_t> simplex;
        if (int rc = locatePoints(pts.data(), m, 2, tri.data(), k, xi.data(), q, &simplex,
                                  nullptr)) {
            return rc;
        }
        return pushLocated(ctx, nargin, simplexColumn(simplex, q), &dims, nullptr);
    }
    std::vector<double> zr, zi;
    bool complex = false;
    if (int rc = readValueColumn(ctx, base + 2, m, &zr, &zi, &complex)) return rc;
    std::vector<double> out, outIm;
    if (int rc = interpolateScattered(ctx, pts, m, 2, zr, zi, xi, q, nearest, &out, &outIm)) {
        return rc;
    }
    return pushLocated(ctx, nargin, out, &dims, complex ? &outIm : nullptr);
}

}  // namespace

// ---------------------------------------------------------------------------
// Kernels

int64_t circumsphereWorkWords(int64_t n) {
    // Equations with their right-hand sides, singular values, V, the SVD's
    // work and one spare.
    int64_t a = 0;
    if (n < 1 || n > 3000000) return -1;
    // The bound on n keeps n * (n + 1) / 2 small, but not its product with n + 1: for n = 3000000
    // that is about 1.35e19, beyond int64, so the product is still checked.
    if (!mulAdd(n * (n + 1) / 2, n + 1, 0, &a)) return -1;
    // For n = 2 there are 3 equations of 3 words, 9 in all, and 8 + 3 words for the rest, 20
    // together. findCircumsphere divides its workspace by the same sizes, so both must change
    // together.
    return a + n * (n + 2) + n + 1;
}

// The centre c is equally far from vertices a and b when (a - b) . c = (|a|^2 - |b|^2) / 2. This
// is written down for each pair of vertices and solved by least squares through the singular
// values. For (0,0), (2,0), (0,2) the equations are -2x = -2, -2y = -2 and 2x - 2y = 0, giving the
// centre (1,1) and the squared radius 2.
void findCircumsphere(const double* pts, int64_t n, const int64_t* verts, double* centre,
                      double* r2, double* work) {
    const int64_t rows = n * (n + 1) / 2;
    double* a = work;
    double* r = a + rows * n;
    double* s = r + rows;
    double* v = s + n;
    double* svdWork = v + n * n;
    int64_t e = 0;
    for (int64_t i = 0; i <= n; ++i) {
        const double* pa = pts + verts[i] * n;
        for (int64_t j = i + 1; j <= n; ++j) {
            const double* pb = pts + verts[j] * n;
            double rhs = 0.0;
            for (int64_t c = 0; c < n; ++c) {
                a[e * n + c] = pa[c] - pb[c];
                rhs += pa[c] * pa[c] - pb[c] * pb[c];
            }
            r[e] = rhs / 2;
            ++e;
        }
    }
    uint8_t unconverged = 0;
    // Afterwards a holds the left singular vectors in its columns, which the loop below relies on;
    // the equations themselves are gone.
    computeSvdReal(a, rows, n, s, v, svdWork, &unconverged);
    const double cut = double(n) * double(n) * s[0] * kRankCut;
    for (int64_t c = 0; c < n; ++c) centre[c] = 0.0;
    for (int64_t k = 0; k < n; ++k) {
        // Directions in which the simplex is flat are left out, since dividing by a tiny singular
        // value would throw the centre far away. If the vertices coincide, s[0] and cut are both 0
        // and nothing is divided; a NaN is skipped as well.
        if (!(s[k] > cut)) continue;
        double ur = 0.0;
        for (int64_t i = 0; i < rows; ++i) ur += a[i * n + k] * r[i];
        // Adds one term of V * S^-1 * U' * r, the least squares solution, with ur the right-hand
        // side projected on left vector k.
        const double f = ur / s[k];
        for (int64_t c = 0; c < n; ++c) centre[c] += v[c * n + k] * f;
    }
    if (r2) {
        // One vertex is enough, since the centre is meant to be equally far from them all. The
        // result is the square of the radius.
        const double* p0 = pts + verts[0] * n;
        double d = 0.0;
        for (int64_t c = 0; c < n; ++c) d += (centre[c] - p0[c]) * (centre[c] - p0[c]);
        *r2 = d;
    }
}

// Needs m and n of at least 1. verts, centres and radii describe the current simplices in
// parallel, so entries are added, moved and removed in all three together. On an error return
// simplices has not been written.
int triangulatePoints(const double* input, int64_t m, int64_t n, int64_t capacity,
                      bool (*abortCheck)(void*), void* abortData, std::vector<int64_t>* simplices,
                      std::vector<uint8_t>* onHull) {
    const size_t width = size_t(n + 1);
    // The point array: the input points, then the enclosing simplex.
    std::vector<double> pts(size_t((m + n + 1) * n));
    std::memcpy(pts.data(), input, size_t(m * n) * sizeof(double));
    std::vector<double> lo(static_cast<size_t>(n));
    std::vector<double> hi(static_cast<size_t>(n));
    for (int64_t c = 0; c < n; ++c) {
        double mn = input[c];
        double mx = input[c];
        for (int64_t i = 1; i < m; ++i) {
            mn = std::min(mn, input[i * n + c]);
            mx = std::max(mx, input[i * n + c]);
        }
        // For coordinates from 0 to 1 lo becomes -100000 and hi becomes 1 + 3 * 100001 = 300004.
        lo[size_t(c)] = mn - 100000.0 * (mx - mn);
        hi[size_t(c)] = mx + 3.0 * (mx - lo[size_t(c)]);
    }
    for (int64_t e = 0; e <= n; ++e) {
        double* p = pts.data() + (m + e) * n;
        for (int64_t c = 0; c < n; ++c) p[c] = lo[size_t(c)];
        // Vertex e lies on axis e at n box widths from the corner lo, and vertex n is that corner.
        // A point of the box lo to hi uses at most 1/n of each leg, so its shares add up to at
        // most 1 and it lies inside.
        if (e < n) p[e] = lo[size_t(e)] + double(n) * (hi[size_t(e)] - lo[size_t(e)]);
    }
    std::vector<int64_t> verts;
    std::vector<double> centres;
    // Squared radii, as findCircumsphere gives them, to be compared with squared distances.
    std::vector<double> radii;
    for (int64_t e = 0; e <= n; ++e) verts.push_back(m + e);
    for (int64_t c = 0; c < n; ++c) centres.push_back((hi[size_t(c)] + lo[size_t(c)]) / 2);
    // An infinite radius makes the first point with finite coordinates fall inside, so this
    // simplex is split whatever its centre is.
    radii.push_back(kInf);

    std::vector<double> work(size_t(circumsphereWorkWords(n)));
    std::vector<int64_t> facets;      // n indices each, as taken from the simplex
    std::vector<int64_t> facetKeys;   // the same sorted, for comparison
    std::vector<int64_t> key(static_cast<size_t>(n));
    std::vector<uint8_t> bad;
    for (int64_t k = 0; k < m; ++k) {
        const double* p = pts.data() + k * n;
        // The number of simplices before this insertion; the new ones are appended only after the
        // search over these has ended.
        const size_t count = radii.size();
        facets.clear();
        facetKeys.clear();
        bad.assign(count, 0);
        for (size_t s = 0; s < count; ++s) {
            double d = 0.0;
            const double* c = centres.data() + s * size_t(n);
            for (int64_t i = 0; i < n; ++i) d += (c[i] - p[i]) * (c[i] - p[i]);
            // A point exactly on the sphere does not count as inside. The negated form also passes
            // over a simplex whose radius or distance is NaN.
            if (!(radii[s] > d)) continue;
            bad[s] = 1;
            const int64_t* v = verts.data() + s * width;
            for (int64_t j = 0; j <= n; ++j) {
                size_t f = 0;
                for (int64_t i = 0; i <= n; ++i) {
                    // Facet j is the simplex without its vertex j.
                    if (i != j) key[f++] = v[i];
                }
                // Copied before the sort, because new simplices take their vertices in the
                // original order while key serves for comparison.
                std::vector<int64_t> facet(key);
                std::sort(key.begin(), key.end());
                const size_t open = facetKeys.size() / size_t(n);
                size_t found = open;
                for (size_t o = 0; o < open; ++o) {
                    if (std::equal(key.begin(), key.end(), facetKeys.begin() + std::ptrdiff_t(o * size_t(n)))) {
                        found = o;
                        break;
                    }
                }
                // A facet met a second time lies between two removed simplices, inside the cavity,
                // and is cancelled. Removing the triangles 0 1 2 and 1 2 3 cancels edge 1 2 and
                // leaves 0 2, 0 1, 2 3 and 1 3, hence four new triangles.
                if (found < open) {
                    const auto from = std::ptrdiff_t(found * size_t(n));
                    // Both lists are cut at the same offset, so that entry o of one still
                    // describes entry o of the other.
                    facetKeys.erase(facetKeys.begin() + from, facetKeys.begin() + from + n);
                    facets.erase(facets.begin() + from, facets.begin() + from + n);
                } else {
                    facetKeys.insert(facetKeys.end(), key.begin(), key.end());
                    facets.insert(facets.end(), facet.begin(), facet.end());
                }
            }
        }
        // Squeeze out the bad simplices, keeping the order of the others.
        size_t kept = 0;
        for (size_t s = 0; s < count; ++s) {
            if (bad[s]) continue;
            // kept is at most s, so data moves only towards the front and no simplex is
            // overwritten before it has been read.
            if (kept != s) {
                std::copy_n(verts.begin() + std::ptrdiff_t(s * width), width,
                            verts.begin() + std::ptrdiff_t(kept * width));
                std::copy_n(centres.begin() + std::ptrdiff_t(s * size_t(n)), n,
                            centres.begin() + std::ptrdiff_t(kept * size_t(n)));
                radii[kept] = radii[s];
            }
            ++kept;
        }
        verts.resize(kept * width);
        centres.resize(kept * size_t(n));
        radii.resize(kept);
        // New simplices: each open facet joined to the point.
        const size_t open = facets.size() / size_t(n);
        // Tested before the new simplices are stored. The count has to stay below the capacity:
        // with 50, a total of 49 passes and 50 is refused.
        if (int64_t(kept + open) >= capacity || int64_t(open) >= capacity) return kErrDataOverflow;
        for (size_t o = 0; o < open; ++o) {
            // An offset is kept instead of a pointer, because the insertions below may move the
            // storage of verts.
            const size_t first = verts.size();
            verts.insert(verts.end(), facets.begin() + std::ptrdiff_t(o * size_t(n)),
                         facets.begin() + std::ptrdiff_t((o + 1) * size_t(n)));
            verts.push_back(k);
            centres.resize(centres.size() + size_t(n));
            radii.push_back(0.0);
            // The pointers are taken after the arrays have grown; the 0.0 just pushed is the slot
            // for the squared radius.
            findCircumsphere(pts.data(), n, verts.data() + first,
                             centres.data() + centres.size() - size_t(n), &radii.back(),
                             work.data());
        }
        if (abortCheck && abortCheck(abortData)) return kErrHalted;
    }
    // Simplices with a vertex of the enclosing simplex go; their other
    // vertices lie on the hull.
    if (onHull) onHull->assign(size_t(m), 0);
    simplices->clear();
    for (size_t s = 0; s < radii.size(); ++s) {
        const int64_t* v = verts.data() + s * width;
        bool outer = false;
        // Indices from m on belong to the enclosing simplex. With m <= n the input cannot supply n
        // + 1 different vertices, so no simplex survives and T is empty.
        for (size_t j = 0; j < width; ++j) outer = outer || v[j] >= m;
        if (!outer) {
            simplices->insert(simplices->end(), v, v + width);
        } else if (onHull) {
            for (size_t j = 0; j < width; ++j) {
                if (v[j] < m) (*onHull)[size_t(v[j])] = 1;
            }
        }
    }
    return 0;
}

// Finds the barycentric weights of each query point in each simplex and assigns the point to the
// first simplex, in the order of T, where no weight falls outside 0 to 1. T holds 1-based doubles,
// whereas the simplex numbers given back start at 0. A bad vertex number ends the search with an
// error even if points were already placed.
int locatePoints(const double* pts, int64_t m, int64_t n, const double* tri, int64_t k,
                 const double* xi, int64_t q, std::vector<int64_t>* simplex,
                 std::vector<double>* bary) {
    const int64_t w = n + 1;
    simplex->assign(size_t(q), -1);
    if (bary) bary->assign(size_t(q * w), kNaN);
    std::vector<double> mat(size_t(w * w));
    std::vector<double> inv(size_t(w * w));
    std::vector<int64_t> perm(static_cast<size_t>(w));
    std::vector<double> b(static_cast<size_t>(w));
    for (int64_t s = 0; s < k; ++s) {
        const double* t = tri + s * w;
        // The whole row is checked before the loop below converts its entries to point offsets.
        for (int64_t j = 0; j < w; ++j) {
            // NaN fails both comparisons and a fraction is no vertex.
            if (!(t[j] >= 1 && t[j] <= double(m)) || t[j] != std::floor(t[j])) {
                return kErrIndexOutOfRange;
            }
        }
        // Column j: the coordinates of vertex j with a 1 below them.
        for (int64_t j = 0; j < w; ++j) {
            const double* p = pts + (int64_t(t[j]) - 1) * n;
            // The weights b solve mat * b = (x, 1): the upper rows rebuild the coordinates and the
            // row of ones makes the weights add up to 1.
            for (int64_t i = 0; i < n; ++i) mat[size_t(i * w + j)] = p[i];
            mat[size_t(n * w + j)] = 1.0;
        }
        std::fill(inv.begin(), inv.end(), 0.0);
        for (int64_t i = 0; i < w; ++i) inv[size_t(i * w + i)] = 1.0;
        // With the identity as right-hand side, inv becomes the inverse of mat, so one elimination
        // per simplex serves the q query points.
        solveLeftDivisionReal(mat.data(), inv.data(), w, w, perm.data(), 0);
        for (int64_t p = 0; p < q; ++p) {
            // A point on a face shared by two simplices stays with the one that comes first in T.
            if ((*simplex)[size_t(p)] >= 0) continue;
            const double* x = xi + p * n;
            bool outside = false;
            for (int64_t i = 0; i < w; ++i) {
                // The last column of inv multiplies the 1 appended to the query point, so it
                // enters without a factor.
                double sum = inv[size_t(i * w + n)];
                for (int64_t c = 0; c < n; ++c) sum += inv[size_t(i * w + c)] * x[c];
                b[size_t(i)] = sum;
                // A weight of 0 or 1 still counts as inside, so edges and vertices belong to the
                // simplex. In the triangle (0,0), (1,0), (0,1) the point (0.25,0.25) has the
                // weights 0.5, 0.25, 0.25, while (1,1) has -1, 1, 1 and is outside.
                if (sum < 0.0 || sum > 1.0) outside = true;
            }
            if (outside) continue;
            (*simplex)[size_t(p)] = s;
            if (bary) std::copy(b.begin(), b.end(), bary->begin() + p * w);
        }
    }
    return 0;
}

// The table is static, so the pointer stays valid after the return. griddata and tsearch share
// planarBuiltin and differ in the character stored with them, which must match the values tested
// there.
const BuiltinRecord* geometryBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("delaunay", delaunayBuiltin, 0, 2, 2, 1, 2),
        makeBuiltin("delaunayn", delaunaynBuiltin, 0, 1, 1, 1, 2),
        makeBuiltin("griddata", planarBuiltin, 'g', 5, 6, 1, 1),
        makeBuiltin("griddatan", griddatanBuiltin, 0, 3, 4, 1, 1),
        makeBuiltin("tsearch", planarBuiltin, 't', 5, 5, 1, 1),
        makeBuiltin("tsearchn", tsearchnBuiltin, 0, 3, 3, 1, 1),
        makeBuiltin("voronoi", voronoiBuiltin, 0, 2, 2, 1, 2),
        makeBuiltin("voronoin", voronoinBuiltin, 0, 1, 1, 1, 2),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
