// Functions of a square matrix through its complex Schur form A = U*T*U':
// sqrtm and logm evaluate their scalar function on the diagonal of T
// themselves; funm calls a user function once per diagonal element. The
// matrix function is then built from T, U and the diagonal values by the
// Parlett recurrence of the kernel.
//
// funm cannot wait for ZEM code: it schedules each call of the user
// function and returns; the engine enters it again with the result on top.
// Between entries its whole state is values on the stack, bottom to top:
// T (the argument's storage), f, U, F (the result being built, complex,
// zero off the diagonal), k (the 1-based diagonal index awaited), and the
// pending call's argument.

#include "numerics/solver_builtins.h"

#include <cmath>

#include "engine/calls.h"
#include "kernels/linalg.h"
#include "numerics/dense_matrix.h"

namespace zem {

namespace {


// Real and imaginary blocks of the complex n-by-n matrix at depth.
void complexBlocks(EngineContext* ctx, int64_t depth, double** re, double** im) {
    int64_t rows = 0;
    int64_t cols = 0;
    getDoubleMatrix(ctx, depth, &rows, &cols, re, im);
}

// The principal square root of a + ib; the cut along the negative real axis
// goes to the upper half-plane for b = 0.
void principalSqrt(double a, double b, double* outRe, double* outIm) {
    *outRe = 0.0;
    *outIm = 0.0;
    if (a == 0.0 && b == 0.0) return;
    // |a + ib| without overflow.
    const double w = std::fabs(a) >= std::fabs(b)
                         ? std::fabs(a) * std::sqrt(1.0 + (b / a) * (b / a))
                         : std::fabs(b) * std::sqrt(1.0 + (a / b) * (a / b));
    if (w == 0.0) return;
    if (a > 0.0) {
        const double s = std::sqrt((a + w) / 2.0);
        *outRe = s;
        *outIm = b / (2.0 * s);
    } else {
        double s = std::sqrt((w - a) / 2.0);
        if (b < 0.0) s = -s;
        *outRe = b / (2.0 * s);
        *outIm = s;
    }
}

// Pushes k and the diagonal element t_kk of T (at depth 3 before the
// pushes) and schedules f (then at depth 4) on it.
int scheduleDiagonalCall(EngineContext* ctx, int64_t k) {
    double* tr = nullptr;
    double* ti = nullptr;
    int64_t rows = 0;
    int64_t n = 0;
    getDoubleMatrix(ctx, 3, &rows, &n, &tr, &ti);
    const double re = tr[(k - 1) * n + (k - 1)];
    const double im = ti != nullptr ? ti[(k - 1) * n + (k - 1)] : 0.0;
    if (int rc = pushRealScalar(ctx, double(k))) return rc;
    if (int rc = pushComplexScalar(ctx, re, im)) return rc;
    return scheduleFunctionCall(ctx, 4, 1, 1, 1);
}

// T, [f,] U, F on the stack (F on top, `extra` values between T and U):
// F := f(A) from its diagonal, then X (and e) replace them.
int finishMatrixFunction(EngineContext* ctx, int64_t extra, int64_t nargout) {
    double* tr = nullptr;
    double* ti = nullptr;
    double* ur = nullptr;
    double* ui = nullptr;
    double* fr = nullptr;
    double* fi = nullptr;
    int64_t n = 0;
    int64_t rows = 0;
    getDoubleMatrix(ctx, 2 + extra, &rows, &n, &tr, &ti);
    complexBlocks(ctx, 1, &ur, &ui);
    complexBlocks(ctx, 0, &fr, &fi);
    uint8_t significantImag = 0;
    double estimate = 0.0;
    computeSchurMatrixFunction(tr, ti, ur, ui, n, fr, fi, &significantImag, &estimate);
    if (!significantImag) {
        if (int rc = makeTopReal(ctx)) return rc;
    }
    dropValues(ctx, 1, 2 + extra);
    if (nargout >= 2) {
        if (int rc = pushRealScalar(ctx, estimate)) return rc;
        rollValues(ctx, 2, 1);
    }
    return 0;
}

int firstEntry(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind) {
    const bool funm = kind == kSelectFunm;
    const int64_t argDepth = nargin - 1;
    int64_t n = 0;
    int64_t cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, argDepth, &n, &cols, &re, &im) != 0) return kErrWrongType;
    if (n != cols) return kErrNonSquareSize;
    if (n == 0) {
        // The function is never called on an empty matrix.
        if (nargin > 1) dropValues(ctx, 0, nargin - 1);
        if (nargout >= 2) {
            if (int rc = pushRealScalar(ctx, 0.0)) return rc;
            rollValues(ctx, 2, 1);
        }
        return 0;
    }
    if (im == nullptr) {
        if (funm) rollValues(ctx, 2, 1);
        if (int rc = makeTopComplex(ctx, nullptr)) return rc;
        if (funm) rollValues(ctx, 2, 1);
    }
    int64_t words = 0;
    if (int rc = checkRoom(ctx, n, n, &words)) return rc;
    if (int rc = checkPushRoom(ctx, 4 * words + 2 * n + 8)) return rc;
    double* ur = nullptr;
    double* ui = nullptr;
    if (int rc = pushNewMatrix(ctx, n, n, &ur, &ui)) return rc;
    double* tr = nullptr;
    double* ti = nullptr;
    complexBlocks(ctx, funm ? 2 : 1, &tr, &ti);
    ScratchVector<double> work(static_cast<size_t>(2 * n));
    if (!computeComplexSchur(tr, ti, n, ur, ui, work.data())) return kErrNoConvergence;
    if (int rc = pushZeroMatrix(ctx, n, n, 1)) return rc;
    if (funm) return scheduleDiagonalCall(ctx, 1);
    double* fr = nullptr;
    double* fi = nullptr;
    complexBlocks(ctx, 0, &fr, &fi);
    complexBlocks(ctx, 2, &tr, &ti);
    for (int64_t k = 0; k < n; ++k) {
        const double a = tr[k * n + k];
        const double b = ti[k * n + k];
        if (kind == kSelectSqrtm) {
            principalSqrt(a, b, &fr[k * n + k], &fi[k * n + k]);
        } else {
            fr[k * n + k] = 0.5 * std::log(a * a + b * b);
            fi[k * n + k] = std::atan2(b, a);
        }
    }
    return finishMatrixFunction(ctx, 0, nargout);
}

// funm entered again: the user function's results lie on top.
int reentry(EngineContext* ctx, int64_t results, int64_t nargout) {
    if (results < 1) return kErrWrongType;
    if (results > 1) dropValues(ctx, 1, results - 1);
    int64_t rows = 0;
    int64_t cols = 0;
    double* vr = nullptr;
    double* vi = nullptr;
    if (getDoubleMatrix(ctx, 0, &rows, &cols, &vr, &vi) != 0) return kErrWrongType;
    if (rows * cols != 1) return kErrNonVector;
    const double valueRe = vr[0];
    const double valueIm = vi != nullptr ? vi[0] : 0.0;
    popValue(ctx);
    double k = 0.0;
    if (popRealScalar(ctx, &k) != 0) return kErrIllegal;
    double* fr = nullptr;
    double* fi = nullptr;
    int64_t n = 0;
    getDoubleMatrix(ctx, 0, &rows, &n, &fr, &fi);
    const int64_t kk = int64_t(k);
    if (kk < 1 || kk > n || fi == nullptr) return kErrIllegal;
    fr[(kk - 1) * n + (kk - 1)] = valueRe;
    fi[(kk - 1) * n + (kk - 1)] = valueIm;
    if (kk < n) return scheduleDiagonalCall(ctx, kk + 1);
    return finishMatrixFunction(ctx, 1, nargout);
}

}  // namespace

int matrixFunctionBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind) {
    if (nargin < 0) return reentry(ctx, -1 - nargin, nargout);
    return firstEntry(ctx, nargin, nargout, kind);
}

}  // namespace zem
