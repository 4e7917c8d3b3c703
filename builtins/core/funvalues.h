#pragma once
// Values that stand for code: deal distributes its inputs over its outputs,
// eval compiles and runs a string in the calling function's frame, str2fun
// makes a function reference from a name, fun2str gives back the name or
// text of a function value and isfun tests for one.
//
// Function references are typed values of kind 4 {int16 name length, int16
// library, name bytes, NUL, zero padding to whole words}; inline functions
// are typed values of kind 3 whose stored text is what fun2str returns.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// deal (opcode 125) over nargin inputs for nargout outputs: output k
// receives input k, one input is copied to every output. 126 when there
// are fewer inputs than outputs (and more than one input).
int deal(EngineContext* ctx, int64_t nargin, int64_t nargout);

// eval (opcode 325): compiles the string on top for library and prepares
// it to run in the current frame, asking for nargout results (a negative
// nargout pushes the void value and asks for none). The caller sets the
// code position to the instruction after eval first; on success the code
// position is the first instruction of the string's code. 47 for a value
// that is not a char array; errors of the compiler unchanged.
int eval(EngineContext* ctx, int64_t library, int64_t nargout);

// str2fun (329, the running frame's library) and str2funincontext (330,
// the library given by the instruction): the char array on top becomes a
// function reference. No test is made that the name exists. 46 for a
// value that is not a char array.
int str2fun(EngineContext* ctx, int64_t library);

// fun2str (331): the name of a function reference or the text of an
// inline function as a char row. 47 for any other value, 46 for an inline
// function without text.
int fun2str(EngineContext* ctx);

// isfun (332): true for an inline function or a function reference.
int isfun(EngineContext* ctx);

// Installs the interpreter's handlers of deal, str2fun, fun2str, isfun,
// inline and exist (eval and str2funincontext read their instruction and
// are served by the interpreter itself).
void installFunctionValueOps();

}  // namespace zem
