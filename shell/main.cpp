// orvaline: the command window in a terminal.
//
//   orvaline                  interactive on a terminal, commands from a pipe
//   orvaline -e 'code'        runs the code and exits
//   orvaline FILE.m ...       runs each script file in turn and exits; "-"
//                             reads a script from standard input
//   orvaline FILE ...         opens other files as OV files or OV data
//                             files (windows without a screen), then reads
//                             commands
//   --opt LEVEL               the compiler's optimisation level, 0 to 4
//   --size WxH                the size in pixels of new figure windows
//                             (640x480)
//   --mem-min BYTES, --mem-max BYTES
//                             the block's first and largest size (suffixes
//                             k, M and G multiply by 1024, 1024^2, 1024^3);
//                             by default the largest is three quarters of
//                             the physical memory and the first a quarter
//                             of that, at least 4 GiB (shell/host/host.h)
//
// The builtin quit ends the run after the command that called it.
// The exit status is 1 when a command raised an error that no catch handled,
// 2 for bad arguments and script files that cannot be read.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/completion.h"
#include "compiler/debugger.h"
#include "compiler/sources.h"
#include "engine/engine.h"
#include "engine/version.h"
#include "ov/ov_errors.h"
#include "ov/test_builtins.h"
#include "platform/terminal.h"
#include "shell/host/host.h"
#include "shell/ov_host.h"
#include "shell/session.h"

namespace {

const char kStartupCommand[] = "use stdlib";

bool parseSize(const char* text, int64_t* out) {
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || end == text) return false;
    unsigned long long scale = 1;
    if (*end == 'k' || *end == 'K') scale = 1ull << 10, ++end;
    else if (*end == 'm' || *end == 'M') scale = 1ull << 20, ++end;
    else if (*end == 'g' || *end == 'G') scale = 1ull << 30, ++end;
    if (*end != '\0') return false;
    const unsigned long long limit = (1ull << 62) / scale;
    if (value > limit) return false;
    *out = int64_t(value * scale);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: orvaline [--opt LEVEL] [--mem-min BYTES] [--mem-max BYTES] "
                 "[--size WxH] [--mouse-rate S] [--test-builtins] [FILE.ov ...] [-e CODE | FILE.m ... | -]\n");
    return 2;
}

// A script file named on the command line ("-": standard input).
struct Script {
    std::string path;
    std::string name;  // as error reports show it
    std::string text;
};

bool isScriptPath(const char* a) {
    const size_t n = std::strlen(a);
    return n > 2 && a[0] != '-' && std::strcmp(a + n - 2, ".m") == 0;
}

// The name error reports give a script: its path as given, or the last
// part of a long one (the report keeps about 60 characters for the place).
std::string displayName(const std::string& path) {
    if (path == "-") return "stdin";
    const size_t kLongest = 40;
    if (path.size() <= kLongest) return path;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads a whole script; false with errno set when it cannot be read.
bool readScript(Script* script) {
    const bool fromStdin = script->path == "-";
    std::FILE* f = fromStdin ? stdin : std::fopen(script->path.c_str(), "rb");
    if (f == nullptr) return false;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, f);
        script->text.append(buffer, n);
        if (n < sizeof buffer) {
            if (std::ferror(f)) ok = false;
            break;
        }
    }
    const int saved = errno;
    if (!fromStdin) std::fclose(f);
    errno = saved;
    return ok;
}

// Prepares a script's text as function files are prepared: the UTF-8
// byte-order mark goes, and a text that names its charset is converted to
// UTF-8. False when the charset is unknown.
bool prepareScript(zem::EngineContext* ctx, Script* script) {
    std::string& text = script->text;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    if (!zem::findCharsetDirective(text.data(), int64_t(text.size()), nullptr, nullptr)) return true;
    // Room for the widest conversion: four bytes for each byte.
    const int64_t length = int64_t(text.size());
    std::string converted = text;
    converted.resize(size_t(length) * 4 + 4);
    int64_t convertedLength = length;
    if (zem::convertSourceCharset(ctx, converted.data(), int64_t(converted.size()),
                                  &convertedLength, 0) != 0) {
        return false;
    }
    converted.resize(size_t(convertedLength));
    text.swap(converted);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit fails with EFBIG, which every writer
    // reports (a save keeps the old file), instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    int64_t memMin = -1;  // -1: the default, which depends on the largest size
    int64_t memMax = orv::defaultMemMax();
    const char* code = nullptr;
    int optimization = -1;
    int64_t windowWidth = 640;
    int64_t windowHeight = 480;
    double mouseRate = 0;
    bool testBuiltins = false;
    std::vector<Script> scripts;
    std::vector<std::string> documents;  // OV files and OV data files
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-") == 0 || isScriptPath(a)) {
            scripts.push_back(Script{a, displayName(a), std::string()});
        } else if (a[0] != '-') {
            documents.push_back(a);
        } else if (std::strcmp(a, "-e") == 0 && i + 1 < argc) {
            code = argv[++i];
        } else if (std::strcmp(a, "--opt") == 0 && i + 1 < argc) {
            const char* level = argv[++i];
            if (level[0] < '0' || level[0] > '4' || level[1] != '\0') return usage();
            optimization = level[0] - '0';
        } else if (std::strcmp(a, "--size") == 0 && i + 1 < argc) {
            long long w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%lldx%lld%c", &w, &h, &tail) != 2 || w < 1 || h < 1 ||
                w > 100000 || h > 100000) {
                return usage();
            }
            windowWidth = w;
            windowHeight = h;
        } else if (std::strcmp(a, "--mouse-rate") == 0 && i + 1 < argc) {
            char* end = nullptr;
            mouseRate = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(mouseRate >= 0 && mouseRate <= 10)) return usage();
        } else if (std::strcmp(a, "--test-builtins") == 0) {
            testBuiltins = true;
        } else if (std::strcmp(a, "--mem-min") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], &memMin)) return usage();
        } else if (std::strcmp(a, "--mem-max") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], &memMax)) return usage();
        } else {
            return usage();
        }
    }
    // An explicit first size above the largest raises the largest; the
    // default first size keeps below it.
    if (memMin < 0) memMin = orv::defaultMemMin(memMax);
    if (memMax < memMin) memMax = memMin;
    if (code != nullptr && !scripts.empty()) return usage();
    // Every script is read before anything runs.
    for (Script& script : scripts) {
        if (!readScript(&script)) {
            std::fprintf(stderr, "orvaline: cannot read '%s': %s\n", script.path.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    orv::Host host;
    const int rc = orv::createHost(&host, memMin, memMax, true);
    if (rc != 0) {
        std::fprintf(stderr, "orvaline: the engine could not be created (%d)\n", rc);
        return 1;
    }
    if (optimization >= 0) host.ctx->optimizationLevel = optimization;
    orv::platform::installInterruptHandler();
    orv::platform::setCompletionCallback(zem::completeNameForTerminal, &host.ctx);
    orv::Session session;
    session.host = &host;
    // Error reports name the script file that code came from.
    host.ctx->sourceNameCallback = orv::sessionSourceName;
    host.ctx->sourceNameData = reinterpret_cast<intptr_t>(&session);
    for (Script& script : scripts) {
        if (!prepareScript(host.ctx, &script)) {
            std::fprintf(stderr, "orvaline: cannot read '%s': unknown charset\n",
                         script.path.c_str());
            orv::destroyHost(&host);
            return 2;
        }
    }

    const bool interactive =
        code == nullptr && scripts.empty() && orv::platform::stdinIsTerminal();
    // Figure windows without a screen, dialogs on standard error, and the
    // console input of programs.
    if (orv::installOVHost(&host, windowWidth, windowHeight, interactive) != 0) {
        std::fprintf(stderr, "orvaline: the engine could not be created\n");
        orv::destroyHost(&host);
        return 1;
    }
    // The least time between two processed pointer moves of figure windows.
    host.memory->mouseRateLimit = mouseRate;
    if (testBuiltins && zem::registerBuiltinTable(host.ctx, orv::testPlotBuiltinTable(), 0) != 0) {
        std::fprintf(stderr, "orvaline: the engine could not be created\n");
        orv::destroyHost(&host);
        return 1;
    }
    if (interactive) {
        std::printf("%s\n%s\n", zem::kProductVersion, zem::getEngineVersion());
        std::printf("Numerical computation and the design of dynamic systems.\n");
        std::printf("Free to use, study and change; no warranty.\n\n");
        std::fflush(stdout);
    }
    // The start-up command runs once, like a typed line; its failure is not
    // the session's.
    orv::runCommand(&session, kStartupCommand);
    session.anyError = false;
    // The documents open in order; a failure is the session's.
    for (const std::string& path : documents) {
        if (orv::openDocumentFile(&host, path) != 0) session.anyError = true;
    }

    if (host.quitRequested) {
        // A document's initialisation called quit: nothing else runs.
    } else if (code != nullptr) {
        // The console of the code is standard input: its reads and a
        // stop of the debugger take their lines from there.
        orv::runCommand(&session, code);
        if (!host.quitRequested) orv::serveConsoleFromInput(&session, std::string());
    } else if (!scripts.empty()) {
        // Each file runs as one command, with standard input as its
        // console; an error no catch handled ends the run, and so does a
        // frame the debugger still holds (the next file must not run in
        // it).
        for (const Script& script : scripts) {
            orv::runScriptText(&session, script.text, script.name);
            if (host.quitRequested) break;
            orv::serveConsoleFromInput(&session, script.name);
            if (session.anyError || host.quitRequested || zem::isDebuggerStopped(host.ctx)) break;
        }
    } else {
        std::string command;
        std::string line;
        // While the debugger holds a suspended frame the prompt is "D> ";
        // typed lines then run in that frame (an empty line steps).
        auto prompt = [&]() -> const char* {
            // No prompt while a program waits for a line.
            if (!command.empty() || orv::programWaitsForInput()) return "";
            return zem::isDebuggerStopped(host.ctx) ? "D> " : "> ";
        };
        while (orv::platform::readInputLine(prompt(), interactive, &line)) {
            if (command.empty() && orv::runHostLine(&host, line)) {
                if (orv::takeSaveFailure()) session.anyError = true;
                // A handler that ran may have called quit.
                if (host.quitRequested) break;
                continue;
            }
            if (!command.empty()) command += '\n';
            command += line;
            // A line a program waits for goes to it as it is.
            if (!orv::programWaitsForInput() && orv::commandNeedsMoreInput(command)) continue;
            orv::runCommand(&session, command);
            command.clear();
            // quit ends the program after the command that called it.
            if (host.quitRequested) break;
        }
        if (!command.empty() && !host.quitRequested) orv::runCommand(&session, command);
        if (interactive) std::printf("\n");
    }
    // Output that could not be written (a full disk, the file-size limit)
    // makes the status 1 too.
    const bool outputLost = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    if (outputLost) std::fprintf(stderr, "%s\n", orv::errorMessage(host.memory, zem::kErrIoErr));
    orv::endHostAtExit(&host);
    return session.anyError || outputLost ? 1 : 0;
}
