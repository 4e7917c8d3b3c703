#pragma once
// The output-path builtins of this folder: the installer of their inline
// opcode handlers and the builtin table of those reached by name.

#include "engine/engine.h"

namespace zem {

// Installs the handlers of disp, rat, format, sprintf, fprintf and redirect.
void installIoBuiltins();

// Builtin table of the table builtins: tic, toc, dumpvar and path (no
// library marker before them, so sandboxed code cannot call them). The host
// registers it.
const BuiltinRecord* ioBuiltinTable();

// Runs a builtin-like I/O opcode's sandbox check: inside a sandboxed frame the
// file-descriptor opcodes accept only fds 1 and 2 (403 otherwise). nargin
// values are the opcode's arguments. 0 when the call may go on.
int checkSandboxedIoOpcode(EngineContext* ctx, int64_t opcode, int64_t nargin);

}  // namespace zem
