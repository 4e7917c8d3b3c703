/*
 * Declares the native functions behind the "xml" library, which share one signature so that a
 * single table of function pointers can hold them. Each call gets the engine context, two signed
 * 64-bit counts and a pointer-sized integer, and answers with an int. No argument or result values
 * appear in the parameter list, so a function has to reach them through the context or the
 * integer. Changing the signature of one function alone would stop it fitting beside the others.
 */
#pragma once
// The builtins of the "xml" library (rows of xmlBuiltinTable).

#include "engine/engine.h"

namespace zem {

int xmlreadstringBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int xmlreadBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int xmlreleaseBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int domDispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int domFieldnamesBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int domSubsrefBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int domGetElementByIdBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int domGetElementsByTagNameBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout,
                                   intptr_t data);
int attrDispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int attrLengthBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int attrFieldnamesBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int attrSubsrefBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

int xmlimportBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// No parser type shows in these signatures, so state that must last from one call to the next has
// to be reached through ctx or data, or be kept outside the arguments.
int saxnewBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int saxDispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int saxnextBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int saxcurrentlineBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int saxcurrentposBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int saxreleaseBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
