#pragma once
// The ODE builtins' shared parts: the option table of odeset, the
// ButcherTables of ode45 and ode23 (the sub-codes of their rows), and the
// start of the general solvers written in ZEM (events, timed events, past
// values; always for ode23s).

#include <cstdint>

#include "engine/engine.h"
#include "engine/options.h"

namespace zem {

const OptionRecord* odeOptionTable();
intptr_t dormandPrinceTable();
intptr_t bogackiShampineTable();

// ode45 / ode23 with events or past values: hands the call (nargin values,
// options collected at argument 4) to the general explicit solver with the
// method's coefficients.
// The ZEM text of the general solvers (zem_ode_explicit, zem_ode_rosenbrock).
const char* odeGeneralSource();

int startGeneralSolver(EngineContext* ctx, int64_t nargin, int64_t nargout, const double* table);

}  // namespace zem
