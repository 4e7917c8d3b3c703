// erlocus: shades the complex plane by the smallest weighted change of a
// polynomial's lower coefficients that puts a root at each point. The
// builtin stores the polynomial, the weight matrix and the colours as an
// element of kind 48; the image is computed when the subplot is drawn, one
// residual per device pixel of the upper half plane (the lower half is its
// mirror image).

#include <cmath>
#include <cstring>

#include "control/response/response.h"
#include "engine/errors.h"
#include "figures/device.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "kernels/eigen.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

double evalErlocusResidual(const double* p, const double* m, int64_t n, double x, double y,
                           double* scratch) {
    // P(s) by Horner's rule.
    double pr = p[0], pi = 0;
    for (int64_t k = 1; k <= n; ++k) {
        const double r = pr * x - pi * y + p[k];
        pi = pr * y + pi * x;
        pr = r;
    }
    // v(s) = (s^(n-1), ..., s, 1).
    double* a = scratch;
    double* b = scratch + n;
    if (n > 0) {
        a[n - 1] = 1;
        b[n - 1] = 0;
        for (int64_t k = n - 2; k >= 0; --k) {
            a[k] = a[k + 1] * x - b[k + 1] * y;
            b[k] = a[k + 1] * y + b[k + 1] * x;
        }
    }
    auto form = [&](const double* u, const double* v) {
        double s = 0;
        for (int64_t i = 0; i < n; ++i) {
            double row = 0;
            for (int64_t j = 0; j < n; ++j) row += m[i * n + j] * v[j];
            s += u[i] * row;
        }
        return s;
    };
    const double aa = form(a, a);
    if (y == 0) return pr * pr / aa;
    const double bb = form(b, b);
    const double ba = form(b, a);
    return (pi * pi * aa + pr * pr * bb - 2 * pr * pi * ba) / (bb * aa - ba * ba);
}

namespace {

void colourOf(double r, int64_t c, const double* thresholds, const uint8_t* colours,
              uint8_t* rgb) {
    if (c > 0) {
        for (int64_t j = 0; j < c; ++j) {
            if (r < thresholds[j] || (std::isnan(r) && j == 0)) {
                std::memcpy(rgb, colours + 3 * j, 3);
                return;
            }
        }
        rgb[0] = rgb[1] = rgb[2] = 255;
        return;
    }
    if (r > 4) {
        rgb[0] = rgb[1] = rgb[2] = 255;
    } else if (r > 1) {
        rgb[0] = rgb[1] = rgb[2] = 204;
    } else if (r > 0.25) {
        rgb[0] = rgb[1] = 102;
        rgb[2] = 255;
    } else if (r > 0.01) {
        rgb[0] = rgb[1] = 0;
        rgb[2] = 255;
    } else {
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

}  // namespace

void drawErlocusImage(const double* p, const double* m, int64_t n, int64_t c,
                      const double* thresholds, const uint8_t* colours, double* scratch,
                      int64_t scratchDoubles, const ScaleRecord& s, const DeviceOps& ops,
                      intptr_t device) {
    if (ops.drawImage == nullptr) return;
    double sx = 1, sy = 1;
    if (ops.getDeviceScale != nullptr) ops.getDeviceScale(&sx, &sy, device);
    if (!(sx > 0) || !(sy > 0)) return;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    getVisibleXRange(s, &x0, &x1);
    getVisibleYRange(s, &y0, &y1);
    const bool alt = s.limitsOnY2 != 0;
    const double yFactor = alt ? s.y2Factor : s.yFactor;
    const bool logX = isLogX(s);
    const bool logY = alt ? isLogY2(s) : isLogY(s);
    const double left = std::fmin(s.plotRect[0], s.plotRect[1]);
    const double right = std::fmax(s.plotRect[0], s.plotRect[1]);
    const double top = std::fmin(s.plotRect[2], s.plotRect[3]);
    const double bottom = std::fmax(s.plotRect[2], s.plotRect[3]);
    // The abscissa of column i: a fixed step on a linear axis; through the
    // inverse mapping one device pixel at a time on a logarithmic one.
    const double dx = sx / s.xFactor;
    auto columnX = [&](int64_t i) {
        if (!logX) return x0 + double(i) * dx;
        double x = 0, yy = 0;
        pixelToData(s, left + double(i) * sx, top, &x, &yy);
        return x;
    };
    int64_t l = 0;
    const int64_t maxColumns = int64_t((right - left) / sx) + 2;
    while (l < maxColumns && columnX(l) < x1) ++l;
    if (l <= 0 || !(dx > 0 || logX)) return;
    const int64_t need = 2 * n + (3 * l + 8) / 8;
    if (need > scratchDoubles) return;
    double* work = scratch;
    uint8_t* red = reinterpret_cast<uint8_t*>(scratch + 2 * n);
    uint8_t* green = red + l;
    uint8_t* blue = green + l;
    auto fillRow = [&](double v) {
        for (int64_t i = 0; i < l; ++i) {
            const double r = evalErlocusResidual(p, m, n, columnX(i), v, work);
            uint8_t rgb[3];
            colourOf(r, c, thresholds, colours, rgb);
            red[i] = rgb[0];
            green[i] = rgb[1];
            blue[i] = rgb[2];
        }
    };
    auto draw = [&](double py) {
        if (py > top && py < bottom) {
            ops.drawImage(left, py, l, 1, 1, 1, red, green, blue, device);
        }
    };
    if (logY) {
        // No real axis to mirror about: every pixel row through the mapping.
        for (double py = std::floor(top / sy + 1) * sy; py < bottom; py += sy) {
            double xx = 0, v = 0;
            pixelToData(s, left, py, &xx, &v);
            fillRow(v);
            draw(py);
        }
        return;
    }
    const double dy = std::fabs(sy / yFactor);
    if (!(dy > 0) || !std::isfinite(dy)) return;
    const double vmax = std::fmax(std::fabs(y0), std::fabs(y1));
    const double vs = y0 * y1 <= 0 ? 0.0 : std::fmin(std::fabs(y0), std::fabs(y1));
    double zero = 0, px = 0, py0 = 0;
    mapToPixels(s, &zero, &zero, nullptr, 1, &px, &py0, nullptr);
    const double row0 = std::floor(py0 / sy + 0.5) * sy;
    int64_t k = int64_t(std::fabs(vs * yFactor) / sy);
    const double rows = (vmax - vs) / dy;
    if (!(rows < 1e7)) return;
    for (double v = vs; v < vmax; v += dy, ++k) {
        fillRow(v >= 0 && v < dy ? 0.0 : v);
        draw(row0 + double(k) * sy);
        if (k > 0) draw(row0 - double(k) * sy);
    }
}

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
    if (freeBytes / 8 < n + 1) return zem::kErrDataOverflow;
    double* copy = reinterpret_cast<double*>(freeStart);
    std::memcpy(copy, pp, size_t(n + 1) * 8);
    double* re = list + *position;
    double* ri = re + n;
    uint8_t unconverged = 0;
    zem::findRealPolyRootsLaguerre(copy, n, re, ri, &unconverged);
    extendLimitsFromData(record->scale, re, ri, nullptr, n);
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
