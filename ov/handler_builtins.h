#pragma once
// The handler-context builtins (see ov/ov_builtins.h) as rows of the
// runtime's "!Orvaline" table.

#include <cstdint>

#include "engine/engine.h"
#include "ov/ov_memory.h"

namespace orv {

// Rows of the handler-context builtins and the "+genericFun0" hook written
// from table[at]; the number of rows.
int appendHandlerContextBuiltins(zem::BuiltinRecord* table, int64_t at);
constexpr int64_t kHandlerContextRows = 45;

// Marks the instance's status as shown and gives the text, cut at its
// first CR or LF, to the host's statusText callback.
void showStatusText(OVMemory* memory, int64_t instance, const char* text, int64_t length);

}  // namespace orv
