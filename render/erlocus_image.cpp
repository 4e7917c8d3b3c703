// The erlocus image, computed at drawing time from the kind-48 element.

#include "render/erlocus_image.h"

#include <cmath>
#include <cstring>

namespace orv {

namespace {

// A payload count: a whole number from 0 to limit, or -1.
int64_t countOf(double v, int64_t limit) {
    // The negated test also rejects NaN, and it runs before the cast because converting a double
    // outside the int64_t range is undefined. 2.5 gives -1 and 3.0 gives 3.
    if (!(v >= 0) || v > double(limit) || v != std::floor(v)) return -1;
    return int64_t(v);
}

}  // namespace

// The pieces are written once every check has passed, so a false answer leaves *out as it was.
// They point into the payload, which must therefore outlive them.
bool decodeErlocusPayload(const double* payload, int64_t length, ErlocusPieces* out) {
    if (payload == nullptr || out == nullptr || length < 3) return false;
    // n(n + 1) + 3 <= length bounds n by the square root of the length.
    const int64_t n = countOf(payload[0], int64_t(std::sqrt(double(length))) + 1);
    // This check also keeps payload[at] in range, since at is n(n + 1) + 2. For n = 2 the
    // coefficients sit at 1 to 3, the matrix at 4 to 7 and c at 8, so at least 9 doubles are
    // needed.
    if (n < 0 || n * (n + 1) + 3 > length) return false;
    const int64_t at = 1 + (n + 1) + n * n;  // position of c
    const int64_t c = countOf(payload[at], length);
    if (c < 0) return false;
    // Bytes rounded up to whole doubles: c = 3 has 9 colour bytes and takes 2. With n = 2 the
    // whole payload is then 6 + 3 + 2 + 3 = 14 doubles.
    const int64_t packed = (3 * c + 7) / 8;
    if (n * (n + 1) + c + packed + 3 != length) return false;
    out->n = n;
    out->p = payload + 1;
    out->m = payload + 2 + n;
    out->c = c;
    out->thresholds = c > 0 ? payload + at + 1 : nullptr;
    out->colours = c > 0 ? reinterpret_cast<const uint8_t*>(payload + at + 1 + c) : nullptr;
    return true;
}

// The coefficients run from the highest power down. The result is squared, which is why the
// thresholds are stored squared. With n = 0 the divisor is 0 and the result is infinite or NaN,
// which colourOf accepts.
double evalErlocusResidual(const double* p, const double* m, int64_t n, double x, double y,
                           double* scratch) {
    // P(s) by Horner's rule.
    double pr = p[0], pi = 0;
    for (int64_t k = 1; k <= n; ++k) {
        // The new real part waits in r because the next line still needs the old pr. For p = 1, 0,
        // 1 at s = j, the pair (pr, pi) goes (1, 0), (0, 1), (0, 0): a root.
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
        // Filled from the end, since each power is the next entry times s. a holds the real parts
        // and b the imaginary parts.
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
    // On the real axis b is all zero, so the general formula below would divide 0 by 0.
    if (y == 0) return pr * pr / aa;
    const double bb = form(b, b);
    const double ba = form(b, a);
    // This applies the inverse of the 2 by 2 matrix (aa, ba; ba, bb) to the vector (pr, pi). For p
    // = 1, 0, 2, identity weights and s = j: pr = 1, pi = 0, aa = bb = 1, ba = 0, so the result is
    // 1.
    return (pi * pi * aa + pr * pr * bb - 2 * pr * pi * ba) / (bb * aa - ba * ba);
}

namespace {

void colourOf(double r, int64_t c, const double* thresholds, const uint8_t* colours,
              uint8_t* rgb) {
    if (c > 0) {
        for (int64_t j = 0; j < c; ++j) {
            // The first threshold above r wins, so they must ascend for each to have its own band;
            // an r equal to a threshold falls into the next band. NaN compares false with
            // everything and is given the first colour explicitly.
            if (r < thresholds[j] || (std::isnan(r) && j == 0)) {
                std::memcpy(rgb, colours + 3 * j, 3);
                return;
            }
        }
        rgb[0] = rgb[1] = rgb[2] = 255;
        return;
    }
    // The limits are the squares of 2, 1, 0.5 and 0.1. NaN fails each test and ends up black.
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

// At most this many pixel rows or columns are computed: more than any
// device shows, few enough that the loops always end.
constexpr double kMaxPixels = 1e7;

}  // namespace

void drawErlocusImage(const double* p, const double* m, int64_t n, int64_t c,
                      const double* thresholds, const uint8_t* colours, double* scratch,
                      int64_t scratchDoubles, const ScaleRecord& s, const DeviceOps* ops,
                      intptr_t device) {
    if (ops == nullptr || ops->drawImage == nullptr || p == nullptr || scratch == nullptr) return;
    // Dividing the scratch size, rather than doubling n, keeps a huge n from overflowing.
    if (n < 0 || n > scratchDoubles / 2 || (n > 0 && m == nullptr)) return;
    if (c > 0 && (thresholds == nullptr || colours == nullptr)) c = 0;
    double sx = 1, sy = 1;
    if (ops->getDeviceScale != nullptr) ops->getDeviceScale(&sx, &sy, device);
    if (!(sx > 0) || !(sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    getVisibleXRange(s, &x0, &x1);
    getVisibleYRange(s, &y0, &y1);
    for (double edge : s.plotRect)
        if (!std::isfinite(edge)) return;
    const bool alt = s.limitsOnY2 != 0;
    const double yFactor = alt ? s.y2Factor : s.yFactor;
    const bool logX = isLogX(s);
    const bool logY = alt ? isLogY2(s) : isLogY(s);
    const double left = std::fmin(s.plotRect[0], s.plotRect[1]);
    const double right = std::fmax(s.plotRect[0], s.plotRect[1]);
    const double top = std::fmin(s.plotRect[2], s.plotRect[3]);
    const double bottom = std::fmax(s.plotRect[2], s.plotRect[3]);
    const double columns = (right - left) / sx;
    if (!(columns >= 0) || columns > kMaxPixels) return;
    if (!((bottom - top) / sy <= kMaxPixels)) return;
    // The abscissa of column i: a fixed step on a linear axis; through the
    // inverse mapping one device pixel at a time on a logarithmic one.
    const double dx = sx / s.xFactor;
    auto columnX = [&](int64_t i) {
        // Multiplying the index by the step avoids the rounding error that repeated addition would
        // build up.
        if (!logX) return x0 + double(i) * dx;
        double x = 0, yy = 0;
        pixelToData(s, left + double(i) * sx, top, &x, &yy);
        return x;
    };
    if (!(dx > 0 || logX)) return;
    int64_t l = 0;
    // The two extra columns leave room for a partial last column and for rounding, and the cap
    // ends the loop even if columnX does not reach x1.
    const int64_t maxColumns = int64_t(columns) + 2;
    while (l < maxColumns && columnX(l) < x1) ++l;
    if (l <= 0) return;
    // The evaluator's 2n doubles come first, then three planes of l bytes rounded up to doubles: l
    // = 5 needs 15 bytes and gets 2 doubles.
    const int64_t need = 2 * n + (3 * l + 8) / 8;
    if (need > scratchDoubles) return;
    double* work = scratch;
    uint8_t* red = reinterpret_cast<uint8_t*>(scratch + 2 * n);
    uint8_t* green = red + l;
    uint8_t* blue = green + l;
    // Computing and drawing are separate so that one computed row can be drawn twice, above and
    // below the real axis.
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
            ops->drawImage(left, py, l, 1, 1, 1, red, green, blue, device);
        }
    };
    if (logY) {
        // No real axis to mirror about: every pixel row through the mapping.
        const double first = std::floor(top / sy + 1) * sy;
        for (int64_t k = 0;; ++k) {
            const double py = first + double(k) * sy;
            if (!(py < bottom)) break;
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
    // The loop runs over |y|: a range of -3 to 5 is covered by 0 to 5, and -5 to -2 by 2 to 5.
    // Rows of the mirror half that are not visible are dropped in draw.
    const double vs = y0 * y1 <= 0 ? 0.0 : std::fmin(std::fabs(y0), std::fabs(y1));
    double zero = 0, px = 0, py0 = 0;
    mapToPixels(s, &zero, &zero, nullptr, 1, &px, &py0, nullptr);
    // The real axis is snapped to the device's pixel grid, so both mirrored rows land on whole
    // device pixels.
    const double row0 = std::floor(py0 / sy + 0.5) * sy;
    // Device rows between the real axis and the first visible value: vs = 2 with a factor of -50
    // and sy = 1 skips 100 rows, so drawing starts at row0 plus and minus 100.
    const double skipped = std::fabs(vs * yFactor) / sy;
    const double rows = (vmax - vs) / dy;
    if (!(rows < kMaxPixels) || !(skipped < 9e15) || !std::isfinite(row0)) return;
    // Rows are counted, not stepped by adding dy, so that a step below the
    // resolution of v still ends.
    const int64_t count = int64_t(std::ceil(rows));
    const int64_t firstRow = int64_t(skipped);
    for (int64_t i = 0; i < count; ++i) {
        const double v = vs + double(i) * dy;
        if (!(v < vmax)) break;
        const int64_t k = firstRow + i;
        // A first row less than one step from the axis is evaluated at exactly 0, which selects
        // the real-axis formula of evalErlocusResidual.
        fillRow(v >= 0 && v < dy ? 0.0 : v);
        draw(row0 + double(k) * sy);
        // Row 0 is the axis itself and is its own mirror image, so it is drawn once.
        if (k > 0) draw(row0 - double(k) * sy);
    }
}

}  // namespace orv
