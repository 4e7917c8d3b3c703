// The inline-opcode handlers of the reductions, cumulative operations,
// find, sort and set operations, rearrangements, grids and diagonals.

#include "builtins/core/cumulative.h"
#include "builtins/core/diagonals.h"
#include "builtins/core/find.h"
#include "builtins/core/grids.h"
#include "builtins/core/rearrange.h"
#include "builtins/core/reduce.h"
#include "builtins/core/sets.h"
#include "builtins/core/sortbuiltins.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// Routes inline opcodes to the builtins and registers the routing with the engine.
// `installReductionBuiltins` pairs each opcode with one of three handlers, whose switch then picks
// the builtin and supplies the selector that separates operations sharing an implementation. An
// opcode therefore has to appear both in the table and in its handler's switch; one that reaches a
// handler without a case returns `kErrIllegal`. Handlers share one signature and pass on only the
// argument counts that the builtin accepts.
int opReduction(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t) {
    switch (opcode) {
        case kOpAny: return any(ctx, 0, nargin);
        case kOpAll: return any(ctx, 1, nargin);
        case kOpSum: return sum(ctx, 's', nargin);
        case kOpProd: return sum(ctx, 'p', nargin);
        case kOpMean: return sum(ctx, 'm', nargin);
        case kOpMedian: return sum(ctx, 'd', nargin);
        case kOpVar: return sum(ctx, 'v', nargin);
        case kOpStd: return sum(ctx, 't', nargin);
        case kOpMoment: return sum(ctx, 'M', nargin);
        case kOpSkewness: return sum(ctx, 'e', nargin);
        case kOpKurtosis: return sum(ctx, 'k', nargin);
        // The selector picks the running operation: 0 sum, 1 product, 2 maximum, 3 minimum.
        case kOpCumsum: return cumsum(ctx, 0, nargin);
        case kOpCumprod: return cumsum(ctx, 1, nargin);
        case kOpCummax: return cumsum(ctx, 2, nargin);
        case kOpCummin: return cumsum(ctx, 3, nargin);
        default: return kErrIllegal;
    }
}

// Handles the builtins for which the number of requested outputs can matter, so most cases forward
// `nargout`.
int opSearch(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t nargout) {
    switch (opcode) {
        // Minimum and maximum share one routine; selector 0 asks for the smallest values and 1 for
        // the largest.
        case kOpMin: return min(ctx, 0, nargin, nargout);
        case kOpMax: return min(ctx, 1, nargin, nargout);
        case kOpFind: return find(ctx, nargin, nargout);
        // Neither count is forwarded to nnz and isempty, so they cannot detect a wrong number of
        // arguments themselves.
        case kOpNnz: return nnz(ctx);
        case kOpIsempty: return isempty(ctx);
        case kOpSort: return sort(ctx, nargin, nargout);
        case kOpUnique: return unique(ctx, nargout);
        case kOpUnion: return setUnion(ctx, nargout);
        case kOpIntersect: return intersect(ctx, nargout);
        case kOpSetdiff: return setdiff(ctx, nargout);
        case kOpSetxor: return setxor(ctx, nargout);
        case kOpIsmember: return ismember(ctx, nargout);
        default: return kErrIllegal;
    }
}

int opShapes(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t nargout) {
    switch (opcode) {
        case kOpFliplr: return fliplr(ctx);
        // Selector 1 fixes the dimension to the first, whereas 0 below makes the same routine take
        // the dimension from the stack.
        case kOpFlipud: return flipAlongDimension(ctx, 1);
        case kOpFlipdim: return flipAlongDimension(ctx, 0);
        case kOpRot90: return rot90(ctx, nargin);
        case kOpRepmat: return repmat(ctx, nargin);
        // The last argument separates the two grid forms, 0 for ndgrid and 1 for meshgrid;
        // linspace and logspace are told apart the same way.
        case kOpNdgrid: return ndgrid(ctx, nargin, nargout, 0);
        case kOpMeshgrid: return ndgrid(ctx, nargin, nargout, 1);
        case kOpLinspace: return linspace(ctx, nargin, 0);
        case kOpLogspace: return linspace(ctx, nargin, 1);
        case kOpDiff: return diff(ctx, nargin);
        case kOpKron: return kron(ctx);
        case kOpTril: return tril(ctx, 'l', nargin);
        case kOpTriu: return tril(ctx, 'u', nargin);
        case kOpDiag: return diag(ctx, nargin);
        default: return kErrIllegal;
    }
}

}  // namespace

void installReductionBuiltins() {
    // Static storage keeps the table valid after this function returns.
    static const InlineOpEntry entries[] = {
        {kOpAny, opReduction},      {kOpAll, opReduction},       {kOpSum, opReduction},
        {kOpProd, opReduction},     {kOpMean, opReduction},      {kOpMedian, opReduction},
        {kOpVar, opReduction},      {kOpStd, opReduction},       {kOpMoment, opReduction},
        {kOpSkewness, opReduction}, {kOpKurtosis, opReduction},  {kOpCumsum, opReduction},
        {kOpCumprod, opReduction},  {kOpCummax, opReduction},    {kOpCummin, opReduction},
        {kOpMin, opSearch},         {kOpMax, opSearch},          {kOpFind, opSearch},
        {kOpNnz, opSearch},         {kOpIsempty, opSearch},      {kOpSort, opSearch},
        {kOpUnique, opSearch},      {kOpUnion, opSearch},        {kOpIntersect, opSearch},
        {kOpSetdiff, opSearch},     {kOpSetxor, opSearch},       {kOpIsmember, opSearch},
        {kOpFliplr, opShapes},      {kOpFlipud, opShapes},       {kOpFlipdim, opShapes},
        {kOpRot90, opShapes},       {kOpRepmat, opShapes},       {kOpNdgrid, opShapes},
        {kOpMeshgrid, opShapes},    {kOpLinspace, opShapes},     {kOpLogspace, opShapes},
        {kOpDiff, opShapes},        {kOpKron, opShapes},         {kOpTril, opShapes},
        {kOpTriu, opShapes},        {kOpDiag, opShapes},
    };
    // The length is computed from the array, so adding a row needs no separate count to be
    // updated.
    installInlineOps(entries, int64_t(sizeof entries / sizeof entries[0]));
    // Also hands the engine a direct route to sum, product and mean of contiguous real doubles,
    // which bypasses the stack handling in `sum`. It reads its input without changing it for those
    // three codes; the median code would reorder it.
    installRealVectorReduction(reduceRealVector);
}

}  // namespace zem
