// The table of the matrix functions, matrix equations and re-entrant
// numerical drivers.

#include "numerics/dense_matrix.h"
#include "numerics/drivers/ode_solvers.h"
#include "numerics/solver_builtins.h"

namespace zem {

// Hands out one static table of rows, each tying a builtin's name to a function, a sub-code and
// the limits on its arguments and results. Names that share a function differ by the sub-code, so
// sqrtm and logm both enter matrixFunctionBuiltin, and ode45 and ode23 both enter odeBuiltin with
// a different coefficient table. The matrix rows go through withScratch, while the drivers from
// quad on are entered directly.
const BuiltinRecord* solverBuiltinTable() {
    // Built once, on the first call, which also fetches the two ODE coefficient tables. The
    // makeMarker row must stay first and tableEnd last.
    static const BuiltinRecord table[] = {
        makeMarker("!ZEM"),
        makeBuiltin("sqrtm", withScratch<matrixFunctionBuiltin>, kSelectSqrtm, 1, 1, 1, 2),
        makeBuiltin("logm", withScratch<matrixFunctionBuiltin>, kSelectLogm, 1, 1, 1, 2),
        makeBuiltin("funm", withScratch<matrixFunctionBuiltin>, kSelectFunm, 2, 2, 1, 2),
        makeBuiltin("care", withScratch<riccatiBuiltin>, kSelectCare, 3, 5, 1, 3),
        makeBuiltin("dare", withScratch<riccatiBuiltin>, kSelectDare, 3, 4, 1, 3),
        makeBuiltin("lyap", withScratch<lyapBuiltin>, 0, 2, 3, 1, 1),
        makeBuiltin("dlyap", withScratch<dlyapBuiltin>, 0, 2, 2, 1, 1),
        makeBuiltin("quad", quadBuiltin, 0, 3, 64, 1, 1),
        makeBuiltin("integral", integralBuiltin, 0, 3, 65, 1, 1),
        makeBuiltin("optimset", optimsetBuiltin, 0, 0, 65, 1, 1),
        makeBuiltin("fminbnd", fminbndBuiltin, 0, 2, 65, 1, 3),
        makeBuiltin("fzero", fzeroBuiltin, 0, 2, 65, 1, 1),
        makeBuiltin("fminsearch", simplexBuiltin, 'm', 2, 65, 1, 3),
        makeBuiltin("fsolve", simplexBuiltin, 's', 2, 65, 1, 3),
        makeBuiltin("lsqcurvefit", simplexBuiltin, 'c', 4, 65, 1, 3),
        makeBuiltin("lsqnonlin", simplexBuiltin, 'l', 2, 65, 1, 3),
        makeBuiltin("fmincon", simplexBuiltin, 'o', 2, 65, 1, 3),
        makeBuiltin("odeset", odesetBuiltin, 0, 0, 65, 1, 1),
        makeBuiltin("ode45", odeBuiltin, dormandPrinceTable(), 3, 65, 0, 5),
        makeBuiltin("ode23", odeBuiltin, bogackiShampineTable(), 3, 65, 0, 5),
        makeBuiltin("ode23s", ode23sBuiltin, 0, 3, 65, 0, 2),
        tableEnd(),
    };
    // The array is static, so the pointer stays good after the return and later calls give the
    // same one.
    return table;
}

}  // namespace zem
