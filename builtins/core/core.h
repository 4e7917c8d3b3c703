#pragma once
// Core builtins that the interpreter calls directly for its arithmetic and
// comparison opcodes. Each reads its operands from the value stacks (the
// first operand deepest), replaces them by its result and answers 0 or an
// engine error code; on failure the stacks are unchanged.
//
// This is the real-double subset: operands must be real double scalars or
// matrices (anything else answers 47, so that objects can overload the
// operator); a scalar combines with every element of the other operand,
// otherwise the sizes must agree (else 20).

#include "engine/engine.h"

namespace zem {

// Element-wise binary arithmetic. op: '+' plus, '-' minus, '*' times,
// '/' rdivide, '\\' ldivide, '%' rem, 'o' mod, '^' power, 'r' realpow.
// A result that would be complex answers 48 for realpow and 1000 for power.
int plus(EngineContext* ctx, char op);
// Element-wise comparison giving a logical array. op: '=' eq, '~' ne,
// '<' lt, '>' gt, 'L' le, 'G' ge.
int eq(EngineContext* ctx, char op);
// Unary minus and plus of the top value.
int uminus(EngineContext* ctx);
int uplus(EngineContext* ctx);

}  // namespace zem
