#pragma once
// Handlers of the inline builtin opcodes (those whose opcode record carries
// argument counts). Each builtin module installs the handlers of its
// opcodes once per process; the interpreter decodes the instruction's
// counts and calls the handler, which works on the value stacks like any
// builtin: it consumes its nargin arguments, pushes its results and answers
// 0 or an engine error code.

#include <cstdint>

#include "engine/engine.h"
#include "engine/interp.h"

namespace zem {

using InlineOpFn = int (*)(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t nargout);

struct InlineOpEntry {
    int64_t opcode;
    InlineOpFn fn;
};

// Installs handlers; a later entry for the same opcode replaces an earlier
// one. Opcodes outside 0..359 are ignored.
void installInlineOps(const InlineOpEntry* entries, int64_t count);

// The handler of an opcode, or null.
InlineOpFn inlineOpHandler(int64_t opcode);

// The sum, product or mean ('s', 'p', 'm') of n real doubles in a row, as
// the numeric reductions compute it along a vector; installed with them,
// null before. The interpreter uses it on a variable's elements directly.
using RealVectorReductionFn = double (*)(char op, const double* x, int64_t n);
void installRealVectorReduction(RealVectorReductionFn fn);
RealVectorReductionFn realVectorReduction();

// Installs the handlers of every builtin module of the program (once; later
// calls do nothing). createEngine calls it.
void installBuiltinModules();

// Defined with the list of the program's builtin modules: installs each
// module's handlers.
void installCoreModules();

// Decodes the argument counts of a builtin-like instruction at ip: the
// counts its opcode record fixes, or the operands for those it leaves open.
// False for an opcode that is not builtin-like.
bool decodeInlineCounts(const CodeUnit* ip, int64_t* outNargin, int64_t* outNargout);

}  // namespace zem
