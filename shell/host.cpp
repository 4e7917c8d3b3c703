#include "shell/host.h"
#include "shell/session.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "builtins/core/apply.h"
#include "builtins/core/fft.h"
#include "builtins/core/linprog.h"
#include "builtins/io/base64.h"
#include "builtins/io/fd.h"
#include "builtins/io/fopen.h"
#include "builtins/io/io_module.h"
#include "builtins/io/parallel.h"
#include "builtins/io/regex.h"
#include "builtins/io/search_path.h"
#include "builtins/io/text.h"
#include "builtins/io/unicode.h"
#include "compiler/codegen.h"
#include "compiler/debugger.h"
#include "compiler/introspection.h"
#include "compiler/profiler.h"
#include "compiler/sources.h"
#include "engine/raise.h"
#include "engine/str2obj.h"
#include "engine/threads.h"
#include "engine/transfer.h"
#include "figures/style.h"
#include "numerics/distributions.h"
#include "numerics/numerics_table.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/terminal.h"

namespace orv {

namespace {

constexpr int kNotMine = zem::kErrBadFileID;
// The smallest first block tried when the system refuses the one asked for.
constexpr int64_t kSmallestFallback = int64_t(32) << 20;

std::FILE* streamOf(Host* host, int64_t fd) {
    if (fd == 1 || fd == 3 || fd == 4) return host->out;
    if (fd == 2) return host->err;
    return nullptr;
}

// "+write": fds 1 and 3 to standard output, fd 2 to standard error, fd 4
// (markup) to standard output as plain text; any other fd belongs to someone
// else. A zero-length write is a probe.
int writeHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    std::FILE* stream = streamOf(host, fd);
    if (stream == nullptr) return kNotMine;
    if (count <= 0) return 0;
    if (fd == 2) std::fflush(host->out);  // keep the order of the two streams
    if (std::fwrite(bytes, 1, size_t(count), stream) != size_t(count)) return zem::kErrIoErr;
    const bool buffered = fd <= 3 && host->bufferingDepth[fd] > 0;
    if (!buffered && (fd == 2 || stream == host->out)) std::fflush(stream);
    return 0;
}

// "+iocbuffering" for fds 1 to 3: requests nest; the stream is flushed when
// the count returns to zero.
int bufferingHook(zem::EngineContext*, int64_t fd, uint8_t on, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    if (fd < 1 || fd > 3) return kNotMine;
    int64_t& depth = host->bufferingDepth[fd];
    if (on) {
        ++depth;
    } else if (depth > 0) {
        --depth;
    }
    if (depth == 0) std::fflush(streamOf(host, fd));
    return 0;
}

// "+iocontrol" for fds 1 to 4: flush, and clear for fds 1 and 2 (the screen
// of a terminal is cleared; a pipe ignores it).
int ioControlHook(zem::EngineContext*, int64_t fd, int64_t request, int64_t*, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    std::FILE* stream = streamOf(host, fd);
    if (stream == nullptr) return kNotMine;
    switch (request) {
        case zem::kIoFlush:
            std::fflush(stream);
            return 0;
        case zem::kIoClear:
            if (fd != 1 && fd != 2) return zem::kErrNotSupported;
            if (isatty(fileno(stream))) {
                std::fputs("\033[H\033[2J", stream);
                std::fflush(stream);
            }
            return 0;
        case zem::kIoBinaryRead:
            return 0;
        default:
            return zem::kErrNotSupported;
    }
}

// "+readlib" and "+readfn": name.extension along the library search path
// (after the folder of the referencing text, when one is given).
int readSourceHook(zem::EngineContext*, const char* name, const char* extension,
                   const char* directory, char* destination, int64_t capacity, int64_t* outLength,
                   int64_t startOffset, int64_t* outFirstLine, uint8_t* outSandboxed, intptr_t) {
    if (outLength) *outLength = 0;
    if (outFirstLine) *outFirstLine = 1;
    if (extension != nullptr && extension[0] == '.') ++extension;
    // The search takes the folder of a referencing file: a folder given
    // alone gets a separator so that it is kept whole.
    char referencing[300];
    const char* reference = nullptr;
    if (directory != nullptr && directory[0] != '\0') {
        const size_t n = std::strlen(directory);
        if (n + 2 < sizeof referencing) {
            std::memcpy(referencing, directory, n);
            size_t at = n;
            if (directory[n - 1] != zem::getPathSeparator()) referencing[at++] = zem::getPathSeparator();
            referencing[at] = '\0';
            reference = referencing;
        }
    }
    // Functions typed at the prompt: their source is kept by the session.
    if (int kept = readKeptCliSource(name, destination, capacity, outLength, startOffset); kept != 1) {
        return kept;
    }
    uint8_t sandboxed = 0;
    int rc = zem::searchLibraryPath(name, extension, reference, readHostFile, destination, capacity,
                                    outLength, startOffset, &sandboxed);
    if (rc == 0 && outSandboxed) *outSandboxed = sandboxed;
    return rc;
}

bool abortRequested(zem::EngineContext*, intptr_t) { return platform::takeInterrupt(); }

zem::BuiltinRecord gHostTable[8];
zem::BuiltinRecord gSandboxTable[4];

template <typename F>
zem::BuiltinRecord hookRecord(const char* name, F fn, int lineEndMode = 0) {
    zem::BuiltinRecord r = zem::makeHook(name, nullptr);
    r.function = reinterpret_cast<zem::AnyFn>(fn);
    r.minNargin = int8_t(lineEndMode);
    return r;
}

void buildHostTables() {
    gHostTable[0] = zem::makeErrorTableRecord(zem::engineErrorTable());
    // Line ends are LF on this platform (the minNargin byte of "+write").
    gHostTable[1] = hookRecord("+write", &writeHook, 1);
    gHostTable[2] = hookRecord("+iocontrol", &ioControlHook);
    gHostTable[3] = hookRecord("+iocbuffering", &bufferingHook);
    // The source readers, and the conversion of texts that name their
    // charset.
    gHostTable[4] = zem::makeReadSourceHook(1, &readSourceHook);
    gHostTable[5] = zem::makeReadSourceHook(0, &readSourceHook);
    gHostTable[6] = zem::makeConvertCharsetHook(&zem::convertSourceCharset);
    gHostTable[7] = zem::tableEnd();
    // The sandbox builtins stand in a library that sandboxed code cannot
    // reach.
    gSandboxTable[0] = zem::makeMarker("@ZEM");
    gSandboxTable[1] = zem::makeBuiltin("sandbox", zem::sandboxBuiltin, 0, 1, 2, 0, 1);
    gSandboxTable[2] = zem::makeBuiltin("sandboxtrust", zem::sandboxtrustBuiltin, 0, 1, 1, 0, 0);
    gSandboxTable[3] = zem::tableEnd();
}

// The default search path: the folder "Lib" beside the executable, after
// the current folder (the empty element).
void setDefaultSearchPath() {
    const char* path = zem::getSearchPath();
    if (!(path[0] == ';' && path[1] == '\0')) return;  // already set
    char folder[900];
    executableFolder(folder, sizeof folder);
    if (folder[0] == '\0') return;
    char text[1000];
    std::snprintf(text, sizeof text, ";%s/Lib", folder);
    zem::setSearchPath(text, -1);
}

}  // namespace

int64_t terminalEncode(const uint16_t* source, int64_t count, uint8_t* destination,
                       int64_t* used, int64_t capacity) {
    if (source == nullptr || count <= 0 || *used < 0 || capacity - *used < 4) return 0;
    const uint16_t unit = source[0];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    const bool paired = high && count >= 2 && source[1] >= 0xDC00 && source[1] <= 0xDFFF;
    uint8_t* out = destination + *used;
    if (unit == 0) {
        out[0] = 0;
        *used += 1;
        return 1;
    }
    if (low || (high && !paired)) {
        out[0] = 0xEF;
        out[1] = 0xBF;
        out[2] = 0xBD;
        *used += 3;
        return 1;
    }
    return zem::encodeUtf16ToUtf8(destination, used, source, count, capacity);
}

void executableFolder(char* buffer, int64_t size) {
    if (size <= 0) return;
    buffer[0] = '\0';
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return;
    path[n] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return;
    *slash = '\0';
    const int64_t length = int64_t(slash - path);
    if (length + 1 > size) return;
    std::memcpy(buffer, path, size_t(length) + 1);
}

int readHostFile(const char* path, uint8_t isUrl, char* destination, int64_t capacity,
                 int64_t* outLength, int64_t startOffset) {
    if (outLength) *outLength = 0;
    if (isUrl || path == nullptr || startOffset < 0) return 300;
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 300;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return 300;
    const int64_t size = int64_t(info.st_size);
    const int64_t length = size > startOffset ? size - startOffset : 0;
    int rc = 0;
    if (destination != nullptr) {
        if (length > capacity) {
            rc = zem::kErrDataOverflow;
        } else if (std::fseek(f, long(startOffset), SEEK_SET) != 0 ||
                   std::fread(destination, 1, size_t(length), f) != size_t(length)) {
            rc = 300;
        }
    }
    std::fclose(f);
    if (rc == 0 && outLength) *outLength = length;
    return rc;
}

// Stack, data, variable and code overflow, compilation overflow and a full
// function table: more memory cures them.
bool isMemoryOverflow(int code) { return (code >= 1 && code <= 6) || code == 186 || code == 206; }

int createHost(Host* host, int64_t memMin, int64_t memMax) {
    if (memMin < zem::kMinBlockSize) memMin = zem::kMinBlockSize;
    if (memMin > zem::kMaxBlockSize) memMin = zem::kMaxBlockSize;
    if (memMax > zem::kMaxBlockSize) memMax = zem::kMaxBlockSize;
    if (memMax < memMin) memMax = memMin;
    host->size = memMin & ~int64_t(7);
    host->memMax = memMax & ~int64_t(7);
    // Fresh pages from the system: only those the engine writes become
    // resident, so a 1 GiB block starts as small as a 32 MiB one. A system
    // that refuses so large a mapping (a strict overcommit policy, a limit
    // on the address space) gets a smaller first block, down to 32 MiB; the
    // block may still grow later.
    host->block = static_cast<zem::Word*>(platform::allocateBlock(host->size));
    while (host->block == nullptr && host->size / 2 >= kSmallestFallback) {
        host->size = (host->size / 2) & ~int64_t(7);
        host->block = static_cast<zem::Word*>(platform::allocateBlock(host->size));
    }
    if (host->block == nullptr) return zem::kErrOutOfMem;
    int rc = zem::createEngine(host->block, host->size, &host->ctx);
    if (rc != 0) return rc;
    zem::EngineContext* ctx = host->ctx;
    // Hooks find the host through their data word; it is outside the block.
    ctx->defaultHookData = reinterpret_cast<intptr_t>(host);
    buildHostTables();
    rc = zem::registerBuiltinTable(ctx, gHostTable, 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::ioBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::fileBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, gSandboxTable, 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::fftBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::linprogBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::applyBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::threadBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::textEncodingBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::str2objBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::regexBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::introspectionBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::debugBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::profileBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::unicodeBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::parallelBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, figureBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::numericsBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::distributionsBuiltinTable(), 0);
    if (rc != 0) return rc;
    ctx->abortCallback = abortRequested;
    // Values queued from other engines survive moves of the block.
    ctx->transferOwner = zem::engineOfOVMemory;
    ctx->transferTarget = reinterpret_cast<intptr_t>(&host->block);
    ctx->bomCallback = zem::detectUtf8Bom;
    ctx->decodeCallback = zem::utf8DecodeCallback;
    ctx->encodeCallback = terminalEncode;
    // The clock: wall time since start-up until the first tic.
    platform::readHostClock(0, &host->clockReference);
    ctx->clockCallback = platform::measureHostTime;
    ctx->clockState = reinterpret_cast<uint8_t*>(&host->clockReference);
    ctx->clockStride = int64_t(sizeof host->clockReference);
    ctx->clockData = 0;
    ctx->lineInfo = 1;
    // The parallel API: the registry takes this engine's clock, then the
    // cluster types "local" (the default) and "serial". Once per process.
    if (zem::parallelRegistry() == nullptr) {
        rc = zem::registerParallelEngine(ctx);
        if (rc == 0) rc = zem::registerLocalClusterType();
        if (rc == 0) rc = zem::registerSerialClusterType();
        if (rc != 0) return rc;
    }
    setDefaultSearchPath();
    rc = zem::resetEngine(ctx);
    if (rc != 0) return rc;
    zem::installCompiler(ctx);
    return 0;
}

void destroyHost(Host* host) {
    zem::closeFileSlots(reinterpret_cast<intptr_t>(host));
    platform::releaseBlock(host->block, host->size);
    host->block = nullptr;
    host->ctx = nullptr;
}

bool growHost(Host* host, int overflowCode) {
    // Growth within 1/16 of the maximum is not worth a move of the block.
    if (host->size >= host->memMax - host->memMax / 16) return false;
    int64_t newSize = host->size + host->size / 2;
    if (newSize > host->memMax) newSize = host->memMax;
    newSize &= ~int64_t(7);
    zem::relocateToOffsets(host->ctx);
    void* grown = platform::resizeBlock(host->block, host->size, newSize);
    if (grown == nullptr) {
        zem::rebaseEngine(host->ctx, 0, 0);
        return false;
    }
    host->block = static_cast<zem::Word*>(grown);
    host->ctx = reinterpret_cast<zem::EngineContext*>(grown);
    zem::rebaseEngine(host->ctx, newSize, overflowCode);
    host->size = newSize;
    char text[96];
    if (newSize < (int64_t(1) << 20)) {
        std::snprintf(text, sizeof text, "Memory expanded to %lld KB",
                      static_cast<long long>(newSize / 1024));
    } else {
        std::snprintf(text, sizeof text, "Memory expanded to %.1f MB",
                      double(newSize) / double(int64_t(1) << 20));
    }
    zem::writeToFd(host->ctx, 2, text, -1);
    zem::writeNewlineToFd(host->ctx, 2);
    return true;
}

}  // namespace orv
