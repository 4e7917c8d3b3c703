#pragma once
// The element loops of + - * / and \ on real doubles, shared by the
// operators (builtins/core/arith.cpp) and by the interpreter's combined
// assignments, so that both compute every element with the same operation
// on the same operands in the same roles.

#include <cstdint>

namespace zem {

// out[i] = x[i * sx] op y[i * sy] for i < n, where a step of 0 marks a
// scalar operand and 1 an array. As the operators do, `\` is `/` with the
// roles exchanged, and for + and * a scalar x is read on the y side (y[i] op
// x). out may be x or y itself (each element is read before it is written),
// or the word of a scalar operand read from a copy by the caller. False for
// any other operator (nothing written).
// One out-of-line copy serves every caller: the order in which the machine
// code reads the operands of + and * (which decides which NaN comes out when
// both are NaN) is then the same on every path.
bool combineRealDoubles(char op, int64_t n, const double* x, int64_t sx, const double* y,
                        int64_t sy, double* out);

}  // namespace zem
