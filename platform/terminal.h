#pragma once
// The terminal that stands in for the command window: line input with
// editing and history on a terminal, plain lines from a pipe otherwise, and
// the interrupt key.

#include <cstdint>
#include <string>

namespace orv::platform {

// True when standard input is a terminal (interactive use).
bool stdinIsTerminal();

// Reads one line without its line end. On a terminal the prompt is shown and
// the line can be edited; a non-empty line enters the history. False at the
// end of input.
bool readInputLine(const char* prompt, bool interactive, std::string* out);

// Tab completion of the line being edited: the callback receives the line,
// its length and the caret (byte offsets) and gives the text to insert at the
// caret; false (or an empty text) inserts nothing. data is passed through.
using CompletionCallback = bool (*)(void* data, const char* line, int64_t length, int64_t caret,
                                    std::string* out);
void setCompletionCallback(CompletionCallback callback, void* data);

// Ctrl+C: installs a handler that only records the key, so that a running
// computation can be stopped without ending the program.
void installInterruptHandler();
// True once after each Ctrl+C.
bool takeInterrupt();
// Forgets a Ctrl+C that came while nothing was running.
void clearInterrupt();
// Records a press as the handler does: for other watchers of the stop key
// (the graphical program's Ctrl+Break) and tests. Safe from any thread.
void raiseInterrupt();
// True while a press waits to be taken; takes nothing (a long wait, such
// as a download, gives up and leaves the press to the engine's check).
bool interruptPending();

}  // namespace orv::platform
