/*
 * Carries reads, writes, buffering changes, control requests and closes for numeric fds to hook
 * functions, which are found by record name in the registered tables. A hook answers 302 to
 * decline, and the request then moves on to the next record of that name. Writes and buffering
 * changes on fds 1 and 2 first pass through the redirection state in the context, which
 * redirectBuiltin sets; reads, control requests and closes use the fd as given. Writes to fd 6 end
 * in the capture buffer and reach no hook.
 */
#include "builtins/io/fd.h"

#include <cstring>

#include "builtins/io/numfmt.h"
#include "builtins/io/text.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

constexpr int kNotMine = kErrBadFileID;  // 302: the hook passes the request on

bool recordNamed(const BuiltinRecord& r, const char* name) {
    // Record names are NUL-terminated inside their 32 bytes; hook names are
    // shorter than that.
    return std::strncmp(r.name, name, sizeof(r.name)) == 0;
}

// A record's own data wins; zero counts as unset and selects the context's default.
intptr_t hookData(const EngineContext* ctx, const BuiltinRecord& r) {
    return r.data != 0 ? r.data : ctx->defaultHookData;
}

// Tells a missing I/O layer apart from one whose hooks all declined, which walkChain reports alike
// as 302. Records with a null function count here, although walkChain skips them.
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
            // An error ends the walk just as success does, so later hooks see a request only after
            // a 302.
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
    // Other fds must leave here, since the redirection arrays have entries for fds 1 and 2 only,
    // at index fd - 1.
    if (fd != kFdStdout && fd != kFdStderr) return dispatch(fd);
    const int64_t target = ctx->redirectTarget[fd - 1];
    const bool copy = ctx->redirectCopy[fd - 1] != 0;
    // An fd that is its own target is not redirected. For example, with fd 2 sent to 1 without
    // copy, the request is dispatched once, as fd 1, even if fd 1 is itself sent to fd 7.
    if (target != fd && !copy) return dispatch(target);
    int rc = dispatch(fd);
    if (target == fd || !copy) return rc;
    // A 302 still lets the copy go out: when no hook takes the fd itself, the target's answer
    // becomes the result.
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
    // A count outside the buffer leaves no room, and the test keeps the subtraction below
    // positive.
    if (used < 0 || used >= cb.capacity) return;
    // Clips to the free space: with capacity 10, 7 bytes used and 5 offered, 3 are copied and the
    // count becomes 10.
    const int64_t n = length < cb.capacity - used ? length : cb.capacity - used;
    std::memcpy(cb.buffer + used, bytes, size_t(n));
    *cb.count = used + n;
}

int dispatchWrite(EngineContext* ctx, int64_t fd, const char* bytes, int64_t length) {
    if (fd == kFdSink) {
        capture(ctx, bytes, length);
        return 0;
    }
    // Without a "+write" record, output to the standard range of fds is dropped and reported as
    // success, so code that prints still runs; other fds get 302.
    if (!anyRecordNamed(ctx, "+write")) {
        return (fd >= kFdStdout && fd <= kFdHostStream) ? 0 : kNotMine;
    }
    return walkChain(ctx, "+write", [&](const BuiltinRecord& r) {
        auto hook = reinterpret_cast<WriteHookFn>(r.function);
        return hook(ctx, fd, bytes, length, hookData(ctx, r));
    });
}

// Kept apart from dispatchWrite because the line end depends on which hook takes the request, so
// it is chosen anew for each record from its minNargin. The capture buffer gets a plain LF.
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

// Has no fallback for a missing hook: even fds 1 and 2 give 302 when no "+iocbuffering" record
// takes them.
int dispatchBuffering(EngineContext* ctx, int64_t fd, uint8_t on) {
    if (fd == kFdSink) return 0;
    return walkChain(ctx, "+iocbuffering", [&](const BuiltinRecord& r) {
        auto hook = reinterpret_cast<BufferingHookFn>(r.function);
        return hook(ctx, fd, on, hookData(ctx, r));
    });
}

}  // namespace

int writeToFd(EngineContext* ctx, int64_t fd, const char* bytes, int64_t length) {
    // A negative length means NUL-terminated text. A length of zero is still dispatched, so hooks
    // can see empty writes.
    if (length < 0) length = textLength(bytes);
    if (bytes == nullptr) length = 0;
    if (fd == kFdSink) return dispatchWrite(ctx, fd, bytes, length);
    return withRedirection(ctx, fd,
                           [&](int64_t target) { return dispatchWrite(ctx, target, bytes, length); });
}

// With a copying redirection, the fd and its target can each receive a different line end.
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
        // The hook reads its argument from v and leaves its answer there. A fresh copy for each
        // record keeps a hook that declines from changing what the next one sees.
        int64_t v = value;
        auto hook = reinterpret_cast<IoControlHookFn>(r.function);
        int rc = hook(ctx, fd, request, &v, hookData(ctx, r));
        if (rc == kNotMine) return rc;
        // The outputs are filled for these requests only and otherwise stay as the caller set
        // them; they are also written when the hook returns an error other than 302.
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

int writeWideTextToFd(EngineContext* ctx, int64_t fd, const uint16_t* text, int64_t count) {
    if (count < 0) {
        count = 0;
        if (text != nullptr) {
            while (text[count] != 0) ++count;
        }
    }
    if (text == nullptr) count = 0;
    // The text is put on the stack because encodeCharArg works on a stack value; if the push
    // fails, there is nothing to pop.
    if (int rc = pushWideString(ctx, count, text)) return rc;
    uint8_t* bytes = nullptr;
    int64_t length = 0;
    int rc = encodeCharArg(ctx, 0, 0, &bytes, &length);
    if (rc == 0) rc = writeToFd(ctx, fd, reinterpret_cast<const char*>(bytes), length);
    // Runs after the write and on failure too, so the stack is left as deep as it was on entry.
    popValue(ctx);
    return rc;
}

// Walks the tables itself instead of using walkChain, because the record's minNargin decides how
// its hook is called in line mode.
int readFromFd(EngineContext* ctx, int64_t fd, char* buffer, int64_t maximum, uint8_t lineMode,
               int64_t* count) {
    int64_t delivered = 0;
    if (count) *count = 0;
    if (maximum < 0) maximum = 0;
    // The answer when no hook takes the fd: end of file for standard input, 302 for others.
    const int64_t endOfFile = fd == kFdStdin ? kErrEof : kNotMine;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            if (r.function == nullptr || !recordNamed(r, "+read")) continue;
            auto hook = reinterpret_cast<ReadHookFn>(r.function);
            const intptr_t data = hookData(ctx, r);
            // Other hooks get one call with the full maximum and are not told about line mode.
            if (lineMode && r.minNargin == 0) {
                // The layer assembles the line byte by byte.
                int64_t n = 0;
                // Carries the 302 out of the inner loop, where a continue would not reach the next
                // record.
                bool passOn = false;
                while (n < maximum) {
                    int64_t got = 0;
                    int rc = hook(ctx, fd, buffer + n, 1, &got, data);
                    if (rc == kNotMine) {
                        passOn = true;
                        break;
                    }
                    if (rc == kErrEof) {
                        if (count) *count = n;
                        // End of file after some bytes closes an unfinished last line: "ab" and
                        // then the end returns 0 with count 2. Only an empty line reports the end.
                        return n > 0 ? 0 : kErrEof;
                    }
                    if (rc != 0) {
                        if (count) *count = n;
                        return rc;
                    }
                    // No byte is ready yet; count tells how many bytes of the line are already in
                    // the buffer.
                    if (got <= 0) {
                        if (count) *count = n;
                        return kRunWait;
                    }
                    const char c = buffer[n];
                    // CR and LF both end the line and are stored as LF, which is counted: "ab" and
                    // a CR give count 3.
                    if (c == '\n' || c == '\r') {
                        buffer[n] = '\n';
                        if (count) *count = n + 1;
                        return 0;
                    }
                    ++n;
                }
                if (passOn) continue;
                // The buffer filled before a line end came, which is a success with count equal to
                // maximum. A maximum of zero gets here without calling the hook.
                if (count) *count = n;
                return 0;
            }
            // Clears whatever a hook that declined may have left here.
            delivered = 0;
            int rc = hook(ctx, fd, buffer, maximum, &delivered, data);
            if (rc == kNotMine) continue;
            // Keeps the count within 0 to maximum whatever the hook reports, on errors as well.
            if (count) *count = delivered < 0 ? 0 : (delivered > maximum ? maximum : delivered);
            return rc;
        }
    }
    return int(endOfFile);
}

int64_t reserveFdNumbers(EngineContext* ctx, int64_t n) {
    const int64_t first = ctx->nextFd;
    // The sign test must come first, because INT64_MAX - n would overflow for a negative n.
    // Failure leaves nextFd unchanged; with nextFd 10 and n 3, the call returns 10 and the next
    // block starts at 13.
    if (n < 0 || first > INT64_MAX - n) return -1;
    ctx->nextFd = first + n;
    return first;
}

int closeFd(EngineContext* ctx, int64_t fd) {
    // A single fd belongs to the first hook that takes it, while -1 is offered to the whole chain,
    // so one hook's success must not stop the walk.
    if (fd != -1) {
        return walkChain(ctx, "+fclose", [&](const BuiltinRecord& r) {
            auto hook = reinterpret_cast<CloseHookFn>(r.function);
            return hook(ctx, fd, hookData(ctx, r));
        });
    }
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            if (r.function == nullptr || !recordNamed(r, "+fclose")) continue;
            auto hook = reinterpret_cast<CloseHookFn>(r.function);
            int rc = hook(ctx, fd, hookData(ctx, r));
            // Success and 302 both move on; another error stops here, and the remaining hooks are
            // not called.
            if (rc != 0 && rc != kNotMine) return rc;
        }
    }
    return 0;
}

// Finds the hook that serves fd 1 by offering it an empty write, then takes the line end from that
// record's minNargin. Redirection of fd 1 is not followed. LF stands when no hook answers or the
// answer is an error.
void newlineOfFd1(EngineContext* ctx, char out[3]) {
    int mode = 1;
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& entry = ctx->tableList[t];
        for (int64_t i = 0; i < entry.recordCount; ++i) {
            const BuiltinRecord& r = entry.table[i];
            if (r.function == nullptr || !recordNamed(r, "+write")) continue;
            auto hook = reinterpret_cast<WriteHookFn>(r.function);
            int rc = hook(ctx, kFdStdout, "", 0, hookData(ctx, r));
            if (rc == kNotMine) continue;
            if (rc == 0) mode = r.minNargin;
            // Ends the outer loop, since the break leaves only the inner one.
            t = ctx->tableCount;  // the first answer decides
            break;
        }
    }
    if (mode == 1) {
        out[0] = '\n';
        out[1] = '\0';
    } else if (mode == 2) {
        out[0] = '\r';
        out[1] = '\n';
        out[2] = '\0';
    } else {
        out[0] = '\r';
        out[1] = '\0';
    }
}

// Asks with an empty write, so no text is sent: 0 means a hook accepts the fd, 302 that none does.
int probeFdWritable(EngineContext* ctx, int64_t fd) {
    if (fd == kFdStdout || fd == kFdStderr) {
        const int64_t target = ctx->redirectTarget[fd - 1];
        // Fds 1 and 2 count as writable without asking a hook unless their output goes wholly
        // elsewhere; then the target is tested instead.
        if (target == fd || ctx->redirectCopy[fd - 1] != 0) return 0;
        fd = target;
        if (fd == kFdStdout || fd == kFdStderr) return 0;
    }
    if (fd == kFdSink) return 0;
    return walkChain(ctx, "+write", [&](const BuiltinRecord& r) {
        auto hook = reinterpret_cast<WriteHookFn>(r.function);
        return hook(ctx, fd, "", 0, hookData(ctx, r));
    });
}

bool fdAllowedHere(EngineContext* ctx, int64_t fd) {
    const Word* frame = currentFrame(ctx);
    // Without a frame, or with the sandbox flag clear, no fd is refused.
    if (frame == nullptr || frame[kFrameSandbox] == 0) return true;
    return fd == kFdStdout || fd == kFdStderr;
}

int redirectBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout) {
    if (nargin < 0 || nargin > 3) return kErrTooManyArgin;
    int64_t fd = 0;
    if (nargin >= 1) {
        // Stack positions count from the top, so the first argument lies at nargin - 1 and the
        // last at 0.
        if (int rc = getIntegerScalar(ctx, nargin - 1, 0, &fd)) return rc;
        if (fd < 1 || fd > 2) return kErrBadFileID;
    }
    if (nargin >= 2) {
        int64_t target = 0;
        if (int rc = getIntegerScalar(ctx, nargin - 2, 0, &target)) return rc;
        uint8_t copy = 0;
        if (nargin >= 3) {
            if (int rc = getTruthValue(ctx, 0, &copy)) return rc;
        }
        // Output of a sandboxed frame may not be sent anywhere but fds 1 and 2.
        if (!fdAllowedHere(ctx, target)) return kErrSecViolation;
        // A sum of 3 means the pair 1 and 2, so target is a valid index by the time the array is
        // read. With fd 1 already sent to 2, asking for 2 to 1 gives 2 + 1 = 3 and is refused.
        if (fd + target == 3 && ctx->redirectTarget[target - 1] == fd) {
            static const char kId[] = "ZEM:redirectLoop";
            static const char kMessage[] = "stdout <-> stderr redirection loop";
            return raiseErrorById(ctx, kId, -1, kMessage, -1);
        }
        // The state changes only after the checks above have passed, so a rejected call leaves the
        // redirection as it was. When an output is wanted, control goes on to return the new
        // setting.
        ctx->redirectTarget[fd - 1] = target;
        ctx->redirectCopy[fd - 1] = copy ? 1 : 0;
        if (nargout <= 0) {
            dropValues(ctx, 0, nargin);
            return nargout < 0 ? pushVoid(ctx) : 0;
        }
    } else if (nargout <= 0) {
        // fd is still 0 when no argument was given, which lists both streams. The report is
        // written to fd 1 and so follows the redirection it describes.
        for (int64_t f = 1; f <= 2; ++f) {
            if (fd != 0 && f != fd) continue;
            writeToFd(ctx, kFdStdout, f == 1 ? "stdout (fd=" : "stderr (fd=", -1);
            writeNumberToFd(ctx, kFdStdout, double(f));
            writeToFd(ctx, kFdStdout, ") -> fd=", -1);
            writeNumberToFd(ctx, kFdStdout, double(ctx->redirectTarget[f - 1]));
            if (ctx->redirectCopy[f - 1]) writeToFd(ctx, kFdStdout, " copy", -1);
            writeNewlineToFd(ctx, kFdStdout);
        }
        dropValues(ctx, 0, nargin);
        return nargout < 0 ? pushVoid(ctx) : 0;
    }
    // The arguments go before the result is pushed, so the matrix takes their place.
    dropValues(ctx, 0, nargin);
    double* re = nullptr;
    if (fd != 0) {
        if (int rc = pushNewMatrix(ctx, 1, 2, &re, nullptr)) return rc;
        re[0] = double(ctx->redirectTarget[fd - 1]);
        re[1] = double(ctx->redirectCopy[fd - 1]);
        return 0;
    }
    if (int rc = pushNewMatrix(ctx, 2, 2, &re, nullptr)) return rc;
    // Column f holds [target; copy] of fd f; storage is row by row.
    re[0] = double(ctx->redirectTarget[0]);
    re[1] = double(ctx->redirectTarget[1]);
    re[2] = double(ctx->redirectCopy[0]);
    re[3] = double(ctx->redirectCopy[1]);
    return 0;
}

}  // namespace zem
