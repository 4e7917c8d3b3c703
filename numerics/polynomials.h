#pragma once
// Polynomial builtins (polyval, polyder, polyint, roots, poly) over
// coefficient vectors held highest power first, in library "!ZEM" (callable
// from sandboxed code). The host registers the table after the distributions
// table; the worker table copies its rows by name.

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* polynomialBuiltinTable();

}  // namespace zem
