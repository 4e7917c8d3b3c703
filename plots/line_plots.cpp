// Line plots: plot and plot3 (one body, 2-D or 3-D) and polar write
// polylines, kind 1 {StyleWords, m, m x, m y} and kind 15 {StyleWords, m,
// m x, m y, m z}. Rows of the data matrices are lines, columns points.

#include "plots/line_plots.h"

#include <cmath>

#include "engine/errors.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

struct DataMatrix {
    int64_t rows = 0;
    int64_t columns = 0;
    const double* re = nullptr;
    // Element (line i, point j), one row or one column serving every line or
    // point.
    double at(int64_t i, int64_t j) const {
        const int64_t r = rows == 1 ? 0 : i;
        const int64_t c = columns == 1 ? 0 : j;
        return re[r * columns + c];
    }
};

int readDataMatrix(zem::EngineContext* ctx, int64_t depth, DataMatrix* out) {
    int64_t r = 0, c = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (zem::getDoubleMatrix(ctx, depth, &r, &c, &re, &im) != 0) return zem::kErrWrongType;
    out->rows = r;
    out->columns = c;
    out->re = re;
    return 0;
}

// The words of one polyline record of m points in dims dimensions.
bool lineRecordWords(int64_t m, int64_t dims, int64_t* out) {
    int64_t w = 0;
    return plotWordsMul(m, dims, &w) &&
           plotWordsAdd(w, kPlotHeaderWords + kStyleWordCount + 1, out);
}

int lineBody(PlotFrame& f, int64_t nargin, bool threeD) {
    PlotArguments a;
    if (int rc = readPlotArguments(f, nargin, nullptr, threeD ? 3 : 1, threeD ? 3 : 2, &a)) {
        return rc;
    }
    zem::EngineContext* ctx = f.ctx;
    DataMatrix data[3];
    const int64_t k = a.dataCount;
    for (int64_t i = 0; i < k; ++i) {
        if (int rc = readDataMatrix(ctx, plotDataDepth(a, i), &data[i])) return rc;
    }
    const bool hasX = k >= 2;
    int64_t w = 0, n = 0;
    for (int64_t i = 0; i < k; ++i) {
        if (data[i].rows > w) w = data[i].rows;
        if (data[i].columns > n) n = data[i].columns;
    }
    for (int64_t i = 0; i < k; ++i) {
        if ((data[i].rows != 1 && data[i].rows != w) || (data[i].columns != 1 && data[i].columns != n))
            return zem::kErrIncompSize;
    }
    // Space: every line at its longest (Stairs doubles the points of a 2-D
    // line).
    int64_t total = 0;
    for (int64_t i = 0; i < w; ++i) {
        const DrawStyle s = plotLineStyle(f, a, i);
        const int64_t m = !threeD && (s.styleFlags & kStyleStairs) != 0 && n > 0 ? 2 * n - 1 : n;
        int64_t words = 0;
        if (!lineRecordWords(m, threeD ? 3 : 2, &words) || !plotWordsAdd(total, words, &total)) {
            return kOvPlotOverflow;
        }
    }
    if (int rc = checkPlotSpace(f, total)) return rc;
    if (int rc = startPlotList(f)) return rc;
    bool empty = w == 0;
    for (int64_t i = 0; i < k; ++i) empty = empty || data[i].rows == 0;
    if (!empty) {
        ScaleRecord& scale = f.record->scale;
        for (int64_t i = 0; i < w; ++i) {
            const DrawStyle s = plotLineStyle(f, a, i);
            const bool stairs = !threeD && (s.styleFlags & kStyleStairs) != 0 && n > 0;
            const int64_t m = stairs ? 2 * n - 1 : n;
            int64_t words = 0;
            lineRecordWords(m, threeD ? 3 : 2, &words);
            double* p = appendPlotRecord(f, threeD ? kPlotKindLine3D : kPlotKindLine2D, 0, i + 1,
                                         words - kPlotHeaderWords);
            p[-3] = a.id;
            writeStyleWords(p, s);
            p[kStyleWordCount] = double(m);
            double* x = p + kStyleWordCount + 1;
            double* y = x + m;
            const DataMatrix& dy = data[hasX ? 1 : 0];
            auto xAt = [&](int64_t j) { return hasX ? data[0].at(i, j) : double(j + 1); };
            if (threeD) {
                double* z = y + m;
                for (int64_t j = 0; j < n; ++j) {
                    x[j] = data[0].at(i, j);
                    y[j] = data[1].at(i, j);
                    z[j] = data[2].at(i, j);
                }
                scale.is3D = 1;
                extendLimitsFromData(scale, x, y, z, m);
                if ((s.styleFlags & kStyleStems) != 0 &&
                    axisModeLevel(scale.axisMode[kAxisZ]) <= kAxisFromData) {
                    if (scale.limitMin[kAxisZ] > 0) scale.limitMin[kAxisZ] = 0;
                    if (scale.limitMax[kAxisZ] < 0) scale.limitMax[kAxisZ] = 0;
                    scale.axisMode[kAxisZ] = kAxisFromData;
                    computeScaleFactors(scale, true, 0.04);
                }
                continue;
            }
            if (stairs) {
                // x1 x2 x2 x3 x3 ... xn xn against y1 y1 y2 y2 ... y(n-1) y(n-1) yn.
                for (int64_t j = 0; j < n; ++j) {
                    if (j > 0) {
                        x[2 * j - 1] = xAt(j);
                        y[2 * j - 1] = dy.at(i, j - 1);
                    }
                    x[2 * j] = xAt(j);
                    y[2 * j] = dy.at(i, j);
                }
            } else {
                for (int64_t j = 0; j < n; ++j) {
                    x[j] = xAt(j);
                    y[j] = dy.at(i, j);
                }
            }
            widenWithStems(scale, x, y, nullptr, m, s, false);
        }
    }
    dropPlotArguments(f, a);
    return 0;
}

int polarBody(PlotFrame& f, int64_t nargin) {
    PlotArguments a;
    if (int rc = readPlotArguments(f, nargin, "$CC*", 2, 2, &a)) return rc;
    DataMatrix theta, rho;
    if (int rc = readDataMatrix(f.ctx, plotDataDepth(a, 0), &theta)) return rc;
    if (int rc = readDataMatrix(f.ctx, plotDataDepth(a, 1), &rho)) return rc;
    const int64_t w = theta.rows > rho.rows ? theta.rows : rho.rows;
    if ((theta.rows != rho.rows && theta.rows != 1 && rho.rows != 1) ||
        (theta.columns != 0 && rho.columns != 0 && theta.columns != rho.columns)) {
        return zem::kErrIncompSize;
    }
    // Points exist only where both give values.
    const int64_t m = theta.columns != 0 && rho.columns != 0 ? theta.columns : 0;
    int64_t words = 0, total = 0;
    if (!lineRecordWords(m, 2, &words) || !plotWordsMul(words, w, &total)) return kOvPlotOverflow;
    if (int rc = checkPlotSpace(f, total)) return rc;
    if (int rc = startPlotList(f)) return rc;
    ScaleRecord& scale = f.record->scale;
    scale.scaleFlags |= kScaleEqual;
    if (theta.rows != 0 && rho.rows != 0) {
        for (int64_t i = 0; i < w; ++i) {
            const DrawStyle s = plotLineStyle(f, a, i);
            double* p = appendPlotRecord(f, kPlotKindLine2D, 0, i + 1, words - kPlotHeaderWords);
            p[-3] = a.id;
            writeStyleWords(p, s);
            p[kStyleWordCount] = double(m);
            double* x = p + kStyleWordCount + 1;
            double* y = x + m;
            for (int64_t j = 0; j < m; ++j) {
                const double t = theta.at(i, j), r = rho.at(i, j);
                x[j] = r * std::cos(t);
                y[j] = r * std::sin(t);
            }
            scale.polar = 1;
            widenWithStems(scale, x, y, nullptr, m, s, true);
        }
    }
    dropPlotArguments(f, a);
    return 0;
}

// The common wrapper: frame, body, changed mark.
template <typename Body>
int runPlotCommand(zem::EngineContext* ctx, Body body) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int rc = body(f);
    if (rc == 0) markPlotChanged(f);
    return rc;
}

}  // namespace

int plotBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return lineBody(f, nargin, false); });
}

int plot3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return lineBody(f, nargin, true); });
}

int polarBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return polarBody(f, nargin); });
}

}  // namespace orv
