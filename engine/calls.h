#pragma once
// Calls decided at run time: name resolution with method dispatch on the
// arguments' classes, calls by name (user functions, native builtins, inline
// builtins), feval and builtin, function references, and the scheduling of a
// user-function call from inside a builtin that is re-entered afterwards
// with nargin = -1 - (number of results).
//
// Names are NUL-terminated. The values of a call (its arguments) lie on top
// of the value stacks, the first argument deepest.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

struct InlineBuiltinRecord;  // compiler/opcodes.h

constexpr int64_t kFunctionRefNameMax = 32;

// nargin, nargout and the varargin / namedargin / varargout flags of a
// function given by name (class::name accepted when className is null).
// Compiles a user function when needed. 122 when unknown. Outputs optional.
int getFunctionInfo(EngineContext* ctx, const char* name, const char* className, int64_t library,
                    uint8_t searchUseList, int64_t* outNargin, int64_t* outNargout,
                    uint8_t* outVarargin, uint8_t* outNamedargin, uint8_t* outVarargout);

// True when a class-precedence entry says class A takes precedence over B.
bool compareClassPrecedence(EngineContext* ctx, int64_t classA, int64_t classB);

// Decides what `name` denotes for a call with nargin arguments on top
// (nargout -1 when unknown). Each output is optional; leaving one out skips
// that kind of callee: outIndex/outClassId (user functions and methods),
// outRecord/outOpcode (native builtins, opcode 360 + global index),
// outInline (inline builtins of the compiler's table). 0 when found; else
// 121 (or the remembered 192/193) raised with the name.
int resolveFunction(EngineContext* ctx, const char* name, int64_t library, int64_t nargin,
                    int64_t nargout, int64_t* outIndex, int64_t* outClassId,
                    const BuiltinRecord** outRecord, int16_t* outOpcode,
                    const InlineBuiltinRecord** outInline);

// Resolves `name` from `library` and enters the call: 0 when it is ready to
// run (the code position is at the callee's first instruction or at the
// call fragment built for a builtin). nargout -1: not given. With saveReturn
// the current code position is the frame's return position.
int callFunctionByName(EngineContext* ctx, const char* name, int64_t library, int64_t nargin,
                       int64_t nargout, uint8_t userOnly, uint8_t skipUser, uint8_t saveReturn);

// The call instruction's quick entry of a compiled user function, by the
// id of its name (a name of at most 32 identifier characters): the frame is
// entered as callFunctionByName does with saveReturn. -1 when the general
// call must decide (methods of object arguments, functions not compiled
// yet, builtins, unknown names); else what entering the function answers.
int callCompiledFunctionById(EngineContext* ctx, int64_t nameId, int64_t library, int64_t nargin,
                             int64_t nargout);

// feval (builtinOnly 0) and builtin (1): `count` values, the function
// deepest, its arguments above it.
int feval(EngineContext* ctx, uint8_t builtinOnly, int64_t library, int64_t count,
          int64_t nargout, uint8_t saveReturn);

// Name of the pending named access at depth, which is replaced there by its
// value; buffer of 33 bytes receives the name with a NUL.
int getFunctionReferenceName(EngineContext* ctx, int64_t depth, char* buffer,
                             int64_t* outNameId);

// First record named `name` whose class id is classId or -classId (any with
// 0), after `after` when given; its global index in outGlobalIndex. Null
// when none.
const BuiltinRecord* findBuiltin(EngineContext* ctx, const char* name,
                                 const BuiltinRecord* after, int64_t classId,
                                 int64_t* outGlobalIndex);

// Name of the library section (the text after '@' or '!') holding record.
const char* getBuiltinLibraryName(EngineContext* ctx, const BuiltinRecord* record);

// Pushes a function reference {int16 length, int16 library, bytes, NUL}.
int pushFunctionReference(EngineContext* ctx, const char* name, int64_t length, int64_t library);
// The same; with `sandboxed` set the reference is one made by sandboxed code:
// one word longer, holding a mark, and every call through it runs sandboxed
// (a function marked trusted excepted, as when sandboxed code calls it).
int pushFunctionReference(EngineContext* ctx, const char* name, int64_t length, int64_t library,
                          uint8_t sandboxed);

// Function values made while sandboxed code ran keep its sandbox: an inline
// function carries the sandboxed flag in its code header, a function
// reference its mark word. Calling one runs its body sandboxed, whoever
// calls it; values made by unrestricted code stay unmarked.
// True when the value at depth is such a function value.
bool isSandboxedFunctionValue(EngineContext* ctx, int64_t depth);
// True when the value at depth is or holds one, at any depth (elements of
// lists, cells, structures, objects, values captured by inline functions;
// a value nested deeper than the search goes counts as holding one).
bool holdsSandboxedFunctionValue(EngineContext* ctx, int64_t depth);
// Sets the sandboxed flag of the inline function at depth (anything else is
// left alone).
void markInlineValueSandboxed(EngineContext* ctx, int64_t depth);
// Reads a function reference at depth (name not NUL-terminated).
int getFunctionReference(EngineContext* ctx, int64_t depth, const char** outName,
                         int64_t* outLength, int64_t* outLibrary);

// From inside a builtin: calls the function value at `depth` (a name, an
// inline function or a function reference) with the top nargin values; when
// it returns, the builtin is called again with nargin = -1 - results.
// 0 when ready, 501 when the abort check fired.
int scheduleFunctionCall(EngineContext* ctx, int64_t depth, int64_t nargin, int64_t nargout,
                         uint8_t reenter);

}  // namespace zem
