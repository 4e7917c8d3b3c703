#pragma once
// The file library: fopen opens plain files into 32 slots whose fds are
// served by this library's "+read", "+write", "+fclose" and "+iocontrol"
// hooks. Slots belong to the data word the engine passes to its builtins and
// hooks (the host), and every access holds one lock, so engines on other
// threads never touch them unguarded.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

constexpr int kFileSlotCount = 32;

// fopen(name [, mode]) -> fd or -1.
int fopenBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The library's table: "@ZEM" (not for sandboxed code), "=fileio", fopen,
// its four hooks, then fionread, fileparts, filesep, fullfile, dir, cd, pwd.
const BuiltinRecord* fileBuiltinTable();

// Closes every slot of a data word (the host calls it when it ends).
void closeFileSlots(intptr_t data);

}  // namespace zem
