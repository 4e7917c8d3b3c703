#pragma once
// Where the output of fds 1 to 4 goes when the host has a window for it
// (the graphical program's command window) instead of standard output and
// standard error. Texts arrive as UTF-8 with their length.

#include <cstdint>

namespace orv {

class TextOutput {
public:
    virtual ~TextOutput() = default;
    // error: standard-error output (fd 2); markup: KVN markup (fd 4);
    // flush: show it now (no output-buffering block of the engine is open),
    // else it may wait for the next flush.
    virtual void write(const char* utf8, int64_t length, bool error, bool markup, bool flush) = 0;
    // Shows what waits.
    virtual void flush() = 0;
    // Empties the window (clc).
    virtual void clear() = 0;
    // The engine is between two slices of a running command (the host's
    // abort poll): a window may show what has come so far. Called often; it
    // must cost next to nothing when there is nothing to do.
    virtual void poll() {}
};

}  // namespace orv
