#pragma once
// Typed commands in the context of the current instance: its plot commands
// append to the instance's plot block, its OV builtins act on it, and a
// program that reads the console gets the next typed line instead of a new
// command. After each command the runtime does what instances marked for
// later (recompiling, initialising, resize and language handlers,
// redrawing). The same machinery runs the text of a script instance.

#include <cstdint>

#include "engine/engine.h"
#include "ov/ov_memory.h"

namespace orv {

// Runs a typed line (UTF-8) in the current instance; a line typed while a
// program waits for console input goes to that program instead. Answers 0,
// an error code, or a scheduler code.
int executeCommand(OVMemory** memory, const char* text, int64_t length);
// Ends a command that answered code: runs the interpreter on to the end,
// closes the plot block, processes the deferred updates (or unwinds after
// an error) and grows the block after an overflow.
int finishCommand(OVMemory** memory, int code);
// The handler context of a typed command and the current instance's plot
// block open for appending.
int bindCurrentInstance(OVMemory** memory);
// Recompilation, initialisation, resize and language handlers and redraws
// that the instances' flags ask for.
int processDeferredUpdates(OVMemory** memory);
void openInstancePlotMemory(OVMemory* memory, int64_t id, bool fresh);
void closeInstancePlotMemory(OVMemory* memory);
// Runs the script text of a script instance (10201 while it runs already).
int runScript(OVMemory** memory, int64_t id);

// The console-input state: 0 idle, 1 a program waits for a line, 2 a line
// was delivered and not yet read.
int consoleInputState();
// The console has no more lines (its input ended): a waiting program and
// every later read from a command meet the end of file instead of waiting.
void endConsoleInput();

// A table with the console-input "+read" hook for descriptor 0 (and the
// "+iocontrol" hook that answers its end of file), for a host
// whose typed lines go through executeCommand (it registers the table in
// front of the others): a read from a typed command without a line yields
// to the host (503) until the next line; a read from a handler answers 400.
const zem::BuiltinRecord* consoleInputTable();

}  // namespace orv
