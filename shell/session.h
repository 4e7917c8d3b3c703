#pragma once
// The command window's session: gathers typed lines into complete commands,
// runs each through the engine as the prompt does, and keeps the state the
// front end needs (whether any command failed).

#include <cstdint>
#include <map>
#include <string>

#include "shell/host/host.h"

namespace orv {

// True when the text so far leaves a block open (a statement that needs its
// closing keyword), a bracket unclosed or a line continued with "...", so
// that the next line belongs to the same command. Strings and comments are
// skipped; `end` inside brackets is an index, not a block end.
bool commandNeedsMoreInput(const std::string& text);

struct Session {
    Host* host = nullptr;
    bool anyError = false;  // a command raised an error no catch handled
    // The name of the script file whose text runs now (empty for typed
    // lines), and for each function of "_cli" that a script file defined
    // that file's name: error reports name them instead of the prompt.
    std::string source;
    std::map<std::string, std::string> functionSources;
};

// Runs one complete command (one or more lines): compiles it at the prompt,
// runs the interpreter until it finishes, reports errors on fd 2 and grows
// the block after a memory overflow. Answers 0 or the command's error code.
int runCommand(Session* session, const std::string& text);

// After a command that ran out of memory and grew the block: the figures
// it made (instance ids from firstNewId on) go, the newest first (so that
// a window number can be given back in turn), each through the host's
// discardFigure. The command is to be run again, and
// that run makes them anew; kept, they would stay behind empty or half
// drawn beside the new ones. Answers how many went.
int64_t discardNewFigures(Host* host, int64_t firstNewId);

// Runs the whole text of a script file as one command typed at the prompt
// (its functions go to "_cli", its lines are numbered from the file's first
// line); errors name the file (sourceName) instead of the prompt.
int runScriptText(Session* session, const std::string& text, const std::string& sourceName);

// After a command of a -e or script run: the console is standard input.
// While a program waits for a console line it gets the next line (at the
// end of input, the end of file: fgetl returns an empty string and every
// later read of the console meets the end at once); while the debugger
// holds a frame the lines are its commands, gathered like typed lines, and
// at the end of input the held frame goes on as after dbcont. Returns when
// neither waits; errors name sourceName as in runScriptText.
void serveConsoleFromInput(Session* session, const std::string& sourceName);

// The engine's SourceNameCallback for a session (data: the Session).
const char* sessionSourceName(zem::EngineContext* ctx, int64_t function, intptr_t data);

// The source of the functions defined at the prompt (library "_cli"), kept
// so that breakpoints, dbtype and the profiler show their lines. Each
// command that defines a function is kept whole, the newest first, each
// numbered from its own first line. Answers 1 when name is not "_cli"
// (another reader must look), else 0 with the text copied to destination
// from startOffset, 224 when nothing is kept, 3 when it does not fit.
int readKeptCliSource(const char* name, char* destination, int64_t capacity,
                      int64_t* outLength, int64_t startOffset);
// Forgets the kept source.
void clearKeptCliSource();

}  // namespace orv
