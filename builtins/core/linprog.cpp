// Linear programming builtin over the simplex kernel.

#include "builtins/core/linprog.h"

#include <cstring>

#include "kernels/simplex.h"

namespace zem {

namespace {

// Solves a linear program given as matrices on the stack, working in the arguments' own storage.
// The arguments are read by depth and their sizes checked before anything is changed; then the
// cost vector is negated, the kernel runs in scratch space, and its solution overwrites the cost
// vector. Finally the arguments are dropped and the solution becomes a column in their place.
struct MatrixArg {
    int64_t rows = 0;
    int64_t columns = 0;
    double* re = nullptr;  // real parts (a complex argument counts by them)
};

int readMatrix(EngineContext* ctx, int64_t depth, MatrixArg* out, int wrongType) {
    double* im = nullptr;
    if (getDoubleMatrix(ctx, depth, &out->rows, &out->columns, &out->re, &im) != 0) {
        return wrongType;
    }
    return 0;
}

}  // namespace

int linprog(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    (void)nargout;
    (void)data;
    if (nargin < 3) return kErrTooFewArgin;
    if (nargin > 5) return kErrTooManyArgin;

    MatrixArg c, a, b, lb, ub;
    // The constraint matrix is read first, so its wrong type (47) is reported ahead of a wrong
    // type in c, which lies deeper.
    if (int rc = readMatrix(ctx, nargin - 2, &a, kErrWrongType47)) return rc;
    if (int rc = readMatrix(ctx, nargin - 1, &c, kErrWrongType)) return rc;
    if (int rc = readMatrix(ctx, nargin - 3, &b, kErrWrongType)) return rc;
    if (nargin >= 4) {
        if (int rc = readMatrix(ctx, nargin - 4, &lb, kErrWrongType)) return rc;
    }
    if (nargin >= 5) {
        if (int rc = readMatrix(ctx, 0, &ub, kErrWrongType)) return rc;
    }

    const int64_t m = a.rows;
    // Without constraint rows the number of unknowns comes from the length of c.
    const int64_t n = m > 0 ? a.columns : c.rows * c.columns;
    if (n > 0 && (c.rows != 1 || c.columns != n)) return kErrIncompSize;
    if (n == 0 && c.rows * c.columns != 0) return kErrIncompSize;
    if (b.rows != m || b.columns > 1) return kErrIncompSize;
    // Bounds may have fewer than n entries, and omitted ones keep the 0-by-0 default; the kernel
    // is told how many there are.
    if (lb.rows > n || lb.columns > 1 || ub.rows > n || ub.columns > 1) return kErrIncompSize;

    const int64_t words = linearProgramBufferWords(m, n);
    if (words < 0) return kErrDataOverflow;
    Word* buffer = nullptr;
    if (int rc = reserveScratch(ctx, words, &buffer)) return rc;

    // Minimising c*x is maximising -c*x. The sign changes only after the checks and the
    // reservation have succeeded.
    for (int64_t j = 0; j < n; ++j) c.re[j] = -c.re[j];
    const int64_t nLb = lb.rows * lb.columns;
    const int64_t nUb = ub.rows * ub.columns;
    if (solveLinearProgram(a.re, b.re, c.re, m, n, lb.re, nLb, ub.re, nUb, c.re, buffer) == 0) {
        return kErrNoConvergence;
    }

    // c is the deepest argument: once every argument is gone, a new column
    // pushed in its place starts where c's elements lie, and holds x.
    double* x = c.re;
    dropValues(ctx, 0, nargin);
    double* column = nullptr;
    if (int rc = pushNewMatrix(ctx, n, 1, &column, nullptr)) return rc;
    // The new column may overlap the old elements, hence a move that tolerates it. This relies on
    // the drop and the push leaving those words untouched.
    if (n > 0 && column != x) std::memmove(column, x, size_t(n) * sizeof(double));
    return 0;
}

const BuiltinRecord* linprogBuiltinTable() {
    // Static, because the caller keeps using the returned pointer.
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("linprog", linprog, 0, 3, 5, 1, 1),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
