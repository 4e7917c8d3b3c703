// Fuzz target: str2obj on arbitrary text, asking for one to three values
// (the first byte chooses how many); the rest of the input is the text.

#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    zem::EngineContext* ctx = zem_fuzz::freshEngine(int64_t(1) << 20);
    if (ctx == nullptr) __builtin_trap();
    const int64_t nargout = 1 + data[0] % 3;
    if (zem::pushCString(ctx, int64_t(size - 1), reinterpret_cast<const char*>(data + 1)) != 0) return 0;
    int rc = zem::str2objBuiltin(ctx, 1, nargout, 0);
    while (rc == zem::kRunSuspended) rc = zem::runInterpreter(ctx, 0);
    return 0;
}
