#pragma once
// The instance builtins of the "!Orvaline" library: code addresses other
// instances than its own. `ovcall` runs another instance's public handler,
// `ovguicmd` runs or queries a figure command, `ovselect` reads and sets the
// subplot selection, `ovinstances` lists the instances, `ovinstancetitle`
// reads a title and `ovcurrentinstance` names the instance of the handler
// context.

#include <cstdint>

#include "engine/engine.h"
#include "ov/ov_memory.h"

namespace orv {

const zem::BuiltinRecord* ovInstanceBuiltinTable();

// The public handler of the instance named by these bytes: its payload's
// word position in the declarations area. 0, 10042 when the instance
// declares none of that name, 10043 when it has no section.
int findPublicHandler(OVMemory* memory, int64_t id, const char* name, int64_t length,
                      int64_t* outPayload);

}  // namespace orv
