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

CompletionCallback gCompletion = nullptr;
void* gCompletionData = nullptr;

// Readline's completion entry: inserts the continuation itself and never
// falls back to file names.
char** attemptCompletion(const char*, int, int) {
    rl_attempted_completion_over = 1;
    if (gCompletion == nullptr || rl_line_buffer == nullptr) return nullptr;
    std::string continuation;
    if (gCompletion(gCompletionData, rl_line_buffer, int64_t(rl_end), int64_t(rl_point),
                    &continuation) &&
        !continuation.empty()) {
        rl_insert_text(continuation.c_str());
    }
    return nullptr;
}

}  // namespace

void setCompletionCallback(CompletionCallback callback, void* data) {
    gCompletion = callback;
    gCompletionData = data;
    rl_attempted_completion_function = callback != nullptr ? attemptCompletion : nullptr;
}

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

bool takeInterrupt() {
    // A plain load first: the flag is asked very often (after every step of
    // an interpreter) and is almost always clear.
    return gInterrupted.load(std::memory_order_relaxed) && gInterrupted.exchange(false, std::memory_order_relaxed);
}

void clearInterrupt() { gInterrupted.store(false, std::memory_order_relaxed); }

void raiseInterrupt() { gInterrupted.store(true, std::memory_order_relaxed); }

bool interruptPending() { return gInterrupted.load(std::memory_order_relaxed); }

}  // namespace orv::platform
