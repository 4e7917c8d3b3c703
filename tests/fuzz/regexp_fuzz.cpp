// Fuzz target: regexp and regexpi. The input is "pattern NUL subject"
// (UTF-8, so that the code units above 0x7F occur too); the first byte picks
// the builtin, the outputs asked for and an option string.

#include "tests/fuzz/fuzz_engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    zem::EngineContext* ctx = zem_fuzz::freshEngine(int64_t(1) << 20);
    if (ctx == nullptr) __builtin_trap();
    const uint8_t control = data[0];
    const zem_fuzz::Split parts = zem_fuzz::splitAtNul(data + 1, size - 1);
    static const char* const kOptions[] = {"once", "match", "tokens", "names", "start"};
    int64_t nargin = 2;
    // regexp(subject, pattern [, option]): the first argument is pushed first.
    if (zem::pushUtf8String(ctx, int64_t(parts.restSize), reinterpret_cast<const char*>(parts.rest)) != 0 ||
        zem::pushUtf8String(ctx, int64_t(parts.firstSize), reinterpret_cast<const char*>(parts.first)) != 0) {
        return 0;
    }
    if (control & 0x80) {
        if (zem::pushCString(ctx, -1, kOptions[(control >> 4) % 5]) != 0) return 0;
        ++nargin;
    }
    const int64_t nargout = 1 + (control & 7) % 6;
    int rc = zem::regexpBuiltin(ctx, nargin, nargout, (control & 8) ? 'i' : 'r');
    while (rc == zem::kRunSuspended) rc = zem::runInterpreter(ctx, 0);
    return 0;
}
