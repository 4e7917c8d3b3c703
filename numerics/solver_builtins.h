#pragma once
// Matrix functions, matrix equations and the builtins that call a user
// function many times (integration, optimisation, root finding, ODE
// solvers). All their rows stand in one table, solverBuiltinTable(), in
// library "!ZEM" (callable from sandboxed code); the host registers it
// before the first worker engine starts, and the worker table copies its
// rows by name.
//
// The re-entrant builtins keep their whole state on the data stack between
// the calls of the user function they schedule: they are entered again
// with nargin = -1 - (number of results) and the results on top.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Sub-codes of the rows that share a function.
constexpr intptr_t kSelectSqrtm = 's';
constexpr intptr_t kSelectLogm = 'l';
constexpr intptr_t kSelectFunm = 'f';
constexpr intptr_t kSelectCare = 'c';
constexpr intptr_t kSelectDare = 'd';

// sqrtm, logm, funm (by the sub-code).
int matrixFunctionBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind);
// care, dare (by the sub-code); lyap; dlyap.
int riccatiBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind);
int lyapBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dlyapBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// quad and integral (Romberg).
int quadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int integralBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// optimset, fminbnd, fzero and the simplex family (fminsearch 'm', fsolve
// 's', lsqnonlin 'l', lsqcurvefit 'c', fmincon 'o').
int optimsetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int fminbndBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int fzeroBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int simplexBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t kind);

// odeset; ode45 and ode23 (the sub-code is the method's ButcherTable);
// ode23s.
int odesetBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int odeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t table);
int ode23sBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

const BuiltinRecord* solverBuiltinTable();

}  // namespace zem
