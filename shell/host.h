#pragma once
// The terminal host: owns the memory block the engine lives in, grows it
// after a memory overflow, and serves the engine's hooks: output of fds 1 to
// 4, buffering and control of the console streams, the clock, the UTF-8
// charset callbacks and the reading of libraries and function files along
// the library search path.

#include <cstdint>
#include <cstdio>

#include "engine/engine.h"

namespace orv {

struct Host {
    zem::Word* block = nullptr;  // the engine block (platform::allocateBlock)
    int64_t size = 0;            // bytes
    int64_t memMax = 0;          // the block never grows beyond this
    zem::EngineContext* ctx = nullptr;
    std::FILE* out = stdout;     // fds 1, 3 and 4 (markup shown as plain text)
    std::FILE* err = stderr;     // fd 2
    int64_t bufferingDepth[4] = {0, 0, 0, 0};  // nested buffering requests of fds 1 to 3
    int64_t clockReference = 0;  // the engine clock's reference reading (ns)
};

// The block starts at 1 GiB and may grow to the engine's ceiling. A fresh
// block costs no more than a small one: it is mapped, not touched, and a
// page becomes resident only when the engine first writes to it.
constexpr int64_t kDefaultMemMin = int64_t(1) << 30;
constexpr int64_t kDefaultMemMax = zem::kMaxBlockSize;

// Allocates the block, creates the engine, registers the host's tables and
// resets the engine. Answers 0 or an engine error code. The library search
// path gets the folder "Lib" beside the executable when it is still unset.
int createHost(Host* host, int64_t memMin, int64_t memMax);
void destroyHost(Host* host);

// After an overflow error: grows the block by half again (at most memMax),
// giving the new room to the area that overflowed. True when it grew; the
// new size is reported on fd 2.
bool growHost(Host* host, int overflowCode);

// True for the error codes that more memory can cure.
bool isMemoryOverflow(int code);

// The host's file reader (see builtins/io/search_path.h HostFileReader):
// reads a regular file from startOffset; a null destination only measures
// it. 0 read, 300 cannot be opened (URLs included: this host reads none),
// 3 larger than the capacity.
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
