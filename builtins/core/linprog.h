#pragma once
// The linprog builtin: x = linprog(c, A, b, lb, ub) minimises c*x subject to
// A*x <= b and lb <= x <= ub with the simplex kernel. A builtin-table row:
// linprogBuiltinTable() gives it, ending with an empty row.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int linprog(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

const BuiltinRecord* linprogBuiltinTable();

}  // namespace zem
