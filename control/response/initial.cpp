// initial and dinitial: the free response of a state-space system from an
// initial state, computed as the impulse response of (A, x0, C) or, in
// discrete time, of (A, A x0, C, C x0).

#include <cmath>
#include <cstring>

#include "control/response/response.h"
#include "control/response/response_args.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/plot_memory.h"
#include "ov/ov_errors.h"
#include "plots/plot_frame.h"

namespace orv {

namespace {

// Reads a state-space system and an initial state from the engine stack and passes them to
// computeTimeResponse, with a vector built from the initial state in place of the input matrix.
// Both builtins go through runInitial, which opens the plot frame, to plotInitial, which does the
// work. When no outputs are requested, the system itself is also stored in the plot list.
// Arguments are located by depth from the top of the stack, so optional ones must be removed in
// order.
struct Matrix {
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
};

// Complex matrices are refused with the same error as other types, so callers need to look only at
// re, stored row by row.
int readMatrix(zem::EngineContext* ctx, int64_t depth, Matrix* out) {
    double* im = nullptr;
    if (!isPlainDouble(ctx, depth) ||
        zem::getDoubleMatrix(ctx, depth, &out->rows, &out->cols, &out->re, &im) != 0 ||
        im != nullptr) {
        return zem::kErrWrongType;
    }
    return 0;
}

int plotInitial(bool discrete, zem::EngineContext* ctx, int64_t nargin, int64_t nargout,
                SubplotRecord* record, double* list, int64_t capacity, int64_t* position,
                const DrawStyle& defaultStyle) {
    if (int rc = zem::checkArgSignature(ctx, nargin, nullptr)) return rc;
    double id = -1;
    bool haveId = false;
    if (int rc = takeNamedId(ctx, &nargin, 1, &id, &haveId)) return rc;
    // Turns a 1-based argument number into a stack depth: with nargin = 5, argument 1 is at depth
    // 4. nargin is captured by reference, so depths stay right after a value is removed and nargin
    // lowered.
    auto depthOf = [&](int64_t k) { return nargin - k; };
    const int64_t extraT = discrete ? 1 : 0;
    // In the short form this place holds the first argument after x0, an option or style; in the
    // long form it holds D, or Ts in discrete time. A plain number there therefore selects the
    // long form.
    const bool longForm = nargin >= 5 + extraT && isPlainDouble(ctx, depthOf(4 + extraT));
    const int64_t base = (longForm ? 5 : 3) + extraT;
    if (nargin < base) return zem::kErrWrongType;
    // Options: one structure directly above x0.
    bool haveOptions = false;
    if (nargin >= base + 1) {
        if (int rc = gatherResponseOptions(ctx, &nargin, base, &haveOptions)) return rc;
    }
    const int64_t fixedArgs = base + (haveOptions ? 1 : 0);
    int64_t remaining = nargin - (haveOptions ? 1 : 0);
    if (remaining > base + 2) return zem::kErrBadArg;
    // The id is accepted only together with styles and lies above them. It has to be popped first,
    // since the styles are read at depth 0 below.
    if (remaining >= base + 2) {
        if (int rc = zem::popRealScalar(ctx, &id)) return rc;
        --nargin;
        --remaining;
    }
    const DrawStyle* styles = nullptr;
    int64_t styleCount = 0;
    if (remaining >= base + 1) {
        DrawStyle* array = nullptr;
        if (int rc = readDrawStyles(ctx, 0, &defaultStyle, &array, &styleCount)) return rc;
        styles = array;  // the value stays on top until the end
    }
    (void)fixedArgs;
    int64_t freeBytes = 0;
    zem::Word* freeStart = nullptr;
    zem::getFreeDataSpace(ctx, &freeBytes, &freeStart);
    if (freeBytes < 512) return zem::kErrDataOverflow;
    char* scratch = reinterpret_cast<char*>(freeStart) + 512;
    const int64_t scratchBytes = freeBytes - 512;

    // The system arguments, 1-based: A, [B,] C, [D,] [Ts,] x0.
    Matrix a, b, c, dm, x0;
    const int64_t x0Arg = base;
    // x0 is read first because its length n is what A, B and C are checked against.
    if (int rc = readMatrix(ctx, depthOf(x0Arg), &x0)) return rc;
    if (x0.cols > 1) return zem::kErrNonColumnVector;
    const int64_t n = x0.rows;
    double ts = 1;
    if (discrete) {
        if (int rc = zem::getRealScalar(ctx, depthOf(base - 1), &ts)) return rc;
        if (!(ts > 0 && std::isfinite(ts))) return zem::kErrBadArg;
    }
    if (int rc = readMatrix(ctx, depthOf(1), &a)) return rc;
    int64_t ny = 0;
    if (longForm) {
        if (int rc = readMatrix(ctx, depthOf(2), &b)) return rc;
        if (int rc = readMatrix(ctx, depthOf(3), &c)) return rc;
        if (int rc = readMatrix(ctx, depthOf(4), &dm)) return rc;
        // An empty D gives no output count, so ny then comes from the rows of C. B and D serve
        // only for size checks, as the free response does not depend on them.
        ny = dm.rows * dm.cols == 0 ? 0 : dm.rows;
    } else {
        if (int rc = readMatrix(ctx, depthOf(2), &c)) return rc;
    }
    const int64_t nu = longForm ? dm.cols : 0;
    if (ny != 0 && c.rows * c.cols != 0 && c.rows != ny) return zem::kErrIncompSize;
    if (ny == 0) ny = c.rows;
    if (c.cols != n) return zem::kErrIncompSize;
    if (longForm && ((b.cols != 0 && b.cols != nu) || (b.rows != 0 && b.rows != n)))
        return zem::kErrIncompSize;
    if (a.rows != n || a.cols != n) return zem::kErrIncompSize;

    if (nargout < 1) {
        if (*position == 0) {
            if (!appendSubplotStart(list, capacity, position, 0)) return kOvPlotOverflow;
            resetAutoLimits(record->scale, false);
        }
        // The payload is [Ts,] n, ny, A, C, x0, and must match the writes below. A discrete system
        // with n = 2 and ny = 1 takes 1 + 2 + 4 + 2 + 2 = 11 words after the 4 header words.
        const int64_t payload = extraT + 2 + n * n + ny * n + n;
        if (*position + 4 + payload > capacity) return kOvPlotOverflow;
        double* h = list + *position;
        h[0] = double(discrete ? kRespDInitial : kRespInitial);
        h[1] = id;
        h[2] = 1;
        h[3] = double(payload);
        double* w = h + 4;
        if (discrete) *w++ = ts;
        *w++ = double(n);
        *w++ = double(ny);
        std::memcpy(w, a.re, size_t(n * n) * 8);
        w += n * n;
        std::memcpy(w, c.re, size_t(ny * n) * 8);
        w += ny * n;
        std::memcpy(w, x0.re, size_t(n) * 8);
        *position += 4 + payload;
    }
    // Styles and the products in the scratch.
    const int64_t need = ny * int64_t(sizeof(DrawStyle)) + 8 * (ny + (discrete ? n + ny : 0));
    if (need > scratchBytes) return kOvPlotOverflow;
    DrawStyle* styleCopy = reinterpret_cast<DrawStyle*>(scratch);
    for (int64_t k = 0; k < ny; ++k)
        styleCopy[k] = styleCount > 0 ? styles[k % styleCount] : defaultStyle;
    double* products = reinterpret_cast<double*>(scratch + ny * int64_t(sizeof(DrawStyle))) + ny;
    ResponseSystem sys{};
    sys.stateSpace = true;
    sys.a = a.re;
    sys.c = c.re;
    sys.n = n;
    sys.m = 1;
    sys.p = ny;
    // A continuous impulse through the input column x0 sets the state to x0 at once, so no direct
    // term is needed.
    if (!discrete) {
        sys.b = x0.re;
        sys.d = nullptr;
    } else {
        // A discrete impulse reaches the state one step later, so the column is A x0 and the
        // direct term C x0 supplies sample 0. With A = 0.5, C = 2 and x0 = 4 these are 2 and 8,
        // and the output runs 8, 4, 2.
        double* ax0 = products;
        double* cx0 = products + n;
        for (int64_t i = 0; i < n; ++i) {
            double v = 0;
            for (int64_t j = 0; j < n; ++j) v += a.re[i * n + j] * x0.re[j];
            ax0[i] = v;
        }
        for (int64_t i = 0; i < ny; ++i) {
            double v = 0;
            for (int64_t j = 0; j < n; ++j) v += c.re[i * n + j] * x0.re[j];
            cx0[i] = v;
        }
        sys.b = ax0;
        sys.d = cx0;
    }
    ResponseCall call{};
    call.ctx = ctx;
    call.nargout = nargout;
    call.list = list;
    call.capacity = capacity;
    call.position = position;
    call.sys = &sys;
    call.discrete = discrete;
    call.t = ts;
    call.optionDepth = haveOptions ? depthOf(base + 1) : -1;
    call.styles = styleCopy;
    call.id = id;
    call.index = 1;
    call.record = record;
    if (int rc = computeTimeResponse(call, true)) return rc;
    // Requested results lie on top of the arguments, so the drop starts beneath them. nargin no
    // longer counts an id popped earlier.
    zem::dropValues(ctx, nargout >= 1 ? nargout : 0, nargin);
    if (nargout < 0) return zem::pushVoid(ctx);
    return 0;
}

int runInitial(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, bool discrete) {
    PlotFrame f{};
    if (int rc = openPlotFrame(ctx, kFrameCreateFigure, &f)) return rc;
    const int rc = plotInitial(discrete, f.ctx, nargin, nargout, f.record, f.list, f.capacity,
                               f.position, f.style->draw);
    // With outputs requested no record is added here, so the plot is not marked as changed.
    if (rc == 0 && nargout < 1) markPlotChanged(f);
    return rc;
}

}  // namespace

int initialBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runInitial(ctx, nargin, nargout, false);
}

int dinitialBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return runInitial(ctx, nargin, nargout, true);
}

}  // namespace orv
