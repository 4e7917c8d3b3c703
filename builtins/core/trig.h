#pragma once
// Trigonometric and hyperbolic functions of double values, in place on the
// top value (a 2-D double matrix or an N-D double array; any other class
// answers 47). A real argument becomes complex when some element needs a
// complex result; a complex argument stays complex.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// fn: 's' sin, 'c' cos, 't' tan, 'S' asin, 'C' acos, 'T' atan, 'n' sinc.
// reciprocal: direct functions take the reciprocal of their result (sec,
// csc, cot), inverse ones that of their argument (asec, acsc, acot).
int circularFunction(EngineContext* ctx, char fn, bool reciprocal);
// fn: 's' sinh, 'c' cosh, 't' tanh, 'S' asinh, 'C' acosh, 'T' atanh, with
// the same reciprocal rule (sech ... acoth).
int hyperbolicFunction(EngineContext* ctx, char fn, bool reciprocal);

// Installs the handlers of the opcodes of both families.
void installTrigBuiltins();

}  // namespace zem
