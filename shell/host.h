#pragma once
// The terminal host: owns the memory block the engine lives in, grows it
// after a memory overflow, and serves the engine's output hooks.

#include <cstdint>
#include <cstdio>

#include "engine/engine.h"

namespace orv {

struct Host {
    zem::Word* block = nullptr;  // the engine block (malloc'd, 8-byte aligned)
    int64_t size = 0;            // bytes
    int64_t memMax = 0;          // the block never grows beyond this
    zem::EngineContext* ctx = nullptr;
    std::FILE* out = stdout;     // fds 1, 3 and 4
    std::FILE* err = stderr;     // fd 2
};

constexpr int64_t kDefaultMemMin = int64_t(32) << 20;
constexpr int64_t kDefaultMemMax = int64_t(128) << 20;

// Allocates the block, creates the engine, registers the host's tables and
// resets the engine. Answers 0 or an engine error code.
int createHost(Host* host, int64_t memMin, int64_t memMax);
void destroyHost(Host* host);

// After an overflow error: grows the block by half again (at most memMax),
// giving the new room to the area that overflowed. True when it grew; the
// new size is reported on fd 2.
bool growHost(Host* host, int overflowCode);

// True for the error codes that more memory can cure.
bool isMemoryOverflow(int code);

}  // namespace orv
