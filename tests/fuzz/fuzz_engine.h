#pragma once
// A fresh engine for each fuzz input: a fixed block that never grows, the
// compiler, the error table, a "+write" hook that drops fd output, and the
// builtin tables that touch neither files nor threads. The abort callback
// counts its polls and stops a run after a fixed number of them, so that an
// input looping forever ends as an interrupted run.

#include <cstdint>
#include <cstring>
#include <vector>

#include "builtins/core/apply.h"
#include "builtins/core/fft.h"
#include "builtins/core/linprog.h"
#include "builtins/io/base64.h"
#include "builtins/io/io_module.h"
#include "builtins/io/regex.h"
#include "builtins/io/unicode.h"
#include "compiler/codegen.h"
#include "compiler/run.h"
#include "engine/engine.h"
#include "engine/interp.h"
#include "engine/raise.h"
#include "engine/str2obj.h"

namespace zem_fuzz {

// Polls of the abort callback before a run is stopped (a poll comes at most
// once per kAbortPollPasses passes of the interpreter or regexp matcher).
constexpr int64_t kPollLimit = 200;

inline int64_t& pollCount() {
    static int64_t count = 0;
    return count;
}

inline bool stopAfterPollLimit(zem::EngineContext*, intptr_t) { return ++pollCount() > kPollLimit; }

inline int dropOutput(zem::EngineContext*, int64_t, const char*, int64_t, intptr_t) { return 0; }

// Makes a new engine in a block of `bytes` (reused between inputs) and
// answers its context, or null when set-up failed.
inline zem::EngineContext* freshEngine(int64_t bytes = int64_t(4) << 20) {
    static std::vector<zem::Word> block;
    static zem::BuiltinRecord hooks[3];
    block.assign(size_t(bytes / 8), 0);
    zem::EngineContext* ctx = nullptr;
    if (zem::createEngine(block.data(), bytes, &ctx) != 0) return nullptr;
    hooks[0] = zem::makeHook("+write", nullptr);
    hooks[0].function = reinterpret_cast<zem::AnyFn>(&dropOutput);
    hooks[0].minNargin = 1;
    hooks[1] = zem::makeErrorTableRecord(zem::engineErrorTable());
    hooks[2] = zem::tableEnd();
    const zem::BuiltinRecord* tables[] = {
        hooks,
        zem::ioBuiltinTable(),
        zem::textEncodingBuiltinTable(),
        zem::str2objBuiltinTable(),
        zem::regexBuiltinTable(),
        zem::unicodeBuiltinTable(),
        zem::applyBuiltinTable(),
        zem::fftBuiltinTable(),
        zem::linprogBuiltinTable(),
    };
    for (const zem::BuiltinRecord* t : tables) {
        if (zem::registerBuiltinTable(ctx, t, 0) != 0) return nullptr;
    }
    pollCount() = 0;
    ctx->abortCallback = stopAfterPollLimit;
    ctx->decodeCallback = zem::utf8DecodeCallback;
    ctx->encodeCallback = zem::utf8EncodeCallback;
    ctx->lineInfo = 1;
    if (zem::resetEngine(ctx) != 0) return nullptr;
    zem::installCompiler(ctx);
    return ctx;
}

// Runs a command line to its end (or to the poll limit); answers its code.
inline int runLine(zem::EngineContext* ctx, const char* text, int64_t length) {
    int rc = zem::runCommandLine(ctx, text, length, 0);
    while (rc == zem::kRunSuspended) rc = zem::runInterpreter(ctx, 0);
    if (rc != 0) zem::unwindFrames(ctx, -1);
    return rc;
}

// Splits fuzz data at its first NUL byte: the part before and the part after.
struct Split {
    const uint8_t* first;
    size_t firstSize;
    const uint8_t* rest;
    size_t restSize;
};
inline Split splitAtNul(const uint8_t* data, size_t size) {
    const void* nul = std::memchr(data, 0, size);
    if (nul == nullptr) return {data, size, data + size, 0};
    const size_t n = size_t(static_cast<const uint8_t*>(nul) - data);
    return {data, n, data + n + 1, size - n - 1};
}

}  // namespace zem_fuzz
