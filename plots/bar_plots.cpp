// Filled areas (kind 4) and bar charts (kind 8). Areas stack when their
// series share one column of x; bars are grouped side by side around each
// position, stacked (running sums of the rows) or drawn as intervals
// between the two rows of a pair. A series without a colour of its own
// takes its fill colour from the series colour table.

#include <cmath>
#include <cstring>

#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"

namespace orv {

namespace {

// Fill colours of series without a colour: blue, red, green, yellow, black,
// cyan, magenta.
constexpr Color kSeriesColors[7] = {0xFFFF0000u, 0xFF0000FFu, 0xFF008000u, 0xFF00FFFFu,
                                    0xFF000000u, 0xFFFFFF00u, 0xFFFF00FFu};

// Width 0, marker size 0, the given line style and flags, black line, fill
// and marker edge, white marker face.
DrawStyle plainStyle(char lineStyle, uint8_t flags) {
    // Value initialisation supplies the zero width and marker size, so a field added to DrawStyle
    // starts at zero here too.
    DrawStyle s{};
    s.lineStyle = lineStyle;
    s.styleFlags = flags;
    s.lineColor = 0xFF000000u;
    s.fillColor = 0xFF000000u;
    s.markerEdgeColor = 0xFF000000u;
    s.markerFaceColor = 0xFFFFFFFFu;
    return s;
}

// Elements are stored row by row: in a matrix with 3 columns, at(1, 0) reads re[3].
struct Matrix : PlotMatrix {
    double at(int64_t r, int64_t c) const { return re[r * columns + c]; }
};

// Body convention steps 1-3 shared by area and bar: signature, named id,
// trailing property/value pairs (an empty option structure goes again), and
// no named argument left.
int readLeadingArguments(zem::EngineContext* ctx, int64_t* nargin, double* id) {
    if (int rc = zem::checkArgSignature(ctx, *nargin, nullptr)) return rc;
    bool named = false;
    if (int rc = takeNamedId(ctx, nargin, 1, id, &named)) return rc;
    if (int rc = splitTrailingStyles(ctx, nargin, 0)) return rc;
    // This comes last because the steps before it take out the named id and the style properties;
    // a name still left is one the command doesn't know.
    return refuseNamedArguments(ctx, *nargin);
}

// ---------------------------------------------------------------------------
// area

int areaBody(PlotFrame& f, int64_t nargin) {
    zem::EngineContext* ctx = f.ctx;
    double id = -1;
    if (int rc = readLeadingArguments(ctx, &nargin, &id)) return rc;
    // Index of the first style argument counted from the first argument; the matching stack depth
    // is nargin - 1 - i.
    int64_t stylePlace = -1;
    for (int64_t i = 0; i < nargin; ++i) {
        if (isPropertyArgument(ctx, nargin - 1 - i)) {
            stylePlace = i;
            break;
        }
    }
    int64_t dataCount = nargin;
    bool hasStyle = false;
    int64_t styleCount = 0;
    DrawStyle* styles = nullptr;
    if (stylePlace >= 0) {
        // A style follows one to three data arguments and may be followed only by an id. In
        // area(x, y, style, id) it has index 2, and 4 - 2 = 2 arguments remain from there on.
        if (stylePlace < 1 || stylePlace > 3 || nargin - stylePlace > 2) return zem::kErrBadArg;
        // The id is popped first, which brings the style to depth 0, where readDrawStyles expects
        // it.
        if (nargin - stylePlace == 2) {
            if (int rc = zem::popRealScalar(ctx, &id)) return rc;
            --nargin;
        }
        const DrawStyle base = plainStyle('_', kStyleDefaultColor | kStyleFill);
        if (int rc = readDrawStyles(ctx, 0, &base, &styles, &styleCount)) return rc;
        hasStyle = true;
        dataCount = stylePlace;
    } else {
        // Without a style the fourth argument is the id; a third one alone is read as the base
        // level.
        if (nargin < 1 || nargin > 4) return zem::kErrBadArg;
        // x, y, base and an id.
        if (nargin == 4) {
            if (int rc = zem::popRealScalar(ctx, &id)) return rc;
            --nargin;
            dataCount = 3;
        }
    }
    const int64_t top = hasStyle ? 1 : 0;
    // A style on top pushes the data one deeper: with x, y, base and a style, x lies at depth 3
    // and base at 1.
    auto depthOf = [&](int64_t i) { return dataCount - 1 - i + top; };
    double base = 0;
    if (dataCount == 3) {
        if (int rc = zem::getRealScalar(ctx, depthOf(2), &base)) return rc;
    }
    Matrix x, y;
    const bool hasX = dataCount >= 2;
    if (int rc = readPlotMatrix(ctx, depthOf(hasX ? 1 : 0), &y)) return rc;
    if (hasX) {
        if (int rc = readPlotMatrix(ctx, depthOf(0), &x)) return rc;
        // Sizes are compared only when neither matrix is empty. Empty data passes and reaches the
        // end without writing a record.
        if (x.rows > 0 && y.rows > 0 && x.rows != y.rows) return zem::kErrIncompSize;
        if (x.columns != y.columns && x.columns != 1 && y.columns != 1) return zem::kErrIncompSize;
    }
    const int64_t R = hasX ? x.rows : y.rows;
    // A single column on either side is shared by all series, so the wider matrix sets their
    // number.
    const int64_t series = hasX && x.columns > y.columns ? x.columns : y.columns;
    const bool stacked = !hasX || x.columns == 1;
    int64_t perSeries = 0, total = 0;
    // A series takes 4 header words, 8 style words, the point count and 2 * (R + 2) coordinates,
    // which is 2R + 17. With 3 rows and 2 series that is 23 each and 46 in all, checked together
    // before the first record is written.
    if (!plotWordsMul(R, 2, &perSeries) || !plotWordsAdd(perSeries, 17, &perSeries) ||
        !plotWordsMul(perSeries, series, &total)) {
        return kOvPlotOverflow;
    }
    if (int rc = checkPlotSpace(f, total)) return rc;
    if (int rc = startPlotList(f)) return rc;
    if (y.columns > 0 && y.rows > 0 && R > 0) {
        ScaleRecord& scale = f.record->scale;
        const int64_t m = R + 2;
        // Series are written from last to first. With stacked non-negative data the last one
        // reaches highest, so the smaller areas come after it and remain visible.
        for (int64_t s = series - 1; s >= 0; --s) {
            DrawStyle style = plainStyle(0, kStyleDefaultColor);
            if (hasStyle && styleCount > 0) {
                // The style records lie on top; they never move while writing.
                style = styles[s % styleCount];
            }
            // A style without the fill flag gets a colour from the table by its series number, so
            // series 0 and 7 share blue. One that already has the flag keeps its own fill colour.
            if ((style.styleFlags & kStyleFill) == 0) {
                style.styleFlags = uint8_t((style.styleFlags & ~kStyleDefaultColor) | kStyleFill);
                style.fillColor = kSeriesColors[s % 7];
            }
            double* p = appendPlotRecord(f, kPlotKindArea, 0, s + 1, kStyleWordCount + 1 + 2 * m);
            // The id goes into the record header, whose words lie just before p.
            p[-3] = id;
            writeStyleWords(p, style);
            p[kStyleWordCount] = double(m);
            double* px = p + kStyleWordCount + 1;
            double* py = px + m;
            const int64_t xc = hasX && x.columns > 1 ? s : 0;
            const int64_t yc = y.columns > 1 ? s : 0;
            for (int64_t i = 0; i < R; ++i) {
                px[i] = hasX ? x.at(i, xc) : double(i + 1);
                double v = y.at(i, yc);
                if (stacked) {
                    // A row 1, 2, 3 gives the heights 1, 3 and 6 for series 0, 1 and 2. The sums
                    // start again from y for each series, as the loop runs backwards.
                    v = 0;
                    for (int64_t j = 0; j <= yc; ++j) v += y.at(i, j);
                }
                py[i] = v;
            }
            // Two extra points close the outline along the base: after x = 1, 2, 3 come (3, base)
            // and (1, base). They also enter the limits below, which so take in the base level. R
            // is at least 1 here, which px[R - 1] needs.
            px[R] = px[R - 1];
            py[R] = base;
            px[R + 1] = px[0];
            py[R + 1] = base;
            extendLimitsFromData(scale, px, py, nullptr, m);
        }
    }
    zem::dropValues(ctx, 0, dataCount + top);
    return 0;
}

// ---------------------------------------------------------------------------
// bar and barh

constexpr int64_t kBarHorizontal = 1, kBarInterval = 2;
// Interval uses two rows of y for each series, the others one; Stacked replaces each row by the
// sum of the rows down to it.
enum class BarType { Grouped, Interval, Stacked };

// Positions and values are computed the same way for both directions; horizontal only sets a bit
// in the type word and swaps the axes whose limits grow.
int barBody(PlotFrame& f, int64_t nargin, bool horizontal) {
    zem::EngineContext* ctx = f.ctx;
    double id = -1;
    if (int rc = readLeadingArguments(ctx, &nargin, &id)) return rc;
    // A number on top is an id only beyond three arguments: in bar(x, y, w) the last one is the
    // widths, in bar(x, y, w, id) the id is removed here.
    if (nargin > 3 && zem::getDoubleMatrix(ctx, 0, nullptr, nullptr, nullptr, nullptr) == 0) {
        if (int rc = zem::popRealScalar(ctx, &id)) return rc;
        --nargin;
    }
    // The first text or style argument ends the data. Everything before it is y, or x and y, or x,
    // y and widths.
    int64_t found = -1;
    for (int64_t i = 0; i < nargin; ++i) {
        const int64_t d = nargin - 1 - i;
        if (zem::isChar(ctx, d) || isPropertyArgument(ctx, d)) {
            found = i;
            break;
        }
    }
    BarType type = BarType::Grouped;
    int64_t dataCount = nargin;
    bool hasStyle = false;
    if (found >= 0) {
        if (found < 1 || found > 3) return zem::kErrBadArg;
        dataCount = found;
        int64_t after = nargin - 1 - found;
        // Only the first letter selects the type, in either case, and an empty text means grouped.
        if (zem::isChar(ctx, nargin - 1 - found)) {
            char text[2] = {0, 0};
            int64_t length = 0;
            const char* bytes = nullptr;
            if (int rc = zem::getByteStringInPlace(ctx, nargin - 1 - found, &bytes, &length)) return rc;
            if (length > 0) text[0] = bytes[0];
            switch (text[0]) {
                case 0: case 'g': case 'G': type = BarType::Grouped; break;
                case 'i': case 'I': type = BarType::Interval; break;
                case 's': case 'S': type = BarType::Stacked; break;
                default: return zem::kErrUnknownOpt;
            }
            // Removing the type text brings a following style to depth 0 and leaves just the data
            // and the style on the stack, which the final drop relies on.
            zem::dropValues(ctx, nargin - 1 - found, 1);
            --nargin;
            hasStyle = after == 1;
            if (after > 1) return zem::kErrBadArg;
        } else {
            if (after > 0) return zem::kErrBadArg;
            hasStyle = true;
        }
    } else if (nargin < 1 || nargin > 3) {
        return zem::kErrBadArg;
    }
    DrawStyle* styles = nullptr;
    int64_t styleCount = 0;
    if (hasStyle) {
        const DrawStyle base = plainStyle(0, kStyleDefaultColor);
        if (int rc = readDrawStyles(ctx, 0, &base, &styles, &styleCount)) return rc;
        for (int64_t i = 0; i < styleCount; ++i) {
            DrawStyle& s = styles[i];
            // A style with a colour of its own but no visible line character ('!' is the first one
            // after the blank) lends its line colour to the fill, so a plain colour setting
            // colours the bars.
            if (s.lineStyle < '!' && (s.styleFlags & kStyleDefaultColor) == 0) {
                s.fillColor = s.lineColor;
                s.styleFlags |= kStyleFill;
            }
        }
    }
    const int64_t top = hasStyle ? 1 : 0;
    auto depthOf = [&](int64_t i) { return dataCount - 1 - i + top; };
    // The first width is the share of its slot that a bar fills, the second the share of the
    // spacing that a group fills. An empty matrix keeps both defaults.
    double barFraction = 0.8, groupFraction = 0.8;
    if (dataCount == 3) {
        Matrix w;
        if (int rc = readPlotMatrix(ctx, depthOf(2), &w)) return rc;
        const int64_t count = w.rows * w.columns;
        if (count > 2) return zem::kErrBadSize;
        if (count >= 1) barFraction = w.re[0];
        if (count == 2) groupFraction = w.re[1];
    }
    const bool hasX = dataCount >= 2;
    Matrix x, y;
    if (int rc = readPlotMatrix(ctx, depthOf(hasX ? 1 : 0), &y)) return rc;
    if (hasX) {
        if (int rc = readPlotMatrix(ctx, depthOf(0), &x)) return rc;
    }
    const int64_t N = y.columns;
    // An empty x counts as not given, and the bars then stand at 1 to N.
    const bool useX = hasX && x.rows > 0 && x.columns > 0;
    if (useX && x.columns != N) return zem::kErrIncompSize;
    if (type == BarType::Interval && y.rows % 2 != 0) return zem::kErrBadSize;
    const int64_t S = type == BarType::Interval ? y.rows / 2 : y.rows;
    // An x of one row per series must have a row for every series.
    if (useX && x.rows > 1 && x.rows < S) return zem::kErrIncompSize;
    // The value of bar j of y row r (after stacking).
    auto value = [&](int64_t r, int64_t j) {
        if (type != BarType::Stacked) return y.at(r, j);
        double v = 0;
        for (int64_t k = 0; k <= r; ++k) v += y.at(k, j);
        return v;
    };
    // The spacing comes from the first two positions of the first row and serves for all bars, so
    // uneven positions don't change the widths. With a single position it is 1.
    const double s0 = useX && x.columns >= 2 ? x.at(0, 1) - x.at(0, 0) : 1;
    double width = 0, step = 0, first = 0;
    if (type == BarType::Stacked) {
        width = barFraction;
    } else if (S == 1) {
        width = barFraction * s0;
    } else if (S >= 2) {
        // The step is chosen so that S bars fill exactly groupFraction of the spacing. With S = 2,
        // spacing 1 and both fractions 0.8, step is 0.8 / 1.8 = 0.444, width 0.356 and first
        // -0.222, so the bars sit at -0.222 and 0.222 and the group runs from -0.4 to 0.4.
        step = s0 * groupFraction / (double(S - 1) + barFraction);
        width = barFraction * step;
        first = width / 2 - groupFraction * s0 / 2;
    }
    auto offsetOf = [&](int64_t i) { return step * double(i) + first; };
    if (int rc = startPlotList(f)) return rc;
    ScaleRecord& scale = f.record->scale;
    if (S > 0 && N > 0) {
        double lo = 1, hi = double(N);
        if (useX) {
            // NaN means that no finite value has been met yet, so the first one sets both ends;
            // infinities and NaNs in the data are passed over.
            lo = hi = NAN;
            for (int64_t i = 0; i < x.rows * x.columns; ++i) {
                const double v = x.re[i];
                if (!std::isfinite(v)) continue;
                if (std::isnan(lo) || v < lo) lo = v;
                if (std::isnan(hi) || v > hi) hi = v;
            }
        }
        // These are the outer edges of the outermost bars, not their centres: with the group above
        // and positions 1 to 3 they are 0.6 and 3.4.
        const double ends[2] = {first - width / 2 + lo, double(S - 1) * step + first + width / 2 + hi};
        double vlo = NAN, vhi = NAN;
        for (int64_t r = 0; r < y.rows; ++r) {
            for (int64_t j = 0; j < N; ++j) {
                const double v = value(r, j);
                if (!std::isfinite(v)) continue;
                if (std::isnan(vlo) || v < vlo) vlo = v;
                if (std::isnan(vhi) || v > vhi) vhi = v;
            }
        }
        double values[3];
        int64_t count = 0;
        // Grouped and stacked bars grow from 0, so 0 must lie inside the limits; an interval
        // floats between its two values and doesn't need it.
        if (type != BarType::Interval) values[count++] = 0;
        if (!std::isnan(vlo)) values[count++] = vlo;
        if (!std::isnan(vhi)) values[count++] = vhi;
        if (horizontal) {
            extendLimitsFromData(scale, nullptr, ends, nullptr, 2);
            if (count > 0) extendLimitsFromData(scale, values, nullptr, nullptr, count);
        } else {
            extendLimitsFromData(scale, ends, nullptr, nullptr, 2);
            if (count > 0) extendLimitsFromData(scale, nullptr, values, nullptr, count);
        }
    }
    // Each bar stores its position and value, and an interval a second value. With 4 header and 7
    // fixed words, three grouped bars take 11 + 2 * 3 = 17 words.
    const int64_t k = type == BarType::Interval ? 3 : 2;
    int64_t perSeries = 0, total = 0;
    if (!plotWordsMul(k, N, &perSeries) || !plotWordsAdd(perSeries, 11, &perSeries) ||
        !plotWordsMul(perSeries, S, &total)) {
        return kOvPlotOverflow;
    }
    if (int rc = checkPlotSpace(f, total)) return rc;
    const double typeWord = double((horizontal ? kBarHorizontal : 0) |
                                   (type == BarType::Interval ? kBarInterval : 0));
    for (int64_t n = 0; n < S; ++n) {
        // Stacked bars go from the last row to the first, the tallest first.
        const int64_t i = type == BarType::Stacked ? S - 1 - n : n;
        DrawStyle style = plainStyle(0, kStyleDefaultColor | kStyleFill);
        // Several styles are cycled and used as they are. With one style or none, the
        // default-colour flag is exchanged for a table colour chosen by i, so a stacked row keeps
        // its colour although the rows are written in reverse.
        if (styleCount > 1) {
            style = styles[i % styleCount];
        } else {
            if (styleCount == 1) style = styles[0];
            if ((style.styleFlags & kStyleDefaultColor) != 0) {
                style.styleFlags &= uint8_t(~kStyleDefaultColor);
                style.fillColor = kSeriesColors[i % 7];
            }
        }
        // The index is the 1-based row of y where the series starts: interval series 1 covers rows
        // 3 and 4 and gets 3.
        const int64_t index = type == BarType::Interval ? 2 * i + 1 : i + 1;
        double* p = appendPlotRecord(f, kPlotKindBars, 0, index, 7 + k * N);
        p[-3] = id;
        double words[kStyleWordCount];
        writeStyleWords(words, style);
        // A bar record keeps only the first four style words, as its type, width and count follow
        // at once. The full style therefore goes through a local array and not straight into the
        // record.
        std::memcpy(p, words, sizeof(double) * 4);
        p[4] = typeWord;
        p[5] = width;
        p[6] = double(N);
        double* positions = p + 7;
        const double offset = type == BarType::Stacked ? 0 : offsetOf(i);
        // A single row of x serves every series; otherwise each series reads its own row.
        const int64_t xRow = useX && x.rows > 1 ? i : 0;
        for (int64_t j = 0; j < N; ++j) {
            positions[j] = (useX ? x.at(xRow, j) : double(j + 1)) + offset;
            if (type == BarType::Interval) {
                // The second row of the pair is stored before the first: y rows (1, 2) and (5, 6)
                // are written as 5, 6, 1, 2 after the positions.
                positions[N + j] = y.at(2 * i + 1, j);
                positions[2 * N + j] = y.at(2 * i, j);
            } else {
                positions[N + j] = value(i, j);
            }
        }
    }
    // An id and a type text are already gone by now, so only the data and an optional style remain
    // to be dropped.
    zem::dropValues(ctx, 0, dataCount + top);
    return 0;
}

}  // namespace

int areaBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return areaBody(f, nargin); });
}

int barBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return barBody(f, nargin, false); });
}

int barhBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    return runPlotCommand(ctx, [&](PlotFrame& f) { return barBody(f, nargin, true); });
}

}  // namespace orv
