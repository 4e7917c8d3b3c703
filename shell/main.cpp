// orvaline: the command window in a terminal.
//
//   orvaline                  interactive on a terminal, commands from a pipe
//   orvaline -e 'code'        runs the code and exits
//   --opt LEVEL               the compiler's optimisation level, 0 to 4
//   --mem-min BYTES, --mem-max BYTES
//                             the block's first and largest size (suffixes
//                             k, M and G multiply by 1024, 1024^2, 1024^3)
//
// The exit status is 1 when a command raised an error that no catch handled.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compiler/completion.h"
#include "compiler/debugger.h"
#include "engine/engine.h"
#include "platform/terminal.h"
#include "shell/host.h"
#include "shell/session.h"

namespace {

const char kProductVersion[] = "Orvaline 6.5";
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
    std::fprintf(stderr, "usage: orvaline [--opt LEVEL] [--mem-min BYTES] [--mem-max BYTES] [-e CODE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t memMin = orv::kDefaultMemMin;
    int64_t memMax = orv::kDefaultMemMax;
    const char* code = nullptr;
    int optimization = -1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "-e") == 0 && i + 1 < argc) {
            code = argv[++i];
        } else if (std::strcmp(a, "--opt") == 0 && i + 1 < argc) {
            const char* level = argv[++i];
            if (level[0] < '0' || level[0] > '4' || level[1] != '\0') return usage();
            optimization = level[0] - '0';
        } else if (std::strcmp(a, "--mem-min") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], &memMin)) return usage();
        } else if (std::strcmp(a, "--mem-max") == 0 && i + 1 < argc) {
            if (!parseSize(argv[++i], &memMax)) return usage();
        } else {
            return usage();
        }
    }
    if (memMax < memMin) memMax = memMin;

    orv::Host host;
    const int rc = orv::createHost(&host, memMin, memMax);
    if (rc != 0) {
        std::fprintf(stderr, "orvaline: the engine could not be created (%d)\n", rc);
        return 1;
    }
    if (optimization >= 0) host.ctx->optimizationLevel = optimization;
    orv::platform::installInterruptHandler();
    orv::platform::setCompletionCallback(zem::completeNameForTerminal, &host.ctx);
    orv::Session session;
    session.host = &host;

    const bool interactive = code == nullptr && orv::platform::stdinIsTerminal();
    if (interactive) {
        std::printf("%s\n%s\n", kProductVersion, zem::getEngineVersion());
        std::printf("Numerical computation and the design of dynamic systems.\n");
        std::printf("Free to use, study and change; no warranty.\n\n");
        std::fflush(stdout);
    }
    // The start-up command runs once, like a typed line; its failure is not
    // the session's.
    orv::runCommand(&session, kStartupCommand);
    session.anyError = false;

    if (code != nullptr) {
        orv::runCommand(&session, code);
    } else {
        std::string command;
        std::string line;
        // While the debugger holds a suspended frame the prompt is "D> ";
        // typed lines then run in that frame (an empty line steps).
        auto prompt = [&]() -> const char* {
            if (!command.empty()) return "";
            return zem::isDebuggerStopped(host.ctx) ? "D> " : "> ";
        };
        while (orv::platform::readInputLine(prompt(), interactive, &line)) {
            if (!command.empty()) command += '\n';
            command += line;
            if (orv::commandNeedsMoreInput(command)) continue;
            orv::runCommand(&session, command);
            command.clear();
        }
        if (!command.empty()) orv::runCommand(&session, command);
        if (interactive) std::printf("\n");
    }
    std::fflush(stdout);
    orv::destroyHost(&host);
    return session.anyError ? 1 : 0;
}
