// The builtin modules whose inline opcodes the interpreter dispatches
// through the handler table. One line per module.

#include "engine/classes.h"
#include "engine/inline_ops.h"

namespace zem {

void installCoreModules() {
    installClassBuiltins();
}

}  // namespace zem
