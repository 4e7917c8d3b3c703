#pragma once
// Convolution, polynomial division and addition, and the direct-form
// digital filter, on 2-D double matrices (real or complex) stored row by
// row. Each replaces its arguments by its results and answers 0 or an
// engine error code; on failure nothing is restored.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// conv(x, y[, dim or shape]): one-dimensional convolution along dimension
// 1 or 2 (default 2 when both are rows, else 1); a single column (row) of
// one operand serves every column (row) of the other. Shape "full",
// "same", "valid" or their first letter (109 otherwise).
int conv(EngineContext* ctx, int64_t nargin);

// conv2(A, B[, shape]): two-dimensional convolution; polls for an abort
// once per result row (501).
int conv2(EngineContext* ctx, int64_t nargin);

// [q, r] = deconv(b, a): polynomial long division b = a*q + r, computed in
// the dividend's storage. nargout 1 or 2 (quotient on top).
int deconv(EngineContext* ctx, int64_t nargout);

// [y, zf] = filter(b, a, x[, zi[, dim]]): transposed direct form II along a
// dimension of x (double or single array), one signal per line, with an
// optional initial state of L = max(nb, na) - 1 rows and one column per
// signal. y on top, the final state below it with nargout 2.
int filter(EngineContext* ctx, int64_t nargin, int64_t nargout);

// addpol(x, y): the sum of two matrices aligned at their last row and last
// column.
int addpol(EngineContext* ctx);

// The number of blocks, the stride and the length along 0-based dimension
// `dim` of an array of the given dims in element order (second dimension
// fastest, then the first, then the third and higher). A dimension beyond
// the last has length 1. Element a of block o at offset i lies at
// o * length * stride + a * stride + i.
void splitDimension(int64_t ndims, const int64_t* dims, int64_t dim, int64_t* outBlocks,
                    int64_t* outStride, int64_t* outLength);

}  // namespace zem
