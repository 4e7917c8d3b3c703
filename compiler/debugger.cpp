// Breakpoints, stepping, statement echo and the builtins of the library
// "debug".

#include "compiler/debugger.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/io/fd.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "compiler/profiler.h"
#include "compiler/sources.h"
#include "engine/calls.h"
#include "engine/errors.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

// A record takes two words, so each growth makes room for 8 more breakpoints.
constexpr int64_t kBreakpointGrowth = 16;  // words added each time the block grows
constexpr int64_t kNameLimit = 99;         // longest name looked up
constexpr int64_t kNameBuffer = 256;
constexpr int64_t kBannerNameMax = 32;
constexpr int64_t kEchoWidth = 80;
constexpr int64_t kEchoNameWidth = 16;

// Each breakpoint is a pair of words, function index then line. The address is worked out from the
// block index on each call, so callers should ask again after anything that may allocate. Null
// means no block exists.
Word* breakpointRecords(EngineContext* ctx) {
    return ctx->breakpointBlock < 0 ? nullptr : ctx->heapBase + ctx->breakpointBlock;
}

// Longer names are cut to 99 bytes before the lookup. A negative result means the name is unknown,
// which callers test for.
int64_t findFunction(EngineContext* ctx, const char* name, int64_t length) {
    if (length > kNameLimit) length = kNameLimit;
    return findFunctionByQualifiedName(ctx, name, length, 0);
}

// Raises the error with the name in its text. The name comes with a length and need not be
// terminated, so it is copied first, cut to 255 bytes to leave room for the zero.
int undefinedFunction(EngineContext* ctx, const char* name, int64_t length) {
    char text[kNameBuffer];
    if (length < 0) length = 0;
    if (length >= kNameBuffer) length = kNameBuffer - 1;
    std::memcpy(text, name, size_t(length));
    text[length] = '\0';
    return raiseErrorDetailed(ctx, kErrUndefFun, -1, 0, -1, text);
}

// Length of the line at position (without its terminator) and the position
// after its terminator (CR LF, CR or LF).
int64_t lineEnd(const char* text, int64_t length, int64_t position, int64_t* outNext) {
    int64_t end = position;
    while (end < length && text[end] != '\r' && text[end] != '\n') ++end;
    int64_t next = end;
    if (next < length) {
        // CR LF counts as one terminator. For "a\r\nb" from position 0 the end is 1 and the next
        // line starts at 3; taking the CR alone would yield an extra empty line. On a last line
        // without terminator, next equals length.
        if (text[next] == '\r' && next + 1 < length && text[next + 1] == '\n') next += 2;
        else next += 1;
    }
    if (outNext) *outNext = next;
    return end;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }
bool isWordChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the line [begin, end) holds nothing but blanks, comments and a
// continuation mark; *inComment carries an open "/*" comment from line to
// line.
bool isNonCodeLine(EngineContext* ctx, const char* text, int64_t begin, int64_t end,
                   bool* inComment) {
    int64_t i = begin;
    const char* marker = ctx->commentOpenMarker;
    // strnlen, since the marker may fill its array without a terminating zero.
    const int64_t markerLength = int64_t(strnlen(marker, sizeof ctx->commentOpenMarker));
    bool code = false;
    while (i < end) {
        if (*inComment) {
            if (text[i] == '*' && i + 1 < end && text[i + 1] == '/') {
                *inComment = false;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        const char c = text[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        if (c == '%') break;
        if (c == '/' && i + 1 < end && text[i + 1] == '/') break;
        if (c == '/' && i + 1 < end && text[i + 1] == '*') {
            *inComment = true;
            i += 2;
            continue;
        }
        if (markerLength > 0 && end - i >= markerLength &&
            std::memcmp(text + i, marker, size_t(markerLength)) == 0) {
            break;
        }
        // Only reached with nothing but blanks or comments before it, so a line consisting of a
        // continuation mark is not code, whatever follows the three dots.
        if (!code && c == '.' && end - i >= 3 && text[i + 1] == '.' && text[i + 2] == '.') break;
        // The first byte that is none of the above settles the question, and the rest of the line
        // is not scanned.
        code = true;
        break;
    }
    return !code;
}

// Whether the line at begin starts with the whole word keyword.
bool startsWithKeyword(const char* text, int64_t begin, int64_t end, const char* keyword) {
    int64_t i = begin;
    while (i < end && isBlank(text[i])) ++i;
    const int64_t n = int64_t(std::strlen(keyword));
    if (end - i < n || std::memcmp(text + i, keyword, size_t(n)) != 0) return false;
    // The byte after the keyword must not continue a word: "functional" does not match "function",
    // while "function" at the very end of the line does.
    return i + n >= end || !isWordChar(text[i + n]);
}

// Copies bytes to fd through a small local buffer, so that text lying in
// the free data space survives any value the write pushes there.
int writeCopied(EngineContext* ctx, int64_t fd, const char* bytes, int64_t length) {
    char chunk[256];
    while (length > 0) {
        // 600 bytes go out as 256, 256 and 88. The first failing write ends the copy and its code
        // is returned.
        const int64_t n = length < int64_t(sizeof chunk) ? length : int64_t(sizeof chunk);
        std::memcpy(chunk, bytes, size_t(n));
        if (int rc = writeToFd(ctx, fd, chunk, n)) return rc;
        bytes += n;
        length -= n;
    }
    return 0;
}

// The text of source line `line` of function, copied into out (cut to
// capacity bytes). False when there is none.
bool copySourceLine(EngineContext* ctx, int64_t function, int64_t line, char* out,
                    int64_t capacity, int64_t* outLength) {
    *outLength = 0;
    const char* text = nullptr;
    int64_t length = 0;
    int64_t first = 1;
    if (!fetchFunctionSource(ctx, function, &text, &length, &first)) return false;
    // Source lines are numbered from first, the line at which the function's text begins, so a
    // smaller number has no text here.
    if (line < first) return false;
    int64_t position = 0;
    for (int64_t l = first; l < line; ++l) {
        if (position >= length) return false;
        lineEnd(text, length, position, &position);
    }
    // Catches the line after a final terminator: the walk arrives at the end of the text, where no
    // further line exists.
    if (position >= length) return false;
    const int64_t end = lineEnd(text, length, position, nullptr);
    int64_t n = end - position;
    if (n > capacity) n = capacity;
    std::memcpy(out, text + position, size_t(n));
    *outLength = n;
    return true;
}

// Builds one row of at most 80 bytes: the name cut or padded to 16, the number in five columns and
// a blank, then source text. With a number of up to five digits, 22 bytes are used and 58 remain
// for the source. A function without a name or source still gets its row, with that part blank.
void writeEchoLine(EngineContext* ctx, int64_t function, int64_t line) {
    char out[kEchoWidth + 32];
    int64_t used = 0;
    const char* name = nullptr;
    int64_t nameLength = 0;
    if (getFunctionName(ctx, function, &name, &nameLength) != 0) nameLength = 0;
    if (nameLength > kEchoNameWidth) nameLength = kEchoNameWidth;
    if (nameLength > 0) std::memcpy(out, name, size_t(nameLength));
    used = nameLength;
    while (used < kEchoNameWidth) out[used++] = ' ';
    char number[32];
    const int n = std::snprintf(number, sizeof number, "%5lld ", static_cast<long long>(line));
    if (n > 0) {
        std::memcpy(out + used, number, size_t(n));
        used += n;
    }
    int64_t sourceLength = 0;
    if (used < kEchoWidth) {
        copySourceLine(ctx, function, line, out + used, kEchoWidth - used, &sourceLength);
        used += sourceLength;
    }
    // Keeps the row within its width even if the number alone takes more columns than planned.
    if (used > kEchoWidth) used = kEchoWidth;
    writeToFd(ctx, ctx->echoFd, out, used);
    writeNewlineToFd(ctx, ctx->echoFd);
    ioControlFd(ctx, ctx->echoFd, 5, 0, nullptr, nullptr);
}

// The first frame from the current one towards the callers whose debug
// state is not 0; -1 when none (the base frame is skipped when skipBase).
int64_t findSteppingFrame(EngineContext* ctx, bool skipBase) {
    for (int64_t index = ctx->frameIndex; index >= 0; index = callerFrameIndex(ctx, index)) {
        const Word* frame = frameAt(ctx, index);
        // Tested before the debug state, so with skipBase a stepping state set on the base frame
        // is not reported.
        if (skipBase && frame[kFrameReturnKind] == kBaseFrameKind) break;
        if (frame[kFrameDebugState] != 0) return index;
    }
    return -1;
}

// Follows the callers until there are none and returns the last index seen, or -1 if there is no
// frame at all.
int64_t baseFrameIndex(EngineContext* ctx) {
    int64_t last = -1;
    for (int64_t index = ctx->frameIndex; index >= 0; index = callerFrameIndex(ctx, index)) {
        last = index;
    }
    return last;
}

// Argument helpers. Arguments lie with the last one on top (depth 0).
bool readName(EngineContext* ctx, int64_t depth, char* buffer, int64_t* outLength, int* outRc) {
    if (!isChar(ctx, depth)) {
        *outRc = kErrWrongType;
        return false;
    }
    *outRc = getByteString(ctx, depth, buffer, kNameBuffer, outLength);
    return *outRc == 0;
}

// A line argument: digits only (empty: 0) or an integer scalar.
int readLine(EngineContext* ctx, int64_t depth, int64_t* outLine) {
    if (isChar(ctx, depth)) {
        char text[64];
        int64_t length = 0;
        if (int rc = getByteString(ctx, depth, text, sizeof text, &length)) return rc;
        int64_t value = 0;
        for (int64_t i = 0; i < length; ++i) {
            if (text[i] < '0' || text[i] > '9') return kErrBadArg;
            // Checked before multiplying: up to this limit, value * 10 + 9 still fits in 64 bits.
            // A text with more digits is refused instead of wrapping round to another line number.
            if (value > (INT64_MAX - 9) / 10) return kErrBadArg;
            value = value * 10 + (text[i] - '0');
        }
        *outLine = value;
        return 0;
    }
    return getIntegerScalar(ctx, depth, 0, outLine);
}

void dropArgs(EngineContext* ctx, int64_t nargin) {
    for (int64_t i = 0; i < nargin; ++i) popValue(ctx);
}

// A negative nargout makes the builtin leave a void value on the stack; with 0 or more nothing is
// pushed here.
int finish(EngineContext* ctx, int64_t nargout) { return nargout < 0 ? pushVoid(ctx) : 0; }

// ---------------------------------------------------------------------------
// Builtins

int dbstopOrClear(EngineContext* ctx, int64_t nargin, int64_t nargout, bool stop) {
    if (!stop && nargin == 0) {
        clearAllBreakpoints(ctx);
        return finish(ctx, nargout);
    }
    // Stays 0 when no line is given. That 0 is stored and compared like any other line, so dbclear
    // with only a name removes the record that dbstop with only a name made.
    int64_t line = 0;
    if (nargin == 2) {
        if (int rc = readLine(ctx, 0, &line)) return rc;
    }
    char name[kNameBuffer];
    int64_t length = 0;
    int rc = 0;
    // The name is the first argument and so the deepest one: depth 1 when a line follows it,
    // otherwise depth 0.
    if (!readName(ctx, nargin - 1, name, &length, &rc)) return rc;
    dropArgs(ctx, nargin);
    // This word is taken as an option before any function lookup. It switches the interrupt key's
    // debugging mode, touches no breakpoint record and accepts no line.
    if (length == 10 && std::memcmp(name, "-interrupt", 10) == 0) {
        if (nargin == 2) return kErrTooManyArgin;
        ctx->interruptDebugging = stop ? 1 : 0;
        ctx->interruptToggle = 0;
        return finish(ctx, nargout);
    }
    if (stop) {
        rc = addBreakpoint(ctx, name, length, line);
        // Replaces the plain undefined-function error, so that a native function, which has no
        // entry to break on, gets a message of its own.
        if (rc == kErrUndefFun) return reportUnbreakableFunction(ctx, name, length, true);
    } else {
        rc = clearBreakpoints(ctx, name, length, line);
    }
    if (rc != 0) return rc;
    return finish(ctx, nargout);
}

int dbstopFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return dbstopOrClear(ctx, nargin, nargout, true);
}

int dbclearFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    return dbstopOrClear(ctx, nargin, nargout, false);
}

// Prints one breakpoint as the function's library name, a semicolon and the line. The name is
// clamped to the buffer size, and the two extra bytes leave room for the semicolon.
void writeRecord(EngineContext* ctx, int64_t function, int64_t line) {
    char name[kLibraryNameBufferSize + 2];
    int64_t position = 0;
    getFunctionLibraryName(ctx, function, name, &position);
    if (position < 0) position = 0;
    if (position > kLibraryNameBufferSize) position = kLibraryNameBufferSize;
    name[position++] = ';';
    writeToFd(ctx, 1, name, position);
    writeNumberToFd(ctx, 1, double(line));
    writeNewlineToFd(ctx, 1);
}

int dbstatusFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    int64_t only = -1;
    if (nargin == 1) {
        char name[kNameBuffer];
        int64_t length = 0;
        int rc = 0;
        if (!readName(ctx, 0, name, &length, &rc)) return rc;
        // Looked up before the loop, so an unknown name is an error and not an empty list. While
        // only is -1, the loop below prints every record.
        only = findFunction(ctx, name, length);
        if (only < 0) return kErrUndefFun;
        popValue(ctx);
    } else if (ctx->interruptDebugging) {
        static const char kInterrupt[] = "Interrupt key enters debugging mode";
        writeToFd(ctx, 1, kInterrupt, int64_t(sizeof kInterrupt - 1));
        writeNewlineToFd(ctx, 1);
    }
    for (int64_t i = 0; i < ctx->breakpointCount; ++i) {
        // Fetched anew in each round, so that no heap pointer is held across the writes of the
        // round before.
        const Word* records = breakpointRecords(ctx);
        const Word function = records[2 * i];
        const Word line = records[2 * i + 1];
        if (only >= 0 && function != only) continue;
        writeRecord(ctx, function, line);
    }
    return finish(ctx, nargout);
}

// Walks from the current frame to its callers, either printing "name;line" rows or, with nargout
// 1, collecting one struct per frame in a list that is turned into the result at the end.
int dbstackFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    bool all = false;
    if (nargin == 1) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        char text[16];
        int64_t length = 0;
        if (int rc = getByteString(ctx, 0, text, sizeof text, &length)) return rc;
        if (length != 3 || std::memcmp(text, "all", 3) != 0) return kErrUnknownOpt;
        all = true;
        popValue(ctx);
    }
    int64_t nameId = 0;
    int64_t lineId = 0;
    if (nargout == 1) {
        if (int rc = internName(ctx, "name", 4, 32, &nameId)) return rc;
        if (int rc = internName(ctx, "line", 4, 32, &lineId)) return rc;
        // The list lies beneath everything pushed in the loop. Each round builds a struct above it
        // and packs that in, so between rounds the stack holds just the list.
        if (int rc = pushEmptyList(ctx)) return rc;
    }
    int64_t index = ctx->frameIndex;
    // A frame of return kind 0 on top is passed over first. Otherwise the test at the end of the
    // loop would stop there unless "all" was given.
    if (index >= 0 && frameAt(ctx, index)[kFrameReturnKind] == 0) {
        index = callerFrameIndex(ctx, index);
    }
    int64_t entries = 0;
    while (index >= 0) {
        const Word* frame = frameAt(ctx, index);
        const Word function = frame[kFrameFunctionIndex];
        // Only functions of the table and -2, shown as "(inline)", give a row. Frames with other
        // negative indices, such as kCodeFragment, are walked through without being counted.
        if (function >= 0 || function == -2) {
            char name[kLibraryNameBufferSize + 2];
            int64_t length = 0;
            if (function == -2) {
                // Copies the 8 characters without a terminator; the text is used with its length
                // from here on.
                std::memcpy(name, "(inline)", 8);
                length = 8;
            } else {
                getFunctionLibraryName(ctx, function, name, &length);
                if (length < 0) length = 0;
                if (length > kNameLimit) length = kNameLimit;
            }
            const Word line = frame[kFrameLine];
            if (nargout == 1) {
                if (int rc = pushEmptyStruct(ctx)) return rc;
                if (int rc = pushCString(ctx, length, name)) return rc;
                if (int rc = appendNamedElement(ctx, nameId)) return rc;
                if (int rc = pushRealScalar(ctx, double(line))) return rc;
                if (int rc = appendNamedElement(ctx, lineId)) return rc;
                if (int rc = packList(ctx, 1, 1, nullptr, 0)) return rc;
            } else {
                name[length++] = ';';
                writeToFd(ctx, 1, name, length);
                writeNumberToFd(ctx, 1, double(line));
                writeNewlineToFd(ctx, 1);
            }
            ++entries;
        }
        if (frame[kFrameReturnKind] == kBaseFrameKind || frame[kFrameCallerDistance] <= 0) break;
        // Without "all" the walk ends at the first frame of return kind 0, after that frame has
        // had its row. With "all" it goes on to the base frame.
        if (frame[kFrameReturnKind] == 0 && !all) break;
        index = callerFrameIndex(ctx, index);
    }
    if (nargout == 1) {
        // The shape of the result depends on the count. With no entries the empty list is replaced
        // by an empty struct, a single entry is unpacked to a plain struct, and more become a
        // struct array.
        if (entries == 0) {
            popValue(ctx);
            return pushEmptyStruct(ctx);
        }
        if (entries == 1) return expandList(ctx, nullptr);
        return listToStructArray(ctx);
    }
    return finish(ctx, nargout);
}

int dbcontFn(EngineContext* ctx, int64_t, int64_t, intptr_t) {
    // The suspended frame must be current again before the search, which starts at the current
    // frame.
    if (int rc = returnFromDebugFrame(ctx)) return rc;
    const int64_t index = findSteppingFrame(ctx, true);
    // Clearing the state lets the function run on until a breakpoint matches; statementStep sets
    // the state again only then.
    if (index >= 0) frameAt(ctx, index)[kFrameDebugState] = 0;
    // Nothing is pushed: execution goes on at the restored position, whose
    // code expects the stack as it was when it stopped.
    return 0;
}

// Reads its option first, then returns to the suspended frame, then sets the debug state that
// decides where execution stops next. The option has to be popped before the return, because the
// resumed code expects the stack as it was when it stopped.
int dbstepFn(EngineContext* ctx, int64_t nargin, int64_t, intptr_t) {
    int mode = 0;  // 0 next, 1 in, 2 out
    if (nargin == 1) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        char text[16];
        int64_t length = 0;
        if (int rc = getByteString(ctx, 0, text, sizeof text, &length)) return rc;
        if (length == 2 && std::memcmp(text, "in", 2) == 0) mode = 1;
        else if (length == 3 && std::memcmp(text, "out", 3) == 0) mode = 2;
        else return kErrUnknownOpt;
        popValue(ctx);
    }
    if (int rc = returnFromDebugFrame(ctx)) return rc;
    int64_t index = findSteppingFrame(ctx, false);
    // With no frame in a debug state, stepping is applied to the outermost frame.
    if (index < 0) index = baseFrameIndex(ctx);
    if (index < 0) return 0;
    Word* frame = frameAt(ctx, index);
    if (mode == 0) {
        frame[kFrameDebugState] = 2;
    } else if (mode == 1) {
        // statementStep stops for 3 just as it does for 2.
        frame[kFrameDebugState] = 3;
    } else {
        // Leaving a function: its own frame runs on freely and the caller is made to stop at its
        // next statement. This is done only if the caller runs a function of the table; otherwise
        // nothing is marked and execution simply continues.
        frame[kFrameDebugState] = 0;
        const int64_t caller = callerFrameIndex(ctx, index);
        if (caller >= 0 && frameAt(ctx, caller)[kFrameFunctionIndex] >= 0) {
            frameAt(ctx, caller)[kFrameDebugState] = 2;
        }
    }
    return 0;
}

int dbquitFn(EngineContext* ctx, int64_t, int64_t, intptr_t) { return unwindFrames(ctx, 0); }

// Stops from within running code by returning the same code as statementStep. The frame is marked
// with state 2 so that a later dbcont or dbstep finds it through findSteppingFrame.
int dbhaltFn(EngineContext* ctx, int64_t, int64_t, intptr_t) {
    Word* frame = currentFrame(ctx);
    if (frame != nullptr) frame[kFrameDebugState] = 2;
    return kRunDebug;
}

int echoFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    for (int64_t i = 0; i < nargin; ++i) {
        if (isObject(ctx, i)) return kErrWrongType47;
    }
    int64_t fd = 2;
    int64_t remaining = nargin;
    // With three arguments the last must be the descriptor. With two, a last argument that is no
    // text is tried as one, and if it does not read as an integer it is taken as the switch, after
    // a function name.
    if (nargin == 3 || (nargin == 2 && !isChar(ctx, 0))) {
        int64_t value = 0;
        const int rc = getIntegerScalar(ctx, 0, 0, &value);
        if (rc == 0) {
            fd = value;
            --remaining;
        } else if (nargin == 3) {
            return rc;
        }
    }
    // Depth of the switch, which lies just below the descriptor if there was one. For a name, a
    // switch and a descriptor, remaining is 2, so the switch is at depth 1 and the name at depth
    // 2.
    const int64_t switchDepth = nargin - remaining;
    bool on = false;
    if (isChar(ctx, switchDepth)) {
        char text[16];
        int64_t length = 0;
        if (int rc = getByteString(ctx, switchDepth, text, sizeof text, &length)) return rc;
        // Folded to lower case, so "ON" and "Off" are accepted too.
        for (int64_t i = 0; i < length; ++i) {
            if (text[i] >= 'A' && text[i] <= 'Z') text[i] = char(text[i] - 'A' + 'a');
        }
        if (length == 2 && std::memcmp(text, "on", 2) == 0) on = true;
        else if (length == 3 && std::memcmp(text, "off", 3) == 0) on = false;
        else return kErrUnknownOpt;
    } else {
        uint8_t truth = 0;
        if (int rc = getTruthValue(ctx, switchDepth, &truth)) return rc;
        on = truth != 0;
    }
    char name[kNameBuffer];
    int64_t nameLength = 0;
    const bool named = remaining >= 2;
    if (named) {
        int rc = 0;
        if (!readName(ctx, switchDepth + 1, name, &nameLength, &rc)) return rc;
    }
    // The name is already in the local buffer, so setEcho can use it after the arguments are gone.
    dropArgs(ctx, nargin);
    if (int rc = setEcho(ctx, on, named ? name : nullptr, nameLength, fd)) return rc;
    return finish(ctx, nargout);
}

// The function whose source dbtype lists when none is named.
int64_t debuggedFunction(EngineContext* ctx) {
    const int64_t index = ctx->frameIndex;
    if (index < 0) return -1;
    const Word function = frameAt(ctx, index)[kFrameFunctionIndex];
    if (function >= 0) return function;
    const int64_t caller = callerFrameIndex(ctx, index);
    if (caller < 0) return -1;
    const Word callerFunction = frameAt(ctx, caller)[kFrameFunctionIndex];
    return callerFunction >= 0 ? callerFunction : -1;
}

// The current line of the frame being debugged when it runs function, else
// -1.
int64_t debuggedLine(EngineContext* ctx, int64_t function) {
    const int64_t index = ctx->frameIndex;
    if (index < 0) return -1;
    const Word* frame = frameAt(ctx, index);
    if (frame[kFrameFunctionIndex] == function) return frame[kFrameLine];
    if (frame[kFrameFunctionIndex] >= 0) return -1;
    const int64_t caller = callerFrameIndex(ctx, index);
    if (caller < 0) return -1;
    const Word* callerFrame = frameAt(ctx, caller);
    return callerFrame[kFrameFunctionIndex] == function ? callerFrame[kFrameLine] : -1;
}

int dbtypeFn(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t) {
    int64_t fd = 1;
    // The descriptor argument is taken only when the listing is printed. With an output requested
    // it stays among the named arguments and is rejected below.
    if (nargout <= 0) {
        const int64_t fdId = ctx->internedNames[kNameFd];
        if (findNamedArg(ctx, nargin, fdId) >= 0) {
            double value = 1;
            if (int rc = takeNamedRealArg(ctx, &nargin, fdId, &value)) return rc;
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused as well. The limits also keep the conversion to an integer valid.
            if (!(value >= 0 && value < 1e9)) return kErrBadArg;
            fd = int64_t(value);
        }
    }
    if (countNamedArgs(ctx, nargin) > 0) return kErrUnknownNamedArg;
    if (nargin > 1) return kErrTooManyArgin;
    int64_t function = -1;
    if (nargin == 1) {
        char name[kNameBuffer];
        int64_t length = 0;
        int rc = 0;
        if (!readName(ctx, 0, name, &length, &rc)) return rc;
        function = findFunctionByQualifiedName(ctx, name, length, 0);
        if (function < 0) return reportUnbreakableFunction(ctx, name, length, false);
        popValue(ctx);
    } else {
        function = debuggedFunction(ctx);
        // With nothing named and nothing being debugged, the command ends quietly without a
        // listing.
        if (function < 0) return finish(ctx, nargout);
    }
    const char* text = nullptr;
    int64_t length = 0;
    int64_t first = 1;
    if (!fetchFunctionSource(ctx, function, &text, &length, &first)) {
        char name[kLibraryNameBufferSize + 2];
        int64_t nameLength = 0;
        getFunctionLibraryName(ctx, function, name, &nameLength);
        return reportUnbreakableFunction(ctx, name, nameLength, false);
    }
    // A copy: writing the listing may use the free data space.
    const std::string source(text, size_t(length));
    text = source.data();
    int64_t lines = 0;
    const int64_t extent = functionExtent(ctx, text, length, true, &lines);
    if (nargout == 1) {
        // The returned text is the source as it stands, without line numbers or marks.
        return pushHostString(ctx, extent, text);
    }
    const int64_t current = debuggedLine(ctx, function);
    const Word* records = breakpointRecords(ctx);
    // Buffering is switched on for the whole listing and off after the loop. An abort leaves the
    // loop by break, so the second call is reached in that case too.
    setFdBuffering(ctx, fd, 1);
    int64_t position = 0;
    for (int64_t i = 0; i < lines && position < extent; ++i) {
        if (pollAbort(ctx)) break;
        const int64_t line = first + i;
        int64_t next = 0;
        // Bounded by extent and not by the full length, so the last line ends where the function
        // does.
        int64_t end = lineEnd(text, extent, position, &next);
        bool mark = false;
        for (int64_t k = 0; k < ctx->breakpointCount && records != nullptr; ++k) {
            if (records[2 * k] != function) continue;
            // A breakpoint whose line is 0 or less has no row of its own and is shown on the first
            // row.
            if (records[2 * k + 1] == line || (records[2 * k + 1] <= 0 && i == 0)) mark = true;
        }
        char prefix[40];
        const int n = std::snprintf(prefix, sizeof prefix, "%c%c%4lld ", current == line ? '>' : ' ',
                                    mark ? '#' : ' ', static_cast<long long>(line));
        // The prefix is 7 characters: the two marks, the number in four
        // columns (more when it has more digits) and a blank.
        writeToFd(ctx, fd, prefix, n > 0 ? n : 0);
        writeCopied(ctx, fd, text + position, end - position);
        writeNewlineToFd(ctx, fd);
        position = next;
    }
    setFdBuffering(ctx, fd, 0);
    return finish(ctx, nargout);
}

}  // namespace

// ---------------------------------------------------------------------------
// Source helpers

bool fetchFunctionSource(EngineContext* ctx, int64_t function, const char** outText,
                         int64_t* outLength, int64_t* outFirstLine) {
    *outText = nullptr;
    *outLength = 0;
    *outFirstLine = 1;
    if (function < 0) return false;
    int64_t bytes = 0;
    Word* space = nullptr;
    // The source is read into the free data space without being pushed, so the returned pointer
    // holds only until something else uses that space. Callers copy what they need before writing
    // output.
    if (getFreeDataSpace(ctx, &bytes, &space) != 0 || space == nullptr || bytes <= 0) return false;
    char* buffer = reinterpret_cast<char*>(space);
    int64_t length = 0;
    int64_t first = 1;
    // Remembered so that an error block created by a failed read can be recognised and freed,
    // while one that was already pending before the call is kept.
    const int64_t savedBlock = ctx->pendingErrorBlock;
    const int rc = getFunctionSource(ctx, function, buffer, bytes, &length, &first);
    if (rc != 0 || length <= 0 || length > bytes) {
        // The failed read raised nothing the caller asked for.
        if (ctx->pendingErrorBlock != savedBlock && ctx->pendingErrorBlock > 0) {
            freeVariableBlock(ctx, ctx->pendingErrorBlock);
            ctx->pendingErrorBlock = savedBlock;
        }
        return false;
    }
    *outText = buffer;
    *outLength = length;
    *outFirstLine = first;
    return true;
}

// Finds where the first function in a joined text ends. Blank and comment lines just before the
// next function are left out: for "function f\nx=1\n\n% g\nfunction g" the result is 14, the end
// of "x=1", with 2 lines. If no other function follows, the full length and all lines are
// returned, trailing comments included.
int64_t functionExtent(EngineContext* ctx, const char* text, int64_t length, bool stopAtDefine,
                       int64_t* outLines) {
    int64_t position = 0;
    int64_t next = 0;
    int64_t end = lineEnd(text, length, position, &next);
    // The header line always belongs to the function.
    int64_t extentEnd = end;
    int64_t lines = 1;
    // counted advances with every line, whereas lines is moved up to it only at a line of code.
    // This is how trailing comment lines drop out when a next function is found.
    int64_t counted = 1;
    bool inComment = false;
    // Called only for its effect on inComment, so that a block comment opened on the first line is
    // carried into the loop.
    isNonCodeLine(ctx, text, position, end, &inComment);
    position = next;
    while (position < length) {
        end = lineEnd(text, length, position, &next);
        ++counted;
        // Taken before the scan changes it: a line that starts inside a block comment never ends
        // the function, even if a keyword stands after the closing mark.
        const bool wasInComment = inComment;
        const bool nonCode = isNonCodeLine(ctx, text, position, end, &inComment);
        if (!nonCode && !wasInComment &&
            (startsWithKeyword(text, position, end, "function") ||
             // A line pragma starts another text joined to this one.
             startsWithKeyword(text, position, end, "_pragma") ||
             (stopAtDefine && startsWithKeyword(text, position, end, "define")))) {
            if (outLines) *outLines = lines;
            return extentEnd;
        }
        if (!nonCode) {
            extentEnd = end;
            lines = counted;
        }
        position = next;
    }
    // No function follows: the text runs to its end.
    if (outLines) *outLines = counted;
    return length;
}

// ---------------------------------------------------------------------------
// Operations

int addBreakpoint(EngineContext* ctx, const char* name, int64_t nameLength, int64_t line) {
    const int64_t function = findFunction(ctx, name, nameLength);
    if (function < 0) return undefinedFunction(ctx, name, nameLength);
    const int64_t used = 2 * ctx->breakpointCount;
    // The block's size is kept in its heap header word.
    const int64_t capacity =
        ctx->breakpointBlock < 0
            ? 0
            : int64_t(uint64_t(ctx->heapBase[ctx->breakpointBlock - 1]) & kHeapSizeMask);
    // With a block of 16 words, the ninth record finds 16 words used and needs 18, so a block of
    // 32 is requested.
    if (used + 2 > capacity) {
        const int64_t newSize = capacity + kBreakpointGrowth;
        int64_t index = -1;
        // The new block is obtained before the old one is released, so a failed allocation leaves
        // the existing breakpoints untouched.
        if (int rc = allocVariableBlock(ctx, newSize, 0, &index)) return rc;
        if (ctx->breakpointBlock >= 0) {
            if (used > 0) {
                // Both addresses are formed from heapBase after the allocation, not kept from
                // before it, and the copy has to come before the old block is freed.
                std::memcpy(ctx->heapBase + index, ctx->heapBase + ctx->breakpointBlock,
                            size_t(used) * sizeof(Word));
            }
            freeVariableBlock(ctx, ctx->breakpointBlock);
        }
        ctx->breakpointBlock = index;
    }
    Word* records = breakpointRecords(ctx);
    records[used] = function;
    records[used + 1] = line;
    ++ctx->breakpointCount;
    return 0;
}

// Index and count are reset together: -1 makes breakpointRecords answer null, and the zero count
// keeps the loops over the records from running.
void clearAllBreakpoints(EngineContext* ctx) {
    if (ctx->breakpointBlock >= 0) freeVariableBlock(ctx, ctx->breakpointBlock);
    ctx->breakpointBlock = -1;
    ctx->breakpointCount = 0;
}

// A negative line removes all breakpoints of the function, any other value just those with exactly
// that line. The name is looked up first, so an unknown one is an error even when no breakpoint is
// set. Finding nothing to remove is not an error.
int clearBreakpoints(EngineContext* ctx, const char* name, int64_t nameLength, int64_t line) {
    const int64_t function = findFunction(ctx, name, nameLength);
    if (function < 0) return undefinedFunction(ctx, name, nameLength);
    if (ctx->breakpointCount <= 0 || ctx->breakpointBlock < 0) return 0;
    Word* records = breakpointRecords(ctx);
    int64_t kept = 0;
    for (int64_t i = 0; i < ctx->breakpointCount; ++i) {
        const Word f = records[2 * i];
        const Word l = records[2 * i + 1];
        if (f == function && (line < 0 || l == line)) continue;
        // Compacts in place. kept never exceeds i, so a write cannot reach a record that has not
        // been read yet, and the order of the remaining ones is preserved.
        records[2 * kept] = f;
        records[2 * kept + 1] = l;
        ++kept;
    }
    ctx->breakpointCount = kept;
    // An empty table gives its block back; the next addBreakpoint then starts from capacity 0.
    if (kept == 0) clearAllBreakpoints(ctx);
    return 0;
}

// echoFunction holds the whole switch: -1 is off, -2 echoes every table function, and 0 or more
// just that one. Switching off ignores the name and the descriptor. An unknown name leaves the
// previous setting as it was.
int setEcho(EngineContext* ctx, bool on, const char* name, int64_t nameLength, int64_t fd) {
    if (!on) {
        ctx->echoFunction = -1;
        return 0;
    }
    int64_t function = -2;
    if (name != nullptr) {
        function = findFunction(ctx, name, nameLength);
        if (function < 0) return undefinedFunction(ctx, name, nameLength);
    }
    ctx->echoFunction = function;
    ctx->echoFd = fd;
    return 0;
}

// A suspended frame is recognised by its saved resume position, whose kind is nonzero until
// returnFromDebugFrame takes it.
bool isDebuggerStopped(EngineContext* ctx) {
    const Word* frame = currentFrame(ctx);
    return frame != nullptr && frame[kFrameResumeKind] != 0;
}

int returnFromDebugFrame(EngineContext* ctx) {
    if (ctx->frameIndex < 0) return kErrBadContext;
    // Has to come first: the resume position belongs to the suspended frame, which is expected to
    // be current after the unwinding. If that frame has none, the call was made while nothing was
    // stopped and is refused.
    unwindFrames(ctx, -1);
    Word* frame = currentFrame(ctx);
    if (frame == nullptr || frame[kFrameResumeKind] == 0) return kErrBadContext;
    // Starts from the present position and replaces area and offset only, so the other parts stay
    // as they are.
    CodePosition position = ctx->codePosition;
    position.areaKind = int32_t(frame[kFrameResumeKind]);
    position.offset = frame[kFrameResumeOffset];
    ctx->codePosition = position;
    // Marks the position as used. Left set, it would also make statementStep take every function
    // called from this frame for a typed line, and none of them would stop.
    frame[kFrameResumeKind] = 0;
    return 0;
}

// Chooses the message for a name that cannot be stopped in or listed. An empty name and one found
// nowhere have their own errors; for the rest the text depends on whether the function is native
// and whether a breakpoint or a listing was wanted.
int reportUnbreakableFunction(EngineContext* ctx, const char* name, int64_t nameLength,
                              bool forBreakpoint) {
    static const char kIdentifier[] = "ZEM:undefFun";
    if (nameLength <= 0) {
        return raiseErrorById(ctx, kIdentifier, -1, "Empty function name", -1);
    }
    const int64_t function = findFunction(ctx, name, nameLength);
    bool native = false;
    if (function < 0) {
        char text[kNameBuffer];
        const int64_t n = nameLength < kNameBuffer ? nameLength : kNameBuffer - 1;
        std::memcpy(text, name, size_t(n));
        text[n] = '\0';
        int64_t global = 0;
        // A name missing from the function table may still be a builtin, ordinary or inline. Only
        // if both lookups fail is it reported as undefined.
        if (findBuiltin(ctx, text, nullptr, 0, &global) == nullptr &&
            findInlineBuiltin(text, n) == nullptr) {
            return undefinedFunction(ctx, name, nameLength);
        }
        native = true;
    }
    const char* message = forBreakpoint
                              ? (native ? "Cannot break native function" : "Cannot break function")
                              : (native ? "No source code for native function"
                                        : "No source code for function");
    return raiseErrorById(ctx, kIdentifier, -1, message, -1);
}

// Writes for example "<foo:12> x = 1". A negative function gives only "<12> ", without name or
// source. The source line is cut to what the buffer still holds after the prefix.
void writeStopBanner(EngineContext* ctx, int64_t fd, int64_t function, int64_t line) {
    char out[512];
    int64_t used = 0;
    out[used++] = '<';
    if (function >= 0) {
        const char* name = nullptr;
        int64_t nameLength = 0;
        if (getFunctionName(ctx, function, &name, &nameLength) != 0) nameLength = 0;
        if (nameLength > kBannerNameMax) nameLength = kBannerNameMax;
        if (nameLength > 0) std::memcpy(out + used, name, size_t(nameLength));
        used += nameLength;
        out[used++] = ':';
    }
    const int n = std::snprintf(out + used, 32, "%lld> ", static_cast<long long>(line));
    if (n > 0) used += n;
    int64_t sourceLength = 0;
    if (function >= 0) {
        copySourceLine(ctx, function, line, out + used, int64_t(sizeof out) - used, &sourceLength);
        used += sourceLength;
    }
    writeToFd(ctx, fd, out, used);
    writeNewlineToFd(ctx, fd);
}

// Run for a statement of a frame, it profiles, echoes, checks breakpoints and finally decides on
// stopping. The answer is 0 to go on or kRunDebug to stop. Profiling and echo come first, so they
// also take place for statements that do not stop.
int statementStep(EngineContext* ctx, Word* frame, int64_t function, int64_t line) {
    const int64_t frameIndex = frame - ctx->descriptorBase;
    if (ctx->profile.block > 0 && ctx->profile.function != -1 && ctx->profile.function == function) {
        profileStatementStep(ctx, line);
    }
    if (function >= 0 && (ctx->echoFunction == -2 || ctx->echoFunction == function)) {
        writeEchoLine(ctx, function, line);
    }
    // The writes may have moved nothing, but the frame is read again by its
    // index for safety.
    frame = ctx->descriptorBase + frameIndex;
    // A breakpoint works by putting the frame into state 2, the state dbstep sets too. Frames
    // already in a debug state skip the search, since their state decides by itself.
    if (ctx->breakpointCount > 0 && frame[kFrameDebugState] == 0) {
        const Word* records = breakpointRecords(ctx);
        for (int64_t i = 0; records != nullptr && i < ctx->breakpointCount; ++i) {
            if (records[2 * i] == function && records[2 * i + 1] == line) {
                frame[kFrameDebugState] = 2;
                break;
            }
        }
    }
    Word state = frame[kFrameDebugState];
    if (state == 0) return 0;
    // A line typed while stopped runs in a frame of its own over the
    // suspended one: it never stops, whatever stepping state it inherited.
    const int64_t caller = callerFrameIndex(ctx, frameIndex);
    if (caller >= 0 && frameAt(ctx, caller)[kFrameResumeKind] != 0) {
        frame[kFrameDebugState] = 0;
        return 0;
    }
    writeStopBanner(ctx, 2, function, line);
    // State 1 only traces: the banner is written, switchData is set if there is no switch
    // callback, and execution goes on. The other nonzero states stop.
    if (state == 1) {
        if (ctx->switchCallback == nullptr) ctx->switchData = 1;
        return 0;
    }
    return kRunDebug;
}

// The table is static, so the returned pointer stays valid after the call. The marker has to stay
// first, and tableEnd last to close the list.
const BuiltinRecord* debugBuiltinTable() {
    static const BuiltinRecord table[] = {
        makeMarker("@debug"),
        makeBuiltin("dbstop", dbstopFn, 0, 1, 2, 0, 0),
        makeBuiltin("dbclear", dbclearFn, 0, 0, 2, 0, 0),
        makeBuiltin("dbstatus", dbstatusFn, 0, 0, 1, 0, 0),
        makeBuiltin("dbstack", dbstackFn, 0, 0, 1, 0, 1),
        makeBuiltin("dbtype", dbtypeFn, 0, 0, 65, 0, 1),
        makeBuiltin("dbcont", dbcontFn, 0, 0, 0, 0, 0),
        makeBuiltin("dbstep", dbstepFn, 0, 0, 1, 0, 0),
        makeBuiltin("dbquit", dbquitFn, 0, 0, 0, 0, 0),
        makeBuiltin("dbhalt", dbhaltFn, 0, 0, 0, 0, 0),
        makeBuiltin("echo", echoFn, 0, 1, 3, 0, 0),
        tableEnd(),
    };
    return table;
}

}  // namespace zem
