// erlocus: shades the complex plane by the smallest weighted change of a
// polynomial's lower coefficients that puts a root at each point. The
// builtin stores the polynomial, the weight matrix and the colours as an
// element of kind 48; the renderer computes the image when the subplot is
// drawn (render/erlocus_image.h).

#include <cmath>
#include <cstring>

#include "control/response/response.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "kernels/eigen.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"
#include "render/erlocus_image.h"

namespace orv {

namespace {

// Work that the search for the roots' regions may spend, counted in
// multiply-adds (one residual costs about 3n^2 + 2n).
constexpr double kRegionWork = 1e8;

// Directions searched from each root: kRegionDirections around the root,
// the first along the positive real axis.
constexpr int kRegionDirections = 64;

// How far the region of the root (x0, y0) reaches along the unit direction
// (dx, dy): the residual stays at most `outer` there (a NaN counts as
// inside, as the image colours it). Doubling steps from `start` (or from
// cap / 2^30 when that already lies outside) find a point outside,
// bisection then the border to 1/4096 of the last step; cap when no point
// up to cap lies outside, 0 when the region is smaller than the first step.
double regionReach(const double* p, const double* m, int64_t n, double x0, double y0, double dx,
                   double dy, double outer, double cap, double start, double* scratch) {
    auto outside = [&](double h) {
        return evalErlocusResidual(p, m, n, x0 + h * dx, y0 + h * dy, scratch) > outer;
    };
    const double smallest = cap * 0x1p-30;
    if (!(smallest > 0)) return 0;  // a cap among the denormals: nothing to show
    double inside = start > smallest && start < cap ? start : smallest;
    if (outside(inside)) {
        if (inside == smallest || outside(smallest)) return 0;
        inside = smallest;
    }
    // 30 doublings take the smallest step to the cap; the bound guards
    // against steps that no longer grow.
    for (int doublings = 0; inside < cap && doublings < 64; ++doublings) {
        const double beyond = 2 * inside;
        if (outside(beyond)) {
            double lo = inside, hi = beyond;
            for (int k = 0; k < 12; ++k) {
                const double mid = (lo + hi) / 2;
                if (outside(mid)) hi = mid;
                else lo = mid;
            }
            return hi;
        }
        inside = beyond;
    }
    return cap;
}

// Widens the limits so that the region of every root shows whole: the
// points where the residual passes `outer` along kRegionDirections
// directions from each root (the upper half of them for a real root, whose
// region is its own mirror image), at most 10 times the roots' extent away.
// Roots beyond the work budget keep only their position in the limits. 501
// when a stop is requested.
int widenToRootRegions(zem::EngineContext* ctx, ScaleRecord& s, const double* p, const double* m,
                       int64_t n, const double* re, const double* im, double outer,
                       double* scratch) {
    if (!(outer > 0)) return 0;
    double extent = 0, lo = INFINITY, hi = -INFINITY;
    for (int64_t k = 0; k < n; ++k) {
        if (!std::isfinite(re[k]) || !std::isfinite(im[k])) continue;
        lo = std::fmin(lo, re[k]);
        hi = std::fmax(hi, re[k]);
        extent = std::fmax(extent, std::fmax(std::fabs(re[k]), std::fabs(im[k])));
    }
    if (!(lo <= hi)) return 0;
    extent = std::fmax(extent, hi - lo);
    const double cap = 10 * (extent > 0 ? extent : 1);
    if (!std::isfinite(cap)) return 0;
    // Each direction costs at most about 45 residuals.
    const double perRoot = kRegionDirections * 45 * (3 * double(n) * double(n) + 2 * double(n) + 1);
    constexpr double kStep = 2 * 3.14159265358979323846 / kRegionDirections;
    double work = 0;
    double xs[2] = {INFINITY, -INFINITY}, ys[2] = {INFINITY, -INFINITY};
    for (int64_t k = 0; k < n && work + perRoot <= kRegionWork; ++k) {
        if (!std::isfinite(re[k]) || !std::isfinite(im[k])) continue;
        if (zem::pollAbort(ctx) != 0) return zem::kErrHalted;
        work += perRoot;
        const bool real = im[k] == 0;
        double reach = 0;
        for (int j = 0; j <= (real ? kRegionDirections / 2 : kRegionDirections - 1); ++j) {
            // Exact axis directions, so that a real root searches the real
            // axis itself.
            double dx = std::cos(j * kStep), dy = std::sin(j * kStep);
            if (j % (kRegionDirections / 4) == 0) {
                const int quarter = j / (kRegionDirections / 4);
                dx = quarter == 0 ? 1 : quarter == 2 ? -1 : 0;
                dy = quarter == 1 ? 1 : quarter == 3 ? -1 : 0;
            }
            reach = regionReach(p, m, n, re[k], im[k], dx, dy, outer, cap, reach / 4, scratch);
            const double x = re[k] + reach * dx, y = im[k] + reach * dy;
            if (!std::isfinite(x) || !std::isfinite(y)) continue;
            xs[0] = std::fmin(xs[0], x), xs[1] = std::fmax(xs[1], x);
            ys[0] = std::fmin(ys[0], real ? -y : y), ys[1] = std::fmax(ys[1], y);
        }
    }
    if (xs[0] <= xs[1]) extendLimitsFromData(s, xs, nullptr, nullptr, 2);
    if (ys[0] <= ys[1]) extendLimitsFromData(s, nullptr, ys, nullptr, 2);
    return 0;
}

}  // namespace

int computeErlocus(zem::EngineContext* ctx, int64_t nargin, SubplotRecord* record, double* list,
                   int64_t capacity, int64_t* position) {
    if (nargin != 2 && nargin != 4) return zem::kErrTooManyArgin;
    int64_t c = 0;
    double* thr = nullptr;
    double* col = nullptr;
    int64_t cr = 0, cc = 0;
    if (nargin == 4) {
        double* im = nullptr;
        if (zem::getDoubleMatrix(ctx, 0, &cr, &cc, &col, &im) != 0) return zem::kErrWrongType;
        if (cc != 3 || cr < 1) return zem::kErrBadSize;
        int64_t tr = 0, tc = 0;
        if (zem::getDoubleMatrix(ctx, 1, &tr, &tc, &thr, &im) != 0) return zem::kErrWrongType;
        if (tr > 1 && tc > 1) return zem::kErrNonVector;
        if (tr * tc != cr) return zem::kErrIncompSize;
        c = cr;
    }
    // The residual below which the image is coloured: 4 on the default
    // ramp, else the largest threshold (squared).
    double outer = c > 0 ? 0 : 4;
    for (int64_t j = 0; j < c; ++j) {
        if (std::isfinite(thr[j] * thr[j])) outer = std::fmax(outer, thr[j] * thr[j]);
    }
    const int64_t base = nargin == 4 ? 2 : 0;
    int64_t mr = 0, mc = 0, pr = 0, pc = 0;
    double *mm = nullptr, *pp = nullptr, *im = nullptr;
    if (zem::getDoubleMatrix(ctx, base, &mr, &mc, &mm, &im) != 0) return zem::kErrWrongType;
    if (mr == 0) {
        if (zem::getDoubleMatrix(ctx, base + 1, &pr, &pc, &pp, &im) != 0) return zem::kErrWrongType;
        if (pr * pc <= 1) {
            zem::dropValues(ctx, 0, nargin);
            return 0;
        }
        return zem::kErrIncompSize;
    }
    if (mr != mc) return zem::kErrIncompSize;
    const int64_t n = mr;
    if (zem::getDoubleMatrix(ctx, base + 1, &pr, &pc, &pp, &im) != 0) return zem::kErrWrongType;
    if (pr != 1) return zem::kErrNonRowVector;
    if (pc != n + 1) return zem::kErrIncompSize;
    if (*position == 0) {
        if (!appendSubplotStart(list, capacity, position, 0)) return kOvPlotOverflow;
        resetAutoLimits(record->scale, false);
    }
    const int64_t pos = *position;
    if (n > 3000000 || pos + n * (n + 3) + 4 * c + 6 >= capacity) return kOvPlotOverflow;
    const int64_t u = (3 * c + 7) / 8;
    const int64_t payload = n * (n + 1) + c + u + 3;
    double* h = list + pos;
    h[0] = double(kPlotKindErlocus);
    h[1] = -1;
    h[2] = 1;
    h[3] = double(payload);
    double* w = h + 4;
    *w++ = double(n);
    std::memcpy(w, pp, size_t(n + 1) * 8);
    w += n + 1;
    std::memcpy(w, mm, size_t(n * n) * 8);
    w += n * n;
    *w++ = double(c);
    for (int64_t j = 0; j < c; ++j) *w++ = thr[j] * thr[j];
    uint8_t* bytes = reinterpret_cast<uint8_t*>(w);
    std::memset(bytes, 0, size_t(u) * 8);
    for (int64_t j = 0; j < c; ++j) {
        for (int64_t q = 0; q < 3; ++q) {
            // Column q of the c x 3 matrix (stored row by row).
            const double v = col[j * 3 + q];
            double b = std::trunc(v * 255);
            if (!(b >= 0)) b = 0;
            if (b > 255) b = 255;
            bytes[3 * j + q] = uint8_t(b);
        }
    }
    *position = pos + 4 + payload;
    // The roots widen the limits: they go behind the element, the copy of P
    // that the root finder overwrites into the free data stack.
    int64_t freeBytes = 0;
    zem::Word* freeStart = nullptr;
    zem::getFreeDataSpace(ctx, &freeBytes, &freeStart);
    if (freeBytes / 8 < 3 * n + 1) return zem::kErrDataOverflow;
    double* copy = reinterpret_cast<double*>(freeStart);
    std::memcpy(copy, pp, size_t(n + 1) * 8);
    double* re = list + *position;
    double* ri = re + n;
    uint8_t unconverged = 0;
    zem::findRealPolyRootsLaguerre(copy, n, re, ri, &unconverged);
    extendLimitsFromData(record->scale, re, ri, nullptr, n);
    // Limits that end at the roots would show their regions in halves and
    // quarters: the regions widen them too (P and M read from the element,
    // the residual's scratch after the copy of P).
    const double* storedP = h + 5;
    const double* storedM = storedP + n + 1;
    if (int rc = widenToRootRegions(ctx, record->scale, storedP, storedM, n, re, ri, outer,
                                    copy + n + 1)) {
        return rc;
    }
    zem::dropValues(ctx, 0, nargin);
    return 0;
}

int erlocusBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, 0, &f)) return rc;
    const int code = computeErlocus(f.ctx, nargin, f.record, f.list, f.capacity, f.position);
    if (code != 0) return code;
    markPlotChanged(f);
    if (nargout < 0) return zem::pushVoid(f.ctx);
    return 0;
}

}  // namespace orv
