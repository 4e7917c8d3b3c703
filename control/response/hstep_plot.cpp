// hstep: step response of a discrete system numd/dend at period Ts whose
// held output drives a continuous system numc/denc, computed exactly at M
// sub-steps per period (the continuous side discretised with a zero-order
// hold at Ts/M, the discrete side stretched to z^M). One line record (kind
// 1) per system.

#include <cmath>
#include <cstring>
#include <vector>

#include "control/freq_response.h"
#include "control/lti_convert.h"
#include "control/response/response.h"
#include "control/response/response_args.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

// Appends step responses of sampled systems to a plot list, one record per pair of coefficient
// rows. hstepBuiltin opens the plot frame, plotHstep reads and checks the arguments on the engine
// stack, and computeHybridStepResponse simulates one system and moves the position on once its
// record is written. Polynomials are stored highest power first, and nd, dd, nc and dc are
// degrees, not counts. The recursion starts at time 0 whatever range is shown.
int computeHybridStepResponse(double* list, int64_t capacity, int64_t* position,
                              const double* numd, int64_t nd, const double* dend, int64_t dd,
                              const double* numc, int64_t nc, const double* denc, int64_t dc,
                              double ts, const DrawStyle& style, double id, double index,
                              SubplotRecord* record) {
    // A sampling period that is not positive and finite has no sub-steps.
    if (!(ts > 0) || !std::isfinite(ts)) return zem::kErrBadArg;
    if (nc > dc) return zem::kErrIncompSize;
    const int64_t pos = *position;
    double tmin = 0, tmax = 0;
    if (record != nullptr && axisModeLevel(record->scale.axisMode[kAxisX]) >= kAxisByCommand) {
        getVisibleXRange(record->scale, &tmin, &tmax);
    } else {
        // The spans of the two sides add up. A side of degree 0 has no poles to estimate from and
        // keeps the 10, so two static sides give the range 0 to 20.
        double td = 10, tc = 10;
        std::vector<double> scratch;
        if (dd > 0) {
            if (pos + 3 * dd + 1 >= capacity) return kOvPlotOverflow;
            scratch.assign(size_t(3 * dd + 1), 0.0);
            zem::estimateTimeSpanFromPolyDiscrete(dend, dd, ts, scratch.data(), &td);
        }
        if (dc > 0) {
            if (pos + 3 * dc + 1 >= capacity) return kOvPlotOverflow;
            scratch.assign(size_t(3 * dc + 1), 0.0);
            zem::estimateTimeSpanFromPoly(denc, dc, scratch.data(), &tc);
        }
        tmin = 0;
        tmax = td + tc;
    }
    const double periods = std::ceil(tmax / ts) - std::floor(tmin / ts);
    // Aims at 200 sub-steps over the range with at least 6 per period: 10 periods give m = 20,
    // while 50 give 4, raised to 6. Testing for more than 200 first keeps an infinite count out of
    // the integer conversion.
    int64_t m = 200;
    if (periods >= 1) m = periods > 200 ? 0 : 200 / int64_t(periods);
    if (m < 6) m = 6;
    const double fine = double(m) / ts;
    // The cost follows tmax, not the width of the range, so a narrow window far to the right is
    // refused too.
    if (std::fabs(fine * tmax) > 100000 || std::isnan(tmax) || std::isnan(tmin)) {
        return zem::kErrObjTooLarge;
    }
    const int64_t k0 = int64_t(std::fmax(0.0, std::floor(fine * tmin)));
    const int64_t kend = int64_t(std::ceil(fine * tmax));
    const int64_t numcd = nc == dc ? dc : dc - 1;  // degree after the hold
    const int64_t nn = (numcd > 0 ? numcd : 0) + m * nd;
    const int64_t nden = dc + m * dd;
    // A range ending before 0 leaves no sample: count it as none.
    const int64_t kroom = kend > 0 ? kend : 0;
    // Refuses large orders and ranges before the vectors below are allocated.
    if (double(pos) + 2.0 * double(kroom + 2 * (dc + 1) * (dc + 1) + dc + 10) + double(nden) +
            double(nn) + double(dc) >= double(capacity)) {
        return kOvPlotOverflow;
    }
    // The continuous side at the fine step.
    std::vector<double> cnum(size_t(dc + 1), 0.0), cden(size_t(dc + 1), 0.0);
    std::vector<double> scratch(size_t(zem::zohTransferFunctionScratch(dc) + 1), 0.0);
    zem::zohTransferFunction(numc, nc, denc, dc, ts / double(m), cnum.data(), cden.data(),
                             scratch.data());
    const int64_t cnumCount = nc == dc ? dc + 1 : dc;
    std::vector<double> num(size_t(nn + 1), 0.0), den(size_t(nden + 1), 0.0);
    // Coefficient j of the discrete side lands m * j places on, which replaces z by z^m. With dend
    // = {1, -0.5}, m = 6 and cden = {1}, den holds 1 at index 0 and -0.5 at index 6.
    for (int64_t j = 0; j <= nd; ++j)
        for (int64_t i = 0; i < cnumCount; ++i) num[size_t(i + m * j)] += numd[j] * cnum[size_t(i)];
    for (int64_t j = 0; j <= dd; ++j)
        for (int64_t i = 0; i <= dc; ++i) den[size_t(i + m * j)] += dend[j] * cden[size_t(i)];
    if (cnumCount == 0) num.assign(num.size(), 0.0);
    // Step recursion.
    std::vector<double> y(size_t(kroom + 1), 0.0);
    // The input is 1 from step 0 on, so the numerator's convolution reduces to a running sum of
    // its coefficients.
    double prefix = 0;
    for (int64_t k = 0; k <= kend; ++k) {
        const int64_t i = k;  // b_i is the coefficient of z^(nden - i)
        // A higher denominator degree delays the response: with nden = 3 and nn = 2 the first
        // numerator coefficient enters at k = 1.
        const int64_t at = i - (nden - nn);
        if (at >= 0 && at <= nn) prefix += num[size_t(at)];
        double acc = prefix;
        for (int64_t l = 1; l <= k && l <= nden; ++l) acc -= den[size_t(l)] * y[size_t(k - l)];
        y[size_t(k)] = acc / den[0];
    }
    const int64_t kept = kend >= k0 ? kend - k0 + 1 : 0;
    const int64_t npts = kept + (tmin <= 0 ? 2 : 0);
    if (pos + 13 + 2 * npts > capacity) return kOvPlotOverflow;
    double* h = list + pos;
    h[0] = double(kPlotKindLine2D);
    h[1] = id;
    h[2] = index;
    // Counts the words after the four header words: 8 of style, the point count, then npts times
    // and npts values.
    h[3] = double(2 * npts + 9);
    writeStyleWords(h + 4, style);
    h[12] = double(npts);
    double* xs = h + 13;
    double* ys = xs + npts;
    int64_t w = 0;
    // Draws the rest line up to time 0. The first simulated sample is at time 0 too, so a nonzero
    // y[0] shows as a vertical jump.
    if (tmin <= 0) {
        xs[0] = tmin;
        ys[0] = 0;
        xs[1] = 0;
        ys[1] = 0;
        w = 2;
    }
    for (int64_t k = k0; k <= kend; ++k, ++w) {
        xs[w] = double(k) * ts / double(m);
        ys[w] = y[size_t(k)];
    }
    if (record != nullptr) {
        ScaleRecord& s = record->scale;
        extendLimitsFromData(s, xs, ys, nullptr, npts);
        if ((style.styleFlags & kStyleStems) != 0) applyStemsBaseline(s);
    }
    *position = pos + 13 + 2 * npts;
    return 0;
}

// Expects numd, dend, Ts, numc, denc with denc nearest the top, followed by optional styles and
// id. record must not be null when the list is still empty, because its limits are reset then.
int plotHstep(zem::EngineContext* ctx, int64_t nargin, SubplotRecord* record, double* list,
              int64_t capacity, int64_t* position, const DrawStyle& defaultStyle) {
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double id = -1;
    bool haveId = false;
    if (int rc = takeNamedId(ctx, &nargin, 5, &id, &haveId)) return rc;
    if (nargin > 5) {
        if (int rc = splitTrailingStyles(ctx, &nargin, 5)) return rc;
    }
    if (int rc = refuseNamedArguments(ctx, nargin)) return rc;
    // Trailing arguments: styles (the last read wins), else the id. The
    // style records are copied out, since the value holding them is dropped.
    std::vector<DrawStyle> styles;
    while (nargin > 5) {
        DrawStyle* array = nullptr;
        int64_t count = 0;
        int rc = readDrawStyles(ctx, 0, &defaultStyle, &array, &count);
        if (rc == 0) {
            styles.assign(array, array + count);
        } else if (id == -1) {
            // A value that is no style is taken as the id if none has been read (-1). If it is no
            // number either, the style error is the one returned.
            if (zem::getRealScalar(ctx, 0, &id) != 0) return rc;
        } else {
            return rc;
        }
        zem::popValue(ctx);
        --nargin;
    }
    int64_t rows[4], cols[4];
    double* mats[4];
    for (int i = 0; i < 4; ++i) {
        const int64_t depth = i < 2 ? i : i + 1;  // denc, numc, (Ts), dend, numd
        double* im = nullptr;
        if ((zem::descriptorAt(ctx, depth)[0] & 0x7e) != 0 ||
            zem::getDoubleMatrix(ctx, depth, &rows[i], &cols[i], &mats[i], &im) != 0) {
            return zem::kErrWrongType;
        }
    }
    double ts = 0;
    if (int rc = zem::getRealScalar(ctx, 2, &ts)) return rc;
    // 0 denc, 1 numc, 2 dend, 3 numd
    if (rows[0] != rows[1] || rows[2] != rows[3] ||
        (rows[0] > 1 && rows[2] > 1 && rows[0] != rows[2])) {
        return zem::kErrIncompSize;
    }
    // Having no systems is not an error. This test must stay ahead of the column check, which
    // would refuse a 0 x 0 matrix.
    if (rows[0] == 0 || rows[2] == 0) {
        zem::dropValues(ctx, 0, 5);
        return 0;
    }
    if (cols[0] < 1 || cols[1] < 1 || cols[2] < 1 || cols[3] < 1) return zem::kErrIncompSize;
    if (!(ts > 0) || !std::isfinite(ts)) return zem::kErrBadArg;
    if (*position == 0) {
        if (!appendSubplotStart(list, capacity, position, 0)) return kOvPlotOverflow;
        resetAutoLimits(record->scale, false);
    }
    const int64_t systems = rows[0] > rows[2] ? rows[0] : rows[2];
    for (int64_t i = 0; i < systems; ++i) {
        // A side with one row is shared: one row of numc/denc and three of numd/dend give three
        // systems with the same continuous part.
        const int64_t rc_ = rows[0] > 1 ? i : 0;
        const int64_t rd = rows[2] > 1 ? i : 0;
        const DrawStyle style =
            styles.empty() ? defaultStyle : styles[size_t(i % int64_t(styles.size()))];
        if (int rc = computeHybridStepResponse(
                list, capacity, position, mats[3] + rd * cols[3], cols[3] - 1,
                mats[2] + rd * cols[2], cols[2] - 1, mats[1] + rc_ * cols[1], cols[1] - 1,
                mats[0] + rc_ * cols[0], cols[0] - 1, ts, style, id, double(i + 1), record)) {
            return rc;
        }
        if (id >= 0) id += 1;
    }
    zem::dropValues(ctx, 0, 5);
    return 0;
}

// Works on the context held by the opened frame. A failure returns before the plot is marked as
// changed.
int hstepBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int code = plotHstep(f.ctx, nargin, f.record, f.list, f.capacity, f.position,
                               f.style != nullptr ? f.style->draw : builtinDrawStyle());
    if (code != 0) return code;
    markPlotChanged(f);
    if (nargout < 0) return zem::pushVoid(f.ctx);
    return 0;
}

}  // namespace orv
