#pragma once
// The ZEM builtins of the Lisp library: `lisp` evaluates Lisp text (or
// restarts the interpreter with a memory size) and `lisp_repl` runs a Lisp
// loop on the console. One interpreter serves the whole process.

#include <cstdint>

namespace zem {

struct EngineContext;

int lispBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int lispReplBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
