#pragma once
// The builtin table of the matrix decompositions (eig, svd, norm, lu, qr,
// schur, hess, chol, expm, balance, rank, cond, pinv, orth, null,
// householder, householderapply), in library "!ZEM" (callable from
// sandboxed code). The host registers it before the first worker engine
// starts; the worker table copies its rows by name.

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* linalgBuiltinTable();

}  // namespace zem
