// The inline opcode handlers of the structure, list, string and filter
// builtins, reached through the interpreter's handler table.

#include "builtins/core/filter.h"
#include "builtins/core/lists.h"
#include "builtins/core/strings.h"
#include "builtins/core/structs.h"
#include "compiler/opcodes.h"
#include "engine/inline_ops.h"

namespace zem {

namespace {

// One handler stands behind the whole kOpcodes table: the interpreter calls it with the opcode,
// and the switch picks the builtin. The argument and result counts go on only to the builtins
// whose signature takes them. The builtin's return code is passed back unchanged.
int runStructListStringOpcode(EngineContext* ctx, int64_t opcode, int64_t nargin,
                              int64_t nargout) {
    switch (opcode) {
    case kOpStruct: return structBuiltin(ctx, nargin);
    case kOpStructarray: return structarray(ctx, nargin);
    case kOpStruct2cell: return struct2cell(ctx);
    case kOpCell2struct: return cell2struct(ctx, nargin);
    case kOpIsstruct: return isstruct(ctx);
    case kOpIsfield: return isfield(ctx);
    case kOpGetfield: return getfield(ctx);
    case kOpSetfield: return setfield(ctx);
    case kOpRmfield: return rmfield(ctx);
    case kOpFieldname: return fieldnames(ctx);
    case kOpOrderfields: return orderfields(ctx, nargin, nargout);
    case kOpNum2list: return num2list(ctx, nargin);
    case kOpNum2cell: return num2cell(ctx, nargin);
    // Cases that share a routine differ only in the constant passed: islist gets 0 or 1, isletter
    // and upper a letter, deblank 0 or 1.
    case kOpIslist: return islist(ctx, 0);
    case kOpIscell: return islist(ctx, 1);
    case kOpReplist: return replist(ctx);
    // setstr gets a fixed argument count of 1 here, while char passes the caller's nargin to the
    // same routine.
    case kOpSetstr: return setstr(ctx, 1);
    case kOpChar: return setstr(ctx, nargin);
    case kOpIsletter: return isletter(ctx, 'l');
    case kOpIsdigit: return isletter(ctx, 'd');
    case kOpIsspace: return isletter(ctx, 's');
    case kOpUpper: return upper(ctx, 'u');
    case kOpLower: return upper(ctx, 'l');
    // This is the engine's own overload taking the context, not the C library function of that
    // name; strtok below is another.
    case kOpStrcmp: return strcmp(ctx, 0, nargin);
    case kOpStrcmpi: return strcmp(ctx, 1, nargin);
    case kOpStrfind: return strfind(ctx);
    case kOpStrmatch: return strmatch(ctx, nargin);
    case kOpStrrep: return strrep(ctx);
    case kOpDeblank: return deblank(ctx, 0);
    case kOpStrtrim: return deblank(ctx, 1);
    case kOpStrtok: return strtok(ctx, nargin, nargout);
    case kOpConv: return conv(ctx, nargin);
    case kOpConv2: return conv2(ctx, nargin);
    case kOpDeconv: return deconv(ctx, nargout);
    case kOpFilter: return filter(ctx, nargin, nargout);
    case kOpAddpol: return addpol(ctx);
    default: return kErrIllegal;
    }
}

// Keep this list in step with the switch above: an opcode left out here is not installed by this
// file, and one listed without a case answers kErrIllegal.
constexpr int64_t kOpcodes[] = {
    kOpStruct,   kOpStructarray, kOpStruct2cell, kOpCell2struct, kOpIsstruct, kOpIsfield,
    kOpGetfield, kOpSetfield,    kOpRmfield,     kOpFieldname,   kOpOrderfields,
    kOpNum2list, kOpNum2cell,    kOpIslist,      kOpIscell,      kOpReplist,
    kOpSetstr,   kOpChar,        kOpIsletter,    kOpIsdigit,     kOpIsspace,  kOpUpper,
    kOpLower,    kOpStrcmp,      kOpStrcmpi,     kOpStrfind,     kOpStrmatch, kOpStrrep,
    kOpDeblank,  kOpStrtrim,     kOpStrtok,      kOpConv,        kOpConv2,    kOpDeconv,
    kOpFilter,   kOpAddpol,
};

}  // namespace

void installStructListStringBuiltins() {
    constexpr int64_t kCount = int64_t(sizeof kOpcodes / sizeof kOpcodes[0]);
    InlineOpEntry entries[kCount];
    // All entries share one function pointer, so the opcode argument is what tells the builtins
    // apart at run time.
    for (int64_t i = 0; i < kCount; ++i) entries[i] = {kOpcodes[i], &runStructListStringOpcode};
    installInlineOps(entries, kCount);
}

}  // namespace zem
