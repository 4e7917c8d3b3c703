#pragma once
// The terminal host: owns the application's memory block (an OVMemory with
// the engine inside it), grows it when the runtime asks, and serves the
// engine's hooks: output of fds 1 to 4, buffering and control of the console
// streams, the UTF-8 charset callbacks and the reading of libraries and
// function files along the library search path.

#include <cstdint>
#include <cstdio>

#include "engine/engine.h"
#include "ov/ov_memory.h"
#include "shell/host/text_output.h"

namespace orv {

struct Host {
    // The block (platform::allocateBlock). The engine's owner callback holds
    // the address of this field: a Host must not move while its block lives.
    OVMemory* memory = nullptr;
    int64_t size = 0;            // bytes mapped
    int64_t memMax = 0;          // the block never grows beyond this
    zem::EngineContext* ctx = nullptr;  // engineOf(memory), renewed after each growth
    std::FILE* out = stdout;     // fds 1, 3 and 4 (markup rendered, shell/markup_output.h)
    std::FILE* err = stderr;     // fd 2
    // When set, fds 1 to 4 go there instead of out and err (the graphical
    // program's command window); the host does not own it.
    TextOutput* textOutput = nullptr;
    int64_t bufferingDepth[4] = {0, 0, 0, 0};  // nested buffering requests of fds 1 to 3
    // Ctrl+C seen by the one poll of the interrupt flag and not yet taken
    // by the engine's abort callback / by the runtime's abortCheck.
    bool engineAbortPending = false;
    bool runtimeAbortPending = false;
    // Set by the builtin quit: the front end ends after the current command.
    bool quitRequested = false;
    // Closes the window of a figure and the figure's instance (null: the
    // program has no windows to close). A command that ran out of memory
    // leaves no figure of its own behind once the block has grown
    // (discardNewFigures, shell/session.h): it is to be run again, and that
    // run makes its figures anew.
    void (*discardFigure)(Host* host, int64_t instance) = nullptr;
};

// Sizes of the block. A fresh block costs no more than a small one: it is
// mapped, not touched, and a page becomes resident only when it is first
// written; a growth copies only the words in use. The engine has 3/8 of it,
// or in the terminal's large blocks 15/16 (kTerminalAreaShares).
//
// The largest size when --mem-max does not say: three quarters of the
// machine's physical memory, at least kLeastDefaultMemMax (also when the
// system does not tell its memory).
constexpr int64_t kLeastDefaultMemMax = int64_t(2146435072);
int64_t defaultMemMax();
// The first size when --mem-min does not say: the largest size itself. A
// growth comes after a failed command, which must then be run again, while
// a large first block costs nothing until it is used: so a command, a
// script or -e gets all the room at its first try.
int64_t defaultMemMin(int64_t memMax);
// No size is taken beyond this (4 EiB): the growth by half stays in int64.
constexpr int64_t kLargestBlockSize = int64_t(1) << 62;
// The engine's own areas in an engine area of at least kLargeValueEngineArea
// bytes: the data stack 1/2, the heap 3/8, the descriptor stack 1/32 and
// code memory 3/32. A value may then take half of the engine's part while
// it is computed and 3/8 once it is a variable. Reading a variable copies
// it onto the data stack, and an operation pushes its result above its
// operands: x + 1 holds two values of x's size there, x + y three, while
// the heap holds x and y. Smaller engine areas keep the usual shares,
// which leave code memory and the descriptor stack room enough in a small
// block.
constexpr zem::EngineShares kLargeValueShares{32, 24, 2};
constexpr int64_t kLargeValueEngineArea = int64_t(64) << 20;
// The terminal's block of kTerminalLargeBlock bytes or more is shared for
// large data. Its figures (drawn only for export), declarations, name slots
// and undo levels need little: plot memory gets 1/32 of the room,
// declarations and name slots 1/256 each, the undo area 3/128, and the
// engine 15/16. Inside the engine the data stack and the heap get 15/32
// each, the descriptor stack 1/64 and code memory 3/64 (still hundreds of
// megabytes). So a value of a fifth of the block can be made (on the data
// stack), stored (in the heap), and read back and operated on: y = x * 2
// holds two values of x's size on the data stack and then two in the heap,
// x + 1 two on the data stack. What an area then lacks it takes from the
// free room of the others when the block is at its largest
// (rearrangeOVMemory). The graphical program, and smaller blocks, keep the
// fractions of creation.
constexpr OVAreaShares kTerminalAreaShares{240, 8, 1, 1};
constexpr zem::EngineShares kTerminalEngineShares{30, 30, 1};
constexpr int64_t kTerminalLargeBlock = int64_t(1) << 30;

// Allocates the block, builds the runtime in it (createOVMemory), registers
// the host's tables around the runtime's and installs the callbacks.
// Answers 0 or an engine or OV error code (the block is released then). The library search
// path gets the folder "Lib" beside the executable when it is still unset.
// terminal: the block is the terminal's (kTerminalAreaShares when large).
int createHost(Host* host, int64_t memMin, int64_t memMax, bool terminal = false);
void destroyHost(Host* host);
// Ends the host when the process ends next: the files opened by the program
// are closed as destroyHost closes them, and the block is left for the end
// of the process to release. Unmapping it first costs more than the whole
// rest of a short run (the system flushes the translations of every processor
// that ran the program), while the process's end frees it anyway.
void endHostAtExit(Host* host);

// The runtime's growBlock callback (data: the Host). A positive request not
// above *size answers true and changes nothing. Otherwise the request is
// refused when *size is within 1/16 of memMax (no limit when memMax is 0);
// the new size is the request, or with 0 *size plus half of it, at most
// memMax. The mapping is resized (never shrunk) and *block and *size
// renewed; false when the system refuses (the block is unchanged).
bool growBlock(OVMemory** block, int64_t* size, int64_t requested, intptr_t data);

// After a command failed with code: when the code is one that more memory
// cures (isOVOverflowCode), grows the block through expandOVMemory, which
// reports "OV memory expanded to ..." on fd 2. True when it grew.
bool growAfterOverflow(Host* host, int code);

// The one poll of the Ctrl+C flag. A key press is kept for both readers:
// the engine's abort callback and the runtime's abortCheck each see it once.
// Both first let the text output show what came so far (TextOutput::poll).
bool pollEngineAbort(Host* host);
bool pollRuntimeAbort(Host* host);
// A new command starts: forgets pending presses and the body of the last
// URL read.
void beginCommand(Host* host);

// The host's file reader (see builtins/io/search_path.h HostFileReader):
// reads a regular file from startOffset; a null destination only measures
// it. 0 read, 300 cannot be opened, 3 larger than the capacity. URLs go to
// readUrl (shell/host/url_reader.h), which may also answer 501.
int readHostFile(const char* path, uint8_t isUrl, char* destination, int64_t capacity,
                 int64_t* outLength, int64_t startOffset);

// The terminal's charset encoder (the engine's encode callback): one
// character of UTF-16 text as UTF-8. Every unit is written, so that a text
// always converts whole: NUL as the byte 0, an unpaired surrogate as U+FFFD
// (EF BF BD). Answers the units consumed (2 for a surrogate pair), 0 only
// when no unit is given or fewer than 4 bytes of room are left before
// capacity.
int64_t terminalEncode(const uint16_t* source, int64_t count, uint8_t* destination,
                       int64_t* used, int64_t capacity);

// The folder of the running executable (no trailing "/"); empty when unknown.
// Writes at most size - 1 bytes and a NUL.
void executableFolder(char* buffer, int64_t size);

}  // namespace orv
