// Shapes given by a few parameters: infinite lines a x + b y = c (kind 5),
// 3-D lines as two planes or single planes (kind 16), circles (kind 6) and
// active regions (kind 14), polygons that are never drawn but are found by
// the hit tests. Lines and circles carry only the first four style words.

#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"

namespace orv {

namespace {

// Turns the arguments of line, line3, circle and activeregion into records of the current plot
// list. Each body follows the same path: read and check the arguments, start the list, test the
// space for all records, append them, then drop the arguments. appendPlotRecord returns the first
// word after the header, and the bodies write the id into the word three places before it. Lines
// and circles also copy a shortened style and may extend the data limits; active regions do
// neither.
constexpr int64_t kLineStyleWords = 4;

// writeStyleWords fills kStyleWordCount words, more than these records reserve. It therefore
// writes to a scratch array, and only the first four words are copied, which keeps the geometry
// behind them intact.
void writeLineStyleWords(double* out, const DrawStyle& style) {
    double words[kStyleWordCount];
    writeStyleWords(words, style);
    std::memcpy(out, words, sizeof(double) * kLineStyleWords);
}

// Lets one direction pair with many offsets: a 1 x 2 A and a 5 x 1 B describe five parallel lines.
struct Matrix : PlotMatrix {
    // Element (r, c) of a row-by-row matrix; one row serves every row.
    double at(int64_t r, int64_t c) const { return re[(rows == 1 ? 0 : r) * columns + c]; }
};

// One 3-D record's two planes from a direction and a point on the line.
void planesThroughLine(const double* d, const double* p, double* planes) {
    // Each candidate is a plane through the point whose normal is perpendicular to the direction.
    // The two chosen both contain the largest component of the direction, so their normals are
    // independent for any nonzero direction. Direction (0, 0, 1) through (2, 3, 5) picks yz and
    // xz, that is y = 3 and -x = -2.
    const double dx = d[0], dy = d[1], dz = d[2];
    const double x0 = p[0], y0 = p[1], z0 = p[2];
    const double xy[4] = {dy, -dx, 0, dy * x0 - dx * y0};
    const double yz[4] = {0, dz, -dy, dz * y0 - dy * z0};
    const double xz[4] = {-dz, 0, dx, dx * z0 - dz * x0};
    const double* first = xy;
    const double* second = xz;
    if (!(std::fabs(dx) >= std::fabs(dy) && std::fabs(dx) >= std::fabs(dz))) {
        if (std::fabs(dy) >= std::fabs(dz)) {
            second = yz;
        } else {
            first = yz;
        }
    }
    std::memcpy(planes, first, sizeof xy);
    std::memcpy(planes + 4, second, sizeof xy);
}

// Serves both line and line3. If B has one column, the rows of A and B are coefficients and
// right-hand sides; if B has as many columns as A, A holds directions and B points.
int lineBody(PlotFrame& f, int64_t nargin, bool threeD) {
    PlotArguments a;
    if (int rc = readPlotArguments(f, nargin, nullptr, 2, 2, &a)) return rc;
    Matrix A, B;
    if (int rc = readPlotMatrix(f.ctx, plotDataDepth(a, 0), &A)) return rc;
    if (int rc = readPlotMatrix(f.ctx, plotDataDepth(a, 1), &B)) return rc;
    const int64_t dims = threeD ? 3 : 2;
    // Column counts are tested only for matrices with rows, so an empty matrix of any width
    // passes.
    if (A.rows > 0 && A.columns != dims) return zem::kErrBadSize;
    if (B.rows > 0 && B.columns != 1 && B.columns != dims) return zem::kErrBadSize;
    const int64_t n = A.rows, o = B.rows;
    // An empty matrix beside a single row draws nothing and does not start the list. Beside
    // several rows it is a size error further down.
    if ((n == 0 && o == 1) || (o == 0 && n == 1)) {
        dropPlotArguments(f, a);
        return 0;
    }
    if (n != o && n != 1 && o != 1) return zem::kErrIncompSize;
    const bool pointForm = o > 0 && B.columns == dims;
    const int64_t rows = n > o ? n : o;
    // Several rows in 3-D are pairs of planes: four rows make two lines, three are refused. The
    // point form allows a single line only, and one coefficient row gives one plane.
    if (threeD && rows > 1 && (pointForm || rows % 2 != 0)) return zem::kErrBadSize;
    // Taken before startPlotList, after which the position may no longer tell whether the list was
    // empty.
    const bool wasEmpty = *f.position == 0;
    if (int rc = startPlotList(f)) return rc;
    if (rows == 0) {
        dropPlotArguments(f, a);
        return 0;
    }
    // An infinite line has no extent of its own, so only the first row of a call on an empty list
    // suggests limits; later lines leave them alone.
    if (!threeD && wasEmpty) {
        double x[2], y[2];
        if (pointForm) {
            const double x0 = B.at(0, 0), y0 = B.at(0, 1);
            // The point sits in the middle of a square with side 2.
            x[0] = x0 - 1, x[1] = x0 + 1, y[0] = y0 - 1, y[1] = y0 + 1;
        } else {
            const double ca = A.at(0, 0), cb = A.at(0, 1), cc = B.at(0, 0);
            const bool alongX = std::fabs(ca) >= std::fabs(cb);
            // q is where the line crosses the axis with the larger coefficient, which avoids
            // dividing by the smaller one. For 2x + y = 6 it is 3, giving x from 0 to 3 and y from
            // -1.5 to 1.5.
            double q = alongX ? cc / ca : cc / cb;
            // A line through the origin would give q = 0 and a box without size, so 1 is used.
            if (std::fabs(cc) < 1e-6) q = 1;
            if (alongX) {
                x[0] = 0, x[1] = q, y[0] = q / 2, y[1] = -q / 2;
            } else {
                y[0] = 0, y[1] = q, x[0] = q / 2, x[1] = -q / 2;
            }
        }
        // A row 0 0 is no line: its q is not finite and would make the
        // limits infinite.
        if (std::isfinite(x[0] + x[1] + y[0] + y[1])) {
            extendLimitsFromData(f.record->scale, x, y, nullptr, 2);
        }
    }
    const int64_t records = threeD ? (rows + 1) / 2 : rows;
    // The geometry is two planes of four numbers in 3-D, or a, b and c in 2-D.
    const int64_t recordWords = kPlotHeaderWords + kLineStyleWords + (threeD ? 8 : 3);
    int64_t total = 0;
    if (!plotWordsMul(records, recordWords, &total)) return kOvPlotOverflow;
    if (int rc = checkPlotSpace(f, total)) return rc;
    for (int64_t r = 0; r < records; ++r) {
        const DrawStyle s = plotLineStyle(f, a, r);
        double* p = appendPlotRecord(f, threeD ? kPlotKindPlaneLine : kPlotKindInfiniteLine, 0,
                                     r + 1, recordWords - kPlotHeaderWords);
        p[-3] = a.id;
        writeLineStyleWords(p, s);
        double* c = p + kLineStyleWords;
        if (!threeD) {
            if (pointForm) {
                const double dx = A.at(r, 0), dy = A.at(r, 1);
                const double x0 = B.at(r, 0), y0 = B.at(r, 1);
                // The normal is the direction turned by a right angle: direction (1, 2) through
                // (3, 4) gives 2x - y = 2.
                c[0] = dy;
                c[1] = -dx;
                c[2] = dy * x0 - dx * y0;
            } else {
                c[0] = A.at(r, 0);
                c[1] = A.at(r, 1);
                c[2] = B.at(r, 0);
            }
            continue;
        }
        if (pointForm) {
            const double d[3] = {A.at(0, 0), A.at(0, 1), A.at(0, 2)};
            const double q[3] = {B.at(0, 0), B.at(0, 1), B.at(0, 2)};
            planesThroughLine(d, q, c);
            continue;
        }
        // Record r takes rows 2r and 2r + 1.
        for (int64_t k = 0; k < 2; ++k) {
            const int64_t row = 2 * r + k;
            double* plane = c + 4 * k;
            // Reached only for a single row, whose missing second plane is written as zeros.
            if (row >= rows) {
                for (int64_t j = 0; j < 4; ++j) plane[j] = 0;
                continue;
            }
            for (int64_t j = 0; j < 3; ++j) plane[j] = A.at(row, j);
            plane[3] = B.at(row, 0);
        }
    }
    dropPlotArguments(f, a);
    return 0;
}

// The arrays of circle: double arrays whose non-scalar members agree in size.
struct ElementArray {
    static constexpr int64_t kKeptDims = 8;
    int64_t count = 0;
    int64_t ndims = 0;
    int64_t dims[kKeptDims] = {};  // copied: the engine's dims may live in a shared buffer
    const double* re = nullptr;
    // A single element serves every index, so one radius can go with many centres.
    double at(int64_t i) const { return count == 1 ? re[0] : re[i]; }
};

// Fills `out` with the shape in a form that sameShape can compare directly: after trailing ones
// are removed, 4 x 1 x 1 equals 4 x 1. Imaginary parts are fetched but not used.
int readElementArray(zem::EngineContext* ctx, int64_t depth, ElementArray* out) {
    double* re = nullptr;
    double* im = nullptr;
    const int64_t* dims = nullptr;
    if (zem::isChar(ctx, depth) ||
        zem::getDoubleArray(ctx, depth, &out->ndims, &dims, &out->count, &re, &im) != 0) {
        return zem::kErrWrongType;
    }
    // Trailing dimensions of 1 say nothing about the shape.
    while (out->ndims > 2 && dims[out->ndims - 1] == 1) --out->ndims;
    // More dimensions than the array holds are refused rather than cut off, so no difference in
    // shape goes unnoticed.
    if (out->ndims > ElementArray::kKeptDims) return zem::kErrBadSize;
    for (int64_t i = 0; i < out->ndims; ++i) out->dims[i] = dims[i];
    out->re = re;
    return 0;
}

// Compares dimension by dimension, so 1 x 4 and 4 x 1 differ although both hold four elements.
bool sameShape(const ElementArray& a, const ElementArray& b) {
    if (a.ndims != b.ndims) return false;
    for (int64_t i = 0; i < a.ndims; ++i)
        if (a.dims[i] != b.dims[i]) return false;
    return true;
}

int circleBody(PlotFrame& f, int64_t nargin) {
    PlotArguments a;
    if (int rc = readPlotArguments(f, nargin, nullptr, 3, 3, &a)) return rc;
    ElementArray v[3];
    for (int64_t i = 0; i < 3; ++i) {
        if (int rc = readElementArray(f.ctx, plotDataDepth(a, i), &v[i])) return rc;
    }
    const ElementArray* shape = nullptr;
    // Single elements fit any shape and are skipped. Each other array is compared with the one
    // before it, which is enough, as equality carries over.
    for (const ElementArray& e : v) {
        if (e.count == 1) continue;
        if (shape != nullptr && !sameShape(*shape, e)) return zem::kErrIncompSize;
        shape = &e;
    }
    const int64_t k = shape != nullptr ? shape->count : 1;
    if (k == 0) {
        dropPlotArguments(f, a);
        return 0;
    }
    if (int rc = startPlotList(f)) return rc;
    // Several styles need a record of 12 words for each circle; otherwise one record of 9 + 3k
    // words holds them all. Ten circles take 120 words or 39.
    const bool perCircle = a.styleCount > 1;
    int64_t total = 0;
    if (perCircle ? !plotWordsMul(k, 12, &total)
                  : (!plotWordsMul(k, 3, &total) || !plotWordsAdd(total, 9, &total))) {
        return kOvPlotOverflow;
    }
    if (int rc = checkPlotSpace(f, total)) return rc;
    ScaleRecord& scale = f.record->scale;
    double* record = nullptr;
    if (!perCircle) {
        record = appendPlotRecord(f, kPlotKindCircles, 0, -1, 5 + 3 * k);
        record[-3] = a.id;
        writeLineStyleWords(record, plotLineStyle(f, a, 0));
        record[kLineStyleWords] = double(k);
    }
    for (int64_t i = 0; i < k; ++i) {
        const double x = v[0].at(i), y = v[1].at(i), r = v[2].at(i);
        if (perCircle) {
            double* p = appendPlotRecord(f, kPlotKindCircles, 0, i + 1, 8);
            p[-3] = a.id;
            writeLineStyleWords(p, plotLineStyle(f, a, i));
            p[4] = 1;
            p[5] = x;
            p[6] = y;
            p[7] = r;
        } else {
            // The shared record keeps all x first, then all y, then all radii: with k = 3 they
            // start at c[0], c[3] and c[6].
            double* c = record + kLineStyleWords + 1;
            c[i] = x;
            c[k + i] = y;
            c[2 * k + i] = r;
        }
        // Every circle extends the limits by its bounding square.
        const double xs[2] = {x - r, x + r}, ys[2] = {y - r, y + r};
        extendLimitsFromData(scale, xs, ys, nullptr, 2);
    }
    dropPlotArguments(f, a);
    return 0;
}

// Accepts x and y vectors or four rectangle limits, each with an id that is either named or the
// last positional argument. Both forms write one polygon and leave the axis limits as they are.
int activeregionBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double id = -1;
    bool named = false;
    if (int rc = takeNamedId(ctx, &nargin, 1, &id, &named)) return rc;
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    // Counts the id in whichever way it was given, so 3 means two vectors and 5 means four limits.
    // nargin itself ends up counting the data arguments alone.
    int64_t count = nargin;
    if (!named) {
        if (nargin < 1) return zem::kErrTooFewArgin;
        if (int rc = zem::getRealScalar(ctx, 0, &id)) return rc;
        --nargin;
    } else {
        ++count;
    }
    if (count == 4) return zem::kErrTooFewArgin;
    if (count != 3 && count != 5) return zem::kErrIllegal;
    const int64_t top = named ? 0 : 1;  // the id still lies on top when positional
    if (count == 5) {
        double v[4];
        for (int64_t i = 0; i < 4; ++i) {
            if (int rc = zem::getRealScalar(ctx, top + 3 - i, &v[i])) return rc;
        }
        if (int rc = startPlotList(f)) return rc;
        if (int rc = checkPlotSpace(f, 13)) return rc;
        double* p = appendPlotRecord(f, kPlotKindActiveRegion, 0, -1, 9);
        p[-3] = id;
        // Limits 0, 2, 1, 5 become the corners (0, 1), (2, 1), (2, 5), (0, 5), in order around the
        // rectangle.
        const double xs[4] = {v[0], v[1], v[1], v[0]}, ys[4] = {v[2], v[2], v[3], v[3]};
        p[0] = 4;
        std::memcpy(p + 1, xs, sizeof xs);
        std::memcpy(p + 5, ys, sizeof ys);
        // Adding `top` removes a positional id too, which nargin no longer counts.
        zem::dropValues(ctx, 0, nargin + top);
        return 0;
    }
    ElementArray x, y;
    if (int rc = readElementArray(ctx, top + 1, &x)) return rc;
    if (int rc = readElementArray(ctx, top, &y)) return rc;
    // Only the element counts must agree, so a row may be paired with a column.
    if (x.count != y.count) return zem::kErrIncompSize;
    const int64_t k = x.count;
    if (int rc = startPlotList(f)) return rc;
    int64_t words = 0;
    // Four header words, the count and two coordinates per corner: a triangle takes 11.
    if (!plotWordsMul(k, 2, &words) || !plotWordsAdd(words, 5, &words)) return kOvPlotOverflow;
    if (int rc = checkPlotSpace(f, words)) return rc;
    double* p = appendPlotRecord(f, kPlotKindActiveRegion, 0, -1, 1 + 2 * k);
    p[-3] = id;
    p[0] = double(k);
    for (int64_t i = 0; i < k; ++i) {
        p[1 + i] = x.re[i];
        p[1 + k + i] = y.re[i];
    }
    zem::dropValues(ctx, 0, nargin + top);
    return 0;
}

}  // namespace

// line and line3 share one body; the last argument selects two or three dimensions.
int lineBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return lineBody(f, nargin, false); });
}

int line3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return lineBody(f, nargin, true); });
}

int circleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return circleBody(f, nargin); });
}

int activeregionBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return activeregionBody(f, nargin); });
}

}  // namespace orv
