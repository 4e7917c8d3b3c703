// The builtin modules whose inline opcodes the interpreter dispatches
// through the handler table. One line per module.

#include "builtins/core/concat.h"
#include "builtins/core/core.h"
#include "builtins/core/funvalues.h"
#include "builtins/core/matrix.h"
#include "builtins/core/random.h"
#include "builtins/core/reduce.h"
#include "builtins/core/structs.h"
#include "builtins/io/files.h"
#include "builtins/io/io_module.h"
#include "engine/classes.h"
#include "engine/inline_ops.h"

namespace zem {

void installCoreModules() {
    installArithBuiltins();
    installArrayBuiltins();
    installMathBuiltins();
    installIoBuiltins();
    installFileBuiltins();
    installFunctionValueOps();
    installClassBuiltins();
    installRandomBuiltins();
    installReductionBuiltins();
    installStructListStringBuiltins();
}

}  // namespace zem
