// erlocus: shades the complex plane by the smallest weighted change of a
// polynomial's lower coefficients that puts a root at each point. The
// builtin stores the polynomial, the weight matrix and the colours as an
// element of kind 48; the renderer computes the image when the subplot is
// drawn (render/erlocus_image.h).

#include <cmath>
#include <cstring>

#include "control/response/response.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "kernels/eigen.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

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
