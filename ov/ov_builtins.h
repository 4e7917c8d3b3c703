#pragma once
// The builtins that OV-file code and typed commands use to talk to the
// runtime around them:
//   - the handler-context builtins (`_x`, `_event`, `_key`, `_xdata`, `_msg`,
//     `_idletime`, `firstrun`, `_auto`, the "+genericFun0" hook that reads
//     an OV file's variables by name ...), which read the event stored in
//     the hit record and the instance of the handler context;
//   - the application builtins (`cancel`, `progress`, `ovtitle`,
//     `ovversion`, `ovhelp`, `ovfilepath`, `ovwindowsize`, `figure`,
//     `currentfigure`, `drawnow`, `figuretitle`) in the "!Orvaline" library;
//   - `dialog` and `dialogset` in the dialog library.
// Every one of them gets the runtime's HandlerContext as its data word (the
// engine's default hook data): the block, the instance it acts for (-1
// none) and whether a typed command runs.

#include <cstdint>

#include "engine/engine.h"
#include "ov/ov_memory.h"

namespace orv {

// The table: "!Orvaline" with the handler-context and application builtins
// and the "+genericFun0" hook, then "!dialog" with dialog and dialogset.
const zem::BuiltinRecord* ovDispatchBuiltinTable();

// Creates a figure window instance and makes it current, its plot list open
// for appending: 10044 without a createWindow callback (unless the runtime
// keeps a single instance), 10045 when the host refuses the window (no
// instance is left behind), or the errors of createInstance.
int createFigure(OVMemory** memory);

// The address of the variable that holds the block's address, as the engine
// knows it (its owner callback's data): operations that may grow the block
// take it.
OVMemory** ovMemoryRef(zem::EngineContext* ctx);

}  // namespace orv
