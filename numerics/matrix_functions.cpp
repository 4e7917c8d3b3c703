// Functions of a square matrix through its complex Schur form A = U*T*U':
// sqrtm takes the square root of the triangular T column by column (the
// Schur method), logm its logarithm by inverse scaling and squaring; both
// are exact for repeated eigenvalues. funm calls a user function once per
// diagonal element and builds f(T) by the Parlett recurrence of the kernel,
// which answers "no convergence" where the values alone cannot determine
// f(A) (defective, or nearly defective, A). A matrix with a NaN or an
// infinity gives NaN at once.
//
// funm cannot wait for ZEM code: it schedules each call of the user
// function and returns; the engine enters it again with the result on top.
// Between entries its whole state is values on the stack, bottom to top:
// T (the argument's storage), f, U, F (the result being built, complex,
// zero off the diagonal), k (the 1-based diagonal index awaited), and the
// pending call's argument.

#include "numerics/solver_builtins.h"

#include <cmath>
#include <limits>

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

bool allFinite(const double* re, const double* im, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(re[i])) return false;
        if (im != nullptr && !std::isfinite(im[i])) return false;
    }
    return true;
}

// A matrix with a NaN or an infinity: X is all NaN (real), e is 1, and the
// function argument of funm is dropped uncalled.
int answerNaN(EngineContext* ctx, int64_t nargin, int64_t nargout, int64_t n) {
    dropValues(ctx, 0, nargin);
    double* xr = nullptr;
    if (int rc = pushNewMatrix(ctx, n, n, &xr, nullptr)) return rc;
    for (int64_t i = 0; i < n * n; ++i) xr[i] = std::numeric_limits<double>::quiet_NaN();
    if (nargout >= 2) {
        if (int rc = pushRealScalar(ctx, 1.0)) return rc;
        rollValues(ctx, 2, 1);
    }
    return 0;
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

int finishResult(EngineContext* ctx, int64_t extra, int64_t nargout, uint8_t significantImag,
                 double estimate);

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
    if (!computeSchurMatrixFunction(tr, ti, ur, ui, n, fr, fi, &significantImag, &estimate))
        return kErrNoConvergence;
    return finishResult(ctx, extra, nargout, significantImag, estimate);
}

// T, [f,] U, X on the stack: X made real unless its imaginary part is
// significant, T, [f,] U dropped, e pushed after X with two outputs.
int finishResult(EngineContext* ctx, int64_t extra, int64_t nargout, uint8_t significantImag,
                 double estimate) {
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
    if (n > 1 && !allFinite(re, im, n * n)) return answerNaN(ctx, nargin, nargout, n);
    if (im == nullptr) {
        if (funm) rollValues(ctx, 2, 1);
        if (int rc = makeTopComplex(ctx, nullptr)) return rc;
        if (funm) rollValues(ctx, 2, 1);
    }
    int64_t words = 0;
    if (int rc = checkRoom(ctx, n, n, &words)) return rc;
    // U and F (complex), the Schur work, and the logarithm's scratch.
    const int64_t scratch = kind == kSelectLogm ? 6 * words : 0;
    if (int rc = checkPushRoom(ctx, 4 * words + scratch + 2 * n + 8)) return rc;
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
    complexBlocks(ctx, 1, &ur, &ui);
    complexBlocks(ctx, 2, &tr, &ti);
    const double estimate = estimateSchurFunctionError(tr, ti, n);
    if (kind == kSelectSqrtm) {
        computeTriangularSqrt(tr, ti, n, fr, fi);
    } else {
        ScratchVector<double> logWork(static_cast<size_t>(scratch));
        if (!computeTriangularLog(tr, ti, n, fr, fi, logWork.data())) {
            // A singular matrix: the logarithms of the diagonal (-Inf among
            // them) through the recurrence.
            for (int64_t k = 0; k < n; ++k) {
                const double a = tr[k * n + k];
                const double b = ti[k * n + k] + 0.0;
                fr[k * n + k] = std::log(std::hypot(a, b));
                fi[k * n + k] = std::atan2(b, a);
            }
            return finishMatrixFunction(ctx, 0, nargout);
        }
    }
    uint8_t significantImag = 0;
    transformSchurFunction(tr, ti, ur, ui, n, fr, fi, &significantImag);
    return finishResult(ctx, 0, nargout, significantImag, estimate);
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
