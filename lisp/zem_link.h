#pragma once
// The ZEM builtins of the Lisp library: `lisp` evaluates Lisp text (or
// restarts the interpreter with a memory size) and `lisp_repl` runs a Lisp
// loop on the console. One interpreter serves the whole process.
//
// Their table is an optional library: the host offers it under the name
// "lisp" (compiler/optional.h), and `experimentalcommand('lisp')` registers
// it. It is never offered to sandboxed code or to the worker engines.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// The library "@lisp" with `lisp` and `lisp_repl`, ended by an empty row.
const BuiltinRecord* lispBuiltinTable();

int lispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int lispReplBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
