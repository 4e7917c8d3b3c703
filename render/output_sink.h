#pragma once
// Where the EPS and PDF writers send their bytes: a plain write callback
// on a small record that remembers the first failure. After a failed write
// nothing more reaches the callback, so a file is either written in full or
// known to be short.
//
//     bool toFile(const char* bytes, int64_t count, intptr_t data) { ... }
//     orv::OutputSink sink{&toFile, reinterpret_cast<intptr_t>(file)};
//     ... export ...
//     if (sink.failed) ... the file is incomplete ...

#include <cstdint>

namespace orv {

// Writes count bytes (count >= 1); answers false when they could not all
// be written.
using OutputWriteFn = bool (*)(const char* bytes, int64_t count, intptr_t data);

struct OutputSink {
    OutputWriteFn write = nullptr;  // null: every write fails
    intptr_t data = 0;
    bool failed = false;            // a write failed; nothing is written any more
    int64_t written = 0;            // bytes the callback accepted

    OutputSink() = default;
    OutputSink(OutputWriteFn fn, intptr_t d) : write(fn), data(d) {}

    // Hands the bytes on unless an earlier write failed. True when they were
    // written (an empty write always succeeds unless the sink has failed).
    bool put(const char* bytes, int64_t count) {
        if (failed) return false;
        if (count <= 0) return true;
        if (write == nullptr || bytes == nullptr || !write(bytes, count, data)) {
            failed = true;
            return false;
        }
        written += count;
        return true;
    }
};

}  // namespace orv
