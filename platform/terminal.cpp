#include "platform/terminal.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <readline/history.h>
#include <readline/readline.h>

namespace orv::platform {

namespace {

std::atomic<bool> gInterrupted{false};

void onInterrupt(int) { gInterrupted.store(true, std::memory_order_relaxed); }

}  // namespace

bool stdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

bool readInputLine(const char* prompt, bool interactive, std::string* out) {
    if (interactive) {
        char* line = readline(prompt);
        if (line == nullptr) return false;
        out->assign(line);
        if (!out->empty()) add_history(line);
        std::free(line);
        return true;
    }
    if (!std::getline(std::cin, *out)) return false;
    if (!out->empty() && out->back() == '\r') out->pop_back();
    return true;
}

void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    // Readline would otherwise install its own handler on every call.
    rl_catch_signals = 0;
}

bool takeInterrupt() { return gInterrupted.exchange(false, std::memory_order_relaxed); }

void clearInterrupt() { gInterrupted.store(false, std::memory_order_relaxed); }

}  // namespace orv::platform
