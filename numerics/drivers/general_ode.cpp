// The ODE builtins' way into the general solvers written in ZEM
// (ode_general.zem): the text is compiled once per engine into a library
// of its own, and the builtin enters zem_ode_explicit or
// zem_ode_rosenbrock with its arguments; the solver's outputs become the
// builtin's outputs.

#include <cstring>

#include "compiler/libraries.h"
#include "engine/calls.h"
#include "numerics/drivers/ode_solvers.h"
#include "numerics/drivers/reentrant.h"
#include "numerics/solver_builtins.h"

namespace zem {

namespace {

constexpr const char* kSolverLibrary = "zem_ode_solvers";

// The library of the general solvers, compiled on first use.
int solverLibrary(EngineContext* ctx, int64_t* library) {
    if (int rc = registerLibrary(ctx, kSolverLibrary, -1, 1, library)) return rc;
    if (getFunctionInfo(ctx, "zem_ode_run", nullptr, *library, 0, nullptr, nullptr, nullptr,
                        nullptr, nullptr) == 0) {
        return 0;
    }
    const char* text = odeGeneralSource();
    return compileLibrarySource(ctx, *library, text, int64_t(std::strlen(text)), "", 1, 0, 0);
}

// Pushes a real matrix of rows x cols from values (row after row).
int pushValues(EngineContext* ctx, int64_t rows, int64_t cols, const double* values) {
    double* re = nullptr;
    if (int rc = pushNewMatrix(ctx, rows, cols, &re, nullptr)) return rc;
    if (rows * cols > 0) std::memcpy(re, values, size_t(rows * cols) * sizeof(double));
    return 0;
}

// tspan (double, 2 elements, going forward) and y0 (a double column).
int checkSpanAndStart(EngineContext* ctx, int64_t nargin) {
    int64_t rows = 0, cols = 0;
    double* re = nullptr;
    double* im = nullptr;
    if (getDoubleMatrix(ctx, nargin - 2, &rows, &cols, &re, &im) != 0) return kErrWrongType;
    if (rows * cols != 2) return kErrBadSize;
    if (!(re[1] > re[0])) return kErrBadArg;
    if (getDoubleMatrix(ctx, nargin - 3, &rows, &cols, &re, &im) != 0) return kErrWrongType;
    if (cols > 1) return kErrNonColumnVector;
    return 0;
}

}  // namespace

int startGeneralSolver(EngineContext* ctx, int64_t nargin, int64_t nargout, const double* table) {
    int64_t library = 0;
    if (int rc = solverLibrary(ctx, &library)) return rc;
    // The method: s - 2, q, exponent, default Refine, then the nodes (a
    // row), weights and error weights (columns), a and the dense-output
    // matrix, as laid out in the table.
    const int64_t sm2 = int64_t(table[0]);
    const int64_t s = sm2 + 2;
    const int64_t q = int64_t(table[1]);
    const double* c = table + 4;
    const double* b = c + sm2;
    const double* e = b + (s - 1);
    const double* a = e + s;
    const double* d = a + sm2 * sm2;
    for (int64_t k = 0; k < 4; ++k) {
        if (int rc = pushRealScalar(ctx, table[k])) return rc;
    }
    if (int rc = pushValues(ctx, 1, sm2, c)) return rc;
    if (int rc = pushValues(ctx, s - 1, 1, b)) return rc;
    if (int rc = pushValues(ctx, s, 1, e)) return rc;
    // Element (j, i) of a is a(i+1, j): the table's column-after-column
    // order read row after row.
    if (int rc = pushValues(ctx, sm2, sm2, a)) return rc;
    if (int rc = pushValues(ctx, s, q, d)) return rc;
    // The builtin's arguments go above the method's values.
    rollValues(ctx, nargin + 9, nargin);
    return callFunctionByName(ctx, "zem_ode_explicit", library, nargin + 9, nargout, 1, 0, 1);
}

int ode23sBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    if (nargin < 0) return kErrIllegal;
    if (int rc = checkSpanAndStart(ctx, nargin)) return rc;
    if (int rc = collectDriverOptions(ctx, &nargin, 4, odeOptionTable())) return rc;
    int64_t library = 0;
    if (int rc = solverLibrary(ctx, &library)) return rc;
    return callFunctionByName(ctx, "zem_ode_rosenbrock", library, nargin, nargout, 1, 0, 1);
}

}  // namespace zem
