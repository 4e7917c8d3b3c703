// quiver: a field of arrows, each written as two kind-1 polylines without
// an id, the shaft and an open head. The longest arrow spans nine tenths of
// the grid spacing times the scale; a scale of 0 draws the vectors in data
// units.

#include <cmath>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"

namespace orv {

namespace {

using Grid = PlotMatrix;

// Positions along one axis: a matrix of the size of u, a vector of `count`
// elements (one per column for x, per row for y), or absent (1, 2, ...).
struct Positions {
    // Null when the call gave no positions. The grid is only pointed to, so it has to outlive this
    // object.
    const Grid* grid = nullptr;
    bool perElement = false;
    // Takes the column index for x and the row index for y. With 3 columns, element (1, 2) reads
    // re[5] when there is one position per element; from a vector, x reads re[2] and y reads
    // re[1]; without a grid the results are 3 and 2.
    double at(int64_t i, int64_t j, int64_t columns, bool alongColumns) const {
        const int64_t k = alongColumns ? j : i;
        if (grid == nullptr) return double(k + 1);
        return perElement ? grid->re[i * columns + j] : grid->re[k];
    }
};

// The full size is tested before the vector form, so a 1 x 4 grid beside a 1 x 4 field counts as
// one position per element. A vector may lie either way, as only its length is compared. On false,
// `out` is already partly filled and must not be used.
bool placePositions(const Grid& g, int64_t rows, int64_t columns, int64_t count, Positions* out) {
    out->grid = &g;
    if (g.rows == rows && g.columns == columns) {
        out->perElement = true;
        return true;
    }
    out->perElement = false;
    return (g.rows == 1 || g.columns == 1) && g.rows * g.columns == count;
}

constexpr int64_t kShaftWords = kPlotHeaderWords + kStyleWordCount + 1 + 4;  // 17
constexpr int64_t kHeadWords = kPlotHeaderWords + kStyleWordCount + 1 + 6;   // 19

// Arguments are read, sizes compared and the space for the whole field tested before
// startPlotList, so a refused call appends no arrows. The arguments stay on the stack until the
// last record is written.
int quiverBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    // Style values and property pairs; no pairs: the empty structure goes again.
    if (int rc = splitTrailingStyles(ctx, &nargin, 0)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    if (nargin < 2 || nargin > 6) return zem::kErrWrongType;
    // Argument i (from 0) lies at depth nargin - 1 - i.
    auto depthOf = [&](int64_t i) { return nargin - 1 - i; };
    // Four arguments are either x, y, u, v or u, v, scale, style; a property in the fourth place
    // decides for the second form.
    const bool explicitPositions = nargin >= 4 && !isPropertyArgument(ctx, depthOf(3));
    const int64_t first = explicitPositions ? 2 : 0;  // the place of u
    // With five arguments x, y, u, v, scale, `first` is 2 and the scale sits at place 4, which is
    // depth 0.
    const int64_t scalePlace = first + 2, stylePlace = first + 3;
    if (nargin > stylePlace + 1) return zem::kErrWrongType;
    DrawStyle style = f.style->draw;
    if (nargin > stylePlace) {
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        const DrawStyle base = style;
        if (int rc = readDrawStyles(ctx, depthOf(stylePlace), &base, &styles, &count)) return rc;
        // One style serves the whole field; further ones are ignored.
        if (count > 0) style = styles[0];
    }
    double scale = 1;
    if (nargin > scalePlace) {
        if (int rc = zem::getRealScalar(ctx, depthOf(scalePlace), &scale)) return rc;
    }
    Grid u, v, gx, gy;
    if (int rc = readPlotMatrix(ctx, depthOf(first), &u)) return rc;
    if (int rc = readPlotMatrix(ctx, depthOf(first + 1), &v)) return rc;
    if (u.rows != v.rows || u.columns != v.columns) return zem::kErrIncompSize;
    const int64_t R = u.rows, C = u.columns;
    Positions px, py;
    if (explicitPositions) {
        if (int rc = readPlotMatrix(ctx, depthOf(0), &gx)) return rc;
        if (int rc = readPlotMatrix(ctx, depthOf(1), &gy)) return rc;
        if (!placePositions(gx, R, C, C, &px) || !placePositions(gy, R, C, R, &py))
            return zem::kErrIncompSize;
    }
    // An empty field succeeds without starting a plot list, and the spacing and scaling below can
    // count on at least one arrow.
    if (R == 0 || C == 0) {
        zem::dropValues(ctx, 0, nargin);
        return 0;
    }
    int64_t arrows = 0, total = 0;
    // Each arrow takes 17 + 19 = 36 words, so a 2 x 3 field needs 216. Both products are checked
    // for overflow.
    if (!plotWordsMul(R, C, &arrows) || !plotWordsMul(arrows, kShaftWords + kHeadWords, &total))
        return kOvPlotOverflow;
    if (int rc = checkPlotSpace(f, total)) return rc;
    if (int rc = startPlotList(f)) return rc;
    // Grid extent and spacing; a single row or column takes the other
    // axis's spacing, a single arrow the spacing 1.
    double xmin = 1, xmax = double(C), ymin = 1, ymax = double(R);
    // NAN stands for "nothing found yet", and values that are not finite are skipped, so one bad
    // position does not spoil the extent.
    auto extent = [](const Grid& g, double* lo, double* hi) {
        *lo = NAN;
        *hi = NAN;
        for (int64_t i = 0; i < g.rows * g.columns; ++i) {
            const double t = g.re[i];
            if (!std::isfinite(t)) continue;
            if (std::isnan(*lo) || t < *lo) *lo = t;
            if (std::isnan(*hi) || t > *hi) *hi = t;
        }
    };
    if (explicitPositions) {
        extent(gx, &xmin, &xmax);
        extent(gy, &ymin, &ymax);
    }
    // Mean distance between neighbours: six columns from 0 to 10 give 2.
    double X = C > 1 ? (xmax - xmin) / double(C - 1) : 0;
    double Y = R > 1 ? (ymax - ymin) / double(R - 1) : 0;
    // X is settled before Y. A single arrow gets X = 1 here, then Y = 1 on the next line.
    if (C == 1) X = R > 1 ? Y : 1;
    if (R == 1) Y = C > 1 ? X : 1;
    // One spacing of margin on each side leaves room for arrows that point outwards.
    const double xs[2] = {xmin - X, xmax + X}, ys[2] = {ymin - Y, ymax + Y};
    extendLimitsFromData(f.record->scale, xs, ys, nullptr, 2);
    double largest = 0;
    for (int64_t i = 0; i < arrows; ++i) {
        // A NaN length fails the comparison and so never becomes the largest.
        const double l = u.re[i] * u.re[i] + v.re[i] * v.re[i];
        if (l > largest) largest = l;
    }
    double lmax = std::sqrt(largest);
    // The floor is 2^-26, about 1.5e-8; it keeps the divisions below finite when all vectors are
    // zero.
    const double least = std::sqrt(std::ldexp(1.0, -52));
    if (!(lmax >= least)) lmax = least;
    const double D = X < Y ? X : Y;
    // With D = 1, scale = 1 and a longest vector of 2, N is 0.45 and that arrow spans 0.9.
    const double N = scale != 0 ? 0.9 * D * scale / lmax : 1;
    // For a nonzero scale this is a third of N. For a scale of 0 the head still follows the
    // spacing, while the shaft keeps data units.
    const double k = 0.3 * D * (scale != 0 ? scale : 1) / lmax;
    for (int64_t i = 0; i < R; ++i) {
        for (int64_t j = 0; j < C; ++j) {
            const double bx0 = px.at(i, j, C, true), by0 = py.at(i, j, C, false);
            const double du = u.re[i * C + j], dv = v.re[i * C + j];
            const double tx = bx0 + N * du, ty = by0 + N * dv;
            double* s = appendPlotRecord(f, kPlotKindLine2D, -1, -1, kShaftWords - kPlotHeaderWords);
            writeStyleWords(s, style);
            s[kStyleWordCount] = 2;
            s[kStyleWordCount + 1] = bx0;
            s[kStyleWordCount + 2] = tx;
            s[kStyleWordCount + 3] = by0;
            s[kStyleWordCount + 4] = ty;
            // The barbs start from a point k times the vector behind the tip, offset sideways by
            // half that length. For a vector (2, 0) from the origin with N = 0.45 and k = 0.15,
            // the tip is at 0.9 and the barbs end at (0.6, 0.15) and (0.6, -0.15).
            const double hx = tx - k * du, hy = ty - k * dv;
            double* h = appendPlotRecord(f, kPlotKindLine2D, -1, -1, kHeadWords - kPlotHeaderWords);
            writeStyleWords(h, style);
            double* p = h + kStyleWordCount;
            p[0] = 3;
            p[1] = hx - k * dv / 2;
            p[2] = tx;
            p[3] = hx + k * dv / 2;
            p[4] = hy + k * du / 2;
            p[5] = ty;
            p[6] = hy - k * du / 2;
        }
    }
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

}  // namespace

int quiverBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int rc = quiverBody(f, nargin);
    // The figure is marked as changed only when the body succeeded; an error code passes through
    // untouched.
    if (rc == 0) markPlotChanged(f);
    return rc;
}

}  // namespace orv
