#pragma once
// File descriptors: every write, line end, buffering request and control
// request of the engine and its libraries goes through integer fds. The layer
// owns no files; it offers each operation to the chain of hook records of
// that name in the registered builtin tables ("+write", "+iocontrol",
// "+iocbuffering"), record after record while a hook answers 302 (not my
// fd). Of its own it adds the redirection of fds 1 and 2 (redirectTarget,
// redirectCopy of the context), the fixed behaviour of fds 1 to 3 when no
// "+write" record exists at all, and fd 6, a sink that consults no hook and
// appends to the context's capture buffer when one is installed.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// Hook routines, as stored (cast to AnyFn) in the function field of their
// records; the data word is the record's sub-code, or the context's
// defaultHookData when that is 0. Every hook answers 0 (done), 302 (not my
// fd: ask the next record) or an engine error code.
//
// "+write": count is never negative; a count of 0 is a probe that a hook
// answers 0 for an fd it owns. The record's minNargin byte is the line-end
// mode of the streams it serves: 1 LF, 2 CR LF, anything else CR.
using WriteHookFn = int (*)(EngineContext*, int64_t fd, const char* bytes, int64_t count,
                            intptr_t data);
// "+iocontrol": value is in/out.
using IoControlHookFn = int (*)(EngineContext*, int64_t fd, int64_t request, int64_t* value,
                                intptr_t data);
// "+iocbuffering": on 1 buffers the fd's output, 0 stops buffering and flushes.
using BufferingHookFn = int (*)(EngineContext*, int64_t fd, uint8_t on, intptr_t data);

// "+read": delivers at most maximum bytes into buffer and sets *count (0:
// nothing available yet); 306 end of file, 503 come back later. The record's
// minNargin byte is 1 when the hook returns whole lines itself.
using ReadHookFn = int (*)(EngineContext*, int64_t fd, char* buffer, int64_t maximum,
                           int64_t* count, intptr_t data);
// "+fclose": closes fd; fd -1 closes every fd of the hook.
using CloseHookFn = int (*)(EngineContext*, int64_t fd, intptr_t data);

// Request codes of "+iocontrol".
enum IoControlRequest : int64_t {
    kIoEndOfFile = 0,   // out flag: read position at or after the end
    kIoSeekStart = 1,
    kIoSeekCurrent = 2,
    kIoSeekEnd = 3,
    kIoTell = 4,        // out: position in bytes
    kIoFlush = 5,
    kIoClear = 6,       // clear the window behind fd 1 or 2
    kIoBinaryRead = 7,  // sent before a binary read; answer ignored
    kIoAvailable = 8,   // out: bytes available for reading
};

// Fixed fd numbers.
constexpr int64_t kFdStdin = 0;
constexpr int64_t kFdStdout = 1;
constexpr int64_t kFdStderr = 2;
constexpr int64_t kFdHostStream = 3;
constexpr int64_t kFdMarkup = 4;
constexpr int64_t kFdSink = 6;

// Writes length bytes (negative: the bytes end at a NUL) to fd, following
// the redirection of fds 1 and 2. fd 6 answers 0 and appends what fits to the
// capture buffer (when installed). With no "+write" record registered at
// all, fds 1 to 3 answer 0 (output dropped) and other fds 302.
int writeToFd(EngineContext* ctx, int64_t fd, const char* bytes, int64_t length);
// Writes one line end: each hook asked receives the line end of its own
// record's mode (CR, LF or CR LF); fd 6 captures LF.
int writeNewlineToFd(EngineContext* ctx, int64_t fd);
// Writes x with formatDouble in the g style, displayDigits as precision,
// width 0, left-aligned, no sign, blank or zero flags: at most 78 characters.
int writeNumberToFd(EngineContext* ctx, int64_t fd, double x);
// Sends a control request through the "+iocontrol" chain (no redirection, no
// special fds). value is passed to the hook by address; when a hook answers
// anything but 302, request 0 sets *outFlag to value != 0 and requests 4 and
// 8 set *out to the value, whatever the answer. Both outs may be null. No
// record, or every record answered 302: 302.
int ioControlFd(EngineContext* ctx, int64_t fd, int64_t request, int64_t value, int64_t* out,
                uint8_t* outFlag);
// Turns output buffering of fd on or off (off flushes) through the
// "+iocbuffering" chain, with the redirection of fds 1 and 2; fd 6 answers 0.
// No record, or every record answered 302: 302.
int setFdBuffering(EngineContext* ctx, int64_t fd, uint8_t on);

// Writes 16-bit text (count negative: up to a NUL unit): the text is pushed as
// a char row, encoded with the host encoder (or the low bytes), written with
// writeToFd and dropped whatever the result.
int writeWideTextToFd(EngineContext* ctx, int64_t fd, const uint16_t* text, int64_t count);
// Reads at most maximum bytes into buffer; with lineMode one line (ending in
// LF when a line end was read). *count receives the bytes delivered. With no
// "+read" record, or all answering 302: fd 0 answers 306, other fds 302. A
// byte-wise line read whose hook has nothing yet answers 502 (wait).
int readFromFd(EngineContext* ctx, int64_t fd, char* buffer, int64_t maximum, uint8_t lineMode,
               int64_t* count);
// Hands out n fd numbers: returns the first and advances the counter. A
// request that would overflow the counter returns -1 and hands out nothing.
int64_t reserveFdNumbers(EngineContext* ctx, int64_t n);
// Closes fd through the "+fclose" chain; fd -1 asks every record to close all
// of its fds (the first error other than 302 is returned, else 0).
int closeFd(EngineContext* ctx, int64_t fd);
// The line end of standard output, NUL-terminated, in out[3]: the line-end
// mode of the first "+write" record that accepts a zero-length write to fd 1
// (LF when none does).
void newlineOfFd1(EngineContext* ctx, char out[3]);
// 0 when fd takes output: fds 1 and 2 always (after their redirection);
// other fds ask the "+write" chain with an empty write (first answer other
// than 302 is returned; 302 when none owns it). fd 6 always takes output.
int probeFdWritable(EngineContext* ctx, int64_t fd);

// True when code running in the current frame may use fd: everywhere outside
// sandboxed frames; inside them only fds 1 and 2.
bool fdAllowedHere(EngineContext* ctx, int64_t fd);

// The `redirect` builtin (inline opcode): [fd [, target [, copy]]].
int redirectBuiltin(EngineContext* ctx, int64_t nargin, int64_t nargout);

}  // namespace zem
