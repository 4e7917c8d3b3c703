// The inline opcode handlers of the arithmetic, comparison, conversion and
// list builtins that the interpreter reaches through its handler table.

#include "builtins/core/core.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// Decides twice which builtin runs: the engine's table leads from an opcode to this one handler,
// and the switch then calls the builtin behind it. Where several opcodes share a builtin, a
// character or a 0/1 flag passed here picks the variant. The builtin finds its operands on the
// context's value stack, and its return code goes back to the caller unchanged.
// installArithBuiltins has to run before these opcodes can be reached through the table.
int runArithOpcode(EngineContext* ctx, int64_t opcode, int64_t nargin, int64_t /*nargout*/) {
    switch (opcode) {
    case kOpConj: return conj(ctx);
    case kOpComplex: return complex(ctx);
    case kOpImag: return imag(ctx);
    case kOpPrependtolist: return prependtolist(ctx, nargin);
    case kOpJoin: return join(ctx, nargin);
    case kOpIschar: return ischar(ctx);
    case kOpIslogical: return islogical(ctx);
    case kOpIsnumeric: return isnumeric(ctx);
    case kOpIsfloat: return isfloat(ctx);
    case kOpIsinteger: return isinteger(ctx);
    case kOpIsscalar: return isscalar(ctx);
    case kOpIsvector: return isvector(ctx, 'v');
    case kOpIscolumn: return isvector(ctx, 'c');
    case kOpIsrow: return isvector(ctx, 'r');
    case kOpIsmatrix: return isvector(ctx, 'm');
    case kOpLogical: return logical(ctx, 0);
    case kOpNot: return logical(ctx, 1);
    case kOpSwapbytes: return swapbytes(ctx);
    case kOpCast: return cast(ctx, 0);
    case kOpTypecast: return cast(ctx, 1);
    case kOpSame: return same(ctx, 0);
    case kOpUnsame: return same(ctx, 1);
    case kOpIsequal: return isequal(ctx, nargin);
    case kOpAnd: return logicalAnd(ctx, '&');
    case kOpOr: return logicalAnd(ctx, '|');
    case kOpXor: return logicalAnd(ctx, '^');
    case kOpIsfinite: return isfinite(ctx, 'f');
    case kOpIsinf: return isfinite(ctx, 'i');
    case kOpIsnan: return isfinite(ctx, 'n');
    // Those the interpreter normally calls directly.
    case kOpPlus: return applyElementwiseOperator(ctx, '+');
    case kOpMinus: return applyElementwiseOperator(ctx, '-');
    case kOpTimes: return applyElementwiseOperator(ctx, '*');
    case kOpRdivide: return applyElementwiseOperator(ctx, '/');
    case kOpLdivide: return applyElementwiseOperator(ctx, '\\');
    case kOpRem: return applyElementwiseOperator(ctx, '%');
    // The selector is one character and '%' already means rem, so mod travels as 'o'.
    case kOpMod: return applyElementwiseOperator(ctx, 'o');
    case kOpPower: return applyElementwiseOperator(ctx, '^');
    case kOpRealpow: return applyElementwiseOperator(ctx, 'r');
    case kOpEq: return eq(ctx, '=');
    case kOpNe: return eq(ctx, '~');
    case kOpLt: return eq(ctx, '<');
    case kOpGt: return eq(ctx, '>');
    // Two-character relations do not fit the selector, so <= is passed as 'L' and >= as 'G'; eq
    // refuses characters it does not know.
    case kOpLe: return eq(ctx, 'L');
    case kOpGe: return eq(ctx, 'G');
    case kOpUminus: return uminus(ctx);
    case kOpUplus: return uplus(ctx);
    default: return kErrIllegal;
    }
}

// Must list the same opcodes as the switch above. One that stands only in the switch is not
// registered here, and one that stands only in this table ends in kErrIllegal when it runs.
constexpr int64_t kArithOpcodes[] = {
    kOpConj,     kOpComplex,  kOpImag,      kOpPrependtolist, kOpJoin,      kOpIschar,
    kOpIslogical, kOpIsnumeric, kOpIsfloat, kOpIsinteger,     kOpIsscalar,  kOpIsvector,
    kOpIscolumn, kOpIsrow,    kOpIsmatrix,  kOpLogical,       kOpNot,       kOpSwapbytes,
    kOpCast,     kOpTypecast, kOpSame,      kOpUnsame,        kOpIsequal,   kOpAnd,
    kOpOr,       kOpXor,      kOpIsfinite,  kOpIsinf,         kOpIsnan,     kOpPlus,
    kOpMinus,    kOpTimes,    kOpRdivide,   kOpLdivide,       kOpRem,       kOpMod,
    kOpPower,    kOpRealpow,  kOpEq,        kOpNe,            kOpLt,        kOpGt,
    kOpLe,       kOpGe,       kOpUminus,    kOpUplus,
};

}  // namespace

void installArithBuiltins() {
    // Taken from the table's size, so a new opcode also enlarges the local array below.
    constexpr int64_t kCount = int64_t(sizeof kArithOpcodes / sizeof kArithOpcodes[0]);
    InlineOpEntry entries[kCount];
    for (int64_t i = 0; i < kCount; ++i) entries[i] = {kArithOpcodes[i], &runArithOpcode};
    // The entries live on this function's stack and are gone once it returns, so they can be read
    // only during this call.
    installInlineOps(entries, kCount);
}

}  // namespace zem
