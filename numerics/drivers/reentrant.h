#pragma once
// What the re-entrant numerical drivers share (quad, integral, fminbnd,
// fzero, the simplex family, the ODE driver).
//
// A driver is a builtin that schedules one call of the user's function (its
// argument 1), returns, and is entered again with nargin = -1 - results and
// the results on top. Its whole state is a real row vector of doubles (the
// state vector) on top of the stack between entries, with any work
// matrices just below it; the builtin's arguments lie below those. The
// first field of each state vector that needs it holds the collected nargin
// (the count after option gathering), from which the arguments are found
// again.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Gathers the options of a driver that takes them at argument argIndex
// (1-based) into one option structure there (an empty one is added when
// the call has neither an option argument nor named options); *nargin is
// updated, and the structure then lies at depth *nargin - argIndex. A named
// argument that is not an option gives 130.
int collectDriverOptions(EngineContext* ctx, int64_t* nargin, int64_t argIndex,
                         const struct OptionRecord* table);

// Pushes a zero real row of `fields` doubles and gives its elements.
int pushStateVector(EngineContext* ctx, int64_t fields, double** out);
// The elements of the real row at depth (the state vector or a work
// matrix); null when the value there is not a double matrix.
double* stateAt(EngineContext* ctx, int64_t depth);

// Schedules fun(lead values already pushed, copies of the extra arguments):
// `above` values lie between the builtin's last argument and the lead
// values (work matrices and the state vector), `lead` values were pushed for
// the call, the extra arguments are the builtin's arguments firstExtra ...
// nargin (1-based; none when firstExtra > nargin).
int scheduleWithExtras(EngineContext* ctx, int64_t nargin, int64_t above, int64_t lead,
                       int64_t firstExtra, int64_t nargout = 1);

// Takes the first result of a call off the stack (the others are dropped)
// as a scalar: a double (46 otherwise) with one element (105 otherwise);
// with allowComplex false a non-zero imaginary part gives 46.
int popScalarResult(EngineContext* ctx, int64_t results, bool allowComplex, double* re,
                    double* im);

// Writes a text to file descriptor 2.
void traceText(EngineContext* ctx, const char* text);
// Writes a number in the display precision to file descriptor 2.
void traceNumber(EngineContext* ctx, double x);
// Ends a trace line on file descriptor 2.
void traceEnd(EngineContext* ctx);

// The real parts of the value at depth as a real scalar for the positional
// arguments of quad: a real or complex double scalar gives its real part, an
// integer scalar its value, an empty array the default; any other size 21,
// a non-numeric value 46.
int getScalarOrDefault(EngineContext* ctx, int64_t depth, double defaultValue, double* out);

}  // namespace zem
