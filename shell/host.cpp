#include "shell/host.h"

#include <cstdlib>
#include <cstring>

#include "builtins/io/fd.h"
#include "platform/terminal.h"

namespace orv {

namespace {

// "+write": fds 1, 3 and 4 (markup, shown as plain text) to standard output,
// fd 2 to standard error; any other fd belongs to someone else.
int writeHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    std::FILE* stream = nullptr;
    if (fd == 1 || fd == 3 || fd == 4) stream = host->out;
    if (fd == 2) stream = host->err;
    if (stream == nullptr) return zem::kErrBadFileID;
    if (count > 0 && std::fwrite(bytes, 1, size_t(count), stream) != size_t(count))
        return zem::kErrIoErr;
    if (fd == 2) std::fflush(host->out), std::fflush(stream);
    return 0;
}

int ioControlHook(zem::EngineContext*, int64_t fd, int64_t request, int64_t*, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    if (fd < 1 || fd > 4) return zem::kErrBadFileID;
    if (request == zem::kIoFlush) std::fflush(fd == 2 ? host->err : host->out);
    return 0;
}

int bufferingHook(zem::EngineContext*, int64_t fd, uint8_t on, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    if (fd < 1 || fd > 4) return zem::kErrBadFileID;
    if (!on) std::fflush(fd == 2 ? host->err : host->out);
    return 0;
}

bool abortRequested(zem::EngineContext*, intptr_t) { return platform::takeInterrupt(); }

zem::BuiltinRecord gHostTable[4];

void buildHostTable() {
    // Line ends are LF on this platform (the minNargin byte of "+write").
    gHostTable[0] = zem::makeHook("+write", nullptr);
    gHostTable[0].function = reinterpret_cast<zem::AnyFn>(&writeHook);
    gHostTable[0].minNargin = 1;
    gHostTable[1] = zem::makeHook("+iocontrol", nullptr);
    gHostTable[1].function = reinterpret_cast<zem::AnyFn>(&ioControlHook);
    gHostTable[2] = zem::makeHook("+iocbuffering", nullptr);
    gHostTable[2].function = reinterpret_cast<zem::AnyFn>(&bufferingHook);
    gHostTable[3] = zem::tableEnd();
}

}  // namespace

bool isMemoryOverflow(int code) { return code >= 1 && code <= 6; }

int createHost(Host* host, int64_t memMin, int64_t memMax) {
    if (memMin < zem::kMinBlockSize) memMin = zem::kMinBlockSize;
    if (memMax < memMin) memMax = memMin;
    host->size = memMin & ~int64_t(7);
    host->memMax = memMax & ~int64_t(7);
    host->block = static_cast<zem::Word*>(std::malloc(size_t(host->size)));
    if (host->block == nullptr) return zem::kErrOutOfMem;
    int rc = zem::createEngine(host->block, host->size, &host->ctx);
    if (rc != 0) return rc;
    zem::EngineContext* ctx = host->ctx;
    // Hooks find the host through their data word; it is outside the block.
    ctx->defaultHookData = reinterpret_cast<intptr_t>(host);
    buildHostTable();
    rc = zem::registerBuiltinTable(ctx, gHostTable, 0);
    if (rc != 0) return rc;
    ctx->abortCallback = abortRequested;
    ctx->bomCallback = zem::detectUtf8Bom;
    ctx->decodeCallback = zem::utf8DecodeCallback;
    ctx->encodeCallback = zem::utf8EncodeCallback;
    ctx->lineInfo = 1;
    return zem::resetEngine(ctx);
}

void destroyHost(Host* host) {
    std::free(host->block);
    host->block = nullptr;
    host->ctx = nullptr;
}

bool growHost(Host* host, int overflowCode) {
    if (host->size >= host->memMax) return false;
    int64_t newSize = host->size + host->size / 2;
    if (newSize > host->memMax) newSize = host->memMax;
    newSize &= ~int64_t(7);
    zem::relocateToOffsets(host->ctx);
    void* grown = std::realloc(host->block, size_t(newSize));
    if (grown == nullptr) {
        zem::rebaseEngine(host->ctx, 0, 0);
        return false;
    }
    host->block = static_cast<zem::Word*>(grown);
    host->ctx = reinterpret_cast<zem::EngineContext*>(grown);
    zem::rebaseEngine(host->ctx, newSize, overflowCode);
    host->size = newSize;
    char text[96];
    std::snprintf(text, sizeof text, "Memory expanded to %lld bytes", static_cast<long long>(newSize));
    zem::writeToFd(host->ctx, 2, text, -1);
    zem::writeNewlineToFd(host->ctx, 2);
    return true;
}

}  // namespace orv
