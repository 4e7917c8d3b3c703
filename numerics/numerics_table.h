#pragma once
// The builtin table of the numerical library: the special functions, the
// integer functions of number theory and the trigonometric functions in
// degrees, in library "!ZEM" (callable from sandboxed code). The host
// registers it before the first worker engine starts; the worker table
// copies its rows by name.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* numericsBuiltinTable();

// The builtins, exported for the table and for tests.
int specialUnaryBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int gammaFamilyBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int hypotBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int coordinateBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int nthrootBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int gammaincBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int betaBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int betaincBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int nchoosekBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int factorBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int isprimeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int gcdLcmBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int jacobiBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int ellipticIntegralBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int ellipkeBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int degreeTrigBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int inverseDegreeTrigBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int atan2dBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
