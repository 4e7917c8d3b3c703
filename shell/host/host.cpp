#include "shell/host/host.h"
#include "shell/host/host_builtins.h"
#include "shell/host/url_reader.h"
#include "shell/session.h"
#include "shell/markup_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
#include "compiler/optional.h"
#include "compiler/profiler.h"
#include "compiler/sources.h"
#include "engine/raise.h"
#include "engine/str2obj.h"
#include "engine/threads.h"
#include "engine/transfer.h"
#include "lisp/zem_link.h"
#include "figures/style.h"
#include "markup/mathml/mathml_values.h"
#include "markup/xml/xml_builtins.h"
#include "numerics/distributions.h"
#include "numerics/polynomials.h"
#include "numerics/geometry.h"
#include "numerics/quaternion.h"
#include "numerics/solver_builtins.h"
#include "numerics/interpolation.h"
#include "numerics/numerics_table.h"
#include "ov/ovfile.h"
#include "control/response/response.h"
#include "plots/annotations.h"
#include "control/design_builtins.h"
#include "plots/plot_frame.h"
#include "plots/shape_plots.h"
#include "plots/raster_controls.h"
#include "numerics/linalg_table.h"
#include "ov/layout.h"
#include "ov/ov_builtins.h"
#include "ov/instance_builtins.h"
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

// A copy of everything a window shows, for tests that drive the graphical
// program from outside: when ORVALINE_GUI_TRANSCRIPT names a file, each text
// written to the host's text output is appended there at once.
void appendToTranscript(const char* bytes, int64_t count) {
    static std::FILE* transcript = [] {
        const char* path = std::getenv("ORVALINE_GUI_TRANSCRIPT");
        return path != nullptr && path[0] != '\0' ? std::fopen(path, "ab") : nullptr;
    }();
    if (transcript == nullptr || count <= 0) return;
    std::fwrite(bytes, 1, size_t(count), transcript);
    std::fflush(transcript);
}

// "+write": fds 1 and 3 to standard output, fd 2 to standard error, fd 4
// (markup) to standard output rendered (shell/markup_output.h); any other fd
// belongs to someone else. A zero-length write is a probe.
int writeHook(zem::EngineContext*, int64_t fd, const char* bytes, int64_t count, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    if (host->textOutput != nullptr && fd >= 1 && fd <= 4) {
        if (count > 0) {
            const bool buffered = fd <= 3 && host->bufferingDepth[fd] > 0;
            host->textOutput->write(bytes, count, fd == 2, fd == 4, !buffered);
            appendToTranscript(bytes, count);
        }
        return 0;
    }
    std::FILE* stream = streamOf(host, fd);
    if (stream == nullptr) return kNotMine;
    if (count <= 0) return 0;
    if (fd == 2) std::fflush(host->out);  // keep the order of the two streams
    if (fd == 4) {
        std::string shown;
        renderMarkup(bytes, count, isatty(fileno(stream)) != 0, &shown);
        if (std::fwrite(shown.data(), 1, shown.size(), stream) != shown.size()) return zem::kErrIoErr;
        return std::fflush(stream) == 0 ? 0 : int(zem::kErrIoErr);
    }
    if (std::fwrite(bytes, 1, size_t(count), stream) != size_t(count)) return zem::kErrIoErr;
    const bool buffered = fd <= 3 && host->bufferingDepth[fd] > 0;
    // Output that does not reach its file (a full disk, the file-size
    // limit) is a write error of the command.
    if (!buffered && (fd == 2 || stream == host->out) && std::fflush(stream) != 0) return zem::kErrIoErr;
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
    if (depth == 0) {
        if (host->textOutput != nullptr) {
            host->textOutput->flush();
        } else if (std::fflush(streamOf(host, fd)) != 0) {
            return zem::kErrIoErr;
        }
    }
    return 0;
}

// "+iocontrol" for fds 1 to 4: flush, and clear for fds 1 and 2 (the screen
// of a terminal is cleared; a pipe ignores it).
int ioControlHook(zem::EngineContext*, int64_t fd, int64_t request, int64_t*, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    if (host->textOutput != nullptr && fd >= 1 && fd <= 4) {
        switch (request) {
            case zem::kIoFlush:
                host->textOutput->flush();
                return 0;
            case zem::kIoClear:
                if (fd != 1 && fd != 2) return zem::kErrNotSupported;
                host->textOutput->clear();
                return 0;
            case zem::kIoBinaryRead:
                return 0;
            default:
                return zem::kErrNotSupported;
        }
    }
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

// The element of the library search path that a URL was made from (the
// text up to its first pattern is the URL's start), else the URL itself.
std::string searchPathEntryOf(const std::string& url) {
    const std::string path = zem::getSearchPath();
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find(';', start);
        if (end == std::string::npos) end = path.size();
        const std::string element = path.substr(start, end - start);
        const std::string fixed = element.substr(0, element.find('%'));
        if (!fixed.empty() && isHttpUrl(fixed.c_str()) && url.compare(0, fixed.size(), fixed) == 0) return element;
        start = end + 1;
    }
    return url;
}

// One message on fd 2 for each server this thread waited for in vain: its
// entry is skipped for a while (shell/host/url_reader.h).
void reportUnansweredEntries(zem::EngineContext* ctx) {
    if (ctx == nullptr) return;
    try {
        for (const std::string& url : takeUrlNotices()) {
            const std::string text = "Library path entry \"" + searchPathEntryOf(url) + "\" gave no answer for " +
                                     std::to_string(urlStallLimitSeconds()) +
                                     " s: it is skipped for the rest of this command and for a minute.\n";
            zem::writeToFd(ctx, 2, text.data(), int64_t(text.size()));
        }
    } catch (...) {
        // No memory for the message: the entry is skipped all the same.
    }
}

// "+readlib" and "+readfn": name.extension along the library search path
// (after the folder of the referencing text, when one is given).
int readSourceHook(zem::EngineContext* ctx, const char* name, const char* extension,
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
    // The OV file that a data file names comes without extension, with the
    // data file's path as hint: taken as given, beside the data file first
    // (in the working folder when the path names no folder).
    if (extension == nullptr && directory != nullptr && directory[0] != '\0') {
        char beside[600];
        const char* slash = std::strrchr(directory, '/');
        const size_t folder = slash != nullptr ? size_t(slash - directory) + 1 : 0;
        const size_t n = std::strlen(name);
        if (folder + n + 1 < sizeof beside) {
            std::memcpy(beside, directory, folder);
            std::memcpy(beside + folder, name, n + 1);
            const int rc = readHostFile(beside, 0, destination, capacity, outLength, startOffset);
            if (rc != 300) return rc;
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
    reportUnansweredEntries(ctx);
    return rc;
}

zem::BuiltinRecord gHostTable[7];
// The file library's rows with the host as their data word: it keys its open
// files by that word, and the engine's default hook data (the runtime's
// handler context, inside the block) moves when the block grows.
zem::BuiltinRecord gFileTable[32];
zem::BuiltinRecord gSandboxTable[4];

template <typename F>
zem::BuiltinRecord hookRecord(const char* name, F fn, intptr_t data, int lineEndMode = 0) {
    zem::BuiltinRecord r = zem::makeHook(name, nullptr);
    r.function = reinterpret_cast<zem::AnyFn>(fn);
    r.data = data;
    r.minNargin = int8_t(lineEndMode);
    return r;
}

// The console hooks carry the host as their data word (the engine's default
// hook data belongs to the runtime).
void buildHostTables(intptr_t host) {
    // Line ends are LF on this platform (the minNargin byte of "+write").
    gHostTable[0] = hookRecord("+write", &writeHook, host, 1);
    gHostTable[1] = hookRecord("+iocontrol", &ioControlHook, host);
    gHostTable[2] = hookRecord("+iocbuffering", &bufferingHook, host);
    // The source readers, and the conversion of texts that name their
    // charset.
    gHostTable[3] = zem::makeReadSourceHook(1, &readSourceHook);
    gHostTable[4] = zem::makeReadSourceHook(0, &readSourceHook);
    gHostTable[5] = zem::makeConvertCharsetHook(&zem::convertSourceCharset);
    gHostTable[6] = zem::tableEnd();
    const zem::BuiltinRecord* files = zem::fileBuiltinTable();
    int64_t i = 0;
    for (; files[i].name[0] != '\0' && i + 1 < int64_t(sizeof gFileTable / sizeof gFileTable[0]); ++i) {
        gFileTable[i] = files[i];
        if (gFileTable[i].function != nullptr && gFileTable[i].data == 0) gFileTable[i].data = host;
    }
    gFileTable[i] = zem::tableEnd();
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
    if (isUrl) return readUrl(path, destination, capacity, outLength, startOffset);
    if (path == nullptr || startOffset < 0) return 300;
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

bool pollEngineAbort(Host* host) {
    if (host->textOutput != nullptr) host->textOutput->poll();
    if (platform::takeInterrupt()) {
        host->engineAbortPending = true;
        host->runtimeAbortPending = true;
    }
    const bool pending = host->engineAbortPending;
    host->engineAbortPending = false;
    return pending;
}

bool pollRuntimeAbort(Host* host) {
    if (host->textOutput != nullptr) host->textOutput->poll();
    if (platform::takeInterrupt()) {
        host->engineAbortPending = true;
        host->runtimeAbortPending = true;
    }
    const bool pending = host->runtimeAbortPending;
    host->runtimeAbortPending = false;
    return pending;
}

void beginCommand(Host* host) {
    clearUrlCache();
    beginUrlCommand();
    platform::clearInterrupt();
    host->engineAbortPending = false;
    host->runtimeAbortPending = false;
}

int64_t defaultMemMax() {
    const int64_t physical = platform::physicalMemoryBytes();
    int64_t size = (physical / 4) * 3;
    if (size > kLargestBlockSize) size = kLargestBlockSize;
    return size > kLeastDefaultMemMax ? size & ~int64_t(7) : kLeastDefaultMemMax;
}

int64_t defaultMemMin(int64_t memMax) { return memMax & ~int64_t(7); }

int createHost(Host* host, int64_t memMin, int64_t memMax, bool terminal) {
    // Tests shorten the wait for a server that does not answer.
    if (const char* stall = std::getenv("ORVALINE_URL_STALL_SECONDS"); stall != nullptr && stall[0] != '\0') {
        char* end = nullptr;
        const long seconds = std::strtol(stall, &end, 10);
        if (end != nullptr && *end == '\0' && seconds >= 1 && seconds <= 3600) setUrlStallLimitForTests(int(seconds));
    }
    // The terminal takes the sizes it is given: the engine counts its words
    // in 64 bits and the block is only mapped, so nothing caps them but the
    // room below the int64 range that the growth by half needs.
    if (memMin < zem::kMinBlockSize) memMin = zem::kMinBlockSize;
    if (memMin > kLargestBlockSize) memMin = kLargestBlockSize;
    if (memMax > kLargestBlockSize) memMax = kLargestBlockSize;
    if (memMax < memMin) memMax = memMin;
    host->size = memMin & ~int64_t(7);
    host->memMax = memMax & ~int64_t(7);
    // Fresh pages from the system: only those the engine writes become
    // resident, so a 1 GiB block starts as small as a 32 MiB one. A system
    // that refuses so large a mapping (a strict overcommit policy, a limit
    // on the address space) gets a smaller first block, down to 32 MiB; the
    // block may still grow later.
    void* block = platform::allocateBlock(host->size);
    while (block == nullptr && host->size / 2 >= kSmallestFallback) {
        host->size = (host->size / 2) & ~int64_t(7);
        block = platform::allocateBlock(host->size);
    }
    if (block == nullptr) return zem::kErrOutOfMem;
    // The runtime in the block: engine flag 0, several instances, no charset
    // name for saved files, LF line ends.
    const bool largeData = terminal && host->size >= kTerminalLargeBlock;
    const zem::EngineShares* shares = nullptr;
    if (largeData) {
        shares = &kTerminalEngineShares;
    } else if (splitOVAreas(host->size).engine >= kLargeValueEngineArea) {
        shares = &kLargeValueShares;
    }
    int rc = createOVMemory(&host->memory, block, host->size, 0, 0, nullptr, 1, shares,
                            largeData ? &kTerminalAreaShares : nullptr);
    if (rc != 0) {
        platform::releaseBlock(block, host->size);
        host->memory = nullptr;
        return rc;
    }
    OVMemory* memory = host->memory;
    zem::EngineContext* ctx = engineOf(memory);
    host->ctx = ctx;
    // The engine's hooks and builtins find the runtime's handler context
    // through the default hook data; the terminal's hooks find the host
    // through their own data word.
    buildHostTables(reinterpret_cast<intptr_t>(host));
    // The libraries that experimentalcommand installs on request.
    rc = zem::registerOptionalLibrary(zem::lispBuiltinTable(), "lisp");
    if (rc != 0) {
        destroyHost(host);
        return rc;
    }
    // The terminal's own rows (its console hooks and source readers, then
    // path, tic, toc and dumpvar) stand in front of the runtime's table; the
    // libraries follow it in their order. A section opened by a marker runs
    // on into the next table until another marker, so the order keeps each
    // row in its section: path stays before every marker.
    rc = zem::registerBuiltinTable(ctx, zem::ioBuiltinTable(), 1);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, gHostTable, 1);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, gFileTable, 0);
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
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::interpolationBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::linalgBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::distributionsBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::polynomialBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::controlDesignBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, responseBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, plotsBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, annotationBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, ovInstanceBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, shapePlotsBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, rasterControlsBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::geometryBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::quaternionBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, ovDispatchBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, ovFileBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, layoutBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::xmlBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::mathmlBuiltinTable(), 0);
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, zem::solverBuiltinTable(), 0);
    // Every table holding the application library is trusted, the figure
    // table's included.
    if (rc == 0 && zem::trustApplicationLibrary(ctx) == zem::kErrSecViolation) {
        rc = zem::kErrSecViolation;
    }
    // The host's builtins (quit, the clocks, the file dialogs) come after
    // that walk, which ends at their "@Orvaline" library; the table closes
    // its own sections.
    if (rc == 0) rc = zem::registerBuiltinTable(ctx, hostBuiltinTable(reinterpret_cast<intptr_t>(host)), 0);
    if (rc != 0) {
        destroyHost(host);
        return rc;
    }
    memory->growBlock = growBlock;
    memory->growBlockData = reinterpret_cast<intptr_t>(host);
    memory->abortCheck = [](intptr_t data) { return pollRuntimeAbort(reinterpret_cast<Host*>(data)); };
    memory->abortCheckData = reinterpret_cast<intptr_t>(host);
    ctx->abortCallback = [](zem::EngineContext*, intptr_t data) {
        return pollEngineAbort(reinterpret_cast<Host*>(data));
    };
    ctx->abortData = reinterpret_cast<intptr_t>(host);
    // createOVMemory made engineOfOVMemory, with the address of host->memory,
    // the engine's owner callback: values queued from other engines survive
    // moves of the block.
    ctx->bomCallback = zem::detectUtf8Bom;
    ctx->decodeCallback = zem::utf8DecodeCallback;
    ctx->encodeCallback = terminalEncode;
    ctx->lineInfo = 1;
    // The clocks (the engine's and the runtime's) before the parallel API
    // copies the engine's clock.
    initTimers(memory);
    // The parallel API: the registry takes this engine's clock, then the
    // cluster types "local" (the default) and "serial". Once per process.
    if (zem::parallelRegistry() == nullptr) {
        rc = zem::registerParallelEngine(ctx);
        if (rc == 0) rc = zem::registerLocalClusterType();
        if (rc == 0) rc = zem::registerSerialClusterType();
        if (rc != 0) {
            destroyHost(host);
            return rc;
        }
    }
    setDefaultSearchPath();
    rc = zem::resetEngine(ctx);
    if (rc != 0) {
        destroyHost(host);
        return rc;
    }
    zem::installCompiler(ctx);
    return 0;
}

void destroyHost(Host* host) {
    zem::closeFileSlots(reinterpret_cast<intptr_t>(host));
    if (host->memory != nullptr) platform::releaseBlock(host->memory, host->size);
    host->memory = nullptr;
    host->ctx = nullptr;
}

void endHostAtExit(Host* host) {
    zem::closeFileSlots(reinterpret_cast<intptr_t>(host));
    host->memory = nullptr;
    host->ctx = nullptr;
}

bool growBlock(OVMemory** block, int64_t* size, int64_t requested, intptr_t data) {
    Host* host = reinterpret_cast<Host*>(data);
    if (host == nullptr || block == nullptr || size == nullptr || *block != host->memory) {
        return false;
    }
    const int64_t n = *size;
    // A size the block already has needs nothing.
    if (requested > 0 && requested <= n) return true;
    const int64_t limit = host->memMax > 0 ? host->memMax : kLargestBlockSize;
    // Growth within 1/16 of the maximum is not worth a move of the block.
    if (n >= limit - limit / 16) return false;
    int64_t newSize = requested;
    if (requested <= 0) newSize = n > limit - n / 2 ? limit : n + n / 2;
    if (newSize > limit) newSize = limit;
    newSize &= ~int64_t(7);
    if (newSize <= n) return true;
    // The runtime counts its areas, which may end below the mapping's end:
    // the mapping never shrinks, and one already large enough is kept.
    if (newSize > host->size) {
        void* grown = platform::resizeBlock(host->memory, host->size, newSize);
        if (grown == nullptr) return false;
        host->memory = static_cast<OVMemory*>(grown);
        host->size = newSize;
    }
    *block = host->memory;
    host->ctx = engineOf(host->memory);
    *size = newSize;
    return true;
}

bool growAfterOverflow(Host* host, int code) {
    if (!isOVOverflowCode(code)) return false;
    const bool grown = expandOVMemory(&host->memory, code);
    host->ctx = engineOf(host->memory);
    return grown;
}

}  // namespace orv
