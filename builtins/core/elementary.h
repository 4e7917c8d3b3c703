#pragma once
// Element-wise elementary functions of double values: modulus, phase and
// sign, rounding, the exponential and logarithm family with the square root,
// the real-only logarithm and square root, the four-quadrant arctangent and
// rounding to a power of ten. The argument is the value on top (a 2-D double
// matrix or an N-D double array; any other class answers 47); the functions
// work in place on its data, a real argument becoming complex when some
// element needs it. Each answers 0 or an engine error code.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

int elementAbs(EngineContext* ctx);
int elementAngle(EngineContext* ctx);
int elementSign(EngineContext* ctx);
// mode: 't' fix, 'f' floor, 'c' ceil, 'r' round (halves toward +Inf).
int roundElements(EngineContext* ctx, char mode);
// mode: 'e' exp, 'E' expm1, 'l' log, '1' log10, 'L' log1p, '2' log2, 's' sqrt.
int expLogElements(EngineContext* ctx, char mode);
// mode: 'l' reallog, 's' realsqrt; never complex.
int realLogSqrt(EngineContext* ctx, char mode);
// atan2(y, x) of the two values on top (y below x).
int atan2Elements(EngineContext* ctx);
// roundn(x, n) of the two values on top (x below n).
int roundn(EngineContext* ctx);

// Also used by the trigonometric family.
// |p + qi| without overflow: 0 for 0, else scaled by the larger part.
double scaledModulus(double p, double q);
// Principal square root of f + gi.
void principalRoot(double f, double g, double* re, double* im);

// Installs the handlers of the opcodes above.
void installElementaryBuiltins();

// Rounds to the nearest integer with halves going up (toward +Inf), without
// the rounding error that floor(x + 0.5) makes near halves and beyond 2^52.
double roundHalfUp(double x);

}  // namespace zem
