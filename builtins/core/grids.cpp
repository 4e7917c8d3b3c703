// Grids through reshaping and repmat, and spaced vectors.

#include "builtins/core/grids.h"

#include <cmath>

#include "builtins/core/rearrange.h"

namespace zem {

// Builds coordinate grids by giving each vector its own dimension through a reshape and then
// repeating it along the others, and computes rows of evenly spaced values element by element.
// Both work on the engine's stack and leave the first result on top. The grid code depends on the
// stack order: each round rolls the deepest unused argument to the top, where its finished grid
// stays.
int ndgrid(EngineContext* ctx, int64_t nargin, int64_t nargout, uint8_t meshgridFlag) {
    if (nargout < 1) nargout = 1;
    if (nargin > kMaxDims || nargout > kMaxDims) return kErrOutOfRangeArg;
    if (nargin < 1) return kErrIllegal;
    if (meshgridFlag && (nargin > 2 || nargout > 2)) return kErrTooManyArgin;
    if (meshgridFlag && nargin == 2) rollValues(ctx, 2, 1);  // y first
    int64_t counts[kMaxDims];
    for (int64_t k = 0; k < nargin; ++k) {
        int64_t count = 0;
        if (int rc = getDims(ctx, nargin - 1 - k, nullptr, nullptr, &count)) {
            return rc == kErrWrongType ? kErrWrongType47 : rc;
        }
        counts[k] = count;
    }
    // A meshgrid builds both grids even when one result is wanted; the surplus one is dropped at
    // the end.
    const int64_t q = meshgridFlag ? 2 : nargout;
    int64_t c = nargin;
    if (c == 1 && q > 1) {
        // One argument is copied until there is one per grid, and the copies share its element
        // count.
        for (int64_t k = 1; k < q; ++k) {
            if (int rc = duplicateValues(ctx, 0, 1)) return rc;
            counts[k] = counts[0];
        }
        c = q;
    } else if (q > c) {
        return kErrTooManyArgout;
    }
    for (int64_t j = 0; j < q; ++j) {
        rollValues(ctx, c, 1);  // the deepest argument not yet used
        int64_t shape[kMaxDims];
        // For vectors of 3 and 2 elements, the first is shaped 3-by-1 and repeated [1 2], the
        // second 1-by-2 and repeated [3 1], so both grids are 3-by-2.
        for (int64_t k = 0; k < c; ++k) shape[k] = k == j ? counts[j] : 1;
        if (int rc = reshapeTop(ctx, c, shape)) return rc;
        double* row = nullptr;
        if (int rc = pushNewMatrix(ctx, 1, c, &row, nullptr)) return rc;
        for (int64_t k = 0; k < c; ++k) row[k] = k == j ? 1.0 : double(counts[k]);
        if (int rc = repmat(ctx, 2)) return rc;
    }
    // Arguments left over lie below the results.
    if (c > q) dropValues(ctx, q, c - q);
    if (meshgridFlag) {
        // Y below X; X is the first result.
        if (nargout == 1) dropValues(ctx, 1, 1);
        return 0;
    }
    // The grids were finished in argument order, with the last on top, so they are turned round.
    reverseValues(ctx, q);
    return 0;
}

int linspace(EngineContext* ctx, int64_t nargin, uint8_t logarithmic) {
    if (nargin < 2 || nargin > 3) return kErrIllegal;
    if (int rc = checkArgSignature(ctx, nargin, "CC[R")) return rc;
    int64_t n = 50;
    if (nargin == 3) {
        if (int rc = getIntegerScalar(ctx, 0, 0, &n)) return rc;
        popValue(ctx);
        if (n < 0) n = 0;
    }
    double br = 0;
    double bi = 0;
    double ar = 0;
    double ai = 0;
    // The end point b lies above a and is popped first.
    if (int rc = popComplexScalar(ctx, &br, &bi)) return rc;
    if (int rc = popComplexScalar(ctx, &ar, &ai)) return rc;
    const bool complex = ai != 0.0 || bi != 0.0;
    double* re = nullptr;
    double* im = nullptr;
    if (int rc = pushNewMatrix(ctx, 1, n, &re, complex ? &im : nullptr)) return rc;
    for (int64_t i = 0; i < n; ++i) {
        double x = 0;
        double y = 0;
        // The ends are copied instead of computed, so rounding cannot shift them. The interior
        // branch is reached only with n of 3 or more, so steps is at least 2.
        if (i == 0) {
            x = ar;
            y = ai;
        } else if (i == n - 1) {
            x = br;
            y = bi;
        } else {
            const double di = double(i);
            const double steps = double(n - 1);
            // From 0 to 1 with n = 5, index 1 gives 1 * 1 / 4 + 0 = 0.25.
            x = di * (br - ar) / steps + ar;
            y = di * (bi - ai) / steps + ai;
        }
        if (logarithmic) {
            const double magnitude = std::pow(10.0, x);
            if (complex) {
                // Uses 10^(x + iy) = 10^x * (cos(y ln 10) + i sin(y ln 10)). The magnitude is
                // taken first because x is overwritten next.
                const double angle = y * 2.302585092994045684;  // ln 10
                x = magnitude * std::cos(angle);
                y = magnitude * std::sin(angle);
            } else {
                x = magnitude;
            }
        }
        re[i] = x;
        if (im) im[i] = y;
    }
    return 0;
}

}  // namespace zem
