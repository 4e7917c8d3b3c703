#pragma once
// Linear indices and subscripts, in element order: the second dimension
// varies fastest, then the first, then the third and higher ones, so the
// element (i, j) of an m-by-n matrix has the linear index (i - 1) * n + j.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// sub2ind(size, s1, ..., sk) with n arguments (2 to 17): one double array
// of linear indices shaped like the non-scalar subscripts. Subscripts are
// not compared with the size.
int sub2ind(EngineContext* ctx, int64_t n);

// [s1, ..., sk] = ind2sub(size, index) with nargout = k results (at least
// the number of size entries, at most 16), the first on top. Indices beyond
// the element count wrap around; results beyond the size entries are 1.
int ind2sub(EngineContext* ctx, int64_t nargout);

}  // namespace zem
