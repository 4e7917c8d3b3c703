#pragma once
// The transform builtins fft, ifft, fft2, ifft2, fftn and ifftn. They are
// builtin-table rows (not opcodes): fftBuiltinTable() gives the six rows,
// ending with an empty row, for the host to register. All transforms run
// through fftMixedRadix with the free data stack as work space.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Extends with zeros or truncates the double array on top along the 0-based
// dimension *dim to n slices (n <= 0 gives []). A negative *dim is replaced
// by the first dimension whose size is not 1 (0 when all are 1) and written
// back. 46 when the top value is not a double array, 110 for *dim >= 16.
int resizeAlongDimension(EngineContext* ctx, int64_t* dim, int64_t n);

// fft (data 'f') and ifft ('i'): (X, n, dim).
int fftAlongDimension(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// fft2 ('2'), ifft2 ('I'): (X, s) or (X, m, n); fftn ('f'), ifftn ('i'): (X, s).
int fftMultiDimension(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The six builtin rows, ending with tableEnd().
const BuiltinRecord* fftBuiltinTable();

}  // namespace zem
