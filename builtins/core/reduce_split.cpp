// The reductions split their operand around a dimension as the engine's
// subscript helpers do.

#include "builtins/core/reduce_util.h"
#include "engine/subscripts.h"

namespace zem::reduce {

Split splitDimension(int64_t ndims, const int64_t* dims, int64_t* dim) {
    DimensionSplit split{};
    zem::splitDimension(ndims, dims, dim, &split);
    return Split{split.after, split.before, split.along};
}

}  // namespace zem::reduce
