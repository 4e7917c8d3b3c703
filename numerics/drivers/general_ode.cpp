// The general ODE solvers (events, timed events, past values, and ode23s):
// functions written in ZEM that the ODE builtins hand their calls to.

#include "numerics/drivers/ode_solvers.h"
#include "numerics/solver_builtins.h"

namespace zem {

int startGeneralSolver(EngineContext*, int64_t, int64_t, const double*) {
    return kErrNotSupported;
}

int ode23sBuiltin(EngineContext*, int64_t, int64_t, intptr_t) { return kErrNotSupported; }

}  // namespace zem
