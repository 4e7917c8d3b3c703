// The builtin modules whose inline opcodes the interpreter dispatches
// through the handler table. One line per module.

#include "builtins/core/concat.h"
#include "builtins/core/core.h"
#include "builtins/core/structs.h"
#include "engine/inline_ops.h"

namespace zem {

void installCoreModules() {
    installArithBuiltins();
    installArrayBuiltins();
    installStructListStringBuiltins();
}

}  // namespace zem
