#pragma once
// Table interpolation, phase unwrapping, integer histograms, the mapping of
// real values to integer classes, the limits of the integer classes, and the
// conversions between calendar dates and Julian dates. One builtin table in
// library "!ZEM"; the host registers it after the numerics table, and the
// worker table copies intmax, intmin and map2int from it by name.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

const BuiltinRecord* interpolationBuiltinTable();

// Index i of the interval [x_i, x_i+1] holding v, or -1 (outside, NaN, or
// fewer than two samples). Without x the coordinates are 1..n. x ascending
// when x_0 <= x_n-1, else descending (mirror search); the last coordinate
// belongs to the last interval.
int64_t findInterval(const double* x, int64_t n, double v);

// "int8" ... "int64", each optionally preceded by 'u': width 1, 2, 4 or 8
// bytes. 109 for any other text.
int parseIntegerClassName(const char* text, int64_t length, int64_t* outWidth,
                          uint8_t* outUnsigned);

int interp1Builtin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int interpnBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int unwrapBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int inthistBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int map2intBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int intLimitBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int cal2julianBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int julian2calBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

}  // namespace zem
