// Line plots: plot and plot3 (one body, 2-D or 3-D) and polar write
// polylines, kind 1 {StyleWords, m, m x, m y} and kind 15 {StyleWords, m,
// m x, m y, m z}. Rows of the data matrices are lines, columns points.

#include "plots/line_plots.h"

#include <cmath>
#include <cstring>

#include "engine/calls.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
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

// ---------------------------------------------------------------------------
// fplot: samples a user function adaptively over an interval. Each sample is
// one scheduled call of the function, after which fplot is entered again
// with the value on top of its state. The samples go straight into the free
// part of the plot list: x values from the write position + 13 (where the
// record's x coordinates belong), y values L words further on; the record
// is assembled in place at the end.

namespace orv {

namespace {

// The sampling state, a row kept on the stack between the calls.
enum : int64_t {
    kFpBufferGap,   // L: words between the x and the y samples
    kFpCount,       // samples accepted
    kFpUpper,       // upper limit of the interval
    kFpX,           // x being evaluated
    kFpMinStep,     // (upper - lower) / 1000
    kFpMaxStep,     // (upper - lower) / 100
    kFpStep,        // current step
    kFpNargin,      // nargin of the first call
    kFpNamed,       // 1 when the first call had a named argument
    kFpPosition,    // the write position when sampling began
    kFpInstance,    // the instance drawn into
    kFpStateWords
};

constexpr int64_t kFpSampleOffset = kPlotHeaderWords + kStyleWordCount + 1;  // 13

bool hasNamedArgument(zem::EngineContext* ctx, int64_t nargin) {
    for (int64_t d = 0; d < nargin; ++d)
        if (zem::descriptorAt(ctx, d)[0] == zem::kFlagNamedArg) return true;
    return false;
}

// Pushes x (and the passed-on arguments) and schedules the call of f.
int scheduleSample(zem::EngineContext* ctx, const double* state, double x) {
    const int64_t first = int64_t(state[kFpNargin]);
    if (int rc = zem::pushRealScalar(ctx, x)) return rc;
    int64_t extra = 0;
    if (first > 4 && state[kFpNamed] == 0) {
        extra = first - 4;
        // Arguments 5 onward lie just below the state and x.
        if (int rc = zem::duplicateValues(ctx, 2, extra)) return rc;
    }
    // f is the first argument: below the call arguments and the state.
    const int64_t depth = (1 + extra) + 1 + (first - 1);
    return zem::scheduleFunctionCall(ctx, depth, 1 + extra, 1, 1);
}

int fplotFirstEntry(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    if (int rc = zem::checkArgSignature(ctx, nargin, "$f*")) return rc;
    const ScaleRecord& scale = f.record->scale;
    double s0 = 0, s1 = 0;
    bool shown = false;
    if (axisModeLevel(scale.axisMode[kAxisX]) >= kAxisByCommand) {
        getVisibleXRange(scale, &s0, &s1);
        shown = std::isfinite(s0) && std::isfinite(s1) && s0 < s1;
    }
    double lower = -5, upper = 5;
    if (shown) lower = s0, upper = s1;
    if (nargin >= 2 && zem::descriptorAt(ctx, nargin - 2)[0] != zem::kFlagNamedArg) {
        int64_t nd = 0, count = 0;
        const int64_t* dims = nullptr;
        double* re = nullptr;
        double* im = nullptr;
        if (zem::isChar(ctx, nargin - 2) ||
            zem::getDoubleArray(ctx, nargin - 2, &nd, &dims, &count, &re, &im) != 0) {
            return zem::kErrWrongType;
        }
        if (count > 0) {
            if (count != 2) return zem::kErrBadSize;
            // Limits that the sampling could never reach are refused.
            if (!std::isfinite(re[0]) || !std::isfinite(re[1])) return zem::kErrBadSize;
            if (shown) {
                lower = re[0] > s0 ? re[0] : s0;
                upper = re[1] < s1 ? re[1] : s1;
            } else {
                lower = re[0];
                upper = re[1];
            }
        }
    }
    if (lower > upper) {
        zem::dropValues(ctx, 0, nargin);
        return 0;
    }
    if (int rc = startPlotList(f)) return rc;
    int64_t end = 0;
    if (!plotWordsAdd(*f.position, 22, &end) || end >= f.capacity) return kOvPlotOverflow;
    double* state = nullptr;
    if (int rc = zem::pushNewMatrix(ctx, 1, kFpStateWords, &state, nullptr)) return rc;
    const double width = upper - lower;
    state[kFpBufferGap] = double((f.capacity - *f.position) / 2);
    state[kFpCount] = 0;
    state[kFpUpper] = upper;
    state[kFpX] = lower;
    state[kFpMinStep] = width / 1000;
    state[kFpMaxStep] = width / 100;
    state[kFpStep] = width / 100;
    state[kFpNargin] = double(nargin);
    state[kFpNamed] = hasNamedArgument(ctx, nargin + 1) ? 1 : 0;
    state[kFpPosition] = double(*f.position);
    state[kFpInstance] = double(f.instance);
    double copy[kFpStateWords];
    std::memcpy(copy, state, sizeof copy);
    return scheduleSample(ctx, copy, lower);
}

// The record from the samples, then the limits; the arguments go.
int fplotFinish(PlotFrame& f, const double* state) {
    zem::EngineContext* ctx = f.ctx;
    zem::popValue(ctx);  // the state
    int64_t nargin = int64_t(state[kFpNargin]);
    if (nargin > 4 && state[kFpNamed] == 0) {
        zem::dropValues(ctx, 0, nargin - 4);
        nargin = 4;
    }
    double id = -1;
    const int64_t idName = ctx->internedNames[zem::kNameId];
    int rc = idName != 0 ? zem::takeNamedRealArg(ctx, &nargin, idName, &id) : zem::kErrUnknownNamedArg;
    if (rc == zem::kErrUnknownNamedArg) {
        id = -1;
        if (nargin >= 4 && zem::descriptorAt(ctx, 1)[0] != zem::kFlagNamedArg) {
            if (int r = zem::popRealScalar(ctx, &id)) return r;
            --nargin;
        }
    } else if (rc != 0) {
        return rc;
    }
    if (int r = splitStyleArguments(ctx, &nargin)) return r;
    if (hasNamedArgument(ctx, nargin)) return zem::kErrUnknownNamedArg;
    DrawStyle style = f.style->draw;
    if (nargin > 2) {
        DrawStyle* styles = nullptr;
        int64_t count = 0;
        const DrawStyle base = style;
        if (int r = readDrawStyles(ctx, nargin - 3, &base, &styles, &count)) return r;
        if (count > 0) style = styles[0];
    }
    const int64_t m = int64_t(state[kFpCount]);
    const int64_t gap = int64_t(state[kFpBufferGap]);
    double* p = appendPlotRecord(f, kPlotKindLine2D, 0, 1, kStyleWordCount + 1 + 2 * m);
    p[-3] = id;
    writeStyleWords(p, style);
    p[kStyleWordCount] = double(m);
    double* x = p + kStyleWordCount + 1;
    std::memmove(x + m, x + gap, sizeof(double) * size_t(m));
    widenWithStems(f.record->scale, x, x + m, nullptr, m, style, false);
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int fplotReentry(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    const int64_t results = -1 - nargin;
    if (results != 1) return zem::kErrWrongType;
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (zem::getDoubleMatrix(ctx, 0, &rows, &cols, &re, &im) != 0) return zem::kErrWrongType;
    if (rows != 1 || cols != 1) return zem::kErrNonScalarArg;
    const double y = re[0];
    zem::popValue(ctx);
    double* live = nullptr;
    if (zem::getDoubleMatrix(ctx, 0, &rows, &cols, &live, &im) != 0 || rows * cols != kFpStateWords)
        return zem::kErrIllegal;
    double s[kFpStateWords];
    std::memcpy(s, live, sizeof s);
    // The samples lie after the write position: a function that wrote to
    // the list (or drew elsewhere) has moved them.
    if (f.instance != int64_t(s[kFpInstance]) || *f.position != int64_t(s[kFpPosition]))
        return zem::kErrBadContext;
    const int64_t gap = int64_t(s[kFpBufferGap]);
    int64_t k = int64_t(s[kFpCount]);
    double* xs = f.list + *f.position + kFpSampleOffset;
    double* ys = xs + gap;
    double step = s[kFpStep];
    const double x = s[kFpX];
    bool measured = false;
    double d = 0;
    if (k >= 2) {
        const ScaleRecord& scale = f.record->scale;
        const int ya = addressedYAxis(scale);
        const bool log = !scale.is3D && (ya == kAxisY2 ? isLogY2(scale) : isLogY(scale));
        // On a logarithmic axis the deviation is measured between logarithms.
        auto value = [log](double v) { return log ? std::log(v) : v; };
        const double y1 = value(ys[k - 2]), y2 = value(ys[k - 1]);
        d = std::fabs((y2 - y1) / (xs[k - 1] - xs[k - 2]) * step + y2 - value(y));
        if (!scale.is3D) d *= std::fabs(ya == kAxisY2 ? scale.y2Factor : scale.yFactor);
        measured = true;
    }
    const double upper = s[kFpUpper];
    double next = 0;
    if (measured && step > s[kFpMinStep] && d >= 0.5) {
        step = step / 2 < s[kFpMinStep] ? s[kFpMinStep] : step / 2;
        next = xs[k - 1] + step;
    } else {
        // Both sample buffers must stay in their places.
        int64_t yEnd = 0;
        if (k >= gap || !plotWordsAdd(*f.position + kFpSampleOffset + gap, k, &yEnd) ||
            yEnd >= f.capacity) {
            return kOvPlotOverflow;
        }
        xs[k] = x;
        ys[k] = y;
        ++k;
        s[kFpCount] = double(k);
        if (!(x < upper)) {
            live[kFpCount] = s[kFpCount];
            return fplotFinish(f, s);
        }
        if (k >= 2 && step < s[kFpMaxStep] && (!measured || d < 0.2)) {
            step = step * 2 > s[kFpMaxStep] ? s[kFpMaxStep] : step * 2;
        }
        next = xs[k - 1] + step;
    }
    // A last step that falls short of the limit by rounding alone ends on it.
    if (next > upper || upper - next < 1e-9 * s[kFpMaxStep]) next = upper;
    s[kFpStep] = step;
    s[kFpX] = next;
    std::memcpy(live, s, sizeof s);
    return scheduleSample(ctx, s, next);
}

}  // namespace

int fplotBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, nargin >= 0 ? unsigned(kFrameCreateFigure) : 0u, &f)) return rc;
    const int rc = nargin >= 0 ? fplotFirstEntry(f, nargin) : fplotReentry(f, nargin);
    if (rc == 0) markPlotChanged(f);
    return rc;
}

}  // namespace orv
