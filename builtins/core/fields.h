#pragma once
// Giving a structure or structure array an exact list of fields.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Replaces the structure or structure array on top by one of the same kind
// and dims whose every element has exactly `count` fields, the k-th named
// names[k]: a copy of the element's field of that name when it has one,
// else the empty matrix []. Fields not in the list are left out. A value
// that already has these fields in this order is left untouched. 46 when
// the top value is not a structure or structure array, 1 or 3 when a stack
// lacks room; the value is unchanged on failure. `names` must not lie in
// the data of the top value or above it.
int addMissingFields(EngineContext* ctx, const int64_t* names, int64_t count);

}  // namespace zem
