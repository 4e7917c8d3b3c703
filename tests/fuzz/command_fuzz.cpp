// Fuzz target: a command line compiled and run in a fresh engine. The run
// stops at the poll limit of the engine's abort callback; errors are
// answers, not findings. A second line runs in the same engine afterwards,
// so that what an interrupted or failed run left behind is used again.

#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zem::EngineContext* ctx = zem_fuzz::freshEngine();
    if (ctx == nullptr) __builtin_trap();
    zem_fuzz::runLine(ctx, reinterpret_cast<const char*>(data), int64_t(size));
    zem_fuzz::pollCount() = 0;
    static const char kAfter[] = "x = 1:3; y = x * 2';";
    zem_fuzz::runLine(ctx, kAfter, int64_t(sizeof kAfter - 1));
    return 0;
}
