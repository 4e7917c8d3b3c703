#include "builtins/io/fd.h"

#include <cstring>

#include "builtins/io/numfmt.h"
#include "builtins/io/text.h"

namespace zem {

namespace {

constexpr int kNotMine = kErrBadFileID;  // 302: the hook passes the request on

bool recordNamed(const BuiltinRecord& r, const char* name) {
    // Record names are NUL-terminated inside their 32 bytes; hook names are
    // shorter than that.
    return std::strncmp(r.name, name, sizeof(r.name)) == 0;
}

intptr_t hookData(const EngineContext* ctx, const BuiltinRecord& r) {
    return r.data != 0 ? r.data : ctx->defaultHookData;
}

bool anyRecordNamed(const EngineContext* ctx, const char* name) {
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            if (recordNamed(entry.table[i], name)) return true;
        }
    }
    return false;
}

// Offers a request to every record of that name in registration order while
// the records answer 302; call(record) makes one attempt. The tables are
// looked up afresh at every request, so a table registered later takes part
// at once.
template <typename Call>
int walkChain(EngineContext* ctx, const char* name, Call call) {
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            if (r.function == nullptr || !recordNamed(r, name)) continue;
            int rc = call(r);
            if (rc != kNotMine) return rc;
        }
    }
    return kNotMine;
}

// Redirection of fds 1 and 2: the request goes to the target instead of the
// fd, or, with the copy flag, to the fd and then to the target (unless the
// target is 1 or 2 and copies itself). The target's own redirection is not
// followed. An error other than 302 in the first dispatch ends the request.
template <typename Dispatch>
int withRedirection(EngineContext* ctx, int64_t fd, Dispatch dispatch) {
    if (fd != kFdStdout && fd != kFdStderr) return dispatch(fd);
    const int64_t target = ctx->redirectTarget[fd - 1];
    const bool copy = ctx->redirectCopy[fd - 1] != 0;
    if (target != fd && !copy) return dispatch(target);
    int rc = dispatch(fd);
    if (target == fd || !copy) return rc;
    if (rc != 0 && rc != kNotMine) return rc;
    if ((target == kFdStdout || target == kFdStderr) && ctx->redirectCopy[target - 1] != 0) {
        return rc;
    }
    return dispatch(target);
}

// fd 6: appends what fits to the capture buffer when one is installed; the
// rest, or everything without a buffer, is dropped.
void capture(EngineContext* ctx, const char* bytes, int64_t length) {
    auto& cb = ctx->captureBuffer;
    if (cb.buffer == nullptr || cb.count == nullptr || length <= 0) return;
    const int64_t used = *cb.count;
    if (used < 0 || used >= cb.capacity) return;
    const int64_t n = length < cb.capacity - used ? length : cb.capacity - used;
    std::memcpy(cb.buffer + used, bytes, size_t(n));
    *cb.count = used + n;
}

int dispatchWrite(EngineContext* ctx, int64_t fd, const char* bytes, int64_t length) {
    if (fd == kFdSink) {
        capture(ctx, bytes, length);
        return 0;
    }
    if (!anyRecordNamed(ctx, "+write")) {
        return (fd >= kFdStdout && fd <= kFdHostStream) ? 0 : kNotMine;
    }
    return walkChain(ctx, "+write", [&](const BuiltinRecord& r) {
        auto hook = reinterpret_cast<WriteHookFn>(r.function);
        return hook(ctx, fd, bytes, length, hookData(ctx, r));
    });
}

int dispatchNewline(EngineContext* ctx, int64_t fd) {
    if (fd == kFdSink) {
        capture(ctx, "\n", 1);
        return 0;
    }
    if (!anyRecordNamed(ctx, "+write")) {
        return (fd >= kFdStdout && fd <= kFdHostStream) ? 0 : kNotMine;
    }
    return walkChain(ctx, "+write", [&](const BuiltinRecord& r) {
        // Each hook gets the line end of its own streams.
        const char* end = r.minNargin == 1 ? "\n" : r.minNargin == 2 ? "\r\n" : "\r";
        auto hook = reinterpret_cast<WriteHookFn>(r.function);
        return hook(ctx, fd, end, int64_t(std::strlen(end)), hookData(ctx, r));
    });
}

int dispatchBuffering(EngineContext* ctx, int64_t fd, uint8_t on) {
    if (fd == kFdSink) return 0;
    return walkChain(ctx, "+iocbuffering", [&](const BuiltinRecord& r) {
        auto hook = reinterpret_cast<BufferingHookFn>(r.function);
        return hook(ctx, fd, on, hookData(ctx, r));
    });
}

}  // namespace

int writeToFd(EngineContext* ctx, int64_t fd, const char* bytes, int64_t length) {
    if (length < 0) length = textLength(bytes);
    if (bytes == nullptr) length = 0;
    if (fd == kFdSink) return dispatchWrite(ctx, fd, bytes, length);
    return withRedirection(ctx, fd,
                           [&](int64_t target) { return dispatchWrite(ctx, target, bytes, length); });
}

int writeNewlineToFd(EngineContext* ctx, int64_t fd) {
    if (fd == kFdSink) return dispatchNewline(ctx, fd);
    return withRedirection(ctx, fd, [&](int64_t target) { return dispatchNewline(ctx, target); });
}

int writeNumberToFd(EngineContext* ctx, int64_t fd, double x) {
    // The g style at the display precision, left-aligned, no flags; at most
    // 78 characters (the formatter keeps the last byte of its capacity free).
    char text[79];
    int64_t length = 0;
    formatDouble(text, &length, x, ctx->displayDigits, 'g', 0, 1, 0, 0, 0, 0, 0, sizeof(text));
    return writeToFd(ctx, fd, text, length);
}

int ioControlFd(EngineContext* ctx, int64_t fd, int64_t request, int64_t value, int64_t* out,
                uint8_t* outFlag) {
    return walkChain(ctx, "+iocontrol", [&](const BuiltinRecord& r) {
        int64_t v = value;
        auto hook = reinterpret_cast<IoControlHookFn>(r.function);
        int rc = hook(ctx, fd, request, &v, hookData(ctx, r));
        if (rc == kNotMine) return rc;
        if (request == kIoEndOfFile && outFlag) *outFlag = v != 0 ? 1 : 0;
        if ((request == kIoTell || request == kIoAvailable) && out) *out = v;
        return rc;
    });
}

int setFdBuffering(EngineContext* ctx, int64_t fd, uint8_t on) {
    if (fd == kFdSink) return 0;
    return withRedirection(ctx, fd,
                           [&](int64_t target) { return dispatchBuffering(ctx, target, on); });
}

}  // namespace zem
